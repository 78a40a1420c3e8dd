// EPS writer and reader: the line writer, the mode and page placement, raster rows,
// vector items, the preview with its binary header, and previews opened by the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/metafile/eps_filters.h"
#include "formats/metafile/eps_state.h"
#include "formats/metafile/pict.h"
#include "formats/metafile/wmf_reader.h"
#include "formats/tiff_fax/tiff_reader.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::Image;

// Bytes are carried over one for one, zeros included, so a position in the string is also an
// offset in the file, even behind a binary header.
std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The search resumes one character after each match, so overlapping matches count too: "\nS\n" is
// found twice in "\nS\nS\n", where both share the middle newline.
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The width and the left edge are what the placement tests compare, and the edges also serve as
// the origin for expected vector lines. If the comment is missing or incomplete the test is marked
// as failed, but the caller still gets a box, with 0 for whatever was not read.
Box BoundingBox(const std::string& text) {
  Box box;
  const size_t at = text.find("%%BoundingBox:");
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "%%%%BoundingBox: %d %d %d %d",
                                             &box.x0, &box.y0, &box.x1, &box.y1) != 4) {
    ADD_FAILURE() << "no bounding box in\n" << text.substr(0, 400);
  }
  return box;
}

// --- The line writer ---

TEST(EpsLineWriter, HoldsMovesBackUntilSomethingIsDrawn) {
  // The rule under test: a move is held until a line that draws arrives, a later move replaces it,
  // and a line to the very same point is swallowed while the move stays held. A leading '!' in the
  // input sends the line through WriteAttribute, which passes it on ahead of the held move.
  struct Case {
    const char* label;
    std::vector<const char*> lines;
    const char* written;
  };
  const Case cases[] = {
      {"two moves keep the second",
       {"1.00 2.00 m\n", "3.00 4.00 m\n", "5.00 6.00 L\n"},
       "3.00 4.00 m\n5.00 6.00 L\n"},
      // A shorter move over a longer one once left the longer one's tail in the file.
      {"a shorter move leaves nothing behind",
       {"1000.00 2000.00 m\n", "1.00 2.00 m\n", "S\n"},
       "1.00 2.00 m\nS\n"},
      {"a line to the move's point is dropped",
       {"1.00 2.00 m\n", "1.00 2.00 L\n", "3.00 4.00 L\n"},
       "1.00 2.00 m\n3.00 4.00 L\n"},
      {"a move no line follows is not written",
       {"5.00 6.00 L\n", "1.00 2.00 m\n"},
       "5.00 6.00 L\n"},
      {"other lines pass", {"0 g\n", "[] 0 d\n"}, "0 g\n[] 0 d\n"},
      {"attributes go before a held move",
       {"1.00 2.00 m\n", "!2.000 w\n", "![] 0 d\n", "1.00 2.00 m\n", "3.00 4.00 L\n"},
       "2.000 w\n[] 0 d\n1.00 2.00 m\n3.00 4.00 L\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    core::Stream* stream = nullptr;
    ASSERT_EQ(core::OpenStream(&stream, "", core::kStreamWrite | core::kStreamMemory), kOk);
    // Declared before the line writer, the owner of the stream is destroyed after it, so the
    // writer's pointer stays valid as long as the writer lives.
    const core::StreamPtr closer(stream);
    eps::EpsLineWriter lines;
    lines.Attach(stream);
    for (const char* line : c.lines) {
      // Lines of attributes (marked by a leading '!') leave a held move held.
      ASSERT_EQ(line[0] == '!' ? lines.WriteAttribute(line + 1) : lines.Write(line), kOk);
    }
    // A move still held at the end would draw nothing. It is given up here, which is what the case
    // with a trailing move relies on.
    lines.DropPendingMove();
    // The block is not taken to end in a zero, so the length comes from the stream's position.
    const size_t n = static_cast<size_t>(stream->osPosition);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->block), n), c.written);
  }
}

// --- Set-up ---

TEST(EpsWriter, RasterModeFollowsTheSourceAndTheOption) {
  // A null option leaves EPSRVFORCE unset. The table shows that the option works one way only: it
  // can turn a vector source into a raster picture, but "V" does not make vectors of a raster
  // source.
  struct Case {
    bool rasterSource;
    const char* option;
    bool raster;
  };
  const Case cases[] = {{true, nullptr, true}, {true, "V", true},       {false, nullptr, false},
                        {false, "R", true},    {false, "raster", true}, {false, "V", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rasterSource << " " << (c.option ? c.option : "-"));
    testkit::FilterTestEnv env;
    testkit::UseProgramSearchPath();  // the prologue beside the program
    if (c.option) env.Set("EPSRVFORCE", c.option);
    testkit::HandExport hand(env, epsWriterDriver, "KMX", "EPS");
    // The flags have to be changed before Open, because the writer settles its mode there and
    // reports it in the destination's flags, which the test reads right afterwards.
    if (!c.rasterSource) hand.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
    ASSERT_EQ(hand.Open(40, 20), kOk);
    EXPECT_EQ((hand.dst()->flags & engine::kHeaderRaster) != 0, c.raster);
    EXPECT_EQ(hand.Close(), kOk);
    const std::string text = Text(hand.bytes());
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // a prefix.
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    // A raster body uses one of two operators, colorimage for colour or image for grey, and a
    // vector body must hold neither.
    EXPECT_EQ(
        text.find("colorimage") != std::string::npos || text.find("} image") != std::string::npos,
        c.raster);
  }
}

