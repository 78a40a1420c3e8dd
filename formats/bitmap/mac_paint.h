// MacPaint (tag MAC): one black-and-white picture of 576 x 720 pixels, rows packed one by
// one with PackBits, plain (a 512-byte header) or behind a 128-byte MacBinary header.
// Both sides work on 1-bit planar bands (operator 20), palette {white, black}.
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

// Finds the picture: at 512 when the file starts with version 2, else at 640 when bytes
// 65 to 68 say "PNTG", else at 512. No file is refused for its contents; a file too short
// for the header gives the stream's code (-256 for its end), -1006 for memory. Close is
// needed after a failed open too.
[[nodiscard]] Result OpenMacPaintReader(engine::ImageHeader* srcHeader,
                                        engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Appends one band. Rows past the end of the file are white. -1006 for the band item,
// -1011 on abort, a read error of the stream other than its end.
[[nodiscard]] Result ReadMacPaintBand(engine::ImageHeader* srcHeader);
// Frees the state; 0, harmless twice.
[[nodiscard]] Result CloseMacPaintReader(engine::ImageHeader* srcHeader);

// Packs the first 72 bytes of row (all of a shorter row, then white to 72) into out,
// which needs 80 bytes: runs of three or more equal bytes become repeats, shorter ones
// stay literal. Returns the bytes coded.
[[nodiscard]] size_t PackBitsEncodeRow(std::span<const uint8_t> row, uint8_t* out);

// Sets the destination to 576 x 720 at 72 dpi and writes the MacBinary form when MACFLAV
// is "MacBinary" (any case), else the plain one. -1110 for a width of 65536 or more,
// -1006 for memory, the stream's error.
[[nodiscard]] Result OpenMacPaintWriter(engine::ImageHeader* srcHeader,
                                        engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Packs the rows of every one-plane planar band (at most 720 in all); other items are
// dropped. The stream's error, -1011 on abort.
[[nodiscard]] Result WriteMacPaintBand(engine::ImageHeader* dstHeader);
// Frees the state; the error of an earlier failed write, else 0.
[[nodiscard]] Result CloseMacPaintWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver macPaintReaderDriver;
extern engine::FilterDriver macPaintWriterDriver;

}  // namespace krpls::formats
