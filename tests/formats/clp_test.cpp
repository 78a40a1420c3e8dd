/*
 * Builds clipboard files in memory, runs the CLP reader on them and mostly compares the result
 * with what the entry's own format reader gives for the same data alone. The helpers at the top
 * make the entry bodies, BuildClp puts a directory in front of them, and ReadClp runs the reader.
 * Together the tests fix how an entry is chosen: the preferred format if the file has it,
 * otherwise directory order, moving on when an entry cannot be used but stopping when the user
 * cancels. Device-dependent bitmaps get tests of their own, since they need colours from a
 * separate palette entry. Settings live in the environment, so tests that vary them create a fresh
 * one for each case.
 */
#include "formats/metafile/clp_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/taglist.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using testkit::Bytes;
using testkit::ClipEntry;
using testkit::FilterTestEnv;

// Windows clipboard format numbers. kBitmap is the device-dependent bitmap, which carries no
// colours, and kDib the independent one, which brings its own header and palette.
constexpr uint16_t kText = 1, kBitmap = 2, kPicture = 3, kTiff = 6, kDib = 8, kPalette = 9;

// A plain literal converts to a view that ends at its first zero byte. To keep a zero, pass a view
// with an explicit length, as the "XYZ" check further down does.
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

Result ReadClp(FilterTestEnv& env, const Bytes& file, testkit::ReadResult* out) {
  return testkit::RunReader(env, "CLP", testkit::BytesInput(file, "picture.clp"), out);
}

Bytes SmallMetafile() {
  // WMF records store their parameters in reverse: the window extent is 200 high and 300 wide, and
  // the rectangle is given as bottom 150, right 250, top 20, left 30.
  return testkit::BuildWmf({{0x020C, {200, 300}}, {0x020B, {0, 0}}, {0x041B, {150, 250, 20, 30}}});
}

// A rectangle, then a STRETCHDIB record too short for its bitmap header.
Bytes FailingMetafile() { return testkit::BuildWmf({{0x041B, {150, 250, 20, 30}}, {0x0F43, {1, 2, 3}}}); }

Bytes PictureEntry(const Bytes& metafile) {
  // Mapping mode 8, width 300, height 200 and an empty handle, 8 bytes in all. The extents are
  // those of SmallMetafile, with the width first this time.
  return testkit::Concat(testkit::ByteFixture().U16Le(8).U16Le(300).U16Le(200).U16Le(0).bytes(), metafile);
}

// A device-dependent bitmap: its 14-byte header and rows padded to 16 bits.
Bytes Ddb(int16_t width, int16_t height, uint8_t planes, uint8_t bits, const Bytes& rows) {
  testkit::ByteFixture f;
  // The row size is rounded up to whole 16-bit words, and the integer division must come before
  // the doubling: 3 pixels of 4 bits are 12 bits, (12 + 15) / 16 * 2 = 2 bytes. It is the size for
  // one plane. The rows are appended as given, so the caller has to supply them already padded.
  f.I16Le(0).I16Le(width).I16Le(height).I16Le(static_cast<int16_t>((width * bits + 15) / 16 * 2));
  f.U8(planes).U8(bits).U32Le(0);
  f.Append(rows);
  return f.bytes();
}

Bytes PaletteEntry(const std::vector<engine::Rgb>& colours, uint16_t version = 0x0300) {
  testkit::ByteFixture f;
  f.U16Le(version).U16Le(static_cast<uint16_t>(colours.size()));
  // Red comes first and a flags byte last, unlike the blue-first colour order of BMP files.
  for (const engine::Rgb& c : colours) f.U8(c.red).U8(c.green).U8(c.blue).U8(0);
  return f.bytes();
}

