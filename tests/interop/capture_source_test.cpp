// The capture source on the headless screen: test windows stand for other programs, the
// selection is driven with injected mouse input, and what comes out is decoded by the
// kit's reader run.
#include "interop/capture_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/speaker.h"
#include "platform/win.h"
#include "platform/win_capture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "view/app_state.h"

namespace krpls::interop {
namespace {

using namespace krpls::platform;
namespace fs = std::filesystem;

// SetUp registers this class with ProgramProc before a test creates its windows, because
// CreateWindow needs a registered class name.
constexpr char kProgramClass[] = "KRTestProgram";
constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0), kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);

// A window of another program: it shows one colour (its extra long) all over.
LRESULT ProgramProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Erasing and painting fill the client area alike, so a window has its colour whichever message
  // comes first. Only WM_PAINT goes through BeginPaint and EndPaint, which mark the area as drawn;
  // without them the message would keep coming back.
  if (message == WM_ERASEBKGND || message == WM_PAINT) {
    PAINTSTRUCT paint{};
    HDC dc = message == WM_PAINT ? BeginPaint(hwnd, &paint) : GetDC(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    // The colour sits at offset 0 of the window's extra bytes, which is why the classes using this
    // procedure reserve 4 of them.
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLong(hwnd, 0)));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    if (message == WM_PAINT) {
      EndPaint(hwnd, &paint);
    } else {
      ReleaseDC(hwnd, dc);
    }
    // For WM_ERASEBKGND a nonzero result says that the background is done, so no default erase
    // follows.
    return 1;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// A COLORREF keeps red in its lowest byte, then green, then blue. kYellow is 0x00FFFF, so the
// result is 255, 255, 0.
engine::Rgb RgbOf(COLORREF c) {
  return {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
          static_cast<uint8_t>((c >> 16) & 0xFF)};
}

// Gives each test its own home directory, window layer and settings. A test puts up windows with
// Program, sets tags through env_, queues mouse or key steps in a DialogScript and then calls
// Capture. The steps run while the selection waits for input, so the script must be filled before
// Capture is called.
class CaptureSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directory.
    home_ = fs::temp_directory_path() / ("krpls_cap_" + std::to_string(getpid()) + "_" + name);
    fs::create_directories(home_);
    // Both variables are set before OpenWindowLayer, so whatever reads them while it opens finds
    // the test's directory and the headless backend.
    setenv("KRPLS_HOME", (home_.string() + "/").c_str(), 1);
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = ProgramProc;
    wc.cbWndExtra = 4;
    wc.lpszClassName = kProgramClass;
    RegisterClass(wc);
    env_ = std::make_unique<testkit::FilterTestEnv>();
    // The frame only borrows the tag list that env_ owns. Sharing it lets a tag set through env_
    // steer the capture.
    view::Frame().settingsTags = env_->tags();
    // The record of beeps outlives a single test, so it is emptied here; otherwise a test that
    // counts tones would also count earlier ones.
    ResetRecordedBeeps();
  }
  // Undoes SetUp in an order that matters: the frame lets go of the tag list before env_ is
  // destroyed, and the directory goes last, once the window layer is closed.
  void TearDown() override {
    view::Frame().settingsTags = nullptr;
    env_.reset();
    CloseWindowLayer();
    SetMessageBoxLog(stderr);
    unsetenv("KRPLS_HOME");
    fs::remove_all(home_);
  }
  // Shows a window of one colour and returns it fully painted. Right and bottom are exclusive, so
  // {100, 50, 300, 150} is 200 by 100. With a parent the window becomes a child and r counts from
  // the parent's client area, not from the screen.
  HWND Program(RECT r, COLORREF colour, HWND parent = kNoWindow) {
    const uint32_t style = (parent == kNoWindow ? WS_POPUP : WS_CHILD) | WS_VISIBLE;
    HWND hwnd = CreateWindow(kProgramClass, "", style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, parent, HMENU{}, HINSTANCE{}, nullptr);
    // The colour can only be stored once the window exists, and a visible window may have painted
    // before that with the zero (black) of its fresh extra bytes. Hence the forced repaint, and
    // the pump that clears waiting messages before a capture reads the screen.
    SetWindowLong(hwnd, 0, static_cast<LPARAM>(colour));
    InvalidateRect(hwnd, nullptr, true);
    UpdateWindow(hwnd);
    PumpWaitingMessages();
    return hwnd;
  }
  // Runs the capture source through the same reader run as a file filter. The input bytes are
  // empty because the picture comes from the screen; the method and its options come from the tags
  // in env_.
  Result Capture(testkit::ReadResult* out) {
    const engine::FilterDriver driver{OpenCaptureSource, ReadCaptureRows, CloseCaptureSource,
                                      "CAP"};
    return testkit::RunReader(*env_, driver, testkit::BytesInput({}, "Capture"), out);
  }
  // Builds a step that presses at one point, moves and releases at the other. The points are
  // captured by value, since the step runs later, inside Capture, when the arguments are gone.
  static testkit::DialogScript::Step Drag(POINT from, POINT to) {
    return [=](HWND) {
      InjectMouse(WM_LBUTTONDOWN, from.x, from.y);
      InjectMouse(WM_MOUSEMOVE, to.x, to.y);
      InjectMouse(WM_LBUTTONUP, to.x, to.y);
    };
  }
  fs::path home_;
  std::unique_ptr<testkit::FilterTestEnv> env_;
};

