// CAN fax: a 16-byte file header, then pages, each a 14-byte little-endian descriptor
// (resolution, row count, code length) followed by its one-dimensional code, least
// significant bit first, 1728 pixels wide. The reader delivers the pages one after
// another, standard pages with every row doubled so that all come out at 200 x 200 dpi.
// The writer makes one page per file and patches the code length at close.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kFileHeaderBytes = 16;
constexpr size_t kDescriptorBytes = 14;
constexpr size_t kFirstDescriptorAt = 18;
constexpr size_t kCodeAt = kFirstDescriptorAt + kDescriptorBytes;
constexpr size_t kLengthAt = kFirstDescriptorAt + 7;
constexpr uint16_t kMinBits = 24;
// Band rows are addressed by a signed 16-bit first row.
constexpr int32_t kMaxRows = 32767;

struct CanReaderState {
  FaxHeaderStorage storage;
  bool decoded = false;  // the current page is out; the next call looks for the next one
  bool doubled = false;
  uint64_t descriptorAt = 0;
  uint64_t nextAt = 0;
};

struct Descriptor {
  bool fine = false;
  uint16_t rows = 0;
  uint32_t length = 0;
};

// The fields of a 14-byte descriptor: 1, 0, resolution, width, rows, code length, 0, 0.
[[nodiscard]] Descriptor ParseDescriptor(const uint8_t* bytes) {
  core::ByteCursor cursor(bytes, kDescriptorBytes);
  Descriptor out;
  cursor.Skip(2);
  out.fine = cursor.U8() != 0;
  (void)cursor.U16Le();
  out.rows = cursor.U16Le();
  out.length = cursor.U32Le();
  return out;
}

[[nodiscard]] int64_t Position(const core::Stream* stream) {
  return stream->position - stream->baseOffset;
}

// The page the descriptor describes becomes the header's; -1017 for one of no rows or
// taller than a band's first row can address.
[[nodiscard]] Result DescribePage(ImageHeader* src, CanReaderState* state, const Descriptor& d) {
  state->doubled = !d.fine;
  const int32_t height = state->doubled ? int32_t{d.rows} * 2 : d.rows;
  if (height < 1 || height > kMaxRows) return kErrSourceCorrupt;
  src->width = kFaxLineWidth;
  src->height = height;
  src->pitchX = 1270;
  src->pitchY = 1270;
  // Each page's code ends where the next descriptor starts.
  state->nextAt = static_cast<uint64_t>(Position(src->stream)) + d.length;
  return kOk;
}

[[nodiscard]] Result WriteOp(ImageHeader* src, engine::GraphicalOp op, const void* data,
                             size_t n) {
  if (core::OpFileWriteItem(src->opFile, engine::MakeOpWord(op), data, n) >= 0) return kOk;
  const Result r = core::OpFileGetError(src->opFile);
  return r ? r : kErrInsufficientMemory;
}

// The page's rows into bands of an even number of rows; a doubled page draws each coded
// row twice. The descriptor alone sets the number of rows: what the code lacks is white.
[[nodiscard]] Result DecodePage(ImageHeader* src, CanReaderState* state, CcittCoder* coder,
                                FaxByteReader* reader) {
  const auto width = static_cast<uint16_t>(src->width);
  const uint32_t rowBytes = raster::PlanarRowBytes(width);
  uint16_t rowsPerBand = 0;
  if (Result r = BilevelBandRows(src, width, &rowsPerBand)) return r;
  rowsPerBand = std::max<uint16_t>(2, rowsPerBand & ~uint16_t{1});
  int32_t delivered = 0;
  while (delivered < src->height) {
    if (Aborted(src)) return kErrUserAbort;
    const auto rows = static_cast<uint16_t>(std::min<int32_t>(rowsPerBand, src->height - delivered));
    uint8_t* item = NewBilevelBandItem(width, delivered, rows);
    if (!item) return kErrInsufficientMemory;
    uint8_t* pixels = item + raster::kBandHeaderBytes;
    Result result = kOk;
    for (uint16_t y = 0; y < rows && result == kOk;) {
      const Result r = DecodeCcitt1dLine(reader, coder);
      if (r < 0 && r != kErrEndOfFile) {
        result = r;
        break;
      }
      if (Result s = ShiftRuns(coder, width, 0)) {
        result = s;
        break;
      }
      const int copies = state->doubled ? 2 : 1;
      for (int i = 0; i < copies && y < rows; ++i, ++y) {
        RunsToBits({pixels + size_t{y} * rowBytes, rowBytes}, coder->runs, coder->count);
      }
    }
    if (result == kOk && core::OpFileWriteBuiltItem(src->opFile, item) < 0) {
      result = core::OpFileGetError(src->opFile);
      if (result == kOk) result = kErrDiskFull;
    }
    (void)core::OpFileFreeItem(item);
    if (result != kOk) return result;
    delivered += rows;
  }
  return kOk;
}

