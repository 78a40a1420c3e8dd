// DXF against ezdxf (Debian's python3-ezdxf): drawings it writes in three versions are
// read by our reader, and every file our writer makes is read and audited by it.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/drawing/dxf_reader.h"
#include "formats/drawing/dxf_writer.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"
#include "tests/kit/test_filters.h"

namespace krpls::formats {
namespace {

using engine::FormatPoint;
using engine::GraphicalOp;
using engine::Payload;
using testkit::FilterTestEnv;
using testkit::Item;

constexpr char kPython[] = "/usr/bin/python3";

bool HaveEzdxf() {
  return testkit::ToolAvailable(kPython) && testkit::RunTool({kPython, "-c", "import ezdxf"}) == 0;
}

#define REQUIRE_EZDXF()                                                              \
  do {                                                                               \
    KRPLS_REQUIRE_TOOL(kPython);                                                     \
    if (!HaveEzdxf()) GTEST_SKIP() << "needs python3-ezdxf, which is not installed"; \
  } while (0)

constexpr char kDrawingScript[] = R"(
import sys, ezdxf
version, path = sys.argv[1], sys.argv[2]
doc = ezdxf.new(version, setup=True)
doc.layers.add("RED", color=1)
msp = doc.modelspace()
msp.add_line((1, 2), (11, 7), dxfattribs={"layer": "RED"})
msp.add_line((0, 50), (9, 50), dxfattribs={"linetype": "DASHED"})
msp.add_circle((30, 5), 2)
msp.add_arc((20, 20), 5, 30, 150)
msp.add_text("Hello", dxfattribs={"height": 2, "insert": (3, 4)})
msp.add_polyline2d([(0, 0, 0, 0, 1), (4, 0, 0, 0, 0), (4, 4)], format="xyseb")
msp.add_polyline2d([(60, 0), (70, 0), (70, 10)], dxfattribs={"default_start_width": 0.5, "default_end_width": 0.5})
block = doc.blocks.new("BOX")
block.add_line((0, 0), (1, 0))
block.add_line((1, 0), (1, 1))
msp.add_blockref("BOX", (40, 40), dxfattribs={"xscale": 2, "yscale": 2})
if version != "R12":
    msp.add_lwpolyline([(0, 0), (5, 5), (9, 0)])
    msp.add_mtext("later text")
    hatch = msp.add_hatch(color=2)
    hatch.paths.add_polyline_path([(0, 0), (3, 0), (3, 3)], is_closed=True)
doc.saveas(path)
)";

struct Read {
  std::vector<Item> items;
  std::vector<int16_t> notices;
};

bool HasPoint(const std::vector<Item>& items, uint16_t op, FormatPoint p) {
  for (const Item& item : items) {
    FormatPoint q;
    if (item.op == op && engine::ReadPointOp(item.op, item.payload, &q) == kOk &&
        std::fabs(q.x - p.x) < 1e-4 && std::fabs(q.y - p.y) < 1e-4) {
      return true;
    }
  }
  return false;
}

TEST(DxfOracleTest, OurItemsFollowDrawingsEzdxfWrites) {
  REQUIRE_EZDXF();
  for (const char* version : {"R12", "R2000", "R2018"}) {
    FilterTestEnv env;
    const std::string path = env.Path(std::string("drawing_") + version + ".dxf");
    ASSERT_EQ(testkit::RunTool({kPython, "-c", kDrawingScript, version, path}), 0) << version;
    testkit::ReadResult r;
    ASSERT_EQ(testkit::RunReader(env, dxfReaderDriver, testkit::FileInput(path), &r), kOk)
        << version;
    const std::vector<Item>& items = r.items;
    EXPECT_TRUE(HasPoint(items, 0xB001, {1, 2})) << version;
    EXPECT_TRUE(HasPoint(items, 0xB002, {11, 7})) << version;
    EXPECT_TRUE(HasPoint(items, 0xB001, {20, 20})) << version;
    EXPECT_TRUE(HasPoint(items, 0xB001, {3, 4})) << version;  // the text
    bool arc = false, circle = false, text = false, define = false, call = false, red = false,
         dashed = false, bulge = false, width = false;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      engine::ArcRecord a;
      if (item.op == 0x3007 && engine::ReadArc(item.op, item.payload, &a) == kOk) {
        if (a.radius.x == 5 && a.startAngle == 5461 && a.endAngle == 27306) arc = true;
        if (a.radius.x == 2 && a.IsCompleteEllipse()) circle = true;
        if (std::fabs(a.radius.x - 2) < 1e-4 && !a.IsCompleteEllipse())
          bulge = true;  // the bulged segment
      }
      std::string_view s;
      if (item.op == 14 && engine::ReadText(item.payload, &s) == kOk && s == "Hello") text = true;
      engine::DefineSubPictureRecord d;
      if (item.op == 40 && engine::ReadDefineSubPicture(item.payload, &d) == kOk && d.name == "BOX")
        define = true;
      engine::CallSubPictureRecord c;
      if (item.op == 42 && engine::ReadCallSubPicture(item.payload, &c) == kOk && c.name == "BOX") {
        call = c.insertX == 40 && c.insertY == 40 && c.scaleX == 2;
      }
      int16_t word = 0;
      if (item.op == 16 && engine::ReadSignedWord(item.payload, &word) == kOk && word == 1)
        red = true;
      if (item.op == 29 && engine::ReadSignedWord(item.payload, &word) == kOk && word == 2)
        dashed = true;
      double w = 0;
      if (item.op == 0x3011 && engine::ReadLineWidth(item.op, item.payload, &w) == kOk && w == 0.5)
        width = true;
    }
    EXPECT_TRUE(arc) << version;
    EXPECT_TRUE(circle) << version;
    EXPECT_TRUE(text) << version;
    EXPECT_TRUE(define) << version;
    EXPECT_TRUE(call) << version;
    EXPECT_TRUE(red) << version;
    EXPECT_TRUE(dashed) << version;
    EXPECT_TRUE(bulge) << version;
    EXPECT_TRUE(width) << version;
    const bool later = std::string(version) != "R12";
    EXPECT_EQ(r.notices,
              later ? std::vector<int16_t>{kWarnDxfLaterEntities} : std::vector<int16_t>{})
        << version;
  }
}

