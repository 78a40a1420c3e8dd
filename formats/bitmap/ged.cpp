// Wicat GED reader and writer.
//
// Offset 512 holds a 64-byte header (image type, directory offset, lengths, screen
// window) in the file's byte order: big-endian when the first word read little-endian
// exceeds 14, or is 0 with a second word above 64. The directory's records are a type
// byte T, a count n, 4 (T < 0x80) or 12 further bytes and n words; T | 0x80 is the kind.
// 'Z' or '[' ends the directory and starts the image record: 0, x1, y1, x2, y2 and the
// data length (32 bits after 'Z', 16 after '['). Rows are ceil(width x bits / 8) bytes,
// coded byte-wise (a code may run on into the next row); after 'Z' each row is the
// exclusive-or of the decoded row and the finished row above.
#include "formats/bitmap/ged.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr uint64_t kHeaderOffset = 512;
constexpr size_t kHeaderBytes = 64;
// 512 + 64 = 576. PatchLengths subtracts this from the file's size to get the number of bytes that
// follow the header.
constexpr uint64_t kDirectoryStart = kHeaderOffset + kHeaderBytes;
constexpr uint8_t kMarkerDifference = 'Z';
constexpr uint8_t kMarkerPlain = '[';
constexpr uint8_t kKindImageStart = 0xCD;
constexpr uint8_t kKindPalette8 = 0xE4;
constexpr uint8_t kKindPalette4 = 0xE8;
// The low six bits of a code byte hold its count. The reader uses this value as the mask, as the
// limit of one code's output and as the size of the carry buffer, so the three must stay equal.
constexpr size_t kMaxCount = 63;
constexpr int32_t kMaxSide = 65535;
constexpr uint16_t kReaderPitch = 846;
constexpr uint16_t kWriterPitch = 3387;  // 75 dpi
constexpr size_t kPaletteBytes = 3 * 256;
constexpr char kGedTag[4] = "GED";
// Offsets within the 64-byte header, not within the file. PatchLengths writes the same 32-bit
// value at each of them, and OpenWriter leaves these bytes zero until then.
constexpr size_t kTotalLengthFields[] = {8, 16, 24, 32, 48, 56};

constexpr engine::DeclaredOp kGedDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {0, 0},
};
// Counts the closing {0, 0} entry too, so the copies held in the reader's and writer's states keep
// their terminator.
constexpr size_t kDeclaredOpCount = std::size(kGedDeclaredOps);

// A screen mode the writer can choose. The header stores its type as it stands and its width and
// height less one.
struct ScreenMode {
  uint16_t type;
  uint8_t bits;
  uint16_t width;
  uint16_t height;
};

// ChooseMode looks rows up by type, so their order is free except for the first, which is its
// fallback. Every type ChooseMode asks for needs a row here.
constexpr ScreenMode kModes[] = {
    {0, 2, 320, 200},   {1, 1, 640, 200},   {5, 4, 640, 350},  {6, 4, 640, 480},  {10, 4, 800, 600},
    {11, 4, 1024, 768}, {12, 8, 1024, 768}, {13, 8, 640, 480}, {14, 8, 800, 600},
};

// Bits per pixel of an image type; 0 for the types refused.
uint8_t TypeBits(uint16_t type) {
  if (type == 0) return 2;
  if (type == 1) return 1;
  // Types 3, 4, 7 and 8 are accepted for reading although the writer's kModes has no row for them.
  if ((type >= 3 && type <= 8) || type == 10 || type == 11) return 4;
  if (type >= 12 && type <= 14) return 8;
  return 0;
}

// --- Default palettes ---

constexpr uint8_t kPalette1[] = {0, 0, 0, 255, 255, 255};
constexpr uint8_t kPalette2[] = {255, 255, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0};
constexpr uint8_t kPalette4[] = {0,   0,  0,  0,   0, 240, 0,   192, 0, 0,   208, 208,
                                 192, 0,  0,  240, 0, 240, 240, 240, 0, 240, 240, 240,
                                 64,  64, 64, 0,   0, 128, 0,   128, 0, 0,   144, 144,
                                 160, 0,  0,  144, 0, 144, 144, 96,  0, 176, 176, 176};