TEST(ClpReader, EntriesOpenAsTheirOwnFormatDoes) {
  FilterTestEnv env;
  const Bytes metafile = SmallMetafile();
  testkit::Image image = testkit::MakeImage(13, 5, 8);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 13; ++x) image.Set(x, y, static_cast<uint32_t>((x * 7 + y * 31) & 0xFF));
  }
  const Bytes bmp = testkit::WriteToBytes(env, "BMP", image);
  const Bytes tiff = testkit::WriteToBytes(env, "TIF", image);
  const Bytes text = B("Clipboard text\r\nline two");
  // The entries go into the clipboard file; alone is the same content as a file of its own, which
  // the reader named by tag opens for comparison.
  struct Case {
    const char* name;
    std::vector<ClipEntry> entries;
    const char* tag;
    Bytes alone;
  } const cases[] = {
      {"a metafile picture, 8 bytes into its entry", {{kPicture, PictureEntry(metafile)}}, "WMF", metafile},
      {"a bitmap without its file header", {{kDib, testkit::Slice(bmp, 14, bmp.size())}}, "BMP", bmp},
      {"a TIFF file", {{kTiff, tiff}}, "TIF", tiff},
      {"text", {{kText, text}}, "TXT", text},
      {"the metafile comes before a bitmap and its palette",
       {{kPicture, PictureEntry(metafile)}, {kBitmap, Ddb(8, 1, 1, 1, {0x55, 0})}, {kPalette, PaletteEntry({{0, 0, 0}, {255, 255, 255}})}},
       "WMF", metafile},
      {"formats of no reader are passed over", {{49350, B("junk")}, {kText, text}}, "TXT", text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ReadResult expected, actual;
    ASSERT_EQ(testkit::RunReader(env, c.tag, testkit::BytesInput(c.alone), &expected), kOk);
    ASSERT_EQ(ReadClp(env, testkit::BuildClp(c.entries), &actual), kOk);
    EXPECT_EQ(actual.items, expected.items) << testkit::DumpItems(actual.items);
    EXPECT_EQ(actual.flags, expected.flags);
    EXPECT_EQ(actual.image.width, expected.image.width);
    EXPECT_EQ(actual.image.height, expected.image.height);
    // A metafile or text result has no pixels to compare; its items, checked above, carry the
    // content.
    if (expected.flags & engine::kHeaderRaster) {
      EXPECT_TRUE(testkit::SamePixels(expected.image, actual.image));
    }
    EXPECT_EQ(actual.fonts, expected.fonts);
    // CLPTYPE lives from open to close only.
    EXPECT_EQ(core::GetTag(env.tags(), formats::kClpTypeKey), nullptr);
  }
}

