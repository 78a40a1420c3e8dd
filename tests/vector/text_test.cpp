#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "vector/pipeline_handlers.h"
#include "tests/vector/pipeline_test_support.h"

namespace krpls::testvector {
namespace {

using Lines = std::vector<std::string>;

class TextTest : public PipelineTest {
 protected:
  Result FeedText(const std::string& text) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildText(text, &payload), kOk);
    return Feed(MakeOpWord(GraphicalOp::Text), payload);
  }
  Result FeedCharSize(int16_t width, int16_t height) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, {double(width), double(height)},
                                   &payload),
              kOk);
    return Feed(MakeOpWord(GraphicalOp::CharSize), payload);
  }
  void AddSourceFont(int16_t id, const char* name) {
    if (!src_->fontDictionary) src_->fontDictionary = core::ListCreate();
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    ASSERT_NE(entry, nullptr);
    *entry = {};
    entry->id = id;
    std::strncpy(entry->name, name, sizeof entry->name - 1);
    ASSERT_EQ(core::ListAppend(src_->fontDictionary, entry), kOk);
  }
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
    bool forwarded;
  } const cases[] = {{0, true},      {0x4006, true},  {0x4008, true}, {0x3FF7, true},
                     {0x3FF6, false}, {0x4009, false}, {0x2000, false}, {0xC004, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::TextAngle, 3), Declare(GraphicalOp::MoveTo),
                Declare(GraphicalOp::CharSize)},
               {Declare(GraphicalOp::Text), Declare(GraphicalOp::TextAngle, 2), Declare(GraphicalOp::MoveTo),
                Declare(GraphicalOp::LineTo)});
    Open();
    ASSERT_EQ(FeedCharSize(20, 20), kOk);
    ASSERT_EQ(FeedWord(GraphicalOp::TextAngle, c.angle), kOk);
    ClearOut();
    ASSERT_EQ(FeedText("AB"), kOk);
    EXPECT_EQ(Count(14), c.forwarded ? 1u : 0u);
    EXPECT_EQ(Count(2) > 0, !c.forwarded);  // the strokes of the glyphs
    vector::ClosePrimitivePipeline(ctx_);
    ctx_ = nullptr;
    ClearOut();
  }
}

TEST_F(TextTest, AFontWithoutEntryChangesNothing) {
  DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::SelectFont)},
             {Declare(GraphicalOp::Text), Declare(GraphicalOp::SelectFont)});
  AddSourceFont(3, "Courier");
  Open();
  const vector::FontHeader* before = ctx_->font;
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
    EXPECT_EQ(size.y, 20);
    vector::ClosePrimitivePipeline(ctx_);
    ctx_ = nullptr;
    ClearOut();
  }
}

TEST_F(TextTest, TextOutsideTheClipWritesNothingButKeepsItsBox) {
  std::memcpy(dst_->tag, engine::kScreenViewTag, 4);
  DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::ClipRect), Declare(GraphicalOp::MoveTo),
              Declare(GraphicalOp::CharSize)},
             {Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  ASSERT_EQ(FeedCharSize(10, 10), kOk);
  engine::Payload clip;
  ASSERT_EQ(engine::BuildClipRect(engine::kFormatI16, {{100, 100}, {0, 0}}, &clip), kOk);
  ASSERT_EQ(Feed(MakeOpWord(GraphicalOp::ClipRect), clip), kOk);
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 500, 500), kOk);
  ClearOut();
  ASSERT_EQ(FeedText("HIDDEN"), kOk);
  EXPECT_TRUE(Out().empty());
  ASSERT_NE(dst_->textBoxes, nullptr);
  EXPECT_EQ(core::ListCount(dst_->textBoxes), 1u);
  // Text inside is forwarded, text across the edge drawn and clipped.
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 10, 50), kOk);
  ClearOut();
  ASSERT_EQ(FeedText("IN"), kOk);
  EXPECT_EQ(Count(14), 1u);
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 90, 50), kOk);
  ClearOut();
  ASSERT_EQ(FeedText("ACROSS"), kOk);
  EXPECT_EQ(Count(14), 0u);
  EXPECT_GT(Count(2), 0u);
  for (const testkit::Item& item : Out()) {
    if (engine::OpNumber(item.op) == 2) {
      EXPECT_LE(PointOf(item.payload).x, 100);
    }
  }
  EXPECT_EQ(core::ListCount(dst_->textBoxes), 3u);
}

TEST_F(TextTest, StrokeTextDrawsEverything) {
  env_.Set("WMFSTK", "ON");
  DeclareOps({Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::CharSize)},
             {Declare(GraphicalOp::Text), Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)});
  Open();
  ASSERT_EQ(FeedCharSize(20, 20), kOk);
  ASSERT_EQ(FeedPoint(GraphicalOp::MoveTo, 100, 100), kOk);
  ClearOut();
  ASSERT_EQ(FeedText("A"), kOk);
  EXPECT_EQ(Count(14), 0u);
  EXPECT_GT(Count(2), 0u);
  // The current point stays where the text began.
  EXPECT_EQ(ctx_->current, (Point16{100, 100}));
}

TEST_F(TextTest, TextIsConvertedToTheOtherCodePage) {
  env_.Set("CGMWMFCSCVT", "OEA");
  DeclareOps({Declare(GraphicalOp::Text)}, {Declare(GraphicalOp::Text)});
  Open();
  ASSERT_EQ(FeedText("A\x81"), kOk);
  const std::vector<testkit::Item> items = Out();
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
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(engine::OpNumber(items[0].op), 23);
  engine::PaletteView palette;
  ASSERT_EQ(engine::ReadPalette({items[0].payload.data(), items[0].payload.size()}, &palette), kOk);
  EXPECT_EQ(palette.size(), 16u);
  EXPECT_EQ(engine::OpNumber(items[1].op), 53);
  EXPECT_EQ(items[1].payload.size(), 6u + 2 * 2 * 2);
}

TEST_F(TextScreenTest, AScreenWithoutCellsDrawsNothing) {
  OpenScreen();
  for (const uint16_t rows : {0, 1}) {
    SCOPED_TRACE(rows);
    ASSERT_EQ(FeedScreen(rows, rows ? "" : "AB"), kOk);
    EXPECT_EQ(Describe(Out()), Lines{"op 31"});
  }
}

}  // namespace
}  // namespace krpls::testvector
