/*
 * Runs the MDI child window of an image from creation to destruction and, on the frame's side,
 * turns the messages such windows post into view requests. ImageWndProc works on a record kept per
 * window; scrolling, undo and page changes are posted to the frame with the view's index, where
 * HandleViewMessage looks the view up, builds one request and executes it. Moves, sizes, closes
 * and activations that come during a running request are queued instead. Documents live by their
 * holders count: a window holds its document, opening holds it for a while, and one without
 * holders is closed unless the document list keeps it.
 */
#include "app/image_window.h"

#include <cmath>
#include <cstring>

#include <unistd.h>

#include "app/command_line.h"
#include "app/frame.h"
#include "app/image_window_tools.h"
#include "app/shutdown.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_steps.h"
#include "engine/request_queue.h"
#include "platform/gdi.h"
#include "platform/speaker.h"
#include "view/app_state.h"
#include "view/ole_state.h"
#include "view/app_utils.h"
#include "view/image_window.h"
#include "view/palette_manager.h"
#include "view/view.h"
#include "view/view_executor.h"
#include "view/view_page.h"

namespace krpls::app {

using namespace platform;
using view::AppState;
using view::Frame;
using view::GetAppState;
using view::ImageWindowRecord;
using view::View;

namespace {

// Marks for one open only: they are set ahead of it, and the function that reads one clears it at
// once, so that it does not carry over to a later open.
bool nextOpenBrowser = false;
bool nextOpenAskedByPerson = false;

// Page Up or Page Down past the first or last page: 2000 Hz for 2000 ms.
constexpr uint16_t kPageEndTone = 2000;

// Gives null without a list, for an index past the capacity and for an empty slot. A posted
// message can outlive its view, so callers must expect null.
View* ViewAt(WPARAM index) {
  view::ViewList* list = view::GetViewList();
  if (!list || index >= static_cast<WPARAM>(list->capacity)) return nullptr;
  return list->slots[index];
}

// Posted messages carry the index instead of the pointer, because the view may be destroyed before
// the frame takes them.
WPARAM IndexParam(const View* v) {
  return static_cast<WPARAM>(view::IndexOfView(v));
}

void PostToFrame(uint32_t message, WPARAM wParam, LPARAM lParam) {
  PostMessage(Frame().frameWindow, message, wParam, lParam);
}

// Deferred while a request runs: the message goes into the queue and comes back when
// the queue reaches it.
bool DeferWhileRunning(View* v, uint32_t message, WPARAM wParam, LPARAM lParam) {
  engine::RequestQueue* queue = engine::GetRequestQueue();
  if (!v || !engine::GetRunningRequest(queue)) return false;
  engine::RequestNode* node = engine::CreateRequestNode(v->document, nullptr, v);
  // Without memory for a node the message is dropped, yet the answer stays true: handling it now
  // would change the view in the middle of the running request.
  if (!node) return true;
  engine::SetRequestMessage(node->request, static_cast<uint16_t>(message),
                            static_cast<uint16_t>(wParam), static_cast<uint32_t>(lParam));
  (void)engine::EnqueueRequest(queue, node);
  return true;
}

ImageWindowRecord* RecordOf(HWND hwnd) {
  // Null until OnCreate has stored the record and again once OnDestroy has cleared it;
  // ImageWndProc then leaves the message to the default procedure.
  return reinterpret_cast<ImageWindowRecord*>(GetWindowLong(hwnd, 0));
}

LRESULT OnCreate(HWND hwnd, LPARAM lParam) {
  const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
  // The view arrives through two layers: for an MDI child lpCreateParams is the MDICREATESTRUCT,
  // and its lParam holds the View. Without a view the answer -1 makes Windows give up the window.
  const auto* mdi = cs ? static_cast<const MDICREATESTRUCT*>(cs->lpCreateParams) : nullptr;
  View* v = mdi ? reinterpret_cast<View*>(mdi->lParam) : nullptr;
  if (!v) return -1;
  HDC dc = GetDC(hwnd);
  auto* record = static_cast<ImageWindowRecord*>(core::MemAlloc(sizeof(ImageWindowRecord)));
  if (!record) {
    ReleaseDC(hwnd, dc);
    return -1;
  }
  std::memset(record, 0, sizeof *record);
  // The record, the view and the window handle are tied together before the rectangle and mapping
  // calls below, which are given only the view or the record to work from.
  SetWindowLong(hwnd, 0, reinterpret_cast<LPARAM>(record));
  view::RegisterImageWindowRecord(hwnd, record);
  record->view = v;
  v->windowHandle = hwnd;
  v->drawing = 0;
  // The window's own hold on the document; the frame gives it back when it handles
  // kMsgViewDestroyed.
  if (v->document) ++v->document->holders;
  record->active = 1;
  record->selectedItem = -1000;
  if (AppState* app = GetAppState()) record->tileCountSeen = app->tileCount;
  view::GetViewClientRect(v, &record->clientRect);
  view::GetViewWindowRect(v, &v->window);
  v->selection = record->clientRect;
  v->device = record->clientRect;
  // A view without a document counts as raster. MM_TEXT maps one logical unit to one pixel, while
  // a vector picture gets MM_ANISOTROPIC, whose two axes can be scaled freely.
  const bool raster = !v->document || v->document->kind == engine::kDocumentRaster;
  record->mapMode = static_cast<int16_t>(raster ? MM_TEXT : MM_ANISOTROPIC);
  v->mappingMode = raster ? 1 : 7;
  SetViewMapping(dc, record);
  if (AppState* app = GetAppState()) {
    app->currentCursor = app->processCursor;
    view::SetWindowCursor(hwnd, app->currentCursor);
  }
  // Set only after rectangles and mapping are in place; key and scroll handling do nothing until
  // then.
  record->ready = 1;
  SetROP2(dc, R2_COPYPEN);
  ReleaseDC(hwnd, dc);
  return 0;
}

// The order matters: the view loses its handle first, the thumbnail goes while the record still
// exists, and the window's slot is zeroed before the frame is told, so a message that reaches the
// window meanwhile finds no record.
void OnDestroy(HWND hwnd, ImageWindowRecord* record) {
  View* v = record->view;
  if (v) v->windowHandle = kNoWindow;
  DeleteThumbnail(record);
  view::ForgetImageWindowRecord(hwnd);
  SetWindowLong(hwnd, 0, 0);
  // Sent, not posted: the frame releases the view within this call, so v must not be touched
  // afterwards.
  if (v) SendMessage(Frame().frameWindow, kMsgViewDestroyed, 0, reinterpret_cast<LPARAM>(v));
  (void)core::MemFree(record);
}

void OnPaint(HWND hwnd, ImageWindowRecord* record) {
  View* v = record->view;
  // A minimised window shows its stored thumbnail on a white box. The mapping is switched to plain
  // pixels for this and put back afterwards, because the window keeps its own DC, and the change
  // would still be there at the next use.
  if (IsIconic(hwnd)) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd, &paint);
    SetMapMode(dc, MM_TEXT);
    SetWindowOrg(dc, 0, 0);
    RECT box{0, 0, kThumbnailSize, kThumbnailSize};
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (record->iconDC != HDC{}) {
      BitBlt(dc, 0, 0, record->auxRect.right - record->auxRect.left,
             record->auxRect.bottom - record->auxRect.top, record->iconDC, 0, 0, SRCCOPY);
    }
    SetViewMapping(dc, record);
    EndPaint(hwnd, &paint);
    return;
  }
  // The drawing itself is left to the frame: the update area is posted as a redraw request, and an
  // empty BeginPaint and EndPaint pair then marks it valid, or WM_PAINT would keep coming.
  if (v && (v->flags[0] & view::kViewProcessed) && !record->paintSuppressed) {
    // The update area is in device units whatever the mapping; the block is made before
    // anything is validated, so without one the area stays invalid for a later paint.
    RECT update{};
    GetUpdateRect(hwnd, &update, false);
    if (update.right > update.left && update.bottom > update.top &&
        !PostViewRectangle(kMsgRedrawView, v, update)) {
      return;
    }
    PAINTSTRUCT paint{};
    BeginPaint(hwnd, &paint);
    EndPaint(hwnd, &paint);
  }
  // A view that is not processed yet, or whose painting is suppressed, draws nothing, but its area
  // must be validated all the same to stop further WM_PAINT messages.
  ValidateRect(hwnd, nullptr);
}

