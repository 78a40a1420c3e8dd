// GEM bit image reader and writer.
//
// Eight big-endian header words (version, header length in words, planes, pattern
// length, pixel width and height in micrometres, width, height), then scan lines, plane
// 0 (the pixel's lowest bit) first, each plane row coded in records: 0x00 n pattern (the
// pattern n times), 0x00 0x00 0xFF n (the next scan line n times), 0x80 n bytes (a bit
// string), any other byte b (b & 0x7F bytes of 0xFF when bit 7 is set, else 0x00).
// Palettes are fixed: white and black for one plane, sixteen colours for more. The
// writer never writes vertical replications.
#include "formats/bitmap/gem_img.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kHeaderWords = 8;
// ReadHeader refuses a file with more planes, and the writer uses this count for every picture
// that is not 1 bit per pixel.
constexpr uint16_t kMaxPlanes = 4;
constexpr uint8_t kBitString = 0x80;
constexpr uint8_t kReplicationMark = 0xFF;
// Same value as kBitString: a black run of length 0 would read as a bit string, so coded black
// runs need a length of at least 1.
constexpr uint8_t kSolidBlack = 0x80;
// Also the mask that takes the run length out of a solid record's low seven bits.
constexpr size_t kMaxSolid = 127;
// The largest count one byte holds; it limits both pattern repetitions and bit string lengths in
// EncodeImgRow.
constexpr size_t kMaxRepeat = 255;
// Must match EncodeImgRow, which looks for patterns of exactly two bytes and writes two after each
// count.
constexpr uint16_t kWrittenPatternLength = 2;
constexpr uint16_t kMicrometresToPitch = 10;
// Already in pitch units, so it is not multiplied: 847 is 84.7 micrometres.
constexpr uint16_t kFallbackPitch = 847;
constexpr uint8_t kImgPaletteFlags = engine::kPalettePresent | engine::kPaletteFixed;
constexpr char kImgTag[4] = "IMG";

constexpr uint8_t kTwoColours[2 * 3] = {0xFF, 0xFF, 0xFF, 0, 0, 0};
// Entry 0 is white and entry 15 black, which agrees with the indices SetImgPalette sets for four
// planes.
constexpr uint8_t kSixteenColours[16 * 3] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0xAA, 0x00, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x00, 0x00, 0x00,
};

constexpr engine::DeclaredOp kImgDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kImgDeclaredOps);

// --- Private state ---

struct ImgReaderState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t planes = 0;
  uint16_t patternLength = 0;
  uint16_t rowsDone = 0;
  uint16_t rowsPerBand = 0;
  // Lives on between bands: with 8-row bands a line that counts 20 times fills two bands and 4
  // rows of a third.
  uint16_t repeatLeft = 0;     // copies of the buffered scan line still owed
  uint32_t planeRowBytes = 0;  // a band's plane row, even
  // At width 17 this is 3 bytes, while the band's row, being even, needs at least 4; the
  // difference is padding.
  uint32_t fileRowBytes = 0;   // a plane row in the file
  Result failure = kOk;
  uint8_t* line = nullptr;  // the buffered scan line, planes one after another
  uint8_t* band = nullptr;
  // The header is given this array and declaredOps, not copies of its own, so both must be
  // detached from it before the state is freed.
  uint8_t palette[sizeof kSixteenColours] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

struct ImgWriterState {
  uint16_t planes = 0;
  Result failure = kOk;
  uint8_t* coded = nullptr;
  size_t codedBytes = 0;
  uint8_t palette[sizeof kSixteenColours] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

ImgReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<ImgReaderState*>(header->filterState) : nullptr;
}

ImgWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<ImgWriterState*>(header->filterState) : nullptr;
}

// A short read inside the picture is a damaged file, whatever kind of stream says so.
Result DataReadCode(Result r) {
  return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
}

