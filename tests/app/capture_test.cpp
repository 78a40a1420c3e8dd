// The frame's capture: the hot key's flow on the headless screen, the capture file names,
// the hot-key codes and the two capture options dialogs.
#include "app/frame_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/print_command.h"
#include "core/files.h"
#include "core/setfile.h"
#include "core/taglist.h"
#include "dialogs/print_dialog.h"
#include "engine/capture_driver.h"
#include "engine/export.h"
#include "interop/capture_hook.h"
#include "interop/capture_keys.h"
#include "interop/capture_source.h"
#include "platform/clipboard.h"
#include "platform/print_dlg.h"
#include "platform/speaker.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

// The virtual key code of a letter is its capital in ASCII, here the 67 found in the expected key
// lists below.
constexpr uint16_t kVkC = 'C';

// Accepts the print dialog as it stands. The command is posted, so it waits in the queue and does
// not run inside this call.
void OneCopy(HWND dialog) {
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
}

class CaptureTest : public ImageWindowTest {
 protected:
  // The base class goes first because it sets up the frame whose settings list is kept in
  // settings_. Clearing the beeps lets Captures count from zero in each test.
  void SetUp() override {
    ImageWindowTest::SetUp();
    SetDialogResources(resources::DialogTemplates());
    interop::InstallCaptureSource();
    ResetRecordedBeeps();
    settings_ = view::Frame().settingsTags;
  }
  void TearDown() override {
    engine::ResetCaptureSourceDriver();
    ImageWindowTest::TearDown();
  }
  // A failed ASSERT_EQ returns from this helper only; the test itself runs on.
  void Set(const char* key, const char* value) { ASSERT_EQ(core::SetTag(settings_, key, value), kOk); }
  std::string Get(const char* key) {
    const char* value = core::GetTag(settings_, key);
    return value ? value : "";
  }
  void PressHotkey() {
    // The flags stand for Ctrl, Shift and Alt in that order. Pump then works through the posted
    // messages, so the capture has finished, or has been refused, when this returns.
    InjectKeyStroke(kVkC, true, true, false);
    Pump();
  }
  size_t Windows() { return MdiChildren(view::Frame().mdiClientWindow).size(); }
  // A completed capture sounds one beep of frequency 200, so counting those beeps counts captures
  // even when no window or file results.
  int Captures() {
    int n = 0;
    for (const BeepCall& beep : RecordedBeeps()) n += beep.frequency == 200;
    return n;
  }
  core::TagList* settings_ = nullptr;
};

TEST_F(CaptureTest, TheHotKeyCapturesTheScreenIntoAWindow) {
  PressHotkey();
  EXPECT_EQ(Captures(), 1);
  ASSERT_EQ(Windows(), 1u);
  view::View* v = ViewOf(MdiChildren(view::Frame().mdiClientWindow).back());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->document->srcHeader->width, kHeadlessScreenWidth);
  // captureWindow marks a capture in progress and has to be empty again afterwards, or the next
  // hot key would be ignored.
  EXPECT_EQ(view::GetAppState()->captureWindow, kNoWindow);
  // Any other key combination is a plain key.
  InjectKeyStroke('D', true, true, false);
  Pump();
  EXPECT_EQ(Captures(), 1);
}

int CancelEveryBox(const MessageBoxCall&) {
  return IDCANCEL;
}

// A capture command from the menu stores its method, minimises the frame and shows the prompt, but
// captures nothing by itself. The method stays stored when the prompt is cancelled.
TEST_F(CaptureTest, TheCaptureMenuSetsTheMethodAndWaitsForTheHotKey) {
  ResetRecordedMessageBoxes();
  SendMessage(frame_, WM_COMMAND, kCmdCaptureArea, 0);
  EXPECT_EQ(Get("CAPMETHOD"), "Area");
  EXPECT_TRUE(IsIconic(frame_));
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  // rfind from position 0 makes this a test of how the text begins; whatever follows the sentence
  // is left open.
  EXPECT_EQ(RecordedMessageBoxes()[0].text.rfind("Press the Ctrl + Shift + C hotkey(s) to capture "
                                                 "the desired Area.",
                                                 0),
            0u);
  EXPECT_EQ(Captures(), 0);
  // Cancel brings the frame back.
  MessageBoxResponder old = SetMessageBoxResponder(CancelEveryBox);
  SendMessage(frame_, WM_COMMAND, kCmdCaptureWindow, 0);
  SetMessageBoxResponder(old);
  EXPECT_EQ(Get("CAPMETHOD"), "Window");
  EXPECT_FALSE(IsIconic(frame_));
}

