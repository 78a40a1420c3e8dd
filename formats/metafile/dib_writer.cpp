/*
 * Works out the size of the whole metafile before the first row arrives, so rows and the end
 * record can be written by seeking to known positions. Opening settles the depth, orders the
 * palette, fixes the bitmap size and writes everything ahead of the pixels. The figures it leaves
 * in the state on the destination's filterState drive the row and close steps. Calls must run
 * open, rows, close, on a seekable stream where the metafile starts at position 0, because offsets
 * are counted from the stream's start.
 */
#include "formats/metafile/dib_writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/wmf_records.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint16_t kDibFlags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
constexpr uint16_t kObjectCount = 10;
constexpr size_t kPaletteRecordExtraBytes = 28;  // CREATEPALETTE beyond its entries, SELECT, REALIZE

// The length is bounded by the array, so a tag that fills it without a terminating zero is still
// read correctly.
std::string TagOf(const ImageHeader* header) {
  return std::string(header->tag, strnlen(header->tag, sizeof header->tag));
}

// Screening (halftone or dither) must work at the final size, so the bitmap is made at it.
bool PairUsesScreening(const ImageHeader* src, const ImageHeader* dst) {
  const std::string key = TagOf(src) + TagOf(dst) + raster::kOptionColourProcessing;
  const char* value = core::GetTag(dst->tags, key.c_str());
  return value && (core::StrCmpNoCase(value, "HALF") == 0 || core::StrCmpNoCase(value, "DITH") == 0);
}

// The bitmap at the source's own resolution: the output-size keys set aside while the
// size is computed again.
Result NaturalBitmapSize(ImageHeader* src, ImageHeader* dst) {
  // The values are copied into strings before the tags are removed, so restoring them does not
  // rely on the pointers GetTag returned. The tags go back whether or not the computation
  // succeeds, but the width and height in the request stay at zero.
  const std::string keys[2] = {TagOf(dst) + engine::kOptionWidth, TagOf(dst) + engine::kOptionHeight};
  std::string saved[2];
  bool had[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (const char* v = core::GetTag(dst->tags, keys[i].c_str())) {
      had[i] = true;
      saved[i] = v;
      (void)core::SetTag(dst->tags, keys[i].c_str(), nullptr);
    }
  }
  if (dst->request) {
    dst->request->width = 0.0;
    dst->request->height = 0.0;
  }
  const Result r = engine::ReadSizeRequestTags(src, dst);
  for (int i = 0; i < 2; ++i) {
    if (had[i]) (void)core::SetTag(dst->tags, keys[i].c_str(), saved[i].c_str());
  }
  return r;
}

void SwapEntries(uint8_t* palette, uint16_t a, uint16_t b) {
  for (int c = 0; c < 3; ++c) std::swap(palette[3 * a + c], palette[3 * b + c]);
}

