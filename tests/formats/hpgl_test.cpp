// HP-GL: the reader's tokenizer, commands and labels on small plots written here, the
// page rules, and the writer's commands.
#include "formats/metafile/hpgl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Item;
using testkit::ReadResult;

// Copies the characters one for one, so control codes in a plot string (ETX, ESC, SUB) reach the
// reader as written.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Joins the payload bytes low byte first into signed words: 00 C0 becomes 0xC000, or -16384. An
// odd last byte is dropped, which matters for text: the payload of "AB" is 41 42 00, and its
// closing NUL leaves just the word 0x4241. An empty label, a lone NUL, gives no words.
std::vector<int16_t> Words(const Bytes& payload) {
  std::vector<int16_t> words;
  for (size_t i = 0; i + 1 < payload.size(); i += 2) {
    words.push_back(static_cast<int16_t>(payload[i] | payload[i + 1] << 8));
  }
  return words;
}

// One item as operator number and its payload words (text items: their bytes).
struct Op {
  uint16_t op;
  std::vector<int16_t> words;
  // The defaulted comparison lets EXPECT_EQ compare whole operator lists, number and words
  // together.
  friend bool operator==(const Op&, const Op&) = default;
};

// Prints operators one to a line, such as "op 1 { 100 100 }", for the failure messages.
std::string Show(const std::vector<Op>& ops) {
  std::string out;
  for (const Op& op : ops) {
    out += "op " + std::to_string(op.op) + " {";
    for (int16_t w : op.words) out += " " + std::to_string(w);
    out += " }\n";
  }
  return out;
}

// ReadPlot skips this many items without looking at them, and the empty-file test checks what they
// are. A change in what the reader writes first has to be made in both places, or the expected
// lists shift.
constexpr size_t kStartItems = 5;  // character size, text angle, font, fill style, background

// Check result before relying on the rest: a read that fails early leaves ops and texts empty or
// short. Text items stand in both lists, as words in ops and as characters in texts.
struct Plot {
  Result result = kOk;
  ReadResult read;
  std::vector<Op> ops;  // after the start items
  std::vector<std::string> texts;
};

// Runs the reader over the text as if it were a file, then sorts the items into a Plot. The result
// is handed back unchecked, so that the caller can decide what a failure means.
Plot ReadPlot(FilterTestEnv& env, const std::string& text) {
  Plot plot;
  plot.result = RunReader(env, hpglReaderDriver, testkit::BytesInput(Text(text), "plot.pgl"),
                          &plot.read);
  // With fewer items than the start items the loop does not run, so a failed read is no special
  // case here.
  for (size_t i = kStartItems; i < plot.read.items.size(); ++i) {
    const Item& item = plot.read.items[i];
    // The End item is left out, so expected lists name just what the plot's commands wrote.
    if (engine::IsOp(item.op, GraphicalOp::End)) continue;
    if (engine::IsOp(item.op, GraphicalOp::Text)) {
      // The last byte is the closing NUL and is cut off. The payload must hold at least that byte:
      // an empty one would make end() - 1 invalid.
      plot.texts.emplace_back(item.payload.begin(), item.payload.end() - 1);
    }
    plot.ops.push_back({engine::OpNumber(item.op), Words(item.payload)});
  }
  return plot;
}

// Picks out one operator by number and keeps the order. The numbers used in these tests include 1
// for a move, 2 for a line, 14 for text and 22 for a page end.
std::vector<Op> OpsOf(const std::vector<Op>& ops, uint16_t op) {
  std::vector<Op> out;
  for (const Op& o : ops) {
    if (o.op == op) out.push_back(o);
  }
  return out;
}

// Uses an empty plot to pin the defaults that later tests build on: the page of 10365 by 7962
// units, the pitch, the colour indices and the start items.
TEST(HpglReader, EmptyFileGivesThePageAndStartItems) {
  FilterTestEnv env;
  const Plot plot = ReadPlot(env, "");
  ASSERT_EQ(plot.result, kOk);
  EXPECT_EQ(plot.read.image.width, 10365);
  EXPECT_EQ(plot.read.image.height, 7962);
  EXPECT_EQ(plot.read.pitchX, 846);
  EXPECT_EQ(plot.read.pitchY, 846);
  EXPECT_EQ(plot.read.flags & 0x92, 0x92);
  EXPECT_EQ(plot.read.blackIndex, 1);
  EXPECT_EQ(plot.read.whiteIndex, 0);
  // Stops the test before the loop below could index past the end of a short item list.
  ASSERT_GE(plot.read.items.size(), kStartItems);
  // Character size 75 by 108, text angle 0, font 1, fill style 0 and background 0, in the order of
  // the kStartItems comment. DF in the Attributes test writes four of these again, in another
  // order.
  const std::vector<Op> start = {{8, {75, 108}}, {26, {0}}, {15, {1}}, {31, {0}}, {50, {0}}};
  for (size_t i = 0; i < kStartItems; ++i) {
    EXPECT_EQ((Op{engine::OpNumber(plot.read.items[i].op), Words(plot.read.items[i].payload)}),
              start[i])
        << i;
  }
  EXPECT_TRUE(plot.ops.empty()) << Show(plot.ops);
}

// One row of a table: the plot text and the operators it must give after the start items. The plot
// is a C string, so it cannot hold a NUL byte.
struct PlotCase {
  const char* label;
  const char* plot;
  std::vector<Op> ops;
};

// Each case gets its own environment, so no setting carries over to the next. The checks are
// EXPECT, not ASSERT: one failing case is printed with its label and the operators it gave, and
// the rest still run.
void ExpectOps(const std::vector<PlotCase>& cases) {
  for (const PlotCase& c : cases) {
    FilterTestEnv env;
    const Plot plot = ReadPlot(env, c.plot);
    EXPECT_EQ(plot.result, kOk) << c.label;
    EXPECT_EQ(plot.ops, c.ops) << c.label << "\n" << Show(plot.ops);
  }
}

