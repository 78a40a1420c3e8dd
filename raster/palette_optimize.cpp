/*
 * Fits a palette to a stored picture and converts the picture to it before the rest of the plan
 * runs. The plan step counts the stored rows into a histogram hung on the stage header's
 * filterState, reduces that to at most 2^bits entries, and writes the stage's palette into a new
 * store. It then prepares the output for that palette and reads the old store again from its
 * start, band by band, to fill the new one. The histogram must exist before counting and is freed
 * as soon as the palette is made. The colour tree at the end is a separate reducer that works on
 * its nodes and a leaf budget held by the caller; the histogram path does not use it.
 */
#include "raster/palette_optimize.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/plan_steps.h"
#include "engine/region_steps.h"
#include "raster/band.h"

namespace krpls::raster {

using engine::ImageHeader;

namespace {

// On the destination while its writer re-opens: the display builds its output palette
// from the source's palette.
constexpr uint16_t kStagePaletteFromSource = 0x0400;

// Each deleter matches one allocator: plain blocks go back through MemFree, OpFile items through
// OpFileFreeItem and cloned headers through FreeImageHeader. A pointer put into the wrong holder
// would be released by the wrong allocator.
struct MemFreer {
  void operator()(void* p) const { (void)core::MemFree(p); }
};
struct ItemFreer {
  void operator()(void* p) const { (void)core::OpFileFreeItem(p); }
};
using ItemPtr = std::unique_ptr<void, ItemFreer>;
struct CloneFreer {
  void operator()(ImageHeader* h) const { engine::FreeImageHeader(h); }
};
using ClonePtr = std::unique_ptr<ImageHeader, CloneFreer>;

// The descriptor test matters to the callers: once this returns true they dereference
// op->descriptor without another check.
bool IsImageStore(const core::OpFile* op) {
  return op && (op->flags & core::kOpFileMemory) && (op->flags & core::kOpFileImageStore) &&
         op->descriptor;
}

// The store's palette and how many entries its block really holds.
struct StorePalette {
  const uint8_t* colours = nullptr;
  uint32_t entries = 0;
};

StorePalette PaletteOfStore(const core::ImageDescriptor& store) {
  StorePalette palette;
  if (!store.palette) return palette;
  palette.colours = store.palette;
  palette.entries = 256;
  // The block may be smaller than 256 entries: 48 usable bytes give 48 / 3 = 16 entries. A
  // reported size of 0 leaves the count at 256.
  if (const size_t usable = core::MemUsableSize(store.palette)) {
    palette.entries = std::min<uint32_t>(palette.entries, static_cast<uint32_t>(usable / 3));
  }
  return palette;
}

void CountIndex(ColorHistogram15& histogram, const StorePalette& palette, uint32_t index) {
  // Pixel data can hold indices past the palette's end; they are left out of the count. With no
  // palette entries is 0, so this also keeps the null colours pointer from being read.
  if (index >= palette.entries) return;
  const uint8_t* colour = palette.colours + size_t{3} * index;
  CountColor(histogram, colour[0], colour[1], colour[2]);
}

void CountRow(ColorHistogram15& histogram, const StorePalette& palette, const uint8_t* row,
              uint32_t width, uint32_t bits) {
  // Stores of 8 bits or fewer are counted through their palette, 24-bit rows directly. A row of
  // another depth adds nothing, so a picture made only of such rows ends with distinct at 0, which
  // MedianCutPalette answers with an error.
  switch (bits) {
    case 24:
      CountColorRow24(histogram, row, width);
      break;
    case 8:
      for (uint32_t i = 0; i < width; ++i) CountIndex(histogram, palette, row[i]);
      break;
    case 4:
      // High nibble first; the padding nibble of an odd width is no pixel.
      for (uint32_t i = 0; i < width; ++i)
        CountIndex(histogram, palette, (i & 1) ? row[i / 2] & 0x0F : row[i / 2] >> 4);
      break;
    case 1:
      // Both colours of a 1-bit picture matter, whatever its pixels.
      CountIndex(histogram, palette, 0);
      CountIndex(histogram, palette, 1);
      break;
    default:
      break;
  }
}

uint16_t& CodeCount(ColorHistogram15& histogram, uint16_t code) {
  // The mask keeps a stray high bit from indexing past the tables and relies on kColorCodeCount
  // being a power of two. The counts lie in two blocks, so the upper codes are rebased by
  // kColorCodeHalf.
  code &= kColorCodeCount - 1;
  return code < kColorCodeHalf ? histogram.lowCounts[code]
                               : histogram.highCounts[code - kColorCodeHalf];
}

// The slot of the hash that holds colour, or the empty one where it would go.
uint32_t OwnColorSlot(const OwnColorList& own, uint32_t colour) {
  // The multiplication spreads the colour over 32 bits and the shift keeps the top 9, a slot from
  // 0 to 511. A slot stores the position in colors plus one, so 5 means colors[4] and 0 means
  // empty. Probing goes on linearly until a match or an empty slot, so the table must never fill
  // up or an absent colour would loop forever.
  uint32_t slot = (colour * 2654435761u) >> 23;  // 9 bits: kExactColorSlots
  while (own.slots[slot] != 0 && own.colors[own.slots[slot] - 1] != colour)
    slot = (slot + 1) % kExactColorSlots;
  return slot;
}

// Adds colour to the histogram's own colours unless it is there; once they no longer
// fit, the list is given up for good.
void NoteExactColor(ColorHistogram15& histogram, uint32_t colour) {
  OwnColorList& own = histogram.own;
  const uint32_t slot = OwnColorSlot(own, colour);
  if (own.slots[slot] != 0) return;
  // A count one above the limit is the mark for a list given up; ExactColorsFit rejects it because
  // it exceeds the limit. Callers test OwnColorsCounted first: a new colour arriving after the
  // mark would be written behind the last entry.
  if (own.count == kExactColorLimit) {
    own.count = kExactColorLimit + 1;
    return;
  }
  own.colors[own.count] = colour;
  // The count is raised before it is stored, so the slot gets position plus one and never the 0
  // that means empty.
  own.slots[slot] = static_cast<uint16_t>(++own.count);
}

// Whether the picture's own colours were counted and n entries hold them all.
bool ExactColorsFit(const ColorHistogram15& histogram, uint32_t n) {
  // With a 4-bit stage n is 16: 16 own colours fit, 17 do not. A count of 0 means no own colours
  // were noted, and the median cut is used.
  return histogram.own.count != 0 && histogram.own.count <= std::min(n, kExactColorLimit);
}

void FillExactPalette(const ColorHistogram15& histogram, uint8_t* palette) {
  // Entry i is own colour i, in the order the colours were first met. OwnColorIndexBand relies on
  // this: it writes the list position as the pixel's index, so sorting the palette here would
  // recolour the picture.
  for (uint32_t i = 0; i < histogram.own.count; ++i) {
    const uint32_t colour = histogram.own.colors[i];
    palette[3 * i] = static_cast<uint8_t>(colour >> 16);
    palette[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
    palette[3 * i + 2] = static_cast<uint8_t>(colour);
  }
}

uint32_t PaletteEntriesFor(const ImageHeader& stage) {
  return stage.bitsPerPixel >= 16 ? 65536u : uint32_t{1} << stage.bitsPerPixel;
}

// --- Median cut ---

struct ColorEntry {
  uint16_t code;
  uint16_t count;
};
static_assert(sizeof(ColorEntry) == 4);

// A range of the colour list, both ends included, with the sum of its counts and its place in the
// splitting order. The boxes together always cover the whole list without overlap.
struct MedianCutBox {
  uint16_t first;
  uint16_t last;
  uint32_t total;
  uint32_t key;
};

uint32_t Channel(uint16_t code, int axis) {
  // A code holds red in bits 10 to 14, green in bits 5 to 9 and blue in bits 0 to 4. For 0x7C00
  // axis 0 shifts by 10 and gives 31, while axes 1 and 2 give 0.
  return (code >> (10 - 5 * axis)) & 0x1F;  // 0 red, 1 green, 2 blue
}

int CompareRed(const void* a, const void* b) {
  // The channels are made signed before subtracting, since an unsigned difference would wrap for a
  // smaller left side. Entries with the same channel value compare equal, whatever their other
  // channels are.
  return static_cast<int>(Channel(static_cast<const ColorEntry*>(a)->code, 0)) -
         static_cast<int>(Channel(static_cast<const ColorEntry*>(b)->code, 0));
}
int CompareGreen(const void* a, const void* b) {
  return static_cast<int>(Channel(static_cast<const ColorEntry*>(a)->code, 1)) -
         static_cast<int>(Channel(static_cast<const ColorEntry*>(b)->code, 1));
}
int CompareBlue(const void* a, const void* b) {
  return static_cast<int>(Channel(static_cast<const ColorEntry*>(a)->code, 2)) -
         static_cast<int>(Channel(static_cast<const ColorEntry*>(b)->code, 2));
}

uint32_t BoxKey(const ColorEntry* list, uint32_t first, uint32_t last, uint32_t total) {
  uint32_t largest = 0;
  for (uint32_t i = first; i <= last; ++i) largest = std::max<uint32_t>(largest, list[i].count);
  // The key is the number of pixels outside the box's most frequent code. Counts 5, 3 and 2 give
  // 10 - 5 = 5, and a box of one code gives 0. A box ruled by one colour is therefore split late,
  // even when it holds many pixels.
  return total - largest;
}

void InsertBox(std::vector<MedianCutBox>& boxes, const MedianCutBox& box) {
  // Keeps the boxes in ascending key order, a new box going before others of the same key.
  // MedianCutPalette depends on the order, as it looks for its next box from the back.
  auto at = std::find_if(boxes.begin(), boxes.end(),
                         [&](const MedianCutBox& other) { return other.key >= box.key; });
  boxes.insert(at, box);
}

// Red unless green or blue is strictly wider; blue only when wider than both.
int SplitAxis(const ColorEntry* list, const MedianCutBox& box) {
  // The bounds start inverted, so the first entry sets both. The box must hold at least one entry,
  // otherwise the unsigned differences below would wrap.
  uint32_t low[3] = {31, 31, 31};
  uint32_t high[3] = {0, 0, 0};
  for (uint32_t i = box.first; i <= box.last; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      const uint32_t value = Channel(list[i].code, axis);
      low[axis] = std::min(low[axis], value);
      high[axis] = std::max(high[axis], value);
    }
  }
  const uint32_t red = high[0] - low[0];
  const uint32_t green = high[1] - low[1];
  const uint32_t blue = high[2] - low[2];
  if (blue > red && blue > green) return 2;
  if (green > red) return 1;
  return 0;
}

void SplitBox(ColorEntry* list, std::vector<MedianCutBox>& boxes, size_t index) {
  // A copy, because the erase and the inserts below move the elements of the vector. The box must
  // hold at least two entries; the caller picks only such boxes, and with a single one no cut
  // could leave an entry on both sides.
  const MedianCutBox box = boxes[index];
  // The order must match the axis numbers of Channel and SplitAxis: red, green, blue. Sorting
  // touches only this box's range, so the ranges of the other boxes stay valid.
  static constexpr core::SortCompare kCompare[3] = {CompareRed, CompareGreen, CompareBlue};
  core::SortArray(list + box.first, box.last - box.first + 1u, sizeof(ColorEntry),
                  kCompare[SplitAxis(list, box)]);
  // The cut falls after entry k, where the running sum first reaches half the pixels. Counts 3, 2
  // and 6 give half = 5 and sums 3, 5: k stops at the second entry, and the halves hold 5 and 6
  // pixels.
  const uint32_t half = box.total >> 1;
  uint32_t sum = 0;
  uint32_t k = box.first;
  for (; k <= box.last; ++k) {
    sum += list[k].count;
    if (sum >= half) break;
  }
  k = std::min<uint32_t>(k, box.last);
  // If more than half of entry k lies beyond the middle, it goes to the upper box. Counts 4, 4 and
  // 2 give half = 5 and stop at sum 8; the overshoot is 3 and 4 < 6, so k steps back and the
  // halves hold 4 and 6. The first entry never steps back, as the lower box would be empty.
  if (k != box.first && list[k].count < 2u * (sum - half)) {
    sum -= list[k].count;
    --k;
  }
  // Both halves must hold an entry: a cut at the last entry moves back by one.
  if (k == box.last) {
    sum -= list[k].count;
    --k;
  }
  MedianCutBox a{box.first, static_cast<uint16_t>(k), sum, 0};
  MedianCutBox b{static_cast<uint16_t>(k + 1), box.last, box.total - sum, 0};
  a.key = BoxKey(list, a.first, a.last, a.total);
  b.key = BoxKey(list, b.first, b.last, b.total);
  boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(index));
  InsertBox(boxes, a);
  InsertBox(boxes, b);
}

uint8_t Widen5(uint64_t value) {
  // The value is eight times a 5-bit average, at most 248; its top three bits fill the low ones so
  // that full intensity reaches 255: 248 | 7. Averages keep their fraction: one pixel each of 10
  // and 11 gives 21 * 8 / 2 = 84, which becomes 84 | 2 = 86.
  const auto byte = static_cast<uint8_t>(value);
  return static_cast<uint8_t>(byte | (byte >> 5));
}

// Count-weighted averages in 64 bits: eight times a weighted sum reaches 38 bits.
void FillPalette(const ColorEntry* list, const std::vector<MedianCutBox>& boxes, uint32_t n,
                 uint8_t* palette) {
  // Palette entries follow the box order, the smallest key first. With fewer boxes than n, the
  // entries behind the last box are not written here.
  for (size_t b = 0; b < boxes.size() && b < n; ++b) {
    uint64_t count = 0;
    uint64_t sums[3] = {0, 0, 0};
    for (uint32_t i = boxes[b].first; i <= boxes[b].last; ++i) {
      count += list[i].count;
      for (int axis = 0; axis < 3; ++axis)
        sums[axis] += uint64_t{list[i].count} * Channel(list[i].code, axis);
    }
    if (count == 0) break;
    for (int axis = 0; axis < 3; ++axis) palette[3 * b + axis] = Widen5(sums[axis] * 8 / count);
  }
}

}  // namespace

