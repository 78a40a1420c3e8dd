/*
 * Runs the TXT reader and the text writer through the test kit and checks what comes out. Reader
 * tests go through ReadText, which turns the drawing items into "op N: ..." strings and cuts off
 * the fixed opening, and they compare positions worked out from DefaultCell, so the expected
 * numbers follow the loaded font. Writer tests mostly go through Write, which opens an export by
 * hand, pushes items, closes it and returns the text and the fonts. The closing tests render whole
 * files and measure the dark pixels.
 */
#include "formats/page/text_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/list.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"
#include "vector/fonts/tpf_font.h"
#include "vector/fonts/truetype_font.h"

namespace krpls {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::FilterTestEnv;
using Lines = std::vector<std::string>;

// The view carries its own length, so a std::string with a NUL inside arrives whole, while a plain
// literal ends at its first NUL.
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

Lines Describe(const std::vector<testkit::Item>& items) { return testkit::DescribeItems(items); }

// The cell and advances of the default font, as the reader sizes them: a cell 50 dots
// high.
struct Cell {
  int32_t width = 0;
  int32_t space = 0;  // advance of a space and of the letters the tests use
  // The cast to uint8_t matters where char is signed: a byte such as 0xE9 would otherwise index
  // before the start of the table.
  int32_t Advance(std::string_view text) const {
    int32_t sum = 0;
    for (char c : text) sum += advances[static_cast<uint8_t>(c)];
    return sum;
  }
  int32_t advances[256] = {};
};

// If the font does not load, the failure is recorded and an all-zero cell comes back, so callers
// go on with widths of 0.
Cell DefaultCell() {
  Cell cell;
  vector::TpfFontFile* file = nullptr;
  vector::FontHeader* font = nullptr;
  EXPECT_EQ(vector::LoadFontFile("DEFAULT", &file, &font), kOk);
  if (!font) return cell;
  // Multiplies before dividing, since designWidth / designHeight alone would truncate. A design of
  // 600 by 1000 gives 600 * 50 / 1000 = 30 dots.
  cell.width = font->designWidth * 50 / font->designHeight;
  for (int c = 0; c < 256; ++c) {
    // Advances are scaled by the cell width already cut to whole dots, not by the design height,
    // so that rounding carries into each one. With a cell of 30 for 600 units, an advance of 500
    // becomes 500 * 30 / 600 = 25.
    cell.advances[c] = vector::GetCharAdvance(static_cast<uint16_t>(c), *font) * cell.width / font->designWidth;
  }
  cell.space = cell.advances[' '];
  (void)vector::FreeFontRecord(file, font);
  return cell;
}

// What one reader run gave. The items stay empty when the opening is not the expected one, while
// out still holds the full list.
struct Read {
  Result result = kOk;
  testkit::ReadResult out;
  Lines items;  // after the four opening items
};

// The third and fourth opening items, which are the same in every run. The two before them are
// checked by OpensWithFontCellAndPen, as the second depends on the font.
const Lines kOpeningTail{"op 26: 0", "op 16: 1"};

// Does not check the result itself, so each test has to look at it before trusting the items.
Read ReadText(FilterTestEnv& env, const Bytes& file, const testkit::ReadOptions& options = {}) {
  Read r;
  r.result = testkit::RunReader(env, "TXT", testkit::BytesInput(file, "notes.txt"), &r.out, options);
  const Lines all = Describe(r.out.items);
  // The size is tested first because the iterators up to begin() + 4 are valid only with four
  // items or more.
  if (all.size() >= 4 && Lines(all.begin() + 2, all.begin() + 4) == kOpeningTail) {
    r.items.assign(all.begin() + 4, all.end());
  }
  return r;
}

// The item for a move to a position. The first line lies at y = 50, one cell height down, and each
// further line adds 50.
std::string Move(int32_t x, int32_t y) { return "op 1: " + std::to_string(x) + " " + std::to_string(y); }

TEST(TextReader, OpensWithFontCellAndPen) {
  FilterTestEnv env;
  const Cell cell = DefaultCell();
  const Read r = ReadText(env, B("Hi"));
  ASSERT_EQ(r.result, kOk);
  // Described again from the raw result, because ReadText has already cut these opening items from
  // r.items.
  const Lines all = Describe(r.out.items);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], "op 15: -1");
  EXPECT_EQ(all[1], "op 8: " + std::to_string(cell.width) + " 50");
  EXPECT_EQ(r.items, (Lines{Move(0, 50), "op 14: Hi"}));
  EXPECT_EQ(r.out.fonts, (std::vector<std::pair<int16_t, std::string>>{{-1, "DEFAULT"}}));
  // Ink on paper: the text is drawn with the pen that is black.
  EXPECT_EQ(r.out.blackIndex, 1);
  EXPECT_EQ(r.out.whiteIndex, 0);
  EXPECT_EQ(r.out.pitchX, 846);
  EXPECT_TRUE(r.out.flags & engine::kHeaderVector);
}