// The picture is centred across the page: on a width of 612 points, a picture of 72 starts at (612
// - 72) / 2 = 270. On the 11 inch page of 792 points, one of 300 starts at (792 - 300) / 2 = 246.
// A picture 600 points wide would start at 6, but the margin of 18 wins.
TEST(EpsWriter, PictureSizeAndPlaceOnThePage) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> settings;
    // Worked from the source where the unit says so: 300 pixels at 300 dpi are one inch, or 72
    // points, and twice the source's 200 pixels are 2 * 200 / 300 * 72 = 96 points. With EPSMAT
    // on, a raster source ignores the 3 inches asked for and stays at 48.
    int width;  // points
    int x0;
    bool raster = false;
  };
  // The source: 200 x 100 at 300 dpi.
  const Case cases[] = {
      {"centimetres", {{"EPSUNITS", "CM"}, {"EPSW", "2.54"}}, 72, 270},
      {"no size is five inches", {}, 360, 126},
      {"a leftover of 12 points keeps the margin", {{"EPSW", "8.333333"}}, 600, 18},
      {"centred", {{"EPSW", "4.1666667"}}, 300, 156},
      {"a page of its own", {{"EPSW", "4.1666667"}, {"EPSPAGE", "11x8.5"}}, 300, 246},
      {"source pixels", {{"EPSUNITS", "P"}, {"EPSW", "300"}}, 72, 270},
      {"multiples of the source", {{"EPSUNITS", "M"}, {"EPSW", "2"}}, 96, 258},
      {"a raster source keeps its size", {{"EPSMAT", "ON"}, {"EPSW", "3"}}, 48, 282, true},
      {"a raster source's own width", {{"EPSW", "2"}}, 144, 234, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    testkit::UseProgramSearchPath();
    for (const auto& [key, value] : c.settings) env.Set(key, value);
    testkit::HandExport hand(env, epsWriterDriver, "KMX", "EPS");
    // The export starts out as a raster source, so the cases that are not raster switch it to
    // vectors before Open.
    if (!c.raster) hand.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
    ASSERT_EQ(hand.Open(200, 100), kOk);
    ASSERT_EQ(hand.Close(), kOk);
    const Box box = BoundingBox(Text(hand.bytes()));
    EXPECT_EQ(box.x1 - box.x0, c.width);
    EXPECT_EQ(box.x0, c.x0);
  }
}

// With SOURCE_DATE_EPOCH set, the date depends neither on the moment of the run nor on the time
// zone, so the expected text can be written out in full.
TEST(EpsWriter, CreationDateComesFromTheClock) {
  testkit::FilterTestEnv env;
  testkit::ScopedEnvVar epoch("SOURCE_DATE_EPOCH", "1000000000");  // 2001-09-09 01:46:40 UTC
  const Bytes file = testkit::WriteToBytes(
      env, "EPS", testkit::BilevelImage(8, 2, [](int32_t x, int32_t) { return x < 4; }));
  const std::string text = Text(file);
  EXPECT_NE(text.find("%%CreationDate: 09/09/2001 01:46:40\n"), std::string::npos)
      << text.substr(0, 300);
}

// --- Raster rows ---

// The hex text of the image: the lines after the image operator, up to "restore".
std::string ImageHex(const std::string& text) {
  // The marker ends the procedure that reads the data and stands on the same line as the image
  // operator. The digits therefore begin after the next newline.
  const size_t op = text.find("readhexstring pop} ");
  const size_t start = text.find('\n', op);
  const size_t end = text.find("restore", start);
  // A question mark is no hex digit, so a file without an image fails the comparison instead of
  // passing for an empty one.
  if (op == std::string::npos || end == std::string::npos) return "?";
  std::string hex;
  for (size_t i = start; i < end; ++i) {
    // Newlines are dropped, so the result does not depend on where the writer breaks its lines.
    if (text[i] != '\n') hex.push_back(text[i]);
  }
  return hex;
}

