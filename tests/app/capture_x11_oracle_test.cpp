// Captures under a real X server (Xvfb): the hot key is typed with xdotool while the
// test itself is the other program, a window of known colour; the screen method gives
// what xwd reads from the root window, the window method just the window pointed at.
#include <gtest/gtest.h>
#include <signal.h>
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
  // A window of another program with an X border: inside, a red left and a blue right
  // half, and a yellow outermost column and row at the right and bottom.
  Window PaintBorderedWindow(int x, int y, int width, int height, int border) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xFF0000;
    attributes.border_pixel = 0x00FF00;
    const Window window = XCreateWindow(display_, RootWindow(display_, screen), x, y, width,
                                        height, border, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWBorderPixel, &attributes);
    XMapWindow(display_, window);
    XSync(display_, False);
    GC gc = XCreateGC(display_, window, 0, nullptr);
    XSetForeground(display_, gc, 0x0000FF);
    XFillRectangle(display_, window, gc, width / 2, 0, width - width / 2, height);
    XSetForeground(display_, gc, 0xFFFF00);
    XFillRectangle(display_, window, gc, width - 1, 0, 1, height);
    XFillRectangle(display_, window, gc, 0, height - 1, width, 1);
    XFreeGC(display_, gc);
    XSync(display_, False);
    return window;
  }
  // The hot key, then a click on the window at (x, y) until the capture file is there:
  // the selection window covers the screen once the copy is frozen; a click before it
  // shows falls on the other window and is given again.
  bool CaptureWindowAt(int x, int y, testkit::Image* image) {
    if (Xdotool({"key", "ctrl+shift+c"}) != 0) return false;
    for (int tries = 0; tries < 60; ++tries) {
      if (Xdotool({"mousemove", std::to_string(x), std::to_string(y)}) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Xdotool({"click", "1"}) != 0) return false;
      if (WaitForCapture(image, 10)) return true;
    }
    return false;
  }
  // Our window that covers the whole screen (the selection), 0 when none shows.
  Window ShownSelectionWindow() {
    for (unsigned long id : testkit::TopLevelWindows(display_, true)) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, id, &attributes) && attributes.width >= kScreenWidth &&
          attributes.height >= kScreenHeight)
        return id;
    }
    return 0;
  }
  bool WaitForSelection(bool shown) {
    for (int tries = 0; tries < 200; ++tries) {
      if ((ShownSelectionWindow() != 0) == shown) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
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
  testkit::Image image;
  ASSERT_TRUE(CaptureWindowAt(kOtherX + 20, kOtherY + 30, &image));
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

// The inside of the window, as xwd -id reads it: no border, every column and row.
TEST_F(CaptureX11Test, AWindowCaptureIsTheInsideOfTheWindow) {
  constexpr int kX = 100, kY = 300, kWidth = 120, kHeight = 80, kBorder = 3;
  const Window window = PaintBorderedWindow(kX, kY, kWidth, kHeight, kBorder);
  // Read before the selection covers it: nobody paints the window again.
  const std::string scratch = (home_ / "window.ppm").string();
  const std::string command = "xwd -nobdrs -id " + std::to_string(window) + " -display " +
                              server_->display() + " -silent | xwdtopnm > '" + scratch +
                              "' 2>/dev/null";
  ASSERT_EQ(testkit::RunTool({"sh", "-c", command}), 0);
  const std::string inside = testkit::PixelBytes(testkit::ReadFileText(scratch));
  StartProgram("CAPMETHOD=Window\r\n");
  testkit::Image image;
  ASSERT_TRUE(CaptureWindowAt(kX + 30, kY + 30, &image));
  ASSERT_EQ(inside.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = (size_t(y) * kWidth + size_t(x)) * 3;
      ASSERT_EQ(image.ColorAt(x, y), Rgb(static_cast<uint8_t>(inside[at]),
                                         static_cast<uint8_t>(inside[at + 1]),
                                         static_cast<uint8_t>(inside[at + 2])))
          << x << "," << y;
    }
  }
  EXPECT_EQ(image.ColorAt(kWidth - 1, kHeight / 2), Rgb(255, 255, 0));
}

// The selection over the frozen screen gives way to Escape, to a click that selects
// nothing and to the signal that ends the program.
TEST_F(CaptureX11Test, TheSelectionEndsOnEscapeAClickAndSigterm) {
  StartProgram("CAPMETHOD=Area\r\n");
  for (const char* how : {"Escape", "a click"}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(Xdotool({"key", "ctrl+shift+c"}), 0);
    ASSERT_TRUE(WaitForSelection(true));
    ASSERT_EQ(Xdotool({"mousemove", "300", "300"}), 0);
    if (std::string(how) == "Escape") {
      ASSERT_EQ(Xdotool({"key", "Escape"}), 0);
    } else {
      ASSERT_EQ(Xdotool({"click", "1"}), 0);
    }
    EXPECT_TRUE(WaitForSelection(false));
    // Nothing was captured, and the frame shows again.
    EXPECT_FALSE(fs::exists(home_ / "shot001.bmp"));
    for (int tries = 0; tries < 100; ++tries) {
      if (Xdotool({"search", "--onlyvisible", "--name", "Krelbo Plus"}) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Xdotool({"search", "--onlyvisible", "--name", "Krelbo Plus"}), 0);
  }
  ASSERT_EQ(Xdotool({"key", "ctrl+shift+c"}), 0);
  ASSERT_TRUE(WaitForSelection(true));
  kill(program_, SIGTERM);
  EXPECT_EQ(testkit::WaitTool(program_, 5000), 0);
  program_ = -1;
  EXPECT_FALSE(fs::exists(home_ / "shot001.bmp"));
}

#else

TEST(CaptureX11Test, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
