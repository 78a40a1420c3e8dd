// Selections of text screens and of drawings with float geometry in their windows: a text
// screen is selected in whole character cells, a drawing keeps its selection in its own
// units, and both show the part selected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/memory.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "tests/app/vector_window_fixture.h"
#include "tests/kit/metafile_kit.h"
#include "view/view.h"

namespace krpls::app {
namespace {

// The box of the pixels of a window's client area that `wanted` says yes to; all 0 when
// there are none.
template <typename Wanted>
RECT BoxOf(HWND window, Wanted wanted) {
  const std::vector<std::vector<uint32_t>> rows = ClientRows(window);
  RECT box{1 << 20, 1 << 20, 0, 0};
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      if (!wanted(rows[y][x] & 0xFFFFFF)) continue;
      box = {std::min<int32_t>(box.left, int32_t(x)), std::min<int32_t>(box.top, int32_t(y)),
             std::max<int32_t>(box.right, int32_t(x) + 1), std::max<int32_t>(box.bottom, int32_t(y) + 1)};
    }
  }
  return box.right == 0 ? RECT{} : box;
}

RECT GreyBox(HWND window) {
  return BoxOf(window, [](uint32_t c) { return c == 0xAAAAAA; });
}

class TextScreenViewTest : public VectorWindowTest {
 protected:
  // A window of an 80 x 25 screen on a page of 2000 x 1250 units, cell (30, 6) grey.
  HWND OpenScreen() {
    const std::string path = (home_ / "screen.kmx").string();
    testkit::WriteFileBytes(path, testkit::KmxTextScreenFile(80, 25, {{30, 6}}, 2000, 1250));
    const HWND window = Open(path);
    Pump();
    return window;
  }
  void Select(view::View* v, const RECT& r) {
    const int16_t block[4] = {int16_t(r.left), int16_t(r.top), int16_t(r.right), int16_t(r.bottom)};
    SendMessage(frame_, kMsgSelectView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(block));
    Pump();
  }
};

