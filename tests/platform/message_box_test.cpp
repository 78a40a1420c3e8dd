// The message box as the dialog manager shows it on a display, driven headless: its
// answers to keys and the mouse, its layout and its icons; and the system menu opened
// from Alt+Space with its Capture-like popup.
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

// Leaves every message to DefWindowProc, so the owner has nothing to veto a close with: a close
// request that reaches it ends the window, as TheOwnerDoesNotCloseUnderItsBox checks in its last
// lines.
LRESULT OwnerProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Opens the window layer afresh for each test and gives it one visible owner window, 500 x 400 at
// (100, 50). The message box log is a setting outside the window, so SetUp turns it off and
// TearDown puts stderr back.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before OpenWindowLayer, so that the layer is opened with the headless backend named. A
    // failed ASSERT in SetUp keeps the test body from running, but TearDown still runs.
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "BoxOwner";
    RegisterClass(wc);
    owner_ = CreateWindow("BoxOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 50, 500, 400,
                          kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    PumpWaitingMessages();
  }
  void TearDown() override {
    // The layer is closed before the class is taken away, because most tests leave owner_
    // standing.
    CloseWindowLayer();
    UnregisterClass("BoxOwner", HINSTANCE{});
    SetMessageBoxLog(stderr);
  }
  HWND owner_{};
};

// A click in the middle of the box's button id.
void ClickButton(HWND dialog, int id) {
  // For a control GetWindowRect answers in the client coordinates of its parent, not in screen
  // coordinates as Win32 does. A button from 10 to 50 has its middle at 30 inside the dialog, and
  // ClientToScreen must add the dialog's origin before the mouse is injected.
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(dialog, &p);
  InjectMouse(WM_LBUTTONDOWN, p.x, p.y);
  InjectMouse(WM_LBUTTONUP, p.x, p.y);
  PumpWaitingMessages();
}

