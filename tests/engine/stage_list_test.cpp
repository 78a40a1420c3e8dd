/*
 * Builds lists of conversion stages between a source and a destination header and checks how
 * option tags change them. SetOptions writes keys made from the two headers' tags, Sync turns them
 * into settings and adds, activates or removes stages, and LayoutStageRects then orders the items,
 * links their headers and computes rectangles. Sync compares options with those of the pass
 * before, so the number of Sync calls on one list is part of what a test checks. Further tests
 * work on the item array itself: growth, removal, ownership and cloning. The fixture owns both
 * headers and tag lists, and they must outlive the list.
 */
#include "engine/stage_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"

namespace krpls::engine {
namespace {

using Kinds = std::vector<uint16_t>;
using Options = std::vector<std::pair<const char*, const char*>>;

// The defaults make a bare {kStageSize} an active stage with an empty rectangle.
struct ItemSpec {
  uint16_t kind;
  uint16_t state = kStageActive;
  StageRect rect = {};
};

// A PCX raster source and a TIF destination with their tag lists, and a list built the
// way an export builds one: the source item outputs the source header, the destination
// item reads the destination header.
class StageListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = CreateImageHeader(nullptr, nullptr);
    dst_ = CreateImageHeader(nullptr, nullptr);
    srcTags_ = core::CreateTagList();
    dstTags_ = core::CreateTagList();
    // Stops before the lines below write through a null pointer.
    ASSERT_TRUE(src_ && dst_ && srcTags_ && dstTags_);
    // Four bytes take in the closing zero. The two tags form the start of the option keys, as in
    // PCXTIFINV.
    std::memcpy(src_->tag, "PCX", 4);
    std::memcpy(dst_->tag, "TIF", 4);
    src_->tags = srcTags_;
    dst_->tags = dstTags_;
    src_->flags = kHeaderRaster;
    // The two depths differ so that a test can tell when the destination has taken over the
    // source's.
    src_->bitsPerPixel = 8;
    dst_->bitsPerPixel = 1;
  }
  // The list goes first, while the headers it names as its ends still exist. The tag lists are
  // destroyed here once, although headers inside the list may have shared them.
  void TearDown() override {
    FreeStageList(list_);
    core::DestroyTagList(srcTags_);
    core::DestroyTagList(dstTags_);
    DestroyImageHeader(src_);
    DestroyImageHeader(dst_);
  }

  void MakeList(std::initializer_list<ItemSpec> specs) {
    // The first call in a test passes null. Later calls replace the list, so item pointers taken
    // from the old one are no longer valid.
    FreeStageList(list_);
    list_ = CreateStageList(0, nullptr);
    ASSERT_NE(list_, nullptr);
    SetStageListEnds(list_, src_, dst_);
    // Read at the moment of the call: a test that wants a vector list has to change src_->flags
    // before MakeList.
    uint16_t input = (src_->flags & kHeaderVector) ? kStageVectorData : kStageRasterData;
    for (const ItemSpec& spec : specs) {
      StageItem* item = AddStageItem(list_);
      ASSERT_NE(item, nullptr);
      // Just the destination gets data to read at this stage; the links between the other items
      // are made by LayoutStageRects.
      InitStageItemData(item, input, spec.kind == kStageDestination ? dst_ : nullptr);
      InitStageItemKind(item, spec.kind, nullptr, &spec.rect);
      InitStageItemHeader(item, spec.kind == kStageDestination ? 0 : input,
                          spec.kind == kStageSource ? src_ : nullptr);
      // Comes after the init calls, so the state in the spec is what counts in the end.
      item->state = spec.state;
    }
  }
  // Keys pile up in the destination's tag list and survive a new MakeList. A null value takes a
  // key out again.
  void SetOptions(const Options& options) {
    for (const auto& [key, value] : options) ASSERT_EQ(core::SetTag(dstTags_, key, value), kOk);
  }
  void Sync(const StageRect* sizeRect = nullptr) {
    EXPECT_EQ(SyncStagesWithOptions(list_, sizeRect), kOk);
  }
  Kinds KindsInOrder() const {
    Kinds kinds;
    for (int i = 0; i < list_->count; ++i) kinds.push_back(list_->items[i]->kind);
    return kinds;
  }
  // A missing stage yields 0xFFFF, which none of the checks expect, so it fails the comparison
  // instead of crashing on a null pointer.
  uint16_t StateOf(uint16_t kind) const {
    const StageItem* item = FindStageItemByKind(list_, kind);
    return item ? item->state : 0xFFFF;
  }
  // Every item pointer names a distinct item of the block; the free ones are parked
  // behind the used ones.
  void ExpectItemsPacked() const {
    std::set<const StageItem*> seen;
    // Runs to the capacity, not the count, because the free items behind the used ones have to be
    // valid and distinct too.
    for (int i = 0; i < list_->capacity; ++i) {
      const StageItem* item = list_->items[i];
      // Growing can move the block; a pointer still aimed at the old one falls outside this range.
      ASSERT_GE(item, list_->itemBlock);
      ASSERT_LT(item, list_->itemBlock + list_->capacity);
      EXPECT_TRUE(seen.insert(item).second) << i;
      if (i >= list_->count) {
        EXPECT_EQ(item->state, kStageFree) << i;
      }
    }
  }

  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
  core::TagList* srcTags_ = nullptr;
  core::TagList* dstTags_ = nullptr;
  // Some tests assign a new list directly. That frees nothing, so it has to be null or already
  // freed at that point.
  StageList* list_ = nullptr;
};