TEST_F(CaptureTest, TheSystemMenuItemsCaptureAtOnceWithTheirMethod) {
  struct Case {
    WPARAM command;
    const char* method;
  } cases[] = {{180, "Screen"}, {181, "Window"}, {182, "Area"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SendMessage(frame_, WM_SYSCOMMAND, c.command, 0);
    EXPECT_EQ(Get("CAPMETHOD"), c.method);
    // Nothing is pumped here, so the message is still queued and no capture runs. Taking it out
    // leaves the queue ready for the next case, which again expects exactly one.
    EXPECT_EQ(TakePosted(kMsgCaptureHotkey).size(), 1u);
  }
}

TEST_F(CaptureTest, AHotKeyWhileACaptureRunsIsIgnored) {
  // Any window in captureWindow counts as a running capture, so the frame itself will do.
  view::GetAppState()->captureWindow = frame_;
  SendMessage(frame_, kMsgCaptureHotkey, 0, 0);
  EXPECT_TRUE(TakePosted(kMsgPerformCapture).empty());
  Pump();
  EXPECT_EQ(Captures(), 0);
}

// The script is given no steps and serves to record the captions. The second caption proves that a
// cancelled dialog releases captureWindow, since the second key press would otherwise be dropped.
TEST_F(CaptureTest, CancelledOptionsCaptureNothingAndAskAgain) {
  Set("CAPPROMPT", "ON");
  testkit::DialogScript script;
  PressHotkey();
  PressHotkey();
  EXPECT_EQ(Captures(), 0);
  EXPECT_EQ(script.Captions(),
            (std::vector<std::string>{"Windows Capture Options", "Windows Capture Options"}));
  EXPECT_EQ(view::GetAppState()->captureWindow, kNoWindow);
}

// The folder "missing" is never created. The target is checked before the screen is taken, so
// there is no beep and no window, and captureWindow is released.
TEST_F(CaptureTest, AnUnwritableCaptureDirectoryStopsBeforeTheCapture) {
  Set("CAPFILE", "ON");
  Set("CAPFILENAME", (home_ / "missing" / "KRCAP001.BMP").c_str());
  PressHotkey();
  EXPECT_EQ(Captures(), 0);
  EXPECT_EQ(Windows(), 0u);
  EXPECT_EQ(view::GetAppState()->captureWindow, kNoWindow);
}

TEST_F(CaptureTest, ACaptureGoesToItsFileAndPrinterWithoutAWindow) {
  const fs::path pages = home_ / "pages";
  fs::create_directories(pages);
  // The third part of the device entry is the port; here it sends the printer's output to the
  // pages folder.
  ASSERT_TRUE(WriteProfileString("windows", "device", ("Files,KRPLS,FILE:" + pages.string()).c_str()));
  PrintDialogResponder old = SetPrintDialogResponder(OneCopy);
  // The directory's case is the user's.
  const fs::path dir = home_ / "Caps";
  fs::create_directories(dir);
  // With CAPKRELBO off the image gets no window, so the file and the printer are its only
  // destinations and the document list ends up empty.
  Set("CAPKRELBO", "OFF");
  Set("CAPFILE", "ON");
  Set("CAPPRINTER", "ON");
  Set("CAPFILENAME", (dir / "Shot005.bmp").c_str());
  // The counter runs on across tests, so the difference is what gets checked.
  const int printed = PrinterViewsRun();
  PressHotkey();
  // Put back before the checks, because a failing ASSERT would leave the test with OneCopy still
  // installed.
  SetPrintDialogResponder(old);
  EXPECT_EQ(Captures(), 1);
  EXPECT_EQ(Windows(), 0u);
  ASSERT_TRUE(fs::exists(dir / "Shot005.bmp"));
  EXPECT_GT(fs::file_size(dir / "Shot005.bmp"), 1000u);
  EXPECT_EQ(PrinterViewsRun() - printed, 1);
  EXPECT_EQ(Get("CAPFILENAME"), (dir / "Shot006.bmp").string());
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
}

TEST_F(CaptureTest, ACaptureForTheClipboardIsItsOwnerImage) {
  Set("CAPKRELBO", "OFF");
  Set("CAPCLIPBOARD", "ON");
  PressHotkey();
  EXPECT_EQ(Captures(), 1);
  EXPECT_EQ(Windows(), 0u);
  // Not listed, yet kept: the clipboard renders it when another program asks.
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
  // heldDocument keeps the image alive outside the document list. The clipboard needs it later, as
  // the bitmap is rendered when GetClipboardData asks for it.
  EXPECT_NE(engine::GetDocumentList()->heldDocument, nullptr);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  // Asked for, the capture is rendered as a bitmap.
  ASSERT_TRUE(OpenClipboard(kNoWindow));
  EXPECT_NE(GetClipboardData(CF_DIB), 0u);
  CloseClipboard();
}

TEST_F(CaptureTest, HideIconDecidesWhetherTheFrameIsInThePicture) {
  struct Case {
    const char* hide;
    bool frameShown;
  } cases[] = {{"OFF", true}, {"ON", false}};
  Set("CAPFILE", "ON");
  Set("CAPKRELBO", "OFF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hide);
    Set("HIDEICON", c.hide);
    const fs::path file = home_ / (std::string("hide") + c.hide + "001.bmp");
    Set("CAPFILENAME", file.c_str());
    PressHotkey();
    ASSERT_TRUE(fs::exists(file));
    testkit::ReadResult result;
    testkit::FilterTestEnv env;
    ASSERT_EQ(testkit::RunReader(env, "BMP", testkit::FileInput(file.string()), &result), kOk);
    // The frame covers the screen; without it the desktop shows everywhere.
    const COLORREF background = GetSysColor(COLOR_BACKGROUND);
    // A COLORREF holds red in its low byte, then green, then blue, so the shifts by 0, 8 and 16
    // give the three in that order.
    const engine::Rgb wanted{static_cast<uint8_t>(background), static_cast<uint8_t>(background >> 8),
                             static_cast<uint8_t>(background >> 16)};
    // With "OFF" the frame is in the picture and the sampled pixel must differ from the desktop
    // colour; with "ON" it must equal it. Either way the frame is visible again afterwards.
    EXPECT_EQ(result.image.ColorAt(300, 300) == wanted, !c.frameShown);
    EXPECT_TRUE(IsWindowVisible(frame_));
  }
}

// The capture itself is not put off, only its window: the beep comes while the frame is minimised,
// the window once it is restored.
TEST_F(CaptureTest, ACaptureWhileMinimisedIsShownOnTheRestore) {
  ShowWindow(frame_, SW_MINIMIZE);
  Pump();
  PressHotkey();
  EXPECT_EQ(Captures(), 1);
  EXPECT_EQ(Windows(), 0u);
  ShowWindow(frame_, SW_RESTORE);
  Pump();
  EXPECT_EQ(Windows(), 1u);
}

// Ctrl is 17, Shift 16 and Alt 18, and function keys count up from 112, so F4 is 115 and F10 is
// 121. Names match in any case and blanks around '+' are optional. An unused place is 0, a fourth
// key is dropped, and an absent setting means Ctrl + Shift + C.
TEST_F(CaptureTest, HotKeyTexts) {
  struct Case {
    const char* text;
    uint16_t keys[3];
  } cases[] = {{nullptr, {17, 16, 67}},
               {"alt+f4", {18, 115, 0}},
               {"Ctrl + Shift + F10", {17, 16, 121}},
               {"a + b + c + d", {'a', 'b', 'c'}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "absent");
    Set("WINHOTKEY", c.text);
    const interop::CaptureHotkey hotkey = interop::ParseCaptureHotkey();
    EXPECT_EQ(std::vector<uint16_t>(hotkey.keys, hotkey.keys + 3),
              std::vector<uint16_t>(c.keys, c.keys + 3));
  }
}

// The next name takes the first free number above the current one: with 006 and 007 present, 005
// leads to 008. A name without digits starts at 001, one of digits alone gets the KRCAP stem, and
// 999 wraps to 001. The extension is kept as written.
TEST_F(CaptureTest, NumberedCaptureFileNames) {
  const fs::path dir = home_ / "caps";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::vector<const char*> present;
    const char* next;
  } cases[] = {
      {"KRCAP005.BMP", {}, "KRCAP006.BMP"},
      {"KRCAP005.BMP", {"KRCAP006.BMP", "KRCAP007.BMP"}, "KRCAP008.BMP"},
      {"SHOT.BMP", {}, "SHOT001.BMP"},
      {"12.PCX", {}, "KRCAP013.PCX"},
      {"KRCAP999.BMP", {}, "KRCAP001.BMP"},
      // Five letters before the three digits keep the name within eight characters.
      {"Screenshot7.tif", {}, "Scree008.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the case before would count as taken numbers.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    for (const char* name : c.present) std::ofstream(dir / name) << "x";
    Set("CAPFILENAME", (dir / c.name).c_str());
    interop::NextCaptureFileName();
    EXPECT_EQ(Get("CAPFILENAME"), (dir / c.next).string());
  }
  // Every number taken: back to 001.
  for (int n = 1; n <= 999; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "FULL%03d.BMP", n);
    std::ofstream(dir / name) << "x";
  }
  Set("CAPFILENAME", (dir / "FULL001.BMP").c_str());
  interop::NextCaptureFileName();
  // With no free number the search ends at 001, although that file exists too.
  EXPECT_EQ(Get("CAPFILENAME"), (dir / "FULL001.BMP").string());
  // Without a name the first capture is KRCAP001.BMP in the settings folder and the next
  // one follows it there, with its extension.
  Set("CAPFILENAME", nullptr);
  const std::string first = interop::DefaultCaptureFileName();
  EXPECT_EQ(fs::path(first).filename(), "KRCAP001.BMP");
  // The number moves on from the default name even though no KRCAP001.BMP was written.
  interop::NextCaptureFileName();
  EXPECT_EQ(Get("CAPFILENAME"), (fs::path(first).parent_path() / "KRCAP002.BMP").string());
}

