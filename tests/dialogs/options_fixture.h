// The frame's pieces an option dialog needs on the headless backend: the window layer
// with the program's templates, the settings, the AppState with both catalogues, a frame
// window, and a record of the help contexts asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/format_catalogue.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "view/app_state.h"

namespace krpls::dialogs {

inline std::vector<uint32_t>& HelpAsked() {
  static std::vector<uint32_t> contexts;
  return contexts;
}

inline void RecordHelp(platform::HWND, uint32_t context) {
  HelpAsked().push_back(context);
}

class OptionsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(platform::OpenWindowLayer());
    platform::SetMessageBoxLog(nullptr);
    platform::ResetRecordedMessageBoxes();
    platform::SetDialogResources(resources::DialogTemplates());
    settings_ = core::CreateTagList();
    view::Frame().settingsTags = settings_;
    view::SetAppState(&app_);
    app_.catalogues.sourceFormats = engine::BuildFormatCatalogue(
        settings_, engine::kSourceCatalogueId, &app_.catalogues.sourceFormatCount);
    app_.catalogues.destFormats = engine::BuildFormatCatalogue(
        settings_, engine::kDestinationCatalogueId, &app_.catalogues.destFormatCount);
    platform::WNDCLASS wc{};
    wc.lpfnWndProc = platform::DefWindowProc;
    wc.lpszClassName = "OptionsFrame";
    platform::RegisterClass(wc);
    frame_ = platform::CreateWindow(
        "OptionsFrame", "frame", platform::WS_OVERLAPPEDWINDOW | platform::WS_VISIBLE, 0, 0, 640,
        480, platform::kNoWindow, platform::HMENU{}, platform::HINSTANCE{}, nullptr);
    view::Frame().frameWindow = frame_;
    HelpAsked().clear();
    oldHelp_ = SetHelpHandler(RecordHelp);
  }
  void TearDown() override {
    SetHelpHandler(oldHelp_);
    engine::SetActiveDocument(nullptr);
    platform::CloseWindowLayer();
    platform::UnregisterClass("OptionsFrame", platform::HINSTANCE{});
    engine::FreeBlockReturnTrue(app_.catalogues.sourceFormats);
    engine::FreeBlockReturnTrue(app_.catalogues.destFormats);
    view::SetAppState(nullptr);
    view::Frame() = view::FrameProcess{};
    (void)core::DestroyTagList(settings_);
    platform::SetMessageBoxLog(stderr);
  }
  void Set(const char* key, const char* value) {
    ASSERT_EQ(core::SetTag(settings_, key, value), 0);
  }
  // The value of a key of the settings themselves, "" when absent.
  std::string Stored(const char* key) const {
    const char* value = core::GetTag(settings_, key);
    return value ? value : "";
  }
  // A document of the given size and pitch, made the active one.
  void ActivateDocument(const char* code, int32_t width, int32_t height, uint16_t pitch) {
    header_.width = width;
    header_.height = height;
    header_.pitchX = header_.pitchY = pitch;
    document_.srcHeader = &header_;
    document_.kind = engine::kDocumentRaster;
    std::snprintf(document_.code, sizeof document_.code, "%s", code);
    engine::SetActiveDocument(&document_);
  }

  core::TagList* settings_ = nullptr;
  view::AppState app_;
  platform::HWND frame_{};
  HelpHandler oldHelp_ = nullptr;
  engine::ImageHeader header_{};
  engine::Document document_{};
};

}  // namespace krpls::dialogs