constexpr uint8_t kPalette8[96 * 3] = {
    0,   0,   0,   112, 112, 112, 0,   208, 0,   144, 176, 192, 48,  128, 240, 80,  80,  80,
    208, 128, 112, 252, 252, 252, 144, 96,  64,  144, 144, 144, 224, 0,   64,  0,   208, 160,
    192, 192, 192, 48,  48,  48,  240, 192, 48,  0,   0,   0,   252, 252, 252, 236, 236, 236,
    220, 220, 220, 204, 204, 204, 184, 184, 184, 168, 168, 168, 152, 152, 152, 136, 136, 136,
    116, 116, 116, 100, 100, 100, 84,  84,  84,  68,  68,  68,  48,  48,  48,  32,  32,  32,
    16,  16,  16,  0,   0,   0,   0,   0,   252, 0,   36,  216, 0,   72,  180, 0,   108, 144,
    0,   144, 108, 0,   180, 72,  0,   216, 36,  0,   252, 0,   160, 252, 0,   252, 252, 0,
    252, 212, 0,   252, 168, 0,   252, 124, 0,   252, 84,  0,   252, 40,  0,   252, 0,   0,
    232, 0,   28,  252, 0,   60,  192, 0,   88,  168, 0,   120, 148, 0,   148, 120, 48,  168,
    88,  100, 192, 60,  152, 212, 28,  204, 232, 0,   252, 252, 20,  204, 188, 40,  152, 124,
    60,  104, 60,  84,  56,  0,   140, 108, 48,  196, 160, 100, 252, 212, 152, 208, 240, 252,
    136, 252, 204, 196, 252, 204, 252, 252, 204, 252, 232, 204, 252, 208, 204, 252, 184, 204,
    252, 184, 228, 252, 184, 252, 220, 208, 252, 184, 232, 252, 148, 252, 252, 168, 224, 216,
    184, 200, 176, 204, 172, 140, 0,   0,   148, 0,   32,  100, 0,   64,  48,  0,   100, 0,
    32,  64,  0,   64,  32,  0,   100, 0,   0,   64,  32,  32,  32,  64,  64,  0,   100, 100,
    32,  64,  100, 64,  32,  100, 100, 0,   100, 84,  12,  64,  68,  24,  32,  52,  36,  0};

void FillDefaultPalette(uint8_t bits, uint8_t* palette) {
  // Clearing first makes every entry the tables don't set black: for 8 bits those are 96 to 223,
  // between the table's 96 entries and the loop's 224 to 255, whose red also stays 0.
  std::memset(palette, 0, kPaletteBytes);
  switch (bits) {
    case 1:
      std::memcpy(palette, kPalette1, sizeof kPalette1);
      break;
    case 2:
      std::memcpy(palette, kPalette2, sizeof kPalette2);
      break;
    case 4:
      std::memcpy(palette, kPalette4, sizeof kPalette4);
      break;
    default:
      std::memcpy(palette, kPalette8, sizeof kPalette8);
      for (size_t i = 224; i < 256; ++i) {
        palette[3 * i + 1] = 252;
        palette[3 * i + 2] = 252;
      }
      break;
  }
}

// --- Private state ---

struct GedReaderState {
  uint16_t width = 0;
  uint16_t height = 0;
  // Set from the image type, but a palette record can raise it from 2 to 4. Row sizes must
  // therefore be worked out after the directory has been read.
  uint8_t bits = 0;
  bool bigEndian = false;
  bool difference = false;  // 'Z': rows are exclusive-or'ed with the row above
  uint16_t rowsDelivered = 0;
  bool ended = false;  // the data ended inside the picture: the rows left are 0
  uint16_t rowsPerBand = 0;
  uint32_t codedRowBytes = 0;  // ceil(width x bits / 8)
  // The row size in a band, as raster::PackedRowBytes gives it. Decoding fills the first
  // codedRowBytes of it and the rest stays 0.
  uint32_t bandRowBytes = 0;
  // Bytes a code produced beyond the end of its row, waiting for the next row. They outlive a
  // band, since a code may also run across a band's edge.
  uint8_t carry[kMaxCount] = {};
  size_t carried = 0;
  Result failure = kOk;
  uint8_t* band = nullptr;
  uint8_t* previous = nullptr;  // 'Z': the finished row above the next band
  uint8_t palette[kPaletteBytes] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

// Open fills this in and writes everything before the picture data, the band writer adds rows, and
// close goes back to fill in the lengths that are known only then.
struct GedWriterState {
  bool bigEndian = false;
  uint8_t bits = 0;
  uint16_t width = 0;
  uint32_t codedRowBytes = 0;
  core::StreamOffset start = 0;        // the stream position of file offset 0
  core::StreamOffset lengthField = 0;  // the image record's data length
  core::StreamOffset firstData = 0;
  bool headerWritten = false;
  Result failure = kOk;
  // Kept apart from failure because close reports this one and skips the lengths when it is set. A
  // band refused for its format sets no streamFailure, so the lengths are still written after it.
  Result streamFailure = kOk;
  uint8_t* previous = nullptr;  // the last row written, as it stands in the picture
  uint8_t* difference = nullptr;
  uint8_t* coded = nullptr;
  uint8_t palette[kPaletteBytes] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

GedReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<GedReaderState*>(header->filterState) : nullptr;
}

GedWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<GedWriterState*>(header->filterState) : nullptr;
}

