/*
 * Carries out the frame's edit, colour and view commands on the active image window and takes in
 * the answers that window sends back. Most commands find the active view, write into its own
 * options directly or through a dialog, then run the frame's shared request on the view's document
 * and show an error if that fails. Commands that need the user to point at the picture stop
 * halfway: they post to the image window, and HandleEditMessage does the rest when the answer
 * arrives. The request and settings belong to the frame, so each run is prepared just before it
 * starts.
 */
#include "app/frame_edit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/file_commands.h"
#include "app/frame.h"
#include "app/image_window.h"
#include "app/image_window_tools.h"
#include "app/progress.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "dialogs/choosers.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/option_dialogs.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/reopen.h"
#include "engine/request_queue.h"
#include "platform/gdi.h"
#include "platform/speaker.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/gdi_output.h"
#include "view/image_window.h"
#include "view/palette_manager.h"
#include "view/view.h"
#include "view/view_executor.h"

namespace krpls::app {

using namespace platform;
using view::AppState;
using view::Frame;
using view::GetAppState;
using view::View;

namespace {

constexpr uint16_t kStrUndoText = 11189;
constexpr uint16_t kStrRedoText = 11190;
// A command's status hint has the string number of the command plus this base: Resize, 128, shows
// string 10128.
constexpr uint16_t kHintBase = 10000;
constexpr int16_t kPathsOfClone = 11;
// Significant digits of the font size keys.
constexpr int kFontSizeDigits = 5;
// A scale of 2048 stands for 100 percent, so 3072 becomes 150.
constexpr double kScaleToPercent = 0.048828125;  // 100 / 2048

// The option dialog of the template; one whose dialog is not built yet ends as Cancel.
int RunTemplateDialog(HWND owner, uint16_t templateId) {
  return dialogs::RunModalDialog(owner, dialogs::OptionDialogProc(templateId), templateId);
}

EditDialogRunner dialogRunner = RunTemplateDialog;

int RunDialog(HWND owner, uint16_t templateId) {
  return dialogRunner(owner, templateId);
}

core::TagList* Settings() {
  return Frame().settingsTags;
}

// The active view when it is a window view whose window exists.
View* ActiveWindowView() {
  // The tests run from left to right, so v is read only once it is known to exist. Callers may use
  // the window handle and the document of the result without testing them again.
  View* v = view::GetActiveView();
  if (!v || v->kind != view::kViewWindow || !IsWindow(v->windowHandle) || !v->document) {
    return nullptr;
  }
  return v;
}

// A run may close the view it ran for.
bool StillListed(const View* v) {
  const view::ViewList* list = view::GetViewList();
  // Only the pointer is compared and v is never read, so this may be asked about a view that has
  // already been destroyed.
  for (int i = 0; list && i < list->count; ++i) {
    if (list->order[i] == v) return true;
  }
  return false;
}

// Null for a view without a destination. SetViewOption then drops the write and RouteToView leaves
// the override alone.
core::TagList* OwnOptions(const View* v) {
  return v->destination ? v->destination->tags : nullptr;
}

// Reads the document without a test, so v must come from ActiveWindowView or have been checked in
// the same way.
bool IsRaster(const View* v) {
  return v->document->kind == engine::kDocumentRaster;
}

// The view's options become the settings' override, so dialogs write into them.
void RouteToView(const View* v) {
  // The override stays set after the command returns. ColourRemappingsExist therefore has to lift
  // it to see the settings by themselves.
  if (core::TagList* own = OwnOptions(v)) core::SetTagOverrideList(Settings(), own);
}

// The document's format code, resolved through the aliases.
std::string FormatCodeOf(const View* v) {
  std::string code = engine::GetDocumentFormatCode(v->document);
  (void)engine::ResolveFormatAlias(Settings(), &code);
  return code;
}

// The tag of the document's source header: the prefix of its own option keys.
std::string SourceTagOf(const View* v) {
  const engine::ImageHeader* source = v->document->srcHeader;
  if (!source) return {};
  // At most three characters are taken, and the tag needs no terminating zero after them.
  return std::string(source->tag, strnlen(source->tag, 3));
}

void ShowHint(uint16_t command) {
  SetStatusTextId(static_cast<uint16_t>(kHintBase + command));
}

Result ExecuteFrameRequest(View* v, engine::Document* document) {
  return view::ExecuteViewRequest(document, Frame().frameRequest, v);
}

void Report(Result r, uint16_t fallback) {
  if (r != kOk) (void)view::ShowErrorCode(r, fallback);
}

// Runs the view again with its own options.
void Rerender(View* v) {
  // The mark goes in before the run because v may be gone afterwards. It stays set even when the
  // run fails.
  view::SetViewDirty(v, view::kViewModified, 0);
  engine::SetRequestSettings(Frame().frameRequest, OwnOptions(v));
  Report(ExecuteFrameRequest(v, v->document), kStrRenderError);
}

void SetViewOption(View* v, const std::string& key, const char* value) {
  if (core::TagList* own = OwnOptions(v)) (void)core::SetTag(own, key.c_str(), value);
}

bool OptionIsOn(const View* v, const std::string& key) {
  const char* value = core::GetTag(OwnOptions(v), key.c_str());
  return value && std::strcmp(value, "ON") == 0;
}

// Only the exact text ON counts as on, so toggling a key that is missing or holds something else
// writes ON.
void ToggleViewOption(View* v, const std::string& key) {
  SetViewOption(v, key, OptionIsOn(v, key) ? "OFF" : "ON");
}

// --- Edit ---

void Undo(HWND frame) {
  AppState* app = GetAppState();
  if (!app) return;
  // The menu text ties this command to Esc, so whatever Esc should leave comes first: a running
  // job, then the preview, then a tool active in the window. Only when none of these applies is
  // the picture itself undone.
  if (app->busy) {
    PostMessage(frame, kMsgCancel, 0, 0);
    return;
  }
  if (app->previewMode) {
    PostMessage(frame, WM_COMMAND, kCmdPreviewDone, 0);
    return;
  }
  View* v = ActiveWindowView();
  if (!v) return;
  if (view::GetWindowToolMode(v) != 0) {
    EndMouseTracking(v);
    return;
  }
  engine::Document* document = v->document;
  // Read before the run, since the run may close the view and its document.
  const bool raster = IsRaster(v);
  engine::SetRequestUndo(Frame().frameRequest);
  Report(ExecuteFrameRequest(v, document), kStrRenderError);
  // On a raster, undo and redo alternate: the first run sets the flag and the menu offers Redo,
  // the next clears it again. StillListed has to come first, because v may no longer be readable.
  if (raster && StillListed(v) && ActiveWindowView() == v) {
    v->flags[0] ^= view::kViewRedo;
  }
  RefreshUndoMenuText();
}

void UndoAll() {
  View* v = ActiveWindowView();
  if (!v) return;
  engine::SetRequestUndoAll(Frame().frameRequest);
  Report(ExecuteFrameRequest(v, v->document), kStrRenderError);
}

void Crop() {
  View* v = ActiveWindowView();
  AppState* app = GetAppState();
  if (!v || !app) return;
  // The window starts its crop tool when the crop flag is set; that call stores no flag,
  // so the changed mark is set on its own.
  view::SetViewDirty(v, view::kViewCropSelection, 0);
  view::SetViewDirty(v, view::kViewModified, 0);
  app->statusMode = view::kStatusCropHint;
  app->currentCursor = app->cropCursor;
  view::SetWindowCursor(v->windowHandle, app->cropCursor);
}

// Rotate, Resize and the tone and colour dialogs: the dialog on the view's options.
bool RunViewOptionsDialog(HWND frame, uint16_t command, uint16_t templateId, View** out) {
  // The view is handed out even when the answer is false, and may then be null, so callers use it
  // only after true. No active view and Cancel give the same answer.
  View* v = ActiveWindowView();
  AppState* app = GetAppState();
  *out = v;
  if (!v || !app) return false;
  ShowHint(command);
  app->optionsMode = 0;
  RouteToView(v);
  return RunDialog(frame, templateId) != 0;
}

void Resize(HWND frame) {
  View* v = nullptr;
  if (!RunViewOptionsDialog(frame, kCmdResize, kDlgResize, &v)) return;
  view::SetViewDirty(v, view::kViewModified, 0);
  // The view travels as its place in the view list, not as a pointer, and the work starts only
  // after this command has returned.
  PostMessage(frame, kMsgReopenView, static_cast<WPARAM>(view::IndexOfView(v)), 0);
}

void ChangeFont(HWND frame) {
  View* v = ActiveWindowView();
  if (!v) return;
  RouteToView(v);
  const std::string code = FormatCodeOf(v);
  if (code != "KMX" && code != "RIR") {
    // For these formats the font is chosen in the image window. Its tool gets the view's own text
    // boxes, not a copy, and answers with kMsgFontResized or kMsgFontFace.
    PostMessage(v->windowHandle, kMsgFontTool, 0,
                reinterpret_cast<LPARAM>(v->destination ? v->destination->textBoxes : nullptr));
    SetStatusTextId(kStrFontBoxHint);
    return;
  }
  // The stroke-font dialog keys its options by the source tag: the picture's own here.
  AppState* app = GetAppState();
  const std::string chosenSource = app ? app->sourceExt : std::string();
  if (app) app->sourceExt = code;
  const int confirmed = RunDialog(frame, kDlgStrokeFontOptions);
  // Put back before the answer is looked at, so Cancel restores the state's source as well.
  if (app) app->sourceExt = chosenSource;
  if (!confirmed) return;
  engine::SetRequestPageStage(Frame().frameRequest);
  if (ExecuteFrameRequest(v, v->document) == kOk) view::SetViewDirty(v, view::kViewModified, 0);
}

// --- Colours ---

// Any colour remapping in the settings themselves, the override routing aside.
bool ColourRemappingsExist() {
  core::TagList* settings = Settings();
  core::TagList* routed = core::GetTagOverrideList(settings);
  // While the override is set, a lookup could find the view's own remappings. It is lifted for the
  // scan and put back below, also when the enumeration could not start.
  core::SetTagOverrideList(settings, nullptr);
  bool found = false;
  if (core::TagEnum* keys = core::BeginTagEnum(settings, "RGB")) {
    for (const char* rest = core::TagEnumNext(keys); rest && !found; rest = core::TagEnumNext(keys)) {
      // The value lies right behind the text's terminating zero: after a text of six characters it
      // starts seven bytes on. An empty value or DELETEME does not count as a remapping.
      const char* value = rest + std::strlen(rest) + 1;
      found = *value != '\0' && std::strcmp(value, "DELETEME") != 0;
    }
    (void)core::EndTagEnum(keys);
  }
  core::SetTagOverrideList(settings, routed);
  return found;
}

void ChangeColour(HWND frame) {
  View* v = ActiveWindowView();
  AppState* app = GetAppState();
  if (!v || !app) return;
  SetStatusTextId(kStrPickColour);
  RouteToView(v);
  const bool remappings = ColourRemappingsExist();
  // A document that is not a raster is handled by a dialog alone if the display has at most 255
  // colours or the picture is not a plain paged image. Everything else goes on to picking a colour
  // in the window.
  if (!IsRaster(v)) {
    if (view::GetDisplayColorCount() <= 255) {
      (void)RunDialog(frame, kDlgVectorColourChanges);
      return;
    }
    if (!view::IsPlainPagedImage(v)) {
      (void)RunDialog(frame, kDlgColourChanges);
      return;
    }
  }
  if (remappings && !(v->flags[0] & view::kViewColoursApplied)) {
    // Set before the dialog opens, so the question comes once per view. Cancel ends this command,
    // but the next one goes straight to the pick.
    v->flags[0] |= view::kViewColoursApplied;
    if (!RunDialog(frame, kDlgApplyColourChanges)) return;
    view::SetWindowCursor(v->windowHandle, app->colorCursor);
  }
  // Room for two colours: the picked one first, its replacement second. The block goes to the
  // image window with the message and returns to the frame under the same message number, where
  // OnColourPicked frees it.
  auto* pair = static_cast<uint32_t*>(core::MemAlloc(2 * sizeof(uint32_t)));
  if (!pair) {
    MessageBeep(0);
    MessageBox(frame, std::string(resources::LoadString(kStrOutOfMemory)).c_str(),
               Frame().shortName.c_str(), MB_ICONHAND);
    return;
  }
  PostMessage(v->windowHandle, kMsgColourPick, 0, reinterpret_cast<LPARAM>(pair));
}

void SetColourKey(View* v, const char* suffix, const char* value) {
  RouteToView(v);
  // The key joins format code, separator and suffix: COG on a KMX document becomes KMX~~~COG.
  SetViewOption(v, FormatCodeOf(v) + "~~~" + suffix, value);
}

void Grayscale(View* v) {
  SetColourKey(v, "COG", "G");
  const engine::ImageHeader* source = v->document->srcHeader;
  // Only a source of 24 or more bits per pixel gets this key; for an 8-bit source it keeps
  // whatever it held.
  if (source && source->bitsPerPixel >= 24) SetViewOption(v, "~~~DEP", "8");
  Rerender(v);
}

void ToggleColourKey(View* v, const char* suffix) {
  RouteToView(v);
  ToggleViewOption(v, FormatCodeOf(v) + "~~~" + suffix);
  Rerender(v);
}

void RevealBackground(View* v) {
  // The toggle below is given a command and a key but no view, so this routing is what ties it to
  // the view's options.
  RouteToView(v);
  (void)dialogs::ToggleTagMenuItem(kCmdRevealBackground, FormatCodeOf(v) + "~~~", "BVIS");
  Rerender(v);
}

// --- View ---

void PostZoomBox(int divisor) {
  if (View* v = ActiveWindowView()) {
    PostMessage(v->windowHandle, kMsgZoomBox, static_cast<WPARAM>(divisor), 0);
  }
}

void BlinkHint(HWND frame) {
  AppState* app = GetAppState();
  if (!app) return;
  app->statusHighlight = 1;
  // Posting the timer message by hand makes the frame handle the highlight now, without waiting
  // for the next tick.
  PostMessage(frame, WM_TIMER, kFrameTimer, 0);
}

void ZoomInCustom(HWND frame) {
  View* v = ActiveWindowView();
  AppState* app = GetAppState();
  if (!v || !app) return;
  view::SetWindowCursor(v->windowHandle, app->zoomCursor);
  app->statusMode = view::kStatusImageActive;
  BlinkHint(frame);
}

void ZoomOut(float factor) {
  View* v = ActiveWindowView();
  if (!v) return;
  engine::SetRequestZoomFactor(Frame().frameRequest, factor);
  Report(ExecuteFrameRequest(v, v->document), kStrRenderError);
}

LPARAM SizeParam(const RECT& r) {
  // WM_SIZE carries the width in the low word and the height in the high word: a rectangle from
  // 10,20 to 650,500 gives 640 and 480.
  return MAKELPARAM(static_cast<uint16_t>(r.right - r.left), static_cast<uint16_t>(r.bottom - r.top));
}

// WM_SIZE with a request bit, scale to window set as asked for the moment of the call.
void SendLayout(View* v, int16_t scale, WPARAM bits, const RECT& size) {
  const int16_t kept = v->scaleToWindow;
  v->scaleToWindow = scale;
  // This must be sent, not posted: the window has to handle the size while the borrowed scale
  // value is in place. A posted message would arrive after the old value is back.
  SendMessage(v->windowHandle, WM_SIZE, bits, SizeParam(size));
  if (StillListed(v)) v->scaleToWindow = kept;
}

RECT MdiClientSize() {
  RECT client{};
  GetClientRect(Frame().mdiClientWindow, &client);
  return client;
}

void FitInWindow() {
  if (View* v = ActiveWindowView()) SendLayout(v, 1, kSizeFitOnce, v->device);
}

void ZoomOneToOne() {
  View* v = ActiveWindowView();
  if (!v) return;
  // Only a raster is laid out against the whole MDI client area; other documents get the same
  // layout as FitInWindow.
  if (IsRaster(v)) {
    SendLayout(v, 0, kSizeOneToOne, MdiClientSize());
  } else {
    SendLayout(v, 1, kSizeFitOnce, v->device);
  }
}

bool MenuChecked(unsigned item) {
  return (GetMenuState(Frame().mainMenu, item, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

void Check(unsigned item, bool on) {
  CheckMenuItem(Frame().mainMenu, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void SetScaleKeys(const View* v, const char* scale, const char* maxWidth) {
  // The keys start with the format code, so a KMX document sets KMXSCALE and KMXMAXWIDTH and the
  // choices for other formats stay as they are.
  const std::string code = FormatCodeOf(v);
  (void)core::SetTagLocal(Settings(), (code + "SCALE").c_str(), scale);
  (void)core::SetTagLocal(Settings(), (code + "MAXWIDTH").c_str(), maxWidth);
}

void AutoScale(uint16_t command) {
  View* v = ActiveWindowView();
  // Choosing the checked item again does nothing, so the three items act as a group in which a
  // mode ends only when another is chosen.
  if (!v || MenuChecked(command)) return;
  Check(kCmdAutoScaleOff, command == kCmdAutoScaleOff);
  Check(kCmdScaleToWindow, command == kCmdScaleToWindow);
  Check(kCmdPageInWidth, command == kCmdPageInWidth);
  const bool raster = IsRaster(v);
  switch (command) {
    case kCmdAutoScaleOff:
      SetScaleKeys(v, "OFF", "OFF");
      // Set before the size message, which the window handles at once. Unlike in SendLayout, the
      // new value stays.
      v->scaleToWindow = 0;
      if (raster) {
        SendMessage(v->windowHandle, WM_SIZE, kSizeOneToOne, SizeParam(MdiClientSize()));
      } else {
        SendMessage(v->windowHandle, WM_SIZE, kSizeFitOnce, SizeParam(v->device));
      }
      break;
    case kCmdScaleToWindow:
      SetScaleKeys(v, "ON", "OFF");
      v->scaleToWindow = 1;
      SendMessage(v->windowHandle, WM_SIZE, kSizeFitOnce, SizeParam(v->device));
      break;
    // Only kCmdPageInWidth gets here, since RunEditCommand passes three commands and the other two
    // have their own cases.
    default:
      SetScaleKeys(v, "OFF", "ON");
      v->scaleToWindow = 0;
      SendMessage(v->windowHandle, WM_SIZE, raster ? kSizePageInWidth : kSizeFitOnce,
                  SizeParam(v->device));
      break;
  }
}

void CenterView(HWND frame) {
  if (!ActiveWindowView()) return;
  SetStatusTextId(kStrCenterHint);
  BlinkHint(frame);
}

void ImageOnly(HWND frame) {
  View* v = ActiveWindowView();
  AppState* app = GetAppState();
  if (!v || !app) return;
  // Hides the cursor and keeps the one it replaces, which goes back on the view's window after the
  // run.
  app->currentCursor = SetCursor(HCURSOR{});
  (void)SetClassLong(frame, GCL_HCURSOR, static_cast<uintptr_t>(app->waitCursor));
  engine::Document* document = v->document;
  // No progress is reported for the full-screen run. Both the failed creation and the finished run
  // put the callback back.
  engine::SetDocumentProgressCallback(document, nullptr);
  View* screen = nullptr;
  Result r = view::CreateView(&screen, view::kViewFullScreen, view::kViewTag, nullptr);
  if (r != kOk) {
    Report(r, kStrCreateError);
    engine::SetDocumentProgressCallback(document, ConversionProgressCallback);
    return;
  }
  // The run works on a copy of the options, which is destroyed afterwards, so the view's own list
  // is not the one handed to the request.
  core::TagList* copy = core::CopyTagListOwnEntries(OwnOptions(v));
  // The full-screen view is active only while the palette is switched; v is active again before
  // the run starts.
  view::SetActiveView(screen);
  const int16_t paletteMode = view::GetPaletteMode();
  view::SetPaletteMode(view::kPaletteFullSystem);
  engine::ResetPaletteState();
  view::SetActiveView(v);
  engine::SetRequestSettings(Frame().frameRequest, copy);
  r = ExecuteFrameRequest(screen, document);
  // The run shows the picture on the desktop window until the user clicks.
  Report(r, kStrRenderError);
  // The run may already have closed the full-screen view, so it is destroyed only if it is still
  // in the list.
  if (StillListed(screen)) (void)view::DestroyView(screen);
  (void)core::DestroyTagList(copy);
  engine::SetDocumentProgressCallback(document, ConversionProgressCallback);
  view::SetPaletteMode(paletteMode);
  (void)SetClassLong(frame, GCL_HCURSOR, static_cast<uintptr_t>(app->arrowCursor));
  view::SetWindowCursor(v->windowHandle, app->currentCursor);
  if (r != kOk) return;
  HDC probe = CreateCompatibleDC(HDC{});
  // Depth is bits per pixel times planes. With 8 times 1 a raster keeps the desktop window shown;
  // with 32 times 1 it is hidden, as it is for any document that is not a raster.
  const int bits = GetDeviceCaps(probe, BITSPIXEL) * GetDeviceCaps(probe, PLANES);
  DeleteDC(probe);
  const bool keepDesktop = bits <= 8 && document->kind == engine::kDocumentRaster;
  // The layer's desktop covers the windows while shown, so it stays hidden afterwards.
  if (!keepDesktop) ShowWindow(GetDesktopWindow(), SW_HIDE);
  if (StillListed(v)) SendMessage(frame, kMsgRealizeView, static_cast<WPARAM>(view::IndexOfView(v)), 0);
}

void CloneActiveView() {
  View* v = ActiveWindowView();
  AppState* app = GetAppState();
  if (!v || !app) return;
  engine::Document* document = v->document;
  // A raster view gets a duplicate of the document, while any other kind shares the document with
  // its clone.
  if (IsRaster(v)) {
    engine::Document* copy = nullptr;
    Result r = engine::DuplicateDocument(&copy, document);
    if (r != kOk) {
      Report(r, kStrCreateError);
      return;
    }
    if (engine::DocumentList* list = engine::GetDocumentList()) {
      r = engine::AddDocumentToList(list, copy);
      if (r != kOk) {
        (void)engine::CloseDocument(copy);
        Report(r, kStrCreateError);
        return;
      }
    }
    document = copy;
  }
  // Held for the length of this function, so the document counts as in use while the clone is made
  // and run. If nobody holds it once this hold is dropped, a duplicate leaves the list and is
  // closed; the original view's document is never closed here.
  ++document->holders;
  View* clone = nullptr;
  Result r = view::CloneView(&clone, v);
  if (r != kOk) {
    Report(r == 1 ? kErrOutOfMemory : r, kStrCreateError);
  } else {
    (void)view::PushOperationPaths(*app, kPathsOfClone);
    view::SetViewDirty(clone, view::kViewModified, 0);
    engine::SetRequestSettings(Frame().frameRequest, nullptr);
    Report(ExecuteFrameRequest(clone, document), kStrRenderError);
  }
  --document->holders;
  if (document->holders <= 0 && document != v->document) {
    engine::DocumentList* list = engine::GetDocumentList();
    if (list) (void)engine::RemoveDocumentFromList(list, document);
    (void)engine::CloseDocument(document);
  }
}

// --- Messages from the image window ---

void RedrawWholeView(View* v) {
  (void)PostViewRectangle(kMsgRedrawView, v, v->device);
}

const engine::FontDictionaryEntry* FontEntry(const View* v, int16_t id) {
  const engine::ImageHeader* source = v->document ? v->document->srcHeader : nullptr;
  if (!source || !source->fontDictionary) return nullptr;
  for (void* node = core::ListHead(source->fontDictionary); node; node = core::ListNext(node)) {
    const auto* entry = static_cast<const engine::FontDictionaryEntry*>(node);
    if (entry->id == id) return entry;
  }
  return nullptr;
}

std::string FontName(const View* v, int16_t id) {
  const engine::FontDictionaryEntry* entry = FontEntry(v, id);
  // An id without an entry still gives a usable name, so its options go under DEFAULT.
  return entry ? std::string(entry->name) : std::string("DEFAULT");
}

void RunPageStage(View* v) {
  engine::SetRequestPageStage(Frame().frameRequest);
  Report(ExecuteFrameRequest(v, v->document), kStrRenderError);
  if (StillListed(v)) view::SetViewDirty(v, view::kViewModified, 0);
}

void OnColourPicked(HWND frame, WPARAM wParam, LPARAM lParam) {
  auto* pair = reinterpret_cast<uint32_t*>(lParam);
  AppState* app = GetAppState();
  // The block is freed here whatever the outcome: the window never keeps it.
  struct FreeBlock {
    uint32_t* block;
    ~FreeBlock() { (void)core::MemFree(block); }
  } owner{pair};
  if (!pair || !app) return;
  // An abandoned pick ends quietly with the normal status text, while a pick that found no colour
  // also shows a message.
  if (wParam == kPickAbandoned) {
    UpdateStatusMode();
    return;
  }
  View* v = view::GetActiveView();
  if (wParam == kPickNone || !v || !v->document) {
    MessageBox(frame, std::string(resources::LoadString(kStrInvalidColour)).c_str(),
               Frame().shortName.c_str(), MB_OK);
    UpdateStatusMode();
    return;
  }
  SetStatusTextId(kStrPickReplacement);
  // Kept for the key, because the first value of the pair may be turned grey below before the
  // dialog sees it.
  const uint32_t picked = pair[0];
  uint8_t colour[4];
  std::memcpy(colour, &pair[0], 4);
  view::GreyColorIfRequested(colour);
  std::memcpy(&pair[0], colour, 4);
  if (!dialogs::ChooseColorValue(frame, reinterpret_cast<uint8_t*>(pair))) {
    UpdateStatusMode();
    return;
  }
  char from[7];
  char to[7];
  // The colour is split into its low 16 bits and its third byte: 0x00563412 is passed as 0x3412
  // and 0x56. Each buffer holds six digits and the terminating zero.
  engine::FormatRgbHex(static_cast<uint16_t>(picked & 0xFFFF), static_cast<uint8_t>(picked >> 16), from);
  engine::FormatRgbHex(static_cast<uint16_t>(pair[1] & 0xFFFF), static_cast<uint8_t>(pair[1] >> 16), to);
  const std::string key = std::string("RGB") + from;
  // The replacement goes into the view's options and, below, into the settings. All keys must be
  // written before the resize message is posted, since that message makes the view use them.
  SetViewOption(v, key, to);
  (void)core::SetTagLocal(Settings(), key.c_str(), to);
  SetViewOption(v, FormatCodeOf(v) + "~~~REMAP", "ON");
  (void)view::PushOperationPaths(*app, 0);
  view::SetViewDirty(v, view::kViewModified, 0);
  PostMessage(frame, kMsgResizeView, static_cast<WPARAM>(view::IndexOfView(v)), 0);
  UpdateStatusMode();
}

LRESULT OnFontResized(WPARAM wParam, LPARAM lParam) {
  View* v = view::GetActiveView();
  if (!v || !v->document) return 1;
  // For a WMF source and a font without an entry, the height key becomes WMFFSDEFAULTTXTH.
  const std::string prefix = SourceTagOf(v) + "FS" + FontName(v, static_cast<int16_t>(wParam));
  double last = 0;
  const uint16_t scales[2] = {HIWORD(lParam), LOWORD(lParam)};
  const char* suffixes[2] = {"TXTH", "TXTW"};
  for (int i = 0; i < 2; ++i) {
    // The unit value means this direction was not changed, so its key is left alone.
    if (scales[i] == kFontScaleUnit) continue;
    const double factor = scales[i] * kScaleToPercent;
    const std::string key = prefix + suffixes[i];
    const double held = core::GetTagDouble(OwnOptions(v), key.c_str());
    // The percentage applies to a size already stored: 150 percent of a held 120 gives 180. With
    // nothing held, the percentage itself, 150, is stored.
    last = held > 0 ? factor * 0.01 * held : factor;
    if (core::TagList* own = OwnOptions(v)) {
      (void)core::SetTagDouble(own, key.c_str(), last, kFontSizeDigits);
    }
  }
  // Still 0 when neither direction changed. Nothing was stored then, so a redraw is enough.
  if (last == 0) {
    RedrawWholeView(v);
  } else {
    RunPageStage(v);
  }
  UpdateStatusMode();
  return 1;
}

LRESULT OnFontFace(HWND frame, LPARAM lParam) {
  View* v = view::GetActiveView();
  if (!v || !v->document) return 1;
  LOGFONT font{};
  // These values stand when the font has no dictionary entry. An entry replaces only the face,
  // character set, and pitch and family.
  font.lfHeight = 30;
  font.lfWeight = 0;
  font.lfCharSet = 255;
  font.lfQuality = 1;
  font.lfPitchAndFamily = 2;
  font.lfFaceName = "Modern";
  // Two font ids arrive: the high word selects the entry that fills the dialog, the low word names
  // the font whose key is written below.
  if (const engine::FontDictionaryEntry* entry = FontEntry(v, static_cast<int16_t>(HIWORD(lParam)))) {
    font.lfFaceName = entry->name;
    font.lfCharSet = entry->charSet;
    font.lfPitchAndFamily = entry->pitchAndFamily;
  }
  if (!dialogs::ChooseFontFromTemplate(frame, &font)) {
    RedrawWholeView(v);
    return 1;
  }
  const std::string tag = SourceTagOf(v);
  const std::string name = FontName(v, static_cast<int16_t>(LOWORD(lParam)));
  SetViewOption(v, tag + "SF" + name, font.lfFaceName.c_str());
  // Choosing Courier for DEFAULT writes Courier under the tag's SFDEFAULT key. Except for WMF, it
  // also writes DEFAULT under SFCourier, so the pair can be looked up from either side.
  if (tag != "WMF") SetViewOption(v, tag + "SF" + font.lfFaceName, name.c_str());
  RunPageStage(v);
  UpdateStatusMode();
  return 1;
}

}  // namespace

EditDialogRunner SetEditDialogRunner(EditDialogRunner runner) {
  EditDialogRunner old = dialogRunner;
  // Null brings the default back, so RunDialog can call the pointer without a test.
  dialogRunner = runner ? runner : RunTemplateDialog;
  return old;
}

void RefreshUndoMenuText() {
  const View* v = ActiveWindowView();
  // Only a raster view can offer Redo. With no active view, or any other document, the item reads
  // Undo.
  const bool redo = v && IsRaster(v) && (v->flags[0] & view::kViewRedo);
  const std::string text(resources::LoadString(redo ? kStrRedoText : kStrUndoText));
  if (text.empty()) return;
  ModifyMenu(Frame().mainMenu, kCmdUndo, MF_BYCOMMAND | MF_STRING, kCmdUndo, text.c_str());
}

// True means the command belongs to this group, not that it did anything: with no active view most
// commands do nothing and still return true.
bool RunEditCommand(HWND frame, uint16_t command) {
  View* v = nullptr;
  switch (command) {
    case kCmdUndo:
      Undo(frame);
      return true;
    case kCmdUndoAll:
      UndoAll();
      return true;
    case kCmdCrop:
      Crop();
      return true;
    case kCmdRotate:
      if (RunViewOptionsDialog(frame, command, kDlgRotation, &v)) Rerender(v);
      return true;
    case kCmdResize:
      Resize(frame);
      return true;
    case kCmdChangeFont:
      ChangeFont(frame);
      return true;
    case kCmdChangeColour:
      ChangeColour(frame);
      return true;
    // Unlike the dialogs beside it, the answer is dropped and no run follows from here.
    case kCmdListColourChanges:
      (void)RunViewOptionsDialog(frame, command, kDlgListColourChanges, &v);
      return true;
    case kCmdContrast:
      if (RunViewOptionsDialog(frame, command, kDlgTone, &v)) Rerender(v);
      return true;
    case kCmdReduceColours:
      if (RunViewOptionsDialog(frame, command, kDlgColourReduction, &v)) Rerender(v);
      return true;
    case kCmdGrayscale:
    case kCmdAllToBlack:
    case kCmdReverseBlackWhite:
    case kCmdInvertColours:
    case kCmdRevealBackground:
      if (!(v = ActiveWindowView())) return true;
      if (command == kCmdGrayscale) Grayscale(v);
      if (command == kCmdAllToBlack) {
        SetColourKey(v, "COG", "B");
        Rerender(v);
      }
      if (command == kCmdReverseBlackWhite) ToggleColourKey(v, "REVBW");
      if (command == kCmdInvertColours) ToggleColourKey(v, "INV");
      if (command == kCmdRevealBackground) RevealBackground(v);
      return true;
    case kCmdZoomIn2:
      PostZoomBox(2);
      return true;
    case kCmdZoomIn4:
      PostZoomBox(4);
      return true;
    case kCmdZoomInCustom:
      ZoomInCustom(frame);
      return true;
    case kCmdZoomOut2:
      ZoomOut(2.0F);
      return true;
    case kCmdZoomOut4:
      ZoomOut(4.0F);
      return true;
    case kCmdFitInWindow:
      FitInWindow();
      return true;
    case kCmdZoomOneToOne:
      ZoomOneToOne();
      return true;
    case kCmdAutoScaleOff:
    case kCmdScaleToWindow:
    case kCmdPageInWidth:
      AutoScale(command);
      return true;
    case kCmdCenterView:
      CenterView(frame);
      return true;
    case kCmdImageOnly:
      ImageOnly(frame);
      return true;
    case kCmdCloneView:
      CloneActiveView();
      return true;
    default:
      return false;
  }
}

bool HandleEditMessage(HWND frame, uint32_t message, WPARAM wParam, LPARAM lParam,
                       LRESULT* result) {
  // The result is written only for the three messages handled here; for any other it is left
  // untouched and the caller has to supply it.
  switch (message) {
    case kMsgColourPick:
      OnColourPicked(frame, wParam, lParam);
      *result = 0;
      return true;
    case kMsgFontResized:
      *result = OnFontResized(wParam, lParam);
      return true;
    case kMsgFontFace:
      *result = OnFontFace(frame, lParam);
      return true;
    default:
      return false;
  }
}

}  // namespace krpls::app
