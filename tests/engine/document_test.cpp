/*
 * Opens, lists, copies and closes documents against small test readers, and checks both the
 * returned code and the completion notice. A DocumentTest case starts with new settings, a
 * four-slot document list and its own scratch directory. It then binds a reader to a format code,
 * so the open reaches code whose calls the test can count. For deferred work, a case marks a
 * request as running, asks for operations, clears the mark and drains the queue, in that order.
 * The settings, list and host table are process-wide, so they must be in place before a document
 * is opened and taken out before they are freed.
 */
#include "engine/document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/ifile.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/conversion_status.h"
#include "engine/host_services.h"
#include "engine/request_queue.h"
#include "engine/stage_list.h"
#include "tests/kit/test_filters.h"

namespace krpls::engine {
namespace {

namespace fs = std::filesystem;
using testkit::FilterTable;
using testkit::GetFilterCalls;
using testkit::ScopedFilterBinding;

// Completion notices the engine sent, in order.
std::vector<std::pair<Document*, Result>>& Notices() {
  // Built on first use and shared by all cases in the program, so SetUp clears it; otherwise a
  // case that counts notices would also count those of earlier cases.
  static std::vector<std::pair<Document*, Result>> notices;
  return notices;
}
// The callback gets no context argument, so it has to reach its storage through a function at
// namespace scope. Recorded document pointers are for comparison: the document may already be
// closed when a test reads them.
void RecordNotice(Document* document, Result code) {
  Notices().emplace_back(document, code);
}

// KRPLS_DATADIR for one scope.
class ScopedDataDir {
 public:
  // The last argument lets setenv replace a value that is already set. The destructor removes the
  // variable instead of putting an earlier value back, so a scope should cover just the call that
  // has to see the directory.
  explicit ScopedDataDir(const std::string& directory) {
    EXPECT_EQ(::setenv("KRPLS_DATADIR", directory.c_str(), 1), 0);
  }
  ~ScopedDataDir() { ::unsetenv("KRPLS_DATADIR"); }
};

// Looks at the directory's own entries and not below them. The bool counts as 0 or 1, so
// subdirectories add nothing.
size_t CountFiles(const fs::path& directory) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(directory)) count += entry.is_regular_file();
  return count;
}

class DocumentTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here makes the test framework skip the test body but still run TearDown,
  // which then sees the members not yet reached as null.
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    testkit::UseProgramSearchPath();
    testkit::ResetFilterCalls();
    Notices().clear();
    settings_ = core::CreateTagList();
    ASSERT_NE(settings_, nullptr);
    // The headless table supplies the remaining callbacks. The two changed fields must be set
    // before SetHostServices installs the table; UseQueue installs it again after it changes
    // another field.
    host_ = HeadlessHostServices();
    host_.settings = settings_;
    host_.documentOperationFinished = RecordNotice;
    SetHostServices(host_);
    ASSERT_EQ(CreateDocumentList(&list_, 4), kOk);
    SetDocumentList(list_);
    // The test name keeps the cases apart, but a later run can arrive at the same path. Leftovers
    // are therefore removed before the directory is made, or a file count could include old files.
    dir_ = fs::temp_directory_path() /
           ("krpls_document_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Global pointers are reset before the objects behind them go: the saved host table returns
  // before the queue and the settings it named are freed. VmShutdown follows once the list, queue
  // and settings have been released.
  void TearDown() override {
    FreeDocumentList(list_);
    SetDocumentList(nullptr);
    SetActiveDocument(nullptr);
    SetHostServices(saved_);
    FreeRequestQueue(queue_);
    core::DestroyTagList(settings_);
    (void)core::VmShutdown();
    fs::remove_all(dir_);
  }

  // Returns the full path even when the write fails; the failed EXPECT marks the test, and the
  // open that follows reports its own error.
  std::string WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(testkit::WriteTestFile(path, bytes));
    return path;
  }

  // Installs a request queue in the host table.
  RequestQueue* UseQueue() {
    // Call this before the operations under test. Cases that skip it see their opens finished when
    // OpenDocumentFile returns. The fixture owns the queue, and TearDown frees it after the host
    // table has stopped naming it.
    queue_ = CreateRequestQueue();
    host_.requestQueue = queue_;
    SetHostServices(host_);
    return queue_;
  }

  // Member initializers run before SetUp, so this holds the table as it was before the fixture
  // changed anything.
  HostServices saved_ = GetHostServices();
  HostServices host_{};
  core::TagList* settings_ = nullptr;
  DocumentList* list_ = nullptr;
  RequestQueue* queue_ = nullptr;
  fs::path dir_;
};

