// The frame on the headless backend with the screen writer in place, for tests of
// image windows: opening a file as the command line does, and the frame's posted
// messages with their rectangle blocks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/frame.h"
#include "app/frame_command_line.h"
#include "app/image_window.h"
#include "core/memory.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/reopen.h"
#include "engine/request_queue.h"
#include "engine/screen_driver.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "raster/raster_stage.h"
#include "resources/ui_tables.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"
#include "view/app_state.h"
#include "view/image_window.h"
#include "view/palette_manager.h"
#include "view/screen_output.h"
#include "view/view.h"
#include "view/view_executor.h"

namespace krpls::app {

using namespace krpls::platform;
namespace fs = std::filesystem;

inline constexpr int kSampleWidth = 96;
inline constexpr int kSampleHeight = 64;

// A BMP's headers for width x height pixels of bitCount bits, colours (0x00RRGGBB) as
// its colour table; the rows follow, bottom row first, each padded to 4 bytes.
inline std::string BmpHeaders(int width, int height, uint16_t bitCount,
                              const std::vector<uint32_t>& colours = {}) {
  const uint32_t rowBytes = (uint32_t(width) * bitCount + 31) / 32 * 4;
  const uint32_t offset = 54 + 4 * uint32_t(colours.size());
  std::string bytes = "BM";
  auto put32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
  };
  auto put16 = [&bytes](uint16_t v) {
    bytes.push_back(char(v & 0xFF));
    bytes.push_back(char(v >> 8));
  };
  put32(offset + rowBytes * uint32_t(height));
  put32(0);
  put32(offset);
  put32(40);
  put32(uint32_t(width));
  put32(uint32_t(height));
  put16(1);
  put16(bitCount);
  for (int i = 0; i < 6; ++i) put32(0);
  for (uint32_t c : colours) put32(c);
  return bytes;
}

// A 24-bit BMP of many bands, each pixel a function of its place; with a corner given,
// the part of the larger picture that starts there.
inline std::string WriteBandedBmp(const fs::path& path, int width, int height, int left = 0,
                                  int top = 0) {
  const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
  std::string bytes = BmpHeaders(width, height, 24);
  for (int row = height - 1; row >= 0; --row) {
    const int y = row + top;
    for (int x = left; x < left + width; ++x) {
      bytes.push_back(char(x * 7 + y));
      bytes.push_back(char(y * 3));
      bytes.push_back(char(x ^ y));
    }
    bytes.append(rowBytes - uint32_t(width) * 3, '\0');
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// A 1-bit BMP, black where black(x, y) says.
inline std::string WriteMonoBmp(const fs::path& path, int width, int height,
                                const std::function<bool(int, int)>& black) {
  const uint32_t rowBytes = (uint32_t(width) + 31) / 32 * 4;
  std::string bytes = BmpHeaders(width, height, 1, {0x000000, 0xFFFFFF});
  for (int y = height - 1; y >= 0; --y) {
    std::string row(rowBytes, '\0');
    for (int x = 0; x < width; ++x) {
      if (!black(x, y)) row[size_t(x / 8)] = char(row[size_t(x / 8)] | (0x80 >> (x % 8)));
    }
    bytes += row;
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// The window's client pixels, row by row.
inline std::vector<std::vector<uint32_t>> ClientRows(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  std::vector<std::vector<uint32_t>> rows(size_t(client.bottom));
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) rows[size_t(y)].push_back(GetPixel(dc, x, y));
  }
  ReleaseDC(window, dc);
  return rows;
}

// The screen's top-left width x height pixels, row by row.
inline std::vector<std::vector<uint32_t>> ScreenRows(int width, int height) {
  HDC dc = CreateDC("DISPLAY", "", "", nullptr);
  std::vector<std::vector<uint32_t>> rows(size_t(std::max(height, 0)));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) rows[size_t(y)].push_back(GetPixel(dc, x, y));
  }
  DeleteDC(dc);
  return rows;
}

// Equal rows of pixels, or where they first differ.
inline ::testing::AssertionResult SamePixels(const std::vector<std::vector<uint32_t>>& shown,
                                             const std::vector<std::vector<uint32_t>>& wanted) {
  if (shown.size() != wanted.size())
    return ::testing::AssertionFailure() << shown.size() << " rows, not " << wanted.size();
  for (size_t y = 0; y < shown.size(); ++y) {
    if (shown[y].size() != wanted[y].size())
      return ::testing::AssertionFailure() << "row " << y << ": " << shown[y].size() << " pixels, not "
                                           << wanted[y].size();
    for (size_t x = 0; x < shown[y].size(); ++x) {
      if (shown[y][x] != wanted[y][x])
        return ::testing::AssertionFailure() << "first difference at " << x << "," << y << ": "
                                             << std::hex << shown[y][x] << " not " << wanted[y][x];
    }
  }
  return ::testing::AssertionSuccess();
}