// --- Windows Capture Options ---

int ItemWithToken(HWND dialog, int id, const std::string& token) {
  const std::vector<std::string> items = testkit::ListItems(dialog, id);
  // Finds the first entry that starts with the token and a blank; the blank keeps "TIF" from
  // matching a longer word such as "TIFF". The result is -1 when there is none.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].rfind(token + " ", 0) == 0) return static_cast<int>(i);
  return -1;
}

// OK on untouched settings writes the defaults out: prompt on, window on, first file name. The
// folder is joined to the name directly, so SplitPathDirectory has to return it with its
// separator.
TEST_F(CaptureTest, OptionsWithoutCaptureKeysChooseTheWindowAndTheFirstNumber) {
  testkit::DialogScript script;
  script.Then([](HWND dialog) { testkit::PressButton(dialog, IDOK); });
  SendMessage(frame_, WM_COMMAND, kCmdWindowsCaptureOptions, 0);
  EXPECT_EQ(Get("CAPPROMPT"), "ON");
  EXPECT_EQ(Get("CAPKRELBO"), "ON");
  const std::string settingsDir = core::SplitPathDirectory(view::Frame().settingsPath);
  EXPECT_EQ(Get("CAPFILENAME"), settingsDir + "KRCAP001.BMP");
  EXPECT_EQ(view::GetAppState()->captureOptionsResult, 1);
}