// Each picture is a single row, small enough for its whole hex text to be worked out by hand and
// compared digit by digit.
TEST(EpsWriter, RasterRowsInGreyRgbAndCmyk) {
  Image grey = testkit::MakeImage(3, 1, 8);
  grey.Set(0, 0, 0);
  grey.Set(1, 0, 128);
  grey.Set(2, 0, 255);
  // Black and white across 10 pixels: two bytes, the padding bits of the second set.
  const Image bilevel =
      testkit::BilevelImage(10, 1, [](int32_t x, int32_t) { return x % 2 == 0 || x == 9; });
  Image colour = testkit::MakeImage(2, 1, 24);
  colour.Set(0, 0, 0x808080);
  colour.Set(1, 0, 0xFF0000);
  Image indexed = testkit::MakeImage(2, 1, 4);
  indexed.palette = testkit::GreyPalette(4);
  // Entry 3 becomes pure red while entry 15 stays white, so the row is one red and one white
  // pixel. As 4-bit RGB they are F00 and FFF, and as 4-bit CMYK 0FF0 and 0000.
  indexed.palette[3] = {255, 0, 0};
  indexed.Set(0, 0, 3);
  indexed.Set(1, 0, 15);
  struct Case {
    const char* label;
    const Image* image;
    std::vector<std::pair<const char*, const char*>> settings;
    const char* word;
    const char* hex;
  };
  // In the bilevel row a set bit is white. Pixels 0 to 7 alternate from black, 01010101 or 55;
  // pixels 8 and 9 are black and six padding bits follow, 00111111 or 3F. In CMYK the grey 80
  // becomes 255 - 128 = 7F in each of three inks. Full removal moves that amount into black,
  // giving 0000007F, while red has no cyan, so nothing in common to remove, and stays 00FFFF00.
  const Case cases[] = {
      {"8-bit grey", &grey, {}, "} image", "0080FF"},
      {"bilevel", &bilevel, {}, "} image", "553F"},
      {"RGB", &colour, {{"KITEPSCOG", "COLOR"}}, "false 3 colorimage", "808080FF0000"},
      {"CMYK, grey removed",
       &colour,
       {{"KITEPSCOG", "COLOR"}, {"EPSCOLMODEL", "CMYK"}, {"EPSUCR", "1.0"}},
       "false 4 colorimage",
       "0000007F00FFFF00"},
      {"a removal above 1 counts as 1",
       &colour,
       {{"KITEPSCOG", "COLOR"}, {"EPSCOLMODEL", "CMYK"}, {"EPSUCR", "2.5"}},
       "false 4 colorimage",
       "0000007F00FFFF00"},
      {"CMYK without removal",
       &colour,
       {{"KITEPSCOG", "COLOR"}, {"EPSCOLMODEL", "CMYK"}},
       "false 4 colorimage",
       "7F7F7F0000FFFF00"},
      {"4-bit RGB", &indexed, {{"KITEPSCOG", "COLOR"}}, "false 3 colorimage", "F00FFF"},
      {"4-bit CMYK",
       &indexed,
       {{"KITEPSCOG", "COLOR"}, {"EPSCOLMODEL", "CMYK"}},
       "false 4 colorimage",
       "0FF00000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    for (const auto& [key, value] : c.settings) env.Set(key, value);
    const std::string text = Text(testkit::WriteToBytes(env, "EPS", *c.image));
    EXPECT_NE(text.find(c.word), std::string::npos) << text;
    EXPECT_EQ(ImageHex(text), c.hex);
  }
}

// --- Vector items ---

Bytes WordPayload(uint16_t v) {
  // The low byte goes first, so 255 becomes FF 00.
  return {uint8_t(v), uint8_t(v >> 8)};
}

// Horizontal before vertical, each as 16 bits with the low byte first: 441 is 0x01B9 and goes in
// as B9 01. Negative values keep their two's complement bits.
Bytes PointPayload(int16_t x, int16_t y) {
  return {uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)};
}

struct Push {
  GraphicalOp op;
  Bytes payload;
};

// What the vector body wrote for the items, and the picture's origin.
std::string VectorBody(const std::vector<Push>& items, Box* box,
                       const std::vector<std::pair<const char*, const char*>>& settings = {}) {
  // Plays the items through a writer opened by hand and cuts the body out of the finished file.
  // The cut starts with the line of initial attributes and stops before the trailer, so operators
  // in the prologue do not disturb the counts. If either end is missing, the whole file comes back
  // behind a question mark and so appears in the failure message.
  testkit::FilterTestEnv env;
  testkit::UseProgramSearchPath();
  for (const auto& [key, value] : settings) env.Set(key, value);
  testkit::HandExport hand(env, epsWriterDriver, "KMX", "EPS");
  // Vector flags are set before Open, as in the mode test, or the writer would expect rows instead
  // of items.
  hand.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
  EXPECT_EQ(hand.Open(2000, 2000), kOk);
  for (const Push& p : items) EXPECT_EQ(hand.Push(engine::MakeOpWord(p.op), p.payload), kOk);
  EXPECT_EQ(hand.Close(), kOk);
  const std::string text = Text(hand.bytes());
  *box = BoundingBox(text);
  const size_t body = text.find("0 J 0 j 1 w 4 M [] 0 d\n");
  const size_t end = text.find("%%Trailer");
  if (body == std::string::npos || end == std::string::npos) return "?" + text;
  return text.substr(body, end - body);
}

