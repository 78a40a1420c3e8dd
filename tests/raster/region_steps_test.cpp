/*
 * Checks the steps that carry raster bands from a source to a destination, and the row tables
 * behind the scaling work. One fixture exports a generated picture through a plan built from a
 * stage list, then compares the steps chosen and the pixels a recording writer received. A second
 * fixture assembles a two-stage plan by hand and starts a single whole-store step on it, with a
 * memory balance taken around the run. Results travel through globals (the filter call log, the
 * crop record, the step counter), so these are reset before each run. In the export tests the
 * order is filter bindings, Open, MakeList, Build, Run, and CloseAll before another Open.
 */
#include "raster/region_steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/plan_steps.h"
#include "engine/region_steps.h"
#include "engine/stage_list.h"
#include "raster/band.h"
#include "raster/color_processor.h"
#include "raster/raster_stage.h"
#include "tests/kit/test_filters.h"

namespace krpls::raster {
namespace {

namespace fs = std::filesystem;
using engine::ImageHeader;
using engine::ProcessingPlan;
using engine::StageRect;
using testkit::FilterTable;
using testkit::GetFilterCalls;
using testkit::ScopedFilterBinding;
using testkit::TestRasterPixel;

// Raster data in packed bands. The tests give these flags to the headers they set up, and the crop
// test expects exactly them on the source header that the crop worker sees.
constexpr uint16_t kPacked = engine::kHeaderRaster | engine::kHeaderPackedBands;

// --- Steps as a plan holds them ---

struct StepSpec {
  // Held in the common handler type, so step functions with different signatures can sit in one
  // list and be compared.
  engine::PlanStepHandler handler;
  // Decides how many indices belong to the step: pattern 3 compares four of them, pattern 8 two.
  int pattern;
  std::vector<int> indices;
};

// Fn is deduced, so a test can name a step function of any signature that AsStepHandler accepts.
template <typename Fn>
StepSpec Step(Fn fn, int pattern, std::vector<int> indices) {
  return {engine::AsStepHandler(fn), pattern, std::move(indices)};
}

// Copies the plan's linked list into a vector of the same type as the expectation, then compares
// entry by entry, so both the order and the number of steps count. The plan itself is not changed
// and can be run afterwards.
void ExpectSteps(const ProcessingPlan* plan, const std::vector<StepSpec>& expected) {
  std::vector<StepSpec> steps;
  for (void* node = core::ListHead(plan->steps); node; node = core::ListNext(node)) {
    const auto* step = static_cast<const engine::PlanStep*>(node);
    StepSpec spec{step->handler, step->pattern, {}};
    // Entries of the index array past the pattern's count are left out, as they say nothing about
    // the step.
    for (int i = 0; i < engine::StepIndexCount(step->pattern); ++i) {
      spec.indices.push_back(step->indices[i]);
    }
    steps.push_back(spec);
  }
  // The sizes must agree before the loop, which uses one index for both vectors. A mismatch leaves
  // this helper only; the calling test goes on.
  ASSERT_EQ(steps.size(), expected.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(steps[i].handler, expected[i].handler);
    EXPECT_EQ(steps[i].pattern, expected[i].pattern);
    EXPECT_EQ(steps[i].indices, expected[i].indices);
  }
}

// --- The picture the writer received ---

struct Picture {
  // Keyed by position, so a pixel delivered twice counts once and the map's size is the number of
  // distinct pixels covered.
  std::map<std::pair<int, int>, uint32_t> pixels;  // (x, y) -> value
  // Depth of the last band received; stays 0 when no band came.
  unsigned bandBits = 0;
  int bands = 0;
};

// Rebuilds the picture from the writer's log. Entry i of writerOps describes entry i of
// writerPayloads, so both are read with one index, and a band is placed by the rectangle in its
// own header, not by its order of arrival.
Picture ReceivedPicture() {
  Picture picture;
  const testkit::FilterCalls& calls = GetFilterCalls();
  for (size_t i = 0; i < calls.writerOps.size(); ++i) {
    // The op value carries more than its number, so it is masked before the comparison; records of
    // other kinds are passed over.
    if ((calls.writerOps[i] & core::kOpNumberMask) != core::kOpPackedBand) continue;
    // The pixel reads below get just desc, which refers to this buffer, so the copy has to live
    // until both loops are done.
    std::vector<uint8_t> payload = calls.writerPayloads[i];
    PackedBandDesc desc{};
    // Non-fatal because the fatal gtest assertions need a function that returns void.
    EXPECT_EQ(InitPackedBandDesc(payload, &desc), kOk);
    picture.bandBits = payload[8];
    ++picture.bands;
    // x1 and y1 are exclusive: a band from y0 = 8 to y1 = 16 holds rows 8 to 15.
    for (int y = desc.y0; y < desc.y1; ++y) {
      for (int x = desc.x0; x < desc.x1; ++x) {
        picture.pixels[{x, y}] =
            GetPackedBandPixel(desc, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
      }
    }
  }
  return picture;
}

// Every pixel of a width x height picture passes the check; the first few that do not
// are reported.
void ExpectPixels(const Picture& picture, int width, int height,
                  const std::function<bool(int, int, uint32_t)>& check) {
  // Together with the lookups below this proves an exact cover: a missing pixel fails the lookup,
  // and one outside the picture makes the count too large. A 12 x 20 picture needs 240 entries.
  EXPECT_EQ(picture.pixels.size(), static_cast<size_t>(width) * height);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto found = picture.pixels.find({x, y});
      // A hole ends the check at once, since a lost band would otherwise report a failure for each
      // of its pixels.
      if (found == picture.pixels.end()) {
        ADD_FAILURE() << "no pixel at " << x << "," << y;
        return;
      }
      // The counter moves only when the check has failed, because && stops at a pixel that passes.
      // Values 0 to 4 are reported, which makes five messages; later wrong pixels are counted
      // silently, as the test has failed already.
      if (!check(x, y, found->second) && wrong++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << found->second;
      }
    }
  }
}

// Every pixel is what expected says.
void ExpectPicture(const Picture& picture, int width, int height,
                   const std::function<uint32_t(int, int)>& expected) {
  ExpectPixels(picture, width, height,
               [&](int x, int y, uint32_t value) { return value == expected(x, y); });
}

// Puts one level into all three components: 0x55 becomes 0x555555. The level must not exceed 255,
// or its upper bits would spill into the next component.
uint32_t Grey24(uint32_t level) {
  return level << 16 | level << 8 | level;
}

// --- The dispatcher as the crop tests see it ---

struct CropSeen {
  // Counts the bands that asked for the crop. The other fields are overwritten by each such band,
  // so after a run they describe the last one.
  int calls = 0;
  uint16_t srcFlags = 0;
  uint16_t srcStageFlags = 0;
  engine::CropRect clip{};
  int16_t dstOriginX = 0;
  int16_t dstOriginY = 0;
  int32_t dstWidth = 0;
  int32_t dstHeight = 0;
  uint16_t dstFlags = 0;
};
// Global because CropProbe is a plain function installed as a service and has no fixture to write
// to. SetUp clears it for each test.
CropSeen gCrop;

// The crop worker of the raster stage stands outside these steps: a band that asks for
// it is recorded and passed on as the stage passes a finished band.
Result CropProbe(void** band, ImageHeader* src, ImageHeader* dst, ColorProcessor* processor) {
  // Takes the place of the row block service for all stages of the plan, so a band without a crop
  // request, such as one in the colour stage that follows, must still reach the real converter.
  if (!(src->stageFlags & engine::kStageCropRect))
    return ConvertRowBlock(band, src, dst, processor);
  ++gCrop.calls;
  gCrop.srcFlags = src->flags;
  gCrop.srcStageFlags = src->stageFlags;
  gCrop.clip = src->cropRect;
  gCrop.dstOriginX = dst->originX;
  gCrop.dstOriginY = dst->originY;
  gCrop.dstWidth = dst->width;
  gCrop.dstHeight = dst->height;
  gCrop.dstFlags = dst->flags;
  ProcessingPlan* plan = processor->plan;
  // Slot 0 is lent to the band while the following steps run. Its former content is put back
  // afterwards, on failure too, because the result is held in r until the slot is restored.
  void* held = plan->records[0];
  plan->records[0] = *band;
  // Runs the rest of the plan for this band before returning, so the band has reached the writer
  // by the time the crop stage gets control back.
  const Result r = engine::RunNextStep(plan);
  plan->records[0] = held;
  return r;
}

// Reports success without doing anything, so that a run sends no preview and the writer's log
// holds the export alone.
Result NoPreview(ProcessingPlan*, ImageHeader*, ImageHeader*) {
  return kOk;
}

// --- Image stores ---

// A store of width x height pixels of the given depth, each pixel value(x, y); 8 bits
// get a grey palette in the store.
core::OpFile* MakeStore(int width, int height, uint8_t depth,
                        const std::function<uint32_t(int, int)>& value) {
  // Builds the picture as one packed band covering the whole area, appends it to a new store and
  // then finishes the store. The caller receives the open store and has to close it.
  core::OpFile* store = nullptr;
  EXPECT_EQ(engine::OpenStageImageStore(0, 0, width, height, depth, 0, &store), kOk);
  PackedBandHeader band;
  // The band header holds 16-bit sizes, so neither side may exceed 65535.
  band.width = static_cast<uint16_t>(width);
  band.rows = static_cast<uint16_t>(height);
  band.bitsPerPixel = depth;
  std::vector<uint8_t> payload;
  // Reserves a payload that fits the header's size and depth; desc then gives access to its
  // pixels, so the loop below writes straight into the payload.
  EXPECT_EQ(BuildPackedBand(band, &payload), kOk);
  PackedBandDesc desc{};
  EXPECT_EQ(InitPackedBandDesc(payload, &desc), kOk);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      EXPECT_EQ(
          SetPackedBandPixel(desc, static_cast<uint16_t>(x), static_cast<uint16_t>(y), value(x, y)),
          kOk);
    }
  }
  // The store takes its records as op file items, so the payload is copied into one. The item is
  // still ours after the write and is freed right after it.
  void* item = core::OpFileAllocItem(core::kOpPackedBand, payload.size());
  std::memcpy(item, payload.data(), payload.size());
  EXPECT_GE(core::OpFileWriteBuiltItem(store, item), 0);
  (void)core::OpFileFreeItem(item);
  if (depth == 8) {
    // Comes from core::MemAlloc because the store keeps the pointer beyond this function and gives
    // it up when it is closed. 768 bytes are 256 entries of three equal components, so index 10
    // shows grey 10.
    auto* palette = static_cast<uint8_t*>(core::MemAlloc(768));
    for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, i, 3);
    store->descriptor->palette = palette;
  }
  // Comes last, once both the pixels and the palette are in place.
  EXPECT_EQ(engine::FinishImageStore(store), kOk);
  return store;
}

