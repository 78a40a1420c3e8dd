// Amiga IFF ILBM and PBM reader and writer.
//
// Big-endian chunks (id, size, data, a pad byte after odd sizes) inside one FORM (also
// the first FORM inside a LIST or CAT). BMHD gives the size, planes, masking and
// compression; CMAP the colours; CAMG bit 0x800 HAM; CTBL and SHAM one table of sixteen
// 0x0RGB colours per row (SHAM also per two rows); BODY the rows: ILBM plane by plane
// (plane 0 is the pixel's lowest bit), a mask row after them when masked, PBM chunky.
// ByteRun1 codes each plane row (or PBM row) by itself. HAM and per-row tables come out
// as 12-bit colour, the HAM colour restarting from entry 0 on every row. The BMHD origin
// is not used.
#include "formats/bitmap/iff.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/run_literal_coder.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/packbits.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;
using engine::Rgb;

// --- File layout ---

constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kBmhdBytes = 20;
constexpr uint32_t kHamMode = 0x800;
constexpr uint8_t kMaskPlane = 1;
constexpr uint8_t kByteRun1 = 1;
constexpr uint16_t kIffPitchX = 846;
constexpr size_t kTableColours = 16;
// Sixteen 16-bit colour words, 32 bytes a table.
constexpr size_t kTableBytes = 2 * kTableColours;
constexpr size_t kPaletteEntries = 256;
constexpr size_t kInputChunkBytes = 4096;
constexpr uint8_t kHamPlanes = 6;
constexpr char kIffTag[4] = "IFF";

// The table modes are set while the chunks are scanned; kHam is chosen in SettleLayout, and only
// if no table was found.
enum class ColourMode : uint8_t { kPalette, kHam, kTablePerRow, kTablePerTwoRows };

// The array size takes exactly four characters and the terminator, so a name of another length
// does not compile; \"CAT \" and \"PBM \" need their trailing blank.
bool IdIs(const uint8_t* id, const char (&name)[5]) {
  return std::memcmp(id, name, 4) == 0;
}

// --- Private state ---

struct IffReaderState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t planes = 0;
  uint8_t masking = 0;
  uint8_t compression = 0;
  uint8_t transparent = 0;
  uint8_t xAspect = 0;
  uint8_t yAspect = 0;
  bool haveBmhd = false;
  bool chunky = false;
  // What CAMG said. It becomes a colour mode once all chunks before the body are known.
  bool ham = false;
  ColourMode mode = ColourMode::kPalette;
  uint16_t cmapEntries = 0;
  // The whole SHAM size, kept to tell one table per row from one per two rows when the height is
  // known.
  uint32_t shamBytes = 0;
  // Where the next row table starts; LoadRowTable moves it on by one table each time.
  core::StreamOffset tablePosition = 0;
  uint8_t depth = 0;  // delivered
  uint16_t rowsDone = 0;
  uint16_t rowsPerBand = 0;
  bool ended = false;  // the body ended or broke: the rows left are 0
  uint32_t planeRowBytes = 0;
  uint32_t bandRowBytes = 0;  // packed bands
  // The decoder's place inside a packet, which has to survive a refill of the input buffer.
  PackBitsState packBits;
  // The bytes from inputBegin to inputEnd have been read from the stream but not decoded.
  // Uncompressed bodies bypass the buffer and leave both at 0.
  size_t inputBegin = 0;
  size_t inputEnd = 0;
  Result failure = kOk;
  uint8_t* input = nullptr;
  uint8_t* planeRows = nullptr;  // one row of every plane (12-bit output) and the mask
  uint8_t* band = nullptr;
  uint8_t* palette = nullptr;  // 256 entries
  engine::DeclaredOp declaredOps[2] = {};
};

struct IffWriterState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t planes = 0;
  bool ham = false;
  uint16_t paletteEntries = 0;
  uint32_t planeRowBytes = 0;
  // Bytes put out so far. FinishFile takes the chunk sizes and the positions to patch from this
  // count.
  uint64_t written = 0;
  uint64_t bodyStart = 0;
  Result failure = kOk;
  uint8_t* palette = nullptr;
  uint8_t* planeRows = nullptr;  // HAM: six plane rows
  // One row after coding, reused for each plane row.
  uint8_t* coded = nullptr;
  engine::DeclaredOp declaredOps[2] = {};
};

IffReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<IffReaderState*>(header->filterState) : nullptr;
}

IffWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<IffWriterState*>(header->filterState) : nullptr;
}

// A short read inside the file is a damaged file, whatever kind of stream says so.
Result DataReadCode(Result r) {
  return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
}

Result Skip(core::Stream* stream, uint64_t n) {
  if (n == 0) return kOk;
  // Sizes come from the file, so one too large for a stream offset is refused before the cast. A
  // seek the stream rejects is reported the same way, as a file cut short.
  if (n > static_cast<uint64_t>(core::kStreamMaxOffset)) return kErrUnexpectedEnd;
  const Result r = stream->seek(stream, static_cast<core::StreamOffset>(n), core::kSeekCurrent);
  return r == kErrSeek ? kErrUnexpectedEnd : r;
}

Rgb ColourWord(uint16_t word) {
  // Each 4-bit component goes to the high half of a byte: 0x0A5F becomes {160, 80, 240}. HamRow
  // shifts by 4 again and so gets the components back unchanged.
  return {static_cast<uint8_t>((word >> 8 & 15) * 16), static_cast<uint8_t>((word >> 4 & 15) * 16),
          static_cast<uint8_t>((word & 15) * 16)};
}

// --- Reader: chunks ---

