#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/memory.h"
#include "platform/dirs.h"

namespace krpls::core {
namespace {

constexpr int kTempCounterLimit = 32767;
constexpr size_t kBaseWidth = 8;
constexpr size_t kExtensionWidth = 3;
constexpr size_t kCopyBufferSize = 32768;
constexpr size_t kSmallestBlock = 128;
constexpr uint8_t kEndOfFileMarker = 0x1A;
constexpr uint16_t kNewReadWrite = kStreamCreate | kStreamCreateNew | kStreamReadModifyWrite;

// The process-wide temp directory, owned here.
std::optional<std::string>& TempPathStore() {
  static std::optional<std::string> store;
  return store;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A ':' separates only as the drive of "X:"; elsewhere it is part of a Linux name.
bool IsSeparatorAt(std::string_view path, size_t i) {
  return IsSeparator(path[i]) || (i == 1 && path[1] == ':' && IsAsciiLetter(path[0]));
}

// Index of the first character of the final name.
size_t FinalNameStart(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparatorAt(path, i)) return i + 1;
  }
  return 0;
}

bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string WithSeparator(std::string directory) {
  if (directory.empty()) return "./";
  if (!IsSeparator(directory.back())) directory += '/';
  return directory;
}

bool NameExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Temp names: base shortened from its end so base and counter hold at most 8
// characters; the shortening carries over to later counters.
class TempNames {
 public:
  TempNames(std::string directory, std::string base, std::string extension)
      : directory_(std::move(directory)), base_(std::move(base)), extension_(std::move(extension)) {
    if (base_.size() > kBaseWidth) base_.resize(kBaseWidth);
    if (extension_.size() > kExtensionWidth) extension_.resize(kExtensionWidth);
  }

  std::string Candidate(int counter) {
    std::string digits = std::to_string(counter);
    if (base_.size() + digits.size() > kBaseWidth) base_.resize(kBaseWidth - digits.size());
    std::string name = directory_ + base_ + digits;
    // A name without an extension gets no dot: on Linux it would be part of the name.
    if (!extension_.empty()) name += "." + extension_;
    return name;
  }

