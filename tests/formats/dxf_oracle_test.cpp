// DXF against ezdxf (Debian's python3-ezdxf): drawings it writes in three versions are
// read by our reader, and every file our writer makes is read and audited by it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// An absolute path names the system interpreter, not whichever python3 comes first on the search
// path.
constexpr char kPython[] = "/usr/bin/python3";

// Importing the module in a child process is the probe: exit code 0 means ezdxf loads. The &&
// keeps the import from being tried when the interpreter itself is absent. Nothing is cached, so
// each call starts Python again.
bool HaveEzdxf() {
  return testkit::ToolAvailable(kPython) && testkit::RunTool({kPython, "-c", "import ezdxf"}) == 0;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would end only the helper while the test ran on. The do/while makes it one statement that takes
// its semicolon.
#define REQUIRE_EZDXF()                                                              \
  do {                                                                               \
    KRPLS_REQUIRE_TOOL(kPython);                                                     \
    if (!HaveEzdxf()) GTEST_SKIP() << "needs python3-ezdxf, which is not installed"; \
  } while (0)

// With python -c, sys.argv[0] is "-c", so the version and the output path arrive as argv[1] and
// argv[2]. setup=True brings in the DASHED line type that one line uses. LWPOLYLINE, MTEXT and
// HATCH do not exist in R12 and are added only for later versions. The coordinates, radii and
// names here are repeated as expected values in the first test, so the two change together.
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

// Searches the whole list for one point given with exactly this op word; where it stands among the
// items is not considered. The tolerance of 1e-4 allows for rounding of the coordinates on their
// way through text and the item's number format.
bool HasPoint(const std::vector<Item>& items, uint16_t op, FormatPoint p) {
  for (const Item& item : items) {
    FormatPoint q;
    // The order of the conditions matters: q holds coordinates only after ReadPointOp has returned
    // kOk, so the comparisons have to stay to the right of it.
    if (item.op == op && engine::ReadPointOp(item.op, item.payload, &q) == kOk &&
        std::fabs(q.x - p.x) < 1e-4 && std::fabs(q.y - p.y) < 1e-4) {
      return true;
    }
  }
  return false;
}

// For each version ezdxf writes the script's drawing, our reader turns it into items, and the
// items are searched for a trace of each entity. Presence is tested, not order or completeness,
// because the opening attributes and the block definition are mixed in with the entities.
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
    // Each flag stands for one entity or attribute of the script and starts false, so one that
    // never turns up is reported by its own EXPECT_TRUE below.
    bool arc = false, circle = false, text = false, define = false, call = false, red = false,
         dashed = false, bulge = false, width = false;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      engine::ArcRecord a;
      if (item.op == 0x3007 && engine::ReadArc(item.op, item.payload, &a) == kOk) {
        // Angles are 16-bit, 65536 to the full turn, with the fraction cut off: 30 degrees are
        // 5461.33 and become 5461, 150 degrees are 27306.67 and become 27306.
        if (a.radius.x == 5 && a.startAngle == 5461 && a.endAngle == 27306) arc = true;
        if (a.radius.x == 2 && a.IsCompleteEllipse()) circle = true;
        // A bulge is the tangent of a quarter of the arc's angle, so bulge 1 from (0, 0) to (4, 0)
        // is a half circle of radius 2. That is also the radius of the script's CIRCLE, and only
        // IsCompleteEllipse tells the two apart. This radius is calculated from the bulge, hence
        // the tolerance.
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
        // Assigned, not just set to true: the last placement of BOX decides. The script places it
        // once, at (40, 40) with scale 2.
        call = c.insertX == 40 && c.insertY == 40 && c.scaleX == 2;
      }
      int16_t word = 0;
      // The line has no colour of its own; the 1 comes from its layer RED, which the script
      // defines with color=1.
      if (item.op == 16 && engine::ReadSignedWord(item.payload, &word) == kOk && word == 1)
        red = true;
      // DASHED is expected to arrive as line style 2.
      if (item.op == 29 && engine::ReadSignedWord(item.payload, &word) == kOk && word == 2)
        dashed = true;
      double w = 0;
      // The default start and end widths of the second polyline. 0.5 is exact in binary, so plain
      // equality works here.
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
    // Three kinds of later entity are in the drawing, yet exactly one notice is expected, and none
    // at all for R12. Comparing the whole vector also catches any other notice.
    const bool later = std::string(version) != "R12";
    EXPECT_EQ(r.notices,
              later ? std::vector<int16_t>{kWarnDxfLaterEntities} : std::vector<int16_t>{})
        << version;
  }
}

