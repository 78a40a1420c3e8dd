#include "dialogs/tone_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/option_prefix.h"
#include "engine/format_catalogue.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/preview_kit.h"
#include "view/display_paint.h"
#include "view/palette_manager.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::DialogScript;
using testkit::SettingsValue;

constexpr int kToneLabels[] = {1600, 1603, 1606};

class ToneDialogTest : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    app_.catalogues.sourceFormats = engine::BuildFormatCatalogue(
        settings_, engine::kSourceCatalogueId, &app_.catalogues.sourceFormatCount);
    app_.catalogues.destFormats = engine::BuildFormatCatalogue(
        settings_, engine::kDestinationCatalogueId, &app_.catalogues.destFormatCount);
    DisplayMode mode;
    ASSERT_TRUE(ParseDisplayMode("24", &mode));
    ASSERT_TRUE(SetDisplayMode(mode));
    ASSERT_EQ(view::InitPaletteManager(24), 0);
    app_.sourceExt = "BMP";
    app_.destTag = "~~~";
    app_.sourceKind = engine::kDocumentRaster;
  }
  void TearDown() override {
    image_.reset();
    view::FreeDisplayIndexMapCache();
    view::FreePaletteManager();
    DialogFixture::TearDown();
  }
  // A 24-bit ramp on screen, the active view and document.
  void ShowImage() {
    image_ = std::make_unique<testkit::ShownImage>(
        24, 64, 32, std::vector<uint8_t>{}, [](int x, int y) { return uint32_t(4 * x + y) * 0x010101u; });
  }
  int Run(DialogScript& script) {
    (void)script;
    return RunModalDialog(kNoWindow, OptionDialogProc(kToneTemplate), kToneTemplate);
  }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
  static bool ToneControlsEnabled(HWND dialog) {
    bool all = true;
    bool any = false;
    for (int id = 1600; id <= 1608; ++id) {
      all = all && Enabled(dialog, id);
      any = any || Enabled(dialog, id);
    }
    EXPECT_EQ(all, any) << "the tone controls go together";
    return all;
  }
  // What the dialog shows inside a control, read from the dialog's surface.
  // What the dialog shows inside a control (children's rectangles are in the dialog's
  // client coordinates, which are its surface's).
  static std::vector<uint32_t> Shown(HWND dialog, int id) {
    RECT rect{};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    // The dialog's surface holds its frame too: the client area starts inside it.
    RECT window{};
    GetWindowRect(dialog, &window);
    POINT client{0, 0};
    ClientToScreen(dialog, &client);
    const int dx = client.x - window.left, dy = client.y - window.top;
    rect = RECT{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
    const Surface* surface = WindowSurface(dialog);
    std::vector<uint32_t> pixels;
    for (int y = std::max(0, rect.top); y < std::min(rect.bottom, surface->height); ++y)
      for (int x = std::max(0, rect.left); x < std::min(rect.right, surface->width); ++x)
        pixels.push_back(surface->At(x, y));
    return pixels;
  }
  // A control's rectangle on the screen.
  static RECT ScreenRect(HWND dialog, int id) {
    RECT rect{};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    return RECT{rect.left + origin.x, rect.top + origin.y, rect.right + origin.x, rect.bottom + origin.y};
  }
  // Where the contrast bar shows its thumb: the first frame-coloured column inside the
  // bar's own frame, along its middle row (in the dialog's client coordinates).
  // The thumb's left edge in the dialog's client area (the surface holds the frame too).
  static int ThumbLeft(HWND dialog) {
    RECT bar{};
    GetWindowRect(GetDlgItem(dialog, kContrastScroll), &bar);
    RECT window{};
    GetWindowRect(dialog, &window);
    POINT client{0, 0};
    ClientToScreen(dialog, &client);
    const int dx = client.x - window.left, dy = client.y - window.top;
    const Surface* surface = WindowSurface(dialog);
    const int middle = dy + (bar.top + bar.bottom) / 2;
    const uint32_t frame = surface->At(dx + bar.left, middle);
    for (int x = bar.left + 1; x < bar.right - 1; ++x) {
      if (surface->At(dx + x, middle) == frame) return x;
    }
    return -1;
  }
  // The thumb's place at the bar's right end: a square as thick as the bar.
  static int ThumbAtEnd(HWND dialog) {
    RECT bar{};
    GetWindowRect(GetDlgItem(dialog, kContrastScroll), &bar);
    return bar.right - (bar.bottom - bar.top);
  }
  std::unique_ptr<testkit::ShownImage> image_;
};

