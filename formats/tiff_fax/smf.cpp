// SMARTFAX (tag SMF): a 16-byte header ("FAX1D", the bytes per line, the resolution),
// then one page of one-dimensional code, least significant bit first.
#include <cstdint>
#include <cstring>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 16;
constexpr char kMagic[] = "FAX1D";
// Leaves out the string's closing 0 byte, since byte 5 already belongs to the bytes per line.
constexpr size_t kMagicBytes = 5;
constexpr size_t kFineAt = 9;
constexpr uint16_t kMinBits = 12;

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder*) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  if (std::memcmp(header, kMagic, kMagicBytes) != 0) return kErrSourceFlavor;
  // Bytes per line times 8, in 16 bits as stored.
  src->width = static_cast<uint16_t>((header[5] | header[6] << 8) * 8);
  // Any nonzero value means 200 dpi down the page, zero means 100; this replaces the 2540 given at
  // open.
  src->pitchY = header[kFineAt] != 0 ? 1270 : 2540;
  return kOk;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  // A larger pitch means coarser rows, so a proposal at or above the threshold, equality included,
  // gets 100 dpi and one below it 200.
  const uint16_t pitchY = ProposedFaxPitchY(dst) >= kFaxStandardPitchThreshold ? 2540 : 1270;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, true, kMinBits})) return r;
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kMagic, kMagicBytes);
  // 1728 / 8 = 216 fits in one byte, so the high byte is 0; ReadPage gets the width back as 216 *
  // 8.
  header[5] = kFaxLineWidth / 8;
  header[6] = 0;
  header[kFineAt] = pitchY == 1270 ? 1 : 0;
  (void)WriteAll(dst->stream, header, sizeof header);
  // Needs StartFaxWriter to have succeeded, since the minimum is read from the writer it set up.
  return WriteFaxPagePrefix(dst->stream, GetFaxWriter(dst)->fax.minBits);
}

}  // namespace

Result OpenSmfFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  // The width of 0 holds only until ReadPage takes the real one from the header.
  return OpenFaxPageReader(src, {0, 1270, 2540, true}, ReadPage);
}

Result OpenSmfFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver smfReaderDriver = {OpenSmfFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver smfWriterDriver = {OpenSmfFaxWriter, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
