// The PCL reader over byte streams built here: the page model, control characters,
// escape sequences, page breaks and macros, read back as the items the reader writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/operators.h"
#include "formats/page/pcl_reader.h"
#include "tests/kit/filter_kit.h"

namespace krpls {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::Item;

// This is a literal of its own because a hex escape takes in each hex digit that follows it:
// "\x1bE" would be read as one oversized escape, not as ESC and the letter E. E() joins the two at
// run time instead.
constexpr char kEsc[] = "\x1b";

std::string E(const std::string& rest) { return kEsc + rest; }

struct Dots {
  int16_t x;
  int16_t y;
  friend bool operator==(const Dots&, const Dots&) = default;
};

// gtest prints both operands of a failed EXPECT_EQ through this operator, so a wrong position
// shows as "(200, 150)" rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Dots& d) { return os << "(" << d.x << ", " << d.y << ")"; }

uint16_t Op(const Item& item) { return engine::OpNumber(item.op); }
bool Is(const Item& item, GraphicalOp op) { return Op(item) == static_cast<uint16_t>(op); }
// Joins two payload bytes, low byte first, and keeps the sign, so FF FF reads as -1. The payload
// must hold at least at + 2 bytes, as nothing is checked here.
int16_t Word(const Item& item, size_t at = 0) {
  return static_cast<int16_t>(item.payload[at] | (item.payload[at + 1] << 8));
}
Dots PointOf(const Item& item) { return {Word(item, 0), Word(item, 2)}; }
// Leaves out the last payload byte, which is not part of the printed text. The payload must
// therefore hold at least one byte. Length checks such as the 70000 characters below count without
// that byte.
std::string TextOf(const Item& item) {
  return std::string(item.payload.begin(), item.payload.end() - 1);
}

class PclTest : public ::testing::Test {
 protected:
  // Clears result_ first, so one test can read several streams without seeing items of the one
  // before. env_ is not reset: an option set with env_.Set stays in force for later reads in the
  // same test. Building Bytes from the string's iterators keeps embedded NULs.
  Result Read(const std::string& pcl, testkit::ReadOptions options = {}) {
    result_ = {};
    const Bytes bytes(pcl.begin(), pcl.end());
    return testkit::RunReader(env_, formats::pclReaderDriver, testkit::BytesInput(bytes, "letter.pcl"),
                              &result_, options);
  }
  // Returns copies in stream order, so the result stays usable after the next Read replaces
  // result_.
  std::vector<Item> Items(GraphicalOp op) const {
    std::vector<Item> found;
    for (const Item& item : result_.items) {
      if (Is(item, op)) found.push_back(item);
    }
    return found;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Item& item : Items(GraphicalOp::Text)) texts.push_back(TextOf(item));
    return texts;
  }
  // The MoveTo written last before the first Text, or the last MoveTo when none.
  Dots TextPosition(size_t which = 0) const {
    // Keeps the latest MoveTo while counting Text items from 0, and returns it at the Text
    // numbered which. With fewer Text items than that the result is {-1, -1}, as it is when no
    // MoveTo came before the run. The counter advances only on Text, because && skips the
    // increment for other items.
    Dots at{-1, -1};
    size_t texts = 0;
    for (const Item& item : result_.items) {
      if (Is(item, GraphicalOp::MoveTo)) at = PointOf(item);
      if (Is(item, GraphicalOp::Text) && texts++ == which) return at;
    }
    return {-1, -1};
  }
  Dots LastMove() const {
    const std::vector<Item> moves = Items(GraphicalOp::MoveTo);
    return moves.empty() ? Dots{-1, -1} : PointOf(moves.back());
  }
  // Operator numbers from the first item of op on.
  std::vector<uint16_t> OpsFrom(GraphicalOp op) const {
    // An empty list means op has not been seen yet. Once its first item is stored, the condition
    // holds for everything after it, so the first number returned is that of op itself.
    std::vector<uint16_t> ops;
    for (const Item& item : result_.items) {
      if (!ops.empty() || Is(item, op)) ops.push_back(Op(item));
    }
    return ops;
  }