// Prints the audit's error count first, then one line per model space entity with fields joined by
// "|": type, layer, colour, line type, then geometry that depends on the type. An entity without a
// colour shows 256, the value for BYLAYER. %g drops trailing zeros, so 10.0 is printed as 10, and
// the expected strings in the tests rely on that.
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

// The opposite direction: items are pushed by hand into the writer, and ezdxf lists what it finds
// in the resulting file. The export is opened, fed and closed before its bytes are taken.
TEST(DxfOracleTest, EzdxfReadsAndAuditsWhatWeWrite) {
  REQUIRE_EZDXF();
  FilterTestEnv env;
  testkit::UseProgramSearchPath();
  testkit::HandExport ex(env, dxfWriterDriver, "KMX", "DXF");
  ASSERT_EQ(ex.Open(200, 100), kOk);
  // The floating-point extent is filled in by hand with the same 200 by 100 that Open was given,
  // since the page below uses real coordinates.
  ex.dst()->floatExtent.x = 200;
  ex.dst()->floatExtent.y = 100;
  Payload arc, size, text, width;
  // Of the 65536 units in a turn, 0x4000 is 90 degrees and 0x8000 is 180, which gives the "90 180"
  // of the expected ARC line; the radius is 5.
  ASSERT_EQ(engine::BuildArc(engine::kFormatF32, {0, 0x4000, 0x4000, 0x8000, {5, 5}}, &arc), kOk);
  // Of this pair it is the 7 that the expected TEXT line shows as the height.
  ASSERT_EQ(engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, {7, 10}, &size), kOk);
  ASSERT_EQ(engine::BuildText("Label", &text), kOk);
  ASSERT_EQ(engine::BuildLineWidth(engine::kFormatI16, 3, &width), kOk);
  testkit::OpStream page;
  // Attributes hold until the next change, so the order carries meaning. Line style 2 makes only
  // the first polyline DASHED, because 0 follows it. The rectangle is filled in colour 3 but
  // outlined in pen colour 1, so it yields two entities. Line width 3 is set last, which turns the
  // final MoveTo and LineTo into a POLYLINE where the first pair, without a width, gave a LINE.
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
  // One string per line of the audit script, in drawing order. SOLID stores its third and fourth
  // corners crosswise: the polygon's (70, 10) and (60, 10) are written as (60, 10) and (70, 10),
  // so vtx2.x, vtx3.x, vtx3.y print as 60 70 10. Written in the order of the outline they would
  // print as 70 60 10.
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
  // Comparing the whole list makes an extra, lost or reordered entity fail, not only a wrong
  // value.
  EXPECT_EQ(lines, expected) << output;
}

// A drawing ezdxf wrote, converted by the program into DXF again, passes its audit.
TEST(DxfOracleTest, EzdxfAuditsWhatTheProgramConverts) {
  // Unlike the tests above, this one runs the whole program, reader and writer together, on a file
  // ezdxf made.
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
    // rfind with position 0 looks only at the start of the string, so this is a prefix test. It
    // keeps "POLYLINE|" from counting as a LINE, and the bool adds 0 or 1.
    lines += line.rfind("LINE|", 0) == 0;
    arcs += line.rfind("ARC|", 0) == 0 || line.rfind("CIRCLE|", 0) == 0;
    texts += line.rfind("TEXT|", 0) == 0;
  }
  EXPECT_GT(lines, 0u) << output;
  // One arc, circle or text among the entities is enough to pass; exact counts are not demanded of
  // a conversion.
  EXPECT_GT(arcs + texts, 0u) << output;
}