uint16_t Word(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// The two words swap places as well as their bytes: 00 01 02 03 is 0x00010203 big-endian and
// 0x03020100 little-endian.
uint32_t Long(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t{Word(p, true)} << 16 | Word(p + 2, true)
                   : uint32_t{Word(p + 2, false)} << 16 | Word(p, false);
}

Result DataReadCode(Result r) {
  // Gives an end of file inside the rows its own code, which ReadBand tests for to keep the rows
  // decoded so far. Other stream errors pass unchanged.
  return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
}

uint32_t CodedRowBytes(uint32_t width, uint8_t bits) {
  // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, (20 + 7) / 8 = 3 bytes. At 65535
  // pixels of 8 bits the product still fits 32 bits.
  return (width * bits + 7) / 8;
}

// --- Reader: directory ---

void SetReaderPalette(ImageHeader* src, GedReaderState& s) {
  // The palette has to be attached first, because the two searches below look for black and white
  // in the header's own palette.
  SetIndexedPalette(src, s.palette, s.bits);
  src->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *src);
  src->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *src);
}

// One palette record's words: {unused, unused, index, red, green, blue[, unused]}.
Result StorePaletteEntry(GedReaderState& s, uint8_t kind, const uint16_t* words) {
  // The caller has checked for 6 or 7 words, so indexes 2 to 5 are present.
  uint16_t index = words[2];
  if (index >= (1u << s.bits)) {
    // Only a 2-bit picture may grow, and only as far as index 15. For the other depths an index
    // past the palette refuses the file.
    if (s.bits != 2 || index > 15) return kErrSourceFlavor;
    // A 2-bit image with more entries becomes 4 bits; the new entries are black.
    std::memset(s.palette + 12, 0, kPaletteBytes - 12);
    s.bits = 4;
  }
  for (int c = 0; c < 3; ++c) {
    const uint16_t w = words[3 + c];
    // An 8-bit record keeps the component in the word's high byte, so 0xF000 gives 240. The other
    // kind holds a 4-bit level that is multiplied by 16, so 15 gives 240 too.
    s.palette[3 * index + c] =
        kind == kKindPalette8 ? static_cast<uint8_t>(w >> 8) : static_cast<uint8_t>(w << 4);
  }
  return kOk;
}

// Reads records up to an image marker (the stream left just past it): 0, -1003, -1017
// or the stream's error. *found is set when a palette record was met.
Result ReadGedDirectory(core::Stream* stream, GedReaderState& s, bool* found) {
  for (;;) {
    // ReadByte gives the byte, or a negative result code that is returned as it is.
    const int type = ReadByte(stream);
    if (type < 0) return type;
    // A marker is a lone type byte with no count after it, so it must be recognised before the
    // count is read. Which marker it was also settles the size of the image record that follows.
    if (type == kMarkerDifference || type == kMarkerPlain) {
      s.difference = type == kMarkerDifference;
      return kOk;
    }
    const int count = ReadByte(stream);
    if (count < 0) return count;
    // Large enough for the biggest record a one-byte count allows: 12 skipped bytes and 255 words,
    // 522 bytes.
    uint8_t bytes[12 + 2 * 255];
    const size_t skipped = type < 0x80 ? 4 : 12;
    if (Result r = ReadExact(stream, bytes, skipped + 2 * size_t(count))) return r;
    uint16_t words[255];
    for (int i = 0; i < count; ++i) words[i] = Word(bytes + skipped + 2 * i, s.bigEndian);
    // Folds the short and long forms of a record into one kind: 0x68 with 4 skipped bytes and 0xE8
    // with 12 both become 0xE8. Records of other kinds are read past and ignored.
    const auto kind = static_cast<uint8_t>(type | 0x80);
    if (kind == kKindImageStart && count != 0) return kErrSourceFlavor;
    if (kind == kKindPalette8 || kind == kKindPalette4) {
      if (count != 6 && count != 7) return kErrSourceCorrupt;
      if (Result r = StorePaletteEntry(s, kind, words)) return r;
      *found = true;
    }
  }
}

Result ReadImageRecord(ImageHeader* src, GedReaderState& s, uint32_t* dataLength) {
  uint8_t bytes[13];
  // One byte that is not looked at, four corner words of 8 bytes together, then a length of 4
  // bytes or 2.
  const size_t n = s.difference ? 13 : 11;
  if (Result r = ReadExact(src->stream, bytes, n)) return r;
  const int32_t x1 = Word(bytes + 1, s.bigEndian);
  const int32_t y1 = Word(bytes + 3, s.bigEndian);
  const int32_t x2 = Word(bytes + 5, s.bigEndian);
  const int32_t y2 = Word(bytes + 7, s.bigEndian);
  *dataLength = s.difference ? Long(bytes + 9, s.bigEndian) : Word(bytes + 9, s.bigEndian);
  // The corners are inclusive and may come in either order: 109 and 10 give a width of 100.
  // Corners 0 and 65535 give 65536, which the check below refuses because it would not fit the
  // 16-bit width.
  const int32_t width = std::abs(x2 - x1) + 1;
  const int32_t height = std::abs(y2 - y1) + 1;
  if (width > kMaxSide || height > kMaxSide) return kErrSourceCorrupt;
  s.width = static_cast<uint16_t>(width);
  s.height = static_cast<uint16_t>(height);
  src->originX = static_cast<int16_t>(std::min(x1, x2));
  src->originY = static_cast<int16_t>(std::min(y1, y2));
  return kOk;
}

