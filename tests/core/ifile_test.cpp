/*
 * Exercises indexed files: a header with type and count, a directory of entries giving id, size
 * and offset, and the item bytes behind it. Most tests build a file on a memory stream, close it
 * so that the directory is written, then reopen the resulting bytes and read the items back.
 * Others start from an image made by hand, to get layouts that normal writes would not produce or
 * that are damaged. The indexed file and its stream are closed separately, in that order, unless a
 * call closes both. The fixture compares allocated memory before and after each test, so a
 * forgotten close fails the test.
 */
#include "core/ifile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/stream.h"

namespace krpls::core {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kNewMemory = kStreamMemory | kStreamCreate | kStreamReadModifyWrite;
constexpr uint16_t kExistingMemory = kStreamMemory | kStreamReadModifyWrite;

// Item contents that differ by id and by position, so a misplaced byte shows.
Bytes Pattern(int seed, size_t n) {
  Bytes out(n);
  // Multiplying by 7 repeats after 256 bytes, so i / 256 is added to tell one run of 256 from the
  // next: for seed 1, byte 0 is 31 and byte 256 is 32. The factor 31 gives neighbouring seeds
  // different bytes at the same position.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed * 31 + i * 7 + i / 256);
  return out;
}

// A memory stream holding `bytes`, opened as an existing file.
Stream* MemoryStreamWith(const Bytes& bytes, uint16_t flags = kExistingMemory) {
  Stream* stream = nullptr;
  // A failed check is recorded but does not end the function, since the ASSERT macros only work in
  // functions returning void. The stream is left at its end, so opening an indexed file on it may
  // not assume that it stands at the header.
  EXPECT_EQ(OpenStream(&stream, nullptr, flags), kOk);
  if (!bytes.empty()) {
    EXPECT_EQ(stream->write(stream, bytes.data(), bytes.size()), bytes.size());
  }
  return stream;
}

Bytes Contents(const Stream* stream) {
  // For these memory streams osPosition serves as the length of the data. The bytes are copied, so
  // they stay usable after the stream is closed.
  return Bytes(stream->block, stream->block + stream->osPosition);
}

// The size is held in 32 bits for both formats; RawFile cuts it to 16 when the type has short
// sizes. The id is signed because free entries carry a negative one.
struct RawEntry {
  int16_t id;
  uint32_t size;
  uint32_t offset;
};

// A file image of `length` bytes: header, entries, and the pattern of each byte's own
// offset everywhere after the directory. countOverride replaces the header's count.
Bytes RawFile(uint16_t type, const std::vector<RawEntry>& entries, size_t length,
              std::optional<uint16_t> countOverride = std::nullopt) {
  Bytes out;
  ByteWriter writer(out);
  writer.PutU16Le(type);
  // A count that differs from the entries really written gives a directory that claims more than
  // the file holds.
  writer.PutU16Le(countOverride.value_or(static_cast<uint16_t>(entries.size())));
  for (const RawEntry& entry : entries) {
    writer.PutI16Le(entry.id);
    // This bit of the type selects the entry format: 2 + 2 + 4 = 8 bytes with short sizes, 2 + 4 +
    // 4 = 10 with long ones.
    if (type & kIFileLongSizes) {
      writer.PutU32Le(entry.size);
    } else {
      writer.PutU16Le(static_cast<uint16_t>(entry.size));
    }
    writer.PutU32Le(entry.offset);
  }
  const size_t directoryEnd = out.size();
  Bytes all = Pattern(0, length);
  // One short entry ends the directory at 12, so a length of 16 adds pattern bytes 12 to 15. A
  // length below the directory's end adds nothing and does not cut the directory.
  if (out.size() < length) out.insert(out.end(), all.begin() + directoryEnd, all.end());
  return out;
}

Bytes ReadItem(IFile* file, int16_t id) {
  int64_t size = GetIndexedItemSize(file, id);
  // An absent item and an empty one both come back as no bytes. Tests that must tell them apart
  // ask for the size, which is -1 for an absent item.
  if (size < 0) return {};
  Bytes out(static_cast<size_t>(size));
  EXPECT_EQ(ReadIndexedItem(file, out.data(), out.size(), id), out.size());
  return out;
}

// Returns the bytes written. 0 means a refusal, but it is also the right answer for an empty item,
// so a test writing one needs another check, such as the count.
size_t Write(IFile* file, const Bytes& data, int16_t id) {
  return WriteIndexedItem(file, data.data(), data.size(), id);
}

class IFileTest : public ::testing::Test {
 protected:
  void SetUp() override { allocatedAtStart_ = MemAllocatedBytes(); }
  // Pending failures are cancelled first, so a test that stopped early does not pass them on to
  // the next. The byte count then catches blocks that a test or the code under test left behind.
  void TearDown() override {
    MemFailNextAllocations(0);
    EXPECT_EQ(MemAllocatedBytes(), allocatedAtStart_) << "blocks left allocated";
  }

