// HP-GL against outside tools: the test plots that hp2xx ships read and drawn as hp2xx
// draws them, plots that plotutils' graph writes in the 7475A dialect drawn as graph
// draws the same data, and the writer's files drawn by hp2xx as we draw their items.
#include "formats/metafile/hpgl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

namespace fs = std::filesystem;
using engine::GraphicalOp;
using testkit::FilterTestEnv;
using testkit::Image;

const fs::path kSamples = "/usr/share/doc/hp2xx/hp-tests";

// A sample plot as a plain file in the environment (the package compresses some).
std::string Sample(const FilterTestEnv& env, const std::string& name) {
  const fs::path source = kSamples / name;
  const bool packed = source.extension() == ".gz";
  const std::string plain = env.Path((packed ? source.stem() : source.filename()).string() + ".pgl");
  const std::string command = (packed ? "gzip -dc '" : "cat '") + source.string() + "' > '" + plain + "'";
  EXPECT_TRUE(testkit::RunShell(command));
  return plain;
}

// Every pen black, so that ink is ink whatever pen drew it, as hp2xx draws by default.
::testing::AssertionResult RenderWithProgram(FilterTestEnv& env, const std::string& plot,
                                             Image* out) {
  const std::string bmp = plot + ".bmp";
  std::vector<std::string> args;
  for (int pen = 1; pen <= 15; ++pen) args.push_back("+PGLP" + std::to_string(pen) + "=000000");
  args.push_back(plot);
  args.push_back(bmp);
  std::string output;
  if (testkit::RunProgram(env.temp(), args, &output) != 0) {
    return ::testing::AssertionFailure() << "krpls " << plot << ": " << output;
  }
  return testkit::ReadPictureWithGm(env, bmp, out);
}

// How many items of each kind a plot's reading made.
struct Drawn {
  size_t lines = 0, texts = 0, arcs = 0, pages = 1;
};

Drawn DrawnBy(const testkit::ReadResult& result) {
  Drawn drawn;
  for (uint16_t word : result.ops) {
    switch (static_cast<GraphicalOp>(engine::OpNumber(word))) {
      case GraphicalOp::LineTo: ++drawn.lines; break;
      case GraphicalOp::Text: ++drawn.texts; break;
      case GraphicalOp::Arc: ++drawn.arcs; break;
      case GraphicalOp::EndPage: ++drawn.pages; break;
      default: break;
    }
  }
  return drawn;
}

TEST(HpglOracle, Hp2xxTestPlotsReadWithoutError) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "needs hp2xx's test plots in " << kSamples;
  // Counted by hand from the plots: each point after PD and each side of an EA a line,
  // each CI an arc, each LB a text, each PG between inks a new page.
  const std::map<std::string, Drawn> counted = {
      {"ci.hp", {0, 0, 4, 1}},
      {"lt.hp", {12, 0, 0, 1}},
      {"miter.hp", {7, 0, 0, 1}},
      {"pages.hp", {12, 3, 0, 3}},
  };
  FilterTestEnv env;
  size_t read = 0;
  size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const std::string name = entry.path().filename().string();
    if (name == "readme" || name.find(".eps") != std::string::npos) continue;
    SCOPED_TRACE(name);
    testkit::ReadResult result;
    EXPECT_EQ(testkit::RunReader(env, hpglReaderDriver, testkit::FileInput(Sample(env, name)), &result),
              kOk);
    ++read;
    // Every test plot draws something.
    const Drawn drawn = DrawnBy(result);
    EXPECT_GT(drawn.lines + drawn.texts + drawn.arcs, 0u);
    const auto due = counted.find(name);
    if (due == counted.end()) continue;
    ++checked;
    EXPECT_EQ(drawn.lines, due->second.lines);
    EXPECT_EQ(drawn.texts, due->second.texts);
    EXPECT_EQ(drawn.arcs, due->second.arcs);
    EXPECT_EQ(drawn.pages, due->second.pages);
  }
  EXPECT_GE(read, 30u);
  EXPECT_EQ(checked, counted.size());
}

