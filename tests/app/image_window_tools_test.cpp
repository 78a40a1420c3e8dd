// The image window's mouse tools: drags, the zoom box, the colour pick, the font box
// and how each one ends.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/image_window_tools.h"
#include "core/list.h"
#include "core/memory.h"
#include "tests/app/image_window_fixture.h"
#include "view/app_state.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;

// The casts keep the low 16 bits of each coordinate, so a negative one fits its half of the
// lParam: y -50 goes in as 0xFFCE, and the window has to read the halves as signed.
LPARAM At(int x, int y) {
  return MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

class ImageWindowToolsTest : public ImageWindowTest {
 protected:
  // The fixture frees the list itself, before the base teardown. It remembers only the latest one,
  // so a test that builds several must destroy and null texts_ between them.
  void TearDown() override {
    if (texts_) (void)core::ListDestroy(texts_);
    ImageWindowTest::TearDown();
  }
  HWND Show(int width, int height) {
    // The counter gives each call its own file name, so a test that opens several windows in turn
    // never writes over an earlier picture.
    const std::string name = "picture" + std::to_string(++shown_) + ".bmp";
    HWND window = Open(WriteBandedBmp(home_ / name, width, height));
    Pump();
    return window;
  }
  static view::ImageWindowRecord* Record(HWND window) { return view::GetImageWindowRecord(window); }
  // A drag from one client point to another, handled by the window at once.
  static void Drag(HWND window, POINT from, POINT to) {
    // SendMessage returns once the window has handled the message, so a check may follow at once.
    // What the tool posts still waits in the queue for TakePosted.
    SendMessage(window, WM_LBUTTONDOWN, 0, At(from.x, from.y));
    SendMessage(window, WM_MOUSEMOVE, 0, At(to.x, to.y));
    SendMessage(window, WM_LBUTTONUP, 0, At(to.x, to.y));
  }
  // A text-box list as the vector pipeline leaves it on a view's header.
  core::List* TextBoxes(std::initializer_list<std::array<int16_t, 6>> boxes) {
    texts_ = core::ListCreate();
    for (const auto& b : boxes) {
      // A node is 14 bytes, seven 16-bit words: the box's two numbers, a zero, then left, top,
      // right, bottom. {3, 7, 20, 20, 60, 40} is stored as 3, 7, 0, 20, 20, 60, 40.
      auto* node = static_cast<int16_t*>(core::ListNewNode(14));
      const int16_t words[7] = {b[0], b[1], 0, b[2], b[3], b[4], b[5]};
      std::memcpy(node, words, sizeof words);
      // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns
      // a value.
      EXPECT_EQ(core::ListAppend(texts_, node), kOk);
    }
    return texts_;
  }
  // Chooses the box under the click in the font tool (states 4, 7, then 5).
  void ChooseBox(HWND window, core::List* boxes, POINT click) {
    SendMessage(window, kMsgFontTool, 0, reinterpret_cast<LPARAM>(boxes));
    SendMessage(window, WM_LBUTTONDOWN, 0, At(click.x, click.y));
    SendMessage(window, WM_LBUTTONUP, 0, At(click.x, click.y));
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(Record(window)->toolMode, 5);
  }
  core::List* texts_ = nullptr;
  int shown_ = 0;
};

TEST_F(ImageWindowToolsTest, ADragStartsOnlyInAnImageAreaOfFivePixels) {
  // The widths lie on either side of the limit while the height stays at 40, so the width alone
  // decides.
  for (int width : {4, 5}) {
    SCOPED_TRACE(width);
    HWND window = Show(width, 40);
    ASSERT_NE(window, kNoWindow);
    SendMessage(window, WM_LBUTTONDOWN, 0, At(1, 1));
    EXPECT_EQ(Record(window)->tracking, width >= 5 ? 1 : 0);
    EXPECT_EQ(GetCapture() == window, width >= 5);
    // Sent in both passes: the release must leave no capture, whether or not the press began a
    // drag.
    SendMessage(window, WM_LBUTTONUP, 0, At(1, 1));
    EXPECT_EQ(GetCapture(), kNoWindow);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

TEST_F(ImageWindowToolsTest, ADragZoomsUnlessItIsAClickBothWays) {
  HWND window = Show(320, 240);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  // Taken before any outline is drawn, so an equal grab after the click shows that the outline was
  // wiped without trace.
  const auto before = ClientRows(window);
  // 9 by 9 is a click: the outline goes and nothing is asked.
  Drag(window, {100, 100}, {109, 109});
  EXPECT_TRUE(TakePosted(kMsgZoomView).empty());
  EXPECT_EQ(ClientRows(window), before);
  EXPECT_EQ(Record(window)->outlineShown, 0);
  // 9 by 200 zooms, to a rectangle of the device area's shape inside it.
  Drag(window, {150, 20}, {159, 220});
  std::vector<MSG> zooms = TakePosted(kMsgZoomView);
  ASSERT_EQ(zooms.size(), 1u);
  // The posted lParam is the address of 16-bit words, the first four being left, top, right and
  // bottom.
  const auto* block = reinterpret_cast<const int16_t*>(zooms[0].lParam);
  const RECT zoom{block[0], block[1], block[2], block[3]};
  const RECT device = v->device;
  // The sides are whole pixels, so the two ratios agree only nearly. At a height of 200, one pixel
  // of width moves the ratio by 0.005.
  EXPECT_NEAR(double(zoom.right - zoom.left) / (zoom.bottom - zoom.top),
              double(device.right - device.left) / (device.bottom - device.top), 0.02);
  EXPECT_GE(zoom.left, device.left);
  EXPECT_LE(zoom.right, device.right);
  EXPECT_GE(zoom.top, device.top);
  EXPECT_LE(zoom.bottom, device.bottom);
  EXPECT_EQ(Record(window)->toolMode, 0);
}

TEST_F(ImageWindowToolsTest, TheZoomBoxIsAQuarterOfTheViewAndKeepsItsWholeSizeInside) {
  HWND window = Show(400, 300);
  ASSERT_NE(window, kNoWindow);
  view::View* v = ViewOf(window);
  // The figures below hold only for a device area of exactly 400 by 300 at the client origin.
  ASSERT_EQ(v->device, (RECT{0, 0, 400, 300}));
  SendMessage(window, kMsgZoomBox, 2, 0);
  view::ImageWindowRecord* record = Record(window);
  EXPECT_EQ(record->toolMode, 1);
  // Half of each side, 400 / 2 by 300 / 2, which makes a quarter of the area.
  EXPECT_EQ(record->outlineRect.right - record->outlineRect.left, 200);
  EXPECT_EQ(record->outlineRect.bottom - record->outlineRect.top, 150);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  RECT confinement{};
  GetClipCursor(&confinement);
  // Half a box, 100 by 75, is kept free on each side: x runs from 100 to 300 and y from 75 to 225.
  // The clip rectangle is in screen coordinates, hence the added origin.
  EXPECT_EQ(confinement, (RECT{origin.x + 100, origin.y + 75, origin.x + 300, origin.y + 225}));
  // The pointer cannot come nearer the edges than half a box.
  InjectMouse(WM_MOUSEMOVE, origin.x + 2, origin.y + 299);
  Pump();
  POINT pointer{};
  GetCursorPos(&pointer);
  EXPECT_EQ(pointer.x, origin.x + 100);
  // The clip's bottom edge is exclusive, so a pointer sent to y 299 stops at 225 - 1 = 224, while
  // the left edge itself, 100, can be reached.
  EXPECT_EQ(pointer.y, origin.y + 224);
  // The click zooms and frees the pointer.
  SendMessage(window, WM_LBUTTONDOWN, 0, At(100, 224));
  EXPECT_EQ(record->toolMode, 0);
  EXPECT_EQ(TakePosted(kMsgZoomView).size(), 1u);
  GetClipCursor(&confinement);
  // A clip as large as the screen is how an unconfined pointer reads back.
  EXPECT_EQ(confinement, (RECT{0, 0, kHeadlessScreenWidth, kHeadlessScreenHeight}));
  EXPECT_EQ(GetCapture(), kNoWindow);
}

TEST_F(ImageWindowToolsTest, TheColourPickReadsTheStoredPictureOnASixteenColourDisplay) {
  // Set before the window opens, so the picture is shown in this mode from the start.
  ASSERT_TRUE(SetDisplayMode(DisplayMode{PixelLayout::kPlanar4, false}));
  HWND window = Show(64, 48);
  ASSERT_NE(window, kNoWindow);
  // RGB() leaves the top byte zero, so this start value can never pass for a picked colour.
  uint32_t colour = 0xFFFFFFFF;
  SendMessage(window, kMsgColourPick, 0, reinterpret_cast<LPARAM>(&colour));
  EXPECT_EQ(Record(window)->toolMode, 2);
  SendMessage(window, WM_LBUTTONDOWN, 0, At(10, 5));
  std::vector<MSG> picked = TakePosted(kMsgColourPick);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].wParam, kPickStored);
  // The reply hands back the address given at the start, and the colour is already stored there
  // when the message is taken.
  EXPECT_EQ(picked[0].lParam, reinterpret_cast<LPARAM>(&colour));
  // The file's pixel (x 10, y 5): blue x * 7 + y, green y * 3, red x ^ y.
  EXPECT_EQ(colour, RGB(10 ^ 5, 5 * 3, 10 * 7 + 5));
  EXPECT_EQ(Record(window)->toolMode, 0);
  SetDisplayMode(DisplayMode{});
}

TEST_F(ImageWindowToolsTest, HandlesAreSquaresOfAFifthOfTheBoxHeight) {
  const RECT box{0, 0, 100, 18};  // half size (18 + 2) / 5 = 4
  // Hit 1 is the middle of the right edge, 2 the middle of the top edge, 3 the top right corner, 0
  // none. The border counts as inside: around (50, 0), y 4 hits and y 5 misses; around (100, 9),
  // (104, 13) is the last corner that hits and x 105 is out.
  struct Case {
    POINT point;
    int hit;
  } cases[] = {{{50, 4}, 2},  {{46, -4}, 2}, {{50, 5}, 0},  {{100, 0}, 3},
               {{104, 4}, 3}, {{100, 9}, 1}, {{104, 13}, 1}, {{105, 9}, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(HitTestHandles(c.point, box), c.hit) << c.point.x << "," << c.point.y;
  }
}

TEST_F(ImageWindowToolsTest, DoublingATextBoxAsksForTwiceTheFontSize) {
  HWND window = Show(320, 240);
  ASSERT_NE(window, kNoWindow);
  ChooseBox(window, TextBoxes({{3, 7, 20, 20, 60, 40}}), {30, 30});
  view::ImageWindowRecord* record = Record(window);
  EXPECT_EQ(record->selectedItem, 3);
  // Hovering alone already records the handle under the pointer, here the top right corner of the
  // box.
  SendMessage(window, WM_MOUSEMOVE, 0, At(60, 20));
  EXPECT_EQ(record->handleHit, 3);
  SendMessage(window, WM_LBUTTONDOWN, 0, At(60, 20));
  // The press only arms the drag (state 8); the first move, even of one pixel, starts it (state
  // 6).
  EXPECT_EQ(record->toolMode, 8);
  SendMessage(window, WM_MOUSEMOVE, 0, At(61, 19));
  EXPECT_EQ(record->toolMode, 6);
  SendMessage(window, WM_MOUSEMOVE, 0, At(100, 0));
  SendMessage(window, WM_LBUTTONUP, 0, At(100, 0));
  // The corner follows the pointer while the left and bottom edges hold, so 40 by 20 becomes 80 by
  // 40.
  EXPECT_EQ(record->itemRect, (RECT{20, 0, 100, 40}));
  std::vector<MSG> resized = TakePosted(kMsgFontResized);
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].wParam, 3u);
  // 2048 stands for an unchanged size: 80 / 40 * 2048 = 4096 across in the low word, 40 / 20 *
  // 2048 = 4096 down in the high word.
  EXPECT_EQ(resized[0].lParam, MAKELPARAM(4096, 4096));
  EXPECT_EQ(record->toolMode, 0);
  EXPECT_EQ(GetCapture(), kNoWindow);
}

