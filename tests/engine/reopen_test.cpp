/*
 * Drives the reopening of a destination writer, with and without a preview rendered first, against
 * fake drivers and services. The fake opens and closes record what they were handed in file-level
 * globals, because the headers are put back before the tested call returns. The fixture resets
 * those globals, swaps in its own host and plan services, and builds a source and a memory-stream
 * destination that share one tag list. The tests then compare the recorded calls with the restored
 * headers, tags, stream and temp directory.
 */
#include "engine/reopen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"

namespace krpls::engine {
namespace {

using testkit::FilterTable;
using testkit::ScopedFilterBinding;

// Must match the code in gChoice, which selects the writer, and the prefix of the PCXDEP and
// PCXSEEN keys used by the fake preview writer.
constexpr char kPreviewCode[] = "PCX";

// --- What the writers saw at their opens ---

struct OpenSeen {
  std::string who;
  uint8_t bitsPerPixel = 0;
  uint8_t firstRed = 0;  // the source palette's first entry, red
  // Stays -1 when the destination has no stream, so it cannot be mistaken for a rewound stream at
  // 0.
  int64_t streamPosition = -1;
  std::string foreground;  // PREVIEWFRGD and PREVIEWBKGD in the source's options
  std::string background;
  std::string previewDepth;  // the preview writer: its own depth key
};

// The drivers are plain functions without access to the fixture, so results travel through
// globals. SetUp has to reset them or one test would see the calls of another.
std::vector<OpenSeen> gOpens;
std::vector<std::string> gCloses;
// Returned only after the open has been recorded, so an open that fails still appears in gOpens.
Result gDestinationOpenResult = kOk;
Result gPreviewOpenResult = kOk;
uint8_t gPreviewPalette[2 * 3] = {};

// A null list, a missing key and an empty value all come back as "", so a comparison with "" does
// not tell them apart.
std::string TagText(const core::TagList* tags, const char* key) {
  const char* value = tags ? core::GetTag(tags, key) : nullptr;
  return value ? value : "";
}

// Copies values instead of keeping pointers, since palette and tags change again after the open.
// Call it before writing to the stream, or streamPosition no longer shows where the writer
// started.
OpenSeen Seen(const char* who, const ImageHeader* src, const ImageHeader* dst) {
  OpenSeen seen;
  seen.who = who;
  seen.bitsPerPixel = src->bitsPerPixel;
  seen.firstRed = src->palette ? src->palette[0] : 0;
  seen.streamPosition = dst->stream ? dst->stream->position : -1;
  seen.foreground = TagText(src->tags, kOptionPreviewForeground);
  seen.background = TagText(src->tags, kOptionPreviewBackground);
  return seen;
}

Result DestinationOpen(ImageHeader* src, ImageHeader* dst, FilterDriver*) {
  gOpens.push_back(Seen("destination", src, dst));
  if (dst->stream) (void)core::StreamWriteString(dst->stream, "OPEN");
  return gDestinationOpenResult;
}

Result DestinationClose(ImageHeader* dst) {
  gCloses.push_back("destination");
  if (dst->stream) (void)core::StreamWriteString(dst->stream, "CLOSE");
  return kOk;
}

Result NoProcess(ImageHeader*) {
  return kOk;
}

// The preview writer describes the picture with a two-entry palette and sets a key of
// its own format, which goes back to the screen's keys.
Result PreviewOpen(ImageHeader* src, ImageHeader* dst, FilterDriver*) {
  // The depth key is read at once, while the tags still carry the names the preview writer is
  // meant to see.
  OpenSeen seen = Seen("preview", src, dst);
  seen.previewDepth = TagText(dst->tags, "PCXDEP");
  gOpens.push_back(seen);
  // A failing open returns before the header is touched, leaving no palette, indices or PCXSEEN
  // key behind.
  if (gPreviewOpenResult) return gPreviewOpenResult;
  dst->bitsPerPixel = 1;
  dst->palette = gPreviewPalette;
  dst->blackIndex = 1;
  dst->whiteIndex = 0;
  return core::SetTag(dst->tags, "PCXSEEN", "YES");
}

Result PreviewClose(ImageHeader* dst) {
  gCloses.push_back(std::string("preview:") + dst->tag);
  // The palette is static storage that the header only borrows, so the close drops the pointer.
  dst->palette = nullptr;
  return kOk;
}

// --- The palette of the run: every entry's red becomes 200 ---

int gPrepared = 0;
Result gPrepareResult = kOk;
uint8_t gRunPalette[3 * 4] = {};

Result PrepareRunPalette(ImageHeader* header, const ImageHeader*, SourcePaletteSave* saved) {
  ++gPrepared;
  // Failure leaves both the header and *saved untouched, so there is nothing to restore from in
  // that case.
  if (gPrepareResult) return gPrepareResult;
  *saved = {header->palette, header->bitsPerPixel, header->paletteFlags};
  if (header->palette) {
    // A 2-bit palette takes 3 << 2 = 12 bytes and fills gRunPalette exactly; a 1-bit one takes 6.
    // The minimum keeps larger depths from running past the buffer.
    const size_t bytes = std::min(sizeof gRunPalette, size_t{3} << header->bitsPerPixel);
    std::memcpy(gRunPalette, header->palette, bytes);
    for (size_t i = 0; i < bytes; i += 3) gRunPalette[i] = 200;
    header->palette = gRunPalette;
  }
  return kOk;
}

void RestoreRunPalette(ImageHeader* header, const SourcePaletteSave* saved) {
  header->palette = saved->palette;
  header->bitsPerPixel = saved->bitsPerPixel;
  header->paletteFlags = saved->paletteFlags;
}

int gPrinting = 0;
// Ignores the status it is given, so gPrinting alone decides whether a run counts as printing.
int Printing(const ConversionStatus*) {
  return gPrinting;
}
DestinationChoice gChoice{1, "PCX"};
DestinationChoice CurrentChoice() {
  return gChoice;
}

class ReopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    gOpens.clear();
    gCloses.clear();
    gDestinationOpenResult = kOk;
    gPreviewOpenResult = kOk;
    gPrepared = 0;
    gPrepareResult = kOk;
    gPrinting = 0;
    gChoice = {1, "PCX"};
    const uint8_t preview[] = {250, 240, 230, 10, 20, 30};  // white at 0, black at 1
    std::memcpy(gPreviewPalette, preview, sizeof preview);

