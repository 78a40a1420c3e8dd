// Start-up, the message loop, the frame window's messages and shutdown.
#include "app/frame.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "app/about_box.h"
#include "app/clipboard.h"
#include "app/command_line.h"
#include "app/extension_registration.h"
#include "app/file_commands.h"
#include "app/file_info.h"
#include "app/frame_capture.h"
#include "app/frame_command_line.h"
#include "app/frame_edit.h"
#include "app/frame_files.h"
#include "app/frame_twain.h"
#include "app/help_commands.h"
#include "app/image_window.h"
#include "app/menus.h"
#include "app/ole_server.h"
#include "app/print_command.h"
#include "app/progress.h"
#include "app/progress_windows.h"
#include "app/shutdown.h"
#include "app/truetype_tags.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/setfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/reopen.h"
#include "engine/request_queue.h"
#include "interop/capture_hook.h"
#include "interop/capture_keys.h"
#include "interop/dde_server.h"
#include "interop/twain.h"
#include "platform/clipboard_peers.h"
#include "platform/dirs.h"
#include "platform/instance_socket.h"
#include "platform/win_help.h"
#include "raster/raster_stage.h"
#include "resources/string_table.h"
#include "resources/ui_tables.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/display_modes.h"
#include "view/palette_manager.h"
#include "view/view.h"
#include "view/view_executor.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr int16_t kDocumentListCapacity = 25;
// The message code of the request OnClose queues when a close arrives during a running request.
constexpr uint16_t kRequestDeferredClose = 20;
// The MDI client numbers its children from here. WM_COMMAND hands ids from 280 up to DefFrameProc,
// so a frame command with such an id must be taken by one of the handlers tried before that test.
constexpr unsigned kFirstMdiChild = 280;
// Counted from 0, so this is the seventh popup of the main menu; the MDI client adds its list of
// child windows there. Inserting a popup before it means changing this number.
constexpr int kWindowMenuPosition = 6;
constexpr int kFrameExtraBytes = 4;

// Receives the commands that no handler in WM_COMMAND took; null drops them.
FrameCommandHandler commandHandler = nullptr;
// Set when shutdown could not write the settings: the program then ends with 1.
int settingsWriteFailed = 0;
// The words of the command line the frame was started with, for message 1039.
std::vector<std::string> startupWords;
// The socket of second copies, and the command lines they handed over that wait for
// the running operation to end.
int handOffListener = -1;
// Filled by TakeHandedOverCommandLines, which also removes one entry per call while the program is
// idle.
std::deque<std::vector<std::string>> handedOver;
// Commands of the frame run inside its procedure; a close that arrives while one runs
// (from its progress pump or a modal dialog) waits until the outermost has returned.
int commandDepth = 0;

