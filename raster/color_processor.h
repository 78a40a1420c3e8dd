// ColorProcessor: everything the raster stage's workers need to carry one picture from a
// source header to a destination header: the run list and per-pixel work rows, the
// colour reduction and scaling methods read from the options, the threshold cell, the
// grey or inverse colour map, palette index maps, the error row, tone curves and colour
// remap pairs, and the scaling state carried from band to band of one page.
//
// A processor is built for one page of one pass (BuildColorProcessor) and freed with
// FreeColorProcessor. It owns every table it holds except what the display palette
// manager lent it: run arrays handed to the manager's cache (work.runsCached) and the
// manager's inverse colour map (colourTableBorrowed). Those are never freed here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "raster/band_scale.h"
#include "raster/color_adjust.h"
#include "raster/palette_maps.h"
#include "raster/threshold.h"

namespace krpls::engine {
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::raster {

// Header bits a processor reads. They stay clear of the plan's stageFlags bits (the
// plan marks the same headers for its own steps).
inline constexpr uint16_t kStageKeepBlackWhite =
    0x0800;  // source stageFlags: keep its black and white
inline constexpr uint16_t kHeaderForceHalftone =
    0x0020;  // destination flags: HALF whatever CPROC says

// stageBits of the processor.
inline constexpr uint8_t kProcessorAreaAverage = 0x40;  // smooth scaling: average areas
// workerBits of the processor.
inline constexpr uint8_t kProcessorFastDiffusion = 0x80;

// Option names after the source and destination tags, except SNAPTOL.
inline constexpr char kOptionBrightness[] = "BRIGHT";
inline constexpr char kOptionContrast[] = "CONTRAST";
inline constexpr char kOptionGamma[] = "GAMMA";
inline constexpr char kOptionInvert[] = "INV";
inline constexpr char kOptionReverseBlackWhite[] = "REVBW";
inline constexpr char kOptionScale[] = "SCALE";
inline constexpr char kOptionHistogram[] = "HIST";
inline constexpr char kOptionRemap[] = "REMAP";
inline constexpr char kRemapKeyPrefix[] = "RGB";

struct ColorProcessor {
  ProcessorWorkArrays work;  // run list, scaling rows, area-averaging arrays, error row
  // The scaling state of the page; scaler.work points at work while a worker runs.
  BandScaler scaler;
  IndexMap indexMap;   // source palette index to destination palette index
  ThresholdCell cell;  // halftone screen or dither matrix
  uint8_t method = kColorMethodHalf;
  uint8_t scaling = kScaleAuto;
  uint8_t palettesMatch = 0;  // 1: bands of the same layout pass unchanged
  uint8_t invert = 0;         // 1: invert the picture in this pass
  uint8_t colourMode = kColourModeColour;
  uint8_t reverseBlackWhite = 0;
  uint8_t stageBits = 0;   // kProcessorAreaAverage
  uint8_t workerBits = 0;  // kProcessorFastDiffusion
  // Grey map (kGrayMapBytes) when colourMode is grey, else an inverse colour map
  // (kInverseColorMapBytes); NULL when neither was built.
  uint8_t* colourTable = nullptr;
  bool colourTableBorrowed = false;        // the display palette manager's map
  engine::ProcessingPlan* plan = nullptr;  // the plan this processor serves
  uint8_t* entryExtents = nullptr;         // per destination entry: 2 or 8 bytes
  int16_t brightness = 0;                  // requested minus applied BRIGHT
  int16_t contrast = 0;                    // requested minus applied CONTRAST
  ColorAdjustment adjust;                  // adjustWord, tone curves, remap pairs
  uint8_t* fixedMap = nullptr;             // fixed dither palette index to destination index
  size_t width = 0;                        // n: entries of every per-pixel array
  uint32_t progressRows = 0;               // rows of this page passed on, for progress
};

// --- Building and freeing ---

// Entries n of a processor's per-pixel arrays: for a raster source the larger of
// (originX + width) of either header, plus 4; else the destination's originX + width +
// 4 when it is raster; else 4. Extents below 0 count as 0.
[[nodiscard]] size_t ProcessorWidth(const engine::ImageHeader& srcHeader,
                                    const engine::ImageHeader& dstHeader);

// *processor = a new zero-filled record with run arrays of n entries (count n, held to
// 65,535). 0; -100 when the record cannot be allocated (*processor NULL), -105 when an
// array cannot (the partly built record is then the caller's to free).
[[nodiscard]] Result AllocColorProcessor(ColorProcessor** processor, size_t n);

// The processor for the way from src to dst, or NULL when any step fails (nothing stays
// allocated then, and both headers have their palettes back). The headers' black and
// white indices may be settled (ResolveBlackWhiteIndices).
[[nodiscard]] ColorProcessor* BuildColorProcessor(engine::ImageHeader* srcHeader,
                                                  engine::ImageHeader* dstHeader);
// Frees every table the processor owns and the record; what it borrowed stays. NULL is
// accepted.
void FreeColorProcessor(ColorProcessor* processor);

// --- The steps of building, in their order of use ---

// brightness, contrast, colourMode, invert, reverseBlackWhite and scaling from the
// options, less what the run's stage list already applied (raster sources only), and
// kProcessorAreaAverage when the list's size stage scales smoothly.
void ReadToneAndScaling(const engine::ImageHeader& srcHeader, const engine::ImageHeader& dstHeader,
                        ColorProcessor& processor);
// Clears kProcessorAreaAverage when the run's plan (the destination status's) does not
// change the image size.
void SkipAreaAverageWhenUnscaled(const engine::ImageHeader& srcHeader,
                                 const engine::ImageHeader& dstHeader, ColorProcessor& processor);
// workFlags and workValues (n each), and with area averaging areaSums (n) and
// areaChannels (n for grey work, else 3n). 0 or -1007 at the first failure.
[[nodiscard]] Result AllocReduceBuffers(const engine::ImageHeader& srcHeader,
                                        const engine::ImageHeader& dstHeader,
                                        ColorProcessor& processor);
// Gives a destination palette whose black and white indices coincide its entries
// nearest to black and white, and a source whose indices coincide the entries nearest
// to those colours. Nothing when the source's stageFlags carry kStageKeepBlackWhite.
void ResolveBlackWhiteIndices(engine::ImageHeader& srcHeader, engine::ImageHeader& dstHeader);
// The method from CPROC (absent: HALF for a 1-bit destination, else SNAP; HALF under
// kHeaderForceHalftone), and the error row (3n) for DIFF. 0 or -1007.
[[nodiscard]] Result ReadColorProcessing(const engine::ImageHeader& srcHeader,
                                         const engine::ImageHeader& dstHeader,
                                         ColorProcessor& processor);
// Switches to SNAP when every tested source entry has a destination entry within
// SNAPTOL, and sets palettesMatch when the palettes agree entry by entry. 1 when both
// headers are 1-bit, else 0.
int SnapWhenPalettesMatch(const engine::ImageHeader& srcHeader,
                          const engine::ImageHeader& dstHeader, ColorProcessor& processor);

// Tone curves: the histogram tables when HIST is asked for and not yet applied, else
// the intensity curve of the gamma, contrast and brightness still to apply (complemented
// under invert). Sets adjustWord to 1 when anything is to be adjusted, else 0. 0 or
// -1007.
[[nodiscard]] Result BuildToneTables(const engine::ImageHeader& srcHeader,
                                     const engine::ImageHeader& dstHeader,
                                     ColorProcessor& processor);
// Three copies of the document's histogram table (identities without one); adjustWord
// 1. 0 or -1007.
[[nodiscard]] Result BuildHistogramTables(const engine::ImageHeader& srcHeader,
                                          const engine::ImageHeader& dstHeader,
                                          ColorProcessor& processor);

// Parameters of an intensity curve: offset = brightness x 256 / 100 + 128 (truncated,
// held to the 16-bit range), factor = tan((min(contrast, 99) x 0.01 + 1) x pi / 4) (1
// exactly for contrast 0), and
// the gamma exponent: 1e-07 for -100, 1 for 0, else 2 / (1 - x) - 1 with x = gamma /
// 100 (0.9999999 for 100).
struct IntensityCurveParams {
  int32_t offset = 128;
  double factor = 1.0;
  double exponent = 1.0;
};
[[nodiscard]] IntensityCurveParams ComputeIntensityCurveParams(int gamma, int contrast,
                                                               int brightness);
// Fills table[0..n): the identity (as bytes) when all three are 0, else entry i is
// (ApplyContrastToChannel(i x 256 / n) / 256)^exponent x n, truncated and held to a byte.
void BuildIntensityCurve(size_t n, int gamma, int contrast, int brightness, uint8_t* table);

// REVBW's two pairs (white to black, black to white), then with <src><dst>REMAP "ON"
// every present key RGB<from> with its value <to>. 0, -1006 when the keys cannot be
// enumerated, -1007 when a pair cannot be stored.
[[nodiscard]] Result LoadColorRemapPairs(const engine::ImageHeader& srcHeader,
                                         const engine::ImageHeader& dstHeader,
                                         ColorProcessor& processor);
// The two pairs of REVBW, when it is set. 0 or -1007.
[[nodiscard]] Result AddBlackWhiteSwap(const engine::ImageHeader& header,
                                       ColorProcessor& processor);
// Appends one pair of six-digit hex colours (red, green, blue pairs; a shorter text
// reads as far as it goes) and sets the pair count in adjustWord. 0 or -1007.
[[nodiscard]] Result AddRemapPair(ColorProcessor& processor, const char* fromHex,
                                  const char* toHex);
// Hex digits accumulate four bits each up to the terminating NUL; any other character
// ends the parse with the value so far shifted left by four.
[[nodiscard]] uint16_t ParseHexWord(const char* text);

// What PrepareSourcePalette replaced in the source header.
struct SavedSourcePalette {
  uint8_t* palette = nullptr;
  uint8_t bitsPerPixel = 0;
  uint8_t paletteFlags = 0;
};
// Presents the source as the index maps must see it: with area averaging as an 8-bit
// grey ramp (grey work) or as 24-bit direct colour; otherwise a palette source gets a
// copy of its palette passed through the processor's tone curves and remap pairs. The
// old palette, depth and flags go to *saved. 0 or -1006 (nothing replaced then).
[[nodiscard]] Result PrepareSourcePalette(engine::ImageHeader& srcHeader,
                                          const engine::ImageHeader& dstHeader,
                                          const ColorProcessor& processor,
                                          SavedSourcePalette* saved);
// Frees a substituted palette and puts back what *saved holds.
void RestoreSourcePalette(engine::ImageHeader& srcHeader, const SavedSourcePalette& saved);

// For a "WMF" destination with DIFF and no colour table yet: the grey map (grey work)
// or the inverse colour map of the destination. 0 or -1007.
[[nodiscard]] Result BuildWmfIndexMaps(const engine::ImageHeader& srcHeader,
                                       const engine::ImageHeader& dstHeader,
                                       ColorProcessor& processor);

// Records the plan the processor serves.
void SetColorProcessorPlan(ColorProcessor* processor, engine::ProcessingPlan* plan);

}  // namespace krpls::raster
