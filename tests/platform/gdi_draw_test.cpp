#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;

// A 32 x 32 white bitmap in a memory DC; At reads what was drawn.
class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    dc_ = CreateCompatibleDC(HDC{});
    bitmap_ = CreateBitmap(32, 32, 1, 32, nullptr);
    old_ = SelectObject(dc_, bitmap_);
    RECT all{0, 0, 32, 32};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  void TearDown() override {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
    CloseWindowLayer();
  }
  uint32_t At(int x, int y) { return PixelOf(GetPixel(dc_, x, y)); }
  int CountRow(int y, uint32_t pixel) {
    int n = 0;
    for (int x = 0; x < 32; ++x) n += At(x, y) == pixel;
    return n;
  }
  void Select(HGDIOBJ object) { objects_.push_back(SelectObject(dc_, object)); }

  HDC dc_{};
  HBITMAP bitmap_{};
  HGDIOBJ old_{};
  std::vector<HGDIOBJ> objects_;
};

TEST_F(DrawTest, FillModesDecideTheInsideOfNestedShapes) {
  // Two squares drawn the same way round: the inner one is a hole only when alternating.
  const POINT points[] = {{2, 2}, {30, 2}, {30, 30}, {2, 30}, {10, 10}, {22, 10}, {22, 22}, {10, 22}};
  const int counts[] = {4, 4};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  Select(red);
  Select(GetStockObject(NULL_PEN));
  for (int mode : {ALTERNATE, WINDING}) {
    SCOPED_TRACE(mode);
    SetPolyFillMode(dc_, mode);
    RECT all{0, 0, 32, 32};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ASSERT_TRUE(PolyPolygon(dc_, points, counts, 2));
    EXPECT_EQ(At(5, 5), kRed);
    EXPECT_EQ(At(16, 16), mode == WINDING ? kRed : kWhite);
    EXPECT_EQ(At(31, 31), kWhite);
  }
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
}

TEST_F(DrawTest, PensDrawTheirStylesAndWidths) {
  struct Case {
    int style;
    int width;
    int inkOnRow;  // from x 0 to 30, the end left out (a wide pen's square reaches past)
    int rows;      // rows touched
  } cases[] = {{PS_SOLID, 0, 30, 1}, {PS_DASH, 0, 24, 1}, {PS_DOT, 0, 15, 1}, {PS_SOLID, 3, 31, 3},
               {PS_DASH, 3, 31, 3}};  // wide styled pens draw solid
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style * 10 + c.width);
    RECT all{0, 0, 32, 32};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN pen = CreatePenIndirect(LOGPEN{c.style, POINT{c.width, 0}, RGB(255, 0, 0)});
    HGDIOBJ previous = SelectObject(dc_, pen);
    SetBkMode(dc_, TRANSPARENT);
    MoveTo(dc_, 0, 10);
    LineTo(dc_, 30, 10);
    EXPECT_EQ(CountRow(10, kRed), c.inkOnRow);
    int rows = 0;
    for (int y = 0; y < 32; ++y) rows += CountRow(y, kRed) > 0;
    EXPECT_EQ(rows, c.rows);
    SelectObject(dc_, previous);
    DeleteObject(pen);
  }
}

TEST_F(DrawTest, HatchesMarkTheirLinesOverTheBackgroundWhenOpaque) {
  HBRUSH hatch = CreateBrushIndirect(LOGBRUSH{BS_HATCHED, RGB(255, 0, 0), HS_HORIZONTAL});
  Select(hatch);
  Select(GetStockObject(NULL_PEN));
  SetBkColor(dc_, RGB(0, 0, 255));
  SetBkMode(dc_, OPAQUE);
  const POINT box[] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
  Polygon(dc_, box, 4);
  EXPECT_EQ(At(4, 7), kRed);
  EXPECT_EQ(At(4, 6), 0x0000FFu);
  SetBkMode(dc_, TRANSPARENT);
  const POINT right[] = {{16, 0}, {32, 0}, {32, 16}, {16, 16}};
  Polygon(dc_, right, 4);
  EXPECT_EQ(At(20, 7), kRed);
  EXPECT_EQ(At(20, 6), kWhite);
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  DeleteObject(hatch);
}