TEST_F(DocumentTest, ResourceFileHoldsTheDefaultPalette) {
  ASSERT_NE(list_->resourceFile, nullptr) << "DAD.RES is generated beside the test program";
  size_t size = 0;
  // The item comes back as a separate block that the caller owns, hence the MemFree at the end of
  // the test.
  auto* palette = static_cast<uint8_t*>(core::LoadIndexedItemCopy(list_->resourceFile, 21, &size));
  ASSERT_NE(palette, nullptr);
  // 256 colours at three bytes each.
  ASSERT_EQ(size, 768u);
  // The 16 standard colours come first (a 4-bit destination uses only them).
  const uint8_t standard[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                   {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                   {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                   {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // Compares the first 48 bytes, 16 colours of three components, so both the order and the values
  // are fixed.
  EXPECT_EQ(std::memcmp(palette, standard, sizeof standard), 0);
  // Then a colour cube ending in white, then grey steps.
  EXPECT_EQ(palette[3 * 231] + palette[3 * 231 + 1] + palette[3 * 231 + 2], 3 * 255);
  EXPECT_EQ(palette[3 * 255], palette[3 * 255 + 2]);
  EXPECT_EQ(core::MemFree(palette), kOk);
}

// A list can be created without its resource file; the lack shows up later, when a document is
// opened. Both places that could supply the file are pointed at directories that do not hold it.
TEST_F(DocumentTest, ListWithoutResourceFileMakesOpensFail) {
  core::SetSearchPath((dir_ / "krpls").c_str());
  DocumentList* bare = nullptr;
  {
    // The variable has to cover just the creation of the list, because that is when the resource
    // file is looked up.
    ScopedDataDir none((dir_ / "none").string());
    ASSERT_EQ(CreateDocumentList(&bare, 2), kOk);
  }
  EXPECT_EQ(bare->resourceFile, nullptr);
  SetDocumentList(bare);

  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string path = WriteFile("a.tif", testkit::MakeTestRasterFile(4, 4, 8));
  Document* doc = nullptr;
  EXPECT_EQ(OpenDocumentFile(&doc, path.c_str(), "TIF", nullptr), kErrResourceFileMissing);
  // The missing resource file is noticed before the reader is called, so there is no reader state
  // to undo. The document object still exists and must be closed.
  EXPECT_EQ(GetFilterCalls().readerOpens, 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(CloseDocument(doc), kOk);
  // The fixture's list is installed again before the bare one is freed, so the global pointer does
  // not name a freed list.
  SetDocumentList(list_);
  FreeDocumentList(bare);
}

TEST_F(DocumentTest, ResourceFileBesideTheProgramWinsOverOneInTheCurrentDirectory) {
  // A text file under the resource file's name. If the lookup took this one first, no palette
  // could be loaded and the size check below would fail.
  WriteFile("DAD.RES", {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 's', 'o', 'u', 'r', 'c', 'e'});
  // The current directory belongs to the whole process, so it is put back at the end for the cases
  // that follow.
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  core::SetSearchPath((dir_ / "krpls").c_str());

  DocumentList* beside = nullptr;
  EXPECT_EQ(CreateDocumentList(&beside, 1), kOk);
  ASSERT_NE(beside, nullptr);
  EXPECT_NE(beside->resourceFile, nullptr);
  size_t size = 0;
  void* palette = beside ? core::LoadIndexedItemCopy(beside->resourceFile, 21, &size) : nullptr;
  // size starts at 0 and becomes 768 when the palette was really loaded, which tells the proper
  // file from the text file of the same name.
  EXPECT_EQ(size, 768u);
  EXPECT_EQ(core::MemFree(palette), kOk);
  FreeDocumentList(beside);

  // Only without a copy beside the program does the search path count.
  DocumentList* searched = nullptr;
  {
    ScopedDataDir none((dir_ / "none").string());
    EXPECT_EQ(CreateDocumentList(&searched, 1), kOk);
  }
  ASSERT_NE(searched, nullptr);
  // With the data directory empty of it, the text file in the scratch directory is what remains to
  // be found. It is no resource file, so the list ends up with none.
  EXPECT_EQ(searched->resourceFile, nullptr);
  FreeDocumentList(searched);
  fs::current_path(saved);
}

TEST_F(DocumentTest, OpensRasterSourceThroughItsOwnDriverCopy) {
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string path = WriteFile("picture.tif", testkit::MakeTestRasterFile(20, 10, 8));
  Document* doc = nullptr;
  // The code is given in lower case while the reader is bound as TIF. The lookup ignores case; the
  // document keeps the caller's spelling and the source header gets the upper-case tag, as the
  // checks below show.
  ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "tif", nullptr), kOk);
  ASSERT_NE(doc, nullptr);

  EXPECT_EQ(doc->kind, kDocumentRaster);
  EXPECT_EQ(doc->width, 20);
  EXPECT_EQ(doc->height, 10);
  EXPECT_EQ(doc->bitsPerPixel, 8);
  ASSERT_NE(doc->paletteCopy, nullptr);
  // First component of the last of the 256 colours, which shows that the copy reaches to the end
  // of the palette.
  EXPECT_EQ(doc->paletteCopy[3 * 255], 255);
  EXPECT_STREQ(GetDocumentPath(doc), path.c_str());
  EXPECT_STREQ(GetDocumentFormatCode(doc), "tif");
  EXPECT_EQ(doc->tags, settings_);
  EXPECT_EQ(doc->progress, &DefaultProgressCallback);

  ImageHeader* src = doc->srcHeader;
  ASSERT_NE(src, nullptr);
  EXPECT_STREQ(src->tag, "TIF");
  EXPECT_NE(src->stream, nullptr);
  EXPECT_EQ(src->resourceFile, list_->resourceFile);
  EXPECT_EQ(doc->pageHeader->resourceFile, list_->resourceFile);
  EXPECT_EQ(src->bufferSize, kDefaultBufferSize);
  // Source and page header share one status object, which points back to the document. Code that
  // holds either header can thus reach the same document and progress state.
  EXPECT_EQ(src->status, doc->pageHeader->status);
  EXPECT_EQ(src->status->document, doc);
  EXPECT_NE(doc->pageHeader->request, nullptr);
  for (int16_t id : {0, 5, 1}) EXPECT_NE(FindProgressSource(src->status, id), nullptr) << id;

  // One source stage, active, reading through the document's copy of the driver.
  StageList* stages = doc->stageList;
  ASSERT_NE(stages, nullptr);
  ASSERT_EQ(stages->count, 1);
  const StageItem* item = stages->items[0];
  // The stage type is in the low byte of kind, so the rest is masked off before the comparison.
  EXPECT_EQ(item->kind & 0xFF, kStageSource);
  EXPECT_EQ(item->state, kStageActive);
  // The address matters here: the stage must call through the driver held in the document and not
  // through a table entry, or a reader that rebinds its entries in open would have no effect on
  // this stage.
  EXPECT_EQ(item->driver, &doc->reader);
  EXPECT_EQ(item->header, src);
  EXPECT_EQ(item->headerState, 2);
  EXPECT_EQ(item->rect.right, 20);
  EXPECT_EQ(item->rect.bottom, 10);
  EXPECT_EQ(stages->source, src);

  // The reader delivers its rows through the stage's driver: 10 rows in bands of 8.
  int bands = 0;
  // Each call delivers one band, so rows 0 to 7 come first and rows 8 and 9 second. The ASSERT
  // leaves the test when a call fails; without it a reader that never sets done would loop
  // forever.
  while (!src->done) {
    ASSERT_EQ(item->driver->process(src), kOk);
    ++bands;
  }
  EXPECT_EQ(bands, 2);

  EXPECT_EQ(CloseDocument(doc), kOk);
  EXPECT_EQ(GetFilterCalls().readerOpens, 1);
  EXPECT_EQ(GetFilterCalls().readerCloses, 1);
  // The notice belongs to the open. Closing the document adds none.
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].second, kOk);
}

// Unlike the raster source above, a vector source has been read to its end when the open returns:
// done is already set and the drawing sits in the operator file.
TEST_F(DocumentTest, VectorSourceIsDecodedAtOpen) {
  ScopedFilterBinding bind(FilterTable::kReader, "WMF", testkit::TestVectorReader());
  std::string path = WriteFile("drawing.wmf", testkit::MakeTestVectorFile(300, 200));
  Document* doc = nullptr;
  ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "WMF", nullptr), kOk);
  EXPECT_EQ(doc->kind, kDocumentVector);
  EXPECT_EQ(doc->stageList->items[0]->headerState, kStageVectorData);
  EXPECT_EQ(doc->srcHeader->done, 1);
  // Decoding leaves the operator file positioned for writing, so it is moved to its start before
  // the first item is read.
  ASSERT_EQ(core::OpFileSeek(doc->srcHeader->opFile, 0), kOk);
  void* first = core::OpFileReadItem(doc->srcHeader->opFile);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(IsOp(core::OpFileItemOperator(first), GraphicalOp::MoveTo));
  // An item that was read belongs to the caller until it is handed back with OpFileFreeItem.
  EXPECT_EQ(core::OpFileFreeItem(first), kOk);
  EXPECT_EQ(CloseDocument(doc), kOk);
}

