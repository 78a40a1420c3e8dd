// The TIFF fax writers: Faxable TIFF (FTF), a generic fax page behind a fixed TIFF
// directory, and Everex EFAX 3 (EF3), the TIFF writer run with a class F flavour of its
// own and fixed resolutions.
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

// --- FTF ---

// A little-endian directory entry whose value always takes the 4-byte field (the
// RATIONALs give the offset of their values): tag, type, count, value. A SHORT lies in
// the low half of value, a second SHORT in the high half. Write failures stay in the
// stream's error word.
void WriteTiffFaxIfdEntry(core::Stream* stream, uint16_t tag, uint16_t type, uint32_t count,
                          uint32_t value);

// The generic fax writer's open (pitch, FTFDIRECTION, FTFMINBITS, FTFVOFF, FTFHOFF), then
// the header and directory: ImageLength and RowsPerStrip hold the rows and the blank
// lines, FillOrder the bit order, YResolution 100 at 150 dpi and coarser, else 200.
// -1006/-1007 for memory, -1110 when the lines do not fit 65,535, or the stream's error.
[[nodiscard]] Result OpenTiffFaxWriter(engine::ImageHeader* srcHeader,
                                       engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Sets StripByteCounts, frees coder and state. The export's first failure or the
// stream's error word; 0 without state.
[[nodiscard]] Result CloseTiffFaxWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver ftfWriterDriver;

// --- EF3 ---

inline constexpr char kEfax3Flavour[] =
    "I1F3-254-284+254,4,1,2+258,3,1,1+262,3,1,0+266,3,1,2+273,4,1,8+277,3,1,1+292,4,1,4+296,3,1,2;";

// Moves the option keys (the user's TIF and source + TIF keys saved under VSKTMP and
// SSSVSKTMP, the EF3 keys put in their place), sets TIFTYPE to the EF3 flavour, TIFHR and
// the horizontal pitch to 1246 (204 dpi), TIFVR and the vertical pitch to 2592 (98 dpi)
// at 150 dpi and coarser, else 1296 (196 dpi), and runs OpenTiffWriter. When that fails
// the keys are moved back at once. The result of OpenTiffWriter.
[[nodiscard]] Result OpenEfax3Writer(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                     engine::FilterDriver* self);
// The EF3 keys take what the TIF keys hold now, the user's keys come back (once per
// open), then CloseTiffWriter's result.
[[nodiscard]] Result CloseEfax3Writer(engine::ImageHeader* dstHeader);

extern engine::FilterDriver ef3WriterDriver;

}  // namespace krpls::formats