TEST_F(ImageWindowToolsTest, DoubleClickingAnyBoxChangesThatBoxsFont) {
  HWND window = Show(320, 240);
  ASSERT_NE(window, kNoWindow);
  ChooseBox(window, TextBoxes({{3, 7, 20, 20, 60, 40}, {5, 9, 100, 100, 160, 130}}), {30, 30});
  // The first box is the chosen one, but the double-click lands in the second, whose numbers 5 and
  // 9 must come back.
  SendMessage(window, WM_LBUTTONDBLCLK, 0, At(120, 110));
  std::vector<MSG> faces = TakePosted(kMsgFontFace);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].lParam, MAKELPARAM(5, 9));
  EXPECT_EQ(Record(window)->toolMode, 0);
  EXPECT_TRUE(view::TestViewFlags(ViewOf(window), view::kViewPageAfterUndo, 0));
}

// A box without width gives nothing to scale from: its handles start no drag.
TEST_F(ImageWindowToolsTest, AnEmptyTextBoxStartsNoHandleDrag) {
  HWND window = Show(320, 240);
  ASSERT_NE(window, kNoWindow);
  ChooseBox(window, TextBoxes({{3, 7, 40, 20, 40, 40}}), {40, 30});
  // With left and right both 40, the top edge's middle and its right corner fall on this one
  // point; neither may take the press, so state 5 stays.
  SendMessage(window, WM_LBUTTONDOWN, 0, At(40, 20));
  EXPECT_EQ(Record(window)->toolMode, 5);
  SendMessage(window, WM_MOUSEMOVE, 0, At(90, 10));
  SendMessage(window, WM_LBUTTONUP, 0, At(90, 10));
  EXPECT_TRUE(TakePosted(kMsgFontResized).empty());
}