// A reader whose open hands its process entry to another function, as a filter that
// delegates to another format does.
Result DelegatedProcess(ImageHeader* header) {
  // Setting done ends a read loop after one call, although no item was written.
  header->done = 1;
  return kOk;
}
// self is the driver that the engine passes to open. Changing its process entry decides which
// function later calls reach, and the header fields describe the smallest picture, one 24-bit
// pixel.
Result DelegatingOpen(ImageHeader* src, ImageHeader*, FilterDriver* self) {
  self->process = DelegatedProcess;
  src->flags = kHeaderRaster | kHeaderPackedBands;
  src->width = 1;
  src->height = 1;
  src->bitsPerPixel = 24;
  return kOk;
}
// The opens paired with this close store no filterState, so there is nothing to release.
Result CloseNothing(ImageHeader*) {
  return kOk;
}

TEST_F(DocumentTest, RebindingInOpenHoldsForThatDocumentOnly) {
  // The process entry is null in the bound driver. It gets a function in open alone, so a working
  // entry afterwards proves that the rebinding took effect.
  const FilterDriver delegating{DelegatingOpen, nullptr, CloseNothing, {}};
  ScopedFilterBinding bind(FilterTable::kReader, "PCX", delegating);
  // The reader ignores the content, but the file must not be empty: an empty file is refused
  // before the reader is called.
  std::string path = WriteFile("a.pcx", {1, 2, 3});
  Document* doc = nullptr;
  ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "PCX", nullptr), kOk);
  EXPECT_EQ(doc->reader.process, &DelegatedProcess);
  FilterDriver table{};
  // Asks the table again after the open. Had the engine passed the table's own entry to open, the
  // next PCX document would start with the delegated function.
  ASSERT_EQ(FindReaderForTag("PCX", nullptr, &table), kOk);
  EXPECT_NE(table.process, &DelegatedProcess);
  EXPECT_EQ(CloseDocument(doc), kOk);
}

