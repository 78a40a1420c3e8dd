// The raster-type dialogs of fax types, TIFF, EPS, icons and JPEG, reached as the Options
// button of a destination reaches them and driven on the headless backend.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/file_dialogs.h"
#include "dialogs/format_dialogs.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/raster_options.h"
#include "engine/format_catalogue.h"
#include "engine/string_list.h"
#include "dialogs/tiff_custom_flavor.h"
#include "platform/win_commdlg.h"
#include "tests/dialogs/options_fixture.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/tiff_kit.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::ChooseItem;
using testkit::DialogScript;
using testkit::ListItems;
using testkit::PressButton;
using testkit::SettingsValue;
using testkit::TypeText;

using Keys = std::vector<std::pair<const char*, const char*>>;

// Each test sets keys through Set, prepares a destination, queues steps in a DialogScript and then
// calls Options. Options comes back once the dialog has closed, so whatever a test wants to see in
// the open dialog has to be read inside a step, and what was stored is checked afterwards.
class FormatRasterDialogs : public OptionsDialogTest {
 protected:
  // The destination options of a save to tag from a source of sourceKind, as the file
  // dialogs of Convert leave them.
  void Destination(const char* tag, const char* sourceExt, int16_t sourceKind) {
    app_.optionsMode = 2;
    app_.dialogKind = 3;
    app_.destTag = tag;
    app_.destDescription = "Destination";
    app_.sourceExt = sourceExt;
    app_.sourceKind = sourceKind;
    // The destination counts as raster in every test here, EPS included. What tells the vector
    // form of the EPS dialog from the raster one is the source kind and extension handed in.
    app_.catalogues.destKind = engine::kFormatKindRaster;
  }
  // The Options button of the destination tag.
  int Options(const char* tag) { return RunFormatOptionsDialog(frame_, false, tag); }
};

// The index counts from 0 in string list 13800. An index the list doesn't have gives an empty
// string, so a wrong one shows up as a failed comparison.
std::string TiffFlavourString(int32_t index) {
  return std::string(engine::GetStringListItem(13800, index).value_or(""));
}

