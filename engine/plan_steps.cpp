/*
 * Moves the records of a source through a processing plan. The source passes read items from the
 * source's OpFile, lend each one to the plan through records[0] and call RunNextStep; the store
 * steps put a record into a destination's OpFile and continue the plan or call the writer. A
 * source that is not done is filled by its reader batch by batch, a done one is replayed. Page
 * ends and palette records change the headers, so the colour processor is renewed before the next
 * band. Reader, writer and pass share one OpFile position, which makes the seeks around each
 * process call part of the protocol.
 */
#include "engine/plan_steps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/page_files.h"
#include "engine/plan_services.h"

namespace krpls::engine {
namespace {

constexpr uint16_t kOpEndPage = static_cast<uint16_t>(GraphicalOp::EndPage);
constexpr uint16_t kOpPalette = static_cast<uint16_t>(GraphicalOp::Palette);

// Lets an early return free the item it holds; the result of the free is dropped.
struct ItemFree {
  void operator()(void* payload) const { (void)core::OpFileFreeItem(payload); }
};
using ItemPtr = std::unique_ptr<void, ItemFree>;

// Bits outside the number mask are removed, so the result can be compared directly with the
// operator constants.
uint16_t RecordOperator(const void* record) {
  return core::OpFileItemOperator(record) & core::kOpNumberMask;
}

// The view points into the record and is valid only while the record lives.
PayloadView RecordBytes(const void* record) {
  return {static_cast<const uint8_t*>(record), core::OpFileItemLength(record)};
}

bool IsBand(uint16_t op) {
  return op == core::kOpPlanarBand || op == core::kOpPackedBand;
}

// A NULL header counts as no view, so the result of PlanLastHeader can be passed without a check.
bool IsViewTarget(const ImageHeader* header) {
  return header && header->tag[0] == '~';
}

// A non-zero answer from the callback ends the run with kErrUserAbort; a header without a callback
// cannot abort.
Result PollProgress(ImageHeader* header) {
  if (header->progress && header->progress(header->status)) return kErrUserAbort;
  return kOk;
}

// The next item, or NULL with *error set when reading failed rather than ended.
ItemPtr ReadItem(core::OpFile* op, Result* error) {
  ItemPtr item(core::OpFileReadItem(op));
  *error = item ? kOk : core::OpFileGetError(op);
  return item;
}

// The OpFile's own error is more exact than kErrWrite, which stands in when none is recorded, so a
// failed write never comes back as 0.
Result WriteError(core::OpFile* op) {
  const Result pending = core::OpFileGetError(op);
  return pending ? pending : kErrWrite;
}

// First row and row count of a band item; false when the item is too short for them.
bool BandRows(const void* band, int32_t* firstRow, int32_t* rows) {
  // The first row is a signed word at offset 2, the count an unsigned word at offset 6, hence the
  // 8-byte minimum. A band with first -2 and count 16 covers rows -2 to 13. The words are copied
  // out because the payload need not be aligned for them.
  const PayloadView bytes = RecordBytes(band);
  if (bytes.size() < 8) return false;
  int16_t first;
  uint16_t count;
  std::memcpy(&first, bytes.data() + 2, 2);
  std::memcpy(&count, bytes.data() + 6, 2);
  *firstRow = first;
  *rows = count;
  return true;
}

bool ClipIsValid(const ImageHeader* header) {
  return header->stageFlags & kStageCropRect;
}

// The OpFile pointer is shared, not duplicated, and width and height are cut to 16 bits. The
// caller supplies the position at which the page's records begin.
PageEntry CurrentPage(const ImageHeader* header, uint32_t position) {
  return PageEntry{static_cast<uint16_t>(header->width),
                   static_cast<uint16_t>(header->height),
                   header->originX,
                   header->originY,
                   position,
                   header->opFile};
}

// The list owns the node once it is appended; a node that could not be appended is freed here. On
// failure the page's OpFile stays with the caller.
Result AppendPageEntry(ImageHeader* header, const PageEntry& page) {
  auto* entry = static_cast<PageEntry*>(core::ListNewNode(sizeof(PageEntry)));
  if (!entry) return kErrInsufficientMemory;
  *entry = page;
  if (core::ListAppend(header->pageIndex, entry) != kOk) {
    (void)core::ListFreeNode(entry);
    return kErrInsufficientMemory;
  }
  return kOk;
}

// The header's page number and the status shown to the user advance together; a header without a
// status just counts for itself.
void CountPage(ImageHeader* header) {
  ++header->pageNumber;
  if (header->status) ++header->status->currentPage;
}

// A page end's geometry; -1105 for a damaged record.
Result ReadPageEnd(const void* record, bool* hasGeometry, PageGeometry* geometry) {
  return ReadEndPage(RecordBytes(record), hasGeometry, geometry);
}

void TakeGeometry(ImageHeader* header, const PageGeometry& geometry) {
  header->originX = geometry.originX;
  header->originY = geometry.originY;
  header->width = geometry.width;
  header->height = geometry.height;
}

// Nearest palette entry by the halved-difference metric: ties keep the lower index, and
// a colour no entry comes within 32,767 of gets index 0.
uint16_t NearestPaletteIndex(Rgb colour, const uint8_t* palette, uint32_t entries) {
  // The start value is also the limit: an entry has to score below 32,767 to be chosen at all.
  // Black against a white entry gives 3 * 128 * 128 = 49,152, so it never matches.
  uint32_t best = 0x7FFF;
  uint16_t bestIndex = 0;
  // The shift rounds down, so a difference of 1 becomes 0 and one of -1 stays -1. Colour value 5
  // therefore matches entry value 4 as if equal, while 4 against 5 costs 1.
  auto halved = [](int a, int b) { return (a - b) >> 1; };
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* p = palette + 3 * i;
    const int dr = halved(colour.red, p[0]);
    uint32_t sum = static_cast<uint32_t>(dr * dr);
    // A partial sum above the best cannot get smaller, so the remaining channels are skipped.
    if (sum > best) continue;
    const int db = halved(colour.blue, p[2]);
    sum += static_cast<uint32_t>(db * db);
    if (sum > best) continue;
    const int dg = halved(colour.green, p[1]);
    sum += static_cast<uint32_t>(dg * dg);
    // The strict comparison is what leaves a tie with the lower index.
    if (sum < best) {
      best = sum;
      bestIndex = static_cast<uint16_t>(i);
    }
  }
  return bestIndex;
}

Rgb PaletteColour(const ImageHeader* header, uint16_t index) {
  if (!header->palette) return {};
  // The shift is capped at 16, since a depth of 32 would shift a 32-bit value out of range.
  uint32_t entries = uint32_t{1} << std::min<uint8_t>(header->bitsPerPixel, 16);
  // A palette from the allocator also bounds the entries it really holds.
  if (const size_t usable = core::MemUsableSize(header->palette)) {
    // An 8-bit header claims 256 entries, but a 48-byte block holds 16, so index 16 and above
    // would read past its end.
    entries = std::min<uint32_t>(entries, static_cast<uint32_t>(usable / 3));
  }
  if (index >= entries) return {};
  const uint8_t* p = header->palette + 3 * size_t{index};
  return {p[0], p[1], p[2]};
}

// --- Colour processor after a page change ---

Result RebuildProcessor(ProcessingPlan* plan, ImageHeader* source) {
  // A plan without processors converts nothing here, so there is nothing to renew.
  if (plan->processorCount == 0) return kOk;
  FreePlanColorProcessor(plan->processors[0]);
  // Cleared before the build, so the slot does not name a freed processor while the new one is
  // made.
  plan->processors[0] = nullptr;
  raster::ColorProcessor* processor = nullptr;
  Result r = BuildPlanColorProcessor(plan, source, PlanDestinationHeader(plan), &processor);
  plan->processors[0] = processor;
  return r;
}

// Pushes one band through R[0], rebuilding the processor first after a page change.
Result PushBand(ProcessingPlan* plan, ImageHeader* source, void* band, bool* rebuild) {
  // The rebuild waits for the next band, so a page end followed by a palette costs one rebuild,
  // made from the final header. When it fails, the flag stays set and the band is not pushed.
  if (*rebuild) {
    Result r = RebuildProcessor(plan, source);
    if (r) return r;
    *rebuild = false;
  }
  // The record is only lent for the call: the caller frees it afterwards, so the slot must not
  // keep pointing at it.
  plan->records[0] = band;
  const Result r = RunNextStep(plan);
  plan->records[0] = nullptr;
  return r;
}

// --- Band tables ---

Result OpenBandTable(ImageHeader* header) {
  const PlanServices& services = GetPlanServices();
  // Without band tables a picture is only replayed from its start.
  if (!services.openBandReader) return kOk;
  raster::BandTable* table = nullptr;
  Result r = services.openBandReader(&table, header);
  // Attached before r is returned, so a table handed out together with an error still goes to the
  // header along with the function that frees it.
  if (table) AttachBandTable(header, table, services.freeBandReader);
  return r;
}

Result AddBand(ImageHeader* header, const void* band, uint32_t position) {
  const PlanServices& services = GetPlanServices();
  // Without a table or the service the band is simply not recorded, which is no error.
  if (!header->bandTable || !services.addBandEntry) return kOk;
  return services.addBandEntry(header->bandTable, band, position);
}

uint32_t BandPosition(const ImageHeader* header, int32_t row) {
  const PlanServices& services = GetPlanServices();
  // Position 0 is the start of the OpFile, so every case without an answer makes the replay begin
  // at the first item. A negative row is caught here because the cast would turn it into a huge
  // one.
  if (!header->bandTable || !services.findBandForRow || row < 0) return 0;
  return services.findBandForRow(header->bandTable, static_cast<uint32_t>(row));
}

// --- Raster source passes ---

// What a record of a raster pass does besides bands.
enum class PassEnd { kGoOn, kStop };

// State of one pass, kept across reader batches. rebuild is set by a page end or palette and
// cleared by the next band that is pushed with a new processor. The pointers are borrowed.
struct RasterPass {
  ProcessingPlan* plan;
  ImageHeader* source;
  FilterDriver* reader;
  bool viewTarget;
  bool rebuild = false;
};

// A page end or palette met while the reader is still delivering.
Result HandleLiveRecord(RasterPass& pass, void* record, PassEnd* end) {
  const uint16_t op = RecordOperator(record);
  if (op == kOpPalette) {
    // The processor was built for the old colours and depth, so it must not convert another band.
    pass.rebuild = true;
    return HandlePageBreak(pass.plan, pass.source, record);
  }
  // Records that are neither palettes nor page ends are skipped in a raster pass and do not reach
  // the later steps.
  if (op != kOpEndPage) return kOk;
  pass.rebuild = true;
  if (SinglePageRequested(pass.plan)) {
    *end = PassEnd::kStop;
    return kOk;
  }
  ClearPlanPageBuffer(pass.plan);
  if (pass.viewTarget) {
    // A view shows the page just ended, which starts at position 0; the call then reads the rest
    // of the source to index the other pages.
    return BuildPageIndex(pass.source, pass.reader, CurrentPage(pass.source, 0), record);
  }
  return SetPageGeometry(pass.plan, record);
}

// Replays a done source from its OpFile.
Result ReplayRasterSource(RasterPass& pass) {
  ImageHeader* source = pass.source;
  core::OpFile* op = source->opFile;
  const bool clip = ClipIsValid(source);
  if (!source->pageIndex) {
    // Starts at the band that holds the first row needed: the crop's top, or the picture's own
    // first row. With a page index this seek is left out and reading begins where the OpFile
    // stands.
    const uint32_t position = BandPosition(source, clip ? source->cropRect.top : source->originY);
    Result r = core::OpFileSeek(op, position);
    if (r) return r;
  }
  for (;;) {
    Result r;
    ItemPtr record = ReadItem(op, &r);
    // A NULL record with r at 0 is the normal end of the items.
    if (!record) return r;
    const uint16_t kind = RecordOperator(record.get());
    bool done = false;
    if (IsBand(kind)) {
      r = PushBand(pass.plan, source, record.get(), &pass.rebuild);
      int32_t first = 0;
      int32_t rows = 0;
      // The band that reaches the crop's bottom is already pushed when this stops the replay. With
      // bottom 200, a band at row 192 with 16 rows ends at 208, so nothing behind it is read. A
      // band too short to tell its rows keeps the replay going.
      if (clip && BandRows(record.get(), &first, &rows) &&
          first + rows >= source->cropRect.bottom) {
        done = true;
      }
    } else if (kind == kOpEndPage) {
      ClearPlanPageBuffer(pass.plan);
      // For a view or a single-page run the page end closes the replay; otherwise the destination
      // moves on to the next page and the pass continues.
      if (pass.viewTarget || SinglePageRequested(pass.plan)) {
        done = true;
      } else {
        r = SetPageGeometry(pass.plan, record.get());
        pass.rebuild = true;
      }
    } else if (kind == kOpPalette) {
      r = HandlePageBreak(pass.plan, source, record.get());
      pass.rebuild = true;
    }
    record.reset();
    if (r) return r;
    if (done) return kOk;
    r = PollProgress(source);
    if (r) return r;
  }
}

// Reads the records of one reader call from the OpFile's current position and pushes
// them on; bandTable adds every band to the source's band table first.
Result PushReaderBatch(RasterPass& pass, bool bandTable, PassEnd* end) {
  // Reading to the end of the items ends the batch with 0. A stop leaves the batch's remaining
  // items unread.
  core::OpFile* op = pass.source->opFile;
  for (;;) {
    // Taken before the read, because the band table needs the place where the band begins, not the
    // one behind it.
    const uint32_t position = op->position;
    Result r;
    ItemPtr record = ReadItem(op, &r);
    if (!record) return r;
    const uint16_t kind = RecordOperator(record.get());
    if (IsBand(kind)) {
      // An error from the table keeps the band from being pushed.
      if (bandTable) r = AddBand(pass.source, record.get(), position);
      if (!r) r = PushBand(pass.plan, pass.source, record.get(), &pass.rebuild);
    } else {
      r = HandleLiveRecord(pass, record.get(), end);
    }
    record.reset();
    if (r) return r;
    if (*end == PassEnd::kStop) return kOk;
    r = PollProgress(pass.source);
    if (r) return r;
  }
}

// Ends the data the reader wrote with an end item.
Result EndReaderData(core::OpFile* op) {
  // The pass has been reading, so the OpFile is marked as written before the end item goes in.
  op->lastWasWrite = 1;
  if (core::OpFileWriteItem(op, core::kOpEndItem, nullptr, 0) < 0) return WriteError(op);
  return kOk;
}

// The reader delivers batch after batch into the start of the OpFile; each batch is
// pushed on before the next overwrites it.
Result StreamRasterSource(RasterPass& pass) {
  ImageHeader* source = pass.source;
  core::OpFile* op = source->opFile;
  PassEnd end = PassEnd::kGoOn;
  while (!source->done && end == PassEnd::kGoOn) {
    // Rewinding before each process call makes the batch overwrite the last one, so the OpFile
    // does not grow with the picture; the second seek returns to the start to read what the reader
    // wrote.
    Result r = core::OpFileSeek(op, 0);
    if (!r) r = pass.reader->process(source);
    if (!r) r = core::OpFileSeek(op, 0);
    if (!r) r = PushReaderBatch(pass, false, &end);
    if (r) return r;
    // The next seek must not end the data again.
    op->lastWasWrite = 0;
  }
  // Also reached when a single-page run stopped at a page end before the reader was done.
  Result r = EndReaderData(op);
  if (r) return r;
  if (!(source->flags & kHeaderPositioned) && !source->bandTable) r = OpenBandTable(source);
  return r;
}

// The reader appends; every band stays in the OpFile and in the band table.
Result KeepRasterSource(RasterPass& pass) {
  ImageHeader* source = pass.source;
  core::OpFile* op = source->opFile;
  const PlanServices& services = GetPlanServices();
  uint32_t last = 0;
  if (!source->bandTable) {
    Result r = OpenBandTable(source);
    // Without a table the bands could not be found again, so an open error ends the pass before
    // the reader runs.
    if (r) return r;
  } else if (services.lastBandPosition && services.lastBandPosition(source->bandTable, &last)) {
    // Continue behind the last band already kept.
    Result r = core::OpFileSeek(op, last);
    if (r) return r;
    // Reading the last kept band moves the position behind it, which is where the reader must
    // append; the item itself is not needed. Starting at the band's own position would overwrite
    // it.
    ItemPtr dropped = ReadItem(op, &r);
    if (r) return r;
  }
  PassEnd end = PassEnd::kGoOn;
  while (!source->done && end == PassEnd::kGoOn) {
    // process appends from here, so seeking back to this point reads exactly the new batch and not
    // the bands already pushed.
    const uint32_t start = op->position;
    Result r = pass.reader->process(source);
    if (!r) r = core::OpFileSeek(op, start);
    if (!r) r = PushReaderBatch(pass, true, &end);
    if (r) return r;
    op->lastWasWrite = 0;
  }
  return EndReaderData(op);
}

Result RasterSourcePass(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader,
                        bool keepBands) {
  if (!source || !source->opFile || !reader) return kErrInternal;
  const ImageHeader* last = PlanLastHeader(plan);
  RasterPass pass{plan, source, reader, IsViewTarget(last)};
  // A done source is replayed whichever way its bands were to be handled; keepBands matters only
  // while the reader still delivers.
  if (source->done) return ReplayRasterSource(pass);
  return keepBands ? KeepRasterSource(pass) : StreamRasterSource(pass);
}

// --- Image stores ---

Result CopyPaletteToStore(const ImageHeader* header, core::OpFile* store) {
  if (!store->descriptor) return kErrInternal;
  // Depths above 8 carry direct colour values, so a store of that depth gets no palette and this
  // counts as success.
  if (!header->palette || header->bitsPerPixel > 8) return kOk;
  // Three bytes for each of 2^bits entries: 48 bytes at 4 bits, 768 at 8.
  const size_t bytes = size_t{3} << header->bitsPerPixel;
  auto* copy = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!copy) return kErrOutOfMemory;
  // The store gets a copy of its own, because the header's palette can be replaced or freed while
  // the store lives on. The old one is freed only after the allocation succeeded.
  std::memcpy(copy, header->palette, bytes);
  (void)core::MemFree(store->descriptor->palette);
  store->descriptor->palette = copy;
  return kOk;
}