  // The order of these members matters: homeVar_ takes its value from home_, so home_ has to be
  // built first. Members are destroyed in reverse, so the variable object goes before the
  // directory it points to.
  testkit::TempDir home_{"krpls_pcl_home_"};
  testkit::ScopedEnvVar homeVar_{"KRPLS_HOME", home_.path().c_str()};
  testkit::FilterTestEnv env_;
  testkit::ReadResult result_;
};

// Pins the exact operator sequence that opens a page, so a change in the order or number of
// initial attributes fails here first. The image is letter paper at 300 dots per inch: 8.5 * 300 =
// 2550 by 11 * 300 = 3300.
TEST_F(PclTest, EmptyFileIsOnePageOfInitialAttributes) {
  ASSERT_EQ(Read(""), kOk);
  std::vector<uint16_t> ops;
  for (const Item& item : result_.items) ops.push_back(Op(item));
  EXPECT_EQ(ops, (std::vector<uint16_t>{23, 15, 31, 16, 49, 32, 50, 52, 54, 8}));
  EXPECT_EQ(result_.image.width, 2550);
  EXPECT_EQ(result_.image.height, 3300);
  EXPECT_EQ(result_.image.bitsPerPixel, 1);
  EXPECT_EQ(result_.pitchX, 846);
  EXPECT_EQ(result_.pitchY, 846);
  EXPECT_EQ(result_.flags & 0x1446, 0x1446);
  EXPECT_EQ(Word(Items(GraphicalOp::SelectFont)[0]), -1);
  EXPECT_TRUE(result_.notices.empty());
}

// A dropped control character still ends the current run, which is why "ab" and "cd" come back as
// two texts. The NUL case passes an explicit length, since a string built from the bare literal
// would stop at the NUL. The SUB case splits its literal because "\x1acd" would be one hex escape.
TEST_F(PclTest, TextRunsAndControlCharacters) {
  struct Case {
    const char* name;
    std::string pcl;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"run", "Hello", {"Hello"}},
      {"NUL is dropped", std::string("ab\0cd", 5), {"ab", "cd"}},
      {"SUB is dropped", "ab\x1a" "cd", {"ab", "cd"}},
      {"line feed ends a run", "ab\ncd", {"ab", "cd"}},
      {"transparent data is printed", E("&p3XABC"), {"ABC"}},
      {"an overlong parameter text is consumed", E("&a") + std::string(1000, '1') + "HAB", {"AB"}},
      {"an overlong macro parameter text", E("&f") + std::string(300, '2') + "y0XM" + E("&f1X") + "N", {"N"}},
  };
  // In the macro case the lowercase y leaves the sequence open, so 0X still starts a definition
  // after 300 digits. M is then recorded instead of printed, and only N appears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(Texts(), c.texts);
  }
  ASSERT_EQ(Read(std::string(70000, 'A')), kOk);  // more than one item holds
  const std::vector<std::string> pieces = Texts();
  ASSERT_EQ(pieces.size(), 2u);
  // The sum shows that no character is lost or doubled where the run is split.
  EXPECT_EQ(pieces[0].size() + pieces[1].size(), 70000u);
  ASSERT_EQ(Read(std::string("ab\0cd", 5)), kOk);
  EXPECT_EQ(TextPosition(0).y, TextPosition(1).y);  // the NUL keeps the line
  EXPECT_GT(TextPosition(1).x, TextPosition(0).x);
}