// Each row runs one dialog from start to end: clear the keys, set those of before, queue the
// steps, open the dialog, then compare the result, the first caption, the stored keys and the
// number of message boxes. To cover another behaviour, add a row and leave the loop alone.
TEST_F(FormatRasterDialogs, EachDestinationShowsAndStoresItsOwnKeys) {
  using Step = DialogScript::Step;
  // The result is 1 for a dialog ended by OK and 0 for one ended by Cancel. One entry of steps is
  // used up each time the script gets a turn, so a refused OK or a nested dialog needs an entry of
  // its own.
  struct Case {
    const char* label;
    const char* tag;
    const char* sourceExt;
    int16_t sourceKind;
    Keys before;
    const char* caption;
    std::vector<Step> steps;
    int result;
    Keys after;  // "" for absent
    size_t boxes;
  } const cases[] = {
      {"a FAX destination of type DCX opens on Fine and stores the fax pitches",
       "FAX", "PCX", 1, {{"FAXTYPE", "DCX"}}, "Fax Type Raster Processing Options",
       {[](HWND d) {
         // The tag is FAX but FAXTYPE names DCX, and the keys go under the type: DCXCF, DCXHR and
         // DCXVR are written while FAXHR stays absent.
         EXPECT_EQ(IsDlgButtonChecked(d, kFaxFine), 1u);
         EXPECT_EQ(IsDlgButtonChecked(d, kFaxCoarse), 0u);
         PressButton(d, IDOK);
       }},
       1, {{"DCXCF", "3206"}, {"DCXHR", "1245"}, {"DCXVR", "1296"}, {"FAXHR", ""}}, 0},
      {"Fine to Coarse in pixels halves the height",
       "DCX", "PCX", 1, {{"FAXTYPE", "DCX"}, {"DCXUNITS", "RIR"}, {"DCXH", "392"}},
       "Fax Type Raster Processing Options",
       {[](HWND d) {
         // The vertical pitch of Coarse, 2592, is twice the 1296 of Fine, so the same picture
         // needs half the rows: 392 / 2 = 196. The field changes at the press, before OK stores it
         // as DCXH.
         EXPECT_EQ(Text(d, kRasterHeight), "392");
         PressButton(d, kFaxCoarse);
         EXPECT_EQ(Text(d, kRasterHeight), "196");
         PressButton(d, IDOK);
       }},
       1, {{"DCXH", "196"}, {"DCXCF", "3207"}, {"DCXVR", "2592"}}, 0},
      {"another fax type without a stored button opens on Coarse",
       "FAX", "PCX", 1, {{"FAXTYPE", "KFX"}, {"KFXHOFF", "0.5"}}, "Fax Type Raster Processing Options",
       {[](HWND d) {
         // KFX has no KFXCF yet and opens on Coarse, unlike DCX in the first row, so the button to
         // start with depends on the fax type. OK then writes 3207 and the coarse pitch 2592
         // although no resolution button was pressed.
         EXPECT_EQ(IsDlgButtonChecked(d, kFaxCoarse), 1u);
         EXPECT_EQ(Text(d, kFaxHorzOffset), "0.5");
         TypeText(d, kFaxVertOffset, "0.25");
         PressButton(d, kFaxMultiPage);
         PressButton(d, IDOK);
       }},
       1, {{"KFXCF", "3207"}, {"KFXVOFF", "0.25"}, {"KFXMPAGE", "ON"}, {"KFXVR", "2592"}}, 0},
      {"a stored TIFF flavour selects the first name it begins",
       "TIF", "PCX", 1, {{"TIFFLAV", "Class G Uncompr"}}, "TIFF Raster Processing Options",
       {[](HWND d) {
         // There are 49 built-in names, at 0 to 48. The stored "Class G Uncompr" is only the start
         // of a name, and OK replaces it with the full name and stores that entry's type string
         // beside it.
         EXPECT_EQ(ListItems(d, kRasterFlavourList).size(), 49u);
         EXPECT_EQ(Selected(d, kRasterFlavourList), "Class G Uncompressed");
         PressButton(d, IDOK);
       }},
       1, {{"TIFFLAV", "Class G Uncompressed"}, {"TIFTYPE", "I1G1;4G1;8G1;"}}, 0},
      {"a custom flavour key adds its name after the built-in ones",
       "TIF", "PCX", 1, {{"TIF_Mine", "I1F3-254+259,3,1,4"}, {"TIFFLAV", "Mine"}},
       "TIFF Raster Processing Options",
       {[](HWND d) {
         std::vector<std::string> items = ListItems(d, kRasterFlavourList);
         // This has to be an ASSERT, since items[49] below would read past the end of a shorter
         // list. Index 49 is the first place after the built-in names.
         ASSERT_EQ(items.size(), 50u);
         EXPECT_EQ(items[49], "Mine");
         EXPECT_EQ(Selected(d, kRasterFlavourList), "Mine");
         // Moving to another entry and back makes Mine a choice made in the dialog as well as the
         // entry it opened on. TIFTYPE must then be the text of the TIF_Mine key, unchanged.
         ChooseItem(d, kRasterFlavourList, 0);
         ChooseItem(d, kRasterFlavourList, 49);
         PressButton(d, IDOK);
       }},
       1, {{"TIFFLAV", "Mine"}, {"TIFTYPE", "I1F3-254+259,3,1,4"}}, 0},
      {"Reduce Colors sees the type of the entry shown, which goes back after",
       "TIF", "PCX", 1, {{"TIFTYPE", "I1B2;"}}, "TIFF Raster Processing Options",
       {[](HWND d) {
          // Entry 10 is "Class G Uncompressed". While the dialog behind Reduce is up, TIFTYPE
          // holds that entry's string in place of the stored I1B2; and the old value must be back
          // once both dialogs are cancelled.
          ChooseItem(d, kRasterFlavourList, 10);
          PressButton(d, kRasterReduceButton);
          PressButton(d, IDCANCEL);
        },
        [](HWND d) {
          EXPECT_EQ(SettingsValue("TIFTYPE"), "I1G1;4G1;8G1;");
          PressButton(d, IDCANCEL);
        }},
       0, {{"TIFTYPE", "I1B2;"}, {"TIFFLAV", ""}}, 0},
      {"TIFF with no flavour stored shows none chosen, and an untouched OK stores none",
       "TIF", "PCX", 1, {{"TIFTYPE", "I1B2;"}}, "TIFF Raster Processing Options",
       {[](HWND d) {
         // With nothing selected there is no name to store, so OK must leave TIFTYPE at I1B2; and
         // not fall back to the first entry.
         EXPECT_EQ(Selected(d, kRasterFlavourList), "");
         PressButton(d, IDOK);
       }},
       1, {{"TIFTYPE", "I1B2;"}, {"TIFFLAV", ""}}, 0},
      {"EPS from a vector source: no RGB, no scaling, CMYK written",
       "EPS", "CGM", 2, {{"EPSMODEL", "RGB"}}, "Destination Vector Processing Options",
       {[](HWND d) {
         // The stored model is RGB, which a vector source can't use here: the button is disabled,
         // CMYK is checked in its place, and OK overwrites EPSMODEL with CMYK.
         EXPECT_FALSE(Enabled(d, kEpsRgb));
         EXPECT_EQ(IsDlgButtonChecked(d, kEpsCmyk), 1u);
         EXPECT_FALSE(Exists(d, kRasterScalingList));
         EXPECT_EQ(ListItems(d, kEpsCurveQuality), (std::vector<std::string>{"Fine", "Medium", "Coarse"}));
         // One check box serves two options. From a vector source it reads Stroke Fonts and is
         // stored as EPSSTK; from a raster source it reads Smoothing and is stored as
         // PCXEPSSMOOTH, with EPSSTK left absent.
         EXPECT_EQ(Text(d, kEpsCheck), "Str&oke Fonts");
         PressButton(d, kEpsCheck);
         ChooseItem(d, kEpsEmbeddedView, 4);
         PressButton(d, IDOK);
       }},
       // The curve quality was neither stored nor chosen: nothing is stored for it.
       1, {{"EPSMODEL", "CMYK"}, {"EPSSTK", "ON"}, {"EPSEMBVIEW", "FINECOLOR"}, {"EPSCURVE", ""}}, 0},
      {"EPS grey replacement is shown as a percentage and kept when untouched",
       "EPS", "PCX", 1, {{"EPSMODEL", "CMYK"}, {"EPSUCR", "0.25"}}, "Destination Raster Processing Options",
       {[](HWND d) {
         // The key holds a fraction and the field shows a percentage, so 0.25 is shown as 25. An
         // untouched OK has to store 0.25 again, not 25.
         EXPECT_EQ(Text(d, kEpsGreyReplacement), "25");
         EXPECT_TRUE(Enabled(d, kEpsGreyReplacement));
         EXPECT_FALSE(Exists(d, kEpsCurveQuality));
         EXPECT_EQ(Text(d, kEpsCheck), "Sm&oothing");
         PressButton(d, kEpsCheck);
         PressButton(d, IDOK);
       }},
       1, {{"EPSUCR", "0.25"}, {"EPSMODEL", "CMYK"}, {"PCXEPSSMOOTH", "ON"}, {"EPSSTK", ""}}, 0},
      {"EPS grey replacement typed as 50 is stored as a half; RGB disables it",
       "EPS", "PCX", 1, {{"EPSMODEL", "RGB"}, {"EPSUCR", "0.25"}}, "Destination Raster Processing Options",
       {[](HWND d) {
         // Grey replacement goes with CMYK. The field follows the radio buttons at once, so CMYK
         // must be pressed before the field can be typed in; 50 is then stored as 50 / 100 = 0.5.
         EXPECT_FALSE(Enabled(d, kEpsGreyReplacement));
         PressButton(d, kEpsCmyk);
         EXPECT_TRUE(Enabled(d, kEpsGreyReplacement));
         TypeText(d, kEpsGreyReplacement, "50");
         PressButton(d, IDOK);
       }},
       1, {{"EPSUCR", "0.5"}, {"EPSMODEL", "CMYK"}}, 0},
      {"EPS cancelled keeps the fraction",
       "EPS", "PCX", 1, {{"EPSMODEL", "CMYK"}, {"EPSUCR", "0.25"}}, "Destination Raster Processing Options",
       {[](HWND d) {
         // An OK would have stored 0.75 here. After Cancel the key must still hold the fraction
         // 0.25, not the percentage the field worked with.
         TypeText(d, kEpsGreyReplacement, "75");
         PressButton(d, IDCANCEL);
       }},
       0, {{"EPSUCR", "0.25"}}, 0},
      {"an icon size is chosen from its list and no size is stored",
       "ICO", "PCX", 1, {}, "Windows Icon Raster Processing Options",
       {[](HWND d) {
         // The list shows sizes with spaces, but the stored form has none: entry 2 is shown as "64
         // x 64" and stored as "64x64".
         EXPECT_EQ(ListItems(d, kRasterFlavourList),
                   (std::vector<std::string>{"32 x 32", "32 x 16", "64 x 64"}));
         ChooseItem(d, kRasterFlavourList, 2);
         // The key for this button joins the source extension, the destination tag and COG, which
         // gives PCXICOCOG for a PCX source, so the choice is kept separately for each pair of
         // formats.
         PressButton(d, kRasterGrayscale);
         PressButton(d, IDOK);
       }},
       1, {{"ICOFLAV", "64x64"}, {"PCXICOCOG", "G"}, {"ICOW", ""}, {"ICOA", ""}}, 0},
      {"JPEG quality 300 gives one message and the dialog stays open",
       "JPG", "PCX", 1, {}, "JPEG Raster Processing Options",
       {[](HWND d) {
          // Nothing is stored, so the field opens on the default of 20. The refused 300 must leave
          // the dialog open for the second step, which corrects it to 90.
          EXPECT_EQ(Text(d, kJpegQualityEdit), "20");
          TypeText(d, kJpegQualityEdit, "300");
          PressButton(d, IDOK);
        },
        [](HWND d) {
          ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
          EXPECT_EQ(RecordedMessageBoxes()[0].text, "QUALITY must be between 2 and 255.");
          TypeText(d, kJpegQualityEdit, "90");
          PressButton(d, IDOK);
        }},
       1, {{"JPGQ", "90"}}, 1},
      {"JPEG without a quality stores 20 as it opens; Cancel takes it back",
       "JPG", "PCX", 1, {{"JPGFLAV", "CMP"}}, "JPEG Raster Processing Options",
       {[](HWND d) {
         EXPECT_EQ(Selected(d, kRasterFlavourList), "Lead Compression");
         // The default is already in the settings while the dialog is open, before any OK. Cancel
         // has to take it out again, which is why JPGQ is expected to be absent afterwards.
         EXPECT_EQ(SettingsValue("JPGQ"), "20");
         PressButton(d, IDCANCEL);
       }},
       0, {{"JPGQ", ""}, {"JPGFLAV", "CMP"}}, 0},
      {"JPEG without a quality keeps the 20 it opened with on OK",
       "JPG", "PCX", 1, {}, "JPEG Raster Processing Options",
       {[](HWND d) { PressButton(d, IDOK); }},
       1, {{"JPGQ", "20"}}, 0},
  };
  // TIFTYPE of "Class G Uncompressed", the eleventh name.
  ASSERT_EQ(TiffFlavourString(10), "I1G1;4G1;8G1;");
  // The rows share one fixture and one settings list, so they run in order and what one row stores
  // is still there for the next unless the loop clears it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new row that relies on a key being absent at the start must have that key in this list.
    // Keys not named here stay: the DCXCF stored by the first row is still set when the second one
    // opens.
    for (const char* key : {"FAXTYPE", "DCXUNITS", "DCXH", "TIFFLAV", "TIFTYPE", "TIF_Mine",
                            "EPSMODEL", "EPSUCR", "EPSSTK", "JPGQ", "JPGFLAV", "KFXHOFF"})
      Set(key, nullptr);
    for (const auto& [key, value] : c.before) Set(key, value);
    Destination(c.tag, c.sourceExt, c.sourceKind);
    // The record of message boxes runs on from row to row. Without the reset, the box of the JPEG
    // 300 row would be counted again in the rows after it.
    ResetRecordedMessageBoxes();
    DialogScript script;
    // The steps must be queued before Options is called, because that call doesn't return until
    // the dialog is closed.
    for (const Step& step : c.steps) script.Then(step);
    EXPECT_EQ(Options(c.tag), c.result);
    // A step left over means the dialog closed earlier than the row expected, so some of its
    // checks never ran.
    EXPECT_EQ(script.StepsLeft(), 0u);
    // Captions()[0] is read next, so an empty list has to stop the test here. Dialogs opened from
    // the first one add further captions, which the rows don't compare.
    ASSERT_FALSE(script.Captions().empty());
    EXPECT_EQ(script.Captions()[0], c.caption);
    // An absent key reads as "", so the same comparison covers stored and missing keys.
    for (const auto& [key, value] : c.after) EXPECT_EQ(SettingsValue(key), value) << key;
    EXPECT_EQ(RecordedMessageBoxes().size(), c.boxes);
  }
}

