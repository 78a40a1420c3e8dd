/*
 * Serves the Setup, Window and Help menus and runs help mode, in which a command shows its help
 * instead of acting. The shared switch is helpMode in AppState: the message handler sets it on
 * Shift+F1, or on F1 in an open menu, and it is cleared once help was shown or Esc is released.
 * The frame therefore has to offer a command to TakeCommandInHelpMode before running it. Help is
 * found by looking the command number up in one table of ranges.
 */
#include "app/help_commands.h"

#include <string>

#include "app/about_box.h"
#include "app/extension_registration.h"
#include "app/frame.h"
#include "app/truetype_tags.h"
#include "dialogs/modal.h"
#include "dialogs/setup_dialogs.h"
#include "platform/win_help.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/frame_status.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr int kHelpIndex = 0;
// The special answers are negative to keep them apart from real contexts, which are positive, and
// from the index at 0.
constexpr int kRepost = -1;
constexpr int kNoHelp = -2;
constexpr uint16_t kTemplateConfigureFax = 208, kTemplateConfigureConvert = 209,
                   kTemplateFormatExtensions = 226, kTemplatePreferences = 217;

struct HelpRange {
  unsigned first, last;
  int context;  // the first command's; the rest of a range follow on when step is 1
  int step;
};
// The ranges do not overlap, so the first match is the only one. With step 1 each command has its
// own context: 146 lies in 144 to 148, which starts at 431, and gets 431 + 2 = 433. With step 0
// the range shares one, so 122 to 125 all get 420.
constexpr HelpRange kHelpTable[] = {
    {100, 100, 403, 0},        {101, 101, 444, 0},        {102, 102, 402, 0},
    {103, 103, 441, 0},        {104, 104, 442, 0},        {105, 105, 408, 0},
    {107, 108, 429, 0},        {109, 109, 413, 0},        {110, 110, kHelpIndex, 0},
    {111, 111, 445, 0},        {112, 112, 443, 0},        {120, 120, 439, 0},
    {121, 121, 440, 0},        {122, 125, 420, 0},        {126, 126, 430, 0},
    {127, 127, 423, 0},        {128, 128, 424, 0},        {129, 129, 411, 0},
    {140, 140, 412, 0},        {141, 141, 409, 0},        {142, 142, 407, 0},
    {143, 143, 422, 0},        {144, 148, 431, 1},        {161, 163, 436, 0},
    {165, 168, 436, 0},        {170, 172, 437, 0},        {173, 174, kHelpIndex, 0},
    {175, 175, 438, 0},        {180, 182, 446, 1},        {183, 183, 401, 0},
    {184, 184, 404, 0},        {200, 200, 425, 0},        {201, 201, 426, 0},
    {202, 202, 418, 0},        {203, 204, 427, 0},        {205, 205, 415, 0},
    {220, 222, kHelpIndex, 0}, {240, 240, kHelpIndex, 0}, {241, 242, kRepost, 0},
    {243, 243, kHelpIndex, 0},
};

void SetHelpCursor(AppState& app, HCURSOR cursor) {
  // The class cursor is changed too, because Windows puts the class cursor back at the next mouse
  // move over the window; SetCursor alone would last only until then.
  SetClassLong(Frame().frameWindow, GCL_HCURSOR, static_cast<uintptr_t>(cursor));
  SetCursor(cursor);
  app.currentCursor = cursor;
}

void EndHelpMode(AppState& app) {
  app.helpMode = 0;
  SetHelpCursor(app, app.arrowCursor);
}

void ShowHint(uint16_t command) {
  SetStatusTextId(static_cast<uint16_t>(command + 10000));
}

// The directory part of the help file, up to and including its last separator.
std::string HelpDirectory(const std::string& helpFile) {
  // Both kinds of separator count: docs/main.hlp gives docs/, while a bare main.hlp gives an empty
  // string, which the caller takes as no directory.
  size_t slash = helpFile.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : helpFile.substr(0, slash + 1);
}

}  // namespace

int HelpContextOfCommand(unsigned command) {
  for (const HelpRange& r : kHelpTable) {
    if (command < r.first || command > r.last) continue;
    return r.step ? r.context + static_cast<int>(command - r.first) * r.step : r.context;
  }
  return kNoHelp;
}

int ShowHelpForCommand(HWND frame, unsigned command) {
  int context = HelpContextOfCommand(command);
  if (context == kNoHelp) return 0;
  if (context == kRepost) {
    // Posted, not sent: the 1 returned lets the caller end help mode before the command comes out
    // of the message queue. If the mode were still on by then, the command would be caught and
    // posted again without end.
    PostMessage(frame, WM_COMMAND, command, 0);
    return 1;
  }
  if (context == kHelpIndex) {
    (void)view::ShowHelp(frame, "", HELP_INDEX, 0);
  } else {
    (void)view::ShowHelpContext(frame, context);
  }
  return 1;
}

bool TakeCommandInHelpMode(HWND frame, uint16_t command) {
  AppState* app = GetAppState();
  if (!app || !app->helpMode) return false;
  // A command without help is swallowed as well: it does not run, and help mode stays on for
  // another choice.
  if (ShowHelpForCommand(frame, command)) EndHelpMode(*app);
  return true;
}

