/*
 * Serves bytes from a file or a growing memory block through one Stream record, whose function
 * pointers are installed when it is opened and also tell the two kinds apart. A file stream keeps
 * one buffered window of the file, and tracks its logical position apart from the descriptor's, so
 * the system is called when the window cannot answer. A modified window has to be flushed before
 * it is replaced, and a failed write stays recorded until close. Opening can fall back to a match
 * without case and then to the search path, with directory listings and search results cached for
 * the process behind mutexes.
 */
#include "core/stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "core/memory.h"
#include "core/strings.h"

namespace krpls::core {
namespace {

// A first write of 600 bytes outgrows this block and doubles it to 1024; see GrowMemoryBlock.
constexpr uint32_t kMemoryBlockInitial = 512;

// The process-wide search path, owned here.
std::optional<std::string>& SearchPathStore() {
  // An unset optional differs from an empty path: unset makes GetSearchPathOrEnv fall back to
  // PATH.
  static std::optional<std::string> store;
  return store;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The part after the last separator of either kind: "fonts/a.ttf" gives "a.ttf", a path ending in
// a separator gives an empty name. The result is a view into the argument and must not outlive it.
std::string_view FinalName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// ---- descriptor helpers -------------------------------------------------------------

// Opens a file, refusing directories (they cannot be read as streams). With O_NONBLOCK
// the open cannot wait on a FIFO or device, and only a regular file is kept, checked on
// the descriptor itself so nothing can be swapped in between; the descriptor then blocks
// as usual.
int OpenFile(const std::string& path, int oflags, int& err) {
  // The mode matters when oflags creates the file, and the umask reduces it. O_CLOEXEC keeps the
  // descriptor from leaking into programs this process starts.
  int fd = ::open(path.c_str(), oflags | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  const bool regularOnly = (oflags & O_NONBLOCK) != 0;
  struct stat info {};
  const bool statted = ::fstat(fd, &info) == 0;
  // A failed fstat is tolerated for an ordinary open but refused for a regular-only one, where the
  // file's kind has to be proven.
  if ((statted && S_ISDIR(info.st_mode)) || (regularOnly && (!statted || !S_ISREG(info.st_mode)))) {
    ::close(fd);
    err = statted && S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  if (regularOnly) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Directory listings for matches without case, kept while the directory is unchanged:
// a search along the search path then reads each directory once, however many names
// (fonts, resources) it looks for, and a name not found costs a stat per directory. A
// directory reached by two names (/bin and /usr/bin) is one listing. The names are kept
// as they are, one after another, and compared without case when asked for: a search
// asks a directory for a few names, and a listing of thousands is then no thousands of
// allocations.
struct DirectoryListing {
  timespec modified{};
  timespec changed{};
  std::string names;  // each entry's name followed by a NUL, in directory order
};

struct DirectoryKey {
  dev_t device;
  ino_t inode;
  bool operator==(const DirectoryKey&) const = default;
};

struct DirectoryKeyHash {
  size_t operator()(const DirectoryKey& key) const {
    // The inode is multiplied before the XOR so that small numbers do not collide in pairs: with a
    // plain XOR, device 1 inode 2 and device 2 inode 1 would hash alike.
    return std::hash<uint64_t>()(static_cast<uint64_t>(key.inode) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<uint64_t>(key.device));
  }
};

// Adding, removing or renaming an entry updates both times of the directory. The change time is
// compared too because a program can set the modification time back, but not that one.
bool SameStamp(const DirectoryListing& listing, const struct stat& info) {
  return listing.modified.tv_sec == info.st_mtim.tv_sec &&
         listing.modified.tv_nsec == info.st_mtim.tv_nsec &&
         listing.changed.tv_sec == info.st_ctim.tv_sec && listing.changed.tv_nsec == info.st_ctim.tv_nsec;
}

// The entries of `directory` whose names equal `name` without case (the exact one
// included), in directory order; empty when there are none or it cannot be read.
std::vector<std::string> EntriesNoCase(const std::string& directory, std::string_view name) {
  static std::mutex lock;
  static std::unordered_map<DirectoryKey, DirectoryListing, DirectoryKeyHash> listings;
  // A bare file name has no directory part, which stands for the current directory.
  const std::string where = directory.empty() ? "." : directory;
  struct stat info {};
  if (::stat(where.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  const DirectoryKey key{info.st_dev, info.st_ino};
  std::lock_guard<std::mutex> guard(lock);
  auto found = listings.find(key);
  if (found == listings.end() || !SameStamp(found->second, info)) {
    DIR* dir = ::opendir(where.c_str());
    if (!dir) {
      // A directory that can no longer be read loses its old listing, so stale names are not
      // served later.
      if (found != listings.end()) listings.erase(found);
      return {};
    }
    DirectoryListing listing;
    // The stamps come from the stat made before the listing was read. An entry added in between
    // then makes a later stat differ and the directory is read again; stamps taken after the
    // reading would hide that change.
    listing.modified = info.st_mtim;
    listing.changed = info.st_ctim;
    while (const dirent* entry = ::readdir(dir)) {
      listing.names.append(entry->d_name);
      listing.names.push_back('\0');
    }
    ::closedir(dir);
    found = listings.insert_or_assign(key, std::move(listing)).first;
  }
  // Matches are copied out because the listing can be replaced by another thread as soon as the
  // lock is released.
  std::vector<std::string> matches;
  const std::string_view names = found->second.names;
  // Every name was stored with its NUL, so find succeeds on each pass. For "a", "bc" the text is 5
  // bytes: entries start at 0 and 2, and the next start, 5, ends the loop.
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    const std::string_view entry = names.substr(at, end - at);
    if (SameNoCase(entry, name)) matches.emplace_back(entry);
    at = end + 1;
  }
  return matches;
}

// A name that does not exist as written may exist in its directory with another case.
int OpenFileNoCase(const std::string& path, int oflags, int& err) {
  // The directory part keeps its trailing separator, so an entry name can be appended directly:
  // "fonts/A.TTF" splits into "fonts/" and "A.TTF".
  std::string directory = std::string(path.substr(0, path.size() - FinalName(path).size()));
  std::string name(FinalName(path));
  if (name.empty()) return -1;
  for (const std::string& entry : EntriesNoCase(directory, name)) {
    // OpenSearched has just tried the exact spelling and got ENOENT, so it is not tried again.
    if (entry == name) continue;
    int entryErr = 0;
    int fd = OpenFile(directory + entry, oflags, entryErr);
    if (fd >= 0) return fd;
    // The error of the last candidate that failed is reported. With no candidate, err keeps the
    // ENOENT the caller came with.
    err = entryErr;
  }
  return -1;
}

}  // namespace

// Rewrites path only when the name as written does not exist and a variant in another case does;
// the first match in directory order wins. On false, path is untouched.
bool FindFileNoCase(std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  const std::string directory = path.substr(0, path.size() - FinalName(path).size());
  const std::string name(FinalName(path));
  if (name.empty()) return false;
  const std::vector<std::string> entries = EntriesNoCase(directory, name);
  if (entries.empty()) return false;
  path = directory + entries.front();
  return true;
}

namespace {

int OpenSearched(const std::string& path, int oflags, int& err) {
  int fd = OpenFile(path, oflags, err);
  // Only a missing name leads to the search without case. A file that exists but cannot be opened,
  // for instance for lack of permission, keeps its own error.
  if (fd < 0 && err == ENOENT) fd = OpenFileNoCase(path, oflags, err);
  return fd;
}

// Where each name was found along the search path, or empty where it was not: a
// missing font or resource is searched for once per run, not once per use. Setting
// the search path again forgets them.
struct SearchMemo {
  // Guards the map alone; OpenAlongSearchPath does not hold it while it opens files.
  std::mutex lock;
  std::unordered_map<std::string, std::string> found;
};

SearchMemo& SearchMemoStore() {
  static SearchMemo memo;
  return memo;
}

int OpenAlongSearchPath(const char* path, int oflags) {
  const char* list = GetSearchPathOrEnv();
  if (!list) return -1;
  // The key joins the search list and the bare name with a NUL, which neither C string can
  // contain, so two different pairs cannot form the same key. Including the list means a changed
  // PATH does not hit results of the old one.
  std::string key(list);
  key += '\0';
  key += FinalName(path);
  SearchMemo& memo = SearchMemoStore();
  std::optional<std::string> known;
  {
    std::lock_guard<std::mutex> guard(memo.lock);
    if (auto at = memo.found.find(key); at != memo.found.end()) known = at->second;
  }
  int err = 0;
  // An empty entry records a name that was not found, and answers without touching the disk.
  if (known && known->empty()) return -1;
  if (known) {
    // A remembered file that no longer opens falls through to the full walk, whose result then
    // replaces the entry.
    if (int fd = OpenSearched(*known, oflags, err); fd >= 0) return fd;
  }
  int fd = -1;
  std::string candidate;
  while (fd < 0 && list) {
    // The list advances before the candidate is opened and becomes null after its last entry, so
    // that entry is still tried before the loop ends.
    list = NextSearchCandidate(candidate, list, path);
    fd = OpenSearched(candidate, oflags, err);
  }
  std::lock_guard<std::mutex> guard(memo.lock);
  memo.found[key] = fd >= 0 ? candidate : std::string();
  return fd;
}

// Whole count unless the file ends or fails; -1 when it failed before any byte.
ssize_t ReadFull(int fd, void* destination, size_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  size_t total = 0;
  while (total < count) {
    ssize_t got = ::read(fd, out + total, count - total);
    if (got < 0) {
      // A signal can interrupt the call before any byte was moved, which is no error, so it is
      // repeated.
      if (errno == EINTR) continue;
      return total ? static_cast<ssize_t>(total) : -1;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

// Count written; `failed` tells a failed call from a device that took nothing more.
size_t WriteFull(int fd, const void* source, size_t count, bool& failed) {
  const auto* in = static_cast<const uint8_t*>(source);
  size_t total = 0;
  failed = false;
  while (total < count) {
    ssize_t put = ::write(fd, in + total, count - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    // Without this stop, a device that accepts nothing yet reports no error would keep the loop
    // going forever.
    if (put == 0) break;
    total += static_cast<size_t>(put);
  }
  return total;
}

// After `count` bytes were written up to the descriptor's position: starts the
// write-back of the span written since the last one once it is large enough. A failure
// here changes nothing: the fsync before the file is used reports bytes that did not go.
void WriteBackEarly(Stream* s, size_t count) {
  // The span is worked out backwards from osPosition, so callers update that first and nothing can
  // be done while it is unknown. At osPosition 3000 with 1000 bytes written, the span is 2000 to
  // 3000.
  if (!s->writeBackEarly || count == 0 || s->osPosition < 0) return;
  const StreamOffset from = s->osPosition - static_cast<StreamOffset>(count);
  if (s->writeBackLow == s->writeBackHigh) {
    s->writeBackLow = from;
    s->writeBackHigh = s->osPosition;
  } else {
    // Separate writes are merged into one span covering both. Bytes in between that nobody wrote
    // cost nothing, since the call below starts write-back only for dirty pages.
    s->writeBackLow = std::min(s->writeBackLow, from);
    s->writeBackHigh = std::max(s->writeBackHigh, s->osPosition);
  }
  if (s->writeBackHigh - s->writeBackLow < kStreamWriteBackBytes) return;
  (void)::sync_file_range(s->handle, s->writeBackLow, s->writeBackHigh - s->writeBackLow,
                          SYNC_FILE_RANGE_WRITE);
  // Equal ends mean an empty span, so collecting starts afresh.
  s->writeBackLow = s->writeBackHigh = 0;
}

// Moves the descriptor to `offset` unless it stands there; an unknown position is -1.
bool SeekDescriptor(Stream* s, StreamOffset offset) {
  if (s->osPosition == offset) return true;
  if (::lseek(s->handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
    // After a failed move the real position is unknown. Since -1 equals no valid offset, the next
    // call has to seek again instead of trusting an old value.
    s->osPosition = -1;
    return false;
  }
  s->osPosition = offset;
  return true;
}

// The window is half open: windowEnd itself is not readable from the buffer, though FileWrite
// accepts it as the place to extend the window.
bool InWindow(const Stream* s, StreamOffset offset) {
  return s->buffer && offset >= s->windowStart && offset < s->windowEnd;
}

// The flags decide, not the descriptor's mode: creating a file opens it for reading and writing
// even when neither write flag was given.
bool HasWriteAccess(const Stream* s) {
  return (s->flags & (kStreamWrite | kStreamReadModifyWrite)) != 0;
}

// Bytes that can still be addressed from `position`.
size_t RoomBeforeLimit(StreamOffset position, size_t count) {
  // Needs a position from 0 to kStreamMaxOffset, which FileSeek and MemorySeek enforce; at the
  // limit itself the room is 0.
  uint64_t room = static_cast<uint64_t>(kStreamMaxOffset - position);
  return static_cast<size_t>(std::min<uint64_t>(count, room));
}

// ---- file streams --------------------------------------------------------------------

Result EndOfDataError(size_t total) {
  // Reading 16 bytes from a 10-byte file returns 10 with kErrShortRead; the next read returns 0
  // with kErrEndOfFile.
  return total ? kErrShortRead : kErrEndOfFile;
}

// Takes what the window holds, then gets the rest from the file. With a window of 100 to 150 and
// the position at 140, a read of 30 copies 10 bytes from the buffer and fetches 20 from offset
// 150. The return value is the count delivered, and error says why it is short.
size_t FileRead(Stream* s, void* destination, size_t n) {
  auto* out = static_cast<uint8_t*>(destination);
  size_t total = 0;
  if (InWindow(s, s->position)) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, s->windowEnd - s->position));
    std::memcpy(out, s->buffer + (s->position - s->windowStart), k);
    s->position += k;
    s->cursor = s->buffer + (s->position - s->windowStart);
    total = k;
  }
  if (total == n) {
    s->error = kOk;
    return n;
  }
  size_t r = n - total;
  // The refill below overwrites the buffer, so changes in it must reach the file first.
  if (Result flushed = StreamFlush(s); flushed != kOk) {
    s->error = flushed;
    return total;
  }
  // Bytes beyond the 32-bit limit cannot be addressed: that is a read error, not the end.
  size_t allowed = RoomBeforeLimit(s->position, r);
  // A remainder smaller than the buffer refills the window, which serves later small reads as
  // well. A larger one goes straight to the caller's memory and saves a copy.
  if (s->buffer && r < s->bufferSize) {
    if (!SeekDescriptor(s, s->position)) {
      s->error = kErrSeek;
      return total;
    }
    size_t want = RoomBeforeLimit(s->position, s->bufferSize);
    ssize_t got = ReadFull(s->handle, s->buffer, want);
    if (got < 0) {
      // A failed read leaves the descriptor's place uncertain, so the next use has to seek.
      s->osPosition = -1;
      s->error = kErrRead;
      return total;
    }
    // The descriptor has moved to the end of what was read, while the logical position advances
    // only by what the caller takes.
    s->osPosition = s->position + got;
    s->windowStart = s->position;
    s->windowEnd = s->position + got;
    s->dirty = 0;
    size_t k = std::min(r, static_cast<size_t>(got));
    std::memcpy(out + total, s->buffer, k);
    s->position += k;
    s->cursor = s->buffer + k;
    total += k;
    if (k < r) {
      // A refill shorter than asked for means the data ended. A full one that still falls short
      // happens only when the offset limit cut the request, which counts as a read error.
      s->error = static_cast<size_t>(got) < want ? EndOfDataError(total) : kErrRead;
      return total;
    }
    s->error = kOk;
    return n;
  }
  if (!SeekDescriptor(s, s->position)) {
    s->error = kErrSeek;
    return total;
  }
  // The window is left alone: nothing here moves the position below windowStart, so these bytes
  // lie at or beyond windowEnd and the buffered ones stay valid.
  ssize_t got = ReadFull(s->handle, out + total, allowed);
  if (got < 0) {
    s->osPosition = -1;
    s->error = kErrRead;
    return total;
  }
  s->osPosition += got;
  s->position += got;
  total += static_cast<size_t>(got);
  if (static_cast<size_t>(got) < allowed) {
    s->error = EndOfDataError(total);
    return total;
  }
  if (allowed < r) {
    s->error = kErrRead;
    return total;
  }
  s->error = kOk;
  return n;
}

// Returns 0 to 255 for a byte or a negative result code, so callers test the sign.
int FileGetByte(Stream* s) {
  if (InWindow(s, s->position)) {
    uint8_t byte = s->buffer[s->position - s->windowStart];
    s->position++;
    s->cursor = s->buffer + (s->position - s->windowStart);
    s->error = kOk;
    return byte;
  }
  uint8_t byte = 0;
  if (FileRead(s, &byte, 1) == 1) return byte;
  return s->error != kOk ? s->error : kErrEndOfFile;
}

// A failed write is remembered: the file is missing bytes, so later writes and seeks
// refuse and close reports it.
size_t FailWrite(Stream* s, Result code, size_t total) {
  s->error = code;
  s->writeError = code;
  return total;
}

size_t FileWrite(Stream* s, const void* source, size_t n) {
  if (s->writeError != kOk) {
    s->error = s->writeError;
    return 0;
  }
  // This refusal sets error but not writeError: no bytes of the file were lost, so close does not
  // report it.
  if (!HasWriteAccess(s)) {
    s->error = kErrWrite;
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(source);
  size_t allowed = RoomBeforeLimit(s->position, n);
  size_t total = 0;
  // Only a window the position touches may take the bytes; anything else would leave
  // a gap of stale buffer bytes that the flush writes over the file.
  if (s->buffer && s->position >= s->windowStart && s->position <= s->windowEnd &&
      s->position < s->windowStart + s->bufferSize) {
    // The window may grow up to the buffer's size. With a 64-byte buffer, a window of 100 to 120
    // and the position at 110, a write of 70 puts 54 bytes here and stretches the window to 164;
    // the other 16 start a new window there after the flush.
    size_t room = static_cast<size_t>(s->windowStart + s->bufferSize - s->position);
    size_t k = std::min(allowed, room);
    std::memcpy(s->buffer + (s->position - s->windowStart), in, k);
    s->position += k;
    s->cursor = s->buffer + (s->position - s->windowStart);
    if (s->position > s->windowEnd) s->windowEnd = s->position;
    if (k) s->dirty = 1;
    total = k;
  }
  if (total < allowed) {
    size_t r = allowed - total;
    if (Result flushed = StreamFlush(s); flushed != kOk) {
      s->error = flushed;
      return total;
    }
    if (s->buffer && r < s->bufferSize) {
      StreamOffset got = 0;
      // A read-modify-write stream loads the file's bytes around the new ones, so reads that
      // follow find both in the window. A write-only stream starts with its own bytes alone.
      if (s->flags & kStreamReadModifyWrite) {
        if (!SeekDescriptor(s, s->position)) {
          s->error = kErrSeek;
          return total;
        }
        ssize_t read = ReadFull(s->handle, s->buffer, RoomBeforeLimit(s->position, s->bufferSize));
        if (read < 0) {
          s->osPosition = -1;
          s->error = kErrRead;
          return total;
        }
        s->osPosition = s->position + read;
        got = read;
      }
      s->windowStart = s->position;
      // The window covers whichever reaches further. With 10 bytes loaded and 4 written it holds
      // 10; at the end of the file, with none loaded, it holds 4. Counting more would make the
      // flush write leftover buffer contents.
      s->windowEnd = s->position + std::max<StreamOffset>(got, static_cast<StreamOffset>(r));
      // Has to follow the load above, which would otherwise overwrite the new bytes.
      std::memcpy(s->buffer, in + total, r);
      s->cursor = s->buffer + r;
      s->position += r;
      s->dirty = 1;
      total += r;
    } else {
      if (!SeekDescriptor(s, s->position)) {
        s->error = kErrSeek;
        return total;
      }
      bool failed = false;
      size_t put = WriteFull(s->handle, in + total, r, failed);
      s->osPosition += put;
      s->position += put;
      total += put;
      // Comes after osPosition is advanced, because the span is derived from it.
      WriteBackEarly(s, put);
      if (put < r) return FailWrite(s, put == 0 && failed ? kErrWrite : kErrShortWrite, total);
    }
  }
  // The bytes up to the offset limit were accepted, but the file now lacks the rest, so the error
  // sticks.
  if (allowed < n) return FailWrite(s, kErrWrite, total);
  s->error = kOk;
  return n;
}

// The short path stores into the window when there is room for one more byte; FileWrite handles a
// full window, a missing buffer and every refusal.
Result FilePutByte(Stream* s, uint8_t byte) {
  if (s->buffer && s->writeError == kOk && HasWriteAccess(s) && s->position >= s->windowStart &&
      s->position <= s->windowEnd && s->windowEnd < s->windowStart + s->bufferSize &&
      s->position < kStreamMaxOffset) {
    s->buffer[s->position - s->windowStart] = byte;
    if (s->position == s->windowEnd) s->windowEnd++;
    s->position++;
    s->cursor = s->buffer + (s->position - s->windowStart);
    s->dirty = 1;
    s->error = kOk;
    return kOk;
  }
  (void)FileWrite(s, &byte, 1);
  return s->error;
}

Result FailSeek(Stream* s) {
  s->error = kErrSeek;
  return kErrSeek;
}

// The base offset applies to kSeekStart alone: with a base of 512, seeking to 10 from the start
// lands on file offset 522, while the other two origins use plain file offsets.
Result FileSeek(Stream* s, StreamOffset offset, int whence) {
  if (s->writeError != kOk) return s->writeError;
  StreamOffset target = 0;
  switch (whence) {
    case kSeekStart:
      if (__builtin_add_overflow(offset, s->baseOffset, &target)) return FailSeek(s);
      break;
    case kSeekCurrent:
      if (__builtin_add_overflow(offset, s->position, &target)) return FailSeek(s);
      break;
    case kSeekEnd: {
      // The end includes what the window still holds.
      if (Result flushed = StreamFlush(s); flushed != kOk) return s->error = flushed;
      struct stat info {};
      if (::fstat(s->handle, &info) != 0) return FailSeek(s);
      if (__builtin_add_overflow(offset, static_cast<StreamOffset>(info.st_size), &target)) {
        return FailSeek(s);
      }
      break;
    }
    default:
      return FailSeek(s);
  }
  if (target < 0 || target > kStreamMaxOffset) return FailSeek(s);
  if (whence != kSeekEnd) {
    // A target inside the window, or right at its end, costs no system call and keeps unwritten
    // changes in the buffer. Accepting the end lets sequential writes carry on in the same window.
    if (s->buffer && target >= s->windowStart && target <= s->windowEnd) {
      s->position = target;
      s->cursor = s->buffer + (target - s->windowStart);
      s->error = kOk;
      return kOk;
    }
    // Serves a stream without a buffer that already stands at the target; a buffered one with this
    // window start was caught above.
    if (target == s->osPosition && s->windowStart == s->osPosition) {
      s->position = target;
      s->cursor = s->buffer;
      s->error = kOk;
      return kOk;
    }
  }
  if (Result flushed = StreamFlush(s); flushed != kOk) return s->error = flushed;
  if (::lseek(s->handle, static_cast<off_t>(target), SEEK_SET) < 0) {
    s->osPosition = -1;
    return FailSeek(s);
  }
  // An empty window starts at the target, so the next read or write fills it from there. Without a
  // buffer, an end of -1 marks that there is no window.
  s->osPosition = s->position = s->windowStart = target;
  s->windowEnd = s->buffer ? target : -1;
  s->cursor = s->buffer;
  s->error = kOk;
  return kOk;
}

// Reports the first failure among flush, remembered write error and close, yet carries out the
// remaining steps whatever happened. The delete path is used before the record that owns it is
// freed, and the stream pointer is invalid afterwards.
Result FileClose(Stream* s) {
  Result result = kOk;
  // A temp file is deleted anyway, so its window need not reach the disk.
  if (s->dirty && !s->deletePath) result = StreamFlush(s);
  if (result == kOk) result = s->writeError;
  if (s->handle >= 0 && ::close(s->handle) != 0 && result == kOk) result = kErrClose;
  if (s->deletePath && *s->deletePath) ::unlink(s->deletePath);
  FreeStreamRecord(s);
  return result;
}

// ---- memory streams ------------------------------------------------------------------

size_t MemoryRead(Stream* s, void* destination, size_t n) {
  if (!s->block) {
    s->error = kErrMemoryStream;
    return 0;
  }
  // In a memory stream osPosition holds the length of the data, not a descriptor position. A
  // position beyond that length has nothing available.
  StreamOffset available = s->position < s->osPosition ? s->osPosition - s->position : 0;
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, available));
  if (k) std::memcpy(destination, s->block + s->position, k);
  s->position += k;
  // Reports a short read even when no byte was left, unlike a file stream; StreamReadLine turns
  // that into kErrEndOfFile.
  s->error = k < n ? kErrShortRead : kOk;
  return k;
}

// The block grows, never shrinks; growing by doubling keeps byte-wise writers linear.
bool GrowMemoryBlock(Stream* s, StreamOffset end) {
  size_t needed = static_cast<size_t>(end);
  if (needed <= s->blockCapacity) return true;
  // From a capacity of 512, a need of 600 gives 1024, while a need of 5000 gives exactly 5000.
  size_t capacity = std::max(needed, s->blockCapacity * 2);
  // Doubling may pass the allocation limit although the data itself still fits, so the capacity is
  // then held at the limit.
  if (capacity > kMemAllocMax && needed <= kMemAllocMax) capacity = kMemAllocMax;
  void* grown = MemReallocKeep(s->block, capacity);
  if (!grown) return false;
  s->block = static_cast<uint8_t*>(grown);
  s->blockCapacity = capacity;
  return true;
}

size_t MemoryWrite(Stream* s, const void* source, size_t n) {
  if (!s->block) {
    s->error = kErrMemoryStream;
    return 0;
  }
  if (n == 0) {
    s->error = kOk;
    return 0;
  }
  StreamOffset end = 0;
  // Compared by subtraction before the sum is formed, so the addition below cannot overflow.
  bool fits = n <= static_cast<uint64_t>(kStreamMaxOffset - s->position);
  if (fits) end = s->position + static_cast<StreamOffset>(n);
  if (!fits || !GrowMemoryBlock(s, end)) {
    // The block is given up: every later read or write reports the loss.
    (void)MemFree(s->block);
    s->block = nullptr;
    s->blockCapacity = 0;
    s->error = kErrMemoryStream;
    return 0;
  }
  // Overwriting bytes in the middle leaves the length as it is; only a write past the end extends
  // it.
  if (end > s->osPosition) s->osPosition = end;
  std::memcpy(s->block + s->position, source, n);
  s->position = end;
  s->error = kOk;
  return n;
}

int MemoryGetByte(Stream* s) {
  uint8_t byte = 0;
  if (MemoryRead(s, &byte, 1) == 1) return byte;
  return s->error;
}

Result MemoryPutByte(Stream* s, uint8_t byte) {
  (void)MemoryWrite(s, &byte, 1);
  return s->error;
}

// Seeking past the end is allowed up to the offset limit and allocates nothing: the block grows at
// the next write. The base offset plays no part here.
Result MemorySeek(Stream* s, StreamOffset offset, int whence) {
  StreamOffset origin = 0;
  if (whence == kSeekCurrent)
    origin = s->position;
  else if (whence == kSeekEnd)
    origin = s->osPosition;
  else if (whence != kSeekStart)
    return FailSeek(s);
  StreamOffset target = 0;
  if (__builtin_add_overflow(origin, offset, &target) || target < 0 || target > kStreamMaxOffset) {
    return FailSeek(s);
  }
  s->position = target;
  s->error = kOk;
  return kOk;
}

Result MemoryClose(Stream* s) {
  // The block is freed with the record, so its bytes have to be read out before closing.
  FreeStreamRecord(s);
  return kOk;
}

// ---- opening -------------------------------------------------------------------------

void InstallFileOperations(Stream* s) {
  // The read pointer doubles as the mark of a file stream: StreamFlush, SetStreamBufferSize and
  // others compare it with FileRead and leave other streams alone.
  s->read = FileRead;
  s->getByte = FileGetByte;
  s->write = FileWrite;
  s->putByte = FilePutByte;
  s->seek = FileSeek;
  s->close = FileClose;
}

// Takes over the descriptor: buffer, window and operations of a new file stream.
Result FinishFileStream(Stream* s, int fd) {
  s->handle = fd;
  s->osPosition = 0;
  if (s->flags & kStreamAppend) {
    // Append only chooses the starting position. The descriptor is not opened with O_APPEND, so a
    // later seek can go back and overwrite earlier bytes.
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || end > kStreamMaxOffset) return kErrSeek;
    s->osPosition = end;
  }
  s->position = s->windowStart = s->osPosition;
  // Failing to get a buffer does not fail the open: the stream then works unbuffered, each read
  // and write going to the descriptor.
  s->buffer = static_cast<uint8_t*>(MemAlloc(kStreamDefaultBufferSize));
  if (s->buffer) {
    s->bufferSize = kStreamDefaultBufferSize;
    s->windowEnd = s->windowStart;
  } else {
    s->bufferSize = 0;
    s->windowEnd = -1;
  }
  s->cursor = s->buffer;
  s->dirty = 0;
  s->baseOffset = 0;
  InstallFileOperations(s);
  s->error = kOk;
  return kOk;
}

// The stream on a descriptor just opened (err: the open's errno when fd < 0); the record
// is freed and the descriptor closed on failure.
Result FinishOpen(Stream* s, int fd, int err, Stream** out) {
  if (fd < 0) {
    FreeStreamRecord(s);
    return OpenErrorFromErrno(err);
  }
  if (Result finished = FinishFileStream(s, fd); finished != kOk) {
    ::close(fd);
    FreeStreamRecord(s);
    return finished;
  }
  *out = s;
  return kOk;
}

uint16_t NormalizeFlags(uint16_t flags) {
  // These two flags steer the opening alone and are not kept in the record; OpenFileStream reads
  // them from the caller's original flags.
  flags &= static_cast<uint16_t>(~(kStreamSearchPath | kStreamNoCase));
  // Append writes, so it opens for writing too.
  if ((flags & kStreamAppend) && !(flags & (kStreamWrite | kStreamReadModifyWrite))) {
    flags |= kStreamWrite;
  }
  return flags;
}

Result OpenFileStream(Stream** out, const char* path, uint16_t flags, bool exclusive) {
  *out = nullptr;
  if (!path) return kErrOpenOther;
  uint16_t normalized = NormalizeFlags(flags);
  Stream* s = AllocStreamRecord(normalized);
  if (!s) return kErrNoMemory;
  std::string name(path);
  int err = 0;
  int fd = -1;
  if (exclusive) {
    // A name already taken fails with EEXIST, which becomes kErrOpenOther. CreateTempBeside relies
    // on that code to try another name.
    fd = OpenFile(name, O_RDWR | O_CREAT | O_EXCL, err);
  } else if (normalized & kStreamCreate) {
    fd = OpenFile(name, O_RDWR | O_CREAT | O_TRUNC, err);
  } else {
    int oflags = HasWriteAccess(s) ? O_RDWR : O_RDONLY;
    // O_NONBLOCK is what makes OpenFile insist on a regular file; it is cleared again once the
    // check has passed.
    if (flags & kStreamRegularOnly) oflags |= O_NONBLOCK;
    bool search = (flags & kStreamSearchPath) != 0;
    bool noCase = search || (flags & kStreamNoCase) != 0;
    fd = noCase ? OpenSearched(name, oflags, err) : OpenFile(name, oflags, err);
    if (fd < 0 && search) {
      // The error of the name as given is the one to report.
      int namedErr = err;
      fd = OpenAlongSearchPath(path, oflags);
      err = namedErr;
    }
    // An append stream creates the file when no existing one could be opened. O_TRUNC is left out
    // so that existing contents survive.
    if (fd < 0 && (normalized & kStreamAppend)) fd = OpenFile(name, O_RDWR | O_CREAT, err);
  }
  return FinishOpen(s, fd, err, out);
}

}  // namespace

Result OpenErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EBUSY:
      return kErrSharing;
    default:
      // Also covers the EISDIR and EINVAL that OpenFile sets itself for directories and files of
      // another kind.
      return kErrOpenOther;
  }
}

Stream* AllocStreamRecord(uint16_t flags) {
  void* block = MemAlloc(sizeof(Stream));
  if (!block) return nullptr;
  auto* s = new (block) Stream{};
  // Zero is a valid descriptor, so a record without a file needs -1 to keep FileClose from closing
  // one it does not own.
  s->handle = -1;
  s->flags = flags;
  return s;
}

// Neither flushes nor closes the descriptor; the caller does that first. No destructor runs
// either, so Stream's members must not need one.
void FreeStreamRecord(Stream* stream) {
  if (!stream) return;
  if (stream->buffer) (void)MemFree(stream->buffer);
  if (stream->deletePath) (void)MemFree(stream->deletePath);
  if (stream->block) (void)MemFree(stream->block);
  (void)MemFree(stream);
}

Result OpenStream(Stream** out, const char* path, uint16_t flags) {
  if (!out) return kErrOpenOther;
  *out = nullptr;
  // A memory stream ignores path, which may be null in that case.
  if (!(flags & kStreamMemory)) return OpenFileStream(out, path, flags, false);
  Stream* s = AllocStreamRecord(flags);
  if (!s) return kErrNoMemory;
  s->block = static_cast<uint8_t*>(MemAlloc(kMemoryBlockInitial));
  if (!s->block) {
    FreeStreamRecord(s);
    return kErrMemoryStream;
  }
  s->blockCapacity = kMemoryBlockInitial;
  s->read = MemoryRead;
  s->getByte = MemoryGetByte;
  s->write = MemoryWrite;
  s->putByte = MemoryPutByte;
  s->seek = MemorySeek;
  s->close = MemoryClose;
  *out = s;
  return kOk;
}

Result OpenStreamExclusive(Stream** out, const char* path, uint16_t flags) {
  if (!out) return kErrOpenOther;
  return OpenFileStream(out, path, static_cast<uint16_t>(flags & ~kStreamMemory), true);
}

Result OpenUnnamedStream(Stream** out, const std::string& directory, uint16_t flags) {
  if (!out) return kErrOpenOther;
  *out = nullptr;
  Stream* s = AllocStreamRecord(NormalizeFlags(static_cast<uint16_t>(flags & ~kStreamMemory)));
  if (!s) return kErrNoMemory;
  // An empty delete path: the file goes at close like a temp file, with nothing to unlink.
  s->deletePath = static_cast<char*>(MemAlloc(1));
  if (!s->deletePath) {
    FreeStreamRecord(s);
    return kErrNoMemory;
  }
  *s->deletePath = '\0';
  const int fd = OpenUnnamedFile(directory);
  // errno is read right after the open; a call placed in between could change it.
  return FinishOpen(s, fd, errno, out);
}

void SetSearchPath(const char* executablePath) {
  auto& store = SearchPathStore();
  store.reset();
  {
    SearchMemo& memo = SearchMemoStore();
    std::lock_guard<std::mutex> guard(memo.lock);
    // The results are forgotten even when the new path equals the old one, so setting it again
    // makes missing names be searched for afresh.
    memo.found.clear();
  }
  if (!executablePath) return;
  // The program's own directory comes first and so wins over the entries of PATH.
  std::string value = SplitPathDirectory(executablePath);
  if (const char* env = std::getenv("PATH")) {
    value += ':';
    value += env;
  }
  store = std::move(value);
}

const char* GetSearchPath() {
  const auto& store = SearchPathStore();
  // The pointer stays valid until the next SetSearchPath, which replaces the string.
  return store ? store->c_str() : nullptr;
}

const char* GetSearchPathOrEnv() {
  if (const char* path = GetSearchPath()) return path;
  return std::getenv("PATH");
}

// Builds one candidate and returns the rest of the list, or null after the last entry. For
// "/usr/bin:/bin" and "x/a.ttf" it gives "/usr/bin/a.ttf" and returns "/bin"; the directory in the
// name is dropped.
const char* NextSearchCandidate(std::string& out, const char* list, const char* name) {
  const char* end = std::strchr(list, ':');
  size_t length = end ? static_cast<size_t>(end - list) : std::strlen(list);
  out.assign(list, length);
  // An empty entry stands for the current directory, as in PATH.
  if (!out.empty() && !IsSeparator(out.back())) out += '/';
  out += FinalName(name ? name : "");
  return end ? end + 1 : nullptr;
}

Result StreamReadLine(Stream* stream, std::string& line, size_t size) {
  line.clear();
  size_t limit = size ? size - 1 : 0;
  auto next = [stream]() -> int {
    // Reads straight from the window to avoid an indirect call per byte. Position and cursor must
    // advance together, since the file operations rely on both.
    if (stream->buffer && stream->position >= stream->windowStart &&
        stream->position < stream->windowEnd) {
      stream->position++;
      return *stream->cursor++;
    }
    int c = stream->getByte(stream);
    // A one-byte read that found nothing is the end of the data, whatever the kind.
    return c == kErrShortRead ? kErrEndOfFile : c;
  };
  for (;;) {
    int c = next();
    // A last line without terminator comes back with the error and its text: for the data "ab" the
    // result is kErrEndOfFile and line holds "ab", so callers should look at line before stopping.
    if (c < 0) return c;
    if (c == '\n') return kOk;
    if (c == '\r') {
      int after = next();
      // A CR may be followed by LF, which belongs to the same line end. Any other byte opens the
      // next line and is put back: "a\rb" yields "a", then "b". A CR at the end of the data still
      // ends its line normally.
      if (after >= 0 && after != '\n') return StreamUngetByte(stream);
      return kOk;
    }
    // Tested after the terminators, so with size 4 the input "abc\n" is taken whole, including its
    // line end.
    if (line.size() >= limit) return kOk;
    line.push_back(static_cast<char>(c));
  }
}

Result StreamWriteString(Stream* stream, const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  (void)stream->write(stream, text ? text : "", length);
  return stream->error;
}

Result StreamUngetByte(Stream* stream) {
  // Works for both kinds of stream; within the window it is a mere cursor move. At position 0 it
  // fails with kErrSeek.
  return stream->seek(stream, -1, kSeekCurrent);
}

void StartEarlyWriteBack(Stream* stream) {
  if (!stream || stream->read != FileRead || stream->handle < 0) return;
  stream->writeBackEarly = true;
  stream->writeBackLow = stream->writeBackHigh = 0;
}

// Writes the whole window back, including bytes that were only read into it, and leaves it
// readable. The logical position does not change. The bytes are handed to the system, not forced
// to the disk, which is why WriteEntries calls fsync afterwards.
Result StreamFlush(Stream* stream) {
  if (!stream || stream->read != FileRead) return kOk;
  if (!HasWriteAccess(stream) || !stream->dirty) return kOk;
  if (!SeekDescriptor(stream, stream->windowStart)) return FailSeek(stream);
  size_t length = static_cast<size_t>(stream->windowEnd - stream->windowStart);
  bool failed = false;
  size_t put = WriteFull(stream->handle, stream->buffer, length, failed);
  stream->osPosition = stream->windowStart + static_cast<StreamOffset>(put);
  // Cleared even after a short write, so the flush is not repeated; writeError carries the failure
  // on to close.
  stream->dirty = 0;
  WriteBackEarly(stream, put);
  if (put < length) {
    FailWrite(stream, kErrShortWrite, 0);
    return kErrShortWrite;
  }
  return kOk;
}

bool CanReadStreamAt(const Stream* stream) {
  // Requiring a read-only stream guarantees that no unwritten window bytes exist, so the file
  // itself holds the current data.
  return stream && stream->read == FileRead && !HasWriteAccess(stream) && stream->handle >= 0;
}

Result ReadStreamAt(const Stream* stream, StreamOffset position, void* destination, size_t count) {
  if (!CanReadStreamAt(stream) || position < 0 ||
      static_cast<uint64_t>(position) + count > static_cast<uint64_t>(kStreamMaxOffset) + 1) {
    return kErrRead;
  }
  auto* out = static_cast<uint8_t*>(destination);
  size_t total = 0;
  while (total < count) {
    // pread leaves the descriptor's position alone, so osPosition stays true, and calls from
    // several threads do not disturb each other.
    const ssize_t got = ::pread(stream->handle, out + total, count - total,
                                static_cast<off_t>(position) + static_cast<off_t>(total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return kErrRead;
    }
    if (got == 0) return kErrEndOfFile;
    total += static_cast<size_t>(got);
  }
  return kOk;
}

Result SetStreamBufferSize(Stream* stream, size_t size) {
  if (!stream || stream->read != FileRead) return kOk;
  // The buffer is about to be freed, so its changes go to the file first; on failure the old
  // buffer stays.
  if (Result flushed = StreamFlush(stream); flushed != kOk) return flushed;
  if (size > UINT32_MAX) return kErrNoMemoryBlock;
  uint32_t oldSize = stream->bufferSize;
  if (stream->buffer) (void)MemFree(stream->buffer);
  stream->buffer = nullptr;
  stream->dirty = 0;
  Result result = kOk;
  if (size) {
    stream->buffer = static_cast<uint8_t*>(MemAlloc(size));
    if (!stream->buffer) {
      result = kErrNoMemoryBlock;
      size = oldSize;
      // The old buffer is already gone, so one of the former size is requested again. If that
      // fails too, the stream carries on unbuffered and kErrNoMemoryBlock is returned.
      stream->buffer = oldSize ? static_cast<uint8_t*>(MemAlloc(oldSize)) : nullptr;
    }
  }
  stream->cursor = stream->buffer;
  // The window becomes empty at offset 0 while the position is kept, so the next transfer beyond
  // it starts a window at the position.
  stream->windowStart = 0;
  if (!stream->buffer) {
    stream->bufferSize = 0;
    stream->windowEnd = -1;
    return result;
  }
  stream->bufferSize = static_cast<uint32_t>(size);
  stream->windowEnd = 0;
  if (result != kOk) return result;
  // Getting a new buffer also resets the base offset, so SetStreamBaseOffset has to be called
  // after this. A size of 0 returned earlier and keeps it.
  stream->baseOffset = 0;
  stream->error = kOk;
  return kOk;
}

Result SetStreamBaseOffset(Stream* stream, StreamOffset offset) {
  if (!stream) return kErrNoFileOffset;
  // The current position does not move; the base takes effect at the next seek from the start.
  stream->baseOffset = offset;
  return kOk;
}

void HugeMemCopy(void* destination, const void* source, size_t count) {
  // memmove allows the two ranges to overlap, and the test lets null pointers pass when there is
  // nothing to copy.
  if (count) std::memmove(destination, source, count);
}

// Works on a bare descriptor. Used on a stream's handle it would move the descriptor without
// updating osPosition.
int64_t HugeFileRead(int fd, void* destination, size_t count) {
  ssize_t got = ReadFull(fd, destination, count);
  return got < 0 && count ? -1 : static_cast<int64_t>(std::max<ssize_t>(got, 0));
}

int64_t HugeFileWrite(int fd, const void* source, size_t count) {
  bool failed = false;
  size_t put = WriteFull(fd, source, count, failed);
  // Any failed call gives -1, even after some bytes were written, whereas HugeFileRead returns the
  // partial count. A device that merely stops taking bytes yields the count so far.
  return failed ? -1 : static_cast<int64_t>(put);
}

}  // namespace krpls::core
