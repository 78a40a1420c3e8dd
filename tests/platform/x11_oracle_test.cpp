// The X11 backend on Xvfb servers of 24 and 16 bits: a window's pixels grabbed from the
// server (xwd, xwdtopnm) equal its surface.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"

namespace krpls::platform {
namespace {

struct Server {
  int depth;
  const char* displayMode;  // the virtual display the program runs on
  int tolerance;            // what scaling 5 and 6-bit channels to 8 bits may differ by
};

class X11Grab : public ::testing::TestWithParam<Server> {};

TEST_P(X11Grab, TheServerShowsTheSurface) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  const Server server = GetParam();
  // A server of its own: the kit's start checks that the display's lock is its server's.
  testkit::Xvfb xvfb("160x120x" + std::to_string(server.depth));
  ASSERT_TRUE(xvfb.running());
  const std::string display = xvfb.display();
  setenv("DISPLAY", display.c_str(), 1);
  setenv("KRPLS_BACKEND", "x11", 1);
  setenv("KRPLS_DISPLAY_MODE", server.displayMode, 1);
  const bool opened = testkit::WaitUntil([] { return OpenWindowLayer(); }, 5000, 100);
  unsetenv("KRPLS_DISPLAY_MODE");
  ASSERT_TRUE(opened);
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "GrabWin";
  ASSERT_TRUE(RegisterClass(wc));
  HWND hwnd = CreateWindow("GrabWin", "g", WS_POPUP | WS_VISIBLE, 0, 0, 64, 32, kNoWindow, HMENU{},
                           HINSTANCE{}, nullptr);
  PumpWaitingMessages();
  // Colour bands: every channel running over its range.
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{40, 64, 32, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bits(DibRowBytes(64, 24) * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = bits.data() + size_t(y) * DibRowBytes(64, 24) + 3 * size_t(x);
      p[0] = static_cast<uint8_t>(4 * x);
      p[1] = static_cast<uint8_t>(8 * y);
      p[2] = static_cast<uint8_t>(255 - 4 * x);
    }
  HDC dc = GetDC(hwnd);
  SetDIBitsToDevice(dc, 0, 0, 64, 32, 0, 0, 0, 32, bits.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(hwnd, dc);
  PumpWaitingMessages();
  testkit::TempDir temp("krpls_x11_");
  const std::string dump = temp.Path("root.xwd"), ppm = temp.Path("root.ppm");
  const Surface* surface = WindowSurface(hwnd);
  ASSERT_NE(surface, nullptr);
  // The largest difference of a channel between the surface and a grab; 256 when the
  // grab failed. Grabbed until the server shows the surface, or for ten seconds.
  int worst = 256;
  (void)testkit::WaitUntil(
      [&] {
        testkit::Image grab;
        if (!testkit::RunShell("xwd -root -silent -display " + display + " > " + dump) ||
            !testkit::RunShell("xwdtopnm " + dump + " 2>/dev/null | pnmdepth 255 > " + ppm) ||
            !testkit::ReadPnm(ppm, &grab))
          return false;
        worst = 0;
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 64; ++x) {
            const uint32_t a = surface->At(x, y), b = grab.At(x, y);
            for (int shift : {0, 8, 16})
              worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
          }
        return worst <= server.tolerance;
      },
      10000, 100);
  EXPECT_LE(worst, server.tolerance);
  DestroyWindow(hwnd);
  CloseWindowLayer();
  UnregisterClass("GrabWin", HINSTANCE{});
  unsetenv("DISPLAY");
  unsetenv("KRPLS_BACKEND");
}

INSTANTIATE_TEST_SUITE_P(Depths, X11Grab,
                         ::testing::Values(Server{24, "24", 0}, Server{24, "8", 0},
                                           Server{16, "16", 1}, Server{8, "8", 0}));

}  // namespace
}  // namespace krpls::platform