// Blue, green, red of a stored 24-bit pixel, as 0xRRGGBB.
uint32_t StoredPixel24(core::OpFile* store, int x, int y) {
  // Reads a whole row with the length the store states, which may include padding, and picks the
  // pixel out of it. Pixel 2 lies in bytes 6 to 8, blue first.
  std::vector<uint8_t> row(store->descriptor->rowBytes);
  EXPECT_EQ(core::ImageStoreSeekRow(store, y, 0), kOk);
  EXPECT_EQ(core::ImageStoreReadRowData(store, row.data(), row.size()), kOk);
  const uint8_t* p = &row[3 * x];
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// --- A document exported through a plan with the real raster steps ---

struct ItemSpec {
  uint16_t kind;
  // False leaves the stage's input unset, for a stage fed by the one before it.
  bool sourceData;         // its data header is the source's
  // False leaves the output header unset, so the run has to supply one for the stage.
  bool destinationHeader;  // its output header is the destination's
  // Used by the crop stage; left, top, right, bottom, with right and bottom exclusive.
  StageRect rect = {};
};

// Owns everything an export needs: settings, document list, destination, stage list and a scratch
// directory. The filter bindings are made in the test itself and must come before Open, which
// looks up the reader and the writer by their tags.
class RegionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    testkit::UseProgramSearchPath();
    testkit::ResetFilterCalls();
    gCrop = {};
    // The run reads its conversion options from this list, reached through the host services, so a
    // test changes an option by setting a tag here.
    settings_ = core::CreateTagList();
    ASSERT_NE(settings_, nullptr);
    engine::HostServices host = engine::HeadlessHostServices();
    host.settings = settings_;
    engine::SetHostServices(host);
    // Starts from an empty set, lets the raster code install its own functions, and then replaces
    // just the preview. Replacing it before InstallPlanServices could lose the change again.
    engine::SetPlanServices(engine::PlanServices{});
    InstallPlanServices();
    engine::PlanServices services = engine::GetPlanServices();
    services.runPreviewForDestination = NoPreview;
    engine::SetPlanServices(services);
    ASSERT_EQ(engine::CreateDocumentList(&documents_, 4), kOk);
    engine::SetDocumentList(documents_);
    // The process id and the test name keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("krpls_region_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left behind by an earlier process with the same id would bring old files into
    // the test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void TearDown() override {
    // Comes first because closing the headers and the document still needs the services, the
    // document list and the settings. gtest calls TearDown after a fatal failure as well, so this
    // also cleans up a test that stopped halfway.
    CloseAll();
    engine::FreeDocumentList(documents_);
    engine::SetDocumentList(nullptr);
    engine::SetPlanServices(savedPlan_);
    engine::SetHostServices(savedHost_);
    core::DestroyTagList(settings_);
    (void)core::VmShutdown();
    fs::remove_all(dir_);
  }

  // Releases what Open and MakeList made, in reverse order. Each pointer is set to null, so the
  // call from TearDown finds nothing left to do after a test that has already closed its last
  // case.
  void CloseAll() {
    // The list's stage headers are released while both ends still stand.
    engine::FreeStageList(list_);
    list_ = nullptr;
    // The destination goes before the document, because its header shares the tags, status and
    // progress of the source header. The writer is closed while its stream and op file are still
    // open.
    if (dst_) {
      (void)writer_.close(dst_);
      if (dst_->stream) (void)dst_->stream->close(dst_->stream);
      (void)core::OpFileClose(dst_->opFile);
      // The colours belong to the palette_ vector, so the header must let go of them before it is
      // destroyed.
      dst_->palette = nullptr;
      engine::DestroyImageHeader(dst_);
      dst_ = nullptr;
    }
    (void)engine::CloseDocument(doc_);
    doc_ = nullptr;
  }

  // A test picture as PCX source, a recording TIF destination of the given depth, size
  // and palette (empty: none).
  void Open(uint16_t width, uint16_t height, uint8_t depth, uint8_t dstDepth, int32_t dstWidth,
            int32_t dstHeight, std::vector<uint8_t> dstPalette) {
    // The file holds the test raster format in spite of its extension; the PCX tag leads to the
    // test reader through the binding made by the calling test.
    const std::string path = (dir_ / "source.pcx").string();
    ASSERT_TRUE(testkit::WriteTestFile(path, testkit::MakeTestRasterFile(width, height, depth)));
    ASSERT_EQ(engine::OpenDocumentFile(&doc_, path.c_str(), "PCX", nullptr), kOk);
    // Borrowed from the document, which releases it in CloseDocument.
    src_ = doc_->srcHeader;
    ASSERT_EQ(engine::FindWriterForTag("TIF", nullptr, &writer_), kOk);
    core::OpFile* op = nullptr;
    ASSERT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
    core::Stream* stream = nullptr;
    const std::string out = (dir_ / "out.tif").string();
    ASSERT_EQ(core::OpenStream(&stream, out.c_str(), core::kStreamCreate | core::kStreamWrite),
              kOk);
    dst_ = engine::CreateImageHeader(stream, op);
    ASSERT_NE(dst_, nullptr);
    // Four bytes, so the terminating zero is copied along with the three letters.
    std::memcpy(dst_->tag, "TIF", 4);
    // Shared with the source, not copied, so the destination must not outlive the document.
    dst_->tags = src_->tags;
    dst_->status = src_->status;
    dst_->progress = src_->progress;
    ASSERT_EQ(engine::ResolveOutputGeometry(src_, dst_), kOk);
    ASSERT_EQ(writer_.open(src_, dst_, &writer_), kOk);
    // Set after the geometry has been resolved and the writer opened, so that the plan sees the
    // layout, size and depth the test asked for and not values derived from the source.
    dst_->flags = kPacked | engine::kHeaderYDown;
    dst_->width = dstWidth;
    dst_->height = dstHeight;
    dst_->bitsPerPixel = dstDepth;
    // Moved into the fixture because the header keeps a plain pointer to the bytes and is used
    // long after Open has returned.
    palette_ = std::move(dstPalette);
    if (!palette_.empty()) {
      dst_->palette = palette_.data();
      dst_->paletteFlags = engine::kPalettePresent;
      dst_->blackIndex = 0;
      dst_->whiteIndex = 0;
      // The last pure white entry wins, and the index stays 0 if there is none. The 8-bit grey
      // ramp gives 255, the 1-bit ramp 1, and the palette of sixteen greys 15, since 15 * 17 = 255
      // and its red entries do not match.
      for (size_t i = 0; i < palette_.size() / 3; ++i) {
        if (palette_[3 * i] == 255 && palette_[3 * i + 1] == 255 && palette_[3 * i + 2] == 255) {
          dst_->whiteIndex = static_cast<uint16_t>(i);
        }
      }
    }
  }

  // source, the items given, destination.
  void MakeList(std::initializer_list<ItemSpec> items) {
    // Item 0 exists from the start and takes a copy of the document's own source item. The given
    // stages follow in the order listed, and the destination is added last.
    list_ = engine::CreateStageList(1, nullptr);
    ASSERT_NE(list_, nullptr);
    *list_->items[0] = *doc_->stageList->items[0];
    // Says that the source delivers raster data, the same state the other stages are given.
    list_->items[0]->headerState = engine::kStageRasterData;
    // Both ends are set before the stages are added; src_ and dst_ must already come from Open.
    engine::SetStageListEnds(list_, src_, dst_);
    for (const ItemSpec& spec : items) {
      engine::StageItem* item = engine::AddStageItem(list_);
      ASSERT_NE(item, nullptr);
      // A null header here marks an input that the planner has to connect to the stage before.
      engine::InitStageItemData(item, engine::kStageRasterData, spec.sourceData ? src_ : nullptr);
      engine::InitStageItemKind(item, spec.kind, nullptr, &spec.rect);
      engine::InitStageItemHeader(item, engine::kStageRasterData,
                                  spec.destinationHeader ? dst_ : nullptr);
      engine::SetStageItemState(item, engine::kStageActive);
    }
    engine::StageItem* destination = engine::AddStageItem(list_);
    ASSERT_NE(destination, nullptr);
    engine::InitStageItemData(destination, engine::kStageRasterData, dst_);
    engine::InitStageItemKind(destination, engine::kStageDestination, &writer_, nullptr);
    // Nothing follows the destination, so it has no output header and no output state.
    engine::InitStageItemHeader(destination, 0, nullptr);
    engine::SetStageItemState(destination, engine::kStageActive);
  }

  // Takes the list as it stands, so changes to the headers or their stage flags have to be made
  // before this call.
  ProcessingPlan* Build() { return engine::BuildPlan(list_); }
  Result Run(ProcessingPlan* plan) { return engine::RunProcessingPlan(plan, list_); }

  // Gives null both when the list has no such stage and when the stage has no header yet. Used
  // after a run to see what the list was handed.
  ImageHeader* ItemHeader(uint16_t kind) {
    const engine::StageItem* item = engine::FindStageItemByKind(list_, kind);
    return item ? item->header : nullptr;
  }

  // The two saved sets are read while the fixture is constructed, before SetUp replaces the global
  // ones, so TearDown can put back what was there.
  engine::PlanServices savedPlan_ = engine::GetPlanServices();
  engine::HostServices savedHost_ = engine::GetHostServices();
  core::TagList* settings_ = nullptr;
  engine::DocumentList* documents_ = nullptr;
  engine::Document* doc_ = nullptr;
  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
  engine::FilterDriver writer_{};
  engine::StageList* list_ = nullptr;
  std::vector<uint8_t> palette_;
  fs::path dir_;
};

