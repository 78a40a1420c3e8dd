// Acquire and Select Source in the frame on the headless backend, with scripted sources
// behind the source manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/clipboard.h"
#include "app/frame_twain.h"
#include "core/taglist.h"
#include "engine/twain_driver.h"
#include "interop/twain.h"
#include "interop/twn_reader.h"
#include "platform/clipboard.h"
#include "platform/library.h"
#include "platform/twain_manager.h"
#include "platform/twain_scripted.h"
#include "tests/app/image_window_fixture.h"
#include "tests/interop/twain_window_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

// Runs the frame's Acquire and Select Source commands against scripted scanners and checks what
// the user would see: message boxes, MDI windows, menu states. UseSources installs the sources and
// keeps their scripts in scripts_, so a test can still add images or refusals before it sends a
// command. Command and Press then drive the frame and the source's window, and ExpectAllClosed
// checks that the session was taken down again.
class TwainFrameTest : public TwainWindowTest {
 protected:
  // A test may have left TWAIN.DLL marked as missing, so the library settings go back before the
  // base fixture tears down.
  void TearDown() override {
    ResetLibraries();
    TwainWindowTest::TearDown();
  }
  // Sources named A, B, ...; the scripts stay the test's.
  void UseSources(size_t count) {
    std::vector<std::unique_ptr<TwainSource>> sources;
    for (size_t i = 0; i < count; ++i) {
      auto script = std::make_shared<ScriptedTwainScript>();
      script->productName = std::string(1, char('A' + i));
      script->flavour = TWPF_CHOCOLATE;
      // The script is shared with the source, which is why changes made after UseSources still
      // take effect. The list is appended to, never replaced: a test that calls UseSources again
      // must clear scripts_ first, or scripts_[0] stays the script of the earlier round.
      scripts_.push_back(script);
      sources.push_back(MakeScriptedTwainSource(script));
    }
    SetTwainSources(std::move(sources));
  }
  // SendMessage returns once the command is handled; Pump then delivers what the command posted,
  // so the checks that follow see the settled state.
  void Command(uint16_t command) {
    SendMessage(frame_, WM_COMMAND, command, 0);
    Pump();
  }
  void Press(int button) {
    HWND dialog = TwainSourceWindow();
    // A failed ASSERT leaves only this helper, not the test that called it; it keeps the button
    // press from going to a window that does not exist.
    ASSERT_NE(dialog, kNoWindow);
    testkit::PressButton(dialog, button);
    Pump();
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const MessageBoxCall& call : RecordedMessageBoxes())
      boxes.push_back(call.caption + ": " + call.text);
    return boxes;
  }
  // Closed again: manager closed and unloaded, no source open.
  void ExpectAllClosed() {
    EXPECT_EQ(TwainManagerState(), 2);
    EXPECT_EQ(LibraryUseCount("TWAIN.DLL"), 0);
    for (const auto& script : scripts_) EXPECT_FALSE(script->open) << script->productName;
    EXPECT_EQ(TwainSourceWindow(), kNoWindow);
  }
  std::vector<std::shared_ptr<ScriptedTwainScript>> scripts_;
};

// One byte a pixel and no padding between rows: 40 x 30 gives 1200 bytes, all of the same shade.
ScriptedTwainImage GreyImage(int32_t width, int32_t height, uint8_t shade) {
  return MakeScriptedImage(TWPT_GRAY, 8, width, height,
                           std::vector<uint8_t>(size_t(width * height), shade));
}

TEST_F(TwainFrameTest, TheCommandsAreEnabledOnlyWhenASourceCanBeUsed) {
  HMENU menu = view::Frame().mainMenu;
  UseSources(1);
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "TWAIN", "off"), kOk);
  // The menu states are brought up to date when a popup is about to open, so the message has to
  // come before GetMenuState.
  SendMessage(frame_, WM_INITMENUPOPUP, 0, 0);
  EXPECT_EQ(GetMenuState(menu, kCmdAcquire, MF_BYCOMMAND) & MF_GRAYED, int(MF_GRAYED));
  EXPECT_EQ(GetMenuState(menu, kCmdSelectSource, MF_BYCOMMAND) & MF_GRAYED, int(MF_GRAYED));
  // With TWAIN off the library is not even tried.
  EXPECT_EQ(LibraryLoadCount("TWAIN.DLL"), 0);

  interop::ResetTwainState();
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "TWAIN", "ON"), kOk);
  SendMessage(frame_, WM_INITMENUPOPUP, 0, 0);
  EXPECT_EQ(GetMenuState(menu, kCmdAcquire, MF_BYCOMMAND) & MF_GRAYED, 0);
  EXPECT_EQ(GetMenuState(menu, kCmdSelectSource, MF_BYCOMMAND) & MF_GRAYED, 0);
  // The probe loaded the manager once, and unloaded it again.
  EXPECT_EQ(LibraryLoadCount("TWAIN.DLL"), 1);
  ExpectAllClosed();
}

