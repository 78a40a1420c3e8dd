/*
 * Equalises a picture's levels in two passes: the rows of its image store are tallied into three
 * 256-entry tables, and their running sums become one tone curve. The tables hang on a stage
 * header's filterState slot, so AllocHistograms must run before AccumulateHistogram, and the curve
 * must be built before FreeHistograms drops them. EqualiseHistogramStage does the second half: it
 * writes the curve into the document, discards the old colour processor, builds a new one and goes
 * on with the plan.
 */
#include "raster/histogram.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/region_steps.h"
#include "raster/color_processor.h"

namespace krpls::raster {

using engine::ImageHeader;

namespace {

constexpr size_t kCurveBytes = 256;

// Lets a unique_ptr hold a MemAlloc block, so the row buffer is released on every way out of the
// counting.
struct MemFreer {
  void operator()(void* p) const { (void)core::MemFree(p); }
};

// The palette the counting reads and how many entries it holds: a palette from MemAlloc
// may be shorter than its depth allows.
struct CountPalette {
  const uint8_t* colours = nullptr;
  uint32_t entries = 0;
};

// The header's palette wins over the store's. With neither, entries stays 0 and CountIndex then
// counts nothing.
CountPalette PaletteOf(const ImageHeader& image, const core::ImageDescriptor& store) {
  CountPalette palette;
  if ((image.paletteFlags & engine::kPalettePresent) && image.palette) {
    palette.colours = image.palette;
    palette.entries = uint32_t{1} << std::min<uint32_t>(image.bitsPerPixel, 8);
  } else if (store.palette) {
    palette.colours = store.palette;
    palette.entries = 256;
  }
  // A size of 0 leaves the count as set above. Otherwise the block limits it: 48 usable bytes hold
  // 16 colours, even where 8 bits would allow 256.
  if (const size_t usable = core::MemUsableSize(palette.colours)) {
    palette.entries = std::min<uint32_t>(palette.entries, static_cast<uint32_t>(usable / 3));
  }
  return palette;
}

void CountColour(HistogramState& state, uint8_t red, uint8_t green, uint8_t blue) {
  CountPaletteIndex(state.red, red);
  CountPaletteIndex(state.green, green);
  CountPaletteIndex(state.blue, blue);
}

void CountIndex(HistogramState& state, const CountPalette& palette, uint32_t index) {
  // This check also covers a missing palette, whose entry count is 0, so colours is not read then.
  if (index >= palette.entries) return;
  const uint8_t* colour = palette.colours + size_t{3} * index;
  CountColour(state, colour[0], colour[1], colour[2]);
}

void CountRow(HistogramState& state, const CountPalette& palette, const uint8_t* row,
              uint32_t width, uint32_t bits) {
  switch (bits) {
    case 24:
      // The row stores blue, green, red, so the bytes are passed on in reverse.
      for (uint32_t i = 0; i < width; ++i, row += 3) CountColour(state, row[2], row[1], row[0]);
      break;
    case 8:
      for (uint32_t i = 0; i < width; ++i) CountIndex(state, palette, row[i]);
      break;
    case 4:
      // High nibble first; the padding nibble of an odd width is no pixel.
      for (uint32_t i = 0; i < width; ++i) {
        // Pixels 2 and 3 share byte 1: pixel 2 is its high nibble, pixel 3 its low one.
        CountIndex(state, palette, (i & 1) ? row[i / 2] & 0x0F : row[i / 2] >> 4);
      }
      break;
    // Other depths add nothing; with all tables empty the curve later comes out as the identity.
    default:
      break;
  }
}

bool IsImageStore(const core::OpFile* op) {
  return op && (op->flags & core::kOpFileMemory) && (op->flags & core::kOpFileImageStore) &&
         op->descriptor;
}

}  // namespace

// The slot is untyped and the cast unchecked, so call this only for a header whose filterState is
// empty or holds histogram counts.
HistogramState* HistogramOf(const ImageHeader& header) {
  return static_cast<HistogramState*>(header.filterState);
}

Result AllocHistograms(ImageHeader* header) {
  if (!header) return kErrInternal;
  auto* state = static_cast<HistogramState*>(core::MemAlloc(sizeof(HistogramState)));
  if (!state) return kErrOutOfMemory;
  // A negative width is taken as 0, which still gives each work row one entry.
  const size_t entries = static_cast<size_t>(std::max<int32_t>(header->width, 0)) + 1;
  state->workCounts = static_cast<uint16_t*>(core::MemAlloc(entries * sizeof(uint16_t)));
  state->workValues = static_cast<int32_t*>(core::MemAlloc(entries * sizeof(int32_t)));
  // Either row may be the one that failed. The header's slot is set only after both exist, so a
  // failure leaves it as it was.
  if (!state->workCounts || !state->workValues) {
    (void)core::MemFree(state->workCounts);
    (void)core::MemFree(state->workValues);
    (void)core::MemFree(state);
    return kErrInsufficientMemory;
  }
  header->filterState = state;
  return kOk;
}

void FreeHistograms(ImageHeader* header) {
  HistogramState* state = header ? HistogramOf(*header) : nullptr;
  if (!state) return;
  (void)core::MemFree(state->workCounts);
  (void)core::MemFree(state->workValues);
  (void)core::MemFree(state);
  header->filterState = nullptr;
}

void CountPaletteIndex(uint16_t* table, uint32_t value) {
  uint16_t& count = table[value & 0xFF];
  // Holding at the maximum keeps a very common level from wrapping to 0 and looking rare.
  if (count != kMaxHistogramCount) ++count;
}

Result AccumulateHistogram(const ImageHeader& image, ImageHeader& histogram) {
  HistogramState* state = HistogramOf(histogram);
  if (!state) return kErrInternal;
  core::OpFile* op = image.opFile;
  if (!IsImageStore(op)) return kErrImageStore;
  const core::ImageDescriptor& store = *op->descriptor;
  const CountPalette palette = PaletteOf(image, store);
  // No row is read here. With a black and white palette each table has a 1 at levels 0 and 255, so
  // the running sums give 127 up to level 254 and 255 at the end; stretched, the curve is 0
  // everywhere except 255 at level 255.
  if (store.bitsPerPixel == 1) {
    // Two colours tell everything a 1-bit picture's curve needs.
    for (uint32_t index = 0; index < 2; ++index) CountIndex(*state, palette, index);
    return kOk;
  }

  std::unique_ptr<uint8_t[], MemFreer> row(static_cast<uint8_t*>(core::MemAlloc(store.rowBytes)));
  if (!row) return kErrInsufficientMemory;
  Result r = core::ImageStoreSeekRow(op, store.firstRow, 0);
  for (uint32_t i = 0; !r && i < store.height; ++i) {
    r = core::ImageStoreReadRowData(op, row.get(), store.rowBytes);
    if (r) break;
    CountRow(*state, palette, row.get(), store.width, store.bitsPerPixel);
    engine::UpdateStoreProgress(&image, kHistogramProgressId);
    // The callback is polled after the row is counted, so a stop leaves partial counts in the
    // state for the caller to free.
    if (image.progress && image.progress(image.status)) r = kErrUserAbort;
  }
  return r;
}

// Three pixels at level 10 and one at level 200 give total 4: entries 0 to 9 are 0, entries 10 to
// 199 are 3 x 255 / 4 = 191, and the rest are 255.
void BuildEqualisationTable(const uint16_t counts[256], uint8_t out[256]) {
  uint64_t total = 0;
  for (int i = 0; i < 256; ++i) total += counts[i];
  // Nothing counted (a picture of a depth that is not counted) leaves the levels alone.
  if (total == 0) {
    for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(i);
    return;
  }
  uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += counts[i];
    out[i] = static_cast<uint8_t>(sum * 255 / total);
  }
}

