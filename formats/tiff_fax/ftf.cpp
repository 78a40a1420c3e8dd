// Faxable TIFF (tag FTF, writer only; the TIFF reader reads it back): the generic fax
// page (one-dimensional codes, 1728 pixels a line, each end of line starting on a byte)
// behind a fixed little-endian TIFF header and a 16-entry directory, one strip from
// offset 222, which begins with an end of line. White is 0 bits, so
// PhotometricInterpretation is 0. The blank lines of FTFVOFF come first and count in
// ImageLength. The strip's byte count is set at close; no end-of-page codes follow the
// last line.
#include <algorithm>
#include <cstring>
#include <span>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/ftf.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kEntryCount = 16;
constexpr uint32_t kXResolutionAt = 206;
constexpr uint32_t kYResolutionAt = 214;
constexpr uint32_t kStripAt = 222;
constexpr uint32_t kStripByteCountAt = 138;
constexpr uint32_t kFirstDirectoryAt = 8;
constexpr uint16_t kTiffMagic = 42;
constexpr int32_t kStandardMaxDpi = 150;
constexpr uint32_t kFineDpi = 200;
constexpr uint32_t kStandardDpi = 100;
constexpr int32_t kMaxLength = 0xFFFF;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

[[nodiscard]] Result WriteHeader(ImageHeader* dst, const FaxWriter& writer, uint32_t length) {
  const bool lsbFirst = writer.fax.coder->bitOrder == kCcittWriteLsbFirst;
  const uint32_t yDpi = engine::PitchToDpi(dst->pitchY) <= kStandardMaxDpi ? kStandardDpi : kFineDpi;
  const Entry entries[kEntryCount] = {
      {254, kTypeLong, 1, 0},
      {256, kTypeShort, 1, kFaxLineWidth},
      {257, kTypeShort, 1, length},
      {258, kTypeShort, 1, 1},
      {259, kTypeShort, 1, 3},
      {262, kTypeShort, 1, 0},  // white is 0 bits
      {266, kTypeShort, 1, lsbFirst ? 2u : 1u},
      {273, kTypeLong, 1, kStripAt},
      {277, kTypeShort, 1, 1},
      {278, kTypeLong, 1, length},
      {279, kTypeLong, 1, 0},  // set at close
      {282, kTypeRational, 1, kXResolutionAt},
      {283, kTypeRational, 1, kYResolutionAt},
      {292, kTypeLong, 1, 4},
      {296, kTypeShort, 1, 2},
      {297, kTypeShort, 2, 0 | 1u << 16},  // page 0 of 1
  };
  core::Stream* stream = dst->stream;
  if (Result r = SeekFromStart(stream, 0)) return r;
  Result last = stream->putByte(stream, 'I');
  if (Result r = stream->putByte(stream, 'I')) last = r;
  uint8_t head[6];
  core::ByteWriter out(std::span<uint8_t>(head, sizeof head));
  out.PutU16Le(kTiffMagic);
  out.PutU32Le(kFirstDirectoryAt);
  if (Result r = WriteAll(stream, head, sizeof head)) last = r;
  uint8_t count[2] = {static_cast<uint8_t>(kEntryCount), 0};
  if (Result r = WriteAll(stream, count, sizeof count)) last = r;
  for (const Entry& e : entries) WriteTiffFaxIfdEntry(stream, e.tag, e.type, e.count, e.value);
  uint8_t tail[4 + 16];
  core::ByteWriter values(std::span<uint8_t>(tail, sizeof tail));
  values.PutU32Le(0);  // no next directory
  values.PutU32Le(kFineDpi);
  values.PutU32Le(1);
  values.PutU32Le(yDpi);
  values.PutU32Le(1);
  if (Result r = WriteAll(stream, tail, sizeof tail)) last = r;
  if (stream->writeError) return stream->writeError;
  return last != kOk ? last : stream->error;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* self) {
  if (Result r = OpenGenericFaxWriter(src, dst, self)) return r;
  FaxWriter* writer = GetFaxWriter(dst);
  writer->fax.minBits = 0;
  writer->fax.lineWidth = kFaxLineWidth;
  // The header overwrites the generic page-start code; the page gets its own at 222, so
  // decoders that look for an end of line before the first row find it.
  CcittCoder* coder = writer->fax.coder;
  coder->bitCount = 0;
  coder->bitByte = 0;
  const int64_t length = int64_t{dst->height} + std::max<int16_t>(writer->fax.blankLines, 0);
  if (dst->height < 1 || length > kMaxLength) return kErrImageTooWide;
  if (Result r = WriteHeader(dst, *writer, static_cast<uint32_t>(length))) return r;
  const FaxByteWriter sink = FaxStreamWriter(dst->stream);
  return WriteCodeBits(&sink, coder, kCcittEolCode, kCcittEolBits);
}

}  // namespace

void WriteTiffFaxIfdEntry(core::Stream* stream, uint16_t tag, uint16_t type, uint32_t count,
                          uint32_t value) {
  uint8_t entry[12];
  core::ByteWriter out(std::span<uint8_t>(entry, sizeof entry));
  out.PutU16Le(tag);
  out.PutU16Le(type);
  out.PutU32Le(count);
  out.PutU32Le(value);
  (void)WriteAll(stream, entry, sizeof entry);
}

Result OpenTiffFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* self) {
  const Result r = OpenWriter(src, dst, self);
  if (FaxWriter* writer = dst ? GetFaxWriter(dst) : nullptr) writer->failure = r;
  return r;
}

Result CloseTiffFaxWriter(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  core::Stream* stream = dst->stream;
  Result result = writer->failure;
  if (result == kOk && stream) {
    result = stream->seek(stream, 0, core::kSeekEnd);
    const int64_t end = stream->position - stream->baseOffset;
    const uint32_t bytes = end > kStripAt ? static_cast<uint32_t>(end - kStripAt) : 0;
    uint8_t field[4];
    core::ByteWriter out(std::span<uint8_t>(field, sizeof field));
    out.PutU32Le(bytes);
    if (result == kOk) result = SeekFromStart(stream, kStripByteCountAt);
    if (result == kOk) result = WriteAll(stream, field, sizeof field);
    if (result == kOk) result = stream->writeError ? stream->writeError : stream->error;
  }
  // Nothing more is coded: the page ends with its last end-of-line byte.
  (void)DestroyCcittCoder(writer->fax.coder);
  writer->fax.coder = nullptr;
  (void)CloseFaxWriter(dst);
  return result;
}

engine::FilterDriver ftfWriterDriver = {OpenTiffFaxWriter, WriteGenericFaxRows, CloseTiffFaxWriter,
                                        ""};

}  // namespace krpls::formats
