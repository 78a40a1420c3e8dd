// The raster, vector and resize options and the application presets, driven on the
// headless backend; the keys are read after each dialog ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/applications.h"
#include "dialogs/modal.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/raster_options.h"
#include "dialogs/resize_options.h"
#include "dialogs/vector_options.h"
#include "engine/string_list.h"
#include "tests/dialogs/options_fixture.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::ChooseItem;
using testkit::DialogScript;
using testkit::ListItems;
using testkit::PressButton;
using testkit::SetChecked;
using testkit::TypeText;

// Each test sets the application state, seeds keys and queues steps in a DialogScript. Run then
// blocks until a step presses a button that ends the dialog, so values captured by reference are
// read only after it returns: 1 for OK, 0 for Cancel.
class RasterOptionsTest : public OptionsDialogTest {
 protected:
  // The destination options of a save to tag from a source of sourceKind.
  void Destination(const char* tag, int16_t sourceKind) {
    // Mode 2 makes the dialog work on the keys of destTag itself, such as PCXW. A test of another
    // mode has to set optionsMode again after this call.
    app_.optionsMode = 2;
    app_.destTag = tag;
    // The extension follows the kind so that the two agree: 1 is a raster source, PCX, and any
    // other value gives CGM, a vector one.
    app_.sourceExt = sourceKind == 1 ? "PCX" : "CGM";
    app_.sourceKind = sourceKind;
    app_.catalogues.destKind = engine::kFormatKindRaster;
  }
  int Run() { return RunModalDialog(frame_, RasterOptionsDlgProc, kRasterOptionsTemplate); }
};