Result ReadBmhd(core::Stream* stream, IffReaderState& s, uint32_t size) {
  // A longer chunk is accepted and its surplus skipped at the end; a shorter one cannot supply the
  // fields.
  if (size < kBmhdBytes) return kErrSourceCorrupt;
  uint8_t bytes[kBmhdBytes];
  if (Result r = ReadExact(stream, bytes, sizeof bytes)) return DataReadCode(r);
  core::ByteCursor cursor(bytes, sizeof bytes);
  s.width = cursor.U16Be();
  s.height = cursor.U16Be();
  cursor.Skip(4);  // origin
  s.planes = cursor.U8();
  s.masking = cursor.U8();
  s.compression = cursor.U8();
  cursor.Skip(1);
  // The field has 16 bits, but palette indices here end at 255, so its low byte is kept.
  s.transparent = static_cast<uint8_t>(cursor.U16Be());
  s.xAspect = cursor.U8();
  s.yAspect = cursor.U8();
  s.haveBmhd = true;
  // The page size, the last 4 of the 20 bytes, is not used.
  return Skip(stream, size - kBmhdBytes);
}

Result ReadCmap(core::Stream* stream, IffReaderState& s, uint32_t size) {
  const uint32_t entries = size / 3;
  // At most 256 entries are stored, which is all the palette buffer holds. A size of 770 gives 256
  // entries, 768 bytes, and the last 2 bytes are skipped below; a size of 50 gives 16 entries and
  // 2 bytes to skip.
  s.cmapEntries = static_cast<uint16_t>(std::min<uint32_t>(entries, kPaletteEntries));
  if (Result r = ReadExact(stream, s.palette, 3 * size_t{s.cmapEntries})) return DataReadCode(r);
  return Skip(stream, size - 3 * uint64_t{s.cmapEntries});
}

// One chunk of the scan; *body set at BODY.
Result ReadChunk(core::Stream* stream, IffReaderState& s, bool* body) {
  // The pad byte is dealt with here, at the start of the next chunk, by the parity of the
  // position. The branches below therefore skip just the chunk's own size.
  if (stream->position % 2 != 0) {
    if (Result r = Skip(stream, 1)) return r;
  }
  uint8_t header[kChunkHeaderBytes];
  if (Result r = ReadExact(stream, header, sizeof header)) return DataReadCode(r);
  const uint32_t size = core::ByteCursor(header + 4, size_t{4}).U32Be();
  // Ends the scan with the stream on the first body byte, where the row readers start. The size of
  // the body is not used.
  if (IdIs(header, "BODY")) {
    *body = true;
    return kOk;
  }
  if (IdIs(header, "FORM")) {
    // A picture inside a LIST or CAT: its chunks are read as if they were outside.
    uint8_t type[4];
    if (Result r = ReadExact(stream, type, sizeof type)) return DataReadCode(r);
    // A FORM of another type is skipped whole. Its 4 type bytes have been read already, and the
    // maximum keeps a size below 4 from wrapping.
    if (!IdIs(type, "ILBM") && !IdIs(type, "PBM "))
      return Skip(stream, std::max<uint32_t>(size, 4) - 4);
    s.chunky = IdIs(type, "PBM ");
    return kOk;
  }
  if (IdIs(header, "BMHD")) return ReadBmhd(stream, s, size);
  if (IdIs(header, "CMAP")) return ReadCmap(stream, s, size);
  if (IdIs(header, "CAMG") && size >= 4) {
    uint8_t mode[4];
    if (Result r = ReadExact(stream, mode, sizeof mode)) return DataReadCode(r);
    // A later CAMG replaces the flag, and one shorter than 4 bytes falls through to the plain skip
    // at the end.
    s.ham = (core::ByteCursor(mode, size_t{4}).U32Be() & kHamMode) != 0;
    return Skip(stream, size - 4);
  }
  if (IdIs(header, "CTBL")) {
    s.mode = ColourMode::kTablePerRow;
    // The data is left for later: LoadRowTable comes back to this position while the body is being
    // decoded.
    s.tablePosition = stream->position;
    return Skip(stream, size);
  }
  if (IdIs(header, "SHAM") && size >= 2) {
    s.mode = ColourMode::kTablePerTwoRows;  // settled once the height is known
    s.shamBytes = size;
    // The tables start after a 2-byte word at the head of the chunk.
    s.tablePosition = stream->position + 2;
    return Skip(stream, size);
  }
  return Skip(stream, size);
}

// Entries past a short colour map: the halves of the ones before them, as extra-half-brite
// pictures expect.
void CompleteShortMap(IffReaderState& s) {
  // Called with at most 8 planes, so k stays inside the 256 palette entries.
  const uint32_t wanted = 1u << s.planes;
  if (s.cmapEntries == 0 || s.cmapEntries >= wanted) return;
  unsigned bits = 1;
  while ((1u << bits) < s.cmapEntries) ++bits;
  // Starts at the next power of two from the map's size. With 32 colours and 6 planes, entry 32 is
  // half of entry 0, so a red of 200 becomes 100. With 16 colours, entry 32 halves entry 16,
  // itself a half, and gets a quarter of entry 0. With 20 colours the start is 32, and entries 20
  // to 31 stay black.
  for (uint32_t k = 1u << bits; k < wanted; ++k) {
    for (size_t c = 0; c < 3; ++c) {
      s.palette[3 * k + c] = static_cast<uint8_t>(s.palette[3 * (k - (1u << bits)) + c] / 2);
    }
  }
}

