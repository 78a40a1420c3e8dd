// Microsoft Paint reader and writer.
//
// A 32-byte header of sixteen little-endian words: keys "DanM" (version 1) or "LinS"
// (version 2), width, height, bitmap aspect, printer aspect and size, aspect
// correction, a checksum making the exclusive-or of the first thirteen words 0, and
// three reserved words. Version 2 follows it with one word per row, the row's coded
// bytes (0: a white row), and codes each row as records {n, n literal bytes} and
// {0, count, value}. Rows are padded to 16 bits, bit 0 black. The writer writes either
// version (MSPFLAV) with the width rounded up to 16.
#include "formats/bitmap/msp.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kHeaderBytes = 32;
constexpr size_t kHeaderWords = kHeaderBytes / 2;
constexpr size_t kChecksumWord = 12;
// Words are stored low byte first, so 0x6144 stands in the file as 44 61, the letters "D" and "a".
constexpr uint16_t kKey1Version1 = 0x6144;  // "Da"
constexpr uint16_t kKey2Version1 = 0x4D6E;  // "nM"
constexpr uint16_t kKey1Version2 = 0x694C;  // "Li"
constexpr uint16_t kKey2Version2 = 0x536E;  // "nS"
constexpr int32_t kMaxSide = 65535;
constexpr int32_t kMaxWriterWidth = 65520;  // rounded up to 16, it still fits a word
constexpr uint16_t kMspPitch = 847;
// A run count is one byte, so 300 equal bytes become {0, 255, value} and {0, 45, value}.
constexpr size_t kMaxRun = 255;
// The run scan stops once this many literals are pending. A pair added at 253 or a single byte
// added at 254 gives 255, the most that the count byte of a literal record can hold.
constexpr size_t kLiteralLimit = 254;
constexpr uint8_t kMspPaletteFlags = 0xA8;
constexpr char kMspTag[4] = "MSP";
constexpr char kFlavourKey[] = "MSPFLAV";
constexpr char kFlavourVersion1[] = "MSP Version 1";
constexpr uint8_t kPaletteBytes[6] = {0, 0, 0, 255, 255, 255};  // black, white

constexpr engine::DeclaredOp kMspDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::Palette), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kMspDeclaredOps);

// --- Private state ---