// A new image store of the header's geometry: 0, -1104 when the geometry does not fit a
// store, or the store's error.
Result OpenStoreFor(const ImageHeader* header, core::OpFile** store) {
  *store = nullptr;
  // The store takes 16-bit sizes, and a larger value would be cut silently by the casts below.
  if (header->width <= 0 || header->width > 0xFFFF || header->height <= 0 ||
      header->height > 0xFFFF) {
    return kErrValueOutOfBounds;
  }
  core::OpFile* op = nullptr;
  Result r = core::OpFileOpen(&op, core::kOpFileMemory | core::kOpFileImageStore);
  if (r) return r;
  // x goes into the low word and y into the high word: x = -1, y = 2 gives 0x0002FFFF. Without the
  // cast to 16 bits the sign of x would spill into y.
  const uint32_t origin = static_cast<uint16_t>(header->originX) |
                          (uint32_t{static_cast<uint16_t>(header->originY)} << 16);
  const uint16_t itemBytes = header->bufferSize ? header->bufferSize : kDefaultBufferSize;
  r = core::ImageStoreOpen(op, origin, static_cast<uint16_t>(header->width),
                           static_cast<uint16_t>(header->height), header->bitsPerPixel, 0,
                           itemBytes);
  if (r) {
    (void)core::OpFileClose(op);
    return r;
  }
  *store = op;
  return kOk;
}

