// Kodak Photo CD (tag PCD), reader only: one of the three lower levels, chosen by the
// PCDRES setting ("128x192", "256x384", "512x768"; anything else is "512x768"; the two
// upper levels give -1029), delivered as 24-bit packed bands (operator 21).
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// The resolution number (1 to 5) for the PCDRES setting: exact and case-sensitive, 3
// when absent or unknown.
[[nodiscard]] int PhotoCdResolution(const core::TagList* tags);

// Opens the image on the header's stream and fills the header (24 bits, pitch 847).
// -1029 for a file that is not a Photo CD image, an upper level or a cut level; -1006
// for memory. Close is needed after a failed open too.
[[nodiscard]] Result OpenPhotoCdReader(engine::ImageHeader* srcHeader,
                                       engine::ImageHeader* dstHeader, engine::FilterDriver* self);
// Delivers the next band. -1011 on abort, -1007 for memory. After a failure every call
// answers the same.
[[nodiscard]] Result ReadPhotoCdBand(engine::ImageHeader* srcHeader);
// Frees the image and the state; 0, harmless twice.
[[nodiscard]] Result ClosePhotoCdReader(engine::ImageHeader* srcHeader);

extern engine::FilterDriver photoCdReaderDriver;

}  // namespace krpls::formats