// Copies the picture from the window's own screen contents, so it has to run while the window
// still has its full size. That is why WM_SYSCOMMAND calls it ahead of the default handling of a
// minimise.
void BuildThumbnail(HWND hwnd, ImageWindowRecord* record) {
  View* v = record->view;
  if (!v) return;
  DeleteThumbnail(record);
  HDC window = GetDC(hwnd);
  record->iconDC = CreateCompatibleDC(window);
  SetMapMode(record->iconDC, MM_TEXT);
  SetWindowOrg(record->iconDC, 0, 0);
  record->auxRect = ThumbnailRect(v->device);
  const int w = record->auxRect.right - record->auxRect.left;
  const int h = record->auxRect.bottom - record->auxRect.top;
  record->iconBitmap = CreateCompatibleBitmap(window, w, h);
  // The bitmap that was selected before is kept, because DeleteThumbnail must select it back
  // before it can delete the new one.
  record->iconOldBitmap = SelectObject(record->iconDC, record->iconBitmap);
  const bool bilevel = v->destination && v->destination->bitsPerPixel == 1;
  // BLACKONWHITE merges the dropped rows with AND, so thin black lines of a one-bit picture
  // survive the shrinking. COLORONCOLOR simply leaves rows out, which keeps the colours true.
  SetStretchBltMode(record->iconDC, bilevel ? BLACKONWHITE : COLORONCOLOR);
  // The window's DC goes to unscaled pixels for the copy, because v->device is in device units;
  // SetViewMapping restores the picture's mapping afterwards.
  SetMapMode(window, MM_TEXT);
  SetWindowOrg(window, 0, 0);
  SetViewportOrg(window, 0, 0);
  StretchBlt(record->iconDC, 0, 0, w, h, window, 0, 0, v->device.right - v->device.left,
             v->device.bottom - v->device.top, SRCCOPY);
  SetViewMapping(window, record);
  ReleaseDC(hwnd, window);
}

