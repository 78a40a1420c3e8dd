// The Print dialog under a real X server (Xvfb, the mouse from xdotool) looks as the
// headless run of it does, waits for the person, and Cancel clicked there cancels it.
// Skipped without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/taglist.h"
#include "dialogs/print_dialog.h"
#include "engine/host_services.h"
#include "platform/gdi.h"
#include "platform/print_dlg.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// Headless, the steps of the script are the person.
void NobodyYet(HWND) {}

class PrintDialogSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::HostServices host = engine::GetHostServices();
    host.settings = env_.tags();
    scoped_ = std::make_unique<engine::ScopedHostServices>(host);
    ASSERT_EQ(core::SetTag(env_.tags(), "PRTDLGCOLLATE", "ON"), 0);
    app_.sourceExt = "TIF";
    view::SetAppState(&app_);
    old_ = SetPrintDialogResponder(NobodyYet);
  }
  void TearDown() override {
    SetPrintDialogResponder(old_);
    view::SetAppState(nullptr);
    scoped_.reset();
    unsetenv("DISPLAY");
    setenv("KRPLS_BACKEND", "headless", 1);
  }
  bool OpenLayer() {
    frame_ = app::OpenSceneLayer("PrintDialogSceneFrame");
    return frame_ != kNoWindow &&
           WriteProfileString("windows", "device",
                              ("Pages,KRPLS,FILE:" + dir_.Path("pages")).c_str());
  }
  void CloseLayer() {
    if (record_.hDC != HDC{}) DeleteDC(record_.hDC);
    record_.hDC = HDC{};
    app::CloseSceneLayer(frame_, "PrintDialogSceneFrame");
  }
  // The record of a three-page document's print, as the frame fills it.
  PRINTDLG* Record() {
    record_ = PRINTDLG{};
    record_.nFromPage = 1;
    record_.nToPage = record_.nMaxPage = 3;
    return &record_;
  }

  testkit::TempDir dir_{"krpls_printdlg_scene_"};
  testkit::ScopedEnvVar home_{"KRPLS_HOME", dir_.Path("home").c_str()};
  testkit::FilterTestEnv env_;
  std::unique_ptr<engine::ScopedHostServices> scoped_;
  view::AppState app_;
  PrintDialogResponder old_ = nullptr;
  PRINTDLG record_{};
  HWND frame_{};
};

TEST_F(PrintDialogSceneTest, ThePrintDialogLooksAlikeHeadlessAndUnderXAndWaitsForThePerson) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenLayer());
  RECT area{};
  POINT cancel{};
  std::string opened, caption;
  {
    testkit::DialogScript script;
    script.Then([&](HWND d) {
      caption = GetWindowText(d);
      GetWindowRect(d, &area);
      RECT button{};
      GetClientRect(GetDlgItem(d, IDCANCEL), &button);
      cancel = POINT{button.right / 2, button.bottom / 2};
      ClientToScreen(GetDlgItem(d, IDCANCEL), &cancel);
      opened = app::CutOut(app::ComposedBytes(), area);
      testkit::PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(RunPrintDialog(frame_, Record()), 0);
  }
  CloseLayer();
  ASSERT_EQ(caption, "Print");
  ASSERT_FALSE(opened.empty());

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("KRPLS_BACKEND", "x11", 1);
  ASSERT_TRUE(OpenLayer());
  testkit::TempDir temp("krpls_printdlg_grab_");
  const std::string scratch = temp.Path("grab");
  std::string openedX;
  bool stillOpen = false;
  // The person at the X server; the dialog runs on this thread meanwhile and must wait.
  std::thread person([&] {
    openedX = app::GrabWhenEqual(server, scratch, area, opened);
    // Shown as headless; half a second on (the time is what is tested) it still waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stillOpen = !RunningModalDialogs().empty();
    (void)testkit::RunXdotool(
        server, {"mousemove", "--sync", std::to_string(cancel.x), std::to_string(cancel.y)});
    (void)testkit::RunXdotool(server, {"click", "1"});
  });
  SetTimer(kNoWindow, 78, 30000, app::EndAllDialogs);
  EXPECT_EQ(RunPrintDialog(frame_, Record()), 0);
  person.join();
  KillTimer(kNoWindow, 78);
  EXPECT_EQ(record_.hDC, HDC{});
  CloseLayer();
  EXPECT_TRUE(stillOpen) << "the dialog answered itself on the display";
  EXPECT_TRUE(openedX == opened) << "the Print dialog under X differs from the headless one";
}

}  // namespace
}  // namespace krpls::dialogs
