/*
 * Checks how font names become font records, and how installed faces get into an image header's
 * font dictionary. LookupWindowsFont searches the fonts of a private configuration, while
 * LoadFontFile can also take a stroke font from a file. Both return a file and a header, which go
 * back together through FreeFontRecord. The testkit objects stay in scope for the whole test,
 * since the lookups depend on the configuration and directories they set up.
 */
#include "vector/fonts/truetype_font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/list.h"
#include "engine/image_header.h"
#include "platform/font_provider.h"
#include "tests/kit/filter_kit.h"

namespace krpls::vector {
namespace {

TEST(TrueTypeFontTest, FacesAreFoundByTheirExactName) {
  testkit::PrivateFontConfig fonts;
  struct Case {
    const char* name;
    Result result;
  } const cases[] = {{"DejaVu Sans", kOk},
                     {"dejavu sans", kErrWindowsFontNotFound},
                     {"DejaVu Sans X", kErrWindowsFontNotFound},
                     {"DejaVu", kErrWindowsFontNotFound},
                     {"", kErrWindowsFontNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null junk value goes in, so the nullptr check below proves that the lookup wrote the
    // output itself, on failure as well.
    TpfFontFile* file = reinterpret_cast<TpfFontFile*>(1);
    FontHeader* header = nullptr;
    ASSERT_EQ(LookupWindowsFont(c.name, &file, &header), c.result);
    EXPECT_EQ(file, nullptr);
    // A failed lookup hands out no header, so there is nothing to inspect or free.
    if (c.result != kOk) {
      EXPECT_EQ(header, nullptr);
      continue;
    }
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->flags, kFontWindows);
    EXPECT_NEAR(header->designHeight, kWindowsFontDesignHeight, 1);
    EXPECT_GT(header->ascent, header->capTop);
    EXPECT_GT(header->designWidth, 0);
    // Codes 0x20 to 0xFF, both included, make 224 glyphs; the last one, at index 223, is 0xFF.
    ASSERT_EQ(header->glyphCount, 0xFF - 0x20 + 1);
    EXPECT_EQ(header->glyphs[0].code, 0x20);
    EXPECT_EQ(header->glyphs[header->glyphCount - 1].code, 0xFF);
    // Advances are the a + b + c widths at the design height: 'W' wider than 'i'.
    EXPECT_GT(GetCharAdvance('W', *header), 2 * GetCharAdvance('i', *header));
    EXPECT_GT(GetCharAdvance(0x80, *header), 0);  // the euro of Windows-1252
    EXPECT_STREQ(header->logFont.faceName, "DejaVu Sans");
    EXPECT_EQ(FreeFontRecord(file, header), kOk);
  }
}

TEST(TrueTypeFontTest, ABitmapFaceFallsBackToAStrokeFontFile) {
  testkit::TempDir bitmaps("krpls_bdf_");
  (void)testkit::WriteTinyBdfFont(bitmaps, "tiny.bdf", "Tiny");
  testkit::PrivateFontConfig fonts({bitmaps.path().string()});
  testkit::ScopedFontDirectories dirs;
  TpfFontFile* file = nullptr;
  FontHeader* header = nullptr;
  // The configuration does have a face called Tiny, but only as a bitmap, so the name alone is not
  // enough.
  EXPECT_EQ(LookupWindowsFont("Tiny", &file, &header), kErrWindowsFontNotFound);
  EXPECT_EQ(LoadFontFile("Tiny", &file, &header), kErrFontFileNotFound);
  // The stroke font of that name is taken instead.
  std::filesystem::copy_file(std::string(KRPLS_BIN_DIR) + "/" + kDefaultFontName,
                             dirs.InWindows("Tiny.TPF"));
  ASSERT_EQ(LoadFontFile("Tiny", &file, &header), kOk);
  // A stroke font comes with a file, whereas a Windows face leaves it null.
  EXPECT_NE(file, nullptr);
  EXPECT_FALSE(header->flags & kFontWindows);
  EXPECT_EQ(FreeFontRecord(file, header), kOk);
}

TEST(TrueTypeFontTest, ScreenFontsAreNumberedFromFifteenOnce) {
  testkit::PrivateFontConfig fonts;
  engine::ImageHeader header{};
  header.fontDictionary = core::ListCreate();
  auto* builtIn = static_cast<engine::FontDictionaryEntry*>(
      core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
  ASSERT_NE(builtIn, nullptr);
  *builtIn = {};
  // This entry bears the name of an installed face, so the enumeration has to skip that face and
  // leave the entry as it is.
  builtIn->id = 3;
  std::strcpy(builtIn->name, "DejaVu Serif");
  ASSERT_EQ(core::ListAppend(header.fontDictionary, builtIn), kOk);
  ASSERT_EQ(EnumScreenFonts(&header), kOk);
  const size_t count = core::ListCount(header.fontDictionary);
  // The built-in entry is counted too, so more than 3 means that at least three faces were added.
  EXPECT_GT(count, 3u);
  int16_t expected = kFirstScreenFontId;
  bool sawSans = false;
  // The walk starts after the built-in entry: new faces are appended behind it, and their ids rise
  // by one without gaps.
  for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(builtIn)); e;
       e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
    EXPECT_EQ(e->id, expected++);
    EXPECT_STRNE(e->name, "DejaVu Serif");  // already there
    if (std::strcmp(e->name, "DejaVu Sans") == 0) {
      sawSans = true;
      EXPECT_EQ(e->pitchAndFamily, platform::kLogFontVariablePitch);
    }
  }
  EXPECT_TRUE(sawSans);
  // By now each face is in the dictionary by name, so a second run must add nothing.
  ASSERT_EQ(EnumScreenFonts(&header), kOk);
  EXPECT_EQ(core::ListCount(header.fontDictionary), count);
  engine::FreeFontDictionary(&header);
}

}  // namespace
}  // namespace krpls::vector