// Maximising a window that shows its whole picture would only add background.
bool MaximiseRefused(const View* v) {
  // A scroll bar means that part of the picture is hidden, and a view scaled to its window grows
  // with it, so in both cases a larger window has something to show.
  if (v->scaleToWindow || (v->flags[0] & (view::kViewHorzBar | view::kViewVertBar))) return false;
  RECT client{};
  GetClientRect(Frame().mdiClientWindow, &client);
  const int width = v->window.right - v->window.left;
  const int height = v->window.bottom - v->window.top;
  // One direction with room to spare is enough to refuse: a window of 300 by 200 in a client area
  // of 800 by 600 gives true, and so does one of 800 by 200. Only a window that fills the area
  // both ways passes.
  return client.right - client.left > width || client.bottom - client.top > height;
}

void OnActivate(HWND hwnd, ImageWindowRecord* record, bool becomesActive) {
  View* v = record->view;
  if (!becomesActive) {
    v->active = 0;
    record->active = 0;
    view::ClearViewDirty(v, view::kViewWindowActive, 0);
    record->ignoreNextClick = 1;
    return;
  }
  static uint16_t activations = 0;
  v->activationNumber = ++activations;
  v->active = 1;
  view::SetActiveView(v);
  // The active view's tags are laid over the shared settings, so that option look-ups meet its
  // values from here on.
  if (core::TagList* settings = engine::GetHostServices().settings; settings && v->destination) {
    core::SetTagOverrideList(settings, v->destination->tags);
  }
  // An icon still becomes the active view, but it gets no focus, no active mark in its record and
  // no palette.
  if (IsIconic(hwnd)) return;
  record->active = 1;
  view::SetViewDirty(v, view::kViewWindowActive, 0);
  AppState* app = GetAppState();
  if (app && app->appActive) SetFocus(hwnd);
  const int16_t mode = view::GetPaletteMode();
  view::ViewList* list = view::GetViewList();
  if (mode == view::kPaletteFixed) return;
  // In automatic mode the palette is realised on activation only while no second view is listed.
  // With several views, and in fixed mode, activation leaves the palette alone.
  if (mode == view::kPaletteAutomatic && list && list->count > 1) return;
  view::ClearImagePaletteFlags();
  PostToFrame(kMsgRealizeView, IndexParam(v), 0);
}

// The visible rectangle in logical units, made the view's device rectangle on the way.
RECT VisibleLogicalRect(HWND hwnd, ImageWindowRecord* record) {
  View* v = record->view;
  HDC dc = GetDC(hwnd);
  SetViewMapping(dc, record);
  view::GetViewClientRect(v, &record->clientRect);
  v->device = record->clientRect;
  // Set a second time because the client and device rectangles were just refreshed; DPtoLP below
  // has to convert with the mapping for the present window size.
  SetViewMapping(dc, record);
  POINT corners[2] = {{record->clientRect.left, record->clientRect.top},
                      {record->clientRect.right, record->clientRect.bottom}};
  DPtoLP(dc, corners, 2);
  SetROP2(dc, R2_COPYPEN);
  ReleaseDC(hwnd, dc);
  record->outlineRect = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  return record->outlineRect;
}