// Ends the rows written to a store, rewinds it and trims its last block.
Result FinishStore(core::OpFile* store) {
  // The seek comes first because it ends the written rows; trimming works on the ended data.
  Result r = core::OpFileSeek(store, 0);
  if (r) return r;
  (void)core::ImageStoreFlushRow(store);
  return kOk;
}

void ReportStoreProgress(ImageHeader* header, int16_t id) {
  ProgressSource* progress = FindProgressSource(header->status, id);
  // arg is known to point at a 16-bit word only when ReadPercentWord is the function that reads
  // it; with any other function nothing may be written there.
  if (progress && progress->percent == ReadPercentWord && progress->arg) {
    *static_cast<int16_t*>(progress->arg) = static_cast<int16_t>(GetOpFilePercent(header->opFile));
  }
}

// Replaces the header's OpFile by store; the old one is closed.
void InstallStore(ImageHeader* header, core::OpFile* store) {
  // The comparison keeps a store that is installed a second time from being closed. A header that
  // shares the old OpFile must have dropped it before this call.
  if (header->opFile && header->opFile != store) (void)core::OpFileClose(header->opFile);
  header->opFile = store;
}

// Tells whether the reader cannot write straight into one image store. That is so when pages may
// follow, when the OpFile already holds data, or when the depth does not fit: 16-bit and 2-bit
// pictures need conversion, as does a planar 4-bit one, while a packed 24-bit or a 1-bit one does
// not.
bool NeedsPageBlocks(const ImageHeader* source) {
  const core::OpFile* op = source->opFile;
  const uint8_t bits = source->bitsPerPixel;
  return HasDeclaredOp(source, kOpEndPage) || op->position != 0 || op->endItemPosition != 0 ||
         ((source->flags & kHeaderPlanarBands) && bits > 1) || bits == 2 ||
         (bits > 8 && bits != 24 && bits != 32);
}

}  // namespace

