// The Save As dialog of an open picture: headless with its type list dropped (dumped as
// a picture beside the test's files), and the program under a real X server (Xvfb), where
// xdotool opens the dialog, types a name and presses Enter: the file written is the one
// the headless dialog writes. Skipped without Xvfb and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "app/frame_edit.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/xvfb.h"

#include "tests/kit/xlib.h"

namespace krpls::app {
namespace {

#ifdef KRPLS_TEST_X11

constexpr char kTypedName[] = "saved.bmp";

class FileDialogScene : public ImageWindowTest {};

TEST_F(FileDialogScene, SaveAsWritesTheSameFileHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xdotool");
  SetDialogResources(resources::DialogTemplates());
  const std::string small = Sample("small.pcx");
  ASSERT_NE(Open(small), kNoWindow);
  std::string dropped;
  std::vector<std::string> types;
  testkit::DialogScript script;
  script
      .Then([&](HWND dialog) {
        types = testkit::ListItems(dialog, kFileDlgTypeCombo);
        SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_SHOWDROPDOWN, 1, 0);
      })
      .Then([&](HWND dialog) {
        dropped = EncodePam(ComposeScreen());  // the dropped list is a window of its own
        SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_SHOWDROPDOWN, 0, 0);
        SetFocus(GetDlgItem(dialog, kFileDlgName));
        SendDlgItemMessage(dialog, kFileDlgName, EM_SETSEL, 0, -1);
        for (char c : std::string(kTypedName)) PostMessage(GetFocus(), WM_CHAR, static_cast<WPARAM>(c), 0);
      })
      .Then([](HWND) { testkit::PressKey(VK_RETURN); });
  SendMessage(frame_, WM_COMMAND, 102, 0);
  Pump();
  ASSERT_FALSE(dropped.empty());
  ASSERT_TRUE(WriteFileAtomically((home_ / "save_as_dropped.pam").string(), dropped));
  EXPECT_GT(types.size(), 10u);
  const std::string headless = testkit::ReadFileText((home_ / kTypedName).string());
  ASSERT_FALSE(headless.empty()) << "the headless dialog wrote nothing";
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  fs::remove(home_ / kTypedName);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  int pid = -1;
  Display* display = testkit::StartFrameUnderX(server, home_.string(), {small}, &pid);
  ASSERT_GT(pid, 0);
  ASSERT_NE(display, nullptr) << "the frame never showed";
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  // The keyboard follows the pointer: over the frame for Ctrl+A, then over the dialog,
  // which opens at the frame's top left corner moved by its template's place.
  const int x = frameRect.left + 120, y = frameRect.top + 120;
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  EXPECT_EQ(xdotool({"key", "ctrl+a"}), 0);
  EXPECT_TRUE(testkit::WaitForPaintedWindows(display, 2)) << "the dialog never showed";
  EXPECT_EQ(xdotool({"mousemove", std::to_string(x + 10), std::to_string(y + 10)}), 0);

  EXPECT_EQ(xdotool({"type", kTypedName}), 0);
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  std::string underX;
  for (int tries = 0; tries < 50 && underX.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    underX = testkit::ReadFileText((home_ / kTypedName).string());
  }
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
  EXPECT_FALSE(underX.empty()) << "the dialog under X wrote nothing";
  EXPECT_TRUE(underX == headless) << "the file written under X differs";
}

// A crop dragged with the mouse under X and saved with Save As writes the part of the
// picture the crop holds, as the same crop saved headless does.
TEST_F(FileDialogScene, ACropDraggedUnderXIsWhatSaveAsWrites) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xdotool");
  SetDialogResources(resources::DialogTemplates());
  const std::string picture = WriteBandedBmp(home_ / "bands.bmp", 96, 64);
  const auto part = ShownInWindow(WriteBandedBmp(home_ / "part.bmp", 50, 32, 10, 8));
  HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  POINT at{0, 0};
  ASSERT_TRUE(ClientToScreen(window, &at));
  RECT frameRect{};
  GetWindowRect(frame_, &frameRect);
  SendMessage(frame_, WM_COMMAND, kCmdCrop, 0);
  SendMessage(window, WM_LBUTTONDOWN, 0, MAKELPARAM(10, 8));
  SendMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(60, 40));
  SendMessage(window, WM_LBUTTONUP, 0, MAKELPARAM(60, 40));
  Pump();
  testkit::DialogScript script;
  script.Then([&](HWND dialog) {
    testkit::TypeText(dialog, kFileDlgName, (home_ / kTypedName).string());
    testkit::PressButton(dialog, IDOK);
  });
  SendMessage(frame_, WM_COMMAND, 102, 0);
  Pump();
  ASSERT_TRUE(SamePixels(ShownInWindow((home_ / kTypedName).string()), part)) << "headless";
  const std::string headless = testkit::ReadFileText((home_ / kTypedName).string());
  fs::remove(home_ / kTypedName);
  fs::remove(home_ / "krpls.set");

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  int pid = -1;
  Display* display = testkit::StartFrameUnderX(server, home_.string(), {picture}, &pid);
  ASSERT_GT(pid, 0);
  ASSERT_NE(display, nullptr) << "the frame never showed";
  auto xdotool = [&](std::vector<std::string> words) {
    return testkit::RunXdotool(server, std::move(words));
  };
  auto moveTo = [&](int x, int y) {
    EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}), 0);
  };
  moveTo(frameRect.left + 200, frameRect.top + 200);
  // Edit > Crop by the menu's keys, then the drag over the picture.
  EXPECT_EQ(xdotool({"key", "alt+e"}), 0);
  EXPECT_GE(testkit::WaitForShownWindows(display, 2, true), 2u) << "the Edit menu never showed";
  EXPECT_EQ(xdotool({"key", "r"}), 0);
  EXPECT_EQ(testkit::WaitForShownWindows(display, 1, true), 1u) << "the Edit menu stayed";
  moveTo(at.x + 10, at.y + 8);
  EXPECT_EQ(xdotool({"mousedown", "1"}), 0);
  moveTo(at.x + 35, at.y + 24);
  moveTo(at.x + 60, at.y + 40);
  EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
  moveTo(frameRect.left + 200, frameRect.top + 200);
  EXPECT_EQ(xdotool({"key", "ctrl+a"}), 0);
  EXPECT_GE(testkit::WaitForShownWindows(display, 2), 2u) << "Save As never showed";
  EXPECT_EQ(xdotool({"type", (home_ / kTypedName).string()}), 0);
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  std::string underX;
  for (int tries = 0; tries < 100 && underX.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    underX = testkit::ReadFileText((home_ / kTypedName).string());
  }
  XCloseDisplay(display);
  kill(pid, SIGTERM);
  (void)testkit::WaitTool(pid, 10000);
  ASSERT_FALSE(underX.empty()) << "Save As under X wrote nothing";
  EXPECT_TRUE(underX == headless) << "the file written under X differs from the headless crop";
}

#else

TEST(FileDialogSceneX, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
