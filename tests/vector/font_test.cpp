/*
 * Tests finding, loading and measuring stroke font files. The helpers at the top build a header
 * item and a width item byte by byte and write them as an indexed file, which the FontSearchTest
 * cases place in one of two temporary directories and then look up by name. The DefaultFont cases
 * instead set the program's own search path and load the fonts that lie beside it. A successful
 * load yields a file and a header, which go back together through FreeFontRecord.
 */
#include "vector/fonts/tpf_font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "platform/font_provider.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"

namespace krpls::vector {
namespace {

using testkit::Bytes;

// Six 16-bit little-endian fields make 12 bytes, with ascent fixed at 9 and capTop at 8;
// kFontHasPageSize adds two 32-bit page sides for 20. A nonzero keep cuts the item to that many
// bytes to make a damaged header, while 0 leaves it whole.
Bytes HeaderItem(uint16_t flags, int16_t width, int16_t height, uint16_t glyphs,
                 size_t keep = 0) {
  Bytes bytes;
  core::ByteWriter writer(bytes);
  writer.PutU16Le(flags);
  writer.PutU16Le(static_cast<uint16_t>(width));
  writer.PutU16Le(static_cast<uint16_t>(height));
  writer.PutU16Le(9);
  writer.PutU16Le(8);
  writer.PutU16Le(glyphs);
  if (flags & kFontHasPageSize) {
    writer.PutU32Le(2550);
    writer.PutU32Le(3300);
  }
  if (keep) bytes.resize(keep);
  return bytes;
}

// Four bytes per glyph, code then advance, in the order given; nothing is sorted here, so callers
// list the codes in ascending order.
Bytes WidthItem(const std::vector<GlyphEntry>& entries) {
  Bytes bytes;
  core::ByteWriter writer(bytes);
  for (const GlyphEntry& e : entries) {
    writer.PutU16Le(e.code);
    writer.PutU16Le(static_cast<uint16_t>(e.advance));
  }
  return bytes;
}

// The ASSERT macros need a void function, and a failure returns from this helper only, not from
// the calling test. Empty widths leave the width item out altogether, which is how the missing
// table case is made. The fault cases write the same path again and again, so creating must
// replace what an earlier case left.
void WriteFont(const std::string& path, const Bytes& header, const Bytes& widths) {
  core::IFile* file = nullptr;
  ASSERT_EQ(core::OpenIndexedFileByName(&file, path.c_str(),
                                        core::kStreamWrite | core::kStreamCreate,
                                        core::kIFileTypeFont),
            kOk);
  ASSERT_EQ(core::WriteIndexedItem(file, header.data(), header.size(), kFontHeaderItem),
            header.size());
  if (!widths.empty()) {
    ASSERT_EQ(core::WriteIndexedItem(file, widths.data(), widths.size(), kFontWidthItem),
              widths.size());
  }
  ASSERT_EQ(core::CloseIndexedFileAndStream(file), kOk);
}

// Code 33 stands at index 33 - 32 = 1, where a table without gaps from the space would have it. 65
// and 200 come after a gap, at indexes 2 and 3, so their position does not follow from the code.
const std::vector<GlyphEntry> kWidths = {{32, 5}, {33, 6}, {65, 11}, {200, 13}};

// The Windows directory and the program's directory are two temp folders.
class FontSearchTest : public ::testing::Test {
 protected:
  std::string InWindows(const char* name) const { return dirs_.InWindows(name); }
  std::string InProgram(const char* name) const { return dirs_.InProgram(name); }

