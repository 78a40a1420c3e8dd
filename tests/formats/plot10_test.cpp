/*
 * Feeds short handmade terminal streams to the "P10" reader and compares the drawing items it
 * emits with one-line descriptions. Most tests build bytes from control characters, literals and
 * Address, then call ReadStream, which runs the reader, checks the opening items and hands back
 * the rest as text. Describe does that translation, so an expected result is a list of strings.
 * The remaining tests cover screen size, text splitting, notices, settings and the point at which
 * the reader first polls for an abort.
 */
#include "formats/page/plot10.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using Lines = std::vector<std::string>;

// Being char, each one makes a one-character string in std::string{ESC} and appends a single byte
// with +.
constexpr char ESC = 27, GS = 29, US = 31, LF = 10, EM = 25, BS = 8;

// Low byte first; the cast brings back the sign of negative values. Both bytes must be present.
int16_t I16(const Bytes& p, size_t at) { return static_cast<int16_t>(p[at] | p[at + 1] << 8); }

// One line an item: "M x,y", "L x,y", "S w,h" (character size), "T text", "A angle",
// "Y style", "P index", "F font".
Lines Describe(const std::vector<testkit::Item>& items) {
  Lines lines;
  for (const testkit::Item& item : items) {
    const Bytes& p = item.payload;
    switch (static_cast<GraphicalOp>(engine::OpNumber(item.op))) {
      case GraphicalOp::MoveTo:
        lines.push_back("M " + std::to_string(I16(p, 0)) + "," + std::to_string(I16(p, 2)));
        break;
      case GraphicalOp::LineTo:
        lines.push_back("L " + std::to_string(I16(p, 0)) + "," + std::to_string(I16(p, 2)));
        break;
      case GraphicalOp::CharSize:
        lines.push_back("S " + std::to_string(I16(p, 0)) + "," + std::to_string(I16(p, 2)));
        break;
      case GraphicalOp::Text:
        // One trailing NUL is dropped, so padded and unpadded texts compare equal. The payload
        // must hold at least one byte.
        lines.push_back("T " + std::string(p.begin(), p.end() - (p.back() == 0)));
        break;
      case GraphicalOp::TextAngle:
        // Angles print unsigned, a full turn being 65536; 64080 would otherwise show as -1456.
        lines.push_back("A " + std::to_string(static_cast<uint16_t>(I16(p, 0))));
        break;
      case GraphicalOp::LineStyle:
        lines.push_back("Y " + std::to_string(I16(p, 0)));
        break;
      case GraphicalOp::PenColorIndex:
        lines.push_back("P " + std::to_string(I16(p, 0)));
        break;
      case GraphicalOp::SelectFont:
        lines.push_back("F " + std::to_string(I16(p, 0)));
        break;
      default:
        lines.push_back("op " + std::to_string(engine::OpNumber(item.op)));
    }
  }
  return lines;
}

// Copies by range, so NUL bytes inside a stream survive.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Read {
  Result result;
  testkit::ReadResult out;
  Lines items;  // after the three opening items
};

Read ReadStream(testkit::FilterTestEnv& env, const std::string& data,
                const testkit::ReadOptions& options = {}) {
  Read r;
  r.result = testkit::RunReader(env, "P10", testkit::BytesInput(B(data), "input.p10"), &r.out, options);
  // EXPECT is used because ASSERT cannot return from a function with a result.
  EXPECT_EQ(r.out.fault, "");
  Lines all = Describe(r.out.items);
  const Lines opening{"S 11,16", "P 1", "F 1"};
  EXPECT_GE(all.size(), 3u);
  // A failed EXPECT does not stop the function, so without this test a short list would be read
  // past its end.
  if (all.size() >= 3) {
    EXPECT_EQ(Lines(all.begin(), all.begin() + 3), opening);
    r.items.assign(all.begin() + 3, all.end());
  }
  return r;
}

