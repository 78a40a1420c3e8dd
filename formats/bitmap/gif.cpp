// GIF reader.
//
// Reads GIF87a and GIF89a files (89a with warning 8): every image is a page of packed
// bands at the depth of its colour table (3 as 4-bit pixels, 5 to 7 as 8-bit ones).
// Code data is decoded byte by byte through the shared LZW decoder; a band that fills up
// inside a sub-block, inside the codes one byte completed or inside a code's string
// resumes there in the next call. Interlaced images go through a temp file. Extensions
// (graphic control, comments, plain text, applications) are skipped.
//
// Refused: images of width or height 0 and code sizes outside 2..8. A code size that
// does not match the table's depth is read, indices past the table taken as 0.
#include "formats/bitmap/gif.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/lzw.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/conversion_status.h"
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

constexpr size_t kSignatureBytes = 6;
constexpr size_t kScreenBytes = 13;  // signature, screen size, flags, background, aspect
constexpr size_t kDescriptorBytes = 9;
constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kTrailer = 0x3B;              // ';'
constexpr uint8_t kColourTableFlag = 0x80;
constexpr uint8_t kInterlacedFlag = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;
constexpr int kMinCodeSize = 2;
constexpr int kMaxCodeSize = 8;
constexpr size_t kMaxSubBlockBytes = 255;

constexpr size_t kStringBytes = core::kLzwTableSize;
constexpr size_t kPaletteBytes = 3 * 256;
constexpr uint16_t kGifPitch = 846;
constexpr uint16_t kGifHeaderFlags =
    engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
constexpr size_t kPageGeometryBytes = 8;

constexpr engine::DeclaredOp kGifDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::EndPage), 0},
    {engine::MakeOpWord(engine::GraphicalOp::Palette), 0},
    {0, 0},
};

// --- Private state ---

struct GifReaderState {
  bool firstImage;  // the first descriptor has been read
  bool nextImage;   // the current image is complete; the next call reads on
  uint8_t* globalPalette;
  uint16_t backgroundIndex;
  uint8_t globalDepth;
  bool interlaced;
  uint16_t rowsDone;   // rows of the current image delivered
  core::Stream* temp;  // an interlaced image's rows, in stored order

  // The current image.
  uint16_t width;
  uint16_t height;
  uint8_t pixelBits;  // 1, 2, 4 or 8
  uint8_t lastIndex;  // the colour table's last entry
  uint32_t stride;    // a band row
  uint32_t rowBytes;  // a row without padding
  uint16_t rowsPerBand;

  // Where decoding stands: the sub-block, the codes its current byte completed and the
  // string of the code being placed, so a band can end anywhere inside them.
  core::LzwDecoder decoder;
  uint8_t block[kMaxSubBlockBytes];
  uint16_t blockCount;
  uint16_t blockIndex;
  uint16_t codeCount;
  uint16_t codeIndex;
  uint8_t* string;
  uint16_t stringLength;
  uint16_t stringPosition;
  bool dataEnded;        // the block terminator has been read
  uint32_t x;            // next pixel of the row being placed
  uint32_t rowsDecoded;  // rows of the current image placed
  uint8_t* row;          // interlaced: the row being placed

  uint8_t* palette;
  Result failure;
  engine::DeclaredOp declaredOps[std::size(kGifDeclaredOps)];
};

GifReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<GifReaderState*>(header->filterState) : nullptr;
}

// --- Palettes ---

// The entry nearest to the inverse of the white entry.
void SetBlackIndex(ImageHeader* header) {
  const engine::Rgb white = raster::PaletteEntry(header->palette, header->whiteIndex);
  header->blackIndex = raster::FindNearestPaletteIndex(
      {static_cast<uint8_t>(255 - white.red), static_cast<uint8_t>(255 - white.green),
       static_cast<uint8_t>(255 - white.blue)},
      *header);
}

// A background index beyond the table counts as 0.
uint16_t CheckedBackground(uint16_t index, uint8_t depth) {
  return index < (1u << depth) ? index : 0;
}

// --- Sub-blocks and code data ---

Result SkipBytes(core::Stream* stream, size_t n) {
  if (n == 0) return kOk;
  return stream->seek(stream, static_cast<core::StreamOffset>(n), core::kSeekCurrent);
}

// Data sub-blocks up to and including the terminator. The end of the file ends them too.
Result SkipSubBlocks(core::Stream* stream) {
  for (;;) {
    const int count = ReadByte(stream);
    if (count == kErrEndOfFile || count == 0) return kOk;
    if (count < 0) return count;
    if (Result r = SkipBytes(stream, static_cast<size_t>(count))) return r;
  }
}

