// DataBeam reader and writer.
//
// Big-endian numbers throughout. An 85-byte file header (version text "01.01", offsets
// of the image header and of the first data block, two date texts, the creator), a
// 78-byte image header (depth, origin, size, palette count and layout), the palette,
// then blocks {length of what follows, coding, first row, plane, rows}. Codings: 1 raw
// rows of (width + 7) / 8 bytes, 2 one-dimensional Group 3 lines each ended by an EOL,
// 5 two-dimensional Group 3 (each EOL followed by a tag bit, 1 for a one-dimensional
// line). The coded bits are read least significant first and describe each row byte
// bit-reversed. Blocks are placed by row and plane, so they may come in any order.
#include "formats/bitmap/databeam.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/ccitt.h"
#include "platform/clock.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kFileHeaderBytes = 85;
// 29 bytes passed over, the image header's offset (4), 4 more passed over, then the data offset
// (4): 29 + 4 + 4 + 4 = 41.
constexpr size_t kFileHeaderFields = 41;  // up to the data offset
// The reader parses the first 70 of these and leaves the last 8 alone; BuildHeaders fills all 78,
// so a field added or resized there shifts what follows it.
constexpr size_t kImageHeaderBytes = 78;
constexpr uint32_t kMinImageHeaderOffset = 85;
constexpr size_t kTrailerBytes = 32;
constexpr uint8_t kTrailerMark = 100;
constexpr uint8_t kCodingRaw = 1;
constexpr uint8_t kCodingG3 = 2;
constexpr uint8_t kCodingG3TwoD = 5;
// Coding (1), first row (2) and plane (1). The length word counts these 4 bytes too, so a block
// with no data has length 4.
constexpr size_t kBlockHeaderBytes = 4;  // after the length word
constexpr uint32_t kBlockTarget = 1024;
// Coded lines cover whole row bytes: each byte is bit-reversed before coding, so the
// pixels of a last partial byte land in its final bits. The coder's width is 16-bit signed.
constexpr int32_t kMaxCodedWidth = 32760;
constexpr uint16_t kDbxPitch = 847;
constexpr uint8_t kDbxPaletteFlags = 0xE0;
constexpr char kDbxTag[4] = "DBX";
constexpr char kCreator[8] = {'K', 'r', 'e', 'l', 'b', 'o', ' ', '2'};
constexpr uint16_t kTempStreamFlags =
    core::kStreamCreateNew | core::kStreamCreate | core::kStreamReadModifyWrite;

// Each open copies this list into its state and points the header at the copy, which is why close
// has to detach the header before the state is freed.
constexpr engine::DeclaredOp kDbxDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kDbxDeclaredOps);

// --- Private state ---

struct DbxReaderState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t bits = 0;
  // Also the picture row at which the next band starts.
  uint16_t rowsDelivered = 0;
  uint16_t rowsPerBand = 0;
  uint32_t rowBytes = 0;  // (width + 7) / 8
  Result failure = kOk;
  // The whole picture, decoded during open: plane after plane, each of height rows of rowBytes
  // bytes. Row y of plane p is at (height * p + y) * rowBytes.
  core::Stream* temp = nullptr;
  // Stays null for pictures wider than kMaxCodedWidth, which can then hold raw blocks only.
  CcittCoder* coder = nullptr;
  uint8_t* row = nullptr;
  uint8_t* block = nullptr;  // one block's coded bytes
  // Band header and planes for rowsPerBand rows, reused for each band.
  uint8_t* band = nullptr;
  uint8_t palette[3 * 256] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

// Two failures are kept apart: `failure` holds the result of the open, while `streamFailure`
// records a failed header write or a failed plane and is what close returns.
struct DbxWriterState {
  uint16_t width = 0;
  uint8_t bits = 0;
  uint32_t rowBytes = 0;
  Result failure = kOk;
  Result streamFailure = kOk;
  CcittCoder* coder = nullptr;
  uint8_t* row = nullptr;
  std::vector<uint8_t> coded;       // one row's code
  std::vector<uint8_t> blockBytes;  // the open block after its length word
  uint8_t palette[3 * 256] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

// Null for a null header or one with no state, which the entry points test before use.
DbxReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<DbxReaderState*>(header->filterState) : nullptr;
}

DbxWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<DbxWriterState*>(header->filterState) : nullptr;
}

// Used where the file must still hold data, so that running out there counts as a cut file and not
// as a normal end.
Result DataReadCode(Result r) {
  return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
}

// A write or seek in the temporary file that failed for want of room.
Result TempCode(Result r) {
  return r == kErrShortWrite || r == kErrDiskFull || r == kErrEndOfFile ? kErrTempDiskSpace : r;
}

// --- Reader: headers ---

Result ReadHeaders(ImageHeader* src, DbxReaderState& s, uint32_t* dataOffset) {
  core::Stream* stream = src->stream;
  uint8_t file[kFileHeaderFields];
  // Too few bytes for these fields means another format, not a damaged DataBeam file; cuts are
  // reported as such only once the version text has been checked.
  if (ReadExact(stream, file, sizeof file) != kOk) return kErrSourceFlavor;
  core::ByteCursor fc(file, sizeof file);
  fc.Skip(29);
  const uint32_t imageOffset = fc.U32Be();
  fc.Skip(4);
  *dataOffset = fc.U32Be();
  // The third character of a version text such as "01.01" is the full stop. An image header that
  // would overlap the 85-byte file header is refused as well.
  if (file[2] != '.' || imageOffset < kMinImageHeaderOffset) return kErrSourceFlavor;

  uint8_t image[kImageHeaderBytes];
  if (Result r = SeekFromStart(stream, imageOffset)) return DataReadCode(r);
  if (Result r = ReadExact(stream, image, sizeof image)) return DataReadCode(r);
  core::ByteCursor ic(image, sizeof image);
  ic.Skip(7);
  const uint8_t bits = ic.U8();
  ic.Skip(2);
  // The vertical origin is stored before the horizontal one, both signed; BuildHeaders writes them
  // in the same order.
  src->originY = ic.I16Be();
  src->originX = ic.I16Be();
  const uint16_t width = ic.U16Be();
  const uint16_t height = ic.U16Be();
  ic.Skip(11);
  const uint16_t entries = ic.U16Be();
  ic.Skip(33);
  const uint8_t componentBits = ic.U8();
  const uint8_t componentBytes = ic.U8();
  const uint32_t paletteOffset = ic.U32Be();
  // Depths stop at 8 because the palette array has room for 256 entries and the planes are
  // numbered below the depth.
  if (bits == 0 || bits > 8 || width == 0 || height == 0) return kErrSourceCorrupt;
  // The bit count must be 1 to 8 for the mask and the shift by 8 - componentBits below. With 0
  // bytes per component nothing would be read into `entry`.
  if (componentBits == 0 || componentBits > 8 || componentBytes == 0) return kErrSourceCorrupt;
  s.bits = bits;
  s.width = width;
  s.height = height;

  // Entries beyond the depth are not read; missing ones stay black.
  const uint32_t kept = std::min<uint32_t>(entries, 1u << bits);
  // The palette offset counts from the image header, not from the start of the file. The sum is
  // made in 64 bits so that two large offsets cannot wrap round.
  if (Result r = SeekFromStart(stream, uint64_t{imageOffset} + paletteOffset))
    return DataReadCode(r);
  // The component size comes from one byte, so three components take at most 3 * 255 bytes.
  uint8_t entry[3 * 255];
  for (uint32_t i = 0; i < kept; ++i) {
    if (Result r = ReadExact(stream, entry, 3 * size_t{componentBytes})) return DataReadCode(r);
    for (int c = 0; c < 3; ++c) {
      // Only a component's first byte counts. Its low componentBits bits are moved to the top of
      // the palette byte: with 6 bits, 0x2A becomes 0xA8, and the largest value, 0x3F, becomes
      // 0xFC.
      const auto value =
          static_cast<uint8_t>(entry[c * componentBytes] & ((1u << componentBits) - 1));
      s.palette[3 * i + c] = static_cast<uint8_t>(value << (8 - componentBits));
    }
  }
  return kOk;
}

// --- Reader: blocks ---