// --- Histogram ---

ColorHistogram15* ColorHistogramOf(const ImageHeader& header) {
  // The cast is unchecked, so filterState of a header passed here must hold a histogram or NULL.
  return static_cast<ColorHistogram15*>(header.filterState);
}

Result AllocColorHistogram(ImageHeader* header) {
  if (!header) return kErrInternal;
  auto* histogram = static_cast<ColorHistogram15*>(core::MemAlloc(sizeof(ColorHistogram15)));
  if (!histogram) return kErrOutOfMemory;
  // Only lastExact and the two tables are set here. The remaining fields and all counts rely on
  // MemAlloc handing out zeroed memory.
  histogram->lastExact = kNoExactColor;
  histogram->lowCounts = static_cast<uint16_t*>(core::MemAlloc(kColorCodeHalf * sizeof(uint16_t)));
  histogram->highCounts = static_cast<uint16_t*>(core::MemAlloc(kColorCodeHalf * sizeof(uint16_t)));
  if (!histogram->lowCounts || !histogram->highCounts) {
    if (histogram->lowCounts) (void)core::MemFree(histogram->lowCounts);
    if (histogram->highCounts) (void)core::MemFree(histogram->highCounts);
    (void)core::MemFree(histogram);
    return kErrInsufficientMemory;
  }
  // The header owns the histogram from here on, until FreeColorHistogram. An earlier filterState
  // is overwritten, not freed; on failure it is left as it was.
  header->filterState = histogram;
  return kOk;
}