  // A new indexed file on a new memory stream; the stream is closed in Close().
  IFile* NewFile(uint16_t type) {
    Stream* stream = MemoryStreamWith({}, kNewMemory);
    IFile* file = nullptr;
    EXPECT_EQ(OpenIndexedFile(&file, stream, type), kOk);
    return file;
  }

  // Closes the indexed file and its memory stream, returning the file's bytes.
  Bytes Close(IFile* file) {
    // Order matters: the stream pointer is taken while the file object still exists, the bytes are
    // copied after the directory has been written, and the stream is closed last because closing
    // the indexed file leaves it open.
    Stream* stream = file->stream;
    EXPECT_EQ(CloseIndexedFile(file), kOk);
    Bytes out = Contents(stream);
    EXPECT_EQ(stream->close(stream), kOk);
    return out;
  }

  // Gives null when opening fails, after recording the failure. The stream is then not closed
  // here, so the leak check may fail as well.
  IFile* Reopen(const Bytes& bytes, uint16_t type = kIFileTypeAny) {
    Stream* stream = MemoryStreamWith(bytes);
    IFile* file = nullptr;
    EXPECT_EQ(OpenIndexedFile(&file, stream, type), kOk);
    return file;
  }

  uint32_t allocatedAtStart_ = 0;
};

struct FormatCase {
  const char* label;
  uint16_t type;
  size_t entryBytes;
};
const FormatCase kFormats[] = {
    {"short sizes", kIFileTypeResource, 8},
    {"long sizes", kIFileTypeKmx, 10},
};

TEST_F(IFileTest, NewFileReservesTenEntriesAndWritesItsEntryFormat) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.label);
    IFile* file = NewFile(c.type);
    ASSERT_NE(file, nullptr);
    // The header takes 4 bytes and ten entries follow, so the first item starts at 84 with short
    // sizes and at 104 with long ones, even if a single entry is used.
    const size_t reserved = 4 + 10 * c.entryBytes;
    EXPECT_EQ(file->stream->osPosition, static_cast<StreamOffset>(reserved));
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(Write(file, hello, 0x1234), 5u);
    EXPECT_EQ(FindIndexedEntry(file, 0x1234)->offset, reserved);

    Bytes image = Close(file);
    ByteCursor cursor(image.data(), image.size());
    EXPECT_EQ(cursor.U16Le(), c.type);
    EXPECT_EQ(cursor.U16Le(), 1u);
    EXPECT_EQ(cursor.U16Le(), 0x1234u);
    // Only the size field differs in width between the formats; reading the wrong width would also
    // shift the offset read next.
    EXPECT_EQ(c.entryBytes == 10 ? cursor.U32Le() : cursor.U16Le(), 5u);
    EXPECT_EQ(cursor.U32Le(), reserved);
    ASSERT_EQ(image.size(), reserved + 5);

    file = Reopen(image, c.type);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadItem(file, 0x1234), hello);
    Close(file);
  }
}

TEST_F(IFileTest, GrowingDirectoryMovesTheFirstItemToTheEnd) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.label);
    IFile* file = NewFile(c.type);
    const uint32_t reserved = static_cast<uint32_t>(4 + 10 * c.entryBytes);
    // The eleventh entry does not fit the ten reserved. With short sizes the directory grows from
    // 84 to 92 bytes and runs into item 1, which lies at 84 to 103, while item 2 at 104 stays
    // where it is.
    for (int16_t id = 1; id <= 11; ++id) ASSERT_EQ(Write(file, Pattern(id, 20), id), 20u);
    Bytes image = Close(file);
    // Twelve slots of 20 bytes for eleven items: item 1 is copied behind item 11 and its old slot
    // stays in the file, partly under the directory.
    EXPECT_EQ(image.size(), reserved + 12 * 20u);

    file = Reopen(image);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->count, 11u);
    EXPECT_EQ(FindIndexedEntry(file, 1)->offset, reserved + 11 * 20u);
    EXPECT_EQ(FindIndexedEntry(file, 2)->offset, reserved + 20u);
    for (int16_t id = 1; id <= 11; ++id) EXPECT_EQ(ReadItem(file, id), Pattern(id, 20)) << id;
    Close(file);
  }
}

