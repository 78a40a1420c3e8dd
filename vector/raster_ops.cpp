// The pipeline's handlers of embedded rasters: the raster pitch that places the next
// image, palettes, per-index transparency, and planar and packed bands, which are
// placed, relabelled for the screen view, registered in the colour cache, or dropped
// with a warning when the destination takes no packed bands.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "raster/palette_maps.h"
#include "raster/palette_optimize.h"
#include "raster/raster_stage.h"
#include "raster/row_buffers.h"
#include "vector/color_cache.h"
#include "vector/pipeline_handlers.h"
#include "vector/vector_utils.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;

// Notice code that DropRasterWithNotice records on the source's status for a band it leaves out.
constexpr int16_t kWarningRasterLost = 11;
// Bit of the destination's stageFlags. When it is set, palettes turn into entries of the
// processor's index map; when it is clear, SetPalettePrimitive hands them to the source header
// instead.
constexpr uint16_t kStageRasterized = 0x0200;
// Operator 21's flavour bits: the depths a destination takes.
constexpr uint16_t kTakesDepth1 = 0x02;
constexpr uint16_t kTakesDepth4 = 0x04;
constexpr uint16_t kTakesDepth8 = 0x08;
// DepthBit answers this bit for 32-bit bands as well as for 24-bit ones.
constexpr uint16_t kTakesDepth24 = 0x10;

// The comparison is bounded by the size of the tag field, so a tag that fills it without a
// terminator is not read past its end.
bool HasTag(const ImageHeader* header, const char* tag) {
  return std::strncmp(header->tag, tag, sizeof header->tag) == 0;
}

// a * b / c in 32-bit unsigned steps; a divisor of 0 leaves the value as it was.
uint32_t ScaleBy(uint32_t value, uint32_t times, uint32_t over) {
  // A multiplier of 0 is treated like a divisor of 0. An unknown pitch or extent therefore gives a
  // 1:1 factor instead of collapsing the value to 0.
  if (times == 0 || over == 0) return value;
  // The product is formed in 64 bits, so it cannot overflow before the division; the fraction is
  // dropped. For example 600 * 2400 / 4800 = 300.
  return static_cast<uint32_t>(uint64_t{value} * times / over);
}

// Only the ratios px/rx and py/ry matter: ScalePlanarBand multiplies a band's width by px/rx and
// its height by py/ry. Equal values in a pair mean that axis needs no resampling.
struct Placement {
  uint32_t px, rx, py, ry;
};

// The page and raster extents of one image pixel from the stored pitch values.
Placement PlacementOf(const ImageHeader* src, const ImageHeader* dst,
                      const PrimitivePipelineContext* ctx) {
  Placement p{};
  // Negative extents become 0, which ScaleBy takes as a factor of 1:1.
  const auto sw = static_cast<uint32_t>(std::max<int32_t>(src->width, 0));
  const auto dw = static_cast<uint32_t>(std::max<int32_t>(dst->width, 0));
  const auto sh = static_cast<uint32_t>(std::max<int32_t>(src->height, 0));
  const auto dh = static_cast<uint32_t>(std::max<int32_t>(dst->height, 0));
  // Both branches yield the ratio placement[0] * dw : placement[1] * sw, but the larger value is
  // the one scaled, so integer division loses less. With placement 300 and 600, sw 2400 and dw
  // 4800, px is 300 and rx is 600 * 2400 / 4800 = 300, which is 1:1.
  if (ctx->placement[1] >= ctx->placement[0]) {
    p.px = ctx->placement[0], p.rx = ScaleBy(ctx->placement[1], sw, dw);
  } else {
    p.px = ScaleBy(ctx->placement[0], dw, sw), p.rx = ctx->placement[1];
  }
  if (ctx->placement[3] >= ctx->placement[2]) {
    p.py = ctx->placement[2], p.ry = ScaleBy(ctx->placement[3], sh, dh);
  } else {
    p.py = ScaleBy(ctx->placement[2], dh, sh), p.ry = ctx->placement[3];
  }
  return p;
}

// Depths such as 2 or 16 have no bit and give 0, so a test of this bit against a flavour always
// fails for them and the band has to be converted.
uint16_t DepthBit(uint8_t depth) {
  if (depth == 1) return kTakesDepth1;
  if (depth == 4) return kTakesDepth4;
  if (depth == 8) return kTakesDepth8;
  if (depth == 24 || depth == 32) return kTakesDepth24;
  return 0;
}

// The band's origin through the matrix, in place.
Result PlaceBand(void* payload, PrimitivePipelineContext* ctx) {
  // The first four payload bytes are the origin, x then y, as little-endian 16-bit values. They
  // are overwritten in the record itself, so this must run once per band: a second call would
  // transform the placed origin again.
  std::span<uint8_t> bytes = MutableRecordBytes(payload);
  if (bytes.size() < 4) return kErrInvalidOp;
  Point16 origin{static_cast<int16_t>(bytes[0] | (bytes[1] << 8)),
                 static_cast<int16_t>(bytes[2] | (bytes[3] << 8))};
  origin = TransformPoint(*ctx->matrix, origin);
  // The high byte is taken from the unsigned form, so a negative coordinate keeps its two's
  // complement bits: -2 is stored as FE FF.
  bytes[0] = static_cast<uint8_t>(origin.x), bytes[1] = static_cast<uint8_t>(uint16_t(origin.x) >> 8);
  bytes[2] = static_cast<uint8_t>(origin.y), bytes[3] = static_cast<uint8_t>(uint16_t(origin.y) >> 8);
  return kOk;
}

// The payload is checked again under its own operator word because callers may have changed its
// origin or depth in place. A band that fails the check is not written.
Result WriteBand(ImageHeader* dst, void* payload) {
  const engine::PayloadView bytes = RecordBytes(payload);
  if (Result r = engine::CheckOpPayload(RecordWord(payload), bytes)) return r;
  return WriteItem(dst, RecordWord(payload), bytes.data(), bytes.size());
}