void FreeColorHistogram(ImageHeader* header) {
  ColorHistogram15* histogram = header ? ColorHistogramOf(*header) : nullptr;
  if (!histogram) return;
  (void)core::MemFree(histogram->lowCounts);
  (void)core::MemFree(histogram->highCounts);
  (void)core::MemFree(histogram);
  // Clearing the pointer makes a second call do nothing, so error paths may call this whether or
  // not a histogram was made.
  header->filterState = nullptr;
}

void CountColorCode(ColorHistogram15& histogram, uint16_t code) {
  uint16_t& count = CodeCount(histogram, code);
  // The distinct counter rises only when a count leaves 0, and MedianCutPalette sizes its list by
  // it. Counts stop at kMaxColorCount: a wrap to 0 would make the code vanish from the list and be
  // counted as distinct twice.
  if (count == 0) ++histogram.distinct;
  if (count < kMaxColorCount) ++count;
}

void CountColorRow24(ColorHistogram15& histogram, const uint8_t* row, uint32_t width) {
  // The index lives outside both loops: the first one ends in the middle of a row when the own
  // colours no longer fit, and the second goes on with the next pixel.
  uint32_t i = 0;
  // While the picture's own colours are kept, a run of one colour is looked up once.
  uint32_t previous = kNoExactColor;
  // Set by the first pixel, because no packed 24-bit colour may equal kNoExactColor. Pixels of the
  // same run then raise the count through this pointer without a new look-up.
  uint16_t* count = nullptr;
  for (; i < width && OwnColorsCounted(histogram); ++i, row += 3) {
    const uint32_t colour = uint32_t{row[2]} << 16 | uint32_t{row[1]} << 8 | row[0];
    if (colour != previous) {
      previous = colour;
      count = &CodeCount(histogram, ColorCode15(row[2], row[1], row[0]));
      if (*count == 0) ++histogram.distinct;
      // Kept in step with CountColor, which skips the list for a colour equal to the last one
      // noted.
      histogram.lastExact = colour;
      NoteExactColor(histogram, colour);
    }
    if (*count < kMaxColorCount) ++*count;
  }
  // Once a photograph's colours no longer fit, only the codes are counted.
  for (; i < width; ++i, row += 3) CountColorCode(histogram, ColorCode15(row[2], row[1], row[0]));
}