// The outermost pixels against the spec of contrast: every bit where the pixel inside is
// 0, none elsewhere (the bottom corners of a deep picture stay 0).
::testing::AssertionResult BorderContrasts(const testkit::Image& image, uint32_t allBits) {
  // Pixels are compared as raw values, not colours, so allBits must fit the depth: 15 for 4 bits,
  // 0xFFFFFF for 24.
  const int a = image.width, last = image.height - 1;
  auto contrast = [&](int x, int y) { return image.At(x, y) == 0 ? allBits : 0u; };
  auto expect = [&](int x, int y, uint32_t want) -> bool { return image.At(x, y) == want; };
  // The corners are left out here: the pixel straight below or above them belongs to the side
  // column, which is border itself.
  for (int x = 1; x <= a - 2; ++x) {
    if (!expect(x, 0, contrast(x, 1)))
      return ::testing::AssertionFailure() << "top row at x " << x;
    if (!expect(x, last, contrast(x, last - 1)))
      return ::testing::AssertionFailure() << "bottom row at x " << x;
  }
  for (int y = 1; y < last; ++y) {
    if (!expect(0, y, contrast(1, y)) || !expect(a - 1, y, contrast(a - 2, y)))
      return ::testing::AssertionFailure() << "side column at y " << y;
  }
  // A corner takes its contrast from the pixel diagonally inside, (1, 1) for the top left one. The
  // bottom corners are not compared.
  if (!expect(0, 0, contrast(1, 1)) || !expect(a - 1, 0, contrast(a - 2, 1)))
    return ::testing::AssertionFailure() << "top corner";
  return ::testing::AssertionSuccess();
}

