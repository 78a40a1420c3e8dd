// BMP: Windows and OS/2 1.x device-independent bitmaps.
//
// Reader: a 14-byte file header, then a 12-byte OS/2 core header or a Windows info
// header of 40 bytes or more (the V4 and V5 forms, 108 and 124 bytes, are read through
// their first 40 bytes and their colour masks). 1, 2, 4, 8, 16, 24 and 32 bits per
// pixel; uncompressed, RLE8 at 8 bits, RLE4 at 4 bits (deltas included), BITFIELDS at
// 16 and 32 bits with the standard masks. Rows are stored bottom-up, or top-down under a
// negative height (uncompressed only). Bands go out top row first: uncompressed rows
// are read in chunks that end with the next row wanted, coded rows through an index of
// row starts built by one pass at open. 16-bit 5-5-5 and 32-bit pixels pass unchanged,
// 16-bit 5-6-5 pixels become 24-bit. Not read: bitmap arrays ("BA"), OS/2 2.x Huffman
// and RLE24, embedded JPEG and PNG, more than one plane.
//
// Writer: Windows (54-byte header) or OS/2 1.x (26-byte header) files at 1, 4, 8 and 24
// bits. Uncompressed rows are written straight into their place; RLE rows, whose sizes
// appear only while coding, go to a temp file and are copied bottom row first at close,
// when the header is written for good.
#include "formats/bitmap/bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/checked.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/bmp_rle.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- On-disk layout ---

constexpr uint16_t kBmpMagic = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x
constexpr uint32_t kInfoHeaderBytes = 40;  // Windows; longer forms extend it
constexpr uint32_t kMaskBytes = 12;        // red, green and blue masks at offset 54
constexpr uint32_t kOs2HeaderEnd = kFileHeaderBytes + kCoreHeaderBytes;      // 26
constexpr uint32_t kWindowsHeaderEnd = kFileHeaderBytes + kInfoHeaderBytes;  // 54

constexpr uint8_t kHeaderKindOs2 = 10;
constexpr uint8_t kHeaderKindWindows = 11;

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitfields = 3;