TEST(HpglReader, Tokenizer) {
  // The fixed-point cases follow from the default P1 (250, 596) and P2 (10250, 7796), which span
  // 10000 by 7200. Under SC0,1,0,1 the point 1.5,-0.25 becomes 250 + 1.5 * 10000 = 15250 and 596 -
  // 0.25 * 7200 = -1204. The long number has 19 zeros before its digits, so its first 20
  // characters end at the 1 and it reads as 1.
  ExpectOps({
      {"no separator before the next mnemonic", "PA100,100PD200,200",
       {{1, {100, 100}}, {2, {200, 200}}}},
      {"+5 reads as 5", "PA+5,+6;", {{1, {5, 6}}}},
      {"fractions are dropped without user scaling", "PA1.5,-2.75;", {{1, {1, -2}}}},
      // Under SC 0,1,0,1 one user unit spans the P1-P2 size, so fractions show.
      {"1.5 and -0.25 as fixed point", "SC0,1,0,1;PA1.5,-0.25;", {{1, {15250, -1204}}}},
      {"-0.5 stays negative", "SC0,1,0,1;PA-0.5,0;", {{1, {-4750, 596}}}},
      {"a number keeps its first 20 characters", "PA0000000000000000000123456,7;",
       {{1, {1, 7}}}},
      {"an integer part above 32767 is 32766", "PA99999,1;", {{1, {32766, 1}}}},
      {"ESC . and its letter are dropped", "\x1b.I81;;17:PA5,6;\x1b.NPU7,8;",
       {{1, {5, 6}}, {1, {7, 8}}}},
      {"a lone letter is dropped", "X PA1,2;", {{1, {1, 2}}}},
      {"lower case", "pa3,4;", {{1, {3, 4}}}},
      {"SUB ends the input", "PA1,1;\x1aPA2,2;", {{1, {1, 1}}}},
      {"surplus parameters are skipped", "PA100,200,300;", {{1, {100, 200}}}},
      {"an unknown mnemonic and its parameters are skipped", "ZZ1,2,3;PA4,5;", {{1, {4, 5}}}},
  });
}

TEST(HpglReader, PlottingCommands) {
  // Angles are written with 0x10000 to a full turn, so 90 degrees is 0x4000. An arc item (7) holds
  // mirror flags, rotation, start angle, end angle and two radii, and always runs the same way
  // round: a sweep of -90 from 0 is therefore written as 0xC000 to 0. Default ticks are half a
  // percent of the P1-P2 size on each side, 36 units of 7200 for XT and 50 of 10000 for YT; TL1,2
  // makes the YT tick reach 100 one way and 200 the other.
  ExpectOps({
      {"PA after PD draws", "PD;PA10,20,30,40;", {{2, {0, 0}}, {2, {10, 20}}, {2, {30, 40}}}},
      {"PA after PU moves", "PU;PA10,20,30,40;", {{1, {10, 20}}, {1, {30, 40}}}},
      {"PD without parameters is a dot", "PA5,5;PD;", {{1, {5, 5}}, {2, {5, 5}}}},
      {"PR moves by each pair", "PA100,100;PR10,0,0,10;", {{1, {100, 100}}, {1, {110, 100}}, {1, {110, 110}}}},
      {"PD in relative mode", "PR;PD10,10;", {{2, {10, 10}}}},
      {"EA outlines from the pen", "PA10,10;EA20,30;",
       {{1, {10, 10}}, {2, {20, 10}}, {2, {20, 30}}, {2, {10, 30}}, {2, {10, 10}}}},
      {"RR fills a polygon with its box as written", "PA10,10;RR-5,5;",
       {{1, {10, 10}}, {3, {5, 10, 10, 5, 15, 10, 10, 5, 10, 5, 15, 10, 15, 10, 10}}}},
      {"CI about the pen", "PA100,100;CI-50;",
       {{1, {100, 100}}, {7, {0, 0x4000, 0, 0, 50, 50}}, {1, {100, 100}}}},
      {"AA 0,0,90 from (1000, 0)", "PA1000,0;PD;AA0,0,90;",
       {{1, {1000, 0}}, {2, {1000, 0}}, {1, {0, 0}}, {7, {0, 0x4000, 0, 0x4000, 1000, 1000}},
        {1, {0, 1000}}}},
      {"AA with a sweep of -90 exchanges the angles", "PA1000,0;PD;AA0,0,-90;",
       {{1, {1000, 0}}, {2, {1000, 0}}, {1, {0, 0}},
        {7, {0, 0x4000, static_cast<int16_t>(0xC000), 0, 1000, 1000}}, {1, {0, -1000}}}},
      {"AA about the pen does nothing", "PA50,50;PD;AA50,50,90;", {{1, {50, 50}}, {2, {50, 50}}}},
      {"AA with the pen up only moves", "PA1000,0;AA0,0,90;", {{1, {1000, 0}}, {1, {0, 1000}}}},
      {"AR about a relative centre", "PA1000,0;PD;AR-1000,0,90;",
       {{1, {1000, 0}}, {2, {1000, 0}}, {1, {0, 0}}, {7, {0, 0x4000, 0, 0x4000, 1000, 1000}},
        {1, {0, 1000}}}},
      // The differences pass 46340: the squares overflow 32 bits.
      {"AA with a radius past 46340", "PA-30000,-30000;PD;AA20000,20000,90;",
       {{1, {-30000, -30000}}, {2, {-30000, -30000}}, {1, {20000, 20000}},
        {7, {0, 0x4000, static_cast<int16_t>(0xA000), static_cast<int16_t>(0xE000), 32767, 32767}},
        {1, {32767, -26340}}}},
      {"WG writes a pie and returns to the pen", "PA10,20;WG100,0,90;",
       {{1, {10, 20}}, {5, {0, 0x4000, 0, 0x4000, 100, 100, 10, 20}}, {1, {10, 20}}}},
      {"EW outlines a wedge", "PA0,0;EW100,0,90;",
       {{1, {0, 0}}, {7, {0, 0x4000, 0, 0x4000, 100, 100}}, {1, {0, 100}}, {2, {0, 0}},
        {2, {100, 0}}, {1, {0, 0}}}},
      {"XT and YT ticks", "PA100,100;XT;YT;",
       {{1, {100, 100}}, {1, {100, 136}}, {2, {100, 64}}, {1, {100, 100}}, {1, {150, 100}},
        {2, {50, 100}}, {1, {100, 100}}}},
      {"TL sets both tick lengths", "PA100,100;TL1,2;YT;",
       {{1, {100, 100}}, {1, {200, 100}}, {2, {-100, 100}}, {1, {100, 100}}}},
      {"a missing pair member drops the command's rest", "PA10;PA20,30;", {{1, {20, 30}}}},
  });
}

