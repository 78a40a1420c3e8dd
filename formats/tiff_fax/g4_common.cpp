// What the one-image Group 4 formats share: the reader state and the band reader, the
// T.6 row writer and the end of its page.
#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/cals.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint8_t kBlackFirstPalette[6] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
// T.6 ends a page with two end-of-line codes in a row; EndG4Page writes this many.
constexpr int kEofbCodes = 2;
constexpr uint16_t kBitsPerByte = 8;

G4ReaderState* StateOf(ImageHeader* header) {
  return static_cast<G4ReaderState*>(header->filterState);
}

// Decodes up to `rows` lines into the band rows; the first line that does not decode
// stops them. The decoder's error, or 0.
[[nodiscard]] Result DecodeBand(G4ReaderState* state, uint16_t width, uint8_t* rows,
                                uint32_t rowBytes, uint16_t count) {
  CcittCoder* coder = state->coder;
  // The band's lines must be decoded in order, since the coder codes each line against the one
  // before it. A return of 0 stops the band without an error and a negative one is passed on as
  // the error; in both cases the lines after it are not written into the band.
  for (uint16_t y = 0; y < count; ++y) {
    const int got = DecodeCcitt2dLine(state->reader, coder);
    if (got <= 0) return got;
    // Fits the runs to the page width before they are expanded, so the row's bits match rowBytes.
    if (Result r = ShiftRuns(coder, width, 0)) return r;
    RunsToBits({rows + size_t{y} * rowBytes, rowBytes}, coder->runs, coder->count);
  }
  return kOk;
}

// Delivers one band per call and counts on rowsDelivered to know where the page stands. It needs
// the page-wide coder, which CreateG4ReaderState does not make for the tiled kind.
[[nodiscard]] Result ReadOneImageBand(ImageHeader* src, G4ReaderState* state) {
  if (!state->coder || !state->reader) return kErrInternal;
  const auto width = static_cast<uint16_t>(src->width);
  const uint32_t rowBytes = raster::PlanarRowBytes(width);
  uint16_t rows = 0;
  if (Result r = BilevelBandRows(src, width, &rows)) return r;
  const int32_t left = src->height - state->rowsDelivered;
  // With 100 lines and bands of 64, the first call has 100 left and is not the last; the second
  // has 36 left, so it is cut to 36 rows and ends the page. Equality counts as last, so a page of
  // exactly 64 lines gets no empty band after it.
  const bool last = left <= rows;
  if (last) rows = static_cast<uint16_t>(std::max<int32_t>(left, 0));
  uint8_t* item = NewBilevelBandItem(width, state->rowsDelivered, rows);
  if (!item) return kErrInsufficientMemory;
  Result result = DecodeBand(state, width, item + raster::kBandHeaderBytes, rowBytes, rows);
  // Memory streams tell the end of their data as a short read.
  if (result == kErrShortRead) result = kErrEndOfFile;
  // A page whose data end after (or inside) its last band is complete enough.
  if (result == kErrEndOfFile && last) result = kOk;
  // The band goes out even when decoding failed, so the lines before the damage are kept. A write
  // failure is reported only if there is no earlier error to hide.
  if (core::OpFileWriteBuiltItem(src->opFile, item) < 0 && result == kOk) result = kErrDiskFull;
  (void)core::OpFileFreeItem(item);
  // Advances by the whole band, however few of its lines decoded, so the next band's first row and
  // the test for the last one follow the page height.
  state->rowsDelivered = static_cast<uint16_t>(state->rowsDelivered + rows);
  if (last) src->done = 1;
  return result;
}

}  // namespace

// The sizes come in as 64-bit values so that a large header field is compared before it is
// narrowed.
Result CheckG4Size(int64_t width, int64_t height) {
  if (width < 1 || width > kG4MaxWidth || height < 1 || height > kG4MaxHeight) {
    return kErrSourceCorrupt;
  }
  return kOk;
}

