// Every vector and page writer against the same twelve drawings: each file written is
// read back by the program and drawn by the peer where there is one (libwmf, hp2xx,
// libwpg, Ghostscript; ezdxf audits the DXF), and compared with the engine's drawing of
// the source by where the ink lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

enum class Peer { kNone, kLibwmf, kHp2xx, kLibwpg, kGhostscript, kEzdxf };

struct Drawing {
  std::string path;
  const char* tag;
  std::string name;
};

// Three metafiles, three plots, two DXF drawings, three CGM pictures and a Plot 10 file.
std::vector<Drawing> TheDrawings() {
  const std::string data = KRPLS_TEST_DATA;
  const struct {
    const char* tag;
    std::vector<const char*> names;
  } groups[] = {
      {"WMF", {"shapes.wmf", "text.wmf", "objects.wmf"}},
      {"PGL", {"seed_arcs.hp", "seed_fwedges.plt", "seed_symbols.hp"}},
      {"DXF", {"r12_mixed.dxf", "polylines.dxf"}},
      {"CGM", {"plot_axes_text.cgm", "primitives.cgm", "graph_polyline.cgm"}},
  };
  std::vector<Drawing> drawings;
  for (const auto& g : groups) {
    for (const char* name : g.names) {
      drawings.push_back({data + "/corpus/reader_fuzz_" + g.tag + "/" + name, g.tag, name});
    }
  }
  drawings.push_back({data + "/../samples/plot.p10", "P10", "plot.p10"});
  return drawings;
}

// The peer's drawing of a written file; false when the peer drew nothing of it.
::testing::AssertionResult DrawByPeer(const testkit::FilterTestEnv& env, Peer peer,
                                      const std::string& file, const Image& source, Image* out) {
  switch (peer) {
    case Peer::kLibwmf:
      // At the engine's size: a small drawing on a large page keeps its strokes and text.
      return testkit::RenderMetafileWithLibwmf(env, file, out,
                                               std::max(source.width, source.height));
    case Peer::kHp2xx:
      return testkit::RenderPlotWithHp2xx(env, file, out);
    case Peer::kLibwpg:
      return testkit::RenderWpgWithLibwpg(env, file, source.width, source.height, out);
    case Peer::kGhostscript:
      return testkit::RenderEpsWithGhostscript(env, file, 72, false, out);
    default:
      return ::testing::AssertionFailure() << "no drawing peer";
  }
}

// ezdxf's audit of a DXF file: its error count, as text.
std::string EzdxfAudit(const std::string& dxf) {
  std::string output;
  const int status = testkit::RunTool(
      {"/usr/bin/python3", "-c",
       "import sys, ezdxf\nprint(len(ezdxf.readfile(sys.argv[1]).audit().errors))", dxf},
      &output);
  return status == 0 ? output.substr(0, output.find('\n')) : "python: " + output;
}

TEST(WriterTable, EveryWriterDrawsTheDrawingsAsTheEngineDoes) {
  KRPLS_REQUIRE_TOOL("gm");
  KRPLS_REQUIRE_TOOL("wmf2gd");
  KRPLS_REQUIRE_TOOL("hp2xx");
  KRPLS_REQUIRE_TOOL("wpg2svg");
  KRPLS_REQUIRE_TOOL("gs");
  KRPLS_REQUIRE_TOOL("/usr/bin/python3");
  // notYet: the drawings ("name by") this writer does not yet carry right, as read back
  // or as its peer draws them; they are reported, not failed, so that the rest guard
  // what holds. objects.wmf read back and polylines.dxf (in the proportion of its
  // entities, not its header's extents) fail alike for most writers.
  const struct Writer {
    const char* tag;
    const char* ext;
    bool readBack;
    Peer peer;
    std::set<std::string> notYet;
  } writers[] = {
      {"WMF", "wmf", true, Peer::kLibwmf, {"text.wmf peer"}},
      {"CGM", "cgm", true, Peer::kNone, {"objects.wmf read back"}},
      {"WPG",
       "wpg",
       true,
       Peer::kLibwpg,
       {"objects.wmf peer", "objects.wmf read back", "text.wmf peer", "text.wmf read back"}},
      {"EPS", "eps", false, Peer::kGhostscript, {"objects.wmf peer", "text.wmf peer"}},
      {"PCT", "pct", true, Peer::kNone, {"objects.wmf read back", "text.wmf read back"}},
      {"PCL", "pcl", true, Peer::kNone, {"shapes.wmf read back"}},
      {"PGL",
       "pgl",
       true,
       Peer::kHp2xx,
       {"objects.wmf read back", "shapes.wmf peer", "shapes.wmf read back"}},
      {"DXF", "dxf", true, Peer::kEzdxf, {"objects.wmf read back"}},
      {"GEM", "gem", true, Peer::kNone, {"objects.wmf read back"}},
      {"GCA", "gca", true, Peer::kNone, {}},
      {"RIR", "rir", true, Peer::kNone, {}},
      {"PIC", "pic", true, Peer::kNone, {"objects.wmf read back", "shapes.wmf read back"}},
      {"KMX", "kmx", true, Peer::kNone, {}},
      {"DRW", "drw", true, Peer::kNone, {"objects.wmf read back", "shapes.wmf read back"}},
  };
  testkit::FilterTestEnv env;
  std::string notes;
  for (const Drawing& d : TheDrawings()) {
    SCOPED_TRACE(d.name);
    Image source;
    ASSERT_TRUE(testkit::RenderWithEngine(env, d.path, d.tag, &source));
    for (const Writer& w : writers) {
      SCOPED_TRACE(w.tag);
      const std::string file = env.Path(std::string("written.") + w.ext);
      ASSERT_TRUE(testkit::ConvertWithEngine(d.path, d.tag, file, w.tag));
      const auto check = [&](const char* by, const ::testing::AssertionResult& drawn,
                             const Image& image) {
        const bool expectRight = !w.notYet.contains(d.name + " " + by);
        ::testing::AssertionResult similar = drawn ? testkit::SimilarDrawing(source, image) : drawn;
        if (expectRight) {
          EXPECT_TRUE(similar) << by;
        } else if (!similar) {
          notes += std::string(w.tag) + " " + d.name + " (" + by + "): " + similar.message() + "\n";
        }
      };
      if (w.readBack) {
        Image back;
        check("read back", testkit::RenderWithEngine(env, file, w.tag, &back), back);
      }
      if (w.peer == Peer::kEzdxf) {
        EXPECT_EQ(EzdxfAudit(file), "0") << "ezdxf's audit errors";
      } else if (w.peer != Peer::kNone) {
        Image theirs;
        check("peer", DrawByPeer(env, w.peer, file, source, &theirs), theirs);
      }
    }
  }
  if (!notes.empty()) std::printf("Not yet drawn right:\n%s", notes.c_str());
}

}  // namespace
}  // namespace krpls::formats
