// Hayes JT Fax (tag JTF): an 8-byte header whose second byte tells fine from standard
// resolution, then one page of one-dimensional code, least significant bit first, whose
// width is found from its lines.
#include <cstdint>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 8;
constexpr uint8_t kFineByte = 0x40;
constexpr uint16_t kMinBits = 120;

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  src->pitchY = header[1] != 0 ? 1270 : 2540;
  return FindFaxWidthAndRewind(src, reader, coder, kHeaderBytes * 8);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const uint16_t pitchY = ProposedFaxPitchY(dst) >= kFaxStandardPitchThreshold ? 2540 : 1270;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, true, kMinBits})) return r;
  uint8_t header[kHeaderBytes] = {};
  header[1] = pitchY <= kFaxStandardPitchThreshold ? kFineByte : 0;
  if (Result r = WriteFaxHeader(dst, header, sizeof header)) return r;
  return WriteFaxPagePrefix(dst->stream, GetFaxWriter(dst)->fax.minBits);
}

}  // namespace

Result OpenJtFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {0, 1270, 2540, true}, ReadPage);
}

Result OpenJtFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver jtfReaderDriver = {OpenJtFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver jtfWriterDriver = {OpenJtFaxWriter, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
