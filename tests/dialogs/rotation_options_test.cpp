/*
 * Drives the rotation options dialog with scripted input and checks the keys it leaves behind. An
 * angle is stored counterclockwise under a prefix chosen by the options mode, while the field
 * shows it in the direction the user prefers. In incremental mode the typed step is kept in its
 * own key and added to a base angle, which is the active view's rotation or, when printing, the
 * stored angle. Seeded keys and the view's rotation must be in place before the dialog runs, and
 * the results are read after it ends.
 */
#include "dialogs/rotation_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_prefix.h"
#include "engine/stage_list.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::DialogScript;
using testkit::SettingsValue;

// Supplies an active view whose stage list carries the rotation now shown. Tests change
// stages_.applied.rotation to set the base for increments.
class RotationOptions : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    view_.kind = view::kViewPrinter;
    view_.stageList = &stages_;
    view::SetActiveView(&view_);
  }
  void TearDown() override {
    // The active view points at a member of this fixture, so it is cleared before the fixture is
    // destroyed.
    view::SetActiveView(nullptr);
    DialogFixture::TearDown();
  }
  // Runs the dialog: what the field shows on opening, then typed (nullptr leaves it) and
  // the button pressed.
  int Run(std::string* shown, const char* typed, int button) {
    DialogScript script;
    script.Then([&](HWND dialog) {
      *shown = GetWindowText(GetDlgItem(dialog, kRotationCombo));
      if (typed) testkit::TypeText(dialog, kRotationCombo, typed);
      testkit::PressButton(dialog, button);
    });
    return RunModalDialog(kNoWindow, RotationOptionsDlgProc, kRotationOptionsTemplate);
  }
  view::View view_{};
  engine::StageList stages_{};
};

// A clockwise angle is 360 minus the stored one, so a stored 90 shows as 270 and a typed 90 is
// stored as 270. An absolute result of 0 from a clockwise entry removes the key. Increments are
// not reduced to one turn: 90 clockwise counts as 270, and on a view at 270 that gives 540, while
// ~~~ROTINC keeps the 90 as typed.
TEST_F(RotationOptions, AnglesAreShownInTheirDirectionAndStoredCounterclockwise) {
  struct Case {
    const char* name;
    const char* rot;  // stored ~~~ROT, nullptr: absent
    const char* direction;
    const char* type;
    const char* increment;  // stored ~~~ROTINC
    double shownAt;         // the active view's rotation
    const char* typed;
    int button;
    const char* shown;
    const char* rotAfter;
    const char* incAfter;
  } const cases[] = {
      {"no direction reads counterclockwise", "90", nullptr, nullptr, nullptr, 0, nullptr, IDOK, "90", "90", ""},
      {"a stored real shows as a whole number", "90.000", "COUNTER", nullptr, nullptr, 0, nullptr, IDOK, "90", "90",
       ""},
      {"clockwise shows the other way", "90", "CLOCK", nullptr, nullptr, 0, "90", IDOK, "270", "270", ""},
      {"clockwise zero stays removed", nullptr, "CLOCK", nullptr, nullptr, 0, "0", IDOK, "0", "", ""},
      {"an increment adds to the view's angle", "10", "COUNTER", "INC", "5", 90, "45", IDOK, "5", "135", "45"},
      {"a clockwise increment is not reduced", nullptr, "CLOCK", "INC", nullptr, 270, "90", IDOK, "0", "540", "90"},
      {"cancel restores a clockwise angle", "90", "CLOCK", nullptr, nullptr, 0, "45", IDCANCEL, "270", "90", ""},
      {"cancel restores an incremental angle", "30", "COUNTER", "INC", "15", 0, "60", IDCANCEL, "15", "30", "15"},
      {"text is kept as typed counterclockwise", "90", "COUNTER", nullptr, nullptr, 0, "abc", IDOK, "90", "abc", ""},
      {"text clockwise reads as zero", "90", "CLOCK", nullptr, nullptr, 0, "abc", IDOK, "270", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty list, since the previous one left its angle, direction and
    // type behind.
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    Set("~~~ROT", c.rot);
    Set("ROTDIR", c.direction);
    Set("ROTTYPE", c.type);
    Set("~~~ROTINC", c.increment);
    stages_.applied.rotation = c.shownAt;
    std::string shown;
    const bool ok = c.button == IDOK;
    EXPECT_EQ(Run(&shown, c.typed, c.button), ok ? 1 : 0);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(SettingsValue("~~~ROT"), c.rotAfter);
    EXPECT_EQ(SettingsValue("~~~ROTINC"), c.incAfter);
    // A missing direction is filled in as COUNTER, and one that was set comes through both OK and
    // Cancel unchanged.
    EXPECT_EQ(SettingsValue("ROTDIR"), c.direction ? c.direction : "COUNTER");
  }
}

// With neither type nor direction stored, the dialog opens on absolute and counterclockwise.
TEST_F(RotationOptions, TheRadioButtonsChooseTypeAndDirection) {
  Set("~~~ROT", "90");
  stages_.applied.rotation = 90;
  DialogScript script;
  script.Then([](HWND dialog) {
    EXPECT_EQ(IsDlgButtonChecked(dialog, kRotationAbsolute), 1u);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kRotationCounterclockwise), 1u);
    testkit::PressButton(dialog, kRotationIncremental);
    testkit::PressButton(dialog, kRotationClockwise);
    testkit::TypeText(dialog, kRotationCombo, "45");
    testkit::PressButton(dialog, IDOK);
  });
  // Typed 45 clockwise is 315 counterclockwise, on top of the 90 shown.
  EXPECT_EQ(RunModalDialog(kNoWindow, RotationOptionsDlgProc, kRotationOptionsTemplate), 1);
  EXPECT_EQ(SettingsValue("ROTTYPE"), "INC");
  EXPECT_EQ(SettingsValue("ROTDIR"), "CLOCK");
  EXPECT_EQ(SettingsValue("~~~ROTINC"), "45");
  EXPECT_EQ(SettingsValue("~~~ROT"), "405");
  // The next opening shows the last increment.
  std::string shown;
  // Nothing is typed here, so the field shows the stored step of 45 and not the total of 405, and
  // Cancel must not add the step a second time.
  EXPECT_EQ(Run(&shown, nullptr, IDCANCEL), 0);
  EXPECT_EQ(shown, "45");
  EXPECT_EQ(SettingsValue("~~~ROT"), "405");
}

