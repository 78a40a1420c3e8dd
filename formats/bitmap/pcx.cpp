// PCX reader and writer.
//
// Reader: 1-, 2-, 4- and 8-bit single-plane files and 24-bit files of three 8-bit
// planes as packed bands; files of 2, 3, 4 or 8 one-bit planes as planar bands. RLE
// runs may cross row and plane ends. The palette of an 8-bit file comes from its
// trailer, else from 768 bytes after the image data, else from the default palette of
// the resource file. Other layouts (packed 3-bit or multi-plane 2-bit, planes of more
// than one bit, 32-bit) are refused.
//
// Writer: version-5 RLE files of 1, 2, 4, 8 or 24 bits. Runs never cross a row.
#include "formats/bitmap/pcx.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/checked.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"
#include "raster/palette_maps.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kHeaderBytes = 128;
constexpr uint8_t kManufacturer = 10;
constexpr size_t kHeaderPaletteEntries = 16;
constexpr size_t kHeaderPaletteBytes = 3 * kHeaderPaletteEntries;
constexpr uint8_t kPaletteMarker = 12;
constexpr size_t kTrailerPaletteBytes = 768;
constexpr size_t kTrailerBytes = 1 + kTrailerPaletteBytes;

// A byte with both top bits set is a run count (low six bits) for the byte after it.
constexpr uint8_t kRunFlag = 0xC0;
constexpr uint8_t kRunCountMask = 0x3F;
constexpr size_t kMaxRun = 63;

constexpr uint8_t kWriterVersion = 5;
constexpr uint16_t kPaletteInfoColour = 1;
constexpr uint16_t kPaletteInfoGrey = 2;
constexpr int16_t kGreyTolerance = 5;

constexpr int32_t kMaxReaderSide = 65535;
constexpr int32_t kMaxWriterWidth = 65535;
constexpr int32_t kMaxWriterHeight = 65536;

constexpr uint16_t kPcxPitch = 847;
constexpr uint8_t kReaderPaletteFlags = 0xA8;
constexpr char kPcxTag[4] = "PCX";

// Encoded input is read in chunks of this size; the bytes not used are handed back to
// the stream after each call, so the stream stands right after the data consumed.
constexpr size_t kInputChunkBytes = 8192;

// Built-in palettes of 2- to 4-bit files of versions 0, 3 and 4 (red, green, blue).
constexpr uint8_t kBuiltInPalette2[4 * 3] = {255, 255, 255, 255, 0, 255, 0, 255, 255, 0, 0, 0};
constexpr uint8_t kBuiltInPalette3[8 * 3] = {0,   0, 0, 0,   0, 255, 0,   255, 0, 0,   255, 255,
                                             255, 0, 0, 255, 0, 255, 255, 255, 0, 255, 255, 255};
constexpr uint8_t kBuiltInPalette4[16 * 3] = {
    0, 0,   0,   0,   0,   170, 0,  170, 0,   0,   170, 170, 170, 0,   0,   170,
    0, 170, 170, 170, 0,   85,  85, 85,  170, 170, 170, 0,   0,   255, 0,   255,
    0, 0,   255, 255, 255, 0,   0,  255, 0,   255, 255, 255, 0,   255, 255, 255};

// The writer's 2-bit palette: black, cyan, magenta, white.
constexpr uint8_t kWriterPalette2[4 * 3] = {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255};

constexpr engine::DeclaredOp kPcxDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::Palette), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kPcxDeclaredOps);

struct PcxFileHeader {
  uint8_t manufacturer = 0;
  uint8_t version = 0;
  uint8_t encoding = 0;
  uint8_t bitsPerPlane = 0;
  int16_t xMin = 0;
  int16_t yMin = 0;
  int16_t xMax = 0;
  int16_t yMax = 0;
  uint8_t palette[kHeaderPaletteBytes] = {};
  uint8_t planes = 0;
  uint16_t bytesPerLine = 0;
};

// How rows reach the band.
enum class PcxLayout : uint8_t {
  kPacked,    // one plane of 1, 2, 4 or 8 bits, straight into the band row
  kDirect24,  // three 8-bit planes, interleaved into {blue, green, red, 0}
  kPlanar,    // 1-bit planes, each into its plane of the band
};

// --- Private state ---

struct PcxReaderState {
  PcxLayout layout;
  core::StreamOffset pageEnd;  // where the page's bytes end; 0: at the stream's end
  bool rle;
  uint8_t depth;
  uint8_t planes;  // planes of a file row
  uint16_t width;
  uint16_t height;
  uint16_t bytesPerLine;
  uint16_t keepBytes;     // bytes of each plane row that reach the band
  uint32_t bandRowBytes;  // a packed band row, or one plane row of a planar band
  uint16_t rowsPerBand;
  uint16_t rowsDelivered;
  bool atEnd;          // a packed file ran out: the remaining rows are zero
  Result failure;      // answered by every call after a failure
  uint8_t* band;       // payload of the band being built, sized for rowsPerBand
  uint8_t* rowBuffer;  // 24-bit: the three planes of one row
  uint8_t* input;      // chunk of file bytes and the unread part of it
  size_t inputBegin;
  size_t inputEnd;
  uint8_t runCount;  // rest of a run that crossed the end of a row
  uint8_t runValue;
  uint8_t* palette;
  engine::DeclaredOp declaredOps[kDeclaredOpCount];
};

