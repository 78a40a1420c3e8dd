// Vector pages in image windows: the window keeps the page's proportion, and Edit >
// Rotate turns the page with its window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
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
// A crop gives the page a part of the drawing only: the part moved to the page's corner.
std::string WriteBlocksMetafile(const fs::path& path, formats::wmf::PlaceableHeader crop = {0, 0, 200, 300, 100}) {
  auto rect = [&](int16_t bottom, int16_t right, int16_t top, int16_t left) {
    return testkit::WmfRecordWords{0x041B, {uint16_t(bottom - crop.top), uint16_t(right - crop.left),
                                            uint16_t(top - crop.top), uint16_t(left - crop.left)}};
  };
  const std::vector<testkit::WmfRecordWords> records = {
      {0x02FC, {0, 0x0000, 0x0000, 0}},  // black brush
      {0x012D, {0}},
      rect(120, 120, 20, 20),  // rectangle: bottom, right, top, left
      rect(280, 180, 190, 130),
  };
  formats::wmf::PlaceableHeader box{0, 0, int16_t(crop.right - crop.left), int16_t(crop.bottom - crop.top), 100};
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

// The part of a picture at the given shares of its width and height.
testkit::Image PartAt(const testkit::Image& page, double left, double top, double right, double bottom) {
  const int x0 = int(left * page.width), y0 = int(top * page.height);
  testkit::Image part;
  part.width = std::min(page.width, int(right * page.width)) - x0;
  part.height = std::min(page.height, int(bottom * page.height)) - y0;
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
    EXPECT_TRUE(testkit::RenderWithEngine(env, path, path.ends_with(".dxf") ? "DXF" : "WMF", &out, {{"BMPROT", angle}}));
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

// A crop and a turn in either order: the window shows the cropped part turned whole, at
// the turned part's proportion, as a conversion draws a page of that part turned, and
// undo shows the crop unturned again; a crop of a turned window shows the dragged part
// of the turned page, and turns on from there.
TEST_F(VectorRotationTest, ACroppedWindowTurnsTheCropAndATurnedWindowCropsWhatItShows) {
  const std::string path = WriteBlocksMetafile(home_ / "blocks.wmf");
  // The crop in the page's units, across both blocks.
  const formats::wmf::PlaceableHeader crop{10, 60, 160, 250, 100};
  const std::string part = WriteBlocksMetafile(home_ / "part.wmf", crop);
  const double cropW = crop.right - crop.left, cropH = crop.bottom - crop.top;
  for (const char* angle : {"90", "30"}) {
    SCOPED_TRACE(std::string("crop, then ") + angle);
    HWND window = Open(path);
    ASSERT_NE(window, kNoWindow);
    Pump();
    RECT client{};
    GetClientRect(window, &client);
    const double scale = client.right / 200.0;
    CropDrag(window, int(crop.left * scale), int(crop.top * scale), int(crop.right * scale),
             int(crop.bottom * scale));
    ASSERT_TRUE(testkit::SimilarInk(Converted(part, "0"), Shown(window)));
    RotateTo(angle);
    const double a = std::atof(angle) * std::numbers::pi / 180;
    const double turnedW = cropW * std::abs(std::cos(a)) + cropH * std::abs(std::sin(a));
    const double turnedH = cropW * std::abs(std::sin(a)) + cropH * std::abs(std::cos(a));
    EXPECT_TRUE(HasProportion(window, turnedW, turnedH));
    EXPECT_TRUE(testkit::SimilarInk(Converted(part, angle), Shown(window)));
    Command(kCmdUndo);
    EXPECT_TRUE(HasProportion(window, cropW, cropH)) << "undone";
    EXPECT_TRUE(testkit::SimilarInk(Converted(part, "0"), Shown(window))) << "undone";
    CloseAll();
  }
  // A drawing in real units (DXF) maps the drag through its float geometry: the same page
  // size, one square.
  const testkit::Bytes dxf = testkit::DxfSquareDrawing(200, 300, 20, 20, 100);
  const fs::path square = home_ / "square.dxf";
  std::ofstream(square, std::ios::binary)
      .write(reinterpret_cast<const char*>(dxf.data()), static_cast<std::streamsize>(dxf.size()));
  for (const std::string& path : {path, square.string()}) {
    SCOPED_TRACE("30, then a crop: " + path);
    HWND window = Open(path);
    ASSERT_NE(window, kNoWindow);
    Pump();
    RotateTo("30");
    RECT client{};
    GetClientRect(window, &client);
    // The drag's share of the turned page, of which the window may show a part: its
    // middle, whose corners turned back stay on the page.
    const view::View* v = ViewOf(window);
    const double pageW = v->destination->width, pageH = v->destination->height;
    const view::VisibleWindow seen = v->visible;
    auto x = [&](double share) { return int((share * pageW - seen.x0) * client.right / seen.w); };
    auto y = [&](double share) { return int((share * pageH - seen.y0) * client.bottom / seen.h); };
    const RECT drag{x(0.3), y(0.3), x(0.7), y(0.6)};
    auto across = [&](int at) { return (seen.x0 + at * seen.w / client.right) / pageW; };
    auto down = [&](int at) { return (seen.y0 + at * seen.h / client.bottom) / pageH; };
    const testkit::Image wanted =
        PartAt(Converted(path, "30"), across(drag.left), down(drag.top), across(drag.right), down(drag.bottom));
    CropDrag(window, drag.left, drag.top, drag.right, drag.bottom);
    EXPECT_TRUE(HasProportion(window, drag.right - drag.left, drag.bottom - drag.top));
    EXPECT_TRUE(testkit::SimilarInk(wanted, Shown(window)));
    // Turned back, the window shows the part of the unturned page the dragged corners
    // cover, none of them lost: the bounding box of the corners turned back about the
    // page's middle.
    RotateTo("0");
    const double a = std::numbers::pi / 6, c = std::cos(a), s = std::sin(a);
    const double turnedW = 200 * c + 300 * s, turnedH = 200 * s + 300 * c;
    double left = 1, top = 1, right = 0, bottom = 0;
    for (const double fx : {across(drag.left), across(drag.right)}) {
      for (const double fy : {down(drag.top), down(drag.bottom)}) {
        const double x = fx * turnedW - turnedW / 2, y = fy * turnedH - turnedH / 2;
        const double ux = (x * c - y * s + 100) / 200, uy = (x * s + y * c + 150) / 300;
        left = std::min(left, ux), right = std::max(right, ux);
        top = std::min(top, uy), bottom = std::max(bottom, uy);
      }
    }
    // The part is cut in the page's whole units: a unit more or less on a side.
    RECT back{};
    GetClientRect(window, &back);
    EXPECT_NEAR(double(back.right) / back.bottom, (right - left) * 200 / ((bottom - top) * 300), 0.03);
    EXPECT_TRUE(testkit::SimilarInk(PartAt(Converted(path, "0"), left, top, right, bottom), Shown(window)));
    CloseAll();
  }
}


}  // namespace
}  // namespace krpls::app
