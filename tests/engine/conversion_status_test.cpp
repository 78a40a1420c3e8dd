/*
 * Tests progress reporting for a conversion: weighted sources blended into one overall percent,
 * warnings collected once and turned into text, output geometry read from a page header, and the
 * position of streams and operation files expressed as percentages. A status owns its lists of
 * sources and notices, while the values that sources read stay with the caller and must outlive
 * them. The percent tests need real files, so a fixture gives them a private temporary directory
 * and starts virtual memory there. Allocation failures are injected before a call and switched off
 * right after it, so they cannot leak into later steps.
 */
#include "engine/conversion_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/vmem.h"
#include "engine/image_header.h"

namespace krpls::engine {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr release a status through FreeConversionStatus, so a test that stops early at a
// failed ASSERT still frees it.
struct StatusFreer {
  void operator()(ConversionStatus* status) const { FreeConversionStatus(status); }
};
using StatusPtr = std::unique_ptr<ConversionStatus, StatusFreer>;

// Uses EXPECT because ASSERT cannot return from a function with a result. The pointer may
// therefore be null, and callers check it before use.
StatusPtr NewStatus() {
  ConversionStatus* status = nullptr;
  EXPECT_EQ(CreateConversionStatus(&status), kOk);
  return StatusPtr(status);
}

// Reads a full int, unlike the default ReadPercentWord, which the tests below hand an int16_t. The
// argument type must match the callback.
int FixedPercent(const void* arg) {
  return *static_cast<const int*>(arg);
}

TEST(ConversionStatus, StartsEmptyAndFailsCleanlyWithoutMemory) {
  StatusPtr status = NewStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(core::ListCount(status->sources), 0u);
  EXPECT_EQ(core::ListCount(status->notices), 0u);
  EXPECT_EQ(status->noticeCursor, nullptr);

  // Measured after the first status exists, so the comparison below shows only what the failed
  // creation left behind.
  const uint32_t allocated = core::MemAllocatedBytes();
  // Starts as a non-null alias, not a second owner, so the null check below proves that the
  // failing call cleared its output.
  ConversionStatus* failed = status.get();
  core::MemFailNextAllocations(1);
  EXPECT_EQ(CreateConversionStatus(&failed), kErrNoMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(core::MemAllocatedBytes(), allocated);
}

TEST(ConversionStatus, OverallPercentWeighsEverySource) {
  struct Case {
    const char* label;
    std::vector<std::pair<int16_t, int>> sources;  // weight, percent
    int expected;
  };
  // The sum runs over truncated shares, weight * percent / 100, and is then scaled by the total
  // weight. With weight 20 at 33 percent the share is 6, not 6.6, and 6 * 100 / 20 gives 30. Two
  // weights of 30000 total 60000, more than an int16_t holds, so the sum needs a wider type. A
  // total weight of 0 must give 0 instead of dividing by it.
  const Case cases[] = {
      {"no sources", {}, 0},
      {"two halves", {{20, 50}, {20, 100}}, 75},
      {"each share truncated", {{20, 33}}, 30},
      {"weights sum to 0", {{0, 50}}, 0},
      {"finished and not started", {{20, 100}, {20, 0}}, 50},
      {"heavy weights do not wrap", {{30000, 100}, {30000, 100}}, 100},
      {"capped at 100", {{20, 150}}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StatusPtr status = NewStatus();
    ASSERT_TRUE(status);
    std::vector<int> percents;
    // Sources keep pointers to elements of this vector. Without the reservation a later push_back
    // could move the elements and leave earlier sources reading freed memory.
    percents.reserve(c.sources.size());
    for (const auto& [weight, percent] : c.sources) {
      percents.push_back(percent);
      ASSERT_NE(AddProgressSource(status.get(), weight, FixedPercent, &percents.back(), 7),
                nullptr);
    }
    EXPECT_EQ(GetOverallPercent(status.get()), c.expected);
  }
  EXPECT_EQ(GetOverallPercent(nullptr), 0);
}

TEST(ConversionStatus, SourcesAreFoundRetargetedAndRemoved) {
  StatusPtr status = NewStatus();
  StatusPtr other = NewStatus();
  ASSERT_TRUE(status && other);
  int16_t word = 40;
  // A null callback selects ReadPercentWord, which reads the int16_t behind the argument at query
  // time. Changing word later therefore changes the result without touching the sources. The first
  // and third sources share id 1 on purpose.
  ProgressSource* first = AddProgressSource(status.get(), 20, nullptr, &word, 1);
  ProgressSource* five = AddProgressSource(status.get(), 20, nullptr, &word, 5);
  ProgressSource* again = AddProgressSource(status.get(), 20, nullptr, &word, 1);
  ASSERT_TRUE(first && five && again);
  EXPECT_EQ(first->percent, &ReadPercentWord);
  EXPECT_EQ(GetOverallPercent(status.get()), 40);
  word = 90;
  EXPECT_EQ(GetOverallPercent(status.get()), 90);

  // With a duplicate id the source added first is found; the later one only turns up once the
  // first is removed.
  EXPECT_EQ(FindProgressSource(status.get(), 1), first);
  EXPECT_EQ(FindProgressSource(status.get(), 5), five);
  EXPECT_EQ(FindProgressSource(status.get(), 2), nullptr);

  int done = 100;
  // Rewrites a source that is already in the list, in place. Its share becomes 20 while the others
  // stay at 20 * 90 / 100 = 18, so 56 * 100 / 60 gives 93.
  InitProgressSource(five, 20, FixedPercent, &done, 5);
  EXPECT_EQ(GetOverallPercent(status.get()), (18 + 20 + 18) * 100 / 60);

  // A source of another status is left alone.
  ProgressSource* foreign = AddProgressSource(other.get(), 20, nullptr, &word, 1);
  // Carries the same id as two sources of status, so a removal that matched by id instead of by
  // the record itself would drop the wrong one.
  ASSERT_NE(foreign, nullptr);
  RemoveProgressSource(status.get(), foreign);
  EXPECT_EQ(core::ListCount(status->sources), 3u);
  EXPECT_EQ(FindProgressSource(other.get(), 1), foreign);

  RemoveProgressSource(status.get(), first);
  EXPECT_EQ(FindProgressSource(status.get(), 1), again);
  EXPECT_EQ(core::ListCount(status->sources), 2u);
}

TEST(ConversionStatus, AddProgressSourceWithoutMemoryGivesNull) {
  StatusPtr status = NewStatus();
  ASSERT_TRUE(status);
  core::MemFailNextAllocations(1);
  EXPECT_EQ(AddProgressSource(status.get(), 20, nullptr, nullptr, 0), nullptr);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(core::ListCount(status->sources), 0u);
}

TEST(ConversionStatus, NoticesAreListedOnceAndWalkedByMask) {
  StatusPtr status = NewStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(NextNoticeByMask(status.get(), 3), 0);

  // The second add succeeds but changes nothing: the notice keeps mask 1, which is why the walk
  // with mask 2 below does not return it.
  ASSERT_EQ(AddConversionNotice(status.get(), kWarnTiffNoColor, 1), kOk);
  ASSERT_EQ(AddConversionNotice(status.get(), kWarnTiffNoColor, 2), kOk);
  EXPECT_EQ(core::ListCount(status->notices), 1u);

  ASSERT_EQ(AddConversionNotice(status.get(), kWarnWpgRotatedRaster, 2), kOk);
  ASSERT_EQ(AddConversionNotice(status.get(), kWarnGifText, 1), kOk);
  ASSERT_EQ(AddConversionNotice(status.get(), kWarnP10UnknownEscape, 2), kOk);

  // One cursor serves all masks and only moves forward. Asking for mask 2 passes the TIFF notice,
  // so the following request for mask 1 yields the GIF notice. At the end the walk keeps returning
  // 0 and does not wrap round.
  EXPECT_EQ(NextNoticeByMask(status.get(), 2), kWarnWpgRotatedRaster);
  EXPECT_EQ(NextNoticeByMask(status.get(), 1), kWarnGifText);
  EXPECT_EQ(NextNoticeByMask(status.get(), 2), kWarnP10UnknownEscape);
  EXPECT_EQ(NextNoticeByMask(status.get(), 3), 0);
  EXPECT_EQ(NextNoticeByMask(status.get(), 3), 0);

  core::MemFailNextAllocations(1);
  EXPECT_EQ(AddConversionNotice(status.get(), kWarnTiffStripsCorrupt, 1), kErrNoMemory);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(core::ListCount(status->notices), 4u);
}

// Warning 15 names each damaged page's rows; a page read again is not counted twice, and
// past the pages kept the rest are only counted.
TEST(ConversionStatus, DamagedPagesAreNamedPageByPage) {
  const std::string text = "ends early;";
  StatusPtr status = NewStatus();
  ASSERT_TRUE(status);
  // With pagesEnded still 0 and a single damaged page, the text gives the counts without a page
  // number.
  ASSERT_EQ(NoteDamagedPage(status.get(), 43, 100), kOk);
  EXPECT_EQ(NoticeText(status.get(), kWarnDataEndsEarly, text),
            "ends early; rows read: 43 of 100.");
  EXPECT_EQ(NoticeText(status.get(), kWarnGifText, text), text);

  status = NewStatus();
  // pagesEnded counts finished pages, so the page being read is one higher: 1 here is reported as
  // page 2.
  status->pagesEnded = 1;
  ASSERT_EQ(NoteDamagedPage(status.get(), 2, 4), kOk);
  status->pagesEnded = 2;
  ASSERT_EQ(NoteDamagedPage(status.get(), 3, 5), kOk);
  // The document read a second time, from its first page on.
  status->pagesEnded = 1;
  ASSERT_EQ(NoteDamagedPage(status.get(), 2, 4), kOk);
  EXPECT_EQ(core::ListCount(status->notices), 1u);
  EXPECT_EQ(NoticeText(status.get(), kWarnDataEndsEarly, text),
            "ends early; rows read: 2 of 4 on page 2, 3 of 5 on page 3.");

  // A drawing counts bytes; a notice without counts still ends its sentence.
  status = NewStatus();
  // With no counts to add, the trailing semicolon becomes a full stop.
  EXPECT_EQ(NoticeText(status.get(), kWarnDataEndsEarly, text), "ends early.");
  ASSERT_EQ(NoteDamagedPage(status.get(), 900, 2000, true), kOk);
  EXPECT_EQ(NoticeText(status.get(), kWarnDataEndsEarly, text),
            "ends early; bytes read: 900 of 2000.");

  status = NewStatus();
  // Damages three pages more than are kept. Pages 1 to kDamagedPagesKept are named and the last
  // three appear only as a number.
  for (uint16_t page = 0; page < kDamagedPagesKept + 3; ++page) {
    status->pagesEnded = page;
    ASSERT_EQ(NoteDamagedPage(status.get(), 1, 2), kOk);
  }
  const std::string many = NoticeText(status.get(), kWarnDataEndsEarly, text);
  EXPECT_NE(many.find("1 of 2 on page 1, "), std::string::npos) << many;
  EXPECT_NE(many.find(" on page " + std::to_string(kDamagedPagesKept) + " and 3 more pages."),
            std::string::npos)
      << many;
}

TEST(ConversionStatus, OutputGeometryComesFromThePageHeader) {
  StatusPtr status = NewStatus();
  ASSERT_TRUE(status);
  // Non-zero start values show that a status without a page writes zeros instead of leaving the
  // outputs alone.
  uint16_t height = 9, width = 9, depth = 9;
  GetOutputGeometry(status.get(), &height, &width, &depth);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(depth, 0);

  ImageHeader page{};
  // Too large for the 16-bit output, so only the low word arrives: 70000 - 65536 = 4464. The depth
  // of 32 is reported as 24.
  page.height = 70000;
  page.width = 640;
  page.bitsPerPixel = 32;
  status->page = &page;
  GetOutputGeometry(status.get(), &height, &width, &depth);
  EXPECT_EQ(height, 70000 & 0xFFFF);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(depth, 24);
}

class PercentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in this buffer, so the string must be writable and dir_ is
    // taken from it only afterwards.
    std::string pattern = (fs::path(::testing::TempDir()) / "status_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* saved = core::GetTempPath();
    // Kept apart from the saved string so that TearDown can restore an unset path as null rather
    // than as an empty string.
    hadTempPath_ = saved != nullptr;
    if (saved) savedTempPath_ = saved;
    (void)core::SetTempPath(dir_.c_str());
    (void)core::VmSetTempPath(dir_.c_str());
    ASSERT_EQ(core::VmInit(), kOk);
  }
  // Virtual memory shuts down and the paths are put back before the directory they pointed to is
  // deleted.
  void TearDown() override {
    (void)core::VmShutdown();
    (void)core::VmSetTempPath(nullptr);
    (void)core::SetTempPath(hadTempPath_ ? savedTempPath_.c_str() : nullptr);
    fs::remove_all(dir_);
  }

  core::StreamPtr OpenFile(const char* name, uint16_t flags) {
    core::Stream* stream = nullptr;
    EXPECT_EQ(core::OpenStream(&stream, (dir_ / name).c_str(), flags), kOk);
    return core::StreamPtr(stream);
  }

  fs::path dir_;
  std::string savedTempPath_;
  bool hadTempPath_ = false;
};

TEST_F(PercentTest, StreamPercentAgainstTheFileOrTheBufferedEnd) {
  const std::vector<uint8_t> bytes(1000, 0x5A);
  {
    // The inner scope closes the writer before the file is opened again for reading.
    core::StreamPtr out = OpenFile("a.bin", core::kStreamWrite | core::kStreamCreate);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write(out.get(), bytes.data(), bytes.size()), bytes.size());
  }
  core::StreamPtr in = OpenFile("a.bin", 0);
  ASSERT_TRUE(in);
  EXPECT_EQ(GetStreamPercent(in.get()), 0);
  ASSERT_EQ(in->seek(in.get(), 250, core::kSeekStart), kOk);
  EXPECT_EQ(GetStreamPercent(in.get()), 25);
  // The base offset does not enter the figure: after seeking to 300 the result is 300 of 1000, or
  // 30.
  ASSERT_EQ(core::SetStreamBaseOffset(in.get(), 200), kOk);
  ASSERT_EQ(in->seek(in.get(), 300, core::kSeekStart), kOk);
  EXPECT_EQ(GetStreamPercent(in.get()), 30);

  // A memory stream has no system length: its own length counts.
  core::Stream* memory = nullptr;
  ASSERT_EQ(core::OpenStream(&memory, nullptr, core::kStreamMemory | core::kStreamWrite), kOk);
  core::StreamPtr memoryOwner(memory);
  EXPECT_EQ(GetStreamPercent(memory), 0);
  ASSERT_EQ(memory->write(memory, bytes.data(), 200), 200u);
  ASSERT_EQ(memory->seek(memory, 50, core::kSeekStart), kOk);
  EXPECT_EQ(GetStreamPercent(memory), 25);

  EXPECT_EQ(GetStreamPercent(nullptr), 0);
}

TEST(StreamPercent, LargePositionsDoNotOverflow) {
  // A bare record with its fields set by hand reaches sizes no test would write. Multiplying
  // 1,500,000,000 by 100 exceeds 32 bits, so the calculation needs a wider type.
  core::Stream* stream = core::AllocStreamRecord(core::kStreamMemory);
  ASSERT_NE(stream, nullptr);
  stream->osPosition = 3'000'000'000;
  stream->position = 1'500'000'000;
  EXPECT_EQ(GetStreamPercent(stream), 50);
  stream->position = 3'000'000'000;
  EXPECT_EQ(GetStreamPercent(stream), 100);
  core::FreeStreamRecord(stream);
}

struct OpFileCloser {
  void operator()(core::OpFile* op) const { (void)core::OpFileClose(op); }
};
using OpFilePtr = std::unique_ptr<core::OpFile, OpFileCloser>;

OpFilePtr OpenOpFile(uint16_t flags) {
  core::OpFile* op = nullptr;
  EXPECT_EQ(core::OpFileOpen(&op, flags), kOk);
  return OpFilePtr(op);
}

// Four items of 100 bytes each, rewound; reading one item moves a quarter.
void FillAndRewind(core::OpFile* op) {
  // The 96 payload bytes leave 4 for the item's own overhead, which makes up the 100 bytes.
  const std::vector<uint8_t> payload(96, 1);
  for (int i = 0; i < 4; ++i) {
    ASSERT_GE(core::OpFileWriteItem(op, 1, payload.data(), payload.size()), 0);
  }
  ASSERT_EQ(core::OpFileSeek(op, 0), kOk);
}

TEST_F(PercentTest, OpFilePercentFollowsTheReadPosition) {
  // Runs once in memory and once on disk; uint16_t{0} gives the braced list a single element type.
  for (uint16_t flags : {core::kOpFileMemory, uint16_t{0}}) {
    SCOPED_TRACE(flags);
    OpFilePtr op = OpenOpFile(flags);
    ASSERT_TRUE(op);
    EXPECT_EQ(GetOpFilePercent(op.get()), 0);
    FillAndRewind(op.get());
    EXPECT_EQ(GetOpFilePercent(op.get()), 0);
    void* item = core::OpFileReadItem(op.get());
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(core::OpFileFreeItem(item), kOk);
    // The file also holds the end item, so it stays just below a quarter.
    EXPECT_EQ(GetOpFilePercent(op.get()), flags ? 25 : 24);
    // A null item marks the end. The bound is 99, not 100, because the end item can keep the disk
    // figure just short of the whole.
    while ((item = core::OpFileReadItem(op.get())) != nullptr) {
      ASSERT_EQ(core::OpFileFreeItem(item), kOk);
    }
    EXPECT_GE(GetOpFilePercent(op.get()), 99);
  }
}

TEST_F(PercentTest, MemoryOpFileCountsEarlierBlocksInFull) {
  OpFilePtr op = OpenOpFile(core::kOpFileMemory);
  ASSERT_TRUE(op);
  // Two 100-byte items per block (each needs 8 bytes of room beyond itself).
  op->blockCapacity = 208;
  // The capacity must be set before this fill. The second item needs 100 + 100 + 8 = 208 bytes and
  // just fits, so the third opens block 1.
  FillAndRewind(op.get());
  for (int i = 0; i < 3; ++i) {
    void* item = core::OpFileReadItem(op.get());
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(core::OpFileFreeItem(item), kOk);
  }
  // Third item read: all 208 bytes of block 0 and 100 of block 1; the end item stands at
  // 200 of block 1.
  EXPECT_EQ(op->position >> core::kOpBlockShift, 1u);
  // 208 + 100 = 308 bytes lie behind the position out of 208 + 200 = 408, and 30800 / 408
  // truncates to 75.
  EXPECT_EQ(GetOpFilePercent(op.get()), 75);
}

TEST_F(PercentTest, ImageStorePercentCountsRows) {
  OpFilePtr op = OpenOpFile(core::kOpFileMemory | core::kOpFileImageStore);
  ASSERT_TRUE(op);
  ASSERT_EQ(core::ImageStoreOpen(op.get(), 0, 16, 4, 8, 0, 1000), kOk);
  EXPECT_EQ(GetOpFilePercent(op.get()), 0);
  ASSERT_EQ(core::ImageStoreSeekRow(op.get(), 1, 0), kOk);
  EXPECT_EQ(GetOpFilePercent(op.get()), 25);
  // Row 4 is one past the last of the four rows, numbered 0 to 3, and stands for a finished image.
  ASSERT_EQ(core::ImageStoreSeekRow(op.get(), 4, 0), kOk);
  EXPECT_EQ(GetOpFilePercent(op.get()), 100);
  EXPECT_EQ(GetOpFilePercent(nullptr), 0);
}

}  // namespace
}  // namespace krpls::engine
