// The second page of a three-page TIFF, zoomed out by 2, with both scroll bars: the
// program under a real X server (Xvfb) shows what the headless frame shows, and clicks
// (xdotool) on the bars' arrows scroll the page as the same clicks do headless.
// Skipped without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

// Three grey pages; the second, large one has a pattern that shows every scroll.
std::string WriteThreePages(const fs::path& path) {
  formats::tifftest::TiffBuilder t;
  const uint32_t sizes[3][2] = {{64, 48}, {2200, 1600}, {64, 48}};
  for (int page = 0; page < 3; ++page) {
    if (page > 0) t.Page();
    const uint32_t w = sizes[page][0];
    const uint32_t h = sizes[page][1];
    formats::tifftest::Bytes pixels(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint8_t((x / 8 * 37) ^ (y / 8 * 23));
    }
    t.Basic(w, h, 8, 1, formats::tifftest::values::kBlackIsZero).Strips({pixels});
  }
  const formats::tifftest::Bytes bytes = t.Build();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}

// A window's rectangle on the screen.
RECT ScreenRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  POINT origin{0, 0};
  ClientToScreen(GetParent(window), &origin);
  return RECT{origin.x + r.left, origin.y + r.top, origin.x + r.right, origin.y + r.bottom};
}

TEST_F(ImageWindowTest, AZoomedPageScrollsByItsBarsAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "TIFSCALE", "OFF"), kOk);
  std::ofstream(home_ / "krpls.set", std::ios::binary) << "TIFSCALE=OFF\r\n";
  const std::string path = WriteThreePages(home_ / "pages.tif");
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const RECT area = ScreenRect(view::Frame().mdiClientWindow);
  const std::string opened = CutOut(ComposedBytes(), area);
  // Ctrl+Page Down: the second page; then View, Zoom Out 2X from the keyboard.
  InjectKeyStroke(VK_NEXT, true, false, false);
  Pump();
  ASSERT_EQ(v->document->srcHeader->status->currentPage, 1);
  const std::string paged = CutOut(ComposedBytes(), area);
  InjectKeyStroke('V', false, false, true);
  InjectKeyStroke('X', false, false, false);
  Pump();
  ASSERT_TRUE(IsScrollBarShown(window, SB_HORZ));
  ASSERT_TRUE(IsScrollBarShown(window, SB_VERT));
  EXPECT_DOUBLE_EQ(v->visible.w, 2.0 * (v->device.right - v->device.left));
  const double y0 = v->visible.y0;
  const double x0 = v->visible.x0;

  RECT c{};
  GetClientRect(window, &c);
  POINT o{0, 0};
  ClientToScreen(window, &o);
  const int room = GetSystemMetrics(SM_CXVSCROLL) - 1;
  // The down arrow at the bottom of the vertical bar, the right arrow at the end of the
  // horizontal one (the corner box between them), beside the client area.
  const POINT down{o.x + c.right + room / 2, o.y + c.bottom - room / 2};
  const POINT right{o.x + c.right - room / 2, o.y + c.bottom + room / 2};
  auto click = [](POINT p) {
    InjectMouse(WM_LBUTTONDOWN, p.x, p.y);
    InjectMouse(WM_LBUTTONUP, p.x, p.y);
  };
  const std::string zoomed = CutOut(ComposedBytes(), area);
  click(down);
  Pump();
  EXPECT_GT(v->visible.y0, y0);
  EXPECT_EQ(v->visible.x0, x0);
  const std::string scrolledDown = CutOut(ComposedBytes(), area);
  click(right);
  Pump();
  EXPECT_GT(v->visible.x0, x0);
  const std::string scrolledRight = CutOut(ComposedBytes(), area);
  ASSERT_NE(zoomed, scrolledDown);
  ASSERT_NE(scrolledDown, scrolledRight);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const std::vector<std::string> environment = testkit::ProgramEnvironmentUnderX(server, home_.string());
  const int program =
      testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls", path}, environment);
  ASSERT_GT(program, 0);
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_GE(testkit::WaitForShownWindows(display, 1), 1u) << "the frame never showed";
  // The keyboard follows the pointer, which rests on the frame.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, area.left + 4, area.top + 4);
  XSync(display, False);
  const std::string scratch = (home_ / "grab.ppm").string();
  // Each step once the program shows what the one before it made.
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, opened) == opened)
      << "the first page under X differs from the headless one";
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "ctrl+Next"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, paged) == paged)
      << "the second page under X differs from the headless one";
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "alt+v"}), 0);
  // The item's key once the popup shows.
  EXPECT_GE(testkit::WaitForShownWindows(display, 2), 2u) << "the View menu never showed";
  EXPECT_EQ(testkit::RunXdotool(server, {"key", "x"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, zoomed) == zoomed)
      << "the zoomed page under X differs from the headless one";
  auto xclick = [&server](POINT p) {
    return testkit::RunXdotool(server, {"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"});
  };
  EXPECT_EQ(xclick(down), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, scrolledDown) == scrolledDown)
      << "the down arrow under X did not scroll as headless";
  EXPECT_EQ(xclick(right), 0);
  EXPECT_TRUE(GrabWhenEqual(server, scratch, area, scrolledRight) == scrolledRight)
      << "the right arrow under X did not scroll as headless";
  XCloseDisplay(display);
  kill(program, SIGTERM);
  (void)testkit::WaitTool(program, 10000);
}

#else

TEST(ScrollBarScene, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
