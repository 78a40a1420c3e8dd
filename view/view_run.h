// The run of one view request, shared by the executor's files (view_executor.cpp and the
// set-up, geometry and request files beside it): the ViewRun class and the stage helpers
// its parts use. Private to view/.
#pragma once

#include <cstdint>
#include <string>

#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/image_window.h"
#include "view/view.h"
#include "view/window_size.h"

namespace krpls::view::detail {

using engine::Document;
using engine::ImageHeader;
using engine::RequestNode;
using engine::RequestQueue;
using engine::StageItem;
using engine::StageList;
using engine::StageRect;
using engine::ViewRequest;

// The stage mode of a raster window view's stages.
constexpr uint16_t kWindowStageMode = 1;

void RemoveBar(View* view, uint16_t flag);
bool OptionIsOn(const core::TagList* tags, const std::string& key);
int16_t ClampI16(int64_t value);
StageRect ToStageRect(const platform::RECT& r);
StageRect PageRect(const View* view);
bool SameSize(const StageRect& a, const StageRect& b);
bool SameRect(const StageRect& a, const StageRect& b);
StageItem* AddReadyItem(StageList* list, uint16_t mode, uint16_t kind, engine::FilterDriver* driver,
                        const StageRect& rect, ImageHeader* header);
ImageWindowRecord* WindowRecordOf(const View* view);

// The stage before the view area writes into the view's destination, which the
// view area hands to the driver.
void ChainViewArea(View* view);

// The header's origin and size become the window's, truncated.
void HeaderToWindow(ImageHeader* header, const VisibleWindow& v);

// The columns and rows of the text screen the view last drew; false before it drew one.
bool TextGridOf(const View* view, int* columns, int* rows);

// What a printer DC tells of its page; sizes and resolutions at least 1.
struct PrinterGeometry {
  int pageW = 1, pageH = 1;  // the printable area, device pixels
  double dpiX = 1, dpiY = 1;
  platform::POINT offset{};  // the printable area's corner from the paper's
  bool stretchesDibs = false;
};

// One request's run on its view; a new view's first run sets the view up.
class ViewRun {
 public:
  ViewRun(Document* document, ViewRequest* request, View* view, RequestNode* node)
      : document_(document), request_(request), view_(view), node_(node) {}
  Result Execute();