Result OpenReader(ImageHeader* src, GedReaderState& s) {
  core::Stream* stream = src->stream;
  uint8_t header[kHeaderBytes];
  // A file too short to reach the header is reported as not being GED rather than as a failed
  // seek.
  if (Result r = SeekFromStart(stream, kHeaderOffset)) return r == kErrSeek ? kErrSourceFlavor : r;
  if (ReadExact(stream, header, sizeof header) != kOk) return kErrSourceFlavor;
  const uint16_t first = Word(header, false);
  const uint16_t second = Word(header + 2, false);
  // Valid types end at 14, so a big-endian type 5 (bytes 00 05) reads as 0x0500 = 1280 and gives
  // the order away. Type 0 looks the same both ways, so the directory offset decides: 64 stored
  // big-endian (00 40) reads as 16384, stored little-endian as 64.
  s.bigEndian = first > 14 || (first == 0 && second > 64);
  const uint16_t type = Word(header, s.bigEndian);
  const uint16_t directory = Word(header + 2, s.bigEndian);
  s.bits = TypeBits(type);
  if (s.bits == 0) return kErrSourceFlavor;
  // The defaults go in before the directory is read, as palette records replace single entries and
  // the others keep their default.
  FillDefaultPalette(s.bits, s.palette);

  // The directory offset counts from the header, not from the start of the file: 64 leads to file
  // offset 576.
  if (Result r = SeekFromStart(stream, kHeaderOffset + directory)) return r;
  bool found = false;
  if (Result r = ReadGedDirectory(stream, s, &found)) return r;
  uint32_t dataLength = 0;
  if (Result r = ReadImageRecord(src, s, &dataLength)) return r;
  const core::StreamOffset firstData = stream->position;
  if (!found) {
    // Some files keep their palette records after the data; anything wrong there leaves
    // the default palette.
    if (SeekToPosition(stream, firstData + dataLength) == kOk) {
      (void)ReadGedDirectory(stream, s, &found);
    }
    // The search past the data is optional, so an error it left on the stream is dropped before
    // going back to the rows.
    stream->error = kOk;
    if (Result r = SeekToPosition(stream, firstData)) return r;
  }

  std::copy(std::begin(kGedDeclaredOps), std::end(kGedDeclaredOps), s.declaredOps);
  src->width = s.width;
  src->height = s.height;
  // Bands are placed at the origin; their edges are 16-bit words.
  if (!PictureFitsBandEdges(src)) return kErrSourceCorrupt;
  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  src->pitchX = kReaderPitch;
  src->pitchY = kReaderPitch;
  std::memcpy(src->tag, kGedTag, sizeof kGedTag);
  src->declaredOps = s.declaredOps;
  SetReaderPalette(src, s);

  // Must stay below the palette search: a record there can raise the depth from 2 to 4 bits and
  // double the size of a row.
  s.codedRowBytes = CodedRowBytes(s.width, s.bits);
  s.bandRowBytes = raster::PackedRowBytes(s.width, s.bits);
  uint16_t fit = 0;
  if (Result r = raster::MaxPackedBandRows(s.width, s.bits, raster::kMaxBandPayloadBytes, &fit)) {
    return r;
  }
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  // As many rows as the buffer holds, but at least one and no more than a band or the picture
  // allows. With a buffer of 32768 and rows of 1000 bytes that is 32, or 10 for a picture 10 rows
  // high.
  s.rowsPerBand = static_cast<uint16_t>(
      std::clamp<uint32_t>(buffer / s.bandRowBytes, 1, std::min<uint32_t>(fit, s.height)));
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * s.bandRowBytes));
  s.previous = static_cast<uint8_t*>(core::MemAlloc(s.bandRowBytes));
  if (!s.band || !s.previous) return kErrInsufficientMemory;
  // The first row has none above it. With zeros in its place the exclusive-or leaves that row as
  // decoded.
  std::memset(s.previous, 0, s.bandRowBytes);
  return kOk;
}

// --- Reader: rows ---