TEST(ExpandPairKey, ReplacesTheTagPlaces) {
  struct Case {
    const char* keyTemplate;
    const char* src;
    const char* dst;
    const char* key;
  };
  // The lower-case places sss and ddd take the source and destination tag. A tag shorter than
  // three letters adds just its own, so PC gives PCTIFINV, and a null tag adds nothing. The
  // capitals in dddDEP are ordinary text.
  const Case cases[] = {
      {"sssdddGAMMA", "PCX", "TIF", "PCXTIFGAMMA"},
      {"sssMAT", "GIF", "BMP", "GIFMAT"},
      {"dddSFREQ", "GIF", "PCL", "PCLSFREQ"},
      {"dddW", "PCX", "TIF", "TIFW"},
      {"dddDEP", "PCX", "TIF", "TIFDEP"},
      {"sssdddCOG", "~~~", "~~~", "~~~~~~COG"},
      {"sssdddINV", "PC", "TIF", "PCTIFINV"},
      {"sssdddINV", nullptr, "TIF", "TIFINV"},
      {"xy", "PCX", "TIF", "xy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandPairKey(c.src, c.dst, c.keyTemplate), c.key) << c.keyTemplate;
  }
}

// Sync appends the new stage behind the destination, since putting stages in running order is left
// to the layout step. With nothing but the source active, no colour stage is added.
TEST_F(StageListFixture, WithoutKeysAnActiveRasterListGainsAColourStage) {
  MakeList({{kStageSource}, {kStageSize}, {kStageDestination}});
  Sync();
  EXPECT_EQ(KindsInOrder(), (Kinds{kStageSource, kStageSize, kStageDestination, kStageColour}));
  EXPECT_EQ(StateOf(kStageColour), kStageActive);
  EXPECT_EQ(FindStageItemByKind(list_, kStageColour)->dataState, kStageRasterData);

  MakeList({{kStageSource}, {kStageSize, kStageIdle}, {kStageDestination, kStageIdle}});
  Sync();
  EXPECT_EQ(FindStageItemByKind(list_, kStageColour), nullptr);
  EXPECT_EQ(CountReadyStages(list_), 1);
}

TEST_F(StageListFixture, BooleanIsOnWhenItsSecondCharacterIsN) {
  struct Case {
    const char* value;
    uint16_t on;
  };
  // Only the second character counts, in any case: "NO" reads as off, "XN" as on.
  const Case cases[] = {{"ON", 1}, {"OFF", 0}, {"NO", 0}, {"XN", 1},
                        {"on", 1}, {"off", 0}, {"N", 0},  {nullptr, 0}};
  for (const Case& c : cases) {
    // A fresh list for each value, so no result carries over from the row before.
    MakeList({{kStageSource}, {kStageDestination}});
    SetOptions({{"PCXTIFINV", c.value}});
    Sync();
    // Preset to a value that is neither on nor off, so a call that wrote nothing would show.
    uint16_t invert = 0xFFFF;
    // Index 15 holds the setting that the INV key fills. The return value is the number of bytes
    // written.
    ASSERT_EQ(GetOptionCurrent(list_, 15, &invert, sizeof invert), sizeof invert);
    EXPECT_EQ(invert, c.on) << (c.value ? c.value : "absent");
  }
}

TEST_F(StageListFixture, OptionsThatMakeASizeStage) {
  const StageRect sizeRect{0, 0, 640, 480};
  struct Case {
    const char* key;
    const char* value;
    bool sizeStage;
  };
  // The width, height and VR keys start with the destination's tag, MAT with the source's.
  const Case cases[] = {
      {"TIFW", "2.5", true},
      {"TIFH", "1", true},
      {"TIFVR", "300", true},
      {"PCXMAT", "ON", true},
      // The aspect key is never read.
      {"TIFA", "2.5", false},
  };
  for (const Case& c : cases) {
    MakeList({{kStageSource}, {kStageDestination}});
    SetOptions({{c.key, c.value}});
    // The rectangle passed here is what a newly made size stage receives.
    Sync(&sizeRect);
    const StageItem* size = FindStageItemByKind(list_, kStageSize);
    ASSERT_EQ(size != nullptr, c.sizeStage) << c.key;
    if (size) {
      EXPECT_EQ(size->state, kStageActive) << c.key;
      EXPECT_EQ(std::memcmp(&size->rect, &sizeRect, sizeof sizeRect), 0) << c.key;
    }
    EXPECT_EQ(list_->current.aspect, 0.0) << c.key;
    // Takes the key out again. Otherwise TIFW from the first row would still create a size stage
    // in the TIFA row, which expects none.
    SetOptions({{c.key, nullptr}});
  }
}

TEST_F(StageListFixture, HistogramFollowsItsOption) {
  // HIST=OFF after HIST=OFF removes the item.
  MakeList({{kStageSource}, {kStageHistogram}, {kStageDestination}});
  // A new list starts with the histogram off, so OFF is no change and the stage present in the
  // list is not needed.
  SetOptions({{"PCXTIFHIST", "OFF"}});
  Sync();
  EXPECT_EQ(FindStageItemByKind(list_, kStageHistogram), nullptr);

  // HIST=ON after HIST=OFF creates an active one.
  SetOptions({{"PCXTIFHIST", "ON"}});
  Sync();
  EXPECT_EQ(StateOf(kStageHistogram), kStageActive);

  // A document that has its histogram already needs none.
  MakeList({{kStageSource}, {kStageDestination}});
  SetOptions({{"PCXTIFHIST", "ON"}});
  ConversionStatus status{};
  Document document{};
  char histogram = 0;
  // One char is enough, as what matters here is that the document has a histogram pointer at all.
  document.histogram = &histogram;
  status.document = &document;
  src_->status = &status;
  Sync();
  // Unhooked because status and document end with this function, while TearDown still has to
  // destroy src_.
  src_->status = nullptr;
  EXPECT_EQ(FindStageItemByKind(list_, kStageHistogram), nullptr);
}

TEST_F(StageListFixture, PendingSelectionBecomesTheCrop) {
  MakeList({{kStageSource}, {kStageDestination}});
  const StageRect selection{10, 20, 110, 70};
  // Just marks the selection as pending. The next Sync turns it into a crop stage, clears the mark
  // and keeps cropActive set.
  SetStageListSelection(list_, &selection);
  Sync();
  EXPECT_TRUE(list_->current.cropActive);
  EXPECT_FALSE(list_->current.selectionPending);
  const StageItem* crop = FindStageItemByKind(list_, kStageCrop);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->state, kStageActive);
  EXPECT_EQ(std::memcmp(&crop->rect, &selection, sizeof selection), 0);

  Sync();  // no new selection: the crop stays
  ASSERT_NE(FindStageItemByKind(list_, kStageCrop), nullptr);
  EXPECT_TRUE(list_->current.cropActive);

  const StageRect moved{0, 0, 50, 50};
  SetStageListSelection(list_, &moved);
  Sync();
  // Looked up again, since Sync may have rebuilt or moved the items and the old pointer could be
  // stale.
  crop = FindStageItemByKind(list_, kStageCrop);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->rect.right, 50);
  EXPECT_EQ(list_->current.cropRect.right, 50);
}

