// Sun raster reader and writer.
//
// A 32-byte big-endian header (magic, width, height, depth, data length, type, map type,
// map length), an optional colour map of three planes (red, green, blue), then rows
// padded to 16 bits, top row first. 24-bit pixels are {blue, green, red}. Type 2 files
// are byte-encoded: 0x80 0 is one 0x80, 0x80 n v is n + 1 copies of v, any other byte
// itself; runs may cross row ends. Byte-encoded 24-bit files are refused. Type 3 files
// hold 24-bit pixels as {red, green, blue}; every other type is read as raw rows. The writer
// writes type 1 files, with a 768-byte map for 8 bits and none for 1 and 24 bits.
#include "formats/bitmap/sun_raster.h"

#include <algorithm>
#include <array>
#include <cstring>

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

constexpr size_t kHeaderBytes = 32;
constexpr uint32_t kMagic = 0x59A66A95;
constexpr uint32_t kTypeStandard = 1;
constexpr uint32_t kTypeByteEncoded = 2;
constexpr uint32_t kTypeRgb = 3;  // 24-bit pixels {red, green, blue}
constexpr uint8_t kRunMark = 0x80;
constexpr uint32_t kMaxSide = 65535;
constexpr size_t kWriterMapBytes = 768;
constexpr uint16_t kSunPitch = 847;
constexpr char kSunTag[4] = "SUN";

// The list ends with a {0, 0} entry, which std::size counts, so the copies made into each state
// keep their terminator.
constexpr engine::DeclaredOp kSunDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kSunDeclaredOps);

// The eight 32-bit values in file order. ReadFileHeader fills them straight from the file, so
// sides and depth stay 32 bits wide here until they have been checked; only then does SetUpReader
// narrow them.
struct SunFileHeader {
  uint32_t magic = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t length = 0;
  uint32_t type = 0;
  uint32_t mapType = 0;
  uint32_t mapLength = 0;
};

// --- Private state ---

struct SunReaderState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  // Both flags come from the one type value, so at most one of them is true.
  bool byteEncoded = false;
  bool rgbOrder = false;
  uint16_t rowsDelivered = 0;
  uint16_t rowsPerBand = 0;
  // For example a 24-bit row of width 3 has 72 bits, which makes 5 units of 16 bits or 10 bytes,
  // the last byte being pad.
  uint32_t fileRowBytes = 0;  // a row in the file, pad included
  uint32_t bandRowBytes = 0;
  // Lives in the state and not in the decoder because a run may also cross from one band into the
  // next.
  uint32_t runLeft = 0;  // copies of runValue still owed to the next row
  uint8_t runValue = 0;
  // Holds the error of a failed open, and its address goes to ReadNextBand with each band request.
  Result failure = kOk;
  // Allocated once for rowsPerBand rows and reused for each band; a shorter last band uses only
  // its front part.
  uint8_t* band = nullptr;  // header and rows of one band
  uint8_t* fileRow = nullptr;  // 24 bits: one file row
  uint8_t* palette = nullptr;
  // The image header is pointed at this copy, so it has to be detached before the state is freed.
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

// The writer keeps two results: failure takes whatever the open returned, while streamFailure
// takes only errors from writing to the stream, and that is the one the close hands back.
struct SunWriterState {
  uint8_t depth = 0;
  uint16_t width = 0;
  uint32_t fileRowBytes = 0;
  Result failure = kOk;
  Result streamFailure = kOk;
  uint8_t* row = nullptr;
  uint8_t* palette = nullptr;
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

// Null for a null header and for one without state, for instance after a refused file header or
// after a close. The cast trusts that filterState was set by this reader's own open.
SunReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<SunReaderState*>(header->filterState) : nullptr;
}

SunWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<SunWriterState*>(header->filterState) : nullptr;
}

// Bytes of one file row: padded to 16 bits.
uint32_t FileRowBytes(uint32_t width, uint32_t depth) { return (depth * width + 15) / 16 * 2; }

// A short read inside the picture is a damaged file, whatever kind of stream says so.
Result DataReadCode(Result r) { return r == kErrEndOfFile ? kErrUnexpectedEnd : r; }

