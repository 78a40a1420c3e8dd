/*
 * Builds stage headers with their own OpFiles, keeps image stores and their palettes, and copies
 * the rows of one store into a 24-bit store at reduced colour precision. A store is reached
 * through its header's opFile, and its descriptor holds the size, first row, depth and palette
 * that the helpers work from. Ownership runs through the plan: retainedFlag, retainedStore and
 * retainedPalette record what must outlive a stage, and a replaced OpFile is closed only after the
 * stages, the retained store and the stage list have been searched for it. Palettes given to a
 * store are fresh copies, so the caller's palette stays with the caller.
 */
#include "engine/region_steps.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/stage_list.h"

namespace krpls::engine {
namespace {

constexpr size_t kPaletteEntryBytes = 3;
constexpr uint32_t kMaxPaletteEntries = 256;

// Bytes of a palette of 2^bits entries (256 entries above 8 bits).
size_t PaletteBytes(unsigned bitsPerPixel) {
  // Depths above 8 are capped, so 4 bits give 3 << 4 = 48 bytes and 24 bits give 3 << 8 = 768.
  const unsigned bits = std::min(bitsPerPixel, 8u);
  return kPaletteEntryBytes << bits;
}

// How many bytes of a palette buffer may be read when `wanted` are asked for: a block
// of ours also tells its own size.
size_t ReadablePaletteBytes(const uint8_t* palette, size_t wanted) {
  // A usable size of 0 means the block's length is unknown, and the caller then vouches for
  // `wanted` bytes. Otherwise the size is cut to whole entries: 50 usable bytes allow 48.
  const size_t usable = core::MemUsableSize(palette);
  if (usable == 0) return wanted;
  return std::min(wanted, usable / kPaletteEntryBytes * kPaletteEntryBytes);
}

// A new block of `bytes` holding what palette has of them, the rest black; NULL when
// memory is short.
uint8_t* CopyPaletteBlock(const uint8_t* palette, size_t bytes) {
  auto* copy = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!copy) return nullptr;
  const size_t readable = ReadablePaletteBytes(palette, bytes);
  std::memcpy(copy, palette, readable);
  std::memset(copy + readable, 0, bytes - readable);
  return copy;
}

// The store takes over the block and frees it with MemFree at the next change, so palette must
// come from MemAlloc or be NULL. Handing in the block it already has frees nothing.
void GiveStorePaletteBlock(core::OpFile* store, uint8_t* palette) {
  core::ImageDescriptor& d = *store->descriptor;
  if (d.palette && d.palette != palette) (void)core::MemFree(d.palette);
  d.palette = palette;
}

// `except` leaves out the header whose own pointer is being changed, so only other holders count.
bool PlanStageHolds(const ProcessingPlan* plan, const core::OpFile* op, const ImageHeader* except) {
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    const ImageHeader* stage = plan->headers[i];
    if (stage && stage != except && stage->opFile == op) return true;
  }
  return false;
}

bool ListHolds(const StageList* list, const core::OpFile* op) {
  if (!list) return false;
  if (list->source && list->source->opFile == op) return true;
  if (list->destination && list->destination->opFile == op) return true;
  return list->retainedStore == op;
}

// On success the header and its new OpFile belong to the plan; on any error both are released here
// and *out stays NULL.
Result CreateStageHeader(ProcessingPlan* plan, const ImageHeader* header, uint16_t opFlags,
                         uint16_t stageBit, ImageHeader** out) {
  *out = nullptr;
  if (!plan || !header) return kErrInternal;
  // What the original owns stays with it: the list frees this header on its own.
  ImageHeader* copy = CloneStageHeader(header);
  if (!copy) return kErrOutOfMemory;
  copy->stageFlags &= static_cast<uint16_t>(~kStageCropRect);
  // Cleared before the open so that the new header never shares the original's OpFile, not even
  // when the open fails.
  copy->opFile = nullptr;
  Result r = core::OpFileOpen(&copy->opFile, opFlags);
  if (r) {
    DestroyImageHeader(copy);
    return r;
  }
  // The header joins the plan last, so every earlier failure can be undone without touching the
  // plan.
  r = SetPlanStageByKind(plan, copy, stageBit);
  if (r) {
    (void)core::OpFileClose(copy->opFile);
    DestroyImageHeader(copy);
    return r;
  }
  *out = copy;
  return kOk;
}

