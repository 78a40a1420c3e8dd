// Histogram equalisation: the colour distribution of a picture held in an image store,
// counted per channel, turned into one tone curve that spreads the picture's levels over
// the full range. The curve goes into the colour processor (its three tone curves) and
// into the document, from which later processors built with HIST take it.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
struct ProcessingPlan;
}  // namespace krpls::engine

namespace krpls::raster {

struct ColorProcessor;

inline constexpr uint16_t kMaxHistogramCount = 65535;
inline constexpr int16_t kHistogramProgressId = 7;

// The counts of one picture, kept in the filterState slot of the histogram stage's
// header. One MemAlloc block with two work rows of width + 1 entries beside it, which
// the dialog's histogram view uses and the counting does not.
struct HistogramState {
  uint16_t* workCounts;  // width + 1
  int32_t* workValues;   // width + 1
  uint16_t red[256];
  uint16_t green[256];
  uint16_t blue[256];
};

// The header's histogram state, or NULL.
[[nodiscard]] HistogramState* HistogramOf(const engine::ImageHeader& header);

// Puts a new zeroed state into the header's filterState slot (what the slot held is not
// freed: it is NULL or belongs to someone else). 0; -1006 when the state record cannot
// be allocated, -1007 when a work row cannot (nothing stays allocated then).
[[nodiscard]] Result AllocHistograms(engine::ImageHeader* header);
// Frees the header's state and clears the slot. NULL and a header without one are
// accepted.
void FreeHistograms(engine::ImageHeader* header);

// Adds 1 to the entry of the value's low byte unless it has reached 65,535.
void CountPaletteIndex(uint16_t* table, uint32_t value);

// Counts every pixel of the image header's store into the histogram header's tables, by
// the store's depth: 24-bit pixels by their red, green and blue bytes; 8- and 4-bit
// pixels through the palette (the header's, else the store's; indices beyond it are not
// counted); a 1-bit picture only its two palette entries, once each. The store's
// progress goes to progress source 7 after each row and the image header's progress
// callback is polled. 0; -1025 when the histogram header has no state; -300 when the
// image header's OpFile is not an image store; -1007 without a row buffer; -1011 when
// the callback asks to stop; the store's read error.
[[nodiscard]] Result AccumulateHistogram(const engine::ImageHeader& image,
                                         engine::ImageHeader& histogram);

// out[i] = (counts[0] + ... + counts[i]) x 255 / total, truncated; the identity when
// nothing was counted.
void BuildEqualisationTable(const uint16_t counts[256], uint8_t out[256]);

// The curve of a state: the equalisation tables of the three channels averaged entry by
// entry, then stretched so that entry 0 becomes 0 and entry 255 255 when they differ.
void ComputeEqualisationCurve(const HistogramState& state, uint8_t curve[256]);

// Installs the header's curve as the processor's three tone curves (new blocks; brightness
// and contrast 0), when a processor is given, and stores a copy as the document's
// histogram curve, when the header's status has a document. 0; -1025 when the header has
// no state; -1007 without memory.
[[nodiscard]] Result BuildEqualisationCurves(const engine::ImageHeader& histogram,
                                             ColorProcessor* processor);

// The histogram step after the counting: builds the curves, frees the counts, marks the
// histogram header done, replaces the plan's first colour processor by one built for
// the plan's source and destination stages after the writer's re-open, and runs the next
// step. Its result, or the error of the curves, the re-open or the processor (-1025 for
// a plan without a processor slot).
[[nodiscard]] Result EqualiseHistogramStage(engine::ProcessingPlan* plan,
                                            engine::ImageHeader* histogram,
                                            ColorProcessor* processor);

}  // namespace krpls::raster