constexpr uint32_t kMask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr uint32_t kMask565[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t kMask888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

constexpr int64_t kMaxDimension = 65535;
constexpr uint8_t kEndOfBitmapCode[2] = {0, 1};

// Pixel pitch is in 1/254000 inch, a tenth of a micrometre: pitch = 10^7 / (pixels per
// metre), rounded; the same formula goes both ways.
constexpr int64_t kPitchPerMetre = 10'000'000;

// Uncompressed rows are read in chunks of about this many bytes.
constexpr uint32_t kChunkBytes = 50000;
// Coded input is read through a buffer of this size.
constexpr size_t kRleInputBytes = 4096;
// The row index scan polls the abort callback once per this many rows.
constexpr uint32_t kScanPollRows = 64;

// How stored pixels become band pixels.
enum class PixelForm : uint8_t {
  kIndexed,   // 1 to 8 bits, copied
  kDirect16,  // 5-5-5, copied: the band layout of 16-bit direct colour
  kRgb565,    // 5-6-5, widened to 24-bit
  kRgb24,     // 3 bytes to 4
  kDirect32,  // copied
};

// One row of coded data: bytes [start, end) of the stream, the first pixel at startX
// (a delta can carry a row on mid-way). start == end is an empty row.
struct RleRowEntry {
  uint32_t start;
  uint32_t end;
  uint32_t startX;
};

// --- Private state ---

struct BmpReaderState {
  engine::DeclaredOp ops[2];
  uint8_t headerKind = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = kCompressionNone;
  PixelForm form = PixelForm::kIndexed;
  bool topDown = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixelOffset = 0;
  uint32_t paletteCount = 0;
  uint8_t* palette = nullptr;
  uint32_t fileRowBytes = 0;
  uint32_t bandRowBytes = 0;
  uint8_t bandBitsPerPixel = 0;
  uint16_t rowsPerBand = 0;
  // Uncompressed: a chunk of rows and the image row of the next one to hand out.
  uint8_t* chunk = nullptr;
  uint32_t rowsPerChunk = 0;
  uint32_t chunkRows = 0;
  uint32_t chunkRowsLeft = 0;
  // Coded: the row index (by image row, 0 the top), the input buffer and one row.
  RleRowEntry* rleRows = nullptr;
  uint8_t* rleInput = nullptr;
  uint8_t* rowBuffer = nullptr;
  uint32_t nextRow = 0;  // next row ReadBmpRow hands out
  uint32_t rowsDelivered = 0;
  Result failure = kOk;
};

struct BmpWriterState {
  engine::DeclaredOp ops[2];
  uint8_t headerKind = 0;
  uint32_t headerBytes = 0;
  uint32_t paletteCount = 0;
  uint32_t paletteEntryBytes = 0;
  uint32_t paletteBytes = 0;
  uint8_t rleMode = 0;  // also the compression field: 1 RLE8, 2 RLE4
  uint8_t depth = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bandRowBytes = 0;
  uint32_t fileRowBytes = 0;
  uint64_t fileSize = 0;
  uint32_t rowsWritten = 0;
  bool resolution = false;
  bool fileStarted = false;  // open got as far as writing the placeholder header
  uint8_t* palette = nullptr;
  // RLE: the coded length of each row (top first) in the temp stream.
  uint32_t* rowLengths = nullptr;
  uint32_t longestRow = 0;
  core::Stream* temp = nullptr;
  // Rows on their way out: a band's file rows, or one pixel row and its codes.
  uint8_t* rowBuffer = nullptr;
  size_t rowBufferBytes = 0;
  uint8_t* codeBuffer = nullptr;
  size_t codeBufferBytes = 0;
  // Uncompressed rows gathered for one large write (small writes make the page cache's
  // write-back far slower): `chunkRows` file rows, filled from the end, since the file
  // holds the picture's last row first; the last `chunkHeld` rows written are held.
  uint8_t* chunk = nullptr;
  uint32_t chunkRows = 0;
  uint32_t chunkHeld = 0;
  Result writeError = kOk;  // first failed write or seek of the output or temp stream
  Result failure = kOk;
};

// 10^7 / value rounded to the nearest integer; value > 0.
[[nodiscard]] int64_t MetreConversion(int64_t value) {
  return (2 * kPitchPerMetre + value) / (2 * value);
}

// Pitch from a pixels-per-metre field, held to 1..65535.
[[nodiscard]] uint16_t PitchFromPixelsPerMetre(int32_t pixelsPerMetre) {
  return static_cast<uint16_t>(std::clamp<int64_t>(MetreConversion(pixelsPerMetre), 1, 65535));
}

// --- Reader: header ---

struct ParsedHeader {
  uint32_t pixelOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = kCompressionNone;
  int32_t pixelsPerMetreX = 0;
  int32_t pixelsPerMetreY = 0;
  uint32_t coloursUsed = 0;
  uint32_t masks[3] = {};
};

[[nodiscard]] Result ReadHeaderBytes(core::Stream* stream, ParsedHeader* out) {
  uint8_t bytes[kWindowsHeaderEnd + kMaskBytes] = {};
  const size_t leading = kFileHeaderBytes + 4;
  if (SeekFromStart(stream, 0) != kOk) return kErrUnexpectedEnd;
  size_t got = stream->read(stream, bytes, leading);
  core::ByteCursor magic(bytes, got);
  if (got >= 2 && magic.U16Le() != kBmpMagic) return kErrSourceFlavor;
  if (got < leading) return kErrUnexpectedEnd;

  core::ByteCursor file(bytes, leading);
  if (file.U16Le() != kBmpMagic) return kErrSourceFlavor;
  file.Skip(8);  // file size and the reserved words mean nothing to a reader
  out->pixelOffset = file.U32Le();
  out->headerSize = file.U32Le();

  if (out->headerSize == kCoreHeaderBytes) {
    if (ReadExact(stream, bytes + leading, kOs2HeaderEnd - leading) != kOk)
      return kErrUnexpectedEnd;
    core::ByteCursor core(bytes + leading, kOs2HeaderEnd - leading);
    // The core header's sizes are unsigned words.
    out->width = core.U16Le();
    out->height = core.U16Le();
    out->planes = core.U16Le();
    out->bitCount = core.U16Le();
    return core.ok() ? kOk : kErrUnexpectedEnd;
  }
  if (out->headerSize < kInfoHeaderBytes) return kErrSourceCorrupt;
  if (ReadExact(stream, bytes + leading, kWindowsHeaderEnd - leading) != kOk)
    return kErrUnexpectedEnd;
  core::ByteCursor info(bytes + leading, kWindowsHeaderEnd - leading);
  out->width = info.I32Le();
  out->height = info.I32Le();
  out->planes = info.U16Le();
  out->bitCount = info.U16Le();
  out->compression = info.U32Le();
  info.Skip(4);  // image size: the rows' own sizes decide
  out->pixelsPerMetreX = info.I32Le();
  out->pixelsPerMetreY = info.I32Le();
  out->coloursUsed = info.U32Le();
  if (!info.ok()) return kErrUnexpectedEnd;
  if (out->compression != kCompressionBitfields) return kOk;
  // The masks follow a 40-byte header and open the longer ones: offset 54 either way.
  if (ReadExact(stream, bytes + kWindowsHeaderEnd, kMaskBytes) != kOk) return kErrUnexpectedEnd;
  core::ByteCursor masks(bytes + kWindowsHeaderEnd, kMaskBytes);
  for (uint32_t& mask : out->masks) mask = masks.U32Le();
  return masks.ok() ? kOk : kErrUnexpectedEnd;
}

[[nodiscard]] bool MasksAre(const uint32_t (&masks)[3], const uint32_t (&expected)[3]) {
  return std::equal(std::begin(masks), std::end(masks), std::begin(expected));
}

[[nodiscard]] bool ValidBitCount(uint32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Checks sizes, depth and compression, and chooses how pixels are passed on.
[[nodiscard]] Result ValidateHeader(const ParsedHeader& parsed, BmpReaderState* state) {
  int64_t height = parsed.height;
  state->topDown = height < 0;
  if (state->topDown) height = -height;
  if (parsed.width < 1 || parsed.width > kMaxDimension || height < 1 || height > kMaxDimension) {
    return kErrSourceCorrupt;
  }
  state->width = static_cast<uint32_t>(parsed.width);
  state->height = static_cast<uint32_t>(height);
  state->planes = parsed.planes;
  state->bitCount = parsed.bitCount;
  state->compression = parsed.compression;
  state->pixelOffset = parsed.pixelOffset;
  if (!ValidBitCount(parsed.bitCount) || parsed.planes == 0 ||
      !ValidBitCount(uint32_t{parsed.planes} * parsed.bitCount)) {
    return kErrSourceCorrupt;
  }
  switch (parsed.compression) {
    case kCompressionNone:
      break;
    case kCompressionRle8:
    case kCompressionRle4:
      // Coded rows have no top-down form.
      if (state->topDown) return kErrSourceCorrupt;
      if (parsed.bitCount != (parsed.compression == kCompressionRle8 ? 8 : 4)) {
        return kErrSourceCorrupt;
      }
      break;
    case kCompressionBitfields:
      if (parsed.bitCount == 16 &&
          (MasksAre(parsed.masks, kMask555) || MasksAre(parsed.masks, kMask565))) {
        break;
      }
      if (parsed.bitCount == 32 && MasksAre(parsed.masks, kMask888)) break;
      return kErrSourceCorrupt;
    default:
      return kErrSourceCorrupt;
  }
  switch (parsed.bitCount) {
    case 16:
      state->form = parsed.compression == kCompressionBitfields && parsed.masks[1] == kMask565[1]
                        ? PixelForm::kRgb565
                        : PixelForm::kDirect16;
      break;
    case 24:
      state->form = PixelForm::kRgb24;
      break;
    case 32:
      state->form = PixelForm::kDirect32;
      break;
    default:
      state->form = PixelForm::kIndexed;
      break;
  }
  return kOk;
}

// Entries present in the file: 2^depth, fewer when the colours-used field says so or
// the pixel data begins before a whole palette.
[[nodiscard]] uint32_t StoredPaletteEntries(const ParsedHeader& parsed, uint32_t count,
                                            uint64_t paletteStart, uint32_t entryBytes) {
  uint32_t stored = count;
  if (parsed.coloursUsed > 0 && parsed.coloursUsed < count) stored = parsed.coloursUsed;
  if (parsed.pixelOffset >= paletteStart) {
    uint64_t room = (parsed.pixelOffset - paletteStart) / entryBytes;
    stored = static_cast<uint32_t>(std::min<uint64_t>(stored, room));
  }
  return stored;
}

[[nodiscard]] Result ReadPalette(ImageHeader* header, const ParsedHeader& parsed,
                                 BmpReaderState* state, uint8_t depth) {
  const uint32_t count = uint32_t{1} << depth;
  state->paletteCount = count;
  state->palette = static_cast<uint8_t*>(core::MemAlloc(3 * count));
  if (!state->palette) return kErrOutOfMemory;
  const bool os2 = state->headerKind == kHeaderKindOs2;
  const uint32_t entryBytes = os2 ? 3 : 4;
  const uint64_t paletteStart =
      os2 ? kOs2HeaderEnd : uint64_t{kFileHeaderBytes} + parsed.headerSize;
  const uint32_t stored = StoredPaletteEntries(parsed, count, paletteStart, entryBytes);
  uint8_t bytes[256 * 4];
  const size_t n = size_t{stored} * entryBytes;
  if (n > 0 && (SeekFromStart(header->stream, paletteStart) != kOk ||
                ReadExact(header->stream, bytes, n) != kOk)) {
    return kErrUnexpectedEnd;
  }
  core::ByteCursor entries(bytes, n);
  for (uint32_t i = 0; i < stored; ++i) {
    uint8_t blue = entries.U8();
    uint8_t green = entries.U8();
    uint8_t red = entries.U8();
    if (!os2) entries.Skip(1);
    state->palette[3 * i] = red;
    state->palette[3 * i + 1] = green;
    state->palette[3 * i + 2] = blue;
  }
  header->palette = state->palette;
  header->paletteBits = 8;
  header->paletteFlags = engine::kPalettePresent | engine::kPaletteFixed;
  header->firstIndex = 0;
  header->lastIndex = static_cast<uint16_t>(count - 1);
  header->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *header);
  header->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *header);
  return entries.ok() ? kOk : kErrUnexpectedEnd;
}