std::vector<engine::Rgb> PaletteColours(const ImageHeader* dst, uint16_t count) {
  std::vector<engine::Rgb> colours(count);
  for (uint16_t i = 0; i < count && dst->palette; ++i) {
    colours[i] = {dst->palette[3 * i], dst->palette[3 * i + 1], dst->palette[3 * i + 2]};
  }
  return colours;
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, DibWriterState* s) {
  // Taken before NaturalBitmapSize can overwrite them. These sizes become the window extent and
  // the target rectangle, while the bitmap may keep its own: a 100 x 50 bitmap with 200 x 100
  // requested is stored as 100 x 50 and stretched twofold on playback.
  const int32_t requestedWidth = dst->width;
  const int32_t requestedHeight = dst->height;

  uint8_t depth = DibDepthOf(dst->bitsPerPixel);
  const std::string maxKey = TagOf(dst) + kDibMaxDepthOption;
  const int32_t maxDepth = core::GetTagInt(dst->tags, maxKey.c_str());
  // Any nonzero limit leaves the palette records out, even one that does not lower the depth. When
  // it does lower it, 16 gives 8, 6 gives 4 and 3 gives 1.
  const bool paletteRecords = maxDepth == 0;
  // A lower limit that is no metafile depth takes the next one below it.
  if (maxDepth > 0 && maxDepth < depth) depth = maxDepth >= 8 ? 8 : (maxDepth >= 4 ? 4 : 1);
  dst->bitsPerPixel = depth;
  s->depth = depth;

  if (depth < 24) {
    if (Result r = BuildDibPalette(src, dst); r != kOk) return r;
    SetIndexedPalette(dst, dst->palette, depth);
    // White goes to entry 0 first, then black is searched for again, because the first swap may
    // have moved it. With black at 0 and white at 15, the first swap sends black to 15, and the
    // second search finds it there and brings it to 1.
    SwapEntries(dst->palette, raster::FindNearestPaletteIndex({255, 255, 255}, *dst), 0);
    SwapEntries(dst->palette, raster::FindNearestPaletteIndex({0, 0, 0}, *dst), 1);
    // The indices name the entries that now hold black and white.
    dst->whiteIndex = dst->firstIndex = 0;
    dst->blackIndex = 1;
  } else {
    dst->paletteFlags = 0;
  }

  if (!PairUsesScreening(src, dst)) {
    if (Result r = NaturalBitmapSize(src, dst); r != kOk) return r;
  }
  // The records below carry the bitmap size in 16-bit words, so larger values would be cut by the
  // casts. The limit also keeps the image size within 32 bits: 32767 x 32767 at 24 bits is 98304 *
  // 32767 = 3221127168 bytes.
  if (dst->width <= 0 || dst->height <= 0 || dst->width > INT16_MAX || dst->height > INT16_MAX) {
    return kErrSourceCorrupt;
  }
  s->bitmapWidth = dst->width;
  s->bitmapHeight = dst->height;

  s->colourCount = depth < 24 ? static_cast<uint16_t>(1u << depth) : 0;
  s->colourEntryBytes = depth < 24 ? 4 : 0;
  s->bitsPerRow = static_cast<uint32_t>(s->bitmapWidth) * depth;
  s->rowWords = static_cast<uint16_t>((s->bitsPerRow + 15) / 16);
  s->rowBytes = static_cast<uint16_t>(s->rowWords * 2);
  s->dibRowBytes = wmf::DibRowBytes(static_cast<uint32_t>(s->bitmapWidth), depth);
  const uint32_t imageBytes = s->dibRowBytes * static_cast<uint32_t>(s->bitmapHeight);
  const uint32_t tableBytes = 4u * s->colourCount;
  // The 68 bytes are the record head (6), the raster operation (4), nine parameter words (18) and
  // the bitmap header (40). For 100 x 50 at 24 bits, rows take 300 bytes, the record (15000 + 68)
  // / 2 = 7534 words and the file 38 + 15068 + 6 = 15112 bytes.
  const uint32_t stretchWords = (tableBytes + imageBytes + 68) / 2;
  const bool withPalette = depth < 24 && paletteRecords;
  const uint32_t paletteBytes = withPalette ? tableBytes + kPaletteRecordExtraBytes : 0;
  s->fileSize = static_cast<uint32_t>(kDibHeaderBlockBytes) + paletteBytes + 2 * stretchWords + 6;
  // The first row to arrive belongs last in the file, just ahead of the 6-byte end record. In the
  // 100 x 50 example that is 15112 - 6 - 300 = 14806, and the fiftieth row lands at 106, right
  // after the bitmap header.
  s->nextRowPosition = s->fileSize - 6 - s->dibRowBytes;

  core::ByteWriter block(std::span<uint8_t>(s->headerBlock, sizeof s->headerBlock));
  // The bitmap record is the largest one, since it holds the same colour table as the palette
  // record plus a longer fixed part.
  wmf::PutMetaHeader(block, {.sizeWords = s->fileSize / 2, .objects = kObjectCount,
                             .maxRecordWords = stretchWords});
  wmf::PutRecord(block, wmf::kSetWindowExt,
                 {static_cast<uint16_t>(requestedHeight), static_cast<uint16_t>(requestedWidth)});
  wmf::PutRecord(block, wmf::kSetWindowOrg,
                 {static_cast<uint16_t>(dst->originY), static_cast<uint16_t>(dst->originX)});

  std::vector<uint8_t> head(s->headerBlock, s->headerBlock + sizeof s->headerBlock);
  core::ByteWriter out(head);
  const std::vector<engine::Rgb> colours = PaletteColours(dst, s->colourCount);
  if (withPalette) {
    wmf::PutCreatePalette(out, colours, 1);
    wmf::PutRecord(out, wmf::kSelectPalette, {0});
    wmf::PutRecord(out, wmf::kRealizePalette, {});
  }
  wmf::PutRecordHead(out, stretchWords, wmf::kStretchDib);
  out.PutU32Le(wmf::kRopSourceCopy);
  // Metafile parameters are stored in reverse order of the call: colour usage, source height,
  // width, y and x, then target height, width, y and x.
  for (uint16_t w : {uint16_t{0}, static_cast<uint16_t>(s->bitmapHeight),
                     static_cast<uint16_t>(s->bitmapWidth), uint16_t{0}, uint16_t{0},
                     static_cast<uint16_t>(requestedHeight), static_cast<uint16_t>(requestedWidth),
                     uint16_t{0}, uint16_t{0}}) {
    out.PutU16Le(w);
  }
  wmf::PutBitmapInfoHeader(out, {.width = s->bitmapWidth,
                                 .height = s->bitmapHeight,
                                 .bitsPerPixel = depth,
                                 .imageBytes = imageBytes,
                                 .xPelsPerMetre = wmf::kPixelsPerMetre300Dpi,
                                 .yPelsPerMetre = wmf::kPixelsPerMetre300Dpi,
                                 // The table's size said outright: libwmf places the bits
                                 // after biClrUsed entries and misreads a 0 there.
                                 .coloursUsed = s->colourCount});
  wmf::PutDibColourTable(out, colours);
  if (!out.ok()) return kErrInsufficientMemory;
  const Result r = WriteAll(dst->stream, head.data(), head.size());
  s->started = r == kOk;
  return r;
}

