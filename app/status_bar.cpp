// The status line of the frame: its text and modes, and its painting.
#include <algorithm>

#include "app/frame.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;

namespace {

constexpr size_t kMaxStatusChars = 128;

bool SettingIs(const char* key, const char* value) {
  const char* text = core::GetTag(Frame().settingsTags, key);
  if (!text) return false;
  return core::StrCmpNoCase(text, value) == 0;
}

uint16_t ModeText(int16_t mode) {
  switch (mode) {
    case view::kStatusIdle:
      return kStrIdle;
    case view::kStatusImageActive:
      return kStrZoomHint;
    case view::kStatusCropHint:
      return kStrCropHint;
    case view::kStatusProcessing:
      return kStrProcessing;
    default:
      return 0;
  }
}

}  // namespace

StatusMetrics ComputeStatusMetrics(const TEXTMETRIC& font, size_t cancelChars) {
  StatusMetrics m{};
  m.percentWidth = 6 * font.tmAveCharWidth;
  if (cancelChars > 0) {
    m.cancelWidth = static_cast<int>(cancelChars + 3) * font.tmAveCharWidth;
    m.statusHeight = font.tmHeight + 8;
  } else {
    m.cancelWidth = 80;
    m.statusHeight = GetSystemMetrics(SM_CYMENU) + 6;
  }
  return m;
}

void SetStatusTextId(uint16_t id) {
  AppState* app = view::GetAppState();
  if (!app) return;
  app->statusMode = view::kStatusExplicit;
  app->statusModeShown = 0;
  app->statusText = std::string(resources::LoadString(id).substr(0, kMaxStatusChars));
  PostMessage(Frame().frameWindow, view::kMsgRefreshStatus, 0, 0);
}

void UpdateStatusMode() {
  AppState* app = view::GetAppState();
  if (!app || app->statusMode == view::kStatusErrorKept) return;
  // No image windows exist yet: the frame is idle.
  app->statusMode = view::kStatusIdle;
}

int SelectStatusText() {
  AppState* app = view::GetAppState();
  if (!app || app->busy) return 0;
  if (app->lastResult != kOk && app->lastResult != kErrUserAbort && !app->errorsSuppressed)
    return 0;
  int16_t mode = app->statusMode;
  if (mode == view::kStatusReset || mode == view::kStatusIdle || mode == view::kStatusImageActive ||
      mode == view::kStatusCropHint) {
    UpdateStatusMode();
  }
  if (app->statusModeShown == app->statusMode) return 0;
  if (uint16_t id = ModeText(app->statusMode))
    app->statusText = std::string(resources::LoadString(id));
  app->statusModeShown = app->statusMode;
  return 1;
}

void PaintStatusBar() {
  AppState* app = view::GetAppState();
  HWND frame = Frame().frameWindow;
  if (!app || !IsWindow(frame)) return;
  int width = app->statusRect.right - app->statusRect.left;
  int height = app->statusRect.bottom - app->statusRect.top;
  if (width <= 0 || height <= 0) return;
  HDC window = GetDC(frame);
  HDC dc = CreateCompatibleDC(window);
  HBITMAP bitmap = CreateCompatibleBitmap(window, width, height);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);

  HGDIOBJ oldPen = SelectObject(dc, app->blackPen);
  MoveTo(dc, 0, 0);
  LineTo(dc, width, 0);
  SelectObject(dc, app->facePen);
  HGDIOBJ oldBrush = SelectObject(dc, app->faceBrush);
  Rectangle(dc, 0, 1, width, height);
  SelectObject(dc, app->shadowPen);
  MoveTo(dc, width - 6, 3);
  LineTo(dc, 6, 3);
  LineTo(dc, 6, height - 3);
  SelectObject(dc, app->whitePen);
  LineTo(dc, width - 6, height - 3);
  LineTo(dc, width - 6, 2);

  RECT text{9, 4, width - 9, height - 4};
  LOGFONT lf{text.bottom - text.top, 0, FW_NORMAL, "Helv"};
  HFONT font = CreateFontIndirect(lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  RECT highlight = text;
  highlight.left -= 2;
  if (app->statusHighlight) highlight.right += 2;
  uint32_t format = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
  if (SettingIs("STATUS", "RED")) {
    if (app->statusHighlight) {
      SelectObject(dc, app->redPen);
      SelectObject(dc, app->redBrush);
      Rectangle(dc, highlight.left, highlight.top, highlight.right, highlight.bottom);
    }
    DrawText(dc, app->statusText, &text, format);
  } else {
    DrawText(dc, app->statusText, &text, format);
    if (app->statusHighlight) InvertRect(dc, &highlight);
  }

  BitBlt(window, app->statusRect.left, app->statusRect.top, width, height, dc, 0, 0, SRCCOPY);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(frame, window);
}

}  // namespace krpls::app