void ComputeEqualisationCurve(const HistogramState& state, uint8_t curve[256]) {
  uint8_t red[256];
  uint8_t green[256];
  uint8_t blue[256];
  BuildEqualisationTable(state.red, red);
  BuildEqualisationTable(state.green, green);
  BuildEqualisationTable(state.blue, blue);
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>((red[i] + green[i] + blue[i]) / 3);
  // The tables never fall and each ends at 255, so top is 255 and no entry lies below bottom.
  const int top = curve[255];
  const int bottom = curve[0];
  // A flat curve would divide by zero below, so it is left as it is. Otherwise, with bottom 51, an
  // entry of 153 becomes 102 x 255 / 204 = 127.
  if (top == bottom) return;
  for (int i = 0; i < 256; ++i)
    curve[i] = static_cast<uint8_t>((curve[i] - bottom) * 255 / (top - bottom));
}

Result BuildEqualisationCurves(const ImageHeader& histogram, ColorProcessor* processor) {
  const HistogramState* state = HistogramOf(histogram);
  if (!state) return kErrInternal;
  uint8_t curve[kCurveBytes];
  ComputeEqualisationCurve(*state, curve);

  if (processor) {
    for (uint8_t*& table : processor->adjust.curves) {
      // Each of the curves gets its own block, since each is freed separately. The old one is
      // freed only once its replacement exists, so a failed allocation leaves a valid table in the
      // slot.
      auto* fresh = static_cast<uint8_t*>(core::MemAlloc(kCurveBytes));
      if (!fresh) return kErrInsufficientMemory;
      std::memcpy(fresh, curve, kCurveBytes);
      (void)core::MemFree(table);
      table = fresh;
    }
    processor->brightness = 0;
    processor->contrast = 0;
    // The curves only apply while something is to be adjusted.
    if (processor->adjust.adjustWord == 0) processor->adjust.adjustWord = 1;
  }

  engine::Document* document = histogram.status ? histogram.status->document : nullptr;
  if (!document) return kOk;
  // The document needs its own copy because the processor is freed in EqualiseHistogramStage,
  // while this curve must last until the next one is built.
  auto* copy = static_cast<uint8_t*>(core::MemAlloc(kCurveBytes));
  if (!copy) return kErrInsufficientMemory;
  std::memcpy(copy, curve, kCurveBytes);
  (void)core::MemFree(document->histogram);
  document->histogram = copy;
  return kOk;
}