void SetHeaderFields(ImageHeader* header, const ParsedHeader& parsed, BmpReaderState* state,
                     uint8_t depth) {
  header->flags = engine::kHeaderRaster | engine::kHeaderYDown |
                  (state->planes > 1 ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands);
  header->width = static_cast<int32_t>(state->width);
  header->height = static_cast<int32_t>(state->height);
  header->bitsPerPixel = depth;
  header->pitchX = engine::kDefaultPitch;
  header->pitchY = engine::kDefaultPitch;
  // A negative resolution is as good as none.
  if (parsed.pixelsPerMetreX > 0) {
    header->pitchX = PitchFromPixelsPerMetre(parsed.pixelsPerMetreX);
    header->pitchY = parsed.pixelsPerMetreY > 0 ? PitchFromPixelsPerMetre(parsed.pixelsPerMetreY)
                                                : header->pitchX;
    header->flags |= engine::kHeaderPitchValid;
  }
  state->ops[0] = {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0};
  state->ops[1] = {};
  header->declaredOps = state->ops;
}

// Row sizes and the rows of one band.
[[nodiscard]] Result ComputeRowSizes(ImageHeader* header, BmpReaderState* state) {
  const auto fileRow = core::RowBytes(state->width, state->bitCount, 4);
  if (!fileRow) return kErrSourceCorrupt;
  state->fileRowBytes = static_cast<uint32_t>(*fileRow);
  const uint16_t width = static_cast<uint16_t>(state->width);
  switch (state->form) {
    case PixelForm::kIndexed:
    case PixelForm::kDirect16:
      state->bandBitsPerPixel = static_cast<uint8_t>(state->bitCount);
      break;
    case PixelForm::kRgb565:
    case PixelForm::kRgb24:
      state->bandBitsPerPixel = 24;
      break;
    case PixelForm::kDirect32:
      state->bandBitsPerPixel = 32;
      break;
  }
  state->bandRowBytes = raster::PackedRowBytes(width, state->bandBitsPerPixel);
  uint16_t maxRows = 0;
  if (Result r = raster::MaxPackedBandRows(width, state->bandBitsPerPixel,
                                           raster::kMaxBandPayloadBytes, &maxRows)) {
    return r;
  }
  const uint32_t bufferSize = header->bufferSize ? header->bufferSize : engine::kDefaultBufferSize;
  uint32_t rows = std::max<uint32_t>(1, bufferSize / state->bandRowBytes);
  rows = std::min({rows, uint32_t{maxRows}, state->height});
  state->rowsPerBand = static_cast<uint16_t>(rows);
  return kOk;
}

// --- Reader: coded rows ---

// The coded bytes [next, limit) of the stream, read through the state's input buffer.
class StreamBytes {
 public:
  StreamBytes(core::Stream* stream, uint8_t* buffer, uint32_t start, uint32_t limit)
      : stream_(stream), buffer_(buffer), next_(start), limit_(limit) {}

