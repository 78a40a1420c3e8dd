// A person's mouse and keys under a real X server (Xvfb) with xdotool, against the
// headless rendering: Alt+F opens File and runs nothing and Esc closes it undoing
// nothing; a wheel notch scrolls a tall picture as far as the headless one; a
// double-click on a file name in Open opens it. Skipped without Xvfb, xwd, xwdtopnm and
// xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

// The headless frame is sent this command directly; the frame under X reaches it by the keys
// Alt+C, I.
constexpr unsigned kInvertColors = 147;

// What the grab of an open menu yields: the whole screen's pixels and the popup's rectangle on it.
// An empty screen means that nothing has been grabbed yet.
struct OpenMenu {
  std::string screen;
  RECT popup{};
};
// A window procedure takes no context of its own, so the test passes its state through these two.
// framePrevious must be set before the procedure is installed, because every message is forwarded
// through it.
OpenMenu* openMenu = nullptr;
WNDPROC framePrevious = nullptr;
// An open menu runs its own message loop, so the test gets control back only after it has closed.
// WM_ENTERIDLE reaches the owner while the menu waits for input, which makes this the place to
// grab it. The empty check keeps the first grab, and lParam carries the menu's window.
LRESULT DumpWhileMenuOpen(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == WPARAM(MSGF_MENU) && openMenu &&
      openMenu->screen.empty()) {
    RunWaitingFrameMessages();
    openMenu->screen = ComposedBytes();
    GetWindowRect(static_cast<HWND>(static_cast<uint32_t>(lParam)), &openMenu->popup);
  }
  return CallWindowProc(framePrevious, hwnd, message, wParam, lParam);
}

// A 24-bit BMP of width x height, bands of colour down it, so that any scroll shows.
std::string TallBmp(int width, int height) {
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16,
  // while 240 needs 720 and takes no padding.
  const int rowBytes = (width * 3 + 3) & ~3;
  // The pixels follow 54 bytes of headers, 14 for the file and 40 for the picture.
  const uint32_t size = 54 + uint32_t(rowBytes) * uint32_t(height);
  std::string b(size, '\0');
  // Writes the low bytes first, as BMP wants: put(10, 54, 4) stores 36 00 00 00 in hex.
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  // File size, offset of the pixels, header size, width, height, planes and bits per pixel. The
  // fields not written stay zero, which for the compression means none.
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, uint32_t(width), 4);
  put(22, uint32_t(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int y = 0; y < height; ++y) {
    // The first row stored is the lowest one shown. At a height of 1600 it falls in band 1599 / 8
    // = 199, and the top eight rows are band 0.
    const int band = (height - 1 - y) / 8;  // rows go bottom up
    for (int x = 0; x < width; ++x) {
      const size_t at = 54 + size_t(y) * size_t(rowBytes) + size_t(x) * 3;
      // Blue, green, red. The values wrap at 256, but 37 is odd, so blue repeats only after 256
      // bands and the 200 bands of a 1600-row picture all differ.
      b[at] = char(band * 37);
      b[at + 1] = char(band * 11 + x / 4);
      b[at + 2] = char(255 - band * 5);
    }
  }
  return b;
}