// Without a colour processor there are no buffers to grow. The sum is made in size_t, so a width
// of 65535 asks for 65536 instead of wrapping to 0.
Result GrowRowBuffers(PrimitivePipelineContext* ctx, uint16_t width) {
  if (!ctx->colorProcessor) return kOk;
  return raster::EnsureRowBuffers(ctx->colorProcessor->work, ctx->colorProcessor->method,
                                  size_t{width} + 1);
}

// The colour of a deep pixel: c = min(depth / 3, 8) bits each, blue lowest.
engine::Rgb DeepPixelColor(uint32_t v, uint8_t depth) {
  // At depth 16 each channel has 5 bits, at 24 it has 8. At 32 the limit of 8 applies, so the top
  // byte of the pixel is ignored.
  const unsigned c = std::min(depth / 3, 8);
  const uint32_t mask = (1u << c) - 1;
  // Channels are moved to the top of the byte and the low bits stay 0: a full 5-bit channel, 31,
  // becomes 248 and not 255.
  const unsigned shift = 8 - c;
  const auto blue = static_cast<uint8_t>((v & mask) << shift);
  const auto green = static_cast<uint8_t>(((v >> c) & mask) << shift);
  const auto red = static_cast<uint8_t>(((v >> (2 * c)) & mask) << shift);
  return {red, green, blue};
}

// Feeds the colour of each pixel of a deep packed band to the cache. The index returned is not
// kept; the call matters only for the entry it leaves in the cache.
Result RegisterBandColors(ColorIndexCache* cache, void* payload) {
  raster::PackedBandDesc* desc = nullptr;
  if (Result r = raster::CreatePackedBandDesc(MutableRecordBytes(payload), &desc)) return r;
  raster::PackedBandHeader header;
  Result r = raster::ReadPackedBandHeader(RecordBytes(payload), &header);
  // The test of r ends the row loop after a failed header read or a failed lookup, so every path
  // from here reaches the release of the descriptor below.
  for (uint16_t y = 0; !r && y < header.rows; ++y) {
    for (uint16_t x = 0; x < header.width; ++x) {
      // Pixels are addressed from the band's own origin, not from 0. A negative origin wraps in
      // the cast: x0 = -2 gives 65534 for the first column.
      const uint32_t v = raster::GetPackedBandPixel(*desc, static_cast<uint16_t>(header.x0 + x),
                                                    static_cast<uint16_t>(header.firstRow + y));
      engine::Rgb colour = DeepPixelColor(v, header.bitsPerPixel);
      if (MapColorToIndexCached(cache, &colour) < 0) {
        r = kErrInsufficientMemory;
        break;
      }
    }
  }
  raster::FreePackedBandDesc(desc);
  return r;
}

Result ConvertBandThroughPlan(ImageHeader* src, ImageHeader* dst, void* payload, uint8_t depth,
                              const uint8_t* palette, size_t paletteBytes);

Result ConvertBandForView(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                          void* payload) {
  // Cleared before the band is read, so it stays cleared even when the band then turns out to be
  // invalid.
  ctx->vectorOnly = 0;
  if (engine::IsOp(RecordWord(payload), GraphicalOp::PlanarBand)) {
    // Planar bands (a PCL page's rasters) reach the view packed, at the depth of their planes.
    raster::PlanarBandHeader planar;
    if (Result r = raster::ReadPlanarBandHeader(RecordBytes(payload), &planar)) return r;
    // The origin has to be placed before the conversion, which reads the header again from the
    // record and takes the origin it finds there.
    if (Result r = PlaceBand(payload, ctx)) return r;
    // The plane count is rounded up to a packed depth: 3 planes give 4 bits, 6 give 8, and more
    // than 8 give 24.
    const uint8_t depth = planar.planes <= 1 ? 1 : planar.planes <= 4 ? 4 : planar.planes <= 8 ? 8 : 24;
    static constexpr uint8_t kWhiteBlack[6] = {255, 255, 255, 0, 0, 0};
    // Up to 8 bits the source's own palette serves when it has one, which a null palette argument
    // selects. Without one, index 0 is white and index 1 black, and the conversion pads the
    // remaining entries with black. Above 8 bits no palette is passed.
    const bool ownColours = src->palette && depth <= 8;
    return ConvertBandThroughPlan(src, dst, payload, depth, ownColours || depth > 8 ? nullptr : kWhiteBlack,
                                  ownColours || depth > 8 ? 0 : sizeof kWhiteBlack);
  }
  if (!engine::IsOp(RecordWord(payload), GraphicalOp::PackedBand)) return kErrInternal;
  raster::PackedBandHeader header;
  if (Result r = raster::ReadPackedBandHeader(RecordBytes(payload), &header)) return r;
  // Only bands above 8 bits register their colours here; shallower ones hold palette indices. The
  // total is tested once per band, not per pixel.
  if (header.bitsPerPixel > 8 && ctx->colorCache && ctx->colorCache->total < 256) {
    if (Result r = RegisterBandColors(ctx->colorCache, payload)) return r;
  }
  uint8_t depth = header.bitsPerPixel;
  // The rows are already stored at the rounded depth: only the label changes.
  if (depth == 3) depth = 4;
  // Depth 2 is left out of this rounding on purpose of the rule above: its rows are really stored
  // at 2 bits, so it goes through the conversion at the end.
  if (depth >= 5 && depth <= 7) depth = 8;
  if (Result r = PlaceBand(payload, ctx)) return r;
  if (depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32) {
    // Byte 8 of the payload holds the band's depth. A 3-bit band leaves here labelled 4 with its
    // rows untouched.
    MutableRecordBytes(payload)[8] = depth;
    return WriteBand(dst, payload);
  }
  // Other depths are converted once, against the source's palette: 2 bits to 4, deeper
  // ones to 24.
  return ConvertBandThroughPlan(src, dst, payload, depth == 2 ? 4 : 24, nullptr, 0);
}

// Lets unique_ptr release the cloned headers on every return path of ConvertBandThroughPlan.
struct CloneFree {
  void operator()(ImageHeader* header) const { engine::FreeImageHeader(header); }
};
using ClonePtr = std::unique_ptr<ImageHeader, CloneFree>;

