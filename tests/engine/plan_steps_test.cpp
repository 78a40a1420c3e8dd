/*
 * Runs processing plans against small test files and hand-written items, with the raster and
 * vector work replaced by counting fakes. PlanRunTest goes from a source file to an output file:
 * OpenSource, OpenDestination, MakeList and Run have to be called in that order, because each
 * reads what the one before left in the fixture. SmallPlanTest skips the stage list, fills the
 * plan's arrays by hand and calls the first step over items in a memory OpFile. What happened is
 * read back from gFakes, gRecords, the filter call counters and the written files, so the globals
 * are reset before they are used.
 */
#include "engine/plan_steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/operators.h"
#include "engine/page_files.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/stage_list.h"
#include "raster/band.h"
#include "tests/kit/test_filters.h"

namespace krpls::engine {
namespace {

namespace fs = std::filesystem;
using testkit::FilterTable;
using testkit::GetFilterCalls;
using testkit::ScopedFilterBinding;

// --- Stand-ins for the raster and vector work the plan reaches through PlanServices ---

struct Fakes {
  Result previewResult = kOk;
  bool failBuild = false;
  bool failAfterBuild = false;  // the allocation right after the build fails
  Result pipelineError = kOk;
  // The counters count calls and not successes: a build that answers null still raises builds
  // without a matching free.
  int previews = 0;
  int builds = 0;
  int frees = 0;
  int pipelinesOpened = 0;
  int pipelinesClosed = 0;
  // One entry for each build call, which shows whether a palette change in the middle of a run led
  // to a second processor.
  std::vector<uint8_t> builtForDepth;
  std::vector<uint8_t> bandDepth;  // source depth as each band passed the colour step
  std::vector<uint16_t> bandBlack;
  std::vector<uint16_t> bandWhite;
  // Overwritten by each record the pipeline step receives, so after a run it holds the flags seen
  // with the last one.
  uint16_t destinationFlagsInRun = 0;
};
// The services are plain function pointers with no context argument, so the fakes can share state
// with the tests only through a global. Assigning {} puts all counts and chosen failures back to
// their defaults.
Fakes gFakes;

Result FakePreview(ProcessingPlan*, ImageHeader*, ImageHeader*) {
  ++gFakes.previews;
  return gFakes.previewResult;
}

raster::ColorProcessor* FakeBuild(ImageHeader* src, ImageHeader*) {
  ++gFakes.builds;
  gFakes.builtForDepth.push_back(src->bitsPerPixel);
  if (gFakes.failBuild) return nullptr;
  // A real block from the counted allocator, so a processor that is not freed shows up in
  // MemAllocatedBytes.
  void* block = core::MemAlloc(16);
  // Armed after the fake has its own block: the next allocation made by the run fails at a point
  // where a processor already exists and has to be given back.
  if (gFakes.failAfterBuild) core::MemFailNextAllocations(1);
  return static_cast<raster::ColorProcessor*>(block);
}

void FakeFree(raster::ColorProcessor* processor) {
  ++gFakes.frees;
  (void)core::MemFree(processor);
}

// Passes every band on unchanged.
Result FakeConvertBlocks(ProcessingPlan* plan, void* record, ImageHeader* input, ImageHeader*,
                         raster::ColorProcessor*) {
  gFakes.bandDepth.push_back(input->bitsPerPixel);
  gFakes.bandBlack.push_back(input->blackIndex);
  gFakes.bandWhite.push_back(input->whiteIndex);
  // The store step that follows is built with record index 0, so the band has to be in slot 0
  // before the next step is called.
  plan->records[0] = record;
  return RunNextStep(plan);
}

// Copies every record into the store; the end of the input goes on.
Result FakePipelineRecords(ProcessingPlan* plan, void* record, ImageHeader*, ImageHeader* store,
                           void*) {
  gFakes.destinationFlagsInRun = store->stageFlags;
  // A null record marks the end of the input. Only then does the next step run, so the steps
  // behind this one start once the last record has been stored.
  if (!record) return RunNextStep(plan);
  // A negative return only signals failure; the reason is kept in the OpFile and fetched from
  // there.
  return core::OpFileWriteBuiltItem(store->opFile, record) < 0 ? core::OpFileGetError(store->opFile)
                                                               : kOk;
}

void* FakeOpenPipeline(ImageHeader*, ImageHeader*) {
  ++gFakes.pipelinesOpened;
  return core::MemAlloc(16);
}

// Answers the result a test chose. The pipeline has been opened by then, so an error here
// exercises the path that must close it again.
Result FakePipelineError(const void*) {
  return gFakes.pipelineError;
}

void FakeClosePipeline(void* pipeline) {
  ++gFakes.pipelinesClosed;
  (void)core::MemFree(pipeline);
}

PlanServices FakeServices() {
  // Value initialisation leaves the entries not filled below null; a plan step that needs one of
  // them answers kErrInternal.
  PlanServices services{};
  services.runPreviewForDestination = FakePreview;
  services.buildColorProcessor = FakeBuild;
  services.freeColorProcessor = FakeFree;
  services.convertBlocksStep = FakeConvertBlocks;
  services.pipelineRecordsStep = FakePipelineRecords;
  services.openPrimitivePipeline = FakeOpenPipeline;
  services.pipelineError = FakePipelineError;
  services.closePrimitivePipeline = FakeClosePipeline;
  return services;
}

// --- Multi-page raster filters ---

constexpr uint16_t kPageWidth = 16;
// Height of a page and also of a band, so each page of the paged sources is exactly one band.
constexpr uint16_t kPageRows = 8;

// Allocated by the reader's open, hung on src->filterState and freed by PagedClose.
struct PagedState {
  // Bands still to deliver. PagedProcess lowers it after each band and sets done when it reaches
  // 0.
  int pagesLeft;
  bool paletteAfterFirst;
};

Result AppendItem(ImageHeader* header, GraphicalOp op, const std::vector<uint8_t>& payload) {
  if (core::OpFileWriteItem(header->opFile, MakeOpWord(op), payload.data(), payload.size()) < 0) {
    return core::OpFileGetError(header->opFile);
  }
  return kOk;
}

// Builds one packed band at the given first row. BuildPackedBand writes the header and sizes the
// payload; the fill then covers just the bytes behind the header, so the row and size fields stay
// intact.
std::vector<uint8_t> Band(int16_t firstRow, uint8_t fill) {
  raster::PackedBandHeader band;
  band.firstRow = firstRow;
  band.width = kPageWidth;
  band.rows = kPageRows;
  band.bitsPerPixel = 8;
  std::vector<uint8_t> payload;
  // EXPECT and not ASSERT, since a fatal GoogleTest assertion can't be used in a function that
  // returns a value.
  EXPECT_EQ(raster::BuildPackedBand(band, &payload), kOk);
  std::fill(payload.begin() + raster::kBandHeaderBytes, payload.end(), fill);
  return payload;
}

// An 8-bit grey picture of three pages of one band each (the file's first byte says
// how many); each call of process delivers one page and, but for the last, its end.
// "PALETTE" pictures deliver a palette of 16 colours after the first band instead.
template <bool Palette>
Result PagedOpen(ImageHeader* src, ImageHeader*, FilterDriver*) {
  ++GetFilterCalls().readerOpens;
  auto* state = static_cast<PagedState*>(core::MemAlloc(sizeof(PagedState)));
  if (!state) return kErrOutOfMemory;
  // Stored before the first read, so that when the read fails the state is already where
  // PagedClose looks for it.
  src->filterState = state;
  uint8_t pages = 0;
  // A count of 0 has to be refused: PagedProcess decrements before it compares, so it would go
  // from 0 to -1 and miss the end.
  if (src->stream->read(src->stream, &pages, 1) != 1 || pages == 0) return kErrSourceCorrupt;
  // Palette pictures have two bands whatever the file's byte says; the byte only has to be other
  // than 0.
  state->pagesLeft = Palette ? 2 : pages;
  state->paletteAfterFirst = Palette;
  src->flags = kHeaderRaster | kHeaderPackedBands | kHeaderYDown;
  src->width = kPageWidth;
  src->height = kPageRows;
  src->bitsPerPixel = 8;
  return kOk;
}

// Delivers one band per call. With a first byte of 3 the calls write band and end, band and end,
// then a band alone with done set, so a writer that takes page ends sees B E B E B.
template <bool Palette>
Result PagedProcess(ImageHeader* src) {
  ++GetFilterCalls().readerProcesses;
  auto* state = static_cast<PagedState*>(src->filterState);
  // The if statement declares the result and tests it at once, which works because kOk is zero.
  if (Result r = AppendItem(src, GraphicalOp::PackedBand, Band(0, 0x80))) return r;
  // The last band gets no EndPage item; done tells the plan that the source is finished.
  if (--state->pagesLeft == 0) {
    src->done = 1;
    return kOk;
  }
  if (state->paletteAfterFirst) {
    std::vector<uint8_t> palette;
    // Sixteen greys of three equal bytes each, from 0 through 17 up to 15 * 17 = 255, which makes
    // 48 bytes. Black is entry 0 and white is entry 15.
    for (int i = 0; i < 16; ++i) palette.insert(palette.end(), 3, static_cast<uint8_t>(i * 17));
    return AppendItem(src, GraphicalOp::Palette, palette);
  }
  Payload end;
  // The end item carries the geometry of the page that follows it, here the same size as the one
  // before.
  const PageGeometry next{kPageWidth, kPageRows, 0, 0};
  if (Result r = BuildEndPage(&next, &end)) return r;
  return AppendItem(src, GraphicalOp::EndPage, end);
}

Result PagedClose(ImageHeader* src) {
  ++GetFilterCalls().readerCloses;
  Result r = core::MemFreeAndClear(&src->filterState);
  return r;
}

// Writes 'B' for each band and 'E' for each page end into its file; declares EndPage
// when told to.
struct PageWriterState {
  // Kept inside the state block because the header stores just a pointer to it; the block has to
  // live as long as dst->declaredOps is set.
  DeclaredOp ops[3];
};

// The template argument decides whether the writer declares EndPage. Without the declaration the
// run splits the pages over numbered files; with it the ends go into the one stream as items.
template <bool EndPage>
Result PageWriterOpen(ImageHeader*, ImageHeader* dst, FilterDriver*) {
  ++GetFilterCalls().writerOpens;
  auto* state = static_cast<PageWriterState*>(core::MemAlloc(sizeof(PageWriterState)));
  if (!state) return kErrOutOfMemory;
  state->ops[0] = {MakeOpWord(GraphicalOp::PackedBand), 0};
  if (EndPage) state->ops[1] = {MakeOpWord(GraphicalOp::EndPage), 0};
  dst->filterState = state;
  dst->declaredOps = state->ops;
  return kOk;
}

Result PageWriterProcess(ImageHeader* dst) {
  ++GetFilterCalls().writerProcesses;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    // The operator word holds more than the operator number, so it is masked before it is
    // compared.
    const uint16_t op = core::OpFileItemOperator(item) & core::kOpNumberMask;
    // Any other operator becomes a question mark, so an item the test did not expect shows up in
    // the file comparison instead of vanishing.
    const char mark = op == core::kOpPackedBand ? 'B' : op == 22 ? 'E' : '?';
    (void)core::OpFileFreeItem(item);
    if (dst->stream->write(dst->stream, &mark, 1) != 1) return dst->stream->error;
  }
  // The read answers null both at the end of the items and on an error, so the error state decides
  // which of the two it was.
  return core::OpFileGetError(dst->opFile);
}

Result PageWriterClose(ImageHeader* dst) {
  ++GetFilterCalls().writerCloses;
  // Cleared first, because it points into the state block freed on the next line.
  dst->declaredOps = nullptr;
  return core::MemFreeAndClear(&dst->filterState);
}

FilterDriver PagedReader() {
  return {PagedOpen<false>, PagedProcess<false>, PagedClose, {}};
}
FilterDriver PaletteReader() {
  return {PagedOpen<true>, PagedProcess<true>, PagedClose, {}};
}
template <bool EndPage>
FilterDriver PageWriter() {
  return {PageWriterOpen<EndPage>, PageWriterProcess, PageWriterClose, {}};
}

// A file that can't be opened gives an empty string, so a missing page fails the comparison with
// its contents.
std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- A document exported through a plan ---

class PlanRunTest : public ::testing::Test {
 protected:
  // Installs the host services, plan services and document list before a document is opened. The
  // previous services were already saved by the member initialisers, which run when the fixture is
  // constructed.
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    testkit::UseProgramSearchPath();
    testkit::ResetFilterCalls();
    gFakes = {};
    settings_ = core::CreateTagList();
    ASSERT_NE(settings_, nullptr);
    // Starts from the headless host and swaps in a settings list of the test's own, so a tag set
    // here does not reach other tests.
    HostServices host = HeadlessHostServices();
    host.settings = settings_;
    SetHostServices(host);
    SetPlanServices(FakeServices());
    ASSERT_EQ(CreateDocumentList(&documents_, 4), kOk);
    SetDocumentList(documents_);
    // Process id and test name together keep tests that run at the same time in separate
    // directories.
    dir_ = fs::temp_directory_path() /
           ("krpls_plan_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left files behind, and a stale page file would
    // spoil the checks for absent ones.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Order matters here. The destination borrows the source's tags and status, so it goes before
  // the document, and the saved host services are put back before the settings list they would
  // otherwise point at is destroyed. CloseDestination returns at once when the test has closed it
  // already.
  void TearDown() override {
    CloseDestination();
    FreeStageList(list_);
    (void)CloseDocument(doc_);
    FreeDocumentList(documents_);
    SetDocumentList(nullptr);
    SetPlanServices(savedPlan_);
    SetHostServices(savedHost_);
    core::DestroyTagList(settings_);
    (void)core::VmShutdown();
    fs::remove_all(dir_);
  }

  void OpenSource(const char* code, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / "source.bin").string();
    ASSERT_TRUE(testkit::WriteTestFile(path, bytes));
    ASSERT_EQ(OpenDocumentFile(&doc_, path.c_str(), code, nullptr), kOk);
    // Borrowed: the header belongs to the document and goes when the document is closed.
    src_ = doc_->srcHeader;
  }