// The palette buffer must hold 48 bytes, because two and three planes also get the whole
// sixteen-colour table. The black index is the highest index the planes can form: 1 for one plane,
// 15 for four.
void SetImgPalette(ImageHeader* header, uint8_t* palette, uint16_t planes) {
  if (planes == 1) {
    std::memcpy(palette, kTwoColours, sizeof kTwoColours);
  } else {
    std::memcpy(palette, kSixteenColours, sizeof kSixteenColours);
  }
  SetIndexedPalette(header, palette, static_cast<uint8_t>(planes), kImgPaletteFlags);
  header->whiteIndex = 0;
  header->blackIndex = static_cast<uint16_t>((1u << planes) - 1);
}

void SetImgHeaderFields(ImageHeader* header, engine::DeclaredOp* declaredOps) {
  header->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  std::memcpy(header->tag, kImgTag, sizeof kImgTag);
  header->declaredOps = declaredOps;
}

// Scales to tenths of a micrometre and stops at the 16-bit limit: 85 gives 850, while 6554 would
// give 65540 and becomes 65535. Zero takes the fallback, so the result is never 0.
uint16_t PitchFromMicrometres(uint16_t micrometres) {
  if (micrometres == 0) return kFallbackPitch;
  return static_cast<uint16_t>(
      std::min<uint32_t>(uint32_t{micrometres} * kMicrometresToPitch, 0xFFFF));
}

// --- Reader ---

Result ReadHeader(ImageHeader* src, ImgReaderState& s) {
  uint8_t bytes[2 * kHeaderWords];
  // A file too short for the header counts as another format, not as a damaged picture; so do a
  // bad plane count and a header length below eight words. Only a side of 0 is reported as
  // corrupt.
  if (ReadExact(src->stream, bytes, sizeof bytes) != kOk) return kErrSourceFlavor;
  core::ByteCursor cursor(bytes, sizeof bytes);
  cursor.Skip(2);  // version
  const uint16_t headerWords = cursor.U16Be();
  s.planes = cursor.U16Be();
  s.patternLength = cursor.U16Be();
  src->pitchX = PitchFromMicrometres(cursor.U16Be());
  src->pitchY = PitchFromMicrometres(cursor.U16Be());
  s.width = cursor.U16Be();
  s.height = cursor.U16Be();
  if (s.planes < 1 || s.planes > kMaxPlanes || headerWords < kHeaderWords) return kErrSourceFlavor;
  if (s.width == 0 || s.height == 0) return kErrSourceCorrupt;
  // The header may be longer than the eight words read here: a length of 9 puts the first record
  // at byte 18. Since shorter lengths are refused above, the seek never lands inside the fields. A
  // failed seek is reported like data that ends too early.
  const Result r = SeekFromStart(src->stream, 2 * uint64_t{headerWords});
  return r == kOk ? kOk : DataReadCode(r == kErrSeek ? kErrEndOfFile : r);
}

Result SetUpReader(ImageHeader* src, ImgReaderState& s) {
  s.planeRowBytes = raster::PlanarRowBytes(s.width);
  s.fileRowBytes = (uint32_t{s.width} + 7) / 8;
  uint16_t fit = 0;
  // The fit found here caps the rows of a band; the clamp below needs it to be at least 1, as its
  // lower bound must not exceed its upper one.
  if (Result r = raster::MaxPlanarBandRows(s.width, s.planes, raster::kMaxBandPayloadBytes, &fit)) {
    return r;
  }
  // Example: a buffer of 32000 bytes with 80-byte plane rows and four planes gives 32000 / 80 / 4
  // = 100 rows, if neither the fit nor the height is smaller.
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  // A row wider than the buffer still makes a band of its own.
  s.rowsPerBand = static_cast<uint16_t>(std::clamp<uint32_t>(buffer / s.planeRowBytes / s.planes, 1,
                                                             std::min<uint32_t>(fit, s.height)));
  s.line = static_cast<uint8_t*>(core::MemAlloc(size_t{s.fileRowBytes} * s.planes));
  s.band = static_cast<uint8_t*>(core::MemAlloc(
      raster::kBandHeaderBytes + size_t{s.planes} * s.rowsPerBand * s.planeRowBytes));
  // If just one allocation succeeds, its block stays in the state and CloseImgReader frees it.
  return s.line && s.band ? kOk : kErrInsufficientMemory;
}