[[nodiscard]] Result DecodeCurrentPage(ImageHeader* src, CanReaderState* state) {
  auto* reader = NewFilterState<FaxByteReader>();
  if (!reader) return kErrOutOfMemory;
  CcittCoder* coder = nullptr;
  if (Result r = CreateCcittCoder(&coder, src)) {
    FreeFilterState(reader);
    return r;
  }
  coder->bitOrder = 0;  // least significant bit first
  coder->bitCount = 8;
  InitFaxStreamReader(reader, src->stream);
  const Result result = DecodePage(src, state, coder, reader);
  (void)ReleaseFaxStreamReader(reader);
  FreeFilterState(reader);
  (void)DestroyCcittCoder(coder);
  return result;
}

// The next descriptor, when it lies after the current one and inside the file: a chain
// that points back would give pages for ever.
[[nodiscard]] bool ReadNextDescriptor(ImageHeader* src, CanReaderState* state, Descriptor* d) {
  if (state->nextAt <= state->descriptorAt) return false;
  if (SeekFromStart(src->stream, state->nextAt) != kOk) return false;
  uint8_t bytes[kDescriptorBytes];
  if (ReadExact(src->stream, bytes, sizeof bytes) != kOk) return false;
  state->descriptorAt = state->nextAt;
  *d = ParseDescriptor(bytes);
  return true;
}

[[nodiscard]] Result StepToNextPage(ImageHeader* src, CanReaderState* state) {
  Descriptor d;
  if (!ReadNextDescriptor(src, state, &d)) {
    src->done = 1;
    return WriteOp(src, engine::GraphicalOp::Nop, nullptr, 0);
  }
  if (Result r = DescribePage(src, state, d)) return r;
  state->decoded = false;
  if (Result r = WriteFaxPageBreak(src)) return r;
  return WriteOp(src, engine::GraphicalOp::Nop, nullptr, 0);
}

[[nodiscard]] Result OpenReader(ImageHeader* src) {
  if (!src || !src->stream) return kErrInternal;
  uint8_t header[kCodeAt];
  if (ReadExact(src->stream, header, kFileHeaderBytes) != kOk) return kErrUnexpectedEnd;
  if (header[0] != 0x46 || (header[1] != 0x43 && header[1] != 0x58) || header[2] != 0x30 ||
      header[3] != 0x31) {
    return kErrSourceFlavor;
  }
  if (ReadExact(src->stream, header + kFileHeaderBytes, kCodeAt - kFileHeaderBytes) != kOk) {
    return kErrUnexpectedEnd;
  }
  auto* state = NewFilterState<CanReaderState>();
  src->filterState = state;
  if (!state) return kErrOutOfMemory;
  SetFaxHeaderFields(src, &state->storage, true);
  src->flags = kFaxReaderFlags;
  state->descriptorAt = kFirstDescriptorAt;
  return DescribePage(src, state, ParseDescriptor(header + kFirstDescriptorAt));
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const uint16_t pitchY = ProposedFaxPitchY(dst) < kFaxStandardPitchThreshold ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, true, kMinBits})) return r;
  // The blank lines of the vertical offset are rows of the page too.
  const int64_t rows = int64_t{dst->height} + GetFaxWriter(dst)->fax.blankLines;
  if (rows > 0xFFFF) return kErrImageTooWide;
  uint8_t header[kCodeAt] = {0x46, 0x58, 0x30, 0x31};
  header[10] = 0xFF;
  header[11] = 0xFF;
  header[16] = 1;
  uint8_t* d = header + kFirstDescriptorAt;
  d[0] = 1;
  d[2] = pitchY <= kFaxStandardPitchThreshold ? 1 : 0;
  d[3] = static_cast<uint8_t>(kFaxLineWidth);
  d[4] = static_cast<uint8_t>(kFaxLineWidth >> 8);
  d[5] = static_cast<uint8_t>(rows);
  d[6] = static_cast<uint8_t>(rows >> 8);
  const auto height = static_cast<uint32_t>(std::max<int32_t>(dst->height, 0));
  for (int i = 0; i < 4; ++i) d[7 + i] = static_cast<uint8_t>(height >> (8 * i));
  (void)WriteAll(dst->stream, header, sizeof header);
  return dst->stream->error;
}

}  // namespace

Result OpenCanFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenReader(src);
}

Result ReadCanFaxRows(ImageHeader* src) {
  auto* state = static_cast<CanReaderState*>(src->filterState);
  if (!state) return kErrInternal;
  if (!state->decoded) {
    state->decoded = true;
    return DecodeCurrentPage(src, state);
  }
  return StepToNextPage(src, state);
}

Result CloseCanFaxReader(ImageHeader* src) { return FreeFaxReaderState<CanReaderState>(src); }

Result OpenCanFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result CloseCanFaxWriter(ImageHeader* dst) {
  bool patch = false;
  const Result closed = CloseFaxWriterBeforePatch(dst, &patch);
  return patch ? PatchFaxLength(dst->stream, kLengthAt, kCodeAt) : closed;
}

engine::FilterDriver canReaderDriver = {OpenCanFaxReader, ReadCanFaxRows, CloseCanFaxReader, ""};
engine::FilterDriver canWriterDriver = {OpenCanFaxWriter, WriteFaxRows, CloseCanFaxWriter, ""};

}  // namespace krpls::formats