Result NextSubBlock(core::Stream* stream, GifReaderState& s) {
  const int count = ReadByte(stream);
  if (count < 0) return count;
  s.blockIndex = 0;
  s.blockCount = 0;
  if (count == 0) {
    s.dataEnded = true;
    return kOk;
  }
  if (Result r = ReadExact(stream, s.block, static_cast<size_t>(count))) return r;
  s.blockCount = static_cast<uint16_t>(count);
  return kOk;
}

// Where decoded rows go: the rows of the band being filled, or (band NULL) the row
// buffer, which each finished row leaves for the temp file.
struct RowSink {
  uint8_t* band = nullptr;
  uint16_t rowsWanted = 0;
  uint16_t rowsFilled = 0;
};

uint8_t* SinkRow(GifReaderState& s, const RowSink& sink) {
  return sink.band ? sink.band + size_t{sink.rowsFilled} * s.stride : s.row;
}

Result TempWriteCode(Result r) {
  return r == kErrShortWrite || r == kErrDiskFull || r == kErrEndOfFile ? kErrTempDiskSpace : r;
}

Result FinishRow(GifReaderState& s, RowSink& sink) {
  ++sink.rowsFilled;
  ++s.rowsDecoded;
  if (sink.band) return kOk;
  const Result r = WriteAll(s.temp, s.row, s.rowBytes);
  std::memset(s.row, 0, s.rowBytes);
  return TempWriteCode(r);
}

// Places what is left of the current string; *full once the sink has its rows or the
// image is complete (the rest of the string is dropped then).
Result PlaceString(GifReaderState& s, RowSink& sink, bool* full) {
  uint8_t* row = SinkRow(s, sink);
  while (s.stringPosition < s.stringLength) {
    // An index past the table counts as 0, as a background index past it does.
    uint8_t value = s.string[s.stringPosition++];
    if (value > s.lastIndex) value = 0;
    if (s.pixelBits == 8) {
      row[s.x] = value;
    } else {
      const uint32_t bit = s.x * s.pixelBits;
      row[bit >> 3] |= static_cast<uint8_t>(value << (8 - s.pixelBits - (bit & 7)));
    }
    if (++s.x < s.width) continue;
    s.x = 0;
    if (Result r = FinishRow(s, sink)) return r;
    if (s.rowsDecoded >= s.height || sink.rowsFilled >= sink.rowsWanted) {
      *full = true;
      return kOk;
    }
    row = SinkRow(s, sink);
  }
  return kOk;
}

// Decodes until the sink has its rows, the image is complete or the data has ended
// (the rows not reached stay as they are: zero; a file that ends before a whole row is
// refused).
Result DecodeGifImage(ImageHeader* header, GifReaderState& s, RowSink& sink) {
  if (s.rowsDecoded >= s.height) return kOk;
  for (;;) {
    bool full = false;
    if (Result r = PlaceString(s, sink, &full)) return r;
    if (full) return kOk;
    if (s.codeIndex < s.codeCount) {
      const uint16_t code = s.decoder.decodedCodes[s.codeIndex++];
      const uint16_t length = core::LzwStringLength(s.decoder, code);
      if (length == 0 || length > kStringBytes) return kErrSourceCorrupt;
      core::LzwExpandCode(s.decoder, code, s.string);
      s.stringLength = length;
      s.stringPosition = 0;
      continue;
    }
    if (s.blockIndex < s.blockCount) {
      s.decoder.inputByte = s.block[s.blockIndex++];
      const int codes = core::LzwDecodeByte(s.decoder);
      if (codes < 0) return kErrSourceCorrupt;
      s.codeCount = static_cast<uint16_t>(codes);
      s.codeIndex = 0;
      continue;
    }
    if (s.dataEnded) return kOk;
    if (Aborted(header)) return kErrUserAbort;
    if (Result r = NextSubBlock(header->stream, s)) {
      if (r != kErrEndOfFile) return r;
      // The file ends inside the code data: the rows decoded stand, the rest stay zero.
      s.dataEnded = true;
      s.blockCount = s.blockIndex = 0;
      return DataEndedEarly(header, s.rowsDecoded, s.height, r);
    }
    // A terminator before the last row ends the image's data just as the file's end does.
    if (s.dataEnded) return DataEndedEarly(header, s.rowsDecoded, s.height, kErrSourceCorrupt);
  }
}

