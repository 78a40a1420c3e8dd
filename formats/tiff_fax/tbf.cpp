// TBF fax: a 256-byte header ("FAX", byte 3 bit 0 set for fine resolution, then an index
// of 63 little-endian 32-bit file positions, one per 64th line, 0xFFFFFFFF where there is
// no such line), then per line the byte 20, a 16-bit length and the line's one-
// dimensional code, most significant bit first, with zero fill and no end-of-line code;
// the record 20 00 00 ends the file. The header does not give the width: it is found
// from two lines of the same length.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 256;
constexpr size_t kFineAt = 3;
constexpr size_t kIndexAt = 4;
constexpr uint32_t kIndexEntries = 63;
constexpr uint32_t kLinesPerEntry = 64;
constexpr uint8_t kRecordMark = 0x20;
constexpr uint16_t kMinBits = 48;

// The mark byte, then a record decoded by the ordinary line decoder.
[[nodiscard]] Result DecodeLine(FaxByteReader* reader, CcittCoder* coder) {
  const int mark = FaxReaderGetByte(reader);
  if (mark < 0) {
    coder->count = 0;
    return mark;
  }
  return DecodeFaxRecord(reader, coder, DecodeCcitt1dLine);
}

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  src->pitchY = (header[kFineAt] & 1) ? 1270 : 2540;
  if (Result r = FindFaxWidthAndRewind(src, reader, coder, kHeaderBytes * 8, DecodeLine)) {
    return r;
  }
  if (GrowCcittRuns(coder, static_cast<uint32_t>(src->width) + 2) != kOk) {
    return kErrInsufficientMemory;
  }
  return kOk;
}

// --- Writer ---

// The header as it will be written again at close, the index filled in line by line.
struct TbfIndex {
  uint8_t header[kHeaderBytes];
  uint32_t lines;  // lines written, the blank ones included
};

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// 20, the length, the line's code and its fill; every 64th line's position goes into
// the index.
[[nodiscard]] Result CodeLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  auto* index = static_cast<TbfIndex*>(FaxWriterOf(fax)->extra);
  auto* stream = static_cast<core::Stream*>(sink->ctx);
  CcittCoder* coder = fax->coder;
  const core::StreamOffset start = stream->position;
  const uint32_t line = index->lines++;
  if (line % kLinesPerEntry == 0 && line / kLinesPerEntry < kIndexEntries) {
    const int64_t at = start - stream->baseOffset;
    PutU32(index->header + kIndexAt + 4 * (line / kLinesPerEntry),
           static_cast<uint32_t>(std::clamp<int64_t>(at, 0, 0xFFFFFFFF)));
  }
  const uint8_t mark[3] = {kRecordMark, kRecordMark, kRecordMark};
  if (Result r = WriteAll(stream, mark, sizeof mark)) return r;
  // The mark's 8 bits count towards the line's minimum.
  coder->bitCount = 8;
  if (Result r = EncodeCcitt1dLine(sink, coder)) return r;
  if (Result r = WriteFaxLineFill(sink, coder, fax->minBits)) return r;
  coder->bitCount = 0;
  const core::StreamOffset end = stream->position;
  const int64_t length = end - start - 3;
  if (length > 0xFFFF) return kErrSourceCorrupt;
  const uint8_t word[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  if (Result r = SeekToPosition(stream, start + 1)) return r;
  if (Result r = WriteAll(stream, word, sizeof word)) return r;
  return SeekToPosition(stream, end);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const uint16_t pitchY = ProposedFaxPitchY(dst) <= kFaxStandardPitchThreshold ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, false, kMinBits})) return r;
  auto* index = NewFilterState<TbfIndex>();
  GetFaxWriter(dst)->extra = index;
  if (!index) return kErrInsufficientMemory;
  std::memcpy(index->header, "FAX", 3);
  index->header[kFineAt] = pitchY == 1270 ? 1 : 0;
  std::memset(index->header + kIndexAt, 0xFF, kIndexEntries * 4);
  return WriteFaxHeader(dst, index->header, sizeof index->header, true);
}

}  // namespace

Result OpenTbfFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  FaxReaderSetup setup{0, 1270, 2540, false};
  setup.decodeLine = DecodeLine;
  return OpenFaxPageReader(src, setup, ReadPage);
}

Result OpenTbfFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteTbfFaxRows(ImageHeader* dst) {
  return WriteFaxRowsWith(dst, NoFaxFraming, NoFaxFraming, CodeLine);
}

// The closing record, then the header again, now holding the index.
Result CloseTbfFaxWriter(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  Result result = FaxWriterFailure(writer, true);
  if (result == kOk) {
    const uint8_t end[3] = {kRecordMark, 0x00, 0x00};
    result = WriteAll(dst->stream, end, sizeof end);
  }
  if (result == kOk) result = SeekFromStart(dst->stream, 0);
  if (result == kOk) {
    result = WriteAll(dst->stream, static_cast<TbfIndex*>(writer->extra)->header, kHeaderBytes);
  }
  const Result closed = CloseFaxWriterWithEnd(dst, nullptr, 0);
  return result != kOk ? result : closed;
}

engine::FilterDriver tbfReaderDriver = {OpenTbfFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver tbfWriterDriver = {OpenTbfFaxWriter, WriteTbfFaxRows, CloseTbfFaxWriter, ""};

}  // namespace krpls::formats