// --- Reader: header and colour map ---

Result ReadFileHeader(core::Stream* stream, SunFileHeader* h) {
  uint8_t bytes[kHeaderBytes];
  // A failed read of any sort, not just a short file, is answered as "not this format", since the
  // magic could not be checked.
  if (ReadExact(stream, bytes, sizeof bytes) != kOk) return kErrSourceFlavor;
  core::ByteCursor cursor(bytes, sizeof bytes);
  h->magic = cursor.U32Be();
  h->width = cursor.U32Be();
  h->height = cursor.U32Be();
  h->depth = cursor.U32Be();
  h->length = cursor.U32Be();
  h->type = cursor.U32Be();
  h->mapType = cursor.U32Be();
  h->mapLength = cursor.U32Be();
  if (h->magic != kMagic) return kErrSourceFlavor;
  // 32-bit files are sound, of a depth not read.
  if (h->depth == 32) return kErrSourceCorrupt;
  if (h->depth != 1 && h->depth != 8 && h->depth != 24) return kErrSourceFlavor;
  // The upper limit is what lets SetUpReader store the sides in 16 bits without loss.
  if (h->width < 1 || h->width > kMaxSide || h->height < 1 || h->height > kMaxSide) {
    return kErrSourceCorrupt;
  }
  // Must be refused here: ReadSunRasterRows fills band rows directly, whereas 24-bit rows need the
  // expansion from 3 to 4 bytes a pixel that only ReadRawRows does.
  if (h->type == kTypeByteEncoded && h->depth == 24) return kErrSourceCorrupt;
  return kOk;
}

// Moves forward from the current position. The limit is tested before the cast because the offset
// handed to seek cannot hold a larger count.
Result SkipBytes(core::Stream* stream, uint64_t n) {
  if (n == 0) return kOk;
  if (n > static_cast<uint64_t>(core::kStreamMaxOffset)) return kErrUnexpectedEnd;
  return stream->seek(stream, static_cast<core::StreamOffset>(n), core::kSeekCurrent);
}

// The map's three planes into the first entries of the palette (entries beyond the
// palette are skipped), or the whole map skipped when there is no palette.
Result ReadColourMap(core::Stream* stream, const SunFileHeader& h, uint8_t* palette) {
  // A map length that is no multiple of 3 is rounded down: 770 gives 256 entries a plane, and the
  // 2 bytes left over are skipped at the end, so that the stream stands on the first row.
  const uint32_t entries = h.mapLength / 3;
  // At most 256, so a plane always fits the local buffer. A 1-bit file with a 768-byte map keeps 2
  // entries of each plane and skips 254; without a palette nothing is kept and each plane is
  // skipped whole.
  const uint32_t kept = palette ? std::min<uint32_t>(entries, 1u << h.depth) : 0;
  uint8_t plane[256];
  for (size_t component = 0; component < 3; ++component) {
    if (Result r = ReadExact(stream, plane, kept)) return DataReadCode(r);
    // Planes become interleaved triples: green (component 1) of entry 2 lands at byte 7.
    for (uint32_t i = 0; i < kept; ++i) palette[3 * i + component] = plane[i];
    if (Result r = SkipBytes(stream, entries - kept)) return r;
  }
  return SkipBytes(stream, h.mapLength - 3 * entries);
}

// 1 bit gives entry 0 white and entry 1 black and touches 6 bytes; any other depth gives a grey
// ramp and needs room for 768 bytes.
void DefaultPalette(uint8_t depth, uint8_t* palette) {
  if (depth == 1) {
    std::memset(palette, 0xFF, 3);
    std::memset(palette + 3, 0, 3);
    return;
  }
  for (size_t i = 0; i < 256; ++i) std::memset(palette + 3 * i, static_cast<int>(i), 3);
}