// The resolutions are shown in dots per inch, but Cancel, and an OK that leaves them,
// keep the stored pitch text as it was.
TEST_F(FormatRasterDialogs, StoredPitchesSurviveCancelAndAnUntouchedOk) {
  // The odd spelling is on purpose: a pitch that was read as a number and written back could lose
  // the ".0" of "847.0", so the texts are compared exactly. DCX with OK is the exception, as the
  // fax dialog writes the pitches of its Fine button, 1245 and 1296.
  struct Case {
    const char* tag;
    bool ok;
    const char* horizontalAfter;
    const char* verticalAfter;
  } const cases[] = {
      {"DCX", false, "999", "847.0"}, {"DCX", true, "1245", "1296"},
      {"TIF", false, "999", "847.0"}, {"TIF", true, "999", "847.0"},
      {"EPS", false, "999", "847.0"}, {"EPS", true, "999", "847.0"},
      {"JPG", false, "999", "847.0"}, {"JPG", true, "999", "847.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + (c.ok ? " OK" : " Cancel"));
    // This matters to the DCX rows, where it makes the destination open the fax dialog. It is set
    // for the other tags too, which keep their own dialogs.
    Set("FAXTYPE", "DCX");
    const std::string horizontal = std::string(c.tag) + "HR", vertical = std::string(c.tag) + "VR";
    Set(horizontal.c_str(), "999");
    Set(vertical.c_str(), "847.0");
    Destination(c.tag, "PCX", 1);
    std::string shown;
    DialogScript script;
    script.Then([&](HWND d) {
      // The fields are copied out here because the dialog and its controls are gone by the time
      // Options returns.
      shown = Text(d, kRasterHorzRes) + "/" + Text(d, kRasterVertRes);
      PressButton(d, c.ok ? IDOK : IDCANCEL);
    });
    EXPECT_EQ(Options(c.tag), c.ok ? 1 : 0);
    // A larger pitch means fewer dots per inch: 999 is shown as 255 and 847.0 as 300. These are
    // rounded figures, so working the pitch out again from the field could not be relied on to
    // give 999 back.
    if (std::string(c.tag) != "DCX") {
      EXPECT_EQ(shown, "255/300");
    }
    EXPECT_EQ(SettingsValue(horizontal.c_str()), c.horizontalAfter);
    EXPECT_EQ(SettingsValue(vertical.c_str()), c.verticalAfter);
  }
}

// An OK refused at a value out of range stores nothing, so the Cancel after it finds the
// settings as they were before the dialog opened.
TEST_F(FormatRasterDialogs, ARefusedOkStoresNothingACancelAfterItWouldKeep) {
  struct Case {
    const char* tag;
    Keys before;
    int changed;  // a control OK would store, pressed first; 0 for none
  } const cases[] = {
      {"FAX", {{"FAXTYPE", "DCX"}}, kFaxMultiPage},  // the fax pitches and CF too
      {"TIF", {{"TIFFLAV", "Class G Uncompr"}}, kRasterSmoothing},
      {"EPS", {{"EPSMODEL", "RGB"}}, kEpsCmyk},
      {"JPG", {}, kRasterGrayscale},                  // Q = 20 from the opening too
      {"PCX", {}, kRasterGrayscale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    for (const auto& [key, value] : c.before) Set(key, value);
    Destination(c.tag, "PCX", 1);
    ResetRecordedMessageBoxes();
    // The whole list is compared, not a few chosen keys, so any stray entry is caught. The copy is
    // taken before the dialog opens because JPEG stores its default quality on opening.
    const std::vector<std::string> before = testkit::SettingsEntries();
    DialogScript script;
    script
        .Then([&](HWND d) {
          // The change comes before the bad width so that there is something a half-finished OK
          // could leave behind, such as the fax pitches or a new colour model.
          if (c.changed) PressButton(d, c.changed);
          TypeText(d, kRasterWidth, "-1");
          PressButton(d, IDOK);
        })
        .Then([](HWND d) {
          EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
          PressButton(d, IDCANCEL);
        });
    EXPECT_EQ(Options(c.tag), 0);
    EXPECT_EQ(script.StepsLeft(), 0u);
    EXPECT_EQ(testkit::SettingsEntries(), before);
    // The tags share one settings list, so the keys of this row are cleared before the next one.
    // Nothing else needs clearing, as the comparison above has shown the list unchanged.
    for (const auto& [key, value] : c.before) Set(key, nullptr);
  }
}

// A resolution typed before a refused OK and typed back to what it showed keeps its
// stored pitch on the next OK.
TEST_F(FormatRasterDialogs, AResolutionTypedBackAfterARefusedOkKeepsItsPitch) {
  Set("TIFHR", "999");
  Destination("TIF", "PCX", 1);
  DialogScript script;
  script
      .Then([](HWND d) {
        EXPECT_EQ(Text(d, kRasterHorzRes), "255");
        // The order of the fields matters: the horizontal value 300 is valid and is taken first,
        // then -1 in the vertical field makes the OK fail. A pitch worked out for 300 must not
        // survive that.
        TypeText(d, kRasterHorzRes, "300");
        TypeText(d, kRasterVertRes, "-1");
        PressButton(d, IDOK);  // refused after the horizontal resolution
      })
      .Then([](HWND d) {
        EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
        TypeText(d, kRasterHorzRes, "255");
        // An emptied field passes the range check, so this OK goes through with the horizontal
        // value as the one under test.
        TypeText(d, kRasterVertRes, "");
        PressButton(d, IDOK);
      });
  EXPECT_EQ(Options("TIF"), 1);
  // The field shows 255 again, as on opening, so it counts as untouched and the stored 999 stays
  // as it was.
  EXPECT_EQ(SettingsValue("TIFHR"), "999");
}

// The width a label's text needs inside its control (the prefix marks drawn as the
// underline they are), and the width the control gives it.
struct LabelRoom {
  int needed;
  int room;
};
LabelRoom RoomOfLabel(HWND control) {
  std::string text;
  const std::string shown = GetWindowText(control);
  for (size_t i = 0; i < shown.size(); ++i) {
    // A mark is skipped and the character after it kept, so "Sm&oothing" is measured as
    // "Smoothing" and "&&" as a single "&". A mark at the very end has nothing to underline and is
    // kept as text.
    if (shown[i] == '&' && i + 1 < shown.size()) ++i;
    text += shown[i];
  }
  const HDC dc = GetDC(control);
  // The text is measured in the control's own font, since a new device context starts with another
  // one. The old font is selected back before the context is released, as GDI asks.
  const HGDIOBJ old =
      SelectObject(dc, static_cast<HFONT>(static_cast<uint32_t>(SendMessage(control, WM_GETFONT, 0, 0))));
  const int needed = GetTextExtent(dc, text);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  RECT client{};
  GetClientRect(control, &client);
  int room = client.right;
  if (GetClassName(control) == "BUTTON") {
    // The low four bits of a button's style hold its type; the bits above them are flags. A push
    // button 60 wide leaves 56 for its text, a check box or radio button of that width 44.
    const uint32_t type = GetWindowStyle(control) & 0xF;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) room -= 4;  // the frame
    else if (type == BS_GROUPBOX) room -= 8;                           // the line before it
    else room -= 16;                                                   // the box and its gap
  }
  return LabelRoom{needed, room};
}

// No label of the raster-type dialogs is cut on the window layer's own font.
TEST_F(FormatRasterDialogs, EveryLabelFitsItsControl) {
  Set("FAXTYPE", "DCX");
  // Each tag is paired with the name of the template its dialog is built from. The two must agree,
  // because the control ids are taken from the template and looked up in the dialog that opens.
  const std::pair<const char*, const char*> dialogs[] = {
      {"FAX", "220"}, {"TIF", "221"}, {"EPS", "222"}, {"ICO", "238"}, {"JPG", "239"}, {"PCX", "202"}};
  for (const auto& [tag, name] : dialogs) {
    SCOPED_TRACE(tag);
    const DialogResource* resource = FindDialogResource(name);
    ASSERT_NE(resource, nullptr);
    Destination(tag, "PCX", 1);
    DialogScript script;
    script.Then([resource](HWND d) {
      for (size_t i = 0; i < resource->itemCount; ++i) {
        const HWND control = GetDlgItem(d, resource->items[i].id);
        // A dialog may drop or hide items of its template, as EPS does with its scaling list for a
        // vector source. Those have no label to measure.
        if (control == kNoWindow || !IsWindowVisible(control)) continue;
        const std::string kind = GetClassName(control);
        // Edit fields, lists and combo boxes hold values, which can scroll, so a long text there
        // is not a cut label.
        if (kind != "STATIC" && kind != "BUTTON") continue;
        const LabelRoom r = RoomOfLabel(control);
        EXPECT_LE(r.needed, r.room) << GetDlgCtrlID(control) << " \"" << GetWindowText(control) << "\"";
      }
    });
    (void)Options(tag);
  }
}

// Custom... makes a flavour from a sample; it is chosen at once and OK stores its name
// and its string. The flavour was confirmed in a dialog of its own: a Cancel of the TIFF
// options drops its choice but keeps the flavour.
TEST_F(FormatRasterDialogs, ACustomFlavourMadeFromASampleIsChosenAndStored) {
  testkit::TempDir dir;
  // The sample is a small TIFF with two directory entries: tag 258, bits per sample, is 1 and tag
  // 259, compression, is 3, the CCITT Group 3 fax coding.
  const std::string sample =
      dir.WriteFile("fax.tif", testkit::BuildTiff(false, {{{258, 3, 1, {1}}, {259, 3, 1, {3}}}}));
  for (const int ending : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(ending == IDOK ? "OK" : "Cancel");
    // Both keys are cleared so that the second ending starts like the first, with 49 names and
    // none chosen. Otherwise the Sample kept from the OK run would already be in the list.
    Set("TIFFLAV", "");
    Set("TIF_Sample", "");
    Destination("TIF", "PCX", 1);
    DialogScript script;
    script.Then([](HWND d) { PressButton(d, kTiffCustomButton); })
        .Then([&](HWND d) {
          TypeText(d, kFileDlgName, sample);
          PressButton(d, IDOK);
        })
        .Then([](HWND d) {
          TypeText(d, kTiffFlavorNameEdit, "Sample");
          PressButton(d, 3500);  // the name dialog's OK
        })
        .Then([&](HWND d) {
          // The 49 built-in names plus the new one. The list is refilled and the new name selected
          // without the dialog being closed and opened again.
          EXPECT_EQ(ListItems(d, kRasterFlavourList).size(), 50u);
          EXPECT_EQ(Selected(d, kRasterFlavourList), "Sample");
          PressButton(d, ending);
        });
    EXPECT_EQ(Options("TIF"), ending == IDOK ? 1 : 0);
    EXPECT_EQ(script.StepsLeft(), 0u);
    EXPECT_EQ(script.Captions(), (std::vector<std::string>{"TIFF Raster Processing Options", "Custom TIFF",
                                                           "TIFF Custom Flavors",
                                                           "TIFF Raster Processing Options"}));
    // This check stands outside the branches below because the flavour must be kept after either
    // ending.
    EXPECT_FALSE(SettingsValue("TIF_Sample").empty());
    if (ending == IDOK) {
      EXPECT_EQ(SettingsValue("TIFFLAV"), "Sample");
      EXPECT_EQ(SettingsValue("TIFTYPE"), SettingsValue("TIF_Sample"));
    } else {
      EXPECT_NE(SettingsValue("TIFFLAV"), "Sample");
    }
  }
}

// The scroll messages are sent straight to the dialog, as a bar would send them to its parent, and
// the edit field and the bar are compared after each one.
TEST_F(FormatRasterDialogs, TheJpegQualityBarMovesAndShowsWhereItIs) {
  Set("JPGQ", "20");
  Destination("JPG", "PCX", 1);
  // The moves build on each other, starting from 20. A line is 1 and a page is 25: 20 to 21, back
  // to 20, then 45 and 20 again. The next page up would give -5 and stops at the minimum of 2, and
  // a thumb position of 400 stops at 255. The thumb value counts for the two SB_THUMB codes and is
  // 0 elsewhere.
  struct Move {
    WPARAM code;
    int thumb;
    int shown;
  } const moves[] = {
      {SB_LINEDOWN, 0, 21},      {SB_LINEUP, 0, 20},       {SB_PAGEDOWN, 0, 45},
      {SB_PAGEUP, 0, 20},        {SB_PAGEUP, 0, 2},        {SB_THUMBTRACK, 100, 100},
      {SB_THUMBPOSITION, 400, 255}, {SB_TOP, 0, 2},        {SB_BOTTOM, 0, 255},
  };
  DialogScript script;
  script.Then([&](HWND d) {
    HWND bar = GetDlgItem(d, kJpegQualityScroll);
    for (const Move& move : moves) {
      // As the bar control reports: the thumb in the high word, the control in lParam.
      SendMessage(d, WM_HSCROLL, move.code | (static_cast<WPARAM>(move.thumb) << 16),
                  static_cast<LPARAM>(static_cast<uint32_t>(bar)));
      EXPECT_EQ(Text(d, kJpegQualityEdit), std::to_string(move.shown)) << move.code;
      EXPECT_EQ(GetScrollPos(bar, SB_CTL), move.shown) << move.code;
    }
    // Typing leaves the bar where it is.
    TypeText(d, kJpegQualityEdit, "60");
    // The last move, SB_BOTTOM, left the bar at 255. OK stores the typed 60, so the edit field
    // decides the value and not the bar.
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 255);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Options("JPG"), 1);
  EXPECT_EQ(SettingsValue("JPGQ"), "60");
}

}  // namespace
}  // namespace krpls::dialogs