  // The destination as the export makes it: its own OpFile and stream, the source's
  // tags and status, the writer's probe open already done.
  void OpenDestination(const char* code, const char* name) {
    // Looks the writer up by its code, so a ScopedFilterBinding for that code has to exist before
    // this call. NUL is found without one.
    ASSERT_EQ(FindWriterForTag(code, nullptr, &writer_), kOk);
    core::OpFile* op = nullptr;
    ASSERT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
    core::Stream* stream = nullptr;
    const std::string path = (dir_ / name).string();
    ASSERT_EQ(core::OpenStream(&stream, path.c_str(), core::kStreamCreate | core::kStreamWrite),
              kOk);
    dst_ = CreateImageHeader(stream, op);
    ASSERT_NE(dst_, nullptr);
    std::memcpy(dst_->tag, writer_.tag, sizeof dst_->tag);
    dst_->tags = src_->tags;
    dst_->status = src_->status;
    dst_->progress = src_->progress;
    dst_->bufferSize = src_->bufferSize;
    ASSERT_EQ(SetImageHeaderFileName(dst_, path.c_str()), kOk);
    // The first page goes to the stream opened here, later ones to page files.
    pages_ = PageFiles{};
    pages_.name = path;
    dst_->pageFiles = &pages_;
    // Settled before the writer's open, which then finds the output geometry on the header.
    ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
    ASSERT_EQ(writer_.open(src_, dst_, &writer_), kOk);
    // A writer that accepts any picture takes the source's kind.
    if (!(dst_->flags & (kHeaderRaster | kHeaderVector))) {
      // Takes over the kind bits and nothing else. A paged source with raster, packed-band and
      // Y-down flags, for example, passes on the first two.
      dst_->flags = src_->flags & (kHeaderRaster | kHeaderVector | kHeaderPackedBands);
    }
  }

