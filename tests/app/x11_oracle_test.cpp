// The frame under a real X server (Xvfb): what it shows equals the headless picture,
// the window manager's close ends it in order, and a lost display still saves the
// settings. Skipped without Xvfb, xwd and xwdtopnm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::StartTool;
using testkit::WaitTool;

#ifdef KRPLS_TEST_X11

std::string ReadText(const fs::path& path) {
  return testkit::ReadFileText(path.string());
}

using testkit::PixelBytes;
using testkit::Xvfb;

// Each test runs a program and an X server of its own. A test body that ends the program or closes
// the display itself puts program_ back to -1 or display_ to null, so TearDown does not do it a
// second time.
class X11FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRPLS_REQUIRE_TOOL("Xvfb");
    KRPLS_REQUIRE_TOOL("xwd");
    KRPLS_REQUIRE_TOOL("xwdtopnm");
    home_ = fs::temp_directory_path() / ("krpls_x11_" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    // The same 400 x 120 that GrabFrameArea cuts out and the reference picture holds, so the three
    // must change together.
    std::ofstream(home_ / "krpls.set", std::ios::binary) << "XWIDTH=400\r\nYHEIGHT=120\r\n";
    server_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    program_ = StartTool(
        {std::string(KRPLS_BIN_DIR) + "/krpls"},
        {"DISPLAY=" + server_->display(), "KRPLS_HOME=" + home_.string() + "/", "KRPLS_BACKEND"});
    ASSERT_GT(program_, 0);
    // The window appears some time after the start, so it is looked for up to 200 times, 50 ms
    // apart: about 10 seconds.
    for (int tries = 0; tries < 200 && !frame_; ++tries) {
      frame_ = testkit::FindShownWindow(display_, "Krelbo Plus");
      if (!frame_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(frame_, 0u) << "the frame never showed";
  }
  // GoogleTest runs this after a failed or skipped SetUp too, hence the checks. The display is
  // closed while its server still runs.
  void TearDown() override {
    if (program_ > 0) WaitTool(program_, 0);
    if (display_) XCloseDisplay(display_);
    server_.reset();
    fs::remove_all(home_);
  }
  // The screen's top left 400 x 120 pixels, as RGB bytes.
  std::string GrabFrameArea() {
    std::string pixels = testkit::GrabRootWindow(server_->display(), (home_ / "grab.ppm").string());
    std::string area;
    // A full grab is 1024 x 768 pixels, 3072 bytes a row, of which the first 1200 are the frame's.
    // A shorter grab gives an empty string, which equals no reference, and the caller tries again.
    for (int y = 0; y < 120 && pixels.size() >= size_t(1024 * 3 * 768); ++y)
      area += pixels.substr(size_t(y) * 1024 * 3, 400 * 3);
    return area;
  }
  fs::path home_;
  std::unique_ptr<Xvfb> server_;
  Display* display_ = nullptr;
  int program_ = -1;
  Window frame_ = 0;
};

TEST_F(X11FrameTest, ShowsTheHeadlessPictureAndClosesOnDelete) {
  std::string reference =
      PixelBytes(ReadText(fs::path(KRPLS_TEST_DATA) / "app" / "frame_reference.pam"));
  ASSERT_EQ(reference.size(), size_t(400 * 120 * 3));
  std::string shown;
  for (int tries = 0; tries < 50 && shown != reference; ++tries) {
    shown = GrabFrameArea();
    if (shown != reference) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(shown == reference) << "the X window differs from the headless frame";

  // The message a window manager sends for its close button. With no event mask, the server
  // delivers it to the client that created the window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = frame_;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  XSendEvent(display_, frame_, False, NoEventMask, &event);
  // Xlib buffers requests and the wait below makes no Xlib call, so without the flush the message
  // might never leave.
  XFlush(display_);
  EXPECT_EQ(WaitTool(program_, 10000), 0);
  program_ = -1;
  std::string saved = ReadText(home_ / "krpls.set");
  EXPECT_NE(saved.find("XWIDTH=400\r\n"), std::string::npos) << saved;
  // SetUp's file has no TEMPPATH, so finding one shows that the program wrote the file anew.
  EXPECT_NE(saved.find("TEMPPATH="), std::string::npos) << saved;
}

TEST_F(X11FrameTest, ALostDisplayStillSavesTheSettings) {
  // With SetUp's file gone, an XWIDTH found at the end can only come from the program's own save.
  fs::remove(home_ / "krpls.set");
  // Closed before the server stops, since Xlib by default ends the process whose connection
  // breaks, which here would be the test.
  XCloseDisplay(display_);
  display_ = nullptr;
  server_->Stop();
  // The exit code is left open here: a value other than -1 will do.
  EXPECT_NE(WaitTool(program_, 10000), -1);
  program_ = -1;
  EXPECT_NE(ReadText(home_ / "krpls.set").find("XWIDTH="), std::string::npos);
}

#else

TEST(X11FrameTest, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
