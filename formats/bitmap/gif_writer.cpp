// GIF writer.
//
// Writes GIF87a files of 1 to 8 bits per pixel: one image, or with <tag>MPAGE "ON" one
// image per page, each with a local colour table, the logical screen growing to the
// largest image. Rows wait in a temp file (in the four-pass order with <tag>INT "ON")
// until the image's last row has arrived; the image is then coded through the shared LZW
// encoder into 255-byte sub-blocks. No extension blocks are written.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/lzw.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/gif.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr char kSignature[] = "GIF87a";
// The array also holds a closing zero, so its size is 7. The 6 is also the offset of the screen
// width, to which CloseGifWriter seeks back.
constexpr size_t kSignatureBytes = 6;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kScreenFlags = 0xF0;  // global table, 8-bit colour resolution, not sorted
constexpr uint8_t kLocalTableFlag = 0x80;
constexpr uint8_t kInterlacedFlag = 0x40;
constexpr size_t kMaxSubBlockBytes = 255;
constexpr uint16_t kLastCode = core::kLzwTableSize - 1;
// Room for the codes of one encoder call. A row whose codes need more is coded in several calls by
// the loop in CodeRows.
constexpr size_t kCodeChunkBytes = 1024;

// Width, height and position are u16 fields in the file, so a side beyond this cannot be written.
constexpr int32_t kMaxSide = 65535;
constexpr uint8_t kMaxDepth = 8;
constexpr uint16_t kGifHeaderFlags =
    engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
constexpr char kInterlaceKey[] = "INT";
constexpr char kMultiPageKey[] = "MPAGE";
constexpr char kOn[] = "ON";

// --- Private state ---

struct GifWriterState {
  // Kept until close, even when later pages bring palettes of their own: TakePalette looks up the
  // opening background colour in it.
  uint8_t* openingPalette;  // the palette open built; the global colour table
  uint16_t openingWhite;    // also the screen's background index
  bool interlaced;
  bool multiPage;
  uint16_t screenWidth;
  uint16_t screenHeight;
  core::Stream* temp;  // the current image's rows, in coding order
  uint8_t subBlock[kMaxSubBlockBytes];
  // Below 255 whenever EmitGifCodeBits returns kOk, as a full sub-block goes out at once. The rest
  // waits for the next call.
  uint16_t subBlockCount;
  // Either the same block as openingPalette or one of its own, so every free compares the two
  // pointers first.
  uint8_t* palette;  // the current palette
  uint8_t* packedRow;
  uint8_t* pixels;     // one byte per pixel of the row being coded
  // Stays 0 while the buffers are being replaced, so a failed allocation leaves no width that they
  // seem to serve.
  size_t rowCapacity;  // pixels of the widest image the two row buffers serve
  core::LzwEncoder encoder;
  // Set once the screen and the global table are out. Without it close neither adds the trailer
  // nor goes back to the screen size.
  bool headerWritten;
  // The first failure of open or of a band call. Later band calls return it at once and take no
  // more items.
  Result failure;
  Result streamFailure;  // a failed write, which close reports again
  engine::DeclaredOp declaredOps[4];
};

GifWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<GifWriterState*>(header->filterState) : nullptr;
}

// The key is the destination's tag followed by the suffix, so a tag of "GIF" and the suffix "INT"
// look up "GIFINT". The value is compared without regard to case, and a missing one counts as off.
bool OptionOn(const ImageHeader* dst, const char* suffix) {
  const std::string key = std::string(dst->tag) + suffix;
  const char* value = core::GetTag(dst->tags, key.c_str());
  return value && core::StrCmpNoCase(value, kOn) == 0;
}

// --- Palettes ---

engine::Rgb Inverse(engine::Rgb c) {
  return {static_cast<uint8_t>(255 - c.red), static_cast<uint8_t>(255 - c.green),
          static_cast<uint8_t>(255 - c.blue)};
}