// Each test first plays the scene in the headless frame of this process and keeps its pixels, then
// starts the program under Xvfb, repeats the scene with xdotool and compares grabs of the root
// window with them.
class InputScene : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    SetDialogResources(resources::DialogTemplates());
  }
  void StartUnderX(const std::vector<std::string>& args) {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    display_ = testkit::StartFrameUnderX(server_, home_.string(), args, &pid_);
    ASSERT_GT(pid_, 0);
    ASSERT_NE(display_, nullptr) << "the frame never showed";
    // With PointerRoot, keys go to whichever window the pointer is in, so the tests move the mouse
    // over the frame before they press a key.
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    // xdotool talks to the server over a connection of its own, so the focus change has to be
    // through before it runs.
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    // The guard matters: kill with a pid of -1, the value before a start, would signal every
    // process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      (void)testkit::WaitTool(pid_, 10000);
    }
    ImageWindowTest::TearDown();
  }
  int Xdotool(std::vector<std::string> words) {
    return testkit::RunXdotool(server_, std::move(words));
  }
  // Screen coordinates, the same for both renderings, so a rectangle measured headless can be cut
  // from the X screen as it is.
  std::string Grab(const RECT& area) {
    return CutOut(testkit::GrabRootWindow(server_.display(), scratch()), area);
  }
  // The area once it has stayed the same for half a second (or after about five): how a
  // key that must change nothing is seen to have changed nothing.
  std::string Settled(const RECT& area) {
    // Two equal grabs in a row end the wait. If the area never comes to rest, the latest grab is
    // returned and the caller's comparison decides.
    std::string last = Grab(area);
    for (int tries = 0; tries < 10; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::string now = Grab(area);
      if (now == last) return now;
      last = now;
    }
    return last;
  }
  std::string scratch() const { return (home_ / "grab.ppm").string(); }

  // Destroyed with the fixture, after TearDown has closed the display and ended the frame, so the
  // server outlives both of its clients.
  testkit::Xvfb server_;
  Display* display_ = nullptr;
  int pid_ = -1;
};