// After the image's last pixel: the rest of its code data, whatever codes it holds. The
// current sub-block was read whole.
Result SkipRestOfImageData(core::Stream* stream, GifReaderState& s) {
  s.blockCount = s.blockIndex = 0;
  if (s.dataEnded) return kOk;
  s.dataEnded = true;
  return SkipSubBlocks(stream);
}

void CloseTemp(GifReaderState& s) {
  if (s.temp) (void)s.temp->close(s.temp);
  s.temp = nullptr;
}

// Decodes a whole interlaced image into the temp file, rows unpadded in stored order.
Result SetUpGifInterlace(ImageHeader* header, GifReaderState& s) {
  CloseTemp(s);
  if (Result r =
          core::OpenTempFileStream(&s.temp, core::kStreamWrite | core::kStreamCreate, false)) {
    return r;
  }
  FreeBlock(s.row);
  s.row = static_cast<uint8_t*>(core::MemAlloc(s.rowBytes));
  if (!s.row) return kErrInsufficientMemory;
  RowSink sink;
  sink.rowsWanted = s.height;
  if (Result r = DecodeGifImage(header, s, sink)) return r;
  return SkipRestOfImageData(header->stream, s);
}

// --- Image descriptors ---

Result ReadColourTable(core::Stream* stream, uint8_t* palette, uint8_t depth) {
  return ReadExact(stream, palette, size_t{3} << depth);
}

// The code size need not match the table's depth: encoders code at 8 bits always, or
// at the fewest bits the indices used need.
bool CodeSizeFits(int codeSize) {
  return codeSize >= kMinCodeSize && codeSize <= kMaxCodeSize;
}

// The descriptor after its separator, the colour table and the code size: the header
// takes the image's geometry and palette.
Result ReadImage(ImageHeader* header, GifReaderState& s) {
  uint8_t bytes[kDescriptorBytes];
  if (Result r = ReadExact(header->stream, bytes, sizeof bytes)) return r;
  core::ByteCursor cursor(bytes, sizeof bytes);
  const uint16_t left = cursor.U16Le();
  const uint16_t top = cursor.U16Le();
  const uint16_t width = cursor.U16Le();
  const uint16_t height = cursor.U16Le();
  const uint8_t flags = cursor.U8();
  // Band coordinates are 16-bit: the image must end inside that space.
  if (width == 0 || height == 0 || uint32_t{left} + width > 0xFFFF ||
      uint32_t{top} + height > 0xFFFF) {
    return kErrSourceCorrupt;
  }

  const bool local = flags & kColourTableFlag;
  const uint8_t depth = local ? static_cast<uint8_t>((flags & kTableSizeMask) + 1) : s.globalDepth;
  if (local) {
    if (Result r = ReadColourTable(header->stream, s.palette, depth)) return r;
  } else {
    std::memcpy(s.palette, s.globalPalette, kPaletteBytes);
  }
  SetIndexedPalette(header, s.palette, depth);
  if (local) {
    const engine::Rgb background = raster::PaletteEntry(s.globalPalette, s.backgroundIndex);
    header->whiteIndex = raster::FindNearestPaletteIndex(background, *header);
  } else {
    header->whiteIndex = s.backgroundIndex;
  }
  SetBlackIndex(header);

  s.interlaced = flags & kInterlacedFlag;
  const int codeSize = ReadByte(header->stream);
  if (codeSize < 0) return codeSize;
  if (!CodeSizeFits(codeSize)) return kErrSourceCorrupt;

  header->originX = static_cast<int16_t>(left);
  header->originY = static_cast<int16_t>(top);
  header->width = width;
  header->height = height;
  s.width = width;
  s.height = height;
  s.pixelBits = static_cast<uint8_t>(raster::StorageBits(depth));
  s.lastIndex = static_cast<uint8_t>((1u << depth) - 1);
  s.stride = raster::PackedRowBytes(width, depth);
  s.rowBytes = (uint32_t{width} * s.pixelBits + 7) / 8;
  uint16_t fit = 0;
  if (Result r = raster::MaxPackedBandRows(width, depth, raster::kMaxBandPayloadBytes, &fit)) {
    return r;
  }
  const uint32_t buffer = header->bufferSize ? header->bufferSize : engine::kDefaultBufferSize;
  s.rowsPerBand = static_cast<uint16_t>(std::clamp<uint32_t>(buffer / s.stride, 1, fit));

  if (Result r = core::LzwDecoderInit(s.decoder, 1 << codeSize)) {
    return r == kErrNoMemoryBlock ? kErrInsufficientMemory : kErrSourceCorrupt;
  }
  s.blockCount = s.blockIndex = 0;
  s.codeCount = s.codeIndex = 0;
  s.stringLength = s.stringPosition = 0;
  s.dataEnded = false;
  s.x = 0;
  s.rowsDecoded = 0;
  s.rowsDone = 0;
  return s.interlaced ? SetUpGifInterlace(header, s) : kOk;
}

