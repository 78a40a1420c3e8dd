// Xerox MicroFax (tag MIF, read only), and the small tag-directory reader that the CFP
// reader and the GAM reader's fallback share: a little-endian TIFF-style directory whose
// width (256), bit order (266: 2 least significant bit first), data offset (273) and
// resolutions (282, 283) are read, all other tags passed over, and one strip of
// one-dimensional T.4 code. Without a data offset the page starts at the first line
// after offset 8 that has the directory's width.
#include <algorithm>
#include <cstdint>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kFileHeaderBytes = 8;
constexpr size_t kDirectoryAt = 4;
constexpr size_t kEntryBytes = 12;
constexpr uint16_t kTagWidth = 256;
constexpr uint16_t kTagFillOrder = 266;
constexpr uint16_t kTagDataOffset = 273;
constexpr uint16_t kTagResolutionX = 282;
constexpr uint16_t kTagResolutionY = 283;
constexpr uint32_t kFillLsbFirst = 2;

struct Directory {
  uint32_t width = kFaxLineWidth;
  bool hasFillOrder = false;
  bool lsbFirst = false;
  bool hasDataOffset = false;
  uint32_t dataOffset = 0;
  uint16_t pitchX = 1270;
  uint16_t pitchY = 2540;
};

[[nodiscard]] Result ReadAt(core::Stream* stream, uint64_t offset, uint8_t* bytes, size_t n) {
  if (SeekFromStart(stream, offset) != kOk || ReadExact(stream, bytes, n) != kOk) {
    return kErrUnexpectedEnd;
  }
  return kOk;
}

// A resolution rational at offset: the pitch of numerator / denominator dots per inch,
// or `pitch` unchanged when either is 0 or the quotient is (no dpi to take). The stream
// is put back where it stood.
[[nodiscard]] Result ReadResolution(core::Stream* stream, uint32_t offset, uint16_t* pitch) {
  const core::StreamOffset back = stream->position;
  uint8_t bytes[8];
  if (Result r = ReadAt(stream, offset, bytes, sizeof bytes)) return r;
  core::ByteCursor cursor(bytes, sizeof bytes);
  const uint32_t numerator = cursor.U32Le();
  const uint32_t denominator = cursor.U32Le();
  if (numerator != 0 && denominator != 0 && numerator / denominator != 0) {
    *pitch = FaxDpiPitch(static_cast<int32_t>(std::min<uint32_t>(numerator / denominator, 0x7FFF)));
  }
  return SeekToPosition(stream, back) != kOk ? kErrUnexpectedEnd : kOk;
}

[[nodiscard]] Result ReadDirectory(core::Stream* stream, Directory* dir) {
  uint8_t head[kFileHeaderBytes];
  if (Result r = ReadAt(stream, 0, head, sizeof head)) return r;
  core::ByteCursor headCursor(head + kDirectoryAt, 4);
  uint8_t countBytes[2];
  if (Result r = ReadAt(stream, headCursor.U32Le(), countBytes, sizeof countBytes)) return r;
  const uint16_t count = static_cast<uint16_t>(countBytes[0] | countBytes[1] << 8);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[kEntryBytes];
    if (ReadExact(stream, entry, sizeof entry) != kOk) return kErrUnexpectedEnd;
    core::ByteCursor cursor(entry, sizeof entry);
    const uint16_t tag = cursor.U16Le();
    cursor.Skip(6);  // the type and count are not looked at
    const uint32_t value = cursor.U32Le();
    switch (tag) {
      case kTagWidth:
        dir->width = value;
        break;
      case kTagFillOrder:
        dir->hasFillOrder = true;
        dir->lsbFirst = value == kFillLsbFirst;
        break;
      case kTagDataOffset:
        dir->hasDataOffset = true;
        dir->dataOffset = value;
        break;
      case kTagResolutionX:
        if (Result r = ReadResolution(stream, value, &dir->pitchX)) return r;
        break;
      case kTagResolutionY:
        if (Result r = ReadResolution(stream, value, &dir->pitchY)) return r;
        break;
      default:
        break;
    }
  }
  // The width sizes every row and the run arrays.
  if (dir->width < 1 || dir->width > 0xFFFF) return kErrSourceCorrupt;
  return kOk;
}

// From offset 8, the first line whose runs fill the width; the reader then stands at its
// start. -1003 when the data end before one is found.
[[nodiscard]] Result FindFirstLine(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  if (Result r = SeekFaxBit(src->stream, reader, coder, kFileHeaderBytes * 8)) {
    return r == kErrEndOfFile ? kErrSourceFlavor : r;
  }
  for (;;) {
    const uint64_t lineAt = FaxBitPosition(src->stream, reader, coder);
    const Result r = DecodeCcitt1dLine(reader, coder);
    if (r < 0 && r != kErrEndOfFile) return r;
    if (FaxRunSum(coder) == static_cast<uint64_t>(src->width)) {
      return SeekFaxBit(src->stream, reader, coder, lineAt);
    }
    if (r == kErrEndOfFile) return kErrSourceFlavor;
  }
}

// The end of line the data may start with is skipped with the first line, which is the
// page's first row: nothing is dropped.
[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  if (Result r = ReleaseFaxStreamReader(reader)) return r;
  Directory dir;
  if (Result r = ReadDirectory(src->stream, &dir)) return r;
  src->width = static_cast<int32_t>(dir.width);
  src->pitchX = dir.pitchX;
  src->pitchY = dir.pitchY;
  if (dir.hasFillOrder) coder->bitOrder = dir.lsbFirst ? 0 : kCcittReadMsbFirst;
  if (GrowCcittRuns(coder, std::min<uint32_t>(dir.width + 2, 0xFFFF)) != kOk) {
    return kErrInsufficientMemory;
  }
  if (dir.hasDataOffset) {
    if (SeekFromStart(src->stream, dir.dataOffset) != kOk) return kErrUnexpectedEnd;
    InitFaxStreamReader(reader, src->stream);
    coder->bitCount = 8;
    return kOk;
  }
  return FindFirstLine(src, reader, coder);
}

}  // namespace

Result OpenFaxDirectoryReader(ImageHeader* src, bool lsbFirst) {
  return OpenFaxPageReader(src, {kFaxLineWidth, 1270, 2540, lsbFirst}, ReadPage);
}

Result OpenMicroFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxDirectoryReader(src, false);
}

engine::FilterDriver mifReaderDriver = {OpenMicroFaxReader, FinishFaxReader, CloseFaxReader, ""};

}  // namespace krpls::formats
