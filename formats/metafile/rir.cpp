/*
 * Converts between planar bands and PC screens held as items of an indexed file, and also reads
 * text screens. On opening, the reader loads the header items and the palette; it then emits a
 * text screen whole, or delivers a graphics screen band by band from one cached tile per column.
 * The writer settles the layout and header items first, then codes incoming rows into one tile per
 * column and flushes a tile row at a time. Both directions share the row-delta coding, plane order
 * and tile numbering, so these must change together. Their state hangs on the header's filterState
 * until close.
 */
#include "formats/metafile/rir.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/output_palette.h"
#include "raster/palette_maps.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr int16_t kScreenItem = 0;
constexpr int16_t kPaletteItem = 1;
constexpr int16_t kLayoutItem = 2;
constexpr int16_t kSizeItem = 17;
constexpr uint16_t kFirstTile = 0x8000;
constexpr size_t kScreenBytes = 32;
constexpr size_t kPaletteBytes = 64;
constexpr size_t kLayoutBytes = 8;
constexpr size_t kSizeBytes = 46;
constexpr uint16_t kFileType = 3;
constexpr uint16_t kPitch = 847;
constexpr int kMaxPlanes = 4;
constexpr size_t kDefaultBandBytes = 65519;
constexpr int32_t kCellWidth = 160, kCellHeight = 320;
constexpr uint32_t kMaxTileBytes = 32766;

constexpr engine::DeclaredOp Op(GraphicalOp op) { return {engine::MakeOpWord(op), 0}; }

constexpr engine::DeclaredOp kReaderOps[] = {
    Op(GraphicalOp::PlanarBand), Op(GraphicalOp::TextScreen), Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::FillColorIndex), Op(GraphicalOp::FillStyle), Op(GraphicalOp::Text),
    Op(GraphicalOp::MoveTo), Op(GraphicalOp::Polygon), Op(GraphicalOp::CharSize),
    Op(GraphicalOp::SelectFont), {0, 0},
};
constexpr engine::DeclaredOp kWriterOps[] = {Op(GraphicalOp::PlanarBand), Op(GraphicalOp::Palette), {0, 0}};