// --- Source passes ---

Result PassRecordsStep(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader,
                       void* pipeline) {
  if (!source || !source->opFile) return kErrInternal;
  core::OpFile* op = source->opFile;
  // The records are taken from the OpFile as it stands; this pass calls the reader at most through
  // BuildPageIndex.
  source->done = 1;
  (void)core::OpFileFlushImageRows(op);
  const bool positioned = source->flags & kHeaderPositioned;
  // A positioned source already stands at the page to show, and rewinding would replay the first
  // page instead.
  if (!positioned) {
    Result r = core::OpFileSeek(op, 0);
    if (r) return r;
  }
  // The pipeline has to know the starting position before the first record reaches it.
  if (pipeline && GetPlanServices().setPipelineReadPosition) {
    GetPlanServices().setPipelineReadPosition(pipeline, op->position);
  }
  const ImageHeader* last = PlanLastHeader(plan);
  const bool viewTarget = IsViewTarget(last) && !(last->stageFlags & kStageNoViewTarget);
  for (;;) {
    Result r;
    ItemPtr record = ReadItem(op, &r);
    if (!record) {
      if (r) return r;
      break;
    }
    if (RecordOperator(record.get()) == kOpEndPage) {
      // Leaving the loop still runs the closing step below, so a single-page run ends as a
      // complete one does.
      if (SinglePageRequested(plan)) break;
      ClearPlanPageBuffer(plan);
      if (viewTarget) {
        // A view shows one page per run and reaches the others through the page index.
        if (!positioned) r = BuildPageIndex(source, reader, CurrentPage(source, 0), record.get());
        record.reset();
        if (r) return r;
        // No record is pushed for the page end; the steps behind get the NULL record that ends the
        // run.
        plan->records[0] = nullptr;
        return RunNextStep(plan);
      }
    }
    // Page ends come here too when the target is not a view, so the later steps see them like any
    // other record.
    plan->records[0] = record.get();
    r = RunNextStep(plan);
    plan->records[0] = nullptr;
    record.reset();
    if (r) return r;
    r = PollProgress(source);
    if (r) return r;
  }
  plan->records[0] = nullptr;
  // The NULL record tells the later steps that the records are over; StoreRecordsStep, for
  // instance, answers it with 0 and writes nothing.
  return RunNextStep(plan);
}

// Each batch overwrites the one before, so the bands are gone once pushed.
Result PassRowBlocksStep(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader) {
  return RasterSourcePass(plan, source, reader, false);
}

// Keeps the bands in the OpFile with a band table, so they can be replayed from any row later.
Result PassRowBlocksStepB(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader) {
  return RasterSourcePass(plan, source, reader, true);
}