// The next scan line, all planes, into the line buffer: a replication at its start sets
// how often it counts.
Result DecodeLine(core::Stream* stream, ImgReaderState& s) {
  // Without a replication the line counts once, for itself.
  s.repeatLeft = 1;
  for (uint16_t plane = 0; plane < s.planes; ++plane) {
    std::span<uint8_t> row(s.line + size_t{plane} * s.fileRowBytes, s.fileRowBytes);
    uint16_t repeat = 0;
    Result r = DecodeImgRow(stream, s.patternLength, plane == 0, row, &repeat);
    // A replication record fills no pixels, so the same row is decoded again until data comes; of
    // several records in a row the last one counts. Only plane 0 can get here, because the other
    // planes pass lineStart as false and DecodeImgRow then refuses the record.
    while (r == kImgReplication) {
      // A count of 0 is taken as 1: the line has been decoded and must be used, and ReadBand's
      // decrement would otherwise wrap from 0 to 65535.
      s.repeatLeft = std::max<uint16_t>(repeat, 1);
      r = DecodeImgRow(stream, s.patternLength, true, row, &repeat);
    }
    if (r != kOk) return r;
  }
  return kOk;
}

Result ReadBand(ImageHeader* src, ImgReaderState& s) {
  // The last band holds only the rows that remain. Its planes then lie closer together, since
  // bytesPerPlane follows from the rows in this band and not from rowsPerBand.
  const uint16_t rows = std::min<uint16_t>(s.rowsPerBand, s.height - s.rowsDone);
  const size_t bytesPerPlane = size_t{rows} * s.planeRowBytes;
  const size_t payloadBytes = raster::kBandHeaderBytes + s.planes * bytesPerPlane;
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  // The copies below cover fileRowBytes of each row, so this is what sets the padding behind them
  // to 0 instead of leftovers from the band before.
  std::memset(data, 0, payloadBytes - raster::kBandHeaderBytes);
  for (uint16_t y = 0; y < rows; ++y) {
    if (s.repeatLeft == 0) {
      // A decoding error leaves before the band is written, so the rows already gathered for this
      // band are not passed on.
      if (Result r = DecodeLine(src->stream, s)) return r;
    }
    --s.repeatLeft;
    for (uint16_t plane = 0; plane < s.planes; ++plane) {
      // The line buffer holds the planes of one scan line side by side, while the band holds all
      // rows of plane 0, then all rows of plane 1, and so on.
      std::memcpy(data + plane * bytesPerPlane + size_t{y} * s.planeRowBytes,
                  s.line + size_t{plane} * s.fileRowBytes, s.fileRowBytes);
    }
  }
  raster::PlanarBandHeader band;
  band.firstRow = static_cast<int16_t>(s.rowsDone);
  band.width = s.width;
  band.rows = rows;
  band.planes = s.planes;
  if (Result w = raster::WritePlanarBandHeader(band, {s.band, payloadBytes})) return w;
  if (Result w = WriteOpItem(src, engine::GraphicalOp::PlanarBand, s.band, payloadBytes)) return w;
  s.rowsDone = static_cast<uint16_t>(s.rowsDone + rows);
  // Reading stops at the header's height, so copies still owed by a last replication are dropped.
  if (s.rowsDone >= s.height) src->done = 1;
  return kOk;
}

// --- Writer ---

bool PatternAt(std::span<const uint8_t> row, size_t at) {
  // True when two equal byte pairs start here, as in 12 34 12 34. All four bytes must lie inside
  // the row, so it is false for its last three positions.
  return at + 3 < row.size() && row[at + 2] == row[at] && row[at + 3] == row[at + 1];
}

bool Solid(uint8_t byte) {
  return byte == 0x00 || byte == 0xFF;
}