// The default ReadPercentWord source with that id, or NULL.
ProgressSource* PercentWordSource(const ImageHeader* header, int16_t id) {
  if (!header) return nullptr;
  ProgressSource* source = FindProgressSource(header->status, id);
  // The check on `percent` guards the cast in UpdateStoreProgress: arg is taken as a 16-bit word
  // only when ReadPercentWord is the function that reads it.
  if (!source || source->percent != ReadPercentWord || !source->arg) return nullptr;
  return source;
}

Result PollProgress(const ImageHeader* header) {
  if (header->progress && header->progress(header->status)) return kErrUserAbort;
  return kOk;
}

// The mask keeps the top bits of each 8-bit component: depth 15 keeps five, so 0xB7 becomes 0xB0.
// Depth 16 uses the same five bits for all three components, green included. 0 means the depth has
// no reduction, which ConvertImageStoreRows refuses.
uint8_t ComponentMask(unsigned bitsPerPixel) {
  switch (bitsPerPixel) {
    case 9:
      return 0xE0;
    case 12:
      return 0xF0;
    case 15:
    case 16:
      return 0xF8;
    case 18:
      return 0xFC;
    default:
      return 0;
  }
}

// One stored row as blue, green, red bytes per pixel.
void ExpandStoredRow(const uint8_t* row, const core::ImageDescriptor& d, const uint8_t* palette,
                     uint32_t paletteEntries, uint8_t* out) {
  const uint32_t width = d.width;
  if (d.bitsPerPixel == 24) {
    std::memcpy(out, row, size_t{width} * 3);
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t index = 0;
    if (d.bitsPerPixel == 8) {
      index = row[x];
    } else if (d.bitsPerPixel == 4) {
      // The left pixel sits in the high half of the byte: 0x5A gives index 5, then 10.
      index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
    } else {
      // The leftmost pixel is the highest bit: 0x80 sets pixel 0 only.
      index = (row[x / 8] >> (7 - (x & 7))) & 1;
    }
    uint8_t* pixel = out + size_t{x} * 3;
    // An index past the readable entries, or a missing palette, gives black instead of a read
    // beyond the block.
    if (palette && index < paletteEntries) {
      const uint8_t* entry = palette + size_t{index} * kPaletteEntryBytes;
      // Palette entries run red, green, blue while pixels run blue, green, red, hence the reversed
      // order.
      pixel[0] = entry[2];
      pixel[1] = entry[1];
      pixel[2] = entry[0];
    } else {
      std::memset(pixel, 0, 3);
    }
  }
}

}  // namespace

// --- Stage headers ---

Result CreateStageRasterStore(ProcessingPlan* plan, const ImageHeader* header, ImageHeader** out) {
  return CreateStageHeader(plan, header, core::kOpFileMemory, kPlanSize, out);
}

Result CreateCropStageHeader(ProcessingPlan* plan, const ImageHeader* header, ImageHeader** out) {
  const bool debug = header && header->tags && core::GetTag(header->tags, kOptionDebug);
  const uint16_t flags = debug ? static_cast<uint16_t>(core::kOpFileMemory | core::kOpFileKeepTemp)
                               : core::kOpFileMemory;
  return CreateStageHeader(plan, header, flags, kPlanCrop, out);
}

// --- Image stores ---

bool IsImageStoreHeader(const ImageHeader* header) {
  // Callers dereference the descriptor right after this test, so it has to be part of the answer.
  const core::OpFile* op = header ? header->opFile : nullptr;
  return op && (op->flags & core::kOpFileMemory) && (op->flags & core::kOpFileImageStore) &&
         op->descriptor;
}

Result OpenStageImageStore(int32_t x0, int32_t firstRow, int32_t width, int32_t height,
                           uint8_t bitsPerPixel, uint16_t itemBytes, core::OpFile** store) {
  *store = nullptr;
  // The store's fields and the band items it hands out are 16 bits.
  if (width <= 0 || width > 0xFFFF || height <= 0 || height > 0xFFFF || x0 < INT16_MIN ||
      x0 > INT16_MAX || firstRow < INT16_MIN || firstRow > INT16_MAX || bitsPerPixel == 0) {
    return kErrValueOutOfBounds;
  }
  core::OpFile* op = nullptr;
  Result r = core::OpFileOpen(&op, core::kOpFileMemory | core::kOpFileImageStore);
  if (r) return r;
  // The column goes in the low half and the row in the high half: x0 = -2 and firstRow = 5 give
  // 0x0005FFFE. Without the 16-bit casts a negative x0 would fill the row's half with ones.
  const uint32_t origin =
      static_cast<uint16_t>(x0) | (uint32_t{static_cast<uint16_t>(firstRow)} << 16);
  // An itemBytes of 0 selects kDefaultBufferSize.
  r = core::ImageStoreOpen(op, origin, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                           bitsPerPixel, 0, itemBytes ? itemBytes : kDefaultBufferSize);
  if (r) {
    (void)core::OpFileClose(op);
    return r;
  }
  *store = op;
  return kOk;
}