TEST(TextReader, ControlCharactersPlaceTheRuns) {
  FilterTestEnv env;
  const Cell cell = DefaultCell();
  ASSERT_GT(cell.space, 0);
  const int32_t ab = cell.Advance("AB");
  struct Case {
    const char* name;
    // A std::string and not a char pointer, so that the NUL case can hold all three bytes.
    // Literals with a hex escape are split before a letter such as B or C, which would otherwise
    // be read as another hex digit.
    std::string text;
    Lines items;
  } const cases[] = {
      {"CR LF starts the next line", "AB\r\nCD", {Move(0, 50), "op 14: AB", Move(0, 100), "op 14: CD"}},
      {"LF alone starts the next line too", "AB\nCD", {Move(0, 50), "op 14: AB", Move(0, 100), "op 14: CD"}},
      {"CR alone returns on the same line", "AB\rCD", {Move(0, 50), "op 14: AB", Move(0, 50), "op 14: CD"}},
      {"HT is eight spaces", "A\tB", {Move(0, 50), "op 14: A        B"}},
      {"BS near the left edge goes back to it", "AB\bC", {Move(0, 50), "op 14: AB", Move(0, 50), "op 14: C"}},
      {"SUB ends the text", "AB\x1A" "CD", {Move(0, 50), "op 14: AB"}},
      {"other control characters are printed", "A\x01" "B", {Move(0, 50), "op 14: A\x01" "B"}},
      {"NUL bytes are dropped", std::string("A\0B", 3), {Move(0, 50), "op 14: AB"}},
      {"a second run starts where the first ended", "AB\bC\bD", {Move(0, 50), "op 14: AB", Move(0, 50), "op 14: C",
                                                                   Move(0, 50), "op 14: D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadText(env, B(c.text));
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(r.items, c.items);
  }
  (void)ab;
}

TEST(TextReader, BackspaceStepsBackOneSpaceAwayFromTheEdge) {
  FilterTestEnv env;
  const Cell cell = DefaultCell();
  const std::string line(20, 'M');
  const int32_t width = cell.Advance(line);
  // A backspace near the left edge goes back to 0, as the "AB" case of the previous test shows.
  // The line must be long enough for the step back to land well away from there.
  ASSERT_GE(width - cell.space, 150);
  const Read r = ReadText(env, B(line + "\b_"));
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.items, (Lines{Move(0, 50), "op 14: " + line, Move(width - cell.space, 50), "op 14: _"}));
}

TEST(TextReader, PageSizeFollowsTheText) {
  FilterTestEnv env;
  const Cell cell = DefaultCell();
  struct Case {
    const char* name;
    std::string text;
    std::vector<core::TagAssignment> settings;
    // The text width plus a fortieth of it, rounded to nearest: 100 dots give 100 + 120 / 40 =
    // 103. A page break replaces this with the full page of 2550 by 3300.
    int32_t width;
    // 50 for each line plus 100, so three lines give 250 and "Hello\n", which counts as two, gives
    // 200. Without the margin the addition is 50, so one line gives 100.
    int32_t height;
  };
  const int32_t hello = cell.Advance("Hello");
  const int32_t longer = cell.Advance("Hello, world");
  const Case cases[] = {
      {"one line", "Hello", {}, hello + (hello + 20) / 40, 150},
      {"the widest line counts", "Hello\r\nHello, world\r\nHello", {}, longer + (longer + 20) / 40, 250},
      {"a closing line feed is a line", "Hello\n", {}, hello + (hello + 20) / 40, 200},
      {"without the margin", "Hello", {{formats::kTextNoMarginOption, "ON"}}, hello + (hello + 20) / 40, 100},
      {"a page break keeps the page", "Hello\fWorld", {}, 2550, 3300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own environment, so the no-margin setting of one does not reach the next.
    FilterTestEnv local;
    for (const core::TagAssignment& s : c.settings) local.Set(s.key.c_str(), s.value.c_str());
    const Read r = ReadText(local, B(c.text));
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(r.out.image.width, c.width);
    EXPECT_EQ(r.out.image.height, c.height);
  }
}

TEST(TextReader, NoMarginStartsTheFirstRunIn) {
  FilterTestEnv env;
  env.Set(formats::kTextNoMarginOption, "ON");
  const Read r = ReadText(env, B("A\r\nB"));
  ASSERT_EQ(r.result, kOk);
  // The first run is moved in by 25, but the second line starts at 0 again, and the heights are
  // the same as with the margin.
  EXPECT_EQ(r.items, (Lines{Move(25, 50), "op 14: A", Move(0, 100), "op 14: B"}));
}

// The index of the first page break among the items, or -1.
int FirstBreak(const Lines& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test. The colon keeps longer op numbers out.
    if (items[i].rfind("op 22:", 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

TEST(TextReader, PageBreaks) {
  const Cell cell = DefaultCell();
  const std::string cellItem = "op 8: " + std::to_string(cell.width) + " 50";
  // A break is followed by the font and cell items again, so every page sets up its own text
  // state.
  const Lines breakItems{"op 22: 2550 3300 0 0", "op 15: -1", cellItem};
  std::string lines61, lines62;
  for (int i = 0; i < 61; ++i) lines61 += "x\n";
  lines62 = lines61 + "x\n";
  struct Case {
    const char* name;
    std::string text;
    // Turning control characters off silences FF just until the first automatic break. The last
    // case therefore counts 2: one from the 62nd line feed and one from the FF after it.
    bool controlsOff;
    int breaks;
  } const cases[] = {
      {"FF breaks the page", "a\fb", false, 1},
      {"61 line feeds stay on the page", lines61 + "y", false, 0},
      {"the 62nd line feed breaks it", lines62 + "y", false, 1},
      {"with control characters off FF is ignored", "a\fb", true, 0},
      {"after the first automatic break FF breaks pages", lines62 + "a\fb", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterTestEnv env;
    if (c.controlsOff) env.Set(formats::kTextControlCharsOption, "OFF");
    const Read r = ReadText(env, B(c.text));
    ASSERT_EQ(r.result, kOk);
    int breaks = 0;
    for (size_t i = 0; i < r.items.size(); ++i) {
      if (r.items[i].rfind("op 22:", 0) != 0) continue;
      ++breaks;
      // Guards the range taken below: a break with fewer than two items after it would run past
      // the end.
      ASSERT_LE(i + 3, r.items.size());
      EXPECT_EQ(Lines(r.items.begin() + long(i), r.items.begin() + long(i) + 3), breakItems);
    }
    EXPECT_EQ(breaks, c.breaks);
  }
}

TEST(TextReader, TheNextPageStartsAtTheTop) {
  FilterTestEnv env;
  const Read r = ReadText(env, B("a\r\nb\fc"));
  ASSERT_EQ(r.result, kOk);
  const int at = FirstBreak(r.items);
  // FirstBreak gives -1 when there is none, and the offset below would then point at unrelated
  // items.
  ASSERT_GE(at, 0);
  // Skips the break and the two setup items after it. The text before the break had reached y =
  // 100, and the new page starts again at 50.
  EXPECT_EQ(Lines(r.items.begin() + at + 3, r.items.end()), (Lines{Move(0, 50), "op 14: c"}));
}

TEST(TextReader, ControlCharactersOffDropsThem) {
  FilterTestEnv env;
  env.Set(formats::kTextControlCharsOption, "OFF");
  // 0x01 and 0x1B vanish here, although 0x01 is printed when control characters are on. The tab
  // still becomes eight spaces.
  const Read r = ReadText(env, B("A\x01\x1B" "B\tC"));
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.items, (Lines{Move(0, 50), "op 14: AB        C"}));
}

TEST(TextReader, LongLinesComeInPieces) {
  FilterTestEnv env;
  const Read r = ReadText(env, Bytes(10000, 'W'));
  ASSERT_EQ(r.result, kOk);
  size_t characters = 0;
  for (const std::string& line : r.items) {
    // 7 is the length of the "op 14: " prefix. Adding up the pieces shows that no character is
    // lost or repeated in number, wherever the reader cuts the line.
    if (line.rfind("op 14: ", 0) == 0) characters += line.size() - 7;
  }
  EXPECT_EQ(characters, 10000u);
  // The page is held at the 16-bit edge.
  EXPECT_EQ(r.out.image.width, 0x7FFF);
}

TEST(TextReader, Failures) {
  {
    FilterTestEnv env;
    env.Set(formats::kTextFontOption, "NO_SUCH_FONT_ANYWHERE");
    testkit::ReadResult out;
    // A font named in the settings but not found ends the run with an error; the reader does not
    // fall back to DEFAULT.
    EXPECT_EQ(testkit::RunReader(env, "TXT", testkit::BytesInput(B("abc")), &out), kErrFontFileNotFound);
  }
  {
    FilterTestEnv env;
    testkit::ReadOptions options;
    options.abortAfterPolls = 0;
    testkit::ReadResult out;
    // A stop by the user comes back as its own result, not as a success with part of the text.
    EXPECT_EQ(testkit::RunReader(env, "TXT", testkit::BytesInput(B("abc\r\ndef")), &out, options), kErrUserAbort);
  }
}

// --- Writer ---

struct Written {
  std::string text;
  std::vector<std::pair<int16_t, std::string>> fonts;  // the destination's dictionary
};

// Copies ids and names in list order, so the result stays usable after the dictionary is freed.
std::vector<std::pair<int16_t, std::string>> FontsOf(const core::List* dictionary) {
  std::vector<std::pair<int16_t, std::string>> fonts;
  for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(dictionary)); e;
       e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
    fonts.emplace_back(e->id, e->name);
  }
  return fonts;
}

// What the source side of an export offers before it is opened. The put-off flag has an effect
// only when fonts is not empty, because Write looks at it inside that branch.
struct Source {
  std::vector<std::pair<int16_t, std::string>> fonts;
  std::vector<engine::DeclaredOp> declared;  // terminated here
  bool installedFacesPutOff = false;         // as a metafile reader leaves them
};

// Runs one export from Open to Close. `expected` applies to pushing the items alone; Open and
// Close must succeed even when the write limit makes the pushing fail.
Written Write(FilterTestEnv& env, const Source& source, const testkit::OpStream& stream,
              Result expected = kOk, size_t writeLimit = SIZE_MAX) {
  testkit::HandExport out(env, formats::textWriterDriver, "TST", "TXT", engine::kDefaultPitch, writeLimit);
  Written w;
  // With no fonts the source dictionary is left as the export made it, which is how the tests
  // reach the writer's own default entry.
  if (!source.fonts.empty()) {
    out.src()->fontDictionary = core::ListCreate();
    for (const auto& [id, name] : source.fonts) EXPECT_EQ(engine::AppendFontEntry(out.src(), id, name.c_str()), kOk);
    if (source.installedFacesPutOff) vector::DeferScreenFonts(out.src());
  }
  // A local copy that takes the {0, 0} terminator. The source holds a bare pointer into it, so it
  // must not grow or go away while the export is in use.
  std::vector<engine::DeclaredOp> declared = source.declared;
  declared.push_back({0, 0});
  out.src()->declaredOps = declared.data();
  EXPECT_EQ(out.Open(100, 100), kOk);
  // Taken right after Open, so it shows what opening alone put into the destination's dictionary.
  w.fonts = FontsOf(out.dst()->fontDictionary);
  EXPECT_EQ(out.PushItems(stream.items()), expected);
  EXPECT_EQ(out.Close(), kOk);
  engine::FreeFontDictionary(out.src());
  // The vector is declared after `out` and so is destroyed before it; clearing the pointer keeps
  // `out` from holding a dangling one.
  out.src()->declaredOps = nullptr;
  const Bytes bytes = out.bytes();
  w.text.assign(bytes.begin(), bytes.end());
  return w;
}

// Works on a copy of the stream, so callers must assign the result back or the text is lost.
testkit::OpStream TextItem(testkit::OpStream s, std::string_view text) {
  engine::Payload p;
  EXPECT_EQ(engine::BuildText(text, &p), kOk);
  return s.Add(engine::MakeOpWord(GraphicalOp::Text), p);
}

TEST(TextWriter, TextsAndFontsBecomeLines) {
  FilterTestEnv env;
  testkit::OpStream s;
  s.Word(GraphicalOp::SelectFont, 3).Point(GraphicalOp::MoveTo, 10, 20);
  s = TextItem(s, "Hello");
  s.Point(GraphicalOp::LineTo, 30, 40).Word(GraphicalOp::SelectFont, 7);
  s = TextItem(s, "world");
  const Written w = Write(env, {{{3, "Courier"}}, {}}, s);
  EXPECT_EQ(w.text,
            "----- Font 3: Courier\r\nHello\r\n"
            "----- Font 7: No Corresponding font name for font 7\r\nworld\r\n");
  EXPECT_EQ(w.fonts, (std::vector<std::pair<int16_t, std::string>>{{3, "Courier"}, {-1, "TXT Default Font"}}));
}

TEST(TextWriter, FontDictionary) {
  FilterTestEnv env;
  EXPECT_EQ(Write(env, {}, {}).fonts, (std::vector<std::pair<int16_t, std::string>>{{-1, "TXT Default Font"}}));
  // A source that already has font -1 keeps its own entry, and no default is added beside it.
  EXPECT_EQ(Write(env, {{{-1, "DEFAULT"}, {2, "Helv"}}, {}}, {}).fonts,
            (std::vector<std::pair<int16_t, std::string>>{{-1, "DEFAULT"}, {2, "Helv"}}));
  // The installed faces a reader put off are copied with the rest.
  const auto copied = Write(env, {{{-1, "DEFAULT"}}, {}, true}, {}).fonts;
  EXPECT_TRUE(std::any_of(copied.begin(), copied.end(), [](const auto& font) {
    return font.first >= vector::kFirstScreenFontId && font.second == "DejaVu Sans";
  }));
}

TEST(TextWriter, FontSettingsLastOnlyWhileTheWriterIsOpen) {
  FilterTestEnv env;
  // Set beforehand so that the test can tell putting an old value back from simply removing the
  // tag.
  env.Set("TSTSFHelv", "helv.tpf");
  testkit::HandExport out(env, formats::textWriterDriver, "TST", "TXT");
  out.src()->fontDictionary = core::ListCreate();
  ASSERT_EQ(engine::AppendFontEntry(out.src(), 2, "Helv"), kOk);
  ASSERT_EQ(out.Open(100, 100), kOk);
  // Font id 2 gives the name HFont2. One tag leads from the source name to it and the other leads
  // back. Both must be read between Open and Close, which is why this test does not use Write.
  EXPECT_STREQ(core::GetTag(env.tags(), "TSTSFHelv"), "HFont2");
  EXPECT_STREQ(core::GetTag(env.tags(), "TXTDFHFont2"), "Helv");
  ASSERT_EQ(out.Close(), kOk);
  engine::FreeFontDictionary(out.src());
  EXPECT_STREQ(core::GetTag(env.tags(), "TSTSFHelv"), "helv.tpf");
  // This tag did not exist before Open, so Close has to remove it, while the one above gets its
  // earlier value back.
  EXPECT_EQ(core::GetTag(env.tags(), "TXTDFHFont2"), nullptr);
}

TEST(TextWriter, TextScreenRowsAreLines) {
  FilterTestEnv env;
  // Two rows of three cells, each a character and then an attribute: 2 * 3 * 2 = 12 bytes. The
  // last attribute, 0x4E, is also the letter N, so it would show in the text if attributes were
  // written out.
  const Bytes cells = {'a', 0x07, 'b', 0x1F, 'c', 0x70, 'd', 0x07, 'e', 0x07, 'f', 0x4E};
  engine::Payload p;
  ASSERT_EQ(engine::BuildTextScreen({2, 3, 0, cells}, &p), kOk);
  testkit::OpStream s;
  s.Add(engine::MakeOpWord(GraphicalOp::TextScreen), p).Word(GraphicalOp::SelectFont, 1);
  // A picture of text screens names no fonts.
  const Written w = Write(env, {{}, {{engine::MakeOpWord(GraphicalOp::TextScreen), 0}}}, s);
  EXPECT_EQ(w.text, "abc\r\ndef\r\n");
}

TEST(TextWriter, AFailedWriteIsNoSuccess) {
  FilterTestEnv env;
  testkit::OpStream s;
  // 50 lines of 14 characters and a CR LF make 800 bytes, far beyond the limit of 40 given to
  // Write, which does the checking.
  for (int i = 0; i < 50; ++i) s = TextItem(s, "a line of text");
  (void)Write(env, {}, s, kErrWrite, 40);
}

TEST(TextWriter, ItemsThatCannotBeReadAreNoSuccess) {
  // Pairs an error already pending on the op file with the result the writer must give: a failed
  // read becomes a write error, the other three a lack of temporary disk space.
  struct Case {
    Result pending;
    Result result;
  } const cases[] = {
      {kErrShortWrite, kErrTempDiskSpace},
      {kErrDiskFull, kErrTempDiskSpace},
      {kErrEndOfFile, kErrTempDiskSpace},
      {kErrRead, kErrWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pending);
    FilterTestEnv env;
    testkit::HandExport out(env, formats::textWriterDriver, "TST", "TXT");
    ASSERT_EQ(out.Open(100, 100), kOk);
    // Planted by hand after Open, and WriteTextLines is called directly, so the error is met
    // without a real disk fault.
    out.dst()->opFile->error = static_cast<int16_t>(c.pending);
    EXPECT_EQ(formats::WriteTextLines(out.dst()), c.result);
    // Cleared so that Close is judged on its own and not by the planted error.
    out.dst()->opFile->error = 0;
    EXPECT_EQ(out.Close(), kOk);
  }
}

TEST(TextWriter, ReaderToWriterKeepsTheLines) {
  FilterTestEnv env;
  const std::string source = env.Path("notes.txt");
  // Mixes both line endings, a tab and a last line without an ending. The copy has CR LF
  // throughout, eight spaces for the tab and an ending on the last line.
  testkit::WriteFileBytes(source, B("First line\r\n\tindented\nlast"));
  const std::string path = env.Path("copy.txt");
  ASSERT_TRUE(testkit::ConvertWithEngine(source, "TXT", path, "TXT"));
  const Bytes bytes = testkit::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "----- Font -1: DEFAULT\r\nFirst line\r\n        indented\r\nlast\r\n");
}

TEST(TextReader, ConvertsToABitmapWithInk) {
  FilterTestEnv env;
  const std::string source = env.Path("notes.txt");
  testkit::WriteFileBytes(source, B("Krelbo notes\r\nsecond line\r\n"));
  testkit::Image picture;
  ASSERT_TRUE(testkit::RenderWithEngine(env, source, "TXT", &picture));
  // 64 bits wide, as is the pixel count below, since the product of width and height may not fit
  // in 32.
  int64_t ink = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) ink += picture.ColorAt(x, y).red < 128;
  }
  EXPECT_GT(ink, 50);
  // Mostly paper.
  EXPECT_LT(ink, int64_t{picture.width} * picture.height / 4);
}

