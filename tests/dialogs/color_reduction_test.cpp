/*
 * Runs the colour reduction dialog and checks which counts and methods it offers and what it
 * leaves in the settings. Depth is stored as a number of bits but shown as a number of colours,
 * and the screen frequency is stored as a pitch but shown per inch. The dialog converts both when
 * it opens and back when it closes, so many cases check that OK, Cancel and a refused OK each
 * leave the stored form. The rest vary the document kind, the display's colours or the TIFF
 * flavour, which limit the choices.
 */
#include "dialogs/color_reduction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_prefix.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_state.h"
#include "view/image_window.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::DialogScript;
using testkit::SettingsValue;

constexpr uint16_t kTiffCounts = 12017;

// Supplies an active 8-bit raster document with source code PCX and destination code ~~~. Depth
// and frequency are therefore kept under ~~~DEP and ~~~SFREQ, the method under PCX~~~CPROC.
class ColorReduction : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    // Eight bits are 256 colours, the count the dialog selects when no depth is stored.
    source_.bitsPerPixel = 8;
    document_.srcHeader = &source_;
    document_.kind = engine::kDocumentRaster;
    std::strcpy(document_.code, "PCX");
    engine::SetActiveDocument(&document_);
    app_.sourceExt = "PCX";
    app_.destTag = "~~~";
  }
  void TearDown() override {
    SetColorReductionDescriber(nullptr);
    // The active document points at a member of this fixture, so the pointer is cleared before the
    // object goes away.
    engine::SetActiveDocument(nullptr);
    DialogFixture::TearDown();
  }
  // The step has to close the dialog; the return value is 1 after OK and 0 after Cancel.
  int Run(const std::function<void(HWND)>& step) {
    DialogScript script;
    script.Then(step);
    return RunModalDialog(kNoWindow, ColorReductionDialogProc, kColorReductionTemplate);
  }
  // Returns an empty text when nothing is selected, since the index is then -1.
  static std::string SelectedCount(HWND dialog) {
    const int index = static_cast<int>(SendDlgItemMessage(dialog, kColorCountList, LB_GETCURSEL, 0, 0));
    const std::vector<std::string> items = testkit::ListItems(dialog, kColorCountList);
    return index >= 0 && index < static_cast<int>(items.size()) ? items[size_t(index)] : "";
  }
  static int IndexOf(HWND dialog, const std::string& text) {
    const std::vector<std::string> items = testkit::ListItems(dialog, kColorCountList);
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == text) return static_cast<int>(i);
    return -1;
  }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
  engine::ImageHeader source_{};
  engine::Document document_{};
};

// A depth of n bits is shown as 2 to the power n, so 8 becomes 256 and returns as 8. Negative
// depths count as 0 and show 1. Depth 31 can be shown as 2147483648 but is not converted back, and
// 32 gives nothing at all. TGA has a wording of its own, such as 24 - Bit.
TEST_F(ColorReduction, DepthsConvertBetweenStoredAndShownForms) {
  struct Case {
    const char* prefix;
    const char* stored;
    const char* shown;
    const char* storedAgain;
  } const cases[] = {
      {"PCX", "8", "256", "8"},
      {"PCX", "1", "2", "1"},
      {"PCX", "24", "16777216", "24"},
      {"PCX", "0", "1", "0"},
      {"PCX", "-3", "1", "0"},
      {"PCX", "31", "2147483648", ""},
      {"PCX", "32", "", ""},
      {"PCX", nullptr, "", ""},
      {"TGA", "24", "24 - Bit", "24"},
      {"TGA", "x", "0 - Bit", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + (c.stored ? c.stored : "absent"));
    app_.destTag = c.prefix;
    const std::string key = std::string(c.prefix) + "DEP";
    Set(key.c_str(), c.stored);
    // Both conversions rewrite the same key in place, so the second one works on what the first
    // has left there.
    DepthToShownForm();
    EXPECT_EQ(SettingsValue(key.c_str()), c.shown);
    DepthToStoredForm();
    EXPECT_EQ(SettingsValue(key.c_str()), c.storedAgain);
  }
  // What the list gives back: names and texts that are no number.
  const std::pair<const char*, const char*> shownToStored[] = {
      {"Same", ""}, {"16777216", "24"}, {"3", "1"}, {"4294967296", ""}};
  app_.destTag = "PCX";
  for (const auto& [shown, stored] : shownToStored) {
    Set("PCXDEP", shown);
    // A count between two powers is rounded down: 3 gives 1 bit, as 2 is the largest power not
    // above it. The name Same and the too large 4294967296 leave no key.
    DepthToStoredForm();
    EXPECT_EQ(SettingsValue("PCXDEP"), stored) << shown;
  }
}