Result WriteRows(ImageHeader* dst, ImgWriterState& s, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  // The plane count is already in the written header, so a band with another count cannot be
  // coded.
  if (band.planes != s.planes) return kErrInvalidOp;
  const uint32_t stride = raster::PlanarRowBytes(band.width);
  const size_t rowBytes = (size_t{band.width} + 7) / 8;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  // The file wants all planes of a scan line together, so rows form the outer loop although the
  // band stores plane after plane. Each plane row is coded alone, so no record crosses a row's
  // end, which DecodeImgRow would refuse.
  for (uint16_t y = 0; y < band.rows; ++y) {
    for (uint16_t plane = 0; plane < band.planes; ++plane) {
      const uint8_t* row = data + size_t{plane} * band.bytesPerPlane + size_t{y} * stride;
      const size_t coded = EncodeImgRow({row, rowBytes}, s.coded);
      if (Result r = WriteAll(dst->stream, s.coded, coded)) return r;
    }
  }
  return kOk;
}

Result OpenWriter(ImageHeader* dst, ImgWriterState& s) {
  // Pictures that are not 1 bit per pixel are written with four planes, so their bands must carry
  // four planes too.
  s.planes = dst->bitsPerPixel == 1 ? 1 : kMaxPlanes;
  SetImgHeaderFields(dst, s.declaredOps);
  SetImgPalette(dst, s.palette, s.planes);
  const size_t rowBytes = (static_cast<size_t>(dst->width) + 7) / 8;
  // Room for the worst row: a bit string costs two bytes more than it holds and has at least two
  // bytes unless it ends the row, so coding at most doubles the data, plus one byte for a single
  // byte at the end.
  s.coded = static_cast<uint8_t*>(core::MemAlloc(2 * rowBytes + 4));
  if (!s.coded) return kErrInsufficientMemory;
  uint8_t bytes[2 * kHeaderWords];
  core::ByteWriter w(std::span<uint8_t>(bytes, sizeof bytes));
  w.PutU16Be(1);
  w.PutU16Be(kHeaderWords);
  w.PutU16Be(s.planes);
  w.PutU16Be(kWrittenPatternLength);
  // Rounds tenths back to whole micrometres, so 847 becomes 85. The minimum of 1 matters because
  // the reader takes 0 as unknown and puts in its fallback.
  w.PutU16Be(static_cast<uint16_t>(std::max(1, (dst->pitchX + 5) / kMicrometresToPitch)));
  w.PutU16Be(static_cast<uint16_t>(std::max(1, (dst->pitchY + 5) / kMicrometresToPitch)));
  w.PutU16Be(static_cast<uint16_t>(dst->width));
  w.PutU16Be(static_cast<uint16_t>(dst->height));
  return WriteAll(dst->stream, bytes, sizeof bytes);
}

}  // namespace