void PostMovedRect(View* v, const RECT& visible, int dx, int dy) {
  // The target is the visible rectangle shifted in logical units, its size unchanged. The block
  // made for the posted message is freed by the frame in TakeRectangle.
  v->selection = {visible.left + dx, visible.top + dy, visible.right + dx, visible.bottom + dy};
  (void)PostViewRectangle(kMsgScrollView, v, v->selection);
}

// Page Up, Page Down, Home and End of a document with several pages: true when the key
// was taken as a page change (*result then holds the answer).
bool OnPageKey(HWND hwnd, ImageWindowRecord* record, WPARAM key, LPARAM lParam, LRESULT* result) {
  View* v = record->view;
  engine::ImageHeader* src = v->document ? v->document->srcHeader : nullptr;
  // With a single page the keys are left to ordinary scrolling.
  if (!src || core::ListCount(src->pageIndex) <= 1) return false;
  if (key != VK_PRIOR && key != VK_NEXT && key != VK_HOME && key != VK_END) return false;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const int64_t bottom = core::RoundToInt32(v->visible.y0 + v->visible.h);
  const auto top = static_cast<int16_t>(core::RoundToInt32(v->visible.y0));
  // Page Down turns the page only when the visible part has reached the page's lower edge, and
  // Page Up only at its upper edge; Ctrl skips the test. With pageY 0 and pageHeight 1000, a
  // visible part from 600 to 1000 turns the page, while one from 500 to 900 scrolls. Home and End
  // change the page only with Ctrl.
  const bool pageMode = ctrl || (key == VK_NEXT && bottom >= int64_t{v->pageY} + v->pageHeight) ||
                        (key == VK_PRIOR && top <= v->pageY);
  if (!pageMode) return false;
  *result = 1;
  // The key is used up without effect, so that no page is loaded under a request that still works
  // on the present one.
  if (engine::GetRunningRequest(engine::GetRequestQueue())) return true;
  void* current = engine::CurrentPageEntry(src);
  // Without a current entry the step is counted from the first page.
  if (!current) current = core::ListHead(src->pageIndex);
  void* next = nullptr;
  switch (key) {
    case VK_PRIOR:
      next = core::ListPrev(current);
      break;
    case VK_NEXT:
      next = core::ListNext(current);
      break;
    case VK_HOME:
      next = core::ListHead(src->pageIndex);
      break;
    default:
      next = core::ListTail(src->pageIndex);
      break;
  }
  *result = DefMDIChildProc(hwnd, WM_KEYDOWN, key, lParam);
  if (!next) {
    if (key == VK_PRIOR || key == VK_NEXT) SpeakerBeep(kPageEndTone, kPageEndTone);
    return true;
  }
  // The page is loaded before the message is posted, because the request it leads to works on what
  // the view holds by then.
  view::LoadViewPage(v, static_cast<engine::PageEntry*>(next));
  const bool vector = v->document->kind == engine::kDocumentVector;
  PostToFrame(vector ? kMsgPageStageView : kMsgResetView, IndexParam(v), 0);
  return true;
}

LRESULT OnKeyDown(HWND hwnd, ImageWindowRecord* record, WPARAM key, LPARAM lParam) {
  View* v = record->view;
  if (!record->ready) return 0;
  // Page turning is tried first; what it declines, such as Page Down in the middle of a page,
  // scrolls further below.
  if (LRESULT result = 0; OnPageKey(hwnd, record, key, lParam, &result)) return result;
  // Esc ends a running tool first: its outline is where the tool drew it.
  if ((key == VK_ESCAPE || key == VK_BACK) && (record->toolMode != 0 || record->tracking)) {
    EndMouseTracking(v);
    return 0;
  }
  const RECT visible = VisibleLogicalRect(hwnd, record);
  const int w = visible.right - visible.left;
  const int h = visible.bottom - visible.top;
  // An arrow key moves by a tenth of the visible size, rounded to the nearest unit: 204 gives 20
  // and 205 gives 21.
  const int sx = (w + 5) / 10;
  const int sy = (h + 5) / 10;
  int dx = 0;
  int dy = 0;
  switch (key) {
    case VK_BACK:
    case VK_ESCAPE:
      PostToFrame(kMsgUndoView, IndexParam(v), 0);
      break;
    case VK_PRIOR:
      dy = -h;
      break;
    case VK_NEXT:
      dy = h;
      break;
    case VK_LEFT:
      dx = -sx;
      break;
    case VK_RIGHT:
      dx = sx;
      break;
    case VK_UP:
      dy = -sy;
      break;
    case VK_DOWN:
      dy = sy;
      break;
    case VK_HOME:
      // Without a page change Home resets a vector picture only; a raster picture stays where it
      // is.
      if (v->document && v->document->kind == engine::kDocumentVector) {
        PostToFrame(kMsgResetView, IndexParam(v), 0);
      }
      break;
    case VK_END:
      break;
    // A modifier alone asks nothing of the frame; a copy posted to it would count as
    // pressed again when taken, and when the release before it went to a window a dialog
    // disabled, Ctrl would stay held for the whole dialog.
    case VK_SHIFT:
    case VK_CONTROL:
      break;
    default:
      PostToFrame(WM_KEYDOWN, key, lParam);
      break;
  }
  if (dx != 0 || dy != 0) PostMovedRect(v, visible, dx, dy);
  return 0;
}

