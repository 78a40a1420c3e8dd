// Generic fax (tag CG3, alias FAX): a bare page of one-dimensional T.4 code, 1728 pixels
// wide, with no header.
//
// Reader: the file does not state its bit order, so both are tried; a page is found
// where two consecutive lines of exactly 1728 pixels start within the first 10,000
// bytes, and the order whose page starts first wins. The page is decoded in open.
// Positions are kept to the bit, so the page starts with the first of the two lines.
//
// Writer: LSB-first by default (tag + "DIRECTION" 1 gives MSB-first), every end-of-line
// code starting on a byte boundary after at least 8 zero bits, six at the end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint16_t kGenericPitch = 1270;        // 200 dpi
constexpr uint16_t kGenericCoarsePitch = 2540;  // 100 dpi
constexpr uint16_t kGenericMinBits = 192;
constexpr uint64_t kSyncSearchBytes = 10000;
constexpr uint64_t kNoSync = ~uint64_t{0};
constexpr int32_t kDirectionLsbFirst = 0;
constexpr int32_t kDirectionLsbFirstAlso = -1;
constexpr int32_t kDirectionMsbFirst = 1;
constexpr char kDirectionKey[] = "DIRECTION";
constexpr uint8_t kSearchLsbFirst = 0;
constexpr int kPageEndCodes = 6;

// --- Reader: finding the page ---

[[nodiscard]] bool FullLine(FaxByteReader* reader, CcittCoder* coder) {
  if (DecodeCcitt1dLine(reader, coder) != kOk) return false;
  uint64_t sum = 0;
  for (uint16_t i = 0; i < coder->count && i < coder->capacity; ++i) sum += coder->runs[i];
  return sum == kFaxLineWidth;
}

// Where the first two consecutive full-width lines start in this bit order, or kNoSync.
[[nodiscard]] Result FindPage(ImageHeader* src, FaxByteReader* reader, uint8_t bitOrder,
                              uint64_t* found) {
  *found = kNoSync;
  CcittCoder* coder = nullptr;
  if (CreateCcittCoder(&coder, src) != kOk) return kErrInsufficientMemory;
  coder->bitOrder = bitOrder;
  if (SeekFaxBit(src->stream, reader, coder, 0) == kOk) {
    uint64_t previous = kNoSync;
    for (;;) {
      const uint64_t start = FaxBitPosition(src->stream, reader, coder);
      // A decode that took no bits would never get further.
      if (start == previous || (start + 7) / 8 > kSyncSearchBytes || !coder->runs) break;
      previous = start;
      if (!FullLine(reader, coder)) continue;
      if (FullLine(reader, coder)) {
        *found = start;
        break;
      }
    }
  }
  (void)DestroyCcittCoder(coder);
  return kOk;
}

[[nodiscard]] Result OpenReader(ImageHeader* src, FaxByteReader* reader) {
  if (Result r = CreateFaxReaderState(src)) return r;
  src->width = kFaxLineWidth;
  src->height = 0;
  src->pitchX = kGenericPitch;
  src->pitchY = kGenericPitch;
  if (!src->stream) return kErrInternal;

  uint64_t lsbStart = kNoSync;
  uint64_t msbStart = kNoSync;
  if (Result r = FindPage(src, reader, kSearchLsbFirst, &lsbStart)) return r;
  if (Result r = FindPage(src, reader, kCcittReadMsbFirst, &msbStart)) return r;
  if (lsbStart == msbStart) return kErrSourceFlavor;

  CcittCoder* coder = nullptr;
  if (CreateCcittCoder(&coder, src) != kOk) return kErrInsufficientMemory;
  coder->bitOrder = msbStart < lsbStart ? kCcittReadMsbFirst : kSearchLsbFirst;
  if (Result r = SeekFaxBit(src->stream, reader, coder, std::min(lsbStart, msbStart))) {
    (void)DestroyCcittCoder(coder);
    return r;
  }
  return EmitFaxRows(src, coder, reader);
}

// --- Writer ---

[[nodiscard]] std::string OptionKey(const ImageHeader* dst, const char* suffix) {
  return std::string(dst->tag, strnlen(dst->tag, sizeof dst->tag)) + suffix;
}

void ApplyDirection(const ImageHeader* dst, CcittCoder* coder) {
  const int32_t direction =
      dst->tags ? core::GetTagInt(dst->tags, OptionKey(dst, kDirectionKey).c_str()) : 0;
  if (direction == kDirectionLsbFirst || direction == kDirectionLsbFirstAlso) {
    coder->bitOrder = kCcittWriteLsbFirst;
  } else if (direction == kDirectionMsbFirst) {
    coder->bitOrder = 0;
  }
}