void CountColor(ColorHistogram15& histogram, uint8_t red, uint8_t green, uint8_t blue) {
  // The code is counted for every pixel, while the own-colour list below is only asked when the
  // colour changes.
  CountColorCode(histogram, ColorCode15(red, green, blue));
  const uint32_t colour = uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
  // Neighbouring pixels mostly repeat a colour; a photograph leaves the list at once.
  if (colour == histogram.lastExact || !OwnColorsCounted(histogram)) return;
  histogram.lastExact = colour;
  NoteExactColor(histogram, colour);
}

// Needs the stage's histogram from AllocColorHistogram and reads the store from its first row.
// After an error or a cancel the histogram keeps the rows counted so far and still belongs to the
// stage, so the caller frees it.
Result CountImageColors15(const ImageHeader& image, ImageHeader& stage) {
  ColorHistogram15* histogram = ColorHistogramOf(stage);
  if (!histogram) return kErrInternal;
  core::OpFile* op = image.opFile;
  if (!IsImageStore(op)) return kErrImageStore;
  const core::ImageDescriptor& store = *op->descriptor;
  if (!store.rowBuffer) return kErrImageStore;
  // The store's own palette is used, not the header's, since the indices in its rows refer to that
  // one.
  const StorePalette palette = PaletteOfStore(store);
  Result r = core::OpFileSeek(op, 0);
  for (uint32_t y = 0; !r && y < store.height; ++y) {
    r = core::ImageStoreReadRowData(op, store.rowBuffer, store.rowBytes);
    if (r) break;
    CountRow(*histogram, palette, store.rowBuffer, store.width, store.bitsPerPixel);
    engine::UpdateStoreProgress(&image, kPaletteProgressId);
    // Asked after each row; a non-zero answer ends the loop with kErrUserAbort.
    if (stage.progress && stage.progress(stage.status)) r = kErrUserAbort;
  }
  return r;
}

// The new palette replaces the pointer in the stage without freeing the old buffer;
// OptimizeImagePalette keeps that pointer aside. On every error the stage's palette is left
// unchanged.
Result MedianCutPalette(ImageHeader& stage) {
  ColorHistogram15* histogram = ColorHistogramOf(stage);
  if (!histogram) return kErrInternal;
  const uint32_t distinct = histogram->distinct;
  if (distinct == 0) return kErrInsufficientMemory;
  std::unique_ptr<ColorEntry[], MemFreer> list(
      static_cast<ColorEntry*>(core::MemAlloc(distinct * sizeof(ColorEntry))));
  if (!list) return kErrInsufficientMemory;
  uint32_t used = 0;
  uint32_t total = 0;
  // Codes are visited in ascending order and those without pixels skipped. The test on used also
  // keeps writes inside the list, which was sized by distinct.
  for (uint32_t code = 0; code < kColorCodeCount && used < distinct; ++code) {
    const uint16_t count = code < kColorCodeHalf ? histogram->lowCounts[code]
                                                 : histogram->highCounts[code - kColorCodeHalf];
    if (!count) continue;
    list[used++] = {static_cast<uint16_t>(code), count};
    total += count;
  }
  histogram->total = total;
  if (used == 0) return kErrInsufficientMemory;

  const uint32_t n = PaletteEntriesFor(stage);
  // A picture whose own colours fit keeps them; cutting would round them to their codes.
  const bool exact = ExactColorsFit(*histogram, n);
  // One box over the whole list to start with. Its key does not matter while it is alone.
  std::vector<MedianCutBox> boxes{{0, static_cast<uint16_t>(used - 1), total, total}};
  // Each pass replaces one box by two, so i = 1 up to n - 1 ends with at most n boxes. For a 4-bit
  // stage that is 15 splits and 16 boxes.
  for (uint32_t i = 1; !exact && i < n; ++i) {
    if (stage.progress && stage.progress(stage.status)) return kErrUserAbort;
    // Searches from the largest key down for a box of more than one code. If none is left, every
    // code has its own box and the palette gets fewer than n colours.
    size_t index = boxes.size();
    while (index > 0 && boxes[index - 1].first == boxes[index - 1].last) --index;
    if (index == 0) break;
    SplitBox(list.get(), boxes, index - 1);
  }

  // Sized for the full depth even when fewer colours are found, so each index of a stage of up to
  // 8 bits has an entry.
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} * n));
  if (!palette) return kErrOutOfMemory;
  if (exact) {
    FillExactPalette(*histogram, palette);
  } else {
    FillPalette(list.get(), boxes, n, palette);
  }
  stage.palette = palette;
  return kOk;
}

// --- Re-conversion ---

