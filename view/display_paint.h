// Display painting: what the screen output driver does for window views. At open,
// BuildDisplayProcessing prepares the palettes of the display depth, the display method,
// the index map and the threshold cell in the destination's RenderContext; at each
// drawing PaintImage converts the visible part of the destination's image store, row by
// row, into the view window's pixel layout.
//
// Every function takes the destination header whose filterState is the driver's
// RenderContext (raster/render_context.h), with its view set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result_codes.h"
#include "platform/gdi.h"
#include "raster/display_convert.h"
#include "view/display_select.h"

namespace krpls::engine {
struct ImageHeader;
}
namespace krpls::raster {
struct RenderContext;
}

namespace krpls::view {

struct View;

// A new destination palette of 2^depth entries (the header's depth, at most 8 bits),
// filled by the output-palette rules or with the fixed palette. 0, -1006 (the header's
// palette then unchanged) or the palette's error.
[[nodiscard]] Result FillDestinationPalette(engine::ImageHeader* source,
                                            engine::ImageHeader* destination, bool outputPalette);
// Bits per sample 8; with a palette, flags 0x80 and the indices of black and white,
// 0 and the colour count; without, flags and indices 0.
void SetDestinationPaletteFields(engine::ImageHeader* destination);

// The method from <source tag><destination tag>CPROC: "HALF", "SNAP", "DIFF", "DITH"
// (exactly); absent gives DITH, any other text HALF; a device deeper than 8 bits SNAP.
void ReadDisplayCprocTag(const engine::ImageHeader* source, engine::ImageHeader* destination);

// Only on an 8-bit device: entry i of the context's index map is the display colour
// nearest to logical palette entry i. The map of the last palettes is kept for the
// program's life and copied when both palettes come again. 0, -1006, -1007.
[[nodiscard]] Result BuildDisplayIndexMap(engine::ImageHeader* destination);
// Nearest-colour searches the map builds have made so far (a reused map makes none).
[[nodiscard]] uint32_t DisplayIndexMapSearches();
// Frees the kept map and palettes (at shutdown, and between tests).
void FreeDisplayIndexMapCache();

// The context's threshold cell for its method at the device depth, re-centred for
// 4-bit (t - 126) and 8-bit ((t - 126) / 5, truncated) devices. 0 or -1007.
[[nodiscard]] Result SetupDisplayHalftone(const engine::ImageHeader* source,
                                          engine::ImageHeader* destination);

// The palettes, method, index map and threshold cell of a window view's drawing. 0 or
// an error (-1006, -1025, a palette's error).
[[nodiscard]] Result BuildDisplayProcessing(engine::ImageHeader* source,
                                            engine::ImageHeader* destination);

// The row loop of a painting, apart from where its rows come from and go to.
using RowResampler = void (*)(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                              int16_t destinationWidth);
struct PaintRowLoop {
  platform::RECT source{};       // image rows and columns drawn (clipped to the image)
  int16_t destinationWidth = 0;  // display pixels of a row
  int16_t destinationHeight = 0;
  raster::DisplayRowConverter convert = nullptr;
  RowResampler resample = nullptr;  // NULL when the sizes agree
  bool convertOnce = false;         // SNAP: a repeated row is converted once
  uint8_t* readBuffer = nullptr;    // one image row as read
  uint8_t* resampled = nullptr;     // one resampled row (resampling only)
  uint8_t* displayRow = nullptr;
  // readRow(y, into) reads image row y's bytes of the drawn columns; putRow(row) puts
  // one display row at the context's current row and counts it.
  std::function<Result(int32_t row, uint8_t* into)> readRow;
  std::function<Result(const uint8_t* row)> putRow;
};

// The part of the image a painting draws: source (the view's vector extent) held to the
// image's columns and rows, destination (the view's device rectangle) narrowed by the
// same share, so the scale stays and nothing past the image's rows is read. Empty when
// the source lies outside the image.
void ClipPaintRects(int32_t imageLeft, int32_t imageTop, int32_t imageWidth, int32_t imageHeight,
                    platform::RECT* source, platform::RECT* destination);

// Same size: every row read, converted and put. Otherwise each source row is read only
// when some display row comes from it (a reduction skips the others unread) and put
// once per display row it makes. 0, or the first error of readRow or putRow.
[[nodiscard]] Result DrawImageRows(raster::RenderContext& context, const PaintRowLoop& loop);

// Puts one converted display row on the display at the context's current row and
// counts it. 0 or an error.
using DisplayRowSink = std::function<Result(const uint8_t* row)>;

// The converter of a drawing from the context's method and palette flag, the image
// palette (RGB, `entries` of them; grey palettes take the grey converters) and the
// display. A DIFF converter gets a cleared error row for errorWidth + 4 pixels first.
// NULL when none fits or the error row cannot be had.
[[nodiscard]] raster::DisplayRowConverter ChooseDisplayConverter(
    raster::RenderContext& context, int16_t displayBits, int16_t sourceBits, int16_t format,
    const uint8_t* palette, uint32_t entries, int32_t errorWidth, bool dibRgbOrder);

// A 1-bit image reduced by f (2, 4, 8 or 16) both ways, drawn as grey levels between its
// two palette colours through the 8-bit converter of the display: readRow fills the
// drawn bytes of a source row. The context's image palette is the ramp meanwhile.
// 0, -1006 (ramp), -1007, -1025 (no converter, another factor), -1 (a row not read), or
// put's error.
[[nodiscard]] Result DrawScaledToGrey(raster::RenderContext& context, const platform::RECT& source,
                                      const platform::RECT& destination, int16_t displayBits,
                                      int16_t format, bool dibRgbOrder,
                                      const std::function<bool(int32_t row, uint8_t* bytes)>& readRow,
                                      const DisplayRowSink& put);

// Paints the view's update area (its header rectangle) from the destination's image
// store. 0, -1032 (the display's layout unknown), -1025 (no converter), -1007, or -1
// when a row cannot be put on the display.
[[nodiscard]] Result PaintImage(engine::ImageHeader* destination);

// The BKGD strip right of a window view's image: BKGD's colour (six hex digits, red
// first) as a palette-relative colour, white without it. Nothing for printer views and
// views without a strip.
void FillViewBackground(View* view, platform::HDC dc, const engine::ImageHeader* header);

// The device-DIB rows of a drawing: a DIB header of bits (above 8: 24) and width pixels
// with the display colours as its table, and a buffer of whole rows (BUFFERSIZE bytes,
// at least one row). 0 or -1007.
[[nodiscard]] Result PrepareDIBHeader(engine::ImageHeader* header, int16_t bits, int16_t width);
// Buffers one row (bottom-up) and sends the buffer when it is full; the current row
// grows by 1. FlushDIBRows sends what is left. 0.
Result PutDIBRow(engine::ImageHeader* header, const uint8_t* row, platform::HDC dc);
Result FlushDIBRows(engine::ImageHeader* header, platform::HDC dc);

// The display of the view, reached through a screen DC: the probe's two reads, and
// whether 24-bit DIB rows read back red first.
[[nodiscard]] DisplayProbe ScreenDisplayProbe();
[[nodiscard]] bool DisplayDibIsRgbOrder();
// The 32-bit device pixel a colour gives on the display, read as bitmap bits or as a
// 24-bit DIB pixel.
[[nodiscard]] uint32_t ReadPixelViaBitmapBits(uint8_t red, uint8_t green, uint8_t blue);
[[nodiscard]] uint32_t ReadPixelViaDIBits(uint8_t red, uint8_t green, uint8_t blue);

// Gives the view's palette back: a window view's DC gets the default palette again.
void ReleaseViewPalette(raster::RenderContext* context);

// The display row ((width + 4) x bytes of displayBits) and the resampled source row
// ((width + 4) x source bits, in bytes), each grown only when smaller. 0 or -1007.
[[nodiscard]] Result AllocDisplayRowBuffers(engine::ImageHeader* destination, int16_t width,
                                            int16_t displayBits);

}  // namespace krpls::view
