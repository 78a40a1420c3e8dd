/*
 * Runs the Preferences dialog modally over the test frame and checks what it leaves behind: the
 * stored settings and the kMsgResizeView messages posted. Each test first puts the settings into a
 * known state, then queues a DialogScript that works the controls and presses a button. The script
 * has to be queued before RunModalDialog, which returns only once the dialog has ended: 1 after
 * OK, 0 after Cancel.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/setup_dialogs.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

using testkit::DialogScript;
using testkit::SettingsValue;

constexpr int kPaletteList = 2903, kUnitsList = 2907, kCancelCheck = 2910;

class Preferences : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    SetDialogResources(resources::DialogTemplates());
  }
  // Into the settings themselves, which the dialog writes while an operation's
  // override list is linked.
  void Set(const char* key, const char* value) {
    ASSERT_EQ(core::SetTagLocal(view::Frame().settingsTags, key, value), 0);
  }
};

// The picture is processed again only when what it shows may have changed.
TEST_F(Preferences, OnlyAChangeOfWhatThePictureShowsProcessesTheViewAgain) {
  ASSERT_NE(Open(Sample("picture.pcx")), kNoWindow);
  Pump();
  struct Case {
    const char* name;
    bool allSet;
    int list;
    int item;  // -1: nothing chosen
    size_t posts;
  } const cases[] = {
      {"nothing changed", true, 0, -1, 0},
      {"only the units", true, kUnitsList, 1, 0},
      {"the palette", true, kPaletteList, 1, 1},
      {"a key that had no value", false, 0, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)TakePosted(kMsgResizeView);
    Set("BKGD", "FFFFFF");
    Set("DEFPAL", "AUTO");
    Set("??????CPROC", "DITH");
    // With nullptr the key has no value, and OK with no control touched must then still post one
    // message.
    Set("???CRV", c.allSet ? "4" : nullptr);
    Set("???UNITS", "IN");
    DialogScript script;
    script.Then([&](HWND dialog) {
      if (c.item >= 0) testkit::ChooseItem(dialog, c.list, c.item);
      testkit::PressButton(dialog, IDOK);
    });
    EXPECT_EQ(dialogs::RunModalDialog(frame_, dialogs::PreferencesDlgProc, dialogs::kPreferencesTemplate), 1);
    const std::vector<MSG> posted = TakePosted(kMsgResizeView);
    EXPECT_EQ(posted.size(), c.posts);
    // Item 1 turns IN into CM: the new unit is stored even though this case expects no post.
    if (c.list == kUnitsList) {
      EXPECT_EQ(SettingsValue("???UNITS"), "CM");
    }
    if (c.list == kPaletteList) {
      EXPECT_EQ(SettingsValue("DEFPAL"), "FIXED");
    }
    if (!posted.empty()) {
      EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(view::IndexOfView(view::GetActiveView())));
    }
  }
}

// The absent keys show as a checked box and are stored as ON although the dialog is cancelled;
// only the unchecking is dropped.
TEST_F(Preferences, AbsentStatusKeysAreStoredOnAndCancelKeepsTheRest) {
  Set("ABORTBUTTON", nullptr);
  Set("PERCENTDONE", nullptr);
  DialogScript script;
  script.Then([](HWND dialog) {
    EXPECT_EQ(SendDlgItemMessage(dialog, kCancelCheck, BM_GETCHECK, 0, 0), 1);
    testkit::SetChecked(dialog, kCancelCheck, false);
    testkit::PressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(dialogs::RunModalDialog(frame_, dialogs::PreferencesDlgProc, dialogs::kPreferencesTemplate), 0);
  EXPECT_EQ(SettingsValue("ABORTBUTTON"), "ON");
  EXPECT_EQ(SettingsValue("PERCENTDONE"), "ON");
  EXPECT_EQ(SettingsValue("BKGD"), "FFFFFF");
  // Starts from the ON the cancelled dialog stored, so OFF can come only from this OK.
  DialogScript off;
  off.Then([](HWND dialog) {
    testkit::SetChecked(dialog, kCancelCheck, false);
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(dialogs::RunModalDialog(frame_, dialogs::PreferencesDlgProc, dialogs::kPreferencesTemplate), 1);
  EXPECT_EQ(SettingsValue("ABORTBUTTON"), "OFF");
}

}  // namespace
}  // namespace krpls::app