// The fixed palette of 4-bit screens.
uint8_t kFixedPalette[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0xAA, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Stores the low 16 bits, low byte first, the order U16 reads; higher bits are dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Item ids are signed, so tile 0 becomes -32768 and tile 1 becomes -32767; the step through
// uint16_t keeps the bit pattern 0x8000 + n.
int16_t TileId(uint32_t n) { return static_cast<int16_t>(static_cast<uint16_t>(kFirstTile + n)); }

// Rows are padded to whole 16-bit words: 16 pixels take 2 bytes and 17 take 4.
size_t RowBytes(uint32_t width) { return 2 * ((size_t{width} + 15) / 16); }

// The members stand in the order of the layout item's four words, which the brace initialisation
// in OpenGraphicsScreen relies on.
struct Layout {
  uint16_t tileHeight = 0, tileWidth = 0, tileRows = 0, tileColumns = 0;
  // The division is exact because tile widths are multiples of 8: OpenGraphicsScreen refuses
  // others and ChooseTileGeometry rounds up.
  [[nodiscard]] size_t tileBytes() const { return tileWidth / 8u; }
};

// Decodes `rows` rows of `line` bytes in row-delta coding from data[*at, size): the
// first raw, each further one a mask and its changed bytes. False when the data ends.
bool DecodeRows(const uint8_t* data, size_t size, size_t* at, size_t line, size_t rows, uint8_t* out) {
  if (rows == 0) return true;
  // *at starts at 0 and moves on only after a check, so size - *at cannot wrap around.
  if (size - *at < line) return false;
  std::memcpy(out, data + *at, line);
  *at += line;
  const size_t maskBytes = (line + 7) / 8;
  for (size_t r = 1; r < rows; ++r) {
    if (size - *at < maskBytes) return false;
    const uint8_t* mask = data + *at;
    *at += maskBytes;
    uint8_t* row = out + r * line;
    const uint8_t* above = row - line;
    for (size_t i = 0; i < line; ++i) {
      // Bit 0x80 stands for the first of eight bytes. With a 10-byte line the mask takes 2 bytes,
      // and a mask of 80 40 means that bytes 0 and 9 follow in the data while the other eight are
      // copied from above.
      if (mask[i / 8] & (0x80 >> (i % 8))) {
        if (*at >= size) return false;
        row[i] = data[(*at)++];
      } else {
        row[i] = above[i];
      }
    }
  }
  return true;
}

// --- Reader ---

struct TileCursor {
  std::vector<uint8_t> decoded;  // planes x tile rows x tile bytes
  uint32_t tileRow = 0;          // of the tile decoded
  uint32_t rowsInTile = 0;
  bool loaded = false;
};

struct RirReader {
  core::IFile* file = nullptr;
  bool text = false;
  Layout layout;
  int planes = 0;
  // Rows already sent in bands, including the blank ones sent after ended is set.
  uint32_t delivered = 0;
  bool ended = false;  // a tile was missing or damaged: the rows left are 0
  uint16_t bandRows = 1;
  // One per tile column. Reading goes down the picture, so a column needs just its current tile.
  std::vector<TileCursor> cursors;
};

RirReader* ReaderOf(ImageHeader* h) { return static_cast<RirReader*>(h->filterState); }

// A whole item, or empty when it is absent or empty.
std::vector<uint8_t> LoadItem(core::IFile* file, int16_t id) {
  size_t size = 0;
  auto* block = static_cast<uint8_t*>(core::LoadIndexedItemCopy(file, id, &size));
  if (!block) return {};
  // The indexed size decides: when it is not above 0 the result is empty, even though a block came
  // back.
  std::vector<uint8_t> bytes(block, block + (core::GetIndexedItemSize(file, id) > 0 ? size : 0));
  (void)core::MemFree(block);
  return bytes;
}

// Turns an entry's flag and one colour code into a level. With both kinds set, the flag adds 0x55
// and a nonzero code adds 0xAA, together 0xFF; with kindA alone the code is ignored.
uint8_t Component(uint8_t kindA, uint8_t kindB, uint8_t flag, uint8_t code) {
  if (kindA && kindB) return static_cast<uint8_t>((flag ? 0x55 : 0) + (code ? 0xAA : 0));
  if (kindA) return flag ? 0xFF : 0;
  if (kindB == 4) {
    static constexpr uint8_t kLevels[] = {0x00, 0xAA, 0x55, 0xFF};
    // Codes above 3 are held at 3, which keeps the lookup inside the four levels.
    return kLevels[std::min<uint8_t>(code, 3)];
  }
  // Widens a 6-bit code to 8 bits by repeating its top two bits at the bottom: 63 gives 252 | 3 =
  // 255, and 32 gives 128 | 2 = 130.
  if (kindB) return static_cast<uint8_t>((code << 2) | (code >> 4));
  return 0;
}

Result DecodePalette(ImageHeader* h, const std::vector<uint8_t>& screen, const std::vector<uint8_t>& palette,
                     int bits) {
  const size_t n = size_t{1} << bits;
  h->paletteBits = 8;
  h->paletteFlags |= 0xA8;
  h->blackIndex = static_cast<uint16_t>(n - 1);
  h->whiteIndex = 0;
  h->firstIndex = 0;
  h->lastIndex = static_cast<uint16_t>(n - 1);
  h->palette = static_cast<uint8_t*>(core::MemAlloc(3 * n));
  if (!h->palette) return kErrInsufficientMemory;
  // Callers pass 1 to 4 bits, so every index stays within the 64 palette bytes that OpenPixReader
  // has checked. The three components of an entry share its flag byte e[0].
  for (size_t i = 0; i < n && i < 16; ++i) {
    const uint8_t* e = &palette[4 * i];
    for (int c = 0; c < 3; ++c) h->palette[3 * i + c] = Component(screen[25], screen[26], e[0], e[1 + c]);
  }
  return kOk;
}

Result OpenTextScreen(ImageHeader* h, RirReader& s, const std::vector<uint8_t>& screen,
                      const std::vector<uint8_t>& palette) {
  // A first byte of 7 forces one bit, whatever byte 2 holds.
  const int bits = screen[0] == 7 ? 1 : screen[2];
  const uint16_t columns = screen[5], rows = screen[6];
  if (columns == 0 || rows == 0) return kErrSourceCorrupt;
  const size_t cells = size_t{columns} * rows;
  // The screen must fit one item.
  if ((cells + 3) * 2 > engine::kMaxPayloadBytes) return kErrValueOutOfBounds;
  // A screen of 80 columns by 25 rows becomes 12800 by 8000.
  h->width = columns * kCellWidth;
  h->height = rows * kCellHeight;
  if (bits == 1) {
    h->palette = static_cast<uint8_t*>(core::MemAlloc(48));
    if (!h->palette) return kErrInsufficientMemory;
    // Bytes 21 to 23 are entry 7, the one blackIndex names below.
    std::memset(h->palette + 21, 0xFF, 3);
    h->bitsPerPixel = 4;
    h->paletteBits = 8;
    h->paletteFlags |= engine::kPalettePresent;
    h->blackIndex = 7;
    h->lastIndex = 15;
  } else {
    if (bits < 1 || bits > kMaxPlanes) return kErrItemRead;
    h->bitsPerPixel = static_cast<uint8_t>(bits);
    if (Result r = DecodePalette(h, screen, palette, bits)) return r;
  }
  const std::vector<uint8_t> item = LoadItem(s.file, TileId(0));
  if (item.empty()) return kErrItemRead;
  std::vector<uint8_t> bytes(2 * cells);
  size_t at = 0;
  if (!DecodeRows(item.data(), item.size(), &at, 2 * size_t{columns}, rows, bytes.data())) return kErrItemRead;
  engine::TextScreenCells cells_;
  cells_.rows = rows;
  cells_.columns = columns;
  cells_.attributeMode = bits == 1 ? 1 : 0;
  std::vector<uint8_t> pairs(2 * cells);
  for (size_t k = 0; k < cells; ++k) {
    // The row coding sees lines of 2 * columns bytes, but the decoded buffer is split in halves:
    // first bytes of all cells, then second bytes. On an 80 by 25 screen, cell 5 takes bytes 5 and
    // 2005.
    pairs[2 * k] = bytes[k];
    pairs[2 * k + 1] = bytes[cells + k];
  }
  cells_.cellBytes = pairs;
  h->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYDown;
  if (Result r = WriteWordItem(h, GraphicalOp::FillStyle, 0)) return r;
  engine::Payload p;
  if (Result r = WriteBuiltItem(h, GraphicalOp::TextScreen, engine::BuildTextScreen(cells_, &p), p)) return r;
  // The whole picture has been written by now, so ReadPixBands has no bands to deliver.
  h->done = 1;
  return kOk;
}

Result OpenGraphicsScreen(ImageHeader* h, RirReader& s, const std::vector<uint8_t>& screen,
                          const std::vector<uint8_t>& palette, const std::vector<uint8_t>& layout) {
  const uint16_t width = U16(&screen[18]), height = U16(&screen[20]);
  const int planes = screen[22];
  // The plane count and the row size both become divisors in the band size below, so a zero plane
  // count or width has to be turned away first.
  if (planes < 1 || planes > kMaxPlanes) return kErrItemRead;
  if (width == 0 || height == 0) return kErrSourceCorrupt;
  s.layout = {U16(&layout[0]), U16(&layout[2]), U16(&layout[4]), U16(&layout[6])};
  const Layout& l = s.layout;
  // The layout must cover the screen in tiles the ids can name.
  if (l.tileHeight == 0 || l.tileWidth == 0 || l.tileWidth % 8 || l.tileColumns == 0 ||
      uint32_t{l.tileColumns} * l.tileWidth < width ||
      (uint32_t{height} + l.tileHeight - 1) / l.tileHeight * uint64_t{l.tileColumns} > 0x7FFF) {
    // The tile count is worked out from the height: 480 rows in tiles 100 high make 5 tile rows,
    // and with 4 columns 20 tiles. The item's own tileRows takes no part in it.
    return kErrItemRead;
  }
  s.planes = planes;
  h->width = width;
  h->height = height;
  h->bitsPerPixel = static_cast<uint8_t>(planes);
  h->flags |= engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  const size_t rowBytes = RowBytes(width);
  const size_t buffer = h->bufferSize ? h->bufferSize : kDefaultBandBytes;
  // At 640 pixels a row takes 80 bytes, so the default buffer and 4 planes give 65519 / 80 / 4 =
  // 204 rows before the payload cap.
  size_t rows = buffer / rowBytes / static_cast<size_t>(planes);
  const size_t fit = (raster::kMaxBandPayloadBytes - raster::kBandHeaderBytes) / (rowBytes * static_cast<size_t>(planes));
  // A buffer smaller than one row still yields a band of one row, since a band of none would never
  // advance delivered.
  s.bandRows = static_cast<uint16_t>(std::clamp<size_t>(rows, 1, std::max<size_t>(fit, 1)));
  s.cursors.resize(l.tileColumns);
  return DecodePalette(h, screen, palette, planes);
}

Result OpenPixReader(ImageHeader* h, ImageHeader*, engine::FilterDriver*) {
  auto* s = NewFilterState<RirReader>();
  if (!s) return kErrOutOfMemory;
  // Attached before the first step that can fail, so that ClosePixReader can reach the state and
  // its file through the header.
  h->filterState = s;
  if (core::OpenIndexedFile(&s->file, h->stream, core::kIFileTypeAny) != kOk) {
    // ClosePixReader closes whatever is not null here, so a failed open has to leave null.
    s->file = nullptr;
    return kErrCreateFile;
  }
  if (Result r = InstallDeclaredOps(h, kReaderOps)) return r;
  std::memcpy(h->tag, "RIR", 4);
  const std::vector<uint8_t> screen = LoadItem(s->file, kScreenItem);
  const std::vector<uint8_t> palette = LoadItem(s->file, kPaletteItem);
  const std::vector<uint8_t> layout = LoadItem(s->file, kLayoutItem);
  const std::vector<uint8_t> size = LoadItem(s->file, kSizeItem);
  // These lengths let the decoders index up to screen[26], palette[63] and layout[7] without tests
  // of their own. The size record has only to be present; its bytes are not used.
  if (screen.size() < kScreenBytes || palette.size() < kPaletteBytes || layout.size() < kLayoutBytes ||
      size.empty()) {
    return kErrItemRead;
  }
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  // Bit 0 of byte 1 marks a graphics screen; OpenPixWriter sets it.
  s->text = !(screen[1] & 1);
  return s->text ? OpenTextScreen(h, *s, screen, palette) : OpenGraphicsScreen(h, *s, screen, palette, layout);
}

// Loads and decodes the tile of column c that holds image row y.
Result LoadTile(ImageHeader* h, RirReader& s, uint32_t c, uint32_t y) {
  const Layout& l = s.layout;
  TileCursor& cursor = s.cursors[c];
  cursor.tileRow = y / l.tileHeight;
  // The bottom tile row may be short: with 480 rows and tiles 100 high, tile row 4 holds 80. The
  // planes of such a tile are 80 rows apart in decoded, not 100.
  cursor.rowsInTile = std::min<uint32_t>(l.tileHeight, static_cast<uint32_t>(h->height) - cursor.tileRow * l.tileHeight);
  // Stays false until all planes have decoded, so a tile that fails halfway is never taken for a
  // good one.
  cursor.loaded = false;
  // Tiles are numbered row by row: with 4 columns, tile row 2 and column 1 make tile 9.
  const std::vector<uint8_t> item = LoadItem(s.file, TileId(cursor.tileRow * l.tileColumns + c));
  if (item.empty()) return kErrItemRead;
  const size_t tileBytes = l.tileBytes();
  cursor.decoded.resize(static_cast<size_t>(s.planes) * cursor.rowsInTile * tileBytes);
  size_t at = 0;
  for (int k = 0; k < s.planes; ++k) {
    uint8_t* plane = cursor.decoded.data() + static_cast<size_t>(k) * cursor.rowsInTile * tileBytes;
    // The position at runs on from plane to plane, because the planes follow one another in the
    // item with no lengths between them.
    if (!DecodeRows(item.data(), item.size(), &at, tileBytes, cursor.rowsInTile, plane)) return kErrItemRead;
  }
  cursor.loaded = true;
  return kOk;
}

Result ReadPixBands(ImageHeader* h) {
  RirReader* s = ReaderOf(h);
  if (!s || s->text) {
    h->done = 1;
    return kOk;
  }
  const auto height = static_cast<uint32_t>(h->height);
  const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(height - s->delivered, s->bandRows));
  raster::PlanarBandHeader header;
  header.firstRow = static_cast<int16_t>(s->delivered);
  header.width = static_cast<uint16_t>(h->width);
  header.rows = n;
  header.planes = static_cast<uint16_t>(s->planes);
  engine::Payload band;
  if (Result r = raster::BuildPlanarBand(header, &band)) return r;
  const size_t rowBytes = RowBytes(header.width), tileBytes = s->layout.tileBytes();
  uint8_t* data = band.data() + raster::kBandHeaderBytes;
  uint16_t done = 0;
  Result failure = kOk;
  for (; done < n && !failure && !s->ended; ++done) {
    const uint32_t y = s->delivered + done;
    for (uint32_t c = 0; c < s->layout.tileColumns && c * tileBytes < rowBytes; ++c) {
      TileCursor& cursor = s->cursors[c];
      // A tile is kept until y enters the next tile row, so a band that ends inside a tile does
      // not cause it to be decoded again.
      if (!cursor.loaded || y / s->layout.tileHeight != cursor.tileRow) {
        if ((failure = LoadTile(h, *s, c, y)) != kOk) break;
      }
      // The padded row may end inside the last tile: 80 row bytes in 27-byte tiles leave min(27,
      // 80 - 54) = 26 for column 2.
      const size_t length = std::min(tileBytes, rowBytes - c * tileBytes);
      const size_t inTile = y - cursor.tileRow * s->layout.tileHeight;
      for (int k = 0; k < s->planes; ++k) {
        const uint8_t* from = cursor.decoded.data() + (static_cast<size_t>(k) * cursor.rowsInTile + inTile) * tileBytes;
        std::memcpy(data + static_cast<size_t>(k) * n * rowBytes + done * rowBytes + c * tileBytes, from, length);
      }
    }
    // Leaving before ++done counts the failed row as missing, so the clearing below also wipes
    // columns of it that were already copied.
    if (failure) break;
  }
  // A tile missing or damaged ends the picture: the rows before it stand, the rest are 0.
  if (failure) {
    for (int k = 0; k < s->planes; ++k) {
      std::memset(data + static_cast<size_t>(k) * n * rowBytes + done * rowBytes, 0,
                  static_cast<size_t>(n - done) * rowBytes);
    }
    if (Result r = DataEndedEarly(h, s->delivered + done, height, failure)) return r;
    // Later calls skip the tile loop but still count their rows, so the picture reaches its full
    // height.
    s->ended = true;
  }
  s->delivered += n;
  if (Result r = WriteOpItem(h, GraphicalOp::PlanarBand, band.data(), band.size())) return r;
  if (s->delivered >= height) h->done = 1;
  return kOk;
}