TEST(HpglReader, Attributes) {
  // A hatch angle that fits no style falls back to style 7, the one FT3 also gives at angle 0. SI
  // counts 400 units to the centimetre, so 0.25,0.5 is 100 by 200. SR takes percent of the P1-P2
  // size: 1 % of 10000 is 100 and 2 % of 7200 is 144. A bare SI or SR brings back 75 by 108. A pen
  // change writes the line colour, the fill colour and the line width, in that order.
  ExpectOps({
      {"FT 3,100,45", "FT3,100,45;", {{31, {3}}}},
      {"FT 3,100,50 is no multiple of 45", "FT3,100,50;", {{31, {7}}}},
      {"FT 4,100,225", "FT4,100,225;", {{31, {5}}}},
      {"FT 3,100,90 then FT 3 keeps the angle", "FT3,100,90;FT3;", {{31, {6}}, {31, {6}}}},
      {"FT without a type is solid", "FT3,1,135;FT;FT3;", {{31, {4}}, {31, {0}}, {31, {7}}}},
      {"LT patterns", "LT0;LT1;LT2;LT3;LT4;LT5;LT6;LT;",
       {{29, {3}}, {29, {4}}, {29, {2}}, {29, {1}}, {29, {5}}, {29, {5}}, {29, {6}}, {29, {0}}}},
      {"LT 7 and LT -1 are solid", "LT7;LT-1;", {{29, {0}}, {29, {0}}}},
      {"SP 17 selects pen 2", "SP17;", {{16, {2}}, {32, {2}}, {17, {1}}}},
      {"SP 0 writes only the line width", "SP0;SP;", {{17, {1}}, {17, {1}}}},
      {"SP -3", "SP-3;", {{16, {3}}, {32, {3}}, {17, {1}}}},
      {"SA and SS", "SA;SS;", {{15, {2}}, {15, {1}}}},
      {"DF resets", "DI0,1;DF;", {{26, {0x4000}}, {26, {0}}, {8, {75, 108}}, {15, {1}}, {31, {0}}, {29, {0}}}},
      {"SI in centimetres", "SI0.25,0.5;SI;", {{8, {100, 200}}, {8, {75, 108}}}},
      {"SR in percent of P1-P2", "SR1,2;SR;", {{8, {100, 144}}, {8, {75, 108}}}},
      {"SI with a missing height does nothing", "SI1,;PA1,1;", {{1, {1, 1}}}},
  });
}

