#include "core/setfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/files.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/strings.h"
#include "platform/dirs.h"

namespace krpls::core {

namespace {

constexpr size_t kFirstLineCapacity = 100;
constexpr size_t kReadChunkBytes = 65536;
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

// The key and value of a set-file line; false for a line without '='.
bool SplitSetFileLine(const char* line, std::string* key, std::string* value) {
  while (IsSetFileBlank(*line)) ++line;
  const char* equals = std::strchr(line, '=');
  if (!equals) return false;
  const char* keyEnd = equals;
  while (keyEnd > line && IsSetFileBlank(keyEnd[-1])) --keyEnd;
  const char* valueStart = equals + 1;
  while (IsSetFileBlank(*valueStart)) ++valueStart;
  const char* valueEnd = valueStart + std::strlen(valueStart);
  while (valueEnd > valueStart && IsSetFileBlank(valueEnd[-1])) --valueEnd;
  key->assign(line, keyEnd);
  value->assign(valueStart, valueEnd);
  return true;
}

// What a load found, for the start-up report.
struct LoadCount {
  uint64_t bytes = 0;
  size_t settings = 0;
};

// The lines are gathered first and stored together, so a file of many keys loads in
// time linear in its size.
Result LoadSetFileWithFlags(TagList* list, const char* path, uint16_t flags, LoadCount* count) {
  if (!list) return kErrTagListArgument;
  if (!path) return kErrSetFileOpen;
  Stream* opened = nullptr;
  Result openResult = OpenStream(&opened, path, flags | kStreamRegularOnly);
  if (openResult != kOk) return openResult == kErrNoMemory ? kErrNoMemory : kErrSetFileOpen;
  StreamPtr stream(opened);

  LineBuffer line;
  if (!line.Start()) return kErrNoMemory;
  std::vector<TagAssignment> assignments;
  TagAssignment next;
  auto gather = [&]() {
    if (SplitSetFileLine(line.Take(), &next.key, &next.value)) assignments.push_back(next);
  };
  Result readError = kOk;
  std::vector<char> chunk(kReadChunkBytes);
  for (bool more = true; more;) {
    const size_t got = stream->read(stream.get(), chunk.data(), chunk.size());
    if (got < chunk.size()) {
      more = false;
      if (stream->error != kOk && stream->error != kErrEndOfFile &&
          stream->error != kErrShortRead) {
        readError = stream->error;
      }
    }
    count->bytes += got;
    for (size_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      // CR, LF and any pair of them end a line; the empty lines between are skipped.
      if (c == '\r' || c == '\n') {
        if (!line.Empty()) gather();
        continue;
      }
      if (!line.Add(c)) return kErrNoMemory;
    }
  }
  if (!line.Empty()) gather();
  count->settings = assignments.size();
  Result stored = SetTags(list, assignments);
  return stored != kOk ? stored : readError;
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

// A krpls.set that is not there is no problem; one that is there but gave nothing is.
void DescribeStartupLoad(const std::string& path, Result r, const LoadCount& count,
                         StartupSettingsReport* report) {
  report->code = r;
  if (r == kErrSetFileOpen) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return;
    report->problem = SettingsFileProblem::kUnreadable;
    report->notRegular = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  } else if (r != kOk) {
    report->problem = SettingsFileProblem::kReadFailed;
  } else if (count.bytes == 0) {
    report->problem = SettingsFileProblem::kEmpty;
  } else if (count.settings == 0) {
    report->problem = SettingsFileProblem::kNoSettings;
  } else {
    return;
  }
  report->path = path;
}

std::string JoinPath(const std::string& directory, const char* name) {
  if (directory.back() == '/' || directory.back() == '\\') return directory + name;
  return directory + "/" + name;
}

}  // namespace

Result ParseSetFileLine(TagList* list, const char* line) {
  if (!line) return kOk;
  std::string key;
  std::string value;
  if (!SplitSetFileLine(line, &key, &value)) return kOk;
  return SetTag(list, key.c_str(), value.c_str());
}

Result LoadSetFile(TagList* list, const char* path) {
  LoadCount count;
  return LoadSetFileWithFlags(list, path, kStreamSearchPath, &count);
}

Result ReplaceFromSetFile(TagList* list, const char* path) {
  if (!list) return kErrTagListArgument;
  TagList* loaded = CreateTagList();
  if (!loaded) return kErrNoMemory;
  LoadCount count;
  const Result result = LoadSetFileWithFlags(loaded, path, 0, &count);
  if (result == kOk) {
    SetTagOverrideList(list, nullptr);
    SwapTagEntries(list, loaded);
  }
  (void)DestroyTagList(loaded);
  return result;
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
                           const std::string& programDir, StartupSettingsReport* report) {
  StartupSettingsReport unused;
  if (!report) report = &unused;
  *report = {};
  if (!windowsDir.empty()) {
    const std::string path = JoinPath(windowsDir, kSettingsFileName);
    LoadCount count;
    Result r = LoadSetFileWithFlags(list, path.c_str(), 0, &count);
    DescribeStartupLoad(path, r, count, report);
    if (report->problem == SettingsFileProblem::kNone && r != kErrSetFileOpen) return r;
    // Settings read before an error are a guess at what the file meant: dropped.
    if (report->problem == SettingsFileProblem::kReadFailed && ClearTagList(list) != kOk) return r;
  }
  if (programDir.empty()) return kErrSetFileOpen;
  LoadCount count;
  return LoadSetFileWithFlags(list, JoinPath(programDir, kDefaultSettingsFileName).c_str(), 0,
                              &count);
}

Result LoadStartupSettings(TagList* list, StartupSettingsReport* report) {
  std::string windowsDir;
  if (GetWindowsDir(windowsDir) != kOk) windowsDir.clear();
  return LoadStartupSettings(list, windowsDir, platform::ProgramDirectory(), report);
}

}  // namespace krpls::core
