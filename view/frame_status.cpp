/*
 * Puts messages on the status line: the snap and help functions build a text and hand it to
 * SetExplicitStatusText, which stores it in the shared AppState and posts a refresh to the frame
 * window, so the caller goes on before the refresh is handled.
 */
#include "view/frame_status.h"

#include "platform/win_help.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::view {

using namespace krpls::platform;

namespace {
constexpr size_t kMaxStatusChars = 128;
}  // namespace

void SetExplicitStatusText(const std::string& text) {
  AppState* app = GetAppState();
  if (!app) return;
  app->statusText = text.substr(0, kMaxStatusChars);
  app->statusMode = kStatusExplicit;
  app->statusModeShown = 0;
  PostMessage(Frame().frameWindow, kMsgRefreshStatus, 0, 0);
}

int ShowSnapStatus(const View* view) {
  AppState* app = GetAppState();
  std::string_view format = resources::LoadString(kStrSnapStatus);
  if (!app || !view || format.empty()) return 0;
  // The marker is replaced as plain text, not through printf, so the doubled percent sign has to
  // be reduced separately: 75 gives first 75%% and then 75%.
  std::string text = ReplaceFirstMarker(format, "%lu", std::to_string(uint32_t(view->zoomPercent)));
  text = ReplaceFirstMarker(text, "%%", "%");
  SetExplicitStatusText(text);
  app->snapMessageShown = 1;
  return 1;
}

int ShowHelp(HWND owner, const std::string& file, unsigned command, uintptr_t data) {
  AppState* app = GetAppState();
  std::string helpFile = file.empty() && app ? app->helpFile : file;
  if (WinHelp(owner, helpFile.c_str(), command, data)) return 1;
  // Closing help has no page to name, so a failure leaves the status line alone.
  if (command == HELP_QUIT) return 0;
  std::string what = command == HELP_CONTEXT ? std::to_string(data) : std::string("index");
  SetExplicitStatusText(ReplaceFirstMarker(resources::LoadString(kStrHelpFallback), "%s", what));
  return 0;
}

int ShowHelpContext(HWND owner, int context) {
  return ShowHelp(owner, "", HELP_CONTEXT, static_cast<uintptr_t>(context));
}

}  // namespace krpls::view
