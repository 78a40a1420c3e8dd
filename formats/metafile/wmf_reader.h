// The Windows metafile reader (tag "WMF"): a 16-bit metafile, with or without the
// placeable header, interpreted whole in open into graphical operators. A second
// SETWINDOWORG or SETWINDOWEXT starts the picture again with every coordinate mapped
// from the window to the frame the file's windows span (at most three passes).
//
// Read: pens, brushes, 1-bit pattern brushes, fonts (named, matched to the font list),
// palettes, the window and clip records, lines, polygons, rectangles, ellipses, arcs,
// pies, round rectangles, text and 1, 4, 8 and 24-bit DIBs (RLE4 and RLE8 too) of
// STRETCHDIB, DIBSTRETCHBLT and BITBLT. Regions are drawn as their boxes; other records
// are skipped. A damaged record ends the picture there.
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr int kWmfMaxSavedStates = 20;
inline constexpr int16_t kWmfUnset = -100;

// Reads the header, sets up the source and interprets every record into its OpFile.
// -1010 for fewer than 18 bytes, -1003 for a header that is no metafile's, -1007 when
// memory is short, -1011 on abort, -1014 when a bitmap's data are cut short.
[[nodiscard]] Result OpenWmfReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Sets done.
[[nodiscard]] Result FinishWmfReader(engine::ImageHeader* src);
// Frees the font list and the state; harmless twice.
[[nodiscard]] Result CloseWmfReader(engine::ImageHeader* src);

// Font id of a face that the font list does not name, from its pitch and family,
// character set, weight and italic byte; a face in the list gets that entry's id.
[[nodiscard]] int16_t MatchWmfFont(const engine::ImageHeader* src, std::span<const uint8_t> face,
                                   uint8_t charSet, uint8_t pitchAndFamily, int16_t weight,
                                   uint8_t italic);

extern engine::FilterDriver wmfReaderDriver;

}  // namespace krpls::formats
