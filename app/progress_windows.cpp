/*
 * Shows a running operation as a button in the status bar or as the import dialog, and ties the
 * life of that window to the operation. While being created, each window stores its handle in the
 * frame's progressWindow and calls SetProgressCaption. The message kMsgOperationEnded records
 * endCode and normally destroys the window; WM_DESTROY then sets cancelRequested, clears the
 * handle and, depending on the result, tells the frame that the operation is over. A user's cancel
 * takes the same way, with lastResult set to kErrUserAbort first. Failures go to a modal dialog or
 * the status line, or stay in the import dialog.
 */
#include "app/progress_windows.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/frame.h"
#include "app/progress.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/host_services.h"
#include "engine/request_queue.h"
#include "platform/gdi.h"
#include "platform/speaker.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr uint16_t kQueueCancelRunning = 2;
constexpr uint16_t kStrBanner = 11007;
constexpr uint16_t kStrImporting = 11057;
constexpr uint16_t kStrOk = 11187;
constexpr int16_t kKindConvert = 3, kKindImportRequested = 7;
// The button carries the cancel command as its identifier, so its click arrives as the WM_COMMAND
// that CancelFromButton serves.
constexpr int kConvertButton = IDCANCEL;

// The import dialog's failure keeps it open for the user to read.
bool importFailed = false;

// 0 and 1 are states of progressWindow, not handles; IsWindow also rules out a handle whose window
// has gone.
bool IsRealWindow(uintptr_t progress) {
  return progress > 1 && IsWindow(static_cast<HWND>(progress));
}

// The failure line and, when the table has one, the code's text.
void AppendFailure(HWND dialog, int listId, Result code) {
  (void)AppendListLine(dialog, listId,
                       view::ReplaceFirstMarker(resources::LoadText(kStrConversionFailed), "%d",
                                                std::to_string(code)));
  std::string text = resources::LoadText(static_cast<uint16_t>(std::abs(code)));
  if (!text.empty()) (void)AppendListLine(dialog, listId, text);
}

// SetCursor lasts only until the mouse moves over a window whose class has its own cursor, so the
// class cursor of the active view is changed as well. That affects all windows of the class. Kind
// 0 changes nothing, kind 1 leaves the view alone.
void SetProcessCursor(AppState& app) {
  if (app.operationKind == 0) return;
  app.currentCursor = app.processCursor;
  SetCursor(app.currentCursor);
  if (app.operationKind != 1) {
    if (view::View* v = view::GetActiveView(); v && IsWindow(v->windowHandle))
      SetClassLong(v->windowHandle, GCL_HCURSOR, static_cast<uintptr_t>(app.processCursor));
  }
}

void PlaceInStatusBar(HWND hwnd) {
  AppState* app = GetAppState();
  HWND frame = Frame().frameWindow;
  if (!app || IsIconic(frame)) return;
  const RECT& bar = app->statusRect;
  const int width = app->cancelWidth;
  const int height = app->statusHeight;
  // Set against the bar's lower right corner: with right 640, bottom 480, width 80 and height 20
  // the window starts at 560, 460.
  bool placed = MoveWindow(hwnd, bar.right - width, bar.bottom - height, width, height, true);
  HWND button = GetDlgItem(hwnd, kConvertButton);
  // MoveWindow stands before placed in the condition, so the button is moved even when moving its
  // parent failed.
  placed = button != kNoWindow && MoveWindow(button, 0, 0, width, height, true) && placed;
  if (!placed) SendMessage(hwnd, kMsgHideProgress, 0, 0);
}

void EndConvertDialog(HWND hwnd, Result code) {
  AppState* app = GetAppState();
  if (!app) {
    DestroyWindow(hwnd);
    return;
  }
  // Set before the failure dialog opens, because ProcessingDlgProc reads the code from here.
  app->endCode = code;
  // During a rerendering a successful step leaves the button standing.
  if (app->rerendering && code == kOk && app->operationKind != 0) return;
  if (app->busy) {
    if (code != kOk && code != kErrUserAbort) {
      if (view::View* v = view::GetActiveView()) v->drawing = 0;
      // ShowNotices clears errorBoxes once a warning has been shown; the failure's text then goes
      // to the status line instead of a dialog.
      if (app->errorBoxes) {
        // DialogBoxParam returns only when the user has closed the dialog, so the button is
        // destroyed after that.
        MessageBeep(0);
        (void)DialogBoxParam(Frame().appInstance, std::to_string(kProcessingTemplate).c_str(),
                             Frame().frameWindow, ProcessingDlgProc, 0);
      } else {
        app->statusMode = app->statusModeShown = view::kStatusErrorKept;
        app->statusText = resources::LoadText(static_cast<uint16_t>(std::abs(code)));
      }
    } else {
      app->progressPercent = 100.0f;
    }
  }
  // WM_DESTROY is handled inside this call, so the frame may already have been told of the end
  // when it returns.
  DestroyWindow(hwnd);
}

