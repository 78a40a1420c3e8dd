/*
 * Draws pages of graphical records into raster bands, one band per call. OpenRasterizer sets up
 * the drawing state, font, colour processor and band access in a context; RasterizeRecords then
 * starts a band, replays the page's records through HandleRecord and hands the band on in
 * FinishBand. Records either change the drawing state or paint, and painting is clipped to the
 * band's rows. Because the records are read again for later bands, the state at the page's start
 * is saved on the first band and restored on the others. The caller repeats the call until the
 * destination is marked done, and CloseRasterizer frees what the context still holds.
 */
#include "vector/rasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "raster/dither.h"
#include "raster/raster_stage.h"
#include "resources/dadres/line_fill_patterns.h"
#include "platform/font_provider.h"
#include "vector/band_merge.h"
#include "vector/fonts/pcl_fonts.h"
#include "vector/fonts/truetype_font.h"

namespace krpls::vector {
namespace {

// The plotter reader's tag: its fonts are the plotter's character sets.
constexpr char kPlotterSourceTag[] = "PGL";

using engine::GraphicalOp;
using engine::PayloadView;

// Stands in for the destination's buffer size when that is zero, so it decides how many rows a
// band gets by default.
constexpr uint16_t kDefaultBandBuffer = 32755;
// Points past this count are dropped without an error, so a longer glyph outline is filled from
// its first 2000 points.
constexpr size_t kMaxGlyphPolygonPoints = 2000;
// Halvings allowed for one curve: three levels give at most 2 * 2 * 2 = 8 chords.
constexpr int kCurveDepth = 3;

// Whole part of the square root, so 10 gives 3. The floating-point root is only a first guess,
// since a double can't hold every 64-bit value exactly; the two loops move it to the largest root
// whose square does not exceed v.
uint64_t ISqrt(uint64_t v) {
  auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (root * root > v) --root;
  while ((root + 1) * (root + 1) <= v) ++root;
  return root;
}

// The view borrows the item's bytes and must not outlive them; the record loop reuses one block
// for the next item.
PayloadView ViewOf(const void* item) {
  return {static_cast<const uint8_t*>(item), core::OpFileItemLength(item)};
}

// Palette entries are three bytes each, so index 5 starts at byte 15. A source without a palette,
// a depth above 8 bits or an index past the depth's range gives a default Rgb instead of a read
// beyond the table.
engine::Rgb SourceColor(const engine::ImageHeader& src, uint16_t index) {
  if (!src.palette || src.bitsPerPixel > 8 || index >= (1u << src.bitsPerPixel)) return {};
  const uint8_t* entry = src.palette + 3 * size_t{index};
  return {entry[0], entry[1], entry[2]};
}

// --- Inks: a colour index in band terms, or a colour dithered per pixel ---

struct Ink {
  // When set, InkAt works out a value per pixel from the colour. The index is filled in either
  // way, because ScanFillPolygon addresses the transparency table with it and MakeInk does not
  // know which use comes next.
  bool dither = false;
  engine::Rgb colour;
  uint32_t index = 0;
};

// In index mode the band holds source indices, which FinishBand has converted later, so mapping
// here would map twice. Otherwise the processor's map gives the destination value; an index past
// the map goes through unchanged.
uint32_t BandIndex(const RasterizerContext* ctx, uint16_t sourceIndex) {
  if (ctx->indexMode || !ctx->processor) return sourceIndex;
  const raster::IndexMap& map = ctx->processor->indexMap;
  return map.entries && sourceIndex < map.count ? map.entries[sourceIndex] : sourceIndex;
}

Ink MakeInk(const RasterizerContext* ctx, uint16_t index, engine::Rgb colour) {
  return {ctx->dither, colour, BandIndex(ctx, index)};
}

// Takes page coordinates, not offsets within a band or span, so a pixel asks for the same dither
// position whichever band or run reaches it. A dithering ink needs a processor; OpenRasterizer
// turns dithering on only after it has built one.
uint32_t InkAt(const RasterizerContext* ctx, const Ink& ink, int32_t x, int32_t y) {
  if (!ink.dither) return ink.index;
  return raster::DitherPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y), ink.colour,
                             *ctx->processor);
}

// --- Dashes ---

struct DashWalk {
  // A null pattern means a solid line: Step then returns true and leaves the counters alone.
  const resources::DashPattern* pattern = nullptr;
  int run = 0;
  // Steps taken within the current run, while steps below counts them over the whole period. Dot
  // entries add to neither.
  int used = 0;
  int steps = 0;
  bool on = true;

  // Whether the step is drawn; advances the pattern.
  bool Step() {
    if (!pattern) return true;
    // Starts over with the first run, drawn, once the period is used up. Runs 2 and 1 with a
    // period of 3 give drawn, drawn, blank, and the fourth step is drawn as the first one was.
    if (steps >= pattern->period) *this = {pattern};
    // A dot entry takes one step of the line and moves to the next run without adding to steps, so
    // a cycle with dots is longer than its period.
    if (pattern->runs[run] == resources::kDashDot) {
      const bool drawn = on;
      Next();
      return drawn;
    }
    const bool drawn = on;
    ++used;
    ++steps;
    if (used >= pattern->runs[run]) Next();
    return drawn;
  }
  // Flipping the flag at each change of run makes drawn and blank runs alternate. The lower bound
  // of 1 keeps the remainder from dividing by zero when the pattern has no runs.
  void Next() {
    run = (run + 1) % std::max<int>(1, pattern->runCount);
    used = 0;
    on = !on;
  }
};

// --- Fill patterns ---

const RasterFillPattern* SolidPattern() {
  // One row holding one run of length 1. Run 0 counts as fill, so repeating this pattern covers a
  // whole span. Being static, it outlives the pointers handed out.
  static const RasterFillPattern solid{1, 1, {{1}}};
  return &solid;
}

