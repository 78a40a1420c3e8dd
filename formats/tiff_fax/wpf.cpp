// WorldPort fax (tag WPF): a 54-byte little-endian header with the product's name and the
// resolution, then one page of one-dimensional code, most significant bit first.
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

// Opens and reads or writes one fax page, leaving the row coding to the shared fax helpers that
// the two driver tables plug in. Reading takes a fixed line width from the set-up and only the
// vertical pitch from the header. Writing chooses the pitch first, starts the shared writer with
// it, then sends the header and the page start bytes ahead of the rows.
constexpr size_t kHeaderBytes = 54;
constexpr char kProduct[] = "WORLDPORT";
constexpr size_t kProductAt = 2;
constexpr size_t kFineAt = 14;
constexpr uint16_t kMinBits = 24;
constexpr uint32_t kFinestStandardPitch = 1944;
constexpr uint8_t kPageStart[4] = {0x00, 0x00, 0x00, 0x01};

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder*) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  // Only a 16-bit value of exactly 1 means fine: bytes 01 00 give 1270, while 01 01 make 257 and
  // give 2540.
  src->pitchY = (header[kFineAt] | header[kFineAt + 1] << 8) == 1 ? 1270 : 2540;
  return kOk;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  // The limit lies midway between the two pitches written, (1296 + 2592) / 2 = 1944, so the nearer
  // one is taken and a tie goes to fine.
  const bool fine = ProposedFaxPitchY(dst) <= kFinestStandardPitch;
  if (Result r = StartFaxWriter(src, dst, {1246, fine ? uint16_t{1296} : uint16_t{2592}, false,
                                           kMinBits})) {
    return r;
  }
  uint8_t header[kHeaderBytes] = {};
  header[0] = 1;
  // The copy includes the terminating zero: ten bytes, at offsets 2 to 11, ending just before the
  // byte set at 12.
  std::memcpy(header + kProductAt, kProduct, sizeof kProduct);
  header[12] = 1;
  header[kFineAt] = fine ? 1 : 0;
  if (Result r = WriteFaxHeader(dst, header, sizeof header, true)) return r;
  return WriteAll(dst->stream, kPageStart, sizeof kPageStart);
}

}  // namespace

Result OpenWorldPortFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {kFaxLineWidth, 1270, 2540, false}, ReadPage);
}

Result OpenWorldPortFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

engine::FilterDriver wpfReaderDriver = {OpenWorldPortFaxReader, FinishFaxReader, CloseFaxReader,
                                        ""};
engine::FilterDriver wpfWriterDriver = {OpenWorldPortFaxWriter, WriteFaxRows, CloseFaxWriter, ""};

}  // namespace krpls::formats