Result CreateBandWritingPlan(ImageHeader* stage, engine::ProcessingPlan** plan) {
  *plan = nullptr;
  // The plan under construction stays with a local owner until the last allocation has succeeded.
  // On failure it is freed here and the caller sees NULL.
  engine::ProcessingPlan* own = nullptr;
  Result r = engine::CreatePlan(&own);
  if (r) return r;
  std::unique_ptr<engine::ProcessingPlan, void (*)(engine::ProcessingPlan*)> ownPlan(
      own, engine::FreePlan);
  // Has to come before the lines below, which write slot 0 of the stage arrays.
  r = engine::GrowPlanStageArrays(own);
  if (r) return r;
  own->headers[0] = stage;
  own->kinds[0] = 0;
  own->stageCount = 1;
  // The first step stands for this pass; the second writes each converted band.
  r = engine::AddPlanStep(own, engine::AsStepHandler(engine::PassRecordStep), 8, 2, 0, 0);
  if (!r) r = engine::AddPlanStep(own, engine::AsStepHandler(engine::PassRecordStep), 8, 2, 0, 0);
  if (!r) r = engine::AddEndStep(own);
  if (r) return r;
  own->records = static_cast<void**>(core::MemAlloc(engine::kPlanRecordSlots * sizeof(void*)));
  if (!own->records) return kErrInsufficientMemory;
  // Processing starts at the first step, so the cursor is set only after the steps have been
  // added.
  own->cursor = static_cast<engine::PlanStep*>(core::ListHead(own->steps));
  *plan = ownPlan.release();
  return kOk;
}

namespace {

// A packed band of 24-bit pixels as indices of the given depth: each pixel's place in
// the picture's own colours, which is its palette entry. NULL when the band is no
// 24-bit band or memory is short.
void* OwnColorIndexBand(void* band, const OwnColorList& own, uint8_t bits) {
  std::span<uint8_t> payload(static_cast<uint8_t*>(band), core::OpFileItemLength(band));
  PackedBandHeader header;
  PackedBandDesc in{};
  // Only bands of storage code 5 are taken, whose pixels are read below as four bytes each: blue,
  // green, red and one that is ignored.
  if (ReadPackedBandHeader(payload, &header) || InitPackedBandDesc(payload, &in) ||
      in.storageCode != 5)
    return nullptr;
  size_t bytes = 0;
  if (PackedBandPayloadBytes(header.width, header.rows, bits, &bytes)) return nullptr;
  ItemPtr item(core::OpFileAllocItem(core::kOpPackedBand, bytes));
  if (!item) return nullptr;
  std::span<uint8_t> outPayload(static_cast<uint8_t*>(item.get()), bytes);
  PackedBandDesc out{};
  if (WritePackedBandHeader({header.x0, header.firstRow, header.width, header.rows, bits},
                            outPayload) ||
      InitPackedBandDesc(outPayload, &out))
    return nullptr;
  for (uint32_t r = 0; r < header.rows; ++r) {
    const auto y = static_cast<uint16_t>(header.firstRow + static_cast<int32_t>(r));
    const uint8_t* pixel = PackedBandRow(in, y);
    uint8_t* row = PackedBandRow(out, y);
    // Runs of one colour need one hash look-up. The start value matches no pixel, so the first
    // pixel of a row is looked up afresh.
    uint32_t previous = kNoExactColor;
    uint32_t index = 0;
    for (uint32_t x = 0; x < header.width; ++x, pixel += 4) {
      const uint32_t colour = uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
      if (colour != previous) {
        previous = colour;
        // The slot holds the position plus one, hence the subtraction. A colour missing from the
        // list becomes index 0.
        const uint16_t held = own.slots[OwnColorSlot(own, colour)];
        index = held ? held - 1u : 0u;
      }
      // Indices are packed from the high bits down. At 4 bits, pixel 2 has bit = 8 and goes to
      // byte 1 shifted by 4, and pixel 3 has bit = 12 and goes to byte 1 shifted by 0. The bits
      // are only ORed in, so the rows must start out zeroed, and the depth must divide 8 so that
      // no index crosses a byte.
      const uint32_t bit = x * bits;
      row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | index << (8 - bits - bit % 8));
    }
  }
  return item.release();
}