Result ClosePixReader(ImageHeader* h) {
  if (RirReader* s = ReaderOf(h)) {
    // Comes before FreeFilterState because the file pointer lives in the state.
    if (s->file) (void)core::CloseIndexedFile(s->file);
    FreeFilterState(s);
    h->filterState = nullptr;
  }
  FreeBlock(h->palette);
  (void)core::MemFreeAndClear(&h->declaredOps);
  return kOk;
}

// --- Writer ---

struct TileColumn {
  // At 0 the next row opens a tile and is stored raw instead of as a delta.
  uint32_t rows = 0;                              // in the tile being built
  std::vector<uint8_t> previous[kMaxPlanes];      // the last row of each plane
  std::vector<uint8_t> coded[kMaxPlanes];         // the tile's bytes so far
};

struct RirWriter {
  core::IFile* file = nullptr;
  Layout layout;
  int planes = 0;
  uint32_t written = 0;
  uint32_t nextTile = 0;
  std::vector<TileColumn> columns;
  // True only for a palette allocated by this writer; the 16-colour one is the static table and
  // must not be freed.
  bool ownPalette = false;
};

RirWriter* WriterOf(ImageHeader* h) { return static_cast<RirWriter*>(h->filterState); }

// Raises the tile count d until a tile is small enough. For 640 by 480 in one plane, d = 9 gives 3
// by 3 tiles of 216 by 160, a product of 34560 and too large; d = 10 gives 3 columns and 4 rows of
// 216 by 120, 25920, which is taken.
void ChooseTileGeometry(uint32_t width, uint32_t height, int planes, Layout* out) {
  for (uint32_t d = 1;; ++d) {
    const uint32_t columns = std::min<uint32_t>(engine::IntSqrt16(static_cast<uint16_t>(std::min<uint32_t>(d, 0xFFFF))), 15);
    const uint32_t rows = (d + columns - 1) / columns;
    const uint32_t tileWidth = ((width + columns - 1) / columns + 7) / 8 * 8;
    const uint32_t tileHeight = (height + rows - 1) / rows;
    // The product counts pixels times planes. The loop ends in any case, since rows grows with d
    // until tiles are one row high.
    if (uint64_t{tileWidth} * tileHeight * static_cast<uint32_t>(planes) <= kMaxTileBytes || tileHeight <= 1) {
      *out = {static_cast<uint16_t>(tileHeight), static_cast<uint16_t>(tileWidth), static_cast<uint16_t>(rows),
              static_cast<uint16_t>(columns)};
      return;
    }
  }
}

