// Faults and running out of memory. A fatal signal (a fault in the program's own code)
// ends the program the way the signal would, after saying which one it was: execution
// never resumes past a faulting instruction, and the settings of a program in an
// unknown state are not written. Arithmetic is guarded where it is done, so a division
// never needs a handler. Memory and temp space running out stop the operation or close
// the frame in order.
#include <unistd.h>

#include <csignal>
#include <iterator>

#include "app/frame.h"
#include "platform/dde.h"
#include "platform/speaker.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// What the signals did before, put back when the frame goes.
struct sigaction previousActions[std::size(kFatalSignals)];
constexpr Result kErrMathFault = -234;

// A registered DDE client hears of the fault as if from a protection fault.
constexpr uint32_t kDdeFaultCode = 13;

// Only async-signal-safe calls: the DDE client's notice and write(2), then the default
// action.
extern "C" void OnFatalSignal(int signal) {
  DdeSendFaultNoticeFromSignal(kDdeFaultCode);
  char text[32] = "krpls: fatal signal ";
  size_t length = sizeof "krpls: fatal signal " - 1;
  if (signal >= 10) text[length++] = static_cast<char>('0' + (signal / 10) % 10);
  text[length++] = static_cast<char>('0' + signal % 10);
  text[length++] = '\n';
  (void)!write(STDERR_FILENO, text, length);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void SoundAlarm() {
  for (uint16_t hz = 100; hz <= 800; hz += 100) SpeakerBeep(hz, 100);
  for (uint16_t hz = 1000; hz <= 2000; hz += 100) SpeakerBeep(hz, 100);
}

// After the alarm and its box: the operation stops, or the frame closes.
void StopOrClose(uint16_t message) {
  SoundAlarm();
  MessageBox(kNoWindow, std::string(resources::LoadString(message)).c_str(),
             Frame().shortName.c_str(), MB_ICONHAND);
  view::FrameProcess& frame = Frame();
  AppState* app = view::GetAppState();
  if (frame.progressWindow > 1) {
    PostMessage(static_cast<HWND>(static_cast<uint32_t>(frame.progressWindow)), WM_COMMAND,
                IDCANCEL, 0);
    return;
  }
  if (app && app->busy) {
    // Destroying the frame under a running operation would free what it works on: it
    // is told to stop, and the close waits behind it.
    app->cancelRequested = 1;
    PostMessage(frame.frameWindow, WM_CLOSE, 0, 0);
    return;
  }
  if (IsWindow(frame.frameWindow)) DestroyWindow(frame.frameWindow);
}

}  // namespace

void InstallFaultHandlers(AppState& app) {
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    sigaction(kFatalSignals[i], &action, &previousActions[i]);
  app.faultHandler = true;
}

void RemoveFaultHandlers(AppState& app) {
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    sigaction(kFatalSignals[i], &previousActions[i], nullptr);
  app.faultHandler = false;
}

int AbortRunningOperation() {
  AppState* app = view::GetAppState();
  if (!app || !app->busy) return 0;
  app->lastResult = kErrMathFault;
  view::FrameProcess& frame = Frame();
  if (frame.progressWindow < 2) {
    app->cancelRequested = 1;
    SendMessage(frame.frameWindow, view::kMsgEndOfOperation, 0, 0);
  } else {
    SendMessage(static_cast<HWND>(static_cast<uint32_t>(frame.progressWindow)), WM_COMMAND,
                IDCANCEL, 0);
  }
  return 1;
}

void ReportOutOfMemory() {
  StopOrClose(kStrOutOfMemory);
}

void ReportTempSpaceFull() {
  StopOrClose(kStrTempSpaceFull);
}

}  // namespace krpls::app
