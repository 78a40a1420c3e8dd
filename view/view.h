// Views: one rendering target of one open document (an image window, a printer page or
// the whole screen), the global list of views, the active view, the undo store, the
// window geometry and device contexts of a view, its title and the saved copy of its
// picture. The geometry that applies view_geometry.h to a view is here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "platform/gdi.h"
#include "platform/win.h"
#include "view/view_geometry.h"

namespace krpls::core {
struct OpFile;
struct TagList;
}
namespace krpls::engine {
struct Document;
struct FilterDriver;
struct HostServices;
struct StageList;
}  // namespace krpls::engine

namespace krpls::view {

inline constexpr uint16_t kViewTag = 133;
inline constexpr uint16_t kViewWindow = 120;
inline constexpr uint16_t kViewPrinter = 121;
inline constexpr uint16_t kViewFullScreen = 122;

// Low flag word.
inline constexpr uint16_t kViewProcessed = 0x0001;
inline constexpr uint16_t kViewWindowActive = 0x0002;
inline constexpr uint16_t kViewCropSelection = 0x0004;  // never stored: message 1038
inline constexpr uint16_t kViewHorzBar = 0x0008;
inline constexpr uint16_t kViewVertBar = 0x0010;
inline constexpr uint16_t kViewClone = 0x0020;
inline constexpr uint16_t kViewMinimised = 0x0040;
inline constexpr uint16_t kViewModified = 0x0080;
inline constexpr uint16_t kViewColoursApplied = 0x0100;
inline constexpr uint16_t kViewPrinting = 0x0200;
inline constexpr uint16_t kViewWindowMark = 0x0400;
inline constexpr uint16_t kViewPageAfterUndo = 0x0800;
inline constexpr uint16_t kViewPartial = 0x2000;
inline constexpr uint16_t kViewClientOpen = 0x4000;
inline constexpr uint16_t kViewRedo = 0x8000;
// High flag word.
inline constexpr uint16_t kViewHighSrtp = 0x0001;
inline constexpr uint16_t kViewHighTitle100 = 0x0002;
inline constexpr uint16_t kViewHighOwnOptions = 0x0004;
inline constexpr uint16_t kViewHighSnapStatus = 0x0008;

// Sent to the view window instead of storing kViewCropSelection.
inline constexpr uint32_t kViewCropMessage = 1038;
// A title holds at most 147 characters and its NUL.
inline constexpr size_t kViewTitleBytes = 148;
inline constexpr int16_t kViewListCapacity = 30;
inline constexpr char kViewWindowClass[] = "KRViewer";

// What a printer view keeps of the printer it prints on.
struct PrinterRecord {
  platform::HWND window;
  platform::HDC dc;
};

// One saved state of a view.
struct ViewUndoSlot {
  uint16_t flags[2];
  uint16_t tag;
  platform::RECT device;
  platform::RECT window;
  int16_t selectionPresent;
  platform::RECT selection;
  VisibleWindow visible;
  core::TagList* tags;  // own copy
  int16_t pageX;
  int16_t pageY;
  int32_t pageWidth;
  int32_t pageHeight;
  platform::RECT documentPage;
  engine::StageList* stageList;  // own clone, first stage idle, headers detached
  engine::FloatGeometryBlock floatExtent;
  engine::FloatGeometryBlock floatOrigin;
};

// A view's layout for the picture its turns start from.
struct ViewTurnBase {
  int16_t held;
  double rotation;  // the rotation the layout is for
  int16_t pageX;
  int16_t pageY;
  int32_t pageWidth;
  int32_t pageHeight;
  platform::RECT documentPage;
  platform::RECT device;
  VisibleWindow visible;
  int16_t backgroundStrip;
};

// The base record (reference geometry) and four slots: 0 after the first processing,
// 1 to 3 a ring of later states.
struct ViewUndoStore {
  ViewUndoSlot base;
  ViewUndoSlot slots[4];
};

struct View;

// A copy of a view window's picture.
struct SavedViewBitmap {
  platform::HDC memoryDc;
  platform::HGDIOBJ oldBitmap;
  platform::HBITMAP bitmap;
  View* view;
  platform::RECT rect;  // device coordinates of the view
};

struct ViewCreateParams {
  const char* className;
  const char* title;
  platform::HINSTANCE instance;
  int32_t x, y, cx, cy;
  uint32_t style;
  uintptr_t param;
};

// The view's copy of its source's geometry, which an export of the document takes over.
struct ViewSourceGeometry {
  int16_t originX;
  int16_t originY;
  int32_t width;
  int32_t height;
  int16_t centreX;
  int16_t centreY;
  engine::FloatPoint3 floatCentre;
  engine::FloatGeometryBlock floatOrigin;
  engine::FloatGeometryBlock floatExtent;
};

struct View {
  uint16_t flags[2];  // low, high
  uint16_t tag;
  uint16_t kind;
  engine::ImageHeader* destination;  // "~~~"; its tags are the view's option list
  uint32_t deviceColours;
  uint16_t bitsPerPixel;
  uint16_t planes;
  engine::Document* document;  // not owned
  platform::RECT device;
  platform::RECT window;  // window views: the MDI child in MDI-client coordinates
  platform::RECT firstClient;
  int16_t drawing;
  int16_t active;
  uint16_t activationNumber;
  uint16_t paletteDevice;
  VisibleWindow visible;
  engine::FilterDriver* outputDriver;
  // The driver record the executor made for the view (MemAlloc): closed on the
  // destination and freed with the view, with the stores its runs made.
  engine::FilterDriver* ownOutputDriver;
  ViewUndoStore* undo;
  int16_t undoCounter;
  uint16_t savedSlotMask;
  int16_t backgroundStrip;
  platform::RECT screen;
  uint16_t pixelsPerInchX;
  uint16_t pixelsPerInchY;
  uint16_t mappingMode;
  engine::StageList* stageList;
  int16_t pageX;
  int16_t pageY;
  int32_t pageWidth;
  int32_t pageHeight;
  int16_t selectionPresent;
  platform::RECT selection;
  char* title;  // kViewTitleBytes
  platform::RECT documentPage;
  platform::RECT printSource;
  int16_t rotationShiftX;
  int16_t rotationShiftY;
  // A vector view's source as the page is unturned, which every turn starts from: kept
  // by the first processing, copied by a clone.
  ViewSourceGeometry unturned;
  uint8_t stretchDevice;
  int16_t scrollDeltaX;
  int16_t scrollDeltaY;
  platform::RECT redraw;
  platform::RECT headerRect;
  platform::HWND windowHandle;
  platform::HDC dc;
  PrinterRecord* printer;
  ViewCreateParams create;
  int16_t scaleToWindow;
  platform::RECT vectorExtent;
  ViewSourceGeometry source;
  SavedViewBitmap* savedBitmap;
  int32_t zoomPercent;
  int16_t pageInWidth;
  uint32_t documentWidth;
  uint32_t documentHeight;
  int16_t powerOfTwoZoom;
  int16_t selectionBlock[4];  // the selection as the 8 bytes 1125 and 1134 point at
  // The store every turn of the picture starts from (the picture as read, kept by the
  // stage list since the first turn), the rotation it holds the picture at, and the
  // view's layout for it (the store is never owned here).
  const core::OpFile* turnStore;
  double turnStoreRotation;
  ViewTurnBase turnBase;
  // The undo slot (1 to 3; 0 none) of the run that changed the whole picture without a
  // turn: the source holds the picture it made, the stage list the one before it, and an
  // undo from that slot exchanges them (storeExchanged 1 until a redo gives them back).
  int16_t storeSlot;
  int16_t storeExchanged;
};

struct ViewList {
  int16_t capacity;
  int16_t count;
  View** order;  // creation order, no gaps
  View** slots;  // a view keeps its slot for its life
};

// --- The list ---

[[nodiscard]] Result CreateViewList(ViewList** out, int16_t capacity);
// 0, or 1 when the list is full.
int AddViewToList(ViewList* list, View* view);
// 1; the active view is cleared when the list becomes empty.
int RemoveViewFromList(ViewList* list, View* view);
// Destroys every listed view and frees the list. 0.
int FreeViewList(ViewList* list);
// The global list (NULL before SetViewList).
[[nodiscard]] ViewList* GetViewList();
void SetViewList(ViewList* list);
// The view's place in the global list's slots; 0 when it is not there.
[[nodiscard]] int IndexOfView(const View* view);

// --- Views ---

// 0, or -1006. A window view reads the display's capabilities; the view is listed when
// there is room.
[[nodiscard]] Result CreateView(View** out, uint16_t kind, uint16_t tag,
                                const PrinterRecord* printer);
// 0; -1006 when memory fails; 1 when the header, its operator file, the option list
// or the output driver cannot be made.
[[nodiscard]] Result CloneView(View** out, const View* source);
// A window view whose window still exists gets WM_CLOSE and is released when the
// window goes; everything else is released now. 0.
int DestroyView(View* view);
// Releases a window view whose window is gone (the image window calls it).
void ReleaseView(View* view);

void SetViewDeviceRect(View* view, const platform::RECT& rect);
void GetViewDeviceRect(const View* view, platform::RECT* rect);

[[nodiscard]] View* GetActiveView();
void SetActiveView(View* view);
[[nodiscard]] View* GetActiveViewAny();

void SetViewDirty(View* view, uint16_t low, uint16_t high);
int ClearViewDirty(View* view, uint16_t low, uint16_t high);
[[nodiscard]] int TestViewFlags(const View* view, uint16_t low, uint16_t high);
[[nodiscard]] int ViewIsPrinting(const View* view);

void ImageToDevice(const View* view, double x, double y, int16_t* dx, int16_t* dy);
void DeviceToImage(const View* view, int16_t dx, int16_t dy, double* x, double* y);

// --- Undo ---

void SaveViewUndoState(View* view, int slot);
void RestoreViewUndoState(View* view, int slot);
int NextUndoSlot(View* view);
int PrevUndoSlot(View* view);

// --- Window geometry and device contexts ---

void GetViewClientRect(const View* view, platform::RECT* rect);
bool MoveViewWindow(View* view, int x, int y, int cx, int cy, bool noValidate);
// Moves the window to left, top so that the window less the frame the window layer
// really draws (the room of its scroll bars included, less the background strip) is
// width x height; the view's device and window rectangles are read again.
void MoveViewClient(View* view, int left, int top, int width, int height);
void GetViewWindowRect(const View* view, platform::RECT* rect);
// The frame the window layer draws around the view window's client area, without the
// room its shown scroll bars take.
void GetViewFrameSize(const View* view, int* width, int* height);
// The client room a shown scroll bar takes, as the window layer takes it: rows for
// SB_HORZ, columns for SB_VERT.
[[nodiscard]] int ScrollBarRoom(int bar);
void ViewRectToFrameRect(const View* view, platform::RECT* rect);
void GetViewBounds(const View* view, platform::RECT* rect);
[[nodiscard]] platform::HDC GetViewDC(View* view);
void ReleaseViewDC(View* view, platform::HDC dc);
platform::HDC BeginViewPaint(View* view, platform::PAINTSTRUCT* paint);
int EndViewPaint(View* view, platform::PAINTSTRUCT* paint);

// --- Titles ---

// The document's file name, a duplicate number when another listed view shows a name
// that starts the same way, and " (100%)"; NULL when memory fails.
const char* BuildViewTitle(View* view);
void UpdateTitleZoom(View* view);
// The title up to " (".
[[nodiscard]] std::string GetTitleWithoutZoom(const View* view);
// 0 for 148 characters or more (the old title stays) or when memory fails; else 1.
int SetViewTitle(View* view, const char* text);

// --- Other ---

[[nodiscard]] int ViewSettingsChanged(const View* view);
core::TagList* SetViewTagList(View* view, core::TagList* tags);
[[nodiscard]] SavedViewBitmap* SaveViewBitmap(View* view);
bool DrawSavedBitmap(SavedViewBitmap* saved, const platform::RECT& rect);
[[nodiscard]] int SavedBitmapCovers(const SavedViewBitmap* saved, const platform::RECT& rect);
void FreeMemoryDC(SavedViewBitmap* saved);
[[nodiscard]] int32_t GetImageWidth(const View* view);
[[nodiscard]] int32_t GetImageHeight(const View* view);
[[nodiscard]] int ViewHasFixedSize(const View* view);
[[nodiscard]] int StageListHasFixedSize(const engine::StageList* list);

// --- Geometry of a view ---

[[nodiscard]] PageBounds ViewPageBounds(const View* view);
void GetViewImageRectInt(const View* view, platform::RECT* rect);
void ClampVisibleWindow(View* view, platform::RECT* rect);
int UpdateViewScrollBars(View* view, platform::RECT* windowRect, int rescale);
void SetViewScrollPositions(View* view, bool redraw);
int AddScrollBarsIfNeeded(View* view, const platform::RECT& windowRect);
// Re-lays out the view for a new rotation angle (degrees): the old rotation is undone
// from the base geometry, the page, visible window and device rectangle are turned, and
// a window view's window is sized to its picture.
void SizeViewToImage(View* view, double angle);
// A vector view's page is its source's extent, turned or not, about the source's
// rotation centre.
void TakeVectorSourceExtent(View* view, const engine::ImageHeader* src);

// Fills the view entries of host (findViewOfDocument, activeViewDocument,
// viewStageList, viewSourceGeometry, viewDisplayedExtent, viewProcessed,
// viewScrollOrigin, undoViewStep) and cancelRequested.
void FillViewHostServices(engine::HostServices& host);

}  // namespace krpls::view