// The result of the flush itself is dropped; the answer is the store's pending error, read after
// the flush. A failed seek returns before the flush.
Result FinishImageStore(core::OpFile* store) {
  Result r = core::OpFileSeek(store, 0);
  if (r) return r;
  (void)core::ImageStoreFlushRow(store);
  return core::OpFileGetError(store);
}

// The header gets its new OpFile in every case. The former one is closed only when nothing else in
// the plan or its stage list holds it; without a plan the holders cannot be checked, so it stays
// open.
void ReplaceStageOpFile(ProcessingPlan* plan, ImageHeader* header, core::OpFile* op) {
  core::OpFile* former = header->opFile;
  header->opFile = op;
  if (!former || former == op || !plan) return;
  if (PlanStageHolds(plan, former, header) || former == plan->retainedStore ||
      ListHolds(plan->stageList, former)) {
    return;
  }
  (void)core::OpFileClose(former);
}

void KeepFirstStageOpFile(ProcessingPlan* plan, ImageHeader* header) {
  if (!plan || !header || !header->opFile) return;
  core::OpFile* op = header->opFile;
  // The first store to arrive is retained and stays open. Later ones fall through and are closed
  // unless still in use. CopyStorePaletteOnce may have set the flag already, and the store it
  // recorded is then recognised below.
  if (!plan->retainedFlag) {
    plan->retainedFlag = 1;
    plan->retainedStore = op;
    return;
  }
  const ImageHeader* last = PlanLastHeader(plan);
  // A list source that holds op took it from an earlier stage of this run (SetPlanOpFile)
  // and takes the next stage's store next: that keeps nothing.
  const StageList* list = plan->stageList;
  const bool listKeeps =
      list && ((list->destination && list->destination->opFile == op) || list->retainedStore == op);
  if (op == plan->retainedStore || (last && last->opFile == op) || listKeeps) return;
  // Several stages may share the OpFile, so each pointer to it is cleared before the close;
  // otherwise a later step could use or close it again.
  for (uint16_t i = 0; i < plan->stageCount; ++i) {
    if (plan->headers[i] && plan->headers[i]->opFile == op) plan->headers[i]->opFile = nullptr;
  }
  header->opFile = nullptr;
  (void)core::OpFileClose(op);
}

Result CopyStorePaletteOnce(ProcessingPlan* plan, const ImageHeader* header) {
  if (!plan || plan->retainedPalette || !IsImageStoreHeader(header)) return kOk;
  core::OpFile* store = header->opFile;
  // The retained palette must belong to the retained store, so a different store's palette is not
  // taken.
  if (plan->retainedFlag && plan->retainedStore != store) return kOk;
  const uint8_t* palette = store->descriptor->palette;
  if (!palette) return kOk;
  // Only a block that tells its size is copied, cut to whole entries: 770 bytes give 768. An
  // unknown size ends the call with kOk and nothing retained.
  const size_t bytes = core::MemUsableSize(palette) / kPaletteEntryBytes * kPaletteEntryBytes;
  if (bytes == 0) return kOk;
  uint8_t* copy = CopyPaletteBlock(palette, bytes);
  if (!copy) return kErrOutOfMemory;
  plan->retainedPalette = copy;
  plan->retainedFlag = 1;
  plan->retainedStore = store;
  return kOk;
}

// Does nothing when the header has no matching progress source.
void UpdateStoreProgress(const ImageHeader* header, int16_t id) {
  if (ProgressSource* source = PercentWordSource(header, id)) {
    *static_cast<int16_t*>(source->arg) = static_cast<int16_t>(GetOpFilePercent(header->opFile));
  }
}