  // Closes writer and stream before PutPagesInPlace, so the page files are complete when they get
  // their final names. Tests call this early to look at the output; clearing dst_ makes the call
  // from TearDown do nothing.
  void CloseDestination() {
    if (!dst_) return;
    (void)writer_.close(dst_);
    if (dst_->stream) (void)dst_->stream->close(dst_->stream);
    EXPECT_EQ(PutPagesInPlace(pages_, kOk), kOk);
    (void)core::OpFileClose(dst_->opFile);
    DestroyImageHeader(dst_);
    dst_ = nullptr;
  }

  // source, middle (its output the destination header), destination.
  void MakeList(uint16_t middleKind) {
    // The list starts with one item, which is overwritten with a copy of the document's source
    // item; the document keeps its own list.
    list_ = CreateStageList(1, nullptr);
    ASSERT_NE(list_, nullptr);
    *list_->items[0] = *doc_->stageList->items[0];
    const bool raster = src_->flags & kHeaderRaster;
    const uint16_t state = raster ? kStageRasterData : kStageVectorData;
    list_->items[0]->headerState = state;
    SetStageListEnds(list_, src_, dst_);
    // Adding an item may move the others.
    StageItem* middle = AddStageItem(list_);
    ASSERT_NE(middle, nullptr);
    InitStageItemData(middle, state, src_);
    InitStageItemKind(middle, middleKind, nullptr, nullptr);
    // The stages are linked by equal header pointers: the middle item's output and the destination
    // item's input must both be dst_, or BuildPlan refuses the list.
    InitStageItemHeader(middle, state, dst_);
    SetStageItemState(middle, kStageActive);
    // The middle item is complete by now and is not touched again, since this call may move it.
    StageItem* destination = AddStageItem(list_);
    ASSERT_NE(destination, nullptr);
    InitStageItemData(destination, state, dst_);
    InitStageItemKind(destination, kStageDestination, &writer_, nullptr);
    // A destination item must have no output header; BuildPlan refuses a list in which it has one.
    InitStageItemHeader(destination, 0, nullptr);
    SetStageItemState(destination, kStageActive);
  }

