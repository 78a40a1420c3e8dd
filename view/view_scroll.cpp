// The view geometry applied to a View: its page bounds, the clamp of its visible window
// and its scroll bars; and the view entries of HostServices.
#include <cstdlib>

#include "engine/document.h"
#include "engine/host_services.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::view {

using platform::RECT;

namespace {

int Width(const RECT& r) {
  return r.right - r.left;
}
int Height(const RECT& r) {
  return r.bottom - r.top;
}

// The MDI client's client rectangle; the screen when there is no frame.
RECT ClientArea(const View* view) {
  RECT m = view->screen;
  if (Frame().mdiClientWindow != platform::kNoWindow) platform::GetClientRect(Frame().mdiClientWindow, &m);
  return m;
}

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

bool SticksOut(const Axis& a) {
  return a.origin > a.pageOrigin || double(a.pageOrigin) + a.pageSize > a.origin + a.extent;
}

}  // namespace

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

int UpdateViewScrollBars(View* view, RECT* windowRect, int rescale) {
  using namespace platform;
  RECT& W = *windowRect;
  if (Width(W) <= 50) return 0;
  RECT c0{};
  GetViewClientRect(view, &c0);
  const RECT m = ClientArea(view);
  bool changed = false;
  for (int bar : {SB_HORZ, SB_VERT}) {
    const Axis a = AxisOf(view, bar);
    const bool horizontal = bar == SB_HORZ;
    const int room = GetSystemMetrics(horizontal ? SM_CYHSCROLL : SM_CXVSCROLL);
    int32_t& edge = horizontal ? W.bottom : W.right;
    const bool stick = SticksOut(a) && a.extent < a.pageSize;
    const bool shown = view->flags[0] & a.flag;
    bool added = false;
    if (stick && !shown) {
      edge += room - 1;
      changed = added = true;
    } else if (!stick && shown) {
      edge -= room - 1;
      ShowScrollBar(view->windowHandle, bar, false);
      changed = true;
    }
    const int excess = horizontal ? Height(W) - Height(m) : Width(W) - Width(m);
    if ((added || !shown) && excess > 0 && excess < room) {
      edge -= excess;
      changed = true;
    }
  }
  if (changed) {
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
  for (int bar : {SB_VERT, SB_HORZ}) {
    const Axis a = AxisOf(view, bar);
    if (!(view->flags[0] & a.flag)) continue;
    ShowScrollBar(view->windowHandle, bar, true);
    SetScrollRange(view->windowHandle, bar, a.low, a.high, true);
  }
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
  SetViewScrollPositions(view, true);
  return changed ? 1 : 0;
}

void SetViewScrollPositions(View* view, bool redraw) {
  if (Width(view->device) <= 50) return;
  for (int bar : {platform::SB_HORZ, platform::SB_VERT}) {
    const Axis a = AxisOf(view, bar);
    if (!(view->flags[0] & a.flag)) continue;
    const int32_t pos = ScrollThumbPosition(a.origin, a.extent, a.pageOrigin, a.pageSize, a.low, a.high);
    platform::SetScrollPos(view->windowHandle, bar, pos, redraw);
  }
}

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

View* FindViewOfDocument(const engine::Document* document) {
  const ViewList* list = GetViewList();
  for (int i = 0; list && document && i < list->count; ++i) {
    if (list->order[i] && list->order[i]->document == document) return list->order[i];
  }
  return nullptr;
}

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
  if (header->flags & engine::kHeaderFloatGeometry) {
    header->floatRotationCentre = g.floatCentre;
    header->floatOrigin = g.floatOrigin;
    header->floatExtent = g.floatExtent;
  }
}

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
  const uint16_t mark = view->flags[0] & kViewWindowMark;
  RestoreViewUndoState(view, PrevUndoSlot(view));
  view->flags[0] = static_cast<uint16_t>((view->flags[0] & ~kViewWindowMark) | mark);
}

int CancelRequested() {
  const AppState* app = GetAppState();
  return app && app->cancelRequested ? 1 : 0;
}

}  // namespace

void FillViewHostServices(engine::HostServices& host) {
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