 private:
  std::string directory_;
  std::string base_;
  std::string extension_;
};

// Creates the first free name exclusively: 0 with the stream and its name, or the
// open error of a name that does not exist, or -250 when every counter is taken.
Result CreateUniqueFile(const std::string& directory, uint16_t flags, Stream** out,
                        std::string& name) {
  TempNames names(WithSeparator(directory), "VSK", "TMP");
  for (int counter = 0; counter < kTempCounterLimit; ++counter) {
    name = names.Candidate(counter);
    Result opened = OpenStreamExclusive(out, name.c_str(), flags);
    if (opened == kOk) return kOk;
    if (!NameExists(name)) return opened;
  }
  return kErrOpenOther;
}

Result WriteAll(Stream* destination, const void* bytes, size_t count) {
  if (count == 0) return kOk;
  if (destination->write(destination, bytes, count) == count) return kOk;
  return destination->error != kOk ? destination->error : kErrWrite;
}

bool IsEndOfData(Result code) {
  return code == kErrShortRead || code == kErrEndOfFile;
}

// A numbered name: the text before its number, the number's digits (none when the
// name has no number yet) and the text after it. The number ends an all-digit
// extension, else the name up to its last '.'.
struct NumberedName {
  std::string_view head;
  std::string_view digits;
  std::string_view tail;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

NumberedName SplitNumberedName(std::string_view path) {
  const size_t start = FinalNameStart(path);
  const std::string_view name = path.substr(start);
  const size_t dot = name.rfind('.');
  size_t fieldEnd = path.size();
  if (dot != std::string_view::npos && dot != 0 && !IsAllDigits(name.substr(dot + 1))) {
    fieldEnd = start + dot;
  }
  size_t digitsStart = fieldEnd;
  while (digitsStart > start && IsDigit(path[digitsStart - 1])) --digitsStart;
  return {path.substr(0, digitsStart), path.substr(digitsStart, fieldEnd - digitsStart),
          path.substr(fieldEnd)};
}

// The decimal digits plus one, as wide as before or one digit wider; no digits count as 1.
std::string NextNumber(std::string_view digits) {
  if (digits.empty()) return "2";
  std::string next(digits);
  for (size_t i = next.size(); i-- > 0;) {
    if (next[i] != '9') {
      ++next[i];
      return next;
    }
    next[i] = '0';
  }
  return "1" + next;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  return digits;
}

}  // namespace

std::string SplitPathDirectory(std::string_view path) {
  for (size_t i = path.size(); i-- > 1;) {
    if (IsSeparatorAt(path, i)) return std::string(path.substr(0, i + 1));
  }
  if (path == "..") return "..";
  if (path == "." || (!path.empty() && IsSeparator(path[0]))) return std::string(path.substr(0, 1));
  return {};
}

std::string SplitPathBaseName(std::string_view path) {
  std::string_view name = path.substr(FinalNameStart(path));
  return std::string(name.substr(0, name.find('.')));
}

std::string SplitPathExtension(std::string_view path) {
  std::string_view name = path.substr(FinalNameStart(path));
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

Result SplitPath(std::string_view path, std::string& directory, std::string& base,
                 std::string& extension) {
  directory = SplitPathDirectory(path);
  base = SplitPathBaseName(path);
  extension = SplitPathExtension(path);
  return kOk;
}

Result CheckDriveReady() {
  char* current = ::getcwd(nullptr, 0);
  if (!current) return kErrDriveNotReady;
  std::free(current);
  return kOk;
}

Result GetCurrentDir(std::string& out) {
  char* current = ::getcwd(nullptr, 0);
  if (!current) return kErrDriveNotReady;
  out = current;
  std::free(current);
  if (out.empty() || out.back() != '/') out += '/';
  return kOk;
}

Result GetWindowsDir(std::string& out) {
  out = platform::WindowsDirectory();
  return out.empty() ? kErrPathMissing : kOk;
}

int64_t GetFileSizeByName(const char* path) {
  struct stat info {};
  if (!path || ::stat(path, &info) != 0) return kErrPathMissing;
  if (info.st_size > kStreamMaxOffset) return kErrRead;
  return info.st_size;
}

Result GetFileDateInfo(const char* path, FileDate* out) {
  if (!path || !out) return kErrPathMissing;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kErrPathMissing;
  struct stat info {};
  int statted = ::fstat(fd, &info);
  ::close(fd);
  if (statted != 0) return kErrPathMissing;
  if (info.st_size > kStreamMaxOffset) return kErrRead;
  std::tm local{};
  time_t modified = info.st_mtime;
  if (!::localtime_r(&modified, &local)) return kErrPathMissing;
  out->month = static_cast<uint16_t>(local.tm_mon + 1);
  out->day = static_cast<uint16_t>(local.tm_mday);
  out->year = static_cast<uint16_t>(local.tm_year);
  out->hour = static_cast<uint16_t>(local.tm_hour);
  out->minute = static_cast<uint16_t>(local.tm_min);
  out->seconds2 = static_cast<uint16_t>(local.tm_sec / 2);
  out->length = static_cast<uint32_t>(info.st_size);
  return kOk;
}

Result CheckFileAccess(const char* path, int mode) {
  if (!path) return -1;
  int how = F_OK;
  if (mode & 2) how |= W_OK;
  if (mode & 4) how |= R_OK;
  return ::access(path, how) == 0 ? kOk : -1;
}

Result SetTempPath(const char* directory) {
  auto& store = TempPathStore();
  store.reset();
  if (!directory) return kOk;
  std::string value(directory);
  if (!value.empty() && !IsSeparator(value.back())) value += '/';
  store = std::move(value);
  return kOk;
}

const char* GetTempPath() {
  const auto& store = TempPathStore();
  return store ? store->c_str() : nullptr;
}

std::string ChooseTempDirectory(const char* tempPathOption) {
  if (tempPathOption && *tempPathOption) return tempPathOption;
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return platform::SystemTempDirectory();
}

Result MakeTempFileName(std::string& path) {
  if (path.empty()) {
    const char* temp = GetTempPath();
    path = std::string(temp ? temp : "./") + "VSK.TMP";
  }
  std::string directory;
  std::string base;
  std::string extension;
  (void)SplitPath(path, directory, base, extension);
  TempNames names(directory, base, extension);
  for (int counter = 0; counter < kTempCounterLimit; ++counter) {
    std::string candidate = names.Candidate(counter);
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) == 0) continue;
    if (errno != ENOENT) return kErrOpenOther;
    path = std::move(candidate);
    return kOk;
  }
  return kErrOpenOther;
}