  bool Next(uint8_t& byte) {
    if (cursor_.remaining() == 0 && !Refill()) return false;
    byte = cursor_.U8();
    return true;
  }
  // Offset of the next byte Next hands out.
  [[nodiscard]] uint32_t Offset() const {
    return next_ - static_cast<uint32_t>(cursor_.remaining());
  }
  // True when the stream gave fewer bytes than the limit promised.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  bool Refill() {
    if (failed_ || next_ >= limit_) return false;
    const size_t want = std::min<size_t>(kRleInputBytes, limit_ - next_);
    if (SeekFromStart(stream_, next_) != kOk) {
      failed_ = true;
      return false;
    }
    const size_t got = stream_->read(stream_, buffer_, want);
    if (got < want) failed_ = true;
    if (got == 0) return false;
    cursor_ = core::ByteCursor(buffer_, got);
    next_ += static_cast<uint32_t>(got);
    return true;
  }

  core::Stream* stream_;
  uint8_t* buffer_;
  core::ByteCursor cursor_;
  uint32_t next_;
  uint32_t limit_;
  bool failed_ = false;
};

[[nodiscard]] BmpRleDepth RleDepth(const BmpReaderState* state) {
  return state->compression == kCompressionRle8 ? BmpRleDepth::k8 : BmpRleDepth::k4;
}

// One forward pass over the coded data noting where each row begins and ends, bottom
// row first. Rows the data never reaches (it ended, or a delta passed over them) stay
// empty.
[[nodiscard]] Result IndexCodedRows(ImageHeader* header, BmpReaderState* state) {
  core::Stream* stream = header->stream;
  if (stream->seek(stream, 0, core::kSeekEnd) != kOk) return kErrUnexpectedEnd;
  const core::StreamOffset end = stream->position - stream->baseOffset;
  const uint32_t fileSize =
      static_cast<uint32_t>(std::clamp<core::StreamOffset>(end, 0, core::kStreamMaxOffset));
  StreamBytes source(stream, state->rleInput, state->pixelOffset, fileSize);
  uint32_t row = state->height - 1;
  uint32_t startX = 0;
  for (uint32_t scanned = 1;; ++scanned) {
    if (scanned % kScanPollRows == 0 && Aborted(header)) return kErrUserAbort;
    RleRowEntry& entry = state->rleRows[row];
    entry.start = source.Offset();
    entry.startX = startX;
    BmpRleRowEnd rowEnd = DecodeBmpRleRow(source, RleDepth(state), {}, state->width, startX);
    entry.end = source.Offset();
    if (rowEnd.stop == BmpRleStop::kEndOfRow) {
      if (row == 0) break;
      --row;
      startX = 0;
      continue;
    }
    if (rowEnd.stop != BmpRleStop::kDelta || rowEnd.dy > row) break;
    row -= rowEnd.dy;
    startX = rowEnd.x;
  }
  return kOk;
}

[[nodiscard]] Result ReadCodedRow(ImageHeader* header, BmpReaderState* state, const uint8_t** row) {
  const RleRowEntry& entry = state->rleRows[state->nextRow];
  std::memset(state->rowBuffer, 0, state->fileRowBytes);
  if (entry.end > entry.start) {
    StreamBytes source(header->stream, state->rleInput, entry.start, entry.end);
    (void)DecodeBmpRleRow(source, RleDepth(state), {state->rowBuffer, state->fileRowBytes},
                          state->width, entry.startX);
    if (source.failed()) return kErrUnexpectedEnd;
  }
  *row = state->rowBuffer;
  return kOk;
}

// --- Reader: uncompressed rows ---

// Reads the chunk of rows that starts (top-down files) or ends (bottom-up files) with
// the next row wanted, so that the rows after it come from memory.
[[nodiscard]] Result ReadChunk(ImageHeader* header, BmpReaderState* state) {
  const uint32_t rows = std::min(state->rowsPerChunk, state->height - state->nextRow);
  const uint64_t firstFileRow =
      state->topDown ? state->nextRow : uint64_t{state->height} - state->nextRow - rows;
  const uint64_t offset = state->pixelOffset + firstFileRow * state->fileRowBytes;
  if (SeekFromStart(header->stream, offset) != kOk ||
      ReadExact(header->stream, state->chunk, size_t{rows} * state->fileRowBytes) != kOk) {
    return kErrUnexpectedEnd;
  }
  state->chunkRows = rows;
  state->chunkRowsLeft = rows;
  return kOk;
}

// The next row, top row first, as stored in the file (file row size bytes).
[[nodiscard]] Result ReadBmpRow(ImageHeader* header, BmpReaderState* state, const uint8_t** row) {
  if (state->compression == kCompressionRle8 || state->compression == kCompressionRle4) {
    Result r = ReadCodedRow(header, state, row);
    ++state->nextRow;
    return r;
  }
  if (state->chunkRowsLeft == 0) {
    if (Result r = ReadChunk(header, state)) return r;
  }
  const uint32_t index =
      state->topDown ? state->chunkRows - state->chunkRowsLeft : state->chunkRowsLeft - 1;
  --state->chunkRowsLeft;
  ++state->nextRow;
  *row = state->chunk + size_t{index} * state->fileRowBytes;
  return kOk;
}

// A file row as a band row.
void ConvertRow(const BmpReaderState* state, const uint8_t* in, uint8_t* out) {
  const uint32_t width = state->width;
  switch (state->form) {
    case PixelForm::kIndexed:
    case PixelForm::kDirect16:
    case PixelForm::kDirect32:
      std::memcpy(out, in, state->bandRowBytes);
      return;
    case PixelForm::kRgb24:
      for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
      return;
    case PixelForm::kRgb565:
      for (uint32_t x = 0; x < width; ++x, in += 2, out += 4) {
        const uint32_t v = uint32_t{in[0]} | uint32_t{in[1]} << 8;
        const uint32_t blue = v & 0x1F;
        const uint32_t green = (v >> 5) & 0x3F;
        const uint32_t red = v >> 11;
        out[0] = raster::WidenChannel(blue, 5);
        out[1] = raster::WidenChannel(green, 6);
        out[2] = raster::WidenChannel(red, 5);
      }
      return;
  }
}

