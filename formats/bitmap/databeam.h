// DataBeam (tag DBX): pictures of 1 to 8 bits per pixel kept as bit planes, each plane
// cut into blocks of rows, raw or CCITT Group 3 coded. Both sides exchange planar bands
// (operator 20).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::platform {
struct CalendarTime;
}  // namespace krpls::platform

namespace krpls::formats {

// Reads the headers and the palette, then decodes every block into a temporary file of
// plane rows. -1003 for a wrong version text or image-header offset, or a two-
// dimensional line without its end-of-line code; -1017 for a depth of 0 or above 8, a
// side of 0, a palette component field out of range, a block coding other than 1, 2
// and 5, or a block outside the picture's planes and rows; -1034 when the temporary file
// runs out of room; -1010 for a block cut short; -1011 on abort. Close is needed after a
// failed open too.
[[nodiscard]] Result OpenDataBeamReader(engine::ImageHeader* srcHeader,
                                        engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Appends one band of all planes from the temporary file; rows no block covered are 0.
[[nodiscard]] Result ReadDataBeamBand(engine::ImageHeader* srcHeader);
// Closes the temporary file and frees the state; 0, harmless twice.
[[nodiscard]] Result CloseDataBeamReader(engine::ImageHeader* srcHeader);

// "HH:MM:SS MM/DD/YY" (17 characters).
[[nodiscard]] std::string DataBeamDateText(const platform::CalendarTime& time);

// Writes the headers, the palette and the block before the data. -1017 for a side
// outside 1..32767, -1006/-1007 for memory, the stream's error.
[[nodiscard]] Result OpenDataBeamWriter(engine::ImageHeader* srcHeader,
                                        engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Codes every plane of every planar band as two-dimensional Group 3 blocks; a block is
// closed before the row that takes it to 1024 bytes. The stream's error, -1011 on abort.
[[nodiscard]] Result WriteDataBeamBand(engine::ImageHeader* dstHeader);
// Frees the state; the stream's error of an earlier write.
[[nodiscard]] Result CloseDataBeamWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver dataBeamReaderDriver;
extern engine::FilterDriver dataBeamWriterDriver;

}  // namespace krpls::formats