TEST_F(ColorReduction, TheViewOffersCountsAndStoresBitsAgain) {
  struct Case {
    const char* name;
    const char* stored;
    bool document;
    const char* shown;  // the item selected at opening
    const char* chosen;  // nullptr: keep
    int button;
    const char* after;
  } const cases[] = {
      {"stored 8 shows 256", "8", true, "256", nullptr, IDOK, "8"},
      {"cancel keeps 8", "8", true, "256", "16", IDCANCEL, "8"},
      {"black and white stores 1", "8", true, "256", "Black and White", IDOK, "1"},
      {"no key shows the document's colours", nullptr, true, "256", nullptr, IDOK, "8"},
      {"without a document same comes first", nullptr, false, "Same", nullptr, IDOK, ""},
      {"same removes the key", "4", false, "16", "Same", IDOK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    Set("~~~DEP", c.stored);
    // Without a document the list has the extra first item Same. That makes 15 items instead of 14
    // and moves Black and White from index 0 to 1.
    engine::SetActiveDocument(c.document ? &document_ : nullptr);
    std::vector<std::string> items;
    EXPECT_EQ(Run([&](HWND dialog) {
                items = testkit::ListItems(dialog, kColorCountList);
                EXPECT_EQ(SelectedCount(dialog), c.shown);
                if (c.chosen) testkit::ChooseItem(dialog, kColorCountList, IndexOf(dialog, c.chosen));
                testkit::PressButton(dialog, c.button);
              }),
              c.button == IDOK ? 1 : 0);
    // The key is read after the dialog has closed, when it must hold bits again, even if Cancel
    // was pressed.
    EXPECT_EQ(SettingsValue("~~~DEP"), c.after);
    ASSERT_EQ(items.size(), c.document ? 14u : 15u);
    EXPECT_EQ(items[c.document ? 0 : 1], "Black and White");
    EXPECT_EQ(items.back(), "16777216");
  }
}

// Pitch and frequency are linked by 254000: 254000 / 2989 is shown as 85, and a typed 100 is
// stored as 2540. Plain division of 254000 by 85 gives about 2988.2, so an untouched field must
// still bring back exactly 2989.
TEST_F(ColorReduction, TheScreenFrequencyIsShownPerInchAndStoredAsAPitch) {
  struct Case {
    const char* name;
    int method;
    const char* typed;  // nullptr: keep
    int button;
    const char* after;
  } const cases[] = {
      {"ok keeps the pitch", kHalftoneMethod, nullptr, IDOK, "2989"},
      {"cancel keeps the pitch", kHalftoneMethod, "100", IDCANCEL, "2989"},
      {"a typed frequency", kHalftoneMethod, "100", IDOK, "2540"},
      {"dither stores none", kDitherMethod, nullptr, IDOK, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("~~~SFREQ", "2989");
    // The method is reset for each case because OK stores the chosen one, and the frequency field
    // is enabled only if the dialog opens on halftone.
    Set("PCX~~~CPROC", "HALF");
    std::string shown;
    EXPECT_EQ(Run([&](HWND dialog) {
                shown = GetDlgItemText(dialog, kScreenFrequencyEdit, 16);
                EXPECT_TRUE(Enabled(dialog, kScreenFrequencyEdit));
                testkit::PressButton(dialog, c.method);
                if (c.typed) testkit::TypeText(dialog, kScreenFrequencyEdit, c.typed);
                testkit::PressButton(dialog, c.button);
              }),
              c.button == IDOK ? 1 : 0);
    EXPECT_EQ(shown, "85");
    EXPECT_EQ(SettingsValue("~~~SFREQ"), c.after);
  }
  // A frequency of none shows an empty field, with the field disabled for Dither.
  Run([](HWND dialog) {
    // This run relies on the last case above, which left a frequency of 0 and the dither method
    // behind. A case added after it would change what is seen here.
    EXPECT_EQ(GetDlgItemText(dialog, kScreenFrequencyEdit, 16), "");
    EXPECT_FALSE(Enabled(dialog, kScreenFrequencyEdit));
    testkit::PressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(SettingsValue("~~~SFREQ"), "0");
}

// The refused OK must not convert the depth a second time. It was shown as 256 and belongs back at
// 8; another conversion would take 8 for a number of colours and store 3.
TEST_F(ColorReduction, AFrequencyOutOfRangeIsReportedOnceAndConvertedOnce) {
  Set("~~~SFREQ", "2989");
  Set("~~~DEP", "8");
  Set("PCX~~~CPROC", "HALF");
  DialogScript script;
  script.Then([](HWND dialog) {
    testkit::TypeText(dialog, kScreenFrequencyEdit, "20000");
    testkit::PressButton(dialog, IDOK);
  });
  // The dialog is still open after the message, so a second step is needed to close it.
  script.Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  EXPECT_EQ(RunModalDialog(kNoWindow, ColorReductionDialogProc, kColorReductionTemplate), 0);
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(SettingsValue("~~~SFREQ"), "2989");
  EXPECT_EQ(SettingsValue("~~~DEP"), "8");
}

TEST_F(ColorReduction, VectorPicturesLimitTheMethods) {
  document_.kind = engine::kDocumentVector;
  // The vector document states its colours directly. These 16 are the count expected to be
  // selected in every case, whatever the display.
  document_.colorCount = 16;
  DisplayMode sixteen{};
  ASSERT_TRUE(ParseDisplayMode("4", &sixteen));
  struct Case {
    const char* name;
    int mode;
    bool smallDisplay;
    const char* method;
    std::vector<int> disabled;
    std::vector<int> enabled;
  } const cases[] = {
      {"a view on 16 colours can only dither", kOptionsModeView, true, "DITH",
       {kSnapMethod, kHalftoneMethod, kDiffuseMethod, kOptimizePaletteCheck}, {kDitherMethod}},
      {"a view on true colour keeps snap", kOptionsModeView, false, "SNAP",
       {kHalftoneMethod, kDiffuseMethod}, {kSnapMethod, kDitherMethod}},
      {"printing halftones", kOptionsModePrint, false, "HALF", {kSnapMethod, kDiffuseMethod},
       {kHalftoneMethod, kScreenFrequencyEdit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    // Each case begins with snap, so a different method afterwards was put there by the dialog on
    // finding snap unavailable.
    Set("PCX~~~CPROC", "SNAP");
    app_.optionsMode = static_cast<int16_t>(c.mode);
    // The mode built from 4 gives a display of 16 colours; a default DisplayMode gives 16777216.
    // The next check confirms it before the dialog is opened.
    ASSERT_TRUE(SetDisplayMode(c.smallDisplay ? sixteen : DisplayMode{}));
    EXPECT_EQ(view::GetDisplayColorCount(), c.smallDisplay ? 16u : 16777216u);
    Run([&](HWND dialog) {
      for (int id : c.disabled) EXPECT_FALSE(Enabled(dialog, id)) << id;
      for (int id : c.enabled) EXPECT_TRUE(Enabled(dialog, id)) << id;
      EXPECT_EQ(SelectedCount(dialog), "16");
      testkit::PressButton(dialog, IDCANCEL);
    });
    // Set at opening; Cancel keeps it.
    EXPECT_EQ(SettingsValue("PCX~~~CPROC"), c.method);
  }
  // The display mode is set outside the fixture's members, so the test returns it to the default
  // itself.
  ASSERT_TRUE(SetDisplayMode(DisplayMode{}));
}

// The flavour narrows the list of counts, with Same in front. In the third case depth 4 is stored
// but 16 colours are not offered, so Same is selected.
TEST_F(ColorReduction, ATiffFlavourOffersItsDepths) {
  app_.optionsMode = kOptionsModeDestination;
  app_.destTag = "TIF";
  app_.destinationKind = engine::kDocumentRaster;
  app_.destDescription = "TIFF";
  struct Case {
    const char* flavour;
    const char* depth;
    std::vector<std::string> items;
    const char* selected;
  } const cases[] = {
      {"I1B2;8P1;", "8", {"Same", "Black and White", "256"}, "256"},
      {"I1B2;4P1;8P1;24R1;", "4", {"Same", "Black and White", "16", "256", "16777216"}, "16"},
      {"I1B2;8P1;", "4", {"Same", "Black and White", "256"}, "Same"},
      {nullptr, "1", {"Same", "Black and White", "4", "16", "256", "16777216"}, "Black and White"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour ? c.flavour : "no flavour");
    Set("TIFTYPE", c.flavour);
    Set("TIFDEP", c.depth);
    std::string caption;
    Run([&](HWND dialog) {
      caption = GetWindowText(dialog);
      EXPECT_EQ(testkit::ListItems(dialog, kColorCountList), c.items);
      EXPECT_EQ(SelectedCount(dialog), c.selected);
      testkit::PressButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(caption, "TIFF Reduce/Expand Colors");
    // Cancel keeps the stored depth, including one that the list could not show.
    EXPECT_EQ(SettingsValue("TIFDEP"), c.depth);
  }
}

// On 16 colours, ticking the palette box and pressing OK brings up exactly one message. It is a
// warning only: the box stays ticked and the option is stored.
TEST_F(ColorReduction, PaletteOptimisationWarnsOnASmallDisplay) {
  DisplayMode sixteen{};
  ASSERT_TRUE(ParseDisplayMode("4", &sixteen));
  ASSERT_TRUE(SetDisplayMode(sixteen));
  Run([](HWND dialog) {
    testkit::PressButton(dialog, kOptimizePaletteCheck);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kOptimizePaletteCheck), 1u);
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(SettingsValue("PCX~~~OPAL"), "ON");
  // Puts the default display back, so that later tests do not run on 16 colours.
  ASSERT_TRUE(SetDisplayMode(DisplayMode{}));
}

}  // namespace
}  // namespace krpls::dialogs
