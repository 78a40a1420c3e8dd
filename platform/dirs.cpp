/*
 * Works out the program's own path and the settings and temporary directories from /proc, the
 * environment and the password database. Nothing is cached, so each call sees the environment as
 * it then is. Failures come back as empty strings, and directories that callers extend get their
 * slash from WithSlash.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace krpls::platform {
namespace {

std::string ReadExecutableLink() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts a long path without an error and adds no NUL, so a result that fills the
    // buffer may be incomplete: 256 bytes read into 256 means another try with 512.
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string WithSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

std::string HomeDirectory() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

std::string ProgramFilePath() {
  std::string executable = ReadExecutableLink();
  const char* dataDir = NonEmptyEnv("KRPLS_DATADIR");
  if (!dataDir) return executable;
  // With /usr/bin/krpls running and the variable set to /opt/data, the result is /opt/data/krpls.
  size_t cut = executable.find_last_of('/');
  std::string name = cut == std::string::npos ? executable : executable.substr(cut + 1);
  return WithSlash(dataDir) + (name.empty() ? "krpls" : name);
}

std::string ProgramDirectory() {
  std::string file = ProgramFilePath();
  size_t cut = file.find_last_of('/');
  return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

std::string WindowsDirectory() {
  std::string directory;
  if (const char* home = NonEmptyEnv("KRPLS_HOME")) {
    directory = home;
  } else if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME")) {
    directory = std::string(config) + "/krelbo";
  } else {
    std::string home = HomeDirectory();
    if (home.empty()) return {};
    directory = home + "/.config/krelbo";
  }
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  // Checked on its own because create_directories also returns false for a directory that already
  // exists.
  if (!std::filesystem::is_directory(directory, ec)) return {};
  return WithSlash(directory);
}

std::string SystemTempDirectory() {
#ifdef P_tmpdir
  return P_tmpdir;
#else
  return "/tmp";
#endif
}

}  // namespace krpls::platform