TEST_F(StageListFixture, DepthGoesToTheDestinationHeader) {
  MakeList({{kStageSource}, {kStageDestination}});
  struct Step {
    const char* value;
    uint8_t bitsPerPixel;
  };
  // 0 and values no depth field can hold take the source's depth.
  const Step steps[] = {{"4", 4}, {"0", 8}, {"24", 24}, {"300", 8}, {"-2", 8}};
  for (const Step& step : steps) {
    SetOptions({{"TIFDEP", step.value}});
    Sync();
    EXPECT_EQ(dst_->bitsPerPixel, step.bitsPerPixel) << step.value;
  }
}

TEST_F(StageListFixture, PaletteOptimisationFollowsTextOption) {
  // One list is used throughout, because the stage depends on how the option differs from the
  // previous Sync and a new list would lose that.
  MakeList({{kStageSource}, {kStageDestination}});
  SetOptions({{"PCXTIFOPAL", "ON"}});
  Sync();
  EXPECT_EQ(StateOf(kStagePalette), kStageActive);
  EXPECT_STREQ(list_->current.outputPalette, "ON");

  SetOptions({{"PCXTIFOPAL", "OFF"}});
  Sync();  // changed back to OFF: the stage runs once more
  Sync();  // OFF and unchanged: the stage goes
  EXPECT_EQ(FindStageItemByKind(list_, kStagePalette), nullptr);
}