std::string Point(const Box& box, int16_t x, int16_t y, const char* op, double dx = 0,
                  double dy = 0) {
  char line[64];
  // Repeats the writer's arithmetic: units to points, then moved by the lower left corner of the
  // box, with two decimals. The extra dx and dy are in points and are added after the scaling.
  std::snprintf(line, sizeof line, "%.2f %.2f %s\n", x / eps::kUnitsPerPoint + box.x0 + dx,
                y / eps::kUnitsPerPoint + box.y0 + dy, op);
  return line;
}

TEST(EpsWriter, VectorItems) {
  // Each call of VectorBody fills this box anew, so Point may be used only after the call whose
  // body it is compared with.
  Box box;
  {
    SCOPED_TRACE("two moves keep the second");
    const std::string body = VectorBody({{GraphicalOp::MoveTo, PointPayload(100, 100)},
                                         {GraphicalOp::MoveTo, PointPayload(441, 441)},
                                         {GraphicalOp::LineTo, PointPayload(882, 441)}},
                                        &box);
    // The first move must not reach the file at all; finding the right pair of lines alone would
    // not show that.
    EXPECT_EQ(Count(body, " m\n"), 1u) << body;
    EXPECT_NE(body.find(Point(box, 441, 441, "m") + Point(box, 882, 441, "L")), std::string::npos)
        << body;
  }
  {
    SCOPED_TRACE("a dot becomes a small cross");
    const std::string body = VectorBody({{GraphicalOp::MoveTo, PointPayload(441, 441)},
                                         {GraphicalOp::LineTo, PointPayload(441, 441)},
                                         {GraphicalOp::MoveTo, PointPayload(1000, 1000)}},
                                        &box);
    // The cross is two strokes, each 2 points long and centred on the dot: one from x - 1 to x +
    // 1, then one from y - 1 to y + 1. A line of no length would otherwise go missing, since the
    // line writer drops a line to the move's own point.
    const std::string cross = Point(box, 441, 441, "m", -1) + Point(box, 441, 441, "L", 1) + "S\n" +
                              Point(box, 441, 441, "m", 0, -1) + Point(box, 441, 441, "L", 0, 1) +
                              "S\n";
    EXPECT_NE(body.find(cross), std::string::npos) << body;
  }
  {
    SCOPED_TRACE("text escapes, fonts by id");
    // The zero ends the text and is not written. Parentheses delimit a PostScript string and the
    // backslash escapes, so each of them needs a backslash in front. In the last item 0xE9 is 351
    // in octal and the newline 012.
    const Bytes text = {'a', '(', 'b', ')', '\\', 0};
    const std::string body = VectorBody({{GraphicalOp::SelectFont, WordPayload(20)},
                                         {GraphicalOp::MoveTo, PointPayload(0, 0)},
                                         {GraphicalOp::Text, text},
                                         {GraphicalOp::SelectFont, WordPayload(13)},
                                         {GraphicalOp::Text, text},
                                         {GraphicalOp::Text, {0xE9, '\n', 'x', 0}}},
                                        &box);
    // Bytes that are no printable ASCII as octal: a newline would end the line.
    EXPECT_NE(body.find("(\\351\\012x) t\n"), std::string::npos) << body;
    EXPECT_NE(body.find("/Helvetica z\n"), std::string::npos) << body;
    EXPECT_NE(body.find("/Times-Bold z\n"), std::string::npos) << body;
    // The same text is drawn once in each font, and both copies must be escaped alike.
    EXPECT_EQ(Count(body, "(a\\(b\\)\\\\) t\nT\n"), 2u) << body;
  }
  {
    SCOPED_TRACE("grey taken out by the undercolour removal");
    const std::string body = VectorBody(
        {{GraphicalOp::FillColor, {128, 128, 128}}, {GraphicalOp::LineColor, {255, 0, 0}}}, &box,
        {{"EPSUCR", "1.0"}});
    // The grey 128 leaves (255 - 128) / 255 = 0.4980 in three inks, and full removal puts all of
    // it into black. The fill colour is set by the small k and the line colour by the capital K.
    EXPECT_NE(body.find("0.0000 0.0000 0.0000 0.4980 k\n"), std::string::npos) << body;
    EXPECT_NE(body.find("0.0000 1.0000 1.0000 0.0000 K\n"), std::string::npos) << body;
  }
  {
    SCOPED_TRACE("filled, hollow and invisible polygons, a dashed polyline");
    // Three corners, despite the name. One payload serves the polygons and the polyline, so the
    // differences in the output come from the attributes between them.
    engine::Payload square;
    ASSERT_EQ(
        engine::BuildPoly(GraphicalOp::Polygon, 0,
                          std::vector<engine::FormatPoint>{{0, 0}, {441, 0}, {441, 441}}, &square),
        kOk);
    // Fill style 0 with a visible line gives b, which fills and strokes. Visibility 255 hides the
    // line and leaves f, fill only. Fill style 1 then takes the fill away too, so that polygon has
    // nothing to draw. Visibility 0 shows lines again for the dashed polyline.
    const std::string body = VectorBody({{GraphicalOp::FillStyle, WordPayload(0)},
                                         {GraphicalOp::Polygon, square},
                                         {GraphicalOp::LineVisibility, WordPayload(255)},
                                         {GraphicalOp::Polygon, square},
                                         {GraphicalOp::FillStyle, WordPayload(1)},
                                         {GraphicalOp::Polygon, square},
                                         {GraphicalOp::LineVisibility, WordPayload(0)},
                                         {GraphicalOp::LineStyle, WordPayload(2)},
                                         {GraphicalOp::Polyline, square}},
                                        &box);
    // Filled and outlined, then filled only; the hollow invisible one is left out.
    EXPECT_NE(body.find("L\nb\n"), std::string::npos) << body;
    EXPECT_NE(body.find("L\nf\n"), std::string::npos) << body;
    // Two polygons and the polyline make three moves; a fourth would mean that the invisible
    // polygon left a path behind.
    EXPECT_EQ(Count(body, " m\n"), 3u) << body;
    // The dash pattern has to stand directly before the path it applies to.
    EXPECT_NE(body.find("[6 4] 0 d\n" + Point(box, 0, 0, "m")), std::string::npos) << body;
  }
}

