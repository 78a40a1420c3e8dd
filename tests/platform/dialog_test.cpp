/*
 * Drives dialogs, their standard controls and scroll bars on the headless backend and checks them
 * by notifications, texts, window rectangles and pixels. Many tests create a dialog that is not
 * modal, send messages straight to its controls and then end it. The modal ones go through Run,
 * which returns when the dialog has ended, so their input has to be queued beforehand as steps of
 * a DialogScript. Dialog, window and hook procedures are plain functions without access to the
 * fixture; what they see goes into function-local statics, which outlive a test and have to be
 * cleared before they are used again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::platform {
namespace {

using testkit::DialogScript;

constexpr int kLabel = 100, kEdit = 101, kCheck = 102, kRadioA = 103, kRadioB = 104, kList = 105,
              kCombo = 106, kDisabled = 107;

// The order of the items carries meaning. It is the tab order; the radio group runs from the
// WS_GROUP on kRadioA to the next one, on kList; and the label stands right before the edit so
// that Alt+N leads there. kRadioB has no WS_TABSTOP, so Tab passes it by and the arrow keys reach
// it.
const DialogItemResource kItems[] = {
    {kLabel, "STATIC", WS_VISIBLE, 4, 4, 40, 9, "&Name:"},
    {kEdit, "EDIT", WS_VISIBLE | WS_TABSTOP, 46, 4, 80, 12, ""},
    {kCheck, "BUTTON", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 4, 20, 80, 12, "&Check"},
    {kRadioA, "BUTTON", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 4, 34, 80, 12,
     "Radio &A"},
    {kRadioB, "BUTTON", WS_VISIBLE | BS_AUTORADIOBUTTON, 4, 46, 80, 12, "Radio &B"},
    {kList, "LISTBOX", WS_VISIBLE | WS_TABSTOP | WS_GROUP | LBS_NOTIFY | LBS_SORT | LBS_EXTENDEDSEL,
     90, 20, 60, 40, ""},
    {kCombo, "COMBOBOX",
     WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 4, 62, 100,
     60, ""},
    {kDisabled, "BUTTON", WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 110, 62, 40, 14, "&Off"},
    {IDOK, "BUTTON", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 160, 4, 40, 14, "OK"},
    {IDCANCEL, "BUTTON", WS_VISIBLE | WS_TABSTOP, 160, 22, 40, 14, "Cancel"},
};
const DialogResource kTemplate{"Sample", 10, 10, 210, 130, "Sample", kItems, std::size(kItems)};

struct Seen {
  std::vector<uint32_t> commands;  // id | code << 16
  std::string text;                // the edit, the check box and the radio button checked
  unsigned check = 0;              // when OK or Cancel came
  int radio = 0;
  std::vector<DRAWITEMSTRUCT> draws;
  int initFocusId = 0;
};
// Static because SampleProc has no other way to hand its findings to a test. SetUp resets it, and
// a test that runs several dialogs does so between them.
Seen& Record() {
  static Seen seen;
  return seen;
}

LRESULT SampleProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // With WM_INITDIALOG, wParam is the handle of the control that is to get the focus, and
      // returning 1 accepts that choice. For this template it is kEdit, the first item with a tab
      // stop.
      Record().initFocusId = GetDlgCtrlID(static_cast<HWND>(static_cast<uint32_t>(wParam)));
      return 1;
    case WM_COMMAND:
      Record().commands.push_back(static_cast<uint32_t>(wParam));
      if ((wParam & 0xFFFF) == IDOK || (wParam & 0xFFFF) == IDCANCEL) {
        // The controls are read before EndDialog, since the dialog may be destroyed there and
        // would leave nothing to ask.
        Record().text = GetDlgItemText(dialog, kEdit);
        Record().check = IsDlgButtonChecked(dialog, kCheck);
        Record().radio = IsDlgButtonChecked(dialog, kRadioB)   ? kRadioB
                         : IsDlgButtonChecked(dialog, kRadioA) ? kRadioA
                                                               : 0;
        EndDialog(dialog, static_cast<intptr_t>(wParam & 0xFFFF));
      }
      return 1;
    case WM_DRAWITEM:
      // The structure is copied because the pointer in lParam is good only while the message is
      // being handled. The copied device context is no longer for drawing.
      Record().draws.push_back(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 1;
    default:
      return 0;
  }
}

int& OwnerMouse() {
  static int messages = 0;
  return messages;
}

LRESULT OwnerProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The range takes in mouse moves, the presses, releases and double-clicks of the three buttons,
  // and the wheel.
  if (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) ++OwnerMouse();
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    // The log setting outlives the window layer, so TearDown sets it back to stderr.
    SetMessageBoxLog(nullptr);
    WNDCLASS wc{};
    // Without this style a quick second press would arrive as an ordinary press, and the test of
    // the disabled owner could not cover double-clicks.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "DialogOwner";
    RegisterClass(wc);
    owner_ = CreateWindow("DialogOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                          kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    Record() = Seen{};
  }
  void TearDown() override {
    CloseWindowLayer();
    UnregisterClass("DialogOwner", HINSTANCE{});
    SetMessageBoxLog(stderr);
  }
  // Blocks until the dialog ends and returns the value given to EndDialog. If nobody answers the
  // dialog, the result is IDCANCEL.
  intptr_t Run() { return DialogBoxIndirectParam(HINSTANCE{}, kTemplate, owner_, SampleProc, 0); }
  // Compares the whole command word, id in the low half and code in the high half. LBN_SELCHANGE,
  // which is 1, from the list 105 is 105 + 65536 = 65641.
  static bool Commanded(int id, uint16_t code) {
    for (uint32_t c : Record().commands) {
      if (c == (static_cast<uint32_t>(id) | (uint32_t{code} << 16))) return true;
    }
    return false;
  }
  HWND owner_{};
};

TEST_F(DialogTest, KeyboardFillsAndEndsTheDialog) {
  struct Case {
    const char* label;
    std::vector<uint16_t> keys;  // 0x100 | key: with Alt
    intptr_t result;
    const char* text;
    unsigned check;
    int radio;
  };
  // In the last case six Tabs lead from the edit over the check box, radio A, the list, the combo
  // and OK to Cancel. Radio B has no tab stop and the disabled button is passed over, so Enter
  // presses Cancel.
  const Case cases[] = {
      {"typing, Tab, Space, Alt mnemonic, Enter on the default button",
       {'A', 'B', VK_TAB, VK_SPACE, 0x100 | 'B', VK_RETURN}, IDOK, "ab", 1, kRadioB},
      {"Esc cancels", {'X', VK_ESCAPE}, IDCANCEL, "x", 0, 0},
      {"arrows move in the radio group", {0x100 | 'A', VK_DOWN, VK_RETURN}, IDOK, "", 0, kRadioB},
      {"a label's mnemonic focuses its field", {VK_TAB, 0x100 | 'N', 'Q', VK_RETURN}, IDOK, "q", 0, 0},
      {"a disabled button's mnemonic does nothing", {0x100 | 'O', VK_RETURN}, IDOK, "", 0, 0},
      {"Enter on a focused push button presses it", {VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_RETURN},
       IDCANCEL, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this reset a case would be judged by the text and buttons left from the one before.
    Record() = Seen{};
    DialogScript script;
    // One key a step: each reaches the focus its predecessor left.
    for (uint16_t key : c.keys)
      script.Then([key](HWND) { testkit::PressKey(key & 0xFF, false, (key & 0x100) != 0); });
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(Record().text, c.text);
    EXPECT_EQ(Record().check, c.check);
    EXPECT_EQ(Record().radio, c.radio);
    EXPECT_EQ(Record().initFocusId, kEdit);
  }
}

TEST_F(DialogTest, TabOrderSkipsDisabledAndHiddenControls) {
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, kTemplate, owner_, SampleProc, 0);
  ASSERT_NE(dialog, kNoWindow);
  ShowWindow(GetDlgItem(dialog, kCheck), SW_HIDE);
  std::vector<int> forward, backward;
  HWND at = GetDlgItem(dialog, kEdit);
  // Six steps make the full round and end at the edit again. Left out are the check box just
  // hidden, radio B without a tab stop and the disabled button.
  for (int i = 0; i < 6; ++i) {
    at = GetNextDlgTabItem(dialog, at, false);
    forward.push_back(GetDlgCtrlID(at));
  }
  at = GetDlgItem(dialog, kEdit);
  // Going back from the first tab stop wraps round to the last one, Cancel, and then reaches OK.
  for (int i = 0; i < 2; ++i) {
    at = GetNextDlgTabItem(dialog, at, true);
    backward.push_back(GetDlgCtrlID(at));
  }
  EXPECT_EQ(forward, (std::vector<int>{kRadioA, kList, kCombo, IDOK, IDCANCEL, kEdit}));
  EXPECT_EQ(backward, (std::vector<int>{IDCANCEL, IDOK}));
  // For a dialog that is not modal, EndDialog destroys the window at once, as the next check
  // shows.
  EXPECT_TRUE(EndDialog(dialog, 0));
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(DialogTest, AModalDialogDisablesItsOwnerAndNobodyAnsweringCancels) {
  // Starts as true so that the check below also fails if the script's step is not run.
  bool ownerEnabledInside = true;
  {
    // The block ends the script's life before the next Run. The last Run of this test relies on
    // there being no script.
    DialogScript script;
    script.Then([&](HWND) { ownerEnabledInside = IsWindowEnabled(owner_); });
    EXPECT_EQ(Run(), IDCANCEL);  // the script ran out
  }
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  // No button, double-click or wheel reaches the disabled owner.
  MoveWindow(owner_, 600, 450, 300, 200, true);
  // The owner now covers 600 to 899 across and 450 to 749 down, so the point 700, 500 used below
  // lies inside it. The count restarts after the move, so the move itself cannot add to it.
  OwnerMouse() = 0;
  {
    DialogScript script;
    script.Then([&](HWND dialog) {
      RECT r{};
      GetWindowRect(dialog, &r);
      MoveWindow(dialog, 0, 0, r.right - r.left, r.bottom - r.top, true);  // off the owner
      for (uint32_t press : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
        // Two presses 100 milliseconds apart would make a double-click if the owner were enabled.
        for (uint32_t time : {1000u, 1100u}) {
          InjectMouse(press, 700, 500, time);
          // The message after a button's press is its release: WM_LBUTTONDOWN + 1 is WM_LBUTTONUP,
          // and the same holds for the other two buttons.
          InjectMouse(press + 1, 700, 500);
        }
      }
      InjectWheel(700, 500, -1);
    });
    EXPECT_EQ(Run(), IDCANCEL);
  }
  EXPECT_EQ(OwnerMouse(), 0);
  EXPECT_EQ(Run(), IDCANCEL);  // no script at all
  // A template that cannot be found gives -1, which differs from the ids that the dialog's buttons
  // return.
  EXPECT_EQ(DialogBoxParam(HINSTANCE{}, "NoSuchTemplate", owner_, SampleProc, 0), -1);
}

TEST_F(DialogTest, ListBoxesSortAndSelectSeveralItems) {
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, kTemplate, owner_, SampleProc, 0);
  HWND list = GetDlgItem(dialog, kList);
  for (const char* text : {"pear", "Apple", "fig"})
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // The list sorts as items are added, so the indexes used from here on are 0 for "Apple", 1 for
  // "fig" and 2 for "pear", not the order of adding.
  EXPECT_EQ(testkit::ListItems(dialog, kList), (std::vector<std::string>{"Apple", "fig", "pear"}));
  testkit::ChooseItems(dialog, kList, {0, 2});
  int selected[4] = {};
  // The message returns how many indexes it wrote: two, though there is room for four.
  ASSERT_EQ(SendMessage(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(selected)), 2);
  EXPECT_EQ(selected[0], 0);
  EXPECT_EQ(selected[1], 2);
  EXPECT_EQ(SendMessage(list, LB_GETSELCOUNT, 0, 0), 2);
  // Starting at -1 searches from the top. The whole text has to match but its case does not, so
  // "FIG" finds item 1.
  EXPECT_EQ(SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("FIG")), 1);
  EXPECT_TRUE(Commanded(kList, LBN_SELCHANGE));
  // Keyboard: Down moves the one selection of an extended list to the next item.
  SetFocus(list);
  // An index of -1 stands for all items, so this clears the selection. With the caret then on item
  // 0, Down must select item 1 and nothing else.
  SendMessage(list, LB_SETSEL, 0, -1);
  SendMessage(list, LB_SETCARETINDEX, 0, 0);
  SendMessage(list, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessage(list, LB_GETSEL, 1, 0), 1);
  EXPECT_EQ(SendMessage(list, LB_GETSELCOUNT, 0, 0), 1);
  SendMessage(list, LB_SETHORIZONTALEXTENT, 300, 0);
  EXPECT_EQ(SendMessage(list, LB_GETHORIZONTALEXTENT, 0, 0), 300);
  EndDialog(dialog, 0);
}

TEST_F(DialogTest, ComboBoxesOfTheThreeStyles) {
  // The ids follow the styles: 11 is the simple combo, 12 the drop-down with an edit, 13 the one
  // with just a list.
  const DialogItemResource items[] = {
      {11, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_SIMPLE, 4, 4, 80, 50, ""},
      {12, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN, 4, 60, 80, 50, ""},
      {13, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 90, 4, 80, 50, ""},
  };
  const DialogResource res{"Combos", 0, 0, 180, 120, "Combos", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, res, owner_, SampleProc, 0);
  for (int id = 11; id <= 13; ++id) {
    // None of the three combos sorts, so the texts keep this order: "90" is item 0, "180" item 1
    // and "270" item 2.
    for (const char* text : {"90", "180", "270"})
      SendDlgItemMessage(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  RECT simple{}, dropdown{};
  GetWindowRect(GetDlgItem(dialog, 11), &simple);
  GetWindowRect(GetDlgItem(dialog, 12), &dropdown);
  EXPECT_GT(simple.bottom - simple.top, dropdown.bottom - dropdown.top);  // its list always shows
  // Selecting shows the item's text in every style; -1 empties it.
  EXPECT_EQ(SendDlgItemMessage(dialog, 13, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(GetDlgItemText(dialog, 13), "270");
  // CB_ERR is the regular answer to -1 and no sign of failure: the selection is cleared, as the
  // empty text shows.
  EXPECT_EQ(SendDlgItemMessage(dialog, 13, CB_SETCURSEL, static_cast<WPARAM>(-1), 0), CB_ERR);
  EXPECT_EQ(GetDlgItemText(dialog, 13), "");
  // Typing into an editable combo changes its text and says so; a list-only one picks by letter.
  HWND editable = GetDlgItem(dialog, 12);
  SetFocus(editable);
  SendMessage(editable, WM_CHAR, '4', 0);
  SendMessage(editable, WM_CHAR, '5', 0);
  EXPECT_EQ(GetDlgItemText(dialog, 12), "45");
  EXPECT_TRUE(Commanded(12, CBN_EDITCHANGE));
  HWND listOnly = GetDlgItem(dialog, 13);
  // The letter picks the first item that begins with it. For '1' that is "180", item 1.
  SendMessage(listOnly, WM_CHAR, '1', 0);
  EXPECT_EQ(GetDlgItemText(dialog, 13), "180");
  EXPECT_TRUE(Commanded(13, CBN_SELCHANGE));
  // Dropping down shows the list in a window of its own under the face, as high as the
  // template's rest, reaching past the dialog's bottom; the control keeps its face's height.
  RECT closed{};
  GetWindowRect(listOnly, &closed);
  SendMessage(listOnly, CB_SHOWDROPDOWN, 1, 0);
  EXPECT_EQ(SendMessage(listOnly, CB_GETDROPPEDSTATE, 0, 0), 1);
  RECT face{};
  GetWindowRect(listOnly, &face);
  EXPECT_EQ(face, closed);
  // The dropped list is not an item of the dialog, so it is looked up by its class. That is
  // unambiguous here because just one list is open.
  HWND list = FindWindow("ComboLBox", nullptr);
  ASSERT_NE(list, kNoWindow);
  EXPECT_TRUE(IsWindowVisible(list));
  RECT dropped{}, dialogRect{};
  GetWindowRect(list, &dropped);
  GetWindowRect(dialog, &dialogRect);
  // In the combo's own coordinates the face's height is the first row below it. Converted to the
  // screen, that is where the list has to begin.
  POINT under{0, closed.bottom - closed.top};
  ClientToScreen(listOnly, &under);
  EXPECT_EQ(dropped.left, under.x);
  EXPECT_EQ(dropped.top, under.y);
  EXPECT_EQ(dropped.right - dropped.left, closed.right - closed.left);
  // The template's height of 50 dialog units covers face and list together. Converted to pixels
  // and less the face, it gives the height the list must have.
  RECT asked{0, 0, 80, 50};
  MapDialogRect(dialog, &asked);
  EXPECT_EQ(dropped.bottom - dropped.top, asked.bottom - (closed.bottom - closed.top));
  // A click on the list's third row picks it and closes the list.
  const int row = (closed.bottom - closed.top) - 4;  // the face is a row and 4 pixels high
  // The offset is one pixel of border, two whole rows and half a row, which is the middle of the
  // third. With rows of 16 pixels that is 1 + 32 + 8 = 41.
  InjectMouse(WM_LBUTTONDOWN, dropped.left + 5, dropped.top + 1 + 2 * row + row / 2);
  InjectMouse(WM_LBUTTONUP, dropped.left + 5, dropped.top + 1 + 2 * row + row / 2);
  PumpWaitingMessages();
  EXPECT_EQ(GetDlgItemText(dialog, 13), "270");
  EXPECT_EQ(SendMessage(listOnly, CB_GETDROPPEDSTATE, 0, 0), 0);
  // Closing destroys the list's window instead of hiding it, so its handle is of no use afterwards
  // and the next drop has to look it up again.
  EXPECT_FALSE(IsWindow(list));
  EXPECT_TRUE(Commanded(13, CBN_DROPDOWN));
  EXPECT_TRUE(Commanded(13, CBN_CLOSEUP));
  // A list longer than its window gets a bar.
  for (int i = 0; i < 20; ++i) SendMessage(listOnly, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("more"));
  SendMessage(listOnly, CB_SHOWDROPDOWN, 1, 0);
  list = FindWindow("ComboLBox", nullptr);
  ASSERT_NE(list, kNoWindow);
  EXPECT_TRUE(IsScrollBarShown(list, SB_VERT));
  EndDialog(dialog, 0);
  EXPECT_FALSE(IsWindow(list));
}

// A dropped list goes when the mouse is pressed anywhere but on it (the press going no
// further, as if the list held the mouse); its own bar and the wheel over it move its rows.
TEST_F(DialogTest, ADroppedListEndsAtAPressElsewhereAndFollowsTheWheel) {
  const DialogItemResource items[] = {
      {13, "COMBOBOX", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 4, 4, 80, 40, ""},
      {14, "EDIT", WS_VISIBLE | WS_TABSTOP, 100, 4, 60, 12, ""},
  };
  const DialogResource res{"Combo", 0, 0, 180, 120, "Combo", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, res, owner_, SampleProc, 0);
  HWND combo = GetDlgItem(dialog, 13);
  HWND edit = GetDlgItem(dialog, 14);
  // Twenty rows, "100" to "119", are more than the list can show, so that there is something to
  // scroll.
  for (int i = 0; i < 20; ++i)
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(100 + i).c_str()));
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  // Returns the handle of the list it opens. Callers must take the new handle after each drop,
  // since the earlier list's window is gone once it has closed.
  const auto drop = [&] {
    SetFocus(combo);
    SendMessage(combo, CB_SHOWDROPDOWN, 1, 0);
    PumpWaitingMessages();
    return FindWindow("ComboLBox", nullptr);
  };
  const auto press = [](POINT at) {
    InjectMouse(WM_LBUTTONDOWN, at.x, at.y);
    InjectMouse(WM_LBUTTONUP, at.x, at.y);
    PumpWaitingMessages();
  };
  HWND list = drop();
  ASSERT_NE(list, kNoWindow);
  RECT shown{};
  GetWindowRect(list, &shown);
  // Three notches down and one up leave the top row at 0 + 3 - 1 = 2.
  InjectWheel(shown.left + 5, shown.top + 5, -3);
  InjectWheel(shown.left + 5, shown.top + 5, 1);
  PumpWaitingMessages();
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 2) << "a row a notch";
  press(POINT{shown.right - 3, shown.bottom - 3});  // the bar's down arrow
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 3);
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0) << "the selection stays";
  EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 1);

  // The points are in the client coordinates of three different windows, so each is converted by
  // the window it belongs to.
  POINT emptyPart{10, 100}, inEdit{5, 5}, onFace{5, 5};
  ClientToScreen(dialog, &emptyPart);
  ClientToScreen(edit, &inEdit);
  ClientToScreen(combo, &onFace);
  // This window covers 600 to 699 across and 500 to 599 down, and the point 650, 550 in the table
  // is its middle.
  HWND other = CreateWindow("DialogOwner", "other", WS_POPUP | WS_VISIBLE, 600, 500, 100, 100,
                            kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  const struct {
    const char* what;
    POINT at;
  } places[] = {{"the dialog's empty part", emptyPart},
                {"another control", inEdit},
                {"the combo's face", onFace},
                {"another window", POINT{650, 550}}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.what);
    list = drop();
    ASSERT_NE(list, kNoWindow);
    // Cleared after the drop, so that the CBN_CLOSEUP found below can only come from this press.
    Record().commands.clear();
    press(place.at);
    EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(list));
    EXPECT_TRUE(Commanded(13, CBN_CLOSEUP));
    // A press that went through to the edit would have moved the focus there.
    EXPECT_EQ(GetFocus(), combo) << "the press went no further";
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
  }
  DestroyWindow(other);
  DestroyWindow(dialog);
}

// A control's client pixels, row by row.
std::vector<uint32_t> ClientPixels(HWND control) {
  // Reads what has been drawn so far and does not paint anything itself. Callers use UpdateWindow
  // first, or they would compare a picture from before the change.
  RECT r{};
  GetClientRect(control, &r);
  HDC dc = GetDC(control);
  std::vector<uint32_t> all;
  for (int y = 0; y < r.bottom; ++y) {
    for (int x = 0; x < r.right; ++x) all.push_back(GetPixel(dc, x, y));
  }
  ReleaseDC(control, dc);
  return all;
}

TEST_F(DialogTest, MultiLineEditsMoveByLinesAndScrollToTheCaret) {
  const DialogItemResource items[] = {
      {11, "EDIT", WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_MULTILINE, 4, 4, 120, 40, ""},
  };
  const DialogResource res{"Lines", 0, 0, 140, 60, "Lines", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, res, owner_, SampleProc, 0);
  HWND edit = GetDlgItem(dialog, 11);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + (i < 39 ? "\r\n" : "");
  SetDlgItemText(dialog, 11, text.c_str());
  SetFocus(edit);
  // EM_GETSEL packs the start of the selection into the low word and its end into the high word.
  // Nothing is selected here, so the end is the caret.
  auto caret = [&] { return static_cast<size_t>(SendMessage(edit, EM_GETSEL, 0, 0) >> 16); };
  auto pixels = [&] { return ClientPixels(edit); };
  SendMessage(edit, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessage(edit, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessage(edit, WM_KEYDOWN, VK_DOWN, 0);
  // The same column one line down.
  EXPECT_EQ(caret(), text.find("line 1") + 2);
  SendMessage(edit, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(caret(), text.find("\r\nline 2"));
  UpdateWindow(edit);
  const std::vector<uint32_t> top = pixels();
  SendMessage(edit, WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_GT(caret(), text.find("line 2"));
  UpdateWindow(edit);
  // The page moved with the caret.
  EXPECT_NE(pixels(), top);
  // Sixty steps are more than the 40 lines, so the caret must stop in the last line instead of
  // running past it.
  for (int i = 0; i < 60; ++i) SendMessage(edit, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_GE(caret(), text.rfind("line 39"));
  for (int i = 0; i < 60; ++i) SendMessage(edit, WM_KEYDOWN, VK_PRIOR, 0);
  EXPECT_LE(caret(), 6u);
  // Back at the first page with the caret where it was, the edit shows what it showed.
  SendMessage(edit, WM_KEYDOWN, VK_DOWN, 0);
  SendMessage(edit, WM_KEYDOWN, VK_END, 0);
  UpdateWindow(edit);
  EXPECT_EQ(pixels(), top);
  EndDialog(dialog, 0);
}

// A TAB in a multi-line edit runs to the next stop of 8 cells, a CR LF ends the line:
// neither shows a glyph of its own.
TEST_F(DialogTest, MultiLineEditsExpandTabsToStopsOfEightCells) {
  const DialogItemResource items[] = {
      {11, "EDIT", WS_VISIBLE | WS_BORDER | ES_MULTILINE, 4, 4, 160, 30, ""},
      {12, "EDIT", WS_VISIBLE | WS_BORDER | ES_MULTILINE, 4, 44, 160, 30, ""},
  };
  const DialogResource res{"Tabs", 0, 0, 170, 80, "Tabs", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, res, owner_, SampleProc, 0);
  // The second edit spells out the same stops in spaces: 7 after "7" to reach column 8, 5 after
  // "255" to reach 16 and 3 after "65535" to reach 24. "abcdefgh" already ends on a stop, so its
  // tab is a full 8 cells wide.
  SetDlgItemText(dialog, 11, "\r\n7\t255\t65535\t\r\nabcdefgh\tx");
  SetDlgItemText(dialog, 12, "\r\n7       255     65535   \r\nabcdefgh        x");
  SetFocus(dialog);  // no caret in either
  UpdateWindow(GetDlgItem(dialog, 11));
  UpdateWindow(GetDlgItem(dialog, 12));
  EXPECT_EQ(ClientPixels(GetDlgItem(dialog, 11)), ClientPixels(GetDlgItem(dialog, 12)));
  EndDialog(dialog, 0);
}

// Radio buttons have a round mark (the corners of its square keep the face), check boxes
// a square one; a checked radio button has a dot in the middle.
TEST_F(DialogTest, RadioMarksAreRoundAndCheckMarksSquare) {
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, kTemplate, owner_, SampleProc, 0);
  CheckDlgButton(dialog, kRadioA, 1);
  // Moves the focus off the buttons, so that no sign of it gets into the pixels read below.
  SetFocus(dialog);
  struct Mark {
    COLORREF corner, middle;
  };
  auto mark = [&](int id) {
    HWND button = GetDlgItem(dialog, id);
    UpdateWindow(button);
    RECT r{};
    GetClientRect(button, &r);
    // The mark is 12 pixels high, at the left edge and centred vertically. In a button 20 pixels
    // high it starts at row 4, so the corner is read at 0, 4 and the middle at 6, 10.
    const int top = (r.bottom - 12) / 2;
    HDC dc = GetDC(button);
    Mark m{GetPixel(dc, 0, top), GetPixel(dc, 6, top + 6)};
    ReleaseDC(button, dc);
    return m;
  };
  const Mark radio = mark(kRadioA), unchecked = mark(kRadioB), check = mark(kCheck);
  EXPECT_EQ(radio.corner, GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(radio.middle, GetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(unchecked.corner, GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(unchecked.middle, GetSysColor(COLOR_WINDOW));
  // The square's outline runs through its corner, so the frame colour appears where the round
  // marks leave the face.
  EXPECT_EQ(check.corner, GetSysColor(COLOR_WINDOWFRAME));
  EndDialog(dialog, 0);
}

// A list box made with WS_VSCROLL shows its bar while items are out of sight; the bar
// follows the top item and scrolls it.
TEST_F(DialogTest, ListBoxScrollBarsFollowTheItems) {
  const DialogItemResource items[] = {
      {11, "LISTBOX", WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL, 4, 4, 80, 40, ""},
  };
  const DialogResource res{"Rows", 0, 0, 100, 60, "Rows", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, res, owner_, SampleProc, 0);
  HWND list = GetDlgItem(dialog, 11);
  // Adds to what is there, so the calls with 2 and 18 make 20 rows. The texts start again at "item
  // 0", which does no harm as rows are checked by index.
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i)
      SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("item " + std::to_string(i)).c_str()));
  };
  add(2);
  EXPECT_FALSE(IsScrollBarShown(list, SB_VERT));  // all rows in sight
  add(18);
  ASSERT_TRUE(IsScrollBarShown(list, SB_VERT));
  int low = -1, high = -1;
  GetScrollRange(list, SB_VERT, &low, &high);
  const int rows = static_cast<int>(SendMessage(list, LB_GETITEMHEIGHT, 0, 0));
  RECT client{};
  GetClientRect(list, &client);
  // Takes off a pixel of border above and below and counts whole rows only. The highest top row is
  // then 20 - shown: with 5 rows in sight the range runs from 0 to 15.
  const int shown = (client.bottom - 2) / rows;
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 20 - shown);
  // Selecting the last item brings it into sight, and the thumb with it.
  SendMessage(list, LB_SETCURSEL, 19, 0);
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 20 - shown);
  // One line up from 20 - shown is 19 - shown. List and bar are both checked, since the thumb has
  // to follow the rows.
  SendMessage(list, WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 19 - shown);
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 19 - shown);
  // The list takes the new position, 3, from the low word of lParam.
  SendMessage(list, WM_VSCROLL, SB_THUMBPOSITION, MAKELPARAM(3, 0));
  EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 3);
  // Far more pages than the list has, so this shows that paging stops at the last full page.
  for (int i = 0; i < 20; ++i) SendMessage(list, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 20 - shown);  // no further than the last page
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  EXPECT_FALSE(IsScrollBarShown(list, SB_VERT));
  EndDialog(dialog, 0);
}

TEST_F(DialogTest, ASingleLineEditShowsThePartOfAWideTextAroundTheCaret) {
  const DialogItemResource items[] = {
      {11, "EDIT", WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 4, 4, 40, 12, ""},
      {12, "EDIT", WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 4, 20, 40, 12, ""},
  };
  const DialogResource res{"Wide", 0, 0, 60, 40, "Wide", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, res, owner_, SampleProc, 0);
  HWND edit = GetDlgItem(dialog, 11);
  const std::string path = "/home/someone/pictures/scans/1993/page-0001.tif";
  SetDlgItemText(dialog, 11, path.c_str());
  SetFocus(edit);
  UpdateWindow(edit);
  // The picture includes the focus and the caret at the start of the text. The comparison at the
  // end of the test therefore sets both again.
  const std::vector<uint32_t> start = ClientPixels(edit);
  SendMessage(edit, WM_KEYDOWN, VK_END, 0);
  UpdateWindow(edit);
  // The end of the path, not its start, is what the field shows now.
  EXPECT_NE(ClientPixels(edit), start);
  const std::vector<uint32_t> end = ClientPixels(edit);
  // A field of the same size holding just the tail that fits, caret at its end, looks alike.
  RECT client{};
  GetClientRect(edit, &client);
  HDC dc = GetDC(edit);
  // The control's own font has to be selected before measuring, because a device context starts
  // out with a default font whose width may differ.
  SelectObject(dc, static_cast<HFONT>(static_cast<uint32_t>(SendMessage(edit, WM_GETFONT, 0, 0))));
  const int cell = GetTextExtent(dc, "x");
  ReleaseDC(edit, dc);
  ASSERT_GT(cell, 0);
  const size_t columns = static_cast<size_t>((client.right - 5) / cell);
  // The path has to be wider than the field. Otherwise nothing would scroll, and the start of the
  // tail computed below would lie outside the path.
  ASSERT_LT(columns, path.size());
  HWND other = GetDlgItem(dialog, 12);
  // The tail is one character shorter than the columns that fit, which leaves a column for the
  // caret. With 10 columns, the last 9 characters of the path are taken.
  SetDlgItemText(dialog, 12, path.substr(path.size() - columns + 1).c_str());
  SetFocus(other);
  SendMessage(other, WM_KEYDOWN, VK_END, 0);
  UpdateWindow(other);
  EXPECT_EQ(ClientPixels(other), end);
  // Typing on at the end keeps the caret in sight.
  SendMessage(other, WM_CHAR, 'x', 0);
  UpdateWindow(other);
  EXPECT_NE(ClientPixels(other), end);
  SetFocus(edit);
  SendMessage(edit, WM_KEYDOWN, VK_HOME, 0);
  UpdateWindow(edit);
  EXPECT_EQ(ClientPixels(edit), start);
  EndDialog(dialog, 0);
}

TEST_F(DialogTest, OwnerDrawnItemsAreDrawnByTheDialog) {
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, kTemplate, owner_, SampleProc, 0);
  HWND combo = GetDlgItem(dialog, kCombo);
  SetFocus(combo);
  PumpWaitingMessages();
  // An empty focused list: one request for item -1.
  ASSERT_FALSE(Record().draws.empty());
  EXPECT_EQ(Record().draws.back().itemID, -1);
  for (const char* text : {"BMP", "PCX", "TIF"})
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  SendMessage(combo, CB_SETCURSEL, 1, 0);
  PumpWaitingMessages();
  // Earlier requests are dropped after the pump has delivered them, so the list below holds what
  // dropping down causes and nothing else.
  Record().draws.clear();
  SendMessage(combo, CB_SHOWDROPDOWN, 1, 0);
  PumpWaitingMessages();
  std::vector<int> ids;
  int selected = -1;
  for (const DRAWITEMSTRUCT& d : Record().draws) {
    EXPECT_EQ(d.CtlType, ODT_COMBOBOX);
    EXPECT_EQ(d.CtlID, static_cast<uint32_t>(kCombo));
    ids.push_back(d.itemID);
    // The first three requests are the list's rows. The fourth is the combo's face, which may be
    // marked selected too and must not decide this check.
    if (d.itemState & ODS_SELECTED && ids.size() <= 3) selected = d.itemID;
  }
  // The dropped list, a window of its own, shows every item at once, then the face its
  // selection.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 1}));
  EXPECT_EQ(selected, 1);
  EndDialog(dialog, 0);
}

// Global because DigitsOnly gets no context of its own. It must hold the edit's former procedure
// before a message is passed on.
WNDPROC oldEditProc = nullptr;
LRESULT DigitsOnly(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Returning without calling the former procedure swallows the character, so the edit does not
  // learn of it. Control characters such as Backspace lie below '0' and are dropped as well.
  if (message == WM_CHAR && (wParam < '0' || wParam > '9')) return 0;
  return CallWindowProc(oldEditProc, hwnd, message, wParam, lParam);
}

TEST_F(DialogTest, SubclassedControlsSeeTheirMessagesFirst) {
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, kTemplate, owner_, SampleProc, 0);
  HWND edit = GetDlgItem(dialog, kEdit);
  // SetWindowLong returns the procedure it replaces, which is the one that still does the edit's
  // real work.
  oldEditProc = reinterpret_cast<WNDPROC>(
      SetWindowLong(edit, GWL_WNDPROC, reinterpret_cast<LPARAM>(&DigitsOnly)));
  ASSERT_NE(oldEditProc, nullptr);
  EXPECT_EQ(GetWindowLong(edit, GWL_WNDPROC), reinterpret_cast<LPARAM>(&DigitsOnly));
  EXPECT_EQ(GetWindowLong(edit, GWL_ID), kEdit);
  for (char c : std::string("a1b2")) SendMessage(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  EXPECT_EQ(GetDlgItemText(dialog, kEdit), "12");
  EndDialog(dialog, 0);
}

TEST_F(DialogTest, ItemNumbersAndTexts) {
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, kTemplate, owner_, SampleProc, 0);
  struct Case {
    const char* text;
    bool translated;
    int value;
  } cases[] = {{"42", true, 42}, {" -7 ", true, -7}, {"+3", true, 3}, {"abc", false, 0},
               {"12x", false, 0}, {"", false, 0}, {"99999", false, 0}};
  // Blanks around the number and a sign are accepted, while letters, trailing characters and an
  // empty text are refused. So is 99999, all digits but too large for 16 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetDlgItemText(dialog, kEdit, c.text);
    // Starts as the opposite of what is expected, so the check fails if the call leaves the flag
    // alone.
    bool translated = !c.translated;
    EXPECT_EQ(GetDlgItemInt(dialog, kEdit, &translated, true), c.value);
    EXPECT_EQ(translated, c.translated);
  }
  SetDlgItemText(dialog, kEdit, "abcdef");
  // The limit of 4 counts the terminator, which leaves three characters.
  EXPECT_EQ(GetDlgItemText(dialog, kEdit, 4), "abc");
  // Setting the text from the program is enough to raise EN_CHANGE; nothing was typed here.
  EXPECT_TRUE(Commanded(kEdit, EN_CHANGE));
  EXPECT_EQ(GetClassName(GetDlgItem(dialog, kList)), "LISTBOX");
  EndDialog(dialog, 0);
}

// Kept globally because FilterProc needs the handle to pass messages on to the next hook.
HHOOK filterHook{};
std::vector<uint32_t>& Filtered() {
  static std::vector<uint32_t> seen;
  return seen;
}
LRESULT FilterProc(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && msg->message == WM_KEYDOWN) {
    Filtered().push_back(static_cast<uint32_t>(msg->wParam));
    // A result other than 0 tells the modal loop that the message is dealt with, so F1 goes no
    // further. Return is logged too but passed on, and it ends the dialog with OK.
    if (msg->wParam == VK_F1) return 1;  // eaten
  }
  return CallNextHookEx(filterHook, code, wParam, lParam);
}

TEST_F(DialogTest, TheMessageFilterHookSeesTheModalLoopsMessages) {
  filterHook = SetWindowsHookEx(WH_MSGFILTER, FilterProc, HINSTANCE{}, GetCurrentTask());
  Filtered().clear();
  DialogScript script;
  script.Then([](HWND) {
    testkit::PressKey(VK_F1);
    testkit::PressKey(VK_RETURN);
  });
  EXPECT_EQ(Run(), IDOK);
  // The hook comes off before the result is checked, so it does not stay in place for the tests
  // that follow.
  UnhookWindowsHookEx(filterHook);
  EXPECT_EQ(Filtered(), (std::vector<uint32_t>{VK_F1, VK_RETURN}));
}


// A scroll bar control under the mouse: a press on the thumb drags it (tracking
// positions, the final one on release, the thumb itself left to the owner), a press
// beside it pages; the left button's state follows the queue.
std::vector<WPARAM>& ScrollCodes() {
  static std::vector<WPARAM> codes;
  return codes;
}

// Logs the whole wParam, with the code in the low word and the position in the high word. It does
// not move the thumb, which the check of the position after the drag depends on.
LRESULT ScrollOwnerProc(HWND, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_HSCROLL) ScrollCodes().push_back(wParam);
  return message == WM_INITDIALOG ? 1 : 0;
}

TEST_F(DialogTest, ScrollBarsFollowTheMouse) {
  constexpr int kBar = 300;
  const DialogItemResource items[] = {{kBar, "SCROLLBAR", WS_VISIBLE | SBS_HORZ, 4, 4, 100, 10, ""}};
  const DialogResource scrollTemplate{"Bars", 10, 10, 120, 40, "Bars", items, std::size(items)};
  HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, scrollTemplate, owner_, ScrollOwnerProc, 0);
  HWND bar = GetDlgItem(dialog, kBar);
  SetScrollRange(bar, SB_CTL, -100, 100, false);
  SetScrollPos(bar, SB_CTL, 0, false);
  RECT client{};
  GetClientRect(bar, &client);
  // The thumb is as wide as the bar is high, and the rest of the width is its travel. In a bar of
  // 200 by 20 pixels the travel is 180, and the thumb's centre at position 0 is at 90 + 10 = 100.
  const int thumb = client.bottom;
  const int span = client.right - thumb;
  const int middle = span / 2 + thumb / 2;
  auto at = [](int x) { return MAKELPARAM(x, 2); };
  const auto code = [](WPARAM w) { return static_cast<int>(w & 0xFFFF); };
  // The cast to a signed 16-bit number is needed because the range goes down to -100.
  const auto pos = [](WPARAM w) { return static_cast<int16_t>(w >> 16); };

  ScrollCodes().clear();
  SendMessage(bar, WM_LBUTTONDOWN, 0, at(middle));
  // The bar captures the mouse for the drag, so it also gets the moves that leave its area.
  EXPECT_EQ(GetCapture(), bar);
  SendMessage(bar, WM_MOUSEMOVE, 0, at(middle + span / 4));
  SendMessage(bar, WM_MOUSEMOVE, 0, at(client.right + 50));  // held to the end
  SendMessage(bar, WM_LBUTTONUP, 0, at(client.right + 50));
  EXPECT_EQ(GetCapture(), kNoWindow);
  // The press sends nothing by itself. The four codes are one for each of the two moves, the final
  // position and the end of scrolling.
  ASSERT_EQ(ScrollCodes().size(), 4u);
  EXPECT_EQ(code(ScrollCodes()[0]), int(SB_THUMBTRACK));
  // A quarter of the travel is a quarter of the 200 positions, so 50. The tolerance of 2 allows
  // for rounding to whole pixels.
  EXPECT_NEAR(pos(ScrollCodes()[0]), 50, 2);
  EXPECT_EQ(code(ScrollCodes()[1]), int(SB_THUMBTRACK));
  EXPECT_EQ(pos(ScrollCodes()[1]), 100);
  EXPECT_EQ(code(ScrollCodes()[2]), int(SB_THUMBPOSITION));
  EXPECT_EQ(pos(ScrollCodes()[2]), 100);
  EXPECT_EQ(code(ScrollCodes()[3]), int(SB_ENDSCROLL));
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 0);  // the owner moves the thumb

  ScrollCodes().clear();
  SendMessage(bar, WM_LBUTTONDOWN, 0, at(1));
  SendMessage(bar, WM_LBUTTONDOWN, 0, at(client.right - 1));
  // Each press beside the thumb gives two codes, the paging one first, so the entries checked are
  // 0 and 2. The thumb still stands in the middle, which puts one press on its left and the other
  // on its right.
  ASSERT_EQ(ScrollCodes().size(), 4u);
  EXPECT_EQ(ScrollCodes()[0], SB_PAGEUP);
  EXPECT_EQ(ScrollCodes()[2], SB_PAGEDOWN);
  EXPECT_EQ(GetCapture(), kNoWindow);

  RECT window{};
  GetWindowRect(dialog, &window);
  InjectMouse(WM_LBUTTONDOWN, window.left + 1, window.top + 1);
  PumpWaitingMessages();
  EXPECT_NE(GetKeyState(VK_LBUTTON) & 0x8000, 0);
  InjectMouse(WM_LBUTTONUP, window.left + 1, window.top + 1);
  PumpWaitingMessages();
  EXPECT_EQ(GetKeyState(VK_LBUTTON) & 0x8000, 0);
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace krpls::platform
