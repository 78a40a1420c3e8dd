// A metafile page with text in an image window: the program under a real X server
// (Xvfb) shows what the headless frame shows. Skipped without Xvfb, xwd and xwdtopnm.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "tests/app/vector_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/metafile_kit.h"
#include "tests/kit/xvfb.h"

namespace krpls::app {
namespace {

using VectorSceneTest = VectorWindowTest;

// A red frame, a blue ellipse and a line of text on a 4 x 3 inch page.
std::string WriteTextMetafile(const fs::path& path) {
  const std::string text = "Krelbo";
  const testkit::Bytes textBytes(text.begin(), text.end());
  std::vector<uint16_t> textOut{static_cast<uint16_t>(text.size())};
  for (uint16_t w : testkit::WordsOfBytes(textBytes)) textOut.push_back(w);
  textOut.push_back(150);  // y
  textOut.push_back(60);   // x
  const std::vector<testkit::WmfRecordWords> records = {
      {0x02FA, {0, 3, 0, 0x00FF, 0}},    // red pen, 3 wide
      {0x012D, {0}},
      {0x02FC, {0, 0x0000, 0x00FF, 0}},  // blue brush
      {0x012D, {1}},
      {0x041B, {280, 380, 20, 20}},      // rectangle
      {0x0418, {250, 300, 60, 100}},     // ellipse
      {0x0521, textOut},
  };
  formats::wmf::PlaceableHeader box{0, 0, 400, 300, 100};
  const testkit::Bytes bytes = testkit::BuildWmf(records, 2, &box);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// What the headless frame shows of the MDI client, and where that is on the screen.
std::string HeadlessClientArea(RECT* area) {
  const HWND client = view::Frame().mdiClientWindow;
  GetClientRect(client, area);
  POINT origin{0, 0};
  if (!ScreenToClient(client, &origin)) return {};
  *area = {-origin.x, -origin.y, area->right - origin.x, area->bottom - origin.y};
  return CutOut(ComposedBytes(), *area);
}

// The program opening path under Xvfb shows want in area.
void ExpectSameUnderX(const fs::path& home, const std::string& path, const RECT& area, const std::string& want) {
  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  const fs::path runtime = home / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const int program = testkit::StartTool(
      {std::string(KRPLS_BIN_DIR) + "/krpls", path},
      {"DISPLAY=" + server.display(), "KRPLS_HOME=" + home.string() + "/",
       "XDG_RUNTIME_DIR=" + runtime.string(), "KRPLS_BACKEND"});
  ASSERT_GT(program, 0);
  const std::string scratch = (home / "grab.ppm").string();
  std::string shown;
  for (int tries = 0; tries < 4 && shown != want; ++tries) shown = GrabWhenEqual(server, scratch, area, want);
  EXPECT_TRUE(shown == want) << "the X frame differs from the headless frame";
  kill(program, SIGTERM);
  (void)testkit::WaitTool(program, 10000);
}

TEST_F(VectorSceneTest, AMetafileWithTextShowsAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  const std::string path = WriteTextMetafile(home_ / "text.wmf");
  ASSERT_NE(Open(path), kNoWindow);
  Pump();
  RECT area{};
  const std::string want = HeadlessClientArea(&area);
  ASSERT_FALSE(want.empty());
  // The page is there: red frame, blue ellipse, black text.
  int red = 0, blue = 0, black = 0;
  for (size_t i = 0; i + 2 < want.size(); i += 3) {
    const auto r = uint8_t(want[i]), g = uint8_t(want[i + 1]), b = uint8_t(want[i + 2]);
    red += r == 255 && g == 0 && b == 0;
    blue += r == 0 && g == 0 && b == 255;
    black += r == 0 && g == 0 && b == 0;
  }
  EXPECT_GT(red, 100);
  EXPECT_GT(blue, 1000);
  EXPECT_GT(black, 20);
  ExpectSameUnderX(home_, path, area, want);
}

// A drawing four times as wide as high opens in a window of that proportion, under X as
// headless.
TEST_F(VectorSceneTest, AWideDrawingOpensInAWindowOfItsProportionUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  const std::string path = (home_ / "wide.dxf").string();
  testkit::WriteFileBytes(path, testkit::DxfSquareDrawing(400, 100, 150, 25, 50));
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_NEAR(double(client.right) / client.bottom, 4.0, 0.1);
  RECT area{};
  const std::string want = HeadlessClientArea(&area);
  ASSERT_FALSE(want.empty());
  ExpectSameUnderX(home_, path, area, want);
}

}  // namespace
}  // namespace krpls::app
