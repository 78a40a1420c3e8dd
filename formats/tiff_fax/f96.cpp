// Frecom FAX96 (tag F96): a 1024-byte little-endian header with the resolution and the
// product's name, then one page of one-dimensional code, least significant bit first.
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 1024;
// The word at 92 is 1 for the fine pitch and 0 otherwise; reader and writer share this offset.
constexpr size_t kFineAt = 92;
constexpr size_t kOneAt = 94;
constexpr char kProduct[] = "FRECOM FAX96";
constexpr size_t kProductAt = 104;
constexpr uint16_t kMinBits = 24;
constexpr uint32_t kFinestStandardPitch = 1944;
constexpr uint8_t kPageStart[2] = {0x00, 0x80};

// The header is read through the page reader's own byte reader, which is left on the first code
// byte. The width stays as the setup gave it, so no lines are spent on a search.
[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder*) {
  // The buffer is too large for the stack of every caller.
  auto* header = static_cast<uint8_t*>(core::MemAlloc(kHeaderBytes));
  if (!header) return kErrOutOfMemory;
  Result r = ReadFaxHeader(src, reader, header, kHeaderBytes);
  // Bytes 01 00 give 1 and so pitch 1270; every other value, such as 01 01 (257), gives 2540.
  if (r == kOk) src->pitchY = (header[kFineAt] | header[kFineAt + 1] << 8) == 1 ? 1270 : 2540;
  FreeBlock(header);
  return r;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  // A proposed pitch of 1944 still counts as fine, 1945 does not.
  const uint16_t pitchY = ProposedFaxPitchY(dst) <= kFinestStandardPitch ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, true, kMinBits})) return r;
  auto* header = static_cast<uint8_t*>(core::MemAlloc(kHeaderBytes));
  if (!header) return kErrOutOfMemory;
  std::memset(header, 0, kHeaderBytes);
  header[kFineAt] = pitchY == 1270 ? 1 : 0;
  header[kOneAt] = 1;
  // The copy includes the terminating zero.
  std::memcpy(header + kProductAt, kProduct, sizeof kProduct);
  Result r = WriteFaxHeader(dst, header, kHeaderBytes, true);
  FreeBlock(header);
  // Least significant bit first, 00 80 is fifteen zero bits and a one: the end of line before the
  // first row, since the row writer puts one only after each line.
  if (r == kOk) r = WriteAll(dst->stream, kPageStart, sizeof kPageStart);
  return r;
}

}  // namespace

Result OpenFax96Reader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {kFaxLineWidth, 1270, 2540, true}, ReadPage);
}

Result OpenFax96Writer(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver f96ReaderDriver = {OpenFax96Reader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver f96WriterDriver = {OpenFax96Writer, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
