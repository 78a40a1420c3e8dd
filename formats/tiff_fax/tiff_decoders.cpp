/*
 * Fills one output row per call from a TIFF strip, through a row function picked once per page
 * from the coding. The byte codings share a 4096-byte input window, loaded by Refill and consumed
 * by Take, while the CCITT codings pull their bytes through `faxReader` and leave that window
 * alone. InitTiffStripDecoder comes first, then a reset for each strip, because the window, the
 * byte offset, the end mark and the coder state carry over from row to row. Once a coding has met
 * its end mark, `stripEnded` makes the later rows zero without reading the stream.
 */
#include "formats/tiff_fax/tiff_decoders.h"

#include <algorithm>
#include <cstring>

#include "core/bit_order.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"

namespace krpls::formats {
namespace {

// The coder's width is a signed 16-bit field.
constexpr uint32_t kMaxCcittWidth = 32767;
// Spare run entries beyond the width, as the coder's own lines use.
constexpr uint16_t kCcittSpareRuns = 4;
// End-of-line codes in a row that end a Group 3 page (the return to control).
constexpr uint16_t kEndOfPageEols = 5;
constexpr uint32_t kFillOrderMsbFirst = 1;

// --- Byte input ---

Result Refill(TiffStripDecoder& d) {
  // Whatever the window still held is dropped, so callers refill only when they are done with it.
  // Emptying it before the read also leaves it empty when the read fails.
  d.head = 0;
  d.tail = 0;
  const size_t got = d.stream->read(d.stream, d.input, kTiffStripInputBytes);
  if (got == 0) return EndOfDataCode(d.stream->error);
  d.tail = std::min(got, kTiffStripInputBytes);
  if (d.reverseBits) core::ReverseBitsInPlace({d.input, d.tail});
  return kOk;
}

// `head` and `offset` move together, which keeps `offset` the TIFF position of input[head];
// ReadWordAlignedStrip depends on its parity.
void Take(TiffStripDecoder& d, size_t n) {
  d.head += n;
  d.offset += n;
}

void EndStrip(TiffStripDecoder& d, std::span<uint8_t> rest) {
  d.stripEnded = true;
  if (!rest.empty()) std::memset(rest.data(), 0, rest.size());
}

// --- Byte codings ---

Result ReadRawStrip(TiffStripDecoder& d, std::span<uint8_t> row) {
  // For example, a 10000-byte row with an empty window asks the stream for all 10000 bytes. If
  // 6000 arrive, the 4000 left are fewer than a window, so Refill loads up to 4096 and any surplus
  // stays for the next row.
  size_t filled = 0;
  while (filled < row.size()) {
    const size_t wanted = row.size() - filled;
    if (d.head == d.tail) {
      if (wanted >= kTiffStripInputBytes) {
        // Long rows go straight from the stream into the row.
        const size_t got = d.stream->read(d.stream, row.data() + filled, wanted);
        if (got == 0) return EndOfDataCode(d.stream->error);
        const size_t used = std::min(got, wanted);
        if (d.reverseBits) core::ReverseBitsInPlace(row.subspan(filled, used));
        // The window is empty on this path, so only the offset advances.
        d.offset += used;
        filled += used;
        continue;
      }
      if (Result r = Refill(d)) return r;
    }
    const size_t n = std::min(d.tail - d.head, wanted);
    std::memcpy(row.data() + filled, d.input + d.head, n);
    Take(d, n);
    filled += n;
  }
  return kOk;
}

Result ReadWordAlignedStrip(TiffStripDecoder& d, std::span<uint8_t> row) {
  // Parity counts from the start of the TIFF data, not of the strip. With 5-byte rows from offset
  // 8, the first row ends at 13, so byte 13 is skipped and the next row starts at 14. Skipping
  // before a row rather than after it means that the last row needs no padding byte behind it.
  if (d.offset & 1) {
    if (d.head == d.tail) {
      if (Result r = Refill(d)) return r;
    }
    Take(d, 1);
  }
  return ReadRawStrip(d, row);
}

Result ReadPackBitsStrip(TiffStripDecoder& d, std::span<uint8_t> row) {
  size_t filled = 0;
  while (filled < row.size()) {
    if (d.head == d.tail) {
      if (Result r = Refill(d)) return r;
    }
    // A packet may straddle two windows or stop at the window's end, so its progress lives in
    // `packBits` between calls.
    const PackBitsProgress p =
        DecodePackBits(d.packBits, {d.input + d.head, d.tail - d.head}, row.subspan(filled));
    Take(d, p.consumed);
    filled += p.produced;
  }
  EndPackBitsRow(d.packBits);
  return kOk;
}

// The same outcome row for row as decoding from the stream: a code the table cannot
// hold fails the row it falls in, an early end code zeroes the rest of the strip.
Result ReadDecodedLzwRow(TiffStripDecoder& d, std::span<uint8_t> row) {
  // With 250 bytes produced and 100-byte rows, two rows are copied whole and the third gets 50
  // bytes, then fails or is zero-filled. Capping n keeps `decodedTaken` from passing `produced`,
  // so the subtraction cannot wrap.
  const TiffDecodedStrip& strip = *d.decoded;
  const size_t n = std::min(strip.produced - d.decodedTaken, row.size());
  std::memcpy(row.data(), strip.bytes + d.decodedTaken, n);
  d.decodedTaken += n;
  if (n == row.size()) return kOk;
  if (strip.failed) return kErrSourceCorrupt;
  EndStrip(d, row.subspan(n));
  return kOk;
}

Result ReadLzwStrip(TiffStripDecoder& d, std::span<uint8_t> row) {
  if (d.stripEnded) {
    EndStrip(d, row);
    return kOk;
  }
  if (d.decoded) return ReadDecodedLzwRow(d, row);
  size_t filled = 0;
  while (filled < row.size()) {
    const TiffLzwProgress p =
        DecodeTiffLzw(d.lzw, {d.input + d.head, d.tail - d.head}, row.subspan(filled));
    Take(d, p.consumed);
    filled += p.produced;
    if (p.result != kOk) return kErrSourceCorrupt;
    // A full row returns before Refill, so the last row of a strip at the end of the file does not
    // fail for want of bytes it never needed.
    if (filled == row.size()) break;
    if (d.lzw.ended) {
      EndStrip(d, row.subspan(filled));
      break;
    }
    if (Result r = Refill(d)) return r;
  }
  return kOk;
}

// --- CCITT codings ---

Result AddRun(CcittCoder& c, uint32_t index, int run) {
  // Keeps one entry free behind the one written, for the closing zero of ReadRunsToWidth. With a
  // capacity of 10, index 8 still fits and index 9 grows the array first.
  if (index + 2 > c.capacity) {
    if (Result r = GrowCcittRuns(&c, uint32_t{c.capacity} + kCcittGrowEntries)) return r;
  }
  c.runs[index] = static_cast<uint16_t>(run);
  return kOk;
}

// Runs from white until they reach the width. With end-of-line codes, those before the
// line are skipped (enough of them in a row end the strip); one inside the line, like
// any line that stops short, leaves the rest of it white.
Result ReadRunsToWidth(TiffStripDecoder& d, std::span<uint8_t> row, bool endOfLineCodes) {
  CcittCoder& c = d.ccitt;
  const uint32_t width = d.width;
  uint32_t sum = 0;
  uint32_t n = 0;
  // Runs of length zero do not advance `sum`, so the bound on n is what stops a line made of them:
  // at width 1728, after 1729 runs.
  while (sum < width && n <= width) {
    // Even entries are white and odd ones black; a line that begins black opens with a white run
    // of 0.
    const int run = DecodeRunLength(&d.faxReader, &c, static_cast<uint16_t>(n & 1));
    // Values below the end-of-line mark are error codes and go back unchanged.
    if (run < kCcittEndOfLine) return run;
    if (run == kCcittEndOfLine) {
      if (!endOfLineCodes || n > 0) break;
      if (++d.eolRun >= kEndOfPageEols) {
        EndStrip(d, row);
        return kOk;
      }
      continue;
    }
    // Any run breaks the sequence, so only end-of-line codes with no run between them add up to
    // the end of the page.
    d.eolRun = 0;
    if (Result r = AddRun(c, n, run)) return r;
    ++n;
    sum += static_cast<uint32_t>(run);
  }
  c.count = static_cast<uint16_t>(n);
  if (n < c.capacity) c.runs[n] = 0;
  if (Result r = ShiftRuns(&c, d.width, 0)) return r;
  RunsToBits(row, c.runs, c.count);
  return kOk;
}

Result ReadMhRow(TiffStripDecoder& d, std::span<uint8_t> row) {
  if (d.stripEnded) {
    EndStrip(d, row);
    return kOk;
  }
  // The result is held back so that the bit position is realigned after a failed row too.
  const Result r = ReadRunsToWidth(d, row, false);
  // Every row starts on a byte boundary.
  d.ccitt.bitCount = 8;
  return r;
}

Result ReadG3Row1d(TiffStripDecoder& d, std::span<uint8_t> row) {
  if (d.stripEnded) {
    EndStrip(d, row);
    return kOk;
  }
  // Unlike ReadMhRow, no realignment follows: the next line goes on at the bit where this one
  // stopped.
  return ReadRunsToWidth(d, row, true);
}

Result ReadCcittSchemeRow(TiffStripDecoder& d, std::span<uint8_t> row, CcittScheme scheme) {
  if (d.stripEnded) {
    EndStrip(d, row);
    return kOk;
  }
  // Zero means the coded data ended, negative is an error, and anything above zero is a decoded
  // row.
  const int r = DecodeCcittRow(&d.faxReader, &d.ccitt, scheme, row);
  if (r == 0) EndStrip(d, row);
  if (r < 0) return r == kErrNoMemoryBlock ? kErrInsufficientMemory : r;
  return kOk;
}

Result ReadG3Row2d(TiffStripDecoder& d, std::span<uint8_t> row) {
  return ReadCcittSchemeRow(d, row, CcittScheme::kG3TwoD);
}

Result ReadG4Row(TiffStripDecoder& d, std::span<uint8_t> row) {
  return ReadCcittSchemeRow(d, row, CcittScheme::kG4);
}

// Without a default case, a new enumerator that gets no case of its own would be decoded as
// PackBits.
TiffRowReadFn RowFunction(TiffCoding coding) {
  switch (coding) {
    case TiffCoding::kRaw:
      return ReadRawStrip;
    case TiffCoding::kModifiedHuffman:
      return ReadMhRow;
    case TiffCoding::kG3OneD:
      return ReadG3Row1d;
    case TiffCoding::kG3TwoD:
      return ReadG3Row2d;
    case TiffCoding::kG4:
      return ReadG4Row;
    case TiffCoding::kLzw:
      return ReadLzwStrip;
    case TiffCoding::kWordAligned:
      return ReadWordAlignedStrip;
    case TiffCoding::kPackBits:
      break;
  }
  return ReadPackBitsStrip;
}

}  // namespace

// `*out` is written only on success. The JPEG values 6 and 7 are refused here like unknown ones,
// so a caller has to deal with such pages beforehand.
Result ChooseTiffCoding(uint32_t compression, uint32_t t4Options, TiffCoding* out) {
  switch (compression) {
    case kTiffCompressionNone:
      *out = TiffCoding::kRaw;
      return kOk;
    case kTiffCompressionModifiedHuffman:
      *out = TiffCoding::kModifiedHuffman;
      return kOk;
    case kTiffCompressionG3:
      *out = (t4Options & kTiffT4TwoDimensional) ? TiffCoding::kG3TwoD : TiffCoding::kG3OneD;
      return kOk;
    case kTiffCompressionG4:
      *out = TiffCoding::kG4;
      return kOk;
    case kTiffCompressionLzw:
      *out = TiffCoding::kLzw;
      return kOk;
    case kTiffCompressionWordAligned:
      *out = TiffCoding::kWordAligned;
      return kOk;
    case kTiffCompressionPackBits:
      *out = TiffCoding::kPackBits;
      return kOk;
    default:
      return kErrSourceCorrupt;
  }
}

Result InitTiffStripDecoder(TiffStripDecoder& decoder, TiffCoding coding, uint16_t width,
                            uint32_t fillOrder, const engine::ImageHeader* header) {
  decoder.coding = coding;
  decoder.readRow = RowFunction(coding);
  decoder.width = width;
  // The CCITT coder reads either bit order itself; every other coding gets its bytes
  // turned round first.
  decoder.reverseBits = !IsCcittCoding(coding) && fillOrder != kFillOrderMsbFirst;
  if (IsCcittCoding(coding)) {
    // Only the CCITT codings depend on `width`; the others go by the size of the row they are
    // given. The limit also lets the width fit the signed field below, and 32767 + 4 still fits
    // the 16-bit capacity.
    if (width == 0 || width > kMaxCcittWidth) return kErrSourceCorrupt;
    const auto capacity = static_cast<uint16_t>(width + kCcittSpareRuns);
    if (Result r = CreateCcittDecoder(&decoder.ccitt, capacity, header)) return r;
    decoder.ccitt.bitOrder = fillOrder == kFillOrderMsbFirst ? kCcittReadMsbFirst : 0xFF;
    decoder.ccitt.width = static_cast<int16_t>(width);
    return kOk;
  }
  if (coding == TiffCoding::kLzw) {
    if (InitTiffLzwDecoder(decoder.lzw) != kOk) return kErrInsufficientMemory;
  }
  return kOk;
}

// Does not seek: the stream must already stand at the strip. Clearing `decoded` sends a strip that
// follows a predecoded one back to the stream.
Result ResetTiffStripDecoders(TiffStripDecoder& decoder, core::Stream* stream,
                              uint64_t stripOffset) {
  decoder.stream = stream;
  decoder.decoded = nullptr;
  decoder.decodedTaken = 0;
  decoder.head = 0;
  decoder.tail = 0;
  decoder.offset = stripOffset;
  decoder.stripEnded = false;
  decoder.packBits = PackBitsState{};
  decoder.eolRun = 0;
  if (decoder.coding == TiffCoding::kLzw) {
    // The table exists already, so this cannot fail; each strip is a code stream of
    // its own.
    return InitTiffLzwDecoder(decoder.lzw) == kOk ? kOk : kErrInsufficientMemory;
  }
  if (IsCcittCoding(decoder.coding)) {
    // Every strip starts on a byte boundary against an all-white reference line.
    InitFaxStreamReader(&decoder.faxReader, stream);
    decoder.ccitt.bitCount = 8;
    decoder.ccitt.width = static_cast<int16_t>(decoder.width);
    ResetCcittRuns(&decoder.ccitt);
  }
  return kOk;
}

Result StartDecodedTiffStrip(TiffStripDecoder& decoder, core::Stream* stream, uint64_t stripOffset,
                             const TiffDecodedStrip* strip) {
  if (Result r = ResetTiffStripDecoders(decoder, stream, stripOffset)) return r;
  // Set after the reset, which clears it. Only ReadLzwStrip looks at it, so other codings would
  // still read the stream.
  decoder.decoded = strip;
  return kOk;
}

Result ReadTiffRow(TiffStripDecoder& decoder, std::span<uint8_t> row) {
  // Catches a call before the first reset as well as one after FreeTiffStripDecoder, which clears
  // both pointers.
  if (!decoder.readRow || !decoder.stream) return kErrInternal;
  return decoder.readRow(decoder, row);
}

// Releases both the CCITT coder and the LZW table whatever the coding, so it also serves after an
// InitTiffStripDecoder that failed midway.
void FreeTiffStripDecoder(TiffStripDecoder& decoder) {
  (void)FreeCcittDecoder(&decoder.ccitt);
  decoder.ccitt = CcittCoder{};
  core::LzwDecoderFree(decoder.lzw.table);
  decoder.readRow = nullptr;
  decoder.stream = nullptr;
}

}  // namespace krpls::formats
