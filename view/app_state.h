// AppState: the application record the frame creates with its window and frees at
// shutdown, and the process-wide values of the frame (its window, the MDI client, the
// settings and their file). Views, dialogs, interop and the frame read them through
// GetAppState() and Frame(); the frame is their one owner.
//
// Paths are kept as typed, in their case and full length: the names of Linux files are
// case-sensitive and longer than the 128 characters of the old fixed fields.
#pragma once

#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "engine/format_catalogue.h"
#include "platform/win.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {
struct ViewRequest;
}  // namespace krpls::engine

namespace krpls::view {

// Status line modes.
inline constexpr int16_t kStatusReset = 0;
inline constexpr int16_t kStatusExplicit = 1;
inline constexpr int16_t kStatusIdle = 2;
inline constexpr int16_t kStatusImageActive = 3;
inline constexpr int16_t kStatusCropHint = 4;
inline constexpr int16_t kStatusProcessing = 5;
inline constexpr int16_t kStatusErrorKept = 6;

inline constexpr size_t kOperationQueueCapacity = 8;

struct AppState {
  // Mode and flag words.
  int16_t memCheck = 0;
  int16_t helpMode = 0;
  int16_t pathPreset = 0;
  int16_t busy = 0;
  int16_t rangeCheckArmed = 0;
  int16_t cancelRequested = 0;
  int16_t previewMode = 0;
  int16_t saveSucceeded = 0;
  int16_t appActive = 0;
  int16_t printUnattended = 0;
  int16_t errorBoxes = 0;
  int16_t errorsSuppressed = 0;
  int16_t progressShown = 1;
  int16_t clipboardRendered = 0;
  int16_t forceStatusPaint = 0;
  int16_t rerendering = 0;
  int16_t statusHighlight = 0;
  int16_t statusPaintRepeated = 0;
  int16_t showOnRestore = 0;
  int16_t printWithSettings = 0;
  int16_t snapMessageShown = 0;
  int16_t unloadRequested = 0;
  int16_t printAutoConfirm = 0;  // the print dialog confirms itself (DDE Print, PRN)
  int16_t destinationKind = 0;
  int16_t closeAfterOperation = 0;  // a close arrived while an operation ran
  int16_t ddeOperation = 0;  // a conversion a DDE client asked for runs

  // Paths of the current operation.
  std::string sourcePath, sourceDir, sourceDescription, sourceName, sourceExt = "*";
  std::string destPath, destDir, destDescription, destName, destExt;
  std::string sourceFile, destFile, sourceTag, destTag;
  std::string helpFile;
  std::string statusText;
  std::string lastStatusPainted;
  std::string clipboardFile, clipboardFileTag;
  // The Open dialog's title that a DDE client gave its Import (dialog kind 7).
  std::string importCaption;

  // The OperationQueue: oldest first.
  std::string queuedSources[kOperationQueueCapacity];
  std::string queuedDests[kOperationQueueCapacity];
  int16_t queuedKinds[kOperationQueueCapacity] = {};
  int16_t queueCount = 0;

  // Objects, handles and numbers.
  bool faultHandler = false;  // the fatal-signal handlers are installed
  float progressPercent = 0;
  // The progress words: the percent, page and raster output geometry last shown, the
  // code that ended the operation, and whether the progress pump is running.
  float lastPercentDrawn = 0;
  Result endCode = kOk;
  int16_t lastPageShown = 1;
  uint16_t lastOutputWidth = 0;
  uint16_t lastOutputHeight = 0;
  uint16_t lastOutputBits = 0;
  int16_t pumpBusy = 0;
  engine::FormatCatalogueState catalogues{};
  platform::HBRUSH redBrush{}, faceBrush{}, yellowBrush{}, whiteBrush{};
  platform::HCURSOR zoomCursor{}, cropCursor{}, currentCursor{}, waitCursor{}, arrowCursor{};
  platform::HCURSOR fontCursor{}, colorCursor{}, helpCursor{}, processCursor{};
  platform::HMENU mainMenuHandle{};
  platform::HPEN redPen{}, blackPen{}, whitePen{}, facePen{}, shadowPen{}, blackPen4{}, whitePen5{};
  core::TagList* dialogOptionTags = nullptr;
  core::TagList* previewTags = nullptr;
  core::TagList* ddeOverrideTags = nullptr;
  platform::HWND captureWindow{};
  platform::HWND ddeHandlerWindow{};
  Result lastResult = kOk;
  int16_t captureOptionsResult = 0;
  int16_t hideState = 0;
  platform::RECT statusRect{};
  int16_t sourceKind = 0;
  int16_t operationKind = 0;
  int16_t dialogKind = 0;
  int16_t statusMode = kStatusIdle;
  int16_t statusModeShown = 0;
  int16_t optionsMode = 0;
  int16_t tileCount = 0;
  int16_t cancelWidth = 0;
  int16_t statusHeight = 0;
  int16_t percentWidth = 0;
};

// The process-wide values of the frame.
struct FrameProcess {
  platform::HINSTANCE appInstance{};
  platform::HWND frameWindow{};
  platform::HWND mdiClientWindow{};
  // 0 no operation with progress, 1 progress in the status line only, else the
  // progress window's handle.
  uintptr_t progressWindow = 0;
  // The text the progress function keeps in the status line.
  std::string progressText;
  platform::HMENU mainMenu{};
  platform::HACCEL frameAccelerators{};
  core::TagList* settingsTags = nullptr;
  engine::ViewRequest* frameRequest = nullptr;
  std::string modulePath;
  std::string settingsPath;
  std::string shortName;
  std::string frameClassName;
  std::string viewerClassName;
  platform::HHOOK msgFilterHook{};
  // False when the settings file exists but did not load: shutdown must not replace
  // what the user has with the defaults it ran on.
  bool settingsWritable = true;
};

// The record of the running frame, or NULL when there is none.
[[nodiscard]] AppState* GetAppState();
void SetAppState(AppState* state);
[[nodiscard]] FrameProcess& Frame();

}  // namespace krpls::view