// Decodes records until the row is exactly full. A record that would run past the row's end is
// refused before any of its bytes are stored. On kImgReplication nothing has been stored, *repeat
// holds the count, and the caller must call again for the same row; otherwise *repeat is left
// alone.
Result DecodeImgRow(core::Stream* stream, uint16_t patternLength, bool lineStart,
                    std::span<uint8_t> row, uint16_t* repeat) {
  size_t filled = 0;
  // Scratch space only for patterns that are read and thrown away; repeated patterns go straight
  // into the row.
  uint8_t pattern[kMaxRepeat + 1];
  while (filled < row.size()) {
    const int b = ReadByte(stream);
    if (b < 0) return DataReadCode(b);
    // Must be tested before the solid runs: there 0x80 would be a black run of 0 bytes, and its
    // length byte and data would be read as records.
    if (b == kBitString) {
      const int n = ReadByte(stream);
      if (n < 0) return DataReadCode(n);
      if (filled + static_cast<size_t>(n) > row.size()) return kErrSourceFlavor;
      if (Result r = ReadExact(stream, row.data() + filled, static_cast<size_t>(n))) {
        return DataReadCode(r);
      }
      filled += static_cast<size_t>(n);
      continue;
    }
    if (b != 0) {
      // For example, 0x83 gives three bytes of 0xFF and 0x05 gives five bytes of 0x00.
      const size_t n = static_cast<size_t>(b) & kMaxSolid;
      if (filled + n > row.size()) return kErrSourceFlavor;
      std::memset(row.data() + filled, (b & kSolidBlack) ? 0xFF : 0x00, n);
      filled += n;
      continue;
    }
    const int n = ReadByte(stream);
    if (n < 0) return DataReadCode(n);
    size_t patternRead = 0;
    // With a count of 0 the third byte decides: the mark makes it a replication, any other value
    // is already the first byte of the pattern.
    if (n == 0) {
      const int mark = ReadByte(stream);
      if (mark < 0) return DataReadCode(mark);
      if (mark == kReplicationMark) {
        const int count = ReadByte(stream);
        if (count < 0) return DataReadCode(count);
        // A replication applies to a whole scan line, so it is accepted only before the first byte
        // of plane 0.
        if (!lineStart || filled != 0) return kErrSourceFlavor;
        *repeat = static_cast<uint16_t>(count);
        return kImgReplication;
      }
      // A pattern run of no repetitions: its pattern is read and gives nothing.
      patternRead = 1;
    }
    // With a pattern length of 2 and n = 5 this needs 10 free bytes in the row. For n == 0 it is 0
    // and the check passes.
    const size_t total = size_t{patternLength} * static_cast<size_t>(n);
    if (filled + total > row.size()) return kErrSourceFlavor;
    // The pattern fits the row (n >= 1) or is skipped (n == 0), so it is at most as long
    // as the row or read in pieces.
    size_t left = patternLength - std::min<size_t>(patternRead, patternLength);
    if (n == 0) {
      // The pattern length is a 16-bit value from the file and can exceed the 256-byte scratch
      // buffer, hence the pieces.
      while (left > 0) {
        const size_t piece = std::min(left, sizeof pattern);
        if (Result r = ReadExact(stream, pattern, piece)) return DataReadCode(r);
        left -= piece;
      }
      continue;
    }
    uint8_t* out = row.data() + filled;
    // The first repetition is read in place and serves as the source for the others, so the loop
    // starts at 1.
    if (Result r = ReadExact(stream, out, patternLength)) return DataReadCode(r);
    for (int i = 1; i < n; ++i) std::memcpy(out + size_t{patternLength} * i, out, patternLength);
    filled += total;
  }
  return kOk;
}

// Tries a solid run, then a pattern, then a bit string at each position, and returns the coded
// length. Example: 00 00 00 12 34 12 34 12 34 becomes 03, then 00 03 12 34, so 9 bytes shrink to
// 5. The caller provides the room; 2 * row.size() + 1 bytes are enough. An empty row gives 0.
size_t EncodeImgRow(std::span<const uint8_t> row, uint8_t* out) {
  uint8_t* at = out;
  size_t i = 0;
  const size_t size = row.size();
  while (i < size) {
    const uint8_t byte = row[i];
    if (Solid(byte)) {
      // The length stays within 1 to 127, so a white run never yields 0x00 and a black one never
      // 0x80, both of which start other records. A run of 300 zeros becomes 127, 127 and 46.
      size_t n = 1;
      while (i + n < size && row[i + n] == byte && n < kMaxSolid) ++n;
      *at++ = static_cast<uint8_t>(byte == 0xFF ? kSolidBlack | n : n);
      i += n;
      continue;
    }
    if (PatternAt(row, i)) {
      // PatternAt has already proved two repetitions. The count is thus never 0, which a reader
      // could take for a replication.
      size_t repeats = 2;
      while (i + 2 * repeats + 1 < size && row[i + 2 * repeats] == row[i] &&
             row[i + 2 * repeats + 1] == row[i + 1] && repeats < kMaxRepeat) {
        ++repeats;
      }
      *at++ = 0;
      *at++ = static_cast<uint8_t>(repeats);
      *at++ = row[i];
      *at++ = row[i + 1];
      i += 2 * repeats;
      continue;
    }
    // A bit string runs to the next solid byte or pattern; one of a single byte takes the
    // next byte too, whatever it is.
    size_t n = 1;
    // Example: in 12 00 34 56 the string first stops at 00 with one byte, takes the 00 in and then
    // goes on to the end, giving 80 04 12 00 34 56. Ending it at 12 would need three records and 8
    // bytes.
    for (;;) {
      while (i + n < size && !Solid(row[i + n]) && n < kMaxRepeat && !PatternAt(row, i + n)) ++n;
      // A single byte at the row's end has nothing to take in and stays a string of length 1.
      if (n != 1 || i + n >= size) break;
      ++n;
    }
    *at++ = kBitString;
    *at++ = static_cast<uint8_t>(n);
    std::memcpy(at, row.data() + i, n);
    at += n;
    i += n;
  }
  return static_cast<size_t>(at - out);
}