// RequantizeImage; with the picture's own colours (the palette holds them in their
// order) a 24-bit store goes over as their indices, so that no colour cell of the
// processor's look-up can join two of them.
Result Requantize(engine::ProcessingPlan* plan, ImageHeader* image, ImageHeader* stage,
                  const OwnColorList* ownColors) {
  if (!plan || !image || !stage || !IsImageStore(image->opFile) || !IsImageStore(stage->opFile))
    return kErrInternal;
  // Replaces the image's tag, which OptimizeImagePalette set on the stage for the preview, by that
  // of the plan's last header.
  if (const ImageHeader* last = engine::PlanLastHeader(plan))
    std::memcpy(stage->tag, last->tag, sizeof stage->tag);
  const core::ImageDescriptor& store = *image->opFile->descriptor;
  ClonePtr copy(engine::CloneImageHeader(image));
  if (!copy) return kErrInsufficientMemory;
  // Both sides get the store's geometry and the packed raster layout, as the loop below passes
  // whole bands over and never clips or shifts them.
  for (ImageHeader* header : {stage, copy.get()}) {
    header->flags = static_cast<uint16_t>(
        (header->flags & ~(engine::kHeaderVector | engine::kHeaderPlanarBands)) |
        engine::kHeaderRaster | engine::kHeaderPackedBands);
    header->originX = store.x0;
    header->originY = store.firstRow;
    header->width = store.width;
    header->height = store.height;
  }
  copy->bitsPerPixel = static_cast<uint8_t>(store.bitsPerPixel);
  copy->palette = store.palette;
  if (store.palette) copy->paletteFlags |= engine::kPalettePresent;
  // Indices make sense only for a 24-bit source going to a stage that has a palette. Otherwise the
  // bands are handed over as they were read.
  const bool byIndex = ownColors && store.bitsPerPixel == 24 && stage->bitsPerPixel <= 8;
  ClonePtr indexed;
  ImageHeader* from = copy.get();
  if (byIndex) {
    // The processor must be told what it really receives: bands at the stage's depth with the
    // stage's palette, not the 24-bit pixels of the store.
    indexed.reset(engine::CloneImageHeader(copy.get()));
    if (!indexed) return kErrInsufficientMemory;
    indexed->bitsPerPixel = stage->bitsPerPixel;
    indexed->palette = stage->palette;
    indexed->paletteFlags |= engine::kPalettePresent;
    indexed->blackIndex = stage->blackIndex;
    indexed->whiteIndex = stage->whiteIndex;
    from = indexed.get();
  }

  engine::ProcessingPlan* own = nullptr;
  Result r = CreateBandWritingPlan(stage, &own);
  if (r) return r;
  std::unique_ptr<engine::ProcessingPlan, void (*)(engine::ProcessingPlan*)> ownPlan(
      own, engine::FreePlan);

  ColorProcessor* processor = nullptr;
  r = engine::BuildPlanColorProcessor(own, from, stage, &processor);
  if (r) return r;
  std::unique_ptr<ColorProcessor, void (*)(ColorProcessor*)> ownProcessor(
      processor, engine::FreePlanColorProcessor);

  core::OpFile* input = image->opFile;
  r = core::OpFileSeek(input, 0);
  while (!r) {
    // NULL stands for the end of the store as well as for a read failure. The file's error code
    // tells them apart: 0 ends the loop as a success.
    ItemPtr band(core::OpFileReadItem(input));
    if (!band) {
      r = core::OpFileGetError(input);
      break;
    }
    if (core::OpFileItemOperator(band.get()) != core::kOpPackedBand) {
      r = kErrInternal;
      break;
    }
    ItemPtr indices;
    if (byIndex) {
      indices.reset(OwnColorIndexBand(band.get(), *ownColors, stage->bitsPerPixel));
      if (!indices) {
        r = kErrInsufficientMemory;
        break;
      }
    }
    // The conversion gets the address of this local, so band and indices keep their own pointers
    // and free their items at the end of the pass.
    void* record = byIndex ? indices.get() : band.get();
    r = engine::ConvertPlanRowBlock(&record, from, stage, processor);
  }
  if (r) return r;
  // Released by hand, because the rest of the plan runs inside RunNextStep below. Left to their
  // scope, the copies, the helper plan and the processor would stay allocated until all of it had
  // returned.
  indexed.reset();
  copy.reset();
  ownPlan.reset();
  ownProcessor.reset();
  r = engine::FinishImageStore(stage->opFile);
  if (r) return r;
  engine::KeepFirstStageOpFile(plan, image);
  // The following steps read the converted store, so the plan is switched over only once that
  // store is finished.
  engine::SetPlanOpFile(plan, stage->opFile);
  return engine::RunNextStep(plan);
}

}  // namespace

Result RequantizeImage(engine::ProcessingPlan* plan, ImageHeader* image, ImageHeader* stage) {
  return Requantize(plan, image, stage, nullptr);
}

namespace {

// The stage's own store of image's geometry at the stage's depth, holding the new
// palette, which the stage then reads from the store.
Result OpenPaletteStore(engine::ProcessingPlan* plan, const ImageHeader& image,
                        ImageHeader* stage) {
  const core::ImageDescriptor& store = *image.opFile->descriptor;
  core::OpFile* op = nullptr;
  Result r = engine::OpenStageImageStore(store.x0, store.firstRow, store.width, store.height,
                                         stage->bitsPerPixel, store.itemBytes, &op);
  if (r) return r;
  // The new store must be attached first: CopyStorePalette is given nothing but the stage and
  // finds its target through it.
  engine::ReplaceStageOpFile(plan, stage, op);
  stage->paletteFlags |= engine::kPalettePresent;
  // Holds the palette that was cut while it is copied. If the store has its own copy, the stage
  // points there and this buffer is freed on return; if not, it is handed back to the stage. The
  // stage has a usable palette either way, also when copying fails.
  std::unique_ptr<uint8_t, MemFreer> cut(stage->palette);
  r = engine::CopyStorePalette(stage, stage);
  stage->palette = op->descriptor->palette ? op->descriptor->palette : cut.release();
  return r;
}

}  // namespace

Result OptimizeImagePalette(engine::ProcessingPlan* plan, ImageHeader* image, ImageHeader* stage) {
  if (!plan || !image || !stage) return kErrInternal;
  uint8_t* previous = stage->palette;
  Result r = MedianCutPalette(*stage);
  std::optional<OwnColorList> ownColors;
  if (const ColorHistogram15* histogram = ColorHistogramOf(*stage);
      !r && histogram && ExactColorsFit(*histogram, PaletteEntriesFor(*stage))) {
    // Copied out because the histogram is freed next, while the list is still needed to turn
    // pixels into indices in the conversion at the end.
    ownColors = histogram->own;
  }
  FreeColorHistogram(stage);
  if (r) return r;
  if (!IsImageStore(image->opFile)) {
    (void)core::MemFree(stage->palette);
    // Without a store there is nothing to convert, so the stage gets back the palette it came
    // with.
    stage->palette = previous;
    return kErrImageStore;
  }
  r = OpenPaletteStore(plan, *image, stage);
  if (r) return r;

  if (plan->processors && plan->processorCount) {
    // This processor was made for the old source. Its slot is cleared at once so that an early
    // return below leaves no pointer to freed memory in the plan.
    engine::FreePlanColorProcessor(plan->processors[0]);
    plan->processors[0] = nullptr;
  }
  engine::ResetPaletteState();
  std::memcpy(stage->tag, image->tag, sizeof stage->tag);

  ImageHeader* destination = engine::GetPlanStageByKind(plan, engine::kPlanOutput);
  if (!destination) return kErrInternal;
  destination->stageFlags |= kStagePaletteFromSource;
  r = engine::RunPlanPreview(plan, stage, destination);
  // Cleared before the result is looked at, so that a failed preview does not leave the flag on
  // the destination.
  destination->stageFlags &= static_cast<uint16_t>(~kStagePaletteFromSource);
  if (r) return r;

  // Built after the preview, from the stage with its new palette to the output. It takes the
  // cleared slot and belongs to the plan; without a slot it is freed here and the step fails.
  ColorProcessor* fresh = nullptr;
  if (engine::BuildPlanColorProcessor(plan, stage, destination, &fresh) || !fresh)
    return kErrInsufficientMemory;
  if (plan->processors && plan->processorCount) {
    plan->processors[0] = fresh;
  } else {
    engine::FreePlanColorProcessor(fresh);
    return kErrInternal;
  }
  const engine::HostServices& host = engine::GetHostServices();
  if (host.viewIsPrinting && host.viewIsPrinting(destination->status)) engine::ResetPaletteState();
  return Requantize(plan, image, stage, ownColors ? &*ownColors : nullptr);
}