// One dot is 12 units (1800 / 150) and one decipoint is 5 units (3600 / 720). So +120 decipoints
// is 600 units or 50 dots, which takes x from 150 to 200. A signed number moves relative to the
// cursor; an unsigned one is measured from the page edge, so 720 decipoints gives x = 300.
TEST_F(PclTest, CursorCommandsMoveInUnitsOf3600thInch) {
  struct Case {
    const char* name;
    std::string pcl;
    Dots at;  // the last MoveTo
  };
  // The cursor starts at (1800, 1800) units, (150, 150) dots.
  const Case cases[] = {
      {"+120 decipoints right", E("&a+120H"), {200, 150}},
      {"-120 decipoints left", E("&a-120H"), {100, 150}},
      {"absolute decipoints", E("&a720h360V"), {300, 150}},
      {"12 lines per inch", E("&l0D") + E("&a1R"), {150, 25}},
      {"VMI in 1/48 inch", E("&l4C") + E("&a2R"), {150, 50}},
      {"dots", E("*p300x600Y"), {300, 600}},
      {"relative dots", E("*p+30X"), {180, 150}},
      {"half line feed", E("="), {150, 175}},
      {"HT is 8 HMI", E("&k10H") + "\tA", {350, 150}},
      {"columns", E("&k10H") + E("&a3C"), {75, 150}},
      {"push and pop", E("&f0S") + E("&a+1200H") + E("&f1S"), {150, 150}},
      {"pop of an empty stack", E("&a+1200H") + E("&f1S"), {650, 150}},
      {"landscape column", E("&l1O") + E("&a720H"), {150, 3000}},
      {"CR returns the carriage", "AB\rC", {150, 150}},
      {"CR feeds a line in mode 1", E("&k1G") + "AB\rC", {150, 200}},
      {"LF returns the carriage in mode 2", E("&k2G") + "AB\nC", {150, 200}},
      {"ESC 9 keeps the cursor", E("*p400x500Y") + E("9"), {400, 500}},
      {"reset goes to the margins", E("*p400x500Y") + E("E") + "A", {150, 150}},
  };
  // Rows and columns follow the current spacing. At 12 lines per inch a line is 300 / 12 = 25
  // dots, so row 1 is at y = 25, and a VMI of 4/48 inch gives the same 25, so row 2 is at 50. An
  // HMI of 10/120 inch is 25 dots: column 3 is at 75, and a tab goes 8 * 25 = 200 dots past the
  // margin to 350. In landscape a column runs up the sheet, so 300 dots becomes y = 3300 - 300 =
  // 3000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(LastMove(), c.at);
  }
}

// The stack holds 21 positions. Push i saves x = 10 * i, so push 22 would save 220. As it is
// dropped, the pop returns the one from push 21, x = 210.
TEST_F(PclTest, TwentySecondPushIsDropped) {
  std::string pcl;
  for (int i = 1; i <= 22; ++i) pcl += E("*p" + std::to_string(i * 10) + "X") + E("&f0S");
  pcl += E("&f1S");
  ASSERT_EQ(Read(pcl), kOk);
  EXPECT_EQ(LastMove(), (Dots{210, 150}));
}

// For example, &k4S gives 300 / 12 = 25 dots, and &k12H gives 12/120 inch, or 30 dots.
TEST_F(PclTest, PitchModesSetTheCell) {
  struct Case {
    std::string pcl;
    int16_t cellDots;
  };
  const Case cases[] = {{E("&k2S"), 17}, {E("&k4S"), 25}, {E("&k0S"), 30}, {E("&k12H"), 30}};
  for (const Case& c : cases) {
    ASSERT_EQ(Read(c.pcl), kOk);
    const std::vector<Item> sizes = Items(GraphicalOp::CharSize);
    // One CharSize belongs to the initial attributes and the second comes from the command under
    // test, so the last one is the one to compare.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(Word(sizes.back()), c.cellDots) << c.pcl.substr(1);
  }
}

