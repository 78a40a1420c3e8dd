// The layout of an image window after a size change: the window, the view's device
// rectangle, its visible window and the scroll bars are made to agree again, and the
// frame is asked to draw what became visible.
#include <algorithm>
#include <cmath>

#include "app/frame.h"
#include "app/image_window.h"
#include "core/rounding.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {

using namespace platform;
using view::ImageWindowRecord;
using view::View;

namespace {


// A view without a document counts as raster, so callers may test this before touching
// v->document.
bool IsRaster(const View* v) {
  return !v->document || v->document->kind == engine::kDocumentRaster;
}

void MoveTo(View* v, const RECT& w) {
  (void)view::MoveViewWindow(v, w.left, w.top, Width(w), Height(w), true);
}

RECT MdiClientArea() {
  RECT m{};
  GetClientRect(view::Frame().mdiClientWindow, &m);
  return m;
}

// With flag 0 the view's flags stay as they are; Scale uses that after clearing both bar bits
// itself.
void HideBar(View* v, int bar, uint16_t flag) {
  v->flags[0] &= static_cast<uint16_t>(~flag);
  SetScrollRange(v->windowHandle, bar, 0, 0, false);
  ShowScrollBar(v->windowHandle, bar, false);
}

// The picture's extent: the page of a raster document, the header of a vector one.
struct Extent {
  double x0, y0, w, h;
  double right() const { return x0 + w; }
  double bottom() const { return y0 + h; }
};

// A vector view that has no header yet falls back to the page, as a raster one does.
Extent ImageExtent(const View* v) {
  if (!IsRaster(v) && v->destination) {
    const engine::ImageHeader* h = v->destination;
    return {double(h->originX), double(h->originY), double(h->width), double(h->height)};
  }
  return {double(v->pageX), double(v->pageY), double(v->pageWidth), double(v->pageHeight)};
}

// Run leaves through here on every path, because an MDI child must pass WM_SIZE on to
// DefMDIChildProc. Callers hand over code_, which no longer carries the request bits.
LRESULT Done(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  return DefMDIChildProc(hwnd, WM_SIZE, wParam, lParam);
}

// Lives on the stack for one WM_SIZE. Run measures the new rectangles and picks one of the ways to
// lay out; each way settles the visible window first, then moves the window, reads back what it
// got and posts the selection to the frame.
class Layout {
 public:
  Layout(HWND hwnd, ImageWindowRecord* record, WPARAM wParam, LPARAM lParam)
      : hwnd_(hwnd), record_(record), v_(record->view), wParam_(wParam), lParam_(lParam) {}
  LRESULT Run();

 private:
  void Scale();
  bool PageInWidth();  // false when nothing changed
  void PlainResize();
  void CommonEnd();
  void Title();
  void PostShown(uint32_t message) { (void)PostViewRectangle(message, v_, v_->selection); }

