/*
 * Carries out the plan's raster steps that crop, scale, recolour or change the depth of a picture.
 * The whole-store steps clone the input's header, set up the processor's buffers where needed, and
 * read every band they need from the store into the raster stage; the band steps do the same for
 * the one record they are given. The raster stage runs the plan's next step for each finished
 * band, so a step that pushed bands into a new store finishes with RunStepAfterNext. Steps that
 * build a store also give it to the plan before going on. Clips, layouts and adjusted palettes are
 * set on the clone, so the input stage keeps its own description.
 */
#include "raster/region_steps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/region_steps.h"
#include "engine/stage_list.h"
#include "raster/band.h"
#include "raster/color_adjust.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "raster/palette_maps.h"
#include "raster/raster_stage.h"
#include "raster/row_buffers.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;
using engine::ProcessingPlan;

constexpr uint16_t kPackedRaster = engine::kHeaderRaster | engine::kHeaderPackedBands;
constexpr uint16_t kPlanarRaster = engine::kHeaderRaster | engine::kHeaderPlanarBands;
constexpr uint16_t kBandLayouts = engine::kHeaderPlanarBands | engine::kHeaderPackedBands;
// Payload offsets of the band header's fields. The depth field is one byte in a packed band and a
// 16-bit plane count in a planar one.
constexpr size_t kBandDepthOffset = 8;
constexpr size_t kBandFirstRowOffset = 2;
constexpr size_t kBandRowsOffset = 6;
constexpr size_t kBandPlaneBytesOffset = 10;
// Row buffers reach this far past the wider picture.
constexpr int32_t kRowSlack = 4;
constexpr size_t kGreyRampEntries = 256;
constexpr unsigned kDirectColourBits = 24;

// The three deleters pair each kind of block with the release function of the allocator it came
// from, so that early returns free it. Their result is dropped because a destructor has nobody to
// report it to.
struct ItemFree {
  void operator()(void* payload) const { (void)core::OpFileFreeItem(payload); }
};
using ItemPtr = std::unique_ptr<void, ItemFree>;

struct HeaderCopyFree {
  void operator()(ImageHeader* header) const { engine::FreeImageHeader(header); }
};
using HeaderCopy = std::unique_ptr<ImageHeader, HeaderCopyFree>;

struct BlockFree {
  void operator()(uint8_t* block) const { (void)core::MemFree(block); }
};
using Block = std::unique_ptr<uint8_t, BlockFree>;

// --- Bands ---

