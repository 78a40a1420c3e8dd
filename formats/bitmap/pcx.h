// PCX: the reader (tags PCX, PCC and FCX) and the writer (tag PCX).
//
// The reader takes files of one to four bit planes (and eight 1-bit planes), 2-, 4- and
// 8-bit single-plane files and 24-bit files of three 8-bit planes, RLE-coded or raw.
// Single-plane and 24-bit files go out as packed bands (operator 21), multi-plane
// files as planar bands (operator 20), top row first.
//
// The writer writes version-5, RLE-coded files of 1 (planar), 2 (packed, only with the
// option <tag>DEP non-zero; else 4), 4 (planar), 8 and 24 bits (packed), with the
// palette trailer after 8- and 24-bit images.
//
// Everything one open needs lives in the header's filterState, from open to close: the
// DCX and faxable PCX filters run these entries on copies of their own header, one page
// at a time, and the writer's header is written at the stream's current position (the
// page's start).
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "core/stream.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads and checks the 128-byte header at the stream's position and fills the source
// header (size, depth, flags, palette, pitch 847, tag "PCX", declared operators 20, 21,
// 23). An 8-bit file without the palette trailer at the end of the stream is decoded
// here as far as its data goes, so that the palette after the data can be read; process
// then delivers only what is left (zero rows of a truncated file) and sets done. -1003 for a file
// that is not PCX or of a depth or version without a layout here, -1017 for a size outside 1..65535
// or bytes per line below what a row needs, -1110 when one row does not fit a band,
// -100/-1006/-1007 for memory, the resource file's error when the default palette is needed and
// missing. dstHeader and self are not used. Close is needed after a failed open too.
[[nodiscard]] Result OpenPcxReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// As OpenPcxReader for a page whose bytes end at pageEnd (0: the stream's end), where an
// 8-bit page's palette trailer is looked for.
[[nodiscard]] Result OpenPcxPageReader(engine::ImageHeader* srcHeader, core::StreamOffset pageEnd);
// Appends one band to the header's OpFile and sets done with the last one. A packed or
// 24-bit file that ends early gives zero rows for the rest (no error); a multi-plane
// file that ends early gives -256 (after writing the rows it decoded). -1011 when the
// abort callback answers non-zero. After a failure every call answers the same code.
[[nodiscard]] Result ReadPcxBand(engine::ImageHeader* srcHeader);
// Frees what open allocated (palette included) and clears the header's pointers to it;
// always 0, also after a failed open and when called twice.
[[nodiscard]] Result ClosePcxReader(engine::ImageHeader* srcHeader);

// Sets the destination's depth (above 8 -> 24, else 1, 2, 4 or 8, 2 -> 4 unless
// <tag>DEP is non-zero), flags, tag "PCX", declared operators and palette, and writes
// the 128-byte header at the stream's position. -1110 for a width outside 1..65535 or
// a height outside 1..65536, -1006/-1007 for memory, the stream's error when the
// header cannot be written, -1011 on abort. Close is needed after a failed open too.
[[nodiscard]] Result OpenPcxWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Reads and frees the items of the destination's OpFile, writing the rows of its
// planar (20) and packed (21) bands; other items are ignored. The first error ends the
// call: the stream's on a failed write, -1105 for a band the open did not ask for,
// -1011 on abort. After a failed write every call answers the same code.
[[nodiscard]] Result WritePcxBand(engine::ImageHeader* dstHeader);
// Writes the palette trailer of 8- and 24-bit files and frees what open allocated.
// 0, or the stream's error (also one an earlier row write left).
[[nodiscard]] Result ClosePcxWriter(engine::ImageHeader* dstHeader);

// The planar row writer: each row of an operator-20 band payload becomes one PCX row of
// the file that OpenPcxWriter started on this header, as wide as that open's width
// (shorter band rows are padded with 0 bits, missing planes are 0). 0, -1105 for a
// malformed band, or the stream's error.
[[nodiscard]] Result WritePcxPlanarRows(engine::ImageHeader* dstHeader,
                                        std::span<const uint8_t> band);

extern engine::FilterDriver pcxReaderDriver;
extern engine::FilterDriver pcxWriterDriver;

}  // namespace krpls::formats
