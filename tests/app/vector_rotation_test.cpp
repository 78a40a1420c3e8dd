// Vector pages in image windows: the window keeps the page's proportion, and Edit >
// Rotate turns the page with its window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/vector_window_fixture.h"
#include "engine/image_header.h"
#include "tests/kit/metafile_kit.h"
#include "view/view.h"

namespace krpls::app {
namespace {

// A page of 200 x 300 units with two black blocks of other sizes, top left and bottom
// right, so that each turn (and a mirror) draws differently.
std::string WriteBlocksMetafile(const fs::path& path) {
  const std::vector<testkit::WmfRecordWords> records = {
      {0x02FC, {0, 0x0000, 0x0000, 0}},  // black brush
      {0x012D, {0}},
      {0x041B, {120, 120, 20, 20}},  // rectangle: bottom, right, top, left
      {0x041B, {280, 180, 190, 130}},
  };
  formats::wmf::PlaceableHeader box{0, 0, 200, 300, 100};
  const testkit::Bytes bytes = testkit::BuildWmf(records, 1, &box);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// The client area has the proportion of a page of w x h units, within a pixel.
::testing::AssertionResult HasProportion(HWND window, double w, double h) {
  RECT client{};
  GetClientRect(window, &client);
  if (std::abs(client.bottom - client.right * h / w) <= 1 || std::abs(client.right - client.bottom * w / h) <= 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "client " << client.right << " x " << client.bottom << " for a page of "
                                       << w << " x " << h;
}

// The part of a picture of the whole page that a view shows: its visible window's share
// of the page laid out in its header.
testkit::Image ShownPart(const testkit::Image& page, const view::View* v) {
  const engine::ImageHeader* h = v->destination;
  const double fx = double(page.width) / h->width;
  const double fy = double(page.height) / h->height;
  const int x0 = int(v->visible.x0 * fx);
  const int y0 = int(v->visible.y0 * fy);
  testkit::Image part;
  part.width = std::min(page.width - x0, int(v->visible.w * fx));
  part.height = std::min(page.height - y0, int(v->visible.h * fy));
  part.bitsPerPixel = page.bitsPerPixel;
  part.palette = page.palette;
  for (int y = 0; y < part.height; ++y) {
    for (int x = 0; x < part.width; ++x) part.pixels.push_back(page.At(x0 + x, y0 + y));
  }
  return part;
}

class VectorRotationTest : public VectorWindowTest {
 protected:
  // The file as the rasterizing writer draws it turned by angle.
  testkit::Image Converted(const std::string& path, const char* angle) {
    testkit::FilterTestEnv env;
    testkit::Image out;
    EXPECT_TRUE(testkit::RenderWithEngine(env, path, "WMF", &out, {{"BMPROT", angle}}));
    return out;
  }
  void CloseAll() {
    for (HWND w : MdiChildren(view::Frame().mdiClientWindow)) SendMessage(w, WM_CLOSE, 0, 0);
    Pump();
  }
};

TEST_F(VectorRotationTest, AMetafileWindowKeepsThePagesProportion) {
  const struct {
    std::string path;
    double w, h;
  } pages[] = {{Corpus("shapes.wmf"), 300, 200}, {WriteBlocksMetafile(home_ / "blocks.wmf"), 200, 300}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    HWND window = Open(page.path);
    ASSERT_NE(window, kNoWindow);
    Pump();
    EXPECT_TRUE(HasProportion(window, page.w, page.h));
    CloseAll();
  }
}

// Turns follow each other; the window always shows the page as a conversion with the same
// turn draws it, at the turned page's proportion; undo goes back.
TEST_F(VectorRotationTest, ATurnedMetafileWindowShowsThePageAsAConversionTurnsIt) {
  const std::string path = WriteBlocksMetafile(home_ / "blocks.wmf");
  HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  const struct {
    const char* label;
    const char* rotate;  // else Undo, or Undo All with "all"
    const char* shows;   // the turn the window then shows
  } steps[] = {{"90", "90", "90"},   {"180 after 90", "180", "180"}, {"undo to 90", nullptr, "90"},
               {"270", "270", "270"}, {"0", "0", "0"},               {"undo all", "all", "0"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    TurnOrUndo(step.rotate);
    const bool quarter = std::string(step.shows) == "90" || std::string(step.shows) == "270";
    EXPECT_TRUE(HasProportion(window, quarter ? 300 : 200, quarter ? 200 : 300));
    const testkit::Image wanted = Converted(path, step.shows);
    EXPECT_TRUE(testkit::SimilarInk(wanted, Shown(window)));
    InvalidateRect(window, nullptr, true);
    Pump();
    EXPECT_TRUE(testkit::SimilarInk(wanted, Shown(window))) << "drawn again";
  }
}

TEST_F(VectorRotationTest, ACloneOfATurnedMetafileWindowIsTurned) {
  const std::string path = WriteBlocksMetafile(home_ / "blocks.wmf");
  ASSERT_NE(Open(path), kNoWindow);
  Pump();
  RotateTo("90");
  const std::vector<HWND> before = MdiChildren(view::Frame().mdiClientWindow);
  Command(kCmdCloneView);
  const std::vector<HWND> after = MdiChildren(view::Frame().mdiClientWindow);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(HasProportion(after.back(), 300, 200));
  EXPECT_TRUE(testkit::SimilarInk(Converted(path, "90"), Shown(after.back())));
}

// A turned page larger than the room: the window shows its top left with bars, and a
// scroll moves on through the turned page.
TEST_F(VectorRotationTest, ATurnedPageLargerThanTheRoomGetsBarsAndScrolls) {
  const std::string path = Corpus("shapes.wmf");
  for (const char* angle : {"90", "45"}) {
    SCOPED_TRACE(angle);
    HWND window = Open(path);
    ASSERT_NE(window, kNoWindow);
    Pump();
    RotateTo(angle);
    view::View* v = ViewOf(window);
    EXPECT_TRUE(v->flags[0] & view::kViewVertBar);
    const testkit::Image turned = Converted(path, angle);
    EXPECT_TRUE(testkit::SimilarInk(ShownPart(turned, v), Shown(window)));
    const double top = v->visible.y0;
    SendMessage(window, WM_KEYDOWN, VK_NEXT, 0);
    Pump();
    EXPECT_GT(v->visible.y0, top);
    EXPECT_TRUE(testkit::SimilarInk(ShownPart(turned, v), Shown(window))) << "scrolled";
    CloseAll();
  }
}

}  // namespace
}  // namespace krpls::app