TEST_F(DrawTest, ShapesFollowTheMappingAndStayInsideTheClip) {
  SetMapMode(dc_, MM_ANISOTROPIC);
  SetWindowExt(dc_, 10, 10);
  SetViewportExt(dc_, 20, 20);
  HRGN clip = CreateRectRgn(0, 0, 12, 32);  // device units
  EXPECT_EQ(SelectClipRgn(dc_, clip), SIMPLEREGION);
  DeleteObject(clip);  // the DC keeps a copy
  Select(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
  MoveTo(dc_, 0, 5);
  LineTo(dc_, 15, 5);
  EXPECT_EQ(At(10, 10), kRed);
  EXPECT_EQ(At(11, 10), kRed);
  EXPECT_EQ(At(12, 10), kWhite);  // clipped
  EXPECT_EQ(CountRow(5, kRed), 0);
  SelectClipRgn(dc_, HRGN{});
  LineTo(dc_, 15, 6);
  EXPECT_EQ(At(30, 10), kRed);
  DeleteObject(SelectObject(dc_, GetStockObject(BLACK_PEN)));
}

TEST_F(DrawTest, EllipsesArcsAndPies) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  Select(red);
  Select(GetStockObject(NULL_PEN));
  Ellipse(dc_, 0, 0, 16, 16);
  EXPECT_EQ(At(8, 8), kRed);
  EXPECT_EQ(At(0, 0), kWhite);
  // A quarter pie from 3 o'clock to 12 o'clock: the upper right only.
  Pie(dc_, 16, 16, 32, 32, 31, 24, 24, 16);
  EXPECT_EQ(At(27, 20), kRed);
  EXPECT_EQ(At(20, 27), kWhite);
  EXPECT_EQ(At(20, 20), kWhite);
  Select(GetStockObject(BLACK_PEN));
  Arc(dc_, 0, 16, 16, 32, 0, 24, 15, 24);  // the lower half, from 9 to 3 o'clock
  EXPECT_EQ(At(7, 31), 0u);
  EXPECT_EQ(CountRow(16, 0), 0);
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
}

TEST_F(DrawTest, TextFollowsItsAlignmentAndTurns) {
  LOGFONT font{};
  font.lfHeight = 8;
  HFONT plain = CreateFontIndirect(font);
  font.lfEscapement = 900;
  HFONT turned = CreateFontIndirect(font);
  SetBkMode(dc_, TRANSPARENT);
  auto inkBox = [&](RECT* box) {
    *box = RECT{32, 32, -1, -1};
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        if (At(x, y) != 0) continue;
        box->left = std::min<int>(box->left, x);
        box->top = std::min<int>(box->top, y);
        box->right = std::max<int>(box->right, x + 1);
        box->bottom = std::max<int>(box->bottom, y + 1);
      }
    }
  };
  Select(plain);
  SetTextAlign(dc_, TA_RIGHT | TA_BOTTOM);
  TextOut(dc_, 30, 30, "II");
  RECT box{};
  inkBox(&box);
  EXPECT_LE(box.right, 30);
  EXPECT_GT(box.right, 24);
  EXPECT_LE(box.bottom, 30);
  EXPECT_GT(box.right - box.left, box.bottom - box.top);  // a row of letters
  RECT all{0, 0, 32, 32};
  FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SelectObject(dc_, turned);
  SetTextAlign(dc_, TA_LEFT | TA_TOP);
  TextOut(dc_, 4, 30, "III");
  inkBox(&box);
  EXPECT_LT(box.right - box.left, box.bottom - box.top);  // upwards
  EXPECT_LE(box.bottom, 31);
  SelectObject(dc_, GetStockObject(SYSTEM_FONT));
  DeleteObject(plain);
  DeleteObject(turned);
}

// A font's height and width are logical units: a DC that maps 4 logical units to 1 pixel
// draws a 64-unit font 16 pixels high, and measures text in logical units again. A width
// asked for is the character cell's.
TEST_F(DrawTest, FontSizesFollowTheMappingAndTheWidthAskedFor) {
  struct Case {
    const char* what;
    int scale;  // logical units per pixel
    int height, width;
    int cellPixels;  // each character's advance on the device
  } const cases[] = {
      {"unmapped, width from the height", 1, 16, 0, 12},
      {"unmapped, narrow cells", 1, 16, 6, 6},
      {"mapped a quarter", 4, 64, 0, 12},
      {"mapped a quarter, narrow cells", 4, 64, 24, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT all{0, 0, 32, 32};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (c.scale > 1) {
      SetMapMode(dc_, MM_ANISOTROPIC);
      SetWindowExt(dc_, c.scale, c.scale);
      SetViewportExt(dc_, 1, 1);
    } else {
      SetMapMode(dc_, MM_TEXT);
    }
    LOGFONT font{};
    font.lfHeight = -c.height;
    font.lfWidth = c.width;
    HFONT made = CreateFontIndirect(font);
    HGDIOBJ old = SelectObject(dc_, made);
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_LEFT | TA_TOP);
    TextOut(dc_, 0, 0, "HH");
    int bottom = -1, right = -1;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        if (At(x, y) == 0) bottom = std::max(bottom, y), right = std::max(right, x);
      }
    }
    EXPECT_GE(bottom, 8);   // the letters fill most of a 16-pixel cell
    EXPECT_LT(bottom, 16);
    EXPECT_GE(right, c.cellPixels);  // the second H starts one cell on
    EXPECT_LT(right, 2 * c.cellPixels);
    EXPECT_EQ(GetTextExtent(dc_, "HH"), 2 * c.cellPixels * c.scale);
    TEXTMETRIC metrics{};
    ASSERT_TRUE(GetTextMetrics(dc_, &metrics));
    EXPECT_EQ(metrics.tmHeight, c.height);
    SelectObject(dc_, old);
    DeleteObject(made);
  }
  // A picture's font magnified a thousand times is drawn at the largest cell, not at
  // millions of pixels.
  SetMapMode(dc_, MM_ANISOTROPIC);
  SetWindowExt(dc_, 1, 1);
  SetViewportExt(dc_, 1000, 1000);
  LOGFONT huge{};
  huge.lfHeight = -32767;
  huge.lfWidth = 32767;
  HFONT made = CreateFontIndirect(huge);
  HGDIOBJ old = SelectObject(dc_, made);
  TextOut(dc_, 0, 0, "HH");
  EXPECT_LE(GetTextExtent(dc_, "HH"), 3);
  SelectObject(dc_, old);
  DeleteObject(made);
  SetMapMode(dc_, MM_TEXT);
}