// Depth and band layout from what the chunks said.
Result SettleLayout(IffReaderState& s) {
  // Runs after the scan because the chunks may come in any order. The height test also guards the
  // division below.
  if (!s.haveBmhd || s.width == 0 || s.height == 0 || s.planes == 0) return kErrSourceCorrupt;
  if (s.compression > kByteRun1) return kErrSourceCorrupt;
  // The 2 leading bytes vanish in the division: for 200 rows, 6402 / 200 = 32 means a table for
  // each row, while 3202 / 200 = 16 leaves one for every two rows.
  if (s.mode == ColourMode::kTablePerTwoRows && s.shamBytes / s.height == kTableBytes) {
    s.mode = ColourMode::kTablePerRow;
  }
  // Row tables take precedence over the HAM flag; in the table modes HamRow works with four data
  // bits.
  if (s.mode == ColourMode::kPalette && s.ham) s.mode = ColourMode::kHam;
  s.planeRowBytes = raster::PlanarRowBytes(s.width);
  // At least 3 planes are needed for HAM because two of them hold the control bits and one bit
  // must remain as data.
  if (s.mode != ColourMode::kPalette) {
    // HAM values index the palette below their two control bits; tables fill 16 entries.
    if (s.chunky || s.planes > 8 || (s.mode == ColourMode::kHam && s.planes < 3)) {
      return kErrSourceCorrupt;
    }
    s.depth = 12;
    return kOk;
  }
  if (s.cmapEntries > 0 && s.planes <= 8) {
    // Chunky rows go into the band as they are, so their depth must be one that packed bands store
    // directly.
    if (s.chunky && raster::StorageBits(s.planes) != s.planes) return kErrSourceCorrupt;
    s.depth = s.planes;
    return kOk;
  }
  // Without an indexed layout the planes must split evenly among three components, 8 each at the
  // limit of 24. Chunky pictures need a colour map.
  if (s.chunky || s.planes % 3 != 0 || s.planes > 24) return kErrSourceCorrupt;
  s.depth = s.planes;
  return kOk;
}

Result SetUpBands(ImageHeader* src, IffReaderState& s) {
  // A caller that sets no buffer size gets the default.
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  const bool planar = !s.chunky && s.depth != 12;
  uint16_t fit = 0;
  uint32_t rowBytes = 0;
  if (planar) {
    if (Result r =
            raster::MaxPlanarBandRows(s.width, s.planes, raster::kMaxBandPayloadBytes, &fit)) {
      return r;
    }
    // A picture row counts across all planes: with plane rows of 40 bytes and 5 planes it is 200
    // bytes, so a 1000-byte buffer gives bands of 5 rows, if the other limits allow them.
    rowBytes = s.planeRowBytes * s.planes;
  } else {
    if (Result r =
            raster::MaxPackedBandRows(s.width, s.depth, raster::kMaxBandPayloadBytes, &fit)) {
      return r;
    }
    s.bandRowBytes = raster::PackedRowBytes(s.width, s.depth);
    rowBytes = s.bandRowBytes;
  }
  // A row wider than the buffer still makes a band of its own.
  s.rowsPerBand = static_cast<uint16_t>(
      std::clamp<uint32_t>(buffer / rowBytes, 1, std::min<uint32_t>(fit, s.height)));
  // One buffer for every band. It is sized for a full one, and a shorter last band uses its front
  // part.
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * rowBytes));
  // The slot after the last plane takes the mask row, which has to be read to get past it but is
  // not used for the picture.
  s.planeRows = static_cast<uint8_t*>(core::MemAlloc(size_t{s.planeRowBytes} * (s.planes + 1u)));
  s.input = static_cast<uint8_t*>(core::MemAlloc(kInputChunkBytes));
  // If one allocation fails, the others stay with the state until CloseIffReader frees them.
  return s.band && s.planeRows && s.input ? kOk : kErrInsufficientMemory;
}

void SetReaderHeader(ImageHeader* src, IffReaderState& s) {
  const bool packed = s.chunky || s.depth == 12;
  s.declaredOps[0] = {engine::MakeOpWord(packed ? engine::GraphicalOp::PackedBand
                                                : engine::GraphicalOp::PlanarBand),
                      0};
  s.declaredOps[1] = {0, 0};
  src->width = s.width;
  src->height = s.height;
  src->bitsPerPixel = s.depth;
  src->flags = engine::kHeaderRaster | engine::kHeaderYDown |
               (packed ? engine::kHeaderPackedBands : engine::kHeaderPlanarBands);
  src->pitchX = kIffPitchX;
  // The vertical pitch follows the pixel aspect: 10 to 11 gives 846 * 11 / 10 = 930. If either
  // part is 0, the pixels count as square. The clamp below is for extreme ratios such as 1 to 255,
  // whose 215730 does not fit 16 bits.
  const uint32_t pitchY =
      s.xAspect && s.yAspect ? uint32_t{kIffPitchX} * s.yAspect / s.xAspect : kIffPitchX;
  src->pitchY = static_cast<uint16_t>(std::clamp<uint32_t>(pitchY, 1, 0xFFFF));
  std::memcpy(src->tag, kIffTag, sizeof kIffTag);
  src->declaredOps = s.declaredOps;
  src->paletteBits = 8;
  src->paletteFlags = 0;
  // HAM and table pictures keep their palette to themselves: their header is 12-bit colour.
  if (s.depth > 8) return;
  SetIndexedPalette(src, s.palette, s.depth);
  // The transparent colour acts as the white, or background, index. It is limited to lastIndex, so
  // the palette has to be set in the header first.
  const uint16_t white = std::min<uint16_t>(s.transparent, src->lastIndex);
  src->whiteIndex = white;
  const uint8_t* entry = s.palette + 3 * size_t{white};
  // Black is the entry nearest to the opposite of that background: for {240, 240, 240} the search
  // is for {15, 15, 15}.
  src->blackIndex = raster::FindNearestPaletteIndex(
      {static_cast<uint8_t>(255 - entry[0]), static_cast<uint8_t>(255 - entry[1]),
       static_cast<uint8_t>(255 - entry[2])},
      *src);
}

// --- Reader: rows ---

Result ReadRow(ImageHeader* src, std::span<uint8_t> row) {
  IffReaderState* s = ReaderState(src);
  // Mask rows pass through here too, since they are compressed in the same way as the planes.
  return s->compression == kByteRun1 ? DecodeIffByteRun1Row(src, row) : ReadIffRawRow(src, row);
}