// Stores a decoded row (bits as coded, each byte reversed) at the temporary file's position.
Result StoreCodedRow(DbxReaderState& s) {
  const uint8_t* reversal = s.coder->bitReversal;
  // RunsToBits needs a row that is white on entry, and s.row still holds the row before.
  std::memset(s.row, 0, s.rowBytes);
  RunsToBits({s.row, s.rowBytes}, s.coder->runs, s.coder->count);
  for (uint32_t i = 0; i < s.rowBytes; ++i) s.row[i] = reversal[s.row[i]];
  return TempCode(WriteAll(s.temp, s.row, s.rowBytes));
}

// Writes from the position ReadBlocks has set. A partial row at the end is dropped: 7 bytes of
// 2-byte rows give three rows, and the last byte is ignored.
Result ReadDbxRawRows(DbxReaderState& s, std::span<const uint8_t> data, uint32_t rows) {
  for (uint32_t y = 0; y < rows && data.size() >= s.rowBytes; ++y) {
    if (Result r = TempCode(WriteAll(s.temp, data.data(), s.rowBytes))) return r;
    data = data.subspan(s.rowBytes);
  }
  return kOk;
}

// Codings 2 and 5 over the block's bytes, at most `rows` rows (the rest of the picture).
Result ReadDbxG3Rows(DbxReaderState& s, std::span<const uint8_t> data, uint32_t rows, bool twoD) {
  // Pictures too wide for the coder have none, so a coded block in them is an error while raw
  // blocks still work.
  if (!s.coder) return kErrSourceCorrupt;
  FaxByteReader reader;
  InitFaxMemoryReader(&reader, data);
  // One coder serves all blocks, so its runs and bit position are put back here; a block must
  // decode without help from the one before it, as blocks may come in any order.
  ResetCcittRuns(s.coder);
  s.coder->bitCount = 8;
  // A block's first row is one-dimensional in both codings. With coding 2 this stays true; with
  // coding 5 the tag bit after each row chooses the form of the next.
  bool oneD = true;
  for (uint32_t y = 0; y < rows && FaxReaderBufferedBytes(&reader) > 0; ++y) {
    if (oneD) {
      const Result r = DecodeCcitt1dLine(&reader, s.coder);
      // Data that ends inside a row ends the block quietly: the rows before it are kept and the
      // unfinished one is not stored.
      if (r == kErrEndOfFile) break;
      if (r != kOk) return r;
    } else {
      const int r = DecodeCcitt2dLine(&reader, s.coder);
      if (r == kErrEndOfFile) break;
      if (r < 0) return r;
      // The two-dimensional decoder leaves the row's EOL unread. It has to be consumed here, or
      // the tag bit below would be taken from the wrong place. The one-dimensional branch needs no
      // such step.
      if (DecodeRunLength(&reader, s.coder, 0) != kCcittEndOfLine) return kErrSourceFlavor;
    }
    if (Result r = StoreCodedRow(s)) return r;
    if (twoD) {
      const int tag = ReadCodeBit(&reader, s.coder);
      if (tag < 0) break;
      oneD = tag == 1;
    }
  }
  return kOk;
}

