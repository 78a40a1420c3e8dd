/*
 * Tests the TIFF scanner in its two modes on files built in memory. Report mode fills a text with
 * every directory it could read, while flavour mode returns a short description of the first
 * directory. Both give their status through an error argument. Many cases feed damaged or
 * oversized files, where the scan must end with a definite error after a bounded amount of work.
 */
#include "dialogs/tiff_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/filter_kit.h"
#include "tests/kit/tiff_kit.h"

namespace krpls {
namespace {

using testkit::Bytes;
using testkit::BuildTiff;
using Entry = testkit::TiffEntry;

// The directory is declared before the path because members are initialised in that order and the
// path is made by the directory. The file lasts as long as this object.
struct TempTiff {
  explicit TempTiff(const Bytes& bytes) : path(dir.WriteFile("report.tif", bytes)) {}
  testkit::TempDir dir;
  std::string path;
};

std::string Report(const Bytes& file, Result* error) {
  TempTiff tiff(file);
  std::string text;
  // In report mode the text goes to the last argument and the returned string stays empty; flavour
  // mode does the reverse.
  EXPECT_EQ(dialogs::DumpTiffTags(tiff.path.c_str(), error, dialogs::kTiffReportMode, &text), "");
  return text;
}

std::string Flavor(const Bytes& file, Result* error = nullptr) {
  TempTiff tiff(file);
  Result local = kOk;
  return dialogs::DumpTiffTags(tiff.path.c_str(), error ? error : &local, dialogs::kTiffFlavorMode, nullptr);
}

std::vector<Entry> Page(uint32_t width) {
  // A RATIONAL counts as one value but is given as two numbers, and the ASCII count of 6 includes
  // the closing NUL. The six entries are the number that the report must state.
  return {{256, 3, 1, {width}}, {257, 3, 1, {20}}, {259, 3, 1, {1}}, {282, 5, 1, {300, 1}},
          {305, 2, 6, {'K', 'r', 'P', 'L', 'S', 0}}, {40000, 4, 1, {7}}};
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping matches are counted as well.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(TiffReport, EveryDirectoryIsReportedInTagOrder) {
  Result error = 1;
  const std::string text = Report(BuildTiff(false, {Page(40), Page(41)}), &error);
  EXPECT_EQ(error, kOk);
  EXPECT_EQ(Count(text, "TIFF Scan of "), 2u);
  EXPECT_EQ(Count(text, "\r\nIntel type"), 2u);
  EXPECT_NE(text.find("\r\nnumber of tags in current IFD:  6"), std::string::npos);
  EXPECT_NE(text.find("\r\nwidth                  tag: 256 type: 3 count: 1  data: 40"), std::string::npos);
  EXPECT_NE(text.find("\r\nwidth                  tag: 256 type: 3 count: 1  data: 41"), std::string::npos);
  // A RATIONAL of one value shows numerator and denominator; ASCII its characters.
  EXPECT_NE(text.find("\r\nXResolution            tag: 282 type: 5 count: 1  data: 300 1"), std::string::npos);
  EXPECT_NE(text.find("\r\nsoftware               tag: 305 type: 2 count: 6  data: KrPLS\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nPrivate Tag            tag: 40000 type: 4 count: 1  data: 7"), std::string::npos);
  // The first hits of these labels lie in the first directory, so their positions show that the
  // lines follow the tag numbers.
  EXPECT_LT(text.find("width "), text.find("Compression "));
  EXPECT_LT(text.find("software "), text.find("Private Tag"));

  const std::string motorola = Report(BuildTiff(true, {Page(300)}), &error);
  EXPECT_EQ(error, kOk);
  EXPECT_NE(motorola.find("\r\nMotorola type"), std::string::npos);
  EXPECT_NE(motorola.find("data: 300"), std::string::npos);
}

TEST(TiffReport, ManyValuesBreakEveryEighth) {
  std::vector<uint32_t> longs;
  // Twenty values give two full lines of eight and a last one with 16 to 19. The list starts on a
  // line of its own.
  for (uint32_t i = 0; i < 20; ++i) longs.push_back(i);
  Result error = 1;
  const std::string text = Report(BuildTiff(false, {{{273, 4, 20, longs}}}), &error);
  ASSERT_EQ(error, kOk);
  EXPECT_NE(text.find(" data: \r\n0\t1\t2\t3\t4\t5\t6\t7\t\r\n8\t9\t10\t11\t12\t13\t14\t15\t\r\n16\t17\t18\t19\t"),
            std::string::npos);
}

TEST(TiffReport, DamagedFilesEndTheScanWithTheirLine) {
  const std::string corrupted = "\r\nnext Image File Directory corrupted";
  struct Case {
    const char* name;
    Bytes file;
    Result error;
    size_t reports;
    bool corruptedLine;
  };
  Bytes cut = BuildTiff(false, {Page(40), Page(41)});
  cut.resize(cut.size() - 40);  // the second directory's values are cut off
  Bytes manyEntries = BuildTiff(false, {Page(40)});
  // The header takes eight bytes, so bytes 8 and 9 are the entry count of the first directory.
  manyEntries[8] = 0xFF, manyEntries[9] = 0xFF;  // 65535 entries in a small file
  // The last argument of BuildTiff replaces the link to the next directory: {-1, 8} keeps the
  // first link and points the second back to offset 8. Both directories are reported before the
  // loop is noticed, and a loop ends the scan without an error. A directory that cannot be read
  // whole adds no report, so cutting the second one leaves a count of 1.
  const Case cases[] = {
      {"not a TIFF file", testkit::ByteFixture().Text("GIF89a").bytes(), kErrSourceFlavor, 0, false},
      {"another version", testkit::ByteFixture().Text("II").U16Le(43).U32Le(8).bytes(), kErrSourceFlavor, 0, false},
      {"an empty file", {}, kErrEndOfFile, 0, false},
      {"a chain that loops back", BuildTiff(false, {Page(40), Page(41)}, {-1, 8}), kOk, 2, true},
      {"a directory that points to itself", BuildTiff(false, {Page(40)}, {8}), kOk, 1, true},
      {"a directory past the end", BuildTiff(false, {Page(40)}, {1000000}), kErrSeek, 1, true},
      {"values cut short", cut, kErrEndOfFile, 1, false},
      {"more entries than the file holds", manyEntries, kErrEndOfFile, 0, false},
      {"values at an offset past the end", BuildTiff(false, {{{270, 2, 100, {}, 0x7FFFFFF0}}}), kErrSeek, 0, false},
      {"a count of four billion", BuildTiff(false, {{{273, 4, 0xFFFFFFFF, {}, 8}}}), kErrEndOfFile, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result error = 1;
    const std::string text = Report(c.file, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Count(text, "TIFF Scan of "), c.reports);
    // The line about a corrupted directory belongs to bad links alone; files that are cut short
    // must not show it.
    EXPECT_EQ(text.find(corrupted) != std::string::npos, c.corruptedLine);
  }
}

TEST(TiffReport, AnEntryShowsAFixedNumberOfValues) {
  // A type whose values are not read, with a count of four billion: shown, not listed whole.
  Result error = 1;
  const std::string text = Report(BuildTiff(false, {{{40001, 7, 0xFFFFFFFF, {}, 8}}}), &error);
  ASSERT_EQ(error, kOk);
  // The values of this type appear as zeros. The listing stops after 1024 of them, and 4294967295
  // minus 1024 gives the 4294966271 named in the closing line.
  EXPECT_EQ(Count(text, "0\t"), 1024u);
  EXPECT_NE(text.find("\r\n... 4294966271 more values not shown"), std::string::npos);
}

TEST(TiffReport, AFileOfManyLargeEntriesIsReadInBoundedWork) {
  // 60,000 entries each claiming a million LONGs at the same place: the scan stops once it
  // has read its share of values instead of reading (and keeping) gigabytes.
  std::vector<Entry> many(60000, Entry{40000, 4, 1000000, {}, 8});
  Bytes file = BuildTiff(false, {many});
  // A million LONGs take 4,000,000 bytes, so every entry's values lie inside the file. The error
  // must then come from the limit on work and not from the end of the file.
  file.resize(file.size() + 4200000, 0);  // room for a million LONGs
  Result error = 1;
  const std::string text = Report(file, &error);
  EXPECT_EQ(error, kErrSourceCorrupt);
  EXPECT_LT(text.size(), size_t{1} << 20);
}

TEST(TiffReport, ErrorTexts) {
  struct Case {
    Result code;
    const char* text;
  } const cases[] = {
      {-1003, "\r\nGeneric Error: -1003"},
      {-256, "\r\nEnd of file encountered"},
      {-202, "\r\nFile or path not found"},
      {-1006, "\r\nOut of memory"},
  };
  for (const Case& c : cases) {
    // The text starts with "x" to show that GetErrorText appends and does not overwrite. A code
    // without a text of its own, such as -1003, is shown by its number.
    std::string text = "x";
    dialogs::GetErrorText(c.code, &text);
    EXPECT_EQ(text, std::string("x") + c.text) << c.code;
  }
  // The error starts as success here, so the call must overwrite it for the missing file.
  Result error = 0;
  testkit::TempDir dir;
  EXPECT_EQ(dialogs::DumpTiffTags(dir.Path("missing.tif").c_str(), &error, dialogs::kTiffReportMode, nullptr), "");
  EXPECT_EQ(error, kErrFileNotFound);
}

// Entries are given out of order in some samples, and carried tags come out sorted. In the RGB
// sample three components of 8 bits give the 24 in M24R1; tag 259 is absent, so it is listed as
// -259 and compression counts as 1. Tags such as 262 and 282 show up when absent but are not
// carried when present, and 273 is carried with one value but not with two.
TEST(TiffFlavor, SampleFilesGiveTheirFlavours) {
  struct Case {
    const char* name;
    bool motorola;
    std::vector<Entry> entries;
    std::string flavor;
  } const cases[] = {
      {"a fax sample in Intel order",
       false,
       {{258, 3, 1, {1}}, {277, 3, 1, {1}}, {259, 3, 1, {3}}, {284, 3, 1, {1}}, {296, 3, 1, {2}}, {273, 4, 1, {500}},
        {256, 3, 1, {1728}}},
       "I1F3-254-262-282-283-266-292-297+258,3,1,1+259,3,1,3+273,4,1,500+277,3,1,1+284,3,1,1+296,3,1,2"},
      {"an RGB sample",
       true,
       {{254, 4, 1, {0}}, {258, 3, 3, {8, 8, 8}}, {277, 3, 1, {3}}, {262, 3, 1, {2}}, {282, 5, 1, {72, 1}},
        {283, 5, 1, {72, 1}}, {273, 4, 2, {500, 900}}},
       "M24R1-259-284-296+254,4,1,0+258,3,3,8,8,8+277,3,1,3"},
      {"a 4-bit palette sample",
       false,
       {{254, 4, 1, {0}}, {258, 3, 1, {4}}, {259, 3, 1, {32773}}, {262, 3, 1, {3}}, {277, 3, 1, {1}},
        {282, 5, 1, {300, 1}}, {283, 5, 1, {300, 1}}, {284, 3, 1, {1}}, {296, 3, 1, {2}},
        {320, 3, 48, std::vector<uint32_t>(48, 65535)}},
       "I4P32773+254,4,1,0+258,3,1,4+259,3,1,32773+277,3,1,1+284,3,1,1+296,3,1,2"},
      {"a description holding a NUL, a range of 12 values and a grey class",
       false,
       {{255, 3, 1, {1}}, {258, 3, 1, {2}}, {262, 3, 1, {1}}, {270, 2, 4, {'a', 0, 'b', 0}}, {281, 3, 1, {12}},
        {277, 3, 1, {1}}, {282, 5, 1, {300, 1}}, {283, 5, 1, {300, 1}}, {284, 3, 1, {1}}, {296, 3, 1, {2}},
        {259, 3, 1, {1}}},
       "I4G1-254+255,3,1,1+258,3,1,2+259,3,1,1+270,2,4,a\xFF" "b\xFF+277,3,1,1+281,3,1,12+284,3,1,1+296,3,1,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result error = 1;
    EXPECT_EQ(Flavor(BuildTiff(c.motorola, {c.entries}), &error), c.flavor);
    EXPECT_EQ(error, kOk);
  }
}

TEST(TiffFlavor, TextsTheFlavourCannotCarryStayOut) {
  // A ';' would end the writer's entry early and a line break would not survive the
  // settings file: such a description is left out; other texts go in.
  Result error = 1;
  // The closing NUL of a text is written as the byte 0xFF, which is why the accepted "ok" ends in
  // one.
  const std::string flavor = Flavor(BuildTiff(false, {{{258, 3, 1, {8}},
                                                        {270, 2, 4, {'a', ';', 'b', 0}},
                                                        {305, 2, 3, {'o', 'k', 0}}}}),
                                    &error);
  EXPECT_EQ(error, kOk);
  EXPECT_EQ(flavor.find("+270,"), std::string::npos) << flavor;
  EXPECT_NE(flavor.find("+305,2,3,ok\xFF"), std::string::npos) << flavor;
}

TEST(TiffFlavor, OnlyTheFirstDirectoryAndOnlyTiffFiles) {
  Result error = 1;
  // The second directory has 1 bit per sample, so the 8 in the result can come from the first
  // alone.
  EXPECT_EQ(Flavor(BuildTiff(false, {{{258, 3, 1, {8}}}, {{258, 3, 1, {1}}}}), &error),
            "I8G1-254-259-262-277-282-283-284-296+258,3,1,8");
  // A file of another kind gives an empty flavour, and the error tells this apart from a sample
  // that was read.
  EXPECT_EQ(Flavor(testkit::ByteFixture().Text("BM").Fill(0, 30).bytes(), &error), "");
  EXPECT_EQ(error, kErrSourceFlavor);
  // An entry too large to turn into a flavour is refused, not built in gigabytes.
  EXPECT_EQ(Flavor(BuildTiff(false, {{{305, 7, 0xFFFFFFFF, {}, 8}}}), &error), "");
  EXPECT_EQ(error, kErrSourceCorrupt);
}

}  // namespace
}  // namespace krpls