TEST_F(IFileTest, DirectoryLongerThanTheFileMovesEveryItemPastIt) {
  // 25 entries need 204 bytes; the items end at 159, or at 84 when all are empty.
  for (size_t evenSize : {6u, 0u}) {
    SCOPED_TRACE(evenSize);
    // Odd ids get empty items, so the directory has to make room for entries without data too. Id
    // 0 is an ordinary id and counts as even.
    auto sizeOf = [evenSize](int16_t id) { return id % 2 ? 0 : evenSize; };
    IFile* file = NewFile(kIFileTypeResource);
    for (int16_t id = 0; id < 25; ++id) {
      ASSERT_EQ(Write(file, Pattern(id, sizeOf(id)), id), sizeOf(id));
    }
    Bytes image = Close(file);
    file = Reopen(image);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->count, 25u);
    for (int16_t id = 0; id < 25; ++id) {
      // The directory ends at 4 + 25 * 8 = 204. Empty items also need an offset behind it,
      // although they have no bytes that could be overwritten.
      EXPECT_GE(FindIndexedEntry(file, id)->offset, 204u) << id;
      EXPECT_EQ(ReadItem(file, id), Pattern(id, sizeOf(id))) << id;
    }
    Close(file);
  }
}

TEST_F(IFileTest, MovedEntriesSharingAnOffsetKeepTheLongestItem) {
  // Two items share offset 20; a third entry makes the directory cover it.
  const Bytes image = RawFile(kIFileTypeResource, {{1, 4, 20}, {2, 8, 20}}, 28);
  const Bytes shared(image.begin() + 20, image.end());
  IFile* file = Reopen(image);
  ASSERT_EQ(Write(file, {9, 9}, 3), 2u);
  Bytes closed = Close(file);

  file = Reopen(closed);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FindIndexedEntry(file, 1)->offset, FindIndexedEntry(file, 2)->offset);
  EXPECT_EQ(ReadItem(file, 1), Bytes(shared.begin(), shared.begin() + 4));
  EXPECT_EQ(ReadItem(file, 2), shared);
  EXPECT_EQ(ReadItem(file, 3), (Bytes{9, 9}));
  Close(file);
}

TEST_F(IFileTest, WritesReuseTheSmallestFreeEntryThatFits) {
  // Zero can serve as the mark because the header is there, so no item can have that offset.
  constexpr uint32_t kEnd = 0;  // expected: a new entry at the end of the file
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    size_t writeSize;
    uint32_t expectedOffset;
  };
  // The directory ends at 28 with three entries and at 36 with four, still short of the first
  // space at 40, so an added entry moves nothing and the offsets stay comparable. Item 7 fills the
  // last ten bytes of the file, which makes 200 the offset of anything appended.
  const std::vector<RawEntry> twoFree = {{-1, 100, 40}, {-1, 50, 140}, {7, 10, 190}};
  const std::vector<RawEntry> equalFree = {{-1, 50, 40}, {-1, 50, 90}, {7, 10, 190}};
  const Case cases[] = {
      {"40 takes the 50-byte entry", twoFree, 40, 140},
      {"50 takes the 50-byte entry", twoFree, 50, 140},
      {"80 takes the 100-byte entry", twoFree, 80, 40},
      {"120 is appended", twoFree, 120, kEnd},
      {"equal sizes take the first", equalFree, 30, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IFile* file = Reopen(RawFile(kIFileTypeResource, c.entries, 200));
    ASSERT_NE(file, nullptr);
    const Bytes data = Pattern(3, c.writeSize);
    ASSERT_EQ(Write(file, data, 5), data.size());
    const uint32_t expected = c.expectedOffset == kEnd ? 200 : c.expectedOffset;
    EXPECT_EQ(FindIndexedEntry(file, 5)->offset, expected);
    EXPECT_EQ(GetIndexedItemSize(file, 5), static_cast<int64_t>(c.writeSize));
    // Reusing a free entry keeps the count, even if the data is shorter than the space: the entry
    // takes the new size and no second entry is made for the rest. Only an append adds one.
    EXPECT_EQ(file->count, c.entries.size() + (c.expectedOffset == kEnd ? 1 : 0));
    EXPECT_EQ(ReadItem(file, 5), data);
    EXPECT_EQ(ReadItem(file, 7).size(), 10u);
    Close(file);
  }
}