TEST(ClpReader, PreferenceChoosesTheEntry) {
  const Bytes text = B("words");
  const Bytes metafile = SmallMetafile();
  const std::vector<ClipEntry> entries = {{kText, text}, {kPicture, PictureEntry(metafile)}};
  // The text entry comes first, so a preference that is not honoured shows up as text. Preferences
  // are case sensitive, and one that matches no entry falls back to directory order instead of
  // failing.
  struct Case {
    const char* name;
    const char* preference;
    const char* tag;
    Bytes alone;
  } const cases[] = {
      {"none: the first entry", nullptr, "TXT", text},
      {"WMF", "WMF", "WMF", metafile},
      {"lower case is not a preference", "wmf", "TXT", text},
      {"a format the file lacks", "TIF", "TXT", text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    if (c.preference) env.Set(formats::kClpPreferenceKey, c.preference);
    testkit::ReadResult expected, actual;
    ASSERT_EQ(testkit::RunReader(env, c.tag, testkit::BytesInput(c.alone), &expected), kOk);
    ASSERT_EQ(ReadClp(env, testkit::BuildClp(entries), &actual), kOk);
    EXPECT_EQ(actual.items, expected.items);
  }
}

TEST(ClpReader, DeviceDependentBitmapTakesThePaletteEntry) {
  const std::vector<engine::Rgb> colours = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {1, 2, 3}};
  // 4 bits, 3 x 2: rows of 12 bits padded to 16.
  const Bytes rows = {0x01, 0x20, 0x32, 0x10};
  // The bitmap needs the palette wherever it stands in the directory, even after the bitmap. In
  // the last case the text comes first, so the bitmap has to be asked for with DDB.
  struct Case {
    const char* name;
    std::vector<ClipEntry> entries;
    const char* preference;
  } const cases[] = {
      {"palette first", {{kPalette, PaletteEntry(colours)}, {kBitmap, Ddb(3, 2, 1, 4, rows)}}, nullptr},
      {"palette last", {{kBitmap, Ddb(3, 2, 1, 4, rows)}, {kPalette, PaletteEntry(colours)}}, nullptr},
      {"palette last, DDB preferred",
       {{kText, B("text")}, {kBitmap, Ddb(3, 2, 1, 4, rows)}, {kPalette, PaletteEntry(colours)}}, "DDB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    if (c.preference) env.Set(formats::kClpPreferenceKey, c.preference);
    testkit::ReadResult out;
    ASSERT_EQ(ReadClp(env, testkit::BuildClp(c.entries), &out), kOk);
    ASSERT_EQ(out.image.width, 3);
    ASSERT_EQ(out.image.height, 2);
    EXPECT_EQ(out.image.bitsPerPixel, 4);
    EXPECT_EQ(out.pitchX, 847);
    EXPECT_EQ(out.flags, engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown);
    const std::vector<uint32_t> pixels = {0, 1, 2, 3, 2, 1};
    EXPECT_EQ(out.image.pixels, pixels);
    // Four bits allow 16 colours but the entry gives 4, so the palette may be longer than the
    // entry and its first four colours are compared.
    ASSERT_GE(out.image.palette.size(), 4u);
    EXPECT_EQ(std::vector<engine::Rgb>(out.image.palette.begin(), out.image.palette.begin() + 4), colours);
  }
}

TEST(ClpReader, ManyBandsOfOneRowEach) {
  FilterTestEnv env;
  // A buffer of 64 bytes holds one row of 60 bytes but not two, so 9 rows must come in 9 bands.
  env.Set("BUFFERSIZE", "64");
  Bytes rows;
  for (int y = 0; y < 9; ++y) {
    for (int i = 0; i < 60; ++i) rows.push_back(static_cast<uint8_t>(y));
  }
  testkit::ReadResult out;
  ASSERT_EQ(ReadClp(env, testkit::BuildClp({{kPalette, PaletteEntry({{0, 0, 0}, {255, 255, 255}})},
                                           {kBitmap, Ddb(60, 9, 1, 8, rows)}}), &out), kOk);
  EXPECT_EQ(out.bands, 9u);
  // The last row is filled with 8, so this fails if the rows move or repeat between bands. The
  // palette has two colours: it is the index that is checked, not a colour.
  EXPECT_EQ(out.image.At(5, 8), 8u);
}

TEST(ClpReader, SystemPaletteForMoreThan256Colours) {
  FilterTestEnv env;
  // With 300 colours the entry's palette is too long for 8-bit pixels. Its single grey, 7 7 7,
  // would be easy to spot if it were used all the same.
  std::vector<engine::Rgb> colours(300, engine::Rgb{7, 7, 7});
  testkit::ReadResult out;
  ASSERT_EQ(ReadClp(env, testkit::BuildClp({{kPalette, PaletteEntry(colours)}, {kBitmap, Ddb(2, 1, 1, 8, {0, 255})}}),
                    &out), kOk);
  void* block = nullptr;
  // The expected colours come from the resource file, three bytes each in red, green, blue order,
  // so the test holds no copy of the system palette. The block has to be freed after the
  // comparison.
  ASSERT_EQ(core::LoadResourceItem(env.resourceFile(), 21, 0, &block), kOk);
  const auto* system = static_cast<const uint8_t*>(block);
  ASSERT_EQ(out.image.palette.size(), 256u);
  for (size_t i : {size_t{0}, size_t{15}, size_t{255}}) {
    EXPECT_EQ(out.image.palette[i], (engine::Rgb{system[3 * i], system[3 * i + 1], system[3 * i + 2]})) << i;
  }
  (void)core::FreeResourceItem(block);
}

TEST(ClpReader, EntryWindowEndsAtTheEntry) {
  FilterTestEnv env;
  // The text entry holds "ABC"; the bytes after it belong to the next entry.
  Bytes file = testkit::BuildClp({{kText, B("ABC")}, {kPalette, PaletteEntry({{1, 2, 3}})}});
  testkit::ReadResult out;
  ASSERT_EQ(ReadClp(env, file, &out), kOk);
  ASSERT_FALSE(out.items.empty());
  std::vector<std::string> texts;
  for (const testkit::Item& item : out.items) {
    // Drops the closing zero of the text payload before comparing. If the reader ran on into the
    // palette entry, extra characters would show up here.
    if (engine::OpNumber(item.op) == 14) texts.emplace_back(item.payload.begin(), item.payload.end() - 1);
  }
  EXPECT_EQ(texts, std::vector<std::string>{"ABC"});
  // A length past the end of the file ends at the file's end.
  Bytes longer = testkit::BuildClp({{kText, B("XYZ")}});
  testkit::ReadResult cut;
  // The file starts with a 4-byte header, followed by the first entry's 2-byte format, so its
  // length is at bytes 6 to 9, low byte first. It becomes 0x7FFFFFFF, the largest positive 32-bit
  // value.
  longer[6] = 0xFF, longer[7] = 0xFF, longer[8] = 0xFF, longer[9] = 0x7F;
  ASSERT_EQ(ReadClp(env, longer, &cut), kOk);
  ASSERT_GE(cut.items.size(), 6u);
  // The view of length 4 takes in the literal's own closing zero, which the text payload has too.
  EXPECT_EQ(cut.items[5].payload, B(std::string_view("XYZ", 4)));
}

TEST(ClpReader, Refusals) {
  const Bytes palette = PaletteEntry({{0, 0, 0}, {255, 255, 255}});
  // The result tells how far the reader got. A wrong identifier, a count of 0 or a header cut
  // short means that this is not a clipboard file. Two announced entries with just 20 bytes behind
  // them end in kErrEndOfFile. A readable directory in which no entry can be used gives
  // kErrSourceCorrupt.
  struct Case {
    const char* name;
    Bytes file;
    Result result;
  } const cases[] = {
      {"another identifier", testkit::ByteFixture().U16Le(0xC351).U16Le(1).bytes(), kErrSourceFlavor},
      {"no entries", testkit::ByteFixture().U16Le(0xC350).U16Le(0).bytes(), kErrSourceFlavor},
      {"too short for its header", {0x50, 0xC3}, kErrSourceFlavor},
      {"a directory cut short", testkit::ByteFixture().U16Le(0xC350).U16Le(2).Fill(0, 20).bytes(), kErrEndOfFile},
      {"a 24-bit bitmap alone", testkit::BuildClp({{kPalette, palette}, {kBitmap, Ddb(1, 1, 1, 24, {0, 0, 0, 0})}}),
       kErrSourceCorrupt},
      {"a bitmap of 4 planes alone", testkit::BuildClp({{kPalette, palette}, {kBitmap, Ddb(8, 1, 4, 1, {0, 0, 0, 0, 0, 0, 0, 0})}}),
       kErrSourceCorrupt},
      {"a bitmap without a palette", testkit::BuildClp({{kBitmap, Ddb(8, 1, 1, 1, {0, 0})}}), kErrSourceCorrupt},
      {"a palette of another version", testkit::BuildClp({{kPalette, PaletteEntry({{0, 0, 0}}, 0x0200)}, {kBitmap, Ddb(8, 1, 1, 1, {0, 0})}}),
       kErrSourceCorrupt},
      {"a palette alone", testkit::BuildClp({{kPalette, palette}}), kErrSourceCorrupt},
      {"a metafile that is none", testkit::BuildClp({{kPicture, PictureEntry(B("not a metafile at all"))}}),
       kErrSourceCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    testkit::ReadResult out;
    EXPECT_EQ(ReadClp(env, c.file, &out), c.result);
  }
}

TEST(ClpReader, ACancelledEntryCancelsTheFile) {
  // The metafile entry's reader is told to stop: the text entry after it is not taken.
  const Bytes file = testkit::BuildClp({{kPicture, PictureEntry(SmallMetafile())}, {kText, B("fallback")}});
  // Runs both ways of reaching the metafile: as the first entry in directory order and as the
  // preferred format. A cancel must end the read in both, although an ordinary failure of the same
  // entry would move on to the text.
  for (const char* preference : {static_cast<const char*>(nullptr), "WMF"}) {
    SCOPED_TRACE(preference ? preference : "directory order");
    FilterTestEnv env;
    if (preference) env.Set("CLPPREF", preference);
    testkit::ReadOptions options;
    // Set to 0 so that the reader is told to stop at once, while it is still in the metafile
    // entry.
    options.abortAfterPolls = 0;
    testkit::ReadResult out;
    EXPECT_EQ(testkit::RunReader(env, "CLP", testkit::BytesInput(file, "picture.clp"), &out, options),
              kErrUserAbort);
  }
}

TEST(ClpReader, UnusableEntriesGiveWayToTheNext) {
  const Bytes palette = PaletteEntry({{0, 0, 0}, {255, 255, 255}});
  const Bytes text = B("fallback");
  testkit::ByteFixture beyond;
  // Every case ends with the same text entry, so one expected result, the text read alone, serves
  // them all.
  struct Case {
    const char* name;
    std::vector<ClipEntry> entries;
  } const cases[] = {
      {"a bitmap of 4 planes", {{kPalette, palette}, {kBitmap, Ddb(8, 1, 4, 1, Bytes(8))}, {kText, text}}},
      {"a bitmap without a palette", {{kBitmap, Ddb(8, 1, 1, 1, {0, 0})}, {kText, text}}},
      {"a damaged metafile", {{kPicture, PictureEntry(B("nothing"))}, {kText, text}}},
      {"a damaged TIFF file", {{kTiff, B("II*\0\x08\0\0\0")}, {kText, text}}},
      // What the metafile reader drew before it failed is not left behind.
      {"a metafile that fails after drawing", {{kPicture, PictureEntry(FailingMetafile())}, {kText, text}}},
  };
  {
    // Makes sure that the last case tests what it says: read alone, this metafile must fail and
    // must have produced items before that. If it drew nothing, there would be nothing to discard
    // and the case would pass without proof.
    FilterTestEnv env;
    testkit::ReadResult alone;
    ASSERT_EQ(testkit::RunReader(env, "WMF", testkit::BytesInput(FailingMetafile()), &alone), kErrMetafileEnded);
    ASSERT_FALSE(alone.items.empty());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    testkit::ReadResult expected, actual;
    ASSERT_EQ(testkit::RunReader(env, "TXT", testkit::BytesInput(text), &expected), kOk);
    ASSERT_EQ(ReadClp(env, testkit::BuildClp(c.entries), &actual), kOk);
    // The items must equal those of the text alone, so a rectangle left over from the failed
    // metafile would show. The flags are compared for the same reason: they must be the text's,
    // not those of the entry that failed.
    EXPECT_EQ(actual.items, expected.items);
    EXPECT_EQ(actual.flags, expected.flags);
  }
}

}  // namespace
}  // namespace krpls