// EndPage is written between pages, not after the last one, so a job that ends in FF has none. FF
// ends even an empty page, while a reset or a change of orientation does so only when something
// was printed.
TEST_F(PclTest, PageBreaksNeedAFollowingMark) {
  struct Case {
    const char* name;
    std::string pcl;
    size_t pages;  // EndPage items
  };
  const Case cases[] = {
      {"FF at the end", "A\f", 0},
      {"text after FF", "A\fB", 1},
      {"FF on an empty page", "\fB", 1},
      {"reset after text", "A" + E("E") + "B", 1},
      {"reset on an empty page", E("E") + "B", 0},
      {"eject by paper source", "A" + E("&l0H") + "B", 1},
      {"landscape after text", "A" + E("&l1O") + "B", 1},
      {"landscape on an empty page", E("&l1O") + "B", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(Items(GraphicalOp::EndPage).size(), c.pages);
  }
  ASSERT_EQ(Read("A\fB"), kOk);
  EXPECT_EQ(TextPosition(1).y, 150);  // the new page's top margin
}

TEST_F(PclTest, LongTextsBreakIntoPagesOfTheTextLength) {
  // A plain text file of 130 lines: 60 lines a page with the default font.
  std::string text;
  // 130 lines fill pages of 60, 60 and 10, so two page ends are expected. The last page gets none.
  for (int i = 0; i < 130; ++i) text += "line " + std::to_string(i) + "\r\n";
  ASSERT_EQ(Read(text), kOk);
  EXPECT_EQ(Items(GraphicalOp::EndPage).size(), 2u);
}

// The list from OpsFrom starts with TextAngle itself, so the check on the first four numbers also
// fixes what follows the turn and in which order.
TEST_F(PclTest, LandscapeChangeEndsThePageAndTurnsTheText) {
  ASSERT_EQ(Read("A" + E("&l1O") + "B"), kOk);
  const std::vector<uint16_t> ops = OpsFrom(GraphicalOp::TextAngle);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(Word(Items(GraphicalOp::TextAngle)[0]), 0x4000);
  const std::vector<uint16_t> before(ops.begin(), ops.begin() + 4);
  EXPECT_EQ(before, (std::vector<uint16_t>{26, 1, 8, 22}));
  EXPECT_EQ(TextPosition(1), (Dots{150, 3000}));  // left margin, bottom limit
}

// 7400 decipoints * 5 = 37000 units, about 3083 dots down. "&d@" splits the text there into two
// runs, BC and D, so a job has three texts unless clipping removes both of the low ones.
TEST_F(PclTest, ClipDropsTextBelowTheLimit) {
  struct Case {
    const char* clip;
    const char* paper;
    size_t texts;
  };
  // The later runs stand at 37000 units: below letter's limit, above A4's.
  const Case cases[] = {{nullptr, nullptr, 3}, {"ON", nullptr, 1}, {"OFF", nullptr, 3}, {"ON", "A4", 3}};
  for (const Case& c : cases) {
    env_.Set("PCLCLIP", c.clip);
    env_.Set("PCLPAPERSIZE", c.paper);
    ASSERT_EQ(Read("A" + E("&a7400V") + "BC" + E("&d@") + "D"), kOk);
    EXPECT_EQ(Texts().size(), c.texts) << (c.clip ? c.clip : "-") << (c.paper ? c.paper : "");
  }
  env_.Set("PCLCLIP", "ON");
  env_.Set("PCLPAPERSIZE", nullptr);
  ASSERT_EQ(Read(E("&a7400V") + "BC" + E("&d@") + "D"), kOk);
  const std::vector<Item> moves = Items(GraphicalOp::MoveTo);
  ASSERT_GE(moves.size(), 2u);
  // Clipped text must still move the cursor. Without that, anything printed after a clipped run on
  // the same line would land too far left.
  EXPECT_GT(PointOf(moves.back()).x, PointOf(moves[moves.size() - 2]).x);  // the cursor advanced
}

// The options are in inches: 1 becomes 300 dots and 0.25 becomes 75. The second read checks the
// run after CR, so the default of 150 has to hold for the carriage return as well.
TEST_F(PclTest, MarginOptions) {
  env_.Set("PCLLEFTMARGIN", "1");
  env_.Set("PCLTOPMARGIN", "0.25");
  ASSERT_EQ(Read("A"), kOk);
  EXPECT_EQ(TextPosition(), (Dots{300, 75}));
  env_.Set("PCLLEFTMARGIN", "0");  // zero counts as unset
  ASSERT_EQ(Read("A\rB"), kOk);
  EXPECT_EQ(TextPosition(1).x, 150);
}

// The line ends at y = 153, 3 dots below the base line at 150.
TEST_F(PclTest, UnderlineDrawsBelowTheRun) {
  ASSERT_EQ(Read(E("&dD") + "AB"), kOk);
  const std::vector<Item> lines = Items(GraphicalOp::LineTo);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(PointOf(lines[0]).y, 153);
  EXPECT_GT(PointOf(lines[0]).x, 153);
}

// Several unknown sequences of different kinds yield a single notice. The one between A and B
// prints nothing, but it does end the run, so two texts result.
TEST_F(PclTest, UnsupportedSequencesWarnOnceAndAreSkipped) {
  ASSERT_EQ(Read(E("%-12345X") + E("*r1A") + E("&zQ") + E("(s3B") + "A" + E("&a5Q") + "B"), kOk);
  EXPECT_EQ(result_.notices, (std::vector<int16_t>{2}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "B"}));
}