TEST_F(StageListFixture, TextOptionsStayInsideTheirFields) {
  MakeList({{kStageSource}, {kStageDestination}});
  SetOptions({{"PCXTIFCPROC", "SNAPPY"}, {"PCXTIFCOG", "GREY"}});
  Sync();
  // Four characters of SNAPPY are kept, plus the closing zero.
  EXPECT_STREQ(list_->current.colourProcessor, "SNAP");
  // The mode is a single letter, so GREY is reduced to its G.
  EXPECT_EQ(list_->current.colourMode[0], 'G');
  // No option set this one; it must still be zero after the longer texts were stored.
  EXPECT_EQ(list_->current.reverseBlackWhite, 0);
  EXPECT_EQ(StateOf(kStageColour), kStageActive);

  // What was stored is the cut value, so the same settings are no change next time.
  ResetStageStates(list_);
  Sync();
  EXPECT_EQ(FindStageItemByKind(list_, kStageColour), nullptr);
}

TEST_F(StageListFixture, VectorListsRunThroughAStore) {
  // Has to precede MakeList, which derives the data kind of the items from this flag.
  src_->flags = kHeaderVector;
  // A file destination with a crop.
  MakeList({{kStageSource}, {kStageStore}, {kStageDestination}});
  const StageRect selection{0, 0, 10, 10};
  SetStageListSelection(list_, &selection);
  Sync();
  // The crop goes in between the source and the store, so it works on the data before the store
  // does.
  EXPECT_EQ(KindsInOrder(), (Kinds{kStageSource, kStageCrop, kStageStore, kStageDestination}));

  // The screen without a crop; the colour stage goes, extra stages are cut.
  std::memcpy(dst_->tag, "~~~", 4);
  // The list has neither a destination item nor a pending selection. The store moves up from the
  // end to position 1, and the rasterise and colour stages are taken out.
  MakeList({{kStageSource}, {kStageViewArea}, {kStageRasterise}, {kStageColour}, {kStageStore}});
  Sync();
  EXPECT_EQ(KindsInOrder(), (Kinds{kStageSource, kStageStore, kStageViewArea}));

  // No store yet: one is made at position 1.
  MakeList({{kStageSource}, {kStageRasterise}, {kStageViewArea}});
  Sync();
  EXPECT_EQ(KindsInOrder(), (Kinds{kStageSource, kStageStore, kStageViewArea}));
  // The store that was added holds vector data, like the source it follows.
  EXPECT_EQ(FindStageItemByKind(list_, kStageStore)->dataState, kStageVectorData);
}

TEST_F(StageListFixture, InsertKeepsFreeItemsBehindTheUsedOnes) {
  list_ = CreateStageList(5, nullptr);
  ASSERT_NE(list_, nullptr);
  for (int i = 0; i < 5; ++i) list_->items[i]->kind = static_cast<uint16_t>(i + 1);
  // The higher index is removed first, so index 1 still means the second item afterwards.
  RemoveStageItem(list_, list_->items[3]);
  RemoveStageItem(list_, list_->items[1]);
  ASSERT_EQ(KindsInOrder(), (Kinds{1, 3, 5}));
  ExpectItemsPacked();

  // Two items are free at this point, so one is reused and the capacity stays at 5.
  StageItem* inserted = InsertStageItem(list_, 1);
  ASSERT_NE(inserted, nullptr);
  inserted->kind = 9;
  EXPECT_EQ(KindsInOrder(), (Kinds{1, 9, 3, 5}));
  EXPECT_EQ(list_->capacity, 5);
  ExpectItemsPacked();

  ASSERT_NE(InsertStageItem(list_, 40), nullptr);  // beyond the end: appended
  // The append above used the last free item, so this insert has to enlarge the block. The list
  // then reads 0, 1, 9, 3, 5, 0, where the zeros are the two new items whose kind was not set.
  ASSERT_NE(InsertStageItem(list_, -3), nullptr);  // before the start: first
  EXPECT_EQ(list_->count, 6);
  EXPECT_EQ(list_->items[0]->kind, 0);
  EXPECT_EQ(list_->items[2]->kind, 9);
  ExpectItemsPacked();
}