TEST_F(IFileTest, RewritingAnItemReusesItsOwnSpaceWhenSmaller) {
  IFile* file = NewFile(kIFileTypeResource);
  ASSERT_EQ(Write(file, Pattern(1, 50), 1), 50u);
  ASSERT_EQ(Write(file, Pattern(2, 100), 2), 100u);
  const uint32_t first = FindIndexedEntry(file, 1)->offset;

  ASSERT_EQ(Write(file, Pattern(3, 30), 1), 30u);
  EXPECT_EQ(FindIndexedEntry(file, 1)->offset, first);
  EXPECT_EQ(file->count, 2u);

  // 60 bytes exceed the 50 that item 1 had at first, so the item gets a new entry and the old one
  // stays as a free entry at the same offset. That makes three entries for two items.
  ASSERT_EQ(Write(file, Pattern(4, 60), 1), 60u);
  EXPECT_EQ(file->count, 3u);
  EXPECT_EQ(FindIndexedEntry(file, kIFileFreeId)->offset, first);
  EXPECT_EQ(ReadItem(file, 1), Pattern(4, 60));
  EXPECT_EQ(ReadItem(file, 2), Pattern(2, 100));
  Close(file);
}

TEST_F(IFileTest, RewritingAnItemThatSharesItsSpaceLeavesTheOtherIntact) {
  const Bytes image = RawFile(kIFileTypeResource, {{1, 8, 20}, {2, 8, 20}}, 28);
  const Bytes shared(image.begin() + 20, image.end());
  IFile* file = Reopen(image);
  // Four bytes would fit into the eight that item 1 has, but item 2 uses the same bytes. The new
  // data therefore goes to the end of the file, at 28.
  ASSERT_EQ(Write(file, Pattern(9, 4), 1), 4u);
  EXPECT_EQ(FindIndexedEntry(file, 1)->offset, 28u);
  EXPECT_EQ(ReadItem(file, 1), Pattern(9, 4));
  EXPECT_EQ(ReadItem(file, 2), shared);
  Close(file);
}

TEST_F(IFileTest, ReplacingKeepsTheOldItemWhenTheDirectoryCannotGrow) {
  IFile* file = NewFile(kIFileTypeResource);
  for (int16_t id = 1; id <= 10; ++id) ASSERT_EQ(Write(file, Pattern(id, 8), id), 8u);
  // All ten reserved entries are in use, and 16 bytes do not fit the old 8, so this write needs an
  // eleventh. That allocation fails, and item 1 must still be readable: its old entry may be given
  // up only once the new one is certain.
  MemFailNextAllocations(1);
  EXPECT_EQ(Write(file, Pattern(11, 16), 1), 0u);
  MemFailNextAllocations(0);
  EXPECT_EQ(file->count, 10u);
  EXPECT_EQ(ReadItem(file, 1), Pattern(1, 8));
  Close(file);
}