// A 10-bit address as a terminal is sent it: high y, low y, high x, low x.
std::string Address(int x, int y) {
  // The top three bits tag the byte and the low five carry data, so coordinates must lie in 0 to
  // 1023. Address(100, 34) gives 21 62 23 44 in hex: y is 1 * 32 + 2, x is 3 * 32 + 4.
  return {static_cast<char>(0x20 | (y >> 5)), static_cast<char>(0x60 | (y & 31)),
          static_cast<char>(0x20 | (x >> 5)), static_cast<char>(0x40 | (x & 31))};
}

TEST(Plot10Reader, StreamsGiveTheirItems) {
  struct Case {
    const char* name;
    std::string data;
    Lines items;
  };
  const std::string first = std::string{GS} + "\x21\x62\x23\x44";  // (100, 34)
  // Numbers after MC and MR carry four bits in the last byte, whose 0x10 bit means positive, and
  // higher bits before it: 45 3A is 5 * 16 + 10 = 90. A rotation is a value times a power of two,
  // so 45 with 1 and 180 with -1 both give 90 degrees, a quarter of 65536. In the LT case the
  // count of 3 includes the EM byte.
  const Case cases[] = {
      {"no address", "hello", {}},
      {"a first address in 10 bits", first, {"M 100,34"}},
      {"a lone low x changes only x", first + "\x45", {"M 100,34", "L 101,34"}},
      {"a vector run", std::string{GS} + Address(10, 20) + Address(30, 40) + Address(50, 60),
       {"M 10,20", "L 30,40", "L 50,60"}},
      {"moves and draws of the 4100 series",
       std::string{ESC} + "LF" + Address(1, 2) + ESC + "LG" + Address(3, 4) + Address(5, 6),
       {"M 1,2", "L 3,4", "L 5,6"}},
      {"character size without a height", std::string{ESC} + "MC" + "\x41\x34", {"S 20,59"}},
      {"character size with a height", std::string{ESC} + "MC" + "\x41\x34" + "\x42\x30", {"S 20,32"}},
      {"text rotation 90, 0", std::string{ESC} + "MR" + "\x45\x3A" + "0", {"A 16384"}},
      {"text rotation 45, 1", std::string{ESC} + "MR" + "\x42\x3D" + "1", {"A 16384"}},
      {"text rotation 180, -1", std::string{ESC} + "MR" + "\x4B\x34" + "!", {"A 16384"}},
      {"a huge exponent is held to 15", std::string{ESC} + "MR" + "1" + "\x42\x38", {"A 64080"}},
      {"line styles", std::string{ESC} + "`" + ESC + "b" + ESC + "c", {"Y 0", "Y 5", "Y 2"}},
      {"counted text with a backspace",
       std::string{ESC} + "LT" + "3" + "A" + EM + "B", {"M 0,0", "T A", "M 0,0", "T B"}},
      {"a backspace ends alpha text; what follows is skipped",
       std::string{US} + "AB" + BS + "CD", {"M 0,0", "T AB"}},
      {"a new line goes back to the margin",
       std::string{GS} + Address(200, 500) + US + "X" + LF + "Y",
       {"M 200,500", "M 200,500", "T X", "M 200,467", "T Y"}},
      {"NUL bytes are passed over", std::string{GS} + "\x21" + '\0' + "\x62\x23\x44", {"M 100,34"}},
      {"the end inside an address draws nothing", std::string{GS} + "\x21\x62", {}},
      {"a command inside an address ends it", std::string{GS} + Address(1, 2) + "\x21" + US + "Z",
       {"M 1,2", "L 1,34", "M 1,34", "T Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case keeps settings and notices from carrying over.
    testkit::FilterTestEnv env;
    const Read r = ReadStream(env, c.data);
    EXPECT_EQ(r.result, kOk);
    EXPECT_EQ(r.items, c.items);
    EXPECT_EQ(r.out.image.width, 1024);
    EXPECT_EQ(r.out.image.height, 780);
  }
}

TEST(Plot10Reader, TwelveBitAddressesWidenTheScreen) {
  testkit::FilterTestEnv env;
  // high y, extra 0x6B, low y, high x, low x
  // The character cell grows with the screen, unless the file sets it.
  const Read r = ReadStream(env, std::string{GS} + "\x21\x6B\x62\x23\x44" + US + "A" + LF + "B");
  ASSERT_EQ(r.result, kOk);
  // The extra byte adds two low bits to each coordinate, 2 for y and 3 for x: 100 * 4 + 3 = 403
  // and 34 * 4 + 2 = 138. The line step grows from 33 to 132, which leaves 138 - 132 = 6.
  EXPECT_EQ(r.items, (Lines{"S 44,64", "M 403,138", "M 403,138", "T A", "M 403,6", "T B"}));
  EXPECT_EQ(r.out.image.width, 4096);
  EXPECT_EQ(r.out.image.height, 3120);
  testkit::FilterTestEnv sized;
  const Read given = ReadStream(sized, std::string{ESC} + "MC" + "\x41\x34" + GS + "\x21\x6B\x62\x23\x44");
  // No second size item follows: the 20 by 59 from the stream stands although the screen has
  // widened.
  EXPECT_EQ(given.items, (Lines{"S 20,59", "M 403,138"}));
}

TEST(Plot10Reader, LongTextsComeInPieces) {
  testkit::FilterTestEnv env;
  const Read r = ReadStream(env, std::string{US} + std::string(300, 'A') + US + "B");
  ASSERT_EQ(r.result, kOk);
  ASSERT_EQ(r.items.size(), 5u);
  // No move separates the two pieces; the next one comes with the new text, after 300 cells of 11
  // units, at 3300.
  EXPECT_EQ(r.items[1], "T " + std::string(255, 'A'));
  EXPECT_EQ(r.items[2], "T " + std::string(45, 'A'));
  EXPECT_EQ(r.items[3], "M 3300,0");
}

TEST(Plot10Reader, UnknownCommandsWarnOnce) {
  testkit::FilterTestEnv env;
  const Read r = ReadStream(env, std::string{ESC} + "a" + ESC + "a" + ESC + "SA" + EM);
  EXPECT_EQ(r.result, kOk);
  // The list covers the whole stream, so a repeated warning would make it longer.
  EXPECT_EQ(r.out.notices, (std::vector<int16_t>{formats::kPlot10UnknownCommandWarning}));
  testkit::FilterTestEnv quiet;
  EXPECT_TRUE(ReadStream(quiet, std::string{ESC} + "SA" + ESC + "LE").out.notices.empty());
}

TEST(Plot10Reader, SettingsChooseTheFontAndBreakTexts) {
  {
    testkit::FilterTestEnv env;
    ASSERT_EQ(ReadStream(env, "").result, kOk);
    // With nothing set beforehand, the reader leaves its default in the tags, even for an empty
    // stream.
    EXPECT_STREQ(core::GetTag(env.tags(), formats::kPlot10FontOption), "CAD");
  }
  {
    testkit::FilterTestEnv env;
    env.Set(formats::kPlot10FontOption, "ROMAN");
    env.Set(formats::kPlot10BreakCharOption, "on");
    const Read r = ReadStream(env, std::string{US} + "ABC");
    EXPECT_STREQ(core::GetTag(env.tags(), formats::kPlot10FontOption), "ROMAN");
    // Each character becomes its own text, 11 units after the last, and a closing move follows the
    // final one.
    EXPECT_EQ(r.items, (Lines{"M 0,0", "T A", "M 11,0", "T B", "M 22,0", "T C", "M 33,0"}));
  }
}

TEST(Plot10Reader, TheFirstPollComesAtTheTwelfthCommand) {
  for (int commands : {10, 12}) {
    SCOPED_TRACE(commands);
    testkit::FilterTestEnv env;
    testkit::ReadOptions options;
    // At 0 the very first poll aborts, so the result tells whether the reader polled at all: not
    // within 10 commands, but within 12.
    options.abortAfterPolls = 0;
    testkit::ReadResult out;
    std::string data;
    for (int i = 0; i < commands; ++i) data += std::string{ESC} + "`";
    const Result r = testkit::RunReader(env, "P10", testkit::BytesInput(B(data)), &out, options);
    EXPECT_EQ(r, commands == 12 ? kErrUserAbort : kOk);
  }
}

}  // namespace
}  // namespace krpls
