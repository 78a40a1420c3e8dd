#include "dialogs/color_changes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win_choose.h"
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

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// One recorded frame message. The rectangle stays zero unless a 1132 message brought a block with
// it.
struct Posted {
  uint32_t message;
  WPARAM index;
  RECT rect;
};
// The window procedure has no access to the fixture, so the records live in a static list. Tests
// that run several cases clear it before each one.
std::vector<Posted>& FramePosts() {
  static std::vector<Posted> posts;
  return posts;
}

// Keeps messages 1137 and 1132 in order of arrival and answers 0; everything else gets default
// handling. The lParam of 1132 may be a pointer to four 16-bit values in the order left, top,
// right, bottom. The receiver owns that block, so it is freed here.
LRESULT RecordingFrame(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == 1137 || message == 1132) {
    Posted posted{message, wParam, {}};
    if (message == 1132 && lParam) {
      const auto* block = reinterpret_cast<const int16_t*>(lParam);
      // The values are copied out before the block is freed, so the record holds no pointer into
      // it.
      posted.rect = RECT{block[0], block[1], block[2], block[3]};
      (void)core::MemFree(reinterpret_cast<void*>(lParam));
    }
    FramePosts().push_back(posted);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// What the chooser was started on; it answers blue, or cancelled when told to.
COLORREF chooserStart = 0;
// SetUp sets this back to true, so a test that cancels the chooser does not affect the next one.
bool chooserConfirms = true;
// Stands in for the colour chooser. The start colour is noted even when the answer is a cancel,
// and a cancel returns 0 before the entry's to colour is touched. The mask keeps the 24 colour
// bits and drops the top byte.
int BlueChooser(HWND, ColorChangeEntry* entry) {
  chooserStart = entry->from & 0xFFFFFF;
  if (!chooserConfirms) return 0;
  entry->to = kBlue;
  return 1;
}

// Holds the view list, two views, the document and the destination tags that the dialogs reach
// through global pointers. These are members, so the globals must be cleared in TearDown before
// the fixture is destroyed.
class ColorChanges : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    WNDCLASS wc{};
    // The class is registered before the frame window is created from it, and its name must match
    // the one given to CreateWindow and UnregisterClass.
    wc.lpfnWndProc = RecordingFrame;
    wc.lpszClassName = "ChangesFrame";
    RegisterClass(wc);
    view::Frame().frameWindow =
        CreateWindow("ChangesFrame", "f", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    FramePosts().clear();
    ASSERT_EQ(view::CreateViewList(&views_, 4), kOk);
    view::SetViewList(views_);
    other_.kind = view_.kind = view::kViewWindow;
    // The other view goes in first, so the active one is second in the list. Tests expect index 1
    // in the posted messages; with a single view, the right index could not be told from a plain
    // 0.
    ASSERT_EQ(view::AddViewToList(views_, &other_), 0);
    ASSERT_EQ(view::AddViewToList(views_, &view_), 0);
    destination_.tags = core::CreateTagList();
    view_.destination = &destination_;
    // This size comes back as the rectangle of the 1132 message in the Snap Colors test.
    view_.device = RECT{0, 0, 64, 48};
    view::SetActiveView(&view_);
    std::strcpy(document_.code, "PCX");
    engine::SetActiveDocument(&document_);
    // Source code PCX and destination code ~~~ together form the prefix of keys such as
    // PCX~~~REMAP.
    app_.sourceExt = "PCX";
    SetColorChangeChooser(BlueChooser);
    chooserStart = 0;
    chooserConfirms = true;
  }
  // Undoes SetUp: the global pointers are cleared first, the views leave the list before it is
  // freed, and the frame window is destroyed before its class, since a class with a live window
  // cannot be unregistered. The base fixture goes last.
  void TearDown() override {
    SetColorChangeChooser(nullptr);
    engine::SetActiveDocument(nullptr);
    view::SetActiveView(nullptr);
    (void)view::RemoveViewFromList(views_, &view_);
    (void)view::RemoveViewFromList(views_, &other_);
    (void)view::FreeViewList(views_);
    view::SetViewList(nullptr);
    (void)core::DestroyTagList(destination_.tags);
    DestroyWindow(view::Frame().frameWindow);
    UnregisterClass("ChangesFrame", HINSTANCE{});
    view::Frame().frameWindow = kNoWindow;
    DialogFixture::TearDown();
  }
  // Dispatches until the queue is empty, which brings posted messages to RecordingFrame. It does
  // not wait for new ones.
  static void Pump() {
    MSG msg{};
    while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // Runs the list dialog with a single scripted step, then pumps, so that callers can look at
  // FramePosts straight away. The step must close the dialog itself, by OK or Cancel. The dialog's
  // own result is returned.
  int RunList(DialogScript::Step step) {
    DialogScript script;
    script.Then(std::move(step));
    const int result = RunModalDialog(kNoWindow, ListColorChangesDlgProc, kListColorChangesTemplate);
    Pump();
    return result;
  }
  // Gives -1 (LB_ERR) when no row is selected.
  static int Selected(HWND dialog) {
    return static_cast<int>(SendDlgItemMessage(dialog, kColorChangeList, LB_GETCURSEL, 0, 0));
  }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
  // Each row's item data is a pointer to its change. The entry is returned as a copy, so later
  // edits in the dialog do not alter what a test has read. An index without a row gives a zeroed
  // entry instead of following LB_ERR as a pointer.
  static ColorChangeEntry Entry(HWND dialog, int index) {
    const LRESULT data = SendDlgItemMessage(dialog, kColorChangeList, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    return data == LB_ERR ? ColorChangeEntry{} : *reinterpret_cast<const ColorChangeEntry*>(data);
  }
  view::ViewList* views_ = nullptr;
  view::View other_{};
  view::View view_{};
  engine::ImageHeader destination_{};
  engine::Document document_{};
};

// With no RGB keys in the settings the list is empty and both row buttons are disabled. OK still
// stores the check box, but there is nothing to process again: no message is posted and the view
// stays unmodified.
TEST_F(ColorChanges, WithoutChangesOnlyTheCheckBoxIsStored) {
  EXPECT_EQ(RunList([](HWND dialog) {
              EXPECT_EQ(SendDlgItemMessage(dialog, kColorChangeList, LB_GETCOUNT, 0, 0), 0);
              EXPECT_FALSE(Enabled(dialog, kModifyChangeButton));
              EXPECT_FALSE(Enabled(dialog, kDeleteChangeButton));
              testkit::PressButton(dialog, kApplyChangesCheck);
              testkit::PressButton(dialog, IDOK);
            }),
            1);
  EXPECT_EQ(SettingsValue("PCX~~~REMAP"), "ON");
  EXPECT_EQ(app_.destTag, "~~~");
  EXPECT_TRUE(FramePosts().empty());
  EXPECT_EQ(view_.flags[0] & view::kViewModified, 0);
}

TEST_F(ColorChanges, AChangeIsDrawnAsFromArrowTo) {
  Set("RGBFF0000", "00FF00");
  HDC screen = GetDC(kNoWindow);
  HDC memory = CreateCompatibleDC(screen);
  // The row is drawn into a bitmap of its own, so the pixels do not depend on where the dialog
  // stands or on what covers it.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 30);
  ReleaseDC(kNoWindow, screen);
  HGDIOBJ old = SelectObject(memory, bitmap);
  RunList([&](HWND dialog) {
    ASSERT_EQ(SendDlgItemMessage(dialog, kColorChangeList, LB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(SendDlgItemMessage(dialog, kColorChangeList, LB_GETITEMHEIGHT, 0, 0), kColorChangeItemHeight);
    EXPECT_TRUE(Enabled(dialog, kModifyChangeButton));
    EXPECT_EQ(Selected(dialog), 0);
    const LRESULT data = SendDlgItemMessage(dialog, kColorChangeList, LB_GETITEMDATA, 0, 0);
    RECT all{0, 0, 200, 30};
    // A white ground makes untouched pixels recognisable, which the checks at (100,25) and (1,15)
    // rely on.
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // The structure is filled as for a real selected row. Its item data is the pointer read from
    // the list, from which the handler learns the two colours.
    DRAWITEMSTRUCT item{ODT_LISTBOX, kColorChangeList, 0, ODA_DRAWENTIRE, ODS_SELECTED,
                        GetDlgItem(dialog, kColorChangeList), memory, all, static_cast<uintptr_t>(data)};
    SendMessage(dialog, WM_DRAWITEM, kColorChangeList, reinterpret_cast<LPARAM>(&item));
    testkit::PressButton(dialog, IDCANCEL);
  });
  // Swatches 7..78 and 121..193 (half the inner right edge is 96), the arrow's shaft on
  // row 15, the black selection frame 3 pixels in, nothing outside it.
  const struct {
    int x, y;
    COLORREF colour;
  } expected[] = {
      {10, 10, kRed}, {75, 20, kRed}, {125, 10, kGreen}, {190, 20, kGreen}, {100, 15, RGB(0, 0, 0)},
      {100, 25, RGB(255, 255, 255)}, {3, 15, RGB(0, 0, 0)}, {1, 15, RGB(255, 255, 255)},
  };
  for (const auto& e : expected) {
    // The mask leaves just the three colour channels for the comparison.
    EXPECT_EQ(GetPixel(memory, e.x, e.y) & 0xFFFFFF, e.colour) << e.x << "," << e.y;
  }
  // The bitmap must be out of the device context before it is deleted, as GDI does not delete one
  // that is still selected.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

TEST_F(ColorChanges, ModifyStoresTheChosenColourInTheViewAndTheSettings) {
  Set("RGBFF0000", "00FF00");
  Set("PCX~~~REMAP", "ON");
  // An override list laid over the settings plays the part of the view's own options. The change
  // must end up in both places, so each is read separately below.
  core::TagList* own = core::PushTagOverrideList(settings_);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(RunList([](HWND dialog) {
              EXPECT_EQ(IsDlgButtonChecked(dialog, kApplyChangesCheck), 1u);
              testkit::PressButton(dialog, kModifyChangeButton);
              // The new colour is in the dialog's entry as soon as the chooser returns, before OK
              // stores anything.
              EXPECT_EQ(Entry(dialog, 0).to, kBlue);
              testkit::PressButton(dialog, IDOK);
            }),
            1);
  // The chooser opens on red, the colour being replaced, and not on green, its present
  // replacement.
  EXPECT_EQ(chooserStart, kRed);
  EXPECT_STREQ(core::FindTagExact(own, "RGBFF0000"), "0000FF");
  // Detaching the override list lets the next check read the settings beneath it. With it
  // attached, a value stored just in the view's options could pass for a stored setting.
  core::SetTagOverrideList(settings_, nullptr);
  EXPECT_EQ(SettingsValue("RGBFF0000"), "0000FF");
  // The view is processed again with the changes.
  ASSERT_EQ(FramePosts().size(), 1u);
  EXPECT_EQ(FramePosts()[0].message, 1137u);
  EXPECT_EQ(FramePosts()[0].index, 1u);
  // The modified flag goes with the 1137 message; the test without changes expects neither.
  EXPECT_NE(view_.flags[0] & view::kViewModified, 0);
  EXPECT_STREQ(core::FindTagExact(own, "PCX~~~REMAP"), "ON");
  (void)core::DestroyTagList(own);
}

// Each case starts from the same three changes, red to green, green to blue and blue to red, runs
// its edit and closes with the given button. The last column lists keys with their expected
// values, where an empty string means that the key is gone.
TEST_F(ColorChanges, DeleteClearAndCancelEditOnlyTheCopy) {
  struct Case {
    const char* name;
    std::function<void(HWND)> edit;
    int button;
    std::vector<std::pair<const char*, const char*>> after;
  };
  const Case cases[] = {
      {"deleting the last selects the new last",
       [](HWND dialog) {
         // Rows 0 to 2 exist. Once row 2 is deleted there is no row 2 to select, so the selection
         // moves to 1, the change from green.
         testkit::ChooseItem(dialog, kColorChangeList, 2);
         testkit::PressButton(dialog, kDeleteChangeButton);
         EXPECT_EQ(Selected(dialog), 1);
         EXPECT_EQ(Entry(dialog, 1).from, kGreen);
         EXPECT_TRUE(Enabled(dialog, kDeleteChangeButton));
       },
       IDOK,
       {{"RGBFF0000", "00FF00"}, {"RGB00FF00", "0000FF"}, {"RGB0000FF", ""}}},
      {"deleting in the middle keeps the place",
       [](HWND dialog) {
         // Deleting row 1 moves the blue change up from 2 to 1, so the selected index stays while
         // the entry under it changes.
         testkit::ChooseItem(dialog, kColorChangeList, 1);
         testkit::PressButton(dialog, kDeleteChangeButton);
         EXPECT_EQ(Selected(dialog), 1);
         EXPECT_EQ(Entry(dialog, 1).from, kBlue);
       },
       IDOK,
       {{"RGBFF0000", "00FF00"}, {"RGB00FF00", ""}, {"RGB0000FF", "FF0000"}}},
      {"deleting every item disables the buttons",
       [](HWND dialog) {
         // No row is chosen between the presses. This works only if each deletion leaves another
         // row selected, as long as there is one.
         for (int i = 0; i < 3; ++i) testkit::PressButton(dialog, kDeleteChangeButton);
         EXPECT_EQ(SendDlgItemMessage(dialog, kColorChangeList, LB_GETCOUNT, 0, 0), 0);
         EXPECT_FALSE(Enabled(dialog, kModifyChangeButton));
         EXPECT_FALSE(Enabled(dialog, kDeleteChangeButton));
       },
       IDOK,
       {{"RGBFF0000", ""}, {"RGB00FF00", ""}, {"RGB0000FF", ""}}},
      {"clear removes every change and sets the view's switch",
       [](HWND dialog) {
         testkit::PressButton(dialog, kClearChangesButton);
         EXPECT_FALSE(Enabled(dialog, kModifyChangeButton));
         // The check box is independent of the list: REMAP is stored as ON although no change is
         // left.
         testkit::PressButton(dialog, kApplyChangesCheck);
       },
       IDOK,
       {{"RGBFF0000", ""}, {"RGB00FF00", ""}, {"RGB0000FF", ""}, {"PCX~~~REMAP", "ON"}}},
      {"cancel after edits leaves the settings",
       [](HWND dialog) {
         testkit::PressButton(dialog, kModifyChangeButton);
         testkit::PressButton(dialog, kClearChangesButton);
       },
       IDCANCEL,
       {{"RGBFF0000", "00FF00"}, {"RGB00FF00", "0000FF"}, {"RGB0000FF", "FF0000"}, {"PCX~~~REMAP", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have deleted changes or stored REMAP, so the settings are emptied and
    // filled again each time.
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    Set("RGBFF0000", "00FF00");
    Set("RGB00FF00", "0000FF");
    Set("RGB0000FF", "FF0000");
    FramePosts().clear();
    EXPECT_EQ(RunList([&](HWND dialog) {
                c.edit(dialog);
                testkit::PressButton(dialog, c.button);
              }),
              c.button == IDOK ? 1 : 0);
    for (const auto& [key, value] : c.after) EXPECT_EQ(SettingsValue(key), value) << key;
    // OK posts one message even when the edit emptied the list, since removing changes also alters
    // the picture. Cancel posts none.
    EXPECT_EQ(FramePosts().size(), c.button == IDOK ? 1u : 0u);
  }
}

TEST_F(ColorChanges, ModifyOpensTheProgramsColourChooserOnTheFromColour) {
  SetColorChangeChooser(nullptr);
  Set("RGBFF0000", "00FF00");
  std::string red;
  DialogScript script;
  script.Then([](HWND dialog) { testkit::PressButton(dialog, kModifyChangeButton); });
  // The chooser opens while the press of Modify in the first step is still being handled. This
  // second step therefore runs nested, and the third returns to the list once the chooser has
  // closed.
  script.Then([&](HWND chooser) {
    // Red must read 255 because the chooser starts on the from colour FF0000; starting on 00FF00
    // would show 0.
    red = GetDlgItemText(chooser, kColorDlgRed, 8);
    testkit::TypeText(chooser, kColorDlgRed, "0");
    testkit::TypeText(chooser, kColorDlgGreen, "0");
    testkit::TypeText(chooser, kColorDlgBlue, "255");
    testkit::PressButton(chooser, IDOK);
  });
  script.Then([](HWND dialog) { testkit::PressButton(dialog, IDOK); });
  EXPECT_EQ(RunModalDialog(kNoWindow, ListColorChangesDlgProc, kListColorChangesTemplate), 1);
  EXPECT_EQ(red, "255");
  EXPECT_EQ(SettingsValue("RGBFF0000"), "0000FF");
}

// The list is closed with OK here, so it is the refused choice, not a Cancel of the list, that
// keeps the old value. An OK without an edit posts nothing.
TEST_F(ColorChanges, ACancelledChooserChangesNothing) {
  Set("RGBFF0000", "00FF00");
  chooserConfirms = false;
  RunList([](HWND dialog) {
    testkit::PressButton(dialog, kModifyChangeButton);
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(SettingsValue("RGBFF0000"), "00FF00");
  EXPECT_TRUE(FramePosts().empty());
}

// Runs the question dialog once per button. Edit returns 1 whether or not the list was confirmed,
// so its two cases are told apart by the REMAP value and the modified flag.
TEST_F(ColorChanges, ApplyAsksWhatToDoWithPreviousChanges) {
  struct Case {
    const char* name;
    int button;
    bool editConfirmed;
    int result;
    const char* remap;  // PCX~~~REMAP in the view's own options, nullptr: removed
    const char* changeAfter;
    bool modified;
  } const cases[] = {
      {"clear", kApplyClearButton, false, 1, "OFF", "", false},
      {"apply", kApplyApplyButton, false, 1, "ON", "00FF00", true},
      {"edit cancelled", kApplyEditButton, false, 1, nullptr, "00FF00", false},
      {"edit confirmed", kApplyEditButton, true, 1, "ON", "00FF00", true},
      {"cancel", kApplyCancelButton, false, 0, nullptr, "00FF00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    // The key is preset to ON, so a case expecting nullptr shows that it was really removed.
    ASSERT_EQ(core::SetTag(destination_.tags, "PCX~~~REMAP", "ON"), kOk);
    Set("RGBFF0000", "00FF00");
    view_.flags[0] = 0;
    FramePosts().clear();
    // A view's own options are linked; the dialog works on the settings themselves.
    core::TagList* own = core::PushTagOverrideList(settings_);
    ASSERT_NE(own, nullptr);
    DialogScript script;
    script.Then([&](HWND dialog) {
      // While the dialog is open the settings carry no override list. The check after the dialog
      // makes sure that the same list has been attached again.
      EXPECT_EQ(core::GetTagOverrideList(settings_), nullptr);
      testkit::PressButton(dialog, c.button);
    });
    if (c.button == kApplyEditButton) {
      // Edit opens the list dialog, which needs a step of its own; the other buttons open nothing
      // further.
      script.Then([&](HWND list) { testkit::PressButton(list, c.editConfirmed ? IDOK : IDCANCEL); });
    }
    EXPECT_EQ(RunModalDialog(kNoWindow, ApplyColorChangesDlgProc, kApplyColorChangesTemplate), c.result);
    EXPECT_EQ(core::GetTagOverrideList(settings_), own);
    EXPECT_STREQ(core::GetTag(destination_.tags, "PCX~~~REMAP"), c.remap);
    // Clear reaches the settings themselves.
    core::SetTagOverrideList(settings_, nullptr);
    EXPECT_EQ(SettingsValue("RGBFF0000"), c.changeAfter);
    EXPECT_EQ((view_.flags[0] & view::kViewModified) != 0, c.modified);
    ASSERT_FALSE(FramePosts().empty());
    // Even Cancel leads to message 1137 for the active view. Only the last record is checked, so a
    // case may produce more than one.
    EXPECT_EQ(FramePosts().back().message, 1137u);
    EXPECT_EQ(FramePosts().back().index, 1u);
    (void)core::DestroyTagList(own);
  }
}

// An override list is attached while the dialog runs and detached before the values are read, so
// both keys must have reached the settings themselves. The six question marks stand where a key
// like PCX~~~CPROC carries its source and destination codes.
TEST_F(ColorChanges, SnapColorsKeepsThePaletteModeForEveryFormat) {
  core::TagList* own = core::PushTagOverrideList(settings_);
  ASSERT_NE(own, nullptr);
  DialogScript script;
  script.Then([](HWND dialog) { testkit::PressButton(dialog, kSnapColorsButton); });
  EXPECT_EQ(RunModalDialog(kNoWindow, ColorChangesDlgProc, kColorChangesTemplate), 1);
  // The dialog is run directly here and not through RunList, so the queue has to be emptied before
  // the records are counted.
  Pump();
  core::SetTagOverrideList(settings_, nullptr);
  EXPECT_EQ(SettingsValue("DEFPAL"), "VAR");
  EXPECT_EQ(SettingsValue("??????CPROC"), "SNAP");
  ASSERT_EQ(FramePosts().size(), 1u);
  EXPECT_EQ(FramePosts()[0].message, 1132u);
  EXPECT_EQ(FramePosts()[0].index, 1u);
  // The right and bottom edges are those of the view's 64 by 48 device rectangle, carried across
  // in the message's memory block.
  EXPECT_EQ(FramePosts()[0].rect.right, 64);
  EXPECT_EQ(FramePosts()[0].rect.bottom, 48);
  (void)core::DestroyTagList(own);
}

// Checks the return value of each way out. Escape counts as a cancel in the snap and capture
// dialogs, but the vector dialog returns 1 for Escape as well as for its OK.
TEST_F(ColorChanges, TheMessageDialogsEndWithTheirButtons) {
  struct Case {
    const char* name;
    DLGPROC proc;
    uint16_t templateId;
    int button;  // 0: the Escape key
    int result;
  } const cases[] = {
      {"snap cancelled", ColorChangesDlgProc, kColorChangesTemplate, kSnapCancelButton, 0},
      {"snap escaped", ColorChangesDlgProc, kColorChangesTemplate, 0, 0},
      {"vector ok", VectorColorChangesDlgProc, kVectorColorChangesTemplate, kVectorChangesOk, 1},
      {"vector escaped", VectorColorChangesDlgProc, kVectorColorChangesTemplate, 0, 1},
      {"capture setup", CaptureErrorDlgProc, kCaptureErrorTemplate, kCaptureSetupButton, 1},
      {"capture cancelled", CaptureErrorDlgProc, kCaptureErrorTemplate, kCaptureCancelButton, 0},
      {"capture escaped", CaptureErrorDlgProc, kCaptureErrorTemplate, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogScript script;
    script.Then([&](HWND dialog) {
      if (c.button) {
        testkit::PressButton(dialog, c.button);
      } else {
        testkit::PressKey(VK_ESCAPE);
      }
    });
    EXPECT_EQ(RunModalDialog(kNoWindow, c.proc, c.templateId), c.result);
  }
  // None of the snap cases pressed the Snap button, so the palette mode must still be unset.
  EXPECT_EQ(SettingsValue("DEFPAL"), "");
}

TEST_F(ColorChanges, EnterChoosesTheDefaultButton) {
  Set("RGBFF0000", "00FF00");
  DialogScript script;
  script.Then([](HWND) { testkit::PressKey(VK_RETURN); });
  EXPECT_EQ(RunModalDialog(kNoWindow, ApplyColorChangesDlgProc, kApplyColorChangesTemplate), 1);
  // Apply would return 1 too. The vanished change is what shows that Enter pressed Clear.
  EXPECT_EQ(SettingsValue("RGBFF0000"), "");
}

}  // namespace
}  // namespace krpls::dialogs
