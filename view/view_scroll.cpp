// The view geometry applied to a View: its page bounds, the clamp of its visible window
// and its scroll bars; and the view entries of HostServices.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/stage_list.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::view {

using platform::RECT;

namespace {


// The MDI client's client rectangle; the screen when there is no frame.
RECT ClientArea(const View* view) {
  // Callers compare only this rectangle's width and height with a window's, so its different
  // origin does not matter.
  RECT m = view->screen;
  if (Frame().mdiClientWindow != platform::kNoWindow) platform::GetClientRect(Frame().mdiClientWindow, &m);
  return m;
}

// One scroll direction of a view, copied out so that the horizontal and vertical bars share the
// same code. origin and extent are the visible window in page units, and low and high are the
// device edges that serve as the scroll range. It is a snapshot: after the window moves or the
// visible window changes, it must be taken again.
struct Axis {
  int bar;
  uint16_t flag;
  double origin;
  double extent;
  int32_t pageOrigin;
  int32_t pageSize;
  int32_t low;
  int32_t high;
};

Axis AxisOf(const View* view, int bar) {
  const PageBounds page = ViewPageBounds(view);
  if (bar == platform::SB_HORZ)
    return {bar, kViewHorzBar, view->visible.x0, view->visible.w, page.px, page.pW,
            view->device.left, view->device.right};
  return {bar, kViewVertBar, view->visible.y0, view->visible.h, page.py, page.pH,
          view->device.top, view->device.bottom};
}

// True when page lies before or beyond the visible window. The comparison is strict: a window of 0
// to 1000 on a page of 0 to 1000 does not stick out, one of 0 to 900 does. The sum is made in
// double, so a page near the int32 limit cannot overflow it.
bool SticksOut(const Axis& a) {
  return a.origin > a.pageOrigin || double(a.pageOrigin) + a.pageSize > a.origin + a.extent;
}

}  // namespace

// A vector view that has a destination is bounded by that header, the one SizeViewToImage writes
// the turned size into. Other views, including a vector view without a destination, use their own
// page fields.
PageBounds ViewPageBounds(const View* view) {
  if (view->document && view->document->kind == engine::kDocumentVector && view->destination) {
    const engine::ImageHeader* h = view->destination;
    return {h->originX, h->originY, h->width, h->height};
  }
  return {view->pageX, view->pageY, view->pageWidth, view->pageHeight};
}

void GetViewImageRectInt(const View* view, RECT* rect) {
  *rect = RoundedWindowRect(view->visible);
}

void ClampVisibleWindow(View* view, RECT* rect) {
  ClampWindowToPage(ViewPageBounds(view), view->visible, rect);
}