// Sorts the blocks into the temporary file, where each row has a fixed place. Bands need all
// planes of a row at once while the file may store them in any order, so this has to finish before
// the first band.
Result ReadBlocks(ImageHeader* src, DbxReaderState& s, uint32_t dataOffset) {
  core::Stream* stream = src->stream;
  if (Result r = SeekFromStart(stream, dataOffset)) return DataReadCode(r);
  for (;;) {
    if (Aborted(src)) return kErrUserAbort;
    uint8_t head[2 + kBlockHeaderBytes];
    // The data ends where no further block header can be read.
    if (ReadExact(stream, head, sizeof head) != kOk) return kOk;
    core::ByteCursor c(head, sizeof head);
    const uint16_t length = c.U16Be();
    const uint8_t coding = c.U8();
    const uint16_t firstRow = c.U16Be();
    const uint8_t plane = c.U8();
    // A block outside the planes and rows would grow the temporary file without bound.
    if (length < kBlockHeaderBytes || plane >= s.bits || firstRow >= s.height) {
      return kErrSourceCorrupt;
    }
    if (coding != kCodingRaw && coding != kCodingG3 && coding != kCodingG3TwoD) {
      return kErrSourceCorrupt;
    }
    // The length was checked to be at least 4, so this cannot wrap. The largest result, 65,531,
    // fits the 65,535-byte block buffer.
    const size_t dataBytes = length - kBlockHeaderBytes;
    if (Result r = ReadExact(stream, s.block, dataBytes)) return DataReadCode(r);
    // With 100 rows of 2 bytes, row 20 of plane 1 starts at (100 * 1 + 20) * 2 = 240. The next
    // plane follows a plane's last row directly, so the row limit below also keeps a long block
    // from overwriting that plane.
    const uint64_t at = (uint64_t{s.height} * plane + firstRow) * s.rowBytes;
    if (Result r = SeekFromStart(s.temp, at)) return TempCode(r);
    // Rows past the picture's last are dropped.
    const uint32_t rows = s.height - firstRow;
    const std::span<const uint8_t> data(s.block, dataBytes);
    Result r = coding == kCodingRaw ? ReadDbxRawRows(s, data, rows)
                                    : ReadDbxG3Rows(s, data, rows, coding == kCodingG3TwoD);
    if (r != kOk) return r;
  }
}

// Does the decoding work for the whole file; ReadBand then just copies from the temporary file. A
// failure may leave some buffers allocated, and CloseDataBeamReader frees them through the state.
Result OpenReader(ImageHeader* src, DbxReaderState& s) {
  uint32_t dataOffset = 0;
  if (Result r = ReadHeaders(src, s, &dataOffset)) return r;
  std::copy(std::begin(kDbxDeclaredOps), std::end(kDbxDeclaredOps), s.declaredOps);
  src->width = s.width;
  src->height = s.height;
  // Bands are placed at the origin; their edges are 16-bit words.
  if (!PictureFitsBandEdges(src)) return kErrSourceCorrupt;
  src->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  src->pitchX = kDbxPitch;
  src->pitchY = kDbxPitch;
  std::memcpy(src->tag, kDbxTag, sizeof kDbxTag);
  src->declaredOps = s.declaredOps;
  // The palette has to be in the header before the two searches below, which look for the entries
  // nearest to black and white in it.
  SetIndexedPalette(src, s.palette, s.bits, kDbxPaletteFlags);
  src->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *src);
  src->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *src);

  s.rowBytes = (uint32_t{s.width} + 7) / 8;
  if (s.width <= kMaxCodedWidth) {
    CcittParams params;
    // The width in whole bytes: 10 pixels are coded as 16. The limit of 32,760 is a multiple of 8,
    // so rounding up cannot take the value past a signed 16-bit number.
    params.width = static_cast<int16_t>(s.rowBytes * 8);
    params.bitOrder = 0;  // least significant bit first
    if (CreateCcittCoder(&s.coder, src->resourceFile, params) != kOk) return kErrInsufficientMemory;
  }
  s.row = static_cast<uint8_t*>(core::MemAlloc(s.rowBytes));
  s.block = static_cast<uint8_t*>(core::MemAlloc(0xFFFF));
  if (!s.row || !s.block) return kErrInsufficientMemory;
  if (Result r = core::OpenTempFileStream(&s.temp, kTempStreamFlags, false)) return r;
  const Result r = ReadBlocks(src, s, dataOffset);
  // Block data is needed for this pass only, so the buffer goes before the band buffer is
  // allocated, whether or not the pass succeeded.
  FreeBlock(s.block);
  if (r != kOk) return r;

  const uint32_t stride = raster::PlanarRowBytes(s.width);
  uint16_t fit = 0;
  if (Result m = raster::MaxPlanarBandRows(s.width, s.bits, raster::kMaxBandPayloadBytes, &fit)) {
    return m;
  }
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  // As many rows as the buffer holds over all planes, but at least one and no more than a band or
  // the picture allows. With a stride of 80, 4 planes and 32,000 bytes that is 32,000 / 80 / 4 =
  // 100 rows, or 60 if the picture has just 60.
  s.rowsPerBand = static_cast<uint16_t>(
      std::clamp<uint32_t>(buffer / stride / s.bits, 1, std::min<uint32_t>(fit, s.height)));
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * stride * s.bits));
  return s.band ? kOk : kErrInsufficientMemory;
}

