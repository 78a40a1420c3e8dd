// RenderContext: the screen output driver's drawing record, one per drawing of one
// view's destination header, zero-filled when the driver opens and owned by it until it
// closes. It lives here, below the view code that fills it, because the display row
// converters (raster/display_convert.h) read it for every row they convert.
//
// The converters read rowNumber, errorRow, indexMap, thresholdCell, cellWidth,
// cellHeight, sourcePalette, displayPalette and bilevelPixel0/1; the other fields are
// the driver's own (printer path, device-DIB path, owned buffers).
#pragma once

#include <cstdint>

#include "engine/operators.h"

namespace krpls::view {
struct View;
struct BandCursor;
}  // namespace krpls::view

namespace krpls::raster {

struct RenderContext {
  void* dibHeader = nullptr;  // BITMAPINFO and colour table of the window layer; owned
  uintptr_t palette = 0;      // the logical palette handle prepared for the view
  int16_t colourCount = 0;    // 2^depth of the drawn image, 0 above 8 bits
  uint16_t bandRowWords = 0;  // printer path: 16-bit words of one band row
  uint16_t rowBytes = 0;      // printer path: one band row; device-DIB path: one DIB row
  int16_t firstRow = 0;       // printer path: top row of the band being drawn; -14 none
  uint32_t rowBits = 0;       // printer path
  uint32_t rowStride = 0;     // printer path: band row bytes rounded up to 4
  // Window path: rows output so far, the row the dithering converters use (row & 7,
  // row mod cellWidth); printer path: the row the printing has reached.
  int16_t rowNumber = 0;
  int16_t currentColumn = 0;  // printer path
  uint8_t pageOpen = 0;       // printer path: 1 from the page's first printed band to its end
  view::View* view = nullptr;
  uint8_t scrolled = 0;                    // 1 once the window was scrolled for the pending delta
  uint8_t* rowBuffer = nullptr;            // owned
  view::BandCursor* bandCursor = nullptr;  // owned
  // Errors carried from row to row by the DIFF converters: one entry per pixel for grey
  // and black-and-white output, three (red, green, blue) for colour output. Allocated
  // with (width + 4) x 3 entries and cleared when a DIFF converter is chosen; owned.
  int16_t* errorRow = nullptr;
  // 256 entries: the display palette index of each colour or grey code, or of each
  // image palette index when the display shows the image palette; owned.
  uint8_t* indexMap = nullptr;
  // cellWidth x cellHeight entries, row by row; owned. For 4-bit and 8-bit displays
  // the entries are offsets centred on zero (t - 126, and (t - 126) / 5 for 8 bits);
  // for 1-bit displays thresholds 0..255. 16 bits wide, since t - 126 reaches 129.
  int16_t* thresholdCell = nullptr;
  // RGB triples of the drawn image (not owned), or the grey ramp of a reduced 1-bit
  // paint. 256 entries for 8-bit images, 16 for 4-bit, 2 for 1-bit.
  uint8_t* sourcePalette = nullptr;
  uint8_t* logicalPalette = nullptr;  // built for the display depth; owned
  uint8_t* sourceRow = nullptr;       // one horizontally resampled source row; owned
  uint8_t* displayRow = nullptr;      // one converted display row; owned
  uint8_t cellWidth = 0;
  uint8_t cellHeight = 0;
  uint8_t method = 0;  // kColorMethodHalf, Snap, Diff or Dith (raster/palette_maps.h)
  // For every logical palette index the colour the display shows (RGB triples); owned.
  uint8_t* displayPalette = nullptr;
  int16_t exactPalette = 0;  // 1 when the view's palette is realised exactly
  // Device pixel values of palette entries 0 and 1 of a 1-bit image.
  uint32_t bilevelPixel0 = 0;
  uint32_t bilevelPixel1 = 0;
  uint16_t dibRows = 0;       // device-DIB path: rows the DIB buffer holds
  uint16_t bufferedRows = 0;  // rows waiting in it
  uint16_t dibWidth = 0;      // pixels per row
  engine::DeclaredOp* declaredOps = nullptr;  // the destination's copy of the driver's list; owned
  uint8_t* destinationPalette = nullptr;      // the destination palette the driver made; owned
};

}  // namespace krpls::raster
