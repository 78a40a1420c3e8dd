/*
 * Checks the font layer along the path a caller takes: list the faces, open one at a size, then
 * read its metrics, widths, outlines and bitmaps. Tests that list or open faces first create a
 * PrivateFontConfig and keep it in scope, so results don't hang on the fonts installed on the
 * machine. Pixel sizes are compared within 1 where rounding may differ.
 */
#include "platform/font_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tests/kit/filter_kit.h"

namespace krpls::platform {
namespace {

using testkit::PrivateFontConfig;

// Takes the first face whose family matches exactly, case included. The list is fetched anew on
// each call, so the result follows the configuration in force at that moment.
std::optional<FaceDescription> Face(const std::string& family) {
  for (const FaceDescription& face : ListFaces()) {
    if (face.family == family) return face;
  }
  return std::nullopt;
}

// Null means either that the family isn't listed or that Open failed, so callers assert before
// use. A positive height asks for the cell, a negative one for the em; width 0 sets no width.
std::unique_ptr<FontFace> OpenDejaVu(int32_t height, int32_t width = 0) {
  const auto face = Face("DejaVu Sans");
  if (!face) return nullptr;
  return FontFace::Open(*face, height, width);
}

TEST(FontProviderTest, FacesComeOnlyFromThePrivateConfiguration) {
  PrivateFontConfig fonts;
  const std::vector<FaceDescription> faces = ListFaces();
  ASSERT_FALSE(faces.empty());
  for (const FaceDescription& face : faces) {
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    EXPECT_EQ(face.family.rfind("DejaVu", 0), 0u) << face.family;
  }
  const auto sans = Face("DejaVu Sans");
  ASSERT_TRUE(sans);
  EXPECT_EQ(sans->fontType, kFontTypeTrueType);
  // The family's upright face of normal weight, not one of its styles.
  EXPECT_FALSE(sans->bold);
  EXPECT_FALSE(sans->italic);
  EXPECT_NE(sans->file.find("DejaVuSans.ttf"), std::string::npos) << sans->file;
  EXPECT_EQ(sans->logPitchAndFamily, kLogFontVariablePitch);
  const auto mono = Face("DejaVu Sans Mono");
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->logPitchAndFamily, kLogFontFixedPitch);
  // Each family once.
  EXPECT_EQ(std::count_if(faces.begin(), faces.end(),
                          [](const FaceDescription& f) { return f.family == "DejaVu Sans"; }),
            1);
}

TEST(FontProviderTest, BitmapFacesAreListedAsRasterAndNotOpened) {
  // Declared before the configuration so that it is destroyed after it; the font must also be on
  // disk before the configuration is built.
  testkit::TempDir bitmaps("krpls_bdf_");
  (void)testkit::WriteTinyBdfFont(bitmaps, "tiny.bdf", "Tiny Bitmap");
  PrivateFontConfig fonts({bitmaps.path().string()});
  const auto tiny = Face("Tiny Bitmap");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->fontType, kFontTypeRaster);
  EXPECT_EQ(FontFace::Open(*tiny, 8, 0), nullptr);
}

