// The BMP filters: the reader of the tags BMP and RLE, and the writers BMP and RLE,
// which share their process and close entries. Reached through the driver records below
// as the contract of engine/filter_driver.h says.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// "OS/2" (any case) selects the OS/2 1.x layout; otherwise the Windows layout, coded with
// RLE4 or RLE8 for 4- and 8-bit images when the value contains "RLE" in capitals.
inline constexpr char kBmpFlavourKey[] = "BMPFLAV";

// Reader. Open reads and checks the file header and the palette from the source stream
// (positioned at the file's start) and fills the source header; -1006 when memory for
// the state or the palette is short, -1007 for the row buffers and the row index, -1010
// when the header or palette is cut short, -1003 when the file does not begin "BM",
// -1017 for sizes, depths, compressions or masks it cannot read, -1110 when one row
// does not fit a band item. Process appends one packed band (top row first) per call and
// sets done with the last; -1010 when a row cannot be read in full, -1017 for more than
// one plane, -1011 when the abort callback answers non-zero, -1007 when the band item
// cannot be had. After a failure every later call answers the same code. Close frees
// what open allocated (the palette the header points to included); always 0.
[[nodiscard]] Result OpenBmpReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
[[nodiscard]] Result ReadBmpBand(engine::ImageHeader* srcHeader);
[[nodiscard]] Result CloseBmpReader(engine::ImageHeader* srcHeader);

// Writers. Open normalises the destination depth to 1, 4, 8 or 24, builds the palette,
// sets the declared operators, flags 0x49 and the tag "BMP", and writes a placeholder
// header and the palette: -1007 when memory for the state or a buffer is short, -1006
// for the palette, -1104 when the size does not fit the file's fields, the temp file's
// error for coded output, or the stream's error. The RLE open is the BMP open with
// coding forced for depths 2 to 8 (the settings are not touched). Process writes every
// packed band appended since the last call: -1105 for a band of another depth, -1011
// when aborted, the stream's error. Close completes the file and frees the state and
// the palette; 0 or the first write error of the output (or of the temp file); harmless
// after a failed open and when called twice.
[[nodiscard]] Result OpenBmpWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
[[nodiscard]] Result OpenRleBitmapWriter(engine::ImageHeader* srcHeader,
                                         engine::ImageHeader* dstHeader,
                                         engine::FilterDriver* self);
[[nodiscard]] Result WriteBmpBand(engine::ImageHeader* dstHeader);
[[nodiscard]] Result CloseBmpWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver bmpReaderDriver;
extern engine::FilterDriver bmpWriterDriver;
extern engine::FilterDriver rleWriterDriver;

}  // namespace krpls::formats