TEST_F(StageListFixture, ListHoldsAtMostFifteenItems) {
  list_ = CreateStageList(0, nullptr);
  ASSERT_NE(list_, nullptr);
  // Starts from an empty list, so the block has to grow on the way to the limit.
  for (int i = 0; i < kMaxStageItems; ++i) {
    StageItem* item = AddStageItem(list_);
    ASSERT_NE(item, nullptr) << i;
    item->kind = static_cast<uint16_t>(i + 1);
  }
  EXPECT_EQ(AddStageItem(list_), nullptr);
  // A full list refuses an insert just like an append, with null and an unchanged count.
  EXPECT_EQ(InsertStageItem(list_, 0), nullptr);
  EXPECT_EQ(list_->count, kMaxStageItems);
  EXPECT_EQ(CreateStageList(16, nullptr), nullptr);

  // A block that cannot grow leaves the list as it was.
  FreeStageList(list_);
  list_ = CreateStageList(2, nullptr);
  list_->items[0]->kind = 1;
  list_->items[1]->kind = 6;
  // Makes the next allocation fail, which is the one needed to enlarge the full block of two.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(InsertStageItem(list_, 1), nullptr);
  // Switched off again so that no later allocation fails by accident.
  core::MemFailNextAllocations(0);
  EXPECT_EQ(KindsInOrder(), (Kinds{1, 6}));
  EXPECT_EQ(list_->capacity, 2);
  ExpectItemsPacked();
}

TEST_F(StageListFixture, RemovalFreesOnlyWhatTheItemOwns) {
  auto* shared = static_cast<core::OpFile*>(core::MemAlloc(sizeof(core::OpFile)));
  auto* owned = static_cast<core::OpFile*>(core::MemAlloc(sizeof(core::OpFile)));
  ASSERT_TRUE(shared && owned);
  shared->flags = owned->flags = core::kOpFileMemory;
  src_->opFile = shared;

  list_ = CreateStageList(4, nullptr);
  SetStageListEnds(list_, src_, dst_);
  // Pointers are taken before the first removal because removing reorders the items array. The
  // items themselves stay in the block, so the pointers remain usable even after their item is
  // free.
  StageItem* sharing = list_->items[0];
  StageItem* owning = list_->items[1];
  StageItem* ending = list_->items[2];
  StageItem* reading = list_->items[3];
  // The header is the item's own, but its OpFile is also the source's, so removal may free just
  // the header.
  sharing->header = CreateImageHeader(nullptr, shared);
  owning->header = CreateImageHeader(nullptr, owned);
  // Here the header is the list's source end, which the item merely refers to.
  ending->header = src_;
  // Reads the header that the second removal frees; that removal must reset this pointer, or it
  // would dangle.
  reading->data = owning->header;

  RemoveStageItem(list_, sharing);
  // A usable size above zero means the block is still allocated; a freed block reports 0.
  EXPECT_GT(core::MemUsableSize(shared), 0u);  // the source's OpFile stays open
  RemoveStageItem(list_, owning);
  EXPECT_EQ(core::MemUsableSize(owned), 0u);
  EXPECT_EQ(reading->data, nullptr);
  RemoveStageItem(list_, ending);
  EXPECT_GT(core::MemUsableSize(src_), 0u);
  EXPECT_EQ(list_->count, 1);
  RemoveStageItem(list_, sharing);  // already free
  EXPECT_EQ(list_->count, 1);
  EXPECT_EQ(sharing->state, kStageFree);

  // Taken off the header first, so that TearDown does not meet a freed OpFile.
  src_->opFile = nullptr;
  EXPECT_EQ(core::MemFree(shared), kOk);
}

TEST_F(StageListFixture, MoveKeepsContents) {
  MakeList({{kStageSource}, {kStageSize}, {kStageDestination}});
  StageItem* destination = FindStageItemByKind(list_, kStageDestination);
  // Moving changes the order of the item pointers while data and header travel with their item,
  // which the checks on dst_ and src_ confirm.
  MoveStageItemTo(list_, destination, 0);
  EXPECT_EQ(KindsInOrder(), (Kinds{kStageDestination, kStageSource, kStageSize}));
  EXPECT_EQ(list_->items[0]->data, dst_);
  EXPECT_EQ(list_->items[1]->header, src_);
  EXPECT_EQ(PreviousStageItem(list_, list_->items[0]), nullptr);
  EXPECT_EQ(NextStageItemOfList(list_, list_->items[2]), nullptr);
  EXPECT_EQ(NextStageItemOfList(list_, list_->items[0]), list_->items[1]);
}

