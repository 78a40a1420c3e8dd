// Complete FAX Portable (tag CFP): a 360-byte header with a little-endian tag directory
// (the writer's comes from item 145 of "DAD.RES"), then at 360 an end-of-line code, the
// page's one-dimensional lines, most significant bit first, each with an aligned end of
// line, and the end-of-page codes. The reader takes the directory's width, bit order,
// data offset and resolution.
#include <algorithm>
#include <cstdint>

#include "core/ifile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr int16_t kHeaderItem = 145;
constexpr size_t kHeaderBytes = 360;
constexpr size_t kHeightAt = 42;
constexpr size_t kLengthAt = 150;
constexpr uint16_t kMinBits = 8;

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  if (Result r = StartFaxWriter(src, dst, {1270, 1270, false, kMinBits})) return r;
  uint8_t header[kHeaderBytes + 2];
  if (!dst->resourceFile ||
      core::ReadIndexedItem(dst->resourceFile, header, kHeaderBytes, kHeaderItem) != kHeaderBytes) {
    return kErrResourceNotInFile;
  }
  // The blank lines come first and are lines of the page as well.
  const int64_t lines =
      int64_t{std::max<int32_t>(dst->height, 0)} + GetFaxWriter(dst)->fax.blankLines;
  PutU32(header + kHeightAt, static_cast<uint32_t>(std::min<int64_t>(lines, 0xFFFFFFFF)));
  header[kHeaderBytes] = 0x00;  // an end of line ending on a byte boundary
  header[kHeaderBytes + 1] = 0x01;
  return WriteFaxHeader(dst, header, sizeof header, true);
}

}  // namespace

Result OpenCompleteFaxPortableReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxDirectoryReader(src, false);
}

Result OpenCompleteFaxPortableWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result CloseCompleteFaxPortableWriter(ImageHeader* dst) {
  bool patch = false;
  const Result closed = CloseFaxWriterBeforePatch(dst, &patch);
  return patch ? PatchFaxLength(dst->stream, kLengthAt, kHeaderBytes) : closed;
}

engine::FilterDriver cfpReaderDriver = {OpenCompleteFaxPortableReader, FinishFaxReader,
                                        CloseFaxReader, ""};
engine::FilterDriver cfpWriterDriver = {OpenCompleteFaxPortableWriter, WriteFaxRows,
                                        CloseCompleteFaxPortableWriter, ""};

}  // namespace krpls::formats