TEST(HpglReader, PenWidthsAndColours) {
  FilterTestEnv env;
  // PGLW2 and PGLP3 are settings for one pen each. The width of 3 comes out as 48 in the line
  // width item, where a pen without a setting gives 1.
  env.Set("PGLW2", "3");
  env.Set("PGLP3", "FF0000");
  const Plot plot = ReadPlot(env, "SP2;");
  ASSERT_EQ(plot.result, kOk);
  EXPECT_EQ(plot.ops, (std::vector<Op>{{16, {2}}, {32, {2}}, {17, {48}}})) << Show(plot.ops);
  const auto& palette = plot.read.image.palette;
  // ASSERT, because the checks below index the palette up to entry 15.
  ASSERT_EQ(palette.size(), 16u);
  // The pen number is the palette index: the colour set for pen 3 lands in entry 3, while white
  // paper in entry 0 and black in entry 1 stay as they were.
  EXPECT_EQ(palette[3], (engine::Rgb{0xFF, 0, 0}));
  EXPECT_EQ(palette[0], (engine::Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(palette[1], (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(palette[15], (engine::Rgb{0xFF, 0xFF, 0x55}));
}

TEST(HpglReader, Scaling) {
  // SC maps its window linearly onto P1 and P2: with SC0,100,0,100 the point 10,10 becomes 250 +
  // 1000 = 1250 and 596 + 720 = 1316. IP with P1 alone keeps the 10000 by 7200 size, so P1 at
  // 500,500 puts P2 at 10500,7700. RO 90 turns a point (x, y) into (y, 7962 - x), and x = -30000
  // would give 37962, which is held at 32767. Saturation stops at -32767 on the low side, not
  // -32768.
  ExpectOps({
      {"SC maps the window onto P1 and P2", "SC0,100,0,100;PA0,0,100,100;",
       {{1, {250, 596}}, {1, {10250, 7796}}}},
      {"SC with a zero range keeps the previous ranges", "SC0,100,0,100;SC0,0,0,100;PA10,10;",
       {{1, {1250, 1316}}}},
      {"SC without parameters ends user scaling", "SC0,100,0,100;SC;PA10,10;", {{1, {10, 10}}}},
      {"IP moves P1 and P2", "IP0,0,1000,1000;SC0,10,0,10;PA5,5;", {{1, {500, 500}}}},
      {"IP with P1 alone moves P2 with it", "IP500,500;SC0,100,0,100;PA100,100;",
       {{1, {10500, 7700}}}},
      {"IP off the page is taken", "IP-1,0;SC0,100,0,100;PA0,0;", {{1, {-1, 0}}}},
      {"IP beyond the 7475A's page", "IP0,0,8128,8128;SC0,10000,0,10000;PA10000,10000;",
       {{1, {8128, 8128}}}},
      {"IP that turns y over", "IP0,8396,11881,0;SC0,100,0,100;PA0,0,100,100;",
       {{1, {0, 8396}}, {1, {11881, 0}}}},
      {"IP with P1 and P2 on one line does nothing", "IP0,0,0,500;SC0,100,0,100;PA100,100;",
       {{1, {10250, 7796}}}},
      {"SC in fractional user units", "IP0,0,1000,1000;SC-0.5,0.5,0,2.5;PA0,1.25;",
       {{1, {500, 500}}}},
      // Plotter units far off the page saturate instead of wrapping to its other side.
      {"a small user range saturates", "SC0,1,0,1;PA100,-100;PR100,0;", {{1, {32767, -32767}}, {1, {32767, -32767}}}},
      {"RO 90 then PA 0,0", "RO90;PA0,0;", {{26, {static_cast<int16_t>(0xC000)}}, {1, {0, 7962}}}},
      {"RO 90 saturates 7962 - x", "RO90;PA-30000,0;", {{26, {static_cast<int16_t>(0xC000)}}, {1, {0, 32767}}}},
      {"RO 90 turns arcs", "RO90;CI10;",
       {{26, {static_cast<int16_t>(0xC000)}},
        {1, {0, 7962}},
        {7, {0, 0x4000, static_cast<int16_t>(0xC000), static_cast<int16_t>(0xC000), 10, 10}},
        {1, {0, 7962}}}},
  });
}

TEST(HpglReader, PageFollowsMinMax) {
  // A null minMax stands for a setting that is absent, which must act like OFF.
  struct Case {
    const char* label;
    const char* minMax;
    const char* plot;
    int16_t originX, originY;
    int32_t width, height;
  };
  // Pen-up moves count towards the drawing's extent: PA1000,1000,3000,2000 draws nothing, yet ON
  // cuts the page to 2000 by 1000 at that origin. An extent that is zero in either direction
  // cannot make a page, so the full page stays. With OFF the page can only grow: x = -500 moves
  // the origin there and widens 10365 to 10865. RO 90 keeps the page's proportions at a height of
  // 10365, and 10365 * 10365 / 7962 gives the width of 13493.
  const Case cases[] = {
      {"ON cuts to the drawing", "ON", "PA1000,1000,3000,2000;", 1000, 1000, 2000, 1000},
      {"OFF keeps the page", "OFF", "PA1000,1000,3000,2000;", 0, 0, 10365, 7962},
      {"absent is OFF", nullptr, "PA1000,1000,3000,2000;", 0, 0, 10365, 7962},
      {"OFF grows to hold the drawing", "OFF", "PA-500,10;", -500, 0, 10865, 7962},
      {"ON with a point keeps the page", "ON", "PA5,5;", 0, 0, 10365, 7962},
      {"ON with a flat drawing keeps the page", "ON", "PA5,5,4000,5;", 0, 0, 10365, 7962},
      {"ON without a drawing keeps the page", "ON", "SP1;", 0, 0, 10365, 7962},
      {"RO 90 changes the page", "OFF", "RO90;", 0, 0, 13493, 10365},
  };
  for (const Case& c : cases) {
    FilterTestEnv env;
    // The setting is left unset for a null, which is a different case from setting it to "OFF".
    if (c.minMax) env.Set("PGLMINMAX", c.minMax);
    const Plot plot = ReadPlot(env, c.plot);
    ASSERT_EQ(plot.result, kOk) << c.label;
    EXPECT_EQ(plot.read.originX, c.originX) << c.label;
    EXPECT_EQ(plot.read.originY, c.originY) << c.label;
    EXPECT_EQ(plot.read.image.width, c.width) << c.label;
    EXPECT_EQ(plot.read.image.height, c.height) << c.label;
  }
}

TEST(HpglReader, Labels) {
  // The advance is 1.5 character widths, cut to a whole unit for each byte: at the default width
  // of 75 it is 112, so "AB" ends at 224 and not 225. A line feed goes down two character heights,
  // 400 units at a height of 200, and turns with the label direction. DR scales its direction by
  // the P1-P2 size, so 1,1 points along 10000,7200, about 35.75 degrees or 6508. In the CP case
  // the literal is split after "\x03" because a hex escape goes on through every hex digit and
  // would swallow the C.
  ExpectOps({
      // Before any move the pen's point is made current: labels are drawn there.
      {"an empty label", "LB\x03", {{1, {0, 0}}, {14, {}}, {1, {0, 0}}}},
      {"a label advances 1.5 character widths a byte", "SI0.25,0.5;LBAB\x03",
       {{8, {100, 200}}, {1, {0, 0}}, {14, {0x4241}}, {1, {300, 0}}}},
      {"CR and LF", "SI0.25,0.5;PA0,1000;LBAB\r\nCD\x03",
       {{8, {100, 200}}, {1, {0, 1000}}, {14, {0x4241}}, {1, {0, 1000}}, {14, {}},
        {1, {0, 600}}, {14, {0x4443}}, {1, {300, 600}}}},
      {"LF along a direction of a quarter turn", "SI0.25,0.5;DI0,1;LB\n\x03",
       {{8, {100, 200}}, {26, {0x4000}}, {1, {0, 0}}, {14, {}}, {1, {400, 0}}, {14, {}}, {1, {400, 0}}}},
      {"CP after a label's LF starts below its last line", "SI0.25,0.5;PA0,1000;LBAB\nCD\x03" "CP;",
       {{8, {100, 200}}, {1, {0, 1000}}, {14, {0x4241}}, {1, {300, 600}}, {14, {0x4443}},
        {1, {600, 600}}, {1, {0, 200}}}},
      {"DT '*'", "DT*;LBA\x03*PA1,1;", {{1, {0, 0}}, {14, {0x0341}}, {1, {224, 0}}, {1, {1, 1}}}},
      {"DI -1,0", "DI-1,0;", {{26, {static_cast<int16_t>(0x8000)}}}},
      {"DI 0,0 changes nothing", "DI0,1;DI0,0;DI;", {{26, {0x4000}}, {26, {0}}}},
      {"DR after IN", "DR1,1;", {{26, {6508}}}},
      {"CP spaces and lines", "SI0.25,0.5;CP1,0;CP;",
       {{8, {100, 200}}, {1, {150, 0}}, {1, {150, -400}}}},
      {"UC strokes", "SI0.25,0.5;UC99,0,8,-99,4,0;",
       {{8, {100, 200}}, {2, {0, 200}}, {1, {100, 200}}, {1, {150, 0}}}},
      {"a label ends with the input", "LBAB", {{1, {0, 0}}, {14, {0x4241}}, {1, {224, 0}}}},
      {"SUB inside a label is a byte", "LB\x1a\x03", {{1, {0, 0}}, {14, {0x1a}}, {1, {112, 0}}}},
      {"SM draws its symbol centred on each point", "SI0.25,0.5;SM*;PA1000,1000;SM;PA2000,2000;",
       {{8, {100, 200}}, {1, {1000, 1000}}, {1, {950, 900}}, {14, {'*'}}, {1, {1000, 1000}},
        {1, {2000, 2000}}}},
  });
}

TEST(HpglReader, CirclesBeforeAnyMoveAreDrawnAboutThePen) {
  // No move has set a current point yet, so the reader must write one to (0, 0) before the arc, or
  // the arc would have no centre.
  ExpectOps({{"CI", "CI10;", {{1, {0, 0}}, {7, {0, 0x4000, 0, 0, 10, 10}}, {1, {0, 0}}}}});
}

// PG ends a page at the next ink, so that a last PG makes no empty page; the new page
// starts from the point the last one left.
TEST(HpglReader, PgStartsANewPage) {
  // pageEnds counts the page-end items (22) between pages, so it is one less than the pages drawn:
  // three pages give 2.
  struct Case {
    const char* label;
    const char* plot;
    size_t pageEnds;
  };
  // The first plot ends in PG with no ink after it, and that PG writes nothing. In the second, PG
  // comes before any ink, so there is no page to end.
  const Case cases[] = {
      {"three pages", "PD100,100;PG;PU500,500;PD600,600;PG1;PD700,700;PG;", 2},
      {"PG on an empty page", "PG;PG;PD100,100;", 0},
      {"labels and rectangles are ink", "PD1,1;PG;LBA\x03PG;RA10,10;", 2},
  };
  for (const Case& c : cases) {
    FilterTestEnv env;
    const Plot plot = ReadPlot(env, c.plot);
    ASSERT_EQ(plot.result, kOk) << c.label;
    EXPECT_EQ(OpsOf(plot.ops, 22).size(), c.pageEnds) << c.label << "\n" << Show(plot.ops);
  }
  // The table above only counts page ends. This plot pins their place: the page end comes just
  // before the new ink, followed by a move to (200, 200), without which the first line of the new
  // page would have no start.
  FilterTestEnv env;
  const Plot plot = ReadPlot(env, "PA100,100;PD200,200;PG;PD300,300;");
  const std::vector<Op> expected = {{1, {100, 100}}, {2, {200, 200}}, {22, {}}, {1, {200, 200}},
                                    {2, {300, 300}}};
  EXPECT_EQ(plot.ops, expected) << Show(plot.ops);
}

TEST(HpglReader, LongLabelSplitsIntoRuns) {
  FilterTestEnv env;
  // SI0.05 makes characters 20 units wide, so each byte advances 30 units and the whole label ends
  // at 9000, well inside a signed 16-bit word.
  const Plot plot = ReadPlot(env, "SI0.05,0.1;LB" + std::string(300, 'x') + "\x03");
  ASSERT_EQ(plot.result, kOk);
  // The texts are indexed below, so their number has to be right first.
  ASSERT_EQ(plot.texts.size(), 2u);
  // A run holds at most 254 characters: 300 split into 254 and 46, with nothing lost or repeated
  // at the join.
  EXPECT_EQ(plot.texts[0], std::string(254, 'x'));
  EXPECT_EQ(plot.texts[1], std::string(46, 'x'));
  const std::vector<Op> moves = OpsOf(plot.ops, 1);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].words, (std::vector<int16_t>{0, 0}));  // the pen's point, before any move
  // The second run starts where the first one ended, at 254 * 30 = 7620, so the split does not
  // show in the drawing.
  EXPECT_EQ(moves[1].words, (std::vector<int16_t>{254 * 30, 0}));
  EXPECT_EQ(moves[2].words, (std::vector<int16_t>{300 * 30, 0}));
}

// A cancel has to come out of the reader as kErrUserAbort, and not as kOk with a short picture.
TEST(HpglReader, CancelEndsTheOpen) {
  FilterTestEnv env;
  ReadResult read;
  testkit::ReadOptions options;
  options.abortAfterPolls = 0;
  EXPECT_EQ(RunReader(env, hpglReaderDriver, testkit::BytesInput(Text("PA1,1;"), "plot.pgl"), &read,
                      options),
            kErrUserAbort);
}

}  // namespace
}  // namespace krpls::formats