struct MspState {
  int version = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t rowBytes = 0;
  // Rows delivered or written so far, white filler rows included. It is also the index of the next
  // row in rowLengths.
  uint32_t rowsDone = 0;
  uint16_t rowsPerBand = 0;
  // The values are in host order while rows are handled. The reader converts the table right after
  // loading it, the writer just before saving it at close.
  uint16_t* rowLengths = nullptr;  // version 2: one entry per row
  uint8_t* coded = nullptr;        // one row's coded bytes
  uint8_t* row = nullptr;          // writer: one file row
  Result failure = kOk;
  Result streamFailure = kOk;  // writer: a failed write, which close reports again
  // Set once the header and, for version 2, the placeholder table are out. Close fills in the
  // table only then.
  bool headerWritten = false;
  bool ended = false;  // reader: the data ended or broke; the rows left are white
  // The image header points at this array and at declaredOps, so the state has to outlive those
  // pointers. Both close functions call DetachFromState before freeing it.
  uint8_t palette[6] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

MspState* StateOf(ImageHeader* header) {
  return header ? static_cast<MspState*>(header->filterState) : nullptr;
}

// Whole 16-bit words, in bytes: a width of 16 gives 2, a width of 17 gives (17 + 15) / 16 * 2 = 4.
uint32_t RowBytes(uint32_t width) { return (width + 15) / 16 * 2; }

// The fields both sides set: one bit, planar rows, palette {black, white}.
void SetMspHeaderFields(ImageHeader* header, MspState& s, uint8_t paletteFlags) {
  std::memcpy(s.palette, kPaletteBytes, sizeof kPaletteBytes);
  std::copy(std::begin(kMspDeclaredOps), std::end(kMspDeclaredOps), s.declaredOps);
  header->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  header->declaredOps = s.declaredOps;
  SetIndexedPalette(header, s.palette, 1, paletteFlags);
  header->blackIndex = 0;
  header->whiteIndex = 1;
}

// --- Reader ---

// Pitch y from the bitmap aspect, 847 when either field is 0.
uint16_t AspectPitch(uint16_t aspectX, uint16_t aspectY) {
  if (aspectX == 0 || aspectY == 0) return kMspPitch;
  // The largest product, 847 * 65535, fits 32 bits. An aspect of 2 to 1 gives 847 * 1 / 2 = 423.
  // The clamp keeps a tiny quotient from becoming pitch 0 and a huge one from wrapping in the
  // 16-bit result.
  const uint32_t pitch = uint32_t{kMspPitch} * aspectY / aspectX;
  return static_cast<uint16_t>(std::clamp<uint32_t>(pitch, 1, 0xFFFF));
}

Result ReadHeader(ImageHeader* src, MspState& s) {
  uint8_t bytes[kHeaderBytes];
  if (ReadExact(src->stream, bytes, sizeof bytes) != kOk) return kErrSourceFlavor;
  core::ByteCursor cursor(bytes, sizeof bytes);
  std::array<uint16_t, kHeaderWords> words{};
  uint16_t sum = 0;
  for (size_t i = 0; i < kHeaderWords; ++i) {
    words[i] = cursor.U16Le();
    // Words 13 to 15 are read but stay out of the sum, so their contents cannot make a file fail
    // the check.
    if (i <= kChecksumWord) sum ^= words[i];
  }
  if (sum != 0) return kErrSourceFlavor;
  if (words[0] == kKey1Version1 && words[1] == kKey2Version1) {
    s.version = 1;
  } else if (words[0] == kKey1Version2 && words[1] == kKey2Version2) {
    s.version = 2;
  } else {
    return kErrSourceFlavor;
  }
  if (words[2] == 0 || words[3] == 0) return kErrSourceCorrupt;
  s.width = words[2];
  s.height = words[3];
  s.rowBytes = RowBytes(s.width);
  src->pitchX = kMspPitch;
  src->pitchY = AspectPitch(words[4], words[5]);
  return kOk;
}

Result ReadRowTable(ImageHeader* src, MspState& s) {
  s.rowLengths = static_cast<uint16_t*>(core::MemAlloc(2 * size_t{s.height}));
  if (!s.rowLengths) return kErrNoMemory;
  const size_t tableBytes = 2 * size_t{s.height};
  // The raw table is loaded into the array that will hold the decoded lengths. Entry y is read
  // from bytes 2y and 2y + 1 before those same bytes are overwritten, so the conversion needs no
  // second buffer.
  auto* table = reinterpret_cast<uint8_t*>(s.rowLengths);
  if (Result r = ReadExact(src->stream, table, tableBytes)) {
    return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
  }
  uint16_t longest = 0;
  core::ByteCursor cursor(table, tableBytes);
  for (uint16_t y = 0; y < s.height; ++y) {
    s.rowLengths[y] = cursor.U16Le();
    longest = std::max(longest, s.rowLengths[y]);
  }
  // One buffer sized for the longest coded row serves all of them. An all-white picture has only
  // zero lengths; asking for at least one byte keeps the null test below from depending on what a
  // zero-size request returns.
  s.coded = static_cast<uint8_t*>(core::MemAlloc(std::max<size_t>(longest, 1)));
  return s.coded ? kOk : kErrNoMemory;
}

// One row into `row`: 0, -1010 when the file ends, -1017 for a row of the wrong length,
// or the stream's error.
Result ReadMspRow(ImageHeader* src, MspState& s, std::span<uint8_t> row) {
  core::Stream* stream = src->stream;
  if (s.version == 1) {
    const Result r = ReadExact(stream, row.data(), row.size());
    return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
  }
  // In range because ReadBand never asks for more than height - rowsDone rows and advances
  // rowsDone after each one.
  const uint16_t length = s.rowLengths[s.rowsDone];
  // A zero length means that the row has no bytes in the file, so the stream must not move.
  if (length == 0) {
    std::memset(row.data(), 0xFF, row.size());
    return kOk;
  }
  if (Result r = ReadExact(stream, s.coded, length)) {
    return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
  }
  return DecodeMspRow({s.coded, length}, row) ? kOk : kErrSourceCorrupt;
}

Result ReadBand(ImageHeader* src, MspState& s) {
  // The last band takes what is left: 100 rows at 48 per band go out as 48, 48 and 4.
  const auto rows = static_cast<uint16_t>(std::min<uint32_t>(s.rowsPerBand, s.height - s.rowsDone));
  uint8_t* item = NewBilevelBandItem(s.width, static_cast<int32_t>(s.rowsDone), rows);
  if (!item) return kErrOutOfMemory;
  const uint32_t stride = raster::PlanarRowBytes(s.width);
  uint8_t* data = item + raster::kBandHeaderBytes;
  // The band starts out white, so rows that are skipped after the data has ended need no further
  // work.
  std::memset(data, 0xFF, size_t{rows} * stride);
  Result result = kOk;
  for (uint16_t y = 0; y < rows && result == kOk; ++y) {
    if (!s.ended) {
      uint8_t* row = data + size_t{y} * stride;
      result = ReadMspRow(src, s, {row, stride});
      if (result == kErrUnexpectedEnd || result == kErrSourceCorrupt) {
        // The rows before a damaged one stand; it and the rest of the picture are white.
        result = DataEndedEarly(src, s.rowsDone, s.height, result, {row, stride}, 0xFF);
        // DataEndedEarly decides whether the picture is kept. On kOk the broken row counts as done
        // and later rows are no longer read, since after a damaged row the stream position cannot
        // be relied on. Any other code ends the loop and is returned.
        s.ended = result == kOk;
      }
    }
    if (result == kOk) ++s.rowsDone;
  }
  // A page without one good row is refused; the band holding it still goes out, white.
  if (core::OpFileWriteBuiltItem(src->opFile, item) < 0 && result == kOk) result = kErrDiskFull;
  (void)core::OpFileFreeItem(item);
  if (result != kOk) return result;
  // Set together with the last band, so the caller needs no extra empty call to learn that the
  // picture is complete.
  if (s.rowsDone >= s.height) src->done = 1;
  return kOk;
}

Result OpenReader(ImageHeader* src, MspState& s) {
  if (Result r = ReadHeader(src, s)) return r;
  src->width = s.width;
  src->height = s.height;
  std::memcpy(src->tag, kMspTag, sizeof kMspTag);
  SetMspHeaderFields(src, s, kMspPaletteFlags);
  if (Result r = WriteOpItem(src, engine::GraphicalOp::Palette, s.palette, sizeof s.palette)) {
    return r;
  }
  // The table lies directly behind the header, so it has to be read before any row. Afterwards the
  // stream stands at the first coded row.
  if (s.version == 2) {
    if (Result r = ReadRowTable(src, s)) return r;
  }
  return BilevelBandRows(src, s.width, &s.rowsPerBand);
}

// --- Writer ---

void BuildFileHeader(const MspState& s, uint8_t (&bytes)[kHeaderBytes]) {
  std::array<uint16_t, kHeaderWords> words{};
  words[0] = s.version == 1 ? kKey1Version1 : kKey1Version2;
  words[1] = s.version == 1 ? kKey2Version1 : kKey2Version2;
  for (size_t i = 2; i < 10; i += 2) {
    words[i] = s.width;
    words[i + 1] = s.height;
  }
  // Word 12 starts at 0 and collects the exclusive-or of words 0 to 11. Including it then gives 0,
  // which is the test in ReadHeader. Every word before it must be final by this point.
  for (size_t i = 0; i < kChecksumWord; ++i) words[kChecksumWord] ^= words[i];
  core::ByteWriter w(std::span<uint8_t>(bytes, kHeaderBytes));
  for (uint16_t word : words) w.PutU16Le(word);
}

Result OpenWriter(ImageHeader* dst, MspState& s) {
  s.version = GetMspVersion(dst->tags);
  // A width of 100 becomes 112. The cast is exact because OpenMspWriter refuses widths above
  // 65520. dst->width keeps the real width, which WritePlanarRows needs to find the columns to
  // whiten.
  s.width = static_cast<uint16_t>((dst->width + 15) / 16 * 16);
  s.height = static_cast<uint16_t>(dst->height);
  s.rowBytes = RowBytes(s.width);
  std::memcpy(dst->tag, kMspTag, sizeof kMspTag);
  // The file holds no palette: bit 0 is black whatever the output palette step would make.
  SetMspHeaderFields(dst, s, kMspPaletteFlags | engine::kPaletteFixed);
  // This is the room EncodeMspRow asks for: at worst each byte becomes a two-byte record, and an
  // odd row adds two more bytes.
  s.coded = static_cast<uint8_t*>(core::MemAlloc(2 * size_t{s.rowBytes} + 2));
  s.row = static_cast<uint8_t*>(core::MemAlloc(s.rowBytes));
  if (!s.coded || !s.row) return kErrOutOfMemory;
  if (s.version == 2) {
    s.rowLengths = static_cast<uint16_t*>(core::MemAlloc(2 * size_t{s.height}));
    if (!s.rowLengths) return kErrNoMemory;
    // A zero entry reads back as a white row without data, so a row that never arrives is still
    // described correctly by the table.
    std::memset(s.rowLengths, 0, 2 * size_t{s.height});
  }
  uint8_t bytes[kHeaderBytes];
  BuildFileHeader(s, bytes);
  Result r = WriteAll(dst->stream, bytes, sizeof bytes);
  if (r == kOk && s.version == 2) r = WriteAll(dst->stream, s.rowLengths, 2 * size_t{s.height});
  if (r != kOk) return s.streamFailure = r;
  s.headerWritten = true;
  return kOk;
}

Result WriteRow(ImageHeader* dst, MspState& s, const uint8_t* row) {
  if (s.version == 1) return WriteAll(dst->stream, row, s.rowBytes);
  const size_t coded = EncodeMspRow({row, s.rowBytes}, s.coded);
  if (Result r = WriteAll(dst->stream, s.coded, coded)) return r;
  // The table has one entry per row of the header's height, so the test keeps further rows from
  // writing past it. The cast is exact: a row has at most 8190 bytes and codes to at most 16382.
  if (s.rowsDone < s.height) s.rowLengths[s.rowsDone] = static_cast<uint16_t>(coded);
  return kOk;
}

Result WritePlanarRows(ImageHeader* dst, MspState& s, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  if (band.planes != 1) return kOk;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t bandRow = raster::PlanarRowBytes(band.width);
  const size_t copy = std::min<size_t>(bandRow, s.rowBytes);
  const auto pictureWidth = static_cast<uint32_t>(std::min<int32_t>(dst->width, band.width));
  for (uint16_t y = 0; y < band.rows; ++y) {
    // Columns past the picture, up to the file's multiple of 16, are white.
    std::memset(s.row, 0xFF, s.rowBytes);
    std::memcpy(s.row, data + y * bandRow, copy);
    // The leftmost pixel is the top bit. For a width of 100 the last picture byte is byte 12 with
    // 4 pixels in use, so 0xFF >> 4 = 0x0F turns its low four bits white. The band's own padding
    // bits may hold anything and must not show as black.
    if (pictureWidth % 8) s.row[pictureWidth / 8] |= static_cast<uint8_t>(0xFF >> (pictureWidth % 8));
    // Whole bytes behind the picture: with 100 pixels in a 14-byte row this is byte 13 alone.
    std::memset(s.row + (pictureWidth + 7) / 8, 0xFF, s.rowBytes - (pictureWidth + 7) / 8);
    if (Result r = WriteRow(dst, s, s.row)) return s.streamFailure = r;
    ++s.rowsDone;
  }
  return kOk;
}

}  // namespace

