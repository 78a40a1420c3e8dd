// WIN.INI, the profile file: read anew for each question, its sections and keys
// matched without regard to case, and written whole through a temp file.
#include "platform/win.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dirs.h"
#include "platform/headless.h"
#include "platform/win_user_internal.h"

namespace krpls::platform {

namespace {

using detail::SameText;

// WIN.INI as sections of key=value lines, kept in file order.
struct ProfileSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

std::string ProfilePath() {
  std::string dir = WindowsDirectory();
  return dir.empty() ? std::string() : dir + "win.ini";
}

std::vector<ProfileSection> ReadProfile() {
  std::vector<ProfileSection> sections;
  std::ifstream in(ProfilePath());
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      sections.push_back(ProfileSection{
          line.substr(1, end == std::string::npos ? std::string::npos : end - 1), {}});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || sections.empty()) continue;
    sections.back().entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return sections;
}

}  // namespace

// --- Profile ---

std::string GetProfileString(const char* section, const char* key, const char* fallback) {
  for (const ProfileSection& s : ReadProfile()) {
    if (!section || !SameText(s.name, section)) continue;
    for (const auto& [k, v] : s.entries) {
      if (key && SameText(k, key)) return v;
    }
  }
  return fallback ? fallback : "";
}

std::vector<std::pair<std::string, std::string>> GetProfileSection(const char* section) {
  for (const ProfileSection& s : ReadProfile()) {
    if (section && SameText(s.name, section)) return s.entries;
  }
  return {};
}

int GetProfileInt(const char* section, const char* key, int fallback) {
  std::string text = GetProfileString(section, key, "");
  if (text.empty()) return fallback;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return fallback;
  return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

bool WriteProfileString(const char* section, const char* key, const char* value) {
  std::string path = ProfilePath();
  if (path.empty() || !section) return false;
  std::vector<ProfileSection> sections = ReadProfile();
  auto it = std::find_if(sections.begin(), sections.end(),
                         [&](const ProfileSection& s) { return SameText(s.name, section); });
  if (!key) {
    if (it != sections.end()) sections.erase(it);
  } else {
    if (it == sections.end()) {
      sections.push_back(ProfileSection{section, {}});
      it = sections.end() - 1;
    }
    auto entry = std::find_if(it->entries.begin(), it->entries.end(),
                              [&](const auto& e) { return SameText(e.first, key); });
    if (!value) {
      if (entry != it->entries.end()) it->entries.erase(entry);
    } else if (entry != it->entries.end()) {
      entry->second = value;
    } else {
      it->entries.emplace_back(key, value);
    }
  }
  std::ostringstream text;
  for (const ProfileSection& s : sections) {
    text << '[' << s.name << "]\r\n";
    for (const auto& [k, v] : s.entries) text << k << '=' << v << "\r\n";
  }
  return WriteFileAtomically(path, text.str());
}

}  // namespace krpls::platform
