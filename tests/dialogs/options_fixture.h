// The fixture of the option dialog tests.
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

// What a control of an open dialog shows.
inline std::string Text(platform::HWND dialog, int id) {
  return platform::GetDlgItemText(dialog, id, 64);
}
inline bool Enabled(platform::HWND dialog, int id) {
  return platform::IsWindowEnabled(platform::GetDlgItem(dialog, id));
}
inline bool Exists(platform::HWND dialog, int id) {
  return platform::GetDlgItem(dialog, id) != platform::kNoWindow;
}
// The selected item of a combo box, "" for none.
inline std::string Selected(platform::HWND dialog, int id) {
  platform::LRESULT index = platform::SendDlgItemMessage(dialog, id, platform::CB_GETCURSEL, 0, 0);
  std::vector<std::string> items = testkit::ListItems(dialog, id);
  return index >= 0 && static_cast<size_t>(index) < items.size() ? items[static_cast<size_t>(index)]
                                                                 : "";
}

inline std::vector<uint32_t>& HelpAsked() {
  static std::vector<uint32_t> contexts;
  return contexts;
}

inline void RecordHelp(platform::HWND, uint32_t context) {
  HelpAsked().push_back(context);
}

// The kit's dialog fixture with the frame's pieces option dialogs read: both format
// catalogues, a frame window, the help contexts asked for and an active document.
class OptionsDialogTest : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    testkit::DialogFixture::SetUp();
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
    platform::DestroyWindow(frame_);
    platform::UnregisterClass("OptionsFrame", platform::HINSTANCE{});
    view::Frame().frameWindow = platform::kNoWindow;
    testkit::DialogFixture::TearDown();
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

  platform::HWND frame_{};
  HelpHandler oldHelp_ = nullptr;
  engine::ImageHeader header_{};
  engine::Document document_{};
};

}  // namespace krpls::dialogs
