/*
 * Drives the display of a running operation. The engine's status arrives in
 * ConversionProgressCallback, which makes a progress window if there is none, runs the waiting
 * messages and, once the refresh period is over, passes notices, page, raster size and percentage
 * to the status line or the import dialog. The frame's progressWindow ties the parts together: 0
 * means none yet, 1 the status line alone, a larger value a window handle. Cancel and failure go
 * back to the engine as the callback's return value, read from cancelRequested and lastResult.
 * Messages run here can close the frame, so the AppState pointer is fetched again after them.
 */
#include "app/progress.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/frame.h"
#include "app/progress_windows.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/host_services.h"
#include "engine/request_queue.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

// A timer tick of the PC: 65536 / 1193182 seconds.
constexpr std::chrono::nanoseconds kTick(54925493);
// Notices of every kind go to the status line.
constexpr int16_t kNoticeMask = 7;
// While the queue has this flag set, PumpProgressMessages returns without running a message.
constexpr uint16_t kQueueBusyMirror = 0x20;
constexpr int16_t kKindConvert = 3;
constexpr int16_t kKindImportForFilter = 10;
constexpr uint16_t kFormatKindRaster = 1;
constexpr uint16_t kStrPageSuffix = 11011;
// Scroll messages are dropped while an operation runs, so no view scrolls under it.
constexpr uint32_t kMsgHScroll = 0x0114;
constexpr uint32_t kMsgVScroll = 0x0115;

// Whole ticks: one second is 1000000000 / 54925493 = 18. The cast keeps the low 32 bits, and
// RefreshWaits treats the wrap to 0 like a clock that went back.
uint32_t SteadyTicks() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(since / kTick);
}

ProgressClock clock = SteadyTicks;
// Means something only while refreshKnown is true; clearing that flag forces a refresh whatever
// the clock reads.
uint32_t nextRefresh = 0;
bool refreshKnown = false;

struct KindTexts {
  uint16_t status;  // 0: "Processing..."
  uint16_t word;
};

// Kinds 3 and 7 share their texts, and kind 10 has those of kind 4. An unlisted kind gets status
// 0, for which StatusTextOfKind loads the general text.
KindTexts TextsOfKind(int16_t kind) {
  switch (kind) {
    case 1:
      return {11054, 11013};
    case 2:
      return {11055, 11014};
    case 3:
    case 7:
      return {11056, 11015};
    case 4:
      return {11057, 11062};
    case 5:
      return {11058, 11063};
    case 6:
      return {11059, 11061};
    case 8:
      return {11072, 11064};
    case 9:
      return {11073, 11064};
    case 10:
      return {11057, 11062};
    case 11:
      return {11203, 11064};
    case 12:
      return {11204, 11064};
    default:
      return {0, 11064};
  }
}

// Kinds 2, 5 and 12 name the destination, 3 and 7 both paths, 8 and 9 none, the rest the source.
// With two markers the inner replacement fills the first with the source, which leaves the second
// to the destination.
std::string StatusTextOfKind(const AppState& app) {
  KindTexts texts = TextsOfKind(app.operationKind);
  if (texts.status == 0) return resources::LoadText(kStrProcessing);
  std::string text = resources::LoadText(texts.status);
  switch (app.operationKind) {
    case 2:
    case 5:
    case 12:
      return view::ReplaceFirstMarker(text, "%s", app.destPath);
    case 3:
    case 7:
      return view::ReplaceFirstMarker(view::ReplaceFirstMarker(text, "%s", app.sourcePath), "%s",
                                      app.destPath);
    case 8:
    case 9:
      return text;
    default:
      return view::ReplaceFirstMarker(text, "%s", app.sourcePath);
  }
}

// Sent, not posted, so the frame has handled it before the operation goes on.
void RefreshStatus() {
  SendMessage(Frame().frameWindow, view::kMsgRefreshStatus, 0, 0);
}

// Kind 10's texts go to the import dialog's list; the others to the status line.
void ShowProgressText(AppState& app, const std::string& text) {
  // Both copies are set together: the callback compares them to see whether something else has
  // written to statusText.
  app.statusText = text;
  Frame().progressText = text;
  if (app.operationKind == kKindImportForFilter) {
    if (Frame().progressWindow > 1)
      (void)AppendListLine(static_cast<HWND>(Frame().progressWindow), kImportList, text);
    return;
  }
  RefreshStatus();
}

