#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/image_window_fixture.h"
#include "tests/kit/metafile_kit.h"
#include "vector/pipeline.h"
#include "view/gdi_output.h"

namespace krpls::app {
namespace {

class VectorWindowTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    vector::InstallPlanServices();
    view::InstallGdiOutput();
    ImageWindowTest::SetUp();
  }
  void TearDown() override {
    ImageWindowTest::TearDown();
    engine::ResetGdiOutputDriver();
  }
  std::string Corpus(const char* name) {
    const fs::path path = home_ / name;
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / "corpus" / "reader_fuzz_WMF" / name, path);
    return path.string();
  }
  void Check(const std::string& path);
};

TEST_F(VectorWindowTest, AMetafileInAWindowLooksAsTheRasterizerDrawsIt) {
  for (const char* name : {"shapes.wmf", "windows.wmf"}) {
    SCOPED_TRACE(name);
    Check(Corpus(name));
    for (HWND w : MdiChildren(view::Frame().mdiClientWindow)) SendMessage(w, WM_CLOSE, 0, 0);
    Pump();
  }
}

void VectorWindowTest::Check(const std::string& path) {
  testkit::Image expected;
  {
    testkit::FilterTestEnv env;
    ASSERT_TRUE(testkit::RenderWithEngine(env, path, "WMF", &expected));
  }
  HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->flags[0] & view::kViewProcessed);
  RECT client{};
  GetClientRect(window, &client);
  testkit::Image shown;
  shown.width = client.right;
  shown.height = client.bottom;
  shown.bitsPerPixel = 24;
  HDC dc = GetDC(window);
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) shown.pixels.push_back(PixelOf(GetPixel(dc, x, y)));
  }
  ReleaseDC(window, dc);
  EXPECT_TRUE(testkit::SimilarInk(expected, shown));
}

TEST_F(VectorWindowTest, ASecondViewOfAMetafileIsDrawnFromWhatTheFirstRead) {
  ASSERT_NE(Open(Corpus("shapes.wmf")), kNoWindow);
  engine::Document* document = engine::GetActiveDocument();
  ASSERT_NE(document, nullptr);
  view::View* second = nullptr;
  ASSERT_EQ(ShowInNewView(document, view::kViewWindow, &second), kOk);
  EXPECT_TRUE(second->flags[0] & view::kViewProcessed);
}

}  // namespace
}  // namespace krpls::app