// --- Reader entry points ---

bool DecodeMspRow(std::span<const uint8_t> coded, std::span<uint8_t> row) {
  // The output position keeps counting beyond the row although nothing is stored there, so a row
  // that is too long fails the final test just like one that is too short. For a 4-byte row, 00 03
  // FF 01 00 gives three FF bytes and one 00, position 4, and true.
  size_t in = 0;
  size_t out = 0;
  while (in < coded.size()) {
    const uint8_t count = coded[in++];
    if (count != 0) {
      // Subtracting is sound because in never exceeds the size. A record that promises more bytes
      // than are left ends the decoding.
      if (coded.size() - in < count) return false;
      const size_t kept = out < row.size() ? std::min<size_t>(count, row.size() - out) : 0;
      std::memcpy(row.data() + out, coded.data() + in, kept);
      in += count;
      out += count;
    } else {
      if (coded.size() - in < 2) return false;
      const uint8_t runLength = coded[in];
      const uint8_t value = coded[in + 1];
      in += 2;
      const size_t kept = out < row.size() ? std::min<size_t>(runLength, row.size() - out) : 0;
      std::memset(row.data() + out, value, kept);
      out += runLength;
    }
  }
  return out == row.size();
}

Result OpenMspReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  src->filterState = nullptr;
  src->done = 0;
  auto* s = NewFilterState<MspState>();
  if (!s) return kErrNoMemory;
  // Attached before OpenReader runs, so that closing after a failure halfway still finds and frees
  // the buffers already allocated.
  src->filterState = s;
  return s->failure = OpenReader(src, *s);
}

