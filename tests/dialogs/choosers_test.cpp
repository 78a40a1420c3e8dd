// The colour and font choosers on the program's templates.
#include "dialogs/choosers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/modal.h"
#include "platform/win.h"
#include "platform/win_choose.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// The list is a function-local static because RecordHelp is a plain function with no object to
// write to. It outlives each fixture, so SetUp empties it before a test counts its entries.
std::vector<int>& HelpAsked() {
  static std::vector<int> asked;
  return asked;
}

void RecordHelp(HWND, int context) {
  HelpAsked().push_back(context);
}

// Every test gets a freshly opened window layer, the program's dialog templates and a chooser Help
// hook that records the context it is given. TearDown removes the hook before closing the layer.
class ChoosersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend variable is set before the window layer opens, so that it is already in the
    // environment during the opening.
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    SetDialogResources(resources::DialogTemplates());
    HelpAsked().clear();
    (void)SetChooserHelp(RecordHelp);
  }
  void TearDown() override {
    (void)SetChooserHelp(nullptr);
    CloseWindowLayer();
    SetMessageBoxLog(stderr);
  }
};

TEST_F(ChoosersTest, TheColourChooserStartsOnTheColourAndWritesTheChoiceBehindIt) {
  struct Case {
    const char* label;
    bool ok;
  } cases[] = {{"OK", true}, {"Cancel", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Bytes 0 to 3 hold the starting colour and bytes 4 to 7 receive the choice. The 0xAA filler
    // makes a write after Cancel visible.
    uint8_t record[8] = {0x12, 0x34, 0x56, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    std::vector<std::string> custom;
    std::string red;
    testkit::DialogScript script;
    script.Then([&](HWND dialog) {
      custom = testkit::ListItems(dialog, kColorDlgCustom);
      red = GetDlgItemText(dialog, kColorDlgRed);
      testkit::PressButton(dialog, kChooserHelp);
      testkit::TypeText(dialog, kColorDlgBlue, "300");  // out of range: stays open
      // The refused OK leaves the dialog up, so the second step acts on the same dialog and ends
      // it with a value in range.
      testkit::PressButton(dialog, IDOK);
    });
    script.Then([&](HWND dialog) {
      testkit::TypeText(dialog, kColorDlgBlue, "7");
      testkit::PressButton(dialog, c.ok ? IDOK : IDCANCEL);
    });
    EXPECT_EQ(ChooseColorValue(kNoWindow, record), c.ok ? 1 : 0);
    ASSERT_EQ(custom.size(), 16u);
    // The starting colour 0x12, 0x34, 0x56 appears as the first custom entry in hex, while the red
    // field shows 0x12 in decimal as 18.
    EXPECT_EQ(custom[0], "123456");
    EXPECT_EQ(custom[2], "111111");
    EXPECT_EQ(red, "18");
    const uint8_t chosen[4] = {0x12, 0x34, 7, 0};
    const uint8_t kept[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::vector<uint8_t>(record + 4, record + 8),
              std::vector<uint8_t>(c.ok ? chosen : kept, (c.ok ? chosen : kept) + 4));
  }
  // Help is pressed once in each of the two cases, hence the same context twice.
  EXPECT_EQ(HelpAsked(), (std::vector<int>{kColorChooserHelpContext, kColorChooserHelpContext}));
}

TEST_F(ChoosersTest, TheFontChooserListsTrueTypeFacesAndADoubleClickChooses) {
  LOGFONT font{};
  font.lfHeight = 30;
  font.lfFaceName = "DejaVu Sans";
  std::vector<std::string> faces;
  std::string selected;
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    faces = testkit::ListItems(dialog, kFontDlgFaceList);
    const LRESULT at = SendDlgItemMessage(dialog, kFontDlgFaceList, LB_GETCURSEL, 0, 0);
    // With no selection the index is negative. The name then stays empty and the later comparison
    // fails instead of reading outside the list.
    if (at >= 0 && size_t(at) < faces.size()) selected = faces[size_t(at)];
    testkit::PressButton(dialog, kChooserHelp);
    // A start index of -1 searches the whole list from the top. The match must be exact, because a
    // prefix search could stop at a longer face name.
    const LRESULT serif = SendDlgItemMessage(dialog, kFontDlgFaceList, LB_FINDSTRINGEXACT,
                                             static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>("DejaVu Serif"));
    SendDlgItemMessage(dialog, kFontDlgFaceList, LB_SETCURSEL, static_cast<WPARAM>(serif), 0);
    // The double click is imitated by its notification: control id and LBN_DBLCLK packed in
    // wParam, the list's handle in lParam. No OK is pressed, so the result of 1 comes from this
    // message.
    SendMessage(dialog, WM_COMMAND, MAKELPARAM(kFontDlgFaceList, LBN_DBLCLK),
                static_cast<LPARAM>(static_cast<uint32_t>(GetDlgItem(dialog, kFontDlgFaceList))));
  });
  EXPECT_EQ(ChooseFontFromTemplate(kNoWindow, &font), 1);
  EXPECT_EQ(script.Captions(), (std::vector<std::string>{"Choose Font"}));
  EXPECT_EQ(selected, "DejaVu Sans");
  EXPECT_EQ(std::count(faces.begin(), faces.end(), "IBMPCDOS"), 0) << "TrueType faces only";
  EXPECT_EQ(font.lfFaceName, "DejaVu Serif");
  EXPECT_EQ(HelpAsked(), (std::vector<int>{kFontChooserHelpContext}));
}

// Without a hook of their own the choosers' Help goes where every dialog's Help goes.
TEST_F(ChoosersTest, WithoutAHookHelpGoesToTheDialogsHelp) {
  // Static storage lets the lambda below stay without captures and still reach the list.
  static std::vector<uint32_t> shown;
  shown.clear();
  (void)SetChooserHelp(nullptr);
  // TearDown does not restore this handler, so the test keeps the earlier one and puts it back
  // itself.
  const HelpHandler before = SetHelpHandler([](HWND, uint32_t context) { shown.push_back(context); });
  testkit::DialogScript script;
  const auto helpThenCancel = [](HWND dialog) {
    testkit::PressButton(dialog, kChooserHelp);
    testkit::PressButton(dialog, IDCANCEL);
  };
  // One script serves two dialogs: its first step runs in the colour chooser, its second in the
  // font chooser, which fixes the order of the expected contexts.
  script.Then(helpThenCancel).Then(helpThenCancel);
  uint8_t record[8] = {};
  LOGFONT font{};
  font.lfHeight = 30;
  font.lfFaceName = "DejaVu Sans";
  EXPECT_EQ(ChooseColorValue(kNoWindow, record), 0);
  EXPECT_EQ(ChooseFontFromTemplate(kNoWindow, &font), 0);
  SetHelpHandler(before);
  EXPECT_EQ(shown, (std::vector<uint32_t>{uint32_t(kColorChooserHelpContext),
                                          uint32_t(kFontChooserHelpContext)}));
}

}  // namespace
}  // namespace krpls::dialogs
