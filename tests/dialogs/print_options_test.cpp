/*
 * Drives the Print Options dialog through scripted steps and checks its fields, message boxes,
 * beeps and cursors while it is open and the settings it leaves behind. A test seeds the settings,
 * the fixture makes a printer view the active one, and the dialog then runs modally while the
 * script's steps receive whichever dialog is in front. The dialog returns 1 for OK and 0 for
 * Cancel, and the stored keys are read after that. Placements are stored in inches whatever unit
 * the fields show, so most checks compare rounded field text with the finer stored value. Two
 * tests near the end call the layout and cursor functions directly, without opening the dialog.
 */
#include "dialogs/print_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/rotation_options.h"
#include "dialogs/tone_dialog.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/speaker.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "tests/dialogs/options_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/preview_kit.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::DialogScript;
using testkit::PressButton;

// A 400 x 200 picture at 300 dots per inch (4 x 2 inches when printed at its size) on
// the printer stand-in: 8.5 x 11 inches at 150 dots per inch unless a test says otherwise.
class PrintOptions : public OptionsDialogTest {
 protected:
  void SetUp() override {
    OptionsDialogTest::SetUp();
    ActivateDocument("PCX", 400, 200, 847);
  }
  // The active view goes first because it points at view_, which in turn reaches printer_ and the
  // device context deleted next. The printer mode is global, so it is put back to its default to
  // keep a landscape page out of the next test.
  void TearDown() override {
    view::SetActiveView(nullptr);
    if (dc_ != HDC{}) DeleteDC(dc_);
    SetPrinterMode(PrinterMode{});
    OptionsDialogTest::TearDown();
  }
  // The fixture's printer view made the active one.
  void ActivatePrinterView() {
    // The device context is made on first use and kept for later runs in the same test. A test
    // that changes the printer mode has to delete it and clear dc_, or this line keeps the one
    // made under the earlier mode.
    if (dc_ == HDC{}) dc_ = CreateDC("PSCRIPT", "Printer", "LPT1:", nullptr);
    printer_ = view::PrinterRecord{frame_, dc_};
    view_.kind = view::kViewPrinter;
    // The view keeps a pointer to printer_, which is why the record is a member and not a local of
    // this method.
    view_.printer = &printer_;
    view::SetActiveView(&view_);
  }
  // Runs the dialog on a printer view with the steps given; its result.
  int Run(std::vector<DialogScript::Step> steps) {
    // Each step becomes one entry of the script and gets the dialog that is in front when its turn
    // comes, so a step after a button that opens a sub-dialog is handed that sub-dialog. No image
    // view is passed, since these tests look at numbers and not at the preview.
    ActivatePrinterView();
    DialogScript script;
    for (auto& step : steps) script.Then(std::move(step));
    return RunPrintOptionsDialog(frame_, nullptr);
  }
  // Runs the dialog (its script set up already) on a printer view of a shown picture,
  // then lets the picture go; its result.
  int RunOnShownImage(testkit::ShownImage& image) {
    // The caller must have built its DialogScript before this call, because the dialog runs to its
    // end inside it.
    ActivatePrinterView();
    const int result = RunPrintOptionsDialog(frame_, image.view());
    // The view and the engine still refer to the caller's picture here. They are cleared before
    // returning because the picture is a local of the test and is destroyed soon after; pointers
    // left behind would dangle into the next loop pass or TearDown.
    view::SetActiveView(nullptr);
    view_.document = nullptr;
    view_.stageList = nullptr;
    engine::SetActiveDocument(nullptr);
    return result;
  }
  // A picture placed in inches with its proportions kept.
  void Place(const char* width, const char* height, const char* left, const char* top) {
    // The values are inches as text, whatever ~~~UNITS says. With ~~~A at 1 the dialog opens with
    // the proportions kept; a test that wants a distorted picture clears that key afterwards.
    Set("~~~W", width);
    Set("~~~H", height);
    Set("~~~A", "1");
    Set("PRTLEFT", left);
    Set("PRTTOP", top);
  }
  static std::string Field(HWND dialog, int id) { return GetDlgItemText(dialog, id, 32); }
  // atof gives 0 for a missing key as well as for a stored zero, so a test expecting zero should
  // compare the text from Stored instead, as the check of PRTLEFT in the first test does.
  double StoredReal(const char* key) const { return std::atof(Stored(key).c_str()); }
  // Where a point of the page control is on the screen.
  static POINT OnPage(HWND dialog, int x, int y) {
    // Takes client coordinates of the portrait page control and returns screen coordinates, the
    // kind that both InjectMouse and HitTestPrintImage are given here. It does not serve the
    // landscape page, which is a separate control.
    POINT p{x, y};
    ClientToScreen(GetDlgItem(dialog, kPoPortraitPage), &p);
    return p;
  }
  static RECT PageClient(HWND dialog) {
    RECT r{};
    GetClientRect(GetDlgItem(dialog, kPoPortraitPage), &r);
    return r;
  }