Result PassOrRerenderStep(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader) {
  // A done source already has its picture, so the plan goes straight on.
  if (source && source->done) return RunNextStep(plan);
  return RerenderPages(plan, source, reader, PlanLastHeader(plan));
}

Result RerenderPages(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader,
                     ImageHeader* last) {
  // The last header must hold a memory OpFile, since a screen has it replaced by the store below.
  if (!source || !source->opFile || !reader || source->done || !last || !last->opFile ||
      !(last->opFile->flags & core::kOpFileMemory)) {
    return kErrInternal;
  }
  // kHeaderWholeStore overrides the test: such a source is rendered into one store whatever its
  // depth or declared operators.
  if (!(source->flags & kHeaderWholeStore) && NeedsPageBlocks(source)) {
    return RenderPageBlocks(plan, source, reader, last);
  }
  core::OpFile* store = nullptr;
  Result r = OpenStoreFor(source, &store);
  if (r) return r;
  // A screen that shares the source's OpFile (a capture) loses it with the source.
  if (last->opFile == source->opFile) last->opFile = nullptr;
  InstallStore(source, store);
  // The reader fills the store directly through source->opFile, so no bands are pushed during this
  // loop.
  while (!source->done) {
    r = reader->process(source);
    if (r) return r;
    ReportStoreProgress(source, 2);
    r = PollProgress(source);
    if (r) return r;
  }
  // Copied after the last process call, so the store gets the palette the reader left in the
  // header.
  r = CopyPaletteToStore(source, store);
  if (r) return r;
  // From here on the source and the screen name the same store.
  if (IsScreenDestination(last)) InstallStore(last, store);
  r = FinishStore(store);
  return r ? r : RunNextStep(plan);
}

// Converts each page into a store of its own and leaves the list of them in source->pageIndex.
// After the first failure the remaining work is skipped through r, and the cleanup below the loop
// runs in either case.
Result RenderPageBlocks(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader,
                        ImageHeader* last) {
  if (!source || !source->opFile || !reader) return kErrInternal;
  // The pages are converted into stores through a small plan of their own: the first
  // step stands for this pass, the second writes each converted band into the store.
  ProcessingPlan* pages = nullptr;
  Result r = CreatePlan(&pages);
  if (r) return r;
  ImageHeader* storeHeader = CloneImageHeader(source);
  raster::ColorProcessor* processor = nullptr;
  core::OpFile* store = nullptr;
  core::OpFile* input = source->opFile;
  if (!storeHeader) r = kErrOutOfMemory;
  auto addStage = [&](ImageHeader* header) {
    // The two arrays grow one after the other. A grown header array is taken over even when the
    // second cannot grow, because its old address may no longer be valid.
    void* grown = core::MemReallocKeep(pages->headers, (pages->stageCount + 1) * sizeof(void*));
    void* kinds = grown ? core::MemReallocKeep(pages->kinds, (pages->stageCount + 1) * 2) : nullptr;
    if (grown) pages->headers = static_cast<ImageHeader**>(grown);
    if (!kinds) return kErrInsufficientMemory;
    pages->kinds = static_cast<uint16_t*>(kinds);
    pages->headers[pages->stageCount] = header;
    pages->kinds[pages->stageCount++] = 0;
    return kOk;
  };
  // The order matters: stage 0 is what is read, stage 1 what is written.
  if (!r) r = addStage(source);
  if (!r) r = addStage(storeHeader);
  if (!r) r = AddPlanStep(pages, AsStepHandler(PassRecordStep), 8, 2, 0, 1);
  if (!r) r = AddPlanStep(pages, AsStepHandler(PassRecordStep), 8, 2, 0, 1);
  // PassRecordStep runs the next step after writing, so the chain needs a last step that just
  // answers 0.
  if (!r) r = AddEndStep(pages);
  if (!r) {
    pages->records = static_cast<void**>(core::MemAlloc(kPlanRecordSlots * sizeof(void*)));
    if (!pages->records) r = kErrInsufficientMemory;
    // The cursor stands on the step that represents this pass, so a converted band goes on to the
    // second one, which writes it.
    pages->cursor = static_cast<PlanStep*>(core::ListHead(pages->steps));
  }
  // Uses the geometry the source has now, so a page end's geometry must be taken before this is
  // called. The processor is renewed as well, because it was built for the previous page.
  auto openPage = [&]() -> Result {
    Result opened = OpenStoreFor(source, &store);
    if (opened) return opened;
    storeHeader->opFile = store;
    storeHeader->originX = source->originX;
    storeHeader->originY = source->originY;
    storeHeader->width = source->width;
    storeHeader->height = source->height;
    TakeInputPalette(storeHeader, *source);
    opened = CopyPaletteToStore(source, store);
    if (opened) return opened;
    FreePlanColorProcessor(processor);
    return BuildPlanColorProcessor(pages, source, storeHeader, &processor);
  };
  // Finished stores go to the page index, which owns them from then on.
  auto closePage = [&]() -> Result {
    Result finished = FinishStore(store);
    if (!finished && !source->pageIndex) {
      source->pageIndex = core::ListCreate();
      if (!source->pageIndex) finished = kErrInsufficientMemory;
    }
    // Position 0, because each page has its own store. The geometry comes from storeHeader, which
    // still describes the finished page.
    if (!finished) finished = AppendPageEntry(source, CurrentPage(storeHeader, 0));
    if (finished) return finished;
    // The index owns the store now; clearing the variable keeps the cleanup below from closing it.
    store = nullptr;
    return kOk;
  };
  if (!r) r = openPage();
  bool stop = false;
  while (!r && !source->done && !stop) {
    r = core::OpFileSeek(input, 0);
    if (!r) r = reader->process(source);
    if (!r) r = core::OpFileSeek(input, 0);
    for (;;) {
      if (r) break;
      ItemPtr record = ReadItem(input, &r);
      if (!record) break;
      const uint16_t kind = RecordOperator(record.get());
      if (IsBand(kind)) {
        // The conversion takes the band by reference and may change the pointer; record keeps the
        // original and frees it.
        void* band = record.get();
        r = ConvertPlanRowBlock(&band, source, storeHeader, processor);
      } else if (kind == kOpEndPage) {
        // Leaves the page open, so it is finished after the loop like the last page of a full run.
        if (SinglePageRequested(plan)) {
          stop = true;
          break;
        }
        ClearPlanPageBuffer(plan);
        bool hasGeometry = false;
        PageGeometry next;
        // The record is checked first, then the finished page is closed, and only then does the
        // source take the new geometry for the next store.
        r = ReadPageEnd(record.get(), &hasGeometry, &next);
        if (!r) r = closePage();
        if (!r && hasGeometry) TakeGeometry(source, next);
        if (!r) r = openPage();
      } else if (kind == kOpPalette) {
        // The outer plan is passed on purpose: it outlives this function and keeps the source's
        // own palette to give back. The store then gets the new colours.
        r = HandlePageBreak(plan, source, record.get());
        if (!r) r = CopyPaletteToStore(source, store);
      }
      if (!r) r = PollProgress(source);
    }
    input->lastWasWrite = 0;
  }
  if (!r) r = closePage();
  FreePlanColorProcessor(processor);
  // Still set only when something failed before the page went to the index.
  if (store) (void)core::OpFileClose(store);
  FreeImageHeader(storeHeader);
  FreePlan(pages);
  if (r) return r;
  // The picture is now the first page's store; the reader's items are spent.
  const auto* first = static_cast<const PageEntry*>(core::ListHead(source->pageIndex));
  if (first) {
    // InstallStore closes the source's OpFile next, so the last header must not keep a pointer to
    // it.
    if (last->opFile == source->opFile) last->opFile = nullptr;
    InstallStore(source, first->opFile);
    source->flags |= kHeaderPositioned;
    // A screen draws the first page from its store, as it does a single page's.
    if (IsScreenDestination(last)) InstallStore(last, first->opFile);
  }
  // The pages are complete, so later passes replay the stores and do not call the reader again.
  source->done = 1;
  return RunNextStep(plan);
}