void CancelFromButton(HWND hwnd, LPARAM lParam) {
  AppState* app = GetAppState();
  engine::RequestQueue* queue = engine::GetHostServices().requestQueue;
  // An lParam of -1 only sets the queue's cancel flag; other values, such as the 0 posted by
  // WM_DRAWITEM, beep and dispatch a request.
  if (lParam == -1) {
    if (queue) engine::SetQueueFlags(queue, kQueueCancelRunning);
  } else {
    SpeakerBeep(1000, 200);
    if (queue) engine::DispatchRequest(queue);
  }
  // Must be set before DestroyWindow: WM_DESTROY then finds a result other than kOk and sends no
  // end message, and the callback returns the abort code.
  if (app) app->lastResult = kErrUserAbort;
  DestroyWindow(hwnd);
}

void PaintImportBar(HWND dialog) {
  AppState* app = GetAppState();
  HWND bar = GetDlgItem(dialog, kImportBar);
  if (!app || bar == kNoWindow) return;
  RECT r{};
  GetClientRect(bar, &r);
  // An empty bar needs no drawing, and returning here comes before any device context is taken.
  if (r.right <= 0 || r.bottom <= 0) return;
  HDC window = GetDC(bar);
  // Drawn in a memory bitmap and copied in one step, so the bar does not flicker.
  HDC dc = CreateCompatibleDC(window);
  HBITMAP bitmap = CreateCompatibleBitmap(window, r.right, r.bottom);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldPen = SelectObject(dc, app->blackPen);
  HGDIOBJ oldBrush = SelectObject(dc, app->faceBrush);
  Rectangle(dc, 0, 0, r.right, r.bottom);
  RECT inner{1, 1, r.right - 1, r.bottom - 1};
  const std::string text = std::to_string(static_cast<int>(app->progressPercent)) + "%";
  // The frame takes one pixel on each side: a bar 202 wide has 200 inside, and 37.5 percent fills
  // 75 of them beside the text "37%".
  const int done = static_cast<int>((inner.right - inner.left) *
                                    static_cast<double>(app->progressPercent) * 0.01);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  DrawDonePart(dc, *app, inner, done, text);
  BitBlt(window, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
  // The old objects go back first, since a bitmap still selected into a device context cannot be
  // deleted. The pen and brush belong to AppState and are not deleted.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(bar, window);
}

void PaintStripes(HWND dialog) {
  AppState* app = GetAppState();
  PAINTSTRUCT paint{};
  // BeginPaint and EndPaint run even without a record; otherwise the area would stay invalid and
  // WM_PAINT would keep coming.
  HDC dc = BeginPaint(dialog, &paint);
  RECT client{};
  GetClientRect(dialog, &client);
  if (app) DrawStripedBackground(dc, *app, client);
  EndPaint(dialog, &paint);
}

// The import dialog's end: a failure stays on screen with its code and an OK button.
void EndImportDialog(HWND dialog, Result code) {
  AppState* app = GetAppState();
  if (!app) {
    DestroyWindow(dialog);
    return;
  }
  app->endCode = code;
  // With no operation under way there is nothing to report, so the dialog just closes.
  if (!app->busy) {
    DestroyWindow(dialog);
    return;
  }
  if (code != kOk && code != kErrUserAbort) {
    MessageBeep(0);
    AppendFailure(dialog, kImportList, code);
    SetDlgItemText(dialog, kImportCancel, resources::LoadText(kStrOk).c_str());
    // Tells DadImportDlgProc that the next button press only closes the dialog and is no cancel.
    importFailed = true;
    app->errorsSuppressed = 1;
    return;
  }
  app->progressPercent = 100.0f;
  DestroyWindow(dialog);
}

}  // namespace

// Must run before CreateConvertDialog, which fails for an unregistered class; progress would then
// show in the status line alone. A class background given as a system colour is its index plus 1.
void RegisterProgressWindowClass(HINSTANCE instance) {
  WNDCLASS wc{};
  wc.lpfnWndProc = ConvertDialogProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kConvertDialogClass;
  RegisterClass(wc);
}

// Created with no size; the WM_CREATE handler gives it its place through kMsgPlaceProgress before
// this call returns.
HWND CreateConvertDialog(HWND frame) {
  return CreateWindow(kConvertDialogClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, frame, HMENU{},
                      Frame().appInstance, nullptr);
}