// Turns the bits of a built-in pattern into the run lengths PaintSpan expects, where even-numbered
// runs are fill and odd ones background. The style indexes the table unchecked; ScanFillPolygon
// passes 2 to 8 here.
RasterFillPattern PatternOfStyle(int style) {
  const resources::FillPatternBits& bits = resources::kFillPatterns[style];
  RasterFillPattern pattern{bits.size, bits.size, {}};
  for (int y = 0; y < bits.size; ++y) {
    uint16_t runs[9] = {};
    const int count = resources::FillRowRuns(bits.rows[y], bits.size, runs);
    pattern.rows.emplace_back(runs, runs + count);
  }
  return pattern;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, while 6 & 5 is 4.
// Zero and negative values are turned away first.
bool IsPowerOfTwo(int v) {
  return v > 0 && (v & (v - 1)) == 0;
}

// Grows the two scratch arrays together and never shrinks them. Only the lengths are tested, so
// the arrays must keep equal sizes. Growing can move the storage, which is why callers build their
// RunList after the last call.
void EnsureRuns(RasterizerContext* ctx, size_t n) {
  if (ctx->runLengths.size() < n) {
    ctx->runLengths.resize(n);
    ctx->runValues.resize(n);
  }
}

// Joins a run to the one before it when the values match, so 5 and then 4 pixels of one value
// become a single run of 9. Lengths are stored in 16 bits, so a join that would pass 65535 starts
// a new run. The caller must have made room for one more entry.
void AppendRun(RasterizerContext* ctx, uint32_t* count, uint32_t value, uint32_t length) {
  if (length == 0) return;
  if (*count > 0 && static_cast<uint32_t>(ctx->runValues[*count - 1]) == value &&
      ctx->runLengths[*count - 1] + length <= 0xFFFF) {
    ctx->runLengths[*count - 1] = static_cast<uint16_t>(ctx->runLengths[*count - 1] + length);
    return;
  }
  ctx->runLengths[*count] = static_cast<uint16_t>(length);
  ctx->runValues[*count] = static_cast<int32_t>(value);
  ++*count;
}

// Whether each step of one cycle of a line style's pattern is drawn: the walk starts
// again when its steps reach the period, so step i is drawn as step i mod the cycle.
const std::vector<uint8_t>& DashCycleOf(int style) {
  // Built once, on first use. Entry 0 stays empty, so style 0 must not be used with a remainder by
  // the cycle's size; DrawWideLine treats it as solid and does not look it up.
  static const std::array<std::vector<uint8_t>, 8> cycles = [] {
    std::array<std::vector<uint8_t>, 8> made;
    for (int s = 1; s < 8; ++s) {
      DashWalk walk{&resources::kDashPatterns[s]};
      // Testing after the step gives each cycle at least one entry, which the remainder in
      // DrawWideLine needs. The cap of 4096 ends the loop for a pattern whose dots alone never
      // bring steps up to the period.
      do {
        made[s].push_back(walk.Step() ? 1 : 0);
      } while (walk.steps < walk.pattern->period && made[s].size() < 4096);
    }
    return made;
  }();
  return cycles[static_cast<size_t>(style)];
}

// A run of the pen across row y from left to right, cut to the page and the band.
void WriteLineRun(RasterizerContext* ctx, const Ink& ink, int64_t y, int64_t left, int64_t right) {
  // Both ends are inclusive. After this cut the columns lie between 0 and width - 1, and the width
  // is held to 65535, so the narrowing to 16 bits below loses nothing.
  left = std::max<int64_t>(left, 0);
  right = std::min<int64_t>(right, ctx->width - 1);
  if (right < left || y < ctx->bandFirstRow || y >= ctx->bandEndRow) return;
  const auto length = static_cast<uint32_t>(right - left + 1);
  uint32_t count = 0;
  if (ink.dither) {
    // In the worst case neighbouring pixels all dither to different values and each needs an entry
    // of its own.
    EnsureRuns(ctx, length);
    for (int64_t x = left; x <= right; ++x) {
      AppendRun(ctx, &count, InkAt(ctx, ink, static_cast<int32_t>(x), static_cast<int32_t>(y)), 1);
    }
  } else {
    EnsureRuns(ctx, 1);
    AppendRun(ctx, &count, ink.index, length);
  }
  raster::RunList runs{ctx->runLengths, ctx->runValues, count};
  (void)ctx->access->writeRowRuns(ctx->desc, runs, static_cast<uint16_t>(left), static_cast<uint16_t>(y));
}

void PaintSpan(RasterizerContext* ctx, const RasterFillPattern& pattern, const Ink& fill,
               const Ink& background, int32_t y, int32_t left, int32_t right) {
  // Left and right are inclusive, and callers may pass spans that leave the page or miss the band;
  // those are cut or dropped here.
  left = std::max(left, 0);
  right = std::min(right, ctx->width - 1);
  if (right < left || y < ctx->bandFirstRow || y >= ctx->bandEndRow) return;
  const auto spanLength = static_cast<uint32_t>(right - left + 1);
  EnsureRuns(ctx, spanLength + 2);
  uint32_t count = 0;
  // Patterns are anchored to the page's origin, not to the shape, so neighbouring shapes line up
  // and a pattern continues across a band's edge.
  const std::vector<uint16_t>& row = pattern.rows[static_cast<uint32_t>(y) % pattern.height];
  // If either ink dithers, values can change at any pixel, so the span is worked out pixel by
  // pixel. With two plain inks whole pattern runs can be copied, as in the other branch.
  if (fill.dither || background.dither) {
    for (int32_t x = left; x <= right; ++x) {
      // Which run of the row holds column x.
      uint32_t column = static_cast<uint32_t>(x) % pattern.width;
      size_t run = 0;
      while (run < row.size() && column >= row[run]) column -= row[run++];
      const Ink& ink = run % 2 == 0 ? fill : background;
      AppendRun(ctx, &count, InkAt(ctx, ink, x, y), 1);
    }
  } else {
    // Finds the pattern run that holds the first pixel. With a width of 8 and runs 3 and 5, left =
    // 12 gives column 4; taking off the first run leaves column 1 in run 1. So 5 - 1 = 4
    // background pixels, 12 to 15, come first, and fill resumes at 16.
    uint32_t column = static_cast<uint32_t>(left) % pattern.width;
    size_t run = 0;
    while (run < row.size() && column >= row[run]) column -= row[run++];
    uint32_t left_to_paint = spanLength;
    while (left_to_paint > 0) {
      if (run >= row.size()) run = 0;
      const uint32_t length = std::min<uint32_t>(row[run] - column, left_to_paint);
      AppendRun(ctx, &count, (run % 2 == 0 ? fill : background).index, length);
      left_to_paint -= length;
      // Only the first run can be entered part-way; the following ones are taken from their start.
      column = 0;
      ++run;
      if (count + 2 > ctx->runLengths.size()) EnsureRuns(ctx, ctx->runLengths.size() * 2);
    }
  }
  raster::RunList runs{ctx->runLengths, ctx->runValues, count};
  const auto x = static_cast<uint16_t>(left);
  const auto row16 = static_cast<uint16_t>(y);
  // The background mode and the table must both be present for the table to go along with the
  // runs. ScanFillPolygon has by then entered the current mode under the background's index, so
  // both belong to the same fill.
  if (!ctx->transparency.empty() && ctx->backgroundMode != 0) {
    (void)ctx->access->fillRuns(ctx->desc, runs, x, row16, ctx->transparency);
  } else {
    (void)ctx->access->writeRowRuns(ctx->desc, runs, x, row16);
  }
}

// --- Text ---

Result RebuildTextMatrix(RasterizerContext* ctx, const engine::ImageHeader* dst) {
  // The matrix scales from the font's design cell to the wanted character size, so a height of 100
  // from a design height of 50 scales by 2. It has to be made again whenever the font, size or
  // angle changes.
  if (!ctx->font) return kOk;
  const float sx = static_cast<float>(ctx->state.charWidth) / static_cast<float>(ctx->font->designWidth);
  float sy = static_cast<float>(ctx->state.charHeight) / static_cast<float>(ctx->font->designHeight);
  // Glyphs are drawn upwards from their base line; the page's rows go down.
  if (dst->flags & engine::kHeaderYDown) sy = -sy;
  // The angle divides a full turn into 65536 parts: 16384 is 90 degrees. The matrix gets the
  // nearest whole degree, so an angle of 100, about 0.55 degrees, becomes 1, while glyphDegrees
  // keeps the fraction.
  const auto degrees = static_cast<float>(std::floor(ctx->state.textAngle * 360.0 / 65536.0 + 0.5));
  // On rows going down the matrix's turn shows clockwise; bitmaps turn the way they show.
  const double turn = ctx->state.textAngle * 360.0 / 65536.0;
  ctx->glyphDegrees = (dst->flags & engine::kHeaderYDown) ? -turn : turn;
  // The new matrix is made before the old one is freed, so a failed allocation leaves the context
  // with a usable matrix.
  AffineMatrix* made = CreateAffineMatrix(sx, sy, 0, 0, degrees, 0, 0);
  if (!made) return kErrInsufficientMemory;
  FreeAffineMatrix(ctx->textMatrix);
  ctx->textMatrix = made;
  return kOk;
}

// Adds the transformed offset in 32 bits and then clamps, so a point beyond the coordinate range
// stops at its limit instead of wrapping to the far side of the page.
Point16 GlyphPoint(const RasterizerContext* ctx, Point16 origin, Point16 p) {
  const Point16 moved = TransformPoint(*ctx->textMatrix, p);
  return {ClampToShort(int32_t{origin.x} + moved.x), ClampToShort(int32_t{origin.y} + moved.y)};
}

void FlattenCurveRaster(RasterizerContext* ctx, const Point16 (&c)[4], int depth,
                        std::vector<Point16>* collected, Point16* pen) {
  // The largest coordinate step between neighbouring control points. Below 8, or when the depth is
  // used up, the piece is replaced by one chord. The curve's own start is not emitted: the chord
  // leaves from *pen, which must already be there.
  int spread = 0;
  for (int i = 0; i < 3; ++i) {
    spread = std::max({spread, std::abs(c[i + 1].x - c[i].x), std::abs(c[i + 1].y - c[i].y)});
  }
  if (depth == 0 || spread < 8) {
    if (collected) {
      // Beyond the limit the point is dropped, but the pen still moves on so later pieces start in
      // the right place.
      if (collected->size() < kMaxGlyphPolygonPoints) collected->push_back(c[3]);
    } else {
      DrawWideLine(ctx, *pen, c[3]);
    }
    *pen = c[3];
    return;
  }
  // The sums are taken in 32 bits because two 16-bit coordinates can overflow 16; the averages fit
  // again.
  auto mid = [](int32_t a, int32_t b) { return static_cast<int16_t>((a + b) / 2); };
  const int32_t ax = c[0].x, ay = c[0].y, bx = c[1].x, by = c[1].y;
  const int32_t cx = c[2].x, cy = c[2].y, dx = c[3].x, dy = c[3].y;
  const Point16 p01{mid(ax, bx), mid(ay, by)};
  const Point16 p012{static_cast<int16_t>((ax + 2 * bx + cx) / 4),
                     static_cast<int16_t>((ay + 2 * by + cy) / 4)};
  // The point halfway along the curve, shared by both halves. For x values 0, 0, 16, 16 it is (0 +
  // 0 + 48 + 16) / 8 = 8; the first half becomes 0, 0, 4, 8 and the second 8, 12, 16, 16.
  const Point16 m{static_cast<int16_t>((ax + 3 * bx + 3 * cx + dx) / 8),
                  static_cast<int16_t>((ay + 3 * by + 3 * cy + dy) / 8)};
  const Point16 p123{static_cast<int16_t>((bx + 2 * cx + dx) / 4),
                     static_cast<int16_t>((by + 2 * cy + dy) / 4)};
  const Point16 p23{mid(cx, dx), mid(cy, dy)};
  const Point16 first[4] = {c[0], p01, p012, m};
  const Point16 second[4] = {m, p123, p23, c[3]};
  // The first half must be done before the second, since the pen and the collected points carry on
  // from one to the other.
  FlattenCurveRaster(ctx, first, depth - 1, collected, pen);
  FlattenCurveRaster(ctx, second, depth - 1, collected, pen);
}

// The text colour's index in band terms: the one a glyph's ink bits take.
uint32_t TextInk(const RasterizerContext* ctx) {
  return BandIndex(ctx, ctx->state.penIndex);
}

// A glyph band goes into the band being drawn through its own map and mask.
MergeTarget GlyphTarget(const RasterizerContext* ctx, const raster::IndexMap& map,
                        std::span<const uint8_t> mask) {
  MergeTarget target;
  target.page = {static_cast<uint8_t*>(ctx->band), core::OpFileItemLength(ctx->band)};
  target.pagePlanar = ctx->layout.planar;
  // The target keeps a pointer to the map and a span over the mask, not copies, so both must live
  // until the merge has returned.
  target.indexMap = &map;
  target.maskTable = mask;
  target.windowFirstRow = ctx->bandFirstRow;
  target.windowEndRow = ctx->bandEndRow;
  target.xLimit = ctx->width;
  return target;
}

// A 1-bit glyph band (operator 20) merged into the band being drawn: its 1 bits take the
// pen's colour, its 0 bits leave the page as it is.
Result MergeInkBitmap(RasterizerContext* ctx, std::span<uint8_t> glyph) {
  const uint32_t ink = TextInk(ctx);
  // The glyph's 0 bits need a value that differs from the ink's, or masking them would hide the
  // ink as well. Ink 5 gives paper 0; ink 0 gives paper 1.
  const uint32_t paper = ink == 0 ? 1 : 0;
  uint16_t entries[2] = {static_cast<uint16_t>(paper), static_cast<uint16_t>(ink)};
  const raster::IndexMap map{entries, 2};
  std::vector<uint8_t> mask;
  try {
    // One mask byte for each value a band pixel can hold. All start at zero, and only the paper
    // value is then set to 255 to keep it off the page.
    mask.assign(size_t{1} << std::min<unsigned>(ctx->layout.bits, 16), 0);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  if (paper < mask.size()) mask[paper] = 255;
  return MergeGlyphBitmap(GlyphTarget(ctx, map, mask), glyph);
}

// An 8-bit glyph band of grey levels (a smooth bitmap font): level v, the share of the
// pixel the glyph covers, shows the text colour mixed with the page's colour, the page's
// share lowered by kSmoothFontDarkening levels so that thin strokes keep their weight;
// level 0 leaves the page. A destination drawn by halftone or ordered dither dithers the
// mixed colour pixel by pixel; others take the nearest palette entry, or without a
// palette to look in the pen's value from level 128 on.
Result MergeGreyGlyph(RasterizerContext* ctx, std::span<uint8_t> glyph) {
  constexpr int kSmoothFontDarkening = 76;
  const uint32_t ink = TextInk(ctx);
  const engine::ImageHeader* palette = ctx->bandPalette;
  const bool mix = palette && palette->palette && palette->bitsPerPixel <= 8;
  const engine::Rgb pen = ctx->state.penColor;
  // The same value StartBand fills a new band with. Mixing therefore uses the colour of the empty
  // page, not that of whatever has been drawn under the glyph.
  const uint32_t paperIndex = ctx->indexMode ? 0 : BandIndex(ctx, 0);
  engine::Rgb page{255, 255, 255};
  if (mix && paperIndex < (1u << palette->bitsPerPixel)) page = raster::PaletteEntry(palette->palette, paperIndex);
  std::array<engine::Rgb, 256> colours{};
  for (int v = 1; v < 256; ++v) {
    // Level 100 counts as 176, and from level 179 on the pixel is fully the text colour. Black
    // text on white at level 100 gives (0 * 176 + 255 * 79 + 127) / 255 = 79; the added 127 rounds
    // to the nearest value.
    const int share = std::min(255, v + kSmoothFontDarkening);
    auto mixed = [share](uint8_t p, uint8_t c) {
      return static_cast<uint8_t>((c * share + p * (255 - share) + 127) / 255);
    };
    colours[v] = {mixed(page.red, pen.red), mixed(page.green, pen.green), mixed(page.blue, pen.blue)};
  }
  // A dithered level has no single index, so it can't go through the map used further down. These
  // pixels are written as runs straight to the band's descriptor.
  if (ctx->dither && ctx->processor && ctx->desc) {
    raster::PackedBandHeader header;
    raster::PackedBandDesc desc{};
    if (raster::ReadPackedBandHeader(glyph, &header) || raster::InitPackedBandDesc(glyph, &desc)) return kErrBadFontFile;
    EnsureRuns(ctx, header.width);
    for (uint16_t r = 0; r < header.rows; ++r) {
      const int32_t y = header.firstRow + r;
      if (y < ctx->bandFirstRow || y >= ctx->bandEndRow) continue;
      // Each stretch of covered pixels on the page goes out as one row of runs.
      int32_t start = -1;
      uint32_t count = 0;
      auto flush = [&] {
        // Nothing is open after an uncovered pixel, so two in a row write nothing. Closing the
        // stretch resets the count as well, because the next one fills the scratch arrays from the
        // start.
        if (start < 0) return;
        const raster::RunList runs{ctx->runLengths, ctx->runValues, count};
        (void)ctx->access->writeRowRuns(ctx->desc, runs, static_cast<uint16_t>(start), static_cast<uint16_t>(y));
        start = -1;
        count = 0;
      };
      for (uint16_t c = 0; c < header.width; ++c) {
        const int32_t x = header.x0 + c;
        const uint32_t v = raster::GetPackedBandPixel(desc, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        // Uncovered pixels and those off the page's sides end the stretch rather than being
        // written, which keeps the page visible between strokes.
        if (v == 0 || v > 255 || x < 0 || x >= ctx->width) {
          flush();
          continue;
        }
        if (start < 0) start = x;
        AppendRun(ctx, &count, InkAt(ctx, {true, colours[v], ink}, x, y), 1);
      }
      flush();
    }
    return kOk;
  }
  // Levels that leave the page map to a value past the page's own, the one masked.
  const size_t none = size_t{1} << std::min<unsigned>(ctx->layout.bits, 15);
  std::vector<uint8_t> mask;
  try {
    mask.assign(none + 1, 0);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  mask[none] = 255;
  uint16_t entries[256];
  for (int v = 0; v < 256; ++v) {
    if (v == 0 || (!mix && v < 128)) {
      entries[v] = static_cast<uint16_t>(none);
    } else {
      const engine::Rgb c = colours[v];
      entries[v] = mix ? raster::NearestPaletteEntryExact({c.red, c.green, c.blue}, *palette) : static_cast<uint16_t>(ink);
    }
  }
  const raster::IndexMap map{entries, 256};
  return MergePackedBitmap(GlyphTarget(ctx, map, mask), glyph);
}

// Moves a glyph band (either kind: both begin with the little-endian column and row of
// their first pixel) from glyph space to the page, through the matrix from the pen.
void PlaceGlyphBand(const RasterizerContext* ctx, Point16 origin, std::vector<uint8_t>& band) {
  auto get = [&band](size_t at) { return static_cast<int16_t>(band[at] | band[at + 1] << 8); };
  auto put = [&band](size_t at, int16_t value) {
    band[at] = static_cast<uint8_t>(value & 0xFF);
    band[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF);
  };
  // Only the band's first column and row are moved; its pixels are neither turned nor scaled here.
  // The four bytes read must exist, so the caller checks the band's header first.
  const Point16 at = GlyphPoint(ctx, origin, {get(0), get(2)});
  put(0, at.x);
  put(2, at.y);
}

// One glyph's records (OpFile item framing) drawn at the pen position.
Result DrawGlyph(RasterizerContext* ctx, std::span<const uint8_t> bytes, Point16 origin) {
  Point16 pen = origin;
  std::vector<Point16> collected;
  bool collecting = false;
  size_t at = 0;
  // Walks items of a 2-byte operator, a 2-byte length and the payload. It ends at operator 0 or
  // when less than a header is left.
  while (at + core::kOpItemHeaderBytes <= bytes.size()) {
    uint16_t opWord;
    uint16_t length;
    // The glyph's bytes need not be aligned for 16-bit reads, so the words are copied out.
    std::memcpy(&opWord, bytes.data() + at, 2);
    std::memcpy(&length, bytes.data() + at + 2, 2);
    at += core::kOpItemHeaderBytes;
    // Compared with what is left after the header, so a cut-off item fails before a view over its
    // payload is made.
    if (length > bytes.size() - at) return kErrBadFontFile;
    const PayloadView payload(bytes.data() + at, length);
    at += length;
    const uint16_t op = engine::OpNumber(opWord);
    if (op == 0) break;
    if (engine::OpFormat(opWord) != 0) return kErrBadFontFile;
    if (op == 1 || op == 2) {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kErrBadFontFile;
      const Point16 to = GlyphPoint(ctx, origin, {ClampToShort(std::lround(p.x)), ClampToShort(std::lround(p.y))});
      // Between operators 33 and 34 nothing is stroked: moves and lines both add a corner to the
      // polygon being collected. Outside them, operator 1 only moves the pen.
      if (op == 2 && !collecting) DrawWideLine(ctx, pen, to);
      if (collecting && collected.size() < kMaxGlyphPolygonPoints) collected.push_back(to);
      pen = to;
    } else if (op == 3) {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly)) return kErrBadFontFile;
      std::vector<Point16> points;
      for (size_t i = 0; i < poly.points.size(); ++i) {
        points.push_back(GlyphPoint(ctx, origin, {ClampToShort(std::lround(poly.points[i].x)),
                                                  ClampToShort(std::lround(poly.points[i].y))}));
      }
      // ScanFillPolygon also strokes the outline with the current line width, so one pixel is set
      // to keep the shape from growing by the text's stroke width. The old width is put back
      // before the result is looked at, so a failure does not leave it changed.
      const int16_t width = ctx->state.lineWidth;
      ctx->state.lineWidth = 1;
      const Result r = ScanFillPolygon(ctx, points);
      ctx->state.lineWidth = width;
      if (r) return r;
    } else if (op == 19) {
      std::array<engine::FormatPoint, 4> curve;
      if (engine::ReadCubicCurve(opWord, payload, &curve)) return kErrBadFontFile;
      Point16 c[4];
      for (int i = 0; i < 4; ++i) {
        c[i] = GlyphPoint(ctx, origin, {ClampToShort(std::lround(curve[i].x)),
                                        ClampToShort(std::lround(curve[i].y))});
      }
      FlattenCurveRaster(ctx, c, kCurveDepth, collecting ? &collected : nullptr, &pen);
    } else if (op == 20 || op == 21) {
      // A bitmap font's glyph (1 bit, or a smooth font's 8-bit grey levels): its origin
      // through the matrix from the pen.
      raster::PlanarBandHeader planar;
      raster::PackedBandHeader packed;
      const bool sound = op == 20 ? !raster::ReadPlanarBandHeader(payload, &planar) && planar.planes == 1
                                  : !raster::ReadPackedBandHeader(payload, &packed) && packed.bitsPerPixel == 8;
      if (!sound) return kErrBadFontFile;
      // A copy is needed because placing the band overwrites its header, while the glyph's bytes
      // are read-only here.
      std::vector<uint8_t> band(payload.begin(), payload.end());
      PlaceGlyphBand(ctx, origin, band);
      if (Result r = op == 20 ? MergeInkBitmap(ctx, band) : MergeGreyGlyph(ctx, band)) return r;
    } else if (op == 33) {
      // The pen's present position is not added: the next move or line gives the first corner.
      collecting = true;
      collected.clear();
    } else if (op == 34 && collecting) {
      // Fills the corners gathered since operator 33; operator 34 without a 33 before it does
      // nothing.
      collecting = false;
      const int16_t width = ctx->state.lineWidth;
      ctx->state.lineWidth = 1;
      const Result r = ScanFillPolygon(ctx, collected);
      ctx->state.lineWidth = width;
      if (r) return r;
    }
  }
  return kOk;
}

}  // namespace

// Draws text with an installed TrueType face, one 1-bit bitmap per character merged into the band.
// Sizes go in as absolute values. The position is kept in local 64-bit variables, so the state's
// current point stays where it was.
Result RenderGlyphBitmap(RasterizerContext* ctx, std::string_view text) {
  if (!ctx->font || !ctx->band) return kErrBadFontFile;
  const std::unique_ptr<platform::FontFace> face =
      OpenWindowsFace(*ctx->font, std::abs(ctx->state.charHeight), std::abs(ctx->state.charWidth));
  if (!face || !face->IsTrueType()) return kErrBadFontFile;
  const double degrees = ctx->glyphDegrees;
  int64_t penX = ctx->state.current.x;
  int64_t penY = ctx->state.current.y;
  for (unsigned char c : text) {
    platform::GlyphBitmap glyph;
    if (!face->RenderGlyphBitmap(c, degrees, &glyph)) return kErrBadFontFile;
    // Empty glyphs such as a space skip the drawing but still advance. The limit of 65504 is the
    // largest multiple of 32 that fits 16 bits, so rounding the width up can't overflow.
    if (glyph.width > 0 && glyph.rows > 0 && glyph.width <= 65504 && glyph.rows <= 65535) {
      // Rounds up to whole groups of 32 pixels: a width of 33 becomes 64.
      const auto width = static_cast<uint16_t>((glyph.width + 31) / 32 * 32);
      const auto rows = static_cast<uint16_t>(glyph.rows);
      const raster::PlanarBandHeader header{ClampToShort(penX + glyph.originX),
                                            ClampToShort(penY - glyph.originY), width, rows, 1, 0};
      std::vector<uint8_t> band;
      if (raster::BuildPlanarBand(header, &band)) return kErrInsufficientMemory;
      const uint32_t rowBytes = raster::PlanarRowBytes(width);
      // The bitmap's rows and the band's may differ in length; taking the shorter keeps the copy
      // inside both.
      const size_t copied = std::min<size_t>(static_cast<size_t>(glyph.pitch), rowBytes);
      for (int32_t y = 0; y < glyph.rows; ++y) {
        const uint8_t* from = glyph.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(glyph.pitch);
        std::copy(from, from + copied, band.data() + raster::kBandHeaderBytes + size_t(y) * rowBytes);
      }
      if (Result r = MergeInkBitmap(ctx, band)) return r;
    }
    // The cell increment once per character; glyph y grows upwards, rows downwards.
    penX += glyph.cellIncX;
    penY -= glyph.cellIncY;
  }
  return kOk;
}

namespace {

// Draws a text with the current font. Installed faces go to RenderGlyphBitmap; other fonts have
// each character's records loaded from the font file and drawn by DrawGlyph. Without a font, a
// matrix or any characters there is nothing to draw, which is not an error.
Result RasterizeGlyph(RasterizerContext* ctx, const engine::ImageHeader* src, std::string_view text) {
  if (!ctx->font || !ctx->textMatrix || text.empty()) return kOk;
  if (ctx->font->flags & kFontWindows) return RenderGlyphBitmap(ctx, text);
  if (!ctx->fontFile) return kOk;
  // Glyph strokes and fills use the same state as the page's drawing and move its current point.
  // What they change is put back at the end, so a text leaves the pen where it started.
  const Point16 saved = ctx->state.current;
  const int16_t style = ctx->state.lineStyle;
  const int16_t fill = ctx->state.fillStyle;
  const int16_t width = ctx->state.lineWidth;
  const bool extended = ctx->font->flags & kFontHasPageSize;
  // A quick way out for text whose box misses the band or the clip area. The box runs along a row,
  // so unless the font carries the page-size flag it is tried only for text that is not turned.
  if (extended || ctx->state.textAngle == 0) {
    const int64_t x0 = ctx->state.current.x;
    const int64_t x1 = x0 + int64_t{ctx->state.charWidth} * static_cast<int64_t>(text.size());
    const int64_t y0 = int64_t{ctx->state.current.y} - std::abs(ctx->state.charHeight);
    const int64_t y1 = int64_t{ctx->state.current.y} + std::abs(ctx->state.charHeight);
    if (y1 < ctx->bandFirstRow || y0 >= ctx->bandEndRow || x1 < ctx->clipMin.x ||
        x0 > ctx->clipMax.x || y1 < ctx->clipMin.y || y0 > ctx->clipMax.y) {
      return kOk;
    }
  }
  ctx->state.lineStyle = 0;
  ctx->state.fillStyle = 0;
  // A stroke wider than the page shows no more than one as wide as the page.
  const int32_t pageSide = std::max<int32_t>(ctx->width, ctx->height) + 1;
  // The stroke is a 32nd of the character's width and height together: 40 + 60 gives 100 >> 5 = 3.
  // It is at least 1, so small text still shows.
  ctx->state.lineWidth = static_cast<int16_t>(std::clamp<int32_t>(
      (int32_t{ctx->state.charWidth} + ctx->state.charHeight) >> 5, 1, std::min<int32_t>(pageSide, 32767)));
  // How far a glyph's strokes may reach from its pen position: its cell, turned any way,
  // with room for glyphs that overhang it.
  int64_t reach = 0;
  // Two corners are enough: the other two of a cell centred on the pen are their negatives, and
  // only absolute distances count.
  for (const Point16 corner : {Point16{ctx->font->designWidth, ctx->font->designHeight},
                               Point16{ctx->font->designWidth, static_cast<int16_t>(-ctx->font->designHeight)}}) {
    const Point16 moved = TransformPoint(*ctx->textMatrix, corner);
    reach = std::max<int64_t>({reach, std::abs(moved.x), std::abs(moved.y)});
  }
  reach = 2 * reach + ctx->state.lineWidth + 2;
  Result r = kOk;
  // The pen as it advances, past the coordinate range too: a glyph whose place lies
  // beyond it is off the page, not at its edge.
  MatrixPen pen(*ctx->textMatrix, ctx->state.current.x, ctx->state.current.y);
  for (unsigned char c : text) {
    const auto [penX, penY] = pen.At();
    // Every glyph of a long string costs a poll, so a cancel is not kept waiting.
    if (src->progress && src->progress(src->status)) {
      r = kErrUserAbort;
      break;
    }
    const bool shown = penY + reach >= ctx->bandFirstRow && penY - reach < ctx->bandEndRow &&
                       penX + reach >= 0 && penX - reach < ctx->width;
    size_t size = 0;
    // A glyph that can't touch the band is not loaded, and a character without an entry gives
    // null; in both cases the pen still advances so the later characters keep their places.
    void* glyph = shown ? core::LoadIndexedItemCopy(ctx->fontFile, GlyphItemId(c), &size) : nullptr;
    if (glyph) {
      r = DrawGlyph(ctx, {static_cast<const uint8_t*>(glyph), size}, {ClampToShort(penX), ClampToShort(penY)});
      (void)core::MemFree(glyph);
      if (r) break;
    }
    pen.Advance(GetCharAdvance(c, *ctx->font));
  }
  // A cancel or a failed glyph leaves the loop with break and not return, so these lines always
  // restore the state changed above.
  ctx->state.lineStyle = style;
  ctx->state.fillStyle = fill;
  ctx->state.lineWidth = width;
  ctx->state.current = saved;
  return r;
}

// Looks for a tag made of the first three characters of the source's tag and "_DEFAULT", for
// example PGL_DEFAULT. If the named font fails to load, the built-in name is tried.
Result LoadDefaultFont(RasterizerContext* ctx, const engine::ImageHeader* src) {
  std::string key(src->tag, strnlen(src->tag, 3));
  key += "_DEFAULT";
  const char* named = src->tags ? core::GetTag(src->tags, key.c_str()) : nullptr;
  const std::string name = named && *named ? named : kDefaultFontName;
  if (!LoadFontFile(name.c_str(), &ctx->fontFile, &ctx->font)) return kOk;
  // The name that failed was already the fallback, so trying it again would not help.
  if (name == kDefaultFontName) return kErrBadFontFile;
  return LoadFontFile(kDefaultFontName, &ctx->fontFile, &ctx->font);
}

// A borrowed font belongs to the status's font list and is only let go; one loaded by this context
// is freed. Clearing the flag matters, because the next font may be the context's own.
void ReleaseFont(RasterizerContext* ctx) {
  if (!ctx->fontBorrowed) (void)FreeFontRecord(ctx->fontFile, ctx->font);
  ctx->fontFile = nullptr;
  ctx->font = nullptr;
  ctx->fontBorrowed = false;
}

const engine::FontDictionaryEntry* DictionaryEntry(const engine::ImageHeader* src, int16_t id) {
  const engine::FontDictionaryEntry* entry = nullptr;
  for (void* node = src->fontDictionary ? core::ListHead(src->fontDictionary) : nullptr; node;
       node = core::ListNext(node)) {
    const auto* candidate = static_cast<const engine::FontDictionaryEntry*>(node);
    // The search does not stop at a match, so when an id occurs more than once the last entry in
    // the list counts.
    if (candidate->id == id) entry = candidate;
  }
  return entry;
}

// A PCL page's fonts were prepared for this destination: each comes with its matrix and,
// for a few fonts, loaded already (the list keeps those).
Result SelectPclFont(RasterizerContext* ctx, const engine::ImageHeader* src, int16_t id) {
  const PclFontEntry* found = nullptr;
  core::List* fonts = src->status ? src->status->pclFonts : nullptr;
  for (void* node = fonts ? core::ListHead(fonts) : nullptr; node; node = core::ListNext(node)) {
    const auto* entry = static_cast<const PclFontEntry*>(node);
    if (entry->fontId == id) found = entry;
  }
  // Checked before anything is released, so an unknown id leaves the present font and matrix in
  // place.
  if (!found) return kErrFontMatrix;
  if (!ctx->textMatrix) {
    ctx->textMatrix = CreateAffineMatrix(1, 1, 0, 0, 0, 0, 0);
    if (!ctx->textMatrix) return kErrInsufficientMemory;
  }
  *ctx->textMatrix = found->matrix;
  ReleaseFont(ctx);
  ctx->fontId = id;
  ctx->fontChosen = true;
  if (found->font && found->file) {
    ctx->font = found->font;
    ctx->fontFile = found->file;
    // Keeps ReleaseFont from freeing a font that the list still owns and may hand out again.
    ctx->fontBorrowed = true;
    return kOk;
  }
  // The list had no loaded font, so the dictionary gives the name and the tags give the file for
  // it. Without either the font can't be drawn and the selection fails.
  const engine::FontDictionaryEntry* entry = DictionaryEntry(src, id);
  const char* file =
      entry && src->tags ? core::GetTag(src->tags, FontFileOptionKey(src, entry->name).c_str()) : nullptr;
  if (!file) return kErrFontMatrix;
  return LoadSoftFontFile(file, &ctx->fontFile, &ctx->font);
}

Result SelectFont(RasterizerContext* ctx, const engine::ImageHeader* src,
                  const engine::ImageHeader* dst, int16_t id) {
  // Records are replayed for later bands and drawings repeat their font choice, so choosing the
  // same id again must cost nothing. The separate flag is needed because no id value is set aside
  // to mean that none was chosen.
  if (ctx->fontChosen && id == ctx->fontId) return kOk;
  if (std::strncmp(src->tag, kPclSourceTag, 3) == 0) return SelectPclFont(ctx, src, id);
  const engine::FontDictionaryEntry* entry = nullptr;
  entry = DictionaryEntry(src, id);
  // An id the dictionary does not know is not an error; the font in use stays.
  if (!entry) return kOk;
  // The key is the source's tag, "SF" and the entry's name: PGL with a name of A gives PGLSFA. The
  // length limit of three allows for a tag without a terminator.
  std::string key(src->tag, strnlen(src->tag, 3));
  key += "SF";
  key += entry->name;
  // Without a file of its own the name is a face's (an installed TrueType font).
  const char* file = src->tags ? core::GetTag(src->tags, key.c_str()) : nullptr;
  if (!file) file = entry->name;
  TpfFontFile* loadedFile = nullptr;
  FontHeader* loaded = nullptr;
  // A face that cannot be loaded keeps the font in use; it is not looked for again
  // until another face is chosen (drawings select the font for every text). A plotter's
  // own character sets are stroke fonts, never installed faces.
  const bool plotterSet = file == entry->name && std::strncmp(src->tag, kPlotterSourceTag, 3) == 0;
  if (plotterSet ? LoadStrokeFontFile(file, &loadedFile, &loaded)
                 : LoadFontFile(file, &loadedFile, &loaded)) {
    ctx->fontId = id;
    ctx->fontChosen = true;
    return kOk;
  }
  // The old font goes only now that its replacement has loaded, so a failed load never leaves the
  // context without one.
  ReleaseFont(ctx);
  ctx->fontFile = loadedFile;
  ctx->font = loaded;
  ctx->fontId = id;
  ctx->fontChosen = true;
  return RebuildTextMatrix(ctx, dst);
}

// --- Records ---

std::vector<Point16> PointsOf(const engine::PolyRecord& poly) {
  std::vector<Point16> points;
  points.reserve(poly.points.size());
  for (size_t i = 0; i < poly.points.size(); ++i) {
    points.push_back({ClampToShort(std::lround(poly.points[i].x)),
                      ClampToShort(std::lround(poly.points[i].y))});
  }
  return points;
}

// The margin, the line's width, covers strokes that reach past the points. A box ending at row 20
// with a width of 5 misses a band that starts at 26 but not one that starts at 25.
bool BoxMissesBand(const RasterizerContext* ctx, const engine::PolyRecord& poly, int32_t margin) {
  return poly.boxMax.y + margin < ctx->bandFirstRow || poly.boxMin.y - margin >= ctx->bandEndRow;
}

// One byte per source pixel value, starting at zero. Later calls keep the table, so entries set by
// earlier records are not lost.
Result EnsureTransparency(RasterizerContext* ctx, const engine::ImageHeader* src) {
  if (!ctx->transparency.empty()) return kOk;
  try {
    ctx->transparency.assign(size_t{1} << std::min<unsigned>(src->bitsPerPixel, 16), 0);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

Result MergeBand(RasterizerContext* ctx, const engine::ImageHeader* dst, void* item, bool planar) {
  const std::span<uint8_t> band(static_cast<uint8_t*>(ctx->band), core::OpFileItemLength(ctx->band));
  MergeTarget target;
  target.page = band;
  target.pagePlanar = ctx->layout.planar;
  // In index mode the band holds source indices like the piece itself, so there is nothing to map;
  // FinishBand converts the whole band later.
  target.indexMap = ctx->indexMode || !ctx->processor ? nullptr : &ctx->processor->indexMap;
  target.remap = target.indexMap != nullptr;
  target.windowFirstRow = ctx->bandFirstRow;
  target.windowEndRow = ctx->bandEndRow;
  target.xLimit = ctx->width;
  // True for a 1-bit destination whose palette entry 1 is brighter than entry 0; without a palette
  // it stays false.
  target.paperIsOne = dst->bitsPerPixel == 1 && dst->palette &&
                      RgbLuminance({dst->palette[3], dst->palette[4], dst->palette[5]}) >
                          RgbLuminance({dst->palette[0], dst->palette[1], dst->palette[2]});
  const std::span<uint8_t> piece(static_cast<uint8_t*>(item), core::OpFileItemLength(item));
  return planar ? MergeGlyphBitmap(target, piece) : MergePackedBitmap(target, piece);
}

// The page's colour lies under what is drawn: one that comes after drawing (a metafile
// that names its background late) takes the band's paper pixels.
Result PaintPageBackground(RasterizerContext* ctx, const engine::ImageHeader* src, PayloadView payload) {
  engine::Rgb colour;
  if (engine::ReadColor(payload, &colour)) return kErrInvalidOp;
  if (!src->palette || !ctx->desc) return kOk;
  const uint16_t nearest = raster::FindNearestPaletteIndex(colour, *src);
  // The value StartBand gave the empty band. Any pixel that holds it now counts as paper, so where
  // the background took the same value as the paper there is nothing to change.
  const uint32_t paper = ctx->indexMode ? 0 : BandIndex(ctx, 0);
  const uint32_t page = ctx->indexMode ? nearest : BandIndex(ctx, nearest);
  if (page == paper || ctx->width <= 0) return kOk;
  std::vector<uint16_t> lengths(size_t(ctx->width) + 2);
  std::vector<int32_t> values(size_t(ctx->width) + 2);
  for (int32_t y = ctx->bandFirstRow; y < ctx->bandEndRow; ++y) {
    raster::RunList runs{lengths, values, static_cast<uint32_t>(ctx->width)};
    const auto row = static_cast<uint16_t>(y);
    runs.count = ctx->layout.planar
                     ? raster::ExtractPlanarRowRuns(*static_cast<raster::PlanarBandDesc*>(ctx->desc), runs, 0, row)
                     : raster::ExtractPackedRowRuns(*static_cast<raster::PackedBandDesc*>(ctx->desc), runs, 0, row);
    bool changed = false;
    for (uint32_t i = 0; i < runs.count; ++i) {
      // Only runs of the paper value are replaced. Everything drawn earlier goes back unchanged,
      // and a row without paper is not written at all.
      if (static_cast<uint32_t>(runs.values[i]) != paper) continue;
      runs.values[i] = static_cast<int32_t>(page);
      changed = true;
    }
    if (changed) (void)ctx->access->writeRowRuns(ctx->desc, runs, 0, row);
  }
  return kOk;
}

Result HandleRecord(RasterizerContext* ctx, engine::ImageHeader* src, engine::ImageHeader* dst,
                    void* item, bool* pageEnd) {
  const uint16_t opWord = core::OpFileItemOperator(item);
  const PayloadView payload = ViewOf(item);
  // Records of other coordinate formats are refused here, so the cases below deal with format 0
  // alone.
  if (engine::OpFormat(opWord) != 0) return kErrInvalidOp;
  uint16_t word = 0;
  switch (engine::OpNumber(opWord)) {
    case 0:
    case 6:
    case 18:
    case 23:
    case 24:
    case 30:
      return kOk;
    case 1:
    case 2: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kErrInvalidOp;
      const Point16 to{ClampToShort(std::lround(p.x)), ClampToShort(std::lround(p.y))};
      // A line reaches past its end points by up to its width, so the test adds it on both sides.
      // The current point moves even when the line misses, because the next line starts from it in
      // any band.
      const int32_t w = ctx->state.lineWidth;
      const bool misses = std::max(ctx->state.current.y, to.y) + w < ctx->bandFirstRow ||
                          std::min(ctx->state.current.y, to.y) - w >= ctx->bandEndRow;
      if (engine::OpNumber(opWord) == 2 && !misses) DrawWideLine(ctx, ctx->state.current, to);
      ctx->state.current = to;
      return kOk;
    }
    case 3:
    case 4: {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly)) return kErrInvalidOp;
      if (BoxMissesBand(ctx, poly, ctx->state.lineWidth)) return kOk;
      const std::vector<Point16> points = PointsOf(poly);
      if (engine::OpNumber(opWord) == 3) return ScanFillPolygon(ctx, points);
      for (size_t i = 1; i < points.size(); ++i) DrawWideLine(ctx, points[i - 1], points[i]);
      if (!points.empty()) ctx->state.current = points.back();
      return kOk;
    }
    case 8: {
      engine::FormatPoint size;
      if (engine::ReadPointOp(opWord, payload, &size)) return kErrInvalidOp;
      ctx->state.charWidth = ClampToShort(std::lround(size.x));
      ctx->state.charHeight = ClampToShort(std::lround(size.y));
      return RebuildTextMatrix(ctx, dst);
    }
    case 14: {
      std::string_view text;
      if (engine::ReadText(payload, &text)) return kErrInvalidOp;
      return RasterizeGlyph(ctx, src, text);
    }
    case 15:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      return SelectFont(ctx, src, dst, static_cast<int16_t>(word));
    case 16:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      // Both forms are kept: the index serves plain ink, while the colour is needed for dithering
      // and for mixing grey glyph levels.
      ctx->state.penIndex = word;
      ctx->state.penColor = SourceColor(*src, word);
      return kOk;
    case 17: {
      double width = 1;
      if (engine::ReadLineWidth(opWord, payload, &width)) return kErrInvalidOp;
      ctx->state.lineWidth = ClampToShort(std::lround(width));
      return kOk;
    }
    case 20:
    case 21:
      return MergeBand(ctx, dst, item, engine::OpNumber(opWord) == 20);
    case 62:
      return PaintPageBackground(ctx, src, payload);
    case 22:
      // By now the reader stands behind the page-end record, so this position is where the next
      // page's records begin.
      ctx->nextPage = src->opFile->position;
      *pageEnd = true;
      return kOk;
    case 26: {
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      const bool sameDirection = (src->flags & (engine::kHeaderYDown | engine::kHeaderYUp)) ==
                                 (dst->flags & (engine::kHeaderYDown | engine::kHeaderYUp));
      // The angle is negated modulo a full turn when both sides have the same row direction:
      // 16384, a quarter turn, becomes 49152.
      ctx->state.textAngle = sameDirection ? static_cast<uint16_t>(-word) : word;
      return RebuildTextMatrix(ctx, dst);
    }
    case 29:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      ctx->state.lineStyle = static_cast<int16_t>(word & engine::kLineStyleMask);
      return kOk;
    case 31:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      ctx->state.fillStyle = static_cast<int16_t>(word);
      return kOk;
    case 32:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      ctx->state.fillIndex = word;
      ctx->state.fillColor = SourceColor(*src, word);
      return kOk;
    case 48: {
      engine::FillPatternRecord record;
      if (engine::ReadFillPattern(payload, &record)) return kErrInvalidOp;
      // The pattern is replaced only if the record is sound. Style 10 is what makes
      // ScanFillPolygon use it.
      if (Result r = BuildUserFillPattern(record, &ctx->userPattern)) return r;
      ctx->state.fillStyle = 10;
      return kOk;
    }
    case 49:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      ctx->lineVisibility = static_cast<int16_t>(word);
      return kOk;
    case 50:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      ctx->state.backgroundIndex = word;
      ctx->state.backgroundColor = SourceColor(*src, word);
      return kOk;
    case 52:
      if (engine::ReadWord(payload, &word)) return kErrInvalidOp;
      // A mode without a table has no effect in PaintSpan, so the table is made along with it.
      ctx->backgroundMode = static_cast<int16_t>(word);
      return EnsureTransparency(ctx, src);
    case 54: {
      engine::IndexTransparencyRecord record;
      if (engine::ReadIndexTransparency(payload, &record)) return kErrInvalidOp;
      if (Result r = EnsureTransparency(ctx, src)) return r;
      // An index past the map has no entry to set.
      if (record.index < ctx->transparency.size()) {
        ctx->transparency[record.index] = static_cast<uint8_t>(record.value);
      }
      return kOk;
    }
    default:
      // An unknown operator stops the page instead of being skipped; those that are known but draw
      // nothing are listed at the top.
      return kErrInvalidOp;
  }
}

// --- Bands ---

Result StartBand(RasterizerContext* ctx) {
  // The last band takes what is left: 100 rows in bands of 30 make three full bands and one of 10.
  ctx->bandEndRow = std::min<int32_t>(ctx->bandFirstRow + ctx->layout.rows, ctx->height);
  const auto rows = static_cast<uint16_t>(ctx->bandEndRow - ctx->bandFirstRow);
  // In a planar band a row occurs once in each plane, so the size is multiplied by the number of
  // planes.
  const size_t data = size_t{rows} * ctx->layout.rowBytes * (ctx->layout.planar ? ctx->layout.bits : 1);
  const auto op = static_cast<uint16_t>(ctx->layout.planar ? GraphicalOp::PlanarBand : GraphicalOp::PackedBand);
  ctx->band = core::OpFileAllocItem(op, raster::kBandHeaderBytes + data);
  if (!ctx->band) return kErrInsufficientMemory;
  const std::span<uint8_t> payload(static_cast<uint8_t*>(ctx->band), raster::kBandHeaderBytes + data);
  const auto first = static_cast<int16_t>(ctx->bandFirstRow);
  const auto width = static_cast<uint16_t>(ctx->width);
  Result r = ctx->layout.planar
                 ? raster::WritePlanarBandHeader({0, first, width, rows, ctx->layout.bits, 0}, payload)
                 : raster::WritePackedBandHeader({0, first, width, rows, static_cast<uint8_t>(ctx->layout.bits)},
                                                 payload);
  if (r) return r;
  const uint32_t background = ctx->indexMode ? 0 : BandIndex(ctx, 0);
  uint8_t* rowsStart = payload.data() + raster::kBandHeaderBytes;
  if (ctx->layout.planar) {
    const size_t plane = size_t{rows} * ctx->layout.rowBytes;
    for (uint16_t p = 0; p < ctx->layout.bits; ++p) {
      // Each plane holds one bit of the pixel value, so a plane is all ones or all zeros.
      // Background 5, binary 101, fills planes 0 and 2 with 0xFF and plane 1 with 0x00.
      std::memset(rowsStart + p * plane, (background >> p) & 1 ? 0xFF : 0x00, plane);
    }
  } else {
    uint32_t pattern = background;
    // Doubles the value until it fills a byte. A 4-bit value of 3 becomes 0x33; a 1-bit value of 1
    // grows to 3, then 15, then 255.
    for (unsigned bits = ctx->layout.bits; bits < 8; bits *= 2) pattern |= pattern << bits;
    if (ctx->layout.bits <= 8) {
      std::memset(rowsStart, static_cast<int>(pattern & 0xFF), data);
    } else {
      // A pixel wider than a byte can't be filled by repeating one byte value, so its pixels are
      // set one at a time.
      raster::PackedBandDesc desc;
      if (!raster::InitPackedBandDesc(payload, &desc)) {
        for (uint16_t y = 0; y < rows; ++y) {
          for (uint16_t x = 0; x < width; ++x) {
            (void)raster::SetPackedBandPixel(desc, x, static_cast<uint16_t>(first + y), background);
          }
        }
      }
    }
  }
  return ctx->access->createDesc(payload, &ctx->desc) ? kErrInsufficientMemory : kOk;
}

Result RestoreState(RasterizerContext* ctx, const engine::ImageHeader* dst) {
  const RasterDrawingState& s = ctx->pageStart;
  // Replaying the page may have left another text size or angle behind. The matrix is derived from
  // these, so it is rebuilt when one of them differs, after the state has been put back.
  const bool text = s.charWidth != ctx->state.charWidth || s.charHeight != ctx->state.charHeight ||
                    s.textAngle != ctx->state.textAngle;
  ctx->state = s;
  return text ? RebuildTextMatrix(ctx, dst) : kOk;
}

// Prepares the next page once the last band is out. Setting the first row to 0 is what makes
// RasterizeRecords save a new page-start state. Fields not named here, such as the fill and text
// settings, carry over.
void ResetPageState(RasterizerContext* ctx) {
  ctx->state.current = {};
  ctx->state.lineWidth = 1;
  ctx->state.penIndex = 1;
  ctx->clipMin = {-32767, -32767};
  ctx->clipMax = {32767, 32767};
  ctx->bandFirstRow = 0;
  ctx->firstBand = true;
}

Result FinishBand(RasterizerContext* ctx, engine::ImageHeader* src, engine::ImageHeader* dst) {
  // The descriptor was made over the band's bytes, so it goes before the band is handed on and
  // freed.
  ctx->access->freeDesc(ctx->desc);
  ctx->desc = nullptr;
  ctx->rowsDone += static_cast<uint32_t>(ctx->bandEndRow - ctx->bandFirstRow);
  // On a cancel the band stays in the context, where CloseRasterizer frees it.
  if (src->progress && src->progress(src->status)) return kErrUserAbort;
  Result r;
  // A sink takes the band first if there is one; otherwise index mode converts it, and a plan's
  // next step receives it. With none of these there is nowhere for the band to go. The band is
  // freed afterwards in all cases, so a receiver must not keep the pointer.
  if (ctx->bandSink) {
    r = ctx->bandSink(ctx->band);
  } else if (ctx->indexMode) {
    // The converter reads the band in the layout its source header names: the band's own
    // (the destination's), whatever layout the store's header kept from its reader.
    const uint16_t flags = src->flags;
    // The layout flags are changed for this one call and put back right after it, since other
    // readers of the header expect the original ones.
    src->flags = static_cast<uint16_t>((flags & ~(engine::kHeaderPlanarBands | engine::kHeaderPackedBands)) |
                                       (ctx->layout.planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands));
    r = raster::ConvertRowBlock(&ctx->band, src, dst, ctx->processor);
    src->flags = flags;
  } else if (ctx->plan) {
    // The plan's first record slot is lent to the band while the next step runs and then gets its
    // own pointer back, so it does not point to the freed band.
    void* const saved = ctx->plan->records[0];
    ctx->plan->records[0] = ctx->band;
    r = engine::RunNextStep(ctx->plan);
    ctx->plan->records[0] = saved;
  } else {
    r = kErrInternal;
  }
  (void)core::OpFileFreeItem(ctx->band);
  ctx->band = nullptr;
  if (r) return r;
  ctx->bandFirstRow = ctx->bandEndRow;
  // These two lie outside the saved drawing state, so RestoreState does not reset them. Without
  // these lines the next replay would start with the values from the end of this one.
  ctx->backgroundMode = 0;
  ctx->lineVisibility = 0;
  ctx->firstBand = false;
  if (ctx->bandEndRow < ctx->height) return kOk;
  dst->done = 1;
  ResetPageState(ctx);
  // An empty item with operator 0 follows the page's last band in the output file, if there is
  // one.
  if (dst->opFile && core::OpFileWriteItem(dst->opFile, 0, nullptr, 0) < 0) {
    return core::OpFileGetError(dst->opFile);
  }
  return kOk;
}

}  // namespace