// The band converted once through a temporary plan whose only stage is the destination
// and whose steps append each converted band to the destination's OpFile: the band's
// rows at `depth` bits against `palette` (the source's when NULL), packed.
Result ConvertBandThroughPlan(ImageHeader* src, ImageHeader* dst, void* payload, uint8_t depth,
                              const uint8_t* palette, size_t paletteBytes) {
  const bool packed = engine::IsOp(RecordWord(payload), GraphicalOp::PackedBand);
  raster::PackedBandHeader band;
  if (packed) {
    if (Result r = raster::ReadPackedBandHeader(RecordBytes(payload), &band)) return r;
  } else {
    raster::PlanarBandHeader planar;
    if (Result r = raster::ReadPlanarBandHeader(RecordBytes(payload), &planar)) return r;
    // From here on a planar band is described like a packed one, with its plane count as the bits
    // per pixel.
    band = {planar.x0, planar.firstRow, planar.width, planar.rows, static_cast<uint8_t>(planar.planes)};
  }
  // The conversion needs headers that describe just this band. Clones take those changes, so the
  // flags, palette, depth and extents of src and dst stay as they are.
  ClonePtr from(engine::CloneImageHeader(src));
  ClonePtr to(engine::CloneImageHeader(dst));
  if (!from || !to) return kErrInsufficientMemory;
  // The converter reads 2^depth entries: a palette of fewer is padded with black.
  std::vector<uint8_t> fromPalette, toPalette;
  // Capped at 8, so a palette counts for at most 256 entries however deep the header says its
  // pixels are.
  const uint8_t sourceBits = src->palette ? std::min<uint8_t>(src->bitsPerPixel, 8) : 0;
  if (band.bitsPerPixel <= 8 && src->palette) {
    // Three bytes for each of 2^bits entries. A 4-bit band against a 1-bit source palette gets 48
    // bytes, of which 6 are copied and entries 2 to 15 stay black.
    fromPalette.assign(size_t{3} << band.bitsPerPixel, 0);
    std::memcpy(fromPalette.data(), src->palette,
                std::min(fromPalette.size(), size_t{3} << sourceBits));
  }
  // Above 8 bits the vector stays empty, so the target clone gets a null palette. At 8 bits or
  // less it is filled from the caller's palette or else the source's; with neither, it is all
  // black.
  if (depth <= 8) {
    const uint8_t* given = palette ? palette : src->palette;
    const size_t givenBytes = palette ? paletteBytes : (src->palette ? size_t{3} << sourceBits : 0);
    toPalette.assign(size_t{3} << depth, 0);
    if (given) std::memcpy(toPalette.data(), given, std::min(toPalette.size(), givenBytes));
  }
  const uint16_t layout = packed ? engine::kHeaderPackedBands : engine::kHeaderPlanarBands;
  // The flags are replaced, not added to, so nothing else the cloned header carried takes part in
  // the conversion.
  from->flags = static_cast<uint16_t>(engine::kHeaderRaster | layout);
  from->bitsPerPixel = band.bitsPerPixel;
  from->palette = fromPalette.empty() ? nullptr : fromPalette.data();
  if (from->palette) from->paletteFlags |= engine::kPalettePresent;
  to->flags = static_cast<uint16_t>(engine::kHeaderRaster | engine::kHeaderPackedBands);
  to->bitsPerPixel = depth;
  to->palette = toPalette.empty() ? nullptr : toPalette.data();
  if (to->palette) to->paletteFlags |= engine::kPalettePresent;
  // Both clones get the same rectangle, so the band is neither moved nor scaled here. The origin
  // is the one in the record at this moment, which is why a caller that wants it transformed calls
  // PlaceBand first.
  for (ImageHeader* header : {from.get(), to.get()}) {
    header->originX = band.x0;
    header->originY = band.firstRow;
    header->width = band.width;
    header->height = band.rows;
  }

  engine::ProcessingPlan* own = nullptr;
  if (Result r = raster::CreateBandWritingPlan(to.get(), &own)) return r;
  // Declared before the processor, so it is destroyed after it: the plan stays valid for as long
  // as the processor points to it.
  std::unique_ptr<engine::ProcessingPlan, void (*)(engine::ProcessingPlan*)> plan(own, engine::FreePlan);
  std::unique_ptr<raster::ColorProcessor, void (*)(raster::ColorProcessor*)> processor(
      raster::BuildColorProcessor(from.get(), to.get()), raster::FreeColorProcessor);
  if (!processor) return kErrInsufficientMemory;
  processor->plan = own;
  void* record = payload;
  return raster::ConvertRowBlock(&record, from.get(), to.get(), processor.get());
}

// The shallowest depth the destination's operator-21 flavour takes that holds the band,
// else the deepest it takes; 0 when it takes none.
uint8_t AcceptedDepth(uint16_t accepted, uint8_t depth) {
  // With a flavour that takes 1 and 8 bits, a 4-bit band gives 8, and a 24-bit band also gives 8
  // because nothing deeper is taken. A 32-bit band gives at most 24.
  uint8_t deepest = 0;
  for (uint8_t d : {uint8_t{1}, uint8_t{4}, uint8_t{8}, uint8_t{24}}) {
    if (!(accepted & DepthBit(d))) continue;
    if (d >= depth) return d;
    deepest = d;
  }
  return deepest;
}

// The colour of a band's pixel value: through the source's palette up to 8 bits, else
// direct colour in the band's layout.
engine::Rgb BandPixelColor(const ImageHeader* src, uint32_t v, uint8_t depth, bool packed) {
  if (depth <= 8) {
    const uint32_t entries = src->palette ? 1u << std::min<uint8_t>(src->bitsPerPixel, 8) : 0;
    // A value past the palette's end gets a default colour instead of being read out of bounds.
    // Without a palette the entry count is 0, so that holds for every value.
    if (v >= entries) return {};
    const uint8_t* rgb = src->palette + 3 * size_t{v};
    return {rgb[0], rgb[1], rgb[2]};
  }
  // The two layouts expand short channels differently: the packed one leaves the low bits 0, while
  // the planar one goes through WidenChannel.
  if (packed) return DeepPixelColor(v, depth);
  const raster::ChannelValues c = raster::SplitPlanarDirectPixel(depth, v);
  const unsigned bits = raster::DirectChannelBits(depth);
  return {raster::WidenChannel(c.red, bits), raster::WidenChannel(c.green, bits),
          raster::WidenChannel(c.blue, bits)};
}