uint16_t ReadU16(const void* record, size_t offset) {
  // Assembled from single bytes, low byte first, so the record needs no alignment.
  const auto* bytes = static_cast<const uint8_t*>(record);
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint16_t BandOperator(const void* record) {
  return core::OpFileItemOperator(record) & core::kOpNumberMask;
}

// The record must not be null; both callers test that first. The length test guarantees the header
// fields read elsewhere in this file.
bool IsBandRecord(const void* record) {
  const uint16_t op = BandOperator(record);
  return (op == core::kOpPlanarBand || op == core::kOpPackedBand) &&
         core::OpFileItemLength(record) >= kBandHeaderBytes;
}

// The header flags that describe a band's layout: 0x9 packed, 0x5 planar; -1025 for a
// record that is no band.
Result BandLayoutFlags(const void* record, uint16_t* flags) {
  if (!record || !IsBandRecord(record)) return kErrInternal;
  *flags = BandOperator(record) == core::kOpPackedBand ? kPackedRaster : kPlanarRaster;
  return kOk;
}

// Bits per pixel of a packed band, planes of a planar one.
unsigned BandDepth(const void* record) {
  // A packed band's depth is read as a single byte; reading a word there would take in the byte
  // that follows it.
  if (BandOperator(record) == core::kOpPackedBand) {
    return static_cast<const uint8_t*>(record)[kBandDepthOffset];
  }
  return ReadU16(record, kBandDepthOffset);
}

bool IsPackedBand(const void* record) {
  return BandOperator(record) == core::kOpPackedBand;
}

// A packed band of a header's depth: 24-bit pixels travel as 32.
bool BandDepthMatches(unsigned bandBits, unsigned headerBits) {
  // A 32-bit band therefore fits a 24-bit header, while a 24-bit band does not fit a 32-bit one.
  return bandBits == headerBits || (headerBits == kDirectColourBits && bandBits == 32);
}

// A 1-bit planar band has the rows of a 1-bit packed band: only its operator and the
// bytes-per-plane field change.
void RelabelPacked(void* record) {
  auto* bytes = static_cast<uint8_t*>(record);
  uint16_t word = core::OpFileItemOperator(record);
  // The bits of the operator word outside the number mask are kept. The word lies in the item
  // header, kOpItemHeaderBytes before the payload, so record must point at the start of an item's
  // payload.
  word = static_cast<uint16_t>((word & ~core::kOpNumberMask) | core::kOpPackedBand);
  std::memcpy(bytes - core::kOpItemHeaderBytes, &word, sizeof word);
  bytes[kBandPlaneBytesOffset] = 0;
  bytes[kBandPlaneBytesOffset + 1] = 0;
}

int32_t BandEndRow(const void* record) {
  // The row after the band's last one. The first row is signed and the count is not: a first row
  // stored as 0xFFF6 is -10, and with 30 rows the band ends at 20.
  return static_cast<int16_t>(ReadU16(record, kBandFirstRowOffset)) +
         int32_t{ReadU16(record, kBandRowsOffset)};
}

// --- Headers ---

bool Adjusts(const ColorProcessor& processor) {
  return processor.adjust.adjustWord != 0;
}

// Edges that meet count as empty as well, so a rectangle of zeros reads as no rectangle given.
bool IsRectEmpty(const engine::StageRect& rect) {
  return rect.right <= rect.left || rect.bottom <= rect.top;
}

void SetClip(ImageHeader* header, const engine::StageRect& rect) {
  // CropRect takes bottom before top, unlike StageRect. The flag set with it is what
  // ChooseBandWorker tests first, so the rectangle has no effect on the route without it.
  header->cropRect = engine::CropRect{rect.left, rect.bottom, rect.right, rect.top};
  header->stageFlags |= engine::kStageCropRect;
}

void SetGeometry(ImageHeader* header, const engine::StageRect& rect) {
  header->originX = rect.left;
  header->originY = rect.top;
  header->width = int32_t{rect.right} - rect.left;
  header->height = int32_t{rect.bottom} - rect.top;
}

void TakeGeometry(ImageHeader* header, const ImageHeader& from) {
  header->originX = from.originX;
  header->originY = from.originY;
  header->width = from.width;
  header->height = from.height;
}

// Works in both directions: the copy may have brought the flag along from its input, and a
// leftover one would send its bands to averaging although the processor is not set up for it.
void CarryAreaAverage(ImageHeader* header, const ColorProcessor& processor) {
  if (processor.stageBits & kProcessorAreaAverage) {
    header->stageFlags |= engine::kStageAreaAverage;
  } else {
    header->stageFlags &= static_cast<uint16_t>(~engine::kStageAreaAverage);
  }
}

int32_t RightEdge(const ImageHeader& header) {
  return int32_t{header.originX} + std::max<int32_t>(0, header.width);
}

// Entries for the row buffers of a picture going from one header to the other.
size_t RowBufferCount(const ImageHeader& a, const ImageHeader& b) {
  // Counts right edges, not widths: a picture at x 10 that is 600 wide beside one from 0 to 400
  // needs 610 entries, plus the slack of 4. Negative widths and edges count as 0.
  const int32_t wider = std::max({RightEdge(a), RightEdge(b), int32_t{0}});
  return static_cast<size_t>(wider) + kRowSlack;
}

// A copy of the header's palette (2^bits entries, at most 8 bits) passed through the
// processor's colour adjustment; NULL in *out when the header has none. 0 or -1006.
Result AdjustedPalette(const ImageHeader& header, const ImageHeader& dstHeader,
                       const ColorProcessor& processor, Block* out) {
  out->reset();
  // Deeper pictures keep their colours in the pixels, so there is no palette to adjust. Callers
  // tell this case from a failure by the empty block.
  if (!HeaderHasPalette(header) || header.bitsPerPixel == 0 || header.bitsPerPixel > 8) {
    return kOk;
  }
  // Three bytes an entry: 6 bytes at 1 bit, 768 at 8 bits.
  const size_t bytes = size_t{3} << header.bitsPerPixel;
  // The source is read no further than its own block reaches.
  std::vector<uint8_t> source(bytes, 0);
  const size_t usable = core::MemUsableSize(header.palette);
  // Rounds a short block down to whole entries: 100 usable bytes give 99, which is 33 colours. The
  // entries after them stay black from the zero fill.
  std::memcpy(source.data(), header.palette, usable ? std::min(usable / 3 * 3, bytes) : bytes);
  // A shallow copy whose palette points at the local bytes, so the adjustment reads a full-length
  // palette even where the header's own block is shorter. It is valid inside this function only.
  ImageHeader bounded = header;
  bounded.palette = source.data();
  Block adjusted(static_cast<uint8_t*>(core::MemAlloc(bytes)));
  if (!adjusted) return kErrOutOfMemory;
  std::memcpy(adjusted.get(), source.data(), bytes);
  AdjustPalette(bounded, dstHeader, std::span<uint8_t>(adjusted.get(), bytes), processor.adjust,
                processor.colourMode);
  *out = std::move(adjusted);
  return kOk;
}

// The 256-entry grey ramp (entry i = i, i, i) of an area-averaged output, kept as the
// header's own block.
Result GiveGreyRamp(ImageHeader* header) {
  // Allocated before the header is touched, so running out of memory leaves its palette and depth
  // unchanged.
  auto* ramp = static_cast<uint8_t*>(core::MemAlloc(kGreyRampEntries * 3));
  if (!ramp) return kErrOutOfMemory;
  for (size_t i = 0; i < kGreyRampEntries; ++i) std::memset(ramp + 3 * i, static_cast<int>(i), 3);
  if (header->auxBlock && header->auxBlock == header->palette)
    (void)core::MemFree(header->auxBlock);
  header->auxBlock = ramp;
  // Both pointers name the same block; that equality is how a later call recognises the old one
  // and frees it.
  header->palette = ramp;
  header->bitsPerPixel = 8;
  header->paletteFlags |= engine::kPalettePresent;
  return kOk;
}

// The set-up every region step shares: area averaging carried by the input copy and
// the output it calls for, then row buffers for the wider of input and destination.
Result PrepareConversion(ProcessingPlan* plan, ImageHeader* copy, ImageHeader* output,
                         ColorProcessor* processor) {
  const ImageHeader* destination = engine::PlanDestinationHeader(plan);
  CarryAreaAverage(copy, *processor);
  const bool areaAverage = processor->stageBits & kProcessorAreaAverage;
  if (areaAverage) {
    // One grey or 1-bit side is enough to average into 8-bit grey; otherwise the averages are kept
    // as 24-bit colour.
    const bool grey = processor->colourMode == kColourModeGrey || copy->bitsPerPixel == 1 ||
                      output->bitsPerPixel == 1 || IsGrayPalette(*copy, 0);
    if (grey) {
      Result r = GiveGreyRamp(output);
      if (r) return r;
    } else {
      output->bitsPerPixel = kDirectColourBits;
      // Without the palette flag ChooseBandWorker takes the expansion route for this output, which
      // suits 24-bit pixels.
      output->paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
    }
  }
  const size_t count = RowBufferCount(*copy, destination ? *destination : *output);
  Result r = EnsureRowBuffers(processor->work, processor->method, count);
  // Has to follow the depth decision above: a 24-bit output needs three channel values for each
  // column, grey needs one.
  if (!r && areaAverage) r = AllocRowTables(processor, count, output->bitsPerPixel == 24);
  return r;
}

Result Convert(void* band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor) {
  // Lends out the address of its own parameter, so a worker that points it at another band does
  // not change the caller's pointer, and the caller still frees the band it holds.
  return engine::ConvertPlanRowBlock(&band, src, dst, processor);
}

// Every band of the store behind copy, from its current position, through the raster
// stage; stops after the band that reaches endRow (no limit without one).
Result PushStoreBands(ImageHeader* copy, ImageHeader* output, ColorProcessor* processor,
                      std::optional<int32_t> endRow) {
  core::OpFile* store = copy->opFile;
  for (;;) {
    ItemPtr band(core::OpFileReadItem(store));
    // No item means either the end of the store or a read error; the file's error code tells
    // which, and is 0 at a plain end.
    if (!band) return core::OpFileGetError(store);
    // Taken before the conversion, which gets the band by reference and may alter its header.
    const int32_t reached = BandEndRow(band.get());
    Result r = Convert(band.get(), copy, output, processor);
    if (r) return r;
    engine::UpdateStoreProgress(copy, engine::kRasterSourceProgressId);
    // With an end row of 300 and bands of 64 rows starting at 0, reading stops after the fifth
    // band, which reaches 320. This relies on the bands lying in ascending row order.
    if (endRow && reached >= *endRow) return kOk;
  }
}

Result RewindStore(core::OpFile* store) {
  return core::OpFileSeek(store, 0);
}

// The stage a whole-store step reads when it is given none.
ImageHeader* WholeStoreInput(ProcessingPlan* plan, ImageHeader* input) {
  // The size stage comes before the source, so a picture already cropped or scaled is preferred.
  // The result may be null; both callers check it with IsImageStoreHeader.
  if (input) return input;
  if (ImageHeader* size = engine::FindPlanStageByKind(plan, engine::kPlanSize)) return size;
  return engine::FindPlanStageByKind(plan, engine::kPlanSource);
}

uint16_t StoreItemBytes(const ImageHeader* header) {
  // Prefers the item size the store was built with, then the header's buffer size, then the
  // engine's default.
  if (engine::IsImageStoreHeader(header)) return header->opFile->descriptor->itemBytes;
  return header && header->bufferSize ? header->bufferSize : engine::kDefaultBufferSize;
}

}  // namespace