Result OpenTempFileStream(Stream** out, uint16_t flags, bool keep, std::string* pathOut) {
  if (!out) return kErrOpenOther;
  *out = nullptr;
  const char* temp = GetTempPath();
  // Scratch that nobody names needs no name: none to search for past the temp files
  // already there, and none left behind by a run that is killed.
  if (!keep && !pathOut && OpenUnnamedStream(out, temp ? temp : "", flags) == kOk) return kOk;
  std::string name;
  Stream* stream = nullptr;
  if (Result created = CreateUniqueFile(temp ? temp : "", flags, &stream, name); created != kOk) {
    return created;
  }
  if (!keep) {
    auto* copy = static_cast<char*>(MemAlloc(name.size() + 1));
    if (!copy) {
      (void)stream->close(stream);
      ::unlink(name.c_str());
      return kErrNoMemory;
    }
    std::memcpy(copy, name.c_str(), name.size() + 1);
    stream->deletePath = copy;
  }
  if (pathOut) *pathOut = name;
  *out = stream;
  return kOk;
}

int OpenUnnamedFile(const std::string& directory) {
#ifdef O_TMPFILE
  return ::open(WithSeparator(directory).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  (void)directory;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

Result IsDirectoryWritable(const char* directory, int* writable) {
  if (writable) *writable = 0;
  // A file without a name answers at once; the unique-name search steps over every
  // temp file left in the directory. Any refusal goes the named way, which gives the
  // error.
  if (const int fd = OpenUnnamedFile(directory ? directory : ""); fd >= 0) {
    ::close(fd);
    if (writable) *writable = 1;
    return kOk;
  }
  std::string name;
  Stream* stream = nullptr;
  Result created = CreateUniqueFile(directory ? directory : "", kNewReadWrite, &stream, name);
  if (created != kOk) return created;
  Result closed = stream->close(stream);
  ::unlink(name.c_str());
  if (closed != kOk) return closed;
  if (writable) *writable = 1;
  return kOk;
}

void* AllocLargestBlock(size_t* size) {
  size_t n = *size;
  while (n > 0) {
    if (void* block = MemAlloc(n)) {
      *size = n;
      return block;
    }
    if (n < kSmallestBlock) break;
    n /= 2;
  }
  *size = 0;
  return nullptr;
}

Result CopyFileByName(const char* destination, const char* source) {
  if (!destination || !source) return kErrOpenOther;
  Stream* input = nullptr;
  if (Result opened = OpenStream(&input, source, 0); opened != kOk) return opened;
  (void)SetStreamBufferSize(input, 0);

  size_t chunkSize = kCopyBufferSize;
  void* chunk = AllocLargestBlock(&chunkSize);
  if (!chunk) {
    (void)input->close(input);
    return kErrNoMemoryBlock;
  }

  // The copy goes to a temp file beside the destination, so a failed copy never
  // leaves a half-written destination.
  std::string tempName;
  Stream* output = nullptr;
  Result result =
      CreateUniqueFile(SplitPathDirectory(destination), kNewReadWrite, &output, tempName);
  if (result == kOk) {
    (void)SetStreamBufferSize(output, 0);
    for (;;) {
      size_t got = input->read(input, chunk, chunkSize);
      if ((result = WriteAll(output, chunk, got)) != kOk) break;
      if (got < chunkSize) {
        if (!IsEndOfData(input->error)) result = input->error;
        break;
      }
    }
    Result closed = output->close(output);
    if (result == kOk) result = closed;
    if (result == kOk) result = ReplaceWithTempFile(tempName.c_str(), destination);
    if (result != kOk) ::unlink(tempName.c_str());
  }
  (void)MemFree(chunk);
  Result closedInput = input->close(input);
  return result != kOk ? result : closedInput;
}

Result AppendFileToStream(Stream* destination, const char* path) {
  if (!destination) return kErrOpenOther;
  Stream* source = nullptr;
  if (Result opened = OpenStream(&source, path, kStreamSearchPath); opened != kOk) {
    return opened;
  }
  size_t chunkSize = source->bufferSize ? source->bufferSize : kStreamDefaultBufferSize;
  auto* chunk = static_cast<uint8_t*>(MemAlloc(chunkSize));
  if (!chunk) {
    (void)source->close(source);
    return kErrOpenOther;
  }
  // The last byte of each chunk waits until the next chunk shows it was not the file's
  // last: only a final 0x1A is an end-of-file marker, one inside binary data is kept.
  bool pending = false;
  uint8_t pendingByte = 0;
  Result result = kOk;
  for (;;) {
    size_t got = source->read(source, chunk, chunkSize);
    if (got > 0) {
      if (pending && (result = WriteAll(destination, &pendingByte, 1)) != kOk) break;
      if ((result = WriteAll(destination, chunk, got - 1)) != kOk) break;
      pending = true;
      pendingByte = chunk[got - 1];
    }
    if (got < chunkSize) {
      if (!IsEndOfData(source->error)) result = source->error;
      break;
    }
  }
  if (result == kOk && pending && pendingByte != kEndOfFileMarker) {
    result = WriteAll(destination, &pendingByte, 1);
  }
  (void)MemFree(chunk);
  Result closed = source->close(source);
  return result != kOk ? result : closed;
}

std::string NumberedFileSeries(std::string_view path) {
  const NumberedName parts = SplitNumberedName(path);
  std::string key(parts.head);
  key += '\0';
  key += parts.tail;
  return key;
}

Result ReplaceWithTempFile(const char* tempPath, const char* path) {
  Result result = PrepareTempFileToReplace(tempPath, path);
  if (result == kOk && ::rename(tempPath, path) != 0) result = OpenErrorFromErrno(errno);
  return result;
}

Result PrepareTempFileToReplace(const char* tempPath, const char* path) {
  const int fd = ::open(tempPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenErrorFromErrno(errno);
  // The file replaced keeps its mode, and its group where this user may give it; a link
  // on the name is replaced, never followed.
  struct stat replaced {};
  if (::lstat(path, &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    (void)::fchmod(fd, replaced.st_mode & 07777);
  }
  // The bytes reach the disk before the name points at them.
  const Result result = ::fsync(fd) == 0 ? kOk : kErrWrite;
  ::close(fd);
  return result;
}

std::string& NextNumberedFileName(std::string& path) {
  const NumberedName parts = SplitNumberedName(path);
  path = std::string(parts.head) + NextNumber(parts.digits) + std::string(parts.tail);
  return path;
}

bool IsLaterNumberedFileName(std::string_view first, std::string_view later) {
  const NumberedName from = SplitNumberedName(first);
  const NumberedName to = SplitNumberedName(later);
  if (from.head != to.head || from.tail != to.tail || to.digits.empty()) return false;
  // The names count up from the first one's number (1 without one), keep its width and
  // grow by a digit only when every digit was 9.
  const std::string_view value = WithoutLeadingZeros(to.digits);
  const size_t width = std::max(from.digits.size(), value.size());
  if (to.digits.size() != width) return false;
  const std::string_view start = from.digits.empty() ? "1" : WithoutLeadingZeros(from.digits);
  if (value.size() != start.size()) return value.size() > start.size();
  return value > start;
}

namespace {

// Numbers written without leading zeros, in numeric order.
bool NumberBelow(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The key of a name's run: its series and its width, 0 for a number without leading zeros.
std::string RunKey(const NumberedName& parts) {
  const size_t width =
      WithoutLeadingZeros(parts.digits).size() == parts.digits.size() ? 0 : parts.digits.size();
  std::string key(parts.head);
  key += '\0';
  key += parts.tail;
  key += '\0';
  key += std::to_string(width);
  return key;
}

}  // namespace

LaterNumberedNames::LaterNumberedNames(std::vector<std::string> names) : names_(std::move(names)) {
  for (size_t k = 0; k < names_.size(); ++k) {
    const NumberedName parts = SplitNumberedName(names_[k]);
    if (parts.digits.empty()) continue;
    runs_.emplace_back(RunKey(parts), Run{});
    runs_.back().second.byNumber.emplace_back(WithoutLeadingZeros(parts.digits), k);
  }
  std::stable_sort(runs_.begin(), runs_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // One run per key.
  std::vector<std::pair<std::string, Run>> merged;
  for (auto& [key, run] : runs_) {
    if (merged.empty() || merged.back().first != key) merged.emplace_back(std::move(key), Run{});
    merged.back().second.byNumber.push_back(run.byNumber.front());
  }
  runs_ = std::move(merged);
  for (auto& [key, run] : runs_) {
    std::sort(run.byNumber.begin(), run.byNumber.end(), [](const auto& a, const auto& b) {
      return NumberBelow(a.first, b.first) || (a.first == b.first && a.second < b.second);
    });
    run.leastIndexFrom.resize(run.byNumber.size());
    size_t least = SIZE_MAX;
    for (size_t k = run.byNumber.size(); k-- > 0;) {
      least = std::min(least, run.byNumber[k].second);
      run.leastIndexFrom[k] = least;
    }
  }
}

const LaterNumberedNames::Run* LaterNumberedNames::FindRun(const std::string& key) const {
  auto at = std::lower_bound(runs_.begin(), runs_.end(), key,
                             [](const auto& run, const std::string& k) { return run.first < k; });
  return at != runs_.end() && at->first == key ? &at->second : nullptr;
}

std::ptrdiff_t LaterNumberedNames::FirstLater(std::string_view first) const {
  const NumberedName from = SplitNumberedName(first);
  const size_t width = from.digits.size();
  const std::string_view start = from.digits.empty() ? "1" : WithoutLeadingZeros(from.digits);
  std::string series(from.head);
  series += '\0';
  series += from.tail;
  series += '\0';
  size_t least = SIZE_MAX;
  // A later name keeps the first one's width, or is wider without leading zeros.
  auto search = [&](const std::string& key, bool unpadded) {
    const Run* run = FindRun(key);
    if (!run) return;
    auto at = std::partition_point(run->byNumber.begin(), run->byNumber.end(), [&](const auto& entry) {
      const bool wideEnough = !unpadded || entry.first.size() >= width;
      return !(wideEnough && NumberBelow(start, entry.first));
    });
    if (at != run->byNumber.end()) {
      least = std::min(least, run->leastIndexFrom[static_cast<size_t>(at - run->byNumber.begin())]);
    }
  };
  search(series + "0", true);
  if (width > 0) search(series + std::to_string(width), false);
  return least == SIZE_MAX ? -1 : static_cast<std::ptrdiff_t>(least);
}

}  // namespace krpls::core