TEST_F(MessageBoxTest, KeysAndTheMouseAnswerAsTheTypeSays) {
  // The low byte of a key is the virtual key or letter, the bits above it say how it is pressed:
  // kAlt | 'Y' is 0x159, of which & 0xFF leaves 'Y'. 0x800 stands for Shift in the same way.
  // kClickNo and kClose are compared whole and are not combined with a key.
  constexpr uint16_t kAlt = 0x100, kClickNo = 0x200, kClose = 0x400;
  struct Case {
    const char* label;
    uint32_t type;
    std::vector<uint16_t> keys;
    int answer;
    // Last in the struct and with a default, so a row may leave it out.
    const char* text = "Question?";
  };
  // Rows that move the focus end in VK_RETURN, so the answer shows where the focus went: Shift+Tab
  // from Yes, the first button, goes round to Cancel, the last. Alt+Y is tried with No as the
  // default button, so that only the mnemonic can give IDYES. In the Abort/Retry/Ignore row the
  // box must outlive Esc for 'I' to answer it.
  const Case cases[] = {
      {"Enter on OK", MB_OK, {VK_RETURN}, IDOK},
      {"Esc on OK alone", MB_OK | MB_ICONHAND, {VK_ESCAPE}, IDOK},
      {"Esc is Cancel", MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
      {"Tab moves to Cancel", MB_OKCANCEL, {VK_TAB, VK_RETURN}, IDCANCEL},
      {"Esc is No without Cancel", MB_YESNO | MB_ICONQUESTION, {VK_ESCAPE}, IDNO},
      {"the second button by default", MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
      {"the third button by default", MB_YESNOCANCEL | MB_DEFBUTTON3, {VK_RETURN}, IDCANCEL},
      {"Yes by default", MB_YESNOCANCEL | MB_ICONQUESTION, {VK_RETURN}, IDYES},
      {"a plain mnemonic", MB_YESNOCANCEL, {'N'}, IDNO},
      {"Alt and a mnemonic", MB_YESNOCANCEL | MB_DEFBUTTON2, {kAlt | 'Y'}, IDYES},
      {"Shift+Tab goes back round", MB_YESNOCANCEL, {0x800 | VK_TAB, VK_RETURN}, IDCANCEL},
      {"an arrow in the row of buttons", MB_YESNOCANCEL, {VK_RIGHT, VK_RETURN}, IDNO},
      {"Esc does nothing on Abort/Retry/Ignore", MB_ABORTRETRYIGNORE, {VK_ESCAPE, 'I'}, IDIGNORE},
      {"Retry by its letter", MB_RETRYCANCEL | MB_ICONEXCLAMATION, {'R'}, IDRETRY},
      {"a click on No", MB_YESNOCANCEL, {kClickNo}, IDNO},
      {"the window's close is Cancel", MB_YESNOCANCEL, {kClose}, IDCANCEL},
      {"an '&' of the text is no mnemonic", MB_YESNO, {'N'}, IDNO, "Keep &Notes?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DialogScript script;
    for (uint16_t key : c.keys) {
      // The step runs later, inside MessageBoxDialog, when the loop variable is gone; so key is
      // captured by value. All branches must return void for the lambda to have one return type,
      // hence the cast of PostMessage's result.
      script.Then([key](HWND dialog) {
        if (key == kClickNo) return ClickButton(dialog, IDNO);
        if (key == kClose) return (void)PostMessage(dialog, WM_CLOSE, 0, 0);
        testkit::PressKey(key & 0xFF, (key & 0x800) != 0, (key & kAlt) != 0);
      });
    }
    // The call is modal and comes back once a step has answered the box. No steps left means the
    // box was not answered too early, and one caption per key means each step found a box. Each
    // row has at least one key, so Captions()[0] exists after the ASSERT.
    EXPECT_EQ(MessageBoxDialog(owner_, c.text, "Krelbo", c.type), c.answer);
    EXPECT_EQ(script.StepsLeft(), 0u);
    ASSERT_EQ(script.Captions().size(), c.keys.size());
    EXPECT_EQ(script.Captions()[0], "Krelbo");
  }
}

// Splits at each '\n' and keeps empty lines: "a\nb" gives "a" and "b", "a\n" gives "a" and "", and
// an empty text gives one empty line. The result is therefore never empty.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    // On the last line end is npos, and substr with that count runs to the end of the text.
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

TEST_F(MessageBoxTest, TheBoxIsCentredOnItsOwnerWithTheTextWrappedAboveTheButtons) {
  const std::string word(80, 'w');  // wider than the box alone: broken inside
  const std::string text = "C:\\PICTURES\\X.BMP has been changed.\nSave file before closing? " +
                           std::string("This sentence is long enough to be wrapped between its "
                                       "words at the width of the box. ") +
                           word;
  // Builds the box without running a modal loop, so the test can measure it while it stands; the
  // test then has to destroy it itself.
  HWND box = CreateMessageBoxDialog(owner_, text.c_str(), "Krelbo",
                                    MB_YESNOCANCEL | MB_ICONQUESTION);
  ASSERT_NE(box, kNoWindow);
  PumpWaitingMessages();
  RECT owner{}, r{};
  GetWindowRect(owner_, &owner);
  GetWindowRect(box, &r);
  // Compares twice the centres, which avoids halves. A box 301 wide on the owner from 100 to 600
  // may lie from 199 to 500: 699 against 700, a difference of 1 that rounding allows.
  EXPECT_LE(std::abs((r.left + r.right) - (owner.left + owner.right)), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) - (owner.top + owner.bottom)), 1);
  EXPECT_EQ(GetWindowText(box), "Krelbo");
  // The text: its own line breaks kept, the rest broken to the box's width.
  const HWND label = GetDlgItem(box, 0xFFFF);
  // The wrapping is done in the label's own text: the layer puts a '\n' at each break, so the
  // lines can be read back from the control.
  const std::vector<std::string> lines = Lines(GetWindowText(label));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "C:\\PICTURES\\X.BMP has been changed.");
  // rfind with position 0 matches at the start or not at all, so this is a test for a prefix. It
  // also shows that the text after a line break of its own is filled on with the next sentence.
  EXPECT_EQ(lines[1].rfind("Save file before closing? This", 0), 0u);
  std::string joined;
  HDC dc = GetDC(label);
  // The widths must be measured in the font the box uses; with another font in the dc the
  // comparison with the label's width would mean nothing.
  SelectObject(dc, static_cast<HFONT>(static_cast<uint32_t>(SendMessage(box, WM_GETFONT, 0, 0))));
  RECT labelRect{};
  GetWindowRect(label, &labelRect);
  for (const std::string& line : lines) {
    EXPECT_LE(GetTextExtent(dc, line), Width(labelRect)) << line;
    // Joined with nothing between the lines, so a word broken inside comes together again: pieces
    // of 50 and 30 letters give the 80 in a row that the search below wants. A lost letter or an
    // added hyphen would make it fail.
    joined += line;
  }
  ReleaseDC(label, dc);
  EXPECT_NE(joined.find(word), std::string::npos);
  // Yes, No and Cancel in a row under the text, inside the box; Yes focused.
  int previousRight = 0;
  // The button and label rectangles share the box's client coordinates and can be compared
  // directly. Each button must begin right of the one before it; the start value 0 also keeps Yes
  // off the left edge.
  for (int id : {int(IDYES), int(IDNO), int(IDCANCEL)}) {
    HWND button = GetDlgItem(box, id);
    ASSERT_NE(button, kNoWindow) << id;
    RECT b{};
    GetWindowRect(button, &b);
    EXPECT_GE(b.top, labelRect.bottom);
    EXPECT_GT(b.left, previousRight);
    EXPECT_LE(b.right, Width(r));
    EXPECT_LE(b.bottom, Height(r));
    previousRight = b.right;
  }
  EXPECT_EQ(GetWindowText(GetDlgItem(box, IDYES)), "&Yes");
  EXPECT_EQ(GetFocus(), GetDlgItem(box, IDYES));
  EXPECT_EQ(GetDlgItem(box, IDOK), kNoWindow);
  DestroyWindow(box);
}