// Works out the row sizes and the band height, then allocates. On failure the blocks already
// allocated stay in the state, where CloseSunRasterReader frees them.
Result SetUpReader(ImageHeader* src, SunReaderState& s, const SunFileHeader& h) {
  s.width = static_cast<uint16_t>(h.width);
  s.height = static_cast<uint16_t>(h.height);
  s.depth = static_cast<uint8_t>(h.depth);
  s.byteEncoded = h.type == kTypeByteEncoded;
  s.rgbOrder = h.type == kTypeRgb;
  s.fileRowBytes = FileRowBytes(h.width, h.depth);
  s.bandRowBytes = raster::PackedRowBytes(s.width, s.depth);
  uint16_t fit = 0;
  if (Result r = raster::MaxPackedBandRows(s.width, s.depth, raster::kMaxBandPayloadBytes, &fit)) {
    return r;
  }
  // For 24 bits the width is first rounded up to a multiple of 16 pixels of 4 bytes: width 100
  // counts as 112, so 448 bytes. This figure only sets the number of rows; the allocation uses
  // bandRowBytes.
  const uint32_t sizing = s.depth == 24 ? 4 * ((uint32_t{s.width} + 15) / 16 * 16) : s.bandRowBytes;
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  // At least one row even if the buffer is smaller than a row, and never more than a band can hold
  // or the picture has. With a 64000-byte buffer and 448 bytes a row, the quotient is 142 rows.
  s.rowsPerBand = static_cast<uint16_t>(
      std::clamp<uint32_t>(buffer / sizing, 1, std::min<uint32_t>(fit, s.height)));
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * s.bandRowBytes));
  if (s.depth == 24) s.fileRow = static_cast<uint8_t*>(core::MemAlloc(s.fileRowBytes));
  if (!s.band || (s.depth == 24 && !s.fileRow)) return kErrInsufficientMemory;
  return kOk;
}

// --- Reader: bands ---

// Raw rows straight from the file into the band.
Result ReadRawRows(ImageHeader* src, SunReaderState& s, uint8_t* rows, uint16_t count) {
  core::Stream* stream = src->stream;
  // 1- and 8-bit rows are taken over unchanged, pad included, so all rows of the band come in with
  // one read that treats bandRowBytes as the file's row length.
  if (s.depth != 24) return DataReadCode(ReadExact(stream, rows, size_t{count} * s.bandRowBytes));
  for (uint16_t y = 0; y < count; ++y) {
    // A file row has 3 bytes a pixel and a band row 4, so each row goes through fileRow, which is
    // allocated for 24 bits only.
    if (Result r = ReadExact(stream, s.fileRow, s.fileRowBytes)) return DataReadCode(r);
    uint8_t* pixel = rows + size_t{y} * s.bandRowBytes;
    for (uint32_t x = 0; x < s.width; ++x, pixel += 4) {
      const uint8_t* in = s.fileRow + 3 * x;
      // Bands hold blue, green, red and a zero byte. Type 3 files store red first, so bytes 0 and
      // 2 change places.
      pixel[0] = in[s.rgbOrder ? 2 : 0];
      pixel[1] = in[1];
      pixel[2] = in[s.rgbOrder ? 0 : 2];
      pixel[3] = 0;
    }
  }
  return kOk;
}

// Decodes the rows behind the space kept for the band header, then writes that header and appends
// the whole as one item. The stream is read in sequence without seeking, so bands can only be
// produced top to bottom.
Result ReadBand(ImageHeader* src, SunReaderState& s) {
  // The last band takes what is left: 100 rows at 32 a band give 32, 32, 32 and 4.
  const uint16_t rows = std::min<uint16_t>(s.rowsPerBand, s.height - s.rowsDelivered);
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{rows} * s.bandRowBytes;
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  const std::span<uint8_t> rowBytes(data, payloadBytes - raster::kBandHeaderBytes);
  // The byte decoder finds its run state again through src->filterState, so the open must have
  // attached the state before.
  Result r = s.byteEncoded ? ReadSunRasterRows(src, rowBytes, s.bandRowBytes)
                           : ReadRawRows(src, s, data, rows);
  if (r != kOk) return r;
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(s.rowsDelivered);
  band.width = s.width;
  band.rows = rows;
  band.bitsPerPixel = s.depth;
  if (Result w = raster::WritePackedBandHeader(band, {s.band, payloadBytes})) return w;
  if (Result w = WriteOpItem(src, engine::GraphicalOp::PackedBand, s.band, payloadBytes)) return w;
  // Advanced only once the item has been appended, so the count covers delivered rows alone.
  s.rowsDelivered = static_cast<uint16_t>(s.rowsDelivered + rows);
  if (s.rowsDelivered >= s.height) src->done = 1;
  return kOk;
}

