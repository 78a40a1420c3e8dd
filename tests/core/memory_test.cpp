/*
 * Exercises the heap through two layers: the MemAlloc family, with its zero fill, guard word, byte
 * totals and alarms, and the FarHeap calls beneath it, which manage segments. The heap, its totals
 * and the failure counter are process-wide and outlive a test, so most checks take a reading first
 * and compare against it afterwards. The fixture puts the handler, injected failures and recorded
 * beeps into a known state and frees whatever blocks a test leaves in its care. Failures are
 * provoked with MemFailNextAllocations, and refusals are recognised by the recorded beep.
 */
#include "core/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/speaker.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
// Without the sanitizer header these do nothing, but they still use their arguments, so the header
// damage test builds unchanged.
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature, so both are asked.
#define KRPLS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRPLS_TEST_ASAN 1
#endif
#endif

namespace krpls::core {
namespace {

// Zeroed in SetUp, so tests can compare it with absolute counts.
int gHandlerCalls = 0;
void CountingHandler() {
  ++gHandlerCalls;
}

// Reads the guard low byte first and one byte at a time, so neither alignment nor host byte order
// matters: bytes AB CD give 0xCDAB.
uint16_t GuardAt(const void* p, size_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(p) + offset;
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

bool AllZero(const void* p, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(p);
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// Demands exactly one beep. Beeps pile up until they are reset, so a test that provokes several
// alarms has to reset them in between.
bool OnlyBadFreeAlarm() {
  const auto& beeps = platform::RecordedBeeps();
  return beeps.size() == 1 && beeps[0].frequency == 2000 && beeps[0].duration == 100;
}

// Blocks obtained through Hold belong to the fixture and are freed in TearDown. Blocks taken
// straight from MemAlloc belong to the test, which must free them itself.
class MemoryTest : public ::testing::Test {
 public:
  void SetUp() override {
    gHandlerCalls = 0;
    MemSetOutOfMemoryHandler(CountingHandler);
    MemFailNextAllocations(0);
    platform::ResetRecordedBeeps();
  }
  // Also a check: a held block whose guard was left damaged, or which was freed behind the
  // fixture's back, fails the test here.
  void TearDown() override {
    MemFailNextAllocations(0);
    MemSetOutOfMemoryHandler(nullptr);
    for (void* p : held_) EXPECT_EQ(MemFree(p), kOk);
  }
  void* Hold(size_t n) {
    void* p = MemAlloc(n);
    if (p != nullptr) held_.push_back(p);
    return p;
  }
  // Takes only a pointer that Hold returned and that is still held; for anything else find gives
  // end(), which must not be erased. Dropping it from the list first keeps TearDown from freeing
  // it twice.
  void Release(void* p) {
    held_.erase(std::find(held_.begin(), held_.end(), p));
    EXPECT_EQ(MemFree(p), kOk);
  }
  // Allocates fillers until one lands in a segment created for it, and returns that
  // one; later small allocations go to the same segment while it has room.
  void* HoldInFreshSegment(size_t n) {
    for (;;) {
      // A rise in the segment count across the call shows that this block needed a new segment.
      // The fillers stay held, so the older segments stay as full as this loop made them.
      int before = FarHeapSegmentCount();
      void* p = Hold(n);
      if (p == nullptr) return nullptr;
      if (FarHeapSegmentCount() > before) return p;
    }
  }

  std::vector<void*> held_;
};

TEST_F(MemoryTest, ZeroBytesGiveNullWithoutTheHandler) {
  EXPECT_EQ(MemAlloc(0), nullptr);
  EXPECT_EQ(gHandlerCalls, 0);
}

TEST_F(MemoryTest, BlocksAreZeroedGuardedAndCounted) {
  struct Case {
    size_t n;
    size_t usable;
  };
  // Usable sizes are rounded up to an even number: 5 becomes 6, 17 becomes 18, and 6 stays 6.
  for (Case c : {Case{1, 2}, Case{5, 6}, Case{6, 6}, Case{17, 18}, Case{4093, 4094},
                 Case{kFarHeapSegmentBytes, kFarHeapSegmentBytes}}) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    // Dirty the space first so zero fill is not an accident of fresh memory.
    void* dirty = MemAlloc(c.n);
    ASSERT_NE(dirty, nullptr);
    // Covers the rounding byte too, since the zero check below runs over the usable size and not
    // just over n.
    std::memset(dirty, 0xA5, MemUsableSize(dirty));
    ASSERT_EQ(MemFree(dirty), kOk);

    uint32_t before = MemAllocatedBytes();
    void* p = MemAlloc(c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(MemUsableSize(p), c.usable);
    EXPECT_TRUE(AllZero(p, c.usable));
    EXPECT_EQ(GuardAt(p, c.usable), kGuardWord);
    // The total counts the usable size plus the two guard bytes, so a request for 5 adds 8.
    EXPECT_EQ(MemAllocatedBytes(), before + c.usable + 2);
    EXPECT_GE(MemGetPeakBytes(), MemAllocatedBytes());
    EXPECT_EQ(IsValidFarPointer(p), 1);
    EXPECT_EQ(MemFree(p), kOk);
    EXPECT_EQ(MemAllocatedBytes(), before);
  }
  EXPECT_TRUE(platform::RecordedBeeps().empty());
}

TEST_F(MemoryTest, PeakStaysAfterFree) {
  void* p = MemAlloc(1000);
  ASSERT_NE(p, nullptr);
  uint32_t peak = MemGetPeakBytes();
  EXPECT_GE(peak, MemAllocatedBytes());
  ASSERT_EQ(MemFree(p), kOk);
  EXPECT_EQ(MemGetPeakBytes(), peak);
}

// Every case hands MemFree something that is not a live block: -106, one alarm, and
// nothing changes. Foreign pointers must not be read around (ASan would report it).
TEST_F(MemoryTest, BadFreesAreRefusedWithOneAlarm) {
  struct Case {
    const char* label;
    std::function<void*(MemoryTest&)> make;
  };
  // The foreign buffers live outside the case lambdas, because the pointers are used after the
  // lambdas have returned.
  static char staticBytes[64];
  char stackBytes[32] = {};
  auto mallocBlock =
      std::unique_ptr<char, decltype(&std::free)>(static_cast<char*>(std::malloc(32)), &std::free);
  const Case cases[] = {
      {"null", [](MemoryTest&) -> void* { return nullptr; }},
      {"double free",
       [](MemoryTest&) -> void* {
         void* p = MemAlloc(40);
         // This first free is the legitimate one. It happens before the loop takes its readings,
         // so only the second free is measured.
         EXPECT_EQ(MemFree(p), kOk);
         return p;
       }},
      {"one byte past the usable size",
       [](MemoryTest& t) -> void* {
         // Five bytes give a usable size of 6, so index 6 is the low byte of the guard.
         auto* p = static_cast<uint8_t*>(t.Hold(5));
         p[MemUsableSize(p)] = 0;
         return p;
       }},
      {"header forged inside a block",
       [](MemoryTest& t) -> void* {
         // A used 16-byte block with an intact guard, as far as its bytes go.
         auto* p = static_cast<uint8_t*>(t.Hold(64));
         // Imitates a header at p with a size of 16 and the block's data at p + 16. Its guard
         // would fill the last two of those 16 bytes, at offsets 14 and 15. All of it lies within
         // the 64 requested bytes, so the real block stays intact.
         p[0] = 16;
         p[16 + 14] = 0xAB;
         p[16 + 15] = 0xCD;
         return p + 16;
       }},
      {"misaligned", [](MemoryTest& t) -> void* { return static_cast<char*>(t.Hold(64)) + 2; }},
      {"stack", [&](MemoryTest&) -> void* { return stackBytes; }},
      {"static", [](MemoryTest&) -> void* { return staticBytes + 16; }},
      {"malloc", [&](MemoryTest&) -> void* { return mallocBlock.get(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    void* p = c.make(*this);
    // Beeps are cleared and totals read only after make has run, so its own allocations and frees
    // do not count as changes.
    platform::ResetRecordedBeeps();
    uint32_t allocated = MemAllocatedBytes();
    int64_t used = FarHeapUsedBytes();
    int segments = FarHeapSegmentCount();
    EXPECT_EQ(MemFree(p), kErrBadFree);
    EXPECT_TRUE(OnlyBadFreeAlarm());
    EXPECT_EQ(MemAllocatedBytes(), allocated);
    EXPECT_EQ(FarHeapUsedBytes(), used);
    EXPECT_EQ(FarHeapSegmentCount(), segments);
  }
  // The damaged guard is repaired so the fixture can free the block.
  for (void* p : held_) {
    // Only the low guard byte was overwritten, so restoring that one is enough. For the other held
    // blocks this writes the value already there.
    auto* bytes = static_cast<uint8_t*>(p);
    size_t usable = MemUsableSize(bytes);
    bytes[usable] = static_cast<uint8_t>(kGuardWord);
  }
}

TEST_F(MemoryTest, StackPointerIsRefusedWithoutReadingAround) {
  char local[32] = {};
  EXPECT_EQ(IsValidFarPointer(local + 16), 0);
  EXPECT_EQ(MemFree(local + 16), kErrBadFree);
  EXPECT_TRUE(OnlyBadFreeAlarm());
  EXPECT_EQ(MemUsableSize(local + 16), 0u);
  EXPECT_EQ(FarHeapFree(local + 16), 0);
}

TEST_F(MemoryTest, FreeAndClear) {
  void* none = nullptr;
  // Unlike MemFree, which refuses null with an alarm, this accepts a pointer that is already null.
  EXPECT_EQ(MemFreeAndClear(&none), kOk);
  EXPECT_TRUE(platform::RecordedBeeps().empty());

  int* block = static_cast<int*>(MemAlloc(sizeof(int) * 4));
  ASSERT_NE(block, nullptr);
  // Keeps the old address after block has been cleared, to give the second call a dead block.
  int* copy = block;
  EXPECT_EQ(MemFreeAndClear(&block), kOk);
  EXPECT_EQ(block, nullptr);

  // A refused free leaves the pointer as it was.
  EXPECT_EQ(MemFreeAndClear(&copy), kErrBadFree);
  EXPECT_NE(copy, nullptr);
  EXPECT_TRUE(OnlyBadFreeAlarm());
}

TEST_F(MemoryTest, ReallocCopiesTheOldUsableBytesOnly) {
  struct Case {
    size_t from;
    size_t to;
  };
  for (Case c : {Case{5, 40}, Case{40, 5}, Case{100, 100}, Case{7, kFarHeapSegmentBytes * 2}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    for (bool keep : {false, true}) {
      // Neighbouring garbage must not leak into the new block.
      void* dirty = MemAlloc(c.to);
      ASSERT_NE(dirty, nullptr);
      std::memset(dirty, 0xEE, MemUsableSize(dirty));
      ASSERT_EQ(MemFree(dirty), kOk);

      uint32_t before = MemAllocatedBytes();
      auto* old = static_cast<uint8_t*>(MemAlloc(c.from));
      ASSERT_NE(old, nullptr);
      size_t oldUsable = MemUsableSize(old);
      std::memset(old, 0x5A, oldUsable);
      auto* fresh = static_cast<uint8_t*>(keep ? MemReallocKeep(old, c.to) : MemRealloc(old, c.to));
      ASSERT_NE(fresh, nullptr);
      // For 40 -> 5 only 5 bytes are copied although the new block has 6 usable ones; the sixth
      // must be zero, not the old 0x5A. For 5 -> 40 all 6 old usable bytes move, and 34 zeros
      // follow.
      size_t copied = std::min(oldUsable, c.to);
      size_t usable = MemUsableSize(fresh);
      EXPECT_TRUE(std::all_of(fresh, fresh + copied, [](uint8_t b) { return b == 0x5A; }));
      EXPECT_TRUE(AllZero(fresh + copied, usable - copied));
      // Only the new block is counted, so the old one was freed. On success this holds for both
      // variants.
      EXPECT_EQ(MemAllocatedBytes(), before + usable + 2);
      EXPECT_EQ(MemFree(fresh), kOk);
    }
  }
  EXPECT_TRUE(platform::RecordedBeeps().empty());
}

TEST_F(MemoryTest, ReallocFailureFreesTheOldBlockReallocKeepKeepsIt) {
  uint32_t before = MemAllocatedBytes();
  void* old = MemAlloc(24);
  ASSERT_NE(old, nullptr);
  // Set after the old block exists, so the failure hits the allocation made inside MemRealloc.
  MemFailNextAllocations(1);
  EXPECT_EQ(MemRealloc(old, 100), nullptr);
  EXPECT_EQ(gHandlerCalls, 1);
  EXPECT_EQ(MemAllocatedBytes(), before);
  // A usable size of 0 marks the old pointer as no longer a live block; the caller must not use or
  // free it after a failed MemRealloc.
  EXPECT_EQ(MemUsableSize(old), 0u);

  auto* kept = static_cast<uint8_t*>(MemAlloc(24));
  ASSERT_NE(kept, nullptr);
  kept[23] = 0x77;
  MemFailNextAllocations(1);
  EXPECT_EQ(MemReallocKeep(kept, 100), nullptr);
  EXPECT_EQ(gHandlerCalls, 2);
  EXPECT_EQ(kept[23], 0x77);
  EXPECT_EQ(MemFree(kept), kOk);
  EXPECT_EQ(MemAllocatedBytes(), before);
  EXPECT_TRUE(platform::RecordedBeeps().empty());
}

TEST_F(MemoryTest, ReallocOfNullAllocates) {
  void* p = MemRealloc(nullptr, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 10));
  EXPECT_EQ(MemFree(p), kOk);
  EXPECT_TRUE(platform::RecordedBeeps().empty());
}

TEST_F(MemoryTest, FailedAllocationsCallTheHandlerOnceEach) {
  MemFailNextAllocations(2);
  EXPECT_EQ(MemAlloc(8), nullptr);
  EXPECT_EQ(MemAlloc(8), nullptr);
  EXPECT_EQ(gHandlerCalls, 2);
  // The two injected failures are used up by now, so this call succeeds and leaves the handler
  // count alone.
  void* p = MemAlloc(8);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(gHandlerCalls, 2);
  EXPECT_EQ(MemFree(p), kOk);
}

TEST_F(MemoryTest, RequestsAboveTheCapFailWithoutWrapping) {
  // Adding the two guard bytes to the largest values would wrap: SIZE_MAX - 1 becomes 0 and
  // SIZE_MAX becomes 1, which a heap could satisfy with a tiny block.
  for (size_t n : {kMemAllocMax + 1, SIZE_MAX - 1, SIZE_MAX}) {
    SCOPED_TRACE(n);
    gHandlerCalls = 0;
    uint32_t before = MemAllocatedBytes();
    EXPECT_EQ(MemAlloc(n), nullptr);
    EXPECT_EQ(gHandlerCalls, 1);
    EXPECT_EQ(MemAllocatedBytes(), before);
  }
  EXPECT_EQ(FarHeapAlloc(SIZE_MAX - 1), nullptr);
  EXPECT_EQ(FarHeapAlloc(SIZE_MAX), nullptr);
}

TEST_F(MemoryTest, OutOfMemoryAlarmRisesInSteps) {
  MemSetOutOfMemoryHandler(AppOutOfMemoryAlarm);
  MemFailNextAllocations(1);
  EXPECT_EQ(MemAlloc(16), nullptr);
  const auto& beeps = platform::RecordedBeeps();
  ASSERT_EQ(beeps.size(), 10u);
  for (size_t i = 0; i < beeps.size(); ++i) {
    EXPECT_EQ(beeps[i].frequency, 100 * (i + 1));
    EXPECT_EQ(beeps[i].duration, 100);
  }
}

TEST_F(MemoryTest, LargeRequestGetsItsOwnSegmentAndGivesItBack) {
  constexpr size_t kTenMegabytes = size_t{10} << 20;
  ASSERT_NE(Hold(8), nullptr);  // the heap's first segment exists before counting
  int segments = FarHeapSegmentCount();
  auto* p = static_cast<uint8_t*>(MemAlloc(kTenMegabytes));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(FarHeapSegmentCount(), segments + 1);
  EXPECT_TRUE(AllZero(p, kTenMegabytes));
  EXPECT_EQ(GuardAt(p, kTenMegabytes), kGuardWord);

  // The walk shows it as the only block of its segment.
  FarHeapWalkState walk;
  int blocksInSegment = 0;
  bool found = false;
  int status = 0;
  // The loop stops on any status other than kHeapWalkOk, so the check after it tells a complete
  // walk from one cut short.
  while ((status = FarHeapWalk(&walk)) == kHeapWalkOk) {
    if (walk.block == p) {
      found = true;
      EXPECT_TRUE(walk.inUse);
      // The heap's own size includes the guard word, hence two more than was requested.
      EXPECT_EQ(walk.size, kTenMegabytes + 2);
    }
    if (FarHeapSegmentIndex(walk.block) == FarHeapSegmentIndex(p)) ++blocksInSegment;
  }
  EXPECT_EQ(status, kHeapWalkEnd);
  EXPECT_TRUE(found);
  EXPECT_EQ(blocksInSegment, 1);

  EXPECT_EQ(MemFree(p), kOk);
  EXPECT_EQ(FarHeapSegmentCount(), segments);
}

TEST_F(MemoryTest, EmptiedSegmentIsReleasedAndItsEntryReused) {
  // Blocks larger than a segment each get one of their own.
  constexpr size_t kBig = kFarHeapSegmentBytes + 100;
  void* first = Hold(kBig);
  // Stays alive throughout, so the entry of first is the one that comes free between the two.
  void* second = Hold(kBig);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  int firstEntry = FarHeapSegmentIndex(first);
  int secondEntry = FarHeapSegmentIndex(second);
  EXPECT_NE(firstEntry, secondEntry);

  int segments = FarHeapSegmentCount();
  Release(first);
  EXPECT_EQ(FarHeapSegmentCount(), segments - 1);
  void* third = Hold(kBig);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(FarHeapSegmentIndex(third), firstEntry);
  EXPECT_EQ(FarHeapSegmentCount(), segments);
}

TEST_F(MemoryTest, SegmentGoesBackWhenItsLastSmallBlockIsFreed) {
  void* head = HoldInFreshSegment(1000);
  ASSERT_NE(head, nullptr);
  int entry = FarHeapSegmentIndex(head);
  std::vector<void*> blocks{head};
  for (int i = 0; i < 5; ++i) {
    void* p = Hold(1000);
    // The countdown below only works if all six blocks share one segment.
    ASSERT_EQ(FarHeapSegmentIndex(p), entry);
    blocks.push_back(p);
  }
  int segments = FarHeapSegmentCount();
  for (void* p : blocks) {
    // Checked before each release: the segment has to stay until its last block goes, whatever the
    // order of the frees before it.
    EXPECT_EQ(FarHeapSegmentCount(), segments);
    Release(p);
  }
  EXPECT_EQ(FarHeapSegmentCount(), segments - 1);
  EXPECT_EQ(IsValidFarPointer(head), 0);
}

TEST_F(MemoryTest, FreedSpaceIsReusedFirstFit) {
  void* head = HoldInFreshSegment(1000);
  ASSERT_NE(head, nullptr);
  std::vector<void*> blocks{head};
  for (int i = 0; i < 6; ++i) blocks.push_back(Hold(1000));
  // Blocks 1 and 5 stay in use on either side. Each block takes a 16-byte header, 1000 bytes and
  // the guard, 1018 in all, or 1024 with 16-byte alignment. Three merged give 3072 less one
  // header, 3056, which is enough for 3000 and a guard.
  for (int i = 2; i <= 4; ++i) Release(blocks[i]);
  // Three freed 1 KiB blocks with their headers between them hold 3000 bytes.
  void* merged = Hold(3000);
  EXPECT_EQ(merged, blocks[2]);
  EXPECT_TRUE(AllZero(merged, 3000));

  // A hole passed over by a larger request still serves the next small one.
  Release(blocks[0]);
  ASSERT_NE(Hold(2000), nullptr);
  // The search has to come back to the hole at the front, even though the 2000-byte block was just
  // placed elsewhere.
  EXPECT_EQ(Hold(500), blocks[0]);
}

TEST_F(MemoryTest, UsedBytesMatchTheTotalAndSeeDamage) {
  for (size_t n : {3, 64, 500, 4000}) ASSERT_NE(Hold(n), nullptr);
  EXPECT_EQ(FarHeapUsedBytes(), static_cast<int64_t>(MemAllocatedBytes()));

  // Headers are heap metadata, poisoned while the heap owns them.
  auto* header = static_cast<uint8_t*>(held_[1]) - 16;
  std::array<uint8_t, 16> saved{};
  // Under AddressSanitizer even the test's own access to the header would be reported, so it is
  // opened for the damage and closed again after the repair.
  ASAN_UNPOISON_MEMORY_REGION(header, saved.size());
  std::memcpy(saved.data(), header, saved.size());
  std::memset(header, 0x7F, saved.size());
  // An EXPECT, so that the header is restored even if this fails; an ASSERT would leave the test
  // with the heap damaged and TearDown still to free the block.
  EXPECT_EQ(FarHeapUsedBytes(), kErrHeapCorrupt);
  std::memcpy(header, saved.data(), saved.size());
  ASAN_POISON_MEMORY_REGION(header, saved.size());

  EXPECT_EQ(FarHeapUsedBytes(), static_cast<int64_t>(MemAllocatedBytes()));
}

TEST_F(MemoryTest, FarHeapFreeTakesOnlyLiveBlocks) {
  void* p = FarHeapAlloc(7);
  ASSERT_NE(p, nullptr);
  // MemUsableSize leaves out the guard's two bytes even for a block taken directly from
  // FarHeapAlloc, so they are added back here.
  EXPECT_GE(MemUsableSize(p) + 2, 8u);
  EXPECT_EQ(FarHeapFree(nullptr), 0);
  EXPECT_EQ(FarHeapFree(static_cast<char*>(p) + 16), 0);
  EXPECT_EQ(FarHeapFree(p), 1);
  EXPECT_EQ(FarHeapFree(p), 0);
}

// Interleaved allocations and frees of mixed sizes: no block overlaps another, and the
// totals and the walk agree throughout.
TEST_F(MemoryTest, MixedChurnKeepsBlocksApart) {
  // The fixed seed lets a failure be repeated.
  std::mt19937 random(12345);
  struct Live {
    uint8_t* p;
    size_t n;
    uint8_t fill;
  };
  std::vector<Live> live;
  uint32_t before = MemAllocatedBytes();
  for (int step = 0; step < 6000; ++step) {
    // About two steps in three allocate, so the live set keeps growing while frees open holes at
    // random places.
    if (live.empty() || random() % 3 != 0) {
      // One request in eight may reach 9000 bytes; the rest stay at 120 or below.
      size_t n = 1 + random() % (random() % 8 == 0 ? 9000 : 120);
      auto* p = static_cast<uint8_t*>(MemAlloc(n));
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(AllZero(p, n));
      // The pattern wraps every 256 steps, so neighbours allocated close together in time differ,
      // and an overlap shows up when the fill is checked before the free.
      auto fill = static_cast<uint8_t>(step);
      std::memset(p, fill, n);
      live.push_back({p, n, fill});
    } else {
      size_t at = random() % live.size();
      Live victim = live[at];
      // The last entry fills the gap; the order of live does not matter.
      live[at] = live.back();
      live.pop_back();
      ASSERT_TRUE(
          std::all_of(victim.p, victim.p + victim.n, [&](uint8_t b) { return b == victim.fill; }));
      ASSERT_EQ(MemFree(victim.p), kOk);
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(FarHeapUsedBytes(), static_cast<int64_t>(MemAllocatedBytes()));
    }
  }
  for (const Live& l : live) {
    ASSERT_TRUE(std::all_of(l.p, l.p + l.n, [&](uint8_t b) { return b == l.fill; }));
    ASSERT_EQ(MemFree(l.p), kOk);
  }
  EXPECT_EQ(MemAllocatedBytes(), before);
  EXPECT_TRUE(platform::RecordedBeeps().empty());
}

TEST_F(MemoryTest, FullSegmentTableFailsTheAllocation) {
  // Each block needs a segment of its own; the table runs out before memory does.
  constexpr size_t kBig = kFarHeapSegmentBytes + 16;
  int succeeded = 0;
  while (Hold(kBig) != nullptr) ++succeeded;
  // One call means that just the final request failed.
  EXPECT_EQ(gHandlerCalls, 1);
  EXPECT_EQ(FarHeapSegmentCount(), 1024);
  // Not an exact count, since segments that already existed take up table entries too.
  EXPECT_LE(succeeded, 1024);
  EXPECT_EQ(FarHeapUsedBytes(), static_cast<int64_t>(MemAllocatedBytes()));
}

#ifdef KRPLS_TEST_ASAN
TEST_F(MemoryTest, UseAfterFreeIsCaught) {
  // This style runs the test binary anew for the child process, so the allocations above the death
  // check are made again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A neighbour keeps the segment alive, so only the heap's own poison can catch it.
  void* neighbour = Hold(32);
  // Volatile keeps the compiler from dropping the write to freed memory in the death check.
  auto* p = static_cast<volatile uint8_t*>(MemAlloc(32));
  ASSERT_NE(p, nullptr);
  // If p had a segment to itself, freeing it would give the whole segment back, and the heap's
  // poison would not be what is tested.
  ASSERT_EQ(FarHeapSegmentIndex(const_cast<uint8_t*>(p)), FarHeapSegmentIndex(neighbour));
  ASSERT_EQ(MemFree(const_cast<uint8_t*>(p)), kOk);
  EXPECT_DEATH(p[4] = 1, "use-after-poison");
}
#endif

}  // namespace
}  // namespace krpls::core