// Polygons between the begin and end items form one path, so that they are painted together and
// not one over the other.
TEST(EpsWriter, PolygonSetsEndOnce) {
  engine::Payload triangle;
  ASSERT_EQ(
      engine::BuildPoly(GraphicalOp::Polygon, 0,
                        std::vector<engine::FormatPoint>{{0, 0}, {882, 0}, {441, 882}}, &triangle),
      kOk);
  const std::vector<Push> set = {{GraphicalOp::FillStyle, WordPayload(0)},
                                 {GraphicalOp::BeginPolygonSet, {}},
                                 {GraphicalOp::Polygon, triangle},
                                 {GraphicalOp::Polygon, triangle},
                                 {GraphicalOp::EndPolygonSet, {}}};
  Box box;
  const std::string body = VectorBody(set, &box, {{"EPSPOLYSET", "ON"}});
  // Each outline closed by a line back to its start, one operator filling them all.
  EXPECT_EQ(Count(body, "\nb\n"), 1u) << body;
  // Each triangle starts at (0, 0) and so returns there once, which makes two such lines. A
  // missing one would leave that outline open when the next begins.
  EXPECT_EQ(Count(body, Point(box, 0, 0, "L")), 2u) << body;
  // The b operator strokes as well as fills, so a stroke of its own would draw the outlines a
  // second time.
  EXPECT_EQ(body.find("\nS\n"), std::string::npos) << body;
}

TEST(EpsWriter, FailuresEndTheBody) {
  testkit::FilterTestEnv env;
  testkit::UseProgramSearchPath();
  {
    SCOPED_TRACE("a write that fails");
    // The last argument limits what the output accepts. It has to leave room for what Open writes,
    // as that must succeed, and yet be used up within the 200 lines that follow.
    testkit::HandExport hand(env, epsWriterDriver, "KMX", "EPS", engine::kDefaultPitch, 2200);
    hand.src()->flags = engine::kHeaderVector | engine::kHeaderYDown;
    ASSERT_EQ(hand.Open(2000, 2000), kOk);
    Result r = kOk;
    // Every point differs from the one before, so no line is dropped as a repeat and each push
    // brings output. The loop stops at the first error so that its code can be checked.
    for (int16_t i = 0; i < 200 && r == kOk; ++i) {
      r = hand.Push(engine::MakeOpWord(GraphicalOp::LineTo), PointPayload(i, int16_t(i % 7)));
    }
    EXPECT_EQ(r, kErrWrite);
    // The error sticks: a later item gets the same code, and closing must not report success for a
    // file that was cut short.
    EXPECT_EQ(hand.Push(engine::MakeOpWord(GraphicalOp::LineTo), PointPayload(1, 1)), kErrWrite);
    EXPECT_NE(hand.Close(), kOk);
  }
  {
    SCOPED_TRACE("abort");
    testkit::WriteOptions options;
    options.abortAfterPolls = 0;
    EXPECT_EQ(testkit::RunWriter(env, "EPS", testkit::MakeImage(8, 40, 8), env.Path("a.eps"),
                                 nullptr, options),
              kErrUserAbort);
  }
  {
    SCOPED_TRACE("rows not delivered are white, so that the image ends where it should");
    testkit::HandExport hand(env, epsWriterDriver, "KMX", "EPS");
    ASSERT_EQ(hand.Open(16, 4), kOk);
    // Two of the four rows are delivered. Each is 00FF, eight black and eight white pixels, and
    // the missing two come out as FFFF. With fewer bytes than the image operator asks for, the
    // interpreter would read on into the PostScript behind the picture.
    ASSERT_EQ(hand.Rows(0, 2, [](int32_t x, int32_t) { return x < 8; }), kOk);
    EXPECT_EQ(hand.Close(), kOk);
    EXPECT_EQ(ImageHex(Text(hand.bytes())), "00FF00FFFFFFFFFF");
  }
  {
    SCOPED_TRACE("a preview without a document keeps the PostScript");
    // This setting stays in the shared environment, so the block has to remain the last one; the
    // plain export before it would otherwise get a binary header too.
    env.Set("EPSEMBVIEW", "TIF");
    testkit::HandExport hand(env, epsWriterDriver, "KMX", "EPS");
    ASSERT_EQ(hand.Open(16, 2), kOk);
    ASSERT_EQ(hand.Rows(0, 2, [](int32_t x, int32_t) { return x < 8; }), kOk);
    // The export has no document behind it from which a preview could be made, and Close says so.
    // The file must still be usable, as the checks below show.
    EXPECT_EQ(hand.Close(), kErrOpenSource);
    const Bytes file = hand.bytes();
    // A header of default values is what the writer reserves at the start of the file before the
    // preview's place is known. As no preview came, those bytes must still be there unchanged.
    uint8_t placeholder[kEpsBinaryHeaderBytes];
    PutEpsBinaryHeader(EpsBinaryHeader{}, placeholder);
    // Has to be fatal, because the next comparison takes iterators this far into the file.
    ASSERT_GT(file.size(), sizeof placeholder);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + sizeof placeholder),
              Bytes(placeholder, placeholder + sizeof placeholder));
    EXPECT_EQ(Text(file).find("%!PS-Adobe"), kEpsBinaryHeaderBytes);
    EXPECT_NE(Text(file).find("%%EOF\n"), std::string::npos);
  }
}

