// Calculus EZ-Fax (tag EZF): no header, one page of one-dimensional code, most
// significant bit first, starting with an end-of-line code; its width is found from its
// lines.
#include <cstdint>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint16_t kMinBits = 24;
constexpr uint8_t kPageStart[2] = {0x00, 0x01};
constexpr uint32_t kFineDpiAbove = 150;

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  // The first line is passed over so that the pairs start on a whole line.
  const Result r = DecodeCcitt1dLine(reader, coder);
  if (r < 0 && r != kErrEndOfFile) return r;
  return FindFaxWidthAndRewind(src, reader, coder, 0);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const uint32_t proposed = ProposedFaxPitchY(dst);
  const uint16_t pitchY = (proposed + 253999) / proposed > kFineDpiAbove ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, false, kMinBits})) return r;
  return WriteAll(dst->stream, kPageStart, sizeof kPageStart);
}

}  // namespace

Result OpenEzFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {0, 1246, 2592, false}, ReadPage);
}

Result OpenEzFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver ezfReaderDriver = {OpenEzFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver ezfWriterDriver = {OpenEzFaxWriter, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
