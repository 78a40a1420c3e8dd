// The rasterizer: band layout and background, wide and dashed lines, even-odd fills,
// fill patterns, stroke text and the per-index transparency records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "core/list.h"
#include "engine/conversion_status.h"
#include "resources/dadres/line_fill_patterns.h"
#include "tests/vector/rasterizer_test_support.h"
#include "vector/fonts/pcl_fonts.h"
#include "vector/rasterizer.h"

namespace krpls::testvector {
namespace {

using vector::Point16;

class RasterizerTest : public RasterPageTest {};

// A row of 100 one-bit pixels needs 13 bytes and occupies 14, so the default 32755 bytes hold
// 32755 / 14 = 2339 whole rows. With four planes the same row takes 56 bytes and 584 rows fit.
TEST(BandLayoutTest, RowsPerBand) {
  struct Case {
    const char* label;
    uint16_t width;
    unsigned bits;
    bool planar;
    uint16_t buffer;
    Result result;
    uint16_t rows;
  };
  // A buffer shorter than one row still gives a band of one row (60000 bytes against 1000), while
  // a row of 65535 * 4 = 262140 bytes is refused outright.
  const Case cases[] = {
      {"no buffer size: 32755 bytes in whole rows", 100, 1, false, 0, kOk, 32755 / 14},
      {"planar rows count every plane", 100, 4, true, 0, kOk, 32755 / (14 * 4)},
      {"a row wider than the buffer still makes bands", 60000, 8, false, 1000, kOk, 1},
      {"a row no band item holds", 65535, 32, false, 0, kErrImageTooWide, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vector::BandLayout layout;
    ASSERT_EQ(vector::ComputeBandLayout(c.width, c.bits, c.planar, c.buffer, &layout), c.result);
    // The layout is read only after success, so the rows value of the refused case is not
    // compared.
    if (c.result == kOk) {
      EXPECT_EQ(layout.rows, c.rows);
    }
  }
}

// The background is the source's first palette colour, and the band must hold that colour's index
// in the destination palette, not the source index 0. White sits at destination index 1, so each
// bit is set; {10, 200, 30} sits at index 5, so two 4-bit pixels make the byte 0x55.
TEST_F(RasterizerTest, BandsStartWithTheBackground) {
  {
    SCOPED_TRACE("planar 1 bit, background index 1");
    MakePage(40, 3, 1, 1, true, {{255, 255, 255}, {0, 0, 0}}, {{0, 0, 0}, {255, 255, 255}});
    ASSERT_EQ(Render(), kOk);
    ASSERT_EQ(bands_.size(), 1u);
    // The pixels begin 12 bytes into the band. The check runs to the band's end, so bytes that pad
    // a row must carry the background too.
    EXPECT_TRUE(std::all_of(bands_[0].begin() + 12, bands_[0].end(), [](uint8_t b) { return b == 0xFF; }));
  }
  // Render keeps a context that is already open, so without this call the second page would be
  // drawn with the one opened on the first page's headers.
  ResetPage();
  {
    SCOPED_TRACE("packed 4 bits, background index 5");
    MakePage(40, 3, 4, 4, false, {{10, 200, 30}}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {10, 200, 30}});
    ASSERT_EQ(Render(), kOk);
    ASSERT_EQ(bands_.size(), 1u);
    EXPECT_TRUE(std::all_of(bands_[0].begin() + 12, bands_[0].end(), [](uint8_t b) { return b == 0x55; }));
  }
}

// Rows of column 5 (for horizontal lines) or columns of row 5 that the pen covers.
std::set<int> Covered(const Page& page, bool alongRow) {
  std::set<int> covered;
  // The bound is the side of the 12 x 12 pages that WideLinesCoverTheirWidth makes; a smaller page
  // would be read past its end.
  for (int i = 0; i < 12; ++i) {
    if ((alongRow ? page[5][i] : page[i][5]) == 1) covered.insert(i);
  }
  return covered;
}

TEST_F(RasterizerTest, WideLinesCoverTheirWidth) {
  struct Case {
    const char* label;
    double x0, y0, x1, y1;
    int width;
    bool alongRow;
    std::set<int> covered;
  };
  // Each line passes through (5, 5), so a slice across it at that point shows its width. An odd
  // width spreads evenly around the line, 3 giving 4 to 6; an even width has one pixel more on the
  // side of the larger coordinate, 2 giving 5 and 6.
  const Case cases[] = {
      {"width 1", 2, 5, 9, 5, 1, false, {5}},
      {"width 2 adds the pixel on the positive side", 2, 5, 9, 5, 2, false, {5, 6}},
      {"width 3 is centred", 2, 5, 9, 5, 3, false, {4, 5, 6}},
      {"a vertical line of width 3", 5, 1, 5, 9, 3, true, {4, 5, 6}},
      {"a line of no length keeps its width", 5, 5, 5, 5, 3, true, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakePage(12, 12, 8, 8, false);
    AddLine(c.x0, c.y0, c.x1, c.y1, c.width);
    ASSERT_EQ(Render(), kOk);
    EXPECT_EQ(Covered(Pixels(), c.alongRow), c.covered);
    ResetPage();
  }
}

// The pixels of a wide line as a walk along its major axis plots them, step by step: a
// column (or row) of the line's width at every step, dashes counting the steps.
void WalkWideLine(Page* page, int x0, int y0, int x1, int y1, int width, int style) {
  const int64_t dx = x1 - x0, dy = y1 - y0;
  // An exact diagonal counts as steep: equal distances make this false, and the walk goes along y
  // with its width laid out in x.
  const bool alongX = std::llabs(dy) < std::llabs(dx);
  const int64_t major = alongX ? std::llabs(dx) : std::llabs(dy);
  const int64_t minor = alongX ? std::llabs(dy) : std::llabs(dx);
  const int w = std::max(1, width);
  int64_t half = 0;
  if (w > 1) {
    const auto length = static_cast<int64_t>(std::floor(std::sqrt(double(dx * dx + dy * dy))));
    // The width is laid out along one axis rather than square to the line, so half of it grows by
    // length / major to keep a slanted line as thick as a straight one. For dx 30, dy 40 and width
    // 9 that is 4 * 50 / 40 = 5 pixels on each side. Multiplying first keeps the fraction until
    // the division, and a line of no length must not divide by its zero major.
    half = major == 0 ? (w - 1) >> 1 : ((w - 1) >> 1) * length / major;
  }
  const resources::DashPattern* pattern = style ? &resources::kDashPatterns[style] : nullptr;
  int run = 0, used = 0, steps = 0;
  bool on = true;
  // Moves on to the next run of the pattern and flips between drawn and skipped; after the last
  // run it wraps to the first.
  auto next = [&] {
    run = (run + 1) % std::max<int>(1, pattern->runCount);
    used = 0;
    on = !on;
  };
  // Tells whether the current step is drawn, then advances the pattern. The answer is saved in
  // drawn beforehand, because next() flips on for the step that follows.
  auto step = [&] {
    if (!pattern) return true;
    // After a whole period the pattern starts over with a drawn run, whichever run it had reached.
    // The comma makes both assignments depend on the condition.
    if (steps >= pattern->period) run = used = steps = 0, on = true;
    const bool drawn = on;
    // A dot takes one step of the walk but returns before the counters move, so it does not count
    // towards the period.
    if (pattern->runs[run] == resources::kDashDot) {
      next();
      return drawn;
    }
    ++used, ++steps;
    if (used >= pattern->runs[run]) next();
    return drawn;
  };
  // Pixels off the page are dropped here and not by shortening the walk, so a line that starts
  // outside enters the page with its dashes at the right phase.
  auto plot = [&](int64_t x, int64_t y) {
    if (y >= 0 && y < int64_t(page->size()) && x >= 0 && x < int64_t((*page)[0].size())) (*page)[y][x] = 1;
  };
  // d decides when the walk also moves sideways. For dx 5, dy 2 it starts at 2 * 2 - 5 = -1 and
  // the rows run 0, 0, 1, 1, 2, 2, which ends exactly on the far point. A d of 0 stays on its row,
  // since only 1 or more moves.
  int64_t x = x0, y = y0, d = 2 * minor - major;
  // Both ends are included, so a line of no length still takes one step and plots its width.
  for (int64_t i = 0; i <= major; ++i) {
    // step() changes the pattern's state and must be called exactly once for each position, drawn
    // or not.
    if (step()) {
      for (int64_t k = -half; k <= half + (w % 2 == 0 ? 1 : 0); ++k) alongX ? plot(x, y + k) : plot(x + k, y);
    }
    if (d < 1) {
      d += 2 * minor;
    } else {
      (alongX ? y : x) += (alongX ? dy : dx) < 0 ? -1 : 1;
      d += 2 * (minor - major);
    }
    (alongX ? x : y) += (alongX ? dx : dy) < 0 ? -1 : 1;
  }
}

// Compares the rasterizer pixel by pixel with the plain walk above, over 300 lines from a fixed
// seed. The coordinates reach beyond the 100 x 90 page on each side, so clipping and dash phase
// are tested together.
TEST_F(RasterizerTest, WideLinesCoverWhatTheStepWalkCovers) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> coordinate(-40, 140);
  std::uniform_int_distribution<int> widths(1, 12);
  std::uniform_int_distribution<int> styles(0, 7);
  for (int n = 0; n < 300; ++n) {
    const int x0 = coordinate(random), y0 = coordinate(random);
    // Every seventh line is vertical and every eleventh horizontal; where both meet, as at n = 0
    // and n = 77, the line has no length. Every thirteenth is 60 wide, far beyond the usual 12.
    const int x1 = n % 7 == 0 ? x0 : coordinate(random), y1 = n % 11 == 0 ? y0 : coordinate(random);
    const int width = n % 13 == 0 ? 60 : widths(random);
    const int style = styles(random);
    SCOPED_TRACE(testing::Message() << x0 << "," << y0 << " - " << x1 << "," << y1 << " width " << width
                                    << " style " << style);
    MakePage(100, 90, 8, 8, false);
    AddLine(x0, y0, x1, y1, width, style);
    // Bands of a few rows, so that lines cross band edges.
    ASSERT_EQ(Render(700), kOk);
    Page expected(90, std::vector<uint32_t>(100, 0));
    WalkWideLine(&expected, x0, y0, x1, y1, width, style);
    ASSERT_EQ(Pixels(), expected);
    ResetPage();
  }
}

TEST_F(RasterizerTest, DashedLinesRestartAtEverySegment) {
  MakePage(24, 4, 8, 8, false);
  AddLine(0, 1, 20, 1, 1, engine::kLineDashes);  // 7 drawn, 2 skipped
  AddLine(0, 2, 3, 2, 1, engine::kLineDashes);
  ASSERT_EQ(Render(), kOk);
  const Page page = Pixels();
  std::string first;
  std::string second;
  // With 7 drawn and 2 skipped, pixels 0 to 6 are inked, 7 and 8 empty, 9 to 15 inked, 16 and 17
  // empty, and 18 to 20 begin the third dash.
  for (int x = 0; x < 21; ++x) first += page[1][x] == 1 ? '#' : '.';
  for (int x = 0; x < 4; ++x) second += page[2][x] == 1 ? '#' : '.';
  EXPECT_EQ(first, "#######..#######..###");
  EXPECT_EQ(second, "####");
}

// Visibility 1 keeps outlines off the page while the fills are tested; otherwise the one-row
// polygon would mark (5, 18) with its edge. It goes to 0 before the single point, where the
// outline is what must not appear.
TEST_F(RasterizerTest, PolygonsFillByTheEvenOddRule) {
  MakePage(20, 20, 8, 8, false);
  AddWord(GraphicalOp::LineVisibility, 1);
  AddWord(GraphicalOp::FillColorIndex, 1);
  // Two squares in one outline: the part both cover stays empty.
  AddPoly(GraphicalOp::Polygon, {{2, 2}, {12, 2}, {12, 12}, {2, 12}, {2, 2}, {6, 6}, {16, 6}, {16, 16}, {6, 16}, {6, 6}});
  // A polygon of one row only fills nothing.
  AddPoly(GraphicalOp::Polygon, {{1, 18}, {9, 18}, {5, 18}});
  // A polygon of one point draws nothing, not even its outline.
  AddWord(GraphicalOp::LineVisibility, 0);
  AddPoly(GraphicalOp::Polygon, {{18, 1}});
  ASSERT_EQ(Render(), kOk);
  const Page page = Pixels();
  // (4, 4) lies in the first square only and (14, 14) in the second only, so both are filled. (9,
  // 9) lies in both, is crossed an even number of times and stays 0.
  EXPECT_EQ(page[4][4], 1u);
  EXPECT_EQ(page[14][14], 1u);
  EXPECT_EQ(page[9][9], 0u);
  EXPECT_EQ(page[1][18], 0u);
  EXPECT_EQ(page[18][5], 0u);
  EXPECT_EQ(page[0][0], 0u);
}

// Shapes and a wide line that cross band edges must come out alike however the page is cut. Rows
// are 300 bytes here, so a 1000-byte buffer has room for three at most and the page needs many
// more bands.
TEST_F(RasterizerTest, AnyBufferSizeGivesTheSamePage) {
  MakePage(300, 200, 8, 8, false);
  AddWord(GraphicalOp::FillColorIndex, 3);
  AddPoly(GraphicalOp::Polygon, {{10, 5}, {290, 40}, {150, 195}, {20, 120}});
  AddLine(0, 0, 299, 199, 5);
  AddWord(GraphicalOp::FillStyle, 3);
  AddPoly(GraphicalOp::Polygon, {{100, 100}, {200, 100}, {200, 180}, {100, 180}});
  ASSERT_EQ(Render(32755), kOk);
  const Page large = Pixels();
  // Render clears bands_, so the first count has to be kept before the second run.
  const size_t largeBands = bands_.size();
  // Only the context is closed: the headers and their records stay for the second run. Clearing
  // ctx_ makes Render open a new one and keeps TearDown from closing the old one twice.
  vector::CloseRasterizer(ctx_);
  ctx_ = nullptr;
  ASSERT_EQ(Render(1000), kOk);
  EXPECT_GT(bands_.size(), largeBands);
  EXPECT_EQ(Pixels(), large);
}

TEST_F(RasterizerTest, UserPatternsMustFitTheirRows) {
  struct Case {
    const char* label;
    int16_t rows, columns;
    std::vector<int16_t> runs;
    Result result;
  };
  // The runs are used up row by row, and each row must end exactly at the width. {2, 2, 0, 4}
  // gives 2 + 2 and 0 + 4 for two rows of 4, a row may start with an empty run, and {2, 3, 4}
  // reaches 5 in its first row.
  const Case cases[] = {
      {"rows that sum to the width", 2, 4, {2, 2, 0, 4}, kOk},
      {"a row past its width", 2, 4, {2, 3, 4}, kErrPatternDefinition},
      {"fewer rows than announced", 2, 4, {4}, kErrPatternDefinition},
      {"a width that is no power of two", 2, 3, {3, 3}, kErrPatternDefinition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Payload payload;
    // Building and reading the record succeed for the bad patterns as well; they are refused only
    // when the raster pattern is made from it.
    ASSERT_EQ(engine::BuildFillPattern(c.rows, c.columns, c.runs, &payload), kOk);
    engine::FillPatternRecord record;
    ASSERT_EQ(engine::ReadFillPattern(payload, &record), kOk);
    vector::RasterFillPattern pattern;
    EXPECT_EQ(vector::BuildUserFillPattern(record, &pattern), c.result);
  }
  // Through a page: the record ends the band with the code.
  MakePage(8, 8, 8, 8, false);
  Payload payload;
  ASSERT_EQ(engine::BuildFillPattern(2, 4, std::vector<int16_t>{2, 3, 4}, &payload), kOk);
  Add(GraphicalOp::FillPattern, payload);
  EXPECT_EQ(Render(), kErrPatternDefinition);
}

// A 4-bit source has 16 palette entries, so the numbers in this record lie far outside them. The
// record must not stop the page, and the polygon after it must still come out in its own index 2.
TEST_F(RasterizerTest, TransparencyIndicesPastTheMapAreIgnored) {
  MakePage(10, 10, 4, 4, false);
  Payload payload;
  ASSERT_EQ(engine::BuildIndexTransparency({300, 255}, &payload), kOk);
  Add(GraphicalOp::IndexTransparency, payload);
  AddWord(GraphicalOp::FillColorIndex, 2);
  AddPoly(GraphicalOp::Polygon, {{1, 1}, {8, 1}, {8, 8}, {1, 8}});
  ASSERT_EQ(Render(), kOk);
  EXPECT_EQ(Pixels()[4][4], 2u);
}

// Text below the page is no error: at y = 400 on a page of 40 rows the render succeeds and leaves
// no ink.
TEST_F(RasterizerTest, StrokeTextIsDrawnWhereItLies) {
  struct Case {
    const char* label;
    double x, y;
    bool drawn;
  };
  const Case cases[] = {
      {"on the page", 4, 30, true},
      {"beyond the page's bands", 4, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakePage(80, 40, 8, 8, false);
    AddPoint(GraphicalOp::CharSize, 20, 24);
    AddPoint(GraphicalOp::MoveTo, c.x, c.y);
    Payload payload;
    ASSERT_EQ(engine::BuildText("HI", &payload), kOk);
    Add(GraphicalOp::Text, payload);
    ASSERT_EQ(Render(), kOk);
    size_t inked = 0;
    for (const auto& row : Pixels()) inked += static_cast<size_t>(std::count(row.begin(), row.end(), 1u));
    EXPECT_EQ(inked > 0, c.drawn) << inked;
    ResetPage();
  }
}

// A label a few pixels high keeps its length: the glyph advances add up before they are
// rounded to pixels, so the same text at a tenth of the size is a tenth as long.
TEST_F(RasterizerTest, SmallTextKeepsItsLength) {
  // Draws the string on a fresh page and returns the distance from the leftmost to the rightmost
  // inked column, both included, or 0 without ink. It uses EXPECT because an ASSERT returns
  // without a value, which a lambda that returns a number does not allow.
  const auto inkWidth = [&](double charWidth, double charHeight) {
    MakePage(1200, 120, 8, 8, false);
    AddPoint(GraphicalOp::CharSize, charWidth, charHeight);
    AddPoint(GraphicalOp::MoveTo, 4, 100);
    Payload payload;
    EXPECT_EQ(engine::BuildText("sin(x) label tick 0.5 -1.0 sin(x) label", &payload), kOk);
    Add(GraphicalOp::Text, payload);
    EXPECT_EQ(Render(), kOk);
    int32_t left = INT32_MAX, right = -1;
    const Page page = Pixels();
    for (const auto& row : page) {
      for (size_t x = 0; x < row.size(); ++x) {
        if (row[x] != 1u) continue;
        left = std::min<int32_t>(left, static_cast<int32_t>(x));
        right = std::max<int32_t>(right, static_cast<int32_t>(x));
      }
    }
    ResetPage();
    return right < 0 ? 0 : right - left + 1;
  };
  const int32_t large = inkWidth(30, 40);
  const int32_t small = inkWidth(3, 4);
  ASSERT_GT(large, 500);
  // The tolerance is a quarter of the expected length: a large text of 800 pixels must shrink to
  // 80, give or take 20. Advances rounded one glyph at a time would add their errors up over the
  // whole string.
  EXPECT_NEAR(small, large / 10.0, large / 40.0);
}

TEST_F(RasterizerTest, AStopAskedForEndsThePage) {
  MakePage(20, 20, 8, 8, false);
  AddLine(0, 0, 19, 19, 1);
  // A result of 1 from the progress callback asks for the stop. Render must pass the abort code
  // on, and no band may have reached the sink by then.
  src_->progress = [](engine::ConversionStatus*) { return 1; };
  EXPECT_EQ(Render(), kErrUserAbort);
  EXPECT_TRUE(bands_.empty());
}

// A PCL page's fonts come prepared with the conversion: a font the list holds draws with
// its own matrix; one it lacks stops the page.
TEST_F(RasterizerTest, PclFontsComeFromTheConversionsFontList) {
  // The list holds font 3 alone, so selecting 3 draws and selecting 9 fails with the matrix error.
  for (int16_t selected : {int16_t{3}, int16_t{9}}) {
    SCOPED_TRACE(selected);
    MakePage(80, 40, 8, 8, false);
    std::memcpy(src_->tag, "PCL", 4);
    engine::ConversionStatus* status = nullptr;
    ASSERT_EQ(engine::CreateConversionStatus(&status), kOk);
    src_->status = status;
    status->pclFonts = core::ListCreate();
    auto* entry = static_cast<vector::PclFontEntry*>(core::ListNewNode(sizeof(vector::PclFontEntry)));
    ASSERT_NE(entry, nullptr);
    entry->fontId = 3;
    vector::AffineMatrix* matrix = vector::CreateAffineMatrix(1, -1, 0, 0, 0, 0, 0);
    // The matrix is copied by value into the entry, so the one that was allocated can be freed at
    // once.
    entry->matrix = *matrix;
    vector::FreeAffineMatrix(matrix);
    ASSERT_EQ(vector::LoadFontFile("DEFAULT.TPF", &entry->file, &entry->font), kOk);
    ASSERT_EQ(core::ListAppend(status->pclFonts, entry), kOk);
    AddWord(GraphicalOp::SelectFont, static_cast<uint16_t>(selected));
    AddPoint(GraphicalOp::MoveTo, 4, 30);
    Payload payload;
    ASSERT_EQ(engine::BuildText("HI", &payload), kOk);
    Add(GraphicalOp::Text, payload);
    const Result r = Render();
    if (selected == 3) {
      ASSERT_EQ(r, kOk);
      size_t inked = 0;
      for (const auto& row : Pixels()) inked += static_cast<size_t>(std::count(row.begin(), row.end(), 1u));
      EXPECT_GT(inked, 10u);
    } else {
      EXPECT_EQ(r, kErrFontMatrix);
    }
    ResetPage();  // the rasterizer leaves the list's fonts to the list
    // The list goes only after ResetPage has closed the rasterizer that drew with its fonts. The
    // pointer is cleared before the status is freed, so that the status no longer refers to a
    // freed list.
    vector::FreePclFontList(status->pclFonts);
    status->pclFonts = nullptr;
    engine::FreeConversionStatus(status);
  }
}

}  // namespace
}  // namespace krpls::testvector
