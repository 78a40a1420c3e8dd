// GEM bit image (tag IMG): one to four bit planes, each scan line coded plane by plane
// in solid runs, pattern runs, bit strings and vertical replications. Both sides work
// on planar bands (operator 20) with fixed palettes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// What DecodeImgRow found at the start of a scan line: a vertical replication of the
// line that follows (its count in *repeat).
inline constexpr Result kImgReplication = -1;

// Decodes one plane row (row.size() bytes) from the stream. At the start of a scan line
// (lineStart) a vertical replication record gives kImgReplication with its count in
// *repeat and nothing decoded. -1003 for records that overrun the row or a replication
// inside a line, the stream's error (-1010 for its end).
[[nodiscard]] Result DecodeImgRow(core::Stream* stream, uint16_t patternLength, bool lineStart,
                                  std::span<uint8_t> row, uint16_t* repeat);

// Reads and checks the header; fills the source header (planes as depth, the fixed
// palette, pitches of 10 x the micrometres held to 1..65535, 0 giving 847). -1003 for
// a short header or planes outside 1..4, -1017 for a width or height of 0, -1007 for
// memory. Close is needed after a failed open too.
[[nodiscard]] Result OpenImgReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Delivers the next planar band; replications carry across bands. A damaged row ends
// the picture with its code. -1011 on abort. After a failure every call answers the same.
[[nodiscard]] Result ReadImgBand(engine::ImageHeader* srcHeader);
// Frees the state; 0, harmless twice.
[[nodiscard]] Result CloseImgReader(engine::ImageHeader* srcHeader);

// Codes one plane row into out (room for 2 x row.size() + 4 bytes):
// solid runs of 0x00 and 0xFF, 2-byte pattern runs, bit strings. Returns the bytes coded.
[[nodiscard]] size_t EncodeImgRow(std::span<const uint8_t> row, uint8_t* out);

// Depth 1 stays 1, any other becomes 4 planes; writes the 16-byte header. -1017 for a
// width or height outside 1..65535, -1007 for memory, the stream's error.
[[nodiscard]] Result OpenImgWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Writes the rows of every planar band. The stream's error, -1011 on abort.
[[nodiscard]] Result WriteImgBand(engine::ImageHeader* dstHeader);
// Frees the state; the error of an earlier write, else 0.
[[nodiscard]] Result CloseImgWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver imgReaderDriver;
extern engine::FilterDriver imgWriterDriver;

}  // namespace krpls::formats
