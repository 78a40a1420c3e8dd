// SciFAX (tag SCI): "DT=", then one page of one-dimensional code, least significant bit
// first, 1728 pixels wide at 200 x 200 dpi, and a closing 0x04. Image rows end in a
// shorter end of line than the blank lines.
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

constexpr char kMagic[] = "DT=";
constexpr size_t kMagicBytes = 3;
constexpr uint8_t kPageStart[2] = {0x00, 0x80};
constexpr uint8_t kFileEnd = 0x04;
constexpr uint32_t kMinFillBits = 16;
constexpr uint32_t kEarlyStopAfterBits = 4;

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder*) {
  uint8_t magic[kMagicBytes];
  if (Result r = ReleaseFaxStreamReader(reader)) return r;
  if (Result r = ReadExact(src->stream, magic, sizeof magic)) return r;
  if (std::memcmp(magic, kMagic, kMagicBytes) != 0) return kErrSourceFlavor;
  InitFaxStreamReader(reader, src->stream);
  return kOk;
}

// Zero fill as the aligned end of line, but once more than four fill bits are in, the
// first whole 0x00 byte ends it; then the byte 0x80.
Result SciEndOfLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  CcittCoder* coder = fax->coder;
  const int32_t wanted = int32_t{fax->minBits} - int32_t{coder->bitCount};
  const uint32_t fill = wanted > int32_t{kMinFillBits} ? static_cast<uint32_t>(wanted)
                                                       : kMinFillBits;
  Result last = kOk;
  for (uint32_t added = 0; added < fill;) {
    const bool completesZeroByte = coder->bitCount % 8 == 7 && coder->bitByte == 0;
    if (Result r = WriteCodeBits(sink, coder, 0, 1)) last = r;
    ++added;
    if (completesZeroByte && added > kEarlyStopAfterBits) break;
  }
  coder->bitCount = static_cast<uint16_t>(coder->bitCount & ~7u);
  coder->bitByte = 0;
  if (Result r = sink->putByte(sink->ctx, 0x80)) last = r;
  coder->bitCount = 0;
  return last;
}

Result AlignedEndOfLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  return WriteAlignedEndOfLine(sink, fax->coder, fax->minBits);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  if (Result r = StartFaxWriter(src, dst, {1270, 1270, true, 0})) return r;
  (void)WriteAll(dst->stream, kMagic, kMagicBytes);
  (void)WriteAll(dst->stream, kPageStart, sizeof kPageStart);
  return dst->stream->error;
}

}  // namespace

Result OpenSciFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {kFaxLineWidth, 1270, 1270, true}, ReadPage);
}

Result OpenSciFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteSciFaxRows(ImageHeader* dst) {
  return WriteFaxRowsWith(dst, AlignedEndOfLine, SciEndOfLine);
}

Result CloseSciFaxWriter(ImageHeader* dst) {
  const bool opened = GetFaxWriter(dst) != nullptr;
  (void)CloseFaxWriter(dst);
  if (!opened) return kOk;
  (void)dst->stream->putByte(dst->stream, kFileEnd);
  return dst->stream->error;
}

engine::FilterDriver sciReaderDriver = {OpenSciFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver sciWriterDriver = {OpenSciFaxWriter, WriteSciFaxRows, CloseSciFaxWriter, ""};

}  // namespace krpls::formats
