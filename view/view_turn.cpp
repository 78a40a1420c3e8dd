// Turning a view's picture: a window laid out again for the whole angle from the picture
// as read, the stores that keep that picture between turns and undos, and the source
// file a printer's or the whole screen's own turn gives back to the document.
#include <cmath>

#include "core/opfile.h"
#include "core/rounding.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "view/view.h"
#include "view/view_geometry.h"
#include "view/view_run.h"

namespace krpls::view::detail {

// A turned picture takes the turned box about the same centre.
void ViewRun::TurnDevicePage() {
  StageList* list = view_->stageList;
  if (list->applied.rotation == printRotation_) return;
  // The turn is still to be done by the run: the list's applied rotation stays.
  const double applied = list->applied.rotation;
  SizeViewToImage(view_, printRotation_);
  list->applied.rotation = applied;
}

// A window turned by its options is laid out for the turned page: its page, visible
// window and device rectangle turn, and the window takes the turned size. Every turn
// starts from the picture as read, which the stage list keeps since the first turn, and
// from the layout the window had for it: a run turns by the whole angle, so odd angles
// after other turns lose nothing. A window cropped while turned turns what it shows.
bool ViewRun::TurnWindowGeometry() {
  StageList* list = view_->stageList;
  if (view_->kind != kViewWindow || !list) return false;
  // The rotation the view's geometry is laid out for: a clone's is the one it copied.
  const double laidOut = list->applied.rotation;
  // A source read for the first time holds the picture unturned, whatever a copied
  // list says: the run turns it all the way.
  if (isNew_ && !(document_->flags & engine::kDocumentSourceRead))
    list->current.rotation = list->applied.rotation = 0;
  const double rot = NormaliseViewAngle(RequestedRotation());
  if (document_->kind != engine::kDocumentRaster) return TurnVectorWindow(rot, laidOut);
  if (NormaliseViewAngle(rot - laidOut) == 0) return false;
  double from = laidOut;
  if (TurnsFromKeptStore(laidOut)) {
    RestoreTurnBase();
    UseKeptTurnStore();
    from = view_->turnStoreRotation;
    // Back at the kept store's rotation the run turns nothing.
    if (NormaliseViewAngle(rot - from) == 0) list->current.rotation = rot;
  } else {
    // The run keeps the picture the source holds now and turns from it.
    if (document_->srcHeader->opFile != KeptTurnStore()) view_->turnStore = nullptr;
    KeepTurnBase(laidOut);
  }
  const double applied = list->applied.rotation;
  list->applied.rotation = 0;
  // The window is sized to the turned picture afresh, and a strip beside a picture
  // narrower than the window measured again, as for a new window.
  view_->backgroundStrip = 0;
  SizeViewToImage(view_, NormaliseViewAngle(rot - from));
  list->applied.rotation = applied;
  const int32_t clientWidth = view_->device.right - view_->device.left;
  if (clientWidth > view_->pageWidth && !(view_->flags[0] & kViewHorzBar)) {
    view_->backgroundStrip = ClampI16(clientWidth - view_->pageWidth);
    view_->visible.x0 = view_->pageX;
    view_->visible.w = view_->pageWidth;
  }
  return true;
}

// The kept store, while the list or the source holds it.
core::OpFile* ViewRun::KeptTurnStore() const {
  const StageList* list = view_->stageList;
  core::OpFile* src = document_->srcHeader->opFile;
  if (!view_->turnStore || !list) return nullptr;
  if (view_->turnStore == list->retainedStore) return list->retainedStore;
  return view_->turnStore == src ? src : nullptr;
}

// Whether the window's page is still the kept layout's page turned by laidOut: no crop
// since the turns began.
bool ViewRun::TurnsFromKeptStore(double laidOut) const {
  const ViewTurnBase& base = view_->turnBase;
  if (!KeptTurnStore() || !base.held || base.rotation != view_->turnStoreRotation) return false;
  const double turn = NormaliseViewAngle(laidOut - base.rotation);
  if (turn == 0) return false;
  // The angle as the layout turned the page, so that the sizes round alike.
  const double a = turn * kRadiansPerDegree;
  double w = base.pageWidth;
  double h = base.pageHeight;
  RotatedExtent(std::sin(a), std::cos(a), w, h);
  return view_->pageX == base.pageX && view_->pageY == base.pageY &&
         view_->pageWidth == core::RoundToInt32(w) && view_->pageHeight == core::RoundToInt32(h);
}

// The source takes the kept store back, the list keeps the turned one until the run
// keeps another, and the run turns from the kept store's rotation.
void ViewRun::UseKeptTurnStore() {
  StageList* list = view_->stageList;
  ImageHeader* src = document_->srcHeader;
  core::OpFile* kept = KeptTurnStore();
  if (kept && src->opFile != kept) {
    core::OpFile* turned = src->opFile;
    list->retainedStore = turned;
    if (view_->destination->opFile == turned) view_->destination->opFile = kept;
    src->opFile = kept;
  }
  list->applied.rotation = view_->turnStoreRotation;
}

namespace {

// The layout a turn starts from, between a view and its kept copy.
template <typename From, typename To>
void CopyTurnLayout(const From& from, To& to) {
  to.pageX = from.pageX;
  to.pageY = from.pageY;
  to.pageWidth = from.pageWidth;
  to.pageHeight = from.pageHeight;
  to.documentPage = from.documentPage;
  to.device = from.device;
  to.visible = from.visible;
  to.backgroundStrip = from.backgroundStrip;
}

}  // namespace

// The window's layout for the picture a turn starts from.
void ViewRun::KeepTurnBase(double rotation) {
  view_->turnBase.held = 1;
  view_->turnBase.rotation = rotation;
  CopyTurnLayout(*view_, view_->turnBase);
}

// The kept layout comes back at the zoom the window shows now, when the window shows its
// whole page then and now.
void ViewRun::RestoreTurnBase() {
  const VisibleWindow seen = view_->visible;
  const platform::RECT device = view_->device;
  const bool whole = seen.w >= view_->pageWidth && seen.h >= view_->pageHeight && seen.w > 0 &&
                     seen.h > 0;
  CopyTurnLayout(view_->turnBase, *view_);
  VisibleWindow& v = view_->visible;
  if (whole && v.w >= view_->pageWidth && v.h >= view_->pageHeight) {
    platform::RECT& d = view_->device;
    d.right = d.left + core::RoundToInt32(v.w * (device.right - device.left) / seen.w);
    d.bottom = d.top + core::RoundToInt32(v.h * (device.bottom - device.top) / seen.h);
  }
  // The layout turns the source's size and rectangle, bound to the page.
  if (view_->stageList->count > 0) view_->stageList->items[0]->rect = PageRect(view_);
  ImageHeader* src = document_->srcHeader;
  src->originX = view_->pageX;
  src->originY = view_->pageY;
  src->width = view_->pageWidth;
  src->height = view_->pageHeight;
}

// A later run that turns the window shows the whole turned part the window covers.
Result ViewRun::TurnWindowView() {
  if (document_->kind != engine::kDocumentRaster) return TurnVectorWindowView();
  return TurnWindowGeometry() ? ShowImageRectOnDevice() : kOk;
}

// The header and the destination are the device rectangle; the size stage brings the
// image rectangle onto it.
Result ViewRun::ShowImageRectOnDevice() {
  ImageHeader* header = view_->destination;
  const platform::RECT& d = view_->device;
  header->originX = ClampI16(d.left);
  header->originY = ClampI16(d.top);
  header->width = d.right - d.left;
  header->height = d.bottom - d.top;
  DestinationFromDevice();
  platform::RECT image{};
  GetViewImageRectInt(view_, &image);
  return SetSizeStage(ToStageRect(image)) ? kOk : kErrOutOfMemory;
}

// An undo to another rotation: the geometry is the restored state's, the source still
// holds the picture as turned last. The run turns the kept store by the restored
// rotation; without one it turns the source by the difference.
void ViewRun::TakeBackTurn(double sourceRotation) {
  StageList* list = view_->stageList;
  const double wanted = list->applied.rotation;
  if (view_->kind != kViewWindow || NormaliseViewAngle(wanted - sourceRotation) == 0) return;
  if (KeptTurnStore()) {
    UseKeptTurnStore();
    list->current.rotation = list->applied.rotation;
    return;
  }
  list->current.rotation = list->applied.rotation = sourceRotation;
}

// The source and the stage list swap the pictures they hold; the view's header reads
// the source's.
void ViewRun::ExchangeUndoStore() {
  StageList* list = view_->stageList;
  ImageHeader* src = document_->srcHeader;
  core::OpFile* saved = list ? list->retainedStore : nullptr;
  if (!saved || saved == src->opFile) return;
  if (view_->destination->opFile == src->opFile) view_->destination->opFile = saved;
  list->retainedStore = src->opFile;
  src->opFile = saved;
  view_->storeExchanged = static_cast<int16_t>(!view_->storeExchanged);
}

// A run that changed the whole picture without turning it (a crop) is the one an undo
// takes back through the stores; a turn has its own way back, an undo changes nothing.
void ViewRun::NoteUndoStore(const core::OpFile* keptBefore, double sourceRotation) {
  const StageList* list = view_->stageList;
  if (view_->kind != kViewWindow || document_->kind != engine::kDocumentRaster || !list ||
      kind_ == engine::kRequestUndo || kind_ == engine::kRequestUndoAll || list->retainedStore == keptBefore)
    return;
  const bool turned = list->applied.rotation != sourceRotation;
  view_->storeSlot = turned ? int16_t{0} : view_->undoCounter;
  view_->storeExchanged = 0;
}

// A run that keeps another whole picture (a colour change after a turn) closes the kept
// store: the view must not take a later store at the same address for it.
void ViewRun::ForgetClosedTurnStore() {
  if (!view_->turnStore) return;
  const StageList* list = view_->stageList;
  if ((list && view_->turnStore == list->retainedStore) || view_->turnStore == document_->srcHeader->opFile)
    return;
  view_->turnStore = nullptr;
  view_->turnBase.held = 0;
}

// The store a run that turned the picture leaves in the list holds it as the run found
// it: every later turn starts from there.
void ViewRun::NoteTurnStore(const core::OpFile* keptBefore, double sourceRotation) {
  StageList* list = view_->stageList;
  if (!list || list->retainedStore == keptBefore || list->applied.rotation == sourceRotation) return;
  view_->turnStore = list->retainedStore;
  view_->turnStoreRotation = sourceRotation;
}

// A turn on the printer or the whole screen is that view's own: the whole-picture stage
// that makes it moves the run's headers, the source's among them, onto its store. The
// source goes on reading its file, which the document and its windows hold; the store
// goes with the stage that made it.
void ViewRun::KeepSourceFile(core::OpFile* sourceFile) {
  ImageHeader* src = document_->srcHeader;
  if (!sourceFile) return;
  // Whether or not the run moved the source, the view's list never keeps its file.
  StageList* list = view_->stageList;
  if (list && list->retainedStore == sourceFile) list->retainedStore = nullptr;
  // A destination that read the source's file (a full-screen view) goes back with it.
  ImageHeader* header = view_->destination;
  if (header->opFile == src->opFile && src->opFile != sourceFile) header->opFile = sourceFile;
  src->opFile = sourceFile;
}

}  // namespace krpls::view::detail