// The text grid is the screen's: a selection rounds to the cells it covers (one at
// least, none past the screen), the stage list's selection is those cells in the page's
// units, and the window shows them whole.
TEST_F(TextScreenViewTest, ASelectionTakesWholeCharacterCells) {
  struct Case {
    const char* name;
    double drag[4];  // in cells of the whole window; -1 and 99 lie off it
    RECT cells;
  };
  const Case cases[] = {
      {"rounded to the nearest cell edges", {20.3, 4.3, 39.7, 8.7}, {20, 4, 40, 9}},
      {"past the screen held to it", {-1, -1, 99, 99}, {0, 0, 80, 25}},
      {"inside one cell: that cell", {10.1, 3.1, 10.3, 3.3}, {10, 3, 11, 4}},
      {"at the last column: the last cell", {79.8, 24.8, 80, 25}, {79, 24, 80, 25}},
  };
  for (const Case& c : cases) {
    const HWND window = OpenScreen();
    ASSERT_NE(window, kNoWindow);
    view::View* v = ViewOf(window);
    EXPECT_EQ(v->create.x, 80);
    EXPECT_EQ(v->create.y, 25);
    const view::VisibleWindow base = v->undo->base.visible;
    const double cw = base.w / 80, ch = base.h / 25;
    Select(v, {int(std::lround(c.drag[0] * cw)), int(std::lround(c.drag[1] * ch)),
               int(std::lround(c.drag[2] * cw)), int(std::lround(c.drag[3] * ch))});
    EXPECT_EQ(v->selection, c.cells) << c.name;
    const engine::StageRect& crop = v->stageList->current.cropRect;
    EXPECT_EQ(crop.left, c.cells.left * 25) << c.name;
    EXPECT_EQ(crop.top, c.cells.top * 50) << c.name;
    EXPECT_EQ(crop.right, c.cells.right * 25) << c.name;
    EXPECT_EQ(crop.bottom, c.cells.bottom * 50) << c.name;
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_NEAR(client.right, (c.cells.right - c.cells.left) * cw, 1) << c.name;
    EXPECT_NEAR(client.bottom, (c.cells.bottom - c.cells.top) * ch, 1) << c.name;
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

// A screen of other than 80 x 25 cells makes its window whole cells as it is drawn: the
// view's device rectangle is the new client area, the cells fill it.
TEST_F(TextScreenViewTest, AScreenOfOtherCellsMakesItsWindowWholeCells) {
  const std::string path = (home_ / "small.kmx").string();
  testkit::WriteFileBytes(path, testkit::KmxTextScreenFile(8, 4, {{3, 2}}, 1600, 500));
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(v->device, client);
  EXPECT_EQ(client.right % 8, 0);
  EXPECT_EQ(client.bottom % 4, 0);
  const int cw = client.right / 8, ch = client.bottom / 4;
  const RECT grey = GreyBox(window);
  EXPECT_NEAR(grey.left, 3 * cw, 1);
  EXPECT_NEAR(grey.top, 2 * ch, 1);
  EXPECT_NEAR(grey.right, 4 * cw, 1);
  EXPECT_NEAR(grey.bottom, 3 * ch, 1);
}

// Each turn of a screen's window draws the screen turned about the window's middle: a
// half turn mirrors the grey cell through it, a quarter turn lays the cell on its side
// (three quarters mirror that), and no turn brings it back.
TEST_F(TextScreenViewTest, EveryTurnOfAScreenDrawsItTurned) {
  const HWND window = OpenScreen();
  ASSERT_NE(window, kNoWindow);
  RECT client{};
  GetClientRect(window, &client);
  const auto mirrored = [&](const RECT& r) {
    return RECT{client.right - r.right, client.bottom - r.bottom, client.right - r.left, client.bottom - r.top};
  };
  const auto near = [](const RECT& a, const RECT& b) {
    return std::abs(a.left - b.left) <= 1 && std::abs(a.top - b.top) <= 1 && std::abs(a.right - b.right) <= 1 &&
           std::abs(a.bottom - b.bottom) <= 1;
  };
  const RECT upright = GreyBox(window);
  ASSERT_LT(upright.right - upright.left, upright.bottom - upright.top);
  RotateTo("90");
  const RECT quarter = GreyBox(window);
  EXPECT_GT(quarter.right - quarter.left, quarter.bottom - quarter.top);
  RotateTo("180");
  EXPECT_TRUE(near(GreyBox(window), mirrored(upright)));
  RotateTo("270");
  EXPECT_TRUE(near(GreyBox(window), mirrored(quarter)));
  RotateTo("0");
  EXPECT_EQ(GreyBox(window), upright);
}

// A crop drag in a window that shows some cells counts from the cells it shows: the grey
// cell stays where the screen has it.
TEST_F(TextScreenViewTest, ACropOfACroppedScreenCountsInTheCellsShown) {
  const HWND window = OpenScreen();
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  const view::VisibleWindow base = v->undo->base.visible;
  const double cw = base.w / 80, ch = base.h / 25;
  auto near = [](const RECT& a, const RECT& b) {
    return std::abs(a.left - b.left) <= 1 && std::abs(a.top - b.top) <= 1 &&
           std::abs(a.right - b.right) <= 1 && std::abs(a.bottom - b.bottom) <= 1;
  };
  auto cellBox = [&](double column, double row) {
    return RECT{int(std::lround(column * cw)), int(std::lround(row * ch)), int(std::lround((column + 1) * cw)),
                int(std::lround((row + 1) * ch))};
  };
  EXPECT_TRUE(near(GreyBox(window), cellBox(30, 6)));
  CropDrag(window, int(20.3 * cw), int(4.3 * ch), int(39.7 * cw), int(8.7 * ch));
  EXPECT_EQ(v->selection, (RECT{20, 4, 40, 9}));
  EXPECT_TRUE(near(GreyBox(window), cellBox(10, 2)));
  // Columns 5 to 12 and rows 1 to 3 of the cells shown: the screen's 25 to 33 and 5 to 8.
  CropDrag(window, int(5.3 * cw), int(1.3 * ch), int(12.7 * cw), int(3.7 * ch));
  EXPECT_EQ(v->selection, (RECT{25, 5, 33, 8}));
  EXPECT_TRUE(near(GreyBox(window), cellBox(5, 1)));
}

// A drawing of 100 x 100 units (y up) holding one square, (60, 60) to (80, 80).
constexpr char kSquareDrawing[] =
    "  0\nSECTION\n  2\nHEADER\n  9\n$EXTMIN\n 10\n0\n 20\n0\n  9\n$EXTMAX\n 10\n100\n 20\n100\n"
    "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n"
    "  0\nPOLYLINE\n  8\n0\n 66\n1\n 70\n1\n"
    "  0\nVERTEX\n  8\n0\n 10\n60\n 20\n60\n  0\nVERTEX\n  8\n0\n 10\n80\n 20\n60\n"
    "  0\nVERTEX\n  8\n0\n 10\n80\n 20\n80\n  0\nVERTEX\n  8\n0\n 10\n60\n 20\n80\n"
    "  0\nSEQEND\n  8\n0\n"
    "  0\nENDSEC\n  0\nEOF\n";

RECT InkBox(HWND window) {
  return BoxOf(window, [](uint32_t c) { return c != 0xFFFFFF; });
}

::testing::AssertionResult NearBox(const RECT& shown, double left, double top, double right, double bottom,
                                   double slack) {
  if (std::fabs(shown.left - left) <= slack && std::fabs(shown.top - top) <= slack &&
      std::fabs(shown.right - right) <= slack && std::fabs(shown.bottom - bottom) <= slack)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ink " << shown.left << "," << shown.top << " to " << shown.right << ","
                                       << shown.bottom << ", not " << left << "," << top << " to " << right
                                       << "," << bottom;
}

class FloatGeometryViewTest : public TextScreenViewTest {};

// A drawing opens in a window of its own proportion, wide or tall, and a square in it is
// drawn square.
TEST_F(FloatGeometryViewTest, ADrawingOpensInAWindowOfItsProportion) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{400, 100}, Case{100, 300}}) {
    const std::string path = (home_ / "shape.dxf").string();
    testkit::WriteFileBytes(path, testkit::DxfSquareDrawing(c.w, c.h, c.w / 4, c.h / 4, std::min(c.w, c.h) / 2));
    const HWND window = Open(path);
    ASSERT_NE(window, kNoWindow);
    Pump();
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_NEAR(double(client.right) / client.bottom, double(c.w) / c.h, 0.03 * c.w / c.h) << c.w << "x" << c.h;
    const RECT ink = InkBox(window);
    EXPECT_NEAR(ink.right - ink.left, ink.bottom - ink.top, 3) << c.w << "x" << c.h;
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

// The drawing is drawn into the window's own size, so that a zoom and a redraw of it show
// the part asked for; a crop drag keeps the selection in the drawing's units too.
TEST_F(FloatGeometryViewTest, ADrawingShowsThePartOfItsUnitsTheWindowAsksFor) {
  const std::string path = (home_ / "square.dxf").string();
  testkit::WriteFileBytes(path, testkit::Bytes(kSquareDrawing, kSquareDrawing + sizeof kSquareDrawing - 1));
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  const engine::ImageHeader* src = v->document->srcHeader;
  ASSERT_TRUE(src->flags & engine::kHeaderFloatGeometry);
  const engine::FloatGeometryBlock o = src->floatOrigin, e = src->floatExtent;
  RECT client{};
  GetClientRect(window, &client);
  // Where the square lies in the window, y turned down.
  const double left = (60 - o.x) / e.x * client.right, right = (80 - o.x) / e.x * client.right;
  const double top = (o.y + e.y - 80) / e.y * client.bottom, bottom = (o.y + e.y - 60) / e.y * client.bottom;
  EXPECT_TRUE(NearBox(InkBox(window), left, top, right, bottom, 2));
  // Zoom to the square with 20 pixels round it: it fills the window but for the margin.
  // The drawing keeps its proportion: a bar the zoom needs takes its room from the
  // window's height and from what is shown of the rectangle's.
  const RECT zoom{int(left) - 20, int(top) - 20, int(right) + 20, int(bottom) + 20};
  const int16_t block[4] = {int16_t(zoom.left), int16_t(zoom.top), int16_t(zoom.right), int16_t(zoom.bottom)};
  SendMessage(frame_, kMsgZoomView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(block));
  Pump();
  GetClientRect(window, &client);
  const double sx = double(client.right) / (zoom.right - zoom.left);
  EXPECT_TRUE(NearBox(InkBox(window), (left - zoom.left) * sx, (top - zoom.top) * sx, (right - zoom.left) * sx,
                      (bottom - zoom.top) * sx, 2 + 2 * sx));
  const std::vector<std::vector<uint32_t>> zoomed = ClientRows(window);
  auto* redraw = static_cast<int16_t*>(core::MemAlloc(4 * sizeof(int16_t)));
  ASSERT_NE(redraw, nullptr);
  redraw[0] = redraw[1] = 0;
  redraw[2] = int16_t(client.right);
  redraw[3] = int16_t(client.bottom);
  SendMessage(frame_, kMsgRedrawView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(redraw));
  Pump();
  EXPECT_TRUE(SamePixels(ClientRows(window), zoomed));
  // A crop drag round the square: the window shows the square at the crop's place, and
  // the selection is kept in the drawing's units.
  SendMessage(frame_, kMsgResetView, WPARAM(view::IndexOfView(v)), 0);
  Pump();
  GetClientRect(window, &client);
  const view::VisibleWindow base = v->undo->base.visible;
  CropDrag(window, zoom.left, zoom.top, zoom.right, zoom.bottom);
  EXPECT_TRUE(NearBox(InkBox(window), left - zoom.left, top - zoom.top, right - zoom.left, bottom - zoom.top, 3));
  const engine::FloatRect& f = v->stageList->floatCrop;
  const double ux = base.w / client.right, uy = base.h / client.bottom;  // units per pixel
  auto x = [&](int at) { return (base.x0 + at * ux - std::trunc(base.x0)) * e.x / base.w + o.x; };
  auto y = [&](int at) { return (base.y0 + at * uy - std::trunc(base.y0)) * e.y / base.h + o.y; };
  EXPECT_NEAR(f.left, x(zoom.left), e.x / base.w * (1 + ux));
  EXPECT_NEAR(f.top, y(zoom.top), e.y / base.h * (1 + uy));
  EXPECT_NEAR(f.right, x(zoom.right), e.x / base.w * (1 + ux));
  EXPECT_NEAR(f.bottom, y(zoom.bottom), e.y / base.h * (1 + uy));
  const engine::StageRect& r = v->stageList->current.cropRect;
  EXPECT_EQ(r.left, int(std::trunc(f.left + 0.5)));
  EXPECT_EQ(r.bottom, int(std::trunc(f.bottom + 0.5)));
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

// A colour screen of blue letters on red on a display of two colours: the cells keep
// their contrast, black letters on white, where both colours would come out black.
TEST_F(TextScreenViewTest, AColourScreenOnATwoColourDisplayKeepsItsContrast) {
  DisplayMode mono;
  ASSERT_TRUE(ParseDisplayMode("1", &mono));
  ASSERT_TRUE(SetDisplayMode(mono));
  constexpr uint16_t kColumns = 8, kRows = 4;
  std::vector<uint8_t> cells;
  for (int i = 0; i < kColumns * kRows; ++i) cells.insert(cells.end(), {'H', 0x41});
  engine::Payload screen;
  ASSERT_EQ(engine::BuildTextScreen({kRows, kColumns, 0, cells}, &screen), kOk);
  engine::Payload palette(16 * 3, 0);
  palette[3 * 1 + 2] = 170;  // blue
  palette[3 * 4] = 170;      // red
  std::fill(palette.begin() + 3 * 15, palette.end(), uint8_t{255});
  const uint16_t screenOp = engine::MakeOpWord(engine::GraphicalOp::TextScreen);
  const uint16_t paletteOp = engine::MakeOpWord(engine::GraphicalOp::Palette);
  const std::string path = (home_ / "colours.kmx").string();
  testkit::WriteFileBytes(path, testkit::KmxFile({{1, testkit::KmxHeaderItem({.width = 1600, .height = 800})},
                                                  {3, testkit::KmxDeclaredItem({paletteOp, screenOp})},
                                                  {100, testkit::KmxStreamItem({{paletteOp, palette}, {screenOp, screen}})}}));
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  size_t white = 0, black = 0, all = 0;
  for (const auto& row : ClientRows(window)) {
    for (uint32_t c : row) {
      white += (c & 0xFFFFFF) == 0xFFFFFF;
      black += (c & 0xFFFFFF) == 0;
      ++all;
    }
  }
  SetDisplayMode(DisplayMode{});
  // Dark red and blue would both come out mostly black, dotted at best.
  EXPECT_GT(white, all / 2) << "the background is not white";
  EXPECT_GT(black, 0u) << "no black letters";
}

}  // namespace
}  // namespace krpls::app