Result ReadBand(ImageHeader* src, DbxReaderState& s) {
  // The last band may be shorter: 250 rows at 100 a band give 100, 100 and 50. Sizes below use
  // this count, not rowsPerBand.
  const uint16_t rows = std::min<uint16_t>(s.rowsPerBand, s.height - s.rowsDelivered);
  const uint32_t stride = raster::PlanarRowBytes(s.width);
  const size_t planeBytes = size_t{rows} * stride;
  const size_t payloadBytes = raster::kBandHeaderBytes + planeBytes * s.bits;
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  // The buffer still holds the band before. Clearing it also covers rows that no block supplied
  // and any bytes between rowBytes and the stride.
  std::memset(data, 0, planeBytes * s.bits);
  for (uint8_t plane = 0; plane < s.bits; ++plane) {
    // Rows of one plane lie together in the file, so one seek per plane is enough and the rows are
    // then read in sequence.
    const uint64_t at = (uint64_t{s.height} * plane + s.rowsDelivered) * s.rowBytes;
    if (Result r = SeekFromStart(s.temp, at)) return r;
    for (uint16_t y = 0; y < rows; ++y) {
      // Rows past the end of the temporary file were never written: they stay 0.
      const Result r =
          ReadExact(s.temp, data + plane * planeBytes + size_t{y} * stride, s.rowBytes);
      if (r == kErrEndOfFile) break;
      if (r != kOk) return r;
    }
  }
  raster::PlanarBandHeader band;
  band.x0 = src->originX;
  // Band rows are placed relative to the origin; OpenReader has already refused pictures whose
  // edges would not fit 16 bits.
  band.firstRow = static_cast<int16_t>(src->originY + s.rowsDelivered);
  band.width = s.width;
  band.rows = rows;
  band.planes = s.bits;
  if (Result r = raster::WritePlanarBandHeader(band, {s.band, payloadBytes})) return r;
  if (Result r = WriteOpItem(src, engine::GraphicalOp::PlanarBand, s.band, payloadBytes)) return r;
  s.rowsDelivered = static_cast<uint16_t>(s.rowsDelivered + rows);
  if (s.rowsDelivered >= s.height) src->done = 1;
  return kOk;
}

// --- Writer ---

void PutDate(core::ByteWriter& w) {
  // The text has 17 characters, so the 18-byte field keeps a closing zero; a longer text would be
  // cut to preserve it.
  const std::string text = DataBeamDateText(platform::LocalCalendarTime());
  char field[18] = {};
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
  w.PutBytes(field, sizeof field);
}

// Writes everything up to the first block in one go. The offsets can be computed in advance
// because the sizes depend on the depth alone, so nothing has to be patched later.
void BuildHeaders(const ImageHeader* dst, const DbxWriterState& s, std::vector<uint8_t>& out) {
  core::ByteWriter w(out);
  const uint32_t entries = 1u << s.bits;
  // Six bytes: the five characters and their closing zero.
  w.PutBytes("01.01", 6);
  w.PutU8(0);
  w.PutU16Be(1024);
  w.PutFill(0, 20);
  w.PutU32Be(kFileHeaderBytes);
  w.PutU32Be(0);
  // With 4 planes there are 16 entries, so the data starts at 85 + 78 + 32 + 48 = 243. This must
  // equal the number of bytes written below.
  w.PutU32Be(static_cast<uint32_t>(kFileHeaderBytes + kImageHeaderBytes + kTrailerBytes) +
             3 * entries);
  PutDate(w);
  PutDate(w);
  w.PutBytes(kCreator, sizeof kCreator);

  const auto width = static_cast<uint16_t>(dst->width);
  const auto height = static_cast<uint16_t>(dst->height);
  w.PutU16Be(256);
  w.PutU8(0);
  w.PutU16Be(width);
  w.PutU16Be(height);
  w.PutU8(s.bits);
  w.PutU8(1);
  w.PutU8(1);
  w.PutI16Be(dst->originY);
  w.PutI16Be(dst->originX);
  w.PutU16Be(width);
  w.PutU16Be(height);
  w.PutU8(s.bits);
  w.PutU16Be(width);
  w.PutU16Be(height);
  w.PutU8(s.bits);
  w.PutU8(1);
  w.PutU8(0);
  w.PutU8(0);
  w.PutU16Be(0);
  w.PutU16Be(static_cast<uint16_t>(entries));
  // 256 entries leave 0 in this byte, and the table after it is then all zeros. With 4 entries it
  // reads 0, 1, 2, 3 and twelve zeros; with 16 or more, up to 128, it runs from 0 to 15.
  const auto low = static_cast<uint8_t>(entries);
  w.PutU8(low);
  for (uint16_t i = 0; i < 16; ++i) w.PutU16Be(i < low ? i : 0);
  // Eight bits in one byte per component, so the reader's shift is 0 and the palette comes back
  // unchanged.
  w.PutU8(8);
  w.PutU8(1);
  // Both offsets count from the image header: the palette follows it directly, and the second
  // points just past the palette, at the trailer mark.
  w.PutU32Be(kImageHeaderBytes);
  w.PutU32Be(kImageHeaderBytes + 3 * entries);
  w.PutU32Be(0);
  w.PutBytes(s.palette, 3 * size_t{entries});
  w.PutU8(kTrailerMark);
  w.PutFill(0, kTrailerBytes - 1);
}

