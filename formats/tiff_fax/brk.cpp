// Brooktrout Fax-Mail (tag BRK, alias 301): a 128-byte header of packed little-endian
// fields (both resolutions in dpi, the width, the height), then one page of one-
// dimensional code, most significant bit first.
#include <cstdint>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 128;
// Both resolutions are adjacent 16-bit fields, so a cursor placed at 4 reads the horizontal one
// from bytes 4 and 5 and the vertical one from 6 and 7.
constexpr size_t kDpiXAt = 4;
constexpr size_t kDpiYAt = 6;
constexpr size_t kWidthAt = 9;
constexpr size_t kHeightAt = 45;
constexpr uint16_t kFineDpi = 200;
constexpr uint16_t kStandardDpi = 100;
constexpr uint16_t kMinBits = 184;
// Sent most significant bit first, these bytes are 23 zero bits and a one: a T.4 end-of-line code
// (eleven zeros and a one) with twelve zero bits of fill ahead of it.
constexpr uint8_t kPageStart[3] = {0x00, 0x00, 0x01};
constexpr char kTag[] = "BRK";

// Stores the low 16 bits, low byte first, one byte at a time because the width and height sit at
// odd offsets. Higher bits are dropped, and the caller must keep at + 1 inside the header.
void PutWord(uint8_t* header, size_t at, uint32_t value) {
  header[at] = static_cast<uint8_t>(value);
  header[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Takes only the two resolutions from the header; the line width stays the fixed kFaxLineWidth
// that OpenBrooktroutFaxReader asked for. Reading all 128 bytes also leaves the byte reader at the
// first byte of the page code.
[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder*) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  core::ByteCursor cursor(header, sizeof header);
  cursor.Seek(kDpiXAt);
  const int16_t dpiX = cursor.I16Le();
  const int16_t dpiY = cursor.I16Le();
  if (!cursor.ok()) return kErrInternal;
  src->pitchX = FaxDpiPitch(dpiX);
  src->pitchY = FaxDpiPitch(dpiY);
  return kOk;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  std::memcpy(dst->tag, kTag, sizeof kTag);
  // The comparison is between pitches, not densities, so a smaller value means finer rows: below
  // the threshold the page is written at 200 dpi, otherwise at 100.
  const bool fine = ProposedFaxPitchY(dst) < kFaxStandardPitchThreshold;
  const uint16_t dpiY = fine ? kFineDpi : kStandardDpi;
  if (Result r = StartFaxWriter(src, dst, {1270, FaxDpiPitch(dpiY), false, kMinBits})) return r;
  uint8_t header[kHeaderBytes] = {};
  header[0] = 0xBB;
  PutWord(header, 1, 1);
  header[3] = 1;
  // The horizontal field is 200 for both row densities, in step with the fixed pitch of 1270 given
  // to StartFaxWriter; only the vertical field varies.
  PutWord(header, kDpiXAt, kFineDpi);
  PutWord(header, kDpiYAt, dpiY);
  header[8] = 1;
  PutWord(header, kWidthAt, kFaxLineWidth);
  header[11] = 1;
  PutWord(header, kHeightAt, static_cast<uint32_t>(dst->height));
  header[kHeaderBytes - 1] = 'M';
  (void)WriteAll(dst->stream, header, sizeof header);
  return WriteAll(dst->stream, kPageStart, sizeof kPageStart);
}

}  // namespace

Result OpenBrooktroutFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  std::memcpy(src->tag, kTag, sizeof kTag);
  return OpenFaxPageReader(src, {kFaxLineWidth, 1270, 1270, false}, ReadPage);
}

Result OpenBrooktroutFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver brkReaderDriver = {OpenBrooktroutFaxReader, FinishFaxReader, CloseFaxReader,
                                        ""};
engine::FilterDriver brkWriterDriver = {OpenBrooktroutFaxWriter, WriteFaxRows, CloseFaxWriter,
                                        ""};

}  // namespace krpls::formats
