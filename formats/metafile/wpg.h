// WPG: WordPerfect graphics files.
//
// Reader: version 1 files become a vector picture (lines, polylines, polygons,
// rectangles, ellipses and arcs, markers, text, embedded bitmaps as raster items) or,
// when the file holds a bitmap of the first kind or one lone unrotated bitmap, a raster
// picture whose run-length rows come band by band. Version 2 files become a vector
// picture of polylines, polysplines (as polylines), polycurves and full ellipses with
// the brush colour; their text, bitmaps and pen colours are not read.
//
// Writer: version 1 files only, as vector records or as one run-length bitmap.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Resource item of the default WPG palette (256 RGB triples by WPG colour number).
inline constexpr int16_t kWpgPaletteItem = 136;

// Reads the 16-byte header and the whole vector content. -1003 for a short header or
// another magic, or a version 1 file that ends before its end record; -1017 for a
// version 2 file of another product or file type, or one without a start record;
// -1006 or -1007 for memory; the resource file's code when item 136 is missing.
[[nodiscard]] Result OpenWpgReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// A raster picture's next band; a vector picture is done at once. The stream's code for
// damaged or short rows.
[[nodiscard]] Result WriteWpgBitmapBands(engine::ImageHeader* src);
[[nodiscard]] Result CloseWpgReader(engine::ImageHeader* src);

// Writes the header, start record, colour map and, for a raster picture, the start of
// the bitmap record. -1006/-1007 for memory, the stream's code for a short write, the
// resource file's code when the default palette is wanted and missing.
[[nodiscard]] Result OpenWpgWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Bands as bitmap rows, or items as vector records, as the destination's flags say.
[[nodiscard]] Result WriteWpgRecords(engine::ImageHeader* dst);
// Sets the bitmap record's length and writes the end record.
[[nodiscard]] Result CloseWpgWriter(engine::ImageHeader* dst);

// A record length as the files hold it: one byte below 255, else 0xFF and a u16 below
// 0x7FFF, else 0xFF, the high word with bit 15 set and the low word. *bytes gets 1, 3
// or 5 bytes.
size_t EncodeWpgLength(uint32_t length, uint8_t (&bytes)[5]);
// Reads a record length in that form (the WPG 2 number has the same form): 0 or the
// stream's code (-256 at the end of the file).
[[nodiscard]] Result ReadWpgRecordLength(core::Stream* stream, uint32_t* length);

extern engine::FilterDriver wpgReaderDriver;
extern engine::FilterDriver wpgWriterDriver;

}  // namespace krpls::formats