  // Empty until ActivatePrinterView makes it; TearDown and the first test rely on that to tell
  // whether there is anything to delete.
  HDC dc_{};
  view::PrinterRecord printer_{};
  view::View view_{};
};

// The picture is fitted to the paper less its margins. On 8.5 x 11 paper a quarter inch off each
// side leaves 8 x 10.5, so the 2:1 picture becomes 8 x 4 and its top is (10.5 - 4) / 2 = 3.25.
// Without margins it is 8.5 x 4.25 with its top at 3.375, and on landscape paper 10.5 x 5.25 with
// its top at 1.375.
TEST_F(PrintOptions, ThePageIsThePrintableAreaAndAnUnplacedPictureOpensCentred) {
  struct Case {
    const char* name;
    const char* margins;
    int pageWidth, pageHeight;  // printer pixels at 150 dpi
    const char* caption;
    int pageShown;
    double width, top;  // inches stored on OK; the picture keeps its 2:1 and is centred
  } const cases[] = {
      {"quarter-inch margins", nullptr, 1275, 1650, "Portrait mode -  8.5 x 11", kPoPortraitPage, 8,
       3.25},
      {"margins off (any case)", "off", 1275, 1650, "Portrait mode -  8.5 x 11", kPoPortraitPage,
       8.5, 3.375},
      {"landscape paper", nullptr, 1650, 1275, "Landscape mode -  11 x 8.5", kPoLandscapePage, 10.5,
       1.375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("MARGINS", c.margins);
    // The OK of the previous case stored a placement, so all four keys are cleared again;
    // otherwise the dialog would open with that placement instead of fitting the picture.
    Set("~~~W", nullptr);
    Set("~~~H", nullptr);
    Set("PRTLEFT", nullptr);
    Set("PRTTOP", nullptr);
    PrinterMode mode;
    mode.pageWidth = c.pageWidth;
    mode.pageHeight = c.pageHeight;
    SetPrinterMode(mode);
    // Forces ActivatePrinterView to make a new device context, so that the page size just set is
    // the one the dialog meets.
    if (dc_ != HDC{}) DeleteDC(dc_);
    dc_ = HDC{};
    std::string caption;
    bool shown = false, otherHidden = false;
    // Visibility is read inside the step, because the controls no longer exist once the dialog has
    // returned.
    EXPECT_EQ(Run({[&](HWND d) {
                caption = Field(d, kPoCaptionLine);
                shown = IsWindowVisible(GetDlgItem(d, c.pageShown));
                otherHidden = !IsWindowVisible(GetDlgItem(
                    d, c.pageShown == kPoPortraitPage ? kPoLandscapePage : kPoPortraitPage));
                PressButton(d, IDOK);
              }}),
              1);
    EXPECT_EQ(caption, c.caption);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(otherHidden);
    EXPECT_DOUBLE_EQ(StoredReal("~~~W"), c.width);
    EXPECT_DOUBLE_EQ(StoredReal("~~~H"), c.width / 2);
    // Compared as text so that a key that was never written, which reads as an empty string, fails
    // the check.
    EXPECT_EQ(Stored("PRTLEFT"), "0");
    EXPECT_DOUBLE_EQ(StoredReal("PRTTOP"), c.top);
    EXPECT_EQ(Stored("~~~A"), "1");
  }
}

// The stored value keeps the typed precision while the field is rounded to a tenth. In centimetres
// 1 inch is 2.54 and shows as 2.5; the typed 3.81 is stored as 3.81 / 2.54 = 1.5 inches and shows
// as 3.8 when reopened. In pixels 1.5 inches is 1.5 x 300 = 450.
TEST_F(PrintOptions, APositionTypedInAnyUnitIsStoredInInchesAndReopensInItsPlace) {
  struct Case {
    const char* units;
    const char* shownAtOne;  // PRTLEFT 1 inch shown in these units
    const char* typed;
    const char* reopened;
  } const cases[] = {
      {"IN", "1", "1.5", "1.5"},
      {"CM", "2.5", "3.81", "3.8"},
      {"RIR", "300", "450", "450"},  // pixels of the 300 dpi source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    Set("~~~UNITS", c.units);
    Place("4", "2", "1", "1");
    std::string shown;
    EXPECT_EQ(Run({[&](HWND d) {
                shown = Field(d, kPoLeftEdit);
                testkit::TypeText(d, kPoLeftEdit, c.typed);
                PressButton(d, IDOK);
              }}),
              1);
    EXPECT_EQ(shown, c.shownAtOne);
    EXPECT_NEAR(StoredReal("PRTLEFT"), 1.5, 1e-9);
    // The three values not typed must survive the trip through the chosen unit. If they were read
    // back from their rounded fields, the top in centimetres would come out as 2.5 / 2.54 = 0.984
    // inches instead of 1.
    EXPECT_NEAR(StoredReal("PRTTOP"), 1, 1e-9);
    EXPECT_NEAR(StoredReal("~~~W"), 4, 1e-9);
    EXPECT_NEAR(StoredReal("~~~H"), 2, 1e-9);
    EXPECT_EQ(Stored("~~~UNITS"), c.units);
    std::string again;
    EXPECT_EQ(Run({[&](HWND d) {
                again = Field(d, kPoLeftEdit);
                PressButton(d, IDCANCEL);
              }}),
              0);
    EXPECT_EQ(again, c.reopened);
  }
}

// The field shows 26.7, which is more than the 26.67 cm available. A check against the rounded
// text would refuse a picture the dialog itself had fitted, so OK must go through without a
// message and store exactly 10.5 inches.
TEST_F(PrintOptions, APictureFillingThePageInCentimetresPassesItsRangeCheck) {
  ActivateDocument("PCX", 200, 400, 847);  // tall: the printable height of 26.67 cm drives
  Set("~~~UNITS", "CM");
  std::string height;
  EXPECT_EQ(Run({[&](HWND d) {
              height = Field(d, kPoHeightEdit);
              PressButton(d, IDOK);
            }}),
            1);
  EXPECT_EQ(height, "26.7");
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  EXPECT_NEAR(StoredReal("~~~H"), 10.5, 1e-9);
}

// Item 2 of the units list is pixels of the source and item 0 is inches. At 300 dots per inch 1.5,
// 2.5 and 4 inches become 450, 750 and 1200, and the caption's paper size turns from 8.5 x 11 into
// 2550 x 3300. Going back must give the first numbers again, with no drift from the conversion.
TEST_F(PrintOptions, SwitchingToPixelsAndBackKeepsThePicturesPlace) {
  Place("4", "2", "1.5", "2.5");
  std::vector<std::string> seen;
  const auto look = [&](HWND d) {
    for (int id : {kPoLeftEdit, kPoTopEdit, kPoWidthEdit, kPoCaptionLine})
      seen.push_back(Field(d, id));
  };
  EXPECT_EQ(Run({[&](HWND d) {
                   SetFocus(GetDlgItem(d, kPoUnitsCombo));
                   testkit::ChooseItem(d, kPoUnitsCombo, 2);
                   look(d);
                 },
                 [&](HWND d) {
                   testkit::ChooseItem(d, kPoUnitsCombo, 0);
                   look(d);
                   PressButton(d, IDOK);
                 }}),
            1);
  const std::vector<std::string> expected = {"450", "750", "1200", "Portrait mode -  2550 x 3300",
                                             "1.5", "2.5", "4",    "Portrait mode -  8.5 x 11"};
  EXPECT_EQ(seen, expected);
  EXPECT_NEAR(StoredReal("PRTLEFT"), 1.5, 1e-9);
  EXPECT_NEAR(StoredReal("PRTTOP"), 2.5, 1e-9);
  EXPECT_EQ(Stored("~~~UNITS"), "IN");
}

TEST_F(PrintOptions, ATypedSizeKeepsTheAspectAndOneLeavingThePageShrinksBoth) {
  Place("4", "2", "1", "1");
  // Beeps are recorded globally, so the list is emptied first for the count of one below to belong
  // to this test.
  ResetRecordedBeeps();
  std::vector<std::string> seen;
  EXPECT_EQ(Run({[&](HWND d) {
              // The height follows the width at 2:1, giving 3. A height of 20 would then need a
              // width of 40, but with the left edge at 1 only 7 of the 8 inches remain, so the
              // size becomes 7 x 3.5 with one beep. That is why the field just typed in also
              // changes.
              testkit::TypeText(d, kPoWidthEdit, "6");
              seen.push_back(Field(d, kPoHeightEdit));
              testkit::TypeText(d, kPoHeightEdit, "20");  // 9.5 inches are left below
              seen.push_back(Field(d, kPoWidthEdit));
              seen.push_back(Field(d, kPoHeightEdit));
              // From here the two sizes are independent: a width of 5 leaves the height at 3.5.
              testkit::SetChecked(d, kPoDistort, true);
              testkit::TypeText(d, kPoWidthEdit, "5");
              seen.push_back(Field(d, kPoHeightEdit));
              // An emptied field changes nothing and shows the value again when left.
              SetFocus(GetDlgItem(d, kPoWidthEdit));
              // First an empty field, then the unfinished number 0. is tried. Neither may replace
              // the width, so leaving the field brings back the 5 and OK stores it.
              testkit::TypeText(d, kPoWidthEdit, "");
              testkit::TypeText(d, kPoWidthEdit, "0.");
              SetFocus(GetDlgItem(d, IDOK));
              seen.push_back(Field(d, kPoWidthEdit));
              PressButton(d, IDOK);
            }}),
            1);
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "7", "3.5", "3.5", "5"}));
  ASSERT_EQ(RecordedBeeps().size(), 1u);
  EXPECT_EQ(RecordedBeeps()[0].frequency, 1000);
  EXPECT_EQ(RecordedBeeps()[0].duration, 100);
  EXPECT_NEAR(StoredReal("~~~W"), 5, 1e-9);
  EXPECT_NEAR(StoredReal("~~~H"), 3.5, 1e-9);
  EXPECT_EQ(Stored("PRTDISTORT"), "ON");
  // A distorted picture leaves the kept-aspect key empty, which together with both sizes is how a
  // later opening recognises the distortion.
  EXPECT_EQ(Stored("~~~A"), "");
}