namespace krpls::formats {
namespace {

// WriteBody cuts the output at these two markers. If the writer's last set-up command or its
// closing changes, they must change with it, or each body comes back in angle brackets and fails.
constexpr char kSetUpEnd[] = "CA 10;";
constexpr char kClosing[] = "SP0;IN;";

// The inverse of Words: each number becomes two bytes, low byte first. Negative numbers go through
// unsigned and keep their two's-complement bits, so -6 becomes FA FF. Bits above the low 16 are
// dropped.
std::vector<uint8_t> Le(std::initializer_list<int> words) {
  std::vector<uint8_t> bytes;
  for (int w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(static_cast<unsigned>(w) >> 8));
  }
  return bytes;
}

using WriterItem = testkit::Item;

// The commands between the set-up and the closing pair.
std::string WriteBody(FilterTestEnv& env, const std::vector<WriterItem>& items,
                      std::string* whole = nullptr) {
  // Runs the whole life of an export, and takes the bytes after Close because the closing commands
  // are written there.
  testkit::HandExport exp(env, hpglWriterDriver, "TST", "PGL");
  EXPECT_EQ(exp.Open(kHpglPageWidth, kHpglPageHeight), kOk);
  EXPECT_EQ(exp.PushItems(items), kOk);
  EXPECT_EQ(exp.Close(), kOk);
  const Bytes bytes = exp.bytes();
  const std::string text(bytes.begin(), bytes.end());
  if (whole) *whole = text;
  // The first set-up marker but the last closing marker: a body may hold commands of its own that
  // look like part of the closing, such as SP0 for the white pen.
  const size_t start = text.find(kSetUpEnd);
  const size_t end = text.rfind(kClosing);
  // When a marker is missing, the whole output comes back in angle brackets. It then matches no
  // expected body, not even an empty one, and the failure message shows what was written.
  if (start == std::string::npos || end == std::string::npos || end < start) return "<" + text + ">";
  // sizeof counts the literal's NUL, so one is taken off to get the marker's length.
  return text.substr(start + sizeof kSetUpEnd - 1, end - start - (sizeof kSetUpEnd - 1));
}

TEST(HpglWriter, EmptyPictureIsSetUpAndClosing) {
  FilterTestEnv env;
  std::string whole;
  EXPECT_EQ(WriteBody(env, {}, &whole), "");
  // rfind with position 0 tests for a prefix without searching the rest of the text.
  EXPECT_EQ(whole.rfind("IN;PU0,0;PU", 0), 0u) << whole;
  EXPECT_TRUE(whole.ends_with("CA 10;SP0;IN;")) << whole;
}

TEST(HpglWriter, Commands) {
  // Builds the operator word without coordinate-format bits, the form the writer accepts. The case
  // that passes 1 as the second argument of MakeOpWord shows that other formats are dropped.
  const auto op = [](GraphicalOp o) { return MakeOpWord(o); };
  const struct {
    const char* label;
    std::vector<WriterItem> items;
    const char* text;
  } cases[] = {
      {"a pen-down list stays open",
       {{op(GraphicalOp::MoveTo), Le({10, 20})}, {op(GraphicalOp::LineTo), Le({30, 40})},
        {op(GraphicalOp::LineTo), Le({50, 60})}},
       "PU10,20;PD30,40,50,60"},
      {"each process call starts a new list",
       {{op(GraphicalOp::LineTo), Le({1, 2})}}, "PD1,2"},
      {"a line after a move starts a new list",
       {{op(GraphicalOp::LineTo), Le({1, 2})}, {op(GraphicalOp::MoveTo), Le({3, 4})},
        {op(GraphicalOp::LineTo), Le({5, -6})}},
       "PD1,2PU3,4;PD5,-6"},
      {"a triangle closes on its first point",
       {{op(GraphicalOp::Polygon), Le({3, 0, 0, 100, 80, 0, 0, 100, 0, 50, 80})}},
       "PU0,0;PD100,0,50,80,0,0;"},
      {"a polyline ends with a comma",
       {{op(GraphicalOp::Polyline), Le({2, 0, 0, 9, 9, 1, 2, 9, 9})}}, "PU1,2;PD9,9,"},
      {"a polyline of one point", {{op(GraphicalOp::Polyline), Le({1, 5, 6, 5, 6, 5, 6})}},
       "PU5,6;PD"},
      {"a polygon shorter than its count writes nothing",
       {{op(GraphicalOp::Polygon), Le({3, 0, 0, 1, 1, 0, 0})}}, ""},
      {"text", {{op(GraphicalOp::Text), {'A', 'B', 0}}}, "LBAB\x03"},
      {"fonts", {{op(GraphicalOp::SelectFont), Le({1})}, {op(GraphicalOp::SelectFont), Le({2})},
                 {op(GraphicalOp::SelectFont), Le({7})}}, "SS;SA;SS;"},
      {"pens", {{op(GraphicalOp::PenColorIndex), Le({5})}}, "SP5;"},
      {"text angles", {{op(GraphicalOp::TextAngle), Le({0x4000})}, {op(GraphicalOp::TextAngle), Le({0})}},
       "DI0.0000,1.0000;DI;"},
      {"line styles",
       {{op(GraphicalOp::LineStyle), Le({1})}, {op(GraphicalOp::LineStyle), Le({2})},
        {op(GraphicalOp::LineStyle), Le({3})}, {op(GraphicalOp::LineStyle), Le({4})},
        {op(GraphicalOp::LineStyle), Le({5})}, {op(GraphicalOp::LineStyle), Le({6})},
        {op(GraphicalOp::LineStyle), Le({0})}},
       "LT3,1;LT2,1;LT1,0.25;LT1,0.25;LT4,1;LT6,1;LT;"},
      {"clip window", {{op(GraphicalOp::ClipRect), Le({1, 2, 3, 4})}}, "IW1,2,3,4;"},
      {"pen 0 (white) draws no stroke",
       {{op(GraphicalOp::PenColorIndex), Le({0})},
        {op(GraphicalOp::Polygon), Le({3, 0, 0, 100, 80, 0, 0, 100, 0, 50, 80})},
        {op(GraphicalOp::LineTo), Le({7, 8})}, {op(GraphicalOp::PenColorIndex), Le({1})},
        {op(GraphicalOp::LineTo), Le({9, 9})}},
       "SP0;PU7,8;SP1;PD9,9"},
      {"a solid polygon is hatched in its fill pen, then outlined in its line pen",
       {{op(GraphicalOp::PenColorIndex), Le({1})}, {op(GraphicalOp::FillColorIndex), Le({3})},
        {op(GraphicalOp::FillStyle), Le({engine::kFillSolid})},
        {op(GraphicalOp::Polygon), Le({4, 0, 0, 20, 20, 0, 0, 20, 0, 20, 20, 0, 20})}},
       "SP1;SP3;PU0,5;PD20,5;PU0,15;PD20,15;SP1;PU0,0;PD20,0,20,20,0,20,0,0;"},
      {"a hatch pattern's lines lie further apart",
       {{op(GraphicalOp::PenColorIndex), Le({2})}, {op(GraphicalOp::FillStyle), Le({engine::kFillVertical})},
        {op(GraphicalOp::Polygon), Le({4, 0, 0, 160, 160, 0, 0, 160, 0, 160, 160, 0, 160})}},
       "SP2;PU120,0;PD120,160;PU40,0;PD40,160;PU0,0;PD160,0,160,160,0,160,0,0;"},
      {"a hollow polygon or a white fill is only outlined",
       {{op(GraphicalOp::PenColorIndex), Le({1})}, {op(GraphicalOp::FillStyle), Le({engine::kFillHollow})},
        {op(GraphicalOp::Polygon), Le({3, 0, 0, 100, 80, 0, 0, 100, 0, 50, 80})},
        {op(GraphicalOp::FillStyle), Le({engine::kFillSolid})}, {op(GraphicalOp::FillColorIndex), Le({0})},
        {op(GraphicalOp::Polygon), Le({3, 0, 0, 100, 80, 0, 0, 100, 0, 50, 80})}},
       "SP1;PU0,0;PD100,0,50,80,0,0;PU0,0;PD100,0,50,80,0,0;"},
      {"coordinate-format bits write nothing", {{engine::MakeOpWord(GraphicalOp::MoveTo, 1), Le({1, 0, 2, 0})}}, ""},
      {"arcs and pies write nothing",
       {{op(GraphicalOp::Arc), Le({0, 0x4000, 0, 0x4000, 5, 5})},
        {op(GraphicalOp::Pie), Le({0, 0x4000, 0, 0x4000, 5, 5, 0, 0})}},
       ""},
  };
  for (const auto& c : cases) {
    // Each case starts a new export, so the first pen or line style in its list is written against
    // a fresh state.
    FilterTestEnv env;
    EXPECT_EQ(WriteBody(env, c.items), c.text) << c.label;
  }
}

TEST(HpglWriter, CharacterSizeIsShareOfThePage) {
  FilterTestEnv env;
  testkit::HandExport exp(env, hpglWriterDriver, "TST", "PGL");
  ASSERT_EQ(exp.Open(kHpglPageWidth, kHpglPageHeight), kOk);
  // The sizes are read from the open export, so the test follows whatever page the writer works
  // with.
  const int32_t width = exp.dst()->width;
  const int32_t height = exp.dst()->height;
  ASSERT_GT(width, 0);
  ASSERT_EQ(exp.Push(MakeOpWord(GraphicalOp::CharSize), Le({width / 100, height / 50})), kOk);
  ASSERT_EQ(exp.Close(), kOk);
  const Bytes bytes = exp.bytes();
  const std::string text(bytes.begin(), bytes.end());
  char expected[64];
  // Repeats the integer division used for the pushed size, because SR gives the truncated size as
  // a percentage. On a width of 10365, for instance, 10365 / 100 is 103 and the text reads 0.994,
  // not 1.000.
  std::snprintf(expected, sizeof expected, "SR%.3f,%.3f;", (width / 100) * 100.0 / width,
                (height / 50) * 100.0 / height);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(HpglWriter, FailedWriteIsAnError) {
  FilterTestEnv env;
  // The last argument limits the output to 40 bytes. Open still has to succeed, so that the
  // failure comes from writing an item.
  testkit::HandExport exp(env, hpglWriterDriver, "TST", "PGL", engine::kDefaultPitch, 40);
  ASSERT_EQ(exp.Open(kHpglPageWidth, kHpglPageHeight), kOk);
  Result r = kOk;
  // Each move is 12 bytes ("PU1000,1000;"), so 20 of them go far past the limit. The loop stops at
  // the first failure and keeps its code.
  for (int i = 0; i < 20 && r == kOk; ++i) r = exp.Push(MakeOpWord(GraphicalOp::MoveTo), Le({1000, 1000}));
  EXPECT_EQ(r, kErrWrite);
}

// A plot cut before its closing pair is no finished plot.
TEST(HpglWriter, FailedClosingIsAnError) {
  // A complete empty plot is written first to learn its length, so the limit below follows the
  // set-up text if that changes.
  FilterTestEnv env;
  std::string whole;
  (void)WriteBody(env, {}, &whole);
  // Two bytes short of the full length cuts inside the final "IN;". The set-up still fits, so Open
  // succeeds and the failure can only show in Close.
  testkit::HandExport exp(env, hpglWriterDriver, "TST", "PGL", engine::kDefaultPitch,
                          whole.size() - 2);
  ASSERT_EQ(exp.Open(kHpglPageWidth, kHpglPageHeight), kOk);
  EXPECT_NE(exp.Close(), kOk);
}

}  // namespace
}  // namespace krpls::formats

