// Fujitsu dexNET fax (tag DXN): every line is ESC '+' (1B 2B), its one-dimensional code
// most significant bit first, zero bits to the byte and two zero bytes; no end-of-line
// codes. A fine file starts with ESC ESC; the pages of a multi-page file end with ESC FF.
// The reader finds lines by their marker and reads every line of a file as one page.
//
// Writer: tag + "MPAGE" exactly "ON" puts all pages of a conversion in one file.
#include <cstdint>
#include <cstring>

#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "raster/band.h"
#include "raster/raster_stage.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kLineMark = 0x2B;
constexpr uint8_t kPageEnd = 0x0C;
constexpr char kOn[] = "ON";
// Band rows are addressed by a signed 16-bit first row.
constexpr int32_t kMaxRows = 32767;

// --- Writer ---

Result LineStart(const FaxByteWriter* sink, FaxWriterState*) {
  if (Result r = sink->putByte(sink->ctx, kEsc)) return r;
  return sink->putByte(sink->ctx, kLineMark);
}

// Zero bits to the byte (a whole zero byte when the code ended on one), then 00 00.
Result LineEnd(const FaxByteWriter* sink, FaxWriterState* fax) {
  CcittCoder* coder = fax->coder;
  const auto fill = static_cast<uint16_t>(8 - coder->bitCount % 8);
  Result last = WriteCodeBits(sink, coder, 0, fill);
  for (int i = 0; i < 2; ++i) {
    if (Result r = sink->putByte(sink->ctx, 0x00)) last = r;
  }
  coder->bitCount = 0;
  coder->bitByte = 0;
  return last;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst) {
  const bool multiPage = std::strcmp(FaxOption(dst, "MPAGE"), kOn) == 0;
  const uint16_t pitchY = ProposedFaxPitchY(dst) < kFaxStandardPitchThreshold ? 1270 : 2540;
  if (Result r = StartFaxWriter(src, dst, {1270, pitchY, false, 0, multiPage})) return r;
  if (pitchY > kFaxStandardPitchThreshold) return kOk;
  const uint8_t fine[2] = {kEsc, kEsc};
  return WriteAll(dst->stream, fine, sizeof fine);
}

// --- Reader ---

// Reads up to and past the next 1B 2B. 1 when found, 0 at the end of the data, or the
// source's error. The second byte of a pair that is no marker is not looked at again.
[[nodiscard]] int FindLineMark(FaxByteReader* reader) {
  for (;;) {
    int b = FaxReaderGetByte(reader);
    if (b == kEsc) {
      b = FaxReaderGetByte(reader);
      if (b == kLineMark) return 1;
    }
    if (b == kErrEndOfFile) return 0;
    if (b < 0) return b;
  }
}

// The decoder finds a line's end in the first byte of the next marker: that byte is read
// again by the next scan.
[[nodiscard]] Result StepBackOneByte(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  coder->bitCount = 8;
  if (reader->head > 0) {
    --reader->head;
    return kOk;
  }
  const uint64_t bits = FaxBitPosition(src->stream, reader, coder);
  return bits >= 8 ? SeekFaxBit(src->stream, reader, coder, (bits / 8 - 1) * 8) : kOk;
}

[[nodiscard]] Result DecodeRowsInto(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder,
                                    uint8_t* pixels, uint16_t rowsPerBand, int32_t rowsBefore,
                                    uint16_t* got, bool* ended) {
  const auto width = static_cast<uint16_t>(src->width);
  const uint32_t rowBytes = raster::PlanarRowBytes(width);
  *got = 0;
  while (*got < rowsPerBand) {
    const int found = FindLineMark(reader);
    if (found < 0) return found;
    if (found == 0) break;
    coder->bitCount = 8;
    const Result r = DecodeCcitt1dLine(reader, coder);
    if (r < 0 && r != kErrEndOfFile) return r;
    if (Result s = StepBackOneByte(src, reader, coder)) return s;
    if (coder->count == 0) break;
    if (rowsBefore + *got >= kMaxRows) return kErrSourceCorrupt;
    if (Result s = ShiftRuns(coder, width, 0)) return s;
    RunsToBits({pixels + size_t{*got} * rowBytes, rowBytes}, coder->runs, coder->count);
    ++*got;
  }
  *ended = *got < rowsPerBand;
  return kOk;
}