LRESULT OnScroll(HWND hwnd, ImageWindowRecord* record, uint32_t message, WPARAM code,
                 LPARAM lParam) {
  View* v = record->view;
  if (!record->ready) return 0;
  const RECT visible = VisibleLogicalRect(hwnd, record);
  const bool horizontal = message == WM_HSCROLL;
  const int size = horizontal ? visible.right - visible.left : visible.bottom - visible.top;
  const bool raster = !v->document || v->document->kind == engine::kDocumentRaster;
  double pageOrigin = horizontal ? v->pageX : v->pageY;
  double pageExtent = horizontal ? v->pageWidth : v->pageHeight;
  // A raster view is measured against its page, a vector view against the origin and size of its
  // destination.
  if (!raster && v->destination) {
    pageOrigin = horizontal ? v->destination->originX : v->destination->originY;
    pageExtent = horizontal ? v->destination->width : v->destination->height;
  }
  int d = 0;
  switch (code & 0xFFFF) {
    case SB_LINEUP:
      d = size / -10;
      break;
    case SB_LINEDOWN:
      d = size / 10;
      break;
    case SB_PAGEUP:
      d = -size;
      break;
    case SB_PAGEDOWN:
      d = size;
      break;
    case SB_THUMBPOSITION: {
      const double visibleExtent = horizontal ? v->visible.w : v->visible.h;
      const double deviceExtent =
          horizontal ? v->device.right - v->device.left : v->device.bottom - v->device.top;
      const double current = horizontal ? v->visible.x0 : v->visible.y0;
      // Both extents are divisors below; with an empty window or view d stays 0 and nothing is
      // scrolled.
      if (deviceExtent <= 0 || visibleExtent <= 0) break;
      const double position = static_cast<int16_t>(lParam & 0xFFFF);
      // The thumb position runs over the device extent. With a page origin of 0, a page extent of
      // 1000, a visible extent of 200 and a device extent of 400, position 100 gives 0 + 800 * 100
      // / 400 = 200 as the new visible origin.
      const double origin = pageOrigin + (pageExtent - visibleExtent) * position / deviceExtent;
      // The rectangle to post is in logical units. For a raster view the distance is scaled to
      // them: from 0 to 200 with a visible extent of 200 and a size of 400 gives 400. A vector
      // view takes the plain difference.
      d = raster ? static_cast<int>((origin - current) / visibleExtent * size)
                 : static_cast<int>(origin - current);
      break;
    }
    default:
      break;
  }
  // Codes without a case above, such as those sent while the thumb is dragged, end here, so the
  // picture follows only when the thumb is let go.
  if (d == 0) return DefMDIChildProc(hwnd, message, code, lParam);
  PostMovedRect(v, visible, horizontal ? d : 0, horizontal ? 0 : d);
  return DefMDIChildProc(hwnd, message, code, lParam);
}

}  // namespace

// The old bitmap is selected back first, since GDI does not delete a bitmap that is still selected
// into a DC. The handles are cleared at the end, so a second call, or one on a freshly zeroed
// record, deletes nothing.
void DeleteThumbnail(ImageWindowRecord* record) {
  if (record->iconDC != HDC{}) {
    if (record->iconOldBitmap != HGDIOBJ{}) SelectObject(record->iconDC, record->iconOldBitmap);
    DeleteDC(record->iconDC);
  }
  if (record->iconBitmap != HBITMAP{}) DeleteObject(record->iconBitmap);
  record->iconDC = HDC{};
  record->iconBitmap = HBITMAP{};
  record->iconOldBitmap = HGDIOBJ{};
}