  // Builds and runs the plan for list_. The run takes the plan over and frees it on success and on
  // failure, so nothing is released here; a refused list gives -1.
  Result Run() {
    ProcessingPlan* plan = BuildPlan(list_);
    if (!plan) return -1;
    return RunProcessingPlan(plan, list_);
  }

  // Does what every run does first (the first seek's end item, a fresh list of progress
  // sources), so that memory counts compare.
  void SettleOpFiles() {
    ASSERT_EQ(core::OpFileSeek(src_->opFile, 0), kOk);
    ASSERT_EQ(core::OpFileSeek(dst_->opFile, 0), kOk);
    // Takes the head off until the list is empty, which avoids stepping on from a node that has
    // just been removed.
    while (auto* source = static_cast<ProgressSource*>(core::ListHead(src_->status->sources))) {
      RemoveProgressSource(src_->status, source);
    }
  }

  PlanServices savedPlan_ = GetPlanServices();
  HostServices savedHost_ = GetHostServices();
  core::TagList* settings_ = nullptr;
  DocumentList* documents_ = nullptr;
  Document* doc_ = nullptr;
  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
  // Held by value, so its close function is still at hand in TearDown, after the bindings made in
  // the test body have gone.
  FilterDriver writer_{};
  // dst_->pageFiles points at this member, so it has to outlive the destination header.
  PageFiles pages_;
  StageList* list_ = nullptr;
  fs::path dir_;
};

TEST_F(PlanRunTest, RasterSourceToRecordingWriter) {
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "TIF", testkit::RecordingWriter());
  OpenSource("PCX", testkit::MakeTestRasterFile(12, 20, 8));
  OpenDestination("TIF", "out.tif");
  MakeList(kStageColour);
  ASSERT_EQ(Run(), kOk);

