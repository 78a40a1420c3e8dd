// The scene under a real X server (Xvfb): an 8-bit image in a window view, drawn on an
// 8-bit and a 24-bit virtual display, shows on X exactly as the headless dump of the
// same drawing. Skipped without Xvfb, xwd and xwdtopnm.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/kit/xvfb.h"
#include "tests/view/screen_scene.h"

namespace krpls::view {
namespace {

using namespace krpls::platform;
using namespace krpls::view::scene;
namespace fs = std::filesystem;

constexpr int kWindowWidth = 48;
constexpr int kWindowHeight = 16;

// The RGB bytes of the window's picture, drawn on the mode through the backend.
std::string DrawScene(const char* backend, const char* mode, std::string* rootGrab,
                      const testkit::Xvfb* server) {
  ScreenScene scene;
  scene.Start(backend);
  scene.env_.Set("BMP~~~CPROC", "SNAP");
  View* view = scene.NewWindowView(mode, kWindowWidth, kWindowHeight);
  EXPECT_EQ(scene.Paint(scene.StoredImage()), kOk);
  const std::string dump = testkit::PixelBytes(WindowPam(view->windowHandle));
  if (rootGrab && server) {
    const std::string scratch =
        (fs::temp_directory_path() / ("krpls_scene_" + std::to_string(getpid()) + ".ppm")).string();
    for (int tries = 0; tries < 50; ++tries) {
      PumpWaitingMessages();
      const std::string root = testkit::GrabRootWindow(server->display(), scratch);
      rootGrab->clear();
      for (int y = 0; y < kWindowHeight && root.size() >= size_t(1024 * 768 * 3); ++y)
        *rootGrab += root.substr(size_t(y) * 1024 * 3, kWindowWidth * 3);
      if (*rootGrab == dump) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fs::remove(scratch);
  }
  DestroyWindow(view->windowHandle);
  view->windowHandle = kNoWindow;
  scene.Stop();
  return dump;
}

TEST(ScreenSceneOracle, TheXGrabEqualsTheHeadlessDump) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  for (const char* mode : {"8", "24"}) {
    SCOPED_TRACE(mode);
    unsetenv("DISPLAY");
    const std::string dump = DrawScene("headless", mode, nullptr, nullptr);
    ASSERT_EQ(dump.size(), size_t(kWindowWidth * kWindowHeight * 3));
    // The image's first colour (black) at its corner, white at column 1: it was drawn.
    EXPECT_EQ(dump.substr(0, 6), std::string("\0\0\0\xFF\xFF\xFF", 6));
    setenv("DISPLAY", server.display().c_str(), 1);
    std::string grab;
    const std::string drawnOnX = DrawScene("x11", mode, &grab, &server);
    EXPECT_EQ(drawnOnX, dump) << "the X run drew something else";
    EXPECT_TRUE(grab == dump) << "X shows something else than the headless dump";
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace krpls::view