// --- Plan step ---

Result CreatePaletteStageHeader(engine::ProcessingPlan* plan, const ImageHeader* header,
                                ImageHeader** out) {
  *out = nullptr;
  if (!plan || !header) return kErrInternal;
  // The stage list frees the stage's header on its own: it owns nothing of the original.
  ImageHeader* copy = engine::CloneStageHeader(header);
  if (!copy) return kErrOutOfMemory;
  copy->opFile = nullptr;
  if (Result r = engine::SetPlanStageByKind(plan, copy, engine::kPlanPalette)) {
    // The stage list did not take the header, so it is still owned here.
    engine::DestroyImageHeader(copy);
    return r;
  }
  *out = copy;
  return kOk;
}

Result OptimizePaletteStep(engine::ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                           void* /*record*/) {
  if (!plan || !input) return kErrInternal;
  // The work is done on a copy of the input header, which lives until OptimizeImagePalette returns
  // and so through the rest of the plan.
  ClonePtr copy(engine::CloneHeaderForStore(input));
  if (!copy) return kErrOutOfMemory;
  // An output passed in is used first, then a palette stage the plan already has. A new one is
  // made only when both are missing, so running the step again reuses the stage.
  if (!output) output = engine::FindPlanStageByKind(plan, engine::kPlanPalette);
  if (!output) {
    Result r = CreatePaletteStageHeader(plan, copy.get(), &output);
    if (r) return r;
  }
  // A direct-colour destination has no palette to fit: the picture goes on as it is.
  if (const ImageHeader* destination = engine::PlanDestinationHeader(plan);
      destination && destination->bitsPerPixel > 8 && IsImageStore(input->opFile)) {
    engine::SetPlanOpFile(plan, input->opFile);
    return engine::RunNextStep(plan);
  }
  // The destination's depth decides the palette size: 4 bits give 16 entries, 8 bits 256. Without
  // a destination the stage keeps its own depth.
  if (const ImageHeader* destination = engine::PlanDestinationHeader(plan))
    output->bitsPerPixel = destination->bitsPerPixel;
  Result r = AllocColorHistogram(output);
  if (!r) r = CountImageColors15(*copy, *output);
  if (r) {
    FreeColorHistogram(output);
    return r;
  }
  return OptimizeImagePalette(plan, copy.get(), output);
}

void InstallPaletteOptimizeSteps(engine::PlanServices& services) {
  services.optimizePaletteStep = OptimizePaletteStep;
}

// --- Colour tree ---