// Scans blocks up to the next image (read into the header) or the end of the file.
Result ReadGifImageDescriptor(ImageHeader* header, GifReaderState& s) {
  core::Stream* stream = header->stream;
  for (;;) {
    const int byte = ReadByte(stream);
    if (byte < 0) return byte;
    switch (byte) {
      case kTrailer:
        header->done = 1;
        return kOk;
      case kExtensionIntroducer: {
        const int label = ReadByte(stream);
        if (label < 0) return label;
        const int count = ReadByte(stream);
        if (count < 0) return count;
        if (count == 0) break;
        if (Result r = SkipBytes(stream, static_cast<size_t>(count))) return r;
        if (Result r = SkipSubBlocks(stream)) return r;
        break;
      }
      case kImageSeparator:
        return ReadImage(header, s);
      default:
        if (!s.firstImage) return kErrSourceFlavor;
        header->done = 1;
        return kOk;
    }
  }
}

// --- Bands ---

// The next image's geometry and palette, or the end of the document.
Result StartNextImage(ImageHeader* header, GifReaderState& s) {
  s.nextImage = false;
  const Result r = ReadGifImageDescriptor(header, s);
  if (r == kErrUserAbort) return r;
  if (r != kOk) header->done = 1;
  if (header->done) return WriteOpItem(header, engine::GraphicalOp::Nop, nullptr, 0);
  uint8_t geometry[kPageGeometryBytes];
  core::ByteWriter w(std::span<uint8_t>(geometry, sizeof geometry));
  w.PutU16Le(s.width);
  w.PutU16Le(s.height);
  w.PutI16Le(header->originX);
  w.PutI16Le(header->originY);
  if (Result e = WriteOpItem(header, engine::GraphicalOp::EndPage, geometry, sizeof geometry)) {
    return e;
  }
  return WriteOpItem(header, engine::GraphicalOp::Palette, s.palette,
                     size_t{3} << header->bitsPerPixel);
}

// Rows of an interlaced image from the temp file; a file cut short leaves zero rows.
Result ReadInterlacedRows(GifReaderState& s, uint8_t* rows, uint16_t count) {
  for (uint16_t y = 0; y < count; ++y) {
    const uint32_t stored = GifStoredRow(uint32_t{s.rowsDone} + y, s.height);
    if (Result r = SeekFromStart(s.temp, uint64_t{stored} * s.rowBytes)) return r;
    const Result r = ReadExact(s.temp, rows + size_t{y} * s.stride, s.rowBytes);
    if (r == kErrEndOfFile) return kOk;
    if (r == kErrShortWrite || r == kErrDiskFull) return kErrTempDiskSpace;
    if (r != kOk) return r;
  }
  return kOk;
}

Result DeliverBand(ImageHeader* header, GifReaderState& s) {
  const uint16_t rows =
      std::min<uint16_t>(s.rowsPerBand, static_cast<uint16_t>(s.height - s.rowsDone));
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{rows} * s.stride;
  auto* item = static_cast<uint8_t*>(
      core::OpFileAllocItem(engine::MakeOpWord(engine::GraphicalOp::PackedBand), payloadBytes));
  if (!item) return kErrInsufficientMemory;
  raster::PackedBandHeader band;
  band.x0 = header->originX;
  band.firstRow = static_cast<int16_t>(header->originY + s.rowsDone);
  band.width = s.width;
  band.rows = rows;
  band.bitsPerPixel = header->bitsPerPixel;
  Result r = raster::WritePackedBandHeader(band, {item, payloadBytes});
  uint8_t* data = item + raster::kBandHeaderBytes;
  if (r == kOk && s.interlaced) {
    r = ReadInterlacedRows(s, data, rows);
  } else if (r == kOk) {
    RowSink sink;
    sink.band = data;
    sink.rowsWanted = rows;
    r = DecodeGifImage(header, s, sink);
  }
  if (core::OpFileWriteBuiltItem(header->opFile, item) < 0 && r == kOk) {
    r = core::OpFileGetError(header->opFile);
    if (r == kOk) r = kErrInsufficientMemory;
  }
  (void)core::OpFileFreeItem(item);
  s.rowsDone = static_cast<uint16_t>(s.rowsDone + rows);
  if (s.rowsDone < s.height) return r;
  if (!s.interlaced && r == kOk) r = SkipRestOfImageData(header->stream, s);
  s.nextImage = true;
  CloseTemp(s);
  s.rowsDone = 0;
  return r;
}

