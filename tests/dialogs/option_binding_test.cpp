/*
 * Checks the functions that carry values between dialog controls and settings keys, where a key is
 * a format prefix joined to an option name, such as "PCX" and "W". The tests call them directly on
 * a small dialog whose procedure does nothing, so each effect comes from the call under test. Most
 * follow one path: set a key, load it into a control, change the control, store it and read the
 * key back. Range failures also pass through rangeCheckArmed in the application state, which a
 * test must set before it expects a message. The last test covers temporary holds on the settings
 * list itself.
 */
#include "dialogs/option_binding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/taglist.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::SettingsValue;

constexpr int kCheck = 10, kRealLabel = 11, kReal = 12, kIntLabel = 13, kInt = 14, kText = 15,
              kRadio1 = 16, kRadio2 = 17, kCombo = 18, kList = 19, kListLabel = 20, kReal2 = 21,
              kScroll = 22, kScrollEdit = 23;
// Element 0 of such a list belongs to the first radio button or list row, element 1 to the second,
// and so on. The binding functions go from control to stored value by this position.
constexpr uint16_t kBmpFlavours = 12015;  // "Windows 3~OS/2"
// Two lists matched by position: one has the texts shown, the other the values stored. Row 2 is
// shown as "Lead Compression" and stored as "CMP".
constexpr uint16_t kJpegShown = 12102, kJpegValues = 12103;
constexpr uint16_t kRotations = 12032;  // "0~90~180~270"

// The labels are part of the test data: the text of kRealLabel, "Maximum &Width:", is where the
// range message takes its field name from.
const DialogItemResource kItems[] = {
    {kCheck, "BUTTON", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 50, 10, "&Check"},
    {kRealLabel, "STATIC", WS_VISIBLE, 0, 12, 50, 10, "Maximum &Width:"},
    {kReal, "EDIT", WS_VISIBLE | WS_TABSTOP, 50, 12, 50, 10, ""},
    {kIntLabel, "STATIC", WS_VISIBLE, 0, 24, 50, 10, "Count:"},
    {kInt, "EDIT", WS_VISIBLE | WS_TABSTOP, 50, 24, 50, 10, ""},
    {kText, "EDIT", WS_VISIBLE | WS_TABSTOP, 0, 36, 90, 10, ""},
    {kRadio1, "BUTTON", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, 0, 48, 50, 10, "Win"},
    {kRadio2, "BUTTON", WS_VISIBLE | BS_AUTORADIOBUTTON, 50, 48, 50, 10, "OS2"},
    {kCombo, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | WS_GROUP | CBS_DROPDOWN, 0, 60, 60, 50, ""},
    {kListLabel, "STATIC", WS_VISIBLE, 0, 72, 50, 10, "Type:"},
    {kList, "LISTBOX", WS_VISIBLE | WS_TABSTOP, 60, 72, 60, 30, ""},
    {kReal2, "EDIT", WS_VISIBLE | WS_TABSTOP, 0, 104, 50, 10, ""},
    {kScroll, "SCROLLBAR", WS_VISIBLE | SBS_HORZ, 0, 116, 60, 8, ""},
    {kScrollEdit, "EDIT", WS_VISIBLE | WS_TABSTOP, 64, 116, 30, 10, ""},
};
const DialogResource kTemplate{"Options", 0, 0, 140, 130, "Options", kItems, std::size(kItems)};

// Returning 0 leaves every message to the default handling, so no dialog code loads or stores
// anything behind a test's back.
LRESULT QuietProc(HWND, uint32_t, WPARAM, LPARAM) {
  return 0;
}

// Each test gets a fresh settings list, application state and dialog. The binding functions find
// the first two through view::Frame() and the application state pointer, not through arguments, so
// both must be in place before any of them is called.
class OptionBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is named before OpenWindowLayer, so that the layer opens without a real display.
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    ResetRecordedMessageBoxes();
    settings_ = core::CreateTagList();
    view::Frame().settingsTags = settings_;
    view::SetAppState(&app_);
    dialog_ = CreateDialogIndirectParam(HINSTANCE{}, kTemplate, kNoWindow, QuietProc, 0);
    ASSERT_NE(dialog_, kNoWindow);
  }
  void TearDown() override {
    // The windows go first, then the pointers to the state and the list, and the list itself last,
    // so nothing still points to it when it is destroyed.
    CloseWindowLayer();
    view::SetAppState(nullptr);
    view::Frame().settingsTags = nullptr;
    (void)core::DestroyTagList(settings_);
    SetMessageBoxLog(stderr);
  }
  // An empty value serves as "absent" in these tests. A failed ASSERT here leaves this helper but
  // not the test that called it.
  void Set(const char* key, const char* value) { ASSERT_EQ(core::SetTag(settings_, key, value), 0); }
  core::TagList* settings_ = nullptr;
  view::AppState app_;
  HWND dialog_{};
};