// The coder's output callback; `ctx` is the vector given in the FaxByteWriter, here s.coded.
Result PutCodedByte(void* ctx, uint8_t byte) {
  static_cast<std::vector<uint8_t>*>(ctx)->push_back(byte);
  return kOk;
}

// Codes one plane row into s.coded: the block's first row one-dimensionally, later rows
// against the row above; then an EOL ending on the byte's seventh bit and a 0 tag bit.
Result EncodeDbxRow(DbxWriterState& s, const uint8_t* row, bool first) {
  const uint8_t* reversal = s.coder->bitReversal;
  // The input row is left untouched; the reversed copy in s.row is what gets coded, matching the
  // reversal in StoreCodedRow.
  for (uint32_t i = 0; i < s.rowBytes; ++i) s.row[i] = reversal[row[i]];
  s.coded.clear();
  const FaxByteWriter writer{PutCodedByte, &s.coded};
  if (Result r =
          LoadCcittRow(s.coder, {s.row, s.rowBytes}, static_cast<uint16_t>(s.rowBytes * 8))) {
    return r;
  }
  if (first) {
    if (Result r = EncodeCcitt1dLine(&writer, s.coder)) return r;
    // Makes this row the reference against which the next one is coded.
    SwapCcittRuns(s.coder);
  } else if (Result r = EncodeCcitt2dLine(&writer, s.coder)) {
    return r;
  }
  // The EOL's zeros. Its closing 1 comes with the tag bit below, after the fill.
  if (Result r = WriteCodeBits(&writer, s.coder, 0, 11)) return r;
  // Brings the position to 6 modulo 8, so the last two bits complete a byte. At bit 3 the fill is
  // (14 - 3) % 8 = 3, giving 6; at bit 7 it is 7, giving 14, which is 6 in the next byte.
  const auto fill = static_cast<uint16_t>((6 + 8 - s.coder->bitCount % 8) % 8);
  if (Result r = WriteCodeBits(&writer, s.coder, 0, fill)) return r;
  // Binary 10: the 1 ends the EOL and the 0 announces a two-dimensional row. It is written after a
  // block's last row too, where no row follows.
  if (Result r = WriteCodeBits(&writer, s.coder, 2, 2)) return r;
  // The row ended on a byte boundary, so the next one starts afresh and coded rows can be joined
  // as whole bytes.
  s.coder->bitCount = 0;
  return kOk;
}

// Leaves the length word to FlushBlock, which knows the size. The coder is reset because the new
// block's first row may not refer to rows in the old one.
void StartBlock(DbxWriterState& s, uint16_t firstRow, uint8_t plane) {
  s.blockBytes.assign(
      {kCodingG3TwoD, static_cast<uint8_t>(firstRow >> 8), static_cast<uint8_t>(firstRow), plane});
  ResetCcittRuns(s.coder);
  ResetCcittReference(s.coder);
  s.coder->bitCount = 0;
}