// Works in passes: plan the window rectangle for the bars that come or go, move the window and set
// the flags, show the flagged bars with their ranges, then optionally rescale the visible window
// and place the thumbs. The caller's rectangle is changed in place. Returns 1 when the rectangle
// was changed, 0 otherwise and for a window of 50 pixels or less in width.
int UpdateViewScrollBars(View* view, RECT* windowRect, int rescale) {
  using namespace platform;
  RECT& W = *windowRect;
  if (Width(W) <= 50) return 0;
  RECT c0{};
  // Measured before any bar changes, as the reference for the rescaling at the end.
  GetViewClientRect(view, &c0);
  const RECT m = ClientArea(view);
  bool changed = false;
  // This pass only plans. A horizontal bar takes height and so moves the bottom edge, a vertical
  // one moves the right edge. The flags keep their old state until the window has moved.
  for (int bar : {SB_HORZ, SB_VERT}) {
    const Axis a = AxisOf(view, bar);
    const bool horizontal = bar == SB_HORZ;
    const int room = GetSystemMetrics(horizontal ? SM_CYHSCROLL : SM_CXVSCROLL);
    int32_t& edge = horizontal ? W.bottom : W.right;
    // The extent test rules out a window that already covers more than the page but is shifted:
    // origin 50 and extent 1200 on a page of 0 to 1000 sticks out by its origin, yet needs no bar.
    const bool stick = SticksOut(a) && a.extent < a.pageSize;
    const bool shown = view->flags[0] & a.flag;
    bool added = false;
    if (stick && !shown) {
      edge += room - 1;
      changed = added = true;
    } else if (!stick && shown) {
      // A window never loses more than it has.
      edge = std::max(edge - (room - 1), (horizontal ? W.top : W.left) + 1);
      ShowScrollBar(view->windowHandle, bar, false);
      changed = true;
    }
    const int excess = horizontal ? Height(W) - Height(m) : Width(W) - Width(m);
    // A bar that was not shown before may push the window slightly past the MDI client, and an
    // overhang smaller than the bar is cut off again. With a client height of 600, a window of 590
    // and a room of 17, the window grows to 606 and loses 6. A larger overhang is left as it is.
    if ((added || !shown) && excess > 0 && excess < room) {
      edge -= excess;
      changed = true;
    }
  }
  if (changed) {
    // The move comes before the flags and ranges because it can change the device rectangle, from
    // which AxisOf reads the range.
    MoveViewWindow(view, W.left, W.top, Width(W), Height(W), false);
    for (int bar : {SB_HORZ, SB_VERT}) {
      const Axis a = AxisOf(view, bar);
      const bool stick = SticksOut(a);
      if (stick && !(view->flags[0] & a.flag)) {
        view->flags[0] |= a.flag;
        SetScrollRange(view->windowHandle, bar, a.low, a.high, false);
      } else if (!stick && (view->flags[0] & a.flag)) {
        view->flags[0] &= static_cast<uint16_t>(~a.flag);
        SetScrollRange(view->windowHandle, bar, 0, 0, false);
        ShowScrollBar(view->windowHandle, bar, false);
      }
    }
  }
  // Runs even when nothing changed, so bars flagged earlier also get the current device edges as
  // their range.
  for (int bar : {SB_VERT, SB_HORZ}) {
    const Axis a = AxisOf(view, bar);
    if (!(view->flags[0] & a.flag)) continue;
    ShowScrollBar(view->windowHandle, bar, true);
    SetScrollRange(view->windowHandle, bar, a.low, a.high, true);
  }
  // Showing or hiding a bar changes the client area, so the visible extent is scaled from the old
  // client size to the new one. Both axes are handled separately, and one whose client size stayed
  // the same is left alone.
  if (rescale) {
    RECT c1{};
    GetViewClientRect(view, &c1);
    for (int bar : {SB_HORZ, SB_VERT}) {
      const bool horizontal = bar == SB_HORZ;
      const int before = horizontal ? Width(c0) : Height(c0);
      const int after = horizontal ? Width(c1) : Height(c1);
      // An empty client area before gives nothing to scale by.
      if (before == after || before == 0) continue;
      double& extent = horizontal ? view->visible.w : view->visible.h;
      extent = RescaleExtent(extent, before, after);
      const Axis a = AxisOf(view, bar);
      if (!(view->flags[0] & a.flag)) {
        view->flags[0] |= a.flag;
        SetScrollRange(view->windowHandle, bar, a.low, a.high, false);
      }
    }
  }
  // The thumbs come last: their position depends on the rescaled extent, and Windows limits a
  // thumb position to the range already set.
  SetViewScrollPositions(view, true);
  return changed ? 1 : 0;
}

// Maps the visible window's place on the page into the range of device edges. Bars whose flag is
// not set are skipped, so the flags must be up to date before the call.
void SetViewScrollPositions(View* view, bool redraw) {
  if (Width(view->device) <= 50) return;
  for (int bar : {platform::SB_HORZ, platform::SB_VERT}) {
    const Axis a = AxisOf(view, bar);
    if (!(view->flags[0] & a.flag)) continue;
    const int32_t pos = ScrollThumbPosition(a.origin, a.extent, a.pageOrigin, a.pageSize, a.low, a.high);
    platform::SetScrollPos(view->windowHandle, bar, pos, redraw);
  }
}

// Adds a bar where the window falls short of the MDI client by less than the bar's thickness. It
// looks at the gap alone, not at whether the page sticks out, and leaves the window's size alone.
// Returns 1 when at least one bar was added.
int AddScrollBarsIfNeeded(View* view, const RECT& windowRect) {
  using namespace platform;
  if (Width(windowRect) <= 50) return 0;
  const RECT m = ClientArea(view);
  bool added = false;
  for (int bar : {SB_HORZ, SB_VERT}) {
    const Axis a = AxisOf(view, bar);
    if (view->flags[0] & a.flag) continue;
    const bool horizontal = bar == SB_HORZ;
    const int room = GetSystemMetrics(horizontal ? SM_CYHSCROLL : SM_CXVSCROLL);
    const int shortBy = horizontal ? Height(m) - Height(windowRect) : Width(m) - Width(windowRect);
    // With a client height of 600 and a room of 17, a window of 590 is short by 10 and gets the
    // horizontal bar. One of 583 is short by exactly 17 and does not, nor does one taller than the
    // client.
    if (shortBy < 0 || shortBy >= room) continue;
    view->flags[0] |= a.flag;
    ShowScrollBar(view->windowHandle, bar, true);
    SetScrollRange(view->windowHandle, bar, a.low, a.high, true);
    added = true;
  }
  return added ? 1 : 0;
}