// One row of coded bytes; codes may carry up to 63 bytes over into the next row.
Result DecodeGedRow(core::Stream* stream, GedReaderState& s, uint8_t* row) {
  const size_t need = s.codedRowBytes;
  // Bytes left by the previous row's last code come first. A narrow picture may be served from
  // them alone: with 5 carried and rows of 2 bytes, this row takes 2, leaves 3 and reads nothing.
  size_t filled = std::min(s.carried, need);
  std::memcpy(row, s.carry, filled);
  s.carried -= filled;
  // The remaining bytes move down within the same buffer, so the regions can overlap and memcpy
  // would not do.
  std::memmove(s.carry, s.carry + filled, s.carried);
  uint8_t run[kMaxCount];
  // The loop is entered only when the carry has been used up, which is why its buffer can be
  // overwritten below.
  while (filled < need) {
    const int code = ReadByte(stream);
    if (code < 0) return DataReadCode(code);
    const size_t n = static_cast<size_t>(code) & kMaxCount;
    // The top two bits choose the kind: literal bytes, a run of 0x00, a run of 0xFF, or a run of
    // the byte that follows. 0x45 is five zeros, and 0xC5 0x3A is five bytes of 0x3A.
    switch (code >> 6) {
      case 0:
        if (Result r = ReadExact(stream, run, n)) return DataReadCode(r);
        break;
      case 1:
        std::memset(run, 0, n);
        break;
      case 2:
        std::memset(run, 0xFF, n);
        break;
      default: {
        const int value = ReadByte(stream);
        if (value < 0) return DataReadCode(value);
        std::memset(run, value, n);
        break;
      }
    }
    // Splits the code's output at the row's end. With 8 of 10 bytes filled, a code for 5 bytes
    // gives 2 to this row and carries 3 into the next.
    const size_t kept = std::min(n, need - filled);
    std::memcpy(row + filled, run, kept);
    filled += kept;
    std::memcpy(s.carry, run + kept, n - kept);
    s.carried = n - kept;
  }
  return kOk;
}

Result ReadBand(ImageHeader* src, GedReaderState& s) {
  const uint16_t rows = std::min<uint16_t>(s.rowsPerBand, s.height - s.rowsDelivered);
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{rows} * s.bandRowBytes;
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  // Rows that are not decoded and the padding behind the coded bytes must go out as 0, and the
  // buffer still holds the band before.
  std::memset(data, 0, payloadBytes - raster::kBandHeaderBytes);
  Result result = kOk;
  uint16_t decoded = 0;
  // Once the data has ended, later bands skip decoding and go out as zeros, so the picture still
  // reaches its full height.
  for (; decoded < rows && !s.ended; ++decoded) {
    uint8_t* row = data + size_t{decoded} * s.bandRowBytes;
    result = DecodeGedRow(src->stream, s, row);
    if (result == kErrUnexpectedEnd) {
      // The data ends inside the picture: the rows before stand, the rest are 0.
      result = DataEndedEarly(src, uint32_t{s.rowsDelivered} + decoded, s.height, result,
                              {row, static_cast<size_t>(rows - decoded) * s.bandRowBytes});
      s.ended = result == kOk;
    }
    if (result != kOk || s.ended) break;
    if (s.difference) {
      // Rows must be finished from the top down, since each one needs the row above already
      // combined. The first row of a band takes the copy saved from the band before.
      const uint8_t* above = decoded == 0 ? s.previous : row - s.bandRowBytes;
      for (size_t i = 0; i < s.codedRowBytes; ++i) row[i] ^= above[i];
    }
  }
  // Only finished rows are counted in decoded, so this saves the last complete one. With none, the
  // index would fall before the buffer.
  if (s.difference && decoded > 0) {
    std::memcpy(s.previous, data + (size_t{decoded} - 1) * s.bandRowBytes, s.bandRowBytes);
  }
  raster::PackedBandHeader band;
  // Bands are placed in picture coordinates, which start at the origin.
  band.x0 = src->originX;
  band.firstRow = static_cast<int16_t>(src->originY + s.rowsDelivered);
  band.width = s.width;
  band.rows = rows;
  band.bitsPerPixel = s.bits;
  if (Result w = raster::WritePackedBandHeader(band, {s.band, payloadBytes})) return w;
  // A page without one whole row is refused; the band still goes out.
  if (Result w = WriteOpItem(src, engine::GraphicalOp::PackedBand, s.band, payloadBytes)) return w;
  // A decoding error is returned only after the band has been written. The row count does not
  // advance in that case.
  if (result != kOk) return result;
  s.rowsDelivered = static_cast<uint16_t>(s.rowsDelivered + rows);
  if (s.rowsDelivered >= s.height) src->done = 1;
  return kOk;
}

// --- Writer ---