// Black and white as the source names them, or plain black and white when it does not.
void ChooseOpeningIndices(const ImageHeader* src, ImageHeader* dst) {
  // The source's indices count only if they differ and both lie inside its palette: at 4 bits 15
  // is accepted and 16 is not. The depth test comes before the shifts and keeps them in range.
  const bool named = src->blackIndex != src->whiteIndex && src->palette && src->bitsPerPixel >= 1 &&
                     src->bitsPerPixel <= 8 && src->blackIndex < (1u << src->bitsPerPixel) &&
                     src->whiteIndex < (1u << src->bitsPerPixel);
  const engine::Rgb black =
      named ? raster::PaletteEntry(src->palette, src->blackIndex) : engine::Rgb{0, 0, 0};
  const engine::Rgb white =
      named ? raster::PaletteEntry(src->palette, src->whiteIndex) : engine::Rgb{255, 255, 255};
  // The search runs over the destination's palette, so that palette must be built before this is
  // called.
  dst->blackIndex = raster::FindNearestPaletteIndex(black, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex(white, *dst);
}

// A palette item between pages: the depth that holds its entries, the white entry
// nearest to the opening background.
Result TakePalette(ImageHeader* dst, GifWriterState& s, std::span<const uint8_t> payload) {
  // Three bytes make an entry: 48 bytes are 16 entries and give depth 4, 51 bytes are 17 entries
  // and give depth 5. Entries past 256 are ignored, and even a single entry gets depth 1.
  const size_t count = std::clamp<size_t>(payload.size() / 3, 1, 256);
  uint8_t depth = 1;
  while ((size_t{1} << depth) < count) ++depth;
  if (s.palette != s.openingPalette) FreeBlock(s.palette);
  s.palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!s.palette) {
    // Going back to the opening palette keeps ReleaseWriterState from freeing the old block a
    // second time.
    s.palette = s.openingPalette;
    return kErrOutOfMemory;
  }
  std::memcpy(s.palette, payload.data(), std::min(payload.size(), size_t{3} << depth));
  SetIndexedPalette(dst, s.palette, depth);
  // The opening background is carried over by colour, not by index, since the same colour may sit
  // elsewhere in the new palette. Black is then the entry nearest to the inverse of that white:
  // for 250, 250, 240 the search is for 5, 5, 15.
  dst->whiteIndex =
      raster::FindNearestPaletteIndex(raster::PaletteEntry(s.openingPalette, s.openingWhite), *dst);
  dst->blackIndex = raster::FindNearestPaletteIndex(
      Inverse(raster::PaletteEntry(s.palette, dst->whiteIndex)), *dst);
  return kOk;
}

// Operator 22: the next image gets a colour table of its own, made from the page as open
// makes the first one (a 24-bit page reduced as a single GIF of it is).
Result StartNextGifPage(ImageHeader* dst, GifWriterState& s) {
  ImageHeader* src = dst->status ? dst->status->source : nullptr;
  // Without a source there is no page to build a palette from, so the current one stays in use.
  if (!src) return kOk;
  const uint8_t depth = std::clamp<uint8_t>(dst->bitsPerPixel, 1, kMaxDepth);
  if (s.palette != s.openingPalette) FreeBlock(s.palette);
  s.palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!s.palette) {
    s.palette = s.openingPalette;
    return kErrOutOfMemory;
  }
  SetIndexedPalette(dst, s.palette, depth);
  (void)raster::BuildOutputPalette(*src, *dst);
  // Only the header's indices change here. openingWhite keeps its value, because the screen's
  // background index is already in the file.
  ChooseOpeningIndices(src, dst);
  return kOk;
}

// --- Output ---

Result Write(ImageHeader* dst, GifWriterState& s, const void* data, size_t n) {
  // The output bytes go through here so that the first failed write is kept in streamFailure,
  // where a later success cannot hide it from close.
  const Result r = WriteAll(dst->stream, data, n);
  if (r != kOk && s.streamFailure == kOk) s.streamFailure = r;
  return r;
}

Result WriteColourTable(ImageHeader* dst, GifWriterState& s, const uint8_t* palette,
                        uint8_t depth) {
  // A table has 2^depth entries of three bytes: 6 bytes at depth 1, 768 at depth 8.
  return Write(dst, s, palette, size_t{3} << depth);
}

// Failures of the temp file get a code of their own, so that they are not taken for a full disk at
// the destination. A caller that treats the end of the file specially must test for it before this
// call.
Result TempCode(Result r) {
  return r == kErrShortWrite || r == kErrDiskFull || r == kErrEndOfFile || r == kErrShortRead
             ? kErrTempDiskSpace
             : r;
}

