// Dropped files: the windows that accept them and the drops not yet finished.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/win.h"

namespace krpls::platform {

namespace {

struct DropState {
  std::set<uint32_t> accepting;
  std::map<uint32_t, std::vector<std::string>> drops;
  uint32_t next = 1;
};

DropState& State() {
  static DropState state;
  return state;
}

const std::vector<std::string>* NamesOf(HDROP drop) {
  const auto it = State().drops.find(static_cast<uint32_t>(drop));
  return it == State().drops.end() ? nullptr : &it->second;
}

}  // namespace

void DragAcceptFiles(HWND hwnd, bool accept) {
  const auto id = static_cast<uint32_t>(hwnd);
  if (accept) {
    State().accepting.insert(id);
  } else {
    State().accepting.erase(id);
  }
}

bool AcceptsDroppedFiles(HWND hwnd) {
  return IsWindow(hwnd) && State().accepting.count(static_cast<uint32_t>(hwnd)) > 0;
}

unsigned DragQueryFile(HDROP drop, unsigned index, char* buffer, unsigned size) {
  const std::vector<std::string>* names = NamesOf(drop);
  if (!names) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<unsigned>(names->size());
  if (index >= names->size()) return 0;
  const std::string& name = (*names)[index];
  if (!buffer) return static_cast<unsigned>(name.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(name.size(), size - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<unsigned>(n);
}

std::string DragQueryFileName(HDROP drop, unsigned index) {
  const std::vector<std::string>* names = NamesOf(drop);
  return names && index < names->size() ? (*names)[index] : std::string();
}

void DragFinish(HDROP drop) {
  State().drops.erase(static_cast<uint32_t>(drop));
}

bool InjectDroppedFiles(HWND hwnd, const std::vector<std::string>& paths) {
  if (!AcceptsDroppedFiles(hwnd)) return false;
  DropState& state = State();
  const uint32_t id = state.next++;
  state.drops[id] = paths;
  return PostMessage(hwnd, WM_DROPFILES, static_cast<WPARAM>(id), 0);
}

}  // namespace krpls::platform