  testkit::ScopedFontDirectories dirs_;
};

TEST_F(FontSearchTest, NamesAreLookedForInTheWindowsDirectoryFirst) {
  WriteFont(InProgram("SCRIPT.TPF"), HeaderItem(0, 10, 16, 4), WidthItem(kWidths));
  std::string path;
  ASSERT_EQ(SearchFontFile(&path, "SCRIPT"), kOk);
  EXPECT_EQ(path, InProgram("SCRIPT.TPF"));
  // The copy in the program's directory stays, so the second search finds both files and its
  // answer shows which directory wins.
  WriteFont(InWindows("SCRIPT.TPF"), HeaderItem(0, 10, 16, 4), WidthItem(kWidths));
  ASSERT_EQ(SearchFontFile(&path, "SCRIPT"), kOk);
  EXPECT_EQ(path, InWindows("SCRIPT.TPF"));
  // A directory that does not hold it falls back to the base name.
  ASSERT_EQ(SearchFontFile(&path, "D:\\FONTS\\SCRIPT"), kOk);
  EXPECT_EQ(path, InWindows("SCRIPT.TPF"));
  // A name that exists as written is taken as it is; another extension is kept.
  WriteFont(InProgram("ROMAN.FNT"), HeaderItem(0, 10, 16, 4), WidthItem(kWidths));
  ASSERT_EQ(SearchFontFile(&path, InProgram("ROMAN.FNT").c_str()), kOk);
  EXPECT_EQ(path, InProgram("ROMAN.FNT"));
  ASSERT_EQ(SearchFontFile(&path, "ROMAN.FNT"), kOk);
  EXPECT_EQ(path, InProgram("ROMAN.FNT"));
  // Finding nothing leaves the place in the program's directory where it may be made.
  EXPECT_EQ(SearchFontFile(&path, "GOTHIC"), kErrFontFileNotFound);
  EXPECT_EQ(path, InProgram("GOTHIC.TPF"));
}

TEST_F(FontSearchTest, HeadersAndTheirFaults) {
  struct Case {
    const char* label;
    Bytes header;
    Bytes widths;
    Result result;
  };
  // Each faulty row breaks one thing. A header kept to 11 bytes is one short of the 12 needed, and
  // one kept to 16 has the page size flag but half of the 8 bytes that go with it. A count of 5
  // glyphs asks for 20 bytes of widths where the table has 16.
  const Case cases[] = {
      {"12-byte header", HeaderItem(0, 10, 16, 4), WidthItem(kWidths), kOk},
      {"20-byte header", HeaderItem(kFontHasPageSize, 10, 16, 4), WidthItem(kWidths), kOk},
      {"short header", HeaderItem(0, 10, 16, 4, 11), WidthItem(kWidths), kErrBadFontFile},
      {"extension cut short", HeaderItem(kFontHasPageSize, 10, 16, 4, 16), WidthItem(kWidths),
       kErrBadFontFile},
      {"no glyphs", HeaderItem(0, 10, 16, 0), WidthItem(kWidths), kErrSoftFontsEmpty},
      {"width table short", HeaderItem(0, 10, 16, 5), WidthItem(kWidths), kErrBadFontFile},
      {"no width table", HeaderItem(0, 10, 16, 4), {}, kErrBadFontFile},
      {"cell of no width", HeaderItem(0, 0, 16, 4), WidthItem(kWidths), kErrBadFontFile},
      {"cell of negative height", HeaderItem(0, 10, -16, 4), WidthItem(kWidths), kErrBadFontFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFont(InWindows("CASE.TPF"), c.header, c.widths);
    TpfFontFile* file = nullptr;
    FontHeader* header = nullptr;
    ASSERT_EQ(LoadFontFile("CASE", &file, &header), c.result);
    if (c.result == kErrSoftFontsEmpty) {
      // As a soft font: no font, and no error.
      EXPECT_EQ(LoadSoftFontFile("CASE", &file, &header), kOk);
    }
    // A load that gives no font leaves both pointers null, so there is nothing to free. This also
    // holds after the soft font call above, although that one returns kOk.
    if (c.result != kOk) {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(header, nullptr);
      continue;
    }
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->designWidth, 10);
    EXPECT_EQ(header->designHeight, 16);
    EXPECT_EQ(header->ascent, 9);
    EXPECT_EQ(header->capTop, 8);
    EXPECT_EQ(header->glyphCount, 4);
    // Without the flag the file carries no page size and the loaded header reads 0, which marks a
    // stroke font.
    EXPECT_EQ(header->pageWidth, (header->flags & kFontHasPageSize) ? 2550 : 0);
    EXPECT_EQ(FreeFontRecord(file, header), kOk);
  }
  TpfFontFile* file = nullptr;
  FontHeader* header = nullptr;
  EXPECT_EQ(LoadFontFile("MISSING", &file, &header), kErrFontFileNotFound);
  // Null pointers are accepted, so a caller may free after a load without first asking whether it
  // gave a font.
  EXPECT_EQ(FreeFontRecord(nullptr, nullptr), kOk);
}

TEST_F(FontSearchTest, AdvancesFromTheDirectEntryOrTheSearch) {
  WriteFont(InWindows("W.TPF"), HeaderItem(0, 10, 16, 4), WidthItem(kWidths));
  TpfFontFile* file = nullptr;
  FontHeader* header = nullptr;
  ASSERT_EQ(LoadFontFile("W", &file, &header), kOk);
  EXPECT_EQ(GetCharAdvance(33, *header), 6);   // direct
  EXPECT_EQ(GetCharAdvance(65, *header), 11);  // searched
  EXPECT_EQ(GetCharAdvance(200, *header), 13);
  // A code the table lacks has advance 0; only the space, tested below, gets a substitute.
  EXPECT_EQ(GetCharAdvance(66, *header), 0);
  EXPECT_EQ(FreeFontRecord(file, header), kOk);

  // Neither entry is code 32, so the space borrows the 7 of the first entry, code 65.
  WriteFont(InWindows("NOSPACE.TPF"), HeaderItem(0, 10, 16, 2), WidthItem({{65, 7}, {66, 8}}));
  ASSERT_EQ(LoadFontFile("NOSPACE", &file, &header), kOk);
  EXPECT_EQ(GetCharAdvance(32, *header), 7) << "a missing space takes the first advance";
  EXPECT_EQ(FreeFontRecord(file, header), kOk);
}

// A stroke font named by its file is loaded without reading the installed faces (and
// fontconfig's configuration); a plain face name still asks for them first.
TEST(DefaultFont, AStrokeFontFileNameReadsNoFontConfiguration) {
  testkit::UseProgramSearchPath();
  // Earlier tests in the same process may already have read the configuration, so it is reset
  // before the first load; otherwise the check for false could fail without this load being the
  // cause.
  platform::ReloadFontConfiguration();
  TpfFontFile* file = nullptr;
  FontHeader* header = nullptr;
  ASSERT_EQ(LoadFontFile("default.tpf", &file, &header), kOk);
  EXPECT_EQ(FreeFontRecord(file, header), kOk);
  // Must be checked before the plain name is loaded, as that load is expected to turn the answer
  // to true.
  EXPECT_FALSE(platform::FontConfigurationRead());
  (void)LoadFontFile("DEFAULT", &file, &header);
  EXPECT_EQ(FreeFontRecord(file, header), kOk);
  EXPECT_TRUE(platform::FontConfigurationRead());
}

TEST(DefaultFont, TheGeneratedFileLoadsBesideTheProgram) {
  testkit::UseProgramSearchPath();
  TpfFontFile* file = nullptr;
  FontHeader* header = nullptr;
  ASSERT_EQ(LoadFontFile(kDefaultFontName, &file, &header), kOk);
  // 95 is the number of codes from 32 to 126, the printable ASCII range that the loop below walks.
  EXPECT_EQ(header->glyphCount, 95);
  EXPECT_GT(header->designWidth, 0);
  EXPECT_GT(header->designHeight, header->ascent);
  EXPECT_LE(header->capTop, header->ascent);
  for (uint16_t code = 32; code < 127; ++code) EXPECT_GT(GetCharAdvance(code, *header), 0) << code;
  // Each glyph is a run of MoveTo and LineTo records ended by End.
  core::OpFile* glyphs = core::OpenIndexedFileOpFile(file);
  ASSERT_NE(glyphs, nullptr);
  const core::IFileEntry* entry = core::FindIndexedEntry(file, GlyphItemId('A'));
  ASSERT_NE(entry, nullptr);
  // The glyph's records are read from the file's own operator stream, which has to be moved to the
  // item's offset first.
  ASSERT_EQ(core::OpFileSeek(glyphs, entry->offset), kOk);
  std::vector<uint16_t> ops;
  // A null item ends the loop both at the End record and on a failure, so the error is asked for
  // afterwards to tell the two apart. Each item is freed once its operator and length are noted.
  while (void* item = core::OpFileReadItem(glyphs)) {
    ops.push_back(core::OpFileItemOperator(item));
    EXPECT_EQ(core::OpFileItemLength(item), 4);
    EXPECT_EQ(core::OpFileFreeItem(item), kOk);
  }
  EXPECT_EQ(core::OpFileGetError(glyphs), kOk);
  // 'A' is two strokes: a move and two lines, then a second move and one line. The End record is
  // not among the items returned.
  EXPECT_EQ(ops, (std::vector<uint16_t>{1, 2, 2, 1, 2}));
  // The stream reads from the font file, so it is released before the file is.
  core::FreeIndexedFileOpFile(glyphs);
  EXPECT_EQ(FreeFontRecord(file, header), kOk);
}

// The plotter's standard and alternate character sets are stroke fonts that come with
// the program: found beside it, an HP-GL plot never searches the whole path for them.
TEST(DefaultFont, APlottersCharacterSetsLieBesideTheProgram) {
  testkit::UseProgramSearchPath();
  for (const char* name : {"STANDARD", "ALTERNATE"}) {
    SCOPED_TRACE(name);
    std::string path;
    ASSERT_EQ(SearchFontFile(&path, name), kOk);
    // The directory is joined to the name without a separator, so FontProgramDirectory must return
    // one at its end.
    EXPECT_EQ(path, FontProgramDirectory() + name + ".TPF");
    TpfFontFile* file = nullptr;
    FontHeader* header = nullptr;
    ASSERT_EQ(LoadStrokeFontFile(name, &file, &header), kOk);
    EXPECT_EQ(header->glyphCount, 95);
    EXPECT_EQ(FreeFontRecord(file, header), kOk);
  }
}

}  // namespace
}  // namespace krpls::vector
