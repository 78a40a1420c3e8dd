// Captures under a real X server (Xvfb): the hot key is typed with xdotool while the
// test itself is the other program, a window of known colour; the screen method gives
// what xwd reads from the root window, the window method just the window pointed at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define KRPLS_TEST_X11 1
#endif

namespace krpls::app {
namespace {

namespace fs = std::filesystem;

#ifdef KRPLS_TEST_X11

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr int kOtherX = 600, kOtherY = 400, kOtherWidth = 200, kOtherHeight = 150;
// Below the frame (400 x 120 at the top left), which shows again after a capture.
constexpr int kFirstComparedRow = 200;

class CaptureX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KRPLS_REQUIRE_TOOL("Xvfb");
    KRPLS_REQUIRE_TOOL("xdotool");
    KRPLS_REQUIRE_TOOL("xwd");
    KRPLS_REQUIRE_TOOL("xwdtopnm");
    home_ = fs::temp_directory_path() / ("krpls_capx11_" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    server_ = std::make_unique<testkit::Xvfb>();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    // For xdotool and xwd.
    displayVar_ = std::make_unique<testkit::ScopedEnvVar>("DISPLAY", server_->display().c_str());
    PaintOtherProgram();
  }
  void TearDown() override {
    if (program_ > 0) {
      (void)testkit::RunTool({"xdotool", "search", "--name", "Krelbo Plus", "windowclose"});
      testkit::WaitTool(program_, 3000);
    }
    if (display_) XCloseDisplay(display_);
    displayVar_.reset();
    server_.reset();
    fs::remove_all(home_);
  }
  // The other program: a window of two colours, left half red and right half blue.
  void PaintOtherProgram() {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF0000;
    other_ = XCreateWindow(display_, RootWindow(display_, screen), kOtherX, kOtherY, kOtherWidth,
                           kOtherHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display_, other_);
    GC gc = XCreateGC(display_, other_, 0, nullptr);
    XSetForeground(display_, gc, 0x0000FF);
    XFillRectangle(display_, other_, gc, kOtherWidth / 2, 0, kOtherWidth / 2, kOtherHeight);
    XFreeGC(display_, gc);
    XSync(display_, False);
  }
  void StartProgram(const std::string& settings) {
    std::ofstream(home_ / "krpls.set", std::ios::binary)
        << "XWIDTH=400\r\nYHEIGHT=120\r\nCAPKRELBO=OFF\r\nCAPFILE=ON\r\nHIDEICON=ON\r\n"
        << "CAPFILENAME=" << (home_ / "shot001.bmp").string() << "\r\n"
        << settings;
    program_ = testkit::StartTool({testkit::ProgramPath()},
                                  testkit::ProgramEnvironmentUnderX(*server_, home_.string()));
    ASSERT_GT(program_, 0);
    // Shown means created: the hot key is grabbed while the frame is made.
    for (int tries = 0; tries < 600; ++tries) {
      if (testkit::RunTool({"xdotool", "search", "--onlyvisible", "--name", "Krelbo Plus"}) == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  int Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return testkit::RunTool(args);
  }
  // The capture file's picture once it is complete.
  bool WaitForCapture(testkit::Image* image, int tries = 600) {
    const fs::path file = home_ / "shot001.bmp";
    while (tries-- > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!fs::exists(file)) continue;
      testkit::FilterTestEnv env;
      testkit::ReadResult result;
      if (testkit::RunReader(env, "BMP", testkit::FileInput(file.string()), &result) == kOk) {
        *image = result.image;
        return true;
      }
    }
    return false;
  }
  fs::path home_;
  std::unique_ptr<testkit::Xvfb> server_;
  std::unique_ptr<testkit::ScopedEnvVar> displayVar_;
  Display* display_ = nullptr;
  Window other_ = 0;
  int program_ = -1;
};

engine::Rgb Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return engine::Rgb{r, g, b};
}

TEST_F(CaptureX11Test, TheScreenMethodGivesWhatTheRootWindowShows) {
  StartProgram("");
  ASSERT_EQ(Xdotool({"key", "ctrl+shift+c"}), 0);
  testkit::Image image;
  ASSERT_TRUE(WaitForCapture(&image));
  ASSERT_EQ(image.width, kScreenWidth);
  ASSERT_EQ(image.height, kScreenHeight);
  const std::string root = testkit::GrabRootWindow(server_->display(), (home_ / "root.ppm").string());
  ASSERT_EQ(root.size(), size_t(kScreenWidth) * kScreenHeight * 3);
  for (int y = kFirstComparedRow; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const size_t at = (size_t(y) * kScreenWidth + size_t(x)) * 3;
      const engine::Rgb grabbed = Rgb(static_cast<uint8_t>(root[at]), static_cast<uint8_t>(root[at + 1]),
                                      static_cast<uint8_t>(root[at + 2]));
      ASSERT_EQ(image.ColorAt(x, y), grabbed) << x << "," << y;
    }
  }
  EXPECT_EQ(image.ColorAt(kOtherX + 10, kOtherY + 10), Rgb(255, 0, 0));
}

TEST_F(CaptureX11Test, TheWindowMethodTakesTheOtherProgramsWindow) {
  StartProgram("CAPMETHOD=Window\r\n");
  ASSERT_EQ(Xdotool({"key", "ctrl+shift+c"}), 0);
  // The selection window covers the screen once the copy is frozen; a click before
  // it shows falls on the other window and is given again.
  testkit::Image image;
  bool captured = false;
  for (int tries = 0; tries < 60 && !captured; ++tries) {
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(kOtherX + 20), std::to_string(kOtherY + 30)}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Xdotool({"click", "1"}), 0);
    captured = WaitForCapture(&image, 10);
  }
  ASSERT_TRUE(captured);
  ASSERT_EQ(image.width, kOtherWidth);
  ASSERT_EQ(image.height, kOtherHeight);
  EXPECT_EQ(image.ColorAt(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(image.ColorAt(kOtherWidth - 1, kOtherHeight - 1), Rgb(0, 0, 255));
}

TEST_F(CaptureX11Test, TheAreaMethodTakesTheDraggedRectangle) {
  StartProgram("CAPMETHOD=Area\r\n");
  ASSERT_EQ(Xdotool({"key", "ctrl+shift+c"}), 0);
  testkit::Image image;
  bool captured = false;
  // From (650, 410) to (749, 459): 100 x 50, half red, half blue.
  for (int tries = 0; tries < 60 && !captured; ++tries) {
    ASSERT_EQ(Xdotool({"mousemove", "650", "410", "mousedown", "1", "mousemove", "700", "440",
                       "mousemove", "749", "459", "mouseup", "1"}),
              0);
    captured = WaitForCapture(&image, 10);
  }
  ASSERT_TRUE(captured);
  ASSERT_EQ(image.width, 100);
  ASSERT_EQ(image.height, 50);
  EXPECT_EQ(image.ColorAt(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(image.ColorAt(99, 49), Rgb(0, 0, 255));
}

#else

TEST(CaptureX11Test, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