// The progress window of a new operation, or progress in the status line alone (1).
void CreateProgressWindow(AppState& app) {
  view::FrameProcess& frame = Frame();
  HWND made = kNoWindow;
  if (app.operationKind == kKindImportForFilter) {
    made = CreateDadImportDialog(frame.frameWindow);
  } else if (GetActiveWindow() == frame.frameWindow && !IsIconic(frame.frameWindow)) {
    const char* abort = core::GetTag(frame.settingsTags, "ABORTBUTTON");
    if (!abort || core::StrCmpNoCase(abort, "ON") == 0)
      made = CreateConvertDialog(frame.frameWindow);
  }
  // The window procedures store their handle and call SetProgressCaption during creation. Without
  // a window both steps are done here, and the 1 keeps the next callback from trying to create one
  // again.
  if (made == kNoWindow || frame.progressWindow == 0) {
    frame.progressWindow = 1;
    SetProgressCaption();
  }
}

// Whether the refresh may wait: the next refresh time lies at or after now and no more
// than the refresh period ahead (a clock that went back refreshes at once).
bool RefreshWaits() {
  uint32_t now = clock();
  // A refresh at tick 100 sets nextRefresh to 104: ticks 100 to 104 wait and 105 refreshes. A
  // clock back at 99 is 5 ticks away, more than the period, and refreshes too.
  if (refreshKnown && nextRefresh >= now && nextRefresh - now <= kProgressRefreshTicks) {
    return true;
  }
  nextRefresh = now + kProgressRefreshTicks;
  refreshKnown = true;
  return false;
}

void ShowNotices(AppState& app, engine::ConversionStatus* status) {
  // Takes notices until the engine returns 0. abs turns a negative code into its string number, so
  // -1011 loads string 1011.
  while (int code = engine::NextNoticeByMask(status, kNoticeMask)) {
    app.snapMessageShown = 1;
    // Once a warning is in the status line, a failure of the same operation goes there too.
    app.errorBoxes = 0;
    ShowProgressText(
        app, engine::NoticeText(status, code,
                                resources::LoadText(static_cast<uint16_t>(std::abs(code)))));
  }
}

void ShowPage(AppState& app, const engine::ConversionStatus* status) {
  // currentPage counts from 0. lastPageShown starts at 1, so the first page gets no caption and
  // currentPage 1 gives the first one, for page 2.
  int page = status->currentPage + 1;
  if (page == app.lastPageShown) return;
  app.lastPageShown = static_cast<int16_t>(page);
  std::string text =
      resources::LoadText(TextsOfKind(app.operationKind).word) +
      view::ReplaceFirstMarker(resources::LoadText(kStrPageSuffix), "%d", std::to_string(page));
  ShowProgressText(app, text);
}

void ShowRasterOutput(AppState& app, const engine::ConversionStatus* status) {
  if (app.operationKind != kKindConvert || app.catalogues.destKind != kFormatKindRaster) return;
  uint16_t width = 0, height = 0, bits = 0;
  // The height comes before the width in this call.
  engine::GetOutputGeometry(status, &height, &width, &bits);
  if (width == 0 || width == app.lastOutputWidth || height == app.lastOutputHeight ||
      bits == app.lastOutputBits) {
    return;
  }
  app.lastOutputWidth = width;
  app.lastOutputHeight = height;
  app.lastOutputBits = bits;
  // 8 bits give 1 << 8 = 256 colours.
  long colours = static_cast<long>(static_cast<int32_t>(uint32_t{1} << bits));
  ShowProgressText(app, "Raster Output => " + std::to_string(width) + " W x " +
                            std::to_string(height) + " H x " + std::to_string(colours) + " Colors");
}

void ShowPercent(AppState& app, const engine::ConversionStatus* status) {
  float percent = static_cast<float>(engine::GetOverallPercent(status));
  // Stored before any redraw is asked for, because the import bar is painted from progressPercent.
  app.progressPercent = percent;
  if (percent == app.lastPercentDrawn) return;
  app.lastPercentDrawn = percent;
  // The registered window may have gone since, hence IsWindow. It gets whole percents: 42.7
  // arrives as 42.
  if (app.ddeHandlerWindow != kNoWindow && IsWindow(app.ddeHandlerWindow)) {
    SendMessage(app.ddeHandlerWindow, kMsgDdePercent, static_cast<WPARAM>(percent), 0);
  }
  HWND frame = Frame().frameWindow;
  if (app.operationKind == kKindImportForFilter) {
    if (Frame().progressWindow > 1)
      SendMessage(static_cast<HWND>(Frame().progressWindow), kMsgRedrawImportBar, 0, 0);
  } else if (IsIconic(frame)) {
    // A minimised frame is repainted at once; UpdateWindow does not wait for the next run of the
    // message loop.
    InvalidateRect(frame, nullptr, false);
    UpdateWindow(frame);
  } else if (Frame().progressWindow != 0) {
    app.forceStatusPaint = 1;
    app.statusPaintRepeated = 0;
    RefreshStatus();
  }
}

}  // namespace