// Plots in what the reader knows. Labels, symbols, clip windows and HP-GL/2 fills that it
// skips leave the others (ascii, symbols, iw, bz, lo ...) out of this comparison.
TEST(HpglOracle, DrawingsMatchHp2xx) {
  KRPLS_REQUIRE_TOOL("hp2xx");
  KRPLS_REQUIRE_TOOL("gm");
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "needs hp2xx's test plots in " << kSamples;
  const char* plots[] = {"acad.hp.gz", "colors.hp",   "di.hp",    "ew.hpg",       "fwedges.plt",
                         "lt.hp",      "fill.plt",    "la.hp",    "thick.hp",     "ul.hp",
                         "pw.hpg",     "mycolors.hp", "inter.hp.gz", "win_1.hp.gz"};
  for (const char* name : plots) {
    FilterTestEnv env;
    const std::string plot = Sample(env, name);
    Image ours, theirs;
    ASSERT_TRUE(RenderWithProgram(env, plot, &ours)) << name;
    ASSERT_TRUE(testkit::RenderPlotWithHp2xx(env, plot, &theirs)) << name;
    EXPECT_TRUE(testkit::SimilarDrawing(theirs, ours)) << name;
  }
}

TEST(HpglOracle, PlotutilsGraphsMatchTheirPictures) {
  KRPLS_REQUIRE_TOOL("graph");
  KRPLS_REQUIRE_TOOL("gm");
  const struct {
    const char* label;
    const char* data;
    const char* options;
  } cases[] = {
      {"a parabola", "0 0\n1 1\n2 4\n3 9\n4 16\n", ""},
      {"a zigzag with a grid", "0 5\n1 -3\n2 8\n3 -1\n4 6\n5 0\n", "-g 3"},
      {"points as symbols", "1 1\n2 3\n3 2\n4 4\n", "-S 3 -m -1"},
  };
  for (const auto& c : cases) {
    FilterTestEnv env;
    const std::string data = env.Path("data.txt");
    testkit::WriteFileBytes(data, testkit::Bytes(c.data, c.data + std::string(c.data).size()));
    const std::string plot = env.Path("graph.pgl");
    const std::string png = env.Path("graph.png");
    // The 7475A dialect; a viewport of 7 inches stays inside the plotter's page, as
    // IP points beyond its hard-clip limits are refused.
    ASSERT_TRUE(testkit::RunShell("HPGL_VERSION=1 PAGESIZE='a,xsize=7in,ysize=7in' graph -T hpgl " +
                                  std::string(c.options) + " < '" + data + "' > '" + plot + "'"));
    ASSERT_TRUE(testkit::RunShell("graph -T png " + std::string(c.options) + " < '" + data + "' > '" +
                                  png + "'"));
    Image ours, theirs;
    ASSERT_TRUE(RenderWithProgram(env, plot, &ours)) << c.label;
    ASSERT_TRUE(testkit::ReadPictureWithGm(env, png, &theirs)) << c.label;
    EXPECT_TRUE(testkit::SimilarDrawing(theirs, ours)) << c.label;
  }
}

// A flowchart as xfig saves it: a box at the top, an arrow down from it and a line to
// the left, so that a plot drawn upside down or mirrored does not match.
constexpr char kFlowchart[] = R"(#FIG 3.2
Landscape
Center
Inches
Letter
100.00
Single
-2
1200 2
2 2 0 1 0 7 50 -1 -1 0.000 0 0 -1 0 0 5
	 1200 1200 4800 1200 4800 2400 1200 2400 1200 1200
2 1 0 1 0 7 50 -1 -1 0.000 0 0 -1 1 0 2
	0 0 1.00 60.00 120.00
	 3000 2400 3000 4800
2 1 0 1 0 7 50 -1 -1 0.000 0 0 -1 0 0 2
	 3000 4800 600 4800
)";

// A plot another program writes on its standard output (run in the environment's
// directory, where flowchart.fig is), drawn by us as hp2xx draws it: aspect,
// orientation and placement of the ink.
void ExpectPlotLikeHp2xx(const std::string& command) {
  FilterTestEnv env;
  const std::string fig = env.Path("flowchart.fig");
  testkit::WriteFileBytes(fig, testkit::Bytes(kFlowchart, kFlowchart + sizeof kFlowchart - 1));
  const std::string plot = env.Path("plot.hpgl");
  ASSERT_TRUE(testkit::RunShell("cd '" + env.Path("") + "' && " + command + " > '" + plot + "'"));
  Image ours, theirs;
  ASSERT_TRUE(RenderWithProgram(env, plot, &ours));
  ASSERT_TRUE(testkit::RenderPlotWithHp2xx(env, plot, &theirs));
  EXPECT_TRUE(testkit::SimilarDrawing(theirs, ours));
}