Result OpenTemp(GifWriterState& s) {
  // Each image starts with an empty file. Rows left from the page before would otherwise show up
  // wherever the new image has no band.
  if (s.temp) (void)s.temp->close(s.temp);
  s.temp = nullptr;
  return core::OpenTempFileStream(&s.temp, core::kStreamWrite | core::kStreamCreate, false);
}

uint32_t ImageStride(const ImageHeader* dst) {
  // BufferGifBand places rows by this stride and CodeRows reads them by it, so width and depth
  // must not change between an image's first band and its last row.
  return raster::PackedRowBytes(static_cast<uint16_t>(dst->width), dst->bitsPerPixel);
}

// Row buffers for the current image, which may be wider than the pages before it.
Result SizeRowBuffers(const ImageHeader* dst, GifWriterState& s) {
  const auto width = static_cast<size_t>(dst->width);
  if (s.packedRow && width <= s.rowCapacity) return kOk;
  FreeBlock(s.packedRow);
  FreeBlock(s.pixels);
  s.rowCapacity = 0;
  // Sized for 8 bits per pixel whatever the current depth, so a deeper palette on a later page
  // needs no new buffer.
  s.packedRow = static_cast<uint8_t*>(
      core::MemAlloc(raster::PackedRowBytes(static_cast<uint16_t>(width), kMaxDepth)));
  s.pixels = static_cast<uint8_t*>(core::MemAlloc(width + 8));
  if (!s.packedRow || !s.pixels) return kErrInsufficientMemory;
  s.rowCapacity = width;
  return kOk;
}

// The band's rows into the temp file at their coding positions.
Result BufferGifBand(ImageHeader* dst, GifWriterState& s, std::span<const uint8_t> payload,
                     const raster::PackedBandHeader& band, uint16_t rows) {
  const uint32_t stride = ImageStride(dst);
  const uint32_t bandStride = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  // The payload must be known to hold the band header by now, as this unsigned subtraction would
  // wrap otherwise. All the rows the band claims are checked, even those that were cut off at the
  // image's end.
  if (size_t{band.rows} * bandStride > payload.size() - raster::kBandHeaderBytes) {
    return kErrInvalidOp;
  }
  const size_t copy = std::min(stride, bandStride);
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < rows; ++y) {
    // Band rows count from the page, stored rows from the image: with originY 10, band row 12 is
    // row 2.
    const uint32_t row = static_cast<uint32_t>(band.firstRow + y - dst->originY);
    // Interlaced, 8 rows stand in the file as 0, 4, 2, 6, 1, 3, 5, 7, so row 4 is stored at
    // position 1. CodeRows can then read straight through in either mode.
    const uint32_t stored =
        s.interlaced ? GifStoredRow(row, static_cast<uint32_t>(dst->height)) : row;
    // A band narrower than the image fills only the start of the row, and the rest must be 0
    // rather than what the previous row left. A wider band is cut by the copy length.
    std::memset(s.packedRow, 0, stride);
    std::memcpy(s.packedRow, data + size_t{y} * bandStride, copy);
    if (Result r = SeekFromStart(s.temp, uint64_t{stored} * stride)) return TempCode(r);
    if (Result r = WriteAll(s.temp, s.packedRow, stride)) return TempCode(r);
  }
  return kOk;
}

// Coded bytes into the sub-block being filled; a full one goes out.
Result EmitGifCodeBits(ImageHeader* dst, GifWriterState& s, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // With 600 bytes and an empty sub-block, two of 255 go out and 90 bytes wait. After a failure
    // the count is still 255, so no more bytes may be added to this image.
    s.subBlock[s.subBlockCount++] = bytes[i];
    if (s.subBlockCount < kMaxSubBlockBytes) continue;
    if (Aborted(dst)) return kErrUserAbort;
    const uint8_t count = kMaxSubBlockBytes;
    if (Result r = Write(dst, s, &count, 1)) return r;
    if (Result r = Write(dst, s, s.subBlock, kMaxSubBlockBytes)) return r;
    s.subBlockCount = 0;
  }
  return kOk;
}