TEST_F(CaptureTest, TheFileTypeAndTheNameFollowEachOther) {
  const std::string start = (home_ / "KRCAP004.BMP").string();
  Set("CAPFILE", "ON");
  Set("CAPFILENAME", start.c_str());
  std::string afterPcx, selectedAfterTif;
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    // Choosing a type swaps the extension in the name field, and typing a name with another
    // extension selects the matching type. Both results are read while the dialog is open, since
    // its controls are gone afterwards.
    testkit::ChooseItem(dialog, 1012, ItemWithToken(dialog, 1012, "PCX"));
    afterPcx = GetDlgItemText(dialog, 1009, 1024);
    testkit::TypeText(dialog, 1009, (home_ / "SHOT.TIF").string());
    const LRESULT selected = SendDlgItemMessage(dialog, 1012, CB_GETCURSEL, 0, 0);
    selectedAfterTif = testkit::ListItems(dialog, 1012)[static_cast<size_t>(selected)];
    testkit::PressButton(dialog, IDCANCEL);
  });
  SendMessage(frame_, WM_COMMAND, kCmdWindowsCaptureOptions, 0);
  EXPECT_EQ(afterPcx, (home_ / "KRCAP004.PCX").string());
  EXPECT_EQ(selectedAfterTif.substr(0, 4), "TIF ");
  // Cancel puts the name back.
  EXPECT_EQ(Get("CAPFILENAME"), start);
}