// --- Writer ---

uint8_t NormaliseDepth(unsigned depth) {
  // Rounds up to a power of two first: 4 stays 4 and becomes 8, 16 stays 16 and becomes 24. A
  // depth of 0 leaves the loop at 1 and counts as 1 bit.
  unsigned rounded = 1;
  while (rounded < depth) rounded <<= 1;
  if (rounded == 1) return 1;
  return rounded <= 8 ? 8 : 24;
}

// Puts the fields in the order ReadFileHeader takes them. The depth and row size in the state must
// be set before; pad bytes count towards the data length, so an 8-bit picture of 5 by 2 has rows
// of 6 bytes and a length of 12.
void BuildFileHeader(const ImageHeader* dst, const SunWriterState& s,
                     uint8_t (&bytes)[kHeaderBytes]) {
  core::ByteWriter w(std::span<uint8_t>(bytes, kHeaderBytes));
  w.PutU32Be(kMagic);
  w.PutU32Be(static_cast<uint32_t>(dst->width));
  w.PutU32Be(static_cast<uint32_t>(dst->height));
  w.PutU32Be(s.depth);
  w.PutU32Be(s.fileRowBytes * static_cast<uint32_t>(dst->height));
  w.PutU32Be(kTypeStandard);
  w.PutU32Be(s.depth == 8 ? 1 : 0);
  w.PutU32Be(s.depth == 8 ? kWriterMapBytes : 0);
}

// 8 bits: the output palette, its black and white wherever they landed. 1 bit: the file
// has no map and is read as 0 white, 1 black, so that is the palette.
Result SetUpWriterPalette(const ImageHeader* src, ImageHeader* dst, SunWriterState& s) {
  // 6 bytes for 1 bit, 768 for 8 bits. OpenWriter does not call this for 24 bits, which has no
  // palette.
  s.palette = static_cast<uint8_t*>(core::MemAlloc(3 * (size_t{1} << s.depth)));
  if (!s.palette) return kErrOutOfMemory;
  if (s.depth == 1) {
    SetIndexedPalette(dst, s.palette, 1, engine::kPalettePresent | engine::kPaletteFixed);
    DefaultPalette(1, s.palette);
    dst->whiteIndex = 0;
    dst->blackIndex = 1;
    return kOk;
  }
  SetIndexedPalette(dst, s.palette, 8);
  const Result r = raster::BuildOutputPalette(*src, *dst);
  // A palette fixed by the filter is an accepted outcome here, not an error.
  if (r != kOk && r != raster::kPaletteFixedByFilter) return r;
  // Both searches look through the destination's palette, so they have to follow its building.
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
  return kOk;
}

// Turns interleaved triples into three planes of 256 bytes, the reverse of ReadColourMap: green of
// entry 2 moves from byte 7 to byte 258. It reads 256 entries, so it is for 8 bits only.
Result WriteColourMap(ImageHeader* dst, const SunWriterState& s) {
  uint8_t map[kWriterMapBytes];
  for (size_t i = 0; i < 256; ++i) {
    for (size_t component = 0; component < 3; ++component) {
      map[component * 256 + i] = s.palette[3 * i + component];
    }
  }
  return WriteAll(dst->stream, map, sizeof map);
}