// --- Previews ---

EpsBinaryHeader HeaderOf(const Bytes& file) {
  // A file too short for a header gives the default values, so a caller's checks fail without
  // reading past the end of the data.
  EpsBinaryHeader header;
  uint8_t bytes[kEpsBinaryHeaderBytes] = {};
  if (file.size() < sizeof bytes) return header;
  std::memcpy(bytes, file.data(), sizeof bytes);
  EXPECT_TRUE(GetEpsBinaryHeader(bytes, &header));
  return header;
}

// The left half is red, the right half blue above and white below. In a picture of 24 x 12, blue
// fills x 12 to 23 and y 0 to 5. No two quarters on the right are alike, so a mirrored or upside
// down result, or one with red and blue swapped, differs.
Image Colourful(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x)
      image.Set(x, y, x < width / 2 ? 0xFF0000 : (y < height / 2 ? 0x0000FF : 0xFFFFFF));
  }
  return image;
}

// The header has two slots for a preview, and the kind decides which is used: TIFF and IFF go into
// the TIFF slot, WMF and PICT into the metafile slot. The other slot must have length 0.
TEST(EpsPreview, EachKindInItsSlot) {
  struct Case {
    const char* view;
    bool tiffSlot;
    Bytes magic;         // the preview's first bytes
    const char* reader;  // what reads the slot's bytes
  };
  // II and 42 open a little-endian TIFF. 1 and 9 are the type and the header size in words of a
  // Windows metafile, which shows that no placeable header stands in front. FORM opens an IFF
  // file, and a PICT file begins with an empty block of zeros.
  const Case cases[] = {
      {"TIF", true, {'I', 'I', 42, 0}, "TIF"}, {"COARSEBW", true, {'I', 'I', 42, 0}, "TIF"},
      {"WMF", false, {1, 0, 9, 0}, "WMF"},     {"IFF", true, {'F', 'O', 'R', 'M'}, "IFF"},
      {"PICT", false, Bytes(8, 0), "PCT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    testkit::FilterTestEnv env;
    const std::string bmp = env.Path("picture.bmp");
    ASSERT_EQ(testkit::RunWriter(env, "BMP", Colourful(24, 12), bmp), kOk);
    const std::string eps = env.Path("picture.eps");
    // Converted from a file on disk, because a preview needs a source document.
    ASSERT_TRUE(testkit::ConvertWithEngine(bmp, "BMP", eps, "EPS", {{"EPSEMBVIEW", c.view}}));
    const Bytes file = testkit::ReadFileBytes(eps);
    const EpsBinaryHeader h = HeaderOf(file);
    const uint32_t offset = c.tiffSlot ? h.tiffOffset : h.metafileOffset;
    const uint32_t length = c.tiffSlot ? h.tiffLength : h.metafileLength;
    EXPECT_EQ(c.tiffSlot ? h.metafileLength : h.tiffLength, 0u);
    EXPECT_EQ(h.postScriptOffset, 30u);
    // The PostScript is every byte up to the preview, its last line included.
    EXPECT_EQ(h.postScriptLength, offset - 30);
    EXPECT_EQ(size_t{offset} + length, file.size());
    // The PostScript is cut out by the header's own numbers, so a wrong length shows in its first
    // or last line. The six characters at the end are %%EOF and its newline.
    const std::string postScript(file.begin() + 30, file.begin() + 30 + long(h.postScriptLength));
    EXPECT_EQ(postScript.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    EXPECT_EQ(postScript.substr(postScript.size() - 6), "%%EOF\n");
    ASSERT_GE(file.size(), size_t{offset} + c.magic.size());
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + long(c.magic.size())), c.magic);
    // In this format 0xFFFF means that no checksum is given and readers should ignore the field.
    EXPECT_EQ(h.checksum, 0xFFFF);
    testkit::ReadResult slot;
    // The slot's bytes are read on their own, as a separate file. This holds only if the offsets
    // inside the preview count from its own start and not from that of the EPS file.
    EXPECT_EQ(testkit::RunReader(
                  env, c.reader,
                  testkit::BytesInput(Bytes(file.begin() + offset, file.end()), "preview"), &slot),
              kOk);
    // The picture and the EPS file; the swap file has no name.
    EXPECT_EQ(testkit::CountDirectoryEntries(env.temp().path()), 2u) << "a temp file was left";
  }
}