TEST_F(MessageBoxTest, ATextTallerThanTheScreenKeepsTheButtonsOnIt) {
  std::string text;
  // The trailing '\n' of each round gives 400 short lines, so it is the height and not the width
  // that has to be cut.
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + "\n";
  HWND box = CreateMessageBoxDialog(owner_, text.c_str(), "Krelbo", MB_OK);
  RECT r{}, ok{};
  GetWindowRect(box, &r);
  GetWindowRect(GetDlgItem(box, IDOK), &ok);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.bottom, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_LE(ok.bottom, Height(r));
  const std::string shown = GetWindowText(GetDlgItem(box, 0xFFFF));
  // The text that does not fit is cut from the label itself and ends in three dots, which is how
  // the buttons find room on the screen.
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  DestroyWindow(box);
}

TEST_F(MessageBoxTest, EachIconShowsItsMeaning) {
  struct Case {
    uint32_t type;
    COLORREF ground;  // inside the icon, left of its middle
    bool glyph;       // a dark mark in its middle
  };
  const Case cases[] = {{MB_ICONHAND, RGB(255, 0, 0), false},
                        {MB_ICONQUESTION, RGB(255, 255, 255), true},
                        {MB_ICONEXCLAMATION, RGB(255, 255, 0), true},
                        {MB_ICONASTERISK, RGB(255, 255, 255), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HWND box = CreateMessageBoxDialog(owner_, "Text", "Krelbo", MB_OK | c.type);
    // The icon has to be painted before its pixels are read, and the surface is read before
    // DestroyWindow takes the box away.
    PumpWaitingMessages();
    const Surface* surface = WindowSurface(box);
    ASSERT_NE(surface, nullptr);
    // The icon is 32 x 32 at the box's top left margin, beside the text.
    RECT label{};
    GetWindowRect(GetDlgItem(box, 0xFFFF), &label);
    ASSERT_GE(label.left, 12 + 32);
    // The surface holds the box's frame too: its client area starts inside it.
    RECT window{};
    GetWindowRect(box, &window);
    POINT client{0, 0};
    ClientToScreen(box, &client);
    // Turns the icon's corner into surface coordinates: the width of the frame, which is the
    // client origin less the window origin, plus the margin of 12.
    const int ox = client.x - window.left + 12, oy = client.y - window.top + 12;
    // COLORREF keeps red in the low byte and the surface keeps it in the high one, so red and blue
    // change places: yellow is 0x00FFFF as a COLORREF and 0xFFFF00 on the surface. The mask drops
    // the surface's top byte.
    EXPECT_EQ(surface->At(ox + 5, oy + 24) & 0xFFFFFF,
              uint32_t((c.ground & 0xFF) << 16 | (c.ground & 0xFF00) | (c.ground >> 16)));
    bool dark = false;
    // Looks through a strip 8 wide down the middle of the icon for a pixel with no red at all.
    // Red, white and yellow all have full red, so neither the grounds nor a white mark on the red
    // icon counts as dark.
    for (int y = oy + 6; y < oy + 28; ++y) {
      for (int x = ox + 12; x < ox + 20; ++x) dark = dark || (surface->At(x, y) & 0xFF0000) == 0;
    }
    EXPECT_EQ(dark, c.glyph);
    DestroyWindow(box);
  }
  // Without an icon the text starts at the margin.
  HWND plain = CreateMessageBoxDialog(owner_, "Text", "Krelbo", MB_OK);
  RECT label{};
  GetWindowRect(GetDlgItem(plain, 0xFFFF), &label);
  EXPECT_EQ(label.left, 12);
  DestroyWindow(plain);
}

TEST_F(MessageBoxTest, TheOwnerDoesNotCloseUnderItsBox) {
  DialogScript script;
  // A lambda cannot capture the member itself, so the handle is copied to a local first.
  HWND owner = owner_;
  script.Then([owner](HWND) { InjectCloseRequest(owner); })
      .Then([](HWND) { testkit::PressKey(VK_RETURN); });
  // The first step asks the owner to close while the box is up, the second answers the box with
  // its default button. IDYES shows that the box outlived the request.
  EXPECT_EQ(MessageBoxDialog(owner_, "Save file before closing?", "Krelbo", MB_YESNOCANCEL), IDYES);
  EXPECT_TRUE(IsWindow(owner_));
  EXPECT_TRUE(IsWindowEnabled(owner_));
  // Once the box is answered the window closes again.
  InjectCloseRequest(owner_);
  PumpWaitingMessages();
  EXPECT_FALSE(IsWindow(owner_));
}

TEST_F(MessageBoxTest, HeadlessTheResponderStillAnswersAndBeepsAreCounted) {
  ResetRecordedMessageBoxes();
  SetMessageBoxResponder([](const MessageBoxCall&) { return int(IDNO); });
  EXPECT_EQ(MessageBox(owner_, "Replace?", "Save", MB_YESNO), IDNO);
  // The responder holds for later boxes too, so it is taken away before the ASSERT below can leave
  // the test.
  SetMessageBoxResponder(nullptr);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].answer, IDNO);
  EXPECT_TRUE(RunningModalDialogs().empty());
  EXPECT_TRUE(MessageBeep(0));
  // Exactly the one MessageBeep above: the box that the responder answered adds none to the count.
  EXPECT_EQ(RecordedMessageBeeps(), 1);
}

