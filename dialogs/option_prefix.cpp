/*
 * Settles which format tag an options dialog works on and keeps that choice in the application
 * state for later readers. OpenDialogPrefixes resolves the destination tag first, then lets the
 * options mode either keep it and extend the caption or replace it. Without an application state
 * the functions return fallback values and store nothing.
 */
#include "dialogs/option_prefix.h"

#include "engine/document.h"
#include "engine/filter_driver.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"

namespace krpls::dialogs {

int CurrentOptionsMode() {
  const view::AppState* app = view::GetAppState();
  return app ? app->optionsMode : 0;
}

std::string ResolveOptionPrefix() {
  view::AppState* app = view::GetAppState();
  if (!app) return {};
  (void)engine::ResolveFormatAlias(view::Frame().settingsTags, &app->destTag);
  return app->destTag;
}

std::string UseNonDestinationPrefix(int mode) {
  view::AppState* app = view::GetAppState();
  if (!app) return mode == kOptionsModeClipboard ? "CLP" : "~~~";
  if (mode == kOptionsModeClipboard) {
    app->destTag = "CLP";
  } else if (mode != kOptionsModeKeep) {
    app->destTag = "~~~";
  }
  return app->destTag;
}

void CaptionWithDestination(platform::HWND dialog) {
  const view::AppState* app = view::GetAppState();
  if (!app) return;
  const std::string caption = platform::GetWindowText(dialog);
  // The present caption is read and written back longer, so a second call on the same dialog would
  // add the description twice.
  platform::SetWindowText(dialog, (app->destDescription + " " + caption).c_str());
}

DialogPrefixes OpenDialogPrefixes(platform::HWND dialog) {
  view::AppState* app = view::GetAppState();
  // A copy is resolved, so the stored source extension stays as it was, unlike the destination
  // tag.
  std::string source = app ? app->sourceExt : std::string();
  (void)engine::ResolveFormatAlias(view::Frame().settingsTags, &source);
  DialogPrefixes out{ResolveOptionPrefix(), source, false, 0};
  const int mode = CurrentOptionsMode();
  if (mode == kOptionsModeSource || mode == kOptionsModeDestination) {
    out.describesDestination = true;
    CaptionWithDestination(dialog);
  } else {
    engine::Document* document = engine::GetActiveDocument();
    if (document && app) app->sourceKind = static_cast<int16_t>(document->kind);
    out.kind = app ? app->sourceKind : 0;
    out.prefix = UseNonDestinationPrefix(mode);
    if (document) out.pair = engine::GetDocumentFormatCode(document);
  }
  // Joined last, because the mode may have replaced either half: source TIF with prefix JPG gives
  // TIFJPG.
  out.pair += out.prefix;
  return out;
}

}  // namespace krpls::dialogs