namespace krpls::formats {
namespace {

// Moves and lines of a plot, in order.
std::vector<Op> Path(const Plot& plot) {
  // Leaves out pens, widths and other attributes, which the round trip need not bring back in the
  // same number or order.
  std::vector<Op> path;
  for (const Op& op : plot.ops) {
    if (op.op == 1 || op.op == 2) path.push_back(op);
  }
  return path;
}

TEST(HpglRoundTrip, CoordinatesAndPensSurviveWriterAndReader) {
  FilterTestEnv env;
  const std::string source = env.Path("plot.pgl");
  const std::string copy = env.Path("copy.pgl");
  // The last stroke runs from (0, 0) to (10365, 7962), so the drawing covers the full default page
  // and coordinates should come back at the same scale.
  const std::string text =
      "IN;SP1;PU1000,1000;PD5000,1000,5000,4000,1000,4000,1000,1000;SP3;PU200,7000;PD10000,300;"
      "PU0,0;PD10365,7962;";
  testkit::WriteFileBytes(source, Text(text));
  std::string output;
  ASSERT_EQ(testkit::RunProgram(env.temp(), {source, copy}, &output), 0) << output;
  const testkit::Bytes written = testkit::ReadFileBytes(copy);
  const std::string writtenText(written.begin(), written.end());
  // Path drops the pen items, so the pens are checked in the written text instead.
  EXPECT_NE(writtenText.find("SP1;"), std::string::npos) << writtenText;
  EXPECT_NE(writtenText.find("SP3;"), std::string::npos) << writtenText;
  const Plot original = ReadPlot(env, text);
  const Plot back = ReadPlot(env, writtenText);
  ASSERT_EQ(back.result, kOk);
  const std::vector<Op> a = Path(original);
  const std::vector<Op> b = Path(back);
  // The writer's set-up adds two moves (the origin and the page's far corner).
  ASSERT_EQ(b.size(), a.size() + 2) << Show(b);
  // Index i + 2 skips the two set-up moves. The size check above keeps both lists in range, and a
  // differing operator stops the test, since the points after it would no longer pair up.
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(b[i + 2].op, a[i].op) << i << "\n" << Show(b);
    // One unit of difference is allowed for rounding on the way through the writer and back.
    EXPECT_NEAR(b[i + 2].words[0], a[i].words[0], 1) << i;
    EXPECT_NEAR(b[i + 2].words[1], a[i].words[1], 1) << i;
  }
}

TEST(HpglRoundTrip, PlotConvertsToPcx) {
  FilterTestEnv env;
  const std::string source = env.Path("plot.pgl");
  const std::string pcx = env.Path("plot.pcx");
  testkit::WriteFileBytes(source, Text("IN;SP1;PA1000,1000;PD9000,7000;"));
  std::string output;
  ASSERT_EQ(testkit::RunProgram(env.temp(), {source, pcx}, &output), 0) << output;
  testkit::ReadResult read;
  // The picture is read back by the PCX reader, so this checks the pixels and not just that a file
  // was made.
  ASSERT_EQ(RunReader(env, "PCX", testkit::FileInput(pcx), &read), kOk);
  EXPECT_GT(read.image.width, 0);
  bool ink = false;
  for (int32_t y = 0; y < read.image.height && !ink; ++y) {
    for (int32_t x = 0; x < read.image.width && !ink; ++x) {
      const engine::Rgb c = read.image.ColorAt(x, y);
      // Ink is a pixel whose components average below 128: a sum under 384. Both loops end at the
      // first such pixel.
      ink = c.red + c.green + c.blue < 3 * 128;
    }
  }
  EXPECT_TRUE(ink);
}

TEST(HpglWriter, BlackDrawsWithPenOneAndWhiteWithNone) {
  FilterTestEnv env;
  // Gives colours as RGB values, not pen numbers, so the writer has to find the pens itself: 1 for
  // black and 0 for white.
  testkit::OpStream stream;
  stream.Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Point(GraphicalOp::MoveTo, 10, 10)
      .Point(GraphicalOp::LineTo, 500, 500)
      .Colour(GraphicalOp::LineColor, {255, 255, 255})
      .Point(GraphicalOp::LineTo, 900, 10);
  const std::string path = env.Path("pens.pgl");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 1000, 1000, "PGL", path));
  const testkit::Bytes bytes = testkit::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  const size_t black = text.find("SP1;");
  // This finds the first SP0, which could also be the one in the closing commands; the last check
  // rules that out.
  const size_t white = text.find("SP0;");
  ASSERT_NE(black, std::string::npos) << text;
  ASSERT_NE(white, std::string::npos) << text;
  EXPECT_LT(black, white) << text;
  // The white pen must come before the closing pair. If the writer ignored white, the only SP0
  // would be the closing one and the two positions would be equal.
  EXPECT_LT(white, text.rfind("SP0;IN;")) << text;
}

}  // namespace
}  // namespace krpls::formats

