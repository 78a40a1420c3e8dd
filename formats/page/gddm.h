// GDDM pictures: a run of structured fields (a 2-byte length, 0xD3 and a type) whose
// Graphics Data fields carry GOCA drawing orders (lines, boxes, markers, EBCDIC text,
// arcs, curves, areas, 1-bit images and calls of recorded segments) and whose Graphics
// Data Descriptor gives the coordinate format and the picture's window. The writer copies
// the preamble "gca.pre" (found beside the program, then along the search path) and
// writes the picture's orders after it.
#pragma once

#include <cstdint>

#include "engine/filter_driver.h"

namespace krpls::formats {

// "GCA" = n (n >= 0): only the first n + 1 three-point arcs are drawn.
inline constexpr char kGcaArcLimitOption[] = "GCA";
inline constexpr char kGcaPreamble[] = "gca.pre";

// The ASCII character of an EBCDIC byte; a space for codes outside the table.
[[nodiscard]] char EbcdicToAscii(uint8_t byte);

extern engine::FilterDriver gcaReaderDriver;
extern engine::FilterDriver gcaWriterDriver;

}  // namespace krpls::formats