// No CAPMETHOD is set, so this also fixes the whole screen as the default method.
TEST_F(CaptureSourceTest, TheScreenMethodTakesTheWholeScreenBetweenTwoTones) {
  Program(RECT{100, 50, 300, 150}, kRed);
  testkit::ReadResult result;
  ASSERT_EQ(Capture(&result), kOk);
  EXPECT_EQ(result.image.width, kHeadlessScreenWidth);
  EXPECT_EQ(result.image.height, kHeadlessScreenHeight);
  // The 24-bit display: 4-byte pixels, no palette.
  EXPECT_EQ(result.image.bitsPerPixel, 24);
  EXPECT_EQ(result.paletteFlags, 0);
  // (150, 100) lies in the red window, which spans 100 to 299 by 50 to 149; (50, 20) lies outside
  // it and must show the desktop's colour.
  EXPECT_EQ(result.image.ColorAt(150, 100), RgbOf(kRed));
  EXPECT_EQ(result.image.ColorAt(50, 20), RgbOf(GetSysColor(COLOR_BACKGROUND)));
  // The two tones and no alarm.
  const std::vector<BeepCall>& beeps = RecordedBeeps();
  // An exact count, so an extra alarm tone would fail here; it also guards the indexing below.
  ASSERT_EQ(beeps.size(), 2u);
  EXPECT_EQ(beeps[0].frequency, 200);
  EXPECT_EQ(beeps[1].frequency, 400);
  EXPECT_EQ(beeps[1].duration, 200);
}

TEST_F(CaptureSourceTest, AnAreaIsTheDraggedRectangleWithBothEdges) {
  Program(RECT{0, 0, 300, 200}, kRed);
  // Created second, the black window lies over the red one from (60, 30) on. That gives the
  // picture a corner whose position shows an offset of even one pixel.
  Program(RECT{60, 30, 300, 200}, kBlack);
  env_->Set("CAPMETHOD", "Area");
  struct Case {
    const char* border;
    // Both ends of the drag count: 10 to 109 is 100 columns and 10 to 59 is 50 rows. The border is
    // added outside the picture, one pixel on each side, giving 102 by 52.
    int width, height;
  } cases[] = {{nullptr, 100, 50}, {"ON", 102, 52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.border ? c.border : "no border");
    env_->Set("CAPBORDER", c.border);
    testkit::DialogScript script;
    script.Then(Drag({10, 10}, {109, 59}));
    testkit::ReadResult result;
    ASSERT_EQ(Capture(&result), kOk);
    ASSERT_EQ(result.image.width, c.width);
    ASSERT_EQ(result.image.height, c.height);
    // With a border, every picture pixel moves one to the right and one down.
    const int in = c.border ? 1 : 0;
    EXPECT_EQ(result.image.ColorAt(in, in), RgbOf(kRed));
    // Screen (59, 29) minus the drag's start (10, 10) is picture (49, 19), the last red pixel on
    // the diagonal; the next one, (50, 20), is the black window's first.
    EXPECT_EQ(result.image.ColorAt(in + 49, in + 19), RgbOf(kRed));
    EXPECT_EQ(result.image.ColorAt(in + 50, in + 20), RgbOf(kBlack));
    if (c.border) {
      EXPECT_TRUE(BorderContrasts(result.image, 0xFFFFFF));
    }
  }
}