// One row of pixels, one byte each, cut to the depth so that no value is beyond the
// code size's symbols.
void UnpackRow(const uint8_t* packed, uint16_t width, uint8_t depth, uint8_t* pixels) {
  const unsigned bits = raster::StorageBits(depth);
  const auto mask = static_cast<uint8_t>((1u << depth) - 1);
  for (uint32_t x = 0; x < width; ++x) {
    // The leftmost pixel sits in the highest bits. Stored in 4 bits, pixel 3 starts at bit 12,
    // which is byte 1 with a shift of 0. The storage width must divide 8, as a pixel is taken from
    // one byte only.
    const uint32_t bit = x * bits;
    const auto value = static_cast<uint8_t>(packed[bit >> 3] >> (8 - bits - (bit & 7)));
    pixels[x] = value & mask;
  }
}

Result CodeRows(ImageHeader* dst, GifWriterState& s) {
  const auto width = static_cast<uint16_t>(dst->width);
  const uint32_t stride = ImageStride(dst);
  uint8_t chunk[kCodeChunkBytes];
  if (Result r = SeekFromStart(s.temp, 0)) return TempCode(r);
  for (int32_t y = 0; y < dst->height; ++y) {
    // In plain order the last row is also the last in the file, so the end can be met early only
    // when interlaced: of 9 rows, row 8 sits at position 1, and if no band brought row 7, position
    // 8 was never written.
    if (Result r = ReadExact(s.temp, s.packedRow, stride)) {
      // Rows no band reached were never written: they code as 0.
      if (r != kErrEndOfFile) return TempCode(r);
      std::memset(s.packedRow, 0, stride);
    }
    UnpackRow(s.packedRow, width, dst->bitsPerPixel, s.pixels);
    size_t done = 0;
    // The encoder may stop before the row's end when the chunk is full, so it is called again with
    // the remaining pixels after the chunk has been drained.
    while (done < width) {
      const core::LzwProgress p = core::LzwEncodeBuffer(
          s.encoder, {s.pixels + done, size_t{width} - done}, {chunk, sizeof chunk}, kLastCode);
      done += p.consumed;
      if (Result r = EmitGifCodeBits(dst, s, chunk, p.produced)) return r;
    }
  }
  // The encoder still holds codes or bits after the last row. They must come out before the last
  // sub-block is closed.
  const size_t n = core::LzwEncodeFinish(s.encoder, chunk);
  return EmitGifCodeBits(dst, s, chunk, n);
}

Result EncodeGifImage(ImageHeader* dst, GifWriterState& s) {
  // The current screen size is the lower bound, so it can only grow: 640 becomes 700 for an image
  // 300 wide at x 400, and stays 640 for one that ends at 500. Close writes the final values.
  s.screenWidth = static_cast<uint16_t>(
      std::clamp<int32_t>(dst->width + dst->originX, s.screenWidth, kMaxSide));
  s.screenHeight = static_cast<uint16_t>(
      std::clamp<int32_t>(dst->height + dst->originY, s.screenHeight, kMaxSide));
  const uint8_t depth = dst->bitsPerPixel;
  uint8_t descriptor[10];
  core::ByteWriter w(std::span<uint8_t>(descriptor, sizeof descriptor));
  w.PutU8(kImageSeparator);
  w.PutU16Le(static_cast<uint16_t>(dst->originX));
  w.PutU16Le(static_cast<uint16_t>(dst->originY));
  w.PutU16Le(static_cast<uint16_t>(dst->width));
  w.PutU16Le(static_cast<uint16_t>(dst->height));
  // The low three bits hold the depth less one. An interlaced 8-bit page with its own table gives
  // 0x40 | 0x80 | 7 = 0xC7.
  w.PutU8(static_cast<uint8_t>((s.interlaced ? kInterlacedFlag : 0) |
                               (s.multiPage ? kLocalTableFlag : 0) | (depth - 1)));
  if (Result r = Write(dst, s, descriptor, sizeof descriptor)) return r;
  if (s.multiPage) {
    if (Result r = WriteColourTable(dst, s, dst->palette, depth)) return r;
  }
  // GIF has no code size below 2, so a 1-bit image is coded as if it had four symbols.
  const uint8_t codeSize = depth == 1 ? 2 : depth;
  if (Result r = Write(dst, s, &codeSize, 1)) return r;

  if (core::LzwEncoderInit(s.encoder, 1 << codeSize) != kOk) return kErrInsufficientMemory;
  s.subBlockCount = 0;
  // The clear code opens the image data, ahead of the first pixel, so that a decoder starts with
  // an empty table.
  uint8_t clear[2];
  const size_t n = core::LzwPutCode(s.encoder, s.encoder.clearCode, clear);
  Result r = EmitGifCodeBits(dst, s, clear, n);
  if (r == kOk) r = CodeRows(dst, s);
  // Freed before the result is looked at, so a failed image gives up its encoder too. The next
  // image sets up a new one.
  core::LzwEncoderFree(s.encoder);
  if (r != kOk) return r;
  // An empty sub-block must not be written here: its count of 0 would itself be the terminator,
  // and the one below would be a stray byte.
  if (s.subBlockCount > 0) {
    const auto count = static_cast<uint8_t>(s.subBlockCount);
    if (Result e = Write(dst, s, &count, 1)) return e;
    if (Result e = Write(dst, s, s.subBlock, s.subBlockCount)) return e;
    s.subBlockCount = 0;
  }
  const uint8_t terminator = 0;
  if (Result e = Write(dst, s, &terminator, 1)) return e;
  return OpenTemp(s);
}