// The dialog is modeless: the call returns with it open, and the operation's message pump keeps it
// alive.
HWND CreateDadImportDialog(HWND frame) {
  return CreateDialogParam(Frame().appInstance, kDadImportTemplate, frame, DadImportDlgProc, 0);
}

LRESULT ConvertDialogProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  AppState* app = GetAppState();
  switch (message) {
    case WM_CREATE: {
      // Has to happen during creation, because CreateProgressWindow takes a 0 found afterwards to
      // mean that no window exists.
      Frame().progressWindow = static_cast<uintptr_t>(static_cast<uint32_t>(hwnd));
      (void)CreateWindow("BUTTON", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, 1, 1, hwnd,
                         static_cast<HMENU>(kConvertButton), Frame().appInstance, nullptr);
      SetProgressCaption();
      if (app) SetProcessCursor(*app);
      SendMessage(hwnd, kMsgPlaceProgress, 0, 0);
      return 0;
    }
    case kMsgPlaceProgress:
      PlaceInStatusBar(hwnd);
      return 1;
    case kMsgHideProgress:
      if (app) app->progressShown = 0;
      ShowWindow(hwnd, SW_HIDE);
      return 1;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (!app || !app->busy || !item) return 1;
      const bool pressed = (item->itemState & ODS_SELECTED) != 0;
      DrawProgressButton(item->hDC, item->rcItem, pressed);
      // Cancels as soon as the button is drawn pressed, without waiting for its release. Posted,
      // so this drawing is finished before the window is destroyed.
      if (pressed) PostMessage(hwnd, WM_COMMAND, IDCANCEL, 0);
      return 1;
    }
    case WM_COMMAND:
      if ((wParam & 0xFFFF) == IDCANCEL) CancelFromButton(hwnd, lParam);
      return 0;
    case kMsgOperationEnded:
      // The low word is read as a signed value: 64525 becomes -1011 again.
      EndConvertDialog(hwnd, static_cast<int16_t>(wParam & 0xFFFF));
      return 1;
    case WM_DESTROY:
      // Set on a normal end too, so a late progress call stops instead of making a new window.
      if (app) app->cancelRequested = 1;
      // Cleared only while it still names this window, so the handle of a newer one survives.
      if (Frame().progressWindow == static_cast<uintptr_t>(static_cast<uint32_t>(hwnd)))
        Frame().progressWindow = 0;
      // Sent, not posted: a second operation of the same command must not start while
      // the first one's end is still waiting in the queue with cancelRequested set.
      if (app && app->lastResult == kOk)
        SendMessage(Frame().frameWindow, view::kMsgEndOfOperation, 0, 0);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT DadImportDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  AppState* app = GetAppState();
  switch (message) {
    case WM_INITDIALOG: {
      Frame().progressWindow = static_cast<uintptr_t>(static_cast<uint32_t>(dialog));
      importFailed = false;
      SetProgressCaption();
      if (std::string banner = resources::LoadText(kStrBanner); !banner.empty())
        (void)AppendListLine(dialog, kImportList, banner);
      if (app) {
        // Changes the shared sourcePath itself, not a copy, so later readers see capitals too. The
        // cast to unsigned char is needed because toupper is undefined for negative values other
        // than EOF.
        for (char& c : app->sourcePath)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        (void)AppendListLine(
            dialog, kImportList,
            view::ReplaceFirstMarker(resources::LoadText(kStrImporting), "%s", app->sourcePath));
        (void)AppendListLine(dialog, kImportList, "");
      }
      return 1;
    }
    case WM_PAINT:
      // The stripes cover the ground first; the bar is then drawn over them through its own device
      // context.
      PaintStripes(dialog);
      SendMessage(dialog, kMsgRedrawImportBar, 0, 0);
      return 1;
    case kMsgRedrawImportBar:
      PaintImportBar(dialog);
      return 1;
    case WM_COMMAND: {
      const auto id = static_cast<int>(wParam & 0xFFFF);
      if (id != IDOK && id != IDCANCEL && id != kImportCancel) return 0;
      // After a failure the button only dismisses the dialog, so lastResult is left as it is.
      if (!importFailed && app) app->lastResult = kErrUserAbort;
      DestroyWindow(dialog);
      return 1;
    }
    case kMsgOperationEnded:
      EndImportDialog(dialog, static_cast<int16_t>(wParam & 0xFFFF));
      return 1;
    case WM_DESTROY:
      if (app) app->cancelRequested = 1;
      if (Frame().progressWindow == static_cast<uintptr_t>(static_cast<uint32_t>(dialog)))
        Frame().progressWindow = 0;
      // Success and failure both tell the frame. Only an abort with endCode still kOk sends
      // nothing here.
      if (app && !(app->lastResult != kOk && app->endCode == kOk))
        SendMessage(Frame().frameWindow, view::kMsgEndOfOperation, 0, 0);
      return 0;
    default:
      return 0;
  }
}

