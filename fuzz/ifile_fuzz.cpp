// Opens the input as an indexed file on a memory stream, reads every item every way
// (whole, piece by piece, as a copy, as a block and as a string table) and checks what
// came back against the input bytes; then writes, appends and closes, and checks that
// the file reopens with the new items intact. Every check aborts on failure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/stream.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace krpls;
using namespace krpls::core;

constexpr size_t kMaxInput = 1 << 20;

using Bytes = std::vector<uint8_t>;

Stream* MemoryStreamWith(const uint8_t* data, size_t size) {
  Stream* stream = nullptr;
  FUZZ_CHECK(OpenStream(&stream, nullptr, kStreamMemory | kStreamReadModifyWrite) == kOk);
  if (size) FUZZ_CHECK(stream->write(stream, data, size) == size);
  return stream;
}

// Whether the item holds an empty string after whole strings, as a table must.
bool HasTableEnd(const uint8_t* item, size_t size) {
  for (size_t start = 0; start < size;) {
    const void* nul = std::memchr(item + start, 0, size - start);
    if (!nul) return false;
    size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - item);
    if (end == start) return true;
    start = end + 1;
  }
  return false;
}

void CheckStringTable(IFile* file, int16_t id, const uint8_t* item, size_t size) {
  char** table = nullptr;
  Result r = LoadResourceStringTable(file, id, &table);
  FUZZ_CHECK(r == (HasTableEnd(item, size) ? kOk : kErrRead));
  if (r != kOk) {
    FUZZ_CHECK(table == nullptr);
    return;
  }
  size_t offset = 0;
  for (char** p = table; *p; ++p) {
    size_t length = std::strlen(*p);
    FUZZ_CHECK(length > 0 && offset + length < size);
    FUZZ_CHECK(std::memcmp(*p, item + offset, length + 1) == 0);
    offset += length + 1;
  }
  FUZZ_CHECK(offset < size && item[offset] == 0);
  FUZZ_CHECK(FreeResourceStringTable(table) == kOk);
}

void CheckItem(IFile* file, const IFileEntry& entry, const uint8_t* data) {
  const uint8_t* item = data + entry.offset;
  const size_t size = entry.size;
  FUZZ_CHECK(GetIndexedItemSize(file, entry.id) == static_cast<int64_t>(size));

  Bytes whole(size + 1);
  FUZZ_CHECK(ReadIndexedItem(file, whole.data(), whole.size(), entry.id) == size);
  FUZZ_CHECK(std::memcmp(whole.data(), item, size) == 0);

  // The whole read leaves the stream at the item's end, so the pieces start afresh.
  const size_t piece = size / 3 + 1;
  Bytes pieces;
  for (size_t done = 0; done < size;) {
    Bytes chunk(piece);
    size_t got = ReadIndexedItemNext(file, chunk.data(), chunk.size(), entry.id);
    FUZZ_CHECK(got == std::min(piece, size - done));
    pieces.insert(pieces.end(), chunk.begin(), chunk.begin() + got);
    done += got;
  }
  FUZZ_CHECK(pieces == Bytes(item, item + size));

  size_t copySize = 0;
  void* copy = LoadIndexedItemCopy(file, entry.id, &copySize);
  FUZZ_CHECK(copy && copySize == size && std::memcmp(copy, item, size) == 0);
  FUZZ_CHECK(MemFree(copy) == kOk);

  for (int mode : {0, 1}) {
    void* block = nullptr;
    Result r = LoadResourceItem(file, entry.id, mode, &block);
    FUZZ_CHECK(r == (mode == 1 && size == 0 ? kErrRead : kOk));
    FUZZ_CHECK((block != nullptr) == (r == kOk));
    if (block) {
      FUZZ_CHECK(std::memcmp(block, item, size) == 0);
      FUZZ_CHECK(FreeResourceItem(block) == kOk);
    }
  }
  CheckStringTable(file, entry.id, item, size);
}