namespace krpls {
namespace {

TEST(HpglRendering, ALabelBeforeAnyMoveStandsAtTheBottomLeft) {
  testkit::FilterTestEnv env;
  // The octal escape \003 ends the label. It takes at most three digits, so the semicolon after it
  // stays a character of its own.
  const std::string plot = "SP1;SI0.5,1;LBABC\003;";
  (void)env.temp().WriteFile("label.pgl", testkit::Bytes(plot.begin(), plot.end()));
  testkit::Image picture;
  ASSERT_TRUE(testkit::RenderWithEngine(env, env.Path("label.pgl"), "PGL", &picture));
  const testkit::InkBox ink = testkit::InkBoxOf(picture);
  ASSERT_FALSE(ink.empty()) << "no ink";
  // 1 cm high characters on a page of 7962 units (19.9 cm): about 5 % of its height.
  EXPECT_GT(ink.height(), picture.height / 40);
  // Image rows count downwards, so the bottom left of the plot lies at large y and small x.
  EXPECT_GT(ink.bottom, picture.height * 9 / 10);
  EXPECT_LT(ink.left, picture.width / 10);
}

TEST(HpglRendering, EveryPageOfAPlotBecomesAPage) {
  testkit::FilterTestEnv env;
  // PU before each PA keeps the move to the next start from drawing, which would spoil the narrow
  // ink boxes checked below. The last PG has no ink after it and must not make a fourth page.
  const std::string plot = "IN;SP1;PA1000,1000;PD5000,1000;PG;PU;PA1000,1000;PD1000,5000;PG;"
                           "PU;PA1000,1000;PD5000,5000;PG;";
  const std::string source = env.temp().WriteFile("pages.plt", testkit::Bytes(plot.begin(), plot.end()));
  std::string output;
  ASSERT_EQ(testkit::RunProgram(env.temp(), {source, env.Path("pages.pcx")}, &output), 0) << output;
  testkit::InkBox boxes[3];
  for (int page = 0; page < 3; ++page) {
    // The first page keeps the name asked for and later ones get their number before the
    // extension: pages.pcx, pages2.pcx, pages3.pcx.
    const std::string name = page == 0 ? "pages.pcx" : "pages" + std::to_string(page + 1) + ".pcx";
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(env.Path(name)), &read), kOk) << name;
    boxes[page] = testkit::InkBoxOf(read.image);
    ASSERT_FALSE(boxes[page].empty()) << name << ": no ink";
  }
  EXPECT_FALSE(std::filesystem::exists(env.Path("pages4.pcx")));
  // Each page holds a line of a different direction, so the box shapes show that the pages are in
  // order and that no page carries ink from another.
  EXPECT_LT(boxes[0].bottom - boxes[0].top, 10);  // the horizontal line
  EXPECT_LT(boxes[1].right - boxes[1].left, 10);  // the vertical one
  EXPECT_GT(boxes[2].right - boxes[2].left, 100);  // the diagonal
  EXPECT_GT(boxes[2].bottom - boxes[2].top, 100);
}