// Dragging this corner holds the opposite one still: the right edge at 2 + 4 = 6 inches and the
// bottom at 2 + 2 = 4. The new left is therefore 6 less the width and the new top 4 less half the
// width. The second drag goes far past the right edge and must stop at a width of 0.1.
TEST_F(PrintOptions, TheTopLeftHandleDraggedRightNarrowsThePictureDownToOneStep) {
  Place("4", "2", "2", "2");
  std::vector<std::string> seen;
  HCURSOR during{};
  int stepsMoved = 0;
  POINT far{};
  EXPECT_EQ(
      Run({[&](HWND d) {
             const RECT page = PageClient(d);
             const RECT r = ComputePrintPictureRect(page.right, page.bottom, 8, 10.5, 2, 2, 4, 2);
             const POINT at = OnPage(d, r.left, r.top);
             EXPECT_EQ(HitTestPrintImage(d, 8, 10.5, GetDlgItem(d, kPoPortraitPage), at),
                       kPoHitTopLeft);
             // The expected drag scale spreads the control's width over 85 steps of 0.1 inch, the
             // 8.5 inches of the paper. The cast drops any part of a step, as a drag moves the
             // picture by whole steps only.
             const double pixelsPerStep = page.right / 85.0;
             stepsMoved = static_cast<int>(20 / pixelsPerStep);
             InjectMouse(WM_LBUTTONDOWN, at.x, at.y);
             InjectMouse(WM_MOUSEMOVE, at.x + 20, at.y);
           },
           [&](HWND) {
             // The cursor is read between the move and the release, while the drag is still going
             // on. The button is released at the pointer's current position so that the release
             // itself adds no movement.
             during = GetCursor();
             POINT now{};
             GetCursorPos(&now);
             InjectMouse(WM_LBUTTONUP, now.x, now.y);
           },
           [&](HWND d) {
             for (int id : {kPoLeftEdit, kPoWidthEdit, kPoHeightEdit, kPoTopEdit})
               seen.push_back(Field(d, id));
             // The handle has moved with the left and top edges.
             const RECT page = PageClient(d);
             // Recomputes where the corner should be after the first drag. Finding the handle
             // there shows that hit testing follows the new placement, and the same point starts
             // the second drag.
             const double width = 4 - stepsMoved * 0.1;
             const RECT r = ComputePrintPictureRect(page.right, page.bottom, 8, 10.5, 6 - width,
                                                    4 - width / 2, width, width / 2);
             const POINT at = OnPage(d, r.left, r.top);
             EXPECT_EQ(HitTestPrintImage(d, 8, 10.5, GetDlgItem(d, kPoPortraitPage), at),
                       kPoHitTopLeft);
             InjectMouse(WM_LBUTTONDOWN, at.x, at.y);
             // Only the target is set here. The move waits for the next step so that the button
             // press has been handled and the mouse captured before the pointer goes 500 pixels to
             // the right.
             far = POINT{at.x + 500, at.y};
           },
           [&](HWND) {  // captured now: the pointer may leave the dialog
             InjectMouse(WM_MOUSEMOVE, far.x, far.y);
             InjectMouse(WM_LBUTTONUP, far.x, far.y);
           },
           [&](HWND d) {
             for (int id : {kPoLeftEdit, kPoWidthEdit, kPoHeightEdit, kPoTopEdit})
               seen.push_back(Field(d, id));
             PressButton(d, IDOK);
           }}),
      1);
  ASSERT_GT(stepsMoved, 0);
  EXPECT_EQ(during, LoadCursor(HINSTANCE{}, IDC_SIZENWSE));
  // The right and bottom edges stay; the height follows the width by the aspect.
  const double width = 4 - stepsMoved * 0.1;
  // The first four texts belong to the first drag and depend on the size of the page control, so
  // they are computed from the steps moved. The last four belong to the second drag, which ends at
  // the smallest width, and are fixed: the left edge is 6 - 0.1 = 5.9.
  const std::vector<std::string> expected = {
      view::FormatReal(view::RoundToStep(2 + stepsMoved * 0.1, 0.1)),
      view::FormatReal(view::RoundToStep(width, 0.1)),
      view::FormatReal(view::RoundToStep(width / 2, 0.1)),
      view::FormatReal(view::RoundToStep(4 - width / 2, 0.1)),
      "5.9",
      "0.1",
      "0.1",
      "3.9"};
  EXPECT_EQ(seen, expected);
  EXPECT_NEAR(StoredReal("~~~W"), 0.1, 1e-9);
  EXPECT_NEAR(StoredReal("PRTLEFT"), 5.9, 1e-9);
}