void CheckDirectory(IFile* file, const uint8_t* data, size_t size) {
  const size_t entryBytes = file->typeWord & kIFileLongSizes ? 10 : 8;
  FUZZ_CHECK(4 + size_t{file->count} * entryBytes <= size);
  FUZZ_CHECK(file->capacity >= file->count);
  for (uint32_t i = 0; i < file->count; ++i) {
    const IFileEntry& entry = file->directory[i];
    FUZZ_CHECK(uint64_t{entry.offset} + entry.size <= size);
    if (entry.id == kIFileFreeId) continue;
    // Duplicate ids: only the first is reachable.
    if (FindIndexedEntry(file, entry.id) != &entry) continue;
    CheckItem(file, entry, data);
  }
}

int16_t UnusedId(IFile* file, int16_t from) {
  for (int16_t id = from; id > 0; --id) {
    if (!FindIndexedEntry(file, id)) return id;
  }
  return 0;
}

Bytes ReadBack(IFile* file, int16_t id) {
  int64_t size = GetIndexedItemSize(file, id);
  FUZZ_CHECK(size >= 0);
  Bytes out(static_cast<size_t>(size));
  FUZZ_CHECK(ReadIndexedItem(file, out.data(), out.size(), id) == out.size());
  return out;
}

// New items, an append and a rewrite survive closing and reopening the file.
void CheckWriteRound(IFile* file, const uint8_t* data, size_t size) {
  const int16_t first = UnusedId(file, 0x7FFF);
  const int16_t second = first > 0 ? UnusedId(file, static_cast<int16_t>(first - 1)) : 0;
  if (first <= 0 || second <= 0) {
    FUZZ_CHECK(CloseIndexedFile(file) == kOk);
    return;
  }
  Bytes a(data, data + std::min<size_t>(size, 200));
  Bytes b(a.rbegin(), a.rend());
  Bytes tail(data, data + std::min<size_t>(size, 3));

  FUZZ_CHECK(WriteIndexedItem(file, a.data(), a.size(), first) == a.size());
  // Refused (0) when another entry uses the space after the item.
  size_t appended = AppendToIndexedItem(file, tail.data(), tail.size(), first);
  FUZZ_CHECK(appended == 0 || appended == tail.size());
  a.insert(a.end(), tail.begin(), tail.begin() + appended);
  FUZZ_CHECK(WriteIndexedItem(file, b.data(), b.size(), second) == b.size());
  b.resize(b.size() / 2);
  FUZZ_CHECK(WriteIndexedItem(file, b.data(), b.size(), second) == b.size());
  FUZZ_CHECK(ReadBack(file, first) == a);
  FUZZ_CHECK(ReadBack(file, second) == b);

  Stream* stream = file->stream;
  FUZZ_CHECK(CloseIndexedFile(file) == kOk);
  IFile* reopened = nullptr;
  FUZZ_CHECK(OpenIndexedFile(&reopened, stream, kIFileTypeAny) == kOk);
  FUZZ_CHECK(ReadBack(reopened, first) == a);
  FUZZ_CHECK(ReadBack(reopened, second) == b);
  FUZZ_CHECK(CloseIndexedFile(reopened) == kOk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const uint32_t allocated = krpls::fuzz::HeapInUse();
  Stream* stream = MemoryStreamWith(data, size);
  IFile* file = reinterpret_cast<IFile*>(1);
  Result r = OpenIndexedFile(&file, stream, kIFileTypeAny);
  if (r != kOk) {
    FUZZ_CHECK(file == nullptr);
  } else {
    CheckDirectory(file, data, size);
    if (file->count < 0xFFFF - 2) {
      CheckWriteRound(file, data, size);
    } else {
      FUZZ_CHECK(CloseIndexedFile(file) == kOk);
    }
  }
  FUZZ_CHECK(stream->close(stream) == kOk);
  FUZZ_CHECK(krpls::fuzz::HeapInUse() == allocated);
  return 0;
}
