// The screen output driver "BLT": the writer the conversion engine opens on a view's
// destination header ("~~~"). Window views (and the full-screen view) are painted from
// the destination's image store by PaintImage (view/display_paint.h); printer views
// get the page's packed bands printed as device-independent bitmaps, band by band,
// possibly across several calls of the process entry.
//
// The driver's state is a raster::RenderContext in the destination's filterState, from
// open to close; the view is the one of the destination's ConversionStatus.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/operators.h"

namespace krpls::engine {
struct ImageHeader;
struct FilterDriver;
}  // namespace krpls::engine
namespace krpls::raster {
struct RenderContext;
}

namespace krpls::view {

struct View;

// stageFlags of a view's destination header, set by the view executor.
inline constexpr uint16_t kScreenWantsOutputPalette = 0x0400;  // build the output palette
inline constexpr uint16_t kScreenSkipDisplaySetup = 0x0800;    // no display preparation
inline constexpr uint16_t kScreenFastPrint = 0x2000;  // the printer stretches image-size bands

// Header flags open gives the destination: raster, rows as packed bands, and 0x40.
inline constexpr uint16_t kScreenHeaderFlags = 0x0049;
// firstRow of the context while no band is being drawn.
inline constexpr int16_t kNoFirstRow = -14;
// The option key of a printer's destination depth.
inline constexpr char kOptionPrinterDepth[] = "~~~DEP";

// What the driver takes: packed bands only.
inline constexpr engine::DeclaredOp kScreenDeclaredOps[] = {{21, 0}, {0, 0}};

// The writer's entries. Open: 0, -1006 (context, palette), -1007 (cursor, DIB header)
// or the display preparation's error. Write: 0, -1011 when the progress callback stops
// a print, -1007, or the band table's or painting's error. Close frees everything the
// driver made; always 0, harmless after a failed open and twice.
[[nodiscard]] Result OpenScreenOutput(engine::ImageHeader* source, engine::ImageHeader* destination,
                                      engine::FilterDriver* self);
[[nodiscard]] Result WriteScreenOutput(engine::ImageHeader* destination);
Result CloseScreenOutput(engine::ImageHeader* destination);

// Does nothing; the engine's row-block conversion calls it where a band passes as is.
void IgnoreCallback(engine::ImageHeader* source, engine::ImageHeader* destination);

// The driver's context of a destination header (its filterState), or NULL.
[[nodiscard]] raster::RenderContext* ScreenContextOf(const engine::ImageHeader* header);
// Bits per pixel times planes of the view's device; 0 for no view.
[[nodiscard]] int16_t ViewDeviceBits(const View* view);

// Fills the writer table's "BLT" record with the entries above. Called by the program's
// start-up and by tests.
void InstallScreenOutput();

}  // namespace krpls::view