LRESULT ProcessingDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  AppState* app = GetAppState();
  switch (message) {
    case WM_INITDIALOG:
      if (!app) return 1;
      // Conversions list source and destination. The other kinds show a single file with the verb
      // of their kind: the destination for 2 and 5, else the source.
      if (app->operationKind == kKindConvert || app->operationKind == kKindImportRequested) {
        SetWindowText(dialog, resources::LoadText(11015).c_str());
        SetDlgItemText(dialog, kProcessingSource, app->sourceFile.c_str());
        SetDlgItemText(dialog, kProcessingDest, app->destFile.c_str());
      } else {
        SetDlgItemText(dialog, kProcessingTo, "");
        SetDlgItemText(dialog, kProcessingDest, "");
        SetDlgItemText(dialog, kProcessingVerb, OperationWordOfKind(app->operationKind).c_str());
        const bool dest = app->operationKind == 2 || app->operationKind == 5;
        SetDlgItemText(dialog, kProcessingSource, (dest ? app->destFile : app->sourceFile).c_str());
      }
      AppendFailure(dialog, kProcessingList, app->endCode);
      app->errorsSuppressed = 1;
      return 1;
    case WM_COMMAND: {
      const auto id = static_cast<int>(wParam & 0xFFFF);
      if (id != IDOK && id != IDCANCEL) return 0;
      EndDialog(dialog, id);
      return 1;
    }
    default:
      return 0;
  }
}

void DrawStripedBackground(HDC dc, const AppState& app, const RECT& client) {
  FillRect(dc, &client, app.yellowBrush);
  const int w = client.right;
  // A fifth of the width, and at least 1 so that the loop moves on in a very narrow window.
  const int step = std::max(1, w / 5);
  HGDIOBJ old = SelectObject(dc, app.whitePen5);
  // Each stripe runs from x on the top edge to x on the left edge. A width of 300 gives steps of
  // 60 up to 600, ten stripes; going to twice the width reaches the lower right corner while the
  // height is no more than the width.
  for (int x = step; x <= 2 * w; x += step) {
    SelectObject(dc, app.whitePen5);
    MoveTo(dc, x, 0);
    LineTo(dc, 0, x);
    // The black line goes over the white one on the same path, so white remains only at its edges.
    SelectObject(dc, app.blackPen);
    MoveTo(dc, x, 0);
    LineTo(dc, 0, x);
  }
  SelectObject(dc, old);
}

void DrawDonePart(HDC dc, const AppState& app, const RECT& area, int done,
                  const std::string& text) {
  const uint32_t format = DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  const char* status = core::GetTag(Frame().settingsTags, "STATUS");
  SetBkMode(dc, TRANSPARENT);
  // A filled rectangle would hide the text, so the red part is drawn first. The inverted part
  // comes after the text, so the characters it crosses change with the ground.
  if (status && core::StrCmpNoCase(status, "RED") == 0) {
    HGDIOBJ oldPen = SelectObject(dc, app.redPen);
    HGDIOBJ oldBrush = SelectObject(dc, app.redBrush);
    if (done > 0) Rectangle(dc, area.left, area.top, area.left + done, area.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DrawText(dc, text, &area, format);
    return;
  }
  DrawText(dc, text, &area, format);
  RECT part{area.left, area.top, area.left + done, area.bottom};
  if (done > 0) InvertRect(dc, &part);
}

void HideProgressOnSizing(WPARAM systemCommand) {
  // Windows uses the low four bits of a system command itself: 0xF032 has to match SC_MAXIMIZE,
  // which is 0xF030.
  const WPARAM command = systemCommand & 0xFFF0;
  if (command != SC_SIZE && command != SC_MINIMIZE && command != SC_MAXIMIZE &&
      command != SC_RESTORE)
    return;
  // Only hidden: the window still exists and the operation goes on.
  if (IsRealWindow(Frame().progressWindow))
    ShowWindow(static_cast<HWND>(Frame().progressWindow), SW_HIDE);
}

int AppendListLine(HWND dialog, int listId, const std::string& text) {
  HWND list = GetDlgItem(dialog, listId);
  if (list == kNoWindow) return -1;
  HDC dc = GetDC(list);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // One average character is added as a margin at the right.
  const int width = GetTextExtent(dc, text) + tm.tmAveCharWidth;
  ReleaseDC(list, dc);
  // A list box does not widen its scroll range by itself. The extent only grows, so a short line
  // does not cut off a longer one above it.
  if (SendMessage(list, LB_GETHORIZONTALEXTENT, 0, 0) < width)
    SendMessage(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width), 0);
  return static_cast<int>(
      SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

}  // namespace krpls::app