// The destination index of a band pixel value: through the index map the band's
// palette (operator 23) left when the value is a palette index, else by its colour.
Result BandPixelIndex(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, uint32_t v,
                      uint8_t depth, bool packed, uint16_t* index) {
  const raster::IndexMap* map = ctx->colorProcessor ? &ctx->colorProcessor->indexMap : nullptr;
  // The map holds destination indices only when the destination is rasterized. A value beyond its
  // count falls through to the match by colour instead of failing.
  if (depth <= 8 && map && map->entries && v < map->count && (dst->stageFlags & kStageRasterized)) {
    *index = map->entries[v];
    return kOk;
  }
  engine::Rgb colour = BandPixelColor(src, v, depth, packed);
  return MapColorForDestination(src, dst, ctx, &colour, index);
}

// Where a band lands on the destination: its rectangle in band pixels taken to the
// source's page through the raster pitch (operator 37), then through the matrix.
struct BandBox {
  // Held in 32 bits because the corners are 16-bit values and the widening by one pixel could step
  // past 32767.
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

BandBox PlacedBandBox(const PrimitivePipelineContext* ctx, const raster::PackedBandHeader& band) {
  // A pitch of 0 on either side leaves the coordinate unscaled. With a page pitch of 300 and a
  // raster value of 600, band column 100 lands on page column 50. The product is 64-bit and the
  // result is clamped to 16 bits.
  auto toPage = [](int64_t v, uint32_t pagePitch, uint32_t rasterValue) {
    if (pagePitch == 0 || rasterValue == 0) return ClampToShort(v);
    return ClampToShort(v * pagePitch / rasterValue);
  };
  const int64_t x0 = band.x0, y0 = band.firstRow;
  const Point16 a = TransformPoint(*ctx->matrix, {toPage(x0, ctx->placement[0], ctx->placement[1]),
                                                  toPage(y0, ctx->placement[2], ctx->placement[3])});
  const Point16 b = TransformPoint(*ctx->matrix, {toPage(x0 + band.width, ctx->placement[0], ctx->placement[1]),
                                                  toPage(y0 + band.rows, ctx->placement[2], ctx->placement[3])});
  // The matrix may mirror an axis, so the transformed corners are sorted again before they serve
  // as left, top, right and bottom.
  BandBox box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  // A band narrower than a destination pixel still shows.
  if (box.right == box.left) ++box.right;
  if (box.bottom == box.top) ++box.bottom;
  return box;
}

// A band into a rasterized destination: its pixels become the destination's indices of
// their colours (the colours drawn, when its palette is made of them), resampled to
// the destination pixels its placement covers (each takes the band pixel under its
// centre) and written as packed bands of 8 bits, or 16 when the destination's palette
// is deeper, clipped to the destination.
Result MapBandToColorIndices(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                             void* payload) {
  const bool packed = engine::IsOp(RecordWord(payload), GraphicalOp::PackedBand);
  const std::span<uint8_t> bytes = MutableRecordBytes(payload);
  // A planar band's header is copied into this packed form too, so below the two layouts differ
  // only in how a pixel is fetched and how a direct colour is split.
  raster::PackedBandHeader header{};
  raster::PlanarBandDesc planarDesc{};
  raster::PackedBandDesc packedDesc{};
  if (packed) {
    if (Result r = raster::ReadPackedBandHeader(bytes, &header)) return r;
    if (Result r = raster::InitPackedBandDesc(bytes, &packedDesc)) return r;
  } else {
    raster::PlanarBandHeader planar;
    if (Result r = raster::ReadPlanarBandHeader(bytes, &planar)) return r;
    if (Result r = raster::InitPlanarBandDesc(bytes, &planarDesc)) return r;
    header = {planar.x0, planar.firstRow, planar.width, planar.rows, static_cast<uint8_t>(planar.planes)};
  }
  // An empty band draws nothing. Returning here also keeps the row buffer below from being empty
  // when its columns are looked up.
  if (header.width == 0 || header.rows == 0) return kOk;
  const BandBox box = PlacedBandBox(ctx, header);
  const int32_t left = std::max(box.left, 0), top = std::max(box.top, 0);
  // Band origins are 16-bit, so the extents are limited to 32767. A negative extent becomes 0,
  // leaving nothing to draw.
  const int32_t right = std::min<int32_t>(box.right, std::clamp<int32_t>(dst->width, 0, 32767));
  const int32_t bottom = std::min<int32_t>(box.bottom, std::clamp<int32_t>(dst->height, 0, 32767));
  // A band wholly outside the destination is not an error; it just writes nothing.
  if (right <= left || bottom <= top) return kOk;
  const auto width = static_cast<uint16_t>(right - left);
  // A palette made of the colours drawn may pass 256 entries: its indices need 16 bits.
  const uint8_t depth = dst->bitsPerPixel > 8 || ctx->colorCache ? 16 : 8;
  // The number of rows that fit one item at this width and depth. The loop below advances by it,
  // so a tall image goes out as several bands.
  uint16_t most = 0;
  if (Result r = raster::MaxPackedBandRows(width, depth, raster::kMaxBandPayloadBytes, &most)) return r;
  // The band column under each destination column's centre.
  std::vector<uint16_t> fromColumn(width);
  // These are the sizes of the box before clipping, so cutting the box at the destination's edge
  // does not shift which band pixels are sampled.
  const int64_t boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
  for (int32_t x = left; x < right; ++x) {
    // The centre of destination column k lies at (2k + 1) / (2 * boxWidth) of the width. A band 4
    // wide in a box of 2 samples columns 1 and 3; one 2 wide in a box of 4 samples 0, 0, 1, 1. The
    // result is always below header.width.
    fromColumn[size_t(x - left)] =
        static_cast<uint16_t>((2 * int64_t{x - box.left} + 1) * header.width / (2 * boxWidth));
  }
  std::vector<uint16_t> sourceRow(header.width);
  // No row has been mapped yet. Source rows are never negative, so the first one always differs
  // from -1. The remembered value and index live outside the loops and carry over from row to row
  // and from band to band.
  int64_t mappedRow = -1;
  bool known = false;
  uint32_t lastValue = 0;
  uint16_t lastIndex = 0;
  for (int32_t first = top; first < bottom; first += most) {
    const auto rows = static_cast<uint16_t>(std::min<int32_t>(most, bottom - first));
    // The origin is already in destination pixels, so these bands must not be sent through the
    // matrix again.
    const raster::PackedBandHeader out{static_cast<int16_t>(left), static_cast<int16_t>(first), width, rows,
                                       depth};
    std::vector<uint8_t> built;
    if (Result r = raster::BuildPackedBand(out, &built)) return r;
    raster::PackedBandDesc outDesc{};
    if (Result r = raster::InitPackedBandDesc(built, &outDesc)) return r;
    for (uint16_t i = 0; i < rows; ++i) {
      const int64_t y = first + i;
      // The same centre rule as for columns. When the image is enlarged, successive rows give the
      // same source row, and the row already mapped is used again.
      const int64_t from = (2 * (y - box.top) + 1) * header.rows / (2 * boxHeight);
      if (from != mappedRow) {
        // One source row mapped at a time; runs of one value cost one lookup.
        const auto sy = static_cast<uint16_t>(header.firstRow + from);
        for (uint16_t column = 0; column < header.width; ++column) {
          const auto sx = static_cast<uint16_t>(header.x0 + column);
          const uint32_t v = packed ? raster::GetPackedBandPixel(packedDesc, sx, sy)
                                    : raster::GetPlanarBandPixel(planarDesc, sx, sy);
          if (!known || v != lastValue) {
            if (Result r = BandPixelIndex(src, dst, ctx, v, header.bitsPerPixel, packed, &lastIndex)) return r;
            // An index above 255 would not fit an 8-bit pixel, so the band is refused instead of
            // being cut to a wrong colour. Bands of this image written earlier remain in the
            // destination.
            if (depth == 8 && lastIndex > 255) return kErrValueOutOfBounds;
            known = true;
            lastValue = v;
          }
          sourceRow[column] = lastIndex;
        }
        mappedRow = from;
      }
      for (uint16_t x = 0; x < width; ++x) {
        (void)raster::SetPackedBandPixel(outDesc, static_cast<uint16_t>(left + x), static_cast<uint16_t>(y),
                                         sourceRow[fromColumn[x]]);
      }
    }
    if (Result r = WriteItem(dst, MakeOpWord(GraphicalOp::PackedBand), built.data(), built.size())) return r;
    // The callback is asked once after each band written; a nonzero answer stops the image with
    // the bands so far already written.
    if (src->progress && src->progress(src->status)) return kErrUserAbort;
  }
  return kOk;
}

// Chooses the route by destination: a view first, then a raster header, then the conversion at a
// depth the destination takes. The order matters, since a view is recognised before its raster
// flag is looked at.
Result ConvertBandForDestination(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                                 void* payload) {
  if (IsViewHeader(dst)) return ConvertBandForView(src, dst, ctx, payload);
  ctx->vectorOnly = 0;
  if (dst->flags & engine::kHeaderRaster) return MapBandToColorIndices(src, dst, ctx, payload);
  raster::PackedBandHeader header{};
  if (engine::IsOp(RecordWord(payload), GraphicalOp::PackedBand)) {
    if (Result r = raster::ReadPackedBandHeader(RecordBytes(payload), &header)) return r;
  } else {
    raster::PlanarBandHeader planar;
    if (Result r = raster::ReadPlanarBandHeader(RecordBytes(payload), &planar)) return r;
    // Only the depth is needed from here on, so the other fields of the header stay 0.
    header.bitsPerPixel = static_cast<uint8_t>(planar.planes);
  }
  const engine::DeclaredOp* bands = FindDeclaredByNumber(dst->declaredOps, 21);
  // An undeclared operator 21 and a flavour of 0 both count as taking every depth.
  const uint16_t accepted = !bands || bands->flavour == 0 ? 0xFF : bands->flavour;
  // A metafile takes the band as it is, only packed.
  const uint8_t depth = HasTag(dst, "WMF") ? header.bitsPerPixel : AcceptedDepth(accepted, header.bitsPerPixel);
  if (depth == 0) return kErrInternal;
  const uint8_t* palette = dst->palette;
  size_t paletteBytes = palette ? size_t{3} << std::min<uint8_t>(dst->bitsPerPixel, 8) : 0;
  static constexpr uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
  // Here index 0 is black and index 1 white, the reverse of the default palette used for a view.
  if (depth == 1 && !palette) palette = kBlackWhite, paletteBytes = sizeof kBlackWhite;
  // Deeper than 8 bits needs no palette; a shallower one without any cannot be matched.
  if (depth <= 8 && !palette && !(header.bitsPerPixel <= 8 && src->palette)) return kErrInternal;
  return ConvertBandThroughPlan(src, dst, payload, depth, palette, paletteBytes);
}

// Frees what the Palette handlers gave a header, giving it back its own.
void RestoreOwnedPalette(PrimitivePipelineContext* ctx) {
  if (!ctx->ownPalette) return;
  // The header gets its own palette and depth back only while it still points at the one installed
  // here. If another palette has taken its place, that one is left alone and just the allocation
  // is freed.
  if (ctx->paletteOwner && ctx->paletteOwner->palette == ctx->ownPalette) {
    ctx->paletteOwner->palette = ctx->savedPalette;
    ctx->paletteOwner->bitsPerPixel = ctx->savedBitsPerPixel;
  }
  (void)core::MemFree(ctx->ownPalette);
  // Clearing both pointers makes a second call do nothing, so the memory is not freed twice.
  ctx->ownPalette = nullptr;
  ctx->paletteOwner = nullptr;
}

// The processor's index map rebuilt for the source's palette: through the processor's
// inverse colour table when it has one, else each entry's nearest destination entry,
// both palettes counting whatever their headers' flags say. 0, or -1007.
Result RemapImageColors(const ImageHeader* src, const ImageHeader* dst, raster::ColorProcessor* processor) {
  if (!processor || !src->palette) return kOk;
  // The table is used only outside grey mode; in grey mode the map is built by comparing the two
  // palettes below.
  if (processor->colourTable && processor->colourMode != raster::kColourModeGrey) {
    raster::FreeIndexMap(processor->indexMap);
    const uint32_t count = raster::PaletteEntryCount(src->bitsPerPixel);
    if (count == 0) return kOk;
    auto* entries = static_cast<uint16_t*>(core::MemAlloc(count * sizeof(uint16_t)));
    if (!entries) return kErrInsufficientMemory;
    for (uint32_t i = 0; i < count; ++i) {
      const engine::Rgb colour = raster::PaletteEntry(src->palette, i);
      // The index is cut to its low 8 bits.
      entries[i] = raster::LookupInverseColor(processor->colourTable, {colour.red, colour.green, colour.blue}) & 0xFF;
    }
    // The array passes to the index map only once it is filled; from then on FreeIndexMap releases
    // it.
    processor->indexMap = {entries, count};
    return kOk;
  }
  if (!dst->palette) return kOk;
  // The present flag is set on local copies, so the real headers keep their flags. The copies
  // share the palettes with the originals.
  ImageHeader source = *src;
  ImageHeader destination = *dst;
  source.paletteFlags |= engine::kPalettePresent;
  destination.paletteFlags |= engine::kPalettePresent;
  return raster::BuildPaletteIndexMap(source, destination, false, processor->indexMap);
}

}  // namespace