// Spreads the ramp evenly from 0 to 255: 1 bit gives 0 and 255, 4 bits give steps of 17, and 8
// bits give the index itself. At least one bit is needed, as a single entry would divide by zero.
std::vector<uint8_t> GreyPalette(unsigned bits) {
  const size_t entries = size_t{1} << bits;
  std::vector<uint8_t> palette(3 * entries);
  for (size_t i = 0; i < entries; ++i) {
    std::memset(&palette[3 * i], static_cast<int>(i * 255 / (entries - 1)), 3);
  }
  return palette;
}

// An 8-bit palette whose first 16 entries are the greys of a 4-bit grey ramp and whose
// others are pure red: a 4-bit grey picture snaps to its own indices.
std::vector<uint8_t> SixteenGreysOfEightBits() {
  std::vector<uint8_t> palette(768, 0);
  for (size_t i = 0; i < 256; ++i) {
    if (i < 16) {
      // 17 is 255 / 15, so index 5 gets grey 85, the same colour a 4-bit grey ramp has at index 5.
      std::memset(&palette[3 * i], static_cast<int>(i * 17), 3);
    } else {
      // Sets red alone; green and blue remain 0 from the vector's construction, so no entry past
      // 15 is a grey.
      palette[3 * i] = 255;
    }
  }
  return palette;
}

