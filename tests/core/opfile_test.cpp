/*
 * Exercises op files: sequences of items, each a four-byte header (operator and length) plus
 * payload, kept in numbered memory blocks or in a temporary file. In memory mode a position holds
 * the block number from bit 20 up and the offset in the block below it. The tests write items,
 * seek, read back until a null result and then ask the op file for the error it remembers. The
 * fixture gives op files and virtual memory a directory of their own. The later tests store op
 * files as numbered sections of an indexed file, where the handle opens and closes them.
 */
#include "core/opfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/ifile.h"
#include "core/vmem.h"
#include "tests/kit/filter_kit.h"

namespace krpls::core {
namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr own an op file and turns a failed close into a test failure. Owners that are
// local to a test body are gone before TearDown shuts virtual memory down.
struct OpFileCloser {
  void operator()(OpFile* op) const { EXPECT_EQ(OpFileClose(op), kOk); }
};
using OpFilePtr = std::unique_ptr<OpFile, OpFileCloser>;

// An item as plain values, so that whole sequences compare with ==. The size of the payload stands
// for the stored length.
struct Item {
  uint16_t op;
  std::vector<uint8_t> payload;
  bool operator==(const Item&) const = default;
};

// Neighbouring bytes differ by 7 modulo 256, so a shifted payload shows up: Pattern(3, 2) gives 2,
// 9, 16. Different seeds keep the payloads of different items apart.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Returns the position at which the item starts, or kOpWriteFailed.
int64_t Write(OpFile* op, const Item& item) {
  return OpFileWriteItem(op, item.op, item.payload.data(), item.payload.size());
}

// Every item up to the end item (or the end of the data).
std::vector<Item> ReadAll(OpFile* op) {
  std::vector<Item> items;
  // Only a null result ends the loop, not a length of zero, so items without payload are collected
  // too. Null also comes back after an error; OpFileGetError tells the two apart.
  while (void* payload = OpFileReadItem(op)) {
    auto* bytes = static_cast<uint8_t*>(payload);
    // Operator and length are looked up from the payload pointer, so they and the bytes have to be
    // copied before the item is freed.
    items.push_back({OpFileItemOperator(payload),
                     std::vector<uint8_t>(bytes, bytes + OpFileItemLength(payload))});
    EXPECT_EQ(OpFileFreeItem(payload), kOk);
  }
  return items;
}

// Sends the temporary files of op files to a subdirectory and those of virtual memory to its
// parent, so that TempFileCount does not count the latter.
class OpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tempDir_ = dir_.path() / "tmp";
    fs::create_directory(tempDir_);
    // The earlier path may be null, which is not the same as an empty one; hadTempPath_ remembers
    // that so TearDown can put null back. The text is copied before SetTempPath changes the
    // setting.
    const char* saved = GetTempPath();
    hadTempPath_ = saved != nullptr;
    if (saved) savedTempPath_ = saved;
    (void)SetTempPath(tempDir_.c_str());
    (void)VmSetTempPath(dir_.path().c_str());
    ASSERT_EQ(VmInit(), kOk);
  }

  void TearDown() override {
    (void)VmShutdown();
    (void)VmSetTempPath(nullptr);
    (void)SetTempPath(hadTempPath_ ? savedTempPath_.c_str() : nullptr);
  }

  // The pointer starts as null, so if a failed open stores nothing the result is empty, which
  // ASSERT_TRUE can catch; a unique_ptr does not run its deleter for null.
  OpFilePtr Open(uint16_t flags) {
    OpFile* op = nullptr;
    EXPECT_EQ(OpFileOpen(&op, flags), kOk);
    return OpFilePtr(op);
  }

  size_t TempFileCount() const { return testkit::CountDirectoryEntries(tempDir_); }

  testkit::TempDir dir_{"opfile_"};
  fs::path tempDir_;
  std::string savedTempPath_;
  bool hadTempPath_ = false;
};