// A failed open still hands out a document, but without source header or stage list, and the
// caller has to close it like an opened one.
TEST_F(DocumentTest, FailedOpensLeaveAnEmptyDocumentToClose) {
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  const std::string empty = WriteFile("empty.tif", {});
  const std::string damaged = WriteFile("damaged.tif", {'N', 'O', 'T', 'A', 'P', 'I', 'C', 0, 0});
  const std::string missing = (dir_ / "missing.tif").string();
  // 40000 fits in 16 unsigned bits but not in 16 signed ones, whose limit is 32767. The reader
  // accepts the file, so the refusal comes after its open. One bit per pixel keeps the file small.
  const std::string wide = WriteFile("wide.tif", testkit::MakeTestRasterFile(40000, 2, 1));
  struct Case {
    const char* label;
    std::string path;
    const char* code;
    Result expected;
    // Also the expected number of closes, since a reader that was opened and then failed is closed
    // once.
    int readerOpens;
  };
  // The rows also fix the order of the checks. The unknown code is tried with the empty file yet
  // gives the unsupported-type error, so the reader is looked up before the file is examined.
  const Case cases[] = {
      {"empty file never reaches the reader", empty, "TIF", kErrUnexpectedEnd, 0},
      {"missing file", missing, "TIF", kErrFileNotFound, 0},
      {"no reader for the code", empty, "ZZZ", kErrSourceTypeUnsupported, 0},
      {"reader refuses the file", damaged, "TIF", kErrSourceCorrupt, 1},
      {"wider than the stage coordinates", wide, "TIF", kErrImageTooWide, 1},
  };
  for (const Case& c : cases) {
    // The counters and notices add up over the whole test, so they are cleared for each row.
    testkit::ResetFilterCalls();
    Notices().clear();
    Document* doc = nullptr;
    EXPECT_EQ(OpenDocumentFile(&doc, c.path.c_str(), c.code, nullptr), c.expected) << c.label;
    ASSERT_NE(doc, nullptr) << c.label;
    EXPECT_EQ(doc->srcHeader, nullptr) << c.label;
    EXPECT_EQ(doc->stageList, nullptr) << c.label;
    EXPECT_EQ(GetFilterCalls().readerOpens, c.readerOpens) << c.label;
    // A reader whose open failed is closed again at once, never twice.
    EXPECT_EQ(GetFilterCalls().readerCloses, c.readerOpens) << c.label;
    ASSERT_EQ(Notices().size(), 1u) << c.label;
    EXPECT_EQ(Notices()[0].second, c.expected) << c.label;
    EXPECT_EQ(CloseDocument(doc), kOk) << c.label;
    // Compared again after CloseDocument: closing the empty document must not reach the reader a
    // second time.
    EXPECT_EQ(GetFilterCalls().readerCloses, c.readerOpens) << c.label;
  }
}