struct PcxWriterState {
  uint16_t flags;  // kWriterGreyFlag when the palette information says grey
  uint8_t bitsPerPlane;
  uint8_t planes;
  uint8_t depth;
  uint16_t width;  // as the file's header states it
  uint16_t bytesPerLine;
  uint32_t rowBytes;  // bytes per line x planes
  uint8_t* row;       // one gathered row
  uint8_t* encoded;   // its coded form
  bool headerWritten;
  Result failure;        // answered by every call after a failure
  Result streamFailure;  // a failed write, which close reports again
  uint8_t* palette;
  engine::DeclaredOp declaredOps[kDeclaredOpCount];
};

constexpr uint16_t kWriterGreyFlag = 0x04;

// --- Small helpers ---

void SetHeaderPalette(ImageHeader* header, uint8_t* palette, uint8_t flags) {
  header->palette = palette;
  header->paletteBits = 8;
  header->paletteFlags = flags;
  header->firstIndex = 0;
  header->lastIndex = static_cast<uint16_t>((1u << header->bitsPerPixel) - 1);
  header->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *header);
  header->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *header);
}

// --- Reader: header parsing and validation ---

PcxFileHeader ParseFileHeader(const uint8_t (&bytes)[kHeaderBytes]) {
  core::ByteCursor cursor(bytes, kHeaderBytes);
  PcxFileHeader h;
  h.manufacturer = cursor.U8();
  h.version = cursor.U8();
  h.encoding = cursor.U8();
  h.bitsPerPlane = cursor.U8();
  h.xMin = cursor.I16Le();
  h.yMin = cursor.I16Le();
  h.xMax = cursor.I16Le();
  h.yMax = cursor.I16Le();
  cursor.Skip(4);  // dots per inch: the pitch is always 847
  cursor.Bytes(h.palette, kHeaderPaletteBytes);
  cursor.Skip(1);
  h.planes = cursor.U8();
  h.bytesPerLine = cursor.U16Le();
  return h;
}

struct ReaderLayout {
  PcxLayout layout = PcxLayout::kPacked;
  uint8_t depth = 0;
  uint8_t planes = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t bandRowBytes = 0;
  uint16_t keepBytes = 0;
  uint16_t rowsPerBand = 0;
};

// Packed when a plane holds 2 or 8 bits or there is one plane, planar otherwise; only
// the layouts whose rows mean what the band says are taken.
Result ChooseLayout(const PcxFileHeader& h, ReaderLayout* out) {
  const unsigned bits = h.bitsPerPlane;
  if (bits == 2 || bits == 8 || h.planes == 1) {
    if (h.planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
      out->layout = PcxLayout::kPacked;
      out->depth = static_cast<uint8_t>(bits);
      out->planes = 1;
      return kOk;
    }
    if (bits == 8 && h.planes == 3) {
      out->layout = PcxLayout::kDirect24;
      out->depth = 24;
      out->planes = 3;
      return kOk;
    }
    return kErrSourceFlavor;
  }
  const uint8_t planes = h.planes == 0 ? 1 : h.planes;
  if (bits != 1 || (planes > 4 && planes != 8)) return kErrSourceFlavor;
  out->layout = PcxLayout::kPlanar;
  out->depth = planes;
  out->planes = planes;
  return kOk;
}

// Bytes one plane row needs for its pixels.
uint32_t PlaneRowNeed(const ReaderLayout& layout) {
  switch (layout.layout) {
    case PcxLayout::kPacked:
      return static_cast<uint32_t>(*core::RowBytes(layout.width, layout.depth));
    case PcxLayout::kDirect24:
      return layout.width;
    case PcxLayout::kPlanar:
      break;
  }
  return static_cast<uint32_t>(*core::RowBytes(layout.width, 1));
}

Result ValidateFileHeader(const PcxFileHeader& h, uint16_t bufferSize, ReaderLayout* out) {
  if (Result r = ChooseLayout(h, out)) return r;
  if (out->depth >= 2 && out->depth <= 4 && (h.version == 1 || h.version > 5)) {
    return kErrSourceFlavor;
  }
  const int32_t width = int32_t{h.xMax} - h.xMin + 1;
  const int32_t height = int32_t{h.yMax} - h.yMin + 1;
  if (width < 1 || width > kMaxReaderSide || height < 1 || height > kMaxReaderSide) {
    return kErrSourceCorrupt;
  }
  out->width = static_cast<uint16_t>(width);
  out->height = static_cast<uint16_t>(height);
  // A padded file has longer lines than the band row (the rest is dropped); a line
  // shorter than its pixels is damage.
  if (h.bytesPerLine < PlaneRowNeed(*out)) return kErrSourceCorrupt;

  uint16_t fit = 0;
  uint32_t rowBytes = 0;
  if (out->layout == PcxLayout::kPlanar) {
    out->bandRowBytes = raster::PlanarRowBytes(out->width);
    rowBytes = out->bandRowBytes * out->planes;
    if (Result r = raster::MaxPlanarBandRows(out->width, out->planes, raster::kMaxBandPayloadBytes,
                                             &fit)) {
      return r;
    }
  } else {
    out->bandRowBytes = raster::PackedRowBytes(out->width, out->depth);
    rowBytes = out->bandRowBytes;
    if (Result r =
            raster::MaxPackedBandRows(out->width, out->depth, raster::kMaxBandPayloadBytes, &fit)) {
      return r;
    }
  }
  const uint32_t planeBandBytes =
      out->layout == PcxLayout::kDirect24 ? out->width : out->bandRowBytes;
  out->keepBytes = static_cast<uint16_t>(std::min<uint32_t>(h.bytesPerLine, planeBandBytes));
  const uint32_t buffer = bufferSize ? bufferSize : engine::kDefaultBufferSize;
  const uint32_t wanted = std::max<uint32_t>(1, buffer / rowBytes);
  out->rowsPerBand = static_cast<uint16_t>(std::min<uint32_t>(wanted, fit));
  return kOk;
}