// --- Whole-store steps ---

namespace {

// Crops and scales the whole store of input into a new store of rect (the store's own
// extent when rect is empty) and hands every stage that store: the body of
// CropToSelectionStep.
Result RenderStoreInto(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                       ColorProcessor* processor, engine::StageRect rect) {
  if (!engine::IsImageStoreHeader(input)) return kErrInternal;
  if (!processor) return kErrInternal;
  // A working copy for the flags and the read position that conversion needs. It shares the
  // input's store, so the store must stay open until the last band has been read.
  HeaderCopy copy(engine::CloneHeaderForStore(input));
  if (!copy) return kErrOutOfMemory;
  const bool created = output == nullptr;
  if (created) {
    Result r = engine::CreateStageRasterStore(plan, copy.get(), &output);
    if (r) return r;
  }
  // Has to come before the store is opened, because area averaging can change the output's depth
  // to 8 or 24 bits, and the store is made with that depth.
  Result r = PrepareConversion(plan, copy.get(), output, processor);
  if (r) return r;
  // rect is a parameter held by value, so filling it in does not alter the plan's own rectangle.
  if (IsRectEmpty(rect)) {
    rect = {copy->originX, copy->originY, static_cast<int16_t>(RightEdge(*copy)),
            static_cast<int16_t>(copy->originY + copy->height)};
  }
  output->flags =
      static_cast<uint16_t>((output->flags & ~engine::kHeaderVector) | engine::kHeaderRaster);
  output->stageFlags &= static_cast<uint16_t>(~engine::kStageCropRect);
  SetGeometry(output, rect);
  // The plan's destination gets the same geometry as the new store, so that later steps find no
  // difference in size left to scale.
  if (ImageHeader* destination = engine::PlanDestinationHeader(plan)) {
    SetGeometry(destination, rect);
  }
  core::OpFile* store = nullptr;
  r = engine::OpenStageImageStore(output->originX, output->originY, output->width, output->height,
                                  output->bitsPerPixel, StoreItemBytes(input), &store);
  if (r) return r;
  // From here on the output writes to the new store. The bands still come from copy->opFile, so
  // reading and writing use different files.
  engine::ReplaceStageOpFile(plan, output, store);
  r = engine::CopyStorePalette(output, output);
  // A stage header of ours describes its own store from now on, whatever becomes of the
  // input's (a palette that came with the stage stays its owner's).
  if (!r && created && store->descriptor->palette) output->palette = store->descriptor->palette;
  if (!r) r = RewindStore(copy->opFile);
  // The step after this one writes every converted band into the new store.
  if (!r) r = PushStoreBands(copy.get(), output, processor, std::nullopt);
  if (r) return r;
  // Needs the copy and its file, and so comes before the reset on the following line.
  engine::KeepFirstStageOpFile(plan, copy.get());
  copy.reset();
  r = engine::FinishImageStore(store);
  if (r) return r;
  engine::SetPlanOpFile(plan, store);
  // The next step has already run once for every band, called by the raster stage as it passed
  // each one on. Running it again here would repeat its work, so the plan goes on with the one
  // behind it.
  return engine::RunStepAfterNext(plan);
}

}  // namespace