// The size includes the 4 header bytes, as ReadBlocks expects.
Result FlushBlock(ImageHeader* dst, DbxWriterState& s) {
  const auto length = static_cast<uint16_t>(s.blockBytes.size());
  const uint8_t word[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  if (Result r = WriteAll(dst->stream, word, 2)) return r;
  return WriteAll(dst->stream, s.blockBytes.data(), s.blockBytes.size());
}

// Opens a block of its own for each plane of each band and flushes it at the end, so no block
// spans two bands or planes.
Result WritePlane(ImageHeader* dst, DbxWriterState& s, const uint8_t* plane, uint16_t rows,
                  uint32_t stride, uint16_t firstRow, uint8_t planeNumber) {
  StartBlock(s, firstRow, planeNumber);
  uint16_t rowsInBlock = 0;
  for (uint16_t y = 0; y < rows; ++y) {
    const uint8_t* row = plane + size_t{y} * stride;
    // The row is coded before it is known to fit. With 900 bytes in the block and 130 for the row,
    // 1030 reaches the target: the 900 bytes go out and the row is coded again one-dimensionally,
    // as its first code referred to a row in the old block.
    if (Result r = EncodeDbxRow(s, row, rowsInBlock == 0)) return r;
    // The row that takes the block to 1024 bytes starts the next one, unless it is the
    // block's first.
    if (rowsInBlock > 0 && s.blockBytes.size() + s.coded.size() >= kBlockTarget) {
      if (Result r = FlushBlock(dst, s)) return r;
      StartBlock(s, static_cast<uint16_t>(firstRow + y), planeNumber);
      rowsInBlock = 0;
      if (Result r = EncodeDbxRow(s, row, true)) return r;
    }
    s.blockBytes.insert(s.blockBytes.end(), s.coded.begin(), s.coded.end());
    ++rowsInBlock;
  }
  return FlushBlock(dst, s);
}

Result WritePlanarRows(ImageHeader* dst, DbxWriterState& s, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const uint32_t stride = raster::PlanarRowBytes(band.width);
  // EncodeDbxRow reads s.rowBytes from each row, so a narrower band would be read past its row
  // ends.
  if (band.width < s.width || stride < s.rowBytes) return kErrInvalidOp;
  // Blocks count rows from the top of the picture: with an origin of 10, a band starting at 110 is
  // stored from row 100. ReadBand adds the origin back.
  const auto firstRow = static_cast<uint16_t>(band.firstRow - dst->originY);
  // Surplus planes are dropped; missing ones get no block, and ReadBand delivers such rows as
  // zeros.
  const uint16_t planes = std::min<uint16_t>(band.planes, s.bits);
  for (uint16_t p = 0; p < planes; ++p) {
    if (Aborted(dst)) return kErrUserAbort;
    const Result r = WritePlane(dst, s, data + size_t{p} * band.bytesPerPlane, band.rows, stride,
                                firstRow, static_cast<uint8_t>(p));
    // Recorded so that close reports it as well. An abort, returned above, is not recorded here.
    if (r != kOk) return s.streamFailure = r;
  }
  return kOk;
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, DbxWriterState& s) {
  // Deeper destinations are written with 8 planes, and the palette and headers follow this value.
  s.bits = static_cast<uint8_t>(std::clamp<unsigned>(dst->bitsPerPixel, 1, 8));
  s.width = static_cast<uint16_t>(dst->width);
  s.rowBytes = (uint32_t{s.width} + 7) / 8;
  std::copy(std::begin(kDbxDeclaredOps), std::end(kDbxDeclaredOps), s.declaredOps);
  dst->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  std::memcpy(dst->tag, kDbxTag, sizeof kDbxTag);
  dst->declaredOps = s.declaredOps;
  // Installed first so that BuildOutputPalette works on this state's palette, the one BuildHeaders
  // writes to the file.
  SetIndexedPalette(dst, s.palette, s.bits);
  const Result built = raster::BuildOutputPalette(*src, *dst);
  // A palette fixed by the filter is an accepted outcome here, not a failure.
  if (built != kOk && built != raster::kPaletteFixedByFilter) return built;
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);

  s.row = static_cast<uint8_t*>(core::MemAlloc(s.rowBytes));
  if (!s.row) return kErrInsufficientMemory;
  CcittParams params;
  params.width = static_cast<int16_t>(s.rowBytes * 8);
  params.bitOrder = kCcittWriteLsbFirst;
  if (CreateCcittCoder(&s.coder, dst->resourceFile, params) != kOk) return kErrInsufficientMemory;
  // A row can change colour at every pixel, so there may be as many runs as coded pixels, with two
  // entries to spare: 10 pixels need 16 + 2 = 18.
  if (GrowCcittRuns(s.coder, s.rowBytes * 8 + 2) != kOk) return kErrInsufficientMemory;

  std::vector<uint8_t> bytes;
  BuildHeaders(dst, s, bytes);
  if (Result r = WriteAll(dst->stream, bytes.data(), bytes.size())) return s.streamFailure = r;
  return kOk;
}

}  // namespace

