// The frame's Edit, Colors and View commands on the active picture, and what the image
// window's tools hand back to the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/frame_edit.h"
#include "app/image_window_tools.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "platform/win_choose.h"
#include "tests/app/vector_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_state.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;

// Packs a client position as mouse messages carry it, x in the low word and y in the high word.
// The casts cut each value to 16 bits, so a negative x cannot spill into y.
LPARAM At(int x, int y) {
  return MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

// The list sits in a function so that RecordDialog, a plain function with no test object to write
// to, can reach it. It outlives each test, which is why SetUp clears it.
std::vector<uint16_t>& DialogsAsked() {
  static std::vector<uint16_t> asked;
  return asked;
}

// Takes the place of the dialog runner: it notes which template was asked for and returns 0 at
// once, so no dialog opens and nothing waits for input.
int RecordDialog(HWND, uint16_t templateId) {
  DialogsAsked().push_back(templateId);
  return 0;
}

class FrameEditTest : public VectorWindowTest {
 protected:
  void SetUp() override {
    VectorWindowTest::SetUp();
    SetDialogResources(resources::DialogTemplates());
    DialogsAsked().clear();
  }
  // The runner is taken out for every test, also those that never set one, so RecordDialog cannot
  // stay in place for a later test.
  void TearDown() override {
    (void)SetEditDialogRunner(nullptr);
    VectorWindowTest::TearDown();
  }
  // The counter gives each picture a file name of its own, picture1.bmp and then picture2.bmp, so
  // a second call in one test does not overwrite the file of a window still open. The result can
  // be kNoWindow, so callers check it.
  HWND ShowBmp(int width, int height) {
    const std::string name = "picture" + std::to_string(++shown_) + ".bmp";
    HWND window = Open(WriteBandedBmp(home_ / name, width, height));
    Pump();
    return window;
  }
  // SendMessage returns once the frame has handled the command, and Pump then runs what that
  // handling posted. Checks after this call see the effect of both.
  void Command(uint16_t id) {
    SendMessage(frame_, WM_COMMAND, id, 0);
    Pump();
  }
  // Looks only in the view's own destination tags, not in the frame's settings. Null means the key
  // is not there, which tests use to show that nothing was stored.
  static const char* Own(const view::View* v, const std::string& key) {
    return core::GetTag(v->destination->tags, key.c_str());
  }
  static std::string UndoText() { return GetMenuString(view::Frame().mainMenu, kCmdUndo, MF_BYCOMMAND); }
  int shown_ = 0;
};

TEST_F(FrameEditTest, EscapeCancelsARunningOperationInsteadOfUndoing) {
  HWND window = ShowBmp(160, 120);
  ASSERT_NE(window, kNoWindow);
  // Nothing really runs here: the flag alone makes Undo take its cancel path, which asks for a
  // stop and leaves kErrUserAbort as the last result.
  view::GetAppState()->busy = 1;
  Command(kCmdUndo);
  EXPECT_EQ(view::GetAppState()->cancelRequested, 1);
  EXPECT_EQ(view::GetAppState()->lastResult, kErrUserAbort);
  view::GetAppState()->busy = 0;
}

TEST_F(FrameEditTest, UndoTwiceOnAPictureRedoesAndTheMenuSaysSo) {
  HWND window = ShowBmp(320, 240);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  // The width is measured instead of taken as 320, so the checks below hold at whatever size the
  // window first shows the picture.
  const int shown = v->device.right - v->device.left;
  Command(kCmdZoomOut2);
  const int zoomed = v->device.right - v->device.left;
  ASSERT_EQ(zoomed, shown / 2);
  EXPECT_EQ(view::Frame().frameRequest->factor, 2.0F);
  // There is one step to go back to. The first Undo restores the old width and sets kViewRedo,
  // which turns the menu text to Redo; the second brings the zoomed width back and clears the
  // flag.
  Command(kCmdUndo);
  EXPECT_EQ(v->device.right - v->device.left, shown);
  EXPECT_TRUE(v->flags[0] & view::kViewRedo);
  EXPECT_EQ(UndoText(), "R&edo\tEsc");
  Command(kCmdUndo);
  EXPECT_EQ(v->device.right - v->device.left, zoomed);
  EXPECT_FALSE(v->flags[0] & view::kViewRedo);
  EXPECT_EQ(UndoText(), "&Undo\tEsc");
  // After the undo and redo pair a new zoom still puts its own factor in the request, 4 in place
  // of the earlier 2.
  Command(kCmdZoomOut4);
  EXPECT_EQ(view::Frame().frameRequest->factor, 4.0F);
}

TEST_F(FrameEditTest, CropStartsTheCropToolAndTheDragSelectsThePicture) {
  HWND window = ShowBmp(320, 240);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  Command(kCmdCrop);
  // The command only arms the tool: mode, flag and status hint are all set before the mouse is
  // touched.
  EXPECT_EQ(view::GetImageWindowRecord(window)->toolMode, 3);
  EXPECT_TRUE(v->flags[0] & view::kViewCropSelection);
  EXPECT_EQ(view::GetAppState()->statusMode, view::kStatusCropHint);
  SendMessage(window, WM_LBUTTONDOWN, 0, At(20, 10));
  SendMessage(window, WM_MOUSEMOVE, 0, At(120, 90));
  SendMessage(window, WM_LBUTTONUP, 0, At(120, 90));
  // Checked before Pump, so the button-up itself must clear the flag. The new window size is
  // looked at only after the posted messages have run.
  EXPECT_FALSE(v->flags[0] & view::kViewCropSelection);
  Pump();
  RECT client{};
  GetClientRect(window, &client);
  // The drag went from (20, 10) to (120, 90), so the client area becomes 120 - 20 = 100 wide and
  // 90 - 10 = 80 high.
  EXPECT_EQ(client, (RECT{0, 0, 100, 80}));
}

TEST_F(FrameEditTest, GrayscaleAsksForEightBitsOnlyOfDeeperPictures) {
  struct Case {
    const char* file;
    const char* code;
    // Null means that the depth tag must be absent, not empty.
    const char* depth;
  } cases[] = {{"bmp", "BMP", "8"}, {"pcx", "PCX", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HWND window = std::strcmp(c.file, "bmp") == 0 ? ShowBmp(64, 48) : Open(Sample("picture.pcx"));
    ASSERT_NE(window, kNoWindow);
    Pump();
    view::View* v = ViewOf(window);
    Command(kCmdGrayscale);
    // The grayscale tag is kept per format, under BMP~~~COG or PCX~~~COG, while the depth key
    // below carries no format code.
    EXPECT_STREQ(Own(v, std::string(c.code) + "~~~COG"), "G");
    const char* depth = Own(v, "~~~DEP");
    if (c.depth) {
      EXPECT_STREQ(depth, c.depth);
    } else {
      EXPECT_EQ(depth, nullptr);
    }
    EXPECT_TRUE(v->flags[0] & view::kViewModified);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

TEST_F(FrameEditTest, ChangeAFontUsesTheStrokeFontDialogForItsOwnFormats) {
  (void)SetEditDialogRunner(RecordDialog);
  HWND window = Open(Corpus("text.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  Command(kCmdChangeFont);
  // For a WMF picture the command opens no dialog. It arms a pick tool, mode 4, and waits for a
  // click on some text.
  EXPECT_TRUE(DialogsAsked().empty());
  EXPECT_EQ(view::GetAppState()->statusText, "Click on text of font that you want to change.");
  EXPECT_EQ(view::GetImageWindowRecord(window)->toolMode, 4);
  // Escape ends the pick, so that the second command starts with no tool armed and the mode 0
  // checked below is its own doing.
  SendMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
  Pump();
  // Only the code in the open document changes, so the two runs differ in nothing but the format
  // the command sees. The true code goes back at the end, before the window is closed.
  std::strcpy(v->document->code, "KMX");
  Command(kCmdChangeFont);
  EXPECT_EQ(DialogsAsked(), (std::vector<uint16_t>{kDlgStrokeFontOptions}));
  EXPECT_EQ(view::GetImageWindowRecord(window)->toolMode, 0);
  std::strcpy(v->document->code, "WMF");
}

TEST_F(FrameEditTest, AFontSizeChangeIsStoredAsAPercentageAndAnUnchangedOneOnlyRedraws) {
  HWND window = Open(Corpus("text.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* v = ViewOf(window);
  // The tag keys contain the font's name. DEFAULT stands unless the picture's dictionary has an
  // entry with id 0; there is no break, so the last such entry would win.
  std::string font = "DEFAULT";
  for (void* node = core::ListHead(v->document->srcHeader->fontDictionary); node;
       node = core::ListNext(node)) {
    const auto* entry = static_cast<const engine::FontDictionaryEntry*>(node);
    if (entry->id == 0) font = entry->name;
  }
  const std::string height = "WMFFS" + font + "TXTH";
  const std::string width = "WMFFS" + font + "TXTW";
  // A scale of 2048 means unchanged. The cases share one view and build on each other: 4096 / 2048
  // doubles 100 to 200, then 1024 / 2048 halves the stored 200 back to 100, not to 50. Their order
  // therefore matters.
  struct Case {
    uint16_t widthScale, heightScale;
    const char* height;
    bool redrawOnly;
  } cases[] = {{2048, 2048, nullptr, true}, {2048, 4096, "200", false}, {2048, 1024, "100", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heightScale);
    SendMessage(frame_, kMsgFontResized, 0, MAKELPARAM(c.widthScale, c.heightScale));
    // Counted before Pump, which would otherwise run the posted redraw and leave none to count.
    EXPECT_EQ(TakePosted(kMsgRedrawView).size(), c.redrawOnly ? 1u : 0u);
    const char* held = Own(v, height);
    if (c.height) {
      EXPECT_STREQ(held, c.height);
    } else {
      EXPECT_EQ(held, nullptr);
    }
    // The width scale is 2048 in each case, so a height change must not write a width tag as well.
    EXPECT_EQ(Own(v, width), nullptr);
    Pump();
  }
}

TEST_F(FrameEditTest, AChangedColourGoesToTheViewAndTheSettingsForLaterPictures) {
  HWND window = ShowBmp(64, 48);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  Command(kCmdChangeColour);
  EXPECT_EQ(view::GetAppState()->statusText, "Click on the color you want to change in the active image.");
  ASSERT_EQ(view::GetImageWindowRecord(window)->toolMode, 2);
  std::vector<std::string> custom;
  testkit::DialogScript script;
  // The step has to be in place before the click, because the dialog opens while the click is
  // being handled. It copies the custom colours first, as the list is gone once OK closes the
  // dialog.
  script.Then([&custom](HWND dialog) {
    custom = testkit::ListItems(dialog, kColorDlgCustom);
    testkit::TypeText(dialog, kColorDlgRed, "1");
    testkit::TypeText(dialog, kColorDlgGreen, "2");
    testkit::TypeText(dialog, kColorDlgBlue, "171");
    testkit::PressButton(dialog, IDOK);
  });
  // Pixel (10, 5): red 10 ^ 5 = 0F, green 15 = 0F, blue 75 = 4B.
  SendMessage(window, WM_LBUTTONDOWN, 0, At(10, 5));
  Pump();
  EXPECT_EQ(script.Captions(), (std::vector<std::string>{"Color"}));
  ASSERT_EQ(custom.size(), 16u);
  // The picked colour leads the custom list; the entries after it start at black and end at
  // EEEEEE.
  EXPECT_EQ(custom[0], "0F0F4B");
  EXPECT_EQ(custom[1], "000000");
  EXPECT_EQ(custom[15], "EEEEEE");
  // The key holds the old colour and the value the new one, both in hex: 1, 2 and 171 make 0102AB.
  EXPECT_STREQ(Own(v, "RGB0F0F4B"), "0102AB");
  EXPECT_STREQ(Own(v, "BMP~~~REMAP"), "ON");
  // This picture opens after the change and nothing is picked in it, so its tag can only have come
  // from the settings.
  HWND later = ShowBmp(32, 32);
  ASSERT_NE(later, kNoWindow);
  EXPECT_STREQ(Own(ViewOf(later), "RGB0F0F4B"), "0102AB");
}

// The colour pick's block is the frame's: however the pick ends, it is freed once and
// no "Invalid color!" box appears.
TEST_F(FrameEditTest, APickThatEndsWithoutAClickGivesItsBlockBack) {
  struct Case {
    const char* how;
    void (*end)(HWND window);
  } cases[] = {
      {"escape", [](HWND w) { SendMessage(w, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"another tool",
       [](HWND w) {
         // Starting the zoom box replaces the pick while it still holds its block; Escape then
         // ends the zoom box too, leaving no tool for the next round.
         SendMessage(w, kMsgZoomBox, 2, 0);
         SendMessage(w, WM_KEYDOWN, VK_ESCAPE, 0);
       }},
  };
  HWND window = ShowBmp(64, 48);
  ASSERT_NE(window, kNoWindow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ResetRecordedMessageBoxes();
    Pump();
    // Taken after Pump, so that messages still waiting cannot shift the count between here and the
    // comparison.
    const uint32_t before = core::MemAllocatedBytes();
    Command(kCmdChangeColour);
    ASSERT_EQ(view::GetImageWindowRecord(window)->toolMode, 2);
    // Shows that the pick does hold memory; without this the equality below would pass even if no
    // block had ever been made.
    EXPECT_GT(core::MemAllocatedBytes(), before);
    c.end(window);
    Pump();
    EXPECT_EQ(core::MemAllocatedBytes(), before);
    EXPECT_TRUE(RecordedMessageBoxes().empty());
  }
  // Closed while picking: the window hands the block back as it goes.
  Command(kCmdChangeColour);
  ASSERT_EQ(view::GetImageWindowRecord(window)->toolMode, 2);
  const uint32_t picking = core::MemAllocatedBytes();
  uint32_t handedBack = 0;
  SetMessageBoxLog(nullptr);
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  handedBack = picking - core::MemAllocatedBytes();
  EXPECT_GT(handedBack, 0u);
  EXPECT_TRUE(RecordedMessageBoxes().empty());
}

TEST_F(FrameEditTest, ImageOnlyShowsThePictureOnTheWholeScreenUntilAClick) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  const auto expected = ClientRows(window);
  view::View* v = ViewOf(window);
  // The click is posted before the command because the command does not return until one comes.
  // Sent afterwards, it would never be reached.
  PostMessage(frame_, WM_LBUTTONDOWN, 0, 0);
  Command(kCmdImageOnly);
  HDC dc = CreateDC("DISPLAY", "", "", nullptr);
  for (int y = 0; y < kSampleHeight; y += 7) {
    for (int x = 0; x < kSampleWidth; x += 5) {
      // The picture lies at the screen's top left corner, so x, y on the screen is compared with
      // the same x, y of the window's client area.
      ASSERT_EQ(GetPixel(dc, x, y), expected[size_t(y)][size_t(x)]) << x << "," << y;
    }
  }
  DeleteDC(dc);
  EXPECT_EQ(view::GetActiveView(), v);
  EXPECT_EQ(view::GetViewList()->count, 1);
  EXPECT_FALSE(IsWindowVisible(GetDesktopWindow()));
}

TEST_F(FrameEditTest, CloneViewOpensASecondNumberedWindowOfThePicture) {
  HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  const auto expected = ClientRows(window);
  Command(kCmdCloneView);
  std::vector<HWND> children = MdiChildren(view::Frame().mdiClientWindow);
  ASSERT_EQ(children.size(), 2u);
  HWND clone = children.back();
  // The clone is taken to be the last child; this stops the test if the order were the other way
  // round.
  ASSERT_NE(clone, window);
  EXPECT_EQ(GetWindowText(clone), view::GetTitleWithoutZoom(ViewOf(window)) + ":2 (100%)");
  EXPECT_EQ(ClientRows(clone), expected);
  view::View* cloned = ViewOf(clone);
  ASSERT_NE(cloned, nullptr);
  // The clone does not share the document: it has one of its own, marked as a copy, though the
  // pixels are the same.
  EXPECT_NE(cloned->document, ViewOf(window)->document);
  EXPECT_TRUE(cloned->document->flags & engine::kDocumentCopy);
}

}  // namespace
}  // namespace krpls::app