TEST_F(ToneDialogTest, EqualisationDisablesTheToneControls) {
  struct Case {
    const char* name;
    int mode;
    const char* destination;
    uint16_t destinationKind;
    const char* hist;
    bool equaliseEnabled;
    bool toneEnabled;
  } const cases[] = {
      {"view, equalisation off", kOptionsModeView, "~~~", 0, nullptr, true, true},
      {"view, equalisation stored on", kOptionsModeView, "~~~", 0, "ON", true, false},
      {"raster destination", kOptionsModeDestination, "PCX", engine::kFormatKindRaster, nullptr, true, true},
      {"vector destination", kOptionsModeDestination, "CGM", engine::kFormatKindVector, nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    app_.optionsMode = int16_t(c.mode);
    app_.destTag = c.destination;
    app_.catalogues.destKind = c.destinationKind;
    const std::string pair = std::string("BMP") + c.destination;
    Set((pair + "HIST").c_str(), c.hist);
    DialogScript script;
    script.Then([&](HWND dialog) {
      EXPECT_EQ(Enabled(dialog, kEqualiseCheck), c.equaliseEnabled);
      EXPECT_EQ(ToneControlsEnabled(dialog), c.toneEnabled);
      if (c.equaliseEnabled) {
        testkit::PressButton(dialog, kEqualiseCheck);
        EXPECT_EQ(ToneControlsEnabled(dialog), !c.toneEnabled);
      }
      testkit::PressButton(dialog, IDOK);
    });
    EXPECT_EQ(Run(script), 1);
    if (c.equaliseEnabled) {
      EXPECT_EQ(SettingsValue((pair + "HIST").c_str()), c.hist ? "OFF" : "ON");
    }
  }
}

TEST_F(ToneDialogTest, TypedValuesMoveTheirBarsAndOkReportsOnce) {
  ShowImage();
  DialogScript script;
  script
      .Then([](HWND dialog) {
        SetFocus(GetDlgItem(dialog, kBrightnessEdit));
        testkit::TypeText(dialog, kBrightnessEdit, "40");
        SetFocus(GetDlgItem(dialog, kGammaEdit));  // leaving the field
        EXPECT_EQ(GetScrollPos(GetDlgItem(dialog, kBrightnessScroll), SB_CTL), 40);
        testkit::TypeText(dialog, kGammaEdit, "-120");
        SetFocus(GetDlgItem(dialog, kBrightnessEdit));
        testkit::TypeText(dialog, kBrightnessEdit, "150");
        SetFocus(GetDlgItem(dialog, kContrastEdit));
        EXPECT_EQ(GetScrollPos(GetDlgItem(dialog, kBrightnessScroll), SB_CTL), 100);
        EXPECT_EQ(GetWindowText(GetDlgItem(dialog, kBrightnessEdit)), "150");
        testkit::PressButton(dialog, IDOK);  // refused: both out of range, one message
      })
      .Then([](HWND dialog) {
        EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
        testkit::TypeText(dialog, kBrightnessEdit, "-25");
        testkit::TypeText(dialog, kGammaEdit, "7");
        testkit::TypeText(dialog, kContrastEdit, "12");
        testkit::PressButton(dialog, IDOK);
      });
  EXPECT_EQ(Run(script), 1);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_NE(RecordedMessageBoxes()[0].text.find("BRIGHTNESS must be between -100 and 100."),
            std::string::npos)
      << RecordedMessageBoxes()[0].text;
  EXPECT_EQ(SettingsValue("BMP~~~BRIGHT"), "-25");
  EXPECT_EQ(SettingsValue("BMP~~~GAMMA"), "7");
  EXPECT_EQ(SettingsValue("BMP~~~CONTRAST"), "12");
}

TEST_F(ToneDialogTest, ARefusedOkStoresNothingACancelWouldKeep) {
  ShowImage();
  DialogScript script;
  script
      .Then([](HWND dialog) {
        testkit::TypeText(dialog, kContrastEdit, "12");
        testkit::TypeText(dialog, kBrightnessEdit, "150");
        testkit::TypeText(dialog, kGammaEdit, "7");
        testkit::PressButton(dialog, IDOK);  // refused at the brightness
      })
      .Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  EXPECT_EQ(Run(script), 0);
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  // Neither the contrast before the refused field nor the gamma after it stays.
  EXPECT_EQ(SettingsValue("BMP~~~CONTRAST"), "");
  EXPECT_EQ(SettingsValue("BMP~~~GAMMA"), "");
  EXPECT_EQ(SettingsValue("BMP~~~BRIGHT"), "");
}

// The thumb dragged with the mouse: nothing changes while it moves, the bar takes its
// place when it is let go, and the preview follows within the timer's 100 ms.
TEST_F(ToneDialogTest, ThePreviewFollowsTheContrastThumbWhenItIsLetGo) {
  ShowImage();
  std::vector<uint32_t> before;
  int thumbBefore = 0;
  POINT grab{};
  POINT to{};
  DialogScript script;
  script
      .Then([&](HWND dialog) {
        ASSERT_NE(GetDlgItem(dialog, kTonePreviewFrame), kNoWindow);
        EXPECT_EQ(GetDlgItem(dialog, kCurveFrame), kNoWindow);
        before = Shown(dialog, kTonePreviewFrame);
        thumbBefore = ThumbLeft(dialog);
        EXPECT_LT(thumbBefore, ThumbAtEnd(dialog));
        const RECT bar = ScreenRect(dialog, kContrastScroll);
        const int thickness = bar.bottom - bar.top;
        const int span = bar.right - bar.left - thickness;
        grab = POINT{bar.left + span / 2 + thickness / 2, bar.top + thickness / 2};
        to = POINT{grab.x + span / 2 + 5, grab.y};  // past the right end: +100
        InjectMouse(WM_LBUTTONDOWN, grab.x, grab.y);
        InjectMouse(WM_MOUSEMOVE, (grab.x + to.x) / 2, grab.y);
        InjectMouse(WM_MOUSEMOVE, to.x, to.y);
      })
      .Then([&](HWND dialog) {
        EXPECT_EQ(GetScrollPos(GetDlgItem(dialog, kContrastScroll), SB_CTL), 0);
        EXPECT_EQ(Shown(dialog, kTonePreviewFrame), before) << "changed during the drag";
        EXPECT_GT(ThumbLeft(dialog), thumbBefore) << "the thumb did not follow the drag";
        InjectMouse(WM_LBUTTONUP, to.x, to.y);
      })
      .Then([&](HWND dialog) {
        EXPECT_EQ(GetScrollPos(GetDlgItem(dialog, kContrastScroll), SB_CTL), 100);
        EXPECT_EQ(GetWindowText(GetDlgItem(dialog, kContrastEdit)), "100");
        // The thumb shows at the right end, where the value is.
        EXPECT_EQ(ThumbLeft(dialog), ThumbAtEnd(dialog));
        AdvanceTestClock(100);  // the timer's tick that sees the button up
      })
      .Then([&](HWND dialog) {
        EXPECT_NE(Shown(dialog, kTonePreviewFrame), before) << "the release changed nothing";
        testkit::PressButton(dialog, IDOK);
      });
  UseTestClock(true);
  EXPECT_EQ(Run(script), 1);
  UseTestClock(false);
  EXPECT_EQ(SettingsValue("BMP~~~CONTRAST"), "100");
}

// A picture shown turned is turned in the preview, never squashed into its turned
// outline; a view already turned is shown as the document holds it.
TEST_F(ToneDialogTest, ThePreviewShowsThePictureTurnedAsItWillBe) {
  struct Case {
    const char* name;
    int mode;
    const char* destination;
    const char* rotation;  // P + "ROT"
    double applied;        // the view's turn; its store holds the picture so turned
    bool split;      // the preview's top and bottom differ, its left and right agree
  } const cases[] = {
      {"not turned", kOptionsModeView, "~~~", nullptr, 0, false},
      {"a destination turned by 90", kOptionsModeDestination, "BMP", "90", 0, true},
      {"a view turned by 90 already", kOptionsModeView, "~~~", "90", 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.optionsMode = int16_t(c.mode);
    app_.destTag = c.destination;
    app_.dialogKind = 2;
    app_.catalogues.destKind = engine::kFormatKindRaster;
    Set((std::string(c.destination) + "ROT").c_str(), c.rotation);
    // 64 x 32, black left and white right; the turned view's store holds it turned.
    if (c.applied == 0) {
      image_ = std::make_unique<testkit::ShownImage>(
          24, 64, 32, std::vector<uint8_t>{}, [](int x, int) { return x < 32 ? 0u : 0xFFFFFFu; });
    } else {
      image_ = std::make_unique<testkit::ShownImage>(
          24, 32, 64, std::vector<uint8_t>{}, [](int, int y) { return y < 32 ? 0xFFFFFFu : 0u; });
      image_->header()->width = 64;
      image_->header()->height = 32;
      image_->stageList()->applied.rotation = c.applied;
    }
    DialogScript script;
    script.Then([&](HWND dialog) {
      ASSERT_NE(GetDlgItem(dialog, kTonePreviewFrame), kNoWindow);
      RECT frame{};
      GetClientRect(GetDlgItem(dialog, kTonePreviewFrame), &frame);
      const std::vector<uint32_t> shown = Shown(dialog, kTonePreviewFrame);
      const auto at = [&](int x, int y) { return shown[size_t(y) * size_t(frame.right) + size_t(x)]; };
      // The turned outline (32 x 64 when split) fitted into the frame.
      const double outlineWidth = c.split ? 32 : 64, outlineHeight = c.split ? 64 : 32;
      const double scale = std::min(frame.right / outlineWidth, frame.bottom / outlineHeight);
      const int w = int(outlineWidth * scale), h = int(outlineHeight * scale);
      const uint32_t topLeft = at(w / 4, h / 4), topRight = at(3 * w / 4, h / 4);
      const uint32_t bottomLeft = at(w / 4, 3 * h / 4);
      EXPECT_EQ(topLeft == topRight, c.split);
      EXPECT_EQ(topLeft != bottomLeft, c.split);
      EXPECT_NE(topRight, bottomLeft);
    });
    EXPECT_EQ(Run(script), 0);
    image_.reset();
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
  }
}

TEST_F(ToneDialogTest, WithoutAPreviewTheCurveIsDrawn) {
  struct Case {
    const char* name;
    bool image;
    int16_t pathPreset;
    bool equalise;
    uint32_t border;  // and curve
  } const cases[] = {
      {"no document", false, 0, false, 0x000000},
      {"paths preset", true, 1, false, 0x000000},
      {"equalisation dims the border", false, 0, true, 0xC8C8C8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.image) ShowImage();
    app_.pathPreset = c.pathPreset;
    Set("BMP~~~HIST", c.equalise ? "ON" : nullptr);
    DialogScript script;
    script.Then([&](HWND dialog) {
      EXPECT_EQ(GetDlgItem(dialog, kTonePreviewFrame), kNoWindow);
      ASSERT_NE(GetDlgItem(dialog, kCurveFrame), kNoWindow);
      RECT frame{};
      GetClientRect(GetDlgItem(dialog, kCurveFrame), &frame);
      const std::vector<uint32_t> shown = Shown(dialog, kCurveFrame);
      const auto at = [&](int x, int y) { return shown[size_t(y) * size_t(frame.right) + size_t(x)]; };
      EXPECT_EQ(at(frame.right / 2, 0), c.border);
      // The identity: the middle of the diagonal is drawn, the corner above it is white.
      const int x = frame.bottom / 2;
      EXPECT_EQ(at(x, frame.bottom - 1 - x), c.border);
      EXPECT_EQ(at(2, 2), 0xFFFFFFu);
      for (int label : kToneLabels) EXPECT_EQ(Enabled(dialog, label), !c.equalise);
    });
    EXPECT_EQ(Run(script), 0);
    image_.reset();
    app_.pathPreset = 0;
  }
}

}  // namespace
}  // namespace krpls::dialogs