// --- Reader entry points ---

Result OpenImgReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  // Cleared first, so that a close after an early failure finds no state instead of an old
  // pointer.
  src->filterState = nullptr;
  src->done = 0;
  auto* s = NewFilterState<ImgReaderState>();
  if (!s) return kErrInsufficientMemory;
  // Attached before the steps that can fail, so CloseImgReader can free whatever they allocated.
  src->filterState = s;
  // The error is also kept in the state, where ReadImgBand hands it to ReadNextBand.
  if (Result r = ReadHeader(src, *s)) return s->failure = r;
  if (Result r = SetUpReader(src, *s)) return s->failure = r;
  std::copy(std::begin(kImgDeclaredOps), std::end(kImgDeclaredOps), s->declaredOps);
  src->width = s->width;
  src->height = s->height;
  SetImgHeaderFields(src, s->declaredOps);
  SetImgPalette(src, s->palette, s->planes);
  return kOk;
}

Result ReadImgBand(ImageHeader* src) {
  ImgReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDone >= s->height,
                      [&] { return ReadBand(src, *s); });
}

Result CloseImgReader(ImageHeader* src) {
  ImgReaderState* s = ReaderState(src);
  // No state means never opened or already closed, and both count as success; an earlier read
  // error is not reported here either.
  if (!s) return kOk;
  // Must come before the state is freed, since the header still refers to the palette and declared
  // operators inside it.
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->line);
  FreeBlock(s->band);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

Result OpenImgWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  // Checked before a state exists, because the header stores both sides in 16-bit words; after
  // this failure WriteImgBand gives kErrInternal and CloseImgWriter kOk.
  if (!SidesFitSixteenBits(dst)) return kErrSourceCorrupt;
  auto* s = NewFilterState<ImgWriterState>();
  if (!s) return kErrInsufficientMemory;
  dst->filterState = s;
  std::copy(std::begin(kImgDeclaredOps), std::end(kImgDeclaredOps), s->declaredOps);
  return s->failure = OpenWriter(dst, *s);
}

Result WriteImgBand(ImageHeader* dst) {
  ImgWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  // The first error sticks: later calls return it without coding more bands, so nothing is
  // appended after a gap.
  if (s->failure) return s->failure;
  return s->failure = WriteBandItems(dst, core::kOpPlanarBand, [&](std::span<const uint8_t> band) {
           return WriteRows(dst, *s, band);
         });
}

Result CloseImgWriter(ImageHeader* dst) {
  ImgWriterState* s = WriterState(dst);
  if (!s) return kOk;
  // Copied out before the state is freed, so a caller that ignored an earlier open or write error
  // still gets it here. Closing writes nothing itself, as the header was complete from the start.
  const Result result = s->failure;
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeBlock(s->coded);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver imgReaderDriver = {OpenImgReader, ReadImgBand, CloseImgReader, ""};
engine::FilterDriver imgWriterDriver = {OpenImgWriter, WriteImgBand, CloseImgWriter, ""};

}  // namespace krpls::formats