// The copies give StrCmpNoCase texts that end in NUL, which a string_view does not promise. A null
// pointer cannot become a string_view, so callers test the tag's value first.
bool SameNoCase(std::string_view a, std::string_view b) {
  return core::StrCmpNoCase(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

// The default counts only when the tag is absent. With absentMeansOn set, a missing INTREG is on,
// but "OFF", "1" or an empty value is off.
bool IsOn(const core::TagList* settings, const char* key, bool absentMeansOn) {
  const char* value = core::GetTag(settings, key);
  if (!value) return absentMeansOn;
  return SameNoCase(value, "ON");
}

void StoreInt(core::TagList* settings, const char* key, int value) {
  (void)core::SetTagLocal(settings, key, std::to_string(value).c_str());
}

// Where the frame's window geometry goes when it is neither minimised nor maximised.
void StoreGeometry(HWND hwnd) {
  // The size is stored, not the right and bottom edges, because ComputeFrameGeometry reads it back
  // as width and height. Callers must have ruled out a minimised or maximised window, whose
  // rectangle would replace the normal one.
  core::TagList* settings = Frame().settingsTags;
  RECT r{};
  GetWindowRect(hwnd, &r);
  StoreInt(settings, "XPOS", r.left);
  StoreInt(settings, "YPOS", r.top);
  StoreInt(settings, "XWIDTH", r.right - r.left);
  StoreInt(settings, "YHEIGHT", r.bottom - r.top);
}

// --- HostServices of the frame ---

void PostFrameClose(uint16_t wParam, uint32_t lParam) {
  // Posted, so OnClose runs from a message loop and not inside the engine code that asked for the
  // close.
  PostMessage(Frame().frameWindow, WM_CLOSE, wParam, static_cast<LPARAM>(lParam));
}

// Without a progress window the operation stops at its next progress call.
void CancelRunningOperation() {
  AppState* app = GetAppState();
  if (!app) return;
  // The flag stays set until OnEndOfOperation clears it.
  app->cancelRequested = 1;
  app->lastResult = kErrUserAbort;
}

engine::DestinationChoice CurrentDestination() {
  engine::DestinationChoice choice{};
  AppState* app = GetAppState();
  if (!app) return choice;
  choice.kind = app->catalogues.destKind;
  // Copies at most one character less than the array holds. The value-initialised choice supplies
  // the final NUL, so a longer tag is cut but still ends properly.
  std::strncpy(choice.tag, app->destTag.c_str(), sizeof choice.tag - 1);
  return choice;
}

// --- Creation ---

LRESULT FailCreation(HWND hwnd, uint16_t message) {
  MessageBeep(0);
  MessageBox(hwnd, resources::LoadText(message).c_str(), Frame().shortName.c_str(), MB_ICONHAND);
  // WM_CREATE answering 0 lets the window come into being, and this posted close then ends the
  // program by the normal path. CreateFrame stops at that point, so the deferred start-up message
  // is not posted and the command line is not run.
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  return 0;
}

// DeleteGdiObjects has to name each object made here; one added only here would stay allocated
// after shutdown. The face and shadow colours are read once, at creation.
void CreateGdiObjects(AppState& app) {
  app.redBrush = CreateSolidBrush(RGB(255, 0, 0));
  app.faceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  app.yellowBrush = CreateSolidBrush(RGB(255, 255, 0));
  app.whiteBrush = CreateSolidBrush(RGB(255, 255, 255));
  app.redPen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  app.blackPen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  app.whitePen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  app.facePen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
  app.shadowPen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  app.blackPen4 = CreatePen(PS_SOLID, 4, RGB(0, 0, 0));
  app.whitePen5 = CreatePen(PS_SOLID, 5, RGB(255, 255, 255));
}

void DeleteGdiObjects(AppState& app) {
  for (HGDIOBJ object :
       {app.redBrush, app.faceBrush, app.yellowBrush, app.whiteBrush, app.redPen, app.blackPen,
        app.whitePen, app.facePen, app.shadowPen, app.blackPen4, app.whitePen5})
    DeleteObject(object);
}

void InstallHostServices() {
  // Starts from the installed set, so the request queue that CreateFrame has just put there is
  // kept. The frame's own entries are written after those of the view modules and win if both set
  // the same one.
  engine::HostServices services = engine::GetHostServices();
  view::FillViewHostServices(services);
  view::FillPaletteHostServices(services);
  view::FillExecutorHostServices(services);
  services.settings = Frame().settingsTags;
  services.postFrameClose = PostFrameClose;
  services.cancelRunningOperation = CancelRunningOperation;
  services.currentDestination = CurrentDestination;
  services.documentOperationFinished = DocumentOperationFinished;
  engine::SetHostServices(services);
}

LRESULT CreateFrame(HWND hwnd, LPARAM lParam) {
  view::FrameProcess& frame = Frame();
  core::TagList* settings = frame.settingsTags;
  auto* app = new AppState();
  frame.frameWindow = hwnd;
  // The window's extra bytes hold the state pointer, and FrameWndProc sends everything to
  // DefFrameProc while it is 0. It is set before the MDI client and the rest are created, so
  // messages sent during creation already find the state.
  SetWindowLong(hwnd, 0, reinterpret_cast<LPARAM>(app));
  view::SetAppState(app);

  app->waitCursor = LoadCursor(HINSTANCE{}, IDC_WAIT);
  app->arrowCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  // The cursors loaded from the program's resources are destroyed in ShutdownApplication. The two
  // system cursors above are shared and are not.
  app->zoomCursor = LoadCursor(frame.appInstance, "ZC");
  app->cropCursor = LoadCursor(frame.appInstance, "CC");
  app->helpCursor = LoadCursor(frame.appInstance, "HelpCursor");
  app->colorCursor = LoadCursor(frame.appInstance, "CHC");
  app->fontCursor = LoadCursor(frame.appInstance, "FC");
  app->processCursor = LoadCursor(frame.appInstance, "ProcessCursor");
  app->currentCursor = app->waitCursor;
  SetCursor(app->currentCursor);
  app->mainMenuHandle = frame.mainMenu;
  SetMenu(hwnd, frame.mainMenu);
  AddCaptureSystemMenu(hwnd);
  DragAcceptFiles(hwnd, true);

  if (IsOn(settings, "INTREG", true)) InstallFaultHandlers(*app);
  view::ChooseTempDirectory(settings);

  CLIENTCREATESTRUCT client{GetSubMenu(frame.mainMenu, kWindowMenuPosition), kFirstMdiChild};
  // Created with no size; OnSize gives it its place between the menu bar and the status bar.
  frame.mdiClientWindow = CreateWindow(
      "MDICLIENT", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_VSCROLL | WS_HSCROLL, 0, 0, 0,
      0, hwnd, HMENU{}, frame.appInstance, &client);

  engine::DocumentList* documents = nullptr;
  if (engine::CreateDocumentList(&documents, kDocumentListCapacity) == kOk) {
    engine::SetDocumentList(documents);
  }
  view::ViewList* views = nullptr;
  if (view::CreateViewList(&views, view::kViewListCapacity) == kOk) view::SetViewList(views);
  {
    HDC screen = GetDC(kNoWindow);
    // Depth is bits per plane times planes: 8 bits in 1 plane give 8, and 1 bit in 4 planes gives
    // 4.
    const auto bits =
        static_cast<int16_t>(GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES));
    ReleaseDC(kNoWindow, screen);
    // The display modes are set up only once the palette manager exists.
    if (view::InitPaletteManager(bits) == kOk) view::ReinitDisplayModes();
  }
  (void)engine::AllocRequest(&frame.frameRequest, engine::kViewRequestTag);
  engine::HostServices services = engine::GetHostServices();
  // Installed before InstallHostServices, which copies the current set and so carries the queue
  // along.
  services.requestQueue = engine::CreateRequestQueue();
  engine::SetHostServices(services);
  InstallHostServices();
  Frame().msgFilterHook = dialogs::InstallDialogHelpHook();

  if (IsOn(settings, "CLEARPCL", false)) ClearDownloadedPclFonts(settings);
  RefreshWindowTrueTypeFaceTags(hwnd, settings);

  {
    const interop::CaptureHotkey hotkey = interop::ParseCaptureHotkey();
    // The hook gets its keys before it is installed for this window.
    interop::SETHOTKEY(hotkey.keys[0], hotkey.keys[1], hotkey.keys[2]);
  }
  interop::INSTALLSCREENCAPTURE(hwnd);

  // Without swap space the frame cannot work, so creation ends here with one of two messages,
  // depending on whether memory or the swap file was the obstacle.
  Result vm = core::VmInit();
  if (vm != kOk)
    return FailCreation(hwnd, vm == kErrOutOfMemory ? kStrOutOfMemorySwap : kStrCantCreateSwap);
  core::VmSetSwapFailHandler(ReportTempSpaceFull);
  core::VmConfigureFromTags(settings);

  app->sourceExt.assign(1, '*');
  app->sourceDir = view::StartingFolder();
  app->destDir = app->sourceDir;
  app->helpFile = view::GetHelpFilePath(frame.modulePath);
  CreateGdiObjects(*app);
  (void)engine::RebuildFormatCatalogues(app->catalogues, settings);
  app->memCheck = IsOn(settings, "MEMCHECK", false);

  // The status bar is measured in the frame's font, with room for the Cancel text. This has to
  // happen during WM_CREATE because the WM_SIZE that follows already subtracts statusHeight in
  // OnSize.
  HDC dc = GetDC(hwnd);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  ReleaseDC(hwnd, dc);
  StatusMetrics metrics = ComputeStatusMetrics(tm, resources::LoadString(kStrCancel).size());
  app->percentWidth = static_cast<int16_t>(metrics.percentWidth);
  app->cancelWidth = static_cast<int16_t>(metrics.cancelWidth);
  app->statusHeight = static_cast<int16_t>(metrics.statusHeight);

  SelectStatusText();
  SendMessage(hwnd, view::kMsgRefreshStatus, 0, 0);
  // Posted, so the start-up steps that need a finished frame run from the message loop.
  PostMessage(hwnd, kMsgDeferredStartup, 0, 0);
  return DefFrameProc(hwnd, frame.mdiClientWindow, WM_CREATE, 0, lParam);
}

// --- Messages ---

void OnSize(HWND hwnd, AppState& app) {
  // Only the normal rectangle is remembered; a minimised or maximised window leaves the last
  // normal one in the settings.
  if (!IsIconic(hwnd) && !IsZoomed(hwnd)) StoreGeometry(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  app.statusRect = client;
  app.statusRect.top = client.bottom - app.statusHeight;
  // The menu bar is the top strip of the client area.
  const int bar = GetMenuBarHeight(hwnd);
  // The MDI client gets what the two bars leave. With a client height of 600, a menu bar of 22 and
  // a status bar of 20, the status bar starts at 580 and the MDI client fills 22 to 580, a height
  // of 558. The maximum keeps the height from going negative in a very small window.
  MoveWindow(Frame().mdiClientWindow, client.left, client.top + bar, client.right,
             std::max(0, app.statusRect.top - bar), true);
  app.statusPaintRepeated = 0;
  app.forceStatusPaint = 1;
  SendMessage(hwnd, view::kMsgRefreshStatus, 0, 0);
  // Values 0 and 1 are not window handles, so only larger ones may be sent messages.
  if (Frame().progressWindow > 1) {
    SendMessage(static_cast<HWND>(Frame().progressWindow), kMsgPlaceProgress, 0, 0);
    RedrawProgressDialog();
  }
}

void ForceStatusRepaint(HWND hwnd, AppState& app) {
  // Both fields matter: with statusPaintRepeated still set, RefreshStatus would take the request
  // for a repeat and cancel it.
  app.statusPaintRepeated = 0;
  app.forceStatusPaint = 1;
  SendMessage(hwnd, view::kMsgRefreshStatus, 0, 0);
}

void RefreshStatus(HWND hwnd, AppState& app) {
  if (IsIconic(hwnd) || app.statusText.empty()) return;
  SelectStatusText();
  // The first forced call marks itself as repeated and paints. If another forced call follows at
  // once, its force is cancelled and it paints only when the text has changed. An unforced call
  // clears the mark again.
  if (app.forceStatusPaint && app.statusPaintRepeated) {
    app.forceStatusPaint = 0;
  } else {
    app.statusPaintRepeated = app.forceStatusPaint;
  }
  // The comparison ignores case, so a text that differs only in case appears at the next forced
  // paint.
  if (app.forceStatusPaint || !SameNoCase(app.statusText, app.lastStatusPainted)) {
    app.lastStatusPainted = app.statusText;
    app.forceStatusPaint = 0;
    PaintStatusBar();
  }
}

// The blink of the status text: highlighted, plain, highlighted, plain, one step each
// time the clock's second changes. It runs from the timer instead of waiting inside
// one tick, so the program keeps answering while the text blinks.
int blinkStepsLeft = 0;
// The tick count in whole seconds at the last step. It is only compared for equality, so a wrap of
// the tick count does no harm.
uint32_t blinkSecond = 0;

void OnTimer(HWND hwnd, AppState& app) {
  // These three come before the busy test because other programs must be answered during a long
  // operation as well.
  TakeHandedOverCommandLines(hwnd);
  ServeOleClients();
  ServeClipboardPeers();
  // With memory checking on, the rest also runs during an operation so that the figures stay
  // current.
  if (app.busy && !app.memCheck) return;
  if (app.memCheck) (void)UpdateMemoryStatusLine();
  if (app.memCheck && core::ValidateTagListMemory(Frame().settingsTags) == 0) {
    MessageBeep(0);
    MessageBox(hwnd, resources::LoadText(kStrTagListCorrupted).c_str(), Frame().shortName.c_str(),
               MB_ICONHAND);
  }
  if (SelectStatusText()) SendMessage(hwnd, view::kMsgRefreshStatus, 0, 0);
  // A set statusHighlight starts a blink, but not while one is under way, or the steps would start
  // over at each tick.
  if (app.statusHighlight && blinkStepsLeft == 0) {
    blinkStepsLeft = 4;
    blinkSecond = GetTickCount() / 1000;
  }
  if (blinkStepsLeft == 0 || GetTickCount() / 1000 == blinkSecond) return;
  static constexpr int16_t kBlinkStates[4] = {1, 0, 1, 0};
  // Four steps left picks index 0, one left picks index 3, giving 1, 0, 1, 0. The last value is 0,
  // so the finished blink leaves the highlight off and does not start another.
  app.statusHighlight = kBlinkStates[4 - blinkStepsLeft];
  --blinkStepsLeft;
  blinkSecond = GetTickCount() / 1000;
  ForceStatusRepaint(hwnd, app);
}

void OnPaint(HWND hwnd, AppState& app) {
  if (IsIconic(hwnd)) {
    PaintMinimisedFrame(hwnd, app);
    return;
  }
  if (app.showOnRestore) {
    // Cleared before posting, so one restore asks for the waiting documents once even if several
    // paints follow.
    app.showOnRestore = 0;
    PostMessage(hwnd, kMsgShowWaitingDocuments, 0, 0);
  }
  RECT update{};
  // The update rectangle has to be read before DefFrameProc paints, since painting validates the
  // region and would leave nothing to read.
  if (!app.busy && GetUpdateRect(hwnd, &update, false)) {
    bool meets = update.left < app.statusRect.right && update.right > app.statusRect.left &&
                 update.top < app.statusRect.bottom && update.bottom > app.statusRect.top;
    if (meets) {
      // When exactly the status bar needs painting, the timer's work is done now instead of at the
      // next tick, which brings the status text up to date first.
      if (update == app.statusRect) SendMessage(hwnd, WM_TIMER, kFrameTimer, 0);
      // The status bar is drawn over what DefFrameProc's painting leaves.
      PostMessage(hwnd, view::kMsgRefreshStatus, 0, 0);
      // Set after the post but in time: the posted refresh is handled only when control is back in
      // the message loop.
      app.forceStatusPaint = 1;
      app.statusPaintRepeated = 0;
    }
  }
  DefFrameProc(hwnd, Frame().mdiClientWindow, WM_PAINT, 0, 0);
}

void OnEndOfOperation(HWND hwnd, AppState& app) {
  // An error message already on display must outlive the end of its operation; otherwise the
  // status line goes back to its resting state.
  if (app.snapMessageShown) {
    app.statusMode = view::kStatusErrorKept;
  } else {
    app.statusModeShown = 0;
    app.statusMode = view::kStatusReset;
  }
  // The progress window may be gone already, so the handle is checked. The field goes to 0 in
  // either case, since OnSize and the cancel message would otherwise use a dead handle.
  if (Frame().progressWindow > 1 && IsWindow(static_cast<HWND>(Frame().progressWindow)))
    DestroyWindow(static_cast<HWND>(Frame().progressWindow));
  Frame().progressWindow = 0;
  app.progressShown = 1;
  app.busy = 0;
  app.snapMessageShown = 0;
  app.cancelRequested = 0;
  // A minimised frame draws its own picture in OnPaint, so it is repainted at once to show that
  // the operation has ended.
  if (IsIconic(hwnd)) {
    InvalidateRect(hwnd, nullptr, true);
    UpdateWindow(hwnd);
  }
  // Puts the program's own icon back on the window class.
  SetClassLong(hwnd, GCL_HICON,
               static_cast<uintptr_t>(LoadIcon(Frame().appInstance, Frame().shortName.c_str())));
  app.currentCursor = app.arrowCursor;
  SetCursor(app.currentCursor);
  PostMessage(hwnd, view::kMsgRefreshStatus, 0, 0);
  // A command still on the stack may go on using its documents, so the close is not posted here
  // while one runs; the destructor of the outermost CommandScope does it then.
  if (app.closeAfterOperation && commandDepth == 0) {
    app.closeAfterOperation = 0;
    PostMessage(hwnd, WM_CLOSE, 0, 0);
  }
}

void OnDeferredStartup(HWND hwnd, AppState& app) {
  if (!IsIconic(hwnd)) SetFocus(hwnd);
  app.currentCursor = app.arrowCursor;
  SetCursor(app.currentCursor);
  (void)interop::IsTwainAvailable();
  // Started as an embedded server, the program takes its work from its client, not from its
  // command line. A link document is opened by its own message, posted after the command line's.
  if (!GetOleServerState().embedded) PostMessage(hwnd, kMsgRunCommandLine, 0, 0);
  if (!GetOleServerState().linkDocument.empty()) PostMessage(hwnd, kMsgOpenLinkDocument, 0, 0);
}

// The program's own command line, run once the frame is up.
void OnRunCommandLine(HWND hwnd) {
  // The first word is the program itself, so fewer than two means there is nothing to do.
  if (startupWords.size() < 2) return;
  (void)RunFrameCommandWords(hwnd, startupWords);
}

// A command line handed over as an argument vector (1034, 1032); the frame owns it.
void OnRunCommandWords(HWND hwnd, LPARAM lParam) {
  // Ownership is taken before any test, so a vector with too few words is freed as well. The
  // sender must have given it up once its post succeeded.
  std::unique_ptr<std::vector<std::string>> words(
      reinterpret_cast<std::vector<std::string>*>(lParam));
  if (words && words->size() > 1) (void)RunFrameCommandWords(hwnd, *words);
}

// A command line handed over as one text (1035): its words, cut at blanks, run later.
void OnHandOffText(HWND hwnd, LPARAM lParam) {
  const char* text = reinterpret_cast<const char*>(lParam);
  if (!text) return;
  // The text is copied at once, so nothing here depends on the sender's buffer after the return.
  // It is cut at blanks, so a name containing one needs the vector form of the message.
  std::string line(text);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  auto words = std::make_unique<std::vector<std::string>>(SplitCommandWords(line));
  if (words->size() < 2) return;
  PostMessage(hwnd, kMsgRunCommandWords, static_cast<WPARAM>(words->size()),
              reinterpret_cast<LPARAM>(words.get()));
  (void)words.release();
}

// Marks a frame command as running for as long as the object lives. OnClose puts a close off while
// the depth is above 0, and nested commands, such as one started from a modal dialog, only raise
// the depth further.
class CommandScope {
 public:
  explicit CommandScope(HWND frame) : frame_(frame) { ++commandDepth; }
  ~CommandScope() {
    // Only the outermost scope goes on to deliver a waiting close.
    if (--commandDepth > 0) return;
    // The state is fetched anew because the command may have ended it. If an operation is still
    // busy, the flag is left for OnEndOfOperation to act on.
    AppState* app = GetAppState();
    if (app && app->closeAfterOperation && !app->busy) {
      app->closeAfterOperation = 0;
      PostMessage(frame_, WM_CLOSE, 0, 0);
    }
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  HWND frame_;
};

// A close passes three gates: a running request, a busy operation or open command, and the
// question about unsaved images. The first two stop the work and arrange for the close to return;
// the third lets the user refuse. Nothing is torn down before all three are passed.
LRESULT OnClose(HWND hwnd, WPARAM wParam, LPARAM lParam, AppState& app) {
  engine::RequestQueue* queue = engine::GetHostServices().requestQueue;
  if (queue && engine::GetRunningRequest(queue)) {
    engine::ViewRequest* request = nullptr;
    if (engine::AllocRequest(&request, engine::kViewRequestTag) == kOk) {
      // The close joins the queue behind the running request and keeps its original parameters.
      engine::SetRequestMessage(request, kRequestDeferredClose, static_cast<uint16_t>(wParam),
                                static_cast<uint32_t>(lParam));
      if (engine::RequestNode* node = engine::CreateRequestNode(nullptr, request, nullptr)) {
        (void)engine::EnqueueRequest(queue, node);
      }
      engine::FreeRequest(request);
    }
    app.cancelRequested = 1;
    return 1;
  }
  if (app.busy || commandDepth > 0) {
    // An operation runs under this close: it is stopped, and the close comes back once
    // it has ended and its command has returned.
    if (app.busy) app.cancelRequested = 1;
    app.closeAfterOperation = 1;
    return 1;
  }
  // A refusal leaves the frame open and unchanged.
  if (!QuerySaveAllImageWindows()) return 0;
  // Only a close that goes ahead asks how the clipboard keeps its picture.
  OfferClipboardFormatAtClose(hwnd);
  ShutDownDocuments();
  if (IsIconic(hwnd)) {
    // The normal place stays as the last size change stored it; the next start shows it.
    (void)core::SetTagLocal(Frame().settingsTags, "WINDOWSIZE", "");
  } else if (IsZoomed(hwnd)) {
    (void)core::SetTagLocal(Frame().settingsTags, "WINDOWSIZE", "MAX");
  } else {
    StoreGeometry(hwnd);
    (void)core::SetTagLocal(Frame().settingsTags, "WINDOWSIZE", "");
  }
  // The tags above must be set by now: destroying the window sends WM_DESTROY, where
  // ShutdownApplication writes the settings and frees the list.
  DestroyWindow(hwnd);
  return 0;
}

// The display went away: the process ends inside the X library, so the settings are
// written now, as a close would.
void SaveSettingsOnDisplayLoss() {
  view::FrameProcess& frame = Frame();
  // The list is null before it is loaded and again after shutdown has written it. A settings file
  // that failed to load is not overwritten here either.
  if (!frame.settingsTags || !frame.settingsWritable) return;
  if (IsWindow(frame.frameWindow) && !IsIconic(frame.frameWindow) && !IsZoomed(frame.frameWindow))
    StoreGeometry(frame.frameWindow);
  (void)core::WriteSetFile(frame.settingsTags, frame.settingsPath.c_str());
}

}  // namespace

// --- Start-up ---

FrameGeometry ComputeFrameGeometry(core::TagList* settings, bool lastWordIsPrn) {
  FrameGeometry g;
  g.x = core::GetTagInt(settings, "XPOS");
  g.y = core::GetTagInt(settings, "YPOS");
  g.width = core::GetTagInt(settings, "XWIDTH");
  g.height = core::GetTagInt(settings, "YHEIGHT");
  // A width of 0 stands for a first start: the screen's width is used and stored, so later starts
  // find a value.
  if (g.width == 0) {
    g.width = GetSystemMetrics(SM_CXSCREEN);
    StoreInt(settings, "XWIDTH", g.width);
  }
  if (g.height == 0) {
    g.height = GetSystemMetrics(SM_CYSCREEN);
    StoreInt(settings, "YHEIGHT", g.height);
  }
  // A window that hung over the left edge keeps its right edge: x -10 with width 800 becomes x 0
  // with width 790. The top edge below works the same way.
  if (g.x < 0) {
    g.width += g.x;
    g.x = 0;
  }
  if (g.y < 0) {
    g.height += g.y;
    g.y = 0;
  }
  g.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // Replaces a stored "MAX", so a print run does not come up maximised. A "MIN" found without the
  // print word has no effect.
  if (lastWordIsPrn) (void)core::SetTag(settings, "WINDOWSIZE", "MIN");
  const char* size = core::GetTag(settings, "WINDOWSIZE");
  if (size && SameNoCase(size, "MAX")) {
    g.style |= WS_MAXIMIZE;
    g.start = StartState::kMaximised;
  } else if (lastWordIsPrn) {
    // Only a print run starts minimised: a frame that was minimised when it closed
    // comes back as a window, or a person would see none.
    g.style |= WS_MINIMIZE;
    g.start = StartState::kMinimised;
  }
  return g;
}

// Only a plain "show" gives way to the stored state; a caller that asks for a particular state,
// such as minimised, gets it.
int ResolveShowCommand(int showCommand, StartState start) {
  if (showCommand != SW_SHOW && showCommand != SW_SHOWNORMAL) return showCommand;
  if (start == StartState::kMaximised) return SW_SHOWMAXIMIZED;
  if (start == StartState::kMinimised) return SW_SHOWMINIMIZED;
  return showCommand;
}

// True means the message is used up and must not be dispatched. The order counts: the MDI keys and
// the frame's accelerators come before the key redirection, and the scanner's filter sees what is
// left.
bool TranslateFrameMessage(MSG* msg) {
  view::FrameProcess& frame = Frame();
  if (msg->message == kMsgUnloadBroadcast) return true;
  // Keys in the help window are its own, not the frame's accelerators.
  if (platform::IsHelpWindowMessage(*msg)) return false;
  if (frame.progressWindow > 1) {
    // The modeless progress window takes its dialog keys here once it exists.
  }
  if (TranslateMDISysAccel(frame.mdiClientWindow, msg)) return true;
  if (TranslateAccelerator(frame.frameWindow, frame.frameAccelerators, msg)) return true;
  if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_CHAR) &&
      msg->hwnd == frame.mdiClientWindow && frame.mdiClientWindow != kNoWindow) {
    // The MDI client has no use for plain keys, so the message is readdressed in place. The result
    // can still be false, and the caller then dispatches it to the frame.
    msg->hwnd = frame.frameWindow;
  }
  if (frame.mdiClientWindow != kNoWindow && interop::TwainFilterMessage(msg)) return true;
  return false;
}

