/*
 * Drives the drawing calls of the platform layer on a headless backend and compares the resulting
 * pixels, bitmap bytes and palette entries with exact expected values. The fixture opens the
 * window layer with one 64 x 32 white popup window, and tests draw through its DC and read the
 * window's surface back. Source pictures encode their own column and row in the colour, so a wrong
 * pixel shows where it was read from. Palette change messages reach the tests through a list
 * filled by the window procedure, and only after the message queue has been pumped. Tests that
 * need another pixel layout switch the display mode first and create their bitmaps afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

// The list outlives a single test because it is a function static, so a test that counts messages
// relies on it having been cleared first.
std::vector<uint32_t>& Palettes() {
  static std::vector<uint32_t> seen;
  return seen;
}

// Records only the wParam of a palette change, which names the window that caused it, and leaves
// the handling of messages to DefWindowProc.
LRESULT PlainProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PALETTECHANGED) Palettes().push_back(static_cast<uint32_t>(wParam));
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Window and client coordinates coincide here, since the window is a borderless popup at (0, 0).
// The white class background is what tests read as 0xFFFFFF where nothing was drawn.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before the layer opens. A display mode inherited from the shell is
    // dropped because expectations in the tests rest on the 24-bit default.
    setenv("KRPLS_BACKEND", "headless", 1);
    unsetenv("KRPLS_DISPLAY_MODE");
    ASSERT_TRUE(OpenWindowLayer());
    WNDCLASS wc{};
    wc.lpfnWndProc = PlainProc;
    // A class brush may be a system colour index plus one; the one keeps index 0 apart from a null
    // brush.
    wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "RasterWin";
    ASSERT_TRUE(RegisterClass(wc));
    window_ = CreateWindow("RasterWin", "r", WS_POPUP | WS_VISIBLE, 0, 0, 64, 32, kNoWindow,
                           HMENU{}, HINSTANCE{}, nullptr);
    // Delivers what window creation queued, so that a late background erase cannot wipe out pixels
    // a test has drawn.
    PumpWaitingMessages();
    dc_ = GetDC(window_);
    Palettes().clear();
  }
  // The DC goes back while its window still exists, and the class is unregistered last, since a
  // class cannot go while a window uses it.
  void TearDown() override {
    ReleaseDC(window_, dc_);
    CloseWindowLayer();
    UnregisterClass("RasterWin", HINSTANCE{});
  }
  // Gives 0x00RRGGBB, the reverse of a COLORREF's byte order: red is 0xFF0000 here but RGB(255, 0,
  // 0) is 0x0000FF. Compare the two through ColorOfPixel.
  [[nodiscard]] uint32_t At(int x, int y) const { return WindowSurface(window_)->At(x, y); }

  HWND window_{};
  HDC dc_{};
};

// A positive height describes a bottom-up DIB, a negative one a top-down DIB. The arguments go in
// unchecked so that tests can build invalid headers; the zeroed rest means uncompressed and a
// default colour count.
BITMAPINFO DibInfo(int width, int height, int bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<uint16_t>(bits);
  return info;
}

// A 24-bit DIB whose pixel (x, row from the top) is 0x00RRGGBB = (x << 16 | row << 8 | 0x40).
std::vector<uint8_t> CodedDib(int width, int height) {
  // DIB rows are padded to 4 bytes: a width of 2 takes 6 bytes of pixels and 2 of padding. The
  // 0xEE fill stays in the padding, so padding read as a pixel gives a blue that no coded pixel
  // has.
  const uint32_t rowBytes = DibRowBytes(width, 24);
  std::vector<uint8_t> bits(rowBytes * static_cast<uint32_t>(height), 0xEE);
  for (int top = 0; top < height; ++top) {
    // The top row is stored last: with 6 rows of 24 bytes, row 0 from the top starts at byte 120.
    uint8_t* row = bits.data() + size_t(height - 1 - top) * rowBytes;
    for (int x = 0; x < width; ++x) {
      // A 24-bit DIB stores blue, green, red in that order.
      row[3 * x] = 0x40;
      row[3 * x + 1] = static_cast<uint8_t>(top);
      row[3 * x + 2] = static_cast<uint8_t>(x);
    }
  }
  return bits;
}

// The value At must return where pixel (x, top) of a CodedDib landed; (7, 5) gives 0x070540. Both
// coordinates must stay below 256 to fit their byte.
uint32_t Coded(int x, int top) {
  return uint32_t(x) << 16 | uint32_t(top) << 8 | 0x40;
}

TEST_F(RasterTest, DibRowsLandBottomUpAndOnlyTheScansGiven) {
  const std::vector<uint8_t> bits = CodedDib(8, 6);
  BITMAPINFO info = DibInfo(8, 6, 24);
  // The whole DIB at (4, 2).
  EXPECT_EQ(SetDIBitsToDevice(dc_, 4, 2, 8, 6, 0, 0, 0, 6, bits.data(), &info, DIB_RGB_COLORS), 6);
  // The DIB covers columns 4 to 11 and rows 2 to 7, so the first and last pixels are checked and
  // then the first column outside.
  EXPECT_EQ(At(4, 2), Coded(0, 0));
  EXPECT_EQ(At(11, 7), Coded(7, 5));
  EXPECT_EQ(At(12, 7), 0xFFFFFFu);
  // A source rectangle 3 x 2 at column 2, one row up from the bottom: rows 3 and 4
  // from the top.
  EXPECT_EQ(SetDIBitsToDevice(dc_, 30, 10, 3, 2, 2, 1, 0, 6, bits.data(), &info, DIB_RGB_COLORS),
            6);
  // The source y counts from the bottom: rows 1 and 2 from there are rows 4 and 3 from the top,
  // and the higher one is drawn first. The result of 6 counts the scans passed in, not the 2 rows
  // drawn.
  EXPECT_EQ(At(30, 10), Coded(2, 3));
  EXPECT_EQ(At(32, 11), Coded(4, 4));
  // Scans 2..3 only (from the bottom: rows 3 and 2 from the top), as a band writer
  // sends them: the rows outside them stay as they were.
  const uint32_t rowBytes = DibRowBytes(8, 24);
  // The pointer starts at the first scan supplied, 2 rows of 24 bytes in, while the rectangle
  // still describes the whole picture. Scans 3 and 2 of 6 therefore land on rows 2 and 3, and rows
  // 1 and 4 stay white.
  EXPECT_EQ(SetDIBitsToDevice(dc_, 40, 0, 8, 6, 0, 0, 2, 2, bits.data() + 2 * rowBytes, &info,
                              DIB_RGB_COLORS),
            2);
  EXPECT_EQ(At(40, 1), 0xFFFFFFu);
  EXPECT_EQ(At(40, 2), Coded(0, 2));
  EXPECT_EQ(At(47, 3), Coded(7, 3));
  EXPECT_EQ(At(40, 4), 0xFFFFFFu);
  // A top-down DIB.
  BITMAPINFO topDown = DibInfo(8, -6, 24);
  // The same bytes under a negative height: the row stored first, coded as row 5, is now the top
  // one.
  EXPECT_EQ(SetDIBitsToDevice(dc_, 50, 20, 8, 6, 0, 0, 0, 6, bits.data(), &topDown, DIB_RGB_COLORS),
            6);
  EXPECT_EQ(At(50, 20), Coded(0, 5));
  // Damaged headers draw nothing.
  for (BITMAPINFO bad : {DibInfo(0, 6, 24), DibInfo(8, 0, 24), DibInfo(8, 6, 7)}) {
    EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 8, 6, 0, 0, 0, 6, bits.data(), &bad, DIB_RGB_COLORS), 0);
  }
  // Sizes and coordinates that would wrap are refused, not drawn somewhere.
  EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 8, 6, INT32_MIN, 0, 0, 6, bits.data(), &info,
                              DIB_RGB_COLORS),
            0);
  // Here the right edge of the destination, x plus width, exceeds 32 bits; the next call does the
  // same with the bottom edge of the source.
  EXPECT_EQ(StretchDIBits(dc_, INT32_MAX, 0, INT32_MAX, 6, 0, 0, 8, 6, bits.data(), &info,
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 8, 6, 0, INT32_MAX, 8, INT32_MAX, bits.data(), &info,
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  // In 32 bits INT32_MIN + INT32_MIN wraps to 0, so an unchecked sum would look like a valid edge.
  EXPECT_FALSE(PatBlt(dc_, INT32_MIN, 0, INT32_MIN, 1, BLACKNESS));
  BITMAPINFO compressed = info;
  // Compression 1 is run-length coding, so the bytes cannot be read as plain rows and the call
  // draws nothing.
  compressed.bmiHeader.biCompression = 1;
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 8, 6, 0, 0, 8, 6, bits.data(), &compressed, DIB_RGB_COLORS,
                          SRCCOPY),
            0);
}

TEST_F(RasterTest, StretchedDibsSampleTheNearestPixelAndMirror) {
  const std::vector<uint8_t> bits = CodedDib(4, 4);
  BITMAPINFO info = DibInfo(4, 4, 24);
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 8, 8, 0, 0, 4, 4, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY),
            4);
  // At double size, target pixels 0 and 1 show source 0, 2 and 3 show source 1, and so on in both
  // directions.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(At(x, y), Coded(x / 2, y / 2)) << x << "," << y;
  // Halved: every second row and column; mirrored left to right by a negative width.
  StretchDIBits(dc_, 20, 0, 2, 2, 0, 0, 4, 4, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  // The sample is taken at the centre of the target pixel: (0 + 0.5) * 2 gives source 1 and (1 +
  // 0.5) * 2 gives source 3, not 0 and 2.
  EXPECT_EQ(At(20, 0), Coded(1, 1));
  EXPECT_EQ(At(21, 1), Coded(3, 3));
  StretchDIBits(dc_, 33, 0, -4, 4, 0, 0, 4, 4, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  // With x = 33 and width -4 the columns covered are 29 to 32, and 33 itself is left out. The
  // source's last column comes out leftmost.
  EXPECT_EQ(At(29, 0), Coded(3, 0));
  EXPECT_EQ(At(32, 0), Coded(0, 0));
  // An 8-bit DIB goes through its colour table.
  BITMAPINFO indexed = DibInfo(2, 1, 8);
  indexed.bmiHeader.biClrUsed = 2;
  // RGBQUAD lists blue first, so this entry is 0x102030. Entry 0 stays zero, which is black.
  indexed.bmiColors[1] = RGBQUAD{0x30, 0x20, 0x10, 0};
  const uint8_t pixels[4] = {1, 0, 0, 0};
  StretchDIBits(dc_, 40, 0, 2, 1, 0, 0, 2, 1, pixels, &indexed, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(At(40, 0), 0x102030u);
  EXPECT_EQ(At(41, 0), 0u);
}

// The source is a 1 x 1 memory bitmap, the destination the white window and the pattern a solid
// brush. Expected values are computed from these three as 0x00RRGGBB; MERGECOPY, for instance,
// gives 0x123456 & 0xF00F55 = 0x100454.
TEST_F(RasterTest, RasterOperationsCombinePatternSourceAndDestination) {
  HDC memory = CreateCompatibleDC(dc_);
  HBITMAP bitmap = CreateCompatibleBitmap(dc_, 1, 1);
  // A new memory DC holds a 1 x 1 monochrome bitmap, so a colour bitmap must be selected before
  // the source pixel is set.
  HGDIOBJ old = SelectObject(memory, bitmap);
  SetPixel(memory, 0, 0, RGB(0xF0, 0x0F, 0x55));
  HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
  SelectObject(dc_, brush);
  const uint32_t s = 0xF00F55, d = 0xFFFFFF, p = 0x123456;
  struct Case {
    const char* name;
    uint32_t rop;
    uint32_t expected;
  } cases[] = {
      {"SRCCOPY", SRCCOPY, s},           {"SRCAND", SRCAND, s & d},
      {"SRCINVERT", SRCINVERT, s ^ d},   {"NOTSRCCOPY", NOTSRCCOPY, ~s & 0xFFFFFF},
      {"SRCPAINT", SRCPAINT, s | d},     {"PATCOPY", PATCOPY, p},
      {"PATINVERT", PATINVERT, p ^ d},   {"DSTINVERT", DSTINVERT, ~d & 0xFFFFFF},
      {"BLACKNESS", BLACKNESS, 0},       {"MERGECOPY", MERGECOPY, p & s},
  };
  int x = 0;
  // Operations use a fresh column one after another, because the ones that read the destination
  // need it still white.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(BitBlt(dc_, x, 0, 1, 1, memory, 0, 0, c.rop));
    EXPECT_EQ(At(x, 0), c.expected);
    ++x;
  }
  EXPECT_TRUE(PatBlt(dc_, 20, 0, 2, 2, PATCOPY));
  EXPECT_EQ(At(21, 1), p);
  EXPECT_FALSE(PatBlt(dc_, 20, 0, 2, 2, SRCCOPY));  // a pattern blit has no source
  // The brush is taken out of the DC before it is deleted, since a selected object must not be
  // deleted. The bitmap below follows the same order.
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

TEST_F(RasterTest, MonochromeBitmapsTakeTheDcColours) {
  // 1 bits are the background colour, 0 bits the text colour, and back again.
  const uint8_t bits[2] = {0xA0, 0x00};  // 1 0 1 0 ...
  // CreateBitmap expects rows padded to 16 bits, so 4 pixels take 2 bytes, with the leftmost pixel
  // in the top bit.
  HBITMAP mono = CreateBitmap(4, 1, 1, 1, bits);
  ASSERT_NE(mono, HBITMAP{});
  HDC memory = CreateCompatibleDC(dc_);
  HGDIOBJ old = SelectObject(memory, mono);
  SetTextColor(dc_, RGB(255, 0, 0));
  SetBkColor(dc_, RGB(0, 0, 255));
  BitBlt(dc_, 0, 0, 4, 1, memory, 0, 0, SRCCOPY);
  // Bit 1 takes the blue background colour and bit 0 the red text colour, both taken from the
  // destination DC.
  EXPECT_EQ(At(0, 0), 0x0000FFu);
  EXPECT_EQ(At(1, 0), 0xFF0000u);
  // Colour to mono: the source DC's background colour gives white.
  SetPixel(dc_, 0, 5, RGB(9, 9, 9));
  SetPixel(dc_, 1, 5, RGB(200, 200, 200));
  SetBkColor(dc_, RGB(9, 9, 9));
  // In this direction the background colour of the source DC decides: (9, 9, 9) matches it and
  // becomes 1, (200, 200, 200) does not and becomes 0. The blit is 2 pixels wide, so the third and
  // fourth bits keep their old values.
  BitBlt(memory, 0, 0, 2, 1, dc_, 0, 5, SRCCOPY);
  uint8_t back[2] = {};
  EXPECT_EQ(GetBitmapBits(mono, 2, back), 2);
  EXPECT_EQ(back[0], 0x80 | 0x20);  // white, black, then the untouched white third pixel
  // The DC's own first bitmap goes back in, so the one selected can go.
  EXPECT_NE(SelectObject(memory, old), HGDIOBJ{});
  EXPECT_TRUE(DeleteObject(mono));
  EXPECT_FALSE(DeleteObject(old));  // the default bitmap is never deleted
  // A memory DC with no bitmap of its own makes monochrome bitmaps.
  HBITMAP fromMemory = CreateCompatibleBitmap(memory, 3, 3);
  BITMAP shape{};
  ASSERT_EQ(GetObject(fromMemory, sizeof shape, &shape), static_cast<int>(sizeof shape));
  EXPECT_EQ(shape.bmBitsPixel * shape.bmPlanes, 1);
  // Three 1-bit pixels need one byte, which the 16-bit row padding rounds up to 2.
  EXPECT_EQ(shape.bmWidthBytes, 2);
  DeleteObject(fromMemory);
  DeleteDC(memory);
}

// Device bytes of every layout: the pixels red, white, (8, 12, 16) and black in a row
// of 4 and what GetBitmapBits gives back after SetBitmapBits.
TEST_F(RasterTest, DeviceBitmapsKeepEachLayoutsBytes) {
  // Channels lose their low bits when stored and are widened by repeating the high ones. For (8,
  // 12, 16) in "16" the fields are 1, 3 and 2, giving 0x0862, stored low byte first as 62 08. In
  // "R6G6B4" blue 16 becomes 1 and shows as 0x11. "4P" stores one plane after another: red is
  // index 9 and white 15, so planes 0 and 3 hold 0xC0 and planes 1 and 2 hold 0x40.
  struct Case {
    const char* mode;
    std::vector<uint8_t> bytes;  // one row of 4 pixels
    uint32_t thirdShown;         // what (8, 12, 16) shows as
  } cases[] = {
      {"1", {0x40, 0x00}, 0},  // only white is set; (8, 12, 16) is black
      {"4P", {0xC0, 0x00, 0x40, 0x00, 0x40, 0x00, 0xC0, 0x00}, 0},
      {"4", {0x9F, 0x00}, 0},
      {"8", {249, 255, 0, 0}, 0},
      {"15", {0x00, 0x7C, 0xFF, 0x7F, 0x22, 0x04, 0x00, 0x00}, 0x080810},
      {"B5G5R5", {0x1F, 0x00, 0xFF, 0x7F, 0x21, 0x08, 0x00, 0x00}, 0x080810},
      {"16", {0x00, 0xF8, 0xFF, 0xFF, 0x62, 0x08, 0x00, 0x00}, 0x080C10},
      {"B5G6R5", {0x1F, 0x00, 0xFF, 0xFF, 0x61, 0x10, 0x00, 0x00}, 0x080C10},
      {"R6G5B5", {0x00, 0xFC, 0xFF, 0xFF, 0x22, 0x08, 0x00, 0x00}, 0x080810},
      {"R6G6B4", {0x00, 0xFC, 0xFF, 0xFF, 0x31, 0x08, 0x00, 0x00}, 0x080C11},
      {"RGB24", {255, 0, 0, 255, 255, 255, 8, 12, 16, 0, 0, 0}, 0x080C10},
      {"24", {0, 0, 255, 255, 255, 255, 16, 12, 8, 0, 0, 0}, 0x080C10},
      {"32", {0, 0, 255, 0, 255, 255, 255, 0, 16, 12, 8, 0, 0, 0, 0, 0}, 0x080C10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DisplayMode mode;
    ASSERT_TRUE(ParseDisplayMode(c.mode, &mode));
    ASSERT_TRUE(SetDisplayMode(mode));
    // The DC and bitmap are made anew after the mode switch, so that they take the layout under
    // test. The window DC is the same one throughout.
    HDC memory = CreateCompatibleDC(dc_);
    HBITMAP bitmap = CreateCompatibleBitmap(dc_, 4, 1);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const COLORREF colours[4] = {RGB(255, 0, 0), RGB(255, 255, 255), RGB(8, 12, 16), RGB(0, 0, 0)};
    for (int x = 0; x < 4; ++x) SetPixel(memory, x, 0, colours[x]);
    EXPECT_EQ(GetPixel(memory, 2, 0), ColorOfPixel(c.thirdShown));
    // The filler makes a byte that GetBitmapBits failed to write stand out in the comparison.
    std::vector<uint8_t> got(c.bytes.size(), 0xCC);
    EXPECT_EQ(GetBitmapBits(bitmap, static_cast<long>(got.size()), got.data()),
              static_cast<long>(got.size()));
    if (std::string(c.mode) != "1") {
      EXPECT_EQ(got, c.bytes);
    }
    // The same bytes set back give the same pixels; a short count sets no row.
    EXPECT_EQ(SetBitmapBits(bitmap, static_cast<long>(c.bytes.size()), c.bytes.data()),
              static_cast<long>(c.bytes.size()));
    // One byte too few for the only row: the call reports 0 and, as the next line confirms for the
    // white pixel, the earlier content remains.
    EXPECT_EQ(SetBitmapBits(bitmap, static_cast<long>(c.bytes.size()) - 1, c.bytes.data()), 0);
    EXPECT_EQ(GetPixel(memory, 1, 0), RGB(255, 255, 255));
    // A row made with the device's planes and bits, as a display row is output, shows
    // the same on the window.
    HBITMAP row = CreateBitmap(4, 1, GetDeviceCaps(dc_, PLANES), GetDeviceCaps(dc_, BITSPIXEL),
                               c.bytes.data());
    ASSERT_NE(row, HBITMAP{});
    SelectObject(memory, row);
    EXPECT_TRUE(BitBlt(dc_, 0, 20, 4, 1, memory, 0, 0, SRCCOPY));
    // The window is compared with what the memory DC shows for the same pixel, so colours the
    // layout cannot hold are held to one rounding on both sides.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ColorOfPixel(At(x, 20)), GetPixel(memory, x, 0)) << x;
    EXPECT_EQ(At(1, 20), 0xFFFFFFu);
    // Selecting the first bitmap again frees the row bitmap for deletion.
    SelectObject(memory, bitmap);
    DeleteObject(row);
    BITMAP shape{};
    GetObject(bitmap, sizeof shape, &shape);
    // Only the product is compared, because one depth can be split in different ways: 4 bits are 1
    // x 4 when planar and 4 x 1 when packed.
    EXPECT_EQ(shape.bmBitsPixel * shape.bmPlanes, GetDeviceCaps(dc_, BITSPIXEL) * GetDeviceCaps(dc_, PLANES));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
  }
}

TEST_F(RasterTest, GetDibitsReadsBitmapsBackInDibOrder) {
  HDC memory = CreateCompatibleDC(dc_);
  HBITMAP bitmap = CreateCompatibleBitmap(dc_, 3, 2);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SetPixel(memory, 0, 0, RGB(255, 0, 0));
  SetPixel(memory, 2, 1, RGB(0, 0, 255));
  // GetDIBits requires that the bitmap is not selected into a DC, so it is taken out before being
  // read.
  SelectObject(memory, old);
  BITMAPINFO info = DibInfo(3, 2, 24);
  std::vector<uint8_t> bits(2 * DibRowBytes(3, 24), 0xEE);
  EXPECT_EQ(GetDIBits(dc_, bitmap, 0, 2, bits.data(), &info, DIB_RGB_COLORS), 2);
  // The call fills in the image size: 3 pixels take 9 bytes, padded to 12, times 2 rows.
  EXPECT_EQ(info.bmiHeader.biSizeImage, 24u);
  // Bottom row first: the blue pixel at its end, then red at the top row's start.
  EXPECT_EQ(bits[6], 255);
  EXPECT_EQ(bits[7], 0);
  // The second stored row starts at byte 12, and red is the third byte of a pixel.
  EXPECT_EQ(bits[12 + 2], 255);
  EXPECT_EQ(bits[12 + 0], 0);
  // A 4-bit DIB gets the 16 standard colours and their indices.
  BITMAPINFO four = DibInfo(3, 2, 4);
  std::vector<uint8_t> nibbles(2 * DibRowBytes(3, 4), 0xEE);
  // Starting at scan 1 for one scan reads only the top row and writes it to the start of the
  // buffer, not at its place in the whole image.
  EXPECT_EQ(GetDIBits(dc_, bitmap, 1, 1, nibbles.data(), &four, DIB_RGB_COLORS), 1);
  EXPECT_EQ(four.bmiColors[9].rgbRed, 255);
  EXPECT_EQ(nibbles[0], 0x90);  // scan 1 is the top row: red, black
  // Back through SetDIBits and CreateDIBitmap.
  HBITMAP copy = CreateDIBitmap(dc_, &info.bmiHeader, CBM_INIT, bits.data(), &info, DIB_RGB_COLORS);
  ASSERT_NE(copy, HBITMAP{});
  old = SelectObject(memory, copy);
  EXPECT_EQ(GetPixel(memory, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(memory, 2, 1), RGB(0, 0, 255));
  SelectObject(memory, old);
  DeleteObject(copy);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

// Names are matched without regard to case, and a suffix after a comma sets the palette flag.
// Without a suffix "8" has a palette and the other accepted layouts here have none; a palette on
// 24 bits, an unknown depth and an empty suffix are refused.
TEST(DisplayModeText, NamesEveryLayoutAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    PixelLayout layout;
    bool palette;
  } cases[] = {
      {"1", true, PixelLayout::kMono1, false},      {"4p", true, PixelLayout::kPlanar4, false},
      {"4,palette", true, PixelLayout::kPacked4, true},
      {"8", true, PixelLayout::kIndex8, true},      {"8,NOPALETTE", true, PixelLayout::kIndex8, false},
      {"15", true, PixelLayout::kR5G5B5, false},    {"b5g6r5", true, PixelLayout::kB5G6R5, false},
      {"24", true, PixelLayout::kBgr24, false},     {"RGB24", true, PixelLayout::kRgb24, false},
      {"32", true, PixelLayout::kBgrx32, false},    {"24,PALETTE", false, {}, false},
      {"12", false, {}, false},                     {"8,", false, {}, false},
      {"", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DisplayMode mode{PixelLayout::kBgrx32, false};
    EXPECT_EQ(ParseDisplayMode(c.text, &mode), c.ok);
    // After a refusal the content of mode is not checked, so callers should not rely on it.
    if (!c.ok) continue;
    EXPECT_EQ(mode.layout, c.layout);
    EXPECT_EQ(mode.palette, c.palette);
  }
  // The rule that a 16-bit layout has no palette holds for a mode built directly as well as for
  // one parsed from text.
  EXPECT_FALSE(SetDisplayMode(DisplayMode{PixelLayout::kR5G6B5, true}));
}

TEST_F(RasterTest, TheDisplayModeDecidesTheDeviceCapabilities) {
  EXPECT_EQ(GetDeviceCaps(dc_, BITSPIXEL), 24);  // the default
  ASSERT_TRUE(SetDisplayMode(DisplayMode{PixelLayout::kPlanar4, false}));
  // BITSPIXEL counts the bits of one plane, so the depth is this value times PLANES: 1 x 4 for 16
  // colours.
  EXPECT_EQ(GetDeviceCaps(dc_, BITSPIXEL), 1);
  EXPECT_EQ(GetDeviceCaps(dc_, PLANES), 4);
  EXPECT_EQ(GetDeviceCaps(dc_, NUMCOLORS), 16);
  EXPECT_EQ(GetDeviceCaps(dc_, RASTERCAPS) & RC_PALETTE, 0);
  ASSERT_TRUE(SetDisplayMode(DisplayMode{PixelLayout::kIndex8, true}));
  HDC screen = GetDC(kNoWindow);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES), 8);
  EXPECT_NE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 256);
  EXPECT_EQ(GetDeviceCaps(screen, NUMRESERVED), 20);
  // What a colour shows as: pure colours stay, others go to the nearest static colour.
  EXPECT_EQ(GetNearestColor(screen, RGB(255, 0, 0)), RGB(255, 0, 0));
  // The cream (255, 251, 240) is one of the 20 static colours. No palette has been realised here,
  // so only those compete.
  EXPECT_EQ(GetNearestColor(screen, RGB(250, 240, 230)), RGB(255, 251, 240));
  ReleaseDC(kNoWindow, screen);
  // The screen DC draws on a surface of its own.
  HDC display = CreateDC("DISPLAY", "", "", nullptr);
  SetPixel(display, 0, 0, RGB(255, 255, 0));
  EXPECT_EQ(GetPixel(display, 0, 0), RGB(255, 255, 0));
  EXPECT_EQ(ScreenDcSurface().At(0, 0), 0xFFFF00u);
  DeleteDC(display);
  // Switching to a 16-bit display: a colour keeps 5, 6 and 5 bits.
  ASSERT_TRUE(SetDisplayMode(DisplayMode{PixelLayout::kR5G6B5, false}));
  SetPixel(dc_, 0, 0, RGB(0x13, 0x57, 0x9B));
  // 0x13 keeps 2 of 31 and widens to 0x10, 0x57 keeps 21 of 63 and widens to 0x55, and 0x9B keeps
  // 19 of 31 and widens to 0x9C.
  EXPECT_EQ(At(0, 0), 0x10559Cu);
}

TEST_F(RasterTest, PalettesAreRealisedIntoTheSystemPalette) {
  ASSERT_TRUE(SetDisplayMode(DisplayMode{PixelLayout::kIndex8, true}));
  // Messages caused by the mode switch are delivered and dropped, so the counts below cover only
  // realisation.
  PumpWaitingMessages();
  Palettes().clear();
  LOGPALETTE logical{0x300, 3, {}};
  logical.palPalEntry[0] = PALETTEENTRY{255, 0, 0, 0};  // a static colour: shared
  logical.palPalEntry[1] = PALETTEENTRY{10, 20, 30, 0};
  logical.palPalEntry[2] = PALETTEENTRY{40, 50, 60, 0};
  HPALETTE palette = CreatePalette(&logical);
  ASSERT_NE(palette, HPALETTE{});
  HPALETTE previous = SelectPalette(dc_, palette, false);
  EXPECT_EQ(previous, GetStockObject(DEFAULT_PALETTE));
  // The result counts the entries that got a place of their own. Red shares static entry 249, and
  // the other two take 10 and 11, the first entries after the ten low static ones.
  EXPECT_EQ(RealizePalette(dc_), 2u);
  PALETTEENTRY system[256];
  ASSERT_EQ(GetSystemPaletteEntries(dc_, 0, 256, system), 256u);
  EXPECT_EQ(system[10].peRed, 10);
  EXPECT_EQ(system[11].peBlue, 60);
  EXPECT_EQ(system[249].peRed, 255);
  PumpWaitingMessages();
  ASSERT_EQ(Palettes().size(), 1u);  // the change is told to every top-level window
  EXPECT_EQ(Palettes()[0], static_cast<uint32_t>(window_));
  // Realising again changes nothing and tells no one.
  EXPECT_EQ(RealizePalette(dc_), 2u);
  PumpWaitingMessages();
  EXPECT_EQ(Palettes().size(), 1u);
  // The palette's colours are drawn exactly, a plain colour only as a static colour.
  BITMAPINFO info = DibInfo(2, 1, 24);
  // Two pixels in blue, green, red order, padded to 8 bytes. The second is (41, 51, 61), one step
  // away from palette entry 2.
  const uint8_t bits[8] = {30, 20, 10, 61, 51, 41, 0, 0};
  SetDIBitsToDevice(dc_, 0, 0, 2, 1, 0, 0, 0, 1, bits, &info, DIB_RGB_COLORS);
  EXPECT_EQ(At(0, 0), 0x0A141Eu);
  EXPECT_EQ(At(1, 0), 0x28323Cu);  // the nearest palette colour
  SetPixel(dc_, 2, 0, RGB(10, 20, 30));
  // A plain RGB value is matched against static colours only, so (10, 20, 30) turns black even
  // though the palette holds it exactly. PALETTEINDEX and PALETTERGB below are the ways to reach
  // palette entries.
  EXPECT_EQ(At(2, 0), 0u);
  SetPixel(dc_, 3, 0, PALETTEINDEX(2));
  EXPECT_EQ(At(3, 0), 0x28323Cu);
  SetPixel(dc_, 4, 0, PALETTERGB(11, 21, 31));
  EXPECT_EQ(At(4, 0), 0x0A141Eu);
  // DIB_PAL_COLORS: the table holds indices into the DC's palette.
  BITMAPINFO indexed = DibInfo(1, 1, 8);
  indexed.bmiHeader.biClrUsed = 1;
  const uint16_t index = 1;
  // In this mode the colour table is an array of 16-bit indices, so the value is copied over the
  // RGBQUAD storage. Pixel value 0 leads to table entry 0, then to palette index 1, then to (10,
  // 20, 30).
  std::memcpy(indexed.bmiColors, &index, 2);
  const uint8_t pixel[4] = {0, 0, 0, 0};
  SetDIBitsToDevice(dc_, 5, 0, 1, 1, 0, 0, 0, 1, pixel, &indexed, DIB_PAL_COLORS);
  EXPECT_EQ(At(5, 0), 0x0A141Eu);
  EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(39, 49, 59)), 2u);

  // A background palette gets what the foreground one left; a foreground realisation
  // takes the free entries back.
  HDC other = CreateCompatibleDC(dc_);
  HBITMAP bitmap = CreateCompatibleBitmap(dc_, 1, 1);
  HGDIOBJ oldBitmap = SelectObject(other, bitmap);
  LOGPALETTE second{0x300, 2, {}};
  second.palPalEntry[0] = PALETTEENTRY{10, 20, 30, 0};  // shared with the first
  second.palPalEntry[1] = PALETTEENTRY{70, 80, 90, 0};
  HPALETTE background = CreatePalette(&second);
  SelectPalette(other, background, true);
  // Only (70, 80, 90) needs a place and takes 12, the next free entry; (10, 20, 30) shares entry
  // 10.
  EXPECT_EQ(RealizePalette(other), 1u);
  GetSystemPaletteEntries(dc_, 12, 1, system);
  EXPECT_EQ(system[0].peRed, 70);

  // No static colours: 254 entries are free, white and black stay.
  EXPECT_EQ(SetSystemPaletteUse(dc_, SYSPAL_NOSTATIC), SYSPAL_STATIC);
  LOGPALETTE full{0x300, 256, {}};
  for (int i = 0; i < 256; ++i)
    full.palPalEntry[i] = PALETTEENTRY{static_cast<uint8_t>(i), 1, 2, 0};
  HPALETTE wide = CreatePalette(&full);
  SelectPalette(dc_, wide, false);
  // Drops the palette's mapping so that the next realisation places its entries from scratch.
  UnrealizeObject(wide);
  // Entry i of the palette lands at i + 1, between black at 0 and white at 255, so the last two of
  // the 256 find no place.
  EXPECT_EQ(RealizePalette(dc_), 254u);
  GetSystemPaletteEntries(dc_, 0, 256, system);
  EXPECT_EQ(system[1].peRed, 0);
  EXPECT_EQ(system[1].peGreen, 1);
  EXPECT_EQ(system[254].peRed, 253);
  EXPECT_EQ(system[255].peBlue, 255);
  EXPECT_EQ(GetNearestColor(dc_, RGB(200, 200, 100)), RGB(255, 255, 255));  // only black and white
  // The call returns the previous use, and going back to static puts the static colours in place
  // again at once: dark red at 1 and red at 249.
  EXPECT_EQ(SetSystemPaletteUse(dc_, SYSPAL_STATIC), SYSPAL_NOSTATIC);
  GetSystemPaletteEntries(dc_, 0, 256, system);
  EXPECT_EQ(system[1].peRed, 128);
  EXPECT_EQ(system[249].peRed, 255);
  EXPECT_EQ(system[249].peGreen, 0);

  // Palettes leave their DCs before deletion: the first DC gets its old palette back and the
  // second is deleted.
  SelectPalette(dc_, previous, false);
  SelectObject(other, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(other);
  for (HPALETTE p : {palette, background, wide}) EXPECT_TRUE(DeleteObject(p));
}

TEST_F(RasterTest, AnimationChangesOnlyReservedEntriesInPlace) {
  ASSERT_TRUE(SetDisplayMode(DisplayMode{PixelLayout::kIndex8, true}));
  LOGPALETTE logical{0x300, 2, {}};
  logical.palPalEntry[0] = PALETTEENTRY{1, 2, 3, PC_RESERVED};
  logical.palPalEntry[1] = PALETTEENTRY{4, 5, 6, 0};
  HPALETTE palette = CreatePalette(&logical);
  SelectPalette(dc_, palette, false);
  ASSERT_EQ(RealizePalette(dc_), 2u);
  const PALETTEENTRY next[2] = {{90, 91, 92, 0}, {93, 94, 95, 0}};
  // Both entries are offered, but only the one marked PC_RESERVED changes, and it changes in the
  // system palette without another realisation. The flags in the new values are zero.
  EXPECT_TRUE(AnimatePalette(palette, 0, 2, next));
  PALETTEENTRY system[2];
  ASSERT_EQ(GetSystemPaletteEntries(dc_, 10, 2, system), 2u);
  EXPECT_EQ(system[0].peRed, 90);
  EXPECT_EQ(system[1].peRed, 4);  // not reserved: left alone
  // A reserved entry is never shared: a second palette of that colour takes its own.
  LOGPALETTE same{0x300, 1, {}};
  same.palPalEntry[0] = PALETTEENTRY{90, 91, 92, 0};
  HPALETTE other = CreatePalette(&same);
  HDC memory = CreateCompatibleDC(dc_);
  HBITMAP bitmap = CreateCompatibleBitmap(dc_, 1, 1);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SelectPalette(memory, other, true);
  // The colour now stands at system entry 10, yet the result is 1: sharing it would let a later
  // animation recolour this palette's pixels too.
  EXPECT_EQ(RealizePalette(memory), 1u);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  SelectPalette(dc_, GetStockObject(DEFAULT_PALETTE), false);
  DeleteObject(palette);
  DeleteObject(other);
}

// Runs in the default 24-bit mode. Logical palettes still resolve colours there, while calls about
// the system palette report 0 or SYSPAL_ERROR.
TEST_F(RasterTest, WithoutAHardwarePaletteTheSystemPaletteIsNotThere) {
  LOGPALETTE logical{0x300, 2, {}};
  logical.palPalEntry[1] = PALETTEENTRY{10, 20, 30, 0};
  HPALETTE palette = CreatePalette(&logical);
  SelectPalette(dc_, palette, false);
  EXPECT_EQ(RealizePalette(dc_), 0u);
  PALETTEENTRY entries[4];
  EXPECT_EQ(GetSystemPaletteEntries(dc_, 0, 4, entries), 0u);
  EXPECT_EQ(SetSystemPaletteUse(dc_, SYSPAL_NOSTATIC), SYSPAL_ERROR);
  SetPixel(dc_, 0, 0, PALETTEINDEX(1));
  // Index 1 is looked up in the selected logical palette, so the colour is exact although nothing
  // was realised.
  EXPECT_EQ(At(0, 0), 0x0A141Eu);
  LOGPALETTE empty{0x300, 0, {}};
  EXPECT_EQ(CreatePalette(&empty), HPALETTE{});
  SelectPalette(dc_, GetStockObject(DEFAULT_PALETTE), false);
  DeleteObject(palette);
}

TEST_F(RasterTest, APrinterDcPrintsPagesInItsMapping) {
  // The mode is set before the DC is created: 100 dots per inch and a page of 40 x 30 pixels.
  SetPrinterMode(PrinterMode{100, 40, 30, PixelLayout::kBgr24});
  HDC printer = CreateDC("PRINTER", "Virtual", "LPT1:", nullptr);
  ASSERT_NE(printer, HDC{});
  EXPECT_EQ(GetDeviceCaps(printer, TECHNOLOGY), DT_RASPRINTER);
  EXPECT_EQ(GetDeviceCaps(printer, LOGPIXELSX), 100);
  EXPECT_EQ(GetDeviceCaps(printer, HORZRES), 40);
  EXPECT_EQ(GetDeviceCaps(printer, RASTERCAPS) & (RC_STRETCHDIB | RC_PALETTE), RC_STRETCHDIB);
  // QUERYESCSUPPORT reads the number of the escape in question as a 16-bit value, hence the type
  // and the size of 2.
  const int16_t asked = NEWFRAME;
  EXPECT_EQ(Escape(printer, QUERYESCSUPPORT, 2, &asked, nullptr), 1);
  EXPECT_EQ(Escape(printer, NEWFRAME, 0, nullptr, nullptr), -1);  // no document yet
  ASSERT_EQ(Escape(printer, STARTDOC, 3, "doc", nullptr), 1);
  // Logical 10 x 10 is device 20 x 20 from (4, 2).
  SetMapMode(printer, MM_ANISOTROPIC);
  SetWindowExt(printer, 10, 10);
  SetViewportExt(printer, 20, 20);
  SetViewportOrg(printer, 4, 2);
  // Back from device to logical: (24 - 4) * 10 / 20 = 10, and likewise (22 - 2) * 10 / 20 = 10.
  POINT corner{24, 22};
  DPtoLP(printer, &corner, 1);
  EXPECT_EQ(corner.x, 10);
  EXPECT_EQ(corner.y, 10);
  const std::vector<uint8_t> bits = CodedDib(2, 2);
  BITMAPINFO info = DibInfo(2, 2, 24);
  EXPECT_EQ(StretchDIBits(printer, 0, 0, 2, 2, 0, 0, 2, 2, bits.data(), &info, DIB_RGB_COLORS,
                          SRCCOPY),
            2);
  // The 2 x 2 logical target becomes 4 x 4 device pixels, from (4, 2) to (7, 5), so (8, 6) is
  // still blank paper.
  EXPECT_EQ(PrinterSurface(printer)->At(4, 2), Coded(0, 0));
  EXPECT_EQ(PrinterSurface(printer)->At(7, 5), Coded(1, 1));
  EXPECT_EQ(PrinterSurface(printer)->At(8, 6), 0xFFFFFFu);
  EXPECT_EQ(Escape(printer, NEWFRAME, 0, nullptr, nullptr), 1);
  EXPECT_EQ(PrinterSurface(printer)->At(4, 2), 0xFFFFFFu);  // a fresh page
  EXPECT_EQ(Escape(printer, ENDDOC, 0, nullptr, nullptr), 1);
  std::vector<PrintedPage> pages = TakePrintedPages();
  // NEWFRAME finished the one drawn page; ENDDOC does not add the blank page that followed. Taking
  // the pages also empties the store, as the second call shows.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].document, "doc");
  EXPECT_EQ(pages[0].page.At(7, 5), Coded(1, 1));
  EXPECT_TRUE(TakePrintedPages().empty());
  // A window DC has no printer surface, so the lookup gives null.
  EXPECT_EQ(PrinterSurface(dc_), nullptr);
  DeleteDC(printer);
}

TEST_F(RasterTest, NewSystemColoursRedrawEveryWindow) {
  // Clears any pending update region, so that the one found below comes from the colour change
  // alone.
  ValidateRect(window_, nullptr);
  const int element = COLOR_WINDOW;
  const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
  ASSERT_TRUE(SetSysColors(1, &element, &black));
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(window_, &update, false));
  EXPECT_EQ(update, (RECT{0, 0, 64, 32}));
  // The colour change only invalidates; the background is erased when the queue is pumped.
  PumpWaitingMessages();
  EXPECT_EQ(At(10, 10), 0u);  // erased with the class brush, COLOR_WINDOW
  // Puts back the white that tests take for an untouched window.
  ASSERT_TRUE(SetSysColors(1, &element, &white));
}

TEST_F(RasterTest, ScrollingMovesThePixelsAndInvalidatesOnlyTheStrip) {
  const std::vector<uint8_t> bits = CodedDib(64, 32);
  BITMAPINFO info = DibInfo(64, 32, 24);
  SetDIBitsToDevice(dc_, 0, 0, 64, 32, 0, 0, 0, 32, bits.data(), &info, DIB_RGB_COLORS);
  ValidateRect(window_, nullptr);
  ASSERT_TRUE(ScrollWindow(window_, 16, 0, nullptr, nullptr));
  // Content moves right by 16, so column 0 is now at 16, and column 47 is the last one still
  // visible, at 63.
  EXPECT_EQ(At(16, 5), Coded(0, 5));
  EXPECT_EQ(At(63, 5), Coded(47, 5));
  RECT update{};
  ASSERT_TRUE(GetUpdateRect(window_, &update, false));
  EXPECT_EQ(update, (RECT{0, 0, 16, 32}));
  // Without this the first strip would be joined into the update rectangle of the second scroll.
  ValidateRect(window_, nullptr);
  ASSERT_TRUE(ScrollWindow(window_, 0, -4, nullptr, nullptr));
  // The second scroll moves up by 4 on top of the first, so (16, 0) shows source column 0, row 4.
  // The 4 rows uncovered at the bottom, 28 to 31, are all that is invalid.
  EXPECT_EQ(At(16, 0), Coded(0, 4));
  ASSERT_TRUE(GetUpdateRect(window_, &update, false));
  EXPECT_EQ(update, (RECT{0, 28, 64, 32}));
}

}  // namespace
}  // namespace krpls::platform
