/*
 * Keeps the progress and the warnings of one document in two lists hanging from a status block.
 * Progress sources pair a weight with a percent function, and the overall figure is computed
 * afresh from them at each request. Notices are listed once per code and read back through a
 * cursor stored in the status, so reading them changes it. Damaged pages are recorded beside the
 * notices and turned into text when the warning is shown. The stream and file functions at the end
 * can serve as percent functions of a source.
 */
#include "engine/conversion_status.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"

namespace krpls::engine {
namespace {

// A 32-bit page is therefore reported as 24 bits deep.
constexpr uint16_t kMaxReportedDepth = 24;

// Clamps while the value is still 64 bits wide, so narrowing to int cannot change it.
int ClampPercent(int64_t percent) {
  return static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
}

// Zero stands for "no length known": no handle, a failed query or an empty file. GetStreamPercent
// then falls back to the buffered end.
int64_t SystemFileLength(const core::Stream& stream) {
  if (stream.handle < 0) return 0;
  struct stat info {};
  if (fstat(stream.handle, &info) != 0) return 0;
  return info.st_size;
}

// How far the stream's data reaches without asking the system: a memory stream's
// length, else the end of the file window.
int64_t BufferedEnd(const core::Stream& stream) {
  if (stream.flags & core::kStreamMemory) return stream.osPosition;
  return std::max<int64_t>(stream.windowEnd, 0);
}

// A memory-mode position as a byte count from the start of the first block.
uint64_t LinearPosition(const core::OpFile& op, uint32_t position) {
  // The high bits of a position are a block number and the low bits an offset in that block. Sizes
  // of lower-numbered blocks are summed, whatever their order in the list: with blocks 0 and 1 of
  // 4096 bytes each, offset 10 in block 2 gives 8202.
  const uint32_t number = position >> core::kOpBlockShift;
  uint64_t before = 0;
  for (auto* block = static_cast<const core::BlockNode*>(core::ListHead(op.blocks)); block;
       block = static_cast<const core::BlockNode*>(core::ListNext(block))) {
    if (block->number < number) before += block->size;
  }
  return before + (position & core::kOpOffsetMask);
}

}  // namespace

Result CreateConversionStatus(ConversionStatus** status) {
  if (!status) return kErrNoMemory;
  *status = nullptr;
  void* block = core::MemAlloc(sizeof(ConversionStatus));
  if (!block) return kErrNoMemory;
  // Value initialisation zeroes the block, which the rest relies on: a NULL cursor starts at the
  // first notice, and zero pages ended means page 1 is being read.
  auto* created = new (block) ConversionStatus{};
  created->sources = core::List2Create();
  created->notices = core::List2Create();
  if (!created->sources || !created->notices) {
    FreeConversionStatus(created);
    return kErrNoMemory;
  }
  *status = created;
  return kOk;
}

// The headers, document, view, plan and font list the status points to are not released here.
void FreeConversionStatus(ConversionStatus* status) {
  if (!status) return;
  (void)core::List2Destroy(status->sources);
  (void)core::List2Destroy(status->notices);
  (void)core::MemFree(status);
}

ProgressSource* AddProgressSource(ConversionStatus* status, int16_t weight, PercentFn percent,
                                  void* arg, int16_t id) {
  if (!status) return nullptr;
  auto* source = static_cast<ProgressSource*>(core::List2NewNode(sizeof(ProgressSource)));
  if (!source) return nullptr;
  InitProgressSource(source, weight, percent, arg, id);
  // Until the append succeeds the node belongs to this function, so a failure has to free it here.
  if (core::List2Append(status->sources, source) != kOk) {
    (void)core::List2FreeNode(source);
    return nullptr;
  }
  return source;
}

void InitProgressSource(ProgressSource* source, int16_t weight, PercentFn percent, void* arg,
                        int16_t id) {
  if (!source) return;
  source->weight = weight;
  // With the default function, arg must point to an int16_t or be NULL.
  source->percent = percent ? percent : ReadPercentWord;
  source->arg = arg;
  source->id = id;
}

void RemoveProgressSource(ConversionStatus* status, ProgressSource* source) {
  if (!status || !source) return;
  // Unlinking a node of another list would corrupt both.
  for (void* node = core::ListHead(status->sources); node; node = core::ListNext(node)) {
    // Compares addresses without reading through source, so a pointer this list does not hold is
    // left untouched. The loop ends once the node is found, since it may have been freed and
    // cannot be stepped from.
    if (node != source) continue;
    if (core::List2Unlink(status->sources, source) == kOk) (void)core::List2FreeNode(source);
    return;
  }
}

ProgressSource* FindProgressSource(const ConversionStatus* status, int16_t id) {
  if (!status) return nullptr;
  for (auto* source = static_cast<ProgressSource*>(core::ListHead(status->sources)); source;
       source = static_cast<ProgressSource*>(core::ListNext(source))) {
    if (source->id == id) return source;
  }
  return nullptr;
}

int GetOverallPercent(const ConversionStatus* status) {
  if (!status) return 0;
  int64_t weighted = 0;
  int64_t total = 0;
  for (auto* source = static_cast<const ProgressSource*>(core::ListHead(status->sources)); source;
       source = static_cast<const ProgressSource*>(core::ListNext(source))) {
    const int percent = source->percent ? source->percent(source->arg) : 0;
    // Weights 30 and 70 at 50 and 10 percent add 15 and 7, giving 22 overall. Truncation shows
    // with small weights: a lone source of weight 3 at 50 percent adds 1, which comes out as 33.
    weighted += int64_t{percent} * source->weight / 100;
    total += source->weight;
  }
  // Also keeps the division below from meeting a zero total.
  if (total <= 0) return 0;
  return ClampPercent(weighted * 100 / total);
}

Result AddConversionNotice(ConversionStatus* status, int16_t code, int16_t flags) {
  if (!status) return kErrNoMemory;
  for (auto* notice = static_cast<const ConversionNotice*>(core::ListHead(status->notices)); notice;
       notice = static_cast<const ConversionNotice*>(core::ListNext(notice))) {
    // The first posting wins: its flags stay even if the code is posted again with others.
    if (notice->code == code) return kOk;
  }
  auto* notice = static_cast<ConversionNotice*>(core::List2NewNode(sizeof(ConversionNotice)));
  if (!notice) return kErrNoMemory;
  notice->code = code;
  notice->flags = flags;
  if (core::List2Append(status->notices, notice) != kOk) {
    (void)core::List2FreeNode(notice);
    return kErrNoMemory;
  }
  return kOk;
}

int NextNoticeByMask(ConversionStatus* status, int16_t mask) {
  if (!status) return 0;
  void* node =
      status->noticeCursor ? core::ListNext(status->noticeCursor) : core::ListHead(status->notices);
  for (; node; node = core::ListNext(node)) {
    auto* notice = static_cast<ConversionNotice*>(node);
    // Moves past notices that do not match as well, so one skipped under mask 1 is not returned by
    // a later call with mask 2. At the end the cursor rests on the last notice, and one appended
    // afterwards is found by the next call.
    status->noticeCursor = notice;
    if (notice->flags & mask) return notice->code;
  }
  return 0;
}

Result NoteDamagedPage(ConversionStatus* status, uint32_t rowsRead, uint32_t rowsDue,
                       bool inBytes) {
  if (!status) return kErrNoMemory;
  const uint16_t page = static_cast<uint16_t>(status->pagesEnded + 1);
  const uint16_t kept = std::min(status->damagedPageCount, kDamagedPagesKept);
  // Finds the page's own entry, or else the slot just past the kept ones, which is where a new
  // page goes.
  DamagedPage* entry =
      std::find_if(status->damagedPages, status->damagedPages + kept,
                   [page](const DamagedPage& damaged) { return damaged.page == page; });
  // Pages are met in order, so one not past the last damaged page is being read again.
  const bool again = status->damagedPageCount > 0 && page <= status->lastDamagedPage;
  if (!again) {
    status->lastDamagedPage = page;
    // Stops at the maximum instead of wrapping to 0, which would read as no damaged pages.
    if (status->damagedPageCount < UINT16_MAX) ++status->damagedPageCount;
  }
  // The slot bound is tested first because entry may point just past the array. A ninth damaged
  // page is counted but not stored. A page met again is rewritten only in its own entry: after
  // pages 2 and 5, meeting page 2 again updates its counts and leaves the total at 2.
  if (entry < status->damagedPages + kDamagedPagesKept && (!again || entry->page == page)) {
    *entry = {page, static_cast<uint8_t>(inBytes ? 1 : 0), rowsRead, rowsDue};
  }
  return AddConversionNotice(status, kWarnDataEndsEarly, 1);
}

std::string NoticeText(const ConversionStatus* status, int code, std::string_view text) {
  std::string shown(text);
  if (code != kWarnDataEndsEarly || !status) return shown;
  // With no counts to append, a closing semicolon gives way to a full stop.
  if (status->damagedPageCount == 0) {
    if (!shown.empty() && shown.back() == ';') shown.pop_back();
    return shown + ".";
  }
  const uint16_t kept = std::min(status->damagedPageCount, kDamagedPagesKept);
  // The page number is left out only when the sole damaged page is page 1 and no page has ended
  // yet.
  const bool paged = status->pagesEnded > 0 || kept > 1 || status->damagedPages[0].page > 1;
  for (uint16_t i = 0; i < kept; ++i) {
    const DamagedPage& damaged = status->damagedPages[i];
    shown += i ? ", " : " ";
    // The unit is named where it starts or changes.
    if (i == 0 || damaged.inBytes != status->damagedPages[i - 1].inBytes) {
      shown += damaged.inBytes ? "bytes read: " : "rows read: ";
    }
    shown += std::to_string(damaged.rowsRead) + " of " + std::to_string(damaged.rowsDue);
    if (paged) shown += " on page " + std::to_string(damaged.page);
  }
  // With 11 damaged pages and 8 kept, this adds "and 3 more pages".
  if (status->damagedPageCount > kept) {
    shown += " and " + std::to_string(status->damagedPageCount - kept) + " more pages";
  }
  return shown + ".";
}

// Any output pointer may be NULL. Sizes keep their low 16 bits, so a height of 70000 is reported
// as 4464.
void GetOutputGeometry(const ConversionStatus* status, uint16_t* height, uint16_t* width,
                       uint16_t* bitsPerPixel) {
  const ImageHeader* page = status ? status->page : nullptr;
  if (height) *height = page ? static_cast<uint16_t>(page->height) : 0;
  if (width) *width = page ? static_cast<uint16_t>(page->width) : 0;
  if (bitsPerPixel) {
    *bitsPerPixel = page ? std::min<uint16_t>(page->bitsPerPixel, kMaxReportedDepth) : 0;
  }
}

// The word is passed on without clamping; GetOverallPercent clamps the combined result.
int ReadPercentWord(const void* word) {
  if (!word) return 0;
  return *static_cast<const int16_t*>(word);
}

int GetStreamPercent(const void* arg) {
  const auto* stream = static_cast<const core::Stream*>(arg);
  if (!stream) return 0;
  int64_t length = SystemFileLength(*stream);
  if (length == 0) length = BufferedEnd(*stream);
  if (length <= 0) return 0;
  // Position 600 with base offset 100 and length 1000 gives 50.
  return ClampPercent((stream->position - stream->baseOffset) * 100 / length);
}

int GetOpFilePercent(const void* arg) {
  const auto* op = static_cast<const core::OpFile*>(arg);
  if (!op) return 0;
  if (!(op->flags & core::kOpFileMemory)) return GetStreamPercent(op->stream);
  // An image store is measured in rows, because its final height is known from the descriptor: 40
  // rows stored of 160 give 25.
  if ((op->flags & core::kOpFileImageStore) && op->descriptor) {
    const uint32_t rows = op->descriptor->height;
    if (rows == 0) return 0;
    return ClampPercent(int64_t{core::ImageStoreRowCount(op)} * 100 / rows);
  }
  // Both positions are made linear first, since the packed block number and offset do not form a
  // byte count.
  const uint64_t total = LinearPosition(*op, op->endItemPosition);
  if (total == 0) return 0;
  return ClampPercent(static_cast<int64_t>(LinearPosition(*op, op->position) * 100 / total));
}

}  // namespace krpls::engine
