// What the frame shows after windows close and after the windows are arranged: the
// MDI client's own background where a closed window was, and the rows a scroll brings in
// after a tile.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/frame_files.h"
#include "app/help_commands.h"
#include "core/taglist.h"
#include "tests/app/image_window_fixture.h"

namespace krpls::app {
namespace {

// The MDI client's pixels on the screen, row by row.
std::vector<std::vector<uint32_t>> MdiClientOnScreen() {
  const HWND client = view::Frame().mdiClientWindow;
  RECT area{};
  GetClientRect(client, &area);
  POINT origin{0, 0};
  ClientToScreen(client, &origin);
  const Surface screen = ComposeScreen();
  std::vector<std::vector<uint32_t>> rows;
  for (int y = origin.y; y < origin.y + area.bottom && y < screen.height; ++y) {
    const auto row = screen.pixels.begin() + ptrdiff_t(y) * screen.width;
    rows.emplace_back(row + origin.x, row + std::min(origin.x + area.right, screen.width));
  }
  return rows;
}

std::set<uint32_t> ColoursOf(const std::vector<std::vector<uint32_t>>& rows) {
  std::set<uint32_t> colours;
  for (const auto& row : rows) colours.insert(row.begin(), row.end());
  return colours;
}

TEST_F(ImageWindowTest, ClosingTheLastWindowsLeavesTheEmptyBackground) {
  const std::set<uint32_t> empty = ColoursOf(MdiClientOnScreen());
  ASSERT_EQ(empty.size(), 1u);
  for (uint16_t command : {kCmdClose, kCmdCloseAll}) {
    ASSERT_NE(Open(Sample("a.pcx")), kNoWindow);
    if (command == kCmdCloseAll) {
      ASSERT_NE(Open(Sample("b.pcx")), kNoWindow);
    }
    Pump();
    ASSERT_NE(ColoursOf(MdiClientOnScreen()), empty);
    SendMessage(frame_, WM_COMMAND, command, 0);
    Pump();
    EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
    EXPECT_EQ(ColoursOf(MdiClientOnScreen()), empty) << "command " << command;
    std::filesystem::remove(home_ / "a.pcx");
    std::filesystem::remove(home_ / "b.pcx");
  }
}

// The colour WriteBandedBmp gives the picture's pixel x, y, as GetPixel reads it.
uint32_t BandedPixel(int x, int y) {
  const uint32_t blue = uint8_t(x * 7 + y), green = uint8_t(y * 3), red = uint8_t(x ^ y);
  return red | green << 8 | blue << 16;
}

TEST_F(ImageWindowTest, APageDownAfterTileBringsInTheRowsBelow) {
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "BMPSCALE", "OFF"), kOk);
  const std::string path = WriteBandedBmp(home_ / "tall.bmp", 300, 640);
  ASSERT_NE(Open(path), kNoWindow);
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  // Both windows were drawn whole at first; tiled, each shows the top part only.
  SendMessage(frame_, WM_COMMAND, kCmdTile, 0);
  Pump();
  const int shown = v->device.bottom - v->device.top;
  ASSERT_LT(shown, 640);
  ASSERT_EQ(v->visible.y0, 0);
  // The page down stops at the picture's end: part of what was shown moves up and the
  // strip below it is drawn from the rows that follow.
  SendMessage(window, WM_KEYDOWN, VK_NEXT, 0);
  Pump();
  const int top = int(v->visible.y0);
  ASSERT_EQ(top, 640 - shown);
  ASSERT_LT(top, shown);
  const std::vector<std::vector<uint32_t>> rows = ClientRows(window);
  std::vector<std::vector<uint32_t>> wanted(rows.size());
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) wanted[y].push_back(BandedPixel(int(x), top + int(y)));
  }
  EXPECT_TRUE(SamePixels(rows, wanted));
}

}  // namespace
}  // namespace krpls::app