// Jobs in another language are not this format; HP-GL/2 inside PCL is skipped whole.
TEST_F(PclTest, StreamsInOtherLanguagesAreRefused) {
  const std::string uel = E("%-12345X");
  struct Case {
    const char* name;
    std::string pcl;
    Result result;
  };
  const Case cases[] = {
      {"PJL entering PCL XL", uel + "@PJL JOB\r\n@PJL ENTER LANGUAGE = PCLXL\r\n) HP-PCL XL;2;0\r\n",
       kErrSourceFlavor},
      {"PJL entering PostScript", uel + "@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS\n", kErrSourceFlavor},
      {"a PCL XL stream header alone", ") HP-PCL XL;2;0;Comment\r\n", kErrSourceFlavor},
      {"PCL XL after job lines without a language", "@PJL SET RESOLUTION=600\r\n' HP-PCL XL;2;0\n",
       kErrSourceFlavor},
      {"a later job in PCL XL", "A" + uel + "@pjl enter language = pclxl\r\n", kErrSourceFlavor},
      {"PJL entering PCL", uel + "@PJL SET RESOLUTION=300\r\n@PJL ENTER LANGUAGE = PCL\r\n" + E("E") + "A",
       kOk},
      {"a text that starts with a bracket", ") is text", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.pcl), c.result);
  }
  // Job lines and universal exits leave no text and raise no notice, so only the A remains.
  ASSERT_EQ(Read(uel + "@PJL ENTER LANGUAGE = PCL\r\nA" + uel + "@PJL EOJ\r\n" + uel), kOk);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(result_.notices.empty());
}

TEST_F(PclTest, HpglBlocksAreSkippedWhole) {
  // The block holds a label and a page command on purpose. If any of it were read as PCL, its
  // letters would show up as text, and if its PG were obeyed there would be an EndPage.
  const std::string hpgl = "IN;SP1;PA100,100;PD200,200;LBTEXT\x03;PG;";
  struct Case {
    const char* name;
    std::string pcl;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"to its ESC % A", "A" + E("%0B") + hpgl + E("%0A") + "B", {"A", "B"}},
      {"with the pen position kept", "A" + E("%-1B") + hpgl + E("%1A") + "B", {"A", "B"}},
      {"to a universal exit", "A" + E("%1B") + hpgl + E("%-12345X") + "@PJL EOJ\r\nB", {"A", "B"}},
      {"to the end of the file", "A" + E("%0B") + hpgl, {"A"}},
  };
  // A block ends at ESC % with a final A, at a universal exit or at the end of the data. After a
  // universal exit the job line is dropped too and B prints as usual. Each case gives one notice.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_EQ(Texts(), c.texts);
    EXPECT_EQ(result_.notices, (std::vector<int16_t>{2}));
    EXPECT_TRUE(Items(GraphicalOp::EndPage).empty());
  }
}

