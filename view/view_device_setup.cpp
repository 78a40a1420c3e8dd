// The geometry of a view that takes over a device: the whole screen's layout, a
// printer's printed size and place on its page, and the part of a vector page or text
// screen the active view shows, laid out to fill the device.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/memory.h"
#include "core/rounding.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/app_utils.h"
#include "view/gdi_output.h"
#include "view/screen_output.h"
#include "view/view.h"
#include "view/view_executor.h"
#include "view/view_run.h"
#include "view/window_size.h"

namespace krpls::view::detail {

// A source of text screens, on any view but a printer's unless it prints them as such.
bool ViewRun::TextScreenMode() const {
  const ImageHeader* src = document_->srcHeader;
  if (!engine::HasDeclaredOp(src, engine::MakeOpWord(engine::GraphicalOp::TextScreen)))
    return false;
  return view_->kind != kViewPrinter || OptionIsOn(src->tags, "TMPRINT");
}

// The screen is the device: the picture at its top left, as large as the rules gave.
// A vector page (or the part of it the active view shows) fills the screen at its own
// proportion, as far as the screen's shorter side lets it.
void ViewRun::FullScreenSetUp(const RasterWindowSize& size) {
  view_->mappingMode = sharing_ ? platform::MM_TEXT : platform::MM_ISOTROPIC;
  view_->device = {0, 0, size.cx, size.cy};
  if (sharing_) TakeSharedRotation();
  if (document_->kind == engine::kDocumentRaster) {
    // The screen is laid out for the turn its run still makes, as a printed page is.
    printRotation_ = RequestedRotation() - (sharing_ ? sharedFrom_->stageList->applied.rotation : 0);
    return;
  }
  showsPart_ = ActiveVectorPart(&part_);
  const double w = document_->srcHeader->width * (showsPart_ ? part_.w : 1);
  const double h = document_->srcHeader->height * (showsPart_ ? part_.h : 1);
  platform::RECT bounds{};
  GetViewBounds(view_, &bounds);
  const int32_t maxH = std::max<int32_t>(1, bounds.bottom - bounds.top - view_->create.cy);
  const VectorPageFit fit =
      FitVectorPage(w, h, bounds.right - bounds.left - view_->create.cx, maxH, pageInWidth_);
  view_->device = {0, 0, fit.width, fit.verticalBar ? maxH : fit.height};
  // The turn the options ask for is still to come.
  if (const double rot = RequestedRotation(); rot != 0) view_->stageList->current.rotation = rot;
  if (showsPart_) SelectVectorPart(view_->device.right, view_->device.bottom);
}

// The part of the page the active view shows when it shows a crop or selection of this
// vector document: its visible window as shares of its whole page (its base); false
// when it shows the whole page, or a text screen.
bool ViewRun::ActiveVectorPart(VisibleWindow* part) const {
  const View* active = activeBefore_;
  if (document_->kind == engine::kDocumentRaster || TextScreenMode() || !active || active == view_ ||
      active->document != document_ || !active->stageList || !active->undo)
    return false;
  const engine::ProcessingSettings& settings = active->stageList->current;
  if (!settings.selectionPending && !settings.cropActive) return false;
  const VisibleWindow& v = active->visible;
  const VisibleWindow& base = active->undo->base.visible;
  if (base.w < 1 || base.h < 1 || v.w < 1 || v.h < 1) return false;
  *part = {(v.x0 - base.x0) / base.w, (v.y0 - base.y0) / base.h, std::min(1.0, v.w / base.w),
           std::min(1.0, v.h / base.h)};
  return true;
}

// A text screen printed as such from a window that shows a selection of its cells: the
// cells as shares of the screen. The printer's selection is those cells on the device
// rectangle, which the set-up places later.
bool ViewRun::ActiveTextCells(VisibleWindow* part) {
  const View* active = activeBefore_;
  int columns = 0, rows = 0;
  if (document_->kind == engine::kDocumentRaster || !TextScreenMode() || !active ||
      active == view_ || active->document != document_ || !active->stageList ||
      !active->selectionPresent || !TextGridOf(active, &columns, &rows))
    return false;
  const engine::ProcessingSettings& settings = active->stageList->current;
  if (!settings.selectionPending && !settings.cropActive) return false;
  const platform::RECT& c = active->selection;
  const int left = std::clamp<int>(c.left, 0, columns), right = std::clamp<int>(c.right, 0, columns);
  const int top = std::clamp<int>(c.top, 0, rows), bottom = std::clamp<int>(c.bottom, 0, rows);
  if (right <= left || bottom <= top) return false;
  *part = {double(left) / columns, double(top) / rows, double(right - left) / columns,
           double(bottom - top) / rows};
  textCells_ = {left, top, right, bottom};
  textGrid_ = {columns, rows};
  return true;
}

// The printer's selection: the active window's cells scaled by the device rectangle over
// the text grid, at the device rectangle's origin.
void ViewRun::SelectPrintedCells() {
  const platform::RECT& d = view_->device;
  const double sx = double(d.right - d.left) / textGrid_.x, sy = double(d.bottom - d.top) / textGrid_.y;
  view_->selection = {d.left + core::RoundToInt32(textCells_.left * sx),
                      d.top + core::RoundToInt32(textCells_.top * sy),
                      d.left + core::RoundToInt32(textCells_.right * sx),
                      d.top + core::RoundToInt32(textCells_.bottom * sy)};
  view_->selectionPresent = 1;
}

// The part fills a device rectangle of w x h: the page is laid out at the scale that
// makes it so; the driver shows the part and cuts the rest away.
void ViewRun::SelectVectorPart(int32_t w, int32_t h) {
  const double layoutW = std::max(1.0, std::round(w / part_.w));
  const double layoutH = std::max(1.0, std::round(h / part_.h));
  partLayout_ = {0, 0, layoutW, layoutH};
  partShown_ = {std::round(part_.x0 * layoutW), std::round(part_.y0 * layoutH), double(w), double(h)};
}

// After the first processing: the destination is the laid-out page, the visible window
// the part in it, which the driver maps onto the device rectangle.
void ViewRun::LayOutVectorPart() {
  ImageHeader* header = view_->destination;
  header->originX = 0;
  header->originY = 0;
  header->width = int32_t(partLayout_.w);
  header->height = int32_t(partLayout_.h);
  const StageRect whole{0, 0, ClampI16(header->width), ClampI16(header->height)};
  if (StageItem* area = engine::FindStageItemByKind(view_->stageList, engine::kStageViewArea))
    engine::SetStageItemRect(area, &whole);
  view_->visible = partShown_;
  view_->undo->base.visible = partLayout_;
}

// The active view shows its page turned already: a view sharing it records that
// rotation as applied, and its current one unless its options ask for the same.
void ViewRun::TakeSharedRotation() {
  StageList* list = view_->stageList;
  const double applied = sharedFrom_->stageList->applied.rotation;
  list->applied.rotation = applied;
  if (applied != 0 && list->current.rotation != RequestedRotation())
    list->current.rotation = applied;
}

// --- Printer set-up ---

namespace {

PrinterGeometry PrinterGeometryOf(platform::HDC dc) {
  PrinterGeometry g;
  g.pageW = std::max(1, platform::GetDeviceCaps(dc, platform::HORZRES));
  g.pageH = std::max(1, platform::GetDeviceCaps(dc, platform::VERTRES));
  g.dpiX = std::max(1, platform::GetDeviceCaps(dc, platform::LOGPIXELSX));
  g.dpiY = std::max(1, platform::GetDeviceCaps(dc, platform::LOGPIXELSY));
  if (platform::Escape(dc, platform::GETPRINTINGOFFSET, 0, nullptr, &g.offset) <= 0) g.offset = {};
  g.stretchesDibs = (platform::GetDeviceCaps(dc, platform::RASTERCAPS) & platform::RC_STRETCHDIB) != 0;
  return g;
}

// A length option in inches, 0 when absent or not a number; kept to a sane range.
double InchesOption(const core::TagList* tags, const char* key) {
  return std::clamp(core::GetTagDouble(tags, key), 0.0, 1000.0);
}

}  // namespace

// The printed size: "~~~W" x "~~~H" inches (the printable area when both are 0, the
// picture then keeping its proportion unless "~~~A" says otherwise), turned for the
// rotation still to come, read as the engine reads a destination's size on a copy of
// the destination at the printer's pitch. The view's options are left as they were.
Result ViewRun::PrintedSize(const PrinterGeometry& g, double rot, int32_t* w, int32_t* h) {
  ImageHeader* header = view_->destination;
  ImageHeader* src = document_->srcHeader;
  ImageHeader* copy = engine::CloneImageHeader(header);
  if (!copy) return kErrOutOfMemory;
  copy->request = static_cast<engine::GeometryRequest*>(core::MemAlloc(sizeof(engine::GeometryRequest)));
  // What the set-up writes goes into a list of its own over the view's, dropped after;
  // an override the view's list had comes back.
  core::TagList* const previous = header->tags ? header->tags->overrideChild : nullptr;
  const uint16_t previousActive = header->tags ? header->tags->childActive : 0;
  core::TagList* scratch = copy->request && header->tags ? core::PushTagOverrideList(header->tags) : nullptr;
  if (!scratch) {
    if (copy->request) (void)core::MemFree(copy->request);
    engine::FreeImageHeader(copy);
    return kErrOutOfMemory;
  }
  *copy->request = engine::GeometryRequest{};
  // A pitch past 16 bits (under 4 dpi) is held at the largest one.
  copy->pitchX = static_cast<uint16_t>(std::min((g.dpiX + 253999) / g.dpiX, 65535.0));
  copy->pitchY = static_cast<uint16_t>(std::min((g.dpiY + 253999) / g.dpiY, 65535.0));
  engine::RequestPitchX(copy, copy->pitchX);
  engine::RequestPitchY(copy, copy->pitchY);
  // Print lengths are inches whatever units the dialogs show.
  Result r = core::SetTag(header->tags, "~~~UNITS", "IN");
  double inchesW = InchesOption(header->tags, "~~~W");
  double inchesH = InchesOption(header->tags, "~~~H");
  bool rewrite = false;
  if (inchesW == 0 && inchesH == 0) {
    inchesW = g.pageW / g.dpiX;
    inchesH = g.pageH / g.dpiY;
    rewrite = true;
    const char* aspect = core::GetTag(header->tags, "~~~A");
    if (r == kOk && (!aspect || !*aspect)) r = core::SetTag(header->tags, "~~~A", "1");
  }
  if (rot != 0) {
    double pw = inchesW * g.dpiX;
    double ph = inchesH * g.dpiY;
    RotatedBounds(-rot, pw, ph, &pw, &ph);
    inchesW = pw / g.dpiX;
    inchesH = ph / g.dpiY;
    rewrite = true;
  }
  if (r == kOk && rewrite) r = core::SetTagDouble(header->tags, "~~~W", inchesW, 3);
  if (r == kOk && rewrite) r = core::SetTagDouble(header->tags, "~~~H", inchesH, 3);
  // The active view's selection, or its turned page, is what is printed.
  const int32_t keptW = src->width;
  const int32_t keptH = src->height;
  const View* active = activeBefore_;
  const bool raster = document_->kind == engine::kDocumentRaster;
  if (raster && active && active != view_ && active->document == document_ && active->stageList) {
    const engine::ProcessingSettings& settings = active->stageList->current;
    if (settings.selectionPending) {
      // A selection with no area keeps the picture's own size (it is divided by).
      const int32_t w = std::abs(settings.selectionRect.right - settings.selectionRect.left);
      const int32_t h = std::abs(settings.selectionRect.bottom - settings.selectionRect.top);
      if (w >= 1 && h >= 1) {
        src->width = w;
        src->height = h;
      }
    } else if (settings.rotation != 0) {
      src->width = active->pageWidth;
      src->height = active->pageHeight;
    }
  } else if (showsPart_) {
    src->width = std::max(1, core::RoundToInt32(keptW * part_.w));
    src->height = std::max(1, core::RoundToInt32(keptH * part_.h));
  }
  if (r == kOk) r = engine::ReadSizeRequestTags(src, copy);
  src->width = keptW;
  src->height = keptH;
  *w = std::max<int32_t>(1, copy->width);
  *h = std::max<int32_t>(1, copy->height);
  (void)core::DestroyTagList(scratch);
  header->tags->overrideChild = previous;
  header->tags->childActive = previousActive;
  (void)core::MemFree(copy->request);
  engine::FreeImageHeader(copy);
  return r;
}

// The printed picture at PRTLEFT, PRTTOP (inches from the printable area's corner the
// print dialogs show, which begins at their margin inside the paper's corner), else
// centred on the printable area; as large as the printed size.
Result ViewRun::PrinterSetUp() {
  ImageHeader* src = document_->srcHeader;
  ImageHeader* header = view_->destination;
  engine::ResolveOutputDepth(src, header);
  view_->flags[0] &= static_cast<uint16_t>(~(kViewHorzBar | kViewVertBar));
  const platform::HDC dc = view_->printer ? view_->printer->dc : platform::HDC{};
  const PrinterGeometry g = PrinterGeometryOf(dc);
  view_->stretchDevice = g.stretchesDibs ? 1 : 0;
  double rot = RequestedRotation();
  // A view sharing a turned view prints the page as that view has turned it.
  if (sharing_ && sharedFrom_->stageList->applied.rotation != 0) {
    const double applied = sharedFrom_->stageList->applied.rotation;
    view_->pageX = sharedFrom_->pageX;
    view_->pageY = sharedFrom_->pageY;
    view_->pageWidth = sharedFrom_->pageWidth;
    view_->pageHeight = sharedFrom_->pageHeight;
    if (view_->stageList->current.rotation != rot) view_->stageList->current.rotation = applied;
    rot -= applied;
  }
  printRotation_ = rot;
  showsPart_ = ActiveVectorPart(&part_) || ActiveTextCells(&part_);
  int32_t w = 1, h = 1;
  if (Result r = PrintedSize(g, rot, &w, &h)) return r;
  view_->mappingMode = document_->kind == engine::kDocumentRaster ? platform::MM_TEXT
                                                                  : platform::MM_ISOTROPIC;
  const core::TagList* tags = header->tags;
  const char* left = tags ? core::GetTag(tags, "PRTLEFT") : nullptr;
  int cx = g.pageW / 2, cy = g.pageH / 2;
  if (left && *left) {
    double boxW = w, boxH = h;
    if (rot != 0) RotatedBounds(-rot, boxW, boxH, &boxW, &boxH);
    const char* margins = core::GetTag(tags, "MARGINS");
    const double margin = margins && core::SameNoCase(margins, "OFF") ? 0.0 : 0.25;
    cx = static_cast<int>(std::lround(0.5 * boxW + (margin + InchesOption(tags, "PRTLEFT")) * g.dpiX -
                                      g.offset.x));
    cy = static_cast<int>(std::lround(0.5 * boxH + (margin + InchesOption(tags, "PRTTOP")) * g.dpiY -
                                      g.offset.y));
  }
  view_->device = {cx - w / 2, cy - h / 2, cx - w / 2 + w, cy - h / 2 + h};
  if (showsPart_) SelectVectorPart(w, h);
  if (textGrid_.x > 0) SelectPrintedCells();
  // Fast printing: the printer stretches the picture's own bands onto the device
  // rectangle.
  const bool fast = g.stretchesDibs && document_->kind == engine::kDocumentRaster &&
                    IsFastPrint(view_, header);
  if (fast) {
    header->stageFlags |= kScreenFastPrint;
    view_->printSource = {0, 0, std::min<int32_t>(view_->pageX + view_->pageWidth, src->width),
                          std::min<int32_t>(view_->pageY + view_->pageHeight, src->height)};
  } else {
    header->stageFlags &= static_cast<uint16_t>(~kScreenFastPrint);
    view_->printSource = {};
  }
  return kOk;
}

// A fast-printing printer gets the picture's bands unscaled: without a size stage; a
// colour processor that needs the printed size keeps printing slow.
void ViewRun::KeepFastPrintStages() {
  ImageHeader* header = view_->destination;
  if (!(header->stageFlags & kScreenFastPrint) || DropViewSizeStage(view_)) return;
  header->stageFlags &= static_cast<uint16_t>(~kScreenFastPrint);
  view_->printSource = {};
}

}  // namespace krpls::view::detail