// Drawings converted by the program: ezdxf audits them without error, black lines are
// colour 7 (never the grey 8) and a page's white paper is no entity.
TEST(DxfOracleTest, BlackIsColourSevenAndThePaperIsNoEntity) {
  REQUIRE_EZDXF();
  FilterTestEnv env;
  testkit::TempDir home("krpls_cli_home_");
  // HP-GL: initialise, take pen 1, move to (1000, 1000) and draw to (5000, 5000). That is a single
  // stroke, so the first entity can be predicted.
  const std::string plot = "IN;SP1;PA1000,1000;PD5000,5000;";
  const std::string pgl = env.temp().WriteFile("line.pgl", std::vector<uint8_t>(plot.begin(), plot.end()));
  // firstEntity is a prefix that the first entity's line must start with; nullptr leaves that
  // check out for plots whose first entity is not pinned down.
  const struct {
    std::string source;
    const char* firstEntity;
  } cases[] = {
      {pgl, "LINE|0|7|"},
      {std::string(KRPLS_TEST_DATA) + "/corpus/reader_fuzz_CGM/plot_axes_text.cgm", nullptr},
      {std::string(KRPLS_TEST_DATA) + "/../samples/plot.p10", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The cases share one output path, so from the second case on the program meets a file that
    // already exists.
    const std::string dxf = env.Path("drawing.dxf");
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, {c.source, dxf}, &output), 0) << output;
    ASSERT_EQ(testkit::RunTool({kPython, "-c", kAuditScript, dxf}, &output), 0) << output;
    std::istringstream in(output);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "errors 0") << output;
    size_t entities = 0;
    for (; std::getline(in, line); ++entities) {
      if (entities == 0 && c.firstEntity) {
        EXPECT_EQ(line.rfind(c.firstEntity, 0), 0u) << line;
      }
      // A page's paper written as a filled rectangle would show up as a SOLID, so for these
      // sources none is allowed.
      EXPECT_EQ(line.rfind("SOLID|", 0), std::string::npos) << line;
      // The pattern spans layer 0 and the colour field behind it; 8 and 9 are the greys that black
      // must not turn into.
      EXPECT_EQ(line.find("|0|8|"), std::string::npos) << line;
      EXPECT_EQ(line.find("|0|9|"), std::string::npos) << line;
    }
    // Without this an empty drawing would pass, because the checks in the loop would have had no
    // line to look at.
    EXPECT_GT(entities, 0u) << output;
  }
}

// The area of a drawing's SOLIDs as ezdxf reads their corners (the third and the
// fourth crosswise), over the area of their box, after its audit's error count.
constexpr char kSolidAreaScript[] = R"(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
print("errors", len(doc.audit().errors))
area, xs, ys = 0.0, [], []
for e in doc.modelspace().query("SOLID"):
    p = [e.dxf.vtx0, e.dxf.vtx1, e.dxf.vtx3, e.dxf.vtx2]
    area += abs(sum(p[i].x * p[(i + 1) % 4].y - p[(i + 1) % 4].x * p[i].y for i in range(4))) / 2
    xs += [v.x for v in p]
    ys += [v.y for v in p]
print("%.4f" % (area / ((max(xs) - min(xs)) * (max(ys) - min(ys)))))
)";

// Fills of more corners than a SOLID holds: a cup (7 of its box's 9 squares) and an
// octagon, whose SOLIDs ezdxf finds to cover what the polygons cover; the program reads
// the file back filled, as the engine draws the items (the fills were lost before).
TEST(DxfOracleTest, FillsOfManyCornersBecomeSolidsThatCoverThem) {
  REQUIRE_EZDXF();
  KRPLS_REQUIRE_TOOL("gm");
  // The box is 300 by 300, nine squares of 100. The slot from x 200 to 300 and y 200 to 400 takes
  // two of them away, which leaves 7/9. The shape is concave, so filling its hull would give a
  // share of 1.
  const std::vector<FormatPoint> cup{{100, 100}, {400, 100}, {400, 400}, {300, 400},
                                     {300, 200}, {200, 200}, {200, 400}, {100, 400}};
  constexpr double kPi = 3.14159265358979;
  std::vector<FormatPoint> octagon;
  for (int i = 0; i < 8; ++i) {
    // The half step puts the corners at 22.5, 67.5 degrees and so on. The sides then lie parallel
    // to the axes, which the cosine in the box's side depends on.
    const double a = (i + 0.5) * kPi / 4;
    octagon.push_back({700 + 200 * std::cos(a), 700 + 200 * std::sin(a)});
  }
  // A regular octagon of radius r has the area 2 sqrt(2) r^2, its box the side 2 r cos(pi / 8).
  const double box = 2 * 200 * std::cos(kPi / 8);
  // With r = 200 the box side is about 369.55 and the share about 113137 / 136569 = 0.828.
  const double octagonShare = 2 * std::sqrt(2.0) * 200 * 200 / (box * box);
  const struct {
    const char* label;
    std::vector<FormatPoint> points;
    double share;
  } cases[] = {{"cup", cup, 7.0 / 9}, {"octagon", octagon, octagonShare}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::OpStream stream;
    stream.Colour(GraphicalOp::LineColor, {0, 0, 0})
        .Colour(GraphicalOp::FillColor, {0, 0, 160})
        .Word(GraphicalOp::FillStyle, engine::kFillSolid)
        .Poly(GraphicalOp::Polygon, c.points);
    FilterTestEnv env;
    const std::string dxf = env.Path("filled.dxf");
    ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 1000, 1000, "DXF", dxf));
    std::string output;
    ASSERT_EQ(testkit::RunTool({kPython, "-c", kSolidAreaScript, dxf}, &output), 0) << output;
    std::istringstream in(output);
    std::string errors;
    // The count line has to be taken with getline before the number is extracted. If no number
    // follows, share is 0 and the comparison below fails.
    double share = 0;
    std::getline(in, errors);
    in >> share;
    EXPECT_EQ(errors, "errors 0") << output;
    // The script adds up the areas of the SOLIDs, so gaps lower the share and overlaps raise it;
    // both show up here.
    EXPECT_NEAR(share, c.share, 0.02) << output;
    testkit::Image drawn, read;
    ASSERT_TRUE(testkit::RenderOperatorStream(env, stream, 1000, 1000, &drawn));
    ASSERT_TRUE(testkit::RenderWithEngine(env, dxf, "DXF", &read));
    EXPECT_TRUE(testkit::SimilarDrawing(drawn, read));
    // Guards against a fill that comes back as a mere outline, which leaves far less ink than the
    // filled shape.
    EXPECT_GT(testkit::InkShareOf(read), 0.8 * testkit::InkShareOf(drawn));
  }
}