Result CropToSelectionStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                           ColorProcessor* processor) {
  if (!plan) return kErrInternal;
  return RenderStoreInto(plan, input, output, processor, plan->sizeRect);
}

Result CropToRegionStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                        ColorProcessor* processor) {
  // This step opens no store of its own: the converted bands go straight to the next step, and no
  // RunStepAfterNext follows.
  if (!plan || !processor || !engine::IsImageStoreHeader(input)) return kErrInternal;
  HeaderCopy copy(engine::CloneHeaderForStore(input));
  if (!copy) return kErrOutOfMemory;
  if (!output) {
    Result r = engine::CreateStageRasterStore(plan, copy.get(), &output);
    if (r) return r;
  }
  ImageHeader* destination = engine::PlanDestinationHeader(plan);
  // A view rectangle sets the size of both output and destination; without one the output follows
  // the destination's existing size.
  if (!IsRectEmpty(plan->viewRect)) {
    SetGeometry(output, plan->viewRect);
    if (destination) SetGeometry(destination, plan->viewRect);
  } else if (destination) {
    TakeGeometry(output, *destination);
  }
  output->stageFlags &= static_cast<uint16_t>(~engine::kStageCropRect);
  // Comes after the geometry, since the row buffers are sized from the destination's right edge.
  Result r = PrepareConversion(plan, copy.get(), output, processor);
  if (!r) r = RewindStore(copy->opFile);
  if (!r) r = PushStoreBands(copy.get(), output, processor, std::nullopt);
  return r;
}

Result MapColorsStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                     ColorProcessor* processor) {
  if (!plan || !processor || !output) return kErrInternal;
  input = WholeStoreInput(plan, input);
  if (!engine::IsImageStoreHeader(input)) return kErrInternal;
  HeaderCopy copy(engine::CloneHeaderForStore(input));
  if (!copy) return kErrOutOfMemory;
  Block palette;
  Result r = AdjustedPalette(*copy, *output, *processor, &palette);
  if (r) return r;
  // The copy borrows the adjusted palette, so the block has to live until the last band is
  // through; the input's own palette is not touched.
  if (palette) copy->palette = palette.get();
  r = RewindStore(copy->opFile);
  // Starts from the first band, as an earlier step may have left the store's position anywhere.
  return r ? r : PushStoreBands(copy.get(), output, processor, std::nullopt);
}

