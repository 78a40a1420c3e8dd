#include "platform/win_help.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace krpls::platform {

namespace {

constexpr size_t kMaxRecordedCalls = 256;
constexpr char kViewer[] = "xdg-open";

std::vector<HelpCall>& Calls() {
  static std::vector<HelpCall> calls;
  return calls;
}

// Viewers started earlier, reaped once they have ended.
std::vector<pid_t>& Started() {
  static std::vector<pid_t> started;
  return started;
}

void ReapViewers() {
  std::vector<pid_t>& started = Started();
  std::erase_if(started, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The viewer's full path from PATH, "" when none is there.
std::string FindViewer() {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + kViewer;
    if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string HelpPagePath(const std::string& helpFile, unsigned command, uintptr_t data) {
  size_t slash = helpFile.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? std::string() : helpFile.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? helpFile : helpFile.substr(slash + 1);
  if (command == HELP_CONTEXT) return dir + "help/" + std::to_string(data) + ".html";
  if (command != HELP_INDEX) return "";
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return dir + "help/" + name + ".html";
}

bool WinHelp(HWND, const char* helpFile, unsigned command, uintptr_t data) {
  std::string file = helpFile ? helpFile : "";
  if (Calls().size() < kMaxRecordedCalls) Calls().push_back(HelpCall{file, command, data});
  ReapViewers();
  if (command == HELP_QUIT) return true;
  std::string page = HelpPagePath(file, command, data);
  if (page.empty() || !IsRegularFile(page)) return false;
  std::string viewer = FindViewer();
  if (viewer.empty()) return false;
  // The page is one argument of the viewer, whatever characters its path holds.
  char* argv[] = {const_cast<char*>(kViewer), page.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, viewer.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  Started().push_back(pid);
  return true;
}

const std::vector<HelpCall>& RecordedHelpCalls() {
  return Calls();
}

void ResetRecordedHelpCalls() {
  Calls().clear();
}

}  // namespace krpls::platform