// Here the PostScript signature stands at position 0, so not even an empty binary header is
// written.
TEST(EpsPreview, NoneGivesPlainPostScript) {
  testkit::FilterTestEnv env;
  const std::string bmp = env.Path("picture.bmp");
  ASSERT_EQ(testkit::RunWriter(env, "BMP", Colourful(8, 4), bmp), kOk);
  const std::string eps = env.Path("picture.eps");
  ASSERT_TRUE(testkit::ConvertWithEngine(bmp, "BMP", eps, "EPS", {{"EPSEMBVIEW", "NONE"}}));
  EXPECT_EQ(Text(testkit::ReadFileBytes(eps)).rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
}

TEST(EpsPreview, VectorPictureGetsAPreview) {
  testkit::FilterTestEnv env;
  testkit::OpStream stream;
  stream.Point(GraphicalOp::MoveTo, 10, 10).Point(GraphicalOp::LineTo, 90, 70);
  const std::string eps = env.Path("drawing.eps");
  ASSERT_TRUE(
      testkit::ExportOperatorStream(env, stream, 100, 80, "EPS", eps, {{"EPSEMBVIEW", "TIF"}}));
  const Bytes file = testkit::ReadFileBytes(eps);
  const EpsBinaryHeader h = HeaderOf(file);
  // The header of a TIFF file alone takes 8 bytes, so anything longer has content behind it.
  EXPECT_GT(h.tiffLength, 8u);
  EXPECT_EQ(size_t{h.tiffOffset} + h.tiffLength, file.size());
  // Only the preview is a bitmap; the PostScript still holds the line as a line operator.
  EXPECT_NE(Text(file).find(" L\n"), std::string::npos);
}

// --- Reader ---

Bytes BinaryEps(const std::string& postScript, const Bytes& metafile, const Bytes& tiff) {
  // Lays the file out as header, PostScript, metafile, TIFF. With 100 bytes of PostScript and a
  // metafile of 200, the metafile starts at 130 and the TIFF at 330. An empty part leaves its slot
  // at the default values, and so does the offset of the PostScript.
  EpsBinaryHeader h;
  h.postScriptLength = uint32_t(postScript.size());
  const uint32_t next = uint32_t(kEpsBinaryHeaderBytes + postScript.size());
  // The comma joins both assignments into one statement, so the condition covers the length as
  // well as the offset.
  if (!metafile.empty()) h.metafileOffset = next, h.metafileLength = uint32_t(metafile.size());
  if (!tiff.empty())
    h.tiffOffset = next + uint32_t(metafile.size()), h.tiffLength = uint32_t(tiff.size());
  uint8_t bytes[kEpsBinaryHeaderBytes];
  PutEpsBinaryHeader(h, bytes);
  Bytes file(sizeof bytes + postScript.size() + metafile.size() + tiff.size());
  // Each copy returns the place where the next part begins, so the order of the copies must match
  // the offsets computed above.
  auto at = std::copy(bytes, bytes + sizeof bytes, file.begin());
  at = std::copy(postScript.begin(), postScript.end(), at);
  at = std::copy(metafile.begin(), metafile.end(), at);
  std::copy(tiff.begin(), tiff.end(), at);
  return file;
}

// The preview is handed to the reader of its own format. Each kind is tried from a file and from
// memory, since the preview begins in the middle of the stream and both kinds of stream have to
// cope with that.
TEST(EpsReader, OpensThePreviewThroughItsReader) {
  testkit::FilterTestEnv env;
  const Image image = Colourful(16, 8);
  const Bytes tiff = testkit::WriteToBytes(env, "TIF", image);
  const Bytes wmf = testkit::WriteToBytes(env, "WMF", image);
  const Bytes pict = testkit::WriteToBytes(env, "PCT", image);
  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 16 8\nshowpage\n";
  struct Case {
    const char* label;
    Bytes file;
    bool fromFile;
    // A TIFF or a PICT arrives as pixels that can be compared. A Windows metafile stays a vector
    // picture, and its bitmap shows up as a single band.
    bool raster;  // else a metafile holding the picture as a bitmap
  };
  // When both slots are filled the TIFF is taken, although it lies behind the metafile in the
  // file.
  const Case cases[] = {
      {"TIFF, memory stream", BinaryEps(ps, {}, tiff), false, true},
      {"TIFF, file stream", BinaryEps(ps, {}, tiff), true, true},
      {"TIFF before a metafile", BinaryEps(ps, wmf, tiff), true, true},
      {"Windows metafile", BinaryEps(ps, wmf, {}), true, false},
      {"Windows metafile, memory stream", BinaryEps(ps, wmf, {}), false, false},
      {"PICT in the metafile slot", BinaryEps(ps, pict, {}), true, true},
      {"PICT, memory stream", BinaryEps(ps, pict, {}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::ReadResult r;
    testkit::ReaderInput input = testkit::BytesInput(c.file, "preview.eps");
    if (c.fromFile) {
      const std::string path = env.Path("preview.eps");
      testkit::WriteFileBytes(path, c.file);
      input = testkit::FileInput(path);
    }
    ASSERT_EQ(testkit::RunReader(env, epsReaderDriver, input, &r), kOk);
    if (c.raster) {
      EXPECT_TRUE(testkit::SamePixels(image, r.image, testkit::Compare::kColors));
    } else {
      EXPECT_TRUE(r.flags & engine::kHeaderVector);
      EXPECT_EQ(r.bands, 1u);
    }
    // Notice 12 has to be raised whichever preview is opened.
    EXPECT_NE(std::find(r.notices.begin(), r.notices.end(), 12), r.notices.end());
  }
}

TEST(EpsReader, RefusesWhatHoldsNoPreview) {
  EpsBinaryHeader empty;
  uint8_t header[kEpsBinaryHeaderBytes];
  PutEpsBinaryHeader(empty, header);
  const Bytes noPreview(header, header + sizeof header);
  const std::string plain = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n";
  // The signature is right, but the first directory is said to lie at 200 in a preview of 8 bytes.
  // The slot itself is inside the file, so the failure has to come from reading the TIFF.
  Bytes brokenTiff = BinaryEps("%!PS\n", {}, Bytes{'I', 'I', 42, 0, 200, 0, 0, 0});
  // Slots that lie in the header or past the end of the file are no previews.
  auto slotAt = [&](uint32_t offset, uint32_t length) {
    // The file built here is 35 bytes long, a header of 30 and 5 of PostScript. A slot at 30 with
    // length 400 would end at 430, one at 10000 starts beyond the end, and one at 4 overlaps the
    // header.
    EpsBinaryHeader h;
    h.postScriptLength = 5;
    h.tiffOffset = offset, h.tiffLength = length;
    uint8_t bytes[kEpsBinaryHeaderBytes];
    PutEpsBinaryHeader(h, bytes);
    Bytes file(bytes, bytes + sizeof bytes);
    for (char c : std::string("%!PS\n")) file.push_back(static_cast<uint8_t>(c));
    return file;
  };
  struct Case {
    const char* label;
    Bytes bytes;
    Result code;
  };
  // A file cut off inside the header reports its early end; the others are whole but hold no
  // preview that can be opened, and so count as the wrong kind of source.
  const Case cases[] = {
      {"plain PostScript", Bytes(plain.begin(), plain.end()), kErrSourceFlavor},
      {"no preview", noPreview, kErrSourceFlavor},
      {"shorter than the header", Bytes(header, header + 12), kErrEndOfFile},
      {"a metafile slot of neither kind", BinaryEps("%!PS\n", Bytes(40, 0), {}), kErrSourceFlavor},
      {"a TIFF slot past the end", slotAt(10000, 8), kErrSourceFlavor},
      {"a TIFF slot running past the end", slotAt(30, 400), kErrSourceFlavor},
      {"a TIFF slot in the header", slotAt(4, 8), kErrSourceFlavor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::ReadResult r;
    EXPECT_EQ(testkit::RunReaderOnBytes(epsReaderDriver, c.bytes, &r), c.code);
  }
  testkit::ReadResult r;
  // Any error will do here, as the code depends on how the TIFF reader meets the bad offset.
  EXPECT_NE(testkit::RunReaderOnBytes(epsReaderDriver, brokenTiff, &r), kOk);
}

TEST(EpsReader, ReadsWhatTheWriterWrote) {
  testkit::FilterTestEnv env;
  const std::string bmp = env.Path("picture.bmp");
  ASSERT_EQ(testkit::RunWriter(env, "BMP", Colourful(24, 12), bmp), kOk);
  // One file name serves all three views, each conversion replacing the file of the one before.
  for (const char* view : {"FINECOLOR", "WMF", "IFF"}) {
    SCOPED_TRACE(view);
    const std::string eps = env.Path("picture.eps");
    ASSERT_TRUE(testkit::ConvertWithEngine(bmp, "BMP", eps, "EPS", {{"EPSEMBVIEW", view}}));
    testkit::ReadResult r;
    // The reader is found by its format name here, not through the driver as in the tests above.
    ASSERT_EQ(testkit::RunReader(env, "EPS", testkit::FileInput(eps), &r), kOk);
    // A raster preview delivers bands and a metafile may deliver items, so either counts; only a
    // picture with neither fails.
    EXPECT_FALSE(r.items.empty() && r.bands == 0);
  }
}

}  // namespace
}  // namespace krpls::formats