TEST_F(OpFileTest, FirstItemIsAtZeroAndReplaysUpToTheEndItem) {
  // Zero selects file mode. It is written as uint16_t{0} because a braced list in a range-for
  // needs a single element type.
  for (uint16_t flags : {kOpFileMemory, uint16_t{0}}) {
    SCOPED_TRACE(flags);
    OpFilePtr op = Open(flags);
    ASSERT_TRUE(op);
    const Item item{5, Pattern(10, 1)};
    EXPECT_EQ(Write(op.get(), item), 0);
    // 4 bytes of header and 10 of payload.
    EXPECT_EQ(op->position, 14u);
    ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
    EXPECT_EQ(ReadAll(op.get()), std::vector<Item>{item});
    EXPECT_EQ(OpFileReadItem(op.get()), nullptr);  // the end item stays the next item
    EXPECT_EQ(OpFileGetError(op.get()), kOk);
  }
}

TEST_F(OpFileTest, ItemsCrossBlocksThroughEndOfBlockMarks) {
  OpFilePtr op = Open(kOpFileMemory);
  // Small blocks make the boundaries reachable with short items. This is set before the first
  // write, so block 0 already gets 64 bytes, as checked below.
  op->blockCapacity = 64;
  const std::vector<Item> items = {{1, Pattern(30, 1)}, {2, Pattern(30, 2)}, {3, Pattern(100, 3)}};
  // Takes 34 bytes, but needs room for 30 + 8: the last 4 are for the mark or end item that may
  // follow.
  EXPECT_EQ(Write(op.get(), items[0]), 0);
  // 34 + 38 bytes of room do not fit 64: the mark ends block 0.
  EXPECT_EQ(Write(op.get(), items[1]), int64_t{1} << 20);
  // Larger than a block: one of its own, exactly payload + 8.
  EXPECT_EQ(Write(op.get(), items[2]), int64_t{2} << 20);
  ASSERT_NE(OpFileFindBlock(op.get(), 2), nullptr);
  EXPECT_EQ(OpFileFindBlock(op.get(), 2)->size, 108u);
  EXPECT_EQ(OpFileFindBlock(op.get(), 0)->size, 64u);

  ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
  // The marks are followed silently: three items come back and none of them stands for a mark.
  EXPECT_EQ(ReadAll(op.get()), items);
  EXPECT_EQ(OpFileGetError(op.get()), kOk);
}

// A pass that hands each item back for the next one reads what OpFileReadItem reads, in
// memory and in file mode, through items that shrink and grow; a shorter item in a
// larger block has zeros past its end, as a new block has.
TEST_F(OpFileTest, ReadingIntoTheLastItemsBlockReadsTheSameItems) {
  const std::vector<Item> items = {{1, Pattern(40, 1)}, {2, Pattern(3, 2)}, {3, {}},
                                   {4, Pattern(41, 4)}, {5, Pattern(200, 5)}, {6, Pattern(7, 6)}};
  for (uint16_t flags : {kOpFileMemory, uint16_t{0}}) {
    SCOPED_TRACE(flags);
    OpFilePtr op = Open(flags);
    ASSERT_TRUE(op);
    for (const Item& item : items) ASSERT_GE(Write(op.get(), item), 0);
    ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
    std::vector<Item> read;
    void* payload = nullptr;
    size_t largest = 0;
    // Each payload goes back into the call that fetches the next one, so the loop frees nothing
    // itself and has to copy the bytes before it goes round. The first call passes null, as there
    // is nothing to hand back yet.
    while ((payload = OpFileReadNextItem(op.get(), payload)) != nullptr) {
      auto* bytes = static_cast<uint8_t*>(payload);
      const uint16_t length = OpFileItemLength(payload);
      read.push_back({OpFileItemOperator(payload), std::vector<uint8_t>(bytes, bytes + length)});
      largest = std::max<size_t>(largest, length);
      // The payload starts 4 bytes into its allocation, hence bytes - 4 and i + 4. Leftovers can
      // only lie below the largest length so far: after the 40-byte item, the 3-byte one is
      // checked at offsets 3 to 39 at most. An item that sets a new maximum has nothing to check.
      for (size_t i = length; i + 4 < MemUsableSize(bytes - 4) && i < largest; ++i) {
        ASSERT_EQ(bytes[i], 0) << "a byte of an earlier item past " << length;
      }
    }
    EXPECT_EQ(read, items);
    EXPECT_EQ(OpFileGetError(op.get()), kOk);
  }
}