// --- Reader: RLE decoding ---

// Reads the next chunk of file bytes; 0 or the stream's error (-256 at the end).
Result FillInput(PcxReaderState& s, core::Stream* stream) {
  size_t got = stream->read(stream, s.input, kInputChunkBytes);
  if (got == 0) return EndOfDataCode(stream->error);
  s.inputBegin = 0;
  s.inputEnd = got;
  return kOk;
}

// Hands the chunk bytes not decoded back to the stream.
Result ReturnUnreadInput(PcxReaderState& s, core::Stream* stream) {
  size_t unread = s.inputEnd - s.inputBegin;
  s.inputBegin = s.inputEnd = 0;
  if (unread == 0) return kOk;
  return stream->seek(stream, -static_cast<core::StreamOffset>(unread), core::kSeekCurrent);
}

// Decodes n bytes into out, or drops them when out is NULL. A run that goes past n is
// kept for the next call. 0 or the stream's error.
Result DecodeBytes(PcxReaderState& s, core::Stream* stream, uint8_t* out, size_t n) {
  while (n > 0) {
    if (s.runCount) {
      size_t k = std::min<size_t>(s.runCount, n);
      if (out) {
        std::memset(out, s.runValue, k);
        out += k;
      }
      s.runCount = static_cast<uint8_t>(s.runCount - k);
      n -= k;
      continue;
    }
    if (s.inputBegin == s.inputEnd) {
      if (Result r = FillInput(s, stream)) return r;
    }
    const uint8_t* in = s.input + s.inputBegin;
    const size_t limit = std::min(n, s.inputEnd - s.inputBegin);
    size_t literals = limit;
    if (s.rle) {
      literals = 0;
      while (literals < limit && in[literals] < kRunFlag) ++literals;
    }
    if (literals) {
      if (out) {
        std::memcpy(out, in, literals);
        out += literals;
      }
      s.inputBegin += literals;
      n -= literals;
      continue;
    }
    const uint8_t count = in[0] & kRunCountMask;
    ++s.inputBegin;
    if (s.inputBegin == s.inputEnd) {
      if (Result r = FillInput(s, stream)) return r;
    }
    s.runValue = s.input[s.inputBegin++];
    s.runCount = count;
  }
  return kOk;
}

// Decodes one file row: each plane's line, its first keepBytes bytes into planeOut(p).
template <typename PlaneOut>
Result DecodeRow(PcxReaderState& s, core::Stream* stream, PlaneOut planeOut) {
  for (uint8_t plane = 0; plane < s.planes; ++plane) {
    if (Result r = DecodeBytes(s, stream, planeOut(plane), s.keepBytes)) return r;
    if (Result r = DecodeBytes(s, stream, nullptr, s.bytesPerLine - s.keepBytes)) return r;
  }
  return kOk;
}

// Red, green and blue planes into band pixels {blue, green, red, 0}.
void InterleaveRgbRow(const uint8_t* planes, uint16_t width, uint8_t* pixels) {
  const uint8_t* red = planes;
  const uint8_t* green = planes + width;
  const uint8_t* blue = planes + 2 * size_t{width};
  for (uint16_t x = 0; x < width; ++x) {
    pixels[4 * size_t{x}] = blue[x];
    pixels[4 * size_t{x} + 1] = green[x];
    pixels[4 * size_t{x} + 2] = red[x];
  }
}

size_t BandPayloadBytes(const PcxReaderState& s, uint16_t rows) {
  const size_t planes = s.layout == PcxLayout::kPlanar ? s.planes : 1;
  return raster::kBandHeaderBytes + planes * rows * s.bandRowBytes;
}

Result WriteBandHeader(const PcxReaderState& s, uint16_t rows) {
  std::span<uint8_t> payload(s.band, BandPayloadBytes(s, rows));
  if (s.layout == PcxLayout::kPlanar) {
    raster::PlanarBandHeader band;
    band.firstRow = static_cast<int16_t>(s.rowsDelivered);
    band.width = s.width;
    band.rows = rows;
    band.planes = s.planes;
    return raster::WritePlanarBandHeader(band, payload);
  }
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(s.rowsDelivered);
  band.width = s.width;
  band.rows = rows;
  band.bitsPerPixel = s.depth;
  return raster::WritePackedBandHeader(band, payload);
}

