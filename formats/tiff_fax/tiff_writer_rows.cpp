// TIFF writer: the row pipeline between the bands that reach the writer and the strips
// in the file. Strips are a quarter of the buffer size; each row of a band goes through
// the page's row handler into the strip buffer of its plane (converting the pixel layout
// on the way), and every full buffer through the page's strip encoder into the file.
// Coded bytes collect in the writer's output buffer and reach the stream in large
// writes; only the strip bookkeeping looks at the stream's position.
#include "formats/tiff_fax/tiff_writer_state.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/memory.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/packbits.h"
#include "formats/tiff_fax/tiff_lzw.h"
#include "formats/tiff_fax/tiff_lzw_batch.h"

namespace krpls::formats::tiff_writer {
namespace {

constexpr size_t kMinOutputBytes = 16384;
// The strip budget is this fraction of the buffer size.
constexpr uint32_t kStripBudgetDivisor = 4;
constexpr uint16_t kPlanarSeparate = 2;
constexpr uint16_t kPredictorNone = 1;
constexpr uint16_t kPredictorHorizontal = 2;
// T4Options: bit 0 two-dimensional lines, bit 1 uncompressed mode, bit 2 fill bits.
constexpr int32_t kT4TwoDimensional = 0x1;
constexpr int32_t kT4Uncompressed = 0x2;
constexpr int32_t kT4FillBits = 0x4;
constexpr int32_t kT4CodingMask = 0x7;
constexpr int32_t kT6Uncompressed = 0x2;
constexpr uint16_t kFillOrderLsbFirst = 2;
constexpr uint8_t kCcittMsbFirst = 1;

bool IsCcittCompression(uint16_t compression) {
  return compression == kCompressionMh || compression == kCompressionG3 ||
         compression == kCompressionG4;
}

// --- Strip bookkeeping ---

// Records the strip just written and empties its buffer.
Result UpdateTiffStripByteCount(TiffWriterState& s) {
  TiffPageState& p = s.page;
  p.fillCounts[p.currentPlane] = 0;
  if (p.singleStrip) return kOk;
  if (Result r = FlushTiffOutput(s)) return r;
  const auto position = static_cast<uint32_t>(TiffStreamTell(s.stream));
  const uint32_t index = p.planes == 1
                             ? p.stripsWritten
                             : p.currentPlane * p.stripsPerPlane + p.stripsWritten / p.planes;
  TiffTagEntry* offsets = FindTiffTagEntry(p.tags, kTagStripOffsets);
  TiffTagEntry* counts = FindTiffTagEntry(p.tags, kTagStripByteCounts);
  if (offsets && counts && index < offsets->count && index < counts->count) {
    SetTiffTagValue(*offsets, index, p.stripStart);
    SetTiffTagValue(*counts, index, position - p.stripStart);
  }
  p.stripStart = position;
  ++p.stripsWritten;
  return kOk;
}

// --- Strip encoders ---

Result WriteTiffRowBytes(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  if (Result r = FlushTiffOutput(s)) return r;
  if (Result r = TiffWrite(s, buffer, p.fillCounts[p.currentPlane])) return r;
  return UpdateTiffStripByteCount(s);
}

// 16-bit samples in the file's byte order; the buffer is free to be changed.
Result WriteTiffRowWords(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  const uint32_t fill = p.fillCounts[p.currentPlane];
  if (s.bigEndian) {
    for (uint32_t i = 0; i + 1 < fill; i += 2) std::swap(buffer[i], buffer[i + 1]);
  }
  if (Result r = FlushTiffOutput(s)) return r;
  if (Result r = TiffWrite(s, buffer, fill)) return r;
  return UpdateTiffStripByteCount(s);
}

Result EncodeTiffPackBitsRow(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  const uint32_t r = p.rowBytes;
  const uint32_t fill = p.fillCounts[p.currentPlane];
  for (uint32_t at = 0; at + r <= fill; at += r) {
    if (Result res = ReserveTiffOutput(s, MaxPackBitsRowBytes(r))) return res;
    s.outputFill += EncodePackBitsRow(buffer + at, r, s.output + s.outputFill);
  }
  return UpdateTiffStripByteCount(s);
}

// The CCITT coder's byte sink: the output buffer.
Result PutTiffOutputByte(void* ctx, uint8_t byte) {
  auto& s = *static_cast<TiffWriterState*>(ctx);
  if (Result r = ReserveTiffOutput(s, 1)) return r;
  s.output[s.outputFill++] = byte;
  return kOk;
}

Result PutTiffOutputBytes(void* ctx, const uint8_t* bytes, size_t count) {
  auto& s = *static_cast<TiffWriterState*>(ctx);
  if (Result r = ReserveTiffOutput(s, count)) return r;
  std::memcpy(s.output + s.outputFill, bytes, count);
  s.outputFill += count;
  return kOk;
}

FaxByteWriter CcittSink(TiffWriterState& s) {
  return FaxByteWriter{PutTiffOutputByte, &s, PutTiffOutputBytes};
}

void LoadCcittRuns(TiffPageState& p, const uint8_t* row) {
  CcittCoder* c = p.coder;
  c->count = BitsToRuns({row, p.rowBytes}, {c->runs, c->capacity}, p.width);
}

// Completes a partial byte with 0 bits; the next line starts counting from 0.
Result PadCcittByte(const FaxByteWriter& sink, CcittCoder* c) {
  const unsigned used = c->bitCount & 7u;
  Result r = kOk;
  if (used != 0) r = WriteCodeBits(&sink, c, 0, static_cast<uint16_t>(8 - used));
  c->bitCount = 0;
  return r;
}

Result WriteEol(const FaxByteWriter& sink, CcittCoder* c) {
  return WriteCodeBits(&sink, c, kCcittEolCode, kCcittEolBits);
}

// Fill bits then an end-of-line code that ends on a byte boundary: the line's byte is
// completed (a whole 0 byte when it is already complete), one more 0 byte when that
// gave 4 bits or fewer, then 0x01.
Result WriteAlignedEol(const FaxByteWriter& sink, CcittCoder* c) {
  const unsigned used = c->bitCount & 7u;
  const unsigned added = used == 0 ? 8 : 8 - used;
  if (Result r = WriteCodeBits(&sink, c, 0, static_cast<uint16_t>(added))) return r;
  if (added <= 4) {
    if (Result r = WriteCodeBits(&sink, c, 0, 8)) return r;
  }
  const Result r = WriteCodeBits(&sink, c, kCcittEolCode, 8);
  c->bitCount = 0;
  return r;
}

// Ends the strip's code stream unless the page is one strip, whose end is the page's.
Result EndCcittStrip(TiffWriterState& s, const FaxByteWriter& sink) {
  TiffPageState& p = s.page;
  if (p.singleStrip) return kOk;
  p.stripOpen = false;
  return PadCcittByte(sink, p.coder);
}

Result EncodeTiffMhRow(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  const FaxByteWriter sink = CcittSink(s);
  const uint32_t fill = p.fillCounts[p.currentPlane];
  for (uint32_t at = 0; at + p.rowBytes <= fill; at += p.rowBytes) {
    LoadCcittRuns(p, buffer + at);
    if (Result r = EncodeCcitt1dLine(&sink, p.coder)) return r;
    if (Result r = PadCcittByte(sink, p.coder)) return r;
  }
  return UpdateTiffStripByteCount(s);
}

// Every line is followed by its end-of-line code. A reader looks for one before the
// first line too, so each strip also begins with one.
Result EncodeTiffG3Row(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  const FaxByteWriter sink = CcittSink(s);
  if (!p.stripOpen) {
    if (Result r = WriteEol(sink, p.coder)) return r;
    p.stripOpen = true;
  }
  const uint32_t fill = p.fillCounts[p.currentPlane];
  for (uint32_t at = 0; at + p.rowBytes <= fill; at += p.rowBytes) {
    LoadCcittRuns(p, buffer + at);
    if (Result r = EncodeCcitt1dLine(&sink, p.coder)) return r;
    if (Result r = WriteEol(sink, p.coder)) return r;
  }
  if (Result r = EndCcittStrip(s, sink)) return r;
  return UpdateTiffStripByteCount(s);
}

Result EncodeTiffG3RowFill(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  const FaxByteWriter sink = CcittSink(s);
  if (!p.stripOpen) {
    if (Result r = WriteAlignedEol(sink, p.coder)) return r;
    p.stripOpen = true;
  }
  const uint32_t fill = p.fillCounts[p.currentPlane];
  for (uint32_t at = 0; at + p.rowBytes <= fill; at += p.rowBytes) {
    LoadCcittRuns(p, buffer + at);
    if (Result r = EncodeCcitt1dLine(&sink, p.coder)) return r;
    if (Result r = WriteAlignedEol(sink, p.coder)) return r;
  }
  if (!p.singleStrip) p.stripOpen = false;
  return UpdateTiffStripByteCount(s);
}

// Class F: an end-of-line code before every line, every line made 1728 pixels wide
// (narrower rows padded white, wider ones cut, the horizontal shift applied).
Result EncodeClassFLines(TiffWriterState& s, uint8_t* buffer, bool fillBits) {
  TiffPageState& p = s.page;
  CcittCoder* c = p.coder;
  const FaxByteWriter sink = CcittSink(s);
  const uint32_t fill = p.fillCounts[p.currentPlane];
  const int16_t shift = p.faxOptions ? p.faxOptions->shift : 0;
  for (uint32_t at = 0; at + p.rowBytes <= fill; at += p.rowBytes) {
    if (fillBits) {
      // Zero bits so that the end-of-line code ends on a byte boundary.
      const int used = static_cast<int>(c->bitCount & 7u);
      const int zeros = 4 - used > 0 ? 4 - used : 12 - used;
      if (Result r = WriteCodeBits(&sink, c, 0, static_cast<uint16_t>(zeros))) return r;
    }
    if (Result r = WriteEol(sink, c)) return r;
    if (fillBits) c->bitCount = 0;
    LoadCcittRuns(p, buffer + at);
    if (Result r = ShiftRuns(c, kFaxLineWidth, shift)) return r;
    if (Result r = EncodeCcitt1dLine(&sink, c)) return r;
  }
  if (Result r = EndCcittStrip(s, sink)) return r;
  return UpdateTiffStripByteCount(s);
}

Result EncodeTiffClassFRow(TiffWriterState& s, uint8_t* buffer) {
  return EncodeClassFLines(s, buffer, false);
}

Result EncodeTiffClassFRowFill(TiffWriterState& s, uint8_t* buffer) {
  return EncodeClassFLines(s, buffer, true);
}

// Each strip is coded on its own: it ends with the end-of-facsimile block and the next
// one starts against a white line.
Result EncodeTiffG4Row(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  CcittCoder* c = p.coder;
  const FaxByteWriter sink = CcittSink(s);
  const uint32_t fill = p.fillCounts[p.currentPlane];
  for (uint32_t at = 0; at + p.rowBytes <= fill; at += p.rowBytes) {
    LoadCcittRuns(p, buffer + at);
    if (Result r = EncodeCcitt2dLine(&sink, c)) return r;
  }
  if (!p.singleStrip) {
    if (Result r = WriteEol(sink, c)) return r;
    if (Result r = WriteEol(sink, c)) return r;
    if (Result r = PadCcittByte(sink, c)) return r;
    ResetCcittRuns(c);
    ResetCcittReference(c);
  }
  return UpdateTiffStripByteCount(s);
}

// Two-dimensional Group 3 lines are not written.
Result RefuseTwoDimensional(TiffWriterState&, uint8_t*) {
  return kErrBadTagCombination;
}

// A strip coded by the batch goes to the output as the strip just written.
Result PutCodedStrip(void* context, std::span<const uint8_t> coded) {
  TiffWriterState& s = *static_cast<TiffWriterState*>(context);
  if (Result r = ReserveTiffOutput(s, coded.size())) return r;
  std::memcpy(s.output + s.outputFill, coded.data(), coded.size());
  s.outputFill += coded.size();
  // The strip buffer may already be filling with the rows of a later strip.
  TiffPageState& p = s.page;
  const uint32_t filling = p.fillCounts[p.currentPlane];
  const Result r = UpdateTiffStripByteCount(s);
  p.fillCounts[p.currentPlane] = filling;
  return r;
}

Result EncodeTiffLzwStrip(TiffWriterState& s, uint8_t* buffer) {
  TiffPageState& p = s.page;
  if (p.lzwBatch && !p.singleStrip) {
    const bool full = AddTiffLzwStrip(*p.lzwBatch, {buffer, p.fillCounts[p.currentPlane]});
    p.fillCounts[p.currentPlane] = 0;
    return full ? CodeTiffLzwBatch(*p.lzwBatch, PutCodedStrip, &s) : kOk;
  }
  if (!p.lzw) {
    p.lzw = NewFilterState<TiffLzwEncoder>();
    if (!p.lzw) return kErrInsufficientMemory;
    if (InitTiffLzwEncoder(*p.lzw) != kOk) return kErrInsufficientMemory;
  }
  TiffLzwEncoder& lzw = *p.lzw;
  if (!p.stripOpen) {
    if (Result r = ReserveTiffOutput(s, kTiffLzwStepBytes)) return r;
    s.outputFill += BeginTiffLzwStrip(lzw, s.output + s.outputFill);
    p.stripOpen = true;
  }
  std::span<const uint8_t> input(buffer, p.fillCounts[p.currentPlane]);
  while (!input.empty()) {
    if (Result r = ReserveTiffOutput(s, 2 * kTiffLzwStepBytes)) return r;
    const TiffLzwProgress progress =
        EncodeTiffLzw(lzw, input, {s.output + s.outputFill, s.outputCapacity - s.outputFill});
    s.outputFill += progress.produced;
    input = input.subspan(progress.consumed);
  }
  if (!p.singleStrip) {
    if (Result r = ReserveTiffOutput(s, kTiffLzwStepBytes)) return r;
    s.outputFill += EndTiffLzwStrip(lzw, s.output + s.outputFill);
    p.stripOpen = false;
  }
  return UpdateTiffStripByteCount(s);
}

// --- Row handlers ---

// Counts the row against the page's height: rows beyond it are dropped.
bool TakeRow(TiffPageState& p) {
  if (p.rowsTaken >= p.rowLimit) return false;
  ++p.rowsTaken;
  return true;
}

// The row just put into plane's buffer is complete; a full buffer is coded.
Result FinishRow(TiffWriterState& s, uint16_t plane) {
  TiffPageState& p = s.page;
  p.fillCounts[plane] += p.rowBytes;
  if (p.fillCounts[plane] < p.stripBufferSize) return kOk;
  p.currentPlane = plane;
  return p.stripEncoder(s, p.stripBuffers[plane]);
}

uint8_t* NextRow(TiffPageState& p, uint16_t plane) {
  return p.stripBuffers[plane] + p.fillCounts[plane];
}

void CopyRowBytes(const TiffPageState& p, const TiffBand& band, uint16_t y, uint8_t* out) {
  const size_t copy = std::min<size_t>(band.rowBytes, p.rowBytes);
  std::memcpy(out, band.data + size_t{y} * band.rowBytes, copy);
  if (copy < p.rowBytes) std::memset(out + copy, 0, p.rowBytes - copy);
}

bool PackedDepth(uint8_t depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
}

Result PackTiffRow(TiffWriterState& s, const TiffBand& band) {
  TiffPageState& p = s.page;
  if (!PackedDepth(p.depth)) return kErrBadTagCombination;
  for (uint16_t y = 0; y < band.rows && TakeRow(p); ++y) {
    CopyRowBytes(p, band, y, NextRow(p, 0));
    if (Result r = FinishRow(s, 0)) return r;
  }
  return kOk;
}

// Horizontal differencing, from the row's end towards its start.
void DifferenceRow(uint8_t* row, size_t n, size_t step) {
  for (size_t i = n; i-- > step;) row[i] = static_cast<uint8_t>(row[i] - row[i - step]);
}

Result PackTiffRowPredictor8(TiffWriterState& s, const TiffBand& band) {
  TiffPageState& p = s.page;
  if (p.depth != 8) return kErrBadTagCombination;
  for (uint16_t y = 0; y < band.rows && TakeRow(p); ++y) {
    uint8_t* out = NextRow(p, 0);
    CopyRowBytes(p, band, y, out);
    DifferenceRow(out, p.rowBytes, 1);
    if (Result r = FinishRow(s, 0)) return r;
  }
  return kOk;
}

// A band pixel of 24 bits: blue, green, red and a byte that is not used.
void PutChunkyRow(const TiffPageState& p, const TiffBand& band, uint16_t y, uint8_t* out) {
  const uint8_t* in = band.data + size_t{y} * band.rowBytes;
  const uint16_t pixels = std::min(band.width, p.width);
  uint8_t* o = out;
  if (p.depth == 24) {
    for (uint16_t x = 0; x < pixels; ++x, in += 4, o += 3) {
      o[0] = in[2];
      o[1] = in[1];
      o[2] = in[0];
    }
  } else {
    for (uint16_t x = 0; x < pixels; ++x, in += 4, o += 4) {
      const int c = 255 - in[2];
      const int m = 255 - in[1];
      const int yellow = 255 - in[0];
      const int black = std::min({c, m, yellow}) * 3 / 10;
      o[0] = static_cast<uint8_t>(c - black);
      o[1] = static_cast<uint8_t>(m - black);
      o[2] = static_cast<uint8_t>(yellow - black);
      o[3] = static_cast<uint8_t>(black);
    }
  }
  const size_t used = static_cast<size_t>(o - out);
  if (used < p.rowBytes) std::memset(o, 0, p.rowBytes - used);
}

Result PackChunky(TiffWriterState& s, const TiffBand& band, bool predictor) {
  TiffPageState& p = s.page;
  if (p.depth != 24 && p.depth != 32) return kErrBadTagCombination;
  const size_t pixelBytes = p.depth / 8;
  for (uint16_t y = 0; y < band.rows && TakeRow(p); ++y) {
    uint8_t* out = NextRow(p, 0);
    PutChunkyRow(p, band, y, out);
    if (predictor) DifferenceRow(out, p.rowBytes, pixelBytes);
    if (Result r = FinishRow(s, 0)) return r;
  }
  return kOk;
}

Result PackTiffRow24Chunky(TiffWriterState& s, const TiffBand& band) {
  return PackChunky(s, band, false);
}

Result PackTiffRowPredictorChunky(TiffWriterState& s, const TiffBand& band) {
  return PackChunky(s, band, true);
}

Result PackPlanar(TiffWriterState& s, const TiffBand& band, bool predictor) {
  TiffPageState& p = s.page;
  if (p.depth != 24 || p.planes != kMaxPlanes) return kErrBadTagCombination;
  const uint16_t pixels =
      std::min<uint16_t>({band.width, p.width, static_cast<uint16_t>(p.rowBytes)});
  for (uint16_t y = 0; y < band.rows && TakeRow(p); ++y) {
    const uint8_t* in = band.data + size_t{y} * band.rowBytes;
    uint8_t* red = NextRow(p, 0);
    uint8_t* green = NextRow(p, 1);
    uint8_t* blue = NextRow(p, 2);
    for (uint16_t x = 0; x < pixels; ++x, in += 4) {
      red[x] = in[2];
      green[x] = in[1];
      blue[x] = in[0];
    }
    for (uint8_t* plane : {red, green, blue}) {
      if (pixels < p.rowBytes) std::memset(plane + pixels, 0, p.rowBytes - pixels);
      if (predictor) DifferenceRow(plane, p.rowBytes, 1);
    }
    for (uint16_t plane = 0; plane < kMaxPlanes; ++plane) p.fillCounts[plane] += p.rowBytes;
    if (p.fillCounts[0] < p.stripBufferSize) continue;
    for (uint16_t plane = 0; plane < kMaxPlanes; ++plane) {
      p.currentPlane = plane;
      if (Result r = p.stripEncoder(s, p.stripBuffers[plane])) return r;
    }
  }
  return kOk;
}

Result PackTiffRow24Planar(TiffWriterState& s, const TiffBand& band) {
  return PackPlanar(s, band, false);
}

Result PackTiffRowPredictorPlanar(TiffWriterState& s, const TiffBand& band) {
  return PackPlanar(s, band, true);
}

// The blank lines of the fax options go in front of the page's first row.
Result PackTiffClassFRow(TiffWriterState& s, const TiffBand& band) {
  TiffPageState& p = s.page;
  if (p.depth != 1) return kErrBadTagCombination;
  if (!p.blankLinesDone) {
    p.blankLinesDone = true;
    const int16_t blank = p.faxOptions ? p.faxOptions->blankLines : 0;
    for (int16_t k = 0; k < blank && TakeRow(p); ++k) {
      std::memset(NextRow(p, 0), 0, p.rowBytes);
      if (Result r = FinishRow(s, 0)) return r;
    }
  }
  return PackTiffRow(s, band);
}

Result RefuseRow(TiffWriterState&, const TiffBand&) {
  return kErrBadTagCombination;
}

// --- Set-up ---

Result CreatePageCoder(TiffWriterState& s, const engine::ImageHeader* dst) {
  TiffPageState& p = s.page;
  const bool classF = p.classLetter == 'F';
  CcittParams params;
  params.width = static_cast<int16_t>(classF ? kFaxLineWidth : p.width);
  params.bitOrder = FindTiffTag(p.tags, kTagFillOrder) == kFillOrderLsbFirst ? kCcittWriteLsbFirst
                                                                             : kCcittMsbFirst;
  if (CreateCcittCoder(&p.coder, dst->resourceFile, params) != kOk) return kErrInsufficientMemory;
  // Rows are turned into runs at their own width before class F fits them to 1728.
  const uint32_t capacity = std::max<uint32_t>(p.width, kFaxLineWidth) + 2;
  if (GrowCcittRuns(p.coder, capacity) != kOk) return kErrInsufficientMemory;
  p.coder->bitCount = 0;
  return kOk;
}

// The handler and encoder for rows of 17 to 32 bits, uncompressed layout.
TiffRowHandler DirectRowHandler(const TiffPageState& p, bool predictor) {
  if (p.planes > 1) return predictor ? PackTiffRowPredictorPlanar : PackTiffRow24Planar;
  return predictor ? PackTiffRowPredictorChunky : PackTiffRow24Chunky;
}

Result ChooseCcittFunctions(TiffPageState& p, int32_t t4Options) {
  const int32_t coding = t4Options & kT4CodingMask;
  const bool twoD = (coding & kT4TwoDimensional) != 0;
  const bool fill = (coding & kT4FillBits) != 0;
  if (p.classLetter == 'F') {
    p.rowHandler = PackTiffClassFRow;
    p.stripEncoder =
        twoD ? RefuseTwoDimensional : (fill ? EncodeTiffClassFRowFill : EncodeTiffClassFRow);
    return kOk;
  }
  p.rowHandler = PackTiffRow;
  switch (p.compression) {
    case kCompressionMh:
      p.stripEncoder = EncodeTiffMhRow;
      return kOk;
    case kCompressionG3:
      p.stripEncoder = twoD ? RefuseTwoDimensional : (fill ? EncodeTiffG3RowFill : EncodeTiffG3Row);
      return kOk;
    default:
      p.stripEncoder = EncodeTiffG4Row;
      return kOk;
  }
}

}  // namespace

Result FlushPendingTiffStrips(TiffWriterState& s) {
  TiffPageState& p = s.page;
  if (!p.lzwBatch || WaitingTiffLzwStrips(*p.lzwBatch) == 0) return kOk;
  return FinishTiffLzwBatch(*p.lzwBatch, PutCodedStrip, &s);
}

// --- Output ---

int64_t TiffStreamTell(const core::Stream* stream) {
  // Memory streams take seeks from the start without the base offset.
  const int64_t base = (stream->flags & core::kStreamMemory) ? 0 : stream->baseOffset;
  return stream->position - base;
}

Result TiffSeek(TiffWriterState& s, int64_t position) {
  if (s.streamFailure) return s.streamFailure;
  const Result r = s.stream->seek(s.stream, position, core::kSeekStart);
  if (r != kOk) s.streamFailure = r;
  return r;
}

Result TiffWrite(TiffWriterState& s, const void* data, size_t n) {
  if (s.streamFailure) return s.streamFailure;
  if (n == 0) return kOk;
  if (Result r = WriteAll(s.stream, data, n)) return s.streamFailure = r;
  s.fileEnd = std::max(s.fileEnd, TiffStreamTell(s.stream));
  return kOk;
}

Result FlushTiffOutput(TiffWriterState& s) {
  const size_t n = s.outputFill;
  s.outputFill = 0;
  return TiffWrite(s, s.output, n);
}

Result ReserveTiffOutput(TiffWriterState& s, size_t n) {
  if (s.outputCapacity - s.outputFill >= n) return kOk;
  if (Result r = FlushTiffOutput(s)) return r;
  if (s.outputCapacity >= n) return kOk;
  const size_t capacity = std::max(n, kMinOutputBytes);
  void* grown = core::MemReallocKeep(s.output, capacity);
  if (!grown) return kErrInsufficientMemory;
  s.output = static_cast<uint8_t*>(grown);
  s.outputCapacity = capacity;
  return kOk;
}

// --- Strip sizing and the choice of functions ---

Result ComputeTiffRowsPerStrip(TiffWriterState& s, const engine::ImageHeader* dst) {
  TiffPageState& p = s.page;
  p.planes = 1;
  if (FindTiffTag(p.tags, kTagPlanarConfiguration) == kPlanarSeparate) {
    const int32_t samples = FindTiffTag(p.tags, kTagSamplesPerPixel);
    if (samples < 1 || samples > static_cast<int32_t>(kMaxPlanes)) return kErrBadTagCombination;
    p.planes = static_cast<uint16_t>(samples);
    if (p.planes != 1 && p.depth != 24) return kErrBadTagCombination;
  }
  if (p.depth == 0 || p.depth > 32) return kErrBadTagCombination;
  p.rowBytes = (uint32_t{p.width} * (p.depth / p.planes) + 7) / 8;
  const uint32_t bufferSize = dst->bufferSize ? dst->bufferSize : engine::kDefaultBufferSize;
  const uint32_t budget = bufferSize / kStripBudgetDivisor;
  p.rowsPerStrip = std::clamp<uint32_t>(budget / p.rowBytes, 1, p.rowLimit);
  p.stripBufferSize = p.rowsPerStrip * p.rowBytes;
  p.stripsPerPlane = (p.rowLimit + p.rowsPerStrip - 1) / p.rowsPerStrip;
  p.totalStrips = p.stripsPerPlane * p.planes;

  const TiffTagEntry* given = FindTiffTagEntry(p.tags, kTagStripOffsets);
  if (given && given->count == 1) {
    p.singleStrip = true;
    p.totalStrips = 1;
    p.stripsPerPlane = 1;
    p.stripBufferSize = p.rowBytes;
    p.rowsPerStrip = p.rowLimit;
  }
  // The strip tags are the writer's own; whatever the flavour gave is replaced.
  RemoveTiffTag(p.tags, kTagStripOffsets);
  RemoveTiffTag(p.tags, kTagRowsPerStrip);
  RemoveTiffTag(p.tags, kTagStripByteCounts);
  const uint32_t rows = p.rowsPerStrip;
  if (Result r = AddTiffTag(p.tags, kTagRowsPerStrip, kTypeLong, &rows)) return r;
  for (uint16_t plane = 0; plane < p.planes; ++plane) {
    p.stripBuffers[plane] = static_cast<uint8_t*>(core::MemAlloc(size_t{p.stripBufferSize} + 1));
    if (!p.stripBuffers[plane]) return kErrInsufficientMemory;
  }
  if (Result r = AddTiffTagZeros(p.tags, kTagStripOffsets, kTypeLong, p.totalStrips)) return r;
  if (Result r = AddTiffTagZeros(p.tags, kTagStripByteCounts, kTypeLong, p.totalStrips)) return r;
  const size_t outputBytes = std::max<size_t>(kMinOutputBytes, size_t{p.rowBytes} * 2 + 64);
  return ReserveTiffOutput(s, outputBytes);
}

Result SelectTiffCompression(TiffWriterState& s, const engine::ImageHeader* dst) {
  TiffPageState& p = s.page;
  const bool classF = p.classLetter == 'F';
  if (p.depth > 1 && IsCcittCompression(p.compression)) return kErrBadTagCombination;
  if (p.singleStrip && p.planes > 1) return kErrBadTagCombination;
  if (p.planes > 1 && p.depth < 24) return kErrBadTagCombination;
  if (classF && p.compression != kCompressionG3) return kErrBadTagCombination;
  const int32_t t4Options = FindTiffTag(p.tags, kTagT4Options);
  const int32_t t6Options = FindTiffTag(p.tags, kTagT6Options);
  const int32_t predictor = FindTiffTag(p.tags, kTagPredictor);
  if ((p.compression == kCompressionG3 || classF) && (t4Options & kT4Uncompressed)) {
    return kErrBadTagCombination;
  }
  if (p.compression == kCompressionG4 && (t6Options & kT6Uncompressed)) {
    return kErrBadTagCombination;
  }
  if (predictor != 0 && predictor != kPredictorNone && predictor != kPredictorHorizontal) {
    return kErrBadTagCombination;
  }
  if (p.depth > 32) return kErrBadTagCombination;

  const bool wide = p.depth > 16;
  switch (p.compression) {
    case kCompressionNone:
      p.rowHandler = wide ? DirectRowHandler(p, false) : PackTiffRow;
      p.stripEncoder = p.depth <= 8 || wide ? WriteTiffRowBytes : WriteTiffRowWords;
      return kOk;
    case kCompressionMh:
    case kCompressionG3:
    case kCompressionG4:
      if (Result r = ChooseCcittFunctions(p, t4Options)) return r;
      return CreatePageCoder(s, dst);
    case kCompressionLzw:
      p.stripEncoder = EncodeTiffLzwStrip;
      // Strips of one plane may be coded side by side; planar strips keep their order
      // across planes, and one strip has nothing to share.
      if (p.planes == 1 && !p.singleStrip) {
        p.lzwBatch = NewTiffLzwBatch(p.stripBufferSize, p.totalStrips);
      }
      if (predictor == kPredictorHorizontal) {
        p.rowHandler =
            p.depth <= 8 ? PackTiffRowPredictor8 : (wide ? DirectRowHandler(p, true) : RefuseRow);
      } else {
        p.rowHandler = wide ? DirectRowHandler(p, false) : PackTiffRow;
      }
      return kOk;
    case kCompressionPackBits:
      p.rowHandler = wide ? DirectRowHandler(p, false) : PackTiffRow;
      p.stripEncoder = EncodeTiffPackBitsRow;
      return kOk;
    default:
      return kErrBadTagCombination;
  }
}

void FreeTiffPageCodecs(TiffPageState& page) {
  for (uint8_t*& buffer : page.stripBuffers) FreeBlock(buffer);
  if (page.coder) (void)DestroyCcittCoder(page.coder);
  page.coder = nullptr;
  FreeFilterState(page.lzw);
  page.lzw = nullptr;
  FreeTiffLzwBatch(page.lzwBatch);
  page.lzwBatch = nullptr;
  FreeFilterState(page.faxOptions);
  page.faxOptions = nullptr;
}

}  // namespace krpls::formats::tiff_writer