namespace {

// True when each output byte depends on the matching input byte alone: 24 bits on both sides, no
// remapped colours, no inversion, plain colour mode. A remap flag with a count of 0 remaps nothing
// and does not stand in the way.
bool CopiesRowsThroughToneTable(const ImageHeader& copy, const ImageHeader& output,
                                const ColorProcessor& processor) {
  const bool remaps = (processor.adjust.adjustWord & kAdjustRemapOn) &&
                      (processor.adjust.adjustWord & kAdjustRemapCountMask);
  return copy.bitsPerPixel == kDirectColourBits && output.bitsPerPixel == kDirectColourBits &&
         !remaps && !processor.invert && processor.colourMode == kColourModeColour;
}

// The input's store in a new store of the output's depth, which every stage then uses.
Result DeepenIntoNewStore(ProcessingPlan* plan, ImageHeader* input, ImageHeader* copy,
                          ImageHeader* output, ColorProcessor* processor) {
  core::OpFile* store = nullptr;
  Result r = engine::OpenStageImageStore(copy->originX, copy->originY, copy->width, copy->height,
                                         output->bitsPerPixel, StoreItemBytes(input), &store);
  if (r) return r;
  engine::ReplaceStageOpFile(plan, output, store);
  // Three ways to fill the store: a byte table when rows keep their form, the raster stage for
  // outputs of up to 8 or exactly 24 bits, and a plain row conversion for other depths such as 16.
  if (CopiesRowsThroughToneTable(*copy, *output, *processor)) {
    r = CopyImageStoreRows(copy, output, processor);
  } else if (output->bitsPerPixel <= 8 || output->bitsPerPixel == kDirectColourBits) {
    // The step after this one writes every converted band into the new store.
    r = RewindStore(copy->opFile);
    if (!r) r = PushStoreBands(copy, output, processor, std::nullopt);
  } else {
    r = engine::ConvertImageStoreRows(copy, output);
  }
  // The store is finished before the plan is given it, so a later step does not meet one that is
  // half written.
  if (!r) r = engine::FinishImageStore(store);
  if (r) return r;
  engine::KeepFirstStageOpFile(plan, input);
  engine::SetPlanOpFile(plan, store);
  // Done last, once the output's header is final; its palette then goes into its own store.
  return engine::CopyStorePalette(output, output);
}

// The same depth of at most 8 bits: only the palette of the output's store changes.
Result AdjustStorePalette(ProcessingPlan* plan, ImageHeader* input, ImageHeader* copy,
                          ImageHeader* output, ColorProcessor* processor) {
  if (!engine::IsImageStoreHeader(output)) return kErrInternal;
  // Must come before the palette is overwritten below, and a failure here leaves the output's
  // store as it was.
  Result r = engine::CopyStorePaletteOnce(plan, input);
  if (r) return r;
  Block palette;
  r = AdjustedPalette(*copy, *output, *processor, &palette);
  if (r) return r;
  // Without a palette to adjust the store is left alone and the step still succeeds.
  if (palette) {
    // A temporary header that differs from the copy in its palette alone; it serves as the source
    // from which the output's store takes its colours.
    ImageHeader adjusted = *copy;
    adjusted.palette = palette.get();
    r = engine::CopyStorePalette(&adjusted, output);
    if (r) return r;
  }
  engine::SetPlanOpFile(plan, output->opFile);
  return kOk;
}

}  // namespace

Result ChangeDepthStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                       ColorProcessor* processor) {
  if (!plan || !processor || !output) return kErrInternal;
  input = WholeStoreInput(plan, input);
  if (!engine::IsImageStoreHeader(input)) return kErrInternal;
  HeaderCopy copy(engine::CloneHeaderForStore(input));
  if (!copy) return kErrInsufficientMemory;
  // Keeping the store works only if the palette carries the whole change. From 8 to 8 bits the
  // pixels stay and the palette is adjusted; from 8 to 24, or 24 to 24, the pixels have to be
  // written anew. A positioned input also gets a new store.
  const bool newStore = copy->bitsPerPixel > 8 || output->bitsPerPixel != copy->bitsPerPixel ||
                        (input->flags & engine::kHeaderPositioned);
  const Result r = newStore ? DeepenIntoNewStore(plan, input, copy.get(), output, processor)
                            : AdjustStorePalette(plan, input, copy.get(), output, processor);
  if (r) return r;
  // The copy is released before the rest of the plan runs, not after it.
  copy.reset();
  // With a new store the next step has already run for the bands that went through the raster
  // stage; with an adjusted palette there are no pixels for it to write. Both continue behind it.
  return engine::RunStepAfterNext(plan);
}

namespace {

// The crop stage's geometry: the plan's crop rectangle as origin, size and clip, no
// band layout (the crop stage only cuts). An empty rectangle keeps the input's extent.
void TakeCropGeometry(const ProcessingPlan* plan, const ImageHeader& input, ImageHeader* output) {
  // With no crop rectangle the output's cropRect field is left as it is; the clip flag is cleared
  // further down in either case, so it has no effect on the route.
  if (IsRectEmpty(plan->cropRect)) {
    TakeGeometry(output, input);
  } else {
    SetGeometry(output, plan->cropRect);
    output->cropRect = engine::CropRect{plan->cropRect.left, plan->cropRect.bottom,
                                        plan->cropRect.right, plan->cropRect.top};
  }
  // Without a layout on the destination LayoutPair answers -1, so after the cut ChooseBandWorker
  // finds no colour or layout change to make and the pixels keep their values.
  output->flags &= static_cast<uint16_t>(~kBandLayouts);
  output->stageFlags &= static_cast<uint16_t>(~engine::kStageCropRect);
}

void ClearPassSameExtent(ProcessingPlan* plan) {
  if (ImageHeader* last = engine::PlanLastHeader(plan)) {
    // CopyRasterStep reads this flag to let bands by unconverted when extents agree. Once a crop
    // has been made, that shortcut must not be taken on the last header.
    last->stageFlags &= static_cast<uint16_t>(~engine::kStagePassSameExtent);
  }
}

}  // namespace

