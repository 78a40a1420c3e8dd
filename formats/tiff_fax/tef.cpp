// Relisys TEFAX (tag TEF): a 16-byte header with the resolution and, patched at close, the
// length of the code as decimal digits; then one page of one-dimensional code, least
// significant bit first, whose width is found from its lines.
#include <cstdint>
#include <cstdio>

#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kHeaderBytes = 16;
constexpr uint8_t kFine = 6;
constexpr uint8_t kStandard = 7;
constexpr uint16_t kMinBits = 184;
constexpr uint8_t kPageStart[3] = {0x00, 0x00, 0x80};
constexpr size_t kLengthAt = 1;
// Six digits and their 0 byte fill bytes 1 to 7.
constexpr uint64_t kMaxLength = 999999;

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  if (header[0] != kFine && header[0] != kStandard) return kErrSourceTypeUnsupported;
  src->pitchY = header[0] == kFine ? 1270 : 2540;
  return FindFaxWidthAndRewind(src, reader, coder, kHeaderBytes * 8);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const uint16_t pitchY = ProposedFaxPitchY(dst) <= kFaxStandardPitchThreshold ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, true, kMinBits})) return r;
  uint8_t header[kHeaderBytes] = {};
  header[0] = pitchY == 1270 ? kFine : kStandard;
  header[8] = static_cast<uint8_t>(dst->height);
  header[9] = static_cast<uint8_t>(dst->height >> 8);
  if (Result r = WriteFaxHeader(dst, header, sizeof header)) return r;
  return WriteAll(dst->stream, kPageStart, sizeof kPageStart);
}

}  // namespace

Result OpenTefaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenFaxPageReader(src, {0, 1270, 2540, true}, ReadPage);
}

Result OpenTefaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result CloseTefaxWriter(ImageHeader* dst) {
  bool patch = false;
  const Result closed = CloseFaxWriterBeforePatch(dst, &patch);
  if (!patch) return closed;
  core::Stream* stream = dst->stream;
  const int64_t end = stream->position - stream->baseOffset;
  const uint64_t length = end > static_cast<int64_t>(kHeaderBytes)
                              ? static_cast<uint64_t>(end) - kHeaderBytes
                              : 0;
  // The header has no room for a longer length: the file would lie about its code.
  if (length > kMaxLength) return kErrBadTagCombination;
  char digits[8] = {};
  const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(length));
  if (Result r = SeekFromStart(stream, kLengthAt)) return r;
  return WriteAll(stream, digits, static_cast<size_t>(n) + 1);
}

engine::FilterDriver tefReaderDriver = {OpenTefaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver tefWriterDriver = {OpenTefaxWriter, WriteFaxRows, CloseTefaxWriter, ""};

}  // namespace krpls::formats