// --- Reader entry points ---

Result OpenDataBeamReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return StartReader<DbxReaderState>(src, [&](DbxReaderState& s) { return OpenReader(src, s); });
}

// Once the open or a band has failed, the kept result stands in the state; the row count tells the
// helper when the picture is complete.
Result ReadDataBeamBand(ImageHeader* src) {
  DbxReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDelivered >= s->height,
                      [&] { return ReadBand(src, *s); });
}

Result CloseDataBeamReader(ImageHeader* src) {
  DbxReaderState* s = ReaderState(src);
  if (!s) return kOk;
  // The header refers to the palette and operator list inside the state, so it is detached before
  // the state is freed.
  DetachFromState(src, s->palette, s->declaredOps);
  if (s->temp) (void)s->temp->close(s->temp);
  if (s->coder) (void)DestroyCcittCoder(s->coder);
  FreeBlock(s->row);
  FreeBlock(s->block);
  FreeBlock(s->band);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

std::string DataBeamDateText(const platform::CalendarTime& t) {
  char text[32];
  // The remainders keep each number to two digits. The year gets an extra step because a remainder
  // keeps its sign in C++: -1 gives -1, then 99, while 1995 gives 95.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%02d", t.hour % 100, t.minute % 100,
                t.second % 100, t.month % 100, t.day % 100, ((t.year % 100) + 100) % 100);
  return text;
}

Result OpenDataBeamWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  // Cleared before the checks, so closing after a refused open finds no state and returns 0.
  dst->filterState = nullptr;
  // Rows are written in coded form only, hence the coder's width limit. Block headers hold the row
  // in 16 bits, hence the height limit.
  if (dst->width < 1 || dst->width > kMaxCodedWidth || dst->height < 1 || dst->height > 0xFFFF) {
    return kErrSourceCorrupt;
  }
  auto* s = NewFilterState<DbxWriterState>();
  if (!s) return kErrOutOfMemory;
  // Attached before OpenWriter runs, so that close can free whatever a failed open had allocated.
  dst->filterState = s;
  return s->failure = OpenWriter(src, dst, *s);
}

Result WriteDataBeamBand(ImageHeader* dst) {
  DbxWriterState* s = WriterState(dst);
  return WriteBandsKeepingFailure(dst, s, core::kOpPlanarBand, [&](std::span<const uint8_t> band) {
    return WritePlanarRows(dst, *s, band);
  });
}

Result CloseDataBeamWriter(ImageHeader* dst) {
  DbxWriterState* s = WriterState(dst);
  if (!s) return kOk;
  // Taken before the state is freed. A second close finds no state and returns 0, so a write
  // failure is reported by the first one only.
  const Result result = s->streamFailure;
  DetachFromState(dst, s->palette, s->declaredOps);
  if (s->coder) (void)DestroyCcittCoder(s->coder);
  FreeBlock(s->row);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver dataBeamReaderDriver = {OpenDataBeamReader, ReadDataBeamBand,
                                             CloseDataBeamReader, ""};
engine::FilterDriver dataBeamWriterDriver = {OpenDataBeamWriter, WriteDataBeamBand,
                                             CloseDataBeamWriter, ""};

}  // namespace krpls::formats
