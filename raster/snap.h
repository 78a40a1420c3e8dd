// Snapping and direct-colour conversion: the raster-stage workers that change the pixel
// format of a band that already has the destination's size. The SNAP workers give every
// pixel the nearest destination palette index, the expansion workers turn indexed or
// direct-colour pixels into the direct colour of a destination without a palette, and
// ConvertMonoBand carries a 1-bit band to a 1-bit destination, inverting it when the
// palettes or the options call for it.
//
// Rows are converted as runs of equal pixels, each run once. Every band made here comes
// from OpFileAllocItem, is handed to the sink with a copy of the source header whose
// flags word is 0 (the band is final) and is freed after the call.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "raster/band.h"
#include "raster/band_scale.h"
#include "raster/color_adjust.h"
#include "raster/palette_maps.h"

namespace krpls::raster {

// What these workers read of the colour processor; every table is borrowed.
struct ColorConverter {
  RunList* runs = nullptr;             // scratch for one row; must hold the band width plus one
  const IndexMap* indexMap = nullptr;  // source index to destination index; NULL: none
  // Grey map (colourMode kColourModeGrey) or inverse colour map; NULL: none built.
  const uint8_t* colourTable = nullptr;
  uint8_t colourMode = kColourModeColour;
  uint8_t palettesMatch = 0;
  uint8_t invert = 0;
  int16_t brightness = 0;
  int16_t contrast = 0;
  const ColorAdjustment* adjust = nullptr;  // applied while adjustWord is non-zero
};

// The shape every worker here has: the band (an OpFile item) by reference, the headers
// on both sides, the processor's part and where finished bands go.
using ColorWorkerFn = Result (*)(void** band, const engine::ImageHeader& srcHeader,
                                 const engine::ImageHeader& dstHeader,
                                 const ColorConverter& converter, const BandSink& sink);

// The format workers, named by input and output layout. The input must be a band item
// of the named input layout. Output bands keep the input's x0 and width and follow one
// another down its rows; each is split off so that the output stays near the input's
// size in bytes, and never larger than one item holds.
//
// A source with a palette has its indices mapped through indexMap (without one they
// stay). A direct-colour source is decoded from its layout (min(8, bpp / 3) bits per
// channel, scaled to 8 bits) and passes AdjustColor while adjustWord is non-zero.
//
// SNAP output takes the colour look-up's index: the grey map, fed the grey level
// (30 red + 59 green + 11 blue) / 100, in grey mode; else the inverse colour map; without
// either, FindNearestPaletteIndex in the destination palette. Packed output is at the
// storage depth of the destination's bits (above 8 bits: 16), planar output has one plane
// per destination bit.
[[nodiscard]] Result SnapBandPlanarToPacked(void** band, const engine::ImageHeader& srcHeader,
                                            const engine::ImageHeader& dstHeader,
                                            const ColorConverter& converter, const BandSink& sink);
[[nodiscard]] Result SnapBandPackedToPlanar(void** band, const engine::ImageHeader& srcHeader,
                                            const engine::ImageHeader& dstHeader,
                                            const ColorConverter& converter, const BandSink& sink);
[[nodiscard]] Result SnapBandPlanarToPlanar(void** band, const engine::ImageHeader& srcHeader,
                                            const engine::ImageHeader& dstHeader,
                                            const ColorConverter& converter, const BandSink& sink);
[[nodiscard]] Result SnapBandPackedToPacked(void** band, const engine::ImageHeader& srcHeader,
                                            const engine::ImageHeader& dstHeader,
                                            const ColorConverter& converter, const BandSink& sink);

// Expansion output: the source palette entry of each index, or the decoded (and
// adjusted) direct colour, encoded with a = min(8, destination bpp / 3) bits per
// channel: packed red << 2a | green << a | blue at 16 bits per pixel for destinations of
// up to 16 bits, else 32 (24-bit pixels are bytes blue, green, red, 0); planar
// blue << 2a | green << a | red, one plane per destination bit. An index beyond the
// source palette takes entry 0. The two same-layout workers hand a direct-colour band on
// unchanged when both headers have the same bits per pixel and brightness, contrast and
// adjustWord are all 0.
[[nodiscard]] Result ExpandBandToRgbPlanarToPacked(void** band,
                                                   const engine::ImageHeader& srcHeader,
                                                   const engine::ImageHeader& dstHeader,
                                                   const ColorConverter& converter,
                                                   const BandSink& sink);
[[nodiscard]] Result ExpandBandToRgbPackedToPacked(void** band,
                                                   const engine::ImageHeader& srcHeader,
                                                   const engine::ImageHeader& dstHeader,
                                                   const ColorConverter& converter,
                                                   const BandSink& sink);
[[nodiscard]] Result ExpandBandToRgbPlanarToPlanar(void** band,
                                                   const engine::ImageHeader& srcHeader,
                                                   const engine::ImageHeader& dstHeader,
                                                   const ColorConverter& converter,
                                                   const BandSink& sink);
[[nodiscard]] Result ExpandBandToRgbPackedToPlanar(void** band,
                                                   const engine::ImageHeader& srcHeader,
                                                   const engine::ImageHeader& dstHeader,
                                                   const ColorConverter& converter,
                                                   const BandSink& sink);

// A 1-bit band (planar or packed item) to a 1-bit destination, in place: relabelled as
// operator 20 when the destination takes planar bands (flags kHeaderPlanarBands), else
// 21, with bytes 10 and 11 of its header rewritten for that layout (the bytes per plane,
// or 0); its data complemented when invert equals palettesMatch (the destination's black
// index differs and no inversion was asked for, or the palettes agree and one was); then
// handed to the sink. -1105 for an item that is no 1-bit band.
[[nodiscard]] Result ConvertMonoBand(void** band, const engine::ImageHeader& srcHeader,
                                     const engine::ImageHeader& dstHeader,
                                     const ColorConverter& converter, const BandSink& sink);

// Every worker returns 0; the sink's first non-zero result at once; -1007 when the header
// copy or an output band cannot be allocated; -1105 for an input that is not a band of
// the expected layout or whose header does not match its payload; -1104 for a header of
// 0 or more than 32 bits per pixel; -1110 when the run list cannot hold a row of the band
// or one output row would not fit an item. Whatever was allocated is freed on every exit.

}  // namespace krpls::raster