Result ReadMspBand(ImageHeader* src) {
  MspState* s = StateOf(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDone >= s->height, [&] { return ReadBand(src, *s); });
}

Result CloseMspReader(ImageHeader* src) {
  MspState* s = StateOf(src);
  if (!s) return kOk;
  // The header's palette and operator list lie inside the state, so they are detached before the
  // memory goes.
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->rowLengths);
  FreeBlock(s->coded);
  FreeBlock(s->row);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

int GetMspVersion(const core::TagList* tags) {
  // The comparison is case-sensitive, and a missing list, a missing tag or any other text selects
  // version 2.
  const char* value = tags ? core::GetTag(tags, kFlavourKey) : nullptr;
  return value && std::strcmp(value, kFlavourVersion1) == 0 ? 1 : 2;
}

size_t EncodeMspRow(std::span<const uint8_t> row, uint8_t* out) {
  // Example: 5 5 7 7 7 9 codes to 02 05 05, 00 03 07, 01 09. The pair of fives stays literal
  // because a run record takes three bytes and would split the stretch around it. The three sevens
  // flush the pending literals and become a run, and the last byte closes the row with its own
  // record.
  const size_t n = row.size();
  size_t o = 0;
  size_t literalStart = 0;  // the pending literal stretch is row[literalStart, i)
  size_t i = 0;
  const auto flushLiterals = [&](size_t end) {
    // An empty stretch must write nothing, since a count byte of 0 would be read as the start of a
    // run.
    if (end == literalStart) return;
    out[o++] = static_cast<uint8_t>(end - literalStart);
    std::memcpy(out + o, row.data() + literalStart, end - literalStart);
    o += end - literalStart;
  };
  while (i < n) {
    const size_t pending = i - literalStart;
    size_t run = 1;
    if (pending < kLiteralLimit) {
      while (i + run < n && run < kMaxRun && row[i + run] == row[i]) ++run;
    }
    // Reaching the row's end also forces output, so no literals stay pending after the loop. At
    // 255 pending bytes the scan above was skipped and run is 1, so the stretch is flushed and the
    // current byte gets a record of its own.
    if (run >= 3 || i + run == n || pending > kLiteralLimit) {
      flushLiterals(i);
      if (run >= 2) {
        out[o++] = 0;
        out[o++] = static_cast<uint8_t>(run);
      } else {
        out[o++] = 1;
      }
      out[o++] = row[i];
      i += run;
      literalStart = i;
    } else {
      i += run;
    }
  }
  // The rows OpenWriter sets up have an even number of bytes, so this applies to other callers
  // with odd rows. The extra record makes the row decode to n + 1 bytes.
  if (n & 1) {
    out[o++] = 1;
    out[o++] = 0;
  }
  return o;
}

