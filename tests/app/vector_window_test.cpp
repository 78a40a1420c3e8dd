#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/image_window.h"
#include "tests/app/vector_window_fixture.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::app {
namespace {

class MetafileWindowTest : public VectorWindowTest {
 protected:
  // The window shows what the rasterizer draws (its picture in *rendered when asked).
  void Check(const std::string& path, const char* tag = "WMF", testkit::Image* rendered = nullptr);
};

TEST_F(MetafileWindowTest, AMetafileInAWindowLooksAsTheRasterizerDrawsIt) {
  for (const char* name : {"shapes.wmf", "windows.wmf"}) {
    SCOPED_TRACE(name);
    Check(Corpus(name));
    for (HWND w : MdiChildren(view::Frame().mdiClientWindow)) SendMessage(w, WM_CLOSE, 0, 0);
    Pump();
  }
}

// Every CGM of the corpus converts with ink, where the window shows it.
TEST_F(MetafileWindowTest, EveryCorpusCgmHasInkWhereTheWindowShowsIt) {
  // Drawings smaller than a pixel of the window (one short line in the default extent).
  const std::vector<std::string> belowAWindowPixel = {"precision16.cgm"};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(KRPLS_TEST_DATA) / "corpus" / "reader_fuzz_CGM")) {
    if (entry.path().extension() == ".cgm") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 6u);
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const std::string path = Corpus(name.c_str(), "CGM");
    testkit::Image converted;
    if (std::find(belowAWindowPixel.begin(), belowAWindowPixel.end(), name) == belowAWindowPixel.end()) {
      Check(path, "CGM", &converted);
    } else {
      testkit::FilterTestEnv env;
      ASSERT_TRUE(testkit::RenderWithEngine(env, path, "CGM", &converted));
    }
    EXPECT_TRUE(std::any_of(converted.pixels.begin(), converted.pixels.end(), [&](uint32_t p) {
      return converted.indexed() ? converted.palette.at(p) != engine::Rgb{255, 255, 255} : (p & 0xFFFFFF) != 0xFFFFFF;
    })) << "the conversion is blank";
    for (HWND w : MdiChildren(view::Frame().mdiClientWindow)) SendMessage(w, WM_CLOSE, 0, 0);
    Pump();
  }
}

void MetafileWindowTest::Check(const std::string& path, const char* tag, testkit::Image* rendered) {
  testkit::Image expected;
  {
    testkit::FilterTestEnv env;
    ASSERT_TRUE(testkit::RenderWithEngine(env, path, tag, &expected));
  }
  HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->flags[0] & view::kViewProcessed);
  EXPECT_TRUE(testkit::SimilarInk(expected, Shown(window)));
  if (rendered) *rendered = std::move(expected);
}

// PCL rasters come as planar bands, which the window takes packed. A letter page of
// one-pixel rasters shown whole in a window is drawn at a fifth of its size, where the
// stretch drops rows: that one is compared zoomed to its top left fifth, about its own
// size.
TEST_F(MetafileWindowTest, APclPageOfRastersInAWindowLooksAsTheRasterizerDrawsIt) {
  const struct {
    const char* name;
    double part;  // the share of the page's width and height compared, from its top left
  } pages[] = {{"raster_modes.pcl", 0.2}, {"pbmtolj_150.pcl", 1}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    const fs::path path = home_ / page.name;
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / "corpus" / "reader_fuzz_PCL" / page.name, path);
    if (page.part == 1) {
      Check(path.string(), "PCL");
    } else {
      testkit::Image expected;
      {
        testkit::FilterTestEnv env;
        ASSERT_TRUE(testkit::RenderWithEngine(env, path.string(), "PCL", &expected));
      }
      testkit::Image corner;
      corner.width = int32_t(expected.width * page.part);
      corner.height = int32_t(expected.height * page.part);
      corner.bitsPerPixel = expected.bitsPerPixel;
      corner.palette = expected.palette;
      for (int y = 0; y < corner.height; ++y) {
        for (int x = 0; x < corner.width; ++x) corner.pixels.push_back(expected.At(x, y));
      }
      HWND window = Open(path.string());
      ASSERT_NE(window, kNoWindow);
      Pump();
      view::View* v = ViewOf(window);
      const view::VisibleWindow whole = v->visible;
      const int16_t zoom[4] = {int16_t(whole.x0), int16_t(whole.y0), int16_t(whole.x0 + whole.w * page.part),
                               int16_t(whole.y0 + whole.h * page.part)};
      SendMessage(frame_, kMsgZoomView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(zoom));
      Pump();
      EXPECT_TRUE(testkit::SimilarInk(corner, Shown(window)));
    }
    for (HWND w : MdiChildren(view::Frame().mdiClientWindow)) SendMessage(w, WM_CLOSE, 0, 0);
    Pump();
  }
}

// The page comes at its own resolution, not the window's: a zoom to the top half of what
// the window showed shows the top half of the page.
TEST_F(MetafileWindowTest, AZoomedPclPageShowsItsPartOfThePage) {
  const fs::path path = home_ / "pbmtolj_150.pcl";
  fs::copy_file(fs::path(KRPLS_TEST_DATA) / "corpus" / "reader_fuzz_PCL" / "pbmtolj_150.pcl", path);
  testkit::Image page;
  {
    testkit::FilterTestEnv env;
    ASSERT_TRUE(testkit::RenderWithEngine(env, path.string(), "PCL", &page));
  }
  testkit::Image top = page;
  top.height = page.height / 2;
  top.pixels.resize(size_t(top.width) * size_t(top.height));
  HWND window = Open(path.string());
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  ASSERT_NE(v, nullptr);
  const view::VisibleWindow whole = v->visible;
  const int16_t half[4] = {int16_t(whole.x0), int16_t(whole.y0), int16_t(whole.x0 + whole.w),
                           int16_t(whole.y0 + std::trunc(whole.h / 2))};
  SendMessage(frame_, kMsgZoomView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(half));
  Pump();
  EXPECT_TRUE(testkit::SimilarInk(top, Shown(window)));
}

TEST_F(MetafileWindowTest, ASecondViewOfAMetafileIsDrawnFromWhatTheFirstRead) {
  ASSERT_NE(Open(Corpus("shapes.wmf")), kNoWindow);
  engine::Document* document = engine::GetActiveDocument();
  ASSERT_NE(document, nullptr);
  view::View* second = nullptr;
  ASSERT_EQ(ShowInNewView(document, view::kViewWindow, &second), kOk);
  EXPECT_TRUE(second->flags[0] & view::kViewProcessed);
}

}  // namespace
}  // namespace krpls::app
