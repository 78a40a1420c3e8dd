// The printer path of the screen output driver: the destination's depth and palette at
// open, and the page's packed bands printed as bottom-up device-independent bitmaps,
// band by band and strip by strip, across as many calls of the process entry as the
// page takes (the context keeps the page position between them).
#pragma once

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::view {

// Depth (~~~DEP, the printer's depth, fast printing), palette and DIB header of a
// printer view's destination. 0, -1006 or -1007.
[[nodiscard]] Result PreparePrinterOutput(engine::ImageHeader* source,
                                          engine::ImageHeader* destination);

// Prints the bands of the print area from where the page stands. 0 (also when the
// strip goes on at the next call), -1011 when the progress callback stops it (the view
// is flagged as partially drawn when rows were printed), -1007.
[[nodiscard]] Result PrintBands(engine::ImageHeader* destination);

}  // namespace krpls::view