// Fits the picture's shape into the box and then moves the far edge of the shorter side halfway
// towards the box's edge, rounding up. If kThumbnailSize were 32, a bottom edge at 16 would move
// to (16 + 33) / 2 = 24, so even a very flat picture keeps a visible height.
RECT ThumbnailRect(const RECT& device) {
  const RECT box{0, 0, kThumbnailSize, kThumbnailSize};
  RECT fit = view::FitRectKeepAspect(box, device, box, true);
  if (fit.right - fit.left > fit.bottom - fit.top) {
    fit.bottom = (fit.bottom + kThumbnailSize + 1) / 2;
  } else {
    fit.right = (fit.right + kThumbnailSize + 1) / 2;
  }
  return fit;
}

bool RegisterImageWindowClass(HINSTANCE instance) {
  WNDCLASS wc{};
  // CS_OWNDC gives each window a DC of its own that keeps its mapping between calls, which is why
  // code that changes the mapping puts it back. The two redraw styles repaint the whole window
  // when its size changes.
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
  wc.lpfnWndProc = ImageWndProc;
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = view::kViewWindowClass;
  return RegisterClass(wc);
}

LRESULT ImageWndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return OnCreate(hwnd, lParam);
  ImageWindowRecord* record = RecordOf(hwnd);
  if (!record) return DefMDIChildProc(hwnd, message, wParam, lParam);
  View* v = record->view;
  // The tools see a message before the window does, so that a running tool can take mouse and key
  // input for itself.
  if (LRESULT result = 0; HandleToolMessage(hwnd, record, message, wParam, lParam, &result)) {
    return result;
  }
  switch (message) {
    case WM_DESTROY:
      OnDestroy(hwnd, record);
      return 0;
    case WM_MOVE: {
      if (DeferWhileRunning(v, message, wParam, lParam)) return 1;
      RECT now{};
      view::GetViewWindowRect(v, &now);
      // Only a pure move is recorded here. When the size differs too, the old rectangle stays, and
      // the change is left to the WM_SIZE handling.
      if (now.right - now.left == v->window.right - v->window.left &&
          now.bottom - now.top == v->window.bottom - v->window.top) {
        v->window = now;
      }
      return DefMDIChildProc(hwnd, message, wParam, lParam);
    }
    case WM_SIZE:
      if (DeferWhileRunning(v, message, wParam, lParam)) return 1;
      return LayOutImageWindow(hwnd, wParam, lParam);
    case WM_PAINT:
      OnPaint(hwnd, record);
      return 0;
    case WM_CLOSE:
      if (DeferWhileRunning(v, message, wParam, lParam)) return 1;
      if (!QuerySaveImageWindow(hwnd, v)) return 0;
      // The view leaves the list before the default handling destroys the window, so messages
      // still waiting with its index no longer reach it. The document's hold is given back later,
      // through WM_DESTROY.
      view::RemoveViewFromList(view::GetViewList(), v);
      return DefMDIChildProc(hwnd, message, wParam, lParam);
    case WM_QUERYENDSESSION:
      return 1;
    case WM_ERASEBKGND:
      return 0;
    case WM_KEYDOWN:
      return OnKeyDown(hwnd, record, wParam, lParam);
    case WM_KEYUP:
    case WM_CHAR:
      PostToFrame(message, wParam, lParam);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) BuildThumbnail(hwnd, record);
      if ((wParam & 0xFFF0) == SC_MAXIMIZE && MaximiseRefused(v)) {
        SetStatusTextId(kStrCannotEnlargeWindow);
        return 1;
      }
      return DefMDIChildProc(hwnd, message, wParam, lParam);
    case WM_HSCROLL:
    case WM_VSCROLL:
      return OnScroll(hwnd, record, message, wParam, lParam);
    case WM_RBUTTONDOWN:
      // A right click takes back the last view change, but not while a tool is tracking the mouse.
      if (record->ready && !record->tracking) PostToFrame(kMsgUndoView, IndexParam(v), 0);
      return 0;
    case WM_MDIACTIVATE:
      if (DeferWhileRunning(v, message, wParam, lParam)) return 1;
      OnActivate(hwnd, record, wParam != 0);
      return DefMDIChildProc(hwnd, message, wParam, lParam);
    case kMsgWhiteBackground: {
      HDC dc = GetDC(hwnd);
      SetROP2(dc, R2_COPYPEN);
      v->drawing = 1;
      // Called directly so that the class brush fills the window with white; the WM_ERASEBKGND
      // case above returns 0 and draws nothing.
      DefWindowProc(hwnd, WM_ERASEBKGND, static_cast<WPARAM>(static_cast<uint32_t>(dc)), 0);
      ReleaseDC(hwnd, dc);
      return 0;
    }
    default:
      return DefMDIChildProc(hwnd, message, wParam, lParam);
  }
}