// Decodes row `row` of a band of `rows` rows into its place.
Result DecodeBandRow(PcxReaderState& s, core::Stream* stream, uint16_t row, uint16_t rows) {
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  switch (s.layout) {
    case PcxLayout::kPacked: {
      uint8_t* out = data + size_t{row} * s.bandRowBytes;
      return DecodeRow(s, stream, [out](uint8_t) { return out; });
    }
    case PcxLayout::kDirect24: {
      std::memset(s.rowBuffer, 0, 3 * size_t{s.width});
      Result r = DecodeRow(s, stream,
                           [&s](uint8_t plane) { return s.rowBuffer + size_t{plane} * s.width; });
      InterleaveRgbRow(s.rowBuffer, s.width, data + size_t{row} * s.bandRowBytes);
      return r;
    }
    case PcxLayout::kPlanar:
      break;
  }
  const size_t planeBytes = size_t{rows} * s.bandRowBytes;
  uint8_t* out = data + size_t{row} * s.bandRowBytes;
  return DecodeRow(s, stream,
                   [out, planeBytes](uint8_t plane) { return out + plane * planeBytes; });
}

// Planes of a planar band laid out for `rows` rows, moved together for `kept` rows.
void ShrinkPlanarBand(PcxReaderState& s, uint16_t rows, uint16_t kept) {
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  for (uint8_t plane = 1; plane < s.planes; ++plane) {
    std::memmove(data + plane * size_t{kept} * s.bandRowBytes,
                 data + plane * size_t{rows} * s.bandRowBytes, size_t{kept} * s.bandRowBytes);
  }
}

Result AppendBand(PcxReaderState& s, ImageHeader* src, uint16_t rows) {
  if (Result r = WriteBandHeader(s, rows)) return r;
  const uint16_t op = s.layout == PcxLayout::kPlanar ? core::kOpPlanarBand : core::kOpPackedBand;
  if (core::OpFileWriteItem(src->opFile, op, s.band, BandPayloadBytes(s, rows)) < 0) {
    Result r = core::OpFileGetError(src->opFile);
    return r ? r : kErrInsufficientMemory;
  }
  return kOk;
}

// Decodes and appends the next band. A file that ends early leaves its other rows zero,
// unless it ends before its first whole row; any other failure appends the rows decoded
// so far and is returned.
Result DecodeNextBand(PcxReaderState& s, ImageHeader* src) {
  const uint16_t rows =
      std::min<uint16_t>(s.rowsPerBand, static_cast<uint16_t>(s.height - s.rowsDelivered));
  std::memset(s.band, 0, BandPayloadBytes(s, rows));
  for (uint16_t row = 0; row < rows && !s.atEnd; ++row) {
    Result r = DecodeBandRow(s, src->stream, row, rows);
    // Data that ends early leaves the band's other rows (zeroed above) as background; a
    // page without one whole row has nothing to show: refused, not written blank.
    if (r == kErrEndOfFile) {
      if (Result refused = DataEndedEarly(src, uint32_t{s.rowsDelivered} + row, s.height, r)) {
        return refused;
      }
      s.atEnd = true;
      break;
    }
    if (r == kOk) continue;
    if (row > 0) {
      if (s.layout == PcxLayout::kPlanar) ShrinkPlanarBand(s, rows, row);
      if (Result written = AppendBand(s, src, row)) return written;
    }
    return r;
  }
  if (Result r = AppendBand(s, src, rows)) return r;
  s.rowsDelivered = static_cast<uint16_t>(s.rowsDelivered + rows);
  return kOk;
}

// --- Reader: palettes ---

Result CopyHeaderPalette(const PcxFileHeader& h, uint8_t depth, uint8_t* palette) {
  const size_t bytes = 3 * (size_t{1} << depth);
  switch (h.version) {
    case 0:
    case 3:
    case 4: {
      const uint8_t* builtIn = depth == 2   ? kBuiltInPalette2
                               : depth == 3 ? kBuiltInPalette3
                                            : kBuiltInPalette4;
      std::memcpy(palette, builtIn, bytes);
      return kOk;
    }
    case 2:
    case 5:
      break;
    default:
      return kErrSourceFlavor;
  }
  if (std::any_of(h.palette, h.palette + bytes, [](uint8_t b) { return b != 0; })) {
    std::memcpy(palette, h.palette, bytes);
    return kOk;
  }
  for (size_t i = 0; i < bytes / 3; ++i) std::memset(palette + 3 * i, static_cast<int>(16 * i), 3);
  return kOk;
}

// Stream length, the stream left where it was.
Result StreamLength(core::Stream* stream, core::StreamOffset* length) {
  const core::StreamOffset here = stream->position;
  if (Result r = stream->seek(stream, 0, core::kSeekEnd)) return r;
  *length = stream->position;
  return SeekToPosition(stream, here);
}