    // Starts from the headless services and replaces just the two entries the tests steer.
    HostServices host = HeadlessHostServices();
    host.viewIsPrinting = Printing;
    host.currentDestination = CurrentChoice;
    SetHostServices(host);
    PlanServices services = GetPlanServices();
    services.prepareSourcePalette = PrepareRunPalette;
    services.restoreSourcePalette = RestoreRunPalette;
    SetPlanServices(services);
    // Comes after the table has been written back. An install between the Get and the Set above
    // would be overwritten by the older copy.
    InstallDestinationReopen();
    ASSERT_EQ(GetPlanServices().runPreviewForDestination, &RunPreviewForDestination);

    // The temp path points at a directory owned by this test, so FileCount sees only files made
    // here.
    savedTempPath_ = core::GetTempPath() ? core::GetTempPath() : "";
    (void)core::SetTempPath(temp_.Dir().c_str());
    tags_ = core::CreateTagList();
    ASSERT_NE(tags_, nullptr);
    src_ = CreateImageHeader(nullptr, nullptr);
    ASSERT_NE(src_, nullptr);
    std::memcpy(src_->tag, "TIF", 4);
    src_->flags = kHeaderRaster;
    src_->bitsPerPixel = 2;
    src_->palette = sourcePalette_;
    src_->paletteFlags = kPalettePresent;
    // Source and destination share one list, which is why TearDown destroys it once and the tests
    // compare both pointers with tags_.
    src_->tags = tags_;
    ASSERT_EQ(core::OpenStream(&stream_, nullptr, core::kStreamMemory), kOk);
    dst_ = CreateImageHeader(stream_, nullptr);
    ASSERT_NE(dst_, nullptr);
    std::memcpy(dst_->tag, "BMP", 4);
    dst_->tags = tags_;
    drivers_[0] = &reader_;
    drivers_[1] = &writer_;
    plan_.drivers = drivers_;
    plan_.driverCount = 2;
  }

  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the stream may not have been
    // opened yet.
    if (stream_) {
      EXPECT_EQ(stream_->close(stream_), kOk);
    }
    DestroyImageHeader(dst_);
    DestroyImageHeader(src_);
    core::DestroyTagList(tags_);
    (void)core::SetTempPath(savedTempPath_.empty() ? nullptr : savedTempPath_.c_str());
    SetPlanServices(savedPlan_);
    SetHostServices(savedHost_);
    (void)core::VmShutdown();
  }

  // The bytes carry no terminator of their own, so the length comes from the stream's position.
  // Valid only while the stream is open.
  std::string StreamText() const {
    return std::string(reinterpret_cast<const char*>(stream_->block),
                       static_cast<size_t>(stream_->osPosition));
  }

  // These initializers run when the fixture is constructed, before SetUp replaces the services, so
  // they hold the tables TearDown must put back.
  HostServices savedHost_ = GetHostServices();
  PlanServices savedPlan_ = GetPlanServices();
  testkit::TempDir temp_{"krpls_reopen_"};
  std::string savedTempPath_;
  core::TagList* tags_ = nullptr;
  // The first red is 1, and the run palette turns it into 200, so a recorded firstRed shows which
  // palette a writer saw.
  uint8_t sourcePalette_[3 * 4] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
  core::Stream* stream_ = nullptr;
  FilterDriver reader_{};
  FilterDriver writer_{DestinationOpen, NoProcess, DestinationClose, {}};
  FilterDriver* drivers_[3] = {};
  ProcessingPlan plan_{};
};