// --- Page extents ---

// The drawing's box as ezdxf measures it (its own estimate of text included).
constexpr char kExtentsScript[] = R"(
import sys, ezdxf
from ezdxf import bbox
e = bbox.extents(ezdxf.readfile(sys.argv[1]).modelspace())
print("%g %g %g %g" % (e.extmin.x, e.extmin.y, e.extmax.x, e.extmax.y))
)";

// ezdxf's drawing of a frame with "HELLO DXF" above it, reaching past the frame, and
// texts aligned right, in the middle and turned, which stand left of and below their points.
constexpr char kHelloScript[] = R"(
import sys, ezdxf
version, path = sys.argv[1], sys.argv[2]
doc = ezdxf.new(version)
msp = doc.modelspace()
msp.add_line((0, 0), (40, 0))
msp.add_line((40, 0), (40, 40))
msp.add_line((40, 40), (0, 40))
msp.add_text("HELLO DXF", dxfattribs={"height": 10, "insert": (0, 45)})
msp.add_text("RIGHT", dxfattribs={"height": 5}).set_pos((0, -8), align="RIGHT")
msp.add_text("MIDDLE", dxfattribs={"height": 5}).set_pos((20, 20), align="MIDDLE")
msp.add_text("UP", dxfattribs={"height": 10, "rotation": 90}).set_pos((100, 0))
doc.saveas(path)
)";

// A drawing as Inkscape's R12 output writes one: header extents of the letter page in
// inches, entities in millimetres.
std::string InkscapeLikeDrawing() {
  // The header claims 8.5 by 11 while the lines run from (20, 30) to (190, 250), entirely outside
  // that box.
  std::string dxf = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n"
                    "  9\n$EXTMIN\n 10\n0.0\n 20\n0.0\n  9\n$EXTMAX\n 10\n8.5\n 20\n11.0\n"
                    "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n";
  // The four sides of a rectangle 170 wide and 220 high, and one diagonal.
  const double points[][4] = {{20, 30, 190, 30}, {190, 30, 190, 250}, {190, 250, 20, 250},
                              {20, 250, 20, 30},  {20, 30, 190, 250}};
  for (const auto& p : points) {
    char line[200];
    // The fixed text is about 50 characters and %g prints at most 13 for each of the four numbers,
    // so a record fits the 200 bytes.
    std::snprintf(line, sizeof line,
                  "  0\nLINE\n  8\n0\n 10\n%g\n 20\n%g\n 30\n0.0\n 11\n%g\n 21\n%g\n 31\n0.0\n",
                  p[0], p[1], p[2], p[3]);
    dxf += line;
  }
  return dxf + "  0\nENDSEC\n  0\nEOF\n";
}