// --- Writer hand-off ---

Result RewindAndContinueStep(ProcessingPlan* plan, ImageHeader* header, FilterDriver* driver) {
  (void)plan;
  if (!header || !driver || !driver->process) return kErrInternal;
  // A header without an OpFile has nothing to rewind and goes to the driver directly.
  if (header->opFile) {
    Result r = core::OpFileSeek(header->opFile, 0);
    if (r) return r;
  }
  return driver->process(header);
}

// Hands one record to the writer: the record and an end item go in at the current position, the
// writer reads them, and the position returns to where it was, so the next record overwrites this
// one.
Result StoreRecordsStep(ProcessingPlan* plan, void* record, ImageHeader* header,
                        FilterDriver* writer) {
  (void)plan;
  if (!header || !header->opFile || !writer || !writer->process) return kErrInternal;
  if (!record) return kOk;
  core::OpFile* op = header->opFile;
  const uint32_t before = op->position;
  Result r = kOk;
  if (IsViewTarget(header)) {
    if (!header->bandTable) r = OpenBandTable(header);
    if (!r) r = AddBand(header, record, before);
    if (r) return r;
  }
  if (core::OpFileWriteBuiltItem(op, record) < 0) return WriteError(op);
  if (core::OpFileWriteItem(op, core::kOpEndItem, nullptr, 0) < 0) return WriteError(op);
  // The end item is already written; with the flag clear, the seek does not end the data a second
  // time.
  op->lastWasWrite = 0;
  r = core::OpFileSeek(op, before);
  if (r) return r;
  // The result is held back so that the position is restored even when the writer fails; its error
  // then takes precedence over the seek's.
  const Result processed = writer->process(header);
  op->lastWasWrite = 0;
  r = core::OpFileSeek(op, before);
  op->lastWasWrite = 1;
  return processed ? processed : r;
}

// Unlike StoreRecordsStep, this places each record at the start of the OpFile and does not write
// an end item itself.
Result StoreAllRecordsStep(ProcessingPlan* plan, void* record, ImageHeader* header,
                           FilterDriver* writer) {
  (void)plan;
  if (!header || !header->opFile || !writer || !writer->process) return kErrInternal;
  if (!record) return kOk;
  core::OpFile* op = header->opFile;
  Result r = core::OpFileSeek(op, 0);
  if (r) return r;
  if (IsViewTarget(header)) {
    if (!header->bandTable) r = OpenBandTable(header);
    if (!r) r = AddBand(header, record, 0);
    if (r) return r;
  }
  if (core::OpFileWriteBuiltItem(op, record) < 0) return WriteError(op);
  r = core::OpFileSeek(op, 0);
  if (r) return r;
  return writer->process(header);
}

// Writes the record and continues the plan. A NULL record is not written but still goes on, so the
// later steps learn that the records are over.
Result PassRecordStep(ProcessingPlan* plan, void* record, ImageHeader* header) {
  if (!header || !header->opFile) return kErrInternal;
  if (record && core::OpFileWriteBuiltItem(header->opFile, record) < 0) {
    return WriteError(header->opFile);
  }
  const Result pending = core::OpFileGetError(header->opFile);
  return pending ? pending : RunNextStep(plan);
}

Result WriteRecordUnlessFlaggedStep(ProcessingPlan* plan, void* record, ImageHeader* header) {
  const ImageHeader* last = PlanLastHeader(plan);
  // With kStagePassBands on the last header the record goes on without being written into this
  // header's OpFile.
  if (last && (last->stageFlags & kStagePassBands)) return RunNextStep(plan);
  return PassRecordStep(plan, record, header);
}

// Ends a chain: unlike PassRecordStep it does not run a next step.
Result WriteRecordStep(ProcessingPlan* plan, void* record, ImageHeader* header) {
  (void)plan;
  if (!header || !header->opFile) return kErrInternal;
  if (record && core::OpFileWriteBuiltItem(header->opFile, record) < 0) {
    return WriteError(header->opFile);
  }
  return core::OpFileGetError(header->opFile);
}

Result EmptyStep(ProcessingPlan* plan, ImageHeader* header, FilterDriver* driver) {
  (void)plan;
  (void)header;
  (void)driver;
  return kOk;
}