// Gives code outside this unnamed namespace access to the release. It may be called when no
// palette was installed, and more than once.
void ReleaseImagePalette(PrimitivePipelineContext* ctx) {
  RestoreOwnedPalette(ctx);
}

// Makes an incoming palette the header's current one. The context has room for one borrowed header
// at a time, so installing a palette on another header first restores the previous one.
Result SetImagePalette(ImageHeader* header, PrimitivePipelineContext* ctx,
                       const engine::PaletteView& colours) {
  // The smallest depth that holds the colours, from 1 to 8: 5 colours give 3 bits and room for 8
  // entries. With 300 colours the depth stops at 8, but the allocation still covers all 300.
  uint8_t bits = 1;
  while (bits < 8 && (size_t{1} << bits) < colours.size()) ++bits;
  const size_t entries = std::max(size_t{1} << bits, colours.size());
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(3 * entries));
  // The allocation comes before any change, so on failure the header keeps the palette it had.
  if (!palette) return kErrOutOfMemory;
  std::memcpy(palette, colours.bytes.data(), 3 * colours.size());
  // The header's own palette is its reader's: kept aside and given back at close.
  if (ctx->paletteOwner != header) {
    // This has to precede the lines that save the new header's values, because it reads the same
    // saved fields to restore the old one. For the same header the saved values are kept, since
    // they still describe its original palette.
    RestoreOwnedPalette(ctx);
    ctx->paletteOwner = header;
    ctx->savedPalette = header->palette;
    ctx->savedBitsPerPixel = header->bitsPerPixel;
  } else if (ctx->ownPalette) {
    (void)core::MemFree(ctx->ownPalette);
  }
  ctx->ownPalette = palette;
  header->palette = palette;
  header->bitsPerPixel = bits;
  return kOk;
}