TEST_F(OptionBindingTest, CheckBoxes) {
  struct Case {
    const char* label;
    const char* stored;  // nullptr: absent
    bool boxBefore;
    bool enabled;
    // The load returns 1 only for a stored ON in any letter case. OFF, other text and an absent
    // key all give 0.
    int loaded;
    const char* after;  // the key after storing what the box then shows
  } cases[] = {
      {"absent keeps the box", nullptr, false, true, 0, "OFF"},
      {"OFF keeps a checked box", "OFF", true, true, 0, "ON"},
      {"other text keeps the box", "maybe", false, true, 0, "OFF"},
      {"on checks it", "on", false, true, 1, "on"},
      {"a disabled box removes the key", "ON", false, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Set("TIFCHK", c.stored ? c.stored : "");
    CheckDlgButton(dialog_, kCheck, c.boxBefore ? 1 : 0);
    EnableWindow(GetDlgItem(dialog_, kCheck), c.enabled);
    EXPECT_EQ(LoadCheckFromTag(dialog_, kCheck, "TIF", "CHK"), c.loaded);
    // Loading can check a box but doesn't clear one. A box checked beforehand therefore stays
    // checked over a stored OFF, and storing it then writes ON. The "on" of the fourth row is kept
    // as written because it already means what the box shows.
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck) != 0, c.boxBefore || c.loaded);
    StoreCheckToTag(dialog_, kCheck, "TIF", "CHK");
    EXPECT_EQ(SettingsValue("TIFCHK"), c.after);
  }
  EXPECT_EQ(LoadCheckFromTag(dialog_, 999, "TIF", "CHK"), 0);  // no such control
}

