/*
 * Keeps the palette mode and the views' palettes in step with the settings and with activation and
 * palette messages. Start-up applies the configured mode and, in fixed mode, opens the screen
 * writer once on a temporary view so that the fixed palette and its tables get built. Later
 * changes switch the mode and post re-render messages to the frame instead of drawing here, so the
 * repainting happens when the frame takes them from its queue.
 */
#include "view/display_modes.h"

#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "raster/raster_stage.h"
#include "view/app_state.h"
#include "view/palette_manager.h"
#include "view/view.h"

namespace krpls::view {

namespace {

// Asks for a full re-render of the active window view, its palette to be prepared again.
void RerenderActiveWindowView(platform::HWND frame) {
  View* view = GetActiveViewAny();
  if (!view || view->kind != kViewWindow) return;
  (void)RegisterImagePalette(view, 0);
  platform::PostMessage(frame, kMsgRerenderView, static_cast<platform::WPARAM>(IndexOfView(view)),
                        0);
}

bool ViewsExist() {
  const ViewList* list = GetViewList();
  return list && list->count > 0;
}

// What ReinitDisplayModes makes and frees again.
struct FixedPaletteRun {
  engine::ImageHeader* source = nullptr;
  engine::ImageHeader* destination = nullptr;
  engine::ConversionStatus* status = nullptr;
  engine::StageList* stages = nullptr;
  View* view = nullptr;
  ~FixedPaletteRun() {
    // The view must go first: destroying it frees the destination header too, and clearing the
    // pointer keeps the next call from freeing that header a second time. Stage list and status
    // follow last, because headers and view refer to them.
    if (view) {
      (void)DestroyView(view);  // frees its destination header
      destination = nullptr;
    }
    engine::DestroyImageHeader(destination);
    engine::DestroyImageHeader(source);
    engine::FreeStageList(stages);
    engine::FreeConversionStatus(status);
  }
};

// Both headers of the pair point at the same settings list and resource file; without a document
// list the resource file is null.
engine::ImageHeader* PairHeader(uint8_t bits, core::TagList* settings) {
  engine::ImageHeader* header = engine::CreateImageHeader(nullptr, nullptr);
  if (!header) return nullptr;
  header->flags = engine::kHeaderRaster;
  header->bitsPerPixel = bits;
  header->tags = settings;
  const engine::DocumentList* documents = engine::GetDocumentList();
  header->resourceFile = documents ? documents->resourceFile : nullptr;
  header->progress = engine::DefaultProgressCallback;
  return header;
}

}  // namespace

void ApplyDefaultPaletteMode() {
  core::TagList* settings = Frame().settingsTags;
  SetPaletteMode(PaletteModeFromText(settings ? core::GetTag(settings, "DEFPAL") : nullptr));
}

void ReinitDisplayModes() {
  ApplyDefaultPaletteMode();
  if (GetPaletteMode() != kPaletteFixed) return;
  core::TagList* settings = Frame().settingsTags;
  // Declared before run on purpose: the view's outputDriver points at this local, and run's
  // destructor, which destroys the view, executes while it still exists.
  engine::FilterDriver writer{};
  if (engine::FindWriterForTag("BLT", settings, &writer) != kOk || !writer.open) return;
  FixedPaletteRun run;
  run.source = PairHeader(24, settings);
  run.destination = PairHeader(8, settings);
  if (!run.source || !run.destination) return;
  std::snprintf(run.source->tag, sizeof run.source->tag, "%s", "BMP");
  if (engine::CreateConversionStatus(&run.status) != kOk) return;
  run.source->status = run.destination->status = run.status;
  if (CreateView(&run.view, kViewWindow, kViewTag, nullptr) != kOk) return;
  // From here the view owns the destination header, which is what the destructor of run relies on.
  run.view->destination = run.destination;
  run.view->outputDriver = &writer;
  run.status->view = reinterpret_cast<engine::View*>(run.view);
  run.stages = engine::CreateStageList(1, engine::DefaultProgressCallback);
  if (!run.stages) return;
  run.status->stageList = run.stages;
  if (writer.open(run.source, run.destination, &writer) != kOk) return;
  // The processor itself is not needed, just the tables that building it leaves behind, so it is
  // freed at once.
  raster::FreeColorProcessorFor(raster::BuildColorProcessorFor(run.source, run.destination));
  if (writer.close) (void)writer.close(run.destination);
}

void PaletteActivateApp(platform::HWND frame, bool active) {
  if (active) {
    ApplyDefaultPaletteMode();
    if (ViewsExist()) RerenderActiveWindowView(frame);
    return;
  }
  // Read before the mode is overwritten, since the steps below depend on the mode in force until
  // now.
  const bool fullSystem = GetPaletteMode() == kPaletteFullSystem;
  SetPaletteMode(kPaletteVariable);
  if (!fullSystem) {
    engine::ResetPaletteState();
    return;
  }
  if (ViewsExist()) {
    RerenderActiveWindowView(frame);
  } else {
    RestoreSystemColors();
  }
}

void PaletteChanged(platform::HWND frame, platform::HWND changedBy) {
  AppState* app = GetAppState();
  // Lowering the flag here as well makes the next test independent of whether the deactivation
  // message has already arrived.
  if (app && platform::GetActiveWindow() != frame) app->appActive = 0;
  if (!app || !app->appActive) ClearImagePaletteFlags();
  const ViewList* list = GetViewList();
  for (int i = 0; list && i < list->count; ++i) {
    const View* view = list->order[i];
    // The window that realised the palette is left out because realising it again would bring
    // another palette change message, and so on without end.
    if (!view || view->kind != kViewWindow || view->windowHandle == changedBy) continue;
    platform::PostMessage(frame, kMsgRerenderView, static_cast<platform::WPARAM>(IndexOfView(view)),
                          0);
  }
}

}  // namespace krpls::view