[[nodiscard]] Result AllocReaderBuffers(ImageHeader* header, BmpReaderState* state) {
  state->rowBuffer = static_cast<uint8_t*>(core::MemAlloc(state->fileRowBytes));
  if (!state->rowBuffer) return kErrInsufficientMemory;
  if (state->compression == kCompressionRle8 || state->compression == kCompressionRle4) {
    state->rleRows =
        static_cast<RleRowEntry*>(core::MemAlloc(sizeof(RleRowEntry) * size_t{state->height}));
    state->rleInput = static_cast<uint8_t*>(core::MemAlloc(kRleInputBytes));
    if (!state->rleRows || !state->rleInput) return kErrInsufficientMemory;
    return IndexCodedRows(header, state);
  }
  state->rowsPerChunk = std::clamp<uint32_t>(kChunkBytes / state->fileRowBytes, 1, state->height);
  state->chunk =
      static_cast<uint8_t*>(core::MemAlloc(size_t{state->rowsPerChunk} * state->fileRowBytes));
  return state->chunk ? kOk : kErrInsufficientMemory;
}

[[nodiscard]] Result OpenReader(ImageHeader* header, BmpReaderState* state) {
  if (!header->stream) return kErrUnexpectedEnd;
  ParsedHeader parsed;
  if (Result r = ReadHeaderBytes(header->stream, &parsed)) return r;
  state->headerKind = parsed.headerSize == kCoreHeaderBytes ? kHeaderKindOs2 : kHeaderKindWindows;
  if (Result r = ValidateHeader(parsed, state)) return r;
  uint8_t depth = static_cast<uint8_t>(parsed.planes * parsed.bitCount);
  if (state->form == PixelForm::kRgb565) depth = 24;
  SetHeaderFields(header, parsed, state, depth);
  if (depth <= 8) {
    if (Result r = ReadPalette(header, parsed, state, depth)) return r;
  }
  if (Result r = ComputeRowSizes(header, state)) return r;
  return AllocReaderBuffers(header, state);
}

}  // namespace

// --- Reader entry points ---

Result OpenBmpReader(ImageHeader* srcHeader, ImageHeader*, engine::FilterDriver*) {
  auto* state = NewFilterState<BmpReaderState>();
  srcHeader->filterState = state;
  if (!state) return kErrOutOfMemory;
  state->failure = OpenReader(srcHeader, state);
  return state->failure;
}

Result ReadBmpBand(ImageHeader* srcHeader) {
  auto* state = static_cast<BmpReaderState*>(srcHeader->filterState);
  if (!state) return kErrInternal;
  if (state->failure) return state->failure;
  if (srcHeader->done) return kOk;
  auto fail = [&](Result code) { return state->failure = code; };
  if (state->planes > 1) return fail(kErrSourceCorrupt);
  if (Aborted(srcHeader)) return fail(kErrUserAbort);
  const uint32_t rows =
      std::min<uint32_t>(state->rowsPerBand, state->height - state->rowsDelivered);
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{rows} * state->bandRowBytes;
  auto* payload = static_cast<uint8_t*>(core::OpFileAllocItem(core::kOpPackedBand, payloadBytes));
  if (!payload) return fail(kErrInsufficientMemory);
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(state->rowsDelivered);
  band.width = static_cast<uint16_t>(state->width);
  band.rows = static_cast<uint16_t>(rows);
  band.bitsPerPixel = state->bandBitsPerPixel;
  Result result = raster::WritePackedBandHeader(band, {payload, payloadBytes});
  for (uint32_t i = 0; i < rows && result == kOk; ++i) {
    const uint8_t* row = nullptr;
    result = ReadBmpRow(srcHeader, state, &row);
    if (result == kOk) {
      ConvertRow(state, row, payload + raster::kBandHeaderBytes + size_t{i} * state->bandRowBytes);
    }
  }
  if (result == kOk && core::OpFileWriteBuiltItem(srcHeader->opFile, payload) < 0) {
    result = core::OpFileGetError(srcHeader->opFile);
    if (result == kOk) result = kErrInsufficientMemory;
  }
  (void)core::OpFileFreeItem(payload);
  if (result) return fail(result);
  state->rowsDelivered += rows;
  if (state->rowsDelivered >= state->height) srcHeader->done = 1;
  return kOk;
}

Result CloseBmpReader(ImageHeader* srcHeader) {
  auto* state = static_cast<BmpReaderState*>(srcHeader->filterState);
  if (!state) return kOk;
  if (srcHeader->palette == state->palette) srcHeader->palette = nullptr;
  if (srcHeader->declaredOps == state->ops) srcHeader->declaredOps = nullptr;
  FreeBlock(state->palette);
  FreeBlock(state->chunk);
  FreeBlock(state->rleRows);
  FreeBlock(state->rleInput);
  FreeBlock(state->rowBuffer);
  FreeFilterState(state);
  srcHeader->filterState = nullptr;
  return kOk;
}