// With a queue installed, the failed document is remembered so that later requests for it can be
// skipped. The good open that follows must not erase that record.
TEST_F(DocumentTest, FailedReaderOpenIsRecordedInTheQueue) {
  RequestQueue* queue = UseQueue();
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string good = WriteFile("good.tif", testkit::MakeTestRasterFile(2, 2, 1));
  std::string bad = WriteFile("bad.tif", {'X', 'X', 'X', 'X', 1, 0, 1, 0, 1});
  Document* failed = nullptr;
  Document* opened = nullptr;
  EXPECT_EQ(OpenDocumentFile(&failed, bad.c_str(), "TIF", nullptr), kErrSourceCorrupt);
  ASSERT_EQ(OpenDocumentFile(&opened, good.c_str(), "TIF", nullptr), kOk);
  EXPECT_TRUE(IsFailedOpen(queue, failed));
  EXPECT_FALSE(IsFailedOpen(queue, opened));
  // The failed open has to lower the count just as the successful one does, or the queue would go
  // on believing that an open is waiting.
  EXPECT_EQ(queue->pendingOpens, 0);
  EXPECT_EQ(GetRunningRequest(queue), nullptr);
  EXPECT_EQ(CloseDocument(failed), kOk);
  // A later document at the same address must not count as failed.
  EXPECT_EQ(queue->failedOpenDocument, nullptr);
  EXPECT_EQ(CloseDocument(opened), kOk);
}

