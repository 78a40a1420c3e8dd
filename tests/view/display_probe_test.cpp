// The display probe against the software GDI's virtual displays: each layout is told
// apart by the pixels it gives back through the screen DC and 1 x 1 bitmaps.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "platform/gdi.h"
#include "platform/win.h"
#include "view/display_select.h"

namespace krpls::view {
namespace {

using namespace platform;

// The pixel a colour gives on the display, as its bitmap bits (4 bytes, little-endian).
uint32_t ReadThroughBitmapBits(uint8_t red, uint8_t green, uint8_t blue) {
  HDC screen = CreateDC("DISPLAY", "", "", nullptr);
  // The pixel at the origin is kept here and written back once the bitmap holds the probe colour,
  // so that probing leaves the display as it was.
  const COLORREF old = GetPixel(screen, 0, 0);
  SetPixel(screen, 0, 0, RGB(red, green, blue));
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, 1, 1, screen, 0, 0, SRCCOPY);
  // The bitmap is taken out of the memory DC first, as GDI does not delete a bitmap that is still
  // selected.
  SelectObject(memory, previous);
  // Zeroed because a 16-bit display fills two of the four bytes; the upper half of the result then
  // stays 0.
  uint8_t bytes[4] = {};
  (void)GetBitmapBits(bitmap, 4, bytes);
  DeleteObject(bitmap);
  DeleteDC(memory);
  SetPixel(screen, 0, 0, old);
  DeleteDC(screen);
  // The last byte is widened before its shift, since a value of 128 or more shifted by 24 would
  // not fit a signed int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
}

// The colour a 16-bit pixel shows as.
std::array<uint8_t, 3> DecodeThroughScreen(uint16_t pixel) {
  HDC screen = CreateDC("DISPLAY", "", "", nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
  const uint8_t bytes[2] = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8)};
  SetBitmapBits(bitmap, 2, bytes);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(screen, 0, 0, 1, 1, memory, 0, 0, SRCCOPY);
  const COLORREF c = GetPixel(screen, 0, 0);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  DeleteDC(screen);
  // A COLORREF holds red in its lowest byte, then green, then blue, so 0x00302010 gives {0x10,
  // 0x20, 0x30}.
  return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
}

TEST(DisplayProbeOnVirtualDisplays, EachLayoutIsRecognised) {
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  struct Case {
    const char* mode;
    int16_t bits;
    int16_t format;
  } cases[] = {{"16", 16, 6},   {"B5G6R5", 16, 7}, {"R6G5B5", 16, 8}, {"R6G6B4", 16, 9},
               {"15", 15, 4},   {"B5G5R5", 15, 5}, {"24", 24, 3},     {"RGB24", 24, 2},
               {"4P", 4, 1},    {"8", 8, 0}};
  // One probe serves all the modes, because both functions open a new screen DC at each call and
  // so see the mode set last.
  const DisplayProbe probe{ReadThroughBitmapBits, DecodeThroughScreen};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DisplayMode mode;
    ASSERT_TRUE(ParseDisplayMode(c.mode, &mode));
    ASSERT_TRUE(SetDisplayMode(mode));
    HDC screen = GetDC(kNoWindow);
    // Read after the mode is set, for the depth and planes are half of what the probe decides on;
    // the pixels are the other half.
    const auto bitsPixel = static_cast<int16_t>(GetDeviceCaps(screen, BITSPIXEL));
    const auto planes = static_cast<int16_t>(GetDeviceCaps(screen, PLANES));
    ReleaseDC(kNoWindow, screen);
    int16_t bits = 0, format = 0;
    ASSERT_EQ(ProbeDisplayFormat(bitsPixel, planes, probe, &bits, &format), 0);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(format, c.format);
  }
  CloseWindowLayer();
}

}  // namespace
}  // namespace krpls::view
