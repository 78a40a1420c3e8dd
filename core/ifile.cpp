#include "core/ifile.h"

#include <algorithm>
#include <new>
#include <span>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/stream.h"

namespace krpls::core {

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kShortEntryBytes = 8;
constexpr size_t kLongEntryBytes = 10;
// Slots reserved in a new file, and the step by which the directory grows.
constexpr uint32_t kDirectorySlack = 10;
constexpr uint32_t kMaxEntries = 0xFFFF;
// Moving items out of the directory's way goes through a buffer of this size at most.
constexpr size_t kMoveChunk = 32 * 1024;
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;

bool HasLongSizes(uint16_t typeWord) {
  return (typeWord & kIFileLongSizes) != 0;
}

size_t EntryBytes(uint16_t typeWord) {
  return HasLongSizes(typeWord) ? kLongEntryBytes : kShortEntryBytes;
}

uint64_t DirectoryEnd(const IFile* file, uint32_t count) {
  return kHeaderBytes + uint64_t{count} * EntryBytes(file->typeWord);
}

// Append opens imply write access even where the stream did not add flag 1.
bool IsWritable(const IFile* file) {
  return (file->streamFlags & (kStreamWrite | kStreamReadModifyWrite | kStreamAppend)) != 0;
}

Result StreamErrorOr(const Stream* stream, Result fallback) {
  return stream->error != 0 ? stream->error : fallback;
}

Result SeekTo(IFile* file, uint64_t offset) {
  return file->stream->seek(file->stream, static_cast<StreamOffset>(offset), kSeekStart);
}

// Length of the file as the directory sees it: from the base offset to the end.
Result FileLength(IFile* file, uint64_t* length) {
  Stream* stream = file->stream;
  Result r = stream->seek(stream, 0, kSeekEnd);
  if (r != 0) return r;
  StreamOffset end = stream->position - stream->baseOffset;
  *length = end > 0 ? static_cast<uint64_t>(end) : 0;
  return 0;
}

size_t ReadAt(IFile* file, uint64_t offset, void* buffer, size_t n) {
  if (n == 0) return 0;
  if (SeekTo(file, offset) != 0) return 0;
  return file->stream->read(file->stream, buffer, n);
}

size_t WriteAt(IFile* file, uint64_t offset, const void* data, size_t n) {
  if (n == 0) return 0;
  if (SeekTo(file, offset) != 0) return 0;
  return file->stream->write(file->stream, data, n);
}

int32_t FindIndex(const IFile* file, int16_t id) {
  for (uint32_t i = 0; i < file->count; ++i) {
    if (file->directory[i].id == id) return static_cast<int32_t>(i);
  }
  return -1;
}

void FreeRecord(IFile* file) {
  if (file->directory) (void)MemFree(file->directory);
  (void)MemFree(file);
}

// Header and directory ------------------------------------------------------------

Result ReadHeader(IFile* file) {
  uint8_t bytes[kHeaderBytes];
  size_t got = file->stream->read(file->stream, bytes, sizeof bytes);
  if (got != sizeof bytes) return StreamErrorOr(file->stream, kErrRead);
  ByteCursor cursor(bytes, sizeof bytes, kErrRead);
  file->typeWord = cursor.U16Le();
  file->count = cursor.U16Le();
  return cursor.ok() ? 0 : kErrRead;
}

// Reads the `count` entries after the header (the caller checked that they fit). Every
// entry's range must lie inside the file, so later reads stay inside it and loads never
// allocate more than it holds.
Result ReadDirectory(IFile* file, uint64_t length) {
  const size_t entryBytes = EntryBytes(file->typeWord);
  const size_t tableBytes = size_t{file->count} * entryBytes;
  if (tableBytes == 0) return 0;

  auto* raw = static_cast<uint8_t*>(MemAlloc(tableBytes));
  if (!raw) return kErrNoMemoryBlock;
  Result r = 0;
  if (ReadAt(file, kHeaderBytes, raw, tableBytes) != tableBytes) r = kErrRead;
  ByteCursor cursor(raw, tableBytes, kErrRead);
  for (uint32_t i = 0; r == 0 && i < file->count; ++i) {
    IFileEntry& entry = file->directory[i];
    entry.id = cursor.I16Le();
    entry.size = HasLongSizes(file->typeWord) ? cursor.U32Le() : cursor.U16Le();
    entry.offset = cursor.U32Le();
    if (!cursor.ok() || uint64_t{entry.offset} + entry.size > length) r = kErrRead;
  }
  (void)MemFree(raw);
  return r;
}

// Header followed by `slots` entries (the directory, then zero entries).
Result WriteHeaderAndEntries(IFile* file, uint32_t slots) {
  const size_t bytes = kHeaderBytes + size_t{slots} * EntryBytes(file->typeWord);
  auto* raw = static_cast<uint8_t*>(MemAlloc(bytes));
  if (!raw) return kErrNoMemoryBlock;
  ByteWriter writer(std::span<uint8_t>(raw, bytes));
  writer.PutU16Le(file->typeWord);
  writer.PutU16Le(file->count);
  for (uint32_t i = 0; i < file->count && i < slots; ++i) {
    const IFileEntry& entry = file->directory[i];
    writer.PutI16Le(entry.id);
    if (HasLongSizes(file->typeWord)) {
      writer.PutU32Le(entry.size);
    } else {
      writer.PutU16Le(static_cast<uint16_t>(entry.size));
    }
    writer.PutU32Le(entry.offset);
  }
  Result r = writer.ok() ? 0 : kErrWrite;
  if (r == 0 && WriteAt(file, 0, raw, bytes) != bytes) {
    r = StreamErrorOr(file->stream, kErrShortWrite);
  }
  (void)MemFree(raw);
  return r;
}

// Copies `size` bytes from one place of the file to another that does not overlap it.
Result CopyWithinFile(IFile* file, uint64_t from, uint64_t to, uint64_t size) {
  if (size == 0) return 0;
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kMoveChunk));
  void* buffer = MemAlloc(chunk);
  if (!buffer) return kErrNoMemoryBlock;
  Result r = 0;
  for (uint64_t done = 0; r == 0 && done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, chunk));
    if (ReadAt(file, from + done, buffer, n) != n) {
      r = StreamErrorOr(file->stream, kErrRead);
    } else if (WriteAt(file, to + done, buffer, n) != n) {
      r = StreamErrorOr(file->stream, kErrShortWrite);
    }
    done += n;
  }
  (void)MemFree(buffer);
  return r;
}

