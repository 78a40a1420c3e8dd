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
#include "tests/interop/twain_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/sane_kit.h"

namespace krpls::app {
namespace {

using TwainSaneTest = TwainWindowTest;

struct SaneCase {
  const char* label;
  const char* testConf;  // the test backend's settings; NULL: its own defaults
  bool refused;          // three-pass colour cannot be transferred
};

TEST_F(TwainSaneTest, TheTestDeviceGivesTheWindowScanimagesPixels) {
  if (!SaneSourcesBuilt()) GTEST_SKIP() << "built without libsane";
  KRPLS_REQUIRE_TOOL("scanimage");
  const char* kGeometry = "tl_x 0.0\ntl_y 0.0\nbr_x 60.0\nbr_y 40.0\nresolution 30.0\n";
  const std::vector<SaneCase> cases = {
      {"default pattern", nullptr, false},
      {"grey grid", "mode Gray\ndepth 8\ntest-picture \"Grid\"\n", false},
      // Lineart marks black with 1 bits: white must stay white.
      {"lineart grid", "mode Gray\ndepth 1\ntest-picture \"Grid\"\n", false},
      {"colour pattern", "mode Color\ndepth 8\ntest-picture \"Color pattern\"\n", false},
      {"hand scanner", "mode Gray\ndepth 8\nhand-scanner true\ntest-picture \"Grid\"\n", false},
      {"three-pass colour", "mode Color\ndepth 8\nthree-pass true\n", true},
  };
  testkit::SaneTestDevice device;
  ASSERT_FALSE(device.directory().empty());
  for (const SaneCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (HWND child : MdiChildren(view::Frame().mdiClientWindow)) DestroyWindow(child);
    Pump();
    interop::ResetTwainState();
    ResetRecordedMessageBoxes();
    device.Configure(c.testConf ? (std::string(c.testConf) + kGeometry).c_str() : nullptr);
    ASSERT_TRUE(device.OfferToTwain());
    SendMessage(frame_, WM_COMMAND, kCmdAcquire, 0);
    Pump();
    ASSERT_NE(TwainSourceWindow(), kNoWindow);
    testkit::PressButton(TwainSourceWindow(), kTwainScanButton);
    Pump();
    const std::vector<HWND> windows = MdiChildren(view::Frame().mdiClientWindow);
    EXPECT_EQ(TwainManagerState(), 2);
    if (c.refused) {
      EXPECT_TRUE(windows.empty());
      ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
      EXPECT_EQ(RecordedMessageBoxes()[0].text, "10 - Data parameter out of range.");
      EXPECT_EQ(view::GetAppState()->lastResult, kErrTwain);
      continue;
    }
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(RecordedMessageBoxes().empty());

    const std::string expected = (home_ / "scan.pnm").string();
    // scanimage has been seen to stick inside the test backend now and then: it gets a
    // time limit and another try.
    bool scanned = false;
    for (int attempt = 0; attempt < 3 && !scanned; ++attempt)
      scanned = testkit::RunShell("timeout 30 scanimage -d test --format=pnm > '" + expected + "'");
    ASSERT_TRUE(scanned);
    testkit::Image page;
    ASSERT_TRUE(testkit::ReadPnm(expected, &page));
    const engine::ImageHeader* header = view::GetViewList()->order[0]->document->srcHeader;
    ASSERT_EQ(header->width, page.width);
    ASSERT_EQ(header->height, page.height);
    // The scan keeps the resolution it was made at (without settings the device's own
    // reads as a fraction of a dpi, which counts as none).
    if (c.testConf) {
      EXPECT_EQ(engine::PitchToDpi(header->pitchX), 30);
      EXPECT_EQ(engine::PitchToDpi(header->pitchY), 30);
    }
    const std::vector<std::vector<uint32_t>> rows = ClientRows(windows[0]);
    ASSERT_GE(rows.size(), size_t(page.height));
    int differences = 0;
    for (int32_t y = 0; y < page.height; ++y) {
      ASSERT_GE(rows[size_t(y)].size(), size_t(page.width));
      for (int32_t x = 0; x < page.width; ++x) {
        const engine::Rgb p = page.ColorAt(x, y);
        differences += rows[size_t(y)][size_t(x)] != RGB(p.red, p.green, p.blue);
      }
    }
    EXPECT_EQ(differences, 0) << page.width << "x" << page.height;
  }
}

}  // namespace
}  // namespace krpls::app