constexpr uint16_t kWidth = 12;
constexpr uint16_t kHeight = 20;

TEST_F(RegionRunTest, PlainConversionIsSourceAndColourStage) {
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "TIF", testkit::RecordingWriter());
  // Source and destination both have 8 bits with the same grey ramp, so the pixel indices have to
  // arrive unchanged.
  Open(kWidth, kHeight, 8, 8, kWidth, kHeight, GreyPalette(8));
  MakeList({{engine::kStageColour, true, true}});
  ProcessingPlan* plan = Build();
  ASSERT_NE(plan, nullptr);
  // The destination adds no stage of its own: the colour stage is the plan's last and carries the
  // output flag.
  ASSERT_EQ(plan->stageCount, 2);
  EXPECT_EQ(plan->kinds[0], engine::kPlanSource);
  EXPECT_EQ(plan->kinds[1], engine::kPlanColour | engine::kPlanOutput);
  // In the ConvertBlocksStep entry the second and third index are the stages converted from and
  // to, here 0 and 1. With a size stage in front they become 1 and 2.
  ExpectSteps(plan, {Step(engine::PassRowBlocksStep, 2, {0, 0}),
                     Step(engine::ConvertBlocksStep, 3, {0, 0, 1, 0}),
                     Step(engine::StoreAllRecordsStep, 4, {0, 1, 1})});
  ASSERT_EQ(Run(plan), kOk);
  const Picture picture = ReceivedPicture();
  EXPECT_EQ(picture.bandBits, 8u);
  ExpectPicture(picture, kWidth, kHeight, [](int x, int y) {
    return TestRasterPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), 8);
  });
}

// Depth and palette changes of streaming bands through ConvertBlocksStep.
TEST_F(RegionRunTest, DepthAndPaletteChanges) {
  struct Case {
    const char* label;
    uint8_t srcDepth;
    uint8_t dstDepth;
    int paletteBits;  // of the destination's grey palette; 0: none; -1: 16 greys of 8 bits
    const char* key;  // an option set to "ON", or NULL
    uint16_t dstStageFlags;
    unsigned bandBits;  // 0: not checked
    // A predicate and not a value, because the 1-bit case has no single right answer for greys
    // near the middle.
    std::function<bool(int x, int y, uint32_t value)> check;
  };
  auto pixel = [](int x, int y, uint8_t depth) {
    return TestRasterPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), depth);
  };
  // The expected values follow the palettes. Snapping keeps a 4-bit index as it is, direct colour
  // turns index 5 into 5 * 17 = 85 or 0x555555, and inversion turns grey 10 into 245.
  const Case cases[] = {
      {"4 to 8 bits by snapping", 4, 8, -1, nullptr, 0, 8,
       [&](int x, int y, uint32_t v) { return v == pixel(x, y, 4); }},
      {"4 bits to direct colour although bands may pass", 4, 24, 0, nullptr,
       engine::kStagePassBands, 0,
       [&](int x, int y, uint32_t v) { return v == Grey24(pixel(x, y, 4) * 17); }},
      {"8 to 1 bit by snapping", 8, 1, 1, "PCXTIFCPROC", 0, 1,
       [&](int x, int y, uint32_t v) {
         // The destination has just black and white. Greys below 120 must become 0 and greys above
         // 136 must become 1; from 120 to 136 either is accepted, so the test does not depend on
         // how the middle is rounded.
         const uint32_t grey = pixel(x, y, 8);
         return grey < 120 ? v == 0 : grey > 136 ? v == 1 : true;
       }},
      {"8 bits to direct colour", 8, 24, 0, nullptr, 0, 0,
       [&](int x, int y, uint32_t v) { return v == Grey24(pixel(x, y, 8)); }},
      {"8 bits to direct colour, inverted", 8, 24, 0, "PCXTIFINV", 0, 0,
       [&](int x, int y, uint32_t v) { return v == Grey24(255 - pixel(x, y, 8)); }},
      {"direct colour passes as it came", 24, 24, 0, nullptr, 0, 24,
       [&](int x, int y, uint32_t v) { return v == pixel(x, y, 24); }},
  };
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "TIF", testkit::RecordingWriter());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The log is global and goes on growing, so without this the bands of the previous case would
    // be mixed into this picture.
    testkit::ResetFilterCalls();
    if (c.key) {
      // The key is the source tag, the destination tag and the option name in a row. A key
      // containing CPROC gets the value SNAP, the others get ON.
      ASSERT_EQ(core::SetTag(settings_, c.key, std::strstr(c.key, "CPROC") ? "SNAP" : "ON"), kOk);
    }
    Open(kWidth, kHeight, c.srcDepth, c.dstDepth, kWidth, kHeight,
         c.paletteBits < 0   ? SixteenGreysOfEightBits()
         : c.paletteBits > 0 ? GreyPalette(c.paletteBits)
                             : std::vector<uint8_t>{});
    // Goes between Open, which creates the header, and the building of the plan, which has to see
    // the flags.
    dst_->stageFlags = c.dstStageFlags;
    MakeList({{engine::kStageColour, true, true}});
    ASSERT_EQ(Run(Build()), kOk);
    const Picture picture = ReceivedPicture();
    if (c.bandBits) {
      EXPECT_EQ(picture.bandBits, c.bandBits);
    }
    ExpectPixels(picture, kWidth, kHeight, c.check);
    // Open overwrites the fixture's pointers, so the current case must be released before the next
    // one starts.
    CloseAll();
    // The settings list lives for the whole test; an option left set would also apply to the cases
    // that follow.
    if (c.key) {
      ASSERT_EQ(core::SetTag(settings_, c.key, nullptr), kOk);
    }
  }
}