Result ComputeBandLayout(uint16_t width, unsigned bitsPerPixel, bool planar, uint16_t bufferSize,
                         BandLayout* layout) {
  // A buffer size of zero selects the default. The rows are what fits the buffer, at least 1 and
  // at most what a band's payload allows: 32755 bytes with 4 planes of 100 bytes a row give 32755
  // / 400 = 81 rows.
  const uint32_t buffer = bufferSize ? bufferSize : kDefaultBandBuffer;
  BandLayout made;
  made.planar = planar;
  uint16_t most = 0;
  uint32_t rowAll = 0;
  if (planar) {
    // At least one plane, so that a depth of zero still yields a row size to divide by.
    made.bits = static_cast<uint16_t>(std::max(1u, bitsPerPixel));
    made.rowBytes = raster::PlanarRowBytes(width);
    rowAll = made.rowBytes * made.bits;
    if (Result r = raster::MaxPlanarBandRows(width, made.bits, raster::kMaxBandPayloadBytes, &most)) return r;
  } else {
    made.bits = static_cast<uint16_t>(raster::StorageBits(bitsPerPixel));
    made.rowBytes = raster::PackedRowBytes(width, made.bits);
    rowAll = made.rowBytes;
    if (Result r = raster::MaxPackedBandRows(width, made.bits, raster::kMaxBandPayloadBytes, &most)) return r;
  }
  // A row wider than the buffer still makes a band of one row.
  const uint32_t rows = rowAll ? buffer / rowAll : 1;
  made.rows = static_cast<uint16_t>(std::clamp<uint32_t>(rows, 1, most));
  *layout = made;
  return kOk;
}