TEST_F(IFileTest, AppendWritesOnlyIntoUnusedSpace) {
  struct Case {
    const char* label;
    std::function<void(IFile*)> setUp;  // after items 1 (10 bytes) and 2 (10 bytes)
    int16_t id;
    size_t expected;
  };
  // An item can grow only if nothing starts at its end. A free entry there blocks it as much as a
  // used one, and so does an empty item, whose offset is the end of item 2 although it has no
  // bytes. An id that does not exist is written as a new item.
  const Case cases[] = {
      {"last item", [](IFile*) {}, 2, 5},
      {"item followed by another", [](IFile*) {}, 1, 0},
      {"item followed by a free entry",
       [](IFile* f) { ASSERT_EQ(Write(f, Pattern(2, 40), 2), 40u); }, 1, 0},
      {"item followed by an empty item", [](IFile* f) { ASSERT_EQ(Write(f, {}, 3), 0u); }, 2, 0},
      {"absent id is written anew", [](IFile*) {}, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IFile* file = NewFile(kIFileTypeResource);
    ASSERT_EQ(Write(file, Pattern(1, 10), 1), 10u);
    ASSERT_EQ(Write(file, Pattern(2, 10), 2), 10u);
    c.setUp(file);
    const Bytes before = ReadItem(file, c.id);
    const StreamOffset length = file->stream->osPosition;
    const Bytes tail = Pattern(9, 5);

    EXPECT_EQ(AppendToIndexedItem(file, tail.data(), tail.size(), c.id), c.expected);
    Bytes expected = before;
    if (c.expected) expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadItem(file, c.id), expected);
    if (!c.expected) {
      // A refused append must not leave bytes behind, so the stream keeps its length.
      EXPECT_EQ(file->stream->osPosition, length);
    }
    Close(file);
  }
}

TEST_F(IFileTest, SizesBeyondTheEntryFormatAreRefused) {
  IFile* file = NewFile(kIFileTypeResource);
  const StreamOffset length = file->stream->osPosition;
  // A 16-bit size holds at most 65535. 65536 would wrap to 0 and look like an empty item, so the
  // write is refused before it creates an entry or touches the stream.
  EXPECT_EQ(Write(file, Bytes(65536), 1), 0u);
  EXPECT_EQ(GetIndexedItemSize(file, 1), -1);
  EXPECT_EQ(file->stream->osPosition, length);

  ASSERT_EQ(Write(file, Pattern(1, 65000), 1), 65000u);
  const Bytes tail = Pattern(2, 1000);
  // 65000 + 536 is 65536, one too many, and the item keeps its size. 535 reaches the limit exactly
  // and is accepted, so the check has to cover the sum and not just the piece.
  EXPECT_EQ(AppendToIndexedItem(file, tail.data(), 536, 1), 0u);
  EXPECT_EQ(GetIndexedItemSize(file, 1), 65000);
  EXPECT_EQ(AppendToIndexedItem(file, tail.data(), 535, 1), 535u);
  EXPECT_EQ(GetIndexedItemSize(file, 1), 65535);
  Close(file);

  file = NewFile(kIFileTypeKmx);
  ASSERT_EQ(Write(file, Pattern(1, 65000), 1), 65000u);
  EXPECT_EQ(AppendToIndexedItem(file, tail.data(), tail.size(), 1), 1000u);
  Bytes image = Close(file);
  file = Reopen(image);
  EXPECT_EQ(GetIndexedItemSize(file, 1), 66000);
  Bytes expected = Pattern(1, 65000);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadItem(file, 1), expected);
  Close(file);
}

TEST_F(IFileTest, ReadIndexedItemNextContinuesUntilTheStreamMovesAway) {
  IFile* file = NewFile(kIFileTypeResource);
  const Bytes big = Pattern(5, 50000);
  ASSERT_EQ(Write(file, big, 1), big.size());
  ASSERT_EQ(Write(file, Pattern(6, 10), 2), 10u);

  Bytes piece(20000);
  size_t done = 0;
  // Each call goes on where the one before stopped: 20000, 20000, and then the 10000 that are left
  // of 50000.
  for (size_t expected : {20000u, 20000u, 10000u}) {
    ASSERT_EQ(ReadIndexedItemNext(file, piece.data(), piece.size(), 1), expected);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + expected, big.begin() + done));
    done += expected;
  }

  // The item has been read to its end, so this call starts again and returns a full piece.
  ASSERT_EQ(ReadIndexedItemNext(file, piece.data(), piece.size(), 1), 20000u);
  // Reading item 2 moves the shared stream out of item 1. The next call then starts item 1 over,
  // which the comparison with the beginning of the data shows; continuing would have returned the
  // bytes from 20000 on.
  EXPECT_EQ(ReadItem(file, 2).size(), 10u);
  ASSERT_EQ(ReadIndexedItemNext(file, piece.data(), piece.size(), 1), 20000u);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), big.begin()));
  EXPECT_EQ(ReadIndexedItemNext(file, piece.data(), piece.size(), 3), 0u);
  Close(file);
}