// Palette entries 0 to 15 from the next row table; the body goes on where it was.
Result LoadRowTable(ImageHeader* src, IffReaderState& s) {
  core::Stream* stream = src->stream;
  // The stream may have read ahead of the decoder: at position 9000 with 1000 bytes undecoded, the
  // body really stands at 8000. In an uncompressed body the difference is 0.
  const core::StreamOffset body =
      stream->position - static_cast<core::StreamOffset>(s.inputEnd - s.inputBegin);
  // The bytes read ahead are dropped, because the seek back to the body makes them come again.
  // Keeping them would decode them twice.
  s.inputBegin = s.inputEnd = 0;
  uint8_t table[kTableBytes];
  if (Result r = SeekToPosition(stream, s.tablePosition)) return DataReadCode(r);
  if (Result r = ReadExact(stream, table, sizeof table)) return DataReadCode(r);
  s.tablePosition += static_cast<core::StreamOffset>(kTableBytes);
  // Replaces entries 0 to 15; higher ones keep what the colour map gave them.
  for (size_t i = 0; i < kTableColours; ++i) {
    const Rgb c = ColourWord(static_cast<uint16_t>(table[2 * i] << 8 | table[2 * i + 1]));
    s.palette[3 * i] = c.red;
    s.palette[3 * i + 1] = c.green;
    s.palette[3 * i + 2] = c.blue;
  }
  return SeekToPosition(stream, body);
}

// One row of 12-bit pixels from the planes: palette entries and HAM changes of one
// component, starting from entry 0.
void HamRow(const IffReaderState& s, uint8_t* out) {
  // Six HAM planes leave 4 data bits and eight leave 6, so an index reaches 15 or 63.
  const unsigned dataBits = s.mode == ColourMode::kHam ? s.planes - 2u : 4u;
  const uint32_t dataMask = (1u << dataBits) - 1;
  auto entry = [&](uint32_t index) {
    const uint8_t* e = s.palette + 3 * size_t{index};
    // Packs an entry into 0xRGB from the high halves of its bytes: {160, 80, 240} gives 0xA5F.
    return uint32_t{e[0]} >> 4 << 8 | uint32_t{e[1]} >> 4 << 4 | uint32_t{e[2]} >> 4;
  };
  auto component = [&](uint32_t data) {
    // Scales the data to 4 bits: from 6 bits, 45 >> 2 = 11; from a single bit, 1 << 3 = 8.
    return dataBits >= 4 ? data >> (dataBits - 4) : data << (4 - dataBits);
  };
  uint32_t colour = entry(0);
  for (uint32_t x = 0; x < s.width; ++x) {
    uint32_t v = 0;
    // Gathers the pixel's value one bit per plane. The leftmost pixel is a byte's top bit, so
    // pixel 10 is bit 5 of byte 1 in each plane row.
    for (unsigned p = 0; p < s.planes; ++p) {
      const uint8_t byte = s.planeRows[p * size_t{s.planeRowBytes} + x / 8];
      v |= uint32_t{(byte >> (7 - x % 8)) & 1u} << p;
    }
    const uint32_t data = v & dataMask;
    // The two bits above the data choose: 0 takes an entry, 1 changes blue, 2 red and 3 green.
    // From 0xA5F, control 2 with data 3 gives 0x35F. Table pictures of four planes or fewer have 0
    // here, so each pixel is an entry.
    switch ((v >> dataBits) & 3) {
      case 0:
        colour = entry(data);
        break;
      case 1:
        colour = (colour & 0xFF0) | component(data);
        break;
      case 2:
        colour = (colour & 0x0FF) | component(data) << 8;
        break;
      default:
        colour = (colour & 0xF0F) | component(data) << 4;
        break;
    }
    // Two bytes a pixel, low byte first, the order EncodeHamRow reads as well.
    out[2 * x] = static_cast<uint8_t>(colour);
    out[2 * x + 1] = static_cast<uint8_t>(colour >> 8);
  }
}

Result ReadColourRow(ImageHeader* src, IffReaderState& s, uint8_t* out, uint32_t imageRow) {
  // The planes go to planeRows and not to the band, because a 12-bit pixel can be built only when
  // the bits of every plane are there.
  for (unsigned p = 0; p < s.planes + (s.masking == kMaskPlane ? 1u : 0u); ++p) {
    if (Result r = ReadRow(src, {s.planeRows + p * size_t{s.planeRowBytes}, s.planeRowBytes})) {
      return r;
    }
  }
  // Counts rows of the picture and not of the band, so pairs stay together when a band has an odd
  // number of rows: row 0 loads a table, row 1 keeps it, row 2 loads the next. The load must come
  // before HamRow, which reads the palette.
  if (s.mode == ColourMode::kTablePerRow ||
      (s.mode == ColourMode::kTablePerTwoRows && imageRow % 2 == 0)) {
    if (Result r = LoadRowTable(src, s)) return r;
  }
  HamRow(s, out);
  return kOk;
}

