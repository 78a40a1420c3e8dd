// Ricoh fax (tag RIC, alias 001): a 256-byte little-endian header (the product's text,
// the bit order, both resolutions in dpi, the width as bytes per line times 8, whether
// the page is inverted), then one page of one-dimensional code.
//
// The inversion option (source tag + "RIC" + "INV", exactly "ON") changes no pixel: the
// header records it, and the reader swaps black and white for it.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 256;
constexpr char kProduct[] = "FAXNET/RICOH ImageNetVersion 1.22 R-2100 Interface Driver";
constexpr size_t kProductAt = 2;
constexpr size_t kBitOrderAt = 129;
constexpr size_t kDpiXAt = 130;
constexpr size_t kDpiYAt = 132;
constexpr size_t kLineBytesAt = 134;
constexpr size_t kPixelsPerByteAt = 136;
constexpr size_t kHeightAt = 138;
constexpr size_t kInvertedAt = 140;
constexpr uint8_t kWrittenBitOrder = 3;
constexpr uint8_t kLsbFirstBit = 1;
constexpr uint16_t kMinBits = 17;
constexpr uint32_t kFinestStandardPitch = 1944;
constexpr uint8_t kPageStart[2] = {0x00, 0x80};
constexpr char kOn[] = "ON";

void PutWord(uint8_t* header, size_t at, uint32_t value) {
  header[at] = static_cast<uint8_t>(value);
  header[at + 1] = static_cast<uint8_t>(value >> 8);
}

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  core::ByteCursor cursor(header, sizeof header);
  cursor.Seek(kBitOrderAt);
  const uint8_t bitOrder = cursor.U8();
  const int16_t dpiX = cursor.I16Le();
  const int16_t dpiY = cursor.I16Le();
  const uint16_t lineBytes = cursor.U16Le();
  const uint16_t pixelsPerByte = cursor.U16Le();
  cursor.Seek(kInvertedAt);
  const uint8_t inverted = cursor.U8();
  if (!cursor.ok()) return kErrInternal;
  // Bytes per line times pixels per byte; a page no band can hold is damage.
  const uint32_t width = uint32_t{lineBytes} * pixelsPerByte;
  if (width < 1 || width > 0xFFFF) return kErrSourceCorrupt;
  src->width = static_cast<int32_t>(width);
  src->pitchX = FaxDpiPitch(dpiX);
  src->pitchY = FaxDpiPitch(dpiY);
  coder->bitOrder = (bitOrder & kLsbFirstBit) != 0 ? 0 : kCcittReadMsbFirst;
  if (inverted != 0) {
    // Index 0 black: the palette says so too, so every consumer sees the page inverted.
    auto* state = static_cast<FaxReaderState*>(src->filterState);
    static constexpr uint8_t kBlackFirst[6] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    std::memcpy(state->storage.palette, kBlackFirst, sizeof kBlackFirst);
    src->blackIndex = 0;
    src->whiteIndex = 1;
  }
  return kOk;
}

[[nodiscard]] bool InversionAsked(const ImageHeader* src, const ImageHeader* dst) {
  if (!dst->tags) return false;
  const std::string key = std::string(src->tag, strnlen(src->tag, sizeof src->tag)) +
                          std::string(dst->tag, strnlen(dst->tag, sizeof dst->tag)) + "INV";
  const char* value = core::GetTag(dst->tags, key.c_str());
  return value && std::strcmp(value, kOn) == 0;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const bool inverted = InversionAsked(src, dst);
  const uint16_t pitchY = ProposedFaxPitchY(dst) <= kFinestStandardPitch ? 1296 : 2592;
  if (Result r = StartFaxWriter(src, dst, {1246, pitchY, true, kMinBits})) return r;
  uint8_t header[kHeaderBytes] = {};
  header[0] = 0x10;
  header[1] = 0x13;
  std::memcpy(header + kProductAt, kProduct, sizeof kProduct - 1);
  header[kBitOrderAt] = kWrittenBitOrder;
  PutWord(header, kDpiXAt, static_cast<uint32_t>(FaxPitchDpi(dst->pitchX)));
  PutWord(header, kDpiYAt, static_cast<uint32_t>(FaxPitchDpi(dst->pitchY)));
  PutWord(header, kLineBytesAt, kFaxLineWidth / 8);
  PutWord(header, kPixelsPerByteAt, 8);
  PutWord(header, kHeightAt, static_cast<uint32_t>(dst->height));
  header[kInvertedAt] = inverted ? 1 : 0;
  if (Result r = WriteFaxHeader(dst, header, sizeof header, true)) return r;
  return WriteAll(dst->stream, kPageStart, sizeof kPageStart);
}

}  // namespace

Result OpenRicohFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {0, 1270, 1270, true}, ReadPage);
}

Result OpenRicohFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver ricReaderDriver = {OpenRicohFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver ricWriterDriver = {OpenRicohFaxWriter, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