// The reach of 4 pixels is inclusive: a point 4 left of the corner is a hit and one 5 left is not.
// Beyond the handles, a point within the rectangle counts as inside and one just outside it, such
// as 1 right of the edge and 6 below the middle, counts as nothing.
TEST_F(PrintOptions, HandlesAreFoundWithinFourPixelsCornersFirst) {
  Place("4", "2", "2", "2");
  std::vector<int> found;
  RECT r{};
  EXPECT_EQ(Run({[&](HWND d) {
              const RECT page = PageClient(d);
              r = ComputePrintPictureRect(page.right, page.bottom, 8, 10.5, 2, 2, 4, 2);
              const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
              const POINT points[] = {
                  {r.left - 4, r.top + 4}, {r.right + 4, r.top},    {r.left, r.bottom - 4},
                  {r.right, r.bottom + 4}, {midX + 4, r.top},       {midX, r.bottom},
                  {r.left, midY},          {r.right - 4, midY - 4}, {r.left + 6, r.top + 6},
                  {r.left - 5, r.top},     {r.right + 1, midY + 6}};
              for (const POINT& p : points)
                found.push_back(HitTestPrintImage(d, 8, 10.5, GetDlgItem(d, kPoPortraitPage),
                                                  OnPage(d, p.x, p.y)));
              // Help is asked for while the dialog is open and must not close it, since Cancel
              // still follows; the context it passed is checked at the end.
              PressButton(d, kHelpCommand);
              PressButton(d, IDCANCEL);
            }}),
            0);
  // With a height of at least 21 the point 6 below the middle is more than 4 pixels from the
  // bottom corner, so the last expected miss cannot be caught by that handle.
  ASSERT_GT(r.bottom - r.top, 20);  // room between the handles
  EXPECT_EQ(found, (std::vector<int>{kPoHitTopLeft, kPoHitTopRight, kPoHitBottomLeft,
                                     kPoHitBottomRight, kPoHitTop, kPoHitBottom, kPoHitLeft,
                                     kPoHitRight, kPoHitInside, kPoHitNone, kPoHitNone}));
  EXPECT_EQ(HelpAsked(), (std::vector<uint32_t>{kPoHelpContext}));
}

