// The USER half's records, shared by its window, queue, menu, cursor, message box and
// layer files. Only platform/ includes this.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win.h"
#include "platform/win_internal.h"

namespace krpls::platform::detail {

struct MenuItem {
  uint32_t flags = 0;
  uintptr_t id = 0;
  HMENU popup{};
  std::string text;
};
struct MenuRecord {
  uint32_t generation = 0;
  bool alive = false;
  std::vector<MenuItem> items;
};
struct AccelRecord {
  uint32_t generation = 0;
  bool alive = false;
  std::vector<ACCEL> entries;
};
struct HookRecord {
  uint32_t generation = 0;
  bool alive = false;
  int id = 0;
  HOOKPROC proc = nullptr;
};
struct TimerRecord {
  HWND hwnd{};
  uintptr_t id = 0;
  uint32_t period = 0;
  uint64_t due = 0;
  TIMERPROC proc = nullptr;
};
struct SignalTarget {
  HWND hwnd{};
  uint32_t message = 0;
  bool taken = false;
};

struct Layer {
  std::vector<WindowRecord> windows = std::vector<WindowRecord>(1);
  std::vector<std::shared_ptr<WindowClassRecord>> classes;
  std::vector<HWND> topLevels;
  std::deque<MSG> posted;
  bool quitPosted = false;
  int quitCode = 0;
  std::vector<TimerRecord> timers;
  std::vector<HookRecord> hooks = std::vector<HookRecord>(1);
  std::vector<AccelRecord> accels = std::vector<AccelRecord>(1);
  std::vector<MenuRecord> menus = std::vector<MenuRecord>(1);
  HWND active{};
  HWND focus{};
  uint8_t keyDown[256] = {};
  std::unique_ptr<detail::Backend> backend;
  ResourceTables resources{};
  uintptr_t currentCursor = 0;
  uintptr_t frameCursor = 0;  // over a frame part: shown instead of currentCursor
  int cursorShowCount = 0;
  HWND capture{};
  HWND pressEnds{};  // SetPopupEndedByPress
  MessageBoxResponder responder = nullptr;
  std::FILE* boxLog = stderr;
  std::vector<MessageBoxCall> boxes;
  int beeps = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool testClock = false;
  uint64_t testNow = 0;
  int wakePipe[2] = {-1, -1};
  SignalTarget signals[NSIG];
};

// The layer's one state (win_layer.cpp).
Layer& L();

// A handle of a table slot and its generation.
template <typename H>
H MakeHandle(uint32_t index, uint32_t generation) {
  return static_cast<H>(index | (generation << 16));
}

// Class, window, menu, resource and profile names match without regard to case.
bool SameText(std::string_view a, std::string_view b);
// The key and button state GetKeyState reports, and whether Alt went down alone, follow
// msg as the queue gives it out or drops it (win_queue.cpp).
void NoteKeyState(const MSG& msg);
// The pipe by which a signal wakes the queue; false when it cannot be made.
bool OpenWakePipe();
// A menu and every popup under it are freed (win_menu.cpp).
void DestroyMenuTree(HMENU menu);

}  // namespace krpls::platform::detail