// Zero stands for "not set": an empty field, a disabled one and text that reads as 0 all remove
// the key. A value out of range is different, as it leaves the old key alone.
TEST_F(OptionBindingTest, RealFields) {
  struct Case {
    const char* label;
    const char* stored;
    const char* typed;
    bool enabled;
    double result;
    const char* after;
  } cases[] = {
      {"a value in range is stored", "2", "3.5", true, 3.5, "3.5"},
      {"an empty field removes the key", "2", "", true, 0.0, ""},
      {"a disabled field removes the key", "2", "3", false, 0.0, ""},
      {"abc reads as 0, which removes the key", "2", "abc", true, 0.0, ""},
      {"out of range: not stored", "2", "12", true, 0.0, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Set("PCXW", c.stored);
    // Armed afresh for each row, because a field out of range disarms the check.
    app_.rangeCheckArmed = 1;
    SetDlgItemText(dialog_, kReal, c.typed);
    EnableWindow(GetDlgItem(dialog_, kReal), c.enabled);
    // The result is 0.0 both for a removed key and for a refused value: 12 is above the limit of
    // 10 and returns 0.0 while the key keeps its 2. The result alone doesn't tell the two apart.
    EXPECT_DOUBLE_EQ(StoreRealToTag(dialog_, kReal, kRealLabel, "PCX", "W", 0.0, 10.0), c.result);
    EXPECT_EQ(SettingsValue("PCXW"), c.after);
  }
  // Loading shows the value; 0 shows nothing.
  Set("PCXW", "2.50");
  EXPECT_DOUBLE_EQ(LoadRealFromTag(dialog_, kReal, "PCX", "W"), 2.5);
  EXPECT_EQ(GetDlgItemText(dialog_, kReal), "2.5");
  Set("PCXW", "0");
  LoadRealFromTag(dialog_, kReal, "PCX", "W");
  EXPECT_EQ(GetDlgItemText(dialog_, kReal), "");
}

TEST_F(OptionBindingTest, TwoFieldsOutOfRangeGiveOneMessage) {
  Set("PCXW", "1");
  Set("PCXH", "1");
  Set("PCXN", "1");
  // One flag covers all fields of an OK. The first failure, 1000000 against 999999.99, shows the
  // message and clears the flag; the -5 after it finds the flag cleared and stays silent.
  app_.rangeCheckArmed = 1;
  SetDlgItemText(dialog_, kReal, "1000000");
  SetDlgItemText(dialog_, kReal2, "-5");
  SetDlgItemText(dialog_, kInt, "7");
  StoreRealToTag(dialog_, kReal, kRealLabel, "PCX", "W", 0.0, 999999.99);
  StoreRealToTag(dialog_, kReal2, kRealLabel, "PCX", "H", 0.0, 999999.99);
  StoreIntToTag(dialog_, kInt, kIntLabel, "PCX", "N", 0, 100);
  EXPECT_EQ(app_.rangeCheckArmed, 0);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  // The name in the message is the label in capitals, without its "&" and its colon.
  EXPECT_EQ(RecordedMessageBoxes()[0].text, "MAXIMUM WIDTH must be between 0 and 999999.99.");
  EXPECT_EQ(RecordedMessageBoxes()[0].caption, "Error");
  EXPECT_EQ(RecordedMessageBoxes()[0].type & MB_ICONHAND, MB_ICONHAND);
  EXPECT_EQ(SettingsValue("PCXW"), "1");
  EXPECT_EQ(SettingsValue("PCXH"), "1");  // the second is neither reported nor stored
  EXPECT_EQ(SettingsValue("PCXN"), "7");  // integers are stored all the same
}

// A value is matched to a button by its place in the string list, ignoring letter case. "os/2"
// finds the second button, and since that button is still checked when stored, the key keeps its
// own spelling.
TEST_F(OptionBindingTest, RadioGroups) {
  struct Case {
    const char* label;
    const char* stored;
    int loadedId;
    const char* afterOk;  // OK pressed without choosing
  } cases[] = {
      {"absent checks the first", nullptr, kRadio1, "Windows 3"},
      {"a known value checks its button and stays as written", "os/2", kRadio2, "os/2"},
      {"an unknown value leaves the group unchecked, OK removes the key", "Amiga", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Set("BMPFLAV", c.stored ? c.stored : "");
    EXPECT_EQ(LoadRadioFromTag(dialog_, kRadio1, kRadio2, kBmpFlavours, "BMP", "FLAV"), c.loadedId);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio1) + IsDlgButtonChecked(dialog_, kRadio2),
              c.loadedId ? 1u : 0u);
    // With no button checked, the position used is the one after the last button. The flavour list
    // has two elements for two buttons, so there is nothing at that place and the key of the Amiga
    // row is removed.
    StoreRadioToTag(dialog_, kRadio1, kRadio2, kBmpFlavours, "BMP", "FLAV");
    EXPECT_EQ(SettingsValue("BMPFLAV"), c.afterOk);
  }
  // With a list longer than the group, nothing checked stores the element after the last.
  CheckRadioButton(dialog_, kRadio1, kRadio2, 0);
  StoreRadioToTag(dialog_, kRadio1, kRadio2, kJpegValues, "JPG", "FLAV");
  EXPECT_EQ(SettingsValue("JPGFLAV"), "CMP");
}