// Repeats run on the test clock, so the time a button is held is exact. One press moves a value by
// 0.1: the top goes from 1 to 1.1 and the width from 4 to 3.9. The height follows as 1.95, which
// the field shows as 2.
TEST_F(PrintOptions, SpinButtonsStepAndRepeatWhileHeld) {
  Place("4", "2", "1", "1");
  UseTestClock(true);
  std::vector<std::string> seen;
  EXPECT_EQ(Run({[&](HWND d) {
                   SetFocus(GetDlgItem(d, kPoTopUp));  // as the click does
                   PressButton(d, kPoTopUp);
                   PressButton(d, kPoWidthDown);
                   for (int id : {kPoTopEdit, kPoWidthEdit, kPoHeightEdit})
                     seen.push_back(Field(d, id));
                   RECT r{};
                   GetClientRect(GetDlgItem(d, kPoLeftUp), &r);
                   POINT at{r.right / 2, r.bottom / 2};
                   ClientToScreen(GetDlgItem(d, kPoLeftUp), &at);
                   InjectMouse(WM_LBUTTONDOWN, at.x, at.y);
                 },
                 [&](HWND) { AdvanceTestClock(100); }, [&](HWND) { AdvanceTestClock(100); },
                 [&](HWND d) {
                   seen.push_back(Field(d, kPoLeftEdit));
                   RECT r{};
                   GetClientRect(GetDlgItem(d, kPoLeftUp), &r);
                   POINT at{r.right / 2, r.bottom / 2};
                   ClientToScreen(GetDlgItem(d, kPoLeftUp), &at);
                   InjectMouse(WM_LBUTTONUP, at.x, at.y);
                 },
                 [&](HWND) { AdvanceTestClock(300); },
                 [&](HWND d) {
                   seen.push_back(Field(d, kPoLeftEdit));
                   PressButton(d, IDCANCEL);
                 }}),
            0);
  UseTestClock(false);
  // Two repeats while held, one step for the click the release makes, none after it.
  EXPECT_EQ(seen, (std::vector<std::string>{"1.1", "3.9", "2", "1.2", "1.3"}));
}

