// Complete FAX (tag CPF): a 100-byte header, the byte 69, one page of 1728-pixel lines in a
// byte code of its own, and 18 bytes 69 at the end. Per byte: 00-40 a run of the pending
// make-up value + byte - 1; 41-68 a make-up value of (byte - 40) x 64; 69 the end of the
// line; 6A-7E a run of the make-up value alone; 7F a whole white line; 80-FF seven
// literal pixels (bits 6 to 0, 1 black). Runs alternate white, black, ... from a line's
// start. A line of no runs ends the page.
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

constexpr size_t kHeaderBytes = 100;
constexpr size_t kFineAt = 78;
constexpr uint8_t kEndOfLine = 0x69;
constexpr uint8_t kWhiteLine = 0x7F;
constexpr uint8_t kLastTerminating = 0x40;
constexpr uint8_t kLastMakeUp = 0x68;
constexpr uint8_t kFirstLiteral = 0x80;
constexpr uint16_t kMakeUpUnit = 64;
constexpr size_t kClosingBytes = 18;
// A line's runs: a full line of single pixels and the white run before a black start.
constexpr uint16_t kRunCapacity = kFaxLineWidth + 1;

// Runs of one line; past the capacity the line is damaged and further runs are dropped.
struct LineRuns {
  CcittCoder* coder;
  bool damaged = false;

  void Add(uint16_t run) {
    if (coder->count >= kRunCapacity) {
      damaged = true;
      return;
    }
    coder->runs[coder->count++] = run;
  }
  // Seven pixels, most significant of bits 6-0 first, then two empty runs.
  void AddLiteral(uint8_t byte) {
    if (coder->count == 0) Add(0);
    for (int bit = 6; bit >= 0; --bit) {
      const uint16_t black = (byte >> bit) & 1;
      const uint16_t last = coder->count - 1;
      if ((last & 1) == black) {
        if (!damaged) ++coder->runs[last];
      } else {
        Add(1);
      }
    }
    Add(0);
    Add(0);
  }
};

// One line into the coder's runs. -256 at the end of the data, the line cut by it
// dropped (count 0), or the source's error.
[[nodiscard]] Result DecodeLine(FaxByteReader* reader, CcittCoder* coder) {
  coder->count = 0;
  LineRuns line{coder};
  uint16_t pending = 0;
  for (;;) {
    const int byte = FaxReaderGetByte(reader);
    if (byte < 0) {
      coder->count = 0;
      return byte;
    }
    if (byte == kEndOfLine) break;
    if (byte == kWhiteLine) {
      line.Add(kFaxLineWidth);
      break;
    }
    if (byte <= kLastTerminating) {
      // 00 without a make-up value is a run of 0, not of -1.
      line.Add(static_cast<uint16_t>(byte == 0 && pending == 0 ? 0 : pending + byte - 1));
      pending = 0;
    } else if (byte <= kLastMakeUp) {
      pending = static_cast<uint16_t>((byte - kLastTerminating) * kMakeUpUnit);
    } else if (byte < kFirstLiteral) {
      line.Add(pending);
      pending = 0;
    } else {
      line.AddLiteral(static_cast<uint8_t>(byte));
    }
  }
  if (line.damaged) ++coder->errors;
  if (coder->count < coder->capacity) coder->runs[coder->count] = 0;
  return kOk;
}

[[nodiscard]] Result ReadPage(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  uint8_t header[kHeaderBytes];
  if (Result r = ReadFaxHeader(src, reader, header, sizeof header)) return r;
  src->pitchY = header[kFineAt] != 0 ? 1270 : 2540;
  if (GrowCcittRuns(coder, kRunCapacity + 1) != kOk) return kErrInsufficientMemory;
  for (;;) {
    const int byte = FaxReaderGetByte(reader);
    if (byte == kErrEndOfFile) return kOk;
    if (byte < 0) return byte;
    if (byte != kEndOfLine) {
      --reader->head;  // the first line's first byte
      return kOk;
    }
  }
}

// --- Writer ---

[[nodiscard]] Result CodeLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  const CcittCoder* coder = fax->coder;
  if (coder->count == 1 && coder->runs[0] == kFaxLineWidth) {
    return sink->putByte(sink->ctx, kWhiteLine);
  }
  for (uint16_t i = 0; i < coder->count; ++i) {
    const uint16_t run = coder->runs[i];
    if (run >= kMakeUpUnit) {
      const auto makeUp = static_cast<uint8_t>(kLastTerminating + run / kMakeUpUnit);
      if (Result r = sink->putByte(sink->ctx, makeUp)) return r;
    }
    if (Result r = sink->putByte(sink->ctx, static_cast<uint8_t>(run % kMakeUpUnit + 1))) {
      return r;
    }
  }
  return sink->putByte(sink->ctx, kEndOfLine);
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const uint16_t pitchY = ProposedFaxPitchY(dst) < kFaxStandardPitchThreshold ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, false, 0})) return r;
  uint8_t header[kHeaderBytes + 1] = {0x80, 0x01, 0x40, 0x02};
  header[kFineAt] = pitchY == 1270 ? 2 : 0;
  header[kHeaderBytes] = kEndOfLine;
  return WriteFaxHeader(dst, header, sizeof header, true);
}

}  // namespace

Result DecodeCompleteFaxLine(FaxByteReader* reader, CcittCoder* coder) {
  return DecodeLine(reader, coder);
}

Result OpenCompleteFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  FaxReaderSetup setup{kFaxLineWidth, 1270, 1270, false};
  setup.decodeLine = DecodeLine;
  return OpenFaxPageReader(src, setup, ReadPage);
}

Result OpenCompleteFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteCompleteFaxRows(ImageHeader* dst) {
  return WriteFaxRowsWith(dst, NoFaxFraming, NoFaxFraming, CodeLine);
}

Result CloseCompleteFaxWriter(ImageHeader* dst) {
  uint8_t end[kClosingBytes];
  std::memset(end, kEndOfLine, sizeof end);
  return CloseFaxWriterWithEnd(dst, end, sizeof end);
}

engine::FilterDriver cpfReaderDriver = {OpenCompleteFaxReader, FinishFaxReader, CloseFaxReader,
                                        ""};
engine::FilterDriver cpfWriterDriver = {OpenCompleteFaxWriter, WriteCompleteFaxRows,
                                        CloseCompleteFaxWriter, ""};

}  // namespace krpls::formats