namespace {

// --- Writer: output ---

// The first failed write or seek is kept; nothing is written after it.
void NoteWriteError(BmpWriterState* state, Result code) {
  if (state->writeError == kOk) state->writeError = code;
}

void Put(BmpWriterState* state, core::Stream* stream, const void* data, size_t n) {
  if (state->writeError == kOk) NoteWriteError(state, WriteAll(stream, data, n));
}

void PutAt(BmpWriterState* state, core::Stream* stream, uint64_t offset, const void* data,
           size_t n) {
  if (state->writeError) return;
  NoteWriteError(state, SeekFromStart(stream, offset));
  Put(state, stream, data, n);
}

// Grows a MemAlloc buffer to at least n bytes; its old contents are not kept.
[[nodiscard]] bool EnsureBuffer(uint8_t** buffer, size_t* capacity, size_t n) {
  if (*capacity >= n) return true;
  FreeBlock(*buffer);
  *buffer = static_cast<uint8_t*>(core::MemAlloc(n));
  *capacity = *buffer ? n : 0;
  return *buffer != nullptr;
}

[[nodiscard]] uint8_t NormaliseDepth(uint8_t depth) {
  if (depth == 1) return 1;
  if (depth >= 2 && depth <= 4) return 4;
  if (depth >= 5 && depth <= 8) return 8;
  return 24;
}

[[nodiscard]] uint32_t PixelsPerMetre(const BmpWriterState* state, uint16_t pitch) {
  if (!state->resolution) return 0;
  return static_cast<uint32_t>(MetreConversion(engine::EffectivePitch(pitch)));
}

void BuildFileHeader(const BmpWriterState* state, const ImageHeader* header,
                     core::ByteWriter& out) {
  const uint32_t fileSize = static_cast<uint32_t>(std::min<uint64_t>(state->fileSize, UINT32_MAX));
  out.PutU16Le(kBmpMagic);
  out.PutU32Le(fileSize);
  out.PutU32Le(0);
  out.PutU32Le(state->headerBytes + state->paletteBytes);
  if (state->headerKind == kHeaderKindOs2) {
    out.PutU32Le(kCoreHeaderBytes);
    out.PutU16Le(static_cast<uint16_t>(state->width));
    out.PutU16Le(static_cast<uint16_t>(state->height));
    out.PutU16Le(1);
    out.PutU16Le(state->depth);
    return;
  }
  const uint64_t pixelBytes = state->fileSize - state->headerBytes - state->paletteBytes;
  out.PutU32Le(kInfoHeaderBytes);
  out.PutU32Le(state->width);
  out.PutU32Le(state->height);
  out.PutU16Le(1);
  out.PutU16Le(state->depth);
  out.PutU32Le(state->rleMode);
  out.PutU32Le(state->rleMode ? static_cast<uint32_t>((pixelBytes + 15) / 16 * 16) : 0);
  out.PutU32Le(PixelsPerMetre(state, header->pitchX));
  out.PutU32Le(PixelsPerMetre(state, header->pitchY));
  out.PutU32Le(state->rleMode ? state->paletteCount : 0);
  out.PutU32Le(0);
}

void WritePalette(BmpWriterState* state, core::Stream* stream) {
  uint8_t bytes[256 * 4];
  core::ByteWriter out(std::span<uint8_t>(bytes, sizeof bytes));
  for (uint32_t i = 0; i < state->paletteCount; ++i) {
    const uint8_t* entry = state->palette + 3 * i;
    out.PutU8(entry[2]);
    out.PutU8(entry[1]);
    out.PutU8(entry[0]);
    if (state->paletteEntryBytes == 4) out.PutU8(0);
  }
  Put(state, stream, bytes, out.size());
}

// --- Writer: bands ---

// Band pixels {blue, green, red, -} as the file's three bytes: four pixels (16 bytes)
// become 12 through two 64-bit loads and stores, the rest one by one.
void PixelsToBgr(const uint8_t* in, uint32_t pixels, uint8_t* out) {
  uint32_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kRgb = 0xFFFFFF;
    for (; x + 4 <= pixels; x += 4, in += 16, out += 12) {
      uint64_t first;
      uint64_t second;
      std::memcpy(&first, in, 8);
      std::memcpy(&second, in + 8, 8);
      const uint64_t low = (first & kRgb) | ((first >> 8) & (kRgb << 24)) | (second << 48);
      const auto high =
          static_cast<uint32_t>(((second >> 16) & 0xFF) | ((second >> 24) & (kRgb << 8)));
      std::memcpy(out, &low, 8);
      std::memcpy(out + 8, &high, 4);
    }
  }
  for (; x < pixels; ++x, in += 4, out += 3) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
}

// Row i of the band as this file's pixel row: its bytes, cut or zero-filled to the
// destination's band row size.
void CopyPixelRow(const BmpWriterState* state, const raster::PackedBandDesc& desc,
                  uint16_t bandWidth, uint32_t i, uint8_t* out) {
  const uint8_t* in = desc.data + size_t{i} * raster::PackedBandRowBytes(desc);
  size_t copied = 0;
  if (state->depth == 24) {
    const uint32_t pixels = std::min<uint32_t>(bandWidth, state->width);
    PixelsToBgr(in, pixels, out);
    copied = size_t{pixels} * 3;
  } else {
    copied = std::min(raster::PackedBandRowBytes(desc), state->bandRowBytes);
    std::memcpy(out, in, copied);
  }
  if (copied < state->bandRowBytes) std::memset(out + copied, 0, state->bandRowBytes - copied);
}

constexpr size_t kChunkWriteBytes = 1024 * 1024;

// Writes the rows the chunk holds, which lie together in the file.
void FlushChunk(BmpWriterState* state, core::Stream* stream) {
  if (state->chunkHeld == 0) return;
  const size_t rowBytes = state->fileRowBytes;
  const uint64_t lowestRow = uint64_t{state->height} - state->rowsWritten;
  const uint64_t offset = uint64_t{state->headerBytes} + state->paletteBytes + lowestRow * rowBytes;
  PutAt(state, stream, offset,
        state->chunk + size_t{state->chunkRows - state->chunkHeld} * rowBytes,
        size_t{state->chunkHeld} * rowBytes);
  state->chunkHeld = 0;
}

[[nodiscard]] Result WriteUncompressedRows(BmpWriterState* state, ImageHeader* header,
                                           const raster::PackedBandDesc& desc, uint16_t bandWidth,
                                           uint32_t rows) {
  const size_t rowBytes = state->fileRowBytes;
  if (!state->chunk) {
    state->chunkRows =
        static_cast<uint32_t>(std::clamp<size_t>(kChunkWriteBytes / rowBytes, 1, state->height));
    state->chunk = static_cast<uint8_t*>(core::MemAlloc(size_t{state->chunkRows} * rowBytes));
    if (!state->chunk) return kErrInsufficientMemory;
  }
  const size_t padding = rowBytes - state->bandRowBytes;
  for (uint32_t i = 0; i < rows; ++i) {
    if (state->chunkHeld == state->chunkRows) FlushChunk(state, header->stream);
    ++state->chunkHeld;
    ++state->rowsWritten;
    uint8_t* out = state->chunk + size_t{state->chunkRows - state->chunkHeld} * rowBytes;
    CopyPixelRow(state, desc, bandWidth, i, out);
    if (padding) std::memset(out + state->bandRowBytes, 0, padding);
  }
  state->fileSize += size_t{rows} * rowBytes;
  return state->writeError;
}

