/*
 * Checks how the palette mode follows the DEFPAL setting and the activation of the application,
 * and which views are prepared and rendered again as a result. A test sets a mode, triggers a
 * palette event, then looks at the views' flags through PaletteNeedsPreparing and at the messages
 * posted to the frame through Rerenders. The palette manager, view list, active view, host
 * services and settings are shared by the whole process, so SetUp installs them and TearDown takes
 * them out again.
 */
#include "view/display_modes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "view/app_state.h"
#include "view/palette_manager.h"
#include "view/screen_output.h"
#include "view/view.h"

namespace krpls::view {
namespace {

// A frame window that receives the re-render messages, two window views (the first
// active) and the settings DEFPAL is read from.
class FramePalette : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(platform::OpenWindowLayer());
    platform::WNDCLASS wc{};
    wc.lpfnWndProc = platform::DefWindowProc;
    wc.lpszClassName = "PaletteFrame";
    ASSERT_TRUE(platform::RegisterClass(wc));
    frame_ = platform::CreateWindow("PaletteFrame", "f", platform::WS_POPUP, 0, 0, 32, 32,
                                    platform::kNoWindow, platform::HMENU{}, platform::HINSTANCE{},
                                    nullptr);
    for (platform::HWND& w : windows_)
      w = platform::CreateWindow("PaletteFrame", "v", platform::WS_POPUP, 0, 0, 8, 8,
                                 platform::kNoWindow, platform::HMENU{}, platform::HINSTANCE{},
                                 nullptr);
    settings_ = core::CreateTagList();
    // The previous settings are set aside, so TearDown can put them back before it destroys the
    // list made here.
    savedSettings_ = Frame().settingsTags;
    Frame().settingsTags = settings_;
    ASSERT_EQ(InitPaletteManager(8), 0);
    // The palette functions are filled into a copy of the headless services, so the other services
    // stay headless.
    FillPaletteHostServices(services_);
    engine::SetHostServices(services_);
    ASSERT_EQ(CreateViewList(&list_, 4), kOk);
    SetViewList(list_);
    for (int i = 0; i < 2; ++i) {
      views_[i].kind = kViewWindow;
      views_[i].windowHandle = windows_[i];
      views_[i].bitsPerPixel = 8;
      views_[i].planes = 1;
      AddViewToList(list_, &views_[i]);
    }
    SetActiveView(&views_[0]);
    app_.appActive = 1;
    SetAppState(&app_);
  }
  void TearDown() override {
    SetAppState(nullptr);
    SetActiveView(nullptr);
    // The views are members of the fixture and not the list's own, so they are taken out before
    // the list is freed.
    for (View& v : views_) RemoveViewFromList(list_, &v);
    SetViewList(nullptr);
    FreeViewList(list_);
    engine::SetHostServices(engine::HeadlessHostServices());
    FreePaletteManager();
    // The frame lets go of the test's settings before they are destroyed.
    Frame().settingsTags = savedSettings_;
    (void)core::DestroyTagList(settings_);
    platform::CloseWindowLayer();
    platform::UnregisterClass("PaletteFrame", platform::HINSTANCE{});
  }
  // The view indices of the re-render messages waiting for the frame.
  std::vector<int> Rerenders() {
    // The filter admits only the re-render message, and fetched messages are removed, so a second
    // call reports only what was posted since the first. The view's index travels in wParam.
    std::vector<int> indices;
    platform::MSG msg{};
    while (platform::PeekMessage(&msg, frame_, kMsgRerenderView, kMsgRerenderView,
                                 platform::PM_REMOVE))
      indices.push_back(static_cast<int>(msg.wParam));
    return indices;
  }
  // Once registered, neither view needs preparing, so a flag seen later comes from the event under
  // test.
  void RegisterBoth() {
    for (View& v : views_) ASSERT_EQ(RegisterImagePalette(&v, 1), 0);
  }

  platform::HWND frame_{};
  platform::HWND windows_[2]{};
  View views_[2]{};
  ViewList* list_ = nullptr;
  AppState app_;
  core::TagList* settings_ = nullptr;
  core::TagList* savedSettings_ = nullptr;
  engine::HostServices services_ = engine::HeadlessHostServices();
};

TEST_F(FramePalette, DefpalGivesTheModeOnEveryApplication) {
  // The expected mode comes from the same text conversion, so an unknown word is covered without
  // naming the mode it falls back to.
  for (const char* text : {"SVAR", "auto", "nonsense"}) {
    ASSERT_EQ(core::SetTag(settings_, "DEFPAL", text), kOk);
    ApplyDefaultPaletteMode();
    EXPECT_EQ(GetPaletteMode(), PaletteModeFromText(text)) << text;
  }
  ASSERT_EQ(core::SetTag(settings_, "DEFPAL", "VAR"), kOk);
  // The start-up run reads DEFPAL as well, replacing the mode left by the loop.
  ReinitDisplayModes();
  EXPECT_EQ(GetPaletteMode(), kPaletteVariable);
  // The fixed mode's start-up run leaves no view of its own behind.
  ASSERT_EQ(core::SetTag(settings_, "DEFPAL", "FIXED"), kOk);
  // The count is taken before the run, so a view that was added and not removed would show.
  const int16_t views = list_->count;
  ReinitDisplayModes();
  EXPECT_EQ(GetPaletteMode(), kPaletteFixed);
  EXPECT_EQ(list_->count, views);
}