// A row coded against the row above: a mask of the bytes that changed and those bytes.
void DeltaEncodeRow(const uint8_t* previous, const uint8_t* current, size_t tileBytes, size_t used,
                    std::vector<uint8_t>* out) {
  // Kept as an index, not a pointer, because push_back below may move the buffer.
  const size_t maskAt = out->size();
  out->resize(maskAt + (tileBytes + 7) / 8, 0);
  // Bytes from used on are padding; their mask bits stay 0, so the decoder copies them from the
  // row above.
  for (size_t i = 0; i < used; ++i) {
    if (current[i] != previous[i]) {
      (*out)[maskAt + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      out->push_back(current[i]);
    }
  }
}

Result FlushTile(RirWriter& w, TileColumn& column) {
  // Ids are handed out in call order, so columns must be flushed left to right, a whole tile row
  // at a time, to match the numbering LoadTile computes.
  const int16_t id = TileId(w.nextTile++);
  for (int k = 0; k < w.planes; ++k) {
    const std::vector<uint8_t>& bytes = column.coded[k];
    // Plane 0 starts the item and the others are appended, giving the unbroken run of planes that
    // LoadTile decodes.
    const size_t n = k == 0 ? core::WriteIndexedItem(w.file, bytes.data(), bytes.size(), id)
                            : core::AppendToIndexedItem(w.file, bytes.data(), bytes.size(), id);
    if (n != bytes.size()) return kErrAddToFile;
    column.coded[k].clear();
  }
  column.rows = 0;
  return kOk;
}

Result WriteBand(ImageHeader* dst, RirWriter& w, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (raster::ReadPlanarBandHeader(payload, &band) != kOk) return kOk;
  // A band with too few planes is passed over without an error, like one with an unreadable
  // header, and does not advance written.
  if (band.planes < w.planes) return kOk;
  const size_t rowBytes = RowBytes(band.width), tileBytes = w.layout.tileBytes();
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const auto height = static_cast<uint32_t>(dst->height);
  std::vector<uint8_t> row(tileBytes);
  for (uint32_t r = 0; r < band.rows && w.written < height; ++r, ++w.written) {
    for (uint32_t c = 0; c < w.layout.tileColumns; ++c) {
      TileColumn& column = w.columns[c];
      const size_t start = size_t{c} * tileBytes;
      // The last column may be partly filled: at 640 pixels and tiles 216 wide, column 2 starts at
      // 432 and has 208 pixels, so 26 of its 27 bytes are used. Columns past the band get 0.
      const size_t pixels = std::min<size_t>(w.layout.tileWidth, band.width > c * w.layout.tileWidth ? band.width - c * w.layout.tileWidth : 0);
      const size_t used = (pixels + 7) / 8;
      for (int k = 0; k < w.planes; ++k) {
        const uint8_t* from = data + size_t{band.bytesPerPlane} * static_cast<size_t>(k) + r * rowBytes + start;
        std::fill(row.begin(), row.end(), 0);
        if (start < rowBytes) std::memcpy(row.data(), from, std::min(used, rowBytes - start));
        if (column.rows == 0) {
          column.coded[k].insert(column.coded[k].end(), row.begin(), row.end());
        } else {
          DeltaEncodeRow(column.previous[k].data(), row.data(), tileBytes, used, &column.coded[k]);
        }
        column.previous[k] = row;
      }
      ++column.rows;
    }
    // written is raised by the loop header only after this test, hence the + 1. The last row
    // flushes a short tile, as LoadTile expects.
    const bool last = w.written + 1 >= height;
    // All columns gain a row together, so column 0 speaks for the rest.
    if (w.columns[0].rows == w.layout.tileHeight || last) {
      for (TileColumn& column : w.columns) {
        if (Result e = FlushTile(w, column)) return e;
      }
    }
  }
  return kOk;
}

Result OpenPixWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst->stream) return kErrOpenDestination;
  auto* w = NewFilterState<RirWriter>();
  if (!w) return kErrInsufficientMemory;
  dst->filterState = w;
  // Leaves depths of 1, 2 and 4 only: 3 and anything above 4 become 4, and 0 becomes 1 below.
  if (dst->bitsPerPixel > 4 || dst->bitsPerPixel == 3) dst->bitsPerPixel = 4;
  if (dst->bitsPerPixel == 0) dst->bitsPerPixel = 1;
  dst->flags |= engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  if (InstallDeclaredOps(dst, kWriterOps)) return kErrInsufficientMemory;
  if (!SidesFitSixteenBits(dst)) return kErrSourceCorrupt;
  w->planes = dst->bitsPerPixel;
  ChooseTileGeometry(static_cast<uint32_t>(dst->width), static_cast<uint32_t>(dst->height), w->planes, &w->layout);
  w->columns.resize(w->layout.tileColumns);
  const size_t n = size_t{1} << dst->bitsPerPixel;
  dst->paletteBits = 8;
  dst->paletteFlags |= 0xA8;
  dst->blackIndex = static_cast<uint16_t>(n - 1);
  dst->whiteIndex = 0;
  dst->firstIndex = 0;
  dst->lastIndex = static_cast<uint16_t>(n - 1);
  if (n == 16) {
    dst->palette = kFixedPalette;
  } else {
    dst->palette = static_cast<uint8_t*>(core::MemAlloc(3 * n));
    if (!dst->palette) return kErrInsufficientMemory;
    // Set before the palette is filled, so that ClosePixWriter frees the block even if filling it
    // fails.
    w->ownPalette = true;
    if (Result r = raster::BuildOutputPalette(*src, *dst)) return r;
  }
  const uint16_t streamFlags = dst->stream->flags;
  // The create flag is raised for this one open, and the old flags are put back before the result
  // is tested, so a failure restores them too.
  dst->stream->flags |= core::kStreamCreate;
  const Result opened = core::OpenIndexedFile(&w->file, dst->stream, kFileType);
  dst->stream->flags = streamFlags;
  if (opened != kOk) {
    w->file = nullptr;
    return kErrCreateFile;
  }
  // The screen header, the palette, the tile layout and the size record.
  uint8_t screen[kScreenBytes] = {};
  screen[1] = 1;
  screen[2] = dst->bitsPerPixel;
  Put16(&screen[18], static_cast<uint32_t>(dst->width));
  Put16(&screen[20], static_cast<uint32_t>(dst->height));
  screen[22] = dst->bitsPerPixel;
  screen[23] = screen[24] = static_cast<uint8_t>(n);
  // Together with the 0 left in byte 25, this makes Component use its four-level table.
  screen[26] = 4;
  screen[27] = screen[28] = 4;
  screen[29] = static_cast<uint8_t>(w->layout.tileRows * w->layout.tileColumns);
  screen[30] = screen[31] = 1;
  uint8_t palette[kPaletteBytes] = {};
  if (raster::IsGrayPalette(*src, 5)) {
    for (int i = 0; i < 16; ++i) palette[4 * i + 1] = palette[4 * i + 2] = palette[4 * i + 3] = static_cast<uint8_t>(17 * i);
  } else {
    // Codes of the level table the header names (kind B 4: 0, AA, 55, FF), at every
    // depth: the CGA-style intensity codes of 2-bit screens read back through that
    // table as AA for white.
    for (size_t i = 0; i < std::min<size_t>(n, 16); ++i) {
      const uint8_t* rgb = dst->palette + 3 * i;
      // The top two bits pick the code whose level Component gives back: AA has top bits 2 and
      // gets code 1, which reads as AA; 55 has top bits 1 and gets code 2, which reads as 55.
      for (int c = 0; c < 3; ++c) palette[4 * i + 1 + c] = std::array<uint8_t, 4>{0, 2, 1, 3}[rgb[c] >> 6];
    }
  }
  uint8_t layout[kLayoutBytes];
  Put16(&layout[0], w->layout.tileHeight);
  Put16(&layout[2], w->layout.tileWidth);
  Put16(&layout[4], w->layout.tileRows);
  Put16(&layout[6], w->layout.tileColumns);
  uint8_t size[kSizeBytes] = {};
  Put16(&size[0], 100);
  Put16(&size[4], static_cast<uint32_t>(dst->width - 1));
  Put16(&size[8], static_cast<uint32_t>(dst->height - 1));
  Put16(&size[10], 80);
  Put16(&size[22], raster::IsGrayPalette(*dst, 5) ? 0x100 : 0);
  // Worked in 64 bits because the product can exceed 32 before the division. A pitch of 847 and a
  // height of 480 give 1152.
  Put16(&size[24], static_cast<uint32_t>(uint64_t{dst->pitchY} * static_cast<uint32_t>(dst->height) * 720 / 254000));
  Put16(&size[26], static_cast<uint32_t>(uint64_t{dst->pitchX} * static_cast<uint32_t>(dst->width) * 720 / 254000));
  for (int i = 0; i < 16; ++i) size[30 + i] = static_cast<uint8_t>(i);
  const std::pair<int16_t, std::span<const uint8_t>> items[] = {
      {kScreenItem, screen}, {kPaletteItem, palette}, {kLayoutItem, layout}, {kSizeItem, size}};
  for (const auto& [id, bytes] : items) {
    if (core::WriteIndexedItem(w->file, bytes.data(), bytes.size(), id) != bytes.size()) return kErrIndexedWrite;
  }
  return kOk;
}