Result OpenMspWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  // Checked before the state exists, so closing after this refusal has nothing to do and returns
  // 0.
  if (dst->width < 1 || dst->width > kMaxWriterWidth || dst->height < 1 ||
      dst->height > kMaxSide) {
    return kErrSourceCorrupt;
  }
  auto* s = NewFilterState<MspState>();
  if (!s) return kErrNoMemory;
  dst->filterState = s;
  return s->failure = OpenWriter(dst, *s);
}

Result WriteMspBand(ImageHeader* dst) {
  MspState* s = StateOf(dst);
  return WriteBandsKeepingFailure(dst, s, core::kOpPlanarBand, [&](std::span<const uint8_t> band) {
    return WritePlanarRows(dst, *s, band);
  });
}

Result CloseMspWriter(ImageHeader* dst) {
  MspState* s = StateOf(dst);
  if (!s) return kOk;
  Result result = s->streamFailure;
  // The row lengths are known only now that the rows are coded. After a failed write the table is
  // left alone and that first error is returned.
  if (result == kOk && s->headerWritten && s->version == 2) {
    uint8_t* table = reinterpret_cast<uint8_t*>(s->rowLengths);
    core::ByteWriter w(std::span<uint8_t>(table, 2 * size_t{s->height}));
    for (uint16_t y = 0; y < s->height; ++y) {
      // Copied out first, because the writer then stores the two little-endian bytes over this
      // same entry.
      const uint16_t length = s->rowLengths[y];
      w.PutU16Le(length);
    }
    // Goes back to the placeholder behind the header. The stream is left at the end of the table,
    // not at the end of the file.
    result = SeekFromStart(dst->stream, kHeaderBytes);
    if (result == kOk) result = WriteAll(dst->stream, table, 2 * size_t{s->height});
  }
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeBlock(s->rowLengths);
  FreeBlock(s->coded);
  FreeBlock(s->row);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver mspReaderDriver = {OpenMspReader, ReadMspBand, CloseMspReader, ""};
engine::FilterDriver mspWriterDriver = {OpenMspWriter, WriteMspBand, CloseMspWriter, ""};

}  // namespace krpls::formats