constexpr char kAuditScript[] = R"(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
print("errors", len(auditor.errors))
for e in doc.modelspace():
    t = e.dxftype()
    out = [t, e.dxf.layer, str(e.dxf.get("color", 256)), e.dxf.get("linetype", "BYLAYER")]
    if t == "LINE":
        out += ["%g %g %g %g" % (e.dxf.start.x, e.dxf.start.y, e.dxf.end.x, e.dxf.end.y)]
    elif t in ("CIRCLE", "ARC"):
        out += ["%g %g %g" % (e.dxf.center.x, e.dxf.center.y, e.dxf.radius)]
        if t == "ARC":
            out += ["%g %g" % (e.dxf.start_angle, e.dxf.end_angle)]
    elif t == "POLYLINE":
        out += [" ".join("%g,%g" % (v.dxf.location.x, v.dxf.location.y) for v in e.vertices)]
        out += ["closed" if e.is_closed else "open"]
    elif t == "SOLID":
        out += ["%g %g %g" % (e.dxf.vtx2.x, e.dxf.vtx3.x, e.dxf.vtx3.y)]
    elif t == "TEXT":
        out += [e.dxf.text, "%g" % e.dxf.height, e.dxf.style]
    print("|".join(out))
)";

TEST(DxfOracleTest, EzdxfReadsAndAuditsWhatWeWrite) {
  REQUIRE_EZDXF();
  FilterTestEnv env;
  testkit::UseProgramSearchPath();
  testkit::HandExport ex(env, dxfWriterDriver, "KMX", "DXF");
  ASSERT_EQ(ex.Open(200, 100), kOk);
  ex.dst()->floatExtent.x = 200;
  ex.dst()->floatExtent.y = 100;
  Payload arc, size, text, width;
  ASSERT_EQ(engine::BuildArc(engine::kFormatF32, {0, 0x4000, 0x4000, 0x8000, {5, 5}}, &arc), kOk);
  ASSERT_EQ(engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, {7, 10}, &size), kOk);
  ASSERT_EQ(engine::BuildText("Label", &text), kOk);
  ASSERT_EQ(engine::BuildLineWidth(engine::kFormatI16, 3, &width), kOk);
  testkit::OpStream page;
  page.Word(GraphicalOp::PenColorIndex, 1)
      .RealPoint(GraphicalOp::MoveTo, 10, 20)
      .RealPoint(GraphicalOp::LineTo, 30, 40)
      .Word(GraphicalOp::LineStyle, 2)
      .RealPoly(GraphicalOp::Polyline, {{0, 0}, {50, 0}, {50, 50}})
      .Word(GraphicalOp::LineStyle, 0)
      .Word(GraphicalOp::FillStyle, 0)
      .Word(GraphicalOp::FillColorIndex, 3)
      .RealPoly(GraphicalOp::Polygon, {{60, 0}, {70, 0}, {70, 10}, {60, 10}})
      .Word(GraphicalOp::FillStyle, 1)
      .RealPoint(GraphicalOp::MoveTo, 100, 50)
      .Add(0x3007, arc)
      .Word(GraphicalOp::SelectFont, 2)
      .Add(engine::MakeOpWord(GraphicalOp::CharSize), size)
      .Add(engine::MakeOpWord(GraphicalOp::Text), text)
      .Add(engine::MakeOpWord(GraphicalOp::LineWidth), width)
      .RealPoint(GraphicalOp::LineTo, 120, 60);
  ASSERT_EQ(ex.PushItems(page.items()), kOk);
  ASSERT_EQ(ex.Close(), kOk);
  const std::string path = env.Path("ours.dxf");
  testkit::WriteFileBytes(path, ex.bytes());
  std::string output;
  ASSERT_EQ(testkit::RunTool({kPython, "-c", kAuditScript, path}, &output), 0) << output;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "errors 0",
      "LINE|0|1|BYLAYER|10 20 30 40",
      "POLYLINE|0|1|DASHED|0,0 50,0 50,50|open",
      "SOLID|0|3|BYLAYER|60 70 10",
      "POLYLINE|0|1|BYLAYER|60,0 70,0 70,10 60,10|closed",
      "ARC|0|1|BYLAYER|100 50 5|90 180",
      "TEXT|0|1|BYLAYER|Label|7|ROMANS",
      "POLYLINE|0|1|BYLAYER|100,50 120,60|open",
  };
  EXPECT_EQ(lines, expected) << output;
}

