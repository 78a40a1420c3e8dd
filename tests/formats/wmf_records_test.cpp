// Metafile records and the built-in font and geometry helpers.
#include "formats/metafile/wmf_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "formats/metafile/builtin_fonts.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using core::ByteCursor;
using core::ByteWriter;
using testkit::Bytes;
using testkit::ByteFixture;
using vector::Point16;

// Header and end record together are the smallest picture: 9 header words plus 3 for the end
// record, whose 4-byte size and 2-byte function are followed by no parameters. That gives 12
// words, or 24 bytes. The caller passes the total in sizeWords, so it has to count the header as
// well as the records.
TEST(WmfRecordsTest, TheEmptyPictureIsTwelveWords) {
  Bytes bytes;
  ByteWriter out(bytes);
  wmf::PutMetaHeader(out, {.sizeWords = 12});
  wmf::PutEof(out);
  ASSERT_EQ(bytes.size(), 24u);

  ByteCursor in(bytes);
  wmf::MetaHeader header;
  ASSERT_EQ(wmf::GetMetaHeader(in, &header), kOk);
  EXPECT_EQ(header.sizeWords, 12u);
  wmf::Record record;
  ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
  EXPECT_EQ(record.sizeWords, 3u);
  EXPECT_EQ(record.function, wmf::kEof);
  // Nothing may be left over: reading a record moves the cursor past all of it.
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(WmfRecordsTest, HeadersAreCheckedOnReading) {
  struct Case {
    const char* name;
    Bytes bytes;
    Result expected;
  };
  // A full header is 18 bytes. Both the type 2 and the 10-word case have that length, so only the
  // wrong field can cause the refusal. The short case has correct fields but just 14 bytes.
  const Case cases[] = {
      {"type 2", ByteFixture().U16Le(2).U16Le(9).Fill(0, 14).bytes(), kErrSourceFlavor},
      {"header of 10 words", ByteFixture().U16Le(1).U16Le(10).Fill(0, 14).bytes(), kErrSourceFlavor},
      {"short", ByteFixture().U16Le(1).U16Le(9).Fill(0, 10).bytes(), kErrSourceFlavor},
      {"version not checked", ByteFixture().U16Le(1).U16Le(9).U16Le(0x0100).Fill(0, 12).bytes(), kOk},
  };
  for (const Case& c : cases) {
    ByteCursor in(c.bytes);
    wmf::MetaHeader header;
    EXPECT_EQ(wmf::GetMetaHeader(in, &header), c.expected) << c.name;
  }
}

TEST(WmfRecordsTest, PlaceableHeaderCarriesItsChecksum) {
  Bytes bytes;
  ByteWriter out(bytes);
  const wmf::PlaceableHeader header{-10, 20, 300, 400, 606};
  wmf::PutPlaceableHeader(out, header);
  ASSERT_EQ(bytes.size(), wmf::kPlaceableBytes);
  uint16_t sum = 0;
  // The checksum is the XOR of the ten little-endian words before it, at bytes 0 to 19, and is
  // stored in bytes 20 and 21. The shift binds tighter than the OR, so byte i is the low half of
  // each word and byte i + 1 the high half.
  for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
  EXPECT_EQ(bytes[20] | bytes[21] << 8, sum);
  EXPECT_TRUE(wmf::HasPlaceableKey(bytes));

  ByteCursor in(bytes);
  wmf::PlaceableHeader back;
  ASSERT_EQ(wmf::GetPlaceableHeader(in, &back), kOk);
  EXPECT_EQ(back.left, -10);
  EXPECT_EQ(back.bottom, 400);
  EXPECT_EQ(back.unitsPerInch, 606);

  // Byte 0 is part of the key and also of the summed words, so flipping one bit spoils both and
  // the reader must refuse the header.
  bytes[0] ^= 1;
  ByteCursor bad(bytes);
  EXPECT_EQ(wmf::GetPlaceableHeader(bad, &back), kErrSourceFlavor);
}

TEST(WmfRecordsTest, TextOutPadsOddTextToAWord) {
  struct Case {
    const char* text;
    uint32_t words;
  };
  // The size is 3 head words, 1 count word, the text rounded up to whole words and 2 coordinate
  // words. "abc" needs 2 text words, so 3 + 1 + 2 + 2 = 8; empty text leaves 6. The count keeps
  // the unpadded length, which is why the pad byte does not come back as text.
  for (const Case c : {Case{"abc", 8}, Case{"ab", 7}, Case{"", 6}}) {
    Bytes bytes;
    ByteWriter out(bytes);
    wmf::PutTextOut(out, c.text, 5, -7);
    ASSERT_EQ(bytes.size(), 2 * c.words) << c.text;
    ByteCursor in(bytes);
    wmf::Record record;
    ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
    EXPECT_EQ(record.sizeWords, c.words);
    wmf::TextOutRecord text;
    ASSERT_EQ(wmf::GetTextOut(record, &text), kOk);
    EXPECT_EQ(std::string(text.text.begin(), text.text.end()), c.text);
    EXPECT_EQ(text.x, 5);
    EXPECT_EQ(text.y, -7);
  }
  // A count the record does not hold.
  const Bytes cut = ByteFixture().U32Le(5).U16Le(wmf::kTextOut).U16Le(9).U16Le(0).bytes();
  // The record is 5 words and the buffer 10 bytes, so GetRecord accepts it. The count asks for 9
  // text bytes where only 2 remain, which GetTextOut has to notice.
  ByteCursor in(cut);
  wmf::Record record;
  ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
  wmf::TextOutRecord text;
  EXPECT_EQ(wmf::GetTextOut(record, &text), kErrSourceFlavor);
}

TEST(WmfRecordsTest, PolygonSizeMustMatchItsCount) {
  const std::vector<Point16> points = {{1, 2}, {-3, 4}, {5, -6}};
  Bytes bytes;
  ByteWriter out(bytes);
  wmf::PutPolyPoints(out, wmf::kPolygon, points);
  // 3 head words, 1 count word and two coordinates for each of the 3 points make 10 words.
  ASSERT_EQ(bytes.size(), 2u * (3 + 1 + 6));
  {
    ByteCursor in(bytes);
    wmf::Record record;
    ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
    std::vector<Point16> back;
    ASSERT_EQ(wmf::GetPolyPoints(record, &back), kOk);
    EXPECT_EQ(back, points);
  }
  // The same record with a size one word too big or too small, and with a count that
  // promises more points than the record holds.
  for (const int delta : {+1, -1}) {
    Bytes damaged = bytes;
    // Byte 0 is the low byte of the record size, so 10 becomes 11 or 9 with no carry to handle.
    damaged[0] = static_cast<uint8_t>(damaged[0] + delta);
    // The buffer grows or shrinks by the same word as the size field. Otherwise the +1 case would
    // already fail in GetRecord and never reach the comparison of size and count in GetPolyPoints.
    if (delta > 0) damaged.push_back(0), damaged.push_back(0);
    if (delta < 0) damaged.resize(damaged.size() - 2);
    ByteCursor in(damaged);
    wmf::Record record;
    ASSERT_EQ(wmf::GetRecord(in, &record), kOk) << delta;
    std::vector<Point16> back;
    EXPECT_EQ(wmf::GetPolyPoints(record, &back), kErrSourceFlavor) << delta;
  }
  Bytes overCount = bytes;
  // Byte 6 is the low byte of the point count, after the 4-byte size and 2-byte function. A count
  // of 200 would need 400 coordinate words, but the record has 6.
  overCount[6] = 200;
  ByteCursor in(overCount);
  wmf::Record record;
  ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
  std::vector<Point16> back;
  EXPECT_EQ(wmf::GetPolyPoints(record, &back), kErrSourceFlavor);
}

TEST(WmfRecordsTest, RecordSizesAreChecked) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // A size counts its own 3 head words, so 2 is impossible. A size of 5 words needs 10 bytes where
  // 8 exist. 0xFFFFFFFF words is a byte length that no longer fits in 32 bits, and it must be
  // refused too. The last case ends before the function word.
  const Case cases[] = {
      {"size below the head", ByteFixture().U32Le(2).U16Le(0).bytes()},
      {"size past the end", ByteFixture().U32Le(5).U16Le(0x0201).U16Le(0).bytes()},
      {"huge size", ByteFixture().U32Le(0xFFFFFFFF).U16Le(0x0201).bytes()},
      {"short head", ByteFixture().U32Le(3).bytes()},
  };
  for (const Case& c : cases) {
    ByteCursor in(c.bytes);
    wmf::Record record;
    EXPECT_EQ(wmf::GetRecord(in, &record), kErrSourceFlavor) << c.name;
  }
}

