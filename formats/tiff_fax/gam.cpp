// GammaLink fax (tag GAM): a little-endian TIFF file of one page, one strip of
// one-dimensional T.4 code, least significant bit first. The reader hands the file to the
// TIFF reader; one that reader refuses is read with the small fax directory reader
// (least significant bit first unless tag 266 says otherwise). The writer puts a
// 15-entry directory at 8, its resolutions at 250 and the code at 266: each line an
// end-of-line code and the line's codes, without fill, then the end of the page.
#include <algorithm>
#include <cstdint>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "formats/tiff_fax/tiff_reader.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kCodeAt = 266;
constexpr size_t kDirectoryAt = 8;
constexpr size_t kRationalsAt = 250;
constexpr size_t kByteCountAt = 126;  // the value of entry 279
constexpr uint16_t kPitchX = 1252;    // 203 dpi
constexpr uint16_t kFinePitchY = 1323;
constexpr uint16_t kStandardPitchY = 2646;
constexpr int32_t kStandardDpiLimit = 150;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

void Put(uint8_t* at, uint32_t value, int n) {
  for (int i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// --- Reader ---

// A file the TIFF reader takes stays with it: its process and close serve this open.
[[nodiscard]] Result OpenReader(ImageHeader* src, ImageHeader* second, engine::FilterDriver* self) {
  if (!src || !src->stream) return kErrInternal;
  const engine::FilterCloseFn closeBefore = self ? self->close : nullptr;
  if (OpenTiffReader(src, second, self) == kOk) {
    if (self && self->process == FinishFaxReader) {
      self->process = ReadTiffStrips;
      self->close = CloseTiffReader;
    }
    return kOk;
  }
  // A page handed to the JPEG reader leaves that reader's state, freed by its own close.
  if (self && self->close != closeBefore) {
    (void)self->close(src);
  } else {
    (void)CloseTiffReader(src);
  }
  if (self) {
    self->process = FinishFaxReader;
    self->close = CloseFaxReader;
  }
  if (SeekFromStart(src->stream, 0) != kOk) return kErrUnexpectedEnd;
  return OpenFaxDirectoryReader(src, true);
}

// --- Writer ---

[[nodiscard]] Result CodeLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  if (Result r = WriteCodeBits(sink, fax->coder, kCcittEolCode, kCcittEolBits)) return r;
  return EncodeCcitt1dLine(sink, fax->coder);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const bool fine = FaxPitchDpi(static_cast<int32_t>(ProposedFaxPitchY(dst))) > kStandardDpiLimit;
  const uint16_t pitchY = fine ? kFinePitchY : kStandardPitchY;
  if (Result r = StartFaxWriter(src, dst, {kPitchX, pitchY, true, 0})) return r;
  FaxWriter* writer = GetFaxWriter(dst);
  // The blank lines come before the rows: the height holds both, or readers stop short.
  const auto height = static_cast<uint32_t>(std::min<int64_t>(
      int64_t{std::max<int32_t>(dst->height, 0)} + writer->fax.blankLines, 0xFFFFFFFF));
  const Entry entries[] = {
      {256, kLong, 1, kFaxLineWidth},
      {257, kLong, 1, height},
      {258, kShort, 1, 1},
      {259, kShort, 1, 3},
      {262, kShort, 1, 0},
      {266, kShort, 1, 2},
      {273, kLong, 1, kCodeAt},
      {277, kShort, 1, 1},
      {278, kLong, 1, height},
      {279, kLong, 1, 0xFFFFFFFF},  // the code's length, known at close
      {282, kRational, 1, kRationalsAt},
      {283, kRational, 1, kRationalsAt + 8},
      {292, kLong, 1, 0},
      {296, kShort, 1, 2},
      {297, kShort, 2, 0x00010001},
  };
  uint8_t header[kCodeAt] = {'I', 'I', 42, 0, kDirectoryAt};
  Put(header + kDirectoryAt, std::size(entries), 2);
  uint8_t* at = header + kDirectoryAt + 2;
  for (const Entry& e : entries) {
    Put(at, e.tag, 2);
    Put(at + 2, e.type, 2);
    Put(at + 4, e.count, 4);
    Put(at + 8, e.value, e.type == kShort && e.count == 1 ? 2 : 4);
    at += 12;
  }
  Put(header + kRationalsAt, 203, 4);
  Put(header + kRationalsAt + 4, 1, 4);
  Put(header + kRationalsAt + 8, fine ? 192 : 96, 4);
  Put(header + kRationalsAt + 12, 1, 4);
  writer->fax.coder->bitCount = 0;
  return WriteFaxHeader(dst, header, sizeof header, true);
}

}  // namespace

Result OpenGammaLinkFaxReader(ImageHeader* src, ImageHeader* second, engine::FilterDriver* self) {
  return OpenReader(src, second, self);
}

Result OpenGammaLinkFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteGammaLinkFaxRows(ImageHeader* dst) {
  return WriteFaxRowsWith(dst, NoFaxFraming, NoFaxFraming, CodeLine);
}

Result CloseGammaLinkFaxWriter(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (writer && writer->fax.coder && writer->failure == kOk) {
    // The last line's bits completed with zeros, a whole zero byte when they were.
    const FaxByteWriter sink = FaxStreamWriter(dst->stream);
    CcittCoder* coder = writer->fax.coder;
    writer->failure =
        WriteCodeBits(&sink, coder, 0, static_cast<uint16_t>(8 - coder->bitCount % 8));
  }
  bool patch = false;
  const Result closed = CloseFaxWriterBeforePatch(dst, &patch);
  return patch ? PatchFaxLength(dst->stream, kByteCountAt, kCodeAt) : closed;
}

engine::FilterDriver gamReaderDriver = {OpenGammaLinkFaxReader, FinishFaxReader, CloseFaxReader,
                                        ""};
engine::FilterDriver gamWriterDriver = {OpenGammaLinkFaxWriter, WriteGammaLinkFaxRows,
                                        CloseGammaLinkFaxWriter, ""};

}  // namespace krpls::formats
