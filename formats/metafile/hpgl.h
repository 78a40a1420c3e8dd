// HP-GL: plotter files in the command language of the HP 7475A pen plotter (tag "PGL").
//
// The reader interprets the whole file in open into vector items in plotter units
// (0.025 mm, y up, a page of 10365 x 7962 units): pens, lines, rectangles, arcs,
// circles, wedges, hatch styles, labels in the two character sets and user-defined
// characters. Device-control escapes and commands the plotter has beyond these are
// skipped; malformed input never fails, it only ends the picture early.
//
// The writer turns lines, polygons, polylines, text and a few attributes into commands
// in the same units; arcs, fills and rasters are not written.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr int32_t kHpglPageWidth = 10365;
inline constexpr int32_t kHpglPageHeight = 7962;
inline constexpr uint16_t kHpglPitch = 846;
inline constexpr uint16_t kHpglWriterPitch = 250;
inline constexpr char kHpglPenColourKey[] = "PGLP";  // + pen number: six hex digits
inline constexpr char kHpglPenWidthKey[] = "PGLW";   // + pen number: width in 1/16 units
inline constexpr char kHpglMinMaxKey[] = "PGLMINMAX";

// Interprets the whole stream into the OpFile and sets the page: 10365 x 7962 at pitch
// 846, grown to hold the drawing, or with PGLMINMAX "ON" cut to it. -1006/-1007 when
// memory is short, -1011 on cancel; close frees what open made, also after a failure.
[[nodiscard]] Result OpenHpglReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                    engine::FilterDriver* self);
// Only reports the picture delivered.
[[nodiscard]] Result FinishHpglReader(engine::ImageHeader* src);
[[nodiscard]] Result CloseHpglReader(engine::ImageHeader* src);

// Publishes what the writer takes, the palette, pitch 250 and the page size, and writes
// the set-up commands. -1006/-1007 when memory is short, the stream's code on a failed
// write.
[[nodiscard]] Result OpenHpglWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                    engine::FilterDriver* self);
// One command per item it understands; -1011 on cancel, -251 after a failed write or a
// damaged OpFile.
[[nodiscard]] Result WriteHpglCommands(engine::ImageHeader* dst);
// Writes the closing commands and frees the writer's palette and fonts; the stream's
// code when that write fails.
[[nodiscard]] Result CloseHpglWriter(engine::ImageHeader* dst);

extern engine::FilterDriver hpglReaderDriver;
extern engine::FilterDriver hpglWriterDriver;

}  // namespace krpls::formats