Result RenderAndConvertStep(ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                            ColorProcessor* processor) {
  if (!plan || !processor || !engine::IsImageStoreHeader(input)) return kErrInternal;
  HeaderCopy copy(engine::CloneHeaderForStore(input));
  if (!copy) return kErrOutOfMemory;
  if (!output) {
    Result r = engine::CreateCropStageHeader(plan, input, &output);
    if (r) return r;
  }
  TakeCropGeometry(plan, *copy, output);
  // Bands from the store are described as packed whatever the input's flags say, so the packed
  // crop worker is chosen.
  copy->flags = kPackedRaster;
  std::optional<int32_t> endRow;
  if (!IsRectEmpty(plan->cropRect)) {
    SetClip(copy.get(), plan->cropRect);
    // The bottom edge doubles as the reading limit, so bands below the crop are not read. Without
    // a rectangle the whole store is read.
    endRow = plan->cropRect.bottom;
  }
  core::OpFile* store = nullptr;
  // The depth comes from the input store's descriptor, since cropping copies pixels as they are.
  Result r = engine::OpenStageImageStore(
      output->originX, output->originY, output->width, output->height,
      static_cast<uint8_t>(input->opFile->descriptor->bitsPerPixel), StoreItemBytes(input), &store);
  if (r) return r;
  engine::ReplaceStageOpFile(plan, output, store);
  ClearPassSameExtent(plan);
  // The reading side is taken from the copy, which keeps the input's store while the output has
  // just been given another.
  core::OpFile* source = copy->opFile;
  // A top row outside the store leaves it at its first row.
  if (core::ImageStoreSeekRow(source, output->originY, 0) != kOk) r = RewindStore(source);
  if (!r) r = PushStoreBands(copy.get(), output, processor, endRow);
  // Follows the bands, as the new store takes the copy's palette unchanged; the copy must still
  // exist here and in KeepFirstStageOpFile.
  if (!r) r = engine::CopyStorePalette(copy.get(), output);
  if (r) return r;
  engine::KeepFirstStageOpFile(plan, copy.get());
  copy.reset();
  r = engine::FinishImageStore(store);
  if (r) return r;
  engine::SetPlanOpFile(plan, store);
  // The bands have already been through the next step one by one, so the plan resumes behind it.
  return engine::RunStepAfterNext(plan);
}

// --- Band steps ---

Result CopyRasterStep(ProcessingPlan* plan, void* record, ImageHeader* input, ImageHeader* output,
                      ColorProcessor* processor) {
  if (!plan) return kErrInternal;
  // A call without a band has nothing to convert and is handed on, so the following steps still
  // get their turn.
  if (!record) return engine::RunNextStep(plan);
  if (!processor || !input) return kErrInternal;
  uint16_t layout = 0;
  Result r = BandLayoutFlags(record, &layout);
  if (r) return r;
  ImageHeader* destination = engine::PlanDestinationHeader(plan);
  if (!destination) return kErrInternal;
  HeaderCopy copy(engine::CloneImageHeader(input));
  if (!copy) return kErrOutOfMemory;
  const bool created = output == nullptr;
  if (created) {
    r = engine::CreateStageRasterStore(plan, input, &output);
    if (r) return r;
  }
  // Repeated for every band, so a destination whose size changed in the meantime is followed.
  TakeGeometry(output, *destination);
  // Buffers and averaging depth are settled once, when the stage is made; calls that bring an
  // output skip this.
  if (created) {
    r = PrepareConversion(plan, copy.get(), output, processor);
    if (r) return r;
  }
  // An area-averaged stage has colours of its own.
  if (!(processor->stageBits & kProcessorAreaAverage)) engine::TakeInputPalette(output, *input);
  // Needed for the bands that skipped PrepareConversion, as each one comes with a new clone of the
  // input.
  CarryAreaAverage(copy.get(), *processor);
  // The destination takes bands as they are, so neither clip nor conversion applies.
  if (destination->stageFlags & engine::kStagePassBands) return engine::RunNextStep(plan);
  const engine::StageRect& size = plan->sizeRect;
  // With no size rectangle nothing is to be cut, so the band is converted without a clip.
  if (IsRectEmpty(size)) return Convert(record, copy.get(), output, processor);
  const engine::StageRect& view = plan->viewRect;
  // Compares width and height, not position: 10..110 and 0..100 have the same extent.
  const bool sameExtent = size.right - size.left == view.right - view.left &&
                          size.bottom - size.top == view.bottom - view.top;
  if ((destination->stageFlags & engine::kStagePassSameExtent) && sameExtent &&
      CanPassRunLengthBlock(plan, input, output)) {
    // The next step is left out as well: a band that passes untouched has no use for it.
    return engine::RunStepAfterNext(plan);
  }
  // Once one band has been converted the shortcut is closed for the bands after it, so a picture
  // does not end up part raw and part converted.
  destination->stageFlags &= static_cast<uint16_t>(~engine::kStagePassSameExtent);
  copy->flags = layout;
  SetClip(copy.get(), size);
  return Convert(record, copy.get(), output, processor);
}