Result TakeBand(ImageHeader* dst, GifWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  // Storage widths are compared, not depths, so a band may differ in depth as long as its pixels
  // are packed the same way.
  if (raster::StorageBits(band.bitsPerPixel) != raster::StorageBits(dst->bitsPerPixel)) {
    return kErrInvalidOp;
  }
  const int32_t imageEnd = dst->height + dst->originY;
  // A band that starts outside the image is passed over without a failure.
  if (band.firstRow < dst->originY || band.firstRow >= imageEnd) return kOk;
  // With the image ending at 100, a band of 8 rows from row 96 keeps 4.
  const auto rows = static_cast<uint16_t>(std::min<int32_t>(band.rows, imageEnd - band.firstRow));
  // Open checked the width too, but it may have changed for a later page, and the casts to u16
  // further on depend on it.
  if (dst->width < 1 || dst->width > kMaxSide) return kErrImageTooWide;
  if (Result r = SizeRowBuffers(dst, s)) return r;
  if (Result r = BufferGifBand(dst, s, payload, band, rows)) return r;
  // Reaching the last row is what ends the image, so that band must come last: rows that arrive
  // after it miss their image.
  if (band.firstRow + rows < imageEnd) return kOk;
  return EncodeGifImage(dst, s);
}

Result WriteScreen(ImageHeader* dst, GifWriterState& s) {
  const uint8_t depth = dst->bitsPerPixel;
  uint8_t bytes[kSignatureBytes + 7];
  core::ByteWriter w(std::span<uint8_t>(bytes, sizeof bytes));
  w.PutBytes(reinterpret_cast<const uint8_t*>(kSignature), kSignatureBytes);
  // A first guess from the opening image. Close overwrites these four bytes when the size of all
  // pages is known.
  w.PutU16Le(s.screenWidth);
  w.PutU16Le(s.screenHeight);
  // At depth 8 this is 0xF0 | 7 = 0xF7.
  w.PutU8(static_cast<uint8_t>(kScreenFlags | (depth - 1)));
  w.PutU8(static_cast<uint8_t>(s.openingWhite));
  w.PutU8(0);
  if (Result r = Write(dst, s, bytes, sizeof bytes)) return r;
  return WriteColourTable(dst, s, s.openingPalette, depth);
}

Result SetUpGifWriter(ImageHeader* src, ImageHeader* dst, GifWriterState& s) {
  s.interlaced = OptionOn(dst, kInterlaceKey);
  s.multiPage = OptionOn(dst, kMultiPageKey);
  s.declaredOps[0] = {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0};
  // End of page and palette items are declared only for several pages. WriteGifBand would handle
  // them in either mode.
  if (s.multiPage) {
    s.declaredOps[1] = {engine::MakeOpWord(engine::GraphicalOp::EndPage), 0};
    s.declaredOps[2] = {engine::MakeOpWord(engine::GraphicalOp::Palette), 0};
  }
  dst->declaredOps = s.declaredOps;
  dst->flags = kGifHeaderFlags;

  // A 24-bit destination is brought down to 8 bits, the deepest that GIF holds.
  const uint8_t depth = std::clamp<uint8_t>(dst->bitsPerPixel, 1, kMaxDepth);
  s.openingPalette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!s.openingPalette) return kErrOutOfMemory;
  s.palette = s.openingPalette;
  SetIndexedPalette(dst, s.openingPalette, depth);
  (void)raster::BuildOutputPalette(*src, *dst);
  ChooseOpeningIndices(src, dst);
  // Must follow ChooseOpeningIndices and come before WriteScreen, which puts it into the file as
  // the background.
  s.openingWhite = dst->whiteIndex;

  if (Result r = SizeRowBuffers(dst, s)) return r;

  s.screenWidth =
      static_cast<uint16_t>(std::clamp<int32_t>(dst->width + dst->originX, 0, kMaxSide));
  s.screenHeight =
      static_cast<uint16_t>(std::clamp<int32_t>(dst->height + dst->originY, 0, kMaxSide));
  if (Result r = WriteScreen(dst, s)) return r;
  s.headerWritten = true;
  return OpenTemp(s);
}