TEST_F(StageListFixture, LayoutOrdersTheStages) {
  struct Case {
    const char* smooth;
    Kinds order;
  };
  // Without smoothing, palette and histogram come before the size stage; with it they come after,
  // so they work on the scaled picture. The other stages keep their places.
  const Case cases[] = {
      {"OFF",
       {kStageSource, kStageRotate, kStageCrop, kStagePalette, kStageHistogram, kStageSize,
        kStageColour, kStageStore, kStageViewArea, kStageDestination}},
      {"ON",
       {kStageSource, kStageRotate, kStageCrop, kStageSize, kStagePalette, kStageHistogram,
        kStageColour, kStageStore, kStageViewArea, kStageDestination}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smooth);
    MakeList({{kStageDestination},
              {kStageColour, kStageIdle},
              {kStageViewArea},
              {kStageSize, kStageIdle},
              {kStageHistogram, kStageIdle},
              {kStageStore},
              {kStagePalette},
              {kStageCrop},
              {kStageRotate},
              {kStageSource, kStageIdle}});
    // Uses the same second-letter rule as the options: ON gives true, OFF gives false.
    list_->current.smooth = c.smooth[1] == 'N';
    // Both states start as vector, so a raster state afterwards can only have been set by the
    // layout. That happens with smoothing off.
    FindStageItemByKind(list_, kStageSize)->headerState = kStageVectorData;
    FindStageItemByKind(list_, kStageColour)->dataState = kStageVectorData;
    LayoutStageRects(list_);
    EXPECT_EQ(KindsInOrder(), c.order);
    // Everything after the first active stage runs, a histogram only when asked for.
    EXPECT_EQ(StateOf(kStageSource), kStageIdle);
    EXPECT_EQ(StateOf(kStageHistogram), kStageIdle);
    // Was idle, but stands behind the active rotate stage and so has to run on its new input.
    EXPECT_EQ(StateOf(kStageColour), kStageActive);
    bool rasterSize = !list_->current.smooth;
    EXPECT_EQ(FindStageItemByKind(list_, kStageSize)->headerState == kStageRasterData, rasterSize);
    EXPECT_EQ(FindStageItemByKind(list_, kStageColour)->dataState == kStageRasterData, rasterSize);
  }
}

TEST_F(StageListFixture, LayoutChainsHeadersAndSharesTheFirstTagList) {
  MakeList({{kStageSource, kStageIdle}, {kStageSize}, {kStageColour}, {kStageDestination}});
  ImageHeader* sized = CreateImageHeader(nullptr, nullptr);
  ImageHeader* coloured = CreateImageHeader(nullptr, nullptr);
  // The items now own these two headers, which go when the list is freed.
  list_->items[1]->header = sized;
  list_->items[2]->header = coloured;
  LayoutStageRects(list_);
  // The source is idle, yet its header still feeds the next stage.
  EXPECT_EQ(list_->items[1]->data, src_);
  EXPECT_EQ(list_->items[2]->data, sized);
  EXPECT_EQ(list_->items[3]->data, coloured);
  // A shared pointer, not a copy: freeing the list must leave the tags alone, since the fixture
  // destroys them afterwards.
  EXPECT_EQ(sized->tags, srcTags_);
  EXPECT_EQ(coloured->tags, srcTags_);
}