TEST(WmfRecordsTest, PolyPolygonAndPaletteRoundTrip) {
  const std::vector<std::vector<Point16>> polygons = {{{0, 0}, {10, 0}, {10, 10}},
                                                      {{2, 2}, {4, 2}, {4, 4}, {2, 4}}};
  const std::vector<engine::Rgb> colours = {{255, 0, 0}, {0, 128, 255}};
  Bytes bytes;
  ByteWriter out(bytes);
  wmf::PutPolyPolygon(out, polygons);
  wmf::PutCreatePalette(out, colours, 1);
  wmf::PutRecord(out, wmf::kSetWindowExt, {50, 100});

  // One cursor walks all three records, so they must be read in the order they were written.
  ByteCursor in(bytes);
  wmf::Record record;
  ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
  std::vector<std::vector<Point16>> polysBack;
  ASSERT_EQ(wmf::GetPolyPolygon(record, &polysBack), kOk);
  EXPECT_EQ(polysBack, polygons);

  ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
  // The last argument of PutCreatePalette was 1, and the record has the size for 3 entries
  // although 2 colours were passed. Reading still returns just those 2.
  EXPECT_EQ(record.sizeWords, wmf::CreatePaletteWords(3));
  std::vector<engine::Rgb> coloursBack;
  ASSERT_EQ(wmf::GetCreatePalette(record, &coloursBack), kOk);
  EXPECT_EQ(coloursBack, colours);

  ASSERT_EQ(wmf::GetRecord(in, &record), kOk);
  EXPECT_EQ(record.function, wmf::kSetWindowExt);
  // The index counts 16-bit parameters after the head, and one beyond the last yields 0 instead of
  // an error.
  EXPECT_EQ(wmf::ParamShort(record, 0), 50);
  EXPECT_EQ(wmf::ParamShort(record, 1), 100);
  EXPECT_EQ(wmf::ParamShort(record, 2), 0);  // past the end

  // A polygon count whose point counts run past the record.
  const Bytes damaged =
      ByteFixture().U32Le(6).U16Le(wmf::kPolyPolygon).U16Le(2).U16Le(1).U16Le(1).bytes();
  // The 6 words are all present, so GetRecord succeeds. Two polygons of one point each need 8 more
  // bytes, but the record ends right after the two counts.
  ByteCursor bad(damaged);
  ASSERT_EQ(wmf::GetRecord(bad, &record), kOk);
  EXPECT_EQ(wmf::GetPolyPolygon(record, &polysBack), kErrSourceFlavor);
}