TEST_F(DocumentTest, OperationsAskedForWhileAnotherRunsAreQueuedInOrder) {
  RequestQueue* queue = UseQueue();
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string path = WriteFile("queued.tif", testkit::MakeTestRasterFile(3, 3, 4));

  // Marks the queue as busy with an operation that has no node of its own, which is enough to make
  // the following calls wait.
  SetCurrentRequest(queue, RunningWithoutNode());
  Document* doc = nullptr;
  // Here kOk means that the open was accepted. The document object is handed out at once, so the
  // caller can already queue more work for it, but its source header is still null.
  ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "TIF", nullptr), kOk);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->srcHeader, nullptr) << "the open waits for the running request";
  EXPECT_EQ(queue->pendingOpens, 1);
  EXPECT_EQ(AddDocumentToList(list_, doc), kOk);
  EXPECT_EQ(list_->count, 0);
  EXPECT_EQ(GetFilterCalls().readerOpens, 0);
  EXPECT_TRUE(Notices().empty());

  SetCurrentRequest(queue, nullptr);
  // The running mark has to be cleared first. Draining then carries out the queued open and the
  // list insertion itself and returns null because nothing is left over.
  EXPECT_EQ(TakeNextRequest(queue, kRequestDrain), nullptr);
  EXPECT_EQ(GetFilterCalls().readerOpens, 1);
  ASSERT_NE(doc->srcHeader, nullptr);
  EXPECT_EQ(doc->width, 3);
  ASSERT_EQ(list_->count, 1);
  EXPECT_EQ(list_->slots[0], doc);
  EXPECT_EQ(queue->pendingOpens, 0);
  EXPECT_EQ(TestQueueFlags(queue, kQueueRunAtOnce), 0);
  EXPECT_EQ(GetRunningRequest(queue), nullptr);
  // Two operations ran but one notice came: adding a document to the list is not announced.
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0], std::make_pair(doc, kOk));

  // Removal and close wait the same way, and run in the order asked for.
  SetCurrentRequest(queue, RunningWithoutNode());
  // The order matters: a close that ran before the removal would leave the list with a pointer to
  // a document that no longer exists.
  EXPECT_EQ(RemoveDocumentFromList(list_, doc), kOk);
  EXPECT_EQ(CloseDocument(doc), kOk);
  EXPECT_EQ(list_->count, 1);
  EXPECT_EQ(GetFilterCalls().readerCloses, 0);
  SetCurrentRequest(queue, nullptr);
  EXPECT_EQ(TakeNextRequest(queue, kRequestDrain), nullptr);
  EXPECT_EQ(list_->count, 0);
  EXPECT_EQ(GetFilterCalls().readerCloses, 1);
}

TEST_F(DocumentTest, OpensQueuedBehindARunningOpenAllRun) {
  RequestQueue* queue = UseQueue();
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string path = WriteFile("many.tif", testkit::MakeTestRasterFile(2, 2, 1));
  // The running request is itself an open; a second open must not cancel it.
  ViewRequest open{};
  open.tag = kViewRequestTag;
  open.kind = kRequestOpen;
  RequestNode* running = CreateRequestNode(nullptr, &open, nullptr);
  ASSERT_NE(running, nullptr);
  ++queue->pendingOpens;  // as OpenDocument counts its own node
  SetCurrentRequest(queue, running);
  std::vector<Document*> docs(11, nullptr);
  for (Document*& doc : docs) ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "TIF", nullptr), kOk);
  // The hand-made node and the eleven queued opens.
  EXPECT_EQ(queue->pendingOpens, 12);
  EXPECT_EQ(queue->cancelledNode, nullptr);
  SetCurrentRequest(queue, nullptr);
  // The node is freed after the queue has stopped naming it as the running request, and before the
  // drain looks for work.
  FreeRequestNode(running);
  EXPECT_EQ(TakeNextRequest(queue, kRequestDrain), nullptr);
  EXPECT_EQ(GetFilterCalls().readerOpens, 11);
  EXPECT_EQ(queue->pendingOpens, 0);
  for (Document* doc : docs) {
    EXPECT_NE(doc->srcHeader, nullptr);
    EXPECT_EQ(CloseDocument(doc), kOk);
  }
}

// The document is closed while its open still waits but nothing runs. The close must take the
// waiting node out, or the later drain would open a document that is gone.
TEST_F(DocumentTest, ClosingADocumentDropsItsQueuedOpen) {
  RequestQueue* queue = UseQueue();
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string path = WriteFile("dropped.tif", testkit::MakeTestRasterFile(3, 3, 4));
  SetCurrentRequest(queue, RunningWithoutNode());
  Document* doc = nullptr;
  ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "TIF", nullptr), kOk);
  SetCurrentRequest(queue, nullptr);
  EXPECT_EQ(CloseDocument(doc), kOk);
  EXPECT_EQ(queue->pendingOpens, 0);
  EXPECT_EQ(TakeNextRequest(queue, kRequestDrain), nullptr);
  EXPECT_EQ(GetFilterCalls().readerOpens, 0);
}