// The entry with the lowest offset that begins before `limit` (the first of equal ones).
int32_t LowestEntryBefore(const IFile* file, uint64_t limit) {
  int32_t lowest = -1;
  for (uint32_t i = 0; i < file->count; ++i) {
    const IFileEntry& entry = file->directory[i];
    if (entry.offset >= limit) continue;
    if (lowest < 0 || entry.offset < file->directory[lowest].offset) {
      lowest = static_cast<int32_t>(i);
    }
  }
  return lowest;
}

// Moves the item at the lowest offset inside the directory's space past it. Entries
// sharing that offset may have different sizes, so the largest of them is moved; the
// destination is never inside the directory's space, so every move makes progress even
// when the file is still shorter than its directory.
Result MoveLowestItem(IFile* file, uint64_t directoryEnd, int32_t lowest) {
  const uint32_t oldOffset = file->directory[lowest].offset;
  uint64_t extent = 0;
  for (uint32_t i = 0; i < file->count; ++i) {
    if (file->directory[i].offset == oldOffset) {
      extent = std::max<uint64_t>(extent, file->directory[i].size);
    }
  }
  uint64_t length = 0;
  Result r = FileLength(file, &length);
  if (r != 0) return r;
  const uint64_t newOffset = std::max(length, directoryEnd);
  if (newOffset + extent > kMaxOffset) return kErrWrite;
  r = CopyWithinFile(file, oldOffset, newOffset, extent);
  if (r != 0) return r;
  for (uint32_t i = 0; i < file->count; ++i) {
    if (file->directory[i].offset == oldOffset) {
      file->directory[i].offset = static_cast<uint32_t>(newOffset);
    }
  }
  return 0;
}

// Free space that a live entry still covers (shared offsets, a damaged directory) is
// not reused: writing there would change that item.
bool OverlapsLiveItem(const IFile* file, uint64_t offset, uint64_t size) {
  for (uint32_t i = 0; i < file->count; ++i) {
    const IFileEntry& entry = file->directory[i];
    if (entry.id == kIFileFreeId) continue;
    if (entry.offset < offset + size && offset < uint64_t{entry.offset} + entry.size) return true;
  }
  return false;
}