[[nodiscard]] Result WriteCodedRows(BmpWriterState* state, const raster::PackedBandDesc& desc,
                                    uint16_t bandWidth, uint32_t rows) {
  for (uint32_t i = 0; i < rows; ++i) {
    CopyPixelRow(state, desc, bandWidth, i, state->rowBuffer);
    std::span<const uint8_t> row(state->rowBuffer, state->bandRowBytes);
    std::span<uint8_t> codes(state->codeBuffer, state->codeBufferBytes);
    const size_t length = state->rleMode == kCompressionRle8
                              ? EncodeBmpRle8Row(row.first(state->width), codes)
                              : EncodeBmpRle4Row(row, state->width, codes);
    if (length == 0) return kErrInternal;
    Put(state, state->temp, state->codeBuffer, length);
    if (state->writeError) return state->writeError;
    state->rowLengths[state->rowsWritten++] = static_cast<uint32_t>(length);
    state->longestRow = std::max(state->longestRow, static_cast<uint32_t>(length));
    state->fileSize += length;
  }
  return kOk;
}

[[nodiscard]] bool BandDepthFits(const BmpWriterState* state, uint8_t bandBits) {
  if (state->depth == 24) return raster::StorageBits(bandBits) == 32;
  return raster::StorageBits(bandBits) == state->depth;
}

[[nodiscard]] Result WriteBand(BmpWriterState* state, ImageHeader* header, uint8_t* payload) {
  std::span<uint8_t> bytes(payload, core::OpFileItemLength(payload));
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(bytes, &band)) return r;
  if (!BandDepthFits(state, band.bitsPerPixel)) return kErrInvalidOp;
  raster::PackedBandDesc desc{};
  if (Result r = raster::InitPackedBandDesc(bytes, &desc)) return r;
  // Rows beyond the picture's height have no place in the file.
  const uint32_t rows = std::min<uint32_t>(band.rows, state->height - state->rowsWritten);
  if (rows == 0) return kOk;
  if (state->rleMode) return WriteCodedRows(state, desc, band.width, rows);
  return WriteUncompressedRows(state, header, desc, band.width, rows);
}

// Appends the coded rows bottom row first, then the end-of-bitmap code.
[[nodiscard]] Result CopyCodedRows(BmpWriterState* state, core::Stream* out) {
  core::Stream* temp = state->temp;
  uint8_t* buffer = static_cast<uint8_t*>(core::MemAlloc(std::max<uint32_t>(state->longestRow, 2)));
  if (!buffer) return kErrInsufficientMemory;
  uint64_t rowEnd = 0;
  for (uint32_t i = 0; i < state->rowsWritten; ++i) rowEnd += state->rowLengths[i];
  NoteWriteError(state, SeekFromStart(out, uint64_t{state->headerBytes} + state->paletteBytes));
  for (uint32_t i = state->rowsWritten; i-- > 0 && !state->writeError;) {
    const uint32_t length = state->rowLengths[i];
    rowEnd -= length;
    Result r = SeekFromStart(temp, rowEnd);
    if (r == kOk) r = ReadExact(temp, buffer, length);
    if (r) {
      NoteWriteError(state, r);
      break;
    }
    Put(state, out, buffer, length);
  }
  Put(state, out, kEndOfBitmapCode, sizeof kEndOfBitmapCode);
  state->fileSize += sizeof kEndOfBitmapCode;
  FreeBlock(buffer);
  return state->writeError;
}

[[nodiscard]] Result PrepareRle(BmpWriterState* state) {
  state->rowLengths = static_cast<uint32_t*>(core::MemAlloc(sizeof(uint32_t) * state->height));
  if (!state->rowLengths) return kErrInsufficientMemory;
  if (!EnsureBuffer(&state->rowBuffer, &state->rowBufferBytes, state->bandRowBytes) ||
      !EnsureBuffer(&state->codeBuffer, &state->codeBufferBytes, MaxBmpRleRowBytes(state->width))) {
    return kErrInsufficientMemory;
  }
  return core::OpenTempFileStream(&state->temp, core::kStreamWrite | core::kStreamCreate, false);
}