Result WritePixRows(ImageHeader* dst) {
  RirWriter* w = WriterOf(dst);
  if (!w || !w->file) return kErrInternal;
  Result r = kOk;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    // After an error the loop still reads and frees the remaining items but writes no more bands.
    if (!r && engine::OpNumber(core::OpFileItemOperator(item)) == engine::OpNumber(engine::MakeOpWord(GraphicalOp::PlanarBand))) {
      r = WriteBand(dst, *w, {static_cast<const uint8_t*>(item), core::OpFileItemLength(item)});
    }
    (void)core::OpFileFreeItem(item);
  }
  return r ? r : core::OpFileGetError(dst->opFile);
}

Result ClosePixWriter(ImageHeader* dst) {
  Result r = kOk;
  if (RirWriter* w = WriterOf(dst)) {
    if (w->file) r = core::CloseIndexedFile(w->file);
    if (w->ownPalette) FreeBlock(dst->palette);
    FreeFilterState(w);
    dst->filterState = nullptr;
  }
  // The static table is unhooked from the header so that nothing later frees it through this
  // pointer.
  if (dst->palette == kFixedPalette) dst->palette = nullptr;
  (void)core::MemFreeAndClear(&dst->declaredOps);
  // An error from closing the file comes first, then one recorded on the stream.
  return r ? r : (dst->stream && dst->stream->error ? dst->stream->error : kOk);
}

}  // namespace

// Each driver casts filterState to its own type, so a header opened by one must not be passed to
// the functions of the other.
engine::FilterDriver rirReaderDriver = {OpenPixReader, ReadPixBands, ClosePixReader, ""};
engine::FilterDriver rirWriterDriver = {OpenPixWriter, WritePixRows, ClosePixWriter, ""};

}  // namespace krpls::formats
