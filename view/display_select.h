// The display row converter for a drawing: chosen from the display depth and layout
// (DisplayFormat, option key DISPTYPE), the source depth and the display method.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "raster/display_convert.h"

namespace krpls::view {

// Display layouts (DISPTYPE values); 0 asks for a probe of the display.
enum DisplayFormat : int16_t {
  kDisplayDib = -1,  // device-independent rows
  kDisplayProbe = 0,
  kDisplayPlanes = 1,
  kDisplayRgb24 = 2,
  kDisplayBgr24 = 3,
  kDisplayR5G5B5 = 4,
  kDisplayB5G5R5 = 5,
  kDisplayR5G6B5 = 6,
  kDisplayB5G6R5 = 7,
  kDisplayR6G5B5 = 8,
  kDisplayR6G6B4 = 9,
  kDisplayBgrx32 = 10,
};

// The display bits a format uses on a device of deviceBits (bits x planes); a DIB
// normalises 2..4 to 4, 5..8 to 8 and anything above to 24.
[[nodiscard]] int16_t DisplayBitsForFormat(int16_t format, int16_t deviceBits);

// How a probe reaches the display: readPixel shows a colour and returns the 4 bytes of
// its device pixel (first byte in the low bits); decodePixel16 shows a 16-bit device
// pixel and returns the colour read back.
struct DisplayProbe {
  std::function<uint32_t(uint8_t red, uint8_t green, uint8_t blue)> readPixel;
  std::function<std::array<uint8_t, 3>(uint16_t pixel)> decodePixel16;
};

// Works out the layout of a display of bitsPerPixel x planes: *bits the display bits,
// *format the layout (0 left for packed palette displays). 0, or 1 when the layout is
// none the converters know.
[[nodiscard]] int ProbeDisplayFormat(int16_t bitsPerPixel, int16_t planes,
                                     const DisplayProbe& probe, int16_t* bits, int16_t* format);

struct ConverterChoice {
  int16_t displayBits = 0;
  int16_t sourceBits = 0;
  int16_t format = 0;
  uint8_t method = 0;         // kColorMethodHalf, Snap, Diff or Dith
  bool exactPalette = false;  // the display shows the image palette itself
  bool greyPalette = false;   // the image palette is grey (4-bit and 8-bit sources)
  bool dibRgbOrder = false;   // 24-bit DIB rows are red first on this display
};

// Null when no converter fits the pair.
[[nodiscard]] raster::DisplayRowConverter SelectRowConverter(const ConverterChoice& choice);

}  // namespace krpls::view