// The state is attached to the header before the steps that can fail, so CloseG4Reader can find
// what was built. The width is narrowed to int16_t for the coder without a test here; the caller
// must have checked it.
Result CreateG4ReaderState(ImageHeader* src, uint16_t kind, int32_t width, int32_t height,
                           uint8_t bitOrder, bool blackFirst) {
  auto* state = NewFilterState<G4ReaderState>();
  src->filterState = state;
  if (!state) return kErrOutOfMemory;
  state->kind = kind;
  SetFaxHeaderFields(src, &state->storage);
  // Done after SetFaxHeaderFields so these values stand; the two indexes must change together with
  // the palette order.
  if (blackFirst) {
    std::memcpy(state->storage.palette, kBlackFirstPalette, sizeof kBlackFirstPalette);
    src->blackIndex = 0;
    src->whiteIndex = 1;
  }
  src->flags = kFaxReaderFlags;
  src->width = width;
  src->height = height;
  state->reader = NewFilterState<FaxByteReader>();
  if (!state->reader) return kErrOutOfMemory;
  // Tiled pages stop here: they get neither a stream-bound reader nor a page-wide coder, and
  // ReadG4Band sends them to ReadCalsTiles.
  if (kind == kG4KindTiled) return kOk;
  InitFaxStreamReader(state->reader, src->stream);
  const CcittParams params{static_cast<int16_t>(width), bitOrder};
  if (CreateCcittCoder(&state->coder, src->resourceFile, params) != kOk) {
    return kErrInsufficientMemory;
  }
  state->coder->width = static_cast<int16_t>(width);
  return kOk;
}

// The first error, a user abort included, stays in failure and is returned by later calls without
// reading on.
Result ReadG4Band(ImageHeader* src) {
  G4ReaderState* state = StateOf(src);
  if (!state) return kErrInternal;
  if (state->failure) return state->failure;
  if (Aborted(src)) return state->failure = kErrUserAbort;
  Result r = kOk;
  if (state->kind == kG4KindTiled) {
    r = ReadCalsTiles(src);
  } else {
    r = ReadOneImageBand(src, state);
  }
  return state->failure = r;
}

Result CloseG4Reader(ImageHeader* src) {
  G4ReaderState* state = StateOf(src);
  if (!state) return kOk;
  (void)DestroyCcittCoder(state->coder);
  (void)FreeCcittDecoder(&state->tiles.coder);
  FreeBlock(state->tiles.tileTypes);
  FreeFilterState(state->reader);
  // The header fields use storage inside the state, so they are released before the state is
  // freed. Clearing filterState then makes a second close return 0.
  ReleaseFaxHeaderStorage(src, &state->storage);
  FreeFilterState(state);
  src->filterState = nullptr;
  return kOk;
}

// --- Writers ---

Result CreateG4WriterState(ImageHeader* dst, int32_t codedWidth, uint8_t bitOrder) {
  auto* state = NewFilterState<G4ReaderState>();
  dst->filterState = state;
  if (!state) return kErrOutOfMemory;
  SetFaxHeaderFields(dst, &state->storage);
  (void)engine::SetHeaderFlags(dst, kFaxWriterFlags);
  // The coded width may differ from the image width; WriteG4Rows fits each line to the coded one.
  if (dst->width < 1 || codedWidth > kG4MaxWidth || dst->height < 1 ||
      dst->height > kG4MaxHeight) {
    return kErrImageTooWide;
  }
  const CcittParams params{static_cast<int16_t>(codedWidth), bitOrder};
  if (CreateCcittCoder(&state->coder, dst->resourceFile, params) != kOk) {
    return kErrInsufficientMemory;
  }
  state->coder->width = static_cast<int16_t>(codedWidth);
  // T.6 codes the first line against an imaginary white line, so the reference is reset before any
  // row arrives.
  ResetCcittReference(state->coder);
  state->coder->bitCount = 0;
  return kOk;
}

