// Palette maps: the tables a colour processor prepares so that its workers never search
// a palette per pixel (the source-to-destination index map, the grey map, the inverse
// colour map and the per-entry extents of the halftone and dither workers), and the
// grey-palette test that many of its decisions rest on.
//
// Every table comes from MemAlloc and belongs to the caller once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "raster/band.h"

namespace krpls::raster {

// Colour reduction methods of the option CPROC.
inline constexpr uint8_t kColorMethodHalf = 0;
inline constexpr uint8_t kColorMethodSnap = 1;
inline constexpr uint8_t kColorMethodDiff = 2;
inline constexpr uint8_t kColorMethodDith = 3;

// Extents are at most this many levels in any direction.
inline constexpr uint8_t kMaxEntryExtent = 126;
inline constexpr size_t kGrayExtentBytes = 2;   // reach up, reach down
inline constexpr size_t kColorExtentBytes = 8;  // one per diagonal direction

// Source palette index to destination palette index.
struct IndexMap {
  uint16_t* entries = nullptr;  // MemAlloc'ed, count entries
  uint32_t count = 0;
};

// Frees the entries and empties the map.
void FreeIndexMap(IndexMap& map);

// The per-pixel arrays of a colour processor, which it can give back when memory is
// short and allocate again. Every array comes from MemAlloc and belongs to the
// processor, except the run arrays while runsCached is set: those are the display
// palette manager's.
struct ProcessorWorkArrays {
  RunList runs;  // lengths u16[n] and values i32[n]
  bool runsCached = false;
  std::span<uint16_t> workFlags;    // n, the scaling workers'
  std::span<int32_t> workValues;    // n
  std::span<int32_t> areaSums;      // n, area averaging
  std::span<int32_t> areaChannels;  // n or 3n
  std::span<int16_t> errorRow;      // 3n: red, green, blue per pixel
};

// True when the header has a palette buffer of more than 2 entries and at most 8 bits
// per pixel, and every entry (R, G, B) lies within the tolerance of its mean
// (R + G + B) / 3 in each component. paletteFlags is not read.
[[nodiscard]] bool IsGrayPalette(const engine::ImageHeader& header, int16_t tolerance);

// Maps each of the source's 2^bpp palette entries to its nearest destination entry
// (FindNearestPaletteIndex), replacing and freeing what map held. Nothing is built when
// either header lacks a palette, or when the palettes match (palettesMatch), the source
// is not vector and both headers use the same band layout. 0, or -1007 when memory is
// short (map then stays empty).
[[nodiscard]] Result BuildPaletteIndexMap(const engine::ImageHeader& srcHeader,
                                          const engine::ImageHeader& dstHeader, bool palettesMatch,
                                          IndexMap& map);

// Replaces each of the run list's count values by the map's entry for its low 16 bits.
// A value beyond the map becomes 0; without a map the values stay.
void RemapRunValues(RunList& runs, const IndexMap& map);

// A grey map (kGrayMapBytes) for the header's palette: entry g is the entry nearest to
// (g, g, g) by NearestPaletteEntryExact. Unless the palette is grey, every entry that is
// not exactly grey takes part as pure red (255, 0, 0). On success *greyMap holds the new
// map (what it held before is not freed) and *colourMode is kColourModeGrey. -1007 when
// the map, -1006 when the palette copy cannot be allocated; the outputs then stay.
[[nodiscard]] Result BuildGrayIndexMap(const engine::ImageHeader& header, uint8_t** greyMap,
                                       uint8_t* colourMode);

// Frees the run arrays (unless cached), the scaling work rows, the area-averaging
// arrays and the error row, leaving their spans empty; returns the byte size the
// area-averaging channel array had (0 when it had none).
size_t ReleaseProcessorWorkArrays(ProcessorWorkArrays& work);

// An inverse colour map (kInverseColorMapBytes) of the header's palette: each entry
// takes its own cell, every other cell the entry nearest to the cell's middle colour
// (squared distance, the lower index on a tie). Built only when the header has a
// palette of at most 8 bits per pixel (else 0 and nothing changes). The progress
// callback is asked once per red cell. When memory is short the work arrays are
// released (work may be NULL: nothing to release) and allocated again afterwards with
// their former sizes. *inverseMap receives the map (what it held before is not freed).
// 0; -1011 after a cancel (the partial map is stored); -1007 when memory cannot be
// found even after releasing the work arrays (nothing stored, the arrays stay released)
// or when they cannot be allocated again (the map is stored).
[[nodiscard]] Result BuildInverseColorMap(const engine::ImageHeader& header,
                                          ProcessorWorkArrays* work, uint8_t** inverseMap);

// Per destination palette entry, how far a colour may move before its destination
// index changes, for the halftone and dither methods: 2 bytes (up, down in grey
// levels) in grey mode or for a 1-bit destination, else 8 (one per diagonal
// direction), each at most kMaxEntryExtent. colourTable is a grey map in grey mode,
// else an inverse colour map. Nothing is built (0) for other methods, without a
// destination palette or colour table, or for a 24-bit destination. On success
// *entryExtents holds the new table. 0 or -1007.
[[nodiscard]] Result BuildColorLookupTables(const engine::ImageHeader& dstHeader, uint8_t method,
                                            uint8_t colourMode, const uint8_t* colourTable,
                                            uint8_t** entryExtents);

}  // namespace krpls::raster
