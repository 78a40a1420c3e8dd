// The status line of the frame: its text and modes, and its painting.
#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "app/frame.h"
#include "app/progress_windows.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;

namespace {

// Longest text SetStatusText keeps, in chars; a longer one loses its end.
constexpr size_t kMaxStatusChars = 128;
constexpr int16_t kOperationImportForFilter = 10;

// An absent key matches no value, so a feature tested this way is off by default. Case doesn't
// matter.
bool SettingIs(const char* key, const char* value) {
  const char* text = core::GetTag(Frame().settingsTags, key);
  if (!text) return false;
  return core::StrCmpNoCase(text, value) == 0;
}

// The opposite default to SettingIs: a missing key counts as on, while a key present with any text
// other than ON switches the feature off.
bool SettingAbsentOrOn(const char* key) {
  const char* text = core::GetTag(Frame().settingsTags, key);
  return !text || core::StrCmpNoCase(text, "ON") == 0;
}

// The caller owns the font and has to select it out of its DC before deleting it. A width of 0
// leaves the character width to the font mapper.
HFONT MakeStatusFont(int height, int width = 0) {
  LOGFONT lf{height, width, FW_NORMAL, "Helv"};
  lf.lfQuality = 2;
  lf.lfPitchAndFamily = 0x20;  // Swiss
  return CreateFontIndirect(lf);
}

// The percent box and the Cancel place are counted in the frame font's average character
// (ComputeStatusMetrics); their text is drawn in cells that wide, so that it fits them.
constexpr int kPercentBoxChars = 6;
// Undoes the multiplication in ComputeStatusMetrics: a percentWidth of 42 gives cells of 7 pixels.
// The lower bound of 1 matters for a percentWidth below 6, as a width of 0 would let the font
// choose its own.
int BoxCharWidth(const AppState& app) {
  return std::max(1, app.percentWidth / kPercentBoxChars);
}

// The status bar's look over width x height: a black line along the top, the face, and
// a sunken frame whose right edge is 6 pixels short of frameRight. Pens and brush come
// from the AppState; the DC's selection is changed.
void DrawSunkenFace(HDC dc, const AppState& app, int width, int height, int frameRight) {
  SelectObject(dc, app.blackPen);
  MoveTo(dc, 0, 0);
  LineTo(dc, width, 0);
  SelectObject(dc, app.facePen);
  SelectObject(dc, app.faceBrush);
  Rectangle(dc, 0, 1, width, height);
  // The four edges are one continuous path from the top right corner: the shadow pen goes left and
  // down, then the white pen carries on from the bottom left corner where the shadow stopped.
  // Changing the order of the LineTo calls breaks the frame.
  SelectObject(dc, app.shadowPen);
  MoveTo(dc, frameRight - 6, 3);
  LineTo(dc, 6, 3);
  LineTo(dc, 6, height - 3);
  SelectObject(dc, app.whitePen);
  LineTo(dc, frameRight - 6, height - 3);
  // LineTo leaves out its end point, so aiming at row 2 paints up to row 3, where the top edge
  // lies.
  LineTo(dc, frameRight - 6, 2);
}

// The stack the running thread has left.
uint32_t FreeStackBytes() {
  // pthread_attr_getstack gives the lowest address of the stack. As the stack grows downwards, the
  // distance from a local variable to that address is what is left. Failure is reported as 0.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* base = nullptr;
  size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return 0;
  // Only its address is used, as the present depth of the stack.
  const char marker = 0;
  const auto low = reinterpret_cast<uintptr_t>(base);
  const auto here = reinterpret_cast<uintptr_t>(&marker);
  return here > low ? static_cast<uint32_t>(std::min<uintptr_t>(here - low, 0xFFFFFFFFu)) : 0;
}

// 0 means that the mode has no text of its own; SelectStatusText then keeps the statusText that is
// already there.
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

// With a font of height 16 and average width 7 and a Cancel text of 6 characters, the percent box
// is 42 wide, the Cancel place (6 + 3) * 7 = 63 and the bar 24 high. Without a Cancel text the
// last two come from a fixed width and the menu height.
StatusMetrics ComputeStatusMetrics(const TEXTMETRIC& font, size_t cancelChars) {
  StatusMetrics m{};
  m.percentWidth = kPercentBoxChars * font.tmAveCharWidth;
  if (cancelChars > 0) {
    m.cancelWidth = static_cast<int>(cancelChars + 3) * font.tmAveCharWidth;
    m.statusHeight = font.tmHeight + 8;
  } else {
    m.cancelWidth = 80;
    m.statusHeight = GetSystemMetrics(SM_CYMENU) + 6;
  }
  return m;
}

// The text is only stored here; the posted message brings the repaint later, so the caller doesn't
// wait for it.
void SetStatusText(std::string_view text) {
  AppState* app = view::GetAppState();
  if (!app) return;
  app->statusMode = view::kStatusExplicit;
  // SelectStatusText skips a mode equal to the one last shown. Without this reset, a second
  // explicit text in a row would be taken for one already on the bar.
  app->statusModeShown = 0;
  app->statusText = std::string(text.substr(0, kMaxStatusChars));
  PostMessage(Frame().frameWindow, view::kMsgRefreshStatus, 0, 0);
}

void SetStatusTextId(uint16_t id) {
  SetStatusText(resources::LoadString(id));
}

// Derives the mode from the active view and overwrites whatever was set, except a kept error.
// SelectStatusText therefore calls it only for the modes that follow the view, which spares
// explicit and processing texts.
void UpdateStatusMode() {
  AppState* app = view::GetAppState();
  if (!app || app->statusMode == view::kStatusErrorKept) return;
  view::View* v = view::GetActiveView();
  if (v && v->kind == view::kViewWindow && IsWindow(v->windowHandle)) {
    app->statusMode = view::TestViewFlags(v, view::kViewCropSelection, 0)
                          ? view::kStatusCropHint
                          : view::kStatusImageActive;
    return;
  }
  app->statusMode = view::kStatusIdle;
}

// Returns 1 when the bar has something new to show, else 0. During an operation the text is left
// alone.
int SelectStatusText() {
  AppState* app = view::GetAppState();
  if (!app || app->busy) return 0;
  // A failed result freezes the line, so that the next idle pass doesn't replace its message. A
  // user's abort and suppressed errors don't hold it.
  if (app->lastResult != kOk && app->lastResult != kErrUserAbort && !app->errorsSuppressed)
    return 0;
  int16_t mode = app->statusMode;
  if (mode == view::kStatusReset || mode == view::kStatusIdle || mode == view::kStatusImageActive ||
      mode == view::kStatusCropHint) {
    UpdateStatusMode();
  }
  if (app->statusModeShown == app->statusMode) return 0;
  // An explicit mode has no id: its text stays as SetStatusText stored it, but the function still
  // goes on to return 1.
  if (uint16_t id = ModeText(app->statusMode))
    app->statusText = std::string(resources::LoadString(id));
  app->statusModeShown = app->statusMode;
  return 1;
}

// Composes the text part in a memory bitmap and copies it in one step, so that the face, text and
// bar don't flicker. The percent box is painted afterwards, directly to the right of it.
void PaintStatusBar() {
  AppState* app = view::GetAppState();
  HWND frame = Frame().frameWindow;
  if (!app || !IsWindow(frame)) return;
  StatusBarLayout layout = LayOutStatusBar(*app);
  const int width = layout.textWidth;
  const int height = app->statusRect.bottom - app->statusRect.top;
  if (width <= 0 || height <= 0) return;
  HDC window = GetDC(frame);
  HDC dc = CreateCompatibleDC(window);
  HBITMAP bitmap = CreateCompatibleBitmap(window, width, height);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // These first selections save the DC's original objects. DrawSunkenFace and the red branch
  // select other pens and brushes without restoring them.
  HGDIOBJ oldPen = SelectObject(dc, app->blackPen);
  HGDIOBJ oldBrush = SelectObject(dc, app->faceBrush);
  DrawSunkenFace(dc, *app, width, height, width);

  RECT text{9, 4, width - 9, height - 4};
  HFONT font = MakeStatusFont(text.bottom - text.top);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  RECT highlight = text;
  highlight.left -= 2;
  if (app->statusHighlight) highlight.right += 2;
  const bool showBar = Frame().progressWindow != 0 && app->busy && app->progressShown &&
                       app->statusMode != view::kStatusExplicit;
  const double done = app->progressPercent * 0.01;
  uint32_t format = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
  // The red style fills its rectangles before the text is drawn, since they would cover it. The
  // other style inverts pixels, so it needs the text there first; where highlight and bar overlap,
  // the second inversion brings back the normal colours.
  if (SettingIs("STATUS", "RED")) {
    SelectObject(dc, app->redPen);
    SelectObject(dc, app->redBrush);
    if (app->statusHighlight)
      Rectangle(dc, highlight.left, highlight.top, highlight.right, highlight.bottom);
    if (showBar) {
      const int bar = static_cast<int>((highlight.right - highlight.left) * done);
      if (bar > 0)
        Rectangle(dc, highlight.left, highlight.top, highlight.left + bar, highlight.bottom);
    }
    DrawText(dc, app->statusText, &text, format);
  } else {
    DrawText(dc, app->statusText, &text, format);
    if (app->statusHighlight) InvertRect(dc, &highlight);
    if (showBar) {
      // The added 2 makes up for the right margin that highlight lacks when statusHighlight is
      // off. In a bar 400 wide it then runs from 7 to 391, and at 100 percent the part ends at 7 +
      // 386 = 393.
      const int bar = static_cast<int>((highlight.right - highlight.left + 2) * done);
      RECT part{highlight.left, highlight.top, highlight.left + bar, highlight.bottom};
      if (bar > 0) InvertRect(dc, &part);
    }
  }

  BitBlt(window, app->statusRect.left, app->statusRect.top, width, height, dc, 0, 0, SRCCOPY);
  // The old objects go back first, because GDI objects mustn't be deleted while selected into a
  // DC.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  if (layout.percentBox) PaintStatusProgress(window, width, layout.cancelReserved);
  ReleaseDC(frame, window);
}

void PaintMinimisedFrame(HWND frame, AppState& app) {
  // This pair draws nothing; it validates the update region, without which WM_PAINT would keep
  // coming. The drawing itself goes to the screen DC, at the window's place in screen coordinates.
  PAINTSTRUCT paint{};
  BeginPaint(frame, &paint);
  EndPaint(frame, &paint);
  HDC screen = GetDC(kNoWindow);
  RECT icon{};
  GetWindowRect(frame, &icon);
  HBRUSH background = CreateSolidBrush(GetSysColor(COLOR_BACKGROUND));
  FillRect(screen, &icon, background);
  DeleteObject(background);
  // A progressWindow of 1 is a marker and not a window handle; it means that the progress is shown
  // in the icon's place.
  if (app.busy && Frame().progressWindow == 1) {
    HGDIOBJ oldPen = SelectObject(screen, app.shadowPen);
    HGDIOBJ oldBrush = SelectObject(screen, app.faceBrush);
    Rectangle(screen, icon.left, icon.top, icon.right, icon.bottom);
    RECT inner{icon.left + 1, icon.top + 1, icon.right - 1, icon.bottom - 1};
    // Width of the finished part in pixels: an inner width of 64 at 25 percent gives 16.
    const int done = static_cast<int>((inner.right - inner.left) * app.progressPercent * 0.01);
    SetTextColor(screen, GetSysColor(COLOR_BTNTEXT));
    DrawDonePart(screen, app, inner, done,
                 std::to_string(static_cast<int>(app.progressPercent)) + "%");
    SelectObject(screen, oldBrush);
    SelectObject(screen, oldPen);
  } else if (HICON programIcon = LoadIcon(Frame().appInstance, Frame().shortName.c_str());
             programIcon != HICON{}) {
    DrawIcon(screen, icon.left, icon.top, programIcon);
  }
  ReleaseDC(kNoWindow, screen);
}

// Takes the Cancel place and then the percent box off the right end. With a bar of 600, a Cancel
// width of 63 and a percent width of 42, the text gets 495, the box starts at 495 and the Cancel
// place at 537. When idle, the text has the full width.
StatusBarLayout LayOutStatusBar(const AppState& app) {
  StatusBarLayout layout;
  layout.textWidth = app.statusRect.right - app.statusRect.left;
  if (!app.busy || app.operationKind == kOperationImportForFilter) return layout;
  const uintptr_t progress = Frame().progressWindow;
  // Values of 0 and 1 aren't handles, so they are ruled out before the cast.
  if (progress > 1 && IsWindow(static_cast<HWND>(progress)) && app.progressShown &&
      !IsIconic(Frame().frameWindow) && SettingAbsentOrOn("ABORTBUTTON")) {
    layout.textWidth -= app.cancelWidth;
    layout.cancelReserved = true;
  }
  if (SettingAbsentOrOn("PERCENTDONE")) {
    layout.textWidth -= app.percentWidth;
    layout.percentBox = true;
  }
  return layout;
}

// Works off screen like PaintStatusBar. The position left counts from the left edge of statusRect,
// and frameDc stays the caller's to release.
void PaintStatusProgress(HDC frameDc, int left, bool cancelReserved) {
  AppState* app = view::GetAppState();
  if (!app) return;
  (void)cancelReserved;  // the box sits right after the text, left of any Cancel place
  const int width = app->percentWidth;
  const int height = app->statusRect.bottom - app->statusRect.top;
  if (width <= 0 || height <= 0) return;
  HDC dc = CreateCompatibleDC(frameDc);
  HBITMAP bitmap = CreateCompatibleBitmap(frameDc, width, height);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldPen = SelectObject(dc, app->blackPen);
  HGDIOBJ oldBrush = SelectObject(dc, app->faceBrush);
  // The frame stops 6 pixels short of the box's right edge, like the bar's.
  DrawSunkenFace(dc, *app, width, height, width);
  RECT text{0, 4, width, height - 4};
  HFONT font = MakeStatusFont(text.bottom - text.top, BoxCharWidth(*app));
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawText(dc, std::to_string(static_cast<int>(app->progressPercent)) + "%", &text,
           DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  BitBlt(frameDc, app->statusRect.left + left, app->statusRect.top, width, height, dc, 0, 0,
         SRCCOPY);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void DrawProgressButton(HDC dc, const RECT& rect, bool pressed) {
  AppState* app = view::GetAppState();
  if (!app) return;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return;
  // DrawSunkenFace draws from 0, 0, so the origin moves to the button's corner. It has to be put
  // back at the end, or the caller's later drawing would be shifted.
  POINT origin = SetViewportOrg(dc, rect.left, rect.top);
  HGDIOBJ oldPen = SelectObject(dc, app->blackPen);
  HGDIOBJ oldBrush = SelectObject(dc, app->faceBrush);
  DrawSunkenFace(dc, *app, width, height, width);
  RECT text{9, 4, width - 9, height - 4};
  // A button 8 pixels high or less would otherwise ask for a height of 0 or below, which the font
  // mapper reads differently.
  HFONT font = MakeStatusFont(std::max(1, text.bottom - text.top), BoxCharWidth(*app));
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawText(dc, resources::LoadString(kStrCancel), &text,
           DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (pressed) {
    RECT wide{text.left - 2, text.top - 2, text.right + 2, text.bottom + 2};
    InvertRect(dc, &wide);
  }
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(font);
  SetViewportOrg(dc, origin.x, origin.y);
}

// Has the Cancel button drawn at once by sending its owner-draw message, without waiting for a
// paint message.
void RedrawProgressDialog() {
  const uintptr_t progress = Frame().progressWindow;
  if (progress <= 1) return;
  HWND window = static_cast<HWND>(progress);
  if (!IsWindow(window)) return;
  ShowWindow(window, SW_SHOW);
  HWND button = GetDlgItem(window, IDCANCEL);
  if (button == kNoWindow) return;
  // Zeroed, so itemState stays 0 and the button is drawn in its normal state.
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = IDCANCEL;
  item.itemAction = ODA_DRAWENTIRE;
  item.hwndItem = button;
  item.hDC = GetDC(button);
  GetClientRect(button, &item.rcItem);
  // SendMessage returns only after the message is handled, so the local item and its DC live long
  // enough; the DC is released right after.
  SendMessage(window, WM_DRAWITEM, IDCANCEL, reinterpret_cast<LPARAM>(&item));
  ReleaseDC(button, item.hDC);
}

// Posts no repaint, unlike SetStatusText; the result 1 tells the caller that a number changed and
// the text is new.
int UpdateMemoryStatusLine() {
  AppState* app = view::GetAppState();
  if (!app) return 0;
  // Figures of the previous call. The first one starts at the largest value, so that the first
  // call normally counts as a change.
  static uint32_t last[5] = {0xFFFFFFFFu, 0, 0, 0, 0};
  uint32_t now[5] = {core::VmSwapFileSize(), core::VmAllocatedBytes(), core::MemGetPeakBytes(),
                     core::MemAllocatedBytes(), FreeStackBytes()};
  if (std::equal(std::begin(now), std::end(now), std::begin(last))) return 0;
  std::copy(std::begin(now), std::end(now), std::begin(last));
  app->statusText = "Virtual: " + std::to_string(now[0]) + " max used, " + std::to_string(now[1]) +
                    " used; System: " + std::to_string(now[2]) + " max used, " +
                    std::to_string(now[3]) + " used; Stack: " + std::to_string(now[4]) + " free";
  app->statusModeShown = 0;
  app->statusMode = view::kStatusExplicit;
  return 1;
}

}  // namespace krpls::app