TEST_F(DocumentTest, CallersStreamStaysOpenAfterClose) {
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string path = WriteFile("stream.tif", testkit::MakeTestRasterFile(5, 5, 24));
  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, path.c_str(), 0), kOk);
  // Pairs an open stream with a name. The bytes come from the stream, and the name is merely what
  // the document reports as its path, so it need not be a file.
  NameWithStream source{stream, "picture on a stream"};
  Document* doc = nullptr;
  ASSERT_EQ(OpenDocument(&doc, &source, "TIF", nullptr), kOk);
  EXPECT_TRUE(TestDocumentFlags(doc, kDocumentCallerStream));
  EXPECT_EQ(doc->srcHeader->stream, stream);
  EXPECT_STREQ(GetDocumentPath(doc), "picture on a stream");
  EXPECT_EQ(CloseDocument(doc), kOk);
  // Still the caller's: it can be read and closed.
  ASSERT_EQ(stream->seek(stream, 0, core::kSeekStart), kOk);
  // The seek went to position 0, so this is the first byte of the test picture.
  EXPECT_EQ(stream->getByte(stream), 'K');
  EXPECT_EQ(stream->close(stream), kOk);
}

// An internal source: no file, no stream.
Result InternalOpen(ImageHeader* src, ImageHeader*, FilterDriver*) {
  // Refusing a stream turns a wrong call into a failed open, so a successful open already proves
  // that none was passed.
  if (src->stream) return kErrSourceCorrupt;
  src->flags = kHeaderRaster | kHeaderPackedBands;
  src->width = 8;
  src->height = 8;
  src->bitsPerPixel = 24;
  return kOk;
}

TEST_F(DocumentTest, InternalSourceHasPlaceholderPathAndNoStream) {
  const FilterDriver internal{InternalOpen, nullptr, CloseNothing, {}};
  ScopedFilterBinding bind(FilterTable::kReader, "TWN", internal);
  Document* doc = nullptr;
  ASSERT_EQ(OpenDocumentFile(&doc, nullptr, "TWN", nullptr), kOk);
  EXPECT_STREQ(GetDocumentPath(doc), kInternalSourcePath);
  // Source 0 is present for the TIF file above and missing here, where no stream exists whose
  // position could be followed. The palette copy is null as well, as the picture has 24 bits per
  // pixel.
  EXPECT_EQ(FindProgressSource(doc->srcHeader->status, 0), nullptr);
  EXPECT_EQ(doc->paletteCopy, nullptr);
  EXPECT_EQ(CloseDocument(doc), kOk);
}

// While the list holds the document, a close answers kOk and withdraws it as the active document
// but leaves it open. It can be closed for real once the hold is lifted.
TEST_F(DocumentTest, HeldDocumentIsNotClosed) {
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  std::string path = WriteFile("held.tif", testkit::MakeTestRasterFile(2, 2, 8));
  Document* doc = nullptr;
  ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "TIF", nullptr), kOk);
  SetActiveDocument(doc);
  list_->heldDocument = doc;
  EXPECT_EQ(CloseDocument(doc), kOk);
  EXPECT_EQ(GetFilterCalls().readerCloses, 0);
  EXPECT_EQ(GetActiveDocument(), nullptr);
  EXPECT_NE(doc->srcHeader, nullptr);
  list_->heldDocument = nullptr;
  EXPECT_EQ(CloseDocument(doc), kOk);
  EXPECT_EQ(GetFilterCalls().readerCloses, 1);
}

