/*
 * Exercises the swapping block allocator through its Vm calls and checks the outcome twice:
 * through its counters and return values, and by reading the raw swap file. Blocks are filled with
 * seeded byte patterns, pushed out by a low limit or by VmDiscardNotify, then read back and
 * compared. The allocator's state belongs to the process, not to a fixture object, so SetUp builds
 * it in a fresh directory and TearDown shuts it down and resets the limit, path and handler. Tests
 * that need an empty swap file partway through call VmShutdown and VmInit themselves. The
 * VmConfigure tests at the end use no fixture and only check how a limit is derived.
 */
#include "core/vmem.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "platform/speaker.h"

namespace krpls::core {
namespace {

namespace fs = std::filesystem;

// The fixture's default limit, too high for these tests to reach, so blocks leave memory only
// where a test lowers the limit or calls VmDiscardNotify.
constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();

// Global because the swap failure handler is a plain function pointer without a context argument.
// SetUp zeroes it, so a count covers one test.
int gSwapFailures = 0;
void CountSwapFailure() {
  ++gSwapFailures;
}

// 131 * 256 is a multiple of 256, so the first term alone would repeat every 256 bytes and hide
// data read from a wrong offset. The i >> 9 term adds one for each further 512 bytes: with seed 1,
// byte 0 is 17 and byte 512 is 18.
uint8_t PatternByte(uint32_t seed, size_t i) {
  return static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
}

std::vector<uint8_t> Pattern(uint32_t seed, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = PatternByte(seed, i);
  return bytes;
}

// Writes the seed's pattern into the block the way callers do: lock, copy, mark, unlock.
void Fill(VmHandle handle, uint32_t seed, uint32_t size) {
  // The ASSERT macros return from Fill only, so after a failure here the calling test still
  // carries on. They also need a void function, which is why Fill returns nothing.
  auto* bytes = static_cast<uint8_t*>(VmLock(handle));
  ASSERT_NE(bytes, nullptr);
  std::vector<uint8_t> pattern = Pattern(seed, size);
  std::memcpy(bytes, pattern.data(), size);
  VmMarkDirty(handle);
  ASSERT_EQ(VmUnlock(handle), kOk);
}

// A failed lock gives an empty vector, which cannot equal a non-empty pattern, so callers see the
// failure in their comparison. Locking also brings a swapped block back into memory and can
// thereby push another one out.
std::vector<uint8_t> Contents(VmHandle handle, uint32_t size) {
  auto* bytes = static_cast<const uint8_t*>(VmLock(handle));
  if (bytes == nullptr) return {};
  std::vector<uint8_t> copy(bytes, bytes + size);
  EXPECT_EQ(VmUnlock(handle), kOk);
  return copy;
}

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "vmem_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Must come before VmInit, which opens the swap file in this directory.
    ASSERT_EQ(VmSetTempPath(dir_.c_str()), kOk);
    gSwapFailures = 0;
    VmSetSwapFailHandler(CountSwapFailure);
    platform::ResetRecordedBeeps();
    ASSERT_EQ(VmInit(), kOk);
    VmSetLimit(kNoLimit);
  }

  void TearDown() override {
    // Clears injected failures that a test left behind when an assertion ended it early.
    VmFailNextBlockAllocations(0);
    // Must succeed with blocks still allocated, since several tests end without freeing theirs,
    // and also after a VmInit that failed, as in the last case of InitChoosesTheBlockSize.
    EXPECT_EQ(VmShutdown(), kOk);
    EXPECT_TRUE(SwapPath().empty()) << "the swap file outlived VmShutdown";
    VmSetSwapFailHandler(nullptr);
    VmSetTempPath(nullptr);
    VmSetLimit(kVmDefaultLimit);
    fs::remove_all(dir_);
  }

