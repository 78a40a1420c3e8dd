// Shared code of the fax formats: header settings, the page-to-bands reader path, the
// aligned-end-of-line writer path and the page framing bytes.
#include "formats/tiff_fax/fax_common.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// Band rows are addressed by a signed 16-bit first row.
constexpr int32_t kMaxFaxRows = 32767;
// At least 16 fill bits: after up to 7 are dropped for alignment, 9 zeros remain, and with the 7
// in the end-of-line byte they exceed the 11 that T.4 asks for.
constexpr uint16_t kMinFillBits = 16;
// Seven zero bits, then the one that completes the end-of-line code; the value below is the same
// bit sequence for the other bit order.
constexpr uint8_t kEolByteMsb = 0x01;
constexpr uint8_t kEolByteLsb = 0x80;
// Read as bits this is 000000000001 twice, so a group holds two end-of-line codes.
constexpr uint8_t kPageEndMsb[3] = {0x00, 0x10, 0x01};
constexpr uint8_t kPageEndLsb[3] = {0x00, 0x08, 0x80};
// Three groups make the six end-of-line codes that close a T.4 page.
constexpr int kPageEndGroups = 3;

// --- Reader: rows to bands ---

struct BandLayout {
  uint16_t width = 0;
  uint32_t rowBytes = 0;
  // The capacity of a band; the last band of a page may hold fewer rows.
  uint16_t rowsPerBand = 0;
};

[[nodiscard]] Result PlanBands(const ImageHeader* src, BandLayout* layout) {
  // Checked before the cast, which would turn a width of 65536 into 0.
  if (src->width < 1 || src->width > 0xFFFF) return kErrSourceCorrupt;
  layout->width = static_cast<uint16_t>(src->width);
  layout->rowBytes = raster::PlanarRowBytes(layout->width);
  return BilevelBandRows(src, layout->width, &layout->rowsPerBand);
}

// The payload must begin with room for the band header, which is filled in here once the real row
// count is known. The caller keeps ownership of the buffer.
[[nodiscard]] Result WriteBand(ImageHeader* src, uint8_t* payload, const BandLayout& layout,
                               int32_t firstRow, uint16_t rows) {
  raster::PlanarBandHeader band;
  band.firstRow = static_cast<int16_t>(firstRow);
  band.width = layout.width;
  band.rows = rows;
  band.planes = 1;
  // Only the decoded rows are written, not the whole buffer.
  const size_t bytes = raster::kBandHeaderBytes + size_t{rows} * layout.rowBytes;
  if (raster::WritePlanarBandHeader(band, {payload, bytes}) != kOk) return kErrInternal;
  if (core::OpFileWriteItem(src->opFile, core::kOpPlanarBand, payload, bytes) < 0) {
    return kErrDiskFull;
  }
  return kOk;
}

// Decodes rows into the band buffer until it is full or the page ends.
[[nodiscard]] Result DecodeBandRows(FaxByteReader* reader, CcittCoder* coder,
                                    FaxLineDecoderFn decodeLine, const BandLayout& layout,
                                    uint8_t* rows, int32_t rowsBefore, uint16_t* got,
                                    bool* pageEnded) {
  *got = 0;
  while (*got < layout.rowsPerBand) {
    const Result r = decodeLine(reader, coder);
    // The end of the data is no failure here: the line decoded up to that point may still hold
    // runs and is looked at first.
    if (r < 0 && r != kErrEndOfFile) return r;
    // A line without runs ends the page and is not counted as a row.
    if (coder->count == 0) {
      *pageEnded = true;
      return kOk;
    }
    // Row numbers 0 to 32766 pass; the next one is refused, because the band header stores its
    // first row in 16 signed bits.
    if (rowsBefore + *got >= kMaxFaxRows) return kErrSourceCorrupt;
    // The runs are fitted to the page width before painting, since the target span is exactly one
    // row long.
    if (Result s = ShiftRuns(coder, layout.width, 0)) return s;
    RunsToBits({rows + size_t{*got} * layout.rowBytes, layout.rowBytes}, coder->runs, coder->count);
    ++*got;
    // The last line is kept even when the data stops right after it.
    if (r == kErrEndOfFile) {
      *pageEnded = true;
      return kOk;
    }
  }
  return kOk;
}