// Works out directly which steps of the line touch the band instead of walking it from the start,
// so a long line costs each band only its own rows. The result must not depend on where bands
// begin, which is why positions and dashes are functions of the step number.
void DrawWideLine(RasterizerContext* ctx, Point16 from, Point16 to) {
  const Ink pen = MakeInk(ctx, ctx->state.penIndex, ctx->state.penColor);
  const int64_t dx = int64_t{to.x} - from.x;
  const int64_t dy = int64_t{to.y} - from.y;
  // The longer direction is walked one pixel at a time; a line at exactly 45 degrees counts as
  // steep.
  const bool alongX = std::llabs(dy) < std::llabs(dx);
  const int64_t major = alongX ? std::llabs(dx) : std::llabs(dy);
  const int64_t minor = alongX ? std::llabs(dy) : std::llabs(dx);
  const int w = std::max<int>(1, ctx->state.lineWidth);
  // The width is meant across the line but runs are laid along a row or column, so it is stretched
  // by length / major. With width 9 and dx = dy = 10, base is 4 and the length 14, giving 4 * 14 /
  // 10 = 5 pixels each side.
  int64_t half = 0;
  if (w > 1) {
    const int64_t base = (w - 1) >> 1;
    // A line of no length has no major axis to divide by.
    half = major == 0 ? base : base * static_cast<int64_t>(ISqrt(uint64_t(dx * dx + dy * dy))) / major;
  }
  const int64_t extra = w % 2 == 0 ? 1 : 0;  // an even width adds a pixel on the positive side
  // Set before the early return, so the state after the line is the same in bands the line does
  // not touch.
  ctx->state.current = to;
  // A line wholly above or below the band draws nothing here.
  if (std::max(from.y, to.y) + half + 1 < ctx->bandFirstRow ||
      std::min(from.y, to.y) - half - 1 >= ctx->bandEndRow || ctx->width <= 0) {
    return;
  }
  const int style = ctx->state.lineStyle & 7;
  const std::vector<uint8_t>* dashes = style > 0 ? &DashCycleOf(style) : nullptr;
  // The step is counted from the line's own start, so clipping does not shift the dashes and each
  // segment begins its pattern anew.
  auto drawn = [&](int64_t i) { return !dashes || (*dashes)[static_cast<size_t>(i) % dashes->size()]; };
  const int64_t majorStep = (alongX ? dx : dy) < 0 ? -1 : 1;
  const int64_t minorStep = (alongX ? dy : dx) < 0 ? -1 : 1;
  // Step i of the walk along the major axis has moved the minor coordinate by
  // MinorMoves(i) (the Bresenham walk's error term, in closed form).
  auto minorMoves = [&](int64_t i) -> int64_t {
    if (major == 0) return 0;
    // Rounds num / den up. With major 4 and minor 2, steps 0 to 4 give num -4, 0, 4, 8, 12 over 8,
    // so the minor coordinate has moved 0, 0, 1, 1, 2. The result never falls as i grows, which
    // the searches below rely on.
    const int64_t num = 2 * minor * i - major;
    const int64_t den = 2 * major;
    return num >= 0 ? (num + den - 1) / den : -((-num) / den);
  };
  const int64_t firstRow = ctx->bandFirstRow;
  const int64_t lastRow = ctx->bandEndRow - 1;
  if (!alongX) {
    // Each step is one row: a run across it of the line's width.
    const int64_t y0 = from.y;
    // The first and last steps whose row lies in the band. Starting at row 100 and going to higher
    // rows, a band of rows 128 to 159 needs steps 28 to 59, cut to the line's length.
    int64_t lo = majorStep > 0 ? firstRow - y0 : y0 - lastRow;
    int64_t hi = majorStep > 0 ? lastRow - y0 : y0 - firstRow;
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, major);
    for (int64_t i = lo; i <= hi; ++i) {
      if (!drawn(i)) continue;
      const int64_t x = from.x + minorStep * minorMoves(i);
      WriteLineRun(ctx, pen, y0 + majorStep * i, x - half, x + half + extra);
    }
    return;
  }
  // Each step is a column of the line's width; a row meets the steps whose column
  // reaches it, consecutive ones since the walk moves one way.
  int64_t columnLo = majorStep > 0 ? -int64_t{from.x} : from.x - (ctx->width - 1);
  // Steps whose centre column lies on the page, again cut to the line's length; if none are left,
  // nothing is drawn.
  int64_t columnHi = majorStep > 0 ? (ctx->width - 1) - int64_t{from.x} : from.x;
  columnLo = std::max<int64_t>(columnLo, 0);
  columnHi = std::min<int64_t>(columnHi, major);
  if (columnLo > columnHi) return;
  const int64_t rowLo = std::max<int64_t>(firstRow, std::min(from.y, to.y) - half - 1);
  const int64_t rowHi = std::min<int64_t>(lastRow, std::max(from.y, to.y) + half + 1);
  for (int64_t r = rowLo; r <= rowHi; ++r) {
    // The minor moves whose column covers row r: rows y - half .. y + half + extra.
    const int64_t kLo = minorStep > 0 ? r - half - extra - from.y : from.y - r - half;
    // An even width's extra pixel lies on the higher row, so it widens the lower bound when the
    // walk goes to higher rows and the upper one when it goes to lower rows. With half 1, no extra
    // and a start at row 10, row 12 is covered by moves 1 to 3.
    const int64_t kHi = minorStep > 0 ? r + half - from.y : from.y - r + half + extra;
    // First step with minorMoves >= kLo, last with minorMoves <= kHi.
    int64_t a = columnLo, b = columnHi + 1;
    // Halves the range until the first step with enough moves is left; columnHi + 1 means there is
    // none.
    while (a < b) {
      const int64_t m = a + (b - a) / 2;
      if (minorMoves(m) >= kLo) b = m; else a = m + 1;
    }
    const int64_t ia = a;
    a = columnLo - 1;
    b = columnHi;
    while (a < b) {
      // The middle is rounded up, since a = m with a middle rounded down would loop forever once
      // two steps are left. Ending at columnLo - 1 means no step qualifies, and the comparison of
      // ia and ib then skips the row.
      const int64_t m = b - (b - a) / 2;
      if (minorMoves(m) <= kHi) a = m; else b = m - 1;
    }
    const int64_t ib = a;
    if (ia > ib) continue;
    auto column = [&](int64_t i) { return from.x + majorStep * i; };
    if (!dashes) {
      // On a walk to the left the later step has the smaller column, so the ends are put in order.
      WriteLineRun(ctx, pen, r, std::min(column(ia), column(ib)), std::max(column(ia), column(ib)));
      continue;
    }
    for (int64_t i = ia; i <= ib;) {
      if (!drawn(i)) {
        ++i;
        continue;
      }
      // Joins neighbouring drawn steps, so each dash goes out as one run and the gaps stay
      // untouched.
      int64_t j = i;
      while (j + 1 <= ib && drawn(j + 1)) ++j;
      WriteLineRun(ctx, pen, r, std::min(column(i), column(j)), std::max(column(i), column(j)));
      i = j + 1;
    }
  }
}