bool RunSetupWindowHelpCommand(HWND frame, uint16_t command) {
  AppState* app = GetAppState();
  if (!app) return false;
  switch (command) {
    case kCmdConfigureFax:
    case kCmdConfigureConvert:
    case kCmdFormatExtensions:
    case kCmdPreferences: {
      ShowHint(command);
      // The template here and the dialog procedure below are picked by two parallel tests that
      // must stay paired. In both, Preferences is what remains when the other three do not match.
      const uint16_t templ = command == kCmdConfigureFax       ? kTemplateConfigureFax
                             : command == kCmdConfigureConvert ? kTemplateConfigureConvert
                             : command == kCmdFormatExtensions ? kTemplateFormatExtensions
                                                               : kTemplatePreferences;
      const DLGPROC proc = command == kCmdConfigureFax       ? dialogs::ConfigureFaxDlgProc
                           : command == kCmdConfigureConvert ? dialogs::ConfigureConvertDlgProc
                           : command == kCmdFormatExtensions ? FormatExtensionsDlgProc
                                                             : dialogs::PreferencesDlgProc;
      (void)dialogs::RunModalDialog(frame, proc, templ);
      return true;
    }
    case kCmdLoadSettings:
    case kCmdSaveSettings: {
      ShowHint(command);
      const bool load = command == kCmdLoadSettings;
      // The dialog runs for both commands; load is tested after it, so the fonts are refreshed
      // only after a load that succeeded.
      if (dialogs::LoadOrSaveSettingsFile(frame, load) && load) {
        // Fonts named by the new settings are looked up again.
        HDC dc = GetDC(frame);
        RefreshTrueTypeFaceTags(dc, Frame().settingsTags);
        ReleaseDC(frame, dc);
      }
      return true;
    }
    case kCmdCascade:
      PostMessage(Frame().mdiClientWindow, WM_MDICASCADE, 0, 0);
      return true;
    case kCmdTile:
      // Raised before the message is posted, so the new count already stands when the windows are
      // tiled. An image window's record notes the count at its creation in tileCountSeen.
      ++app->tileCount;
      PostMessage(Frame().mdiClientWindow, WM_MDITILE, 0, 0);
      return true;
    case kCmdArrangeIcons:
      PostMessage(Frame().mdiClientWindow, WM_MDIICONARRANGE, 0, 0);
      return true;
    case kCmdHelpIndex:
      (void)view::ShowHelp(frame, "", HELP_INDEX, 0);
      return true;
    case kCmdUsingHelp:
      (void)view::ShowHelp(frame, std::string(resources::LoadString(kStrUsingHelpFile)), HELP_INDEX,
                           0);
      return true;
    case kCmdTroubleshooting: {
      std::string dir = HelpDirectory(app->helpFile);
      // Without a directory in helpFile no help opens, though the command still counts as taken.
      if (!dir.empty()) {
        (void)view::ShowHelp(frame,
                             dir + std::string(resources::LoadString(kStrTroubleshootingFile)),
                             HELP_INDEX, 0);
      }
      return true;
    }
    case kCmdAbout:
      (void)RunAboutBox(frame);
      return true;
    default:
      return false;
  }
}

bool HandleHelpModeMessage(HWND frame, uint32_t message, WPARAM wParam, LPARAM lParam,
                           LRESULT* result) {
  AppState* app = GetAppState();
  if (!app) return false;
  switch (message) {
    case WM_KEYDOWN:
      if (wParam != VK_F1) return false;
      // GetKeyState returns a signed short whose top bit means that the key is down, hence the
      // test for a negative value.
      if (GetKeyState(VK_SHIFT) < 0) {
        // Nothing is shown yet: this only arms the mode, and the help cursor tells that the next
        // command will be explained.
        app->helpMode = 1;
        SetHelpCursor(*app, app->helpCursor);
      } else {
        (void)view::ShowHelp(frame, "", HELP_INDEX, 0);
      }
      *result = 0;
      return true;
    case WM_KEYUP:
      // Outside help mode Esc is left to the caller.
      if (wParam != VK_ESCAPE || !app->helpMode) return false;
      EndHelpMode(*app);
      *result = 0;
      return true;
    case WM_ENTERIDLE:
      // WM_ENTERIDLE arrives while an open menu waits for input, with MSGF_MENU in wParam. F1 is
      // read from the key state, since the menu's own loop takes the key messages.
      if (static_cast<int>(wParam) != MSGF_MENU || GetKeyState(VK_F1) >= 0) return false;
      // The highlighted item is chosen and arrives as a command in help mode.
      app->helpMode = 1;
      PostMessage(frame, WM_KEYDOWN, VK_RETURN, 0);
      *result = 0;
      return true;
    case WM_INITMENU:
      // Only the cursor is changed; the false that follows lets the menu open as usual, so that a
      // command can be picked from it.
      if (app->helpMode) SetCursor(app->helpCursor);
      return false;
    case WM_NCLBUTTONDOWN:
      if (!app->helpMode) return false;
      if (!ShowHelpForCommand(frame, static_cast<unsigned>(wParam))) return false;
      EndHelpMode(*app);
      *result = 0;
      return true;
    default:
      (void)lParam;
      return false;
  }
}

}  // namespace krpls::app