// The cell font of the DOS screens: 8 x 16 cells here.
class CellFontTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    LOGFONT font{};
    font.lfHeight = 16;
    font.lfWidth = 8;
    font.lfFaceName = "IBMPCDOS";
    font_ = CreateFontIndirect(font);
    Select(font_);
    SetBkMode(dc_, TRANSPARENT);
  }
  void TearDown() override {
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    DeleteObject(font_);
    DrawTest::TearDown();
  }
  // The ink of one character drawn alone at the top left.
  std::vector<bool> Ink(char c) {
    RECT all{0, 0, 32, 32};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    TextOut(dc_, 0, 0, std::string(1, c));
    std::vector<bool> ink;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) ink.push_back(At(x, y) == 0);
    }
    return ink;
  }
  HFONT font_{};
};

TEST_F(CellFontTest, BoxLinesMeetAcrossCells) {
  // A double frame two rows high: its outer strokes run on from cell to cell.
  TextOut(dc_, 0, 0, "\xC9\xCD\xBB");
  TextOut(dc_, 0, 16, "\xBA \xBA");
  EXPECT_EQ(GetTextExtent(dc_, "\xC9\xCD\xBB"), 24);
  for (int x = 3; x <= 21; ++x) EXPECT_EQ(At(x, 7), 0u) << "top stroke at " << x;
  for (int x = 5; x <= 19; ++x) EXPECT_EQ(At(x, 9), 0u) << "inner top stroke at " << x;
  for (int y = 7; y < 32; ++y) {
    EXPECT_EQ(At(3, y), 0u) << "left stroke at " << y;
    EXPECT_EQ(At(21, y), 0u) << "right stroke at " << y;
  }
  EXPECT_EQ(At(4, 20), kWhite);   // between the two strokes
  EXPECT_EQ(At(12, 20), kWhite);  // inside the frame
  EXPECT_EQ(At(12, 3), kWhite);   // above it
  EXPECT_EQ(At(1, 3), kWhite);
}

TEST_F(CellFontTest, BlocksFillTheirPartOfTheCell) {
  struct Case {
    char code;
    int top, bottom, left, right;  // the inked part of the 8 x 16 cell
  } const cases[] = {{'\xDB', 0, 16, 0, 8}, {'\xDC', 8, 16, 0, 8}, {'\xDF', 0, 8, 0, 8},
                     {'\xDD', 0, 16, 0, 4}, {'\xDE', 0, 16, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{static_cast<uint8_t>(c.code)});
    const std::vector<bool> ink = Ink(c.code);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool inside = y >= c.top && y < c.bottom && x >= c.left && x < c.right;
        ASSERT_EQ(ink[size_t(y * 8 + x)], inside) << x << "," << y;
      }
    }
  }
}

TEST_F(CellFontTest, LettersAndSignsAboveAsciiHaveGlyphsOfTheirOwn) {
  // Accented letters, Greek, maths and the symbols of the control codes: each has ink
  // and none looks like another (they all drew one placeholder box before).
  const char codes[] = {'\x82', '\x81', '\x9A', '\xE0', '\xE3', '\xAB', '\xF1',
                        '\xFB', '\x01', '\x03', '\x7F', 'e'};
  std::vector<std::vector<bool>> glyphs;
  for (char c : codes) {
    glyphs.push_back(Ink(c));
    EXPECT_GT(std::count(glyphs.back().begin(), glyphs.back().end(), true), 4)
        << int{static_cast<uint8_t>(c)};
  }
  for (size_t i = 0; i < glyphs.size(); ++i) {
    for (size_t j = i + 1; j < glyphs.size(); ++j) {
      EXPECT_NE(glyphs[i], glyphs[j]) << int{static_cast<uint8_t>(codes[i])} << " and "
                                      << int{static_cast<uint8_t>(codes[j])};
    }
  }
  // A space and code 0 draw nothing.
  for (char c : {' ', '\0'}) {
    const std::vector<bool> ink = Ink(c);
    EXPECT_EQ(std::count(ink.begin(), ink.end(), true), 0);
  }
}