// Fills the polygon row by row where the style asks for it, then strokes its outline with the pen.
// Fewer than two points draw nothing.
Result ScanFillPolygon(RasterizerContext* ctx, std::span<const Point16> points) {
  if (points.size() < 2) return kOk;
  const int style = ctx->state.fillStyle;
  // Styles 1 and 9 and those outside 0 to 10 have no fill and go straight to the outline.
  if (style != 1 && style != 9 && style >= 0 && style <= 10) {
    RasterFillPattern own;
    const RasterFillPattern* pattern = SolidPattern();
    if (style == 10) {
      // Style 10 was chosen before any pattern was defined; PaintSpan would take a remainder by
      // its height and needs at least one row.
      if (ctx->userPattern.rows.empty()) return kErrPatternDefinition;
      pattern = &ctx->userPattern;
    } else if (style != 0) {
      try {
        own = PatternOfStyle(style);
      } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
      }
      pattern = &own;
    }
    const Ink fill = MakeInk(ctx, ctx->state.fillIndex, ctx->state.fillColor);
    const Ink background = MakeInk(ctx, ctx->state.backgroundIndex, ctx->state.backgroundColor);
    if (!ctx->transparency.empty() && ctx->backgroundMode != 0) {
      // The fill is entered after the background, so if both inks have the same index the fill's
      // zero stands.
      if (background.index < ctx->transparency.size()) {
        ctx->transparency[background.index] = static_cast<uint8_t>(ctx->backgroundMode);
      }
      if (fill.index < ctx->transparency.size()) ctx->transparency[fill.index] = 0;
    }
    struct Edge {
      // Top is the end with the larger y, whichever way the page's rows run.
      int32_t top, bottom, xTop, xBottom;
    };
    std::vector<Edge> edges;
    int32_t highest = INT32_MIN;
    int32_t lowest = INT32_MAX;
    for (size_t i = 0; i < points.size(); ++i) {
      const Point16 a = points[i];
      // The remainder joins the last point to the first, so the points need not repeat the start.
      const Point16 b = points[(i + 1) % points.size()];
      if (a.y == b.y) continue;
      const bool aTop = a.y > b.y;
      edges.push_back({aTop ? a.y : b.y, aTop ? b.y : a.y, aTop ? a.x : b.x, aTop ? b.x : a.x});
      highest = std::max<int32_t>(highest, edges.back().top);
      lowest = std::min<int32_t>(lowest, edges.back().bottom);
    }
    std::vector<int32_t> crossings;
    // A polygon of horizontal edges only covers no rows.
    const int32_t from = edges.empty() ? 0 : std::min(highest, ctx->bandEndRow - 1);
    // With no edges, from = 0 and to = 1 make the loop run zero times. Otherwise the rows are
    // limited to those shared by the polygon and the band.
    const int32_t to = edges.empty() ? 1 : std::max(lowest + 1, ctx->bandFirstRow);
    for (int32_t y = from; y >= to; --y) {
      crossings.clear();
      for (const Edge& e : edges) {
        // An edge covers its top row but not its bottom row. Where edges from 0 to 5 and 5 to 10
        // meet, row 5 counts once, so crossings stay in pairs.
        if (y > e.top || y <= e.bottom) continue;
        const int64_t span = e.top - e.bottom;
        const int64_t moved = int64_t{e.xBottom - e.xTop} * (e.top - y);
        // Rounded towards minus infinity, so both sides of an edge agree.
        int64_t step = moved / span;
        // Division drops the fraction towards zero, so negative results need one less: -5 / 2
        // gives -2 and is corrected to -3.
        if (moved % span != 0 && moved < 0) --step;
        crossings.push_back(static_cast<int32_t>(e.xTop + step));
      }
      std::sort(crossings.begin(), crossings.end());
      // Between the first and second crossing is inside, between the second and third outside, and
      // so on: crossings 2, 5, 9 and 12 paint 2 to 5 and 9 to 12.
      for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
        PaintSpan(ctx, *pattern, fill, background, y, crossings[i], crossings[i + 1]);
      }
    }
  }
  if (ctx->lineVisibility == 0) {
    // Stroking the outline moves the current point; it is put back so that a fill leaves the pen
    // where it was.
    const Point16 saved = ctx->state.current;
    for (size_t i = 1; i < points.size(); ++i) DrawWideLine(ctx, points[i - 1], points[i]);
    DrawWideLine(ctx, points.front(), points.back());
    ctx->state.current = saved;
  }
  return kOk;
}

