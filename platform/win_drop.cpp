// Dropped files: the windows that accept them and the drops not yet finished.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless.h"
#include "platform/win.h"

namespace krpls::platform {

namespace {

// Window ids that accept drops, and the file names of each unfinished drop by handle. Handles
// start at 1, which leaves 0 for no drop.
struct DropState {
  std::set<uint32_t> accepting;
  std::map<uint32_t, std::vector<std::string>> drops;
  uint32_t next = 1;
};

DropState& State() {
  static DropState state;
  return state;
}

// The pointer stays valid until that drop is erased by DragFinish; adding other drops doesn't move
// map entries.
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
  // An id can stay in the set after its window is gone, so the window is checked as well.
  return IsWindow(hwnd) && State().accepting.count(static_cast<uint32_t>(hwnd)) > 0;
}

// Index 0xFFFFFFFF asks for the number of files, and a null buffer for the name's length without
// its NUL.
unsigned DragQueryFile(HDROP drop, unsigned index, char* buffer, unsigned size) {
  const std::vector<std::string>* names = NamesOf(drop);
  if (!names) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<unsigned>(names->size());
  if (index >= names->size()) return 0;
  const std::string& name = (*names)[index];
  if (!buffer) return static_cast<unsigned>(name.size());
  if (size == 0) return 0;
  // Leaves room for the NUL: an 11-character name in a buffer of 8 is cut to 7, and 7 is returned.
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

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only text is lowered, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The decoded path of one file URI, or "" when it is not a local file's.
std::string LocalPathOfUri(std::string_view uri) {
  if (!StartsWithNoCase(uri, "file:")) return "";
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return "";
    std::string_view host = rest.substr(0, slash);
    // An empty host or localhost means this machine. The length test is needed because the
    // comparison alone would accept longer names that begin with localhost.
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) return "";
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return "";
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A bare query or fragment mark rejects the URI, while an escaped one is decoded below and
    // kept as part of the name.
    if (rest[i] == '?' || rest[i] == '#') return "";
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
    // Rejects cut-off or non-hex escapes, and %00, which would end the path early as a C string.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return "";
    // %20 gives 2 * 16 + 0 = 32, a space. Decoded bytes are not scanned again, so %2541 becomes
    // %41.
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return path;
}

}  // namespace

// Takes one URI per line, with or without a final newline. Blank lines, # comments and URIs that
// give no local path are skipped.
std::vector<std::string> FilePathsOfUriList(std::string_view uriList) {
  std::vector<std::string> paths;
  while (!uriList.empty()) {
    size_t end = uriList.find('\n');
    std::string_view line = uriList.substr(0, end);
    uriList.remove_prefix(end == std::string_view::npos ? uriList.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string path = LocalPathOfUri(line);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

bool DeliverDroppedFiles(HWND hwnd, const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  return InjectDroppedFiles(hwnd, paths);
}

bool InjectDroppedFiles(HWND hwnd, const std::vector<std::string>& paths) {
  if (!AcceptsDroppedFiles(hwnd)) return false;
  DropState& state = State();
  const uint32_t id = state.next++;
  // Stored before the message is posted, so the receiver can look up the names by the handle in
  // wParam. They stay until it calls DragFinish.
  state.drops[id] = paths;
  return PostMessage(hwnd, WM_DROPFILES, static_cast<WPARAM>(id), 0);
}

}  // namespace krpls::platform
