/*
 * Runs the frame's two TWAIN commands and grays their menu items when TWAIN is not available.
 * Selecting a source is one call; acquiring shows the wait cursor, hands over the progress
 * callback, runs the transfer and puts the arrow back. A failure ends in a message box, and the
 * command still counts as taken.
 */
#include "app/frame_twain.h"

#include <string>

#include "app/frame.h"
#include "app/progress.h"
#include "interop/twain.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/image_window.h"

namespace krpls::app {

using namespace platform;

namespace {

constexpr uint16_t kHintOffset = 10000;

void ShowHint(uint16_t command) {
  // Command 107 has its hint in string 10107; without such a string the status text stays as it
  // was.
  if (!resources::LoadString(static_cast<uint16_t>(command + kHintOffset)).empty())
    SetStatusTextId(static_cast<uint16_t>(command + kHintOffset));
}

void ShowFailure(uint16_t id) {
  const std::string text(resources::LoadString(id));
  MessageBox(kNoWindow, text.c_str(), view::Frame().shortName.c_str(), MB_ICONHAND);
}

}  // namespace

bool RunTwainCommand(HWND frame, uint16_t command) {
  if (command != kCmdAcquire && command != kCmdSelectSource) return false;
  ShowHint(command);
  if (command == kCmdSelectSource) {
    if (interop::TwainSelectSource() != kOk) ShowFailure(kStrCannotSelectSource);
    return true;
  }
  view::AppState* app = view::GetAppState();
  if (app) {
    app->currentCursor = app->waitCursor;
    view::SetWindowCursor(frame, app->waitCursor);
  }
  interop::SetTwainDocumentProgress(ConversionProgressCallback);
  if (interop::TwainAcquire() != kOk) ShowFailure(kStrCannotAcquire);
  // Fetched again, as the state may have gone while the acquisition ran.
  if ((app = view::GetAppState()) != nullptr) {
    app->currentCursor = app->arrowCursor;
    view::SetWindowCursor(frame, app->arrowCursor);
  }
  return true;
}

void UpdateTwainMenuItems(HMENU menu) {
  const uint32_t state = interop::IsTwainAvailable() ? MF_ENABLED : MF_GRAYED;
  EnableMenuItem(menu, kCmdAcquire, MF_BYCOMMAND | state);
  EnableMenuItem(menu, kCmdSelectSource, MF_BYCOMMAND | state);
}

}  // namespace krpls::app
