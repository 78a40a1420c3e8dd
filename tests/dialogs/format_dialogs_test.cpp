/*
 * Runs two format option dialogs with scripted input and checks the controls they show, the result
 * they return and the settings tags they leave. A test writes the tags before the modal call, so
 * that the dialog opens with them, and reads them back after it ends.
 */
#include "dialogs/format_dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::DialogScript;
using testkit::SettingsValue;

using FormatDialogs = testkit::DialogFixture;

TEST_F(FormatDialogs, ForceToRasterAsksYesOrNo) {
  app_.destTag = "WMF";
  // An absent tag shows No, and confirming writes V. In the last row No is chosen over a stored R,
  // but 3601 cancels: the result is 0 and R stays.
  struct Case {
    const char* stored;  // nullptr: absent
    int shown;
    int chosen;  // 0: leave as shown
    int button;
    int result;
    const char* after;
  } const cases[] = {
      {nullptr, kForceNo, 0, 3600, 1, "V"},
      {"R", kForceYes, 0, IDOK, 1, "R"},
      {"V", kForceNo, kForceYes, 3600, 1, "R"},
      {"R", kForceYes, kForceNo, 3601, 0, "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    ASSERT_EQ(core::SetTag(settings_, "WMFRVFORCE", c.stored), kOk);
    DialogScript script;
    script.Then([&](HWND dialog) {
      EXPECT_EQ(IsDlgButtonChecked(dialog, c.shown), 1u);
      if (c.chosen) testkit::PressButton(dialog, c.chosen);
      // The template's own OK and Cancel, or the dialog manager's IDOK.
      if (c.button == IDOK) {
        SendMessage(dialog, WM_COMMAND, IDOK, 0);
      } else {
        testkit::PressButton(dialog, c.button);
      }
    });
    EXPECT_EQ(RunModalDialog(kNoWindow, ForceToRasterDlgProc, kForceToRasterTemplate), c.result);
    EXPECT_EQ(SettingsValue("WMFRVFORCE"), c.after);
  }
}

TEST_F(FormatDialogs, PhotoCdResolutionAndScaling) {
  // The source tag is in lower case here, while the settings keys below start with PCD in
  // capitals.
  app_.sourceTag = "pcd";
  ASSERT_EQ(core::SetTag(settings_, "PCDRES", "512x768"), kOk);
  ASSERT_EQ(core::SetTag(settings_, "PCDSCALE", "ON"), kOk);
  DialogScript script;
  script.Then([](HWND dialog) {
    EXPECT_EQ(testkit::ListItems(dialog, kPhotoCdResolutionList).size(), 5u);
    // 512x768 is the third of five sizes, hence index 2; index 4 is the last, 2048x3072.
    EXPECT_EQ(SendDlgItemMessage(dialog, kPhotoCdResolutionList, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1902), 1u);
    testkit::ChooseItem(dialog, kPhotoCdResolutionList, 4);
    testkit::PressButton(dialog, 1903);
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(RunModalDialog(kNoWindow, PhotoCdSourceOptionsDlgProc, kPhotoCdSourceTemplate), 1);
  EXPECT_EQ(SettingsValue("PCDRES"), "2048x3072");
  // One button press changes two tags: 1903 turns PCDSCALE off and PCDMAXWIDTH on.
  EXPECT_EQ(SettingsValue("PCDSCALE"), "OFF");
  EXPECT_EQ(SettingsValue("PCDMAXWIDTH"), "ON");
}

}  // namespace
}  // namespace krpls::dialogs
