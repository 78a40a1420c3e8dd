// JetFax (tag JET, alias FFF): "FX" and a 16-bit 1, then one record per line: a
// little-endian length and that many bytes of one-dimensional code, least significant bit
// first, the last byte completed with zero bits. No end-of-line codes. The record 00 00
// and the byte 1A end the file. The reader also finds the page behind "FF" or "SF", after
// bytes of other data.
#include <cstdint>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint16_t kMinBits = 24;  // read as the others do; records need no fill

// The bytes of one record: the function reader's source, -256 past its end.
struct RecordBytes {
  FaxByteReader* outer;
  uint32_t left;
  Result outerError = kOk;
};

int RecordGetByte(void* ctx) {
  auto* record = static_cast<RecordBytes*>(ctx);
  if (record->left == 0) return kErrEndOfFile;
  const int byte = FaxReaderGetByte(record->outer);
  if (byte < 0) {
    record->outerError = byte;
    record->left = 0;
    return byte;
  }
  --record->left;
  return byte;
}

[[nodiscard]] int ReadWord(FaxByteReader* reader) {
  const int low = FaxReaderGetByte(reader);
  if (low < 0) return low;
  const int high = FaxReaderGetByte(reader);
  if (high < 0) return high;
  return low | high << 8;
}

// Every 'F' then 'F' or 'X', or 'S' then 'F', from the reader's position; the reader then
// stands after it. 0, or the source's error (-256 without a signature).
[[nodiscard]] Result FindSignature(FaxByteReader* reader) {
  int a = FaxReaderGetByte(reader);
  for (;;) {
    if (a < 0) return a;
    const int b = FaxReaderGetByte(reader);
    if (b < 0) return b;
    if ((a == 'F' && (b == 'F' || b == 'X')) || (a == 'S' && b == 'F')) return kOk;
    a = b;
  }
}

// A record's runs, up to its end or an end-of-line code. Always 0.
[[nodiscard]] Result DecodeRecordRuns(FaxByteReader* bytes, CcittCoder* coder) {
  uint16_t count = 0;
  for (uint16_t colour = 0;; colour ^= 1) {
    const int run = DecodeRunLength(bytes, coder, colour);
    if (run < 0) break;
    // A line of more runs than its width holds is damaged: the rest is dropped.
    if (count + 1u >= coder->capacity) {
      ++coder->errors;
      break;
    }
    coder->runs[count++] = static_cast<uint16_t>(run);
  }
  coder->count = count;
  coder->runs[count] = 0;
  return kOk;
}

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  if (Result r = FindSignature(reader)) return r == kErrEndOfFile ? kErrSourceFlavor : r;
  const int version = ReadWord(reader);
  if (version < 0) return version == kErrEndOfFile ? kErrSourceFlavor : version;
  // Runs past the line's width and two more are dropped, so a record cannot grow them.
  if (GrowCcittRuns(coder, uint32_t{kFaxLineWidth} + 2) != kOk) return kErrInsufficientMemory;
  src->width = kFaxLineWidth;
  return kOk;
}

// --- Writer ---

}  // namespace

Result CodeJetFaxRecord(const FaxByteWriter* sink, FaxWriterState* fax) {
  auto* stream = static_cast<core::Stream*>(sink->ctx);
  CcittCoder* coder = fax->coder;
  const core::StreamOffset start = stream->position;
  const uint8_t placeholder[2] = {0, 0};
  if (Result r = WriteAll(stream, placeholder, sizeof placeholder)) return r;
  coder->bitCount = 0;
  if (Result r = EncodeCcitt1dLine(sink, coder)) return r;
  if (Result r = WriteCodeBits(sink, coder, 0, static_cast<uint16_t>(8 - coder->bitCount % 8))) {
    return r;
  }
  coder->bitCount = 0;
  const core::StreamOffset end = stream->position;
  const int64_t length = end - start - 2;
  if (length > 0xFFFF) return kErrSourceCorrupt;
  const uint8_t word[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  if (Result r = SeekToPosition(stream, start)) return r;
  if (Result r = WriteAll(stream, word, sizeof word)) return r;
  return SeekToPosition(stream, end);
}

namespace {

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  if (Result r = StartFaxWriter(src, dst, {1270, 2540, true, kMinBits})) return r;
  const uint8_t start[4] = {'F', 'X', 1, 0};
  return WriteFaxHeader(dst, start, sizeof start, true);
}

}  // namespace

Result DecodeFaxRecord(FaxByteReader* reader, CcittCoder* coder, FaxLineDecoderFn decodeRecord) {
  coder->count = 0;
  const int length = ReadWord(reader);
  if (length < 0) return length;
  RecordBytes record{reader, static_cast<uint32_t>(length)};
  auto* bytes = NewFilterState<FaxByteReader>();
  if (!bytes) return kErrInsufficientMemory;
  InitFaxFunctionReader(bytes, RecordGetByte, &record);
  coder->bitCount = 8;
  const Result decoded = decodeRecord(bytes, coder);
  FreeFilterState(bytes);
  // The next record starts at this one's end, however much of it the line used.
  while (record.left > 0) (void)RecordGetByte(&record);
  if (record.outerError != kOk) return record.outerError;
  return decoded == kErrEndOfFile ? kOk : decoded;
}

Result DecodeJetFaxLine(FaxByteReader* reader, CcittCoder* coder) {
  return DecodeFaxRecord(reader, coder, DecodeRecordRuns);
}

Result OpenJetFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  FaxReaderSetup setup{kFaxLineWidth, 1270, 1270, true};
  setup.decodeLine = DecodeJetFaxLine;
  return OpenFaxPageReader(src, setup, ReadPage);
}

Result OpenJetFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteJetFaxRows(ImageHeader* dst) {
  return WriteFaxRowsWith(dst, NoFaxFraming, NoFaxFraming, CodeJetFaxRecord);
}

Result CloseJetFaxWriter(ImageHeader* dst) {
  const uint8_t end[3] = {0x00, 0x00, 0x1A};
  return CloseFaxWriterWithEnd(dst, end, sizeof end);
}

engine::FilterDriver jetReaderDriver = {OpenJetFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver jetWriterDriver = {OpenJetFaxWriter, WriteJetFaxRows, CloseJetFaxWriter,
                                        ""};

}  // namespace krpls::formats