// The mode picks the prefix: the source mode gives ~~~, the clipboard CLP, and the keep mode
// leaves the tag alone. Only the destination mode puts the description into the caption, although
// it is set for every case.
TEST_F(RotationOptions, PrefixFollowsTheOptionsMode) {
  struct Case {
    int mode;
    const char* destTag;
    const char* prefix;
    const char* caption;
  } const cases[] = {
      {kOptionsModeDestination, "JPEG", "JPG", "JPEG File Rotation Options"},
      {kOptionsModeClipboard, "PCX", "CLP", "Rotation Options"},
      {kOptionsModeKeep, "PCX", "PCX", "Rotation Options"},
      {kOptionsModeSource, "PCX", "~~~", "Rotation Options"},
  };
  // This alias makes the tag JPEG resolve to JPG, so the first case reads and writes JPGROT.
  Set("ALIAS_JPG_JPEG", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    app_.optionsMode = static_cast<int16_t>(c.mode);
    app_.destTag = c.destTag;
    app_.destDescription = "JPEG File";
    // Starting at 180 makes the later 90 proof that OK wrote the key with this prefix.
    Set((std::string(c.prefix) + "ROT").c_str(), "180");
    std::string caption;
    DialogScript script;
    script.Then([&](HWND dialog) {
      caption = GetWindowText(dialog);
      testkit::TypeText(dialog, kRotationCombo, "90");
      testkit::PressButton(dialog, IDOK);
    });
    EXPECT_EQ(RunModalDialog(kNoWindow, RotationOptionsDlgProc, kRotationOptionsTemplate), 1);
    EXPECT_EQ(app_.destTag, c.prefix);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(SettingsValue((std::string(c.prefix) + "ROT").c_str()), "90");
  }
}

// The base is the stored 30, so a step of 10 gives 40; adding to the view's rotation would give
// 100.
TEST_F(RotationOptions, PrintIncrementsFromTheAngleHeld) {
  app_.optionsMode = kOptionsModePrint;
  Set("~~~ROT", "30");
  Set("ROTTYPE", "INC");
  stages_.applied.rotation = 90;  // the view's angle is not the base when printing
  std::string shown;
  EXPECT_EQ(Run(&shown, "10", IDOK), 1);
  EXPECT_EQ(SettingsValue("~~~ROT"), "40");
}

// While an override list is pushed on the settings, the angle and the step go to that list alone,
// whereas type and direction are written to both. That keeps one view's rotation, 90 + 45 = 135,
// out of the shared settings.
TEST_F(RotationOptions, TheViewKeepsTheAngleAndTheSettingsThePreferences) {
  core::TagList* own = core::PushTagOverrideList(settings_);
  ASSERT_NE(own, nullptr);
  stages_.applied.rotation = 90;
  DialogScript script;
  script.Then([](HWND dialog) {
    testkit::PressButton(dialog, kRotationIncremental);
    testkit::TypeText(dialog, kRotationCombo, "45");
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(RunModalDialog(kNoWindow, RotationOptionsDlgProc, kRotationOptionsTemplate), 1);
  // The override is taken off first so that SettingsValue reads the settings themselves. The list
  // stays alive for the checks below and is destroyed by the test at the end.
  core::SetTagOverrideList(settings_, nullptr);
  const struct {
    const char* key;
    const char* inView;
    const char* inSettings;
  } expected[] = {
      {"~~~ROT", "135", nullptr},
      {"~~~ROTINC", "45", nullptr},
      {"ROTTYPE", "INC", "INC"},
      {"ROTDIR", "COUNTER", "COUNTER"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    const char* inView = core::FindTagExact(own, e.key);
    // EXPECT_STREQ accepts a null pointer, so a key missing from the override list is reported as
    // a failure and does not crash the test.
    EXPECT_STREQ(inView, e.inView);
    EXPECT_EQ(SettingsValue(e.key), e.inSettings ? e.inSettings : "");
  }
  (void)core::DestroyTagList(own);
}

}  // namespace
}  // namespace krpls::dialogs