Result BuildUserFillPattern(const engine::FillPatternRecord& record, RasterFillPattern* pattern) {
  // The rows and columns serve as masks.
  if (!IsPowerOfTwo(record.rows) || !IsPowerOfTwo(record.columns)) return kErrPatternDefinition;
  RasterFillPattern made;
  made.width = static_cast<uint16_t>(record.columns);
  made.height = static_cast<uint16_t>(record.rows);
  std::vector<uint16_t> row;
  // Runs follow one another without row marks; a row ends when its runs add up to the column
  // count. With 8 columns, runs 3, 5, 8 make two rows, the first 3 fill and 5 background, the
  // second all fill.
  int32_t sum = 0;
  for (size_t i = 0; i < record.RunCount(); ++i) {
    const int16_t run = record.Run(i);
    if (run < 0) return kErrPatternDefinition;
    sum += run;
    row.push_back(static_cast<uint16_t>(run));
    // A run may not cross the end of a row, so going past the column count is an error and not a
    // wrap.
    if (sum > record.columns) return kErrPatternDefinition;
    if (sum == record.columns) {
      made.rows.push_back(std::move(row));
      row.clear();
      sum = 0;
    }
  }
  // Rejects a last row that was left unfinished and a number of rows other than the one declared.
  // The caller's pattern is replaced only after this, so a bad record leaves it as it was.
  if (!row.empty() || made.rows.size() != static_cast<size_t>(record.rows)) {
    return kErrPatternDefinition;
  }
  *pattern = std::move(made);
  return kOk;
}

