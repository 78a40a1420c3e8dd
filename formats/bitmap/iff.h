// Amiga IFF pictures (tag IFF, alias LBM): FORM ILBM (bit planes) and FORM PBM (chunky
// pixels), plain or ByteRun1-coded, with HAM and per-row colour tables (CTBL, SHAM)
// read as 12-bit colour. The writer writes ByteRun1 ILBM files: 1 to 8 planes with a
// colour map, HAM6 for 9- to 12-bit sources, 24 planes above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the chunks up to BODY and fills the source header: ILBM as planar bands of the
// planes, PBM as packed bands, HAM and per-row palettes as 12-bit packed bands, pitch
// 846 x (846 x y aspect / x aspect). -1003 for an outer chunk other than FORM, LIST or
// CAT; -1017 for another form type, a missing or bad BMHD (a side of 0, planes outside 1
// to 8 with a palette or not a multiple of 3 up to 24 without), compression above 1;
// -1010 for chunks cut short or no BODY; -1006 for memory. Close is needed after a
// failed open too.
[[nodiscard]] Result OpenIffReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Delivers the next band; masks are read and dropped. -1010 for a body cut short,
// -1011 on abort, -1007 for memory. After a failure every call answers the same.
[[nodiscard]] Result ReadIffBand(engine::ImageHeader* srcHeader);
// Decodes one ByteRun1-coded row of row.size() bytes from the body. 0, -1010 when the
// body ends first, or the stream's error.
[[nodiscard]] Result DecodeIffByteRun1Row(engine::ImageHeader* srcHeader, std::span<uint8_t> row);
// Reads one plain row of row.size() bytes. 0, -1010 or the stream's error.
[[nodiscard]] Result ReadIffRawRow(engine::ImageHeader* srcHeader, std::span<uint8_t> row);
// Frees the state and the palette; 0, harmless twice.
[[nodiscard]] Result CloseIffReader(engine::ImageHeader* srcHeader);

// Codes one row in ByteRun1 into out (room for 2 x row.size() + 2 bytes):
// runs of two or more as {1 - n, byte} (at most 128), literal stretches as {n - 1,
// bytes} up to the first byte that repeats the one before it. Returns the bytes coded.
[[nodiscard]] size_t EncodeIffByteRun1Row(std::span<const uint8_t> row, uint8_t* out);

// Chooses the kind from the destination depth, builds the palette (black at 0, white
// last) and writes the chunks up to the BODY header. -1017 for a width or height outside
// 1..65535, -1006/-1007 for memory, the stream's error.
[[nodiscard]] Result OpenIffWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Codes the rows of every band. The stream's error, -1011 on abort.
[[nodiscard]] Result WriteIffBand(engine::ImageHeader* dstHeader);
// Pads the body to even length and fills in the FORM and BODY sizes; frees the state.
// The error of this or an earlier write, else 0.
[[nodiscard]] Result CloseIffWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver iffReaderDriver;
extern engine::FilterDriver iffWriterDriver;

}  // namespace krpls::formats