TEST_F(PclTest, MacrosRecordRunAndRestoreState) {
  // Selects macro 1, records a change to 12 lines per inch and the letter M, then stops recording.
  // Nothing recorded takes effect until the macro is run.
  const std::string define = E("&f1Y") + E("&f0X") + E("&l0D") + "M" + E("&f1X");
  struct Case {
    const char* name;
    std::string run;
    std::vector<std::string> texts;
    int16_t lineDots;  // one line below the page's top edge after the macro
  };
  const Case cases[] = {
      {"defined only", "", {}, 50},
      {"execute keeps its changes", E("&f2X"), {"M"}, 25},
      {"call restores the state", E("&f3X"), {"M"}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moving to the top edge and then one line down makes y equal to the line spacing: 50 dots by
    // default, 25 if the macro's change survived it.
    ASSERT_EQ(Read(define + c.run + E("&a0V") + E("&a+1R")), kOk);

    EXPECT_EQ(Texts(), c.texts);
    EXPECT_EQ(LastMove().y, c.lineDots);
  }
}

// The overlay also runs on the last page, which has no EndPage, so O follows B as well.
TEST_F(PclTest, OverlayRunsAtEachPageEnd) {
  const std::string overlay = E("&f7Y") + E("&f0X") + E("*p0x0Y") + "O" + E("&f1X") + E("&f4X");
  ASSERT_EQ(Read(overlay + "A\fB"), kOk);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "O", "B", "O"}));
  EXPECT_EQ(Items(GraphicalOp::EndPage).size(), 1u);
  EXPECT_EQ(TextPosition(2).y, 150);  // the overlay left the cursor where FF put it
  // Under underline only the page's own runs are underlined, not the overlay's move or text.
  ASSERT_EQ(Read(overlay + E("&dD") + "A\fB"), kOk);
  // One line each for A and B. A third or fourth would mean that the underline state had leaked
  // into the overlay.
  EXPECT_EQ(Items(GraphicalOp::LineTo).size(), 2u);
}

