// Kofax Group 4 (tag KFX): a 128-byte little-endian header, then one T.6 image from the
// offset it names (512 when written). Lines cover whole bytes: the width is 8 x the bytes
// per row. The header says whether the image is 300 dpi, else gives both resolutions
// (0 reads as 300 dpi), the bit order and which palette index is black.
//
// Written least significant bit first, 300 dpi, index 0 white: the selector at 19 is 1,
// which the reader takes to mean index 0 white, as the rows are coded.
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

constexpr size_t kHeaderBytes = 128;
constexpr uint8_t kMagic[4] = {0x2E, 0x4B, 0x46, 0x68};
constexpr size_t kIs300At = 6;
constexpr size_t kRowBytesAt = 12;
constexpr size_t kDataOffsetAt = 88;
constexpr size_t kLengthAt = 92;
constexpr uint16_t kIs300Dpi = 1;
constexpr uint16_t kCodingG4 = 3;
constexpr uint8_t kFirstBitInBit0 = 0;
constexpr uint8_t kIndexZeroBlack = 0;
constexpr uint8_t kIndexZeroWhite = 1;
constexpr uint32_t kDataAt = 512;
constexpr uint8_t kPaletteFlags = 0xC0;
constexpr char kTag[] = "KFX";

[[nodiscard]] uint16_t PitchOf(uint16_t dpi) {
  return dpi == 0 ? engine::kDefaultPitch
                  : engine::DensityToHeaderPitch(dpi, 1, engine::kPitchUnitsPerInch);
}

[[nodiscard]] Result OpenReader(ImageHeader* src) {
  if (!src || !src->stream) return kErrInternal;
  uint8_t header[kHeaderBytes];
  if (ReadExact(src->stream, header, sizeof header) != kOk) return kErrUnexpectedEnd;
  core::ByteCursor cursor(header, sizeof header);
  cursor.Seek(kIs300At);
  const uint16_t is300 = cursor.U16Le();
  cursor.Seek(kRowBytesAt);
  const uint16_t rowBytes = cursor.U16Le();
  const uint16_t height = cursor.U16Le();
  const uint16_t coding = cursor.U16Le();
  const uint8_t bitOrder = cursor.U8();
  const uint8_t paletteSelector = cursor.U8();
  const uint16_t dpiX = cursor.U16Le();
  const uint16_t dpiY = cursor.U16Le();
  cursor.Seek(kDataOffsetAt);
  const uint32_t dataAt = cursor.U32Le();
  if (!cursor.ok()) return kErrUnexpectedEnd;
  if (coding != kCodingG4) return kErrSourceCorrupt;
  const int64_t width = int64_t{rowBytes} * 8;
  if (Result r = CheckG4Size(width, height)) return r;
  const bool blackFirst = paletteSelector == kIndexZeroBlack;
  if (Result r = CreateG4ReaderState(src, kG4KindOther, static_cast<int32_t>(width), height,
                                     bitOrder == kFirstBitInBit0 ? 0 : kCcittReadMsbFirst,
                                     blackFirst)) {
    return r;
  }
  std::memcpy(src->tag, kTag, sizeof kTag);
  src->paletteFlags = kPaletteFlags;
  src->pitchX = is300 == kIs300Dpi ? engine::kDefaultPitch : PitchOf(dpiX);
  src->pitchY = is300 == kIs300Dpi ? engine::kDefaultPitch : PitchOf(dpiY);
  if (Result r = SeekFromStart(src->stream, dataAt)) return r;
  InitFaxStreamReader(static_cast<G4ReaderState*>(src->filterState)->reader, src->stream);
  return kOk;
}

[[nodiscard]] Result OpenWriter(ImageHeader* dst) {
  if (!dst || !dst->stream) return kErrInternal;
  std::memcpy(dst->tag, kTag, sizeof kTag);
  const int32_t codedWidth = (dst->width + 7) / 8 * 8;
  if (Result r = CreateG4WriterState(dst, codedWidth, kCcittWriteLsbFirst)) return r;
  // The header and the gap up to the data, all zero but the fields.
  uint8_t header[kDataAt] = {};
  core::ByteWriter out(std::span<uint8_t>(header, sizeof header));
  out.PutBytes(kMagic, sizeof kMagic);
  out.PutU16Le(kHeaderBytes);
  out.PutU16Le(kIs300Dpi);
  out.PutFill(0, kRowBytesAt - out.position());
  out.PutU16Le(static_cast<uint16_t>(codedWidth / 8));
  out.PutU16Le(static_cast<uint16_t>(dst->height));
  out.PutU16Le(kCodingG4);
  out.PutU8(kFirstBitInBit0);
  out.PutU8(kIndexZeroWhite);
  out.PutFill(0, kDataOffsetAt - out.position());
  out.PutU32Le(kDataAt);
  if (!out.ok()) return kErrInternal;
  return WriteAll(dst->stream, header, sizeof header) == kOk ? kOk : kErrDiskFull;
}

}  // namespace

Result OpenKofaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenReader(src);
}

Result OpenKofaxWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  return KeepG4OpenResult(dst, OpenWriter(dst));
}

Result CloseKofaxWriter(ImageHeader* dst) {
  return EndG4PageWithLength(dst, kLengthAt, kHeaderBytes);
}

engine::FilterDriver kofaxReaderDriver = {OpenKofaxReader, ReadG4Band, CloseG4Reader, ""};
engine::FilterDriver kofaxWriterDriver = {OpenKofaxWriter, WriteG4Rows, CloseKofaxWriter, ""};

}  // namespace krpls::formats