std::string OperationWordOfKind(int16_t kind) {
  // The failure box names an ImportForFilter conversion "Processing".
  return resources::LoadText(kind == kKindImportForFilter ? uint16_t{11064}
                                                          : TextsOfKind(kind).word);
}

// Ticks of two clocks cannot be compared, so the stored refresh time is dropped with the old
// clock.
void SetProgressClock(ProgressClock newClock) {
  clock = newClock ? newClock : SteadyTicks;
  refreshKnown = false;
}

void ResetProgressRefresh() {
  refreshKnown = false;
}

void SetProgressCaption() {
  AppState* app = GetAppState();
  if (!app) return;
  app->busy = 1;
  app->errorsSuppressed = 0;
  app->snapMessageShown = 0;
  // A code left from the operation before would be returned by the callback and stop the new one.
  app->lastResult = kOk;
  app->pumpBusy = 0;
  app->progressPercent = 0;
  app->lastPercentDrawn = 0;
  app->lastOutputWidth = app->lastOutputHeight = app->lastOutputBits = 0;
  app->lastPageShown = 1;
  // Must come before the text is built, since StatusTextOfKind puts sourcePath and destPath into
  // it.
  view::PopOperationPaths(*app);
  app->statusText = StatusTextOfKind(*app);
  app->forceStatusPaint = 1;
  RefreshStatus();
}

void PumpProgressMessages() {
  AppState* app = GetAppState();
  // A dispatched message can lead back here; pumpBusy makes the inner call return at once.
  if (!app || app->pumpBusy) return;
  if (engine::RequestQueue* queue = engine::GetHostServices().requestQueue;
      queue && engine::TestQueueFlags(queue, kQueueBusyMirror)) {
    return;
  }
  app->pumpBusy = 1;
  MSG msg{};
  while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
    // PeekMessage has already removed the quit message, so it is posted again with its exit code
    // and the pump stops.
    if (msg.message == WM_QUIT) {
      // The loop ends once the operation is over.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (TranslateFrameMessage(&msg)) continue;
    if (msg.message == kMsgHScroll || msg.message == kMsgVScroll) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    // The application's record goes with the frame; a message may have closed it.
    app = GetAppState();
    if (!app) return;
    // With memCheck set, the timer messages that came due during the dispatch are thrown away, so
    // they do not keep this loop running.
    if (app->memCheck && msg.message == WM_TIMER) {
      MSG timer{};
      while (PeekMessage(&timer, kNoWindow, WM_TIMER, WM_TIMER, PM_REMOVE)) {
      }
    }
  }
  app->pumpBusy = 0;
}

int ConversionProgressCallback(engine::ConversionStatus* status) {
  AppState* app = GetAppState();
  if (!app) return 0;
  view::FrameProcess& frame = Frame();
  // Posted here, so the frame handles the end only when messages are next run, after this call has
  // returned its code.
  if (app->cancelRequested) {
    PostMessage(frame.frameWindow, view::kMsgEndOfOperation, 0, 0);
    return kErrUserAbort;
  }
  app->statusMode = view::kStatusProcessing;
  if (frame.progressWindow == 0) {
    CreateProgressWindow(*app);
    // Creating a window runs its message handlers, so the record is looked up again.
    app = GetAppState();
    if (!app) return kErrUserAbort;
    frame.progressText = app->statusText;
  }
  bool importForFilter = app->operationKind == kKindImportForFilter;
  if (!importForFilter &&
      core::StrCmpNoCase(app->statusText.c_str(), frame.progressText.c_str()) != 0) {
    app->statusText = frame.progressText;
    RefreshStatus();
  }
  // Runs on each call that gets this far, before the refresh test, so Cancel works between two
  // refreshes.
  PumpProgressMessages();
  app = GetAppState();
  if (!app) return kErrUserAbort;
  if (app->cancelRequested) return kErrUserAbort;
  // RefreshWaits is asked first, so a call with a null status can also start a new refresh period.
  if (RefreshWaits() || !status) return app->lastResult;
  ShowNotices(*app, status);
  ShowPage(*app, status);
  ShowRasterOutput(*app, status);
  ShowPercent(*app, status);
  return app->lastResult;
}

// The code travels as its low 16 bits: -1011 is sent as 64525, and the progress windows cast it
// back to a signed value.
void DocumentOperationFinished(engine::Document*, int code) {
  view::FrameProcess& frame = Frame();
  if (frame.progressWindow > 1) {
    SendMessage(static_cast<HWND>(frame.progressWindow), kMsgOperationEnded,
                static_cast<WPARAM>(static_cast<uint16_t>(code)), 0);
  } else if (frame.frameWindow != kNoWindow) {
    SendMessage(frame.frameWindow, view::kMsgEndOfOperation,
                static_cast<WPARAM>(static_cast<uint16_t>(code)), 0);
  }
}

}  // namespace krpls::app