// Each macro runs itself again, so without a bound on nesting the read would not end. The test
// allows up to 12 texts rather than fix the exact depth, and asks for at least one so that
// refusing to run the macro at all does not pass.
TEST_F(PclTest, MacrosThatReplayThemselvesStop) {
  struct Case {
    const char* name;
    std::string pcl;
  };
  const Case cases[] = {
      {"call of itself", E("&f1Y") + E("&f0X") + "C" + E("&f3X") + E("&f1X") + E("&f3X")},
      {"execute of itself", E("&f1Y") + E("&f0X") + "X" + E("&f2X") + E("&f1X") + E("&f2X")},
      {"overlay calling itself", E("&f1Y") + E("&f0X") + "V\f" + E("&f3X") + E("&f1X") + E("&f4X") + "A\fB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Read(c.pcl), kOk);
    EXPECT_LE(Texts().size(), 12u);
    EXPECT_FALSE(Texts().empty());
  }
}

// With underline on, a horizontal move draws a line as well. +1200 decipoints is 500 dots, so it
// runs from x = 150 to 650 at y = 153, and the image shrinks to that frame. Any text, or nothing
// drawn at all, keeps the full page.
TEST_F(PclTest, MinMaxFramesADrawingWithoutText) {
  env_.Set("PCLMINMAX", "ON");
  ASSERT_EQ(Read(E("&dD") + E("&a+1200H")), kOk);
  EXPECT_EQ(result_.originX, 150);
  EXPECT_EQ(result_.originY, 153);
  EXPECT_EQ(result_.image.width, 500);  // maximum - minimum
  ASSERT_EQ(Read("A"), kOk);
  EXPECT_EQ(result_.originX, 0);
  EXPECT_EQ(result_.image.width, 2550);
  ASSERT_EQ(Read(""), kOk);  // nothing drawn keeps the page
  EXPECT_EQ(result_.image.width, 2550);
}

TEST_F(PclTest, FileAndMemoryStreamsReadAlike) {
  // Lines of varying length, so that bytes stepped back fall on every side of the
  // file stream's window edges.
  std::string pcl;
  for (int i = 0; i < 700; ++i) {
    pcl += std::string(static_cast<size_t>(i % 13) + 1, static_cast<char>('a' + i % 26)) + "\r\n";
    if (i % 7 == 0) pcl += E("&a+" + std::to_string(i % 50) + "H");
  }
  ASSERT_EQ(Read(pcl), kOk);
  // This copy is needed because the file read below writes into result_ again.
  const std::vector<Item> fromMemory = result_.items;
  const std::string path = env_.temp().WriteFile("lines.pcl", Bytes(pcl.begin(), pcl.end()));
  ASSERT_EQ(testkit::RunReader(env_, formats::pclReaderDriver, testkit::FileInput(path), &result_), kOk);
  EXPECT_TRUE(result_.items == fromMemory);
  // Each of the 700 lines is one run, so this also shows that the moves put in after every seventh
  // line neither split nor swallow text.
  EXPECT_EQ(Texts().size(), 700u);
}

// A default font that cannot be found gives a notice and the read still succeeds, whereas an abort
// ends it with an error.
TEST_F(PclTest, FailuresAndFallbacks) {
  ASSERT_EQ(Read("ABC", {.abortAfterPolls = 0}), kErrUserAbort);
  env_.Set("PCLSFDEFAULT", "NOSUCHFONT.TPF");
  ASSERT_EQ(Read("A"), kOk);
  EXPECT_EQ(result_.notices, (std::vector<int16_t>{3}));
  EXPECT_STREQ(core::GetTag(env_.tags(), "PCLSFDEFAULT"), "NOSUCHFONT.TPF");  // the user's choice stays
  env_.Set("PCLSFDEFAULT", nullptr);
  env_.Set("PCLSFOTHER", "OTHER");
  ASSERT_EQ(Read("A"), kOk);
  EXPECT_EQ(core::GetTag(env_.tags(), "PCLSFOTHER"), nullptr);  // close drops the font keys
  EXPECT_EQ(core::GetTag(env_.tags(), "PCLSFDEFAULT"), nullptr);
}

// A plain TEST, so that the KRPLS_HOME set by the PclTest fixture plays no part. Unlike an unknown
// default font, the absence of this file fails the read.
TEST(PclReader, NeedsTheSoftFontDirectoryFile) {
  testkit::ScopedFontDirectories dirs;  // a program directory without SOFTFNT.ORG
  testkit::FilterTestEnv env;
  testkit::ReadResult out;
  EXPECT_EQ(testkit::RunReader(env, formats::pclReaderDriver, testkit::BytesInput({'A'}), &out),
            kErrSoftFontOrgMissing);
}


// --- Pages drawn by the program ---

struct Box {
  int32_t left, top, right, bottom;  // dots, inclusive
};

// A text run of n characters on the base line at (x, y) dots: 30-dot cells, 50-dot
// characters standing on the line.
Box RunBox(int32_t x, int32_t y, int32_t n) { return {x, y - 50, x + 30 * n, y + 8}; }

// Ink is a pixel whose three channels add up to less than 384, half of 3 * 256, so mid-tones count
// by brightness and not by exact black. Clamping lets a box reach past the image edge; one wholly
// outside holds no ink.
bool InkIn(const testkit::Image& image, const Box& box) {
  for (int32_t y = std::max(0, box.top); y <= std::min(image.height - 1, box.bottom); ++y) {
    for (int32_t x = std::max(0, box.left); x <= std::min(image.width - 1, box.right); ++x) {
      const engine::Rgb c = image.ColorAt(x, y);
      if (c.red + c.green + c.blue < 384) return true;
    }
  }
  return false;
}

// Every box holds ink and no ink lies outside them.
::testing::AssertionResult InkWithin(const testkit::Image& image, const std::vector<Box>& boxes) {
  // Boxes are checked first, so a run that was not drawn is reported by its index. The scan after
  // that catches strays. Together they fix both where ink must be and where it must not.
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (!InkIn(image, boxes[i])) return ::testing::AssertionFailure() << "no ink in box " << i;
  }
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const engine::Rgb c = image.ColorAt(x, y);
      if (c.red + c.green + c.blue >= 384) continue;
      bool inside = false;
      for (const Box& b : boxes) inside |= x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
      if (!inside) return ::testing::AssertionFailure() << "ink outside the boxes at " << x << ", " << y;
    }
  }
  return ::testing::AssertionSuccess();
}