// The top edge stays inside the picture and above the bottom edge.
TEST_F(ImageWindowToolsTest, TheTopEdgeIsHeldBetweenThePictureTopAndTheBottomEdge) {
  struct Case {
    // Pulled down to 200, the top stops at 39, one pixel above the bottom edge at 40; pulled up to
    // -50, it stops at 0.
    int dragTo;
    int top;
  } cases[] = {{200, 39}, {-50, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dragTo);
    HWND window = Show(320, 240);
    ASSERT_NE(window, kNoWindow);
    ChooseBox(window, TextBoxes({{3, 7, 20, 20, 60, 40}}), {30, 30});
    SendMessage(window, WM_LBUTTONDOWN, 0, At(40, 20));
    ASSERT_EQ(Record(window)->handleHit, 2);
    // A small first move turns the press into a drag before the long move that is measured.
    SendMessage(window, WM_MOUSEMOVE, 0, At(40, 21));
    SendMessage(window, WM_MOUSEMOVE, 0, At(40, c.dragTo));
    SendMessage(window, WM_LBUTTONUP, 0, At(40, c.dragTo));
    EXPECT_EQ(Record(window)->itemRect.top, c.top);
    std::vector<MSG> resized = TakePosted(kMsgFontResized);
    ASSERT_EQ(resized.size(), 1u);
    // The height's scale is cut to a whole number: a top of 39 gives 1 / 20 * 2048 = 102.4, so
    // 102, and a top of 0 gives 4096. The width is untouched and stays at 2048.
    EXPECT_EQ(HIWORD(resized[0].lParam), int((40.0 - c.top) / 20 * 2048));
    EXPECT_EQ(LOWORD(resized[0].lParam), 2048);
    (void)core::ListDestroy(texts_);
    // Nulled so that TearDown does not destroy the same list again if the test ends before another
    // is made.
    texts_ = nullptr;
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
}

TEST_F(ImageWindowToolsTest, EscapeEndsEveryToolAndItsOutlinesGo) {
  struct Case {
    const char* tool;
    // A plain function pointer, so the lambdas can capture nothing and get the window and the
    // boxes as arguments.
    void (*start)(HWND window, core::List* boxes);
  } cases[] = {
      {"zoom box", [](HWND w, core::List*) { SendMessage(w, kMsgZoomBox, 4, 0); }},
      {"drag",
       [](HWND w, core::List*) {
         SendMessage(w, WM_LBUTTONDOWN, 0, At(10, 10));
         SendMessage(w, WM_MOUSEMOVE, 0, At(80, 60));
       }},
      {"crop drag",
       [](HWND w, core::List*) {
         // The same drag as above, but with the crop selection switched on first; Escape must
         // switch that off too.
         SendMessage(w, view::kViewCropMessage, 0, 0);
         SendMessage(w, WM_LBUTTONDOWN, 0, At(10, 10));
         SendMessage(w, WM_MOUSEMOVE, 0, At(80, 60));
       }},
      {"font box",
       [](HWND w, core::List* boxes) { SendMessage(w, kMsgFontTool, 0, reinterpret_cast<LPARAM>(boxes)); }},
  };
  HWND window = Show(160, 120);
  ASSERT_NE(window, kNoWindow);
  core::List* boxes = TextBoxes({{3, 7, 20, 20, 60, 40}});
  // Grabbed once for all the cases, so each tool must leave the window exactly as it found it or
  // the next ones fail as well.
  const auto before = ClientRows(window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    c.start(window, boxes);
    // The tool must have drawn something, or the comparison after Escape would prove nothing.
    ASSERT_NE(ClientRows(window), before);
    SendMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
    Pump();
    EXPECT_EQ(Record(window)->toolMode, 0);
    EXPECT_TRUE(ClientRows(window) == before);
    EXPECT_EQ(GetCapture(), kNoWindow);
    EXPECT_FALSE(view::TestViewFlags(ViewOf(window), view::kViewCropSelection, 0));
  }
}

}  // namespace
}  // namespace krpls::app