// A drawing ezdxf wrote, converted by the program into DXF again, passes its audit.
TEST(DxfOracleTest, EzdxfAuditsWhatTheProgramConverts) {
  REQUIRE_EZDXF();
  FilterTestEnv env;
  testkit::TempDir home("krpls_cli_home_");
  const std::string drawing = env.Path("drawing.dxf"), again = env.Path("again.dxf");
  ASSERT_EQ(testkit::RunTool({kPython, "-c", kDrawingScript, "R2000", drawing}), 0);
  std::string output;
  ASSERT_EQ(testkit::RunProgram(home, {drawing, again}, &output), 0) << output;
  ASSERT_EQ(testkit::RunTool({kPython, "-c", kAuditScript, again}, &output), 0) << output;
  std::istringstream in(output);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "errors 0") << output;
  size_t lines = 0, arcs = 0, texts = 0;
  for (std::string line; std::getline(in, line);) {
    lines += line.rfind("LINE|", 0) == 0;
    arcs += line.rfind("ARC|", 0) == 0 || line.rfind("CIRCLE|", 0) == 0;
    texts += line.rfind("TEXT|", 0) == 0;
  }
  EXPECT_GT(lines, 0u) << output;
  EXPECT_GT(arcs + texts, 0u) << output;
}

}  // namespace
}  // namespace krpls::formats