TEST_F(TwainFrameTest, WithoutTheManagerAcquireSaysWhatIsMissing) {
  UseSources(1);
  // No library, a library without its entry, and a manager that refuses to open.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    ResetRecordedMessageBoxes();
    if (way < 2) {
      SetLibraryPresence("TWAIN.DLL",
                         way == 0 ? LibraryPresence::kMissing : LibraryPresence::kWithoutEntries);
    } else {
      // Undoes the library without entries from the round before, so that this time the manager
      // itself refuses.
      ResetLibraries();
      SetTwainManagerRefusal(TWCC_BUMMER);
    }
    Command(kCmdAcquire);
    // All three ways give the same two boxes in this order: first the cause, then the frame's own
    // message.
    const std::vector<std::string> expected = {
        "TWAIN Error: Cannot find the TWAIN Source Manager (TWAIN.DLL).  Please copy the TWAIN "
        "Source Manager from your Program Disk to your Windows directory.",
        "Krelbo: Unable to acquire from TWAIN source device."};
    EXPECT_EQ(Boxes(), expected);
    EXPECT_EQ(LibraryUseCount("TWAIN.DLL"), 0);
  }
}

TEST_F(TwainFrameTest, AFailedStepShowsTheConditionUnlessTheSourceReportedIt) {
  struct Case {
    const char* label;
    ScriptedRefusal refusal;
    std::vector<std::string> boxes;
  };
  // TWCC_OPERATIONERROR means that the source has already told the user, so only the frame's
  // message follows. Other conditions get a box with their number and text first, and a code
  // without a text, such as 77, reads "Unknown error."
  const std::vector<Case> cases = {
      {"enable, reported by the source",
       {DAT_USERINTERFACE, MSG_ENABLEDS, 0, TWCC_OPERATIONERROR},
       {"Krelbo: Unable to acquire from TWAIN source device."}},
      {"open",
       {DAT_IDENTITY, MSG_OPENDS, 0, TWCC_MAXCONNECTIONS},
       {"TWAIN Error: 4 - DS is connected to max possible apps.",
        "Krelbo: Unable to acquire from TWAIN source device."}},
      {"negotiation",
       {DAT_CAPABILITY, MSG_SET, ICAP_XFERMECH, TWCC_BADVALUE},
       {"TWAIN Error: 10 - Data parameter out of range.",
        "Krelbo: Unable to acquire from TWAIN source device."}},
      {"unknown code",
       {DAT_SETUPMEMXFER, MSG_GET, 0, 77},
       {"TWAIN Error: Unknown error.", "Krelbo: Unable to acquire from TWAIN source device."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetTwainManager();
    ResetRecordedMessageBoxes();
    scripts_.clear();
    UseSources(1);
    scripts_[0]->refusals.push_back(c.refusal);
    Command(kCmdAcquire);
    EXPECT_EQ(Boxes(), c.boxes);
    ExpectAllClosed();
  }
}

TEST_F(TwainFrameTest, SelectSourceChoosesTheSourceAndCancelKeepsIt) {
  UseSources(2);
  {
    // The script lives only to the end of this block, so the second Select Source below finds
    // nobody to answer it.
    testkit::DialogScript script;
    script.Then([](HWND dialog) {
      // Items count from zero: 1 is the second source, B.
      testkit::ChooseItem(dialog, 100, 1);
      testkit::PressButton(dialog, IDOK);
    });
    Command(kCmdSelectSource);
    EXPECT_EQ(script.Captions(), std::vector<std::string>{"Select Source"});
  }
  EXPECT_STREQ(interop::TwainSourceIdentity()->ProductName, "B");
  Command(kCmdSelectSource);  // nobody answers: Cancel
  EXPECT_STREQ(interop::TwainSourceIdentity()->ProductName, "B");
  EXPECT_TRUE(Boxes().empty());
  ExpectAllClosed();
  Command(kCmdAcquire);
  // Acquire opens the chosen source rather than the first one, and it stays open while its window
  // waits for a button.
  EXPECT_TRUE(scripts_[1]->open);
  EXPECT_FALSE(scripts_[0]->open);
  Press(kTwainCancelButton);  // before any scan: the source asks to be closed
  ExpectAllClosed();
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(TwainFrameTest, EachPendingImageBecomesAModifiedWindowTitledTwain) {
  UseSources(1);
  for (uint8_t shade : {10, 120, 240}) scripts_[0]->images.push_back(GreyImage(40, 30, shade));
  // A length of -1 means that the source does not know the height beforehand; the document must
  // still end up with the 30 rows that arrive.
  scripts_[0]->images[1].info.ImageLength = -1;
  for (ScriptedTwainImage& image : scripts_[0]->images)
    image.info.XResolution = image.info.YResolution = TW_FIX32{50, 0};
  Command(kCmdAcquire);
  // The source asked for one image at a time, by memory, uncompressed, in inches.
  const auto& set = scripts_[0]->capabilitiesSet;
  ASSERT_GE(set.size(), 4u);
  EXPECT_EQ(set[0], (std::pair<uint16_t, std::vector<uint32_t>>{CAP_XFERCOUNT, {1}}));
  EXPECT_EQ(set[1], (std::pair<uint16_t, std::vector<uint32_t>>{ICAP_XFERMECH, {TWSX_MEMORY}}));
  Press(kTwainScanButton);
  const std::vector<HWND> windows = MdiChildren(view::Frame().mdiClientWindow);
  ASSERT_EQ(windows.size(), 3u);
  // rfind at position 0 tests for a prefix, so the title may go on after "Twain".
  for (HWND window : windows) EXPECT_EQ(GetWindowText(window).rfind("Twain", 0), 0u);
  view::ViewList* views = view::GetViewList();
  ASSERT_EQ(views->count, 3);
  for (int i = 0; i < views->count; ++i) {
    const view::View* v = views->order[i];
    EXPECT_TRUE(v->flags[0] & view::kViewModified);
    EXPECT_EQ(v->document->srcHeader->height, 30);
    EXPECT_EQ(engine::PitchToDpi(v->document->srcHeader->pitchX), 50);
    EXPECT_EQ(engine::PitchToDpi(v->document->srcHeader->pitchY), 50);
    EXPECT_STREQ(engine::GetDocumentPath(v->document), "Twain");
  }
  // The picture is in the window.
  const std::vector<std::vector<uint32_t>> rows = ClientRows(windows.back());
  ASSERT_FALSE(rows.empty());
  // 240 is the shade of the third image, so the last window has to show the last scan.
  EXPECT_EQ(rows[5][5], RGB(240, 240, 240));
  EXPECT_EQ(scripts_[0]->imagesEnded, 3);
  EXPECT_TRUE(Boxes().empty());
  ExpectAllClosed();
  // A copy of a scan tells other programs its resolution.
  Command(kCmdCopy);
  const std::vector<uint8_t> dib = ClipboardFormatBytes(CF_DIB);
  ASSERT_GE(dib.size(), 40u);
  uint32_t perMetre = 0;
  // Byte 24 of the bitmap header holds the horizontal pixels per metre: 50 dpi / 0.0254 = 1968.5,
  // rounded to 1969.
  std::memcpy(&perMetre, dib.data() + 24, 4);
  EXPECT_EQ(perMetre, 1969u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(TwainFrameTest, CancelDuringATransferEndsItWithoutAWord) {
  UseSources(1);
  // 400 bytes at 40 bytes a row make ten rows, so the 100 rows need ten buffers and a cancel after
  // the second falls in mid-picture.
  scripts_[0]->setup = {400, 400, 400};  // ten rows a transfer
  ScriptedTwainImage image = GreyImage(40, 100, 50);
  image.cancelAfterBuffer = 2;
  scripts_[0]->images.push_back(image);
  // This image is still pending at the cancel and must not be fetched into a window either.
  scripts_[0]->images.push_back(GreyImage(40, 100, 60));
  Command(kCmdAcquire);
  Press(kTwainScanButton);
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
  EXPECT_TRUE(Boxes().empty());
  // The abort is recorded as the result even though no box tells of it.
  EXPECT_EQ(view::GetAppState()->lastResult, kErrUserAbort);
  ExpectAllClosed();
}

TEST_F(TwainFrameTest, AFailedTransferEndsTheImagesAndMemCheckAddsTheSourcesCondition) {
  for (const char* memCheck : {"OFF", "ON"}) {
    SCOPED_TRACE(memCheck);
    ResetTwainManager();
    ResetRecordedMessageBoxes();
    scripts_.clear();
    UseSources(1);
    ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "MEMCHECK", memCheck), kOk);
    ScriptedTwainImage image = GreyImage(40, 30, 90);
    // Buffers count from zero, so the transfer fails before any row has arrived.
    image.failAtBuffer = 0;
    image.failCondition = TWCC_BADVALUE;
    // The second image is sound, yet it must not become a window once the first has failed.
    scripts_[0]->images = {image, GreyImage(40, 30, 100)};
    Command(kCmdAcquire);
    Press(kTwainScanButton);
    // Count and value: one copy of the text with MEMCHECK off, two with it on, where the same
    // condition is shown once more.
    std::vector<std::string> expected(std::string(memCheck) == "ON" ? 2 : 1,
                                      "TWAIN Error: 10 - Data parameter out of range.");
    EXPECT_EQ(Boxes(), expected);
    EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
    EXPECT_EQ(view::GetAppState()->lastResult, kErrTwain);
    ExpectAllClosed();
  }
  // The last round leaves MEMCHECK on, so it is switched off again here.
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "MEMCHECK", "OFF"), kOk);
}

}  // namespace
}  // namespace krpls::app
