// MathCAD point lists: the text written for a picture's moves and lines.
#include <gtest/gtest.h>

#include <string>

#include "engine/operators.h"
#include "formats/metafile/mathcad_points.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;

TEST(MathCadWriter, LinesBecomePointLines) {
  struct Case {
    const char* name;
    testkit::OpStream stream;
    std::string text;
  };
  // A move is only remembered, and its point is written when a line follows; hence the second of
  // two moves replaces the first and a lone move leaves no text. The 1e307 pair marks the end of a
  // polyline: in the two-polyline case it stands between 2 2 and 5 5, and again at the end.
  const Case cases[] = {
      {"three points and the separator",
       testkit::OpStream()
           .Point(GraphicalOp::MoveTo, 0, 0)
           .Point(GraphicalOp::LineTo, 10, 0)
           .Point(GraphicalOp::LineTo, 10, 10),
       "0 0\r\n10 0\r\n10 10\r\n1e307 1e307\r\n"},
      {"the second of two moves wins",
       testkit::OpStream()
           .Point(GraphicalOp::MoveTo, 1, 1)
           .Point(GraphicalOp::MoveTo, 2, 2)
           .Point(GraphicalOp::LineTo, 3, 3),
       "2 2\r\n3 3\r\n1e307 1e307\r\n"},
      {"each polyline ends with a separator",
       testkit::OpStream()
           .Point(GraphicalOp::MoveTo, 1, 1)
           .Point(GraphicalOp::LineTo, 2, 2)
           .Point(GraphicalOp::MoveTo, 5, 5)
           .Point(GraphicalOp::LineTo, 6, 6),
       "1 1\r\n2 2\r\n1e307 1e307\r\n5 5\r\n6 6\r\n1e307 1e307\r\n"},
      {"a move no line follows writes nothing",
       testkit::OpStream().Point(GraphicalOp::MoveTo, 4, 4), ""},
      {"negative values",
       testkit::OpStream().Point(GraphicalOp::MoveTo, -5, 3).Point(GraphicalOp::LineTo, 7, -32000),
       "-5 3\r\n7 -32000\r\n1e307 1e307\r\n"},
      {"other items leave the move standing",
       testkit::OpStream()
           .Point(GraphicalOp::MoveTo, 1, 2)
           .Word(GraphicalOp::PenColorIndex, 3)
           .Point(GraphicalOp::LineTo, 3, 4),
       "1 2\r\n3 4\r\n1e307 1e307\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    testkit::HandExport out(env, mathCadWriterDriver, "TST", "MCS");
    // Set before Open, so the writer opens for a vector source.
    out.src()->flags = engine::kHeaderVector;
    ASSERT_EQ(out.Open(100, 100), kOk);
    EXPECT_EQ(out.dst()->flags, 0x92);
    EXPECT_EQ(out.PushItems(c.stream.items()), kOk);
    EXPECT_EQ(out.Close(), kOk);
    // The text is taken after Close, because a stream that ends with a line holds no item to tell
    // the writer that its polyline is over.
    const testkit::Bytes bytes = out.bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.text);
  }
}

TEST(MathCadWriter, AFailedWriteIsAWriteError) {
  testkit::FilterTestEnv env;
  // The output takes 4 bytes, while the first point alone, 100 100 with its line end, needs 9.
  testkit::HandExport out(env, mathCadWriterDriver, "TST", "MCS", engine::kDefaultPitch, 4);
  out.src()->flags = engine::kHeaderVector;
  ASSERT_EQ(out.Open(100, 100), kOk);
  const testkit::OpStream stream =
      testkit::OpStream().Point(GraphicalOp::MoveTo, 100, 100).Point(GraphicalOp::LineTo, 200, 200);
  // The error must come from the pushes themselves; Close is not asked.
  EXPECT_EQ(out.PushItems(stream.items()), kErrWrite);
}

// Through the engine, a polygon becomes its outline of lines.
TEST(MathCadWriter, ShapesArriveAsLines) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("points.mcs");
  // An open outline of three points, 0 0, 50 0 and 50 40, sent through the engine instead of being
  // pushed by hand.
  const testkit::OpStream stream =
      testkit::OpStream().Poly(GraphicalOp::Polyline, {{0, 0}, {50, 0}, {50, 40}});
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 100, 100, "MCS", path));
  const testkit::Bytes bytes = testkit::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  // Only the separator is checked here, not the coordinates, and the whole text is printed on
  // failure.
  EXPECT_NE(text.find("1e307 1e307\r\n"), std::string::npos) << text;
  // 13 is the length of the separator line: two times five characters, a space, and the two
  // characters of the line end.
  EXPECT_EQ(text.substr(text.size() - 13), "1e307 1e307\r\n");
}

}  // namespace
}  // namespace krpls::formats