TEST_F(DocumentTest, DebugKeepsOperatorFilesOnDisk) {
  ScopedFilterBinding bind(FilterTable::kReader, "TIF", testkit::TestRasterReader());
  const fs::path temp = dir_ / "temp";
  fs::create_directories(temp);
  const char* previous = core::GetTempPath();
  // Copied into a string before the path is changed, so putting it back does not depend on the
  // returned pointer staying valid. An empty string here stands for no earlier path.
  const std::string savedTemp = previous ? previous : "";
  ASSERT_EQ(core::SetTempPath(temp.c_str()), kOk);
  std::string path = WriteFile("debug.tif", testkit::MakeTestRasterFile(2, 2, 8));

  // The off case must run first. The on case leaves two files in the directory, which would spoil
  // the count of zero expected from the other.
  for (bool debug : {false, true}) {
    ASSERT_EQ(core::SetTag(settings_, kOptionDebug, debug ? "ON" : nullptr), kOk);
    Document* doc = nullptr;
    ASSERT_EQ(OpenDocumentFile(&doc, path.c_str(), "TIF", nullptr), kOk);
    // Without DEBUG the operator file lives in memory, so nothing reaches the temp directory. With
    // it, the flag is clear and the files outlast the close.
    EXPECT_EQ(doc->srcHeader->opFile->flags & core::kOpFileMemory, debug ? 0 : core::kOpFileMemory);
    EXPECT_EQ(CloseDocument(doc), kOk);
    EXPECT_EQ(CountFiles(temp), debug ? 2u : 0u) << "DEBUG " << debug;
  }
  ASSERT_EQ(core::SetTempPath(savedTemp.empty() ? nullptr : savedTemp.c_str()), kOk);
}

TEST_F(DocumentTest, ListKeepsOccupiedSlotsWithoutGaps) {
  // Zeroed objects are enough because these calls need the addresses alone. The list was made with
  // four slots, so the fifth document finds it full.
  Document docs[5]{};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(AddDocumentToList(list_, &docs[i]), kOk);
  EXPECT_EQ(AddDocumentToList(list_, &docs[4]), 1) << "full";
  EXPECT_EQ(AddDocumentToList(list_, &docs[2]), kOk) << "already listed";
  EXPECT_EQ(list_->count, 4);

  // Removal moves the later entries down: slots 0, 1, 2, 3 become 0, 2, 3 and keep their order.
  EXPECT_EQ(RemoveDocumentFromList(list_, &docs[1]), kOk);
  ASSERT_EQ(list_->count, 3);
  EXPECT_EQ(list_->slots[0], &docs[0]);
  EXPECT_EQ(list_->slots[1], &docs[2]);
  EXPECT_EQ(list_->slots[2], &docs[3]);
  // The second removal finds nothing and returns 1, as the full list did. The loop below then
  // empties the list, because these documents are local objects and must not remain in it when
  // TearDown frees it.
  EXPECT_EQ(RemoveDocumentFromList(list_, &docs[1]), 1) << "absent";
  while (list_->count) ASSERT_EQ(RemoveDocumentFromList(list_, list_->slots[0]), kOk);
}

}  // namespace
}  // namespace krpls::engine

namespace krpls::engine {
namespace {

// A scan or a capture names no file: a copy of it would open a file of its title or scan
// again, so none is made.
TEST(DuplicateDocumentTest, SourcesWithoutAFileAreNotCopied) {
  // Arrays and not literals, since the path member points to writable characters.
  char title[] = "Twain";
  char internal[] = "KR!";
  struct Case {
    char* path;
    const char* code;
  } const cases[] = {{title, "TWN"}, {title, kCaptureCode}, {internal, "BMP"}};
  // The first two rows are recognised by their code. The last has an ordinary file code, so there
  // the path itself has to give the internal source away.
  for (const Case& c : cases) {
    Document document{};
    document.path = c.path;
    // The document starts zeroed and one byte is held back, so the code stays terminated.
    std::strncpy(document.code, c.code, sizeof document.code - 1);
    // Starts as a pointer that is not null, so the null found afterwards must have been written by
    // the call.
    Document* copy = reinterpret_cast<Document*>(1);
    EXPECT_EQ(DuplicateDocument(&copy, &document), kErrBadParameter) << c.code;
    EXPECT_EQ(copy, nullptr);
  }
}

}  // namespace
}  // namespace krpls::engine