Result ReadBand(ImageHeader* src, IffReaderState& s) {
  // The last band takes what is left: 200 rows in bands of 60 come as 60, 60, 60 and 20.
  const uint16_t rows = std::min<uint16_t>(s.rowsPerBand, s.height - s.rowsDone);
  const bool planar = !s.chunky && s.depth != 12;
  const size_t bytesPerPlane = size_t{rows} * s.planeRowBytes;
  const size_t payloadBytes = raster::kBandHeaderBytes +
                              (planar ? s.planes * bytesPerPlane : size_t{rows} * s.bandRowBytes);
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  uint8_t* mask = s.planeRows + size_t{s.planes} * s.planeRowBytes;
  // Bands after the one that held the damage are all background.
  if (s.ended) std::memset(data, 0, payloadBytes - raster::kBandHeaderBytes);
  // Stops at the row where the damage was found; by then the rows after it have been cleared.
  for (uint16_t y = 0; y < rows && !s.ended; ++y) {
    Result r = kOk;
    if (s.depth == 12) {
      r = ReadColourRow(src, s, data + size_t{y} * s.bandRowBytes, s.rowsDone + y);
    } else if (s.chunky) {
      r = ReadRow(src, {data + size_t{y} * s.bandRowBytes, s.bandRowBytes});
    } else {
      // The file has the planes of one row together, the band has each plane's rows together.
      // Plane p of row y therefore goes to p * bytesPerPlane plus y plane rows.
      for (unsigned p = 0; p < s.planes && r == kOk; ++p) {
        r = ReadRow(src, {data + p * bytesPerPlane + size_t{y} * s.planeRowBytes, s.planeRowBytes});
      }
    }
    if (r == kOk && s.masking == kMaskPlane && s.depth != 12)
      r = ReadRow(src, {mask, s.planeRowBytes});
    if (r == kErrUnexpectedEnd || r == kErrSourceCorrupt) {
      // The body ends or breaks: the rows before stand, this one and the rest are 0.
      if (planar) {
        // The rows left are one block per plane, not one stretch, so they are cleared here and
        // DataEndedEarly is given an empty span.
        for (unsigned p = 0; p < s.planes; ++p) {
          std::memset(data + p * bytesPerPlane + size_t{y} * s.planeRowBytes, 0,
                      static_cast<size_t>(rows - y) * s.planeRowBytes);
        }
      }
      std::span<uint8_t> rest;
      if (!planar)
        rest = {data + size_t{y} * s.bandRowBytes, static_cast<size_t>(rows - y) * s.bandRowBytes};
      // Decides whether the picture may go on without these rows: 0 sends the band with zeros and
      // sets ended, another code fails the band below.
      r = DataEndedEarly(src, uint32_t{s.rowsDone} + y, s.height, r, rest);
      s.ended = r == kOk;
    }
    if (r != kOk) return r;
  }
  if (planar) {
    raster::PlanarBandHeader band;
    band.firstRow = static_cast<int16_t>(s.rowsDone);
    band.width = s.width;
    band.rows = rows;
    band.planes = s.planes;
    if (Result w = raster::WritePlanarBandHeader(band, {s.band, payloadBytes})) return w;
  } else {
    raster::PackedBandHeader band;
    band.firstRow = static_cast<int16_t>(s.rowsDone);
    band.width = s.width;
    band.rows = rows;
    band.bitsPerPixel = s.depth;
    if (Result w = raster::WritePackedBandHeader(band, {s.band, payloadBytes})) return w;
  }
  const auto op = planar ? engine::GraphicalOp::PlanarBand : engine::GraphicalOp::PackedBand;
  if (Result w = WriteOpItem(src, op, s.band, payloadBytes)) return w;
  // Moves on only after the item has been written, so a failed band is not counted as delivered.
  s.rowsDone = static_cast<uint16_t>(s.rowsDone + rows);
  if (s.rowsDone >= s.height) src->done = 1;
  return kOk;
}

// --- Writer ---

Result Put(ImageHeader* dst, IffWriterState& s, const void* data, size_t n) {
  if (Result r = WriteAll(dst->stream, data, n)) return r;
  // Counted only after a successful write. FinishFile patches the sizes without going through
  // here, so its rewrites do not add to the count.
  s.written += n;
  return kOk;
}

Result PutChunkHeader(ImageHeader* dst, IffWriterState& s, const char (&id)[5], uint32_t size) {
  uint8_t bytes[kChunkHeaderBytes];
  std::memcpy(bytes, id, 4);
  core::ByteWriter w(std::span<uint8_t>(bytes + 4, 4));
  // No pad byte follows the chunks written before the body, as their sizes are even: 20, 4, and 3
  // * 2^depth for the colours.
  w.PutU32Be(size);
  return Put(dst, s, bytes, sizeof bytes);
}

void SwapEntries(uint8_t* palette, size_t a, size_t b) {
  for (size_t c = 0; c < 3; ++c) std::swap(palette[3 * a + c], palette[3 * b + c]);
}

Result SetUpWriterPalette(const ImageHeader* src, ImageHeader* dst, IffWriterState& s,
                          uint8_t depth) {
  s.paletteEntries = static_cast<uint16_t>(1u << depth);
  s.palette = static_cast<uint8_t*>(core::MemAlloc(3 * size_t{s.paletteEntries}));
  if (!s.palette) return kErrOutOfMemory;
  std::memset(s.palette, 0, 3 * size_t{s.paletteEntries});
  SetIndexedPalette(dst, s.palette, depth);
  const Result r = raster::BuildOutputPalette(*src, *dst);
  // A palette the filter fixes itself is no failure here.
  if (r != kOk && r != raster::kPaletteFixedByFilter) return r;
  // Puts the darkest match at entry 0 and then the lightest at the last entry. The second search
  // must follow the first swap, which may have moved the entry it is looking for.
  SwapEntries(s.palette, 0, raster::FindNearestPaletteIndex({0, 0, 0}, *dst));
  SwapEntries(s.palette, s.paletteEntries - 1u,
              raster::FindNearestPaletteIndex({255, 255, 255}, *dst));
  dst->whiteIndex = static_cast<uint16_t>(s.paletteEntries - 1);
  dst->blackIndex = 0;
  // An indexed source has its own idea of white and black, so those two colours are looked up in
  // the new palette and replace the defaults above.
  if (src->palette && src->bitsPerPixel <= 8) {
    auto at = [&](uint16_t i) {
      const uint8_t* e = src->palette + 3 * size_t{i};
      return Rgb{e[0], e[1], e[2]};
    };
    dst->whiteIndex = raster::FindNearestPaletteIndex(at(src->whiteIndex), *dst);
    dst->blackIndex = raster::FindNearestPaletteIndex(at(src->blackIndex), *dst);
  }
  return kOk;
}