// Turns the rest of the page into bands, using one buffer for all of them. The height is set only
// after every band is written, so a failure leaves the earlier value.
[[nodiscard]] Result EmitRows(ImageHeader* src, CcittCoder* coder, FaxByteReader* reader,
                              FaxLineDecoderFn decodeLine, int32_t rowLimit, bool endItem) {
  BandLayout layout;
  if (Result r = PlanBands(src, &layout)) return r;
  if (!coder->runs) return kErrInsufficientMemory;
  const size_t bandBytes = size_t{layout.rowsPerBand} * layout.rowBytes;
  auto* payload = static_cast<uint8_t*>(
      core::OpFileAllocItem(core::kOpPlanarBand, raster::kBandHeaderBytes + bandBytes));
  if (!payload) return kErrInsufficientMemory;
  int32_t rowsDone = 0;
  bool pageEnded = false;
  Result result = kOk;
  while (result == kOk && !pageEnded) {
    // Tested once per band, so an abort takes effect at the next band boundary.
    if (Aborted(src)) {
      result = kErrUserAbort;
      break;
    }
    // The buffer still holds the previous band's pixels.
    std::memset(payload + raster::kBandHeaderBytes, 0, bandBytes);
    uint16_t got = 0;
    result = DecodeBandRows(reader, coder, decodeLine, layout, payload + raster::kBandHeaderBytes,
                            rowsDone, &got, &pageEnded);
    // This must come before the addition below: rowsDone is still the number of this band's first
    // row.
    if (result == kOk) result = WriteBand(src, payload, layout, rowsDone, got);
    rowsDone += got;
    // The limit is tested between bands, not rows: with 64 rows to a band, a limit of 100 stops
    // after 128.
    if (rowLimit > 0 && rowsDone >= rowLimit) pageEnded = true;
  }
  (void)core::OpFileFreeItem(payload);
  if (result != kOk) return result;
  src->height = rowsDone;
  if (endItem && core::OpFileWriteItem(src->opFile, core::kOpEndItem, nullptr, 0) < 0) {
    return kErrDiskFull;
  }
  return kOk;
}

// --- Writer helpers ---

[[nodiscard]] Result PutZeroBits(const FaxByteWriter* writer, CcittCoder* coder, uint32_t bits) {
  Result last = kOk;
  while (bits > 0) {
    // Each call gets at most 16 bits, so 40 bits go out as 16, 16 and 8. After a failure the loop
    // still runs on, and the latest error is returned.
    const auto take = static_cast<uint16_t>(std::min<uint32_t>(bits, 16));
    if (Result r = WriteCodeBits(writer, coder, 0, take)) last = r;
    bits -= take;
  }
  return last;
}

// The coder's runs as one line: codeLine, or one-dimensional T.4.
[[nodiscard]] Result CodeLine(const FaxByteWriter* sink, FaxWriterState* fax,
                              FaxEndOfLineFn codeLine) {
  return codeLine ? codeLine(sink, fax) : EncodeCcitt1dLine(sink, fax->coder);
}

// Replaces the coder's runs with a single white run over the whole line. Lines start with a white
// run in T.4, so one entry is enough; the zero behind it lies outside the count.
[[nodiscard]] Result EncodeWhiteLine(const FaxByteWriter* writer, FaxWriterState* fax,
                                     FaxEndOfLineFn codeLine) {
  CcittCoder* coder = fax->coder;
  if (Result r = GrowCcittRuns(coder, 2)) return r;
  coder->runs[0] = fax->lineWidth;
  coder->runs[1] = 0;
  coder->count = 1;
  return CodeLine(writer, fax, codeLine);
}

}  // namespace

// --- Header settings ---