TEST_F(StageListFixture, LayoutCropsAndRotatesRectangles) {
  const StageRect cropRect{10, 20, 110, 70};
  struct Case {
    const char* label;
    double width;
    StageRect destination;
    StageRect expected;
  };
  // The crop from (10, 20) to (110, 70) is 100 by 50, which becomes the output when no size is
  // set. With a width set, {50, 60, 450, 260} keeps its own 400 by 200 and is moved to the origin.
  const Case cases[] = {
      {"no size asked: the crop's size", 0.0, {0, 0, 400, 200}, {0, 0, 100, 50}},
      {"a size asked: own size at the origin", 2.0, {50, 60, 450, 260}, {0, 0, 400, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakeList({{kStageSource},
              {kStageCrop, kStageActive, cropRect},
              {kStageSize, kStageActive, {0, 0, 200, 100}},
              {kStageDestination, kStageActive, c.destination}});
    list_->current.width = c.width;
    LayoutStageRects(list_);
    const StageRect& size = FindStageItemByKind(list_, kStageSize)->rect;
    // The size stage takes the crop's rectangle with its offset, not moved to the origin.
    EXPECT_EQ(std::memcmp(&size, &cropRect, sizeof size), 0);
    const StageRect& out = FindStageItemByKind(list_, kStageDestination)->rect;
    EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0)
        << out.left << "," << out.top << "," << out.right << "," << out.bottom;
  }

  struct Rotation {
    const char* dstTag;
    double degrees;
    int16_t width;
    int16_t height;
  };
  // The result is the box around the turned 100 by 50 picture. At 30 degrees its width is 86.6 +
  // 25 = 111.6, rounded to 112, and its height 50 + 43.3 = 93.3, rounded to 93. The sign of the
  // angle makes no difference.
  const Rotation rotations[] = {
      {"TIF", 90.0, 50, 100},
      {"TIF", 30.0, 112, 93},
      {"TIF", -30.0, 112, 93},
      {"~~~", 90.0, 100, 50},  // the screen turns the picture itself
  };
  for (const Rotation& r : rotations) {
    std::memcpy(dst_->tag, r.dstTag, 4);
    MakeList({{kStageSource},
              {kStageRotate},
              {kStageSize, kStageActive, {0, 0, 100, 50}},
              {kStageDestination}});
    list_->current.rotation = r.degrees;
    LayoutStageRects(list_);
    const StageRect& size = FindStageItemByKind(list_, kStageSize)->rect;
    EXPECT_EQ(size.right, r.width) << r.dstTag << " " << r.degrees;
    EXPECT_EQ(size.bottom, r.height) << r.dstTag << " " << r.degrees;
    // A rectangle without width is left alone.
    EXPECT_EQ(FindStageItemByKind(list_, kStageDestination)->rect.bottom, 0);
  }
}

TEST_F(StageListFixture, SmoothScalingFlag) {
  // A null list is allowed and counts as not smoothed.
  EXPECT_EQ(StageListHasSmoothScaling(nullptr), 0);
  MakeList({{kStageSource}, {kStageSize}, {kStageDestination}});
  EXPECT_EQ(StageListHasSmoothScaling(list_), 0);
  SetOptions({{"PCXTIFSMOOTH", "ON"}});
  Sync();
  EXPECT_EQ(StageListHasSmoothScaling(list_), 1);
  SetOptions({{"PCXTIFSMOOTH", "OFF"}});
  Sync();
  EXPECT_EQ(StageListHasSmoothScaling(list_), 0);
}

TEST_F(StageListFixture, OptionValuesAndTheirSizes) {
  list_ = CreateStageList(0, nullptr);
  ASSERT_NE(list_, nullptr);
  unsigned char out[16];
  struct Case {
    int index;
    size_t bytes;
  };
  // The size returned is also the answer to whether an index has a value. Index 21 gives 0 while
  // 22 gives 2, so a 0 does not mark the end of the table.
  const Case cases[] = {{0, 8},  {3, 8},  {6, 2},  {14, 2}, {17, 4}, {18, 5},
                        {19, 1}, {20, 2}, {21, 0}, {22, 2}, {23, 0}, {-1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetOptionCurrent(list_, c.index, out, sizeof out), c.bytes) << c.index;
  }
  EXPECT_EQ(GetOptionCurrent(list_, 0, out, 4), 0u);  // too small for a double

  // Creation values.
  uint16_t word = 0;
  ASSERT_EQ(GetOptionApplied(list_, 14, &word, sizeof word), 2u);
  EXPECT_EQ(word, 1);  // BSWAP
  // Exactly enough for the longest text read here, four question marks and the closing zero.
  char text[5];
  ASSERT_EQ(GetOptionCurrent(list_, 17, text, sizeof text), 4u);
  EXPECT_STREQ(text, "OFF");
  ASSERT_EQ(GetOptionCurrent(list_, 18, text, sizeof text), 5u);
  EXPECT_STREQ(text, "????");
  ASSERT_EQ(GetOptionCurrent(list_, 19, text, sizeof text), 1u);
  // This option is one character without a closing zero, so it must not be read as a string.
  EXPECT_EQ(text[0], 'C');
}

TEST_F(StageListFixture, ColourOptionChanges) {
  list_ = CreateStageList(0, nullptr);
  ASSERT_NE(list_, nullptr);
  struct Case {
    const char* label;
    void (*change)(ProcessingSettings&);
    int changed;
  };
  // Colour mode starts as B on both sides. A change to G counts, a change to C does not, although
  // the letters differ in both rows.
  const Case cases[] = {
      {"nothing", [](ProcessingSettings&) {}, 0},
      {"contrast", [](ProcessingSettings& s) { s.contrast = 5; }, 1},
      {"remap pairs", [](ProcessingSettings& s) { s.remapPairCount = 2; }, 1},
      {"reverse", [](ProcessingSettings& s) { s.reverseBlackWhite = 1; }, 1},
      {"grey mode", [](ProcessingSettings& s) { s.colourMode[0] = 'G'; }, 1},
      {"back to colour", [](ProcessingSettings& s) { s.colourMode[0] = 'C'; }, 0},
      {"depth is not compared", [](ProcessingSettings& s) { s.depth = 4; }, 0},
      {"nor the byte swap", [](ProcessingSettings& s) { s.byteSwap = 0; }, 0},
  };
  for (const Case& c : cases) {
    // Makes both sides equal again, so a row sees its own change and not those of earlier rows.
    list_->current = list_->applied;
    list_->applied.colourMode[0] = 'B';
    list_->current.colourMode[0] = 'B';
    c.change(list_->current);
    EXPECT_EQ(ColorOptionsChanged(list_), c.changed) << c.label;
  }
}

TEST_F(StageListFixture, RemapPairsAreCountedOnlyWhenRemapIsOn) {
  struct Case {
    const char* remap;
    int16_t pairs;
  };
  // Remap needs the whole word ON in either case. ONE gives no pairs, although its second letter
  // would pass the rule used for the other switches.
  const Case cases[] = {{"ON", 2}, {"on", 2}, {"ONE", 0}, {"OFF", 0}, {nullptr, 0}};
  ASSERT_EQ(core::SetTag(srcTags_, "RGB000000", "FFFFFF"), kOk);
  ASSERT_EQ(core::SetTag(srcTags_, "RGBFF0000", "00FF00"), kOk);
  ASSERT_EQ(core::SetTag(srcTags_, "RGB123456", ""), kOk);  // deleted
  for (const Case& c : cases) {
    // This switch is read from the source's tag list, next to the colour pairs, and not from the
    // destination's as with SetOptions.
    ASSERT_EQ(core::SetTag(srcTags_, "PCXTIFREMAP", c.remap), kOk);
    EXPECT_EQ(CountRemapPairs(src_, dst_), c.pairs) << (c.remap ? c.remap : "absent");
  }
  MakeList({{kStageSource}, {kStageDestination}});
  // Set once more because the last row above removed the key.
  ASSERT_EQ(core::SetTag(srcTags_, "PCXTIFREMAP", "ON"), kOk);
  Sync();
  EXPECT_EQ(list_->current.remapPairCount, 2);
}

TEST_F(StageListFixture, CloneHoldsOnlyTheUsedItems) {
  list_ = CreateStageList(4, nullptr);
  ASSERT_NE(list_, nullptr);
  SetStageListEnds(list_, src_, dst_);
  list_->items[0]->kind = kStageSource;
  list_->items[0]->header = src_;
  list_->items[3]->kind = kStageDestination;
  // Leaves a free item in the original, which the copy must not take along: three used items give
  // a capacity of three.
  RemoveStageItem(list_, list_->items[1]);
  StageList* copy = CloneStageList(list_);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->count, 3);
  EXPECT_EQ(copy->capacity, 3);
  EXPECT_NE(copy->items[0], list_->items[0]);
  // Items are copied, headers are shared. Freeing the copy must therefore leave src_ intact for
  // the original list.
  EXPECT_EQ(copy->items[0]->header, src_);
  EXPECT_EQ(copy->items[2]->kind, kStageDestination);
  EXPECT_EQ(copy->source, src_);
  ASSERT_NE(AddStageItem(copy), nullptr);  // grows its block
  EXPECT_EQ(copy->capacity, 4);
  FreeStageList(copy);
}

