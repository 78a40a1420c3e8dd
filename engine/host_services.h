// HostServices: the entry points through which the engine reaches what the layers above
// it own: the request queue, the views, the display palette and the frame. The engine
// owns the table; the view and frame layers fill it when the program or a test starts
// (never from static constructors). It starts with headless defaults: no queue (every
// operation runs at once), no views, the fixed display palette with nothing cached,
// notices ignored. So a file-to-file conversion needs no display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::view {
struct View;
}  // namespace krpls::view

namespace krpls::engine {

struct ConversionStatus;
struct Document;
struct ImageHeader;
struct RequestQueue;
struct StageList;
struct ViewRequest;

// The application's current destination: the kind (1 raster) and the format tag (three
// characters and NUL; empty when none is chosen).
struct DestinationChoice {
  uint16_t kind;
  char tag[4];
};

inline constexpr int kPaletteModeFixed = 0;

struct HostServices {
  // The settings list the frame loaded at start-up (documents take it at open); NULL
  // when none is loaded.
  core::TagList* settings;

  // --- Request queue ---
  // The single queue; NULL runs every operation at once.
  RequestQueue* requestQueue;
  // Runs a view request taken from the queue; its result is not reported further.
  Result (*executeViewRequest)(Document* document, ViewRequest* request, view::View* view);
  // Hands a deferred window message to the view's window.
  void (*deliverViewMessage)(view::View* view, uint16_t message, uint16_t wParam, uint32_t lParam);
  // Asks the running operation to stop; its progress callback then answers non-zero.
  void (*cancelRunningOperation)();
  // Delivers a deferred frame close (WM_CLOSE with these values) to the frame.
  void (*postFrameClose)(uint16_t wParam, uint32_t lParam);
  // 1 once the user asked the running operation to stop, else 0.
  int (*cancelRequested)();
  // 1 once the view's first processing has run, else 0.
  int (*viewProcessed)(const view::View* view);
  // Where the view's scroll requests measure their offsets from: the device
  // rectangle's top left for raster pages, the visible window's origin rounded for
  // vector pages.
  void (*viewScrollOrigin)(const view::View* view, int32_t* x, int32_t* y);
  // Steps the view back by one saved state at once (a queued undo merged into the next).
  void (*undoViewStep)(view::View* view);

  // --- Views ---
  // The first view that shows the document, or NULL.
  view::View* (*findViewOfDocument)(const Document* document);
  // The document of the active window view, or NULL.
  Document* (*activeViewDocument)();
  // The view's stage list, whose applied settings a new document of the same source
  // takes over; NULL when it has none.
  StageList* (*viewStageList)(view::View* view);
  // Gives header the view's copy of the source geometry: origin, width, height, rotation
  // centre and, for float geometry, the float rotation centre, origin and extent.
  void (*viewSourceGeometry)(view::View* view, ImageHeader* header);
  // Gives header the view's displayed extent: origin, width, height and the float
  // origin and extent blocks.
  void (*viewDisplayedExtent)(view::View* view, ImageHeader* header);
  // 1 while the view whose run uses the status prints (a print job runs), else 0.
  int (*viewIsPrinting)(const ConversionStatus* status);

  // --- Display palette ---
  // 0 fixed display palette, 1 "VAR", 2 "SVAR", 3 "AUTO".
  int (*paletteMode)();
  // Drops the merged display palette and its cached inverse colour map.
  void (*dropMergedPalette)();
  // The merged display palette (RGB triples) with *entries its entry count; NULL and 0
  // when there is none.
  const uint8_t* (*mergedPalette)(uint32_t* entries);
  // The inverse colour map kept for the merged palette, or NULL. Borrowers never free it.
  uint8_t* (*cachedInverseColorMap)();
  // Offers map to the manager. A manager that keeps it frees the map it held, owns map
  // from then on and returns it; NULL means it kept nothing and the caller still owns map.
  uint8_t* (*setCachedInverseColorMap)(uint8_t* map);
  // The element capacity of the cached run arrays (0 when none).
  size_t (*cachedProcessorArraySize)();
  // Offers a pair of run arrays (lengths u16[capacity], values i32[capacity]): true when
  // the manager took both (it frees the pair it held), false when the caller keeps them.
  bool (*setCachedProcessorArrays)(uint16_t* lengths, int32_t* values, size_t capacity);

  // --- Frame ---
  // A document operation (open, close, export) ended with code; the frame tells its
  // client window or itself.
  void (*documentOperationFinished)(Document* document, Result code);
  // What the user chose as destination.
  DestinationChoice (*currentDestination)();
};

// The table in force.
[[nodiscard]] const HostServices& GetHostServices();
// Replaces the table; NULL entry points take the headless defaults, a NULL queue means
// no queue.
void SetHostServices(const HostServices& services);
// The headless table.
[[nodiscard]] HostServices HeadlessHostServices();

// Puts the table in force for a scope and restores the previous one after it (tests).
class ScopedHostServices {
 public:
  explicit ScopedHostServices(const HostServices& services) : saved_(GetHostServices()) {
    SetHostServices(services);
  }
  ~ScopedHostServices() { SetHostServices(saved_); }
  ScopedHostServices(const ScopedHostServices&) = delete;
  ScopedHostServices& operator=(const ScopedHostServices&) = delete;

 private:
  HostServices saved_;
};

}  // namespace krpls::engine