// Plotutils' own scaling points: its square frame (IP 0,0,8128,8128), its frame for a
// ledger-size plotter, and plot replaying graph's metafile.
TEST(HpglOracle, PlotutilsFramesMatchHp2xx) {
  KRPLS_REQUIRE_TOOL("hp2xx");
  KRPLS_REQUIRE_TOOL("gm");
  KRPLS_REQUIRE_TOOL("graph");
  KRPLS_REQUIRE_TOOL("plot");
  const std::string data = "printf '0 0\\n1 1\\n2 4\\n3 9\\n4 2\\n' | ";
  const struct {
    const char* label;
    std::string command;
  } cases[] = {
      {"graph's square frame", data + "HPGL_VERSION=1 graph -T hpgl"},
      {"graph's frame for a ledger-size plotter", data + "PAGESIZE=b HPGL_VERSION=1 graph -T hpgl"},
      {"plot replaying graph's metafile", data + "graph -T meta | HPGL_VERSION=1 plot -T hpgl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectPlotLikeHp2xx(c.command);
  }
}

// fig2dev's frame turns y over (IP 0,8396,11881,0) and scales in fractional user units.
TEST(HpglOracle, Fig2devFlowchartMatchesHp2xx) {
  KRPLS_REQUIRE_TOOL("hp2xx");
  KRPLS_REQUIRE_TOOL("gm");
  KRPLS_REQUIRE_TOOL("fig2dev");
  ExpectPlotLikeHp2xx("fig2dev -L ibmgl flowchart.fig");
}

// hp2xx's test plot of three pages (PG), each with its label and frame: three pages of
// the program's, each with ink, and no fourth. They are not compared with hp2xx's
// pictures of them, which show the labels without the frames.
TEST(HpglOracle, TheTestPlotOfThreePagesGivesThreePages) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "needs hp2xx's test plots in " << kSamples;
  FilterTestEnv env;
  const std::string plot = Sample(env, "pages.hp");
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, hpglReaderDriver, testkit::FileInput(plot), &read), kOk);
  std::vector<std::string> labels;
  size_t pageEnds = 0;
  for (const testkit::Item& item : read.items) {
    if (engine::IsOp(item.op, GraphicalOp::Text)) {
      labels.emplace_back(item.payload.begin(), item.payload.end() - 1);
    }
    pageEnds += engine::IsOp(item.op, GraphicalOp::EndPage);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
  EXPECT_EQ(pageEnds, 2u);
  Image first;
  ASSERT_TRUE(RenderWithProgram(env, plot, &first));
  for (int page = 2; page <= 3; ++page) {
    Image ours;
    ASSERT_TRUE(testkit::ReadPictureWithGm(env, plot + std::to_string(page) + ".bmp", &ours)) << page;
    EXPECT_FALSE(testkit::InkBoxOf(ours).empty()) << page;
  }
  EXPECT_FALSE(testkit::InkBoxOf(first).empty());
  EXPECT_FALSE(fs::exists(plot + "4.bmp"));
}

TEST(HpglOracle, Hp2xxDrawsTheWriterFilesAsWeDrawTheirItems) {
  KRPLS_REQUIRE_TOOL("hp2xx");
  KRPLS_REQUIRE_TOOL("gm");
  using engine::FormatPoint;
  testkit::OpStream frame;
  frame.Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Point(GraphicalOp::MoveTo, 100, 100)
      .Point(GraphicalOp::LineTo, 1900, 100)
      .Point(GraphicalOp::LineTo, 1900, 1400)
      .Point(GraphicalOp::LineTo, 100, 1400)
      .Point(GraphicalOp::LineTo, 100, 100)
      .Poly(GraphicalOp::Polyline, {FormatPoint(300, 1200), FormatPoint(900, 300), FormatPoint(1500, 1200)})
      .Poly(GraphicalOp::Polygon, {FormatPoint(1200, 500), FormatPoint(1700, 500), FormatPoint(1450, 900)})
      .Point(GraphicalOp::MoveTo, 300, 300)
      .Point(GraphicalOp::LineTo, 700, 700);
  FilterTestEnv env;
  const std::string plot = env.Path("written.pgl");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, frame, 2000, 1500, "PGL", plot));
  Image theirs, ours;
  ASSERT_TRUE(testkit::RenderPlotWithHp2xx(env, plot, &theirs));
  ASSERT_TRUE(testkit::RenderOperatorStream(env, frame, 2000, 1500, &ours));
  const testkit::Bytes written = testkit::ReadFileBytes(plot);
  EXPECT_TRUE(testkit::SimilarDrawing(ours, theirs)) << std::string(written.begin(), written.end());
}