// A zero byte, then an end-of-line code whose 12 bits start on the next byte boundary.
Result GenericEndOfLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  CcittCoder* coder = fax->coder;
  const uint32_t written = coder->bitCount;
  uint32_t fill = 8;
  if (written + 8 < fax->minBits) fill += (fax->minBits - written - 8 + 7) / 8 * 8;
  Result last = kOk;
  while (fill > 0) {
    const auto take = static_cast<uint16_t>(std::min<uint32_t>(fill, 16));
    if (Result r = WriteCodeBits(sink, coder, 0, take)) last = r;
    fill -= take;
  }
  // Starting the count again drops the fill bits of the unfinished byte.
  coder->bitCount = 0;
  coder->bitByte = 0;
  if (Result r = WriteCodeBits(sink, coder, kCcittEolCode, kCcittEolBits)) last = r;
  return last;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  if (Result r = CreateFaxWriter(dst)) return r;
  FaxWriter* writer = GetFaxWriter(dst);
  const bool coarse = dst->pitchY >= kFaxStandardPitchThreshold;
  dst->pitchX = kGenericPitch;
  dst->pitchY = coarse ? kGenericCoarsePitch : kGenericPitch;
  if (!dst->stream) return kErrInternal;
  if (CreateCcittCoder(&writer->fax.coder, dst) != kOk) return kErrInsufficientMemory;
  CcittCoder* coder = writer->fax.coder;
  const uint32_t width = dst->width > 0 ? static_cast<uint32_t>(dst->width) : 0;
  if (GrowCcittRuns(
          coder, std::min<uint32_t>(std::max(width, uint32_t{kFaxLineWidth}) + 2, 0xFFFF)) != kOk) {
    return kErrInsufficientMemory;
  }
  ApplyDirection(dst, coder);
  writer->fax.minBits = kGenericMinBits;
  writer->fax.lineWidth = kFaxLineWidth;
  coder->bitCount = 0;
  if (Result r = ReadCcittOptions(src, dst, &writer->fax)) return r;
  const FaxByteWriter sink = FaxStreamWriter(dst->stream);
  return WriteCodeBits(&sink, coder, kCcittEolCode, kCcittEolBits);
}

}  // namespace

// --- Reader entry points ---

Result OpenGenericFaxReader(ImageHeader* srcHeader, ImageHeader*, engine::FilterDriver*) {
  // The byte reader's buffer is too large for the stack of every caller.
  auto* reader = NewFilterState<FaxByteReader>();
  if (!reader) return kErrOutOfMemory;
  const Result result = OpenReader(srcHeader, reader);
  FreeFilterState(reader);
  return result;
}

Result FinishGenericFaxReader(ImageHeader* srcHeader) {
  return FinishFaxReader(srcHeader);
}

Result CloseGenericFaxReader(ImageHeader* srcHeader) {
  return CloseFaxReader(srcHeader);
}

// --- Writer entry points ---

Result OpenGenericFaxWriter(ImageHeader* srcHeader, ImageHeader* dstHeader, engine::FilterDriver*) {
  const Result result = OpenWriter(srcHeader, dstHeader);
  if (FaxWriter* writer = GetFaxWriter(dstHeader)) writer->failure = result;
  return result;
}

Result WriteGenericFaxRows(ImageHeader* dstHeader) {
  FaxWriter* writer = GetFaxWriter(dstHeader);
  if (!writer || !writer->fax.coder) return kErrInternal;
  if (writer->failure) return writer->failure;
  const FaxByteWriter sink = FaxStreamWriter(dstHeader->stream);
  Result result = WriteFaxBlankLines(&sink, &writer->fax, GenericEndOfLine);
  while (result == kOk) {
    void* item = core::OpFileReadItem(dstHeader->opFile);
    if (!item) break;
    result = WriteFaxBandRows(&sink, &writer->fax, item, GenericEndOfLine);
    (void)core::OpFileFreeItem(item);
    if (result == kOk && Aborted(dstHeader)) result = kErrUserAbort;
  }
  return writer->failure = result;
}

Result CloseGenericFaxWriter(ImageHeader* dstHeader) {
  FaxWriter* writer = GetFaxWriter(dstHeader);
  if (!writer) return kOk;
  if (CcittCoder* coder = writer->fax.coder) {
    const FaxByteWriter sink = FaxStreamWriter(dstHeader->stream);
    for (int i = 0; i < kPageEndCodes; ++i)
      (void)WriteCodeBits(&sink, coder, kCcittEolCode, kCcittEolBits);
    (void)WriteCodeBits(&sink, coder, 0, static_cast<uint16_t>(8 - coder->bitCount % 8));
    (void)DestroyCcittCoder(coder);
    writer->fax.coder = nullptr;
  }
  core::Stream* stream = dstHeader->stream;
  const Result result = stream ? (stream->writeError ? stream->writeError : stream->error) : kOk;
  (void)CloseFaxWriter(dstHeader);
  return result;
}

engine::FilterDriver cg3ReaderDriver = {OpenGenericFaxReader, FinishGenericFaxReader,
                                        CloseGenericFaxReader, ""};
engine::FilterDriver cg3WriterDriver = {OpenGenericFaxWriter, WriteGenericFaxRows,
                                        CloseGenericFaxWriter, ""};

}  // namespace krpls::formats