// Loading -------------------------------------------------------------------------

// Moves past one NUL-terminated string; its length, or 0 for the empty string and when
// no terminator comes before the end (the cursor then fails).
size_t SkipString(ByteCursor& cursor) {
  const size_t start = cursor.position();
  while (cursor.U8() != 0) {
  }
  return cursor.ok() ? cursor.position() - start - 1 : 0;
}

// Reads the whole item into a new block (one byte for an empty item). -298 when
// absent, `noMemory` without a block, the stream's error (or -252) when short.
Result LoadWhole(IFile* file, int16_t id, Result noMemory, uint8_t** outBlock, size_t* outSize,
                 size_t* outRead) {
  *outBlock = nullptr;
  *outSize = 0;
  *outRead = 0;
  int32_t index = file ? FindIndex(file, id) : -1;
  if (index < 0) return kErrResourceMissing;
  const IFileEntry entry = file->directory[index];
  auto* block = static_cast<uint8_t*>(MemAlloc(std::max<size_t>(entry.size, 1)));
  if (!block) return noMemory;
  size_t got = ReadAt(file, entry.offset, block, entry.size);
  *outRead = got;
  if (got != entry.size) {
    (void)MemFree(block);
    return StreamErrorOr(file->stream, kErrRead);
  }
  *outBlock = block;
  *outSize = entry.size;
  return 0;
}

Result LoadWithMode(IFile* file, int16_t id, int mode, Result noMemory, void** outBlock) {
  *outBlock = nullptr;
  if (!file || FindIndex(file, id) < 0) return kErrResourceMissing;
  if (mode != 0 && mode != 1) return kErrResourceBad;
  uint8_t* block = nullptr;
  size_t size = 0;
  size_t got = 0;
  Result r = LoadWhole(file, id, noMemory, &block, &size, &got);
  if (r != 0) return r;
  if (mode == 1 && got == 0) {
    (void)MemFree(block);
    return kErrRead;
  }
  *outBlock = block;
  return 0;
}

}  // namespace

// Opening and closing ----------------------------------------------------------------

Result OpenIndexedFile(IFile** out, Stream* stream, uint16_t type) {
  *out = nullptr;
  if (!stream) return kErrNoFileOffset;
  void* record = MemAlloc(sizeof(IFile));
  if (!record) return kErrNoMemory;
  auto* file = new (record) IFile{};
  file->stream = stream;
  file->streamFlags = stream->flags;

  Result r = SeekTo(file, 0);
  const bool isNew = (stream->flags & kStreamCreate) != 0;
  if (r == 0 && isNew) {
    file->typeWord = type;
    file->count = 0;
  } else if (r == 0) {
    r = ReadHeader(file);
    if (r == 0 && type != 0 && file->typeWord != type) r = kErrIndexedFileType;
  }
  uint64_t length = 0;
  if (r == 0 && !isNew) r = FileLength(file, &length);
  // The count comes from the file: check it before sizing anything by it.
  if (r == 0 && !isNew && DirectoryEnd(file, file->count) > length) r = kErrRead;
  if (r == 0) {
    file->capacity = file->count + kDirectorySlack;
    file->directory =
        static_cast<IFileEntry*>(MemAlloc(size_t{file->capacity} * sizeof(IFileEntry)));
    if (!file->directory) r = kErrNoMemoryBlock;
  }
  if (r == 0 && !isNew) r = ReadDirectory(file, length);
  if (r == 0 && isNew) r = WriteHeaderAndEntries(file, kDirectorySlack);
  if (r != 0) {
    FreeRecord(file);
    return r;
  }
  *out = file;
  return 0;
}

Result OpenIndexedFileByName(IFile** out, const char* path, uint16_t streamFlags, uint16_t type) {
  *out = nullptr;
  Stream* stream = nullptr;
  Result r = OpenStream(&stream, path, streamFlags);
  if (r != 0) return r;
  r = OpenIndexedFile(out, stream, type);
  if (r != 0) (void)stream->close(stream);
  return r;
}

Result OpenResourceFile(IFile** out, const char* path, uint16_t type) {
  return OpenIndexedFileByName(out, path, kStreamSearchPath, type);
}

