// The PCL reader: a LaserJet printer stream interpreted into the pages of a 1-bit
// vector picture of 2550 x 3300 dots at 300 dpi. Options: PCLPAPERSIZE, PCLTOPMARGIN,
// PCLBOTMARGIN, PCLLEFTMARGIN, PCLRIGHTMARGIN, PCLCLIP, PCLMINMAX and PCLSFDEFAULT.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"

namespace krpls::formats {

// Interprets the whole stream into the header's OpFile. -1035 without "SOFTFNT.ORG" in
// the program's directory, -1020 when DAD.RES lacks items 3 or 12, -100/-1006/-1007
// for memory, -1011 on abort, or a font's load error.
[[nodiscard]] Result OpenPclReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Everything was delivered by open.
[[nodiscard]] Result ReadPclNothing(engine::ImageHeader* src);
// Frees the dictionary, the resource items and the page's fonts, and drops the "PCLSF"
// options this reader set (PCLSFDEFAULT keeps its value).
[[nodiscard]] Result ClosePclReader(engine::ImageHeader* src);

extern engine::FilterDriver pclReaderDriver;

}  // namespace krpls::formats