TEST(BuiltinFontsTest, NamesAndLogicalFonts) {
  const BuiltinFontNames& names = GetBuiltinFontNames();
  EXPECT_STREQ(names[0], "Default");
  EXPECT_STREQ(names[14], "Roman Bold (Stroke)");

  struct Case {
    int id;
    const char* face;
    uint8_t charSet;
    uint8_t quality;
    uint8_t pitchAndFamily;
    uint8_t italic;
    int weight;
    int width;  // -1: untouched
  };
  // Ids 19 and -1 both end up as Modern with weight 0, which differs from id 11 only in the
  // weight. The rows for 15 and 16 reset the width to 0, while the others leave it alone.
  const Case cases[] = {
      {11, "Modern", 255, 1, 2, 0, 700, -1},        {2, "Terminal", 255, 1, 2, 0, 0, -1},
      {12, "Roman", 255, 1, 2, 1, 0, -1},           {15, "Times New Roman", 0, 0, 6, 0, 0, 0},
      {16, "Wingdings", 2, 0, 4, 0, 0, 0},          {19, "Modern", 255, 1, 2, 0, 0, -1},
      {-1, "Modern", 255, 1, 2, 0, 0, -1},
  };
  for (const Case& c : cases) {
    // The starting width 17 and face "x" match no expected value in the table, so a field that was
    // wrongly kept or overwritten shows up.
    platform::LOGFONT font{-33, 17, 400, "x"};
    font.lfEscapement = 900;
    SetLogFontForFontId(&font, c.id);
    EXPECT_EQ(font.lfFaceName, c.face) << c.id;
    EXPECT_EQ(font.lfCharSet, c.charSet) << c.id;
    EXPECT_EQ(font.lfQuality, c.quality) << c.id;
    EXPECT_EQ(font.lfPitchAndFamily, c.pitchAndFamily) << c.id;
    EXPECT_EQ(font.lfItalic, c.italic) << c.id;
    EXPECT_EQ(font.lfWeight, c.weight) << c.id;
    EXPECT_EQ(font.lfWidth, c.width < 0 ? 17 : c.width) << c.id;
    // Height and escapement belong to the caller and must survive for each id.
    EXPECT_EQ(font.lfHeight, -33) << c.id;
    EXPECT_EQ(font.lfEscapement, 900) << c.id;
  }
}

