// TriGem fax (tag TRI, alias TGS): a 256-byte header (byte 3: 1 fine; the line count and
// the width in 16 bits little-endian at 5 and 7, 0 meaning 65535 lines and 1728 pixels),
// then per line the byte 55 and a JET record, most significant bit first.
#include <algorithm>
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

constexpr size_t kHeaderBytes = 256;
constexpr size_t kFineAt = 3;
constexpr size_t kLinesAt = 5;
constexpr size_t kWidthAt = 7;
constexpr size_t kNameAt = 9;
constexpr char kName[] = "SoftFax MH";
constexpr uint8_t kRecordMark = 0x55;
constexpr uint16_t kMinBits = 48;  // read as the others do; records need no fill

[[nodiscard]] uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  src->pitchY = header[kFineAt] == 1 ? 1270 : 2540;
  const uint16_t width = Word(header + kWidthAt);
  src->width = width != 0 ? width : kFaxLineWidth;
  const uint16_t lines = Word(header + kLinesAt);
  static_cast<FaxReaderState*>(src->filterState)->rowLimit = lines != 0 ? lines : 0xFFFF;
  if (GrowCcittRuns(coder, static_cast<uint32_t>(src->width) + 2) != kOk) {
    return kErrInsufficientMemory;
  }
  return kOk;
}

// The mark byte, then the record.
[[nodiscard]] Result DecodeLine(FaxByteReader* reader, CcittCoder* coder) {
  const int mark = FaxReaderGetByte(reader);
  if (mark < 0) {
    coder->count = 0;
    return mark;
  }
  return DecodeJetFaxLine(reader, coder);
}

// --- Writer ---

[[nodiscard]] Result CodeLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  if (Result r = sink->putByte(sink->ctx, kRecordMark)) return r;
  return CodeJetFaxRecord(sink, fax);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const uint16_t pitchY = ProposedFaxPitchY(dst) <= kFaxStandardPitchThreshold ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, false, kMinBits})) return r;
  const FaxWriterState& fax = GetFaxWriter(dst)->fax;
  // Blank lines come before the rows: the count holds both, or the reader stops short.
  const int64_t lines =
      std::min<int64_t>(int64_t{std::max<int32_t>(dst->height, 0)} + fax.blankLines, 0xFFFF);
  uint8_t header[kHeaderBytes] = {0x01, 0x02, kRecordMark};
  header[kFineAt] = pitchY == 1270 ? 1 : 0;
  header[kLinesAt] = static_cast<uint8_t>(lines);
  header[kLinesAt + 1] = static_cast<uint8_t>(lines >> 8);
  // The records hold lines of the line width, whatever the picture's.
  header[kWidthAt] = static_cast<uint8_t>(fax.lineWidth);
  header[kWidthAt + 1] = static_cast<uint8_t>(fax.lineWidth >> 8);
  std::memcpy(header + kNameAt, kName, sizeof kName - 1);
  return WriteFaxHeader(dst, header, sizeof header, true);
}

}  // namespace

Result OpenTriGemFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  FaxReaderSetup setup{kFaxLineWidth, 1270, 2540, false};
  setup.decodeLine = DecodeLine;
  return OpenFaxPageReader(src, setup, ReadPage);
}

Result OpenTriGemFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteTriGemFaxRows(ImageHeader* dst) {
  return WriteFaxRowsWith(dst, NoFaxFraming, NoFaxFraming, CodeLine);
}

Result CloseTriGemFaxWriter(ImageHeader* dst) { return CloseFaxWriterWithEnd(dst, nullptr, 0); }

engine::FilterDriver triReaderDriver = {OpenTriGemFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver triWriterDriver = {OpenTriGemFaxWriter, WriteTriGemFaxRows,
                                        CloseTriGemFaxWriter, ""};

}  // namespace krpls::formats