// The order matters: the depth decides the row size and the palette, and the palette must be
// complete before the map is written behind the file header.
Result OpenWriter(ImageHeader* src, ImageHeader* dst, SunWriterState& s) {
  s.depth = NormaliseDepth(dst->bitsPerPixel);
  s.width = static_cast<uint16_t>(dst->width);
  s.fileRowBytes = FileRowBytes(s.width, s.depth);
  std::copy(std::begin(kSunDeclaredOps), std::end(kSunDeclaredOps), s.declaredOps);
  dst->bitsPerPixel = s.depth;
  dst->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  std::memcpy(dst->tag, kSunTag, sizeof kSunTag);
  dst->declaredOps = s.declaredOps;
  dst->paletteBits = 8;
  dst->paletteFlags = 0;
  s.row = static_cast<uint8_t*>(core::MemAlloc(s.fileRowBytes));
  if (!s.row) return kErrInsufficientMemory;
  if (s.depth != 24) {
    if (Result r = SetUpWriterPalette(src, dst, s)) return r;
  }
  uint8_t bytes[kHeaderBytes];
  BuildFileHeader(dst, s, bytes);
  Result r = WriteAll(dst->stream, bytes, sizeof bytes);
  if (r == kOk && s.depth == 8) r = WriteColourMap(dst, s);
  // Only a write error gets here; the memory and palette errors above return without touching
  // streamFailure, so the close does not report them.
  if (r != kOk) s.streamFailure = r;
  return r;
}

}  // namespace

// --- Reader entry points ---

Result ReadSunRasterRows(ImageHeader* src, std::span<uint8_t> band, uint32_t rowBytes) {
  SunReaderState* s = ReaderState(src);
  if (!s || rowBytes == 0) return kErrInternal;
  core::Stream* stream = src->stream;
  // Only whole rows are decoded; a remainder of the band shorter than rowBytes is left as it was.
  for (size_t at = 0; at + rowBytes <= band.size(); at += rowBytes) {
    uint8_t* row = band.data() + at;
    uint32_t filled = 0;
    while (filled < rowBytes) {
      if (s->runLeft == 0) {
        const int byte = ReadByte(stream);
        // A negative value is the read's error code, not data.
        if (byte < 0) return DataReadCode(byte);
        s->runValue = static_cast<uint8_t>(byte);
        // Covers a plain byte and also the pair 0x80 0, where runValue already holds the 0x80 to
        // be put out once.
        s->runLeft = 1;
        if (byte == kRunMark) {
          const int count = ReadByte(stream);
          if (count < 0) return DataReadCode(count);
          if (count > 0) {
            const int value = ReadByte(stream);
            if (value < 0) return DataReadCode(value);
            s->runValue = static_cast<uint8_t>(value);
            // 0x80 3 0x41 gives four bytes of 0x41; the longest run is 256.
            s->runLeft = static_cast<uint32_t>(count) + 1;
          }
        }
      }
      // Cuts the run at the row's end: with 10 copies owed and 3 bytes free, 3 are written and 7
      // stay in runLeft for the next row or the next call.
      const uint32_t n = std::min(s->runLeft, rowBytes - filled);
      std::memset(row + filled, s->runValue, n);
      filled += n;
      s->runLeft -= n;
    }
  }
  return kOk;
}

Result OpenSunRasterReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  // Cleared before anything can fail, so that a close after a refused file header finds no state
  // and returns at once.
  src->filterState = nullptr;
  src->done = 0;
  SunFileHeader h;
  if (Result r = ReadFileHeader(src->stream, &h)) return r;
  auto* s = NewFilterState<SunReaderState>();
  if (!s) return kErrOutOfMemory;
  // Attached before the remaining steps, so whatever they allocate before failing can be freed by
  // the close.
  src->filterState = s;
  const auto depth = static_cast<uint8_t>(h.depth);
  if (depth != 24) {
    s->palette = static_cast<uint8_t*>(core::MemAlloc(3 * (size_t{1} << depth)));
    if (!s->palette) return s->failure = kErrOutOfMemory;
    // A map with fewer entries than the depth allows leaves the rest black: 30 bytes of map fill
    // entries 0 to 9.
    std::memset(s->palette, 0, 3 * (size_t{1} << depth));
  }
  Result r = kOk;
  if (h.mapType == 0) {
    // Bytes announced with map type 0 are still stepped over, as the rows start behind them. Any
    // other map type is read as three colour planes.
    r = SkipBytes(src->stream, h.mapLength);
    if (s->palette) DefaultPalette(depth, s->palette);
  } else {
    r = ReadColourMap(src->stream, h, s->palette);
  }
  if (r == kOk) r = SetUpReader(src, *s, h);
  if (r != kOk) return s->failure = r;

  std::copy(std::begin(kSunDeclaredOps), std::end(kSunDeclaredOps), s->declaredOps);
  src->width = s->width;
  src->height = s->height;
  src->bitsPerPixel = depth;
  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  src->pitchX = kSunPitch;
  src->pitchY = kSunPitch;
  std::memcpy(src->tag, kSunTag, sizeof kSunTag);
  src->declaredOps = s->declaredOps;
  src->paletteBits = 8;
  src->paletteFlags = 0;
  if (s->palette) {
    SetIndexedPalette(src, s->palette, depth);
    // The palette must already be attached, because the search runs on the source header.
    src->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *src);
    src->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *src);
  }
  return kOk;
}