int RunWaitingFrameMessages() {
  MSG msg{};
  while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
    // WM_QUIT has been taken off the queue here, so the outer loop will not see it. The caller has
    // to end on any result other than -1, which means the queue ran empty.
    if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
    if (TranslateFrameMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return -1;
}

void HandOffToRunningCopy(std::span<const char* const> args) {
  bool lastIsPrn = args.size() > 1 && SameNoCase(args.back(), kPrinterDestination);
  std::string title = resources::LoadText(kStrTitle);
  std::string cls = resources::LoadText(kStrFrameClass);
  if (title.empty() || cls.empty()) return;
  // The running copy is found by class and title together, which must therefore be the ones
  // StartFrame creates its window with.
  HWND running = FindWindow(cls.c_str(), title.c_str());
  if (running == kNoWindow) return;
  SetActiveWindow(running);
  // A print job leaves a minimised copy minimised.
  if (IsIconic(running) && !lastIsPrn) ShowWindow(running, SW_SHOWNORMAL);
  // The vector as it is: a text would be cut again at the blanks inside names.
  auto words = std::make_unique<std::vector<std::string>>(args.begin(), args.end());
  // The vector is given up only if the message was accepted; otherwise it is freed here.
  if (PostMessage(running, kMsgRunCommandWords, static_cast<WPARAM>(words->size()),
                  reinterpret_cast<LPARAM>(words.get()))) {
    (void)words.release();
  }
}

void SetHandOffListener(int listener) {
  handOffListener = listener;
  // Command lines still waiting came through the old listener and are dropped.
  handedOver.clear();
}

void TakeHandedOverCommandLines(HWND frame) {
  // Taken at once, so the second copy ends at once; run when nothing else runs, since a
  // command line inside a running conversion would start a second one under it.
  std::vector<std::string> words;
  while (platform::AcceptHandedOverWords(handOffListener, &words)) {
    handedOver.push_back(std::move(words));
    if (IsIconic(frame)) ShowWindow(frame, SW_SHOWNORMAL);
    BringWindowToTop(frame);
  }
  AppState* app = GetAppState();
  // Called again at the next timer tick, so waiting lines are tried until the program is idle.
  if (handedOver.empty() || !app || app->busy) return;
  // One line per call: the first may start an operation, and the next then waits for it to end.
  auto next = std::make_unique<std::vector<std::string>>(std::move(handedOver.front()));
  handedOver.pop_front();
  PostMessage(frame, kMsgRunCommandWords, static_cast<WPARAM>(next->size()),
              reinterpret_cast<LPARAM>(next.get()));
  (void)next.release();
}

HWND StartFrame(HINSTANCE instance, std::span<const char* const> args, int showCommand) {
  view::FrameProcess& frame = Frame();
  // The last word decides, and it needs the program name before it, so a lone word is not taken
  // for a print run.
  bool lastIsPrn = args.size() > 1 && SameNoCase(args.back(), kPrinterDestination);
  core::MemSetOutOfMemoryHandler(ReportOutOfMemory);
  settingsWriteFailed = 0;
  ResetCommandLineExitStatus();
  frame.progressWindow = 0;
  frame.progressText.clear();
  frame.appInstance = instance;
  frame.shortName = resources::LoadText(kStrShortName);
  frame.frameClassName = resources::LoadText(kStrFrameClass);
  frame.viewerClassName = resources::LoadText(kStrViewerClass);
  frame.modulePath = platform::ProgramFilePath();
  core::SetSearchPath(frame.modulePath.c_str());
  // Copied because the words are used later, when the deferred start-up posts the command line
  // message.
  startupWords.assign(args.begin(), args.end());
  (void)InitOleServer(instance, &startupWords, showCommand);

  WNDCLASS wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = FrameWndProc;
  // Reserves the extra bytes at offset 0 in which CreateFrame keeps the state pointer.
  wc.cbWndExtra = kFrameExtraBytes;
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(instance, frame.shortName.c_str());
  wc.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = frame.frameClassName.c_str();
  RegisterClass(wc);
  RegisterImageWindowClass(instance);
  RegisterProgressWindowClass(instance);
  RegisterCreditsWindowClass(instance);

  frame.frameAccelerators = LoadAccelerators(instance, frame.shortName.c_str());
  frame.mainMenu = LoadMenu(instance, frame.shortName.c_str());

  // The settings must be loaded before CreateWindow, since CreateFrame reads them while the window
  // is being made.
  frame.settingsTags = core::CreateTagList();
  if (!frame.settingsTags) {
    MessageBeep(0);
    MessageBox(kNoWindow, resources::LoadText(11003).c_str(), frame.shortName.c_str(), MB_ICONHAND);
    UnregisterClass(frame.frameClassName.c_str(), instance);
    return kNoWindow;
  }
  std::string windowsDir = platform::WindowsDirectory();
  if (windowsDir.empty()) windowsDir = platform::ProgramDirectory();
  // Directory and file name are joined as they stand, with no separator added.
  frame.settingsPath = windowsDir + core::kSettingsFileName;
  core::StartupSettingsReport report;
  (void)core::LoadStartupSettings(frame.settingsTags, windowsDir, platform::ProgramDirectory(),
                                  &report);
  // A krpls.set that is there but did not load is the user's: it must not be replaced
  // by the defaults this run fell back on.
  frame.settingsWritable = report.problem == core::SettingsFileProblem::kNone ||
                           report.problem == core::SettingsFileProblem::kEmpty;

  FrameGeometry g = ComputeFrameGeometry(frame.settingsTags, lastIsPrn);
  std::string title = resources::LoadText(kStrTitle);
  HWND hwnd = CreateWindow(frame.frameClassName.c_str(), title.c_str(), g.style, g.x, g.y, g.width,
                           g.height, kNoWindow, frame.mainMenu, instance, nullptr);
  if (hwnd == kNoWindow) {
    // Undoes what was set up so far, including the settings list; ShutdownApplication copes with a
    // missing window and state.
    ShutdownApplication();
    UnregisterClass(frame.frameClassName.c_str(), instance);
    return kNoWindow;
  }
  GetOleServerState().frameWindow = hwnd;
  StartClipboardPeers();
  if (IsOn(frame.settingsTags, "REGISTER", true)) RegisterFileExtensionsAtStartup();
  interop::SetDdeConversionProgress(ConversionProgressCallback);
  interop::SetDdeClipboardImport(ImportFileToClipboard);
  (void)interop::InitDdeServer();
  SetDisplayLostHandler(SaveSettingsOnDisplayLoss);
  // Signals end the frame the way its close does; the loop reads them from a pipe.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) PostMessageOnSignal(signal, hwnd, WM_CLOSE);
  // OnTimer drives the blinking status text, the command lines of second copies and the requests
  // of other programs.
  SetTimer(hwnd, kFrameTimer, kFrameTimerPeriod, nullptr);
  ShowWindow(hwnd, ResolveShowCommand(showCommand, g.start));
  UpdateWindow(hwnd);
  return hwnd;
}

void EndFrame() {
  StopClipboardPeers();
  SetDisplayLostHandler(nullptr);
  ReleaseSignalMessages();
  // A window class can be removed only when no window of it is left, so this belongs after the
  // message loop has ended.
  UnregisterClass(Frame().frameClassName.c_str(), Frame().appInstance);
  UnregisterClass(view::kViewWindowClass, Frame().appInstance);
  Frame().frameWindow = kNoWindow;
  Frame().mdiClientWindow = kNoWindow;
}

int WinMain(HINSTANCE instance, HINSTANCE previous, std::span<const char* const> args,
            int showCommand) {
  if (previous != HINSTANCE{}) {
    HandOffToRunningCopy(args);
    return 0;
  }
  if (StartFrame(instance, args, showCommand) == kNoWindow) return 0;
  MSG msg{};
  // GetMessage returns 0 at WM_QUIT, whose wParam is the status WM_DESTROY gave to PostQuitMessage
  // and becomes the program's result.
  while (GetMessage(&msg, kNoWindow, 0, 0)) {
    if (TranslateFrameMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  EndFrame();
  return static_cast<int>(msg.wParam);
}

FrameCommandHandler SetFrameCommandHandler(FrameCommandHandler handler) {
  FrameCommandHandler old = commandHandler;
  commandHandler = handler;
  // The former handler is returned so that a caller can put it back.
  return old;
}

// --- The window procedure ---

LRESULT FrameWndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Handled before the state is looked up, because this message creates it.
  if (message == WM_CREATE) return CreateFrame(hwnd, lParam);
  auto* app = reinterpret_cast<AppState*>(GetWindowLong(hwnd, 0));
  HWND mdi = Frame().mdiClientWindow;
  // Covers messages before CreateFrame has stored the pointer and after ShutdownApplication has
  // cleared it.
  if (!app) return DefFrameProc(hwnd, mdi, message, wParam, lParam);
  switch (message) {
    case WM_SIZE:
      OnSize(hwnd, *app);
      return 0;
    case WM_ACTIVATE:
      if (IsIconic(hwnd) || (LOWORD(static_cast<LPARAM>(wParam)) != WA_ACTIVE &&
                             LOWORD(static_cast<LPARAM>(wParam)) != WA_CLICKACTIVE))
        return DefFrameProc(hwnd, mdi, message, wParam, lParam);
      UpdateStatusMode();
      ForceStatusRepaint(hwnd, *app);
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
    case WM_ACTIVATEAPP:
      if (IsIconic(hwnd)) return 0;
      app->appActive = wParam != 0;
      if (!wParam) view::PaletteActivateApp(hwnd, false);
      if (wParam) {
        UpdateStatusMode();
        ForceStatusRepaint(hwnd, *app);
        view::PaletteActivateApp(hwnd, true);
        // The click that activated the program does nothing else.
        MSG click{};
        while (PeekMessage(&click, hwnd, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE)) {
        }
        while (PeekMessage(&click, hwnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK, PM_REMOVE)) {
        }
      }
      return 0;
    case WM_PALETTECHANGED:
      view::PaletteChanged(hwnd, static_cast<HWND>(static_cast<uint32_t>(wParam)));
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
    case WM_MOUSEACTIVATE:
      if (GetActiveWindow() != hwnd && !IsIconic(hwnd)) {
        SetActiveWindow(hwnd);
        return MA_ACTIVATEANDEAT;
      }
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
    case WM_SETCURSOR:
      // Help mode goes before busy, so the help cursor shows even during an operation. A busy
      // program answers 1 to keep DefFrameProc from replacing the current cursor.
      if (app->helpMode) {
        SetCursor(app->helpCursor);
        return 1;
      }
      if (app->busy) return 1;
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
    case WM_QUERYENDSESSION:
      return QuerySaveAllImageWindows();
    case WM_PAINT:
      OnPaint(hwnd, *app);
      return 0;
    case WM_ERASEBKGND:
      PostMessage(hwnd, view::kMsgRefreshStatus, 0, 0);
      return 0;
    case WM_TIMER:
      OnTimer(hwnd, *app);
      return 0;
    case WM_SYSKEYDOWN:
      // Keys with Alt reach the active picture as plain keys.
      if (view::View* v = view::GetActiveView();
          v && v->kind == view::kViewWindow && IsWindow(v->windowHandle)) {
        // The picture is made active and given the focus before it gets the key, so it handles the
        // key as the active window. DefFrameProc still sees the message afterwards for its menu
        // handling.
        SendMessage(mdi, WM_MDIACTIVATE,
                    static_cast<WPARAM>(static_cast<uint32_t>(v->windowHandle)), 0);
        SetFocus(v->windowHandle);
        SendMessage(v->windowHandle, WM_KEYDOWN, wParam, lParam);
      }
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
    case WM_SYSCOMMAND:
      if (RunClipboardFileCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      // The system uses the low four bits of the command itself, so they are masked off before
      // comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        PostMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
      }
      if (RunCaptureSysCommand(hwnd, wParam)) return 0;
      HideProgressOnSizing(wParam);
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
    case WM_COMMAND: {
      // Covers all the handlers below, including their modal dialogs, so a close arriving
      // meanwhile waits for them.
      CommandScope scope(hwnd);
      // The handlers are tried in order and the first that takes the command ends the search; help
      // mode must see it before any of them can run it.
      if (TakeCommandInHelpMode(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if (RunSetupWindowHelpCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if (RunFileDialogCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF), lParam)) return 0;
      if ((wParam & 0xFFFF) == kCmdConvert) {
        RunConvertCommand(hwnd, lParam);
        return 0;
      }
      if ((wParam & 0xFFFF) == kCmdPrint) return RunPrintCommand(hwnd, lParam), 0;
      if ((wParam & 0xFFFF) == kCmdPrintSetup) return RunPrintSetupCommand(hwnd), 0;
      if ((wParam & 0xFFFF) == kCmdInfo) return RunInfoCommand(hwnd), 0;
      // Reached for a preset path, which RunFileDialogCommand leaves to the frame; an Open without
      // one has been handled by its dialog.
      if ((wParam & 0xFFFF) == kCmdOpen && app->pathPreset) {
        RunOpenCommand(hwnd);
        return 0;
      }
      if (RunClipboardCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if (RunClipboardFileCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if (RunFileCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if (RunTwainCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if (RunCaptureCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if (RunEditCommand(hwnd, static_cast<uint16_t>(wParam & 0xFFFF))) return 0;
      if ((wParam & 0xFFFF) >= kFirstMdiChild)
        return DefFrameProc(hwnd, mdi, message, wParam, lParam);
      if (commandHandler) commandHandler(hwnd, static_cast<uint16_t>(wParam & 0xFFFF), lParam);
      return 0;
    }
    case WM_INITMENUPOPUP:
      OnInitMenuPopup(hwnd);
      // The scanner items follow the source manager.
      UpdateTwainMenuItems(Frame().mainMenu);
      return 0;
    case WM_CLOSE:
      return OnClose(hwnd, wParam, lParam, *app);
    case WM_RENDERFORMAT:
      OnRenderClipboardFormat(hwnd, static_cast<unsigned>(wParam));
      return 0;
    case WM_RENDERALLFORMATS:
      return 0;
    case WM_DESTROYCLIPBOARD:
      (void)DropClipboardImage();
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
    case kMsgOpenLinkDocument:
      OpenOleLinkDocument(hwnd);
      return 1;
    case WM_DESTROY: {
      // A run that closed for UNLOAD ends with its command line's status.
      int status = app->unloadRequested ? CommandLineExitStatus() : kExitConverted;
      if (app->unloadRequested) PostMessage(HWND_BROADCAST, kMsgUnloadBroadcast, 0, 0);
      ShutdownApplication();
      // A failed settings write is known only after the shutdown. It changes the result only of a
      // run that otherwise succeeded, so an earlier failure code is kept.
      PostQuitMessage(settingsWriteFailed && status == kExitConverted ? kExitFileFailed : status);
      return 0;
    }
    case view::kMsgRefreshStatus:
      RefreshStatus(hwnd, *app);
      return 0;
    case view::kMsgEndOfOperation:
      OnEndOfOperation(hwnd, *app);
      return 1;
    case kMsgPrintDocument:
      return PrintDocumentMessage(hwnd, lParam);
    case kMsgDeferredStartup:
      OnDeferredStartup(hwnd, *app);
      return 1;
    case kMsgRunCommandLine: {
      CommandScope scope(hwnd);
      OnRunCommandLine(hwnd);
      return 1;
    }
    case kMsgRunCommandWords:
    case kMsgRunDialogWords: {
      CommandScope scope(hwnd);
      OnRunCommandWords(hwnd, lParam);
      return 1;
    }
    case kMsgHandOffCommandLine:
      OnHandOffText(hwnd, lParam);
      return 1;
    case kMsgCaptureHotkey: {
      CommandScope scope(hwnd);
      return OnCaptureHotkey(hwnd, wParam, lParam);
    }
    case kMsgPerformCapture: {
      // A close waits for the capture's selection and dialogs to end.
      CommandScope scope(hwnd);
      return OnPerformCapture(hwnd);
    }
    case kMsgCancel:
      // Without a progress window the flags are set directly. With one, its own Cancel command is
      // posted, so the window handles it as if its button had been pressed.
      if (app->busy && Frame().progressWindow < 2) {
        app->cancelRequested = 1;
        app->lastResult = kErrUserAbort;
      }
      if (app->busy && Frame().progressWindow > 1)
        PostMessage(static_cast<HWND>(Frame().progressWindow), WM_COMMAND, IDCANCEL, 0);
      return 1;
    default:
      // Each handler reports whether the message was its own, so a result of 0 can still mean
      // "handled". The first that claims it wins.
      if (LRESULT r = 0; HandleHelpModeMessage(hwnd, message, wParam, lParam, &r)) return r;
      if (LRESULT r = 0; HandleMenuMessage(hwnd, message, wParam, lParam, &r)) return r;
      if (LRESULT r = 0; HandleEditMessage(hwnd, message, wParam, lParam, &r)) return r;
      if (HandleFileDialogMessage(hwnd, message, wParam, lParam)) return 1;
      if (LRESULT r = 0; HandleFileMessage(hwnd, message, wParam, lParam, &r)) return r;
      if (HandleViewMessage(hwnd, message, wParam, lParam)) return 1;
      return DefFrameProc(hwnd, mdi, message, wParam, lParam);
  }
}

// --- Shutdown ---

void ClearDownloadedPclFonts(core::TagList* settings) {
  (void)core::DeleteTagsWithPrefix(settings, "PCLLF");
}

void ShutdownApplication() {
  view::FrameProcess& frame = Frame();
  // Null when the window was never created, as when StartFrame fails; the steps that need the
  // state are therefore guarded.
  AppState* app = GetAppState();
  // While the documents can still be rendered.
  SaveClipboardForOtherPrograms();
  if (app && app->faultHandler) RemoveFaultHandlers(*app);
  dialogs::RemoveDialogHelpHook(frame.msgFilterHook);
  frame.msgFilterHook = HHOOK{};
  // The image windows release their views (and the documents no view shows) first.
  if (IsWindow(frame.mdiClientWindow)) {
    // The children release their views as they go, so they are destroyed while the view list and
    // the documents still exist.
    for (HWND child : MdiChildren(frame.mdiClientWindow)) DestroyWindow(child);
  }
  view::ViewList* views = view::GetViewList();
  (void)view::FreeViewList(views);
  view::SetViewList(nullptr);
  CloseClipboardImage();
  core::TagList* settings = frame.settingsTags;
  // The override list is detached before it is destroyed below, so the settings never refer to
  // freed tags.
  if (settings) core::SetTagOverrideList(settings, nullptr);
  (void)RevokeOleServer();
  if (app && app->ddeOverrideTags) (void)core::DestroyTagList(app->ddeOverrideTags);
  interop::ShutdownDdeServer();
  interop::REMOVESCREENCAPTURE();
  (void)interop::TwainCloseSource();
  if (app) (void)WinHelp(frame.frameWindow, app->helpFile.c_str(), HELP_QUIT, 0);
  if (frame.frameWindow != kNoWindow) KillTimer(frame.frameWindow, kFrameTimer);
  if (app) {
    engine::FreeBlockReturnTrue(app->catalogues.sourceFormats);
    engine::FreeBlockReturnTrue(app->catalogues.destFormats);
    // Cleared so that nothing later in the shutdown finds the freed blocks.
    app->catalogues.sourceFormats = app->catalogues.destFormats = nullptr;
  }
  if (settings) {
    // Settings that failed to load at the start hold only fallback values, and writing them would
    // replace the user's file.
    if (frame.settingsWritable) {
      Result written = core::WriteSetFile(settings, frame.settingsPath.c_str());
      if (written != kOk) {
        // Read by WM_DESTROY when it chooses the exit status.
        settingsWriteFailed = 1;
        std::string text = view::ReplaceFirstMarker(resources::LoadString(kStrCannotWriteSettings),
                                                    "%s", frame.settingsPath);
        MessageBox(kNoWindow, text.c_str(), frame.shortName.c_str(), MB_ICONHAND);
      }
    }
    (void)core::DestroyTagList(settings);
    frame.settingsTags = nullptr;
  }
  if (app) {
    for (HCURSOR cursor : {app->zoomCursor, app->cropCursor, app->helpCursor, app->colorCursor,
                           app->fontCursor, app->processCursor})
      DestroyCursor(cursor);
    DeleteGdiObjects(*app);
  }
  engine::FreeRequest(frame.frameRequest);
  frame.frameRequest = nullptr;
  engine::DocumentList* documents = engine::GetDocumentList();
  // Unset before it is freed, so code that asks for the list during the release finds none.
  engine::SetDocumentList(nullptr);
  engine::FreeDocumentList(documents);
  // The local copy keeps the queue's pointer for the release; afterwards the headless set replaces
  // the services that refer to the frame and its state.
  engine::HostServices services = engine::GetHostServices();
  engine::FreeRequestQueue(services.requestQueue);
  engine::SetHostServices(engine::HeadlessHostServices());
  view::FreePaletteManager();
  (void)core::VmShutdown();
  (void)core::SetTempPath(nullptr);
  // Clears the window's pointer before the state is deleted, so messages that still arrive go to
  // DefFrameProc instead of reaching freed memory.
  if (frame.frameWindow != kNoWindow) SetWindowLong(frame.frameWindow, 0, 0);
  view::SetAppState(nullptr);
  delete app;
}

}  // namespace krpls::app