// One band row as the DIB row: cut or padded to its bytes; 24-bit pixels lose their
// fourth byte.
void PackRow(const DibWriterState* s, const uint8_t* row, size_t available, uint8_t bandBits,
             std::vector<uint8_t>& dibRow) {
  // The buffer is reused for each row, so it is cleared to keep the previous row out of the
  // padding and of any short row. Five 24-bit pixels fill 15 of 16 bytes and leave the last at
  // zero.
  std::fill(dibRow.begin(), dibRow.end(), 0);
  if (s->depth == 24) {
    const size_t step = bandBits == 24 ? 3 : 4;
    const size_t pixels = std::min<size_t>(static_cast<size_t>(s->bitmapWidth), available / step);
    for (size_t x = 0; x < pixels; ++x) std::memcpy(&dibRow[3 * x], row + step * x, 3);
    return;
  }
  // Indexed pixels are copied as packed, so the band must already have the file's depth.
  std::memcpy(dibRow.data(), row, std::min<size_t>(available, dibRow.size()));
}

}  // namespace

uint8_t DibDepthOf(unsigned bitsPerPixel) {
  if (bitsPerPixel <= 1) return 1;
  if (bitsPerPixel <= 4) return 4;
  if (bitsPerPixel <= 8) return 8;
  return 24;
}

Result BuildDibPalette(ImageHeader* src, ImageHeader* dst) {
  // Needs bitsPerPixel already lowered to the file's depth: 8 bits give 768 bytes. The block is
  // attached before it is filled, so FreeDibPalette can release it even if the fill fails.
  const size_t bytes = size_t{3} << dst->bitsPerPixel;
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!palette) return kErrOutOfMemory;
  std::memset(palette, 0, bytes);
  dst->palette = palette;
  dst->paletteBits = 8;
  dst->paletteFlags = engine::kPalettePresent;
  const Result r = raster::BuildOutputPalette(*src, *dst);
  return r == raster::kPaletteFixedByFilter ? kOk : r;
}