Result WriteHeaderChunks(ImageHeader* dst, IffWriterState& s) {
  // The size stays 0 until FinishFile knows the length.
  uint8_t form[12] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
  if (Result r = Put(dst, s, form, sizeof form)) return r;
  uint8_t bmhd[kBmhdBytes];
  core::ByteWriter w(std::span<uint8_t>(bmhd, sizeof bmhd));
  w.PutU16Be(s.width);
  w.PutU16Be(s.height);
  w.PutU16Be(0);
  w.PutU16Be(0);
  w.PutU8(s.planes);
  w.PutU8(0);
  w.PutU8(kByteRun1);
  w.PutU8(0);
  // The white index goes out as the transparent colour, which is where the reader takes its white
  // from.
  w.PutU16Be(s.ham ? 0 : dst->whiteIndex);
  // The high bytes of the pitches serve as the aspect: 846 and 1692 give 3 and 6, from which the
  // reader gets 846 * 6 / 3 = 1692 again.
  w.PutU8(static_cast<uint8_t>(dst->pitchX >> 8));
  w.PutU8(static_cast<uint8_t>(dst->pitchY >> 8));
  w.PutU16Be(s.width);
  w.PutU16Be(s.height);
  if (Result r = PutChunkHeader(dst, s, "BMHD", kBmhdBytes)) return r;
  if (Result r = Put(dst, s, bmhd, sizeof bmhd)) return r;
  // Pictures of 24 planes have no palette and get no colour map.
  if (s.palette) {
    if (Result r = PutChunkHeader(dst, s, "CMAP", 3u * s.paletteEntries)) return r;
    if (Result r = Put(dst, s, s.palette, 3 * size_t{s.paletteEntries})) return r;
  }
  if (s.ham) {
    if (Result r = PutChunkHeader(dst, s, "CAMG", 4)) return r;
    // 0x800 as a big-endian 32-bit word: the third byte is 8.
    const uint8_t mode[4] = {0, 0, kHamMode >> 8, 0};
    if (Result r = Put(dst, s, mode, sizeof mode)) return r;
  }
  // The body's size is a placeholder too. bodyStart marks the byte after it, so the size field
  // lies 4 bytes before.
  if (Result r = PutChunkHeader(dst, s, "BODY", 0)) return r;
  s.bodyStart = s.written;
  return kOk;
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, IffWriterState& s) {
  const uint8_t d = dst->bitsPerPixel;
  s.width = static_cast<uint16_t>(dst->width);
  s.height = static_cast<uint16_t>(dst->height);
  // Depths 9 to 12 become HAM with 6 planes, anything deeper 24 planes, and a depth of 0 counts as
  // 1.
  s.ham = d > 8 && d <= 12;
  s.planes = s.ham ? kHamPlanes : d > 12 ? 24 : std::max<uint8_t>(d, 1);
  s.planeRowBytes = raster::PlanarRowBytes(s.width);
  s.declaredOps[0] = {
      engine::MakeOpWord(s.ham ? engine::GraphicalOp::PackedBand : engine::GraphicalOp::PlanarBand),
      0};
  dst->flags = engine::kHeaderRaster | engine::kHeaderYDown |
               (s.ham ? engine::kHeaderPackedBands : engine::kHeaderPlanarBands);
  std::memcpy(dst->tag, kIffTag, sizeof kIffTag);
  dst->declaredOps = s.declaredOps;
  dst->paletteBits = 8;
  dst->paletteFlags = 0;
  // Room for a coded row of up to twice the plane row's length and 2 bytes more.
  s.coded = static_cast<uint8_t*>(core::MemAlloc(2 * size_t{s.planeRowBytes} + 2));
  if (s.ham)
    s.planeRows = static_cast<uint8_t*>(core::MemAlloc(kHamPlanes * size_t{s.planeRowBytes}));
  if (!s.coded || (s.ham && !s.planeRows)) return kErrInsufficientMemory;
  // HAM takes a palette of 16 entries, as many as its 4 data bits can address.
  if (s.planes <= 8 || s.ham) {
    if (Result r = SetUpWriterPalette(src, dst, s, s.ham ? 4 : s.planes)) return r;
  }
  if (s.ham || s.planes == 24) {
    // Direct colour: the palette is the file's, not the header's.
    dst->bitsPerPixel = s.ham ? 12 : 24;
    dst->palette = nullptr;
    dst->paletteFlags = 0;
    dst->whiteIndex = dst->blackIndex = 0;
    dst->firstIndex = dst->lastIndex = 0;
  }
  // Comes last because the header chunks need the finished palette and the white index.
  return WriteHeaderChunks(dst, s);
}

Result PutCodedRow(ImageHeader* dst, IffWriterState& s, const uint8_t* row) {
  // Each plane row is coded by itself, so no packet runs over into the next row, which the reader
  // counts on.
  const size_t n = EncodeIffByteRun1Row({row, s.planeRowBytes}, s.coded);
  return Put(dst, s, s.coded, n);
}

Result WritePlanarBand(ImageHeader* dst, IffWriterState& s, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  // The plane count must match. A wider band is accepted, and the loop codes just the first
  // planeRowBytes of each row; a narrower one would leave too few bytes to code.
  if (band.planes != s.planes || raster::PlanarRowBytes(band.width) < s.planeRowBytes) {
    return kErrInvalidOp;
  }
  const uint32_t stride = raster::PlanarRowBytes(band.width);
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < band.rows; ++y) {
    // Planes inside rows: this turns the band's plane-after-plane order into the row-after-row
    // order of the body.
    for (uint16_t p = 0; p < band.planes; ++p) {
      const uint8_t* row = data + size_t{p} * band.bytesPerPlane + size_t{y} * stride;
      if (Result r = PutCodedRow(dst, s, row)) return r;
    }
  }
  return kOk;
}