const ScreenMode& ChooseMode(int32_t w, int32_t h, uint8_t bits) {
  // Finds a mode by its type number, which is not its position in the table.
  auto mode = [](uint16_t type) -> const ScreenMode& {
    for (const ScreenMode& m : kModes) {
      if (m.type == type) return m;
    }
    return kModes[0];
  };
  const bool eight = bits == 8;
  // The sizes are the picture's right and bottom edges, tested from the largest screen down, so
  // the first match is the smallest screen that holds it. The mode may be deeper than the picture:
  // a 1-bit picture of 400 x 300 gets type 5 with 4 bits.
  if (w > 800 || h > 600) return mode(eight ? 12 : 11);
  if (w > 640 || h > 480) return mode(eight ? 14 : 10);
  if (h > 350) return mode(eight ? 13 : 6);
  if (h > 200) return mode(eight ? 13 : 5);
  switch (bits) {
    case 1:
      return mode(1);
    case 2:
      // A 2-bit picture wider than 320 does not fit type 0 and moves to the 4-bit type 5.
      return mode(w <= 320 ? 0 : 5);
    case 4:
      return mode(5);
    default:
      return mode(13);
  }
}

// Appends values to a byte vector in the file's byte order, so that the header and directory code
// need not choose at each field.
class FileWords {
 public:
  FileWords(std::vector<uint8_t>& out, bool bigEndian) : w_(out), bigEndian_(bigEndian) {}
  void U8(uint8_t v) { w_.PutU8(v); }
  void Zeros(size_t n) { w_.PutFill(0, n); }
  void U16(uint16_t v) { bigEndian_ ? w_.PutU16Be(v) : w_.PutU16Le(v); }
  // Little-endian whatever the file's order. The origin words of the directory records use it,
  // while the corners of the image record go through U16.
  void U16Le(uint16_t v) { w_.PutU16Le(v); }
  void U32(uint32_t v) { bigEndian_ ? w_.PutU32Be(v) : w_.PutU32Le(v); }

 private:
  core::ByteWriter w_;
  bool bigEndian_;
};

// Origin record, one palette record per entry of the picture's depth, image start, and
// the 'Z' image record up to its data length.
void BuildDirectory(const ImageHeader* dst, const GedWriterState& s, uint8_t imageBits,
                    std::vector<uint8_t>& out) {
  FileWords f(out, s.bigEndian);
  // The order picks the record form: big-endian files get types below 0x80 with 4 bytes of
  // padding, little-endian ones types from 0x80 with 12. The padding must match the type, as
  // ReadGedDirectory skips 4 or 12 bytes by that bit.
  const uint8_t high = s.bigEndian ? 0 : 0x80;
  const size_t pad = s.bigEndian ? 4 : 12;
  const auto originX = static_cast<uint16_t>(dst->originX);
  const auto originY = static_cast<uint16_t>(dst->originY);
  f.U8(static_cast<uint8_t>(0x4B | high));
  f.U8(2);
  f.Zeros(pad);
  f.U16Le(originX);
  f.U16Le(originY);
  // Counts by the picture's depth rather than the mode's: a 1-bit picture in a 4-bit mode writes 2
  // records.
  for (uint32_t i = 0; i < (1u << imageBits); ++i) {
    f.U8(s.bigEndian ? 0x68 : kKindPalette8);
    f.U8(6);
    f.Zeros(pad);
    f.U16Le(originX);
    f.U16Le(originY);
    f.U16(static_cast<uint16_t>(i));
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = s.palette[3 * i + c];
      // The inverse of StorePaletteEntry. Big-endian files keep the upper four bits, so 255 is
      // stored as 15 and read back as 240; little-endian files keep the whole component in the
      // high byte.
      f.U16(s.bigEndian ? static_cast<uint16_t>(v / 16) : static_cast<uint16_t>(v * 256));
    }
  }
  f.U8(static_cast<uint8_t>(0x4D | high));
  f.U8(0);
  f.Zeros(pad);
  f.U8(kMarkerDifference);
  f.U8(0);
  f.U16(originX);
  f.U16(originY);
  // The last column is inclusive: origin 10 and width 100 give 109, from which the reader gets 100
  // again.
  f.U16(static_cast<uint16_t>(dst->originX + dst->width - 1));
  f.U16(static_cast<uint16_t>(dst->originY + dst->height - 1));
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, GedWriterState& s) {
  // The probe open leaves the mode's depth in the header; the picture is no deeper than
  // its source.
  const unsigned depth =
      std::min<unsigned>({dst->bitsPerPixel, src->bitsPerPixel ? src->bitsPerPixel : 8u, 8u});
  // Rounds the depth up to 1, 2, 4 or 8, so 3 becomes 4 and 5 becomes 8.
  uint8_t imageBits = 1;
  while (imageBits < depth) imageBits = static_cast<uint8_t>(imageBits * 2);
  const ScreenMode& mode =
      ChooseMode(dst->width + dst->originX, dst->height + dst->originY, imageBits);
  // 8-bit pictures are written little-endian and the others big-endian. This also selects the
  // record form and the palette precision in BuildDirectory.
  s.bigEndian = imageBits != 8;
  s.bits = mode.bits;
  s.width = static_cast<uint16_t>(dst->width);
  s.codedRowBytes = CodedRowBytes(s.width, s.bits);
  core::Stream* stream = dst->stream;
  s.start = stream->position;

  std::copy(std::begin(kGedDeclaredOps), std::end(kGedDeclaredOps), s.declaredOps);
  dst->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  std::memcpy(dst->tag, kGedTag, sizeof kGedTag);
  dst->declaredOps = s.declaredOps;
  dst->pitchX = kWriterPitch;
  dst->pitchY = kWriterPitch;
  // The palette is built at the picture's own depth first, so colours are spread over no more
  // entries than the picture uses. The mode's depth is set afterwards.
  SetIndexedPalette(dst, s.palette, imageBits);
  const Result built = raster::BuildOutputPalette(*src, *dst);
  if (built != kOk && built != raster::kPaletteFixedByFilter) return built;
  // The mode may be deeper than the picture: its further entries stay black.
  std::memset(s.palette + (3u << imageBits), 0, kPaletteBytes - (3u << imageBits));
  // The palette stays marked present, so the plan maps the picture into it rather than
  // expanding it to direct colour.
  SetIndexedPalette(dst, s.palette, s.bits);
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);

  const uint32_t rowBytes = raster::PackedRowBytes(s.width, s.bits);
  s.previous = static_cast<uint8_t*>(core::MemAlloc(rowBytes));
  s.difference = static_cast<uint8_t*>(core::MemAlloc(rowBytes));
  // EncodeGedRow at worst turns a single byte into a count and that byte, so twice the row is
  // enough.
  s.coded = static_cast<uint8_t*>(core::MemAlloc(2 * size_t{rowBytes} + 2));
  if (!s.previous || !s.difference || !s.coded) return kErrInsufficientMemory;
  // Matches the reader, which also starts from a zero row, so the first row is stored as it is.
  std::memset(s.previous, 0, rowBytes);

  std::vector<uint8_t> bytes;
  {
    FileWords f(bytes, s.bigEndian);
    f.U16(mode.type);
    f.U16(kHeaderBytes);
    // Covers offsets 4 to 41, with the length fields up to 32 that close fills in. The fields at
    // 48 and 56 lie in the zeros that end the header.
    f.Zeros(38);
    f.U16(static_cast<uint16_t>(mode.width - 1));
    f.U16(0);
    f.U16(static_cast<uint16_t>(mode.height - 1));
    f.Zeros(16);
  }
  BuildDirectory(dst, s, imageBits, bytes);
  Result r = SeekFromStart(stream, kHeaderOffset);
  if (r == kOk) r = WriteAll(stream, bytes.data(), bytes.size());
  if (r == kOk) {
    // The bytes built so far end just before the data length, so the position here is that
    // field's. Four zeros hold its place until PatchLengths knows the value.
    s.lengthField = stream->position;
    const uint8_t zeros[4] = {};
    r = WriteAll(stream, zeros, sizeof zeros);
  }
  if (r != kOk) return s.streamFailure = r;
  s.firstData = stream->position;
  s.headerWritten = true;
  return kOk;
}