TEST_F(InputScene, AltFOpensFileRunningNothingAndEscClosesItUndoingNothing) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string picture = Sample("keys.pcx");
  // Headless: the picture's colours inverted, then File opened by Alt+F.
  ASSERT_NE(Open(picture), kNoWindow);
  // Brings the headless frame to the state the other one will be in when its File menu is
  // compared.
  SendMessage(frame_, WM_COMMAND, kInvertColors, 0);
  Pump();
  OpenMenu menu;
  openMenu = &menu;
  // The old procedure is saved before the new one goes in, since the new one forwards to it from
  // its first message on.
  framePrevious = reinterpret_cast<WNDPROC>(GetWindowLong(frame_, GWL_WNDPROC));
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(DumpWhileMenuOpen));
  InjectKeyStroke('F', false, false, true);
  // The menu opens in here, and DumpWhileMenuOpen fills menu before this returns.
  Pump();
  SetWindowLong(frame_, GWL_WNDPROC, reinterpret_cast<LPARAM>(framePrevious));
  // menu is a local, so the global must not keep pointing at it.
  openMenu = nullptr;
  ASSERT_FALSE(menu.screen.empty()) << "Alt+F opened no menu";
  const std::string headlessPopup = CutOut(menu.screen, menu.popup);
  RECT frame{};
  GetWindowRect(frame_, &frame);
  // Begins below the menu bar, so the comparisons see the picture and not the bar.
  const RECT client{frame.left, frame.top + GetMenuBarHeight(frame_), frame.left + 400,
                    frame.top + 300};

  StartUnderX({picture});
  const int x = frame.left + 300, y = frame.top + 300;
  EXPECT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  const std::string plain = Settled(client);
  // Alt+C then I: Colors' Invert Colors (Alt+C alone must not start Change a Color).
  EXPECT_EQ(Xdotool({"key", "alt+c"}), 0);
  // Two shown windows are the frame and one popup; one alone means that every menu and dialog has
  // gone.
  EXPECT_GE(testkit::WaitForShownWindows(display_, 2), 2u) << "Colors never opened";
  EXPECT_EQ(Xdotool({"key", "i"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display_, 1, true)) << "something stayed open";
  const std::string inverted = Settled(client);
  // Without a visible change to undo, the later checks that Esc undid nothing could not fail.
  ASSERT_FALSE(inverted == plain) << "Invert Colors changed nothing";

  EXPECT_EQ(Xdotool({"key", "alt+f"}), 0);
  EXPECT_GE(testkit::WaitForShownWindows(display_, 2), 2u) << "File never opened";
  // GrabWhenEqual is given the pixels to wait for but returns what it grabbed, so the comparison
  // here decides.
  EXPECT_TRUE(GrabWhenEqual(server_, scratch(), menu.popup, headlessPopup) == headlessPopup)
      << "the File menu under X differs from the headless one";
  EXPECT_EQ(Xdotool({"key", "Escape"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display_, 1, true)) << "Esc left a menu or a dialog";
  EXPECT_TRUE(Settled(client) == inverted) << "Esc in the File menu changed the picture";
  // Alt let go alone opens the bar's first menu; Esc closes it alike.
  EXPECT_EQ(Xdotool({"key", "alt"}), 0);
  EXPECT_GE(testkit::WaitForShownWindows(display_, 2), 2u) << "Alt alone opened no menu";
  EXPECT_EQ(Xdotool({"key", "Escape"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display_, 1, true));
  EXPECT_TRUE(Settled(client) == inverted) << "Esc in the menu changed the picture";
  // Outside a menu Esc is Undo, which shows.
  EXPECT_EQ(Xdotool({"key", "Escape"}), 0);
  // Shows that there was an undo to run all along, which gives the two unchanged results above
  // their meaning.
  EXPECT_TRUE(Settled(client) == plain) << "Esc outside the menu did not undo";
}

TEST_F(InputScene, AWheelNotchScrollsATallPictureAsFarAsHeadless) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  const std::string picture = (home_ / "tall.bmp").string();
  ASSERT_TRUE(WriteFileAtomically(picture, TallBmp(240, 1600)));
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  // Without a scroll bar a notch could move nothing and both renderings would agree for no reason.
  ASSERT_TRUE(GetWindowStyle(window) & WS_VSCROLL) << "the picture fits: nothing to scroll";
  RECT area{};
  GetWindowRect(window, &area);
  const std::string top = CutOut(ComposedBytes(), area);
  // The notch is the high word of wParam, and negative is down: -120 becomes 0xFF88 there. The
  // cast to 16 bits stops the sign from spreading, and the low word stays zero, for no keys held.
  SendMessage(window, WM_MOUSEWHEEL, WPARAM{uint16_t(int16_t(-WHEEL_DELTA))} << 16, 0);
  Pump();
  const std::string scrolled = CutOut(ComposedBytes(), area);
  ASSERT_FALSE(scrolled == top) << "a notch scrolled nothing headless";

  StartUnderX({picture});
  const int x = (area.left + area.right) / 2, y = (area.top + area.bottom) / 2;
  // X sends wheel clicks to the window under the pointer, so it has to rest on the picture.
  EXPECT_EQ(Xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  // Both must start from the same pixels, and the wait also gives the program time to paint.
  EXPECT_TRUE(GrabWhenEqual(server_, scratch(), area, top) == top)
      << "the picture under X differs from the headless one";
  // X reports the wheel as buttons: 5 is a notch down, 4 a notch up.
  EXPECT_EQ(Xdotool({"click", "5"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server_, scratch(), area, scrolled) == scrolled)
      << "a wheel notch down under X did not scroll as headless";
  EXPECT_EQ(Xdotool({"click", "4"}), 0);
  EXPECT_TRUE(GrabWhenEqual(server_, scratch(), area, top) == top)
      << "a notch up did not scroll back";
}

TEST_F(InputScene, ADoubleClickOnAFileNameInOpenOpensIt) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  (void)Sample("opened.pcx");
  const std::string folder = home_.string() + "/";
  // Headless: where the file's row is once Open shows the test's folder.
  POINT row{-1, -1};
  // Filled only once the file is found in the list, so it also tells whether the second step got
  // that far.
  std::string caption;
  RECT listFromCorner{};  // the list box, from the dialog's corner
  std::string listShown;  // its pixels showing the folder
  testkit::DialogScript script;
  script
      .Then([&](HWND dialog) {
        // The folder ends in a slash and is entered first; the second step then measures the list
        // that shows it.
        testkit::TypeText(dialog, kFileDlgName, folder);
        testkit::PressKey(VK_RETURN);
      })
      .Then([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, kFileDlgFileList);
        // -1 searches from the top of the list.
        const auto found = SendMessage(list, LB_FINDSTRING, WPARAM(-1),
                                       reinterpret_cast<LPARAM>("opened.pcx"));
        if (found == LB_ERR) return;
        RECT box{};
        GetWindowRect(dialog, &box);
        caption = GetWindowText(dialog);
        // From the dialog's corner: X places the dialog itself.
        POINT corner{0, 0};
        ClientToScreen(list, &corner);
        const auto height = SendMessage(list, LB_GETITEMHEIGHT, 0, 0);
        const auto first = SendMessage(list, LB_GETTOPINDEX, 0, 0);
        // A point 12 pixels into the list and half way down the file's row. With rows 16 high, the
        // file at index 2 and the list unscrolled, that is 2 * 16 + 8 = 40 below the top row's
        // start.
        row = POINT{corner.x - box.left + 12,
                    corner.y - box.top + 1 + int((found - first) * height + height / 2)};
        RECT listRect{};
        GetWindowRect(list, &listRect);
        listShown = CutOut(ComposedBytes(), listRect);
        listFromCorner = RECT{listRect.left - box.left, listRect.top - box.top, listRect.right - box.left,
                              listRect.bottom - box.top};
        // Cancelled, so the headless frame stays without a picture and can serve as the empty one
        // below.
        EndDialog(dialog, IDCANCEL);
      });
  SendMessage(frame_, WM_COMMAND, 100, 0);
  Pump();
  ASSERT_FALSE(caption.empty()) << "the file is not in the headless Open's list";
  RECT frame{};
  GetWindowRect(frame_, &frame);
  const RECT client{frame.left + 40, frame.top + 60, frame.left + 120, frame.top + 100};
  const std::string empty = CutOut(ComposedBytes(), client);

  StartUnderX({});
  EXPECT_EQ(Xdotool({"mousemove", std::to_string(frame.left + 300), std::to_string(frame.top + 300)}),
            0);
  EXPECT_EQ(Xdotool({"key", "ctrl+o"}), 0);
  EXPECT_TRUE(testkit::WaitForPaintedWindows(display_, 2)) << "Open never showed";
  const Window dialog = testkit::FindShownWindow(display_, caption);
  ASSERT_NE(dialog, 0u) << "no shown window is titled " << caption;
  int left = 0, top = 0;
  Window child = 0;
  // Finds where the server has put the dialog; the row and the list, measured from its corner, are
  // then moved by that much.
  XTranslateCoordinates(display_, dialog, DefaultRootWindow(display_), 0, 0, &left, &top, &child);
  row.x += left;
  row.y += top;
  // Done before the typing: the focus follows the pointer, so this sends the keys to the dialog
  // and also readies the double-click.
  EXPECT_EQ(Xdotool({"mousemove", std::to_string(row.x), std::to_string(row.y)}), 0);
  EXPECT_EQ(Xdotool({"type", folder}), 0);
  EXPECT_EQ(Xdotool({"key", "Return"}), 0);
  const RECT listUnderX{left + listFromCorner.left, top + listFromCorner.top, left + listFromCorner.right,
                        top + listFromCorner.bottom};
  // The row's place is right only once the list shows the folder as it did headless, so the click
  // waits for that.
  EXPECT_TRUE(GrabWhenEqual(server_, scratch(), listUnderX, listShown) == listShown)
      << "the list under X never showed the folder as headless";
  // Two clicks on one spot, 80 ms apart, close enough to count as a double-click.
  EXPECT_EQ(Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
  EXPECT_TRUE(testkit::WaitForShownWindows(display_, 1, true)) << "Open stayed";
  // Opening takes a while, so the patch is polled every 100 ms for up to 10 seconds until it no
  // longer looks like the empty frame.
  EXPECT_TRUE(testkit::WaitUntil([&] { return Grab(client) != empty; }, 10000, 100))
      << "the double-clicked file did not open";
}

#else

// Leaves a skipped test in the report where the scenes cannot be built.
TEST(InputSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
