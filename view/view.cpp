/*
 * Manages view records from creation to release: the list they stand in, their undo snapshots,
 * window geometry, device contexts, titles and saved pictures. A view list and the active view are
 * kept in two variables of this unit, which creation, cloning, release and title building all
 * consult. A window view is destroyed in two steps, first a close message to its window and later
 * ReleaseView; the other kinds are released directly. Option lists, stores and documents can be
 * shared between views, so the release code checks who else holds them before it frees anything.
 * Undo snapshots own deep copies of the options and stages, while the geometry is copied by value.
 */
#include "view/view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/plan_steps.h"
#include "engine/stage_list.h"
#include "platform/speaker.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/palette_manager.h"

namespace krpls::view {

using platform::HDC;
using platform::HWND;
using platform::RECT;

namespace {

// May be null. Creating a view then still succeeds, but the view is in no list.
ViewList* g_viewList = nullptr;
// A borrowed pointer, so each path that frees a view has to clear it first.
View* g_activeView = nullptr;

// Nothing here clears the block or runs a constructor: the zeroes have to come from
// core::MemAlloc, and default member values in T do not take effect. T must be valid as all zero
// bytes.
template <typename T>
T* AllocZeroed() {
  return static_cast<T*>(core::MemAlloc(sizeof(T)));
}

void Free(void* p) {
  if (p) (void)core::MemFree(p);
}


bool IsVector(const View* view) {
  return view->document && view->document->kind == engine::kDocumentVector;
}

core::TagList* ViewTags(const View* view) {
  return view->destination ? view->destination->tags : nullptr;
}

core::TagList* Settings() {
  return engine::GetHostServices().settings;
}

// ASCII letters only, as the titles were always compared.
bool StartsWithNoCase(const char* text, const char* prefix, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    // A text shorter than n is no match. The prefix has no such test, so n must not exceed its
    // length.
    if (a == 0) return false;
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Nulls what it frees, so a slot can be emptied twice or refilled straight away.
void FreeSlotContents(ViewUndoSlot& slot) {
  if (slot.tags) (void)core::DestroyTagList(slot.tags);
  slot.tags = nullptr;
  engine::FreeStageList(slot.stageList);
  slot.stageList = nullptr;
}

// An undo slot outlives the run it was taken from, so its copy of the stages lets go of the run's
// headers and its first stage is set idle. Null in gives null out, and so does a failed clone.
engine::StageList* DetachedClone(const engine::StageList* list) {
  if (!list) return nullptr;
  engine::StageList* copy = engine::CloneStageList(list);
  if (!copy) return nullptr;
  if (copy->count > 0 && copy->items[0]) copy->items[0]->state = engine::kStageIdle;
  engine::DetachStageHeaders(copy);
  return copy;
}

// A zeroed view with a zeroed undo store, or NULL.
View* AllocViewWithUndo() {
  auto* view = AllocZeroed<View>();
  if (!view) return nullptr;
  view->undo = AllocZeroed<ViewUndoStore>();
  if (!view->undo) {
    Free(view);
    return nullptr;
  }
  return view;
}

// Needs a device context that answers capability queries; CreateView passes one suited to the
// view's kind.
void ReadDeviceCaps(View* view, HDC dc) {
  using namespace platform;
  view->stretchDevice = 0;
  view->bitsPerPixel = static_cast<uint16_t>(GetDeviceCaps(dc, BITSPIXEL));
  view->planes = static_cast<uint16_t>(GetDeviceCaps(dc, PLANES));
  view->screen = RECT{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
  view->pixelsPerInchX = static_cast<uint16_t>(GetDeviceCaps(dc, LOGPIXELSX));
  view->pixelsPerInchY = static_cast<uint16_t>(GetDeviceCaps(dc, LOGPIXELSY));
  view->paletteDevice = static_cast<uint16_t>(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE);
  const unsigned bits = unsigned{view->bitsPerPixel} * view->planes;
  // 8 bits give 256 colours, and 4 planes of 1 bit give 16. From 24 bits on the count is held at
  // 0x1000000, which also avoids shifting a 32-bit value by 32.
  view->deviceColours = bits >= 24 ? 0x1000000u : (1u << bits);
}

void ResetCreateParams(View* view) {
  using namespace platform;
  view->create = ViewCreateParams{};
  view->create.className = kViewWindowClass;
  view->create.instance = Frame().appInstance;
  view->create.x = CW_USEDEFAULT;
  view->create.y = CW_USEDEFAULT;
  // The smallest window: two frame edges wide and two frame edges plus the caption high. The
  // caption shares one pixel with the frame, the same -1 as in ViewRectToFrameRect.
  view->create.cx = 2 * GetSystemMetrics(SM_CXFRAME);
  view->create.cy = 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) - 1;
}

// The output driver's close, and the stores the view's runs made; what the document's
// source owns stays.
// The source's OpFile and the stores of its pages are the document's.
bool SourceOwns(const engine::ImageHeader* src, const core::OpFile* op) {
  if (!src) return false;
  if (op == src->opFile) return true;
  // A page can have a store of its own, so comparing with the source's current one is not enough.
  for (void* node = core::ListHead(src->pageIndex); node; node = core::ListNext(node)) {
    if (static_cast<const engine::PageEntry*>(node)->opFile == op) return true;
  }
  return false;
}

// Acts just for a driver the view owns; with a borrowed outputDriver it returns without touching
// the stores.
void ReleaseOutputDriver(View* view) {
  engine::FilterDriver* driver = view->ownOutputDriver;
  if (!driver) return;
  engine::ImageHeader* header = view->destination;
  const engine::ImageHeader* src = view->document ? view->document->srcHeader : nullptr;
  // The driver closes first, while the header and the stores it may still use exist.
  if (header && driver->close && header->filterState) (void)driver->close(header);
  core::OpFile* retained = view->stageList ? view->stageList->retainedStore : nullptr;
  if (retained && !SourceOwns(src, retained)) {
    // The header often names the same store as the stage list. Dropping that reference here keeps
    // the code below from closing it a second time.
    if (header && header->opFile == retained) header->opFile = nullptr;
    // A stage header still holding it (a run that failed before replacing it) must not
    // close it again when the list goes.
    for (int i = 0; i < view->stageList->count; ++i) {
      engine::ImageHeader* stage = view->stageList->items[i]->header;
      if (stage && stage->opFile == retained) stage->opFile = nullptr;
    }
    (void)core::OpFileClose(retained);
  }
  if (view->stageList) view->stageList->retainedStore = nullptr;
  if (header && header->opFile && !SourceOwns(src, header->opFile))
    (void)core::OpFileClose(header->opFile);
  if (header) header->opFile = nullptr;
  if (view->outputDriver == driver) view->outputDriver = nullptr;
  Free(driver);
  view->ownOutputDriver = nullptr;
}

// The one place where a view's memory goes. The order matters: the driver needs the header, the
// stage list needs the header too, and the options need the document to redirect its source.
void FreeViewRecord(View* view) {
  Free(view->title);
  view->title = nullptr;
  ReleaseOutputDriver(view);
  // The list's stages look at its end headers while they go, the destination among them.
  engine::FreeStageList(view->stageList);
  view->stageList = nullptr;
  if (view->destination) {
    core::TagList* tags = view->destination->tags;
    // The options are destroyed if they belong to a view rather than to the settings, and no other
    // listed view uses the same list.
    if (tags && tags != Settings() && (view->flags[1] & kViewHighOwnOptions)) {
      bool shared = false;
      for (int i = 0; g_viewList && i < g_viewList->count; ++i) {
        const View* other = g_viewList->order[i];
        if (other && other != view && ViewTags(other) == tags) shared = true;
      }
      if (!shared) {
        // The source reads the options of the view that ran last; once they go, it reads
        // its document's again (its reader's close still looks at them).
        engine::Document* doc = view->document;
        if (doc && doc->srcHeader && doc->srcHeader->tags == tags) doc->srcHeader->tags = doc->tags;
        (void)core::DestroyTagList(tags);  // unlinks itself from the settings
      }
    }
    // Detached first, so that destroying the header cannot reach a list that is shared, is the
    // settings, or has just been destroyed.
    view->destination->tags = nullptr;
    engine::DestroyImageHeader(view->destination);
    view->destination = nullptr;
  }
  if (view->undo) {
    FreeSlotContents(view->undo->base);
    for (ViewUndoSlot& s : view->undo->slots) FreeSlotContents(s);
  }
  Free(view->undo);
  Free(view->printer);
  if (view->savedBitmap) {
    // Releases the graphics objects; the small record that held them is freed separately.
    FreeMemoryDC(view->savedBitmap);
    Free(view->savedBitmap);
  }
  ForgetImagePalette(view);
  Free(view);
}

}  // namespace

// --- The list ---

Result CreateViewList(ViewList** out, int16_t capacity) {
  *out = nullptr;
  if (capacity < 0) return kErrOutOfMemory;
  auto* list = AllocZeroed<ViewList>();
  if (!list) return kErrOutOfMemory;
  // The two extra entries keep the allocation above zero bytes even for a capacity of 0.
  const size_t entries = static_cast<size_t>(capacity) + 2;
  list->order = static_cast<View**>(core::MemAlloc(entries * sizeof(View*)));
  list->slots = static_cast<View**>(core::MemAlloc(entries * sizeof(View*)));
  // If one array fails, the other is freed too; Free accepts the null one.
  if (!list->order || !list->slots) {
    Free(list->order);
    Free(list->slots);
    Free(list);
    return kErrOutOfMemory;
  }
  list->capacity = capacity;
  *out = list;
  return kOk;
}

// A view stands in two arrays: slots gives it an index that does not change while it lives, order
// is the packed sequence of views. From A, B, C, removing B leaves slots A, -, C and order A, C;
// adding D then fills slot 1 and makes the order A, C, D. Returns 0 when added, 1 when not.
int AddViewToList(ViewList* list, View* view) {
  if (!list || !view) return 1;
  int slot = -1;
  for (int i = 0; i < list->capacity; ++i) {
    if (!list->slots[i]) {
      slot = i;
      break;
    }
  }
  // Both arrays need room before either is written, so a refused view leaves the list unchanged.
  if (slot < 0 || list->count >= list->capacity) return 1;
  list->slots[slot] = view;
  list->order[list->count++] = view;
  return 0;
}

// Returns 1 whether or not the view was found, so removing it twice does no harm; DestroyView and
// ReleaseView both do it.
int RemoveViewFromList(ViewList* list, View* view) {
  if (!list || !view) return 1;
  for (int i = 0; i < list->count; ++i) {
    if (list->order[i] != view) continue;
    for (int j = i; j + 1 < list->count; ++j) list->order[j] = list->order[j + 1];
    list->order[--list->count] = nullptr;
    break;
  }
  // The slot is emptied in place and not closed up, because the other views' indexes must stay
  // valid.
  for (int i = 0; i < list->capacity; ++i) {
    if (list->slots[i] == view) list->slots[i] = nullptr;
  }
  if (list->count == 0) g_activeView = nullptr;
  return 1;
}

int FreeViewList(ViewList* list) {
  if (!list) return 0;
  // DestroyView takes each view out of the list, so the first entry changes each time.
  while (list->count > 0) {
    View* view = list->order[0];
    // DestroyView takes views out of the global list. For any other list the view has to be
    // removed here, or the count would not fall and the loop would not end.
    if (list == g_viewList) {
      DestroyView(view);
    } else {
      RemoveViewFromList(list, view);
      DestroyView(view);
    }
  }
  if (list == g_viewList) g_viewList = nullptr;
  Free(list->order);
  Free(list->slots);
  Free(list);
  return 0;
}

ViewList* GetViewList() {
  return g_viewList;
}

void SetViewList(ViewList* list) {
  g_viewList = list;
}

// The result is the fixed slot, not the place in the order. A view that is not listed also gives
// 0, the same as the first slot.
int IndexOfView(const View* view) {
  if (!g_viewList || !view) return 0;
  for (int i = 0; i < g_viewList->capacity; ++i) {
    if (g_viewList->slots[i] == view) return i;
  }
  return 0;
}

// --- Views ---

Result CreateView(View** out, uint16_t kind, uint16_t tag, const PrinterRecord* printer) {
  using namespace platform;
  *out = nullptr;
  View* view = AllocViewWithUndo();
  if (!view) return kErrOutOfMemory;
  view->tag = tag;
  view->kind = kind;
  HDC dc{};
  bool releaseDc = false;
  if (kind == kViewWindow) {
    ResetCreateParams(view);
    // A null argument makes a memory context compatible with the screen. It serves just to read
    // the capabilities and is deleted right after.
    dc = CreateCompatibleDC(HDC{});  // the display's capabilities
    releaseDc = true;
  } else if (kind == kViewPrinter) {
    view->printer = AllocZeroed<PrinterRecord>();
    if (!view->printer) {
      Free(view->undo);
      Free(view);
      return kErrOutOfMemory;
    }
    // The record is a copy owned by the view, but the device context in it stays the caller's:
    // releasing the view frees the record and leaves the context alone.
    if (printer) *view->printer = *printer;
    dc = view->printer->dc;
    view->windowHandle = view->printer->window;
  } else if (kind == kViewFullScreen) {
    // The layer has no desktop window: the view draws on the screen DC.
    view->windowHandle = kNoWindow;
    view->dc = CreateDC("DISPLAY", "", "", nullptr);
    dc = view->dc;
  }
  ReadDeviceCaps(view, dc);
  if (releaseDc) DeleteDC(dc);
  if (kind == kViewFullScreen) {
    view->device = view->screen;
    view->window = view->screen;
  }
  (void)AddViewToList(g_viewList, view);
  *out = view;
  // The result of adding to the list is not an error here: with a full list the caller still gets
  // a working view.
  return kOk;
}

Result CloneView(View** out, const View* source) {
  *out = nullptr;
  if (!source) return kErrOutOfMemory;
  View* view = AllocViewWithUndo();
  if (!view) return kErrOutOfMemory;
  // Kept aside, since the structure copy overwrites the pointer and both views would end up with
  // one undo store.
  ViewUndoStore* undo = view->undo;
  *view = *source;
  view->undo = undo;
  // The reference geometry goes with the copy; the lists stay the template's.
  if (source->undo) {
    *undo = *source->undo;
    // These pointers still belong to the template. Left in place, releasing either view would free
    // them for both.
    for (ViewUndoSlot* slot : {&undo->base, &undo->slots[0], &undo->slots[1], &undo->slots[2],
                               &undo->slots[3]}) {
      slot->tags = nullptr;
      slot->stageList = nullptr;
    }
  }
  ResetCreateParams(view);
  // From here down each pointer or handle the template owns is reset. A new owning member of View
  // needs a line here, or both views will free it.
  view->flags[0] = kViewClone;
  view->flags[1] = 0;
  view->windowHandle = platform::kNoWindow;
  view->dc = platform::HDC{};
  view->document = nullptr;
  view->title = nullptr;
  view->undoCounter = 0;
  view->savedSlotMask = 0;
  view->savedBitmap = nullptr;
  view->turnStore = nullptr;  // the copy reads a document of its own
  view->printer = nullptr;
  view->destination = nullptr;
  view->stageList = nullptr;
  view->outputDriver = nullptr;
  view->ownOutputDriver = nullptr;
  if (source->document && source->document->pageHeader) {
    engine::ImageHeader* header = engine::CreateImageHeader(nullptr, nullptr);
    if (!header) {
      // The view holds nothing beyond its undo store so far, so two calls undo everything.
      Free(view->undo);
      Free(view);
      return 1;
    }
    view->destination = header;
    view->document = source->document;
    const engine::ImageHeader* page = source->document->pageHeader;
    header->width = page->width;
    header->height = page->height;
    header->bitsPerPixel = page->bitsPerPixel;
    header->pitchX = page->pitchX;
    header->pitchY = page->pitchY;
    // The template's destination overrides the page's size, depth and pitch, because it describes
    // the result that the copy should start from.
    if (source->destination) {
      header->width = source->destination->width;
      header->height = source->destination->height;
      header->bitsPerPixel = source->destination->bitsPerPixel;
      header->pitchX = source->destination->pitchX;
      header->pitchY = source->destination->pitchY;
      if (source->destination->tags) {
        header->tags = core::CopyTagListOwnEntries(source->destination->tags);
        if (!header->tags) {
          FreeViewRecord(view);
          return 1;
        }
        // Marks the options as the view's own, which FreeViewRecord demands before it destroys
        // them.
        view->flags[1] |= kViewHighOwnOptions;
        // Chains the copied options to the settings as an override.
        core::SetTagOverrideList(Settings(), header->tags);
      }
    }
    std::memcpy(header->tag, "~~~", 4);
  }
  (void)AddViewToList(g_viewList, view);
  *out = view;
  return kOk;
}

// For a live window this sends WM_CLOSE and leaves the record to be released when the window
// closes. A view without a window is freed here, so the pointer must not be used after the call in
// either case.
int DestroyView(View* view) {
  if (!view) return 0;
  if (view == g_activeView) g_activeView = nullptr;
  // Out of the list before the message goes, so code that runs during the close no longer finds
  // the view there.
  RemoveViewFromList(g_viewList, view);
  if (view->kind == kViewWindow && view->windowHandle != platform::kNoWindow &&
      platform::IsWindow(view->windowHandle)) {
    platform::SendMessage(view->windowHandle, platform::WM_CLOSE, 0, 0);
    return 0;
  }
  ReleaseView(view);
  return 0;
}

// Repeats the steps of DestroyView because it can also be reached on its own; for a view already
// taken out they change nothing.
void ReleaseView(View* view) {
  if (!view) return;
  if (view == g_activeView) g_activeView = nullptr;
  RemoveViewFromList(g_viewList, view);
  // This context was made by CreateView. A printer's belongs to the caller, and a window's goes
  // back through ReleaseViewDC or EndViewPaint.
  if (view->kind == kViewFullScreen && view->dc != platform::HDC{}) {
    platform::DeleteDC(view->dc);
    view->dc = platform::HDC{};
  }
  FreeViewRecord(view);
}

void SetViewDeviceRect(View* view, const RECT& rect) {
  if (view) view->device = rect;
}

void GetViewDeviceRect(const View* view, RECT* rect) {
  if (view && rect) *rect = view->device;
}

// A window view is reported as active only while the list holds views. The other kinds are
// returned regardless of the list.
View* GetActiveView() {
  if (g_activeView && g_activeView->kind == kViewWindow && (!g_viewList || g_viewList->count == 0))
    return nullptr;
  return g_activeView;
}

void SetActiveView(View* view) {
  g_activeView = view;
}

// Falls back from a printer or full-screen view to the first window view in list order, and to
// null if there is none.
View* GetActiveViewAny() {
  View* active = GetActiveView();
  if (!active) return nullptr;
  if (active->kind == kViewWindow) return active;
  for (int i = 0; g_viewList && i < g_viewList->count; ++i) {
    if (g_viewList->order[i] && g_viewList->order[i]->kind == kViewWindow)
      return g_viewList->order[i];
  }
  return nullptr;
}

void SetViewDirty(View* view, uint16_t low, uint16_t high) {
  if (!view) return;
  // With the crop bit in low, the call turns into a message and sets no flag at all, including any
  // other bits passed along.
  if (low & kViewCropSelection) {
    // The window sets the flag itself when it starts the crop tool.
    platform::SendMessage(view->windowHandle, kViewCropMessage, 0, 0);
    return;
  }
  view->flags[0] |= low;
  view->flags[1] |= high;
}

int ClearViewDirty(View* view, uint16_t low, uint16_t high) {
  if (!view) return 0;
  view->flags[0] &= static_cast<uint16_t>(~low);
  view->flags[1] &= static_cast<uint16_t>(~high);
  // Tells whether both flag words are now completely clear, not just the bits given.
  return view->flags[0] == 0 && view->flags[1] == 0;
}

int TestViewFlags(const View* view, uint16_t low, uint16_t high) {
  if (!view) return 0;
  return (view->flags[0] & low) || (view->flags[1] & high);
}

int ViewIsPrinting(const View* view) {
  return TestViewFlags(view, kViewPrinting, 0);
}

// With a device width of 400 and a visible window from 100, 200 wide, x = 150 gives 400 × 50 / 200
// = 100. The result counts from the device rectangle's corner, whose left and top are not added.
// An empty visible window gives 0.
void ImageToDevice(const View* view, double x, double y, int16_t* dx, int16_t* dy) {
  const VisibleWindow& v = view->visible;
  const double fx = v.w != 0 ? Width(view->device) * (x - v.x0) / v.w : 0;
  const double fy = v.h != 0 ? Height(view->device) * (y - v.y0) / v.h : 0;
  // Clamped before the cast: a point far outside the window sticks at the 16-bit limit and does
  // not wrap to the other side.
  if (dx) *dx = static_cast<int16_t>(std::clamp(RoundToInt32(fx), -32768, 32767));
  if (dy) *dy = static_cast<int16_t>(std::clamp(RoundToInt32(fy), -32768, 32767));
}

// The inverse of ImageToDevice: 200 / 400 × 100 + 100 = 150. A device rectangle without size gives
// the visible window's origin.
void DeviceToImage(const View* view, int16_t dx, int16_t dy, double* x, double* y) {
  const VisibleWindow& v = view->visible;
  const int devW = Width(view->device);
  const int devH = Height(view->device);
  if (x) *x = devW != 0 ? v.w / devW * dx + v.x0 : v.x0;
  if (y) *y = devH != 0 ? v.h / devH * dy + v.y0 : v.y0;
}

// --- Undo ---

void SaveViewUndoState(View* view, int slot) {
  if (!view || !view->undo || slot < -1 || slot > 3) return;
  ViewUndoStore& store = *view->undo;
  // Slot -1 means the base state. Views without a window have no steps to undo, so just the two
  // rectangles that fix their scale are kept.
  if (slot == -1 && view->kind != kViewWindow) {
    store.base.visible = view->visible;
    store.base.device = view->device;
    return;
  }
  // For a window view the base is saved through slot 0 and then copied, so slot 0 holds the same
  // state.
  const int s = slot < 0 ? 0 : slot;
  ViewUndoSlot& to = store.slots[s];
  view->savedSlotMask |= static_cast<uint16_t>(1u << s);
  to.flags[0] = view->flags[0];
  to.flags[1] = view->flags[1];
  to.tag = view->tag;
  to.device = view->device;
  to.window = view->window;
  to.selectionPresent = view->selectionPresent;
  to.selection = view->selection;
  to.visible = view->visible;
  to.pageX = view->pageX;
  to.pageY = view->pageY;
  to.pageWidth = view->pageWidth;
  to.pageHeight = view->pageHeight;
  to.documentPage = view->documentPage;
  // The slot's earlier lists must go before the pointers are overwritten below, or they would be
  // lost.
  FreeSlotContents(to);
  if (ViewTags(view)) to.tags = core::CopyTagListOwnEntries(ViewTags(view));
  to.stageList = DetachedClone(view->stageList);
  const engine::ImageHeader* src = view->document ? view->document->srcHeader : nullptr;
  if (src && (src->flags & engine::kHeaderFloatGeometry)) {
    to.floatExtent = src->floatExtent;
    to.floatOrigin = src->floatOrigin;
  }
  if (slot == -1) {
    FreeSlotContents(store.base);
    store.base = to;
    // The assignment above also copied the slot's two pointers. Separate copies replace them at
    // once, because both slots free their contents.
    store.base.tags = ViewTags(view) ? core::CopyTagListOwnEntries(ViewTags(view)) : nullptr;
    store.base.stageList = DetachedClone(view->stageList);
  }
}

void RestoreViewUndoState(View* view, int slot) {
  if (!view || !view->undo || slot < -1 || slot > 3) return;
  const ViewUndoSlot& from = slot < 0 ? view->undo->base : view->undo->slots[slot];
  // Remembered for the scroll bars further down, which need to know what was showing before.
  const uint16_t oldLow = view->flags[0];
  view->flags[0] = static_cast<uint16_t>(from.flags[0] | kViewProcessed);
  view->flags[1] = from.flags[1];
  view->tag = from.tag;
  if (view->destination && from.tags) {
    core::TagList* copy = core::CopyTagListOwnEntries(from.tags);
    if (copy) {
      // The old options go once the copy exists, so a failed copy leaves the view with the ones it
      // had. The settings list itself is not destroyed.
      if (view->destination->tags && view->destination->tags != Settings())
        (void)core::DestroyTagList(view->destination->tags);
      view->destination->tags = copy;
      view->flags[1] |= kViewHighOwnOptions;
      core::SetTagOverrideList(Settings(), copy);
    }
  }
  // Without vector content the live stages stay and just their settings go back. Vector content
  // takes over the saved stages as a whole.
  if (from.stageList && !IsVector(view)) {
    if (view->stageList) {
      view->stageList->current = from.stageList->current;
      view->stageList->applied = from.stageList->current;
    }
  } else if (from.stageList) {
    if (engine::StageItem* store = engine::FindStageItemByKind(from.stageList, engine::kStageStore)) {
      const bool turned = !view->stageList || view->stageList->current.rotation != from.stageList->current.rotation;
      // The store stage has to run again when the rotation differs, since the stored page was made
      // for the other angle. The page's size and origin go back with it.
      store->state = turned ? engine::kStageActive : engine::kStageIdle;
      if (turned && view->document) {
        engine::Document* doc = view->document;
        doc->width = from.pageWidth;
        doc->height = from.pageHeight;
        doc->originX = from.pageX;
        doc->originY = from.pageY;
        if (doc->srcHeader) {
          doc->srcHeader->width = from.pageWidth;
          doc->srcHeader->height = from.pageHeight;
          doc->srcHeader->originX = from.pageX;
          doc->srcHeader->originY = from.pageY;
        }
      }
    }
    // A clone, so the slot keeps its list and can be restored again.
    if (engine::StageList* clone = engine::CloneStageList(from.stageList)) {
      if (view->stageList) {
        // Saved lists have no live headers, so the ends and the owner come from the list being
        // replaced.
        clone->source = view->stageList->source;
        clone->destination = view->stageList->destination;
        clone->owningView = view->stageList->owningView;
      }
      engine::FreeStageList(view->stageList);
      view->stageList = clone;
    }
  }
  view->window = from.window;
  view->device = from.device;
  view->selection = from.selection;
  view->selectionPresent = from.selectionPresent;
  view->documentPage = from.documentPage;
  view->visible = from.visible;
  if (IsVector(view) && view->destination) {
    // A selection the last run turned into the crop is still one.
    const bool selected = from.stageList && (from.stageList->current.selectionPending ||
                                             from.stageList->current.cropActive);
    // With a selection the destination covers the restored visible part, otherwise the base's
    // whole extent.
    const RECT r = TruncatedWindowRect(selected ? view->visible : view->undo->base.visible);
    engine::ImageHeader* h = view->destination;
    h->originX = static_cast<int16_t>(r.left);
    h->originY = static_cast<int16_t>(r.top);
    double w = Width(r);
    double hh = Height(r);
    const double rotation = view->stageList ? view->stageList->current.rotation : 0;
    // A turned page needs the extent it has after the rotation. The sine and cosine leave
    // fractions, so the result is rounded before it becomes a whole size.
    if (!selected && rotation != 0) {
      const double a = rotation * kRadiansPerDegree;
      RotatedExtent(std::sin(a), std::cos(a), w, hh);
      w = RoundHalfAwayFromZero(w);
      hh = RoundHalfAwayFromZero(hh);
    }
    h->width = static_cast<int32_t>(w);
    h->height = static_cast<int32_t>(hh);
  }
  const HWND hwnd = view->windowHandle;
  for (int bar = 0; bar < 2; ++bar) {
    const uint16_t bit = bar == platform::SB_HORZ ? kViewHorzBar : kViewVertBar;
    // A bar whose flag did not change is left alone, which saves needless resizing of the window.
    if ((oldLow & bit) == (view->flags[0] & bit)) continue;
    if (oldLow & bit) platform::ShowScrollBar(hwnd, bar, false);
    if (view->flags[0] & bit) {
      // The range comes from the device rectangle, which therefore has to be restored before this
      // loop.
      const int lo = bar == platform::SB_HORZ ? view->device.left : view->device.top;
      const int hi = bar == platform::SB_HORZ ? view->device.right : view->device.bottom;
      platform::SetScrollRange(hwnd, bar, lo, hi, true);
      platform::ShowScrollBar(hwnd, bar, true);
    } else {
      platform::SetScrollRange(hwnd, bar, 0, 0, true);
    }
  }
  view->pageX = from.pageX;
  view->pageY = from.pageY;
  view->pageWidth = from.pageWidth;
  view->pageHeight = from.pageHeight;
  engine::ImageHeader* src = view->document ? view->document->srcHeader : nullptr;
  if (src && (src->flags & engine::kHeaderFloatGeometry)) {
    src->floatExtent = from.floatExtent;
    src->floatOrigin = from.floatOrigin;
  }
  // Last of all, because moving the window makes it take on the rectangles restored above. The
  // final argument leaves the window invalid, so it is painted again.
  if (view->kind == kViewWindow && hwnd != platform::kNoWindow) {
    // A bar shown or hidden above sizes the window, which records its rectangles: the
    // restored ones are what the window goes back to.
    view->window = from.window;
    view->device = from.device;
    MoveViewWindow(view, view->window.left, view->window.top, Width(view->window),
                   Height(view->window), true);
  }
}

// Steps through 1, 2, 3 and back to 1; slot 0 is left out because it accompanies the base state.
// It just picks the number: the caller does the saving.
int NextUndoSlot(View* view) {
  if (!view) return 0;
  int next = view->undoCounter + 1;
  if (next >= 4) next = 1;
  view->undoCounter = static_cast<int16_t>(next);
  return next;
}

// Steps back and gives up the slot it leaves. With slots 1 to 3 saved and the counter at 1, the
// calls return 0, then 3 by wrapping round, then 2, 1 and 0, and from then on 0, since slot 3's
// bit was cleared on the way.
int PrevUndoSlot(View* view) {
  if (!view) return 0;
  const int c = view->undoCounter;
  if (c > 0) {
    view->savedSlotMask &= static_cast<uint16_t>(~(1u << c));
    view->undoCounter = static_cast<int16_t>(c - 1);
    return c - 1;
  }
  if (view->savedSlotMask & (1u << 3)) {
    view->undoCounter = 3;
    return 3;
  }
  return 0;
}

// --- Window geometry and device contexts ---

void GetViewClientRect(const View* view, RECT* rect) {
  *rect = RECT{};
  platform::GetClientRect(view->windowHandle, rect);
  // In this zoom mode the usable width is the destination's, not the window's.
  if (view->powerOfTwoZoom && view->pageInWidth && view->destination)
    rect->right = view->destination->width;
  // The background strip at the right is not part of the picture. MoveViewWindow adds it again, so
  // sizes read here or in GetViewWindowRect can be passed back to it.
  rect->right -= view->backgroundStrip;
}

bool MoveViewWindow(View* view, int x, int y, int cx, int cy, bool noValidate) {
  using namespace platform;
  const bool moved = SetWindowPos(view->windowHandle, HWND_TOP, x, y, cx + view->backgroundStrip,
                                  cy, SWP_NOACTIVATE | SWP_NOZORDER);
  // Validating discards the paint request that the move caused; callers that want a repaint pass
  // noValidate as true.
  if (!noValidate) ValidateRect(view->windowHandle, nullptr);
  return moved;
}

// Left and top place the window, while width and height are those of its client area, at least 1
// each.
void MoveViewClient(View* view, int left, int top, int width, int height) {
  int fw = 0;
  int fh = 0;
  GetViewFrameSize(view, &fw, &fh);
  (void)MoveViewWindow(view, left, top, std::max(width, 1) + fw, std::max(height, 1) + fh, true);
  // Read back and not computed, because the system may grant another size than the one asked for.
  GetViewClientRect(view, &view->device);
  GetViewWindowRect(view, &view->window);
}

// The border and caption alone. With an outer width of 308, an inner width of 284 and a vertical
// bar that takes 16, the frame is 24 - 16 = 8.
void GetViewFrameSize(const View* view, int* width, int* height) {
  using namespace platform;
  RECT outer{};
  RECT inner{};
  GetWindowRect(view->windowHandle, &outer);
  GetClientRect(view->windowHandle, &inner);
  int fw = Width(outer) - Width(inner);
  int fh = Height(outer) - Height(inner);
  if (IsScrollBarShown(view->windowHandle, SB_VERT)) fw -= ScrollBarRoom(SB_VERT);
  if (IsScrollBarShown(view->windowHandle, SB_HORZ)) fh -= ScrollBarRoom(SB_HORZ);
  if (width) *width = std::max(fw, 0);
  if (height) *height = std::max(fh, 0);
}

// A horizontal bar costs height and a vertical one width. One pixel is taken off for the edge the
// bar shares with the frame.
int ScrollBarRoom(int bar) {
  using namespace platform;
  return GetSystemMetrics(bar == SB_HORZ ? SM_CYHSCROLL : SM_CXVSCROLL) - 1;
}

void GetViewWindowRect(const View* view, RECT* rect) {
  *rect = GetChildRectInClient(view->windowHandle);
  rect->right -= view->backgroundStrip;
}

// Keeps the rectangle's size and replaces its position with the view's client corner, in the
// coordinates of the window's parent.
void ViewRectToFrameRect(const View* view, RECT* rect) {
  using namespace platform;
  RECT w{};
  GetViewWindowRect(view, &w);
  const int width = Width(*rect);
  const int height = Height(*rect);
  rect->left = w.left + GetSystemMetrics(SM_CXFRAME);
  rect->top = w.top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME) - 1;
  rect->right = rect->left + width;
  rect->bottom = rect->top + height;
}

// The whole screen stands in when the view has no window of its own, the frame is minimised or
// there is no client window to measure.
void GetViewBounds(const View* view, RECT* rect) {
  const HWND frame = Frame().frameWindow;
  if (view->kind != kViewWindow || (frame != platform::kNoWindow && platform::IsIconic(frame)) ||
      Frame().mdiClientWindow == platform::kNoWindow) {
    *rect = view->screen;
    return;
  }
  platform::GetClientRect(Frame().mdiClientWindow, rect);
}

// May return a null context, so callers must test it. A window's context has to go back through
// ReleaseViewDC; for the other kinds that call does nothing, because their context lasts as long
// as the view.
HDC GetViewDC(View* view) {
  switch (view->kind) {
    case kViewWindow: {
      HDC dc = platform::GetDC(view->windowHandle);
      if (dc == HDC{}) platform::SpeakerBeep(3000, 5000);
      return dc;
    }
    case kViewPrinter:
      return view->printer ? view->printer->dc : HDC{};
    case kViewFullScreen:
      return view->dc;
    default:
      return HDC{};
  }
}

void ReleaseViewDC(View* view, HDC dc) {
  if (view->kind != kViewWindow) return;
  platform::ReleaseDC(view->windowHandle, dc);
  view->dc = HDC{};
}

// Must be paired with EndViewPaint. For a printer each call starts a new job, so the caller has to
// track whether one is already open.
HDC BeginViewPaint(View* view, platform::PAINTSTRUCT* paint) {
  switch (view->kind) {
    case kViewWindow:
      view->dc = platform::BeginPaint(view->windowHandle, paint);
      if (view->dc == HDC{}) platform::SpeakerBeep(3000, 5000);
      return view->dc;
    case kViewPrinter: {
      // The print job of the page starts with its first band.
      const HDC dc = view->printer ? view->printer->dc : HDC{};
      if (dc != HDC{}) {
        static constexpr char kJobName[] = "KRPLS";
        // The 5 is the length of the job name without its terminator.
        platform::Escape(dc, platform::STARTDOC, 5, kJobName, nullptr);
      }
      return dc;
    }
    case kViewFullScreen:
      return view->dc;
    default:
      return HDC{};
  }
}

int EndViewPaint(View* view, platform::PAINTSTRUCT* paint) {
  using namespace platform;
  switch (view->kind) {
    case kViewWindow:
      EndPaint(view->windowHandle, paint);
      view->dc = HDC{};
      return 1;
    case kViewPrinter:
      if (view->printer && view->printer->dc != HDC{}) {
        // The page is sent out before the document ends.
        Escape(view->printer->dc, NEWFRAME, 0, nullptr, nullptr);
        Escape(view->printer->dc, ENDDOC, 0, nullptr, nullptr);
      }
      return 1;
    case kViewFullScreen: {
      // The desktop window shows the picture until a click or a key; nothing else runs
      // meanwhile.
      HWND desktop = GetDesktopWindow();
      ShowWindow(desktop, SW_SHOW);
      UpdateWindow(desktop);
      MSG msg{};
      for (bool waiting = true; waiting;) {
        // Takes just these four messages from the queue; all others stay there for the normal
        // message loop.
        for (uint32_t m : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_KEYDOWN, WM_SYSKEYDOWN}) {
          if (PeekMessage(&msg, kNoWindow, m, m, PM_REMOVE | PM_NOYIELD)) waiting = false;
        }
        // Without this test the wait would go on after the frame window had been destroyed.
        if (!IsWindow(Frame().frameWindow)) waiting = false;
        // The pause keeps the polling from using a whole processor.
        if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ShowWindow(desktop, SW_HIDE);
      return 1;
    }
    default:
      return 1;
  }
}

// --- Titles ---

const char* BuildViewTitle(View* view) {
  static constexpr char kZoomSuffix[] = " (100%)";
  // Room for the longest duplicate number a list can need.
  static constexpr size_t kNumberRoom = 6;
  Free(view->title);
  view->title = static_cast<char*>(core::MemAlloc(kViewTitleBytes));
  if (!view->title) return nullptr;
  const char* path = view->document && view->document->path ? view->document->path : "";
  std::string name(path);
  // A long path is shortened in advance, so that the zoom suffix, the terminator and a number up
  // to :99999, six characters, still fit.
  const size_t nameRoom = kViewTitleBytes - 1 - (sizeof(kZoomSuffix) - 1) - kNumberRoom;
  if (name.size() > nameRoom) name.resize(nameRoom);
  std::string title = name;
  int number = 1;
  // Each new number restarts the search from the first view, since the changed title may clash
  // with one already passed. With A and A:2 open, a third A becomes A:2, clashes again and ends as
  // A:3.
  for (bool again = true; again;) {
    again = false;
    const size_t cut = title.find(" (");
    if (cut != std::string::npos) title.resize(cut);
    for (int i = 0; g_viewList && i < g_viewList->count; ++i) {
      const View* other = g_viewList->order[i];
      if (!other || other == view || !other->title) continue;
      // Compares just the length of the new title, so a longer title that begins with it also
      // counts as a clash.
      if (!StartsWithNoCase(other->title, title.c_str(), title.size())) continue;
      ++number;
      const size_t colon = title.rfind(':');
      // A colon inside the name itself, such as a drive letter's, is not a number separator; the
      // number is then appended instead of replaced.
      if (number == 2 || colon == std::string::npos || colon < name.size()) {
        title = name + ":" + std::to_string(number);
      } else {
        title = title.substr(0, colon + 1) + std::to_string(number);
      }
      title += kZoomSuffix;
      // Bounds the search and keeps the number within the room reserved above.
      again = number < 99999;
      break;
    }
  }
  const size_t cut = title.find(" (");
  if (cut != std::string::npos) title.resize(cut);
  title += kZoomSuffix;
  std::snprintf(view->title, kViewTitleBytes, "%s", title.c_str());
  // Points into the same buffer as the title, so both must be set together whenever the title is
  // replaced.
  view->create.title = view->title;
  return view->title;
}

void UpdateTitleZoom(View* view) {
  if (!view || !view->title) return;
  // The zoom is rewritten in place from this bracket to the end. A title without one is left as it
  // is.
  char* open = std::strstr(view->title, " (");
  if (!open) return;
  double p = 100;
  if (view->flags[1] & kViewHighTitle100) {
    p = 100;
  } else if (!IsVector(view)) {
    // With one ready stage or none there is no scaling to report, so the title keeps its old
    // figure.
    if (engine::CountReadyStages(view->stageList) <= 1) return;
    const engine::StageItem* size = engine::FindStageItemByKind(view->stageList, engine::kStageSize);
    const engine::StageItem* area = engine::FindStageItemByKind(view->stageList, engine::kStageViewArea);
    if (size && area && size->state == engine::kStageActive &&
        size->flags != engine::kStageFixedRegion) {
      const int sizeWidth = size->rect.right - size->rect.left;
      // A view area 800 wide against a size rectangle 400 wide shows as 200%.
      const int areaWidth = area->rect.right - area->rect.left;
      if (sizeWidth != 0) p = RoundHalfAwayFromZero(double(areaWidth) / sizeWidth * 100);
    }
  } else {
    const ViewUndoSlot& base = view->undo->base;
    const int baseDevW = Width(base.device);
    const int devW = Width(view->device);
    // Image units per device pixel, in the base state and now. From 2 down to 1 means twice as
    // large, so a / b gives 200%.
    const double a = baseDevW != 0 ? base.visible.w / baseDevW : 0;
    const double b = devW != 0 ? view->visible.w / devW : 0;
    // Differences under 0.03 come from rounding to whole pixels and still read as 100%; the test
    // for 0 guards the division.
    if (std::fabs(a - b) < 0.03 || b == 0) {
      p = 100;
    } else {
      p = RoundHalfAwayFromZero(a / b * 100);
    }
  }
  view->zoomPercent = static_cast<int32_t>(p);
  // What is left of the buffer behind the bracket; a longer figure is cut off there.
  const size_t room = kViewTitleBytes - static_cast<size_t>(open - view->title);
  std::snprintf(open, room, " (%ld%%)", static_cast<long>(view->zoomPercent));
  if (platform::IsWindow(view->windowHandle)) platform::SetWindowText(view->windowHandle, view->title);
}

std::string GetTitleWithoutZoom(const View* view) {
  if (!view || !view->title) return "";
  std::string title(view->title);
  const size_t cut = title.find(" (");
  if (cut != std::string::npos) title.resize(cut);
  return title;
}

int SetViewTitle(View* view, const char* text) {
  // A text that does not fit is refused, not shortened.
  if (!view || !text || std::strlen(text) >= kViewTitleBytes) return 0;
  // The full buffer size is taken for any text, because UpdateTitleZoom may later write a longer
  // figure in place. The copy is made before the old title goes, so text may point into that
  // title.
  char* copy = static_cast<char*>(core::MemAlloc(kViewTitleBytes));
  if (!copy) return 0;
  std::snprintf(copy, kViewTitleBytes, "%s", text);
  Free(view->title);
  view->title = copy;
  view->create.title = copy;
  if (platform::IsWindow(view->windowHandle)) platform::SetWindowText(view->windowHandle, copy);
  return 1;
}

// --- Other ---

int ViewSettingsChanged(const View* view) {
  if (!view || !view->stageList || !view->undo || !view->undo->base.stageList) return 0;
  const engine::ProcessingSettings& a = view->stageList->current;
  const engine::ProcessingSettings& b = view->undo->base.stageList->current;
  const bool same = a.depth == b.depth && a.contrast == b.contrast &&
                    a.brightness == b.brightness && a.gamma == b.gamma &&
                    a.screenFrequency == b.screenFrequency && a.smooth == b.smooth &&
                    a.matchSource == b.matchSource && a.remap == b.remap &&
                    a.byteSwap == b.byteSwap && a.invert == b.invert &&
                    a.histogram == b.histogram &&
                    std::memcmp(a.outputPalette, b.outputPalette, sizeof(a.outputPalette)) == 0 &&
                    std::memcmp(a.colourProcessor, b.colourProcessor, sizeof(a.colourProcessor)) == 0 &&
                    a.colourMode[0] == b.colourMode[0] && a.selectionPending == b.selectionPending;
  return same ? 0 : 1;
}

// The view takes over the list it is given and destroys the one it had, with no test for the
// settings list, so that must not be the one in place. Passing the current list changes nothing.
// Without a destination the list remains the caller's.
core::TagList* SetViewTagList(View* view, core::TagList* tags) {
  if (!view || !view->destination) return tags;
  if (view->destination->tags != tags) {
    if (view->destination->tags) (void)core::DestroyTagList(view->destination->tags);
    view->destination->tags = tags;
  }
  return tags;
}

// Copies the part of the client area that can be seen. Pixels beyond the client window or the
// screen cannot be read back, so the rectangle is moved into the parent's coordinates, clipped
// there and moved back.
SavedViewBitmap* SaveViewBitmap(View* view) {
  using namespace platform;
  if (!view || view->windowHandle == kNoWindow || !IsWindow(view->windowHandle)) return nullptr;
  auto* saved = AllocZeroed<SavedViewBitmap>();
  if (!saved) return nullptr;
  HDC windowDc = GetDC(view->windowHandle);
  if (windowDc == HDC{}) {
    Free(saved);
    return nullptr;
  }
  saved->memoryDc = CreateCompatibleDC(windowDc);
  if (saved->memoryDc == HDC{}) {
    ReleaseDC(view->windowHandle, windowDc);
    Free(saved);
    return nullptr;
  }
  saved->view = view;
  RECT r = view->device;
  ViewRectToFrameRect(view, &r);
  const int offsetX = r.left - view->device.left;
  const int offsetY = r.top - view->device.top;
  RECT client{};
  if (Frame().mdiClientWindow != kNoWindow) {
    GetClientRect(Frame().mdiClientWindow, &client);
  } else {
    // Without a surrounding client window the first clip has no effect.
    client = r;
  }
  POINT topLeft{view->screen.left, view->screen.top};
  POINT bottomRight{view->screen.right, view->screen.bottom};
  if (Frame().mdiClientWindow != kNoWindow) {
    ScreenToClient(Frame().mdiClientWindow, &topLeft);
    ScreenToClient(Frame().mdiClientWindow, &bottomRight);
  }
  RECT clipped{std::max({r.left, client.left, topLeft.x}), std::max({r.top, client.top, topLeft.y}),
               std::min({r.right, client.right, bottomRight.x}),
               std::min({r.bottom, client.bottom, bottomRight.y})};
  // A view wholly outside has crossed edges here; they are made into an empty rectangle.
  if (clipped.right < clipped.left) clipped.right = clipped.left;
  if (clipped.bottom < clipped.top) clipped.bottom = clipped.top;
  // Back to the view's own coordinates. A device of 0..500 placed at 300 in a client window 600
  // wide is clipped to 300..600 and saved as 0..300.
  clipped = RECT{clipped.left - offsetX, clipped.top - offsetY, clipped.right - offsetX,
                 clipped.bottom - offsetY};
  saved->bitmap = CreateCompatibleBitmap(windowDc, Width(clipped), Height(clipped));
  // A failed bitmap still gives a record with its rectangle, so a non-null result alone does not
  // prove that there is a picture.
  if (saved->bitmap != HBITMAP{}) {
    // The earlier bitmap is kept, as FreeMemoryDC has to select it again before deleting anything.
    saved->oldBitmap = SelectObject(saved->memoryDc, saved->bitmap);
    BitBlt(saved->memoryDc, 0, 0, Width(clipped), Height(clipped), windowDc, clipped.left,
           clipped.top, SRCCOPY);
  }
  ReleaseDC(view->windowHandle, windowDc);
  saved->rect = clipped;
  return saved;
}

bool DrawSavedBitmap(SavedViewBitmap* saved, const RECT& rect) {
  using namespace platform;
  if (!saved || !saved->view) return false;
  View* view = saved->view;
  // BeginPaint clips to the invalid region, so without this the copy below could draw nothing.
  InvalidateRect(view->windowHandle, view->redraw.right != 0 ? &view->redraw : nullptr, false);
  PAINTSTRUCT paint{};
  HDC dc = BeginViewPaint(view, &paint);
  // Positions are shifted by the saved rectangle's corner, because the bitmap begins there and not
  // at 0. Ask SavedBitmapCovers first whether rect lies within it.
  const bool drawn = dc != HDC{} && BitBlt(dc, rect.left, rect.top, Width(rect), Height(rect),
                                           saved->memoryDc, rect.left - saved->rect.left,
                                           rect.top - saved->rect.top, SRCCOPY);
  EndViewPaint(view, &paint);
  return drawn;
}

// Edges that coincide count as covered.
int SavedBitmapCovers(const SavedViewBitmap* saved, const RECT& rect) {
  if (!saved) return 0;
  return rect.left >= saved->rect.left && rect.top >= saved->rect.top &&
         rect.right <= saved->rect.right && rect.bottom <= saved->rect.bottom;
}

// Frees the graphics objects but not the record. Clearing the handles makes a second call do
// nothing.
void FreeMemoryDC(SavedViewBitmap* saved) {
  using namespace platform;
  if (!saved) return;
  if (saved->memoryDc != HDC{}) {
    // A bitmap still selected into a context cannot be deleted, so it is swapped out and the
    // context deleted before it.
    if (saved->oldBitmap != HGDIOBJ{}) SelectObject(saved->memoryDc, saved->oldBitmap);
    DeleteDC(saved->memoryDc);
  }
  if (saved->bitmap != HBITMAP{}) DeleteObject(saved->bitmap);
  saved->memoryDc = HDC{};
  saved->oldBitmap = HGDIOBJ{};
  saved->bitmap = HBITMAP{};
}

int32_t GetImageWidth(const View* view) {
  if (!view || !view->document || !view->document->srcHeader) return 0;
  // Vector content has no pixel size of its own, so its extent is used.
  if (IsVector(view)) return Width(view->vectorExtent);
  return view->document->srcHeader->width;
}

int32_t GetImageHeight(const View* view) {
  if (!view || !view->document || !view->document->srcHeader) return 0;
  if (IsVector(view)) return Height(view->vectorExtent);
  return view->document->srcHeader->height;
}

int StageListHasFixedSize(const engine::StageList* list) {
  if (!list) return 0;
  const engine::StageItem* size = engine::FindStageItemByKind(list, engine::kStageSize);
  // The size stage's smooth scaling flag is what marks a fixed size; a list without that stage
  // gives 0.
  return size && (size->flags & engine::kStageSmoothScaling) ? 1 : 0;
}

int ViewHasFixedSize(const View* view) {
  return view ? StageListHasFixedSize(view->stageList) : 0;
}

}  // namespace krpls::view