TEST_F(CellFontTest, AnOversizedCellIsDrawnAtTheLargestSize) {
  // Cells past the largest drawn size are cut to it (a read past the glyph before).
  LOGFONT huge{};
  huge.lfHeight = 3000;
  huge.lfWidth = 2000;
  huge.lfFaceName = "IBMPCDOS";
  HFONT font = CreateFontIndirect(huge);
  Select(font);
  TextOut(dc_, 0, 0, std::string("\xDB"));
  EXPECT_EQ(At(0, 0), 0u);  // the full block's ink
  Select(font_);
  DeleteObject(font);
}

// Record bytes: {size in words, function, parameters}.
std::vector<uint8_t> Rec(uint16_t function, std::vector<int16_t> params) {
  std::vector<uint8_t> out;
  const uint32_t words = static_cast<uint32_t>(params.size() + 3);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(words >> (8 * i)));
  out.push_back(static_cast<uint8_t>(function));
  out.push_back(static_cast<uint8_t>(function >> 8));
  for (int16_t p : params) {
    out.push_back(static_cast<uint8_t>(p));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(p) >> 8));
  }
  return out;
}

TEST_F(DrawTest, RecordsCreateObjectsInTheLowestFreeEntry) {
  HGDIOBJ table[2] = {};
  auto play = [&](const std::vector<uint8_t>& r) {
    return PlayMetaFileRecord(dc_, table, 2, r.data(), r.size());
  };
  // A red pen of width 0, selected, then a polyline.
  EXPECT_TRUE(play(Rec(META_CREATEPENINDIRECT, {PS_SOLID, 0, 0, 0x00FF, 0})));
  EXPECT_NE(table[0], HGDIOBJ{});
  EXPECT_TRUE(play(Rec(META_SELECTOBJECT, {0})));
  EXPECT_TRUE(play(Rec(META_POLYLINE, {2, 1, 3, 9, 3})));
  EXPECT_EQ(CountRow(3, kRed), 8);
  EXPECT_TRUE(play(Rec(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0, 0, 0})));
  EXPECT_FALSE(play(Rec(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0, 0, 0})));  // no room
  EXPECT_TRUE(play(Rec(META_SETPIXEL, {0x00FF, 0, 20, 20})));
  EXPECT_EQ(At(20, 20), kRed);
  // Damaged and unknown records change nothing.
  std::vector<uint8_t> longer = Rec(META_POLYLINE, {5, 1, 1});
  EXPECT_FALSE(play(longer));
  longer[0] = 200;
  EXPECT_FALSE(play(longer));
  EXPECT_FALSE(play(Rec(0x0999, {})));
  EXPECT_FALSE(play(Rec(META_SELECTOBJECT, {7})));
  SelectObject(dc_, GetStockObject(BLACK_PEN));
  EXPECT_TRUE(play(Rec(META_DELETEOBJECT, {0})));
  EXPECT_EQ(table[0], HGDIOBJ{});
  DeleteObject(table[1]);
}

TEST_F(DrawTest, PatternBrushesRepeatTheirBitmap) {
  // A 2 x 2 1-bit pattern: black top left, white elsewhere (rows bottom up).
  BITMAPINFO info{};
  info.bmiHeader = {40, 2, 2, 1, 1, BI_RGB, 8, 0, 0, 0, 0};
  info.bmiColors[0] = {255, 255, 255, 0};
  info.bmiColors[1] = {0, 0, 0, 0};
  const uint8_t bits[8] = {0x00, 0, 0, 0, 0x80, 0, 0, 0};
  HBRUSH pattern = CreateDIBPatternBrush(&info, bits);
  ASSERT_NE(pattern, HBRUSH{});
  Select(pattern);
  Select(GetStockObject(NULL_PEN));
  const POINT box[] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
  Polygon(dc_, box, 4);
  EXPECT_EQ(At(0, 0), 0u);
  EXPECT_EQ(At(2, 2), 0u);
  EXPECT_EQ(At(1, 0), kWhite);
  EXPECT_EQ(At(0, 1), kWhite);
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  DeleteObject(pattern);
  info.bmiHeader.biWidth = 300;
  EXPECT_EQ(CreateDIBPatternBrush(&info, bits), HBRUSH{});
}

}  // namespace
}  // namespace krpls::platform
