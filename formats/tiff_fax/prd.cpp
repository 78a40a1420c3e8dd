// Product R&D fax modem (tag PRD): a 128-byte header (the page's size, standard
// resolution), then one page of one-dimensional code, least significant bit first, 1728
// pixels wide at 200 x 100 dpi.
#include <cstdint>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 128;
constexpr uint8_t kMarker = 2;
// Read least significant bit first, these are fifteen zero bits and a one: an end-of-line code
// whose fill makes it finish on a byte boundary.
constexpr uint8_t kPageStart[2] = {0x00, 0x80};

// The header is read only to move past it: neither the marker nor the stored size is looked at, so
// width and resolution stay as OpenProductRdFaxReader set them up.
[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder*) {
  uint8_t header[kHeaderBytes];
  return ReadFaxHeader(src, reader, header, sizeof header);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  // A pitch is 254000 / dpi, so 1270 is 200 dpi across and 2540 is 100 dpi down. The final 0 asks
  // for no minimum line length.
  if (Result r = StartFaxWriter(src, dst, {1270, 2540, true, 0})) return r;
  uint8_t header[kHeaderBytes] = {};
  header[0] = kMarker;
  // Low byte first: a width of 1728 (0x06C0) is stored as 0xC0, 0x06.
  header[3] = static_cast<uint8_t>(dst->width);
  header[4] = static_cast<uint8_t>(dst->width >> 8);
  header[5] = static_cast<uint8_t>(dst->height);
  header[6] = static_cast<uint8_t>(dst->height >> 8);
  (void)WriteAll(dst->stream, header, sizeof header);
  return WriteAll(dst->stream, kPageStart, sizeof kPageStart);
}

}  // namespace

Result OpenProductRdFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {kFaxLineWidth, 1270, 2540, true}, ReadPage);
}

Result OpenProductRdFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver prdReaderDriver = {OpenProductRdFaxReader, FinishFaxReader, CloseFaxReader,
                                        ""};
engine::FilterDriver prdWriterDriver = {OpenProductRdFaxWriter, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