TEST_F(OptionBindingTest, CombosAndLists) {
  // The fill tidies the number before looking it up: "270.0" becomes "270", which matches element
  // 3 of 0, 90, 180, 270, and the shorter form is written back to the key.
  Set("~~~ROT", "270.0");
  EXPECT_EQ(FillComboFromStringList(dialog_, kCombo, 0, kRotations, "~~~", "ROT"), 1);
  EXPECT_EQ(GetDlgItemText(dialog_, kCombo), "270");
  EXPECT_EQ(SendDlgItemMessage(dialog_, kCombo, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SettingsValue("~~~ROT"), "270");
  // A typed value not in the list stays and selects nothing.
  SendDlgItemMessage(dialog_, kCombo, CB_RESETCONTENT, 0, 0);
  Set("~~~ROT", "45.50");
  FillComboFromStringList(dialog_, kCombo, 0, kRotations, "~~~", "ROT");
  EXPECT_EQ(GetDlgItemText(dialog_, kCombo), "45.5");
  // The edit part holds 45.5 without any row being selected, so the store that follows has to take
  // the text and not the selection.
  EXPECT_EQ(SendDlgItemMessage(dialog_, kCombo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(StoreComboTextToTag(dialog_, kCombo, "~~~", "ROT"), "45.5");

  // A list of shown texts with its value list.
  Set("JPGFLAV", "JTIF");
  // JTIF is looked up among the stored values, not the shown texts, and the row at the same
  // position, 1, is selected.
  EXPECT_EQ(FillListFromStringLists(dialog_, kList, kListLabel, kJpegShown, kJpegValues, "JPG", "FLAV"), 1);
  EXPECT_EQ(SendDlgItemMessage(dialog_, kList, LB_GETCURSEL, 0, 0), 1);
  SendDlgItemMessage(dialog_, kList, LB_SETCURSEL, 2, 0);
  EXPECT_EQ(StoreListSelectionToTag(dialog_, kList, kJpegValues, "JPG", "FLAV"), "CMP");
  EXPECT_EQ(SettingsValue("JPGFLAV"), "CMP");
  // With value list 0 there is nothing to translate to, so the shown text itself is stored.
  EXPECT_EQ(StoreListSelectionToTag(dialog_, kList, 0, "JPG", "NAME"), "Lead Compression");
  EXPECT_EQ(GetListItemToken(dialog_, kList, 2), "Lead");
  EXPECT_EQ(SelectListItemByText(dialog_, kList, "jtif"), 1);
  EXPECT_EQ(SelectListItemByText(dialog_, kList, "none"), -1);
  // Shown list 0 removes the list and its label; later calls on it do nothing.
  EXPECT_EQ(FillListFromStringLists(dialog_, kList, kListLabel, 0, 0, "JPG", "FLAV"), 0);
  EXPECT_EQ(GetDlgItem(dialog_, kList), kNoWindow);
  EXPECT_EQ(GetDlgItem(dialog_, kListLabel), kNoWindow);
  // A control that doesn't exist leaves its key as it was, whereas a disabled check box or number
  // field removes it.
  EXPECT_EQ(StoreListSelectionToTag(dialog_, kList, kJpegValues, "JPG", "FLAV"), "");
  EXPECT_EQ(SettingsValue("JPGFLAV"), "CMP");
}

TEST_F(OptionBindingTest, TextsIntegersAndScrollBars) {
  Set("PCXTITLE", "Old");
  EXPECT_EQ(LoadTextFromTag(dialog_, kText, "PCX", "TITLE"), "Old");
  SetDlgItemText(dialog_, kText, "");
  EXPECT_EQ(StoreTextToTag(dialog_, kText, "PCX", "TITLE"), "");
  EXPECT_EQ(SettingsValue("PCXTITLE"), "");
  app_.rangeCheckArmed = 1;
  SetDlgItemText(dialog_, kInt, "x");
  // "x" reads as 0, which lies within -5 to 5, so there is no message and the flag armed above
  // stays set for the scroll checks below.
  EXPECT_EQ(StoreIntToTag(dialog_, kInt, kIntLabel, "PCX", "N", -5, 5), 0);
  EXPECT_EQ(SettingsValue("PCXN"), "");  // 0 equals the absent value
  Set("PCXQ", "-3");
  // The range travels as two 16-bit words, the minimum in the low one and the maximum in the high
  // one. The low word has to be read as signed, or -10 would turn into 65526.
  EXPECT_EQ(LoadScrollFromTag(dialog_, kScroll, kScrollEdit, "PCX", "Q", MAKELPARAM(-10, 10)), -3);
  EXPECT_EQ(GetDlgItemText(dialog_, kScrollEdit), "-3");
  EXPECT_EQ(GetScrollPos(GetDlgItem(dialog_, kScroll), SB_CTL), -3);
  // Only the edit field is changed while the bar still stands at -3, so the 8 that is stored comes
  // from the field.
  SetDlgItemText(dialog_, kScrollEdit, "8");
  EXPECT_EQ(StoreScrollToTag(dialog_, kScroll, kScrollEdit, kIntLabel, "PCX", "Q", MAKELPARAM(-10, 10)), 8);
  EXPECT_EQ(SettingsValue("PCXQ"), "8");
  SetDlgItemText(dialog_, kScrollEdit, "11");
  // 11 is above the maximum of 10: the call returns 0, the key keeps its 8 and the flag is
  // cleared, as for a real field.
  EXPECT_EQ(StoreScrollToTag(dialog_, kScroll, kScrollEdit, kIntLabel, "PCX", "Q", MAKELPARAM(-10, 10)), 0);
  EXPECT_EQ(SettingsValue("PCXQ"), "8");
  EXPECT_EQ(app_.rangeCheckArmed, 0);
}

TEST_F(OptionBindingTest, MenuToggleAndScalingGroup) {
  HMENU menu = CreateMenu();
  AppendMenu(menu, MF_STRING, 205, "Item");
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "ToggleFrame";
  RegisterClass(wc);
  // The toggle takes no menu argument and finds its item through the frame window, so a real
  // window owning this menu is needed.
  view::Frame().frameWindow = CreateWindow("ToggleFrame", "f", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                           kNoWindow, menu, HINSTANCE{}, nullptr);
  Set("SHOWX", "on");
  // The result is the new state. The stored "on" counts as set in spite of its small letters, so
  // the first call turns it off and the second turns it on again, with the check mark following.
  EXPECT_EQ(ToggleTagMenuItem(205, "SHOW", "X"), 0);
  EXPECT_EQ(SettingsValue("SHOWX"), "OFF");
  EXPECT_EQ(GetMenuState(menu, 205, MF_BYCOMMAND) & MF_CHECKED, 0);
  EXPECT_EQ(ToggleTagMenuItem(205, "SHOW", "X"), 1);
  EXPECT_EQ(GetMenuState(menu, 205, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  // view::Frame() outlives the test, so the window of this test is taken out of it again.
  view::Frame().frameWindow = kNoWindow;
  UnregisterClass("ToggleFrame", HINSTANCE{});

  const DialogItemResource scaling[] = {
      {1900, "BUTTON", WS_VISIBLE | BS_GROUPBOX, 0, 0, 90, 50, "Scaling"},
      {1901, "BUTTON", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, 4, 10, 80, 10, "&Off"},
      {1902, "BUTTON", WS_VISIBLE | BS_AUTORADIOBUTTON, 4, 22, 80, 10, "&Scale to Window"},
      {1903, "BUTTON", WS_VISIBLE | BS_AUTORADIOBUTTON, 4, 34, 80, 10, "&Page in Width"},
  };
  HWND dialog = CreateDialogIndirectParam(
      HINSTANCE{}, DialogResource{"S", 0, 0, 100, 60, "S", scaling, std::size(scaling)}, kNoWindow,
      QuietProc, 0);
  Set("~~~MAXWIDTH", "ON");
  InitScalingControls(dialog, "~~~");
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1903), 1u);
  // The three buttons form one group, so pressing 1902 also clears 1903. Saving writes OFF to the
  // key of the button that lost its check instead of removing the key.
  testkit::PressButton(dialog, 1902);
  SaveScalingControls(dialog, "~~~");
  EXPECT_EQ(SettingsValue("~~~SCALE"), "ON");
  EXPECT_EQ(SettingsValue("~~~MAXWIDTH"), "OFF");
}

// A hold keeps what it holds until Keep, and goes quietly when the list it was pushed on
// goes first (a view closed while its dialog was open): no second free.
TEST_F(OptionBindingTest, AHoldKeepsDropsAndOutlivesTheListItWasPushedOn) {
  Set("A", "1");
  {
    HeldSettings held;
    ASSERT_TRUE(held.Begin());
    // While a hold is active, writes through the settings list land in the hold and are read back
    // from it at once; the 1 underneath is untouched.
    Set("A", "2");
    EXPECT_STREQ(core::GetTag(settings_, "A"), "2");
    // Dropping throws the 2 away, and the same object can then begin a second hold.
    held.Drop();
    EXPECT_STREQ(core::GetTag(settings_, "A"), "1");
    ASSERT_TRUE(held.Begin());
    Set("A", "3");
    // Without Keep, the 3 would not be meant to last beyond this block. The check after it shows
    // that the kept value has reached the settings.
    held.Keep();
  }
  EXPECT_STREQ(core::GetTag(settings_, "A"), "3");
  core::TagList* viewTags = core::PushTagOverrideList(settings_);
  ASSERT_NE(viewTags, nullptr);
  {
    HeldSettings held;
    // This hold lies on top of viewTags, which lies on the settings, so destroying viewTags also
    // removes the 4. The 3 stored earlier shows again, and the Keep that follows must not bring
    // the 4 back.
    ASSERT_TRUE(held.Begin());
    Set("A", "4");
    (void)core::DestroyTagList(viewTags);  // takes the hold with it
    EXPECT_STREQ(core::GetTag(settings_, "A"), "3");
    held.Keep();
  }
  EXPECT_STREQ(core::GetTag(settings_, "A"), "3");
}

}  // namespace
}  // namespace krpls::dialogs