Result AddEndStep(ProcessingPlan* plan) {
  // EmptyStep takes a driver argument, so a plan without drivers first gets one driver slot for
  // it.
  if (plan->driverCount == 0) {
    Result r = GrowHeaderArray(plan);
    if (r) return r;
    plan->driverCount = 1;
  }
  return AddPlanStep(plan, AsStepHandler(EmptyStep), 2, 2, 0, 0);
}

// --- Pages ---

Result BuildPageIndex(ImageHeader* header, FilterDriver* reader, const PageEntry& page,
                      const void* pageEndRecord) {
  if (!header || !header->opFile) return kErrInternal;
  core::OpFile* op = header->opFile;
  if (!header->pageIndex) {
    header->pageIndex = core::ListCreate();
    if (!header->pageIndex) return kErrInsufficientMemory;
  }
  header->flags |= kHeaderPositioned;
  Result r = AppendPageEntry(header, page);
  if (r) return r;
  if (pageEndRecord) {
    bool hasGeometry = false;
    PageGeometry next;
    r = ReadPageEnd(pageEndRecord, &hasGeometry, &next);
    if (r) return r;
    // The header moves on to the second page, whose entry is built from it later.
    if (hasGeometry) TakeGeometry(header, next);
  }
  // Each entry names where its page's first record lies; a page ends at the next page
  // end, the last one at the end of the items.
  uint32_t pageStart = op->position;
  auto endPage = [&](const void* record) -> Result {
    // The entry is made before the new geometry is taken, since it describes the page that has
    // just ended.
    Result ended = AppendPageEntry(header, CurrentPage(header, pageStart));
    if (ended) return ended;
    CountPage(header);
    bool hasGeometry = false;
    PageGeometry next;
    ended = ReadPageEnd(record, &hasGeometry, &next);
    if (!ended && hasGeometry) TakeGeometry(header, next);
    return ended;
  };
  // A raster header's reader goes on appending behind what is already read.
  const bool raster = header->flags & kHeaderRaster;
  for (;;) {
    for (;;) {
      ItemPtr record = ReadItem(op, &r);
      if (!record) break;
      if (RecordOperator(record.get()) == kOpEndPage) {
        r = endPage(record.get());
        // If the second page begins at 500 and its page end leaves the position at 900, the entry
        // gets 500 and the third page begins at 900.
        pageStart = op->position;
      }
      record.reset();
      if (!r) r = PollProgress(header);
      if (r) return r;
    }
    if (r) return r;
    // Other sources have all their records in the OpFile already; a raster reader is called until
    // it is done.
    if (!raster || header->done || !reader || !reader->process) break;
    const uint32_t start = op->position;
    r = reader->process(header);
    if (!r) r = core::OpFileSeek(op, start);
    if (r) return r;
    op->lastWasWrite = 0;
  }
  // No page end follows the last page, so its entry is added here.
  r = AppendPageEntry(header, CurrentPage(header, pageStart));
  if (r) return r;
  ++header->pageNumber;
  return kOk;
}

Result SetPageGeometry(ProcessingPlan* plan, const void* pageEndRecord) {
  // A plan without stages gives NULL, which ChangeDestinationPage answers with kErrInternal.
  ImageHeader* first = plan->stageCount ? plan->headers[0] : nullptr;
  return ChangeDestinationPage(first, PlanDestinationHeader(plan), PlanLastDriver(plan),
                               pageEndRecord);
}

Result ChangeDestinationPage(ImageHeader* first, ImageHeader* destination, FilterDriver* writer,
                             const void* pageEndRecord) {
  if (!first || !destination || !destination->opFile || !writer || !pageEndRecord) {
    return kErrInternal;
  }
  bool hasGeometry = false;
  PageGeometry next;
  Result r = ReadPageEnd(pageEndRecord, &hasGeometry, &next);
  if (r) return r;
  if (hasGeometry) TakeGeometry(first, next);
  // The output geometry is derived from the first header, so it has to be resolved after that
  // header took the new page's size.
  r = ResolveOutputGeometry(first, destination);
  if (r) return r;
  // A writer that declares the page-end operator keeps its file open and receives the record
  // itself.
  if (HasDeclaredOp(destination, kOpEndPage)) {
    return PassPageEndToWriter(destination, writer, pageEndRecord);
  }
  // Any other writer gets one file per page.
  r = writer->close(destination);
  if (r) return r;
  r = OpenNextPageFile(destination);
  if (r) return r;
  return writer->open(first, destination, writer);
}

Result OpenNextPageFile(ImageHeader* destination) {
  PageFiles* files = destination ? destination->pageFiles : nullptr;
  if (!destination || !destination->stream || !files) return kErrInternal;
  core::Stream* stream = destination->stream;
  destination->stream = nullptr;
  // The finished page must have reached its file. A caller's stream only gets its page
  // written out; the caller closes it.
  Result r;
  if (destination->stageFlags & kStageCallerStream) {
    // The next stream is one StartNextPageFile opened, so the following page change must close it
    // instead of just flushing it.
    destination->stageFlags &= static_cast<uint16_t>(~kStageCallerStream);
    r = core::StreamFlush(stream);
    // A flush can succeed although an earlier write failed; the stream remembers that in
    // writeError.
    if (!r) r = stream->writeError;
  } else {
    r = stream->close(stream);
  }
  if (r) return r;
  // Reached only when the page was written out without an error.
  KeepCompletePage(*files);
  // After a failure the header holds no stream, so nothing uses or closes one twice.
  r = StartNextPageFile(*files, &destination->stream);
  return r ? r : SetImageHeaderFileName(destination, files->name.c_str());
}

// The page end goes in at the start of the OpFile, and the writer is called from there to read it.
Result PassPageEndToWriter(ImageHeader* destination, FilterDriver* writer,
                           const void* pageEndRecord) {
  if (!destination || !destination->opFile || !writer || !pageEndRecord) return kErrInternal;
  core::OpFile* op = destination->opFile;
  Result r = core::OpFileSeek(op, 0);
  if (r) return r;
  if (core::OpFileWriteBuiltItem(op, pageEndRecord) < 0) return WriteError(op);
  r = core::OpFileSeek(op, 0);
  return r ? r : writer->process(destination);
}