  HWND hwnd_;
  ImageWindowRecord* record_;
  View* v_;
  WPARAM wParam_;
  LPARAM lParam_;
  WPARAM code_ = SIZE_RESTORED;
  // K_ is the client rectangle and W_ the window rectangle being worked out. W0_ and D0_ are the
  // view's window and device rectangles from before this change, and P_ is the picture's extent.
  RECT K_{};
  RECT W_{};
  RECT W0_{};
  RECT D0_{};
  Extent P_{};
  bool moved_ = false;
  bool arranged_ = false;
};

LRESULT Layout::Run() {
  View* v = v_;
  if (v->powerOfTwoZoom) v->flags[1] |= view::kViewHighSnapStatus;
  // The request bits lie above 0x0FFF: 0x8002 leaves 2, SIZE_MAXIMIZED, while the tests further
  // down read the full wParam_.
  code_ = wParam_ & 0x0FFF;
  // Moves the layout or the executor make only record the new rectangles.
  if (record_->selfSizing || !v->drawing ||
      (code_ == SIZE_MINIMIZED && (v->flags[0] & view::kViewMinimised))) {
    // A MoveTo in this class can bring a nested WM_SIZE back here before it returns. selfSizing
    // sends it into this branch, so the layout does not start over inside itself.
    view::GetViewClientRect(v, &v->device);
    view::GetViewWindowRect(v, &v->window);
    ValidateRect(hwnd_, nullptr);
    return Done(hwnd_, code_, lParam_);
  }
  const bool raster = IsRaster(v);
  const bool scale = (wParam_ & kSizeFitOnce) || v->scaleToWindow;
  const bool oneToOne = (wParam_ & kSizeOneToOne) && raster;
  const bool widthFit = (wParam_ & kSizePageInWidth) && raster;
  record_->ignoreNextClick = 0;
  // Copied before the first move, since a nested run overwrites v->window and v->device and the
  // old size would be lost to the comparisons below.
  W0_ = v->window;
  D0_ = v->device;
  if (oneToOne) {
    v->flags[1] |= view::kViewHighTitle100;
    const RECT m = MdiClientArea();
    const int fw = Width(W0_) - Width(D0_);
    const int fh = Height(W0_) - Height(D0_);
    const int32_t pageW = v->document ? v->document->width : v->pageWidth;
    const int32_t pageH = v->document ? v->document->height : v->pageHeight;
    // The client takes the page's size, cut to what the MDI client leaves after the frame. With
    // 1000 across and a frame of 16, a page of 800 gives 800 and a page of 2000 gives 984.
    K_ = {0, 0, std::min<int32_t>(Width(m) - fw, pageW), std::min<int32_t>(Height(m) - fh, pageH)};
    W_ = {m.left, m.top, m.left + fw + Width(K_), m.top + fh + Height(K_)};
  } else {
    view::GetViewClientRect(v, &K_);
    view::GetViewWindowRect(v, &W_);
    if (Height(K_) == 0) {
      // Only the caption shows: the window is made a little higher at once.
      W_.bottom += 10;
      K_.bottom += 10;
      record_->selfSizing = 1;
      MoveTo(v, W_);
      record_->selfSizing = 0;
      moved_ = true;
    }
  }
  // Kept so that PlainResize can put the window back at this corner after shrinking it.
  if (code_ == SIZE_MAXIMIZED) record_->maximisedRect = W_;
  if (v->flags[0] & view::kViewMinimised) {
    // Restored from the thumbnail: everything is drawn again.
    DeleteThumbnail(record_);
    record_->clientRect = K_;
    v->device = K_;
    v->selection = K_;
    v->flags[0] &= static_cast<uint16_t>(~view::kViewMinimised);
    if (!raster) v->flags[0] |= view::kViewWindowMark;
    PostShown(kMsgRedrawView);
    return Done(hwnd_, code_, lParam_);
  }
  // A width of 50 with no strip counts as minimised, 51 does not. One-to-one is exempt because its
  // width comes from the page: a 20 pixel page in a 16 pixel frame makes 36 and is still a normal
  // window.
  if (v->backgroundStrip + Width(W_) <= 50 && !oneToOne) {
    // This is how minimising shows.
    v->flags[0] |= view::kViewMinimised;
    v->device = K_;
    InvalidateRect(hwnd_, nullptr, true);
    return Done(hwnd_, code_, lParam_);
  }
  P_ = ImageExtent(v);
  if (oneToOne) {
    // K_ is no larger than the page here, so the visible width equals the client width and one
    // image unit falls on one pixel.
    v->visible = {P_.x0, P_.y0, std::min<double>(P_.w, Width(K_)),
                  std::min<double>(P_.h, Height(K_))};
  }
  view::AppState* app = view::GetAppState();
  const int16_t tiles = app ? app->tileCount : 0;
  const bool topLeftMoved = W_.left != W0_.left || W_.top != W0_.top;
  const bool bottomRightMoved = W_.right != W0_.right || W_.bottom != W0_.bottom;
  // A new tile count, or both corners moving at once, is taken as an arrangement. Dragging just
  // the left edge changes the top left corner alone and is not.
  arranged_ = record_->tileCountSeen != tiles || (topLeftMoved && bottomRightMoved);
  if (arranged_) {
    record_->tileCountSeen = tiles;
    record_->arrangedRect = W_;
  }
  if (scale) {
    Scale();
    Title();
    return Done(hwnd_, code_, lParam_);
  }
  if (oneToOne) {
    record_->selfSizing = 1;
    // The window is moved twice because the scroll bar update gets W_ by pointer and may adjust
    // it; the second move applies the result.
    MoveTo(v, W_);
    (void)view::UpdateViewScrollBars(v, &W_, 1);
    MoveTo(v, W_);
    record_->selfSizing = 0;
  } else if (widthFit) {
    if (!PageInWidth()) return Done(hwnd_, code_, lParam_);
  } else {
    PlainResize();
  }
  CommonEnd();
  Title();
  return Done(hwnd_, code_, lParam_);
}

// The whole picture refitted into the room, keeping its shape, with no bars.
void Layout::Scale() {
  View* v = v_;
  v->visible = {P_.x0, P_.y0, P_.w, P_.h};
  record_->selfSizing = 1;
  v->flags[0] &= static_cast<uint16_t>(~(view::kViewHorzBar | view::kViewVertBar));
  HideBar(v, SB_HORZ, 0);
  HideBar(v, SB_VERT, 0);
  MoveTo(v, W_);
  ShowScrollBar(hwnd_, SB_BOTH, false);
  view::GetViewWindowRect(v, &W_);
  view::GetViewClientRect(v, &K_);
  // Measured after the bars are gone, otherwise their room would be counted as frame.
  const int fw = Width(W_) - Width(K_);
  const int fh = Height(W_) - Height(K_);
  RECT room = arranged_ ? K_ : MdiClientArea();
  room.right -= fw;
  room.bottom -= fh;
  const RECT image{0, 0, static_cast<int32_t>(P_.w), static_cast<int32_t>(P_.h)};
  K_ = view::FitRectKeepAspect(K_, image, room, true);
  // The snapped zoom replaces the fitted one, and both sides are computed again from the page: at
  // 0.5 a page of 333 x 200 becomes 167 x 100.
  if (v->powerOfTwoZoom && v->pageWidth > 0) {
    const double z = view::SnapZoomToStep(double(Width(K_)) / v->pageWidth);
    K_.right = K_.left + core::RoundToInt32(core::RoundHalfAwayFromZero(v->pageWidth * z));
    K_.bottom = K_.top + core::RoundToInt32(core::RoundHalfAwayFromZero(v->pageHeight * z));
  }
  W_.right = W_.left + Width(K_) + fw;
  W_.bottom = W_.top + Height(K_) + fh;
  MoveTo(v, W_);
  view::GetViewWindowRect(v, &v->window);
  view::GetViewClientRect(v, &record_->clientRect);
  if (Width(K_) < D0_.right && v->window.right < record_->clientRect.right) {
    v->backgroundStrip = static_cast<int16_t>(D0_.right - Width(K_));
  }
  view::SetViewScrollPositions(v, true);
  K_ = record_->clientRect;
  v->selection = K_;
  v->device = K_;
  // Cleared only after the last move and scroll bar change, so that any WM_SIZE they cause is
  // merely recorded.
  record_->selfSizing = 0;
  PostShown(IsRaster(v) ? kMsgScrollView : kMsgRedrawView);
}

// The page's width fills the room; a page higher than the room keeps a vertical bar.
bool Layout::PageInWidth() {
  using core::RoundHalfAwayFromZero;
  View* v = v_;
  view::VisibleWindow& vis = v->visible;
  record_->selfSizing = 1;
  vis.w = P_.w;
  vis.x0 = P_.x0;
  vis.y0 = P_.y0;
  // The frame allowances stand for the frame the layer draws; the bars' room is not
  // part of it.
  int fw = 0;
  int fh = 0;
  view::GetViewFrameSize(v, &fw, &fh);
  const RECT m = MdiClientArea();
  int aw = Width(m) - fw;
  int ah = Height(m) - fh;
  // A client with no room left (or none after the bar) has nothing to fit the page to.
  if (P_.w < aw || P_.w <= 0 || aw <= view::ScrollBarRoom(SB_VERT)) {
    // Leaving with selfSizing set would make every later WM_SIZE only record its rectangles. A
    // page narrower than the room is refused here too: it is not enlarged.
    record_->selfSizing = 0;
    return false;
  }
  // Pixels per image unit: a room of 1000 and a page of 2000 x 3000 give 0.5 and a height of 1500.
  // A room at least that high shows the whole page; a lower one needs the bar.
  double z = aw / P_.w;
  if (v->powerOfTwoZoom) z = view::SnapZoomToStep(z);
  const int pageHigh = core::RoundToInt32(RoundHalfAwayFromZero(P_.h * z));
  if (ah >= pageHigh) {
    ah = pageHigh;
    vis.h = P_.h;
    HideBar(v, SB_VERT, view::kViewVertBar);
  } else {
    // The bar's room moves from the client to the frame, so the window's total width stays the
    // same. With a bar of 16 the client has 984 for 2000 units, and a height of 700 then shows
    // about 1423 of them.
    const int bar = view::ScrollBarRoom(SB_VERT);
    aw -= bar;
    fw += bar;
    vis.h = ah / (aw / P_.w);
  }
  HideBar(v, SB_HORZ, view::kViewHorzBar);
  view::GetViewWindowRect(v, &W_);
  W_.right = W_.left + aw + fw;
  W_.bottom = W_.top + ah + fh;
  MoveTo(v, W_);
  (void)view::UpdateViewScrollBars(v, &W_, 0);
  view::GetViewWindowRect(v, &W_);
  MoveTo(v, W_);
  view::GetViewWindowRect(v, &v->window);
  view::GetViewClientRect(v, &record_->clientRect);
  // The same scale down as across, over the client area the window really got.
  if (vis.h != P_.h && Width(record_->clientRect) > 0) {
    // vis.h differs from the page height only when the bar was needed. A client of 980 x 700 over
    // a page width of 2000 gives about 1429.
    vis.h = Height(record_->clientRect) * P_.w / Width(record_->clientRect);
  }
  view::SetViewScrollPositions(v, true);
  v->selection = record_->clientRect;
  v->device = record_->clientRect;
  record_->selfSizing = 0;
  PostShown(kMsgScrollView);
  return true;
}

// A resize by the user keeps the zoom; the window never grows past the picture's end.
void Layout::PlainResize() {
  View* v = v_;
  view::VisibleWindow& vis = v->visible;
  // At least 1, because the scale factors below divide by the old size.
  const int d0w = std::max(Width(D0_), 1);
  const int d0h = std::max(Height(D0_), 1);
  // An arranged window counts as not shifted, so it keeps the picture's visible start.
  const POINT d = arranged_ ? POINT{0, 0} : POINT{W_.left - W0_.left, W_.top - W0_.top};
  const bool originChanged = d.x != 0 || d.y != 0;
  // The window layer keeps a moved window's pixels where they were in the window, not
  // on the screen: a moved edge needs the picture drawn again.
  moved_ = moved_ || originChanged;
  const int fw = Width(W_) - Width(K_);
  const int fh = Height(W_) - Height(K_);
  if (originChanged) {
    double ix = 0;
    double iy = 0;
    // The new corner, taken as a point of the old client area, tells which image point now lies
    // there. At 2 pixels per unit, a left edge dragged 50 pixels out moves the start from 100 to
    // 75 and widens the visible part by 25, so the right end stays put.
    view::DeviceToImage(v, static_cast<int16_t>(d.x), static_cast<int16_t>(d.y), &ix, &iy);
    const double oldX = vis.x0;
    const double oldY = vis.y0;
    if (P_.x0 <= ix) {
      vis.x0 = ix;
      vis.w += oldX - ix;
    } else {
      // The left edge would pass the picture's start: it is pushed back there.
      int16_t shift = 0;
      // The overshoot turned into pixels by mapping a point that far right of the old start. With
      // the picture starting at 0, the old start at 10 and ix at -15, the point is 25, which at 2
      // pixels per unit gives 30.
      view::ImageToDevice(v, P_.x0 - ix + oldX, vis.y0, &shift, nullptr);
      W_.left += shift;
      K_.left += shift;
      vis.x0 = P_.x0;
      vis.w += oldX - P_.x0;
    }
    if (P_.y0 <= iy) {
      vis.y0 = iy;
      vis.h += oldY - iy;
    } else {
      int16_t shift = 0;
      view::ImageToDevice(v, vis.x0, P_.y0 - iy + oldY, nullptr, &shift);
      W_.top += shift;
      K_.top += shift;
      vis.y0 = P_.y0;
      vis.h += oldY - P_.y0;
    }
  }
  // The visible part grows in step with the client: 400 to 600 pixels turns 200 units into 300. A
  // shifted corner together with a moved right or bottom edge is an arrangement, so after the
  // shift above both factors are 1 and nothing is counted twice.
  const double sx = W_.right != W0_.right ? double(Width(K_)) / d0w : 1.0;
  const double sy = W_.bottom != W0_.bottom ? double(Height(K_)) / d0h : 1.0;
  const double w1 = vis.w * sx;
  const double h1 = vis.h * sy;
  bool clamped = false;
  if (vis.x0 + w1 > P_.right()) {
    vis.w = P_.right() - vis.x0;
    clamped = true;
  } else {
    vis.w = w1;
  }
  if (vis.y0 + h1 > P_.bottom()) {
    vis.h = P_.bottom() - vis.y0;
    clamped = true;
  } else {
    vis.h = h1;
  }
  if (clamped || originChanged) {
    // The window shrinks back to the picture.
    const int kw = Width(K_);
    const int kh = Height(K_);
    // The client shrinks by the share of the picture that was cut off: 600 pixels meant for 300
    // units, with 250 left, become 500, so grow is -100. Without a cut it is 0.
    const int grow = w1 > 0 ? static_cast<int>(std::trunc(kw * vis.w / w1 + 0.5)) - kw : 0;
    const int growH = h1 > 0 ? static_cast<int>(std::trunc(kh * vis.h / h1 + 0.5)) - kh : 0;
    K_.right += grow;
    K_.bottom += growH;
    if (arranged_) {
      W_.left = record_->arrangedRect.left;
      W_.top = record_->arrangedRect.top;
    } else if (code_ == SIZE_MAXIMIZED) {
      W_.left = record_->maximisedRect.left;
      W_.top = record_->maximisedRect.top;
    }
    W_.right = W_.left + Width(K_) + fw;
    W_.bottom = W_.top + Height(K_) + fh;
    record_->selfSizing = 1;
    MoveTo(v, W_);
    (void)view::UpdateViewScrollBars(v, &W_, 1);
    MoveTo(v, W_);
    record_->selfSizing = 0;
    view::GetViewClientRect(v, &K_);
    view::GetViewWindowRect(v, &v->window);
  } else {
    record_->selfSizing = 1;
    (void)view::UpdateViewScrollBars(v, &W_, 1);
    MoveTo(v, W_);
    record_->selfSizing = 0;
  }
}

void Layout::CommonEnd() {
  using core::RoundHalfAwayFromZero;
  View* v = v_;
  view::VisibleWindow& vis = v->visible;
  // Halves go away from zero, so 2.5 becomes 3. This comes before the scroll positions are set, so
  // that they follow the rounded window.
  vis = {RoundHalfAwayFromZero(vis.x0), RoundHalfAwayFromZero(vis.y0), RoundHalfAwayFromZero(vis.w),
         RoundHalfAwayFromZero(vis.h)};
  view::GetViewWindowRect(v, &v->window);
  view::GetViewClientRect(v, &record_->clientRect);
  view::SetViewScrollPositions(v, true);
  // Set before PostShown, which sends the selection as the area to draw.
  v->selection = record_->clientRect;
  v->device = record_->clientRect;
  bool posted = false;
  // Only a moved or grown window needs new picture content; a smaller one already has its pixels,
  // unless it was maximised.
  if (moved_ || Width(v->device) > Width(D0_) || Height(v->device) > Height(D0_)) {
    PostShown(IsRaster(v) ? kMsgScrollView : kMsgRedrawView);
    posted = true;
  } else if (code_ == SIZE_MAXIMIZED) {
    PostShown(kMsgRedrawView);
    posted = true;
  } else if (v->active) {
    ValidateRect(hwnd_, nullptr);
  } else {
    InvalidateRect(hwnd_, nullptr, false);
  }
  if (arranged_ && !posted) InvalidateRect(hwnd_, nullptr, false);
  // The client ended up exactly as it was before, so the resize had no effect and the status line
  // says so.
  if (record_->clientRect == D0_) SetStatusTextId(kStrCannotEnlargeWindow);
}

// titleReplaced remembers that the path stands in the caption, so the view's title is written back
// once and not at each layout.
void Layout::Title() {
  View* v = v_;
  const char* path = v->document && v->document->path ? v->document->path : "";
  if (code_ == SIZE_MINIMIZED) {
    SetWindowText(hwnd_, path);
    record_->titleReplaced = 1;
  } else if (record_->titleReplaced) {
    // The view's own title, with its zoom, comes back.
    SetWindowText(hwnd_, v->title ? v->title : path);
    record_->titleReplaced = 0;
  }
}

}  // namespace

LRESULT LayOutImageWindow(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  ImageWindowRecord* record = view::GetImageWindowRecord(hwnd);
  // Both are checked before Layout is built, as its constructor reads record->view. The request
  // bits are masked off here because this path does not go through Run.
  if (!record || !record->view) return DefMDIChildProc(hwnd, WM_SIZE, wParam & 0x0FFF, lParam);
  Layout layout(hwnd, record, wParam, lParam);
  return layout.Run();
}

}  // namespace krpls::app