  const testkit::FilterCalls& calls = GetFilterCalls();
  EXPECT_EQ(calls.readerProcesses, 3) << "the reader is asked while the source is not done";
  EXPECT_EQ(src_->done, 1);
  ASSERT_EQ(calls.writerOps.size(), 3u);
  // Each band has to start on the row where the one before ended, and the sum has to reach 20. A
  // gap, an overlap and a lost band all fail this way.
  int16_t expectedRow = 0;
  for (size_t i = 0; i < calls.writerOps.size(); ++i) {
    SCOPED_TRACE("band " + std::to_string(i));
    EXPECT_EQ(calls.writerOps[i], MakeOpWord(GraphicalOp::PackedBand));
    const std::vector<uint8_t>& band = calls.writerPayloads[i];
    ASSERT_GE(band.size(), raster::kBandHeaderBytes);
    // Read from the raw band header, first row at byte 2 and row count at byte 6. They are copied
    // out because a byte vector gives no typed access to them.
    int16_t firstRow;
    uint16_t rows;
    std::memcpy(&firstRow, band.data() + 2, 2);
    std::memcpy(&rows, band.data() + 6, 2);
    EXPECT_EQ(firstRow, expectedRow);
    // Rows are found by the packed row length, asked for and not assumed equal to the 12 pixels of
    // the width.
    const uint32_t rowBytes = raster::PackedRowBytes(12, 8);
    for (uint16_t y = 0; y < rows; ++y) {
      for (uint16_t x = 0; x < 12; ++x) {
        // The pixel function takes the row within the whole picture, so the band's first row is
        // added to the row within the band.
        ASSERT_EQ(band[raster::kBandHeaderBytes + y * rowBytes + x],
                  testkit::TestRasterPixel(x, static_cast<uint16_t>(firstRow + y), 8));
      }
    }
    expectedRow = static_cast<int16_t>(expectedRow + rows);
  }
  EXPECT_EQ(expectedRow, 20);
  EXPECT_EQ(gFakes.previews, 1);
  EXPECT_EQ(gFakes.builds, 1);
  EXPECT_EQ(gFakes.frees, 1) << "the run frees the processor it built";
  EXPECT_EQ(FindProgressSource(src_->status, 2), nullptr) << "no source outlives the run";
}

TEST_F(PlanRunTest, RasterSourceToNullWriter) {
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  OpenSource("PCX", testkit::MakeTestRasterFile(30, 17, 1));
  OpenDestination("NUL", "out.nul");
  MakeList(kStageColour);
  ASSERT_EQ(Run(), kOk);
  EXPECT_EQ(GetFilterCalls().readerProcesses, 3);
  // All three bands pass the colour step although the writer keeps nothing of them.
  EXPECT_EQ(gFakes.bandDepth.size(), 3u);
  // Closed before the file is measured, so nothing is left waiting in the stream.
  CloseDestination();
  EXPECT_EQ(fs::file_size(dir_ / "out.nul"), 0u);
}

TEST_F(PlanRunTest, VectorSourceToRecordingWriter) {
  ScopedFilterBinding reader(FilterTable::kReader, "CGM", testkit::TestVectorReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "WMF", testkit::RecordingWriter());
  OpenSource("CGM", testkit::MakeTestVectorFile(100, 50));
  OpenDestination("WMF", "out.wmf");
  MakeList(kStageStore);
  ASSERT_EQ(Run(), kOk);
  const std::vector<uint16_t> expected = {
      MakeOpWord(GraphicalOp::MoveTo), MakeOpWord(GraphicalOp::LineTo),
      MakeOpWord(GraphicalOp::LineTo), MakeOpWord(GraphicalOp::LineTo),
      MakeOpWord(GraphicalOp::LineTo)};
  EXPECT_EQ(GetFilterCalls().writerOps, expected);
  EXPECT_EQ(GetFilterCalls().readerProcesses, 0) << "a vector reader delivers at open";
  EXPECT_EQ(gFakes.pipelinesOpened, 1);
  EXPECT_EQ(gFakes.pipelinesClosed, 1);
}

TEST_F(PlanRunTest, VectorSourceToNullWriter) {
  ScopedFilterBinding reader(FilterTable::kReader, "CGM", testkit::TestVectorReader());
  OpenSource("CGM", testkit::MakeTestVectorFile(100, 50));
  OpenDestination("NUL", "out.nul");
  MakeList(kStageStore);
  ASSERT_EQ(Run(), kOk);
  // NUL is a raster writer: the run rasterises and says so on the destination.
  EXPECT_TRUE(gFakes.destinationFlagsInRun & kStageVectorToRaster);
  // The flag is set for the length of the run only. That is why FakePipelineRecords copies it
  // while the run is going on.
  EXPECT_FALSE(dst_->stageFlags & kStageVectorToRaster);
  EXPECT_EQ(gFakes.pipelinesClosed, gFakes.pipelinesOpened);
}