// --- HostServices ---

namespace {

// Returns the first match in list order when several views show the document. A null document or a
// null list ends the loop at once and gives null.
View* FindViewOfDocument(const engine::Document* document) {
  const ViewList* list = GetViewList();
  for (int i = 0; list && document && i < list->count; ++i) {
    if (list->order[i] && list->order[i]->document == document) return list->order[i];
  }
  return nullptr;
}

// An active printer or full-screen view counts as no active document here.
engine::Document* ActiveViewDocument() {
  View* view = GetActiveView();
  return view && view->kind == kViewWindow ? view->document : nullptr;
}

engine::StageList* StageListOfView(View* view) {
  return view ? view->stageList : nullptr;
}

void SourceGeometryOfView(View* view, engine::ImageHeader* header) {
  if (!view || !header) return;
  const ViewSourceGeometry& g = view->source;
  header->originX = g.originX;
  header->originY = g.originY;
  header->width = g.width;
  header->height = g.height;
  header->rotationCentreX = g.centreX;
  header->rotationCentreY = g.centreY;
  // The float fields are written only when the header says it carries them; otherwise its own
  // values stay.
  if (header->flags & engine::kHeaderFloatGeometry) {
    header->floatRotationCentre = g.floatCentre;
    header->floatOrigin = g.floatOrigin;
    header->floatExtent = g.floatExtent;
  }
}

// Unlike SourceGeometryOfView, this gives the page as laid out in the view, leaves the rotation
// centre alone and writes the float origin and extent whatever the header's flags are.
void DisplayedExtentOfView(View* view, engine::ImageHeader* header) {
  if (!view || !header) return;
  header->originX = view->pageX;
  header->originY = view->pageY;
  header->width = view->pageWidth;
  header->height = view->pageHeight;
  header->floatOrigin = view->source.floatOrigin;
  header->floatExtent = view->source.floatExtent;
}

int ViewProcessed(const View* view) {
  return TestViewFlags(view, kViewProcessed, 0);
}

// A vector view scrolls by its visible window, a raster view by the corner of its device
// rectangle. A null view gives 0, 0, and either output pointer may be null.
void ScrollOriginOfView(const View* view, int32_t* x, int32_t* y) {
  int32_t ox = 0;
  int32_t oy = 0;
  if (view && view->document && view->document->kind == engine::kDocumentVector) {
    ox = RoundToInt32(view->visible.x0);
    oy = RoundToInt32(view->visible.y0);
  } else if (view) {
    ox = view->device.left;
    oy = view->device.top;
  }
  if (x) *x = ox;
  if (y) *y = oy;
}

// One undo step of a merged undo; the image window's mark stays as it was.
void UndoOneStep(View* view) {
  if (!view) return;
  // Must be read before the restore. Afterwards this single bit is put back, and the other flags
  // stay as the restore left them.
  const uint16_t mark = view->flags[0] & kViewWindowMark;
  RestoreViewUndoState(view, PrevUndoSlot(view));
  view->flags[0] = static_cast<uint16_t>((view->flags[0] & ~kViewWindowMark) | mark);
}

int CancelRequested() {
  const AppState* app = GetAppState();
  return app && app->cancelRequested ? 1 : 0;
}

// A run for a printer view prints; one without a view (an export) does not.
int StatusViewPrints(const engine::ConversionStatus* status) {
  // The status carries its view as another type, so the cast holds only as long as whoever fills
  // the status stores a View there.
  const auto* view = status ? reinterpret_cast<const View*>(status->view) : nullptr;
  return view && view->kind == kViewPrinter ? 1 : 0;
}

}  // namespace