Result CreateTempIndexedFile(IFile** out) {
  *out = nullptr;
  Stream* stream = nullptr;
  Result r =
      OpenTempFileStream(&stream, kStreamCreate | kStreamCreateNew | kStreamReadModifyWrite, false);
  if (r != 0) return r;
  r = OpenIndexedFile(out, stream, kIFileTypeAny);
  if (r != 0) (void)stream->close(stream);
  return r;
}

Result CloseIndexedFile(IFile* file) {
  if (!file) return 0;
  Result r = IsWritable(file) ? WriteIndexedDirectory(file) : 0;
  FreeRecord(file);
  return r;
}

Result CloseIndexedFileAndStream(IFile* file) {
  if (!file) return 0;
  Stream* stream = file->stream;
  Result r = CloseIndexedFile(file);
  Result closed = stream->close(stream);
  return r != 0 ? r : closed;
}

// Directory ----------------------------------------------------------------------------

IFileEntry* FindIndexedEntry(IFile* file, int16_t id) {
  if (!file) return nullptr;
  int32_t index = FindIndex(file, id);
  return index < 0 ? nullptr : &file->directory[index];
}

int64_t GetIndexedItemSize(IFile* file, int16_t id) {
  const IFileEntry* entry = FindIndexedEntry(file, id);
  return entry ? int64_t{entry->size} : -1;
}

IFileEntry* AddIndexedEntry(IFile* file) {
  if (!file || file->count >= kMaxEntries) return nullptr;
  if (file->count >= file->capacity) {
    const uint32_t capacity = file->capacity + kDirectorySlack;
    auto* grown = static_cast<IFileEntry*>(
        MemReallocKeep(file->directory, size_t{capacity} * sizeof(IFileEntry)));
    if (!grown) return nullptr;
    file->directory = grown;
    file->capacity = capacity;
  }
  IFileEntry* entry = &file->directory[file->count++];
  *entry = IFileEntry{};
  return entry;
}

uint32_t MaxIndexedItemSize(const IFile* file) {
  return HasLongSizes(file->typeWord) ? 0xFFFFFFFFu : 0xFFFFu;
}

Result WriteIndexedDirectory(IFile* file) {
  const uint64_t directoryEnd = DirectoryEnd(file, file->count);
  for (int32_t lowest = LowestEntryBefore(file, directoryEnd); lowest >= 0;
       lowest = LowestEntryBefore(file, directoryEnd)) {
    Result r = MoveLowestItem(file, directoryEnd, lowest);
    if (r != 0) return r;
  }
  return WriteHeaderAndEntries(file, file->count);
}

// Reading ------------------------------------------------------------------------------

size_t ReadIndexedItem(IFile* file, void* buffer, size_t bufferSize, int16_t id) {
  const IFileEntry* entry = FindIndexedEntry(file, id);
  if (!entry) return 0;
  return ReadAt(file, entry->offset, buffer, std::min<size_t>(entry->size, bufferSize));
}

size_t ReadIndexedItemNext(IFile* file, void* buffer, size_t n, int16_t id) {
  const IFileEntry* entry = FindIndexedEntry(file, id);
  if (!entry || n == 0) return 0;
  const StreamOffset start = entry->offset;
  const StreamOffset end = start + StreamOffset{entry->size};
  const StreamOffset here = file->stream->position - file->stream->baseOffset;
  if (here >= start && here < end) {
    size_t count = std::min<size_t>(static_cast<size_t>(end - here), n);
    return file->stream->read(file->stream, buffer, count);
  }
  return ReadAt(file, entry->offset, buffer, std::min<size_t>(entry->size, n));
}

void* LoadIndexedItemCopy(IFile* file, int16_t id, size_t* outSize) {
  uint8_t* block = nullptr;
  size_t size = 0;
  size_t got = 0;
  (void)LoadWhole(file, id, kErrNoMemory, &block, &size, &got);
  if (outSize) *outSize = size;
  return block;
}

Result LoadResourceItem(IFile* file, int16_t id, int mode, void** outBlock) {
  return LoadWithMode(file, id, mode, kErrNoMemory, outBlock);
}

Result FreeResourceItem(void* block) {
  return MemFree(block);
}

Result LoadResourceArray(IFile* file, int16_t id, int mode, void** outBlock) {
  return LoadWithMode(file, id, mode, kErrNoMemoryBlock, outBlock);
}

Result FreeResourceArray(void* block) {
  return MemFree(block);
}