Rgb FromTwelveBits(uint32_t pixel) {
  // The same scaling as ColourWord, so 0x35F becomes {48, 80, 240} and a shift by 4 gives each
  // component back.
  return {static_cast<uint8_t>((pixel >> 8 & 15) * 16),
          static_cast<uint8_t>((pixel >> 4 & 15) * 16), static_cast<uint8_t>((pixel & 15) * 16)};
}

// HAM6 codes of one row into the six plane rows: each pixel the nearer of the palette's
// nearest entry and the running colour with its most different component changed.
void EncodeHamRow(const ImageHeader* dst, IffWriterState& s, const uint8_t* pixels) {
  // The destination header carries no palette for HAM, so the search works on a copy that is given
  // the file's 16 entries.
  ImageHeader lookup = *dst;
  SetIndexedPalette(&lookup, s.palette, 4);
  // Needed because bits are only ever set below; without it the last row's bits would remain.
  std::memset(s.planeRows, 0, kHamPlanes * size_t{s.planeRowBytes});
  Rgb running{};
  for (uint32_t x = 0; x < s.width; ++x) {
    const Rgb pixel = FromTwelveBits(uint32_t{pixels[2 * x]} | uint32_t{pixels[2 * x + 1]} << 8);
    const uint16_t nearest = raster::FindNearestPaletteIndex(pixel, lookup);
    const Rgb entry{s.palette[3 * nearest], s.palette[3 * nearest + 1], s.palette[3 * nearest + 2]};
    uint8_t code = static_cast<uint8_t>(nearest);
    if (x == 0) {
      running = pixel;
    } else {
      const int dr = std::abs(pixel.red - running.red);
      const int dg = std::abs(pixel.green - running.green);
      const int db = std::abs(pixel.blue - running.blue);
      Rgb changed = running;
      uint8_t hamCode = 0;
      // Red must be strictly the largest; a tie of red and green goes to green, and what is left
      // goes to blue. Differences of 48, 48 and 16 change green. A pixel equal to the running
      // colour takes the blue branch, which changes nothing.
      if (dr > dg && dr > db) {
        changed.red = pixel.red;
        // The control value sits in bits 4 and 5 with the component below, as HamRow decodes it: a
        // red of 160 gives 0x20 | 10 = 0x2A.
        hamCode = static_cast<uint8_t>(0x20 | pixel.red >> 4);
      } else if (dg >= dr && dg > db) {
        changed.green = pixel.green;
        hamCode = static_cast<uint8_t>(0x30 | pixel.green >> 4);
      } else {
        changed.blue = pixel.blue;
        hamCode = static_cast<uint8_t>(0x10 | pixel.blue >> 4);
      }
      // On equal distances the change of one component is kept.
      if (raster::RgbDistanceHalved(entry, pixel) < raster::RgbDistanceHalved(changed, pixel)) {
        running = entry;
      } else {
        code = hamCode;
        running = changed;
      }
    }
    for (unsigned p = 0; p < kHamPlanes; ++p) {
      // Bit p of the code goes to plane p, with the leftmost pixel in the byte's top bit.
      if ((code >> p) & 1)
        s.planeRows[p * size_t{s.planeRowBytes} + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
}

Result WriteHamBand(ImageHeader* dst, IffWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  // 12-bit pixels are stored in 16 bits, and EncodeHamRow takes two bytes for each. A wider band
  // is accepted and its right part left out.
  if (raster::StorageBits(band.bitsPerPixel) != 16 || band.width < s.width) return kErrInvalidOp;
  const size_t stride = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < band.rows; ++y) {
    EncodeHamRow(dst, s, data + y * stride);
    for (unsigned p = 0; p < kHamPlanes; ++p) {
      if (Result r = PutCodedRow(dst, s, s.planeRows + p * size_t{s.planeRowBytes})) return r;
    }
  }
  return kOk;
}

Result FinishFile(ImageHeader* dst, IffWriterState& s) {
  // Taken before the pad byte, which counts for the FORM but not for the body. With bodyStart 152
  // and 901 body bytes, written is 1053 and after padding 1054; the FORM size becomes 1046 and the
  // body's 901.
  const uint64_t bodyBytes = s.written - s.bodyStart;
  if (s.written % 2 != 0) {
    const uint8_t pad = 0;
    if (Result r = Put(dst, s, &pad, 1)) return r;
  }
  // The FORM size leaves out its own 8-byte header and must fit 32 bits. The body is smaller, so
  // this test covers its size as well.
  if (s.written - 8 > 0xFFFFFFFFu) return kErrSourceCorrupt;
  uint8_t size[4];
  core::ByteWriter w(std::span<uint8_t>(size, 4));
  w.PutU32Be(static_cast<uint32_t>(s.written - 8));
  // Both sizes are patched in place, so the stream has to be able to seek; the last seek puts it
  // back at the end of the file.
  if (Result r = SeekFromStart(dst->stream, 4)) return r;
  if (Result r = WriteAll(dst->stream, size, 4)) return r;
  core::ByteWriter b(std::span<uint8_t>(size, 4));
  b.PutU32Be(static_cast<uint32_t>(bodyBytes));
  if (Result r = SeekFromStart(dst->stream, s.bodyStart - 4)) return r;
  if (Result r = WriteAll(dst->stream, size, 4)) return r;
  return SeekFromStart(dst->stream, s.written);
}

}  // namespace

// --- Reader entry points ---

Result DecodeIffByteRun1Row(ImageHeader* src, std::span<uint8_t> row) {
  IffReaderState* s = ReaderState(src);
  if (!s || !s->input) return kErrInternal;
  core::Stream* stream = src->stream;
  size_t filled = 0;
  while (filled < row.size()) {
    // Works on what is left of the input and of the row. packBits carries a packet that the end of
    // the buffer has split.
    const PackBitsProgress step = DecodePackBits(
        s->packBits, {s->input + s->inputBegin, s->inputEnd - s->inputBegin}, row.subspan(filled));
    s->inputBegin += step.consumed;
    filled += step.produced;
    // New input is read only when a step neither took nor gave a byte. The refill overwrites the
    // buffer from its start, so it must wait until the old bytes are used up.
    if (step.consumed != 0 || step.produced != 0) continue;
    const size_t got = stream->read(stream, s->input, kInputChunkBytes);
    if (got == 0) return DataReadCode(EndOfDataCode(stream->error));
    s->inputBegin = 0;
    s->inputEnd = got;
  }
  // Rows are coded one by one, so the decoder is told about the row's end before the next row
  // starts.
  EndPackBitsRow(s->packBits);
  return kOk;
}

Result ReadIffRawRow(ImageHeader* src, std::span<uint8_t> row) {
  return DataReadCode(ReadExact(src->stream, row.data(), row.size()));
}

Result OpenIffReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  src->filterState = nullptr;
  src->done = 0;
  core::Stream* stream = src->stream;
  uint8_t outer[12];
  if (ReadExact(stream, outer, sizeof outer) != kOk) return kErrSourceFlavor;
  const bool form = IdIs(outer, "FORM");
  if (!form && !IdIs(outer, "LIST") && !IdIs(outer, "CAT ")) return kErrSourceFlavor;
  // An IFF file of another type is recognised but refused with a different code from a file that
  // is not IFF.
  if (form && !IdIs(outer + 8, "ILBM") && !IdIs(outer + 8, "PBM ")) return kErrSourceCorrupt;
  auto* s = NewFilterState<IffReaderState>();
  if (!s) return kErrOutOfMemory;
  // Attached before the scan, so that CloseIffReader can free whatever a failed open leaves
  // behind.
  src->filterState = s;
  // For a LIST or CAT this is provisional: the first FORM found in the scan sets it again.
  s->chunky = IdIs(outer + 8, "PBM ");
  s->palette = static_cast<uint8_t*>(core::MemAlloc(3 * kPaletteEntries));
  if (!s->palette) return s->failure = kErrOutOfMemory;
  // Entries the file does not supply stay black.
  std::memset(s->palette, 0, 3 * kPaletteEntries);
  bool body = false;
  // Runs until BODY. A file without one ends the loop with the failed read of a chunk header.
  while (!body) {
    if (Aborted(src)) return s->failure = kErrUserAbort;
    if (Result r = ReadChunk(stream, *s, &body)) return s->failure = r;
  }
  // The order matters: the layout settles the depth, the band sizes depend on it, and the header
  // needs the completed palette for its black index.
  if (Result r = SettleLayout(*s)) return s->failure = r;
  if (s->depth <= 8) CompleteShortMap(*s);
  if (Result r = SetUpBands(src, *s)) return s->failure = r;
  SetReaderHeader(src, *s);
  return kOk;
}