TEST_F(CaptureSourceTest, TheSelectionEndsOnEscapeEnterOrAClickThatSelectsNothing) {
  Program(RECT{100, 100, 300, 250}, kBlue);
  using Step = testkit::DialogScript::Step;
  // Press and release at one point. The only window starts at (100, 100), so (40, 40) holds none
  // for the Window method either.
  const Step click = [](HWND) {
    InjectMouse(WM_LBUTTONDOWN, 40, 40);
    InjectMouse(WM_LBUTTONUP, 40, 40);
  };
  const Step escape = [](HWND) { InjectKeyStroke(VK_ESCAPE, false, false, false); };
  const Step enter = [](HWND) { InjectKeyStroke(VK_RETURN, false, false, false); };
  // Serves as the spare last step in the aborting cases. If the step before it has already ended
  // the selection, this one stays in the script and is counted as left; if the selection went on,
  // it is used up and ends it.
  const Step rightButton = [](HWND) { InjectMouse(WM_RBUTTONDOWN, 40, 40); };
  // (150, 150) lies inside the blue window; moving there without a click only points at it.
  const Step pointAtWindow = [](HWND) { InjectMouse(WM_MOUSEMOVE, 150, 150); };
  struct Case {
    const char* what;
    const char* method;
    std::vector<Step> steps;
    size_t stepsLeft;  // steps the ended selection never took
    Result result;
  } cases[] = {
      // A drag to a line selects nothing and goes on.
      {"a drag to a line, then the right button", "Area", {Drag({40, 40}, {80, 40}), rightButton}, 0,
       kErrUserAbort},
      {"a click", "Area", {click, rightButton}, 1, kErrUserAbort},
      {"escape", "Area", {escape, rightButton}, 1, kErrUserAbort},
      {"enter with nothing selected", "Area", {enter, rightButton}, 1, kErrUserAbort},
      {"a click where no window is", "Window", {click, rightButton}, 1, kErrUserAbort},
      {"escape while a window is pointed at", "Window", {pointAtWindow, escape, rightButton}, 1,
       kErrUserAbort},
      {"enter takes the window pointed at", "Window", {pointAtWindow, enter}, 0, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_->Set("CAPMETHOD", c.method);
    testkit::DialogScript script;
    for (const Step& step : c.steps) script.Then(step);
    testkit::ReadResult result;
    EXPECT_EQ(Capture(&result), c.result);
    // The result alone can't tell which step aborted, as the right button gives kErrUserAbort too.
    // The count can: 0 left after the drag to a line means that the selection went on, 1 after
    // escape means that escape ended it.
    EXPECT_EQ(script.StepsLeft(), c.stepsLeft);
    if (c.result == kOk) {
      EXPECT_EQ(result.image.width, 200);
    }
  }
}

TEST_F(CaptureSourceTest, AWindowIsPickedByThePointer) {
  HWND outer = Program(RECT{100, 100, 300, 250}, kBlue);
  // Relative to the outer window at (100, 100) this child covers screen (120, 120) to (180, 160),
  // so the point (150, 150) lies in both windows and the child must win.
  Program(RECT{20, 20, 80, 60}, kGreen, outer);
  // Starts 50 pixels left of the screen: of its 200 columns 150 can be seen, and all 100 rows.
  Program(RECT{-50, 400, 150, 500}, kYellow);
  env_->Set("CAPMETHOD", "Window");
  struct Case {
    const char* what;
    POINT at;
    bool moveFirst;
    int width, height;
    COLORREF colour;
  } cases[] = {
      {"a click before any move picks the window under it", {150, 150}, false, 60, 40, kGreen},
      {"the deepest window holding the point", {150, 150}, true, 60, 40, kGreen},
      {"the outer window around its child", {250, 200}, true, 200, 150, kBlue},
      // Only the part the screen shows is read.
      {"a window partly off the screen", {10, 450}, true, 150, 100, kYellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::DialogScript script;
    // The press alone picks the window; no button release is sent.
    script.Then([c](HWND) {
      if (c.moveFirst) InjectMouse(WM_MOUSEMOVE, c.at.x, c.at.y);
      InjectMouse(WM_LBUTTONDOWN, c.at.x, c.at.y);
    });
    testkit::ReadResult result;
    ASSERT_EQ(Capture(&result), kOk);
    EXPECT_EQ(result.image.width, c.width);
    EXPECT_EQ(result.image.height, c.height);
    EXPECT_EQ(result.image.ColorAt(0, 0), RgbOf(c.colour));
    // Together with the size, two opposite corners of the right colour show that the picture
    // begins and ends exactly at the window's edges.
    EXPECT_EQ(result.image.ColorAt(c.width - 1, c.height - 1), RgbOf(c.colour));
  }
}

TEST_F(CaptureSourceTest, AnOpenPopupMenuIsInThePictureAndCanBePicked) {
  WNDCLASS wc{};
  wc.lpfnWndProc = ProgramProc;
  wc.cbWndExtra = 4;
  wc.lpszClassName = "#32768";
  RegisterClass(wc);
  Program(RECT{300, 200, 700, 600}, kBlue);
  HWND menu = CreateWindow("#32768", "", WS_POPUP | WS_VISIBLE, 400, 300, 100, 80, kNoWindow,
                           HMENU{}, HINSTANCE{}, nullptr);
  // Program creates only kProgramClass windows, so its colour and repaint steps are repeated here
  // for the menu.
  SetWindowLong(menu, 0, static_cast<LPARAM>(kGreen));
  InvalidateRect(menu, nullptr, true);
  UpdateWindow(menu);
  PumpWaitingMessages();
  struct Case {
    const char* method;
    testkit::DialogScript::Step step;
    int width, height;
    // Picture positions, with a blue x of -1 for no blue check. The menu picked as a window has no
    // blue in it. In the dragged area, which starts at (350, 250), the menu begins at picture (50,
    // 50), so (100, 80) is green and (10, 10) is still the blue window.
    POINT green, blue;
  } cases[] = {
      {"Window", [](HWND) { InjectMouse(WM_LBUTTONDOWN, 450, 340); }, 100, 80, {50, 40}, {-1, -1}},
      {"Area", Drag({350, 250}, {549, 449}), 200, 200, {100, 80}, {10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    env_->Set("CAPMETHOD", c.method);
    testkit::DialogScript script;
    script.Then(c.step);
    testkit::ReadResult result;
    ASSERT_EQ(Capture(&result), kOk);
    ASSERT_EQ(result.image.width, c.width);
    ASSERT_EQ(result.image.height, c.height);
    EXPECT_EQ(result.image.ColorAt(c.green.x, c.green.y), RgbOf(kGreen));
    if (c.blue.x >= 0) {
      EXPECT_EQ(result.image.ColorAt(c.blue.x, c.blue.y), RgbOf(kBlue));
    }
  }
  // The window goes first, as a class can't be unregistered while a window of it exists.
  DestroyWindow(menu);
  UnregisterClass("#32768", HINSTANCE{});
}

TEST_F(CaptureSourceTest, ThePointerIsDrawnOnlyWhereItsWholeWidthFits) {
  Program(RECT{0, 0, 300, 200}, kRed);
  env_->Set("CAPMETHOD", "Area");
  env_->Set("SHOWCURSOR", "ON");
  // The arrow's hot spot is its tip: row 0 is black at column 0; row 10 is black, then
  // white.
  struct Case {
    const char* what;
    // Screen position; black and white are in the picture, which starts at (10, 10). Pointer (20,
    // 20) puts the tip at picture (10, 10). Pointer (20, 0) puts it ten rows above the picture, so
    // the picture's row 0 shows the arrow's row 10.
    POINT pointer;
    POINT black;  // a pixel the arrow paints black, or {-1} when nothing is drawn
    POINT white;
  } cases[] = {
      {"inside", {20, 20}, {10, 10}, {11, 12}},
      {"cut by the top edge: its lower rows", {20, 0}, {10, 0}, {11, 0}},
      {"past the left edge: not drawn", {5, 20}, {-1, -1}, {0, 0}},
      {"past the right edge: not drawn", {100, 20}, {-1, -1}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pointer is placed before the capture starts. The drag then moves it to (109, 59), yet
    // the arrow is expected here, where it stood before the selection.
    InjectMouse(WM_MOUSEMOVE, c.pointer.x, c.pointer.y);
    PumpWaitingMessages();
    testkit::DialogScript script;
    script.Then(Drag({10, 10}, {109, 59}));
    testkit::ReadResult result;
    ASSERT_EQ(Capture(&result), kOk);
    ASSERT_EQ(result.image.width, 100);
    // The red window covers the whole dragged area, so a single pixel of another colour means that
    // part of the arrow was drawn.
    if (c.black.x < 0) {
      for (int y = 0; y < result.image.height; ++y)
        for (int x = 0; x < result.image.width; ++x)
          ASSERT_EQ(result.image.ColorAt(x, y), RgbOf(kRed)) << x << "," << y;
      continue;
    }
    EXPECT_EQ(result.image.ColorAt(c.black.x, c.black.y), RgbOf(kBlack));
    EXPECT_EQ(result.image.ColorAt(c.white.x, c.white.y), RgbOf(kWhite));
  }
}

TEST_F(CaptureSourceTest, TheBorderIsWholePixelsOnEveryDisplayLayout) {
  struct Case {
    const char* mode;
    int bits;
  } cases[] = {{"1", 1}, {"4", 4}, {"4P", 4}, {"8", 8}, {"24", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DisplayMode mode;
    ASSERT_TRUE(ParseDisplayMode(c.mode, &mode));
    // The mode changes before the windows are made, so they are painted at the new depth.
    ASSERT_TRUE(SetDisplayMode(mode));
    HWND left = Program(RECT{0, 0, 40, 100}, kBlack);
    HWND right = Program(RECT{40, 0, 100, 100}, kWhite);
    env_->Set("CAPMETHOD", "Area");
    env_->Set("CAPBORDER", "ON");
    testkit::DialogScript script;
    // 21 columns: odd widths put pixels across byte boundaries at small depths.
    script.Then(Drag({30, 10}, {50, 29}));
    testkit::ReadResult result;
    ASSERT_EQ(Capture(&result), kOk);
    ASSERT_EQ(result.image.width, 23);
    ASSERT_EQ(result.image.height, 22);
    EXPECT_EQ(result.image.bitsPerPixel, c.bits);
    // The highest pixel value of the depth: 1, 15 or 255, and 0xFFFFFF for 24 bits.
    const uint32_t allBits = c.bits > 8 ? 0xFFFFFF : (1u << c.bits) - 1;
    EXPECT_TRUE(BorderContrasts(result.image, allBits));
    // The picture itself sits one pixel in: 10 black columns, then 11 white.
    for (int y = 1; y <= 20; ++y) {
      for (int x = 1; x <= 21; ++x) {
        // The drag starts at screen column 30 and the black window ends before 40, so 30 to 39 are
        // picture columns 1 to 10 behind the border; 40 to 50 are the white columns 11 to 21.
        ASSERT_EQ(result.image.ColorAt(x, y), RgbOf(x <= 10 ? kBlack : kWhite)) << x << "," << y;
      }
    }
    // Black inside gives a white edge, white inside a black one.
    EXPECT_EQ(result.image.ColorAt(0, 5), RgbOf(kWhite));
    EXPECT_EQ(result.image.ColorAt(22, 5), RgbOf(kBlack));
    // Removed in each round so that the next mode starts on a screen without old windows.
    DestroyWindow(left);
    DestroyWindow(right);
  }
}

// With both flags false neither the top nor the bottom row is drawn, only the two ends of the row.
// The left end becomes 15 because its neighbour is 0, the right end becomes 0 because its
// neighbour is 5, and the inner values stay. The border is drawn into values in place.
TEST(CaptureBorder, ABandOfOneRowBetweenOthersGetsOnlyItsSides) {
  std::vector<uint32_t> values = {7, 0, 5, 3};
  CaptureBandPixels band{values, 4, 1, 3, 15};
  DrawCaptureBorder(band, false, false);
  EXPECT_EQ(values, (std::vector<uint32_t>{15, 0, 5, 0}));
}

// The right and bottom edges count as inside, unlike in the Windows call PtInRect. This fits a
// dragged area that includes both of its ends: (30, 40) is in, (31, 40) is one column past.
TEST(CapturePicking, PointsOnTheEdgesAreInside) {
  const RECT r{10, 20, 30, 40};
  EXPECT_TRUE(IsPointInRect(POINT{10, 20}, r));
  EXPECT_TRUE(IsPointInRect(POINT{30, 40}, r));
  EXPECT_FALSE(IsPointInRect(POINT{31, 40}, r));
  EXPECT_FALSE(IsPointInRect(POINT{10, 19}, r));
}

}  // namespace
}  // namespace krpls::interop