// The 768 palette bytes after the marker. A trailer that the end of the page cuts keeps
// the entries it holds, the rest come from the default palette, and the page counts as
// one whose data ended early.
Result ReadTrailerPalette(ImageHeader* src, PcxReaderState& s, core::StreamOffset end) {
  core::Stream* stream = src->stream;
  const core::StreamOffset left = end - stream->position;
  if (left >= static_cast<core::StreamOffset>(kTrailerPaletteBytes)) {
    return ReadExact(stream, s.palette, kTrailerPaletteBytes);
  }
  uint8_t present[kTrailerPaletteBytes];
  const size_t held = left > 0 ? static_cast<size_t>(left) : 0;
  if (Result r = ReadExact(stream, present, held)) return r;
  if (Result r = raster::LoadDefaultPalette(*src)) return r;
  std::memcpy(s.palette, present, held);
  return DataEndedEarly(src, s.height, s.height, kErrEndOfFile);
}

// The palette of an 8-bit file: the trailer at the end of the stream (of the page,
// inside a DCX) when there is one; else the image is decoded here, whole, and the
// palette is what follows it.
Result ReadPalette8(ImageHeader* src, PcxReaderState& s) {
  core::Stream* stream = src->stream;
  const core::StreamOffset imageStart = stream->position;
  core::StreamOffset length = s.pageEnd;
  if (length == 0) {
    if (Result r = StreamLength(stream, &length)) return r;
  }
  if (length - static_cast<core::StreamOffset>(kTrailerBytes) >= imageStart) {
    if (Result r =
            SeekToPosition(stream, length - static_cast<core::StreamOffset>(kTrailerBytes))) {
      return r;
    }
    uint8_t marker = 0;
    Result r = ReadExact(stream, &marker, 1);
    if (r == kOk && marker == kPaletteMarker)
      r = ReadExact(stream, s.palette, kTrailerPaletteBytes);
    const bool found = r == kOk && marker == kPaletteMarker;
    if (Result back = SeekToPosition(stream, imageStart)) return back;
    if (r != kOk) return r;
    if (found) return kOk;
  }

  // Once the data has run out there is nothing after it: the zero rows still to come
  // are left to process, like those of any truncated file.
  while (!src->done && !s.atEnd) {
    if (Aborted(src)) return kErrUserAbort;
    if (Result r = ReadPcxBand(src)) return r;
  }
  src->done = 0;
  uint8_t marker = 0;
  if (!s.atEnd && ReadExact(stream, &marker, 1) == kOk) {
    if (marker == kPaletteMarker) return ReadTrailerPalette(src, s, length);
    if (length - stream->position == static_cast<core::StreamOffset>(kTrailerPaletteBytes)) {
      return ReadExact(stream, s.palette, kTrailerPaletteBytes);
    }
  }
  return raster::LoadDefaultPalette(*src);
}

Result ReadPcxPalette(const PcxFileHeader& h, ImageHeader* src, PcxReaderState& s) {
  switch (s.depth) {
    case 24:
      return kOk;
    case 1:
      std::memset(s.palette + 3, 0xFF, 3);
      return kOk;
    case 8:
      return ReadPalette8(src, s);
    default:
      return CopyHeaderPalette(h, s.depth, s.palette);
  }
}

PcxReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<PcxReaderState*>(header->filterState) : nullptr;
}

Result AllocateReaderBuffers(PcxReaderState& s) {
  s.band = static_cast<uint8_t*>(core::MemAlloc(BandPayloadBytes(s, s.rowsPerBand)));
  if (!s.band) return kErrInsufficientMemory;
  s.input = static_cast<uint8_t*>(core::MemAlloc(kInputChunkBytes));
  if (!s.input) return kErrOutOfMemory;
  if (s.layout == PcxLayout::kDirect24) {
    s.rowBuffer = static_cast<uint8_t*>(core::MemAlloc(3 * size_t{s.width}));
    if (!s.rowBuffer) return kErrOutOfMemory;
  }
  if (s.depth <= 8) {
    s.palette = static_cast<uint8_t*>(core::MemAlloc(3 * (size_t{1} << s.depth)));
    if (!s.palette) return kErrOutOfMemory;
  }
  return kOk;
}

// --- Writer: header and palette ---

struct WriterLayout {
  uint8_t depth;
  uint8_t bitsPerPlane;
  uint8_t planes;
  uint16_t flags;  // band layout the writer takes
  uint8_t paletteFlags;
};

// Above 8 bits 24; else the next of 1, 2, 4 and 8; 2 bits only when <tag>DEP is set.
uint8_t NormaliseDepth(const ImageHeader* dst) {
  const unsigned depth = dst->bitsPerPixel;
  if (depth > 8) return 24;
  if (depth <= 1) return 1;
  if (depth > 4) return 8;
  if (depth > 2) return 4;
  char key[8];
  std::memcpy(key, dst->tag, 3);
  key[3] = '\0';
  std::strcat(key, engine::kOptionDepth);
  return core::GetTagInt(dst->tags, key) != 0 ? 2 : 4;
}

WriterLayout ChooseWriterLayout(uint8_t depth) {
  const uint16_t planar = engine::kHeaderPlanarBands;
  const uint16_t packed = engine::kHeaderPackedBands;
  switch (depth) {
    case 1:
      return {1, 1, 1, planar, engine::kPalettePresent | engine::kPaletteFixed};
    case 2:
      return {2, 2, 1, packed, engine::kPalettePresent | engine::kPaletteFixed};
    case 4:
      return {4, 1, 4, planar, engine::kPalettePresent};
    case 8:
      return {8, 8, 1, packed, engine::kPalettePresent};
    default:
      return {24, 8, 3, packed, 0};
  }
}