// Without a usable palette in `header` the store keeps the one it has, whereas SetStorePalette
// with NULL removes it. The size follows the header's depth, not the store's.
Result CopyStorePalette(const ImageHeader* header, ImageHeader* storeHeader) {
  if (!IsImageStoreHeader(storeHeader)) return kErrInternal;
  if (!header || !header->palette || !(header->paletteFlags & kPalettePresent) ||
      header->bitsPerPixel == 0 || header->bitsPerPixel > 8) {
    return kOk;
  }
  uint8_t* copy = CopyPaletteBlock(header->palette, PaletteBytes(header->bitsPerPixel));
  if (!copy) return kErrOutOfMemory;
  GiveStorePaletteBlock(storeHeader->opFile, copy);
  return kOk;
}

Result SetStorePalette(const uint8_t* palette, ImageHeader* storeHeader) {
  if (!IsImageStoreHeader(storeHeader)) return kErrInternal;
  core::OpFile* store = storeHeader->opFile;
  if (!palette) {
    GiveStorePaletteBlock(store, nullptr);
    return kOk;
  }
  const unsigned bits = store->descriptor->bitsPerPixel;
  // The copy is made before the store's old block is released, so palette may be the store's
  // current one, and a failed allocation leaves the store unchanged.
  uint8_t* copy = CopyPaletteBlock(palette, bits <= 8 ? PaletteBytes(bits) : PaletteBytes(8));
  if (!copy) return kErrOutOfMemory;
  GiveStorePaletteBlock(store, copy);
  return kOk;
}

// Reads each input row, expands it to three bytes per pixel, masks the components and writes it to
// the output. dstHeader's depth only selects the mask; its store must be 24 bits and at least as
// large as the input. Output rows below the input's height are not written.
Result ConvertImageStoreRows(ImageHeader* storeHeader, ImageHeader* dstHeader) {
  if (!IsImageStoreHeader(storeHeader) || !IsImageStoreHeader(dstHeader) ||
      storeHeader->opFile == dstHeader->opFile) {
    return kErrInternal;
  }
  const uint8_t mask = ComponentMask(dstHeader->bitsPerPixel);
  if (mask == 0) return kErrInternal;
  core::OpFile* input = storeHeader->opFile;
  core::OpFile* output = dstHeader->opFile;
  const core::ImageDescriptor& in = *input->descriptor;
  const core::ImageDescriptor& out = *output->descriptor;
  if (out.bitsPerPixel != 24 || out.width < in.width || out.height < in.height) {
    return kErrInternal;
  }
  const uint8_t* palette =
      (storeHeader->paletteFlags & kPalettePresent) ? storeHeader->palette : nullptr;
  // Stays 0 for inputs above 8 bits or without a palette, so indexed pixels without one come out
  // black.
  uint32_t entries = 0;
  if (palette && in.bitsPerPixel <= 8) {
    entries = static_cast<uint32_t>(ReadablePaletteBytes(palette, PaletteBytes(in.bitsPerPixel)) /
                                    kPaletteEntryBytes);
    entries = std::min(entries, kMaxPaletteEntries);
  }
  std::vector<uint8_t> row(in.rowBytes);
  // Zeroed once, and only the first pixelBytes are rewritten per row, so pixels to the right of a
  // narrower input stay black.
  std::vector<uint8_t> converted(out.rowBytes, 0);
  const size_t pixelBytes = size_t{in.width} * 3;
  for (int32_t i = 0; i < in.height; ++i) {
    Result r = core::ImageStoreSeekRow(input, in.firstRow + i, 0);
    if (!r) r = core::ImageStoreReadRowData(input, row.data(), row.size());
    if (r) return r;
    ExpandStoredRow(row.data(), in, palette, entries, converted.data());
    for (size_t b = 0; b < pixelBytes; ++b) converted[b] &= mask;
    // Rows pair by their offset from each store's first row: with first rows 10 and 0, input row
    // 12 goes to output row 2.
    r = core::ImageStoreSeekRow(output, out.firstRow + i, 0);
    if (r) return r;
    if (core::OpFileWriteRaw(output, converted.data(), converted.size()) < 0) {
      return core::OpFileGetError(output);
    }
    // The percentage is updated before the poll so that the callback sees the row just written. An
    // abort leaves the rows written so far in the output.
    UpdateStoreProgress(storeHeader, kRasterSourceProgressId);
    r = PollProgress(storeHeader);
    if (r) return r;
  }
  return core::OpFileGetError(output);
}

}  // namespace krpls::engine