 private:
  Result ExecuteBound();
  bool TextScreenMode() const;
  Result FirstSetUp();
  void TakePageGeometry();
  void KeepFloatGeometry();
  void TakeClonedPageGeometry();
  void CopyActiveSettings(const Document* doc);
  void FullScreenSetUp(const RasterWindowSize& size);
  bool ActiveVectorPart(VisibleWindow* part) const;
  bool ActiveTextCells(VisibleWindow* part);
  void SelectPrintedCells();
  void SelectVectorPart(int32_t w, int32_t h);
  void LayOutVectorPart();
  void TakeSharedRotation();
  Result PrinterSetUp();
  void KeepFastPrintStages();
  void TurnDevicePage();
  bool TurnWindowGeometry();
  Result TurnWindowView();
  Result ShowImageRectOnDevice();
  void TakeBackTurn(double sourceRotation);
  void NoteTurnStore(const core::OpFile* keptBefore, double sourceRotation);
  void NoteUndoStore(const core::OpFile* keptBefore, double sourceRotation);
  void ExchangeUndoStore();
  void ForgetClosedTurnStore();
  core::OpFile* KeptTurnStore() const;
  bool TurnsFromKeptStore(double laidOut) const;
  void UseKeptTurnStore();
  void KeepTurnBase(double rotation);
  void RestoreTurnBase();
  void KeepSourceFile(core::OpFile* sourceFile);
  Result PrintedSize(const PrinterGeometry& g, double rot, int32_t* w, int32_t* h);
  Result FirstProcessing();
  Result CreateImageWindow(const RasterWindowSize& size);
  void SizeForClonedSelection(RasterWindowSize* size) const;
  bool VectorWindow() const;
  Result SizeVectorWindow(const RasterWindowSizeInput& in, RasterWindowSize* size) const;
  void ShowWholeVectorPage();
  void KeepVectorPageHeight(const RasterWindowSize& size);
  void KeepUnturnedSource();
  bool TurnVectorWindow(double rot, double laidOut);
  bool ShowsVectorSelection() const;
  bool UnturnedSelectionBox(VisibleWindow* box) const;
  void ShowTurnedSelection(double rot);
  Result TurnVectorWindowView();
  void KeepVectorPageArea();
  void SaveClonedBase();
  bool LaysOutWholePage() const;
  void LayOutWholePage();
  Result LaterRun();
  Result CommonTail();
  Result ScrollRaster(const engine::RequestRect& to);
  Result CentreRaster(const engine::RequestPoint& at);
  Result MoveVisibleBy(double dx, double dy);
  Result ZoomToRect(const engine::RequestRect& to);
  Result ZoomByFactor(double factor);
  Result UndoRaster(uint16_t kind);
  Result SelectRaster(const engine::RequestRect& to);
  Result ShowVisibleRect(const engine::RequestRect& to);
  Result Reopen();
  Result LaterVectorKind(bool* handled);
  Result MoveVectorBy(double dx, double dy);
  Result UndoVector(uint16_t kind);
  bool ReadyAfterUndo();
  Result SelectVector(const engine::RequestRect& to);
  bool SelectTextCells(const engine::RequestRect& to, StageRect* r, VisibleWindow* shown);
  bool SelectFloatPart(const engine::RequestRect& to, bool turned, StageRect* r);
  Result ReadyPageStore();
  void SetSelfSizing(int16_t on);
  void MoveClientTo(int left, int top, int width, int height);
  void DestinationFromDevice();
  void TakeRequestOptions();
  double RequestedRotation() const;
  StageItem* SetSizeStage(const StageRect& rect);
  StageItem* EnsureColourStage(const StageRect* rect);
  void Bind();
  Result Run();
  Result Finish(Result code) { return engine::FinishDocumentOperation(document_, code); }
  [[nodiscard]] Result ReleaseSource();
  void PrepareRun();
  void FloatWidthsFromHeader();
  void KeepViewBitmap();
  Result RunPlan(engine::RequestQueue* queue);

  Document* document_;
  ViewRequest* request_;
  View* view_;
  RequestNode* node_;
  bool isNew_ = false;

 public:
  bool laterPage_ = false;  // a printer view's next page: set up already

 private:
  bool scaleToWindow_ = false;
  bool pageInWidth_ = false;
  uint16_t kind_ = engine::kRequestOptions;
  bool redraw_ = false;    // kind 9: progress switched off, the picture only redrawn
  bool rerender_ = false;  // kind 10: progress switched off
  bool hadSizeStage_ = false;
  bool keptHeaderRect_ = false;
  struct {
    int16_t x, y;
    int32_t w, h;
  } headerRect_{};
  StageRect destinationRect_{};
  platform::HWND focus_ = platform::kNoWindow;
  StageRect sourceRect_{};
  bool sharing_ = false;
  const View* sharedFrom_ = nullptr;
  bool clonedSelection_ = false;  // a vector clone of a view that shows a selection
  bool pageAfterUndo_ = false;    // an undo that lays the page out again (flag 0x800)
  const View* activeBefore_ = nullptr;  // the active view when the request came
  double printRotation_ = 0;  // the rotation a printer or full-screen view's run still applies
  // A printer or full-screen view of the part of a vector page the active view shows:
  // the part as shares of the page, and the page laid out so that the part fills the
  // device rectangle.
  bool showsPart_ = false;
  VisibleWindow part_{};
  VisibleWindow partLayout_{};  // the whole page, destination units
  VisibleWindow partShown_{};   // the part in them
  // A printed text screen's part: the active window's selected cells and its text grid.
  platform::RECT textCells_{};
  platform::POINT textGrid_{};

 public:
  core::TagList* replacedTags_ = nullptr;  // freed when the request ends
};

}  // namespace krpls::view::detail