// An item block's memory is not cleared when it is made: a read where the writes ended
// meets an end item whatever bytes the memory held.
TEST_F(OpFileTest, BytesPastTheWritesReadAsTheEnd) {
  OpFilePtr op = Open(kOpFileMemory);
  const Item item{7, Pattern(12, 5)};
  ASSERT_EQ(Write(op.get(), item), 0);
  BlockNode* block = OpFileFindBlock(op.get(), 0);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<uint8_t*>(VmLock(block->handle));
  ASSERT_NE(bytes, nullptr);
  // The position is 4 + 12 = 16 in block 0, so it serves directly as an offset into the locked
  // bytes. Read as a header, the filler would be an item with operator and length 0xBEBE, not an
  // end.
  std::fill(bytes + op->position, bytes + op->position + 64, uint8_t{0xBE});
  ASSERT_EQ(VmUnlock(block->handle), kOk);
  // Read on where the write stopped, as a reader following a writer does.
  EXPECT_EQ(OpFileReadItem(op.get()), nullptr);
  EXPECT_EQ(OpFileGetError(op.get()), kOk);
  OpFile* raw = nullptr;
  ASSERT_EQ(CopyMemoryOpFile(op.get(), &raw), kOk);
  OpFilePtr copy(raw);
  ASSERT_EQ(OpFileSeek(copy.get(), 0), kOk);
  EXPECT_EQ(ReadAll(copy.get()), std::vector<Item>{item});
  EXPECT_EQ(OpFileGetError(copy.get()), kOk);
}

TEST_F(OpFileTest, SeekToAMissingBlockFails) {
  OpFilePtr op = Open(kOpFileMemory);
  ASSERT_GE(Write(op.get(), {1, Pattern(8, 1)}), 0);
  // Block 3, offset 0, while only block 0 exists. The error sticks: the read and the write below
  // fail too, although the same write worked before the seek.
  EXPECT_EQ(OpFileSeek(op.get(), 3u << 20), kErrImageStore);
  EXPECT_EQ(OpFileGetError(op.get()), kErrImageStore);
  EXPECT_EQ(OpFileReadItem(op.get()), nullptr);
  EXPECT_EQ(Write(op.get(), {1, Pattern(8, 1)}), kOpWriteFailed);
}

TEST_F(OpFileTest, SeekAfterWritingEndsTheDataAndTheEndMarkerAppends) {
  for (uint16_t flags : {kOpFileMemory, uint16_t{0}}) {
    SCOPED_TRACE(flags);
    OpFilePtr op = Open(flags);
    // b has no payload and takes just its header: a covers offsets 0 to 9, b starts at 10, and the
    // end item follows at 14.
    const Item a{1, Pattern(6, 1)}, b{2, Pattern(0, 0)}, c{3, Pattern(9, 3)};
    ASSERT_GE(Write(op.get(), a), 0);
    const int64_t atB = Write(op.get(), b);
    ASSERT_GE(atB, 0);
    ASSERT_EQ(OpFileSeek(op.get(), static_cast<uint32_t>(atB)), kOk);
    EXPECT_EQ(ReadAll(op.get()), std::vector<Item>{b});
    ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
    EXPECT_EQ(ReadAll(op.get()), (std::vector<Item>{a, b}));

    // Puts the position on the end item, so that c replaces it. Were c written behind it, the
    // replay below would stop after b.
    ASSERT_EQ(OpFileSeekToEndMarker(op.get()), kOk);
    ASSERT_GE(Write(op.get(), c), 0);
    ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
    EXPECT_EQ(ReadAll(op.get()), (std::vector<Item>{a, b, c}));
    EXPECT_EQ(OpFileGetError(op.get()), kOk);
  }
}

TEST_F(OpFileTest, RefusesTheBlockAfterNumber4095) {
  OpFilePtr op = Open(kOpFileMemory);
  op->blockCapacity = 16;  // every 10-byte item needs a block of its own
  const Item item{1, Pattern(10, 1)};
  // The block number has the upper 12 bits of a 32-bit position, so numbers run from 0 to 4095.
  for (uint32_t i = 0; i < kOpMaxBlocks; ++i) {
    ASSERT_EQ(Write(op.get(), item), int64_t{i} << 20) << i;
  }
  EXPECT_EQ(Write(op.get(), item), kOpWriteFailed);
  EXPECT_EQ(OpFileGetError(op.get()), kErrVirtualMemory);
  EXPECT_EQ(op->blockCount, kOpMaxBlocks);
  // The refused write leaves the position where the last good one put it: block 4095, offset 4 +
  // 10.
  EXPECT_EQ(op->position, (4095u << 20) | 14);
}