TEST_F(StageListFixture, ResetAndDetach) {
  MakeList({{kStageSource}, {kStageSize}, {kStageDestination}});
  ResetStageStates(list_);
  EXPECT_EQ(StateOf(kStageSource), kStageActive);  // the source has not read everything yet
  EXPECT_EQ(StateOf(kStageSize), kStageIdle);
  // Once the source has read everything, a reset makes it idle as well and no stage is ready.
  src_->done = 1;
  ResetStageStates(list_);
  EXPECT_EQ(CountReadyStages(list_), 0);

  ImageHeader* sized = CreateImageHeader(nullptr, nullptr);
  StageItem* size = FindStageItemByKind(list_, kStageSize);
  size->data = src_;
  size->header = sized;
  // The size stage loses its output header, keeps its input and becomes active so that it produces
  // the output anew. The headers at both ends of the list stay attached.
  DetachStageHeaders(list_);
  EXPECT_EQ(size->header, nullptr);
  EXPECT_EQ(size->data, src_);
  EXPECT_EQ(size->state, kStageActive);
  EXPECT_EQ(FindStageItemByKind(list_, kStageDestination)->data, dst_);
  EXPECT_EQ(FindStageItemByKind(list_, kStageSource)->header, src_);
  DestroyImageHeader(sized);  // a detached header stays with the list it came from
}

}  // namespace
}  // namespace krpls::engine