// --- Raster pitch ---

Result ForwardOp37(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::RasterPitchRecord pitch;
  if (Result r = engine::ReadRasterPitch(RecordBytes(payload), &pitch)) return r;
  // A pitch or extent of 0 would divide: that factor places the image 1:1.
  const auto sw = static_cast<uint32_t>(std::max<int32_t>(src->width, 0));
  // Negative extents become 0, which turns off the scaling by extent in ScaleBy.
  const auto dw = static_cast<uint32_t>(std::max<int32_t>(dst->width, 0));
  const auto sh = static_cast<uint32_t>(std::max<int32_t>(src->height, 0));
  const auto dh = static_cast<uint32_t>(std::max<int32_t>(dst->height, 0));
  // The pitch is taken first to the destination's pitch, then by the ratio of the extents. A pitch
  // of 300 with dst pitch 600, src pitch 300, dw 2400 and sw 4800 becomes 600 and then 300.
  const uint32_t x = ScaleBy(ScaleBy(pitch.pitchX, dst->pitchX, src->pitchX), dw, sw);
  const uint32_t y = ScaleBy(ScaleBy(pitch.pitchY, dst->pitchY, src->pitchY), dh, sh);
  // The context keeps the full 32-bit values for the bands that follow; the record written below
  // holds 16-bit fields, so there larger values are limited to 65535.
  ctx->placement[0] = dst->pitchX, ctx->placement[1] = x;
  ctx->placement[2] = dst->pitchY, ctx->placement[3] = y;
  engine::Payload out;
  const engine::RasterPitchRecord scaled{static_cast<uint16_t>(std::min<uint32_t>(x, 0xFFFF)),
                                         static_cast<uint16_t>(std::min<uint32_t>(y, 0xFFFF))};
  if (Result r = engine::BuildRasterPitch(scaled, &out)) return r;
  return WriteItem(dst, MakeOpWord(GraphicalOp::RasterPitch), out.data(), out.size());
}

// Writes nothing to the destination and only remembers the pitch for the bands that follow. Unlike
// ForwardOp37 it pairs the raster pitch with the source's page pitch, which is what PlacedBandBox
// needs to bring band pixels to the source's page.
Result EmulateOp37(ImageHeader* src, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  engine::RasterPitchRecord pitch;
  if (Result r = engine::ReadRasterPitch(RecordBytes(payload), &pitch)) return r;
  ctx->placement[0] = src->pitchX, ctx->placement[1] = pitch.pitchX;
  ctx->placement[2] = src->pitchY, ctx->placement[3] = pitch.pitchY;
  return kOk;
}

// --- Bands ---