// Moves the entry nearest to `target` into `slot`, unless the entry there is as near
// (the halved metric ties 254 and 255, which would swap a grey ramp's last two).
void MoveNearestInto(ImageHeader* dst, uint16_t slot, engine::Rgb target) {
  uint8_t* palette = dst->palette;
  const uint16_t nearest = raster::FindNearestPaletteIndex(target, *dst);
  if (raster::RgbDistanceHalved(raster::PaletteEntry(palette, slot), target) <=
      raster::RgbDistanceHalved(raster::PaletteEntry(palette, nearest), target)) {
    return;
  }
  std::swap_ranges(palette + 3 * size_t{slot}, palette + 3 * size_t{slot} + 3,
                   palette + 3 * size_t{nearest});
}

// Fills the destination's palette and the header's 16-colour area.
void SetUpPcxWriterPalette(const ImageHeader* src, ImageHeader* dst, PcxWriterState& s,
                           uint8_t* headerPalette) {
  uint8_t* palette = s.palette;
  const uint16_t last = static_cast<uint16_t>((1u << s.depth) - 1);
  switch (s.depth) {
    case 1:
      std::memset(palette + 3, 0xFF, 3);
      std::memset(headerPalette + 3, 0xFF, kHeaderPaletteBytes - 3);
      break;
    case 2:
      std::memcpy(palette, kWriterPalette2, sizeof kWriterPalette2);
      std::memcpy(headerPalette, kWriterPalette2, sizeof kWriterPalette2);
      break;
    default: {
      // Whatever it answers, the palette is then ordered darkest first, lightest last.
      (void)raster::BuildOutputPalette(*src, *dst);
      MoveNearestInto(dst, 0, {0, 0, 0});
      MoveNearestInto(dst, last, {255, 255, 255});
      if (s.depth == 4) std::memcpy(headerPalette, palette, kHeaderPaletteBytes);
      break;
    }
  }
  dst->paletteBits = 8;
  dst->blackIndex = 0;
  dst->whiteIndex = last;
  dst->firstIndex = 0;
  dst->lastIndex = last;
}

void BuildFileHeader(const ImageHeader* dst, const PcxWriterState& s, uint16_t paletteInfo,
                     const uint8_t* headerPalette, uint8_t (&bytes)[kHeaderBytes]) {
  const auto dpi = [](uint16_t pitch) {
    return static_cast<uint16_t>(std::min<int32_t>(engine::PitchToDpi(pitch), 0xFFFF));
  };
  core::ByteWriter w(std::span<uint8_t>(bytes, kHeaderBytes));
  w.PutU8(kManufacturer);
  w.PutU8(kWriterVersion);
  w.PutU8(1);
  w.PutU8(s.bitsPerPlane);
  w.PutU16Le(0);
  w.PutU16Le(0);
  w.PutU16Le(static_cast<uint16_t>(s.width - 1));
  w.PutU16Le(static_cast<uint16_t>(dst->height - 1));
  w.PutU16Le(dpi(dst->pitchX));
  w.PutU16Le(dpi(dst->pitchY));
  w.PutBytes(headerPalette, kHeaderPaletteBytes);
  w.PutU8(0);
  w.PutU8(s.planes);
  w.PutU16Le(s.bytesPerLine);
  w.PutU16Le(paletteInfo);
  w.PutFill(0, kHeaderBytes - w.position());
}

// --- Writer: row encoding ---

// Codes n bytes into out (room for 2 n + 1 bytes); a count byte goes before a run of
// 2 to 63 equal bytes and before a single byte that looks like a count. An odd n gets
// a 0 byte, so that the row covers its even bytes per line. Returns the bytes coded.
size_t EncodeRow(const uint8_t* row, size_t n, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    // Bytes below the flag that differ from their neighbour go out as they are: in noisy
    // rows most bytes, so those pass without a run scan.
    while (i + 1 < n && row[i] < kRunFlag && row[i] != row[i + 1]) out[o++] = row[i++];
    const uint8_t value = row[i];
    const size_t limit = std::min(n, i + kMaxRun);
    size_t j = i + 1;
    while (j < limit && row[j] == value) ++j;
    const size_t count = j - i;
    if (count > 1 || value >= kRunFlag) out[o++] = static_cast<uint8_t>(kRunFlag | count);
    out[o++] = value;
    i = j;
  }
  if (n & 1) out[o++] = 0;
  return o;
}

PcxWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<PcxWriterState*>(header->filterState) : nullptr;
}

// Codes and writes n bytes of row; a failed write is kept for every later call.
Result WriteCodedRow(ImageHeader* dst, PcxWriterState& s, const uint8_t* row, size_t n) {
  const size_t coded = EncodeRow(row, n, s.encoded);
  if (Result r = WriteAll(dst->stream, s.encoded, coded)) {
    s.failure = s.streamFailure = r;
    return r;
  }
  return kOk;
}

