/*
 * Keeps the one table of callbacks through which the engine reaches the view and frame layers, and
 * supplies a do-nothing or fixed-answer function for each entry point. The table starts out
 * headless, SetHostServices swaps in another after plugging its gaps, and GetHostServices hands
 * out the table in force. Engine code can therefore call an entry point without testing it for
 * NULL; only settings and requestQueue may be NULL, and there NULL has a meaning.
 */
#include "engine/host_services.h"

namespace krpls::engine {
namespace {

Result NoViewRequest(Document*, ViewRequest*, view::View*) {
  return kOk;
}
void NoViewMessage(view::View*, uint16_t, uint16_t, uint32_t) {}
void NothingToCancel() {}
void NoFrameClose(uint16_t, uint32_t) {}
view::View* NoViewOfDocument(const Document*) {
  return nullptr;
}
Document* NoActiveViewDocument() {
  return nullptr;
}
StageList* NoViewStageList(view::View*) {
  return nullptr;
}
// Leaves the header as it was, so a caller has to fill it beforehand with values it can use
// without a view.
void NoViewGeometry(view::View*, ImageHeader*) {}
int NotPrinting(const ConversionStatus*) {
  return 0;
}
int FixedPaletteMode() {
  return kPaletteModeFixed;
}
void NoMergedPalette() {}
const uint8_t* NoMergedPaletteEntries(uint32_t* entries) {
  // Zeroes the count along with the NULL result, so a loop over the entries runs zero times.
  if (entries) *entries = 0;
  return nullptr;
}
uint8_t* NoCachedInverseMap() {
  return nullptr;
}
// NULL refuses the map: the caller still owns it.
uint8_t* KeepNoInverseMap(uint8_t*) {
  return nullptr;
}
size_t NoCachedArrays() {
  return 0;
}
// False refuses both arrays, so their ownership stays with the caller.
bool KeepNoArrays(uint16_t*, int32_t*, size_t) {
  return false;
}
void IgnoreOperationFinished(Document*, Result) {}
int NoCancelRequested() {
  return 0;
}
int NotProcessed(const view::View*) {
  return 0;
}
void NoScrollOrigin(const view::View*, int32_t* x, int32_t* y) {
  if (x) *x = 0;
  if (y) *y = 0;
}
void NoUndoStep(view::View*) {}
DestinationChoice RasterDestination() {
  return DestinationChoice{1, ""};
}

constexpr HostServices kHeadless{
    .settings = nullptr,
    .requestQueue = nullptr,
    .executeViewRequest = NoViewRequest,
    .deliverViewMessage = NoViewMessage,
    .cancelRunningOperation = NothingToCancel,
    .postFrameClose = NoFrameClose,
    .cancelRequested = NoCancelRequested,
    .viewProcessed = NotProcessed,
    .viewScrollOrigin = NoScrollOrigin,
    .undoViewStep = NoUndoStep,
    .findViewOfDocument = NoViewOfDocument,
    .activeViewDocument = NoActiveViewDocument,
    .viewStageList = NoViewStageList,
    .viewSourceGeometry = NoViewGeometry,
    .viewDisplayedExtent = NoViewGeometry,
    .viewIsPrinting = NotPrinting,
    .paletteMode = FixedPaletteMode,
    .dropMergedPalette = NoMergedPalette,
    .mergedPalette = NoMergedPaletteEntries,
    .cachedInverseColorMap = NoCachedInverseMap,
    .setCachedInverseColorMap = KeepNoInverseMap,
    .cachedProcessorArraySize = NoCachedArrays,
    .setCachedProcessorArrays = KeepNoArrays,
    .documentOperationFinished = IgnoreOperationFinished,
    .currentDestination = RasterDestination,
};

// The one table of the process, constant-initialised to the headless defaults.
constinit HostServices g_services = kHeadless;

// Fn is deduced from both arguments, so a fallback with a different signature does not compile.
template <typename Fn>
void FillDefault(Fn& entry, Fn fallback) {
  if (!entry) entry = fallback;
}

}  // namespace

const HostServices& GetHostServices() {
  // This refers to the live table: a caller that holds on to the reference sees the entries of a
  // later SetHostServices.
  return g_services;
}

void SetHostServices(const HostServices& services) {
  // Works on a copy, which leaves the caller's table unchanged and lets services refer to
  // g_services itself. settings and requestQueue are taken over as given. A new entry point needs
  // its own FillDefault line here, or a NULL in it would reach the engine.
  HostServices table = services;
  FillDefault(table.executeViewRequest, kHeadless.executeViewRequest);
  FillDefault(table.deliverViewMessage, kHeadless.deliverViewMessage);
  FillDefault(table.cancelRunningOperation, kHeadless.cancelRunningOperation);
  FillDefault(table.postFrameClose, kHeadless.postFrameClose);
  FillDefault(table.cancelRequested, kHeadless.cancelRequested);
  FillDefault(table.viewProcessed, kHeadless.viewProcessed);
  FillDefault(table.viewScrollOrigin, kHeadless.viewScrollOrigin);
  FillDefault(table.undoViewStep, kHeadless.undoViewStep);
  FillDefault(table.findViewOfDocument, kHeadless.findViewOfDocument);
  FillDefault(table.activeViewDocument, kHeadless.activeViewDocument);
  FillDefault(table.viewStageList, kHeadless.viewStageList);
  FillDefault(table.viewSourceGeometry, kHeadless.viewSourceGeometry);
  FillDefault(table.viewDisplayedExtent, kHeadless.viewDisplayedExtent);
  FillDefault(table.viewIsPrinting, kHeadless.viewIsPrinting);
  FillDefault(table.paletteMode, kHeadless.paletteMode);
  FillDefault(table.dropMergedPalette, kHeadless.dropMergedPalette);
  FillDefault(table.mergedPalette, kHeadless.mergedPalette);
  FillDefault(table.cachedInverseColorMap, kHeadless.cachedInverseColorMap);
  FillDefault(table.setCachedInverseColorMap, kHeadless.setCachedInverseColorMap);
  FillDefault(table.cachedProcessorArraySize, kHeadless.cachedProcessorArraySize);
  FillDefault(table.setCachedProcessorArrays, kHeadless.setCachedProcessorArrays);
  FillDefault(table.documentOperationFinished, kHeadless.documentOperationFinished);
  FillDefault(table.currentDestination, kHeadless.currentDestination);
  g_services = table;
}

HostServices HeadlessHostServices() {
  return kHeadless;
}

}  // namespace krpls::engine