TEST_F(RegionRunTest, NewSizeCopiesThroughTheSizeStage) {
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "TIF", testkit::RecordingWriter());
  Open(kWidth, kHeight, 8, 24, 2 * kWidth, 2 * kHeight, {});
  // The size stage reads the source and has no output header yet. The colour stage takes its input
  // from the size stage and writes to the destination.
  MakeList({{engine::kStageSize, true, false}, {engine::kStageColour, false, true}});
  ProcessingPlan* plan = Build();
  ASSERT_NE(plan, nullptr);
  ExpectSteps(plan, {Step(engine::PassRowBlocksStep, 2, {0, 0}),
                     Step(engine::CopyRasterStep, 3, {0, 0, 1, 0}),
                     Step(engine::ConvertBlocksStep, 3, {0, 1, 2, 0}),
                     Step(engine::StoreAllRecordsStep, 4, {0, 2, 1})});
  ASSERT_EQ(Run(plan), kOk);
  // Enlarging to twice the size repeats every pixel and row once.
  ExpectPicture(ReceivedPicture(), 2 * kWidth, 2 * kHeight, [](int x, int y) {
    // Integer division undoes the enlargement: destination pixel (5, 7) must show source pixel (2,
    // 3).
    return Grey24(TestRasterPixel(static_cast<uint16_t>(x / 2), static_cast<uint16_t>(y / 2), 8));
  });
  // The size stage's header, made by the copy step, now belongs to the list.
  const ImageHeader* size = ItemHeader(engine::kStageSize);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 2 * kWidth);
  EXPECT_EQ(size->height, 2 * kHeight);
  // The size stage keeps the source's 8 bits; the change to 24 bits belongs to the colour stage
  // after it.
  EXPECT_EQ(size->bitsPerPixel, 8);
  EXPECT_EQ(size->done, 1);
  ASSERT_NE(size->opFile, nullptr);
  EXPECT_TRUE(size->opFile->flags & core::kOpFileMemory);
}

TEST_F(RegionRunTest, WholeStoreStepsConvertTheStoredPicture) {
  struct Case {
    const char* label;
    // Adds a size stage in front of the colour stage, which is what makes the plan crop and scale
    // instead of just mapping colours.
    bool size;
    int32_t dstWidth;
    int32_t dstHeight;
  };
  const Case cases[] = {{"map the colours", false, kWidth, kHeight},
                        {"crop to the region and scale", true, 2 * kWidth, 2 * kHeight}};
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "TIF", testkit::RecordingWriter());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::ResetFilterCalls();
    Open(kWidth, kHeight, 4, 8, c.dstWidth, c.dstHeight, SixteenGreysOfEightBits());
    // The source as a view keeps it: decoded into an image store.
    core::OpFile* items = src_->opFile;
    // Replaces the document's op file for the length of the case. The original is kept in items
    // and has to go back before the document is closed.
    src_->opFile = MakeStore(kWidth, kHeight, 4, [](int x, int y) {
      return TestRasterPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), 4);
    });
    ASSERT_EQ(engine::CopyStorePalette(src_, src_), kOk);
    // Marks the source as completely decoded. With the finished store in place the plan begins
    // with PassOrRerenderStep, where the streaming tests begin with PassRowBlocksStep.
    src_->done = 1;
    if (c.size) {
      MakeList({{engine::kStageSize, true, false}, {engine::kStageColour, false, true}});
    } else {
      MakeList({{engine::kStageColour, true, true}});
    }
    ProcessingPlan* plan = Build();
    ASSERT_NE(plan, nullptr);
    if (c.size) {
      ExpectSteps(plan, {Step(engine::PassOrRerenderStep, 2, {0, 0}),
                         Step(engine::CropToRegionStep, 5, {0, 1, 0}),
                         Step(engine::ConvertBlocksStep, 3, {0, 1, 2, 0}),
                         Step(engine::StoreAllRecordsStep, 4, {0, 2, 1})});
    } else {
      ExpectSteps(plan, {Step(engine::PassOrRerenderStep, 2, {0, 0}),
                         Step(engine::MapColorsStep, 5, {0, 1, 0}),
                         Step(engine::StoreAllRecordsStep, 4, {0, 1, 1})});
    }
    // Non-fatal, so that a failed run still gets to the lines that close the store and restore the
    // op file.
    EXPECT_EQ(Run(plan), kOk);
    // Proves where the pixels came from: a plan that decoded the file again would give the same
    // picture but would have called the reader.
    EXPECT_EQ(GetFilterCalls().readerProcesses, 0) << "the stored picture is read";
    const int scale = c.size ? 2 : 1;
    // The palette's first sixteen entries match the 4-bit greys, so the stored 4-bit value itself
    // is expected as the 8-bit index.
    ExpectPicture(ReceivedPicture(), c.dstWidth, c.dstHeight, [&](int x, int y) {
      return TestRasterPixel(static_cast<uint16_t>(x / scale), static_cast<uint16_t>(y / scale), 4);
    });
    (void)core::OpFileClose(src_->opFile);
    // The document gets its own op file back before CloseAll closes it.
    src_->opFile = items;
    CloseAll();
  }
}