// Drains the items now waiting and returns when none is left. The reference line and the bits of
// an unfinished byte stay in the coder between calls, so bands join without a gap. Other
// operators, and bands with more than one plane, are freed without being coded.
Result WriteG4Rows(ImageHeader* dst) {
  G4ReaderState* state = StateOf(dst);
  if (!state || !state->coder) return kErrInternal;
  if (state->failure) return state->failure;
  CcittCoder* coder = state->coder;
  const FaxByteWriter sink = FaxStreamWriter(dst->stream);
  Result result = kOk;
  while (result == kOk) {
    void* item = core::OpFileReadItem(dst->opFile);
    if (!item) break;
    if (engine::OpNumber(core::OpFileItemOperator(item)) == core::kOpPlanarBand) {
      auto* bytes = static_cast<uint8_t*>(item);
      const std::span<const uint8_t> payload(bytes, core::OpFileItemLength(item));
      raster::PlanarBandHeader band;
      if (raster::ReadPlanarBandHeader(payload, &band) != kOk) result = kErrInvalidOp;
      const uint32_t rowBytes = raster::PlanarRowBytes(band.width);
      // The row loop points straight into the item, so the rows the band header claims must fit
      // the payload behind it.
      if (result == kOk && band.planes == 1 &&
          size_t{band.rows} * rowBytes > payload.size() - raster::kBandHeaderBytes) {
        result = kErrInvalidOp;
      }
      for (uint16_t y = 0; result == kOk && band.planes == 1 && y < band.rows; ++y) {
        const uint8_t* row = bytes + raster::kBandHeaderBytes + size_t{y} * rowBytes;
        result = LoadCcittRow(coder, {row, rowBytes}, band.width);
        // Lines are coded at the coder's width: cut, or widened with white.
        if (result == kOk) result = ShiftRuns(coder, static_cast<uint16_t>(coder->width), 0);
        if (result == kOk) result = EncodeCcitt2dLine(&sink, coder);
      }
    }
    (void)core::OpFileFreeItem(item);
    if (result == kOk && Aborted(dst)) result = kErrUserAbort;
  }
  return state->failure = result;
}

Result EndG4Page(ImageHeader* dst) {
  G4ReaderState* state = StateOf(dst);
  if (!state) return kOk;
  Result result = state->failure;
  // A failed export gets no page end: its file is not kept.
  if (CcittCoder* coder = result == kOk ? state->coder : nullptr) {
    const FaxByteWriter sink = FaxStreamWriter(dst->stream);
    Result last = kOk;
    for (int i = 0; i < kEofbCodes; ++i) last = WriteCodeBits(&sink, coder, kCcittEolCode, kCcittEolBits);
    // Fills with 1 to 8 zero bits: 3 bits pending take 5 more, while a code that ended on a byte
    // boundary gets a whole zero byte.
    const auto pad = static_cast<uint16_t>(kBitsPerByte - coder->bitCount % kBitsPerByte);
    if (Result r = WriteCodeBits(&sink, coder, 0, pad)) last = r;
    result = last;
  }
  (void)FreeG4WriterState(dst);
  return result;
}

// Ends the page, then writes the byte count after the header as a little-endian 32-bit field at
// fieldAt. An end at 3512 behind 512 header bytes gives 3000, stored as B8 0B 00 00. The state is
// tested first because EndG4Page frees it, and without one no field is touched. The stream is left
// behind the field, not at the end of the file.
Result EndG4PageWithLength(ImageHeader* dst, uint64_t fieldAt, uint64_t headerBytes) {
  if (!StateOf(dst)) return kOk;
  const Result ended = EndG4Page(dst);
  if (ended != kOk) return ended;
  core::Stream* stream = dst->stream;
  const int64_t end = stream->position - stream->baseOffset;
  const uint32_t length = end > static_cast<int64_t>(headerBytes)
                              ? static_cast<uint32_t>(static_cast<uint64_t>(end) - headerBytes)
                              : 0;
  const uint8_t field[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (Result r = SeekFromStart(stream, fieldAt)) return r;
  return WriteAll(stream, field, sizeof field);
}

// Frees the writer's state and writes nothing. EndG4Page calls it on success and failure alike; a
// second call finds no state and returns 0.
Result FreeG4WriterState(ImageHeader* dst) {
  G4ReaderState* state = StateOf(dst);
  if (!state) return kOk;
  (void)DestroyCcittCoder(state->coder);
  ReleaseFaxHeaderStorage(dst, &state->storage);
  FreeFilterState(state);
  dst->filterState = nullptr;
  return kOk;
}

// Records the open's result in the state, if there is one, and hands it back unchanged. After a
// failed open WriteG4Rows then returns that error at once, and EndG4Page writes no page end.
Result KeepG4OpenResult(ImageHeader* dst, Result result) {
  if (auto* state = static_cast<G4ReaderState*>(dst ? dst->filterState : nullptr)) {
    state->failure = result;
  }
  return result;
}

}  // namespace krpls::formats
