#include "vector/fonts/soft_font_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/list.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/page_files.h"
#include "engine/operators.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::vector {
namespace {

constexpr size_t kCountWordBytes = 2;
constexpr int64_t kRecordOffset(int32_t index) {
  return static_cast<int64_t>(kCountWordBytes) + static_cast<int64_t>(kSoftFontRecordBytes) * index;
}
// The identity of a record besides its id: the bytes from the state to the byte after
// the typeface.
constexpr size_t kIdentityFirst = 2;
constexpr size_t kIdentityEnd = 18;
constexpr char kOptionCleanIndex[] = "PCLCLEANHDR";
constexpr char kOptionSoftFontPrefix[] = "PCLSF";
constexpr auto kOpSelectFont = static_cast<uint16_t>(engine::GraphicalOp::SelectFont);

bool IsMemoryMode(const SoftFontCache* cache) {
  return !(cache->flags & kSoftFontFileMode);
}

std::string WindowsIndexPath(const char* fileName) {
  std::string dir;
  if (core::GetWindowsDir(dir) != kOk || dir.empty()) return {};
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + fileName;
}

// An unbuffered read-write stream, so that every failed write is seen at once.
Result OpenIndexStream(core::Stream** out, const std::string& path, uint16_t extra) {
  Result r = core::OpenStream(out, path.c_str(), core::kStreamWrite | extra);
  if (r != kOk) return r;
  r = core::SetStreamBufferSize(*out, 0);
  if (r != kOk) {
    (void)(*out)->close(*out);
    *out = nullptr;
  }
  return r;
}

Result SeekTo(core::Stream* stream, int64_t offset) {
  return stream->seek(stream, offset, core::kSeekStart);
}

// Reads record i of the file.
Result ReadFileRecord(core::Stream* stream, int32_t index, SoftFontRecord* out) {
  uint8_t bytes[kSoftFontRecordBytes];
  Result r = SeekTo(stream, kRecordOffset(index));
  if (r != kOk) return r;
  if (stream->read(stream, bytes, sizeof bytes) != sizeof bytes) {
    return stream->error != kOk ? stream->error : kErrShortRead;
  }
  DecodeSoftFontRecord(bytes, out);
  return kOk;
}

Result WriteAt(SoftFontCache* cache, int64_t offset, const void* data, size_t n) {
  cache->changed = true;
  Result r = SeekTo(cache->index, offset);
  if (r != kOk) return r;
  const std::string work = cache->workPath;
  const std::string workName = work.substr(work.find_last_of('/') + 1);
  const size_t written = WriteSoftFontIndexChecked(&cache->index, &cache->workPath, data, n, workName.c_str());
  if (cache->workPath != work) {
    // The copy moved to the Windows directory: so does the index it replaces.
    (void)::unlink(work.c_str());
    cache->indexPath = WindowsIndexPath(kSoftFontIndexName);
    cache->moved = true;
  }
  if (written == n) return kOk;
  return cache->index && cache->index->error != kOk ? cache->index->error : kErrShortWrite;
}

Result WriteCountWord(SoftFontCache* cache) {
  uint8_t word[kCountWordBytes];
  word[0] = static_cast<uint8_t>(cache->lastIndex);
  word[1] = static_cast<uint8_t>(static_cast<uint16_t>(cache->lastIndex) >> 8);
  return WriteAt(cache, 0, word, sizeof word);
}

Result WriteRecordAt(SoftFontCache* cache, int32_t index, const SoftFontRecord& record) {
  if (IsMemoryMode(cache)) {
    if (index < 0 || static_cast<size_t>(index) >= cache->records.size()) return kErrBadFontFile;
    cache->records[static_cast<size_t>(index)] = record;
    cache->changed = true;
    return kOk;
  }
  uint8_t bytes[kSoftFontRecordBytes];
  EncodeSoftFontRecord(record, bytes);
  return WriteAt(cache, kRecordOffset(index), bytes, sizeof bytes);
}

Result ReadRecordAt(SoftFontCache* cache, int32_t index, SoftFontRecord* out) {
  if (index < 0 || index > cache->lastIndex) return kErrBadFontFile;
  if (IsMemoryMode(cache)) {
    if (static_cast<size_t>(index) >= cache->records.size()) return kErrBadFontFile;
    *out = cache->records[static_cast<size_t>(index)];
    return kOk;
  }
  return ReadFileRecord(cache->index, index, out);
}

// The whole memory array after the count word.
Result WriteAllRecords(SoftFontCache* cache, size_t count) {
  std::vector<uint8_t> bytes(count * kSoftFontRecordBytes);
  for (size_t i = 0; i < count; ++i) {
    EncodeSoftFontRecord(cache->records[i], bytes.data() + i * kSoftFontRecordBytes);
  }
  Result r = WriteCountWord(cache);
  if (r == kOk && !bytes.empty()) r = WriteAt(cache, kRecordOffset(0), bytes.data(), bytes.size());
  return r;
}

Result SwitchToFileMode(SoftFontCache* cache, size_t heldRecords) {
  cache->flags |= kSoftFontFileMode;
  Result r = WriteAllRecords(cache, heldRecords);
  cache->records.clear();
  cache->records.shrink_to_fit();
  return r;
}

bool SameName(const char* a, const char* b) {
  return core::StrCmpNoCase(a, b) == 0;
}

bool Passes(const SoftFontRecord& record, int16_t id, const char* sourceName) {
  if (record.fontId != id || record.state == kSoftFontDeleted) return false;
  return !sourceName || IsSoftFontFromSource(record, sourceName);
}

std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

void CopyField(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// A new file beside the index, created exclusively, holding the bytes of source (none
// for ""): the cache reads and writes it, and close puts it in the index's place.
Result OpenWorkingCopy(SoftFontCache* cache, const std::string& indexPath, const std::string& source) {
  core::Stream* work = nullptr;
  std::string workPath;
  Result r = engine::CreateTempFileBeside(indexPath, &work, &workPath);
  if (r != kOk) return r;
  r = core::SetStreamBufferSize(work, 0);
  core::Stream* in = nullptr;
  cache->base.clear();
  if (r == kOk && !source.empty()) r = core::OpenStream(&in, source.c_str(), 0);
  if (r == kOk && in) {
    uint8_t chunk[4096];
    for (size_t got; r == kOk && (got = in->read(in, chunk, sizeof chunk)) > 0;) {
      cache->base.insert(cache->base.end(), chunk, chunk + got);
      if (work->write(work, chunk, got) != got) r = work->error != kOk ? work->error : kErrShortWrite;
    }
    if (r == kOk && in->error != kOk && in->error != kErrEndOfFile) r = in->error;
    (void)in->close(in);
  }
  if (r == kOk) r = SeekTo(work, 0);
  if (r != kOk) {
    (void)work->close(work);
    (void)::unlink(workPath.c_str());
    return r;
  }
  cache->index = work;
  cache->indexPath = indexPath;
  cache->workPath = workPath;
  cache->changed = false;
  return kOk;
}

// Finds the index "exactly as opening does": the font-file search, else the path it
// leaves (the program's directory), else the Windows directory when the index's
// directory cannot be written. The cache works on a copy beside it, so the index is
// never seen half written. *created tells the caller that nothing is to be read.
Result FindOrCreateIndex(SoftFontCache* cache, bool* created) {
  std::string path;
  *created = SearchFontFile(&path, kSoftFontIndexName) != kOk;
  const std::string source = *created ? std::string() : path;
  Result r = OpenWorkingCopy(cache, path, source);
  // Not there any more: removed since the search by a conversion that left it unused.
  if (r == kErrFileNotFound && !*created) {
    *created = true;
    r = OpenWorkingCopy(cache, path, {});
  }
  if (r != kOk) {
    const std::string windows = WindowsIndexPath(kSoftFontIndexName);
    if (windows.empty() || windows == path) return r;
    r = OpenWorkingCopy(cache, windows, *created ? std::string() : source);
  }
  return r;
}

// The working copy goes; the index stays as it was.
void DropWorkingCopy(SoftFontCache* cache) {
  if (cache->index) (void)cache->index->close(cache->index);
  cache->index = nullptr;
  if (!cache->workPath.empty()) (void)::unlink(cache->workPath.c_str());
  cache->workPath.clear();
}

void MakeNewAndEmpty(SoftFontCache* cache) {
  cache->flags |= kSoftFontNewAndEmpty;
  cache->lastIndex = 0;
  cache->records.assign(1, SoftFontRecord{});
}

Result ReadIndex(SoftFontCache* cache) {
  uint8_t word[kCountWordBytes];
  Result r = SeekTo(cache->index, 0);
  if (r != kOk) return r;
  if (cache->index->read(cache->index, word, sizeof word) < sizeof word) {
    // No count word: start anew on an empty copy.
    const std::string indexPath = cache->indexPath;
    DropWorkingCopy(cache);
    r = OpenWorkingCopy(cache, indexPath, {});
    if (r != kOk) return r;
    MakeNewAndEmpty(cache);
    return kOk;
  }
  const auto last = static_cast<int16_t>(word[0] | word[1] << 8);
  if (last < 0) return kErrSoftFontHeader;
  cache->lastIndex = last;
  if (last > kSoftFontMemoryLastIndex) {
    cache->flags |= kSoftFontFileMode;
    return kOk;
  }
  const size_t count = static_cast<size_t>(last) + 1;
  std::vector<uint8_t> bytes(count * kSoftFontRecordBytes);
  if (cache->index->read(cache->index, bytes.data(), bytes.size()) != bytes.size()) {
    return kErrInsufficientMemory;
  }
  cache->records.resize(count);
  for (size_t i = 0; i < count; ++i) {
    DecodeSoftFontRecord(bytes.data() + i * kSoftFontRecordBytes, &cache->records[i]);
  }
  return kOk;
}

Result IndexAllRecords(SoftFontCache* cache) {
  if (cache->flags & kSoftFontNewAndEmpty) return kOk;
  for (int32_t i = 0; i <= cache->lastIndex; ++i) {
    SoftFontRecord record{};
    Result r = ReadRecordAt(cache, i, &record);
    if (r != kOk) return r;
    r = IndexSoftFontId(cache, record.fontId, static_cast<int16_t>(i));
    if (r != kOk) return r;
  }
  return kOk;
}

// Delivers the first record at or after index that is not deleted.
int DeliverFrom(SoftFontCache* cache, int32_t index, SoftFontRecord* out) {
  if (cache->flags & kSoftFontNewAndEmpty) return 0;
  for (; index <= cache->lastIndex; ++index) {
    SoftFontRecord record{};
    if (ReadRecordAt(cache, index, &record) != kOk) return 0;
    if (record.state == kSoftFontDeleted) continue;
    cache->currentIndex = static_cast<int16_t>(index);
    *out = record;
    return 1;
  }
  return 0;
}

// The first record of a scan that satisfies match, in *out (currentIndex its index).
template <typename Match>
int ScanFor(SoftFontCache* cache, SoftFontRecord* out, Match match) {
  for (int32_t index = 0; DeliverFrom(cache, index, out); index = cache->currentIndex + 1) {
    if (match(*out)) return 1;
  }
  return 0;
}

// An advisory lock on the directory of an index (a lock on the index itself would go
// with the file that the next rename replaces). Without a directory to lock the index
// is put in place unlocked, as a program on its own would.
class IndexLock {
 public:
  explicit IndexLock(const std::string& indexPath) {
    const size_t slash = indexPath.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : indexPath.substr(0, slash + 1);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~IndexLock() {
    if (fd_ >= 0) (void)::close(fd_);
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  int fd_ = -1;
};

bool SameBytes(const SoftFontRecord& a, const SoftFontRecord& b) {
  uint8_t left[kSoftFontRecordBytes];
  uint8_t right[kSoftFontRecordBytes];
  EncodeSoftFontRecord(a, left);
  EncodeSoftFontRecord(b, right);
  return std::memcmp(left, right, sizeof left) == 0;
}

// The records of an index file's bytes, as many as it holds whole.
std::vector<SoftFontRecord> DecodeIndexBytes(const std::vector<uint8_t>& bytes) {
  std::vector<SoftFontRecord> records;
  if (bytes.size() < kCountWordBytes) return records;
  const auto last = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
  const size_t held = (bytes.size() - kCountWordBytes) / kSoftFontRecordBytes;
  const size_t count = last < 0 ? 0 : std::min(held, static_cast<size_t>(last) + 1);
  records.resize(count);
  for (size_t i = 0; i < count; ++i) {
    DecodeSoftFontRecord(bytes.data() + kRecordOffset(static_cast<int32_t>(i)), &records[i]);
  }
  return records;
}

// Whether the index on disk is still what the open copied (none counts as unchanged:
// the copy then makes it).
bool IndexChangedSinceOpen(const SoftFontCache* cache) {
  const int fd = ::open(cache->indexPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  }
  (void)::close(fd);
  return got < 0 || bytes != cache->base;
}

// Another conversion put its index in place since this one opened: this conversion's
// stores (the records that differ from what it read) are made again on that index, in
// a new copy that takes the cache's place. A record the other left untouched is
// rewritten where it is; any other is stored or deleted by its identity, as it would
// have been had this conversion opened after the other closed. A current index that is
// damaged keeps the cache as it is (its copy then replaces it); one that cannot be
// copied or read fails the close and stays.
Result StoreAgainOnCurrentIndex(SoftFontCache* cache) {
  const std::vector<SoftFontRecord> read = DecodeIndexBytes(cache->base);
  std::vector<std::pair<int32_t, SoftFontRecord>> stores;
  if (!(cache->flags & kSoftFontNewAndEmpty)) {
    for (int32_t i = 0; i <= cache->lastIndex; ++i) {
      SoftFontRecord record{};
      Result r = ReadRecordAt(cache, i, &record);
      if (r != kOk) return r;
      if (static_cast<size_t>(i) < read.size() && SameBytes(record, read[static_cast<size_t>(i)])) continue;
      stores.emplace_back(i, record);
    }
  }
  SoftFontCache current;
  current.flags = cache->flags & kSoftFontDownloadPending;
  Result r = OpenWorkingCopy(&current, cache->indexPath, cache->indexPath);
  // Without a copy of the current index the close fails and leaves that index in place.
  if (r != kOk) return r;
  r = ReadIndex(&current);
  if (r == kOk) r = IndexAllRecords(&current);
  if (r != kOk) {
    DropWorkingCopy(&current);
    // A damaged index is replaced by this conversion's copy; any other failure keeps it.
    return r == kErrSoftFontHeader ? kOk : r;
  }
  for (const auto& [i, record] : stores) {
    const bool wasRead = static_cast<size_t>(i) < read.size();
    const SoftFontRecord* before = wasRead ? &read[static_cast<size_t>(i)] : nullptr;
    SoftFontRecord there{};
    if (before && !(current.flags & kSoftFontNewAndEmpty) && ReadRecordAt(&current, i, &there) == kOk &&
        SameBytes(there, *before)) {
      r = WriteRecordAt(&current, i, record);
    } else if (before && record.state == kSoftFontDeleted && before->state != kSoftFontDeleted) {
      r = DeleteSoftFontRecord(&current, *before);
    } else {
      r = StoreSoftFontRecord(&current, record);
    }
    if (r != kOk) {
      DropWorkingCopy(&current);
      return r;
    }
  }
  DropWorkingCopy(cache);
  current.changed = true;
  current.currentFont = cache->currentFont;
  *cache = std::move(current);
  return kOk;
}

}  // namespace

void EncodeSoftFontRecord(const SoftFontRecord& record, uint8_t* bytes) {
  core::ByteWriter out(std::span<uint8_t>(bytes, kSoftFontRecordBytes));
  out.PutI16Le(record.fontId);
  out.PutU8(record.state);
  out.PutU8(record.reserved0);
  out.PutU16Le(record.cellWidth);
  out.PutU8(record.orientation);
  out.PutU8(record.spacing);
  out.PutU16Le(record.symbolSet);
  out.PutU16Le(record.pitch);
  out.PutU16Le(record.height);
  out.PutU8(record.style);
  out.PutU8(record.strokeWeight);
  out.PutU8(record.typeface);
  out.PutU8(record.reserved1);
  out.PutBytes(record.fileName, sizeof record.fileName);
  out.PutBytes(record.charBytes, sizeof record.charBytes);
  out.PutBytes(record.sourceName, sizeof record.sourceName);
  out.PutU32Le(record.pageHeight);
  out.PutU32Le(record.pageWidth);
  for (uint32_t word : record.charMap) out.PutU32Le(word);
}

void DecodeSoftFontRecord(const uint8_t* bytes, SoftFontRecord* record) {
  core::ByteCursor in(bytes, kSoftFontRecordBytes);
  record->fontId = in.I16Le();
  record->state = in.U8();
  record->reserved0 = in.U8();
  record->cellWidth = in.U16Le();
  record->orientation = in.U8();
  record->spacing = in.U8();
  record->symbolSet = in.U16Le();
  record->pitch = in.U16Le();
  record->height = in.U16Le();
  record->style = in.U8();
  record->strokeWeight = in.U8();
  record->typeface = in.U8();
  record->reserved1 = in.U8();
  in.Bytes(record->fileName, sizeof record->fileName);
  in.Bytes(record->charBytes, sizeof record->charBytes);
  in.Bytes(record->sourceName, sizeof record->sourceName);
  record->pageHeight = in.U32Le();
  record->pageWidth = in.U32Le();
  for (uint32_t& word : record->charMap) word = in.U32Le();
  // Names read from a file end inside their fields.
  record->fileName[sizeof record->fileName - 1] = '\0';
  record->sourceName[sizeof record->sourceName - 1] = '\0';
}

Result OpenSoftFontCache(const engine::ImageHeader* header, SoftFontCache* cache) {
  *cache = SoftFontCache{};
  bool created = false;
  Result r = FindOrCreateIndex(cache, &created);
  if (r == kOk && created) MakeNewAndEmpty(cache);
  if (r == kOk && !created) r = ReadIndex(cache);
  if (r == kOk && header && core::GetTag(header->tags, kOptionCleanIndex)) {
    r = DropMissingSoftFonts(cache);
  }
  if (r == kOk) r = IndexAllRecords(cache);
  if (r != kOk) {
    DropWorkingCopy(cache);
    cache->records.clear();
    cache->ids.clear();
  }
  return r;
}

Result CloseSoftFontCache(SoftFontCache* cache) {
  if (!cache->index) return kOk;
  Result r = kOk;
  // An index that stays new and empty, or that this conversion only read, stays as it
  // was: putting an unchanged copy in place would only undo what a conversion beside
  // this one stored meanwhile.
  const bool newAndEmpty = (cache->flags & kSoftFontNewAndEmpty) != 0;
  if (newAndEmpty ? !(cache->flags & kSoftFontDownloadPending) : !cache->changed) {
    DropWorkingCopy(cache);
  } else {
    const IndexLock lock(cache->indexPath);
    if (!cache->moved && IndexChangedSinceOpen(cache)) r = StoreAgainOnCurrentIndex(cache);
    if (r == kOk && IsMemoryMode(cache)) r = WriteAllRecords(cache, cache->records.size());
    if (cache->index) {
      const Result closed = cache->index->close(cache->index);
      if (r == kOk) r = closed;
    }
    cache->index = nullptr;
    if (r == kOk) r = core::ReplaceWithTempFile(cache->workPath.c_str(), cache->indexPath.c_str());
    if (r != kOk) (void)::unlink(cache->workPath.c_str());
    cache->workPath.clear();
  }
  cache->ids.clear();
  cache->records.clear();
  return r;
}

Result StoreSoftFontRecord(SoftFontCache* cache, const SoftFontRecord& record) {
  SoftFontRecord found{};
  if (FindSoftFontById(cache, record.fontId, nullptr, &found) &&
      CompareSoftFontRecords(found, record) && found.pageHeight == record.pageHeight &&
      found.pageWidth == record.pageWidth) {
    return WriteRecordAt(cache, cache->currentIndex, record);
  }
  bool grown = true;
  if (cache->flags & kSoftFontNewAndEmpty) {
    cache->flags &= static_cast<uint8_t>(~kSoftFontNewAndEmpty);
    if (IsMemoryMode(cache) && cache->records.empty()) cache->records.resize(1);
  } else {
    if (cache->lastIndex == INT16_MAX) return kErrInsufficientMemory;
    ++cache->lastIndex;
    if (IsMemoryMode(cache)) {
      try {
        cache->records.resize(static_cast<size_t>(cache->lastIndex) + 1);
      } catch (const std::bad_alloc&) {
        grown = false;
      }
    }
  }
  if (IsMemoryMode(cache) && (cache->lastIndex > kSoftFontMemoryLastIndex || !grown)) {
    Result r = SwitchToFileMode(cache, static_cast<size_t>(cache->lastIndex));
    if (r != kOk) return r;
  }
  Result r = kOk;
  if (IsMemoryMode(cache)) {
    cache->records[static_cast<size_t>(cache->lastIndex)] = record;
    cache->changed = true;
  } else {
    r = WriteCountWord(cache);
    if (r == kOk) r = WriteRecordAt(cache, cache->lastIndex, record);
  }
  if (r != kOk) return r;
  return IndexSoftFontId(cache, record.fontId, cache->lastIndex);
}

bool IsSoftFontFromSource(const SoftFontRecord& record, const char* sourceName) {
  // Downloads store the name cut to the field, its last byte kept for the NUL.
  const std::string stored = FieldText(record.sourceName, sizeof record.sourceName);
  const std::string source = std::string(sourceName ? sourceName : "").substr(0, sizeof record.sourceName - 1);
  return SameName(stored.c_str(), source.c_str());
}

int FindSoftFontById(SoftFontCache* cache, int16_t id, const char* sourceName,
                     SoftFontRecord* out) {
  if (cache->flags & kSoftFontNewAndEmpty) return 0;
  const char* source = (sourceName && !IsResidentFontId(id)) ? sourceName : nullptr;
  for (const auto& [listedId, index] : cache->ids) {
    if (listedId != id) continue;
    SoftFontRecord record{};
    if (ReadRecordAt(cache, index, &record) == kOk && Passes(record, id, source)) {
      cache->currentIndex = index;
      *out = record;
      return 1;
    }
    break;
  }
  SoftFontRecord record{};
  if (!ScanFor(cache, &record, [&](const SoftFontRecord& r) { return Passes(r, id, source); })) {
    return 0;
  }
  *out = record;
  return 1;
}

int FindSoftFontByFile(SoftFontCache* cache, const char* path, SoftFontRecord* out) {
  std::string base = path ? path : "";
  GetPathBaseName(base);
  SoftFontRecord record{};
  if (!ScanFor(cache, &record, [&](const SoftFontRecord& r) {
        return SameName(FieldText(r.fileName, sizeof r.fileName).c_str(), base.c_str());
      })) {
    return 0;
  }
  *out = record;
  return 1;
}

int FindSoftFontForPage(SoftFontCache* cache, const SoftFontRecord& font, uint32_t width,
                        uint32_t height, SoftFontRecord* out) {
  return ScanFor(cache, out, [&](const SoftFontRecord& r) {
    return CompareSoftFontRecords(r, font) && r.pageWidth == width && r.pageHeight == height;
  });
}

int FirstSoftFontRecord(SoftFontCache* cache, SoftFontRecord* out) {
  return DeliverFrom(cache, 0, out);
}

int NextSoftFontRecord(SoftFontCache* cache, SoftFontRecord* out) {
  return DeliverFrom(cache, int32_t{cache->currentIndex} + 1, out);
}

Result ReadSoftFontRecordAt(SoftFontCache* cache, int16_t n, SoftFontRecord* out) {
  if (n < 1 || (cache->flags & kSoftFontNewAndEmpty)) return kErrBadFontFile;
  return ReadRecordAt(cache, n - 1, out);
}

Result MarkSoftFontGlyph(SoftFontCache* cache, SoftFontRecord* record, int16_t code) {
  if (IsResidentFontId(record->fontId) || code < 0 || code > 255) return kOk;
  record->charMap[code / 32] |= uint32_t{1} << (code % 32);
  return StoreSoftFontRecord(cache, *record);
}

int SoftFontRecordExists(SoftFontCache* cache, const SoftFontRecord& record) {
  SoftFontRecord scanned{};
  return ScanFor(cache, &scanned,
                 [&](const SoftFontRecord& r) { return CompareSoftFontRecords(r, record); })
             ? 0
             : 1;
}

Result DeleteSoftFontRecord(SoftFontCache* cache, const SoftFontRecord& record) {
  SoftFontRecord scanned{};
  if (!ScanFor(cache, &scanned,
               [&](const SoftFontRecord& r) { return CompareSoftFontRecords(r, record); })) {
    return kOk;
  }
  scanned.state = kSoftFontDeleted;
  return WriteRecordAt(cache, cache->currentIndex, scanned) == kOk ? kOk : kErrBadFontFile;
}

Result DropMissingSoftFonts(SoftFontCache* cache) {
  SoftFontRecord record{};
  auto missing = [](const SoftFontRecord& r) {
    std::string path;
    return SearchFontFile(&path, FieldText(r.fileName, sizeof r.fileName).c_str()) != kOk;
  };
  // Each pass marks one more record deleted, which the next scan skips.
  while (ScanFor(cache, &record, missing)) {
    record.state = kSoftFontDeleted;
    Result r = WriteRecordAt(cache, cache->currentIndex, record);
    if (r != kOk) return r;
  }
  return kOk;
}

Result IndexSoftFontId(SoftFontCache* cache, int16_t id, int16_t index) {
  for (auto& entry : cache->ids) {
    if (entry.first == id) {
      entry.second = index;
      return kOk;
    }
  }
  try {
    cache->ids.emplace_back(id, index);
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
  return kOk;
}

int CompareSoftFontRecords(const SoftFontRecord& a, const SoftFontRecord& b) {
  uint8_t left[kSoftFontRecordBytes];
  uint8_t right[kSoftFontRecordBytes];
  EncodeSoftFontRecord(a, left);
  EncodeSoftFontRecord(b, right);
  return a.fontId == b.fontId &&
         std::memcmp(left + kIdentityFirst, right + kIdentityFirst, kIdentityEnd - kIdentityFirst) ==
             0;
}

Result SelectSoftFont(engine::ImageHeader* header, SoftFontCache* cache, int16_t id) {
  if (!IsResidentFontId(id)) cache->flags |= kSoftFontSelected;
  const auto listed = std::find_if(cache->ids.begin(), cache->ids.end(),
                                   [id](const auto& entry) { return entry.first == id; });
  if (listed == cache->ids.end()) return kErrBadFontFile;
  const int16_t index = listed->second;
  uint8_t payload[2] = {static_cast<uint8_t>(index),
                        static_cast<uint8_t>(static_cast<uint16_t>(index) >> 8)};
  if (header->opFile && core::OpFileWriteItem(header->opFile, kOpSelectFont, payload, 2) < 0) {
    return core::OpFileGetError(header->opFile);
  }
  // The current record is another font's (or none) when a selection by id found
  // nothing: the index's own record names the file then.
  SoftFontRecord named = cache->currentFont;
  if ((named.fontId != id || named.fileName[0] == '\0') && ReadRecordAt(cache, index, &named) != kOk) {
    named = cache->currentFont;
  }
  const std::string name = FieldText(named.fileName, sizeof named.fileName);
  if (!header->fontDictionary) {
    header->fontDictionary = core::ListCreate();
    if (!header->fontDictionary) return kErrOutOfMemory;
  }
  bool known = false;
  for (auto* entry = static_cast<engine::FontDictionaryEntry*>(core::ListHead(header->fontDictionary));
       entry; entry = static_cast<engine::FontDictionaryEntry*>(core::ListNext(entry))) {
    // By index too: the page's op 15 names the index, which must find its entry even
    // when another index of the same file is in the dictionary already.
    if (entry->id == index && SameName(entry->name, name.c_str())) known = true;
  }
  if (!known) {
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    if (!entry) return kErrOutOfMemory;
    *entry = {};
    entry->id = index;
    CopyField(entry->name, sizeof entry->name, name);
    if (core::ListAppend(header->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrOutOfMemory;
    }
  }
  return core::SetTag(header->tags, (std::string(kOptionSoftFontPrefix) + name).c_str(),
                      name.c_str());
}

size_t WriteSoftFontIndexChecked(core::Stream** stream, std::string* path, const void* data,
                                 size_t n, const char* fileName) {
  core::Stream* s = *stream;
  const int64_t position = s->position;
  const size_t written = s->write(s, data, n);
  if (written == n) return n;
  const std::string source = FontProgramDirectory() + fileName;
  const std::string target = WindowsIndexPath(fileName);
  if (target.empty()) return written;
  (void)s->close(s);
  *stream = nullptr;
  if (!SameName(source.c_str(), target.c_str()) &&
      core::CheckFileAccess(target.c_str(), 0) != kOk) {
    (void)core::CopyFileByName(target.c_str(), source.c_str());
  }
  if (OpenIndexStream(stream, target, 0) != kOk &&
      OpenIndexStream(stream, target, core::kStreamCreate) != kOk) {
    return 0;
  }
  *path = target;
  s = *stream;
  if (SeekTo(s, position) != kOk) {
    s->error = kErrSeek;
    return 0;
  }
  return s->write(s, data, n);
}

Result CompactSoftFontIndex() {
  std::string found;
  (void)SearchFontFile(&found, kSoftFontIndexName);
  const IndexLock lock(found);
  SoftFontCache cache;
  bool created = false;
  Result r = FindOrCreateIndex(&cache, &created);
  if (r != kOk) return r;
  uint8_t word[kCountWordBytes] = {};
  SoftFontRecord record{};
  int16_t last = -1;
  if (!created && cache.index->read(cache.index, word, sizeof word) == sizeof word) {
    last = static_cast<int16_t>(word[0] | word[1] << 8);
  }
  if (last < 0 || ReadFileRecord(cache.index, 0, &record) != kOk) {
    if (!created) {
      DropWorkingCopy(&cache);
      return kErrSoftFontHeader;
    }
    // Made empty, as opening makes it.
    (void)cache.index->close(cache.index);
    cache.index = nullptr;
    if (core::ReplaceWithTempFile(cache.workPath.c_str(), cache.indexPath.c_str()) != kOk) {
      (void)::unlink(cache.workPath.c_str());
    }
    return kErrSoftFontHeader;
  }
  std::vector<uint8_t> kept;
  for (int32_t i = 0; i <= last; ++i) {
    if (ReadFileRecord(cache.index, i, &record) != kOk) break;
    if (record.fontId > kLastResidentFontId) {
      std::string path;
      if (SearchFontFile(&path, FieldText(record.fileName, sizeof record.fileName).c_str()) == kOk) {
        (void)::unlink(path.c_str());
      }
      continue;
    }
    const size_t at = kept.size();
    kept.resize(at + kSoftFontRecordBytes);
    EncodeSoftFontRecord(record, kept.data() + at);
  }
  DropWorkingCopy(&cache);
  // The new index is made beside the old one and put in its place, so it is never half
  // written; with nothing kept it is empty, which the next open takes as a new index.
  std::string directory = cache.indexPath.substr(0, cache.indexPath.find_last_of("/\\") + 1);
  const std::string firstTemp = directory + kSoftFontCompactName;
  std::string tempPath = firstTemp;
  core::Stream* temp = nullptr;
  r = OpenIndexStream(&temp, tempPath, core::kStreamCreate);
  if (r != kOk) return r;
  std::string indexPath = cache.indexPath;
  const size_t records = kept.size() / kSoftFontRecordBytes;
  if (records > 0) {
    const auto newLast = static_cast<uint16_t>(records - 1);
    const uint8_t count[kCountWordBytes] = {static_cast<uint8_t>(newLast),
                                            static_cast<uint8_t>(newLast >> 8)};
    bool ok = WriteSoftFontIndexChecked(&temp, &tempPath, count, sizeof count,
                                        kSoftFontCompactName) == sizeof count;
    ok = ok && WriteSoftFontIndexChecked(&temp, &tempPath, kept.data(), kept.size(),
                                         kSoftFontCompactName) == kept.size();
    if (tempPath != firstTemp) {
      // The temporary file moved to the Windows directory: so does the index.
      (void)::unlink(firstTemp.c_str());
      indexPath = WindowsIndexPath(kSoftFontIndexName);
    }
    if (!ok) {
      r = temp && temp->error != kOk ? temp->error : kErrShortWrite;
      if (temp) (void)temp->close(temp);
      (void)::unlink(tempPath.c_str());
      return r;
    }
  }
  r = temp->close(temp);
  if (r != kOk) {
    (void)::unlink(tempPath.c_str());
    return r;
  }
  return core::ReplaceWithTempFile(tempPath.c_str(), indexPath.c_str());
}

}  // namespace krpls::vector
