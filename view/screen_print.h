// The printer path of the screen output driver: the destination's depth and palette at
// open, and the page's packed bands printed as bottom-up device-independent bitmaps,
// band by band and strip by strip, across as many calls of the process entry as the
// page takes (the context keeps the page position between them).
#pragma once

#include <cstdint>
#include <functional>

#include "core/result_codes.h"
#include "platform/win.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::raster {
struct RenderContext;
}

namespace krpls::view {

// A packed band laid out as a bottom-up DIB in the context's row buffer.
struct BandDib {
  int16_t left = 0;
  int16_t top = 0;
  uint16_t width = 0;
  uint16_t rows = 0;
  uint16_t bits = 0;  // 1, 2, 4, 8, 16 or 24
};

// The depth a printer view's destination takes. dep is ~~~DEP (0 when absent); it
// holds only for a fast-printing printer of exactly that depth, and then the source's
// depth is kept. Otherwise (or without it) the depth is normalised to 1, 4, 8 or 24;
// a ~~~DEP that does not hold keeps the destination's depth. Unless the printer prints
// fast, the depth never exceeds the printer's.
[[nodiscard]] int PrinterDestinationDepth(int dep, int printerDepth, bool fastPrint,
                                          int destinationDepth, int sourceDepth);
// The DIB depth of a destination depth: the next power of two up to 8, else 24.
[[nodiscard]] int PrinterDibDepth(int depth);

// Sent to the frame's progress window when a printed page is complete: it hides.
inline constexpr uint32_t kMsgHideProgress = 1051;

// Copies the band item's rows into the row buffer (grown to stride x rows), its last
// row first; a band of 32-bit pixels gives 3 bytes (blue, green, red) a pixel. Fills
// the context's row layout (row bits, band row words, row bytes, stride) and *out.
// 0, -1105 for a payload that does not hold the rows its header announces, -1007.
[[nodiscard]] Result CopyBandToDib(const void* payload, raster::RenderContext* context,
                                   BandDib* out);

// Depth (~~~DEP, the printer's depth, fast printing), palette and DIB header of a
// printer view's destination. 0, -1006 or -1007.
[[nodiscard]] Result PreparePrinterOutput(engine::ImageHeader* source,
                                          engine::ImageHeader* destination);

struct BandRect;

// Prints one band found in the print area: its number, rectangle and the part of it
// inside the print area. 0 or an error, which stops the page and is returned.
using BandPrinter =
    std::function<Result(int16_t band, const BandRect& rect, const platform::RECT& inside)>;

// The strip walk of a page: bands of the print area (the view's redraw rectangle, else
// its device rectangle) in order, each handed to print; bands outside the area are
// skipped. A page begins when no band of it has been found yet (and again after its
// end): the image rectangle is the view's
// visible window, area mode when it has the device rectangle's size, else sequential.
// A page done hides the frame's progress window (kMsgHideProgress).
// Returns 0 when the page is done (*pageDone set, when given) or goes on at the next
// call (with the bands the engine hands over by then), -1011 when the progress callback
// stops it (the view is then flagged as partially drawn when rows were printed), or
// print's error.
[[nodiscard]] Result WalkPrintBands(engine::ImageHeader* destination, const BandPrinter& print,
                                    bool* pageDone = nullptr);

// Prints the bands of the print area from where the page stands; the page's first
// printed band starts the print job and a finished page ends it. 0 (also when the
// strip goes on at the next call), -1011 when the progress callback stops it (the view
// is flagged as partially drawn when rows were printed), -1007.
[[nodiscard]] Result PrintBands(engine::ImageHeader* destination);

// Ends the page whose print job a printed band started (NEWFRAME, ENDDOC) and that is
// not ended yet: the driver's close calls it, for bands that stopped before the print
// area's bottom and for a stopped print. Nothing when no page is open.
void EndPrintedPage(engine::ImageHeader* destination);

}  // namespace krpls::view