Result LoadResourceStringTable(IFile* file, int16_t id, char*** outArray) {
  *outArray = nullptr;
  uint8_t* block = nullptr;
  size_t size = 0;
  size_t got = 0;
  Result r = LoadWhole(file, id, kErrNoMemory, &block, &size, &got);
  if (r != 0) return r;

  // Count the strings up to the empty one; the table must end inside the item.
  ByteCursor cursor(block, size, kErrRead);
  size_t strings = 0;
  while (SkipString(cursor) > 0) ++strings;
  if (!cursor.ok()) {
    (void)MemFree(block);
    return kErrRead;
  }
  auto** array = static_cast<char**>(MemAlloc((strings + 1) * sizeof(char*)));
  if (!array) {
    (void)MemFree(block);
    return kErrNoMemory;
  }
  (void)cursor.Seek(0);
  for (size_t i = 0; i < strings; ++i) {
    array[i] = reinterpret_cast<char*>(block) + cursor.position();
    (void)SkipString(cursor);
  }
  // An empty table has no first string to own the block.
  if (strings == 0) (void)MemFree(block);
  *outArray = array;
  return 0;
}

Result FreeResourceStringTable(char** array) {
  if (!array) return 0;
  if (array[0]) {
    Result r = MemFree(array[0]);
    if (r != 0) return r;
  }
  return MemFree(array);
}

// Writing ------------------------------------------------------------------------------

size_t WriteIndexedItem(IFile* file, const void* data, size_t size, int16_t id) {
  if (!file || id == kIFileFreeId || !IsWritable(file) || size > MaxIndexedItemSize(file)) {
    return 0;
  }
  const int32_t old = FindIndex(file, id);
  if (old >= 0) file->directory[old].id = kIFileFreeId;

  int32_t best = -1;
  for (uint32_t i = 0; i < file->count; ++i) {
    const IFileEntry& entry = file->directory[i];
    if (entry.id != kIFileFreeId || entry.size < size) continue;
    if (best >= 0 && entry.size >= file->directory[best].size) continue;
    if (OverlapsLiveItem(file, entry.offset, size)) continue;
    best = static_cast<int32_t>(i);
  }

  const bool reused = best >= 0;
  uint64_t offset = reused ? file->directory[best].offset : 0;
  if (!reused) {
    uint64_t length = 0;
    IFileEntry* added = nullptr;
    if (FileLength(file, &length) == 0 && length + size <= kMaxOffset) {
      added = AddIndexedEntry(file);
    }
    if (!added) {
      if (old >= 0) file->directory[old].id = id;
      return 0;
    }
    best = static_cast<int32_t>(added - file->directory);
    offset = length;
  }
  IFileEntry& entry = file->directory[best];
  entry.id = id;
  entry.size = static_cast<uint32_t>(size);
  entry.offset = static_cast<uint32_t>(offset);

  size_t written = WriteAt(file, offset, data, size);
  if (written != size) {
    // The id reads as absent rather than as partly written data; a new entry keeps only
    // the space that now exists. The old item survives when it was not overwritten.
    entry.id = kIFileFreeId;
    if (!reused) entry.size = static_cast<uint32_t>(written);
    if (old >= 0 && old != best) file->directory[old].id = id;
  }
  return written;
}

size_t AppendToIndexedItem(IFile* file, const void* data, size_t n, int16_t id) {
  if (!file || id == kIFileFreeId || !IsWritable(file)) return 0;
  const int32_t index = FindIndex(file, id);
  if (index < 0) return WriteIndexedItem(file, data, n, id);
  if (n == 0) return 0;

  IFileEntry& item = file->directory[index];
  if (uint64_t{item.size} + n > MaxIndexedItemSize(file)) return 0;
  const uint64_t start = uint64_t{item.offset} + item.size;
  const uint64_t end = start + n;
  if (end > kMaxOffset) return 0;
  for (uint32_t i = 0; i < file->count; ++i) {
    if (static_cast<int32_t>(i) == index) continue;
    const IFileEntry& other = file->directory[i];
    // An empty entry inside the range would later be appended to inside this item.
    const uint64_t otherEnd = uint64_t{other.offset} + std::max<uint32_t>(other.size, 1);
    if (other.offset < end && otherEnd > start) return 0;
  }
  size_t written = WriteAt(file, start, data, n);
  if (written == n) item.size += static_cast<uint32_t>(n);
  return written;
}

}  // namespace krpls::core