TEST_F(RegionRunTest, CropStageCutsEachBandOfARasterPage) {
  // Copies the set SetUp installed and changes one entry, so the other services keep working.
  engine::PlanServices services = engine::GetPlanServices();
  services.convertRowBlock = CropProbe;
  engine::ScopedPlanServices probe(services);
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "TIF", testkit::RecordingWriter());
  // The destination has the size of the crop rectangle used below: 8 - 2 = 6 columns and 14 - 4 =
  // 10 rows, with its origin at the rectangle's corner (2, 4).
  Open(kWidth, kHeight, 8, 8, 6, 10, GreyPalette(8));
  dst_->originX = 2;
  dst_->originY = 4;
  dst_->stageFlags = engine::kStagePassSameExtent;
  // Noted before the plan is built, to show afterwards that neither building nor running it
  // altered the source header.
  const uint16_t sourceFlags = src_->flags;
  MakeList({{engine::kStageCrop, true, false, {2, 4, 8, 14}}, {engine::kStageColour, false, true}});
  ProcessingPlan* plan = Build();
  ASSERT_NE(plan, nullptr);
  // PassRecordStep joins the two stages: it hands the crop stage's band to the ConvertBlocksStep
  // of the colour stage.
  ExpectSteps(
      plan,
      {Step(engine::PassRowBlocksStep, 2, {0, 0}), Step(engine::ConvertPageStep, 3, {0, 0, 1, 0}),
       Step(engine::PassRecordStep, 8, {0, 1}), Step(engine::ConvertBlocksStep, 3, {0, 1, 2, 0}),
       Step(engine::StoreAllRecordsStep, 4, {0, 2, 1})});
  ASSERT_EQ(Run(plan), kOk);

  // Matches the three bands that reach the writer at the end, so the crop was asked for once per
  // band.
  EXPECT_EQ(gCrop.calls, 3) << "every band asks for the crop";
  EXPECT_EQ(gCrop.srcFlags, kPacked);
  EXPECT_TRUE(gCrop.srcStageFlags & engine::kStageCropRect);
  EXPECT_EQ(gCrop.clip.left, 2);
  EXPECT_EQ(gCrop.clip.top, 4);
  EXPECT_EQ(gCrop.clip.right, 8);
  EXPECT_EQ(gCrop.clip.bottom, 14);
  EXPECT_EQ(gCrop.dstOriginX, 2);
  EXPECT_EQ(gCrop.dstOriginY, 4);
  EXPECT_EQ(gCrop.dstWidth, 6);
  EXPECT_EQ(gCrop.dstHeight, 10);
  EXPECT_EQ(gCrop.dstFlags & (engine::kHeaderPackedBands | engine::kHeaderPlanarBands), 0)
      << "the crop stage only cuts";
  // The probe saw the crop flag and rectangle on its source header, while the document's header
  // shows neither. The step must therefore prepare a header of its own.
  EXPECT_EQ(src_->flags, sourceFlags) << "the clip goes on a copy";
  EXPECT_FALSE(src_->stageFlags & engine::kStageCropRect);
  // Set by the test before the plan was built, so the flag has to be cleared on the way.
  EXPECT_FALSE(dst_->stageFlags & engine::kStagePassSameExtent);
  const ImageHeader* crop = ItemHeader(engine::kStageCrop);
  ASSERT_NE(crop, nullptr) << "the crop stage's header goes to the list";
  EXPECT_EQ(crop->width, 6);
  EXPECT_EQ(crop->height, 10);
  ASSERT_NE(crop->opFile, nullptr);
  // CropProbe passes the bands on uncut, so the pixels would not match a cropped picture and just
  // the number of bands is checked.
  EXPECT_EQ(ReceivedPicture().bands, 3);
}

// --- Depth changes of a whole store on a small plan ---

int gAfterDepthStep = 0;
// Stands at the end of the plan and counts how often control gets past the write step.
Result CountAfter(ProcessingPlan*, void*, ImageHeader*) {
  ++gAfterDepthStep;
  return kOk;
}