// Returns null on any failure with nothing left for the caller to free. A context that is returned
// must go to CloseRasterizer.
RasterizerContext* OpenRasterizer(engine::ImageHeader* src, engine::ImageHeader* dst) {
  if (!src || !dst) return nullptr;
  auto* ctx = new (std::nothrow) RasterizerContext;
  if (!ctx) return nullptr;
  ctx->state.penIndex = src->blackIndex;
  ctx->state.fillIndex = src->blackIndex;
  ctx->state.backgroundIndex = src->whiteIndex;
  ctx->state.penColor = SourceColor(*src, ctx->state.penIndex);
  ctx->state.fillColor = ctx->state.penColor;
  ctx->state.backgroundColor = SourceColor(*src, ctx->state.backgroundIndex);
  // PCL sources skip this step and start without a font; SelectPclFont gives them one with its own
  // matrix.
  if (std::strncmp(src->tag, kPclSourceTag, 3) != 0 && LoadDefaultFont(ctx, src)) {
    delete ctx;
    return nullptr;
  }
  if (ctx->font) {
    // Starting at the font's design size gives a text scale of 1 until a record changes it.
    ctx->state.charWidth = ctx->font->designWidth;
    ctx->state.charHeight = ctx->font->designHeight;
    if (RebuildTextMatrix(ctx, dst)) {
      CloseRasterizer(ctx);
      return nullptr;
    }
  }
  ctx->processor = raster::BuildColorProcessorFor(src, dst);
  if (!ctx->processor) {
    CloseRasterizer(ctx);
    return nullptr;
  }
  const uint8_t method = ctx->processor->method;
  // Index mode draws with source indices and converts finished bands. It is used for the
  // difference method, a destination deeper than the source or above 8 bits, or a source that does
  // not declare the background operator. Otherwise drawing goes directly into destination values.
  ctx->indexMode = method == raster::kColorMethodDiff || dst->bitsPerPixel > src->bitsPerPixel ||
                   !engine::HasDeclaredOp(src, static_cast<uint16_t>(GraphicalOp::BackgroundMode)) ||
                   dst->bitsPerPixel > 8;
  // The palette has to match what the band's pixels mean: source indices in index mode,
  // destination values otherwise.
  ctx->bandPalette = ctx->indexMode ? src : dst;
  // Without the tables a dither reads (a vector source's maps), every pixel would take
  // entry 0: each colour takes its nearest entry instead.
  ctx->dither = !ctx->indexMode &&
                (method == raster::kColorMethodHalf || method == raster::kColorMethodDith) &&
                raster::CanDitherPixel(*ctx->processor);
  // Columns and run lengths are handed on as 16-bit values, so the width is held within that
  // range.
  ctx->width = std::clamp<int32_t>(dst->width, 0, 65535);
  ctx->height = std::max<int32_t>(dst->height, 0);
  const bool planar = (dst->flags & engine::kHeaderPlanarBands) != 0;
  ctx->access = planar ? &raster::kPlanarBandAccess : &raster::kPackedBandAccess;
  return ctx;
}

