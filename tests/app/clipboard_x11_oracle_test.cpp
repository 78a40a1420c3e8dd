// The clipboard under a real X server: xclip lists the targets of a copied image, reads
// it as a BMP that netpbm decodes like the source file, and a BMP that xclip puts there
// is pasted into a window that the screen shows. Skipped without Xvfb, xdotool, xclip,
// xwd and netpbm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/kit/filter_kit.h"
#include "tests/kit/xlib.h"
#include "tests/kit/xvfb.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;

// A 24-bit BMP file of width x height whose pixel at (x, y) is colour(x, y) (BGR bytes).
template <typename Colour>
std::string BmpFile(int width, int height, Colour colour) {
  std::string file = "BM";
  auto put32 = [&file](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(char(v >> (8 * i)));
  };
  const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
  put32(54 + rowBytes * uint32_t(height));
  put32(0);
  put32(54);
  put32(40);
  put32(uint32_t(width));
  put32(uint32_t(height));
  put32(1 | (24 << 16));
  for (int i = 0; i < 6; ++i) put32(0);
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) row += colour(x, y);
    row.resize(rowBytes, '\0');
    file += row;
  }
  return file;
}

class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KRPLS_TEST_X11
    GTEST_SKIP() << "built without Xlib";
#endif
    for (const char* tool : {"Xvfb", "xdotool", "xclip", "xwd", "xwdtopnm", "bmptopnm", "pcxtoppm"})
      KRPLS_REQUIRE_TOOL(tool);
    home_ = fs::temp_directory_path() / ("krpls_clipx_" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    std::ofstream(home_ / "krpls.set", std::ios::binary) << "XWIDTH=700\r\nYHEIGHT=560\r\n";
    server_ = std::make_unique<testkit::Xvfb>();
    ASSERT_TRUE(server_->running());
  }
  void TearDown() override {
#ifdef KRPLS_TEST_X11
    if (display_) XCloseDisplay(display_);
#endif
    if (program_ > 0) {
      kill(program_, SIGTERM);
      (void)testkit::WaitTool(program_, 10000);
    }
    server_.reset();
    fs::remove_all(home_);
  }
  int Tool(std::vector<std::string> words, std::string* output = nullptr) {
    words.insert(words.begin(), {"env", "DISPLAY=" + server_->display()});
    return testkit::RunTool(words, output);
  }
  // The clipboard's targets as xclip lists them: whether it could.
  bool Targets(std::string* targets) {
    targets->clear();
    return Tool({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, targets) == 0;
  }
  std::string Shell(const std::string& command) {
    return "DISPLAY=" + server_->display() + " " + command;
  }
  fs::path home_;
  std::unique_ptr<testkit::Xvfb> server_;
  _XDisplay* display_ = nullptr;
  int program_ = -1;
};

TEST_F(ClipboardX11, XclipReadsTheCopiedImageAndPastesItsOwn) {
  // Larger than one piece of a selection transfer, so xclip takes it by INCR.
  const std::string shown = (home_ / "shown.bmp").string();
  std::ofstream(shown, std::ios::binary) << BmpFile(200, 150, [](int x, int y) {
    return std::string{char(x), char(y), char(x ^ y)};
  });
  display_ = testkit::StartFrameUnderX(*server_, home_.string(), {shown}, &program_);
  ASSERT_GT(program_, 0);
  ASSERT_NE(display_, nullptr) << "the frame never showed";
  // The keyboard follows the pointer, which stands over the frame.
  ASSERT_EQ(Tool({"xdotool", "mousemove", "300", "300"}), 0);
  ASSERT_EQ(Tool({"xdotool", "key", "ctrl+Insert"}), 0);
  std::string targets;
  EXPECT_TRUE(testkit::WaitUntil([&] { return Targets(&targets) && targets.find("image/bmp") != std::string::npos; },
                                 10000, 100))
      << "Copy put no picture on the clipboard";
  for (const char* target : {"TARGETS", "image/bmp", "image/x-wmf", "Native", "OwnerLink"})
    EXPECT_NE(targets.find(target), std::string::npos) << target << " in " << targets;
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos);

  // Rendered when asked: netpbm reads it as the file's own picture.
  const std::string copied = (home_ / "copied.bmp").string();
  ASSERT_TRUE(testkit::RunShell(Shell("xclip -selection clipboard -o -t image/bmp > " + copied)));
  ASSERT_TRUE(testkit::RunShell("bmptopnm " + copied + " > " + (home_ / "copied.ppm").string()));
  ASSERT_TRUE(testkit::RunShell("bmptopnm " + shown + " > " + (home_ / "source.ppm").string()));
  const std::string back =
      testkit::PixelBytes(testkit::ReadFileText((home_ / "copied.ppm").string()));
  const std::string source =
      testkit::PixelBytes(testkit::ReadFileText((home_ / "source.ppm").string()));
  ASSERT_FALSE(source.empty());
  EXPECT_TRUE(back == source) << "the clipboard's BMP differs from the file";

  // A picture of magenta from xclip: Shift+Insert pastes it into a new window.
  const int width = 120, height = 90;
  const std::string magenta = (home_ / "magenta.bmp").string();
  std::ofstream(magenta, std::ios::binary)
      << BmpFile(width, height, [](int, int) { return std::string("\xFF\x00\xFF", 3); });
  ASSERT_EQ(Tool({"xclip", "-selection", "clipboard", "-i", "-t", "image/bmp", magenta}), 0);
  // Time for xclip to take the clipboard and the program to see it. Not a wait for
  // xclip's targets: asking for them at once has been seen to leave the program pasting
  // its own picture, and the clipboard with no owner.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(Tool({"xdotool", "mousemove", "310", "310"}), 0);
  ASSERT_EQ(Tool({"xdotool", "key", "shift+Insert"}), 0);
  size_t seen = 0;
  (void)testkit::WaitUntil(
      [&] {
        const std::string screen =
            testkit::GrabRootWindow(server_->display(), (home_ / "grab.ppm").string());
        seen = 0;
        for (size_t at = 0; at + 3 <= screen.size(); at += 3) {
          if (screen.compare(at, 3, std::string("\xFF\x00\xFF", 3)) == 0) ++seen;
        }
        return seen >= size_t(width * height) * 9 / 10;
      },
      10000, 250);
  EXPECT_GE(seen, size_t(width * height) * 9 / 10) << "the pasted picture is not on the screen";
}

}  // namespace
}  // namespace krpls::app