// The frame on the headless backend, with the screen writer in place.
class ImageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    home_ = fs::temp_directory_path() / ("krpls_iw_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("KRPLS_HOME", (home_.string() + "/").c_str(), 1);
    setenv("KRPLS_BACKEND", "headless", 1);
    testkit::UseProgramSearchPath();
    ASSERT_TRUE(OpenWindowLayer());
    SetResourceTables(resources::FrameResourceTables());
    SetDialogResources(resources::DialogTemplates());
    SetMessageBoxLog(nullptr);
    // A window closed with a changed picture is not saved over the test's files unless
    // a test says so.
    previousResponder_ = SetMessageBoxResponder([](const MessageBoxCall& call) -> int {
      if ((call.type & 0x0F) == MB_YESNOCANCEL) return IDNO;
      return DefaultMessageBoxAnswer(call.type);
    });
    UseTestClock(true);
    raster::InstallPlanServices();
    engine::InstallDestinationReopen();
    view::InstallScreenOutput();
    frame_ = StartFrame(HINSTANCE{1}, std::vector<const char*>{"krpls"}, SW_SHOWNORMAL);
    ASSERT_NE(frame_, kNoWindow);
    Pump();
  }
  void TearDown() override {
    if (IsWindow(view::Frame().frameWindow)) DestroyWindow(view::Frame().frameWindow);
    EndFrame();
    CloseWindowLayer();
    SetMessageBoxResponder(previousResponder_);
    SetMessageBoxLog(stderr);
    unsetenv("KRPLS_HOME");
    unsetenv("KRPLS_BACKEND");
    fs::remove_all(home_);
  }
  int Pump() { return RunWaitingFrameMessages(); }
  std::string Sample(const char* name) {
    fs::path path = home_ / name;
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / ".." / "samples" / "krelbo8.pcx", path);
    return path.string();
  }
  // Opens a file as the command line does; its window, or kNoWindow.
  HWND Open(const std::string& path) {
    CommandLineOutcome outcome = RunFrameCommandWords(frame_, {"krpls", path});
    EXPECT_EQ(outcome.exitStatus, kExitConverted);
    std::vector<HWND> children = MdiChildren(view::Frame().mdiClientWindow);
    return children.empty() ? kNoWindow : children.back();
  }
  // A document opened and listed as the open command does, held for the test.
  engine::Document* OpenHeld(const std::string& path, const char* code) {
    engine::Document* document = nullptr;
    if (engine::OpenDocumentFile(&document, path.c_str(), code, nullptr) != kOk) return nullptr;
    (void)engine::AddDocumentToList(engine::GetDocumentList(), document);
    ++document->holders;
    return document;
  }
  // A new view of kind showing the document: the first request's result.
  static Result ShowInNewView(engine::Document* document, uint16_t kind, view::View** out) {
    *out = nullptr;
    if (Result r = view::CreateView(out, kind, view::kViewTag, nullptr)) return r;
    engine::ViewRequest* request = nullptr;
    if (Result r = engine::AllocRequest(&request, engine::kViewRequestTag)) return r;
    engine::SetRequestSettings(request, nullptr);
    const Result r = view::ExecuteViewRequest(document, request, *out);
    engine::FreeRequest(request);
    return r;
  }
  // What a window shows of the file, row by row (the window is closed again).
  std::vector<std::vector<uint32_t>> ShownInWindow(const std::string& path) {
    HWND window = Open(path);
    EXPECT_NE(window, kNoWindow) << path;
    if (window == kNoWindow) return {};
    Pump();
    std::vector<std::vector<uint32_t>> rows = ClientRows(window);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
    return rows;
  }
  static view::View* ViewOf(HWND window) {
    view::ImageWindowRecord* record = view::GetImageWindowRecord(window);
    return record ? record->view : nullptr;
  }
  // Takes the frame's posted messages of one kind; their rectangle blocks are freed.
  std::vector<MSG> TakePosted(uint32_t message) {
    std::vector<MSG> taken;
    MSG msg{};
    while (PeekMessage(&msg, frame_, message, message, PM_REMOVE)) {
      if ((message == kMsgRedrawView || message == kMsgScrollView) && msg.lParam) {
        const auto* block = reinterpret_cast<const int16_t*>(msg.lParam);
        rects_.push_back({block[0], block[1], block[2], block[3]});
        (void)core::MemFree(reinterpret_cast<void*>(msg.lParam));
      }
      taken.push_back(msg);
    }
    return taken;
  }
  HWND frame_ = kNoWindow;
  MessageBoxResponder previousResponder_ = nullptr;
  fs::path home_;
  std::vector<RECT> rects_;
};

}  // namespace krpls::app
