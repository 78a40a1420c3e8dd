// The picture dragged on the page of Print Options, its preview and all: under a real X server
// (Xvfb, the mouse from xdotool) the dialog looks as the headless run of the same input, when it
// opens and after the drag. Skipped without Xvfb, xwd, xwdtopnm and xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/taglist.h"
#include "dialogs/print_options.h"
#include "engine/document.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/app/scene_grab.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/preview_kit.h"
#include "tests/kit/xvfb.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// What the dialog runs on: settings, the application record, a frame, a document and a
// printer view; made again for each window layer.
class PrintOptionsSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = core::CreateTagList();
    ASSERT_NE(settings_, nullptr);
    for (const auto& [key, value] :
         {std::pair{"~~~W", "4"}, std::pair{"~~~H", "2"}, std::pair{"~~~A", "1"},
          std::pair{"PRTLEFT", "1"}, std::pair{"PRTTOP", "1"}})
      ASSERT_EQ(core::SetTag(settings_, key, value), 0);
    view::Frame().settingsTags = settings_;
    view::SetAppState(&app_);
  }
  void TearDown() override {
    view::SetActiveView(nullptr);
    view::SetAppState(nullptr);
    view::Frame().settingsTags = nullptr;
    (void)core::DestroyTagList(settings_);
    unsetenv("DISPLAY");
    setenv("KRPLS_BACKEND", "headless", 1);
  }
  bool OpenLayer() {
    frame_ = app::OpenSceneLayer("PrintSceneFrame");
    if (frame_ == kNoWindow) return false;
    view::Frame().frameWindow = frame_;
    // A picture of four bands in an image window: the preview shows it on the page.
    image_ =
        std::make_unique<testkit::ShownImage>(24, 400, 200, std::vector<uint8_t>{}, [](int x, int) {
          constexpr uint32_t kBands[] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u};
          return kBands[x / 100];
        });
    engine::SetActiveDocument(image_->document());
    view_.document = image_->document();
    view_.stageList = image_->stageList();
    dc_ = CreateDC("PSCRIPT", "Printer", "LPT1:", nullptr);
    printer_ = view::PrinterRecord{frame_, dc_};
    view_.kind = view::kViewPrinter;
    view_.printer = &printer_;
    view::SetActiveView(&view_);
    return true;
  }
  void CloseLayer() {
    view::SetActiveView(nullptr);
    engine::SetActiveDocument(nullptr);
    view_.document = nullptr;
    view_.stageList = nullptr;
    image_.reset();
    DeleteDC(dc_);
    app::CloseSceneLayer(frame_, "PrintSceneFrame");
    view::Frame().frameWindow = kNoWindow;
  }

  core::TagList* settings_ = nullptr;
  view::AppState app_;
  std::unique_ptr<testkit::ShownImage> image_;
  HWND frame_{};
  HDC dc_{};
  view::PrinterRecord printer_{};
  view::View view_{};
};

TEST_F(PrintOptionsSceneTest, ADraggedPictureLooksAlikeHeadlessAndUnderX) {
  KRPLS_REQUIRE_TOOL("Xvfb");
  KRPLS_REQUIRE_TOOL("xwd");
  KRPLS_REQUIRE_TOOL("xwdtopnm");
  KRPLS_REQUIRE_TOOL("xdotool");
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenLayer());
  RECT area{};
  POINT from{}, to{}, cancel{};
  std::string opened, after, left;
  {
    testkit::DialogScript script;
    script
        .Then([&](HWND d) {
          GetWindowRect(d, &area);
          HWND page = GetDlgItem(d, kPoPortraitPage);
          RECT client{};
          GetClientRect(page, &client);
          const RECT r = ComputePrintPictureRect(client.right, client.bottom, 8, 10.5, 1, 1, 4, 2);
          from = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
          ClientToScreen(page, &from);
          to = POINT{from.x + 30, from.y + 40};
          RECT button{};
          GetClientRect(GetDlgItem(d, IDCANCEL), &button);
          cancel = POINT{button.right / 2, button.bottom / 2};
          ClientToScreen(GetDlgItem(d, IDCANCEL), &cancel);
          opened = app::CutOut(app::ComposedBytes(), area);
          InjectMouse(WM_MOUSEMOVE, from.x, from.y);
          InjectMouse(WM_LBUTTONDOWN, from.x, from.y);
        })
        .Then([&](HWND) {
          InjectMouse(WM_MOUSEMOVE, to.x, to.y);
          InjectMouse(WM_LBUTTONUP, to.x, to.y);
        })
        .Then([&](HWND d) {
          left = GetDlgItemText(d, kPoLeftEdit, 32);
          after = app::CutOut(app::ComposedBytes(), area);
          testkit::PressButton(d, IDCANCEL);
        });
    EXPECT_EQ(RunPrintOptionsDialog(frame_, image_->view()), 0);
  }
  CloseLayer();
  ASSERT_NE(left, "1") << "the drag moved nothing headless";
  ASSERT_FALSE(opened.empty());
  ASSERT_NE(opened, after);

  testkit::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("KRPLS_BACKEND", "x11", 1);
  ASSERT_TRUE(OpenLayer());
  testkit::TempDir temp("krpls_print_scene_");
  const std::string scratch = temp.Path("grab");
  std::string openedX, afterX;
  // The person at the X server; the dialog runs on this thread meanwhile.
  std::thread person([&] {
    const auto xdotool = [&](std::vector<std::string> words) {
      return testkit::RunXdotool(server, std::move(words));
    };
    openedX = app::GrabWhenEqual(server, scratch, area, opened);
    (void)xdotool({"mousemove", "--sync", std::to_string(from.x), std::to_string(from.y)});
    (void)xdotool({"mousedown", "1"});
    // The pointer at the drag's end before the release: the move comes first in the queue.
    (void)xdotool({"mousemove", "--sync", std::to_string(to.x), std::to_string(to.y)});
    (void)xdotool({"mouseup", "1"});
    afterX = app::GrabWhenEqual(server, scratch, area, after);
    (void)xdotool({"mousemove", "--sync", std::to_string(cancel.x), std::to_string(cancel.y)});
    (void)xdotool({"click", "1"});
  });
  SetTimer(kNoWindow, 77, 30000, app::EndAllDialogs);
  (void)RunPrintOptionsDialog(frame_, image_->view());
  person.join();
  KillTimer(kNoWindow, 77);
  CloseLayer();
  EXPECT_TRUE(openedX == opened) << "Print Options under X differ from the headless dialog";
  EXPECT_TRUE(afterX == after) << "the dragged picture under X differs from the headless one";
}

}  // namespace
}  // namespace krpls::dialogs