Result WritePackedRows(ImageHeader* dst, GedWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  // Rows are coded at the mode's depth, so a band stored at another depth can't be used.
  if (raster::StorageBits(band.bitsPerPixel) != s.bits) return kErrInvalidOp;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t bandRow = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  // A band row may be longer or shorter than the file's row: extra bytes are cut, missing ones
  // count as 0.
  const size_t copy = std::min<size_t>(bandRow, s.codedRowBytes);
  for (uint16_t y = 0; y < band.rows; ++y) {
    const uint8_t* row = data + y * bandRow;
    std::memset(s.difference, 0, s.codedRowBytes);
    for (size_t i = 0; i < copy; ++i) s.difference[i] = row[i] ^ s.previous[i];
    for (size_t i = copy; i < s.codedRowBytes; ++i) s.difference[i] = s.previous[i];
    // Works on one row at a time, so no code written here crosses a row's end. A row equal to the
    // one above becomes all zeros: 320 bytes shrink to six codes, five of 63 and one of 5.
    const size_t coded = EncodeGedRow({s.difference, s.codedRowBytes}, s.coded);
    if (Result r = WriteAll(dst->stream, s.coded, coded)) return s.streamFailure = r;
    // Done after coding, because the difference needs the old row. The tail is cleared so that
    // this copy equals the row the reader will rebuild.
    std::memset(s.previous, 0, s.codedRowBytes);
    std::memcpy(s.previous, row, copy);
  }
  return kOk;
}