TEST_F(ReopenTest, WriterIsOpenedAgainWithTheRunsPalette) {
  // Stands in for output of an earlier open and moves the position away from 0, so the check below
  // proves a rewind.
  ASSERT_EQ(core::StreamWriteString(stream_, "FIRST-OPEN"), kOk);
  ASSERT_EQ(RunPreviewForDestination(&plan_, src_, dst_), kOk);
  ASSERT_EQ(gOpens.size(), 1u);
  EXPECT_EQ(gCloses, std::vector<std::string>{"destination"});
  // Opened at the start of the rewound stream, on the adjusted palette.
  EXPECT_EQ(gOpens[0].streamPosition, 0);
  EXPECT_EQ(gOpens[0].firstRed, 200);
  EXPECT_EQ(StreamText().substr(0, 4), "OPEN");
  // The source has its own palette back, and the destination the source's depth.
  EXPECT_EQ(src_->palette, sourcePalette_);
  EXPECT_EQ(dst_->bitsPerPixel, 2);
  EXPECT_EQ(gPrepared, 1);
}

TEST_F(ReopenTest, ImageStoreAndSecondDepthDescribeThePicture) {
  // An image store is described as the store holds it: 24 bits without a palette.
  core::OpFile* store = nullptr;
  ASSERT_EQ(core::OpFileOpen(&store, core::kOpFileMemory | core::kOpFileImageStore), kOk);
  ASSERT_EQ(core::ImageStoreOpen(store, 0, 4, 4, 24, 0, kDefaultBufferSize), kOk);
  src_->opFile = store;
  ASSERT_EQ(RunPreviewForDestination(&plan_, src_, dst_), kOk);
  ASSERT_EQ(gOpens.size(), 1u);
  EXPECT_EQ(gOpens[0].bitsPerPixel, 24);
  EXPECT_EQ(src_->bitsPerPixel, 2);
  // Detached before the store is closed, so the header never points at a closed store.
  src_->opFile = nullptr;
  EXPECT_EQ(core::OpFileClose(store), kOk);

  // A filter's second depth description is used for the open, then the first is back.
  uint8_t second[3 * 2] = {9, 9, 9, 8, 8, 8};
  TwoDepthState depths{{2, kPalettePresent, sourcePalette_}, {1, kPalettePresent, second}};
  src_->stageFlags |= kStageSecondDepth;
  src_->filterState = &depths;
  gOpens.clear();
  ASSERT_EQ(RunPreviewForDestination(&plan_, src_, dst_), kOk);
  ASSERT_EQ(gOpens.size(), 1u);
  EXPECT_EQ(gOpens[0].bitsPerPixel, 1);
  EXPECT_EQ(gOpens[0].firstRed, 200);  // the second palette, adjusted
  EXPECT_EQ(src_->bitsPerPixel, 2);
  EXPECT_EQ(src_->palette, sourcePalette_);
  // depths and second are locals, while the header lives until TearDown, so the pointer must not
  // outlast this test.
  src_->filterState = nullptr;
}

