/*
 * Runs the dialogs that turn a sample TIFF file into a named custom flavour.
 * CreateTiffCustomFlavor asks for a file and then for a name, stores the flavour's text in a TIF_
 * tag, makes it current through TIFFLAV and selects it in the option dialog's list. The steps of a
 * script must therefore alternate between the file dialog and the name dialog in the order in
 * which they open.
 */
#include "dialogs/tiff_custom_flavor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/taglist.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/tiff_kit.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::DialogScript;
using testkit::SettingsValue;

// The parent dialog is cut down to the one control that the tests read back, the list of flavours.
const DialogItemResource kOptionsItems[] = {
    {kTiffFlavorList, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 0, 80, 60, ""},
};
const DialogResource kOptions{"Tiff", 0, 0, 100, 80, "TIFF Options", kOptionsItems, std::size(kOptionsItems)};

LRESULT QuietProc(HWND, uint32_t, WPARAM, LPARAM) { return 0; }

class TiffCustomFlavor : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    // The parent is created modeless, so it stays open while the scripted dialogs run and its list
    // can be read afterwards.
    options_ = CreateDialogIndirectParam(HINSTANCE{}, kOptions, kNoWindow, QuietProc, 0);
    ASSERT_NE(options_, kNoWindow);
    // The sample has just two tags, 258 with 1 bit per sample and 259 with compression 3, which is
    // enough to be classed as a fax file.
    sample_ = dir_.WriteFile("fax.tif", testkit::BuildTiff(false, {{{258, 3, 1, {1}}, {259, 3, 1, {3}}}}));
  }
  static DialogScript::Step Type(const std::string& text, int button = IDOK) {
    // The text is captured by value, because the step runs later, when the argument may be gone.
    return [text, button](HWND dialog) {
      testkit::TypeText(dialog, kFileDlgName, text);
      testkit::PressButton(dialog, button);
    };
  }
  static DialogScript::Step Name(const std::string& name, int button) {
    return [name, button](HWND dialog) {
      EXPECT_EQ(GetWindowText(dialog), "TIFF Custom Flavors");
      testkit::TypeText(dialog, kTiffFlavorNameEdit, name);
      testkit::PressButton(dialog, button);
    };
  }
  testkit::TempDir dir_;
  std::string sample_;
  HWND options_ = kNoWindow;
};

TEST_F(TiffCustomFlavor, ASampleBecomesAChosenFlavour) {
  DialogScript script;
  script.Then([&](HWND dialog) {
          EXPECT_EQ(GetWindowText(dialog), "Custom TIFF");
          Type(sample_)(dialog);
        })
      .Then([](HWND dialog) {
        // The name dialog offers the sample's base name.
        EXPECT_EQ(GetDlgItemText(dialog, kTiffFlavorNameEdit), "fax");
        // Button 3500 accepts the name and 3501, used in the next test, cancels it.
        Name("My Fax Flavour", 3500)(dialog);
      });
  EXPECT_EQ(CreateTiffCustomFlavor(options_), 1);
  // Names keep at most 12 characters.
  EXPECT_EQ(SettingsValue("TIFFLAV"), "My Fax Flavo");
  // The stored text starts with the sample's class, then lists absent tags after minus signs and
  // carried tags after plus signs as tag, type, count and values. So 258,3,1,1 is tag 258, a
  // SHORT, one value, 1.
  EXPECT_EQ(SettingsValue("TIF_My Fax Flavo"), "I1F3-254-262-277-282-283-284-296-266-292-297+258,3,1,1+259,3,1,3");
  const std::vector<std::string> items = testkit::ListItems(options_, kTiffFlavorList);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(SendDlgItemMessage(options_, kTiffFlavorList, CB_GETCURSEL, 0, 0), 0);
}

TEST_F(TiffCustomFlavor, CancelledNamesAndFilesThatAreNoTiff) {
  // Cancel in the name dialog keeps the file dialog open; a name in its directory is found there.
  ASSERT_EQ(core::SetTag(settings_, "OPENDIR", dir_.path().string().c_str()), kOk);
  DialogScript script;
  // After the name "x" is cancelled the file dialog takes another name, and the bare "fax.tif" is
  // resolved through OPENDIR. Just the second name is stored.
  script.Then(Type(sample_)).Then(Name("x", 3501)).Then(Type("fax.tif")).Then(Name("second", 3500));
  EXPECT_EQ(CreateTiffCustomFlavor(options_), 1);
  EXPECT_EQ(SettingsValue("TIFFLAV"), "second");
  EXPECT_EQ(SettingsValue("TIF_x"), "");

  const std::string bmp = dir_.WriteFile("not.tif", testkit::Bytes{'B', 'M', 0, 0, 0, 0, 0, 0});
  DialogScript refused;
  // The file has a .tif name but starts with BM. The script still answers the name dialog, and
  // afterwards the call returns 0 and stores no flavour.
  refused.Then(Type(bmp)).Then(Name("bad", 3500));
  EXPECT_EQ(CreateTiffCustomFlavor(options_), 0);
  EXPECT_EQ(SettingsValue("TIF_bad"), "");
  // The boxes are not reset in this test, so a count of one also shows that the successful call
  // above raised none.
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_NE(RecordedMessageBoxes()[0].text.find("Error -1003"), std::string::npos);

  DialogScript cancelled;
  cancelled.Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  EXPECT_EQ(CreateTiffCustomFlavor(options_), 0);
}

}  // namespace
}  // namespace krpls::dialogs