void FillGreyRamp(uint8_t* palette, uint8_t depth) {
  const auto last = static_cast<uint16_t>((1u << depth) - 1);
  std::memset(palette, 0, 3);
  std::memset(palette + 3 * size_t{last}, 0xFF, 3);
  raster::InterpolatePaletteRange({palette, size_t{3} << depth}, 0, last);
}

}  // namespace

// --- Entry points ---

Result OpenGifReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrSourceFlavor;
  src->filterState = nullptr;
  src->done = 0;
  uint8_t bytes[kScreenBytes];
  const size_t got = src->stream->read(src->stream, bytes, sizeof bytes);
  if (got < kSignatureBytes) return EndOfDataCode(src->stream->error);
  if (std::memcmp(bytes, "GIF8", 4) != 0 || bytes[5] != 'a') return kErrSourceFlavor;
  if (got < sizeof bytes) return EndOfDataCode(src->stream->error);
  if (bytes[4] != '7') (void)engine::AddConversionNotice(src->status, kWarnGifText, 1);
  core::ByteCursor cursor(bytes + kSignatureBytes, sizeof bytes - kSignatureBytes);
  const uint16_t screenWidth = cursor.U16Le();
  const uint16_t screenHeight = cursor.U16Le();
  const uint8_t screenFlags = cursor.U8();
  const uint8_t background = cursor.U8();

  auto* s = NewFilterState<GifReaderState>();
  if (!s) return kErrOutOfMemory;
  src->filterState = s;
  s->palette = static_cast<uint8_t*>(core::MemAlloc(kPaletteBytes));
  s->globalPalette = static_cast<uint8_t*>(core::MemAlloc(kPaletteBytes));
  if (!s->palette || !s->globalPalette) return kErrOutOfMemory;
  s->string = static_cast<uint8_t*>(core::MemAlloc(kStringBytes));
  if (!s->string) return kErrInsufficientMemory;
  std::copy(std::begin(kGifDeclaredOps), std::end(kGifDeclaredOps), s->declaredOps);

  const auto depth = static_cast<uint8_t>((screenFlags & kTableSizeMask) + 1);
  s->globalDepth = depth;
  s->backgroundIndex = CheckedBackground(background, depth);
  src->width = screenWidth;
  src->height = screenHeight;
  src->flags = kGifHeaderFlags;
  src->pitchX = src->pitchY = kGifPitch;
  src->declaredOps = s->declaredOps;
  SetIndexedPalette(src, s->palette, depth);
  src->whiteIndex = s->backgroundIndex;
  if (screenFlags & kColourTableFlag) {
    if (Result r = ReadColourTable(src->stream, s->palette, depth)) return r;
    SetBlackIndex(src);
  } else {
    FillGreyRamp(s->palette, depth);
    src->blackIndex = static_cast<uint16_t>(src->lastIndex - src->whiteIndex);
  }
  std::memcpy(s->globalPalette, s->palette, kPaletteBytes);

  if (Result r = ReadGifImageDescriptor(src, *s)) return r;
  // A file without images still has to describe a picture.
  if (src->done && (screenWidth == 0 || screenHeight == 0)) return kErrSourceCorrupt;
  s->firstImage = true;
  return kOk;
}

Result ReadGifBand(ImageHeader* src) {
  GifReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  if (src->done) return kOk;
  const Result r = s->nextImage ? StartNextImage(src, *s) : DeliverBand(src, *s);
  if (r != kOk) {
    s->failure = r;
    src->done = 1;
  }
  return r;
}

Result CloseGifReader(ImageHeader* src) {
  GifReaderState* s = ReaderState(src);
  if (!s) return kOk;
  DetachFromState(src, s->palette, s->declaredOps);
  CloseTemp(*s);
  core::LzwDecoderFree(s->decoder);
  FreeBlock(s->row);
  FreeBlock(s->string);
  FreeBlock(s->globalPalette);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

engine::FilterDriver gifReaderDriver = {OpenGifReader, ReadGifBand, CloseGifReader, ""};

}  // namespace krpls::formats
