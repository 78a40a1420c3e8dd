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

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define KRPLS_TEST_X11 1
#endif

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::StartTool;
using testkit::WaitTool;

#ifdef KRPLS_TEST_X11

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The pixels after a netpbm or PAM header ending in "ENDHDR\n" or the maxval line.
std::string PixelBytes(const std::string& file) {
  size_t at = file.find("ENDHDR\n");
  if (at != std::string::npos) return file.substr(at + 7);
  // P6: magic, width, height, maxval, each ended by whitespace.
  size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    pos = file.find_first_not_of(" \t\r\n", pos);
    pos = file.find_first_of(" \t\r\n", pos);
    if (pos == std::string::npos) return "";
  }
  return file.substr(pos + 1);
}

// The pid in a display's lock file, or -1.
int LockHolder(int number) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  int pid = -1;
  if (!(lock >> pid)) return -1;
  return pid;
}

// An Xvfb of its own on a display number nobody uses; stopped when the test ends.
class Xvfb {
 public:
  Xvfb() {
    for (int number = 60 + getpid() % 50; number < 200 && pid_ < 0; ++number) {
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        continue;
      std::string name = ":" + std::to_string(number);
      // -noreset: the server would otherwise reset, refusing connections for a moment, when
      // the probe below, its last client, goes.
      int pid = StartTool(
          {"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
      for (int tries = 0; tries < 100 && pid > 0; ++tries) {
        // Another test may have started a server on the same number at the same time:
        // the display is ours only when its lock file names our server.
        if (LockHolder(number) == pid) {
          if (Display* d = XOpenDisplay(name.c_str())) {
            XCloseDisplay(d);
            pid_ = pid;
            display_ = name;
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ < 0 && pid > 0) {
        kill(pid, SIGTERM);
        WaitTool(pid, 2000);
      }
    }
  }
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitTool(pid_, 5000);
    pid_ = -1;
  }
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] bool running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
  std::string display_;
};

// The viewable top-level window titled title, or 0.
Window FindFrame(Display* d, const char* title) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(d, children[i], &name) && name && std::string(name) == title &&
        XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

class X11FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRPLS_REQUIRE_TOOL("Xvfb");
    KRPLS_REQUIRE_TOOL("xwd");
    KRPLS_REQUIRE_TOOL("xwdtopnm");
    home_ = fs::temp_directory_path() / ("krpls_x11_" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    std::ofstream(home_ / "krpls.set", std::ios::binary) << "XWIDTH=400\r\nYHEIGHT=120\r\n";
    server_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    program_ = StartTool(
        {std::string(KRPLS_BIN_DIR) + "/krpls"},
        {"DISPLAY=" + server_->display(), "KRPLS_HOME=" + home_.string() + "/", "KRPLS_BACKEND"});
    ASSERT_GT(program_, 0);
    for (int tries = 0; tries < 200 && !frame_; ++tries) {
      frame_ = FindFrame(display_, "Krelbo Plus");
      if (!frame_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(frame_, 0u) << "the frame never showed";
  }
  void TearDown() override {
    if (program_ > 0) WaitTool(program_, 0);
    if (display_) XCloseDisplay(display_);
    server_.reset();
    fs::remove_all(home_);
  }
  // The screen's top left 400 x 120 pixels, as RGB bytes.
  std::string GrabFrameArea() {
    fs::path grab = home_ / "grab.ppm";
    std::string command = "xwd -root -display " + server_->display() + " -silent | xwdtopnm > '" +
                          grab.string() + "' 2>/dev/null";
    if (testkit::RunTool({"sh", "-c", command}) != 0) return "";
    std::string pixels = PixelBytes(ReadText(grab));
    std::string area;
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

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = frame_;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  XSendEvent(display_, frame_, False, NoEventMask, &event);
  XFlush(display_);
  EXPECT_EQ(WaitTool(program_, 10000), 0);
  program_ = -1;
  std::string saved = ReadText(home_ / "krpls.set");
  EXPECT_NE(saved.find("XWIDTH=400\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("TEMPPATH="), std::string::npos) << saved;
}

TEST_F(X11FrameTest, ALostDisplayStillSavesTheSettings) {
  fs::remove(home_ / "krpls.set");
  XCloseDisplay(display_);
  display_ = nullptr;
  server_->Stop();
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