void SetFaxHeaderFields(ImageHeader* header, FaxHeaderStorage* storage, bool multiPage) {
  static constexpr uint8_t kPalette[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
  // Entry 0 is white and entry 1 black, matching whiteIndex and blackIndex below. The header
  // points into the storage, so the storage must live until ReleaseFaxHeaderStorage has run.
  std::memcpy(storage->palette, kPalette, sizeof kPalette);
  storage->ops[0] = {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0};
  storage->ops[1] = {};
  // The last slot stays empty in both cases, so the list always ends in a zero entry, with or
  // without EndPage.
  storage->ops[2] = {};
  if (multiPage) storage->ops[1] = {engine::MakeOpWord(engine::GraphicalOp::EndPage), 0};
  header->declaredOps = storage->ops;
  header->bitsPerPixel = 1;
  header->palette = storage->palette;
  header->paletteBits = 8;
  header->paletteFlags = kFaxPaletteFlags;
  header->blackIndex = 1;
  header->whiteIndex = 0;
  header->firstIndex = 0;
  header->lastIndex = 1;
}

// Gives the smaller of what the caller's buffer holds and what one band may carry: room for 40
// rows and a cap of 30 gives 30. A buffer size of 0 means the default.
Result BilevelBandRows(const ImageHeader* header, uint16_t width, uint16_t* rows) {
  uint16_t maxRows = 0;
  if (Result r = raster::MaxPlanarBandRows(width, 1, raster::kMaxBandPayloadBytes, &maxRows)) {
    return r;
  }
  const uint32_t bufferSize = header->bufferSize ? header->bufferSize : engine::kDefaultBufferSize;
  // A buffer smaller than one row still gets one row per band, or no band would advance.
  const uint32_t fit = std::max<uint32_t>(1, bufferSize / raster::PlanarRowBytes(width));
  *rows = static_cast<uint16_t>(std::min<uint32_t>(fit, maxRows));
  return kOk;
}

// Returns a white band with its header already set for the full row count. A caller that fills
// fewer rows has to write the header again, and frees the item with OpFileFreeItem. Null means no
// memory or a refused header.
uint8_t* NewBilevelBandItem(uint16_t width, int32_t firstRow, uint16_t rows) {
  const size_t bytes = raster::kBandHeaderBytes + size_t{rows} * raster::PlanarRowBytes(width);
  auto* item = static_cast<uint8_t*>(core::OpFileAllocItem(core::kOpPlanarBand, bytes));
  if (!item) return nullptr;
  raster::PlanarBandHeader band;
  band.firstRow = static_cast<int16_t>(firstRow);
  band.width = width;
  band.rows = rows;
  band.planes = 1;
  if (raster::WritePlanarBandHeader(band, {item, bytes}) != kOk) {
    (void)core::OpFileFreeItem(item);
    return nullptr;
  }
  // Zero bits are white under the palette set above, so rows that are not painted stay blank.
  std::memset(item + raster::kBandHeaderBytes, 0, bytes - raster::kBandHeaderBytes);
  return item;
}

// Clears only pointers that still lead into this storage; values set by other code stay. It has to
// run before the storage is freed.
void ReleaseFaxHeaderStorage(ImageHeader* header, FaxHeaderStorage* storage) {
  if (header->declaredOps == storage->ops) header->declaredOps = nullptr;
  if (header->palette == storage->palette) header->palette = nullptr;
}

// --- Readers ---

Result CreateFaxReaderState(ImageHeader* header) {
  auto* state = NewFilterState<FaxReaderState>();
  // Stored before the check, so a failed allocation leaves a null state and not a stale pointer.
  header->filterState = state;
  if (!state) return kErrOutOfMemory;
  SetFaxHeaderFields(header, &state->storage);
  header->flags = kFaxReaderFlags;
  return kOk;
}

// Uses up the coder and releases the byte reader on success and on failure alike, so callers must
// not destroy the coder again. The memory of the reader itself stays with the caller.
Result EmitFaxRows(ImageHeader* src, CcittCoder* coder, FaxByteReader* reader,
                   FaxLineDecoderFn decodeLine, int32_t rowLimit, bool endItem) {
  const Result result = EmitRows(src, coder, reader, decodeLine ? decodeLine : DecodeCcitt1dLine,
                                 rowLimit, endItem);
  const Result released = ReleaseFaxStreamReader(reader);
  (void)DestroyCcittCoder(coder);
  // A decoding error outranks an error from the release.
  return result != kOk ? result : released;
}

// The sum of all runs, white and black, is the line's width in pixels.
uint64_t FaxRunSum(const CcittCoder* coder) {
  uint64_t sum = 0;
  for (uint16_t i = 0; i < coder->count && i < coder->capacity; ++i) sum += coder->runs[i];
  return sum;
}

// Decodes lines in separate pairs until both lines of a pair have the same width. Sums of 1700,
// 1728, 1728, 1728 fail on the first pair and give 1728 on the second. Pairs do not overlap, so
// two equal lines that fall into different pairs are not compared.
Result DiscoverFaxWidth(FaxByteReader* reader, CcittCoder* coder, uint16_t* width,
                        FaxLineDecoderFn decodeLine) {
  if (!decodeLine) decodeLine = DecodeCcitt1dLine;
  for (;;) {
    // Reset for each pair: if the data ends with the first line, the second sum stays 0 and cannot
    // match a real width.
    uint64_t sums[2] = {0, 0};
    bool ended = false;
    for (uint64_t& sum : sums) {
      if (ended) break;
      const Result r = decodeLine(reader, coder);
      if (r < 0 && r != kErrEndOfFile) return r;
      sum = FaxRunSum(coder);
      ended = r == kErrEndOfFile;
    }
    if (sums[0] == sums[1]) {
      // Two empty lines at the end of the data leave no page to read.
      if (sums[0] == 0 || sums[0] > 0xFFFF) return kErrSourceFlavor;
      *width = static_cast<uint16_t>(sums[0]);
      return kOk;
    }
    // No further pair can follow, so the search gives up instead of looping at the end of the
    // data.
    if (ended) return kErrSourceFlavor;
  }
}

uint64_t FaxBitPosition(const core::Stream* stream, const FaxByteReader* reader,
                        const CcittCoder* coder) {
  // The stream is ahead of the decoder by the bytes still buffered; taking them off gives the next
  // byte the reader will hand out.
  const int64_t next = stream->position - stream->baseOffset -
                       static_cast<int64_t>(FaxReaderBufferedBytes(reader));
  if (next <= 0) return 0;
  const auto nextByte = static_cast<uint64_t>(next);
  // A bitCount below 8 means the decoder is inside a byte already taken from the reader. With next
  // byte 11 and 3 bits used, the position is 10 * 8 + 3 = 83; with bitCount 8 it is 88.
  if (coder->bitCount < 8) return (nextByte - 1) * 8 + coder->bitCount;
  return nextByte * 8;
}

// The counterpart of FaxBitPosition: position 83 seeks to byte 10 and then reads 3 bits away.
Result SeekFaxBit(core::Stream* stream, FaxByteReader* reader, CcittCoder* coder,
                  uint64_t position) {
  if (Result r = SeekFromStart(stream, position / 8)) return r;
  // Bytes buffered from the old position must not be decoded after the seek.
  InitFaxStreamReader(reader, stream);
  // 8 marks the current byte as used up, so the next bit comes from a fresh one.
  coder->bitCount = 8;
  for (uint64_t i = 0; i < position % 8; ++i) {
    const int bit = ReadCodeBit(reader, coder);
    if (bit < 0) return bit;
  }
  return kOk;
}

// Sets the defaults, then lets body read the format's header, correct the geometry and leave the
// reader at the first line to decode; all rows are emitted before the open returns. On failure the
// filter state stays in the header for CloseFaxReader.
Result OpenFaxPageReader(ImageHeader* src, const FaxReaderSetup& setup, FaxReaderBody body) {
  if (!src || !src->stream) return kErrInternal;
  if (Result r = CreateFaxReaderState(src)) return r;
  src->width = setup.width;
  src->height = 0;
  src->pitchX = setup.pitchX;
  src->pitchY = setup.pitchY;
  // The byte reader's buffer is too large for the stack of every caller.
  auto* reader = NewFilterState<FaxByteReader>();
  if (!reader) return kErrOutOfMemory;
  CcittCoder* coder = nullptr;
  // This result stands if the coder cannot be created.
  Result result = kErrInsufficientMemory;
  if (CreateCcittCoder(&coder, src) == kOk) {
    // For reading, 0 means least significant bit first; for writing, in StartFaxWriter, 0 means
    // the opposite order.
    coder->bitOrder = setup.lsbFirst ? 0 : kCcittReadMsbFirst;
    InitFaxStreamReader(reader, src->stream);
    result = body(src, reader, coder);
    if (result == kOk) {
      // Read only after body has run, so a limit that body puts into the state takes effect.
      const int32_t rowLimit = static_cast<FaxReaderState*>(src->filterState)->rowLimit;
      result = EmitFaxRows(src, coder, reader, setup.decodeLine, rowLimit);
      // Nothing but ends of line: there is no page to show.
      if (result == kOk && src->height == 0) result = kErrSourceFlavor;
    } else {
      (void)DestroyCcittCoder(coder);
    }
  }
  FreeFilterState(reader);
  return result;
}

// The search consumes lines of the page, so the reader then goes back to pageAt. That is a bit
// position, not a byte offset: a page behind a 1024-byte header starts at 8192.
Result FindFaxWidthAndRewind(ImageHeader* src, FaxByteReader* reader, CcittCoder* coder,
                             uint64_t pageAt, FaxLineDecoderFn decodeLine) {
  uint16_t width = 0;
  if (Result r = DiscoverFaxWidth(reader, coder, &width, decodeLine)) return r;
  src->width = width;
  return SeekFaxBit(src->stream, reader, coder, pageAt);
}

Result ReadFaxHeader(ImageHeader* src, FaxByteReader* reader, void* bytes, size_t n) {
  // The stream is read directly below, so the byte reader lets go of it first and is set up again
  // behind the header.
  if (Result r = ReleaseFaxStreamReader(reader)) return r;
  if (ReadExact(src->stream, bytes, n) != kOk) return kErrUnexpectedEnd;
  InitFaxStreamReader(reader, src->stream);
  return kOk;
}

Result WriteFaxPageBreak(ImageHeader* src) {
  // Four little-endian 16-bit fields; higher bits of each value are cut off. A width of 1728
  // (0x06C0) is stored as C0 06.
  uint8_t geometry[8];
  const auto put16 = [&](size_t at, int32_t v) {
    geometry[at] = static_cast<uint8_t>(v);
    geometry[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0, src->width);
  put16(2, src->height);
  put16(4, src->originX);
  put16(6, src->originY);
  return WriteOpItem(src, engine::GraphicalOp::EndPage, geometry, sizeof geometry);
}

Result FinishFaxReader(ImageHeader* src) {
  // The open has already written all bands, so nothing is left to read.
  src->done = 1;
  return kOk;
}

Result CloseFaxReader(ImageHeader* src) { return FreeFaxReaderState<FaxReaderState>(src); }

// --- Writers ---

Result CreateFaxWriter(ImageHeader* dst, bool multiPage) {
  auto* writer = NewFilterState<FaxWriter>();
  dst->filterState = writer;
  if (!writer) return kErrOutOfMemory;
  writer->fax.lineWidth = kFaxLineWidth;
  SetFaxHeaderFields(dst, &writer->storage, multiPage);
  (void)engine::SetHeaderFlags(dst, kFaxWriterFlags);
  return kOk;
}

// Null until CreateFaxWriter has run and again after the close; callers test for it.
FaxWriter* GetFaxWriter(ImageHeader* dst) {
  return static_cast<FaxWriter*>(dst->filterState);
}

// Works only for a state that is embedded in a FaxWriter: as the first member it shares the
// writer's address, which the assertion guards.
FaxWriter* FaxWriterOf(FaxWriterState* fax) {
  static_assert(std::is_standard_layout_v<FaxWriter> && offsetof(FaxWriter, fax) == 0);
  return reinterpret_cast<FaxWriter*>(fax);
}

Result WriteFaxLineFill(const FaxByteWriter* writer, CcittCoder* coder, uint16_t minBits) {
  // Signed, because a line already longer than minBits gives a negative result.
  const int32_t wanted = int32_t{minBits} - int32_t{coder->bitCount};
  // With minBits 24 and 20 bits coded, the missing 4 are raised to 16; the line then has 36 bits,
  // of which 32 are kept. After only 3 bits, 21 are added and all 24 stay.
  const auto fill = static_cast<uint32_t>(std::max<int32_t>(wanted, kMinFillBits));
  const Result last = PutZeroBits(writer, coder, fill);
  // What is left of the last byte is fill only: dropping it keeps the code aligned.
  coder->bitCount = static_cast<uint16_t>(coder->bitCount & ~7u);
  coder->bitByte = 0;
  return last;
}

Result WriteAlignedEndOfLine(const FaxByteWriter* writer, CcittCoder* coder, uint16_t minBits) {
  Result last = WriteFaxLineFill(writer, coder, minBits);
  const uint8_t eol = coder->bitOrder == kCcittWriteLsbFirst ? kEolByteLsb : kEolByteMsb;
  // This byte goes past the coder straight to the sink, which is possible only because the fill
  // has left no partial byte behind.
  if (Result r = writer->putByte(writer->ctx, eol)) last = r;
  // The count covers one line, so the minimum length applies anew to the next.
  coder->bitCount = 0;
  return last;
}

Result WriteFaxPagePrefix(core::Stream* stream, uint16_t minBits) {
  Result last = kOk;
  // The prefix is minBits rounded up to bytes: 24 gives two zero bytes and the 80, 8 gives the 80
  // alone. Zero is handled apart because the subtraction would wrap around.
  const uint32_t zeros = minBits == 0 ? 0 : (uint32_t{minBits} - 1) / 8;
  for (uint32_t i = 0; i < zeros; ++i) last = stream->putByte(stream, 0x00);
  if (Result r = stream->putByte(stream, kEolByteLsb)) last = r;
  return last;
}

// Writes nine whole bytes directly to the stream, so the last line must already have ended on a
// byte boundary.
Result WriteFaxPageEnd(core::Stream* stream, bool lsbFirst) {
  const uint8_t* group = lsbFirst ? kPageEndLsb : kPageEndMsb;
  Result last = kOk;
  for (int g = 0; g < kPageEndGroups; ++g) {
    for (int i = 0; i < 3; ++i) last = stream->putByte(stream, group[i]);
  }
  return last;
}

Result WriteFaxBlankLines(const FaxByteWriter* sink, FaxWriterState* fax,
                          FaxEndOfLineFn endOfLine, FaxEndOfLineFn startOfLine,
                          FaxEndOfLineFn codeLine) {
  // The counter lives in the writer state, so the top margin is written once even when the row
  // writer is called several times.
  while (fax->blankLines > 0) {
    if (startOfLine) {
      if (Result r = startOfLine(sink, fax)) return r;
    }
    if (Result r = EncodeWhiteLine(sink, fax, codeLine)) return r;
    if (Result r = endOfLine(sink, fax)) return r;
    // Counted down only after the line and its end have both been written.
    --fax->blankLines;
  }
  return kOk;
}

// Codes the rows of one band item and leaves the item to the caller to free. Other operators, and
// bands with more than one plane, are passed over without an error.
Result WriteFaxBandRows(const FaxByteWriter* sink, FaxWriterState* fax, void* item,
                        FaxEndOfLineFn endOfLine, FaxEndOfLineFn startOfLine,
                        FaxEndOfLineFn codeLine) {
  if (engine::OpNumber(core::OpFileItemOperator(item)) != core::kOpPlanarBand) return kOk;
  auto* bytes = static_cast<uint8_t*>(item);
  const std::span<uint8_t> payload(bytes, core::OpFileItemLength(item));
  raster::PlanarBandHeader band;
  if (raster::ReadPlanarBandHeader(payload, &band) != kOk) return kErrInvalidOp;
  if (band.planes != 1) return kOk;
  const uint32_t rowBytes = raster::PlanarRowBytes(band.width);
  // The row count comes from the item itself, so it is checked against the item's real length
  // before any row is read.
  if (size_t{band.rows} * rowBytes > payload.size() - raster::kBandHeaderBytes)
    return kErrInvalidOp;
  // The worst row changes colour at every pixel and starts black: four pixels then give a white
  // run of 0 and four runs of 1, five in all, within the six reserved.
  if (Result r = GrowCcittRuns(fax->coder, uint32_t{band.width} + 2)) return r;
  CcittCoder* coder = fax->coder;
  for (uint16_t y = 0; y < band.rows; ++y) {
    const uint8_t* row = bytes + raster::kBandHeaderBytes + size_t{y} * rowBytes;
    coder->count = BitsToRuns({row, rowBytes}, {coder->runs, coder->capacity}, band.width);
    // Here the row's runs are moved by the shift option and brought to the width of the fax line,
    // so band width and line width may differ.
    if (Result r = ShiftRuns(coder, fax->lineWidth, fax->shift)) return r;
    if (startOfLine) {
      if (Result r = startOfLine(sink, fax)) return r;
    }
    if (Result r = CodeLine(sink, fax, codeLine)) return r;
    if (Result r = endOfLine(sink, fax)) return r;
  }
  return kOk;
}

namespace {

// Gives the shared end of line the callback signature and feeds it the format's minimum line
// length.
Result AlignedEndOfLine(const FaxByteWriter* sink, FaxWriterState* fax) {
  return WriteAlignedEndOfLine(sink, fax->coder, fax->minBits);
}

}  // namespace

// Once the writer exists, a failure leaves it in dst->filterState; the format's close frees it.
Result StartFaxWriter(ImageHeader* src, ImageHeader* dst, const FaxWriterSetup& setup) {
  if (!dst || !dst->stream) return kErrInternal;
  if (Result r = CreateFaxWriter(dst, setup.multiPage)) return r;
  FaxWriter* writer = GetFaxWriter(dst);
  dst->pitchX = setup.pitchX;
  dst->pitchY = setup.pitchY;
  if (CreateCcittCoder(&writer->fax.coder, dst) != kOk) return kErrInsufficientMemory;
  CcittCoder* coder = writer->fax.coder;
  const uint32_t width = dst->width > 0 ? static_cast<uint32_t>(dst->width) : 0;
  // Room for the wider of image and fax line, plus two entries, capped at 65535: an image 70000
  // wide gets 65535.
  if (GrowCcittRuns(coder, std::min<uint32_t>(std::max(width, uint32_t{kFaxLineWidth}) + 2,
                                              0xFFFF)) != kOk) {
    return kErrInsufficientMemory;
  }
  coder->bitOrder = setup.lsbFirst ? kCcittWriteLsbFirst : 0;
  coder->bitCount = 0;
  writer->fax.minBits = setup.minBits;
  writer->fax.lineWidth = kFaxLineWidth;
  // Comes last, so the defaults above cannot overwrite what the options set.
  return ReadCcittOptions(src, dst, &writer->fax);
}

// An earlier failure comes first; without one, a missing coder, or a missing extra block where the
// format needs it, counts as an internal error.
Result FaxWriterFailure(const FaxWriter* writer, bool needsExtra) {
  if (writer->failure != kOk) return writer->failure;
  return writer->fax.coder && (writer->extra || !needsExtra) ? kOk : kErrInternal;
}

// Keeps the open's result in the writer, so that later row calls return it at once and the close
// can report it.
Result KeepFaxWriterOpenResult(ImageHeader* dst, Result result) {
  if (FaxWriter* writer = dst ? GetFaxWriter(dst) : nullptr) writer->failure = result;
  return result;
}

// Looks up the header's tag plus the suffix, so tag DXN and MPAGE give DXNMPAGE. The result is
// never null, which lets callers compare it directly.
const char* FaxOption(const ImageHeader* header, const char* suffix) {
  if (!header->tags) return "";
  char key[32] = {};
  // The tag may fill its array without a terminating zero.
  const size_t tagLength = strnlen(header->tag, sizeof header->tag);
  std::memcpy(key, header->tag, tagLength);
  std::strncat(key, suffix, sizeof key - tagLength - 1);
  const char* value = core::GetTag(header->tags, key);
  return value ? value : "";
}

uint32_t ProposedFaxPitchY(const ImageHeader* dst) {
  return static_cast<uint32_t>(engine::EffectivePitch(dst->pitchY));
}

int32_t FaxPitchDpi(int32_t value) {
  // Rounds up to the next whole dpi; zero and negative pitches give 0 instead of reaching the
  // division.
  return value <= 0 ? 0 : (value + engine::kPitchUnitsPerInch - 1) / value;
}

Result WriteFaxHeader(ImageHeader* dst, const void* bytes, size_t n, bool markDone) {
  if (WriteAll(dst->stream, bytes, n) == kOk) return kOk;
  // The error code is also left in done, for formats that ask for it.
  if (markDone) dst->done = static_cast<uint16_t>(kErrDiskFull);
  return kErrDiskFull;
}

uint16_t FaxDpiPitch(int32_t dpi) {
  if (dpi <= 0) return 1270;
  return engine::DensityToHeaderPitch(static_cast<uint64_t>(dpi), 1, engine::kPitchUnitsPerInch);
}

Result WriteFaxRows(ImageHeader* dst) {
  return WriteFaxRowsWith(dst, AlignedEndOfLine, AlignedEndOfLine);
}

Result WriteFaxPageRows(ImageHeader* dst, FaxPageEndFn endPage) {
  return WriteFaxRowsWith(dst, AlignedEndOfLine, AlignedEndOfLine, nullptr, endPage);
}

Result WriteFaxRowsWith(ImageHeader* dst, FaxEndOfLineFn blankEndOfLine,
                        FaxEndOfLineFn rowEndOfLine, FaxEndOfLineFn codeLine,
                        FaxPageEndFn endPage) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer || !writer->fax.coder) return kErrInternal;
  // A failure is final: later calls return it and write nothing more.
  if (writer->failure) return writer->failure;
  const FaxByteWriter sink = FaxStreamWriter(dst->stream);
  Result result = WriteFaxBlankLines(&sink, &writer->fax, blankEndOfLine, nullptr, codeLine);
  while (result == kOk) {
    void* item = core::OpFileReadItem(dst->opFile);
    // No item waiting is a normal end of this call; the state stays ready for the next one.
    if (!item) break;
    if (Aborted(dst)) {
      (void)core::OpFileFreeItem(item);
      result = kErrUserAbort;
      break;
    }
    // Without endPage an EndPage item goes to WriteFaxBandRows, which ignores it.
    const bool pageEnd = endPage && engine::OpNumber(core::OpFileItemOperator(item)) ==
                                        static_cast<uint16_t>(engine::GraphicalOp::EndPage);
    result = pageEnd ? endPage(dst)
                     : WriteFaxBandRows(&sink, &writer->fax, item, rowEndOfLine, nullptr, codeLine);
    (void)core::OpFileFreeItem(item);
  }
  return writer->failure = result;
}

