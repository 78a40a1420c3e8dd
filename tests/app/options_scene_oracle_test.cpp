// The options of a destination, opened from Save As with its Options button and changed
// with the keyboard: the program under a real X server (Xvfb, keys from xdotool) shows
// the dialog as the headless screen does after the same keys. Skipped without Xvfb, xwd,
// xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/format_dialogs.h"
#include "dialogs/raster_options.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

void TypeCharacters(const std::string& text) {
  for (char c : text) PostMessage(GetFocus(), WM_CHAR, static_cast<WPARAM>(c), 0);
}

// What is done in the options dialog, headless and under X, and the field that shows it.
struct OptionsKeys {
  const char* typedName;  // the destination's name typed into Save As
  std::vector<std::function<void()>> headless;  // one dialog step each
  std::vector<std::vector<std::string>> underX;  // xdotool's words
  int field;
  const char* fieldShows;
};

class OptionsScene : public ImageWindowTest {
 protected:
  void ExpectAlike(const OptionsKeys& keys) {
    SetDialogResources(resources::DialogTemplates());
    const std::string small = Sample("small.pcx");
    ASSERT_NE(Open(small), kNoWindow);
    RECT area{};
    std::string headless, shown;
    testkit::DialogScript script;
    script
        .Then([&](HWND saveAs) {
          SetFocus(GetDlgItem(saveAs, kFileDlgName));
          SendDlgItemMessage(saveAs, kFileDlgName, EM_SETSEL, 0, -1);
          TypeCharacters(keys.typedName);
        })
        .Then([](HWND) { testkit::PressKey('O', false, true); });
    for (const std::function<void()>& step : keys.headless) script.Then([&step](HWND) { step(); });
    script
        .Then([&](HWND options) {
          shown = GetDlgItemText(options, keys.field, 32);
          GetWindowRect(options, &area);
          headless = CutOut(ComposedBytes(), area);
          testkit::PressButton(options, IDCANCEL);
        })
        .Then([](HWND saveAs) { testkit::PressButton(saveAs, IDCANCEL); });
    RECT frameRect{};
    GetWindowRect(frame_, &frameRect);
    SendMessage(frame_, WM_COMMAND, 102, 0);
    Pump();
    ASSERT_EQ(shown, keys.fieldShows);
    ASSERT_FALSE(headless.empty());

    testkit::FrameUnderX program(home_.string(), {small});
    ASSERT_TRUE(program.server().running()) << "Xvfb did not start";
    ASSERT_TRUE(program.Started()) << "the frame never showed";
    auto xdotool = [&](std::vector<std::string> words) { return program.Xdotool(std::move(words)); };
    // The keyboard follows the pointer: over the frame for Ctrl+A, then over each dialog.
    ASSERT_TRUE(OpenSaveAsUnderX(program, frameRect)) << "Save As never showed";
    const int x = frameRect.left + 120, y = frameRect.top + 120;
    EXPECT_EQ(xdotool({"mousemove", std::to_string(x + 10), std::to_string(y + 10)}), 0);
    EXPECT_EQ(xdotool({"type", keys.typedName}), 0);
    EXPECT_EQ(xdotool({"key", "alt+o"}), 0);
    EXPECT_TRUE(testkit::WaitForPaintedWindows(program.display(), 3)) << "the options never showed";
    EXPECT_EQ(xdotool({"mousemove", std::to_string(area.left + 5), std::to_string(area.bottom - 5)}),
              0);
    for (const std::vector<std::string>& words : keys.underX) EXPECT_EQ(xdotool(words), 0);
    const std::string underX =
        GrabWhenEqual(program.server(), (home_ / "grab").string(), area, headless);
    EXPECT_TRUE(underX == headless) << "the options under X differ from the headless ones";
  }
};

TEST_F(OptionsScene, RasterOptionsLookAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  ExpectAlike({"saved.pcx",
               {[] { testkit::PressKey('W', false, true); }, [] { TypeCharacters("4.5"); }},
               {{"key", "alt+w"}, {"type", "4.5"}},
               dialogs::kRasterWidth,
               "4.5"});
}

// The JPEG options' quality bar, moved one step with the keyboard.
TEST_F(OptionsScene, TheJpegQualityBarLooksAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  ExpectAlike({"saved.jpg",
               {[] { testkit::PressKey('Q', false, true); }, [] { testkit::PressKey(VK_RIGHT); }},
               {{"key", "alt+q"}, {"key", "Right"}},
               dialogs::kJpegQualityEdit,
               "21"});
}

#else

TEST(OptionsSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