void FreeDibPalette(ImageHeader* dst) {
  if (dst->bitsPerPixel < 24) FreeBlock(dst->palette);
}

Result OpenDibWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* /*self*/) {
  auto* s = NewFilterState<DibWriterState>();
  if (!s) return kErrOutOfMemory;
  // Attached before anything in OpenWriter can fail, so CloseDibWriter can free it after a failed
  // open; started is then still false and nothing is written.
  dst->filterState = s;
  s->declaredOps[0] = {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0};
  dst->declaredOps = s->declaredOps;
  dst->flags = kDibFlags;
  dst->done = 0;
  return OpenWriter(src, dst, s);
}

Result WriteDibRows(ImageHeader* dst) {
  auto* s = static_cast<DibWriterState*>(dst->filterState);
  if (!s) return kOk;
  std::vector<uint8_t> dibRow(s->dibRowBytes);
  return WriteBandItems(dst, core::kOpPackedBand, [&](std::span<const uint8_t> band) -> Result {
    if (band.size() < raster::kBandHeaderBytes) return kOk;
    core::ByteCursor head(band);
    head.Skip(4);
    const uint16_t width = head.U16Le();
    const uint16_t rows = head.U16Le();
    const uint8_t bits = head.U8();
    const size_t bandRowBytes = raster::PackedRowBytes(width, bits);
    const uint8_t* data = band.data() + raster::kBandHeaderBytes;
    const size_t dataBytes = band.size() - raster::kBandHeaderBytes;
    for (uint16_t y = 0; y < rows && s->rowsWritten < s->bitmapHeight; ++y) {
      const size_t at = size_t{y} * bandRowBytes;
      // A band holding fewer bytes than its row count promises ends here; a partial last row is
      // still used and padded.
      if (at >= dataBytes) break;
      PackRow(s, data + at, std::min(bandRowBytes, dataBytes - at), bits, dibRow);
      Result r = SeekFromStart(dst->stream, s->nextRowPosition);
      if (r == kOk) r = WriteAll(dst->stream, dibRow.data(), dibRow.size());
      if (r != kOk) return r;
      // After the last row this unsigned position may wrap below zero; the rowsWritten test in the
      // loop keeps it from being used.
      s->nextRowPosition -= s->dibRowBytes;
      ++s->rowsWritten;
    }
    return kOk;
  });
}

Result CloseDibWriter(ImageHeader* dst) {
  auto* s = static_cast<DibWriterState*>(dst->filterState);
  Result r = kOk;
  if (s && s->started) {
    std::vector<uint8_t> eof;
    core::ByteWriter out(eof);
    wmf::PutEof(out);
    // The place is fixed by the file size, not by the rows received, so the end record lands
    // correctly even if fewer rows came.
    r = SeekFromStart(dst->stream, s->fileSize - eof.size());
    if (r == kOk) r = WriteAll(dst->stream, eof.data(), eof.size());
    if (r == kOk) r = SeekFromStart(dst->stream, 0);
    if (r == kOk) r = WriteAll(dst->stream, s->headerBlock, sizeof s->headerBlock);
    // Rewriting the header block left the stream near its start; this puts it at the end of the
    // metafile.
    if (r == kOk) r = SeekFromStart(dst->stream, s->fileSize);
  }
  if (s) {
    FreeDibPalette(dst);
    // The declared list lives inside the state, so the destination is detached from it before the
    // state is freed.
    DetachFromState(dst, nullptr, s->declaredOps);
    FreeFilterState(s);
    dst->filterState = nullptr;
  }
  return r;
}

engine::FilterDriver dibWriterDriver = {OpenDibWriter, WriteDibRows, CloseDibWriter, ""};

}  // namespace krpls::formats