TEST_F(CaptureTest, OkArmsTheChosenHotKey) {
  testkit::DialogScript script;
  script.Then([](HWND dialog) {
    testkit::ChooseItem(dialog, 1001, 1);  // Alt + Ctrl + C
    testkit::PressButton(dialog, IDOK);
  });
  // Cleared just before the command, so that the three records expected below all come from the
  // dialog.
  interop::ResetRecordedCaptureHookCalls();
  SendMessage(frame_, WM_COMMAND, kCmdWindowsCaptureOptions, 0);
  EXPECT_EQ(Get("WINHOTKEY"), "Alt + Ctrl + C");
  const std::vector<interop::CaptureHookRecord>& calls = interop::RecordedCaptureHookCalls();
  ASSERT_EQ(calls.size(), 3u);
  // The old hook is removed before the new keys are set. They arrive in the order of the text: Alt
  // 18, Ctrl 17, C 67.
  EXPECT_EQ(calls[0].call, interop::CaptureHookCall::kRemove);
  EXPECT_EQ(calls[1].call, interop::CaptureHookCall::kSetHotkey);
  EXPECT_EQ(std::vector<uint16_t>(calls[1].keys, calls[1].keys + 3),
            (std::vector<uint16_t>{18, 17, 67}));
  EXPECT_EQ(calls[2].window, frame_);
  // The new key captures, the old one no longer does.
  Set("CAPPROMPT", "OFF");
  // The prompt had to be switched off first, as OK in the dialog turns it on and the key would
  // open the options again.
  PressHotkey();
  EXPECT_EQ(Captures(), 0);
  InjectKeyStroke(kVkC, true, false, true);
  Pump();
  EXPECT_EQ(Captures(), 1);
}

// --- DOS Capture Options ---

TEST_F(CaptureTest, TheDosHotKeyAndItsPopupKeyGoIntoTheSettingsFile) {
  Set("DOSHOTKEY", "CTL-LEFT_SHIFT");
  Set("TEMPPATH", home_.c_str());
  testkit::DialogScript script;
  script.Then([](HWND dialog) {
    testkit::ChooseItem(dialog, 2809, 0);  // ALT-CTL
    testkit::PressButton(dialog, IDOK);
  });
  SendMessage(frame_, WM_COMMAND, kCmdDosCaptureOptions, 0);
  // A separate list is loaded from disk, so these checks see what was saved and not the settings
  // in memory. The POPUP! entry is named after the chosen key, and none may exist under the former
  // one.
  core::TagList* file = core::CreateTagList();
  ASSERT_EQ(core::LoadSetFile(file, view::Frame().settingsPath.c_str()), kOk);
  EXPECT_STREQ(core::GetTag(file, "DOSHOTKEY"), "ALT-CTL");
  EXPECT_STREQ(core::GetTag(file, "POPUP!ALT-CTL"), ",RADAZI.EXE,R,300");
  EXPECT_EQ(core::GetTag(file, "POPUP!CTL-LEFT_SHIFT"), nullptr);
  EXPECT_STREQ(core::GetTag(file, "GCARD"), "VGA,VGA");
  (void)core::DestroyTagList(file);
  EXPECT_EQ(Get("POPUP!ALT-CTL"), ",RADAZI.EXE,R,300");
}

TEST_F(CaptureTest, AnOutOfRangeTimeoutWritesNothing) {
  Set("TEMPPATH", home_.c_str());
  ResetRecordedMessageBoxes();
  testkit::DialogScript script;
  script.Then([](HWND dialog) {
    // The value 150 is refused with one message box. The settings file does not exist beforehand,
    // so its absence afterwards shows that nothing was saved, and the setting in memory is not
    // changed to 150 either.
    testkit::TypeText(dialog, 2805, "150");
    testkit::PressButton(dialog, IDOK);
  });
  SendMessage(frame_, WM_COMMAND, kCmdDosCaptureOptions, 0);
  EXPECT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_FALSE(fs::exists(view::Frame().settingsPath));
  EXPECT_NE(Get("TIMEOUT"), "150");
}

}  // namespace
}  // namespace krpls::app
