// Net Fax Manager (tag OAZ, alias XFX): several fax pages in one file. A 1024-byte
// little-endian header (0F 0F 0F 0F 01; byte 8 the page count; byte 9 FF fine, 00
// standard; from 61 a directory of 6 bytes per page, each page's code length and two 0
// bytes, room for 160 pages), then the pages' one-dimensional code one after another,
// least significant bit first, each line with an aligned end of line and each page with
// the end-of-page codes. The first page starts with an end-of-line prefix.
//
// The reader delivers page after page: each later page is decoded into a temporary record
// file first, since its height is known only then, and follows the operator-22 item that
// announces it. The writer puts all pages of a conversion into one file when OAZMPAGE is
// "ON", and writes the directory at close.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 1024;
constexpr size_t kTestedBytes = 10;
constexpr uint8_t kSignature[5] = {0x0F, 0x0F, 0x0F, 0x0F, 0x01};
constexpr size_t kCountAt = 8;
constexpr size_t kFineAt = 9;
constexpr uint8_t kFine = 0xFF;
constexpr uint8_t kStandard = 0x00;
constexpr size_t kDirectoryAt = 61;
constexpr size_t kDirectoryEntryBytes = 6;
// 61 + 6 x 160 = 1021: a 161st entry would run into the first page.
constexpr uint16_t kMaxPages = 160;
constexpr uint16_t kMinBits = 120;
constexpr char kMultiPageKey[] = "OAZMPAGE";
constexpr char kOn[] = "ON";
// Band rows are addressed by a signed 16-bit first row.
constexpr int32_t kMaxRows = 32767;

// --- Reader ---

struct ReaderState {
  FaxHeaderStorage storage;
  uint16_t pages = 0;
  uint16_t next = 0;     // the page to decode next
  bool pending = false;  // the page decoded last is out; the next call moves on
  uint32_t starts[255] = {};
};

// The page at `start` into the header's OpFile; the end of line the first page starts
// with goes with its first row. Sets the height. Without endItem later items follow the
// page's last band. 0 or the decoder's error.
[[nodiscard]] Result DecodePage(ImageHeader* src, uint32_t start, bool endItem) {
  auto* reader = NewFilterState<FaxByteReader>();
  if (!reader) return kErrOutOfMemory;
  CcittCoder* coder = nullptr;
  Result result = kErrInsufficientMemory;
  if (CreateCcittCoder(&coder, src) == kOk) {
    coder->bitOrder = 0;  // least significant bit first
    coder->bitCount = 8;
    result = SeekFromStart(src->stream, start);
    if (result == kOk) {
      InitFaxStreamReader(reader, src->stream);
      result = EmitFaxRows(src, coder, reader, nullptr, 0, endItem);
    } else {
      (void)DestroyCcittCoder(coder);
    }
  }
  FreeFilterState(reader);
  return result;
}

[[nodiscard]] Result ReadHeader(ImageHeader* src, ReaderState* state) {
  uint8_t head[kTestedBytes];
  if (ReadExact(src->stream, head, sizeof head) != kOk) return kErrUnexpectedEnd;
  if (std::memcmp(head, kSignature, sizeof kSignature) != 0) return kErrSourceFlavor;
  if (head[kFineAt] != kFine && head[kFineAt] != kStandard) return kErrSourceFlavor;
  state->pages = head[kCountAt];
  if (state->pages == 0) return kErrSourceCorrupt;
  src->width = kFaxLineWidth;
  src->height = 0;
  src->pitchX = 1270;
  src->pitchY = head[kFineAt] == kFine ? 1270 : 2540;
  // Each page starts where the lengths of those before it end.
  uint64_t start = kHeaderBytes;
  state->starts[0] = kHeaderBytes;
  if (state->pages > 1 && SeekFromStart(src->stream, kDirectoryAt) != kOk) return kErrUnexpectedEnd;
  for (uint16_t i = 1; i < state->pages; ++i) {
    uint8_t entry[kDirectoryEntryBytes];
    if (ReadExact(src->stream, entry, sizeof entry) != kOk) return kErrUnexpectedEnd;
    core::ByteCursor cursor(entry, sizeof entry);
    start += cursor.U32Le();
    if (start > 0xFFFFFFFF) return kErrSourceCorrupt;
    state->starts[i] = static_cast<uint32_t>(start);
  }
  return kOk;
}

[[nodiscard]] Result OpenReader(ImageHeader* src) {
  if (!src || !src->stream) return kErrInternal;
  auto* state = NewFilterState<ReaderState>();
  src->filterState = state;
  if (!state) return kErrOutOfMemory;
  if (Result r = ReadHeader(src, state)) return r;
  SetFaxHeaderFields(src, &state->storage, state->pages > 1);
  src->flags = kFaxReaderFlags;
  state->next = 1;
  if (Result r = DecodePage(src, state->starts[0], state->pages == 1)) return r;
  // Nothing but ends of line: there is no page to show.
  return src->height == 0 ? kErrSourceFlavor : kOk;
}

// Every item of `from` to `to`, polling the abort callback after each.
[[nodiscard]] Result CopyItems(ImageHeader* src, core::OpFile* from, core::OpFile* to) {
  if (Result r = core::OpFileSeek(from, 0)) return r;
  while (void* item = core::OpFileReadItem(from)) {
    const bool written = core::OpFileWriteBuiltItem(to, item) >= 0;
    (void)core::OpFileFreeItem(item);
    if (!written) {
      const Result r = core::OpFileGetError(to);
      return r ? r : kErrDiskFull;
    }
    if (Aborted(src)) return kErrUserAbort;
  }
  return core::OpFileGetError(from);
}