TEST_F(ReopenTest, RefusalsAndErrors) {
  struct Case {
    const char* label;
    uint16_t drivers;
    bool paletteServices;
    Result prepare;
    Result open;
    Result expected;
  };
  const Case cases[] = {
      {"a plan without drivers", 0, true, kOk, kOk, kErrInternal},
      {"a plan with three drivers", 3, true, kOk, kOk, kErrInternal},
      {"no palette services", 2, false, kOk, kOk, kErrInternal},
      {"the palette cannot be made", 2, true, kErrOutOfMemory, kOk, kErrOutOfMemory},
      {"the writer's open fails", 2, true, kOk, kErrOpenDestination, kErrOpenDestination},
  };
  // Fills the third slot so that a count of three covers real drivers and the refusal is due to
  // the count itself.
  drivers_[2] = &writer_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    plan_.driverCount = c.drivers;
    gPrepareResult = c.prepare;
    gDestinationOpenResult = c.open;
    PlanServices services = GetPlanServices();
    services.prepareSourcePalette = c.paletteServices ? PrepareRunPalette : nullptr;
    // Restores the full table at the end of each pass; otherwise the null service of one case
    // would carry over into the next.
    ScopedPlanServices scoped(services);
    EXPECT_EQ(RunPreviewForDestination(&plan_, src_, dst_), c.expected);
    // Holds in each case, including the last, where the palette had already been swapped when the
    // open failed.
    EXPECT_EQ(src_->palette, sourcePalette_);
  }
}

TEST_F(ReopenTest, PrintRunShowsThePreviewColoursToTheDestinationOnly) {
  ScopedFilterBinding preview(FilterTable::kWriter, kPreviewCode,
                              FilterDriver{PreviewOpen, NoProcess, PreviewClose, {}});
  ASSERT_TRUE(preview.bound());
  // Stored under the screen's prefix ~~~; with PCX as the current choice the preview writer finds
  // it as PCXDEP.
  ASSERT_EQ(core::SetTag(tags_, "~~~DEP", "4"), kOk);
  gPrinting = 1;
  const size_t tempFiles = temp_.FileCount();
  ASSERT_EQ(RunPreviewForDestination(&plan_, src_, dst_), kOk);
  ASSERT_EQ(gOpens.size(), 2u);
  // The preview writer sees the screen's keys as its own format's.
  EXPECT_EQ(gOpens[0].who, "preview");
  EXPECT_EQ(gOpens[0].previewDepth, "4");
  EXPECT_EQ(gOpens[0].foreground, "");
  // The destination sees the preview's black and white while it opens.
  EXPECT_EQ(gOpens[1].who, "destination");
  // The black index is 1, whose entry 10, 20, 30 gives 0A141E; white at index 0 is 250, 240, 230,
  // giving FAF0E6.
  EXPECT_EQ(gOpens[1].foreground, "0A141E");
  EXPECT_EQ(gOpens[1].background, "FAF0E6");
  EXPECT_EQ(gOpens[1].streamPosition, 0);
  EXPECT_EQ(TagText(tags_, kOptionPreviewForeground), "");
  EXPECT_EQ(TagText(tags_, kOptionPreviewBackground), "");
  // The preview's keys went back under the screen's prefix; the lists are the same.
  EXPECT_EQ(TagText(tags_, "~~~SEEN"), "YES");
  EXPECT_EQ(src_->tags, tags_);
  EXPECT_EQ(dst_->tags, tags_);
  // The destination is closed before the preview, and the preview's header carries the
  // destination's tag, BMP.
  EXPECT_EQ(gCloses, (std::vector<std::string>{"destination", "preview:BMP"}));
  EXPECT_EQ(temp_.FileCount(), tempFiles);  // the preview's temp file is gone
}

