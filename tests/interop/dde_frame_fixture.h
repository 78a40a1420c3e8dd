// The frame on the headless backend with its DDE server, and transactions given to the
// server's callback as the library would give them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/progress.h"
#include "core/taglist.h"
#include "engine/reopen.h"
#include "interop/dde_server.h"
#include "platform/dde.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "raster/raster_stage.h"
#include "resources/ui_tables.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/test_filters.h"
#include "vector/pipeline.h"
#include "view/app_state.h"
#include "view/gdi_output.h"
#include "view/screen_output.h"

namespace krpls::interop {

namespace fs = std::filesystem;
using namespace krpls::platform;

// Made-up conversation handles, given straight to the server's callback. They only have to differ,
// so that a test can act as two clients.
inline constexpr HCONV kClient = 7;
inline constexpr HCONV kOtherClient = 8;
inline constexpr int kFileName = 1152;

// A file that can't be opened reads as an empty string, so compare with something not empty where
// the file must exist.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An 8-bit PCX of one colour, run-length coded as the format wants.
inline void WritePcx(const std::string& path, int width, int height) {
  std::string bytes(128, '\0');
  bytes[0] = 10;
  bytes[1] = 5;
  bytes[2] = 1;
  bytes[3] = 8;
  // Writes the low byte first, as the header's 16-bit fields need.
  auto put16 = [&](size_t at, int value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
  };
  // The header holds the last column and row, not the size: a width of 100 is stored as 99.
  put16(8, width - 1);
  put16(10, height - 1);
  put16(12, 96);
  put16(14, 96);
  bytes[65] = 1;
  // Bytes per line must be even, so a width of 101 gives 102; the loop below codes the same padded
  // length.
  put16(66, width + (width & 1));
  put16(68, 1);
  for (int y = 0; y < height; ++y) {
    for (int left = width + (width & 1); left > 0;) {
      // The count shares its byte with the two marker bits of 0xC0, which leaves 63 as the longest
      // run. A line of 100 becomes runs of 63 and 37.
      const int run = std::min(left, 63);
      bytes += static_cast<char>(0xC0 | run);
      bytes += static_cast<char>(5);
      left -= run;
    }
  }
  // This marker byte must stand right before the 768 palette bytes that end the file; readers look
  // for it there.
  bytes += static_cast<char>(0x0C);
  for (int i = 0; i < 256; ++i) bytes += std::string{static_cast<char>(i), static_cast<char>(i), 0};
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// One line from (0, 0) to (10, 5), with an ENTITIES section and no header, so the drawing has no
// stated extents.
inline void WriteDxf(const std::string& path) {
  std::ofstream(path) << "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n11\n"
                         "10.0\n21\n5.0\n0\nENDSEC\n0\nEOF\n";
}

// Lets a test play a DDE client inside the process. Request goes through Call to DdeServerCallback
// and turns the data handle into text with Bytes; Confirm and Disconnect open and end a
// conversation. kClient is already confirmed when a test begins, while kOtherClient has to be
// confirmed by the test.
class DdeServer : public app::ImageWindowTest {
 protected:
  void SetUp() override {
    app::ImageWindowTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it must be checked
    // before building on a frame that may not exist.
    if (HasFatalFailure()) return;
    fs::create_directories(home_ / "in");
    fs::create_directories(home_ / "out");
    SetDialogResources(resources::DialogTemplates());
    vector::InstallPlanServices();
    view::InstallGdiOutput();
    ASSERT_NE(GetDdeServerState().instance, 0u);
    Confirm(kClient);
  }
  void TearDown() override {
    app::ImageWindowTest::TearDown();
    // Puts the default back in case a test set a clock of its own, which would otherwise reach
    // into later tests.
    app::SetProgressClock(nullptr);
  }

  static view::AppState& App() { return *view::GetAppState(); }
  static core::TagList* Settings() { return view::Frame().settingsTags; }
  // A missing tag and an empty one both read as "".
  static std::string Tag(const char* key) {
    const char* value = core::GetTag(Settings(), key);
    return value ? value : "";
  }
  std::string In(const std::string& name) const { return (home_ / "in" / name).string(); }
  std::string Out(const std::string& name) const { return (home_ / "out" / name).string(); }

  // Wraps one transaction: makes the string handles, calls the server and frees them again. A null
  // topic or item is passed as handle 0.
  static HDDEDATA Call(uint16_t type, HCONV conversation, const char* topic, const char* item,
                       uintptr_t data1 = 0) {
    const uint32_t instance = GetDdeServerState().instance;
    HSZ topicHandle = topic ? DdeCreateStringHandle(instance, topic, 0) : 0;
    HSZ itemHandle = item ? DdeCreateStringHandle(instance, item, 0) : 0;
    HDDEDATA result =
        DdeServerCallback(type, CF_TEXT, conversation, topicHandle, itemHandle, 0, data1, 0);
    if (topicHandle) DdeFreeStringHandle(instance, topicHandle);
    if (itemHandle) DdeFreeStringHandle(instance, itemHandle);
    return result;
  }
  // Asks for the size first, then copies. The data handle is freed here, so it must not be used
  // after this call.
  static std::string Bytes(HDDEDATA data) {
    std::string bytes(DdeGetData(data, nullptr, 0, 0), '\0');
    (void)DdeGetData(data, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    DdeFreeDataHandle(data);
    return bytes;
  }
  // The reply text of a request, or nothing when no data came.
  static std::optional<std::string> Request(const std::string& item, HCONV conversation = kClient,
                                            const char* topic = "Request") {
    HDDEDATA data = Call(XTYP_REQUEST, conversation, topic, item.c_str());
    // No data and an empty reply stay distinct: nullopt against "".
    if (!data) return std::nullopt;
    std::string text = Bytes(data);
    // CF_TEXT ends in a zero byte. Just one is removed, so further zeros in a reply would still
    // show.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  static void Confirm(HCONV conversation) {
    (void)Call(XTYP_CONNECT_CONFIRM, conversation, "Request", "Krelbo");
  }
  static void Disconnect(HCONV conversation) {
    (void)Call(XTYP_DISCONNECT, conversation, nullptr, nullptr);
  }
};

}  // namespace krpls::interop