// Makes the header show one indexed page. The OpFile and palette are borrowed from the entry's
// store, and page.position is not applied, so the caller has to seek.
void TakePageStore(ImageHeader* header, const PageEntry& page) {
  header->opFile = page.opFile;
  header->originX = page.originX;
  header->originY = page.originY;
  header->width = page.width;
  header->height = page.height;
  header->done = 1;
  const core::ImageDescriptor* store = page.opFile ? page.opFile->descriptor : nullptr;
  // An OpFile without a descriptor is not an image store; depth and palette stay as they are.
  if (!store) return;
  header->bitsPerPixel = static_cast<uint8_t>(store->bitsPerPixel);
  header->palette = store->palette;
  if (!store->palette || store->bitsPerPixel > 8) {
    header->paletteFlags &= static_cast<uint8_t>(~kPalettePresent);
    return;
  }
  header->paletteFlags |= kPalettePresent;
  const uint32_t entries = uint32_t{1} << store->bitsPerPixel;
  // Black and white are looked up anew, as the indices of another page's palette may name other
  // colours here.
  header->blackIndex = NearestPaletteIndex({0, 0, 0}, store->palette, entries);
  header->whiteIndex = NearestPaletteIndex({255, 255, 255}, store->palette, entries);
}

void FreePageIndex(ImageHeader* header) {
  if (!header || !header->pageIndex) return;
  // Entries of one OpFile (a vector source's pages) share it: each store goes once.
  std::vector<core::OpFile*> stores;
  for (void* node = core::ListHead(header->pageIndex); node; node = core::ListNext(node)) {
    core::OpFile* store = static_cast<const PageEntry*>(node)->opFile;
    if (store && std::find(stores.begin(), stores.end(), store) == stores.end()) {
      stores.push_back(store);
    }
  }
  for (core::OpFile* store : stores) {
    // The header may be showing one of these stores, and its pointer must not outlive it.
    if (header->opFile == store) header->opFile = nullptr;
    (void)core::OpFileClose(store);
  }
  (void)core::ListDestroy(header->pageIndex);
  header->pageIndex = nullptr;
  header->flags &= static_cast<uint16_t>(~kHeaderPositioned);
}

size_t RecordPaletteEntries(const void* paletteRecord) {
  // Three bytes make an entry and a rest is dropped: 770 bytes give 256.
  return paletteRecord ? RecordBytes(paletteRecord).size() / 3 : 0;
}

// Returns a palette the caller owns, or NULL without memory, sized to a whole power of two. With
// minBits 1, 20 entries give depth 5: 96 bytes, of which 60 are copied and 36 stay zero.
uint8_t* MakeRecordPalette(const void* paletteRecord, uint8_t minBits, uint8_t* bits) {
  const PayloadView bytes = RecordBytes(paletteRecord);
  const size_t entries = bytes.size() / 3;
  uint8_t depth = minBits;
  while (depth < 16 && (size_t{1} << depth) < entries) ++depth;
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!palette) return nullptr;
  std::memset(palette, 0, size_t{3} << depth);
  // The depth stops at 16, so a longer record is cut to the entries that fit.
  std::memcpy(palette, bytes.data(), 3 * std::min(entries, size_t{1} << depth));
  *bits = depth;
  return palette;
}

Result HandlePageBreak(ProcessingPlan* plan, ImageHeader* header, const void* paletteRecord) {
  if (!plan || !header || !paletteRecord) return kErrInternal;
  const bool hadPalette = header->palette != nullptr && header->blackIndex != header->whiteIndex;
  // Both colours are read before the palette changes, since the current one may be freed below.
  // They are then searched in the new palette, so black and white keep their meaning although
  // their indices move.
  const Rgb black = hadPalette ? PaletteColour(header, header->blackIndex) : Rgb{};
  const Rgb white = hadPalette ? PaletteColour(header, header->whiteIndex) : Rgb{};
  uint8_t bits = 0;
  // Allocated before the header or the plan is touched, so running out of memory leaves both
  // unchanged.
  uint8_t* palette = MakeRecordPalette(paletteRecord, 1, &bits);
  if (!palette) return kErrOutOfMemory;
  // The header's own palette belongs to its filter: keep it to give it back.
  if (plan->pageHeader != header) {
    RestorePagePalette(plan);
    plan->pageHeader = header;
    // Saved on the header's first palette record only. A second one frees the plan's replacement
    // and leaves these values alone, so the filter's own palette is what comes back.
    plan->savedPalette = header->palette;
    plan->savedBitsPerPixel = header->bitsPerPixel;
    plan->savedPaletteFlags = header->paletteFlags;
    plan->savedBlackIndex = header->blackIndex;
    plan->savedWhiteIndex = header->whiteIndex;
  } else if (plan->pagePalette) {
    (void)core::MemFree(plan->pagePalette);
  }
  // The plan owns the new palette; the header merely points at it.
  plan->pagePalette = palette;
  header->palette = palette;
  header->bitsPerPixel = bits;
  header->paletteFlags |= kPalettePresent;
  const uint32_t count = uint32_t{1} << bits;
  header->blackIndex = NearestPaletteIndex(black, palette, count);
  header->whiteIndex = NearestPaletteIndex(white, palette, count);
  return kOk;
}

int SinglePageRequested(const ProcessingPlan* plan) {
  const ImageHeader* first = plan->stageCount ? plan->headers[0] : nullptr;
  const ImageHeader* last = PlanLastHeader(plan);
  if (!first || !last || !first->tags) return 0;
  // A tag may fill its three bytes without a terminator, so its length is bounded. Tags ABC and
  // XYZ give a key that starts with ABCXYZ and ends with the option's name.
  std::string key(first->tag, strnlen(first->tag, 3));
  key.append(last->tag, strnlen(last->tag, 3));
  key += kOptionSinglePage;
  // The tag's presence decides; its value is not looked at.
  return core::GetTag(first->tags, key.c_str()) ? 1 : 0;
}

// Each page counts its percentages from 0 again; the slots themselves stay.
void ClearPlanPageBuffer(ProcessingPlan* plan) {
  for (uint16_t i = 0; i < plan->percentSlotCount; ++i) plan->percentSlots[i].percent = 0;
}

}  // namespace krpls::engine
