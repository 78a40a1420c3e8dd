// The PCL writer: 1-bit pictures as LaserJet raster files at 300, 150 or 75 dpi (the
// nearest to the destination's pitch). Options PCLFF, PCLMPAGE and PCLCOMP.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"

namespace krpls::formats {

// Sets the destination's declared operators, depth, palette and pitch and writes the
// file's start. 0, -100 without memory, or the stream's error.
[[nodiscard]] Result OpenPclWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Writes the PlanarBand records as raster rows and each EndPage as a form feed. 0, the
// stream's error, or -1011 on abort.
[[nodiscard]] Result WritePclRaster(engine::ImageHeader* dst);
// Writes the final form feed (PCLFF) and frees the state. 0 or the stream's error.
[[nodiscard]] Result ClosePclWriter(engine::ImageHeader* dst);

extern engine::FilterDriver pclWriterDriver;

}  // namespace krpls::formats
