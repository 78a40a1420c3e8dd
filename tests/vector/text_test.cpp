/*
 * Tests how text, character sizes, font choices and text screens travel from a source picture to a
 * destination, which either receives them as they are or gets moves, lines and polygons in their
 * place. A test declares the operators of both sides, opens the pipeline, feeds operators and
 * inspects the output by operator number. Options, palettes and dictionary entries are set before
 * opening. TextTest and the screen fixtures built on it work with integer operators, while
 * LayerTextTest sends real-valued sizes through the transform layer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/list.h"
#include "engine/conversion_status.h"
#include "vector/pipeline_handlers.h"
#include "vector/transform_handlers.h"
#include "tests/vector/pipeline_test_support.h"
#include "tests/vector/transform_test_support.h"

namespace krpls::testvector {
namespace {

using Lines = std::vector<std::string>;

// A font of the picture's dictionary.
void AddFontEntry(engine::ImageHeader* header, int16_t id, const char* name) {
  // Made on first use, so several fonts can be added one after another.
  if (!header->fontDictionary) header->fontDictionary = core::ListCreate();
  auto* entry = static_cast<engine::FontDictionaryEntry*>(core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
  ASSERT_NE(entry, nullptr);
  *entry = {};
  entry->id = id;
  // The entry was zeroed above, so stopping one byte short leaves a terminating zero even when the
  // name is too long.
  std::strncpy(entry->name, name, sizeof entry->name - 1);
  ASSERT_EQ(core::ListAppend(header->fontDictionary, entry), kOk);
}

class TextTest : public PipelineTest {
 protected:
  // Unlike FeedTextAt, this keeps earlier output, so a caller that counts items clears it first.
  Result FeedText(const std::string& text) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildText(text, &payload), kOk);
    return Feed(MakeOpWord(GraphicalOp::Text), payload);
  }
  // Moves to (x, y), forgets what the destination got so far and feeds the text.
  Result FeedTextAt(int16_t x, int16_t y, const std::string& text) {
    EXPECT_EQ(FeedPoint(GraphicalOp::MoveTo, x, y), kOk);
    ClearOut();
    return FeedText(text);
  }
  Result FeedCharSize(int16_t width, int16_t height) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, {double(width), double(height)},
                                   &payload),
              kOk);
    return Feed(MakeOpWord(GraphicalOp::CharSize), payload);
  }
  void AddSourceFont(int16_t id, const char* name) { AddFontEntry(src_, id, name); }
  // Counts output items by operator number, leaving the format bits of the operator word aside.
  // The numbers used in these tests include 2 for LineTo, 3 for Polygon and 14 for Text.
  size_t Count(uint16_t op) const {
    const std::vector<testkit::Item> items = Out();
    return static_cast<size_t>(std::count_if(items.begin(), items.end(), [op](const testkit::Item& i) {
      return engine::OpNumber(i.op) == op;
    }));
  }
  void TearDown() override {
    engine::FreeFontDictionary(src_);
    PipelineTest::TearDown();
  }
};

TEST_F(TextTest, AngleClassTwoForwardsTextNearRightAnglesOnly) {
  struct Case {
    uint16_t angle;
    // A full turn is 0x10000 units, so a right angle is 0x4000. Of the angles tried around it,
    // 0x3FF7 to 0x4008 still pass, while one unit further on either side, 0x3FF6 or 0x4009, makes
    // the text be drawn. 0x2000 is 45 degrees, and 0xC004 lies just past three quarters of a turn.
    bool forwarded;
  } const cases[] = {{0, true},      {0x4006, true},  {0x4008, true}, {0x3FF7, true},
                     {0x3FF6, false}, {0x4009, false}, {0x2000, false}, {0xC004, true}};
  // Each angle gets a pipeline of its own, so no angle or size carries over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::TextAngle, 3), Declare(GraphicalOp::MoveTo),
                Declare(GraphicalOp::CharSize)},
               {Declare(GraphicalOp::Text), Declare(GraphicalOp::TextAngle, 2), Declare(GraphicalOp::MoveTo),
                Declare(GraphicalOp::LineTo)});
    Open();
    ASSERT_EQ(FeedCharSize(20, 20), kOk);
    ASSERT_EQ(FeedWord(GraphicalOp::TextAngle, c.angle), kOk);
    // Drops whatever the size and angle wrote, so that the counts below belong to the text alone.
    ClearOut();
    ASSERT_EQ(FeedText("AB"), kOk);
    EXPECT_EQ(Count(14), c.forwarded ? 1u : 0u);
    EXPECT_EQ(Count(2) > 0, !c.forwarded);  // the strokes of the glyphs
    Close();
  }
}

TEST_F(TextTest, AFontWithoutEntryChangesNothing) {
  DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::SelectFont)},
             {Declare(GraphicalOp::Text), Declare(GraphicalOp::SelectFont)});
  AddSourceFont(3, "Courier");
  Open();
  const vector::FontHeader* before = ctx_->font;
  // The dictionary holds only id 3. Selecting 7 succeeds all the same, but it writes nothing and
  // leaves both the loaded font and the text handler as they were.
  ASSERT_EQ(FeedWord(GraphicalOp::SelectFont, 7), kOk);
  EXPECT_TRUE(Out().empty());
  EXPECT_EQ(ctx_->font, before);
  EXPECT_EQ(ctx_->table[14].handler, &vector::ForwardText);
}

TEST_F(TextTest, TextFactorsScaleForwardedSizes) {
  struct Case {
    const char* factor;
    int16_t width;
    int16_t wantWidth;
  } const cases[] = {{nullptr, 7, 7}, {"200", 7, 14}, {"150", 5, 8}, {"150", 3, 5}, {"-5", 9, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor ? c.factor : "none");
    env_.Set("CGMWMFTXTW", c.factor);
    DeclareOps({Declare(GraphicalOp::CharSize)}, {Declare(GraphicalOp::CharSize)});
    Open();
    ASSERT_EQ(FeedCharSize(c.width, 20), kOk);
    const std::vector<testkit::Item> items = Out();
    ASSERT_EQ(items.size(), 1u);
    const Point16 size = PointOf(items[0].payload);
    EXPECT_EQ(size.x, c.wantWidth);
    // The factor is for widths only, so the height passes unchanged.
    EXPECT_EQ(size.y, 20);
    Close();
  }
}

TEST_F(TextTest, TextOutsideTheClipWritesNothingButKeepsItsBox) {
  // The tag is set before Open, and this test then finds a box in the destination's list for each
  // text it feeds.
  std::memcpy(dst_->tag, engine::kScreenViewTag, 4);
  DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::ClipRect), Declare(GraphicalOp::MoveTo),
              Declare(GraphicalOp::CharSize)},
             {Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  ASSERT_EQ(FeedCharSize(10, 10), kOk);
  engine::Payload clip;
  // The clip covers 0 to 100 on both axes: (500, 500) is outside, "IN" from x = 10 fits, and
  // "ACROSS" from x = 90 runs over the right edge.
  ASSERT_EQ(engine::BuildClipRect(engine::kFormatI16, {{100, 100}, {0, 0}}, &clip), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::ClipRect), clip), kOk);
  ASSERT_EQ(FeedTextAt(500, 500, "HIDDEN"), kOk);
  EXPECT_TRUE(Out().empty());
  ASSERT_NE(dst_->textBoxes, nullptr);
  EXPECT_EQ(core::ListCount(dst_->textBoxes), 1u);
  // Text inside is forwarded, text across the edge drawn and clipped.
  ASSERT_EQ(FeedTextAt(10, 50, "IN"), kOk);
  EXPECT_EQ(Count(14), 1u);
  ASSERT_EQ(FeedTextAt(90, 50, "ACROSS"), kOk);
  EXPECT_EQ(Count(14), 0u);
  EXPECT_GT(Count(2), 0u);
  // No line may end to the right of the clip, so strokes that cross x = 100 have to be cut there
  // and not just left out or passed on whole.
  for (const testkit::Item& item : Out()) {
    if (engine::OpNumber(item.op) == 2) {
      EXPECT_LE(PointOf(item.payload).x, 100);
    }
  }
  // One box for each of the three texts, whether hidden, forwarded or clipped.
  EXPECT_EQ(core::ListCount(dst_->textBoxes), 3u);
}

TEST_F(TextTest, StrokeTextDrawsEverything) {
  // The destination does take text, so it is this option alone that makes the pipeline draw the
  // glyphs.
  env_.Set("WMFSTK", "ON");
  DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::CharSize)},
             {Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  ASSERT_EQ(FeedCharSize(20, 20), kOk);
  ASSERT_EQ(FeedTextAt(100, 100, "A"), kOk);
  EXPECT_EQ(Count(14), 0u);
  EXPECT_GT(Count(2), 0u);
  // The current point stays where the text began.
  EXPECT_EQ(ctx_->current, (Point16{100, 100}));
}

// Stroke text a few units high keeps its length: the glyph advances add up before they
// are rounded, so a tenth of the size is a tenth as long.
TEST_F(TextTest, SmallStrokeTextKeepsItsLength) {
  env_.Set("WMFSTK", "ON");
  DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::CharSize)},
             {Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  // Draws the same string at the given size and returns the horizontal extent of its moves and
  // lines. It starts from the same point each time, so only the size differs between two calls.
  const auto length = [&](int16_t width, int16_t height) {
    EXPECT_EQ(FeedCharSize(width, height), kOk);
    EXPECT_EQ(FeedPoint(GraphicalOp::MoveTo, 10, 100), kOk);
    ClearOut();
    EXPECT_EQ(FeedText("sin(x) label tick 0.5 -1.0 sin(x) label"), kOk);
    int left = INT32_MAX, right = INT32_MIN;
    for (const testkit::Item& item : Out()) {
      const uint16_t op = engine::OpNumber(item.op);
      if ((op != 1 && op != 2) || item.payload.size() < 4) continue;
      // Coordinates are 16-bit with the low byte first; the cast brings back the sign, so a point
      // left of zero does not turn into a large positive x.
      const int x = static_cast<int16_t>(item.payload[0] | item.payload[1] << 8);
      left = std::min(left, x), right = std::max(right, x);
    }
    return right - left;
  };
  const int large = length(30, 40);
  const int small = length(3, 4);
  // Makes sure the large text is long enough for the comparison to mean something.
  ASSERT_GT(large, 500);
  // The tolerance is a quarter of the expected length: if the large text is 1000 long, the small
  // one must lie between 75 and 125. Rounding each advance on its own could drift further than
  // that over so many characters.
  EXPECT_NEAR(small, large / 10.0, large / 40.0);
}

TEST_F(TextTest, TextIsConvertedToTheOtherCodePage) {
  env_.Set("CGMWMFCSCVT", "OEA");
  DeclareOps({Declare(GraphicalOp::Text)}, {Declare(GraphicalOp::Text)});
  Open();
  // 0x81 is the letter u with diaeresis in the DOS code pages 437 and 850, and 0xFC is the same
  // letter in Windows-1252. 'A' is the same in both and must stay as it is.
  ASSERT_EQ(FeedText("A\x81"), kOk);
  const std::vector<testkit::Item> items = Out();
  // The text is looked for in the last item, so other items may come before it.
  ASSERT_FALSE(items.empty());
  ASSERT_EQ(engine::OpNumber(items.back().op), 14);
  std::string_view text;
  ASSERT_EQ(engine::ReadText({items.back().payload.data(), items.back().payload.size()}, &text), kOk);
  EXPECT_EQ(text, "A\xFC");
}

class TextScreenTest : public TextTest {
 protected:
  // One row of cells, each with a white background and black ink.
  Result FeedScreen(uint16_t rows, const std::string& characters, uint8_t attribute = 0x70,
                    uint16_t mode = 0) {
    // Every row repeats the same characters, and the column count is the length of the string; an
    // empty string therefore makes a grid without columns.
    std::vector<uint8_t> cells;
    for (size_t r = 0; r < rows; ++r) {
      for (char c : characters) {
        cells.push_back(static_cast<uint8_t>(c));
        cells.push_back(attribute);
      }
    }
    engine::Payload payload;
    EXPECT_EQ(engine::BuildTextScreen({rows, static_cast<uint16_t>(characters.size()), mode, cells}, &payload),
              kOk);
    ClearOut();
    return Feed(MakeOpWord(GraphicalOp::TextScreen), payload);
  }
  // The destination declared here takes no text screens, so the cells have to arrive as polygons
  // for the backgrounds and lines for the characters.
  void OpenScreen() {
    DeclareOps({Declare(GraphicalOp::TextScreen), Declare(GraphicalOp::PenColorIndex),
                Declare(GraphicalOp::FillColorIndex), Declare(GraphicalOp::LineVisibility),
                Declare(GraphicalOp::Polygon), Declare(GraphicalOp::MoveTo)},
               {Declare(GraphicalOp::Polygon), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo),
                Declare(GraphicalOp::FillStyle)});
    Open();
  }
};

TEST_F(TextScreenTest, BlankCellsDrawOnlyTheirBackground) {
  OpenScreen();
  ASSERT_EQ(FeedScreen(1, "AAA"), kOk);
  const size_t strokes = Count(2);
  EXPECT_GT(strokes, 0u);
  EXPECT_EQ(Count(3), 1u);  // one run of one background
  // A space and 0xFF are blank, so only the 'A' is stroked: a third of the lines of "AAA". The
  // background still covers all three cells in one polygon.
  ASSERT_EQ(FeedScreen(1, std::string("A \xFF")), kOk);
  EXPECT_EQ(Count(2) * 3, strokes);
  EXPECT_EQ(Count(3), 1u);
}

TEST_F(TextScreenTest, MonochromeAttributesMakeBoldAndUnderlinedCells) {
  OpenScreen();
  struct Case {
    const char* label;
    uint8_t attribute;
    uint16_t mode;
  } const cases[] = {{"colour", 0x07, 0}, {"normal", 0x07, 1}, {"bold", 0x0F, 1}, {"underlined", 0x01, 1}};
  std::vector<size_t> strokes;
  for (const Case& c : cases) {
    ASSERT_EQ(FeedScreen(1, "A", c.attribute, c.mode), kOk) << c.label;
    strokes.push_back(Count(2));
  }
  EXPECT_EQ(strokes[1], strokes[0]);
  EXPECT_EQ(strokes[2], 2 * strokes[0]);  // every stroke twice
  EXPECT_GT(strokes[3], strokes[0]);      // and the underline
}

TEST_F(TextScreenTest, AForwardedScreenBringsSixteenColours) {
  DeclareOps({Declare(GraphicalOp::TextScreen)},
             {Declare(GraphicalOp::TextScreen), Declare(GraphicalOp::Palette)});
  Open();
  ASSERT_EQ(FeedScreen(2, "AB"), kOk);
  const std::vector<testkit::Item> items = Out();
  // The palette has to come before the screen, whose attributes are indices into its sixteen
  // colours.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(engine::OpNumber(items[0].op), 23);
  engine::PaletteView palette;
  ASSERT_EQ(engine::ReadPalette({items[0].payload.data(), items[0].payload.size()}, &palette), kOk);
  EXPECT_EQ(palette.size(), 16u);
  EXPECT_EQ(engine::OpNumber(items[1].op), 53);
  // Rows, columns and mode take two bytes each, and the four cells take two bytes each: 6 + 8 =
  // 14.
  EXPECT_EQ(items[1].payload.size(), 6u + 2 * 2 * 2);
}

TEST_F(TextScreenTest, AScreenWithoutCellsDrawsNothing) {
  OpenScreen();
  for (const uint16_t rows : {0, 1}) {
    SCOPED_TRACE(rows);
    // Zero rows come with two columns, and one row comes with zero columns, so each dimension is
    // empty once.
    ASSERT_EQ(FeedScreen(rows, rows ? "" : "AB"), kOk);
    EXPECT_EQ(Describe(Out()), Lines{"op 31"});
  }
}

// Screens drawn in two colours: a 16-colour source onto a 1-bit page without colours.
class TwoColourScreenTest : public TextScreenTest {
 protected:
  void SetUp() override {
    TextScreenTest::SetUp();
    for (int i = 0; i < 16; ++i) {
      // Sixteen even steps of grey: 15 * 17 = 255, so entry 0 is black and entry 15 is white.
      const uint8_t level = static_cast<uint8_t>(i * 17);
      sourcePalette_.insert(sourcePalette_.end(), {level, level, level});
    }
    src_->palette = sourcePalette_.data();
    src_->bitsPerPixel = 4;
    src_->blackIndex = 0;
    src_->whiteIndex = 15;
    dst_->palette = destinationPalette_;
    dst_->bitsPerPixel = 1;
    dst_->blackIndex = 0;
    dst_->whiteIndex = 1;
  }
  void TearDown() override {
    // The headers only borrow palettes held by the fixture. The pipeline is closed while they are
    // still set, and the pointers are cleared before the base class takes the headers down.
    vector::ClosePrimitivePipeline(ctx_);
    ctx_ = nullptr;
    src_->palette = nullptr;
    dst_->palette = nullptr;
    TextScreenTest::TearDown();
  }
  // The FillColorIndex values written: the background's first, then the ink's.
  std::vector<uint16_t> Fills() const {
    std::vector<uint16_t> fills;
    for (const testkit::Item& item : Out()) {
      if (engine::OpNumber(item.op) == 32)
        fills.push_back(item.payload.at(0) | item.payload.at(1) << 8);
    }
    return fills;
  }
  std::vector<uint8_t> sourcePalette_;
  uint8_t destinationPalette_[6] = {0, 0, 0, 255, 255, 255};
};

TEST_F(TwoColourScreenTest, CellsBecomeBlackOnWhiteOrTheReverse) {
  struct Case {
    const char* label;
    uint8_t attribute;
    const char* invert;
    bool sameIndices;
    std::vector<uint16_t> fills;  // background, ink
    uint8_t depth = 4;
  } const cases[] = {
      {"light on dark", 0x07, nullptr, false, {1, 0}},
      {"dark on light", 0x70, nullptr, false, {0, 1}},
      {"one grey", 0x77, nullptr, false, {1, 1}},
      {"inverted once", 0x07, "ON", false, {0, 1}},
      {"black and white indices alike", 0x07, nullptr, true, {1, 0}},
      {"white past the attribute's nibbles", 0x07, nullptr, false, {1, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    env_.Set("CGMWMFINV", c.invert);
    // A deeper source: a grey ramp, white at its last entry.
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 256; ++i) ramp.insert(ramp.end(), 3, static_cast<uint8_t>(i));
    src_->palette = c.depth == 8 ? ramp.data() : sourcePalette_.data();
    src_->bitsPerPixel = c.depth;
    // A nibble reaches no further than 15, so in the 8-bit case the white entry, 255, cannot be
    // named by an attribute.
    const uint16_t white = c.depth == 8 ? 255 : 15;
    src_->blackIndex = 0;
    src_->whiteIndex = c.sameIndices ? 0 : white;
    DeclareOps({Declare(GraphicalOp::TextScreen), Declare(GraphicalOp::PenColorIndex),
                Declare(GraphicalOp::FillColorIndex), Declare(GraphicalOp::LineVisibility),
                Declare(GraphicalOp::Polygon), Declare(GraphicalOp::MoveTo)},
               {Declare(GraphicalOp::Polygon), Declare(GraphicalOp::MoveTo),
                Declare(GraphicalOp::LineTo), Declare(GraphicalOp::FillStyle),
                Declare(GraphicalOp::FillColorIndex), Declare(GraphicalOp::PenColorIndex)});
    Open();
    ASSERT_EQ(FeedScreen(1, "A", c.attribute), kOk);
    EXPECT_EQ(Fills(), c.fills);
    // The indices are the source's again afterwards.
    EXPECT_EQ(src_->whiteIndex, c.sameIndices ? 0 : white);
    EXPECT_EQ(src_->blackIndex, 0);
    Close();
    src_->palette = sourcePalette_.data();
  }
}

TEST_F(TextScreenTest, ATurnedPageHoldsTheGridAboutItsRotationCentre) {
  struct Case {
    const char* rotation;
    int16_t centre;
    int wantWidth;  // of the one background run, destination units
  } const cases[] = {{nullptr, 0, 1002}, {"180", 250, 502}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation ? c.rotation : "none");
    env_.Set("WMFROT", c.rotation);
    // Rotation and centre are set before OpenScreen, so the pipeline opens with them in place.
    src_->rotationCentreX = src_->rotationCentreY = c.centre;
    OpenScreen();
    ASSERT_EQ(FeedScreen(2, "AB"), kOk);
    std::vector<int> widths;
    for (const testkit::Item& item : Out()) {
      if (engine::OpNumber(item.op) != 3) continue;
      const Poly poly = PolyOf(item.payload);
      widths.push_back(poly.boxMax.x - poly.boxMin.x);
    }
    // Both cells of a row share one background and are merged, so two rows give two polygons.
    ASSERT_EQ(widths.size(), 2u);  // one run a row
    EXPECT_NEAR(widths[0], c.wantWidth, 3);
    Close();
  }
}

// The progress callback below captures nothing, so it leaves its readings here.
std::vector<int> g_stagePercents;

TEST_F(TextScreenTest, TheVectorStageProgressFollowsTheRows) {
  engine::ConversionStatus* status = nullptr;
  ASSERT_EQ(engine::CreateConversionStatus(&status), kOk);
  int16_t stored = 7;
  // Source 4 starts without a percent function of its own and with &stored as its argument; left
  // alone, it reports the stored 7.
  engine::ProgressSource* stage = engine::AddProgressSource(status, 20, nullptr, &stored, 4);
  ASSERT_NE(stage, nullptr);
  OpenScreen();
  src_->status = status;
  g_stagePercents.clear();
  src_->progress = [](engine::ConversionStatus* s) -> int {
    const engine::ProgressSource* source = engine::FindProgressSource(s, 4);
    // Function and argument are read afresh at each call, because the screen puts its own in their
    // place while it draws.
    g_stagePercents.push_back(source->percent(source->arg));
    return 0;
  };
  ASSERT_EQ(FeedScreen(4, "AB"), kOk);
  // One call comes before each of the four rows, with the share of rows already done: 0/4, 1/4,
  // 2/4, 3/4. There is no call at 100.
  EXPECT_EQ(g_stagePercents, (std::vector<int>{0, 25, 50, 75}));
  // The stage reads its own percent again afterwards.
  EXPECT_EQ(stage->arg, &stored);
  EXPECT_EQ(stage->percent(stage->arg), 7);
  // The header must not keep pointing to the status once it is freed.
  src_->progress = nullptr;
  src_->status = nullptr;
  engine::FreeConversionStatus(status);
}

}  // namespace
}  // namespace krpls::testvector

namespace krpls::testvector {
namespace {

// Character sizes of a real-valued picture go through the transform layer's scales.
class LayerTextTest : public TransformTest {
 protected:
  void SetUp() override {
    TransformTest::SetUp();
    // These extents give the layer a different scale on each axis, 2 across and 0.5 down, so
    // swapped axes would show up in the results.
    dst_->width = 2000;
    dst_->height = 500;
    dst_->floatExtent = {2000, 500, 0, {}};
  }
  void TearDown() override {
    engine::FreeFontDictionary(src_);
    TransformTest::TearDown();
  }
  Result FeedRealCharSize(double width, double height) {
    engine::Payload payload;
    EXPECT_EQ(
        engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatF32, {width, height}, &payload),
        kOk);
    // The format in the operator word has to match the one the payload was built with.
    return Feed(MakeOpWord(GraphicalOp::CharSize, engine::kFormatF32), payload);
  }
  void AddSourceFont(int16_t id, const char* name) { AddFontEntry(src_, id, name); }
  std::vector<float> Reals(const testkit::Item& item) const {
    return {F32At(item.payload, 0), F32At(item.payload, 4)};
  }
};

TEST_F(LayerTextTest, RealCharSizesAreScaledByTheLayer) {
  env_.Set("CGMWMFTXTW", "200");
  struct Case {
    const char* label;
    std::vector<DeclaredOp> destination;
    uint16_t wantOp;  // 0: nothing written
  } const cases[] = {
      {"i16 destination", {Declare(GraphicalOp::CharSize)}, MakeOpWord(GraphicalOp::CharSize)},
      {"real destination",
       {{MakeOpWord(GraphicalOp::CharSize, engine::kFormatF32), 0}},
       MakeOpWord(GraphicalOp::CharSize, engine::kFormatF32)},
      {"emulated", {Declare(GraphicalOp::MoveTo)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeclareOps({{MakeOpWord(GraphicalOp::CharSize, engine::kFormatF32), 0}}, c.destination);
    Reopen();
    ASSERT_EQ(FeedRealCharSize(10.3, 20), kOk);
    // Factored in source units, then twice as wide and half as high.
    EXPECT_FLOAT_EQ(Layer()->charWidth, 20.6f);
    EXPECT_FLOAT_EQ(Layer()->charHeight, 20.0f);
    // The size is kept as it was fed, before the factor, so that it can be applied again without
    // being doubled twice.
    EXPECT_FLOAT_EQ(ctx_->lastRealCharSize[0], 10.3f);
    // 10.3 * 2 is 20.6 in source units, and twice that is 41.2, rounded to 41; the height is 20 /
    // 2 = 10. A real-valued destination gets the unrounded 41.2.
    EXPECT_EQ(ctx_->charWidth, 41);
    EXPECT_EQ(ctx_->charHeight, 10);
    const std::vector<testkit::Item> items = Out();
    if (c.wantOp == 0) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].op, c.wantOp);
    if (c.wantOp == MakeOpWord(GraphicalOp::CharSize)) {
      EXPECT_EQ(PointOf(items[0].payload), (Point16{41, 10}));
    } else {
      EXPECT_NEAR(Reals(items[0])[0], 41.2f, 1e-3);
      EXPECT_NEAR(Reals(items[0])[1], 10.0f, 1e-3);
    }
  }
}

TEST_F(LayerTextTest, ANewFontTakesTheRealSizeAgain) {
  DeclareOps({{MakeOpWord(GraphicalOp::CharSize, engine::kFormatF32), 0},
              Declare(GraphicalOp::SelectFont),
              Declare(GraphicalOp::Text)},
             {Declare(GraphicalOp::CharSize), Declare(GraphicalOp::SelectFont),
              Declare(GraphicalOp::Text)});
  // The dictionary has an entry with id -1 only. Selecting font 3 still writes the size again
  // here, whereas in AFontWithoutEntryChangesNothing, with no such entry, nothing is written.
  AddSourceFont(-1, "Arial");
  Reopen();
  ASSERT_EQ(FeedRealCharSize(12, 8), kOk);
  ClearOut();
  ASSERT_EQ(FeedWord(GraphicalOp::SelectFont, 3), kOk);
  const std::vector<testkit::Item> items = Out();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].op, MakeOpWord(GraphicalOp::CharSize));
  // The last size, 12 by 8, passes through the layer's scales: 12 * 2 = 24 and 8 / 2 = 4.
  EXPECT_EQ(PointOf(items[0].payload), (Point16{24, 4}));
}

TEST_F(LayerTextTest, ThreeDimensionalTextTakesTheStrokeFont) {
  // Flag, option and dictionary entry are all set before Reopen, and the font is selected only
  // after it.
  src_->flags |= engine::kHeaderThreeD;
  env_.Set("CGMSFArial", "IBMPCBLD");
  DeclareOps({{MakeOpWord(GraphicalOp::CharSize, engine::kFormatF32), 0},
              Declare(GraphicalOp::SelectFont),
              Declare(GraphicalOp::Text),
              DeclareF(GraphicalOp::MoveTo)},
             {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo),
              Declare(GraphicalOp::SelectFont), Declare(GraphicalOp::Text)});
  AddSourceFont(3, "Arial");
  Reopen();
  ASSERT_EQ(FeedWord(GraphicalOp::SelectFont, 3), kOk);
  EXPECT_EQ(ctx_->table[14].handler, &vector::TransformText);
  ASSERT_NE(ctx_->font, nullptr);
  // DEFAULT, not the bold PC face the option names: its glyphs are twice the strokes.
  const auto glyphBytes = [](vector::TpfFontFile* file) {
    return core::GetIndexedItemSize(file, vector::GlyphItemId('H'));
  };
  vector::TpfFontFile* file = nullptr;
  vector::FontHeader* font = nullptr;
  // A separate copy of the bold font, loaded only to measure its 'H' and released straight
  // afterwards.
  ASSERT_EQ(vector::LoadFontFile("IBMPCBLD", &file, &font), kOk);
  const int64_t bold = glyphBytes(file);
  (void)vector::FreeFontRecord(file, font);
  EXPECT_LT(glyphBytes(ctx_->fontFile), bold);
  ASSERT_EQ(FeedRealCharSize(40, 40), kOk);
  ASSERT_EQ(FeedF(GraphicalOp::MoveTo, 100, 100), kOk);
  ClearOut();
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::Text),
                 [] {
                   engine::Payload p;
                   EXPECT_EQ(engine::BuildText("H", &p), kOk);
                   return p;
                 }()),
            kOk);
  // The glyph spans the size given: 40 source units are 80 destination units wide.
  int16_t left = 32767, right = -32767;
  for (const testkit::Item& item : Out()) {
    // Only line ends with two 16-bit coordinates count. If none came, left would stay above right
    // and the ASSERT_LT below would stop the test.
    if (engine::OpNumber(item.op) != 2 || item.payload.size() != 4) continue;
    left = std::min(left, PointOf(item.payload).x);
    right = std::max(right, PointOf(item.payload).x);
  }
  ASSERT_LT(left, right);
  EXPECT_GT(right - left, 20);
  // 80 units and one more for rounding; a size that had been scaled twice would go beyond this.
  EXPECT_LT(right - left, 81);
}

TEST_F(LayerTextTest, AScreenOfARealPictureIsDrawn) {
  DeclareOps(
      {Declare(GraphicalOp::TextScreen), Declare(GraphicalOp::MoveTo)},
      {Declare(GraphicalOp::Polygon), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Reopen();
  const std::vector<uint8_t> cells = {'A', 0x70};
  engine::Payload payload;
  ASSERT_EQ(engine::BuildTextScreen({1, 1, 0, cells}, &payload), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::TextScreen), payload), kOk);
  // A lone background polygon would not be enough: the strokes of the 'A' have to come as well.
  EXPECT_GT(Out().size(), 1u);
}

}  // namespace
}  // namespace krpls::testvector
