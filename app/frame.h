// The frame: start-up, the one message loop, the frame window (class "KRFrame") with
// its status line, shutdown, and the handling of faults and of memory running out.
// The frame's commands (WM_COMMAND) go to the handler set with SetFrameCommandHandler.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::view {
struct AppState;
}  // namespace krpls::view

namespace krpls::app {

// Private messages of the frame.
inline constexpr uint32_t kMsgCaptureHotkey = 1024;
inline constexpr uint32_t kMsgRunCommandWords = 1034;
inline constexpr uint32_t kMsgHandOffCommandLine = 1035;
inline constexpr uint32_t kMsgRunCommandLine = 1039;
inline constexpr uint32_t kMsgDeferredStartup = 1057;
inline constexpr uint32_t kMsgCancel = 2020;
inline constexpr uint32_t kMsgUnloadBroadcast = 2023;

inline constexpr uintptr_t kFrameTimer = 1;
inline constexpr uint32_t kFrameTimerPeriod = 100;

// Frame strings.
inline constexpr uint16_t kStrTitle = 11001;
inline constexpr uint16_t kStrCantCreateSwap = 11002;
inline constexpr uint16_t kStrIdle = 11007;
inline constexpr uint16_t kStrProcessing = 11031;
inline constexpr uint16_t kStrCancel = 11032;
inline constexpr uint16_t kStrOutOfMemory = 11038;
inline constexpr uint16_t kStrOutOfMemorySwap = 11042;
inline constexpr uint16_t kStrTempSpaceFull = 11065;
inline constexpr uint16_t kStrShortName = 11200;
inline constexpr uint16_t kStrFrameClass = 11201;
inline constexpr uint16_t kStrViewerClass = 11202;
inline constexpr uint16_t kStrTagListCorrupted = 11206;
inline constexpr uint16_t kStrCannotWriteSettings = 11209;
inline constexpr uint16_t kStrZoomHint = 10163;
inline constexpr uint16_t kStrCropHint = 10126;

// --- Start-up ---

enum class StartState { kNormal, kMaximised, kMinimised };
struct FrameGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  uint32_t style = 0;
  StartState start = StartState::kNormal;
};
// Position, size and style of the frame from XPOS, YPOS, XWIDTH, YHEIGHT and
// WINDOWSIZE; a missing width or height is the screen's and is stored; a negative
// position shrinks the size and becomes 0. A command line ending in PRN stores
// WINDOWSIZE=MIN first.
[[nodiscard]] FrameGeometry ComputeFrameGeometry(core::TagList* settings, bool lastWordIsPrn);
// SW_SHOW and SW_SHOWNORMAL follow a maximised or minimised start; others stay.
[[nodiscard]] int ResolveShowCommand(int showCommand, StartState start);

// The loop's steps before dispatch: drops 2023, gives the progress window, the MDI
// client and the accelerators their turn (true: the message was taken), and addresses
// keys meant for the MDI client to the frame.
bool TranslateFrameMessage(platform::MSG* msg);
// The loop over the messages waiting now, without waiting for more: the WM_QUIT code
// when the loop would end, else -1.
int RunWaitingFrameMessages();

// Start-up of the first copy up to the loop: classes, menu, accelerators, settings,
// the frame shown. kNoWindow when it stopped (everything built is released).
platform::HWND StartFrame(platform::HINSTANCE instance, std::span<const char* const> args,
                          int showCommand);
// After the loop: the signals and the class go.
void EndFrame();
// A second copy in this process: activates the first and posts it the argument vector
// (message 1034).
void HandOffToRunningCopy(std::span<const char* const> args);
// The socket on which second copies hand over their command lines (-1 for none). The
// frame takes what arrives at its timer and runs it as 1034 once no operation runs.
void SetHandOffListener(int listener);
// Takes the command lines waiting on the socket; posts 1034 for the oldest one taken
// when no operation runs.
void TakeHandedOverCommandLines(platform::HWND frame);

// The program: the first copy starts the frame and runs the loop; a second copy hands
// its command line to the first. args[0] is the program. Returns the WM_QUIT code, or
// 0 when start-up stopped.
int WinMain(platform::HINSTANCE instance, platform::HINSTANCE previous,
            std::span<const char* const> args, int showCommand);

// The frame's window procedure.
platform::LRESULT FrameWndProc(platform::HWND hwnd, uint32_t message, platform::WPARAM wParam,
                               platform::LPARAM lParam);

// Receives the frame's commands (menu items, accelerators); NULL ignores them.
using FrameCommandHandler = void (*)(platform::HWND frame, uint16_t command,
                                     platform::LPARAM lParam);
FrameCommandHandler SetFrameCommandHandler(FrameCommandHandler handler);

// --- Status line ---

struct StatusMetrics {
  int percentWidth;
  int cancelWidth;
  int statusHeight;
};
// From the system font: a percent box of 6 average characters, a Cancel button of the
// text's characters + 3, a height of the font's + 8 (without the text: 80 and the menu
// height + 6).
[[nodiscard]] StatusMetrics ComputeStatusMetrics(const platform::TEXTMETRIC& font,
                                                 size_t cancelChars);
void SetStatusTextId(uint16_t id);
// The status line shows text (at most its length) until the next status change.
void SetStatusText(std::string_view text);
void UpdateStatusMode();
// 1 when the status text changed.
int SelectStatusText();
// Draws the status bar (off-screen, then one copy) into the frame.
void PaintStatusBar();
// What an operation takes of the status bar: the text area's width, the percent box
// after it and the Cancel button's place at the right end.
struct StatusBarLayout {
  int textWidth = 0;
  bool percentBox = false;
  bool cancelReserved = false;
};
[[nodiscard]] StatusBarLayout LayOutStatusBar(const view::AppState& app);
// The percent box, percentWidth wide, left pixels into the status bar.
void PaintStatusProgress(platform::HDC frameDc, int left, bool cancelReserved);
// The progress window's Cancel button over rect: the status bar's look with "Cancel",
// its text inverted while pressed.
void DrawProgressButton(platform::HDC dc, const platform::RECT& rect, bool pressed);
// Shows the progress window and has its Cancel button drawn.
void RedrawProgressDialog();
// A minimised frame: its icon, or while an operation shows progress in the status line
// only, a progress icon with the percentage done.
void PaintMinimisedFrame(platform::HWND frame, view::AppState& app);
// The memory line of MEMCHECK: 1 when any of its figures changed and the text was set.
int UpdateMemoryStatusLine();

// --- Shutdown, faults, memory ---

// Releases what start-up built, in order; writes the settings unless the run must not.
void ShutdownApplication();
// Deletes every PCLLF key of the settings.
void ClearDownloadedPclFonts(core::TagList* settings);
// Installs the handlers of fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL): they say
// which signal ended the program and end it as the signal would, without writing
// settings. RemoveFaultHandlers puts back what the signals did before.
void InstallFaultHandlers(view::AppState& app);
void RemoveFaultHandlers(view::AppState& app);
// Stops the running operation with -234; 1 when one was running.
int AbortRunningOperation();
void ReportOutOfMemory();
void ReportTempSpaceFull();

}  // namespace krpls::app