Result ConvertBlocksStep(ProcessingPlan* plan, void* record, ImageHeader* input,
                         ImageHeader* output, ColorProcessor* processor) {
  if (!plan) return kErrInternal;
  if (!record) return engine::RunNextStep(plan);
  if (!processor || !input || !output) return kErrInternal;
  uint16_t layout = 0;
  Result r = BandLayoutFlags(record, &layout);
  if (r) return r;
  const unsigned depth = BandDepth(record);
  // From 24 bits on, an adjustment lives in the pixels, so such a band cannot pass unchanged even
  // when its depth fits.
  const bool directAndAdjusted = depth > 23 && Adjusts(*processor);
  // Example: a packed 32-bit band for a 24-bit output that accepts whole bands passes, provided no
  // adjustment is set; a planar band of the same depth is converted.
  const bool fits = (output->stageFlags & engine::kStagePassBands) && IsPackedBand(record) &&
                    BandDepthMatches(depth, output->bitsPerPixel) && !directAndAdjusted;
  if (CanPassRunLengthBlock(plan, input, output) || fits) {
    // The raster stage normally counts the rows when it passes a band on. This path goes around
    // it, so the rows have to be counted here.
    AdvanceProgress(record, *input, engine::kRasterSourceProgressId, &processor->progressRows);
    return engine::RunNextStep(plan);
  }
  // The band's own description: the source with the band's layout, no clip.
  HeaderCopy copy(engine::CloneImageHeader(input));
  if (!copy) return kErrOutOfMemory;
  copy->flags = layout;
  copy->stageFlags &= static_cast<uint16_t>(~engine::kStageCropRect);
  CarryAreaAverage(copy.get(), *processor);
  Block palette;
  r = AdjustedPalette(*input, *output, *processor, &palette);
  if (r) return r;
  // Borrowed by the copy for the conversion below; the block is released when this function
  // returns.
  if (palette) copy->palette = palette.get();
  return Convert(record, copy.get(), output, processor);
}

Result ConvertPageStep(ProcessingPlan* plan, void* record, ImageHeader* input, ImageHeader* output,
                       ColorProcessor* processor) {
  if (!plan) return kErrInternal;
  if (!record) return engine::RunNextStep(plan);
  if (!processor || !input) return kErrInternal;
  uint16_t layout = 0;
  Result r = BandLayoutFlags(record, &layout);
  if (r) return r;
  if (!output) {
    // Made from the input's description when the plan has no crop stage to offer; the geometry is
    // set below for new and existing stages alike.
    r = engine::CreateCropStageHeader(plan, input, &output);
    if (r) return r;
  }
  TakeCropGeometry(plan, *input, output);
  // A copy carries the clip: the input is the plan's stage and stays as it is.
  HeaderCopy copy(engine::CloneImageHeader(input));
  if (!copy) return kErrOutOfMemory;
  copy->flags = layout;
  if (IsRectEmpty(plan->cropRect)) {
    // The clone may have inherited a clip from the input; with no crop rectangle it would still
    // cut the band, so it is removed.
    copy->stageFlags &= static_cast<uint16_t>(~engine::kStageCropRect);
  } else {
    SetClip(copy.get(), plan->cropRect);
  }
  // Comes before the conversion, so the steps run from inside it already see the flag cleared.
  ClearPassSameExtent(plan);
  return Convert(record, copy.get(), output, processor);
}

// --- Support ---

int CanPassRunLengthBlock(ProcessingPlan* plan, const ImageHeader* srcHeader,
                          const ImageHeader* dstHeader) {
  if (!plan || !srcHeader || !dstHeader || plan->processorCount == 0 || !plan->processors) {
    return 0;
  }
  const ColorProcessor* processor = plan->processors[0];
  // The answer concerns the band in the plan's record 0 and the plan's first processor, whatever
  // record the caller holds.
  void* band = plan->records ? plan->records[0] : nullptr;
  if (!processor || !band || !IsBandRecord(band)) return 0;
  const bool adjusts = Adjusts(*processor);
  // With direct colour on both sides an adjustment has to change every pixel, so the band must go
  // through a worker.
  if (srcHeader->bitsPerPixel > 23 && dstHeader->bitsPerPixel > 23 && adjusts) return 0;
  // Only a view takes bands as they come.
  if (dstHeader->tag[0] != '~') return 0;
  const bool packed = IsPackedBand(band);
  // Equal depths and the snap method leave nothing to spread or dither, so a packed band can go as
  // it is.
  if (processor->method == kColorMethodSnap && packed &&
      srcHeader->bitsPerPixel == dstHeader->bitsPerPixel) {
    return 1;
  }
  if (dstHeader->bitsPerPixel == 1 && BandDepth(band) == 1) {
    // This test changes the band: a planar 1-bit one becomes packed in place, so that the receiver
    // can take it without conversion. It happens only where the answer is 1.
    if (!packed) RelabelPacked(band);
    return 1;
  }
  return packed && srcHeader->bitsPerPixel >= 24 && dstHeader->bitsPerPixel >= 24 && !adjusts;
}