// Filled wedges and a hatched square: the plotter file hatches each fill, and hp2xx
// and the program's own reader both draw them filled, as the engine draws the items
// (the outlines alone came back before).
TEST(HpglOracle, FilledPolygonsAreDrawnFilled) {
  KRPLS_REQUIRE_TOOL("hp2xx");
  KRPLS_REQUIRE_TOOL("gm");
  using engine::FormatPoint;
  testkit::OpStream wedges;
  wedges.Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Colour(GraphicalOp::FillColor, {0, 0, 170})
      .Word(GraphicalOp::FillStyle, engine::kFillSolid)
      .Poly(GraphicalOp::Polygon, {FormatPoint(1000, 750), FormatPoint(1900, 750), FormatPoint(1600, 100)})
      .Colour(GraphicalOp::FillColor, {170, 0, 0})
      .Poly(GraphicalOp::Polygon, {FormatPoint(1000, 750), FormatPoint(1600, 1400), FormatPoint(400, 1400)})
      .Colour(GraphicalOp::FillColor, {0, 0, 0})
      .Word(GraphicalOp::FillStyle, engine::kFillDiagonalCross)
      .Poly(GraphicalOp::Polygon, {FormatPoint(100, 100), FormatPoint(700, 100), FormatPoint(700, 600),
                                   FormatPoint(100, 600)});
  FilterTestEnv env;
  const std::string plot = env.Path("wedges.pgl");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, wedges, 2000, 1500, "PGL", plot));
  Image ours;
  ASSERT_TRUE(testkit::RenderOperatorStream(env, wedges, 2000, 1500, &ours));
  Image byHp2xx, byProgram;
  ASSERT_TRUE(testkit::RenderPlotWithHp2xx(env, plot, &byHp2xx));
  ASSERT_TRUE(RenderWithProgram(env, plot, &byProgram));
  const testkit::Bytes written = testkit::ReadFileBytes(plot);
  for (const Image* theirs : {&byHp2xx, &byProgram}) {
    SCOPED_TRACE(theirs == &byHp2xx ? "hp2xx" : "krpls");
    EXPECT_TRUE(testkit::SimilarDrawing(ours, *theirs)) << std::string(written.begin(), written.begin() + 400);
    // Outlines alone would pass the cell comparison: the fills must give the ink its share.
    EXPECT_GT(testkit::InkShareOf(*theirs), 0.6 * testkit::InkShareOf(ours));
  }
}

// Drawings written again as plotter files: hp2xx draws each as the engine draws its
// source, a label's strokes apart and no frame from the page's paper.
TEST(HpglOracle, Hp2xxDrawsConvertedDrawingsLikeTheirSources) {
  KRPLS_REQUIRE_TOOL("hp2xx");
  KRPLS_REQUIRE_TOOL("gm");
  FilterTestEnv env;
  const std::string label = "IN;SP1;PU1000,1000;SI0.8,1.6;LBHELLO\003;";
  (void)env.temp().WriteFile("label.pgl", testkit::Bytes(label.begin(), label.end()));
  const struct {
    std::string source;
    const char* tag;
    double maxMismatch;
  } cases[] = {
      {env.Path("label.pgl"), "PGL", 0.10},
      // Its dotted curve: with the plotter's own pattern length hp2xx drew four dots of it.
      {std::string(KRPLS_TEST_DATA) + "/corpus/reader_fuzz_CGM/plot_axes_text.cgm", "CGM", 0.10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string plot = env.Path("again.pgl");
    ASSERT_TRUE(testkit::ConvertWithEngine(c.source, c.tag, plot, "PGL"));
    Image theirs, ours;
    ASSERT_TRUE(testkit::RenderPlotWithHp2xx(env, plot, &theirs));
    ASSERT_TRUE(testkit::RenderWithEngine(env, c.source, c.tag, &ours));
    const testkit::Bytes written = testkit::ReadFileBytes(plot);
    testkit::DrawingTolerance tolerance;
    tolerance.maxMismatch = c.maxMismatch;
    EXPECT_TRUE(testkit::SimilarDrawing(ours, theirs, tolerance))
        << std::string(written.begin(), written.end());
  }
}

}  // namespace
}  // namespace krpls::formats