Result WritePackedRows(ImageHeader* dst, PcxWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  if (s.planes != 1 || raster::StorageBits(band.bitsPerPixel) != raster::StorageBits(s.depth)) {
    return kErrInvalidOp;
  }
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t bandRow = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  const size_t lineBytes = static_cast<size_t>(*core::RowBytes(s.width, s.depth));
  const size_t copy = std::min(bandRow, lineBytes);
  for (uint16_t y = 0; y < band.rows; ++y) {
    const uint8_t* row = data + y * bandRow;
    if (copy < lineBytes) {
      std::memset(s.row, 0, lineBytes);
      std::memcpy(s.row, row, copy);
      row = s.row;
    }
    if (Result r = WriteCodedRow(dst, s, row, lineBytes)) return r;
  }
  return kOk;
}

Result WritePcx24Rows(ImageHeader* dst, PcxWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  if (raster::StorageBits(band.bitsPerPixel) != 32) return kErrInvalidOp;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t bandRow = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  const uint16_t pixels = std::min(band.width, s.width);
  uint8_t* red = s.row;
  uint8_t* green = s.row + s.bytesPerLine;
  uint8_t* blue = s.row + 2 * size_t{s.bytesPerLine};
  std::memset(s.row, 0, s.rowBytes);
  for (uint16_t y = 0; y < band.rows; ++y) {
    const uint8_t* pixel = data + y * bandRow;
    for (uint16_t x = 0; x < pixels; ++x, pixel += 4) {
      blue[x] = pixel[0];
      green[x] = pixel[1];
      red[x] = pixel[2];
    }
    if (Result r = WriteCodedRow(dst, s, s.row, s.rowBytes)) return r;
  }
  return kOk;
}

Result WritePaletteTrailer(ImageHeader* dst, const PcxWriterState& s) {
  uint8_t trailer[kTrailerBytes];
  trailer[0] = kPaletteMarker;
  if (s.depth == 8) {
    std::memcpy(trailer + 1, s.palette, kTrailerPaletteBytes);
  } else {
    for (size_t i = 0; i < 256; ++i) std::memset(trailer + 1 + 3 * i, static_cast<int>(i), 3);
  }
  return WriteAll(dst->stream, trailer, kTrailerBytes);
}

void ReleaseWriterState(ImageHeader* dst, PcxWriterState* s) {
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeBlock(s->row);
  FreeBlock(s->encoded);
  FreeBlock(s->palette);
  FreeFilterState(s);
  dst->filterState = nullptr;
}

}  // namespace

// --- Reader entry points ---

Result OpenPcxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenPcxPageReader(src, 0);
}

Result OpenPcxPageReader(ImageHeader* src, core::StreamOffset pageEnd) {
  if (!src || !src->stream) return kErrSourceFlavor;
  src->filterState = nullptr;
  src->done = 0;
  uint8_t bytes[kHeaderBytes];
  if (src->stream->read(src->stream, bytes, kHeaderBytes) != kHeaderBytes ||
      bytes[0] != kManufacturer) {
    return kErrSourceFlavor;
  }
  const PcxFileHeader fileHeader = ParseFileHeader(bytes);
  ReaderLayout layout;
  if (Result r = ValidateFileHeader(fileHeader, src->bufferSize, &layout)) return r;

  auto* s = NewFilterState<PcxReaderState>();
  if (!s) return kErrNoMemory;
  src->filterState = s;
  s->layout = layout.layout;
  s->pageEnd = pageEnd;
  s->rle = fileHeader.encoding != 0;
  s->depth = layout.depth;
  s->planes = layout.planes;
  s->width = layout.width;
  s->height = layout.height;
  s->bytesPerLine = fileHeader.bytesPerLine;
  s->keepBytes = layout.keepBytes;
  s->bandRowBytes = layout.bandRowBytes;
  s->rowsPerBand = layout.rowsPerBand;
  if (Result r = AllocateReaderBuffers(*s)) return r;
  std::copy(std::begin(kPcxDeclaredOps), std::end(kPcxDeclaredOps), s->declaredOps);

  src->width = s->width;
  src->height = s->height;
  src->bitsPerPixel = s->depth;
  src->flags =
      engine::kHeaderRaster | engine::kHeaderYDown |
      (s->layout == PcxLayout::kPlanar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands);
  src->pitchX = kPcxPitch;
  src->pitchY = kPcxPitch;
  std::memcpy(src->tag, kPcxTag, sizeof kPcxTag);
  src->declaredOps = s->declaredOps;
  src->palette = s->palette;
  src->paletteFlags = 0;

  if (Result r = ReadPcxPalette(fileHeader, src, *s)) return r;
  if (s->depth != 24) SetHeaderPalette(src, s->palette, kReaderPaletteFlags);
  return kOk;
}

Result ReadPcxBand(ImageHeader* src) {
  PcxReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  if (s->rowsDelivered >= s->height) {
    src->done = 1;
    return kOk;
  }
  Result r = DecodeNextBand(*s, src);
  Result returned = ReturnUnreadInput(*s, src->stream);
  if (r == kOk) r = returned;
  if (r == kOk && Aborted(src)) r = kErrUserAbort;
  if (r != kOk) {
    s->failure = r;
    src->done = 1;
    return r;
  }
  if (s->rowsDelivered >= s->height) src->done = 1;
  return kOk;
}