Result RasterizeRecords(RasterizerContext* ctx, engine::ImageHeader* src, engine::ImageHeader* dst) {
  // Draws one band from the file's present position to a page end, the end of the file or a
  // failure. Nothing here moves the file back, so the caller sets the position before asking for
  // the next band.
  if (!ctx || !src || !dst || !src->opFile) return kErrInternal;
  if (ctx->width == 0 || ctx->height == 0) {
    dst->done = 1;
    return kOk;
  }
  // The band has the depth of whatever its pixels hold: source indices or destination values.
  const unsigned bits = ctx->indexMode ? src->bitsPerPixel : dst->bitsPerPixel;
  if (Result r = ComputeBandLayout(static_cast<uint16_t>(ctx->width), bits, ctx->access == &raster::kPlanarBandAccess,
                                   dst->bufferSize, &ctx->layout)) {
    return r;
  }
  // Row 0 marks a new page: its starting state is saved for the other bands, which restore it here
  // so that the replay begins the same way.
  if (ctx->bandFirstRow == 0) {
    ctx->rowsDone = 0;
    ctx->pageStart = ctx->state;
  } else if (Result r = RestoreState(ctx, dst)) {
    return r;
  }
  ctx->nextPage = 0;
  // StartBand can fail with the band allocated but no descriptor made, so each is cleaned up
  // separately and cleared to keep CloseRasterizer from freeing it again.
  if (Result r = StartBand(ctx)) {
    if (ctx->desc) ctx->access->freeDesc(ctx->desc);
    ctx->desc = nullptr;
    (void)core::OpFileFreeItem(ctx->band);
    ctx->band = nullptr;
    return r;
  }
  Result r = kOk;
  bool pageEnd = false;
  // Every band reads every record again: one block serves them all.
  void* item = nullptr;
  while (!r && !pageEnd) {
    item = core::OpFileReadNextItem(src->opFile, item);
    if (!item) break;
    r = HandleRecord(ctx, src, dst, item, &pageEnd);
    if (!r && src->progress && src->progress(src->status)) r = kErrUserAbort;
  }
  (void)core::OpFileFreeItem(item);
  // The read returns null both at the end of the file and on a failure, so the file's error state
  // is asked to tell them apart. An earlier error takes precedence.
  if (!r) r = raster::MapDiskFullCode(core::OpFileGetError(src->opFile));
  if (r) {
    ctx->access->freeDesc(ctx->desc);
    ctx->desc = nullptr;
    (void)core::OpFileFreeItem(ctx->band);
    ctx->band = nullptr;
    return r;
  }
  return FinishBand(ctx, src, dst);
}

// Accepts null and a context that is only partly set up, as OpenRasterizer passes when a later
// step fails. The descriptor goes before the band it was made over.
void CloseRasterizer(RasterizerContext* ctx) {
  if (!ctx) return;
  if (ctx->desc && ctx->access) ctx->access->freeDesc(ctx->desc);
  (void)core::OpFileFreeItem(ctx->band);
  ReleaseFont(ctx);
  FreeAffineMatrix(ctx->textMatrix);
  raster::FreeColorProcessorFor(ctx->processor);
  delete ctx;
}

int RasterizerPercent(const RasterizerContext* ctx) {
  if (!ctx || ctx->height <= 0) return 0;
  // Multiplies in 64 bits so that large row counts don't overflow: 30 of 120 rows give 3000 / 120
  // = 25. Rows count once their band is finished, so the figure moves in steps of a band.
  return static_cast<int>(std::min<int64_t>(100, int64_t{ctx->rowsDone} * 100 / ctx->height));
}

}  // namespace krpls::vector
