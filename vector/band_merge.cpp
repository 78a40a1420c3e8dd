/*
 * Lays a raster piece over a page band, changing the page in place. MergePiece reads both headers
 * into a common frame, returns early when the two do not meet, and then takes one of two routes.
 * When both bands are 1 bit deep, no mask table is given and the index map applies, CopyBits
 * combines whole bytes. Otherwise each row is extracted as runs, trimmed at the left and right,
 * mapped, and handed to the access methods of the page's layout.
 */
#include "vector/band_merge.h"

#include <algorithm>
#include <vector>

#include "raster/band.h"

namespace krpls::vector {
namespace {

// The geometry both layouts share: x0, first row, width, rows, and whether the band is
// 1 bit deep.
struct BandFrame {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t width = 0;
  int32_t rows = 0;
  bool oneBit = false;
};

// Origins go through uint16_t, so a stored -1 would become 65535 and the later comparisons see no
// negative origin. When the header cannot be read, its result is handed back and the frame keeps
// its old contents.
Result ReadFrame(std::span<const uint8_t> payload, bool planar, BandFrame* frame) {
  if (planar) {
    raster::PlanarBandHeader header;
    if (Result r = raster::ReadPlanarBandHeader(payload, &header)) return r;
    *frame = {static_cast<uint16_t>(header.x0), static_cast<uint16_t>(header.firstRow),
              header.width, header.rows, header.planes == 1};
    return kOk;
  }
  raster::PackedBandHeader header;
  if (Result r = raster::ReadPackedBandHeader(payload, &header)) return r;
  *frame = {static_cast<uint16_t>(header.x0), static_cast<uint16_t>(header.firstRow), header.width,
            header.rows, header.bitsPerPixel == 1};
  return kOk;
}

// Unsigned 16-bit sums, as the band fields are.
bool Overlaps(const BandFrame& page, const BandFrame& piece) {
  // A sum past 65535 wraps: x0 65530 plus width 10 gives 4. The test on the piece's end is a
  // strict less-than, so a piece ending exactly where the page begins still counts as overlapping;
  // the run route then trims it to nothing.
  auto sum = [](int32_t a, int32_t b) { return (a + b) & 0xFFFF; };
  return !(sum(piece.y0, piece.rows) < page.y0 || piece.y0 >= sum(page.y0, page.rows) ||
           sum(piece.x0, piece.width) < page.x0 || piece.x0 >= sum(page.x0, page.width));
}

// With page bits 1100 and piece bits 1010 the results are 1110 for kSetInk, 1101 for kSetPaper,
// 1000 for kClearPaper and 0100 for kClearInk.
enum class BitOp { kSetInk, kSetPaper, kClearPaper, kClearInk };

// 1-bit rows of either layout are 2 x ceil(width / 16) bytes.
Result CopyBits(std::span<uint8_t> page, bool pagePlanar, std::span<const uint8_t> source,
                bool piecePlanar, BitOp op) {
  BandFrame pageFrame;
  BandFrame pieceFrame;
  if (Result r = ReadFrame(page, pagePlanar, &pageFrame)) return r;
  if (Result r = ReadFrame(source, piecePlanar, &pieceFrame)) return r;
  if (!pageFrame.oneBit || !pieceFrame.oneBit) return kErrInvalidOp;
  const uint32_t pageRowBytes = raster::PlanarRowBytes(static_cast<uint16_t>(pageFrame.width));
  const uint32_t pieceRowBytes = raster::PlanarRowBytes(static_cast<uint16_t>(pieceFrame.width));
  const bool paper = op == BitOp::kSetPaper || op == BitOp::kClearPaper;
  const uint8_t fill = paper ? 0xFF : 0x00;  // what leaves the page as it is
  // Negative when the piece starts left of the page; the floor shifts below rely on that sign
  // being kept.
  const int32_t shift = pieceFrame.x0 - pageFrame.x0;
  const int64_t pieceBits = int64_t{pieceRowBytes} * 8;
  for (int32_t i = 0; i < pieceFrame.rows; ++i) {
    const int32_t pageRow = pieceFrame.y0 + i - pageFrame.y0;
    if (pageRow < 0 || pageRow >= pageFrame.rows) continue;
    const uint8_t* in = source.data() + raster::kBandHeaderBytes + size_t(i) * pieceRowBytes;
    uint8_t* out = page.data() + raster::kBandHeaderBytes + size_t(pageRow) * pageRowBytes;
    // Bytes before and after the piece's row read as fill, so a page byte the piece covers only in
    // part keeps its other bits.
    auto byteAt = [&](int64_t k) { return k >= 0 && k < pieceRowBytes ? in[k] : fill; };
    const int64_t firstByte = std::max<int64_t>(0, shift >= 0 ? shift / 8 : 0);
    // With shift 3 and a 16-bit piece row this is 18 >> 3 = 2, so three page bytes are touched.
    // For a row ending left of the page it is negative and the loop does not run.
    const int64_t lastByte = std::min<int64_t>(int64_t{pageRowBytes} - 1, (shift + pieceBits - 1) >> 3);
    for (int64_t b = firstByte; b <= lastByte; ++b) {
      // With shift 3 and b = 0, q is -3, k is -1 and off is 5: the page byte takes three fill bits
      // and then the first five piece bits. Plain division would round -3 / 8 to 0 and pick the
      // wrong byte.
      const int64_t q = b * 8 - shift;  // piece bit under the page byte's first bit
      const int64_t k = q >> 3;         // floor
      const int off = static_cast<int>(q - k * 8);
      const uint8_t bits = off == 0 ? byteAt(k)
                                    : static_cast<uint8_t>((byteAt(k) << off) |
                                                           (byteAt(k + 1) >> (8 - off)));
      switch (op) {
        case BitOp::kSetInk: out[b] |= bits; break;
        case BitOp::kSetPaper: out[b] |= static_cast<uint8_t>(~bits); break;
        case BitOp::kClearPaper: out[b] &= bits; break;
        case BitOp::kClearInk: out[b] &= static_cast<uint8_t>(~bits); break;
      }
    }
  }
  return kOk;
}

// Drops the first `skip` pixels of the runs.
void DropLeadingPixels(raster::RunList& runs, uint32_t skip) {
  // Whole runs go first, then the next one is shortened: lengths 4, 6, 5 with skip 7 become 3, 5.
  // A skip of the full length or more leaves count 0.
  uint32_t first = 0;
  while (first < runs.count && skip >= runs.lengths[first]) skip -= runs.lengths[first++];
  if (first < runs.count) runs.lengths[first] = static_cast<uint16_t>(runs.lengths[first] - skip);
  std::copy(runs.lengths.begin() + first, runs.lengths.begin() + runs.count, runs.lengths.begin());
  std::copy(runs.values.begin() + first, runs.values.begin() + runs.count, runs.values.begin());
  runs.count -= first;
}

// Cuts the runs so that x0 plus their lengths reaches the limit at most.
void CutAtLimit(raster::RunList& runs, int32_t x0, int32_t limit) {
  int32_t x = x0;
  for (uint32_t i = 0; i < runs.count; ++i) {
    // Equality counts too, so runs starting at the limit are dropped. From x0 10 with limit 20,
    // lengths 6, 6, 3 become 6, 4. If x0 is already at or past the limit, the first run gets
    // length 0 instead of a negative one.
    if (x + runs.lengths[i] >= limit) {
      runs.lengths[i] = static_cast<uint16_t>(std::max(0, limit - x));
      runs.count = i + 1;
      return;
    }
    x += runs.lengths[i];
  }
}

bool FastPathApplies(const MergeTarget& target, const BandFrame& page, const BandFrame& piece,
                     bool piecePlanar) {
  (void)piecePlanar;
  // The map needs two entries because MergePiece chooses the operation from entries 0 and 1.
  return target.maskTable.empty() && target.remap && page.oneBit && piece.oneBit && target.indexMap && target.indexMap->count >= 2;
}

Result MergePiece(const MergeTarget& target, std::span<uint8_t> source, bool piecePlanar) {
  BandFrame page;
  BandFrame piece;
  if (Result r = ReadFrame(target.page, target.pagePlanar, &page)) return r;
  if (Result r = ReadFrame(source, piecePlanar, &piece)) return r;
  if (!Overlaps(page, piece)) return kOk;
  if (FastPathApplies(target, page, piece, piecePlanar)) {
    const uint16_t* map = target.indexMap->entries;
    // The copies only add ink; piece pixels that map to paper leave the page alone. Where ink is
    // 1, a map of {0, 1} sets page bits under the piece's 1 bits and {1, 0} under its 0 bits.
    // Where paper is 1, the same two maps clear page bits under the piece's 0 bits and 1 bits.
    BitOp op;
    if (!target.paperIsOne) {
      op = map[0] != 0 ? BitOp::kSetPaper : BitOp::kSetInk;
    } else {
      op = map[1] == 1 ? BitOp::kClearPaper : BitOp::kClearInk;
    }
    return CopyBits(target.page, target.pagePlanar, source, piecePlanar, op);
  }
  const raster::BandAccessMethods& pageAccess =
      target.pagePlanar ? raster::kPlanarBandAccess : raster::kPackedBandAccess;
  const raster::BandAccessMethods& pieceAccess =
      piecePlanar ? raster::kPlanarBandAccess : raster::kPackedBandAccess;
  void* pageDesc = nullptr;
  void* pieceDesc = nullptr;
  if (pageAccess.createDesc(target.page, &pageDesc)) return kErrInsufficientMemory;
  if (pieceAccess.createDesc(source, &pieceDesc)) {
    // The page descriptor already exists here and has to be released before leaving.
    pageAccess.freeDesc(pageDesc);
    return kErrInsufficientMemory;
  }
  // One pair of buffers serves every row; each RunList only refers to them.
  std::vector<uint16_t> lengths(size_t(piece.width) + 2);
  std::vector<int32_t> values(size_t(piece.width) + 2);
  const int32_t limit = std::min(target.xLimit, page.x0 + page.width);
  for (int32_t i = 0; i < piece.rows; ++i) {
    const int32_t row = piece.y0 + i;
    if (row < target.windowFirstRow || row < page.y0) continue;
    // Rows rise, so the first one past the window or the page ends the loop, while rows above are
    // merely skipped.
    if (row >= target.windowEndRow || row >= page.y0 + page.rows) break;
    raster::RunList runs{lengths, values, static_cast<uint32_t>(piece.width)};
    const auto x = static_cast<uint16_t>(piece.x0);
    const auto y = static_cast<uint16_t>(row);
    runs.count = piecePlanar
                     ? raster::ExtractPlanarRowRuns(*static_cast<raster::PlanarBandDesc*>(pieceDesc), runs, x, y)
                     : raster::ExtractPackedRowRuns(*static_cast<raster::PackedBandDesc*>(pieceDesc), runs, x, y);
    int32_t start = piece.x0;
    if (start < page.x0) {
      // The row is extracted from its own first column, so the part left of the page is removed
      // afterwards and the start moves to the page's edge. This has to come before CutAtLimit,
      // which counts columns from start.
      DropLeadingPixels(runs, static_cast<uint32_t>(page.x0 - start));
      start = page.x0;
    }
    CutAtLimit(runs, start, limit);
    if (runs.count == 0) continue;
    if (target.remap && target.indexMap) raster::RemapRunValues(runs, *target.indexMap);
    const auto at = static_cast<uint16_t>(start);
    if (!target.maskTable.empty()) {
      (void)pageAccess.fillRuns(pageDesc, runs, at, y, target.maskTable);
    } else {
      (void)pageAccess.writeRowRuns(pageDesc, runs, at, y);
    }
  }
  pieceAccess.freeDesc(pieceDesc);
  pageAccess.freeDesc(pageDesc);
  return kOk;
}

}  // namespace

// This and the next three fix both bands to the planar layout; packed bands reach CopyBits only
// through MergePiece.
Result CopyBitsSetInk(std::span<uint8_t> page, std::span<const uint8_t> source) {
  return CopyBits(page, true, source, true, BitOp::kSetInk);
}
Result CopyBitsSetPaper(std::span<uint8_t> page, std::span<const uint8_t> source) {
  return CopyBits(page, true, source, true, BitOp::kSetPaper);
}
Result CopyBitsClearPaper(std::span<uint8_t> page, std::span<const uint8_t> source) {
  return CopyBits(page, true, source, true, BitOp::kClearPaper);
}
Result CopyBitsClearInk(std::span<uint8_t> page, std::span<const uint8_t> source) {
  return CopyBits(page, true, source, true, BitOp::kClearInk);
}

Result MergeGlyphBitmap(const MergeTarget& target, std::span<uint8_t> source) {
  return MergePiece(target, source, true);
}

Result MergePackedBitmap(const MergeTarget& target, std::span<uint8_t> source) {
  return MergePiece(target, source, false);
}

}  // namespace krpls::vector