TEST_F(FramePalette, LeavingTheFullSystemPaletteRerendersTheActiveView) {
  SetPaletteMode(kPaletteFullSystem);
  RegisterBoth();
  // False stands for the application losing activation: the full system palette is given up for
  // the variable mode, and only the active view has to be prepared and drawn again.
  PaletteActivateApp(frame_, false);
  EXPECT_EQ(GetPaletteMode(), kPaletteVariable);
  EXPECT_EQ(PaletteNeedsPreparing(&views_[0]), 1);
  EXPECT_EQ(PaletteNeedsPreparing(&views_[1]), 0);
  EXPECT_EQ(Rerenders(), std::vector<int>{IndexOfView(&views_[0])});
  // Activation: DEFPAL again, the active view prepared again.
  ASSERT_EQ(core::SetTag(settings_, "DEFPAL", "SVAR"), kOk);
  // Leaving has flagged the active view; registering again clears that, so the flag checked after
  // activation is a new one.
  RegisterBoth();
  PaletteActivateApp(frame_, true);
  EXPECT_EQ(GetPaletteMode(), kPaletteFullSystem);
  EXPECT_EQ(PaletteNeedsPreparing(&views_[0]), 1);
  EXPECT_EQ(Rerenders(), std::vector<int>{IndexOfView(&views_[0])});
}

TEST_F(FramePalette, LeavingWithoutViewsGivesTheSystemColoursBack) {
  // With no view in the list there is nothing to render again, but the system colours still have
  // to be returned.
  for (View& v : views_) RemoveViewFromList(list_, &v);
  SetPaletteMode(kPaletteFullSystem);
  // Read before the full system palette takes the system colours over, to compare with what is
  // restored.
  const platform::COLORREF background = platform::GetSysColor(platform::COLOR_BACKGROUND);
  ASSERT_EQ(UseFullSystemPalette(), 0);
  ASSERT_TRUE(SystemColorsTaken());
  PaletteActivateApp(frame_, false);
  EXPECT_FALSE(SystemColorsTaken());
  EXPECT_EQ(platform::GetSysColor(platform::COLOR_BACKGROUND), background);
  EXPECT_TRUE(Rerenders().empty());
  // TearDown removes both views from the list, so they are put back first.
  for (View& v : views_) AddViewToList(list_, &v);
}

TEST_F(FramePalette, LeavingAnotherModeResetsThePaletteState) {
  SetPaletteMode(kPaletteVariable);
  // Room for 256 colours of three bytes. The test does not free the block, since it is handed over
  // to the palette state, which drops it on leaving.
  SetMergedPalette(static_cast<uint8_t*>(core::MemAlloc(768)));
  PaletteActivateApp(frame_, false);
  EXPECT_EQ(GetPaletteMode(), kPaletteVariable);
  EXPECT_EQ(GetMergedPalette(), nullptr);
  EXPECT_TRUE(Rerenders().empty());
}

TEST_F(FramePalette, APaletteChangeRerendersTheOtherViews) {
  RegisterBoth();
  // Active: the flags stay; the view that changed the palette is not drawn again.
  platform::SetActiveWindow(frame_);
  // The second argument is the window that changed the palette; its view already shows the new
  // colours and is left out.
  PaletteChanged(frame_, windows_[0]);
  EXPECT_EQ(PaletteNeedsPreparing(&views_[0]), 0);
  // This also empties the queue, so the two messages counted at the end belong to the second
  // change alone.
  EXPECT_EQ(Rerenders(), std::vector<int>{IndexOfView(&views_[1])});
  // Another program's change: every flag goes.
  platform::SetActiveWindow(windows_[1]);
  // No view's window is named as the source, so both views are rendered again.
  PaletteChanged(frame_, platform::kNoWindow);
  EXPECT_EQ(app_.appActive, 0);
  EXPECT_EQ(PaletteNeedsPreparing(&views_[0]), 1);
  EXPECT_EQ(PaletteNeedsPreparing(&views_[1]), 1);
  EXPECT_EQ(Rerenders().size(), 2u);
}

// On a palette display in fixed mode the start-up leaves the fixed display palette built.
TEST_F(FramePalette, TheStartUpBuildsTheFixedDisplayPalette) {
  InstallScreenOutput();
  // Eight-bit indexed pixels with a palette; the fixed display palette is built for such a
  // display.
  ASSERT_TRUE(platform::SetDisplayMode(platform::DisplayMode{platform::PixelLayout::kIndex8, true}));
  engine::DocumentList* documents = nullptr;
  ASSERT_EQ(engine::CreateDocumentList(&documents, 4), kOk);
  // The run needs the resource file, so a missing one stops the test here with a clear message.
  ASSERT_NE(documents->resourceFile, nullptr) << "DAD.RES beside the test program";
  engine::SetDocumentList(documents);
  const int16_t views = list_->count;
  // DEFPAL is not set in this test, so the fixed mode is also what a missing setting leads to
  // here.
  ReinitDisplayModes();
  EXPECT_EQ(GetPaletteMode(), kPaletteFixed);
  EXPECT_NE(GetMergedPalette(), nullptr);
  EXPECT_EQ(list_->count, views);
  // The global pointer is cleared first, so it does not refer to a freed list at any moment.
  engine::SetDocumentList(nullptr);
  engine::FreeDocumentList(documents);
}

}  // namespace
}  // namespace krpls::view