// --- The system menu ---

std::vector<std::pair<uint32_t, WPARAM>>& Commands() {
  // Shared by FrameProc and the test, since a window procedure has no parameter to hand it in. It
  // outlives a case, so each case clears it.
  static std::vector<std::pair<uint32_t, WPARAM>> seen;
  return seen;
}
std::vector<LPARAM>& InitPopups() {
  static std::vector<LPARAM> seen;
  return seen;
}
std::vector<uint16_t>& MenuKeys() {
  static std::vector<uint16_t> keys;
  return keys;
}

// Notes the commands and popups it sees and still passes them on: DefWindowProc has to get
// WM_SYSCOMMAND to open the menu that Alt+Space asks for.
LRESULT FrameProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SYSCOMMAND || message == WM_COMMAND) Commands().emplace_back(message, wParam);
  if (message == WM_INITMENUPOPUP) InitPopups().push_back(lParam);
  // The keys a person presses once the menu shows.
  if (message == WM_ENTERIDLE && wParam == WPARAM(MSGF_MENU) && !MenuKeys().empty()) {
    // The pump that delivers Alt+Space does not return until the menu is gone, so the keys must
    // come from inside the menu's loop. All go in at the first idle message, and clearing the list
    // keeps the next one from pressing them again.
    for (uint16_t key : MenuKeys()) InjectKeyStroke(key, false, false, false);
    MenuKeys().clear();
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(MessageBoxTest, AltSpaceOpensTheSystemMenuAndItsPopups) {
  WNDCLASS wc{};
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = "SysFrame";
  ASSERT_TRUE(RegisterClass(wc));
  HWND frame = CreateWindow("SysFrame", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300,
                            200, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  HMENU system = GetSystemMenu(frame, false);
  HMENU capture = CreateMenu();
  AppendMenu(capture, MF_STRING, 180, "&Screen");
  AppendMenu(capture, MF_STRING, 181, "&Window/Object");
  AppendMenu(system, MF_SEPARATOR, 0, nullptr);
  AppendMenu(system, MF_POPUP, static_cast<uintptr_t>(capture), "C&apture");
  AppendMenu(system, MF_STRING, 260, "C&opy File to Clipboard...");
  struct Case {
    const char* label;
    std::vector<uint16_t> keys;
    WPARAM command;  // 0: nothing chosen
  };
  // The menu opens on Minimize. Three Ups go over the top and round to the bottom, past the last
  // item, to Capture; Right enters the popup on Screen and Down moves to 181. In the last row one
  // Esc leaves the popup and the other the menu, so nothing is chosen.
  const Case cases[] = {
      {"Restore is grayed: Enter on the first item, Minimize", {VK_RETURN}, SC_MINIMIZE},
      {"a mnemonic", {'O'}, 260},
      {"into the popup with Right", {VK_UP, VK_UP, VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, 181},
      {"the popup's mnemonic", {'A', 'S'}, 180},
      {"Esc leaves the popup, then the menu", {'A', VK_ESCAPE, VK_ESCAPE}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The first case minimises the frame; each case must start from a normal window, where Restore
    // is grayed and the items count the same. The lists are cleared after this pump so that they
    // hold only what the keys cause.
    ShowWindow(frame, SW_RESTORE);
    PumpWaitingMessages();
    Commands().clear();
    InitPopups().clear();
    MenuKeys() = c.keys;
    SetFocus(frame);
    InjectKeyStroke(VK_SPACE, false, false, true);
    PumpWaitingMessages();
    std::vector<WPARAM> chosen;
    for (const auto& [message, wParam] : Commands()) {
      // Alt+Space itself arrives as WM_SYSCOMMAND with SC_KEYMENU, so it is left out. The added
      // items, too, must come as WM_SYSCOMMAND, because they hang in the system menu.
      if (message == WM_SYSCOMMAND && wParam != SC_KEYMENU) chosen.push_back(wParam);
      EXPECT_NE(message, uint32_t(WM_COMMAND));
    }
    EXPECT_EQ(chosen, c.command ? std::vector<WPARAM>{c.command} : std::vector<WPARAM>{});
    ASSERT_FALSE(InitPopups().empty());
    EXPECT_EQ(HIWORD(InitPopups()[0]), 1);  // the system menu itself
  }
  EXPECT_NE(GetMenuState(system, unsigned(SC_RESTORE), MF_BYCOMMAND) & MF_GRAYED, 0);
  // A box has neither: its menu offers Close alone.
  HWND box = CreateMessageBoxDialog(frame, "Text", "Krelbo", MB_OK);
  // Tracking comes before the states are read. MenuKeys() is empty by now, so no key chooses an
  // item and the answer is 0.
  EXPECT_EQ(TrackSystemMenu(box, POINT{0, 0}), 0u);
  for (WPARAM command : {SC_RESTORE, SC_MINIMIZE, SC_MAXIMIZE})
    EXPECT_NE(GetMenuState(GetSystemMenu(box, false), unsigned(command), MF_BYCOMMAND) & MF_GRAYED,
              0) << command;
  EXPECT_EQ(GetMenuState(GetSystemMenu(box, false), unsigned(SC_CLOSE), MF_BYCOMMAND) & MF_GRAYED,
            0);
  DestroyWindow(box);
  DestroyWindow(frame);
  UnregisterClass("SysFrame", HINSTANCE{});
}

}  // namespace
}  // namespace krpls::platform
