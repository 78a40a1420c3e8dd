// The palette a page of a view takes from the records at the page's start.
#include <gtest/gtest.h>

#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/vmem.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan_steps.h"
#include "view/view.h"
#include "view/view_page.h"

namespace krpls::view {
namespace {

constexpr uint16_t kPalette = engine::MakeOpWord(engine::GraphicalOp::Palette);
constexpr uint16_t kBand = core::kOpPackedBand;

// One record of a page: a palette of n colours (colour i is i, i, i) or a band.
struct Record {
  uint16_t op;
  // Read for palette records only; a band gets a fixed payload of 8 zero bytes.
  size_t colours;
};

// Holds one in-memory op file to which pages are appended, a source header whose page index lists
// them, and a view whose document points to that header.
class ViewPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    ASSERT_EQ(core::OpFileOpen(&op_, core::kOpFileMemory), kOk);
    src_ = engine::CreateImageHeader(nullptr, op_);
    ASSERT_NE(src_, nullptr);
    src_->pageIndex = core::ListCreate();
    doc_.srcHeader = src_;
    doc_.width = 10;
    doc_.height = 10;
    doc_.bitsPerPixel = 1;
    doc_.paletteCopy = static_cast<uint8_t*>(core::MemAlloc(6));
    // The document's own palette has two colours, 9 and 8, at 1 bit. A page that finds no palette
    // of its own shows up as 1 bit with 8 as its second colour.
    const uint8_t documentColours[6] = {9, 9, 9, 8, 8, 8};
    std::memcpy(doc_.paletteCopy, documentColours, 6);
    view_.document = &doc_;
  }
  void TearDown() override {
    // The header may point at the page palette that is freed next, so its pointer is cleared
    // before the header is destroyed.
    if (doc_.pagePalette && src_->palette == doc_.pagePalette) src_->palette = nullptr;
    (void)core::MemFree(doc_.pagePalette);
    (void)core::MemFree(doc_.paletteCopy);
    (void)core::ListDestroy(src_->pageIndex);
    (void)core::OpFileClose(op_);
    engine::DestroyImageHeader(src_);
    (void)core::VmShutdown();
  }
  // Appends a page of records; its entry.
  engine::PageEntry* AddPage(const std::vector<Record>& records) {
    // The position is taken before any record is written, so the entry points at the page's first
    // record.
    auto* entry = static_cast<engine::PageEntry*>(core::ListNewNode(sizeof(engine::PageEntry)));
    *entry = engine::PageEntry{10, 10, 0, 0, op_->position, op_};
    for (const Record& r : records) {
      std::vector<uint8_t> payload(r.op == kBand ? 8 : 3 * r.colours);
      for (size_t i = 0; r.op == kPalette && i < payload.size(); ++i) payload[i] = uint8_t(i / 3);
      EXPECT_GE(core::OpFileWriteItem(op_, r.op, payload.data(), payload.size()), 0);
    }
    EXPECT_EQ(core::ListAppend(src_->pageIndex, entry), kOk);
    return entry;
  }
  core::OpFile* op_ = nullptr;
  engine::ImageHeader* src_ = nullptr;
  engine::Document doc_{};
  View view_{};
};

TEST_F(ViewPageTest, APageTakesThePaletteAtItsStart) {
  struct Case {
    const char* label;
    std::vector<Record> records;
    int bits;
    uint8_t colour1;  // the palette's second colour's red
  };
  // The expected depth is the smallest whose colour count holds the palette: 16 colours need 4
  // bits, 17 need 5, and a single one needs 0.
  const std::vector<Case> cases = {
      {"16 colours", {{kPalette, 16}, {kBand, 0}}, 4, 1},
      {"2 colours", {{kPalette, 2}, {kBand, 0}}, 1, 1},
      {"1 colour", {{kPalette, 1}, {kBand, 0}}, 0, 1},
      // 17 colours fill a block of 32; the rest is black.
      {"17 colours", {{kPalette, 17}}, 5, 1},
      {"a palette after the first band is not the page's", {{kBand, 0}, {kPalette, 16}}, 1, 8},
      {"no colours or more than 256 are no palette", {{kPalette, 0}, {kPalette, 300}}, 1, 8},
  };
  // Each pass unlinks its page at the end. Left in the index, its palette could serve the next
  // case as that of an earlier page, and the fallback to the document's colours would not be seen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine::PageEntry* page = AddPage(c.records);
    LoadViewPage(&view_, page);
    EXPECT_EQ(src_->bitsPerPixel, c.bits);
    ASSERT_NE(src_->palette, nullptr);
    // The block must hold the full colour count of the depth, 3 << 5 = 96 bytes for 17 colours.
    ASSERT_GE(core::MemUsableSize(src_->palette), size_t{3} << c.bits);
    // At 0 bits only one colour, three bytes, is guaranteed, so there is no second colour to read.
    if (c.bits > 0) {
      EXPECT_EQ(src_->palette[3], c.colour1);
    }
    if (c.bits == 5) {
      EXPECT_EQ(src_->palette[3 * 31], 0);
    }
    // Loading looks ahead for the palette but must put the file back at the page's start.
    EXPECT_EQ(op_->position, page->position);
    // The next case's page follows this one's records.
    (void)core::OpFileSeekToEndMarker(op_);
    (void)core::ListUnlink(src_->pageIndex, page);
    (void)core::ListFreeNode(page);
  }
}

TEST_F(ViewPageTest, APageWithoutPaletteTakesAnEarlierPagesPalette) {
  engine::ConversionStatus status{};
  src_->status = &status;
  (void)AddPage({{kPalette, 16}, {kBand, 0}});
  engine::PageEntry* second = AddPage({{kBand, 0}});
  LoadViewPage(&view_, second);
  // Pages count from 0, so the second page is 1, although its palette came from page 0.
  EXPECT_EQ(status.currentPage, 1);
  EXPECT_EQ(src_->bitsPerPixel, 4);
  EXPECT_EQ(op_->position, second->position);
  // The status lives on this test's stack, while the header is destroyed later, in TearDown.
  src_->status = nullptr;
}

}  // namespace
}  // namespace krpls::view
