// Directory patterns on POSIX paths: no drives and no length limit; the parts of the text
// are its directory (up to the last '/'), its name and its extension (after the name's
// last '.').
#include "dialogs/directory_path.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"

namespace krpls::dialogs {
namespace {

namespace fs = std::filesystem;

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// The directory part against base; "." and ".." components are resolved as written.
std::string DirectoryOf(const std::string& directory, const std::string& base) {
  if (directory.empty()) return base;
  const fs::path joined = directory[0] == '/' ? fs::path(directory) : fs::path(base) / directory;
  std::string normal = joined.lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

int ResolveDirectoryPath(const std::string& typed, const std::string& base, const std::string& defaultExtension,
                         std::string* out) {
  std::string text = typed;
  const size_t lastSlash = text.rfind('/');
  const std::string last = lastSlash == std::string::npos ? text : text.substr(lastSlash + 1);
  // A last component without '.' names a directory; "." and ".." do too.
  if (!text.empty() && text.back() != '/' && (last.find('.') == std::string::npos || last == "." || last == "..")) {
    text.push_back('/');
  }
  const size_t slash = text.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t dot = file.rfind('.');
  const std::string name = dot == std::string::npos ? file : file.substr(0, dot);
  const bool endsWithDot = dot != std::string::npos && dot + 1 == file.size();
  const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);

  int writable = 0;
  // A bare NAME.EXT that is a writable directory beside the base.
  if (directory.empty() && !extension.empty()) {
    const std::string named = WithSlash(base) + file;
    if (IsDirectory(named) && core::IsDirectoryWritable(named.c_str(), &writable) == kOk && writable) {
      *out = WithSlash(named) + "*." + defaultExtension;
      return 1;
    }
  }
  std::string pattern = WithSlash(DirectoryOf(directory, base));
  if (name.find('*') != std::string::npos) {
    pattern += name + ".";
  } else if (!name.empty()) {
    pattern += name;
    pattern += IsDirectory(pattern) ? "/*." : ".";
  } else {
    pattern += "*.";
  }
  if (!extension.empty()) {
    pattern += extension;
  } else if (!endsWithDot) {
    pattern += defaultExtension;
  }
  *out = pattern;
  const std::string where = pattern.substr(0, pattern.rfind('/') + 1);
  return core::IsDirectoryWritable(where.c_str(), &writable) == kOk && writable ? 1 : 0;
}

}  // namespace krpls::dialogs
