/*
 * Checks how the main menu's items are grayed, checked and worded for the image that is open, and
 * what the status line says about menu hints and a snapped zoom. Most tests bring a view or a
 * settings tag into some state by hand, have the frame prepare its menu, and read the items back
 * by command id. The menu does not follow such changes by itself here, so a test that changes
 * state prepares the menu again before it looks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menus.h"
#include "core/taglist.h"
#include "resources/string_table.h"
#include "tests/app/vector_window_fixture.h"
#include "view/frame_status.h"

namespace krpls::app {
namespace {

class MenuTest : public VectorWindowTest {
 protected:
  static bool Grayed(unsigned item) {
    return (GetMenuState(view::Frame().mainMenu, item, MF_BYCOMMAND) & MF_GRAYED) != 0;
  }
  static bool Checked(unsigned item) {
    return (GetMenuState(view::Frame().mainMenu, item, MF_BYCOMMAND) & MF_CHECKED) != 0;
  }
  static std::string TextOf(unsigned item) {
    return GetMenuString(view::Frame().mainMenu, item, MF_BYCOMMAND);
  }
  // Sends the message that precedes a popup, without showing one. SendMessage returns after the
  // frame has handled it, so the item states can be read on the next line.
  void OpenPopup() { SendMessage(frame_, WM_INITMENUPOPUP, 0, 0); }
};

TEST_F(MenuTest, WithoutAnImageTheImageItemsAreGrayed) {
  OpenPopup();
  for (unsigned item : {101u, 103u, 109u, 120u, 121u, 126u, 128u, 129u, 140u, 143u, 148u, 161u,
                        167u, 175u, 220u, 222u}) {
    EXPECT_TRUE(Grayed(item)) << item;
  }
  for (unsigned item : {100u, 105u, 106u, 112u, 200u, 240u, 243u})
    EXPECT_FALSE(Grayed(item)) << item;
  // No scanner and nothing to paste on this machine's stand-ins.
  EXPECT_TRUE(Grayed(107));
  EXPECT_TRUE(Grayed(125));
  // The ampersand marks the mnemonic and the tab sets off the shortcut: in "E&xit\tCtrl+X" the
  // letter is x.
  EXPECT_EQ(TextOf(101), "&Save\tCtrl+S");
  EXPECT_EQ(TextOf(102), "Save &As...\tCtrl+A");
  EXPECT_EQ(TextOf(112), "E&xit\tCtrl+X");
  EXPECT_EQ(TextOf(120), "&Undo\tEsc");
}

TEST_F(MenuTest, ARasterImageAllowsResizeAndAModifiedOneSave) {
  HWND window = Open(Sample("a.pcx"));
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  OpenPopup();
  EXPECT_FALSE(Grayed(128));
  EXPECT_FALSE(Grayed(143));
  EXPECT_TRUE(Grayed(129));  // fonts are for vector pages
  EXPECT_TRUE(Grayed(101));  // nothing changed yet
  EXPECT_TRUE(Grayed(121));
  EXPECT_FALSE(Grayed(220));
  EXPECT_TRUE(Checked(170));
  // Both bits are set without an edit, so one refresh shows two effects: item 101 becomes
  // available, and item 120 keeps its id but reads Redo.
  v->flags[0] |= view::kViewModified | view::kViewRedo;
  OpenPopup();
  EXPECT_FALSE(Grayed(101));
  EXPECT_EQ(TextOf(120), "R&edo\tEsc");
  // Scale to window checks its item and grays Fit in Window.
  (void)core::SetTag(view::Frame().settingsTags, (std::string(v->document->code) + "SCALE").c_str(),
                     "ON");
  // The tag's name starts with the document's code, so the setting belongs to the format and not
  // to this one window.
  OpenPopup();
  EXPECT_TRUE(Checked(171));
  EXPECT_FALSE(Checked(170));
  EXPECT_TRUE(Grayed(167));
}

TEST_F(MenuTest, AChangedVectorImageAllowsUndoAllButNotResize) {
  HWND window = Open(Corpus("shapes.wmf"));
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  OpenPopup();
  EXPECT_TRUE(Grayed(121));
  // Raising the counter is enough to free 121; 128 and 143 stay gray because the page is a vector
  // one.
  v->undoCounter = 2;  // a later request took an undo slot
  OpenPopup();
  EXPECT_FALSE(Grayed(120));
  EXPECT_FALSE(Grayed(121));
  EXPECT_TRUE(Grayed(128));
  EXPECT_TRUE(Grayed(143));
}

TEST_F(MenuTest, AMinimisedImageGraysItsEditingItems) {
  HWND window = Open(Sample("a.pcx"));
  ASSERT_NE(window, kNoWindow);
  SendMessage(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Pump();
  OpenPopup();
  for (unsigned item : {126u, 128u, 140u, 161u, 170u, 175u}) EXPECT_TRUE(Grayed(item)) << item;
  EXPECT_FALSE(Grayed(102));
}

TEST_F(MenuTest, TheSystemMenuGetsTheCaptureItems) {
  // False asks for the menu in use; true would reset it to the default and lose the added items.
  HMENU system = GetSystemMenu(frame_, false);
  const int count = GetMenuItemCount(system);
  ASSERT_GE(count, 5);
  EXPECT_EQ(GetMenuString(system, unsigned(count - 1), MF_BYPOSITION),
            "&Paste Clipboard to File...");
  EXPECT_EQ(GetMenuString(system, unsigned(count - 2), MF_BYPOSITION),
            "C&opy File to Clipboard...");
  // Positions are counted from the end. With the minimum of 5 items, this popup is at 1, Copy at 3
  // and Paste at 4.
  HMENU capture = GetSubMenu(system, count - 4);
  ASSERT_NE(capture, HMENU{});
  EXPECT_EQ(GetMenuString(capture, 181, MF_BYCOMMAND), "&Window/Object");
}

TEST_F(MenuTest, SelectingAnItemShowsItsHintAndClosingTheMenuTheMode) {
  SendMessage(frame_, WM_MENUSELECT, 100, 0);
  EXPECT_EQ(view::GetAppState()->statusText, "Open an image file and view it.");
  EXPECT_EQ(view::GetAppState()->statusMode, view::kStatusExplicit);
  // The mode changes within the message, but the idle text is only expected after Pump has run the
  // waiting messages.
  SendMessage(frame_, WM_MENUSELECT, 0, 0);
  EXPECT_EQ(view::GetAppState()->statusMode, view::kStatusIdle);
  Pump();
  EXPECT_EQ(view::GetAppState()->statusText, std::string(resources::LoadString(kStrIdle)));
}

TEST_F(MenuTest, CheckMenuItemFromTagFollowsTheSetting) {
  (void)core::SetTag(view::Frame().settingsTags, "PCXSCALE", "on");
  // This call sets the check mark itself, so no refresh is needed, and "on" counts in lower case
  // too.
  EXPECT_EQ(CheckMenuItemFromTag(171, "PCX", "SCALE"), 1);
  EXPECT_TRUE(Checked(171));
  (void)core::SetTag(view::Frame().settingsTags, "PCXSCALE", "OFF");
  EXPECT_EQ(CheckMenuItemFromTag(171, "PCX", "SCALE"), 0);
  EXPECT_FALSE(Checked(171));
}

TEST_F(MenuTest, ASnappedZoomIsReportedInTheStatusLine) {
  HWND window = Open(Sample("a.pcx"));
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  v->zoomPercent = 200;
  EXPECT_EQ(view::ShowSnapStatus(v), 1);
  EXPECT_EQ(view::GetAppState()->statusText, "Image snapped to 200%.");
  EXPECT_EQ(view::GetAppState()->snapMessageShown, 1);
}

}  // namespace
}  // namespace krpls::app
