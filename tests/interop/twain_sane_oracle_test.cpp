// A page from SANE's "test" device (no hardware) acquired through the source manager:
// the window shows what scanimage writes for the same device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_twain.h"
#include "engine/twain_driver.h"
#include "interop/twain.h"
#include "interop/twn_reader.h"
#include "platform/library.h"
#include "platform/twain_manager.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

class TwainSaneTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    interop::InstallTwainSource();
    interop::ResetTwainState();
    ResetTwainManager();
    ResetLibraries();
    ResetRecordedMessageBoxes();
  }
  void TearDown() override {
    interop::ResetTwainState();
    ResetTwainManager();
    engine::ResetTwainSourceDriver();
    ImageWindowTest::TearDown();
  }
};

TEST_F(TwainSaneTest, TheTestDeviceGivesTheWindowScanimagesPixels) {
  if (!SaneSourcesBuilt()) GTEST_SKIP() << "built without libsane";
  KRPLS_REQUIRE_TOOL("scanimage");
  // Debian's dll.conf leaves "test" out; this one names nothing else, so no other
  // backend is probed.
  const fs::path config = home_ / "sane";
  fs::create_directories(config);
  std::ofstream(config / "dll.conf") << "test\n";
  setenv("SANE_CONFIG_DIR", config.c_str(), 1);
  const std::string expected = (home_ / "scan.pnm").string();
  ASSERT_TRUE(testkit::RunShell("scanimage -d test --format=pnm > '" + expected + "'"));
  testkit::Image page;
  ASSERT_TRUE(testkit::ReadPnm(expected, &page));

  std::vector<std::unique_ptr<TwainSource>> sources;
  AddSaneSources(&sources);
  ASSERT_FALSE(sources.empty());
  SetTwainSources(std::move(sources));
  SendMessage(frame_, WM_COMMAND, kCmdAcquire, 0);
  Pump();
  ASSERT_NE(TwainSourceWindow(), kNoWindow);
  testkit::PressButton(TwainSourceWindow(), kTwainScanButton);
  Pump();
  const std::vector<HWND> windows = MdiChildren(view::Frame().mdiClientWindow);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  const engine::ImageHeader* header = view::GetViewList()->order[0]->document->srcHeader;
  ASSERT_EQ(header->width, page.width);
  ASSERT_EQ(header->height, page.height);
  const std::vector<std::vector<uint32_t>> rows = ClientRows(windows[0]);
  ASSERT_GE(rows.size(), size_t(page.height));
  for (int32_t y = 0; y < page.height; ++y) {
    ASSERT_GE(rows[size_t(y)].size(), size_t(page.width));
    for (int32_t x = 0; x < page.width; ++x) {
      const engine::Rgb c = page.ColorAt(x, y);
      ASSERT_EQ(rows[size_t(y)][size_t(x)], RGB(c.red, c.green, c.blue)) << x << "," << y;
    }
  }
  EXPECT_EQ(TwainManagerState(), 2);
}

}  // namespace
}  // namespace krpls::app