// The rows holding ink in a picture, as the first and one past the last.
std::pair<int32_t, int32_t> InkRows(const testkit::Image& picture) {
  int32_t first = picture.height, end = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      // Ink is a red value under 128. One such pixel settles the row, so the rest of it is
      // skipped.
      if (picture.ColorAt(x, y).red >= 128) continue;
      first = std::min(first, y);
      end = y + 1;
      break;
    }
  }
  // A picture without ink gives {height, 0}, so callers must check that first is less than end
  // before using the difference.
  return {first, end};
}

TEST(TextReader, LowerCaseHasAscendersAndDescenders) {
  // Small capitals would draw "dp" within the x-height, lower than "DP".
  const struct {
    const char* text;
  } lines[] = {{"DP\r\n"}, {"dp\r\n"}, {"xo\r\n"}};
  int32_t heights[3] = {};
  int32_t bases[3] = {};
  // Each pair of letters is the first line of a picture of its own, so row numbers from the three
  // pictures can be compared directly.
  for (size_t i = 0; i < 3; ++i) {
    FilterTestEnv env;
    const std::string source = env.Path("letters.txt");
    testkit::WriteFileBytes(source, B(lines[i].text));
    testkit::Image picture;
    ASSERT_TRUE(testkit::RenderWithEngine(env, source, "TXT", &picture)) << lines[i].text;
    const auto [first, end] = InkRows(picture);
    ASSERT_LT(first, end) << lines[i].text;
    heights[i] = end - first;
    // One past the lowest inked row: the base line for DP and xo, and lower for dp because of the
    // p.
    bases[i] = end;
  }
  // d reaches the capitals' height and p goes below the base line; x and o stay at the
  // x-height, two thirds of the capitals.
  EXPECT_GT(heights[1], heights[0] * 11 / 10);
  EXPECT_GT(bases[1], bases[0]);
  // If DP is 30 rows high, xo must stay under 24, and dp has to exceed 33.
  EXPECT_LT(heights[2], heights[0] * 8 / 10);
  EXPECT_EQ(bases[2], bases[0]);
}

}  // namespace
}  // namespace krpls