[[nodiscard]] Result DecodeFile(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder) {
  const auto width = static_cast<uint16_t>(src->width);
  const uint32_t rowBytes = raster::PlanarRowBytes(width);
  uint16_t rowsPerBand = 0;
  if (Result r = BilevelBandRows(src, width, &rowsPerBand)) return r;
  int32_t rows = 0;
  for (bool ended = false; !ended;) {
    if (Aborted(src)) return kErrUserAbort;
    uint8_t* item = NewBilevelBandItem(width, rows, rowsPerBand);
    if (!item) return kErrInsufficientMemory;
    uint16_t got = 0;
    Result result = DecodeRowsInto(src, reader, coder, item + raster::kBandHeaderBytes,
                                   rowsPerBand, rows, &got, &ended);
    if (result == kOk) {
      raster::PlanarBandHeader band;
      band.firstRow = static_cast<int16_t>(rows);
      band.width = width;
      band.rows = got;
      band.planes = 1;
      const size_t bytes = raster::kBandHeaderBytes + size_t{got} * rowBytes;
      if (raster::WritePlanarBandHeader(band, {item, bytes}) != kOk ||
          core::OpFileWriteItem(src->opFile, core::kOpPlanarBand, item, bytes) < 0) {
        result = kErrDiskFull;
      }
    }
    (void)core::OpFileFreeItem(item);
    if (result != kOk) return result;
    rows += got;
  }
  // A file without a single line holds no page.
  if (rows == 0) return kErrSourceFlavor;
  src->height = rows;
  return kOk;
}

[[nodiscard]] Result OpenReader(ImageHeader* src, FaxByteReader* reader) {
  if (!src || !src->stream) return kErrInternal;
  if (Result r = CreateFaxReaderState(src)) return r;
  src->width = kFaxLineWidth;
  src->height = 0;
  src->pitchX = 1246;
  src->pitchY = 2592;
  InitFaxStreamReader(reader, src->stream);
  if (FaxReaderGetByte(reader) == kEsc && FaxReaderGetByte(reader) == kEsc) src->pitchY = 1296;
  (void)ReleaseFaxStreamReader(reader);
  if (Result r = SeekFromStart(src->stream, 0)) return r;
  InitFaxStreamReader(reader, src->stream);
  CcittCoder* coder = nullptr;
  if (CreateCcittCoder(&coder, src) != kOk) return kErrInsufficientMemory;
  coder->bitOrder = kCcittReadMsbFirst;
  const Result result = DecodeFile(src, reader, coder);
  (void)ReleaseFaxStreamReader(reader);
  (void)DestroyCcittCoder(coder);
  return result;
}

}  // namespace

Result OpenDexNetFaxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return KeepFaxWriterOpenResult(dst, OpenWriter(src, dst));
}

Result WriteDexNetFaxRows(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer || !writer->fax.coder) return kErrInternal;
  if (writer->failure) return writer->failure;
  const FaxByteWriter sink = FaxStreamWriter(dst->stream);
  Result result = WriteFaxBlankLines(&sink, &writer->fax, LineEnd, LineStart);
  while (result == kOk) {
    void* item = core::OpFileReadItem(dst->opFile);
    if (!item) break;
    if (engine::OpNumber(core::OpFileItemOperator(item)) ==
        static_cast<uint16_t>(engine::GraphicalOp::EndPage)) {
      const uint8_t pageEnd[2] = {kEsc, kPageEnd};
      result = WriteAll(dst->stream, pageEnd, sizeof pageEnd);
    } else {
      result = WriteFaxBandRows(&sink, &writer->fax, item, LineEnd, LineStart);
    }
    (void)core::OpFileFreeItem(item);
    if (result == kOk && Aborted(dst)) result = kErrUserAbort;
  }
  if (result == kOk) result = raster::MapDiskFullCode(core::OpFileGetError(dst->opFile));
  return writer->failure = result;
}

Result CloseDexNetFaxWriter(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  // Nothing ends a page: the coder goes before the shared close could write an end.
  (void)DestroyCcittCoder(writer->fax.coder);
  writer->fax.coder = nullptr;
  const Result failed = writer->failure;
  (void)CloseFaxWriter(dst);
  if (failed != kOk) return failed;
  return dst->stream && dst->stream->writeError ? dst->stream->writeError : kOk;
}

Result OpenDexNetFaxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  // The byte reader's buffer is too large for the stack of every caller.
  auto* reader = NewFilterState<FaxByteReader>();
  if (!reader) return kErrOutOfMemory;
  const Result result = OpenReader(src, reader);
  FreeFilterState(reader);
  return result;
}

engine::FilterDriver dxnReaderDriver = {OpenDexNetFaxReader, FinishFaxReader, CloseFaxReader, ""};
engine::FilterDriver dxnWriterDriver = {OpenDexNetFaxWriter, WriteDexNetFaxRows,
                                        CloseDexNetFaxWriter, ""};

}  // namespace krpls::formats