Result DropRasterWithNotice(ImageHeader* src, ImageHeader*, PrimitivePipelineContext*, void*) {
  // The band is skipped but the result stays 0, so the conversion goes on without it. When the
  // source has no status there is nowhere to record the notice.
  if (src->status) (void)engine::AddConversionNotice(src->status, kWarningRasterLost, 1);
  return kOk;
}

// Decides between passing a band through and converting it. Raster and view destinations always
// convert; otherwise the header's tag and the operators the destination declares settle it.
Result ConvertImagePrimitive(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                             void* payload) {
  const bool packed = engine::IsOp(RecordWord(payload), GraphicalOp::PackedBand);
  uint8_t depth = 0;
  uint16_t width = 0;
  if (packed) {
    raster::PackedBandHeader header;
    if (Result r = raster::ReadPackedBandHeader(RecordBytes(payload), &header)) return r;
    depth = header.bitsPerPixel, width = header.width;
  } else {
    raster::PlanarBandHeader header;
    if (Result r = raster::ReadPlanarBandHeader(RecordBytes(payload), &header)) return r;
    depth = static_cast<uint8_t>(header.planes), width = header.width;
  }
  // Done for each band before a route is chosen, because a later band may be wider than those
  // before it.
  if (Result r = GrowRowBuffers(ctx, width)) return r;
  if ((dst->flags & engine::kHeaderRaster) || IsViewHeader(dst)) {
    return ConvertBandForDestination(src, dst, ctx, payload);
  }
  if (HasTag(dst, "CMF")) return WriteBand(dst, payload);
  if (HasTag(dst, "WMF")) return ConvertBandForDestination(src, dst, ctx, payload);
  const engine::DeclaredOp* bands = FindDeclaredByNumber(dst->declaredOps, 21);
  if (!bands) return kErrInternal;
  const uint16_t accepted = bands->flavour == 0 ? 0xFF : bands->flavour;
  // The band can stay as it is only if it is packed, the destination declares operators 23 and 37,
  // and its flavour takes this very depth. If one of these is lacking, the band is converted.
  if (packed && FindDeclaredByNumber(dst->declaredOps, 23) && FindDeclaredByNumber(dst->declaredOps, 37) && (accepted & DepthBit(depth))) {
    bool replaced = false;
    // The replaced flag tells whether PlacePackedBand has dealt with the output itself. Writing
    // the record in that case as well would put the band down twice.
    if (Result r = PlacePackedBand(dst, *ctx->matrix, MutableRecordBytes(payload), &replaced)) return r;
    return replaced ? kOk : WriteBand(dst, payload);
  }
  return ConvertBandForDestination(src, dst, ctx, payload);
}

// A planar band of another pitch than the page's, resampled to the page's pixels
// (each page pixel takes the band pixel under its top-left corner) and written as bands
// of as many rows as one item holds, each placed through the matrix.
Result ScalePlanarBand(ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload,
                       const Placement& p) {
  const std::span<uint8_t> bytes = MutableRecordBytes(payload);
  raster::PlanarBandHeader header;
  if (Result r = raster::ReadPlanarBandHeader(bytes, &header)) return r;
  raster::PlanarBandDesc in{};
  if (Result r = raster::InitPlanarBandDesc(bytes, &in)) return r;
  // A band 100 wide with px 600 and rx 300 becomes 200 wide. A zero divisor counts as 1.
  const uint64_t width = uint64_t{header.width} * p.px / std::max<uint32_t>(p.rx, 1);
  const uint64_t height = uint64_t{header.rows} * p.py / std::max<uint32_t>(p.ry, 1);
  // Width and row counts are 16-bit fields in a band header, so a larger result is refused before
  // anything is written.
  if (width > 65535 || height > 65535) return kErrValueOutOfBounds;
  if (width == 0 || height == 0) return kOk;
  uint16_t most = 0;
  if (Result r = raster::MaxPlanarBandRows(static_cast<uint16_t>(width), header.planes,
                                           raster::kMaxBandPayloadBytes, &most)) {
    return r;
  }
  // The placed origin; the scaled rows follow it on the page.
  Point16 origin{header.x0, header.firstRow};
  // Only the origin goes through the matrix; the size comes from the pitch ratio alone.
  origin = TransformPoint(*ctx->matrix, origin);
  for (uint32_t first = 0; first < height; first += most) {
    const auto rows = static_cast<uint16_t>(std::min<uint64_t>(most, height - first));
    std::vector<uint8_t> out;
    // The row offset is added after the transform because the scaled rows are already page rows.
    // The sum is clamped to 16 bits.
    const raster::PlanarBandHeader scaled{origin.x, ClampToShort(int64_t{origin.y} + first),
                                          static_cast<uint16_t>(width), rows, header.planes, 0};
    if (Result r = raster::BuildPlanarBand(scaled, &out)) return r;
    raster::PlanarBandDesc desc{};
    if (Result r = raster::InitPlanarBandDesc(out, &desc)) return r;
    for (uint16_t y = 0; y < rows; ++y) {
      // The inverse of the height scaling, counted from the top of the whole image and not of this
      // piece, so the pieces join without a jump. With py 600 and ry 300, page row 5 reads band
      // row 2.
      const uint64_t fromY = (uint64_t{first} + y) * p.ry / std::max<uint32_t>(p.py, 1);
      for (uint32_t x = 0; x < width; ++x) {
        // As x is below the scaled width, the column found is always below the band's own width.
        const uint64_t fromX = uint64_t{x} * p.rx / std::max<uint32_t>(p.px, 1);
        const uint32_t v = raster::GetPlanarBandPixel(in, static_cast<uint16_t>(header.x0 + fromX),
                                                      static_cast<uint16_t>(header.firstRow + fromY));
        (void)raster::SetPlanarBandPixel(desc, static_cast<uint16_t>(desc.x0 + x),
                                         static_cast<uint16_t>(desc.y0 + y), v);
      }
    }
    if (Result r = WriteItem(dst, MakeOpWord(GraphicalOp::PlanarBand), out.data(), out.size())) return r;
  }
  return kOk;
}