Result ReadIffBand(ImageHeader* src) {
  IffReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  // The stored failure and the test for delivered rows go to the helper, with ReadBand as the work
  // for one band.
  return ReadNextBand(src, &s->failure, s->rowsDone >= s->height,
                      [&] { return ReadBand(src, *s); });
}

Result CloseIffReader(ImageHeader* src) {
  IffReaderState* s = ReaderState(src);
  if (!s) return kOk;
  // The header still points to the palette and the operator list, so it is detached before they
  // are freed.
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->input);
  FreeBlock(s->planeRows);
  FreeBlock(s->band);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

size_t EncodeIffByteRun1Row(std::span<const uint8_t> row, uint8_t* out) {
  constexpr size_t kMaxPacket = 128;
  // A run of n is coded as 1 - n in one byte and a literal stretch as n - 1: a run of 3 gives
  // 0xFE, the longest of 128 gives 0x81, and 5 literal bytes give 4.
  return EncodeRunsAndLiterals(
      row, out, kMaxPacket, [](size_t n) { return static_cast<uint8_t>(1 - static_cast<int>(n)); },
      [](size_t n) { return static_cast<uint8_t>(n - 1); });
}

// --- Writer entry points ---

Result OpenIffWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  // OpenWriter casts both sides to 16 bits, so they are checked before.
  if (!SidesFitSixteenBits(dst)) return kErrSourceCorrupt;
  auto* s = NewFilterState<IffWriterState>();
  if (!s) return kErrInsufficientMemory;
  dst->filterState = s;
  return s->failure = OpenWriter(src, dst, *s);
}

Result WriteIffBand(ImageHeader* dst) {
  IffWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  // HAM is computed from whole 12-bit pixels and asks for packed bands; the other layouts take
  // planes.
  const uint16_t op = s->ham ? core::kOpPackedBand : core::kOpPlanarBand;
  return s->failure = WriteBandItems(dst, op, [&](std::span<const uint8_t> band) {
           return s->ham ? WriteHamBand(dst, *s, band) : WritePlanarBand(dst, *s, band);
         });
}

Result CloseIffWriter(ImageHeader* dst) {
  IffWriterState* s = WriterState(dst);
  if (!s) return kOk;
  Result result = s->failure;
  // The sizes are patched only when nothing failed before. The state is freed in either case, and
  // the first failure is what the caller gets.
  if (result == kOk) result = FinishFile(dst, *s);
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeBlock(s->palette);
  FreeBlock(s->planeRows);
  FreeBlock(s->coded);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver iffReaderDriver = {OpenIffReader, ReadIffBand, CloseIffReader, ""};
engine::FilterDriver iffWriterDriver = {OpenIffWriter, WriteIffBand, CloseIffWriter, ""};

}  // namespace krpls::formats