TEST(FontProviderTest, SizesAndMetrics) {
  PrivateFontConfig fonts;
  struct Case {
    const char* label;
    int32_t height;
    int32_t wantCell;  // 0: the em is -height
  } const cases[] = {{"cell height", 40, 40}, {"em height", -32, 0}, {"default", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto face = OpenDejaVu(c.height);
    ASSERT_TRUE(face);
    const TextMetrics& m = face->Metrics();
    EXPECT_EQ(m.height, m.ascent + m.descent);
    if (c.wantCell) {
      EXPECT_NEAR(m.height, c.wantCell, 1);
    }
    if (c.height < 0) {
      // The cell less its internal leading is the em: a height of -32 must leave about 32.
      EXPECT_NEAR(m.height - m.internalLeading, -c.height, 1);
    }
    EXPECT_GT(m.ascent, m.descent);
    EXPECT_GT(m.aveCharWidth, 0);
    EXPECT_EQ(m.firstChar, 0x20);
    EXPECT_EQ(m.lastChar, 0xFF);
    EXPECT_EQ(m.pitchAndFamily, kFontTrueType | kFontVector | kFontPitchVariable);
  }
  // A width stretches the face.
  auto narrow = OpenDejaVu(-32, 8);
  auto wide = OpenDejaVu(-32, 32);
  ASSERT_TRUE(narrow && wide);
  EXPECT_NEAR(narrow->Metrics().aveCharWidth, 8, 1);
  EXPECT_NEAR(wide->Metrics().aveCharWidth, 32, 1);
}

TEST(FontProviderTest, AbcWidthsAddUpToTheAdvance) {
  PrivateFontConfig fonts;
  auto face = OpenDejaVu(-48);
  ASSERT_TRUE(face);
  AbcWidth abc[3] = {};
  // A range whose first code lies past its last is refused.
  EXPECT_FALSE(face->CharAbcWidths('j', 'i', abc));
  // The range includes both ends: 0x20 to 0x22 fills exactly the three entries.
  ASSERT_TRUE(face->CharAbcWidths(' ', '"', abc));
  EXPECT_EQ(abc[0].b, 0);  // a space has no ink
  EXPECT_GT(abc[0].a + abc[0].b + abc[0].c, 0);
  for (uint8_t code : {uint8_t{'W'}, uint8_t{'i'}, uint8_t{0x80}}) {
    AbcWidth one{};
    ASSERT_TRUE(face->CharAbcWidths(code, code, &one));
    GlyphBitmap bitmap;
    ASSERT_TRUE(face->RenderGlyphBitmap(code, 0, &bitmap));
    // The advance must agree exactly between both calls, while the ink width may be a pixel off.
    EXPECT_EQ(one.a + one.b + one.c, bitmap.cellIncX) << int{code};
    EXPECT_NEAR(one.b, bitmap.width, 1) << int{code};
  }
}

TEST(FontProviderTest, Windows1252CodesAreMappedToUnicode) {
  struct Case {
    uint8_t code;
    // 0x80 to 0x9F is where the code page departs from Latin-1. 0x81 has no character there and
    // passes through unchanged, as 0xFC does.
    uint32_t unicode;
  } const cases[] = {{'A', 'A'}, {0x80, 0x20AC}, {0x81, 0x81}, {0x9F, 0x0178}, {0xFC, 0xFC}};
  for (const Case& c : cases) EXPECT_EQ(Windows1252ToUnicode(c.code), c.unicode) << int{c.code};
}

// Every spline ends on the outline; the contour is closed back to its start.
TEST(FontProviderTest, OutlinesAreContoursOfLinesAndQuadraticSplines) {
  PrivateFontConfig fonts;
  auto face = OpenDejaVu(-48);
  ASSERT_TRUE(face);
  std::vector<OutlineContour> contours;
  ASSERT_TRUE(face->GlyphOutline('O', &contours));
  ASSERT_EQ(contours.size(), 2u);
  for (const OutlineContour& contour : contours) {
    ASSERT_FALSE(contour.curves.empty());
    for (const OutlineCurve& curve : contour.curves) {
      EXPECT_TRUE(curve.type == kCurveLine || curve.type == kCurveQSpline);
      // A spline needs at least a control point and an end point; a line needs only its end.
      EXPECT_GE(curve.points.size(), curve.type == kCurveQSpline ? 2u : 1u);
    }
    EXPECT_EQ(contour.curves.back().type, kCurveQSpline);
    EXPECT_EQ(contour.curves.back().points.back().x, contour.start.x);
    EXPECT_EQ(contour.curves.back().points.back().y, contour.start.y);
  }
  // The outer contour reaches the cap height (y up, 16.16 pixels).
  int32_t top = 0;
  for (const OutlineCurve& curve : contours[0].curves) {
    for (const FixedPoint& p : curve.points) top = std::max(top, p.y >> 16);
  }
  EXPECT_GT(top, 30);
  // The vector still holds the two contours of 'O', so a count of 1 also shows that the call
  // replaces old contents.
  ASSERT_TRUE(face->GlyphOutline('I', &contours));
  ASSERT_EQ(contours.size(), 1u);
  for (const OutlineCurve& curve : contours[0].curves) EXPECT_EQ(curve.type, kCurveLine);
  // A glyph without ink succeeds with no contours; empty isn't failure.
  ASSERT_TRUE(face->GlyphOutline(' ', &contours));
  EXPECT_TRUE(contours.empty());
}

TEST(FontProviderTest, GlyphBitmapsCarryOriginAndCellIncrement) {
  PrivateFontConfig fonts;
  auto face = OpenDejaVu(-48);
  ASSERT_TRUE(face);
  GlyphBitmap upright;
  ASSERT_TRUE(face->RenderGlyphBitmap('I', 0, &upright));
  EXPECT_GT(upright.rows, 30);
  EXPECT_GT(upright.width, 2);
  // Rows are padded to whole bytes only: a width of 9 takes 2 bytes, not a 4-byte unit.
  EXPECT_EQ(upright.pitch, (upright.width + 7) / 8);
  EXPECT_EQ(upright.bits.size(), size_t(upright.pitch) * upright.rows);
  EXPECT_EQ(upright.originY, upright.rows);  // 'I' stands on the base line
  EXPECT_GT(upright.originX, 0);
  EXPECT_GT(upright.cellIncX, upright.width);
  EXPECT_EQ(upright.cellIncY, 0);
  // The stem is ink all the way down its middle column.
  const int32_t middle = upright.width / 2;
  // The leftmost pixel is the highest bit, so column 2 is tested with 0x80 >> 2 = 0x20 in byte 0.
  for (int32_t row = 0; row < upright.rows; ++row) {
    EXPECT_TRUE(upright.bits[size_t(row) * upright.pitch + middle / 8] & (0x80 >> (middle % 8)))
        << row;
  }
  GlyphBitmap turned;
  // A quarter turn moves the whole advance from x to y and swaps width and rows.
  ASSERT_TRUE(face->RenderGlyphBitmap('I', 90, &turned));
  EXPECT_EQ(turned.cellIncX, 0);
  EXPECT_EQ(turned.cellIncY, upright.cellIncX);
  EXPECT_NEAR(turned.width, upright.rows, 1);
  EXPECT_NEAR(turned.rows, upright.width, 1);
  GlyphBitmap space;
  ASSERT_TRUE(face->RenderGlyphBitmap(' ', 0, &space));
  EXPECT_EQ(space.width, 0);
  EXPECT_TRUE(space.bits.empty());
  EXPECT_GT(space.cellIncX, 0);
}

}  // namespace
}  // namespace krpls::platform
