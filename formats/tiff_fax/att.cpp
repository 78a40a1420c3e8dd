// AT&T Group 4 (tag ATT, alias CG4): a 26-byte little-endian header (bytes per row,
// height, data length, width, data offset), then one T.6 image, least significant bit
// first. Read and written at 200 dpi; the reader takes only the height, the width and
// the offset (0 meaning the data follow the header).
#include <cstring>
#include <span>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/cals.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 26;
constexpr size_t kHeightAt = 4;
constexpr size_t kLengthAt = 6;
constexpr size_t kWidthAt = 10;
constexpr size_t kOffsetAt = 12;
constexpr uint16_t kPitch = 1270;  // 200 dpi
constexpr char kTag[] = "ATT";

[[nodiscard]] Result OpenReader(ImageHeader* src) {
  if (!src || !src->stream) return kErrInternal;
  uint8_t header[kHeaderBytes];
  if (ReadExact(src->stream, header, sizeof header) != kOk) return kErrUnexpectedEnd;
  core::ByteCursor cursor(header, sizeof header);
  cursor.Seek(kHeightAt);
  const uint16_t height = cursor.U16Le();
  cursor.Seek(kWidthAt);
  const uint16_t width = cursor.U16Le();
  cursor.Seek(kOffsetAt);
  const uint32_t offset = cursor.U32Le();
  if (!cursor.ok()) return kErrUnexpectedEnd;
  if (Result r = CheckG4Size(width, height)) return r;
  if (Result r = CreateG4ReaderState(src, kG4KindOther, width, height, 0)) return r;
  std::memcpy(src->tag, kTag, sizeof kTag);
  src->pitchX = kPitch;
  src->pitchY = kPitch;
  if (Result r = SeekFromStart(src->stream, offset == 0 ? kHeaderBytes : offset)) return r;
  InitFaxStreamReader(static_cast<G4ReaderState*>(src->filterState)->reader, src->stream);
  return kOk;
}

[[nodiscard]] Result OpenWriter(ImageHeader* dst) {
  if (!dst || !dst->stream) return kErrInternal;
  std::memcpy(dst->tag, kTag, sizeof kTag);
  if (Result r = CreateG4WriterState(dst, dst->width, kCcittWriteLsbFirst)) return r;
  uint8_t header[kHeaderBytes] = {};
  core::ByteWriter out(std::span<uint8_t>(header, sizeof header));
  out.PutU16Le(1);
  out.PutU16Le(static_cast<uint16_t>(dst->width / 8));
  out.PutU16Le(static_cast<uint16_t>(dst->height));
  out.PutU32Le(0);  // the data length, set at close
  out.PutU16Le(static_cast<uint16_t>(dst->width));
  out.PutU32Le(0);
  if (!out.ok()) return kErrInternal;
  return WriteAll(dst->stream, header, sizeof header) == kOk ? kOk : kErrDiskFull;
}

}  // namespace

Result OpenAttG4Reader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenReader(src);
}

Result OpenAttG4Writer(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  return KeepG4OpenResult(dst, OpenWriter(dst));
}

Result CloseAttG4Writer(ImageHeader* dst) {
  return EndG4PageWithLength(dst, kLengthAt, kHeaderBytes);
}

engine::FilterDriver attReaderDriver = {OpenAttG4Reader, ReadG4Band, CloseG4Reader, ""};
engine::FilterDriver attWriterDriver = {OpenAttG4Writer, WriteG4Rows, CloseAttG4Writer, ""};

}  // namespace krpls::formats