Result EqualiseHistogramStage(engine::ProcessingPlan* plan, ImageHeader* histogram,
                              ColorProcessor* processor) {
  if (!plan || !histogram) return kErrInternal;
  Result r = BuildEqualisationCurves(*histogram, processor);
  if (r) return r;
  // The curve is finished by now, so the counts can go before the rest of the plan runs.
  FreeHistograms(histogram);
  histogram->done = 1;
  if (!plan->processors || plan->processorCount == 0) return kErrInternal;

  // When the processor argument is this same object, as HistogramStep passes it, it must not be
  // used from here on.
  engine::FreePlanColorProcessor(plan->processors[0]);
  // Cleared at once, so that an error in the two calls below leaves an empty slot and not a freed
  // pointer.
  plan->processors[0] = nullptr;
  ImageHeader* source = engine::GetPlanStageByKind(plan, engine::kPlanSource);
  ImageHeader* destination = engine::GetPlanStageByKind(plan, engine::kPlanOutput);
  r = engine::RunPlanPreview(plan, source, destination);
  if (r) return r;
  ColorProcessor* fresh = nullptr;
  r = engine::BuildPlanColorProcessor(plan, source, destination, &fresh);
  if (r) return r;
  plan->processors[0] = fresh;
  // The remaining steps run inside this call, so their result becomes the result of the histogram
  // step.
  return engine::RunNextStep(plan);
}

}  // namespace krpls::raster
