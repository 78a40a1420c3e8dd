// Macintosh PICT pictures (QuickDraw, versions 1 and 2), format tag "PCT".
//
// The reader interprets the whole picture in its open entry: drawing opcodes become
// vector items, bit images and pixel maps packed bands. A picture of nothing but
// unscaled pixel maps stacked in one strip is handed on as a raster picture. Other
// readers (EPS previews) open an embedded PICT through OpenPictReader on their own
// header, the stream placed at the PICT's first byte, and take FinishPictReader and
// ClosePictReader as their process and close entries.
//
// The writer produces a version-2 picture: QuickDraw opcodes for a vector source, one
// PackBitsRect or DirectBitsRect image for a raster source (or when PCTRVFORCE starts
// with 'R'). Its open entry rebinds the process entry of the engine's driver copy.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"

namespace krpls::formats {

// Reader: 0 or a negative code; on failure the state is already freed.
[[nodiscard]] Result OpenPictReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                    engine::FilterDriver* self);
// Sets done; 0.
[[nodiscard]] Result FinishPictReader(engine::ImageHeader* src);
// Frees the state, the font dictionary and the palette; harmless twice. 0.
[[nodiscard]] Result ClosePictReader(engine::ImageHeader* src);

// Writer entries. Open puts WritePictBitmapRows or WritePictOpcodes into self->process.
[[nodiscard]] Result OpenPictWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                    engine::FilterDriver* self);
[[nodiscard]] Result WritePictOpcodes(engine::ImageHeader* dst);
[[nodiscard]] Result WritePictBitmapRows(engine::ImageHeader* dst);
// Ends the file (end opcode, picSize and the length in the header opcode); the stream's
// error word.
[[nodiscard]] Result ClosePictWriter(engine::ImageHeader* dst);

// The option key suffix: a value starting with 'R' forces a raster picture.
inline constexpr char kPictRasterForceOption[] = "RVFORCE";

extern engine::FilterDriver pictReaderDriver;
extern engine::FilterDriver pictWriterDriver;

}  // namespace krpls::formats
