// Everex EFAX 2 (tag EFX, written here; the TIFF reader reads it): "II", 42 and the
// directory's offset, the page's one-dimensional code from offset 8 (an end of line,
// then the lines least significant bit first with aligned ends of line, then the end of
// the page), and after the code the directory, written at close, with its rationals
// behind it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "formats/tiff_fax/tiff_writer.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kCodeAt = 8;
constexpr size_t kDirectoryOffsetAt = 4;
constexpr uint16_t kMinBits = 8;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
constexpr uint16_t kAscii = 2;

// An entry of the directory: written through WriteTiffDirEntry, or as its own 12 bytes
// where the value is text.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t first;
  uint32_t second;
  const char* text;  // the value field's four bytes, for ASCII entries
};

[[nodiscard]] Result WriteEntry(core::Stream* stream, const Entry& e) {
  if (!e.text) return WriteTiffDirEntry(stream, e.tag, e.type, e.count, e.first, e.second);
  uint8_t bytes[12] = {static_cast<uint8_t>(e.tag),   static_cast<uint8_t>(e.tag >> 8),
                       static_cast<uint8_t>(e.type),  static_cast<uint8_t>(e.type >> 8),
                       static_cast<uint8_t>(e.count), static_cast<uint8_t>(e.count >> 8)};
  std::memcpy(bytes + 8, e.text, std::min<size_t>(std::strlen(e.text), 3));
  return WriteAll(stream, bytes, sizeof bytes);
}

// The lines of the page, known at open and written at close.
struct PageLines {
  uint16_t lines;
};

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  if (Result r = StartFaxWriter(src, dst, {1270, 2540, true, kMinBits})) return r;
  FaxWriter* writer = GetFaxWriter(dst);
  // The blank lines come before the rows: the height holds both, or readers stop short.
  const int64_t lines = int64_t{std::max<int32_t>(dst->height, 0)} + writer->fax.blankLines;
  if (lines > 0xFFFF) return kErrImageTooWide;
  auto* page = NewFilterState<PageLines>();
  writer->extra = page;
  if (!page) return kErrOutOfMemory;
  page->lines = static_cast<uint16_t>(lines);
  const uint8_t start[kCodeAt + 2] = {'I', 'I', 42, 0, 0, 0, 0, 0, 0x00, 0x80};
  return WriteFaxHeader(dst, start, sizeof start, true);
}

// The directory at the stream's end: offset 4 names it, the value of StripByteCounts is
// the code before it.
[[nodiscard]] Result WriteDirectory(core::Stream* stream, uint16_t height) {
  const int64_t end = stream->position - stream->baseOffset;
  if (end < int64_t{kCodeAt} || end > 0xFFFFFFFF) return kErrDiskFull;
  const auto directoryAt = static_cast<uint32_t>(end);
  // PhotometricInterpretation is not optional: tools refuse a file without it.
  const Entry entries[] = {
      {255, kShort, 1, 1, 0, nullptr},
      {256, kShort, 1, kFaxLineWidth, 0, nullptr},
      {257, kShort, 1, height, 0, nullptr},
      {258, kShort, 1, 1, 0, nullptr},
      {259, kShort, 1, 3, 0, nullptr},
      {262, kShort, 1, 0, 0, nullptr},
      {266, kShort, 1, 2, 0, nullptr},
      {270, kAscii, 1, 0, 0, ""},
      {273, kLong, 1, kCodeAt, 0, nullptr},
      {279, kLong, 1, directoryAt - static_cast<uint32_t>(kCodeAt), 0, nullptr},
      {282, kRational, 1, 200, 1, nullptr},
      {283, kRational, 1, 100, 1, nullptr},
      {292, kLong, 1, 4, 0, nullptr},
      {297, kLong, 1, 0x00010001, 0, nullptr},
      {32860, kAscii, 4, 0, 0, "1.0"},
      {32861, kAscii, 1, 0, 0, ""},
  };
  constexpr size_t kCount = std::size(entries);
  // Room for the entries and the next-directory word first, so the rationals follow.
  uint8_t reserved[2 + kCount * 12 + 4] = {static_cast<uint8_t>(kCount)};
  if (Result r = WriteAll(stream, reserved, sizeof reserved)) return r;
  if (Result r = SeekFromStart(stream, directoryAt + 2)) return r;
  for (const Entry& e : entries) {
    if (Result r = WriteEntry(stream, e)) return r;
  }
  if (Result r = SeekFromStart(stream, kDirectoryOffsetAt)) return r;
  const uint8_t offset[4] = {
      static_cast<uint8_t>(directoryAt), static_cast<uint8_t>(directoryAt >> 8),
      static_cast<uint8_t>(directoryAt >> 16), static_cast<uint8_t>(directoryAt >> 24)};
  if (Result r = WriteAll(stream, offset, sizeof offset)) return r;
  return stream->writeError ? stream->writeError : stream->error;
}

}  // namespace

Result OpenEfax2Writer(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result CloseEfax2Writer(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  const uint16_t lines = writer->extra ? static_cast<PageLines*>(writer->extra)->lines : 0;
  bool patch = false;
  const Result closed = CloseFaxWriterBeforePatch(dst, &patch);
  return patch ? WriteDirectory(dst->stream, lines) : closed;
}

engine::FilterDriver efxWriterDriver = {OpenEfax2Writer, WriteFaxRows, CloseEfax2Writer, ""};

}  // namespace krpls::formats