// Sends one three-page source to writers with and without EndPage and, in two cases, with a
// settings tag that limits the output to the first page. The tag's name is made of the two filter
// codes and PAGES.
TEST_F(PlanRunTest, PagesGoToNumberedFilesUnlessTheWriterTakesPageEnds) {
  struct Case {
    const char* label;
    FilterDriver writer;
    // Value for the tag, or null to leave it unset. The two values used in the table, OFF and ON,
    // both expect the first page alone.
    const char* pagesKey;
    std::vector<std::pair<const char*, const char*>> files;  // name, contents
    // The next number in the sequence, which must not have been created.
    const char* absent;
  };
  const Case cases[] = {
      {"no EndPage",
       PageWriter<false>(),
       nullptr,
       {{"PAGE.001", "B"}, {"PAGE.002", "B"}, {"PAGE.003", "B"}},
       "PAGE.004"},
      {"EndPage", PageWriter<true>(), nullptr, {{"PAGE.001", "BEBEB"}}, "PAGE.002"},
      {"first page only", PageWriter<false>(), "OFF", {{"PAGE.001", "B"}}, "PAGE.002"},
      {"first page only, EndPage", PageWriter<true>(), "ON", {{"PAGE.001", "B"}}, "PAGE.002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedFilterBinding reader(FilterTable::kReader, "GIF", PagedReader());
    ScopedFilterBinding writer(FilterTable::kWriter, "PCX", c.writer);
    // The whole file is one byte, the page count.
    OpenSource("GIF", {3});
    if (c.pagesKey) {
      ASSERT_EQ(core::SetTag(settings_, "GIFPCXPAGES", c.pagesKey), kOk);
    }
    OpenDestination("PCX", "PAGE.001");
    MakeList(kStageColour);
    EXPECT_EQ(Run(), kOk);
    // Has to come before the files are read, since closing is what puts the numbered files in
    // place.
    CloseDestination();
    for (const auto& [name, contents] : c.files) {
      EXPECT_EQ(ReadFileText(dir_ / name), contents) << name;
    }
    EXPECT_FALSE(fs::exists(dir_ / c.absent));
    FreeStageList(list_);
    // The fixture is used again for the next case, so whatever is released here is also cleared;
    // TearDown would otherwise release it a second time.
    list_ = nullptr;
    (void)CloseDocument(doc_);
    doc_ = nullptr;
    // A null value removes the tag, so it does not carry over into the next case.
    ASSERT_EQ(core::SetTag(settings_, "GIFPCXPAGES", nullptr), kOk);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

TEST_F(PlanRunTest, PaletteRecordChangesTheDepthBeforeTheNextBand) {
  ScopedFilterBinding reader(FilterTable::kReader, "GIF", PaletteReader());
  ScopedFilterBinding writer(FilterTable::kWriter, "TIF", testkit::RecordingWriter());
  OpenSource("GIF", {1});
  // A grey source palette: black at 0, white at 255.
  std::vector<uint8_t> grey(768);
  for (int i = 0; i < 256; ++i) std::memset(&grey[3 * i], i, 3);
  // The header now points into a local vector. It is cleared at the end of the test, because the
  // header lives on until TearDown and the vector does not.
  src_->palette = grey.data();
  src_->paletteFlags = kPalettePresent;
  src_->blackIndex = 0;
  src_->whiteIndex = 255;
  OpenDestination("TIF", "out.tif");
  MakeList(kStageColour);
  ASSERT_EQ(Run(), kOk);
  // The first band goes through at 8 bits with black 0 and white 255. The 16-colour palette then
  // needs 4 bits, and its white is entry 15, so the second band sees 4, 0 and 15.
  EXPECT_EQ(gFakes.bandDepth, (std::vector<uint8_t>{8, 4}));
  EXPECT_EQ(gFakes.bandBlack, (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(gFakes.bandWhite, (std::vector<uint16_t>{255, 15}));
  EXPECT_EQ(gFakes.builtForDepth, (std::vector<uint8_t>{8, 4})) << "rebuilt for the new palette";
  EXPECT_EQ(gFakes.frees, gFakes.builds);
  // The source gets its own palette back when the run ends.
  EXPECT_EQ(src_->palette, grey.data());
  EXPECT_EQ(src_->bitsPerPixel, 8);
  EXPECT_EQ(src_->whiteIndex, 255);
  src_->palette = nullptr;
}

TEST_F(PlanRunTest, UnfilledStepAnswersInternalError) {
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  OpenSource("PCX", testkit::MakeTestRasterFile(8, 8, 8));
  OpenDestination("NUL", "out.nul");
  MakeList(kStageColour);
  PlanServices services = FakeServices();
  // Everything else stays filled, so set-up succeeds and builds a processor. The run fails at the
  // first band, and the processor still has to be freed.
  services.convertBlocksStep = nullptr;
  ScopedPlanServices scoped(services);
  EXPECT_EQ(Run(), kErrInternal);
  EXPECT_EQ(gFakes.builds, 1);
  EXPECT_EQ(gFakes.frees, 1);
  EXPECT_EQ(GetFilterCalls().writerProcesses, 0);
}

TEST_F(PlanRunTest, FailedRasterSetUpFreesWhatItMade) {
  struct Case {
    const char* label;
    Result preview;
    bool failBuild;
    bool failAfterBuild;
    Result expected;
  };
  // The failures come one step later each time: before a processor exists, while it is built, and
  // right after it was built, when the array that should hold it can't be allocated.
  const Case cases[] = {
      {"preview fails", -1001, false, false, -1001},
      {"no processor", kOk, true, false, kErrInsufficientMemory},
      {"no processor array", kOk, false, true, kErrInsufficientMemory},
  };
  ScopedFilterBinding reader(FilterTable::kReader, "PCX", testkit::TestRasterReader());
  OpenSource("PCX", testkit::MakeTestRasterFile(8, 8, 8));
  OpenDestination("NUL", "out.nul");
  MakeList(kStageColour);
  SettleOpFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gFakes = {};
    gFakes.previewResult = c.preview;
    gFakes.failBuild = c.failBuild;
    gFakes.failAfterBuild = c.failAfterBuild;
    // Taken with source, destination and list in place, so a difference afterwards can only come
    // from the run.
    const uint32_t before = core::MemAllocatedBytes();
    EXPECT_EQ(Run(), c.expected);
    EXPECT_EQ(core::MemAllocatedBytes(), before) << "plan, clone and processor are freed";
    // A preview failure gives 0 builds and 0 frees, a failed build gives 1 and 0, and a failed
    // array gives 1 and 1.
    EXPECT_EQ(gFakes.frees, c.failBuild ? 0 : gFakes.builds);
    EXPECT_EQ(GetFilterCalls().readerProcesses, 0) << "nothing ran";
  }
}

TEST_F(PlanRunTest, FailedPipelineIsClosed) {
  ScopedFilterBinding reader(FilterTable::kReader, "CGM", testkit::TestVectorReader());
  OpenSource("CGM", testkit::MakeTestVectorFile(10, 10));
  OpenDestination("NUL", "out.nul");
  MakeList(kStageStore);
  SettleOpFiles();
  // Set after the destination is ready, so the error is met when the run has opened its pipeline.
  gFakes.pipelineError = kErrFontFileNotFound;
  const uint32_t before = core::MemAllocatedBytes();
  EXPECT_EQ(Run(), kErrFontFileNotFound);
  EXPECT_EQ(gFakes.pipelinesOpened, 1);
  EXPECT_EQ(gFakes.pipelinesClosed, 1);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

// --- Steps on small plans ---

std::vector<std::vector<uint8_t>> gRecords;
// One entry for each call of RecordStep, true for the end of the input, while gRecords gets the
// real records alone.
std::vector<bool> gNullRecords;

// Last step of the small plans: it does not call RunNextStep. The bytes are copied, so the checks
// do not depend on how long the item lives.
Result RecordStep(ProcessingPlan*, void* record, ImageHeader*) {
  gNullRecords.push_back(record == nullptr);
  if (record) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    gRecords.emplace_back(bytes, bytes + core::OpFileItemLength(record));
  }
  return kOk;
}

// A plan of two stages over items written by the test, without a document, stage list or filter.
// Items are written and closed with EndWrites first, then Stages, AddPlanStep and Start prepare
// the call.
class SmallPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    gRecords.clear();
    gNullRecords.clear();
    ASSERT_EQ(core::OpFileOpen(&op_, core::kOpFileMemory), kOk);
    src_ = CreateImageHeader(nullptr, op_);
    last_ = CreateImageHeader(nullptr, nullptr);
    ASSERT_TRUE(src_ && last_);
    ASSERT_EQ(CreatePlan(&plan_), kOk);
  }
  // FreePlan releases the arrays made in Stages but not the headers they point to, which are
  // destroyed here.
  void TearDown() override {
    FreePlan(plan_);
    (void)core::OpFileClose(op_);
    DestroyImageHeader(src_);
    DestroyImageHeader(last_);
    (void)core::VmShutdown();
  }

  // Stage 0 the source, stage 1 the last header; no drivers but an empty one.
  void Stages() {
    // Taken from MemAlloc because the plan owns its arrays and FreePlan gives them back to that
    // allocator.
    plan_->headers = static_cast<ImageHeader**>(core::MemAlloc(2 * sizeof(ImageHeader*)));
    plan_->kinds = static_cast<uint16_t*>(core::MemAlloc(2 * sizeof(uint16_t)));
    plan_->drivers = static_cast<FilterDriver**>(core::MemAlloc(sizeof(FilterDriver*)));
    plan_->records = static_cast<void**>(core::MemAlloc(2 * sizeof(void*)));
    ASSERT_TRUE(plan_->headers && plan_->kinds && plan_->drivers && plan_->records);
    plan_->headers[0] = src_;
    plan_->headers[1] = last_;
    plan_->kinds[0] = kPlanSource;
    plan_->kinds[1] = kPlanStore | kPlanOutput;
    plan_->stageCount = 2;
    plan_->drivers[0] = &driver_;
    plan_->driverCount = 1;
  }

  void Write(GraphicalOp op, const std::vector<uint8_t>& payload) {
    ASSERT_GE(core::OpFileWriteItem(op_, MakeOpWord(op), payload.data(), payload.size()), 0);
  }
  void EndWrites() { ASSERT_GE(core::OpFileWriteItem(op_, core::kOpEndItem, nullptr, 0), 0); }

  // BuildPlan would set the cursor itself. Here it has to be done by hand after the steps were
  // added, since the list has no head before that.
  void Start() { plan_->cursor = static_cast<PlanStep*>(core::ListHead(plan_->steps)); }

  core::OpFile* op_ = nullptr;
  ImageHeader* src_ = nullptr;
  ImageHeader* last_ = nullptr;
  FilterDriver driver_{};
  ProcessingPlan* plan_ = nullptr;
};

TEST_F(SmallPlanTest, ReplayStopsAtTheClipBottom) {
  for (int16_t row = 0; row < 32; row = static_cast<int16_t>(row + kPageRows)) {
    Write(GraphicalOp::PackedBand, Band(row, static_cast<uint8_t>(row)));
  }
  EndWrites();
  src_->flags = kHeaderRaster | kHeaderPackedBands;
  // Marks the source as finished, so the bands are replayed from the OpFile; the empty driver has
  // no process function to ask for more.
  src_->done = 1;
  src_->stageFlags = kStageCropRect;
  // The bands start at rows 0, 8, 16 and 24. Row 12 lies in the second, which covers 8 to 15, so
  // two bands go through and the other two are left out.
  src_->cropRect = CropRect{0, 12, kPageWidth, 0};
  Stages();
  ASSERT_EQ(AddPlanStep(plan_, AsStepHandler(PassRowBlocksStep), 2, 2, 0, 0), kOk);
  ASSERT_EQ(AddPlanStep(plan_, AsStepHandler(RecordStep), 8, 2, 0, 1), kOk);
  Start();
  ASSERT_EQ(CallCurrentStep(plan_), kOk);
  ASSERT_EQ(gRecords.size(), 2u) << "the second band reaches row 12";
  // Byte 2 is the low byte of the band's first row, and the second band starts at row 8.
  EXPECT_EQ(gRecords[1][2], kPageRows);
}

TEST_F(SmallPlanTest, VectorViewIndexesPagesAndShowsTheFirst) {
  Payload point;
  ASSERT_EQ(BuildPointOp(GraphicalOp::MoveTo, kFormatI16, {1, 2}, &point), kOk);
  Payload end;
  // Built without a following geometry, so every page entry is expected to keep the source's width
  // of 200.
  ASSERT_EQ(BuildEndPage(nullptr, &end), kOk);
  Write(GraphicalOp::MoveTo, point);
  Write(GraphicalOp::EndPage, end);
  Write(GraphicalOp::LineTo, point);
  Write(GraphicalOp::LineTo, point);
  Write(GraphicalOp::EndPage, end);
  Write(GraphicalOp::LineTo, point);
  EndWrites();
  src_->flags = kHeaderVector;
  src_->width = 200;
  src_->height = 100;
  std::memcpy(last_->tag, "~~~", 4);
  Stages();
  ASSERT_EQ(AddPlanStep(plan_, AsStepHandler(PassRecordsStep), 0, 3, 0, 0, 0), kOk);
  ASSERT_EQ(AddPlanStep(plan_, AsStepHandler(RecordStep), 8, 2, 0, 1), kOk);
  Start();
  ASSERT_EQ(CallCurrentStep(plan_), kOk);
  // All three pages are indexed, but only the MoveTo of page 1 is passed on. The end of that page
  // reaches the next step as a null record.
  EXPECT_EQ(gNullRecords, (std::vector<bool>{false, true})) << "page 1, then the end";
  ASSERT_NE(src_->pageIndex, nullptr);
  std::vector<uint32_t> starts;
  for (void* node = core::ListHead(src_->pageIndex); node; node = core::ListNext(node)) {
    const auto* page = static_cast<const PageEntry*>(node);
    EXPECT_EQ(page->width, 200);
    EXPECT_EQ(page->opFile, op_);
    starts.push_back(page->position);
  }
  ASSERT_EQ(starts.size(), 3u);
  // Page 1 starts at the beginning of the OpFile, and the later starts must rise, as the pages
  // were written in that order.
  EXPECT_EQ(starts[0], 0u);
  EXPECT_LT(starts[0], starts[1]);
  EXPECT_LT(starts[1], starts[2]);
  EXPECT_EQ(src_->pageNumber, 3);
  EXPECT_TRUE(src_->flags & kHeaderPositioned);
  // Page 2 starts with its first LineTo.
  ASSERT_EQ(core::OpFileSeek(op_, starts[1]), kOk);
  void* item = core::OpFileReadItem(op_);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(core::OpFileItemOperator(item), MakeOpWord(GraphicalOp::LineTo));
  (void)core::OpFileFreeItem(item);
  (void)core::ListDestroy(src_->pageIndex);
  // The test has destroyed the index itself, so the pointer is cleared before the header is
  // destroyed in TearDown.
  src_->pageIndex = nullptr;
}

// The depth is the smallest number of bits that can count the colours, but at least 1. So 0, 1 and
// 2 colours give 1 bit, 3 give 2, 5 give 3, and 17 no longer fit into 4 bits and give 5.
TEST_F(SmallPlanTest, PaletteDepthFollowsTheColourCount) {
  const std::pair<int, uint8_t> cases[] = {{0, 1}, {1, 1},  {2, 1},  {3, 2},
                                           {5, 3}, {16, 4}, {17, 5}, {256, 8}};
  std::vector<uint8_t> own = {0, 0, 0, 255, 255, 255};
  src_->palette = own.data();
  src_->bitsPerPixel = 1;
  src_->whiteIndex = 1;
  for (const auto& [colours, bits] : cases) {
    SCOPED_TRACE(std::to_string(colours) + " colours");
    std::vector<uint8_t> payload(3 * colours, 0x40);
    void* record = core::OpFileAllocItem(MakeOpWord(GraphicalOp::Palette), payload.size());
    ASSERT_NE(record, nullptr);
    // Skipped for the case of 0 colours, where the vector may have no data pointer to copy from.
    if (!payload.empty()) std::memcpy(record, payload.data(), payload.size());
    ASSERT_EQ(HandlePageBreak(plan_, src_, record), kOk);
    (void)core::OpFileFreeItem(record);
    // The record is freed before these checks, so the palette on the header has to be memory of
    // its own.
    EXPECT_EQ(src_->bitsPerPixel, bits);
    // The table has room for every index of the depth and not just for the colours delivered: 5
    // colours give 3 bits, hence 8 entries and 24 bytes.
    EXPECT_EQ(core::MemUsableSize(src_->palette), size_t{3} << bits);
  }
  RestorePagePalette(plan_);
  // Eight palettes have replaced one another, and the one that comes back is the source's own from
  // before the first.
  EXPECT_EQ(src_->palette, own.data());
  EXPECT_EQ(src_->bitsPerPixel, 1);
  src_->palette = nullptr;
}

}  // namespace
}  // namespace krpls::engine