// Only the save from a vector source to BMP drops Multiples. A raster source, a WPG destination or
// mode 0 is each enough to keep it.
TEST_F(RasterOptionsTest, UnitsOfferedByCaller) {
  struct Case {
    const char* label;
    int16_t mode;
    const char* tag;
    int16_t sourceKind;
    std::vector<std::string> units;
  } cases[] = {
      {"vector source to raster destination", 2, "BMP", 2, {"Inches", "Centimeters", "Pixels"}},
      {"raster source", 2, "BMP", 1, {"Inches", "Centimeters", "Pixels", "Multiples"}},
      {"WPG keeps multiples", 2, "WPG", 2, {"Inches", "Centimeters", "Pixels", "Multiples"}},
      {"the active view", 0, "TIF", 2, {"Inches", "Centimeters", "Pixels", "Multiples"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Destination(c.tag, c.sourceKind);
    // This replaces the 2 that Destination has just set, so the two statements cannot change
    // places.
    app_.optionsMode = c.mode;
    std::vector<std::string> shown;
    DialogScript script;
    script.Then([&](HWND d) {
      shown = ListItems(d, kRasterUnitsList);
      PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(shown, c.units);
  }
}

// The dialog shows dots per inch but the keys keep their exact pitch unless the user
// changes the resolution.
TEST_F(RasterOptionsTest, StoredPitchSurvivesCancelAndUntouchedOk) {
  // Dots per inch are 254000 divided by the stored pitch: 1270 gives exactly 200, and 847 gives
  // 299.88, shown as 300. The shown number loses precision: 999 appears as 255, and 255 converts
  // back to about 996. Storing the shown text on every OK would therefore alter a key the user
  // never touched.
  struct Case {
    const char* label;
    const char* pitch;
    const char* shown;
    bool ok;
    const char* typed;  // nullptr: untouched
    const char* after;
  } cases[] = {
      {"847 cancelled", "847", "300", false, nullptr, "847"},
      {"999 cancelled", "999", "255", false, nullptr, "999"},
      {"999 untouched OK", "999", "255", true, nullptr, "999"},
      {"847 untouched OK", "847", "300", true, nullptr, "847"},
      {"typed 200", "999", "255", true, "200", "1270"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Destination("PCX", 1);
    Set("PCXHR", c.pitch);
    Set("PCXVR", c.pitch);
    std::string shownH, shownV;
    DialogScript script;
    script.Then([&](HWND d) {
      shownH = Text(d, kRasterHorzRes);
      shownV = Text(d, kRasterVertRes);
      // Only the horizontal field is typed into, so the last case also proves that the two axes
      // are tracked apart: PCXHR becomes 254000 / 200 = 1270 while PCXVR stays 999.
      if (c.typed) TypeText(d, kRasterHorzRes, c.typed);
      PressButton(d, c.ok ? IDOK : IDCANCEL);
    });
    EXPECT_EQ(Run(), c.ok ? 1 : 0);
    EXPECT_EQ(shownH, c.shown);
    EXPECT_EQ(shownV, c.shown);
    EXPECT_EQ(Stored("PCXHR"), c.after);
    EXPECT_EQ(Stored("PCXVR"), c.pitch);
  }
}

// Going from inches to pixels multiplies each size by the resolution of its own axis: 2 inches at
// 300 dpi give 600, and 1.5 inches at 200 dpi give 300. The resolutions differ so that swapped
// axes would show.
TEST_F(RasterOptionsTest, PixelsDisableTheResolutionsAndConvertTheSize) {
  Destination("PCX", 1);
  Set("PCXW", "2");
  Set("PCXH", "1.5");
  Set("PCXHR", "847");   // 300 dpi
  Set("PCXVR", "1270");  // 200 dpi
  // The flags start opposite to the expected values, so the checks fail if the step never runs.
  bool enabledBefore = false, horzAfter = true, vertAfter = true;
  std::string width, height;
  DialogScript script;
  script.Then([&](HWND d) {
    enabledBefore = Enabled(d, kRasterHorzRes) && Enabled(d, kRasterVertRes);
    // Item 2 is Pixels. The fields are read right after the choice, so converting and disabling
    // must happen on the selection change, not on OK.
    ChooseItem(d, kRasterUnitsList, 2);
    horzAfter = Enabled(d, kRasterHorzRes);
    vertAfter = Enabled(d, kRasterVertRes);
    width = Text(d, kRasterWidth);
    height = Text(d, kRasterHeight);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(enabledBefore);
  EXPECT_FALSE(horzAfter);
  EXPECT_FALSE(vertAfter);
  EXPECT_EQ(width, "600");
  EXPECT_EQ(height, "300");
  // The key holds a code, RIR for pixels, and not the label from the list.
  EXPECT_EQ(Stored("PCXUNITS"), "RIR");
  EXPECT_EQ(Stored("PCXW"), "600");
  // The disabled resolutions were not changed by the user: their pitch stays.
  EXPECT_EQ(Stored("PCXHR"), "847");
}

// One key holds a single letter, G, B, or C for neither, so two checked boxes would have no value
// to store. Pressing black must clear the grey that the stored G had checked, and OK then stores
// B.
TEST_F(RasterOptionsTest, GrayscaleAndBlackExcludeEachOther) {
  struct Case {
    const char* label;
    bool gray, black;  // clicked in this order when set
    const char* cog;
  } cases[] = {
      {"grey", true, false, "G"},
      {"black after grey", true, true, "B"},
      {"neither", false, false, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Destination("PCX", 1);
    Set("PCXPCXCOG", "G");
    bool both = false;
    DialogScript script;
    script.Then([&](HWND d) {
      if (!c.gray) PressButton(d, kRasterGrayscale);  // uncheck the stored grey
      // A press toggles the box, so it is pressed only when unchecked; a second press would clear
      // the grey that G has already set.
      if (c.gray && !IsDlgButtonChecked(d, kRasterGrayscale)) PressButton(d, kRasterGrayscale);
      if (c.black) PressButton(d, kRasterBlack);
      both = IsDlgButtonChecked(d, kRasterGrayscale) && IsDlgButtonChecked(d, kRasterBlack);
      PressButton(d, IDOK);
    });
    EXPECT_EQ(Run(), 1);
    EXPECT_FALSE(both);
    EXPECT_EQ(Stored("PCXPCXCOG"), c.cog);
  }
}

// The dialog writes before any input: GIFA is 1 as soon as it opens. Cancel must therefore undo
// the dialog's own writes as well as the user's, and keys that were not set beforehand read back
// as empty.
TEST_F(RasterOptionsTest, OpeningStoresAspectOneAndCancelTakesEverythingBack) {
  Destination("GIF", 1);
  app_.destDescription = "CompuServe GIF";
  std::string caption;
  DialogScript script;
  script.Then([&](HWND d) {
    caption = GetWindowText(d);
    EXPECT_EQ(Stored("GIFA"), "1");
    TypeText(d, kRasterWidth, "5");
    SetChecked(d, kRasterSmoothing, true);
    PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(caption, "CompuServe GIF Raster Processing Options");
  EXPECT_EQ(Stored("GIFA"), "");
  EXPECT_EQ(Stored("GIFW"), "");
  // Smoothing belongs to a pair of formats, so its key joins the source tag PCX and the
  // destination tag GIF, while the width uses GIF alone.
  EXPECT_EQ(Stored("PCXGIFSMOOTH"), "");
}

// A rejected OK does not end the dialog, so the second step goes on in the same window. Both sizes
// are negative, yet only one message may appear. Run returns 1 because of the second OK, with 4
// and 3.
TEST_F(RasterOptionsTest, OutOfRangeKeepsTheDialogOpenWithOneMessage) {
  Destination("PCX", 1);
  // A remaining -1 means that the second step was never reached, which differs from 0, a first OK
  // that showed no message.
  int firstTry = -1;
  DialogScript script;
  script
      .Then([&](HWND d) {
        TypeText(d, kRasterWidth, "-1");
        TypeText(d, kRasterHeight, "-2");
        PressButton(d, IDOK);
      })
      .Then([&](HWND d) {
        firstTry = static_cast<int>(RecordedMessageBoxes().size());
        TypeText(d, kRasterWidth, "4");
        TypeText(d, kRasterHeight, "3");
        PressButton(d, IDOK);
      });
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(firstTry, 1);
  EXPECT_EQ(Stored("PCXW"), "4");
  EXPECT_EQ(Stored("PCXH"), "3");
}

// None of the four sub-dialog buttons nor Help may end the dialog; the final OK still does, with
// 1. The help list holds exactly one entry, so the other buttons must not ask for help.
TEST_F(RasterOptionsTest, SubDialogsNotBuiltAnswerCancelAndHelpIsAsked) {
  Destination("PCX", 1);
  DialogScript script;
  script.Then([&](HWND d) {
    for (int id : {kRasterContrastButton, kRasterReduceButton, kRasterRotateButton,
                   kRasterColorChangesButton})
      PressButton(d, id);
    PressButton(d, kHelpCommand);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(HelpAsked(), std::vector<uint32_t>{406});
}

// The mode decides what becomes of destTag: 0 turns it into ~~~, 5 into CLP, and 6 leaves WPG as
// it is. The source half of a pair key is the active document's TIF in the first two cases; with
// no document it comes from sourceExt, where pcx is found under PCX.
TEST_F(RasterOptionsTest, TheCallerChoosesThePrefixes) {
  struct Case {
    const char* label;
    int16_t mode;
    bool document;
    const char* prefix;  // of the keys written
    const char* pair;
  } cases[] = {
      {"the active view", 0, true, "~~~", "TIF~~~"},
      {"Copy As", 5, true, "CLP", "TIFCLP"},
      {"a DDE client keeps its prefix", 6, false, "WPG", "PCXWPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    app_.optionsMode = c.mode;
    // Set again for each case because the dialog writes the chosen prefix back into destTag.
    app_.destTag = "WPG";
    app_.sourceExt = "pcx";
    if (c.document) {
      ActivateDocument("TIF", 10, 10, 847);
    } else {
      // The document of the previous case would otherwise still be active and supply TIF as the
      // source tag.
      engine::SetActiveDocument(nullptr);
    }
    DialogScript script;
    script.Then([&](HWND d) {
      TypeText(d, kRasterWidth, "3");
      SetChecked(d, kRasterSmoothing, true);
      PressButton(d, IDOK);
    });
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(app_.destTag, c.prefix);
    EXPECT_EQ(Stored((std::string(c.prefix) + "W").c_str()), "3");
    EXPECT_EQ(Stored((std::string(c.pair) + "SMOOTH").c_str()), "ON");
  }
}

// The general names RASTER and VECTOR return 0 and the formats return 1, with tif recognised in
// lower case. A format can mix its own lists with shared ones: WPG has flavour list 12066 but the
// same scaling list, 12001, as RASTER.
TEST(FormatOptionsDescription, FormatsBringTheirOwnLists) {
  view::AppState app;
  view::SetAppState(&app);
  // All four calls fill this one description, so each group of checks must stay directly behind
  // its call.
  FormatOptionsDescription d{};
  EXPECT_EQ(DescribeFormatOptions("RASTER", &d), 0);
  EXPECT_EQ(d.kind, 1);
  EXPECT_EQ(d.scaling, 12001);
  EXPECT_EQ(d.flavourShown, 0);
  EXPECT_EQ(DescribeFormatOptions("VECTOR", &d), 0);
  EXPECT_EQ(d.curveShown, 12004);
  EXPECT_EQ(d.unitsValues, 12054);
  EXPECT_EQ(DescribeFormatOptions("tif", &d), 1);
  EXPECT_EQ(d.flavourValues, 13700);
  EXPECT_EQ(d.depth, 12017);
  EXPECT_EQ(DescribeFormatOptions("WPG", &d), 1);
  EXPECT_EQ(d.flavourValues, 12066);
  EXPECT_EQ(d.scaling, 12001);
  EXPECT_EQ(d.rotation.lowest, -359.99);
  // The global state points at a local variable, so it is cleared before that variable goes out of
  // scope.
  view::SetAppState(nullptr);
}

// --- Vector options ---

class VectorOptionsTest : public OptionsDialogTest {
 protected:
  int Run() { return RunModalDialog(frame_, VectorOptionsDlgProc, kVectorOptionsTemplate); }
};

// The sizes convert when the list selection changes: 25.4 / 2.54 = 10 and 5.08 / 2.54 = 2. OK then
// stores the new number together with the new unit code, so the two keys stay consistent.
TEST_F(VectorOptionsTest, CentimetresOpenAndInchesDivideBy254) {
  app_.optionsMode = 2;
  app_.destTag = "WMF";
  app_.sourceExt = "CGM";
  app_.catalogues.destKind = engine::kFormatKindVector;
  Set("WMFUNITS", "CM");
  Set("WMFW", "25.4");
  Set("WMFH", "5.08");
  std::string units, width, height;
  DialogScript script;
  script.Then([&](HWND d) {
    // CB_GETCURSEL yields an index, which is turned into its label so that the check does not
    // depend on the position in the list.
    units =
        ListItems(d, kVectorUnitsList)[SendDlgItemMessage(d, kVectorUnitsList, CB_GETCURSEL, 0, 0)];
    ChooseItem(d, kVectorUnitsList, 0);
    width = Text(d, kVectorWidth);
    height = Text(d, kVectorHeight);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(units, "Centimeters");
  EXPECT_EQ(width, "10");
  EXPECT_EQ(height, "2");
  EXPECT_EQ(Stored("WMFUNITS"), "IN");
  EXPECT_EQ(Stored("WMFW"), "10");
}

// With a raster source and WMFRVFORCE set to R, the curve list and its label are gone from the
// dialog rather than disabled, while the flavour list stays.
TEST_F(VectorOptionsTest, ARasterDescriptionLosesTheCurveControl) {
  app_.optionsMode = 2;
  app_.destTag = "WMF";
  app_.sourceExt = "PCX";
  app_.sourceKind = 1;
  app_.catalogues.destKind = engine::kFormatKindMetafile;
  Set("WMFRVFORCE", "R");
  bool curve = true, label = true, flavour = false;
  DialogScript script;
  script.Then([&](HWND d) {
    curve = Exists(d, kVectorCurveList);
    label = Exists(d, kVectorCurveLabel);
    flavour = Exists(d, kVectorFlavourList);
    PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(curve);
  EXPECT_FALSE(label);
  EXPECT_TRUE(flavour);
}

// Replacing destTag TIF with ~~~ outlasts even Cancel; only the keys are rolled back. One press
// unchecks the grey that the stored G had set, so OK stores C and Cancel leaves G.
TEST_F(VectorOptionsTest, OtherModesUseTheViewPrefixAndGreyOffStoresColour) {
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    app_.optionsMode = 0;
    app_.destTag = "TIF";
    app_.sourceExt = "CGM";
    Set("CGM~~~COG", "G");
    DialogScript script;
    script.Then([&](HWND d) {
      PressButton(d, kVectorGrayscale);
      PressButton(d, ok ? IDOK : IDCANCEL);
    });
    EXPECT_EQ(Run(), ok ? 1 : 0);
    EXPECT_EQ(app_.destTag, "~~~");
    EXPECT_EQ(Stored("CGM~~~COG"), ok ? "C" : "G");
  }
}

// --- Resize options ---

class ResizeOptionsTest : public OptionsDialogTest {
 protected:
  // The resize dialog edits a view's tag list handed to it by the caller, so the fixture owns one
  // per test. It is created after the base is set up and destroyed before the base is torn down.
  void SetUp() override {
    OptionsDialogTest::SetUp();
    view_ = core::CreateTagList();
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    (void)core::DestroyTagList(view_);
    OptionsDialogTest::TearDown();
  }
  int Run() { return RunResizeOptionsDialog(frame_, view_); }
  // An absent key and an empty value both come back as an empty string, so a comparison with ""
  // cannot tell them apart.
  std::string ViewKey(const char* key) const {
    const char* value = core::GetTag(view_, key);
    return value ? value : "";
  }
  core::TagList* view_ = nullptr;
};

// While the ratio is kept, each size field recalculates the other from the 640 by 480 picture:
// width 320 gives height 240, and height 480 then gives width 640. The sizes open in pixels, so
// the resolutions are shown but disabled.
TEST_F(ResizeOptionsTest, OpensOnThePictureWithMaintainAspectRatio) {
  ActivateDocument("PCX", 640, 480, 847);
  std::string scaling, width, height, aspect, horz, vert;
  bool aspectOn = true, horzOn = true, vertOn = true;
  std::string typedHeight, typedBackWidth;
  DialogScript script;
  script.Then([&](HWND d) {
    HWND list = GetDlgItem(d, kRasterScalingList);
    scaling = ListItems(d, kRasterScalingList)[SendMessage(list, CB_GETCURSEL, 0, 0)];
    width = Text(d, kRasterWidth);
    height = Text(d, kRasterHeight);
    aspect = Text(d, kRasterAspect);
    aspectOn = Enabled(d, kRasterAspect);
    horz = Text(d, kRasterHorzRes);
    vert = Text(d, kRasterVertRes);
    horzOn = Enabled(d, kRasterHorzRes);
    vertOn = Enabled(d, kRasterVertRes);
    TypeText(d, kRasterWidth, "320");
    typedHeight = Text(d, kRasterHeight);
    TypeText(d, kRasterHeight, "480");
    typedBackWidth = Text(d, kRasterWidth);
    PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(scaling, "Maintain Aspect Ratio");
  EXPECT_EQ(width, "640");
  EXPECT_EQ(height, "480");
  EXPECT_EQ(aspect, "");
  EXPECT_FALSE(aspectOn);
  EXPECT_EQ(horz, "300");
  EXPECT_EQ(vert, "300");
  EXPECT_FALSE(horzOn);
  EXPECT_FALSE(vertOn);
  EXPECT_EQ(typedHeight, "240");
  EXPECT_EQ(typedBackWidth, "640");
}

// The headless display is 1024 by 768, and both pictures have its 4:3 shape. Pitch 2540 means
// 254000 / 2540 = 100 dpi, so in inches the same display reads 10.24 by 7.68.
TEST_F(ResizeOptionsTest, FitsToTheDisplay) {
  struct Case {
    const char* label;
    int32_t width, height;
    uint16_t pitch;
    bool inches;
    int scaling;
    const char* shownWidth;
    const char* shownHeight;
  } cases[] = {
      {"fit in display, pixels", 640, 480, 847, false, kFitInDisplay, "1024", "768"},
      {"fit in display width, inches", 400, 300, 2540, true, kFitInDisplayWidth, "10.24", "7.68"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ActivateDocument("PCX", c.width, c.height, c.pitch);
    std::string width, height;
    DialogScript script;
    script.Then([&](HWND d) {
      // The units are chosen first, so the fitted size is worked out and shown in inches instead
      // of the pixels the dialog opens with.
      if (c.inches) ChooseItem(d, kRasterUnitsList, 0);
      ChooseItem(d, kRasterScalingList, c.scaling);
      width = Text(d, kRasterWidth);
      height = Text(d, kRasterHeight);
      PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(width, c.shownWidth);
    EXPECT_EQ(height, c.shownHeight);
  }
}

// Cancel has to restore values, leave no added keys such as units and scaling, and put back the
// links between the lists: the parent pointer and the absence of overrides.
TEST_F(ResizeOptionsTest, CancelLeavesTheViewsKeys) {
  ActivateDocument("PCX", 640, 480, 999);
  ASSERT_EQ(core::SetTag(view_, "~~~W", "5"), 0);
  ASSERT_EQ(core::SetTag(view_, "~~~HR", "999"), 0);
  core::TagList* documentOptions = core::CreateTagList();
  view_->parent = documentOptions;  // a view's list overrides its document's
  DialogScript script;
  script.Then([&](HWND d) {
    TypeText(d, kRasterWidth, "100");
    PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ViewKey("~~~W"), "5");
  EXPECT_EQ(ViewKey("~~~HR"), "999");
  EXPECT_EQ(ViewKey("~~~UNITS"), "");
  EXPECT_EQ(ViewKey("~~~SCALING"), "");
  EXPECT_EQ(core::GetTagOverrideList(settings_), nullptr);
  EXPECT_EQ(core::GetTagOverrideList(view_), nullptr);
  EXPECT_EQ(view_->parent, documentOptions);
  // The link is cut before the parent list is destroyed, because TearDown still has to destroy
  // view_, which would otherwise point at a freed list.
  view_->parent = nullptr;
  (void)core::DestroyTagList(documentOptions);
}

TEST_F(ResizeOptionsTest, OkWritesTheEnabledSizeAndKeepsAnUntouchedPitch) {
  ActivateDocument("PCX", 640, 480, 999);
  ASSERT_EQ(core::SetTag(view_, "~~~W", "5"), 0);
  DialogScript script;
  script.Then([&](HWND d) {
    ChooseItem(d, kRasterUnitsList, 0);  // inches: the resolutions are enabled
    // Fit in Height leaves only the height open for typing, so OK writes 2 to ~~~H and the seeded
    // width of 5 survives.
    ChooseItem(d, kRasterScalingList, kFitInHeight);
    TypeText(d, kRasterHeight, "2");
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ViewKey("~~~W"), "5");  // its field was disabled
  EXPECT_EQ(ViewKey("~~~H"), "2");
  // The view had no resolution key before, so 999 is the document's pitch stored exactly.
  // Converting the rounded dpi back would have given about 996.
  EXPECT_EQ(ViewKey("~~~HR"), "999");
  EXPECT_EQ(ViewKey("~~~VR"), "999");
  EXPECT_EQ(ViewKey("~~~UNITS"), "IN");
  EXPECT_EQ(ViewKey("~~~SCALING"), "Fit in Height");
  EXPECT_EQ(core::GetTagOverrideList(view_), nullptr);
}

// --- Application presets ---

class ApplicationsTest : public OptionsDialogTest {
 protected:
  int Run() { return RunModalDialog(frame_, ApplicationsDlgProc, kApplicationsTemplate); }
  static int IndexOf(const std::vector<std::string>& items, const std::string& name) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
};

// A raster source keeps the choice under keys that start with R, and the preset also writes the
// flavour and type keys of TIF.
TEST_F(ApplicationsTest, APresetSetsTheTypeTheFlavourAndItsTiffType) {
  app_.sourceExt = "PCX";
  DialogScript script;
  script.Then([&](HWND d) {
    std::vector<std::string> items = ListItems(d, kApplicationsList);
    EXPECT_EQ(items.size(), 23u);
    ChooseItem(d, kApplicationsList, IndexOf(items, "PageMaker 4.0, Aldus (Macintosh)"));
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Stored("RDESTTYPE"), "TIF");
  EXPECT_EQ(Stored("TIFFLAV"), "Pagemaker");
  EXPECT_EQ(Stored("RAPPTYPE"), "PageMaker 4.0, Aldus (Macintosh)");
  // Lists 13700 and 13800 run in parallel: the position of a name in the first selects the type in
  // the second. The preset picked is PageMaker 4.0, but the expected type sits at the position of
  // the 3.0 Windows entry.
  int32_t first = engine::FindInStringList(13700, "PageMaker 3.0, Aldus (Windows)");
  // A name that is not found must stop the test here, before the index is used and the returned
  // pointer dereferenced.
  ASSERT_GE(first, 0);
  EXPECT_EQ(Stored("TIFTYPE"), std::string(*engine::GetStringListItem(13800, first)));
  EXPECT_EQ(core::GetTagOverrideList(settings_), nullptr);
}

TEST_F(ApplicationsTest, CancelLeavesTheSettings) {
  app_.sourceExt = "PCX";
  Set("RDESTTYPE", "BMP");
  Set("RAPPTYPE", "PC Paintbrush, ZSoft");
  Set("TIFFLAV", "CMYK");
  int selected = -1;
  DialogScript script;
  script.Then([&](HWND d) {
    selected = static_cast<int>(SendDlgItemMessage(d, kApplicationsList, LB_GETCURSEL, 0, 0));
    ChooseItem(d, kApplicationsList, 0);
    PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(selected, 10);  // the remembered preset
  EXPECT_EQ(Stored("RDESTTYPE"), "BMP");
  EXPECT_EQ(Stored("RAPPTYPE"), "PC Paintbrush, ZSoft");
  EXPECT_EQ(Stored("TIFFLAV"), "CMYK");
  EXPECT_EQ(Stored("TIFTYPE"), "");
}

// Metafile and vector sources share a count of 24 entries against 23 for raster. An unknown
// remembered name must select item 0, not leave the list without a selection.
TEST_F(ApplicationsTest, TheSourceChoosesTheListAndAnUnknownNameTheFirstItem) {
  struct Case {
    const char* label;
    const char* sourceExt;
    size_t count;
  } cases[] = {
      {"metafile source", "WMF", 24}, {"vector source", "CGM", 24}, {"raster source", "PCX", 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    app_.sourceExt = c.sourceExt;
    // Both keys get the unknown name, so it does not matter which of the two a case reads.
    Set("RAPPTYPE", "No Such Program");
    Set("VAPPTYPE", "No Such Program");
    size_t count = 0;
    int selected = -1;
    DialogScript script;
    script.Then([&](HWND d) {
      count = ListItems(d, kApplicationsList).size();
      selected = static_cast<int>(SendDlgItemMessage(d, kApplicationsList, LB_GETCURSEL, 0, 0));
      PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(selected, 0);
  }
}

// Preset names match regardless of case. This one writes a pair key made from the source tag and
// WPG, and also WPG's own flavour key; an unknown name returns 0.
TEST_F(ApplicationsTest, WildcardKeysTakeTheSourceTagAsTyped) {
  app_.sourceExt = "pcx";
  EXPECT_EQ(ApplyApplicationPreset("wordperfect 5.1, wordperfect", 1), 1);
  EXPECT_EQ(Stored("PCXWPGCPROC"), "SNAP");
  EXPECT_EQ(Stored("WPGFLAV"), "WPDOS");
  EXPECT_EQ(ApplyApplicationPreset("Nothing", 1), 0);
}

}  // namespace
}  // namespace krpls::dialogs