namespace {

struct FoldCandidate {
  OctreeState* node = nullptr;
  uint32_t leaves = 0;
};

bool IsLeaf(const OctreeState* node) {
  // A node is a leaf by its count alone, not by its depth or its children. Colours must therefore
  // be inserted with a count above 0; a leaf with 0 would be overlooked by counting, merging and
  // output.
  return node->count != 0;
}

FoldCandidate FindFoldCandidate(OctreeState* node) {
  if (IsLeaf(node)) return {};
  FoldCandidate best;
  for (OctreeState* child : node->children) {
    if (!child) continue;
    const FoldCandidate answer = FindFoldCandidate(child);
    if (!answer.node) continue;
    // The deepest candidate wins, as folding there joins the closest colours; at equal depth the
    // one with fewer leaves, then the lower slot. The answer may be this very node, because a
    // child names its parent.
    if (!best.node || answer.node->depth > best.node->depth ||
        (answer.node->depth == best.node->depth && answer.leaves < best.leaves)) {
      best = answer;
    }
  }
  if (best.node) return best;
  if (node->parent) {
    // Reached when no child offers a candidate, as for a node whose children are all leaves. The
    // parent is offered, so its whole subtree is folded, but only if that joins more than one
    // leaf; otherwise the search goes on one level up.
    const uint32_t leaves = CountTreeLeaves(node->parent);
    if (leaves > 1) return {node->parent, leaves};
  }
  return {};
}

[[nodiscard]] Result InsertColor(OctreeState* node, const uint8_t colour[3], uint32_t count) {
  while (node->depth < kOctreeLeafDepth) {
    // Components are 5-bit values and each level uses one bit, the highest first. At depth 0 the
    // shift is 4, so the colour (16, 0, 31) takes bits 1, 0, 1 and goes to slot 5.
    const int shift = 4 - node->depth;
    const int slot = ((colour[0] >> shift) & 1) << 2 | ((colour[1] >> shift) & 1) << 1 |
                     ((colour[2] >> shift) & 1);
    OctreeState*& child = node->children[slot];
    if (!child) {
      child = static_cast<OctreeState*>(core::MemAlloc(sizeof(OctreeState)));
      if (!child) return kErrInsufficientMemory;
      child->depth = static_cast<uint8_t>(node->depth + 1);
      child->parent = node;
    }
    node = child;
  }
  std::memcpy(node->colour, colour, 3);
  // The count is replaced, not added to, when the colour already has a leaf. After a failed
  // allocation above, the nodes made so far stay linked in the tree and are freed with it.
  node->count = count;
  return kOk;
}

struct LeafSums {
  uint64_t count = 0;
  uint64_t weighted[3] = {0, 0, 0};
  uint32_t leaves = 0;
};

void SumLeaves(const OctreeState* node, LeafSums& sums) {
  if (IsLeaf(node)) {
    // Sums are kept in 64 bits, since a subtree can join many leaves whose counts and weighted
    // colours add up.
    sums.count += node->count;
    for (int k = 0; k < 3; ++k) sums.weighted[k] += uint64_t{node->count} * node->colour[k];
    ++sums.leaves;
    return;
  }
  for (const OctreeState* child : node->children)
    if (child) SumLeaves(child, sums);
}

// Unlinks node from its parent and frees it, then every ancestor left empty (never the
// root).
void DetachAndFree(OctreeState* node) {
  // Never call this for the root, whose parent is NULL. The slot is cleared before freeing,
  // because FreeColorTree does not unlink the node it is given.
  OctreeState* parent = node->parent;
  for (OctreeState*& slot : parent->children)
    if (slot == node) slot = nullptr;
  FreeColorTree(node);
  while (parent->parent && std::none_of(std::begin(parent->children), std::end(parent->children),
                                        [](const OctreeState* c) { return c != nullptr; })) {
    OctreeState* empty = parent;
    parent = parent->parent;
    for (OctreeState*& slot : parent->children)
      if (slot == empty) slot = nullptr;
    (void)core::MemFree(empty);
  }
}

void CollectLeaves(OctreeState* node, std::vector<OctreeState*>& leaves) {
  if (IsLeaf(node)) {
    leaves.push_back(node);
    return;
  }
  for (OctreeState* child : node->children)
    if (child) CollectLeaves(child, leaves);
}

// The average is rounded up: three pixels of 10 and one of 11 give (41 + 3) / 4 = 11. The sum of
// counts must not be 0. Larger sums are capped, so that a merged leaf has a count in the range of
// a 16-bit one.
void MergeInto(const LeafSums& sums, uint8_t colour[3], uint32_t* merged) {
  for (int k = 0; k < 3; ++k)
    colour[k] = static_cast<uint8_t>((sums.weighted[k] + sums.count - 1) / sums.count);
  *merged = sums.count >= 65536 ? kMaxColorCount : static_cast<uint32_t>(sums.count);
}

// Folding the root would free the tree the caller holds: the two leaves of lowest count
// become one leaf instead. False when the tree has fewer than two leaves.
bool MergeLowestLeaves(OctreeState* root, uint8_t colour[3], uint32_t* merged, uint32_t* freed) {
  std::vector<OctreeState*> leaves;
  CollectLeaves(root, leaves);
  if (leaves.size() < 2) return false;
  // A stable sort, so leaves of equal count merge in tree order.
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const OctreeState* a, const OctreeState* b) { return a->count < b->count; });
  LeafSums sums;
  SumLeaves(leaves[0], sums);
  SumLeaves(leaves[1], sums);
  // Both leaves are summed before either is freed. Freeing the first cannot take the second with
  // it, as only ancestors without children are removed.
  DetachAndFree(leaves[0]);
  DetachAndFree(leaves[1]);
  MergeInto(sums, colour, merged);
  *freed = 2;
  return true;
}

}  // namespace

uint32_t CountTreeLeaves(const OctreeState* node) {
  // Accepting NULL lets the loop below pass empty child slots straight on.
  if (!node) return 0;
  if (IsLeaf(node)) return 1;
  uint32_t leaves = 0;
  for (const OctreeState* child : node->children) leaves += CountTreeLeaves(child);
  return leaves;
}

// The budget is the number of leaves that may still be added. With a budget of 1 the insertion
// brings it to 0; folding three leaves raises it to 3, and putting the merged leaf back leaves 2.
// When a fold happens, colour is overwritten with the merged colour, so the caller must not expect
// its value to survive.
Result AddColorToTree(OctreeState* root, uint8_t colour[3], uint16_t count, int16_t* budget) {
  if (!root || !colour || !budget) return kErrInternal;
  Result r = InsertColor(root, colour, count);
  if (r) return r;
  --*budget;
  if (*budget > 0) return kOk;

  uint32_t merged = 0;
  uint32_t freed = 0;
  const FoldCandidate candidate = FindFoldCandidate(root);
  if (candidate.node && candidate.node != root) {
    LeafSums sums;
    // The sums have to be taken before the subtree is freed; they are all that is left of its
    // colours.
    SumLeaves(candidate.node, sums);
    DetachAndFree(candidate.node);
    MergeInto(sums, colour, &merged);
    freed = sums.leaves;
  } else if (!MergeLowestLeaves(root, colour, &merged, &freed)) {
    // With fewer than two leaves there is nothing to join: the new colour stays and the budget is
    // not raised.
    return kOk;
  }
  *budget = static_cast<int16_t>(*budget + static_cast<int32_t>(freed));
  // The leaves were just freed, so the merged leaf's path may need new nodes; a shortage
  // only loses that one leaf.
  (void)InsertColor(root, colour, merged);
  --*budget;
  return kOk;
}

void EmitTreePalette(const OctreeState* node, uint8_t** cursor) {
  if (!node || !cursor) return;
  if (IsLeaf(node)) {
    // Scales a 5-bit component to 8 bits, so 31 becomes 248. Leaves come out in slot order, three
    // bytes each; the caller's buffer must have room for CountTreeLeaves entries, and the cursor
    // ends behind the last one.
    for (int k = 0; k < 3; ++k) (*cursor)[k] = static_cast<uint8_t>(node->colour[k] << 3);
    *cursor += 3;
    return;
  }
  for (const OctreeState* child : node->children) EmitTreePalette(child, cursor);
}

void FreeColorTree(OctreeState* node) {
  if (!node) return;
  // Children go first, since their pointers are read from the node. The parent's slot is not
  // cleared, so for a subtree the caller has to unlink it.
  for (OctreeState* child : node->children) FreeColorTree(child);
  (void)core::MemFree(node);
}

}  // namespace krpls::raster