// The page of drawings whose header extents are wrong or empty is the entities' box:
// the ink fills the page, in the proportion ezdxf measures, and no edge cuts it.
TEST(DxfOracleTest, DrawingsFillTheirPageInTheProportionEzdxfMeasures) {
  REQUIRE_EZDXF();
  struct Case {
    const char* label;
    std::string make;          // writes drawing.dxf in the environment's directory; "" for Inkscape's
    double aspectTolerance;    // ezdxf measures text by its height, we draw it narrower
  };
  const Case cases[] = {
      {"Inkscape's R12: page in inches, entities in millimetres", "", 0.05},
      {"ezdxf's R12 with TEXT", "R12", 0.25},
      {"ezdxf's R2000 with TEXT", "R2000", 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilterTestEnv env;
    const std::string path = env.Path("drawing.dxf");
    if (c.make.empty()) {
      const std::string text = InkscapeLikeDrawing();
      testkit::WriteFileBytes(path, testkit::Bytes(text.begin(), text.end()));
    } else {
      ASSERT_EQ(testkit::RunTool({kPython, "-c", kHelloScript, c.make, path}), 0);
    }
    std::string output;
    ASSERT_EQ(testkit::RunTool({kPython, "-c", kExtentsScript, path}, &output), 0) << output;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // All four numbers must convert; fewer would leave zeros in the box and make the ratio below
    // meaningless.
    ASSERT_EQ(std::sscanf(output.c_str(), "%lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4) << output;
    testkit::Image picture;
    ASSERT_TRUE(testkit::RenderWithEngine(env, path, "DXF", &picture));
    const testkit::InkBox ink = testkit::InkBoxOf(picture);
    ASSERT_FALSE(ink.empty()) << "a blank page";
    const double width = ink.width(), height = ink.height();
    // A text's box is a little wider than its letters.
    EXPECT_GT(width, 0.8 * picture.width) << picture.width << " x " << picture.height;
    EXPECT_GT(height, 0.8 * picture.height) << picture.width << " x " << picture.height;
    // At least one blank pixel is required on each side; ink that touches the border could have
    // been cut off there.
    EXPECT_GT(ink.left, 0);
    EXPECT_GT(ink.top, 0);
    EXPECT_LT(ink.right, picture.width - 1);
    EXPECT_LT(ink.bottom, picture.height - 1);
    // For the Inkscape case this is 170 / 220 = 0.773, which is also the proportion of the 8.5 by
    // 11 header. The ratio alone would therefore not expose a page taken from the header; the
    // checks on filling the page do that.
    const double expected = (x1 - x0) / (y1 - y0);
    EXPECT_NEAR(width / height, expected, c.aspectTolerance * expected);
  }
}

// pstoedit writes a fixed square of header extents whatever the drawing's size.
TEST(DxfOracleTest, PstoeditsDrawingFillsItsPage) {
  KRPLS_REQUIRE_TOOL("pstoedit");
  FilterTestEnv env;
  const std::string eps = env.Path("box.eps"), dxf = env.Path("box.dxf");
  // A box of 122 by 180 drawn along the bounding box, with a slanted line inside it.
  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 122 180\n"
                         "newpath 0 0 moveto 122 0 lineto 122 180 lineto 0 180 lineto closepath stroke\n"
                         "newpath 10 10 moveto 100 170 lineto stroke\nshowpage\n";
  testkit::WriteFileBytes(eps, testkit::Bytes(ps.begin(), ps.end()));
  std::string output;
  ASSERT_EQ(testkit::RunTool({"pstoedit", "-q", "-f", "dxf", eps, dxf}, &output), 0) << output;
  testkit::Image picture;
  ASSERT_TRUE(testkit::RenderWithEngine(env, dxf, "DXF", &picture));
  const testkit::InkBox ink = testkit::InkBoxOf(picture);
  ASSERT_FALSE(ink.empty()) << "a blank page";
  const double width = ink.width(), height = ink.height();
  // On a square page the ink could take up at most 122 / 180, about 0.68, of the width, so a page
  // taken from the fixed header square fails here.
  EXPECT_GT(width, 0.9 * picture.width);
  EXPECT_GT(height, 0.9 * picture.height);
  EXPECT_NEAR(width / height, 122.0 / 180, 0.05 * 122 / 180);
}

}  // namespace
}  // namespace krpls::formats