TEST_F(OpFileTest, RefusesItemsAbove65535Bytes) {
  // The length field has 16 bits, so 65535 is the largest payload; one byte more gives null rather
  // than a truncated length.
  EXPECT_EQ(OpFileAllocItem(1, 65536), nullptr);
  void* largest = OpFileAllocItem(1, 65535);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(OpFileItemLength(largest), 65535);

  for (uint16_t flags : {kOpFileMemory, uint16_t{0}}) {
    SCOPED_TRACE(flags);
    OpFilePtr op = Open(flags);
    std::vector<uint8_t> big(65536);
    EXPECT_EQ(OpFileWriteItem(op.get(), 1, big.data(), big.size()), kOpWriteFailed);
    EXPECT_EQ(OpFileGetError(op.get()), kErrValueOutOfBounds);
    EXPECT_EQ(op->position, 0u);
  }
  OpFilePtr op = Open(kOpFileMemory);
  // Writing a built item does not take it over: the test still frees it below.
  EXPECT_EQ(OpFileWriteBuiltItem(op.get(), largest), 0);
  // The item needs 65535 + 8 = 65543 bytes; the block is that large unless the normal capacity is
  // larger still.
  EXPECT_EQ(OpFileFindBlock(op.get(), 0)->size, std::max<uint32_t>(op->blockCapacity, 65543));
  EXPECT_EQ(OpFileFreeItem(largest), kOk);
}