TEST_F(ReopenTest, PreviewColoursAndPreviewFailures) {
  ScopedFilterBinding preview(FilterTable::kWriter, kPreviewCode,
                              FilterDriver{PreviewOpen, NoProcess, PreviewClose, {}});
  gPrinting = 1;
  // A preview whose black and white are one entry gives black on white.
  gPreviewPalette[0] = 7;
  ProcessingPlan plan = plan_;
  // Runs the normal preview open, then makes both indices 1. Reading the palette would give 0A141E
  // for both colours, leaving nothing to tell them apart.
  FilterDriver sameIndex{[](ImageHeader* src, ImageHeader* dst, FilterDriver* self) {
                           Result r = PreviewOpen(src, dst, self);
                           dst->whiteIndex = dst->blackIndex;
                           return r;
                         },
                         NoProcess,
                         PreviewClose,
                         {}};
  {
    // Bound under another code because PCX is already taken by the ordinary preview writer; the
    // binding ends with this block.
    ScopedFilterBinding same(FilterTable::kWriter, "TIF", sameIndex);
    gChoice = {1, "TIF"};
    ASSERT_EQ(RenderPreviewImage(&plan, src_, dst_), kOk);
    ASSERT_EQ(gOpens.size(), 2u);
    EXPECT_EQ(gOpens[1].foreground, "000000");
    EXPECT_EQ(gOpens[1].background, "FFFFFF");
  }

  struct Case {
    const char* label;
    DestinationChoice choice;
    Result previewOpen;
    Result expected;
  };
  const Case cases[] = {
      {"no current destination", {1, ""}, kOk, kErrDestinationTypeUnsupported},
      {"the preview writer fails", {1, "PCX"}, kErrOpenDestination, kErrOpenDestination},
  };
  const size_t tempFiles = temp_.FileCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gChoice = c.choice;
    gPreviewOpenResult = c.previewOpen;
    // The block above left two opens, one of them the destination's, which would trip the check
    // below.
    gOpens.clear();
    EXPECT_EQ(RenderPreviewImage(&plan, src_, dst_), c.expected);
    // Without a finished preview the destination must not be opened at all. An empty list passes
    // too, as when no writer could be chosen.
    for (const OpenSeen& seen : gOpens) EXPECT_NE(seen.who, "destination");
    EXPECT_EQ(src_->tags, tags_);
    EXPECT_EQ(dst_->tags, tags_);
    EXPECT_EQ(temp_.FileCount(), tempFiles);
  }
}

TEST(FormatRgbHexTest, SixUpperCaseDigitsRedFirst) {
  struct Case {
    // Red is the low byte and green the high byte: 0x0CAB with blue 0x7F gives AB, 0C, 7F.
    uint16_t redGreen;
    uint8_t blue;
    const char* text;
  };
  const Case cases[] = {
      {0x0000, 0x00, "000000"}, {0x0CAB, 0x7F, "AB0C7F"}, {0xFFFF, 0xFF, "FFFFFF"}};
  for (const Case& c : cases) {
    // Six digits and the terminator.
    char text[7];
    FormatRgbHex(c.redGreen, c.blue, text);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
}  // namespace krpls::engine