// Hands the engine its way into the views as function pointers. The functions are local to this
// namespace, so a new service needs both a function above and an entry here.
void FillViewHostServices(engine::HostServices& host) {
  host.viewIsPrinting = StatusViewPrints;
  host.cancelRequested = CancelRequested;
  host.viewProcessed = ViewProcessed;
  host.viewScrollOrigin = ScrollOriginOfView;
  host.undoViewStep = UndoOneStep;
  host.findViewOfDocument = FindViewOfDocument;
  host.activeViewDocument = ActiveViewDocument;
  host.viewStageList = StageListOfView;
  host.viewSourceGeometry = SourceGeometryOfView;
  host.viewDisplayedExtent = DisplayedExtentOfView;
}

}  // namespace krpls::view

// --- Re-laying out a view for a rotation ---

namespace krpls::view {

namespace {

// The bounds of a turned box, with y measured upward as TurnedSpan turns it.
struct Span {
  double minX;
  double maxX;
  double minY;
  double maxY;
};

// The turned corners of a w x h box at x, y (y measured downward, so negated).
Span TurnedSpan(double s, double c, double x, double y, double w, double h) {
  // The ends start inverted, so the first corner replaces all four. A 100 x 50 box at the origin
  // turned by 90 degrees spans 50 by 100.
  Span span{1e300, -1e300, 1e300, -1e300};
  const double xs[4] = {x, x + w, x + w, x};
  const double ys[4] = {-y, -y, -(y + h), -(y + h)};
  for (int i = 0; i < 4; ++i) {
    double px = xs[i];
    double py = ys[i];
    RotatePointSinCos(s, c, px, py);
    span.minX = std::min(span.minX, px);
    span.maxX = std::max(span.maxX, px);
    span.minY = std::min(span.minY, py);
    span.maxY = std::max(span.maxY, py);
  }
  return span;
}

// The vector source turned from its unturned extent about its centre, as a conversion
// turns it: the pipeline scales this extent onto the turned page.
void TurnVectorSource(View* view, engine::ImageHeader* header, double angle) {
  // Starting from the unturned extent keeps turns from adding up: 30 degrees followed by 45 gives
  // 45, not 75. If no unturned extent was kept, the header is turned as it stands.
  const ViewSourceGeometry& u = view->unturned;
  if (u.width > 0 && u.height > 0) {
    header->originX = u.originX;
    header->originY = u.originY;
    header->width = u.width;
    header->height = u.height;
    header->floatOrigin = u.floatOrigin;
    header->floatExtent = u.floatExtent;
  }
  if (angle != 0) engine::RotateVectorSource(header, angle);
  TakeVectorSourceExtent(view, header);
}

// Fitted means the size stage and the view area have equal width and height; their positions do
// not count. A view lacking either stage is not fitted.
bool IsFitted(const View* view) {
  const engine::StageItem* size = engine::FindStageItemByKind(view->stageList, engine::kStageSize);
  const engine::StageItem* area = engine::FindStageItemByKind(view->stageList, engine::kStageViewArea);
  if (!size || !area) return false;
  return size->rect.right - size->rect.left == area->rect.right - area->rect.left &&
         size->rect.bottom - size->rect.top == area->rect.bottom - area->rect.top;
}

}  // namespace

void TakeVectorSourceExtent(View* view, const engine::ImageHeader* src) {
  view->pageX = src->originX;
  view->pageY = src->originY;
  view->pageWidth = src->width;
  view->pageHeight = src->height;
  view->source.centreX = src->rotationCentreX;
  view->source.centreY = src->rotationCentreY;
  view->source.floatCentre = src->floatRotationCentre;
  view->source.floatExtent = src->floatExtent;
}

// Turns a box with the page, or back with the opposite sine, and returns the upright box around
// the result. On a 100 x 50 page at 0, 0 turned by 90 degrees, the box 0, 0, 10 x 20 becomes 0,
// 90, 20 x 10. At slanted angles a turn there and back gives a larger box than the first. The undo
// base must hold the unturned page.
VisibleWindow TurnPageBox(const View* view, double angle, const VisibleWindow& box, bool back) {
  const RECT page = RoundedWindowRect(view->undo->base.visible);
  const double a = angle * kRadiansPerDegree;
  const double s = std::sin(a);
  const double c = std::cos(a);
  // The pipeline turns the page counter-clockwise as it is seen.
  const Span span = TurnedSpan(-s, c, 0, 0, Width(page), Height(page));
  Span out{1e300, -1e300, 1e300, -1e300};
  const double xs[4] = {box.x0, box.x0 + box.w, box.x0 + box.w, box.x0};
  const double ys[4] = {box.y0, box.y0, box.y0 + box.h, box.y0 + box.h};
  for (int i = 0; i < 4; ++i) {
    double x = xs[i] - page.left;
    double y = ys[i] - page.top;
    // Turned upward (y negated) as the page is, then measured down from the turned
    // page's top left; back the other way.
    if (!back) {
      double px = x, py = -y;
      RotatePointSinCos(-s, c, px, py);
      x = px - span.minX;
      y = span.maxY - py;
    } else {
      double px = x + span.minX, py = span.maxY - y;
      RotatePointSinCos(s, c, px, py);
      x = px;
      y = -py;
    }
    out.minX = std::min(out.minX, x + page.left);
    out.maxX = std::max(out.maxX, x + page.left);
    out.minY = std::min(out.minY, y + page.top);
    out.maxY = std::max(out.maxY, y + page.top);
  }
  return {out.minX, out.minY, out.maxX - out.minX, out.maxY - out.minY};
}

// Lays the view out for an absolute angle: it takes the old rotation out of the page, visible
// window and device size, applies the new one, and then resizes the window. The steps build on
// each other's results in view, so their order matters.
void SizeViewToImage(View* view, double angle) {
  using namespace platform;
  if (!view) return;
  angle = NormaliseViewAngle(angle);
  engine::StageList* list = view->stageList;
  // Read before the new angle overwrites it, since step 4 needs the rotation the geometry still
  // contains. Without a stage list it counts as 0 and step 4 is skipped.
  const double oldRotation = list ? list->applied.rotation : 0;
  if (list) list->applied.rotation = angle;
  const bool vector = view->document && view->document->kind == engine::kDocumentVector;

  // Step 2: the device size and centre.
  const bool fitted = IsFitted(view);
  double w = Width(view->device);
  double h = Height(view->device);
  // A fitted view starts from the first stage's rectangle instead of the device rectangle. That is
  // why step 4 leaves w and h alone for it.
  if (fitted) {
    const engine::StageItem* source = list->count > 0 ? list->items[0] : nullptr;
    if (source) {
      w = source->rect.right - source->rect.left;
      h = source->rect.bottom - source->rect.top;
    }
  }
  const double cx = (view->device.left + view->device.right) * 0.5;
  const double cy = (view->device.top + view->device.bottom) * 0.5;

  // Step 3: a new view keeps its reference geometry.
  ViewUndoSlot& base = view->undo->base;
  const engine::ImageHeader* src = view->document ? view->document->srcHeader : nullptr;
  // Once the view is processed its sizes may already be turned, so the reference is no longer
  // overwritten.
  if (!(view->flags[0] & kViewProcessed)) {
    base.pageX = view->pageX;
    base.pageY = view->pageY;
    base.pageWidth = view->pageWidth;
    base.pageHeight = view->pageHeight;
    base.visible.w = view->visible.w;
    base.visible.h = view->visible.h;
    if (src) {
      base.floatOrigin = src->floatOrigin;
      base.floatExtent = src->floatExtent;
    }
  }
  // The shape of the unturned window. At 45 degrees any box turns into a square, with both sides
  // (w + h) * 0.707, so the turned size alone cannot give the old sides back; this ratio settles
  // it. A zero width falls back to 1 instead of dividing by zero.
  const double k = base.visible.w != 0 ? base.visible.h / base.visible.w : 1;

  // Step 4: undo the old rotation.
  if (oldRotation != 0 && ((view->flags[0] & kViewProcessed) || vector)) {
    const double a = -oldRotation * kRadiansPerDegree;
    const double s = std::sin(a);
    const double c = std::cos(a);
    VisibleWindow& v = view->visible;
    // The shift stored by the last layout is subtracted first, which puts the centre back into the
    // coordinates the turn was made in.
    double centreX = v.x0 + v.w / 2 - view->rotationShiftX;
    double centreY = -(v.y0 + v.h / 2 - view->rotationShiftY);
    RotatePointSinCos(s, c, centreX, centreY);
    centreY = -centreY;
    SolveAxisScale(-s, c, v.w, v.h, k);
    // The corner is worked out from the new size before that is rounded, so the window stays
    // around its centre.
    v.x0 = RoundHalfAwayFromZero(centreX - v.w / 2);
    v.y0 = RoundHalfAwayFromZero(centreY - v.h / 2);
    v.w = RoundHalfAwayFromZero(v.w);
    v.h = RoundHalfAwayFromZero(v.h);
    double pw = view->pageWidth;
    double ph = view->pageHeight;
    SolveAxisScale(s, c, pw, ph, k);
    view->pageX = 0;
    view->pageY = 0;
    view->pageWidth = RoundToInt32(pw);
    view->pageHeight = RoundToInt32(ph);
    if (!fitted) SolveAxisScale(s, c, w, h, k);
    double dw = Width(view->documentPage);
    double dh = Height(view->documentPage);
    SolveAxisScale(s, c, dw, dh, k);
    view->documentPage = RECT{0, 0, RoundToInt32(dw), RoundToInt32(dh)};
  }

  // Step 5: the turned page.
  const double a = angle * kRadiansPerDegree;
  const double s = std::sin(a);
  const double c = std::cos(a);
  RECT pageBox{view->pageX, view->pageY, view->pageX + view->pageWidth, view->pageY + view->pageHeight};
  // A vector page is turned from its kept reference, a raster page from the page fields that step
  // 4 has just turned back.
  if (vector) pageBox = RoundedWindowRect(base.visible);
  const Span page = TurnedSpan(s, c, 0, 0, Width(pageBox), Height(pageBox));
  // A 100 x 50 page turned by 30 degrees gives 111.6 by 93.3, so 112 x 93.
  const int32_t turnedWidth = RoundToInt32(page.maxX - page.minX);
  const int32_t turnedHeight = RoundToInt32(page.maxY - page.minY);
  if (vector && view->destination) {
    view->destination->width = turnedWidth;
    view->destination->height = turnedHeight;
  }
  // Kept in the view because the next call subtracts it in step 4.
  view->rotationShiftX = static_cast<int16_t>(RoundToInt32(-page.minX));
  view->rotationShiftY = static_cast<int16_t>(RoundToInt32(-page.minY));

  // Step 6: the visible window turned with the page.
  VisibleWindow& v = view->visible;
  // The window is taken relative to the page's corner, so both turn about the same point and one
  // shift serves both.
  const Span seen = TurnedSpan(s, c, v.x0 - pageBox.left, v.y0 - pageBox.top, v.w, v.h);
  v.x0 = RoundHalfAwayFromZero(view->rotationShiftX + pageBox.left + seen.minX);
  v.y0 = RoundHalfAwayFromZero(view->rotationShiftY + pageBox.top + seen.minY);
  v.w = RoundHalfAwayFromZero(seen.maxX - seen.minX);
  v.h = RoundHalfAwayFromZero(seen.maxY - seen.minY);

  // Step 7: the source's centre, and the page size of a raster source.
  if (view->document && view->document->srcHeader) {
    engine::ImageHeader* header = view->document->srcHeader;
    header->rotationCentreX = static_cast<int16_t>(header->originX + header->width / 2);
    header->rotationCentreY = static_cast<int16_t>(header->originY + header->height / 2);
    view->source.centreX = header->rotationCentreX;
    view->source.centreY = header->rotationCentreY;
    if (!vector) {
      // Taken from the source header, not from the page fields, so rounding does not build up over
      // repeated turns.
      double pw = header->width;
      double ph = header->height;
      RotatedExtent(s, c, pw, ph);
      view->pageWidth = RoundToInt32(pw);
      view->pageHeight = RoundToInt32(ph);
    } else {
      TurnVectorSource(view, header, angle);
    }
  } else {
    view->pageWidth = turnedWidth;
    view->pageHeight = turnedHeight;
  }

  // Steps 8 and 9: the device rectangle.
  RotatedExtent(s, c, w, h);
  if (view->kind == kViewPrinter) {
    // A printer view keeps its centre on the paper, while other views keep their top left corner.
    view->device = RECT{RoundToInt32(cx - w / 2), RoundToInt32(cy - h / 2), RoundToInt32(cx + w / 2),
                        RoundToInt32(cy + h / 2)};
    // A right edge of 0 stands for no print source, which is then left alone.
    if (view->printSource.right != 0) {
      double pw = Width(view->printSource);
      double ph = Height(view->printSource);
      RotatedExtent(s, c, pw, ph);
      view->printSource.right = view->printSource.left + RoundToInt32(pw);
      view->printSource.bottom = view->printSource.top + RoundToInt32(ph);
    }
  } else {
    if (!vector && v.w < 94 && w == 94)
      view->backgroundStrip = static_cast<int16_t>(std::trunc(w - v.w + 0.5));
    view->device.right = view->device.left + RoundToInt32(w);
    view->device.bottom = view->device.top + RoundToInt32(h);
  }
  // Noted before the window moves, for the comparison in step 14.
  const int deviceWidth = Width(view->device);
  const int deviceHeight = Height(view->device);

  // Steps 10 and 11.
  // A raster page cropped out of a picture starts at the crop's corner, where the turned
  // part starts too.
  if (fitted) {
    v = VisibleWindow{vector ? 0.0 : view->pageX, vector ? 0.0 : view->pageY,
                      RoundHalfAwayFromZero(w), RoundHalfAwayFromZero(h)};
  }
  {
    double dw = Width(view->documentPage);
    double dh = Height(view->documentPage);
    RotatedExtent(s, c, dw, dh);
    view->documentPage.right = view->documentPage.left + RoundToInt32(dw);
    view->documentPage.bottom = view->documentPage.top + RoundToInt32(dh);
  }

  // Step 13: the window fits its picture, with bars where the bounds are too small.
  if (view->kind == kViewWindow && view->windowHandle != kNoWindow) {
    // The bars are decided afresh from the turned picture, so flags of the earlier layout must not
    // linger.
    view->flags[0] &= static_cast<uint16_t>(~(kViewHorzBar | kViewVertBar));
    // The frame allowances, as a new window is sized with them.
    const int fw = 2 * GetSystemMetrics(SM_CXFRAME);
    const int fh = 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) - 1;
    RECT bounds{};
    GetViewBounds(view, &bounds);
    int right = view->window.left + view->device.right + fw;
    if (view->device.right + fw > bounds.right) {
      view->flags[0] |= kViewHorzBar;
      right = bounds.right;
    }
    int bottom = view->window.top + view->device.bottom + fh;
    if (view->device.bottom + fh > bounds.bottom) {
      view->flags[0] |= kViewVertBar;
      bottom = bounds.bottom;
    }
    if (view->flags[0] & kViewVertBar) right += ScrollBarRoom(SB_VERT);
    if (view->flags[0] & kViewHorzBar) bottom += ScrollBarRoom(SB_HORZ);
    // Tested again because the room for a vertical bar widens the window: 790 plus 17 passes a
    // bound of 800, so the width is held at 800 and a horizontal bar is added. The bottom edge is
    // tested again for the same reason.
    if (right > bounds.right) {
      view->flags[0] |= kViewHorzBar;
      right = bounds.right;
    }
    if (bottom > bounds.bottom) {
      view->flags[0] |= kViewVertBar;
      bottom = bounds.bottom;
    }
    // A window layer that draws less frame than that gives the difference back, as a
    // new window does.
    int layerW = 0;
    int layerH = 0;
    GetViewFrameSize(view, &layerW, &layerH);
    // With an allowance of 16 and a layer frame of 10, the window becomes 6 narrower. A layer
    // frame larger than the allowance changes nothing.
    const int width = right - view->window.left - std::max(0, fw - layerW);
    const int height = bottom - view->window.top - std::max(0, fh - layerH);
    for (int bar : {SB_HORZ, SB_VERT}) {
      const Axis axis = AxisOf(view, bar);
      const bool on = view->flags[0] & axis.flag;
      ShowScrollBar(view->windowHandle, bar, on);
      SetScrollRange(view->windowHandle, bar, on ? axis.low : 0, on ? axis.high : 0, false);
    }
    // The first move is one pixel short, so the second is a real size change even if the window
    // already had its final size.
    MoveViewWindow(view, view->window.left, view->window.top, width - 1, height - 1, false);
    MoveViewWindow(view, view->window.left, view->window.top, width, height, true);
  }

  // Step 14: the window move may have changed the device rectangle.
  if (view->backgroundStrip == 0) {
    v.w = RoundHalfAwayFromZero(RescaleExtent(v.w, deviceWidth, Width(view->device)));
    v.h = RoundHalfAwayFromZero(RescaleExtent(v.h, deviceHeight, Height(view->device)));
  }
}

}  // namespace krpls::view