TEST(GeometryHelpersTest, RoundingRotationAndSixteenBits) {
  struct RoundCase {
    double v;
    int16_t expected;
  };
  // Halves round away from zero, results outside 16 bits clamp to the nearest limit, and NaN gives
  // 0. Values such as 1e12 do not even fit a 32-bit int, so the range has to be dealt with before
  // any narrowing conversion.
  const RoundCase rounds[] = {{2.5, 3},         {-2.5, -3},       {2.49, 2},
                              {-0.4, 0},        {32767.4, 32767}, {40000.0, 32767},
                              {-40000.0, -32768}, {1e12, 32767},  {-1e300, -32768},
                              {std::nan(""), 0}, {-32768.4, -32768}};
  for (const RoundCase& c : rounds) EXPECT_EQ(RoundDoubleToShort(c.v), c.expected) << c.v;

  // The arguments after the pointers are cosine and sine: x becomes x * cos + y * sin, and y
  // becomes y * cos - x * sin. With sine 1, (0, 10) turns into (10, 0).
  double x = 0, y = 10;
  RotatePointByCosSin(&x, &y, 0, 1);
  EXPECT_DOUBLE_EQ(x, 10);
  EXPECT_DOUBLE_EQ(y, 0);
  // Both results need the original x. If the new x, -10, were used for y, the outcome here would
  // be -10 instead of 30.
  x = 30, y = 10;
  RotatePointByCosSin(&x, &y, 0, -1);
  EXPECT_DOUBLE_EQ(x, -10);
  EXPECT_DOUBLE_EQ(y, 30);

  // Wrapping keeps the low 16 bits and reads them as signed: 0x18000 leaves 0x8000, which is
  // -32768. Saturating clamps instead, so 70000 gives 32767 where wrapping would give 4464.
  EXPECT_EQ(WrapToShort(0x18000), -32768);
  EXPECT_EQ(WrapToShort(-1), -1);
  EXPECT_EQ(WrapToShort(65537), 1);
  EXPECT_EQ(SaturateToShort(70000), 32767);
  EXPECT_EQ(SaturateToShort(-70000), -32768);
  EXPECT_EQ(SaturateToShort(-5), -5);
}

}  // namespace
}  // namespace krpls::formats