// --- The frame's side ---

namespace {

// Copies the four numbers and frees the sender's block. It is called before the view is looked up,
// so the block is freed even when the view has gone.
bool TakeRectangle(LPARAM lParam, engine::RequestRect* out) {
  auto* block = reinterpret_cast<int16_t*>(lParam);
  if (!block) return false;
  *out = {block[0], block[1], block[2], block[3]};
  (void)core::MemFree(block);
  return true;
}

// Closes a document no view shows any more; the clipboard's document stays.
void CloseUnheldDocument(engine::Document* document) {
  // A caller has to drop its own hold first, or the count is still above 0 and the document stays.
  if (!document || document->holders > 0) return;
  engine::DocumentList* list = engine::GetDocumentList();
  if (list && list->heldDocument == document) return;
  // Taken off the list before it is closed, so that the list does not point at a closed document.
  if (list) (void)engine::RemoveDocumentFromList(list, document);
  (void)engine::CloseDocument(document);
}

}  // namespace

bool HandleViewMessage(HWND, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Handled ahead of the look-up, because it carries the view's pointer in lParam instead of an
  // index, and a closing view has already left the list.
  if (message == kMsgViewDestroyed) {
    auto* v = reinterpret_cast<View*>(lParam);
    if (!v) return true;
    // Read out first: ReleaseView gives the view up, and the document may be closed only after no
    // view refers to it.
    engine::Document* document = v->document;
    if (document && document->holders > 0) --document->holders;
    view::ReleaseView(v);
    CloseUnheldDocument(document);
    return true;
  }
  if (message < kFirstViewMessage || message > kLastViewMessage) return false;
  // The rectangles of 1129 and 1132 are the frame's to free; the others stay the sender's.
  engine::RequestRect rect{};
  if (message == kMsgScrollView || message == kMsgRedrawView) {
    if (!TakeRectangle(lParam, &rect)) return true;
  }
  // The other rectangles live in the view: read only while it is there.
  View* v = ViewAt(wParam);
  if (!v) return true;
  if (message == kMsgZoomView || message == kMsgSelectView || message == kMsgVisibleRectView) {
    const auto* block = reinterpret_cast<const int16_t*>(lParam);
    if (!block) return true;
    rect = {block[0], block[1], block[2], block[3]};
  }
  engine::ViewRequest* request = nullptr;
  if (engine::AllocRequest(&request, engine::kViewRequestTag) != kOk) return true;
  core::TagList* own = v->destination ? v->destination->tags : nullptr;
  // Turned off for redraw and realise, which also arise without anyone asking: an error box can
  // itself uncover part of the window and so bring on the next failing redraw.
  bool report = true;
  switch (message) {
    case kMsgZoomView:
      engine::SetRequestZoomRect(request, rect);
      break;
    case kMsgCentreView:
      engine::SetRequestCenter(
          request, {static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))});
      break;
    case kMsgScrollView:
      engine::SetRequestScrollTo(request, rect);
      break;
    case kMsgUndoView:
      engine::SetRequestUndo(request);
      break;
    case kMsgResetView:
      engine::SetRequestUndoAll(request);
      break;
    case kMsgRedrawView:
      engine::SetRequestRedrawRect(request, rect);
      report = false;
      break;
    case kMsgRealizeView:
      engine::SetRequestRerender(request);
      report = false;
      break;
    case kMsgSelectView:
      engine::SetRequestSelect(request, rect);
      break;
    case kMsgVisibleRectView:
      engine::SetRequestVisibleRect(request, rect);
      break;
    case kMsgOptionsView:
      engine::SetRequestSettings(request, own);
      break;
    case kMsgResizeView:
      engine::SetRequestResize(request, own);
      break;
    case kMsgPageStageView:
      engine::SetRequestPageStage(request);
      break;
    case kMsgReopenView:
      engine::SetRequestReopen(request, own);
      break;
    default:
      // A number inside the range but without a case: the request is given back, and the message
      // still counts as handled.
      engine::FreeRequest(request);
      return true;
  }
  const Result r = view::ExecuteViewRequest(v->document, request, v);
  engine::FreeRequest(request);
  if (report && r != kOk) (void)view::ShowErrorCode(r, kStrRenderError);
  // The view may have gone while the request ran, so its slot is compared with the old pointer
  // before the flag is written.
  if (message == kMsgResizeView && ViewAt(wParam) == v) v->flags[0] |= view::kViewColoursApplied;
  return true;
}