// Works without a document, reader or writer: the headers, the plan and the colour processor are
// put together by hand. Options come from the tag list that both headers share.
class DepthStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    tags_ = core::CreateTagList();
    ASSERT_NE(tags_, nullptr);
    engine::SetPlanServices(engine::PlanServices{});
    InstallPlanServices();
  }
  void TearDown() override {
    engine::SetPlanServices(saved_);
    core::DestroyTagList(tags_);
    (void)core::VmShutdown();
  }

  using Inspect = std::function<void(ProcessingPlan*, ImageHeader*, ImageHeader*, ColorProcessor*)>;

  // Runs ChangeDepthStep from a store of the given depth to a view header of dstDepth;
  // the view's store afterwards is handed to inspect.
  void RunDepthChange(uint8_t srcDepth, uint8_t dstDepth,
                      const std::function<uint32_t(int, int)>& value, const Inspect& inspect) {
    // The empty rectangle is there for the shared routine; a depth change selects nothing.
    RunStoreStep(engine::AsStepHandler(engine::ChangeDepthStep), {}, srcDepth, dstDepth, value,
                 inspect);
  }

  // A plan of a stored source, the view header and the whole-store step given, followed
  // by a write step and a counter; sizeRect is the plan's size rectangle.
  void RunStoreStep(engine::PlanStepHandler step, StageRect sizeRect, uint8_t srcDepth,
                    uint8_t dstDepth, const std::function<uint32_t(int, int)>& value,
                    const Inspect& inspect) {
    // Builds the plan, starts it, lets inspect look at the result and then takes everything apart.
    // The objects given to inspect are released right after it returns, so it must not keep
    // pointers to them.
    gAfterDepthStep = 0;
    // Taken before the first allocation and compared after the last release, so a store, palette
    // or header lost by a step shows up as a difference. Tags are set before this call and are
    // part of the starting amount.
    const uint32_t before = core::MemAllocatedBytes();
    core::OpFile* original = MakeStore(kW, kH, srcDepth, value);
    ImageHeader* src = engine::CreateImageHeader(nullptr, original);
    ImageHeader* dst = engine::CreateImageHeader(nullptr, nullptr);
    ASSERT_TRUE(src && dst);
    for (ImageHeader* h : {src, dst}) {
      h->flags = kPacked;
      h->tags = tags_;
      h->width = kW;
      h->height = kH;
    }
    // The two tags form the first six characters of an option key, which is why the tests set
    // names such as TST~~~INV.
    std::memcpy(src->tag, "TST", 4);
    std::memcpy(dst->tag, "~~~", 4);
    src->bitsPerPixel = srcDepth;
    dst->bitsPerPixel = dstDepth;
    std::vector<uint8_t> dstPalette;
    if (dstDepth <= 8) {
      dstPalette = GreyPalette(dstDepth);
      dst->palette = dstPalette.data();
      dst->paletteFlags = engine::kPalettePresent;
      // The last entry of the grey ramp is white: 255 for 8 bits.
      dst->whiteIndex = static_cast<uint16_t>((1u << dstDepth) - 1);
    }
    // The processor is built from this copy of the source header, which is freed as soon as that
    // is done.
    ImageHeader* clone = engine::CloneHeaderForStore(src);
    ASSERT_NE(clone, nullptr);
    // With equal depths up to 8 bits the view shares the source's store from the start. For 24 to
    // 24 bits it begins without a store, so the step has to make one.
    if (dstDepth == srcDepth && dstDepth <= 8) dst->opFile = original;

    ProcessingPlan* plan = nullptr;
    ASSERT_EQ(engine::CreatePlan(&plan), kOk);
    // Each growth adds the entry after the current stages.
    for (uint16_t i = 0; i < 2; ++i) {
      ASSERT_EQ(engine::GrowPlanStageArrays(plan), kOk);
      plan->stageCount = static_cast<uint16_t>(i + 1);
    }
    plan->headers[0] = src;
    plan->headers[1] = dst;
    plan->kinds[0] = engine::kPlanSource;
    plan->kinds[1] = engine::kPlanColour | engine::kPlanOutput;
    // Neither this array nor the processor array below is released here by itself; both go with
    // the plan, as the byte count at the end confirms.
    plan->records = static_cast<void**>(core::MemAlloc(engine::kPlanRecordSlots * sizeof(void*)));
    ColorProcessor* processor = BuildColorProcessor(clone, dst);
    engine::FreeImageHeader(clone);
    ASSERT_NE(processor, nullptr);
    // Links the processor back to its plan, through which it can run the steps that follow.
    SetColorProcessorPlan(processor, plan);
    plan->processors = static_cast<ColorProcessor**>(core::MemAlloc(sizeof(ColorProcessor*)));
    plan->processors[0] = processor;
    plan->processorCount = 1;
    plan->sizeRect = sizeRect;
    // Pattern 5 with three indices: source header 0, destination header 1 and processor 0.
    ASSERT_EQ(engine::AddPlanStep(plan, step, 5, 3, 0, 1, 0), kOk);
    ASSERT_EQ(engine::AddPlanStep(plan, engine::AsStepHandler(engine::WriteRecordStep), 8, 2, 0, 1),
              kOk);
    ASSERT_EQ(engine::AddPlanStep(plan, engine::AsStepHandler(CountAfter), 8, 2, 0, 1), kOk);
    // CallCurrentStep starts at the cursor, so it has to be placed on the first step once the list
    // is complete.
    plan->cursor = static_cast<engine::PlanStep*>(core::ListHead(plan->steps));

    ASSERT_EQ(engine::CallCurrentStep(plan), kOk);
    // One call means the steps after the write step ran once for the whole picture and not once
    // per band.
    EXPECT_EQ(gAfterDepthStep, 1) << "the write step is skipped after the whole store";
    EXPECT_EQ(plan->retainedStore, original) << "the first store is kept for the list";
    EXPECT_EQ(src->opFile, dst->opFile) << "every stage uses the new store";
    inspect(plan, src, dst, processor);

    // Still held unless inspect has already given it back through FinishPlanPalette.
    if (plan->retainedPalette) (void)core::MemFree(plan->retainedPalette);
    // If the step kept the original store, both headers point to it, and the comparison keeps it
    // from being closed twice.
    if (dst->opFile != original) (void)core::OpFileClose(dst->opFile);
    (void)core::OpFileClose(original);
    FreeColorProcessor(processor);
    engine::FreePlan(plan);
    // The palette is the local vector above, so the header must not hold it when it is destroyed.
    dst->palette = nullptr;
    engine::DestroyImageHeader(src);
    engine::DestroyImageHeader(dst);
    EXPECT_EQ(core::MemAllocatedBytes(), before);
  }

  static constexpr int kW = 9;
  static constexpr int kH = 5;
  engine::PlanServices saved_ = engine::GetPlanServices();
  core::TagList* tags_ = nullptr;
};

// Gives neighbouring pixels different greys, so a shifted row or column is noticed. The mask wraps
// large sums: (8, 4) gives 184 + 164 = 348, which becomes 92.
uint32_t GreyAt(int x, int y) {
  return static_cast<uint32_t>((23 * x + 41 * y) & 255);
}
// Red depends on x, green on y and blue on both, so swapped components or axes are noticed: (3, 2)
// gives 87, 106 and 42, or 0x576A2A.
uint32_t ColourAt(int x, int y) {
  return static_cast<uint32_t>((x * 29) & 255) << 16 | static_cast<uint32_t>((y * 53) & 255) << 8 |
         static_cast<uint32_t>((x * y * 7) & 255);
}

TEST_F(DepthStepTest, EightBitsToDirectColourThroughTheWriteStep) {
  RunDepthChange(8, 24, GreyAt,
                 [](ProcessingPlan*, ImageHeader*, ImageHeader* dst, ColorProcessor*) {
                   ASSERT_TRUE(engine::IsImageStoreHeader(dst));
                   EXPECT_EQ(dst->opFile->descriptor->bitsPerPixel, 24);
                   for (int y = 0; y < kH; ++y) {
                     for (int x = 0; x < kW; ++x)
                       EXPECT_EQ(StoredPixel24(dst->opFile, x, y), Grey24(GreyAt(x, y)));
                   }
                 });
}

TEST_F(DepthStepTest, DirectColourCopiesRowsThroughTheToneTable) {
  // A null value removes the option, so the first round runs with no brightness set and the second
  // with 20.
  for (const char* brightness : {static_cast<const char*>(nullptr), "20"}) {
    SCOPED_TRACE(brightness ? brightness : "no BRIGHT");
    ASSERT_EQ(core::SetTag(tags_, "TST~~~BRIGHT", brightness), kOk);
    uint8_t curve[256];
    // The expected values use the same curve builder with the same brightness. The test thus
    // checks that the curve is applied to all three components, not what the curve looks like.
    BuildIntensityCurve(256, 0, 0, brightness ? 20 : 0, curve);
    RunDepthChange(
        24, 24, ColourAt, [&](ProcessingPlan*, ImageHeader*, ImageHeader* dst, ColorProcessor*) {
          for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
              const uint32_t c = ColourAt(x, y);
              const uint32_t expected = uint32_t{curve[c >> 16]} << 16 |
                                        uint32_t{curve[(c >> 8) & 255]} << 8 | curve[c & 255];
              EXPECT_EQ(StoredPixel24(dst->opFile, x, y), expected);
            }
          }
        });
  }
  ASSERT_EQ(core::SetTag(tags_, "TST~~~BRIGHT", nullptr), kOk);
}