class PclProgramTest : public ::testing::Test {
 protected:
  // Each page as the program writes it: letter.pcx, then letter2.pcx, letter3.pcx, ...
  std::vector<testkit::Image> Convert(const std::string& pcl, size_t pages) {
    // The source goes through the whole program and each PCX page is read back with the PCX
    // reader, so these tests cover the writing of pages too.
    const std::string source = env_.temp().WriteFile("letter.pcl", Bytes(pcl.begin(), pcl.end()));
    std::string output;
    EXPECT_EQ(testkit::RunProgram(home_, {source, env_.Path("letter.pcx")}, &output), 0) << output;
    std::vector<testkit::Image> images;
    for (size_t page = 1; page <= pages; ++page) {
      const std::string name = page == 1 ? "letter.pcx" : "letter" + std::to_string(page) + ".pcx";
      testkit::ReadResult read;
      EXPECT_EQ(testkit::RunReader(env_, "PCX", testkit::FileInput(env_.Path(name)), &read), kOk) << name;
      images.push_back(read.image);
    }
    // Looks for one page more than expected, so a job that writes too many pages fails as well as
    // one that writes too few.
    EXPECT_FALSE(std::filesystem::exists(env_.Path("letter" + std::to_string(pages + 1) + ".pcx")));
    return images;
  }

  testkit::TempDir home_{"krpls_pcl_prog_"};
  testkit::FilterTestEnv env_;
};

TEST_F(PclProgramTest, PlainTextBecomesAPageOfLines) {
  const std::vector<testkit::Image> pages = Convert("Dear reader,\r\n\r\nThis is a letter.\r\n", 1);
  ASSERT_EQ(pages[0].width, 2550);
  ASSERT_EQ(pages[0].height, 3300);
  // The blank line moves the second run down two lines of 50 dots, from 150 to 250. The widths
  // come from the 12 and 17 characters of the two lines.
  EXPECT_TRUE(InkWithin(pages[0], {RunBox(150, 150, 12), RunBox(150, 250, 17)}));
}

TEST_F(PclProgramTest, MarginsCursorMovesUnderlinesAndAnOverlayOnThreePages) {
  const std::string overlay = E("&f5Y") + E("&f0X") + E("*p1500x300Y") + "FORM" + E("&f1X") + E("&f4X");
  // 1200 decipoints across and 1440 down put "AT" at (500, 600) dots.
  const std::string first = E("&a1200h1440V") + "AT" + E("*p600x900Y") + E("&dD") + "LINE" + E("&d@") + "\f";
  // With 25-dot columns the margin of 4 columns lies 100 dots past the default 150, so both lines
  // start at x = 250. The CR is needed to bring the cursor to the new margin.
  const std::string second = E("&k10H") + E("&a4L") + "\rMARGIN\r\nNEXT\f";
  const std::string third = E("*p100x3000Y") + E("&dD") + "END" + E("&d@");
  const std::vector<testkit::Image> pages = Convert(overlay + first + second + third, 3);
  const Box form = RunBox(1500, 300, 4);
  // The last box is the underline: 4 cells of 30 dots end at 720, and 6 dots to the right and
  // below leave room for its offset and thickness.
  EXPECT_TRUE(InkWithin(pages[0], {form, RunBox(500, 600, 2), RunBox(600, 900, 4), {600, 900, 726, 906}}));
  EXPECT_TRUE(InkWithin(pages[1], {form, RunBox(250, 150, 6), RunBox(250, 200, 4)}));
  // The third page ends with the data instead of an FF, and the form must still be on it.
  EXPECT_TRUE(InkWithin(pages[2], {form, RunBox(100, 3000, 3), {100, 3000, 196, 3006}}));
}

}  // namespace
}  // namespace krpls