// PCL sources and view destinations are handled here and must bring a planar band; the rest goes
// to ConvertImagePrimitive.
Result DrawRasterImagePrimitive(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                                void* payload) {
  if (!HasTag(src, "PCL") && !IsViewHeader(dst)) return ConvertImagePrimitive(src, dst, ctx, payload);
  raster::PlanarBandHeader header;
  if (Result r = raster::ReadPlanarBandHeader(RecordBytes(payload), &header)) return r;
  const Placement p = PlacementOf(src, dst, ctx);
  if (Result r = GrowRowBuffers(ctx, header.width)) return r;
  ctx->vectorOnly = 0;
  // At equal pitches the band keeps its rows and only its origin is changed in place; otherwise it
  // is rebuilt at the page's resolution.
  if (p.px != p.rx || p.py != p.ry) return ScalePlanarBand(dst, ctx, payload, p);
  if (Result r = PlaceBand(payload, ctx)) return r;
  return WriteBand(dst, payload);
}

// --- Palettes and transparency ---

Result ForwardPalette(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::PaletteView colours;
  if (Result r = engine::ReadPalette(RecordBytes(payload), &colours)) return r;
  // The source header takes the palette over, so bands read later find their colours through it.
  if (Result r = SetImagePalette(src, ctx, colours)) return r;
  // Without a cache the loop does not run. With one, the palette's colours are entered in order
  // and the indices returned are ignored.
  for (size_t i = 0; ctx->colorCache && i < colours.size(); ++i) {
    engine::Rgb c = colours[i];
    if (MapColorToIndexCached(ctx->colorCache, &c) < 0) return kErrInsufficientMemory;
  }
  return WriteBand(dst, payload);
}

// Applies a palette without writing a record. Unless the destination is rasterized, the source's
// palette is replaced; if it is, the source's palette stays and the index map receives the
// destination index of each new colour.
Result SetPalettePrimitive(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                           void* payload) {
  engine::PaletteView colours;
  if (Result r = engine::ReadPalette(RecordBytes(payload), &colours)) return r;
  raster::IndexMap* map = ctx->colorProcessor ? &ctx->colorProcessor->indexMap : nullptr;
  if (!(dst->stageFlags & kStageRasterized)) {
    if (Result r = SetImagePalette(src, ctx, colours)) return r;
    // The old map translated the old palette.
    if (map) raster::FreeIndexMap(*map);
    // Only the snap method has its map rebuilt at once; for other methods it is left released.
    if (map && ctx->colorProcessor->method == raster::kColorMethodSnap) {
      return RemapImageColors(src, dst, ctx->colorProcessor);
    }
    return kOk;
  }
  if (!map) return kOk;
  // The map only grows. A palette shorter than the map rewrites the first entries and leaves the
  // later ones as they were.
  if (map->count < colours.size()) {
    raster::FreeIndexMap(*map);
    map->entries = static_cast<uint16_t*>(core::MemAlloc(colours.size() * sizeof(uint16_t)));
    if (!map->entries) return kErrInsufficientMemory;
    map->count = static_cast<uint32_t>(colours.size());
  }
  for (size_t i = 0; i < colours.size(); ++i) {
    // A copy, because AvoidBackgroundColor gets a pointer to it and the shift has to happen before
    // the colour is looked up.
    engine::Rgb c = colours[i];
    uint16_t index = 0;
    if (ctx->colorCache) {
      if (!IsViewHeader(dst)) AvoidBackgroundColor(&c, ctx);
      const int32_t cached = MapColorToIndexCached(ctx->colorCache, &c);
      if (cached < 0) return kErrInsufficientMemory;
      index = static_cast<uint16_t>(cached);
    } else if (Result r = MapColorForDestination(src, dst, ctx, &c, &index)) {
      return r;
    }
    map->entries[i] = index;
  }
  return kOk;
}

// Rewrites the transparent index in the destination's terms, so that it still names the same
// colour after the bands have been remapped. A view gets the index unchanged.
Result ForwardOp54(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::IndexTransparencyRecord record;
  if (Result r = engine::ReadIndexTransparency(RecordBytes(payload), &record)) return r;
  if (!IsViewHeader(dst)) {
    raster::IndexMap* map = ctx->colorProcessor ? &ctx->colorProcessor->indexMap : nullptr;
    const bool rasterized = dst->stageFlags & kStageRasterized;
    // An empty map is built on demand, but not when a colour cache serves a destination that is
    // not rasterized: there the index has to come from the cache.
    if (map && !map->entries && (rasterized || !ctx->colorCache)) {
      if (Result r = RemapImageColors(src, dst, ctx->colorProcessor)) return r;
    }
    if (map && map->entries && record.index < map->count) {
      record.index = map->entries[record.index];
    } else {
      // The colour the index stands for, in the destination's terms.
      const uint32_t entries =
          src->palette ? 1u << std::min<uint8_t>(src->bitsPerPixel, 8) : 0;
      // Stays at the default colour when the index lies beyond the source's palette or there is
      // none.
      engine::Rgb colour{};
      if (record.index < entries) {
        const uint8_t* rgb = src->palette + 3 * size_t{record.index};
        colour = {rgb[0], rgb[1], rgb[2]};
      }
      if (ctx->colorCache) {
        const int32_t cached = MapColorToIndexCached(ctx->colorCache, &colour);
        if (cached < 0) return kErrInsufficientMemory;
        record.index = static_cast<uint16_t>(cached);
      } else {
        // Without a cache the nearest entry of the destination's palette is taken, or 0 when it
        // has no palette.
        record.index = dst->palette ? raster::FindNearestPaletteIndex(colour, *dst) : 0;
      }
    }
  }
  engine::Payload out;
  if (Result r = engine::BuildIndexTransparency(record, &out)) return r;
  return WriteItem(dst, MakeOpWord(GraphicalOp::IndexTransparency), out.data(), out.size());
}

// Opens the conversion to code outside the unnamed namespace. The band's origin is used as it
// stands in the record, and paletteBytes counts only when palette is not null.
Result ConvertBandToDepth(ImageHeader* src, ImageHeader* dst, void* band, uint8_t depth,
                        const uint8_t* palette, size_t paletteBytes) {
  return ConvertBandThroughPlan(src, dst, band, depth, palette, paletteBytes);
}

}  // namespace krpls::vector