[[nodiscard]] Result PreparePalette(BmpWriterState* state, ImageHeader* src, ImageHeader* dst) {
  state->paletteCount = uint32_t{1} << state->depth;
  state->palette = static_cast<uint8_t*>(core::MemAlloc(3 * state->paletteCount));
  if (!state->palette) return kErrOutOfMemory;
  dst->palette = state->palette;
  dst->paletteBits = 8;
  dst->paletteFlags = engine::kPalettePresent;
  // Whatever the palette step answers, the file gets the palette as it stands.
  if (src) (void)raster::BuildOutputPalette(*src, *dst);
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
  dst->firstIndex = 0;
  dst->lastIndex = static_cast<uint16_t>(state->paletteCount - 1);
  return kOk;
}

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst, bool forceRle,
                                BmpWriterState* state) {
  state->resolution =
      src && (src->flags & (engine::kHeaderRaster | engine::kHeaderPitchValid)) != 0;
  const char* flavour = dst->tags ? core::GetTag(dst->tags, kBmpFlavourKey) : nullptr;
  bool os2 = flavour && core::StrCmpNoCase(flavour, "OS/2") == 0;
  bool rle = !os2 && flavour && std::strstr(flavour, "RLE") != nullptr;
  state->depth = NormaliseDepth(dst->bitsPerPixel);
  if (forceRle && (state->depth == 4 || state->depth == 8)) {
    os2 = false;
    rle = true;
  }
  if (dst->width < 1 || dst->width > kMaxDimension || dst->height < 1 ||
      dst->height > kMaxDimension) {
    return kErrValueOutOfBounds;
  }
  state->width = static_cast<uint32_t>(dst->width);
  state->height = static_cast<uint32_t>(dst->height);
  state->headerKind = os2 ? kHeaderKindOs2 : kHeaderKindWindows;
  state->headerBytes = os2 ? kOs2HeaderEnd : kWindowsHeaderEnd;
  state->bandRowBytes =
      static_cast<uint32_t>((uint32_t{state->depth} * state->width + 15) / 16 * 2);
  state->fileRowBytes = static_cast<uint32_t>(*core::RowBytes(state->width, state->depth, 4));

  dst->bitsPerPixel = state->depth;
  dst->paletteFlags = 0;
  if (state->depth < 24) {
    if (Result r = PreparePalette(state, src, dst)) return r;
    state->paletteEntryBytes = os2 ? 3 : 4;
    state->paletteBytes = state->paletteCount * state->paletteEntryBytes;
    if (rle && state->depth == 4) state->rleMode = kCompressionRle4;
    if (rle && state->depth == 8) state->rleMode = kCompressionRle8;
  }
  state->fileSize = uint64_t{state->headerBytes} + state->paletteBytes;
  if (!state->rleMode &&
      state->fileSize + uint64_t{state->height} * state->fileRowBytes > UINT32_MAX) {
    return kErrValueOutOfBounds;
  }
  if (state->rleMode) {
    if (Result r = PrepareRle(state)) return r;
  }
  state->ops[0] = {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0};
  state->ops[1] = {};
  dst->declaredOps = state->ops;
  dst->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  // The RLE writer keeps its own tag: the engine reads the destination's options (RLEDEP,
  // RLEW, ...) under the tag again after open, and a depth read under another tag than
  // the first time would change the picture under a header and palette already written.
  if (!forceRle) std::memcpy(dst->tag, "BMP", 4);

  // A placeholder header, rewritten at close, then the palette.
  const uint8_t zeros[kWindowsHeaderEnd] = {};
  PutAt(state, dst->stream, 0, zeros, state->headerBytes);
  if (state->palette) WritePalette(state, dst->stream);
  state->fileStarted = true;
  return state->writeError;
}

[[nodiscard]] Result OpenBmpFamilyWriter(ImageHeader* src, ImageHeader* dst, bool forceRle) {
  auto* state = NewFilterState<BmpWriterState>();
  dst->filterState = state;
  if (!state) return kErrInsufficientMemory;
  if (!dst->stream) return state->failure = kErrInternal;
  state->failure = OpenWriter(src, dst, forceRle, state);
  return state->failure;
}

}  // namespace

// --- Writer entry points ---

Result OpenBmpWriter(ImageHeader* srcHeader, ImageHeader* dstHeader, engine::FilterDriver*) {
  return OpenBmpFamilyWriter(srcHeader, dstHeader, false);
}

Result OpenRleBitmapWriter(ImageHeader* srcHeader, ImageHeader* dstHeader, engine::FilterDriver*) {
  return OpenBmpFamilyWriter(srcHeader, dstHeader, true);
}

Result WriteBmpBand(ImageHeader* dstHeader) {
  auto* state = static_cast<BmpWriterState*>(dstHeader->filterState);
  if (!state) return kErrInternal;
  if (state->failure) return state->failure;
  while (void* item = core::OpFileReadItem(dstHeader->opFile)) {
    Result r = kOk;
    if (engine::OpNumber(core::OpFileItemOperator(item)) == core::kOpPackedBand) {
      r = WriteBand(state, dstHeader, static_cast<uint8_t*>(item));
      if (r == kOk && Aborted(dstHeader)) r = kErrUserAbort;
    }
    (void)core::OpFileFreeItem(item);
    if (r) return state->failure = r;
  }
  return state->failure = core::OpFileGetError(dstHeader->opFile);
}

Result CloseBmpWriter(ImageHeader* dstHeader) {
  auto* state = static_cast<BmpWriterState*>(dstHeader->filterState);
  if (!state) return kOk;
  core::Stream* stream = dstHeader->stream;
  // After a failed open there is no file to finish.
  if (stream && state->fileStarted) {
    if (state->rleMode && state->temp) (void)CopyCodedRows(state, stream);
    FlushChunk(state, stream);
    uint8_t bytes[kWindowsHeaderEnd];
    core::ByteWriter header(std::span<uint8_t>(bytes, sizeof bytes));
    BuildFileHeader(state, dstHeader, header);
    PutAt(state, stream, 0, bytes, header.size());
    if (state->writeError == kOk) {
      if (Result flushed = core::StreamFlush(stream)) state->writeError = flushed;
    }
  }
  Result result = state->writeError;
  if (state->temp) {
    Result closed = state->temp->close(state->temp);
    if (result == kOk) result = closed;
  }
  if (dstHeader->palette == state->palette) dstHeader->palette = nullptr;
  if (dstHeader->declaredOps == state->ops) dstHeader->declaredOps = nullptr;
  FreeBlock(state->palette);
  FreeBlock(state->rowLengths);
  FreeBlock(state->rowBuffer);
  FreeBlock(state->codeBuffer);
  FreeBlock(state->chunk);
  FreeFilterState(state);
  dstHeader->filterState = nullptr;
  return result;
}

engine::FilterDriver bmpReaderDriver = {OpenBmpReader, ReadBmpBand, CloseBmpReader, ""};
engine::FilterDriver bmpWriterDriver = {OpenBmpWriter, WriteBmpBand, CloseBmpWriter, ""};
engine::FilterDriver rleWriterDriver = {OpenRleBitmapWriter, WriteBmpBand, CloseBmpWriter, ""};

}  // namespace krpls::formats
