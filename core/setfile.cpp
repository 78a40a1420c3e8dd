#include "core/setfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/strings.h"
#include "platform/dirs.h"

namespace krpls::core {

namespace {

constexpr size_t kFirstLineCapacity = 100;
// Tries at creating the temp file when another process takes the free name first.
constexpr int kTempFileAttempts = 8;
// Template of the temp file written beside the settings file.
constexpr char kTempTemplate[] = "KRPLSSET.TMP";

bool IsSetFileBlank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\x1A';
}

// Receives the bytes of one line at a time, growing by doubling like the text it reads.
class LineBuffer {
 public:
  ~LineBuffer() {
    if (text_) (void)MemFree(text_);
  }
  [[nodiscard]] bool Start() {
    text_ = static_cast<char*>(MemAlloc(kFirstLineCapacity));
    capacity_ = text_ ? kFirstLineCapacity : 0;
    return text_ != nullptr;
  }
  [[nodiscard]] bool Add(char c) {
    if (length_ + 1 >= capacity_) {
      void* grown = capacity_ <= kMemAllocMax / 2 ? MemReallocKeep(text_, capacity_ * 2) : nullptr;
      if (!grown) return false;
      text_ = static_cast<char*>(grown);
      capacity_ *= 2;
    }
    text_[length_++] = c;
    return true;
  }
  [[nodiscard]] bool Empty() const { return length_ == 0; }
  // The line as a C string; the buffer is empty again afterwards for the next line.
  const char* Take() {
    text_[length_] = '\0';
    length_ = 0;
    return text_;
  }

 private:
  char* text_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

Result LoadSetFileWithFlags(TagList* list, const char* path, uint16_t flags) {
  if (!list) return kErrTagListArgument;
  if (!path) return kErrSetFileOpen;
  Stream* opened = nullptr;
  Result openResult = OpenStream(&opened, path, flags);
  if (openResult != kOk) return openResult == kErrNoMemory ? kErrNoMemory : kErrSetFileOpen;
  StreamPtr stream(opened);

  LineBuffer line;
  if (!line.Start()) return kErrNoMemory;
  Result firstFailure = kOk;
  auto store = [&]() {
    Result r = ParseSetFileLine(list, line.Take());
    if (r != kOk && firstFailure == kOk) firstFailure = r;
  };
  Result readError = kOk;
  for (;;) {
    int c = stream->getByte(stream.get());
    if (c < 0) {
      if (c != kErrEndOfFile) readError = c;
      break;
    }
    // CR, LF and any pair of them end a line; the empty lines between are skipped.
    if (c == '\r' || c == '\n') {
      if (!line.Empty()) store();
      continue;
    }
    if (!line.Add(static_cast<char>(c))) return kErrNoMemory;
  }
  if (!line.Empty()) store();
  return firstFailure != kOk ? firstFailure : readError;
}

// Entries that would read back as another key, or as several lines, stay out of the file.
bool SurvivesRoundTrip(const char* key, const char* value) {
  return !std::strpbrk(key, "=\r\n") && !std::strpbrk(value, "\r\n");
}

Result WriteEntries(const TagList* list, Stream* stream) {
  std::string text;
  for (const void* entry = ListHead(list->entries); entry; entry = ListNext(entry)) {
    const char* key = static_cast<const char*>(entry);
    const char* value = key + std::strlen(key) + 1;
    if (StrCmpNoCase(value, kTagDeleteMarker) == 0 || !SurvivesRoundTrip(key, value)) continue;
    text.assign(key).append("=").append(value).append("\r\n");
    if (stream->write(stream, text.data(), text.size()) != text.size()) return kErrTagFileWrite;
  }
  if (StreamFlush(stream) != kOk) return kErrTagFileWrite;
  // The rename must not put a file in place whose bytes are not yet on the disk.
  if (::fsync(stream->handle) != 0) return kErrTagFileWrite;
  return kOk;
}

// A new file beside target, created exclusively, with target's permissions when it exists.
Result CreateTempBeside(const std::string& target, Stream** out, std::string* tempPath) {
  for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
    *tempPath = SplitPathDirectory(target) + kTempTemplate;
    if (MakeTempFileName(*tempPath) != kOk) return kErrSetFileCreate;
    Result r = OpenStreamExclusive(out, tempPath->c_str(),
                                   kStreamCreate | kStreamCreateNew | kStreamWrite);
    if (r == kOk) break;
    if (r != kErrOpenOther) return kErrSetFileCreate;
  }
  if (!*out) return kErrSetFileCreate;
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    (void)::fchmod((*out)->handle, existing.st_mode & 07777);
  }
  return kOk;
}

std::string JoinPath(const std::string& directory, const char* name) {
  if (directory.back() == '/' || directory.back() == '\\') return directory + name;
  return directory + "/" + name;
}

}  // namespace

Result ParseSetFileLine(TagList* list, const char* line) {
  if (!line) return kOk;
  while (IsSetFileBlank(*line)) ++line;
  const char* equals = std::strchr(line, '=');
  if (!equals) return kOk;
  const char* keyEnd = equals;
  while (keyEnd > line && IsSetFileBlank(keyEnd[-1])) --keyEnd;
  const char* value = equals + 1;
  while (IsSetFileBlank(*value)) ++value;
  const char* valueEnd = value + std::strlen(value);
  while (valueEnd > value && IsSetFileBlank(valueEnd[-1])) --valueEnd;
  std::string key(line, keyEnd);
  return SetTag(list, key.c_str(), std::string(value, valueEnd).c_str());
}

Result LoadSetFile(TagList* list, const char* path) {
  return LoadSetFileWithFlags(list, path, kStreamSearchPath);
}

Result WriteSetFile(const TagList* list, const char* path, int /*reserved*/) {
  if (!list || !path || *path == '\0') return kErrSetFileCreate;
  const std::string target = path;
  Stream* created = nullptr;
  std::string tempPath;
  if (CreateTempBeside(target, &created, &tempPath) != kOk) return kErrSetFileCreate;

  Result written = WriteEntries(list, created);
  if (created->close(created) != kOk) written = kErrTagFileWrite;
  if (written != kOk) {
    (void)std::remove(tempPath.c_str());
    return written;
  }
  if (std::rename(tempPath.c_str(), target.c_str()) != 0) {
    (void)std::remove(tempPath.c_str());
    return kErrSetFileCreate;
  }
  return kOk;
}

Result LoadStartupSettings(TagList* list, const std::string& windowsDir,
                           const std::string& programDir) {
  if (!windowsDir.empty()) {
    Result r = LoadSetFileWithFlags(list, JoinPath(windowsDir, kSettingsFileName).c_str(), 0);
    if (r != kErrSetFileOpen) return r;
  }
  if (programDir.empty()) return kErrSetFileOpen;
  return LoadSetFileWithFlags(list, JoinPath(programDir, kDefaultSettingsFileName).c_str(), 0);
}

Result LoadStartupSettings(TagList* list) {
  std::string windowsDir;
  if (GetWindowsDir(windowsDir) != kOk) windowsDir.clear();
  return LoadStartupSettings(list, windowsDir, platform::ProgramDirectory());
}

}  // namespace krpls::core