  // The open swap file, reached through this process's descriptor (its name in the
  // directory is gone once it is made); empty when none is open.
  std::string SwapPath() const {
    // Joining an empty component adds a trailing slash, so a sibling directory whose name merely
    // starts the same does not match. A prefix test is needed because Linux appends " (deleted)"
    // to the link target of an unlinked file.
    const std::string prefix = (dir_ / "").string();
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(prefix, 0) == 0) return entry.path().string();
    }
    return {};
  }

  // The bytes of the swap file at offset.
  std::vector<uint8_t> SwapBytes(uint64_t offset, size_t size) const {
    std::vector<uint8_t> bytes;
    // Opening the /proc entry gives a separate file position, so seeking here does not move the
    // allocator's own.
    std::ifstream file(SwapPath(), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    bytes.resize(size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // Cuts the result to what was really read, so a short or absent file yields a shorter vector
    // and fails the comparison instead of passing as zeros.
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
  }

  void OverwriteSwap(uint64_t offset, const std::vector<uint8_t>& bytes) const {
    // Opened for reading as well as writing because out alone would truncate the file and lose the
    // other records.
    std::fstream file(SwapPath(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

TEST_F(VmTest, LeastRecentlyUsedBlockIsSwappedAndReadBack) {
  constexpr uint32_t kSize = 600'000;
  // This limit has room for two blocks of 600,000 bytes but not for three, so the third
  // allocation, at 1,800,000, forces one out.
  VmSetLimit(kVmMinimumLimit);
  VmHandle first = VmAlloc(0, kSize);
  ASSERT_NE(first, 0);
  Fill(first, 1, kSize);
  VmHandle second = VmAlloc(0, kSize);
  ASSERT_NE(second, 0);
  Fill(second, 2, kSize);
  EXPECT_EQ(VmSwapFileSize(), 0u);

  VmHandle third = VmAlloc(0, kSize);
  ASSERT_NE(third, 0);
  EXPECT_EQ(VmSwapFileSize(), kSize);
  EXPECT_EQ(VmResidentBytes(), 2 * kSize);
  EXPECT_EQ(VmAllocatedBytes(), 3 * kSize);
  EXPECT_EQ(SwapBytes(0, kSize), Pattern(1, kSize));

  // Reading the first back goes over the limit again; the second is now the oldest.
  EXPECT_EQ(Contents(first, kSize), Pattern(1, kSize));
  EXPECT_EQ(VmSwapFileSize(), 2 * kSize);
  EXPECT_EQ(SwapBytes(kSize, kSize), Pattern(2, kSize));
  EXPECT_EQ(VmResidentBytes(), 2 * kSize);
  // Bringing the second back needs room in turn, so its bytes must come from the record at 600,000
  // just checked.
  EXPECT_EQ(Contents(second, kSize), Pattern(2, kSize));

  for (VmHandle handle : {first, second, third}) EXPECT_EQ(VmFree(handle), kOk);
  EXPECT_EQ(VmAllocatedBytes(), 0u);
  EXPECT_EQ(VmResidentBytes(), 0u);
  EXPECT_GE(VmPeakBytes(), 3 * kSize);
}

// A run that is killed (or crashes) cannot delete its swap file: the file has no name
// from the start, so none is left in the temp directory for later runs to step over.
TEST_F(VmTest, AKilledRunLeavesNoSwapFile) {
  ASSERT_FALSE(SwapPath().empty());
  EXPECT_TRUE(fs::is_empty(dir_));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)VmShutdown();
    // The child replaces the inherited state with a swap file of its own and writes a block to it,
    // so the kill hits a file in use. Leaving through _exit on errors keeps the child from running
    // the parent's remaining tests and teardown.
    if (VmInit() != kOk) ::_exit(1);
    VmHandle handle = VmAlloc(0, 4096);
    if (handle == 0 || VmDiscardNotify(handle) != 1) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before it was killed";
  EXPECT_TRUE(fs::is_empty(dir_)) << "a killed run left its swap file";
}

TEST_F(VmTest, UnchangedBlockIsWrittenOnlyOnce) {
  constexpr uint32_t kSize = 4096;
  const std::vector<uint8_t> marker(kSize, 0xEE);
  struct Case {
    const char* label;
    bool changed;
  };
  for (const Case& c : {Case{"read only", false}, Case{"changed", true}}) {
    SCOPED_TRACE(c.label);
    VmHandle handle = VmAlloc(0, kSize);
    ASSERT_NE(handle, 0);
    Fill(handle, 7, kSize);
    ASSERT_EQ(VmDiscardNotify(handle), 1);
    uint32_t swapSize = VmSwapFileSize();
    // Only one block exists here, so its record is the last in the file: 4096 - 4096 = 0.
    uint64_t offset = swapSize - kSize;
    // A stand-in for the copy, so a second write would show.
    OverwriteSwap(offset, marker);

    auto* bytes = static_cast<uint8_t*>(VmLock(handle));
    ASSERT_NE(bytes, nullptr);
    if (c.changed) {
      std::memcpy(bytes, Pattern(8, kSize).data(), kSize);
      VmMarkDirty(handle);
    }
    ASSERT_EQ(VmUnlock(handle), kOk);
    ASSERT_EQ(VmDiscardNotify(handle), 1);

    // The changed block must go back into the space it had: the file does not grow, and the same
    // offset now holds pattern 8.
    EXPECT_EQ(VmSwapFileSize(), swapSize);
    EXPECT_EQ(SwapBytes(offset, kSize), c.changed ? Pattern(8, kSize) : marker);
    EXPECT_EQ(VmFree(handle), kOk);
  }
}

TEST_F(VmTest, SwapRecordsAreReusedFirstFitAndSplit) {
  enum Action { kSwapNew, kChange, kFree };
  struct Step {
    Action action;
    int block;  // index into the blocks made by kSwapNew
    uint32_t size;
    uint64_t offset;  // where a kSwapNew block must land
    uint32_t swapSize;
  };
  const Step steps[] = {
      {kSwapNew, 0, 1000, 0, 1000},    {kSwapNew, 1, 3000, 1000, 4000},
      {kChange, 1, 0, 0, 4000},         // frees 1000..4000
      {kSwapNew, 2, 1200, 1000, 4000},  // first fit, 2200..4000 left
      {kSwapNew, 3, 1800, 2200, 4000},  // the rest, exactly
      {kSwapNew, 4, 10, 4000, 4010},    // nothing free: appended
      {kFree, 0, 0, 0, 4010},           // frees 0..1000
      {kSwapNew, 5, 100, 0, 4010},      // first fit, 100..1000 left
      {kSwapNew, 6, 900, 100, 4010},    // the rest, exactly
  };
  // Taken before the first swap, so that the final check can tell record memory from memory leaked
  // by the blocks.
  const uint32_t heapBefore = MemAllocatedBytes();
  std::vector<VmHandle> blocks(7);
  std::vector<uint32_t> sizes(7);
  int stepNumber = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << stepNumber++);
    VmHandle& handle = blocks[step.block];
    switch (step.action) {
      case kSwapNew:
        handle = VmAlloc(0, step.size);
        ASSERT_NE(handle, 0);
        sizes[step.block] = step.size;
        Fill(handle, step.block, step.size);
        ASSERT_EQ(VmDiscardNotify(handle), 1);
        EXPECT_EQ(SwapBytes(step.offset, step.size), Pattern(step.block, step.size));
        break;
      case kChange:
        // Locking reads the block back in, and marking it dirty gives up its record although the
        // bytes stay the same. Block 1 therefore still matches its pattern at the end, and its
        // 3000 bytes are free for blocks 2 and 3 (1200 + 1800).
        ASSERT_NE(VmLock(handle), nullptr);
        VmMarkDirty(handle);
        ASSERT_EQ(VmUnlock(handle), kOk);
        break;
      case kFree:
        ASSERT_EQ(VmFree(handle), kOk);
        handle = 0;
        break;
    }
    EXPECT_EQ(VmSwapFileSize(), step.swapSize);
  }
  // Starts at 1 because block 0 was already freed by its kFree step.
  for (int block = 1; block < 7; ++block) {
    EXPECT_EQ(Contents(blocks[block], sizes[block]), Pattern(block, sizes[block]))
        << "block " << block;
    EXPECT_EQ(VmFree(blocks[block]), kOk);
  }
  // The records, split ones included, outlive their blocks and are all that stays.
  EXPECT_GT(VmSwapRecordBytes(), 0u);
  EXPECT_EQ(MemAllocatedBytes() - VmSwapRecordBytes(), heapBefore);
}

TEST_F(VmTest, LockedBlocksAreNeverSwappedOut) {
  constexpr uint32_t kSize = 600'000;
  struct Case {
    const char* label;
    bool locked[2];     // the two older blocks
    int expectSwapped;  // 0, 1 or 2 (the new block)
  };
  const Case cases[] = {
      {"none locked", {false, false}, 0},
      {"oldest locked", {true, false}, 1},
      {"both older locked", {true, true}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh swap file for each case puts the first block swapped out at offset 0, where the
    // check below looks.
    ASSERT_EQ(VmShutdown(), kOk);
    ASSERT_EQ(VmInit(), kOk);
    VmSetLimit(kVmMinimumLimit);
    VmHandle blocks[3] = {};
    for (int i = 0; i < 2; ++i) {
      blocks[i] = VmAlloc(0, kSize);
      ASSERT_NE(blocks[i], 0);
      Fill(blocks[i], i + 1, kSize);
      // This extra lock stays held across the third allocation; the one inside Fill has already
      // been released.
      if (c.locked[i]) {
        ASSERT_NE(VmLock(blocks[i]), nullptr);
      }
    }
    blocks[2] = VmAlloc(0, kSize);
    ASSERT_NE(blocks[2], 0);
    ASSERT_EQ(VmSwapFileSize(), kSize);
    // Seeds are index + 1, so swapping block 1 must leave pattern 2. The new block has not been
    // filled, so its copy must be zeros.
    std::vector<uint8_t> expected =
        c.expectSwapped == 2 ? std::vector<uint8_t>(kSize, 0) : Pattern(c.expectSwapped + 1, kSize);
    EXPECT_EQ(SwapBytes(0, kSize), expected);
    for (int i = 0; i < 2; ++i) {
      if (c.locked[i]) {
        EXPECT_EQ(VmDiscardNotify(blocks[i]), 0);
        ASSERT_EQ(VmUnlock(blocks[i]), kOk);
      }
    }
    VmSetLimit(kNoLimit);
    for (VmHandle handle : blocks) EXPECT_EQ(VmFree(handle), kOk);
  }
}

TEST_F(VmTest, TwoResidentBlocksAreNeverTrimmed) {
  VmSetLimit(1);
  VmHandle first = VmAlloc(0, 1000);
  VmHandle second = VmAlloc(0, 1000);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_EQ(VmSwapFileSize(), 0u);
  EXPECT_EQ(VmResidentBytes(), 2000u);
}

TEST_F(VmTest, ReAllocOfSwappedBlockKeepsItsBytes) {
  constexpr uint32_t kSize = 600'000;
  for (uint32_t newSize : {900'000u, 100'000u}) {
    SCOPED_TRACE(newSize);
    VmHandle handle = VmAlloc(0, kSize);
    ASSERT_NE(handle, 0);
    Fill(handle, 3, kSize);
    ASSERT_EQ(VmDiscardNotify(handle), 1);
    ASSERT_EQ(VmReAlloc(handle, newSize), handle);
    EXPECT_EQ(VmAllocatedBytes(), newSize);
    EXPECT_EQ(VmResidentBytes(), newSize);

    // Growing keeps 600,000 pattern bytes and expects 300,000 zeros after them; shrinking keeps
    // the first 100,000, and the resize then changes nothing.
    std::vector<uint8_t> expected = Pattern(3, std::min(kSize, newSize));
    expected.resize(newSize, 0);
    EXPECT_EQ(Contents(handle, newSize), expected);
    // The old copy no longer describes the block: swapping it again must write.
    uint32_t swapBefore = VmSwapFileSize();
    ASSERT_EQ(VmDiscardNotify(handle), 1);
    EXPECT_EQ(Contents(handle, newSize), expected);
    // Checked only when growing: 900,000 bytes cannot fit the old 600,000-byte record, so the file
    // must reach 1,500,000. The smaller block may reuse free space.
    if (newSize > kSize) {
      EXPECT_EQ(VmSwapFileSize(), swapBefore + newSize);
    }
    EXPECT_EQ(VmFree(handle), kOk);
  }
}

TEST_F(VmTest, FailedMemoryRetriesSoundTheAlarmAndKeepTheBlock) {
  constexpr uint32_t kSize = 5000;
  struct Case {
    const char* label;
    bool reAlloc;
  };
  for (const Case& c : {Case{"lock", false}, Case{"realloc", true}}) {
    SCOPED_TRACE(c.label);
    VmHandle handle = VmAlloc(0, kSize);
    ASSERT_NE(handle, 0);
    Fill(handle, 4, kSize);
    ASSERT_EQ(VmDiscardNotify(handle), 1);
    platform::ResetRecordedBeeps();
    // Three failures exhaust the attempts of one call, with one beep for each. The injection is
    // then used up, so the later Contents call can load the block from its untouched swap copy.
    VmFailNextBlockAllocations(3);
    if (c.reAlloc) {
      EXPECT_EQ(VmReAlloc(handle, 2 * kSize), 0);
    } else {
      EXPECT_EQ(VmLock(handle), nullptr);
    }
    ASSERT_EQ(platform::RecordedBeeps().size(), 3u);
    for (const platform::BeepCall& beep : platform::RecordedBeeps()) {
      EXPECT_EQ(beep.frequency, 2000);
      EXPECT_EQ(beep.duration, 500);
    }
    EXPECT_EQ(VmAllocatedBytes(), kSize);
    EXPECT_EQ(Contents(handle, kSize), Pattern(4, kSize));
    EXPECT_EQ(VmFree(handle), kOk);
  }
}

TEST_F(VmTest, FailedSwapWriteKeepsTheBlockAndReportsOnce) {
  constexpr uint32_t kSize = 600'000;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct Case {
    const char* label;
    void (*inject)();
    void (*restore)();
  };
  // Static because lambdas that convert to plain function pointers cannot capture, yet both need
  // the saved limit.
  static struct rlimit restoreTo;
  restoreTo = saved;
  const Case cases[] = {
      {"disk full",
       [] {
         // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored,
         // it lets the write fail with an error instead. Only the soft limit is lowered, so it can
         // be raised again without privileges.
         std::signal(SIGXFSZ, SIG_IGN);
         struct rlimit small = restoreTo;
         small.rlim_cur = 1000;
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
       },
       [] {
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &restoreTo), 0);
         std::signal(SIGXFSZ, SIG_DFL);
       }},
      {"no record node", [] { MemFailNextAllocations(2); }, [] { MemFailNextAllocations(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(VmShutdown(), kOk);
    ASSERT_EQ(VmInit(), kOk);
    gSwapFailures = 0;
    VmHandle handle = VmAlloc(0, kSize);
    ASSERT_NE(handle, 0);
    Fill(handle, 5, kSize);

    c.inject();
    EXPECT_EQ(VmDiscardNotify(handle), 0);
    EXPECT_EQ(VmDiscardNotify(handle), 0);
    c.restore();
    // Two failures in a row make one report. The successful discard below ends that run, so the
    // failure after it raises the count to 2.
    EXPECT_EQ(gSwapFailures, 1);
    EXPECT_EQ(VmResidentBytes(), kSize);

    // The failed write left no copy that could pass for the block's contents.
    ASSERT_EQ(VmDiscardNotify(handle), 1);
    EXPECT_EQ(Contents(handle, kSize), Pattern(5, kSize));
    // Grown, it needs a new record at the end of the file.
    ASSERT_EQ(VmReAlloc(handle, 2 * kSize), handle);
    c.inject();
    EXPECT_EQ(VmDiscardNotify(handle), 0);
    c.restore();
    EXPECT_EQ(gSwapFailures, 2) << "a new run of failures is reported again";
    EXPECT_EQ(VmFree(handle), kOk);
  }
}

TEST_F(VmTest, DiscardFromAnotherThreadIsRefused) {
  VmHandle handle = VmAlloc(0, 100);
  ASSERT_NE(handle, 0);
  // Starts at a value different from both answers, so a 0 proves that the thread ran and was
  // refused. The last check discards the same block from the owning thread, showing that the
  // thread was the reason.
  int answer = -1;
  std::thread other([&] { answer = VmDiscardNotify(handle); });
  other.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(gSwapFailures, 0);
  EXPECT_EQ(VmDiscardNotify(handle), 1);
}

TEST_F(VmTest, ExhaustedHandleTableIsRefused) {
  std::vector<VmHandle> handles;
  handles.reserve(65535);
  for (int i = 0; i < 65535; ++i) {
    VmHandle handle = VmAlloc(0, 1);
    ASSERT_NE(handle, 0) << "allocation " << i;
    handles.push_back(handle);
  }
  EXPECT_EQ(VmAlloc(0, 1), 0);
  EXPECT_EQ(VmAllocatedBytes(), 65535u);
  VmHandle reused = handles[1234];
  ASSERT_EQ(VmFree(reused), kOk);
  // With the table full but for one slot, the freed handle is the only one that can be returned.
  EXPECT_EQ(VmAlloc(0, 1), reused);
}

TEST_F(VmTest, HandlesThatAreNotLiveAreRejected) {
  VmHandle handle = VmAlloc(0, 10);
  ASSERT_NE(handle, 0);
  ASSERT_EQ(VmFree(handle), kOk);
  // Covers the null handle, one already freed and one that was never handed out.
  for (VmHandle bad : {VmHandle{0}, handle, VmHandle{60000}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(VmFree(bad), kErrBadFree);
    EXPECT_EQ(VmUnlock(bad), kErrBadFree);
    EXPECT_EQ(VmLock(bad), nullptr);
    EXPECT_EQ(VmReAlloc(bad, 20), 0);
    EXPECT_EQ(VmDiscardNotify(bad), 0);
  }
  EXPECT_EQ(VmAlloc(0, 0), 0);
  EXPECT_EQ(VmAllocatedBytes(), 0u);
}

TEST_F(VmTest, InitChoosesTheBlockSize) {
  struct Case {
    const char* label;
    int failures;
    const char* directory;  // NULL: the test's directory
    Result result;
    uint32_t blockSize;
  };
  // The failure counts drive the fallback: three failed attempts halve the block size from
  // 1,048,576 to 524,288, while 1000 outlast the smaller sizes too. A failed VmInit must report
  // block size 0.
  const Case cases[] = {
      {"2 MB works", 0, nullptr, kOk, 1u << 20},
      {"2 MB fails", 3, nullptr, kOk, 1u << 19},
      {"nothing works", 1000, nullptr, kErrVirtualMemory, 0},
      {"no such directory", 0, "/nonexistent/krpls", kErrOpenOther, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(VmShutdown(), kOk);
    if (c.directory != nullptr) VmSetTempPath(c.directory);
    VmFailNextBlockAllocations(c.failures);
    EXPECT_EQ(VmInit(), c.result);
    VmFailNextBlockAllocations(0);
    EXPECT_EQ(VmBlockSize(), c.blockSize);
    EXPECT_EQ(SwapPath().empty(), c.result != kOk);
    VmSetTempPath(dir_.c_str());
  }
}

TEST(VmConfigure, LimitComesFromVmemmaxOrTheFreeMemory) {
  struct Case {
    const char* label;
    const char* vmemmax;  // NULL: not set
    uint32_t expected;    // 0: the free-memory estimate, at least 1,500,000
  };
  const Case cases[] = {
      {"set", "3000000", 3'000'000},
      {"blanks", " 2000000 ", 2'000'000},
      {"largest", "4294967295", 4'294'967'295u},
      {"absent", nullptr, 0},
      {"trailing text", "3000000K", 0},
      {"negative", "-5", 0},
      {"too large", "4294967296", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TagList* tags = CreateTagList();
    ASSERT_NE(tags, nullptr);
    if (c.vmemmax != nullptr) {
      ASSERT_EQ(SetTag(tags, "VMEMMAX", c.vmemmax), kOk);
    }
    // Wipes the previous case's limit. Otherwise the 4,294,967,295 left by "largest" would satisfy
    // the lower-bound check in "absent" even if nothing had been set.
    VmSetLimit(1);
    VmConfigureFromTags(tags);
    if (c.expected != 0) {
      EXPECT_EQ(VmLimit(), c.expected);
    } else {
      // The estimate depends on the machine running the test, so only its lower bound can be
      // checked.
      EXPECT_GE(VmLimit(), kVmMinimumLimit);
    }
    EXPECT_EQ(DestroyTagList(tags), kOk);
  }
  VmSetLimit(kVmDefaultLimit);
}

TEST(VmConfigure, FreeMemoryEstimateFromMeminfo) {
  struct Case {
    const char* label;
    const char* meminfo;
    uint32_t expected;
  };
  // 16384 kB is 16,777,216 bytes, and taking off the 2,200,000 reserve leaves 14,577,216. An
  // amount below the reserve comes back whole (1000 * 1024), and one beyond 32 bits is capped. A
  // missing, unreadable or overflowing value gives 0.
  const Case cases[] = {
      {"16 MB less the reserve", "MemTotal: 99999 kB\nMemAvailable:   16384 kB\n", 14'577'216},
      {"below the reserve", "MemAvailable: 1000 kB\n", 1'024'000},
      {"beyond 32 bits", "MemAvailable: 100000000 kB\n", 4'294'967'295u},
      {"missing", "MemTotal: 16384 kB\n", 0},
      {"damaged", "MemAvailable: lots\n", 0},
      {"overflowing", "MemAvailable: 99999999999999999999 kB\n", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FreeMemoryFromMeminfo(c.meminfo), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace krpls::core