Result CopyImageStoreRows(ImageHeader* storeHeader, ImageHeader* dstHeader,
                          ColorProcessor* processor) {
  // The two stores must be different files, since the loop moves the position in one for reading
  // and in the other for writing.
  if (!processor || !engine::IsImageStoreHeader(storeHeader) ||
      !engine::IsImageStoreHeader(dstHeader) || storeHeader->opFile == dstHeader->opFile) {
    return kErrInternal;
  }
  core::OpFile* input = storeHeader->opFile;
  core::OpFile* output = dstHeader->opFile;
  const core::ImageDescriptor& in = *input->descriptor;
  const core::ImageDescriptor& out = *output->descriptor;
  // An output smaller than the input is refused, so each input row has a place and fits into the
  // row buffer, which has the output's row length.
  if (in.bitsPerPixel != kDirectColourBits || out.bitsPerPixel != kDirectColourBits ||
      out.width < in.width || out.height < in.height) {
    return kErrInternal;
  }
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  // A single curve serves all three components. Without one the identity table makes this a plain
  // copy, so the loop needs no second form.
  const uint8_t* tone = processor->adjust.curves[0] ? processor->adjust.curves[0] : identity;
  std::vector<uint8_t> row(out.rowBytes, 0);
  // Only the colour bytes go through the table, 15 of them for a row of 5 pixels; padding and the
  // wider part of the output row are left out.
  const size_t componentBytes = size_t{in.width} * 3;
  for (int32_t i = 0; i < in.height; ++i) {
    // Rows are matched by their distance from each store's first row, so the stores may begin at
    // different positions.
    Result r = core::ImageStoreSeekRow(input, in.firstRow + i, 0);
    if (!r) r = core::ImageStoreReadRowData(input, row.data(), in.rowBytes);
    if (r) return r;
    for (size_t b = 0; b < componentBytes; ++b) row[b] = tone[row[b]];
    r = core::ImageStoreSeekRow(output, out.firstRow + i, 0);
    if (r) return r;
    // A negative count signals failure; the reason is then taken from the file.
    if (core::OpFileWriteRaw(output, row.data(), out.rowBytes) < 0) {
      return core::OpFileGetError(output);
    }
    engine::UpdateStoreProgress(storeHeader, engine::kRasterSourceProgressId);
    // The user can stop after any row. The rows written so far stay in the output, and the caller
    // gets the abort code.
    if (storeHeader->progress && storeHeader->progress(storeHeader->status)) return kErrUserAbort;
  }
  return core::OpFileGetError(output);
}

Result AllocRowTables(ColorProcessor* processor, size_t count, bool triple) {
  if (!processor) return kErrInternal;
  // The limits are tested before any multiplication, and the triple form has one of its own
  // because it holds three values a column. A count beyond them is reported as lack of memory.
  if (count > kMaxRowTableCount || (triple && count > kMaxTripleRowTableCount)) {
    return kErrInsufficientMemory;
  }
  if (count == 0) return kOk;
  ProcessorWorkArrays& work = processor->work;
  // For 600 columns this gives 600 values in grey and 1800 in colour; the sums table has 600 in
  // both cases.
  const size_t values = triple ? 3 * count : count;
  // Both tables are read per pixel: each must hold its own count.
  if (IsBlockAtLeast(work.areaChannels.data(), values * sizeof(int32_t)) &&
      IsBlockAtLeast(work.areaSums.data(), count * sizeof(int32_t))) {
    // Existing blocks that are large enough are kept. The recorded length can grow to the new
    // count but does not shrink, so a wider picture seen earlier keeps its size.
    work.areaSums = {work.areaSums.data(), std::max(work.areaSums.size(), count)};
    work.areaChannels = {work.areaChannels.data(), std::max(work.areaChannels.size(), values)};
    return kOk;
  }
  auto* sums = static_cast<int32_t*>(core::MemAlloc(count * sizeof(int32_t)));
  auto* channels = static_cast<int32_t*>(core::MemAlloc(values * sizeof(int32_t)));
  // Both new tables must exist before the old ones are freed; on failure the one that was obtained
  // is released and the processor keeps its old pair.
  if (!sums || !channels) {
    if (sums) (void)core::MemFree(sums);
    if (channels) (void)core::MemFree(channels);
    return kErrInsufficientMemory;
  }
  if (work.areaSums.data()) (void)core::MemFree(work.areaSums.data());
  if (work.areaChannels.data()) (void)core::MemFree(work.areaChannels.data());
  // The old contents are not carried over, so the values must be filled in before they are read.
  work.areaSums = {sums, count};
  work.areaChannels = {channels, values};
  return kOk;
}

Result EnsureRunBuffers(const ImageHeader* srcHeader, const ImageHeader* dstHeader,
                        ColorProcessor* processor) {
  // Uses the same count as PrepareConversion, taken from the wider of the two pictures given.
  if (!srcHeader || !dstHeader || !processor) return kErrInternal;
  // A method without an error row: growing the run buffers must not restart diffusion.
  return EnsureRowBuffers(processor->work, kColorMethodSnap,
                          RowBufferCount(*srcHeader, *dstHeader));
}

void InstallRegionStepServices(engine::PlanServices& services) {
  // Fills the caller's table and no more; the entries count once InstallPlanServices passes that
  // table to the engine.
  services.cropToSelectionStep = CropToSelectionStep;
  services.cropToRegionStep = CropToRegionStep;
  services.copyRasterStep = CopyRasterStep;
  services.mapColorsStep = MapColorsStep;
  services.changeDepthStep = ChangeDepthStep;
  services.convertBlocksStep = ConvertBlocksStep;
  services.renderAndConvertStep = RenderAndConvertStep;
  services.convertPageStep = ConvertPageStep;
}

}  // namespace krpls::raster