Result ClosePcxReader(ImageHeader* src) {
  PcxReaderState* s = ReaderState(src);
  if (!s) return kOk;
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->band);
  FreeBlock(s->input);
  FreeBlock(s->rowBuffer);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

Result OpenPcxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  if (dst->width < 1 || dst->width > kMaxWriterWidth || dst->height < 1 ||
      dst->height > kMaxWriterHeight) {
    return kErrImageTooWide;
  }
  const WriterLayout layout = ChooseWriterLayout(NormaliseDepth(dst));

  auto* s = NewFilterState<PcxWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  s->depth = layout.depth;
  s->bitsPerPlane = layout.bitsPerPlane;
  s->planes = layout.planes;
  s->width = static_cast<uint16_t>(dst->width);
  s->bytesPerLine =
      static_cast<uint16_t>(*core::RowBytes(s->width, layout.bitsPerPlane, /*alignBytes=*/2));
  s->rowBytes = uint32_t{s->bytesPerLine} * s->planes;
  std::copy(std::begin(kPcxDeclaredOps), std::end(kPcxDeclaredOps), s->declaredOps);

  dst->bitsPerPixel = s->depth;
  dst->flags = engine::kHeaderRaster | engine::kHeaderYDown | layout.flags;
  std::memcpy(dst->tag, kPcxTag, sizeof kPcxTag);
  dst->declaredOps = s->declaredOps;

  s->row = static_cast<uint8_t*>(core::MemAlloc(s->rowBytes));
  s->encoded = static_cast<uint8_t*>(core::MemAlloc(2 * size_t{s->rowBytes} + 2));
  if (!s->row || !s->encoded) return kErrInsufficientMemory;

  const bool grey = raster::IsGrayPalette(*src, kGreyTolerance);
  if (grey) s->flags |= kWriterGreyFlag;

  uint8_t headerPalette[kHeaderPaletteBytes] = {};
  dst->paletteFlags = layout.paletteFlags;
  if (s->depth < 24) {
    s->palette = static_cast<uint8_t*>(core::MemAlloc(3 * (size_t{1} << s->depth)));
    if (!s->palette) return kErrOutOfMemory;
    dst->palette = s->palette;
    SetUpPcxWriterPalette(src, dst, *s, headerPalette);
  }

  uint8_t bytes[kHeaderBytes];
  BuildFileHeader(dst, *s, grey ? kPaletteInfoGrey : kPaletteInfoColour, headerPalette, bytes);
  if (Result r = WriteAll(dst->stream, bytes, kHeaderBytes)) {
    s->failure = s->streamFailure = r;
    return r;
  }
  s->headerWritten = true;
  if (Aborted(dst)) return kErrUserAbort;
  return kOk;
}

Result WritePcxPlanarRows(ImageHeader* dst, std::span<const uint8_t> payload) {
  PcxWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  if (s->bitsPerPlane != 1) return kErrInvalidOp;
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t bandRow = raster::PlanarRowBytes(band.width);
  const size_t copy = std::min<size_t>(bandRow, s->bytesPerLine);
  const uint16_t planes = std::min<uint16_t>(band.planes, s->planes);
  std::memset(s->row, 0, s->rowBytes);
  for (uint16_t y = 0; y < band.rows; ++y) {
    for (uint16_t plane = 0; plane < planes; ++plane) {
      std::memcpy(s->row + plane * size_t{s->bytesPerLine},
                  data + plane * size_t{band.bytesPerPlane} + y * bandRow, copy);
    }
    if (Result r = WriteCodedRow(dst, *s, s->row, s->rowBytes)) return r;
  }
  return kOk;
}

Result WritePcxBand(ImageHeader* dst) {
  PcxWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(item),
                                           core::OpFileItemLength(item));
    Result r = kOk;
    switch (engine::OpNumber(core::OpFileItemOperator(item))) {
      case core::kOpPlanarBand:
        r = WritePcxPlanarRows(dst, payload);
        break;
      case core::kOpPackedBand:
        r = s->depth == 24 ? WritePcx24Rows(dst, *s, payload) : WritePackedRows(dst, *s, payload);
        break;
      default:
        break;
    }
    (void)core::OpFileFreeItem(item);
    if (r == kOk && Aborted(dst)) r = kErrUserAbort;
    if (r != kOk) {
      s->failure = r;
      return r;
    }
  }
  return core::OpFileGetError(dst->opFile);
}

Result ClosePcxWriter(ImageHeader* dst) {
  PcxWriterState* s = WriterState(dst);
  if (!s) return kOk;
  Result result = s->streamFailure;
  if (result == kOk && s->headerWritten && s->bitsPerPlane == 8 && dst->stream) {
    result = WritePaletteTrailer(dst, *s);
  }
  ReleaseWriterState(dst, s);
  return result;
}

engine::FilterDriver pcxReaderDriver = {OpenPcxReader, ReadPcxBand, ClosePcxReader, ""};
engine::FilterDriver pcxWriterDriver = {OpenPcxWriter, WritePcxBand, ClosePcxWriter, ""};

}  // namespace krpls::formats