TEST_F(DepthStepTest, SixteenBitsKeepFiveBitsPerComponent) {
  RunDepthChange(8, 16, GreyAt,
                 [](ProcessingPlan*, ImageHeader*, ImageHeader* dst, ColorProcessor*) {
                   for (int y = 0; y < kH; ++y) {
                     for (int x = 0; x < kW; ++x) {
                       // The store is read with three bytes per pixel although the view asks for
                       // 16 bits. The mask keeps the upper five bits of a component: 151 (0x97)
                       // becomes 144 (0x90).
                       EXPECT_EQ(StoredPixel24(dst->opFile, x, y), Grey24(GreyAt(x, y) & 0xF8));
                     }
                   }
                 });
}

TEST_F(DepthStepTest, SameDepthOnlyAdjustsTheStorePalette) {
  ASSERT_EQ(core::SetTag(tags_, "TST~~~INV", "ON"), kOk);
  core::OpFile* store = nullptr;
  RunDepthChange(
      8, 8, GreyAt, [&](ProcessingPlan* plan, ImageHeader* src, ImageHeader*, ColorProcessor*) {
        store = src->opFile;
        const uint8_t* palette = store->descriptor->palette;
        ASSERT_NE(palette, nullptr);
        // Entry 10 of the grey palette held 10, and 255 - 10 = 245. The pixels stay as they are;
        // the inversion lies in the palette alone.
        EXPECT_EQ(palette[3 * 10], 245) << "the store shows the inverted palette";
        ASSERT_NE(plan->retainedPalette, nullptr);
        EXPECT_EQ(plan->retainedPalette[3 * 10], 10) << "the original is kept for the run's end";
        // The end of the run gives the store its own palette back.
        engine::FinishPlanPalette(plan);
        EXPECT_EQ(store->descriptor->palette[3 * 10], 10);
      });
  ASSERT_EQ(core::SetTag(tags_, "TST~~~INV", nullptr), kOk);
}

TEST_F(DepthStepTest, SelectionBecomesEveryStagesStore) {
  // The selection's columns 2 to 5 of the 9 x 5 picture, scaled to its own width.
  RunStoreStep(engine::AsStepHandler(engine::CropToSelectionStep), {2, 0, 5, 5}, 8, 8, GreyAt,
               [](ProcessingPlan*, ImageHeader*, ImageHeader* dst, ColorProcessor*) {
                 // Columns 2, 3 and 4 remain, as the right edge 5 is exclusive. The step has to
                 // shrink the view header from its initial width of 9 and move its origin to the
                 // selection's left edge.
                 EXPECT_EQ(dst->width, 3);
                 EXPECT_EQ(dst->height, kH);
                 EXPECT_EQ(dst->originX, 2);
                 ASSERT_TRUE(engine::IsImageStoreHeader(dst));
                 const core::ImageDescriptor& store = *dst->opFile->descriptor;
                 EXPECT_EQ(store.width, 3);
                 EXPECT_EQ(store.height, kH);
                 EXPECT_EQ(store.x0, 2);
                 EXPECT_EQ(store.bitsPerPixel, 8);
                 ASSERT_NE(store.palette, nullptr) << "the view's palette goes with the store";
                 // Entry 200 of the grey ramp is grey 200, so the colours came across unchanged.
                 EXPECT_EQ(store.palette[3 * 200], 200);
               });
}

// --- Row tables ---

TEST(RowTablesTest, CountsThatDoNotFitAreRefused) {
  ColorProcessor* processor = nullptr;
  ASSERT_EQ(AllocColorProcessor(&processor, 8), kOk);
  struct Case {
    size_t count;
    bool triple;
    Result expected;
  };
  // The limit is 65535 entries in a table. Triple counts need three per column: 21845 * 3 = 65535
  // just fits, while 21846 * 3 = 65538 does not. The count of 2 to the power 40 has its low 32
  // bits all zero, so it would slip through if it were narrowed before the check.
  const Case cases[] = {
      {21845, true, kOk},
      {21846, true, kErrInsufficientMemory},
      {65535, false, kOk},
      {65536, false, kErrInsufficientMemory},
      {size_t{1} << 40, false, kErrInsufficientMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.triple ? " triple" : ""));
    EXPECT_EQ(AllocRowTables(processor, c.count, c.triple), c.expected);
    // One processor serves all cases and its tables may still be larger from an earlier one, hence
    // at least and not equal.
    if (c.expected == kOk) {
      EXPECT_GE(processor->work.areaSums.size(), c.count);
      EXPECT_GE(processor->work.areaChannels.size(), c.triple ? 3 * c.count : c.count);
    }
  }
  FreeColorProcessor(processor);
}

TEST(RowTablesTest, EachTableHoldsItsOwnCount) {
  ColorProcessor* processor = nullptr;
  ASSERT_EQ(AllocColorProcessor(&processor, 8), kOk);
  ASSERT_EQ(AllocRowTables(processor, 100, true), kOk);
  // 100 triples make 300 channel entries and 100 sums. The address is kept to see whether the next
  // call allocates again; 90 triples need 270 and 90, which both fit.
  const int32_t* channels = processor->work.areaChannels.data();
  ASSERT_EQ(AllocRowTables(processor, 90, true), kOk);
  EXPECT_EQ(processor->work.areaChannels.data(), channels) << "large enough: kept";
  // 300 single values fit the channel table, but not the 100-entry sum table.
  ASSERT_EQ(AllocRowTables(processor, 300, false), kOk);
  // Asks the allocator for the real size of the block, so a table that merely claims 300 entries
  // without having grown would fail here.
  EXPECT_GE(core::MemUsableSize(processor->work.areaSums.data()), 300 * sizeof(int32_t));
  // Without memory both tables stay as they were.
  const int32_t* sums = processor->work.areaSums.data();
  // 1000 entries exceed both tables, so the call must allocate, and that first allocation is made
  // to fail.
  core::MemFailNextAllocations(1);
  EXPECT_EQ(AllocRowTables(processor, 1000, false), kErrInsufficientMemory);
  // The same address and a size of at least 300 show that the old table is given up only once a
  // new one has been obtained.
  EXPECT_EQ(processor->work.areaSums.data(), sums);
  EXPECT_GE(processor->work.areaSums.size(), 300u);
  FreeColorProcessor(processor);
}

}  // namespace
}  // namespace krpls::raster