Result PatchLengths(core::Stream* stream, const GedWriterState& s) {
  core::StreamOffset end = stream->position;
  // Pads the file to an even size. The added byte is counted in the lengths below.
  if ((end - s.start) & 1) {
    const uint8_t zero = 0;
    if (Result r = WriteAll(stream, &zero, 1)) return r;
    ++end;
  }
  const auto fileEnd = static_cast<uint32_t>(end - s.start);
  auto put32 = [&](core::StreamOffset at, uint32_t value) -> Result {
    uint8_t bytes[4];
    core::ByteWriter w(std::span<uint8_t>(bytes, 4));
    s.bigEndian ? w.PutU32Be(value) : w.PutU32Le(value);
    if (Result r = SeekToPosition(stream, at)) return r;
    return WriteAll(stream, bytes, 4);
  };
  if (Result r = put32(s.lengthField, static_cast<uint32_t>(end - s.firstData))) return r;
  const core::StreamOffset header = s.start + static_cast<core::StreamOffset>(kHeaderOffset);
  // For a file of 10000 bytes this field gets 10000 - 576 = 9424, and the six total fields below
  // get 10000 - 512 = 9488.
  if (Result r = put32(header + 4, fileEnd - static_cast<uint32_t>(kDirectoryStart))) return r;
  for (size_t field : kTotalLengthFields) {
    if (Result r = put32(header + static_cast<core::StreamOffset>(field),
                         fileEnd - static_cast<uint32_t>(kHeaderOffset))) {
      return r;
    }
  }
  // The patches leave the stream in the header, so it is put back behind the last byte.
  return SeekToPosition(stream, end);
}

}  // namespace

// --- Reader entry points ---

Result OpenGedReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return StartReader<GedReaderState>(src, [&](GedReaderState& s) { return OpenReader(src, s); });
}

Result ReadGedBand(ImageHeader* src) {
  GedReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDelivered >= s->height,
                      [&] { return ReadBand(src, *s); });
}

Result CloseGedReader(ImageHeader* src) {
  GedReaderState* s = ReaderState(src);
  if (!s) return kOk;
  // Comes before the blocks are freed, as the header still points into the state. A second close
  // finds no state and returns 0.
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->band);
  FreeBlock(s->previous);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

size_t EncodeGedRow(std::span<const uint8_t> row, uint8_t* out) {
  const size_t n = row.size();
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && row[i + run] == row[i]) ++run;
    // Two equal bytes already make a run. 00 00 00 12 34 34 becomes 43, 01 12, C2 34.
    if (run >= 2) {
      const uint8_t value = row[i];
      const uint8_t kind = value == 0 ? 0x40 : (value == 0xFF ? 0x80 : 0xC0);
      // A longer run is split into codes of up to 63: 130 bytes of 0xFF give 0xBF, 0xBF and 0x84.
      // Runs of 0x00 and 0xFF need no value byte.
      for (size_t left = run; left > 0;) {
        const size_t piece = std::min(left, kMaxCount);
        out[o++] = static_cast<uint8_t>(kind + piece);
        if (kind == 0xC0) out[o++] = value;
        left -= piece;
      }
      i += run;
      continue;
    }
    // A literal runs up to the first pair of equal neighbours or the row's end.
    size_t end = i + 1;
    while (end < n && !(end + 1 < n && row[end] == row[end + 1])) ++end;
    while (i < end) {
      const size_t piece = std::min(end - i, kMaxCount);
      // A literal's code is its bare count, with the top two bits 0. 64 bytes without equal
      // neighbours become 0x3F with 63 bytes and 0x01 with the last.
      out[o++] = static_cast<uint8_t>(piece);
      std::memcpy(out + o, row.data() + i, piece);
      o += piece;
      i += piece;
    }
  }
  return o;
}

Result OpenGedWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  // Cleared before the checks, so a close after a refusal here finds no state and returns 0.
  dst->filterState = nullptr;
  if (dst->width < 1 || dst->height < 1) return kErrSourceCorrupt;
  // 1024 x 768 is the largest mode, and the picture has to fit it together with its origin: a
  // width of 1000 at origin 30 is refused.
  if (dst->width + dst->originX > 1024 || dst->height + dst->originY > 768) return kErrImageTooWide;
  auto* s = NewFilterState<GedWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  return s->failure = OpenWriter(src, dst, *s);
}

Result WriteGedBand(ImageHeader* dst) {
  GedWriterState* s = WriterState(dst);
  return WriteBandsKeepingFailure(dst, s, core::kOpPackedBand, [&](std::span<const uint8_t> band) {
    return WritePackedRows(dst, *s, band);
  });
}

Result CloseGedWriter(ImageHeader* dst) {
  GedWriterState* s = WriterState(dst);
  if (!s) return kOk;
  Result result = s->streamFailure;
  // Runs while the state is still there, and only if the header went out and no write failed.
  // Otherwise the positions it patches would not be valid.
  if (result == kOk && s->headerWritten) result = PatchLengths(dst->stream, *s);
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeBlock(s->previous);
  FreeBlock(s->difference);
  FreeBlock(s->coded);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver gedReaderDriver = {OpenGedReader, ReadGedBand, CloseGedReader, ""};
engine::FilterDriver gedWriterDriver = {OpenGedWriter, WriteGedBand, CloseGedWriter, ""};

}  // namespace krpls::formats