TEST_F(IFileTest, TypeMustMatchUnlessZero) {
  const Bytes image = RawFile(kIFileTypeResource, {{1, 4, 12}}, 16);
  for (auto [type, expected] :
       {std::pair{kIFileTypeFont, kErrIndexedFileType}, std::pair{kIFileTypeAny, kOk},
        std::pair{kIFileTypeResource, kOk}}) {
    SCOPED_TRACE(type);
    StreamPtr stream(MemoryStreamWith(image));
    IFile* file = nullptr;
    EXPECT_EQ(OpenIndexedFile(&file, stream.get(), type), expected);
    EXPECT_EQ(file != nullptr, expected == kOk);
    // After a type mismatch the pointer is null, and closing null counts as success.
    EXPECT_EQ(CloseIndexedFile(file), kOk);
    // Opening and closing without a write leaves the bytes as they were, and so does a refused
    // open.
    EXPECT_EQ(Contents(stream.get()), image);
  }
}

TEST_F(IFileTest, DamagedFilesGiveTheirCodeAndLeaveNothingAllocated) {
  struct Case {
    const char* label;
    Bytes image;
    Result expected;
  };
  // Each image breaks one bound. A count of 3 needs 28 bytes where the file has 21, and 12 + 9 is
  // one past 20. Free entries are checked too, since later writes would use their space. In the
  // last case 0xFFFFFFF0 + 0x20 wraps to 16 in 32 bits, which is below 20, so the sum has to be
  // taken in a wider type or avoided.
  const Case cases[] = {
      {"empty file", {}, kErrShortRead},
      {"short header", {0x23, 0x01, 0x01}, kErrShortRead},
      {"count past the end", RawFile(kIFileTypeResource, {{1, 1, 20}}, 21, 3), kErrRead},
      {"huge count", RawFile(kIFileTypeResource, {}, 4, 0xFFFF), kErrRead},
      {"offset past the end", RawFile(kIFileTypeResource, {{1, 0, 21}}, 20), kErrRead},
      {"size past the end", RawFile(kIFileTypeResource, {{1, 9, 12}}, 20), kErrRead},
      {"free entry past the end", RawFile(kIFileTypeResource, {{-1, 60000, 12}}, 20), kErrRead},
      {"long size past the end", RawFile(kIFileTypeKmx, {{1, 0x80000000, 14}}, 20), kErrRead},
      {"offset and size wrap", RawFile(kIFileTypeKmx, {{1, 0x20, 0xFFFFFFF0}}, 20), kErrRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StreamPtr stream(MemoryStreamWith(c.image));
    // Taken after the stream was filled, so the comparison covers only what the failed open
    // allocated.
    const uint32_t allocated = MemAllocatedBytes();
    // A pointer that is not null shows that the failed open clears it and does not just leave it
    // alone.
    IFile* file = reinterpret_cast<IFile*>(1);
    EXPECT_EQ(OpenIndexedFile(&file, stream.get(), kIFileTypeAny), c.expected);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(MemAllocatedBytes(), allocated);
  }
}

TEST_F(IFileTest, LoadersReportMissingItemsModesAndMemory) {
  IFile* file = NewFile(kIFileTypeResource);
  ASSERT_EQ(Write(file, Pattern(1, 300), 1), 300u);
  ASSERT_EQ(Write(file, {}, 2), 0u);
  struct Case {
    const char* label;
    int16_t id;
    int mode;
    int failAllocations;
    Result item;   // LoadResourceItem
    Result array;  // LoadResourceArray
  };
  // The two loaders differ only in the code for a failed allocation. An empty item loads in mode 0
  // but is a read error in mode 1, so callers cannot treat the modes alike.
  const Case cases[] = {
      {"mode 0", 1, 0, 0, kOk, kOk},
      {"mode 1", 1, 1, 0, kOk, kOk},
      {"missing", 3, 0, 0, kErrResourceMissing, kErrResourceMissing},
      {"bad mode", 1, 2, 0, kErrResourceBad, kErrResourceBad},
      {"no memory", 1, 0, 1, kErrNoMemory, kErrNoMemoryBlock},
      {"empty item, mode 0", 2, 0, 0, kOk, kOk},
      {"empty item, mode 1", 2, 1, 0, kErrRead, kErrRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    void* block = reinterpret_cast<void*>(1);
    MemFailNextAllocations(c.failAllocations);
    EXPECT_EQ(LoadResourceItem(file, c.id, c.mode, &block), c.item);
    // Reset right after the call, so a failure that was not used up cannot hit the test's own
    // allocations.
    MemFailNextAllocations(0);
    EXPECT_EQ(block == nullptr, c.item != kOk);
    if (block && c.id == 1) {
      EXPECT_EQ(std::memcmp(block, Pattern(1, 300).data(), 300), 0);
    }
    if (block) {
      EXPECT_EQ(FreeResourceItem(block), kOk);
    }

    MemFailNextAllocations(c.failAllocations);
    EXPECT_EQ(LoadResourceArray(file, c.id, c.mode, &block), c.array);
    MemFailNextAllocations(0);
    if (block) {
      EXPECT_EQ(FreeResourceArray(block), kOk);
    }
  }

  size_t size = 0;
  // The copy belongs to the caller and is released with MemFree, not with one of the resource
  // functions.
  void* copy = LoadIndexedItemCopy(file, 1, &size);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(std::memcmp(copy, Pattern(1, 300).data(), 300), 0);
  EXPECT_EQ(MemFree(copy), kOk);
  EXPECT_EQ(LoadIndexedItemCopy(file, 3, &size), nullptr);
  Close(file);
}

TEST_F(IFileTest, StringTablesEndWithAnEmptyString) {
  struct Case {
    const char* label;
    std::string item;  // not written for "<absent>"
    Result expected;
    std::vector<std::string> strings;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the text, where a plain literal would stop at the
  // first. "A\0B\0\0" holds two strings and the empty one that ends the table; without the last
  // zero the table has no end and is refused. A table with just the empty string is valid and has
  // no entries.
  const Case cases[] = {
      {"two strings", "A\0B\0\0"s, kOk, {"A", "B"}},
      {"bytes after the end are ignored", "Hello\0\0junk"s, kOk, {"Hello"}},
      {"empty table", "\0"s, kOk, {}},
      {"no empty string", "A\0B\0"s, kErrRead, {}},
      {"unterminated string", "AB"s, kErrRead, {}},
      {"empty item", ""s, kErrRead, {}},
      {"<absent>", ""s, kErrResourceMissing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IFile* file = NewFile(kIFileTypeResource);
    // The label doubles as a switch: here item 1 is not written at all, which gives a different
    // code than an item of zero bytes.
    if (std::string(c.label) != "<absent>") {
      ASSERT_EQ(WriteIndexedItem(file, c.item.data(), c.item.size(), 1), c.item.size());
    }
    char** table = reinterpret_cast<char**>(1);
    EXPECT_EQ(LoadResourceStringTable(file, 1, &table), c.expected);
    if (c.expected == kOk) {
      ASSERT_NE(table, nullptr);
      std::vector<std::string> got;
      // The table of pointers ends with a null pointer, so no count is needed to walk it.
      for (char** p = table; *p; ++p) got.emplace_back(*p);
      EXPECT_EQ(got, c.strings);
    } else {
      EXPECT_EQ(table, nullptr);
    }
    // Also called with the null left by a failed load, which must count as success.
    EXPECT_EQ(FreeResourceStringTable(table), kOk);
    Close(file);
  }
}

TEST_F(IFileTest, CloseReportsAFailedDirectoryWrite) {
  IFile* file = NewFile(kIFileTypeResource);
  ASSERT_EQ(Write(file, Pattern(1, 10), 1), 10u);
  // Saved before the close, because the file object is gone afterwards even if the close fails.
  // The stream still belongs to the test, which closes it itself.
  Stream* stream = file->stream;
  // Hits the allocation needed to write the directory. The error must reach the caller, as the
  // items cannot be found without their directory.
  MemFailNextAllocations(1);
  EXPECT_EQ(CloseIndexedFile(file), kErrNoMemoryBlock);
  MemFailNextAllocations(0);
  EXPECT_EQ(stream->close(stream), kOk);
}

TEST_F(IFileTest, ReadOnlyFilesRefuseWrites) {
  const Bytes image = RawFile(kIFileTypeResource, {{1, 4, 12}}, 16);
  // The memory stream still accepts the direct write that fills it. Without the read-modify-write
  // flag it is the indexed file that refuses writes and appends, and closing it must not rewrite
  // the directory either.
  StreamPtr stream(MemoryStreamWith(image, kStreamMemory));
  IFile* file = nullptr;
  ASSERT_EQ(OpenIndexedFile(&file, stream.get(), kIFileTypeAny), kOk);
  EXPECT_EQ(Write(file, {1, 2}, 2), 0u);
  EXPECT_EQ(AppendToIndexedItem(file, "xy", 2, 1), 0u);
  EXPECT_EQ(CloseIndexedFile(file), kOk);
  EXPECT_EQ(Contents(stream.get()), image);
}

class IFileOnDiskTest : public IFileTest {
 protected:
  void SetUp() override {
    // The base records the allocated bytes first. Both overrides have to call their base version,
    // or the leak check and the reset of injected failures are lost.
    IFileTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "krpls_ifile_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and the string
    // then holds the real name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    IFileTest::TearDown();
  }
  fs::path dir_;
};

TEST_F(IFileOnDiskTest, FileRoundTripThroughCreateRewriteAndAppend) {
  const std::string path = (dir_ / "FONTS.TPF").string();
  IFile* file = nullptr;
  ASSERT_EQ(OpenIndexedFileByName(&file, path.c_str(),
                                  kStreamCreate | kStreamCreateNew | kStreamReadModifyWrite,
                                  kIFileTypeFont),
            kOk);
  // Twelve items are two more than a new file reserves, so the directory also has to grow in a
  // file on disk.
  for (int16_t id = 1; id <= 12; ++id) ASSERT_EQ(Write(file, Pattern(id, 700), id), 700u);
  ASSERT_EQ(CloseIndexedFileAndStream(file), kOk);

  ASSERT_EQ(OpenIndexedFileByName(&file, path.c_str(), kStreamReadModifyWrite, kIFileTypeFont),
            kOk);
  // The 300 bytes go into the space of the old 700, which leaves 400 unused ones before the next
  // item. That is why the append below succeeds although item 3 is not the last.
  ASSERT_EQ(Write(file, Pattern(20, 300), 3), 300u);
  const Bytes tail = Pattern(21, 40);
  ASSERT_EQ(AppendToIndexedItem(file, tail.data(), tail.size(), 3), 40u);
  ASSERT_EQ(CloseIndexedFileAndStream(file), kOk);

  // The type is checked on a file that is otherwise in order, and the same path opens with the
  // right type straight after.
  EXPECT_EQ(OpenResourceFile(&file, path.c_str(), kIFileTypeResource), kErrIndexedFileType);
  ASSERT_EQ(OpenResourceFile(&file, path.c_str(), kIFileTypeFont), kOk);
  for (int16_t id = 1; id <= 12; ++id) {
    Bytes expected = Pattern(id, 700);
    if (id == 3) {
      expected = Pattern(20, 300);
      expected.insert(expected.end(), tail.begin(), tail.end());
    }
    EXPECT_EQ(ReadItem(file, id), expected) << id;
  }
  EXPECT_EQ(CloseResourceFile(file), kOk);
}

TEST_F(IFileOnDiskTest, TempIndexedFileIsDeletedWhenItsStreamCloses) {
  const char* previous = GetTempPath();
  // Copied before the temp path changes, since the pointer may refer to storage that SetTempPath
  // replaces. An empty optional restores the state without a temp path.
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  (void)SetTempPath(dir_.c_str());
  IFile* file = nullptr;
  ASSERT_EQ(CreateTempIndexedFile(&file), kOk);
  // Scratch without a name: it goes with its stream, and nothing is in the directory.
  ASSERT_NE(file->stream->deletePath, nullptr);
  EXPECT_STREQ(file->stream->deletePath, "");
  EXPECT_TRUE(fs::is_empty(dir_));
  ASSERT_EQ(Write(file, Pattern(1, 100), 1), 100u);
  EXPECT_EQ(ReadItem(file, 1), Pattern(1, 100));
  EXPECT_EQ(CloseIndexedFileAndStream(file), kOk);
  EXPECT_TRUE(fs::is_empty(dir_));
  (void)SetTempPath(saved ? saved->c_str() : nullptr);
}

}  // namespace
}  // namespace krpls::core