TEST_F(OpFileTest, TempFileIsKeptOnlyWhenAsked) {
  struct Case {
    uint16_t flags;
    // What op->flags holds after the open: keeping the file overrides kOpFileMemory, and
    // kOpFileImageStore is dropped too.
    uint16_t modeFlags;
    bool kept;
  };
  const Case cases[] = {
      {kOpFileMemory | kOpFileKeepTemp, kOpFileKeepTemp, true},
      {kOpFileKeepTemp | kOpFileImageStore, kOpFileKeepTemp, true},
      {0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // A bare pointer, because the file has to be closed before the directory is counted, not at
    // the end of the scope.
    OpFile* op = nullptr;
    ASSERT_EQ(OpFileOpen(&op, c.flags), kOk);
    EXPECT_EQ(op->flags, c.modeFlags);
    ASSERT_NE(op->stream, nullptr);
    EXPECT_EQ(op->descriptor, nullptr);
    const uint8_t data[] = {1, 2, 3};
    const uint8_t raw[] = {9, 8, 7, 6, 5};
    EXPECT_EQ(OpFileWriteItem(op, 7, data, sizeof data), 0);
    // Starts at 7, right behind the 4 + 3 bytes of the first item.
    EXPECT_EQ(OpFileWriteRaw(op, raw, sizeof raw), 7);
    ASSERT_EQ(OpFileClose(op), kOk);

    ASSERT_EQ(TempFileCount(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    // All fields are little-endian: operator 7, length 3 and its bytes; then the raw bytes under a
    // header of their own, operator 0xFFFE and length 5; then four zero bytes as the end item.
    const std::vector<uint8_t> expected = {7, 0, 3, 0, 1, 2, 3, 0xFE, 0xFF, 5,
                                           0, 9, 8, 7, 6, 5, 0, 0,    0,    0};
    EXPECT_EQ(testkit::ReadFileBytes(fs::directory_iterator(tempDir_)->path()), expected);
    // Empties the directory, so that the next case counts from zero.
    fs::remove_all(tempDir_);
    fs::create_directory(tempDir_);
  }
}

TEST_F(OpFileTest, RawBytesInFileModeReadBackAsOneItem) {
  OpFilePtr op = Open(0);
  const std::vector<uint8_t> raw = Pattern(20, 5);
  EXPECT_EQ(OpFileWriteRaw(op.get(), raw.data(), raw.size()), 0);
  // Raw bytes get a header as well, so 20 of them take 24. Without one, a reader would take the
  // first four raw bytes for an operator and a length.
  EXPECT_EQ(op->position, 24u);
  ASSERT_EQ(OpFileSeek(op.get(), 0), kOk);
  EXPECT_EQ(ReadAll(op.get()), (std::vector<Item>{{kOpRawBytes, raw}}));
  EXPECT_EQ(OpFileGetError(op.get()), kOk);
}

TEST_F(OpFileTest, CopyIsIndependentOfItsSource) {
  OpFilePtr source = Open(kOpFileMemory);
  source->blockCapacity = 64;
  // Fills two blocks: 34 bytes are used when the second item asks for 48, which do not fit 64, so
  // it opens block 1. There 44 + 13 = 57 leaves room for the third.
  const std::vector<Item> items = {{1, Pattern(30, 1)}, {2, Pattern(40, 2)}, {3, Pattern(5, 3)}};
  for (const Item& item : items) ASSERT_GE(Write(source.get(), item), 0);
  ASSERT_EQ(OpFileSeek(source.get(), 0), kOk);

  OpFile* raw = nullptr;
  ASSERT_EQ(CopyMemoryOpFile(source.get(), &raw), kOk);
  OpFilePtr copy(raw);
  EXPECT_EQ(copy->flags, source->flags);
  EXPECT_EQ(copy->blockCount, source->blockCount);
  for (uint32_t n = 0; n < source->blockCount; ++n) {
    ASSERT_NE(OpFileFindBlock(copy.get(), n), nullptr);
    EXPECT_EQ(OpFileFindBlock(copy.get(), n)->size, OpFileFindBlock(source.get(), n)->size);
    EXPECT_NE(OpFileFindBlock(copy.get(), n)->handle, OpFileFindBlock(source.get(), n)->handle);
  }

  ASSERT_EQ(OpFileSeekToEndMarker(source.get()), kOk);
  ASSERT_GE(Write(source.get(), {4, Pattern(3, 4)}), 0);
  ASSERT_EQ(OpFileSeek(source.get(), 0), kOk);
  EXPECT_EQ(ReadAll(source.get()).size(), 4u);
  // No seek is needed here: the source stood at 0 when it was copied, and the copy took over that
  // position. The item added to the source since then must not appear.
  EXPECT_EQ(ReadAll(copy.get()), items);

  OpFilePtr fileMode = Open(0);
  // raw still holds the pointer that copy owns; the failing call resets it to null.
  EXPECT_EQ(CopyMemoryOpFile(fileMode.get(), &raw), kErrInsufficientMemory);
  EXPECT_EQ(raw, nullptr);
}

// Sections ------------------------------------------------------------------------------

struct HandleCloser {
  void operator()(IndexedFileHandle* handle) const {
    EXPECT_EQ(CloseIndexedFileHandle(handle), kOk);
  }
};
using HandlePtr = std::unique_ptr<IndexedFileHandle, HandleCloser>;

// Sections differ in operator, size and content, so a mixed-up directory entry shows: section 7
// starts with operator 17 and 350 bytes. The 3000 equal bytes give the compressed type a long run.
std::vector<Item> SectionItems(int16_t id) {
  return {{static_cast<uint16_t>(10 + id), Pattern(static_cast<size_t>(id) * 50, 1)},
          {2, std::vector<uint8_t>(3000, static_cast<uint8_t>(id))},
          {30, Pattern(12, static_cast<uint8_t>(id))}};
}

// The section stays tied to its handle and is closed through it, so it must not be put into an
// OpFilePtr.
std::vector<Item> ReadSection(IndexedFileHandle* handle, int16_t id) {
  OpFile* section = nullptr;
  EXPECT_EQ(OpenOpFileSection(handle, id, &section), kOk);
  if (!section) return {};
  std::vector<Item> items = ReadAll(section);
  EXPECT_EQ(OpFileGetError(section), kOk);
  CloseOpFileSection(handle);
  return items;
}

TEST_F(OpFileTest, SectionsSurviveTheDirectoryGrowing) {
  constexpr int16_t kSections = 12;  // the directory outgrows the room for ten entries
  for (uint16_t type : {kIFileTypeKmx, kIFileTypeKmxCompressed}) {
    SCOPED_TRACE(type);
    const std::string path = dir_.Path("sections.kmx");
    fs::remove(path);
    {
      IndexedFileHandle* raw = nullptr;
      ASSERT_EQ(OpenIndexedFileHandle(&raw, path.c_str(), 0x302, type), kOk);
      // Closed at the end of this scope, so everything after it works on a newly opened file.
      HandlePtr handle(raw);
      for (int16_t id = 1; id <= kSections; ++id) {
        OpFile* section = nullptr;
        ASSERT_EQ(BeginOpFileSection(handle.get(), id, &section), kOk);
        EXPECT_EQ(section->lzw != nullptr, type == kIFileTypeKmxCompressed);
        for (const Item& item : SectionItems(id)) ASSERT_GE(Write(section, item), 0);
        ASSERT_EQ(EndOpFileSection(handle.get()), kOk);
      }
    }

    // Every entry covers its section whole: the next one starts where it ends.
    IndexedFileHandle* raw = nullptr;
    ASSERT_EQ(OpenIndexedFileHandle(&raw, path.c_str(), 2, type), kOk);
    HandlePtr handle(raw);
    // Sorted as a copy, which leaves the order of the handle's own directory alone.
    std::vector<IFileEntry> entries(handle->file->directory,
                                    handle->file->directory + handle->file->count);
    std::sort(entries.begin(), entries.end(),
              [](const IFileEntry& a, const IFileEntry& b) { return a.offset < b.offset; });
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
      EXPECT_EQ(entries[i].offset + entries[i].size, entries[i + 1].offset) << i;
    }
    // The last section has no successor to compare with, so it is checked against the end of the
    // file.
    EXPECT_EQ(entries.back().offset + entries.back().size, fs::file_size(path));

    for (int16_t id = 1; id <= kSections; ++id) {
      EXPECT_EQ(ReadSection(handle.get(), id), SectionItems(id)) << id;
    }

    OpFilePtr copy = Open(kOpFileMemory);
    EXPECT_EQ(CopySectionToOpFile(handle.get(), 3, copy.get()), kOk);
    ASSERT_EQ(OpFileSeek(copy.get(), 0), kOk);
    EXPECT_EQ(ReadAll(copy.get()), SectionItems(3));
    // An unknown id gives 1, not kOk, from copying and opening alike.
    EXPECT_EQ(CopySectionToOpFile(handle.get(), 99, copy.get()), 1);
    OpFile* absent = nullptr;
    EXPECT_EQ(OpenOpFileSection(handle.get(), 99, &absent), 1);
    EXPECT_EQ(absent, nullptr);

    // Writing an id again replaces the section.
    OpFile* section = nullptr;
    ASSERT_EQ(BeginOpFileSection(handle.get(), 5, &section), kOk);
    const Item replacement{44, Pattern(7, 9)};
    ASSERT_GE(Write(section, replacement), 0);
    ASSERT_EQ(EndOpFileSection(handle.get()), kOk);
    EXPECT_EQ(ReadSection(handle.get(), 5), std::vector<Item>{replacement});

    if (type == kIFileTypeKmx) {
      // Plain sections can also be read in place at their entry offsets.
      OpFile* reader = OpenIndexedFileOpFile(handle->file);
      ASSERT_NE(reader, nullptr);
      ASSERT_EQ(OpFileSeek(reader, FindIndexedEntry(handle->file, 7)->offset), kOk);
      void* first = OpFileReadItem(reader);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(OpFileItemOperator(first), 17);
      EXPECT_EQ(OpFileFreeItem(first), kOk);
      FreeIndexedFileOpFile(reader);
    }
  }
}

TEST_F(OpFileTest, EmptySectionOfATempIndexedFileReadsAsEnded) {
  IndexedFileHandle* raw = nullptr;
  ASSERT_EQ(CreateTempIndexedFileHandle(&raw), kOk);
  HandlePtr handle(raw);
  OpFile* section = nullptr;
  ASSERT_EQ(BeginOpFileSection(handle.get(), 1, &section), kOk);
  ASSERT_EQ(EndOpFileSection(handle.get()), kOk);
  ASSERT_EQ(BeginOpFileSection(handle.get(), 2, &section), kOk);
  ASSERT_GE(Write(section, {3, Pattern(4, 1)}), 0);
  ASSERT_EQ(EndOpFileSection(handle.get()), kOk);

  // Section 1 holds no items; reading it must end at once and not run on into the items of section
  // 2.
  EXPECT_TRUE(ReadSection(handle.get(), 1).empty());
  EXPECT_EQ(ReadSection(handle.get(), 2), (std::vector<Item>{{3, Pattern(4, 1)}}));
}

}  // namespace
}  // namespace krpls::core
