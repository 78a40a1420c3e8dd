/*
 * Builds the path for a new font file and finds out by trial whether a file can be written there.
 * BuildFontMapPath filters the name, numbers it in the program's directory and has
 * TestDirectoryWritable create and delete that very file. Only when this fails is the Windows
 * directory used, and that second path is not tried out.
 */
#include "vector/fonts/font_paths.h"

#include <unistd.h>

#include "core/files.h"
#include "core/stream.h"

namespace krpls::vector {
namespace {

constexpr size_t kFontNameChars = 8;

std::string FontFileName(const char* name) {
  std::string kept;
  // Dropped characters still count towards the eight: "AB/CD*12345" gives "ABCD12".
  for (size_t i = 0; name && i < kFontNameChars && name[i] && name[i] != '\n'; ++i) {
    // The name comes from a downloaded font: only what is safe in a file name is kept.
    const char c = name[i];
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (safe) kept += c;
  }
  return (kept.empty() ? std::string("Generic") : kept) + ".tpf";
}

std::string NumberedIn(std::string directory, const std::string& file) {
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  std::string path = directory + file;
  (void)core::MakeTempFileName(path);
  return path;
}

}  // namespace

Result BuildFontMapPath(const char* name, std::string* out) {
  const std::string file = FontFileName(name);
  *out = NumberedIn(FontProgramDirectory(), file);
  if (TestDirectoryWritable(out->c_str()) == kOk) return kOk;
  std::string windows;
  if (core::GetWindowsDir(windows) == kOk && !windows.empty()) *out = NumberedIn(windows, file);
  return kOk;
}

Result TestDirectoryWritable(const char* path) {
  core::Stream* stream = nullptr;
  Result r = core::OpenStreamExclusive(&stream, path, core::kStreamWrite | core::kStreamCreate);
  if (r != kOk) return r;
  static constexpr char kProbe[] = "1234";
  bool ok = stream->write(stream, kProbe, 4) == 4;
  // ok stands last in the condition so that the flush, and then the close, run even after a failed
  // write.
  ok = core::StreamFlush(stream) == kOk && ok;
  ok = stream->close(stream) == kOk && ok;
  (void)::unlink(path);
  return ok ? kOk : kErrWrite;
}

}  // namespace krpls::vector