// The next page, decoded into a temporary record file (kept with DEBUG set) and then
// appended behind the operator-22 item that gives its size.
[[nodiscard]] Result AppendNextPage(ImageHeader* src, ReaderState* state) {
  core::OpFile* saved = src->opFile;
  core::OpFile* temp = nullptr;
  const bool keep = src->tags && core::GetTag(src->tags, "DEBUG") != nullptr;
  if (Result r = core::OpFileOpen(&temp, keep ? core::kOpFileKeepTemp : 0)) return r;
  src->opFile = temp;
  const uint32_t start = state->starts[state->next++];
  const int32_t height = src->height;
  Result result = DecodePage(src, start, true);
  src->opFile = saved;
  if (result == kOk && (src->height == 0 || src->height > kMaxRows)) result = kErrSourceCorrupt;
  // A page that failed leaves the header to the page delivered last.
  if (result != kOk) src->height = height;
  if (result == kOk) result = WriteFaxPageBreak(src);
  if (result == kOk) result = CopyItems(src, temp, saved);
  const Result closed = core::OpFileClose(temp);
  return result != kOk ? result : closed;
}

// --- Writer ---

struct PageTable {
  uint16_t pages;
  uint32_t lengths[kMaxPages];
  uint64_t pageStart;  // where the current page's code began
};

[[nodiscard]] int64_t Position(const core::Stream* stream) {
  return stream->position - stream->baseOffset;
}

// The end-of-page codes; the page's length goes into the table.
[[nodiscard]] Result FinishPage(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  auto* table = static_cast<PageTable*>(writer->extra);
  if (table->pages >= kMaxPages) return kErrBadTagCombination;
  if (Result r = WriteFaxPageEnd(dst->stream, true)) return r;
  const auto end = static_cast<uint64_t>(std::max<int64_t>(Position(dst->stream), 0));
  const uint64_t length = end > table->pageStart ? end - table->pageStart : 0;
  table->lengths[table->pages++] = static_cast<uint32_t>(std::min<uint64_t>(length, 0xFFFFFFFF));
  table->pageStart = end;
  writer->fax.coder->bitCount = 0;
  // The engine has set the next page's size already.
  const uint32_t width = dst->width > 0 ? static_cast<uint32_t>(dst->width) : 0;
  if (GrowCcittRuns(writer->fax.coder, std::min<uint32_t>(width + 2, 0xFFFF)) != kOk) {
    return kErrInsufficientMemory;
  }
  return kOk;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const char* multi = dst->tags ? core::GetTag(dst->tags, kMultiPageKey) : nullptr;
  const bool multiPage = multi && std::strcmp(multi, kOn) == 0;
  const uint16_t pitchY = ProposedFaxPitchY(dst) < kFaxStandardPitchThreshold ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, true, kMinBits, multiPage})) return r;
  FaxWriter* writer = GetFaxWriter(dst);
  writer->fax.multiPage = multiPage ? 1 : 0;
  auto* table = NewFilterState<PageTable>();
  writer->extra = table;
  if (!table) return kErrOutOfMemory;
  table->pageStart = kHeaderBytes;
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kSignature, sizeof kSignature);
  header[kFineAt] = pitchY == 1270 ? kFine : kStandard;
  if (Result r = WriteFaxHeader(dst, header, sizeof header, true)) return r;
  return WriteFaxPagePrefix(dst->stream, writer->fax.minBits);
}

[[nodiscard]] Result WriteDirectory(core::Stream* stream, const PageTable& table) {
  if (Result r = SeekFromStart(stream, kCountAt)) return r;
  const auto count = static_cast<uint8_t>(table.pages);
  if (Result r = WriteAll(stream, &count, 1)) return r;
  if (Result r = SeekFromStart(stream, kDirectoryAt)) return r;
  for (uint16_t i = 0; i < table.pages; ++i) {
    const uint32_t v = table.lengths[i];
    const uint8_t entry[kDirectoryEntryBytes] = {
        static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
        static_cast<uint8_t>(v >> 24)};
    if (Result r = WriteAll(stream, entry, sizeof entry)) return r;
  }
  return stream->writeError ? stream->writeError : stream->error;
}

}  // namespace

Result OpenNetFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenReader(src);
}

Result ReadNetFaxPage(ImageHeader* src) {
  auto* state = static_cast<ReaderState*>(src->filterState);
  if (!state) return kErrInternal;
  if (state->next >= state->pages) {
    if (state->pending) {
      if (Result r = WriteOpItem(src, engine::GraphicalOp::Nop, nullptr, 0)) return r;
      if (Result r = WriteOpItem(src, engine::GraphicalOp::End, nullptr, 0)) return r;
    }
    src->done = 1;
    return kOk;
  }
  // The engine takes the page out before the next one is decoded.
  if (!state->pending) {
    state->pending = true;
    return kOk;
  }
  return AppendNextPage(src, state);
}

Result CloseNetFaxReader(ImageHeader* src) {
  return FreeFaxReaderState<ReaderState>(src);
}

Result OpenNetFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteNetFaxRows(ImageHeader* dst) {
  return WriteFaxPageRows(dst, FinishPage);
}

// The last page ends here; then the page count and the directory.
Result CloseNetFaxWriter(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  Result result = FaxWriterFailure(writer, true);
  if (result == kOk) result = FinishPage(dst);
  if (result == kOk) result = WriteDirectory(dst->stream, *static_cast<PageTable*>(writer->extra));
  const Result closed = CloseFaxWriterWithEnd(dst, nullptr, 0);
  return result != kOk ? result : closed;
}

engine::FilterDriver oazReaderDriver = {OpenNetFaxReader, ReadNetFaxPage, CloseNetFaxReader, ""};
engine::FilterDriver oazWriterDriver = {OpenNetFaxWriter, WriteNetFaxRows, CloseNetFaxWriter, ""};

}  // namespace krpls::formats