void SetNextOpenAskedByPerson() {
  nextOpenAskedByPerson = true;
}

void SetNextOpenBrowser(bool browser) {
  nextOpenBrowser = browser;
}

Result ShowDocumentInNewWindow(engine::Document* document) {
  AppState* app = GetAppState();
  // Read and cleared before the first return, so that a mark meant for this document does not
  // reach the next one.
  const bool browser = nextOpenBrowser;
  nextOpenBrowser = false;
  if (!document) return kOk;
  // Held while its first view is made, so a failed one cannot close it under us.
  ++document->holders;
  View* v = nullptr;
  Result r = view::CreateView(&v, view::kViewWindow, view::kViewTag, nullptr);
  if (r == kOk) {
    if (browser) v->flags[0] |= view::kViewClientOpen;
    engine::ViewRequest* request = nullptr;
    r = engine::AllocRequest(&request, engine::kViewRequestTag);
    if (r == kOk) {
      engine::SetRequestSettings(request, nullptr);
      r = view::ExecuteViewRequest(document, request, v);
      engine::FreeRequest(request);
    } else {
      (void)view::DestroyView(v);
    }
  }
  if (r != kOk) {
    const char* name = engine::GetDocumentPath(document);
    (void)view::ShowErrorCode(r, 0, name ? name : "");
  }
  // OpenPresetPath reads this to decide whether its loop over files goes on.
  if (app) app->lastResult = r;
  // If a window was made, its own hold keeps the document open. If not, the count is back where it
  // was, and a document without another holder is closed, so a caller that needs it after this
  // call must hold it itself.
  --document->holders;
  CloseUnheldDocument(document);
  return r;
}

void RunOpenCommand(HWND) {
  AppState* app = GetAppState();
  if (!app) return;
  const bool person = nextOpenAskedByPerson;
  nextOpenAskedByPerson = false;
  if (!app->pathPreset) return;  // the file dialog comes with the dialogs
  // A preset serves one open; the next Open command without a new one returns above.
  app->pathPreset = 0;
  app->operationKind = 1;
  // A person waits on the open (the OLE client's document too): its errors get a box.
  app->errorBoxes = person || !view::GetOleServerState().linkDocument.empty() ? 1 : 0;
  const std::string path = app->sourcePath;
  // A preset path that cannot be read (a dropped name that is gone) ends without a word.
  if (::access(path.c_str(), R_OK) != 0) {
    nextOpenBrowser = false;
    // OpenPresetPath does not stop for this result, so the remaining files of a drop or list are
    // still opened.
    app->lastResult = kErrFileNotFound;
    return;
  }
  core::TagList* settings = Frame().settingsTags;
  const std::string tag = FormatTagOfFile(settings, path, false);
  engine::Document* document = nullptr;
  Result r = engine::OpenDocumentFile(&document, path.c_str(), tag.c_str(), nullptr);
  if (r != kOk) {
    nextOpenBrowser = false;
    (void)engine::CloseDocument(document);
    app->lastResult = r;
    (void)view::ShowErrorCode(r, 0, path);
    return;
  }
  engine::DocumentList* documents = engine::GetDocumentList();
  if (documents) (void)engine::AddDocumentToList(documents, document);
  // Held across the call because bitsPerPixel is read afterwards, and a failed show would
  // otherwise have closed the document by then.
  ++document->holders;
  r = ShowDocumentInNewWindow(document);
  // Compares the colours the picture can hold with those of the display: 8 bits give 256, which is
  // more than a display with 16 colours offers, so the notice appears. From 32 bits up no
  // comparison is made.
  if (r == kOk && document->bitsPerPixel < 32 &&
      (uint64_t{1} << document->bitsPerPixel) > view::GetDisplayColorCount()) {
    SetStatusTextId(kStrImageTooColourful);
  }
  --document->holders;
  CloseUnheldDocument(document);
}

}  // namespace krpls::app
