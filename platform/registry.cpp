#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/dirs.h"
#include "platform/headless.h"

namespace krpls::platform {

namespace {

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) <
             std::tolower(static_cast<unsigned char>(y));
    });
  }
};
using Database = std::map<std::string, std::string, NoCase>;

struct OpenKeys {
  std::map<uint32_t, std::string> paths;
  uint32_t next = 2;
};
OpenKeys& Keys() {
  static OpenKeys keys;
  return keys;
}

Database Load() {
  Database db;
  std::ifstream in(RegistryFilePath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    db[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return db;
}

bool Store(const Database& db) {
  std::string text;
  for (const auto& [key, value] : db) text += key + "\t" + value + "\n";
  return WriteFileAtomically(RegistryFilePath(), text);
}

// Tabs and line ends would break the file's lines.
std::string Clean(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

bool PathOf(HKEY parent, const char* subKey, std::string* path) {
  std::string base;
  if (parent != HKEY_CLASSES_ROOT) {
    auto it = Keys().paths.find(static_cast<uint32_t>(parent));
    if (it == Keys().paths.end()) return false;
    base = it->second;
  }
  std::string sub = subKey ? Clean(subKey) : "";
  while (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  *path = base.empty() ? sub : (sub.empty() ? base : base + "\\" + sub);
  return !path->empty();
}

HKEY Remember(const std::string& path) {
  const uint32_t id = Keys().next++;
  Keys().paths[id] = path;
  return HKEY{id};
}

}  // namespace

std::string RegistryFilePath() {
  std::string dir = WindowsDirectory();
  return dir.empty() ? std::string() : dir + "reg.dat";
}

long RegCreateKey(HKEY parent, const char* subKey, HKEY* key) {
  *key = HKEY{};
  std::string path;
  if (!PathOf(parent, subKey, &path)) return ERROR_BADKEY;
  Database db = Load();
  bool changed = false;
  for (size_t at = 0;; ++at) {
    at = path.find('\\', at);
    std::string prefix = path.substr(0, at);
    if (!db.count(prefix)) {
      db[prefix] = "";
      changed = true;
    }
    if (at == std::string::npos) break;
  }
  if (changed && !Store(db)) return ERROR_CANTWRITE;
  *key = Remember(path);
  return ERROR_SUCCESS;
}

long RegOpenKey(HKEY parent, const char* subKey, HKEY* key) {
  *key = HKEY{};
  std::string path;
  if (!PathOf(parent, subKey, &path)) return ERROR_BADKEY;
  if (!Load().count(path)) return ERROR_BADKEY;
  *key = Remember(path);
  return ERROR_SUCCESS;
}

long RegCloseKey(HKEY key) {
  return Keys().paths.erase(static_cast<uint32_t>(key)) ? ERROR_SUCCESS : ERROR_BADKEY;
}

long RegSetValue(HKEY key, const char* subKey, uint32_t type, const char* value) {
  if (type != REG_SZ || !value) return ERROR_INVALID_PARAMETER;
  HKEY target{};
  if (long r = RegCreateKey(key, subKey, &target)) return r;
  std::string path = Keys().paths[static_cast<uint32_t>(target)];
  (void)RegCloseKey(target);
  Database db = Load();
  db[path] = Clean(value);
  return Store(db) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

long RegQueryValue(HKEY key, const char* subKey, std::string* value) {
  value->clear();
  std::string path;
  if (!PathOf(key, subKey, &path)) return ERROR_BADKEY;
  Database db = Load();
  auto it = db.find(path);
  if (it == db.end()) return ERROR_BADKEY;
  *value = it->second;
  return ERROR_SUCCESS;
}

long RegDeleteKey(HKEY key, const char* subKey) {
  std::string path;
  if (!PathOf(key, subKey, &path)) return ERROR_BADKEY;
  Database db = Load();
  if (!db.count(path)) return ERROR_BADKEY;
  NoCase less;
  std::erase_if(db, [&](const auto& entry) {
    const std::string& k = entry.first;
    if (!less(k, path) && !less(path, k)) return true;
    if (k.size() <= path.size() || k[path.size()] != '\\') return false;
    std::string head = k.substr(0, path.size());
    return !less(head, path) && !less(path, head);
  });
  return Store(db) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace krpls::platform