void ReleaseWriterState(ImageHeader* dst, GifWriterState* s) {
  // The header only borrows these pointers. They are cleared before the blocks are freed, but only
  // if they are still the writer's own.
  if (dst->palette == s->palette || dst->palette == s->openingPalette) dst->palette = nullptr;
  if (dst->declaredOps == s->declaredOps) dst->declaredOps = nullptr;
  if (s->temp) (void)s->temp->close(s->temp);
  if (s->palette != s->openingPalette) FreeBlock(s->palette);
  FreeBlock(s->openingPalette);
  FreeBlock(s->packedRow);
  FreeBlock(s->pixels);
  core::LzwEncoderFree(s->encoder);
  FreeFilterState(s);
  dst->filterState = nullptr;
}

}  // namespace

// --- Entry points ---

Result OpenGifWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  if (dst->width < 1 || dst->width > kMaxSide || dst->height < 1 || dst->height > kMaxSide) {
    return kErrImageTooWide;
  }
  auto* s = NewFilterState<GifWriterState>();
  if (!s) return kErrInsufficientMemory;
  // Attached before the set-up starts, so that close can release whatever a failed set-up left
  // behind.
  dst->filterState = s;
  const Result r = SetUpGifWriter(src, dst, *s);
  if (r != kOk) s->failure = r;
  return r;
}

Result WriteGifBand(ImageHeader* dst) {
  GifWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  for (;;) {
    if (Aborted(dst)) return s->failure = kErrUserAbort;
    // A null item means either no more items or a failed read, and the error query after the loop
    // tells the two apart. Items with other operators are freed and skipped.
    void* item = core::OpFileReadItem(dst->opFile);
    if (!item) break;
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(item),
                                           core::OpFileItemLength(item));
    Result r = kOk;
    switch (engine::OpNumber(core::OpFileItemOperator(item))) {
      case core::kOpPackedBand:
        r = TakeBand(dst, *s, payload);
        break;
      case static_cast<uint16_t>(engine::GraphicalOp::Palette):
        r = TakePalette(dst, *s, payload);
        break;
      case static_cast<uint16_t>(engine::GraphicalOp::EndPage):
        r = StartNextGifPage(dst, *s);
        break;
      default:
        break;
    }
    (void)core::OpFileFreeItem(item);
    if (r != kOk) return s->failure = r;
  }
  const Result r = core::OpFileGetError(dst->opFile);
  if (r != kOk) s->failure = r;
  return r;
}

Result CloseGifWriter(ImageHeader* dst) {
  GifWriterState* s = WriterState(dst);
  if (!s) return kOk;
  if (s->headerWritten) {
    (void)Write(dst, *s, &kTrailer, 1);
    uint8_t size[4];
    core::ByteWriter w(std::span<uint8_t>(size, sizeof size));
    w.PutU16Le(s->screenWidth);
    w.PutU16Le(s->screenHeight);
    // Taken after the trailer, so that the stream is put back at the true end of the file once the
    // size has been patched.
    const core::StreamOffset end = dst->stream->position;
    const Result seek = SeekFromStart(dst->stream, kSignatureBytes);
    if (seek != kOk && s->streamFailure == kOk) s->streamFailure = seek;
    if (seek == kOk) {
      (void)Write(dst, *s, size, sizeof size);
      (void)SeekToPosition(dst->stream, end);
    }
  }
  // Copied before the state is freed. An abort or a refused band is not repeated here, as the band
  // call has already returned it.
  const Result result = s->streamFailure;
  ReleaseWriterState(dst, s);
  return result;
}

engine::FilterDriver gifWriterDriver = {OpenGifWriter, WriteGifBand, CloseGifWriter, ""};

}  // namespace krpls::formats
