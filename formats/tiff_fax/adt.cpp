// AdTech fax (tag ADT, aliases F01 and F02): 160 bytes of 0xAA, then one page of
// one-dimensional code, least significant bit first, whose width is found from its lines.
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

constexpr size_t kLeadBytes = 160;
constexpr uint8_t kLeadByte = 0xAA;
constexpr uint16_t kMinBits = 24;
constexpr char kTag[] = "ADT";

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  // The lead bytes decode as one line of junk codes, ended by the page's first end of line.
  const Result r = DecodeCcitt1dLine(reader, coder);
  if (r < 0 && r != kErrEndOfFile) return r;
  return FindFaxWidthAndRewind(src, reader, coder, FaxBitPosition(src->stream, reader, coder));
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  std::memcpy(dst->tag, kTag, sizeof kTag);
  if (Result r = StartFaxWriter(src, dst, {1270, 2540, true, kMinBits})) return r;
  uint8_t lead[kLeadBytes];
  std::memset(lead, kLeadByte, sizeof lead);
  (void)WriteAll(dst->stream, lead, sizeof lead);
  return WriteFaxPagePrefix(dst->stream, GetFaxWriter(dst)->fax.minBits);
}

}  // namespace

Result OpenAdtFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  std::memcpy(src->tag, kTag, sizeof kTag);
  return OpenFaxPageReader(src, {0, 1246, 2592, true}, ReadPage);
}

Result OpenAdtFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver adtReaderDriver = {OpenAdtFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver adtWriterDriver = {OpenAdtFaxWriter, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
