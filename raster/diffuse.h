// Error diffusion: the DIFF colour reduction of the raster stage. Multi-bit diffusion
// reduces a band to a destination palette of 2 to 8 bits with Floyd-Steinberg weights
// (7/16 right, 3/16 below left, 5/16 below, 1/16 below right) on red, green and blue;
// one-bit diffusion reduces any band to the destination's black and white with a
// single grey channel and the fixed threshold 128. Rows are scanned left to right, and
// the error row lives in the colour processor (work.errorRow), so it carries from row
// to row and from band to band of one image, whatever way the image is cut into bands.
//
// The file also holds the frame the multi-bit reduction workers share (diffusion here,
// halftone and ordered dither in dither.cpp): a source band read row by row as 8-bit
// colours, a row function that turns them into destination indices, and output bands
// of the destination layout, each handed back to ConvertRowBlock with a copy of the
// source header whose flags word is 0 (the band is final) and freed afterwards.
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/color_processor.h"

namespace krpls::raster {

// --- The reduction frame ---

// How a reduction worker lays out what it makes of one source band.
struct ReductionForm {
  bool planarIn = false;   // the source band is an operator 20 item, else 21
  bool planarOut = false;  // output bands are operator 20 items, else 21
  uint16_t depth = 0;      // output planes, or the packed output's bits per pixel (1..16)
  // The band's rows go out in this many bands (rows / pieces each, the last one taking
  // the rest); a band that would not fit one item or the plan's buffer size (the first
  // header's BUFFERSIZE) is cut further, never below one row.
  uint32_t pieces = 1;
  bool pollAbort = false;  // asks the source's progress callback once per row
  // What a missing header copy answers (-1006 or -1007).
  Result noHeaderCopy = kErrInsufficientMemory;
};

// One source row as the row function sees it: colours[k] is the 8-bit colour of image
// column x0 + k of image row `row` (palette entry, or decoded direct colour passed
// through AdjustColor while the processor's adjustWord is non-zero); the function
// writes indices[k] for every k.
struct ReductionRow {
  uint16_t row = 0;
  uint16_t x0 = 0;
  std::span<const engine::Rgb> colours;
  std::span<uint16_t> indices;
};
using ReduceRowFn = void (*)(void* context, const ReductionRow& row);

// Runs one source band through the frame, calling reduceRow once per row in order.
// 0, or the first non-zero result of ConvertRowBlock for an output band; -1025 without
// band, headers or processor; -1105 for an item that is not a band of form.planarIn or
// whose header does not hold its data; -1104 for a source depth of 0 or above 32 bits
// or an output depth of 0 or above 16; -1110 when the run list cannot hold a row;
// form.noHeaderCopy or -1007 when memory is short; -1011 when the progress callback
// asks to stop (the output band being made is freed). The source band is only read.
[[nodiscard]] Result ReduceBandByRows(void** band, engine::ImageHeader* srcHeader,
                                      engine::ImageHeader* dstHeader, ColorProcessor* processor,
                                      const ReductionForm& form, ReduceRowFn reduceRow,
                                      void* context);

// Pieces of a source band for a multi-bit reduction: packed output at the storage depth
// s of the destination (2, 4, 8 or 16 bits) takes ceil(s / source bits) pieces, planar
// output ceil(destination bits / source bits); packed to packed first maps the source
// depth like s (1, 2, 4, 8, or 16 above 8 bits). Both depths must be 1 or more.
[[nodiscard]] ReductionForm MultiBitReductionForm(bool planarIn, bool planarOut, unsigned srcBits,
                                                  unsigned dstBits);

// --- Multi-bit diffusion ---

// The converters of DIFF for destinations of 2 to 8 bits, by source and destination
// layout (the BandWorkerFn shape of the raster stage). Per pixel, with e the error row
// entry of its column and E the previous pixel's error: v = colour + ((7E + e) >> 4)
// per channel, held to 0..255; the index is the processor's colour look-up of v (grey
// map by red in grey mode, else the inverse colour map; without a table the nearest
// destination entry); the error v - palette entry, its magnitude's two low bits
// cleared, goes 3x to the entry below left, 5x below and 1x below right. The source
// band is only read; output bands follow ReduceBandByRows and MultiBitReductionForm,
// and the abort callback is asked once per row (-1011). -1025 also for a destination
// without a palette, -1110 for a band wider than the error row.
[[nodiscard]] Result DiffuseBandPlanarToPacked(void** band, engine::ImageHeader* srcHeader,
                                               engine::ImageHeader* dstHeader,
                                               ColorProcessor* processor);
[[nodiscard]] Result DiffuseBandPackedToPlanar(void** band, engine::ImageHeader* srcHeader,
                                               engine::ImageHeader* dstHeader,
                                               ColorProcessor* processor);
[[nodiscard]] Result DiffuseBandPlanarToPlanar(void** band, engine::ImageHeader* srcHeader,
                                               engine::ImageHeader* dstHeader,
                                               ColorProcessor* processor);
// Takes the fast path when CanDiffuseFast says so, else the general one.
[[nodiscard]] Result DiffuseBandPackedToPacked(void** band, engine::ImageHeader* srcHeader,
                                               engine::ImageHeader* dstHeader,
                                               ColorProcessor* processor);

// --- The fast path ---

// 1 when a packed band can be diffused in place: the processor has an inverse colour
// map, a band of 8 bits or fewer comes from a source with a palette, and either the
// processor's workerBits already has kProcessorFastDiffusion or (setting it, for the
// processor's life) the band has 5 bits per pixel or more, the destination 5 to 8, and
// adjustWord, colourMode and invert are 0 with the method DIFF. Else 0.
[[nodiscard]] int CanDiffuseFast(const void* band, const engine::ImageHeader& srcHeader,
                                 const engine::ImageHeader& dstHeader, ColorProcessor& processor);

// By the band's bits-per-pixel byte: above 16 DiffusePacked32Fast, 9 to 16
// DiffusePacked16Fast, 5 to 8 DiffusePacked8Fast, below 5 -1025.
[[nodiscard]] Result DiffusePackedFast(void** band, engine::ImageHeader* srcHeader,
                                       engine::ImageHeader* dstHeader, ColorProcessor* processor);
// The fast workers: the same arithmetic through the inverse colour map, writing one
// index byte per pixel over the band's own data from its start (rows padded to 16-bit
// words), then the band, relabelled 8 bits per pixel, goes to ConvertRowBlock with the
// header copy. Colours: the source palette entry of each byte (8); a 16-bit word of
// n = source bits / 3 bits per channel, blue lowest, each channel widened by repeating
// its top bits (16); bytes blue, green, red, 0 (32). No abort polling. 0 or
// ConvertRowBlock's result; -1006 when memory is short; -1105 for an item that is no
// packed band of the worker's depth; -1110 for a band wider than the error row; -1025
// without an inverse colour map, a destination palette or (8) a source palette.
[[nodiscard]] Result DiffusePacked8Fast(void** band, engine::ImageHeader* srcHeader,
                                        engine::ImageHeader* dstHeader, ColorProcessor* processor);
[[nodiscard]] Result DiffusePacked16Fast(void** band, engine::ImageHeader* srcHeader,
                                         engine::ImageHeader* dstHeader, ColorProcessor* processor);
[[nodiscard]] Result DiffusePacked32Fast(void** band, engine::ImageHeader* srcHeader,
                                         engine::ImageHeader* dstHeader, ColorProcessor* processor);

// --- One-bit diffusion ---

// The converters of DIFF for a 1-bit destination. Each makes one 1-bit band of the
// destination layout with the source band's place and size. Per pixel, with g its grey
// level (30 r + 59 g + 11 b) / 100, M the previous pixel's error and error[k] the first
// width entries of the error row: n = ((7M) >> 4) + error[k] + g; white (the palette
// entry nearest to white) when n >= 128, else black (nearest to black); e = n - 255 for
// white and n otherwise (also when both indices are one), then moved one towards 0
// (e <= 0 one up); (3e) >> 4 goes below left, (5e) >> 4 below and e >> 4 below right,
// each shifted on its own. Failures as the multi-bit converters.
[[nodiscard]] Result DiffuseBandToMonoPlanarToPacked(void** band, engine::ImageHeader* srcHeader,
                                                     engine::ImageHeader* dstHeader,
                                                     ColorProcessor* processor);
[[nodiscard]] Result DiffuseBandToMonoPackedToPlanar(void** band, engine::ImageHeader* srcHeader,
                                                     engine::ImageHeader* dstHeader,
                                                     ColorProcessor* processor);
[[nodiscard]] Result DiffuseBandToMonoPlanarToPlanar(void** band, engine::ImageHeader* srcHeader,
                                                     engine::ImageHeader* dstHeader,
                                                     ColorProcessor* processor);
[[nodiscard]] Result DiffuseBandToMonoPackedToPacked(void** band, engine::ImageHeader* srcHeader,
                                                     engine::ImageHeader* dstHeader,
                                                     ColorProcessor* processor);

}  // namespace krpls::raster