// The test touches the dialog's own controls and also lets the rotation dialog finish with OK, so
// there are changes from both places for Cancel to undo.
TEST_F(PrintOptions, CancelLeavesEveryKeyAlthoughSubDialogsWroteSome) {
  const std::vector<std::pair<const char*, const char*>> keys = {
      {"~~~W", "4"},         {"~~~H", "2"},      {"PRTLEFT", "1"},  {"PRTTOP", "1"},
      {"~~~ROT", "0"},       {"~~~UNITS", "IN"}, {"FPRINT", "OFF"}, {"PCX~~~COG", "C"},
      {"ROTDIR", "COUNTER"}, {"ROTTYPE", "ABS"}, {"~~~A", "1"},     {"PCX~~~SMOOTH", "OFF"}};
  for (const auto& [key, value] : keys) Set(key, value);
  EXPECT_EQ(Run({[&](HWND d) {
                   testkit::TypeText(d, kPoWidthEdit, "6");
                   testkit::SetChecked(d, kPoFastPrint, true);
                   testkit::SetChecked(d, kPoGrayscale, true);
                   testkit::ChooseItem(d, kPoUnitsCombo, 1);
                   // Posted and not sent, so this step can return first. A sent command would run
                   // the rotation dialog's modal loop inside the step, and the next step is the
                   // one meant to answer it.
                   PostMessage(d, WM_COMMAND, kPoRotateButton, 0);
                 },
                 [&](HWND rotation) {
                   testkit::TypeText(rotation, kRotationCombo, "90");
                   PressButton(rotation, IDOK);
                 },
                 [&](HWND d) {
                   EXPECT_EQ(Field(d, kPoWidthEdit), "1.7");  // 200 pixels at 300 dpi, in cm
                   // The rotation dialog's OK has already reached the settings as seen while Print
                   // Options is open, which is what makes the check of ~~~ROT after Cancel
                   // meaningful.
                   EXPECT_EQ(testkit::SettingsValue("~~~ROT"), "90");
                   PressButton(d, IDCANCEL);
                 }}),
            0);
  for (const auto& [key, value] : keys) EXPECT_EQ(Stored(key), value) << key;
  // This key was not set beforehand, so Cancel must not leave it behind either. The settings must
  // also come back with no override list attached.
  EXPECT_EQ(Stored("PRTDISTORT"), "");
  EXPECT_EQ(core::GetTagOverrideList(settings_), nullptr);
}

// 400 x 200 pixels at 300 dpi turned a quarter: 0.667 x 1.333 inches about the old centre.
TEST_F(PrintOptions, RotatingTurnsThePictureBoxAboutItsCentre) {
  // The box starts with its centre at 1 + 2 = 3 across and 1 + 1 = 2 down. Its size is not the old
  // 4 x 2 turned over but the source's natural size, 200 / 300 by 400 / 300 inches, so left
  // becomes 3 - 1/3 and top 2 - 2/3.
  Place("4", "2", "1", "1");
  EXPECT_EQ(Run({[&](HWND d) { PostMessage(d, WM_COMMAND, kPoRotateButton, 0); },
                 [&](HWND rotation) {
                   testkit::TypeText(rotation, kRotationCombo, "90");
                   PressButton(rotation, IDOK);
                 },
                 [&](HWND d) { PressButton(d, IDOK); }}),
            1);
  EXPECT_EQ(Stored("~~~ROT"), "90");
  EXPECT_NEAR(StoredReal("~~~W"), 2.0 / 3, 1e-6);
  EXPECT_NEAR(StoredReal("~~~H"), 4.0 / 3, 1e-6);
  EXPECT_NEAR(StoredReal("PRTLEFT"), 3 - 1.0 / 3, 1e-6);
  EXPECT_NEAR(StoredReal("PRTTOP"), 2 - 2.0 / 3, 1e-6);
  EXPECT_EQ(Stored("~~~A"), "1");
}

// Colour, smoothing and inversion go under the document's PCX prefix, while fast print, distortion
// and placement use plain keys. All black and greyscale exclude each other, so choosing one must
// clear the other.
TEST_F(PrintOptions, ChoicesAreStoredUnderTheSourcesPrefixAndARangeErrorKeepsTheDialog) {
  Place("4", "2", "1", "1");
  Set("PCX~~~COG", "B");
  bool blackShown = false, greyAfter = false, blackAfter = true, curveEnabled = true;
  EXPECT_EQ(Run({[&](HWND d) {
                   blackShown = IsDlgButtonChecked(d, kPoAllBlack) != 0;
                   curveEnabled = IsWindowEnabled(GetDlgItem(d, kPoCurveCombo));
                   testkit::SetChecked(d, kPoGrayscale, true);
                   greyAfter = IsDlgButtonChecked(d, kPoGrayscale) != 0;
                   blackAfter = IsDlgButtonChecked(d, kPoAllBlack) != 0;
                   testkit::SetChecked(d, kPoFastPrint, true);
                   testkit::SetChecked(d, kPoSmoothing, true);
                   testkit::SetChecked(d, kPoInvert, true);
                   // Typed with the focus in the field, the text stays as typed.
                   SetFocus(GetDlgItem(d, kPoLeftEdit));
                   testkit::TypeText(d, kPoLeftEdit, "50");
                   // A left edge of 50 is outside the 8 printable inches, so OK shows a message
                   // and the dialog stays open. That is why the next step gets the same dialog and
                   // can correct the value.
                   PressButton(d, IDOK);
                 },
                 [&](HWND d) {
                   EXPECT_EQ(Stored("PRTLEFT"), "1");  // nothing committed yet
                   EXPECT_EQ(Stored("PCX~~~COG"), "B");  // nor stored by the refused OK
                   testkit::TypeText(d, kPoLeftEdit, "2");
                   PressButton(d, IDOK);
                 }}),
            1);
  EXPECT_TRUE(blackShown);
  EXPECT_FALSE(curveEnabled);
  EXPECT_TRUE(greyAfter);
  EXPECT_FALSE(blackAfter);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].text, "LEFT must be between 0 and 8.");
  EXPECT_EQ(Stored("PCX~~~COG"), "G");
  EXPECT_EQ(Stored("FPRINT"), "ON");
  EXPECT_EQ(Stored("PCX~~~SMOOTH"), "ON");
  EXPECT_EQ(Stored("PCX~~~INV"), "ON");
  EXPECT_EQ(Stored("PCX~~~REVBW"), "OFF");
  EXPECT_EQ(Stored("PRTDISTORT"), "OFF");
  EXPECT_EQ(Stored("~~~A"), "1");
  EXPECT_NEAR(StoredReal("PRTLEFT"), 2, 1e-9);
}

