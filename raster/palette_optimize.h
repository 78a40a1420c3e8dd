// Palettes that fit a picture: median cut over a histogram of 15-bit colours for the
// plan's palette optimisation stage, and the colour tree with which the display merges
// the palettes of several pictures into one.
//
// A 15-bit colour code is (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3).
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
struct PlanServices;
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::raster {

inline constexpr uint32_t kColorCodeCount = 32768;
inline constexpr uint32_t kColorCodeHalf = 16384;
inline constexpr uint16_t kMaxColorCount = 65535;
inline constexpr int16_t kPaletteProgressId = 6;

// Most colours a palette of 8 bits holds: a picture of no more colours than that keeps
// them as they are.
inline constexpr uint32_t kExactColorLimit = 256;
inline constexpr uint32_t kExactColorSlots = 2 * kExactColorLimit;

// The counts of a picture's colours, kept in the filterState slot of the palette stage's
// header from AllocColorHistogram to FreeColorHistogram. Two arrays of 16,384 counts
// (codes below and from 16,384); a count stops at 65,535. Beside the codes, the picture's
// own colours while there are at most kExactColorLimit of them.
// A picture's own colours, 0xRRGGBB in the order first counted; count is
// kExactColorLimit + 1 once there were more, and stays 0 while colours are counted as
// codes only (CountColorCode).
struct OwnColorList {
  uint32_t count;
  uint32_t colors[kExactColorLimit];
  uint16_t slots[kExactColorSlots];  // hash of colors: index + 1, 0 empty
};

struct ColorHistogram15 {
  uint32_t distinct;  // codes whose count is not zero
  uint32_t total;     // sum of the counts, filled in by MedianCutPalette
  uint16_t* lowCounts;
  uint16_t* highCounts;
  uint32_t lastExact;  // the colour counted last, or kNoExactColor
  OwnColorList own;
};
inline constexpr uint32_t kNoExactColor = 0xFFFFFFFF;

[[nodiscard]] constexpr uint16_t ColorCode15(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
}

// The header's histogram, or NULL.
[[nodiscard]] ColorHistogram15* ColorHistogramOf(const engine::ImageHeader& header);

// Puts a new empty histogram into the header's filterState slot (what the slot held is
// not freed). 0; -1006 when the state cannot be allocated, -1007 when a count array
// cannot (nothing stays allocated then).
[[nodiscard]] Result AllocColorHistogram(engine::ImageHeader* header);
// Frees the histogram and clears the slot; NULL and a header without one are accepted.
void FreeColorHistogram(engine::ImageHeader* header);

// Adds one occurrence of a code (distinct grows for its first).
void CountColorCode(ColorHistogram15& histogram, uint16_t code);
// Adds one occurrence of a colour: its code, and the colour itself while the picture's
// colours still fit kExactColorLimit.
void CountColor(ColorHistogram15& histogram, uint8_t red, uint8_t green, uint8_t blue);
// CountColor for each of width 24-bit pixels (blue, green, red).
void CountColorRow24(ColorHistogram15& histogram, const uint8_t* row, uint32_t width);
// Whether the histogram still holds the picture's own colours.
[[nodiscard]] inline bool OwnColorsCounted(const ColorHistogram15& histogram) {
  return histogram.own.count <= kExactColorLimit;
}

// Adds every pixel of image's store to the histogram of stage: 24-bit pixels by their
// colour, 8- and 4-bit pixels through the store's palette (indices beyond it are not
// counted), a 1-bit picture its two palette colours once per row; other depths count
// nothing. The store's progress goes to progress source 6 after each row and stage's
// progress callback is polled. 0; -1025 without a histogram; -300 when image's OpFile
// is not an image store; -1011 on cancel; the store's read error.
[[nodiscard]] Result CountImageColors15(const engine::ImageHeader& image,
                                        engine::ImageHeader& stage);

// Replaces stage's palette by 2^bitsPerPixel entries cut from its histogram (the old
// palette pointer is dropped, not freed: it belongs to whoever gave it; the new one is a
// MemAlloc block the caller owns). When the histogram holds the picture's own colours
// and they fit, the palette is those colours in the order first counted, the rest black.
// The histogram stays. 0; -1007 when there are no colours or the colour list cannot be
// allocated; -1006 when the palette cannot be allocated; -1011 when stage's progress
// callback asks to stop; -1025 without a histogram.
[[nodiscard]] Result MedianCutPalette(engine::ImageHeader& stage);

// MedianCutPalette, then the histogram is freed (always); the stage gets a new image
// store of image's geometry at its own depth holding the new palette, the plan's colour
// processor is rebuilt for the way from stage to the destination after the writer's
// re-open, and the image is re-converted (RequantizeImage). The error of any of these,
// else the result of the plan's next step.
[[nodiscard]] Result OptimizeImagePalette(engine::ProcessingPlan* plan, engine::ImageHeader* image,
                                          engine::ImageHeader* stage);

// Converts every packed band of image's store into stage's store through a processor of
// its own, hands the plan stage's store and runs the next step. -1025 when the store
// holds anything but packed bands; -1007 when the header copy or the processor cannot be
// made; the conversion's or the store's error; else the next step's result.
[[nodiscard]] Result RequantizeImage(engine::ProcessingPlan* plan, engine::ImageHeader* image,
                                     engine::ImageHeader* stage);

// --- Plan step ---

// Pattern 6 (input, palette stage header, record): counts the colours of input's store,
// cuts a palette of the destination's depth and runs the rest of the plan on the store
// re-converted to that palette. The stage header is created when the plan has none.
// -1006 without a store copy, else the first error of the operations above, else the
// next step's result.
[[nodiscard]] Result OptimizePaletteStep(engine::ProcessingPlan* plan, engine::ImageHeader* input,
                                         engine::ImageHeader* output, void* record);

// *out = a copy of header that owns nothing (no file name, band table, OpFile, filter
// state), marked done, installed as the plan's palette stage. 0, -1006, or -1025 when
// the plan has no palette stage (the copy is freed then).
[[nodiscard]] Result CreatePaletteStageHeader(engine::ProcessingPlan* plan,
                                              const engine::ImageHeader* header,
                                              engine::ImageHeader** out);

// Fills the palette optimisation step entry of the engine's PlanServices.
void InstallPaletteOptimizeSteps(engine::PlanServices& services);

// --- Colour tree ---

// One node of the colour tree; the caller allocates the root zero-filled with MemAlloc.
struct OctreeState {
  uint8_t colour[3];  // of a leaf: 5-bit components in the caller's order
  uint32_t count;     // not zero marks a leaf
  uint8_t depth;      // 0 root .. 5 leaf
  OctreeState* parent;
  OctreeState* children[8];
};

inline constexpr uint8_t kOctreeLeafDepth = 5;

// Inserts colour (three 5-bit components) with count; when the budget is used up, folds
// the deepest branch with the fewest leaves into one leaf of their count-weighted average
// colour (rounded up), which is written back into colour. The root is never folded: when
// the only candidate is the root, or there is none, the two leaves of lowest count are
// merged instead. 0, or -1007 when a node of the insertion cannot be allocated (the tree
// keeps what it had; the caller frees it).
[[nodiscard]] Result AddColorToTree(OctreeState* root, uint8_t colour[3], uint16_t count,
                                    int16_t* budget);
// Appends every leaf's colour, each component shifted left by 3, at *cursor in slot
// order and advances it by 3 per leaf.
void EmitTreePalette(const OctreeState* node, uint8_t** cursor);
// Frees the node and everything under it; NULL is accepted.
void FreeColorTree(OctreeState* node);
// Leaves under node (1 for a leaf).
[[nodiscard]] uint32_t CountTreeLeaves(const OctreeState* node);

// A temporary plan whose only stage is `stage` and whose steps write every band handed
// to RunNextStep into the stage's OpFile, with the cursor on its first step: 0, -1006,
// -1007. FreePlan frees it.
[[nodiscard]] Result CreateBandWritingPlan(engine::ImageHeader* stage, engine::ProcessingPlan** plan);

}  // namespace krpls::raster