TEST(HpglRendering, APlotThatChoosesNoPenDrawsInBlack) {
  testkit::FilterTestEnv env;
  // There is no SP here, so the line has to come out in the reader's default colour.
  const std::string plot = "IN;PU0,0;PD5000,4000;PU;";
  (void)env.temp().WriteFile("plot.pgl", testkit::Bytes(plot.begin(), plot.end()));
  testkit::Image picture;
  ASSERT_TRUE(testkit::RenderWithEngine(env, env.Path("plot.pgl"), "PGL", &picture));
  // Every pixel is white paper or black ink.
  const engine::Rgb black{0, 0, 0};
  const engine::Rgb white{255, 255, 255};
  size_t dark = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const engine::Rgb colour = picture.ColorAt(x, y);
      ASSERT_TRUE(colour == black || colour == white) << x << "," << y;
      // Adds 1 for each black pixel, as the comparison converts to 0 or 1.
      dark += colour == black;
    }
  }
  EXPECT_GT(dark, 100u);
  // The line rises from the page's bottom-left corner to (5000, 4000) of a page 7962 units
  // high.
  const double pixelsPerUnit = picture.height / 7962.0;
  const testkit::InkBox ink = testkit::InkBoxOf(picture);
  EXPECT_LE(ink.left, 1);
  EXPECT_EQ(ink.bottom, picture.height - 1);
  EXPECT_NEAR(ink.right, 5000 * pixelsPerUnit, 2);
  // The plot's y runs upwards and the image's downwards, so 4000 units are counted up from the
  // last row.
  EXPECT_NEAR(ink.top, picture.height - 1 - 4000 * pixelsPerUnit, 2);
  // The box alone would fit either diagonal. Ink at the bottom-left and top-right corners, with
  // paper at the other two, shows that the line rises and is not mirrored.
  EXPECT_EQ(picture.ColorAt(ink.left, ink.bottom), black);
  EXPECT_EQ(picture.ColorAt(ink.right, ink.top), black);
  EXPECT_EQ(picture.ColorAt(ink.left, ink.top), white);
  EXPECT_EQ(picture.ColorAt(ink.right, ink.bottom), white);
}

}  // namespace
}  // namespace krpls

namespace krpls {
namespace {

// A label written again through the engine's stroke font: each stroke of "H" starts with
// its own pen-up move, so the strokes stay apart.
TEST(HpglWriterText, EachStrokeOfALabelStartsPenUp) {
  testkit::FilterTestEnv env;
  const std::string plot = "IN;SP1;PU1000,1000;LBH\003;";
  (void)env.temp().WriteFile("label.pgl", testkit::Bytes(plot.begin(), plot.end()));
  const std::string out = env.Path("again.pgl");
  ASSERT_TRUE(testkit::ConvertWithEngine(env.Path("label.pgl"), "PGL", out, "PGL"));
  const testkit::Bytes bytes = testkit::ReadFileBytes(out);
  const std::string text(bytes.begin(), bytes.end());
  // Counting starts at the label's own first move, so the moves of the writer's set-up are not
  // counted.
  const size_t from = text.find("PU1000,1000;");
  ASSERT_NE(from, std::string::npos) << text;
  size_t strokes = 0;
  // Stepping on by 2 passes the mnemonic just found, so each one is counted once.
  for (size_t at = text.find("PD", from); at != std::string::npos; at = text.find("PD", at + 2)) ++strokes;
  size_t moves = 0;
  for (size_t at = text.find("PU", from); at != std::string::npos; at = text.find("PU", at + 2)) ++moves;
  EXPECT_GE(strokes, 3u) << text;  // two uprights and the bar
  // Strokes joined without lifting the pen would leave fewer PU than PD commands.
  EXPECT_GE(moves, strokes) << text;
}

}  // namespace
}  // namespace krpls