// Clearing the distortion keeps the width of 4 and brings the height back from 3 to 2 by the
// source's 2:1. Center then gives a left of (8 - 4) / 2 = 2 and a top of (10.5 - 2) / 2 = 4.25,
// shown as 4.3 but stored unrounded.
TEST_F(PrintOptions, AStoredDistortionOpensDistortedAndCenterPlacesThePicture) {
  Place("4", "3", "0.5", "0.5");
  Set("~~~A", nullptr);  // both sizes and no kept aspect: distorted
  bool distorted = false;
  std::vector<std::string> seen;
  EXPECT_EQ(Run({[&](HWND d) {
              distorted = IsDlgButtonChecked(d, kPoDistort) != 0;
              seen.push_back(Field(d, kPoHeightEdit));
              testkit::SetChecked(d, kPoDistort, false);  // the aspect comes back
              seen.push_back(Field(d, kPoHeightEdit));
              PressButton(d, kPoCenter);
              seen.push_back(Field(d, kPoLeftEdit));
              seen.push_back(Field(d, kPoTopEdit));
              PressButton(d, IDOK);
            }}),
            1);
  EXPECT_TRUE(distorted);
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "2", "2", "4.3"}));
  EXPECT_EQ(Stored("PRTDISTORT"), "OFF");
  EXPECT_EQ(Stored("~~~A"), "1");
  EXPECT_NEAR(StoredReal("PRTTOP"), 4.25, 1e-9);
}

TEST_F(PrintOptions, AVectorDocumentChoosesCurveQualityInsteadOfSmoothing) {
  // Changes the kind of the fixture's document before the dialog opens, since the dialog then
  // enables its controls to suit it.
  document_.kind = engine::kDocumentVector;
  Place("4", "2", "1", "1");
  Set("~~~CRV", "4");
  std::string shown;
  bool smoothing = true;
  EXPECT_EQ(Run({[&](HWND d) {
              shown = testkit::ListItems(d, kPoCurveCombo)[static_cast<size_t>(
                  SendDlgItemMessage(d, kPoCurveCombo, CB_GETCURSEL, 0, 0))];
              smoothing = IsWindowEnabled(GetDlgItem(d, kPoSmoothing));
              testkit::ChooseItem(d, kPoCurveCombo, 2);
              PressButton(d, IDOK);
            }}),
            1);
  EXPECT_EQ(shown, "Medium");
  EXPECT_FALSE(smoothing);
  EXPECT_EQ(Stored("~~~CRV"), "2");
  // The disabled smoothing box must not be written out on OK, not even as OFF.
  EXPECT_EQ(Stored("PCX~~~SMOOTH"), "");
}

