// BandCursor: walks the band table of a view's destination header, band by band, for
// the screen output driver's printer path and the view executor. Bands are searched in
// device coordinates: a band's rows and columns minus the cursor's offsets.
//
// Area mode (a right limit above 0): the band under the cursor's row and column, and
// after it the band under the next column of the strip. Sequential mode (right limit
// 0): every band in table order, bottomLimit holding the index of the next one.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::core {
struct OpFile;
}
namespace krpls::raster {
struct BandTable;
}

namespace krpls::view {

struct View;

struct BandCursor {
  View* view = nullptr;
  core::OpFile* opFile = nullptr;    // of the view's destination header
  raster::BandTable* table = nullptr;  // the header's band table (not owned)
  int16_t row = 0;
  int16_t column = 0;
  int16_t columnOffset = 0;
  int16_t rowOffset = 0;
  int16_t lastBand = 0;     // number (from 1) of the band found last
  int16_t rightLimit = 0;   // 0: sequential mode
  int16_t bottomLimit = 0;  // area mode: bottom limit; sequential: index of the next band
  platform::RECT image{};   // the image rectangle being drawn
};

// A band found: position and size in device coordinates and the destination's depth.
struct BandRect {
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
  int16_t bitsPerPixel = 0;
};

// A new cursor on the view (MemAlloc), or NULL without memory. FreeBandCursor frees it;
// NULL is accepted.
[[nodiscard]] BandCursor* NewBandCursor(View* view);
// Re-reads the view's OpFile and band table; the walk's position stays.
void InitBandCursor(BandCursor* cursor, View* view);
void FreeBandCursor(BandCursor* cursor);

// The payload of band number band (from 1), read after a seek to its position; the
// caller frees it with OpFileFreeItem. NULL for a number outside the table or when the
// item cannot be read.
[[nodiscard]] void* ReadBandItem(BandCursor* cursor, int16_t band);

// The band number found (its rectangle in *out), or 0 when no band is left.
[[nodiscard]] int16_t FirstBandInArea(BandCursor* cursor, BandRect* out);
[[nodiscard]] int16_t NextBandInArea(BandCursor* cursor, BandRect* out);

}  // namespace krpls::view