Result CloseFaxWriter(ImageHeader* dst) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  Result result = kOk;
  // A null coder suppresses the page end; closes that write their own ending, or none, rely on
  // this.
  if (writer->fax.coder) {
    result = WriteFaxPageEnd(dst->stream, writer->fax.coder->bitOrder == kCcittWriteLsbFirst);
  }
  (void)DestroyCcittCoder(writer->fax.coder);
  // The storage is part of the writer, so the header's pointers into it go before the writer is
  // freed.
  ReleaseFaxHeaderStorage(dst, &writer->storage);
  FreeBlock(writer->extra);
  FreeFilterState(writer);
  // Makes a second close return kOk without touching freed memory.
  dst->filterState = nullptr;
  return result;
}

Result CloseFaxWriterBeforePatch(ImageHeader* dst, bool* patch) {
  *patch = false;
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  // Must be read before the close, which frees the writer.
  const Result failed = FaxWriterFailure(writer);
  const Result closed = CloseFaxWriter(dst);
  // A failed conversion keeps patch false, so the caller does not write into the header of a
  // broken file.
  if (failed != kOk) return failed;
  *patch = closed == kOk;
  return closed;
}

// Ends the page with the format's own bytes instead of the shared page end, whose result is
// therefore not needed.
Result CloseFaxWriterWithEnd(ImageHeader* dst, const uint8_t* end, size_t n) {
  FaxWriter* writer = GetFaxWriter(dst);
  if (!writer) return kOk;
  const Result result = WriteAll(dst->stream, end, n);
  (void)DestroyCcittCoder(writer->fax.coder);
  // Cleared so that the shared close neither writes its page end nor destroys the coder twice.
  writer->fax.coder = nullptr;
  (void)CloseFaxWriter(dst);
  return result;
}

// Stores the number of bytes from offset from to the current position as a little-endian 32-bit
// field at offset at. An end of 1500 and from 1024 give 476, stored as DC 01 00 00. The stream is
// left just behind the field, not at its end.
Result PatchFaxLength(core::Stream* stream, uint64_t at, uint64_t from) {
  const int64_t end = stream->position - stream->baseOffset;
  // A stream that ends at or before from gives length 0 rather than a wrapped value.
  const uint64_t length = end > 0 && static_cast<uint64_t>(end) > from ? end - from : 0;
  const auto value = static_cast<uint32_t>(std::min<uint64_t>(length, 0xFFFFFFFF));
  const uint8_t field[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  if (Result r = SeekFromStart(stream, at)) return r;
  if (Result r = WriteAll(stream, field, sizeof field)) return r;
  return stream->writeError ? stream->writeError : stream->error;
}

// For formats whose lines have no framing bytes where a callback is still required.
Result NoFaxFraming(const FaxByteWriter*, FaxWriterState*) { return kOk; }

}  // namespace krpls::formats
