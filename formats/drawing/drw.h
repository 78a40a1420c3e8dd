// Micrografx Draw drawings ("DRW"): records of run-length coded data holding objects
// (arcs, pies, chords, polygons, polylines, ellipses, rectangles, lines, curves through
// three points, smooth curves, Bezier paths, text, bitmaps), groups, compound and joined
// paths, fonts and gradient fills, at 480 units to the inch. The reader decodes the
// whole file in open; the writer writes polylines, polygons, Bezier curves, arcs, pies,
// ellipses, quadratic curves, text and polygon sets. Neither reads nor writes bitmaps
// on the writer's side, or gradient fills.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/filter_driver.h"

namespace krpls::formats {

// Number of colour bands of a gradient fill (20 when absent or 0).
inline constexpr char kDrwGradientStepsOption[] = "DRWGRADFILL";

// The record data coding of the writer, appended to out: runs of three or more equal
// bytes (at most 254) and every run of 0xFF as {0xFF, count, value}, other bytes as
// they are.
void AppendDrwRunLength(std::span<const uint8_t> data, std::vector<uint8_t>* out);

extern engine::FilterDriver drwReaderDriver;
extern engine::FilterDriver drwWriterDriver;

}  // namespace krpls::formats