Result ReadSunRasterBand(ImageHeader* src) {
  SunReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDelivered >= s->height,
                      [&] { return ReadBand(src, *s); });
}

Result CloseSunRasterReader(ImageHeader* src) {
  SunReaderState* s = ReaderState(src);
  if (!s) return kOk;
  // The image header still refers to the palette and the operator list, so the links are dropped
  // before the memory goes.
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->band);
  FreeBlock(s->fileRow);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

Result OpenSunRasterWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  // Tested before OpenWriter narrows the width to 16 bits.
  if (!SidesFitSixteenBits(dst)) return kErrSourceCorrupt;
  auto* s = NewFilterState<SunWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  const Result r = OpenWriter(src, dst, *s);
  s->failure = r;
  return r;
}

// Despite the name it serves all three depths. The band's depth is checked before the first row is
// written, so a refused band puts nothing into the stream.
Result WriteSunRgbRows(ImageHeader* dst, std::span<const uint8_t> payload) {
  SunWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  if (raster::StorageBits(band.bitsPerPixel) != raster::StorageBits(s->depth)) return kErrInvalidOp;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  // The step between rows comes from the band's own width, which may differ from the file's:
  // surplus pixels on the right are dropped, missing ones stay zero.
  const size_t bandRow = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  // Clearing once is enough, since each row of the band overwrites the same bytes and the pad
  // behind them is never touched.
  std::memset(s->row, 0, s->fileRowBytes);
  for (uint16_t y = 0; y < band.rows; ++y) {
    const uint8_t* in = data + y * bandRow;
    if (s->depth == 24) {
      const uint16_t pixels = std::min(band.width, s->width);
      // Drops the fourth byte of each band pixel and keeps the order blue, green, red.
      for (uint16_t x = 0; x < pixels; ++x) std::memcpy(s->row + 3 * size_t{x}, in + 4 * size_t{x}, 3);
    } else {
      std::memcpy(s->row, in, std::min<size_t>(bandRow, s->fileRowBytes));
    }
    if (Result r = WriteAll(dst->stream, s->row, s->fileRowBytes)) return s->streamFailure = r;
  }
  return kOk;
}

Result WriteSunRasterBand(ImageHeader* dst) {
  SunWriterState* s = WriterState(dst);
  return WriteBandsKeepingFailure(dst, s, core::kOpPackedBand, [&](std::span<const uint8_t> band) {
    return WriteSunRgbRows(dst, band);
  });
}

Result CloseSunRasterWriter(ImageHeader* dst) {
  SunWriterState* s = WriterState(dst);
  if (!s) return kOk;
  // Taken out first, because the state that holds it is freed below. A second close finds no state
  // and returns 0.
  const Result result = s->streamFailure;
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeBlock(s->row);
  FreeBlock(s->palette);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver sunRasterReaderDriver = {OpenSunRasterReader, ReadSunRasterBand,
                                              CloseSunRasterReader, ""};
engine::FilterDriver sunRasterWriterDriver = {OpenSunRasterWriter, WriteSunRasterBand,
                                              CloseSunRasterWriter, ""};

}  // namespace krpls::formats