// Red on the left, blue on the right, shown in an image window; turned by the print path's
// ~~~ROT the preview turns with the picture box (counter-clockwise: the right side up).
TEST_F(PrintOptions, ThePreviewShowsThePictureTurnedAsItWillPrint) {
  struct Case {
    const char* rotation;
    bool tall;
    uint32_t firstQuarter, lastQuarter;  // across a wide box, down a tall one
  } const cases[] = {{nullptr, false, 0xFF0000u, 0x0000FFu}, {"90", true, 0x0000FFu, 0xFF0000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation ? c.rotation : "none");
    testkit::ShownImage image(24, 40, 20, {},
                              [](int x, int) { return x < 20 ? 0xFF0000u : 0x0000FFu; });
    engine::SetActiveDocument(image.document());
    view_.document = image.document();
    view_.stageList = image.stageList();
    Set("~~~ROT", c.rotation);
    // With no stored size the preview box is fitted from the picture's own shape, so the quarter
    // turn alone decides whether it comes out wide or tall.
    Set("~~~W", nullptr);
    Set("~~~H", nullptr);
    RECT box{};
    uint32_t first = 0, last = 0;
    DialogScript script;
    script.Then([&](HWND d) {
      HWND preview = GetDlgItem(GetDlgItem(d, kPoPortraitPage), kPoPreviewWindow);
      ASSERT_NE(preview, kNoWindow);
      GetClientRect(preview, &box);
      const Surface screen = ComposeScreen();
      // The samples lie at one and three quarters of the long side, well away from the seam
      // between the colours in the middle, where scaling could blend them.
      POINT a{box.right / 4, box.bottom / 2}, b{3 * box.right / 4, box.bottom / 2};
      if (c.tall)
        a = POINT{box.right / 2, box.bottom / 4}, b = POINT{box.right / 2, 3 * box.bottom / 4};
      ClientToScreen(preview, &a);
      ClientToScreen(preview, &b);
      first = screen.At(a.x, a.y);
      last = screen.At(b.x, b.y);
      PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(RunOnShownImage(image), 0);
    EXPECT_EQ(box.bottom > box.right, c.tall);
    EXPECT_EQ(first, c.firstQuarter);
    EXPECT_EQ(last, c.lastQuarter);
  }
}

// Brightness chosen in Contrast/Brightness brightens the preview when that dialog closes.
TEST_F(PrintOptions, ToneChangesReachThePreview) {
  testkit::ShownImage image(24, 40, 20, {}, [](int, int) { return 0x606060u; });
  engine::SetActiveDocument(image.document());
  view_.document = image.document();
  view_.stageList = image.stageList();
  Place("4", "2", "1", "1");
  uint32_t before = 0, after = 0;
  const auto centre = [](HWND d) {
    HWND preview = GetDlgItem(GetDlgItem(d, kPoPortraitPage), kPoPreviewWindow);
    RECT box{};
    GetClientRect(preview, &box);
    POINT p{box.right / 2, box.bottom / 2};
    ClientToScreen(preview, &p);
    return ComposeScreen().At(p.x, p.y) & 0xFFFFFFu;
  };
  DialogScript script;
  script
      .Then([&](HWND d) {
        before = centre(d);
        PostMessage(d, WM_COMMAND, kPoToneButton, 0);
      })
      .Then([&](HWND tone) {
        testkit::TypeText(tone, kBrightnessEdit, "50");
        PressButton(tone, IDOK);
      })
      .Then([&](HWND d) {
        // This step runs once the tone dialog has closed with OK, so it sees the preview redrawn
        // while Print Options itself is still undecided.
        after = centre(d);
        PressButton(d, IDCANCEL);
      });
  EXPECT_EQ(RunOnShownImage(image), 0);
  EXPECT_EQ(before, 0x606060u);
  EXPECT_GT(after & 0xFF, before & 0xFF);
  EXPECT_EQ(Stored("BMP~~~BRIGHT"), "");  // cancelled with the rest
}

TEST(PrintLayout, ThePictureRectangleStaysOnePixelInsideThePage) {
  struct Case {
    double left, top, width, height;
    RECT expected;
  } const cases[] = {
      {0, 0, 8, 10, {1, 1, 99, 199}},
      {2, 5, 4, 2.5, {25, 100, 75, 150}},
      {0, 0, 0, 0, {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const RECT r = ComputePrintPictureRect(100, 200, 8, 10, c.left, c.top, c.width, c.height);
    EXPECT_EQ(r, c.expected) << c.left << "," << c.top;
  }
  // A page without width has no scale to divide by, and the answer is an empty rectangle.
  EXPECT_EQ(ComputePrintPictureRect(100, 200, 0, 10, 0, 0, 1, 1), RECT{});
}

TEST_F(PrintOptions, EachDragModeHasItsCursor) {
  const std::pair<int, uintptr_t> cases[] = {
      {kPoHitNone, IDC_ARROW},        {kPoHitInside, IDC_ARROW},
      {kPoHitTopLeft, IDC_SIZENWSE},  {kPoHitBottomRight, IDC_SIZENWSE},
      {kPoHitTopRight, IDC_SIZENESW}, {kPoHitBottomLeft, IDC_SIZENESW},
      {kPoHitTop, IDC_SIZENS},        {kPoHitBottom, IDC_SIZENS},
      {kPoHitLeft, IDC_SIZEWE},       {kPoHitRight, IDC_SIZEWE}};
  for (const auto& [mode, shape] : cases) {
    SetDragCursor(mode);
    EXPECT_EQ(GetCursor(), LoadCursor(HINSTANCE{}, shape)) << mode;
  }
  // The last case above left the west-east cursor showing, and a call with 10 must still leave
  // that shape in place.
  SetDragCursor(10);
  EXPECT_EQ(GetCursor(), LoadCursor(HINSTANCE{}, IDC_SIZEWE));
}

}  // namespace
}  // namespace krpls::dialogs
