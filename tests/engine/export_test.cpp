/*
 * Exports documents through the real planning code and compares the resulting files byte for byte.
 * A test reader supplies bands, the plan services pass them on unchanged, and ByteWriter writes
 * them between two marks, so ExpectedOutput can compute the whole file. Tests steer the writer
 * through gConfig and the progress callback through gStop, then read what happened from gLog and
 * gNotices; SetUp resets all four. An ordinary export opens the writer three times: a probe, the
 * real open, and a re-open before the run, and the tests count on that order. A file destination
 * must be replaced in one step, or keep its old content when the export fails.
 */
#include "engine/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/plan_steps.h"
#include "engine/reopen.h"
#include "engine/stage_list.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"

namespace krpls::engine {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::FilterTable;
using testkit::ScopedFilterBinding;

// The fixture binds the test reader and ByteWriter to these codes. They are just keys for the
// tables here; the files hold the test kit's format and the marked bands, not PCX or BMP data.
constexpr char kReaderCode[] = "PCX";
constexpr char kWriterCode[] = "BMP";
// The probe writes more than the real open, so stale probe bytes would show.
constexpr char kProbeMarker[] = "PROBE-OPEN-WRITES-A-LONG-HEADER-THAT-MUST-GO";
// Both short marks have three bytes, a length the size checks and ExpectedOutput count on.
constexpr char kOpenMarker[] = "HDR";
constexpr char kCloseMarker[] = "END";

// --- A writer that writes every band it is handed, between an open and a close mark ---

struct WriterConfig {
  int failOpen = 0;   // the n-th open fails
  int failClose = 0;  // the n-th close fails
  bool failProcess = false;
  // The default accepts raster bands with rows going down. The vector tests replace it to choose
  // the direction of the y axis.
  uint16_t flags = kHeaderRaster | kHeaderPackedBands | kHeaderYDown;
};

struct WriterLog {
  int opens = 0;
  int closes = 0;
  // Back at zero after a test when each successful open was matched by a close; TearDown checks
  // this.
  int live = 0;  // states opened and not yet closed
  // The stream position at each open, or -1 when the writer was given no stream.
  std::vector<int64_t> openPositions;
  std::vector<const core::TagList*> openTags;
  std::vector<ImageHeader> openSources;  // the source header as each open saw it
};

// Driver functions receive nothing but headers and the driver, so settings and log have to be
// global.
WriterConfig gConfig;
WriterLog gLog;

// The list of declared operators lives inside the state block, so declaredOps must not be used
// once the state is freed.
struct WriterState {
  DeclaredOp ops[4];
};

// Gives false for a missing stream or a short write. The writer functions below ignore that answer
// on purpose, so the full-disk tests show that the export itself notices lost bytes.
bool Put(core::Stream* stream, const void* bytes, size_t n) {
  return stream && stream->write(stream, bytes, n) == n;
}

Result ByteOpen(ImageHeader* src, ImageHeader* dst, FilterDriver*) {
  ++gLog.opens;
  gLog.openPositions.push_back(dst->stream ? dst->stream->position : -1);
  gLog.openTags.push_back(dst->tags);
  gLog.openSources.push_back(*src);
  // The call is logged before this check, so failOpen counts from 1 and a failed open still shows
  // up in the log. Nothing has been allocated yet, so the close that follows has nothing to free.
  if (gConfig.failOpen == gLog.opens) return kErrOpenDestination;
  auto* state = static_cast<WriterState*>(core::MemAlloc(sizeof(WriterState)));
  if (!state) return kErrOutOfMemory;
  ++gLog.live;
  state->ops[0] = {MakeOpWord(GraphicalOp::PackedBand), 0};
  state->ops[1] = {MakeOpWord(GraphicalOp::MoveTo), 0};
  state->ops[2] = {MakeOpWord(GraphicalOp::LineTo), 0};
  dst->filterState = state;
  dst->declaredOps = state->ops;
  dst->flags = gConfig.flags;
  // The long mark goes out on the first open since gLog was last cleared, which is the probe. If
  // the export failed to cut the stream back afterwards, the tail of this mark would remain in a
  // small file.
  const char* marker = gLog.opens == 1 ? kProbeMarker : kOpenMarker;
  (void)Put(dst->stream, marker, std::strlen(marker));
  return kOk;
}

// Writes whole items, band header included, which is why ExpectedOutput contains the headers too.
// Each item is freed before the next is read.
Result ByteProcess(ImageHeader* dst) {
  if (gConfig.failProcess) return kErrWrite;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    (void)Put(dst->stream, item, core::OpFileItemLength(item));
    if (Result r = core::OpFileFreeItem(item)) return r;
  }
  // The loop ends on null, which can mean either the end of the items or a read error; the
  // operator file's error code tells the two apart.
  return core::OpFileGetError(dst->opFile);
}

Result ByteClose(ImageHeader* dst) {
  ++gLog.closes;
  auto* state = static_cast<WriterState*>(dst->filterState);
  // A header whose open failed has no state. The close is counted all the same but writes no end
  // mark.
  if (!state) return kOk;
  (void)Put(dst->stream, kCloseMarker, std::strlen(kCloseMarker));
  // Cleared just when it still points into this state, so a list that someone else put in its
  // place is left alone.
  if (dst->declaredOps == state->ops) dst->declaredOps = nullptr;
  dst->filterState = nullptr;
  --gLog.live;
  if (Result r = core::MemFree(state)) return r;
  // The planned failure is reported after the state was freed, so live stays correct even in the
  // case where the close fails.
  return gConfig.failClose == gLog.closes ? kErrClose : kOk;
}

FilterDriver ByteWriter() {
  return FilterDriver{ByteOpen, ByteProcess, ByteClose, {}};
}

// --- A two-page raster reader: a band, a page end with the next page's size, a band ---

struct PagesState {
  // Tells the first process call, which delivers page one, from the second.
  int calls;
};

constexpr uint16_t kFirstPageWidth = 256;
constexpr uint16_t kFirstPageRows = 8;

Result WriteBand(ImageHeader* src, uint16_t width, uint16_t rows) {
  raster::PackedBandHeader band;
  band.width = width;
  band.rows = rows;
  band.bitsPerPixel = 8;
  std::vector<uint8_t> payload;
  if (Result r = raster::BuildPackedBand(band, &payload)) return r;
  // A negative result marks a failed write, and the reason has to be fetched from the operator
  // file.
  if (core::OpFileWriteItem(src->opFile, core::kOpPackedBand, payload.data(), payload.size()) < 0) {
    return core::OpFileGetError(src->opFile);
  }
  return kOk;
}

// The file content is ignored, so any text that is not empty will do. Just the first page's size
// is given here; the second page's size travels in the page-end item.
Result PagesOpen(ImageHeader* src, ImageHeader*, FilterDriver*) {
  auto* state = static_cast<PagesState*>(core::MemAlloc(sizeof(PagesState)));
  if (!state) return kErrOutOfMemory;
  src->filterState = state;
  src->flags = kHeaderRaster | kHeaderPackedBands | kHeaderYDown;
  src->width = kFirstPageWidth;
  src->height = kFirstPageRows;
  src->bitsPerPixel = 8;
  return kOk;
}

// The first call writes a band of 256 by 8 pixels and a page end, and leaves done clear so that it
// is called again. The second call sets done and writes a band of one pixel.
Result PagesProcess(ImageHeader* src) {
  auto* state = static_cast<PagesState*>(src->filterState);
  if (!state) return kErrSourceCorrupt;
  if (state->calls++ == 0) {
    if (Result r = WriteBand(src, kFirstPageWidth, kFirstPageRows)) return r;
    // The size of the page that follows the page end: one pixel wide and one high.
    const PageGeometry next{1, 1, 0, 0};
    Payload end;
    if (Result r = BuildEndPage(&next, &end)) return r;
    if (core::OpFileWriteItem(src->opFile, MakeOpWord(GraphicalOp::EndPage), end.data(),
                              end.size()) < 0) {
      return core::OpFileGetError(src->opFile);
    }
    return kOk;
  }
  src->done = 1;
  return WriteBand(src, 1, 1);
}

Result PagesClose(ImageHeader* src) {
  // Copes with a header that has no state, as after an open that ran out of memory.
  Result r = src->filterState ? core::MemFree(src->filterState) : kOk;
  src->filterState = nullptr;
  return r;
}

FilterDriver TwoPageReader() {
  return FilterDriver{PagesOpen, PagesProcess, PagesClose, {}};
}

// --- Plan services: the raster stages hand bands on unchanged ---

Result PassBandsOn(ProcessingPlan* plan, void*, ImageHeader*, ImageHeader*,
                   raster::ColorProcessor*) {
  // The step has to start the next one itself, since that is how the bands get on to the writer.
  return RunNextStep(plan);
}
// Its address serves as a processor that is not null. Nothing here looks behind the pointer, and
// NoFree must leave it alone because it was never allocated.
int gProcessorToken = 0;
raster::ColorProcessor* TokenProcessor(ImageHeader*, ImageHeader*) {
  return reinterpret_cast<raster::ColorProcessor*>(&gProcessorToken);
}
void NoFree(raster::ColorProcessor*) {}
// Saves the palette pointer, not the colours, along with depth and flags, and leaves the header as
// it is. PutPaletteBack writes the same three fields back.
Result KeepPalette(ImageHeader* header, const ImageHeader*, SourcePaletteSave* saved) {
  *saved = {header->palette, header->bitsPerPixel, header->paletteFlags};
  return kOk;
}
void PutPaletteBack(ImageHeader* header, const SourcePaletteSave* saved) {
  header->palette = saved->palette;
  header->bitsPerPixel = saved->bitsPerPixel;
  header->paletteFlags = saved->paletteFlags;
}

// --- Completion notices and the progress callback ---

std::vector<std::pair<Document*, Result>> gNotices;
void RecordNotice(Document* document, Result code) {
  gNotices.emplace_back(document, code);
}

// A nonzero return from the callback asks for a stop, which the export reports as kErrUserAbort.
bool gStop = false;
int StopWhenAsked(ConversionStatus*) {
  return gStop ? 1 : 0;
}

// The bytes an export of a test raster picture of depth 8 writes through ByteWriter.
Bytes ExpectedOutput(uint16_t width, uint16_t height) {
  Bytes out(kOpenMarker, kOpenMarker + 3);
  // Rows are padded, so this can exceed the width: a row of one 8-bit pixel takes two bytes.
  const uint32_t rowBytes = raster::PackedRowBytes(width, 8);
  // Splits the picture as the test reader does. With bands of 8 rows, 20 rows give bands that
  // start at 0, 8 and 16 and hold 8, 8 and 4 rows.
  for (uint16_t first = 0; first < height; first += testkit::kTestBandRows) {
    raster::PackedBandHeader band;
    band.firstRow = static_cast<int16_t>(first);
    band.width = width;
    band.rows = std::min<uint16_t>(testkit::kTestBandRows, height - first);
    band.bitsPerPixel = 8;
    std::vector<uint8_t> payload;
    EXPECT_EQ(raster::BuildPackedBand(band, &payload), kOk);
    for (uint16_t r = 0; r < band.rows; ++r) {
      for (uint16_t x = 0; x < width; ++x) {
        // The offset counts rows within the band, but the pixel is computed from the row in the
        // whole picture, hence first + r. Padding bytes stay as BuildPackedBand made them.
        payload[raster::kBandHeaderBytes + size_t{r} * rowBytes + x] =
            static_cast<uint8_t>(testkit::TestRasterPixel(x, first + r, 8));
      }
    }
    out.insert(out.end(), payload.begin(), payload.end());
  }
  out.insert(out.end(), kCloseMarker, kCloseMarker + 3);
  return out;
}

// Leaves out the terminating zero, so the result equals what a text file of these characters
// holds.
Bytes Text(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

// Runs fn in a child process whose files may not grow beyond limit bytes; fn's result.
Result RunWithFileSizeLimit(rlim_t limit, const std::function<Result()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return kErrInternal;
  // A child process is used because the limit applies to a whole process and its hard part cannot
  // normally be raised again. Just the result code comes back: log entries, notices and failed
  // checks inside fn stay in the child, while changes to files are visible to the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // The signal for an oversized file was ignored just above, so a write past the limit fails
    // with an error instead of ending the child.
    const rlimit rl{limit, limit};
    // The child sends its result through the pipe and leaves with _exit, which skips destructors
    // and exit handlers that belong to the parent's copy of the test program.
    Result r = ::setrlimit(RLIMIT_FSIZE, &rl) == 0 ? fn() : kErrInternal;
    (void)!::write(fds[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end. If the child dies without an answer, the read
  // therefore returns 0 bytes instead of waiting, and the result becomes kErrInternal.
  Result r = kErrInternal;
  if (pid < 0 || ::read(fds[0], &r, sizeof r) != sizeof r) r = kErrInternal;
  ::close(fds[0]);
  int status = 0;
  // Collects the finished child so that it does not remain as a zombie.
  if (pid > 0) (void)::waitpid(pid, &status, 0);
  return r;
}

// The bindings and the directory are members, so they exist before SetUp and last until after
// TearDown, where the documents are closed through the bound reader.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::VmInit(), kOk);
    testkit::UseProgramSearchPath();
    testkit::ResetFilterCalls();
    gConfig = {};
    gLog = {};
    gNotices.clear();
    gStop = false;
    settings_ = core::CreateTagList();
    ASSERT_NE(settings_, nullptr);
    host_ = HeadlessHostServices();
    host_.settings = settings_;
    host_.documentOperationFinished = RecordNotice;
    SetHostServices(host_);
    ASSERT_EQ(CreateDocumentList(&list_, 4), kOk);
    SetDocumentList(list_);
    // Fills in what an unscaled raster export calls and leaves the rest null. A test whose plan
    // needs another step, such as a change of size, has to add it.
    PlanServices services{};
    services.convertBlocksStep = PassBandsOn;
    services.buildColorProcessor = TokenProcessor;
    services.freeColorProcessor = NoFree;
    services.runPreviewForDestination = RunPreviewForDestination;
    services.prepareSourcePalette = KeepPalette;
    services.restoreSourcePalette = PutPaletteBack;
    SetPlanServices(services);
  }

  void TearDown() override {
    // Documents are closed while the list, settings and host table they use are still in place. A
    // test that closes its documents itself must clear docs_ first.
    for (Document* doc : docs_) EXPECT_EQ(CloseDocument(doc), kOk);
    FreeDocumentList(list_);
    SetDocumentList(nullptr);
    SetPlanServices(savedPlan_);
    SetHostServices(savedHost_);
    FreeRequestQueue(queue_);
    core::DestroyTagList(settings_);
    (void)core::VmShutdown();
    // Checked after everything was closed, so it catches a writer that any path of the test,
    // failed exports included, left open.
    EXPECT_EQ(gLog.live, 0) << "a writer state was left open";
  }

  // Gives the document the stoppable progress callback, so a test can cancel a later export
  // through gStop, and registers the document for closing in TearDown.
  Document* Open(const std::string& path, const char* code = kReaderCode) {
    Document* doc = nullptr;
    EXPECT_EQ(OpenDocumentFile(&doc, path.c_str(), code, StopWhenAsked), kOk);
    docs_.push_back(doc);
    return doc;
  }

  // Writes an 8-bit picture. Using the same name twice in one test overwrites the file, which
  // matters once an export has to read its source again.
  Document* OpenRaster(uint16_t width, uint16_t height, const char* name = "source.krt") {
    return Open(dir_.WriteFile(name, testkit::MakeTestRasterFile(width, height, 8)));
  }

  // The temp files of the export left in the directory.
  size_t TempFiles() const {
    // The temp files are looked for beside the destination. Staying in that directory keeps them
    // on the same file system, which rename needs to replace a file in one step.
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      // rfind with start 0 matches at the beginning alone, so this counts names that start with
      // vsk and end in .tmp.
      count += name.rfind("vsk", 0) == 0 && name.ends_with(".tmp");
    }
    return count;
  }

  // Called after SetUp and before the requests to be queued. TearDown frees the queue once the
  // saved host table is back.
  RequestQueue* UseQueue() {
    queue_ = CreateRequestQueue();
    host_.requestQueue = queue_;
    SetHostServices(host_);
    return queue_;
  }

  HostServices savedHost_ = GetHostServices();
  PlanServices savedPlan_ = GetPlanServices();
  HostServices host_{};
  core::TagList* settings_ = nullptr;
  DocumentList* list_ = nullptr;
  RequestQueue* queue_ = nullptr;
  std::vector<Document*> docs_;
  testkit::TempDir dir_{"krpls_export_"};
  ScopedFilterBinding reader_{FilterTable::kReader, kReaderCode, testkit::TestRasterReader()};
  ScopedFilterBinding writer_{FilterTable::kWriter, kWriterCode, ByteWriter()};
};

TEST_F(ExportTest, ReplacesAnExistingDestinationWithOneRename) {
  Document* doc = OpenRaster(12, 20);
  const std::string destination = dir_.WriteFile("out.bmp", Text("OLD"));
  const std::string link = dir_.Path("old.bmp");
  // A second name for the old file. It keeps that file alive, so its inode number cannot be given
  // to the new one, and it shows the old content even after the destination's name has moved on.
  ASSERT_EQ(::link(destination.c_str(), link.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(destination.c_str(), &before), 0);

  ASSERT_EQ(ExportDocumentFile(doc, nullptr, destination.c_str(), kWriterCode), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(destination), ExpectedOutput(12, 20));
  // A new file took the name; the old one was neither written into nor truncated.
  struct stat after {};
  ASSERT_EQ(::stat(destination.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(testkit::ReadFileBytes(link), Text("OLD"));
  EXPECT_EQ(TempFiles(), 0u);
  ASSERT_EQ(gNotices.size(), 2u);  // the open, then the export
  EXPECT_EQ(gNotices[1], std::make_pair(doc, kOk));
}

TEST_F(ExportTest, WriterIsProbedThenOpenedForRealOnARewoundStream) {
  // PCX is already bound as a reader, but readers and writers have separate tables, so the same
  // code can be used for both.
  ScopedFilterBinding recording(FilterTable::kWriter, "PCX", testkit::RecordingWriter());
  Document* doc = OpenRaster(8, 8);
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("a.pcx").c_str(), "PCX"), kOk);
  const testkit::FilterCalls& calls = testkit::GetFilterCalls();
  // The probe, the real open, and the re-open with the run's colours before the run.
  EXPECT_EQ(calls.writerOpens, 3);
  EXPECT_EQ(calls.writerCloses, 3);
  EXPECT_EQ(calls.writerProcesses, 1);

  // The probe writes more than this whole picture takes: none of it may remain.
  Document* tiny = OpenRaster(2, 2, "tiny.krt");
  ASSERT_EQ(ExportDocumentFile(tiny, nullptr, dir_.Path("b.bmp").c_str(), kWriterCode), kOk);
  // All three opens found the stream at its start, so the bytes of the open before were discarded
  // each time.
  EXPECT_EQ(gLog.openPositions, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(gLog.opens, gLog.closes);
  // An equal file, not just an equal beginning, shows that the end of the long probe mark was cut
  // off.
  EXPECT_EQ(testkit::ReadFileBytes(dir_.Path("b.bmp")), ExpectedOutput(2, 2));
}

// Stops the export at one point after another, from the probe to the writer's final close. The
// last close comes after all bands are written, so it shows that the new file is not put in place
// until that close has succeeded.
TEST_F(ExportTest, FailuresKeepTheOldDestinationAndLeaveNoTempFile) {
  struct Case {
    const char* label;
    WriterConfig config;
    bool cancel;
    Result expected;
  };
  const Case cases[] = {
      {"the probe open fails", {.failOpen = 1}, false, kErrOpenDestination},
      {"the real open fails", {.failOpen = 2}, false, kErrOpenDestination},
      {"the re-open before the run fails", {.failOpen = 3}, false, kErrOpenDestination},
      {"the writer fails to write", {.failProcess = true}, false, kErrWrite},
      {"the writer's last close fails", {.failClose = 3}, false, kErrClose},
      {"the progress callback cancels", {}, true, kErrUserAbort},
  };
  const std::string destination = dir_.WriteFile("out.bmp", Text("OLD"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new document for each row, because a failed export can leave the source partly read.
    Document* doc = OpenRaster(16, 40);
    gConfig = c.config;
    // Clearing the log restarts the count of opens and closes, which failOpen and failClose refer
    // to.
    gLog = {};
    // Set after the document was opened, as the open receives the same callback, and lowered again
    // before anything else runs.
    gStop = c.cancel;
    EXPECT_EQ(ExportDocumentFile(doc, nullptr, destination.c_str(), kWriterCode), c.expected);
    gStop = false;
    EXPECT_EQ(testkit::ReadFileBytes(destination), Text("OLD"));
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_EQ(gLog.live, 0);
    // The notice has to carry the same code the caller got.
    EXPECT_EQ(gNotices.back(), std::make_pair(doc, c.expected));
  }
}

// A missing directory and a plain file used as a directory give different errors, and both must be
// reported before anything is created.
TEST_F(ExportTest, UnwritableDestinationGivesTheOpenErrorAndNoFile) {
  Document* doc = OpenRaster(8, 8);
  const std::string plainFile = dir_.WriteFile("plain.txt", Text("x"));
  struct Case {
    const char* label;
    std::string destination;
    Result expected;
  };
  const Case cases[] = {
      {"a missing directory", dir_.Path("missing/out.bmp"), kErrFileNotFound},
      {"a file where a directory should be", plainFile + "/out.bmp", kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t files = dir_.FileCount();
    EXPECT_EQ(ExportDocumentFile(doc, nullptr, c.destination.c_str(), kWriterCode), c.expected);
    EXPECT_EQ(dir_.FileCount(), files);
    EXPECT_FALSE(fs::exists(c.destination));
    // The destination is tried before the writer, so not even the probe has run.
    EXPECT_EQ(gLog.opens, 0);
  }
}

TEST_F(ExportTest, FullDiskIsAnErrorAndTheOldDestinationStays) {
  Document* doc = OpenRaster(256, 64);
  const std::string destination = dir_.WriteFile("out.bmp", Text("OLD"));
  // The pixels alone take 256 * 64 = 16384 bytes, four times the limit, so writing fails long
  // before the last band.
  const Result result = RunWithFileSizeLimit(
      4096, [&] { return ExportDocumentFile(doc, nullptr, destination.c_str(), kWriterCode); });
  EXPECT_EQ(result, kErrDiskFull);
  EXPECT_EQ(testkit::ReadFileBytes(destination), Text("OLD"));
  EXPECT_EQ(TempFiles(), 0u);
}

// For a caller's stream there is no temp file: the bytes go straight into it, and the name given
// with it must not turn into a file.
TEST_F(ExportTest, CallersStreamIsWrittenDirectlyAndStaysOpen) {
  Document* doc = OpenRaster(8, 12);
  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, nullptr, core::kStreamMemory), kOk);
  const std::string name = dir_.Path("named.bmp");
  const NameWithStream destination{stream, name.c_str()};
  const size_t files = dir_.FileCount();
  ASSERT_EQ(ExportDocument(doc, nullptr, &destination, kWriterCode), kOk);
  EXPECT_EQ(dir_.FileCount(), files);
  const Bytes expected = ExpectedOutput(8, 12);
  // The position equals the size of the finished output, so the probe's longer mark is gone from
  // the stream and nothing is missing at the end.
  ASSERT_EQ(stream->osPosition, static_cast<core::StreamOffset>(expected.size()));
  EXPECT_EQ(Bytes(stream->block, stream->block + expected.size()), expected);
  // Still the caller's: it takes more bytes.
  EXPECT_EQ(core::StreamWriteString(stream, "more"), kOk);
  EXPECT_EQ(stream->close(stream), kOk);
}

TEST_F(ExportTest, CallersStreamOnAFullDeviceGivesDiskFull) {
  Document* doc = OpenRaster(8, 12);
  core::Stream* stream = nullptr;
  // This device can be opened, but writing to it fails as on a full disk. The stream buffers, so
  // the export has to look for the error beyond the single write calls.
  ASSERT_EQ(core::OpenStream(&stream, "/dev/full", core::kStreamWrite), kOk);
  const std::string name = dir_.Path("full.bmp");
  const NameWithStream destination{stream, name.c_str()};
  EXPECT_EQ(ExportDocument(doc, nullptr, &destination, kWriterCode), kErrDiskFull);
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_FALSE(fs::exists(name));
  EXPECT_NE(stream->close(stream), kOk);  // open until the caller closes it
}

// The null format runs an export without output, so a file that already has the name keeps its
// content and a new name is not created.
TEST_F(ExportTest, NullWriterTouchesNoFile) {
  Document* doc = OpenRaster(8, 8);
  const std::string existing = dir_.WriteFile("keep.nul", Text("KEEP"));
  const size_t files = dir_.FileCount();
  EXPECT_EQ(ExportDocumentFile(doc, nullptr, existing.c_str(), kNullFormatTag), kOk);
  EXPECT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("new.nul").c_str(), kNullFormatTag), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(existing), Text("KEEP"));
  EXPECT_EQ(dir_.FileCount(), files);
}

TEST_F(ExportTest, SecondExportOfAStreamedSourceReadsItAgain) {
  Document* doc = OpenRaster(10, 30);
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("first.bmp").c_str(), kWriterCode), kOk);
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("second.bmp").c_str(), kWriterCode), kOk);
  const Bytes expected = ExpectedOutput(10, 30);
  EXPECT_EQ(testkit::ReadFileBytes(dir_.Path("first.bmp")), expected);
  EXPECT_EQ(testkit::ReadFileBytes(dir_.Path("second.bmp")), expected);
  // One open came with the document and one with the second export. The first export used up the
  // source that was already open.
  EXPECT_EQ(testkit::GetFilterCalls().readerOpens, 2);

  // A cancelled export leaves the source half read; the next one starts again.
  gStop = true;
  EXPECT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("third.bmp").c_str(), kWriterCode),
            kErrUserAbort);
  gStop = false;
  // The result must match a full export. Going on from where the cancelled run stopped would lose
  // the first bands.
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("fourth.bmp").c_str(), kWriterCode), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(dir_.Path("fourth.bmp")), expected);
}

// A second export needs the source from its start. The first export of each document works because
// the source has just been opened; the refused one must leave no destination behind.
TEST_F(ExportTest, SourceThatCannotBeReadAgainIsRefused) {
  // A caller's stream cannot be read from its start again.
  const std::string path = dir_.WriteFile("stream.krt", testkit::MakeTestRasterFile(8, 16, 8));
  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, path.c_str(), 0), kOk);
  const NameWithStream source{stream, path.c_str()};
  Document* fromStream = nullptr;
  ASSERT_EQ(OpenDocument(&fromStream, &source, kReaderCode, StopWhenAsked), kOk);
  docs_.push_back(fromStream);
  EXPECT_EQ(ExportDocumentFile(fromStream, nullptr, dir_.Path("a.bmp").c_str(), kWriterCode), kOk);
  EXPECT_EQ(ExportDocumentFile(fromStream, nullptr, dir_.Path("b.bmp").c_str(), kWriterCode),
            kErrOpenSource);
  EXPECT_FALSE(fs::exists(dir_.Path("b.bmp")));

  // A file that now holds another picture is not taken for the document's.
  Document* changed = OpenRaster(8, 16, "changed.krt");
  ASSERT_EQ(ExportDocumentFile(changed, nullptr, dir_.Path("c.bmp").c_str(), kWriterCode), kOk);
  (void)dir_.WriteFile("changed.krt", testkit::MakeTestRasterFile(9, 16, 8));
  EXPECT_EQ(ExportDocumentFile(changed, nullptr, dir_.Path("d.bmp").c_str(), kWriterCode),
            kErrOpenSource);
  EXPECT_FALSE(fs::exists(dir_.Path("d.bmp")));
  EXPECT_EQ(TempFiles(), 0u);

  // These documents are closed here because the caller's stream has to outlive the document that
  // reads it. Clearing docs_ then keeps TearDown from closing them twice.
  for (Document* doc : docs_) EXPECT_EQ(CloseDocument(doc), kOk);
  docs_.clear();
  EXPECT_EQ(stream->close(stream), kOk);  // the caller's, open after the document closed
}

// ByteWriter declares bands, moves and lines but no page end, so the export ends the file at the
// page boundary and starts the next page under the next number, here PAGE.001 and then PAGE.002.
TEST_F(ExportTest, PagesOfAWriterWithoutPageEndsGoToNumberedFiles) {
  ScopedFilterBinding pages(FilterTable::kReader, "TGA", TwoPageReader());
  Document* doc = Open(dir_.WriteFile("pages.tga", Text("two pages")), "TGA");
  const std::string first = dir_.Path("PAGE.001");
  const std::string second = dir_.Path("PAGE.002");
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, first.c_str(), kWriterCode), kOk);
  const Bytes firstPage = testkit::ReadFileBytes(first);
  const Bytes secondPage = testkit::ReadFileBytes(second);
  // One row of 256 pixels needs no padding, so the band holds 2048 bytes behind its header.
  const size_t firstBand = raster::kBandHeaderBytes + size_t{kFirstPageWidth} * kFirstPageRows;
  EXPECT_EQ(firstPage.size(), 3 + firstBand + 3);
  // The single pixel of page two takes a padded row of two bytes, between a three-byte mark on
  // either side.
  EXPECT_EQ(secondPage.size(), 3 + raster::kBandHeaderBytes + 2 + 3);
  EXPECT_EQ(TempFiles(), 0u);

  // A caller's stream gets the first page and stays open.
  fs::remove(second);
  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, nullptr, core::kStreamMemory), kOk);
  // The stream takes page one, but the name still matters: the number for the second page's file
  // is derived from it.
  const NameWithStream named{stream, first.c_str()};
  ASSERT_EQ(ExportDocument(doc, nullptr, &named, kWriterCode), kOk);
  EXPECT_EQ(Bytes(stream->block, stream->block + stream->osPosition), firstPage);
  EXPECT_EQ(testkit::ReadFileBytes(second), secondPage);
  EXPECT_EQ(stream->close(stream), kOk);

  // The first page's file fails when its close flushes it: the export fails instead of
  // putting a truncated first page in place.
  fs::remove(first);
  fs::remove(second);
  // Page one takes more than 2048 bytes and breaks the limit of 1000, while page two would fit.
  // The error must therefore be kept from the earlier page and not be covered by the success of a
  // later one.
  const Result result = RunWithFileSizeLimit(
      1000, [&] { return ExportDocumentFile(doc, nullptr, first.c_str(), kWriterCode); });
  EXPECT_EQ(result, kErrShortWrite);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(TempFiles(), 0u);
}

// A page whose numbered name is the source itself stops the export, which then puts
// nothing in place.
TEST_F(ExportTest, APageNamedAsTheSourceWritesNothing) {
  ScopedFilterBinding pages(FilterTable::kReader, "TGA", TwoPageReader());
  // The destination x.tga has no number in its name, so its second page would be called x2.tga,
  // which is exactly this source.
  const std::string source = dir_.WriteFile("x2.tga", Text("two pages"));
  Document* doc = Open(source, "TGA");
  EXPECT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("x.tga").c_str(), kWriterCode),
            kErrOpenDestination);
  // Page one was complete when page two was refused, yet its name is missing: finished pages are
  // held back until the whole export has succeeded.
  EXPECT_FALSE(fs::exists(dir_.Path("x.tga")));
  EXPECT_EQ(testkit::ReadFileBytes(source), Text("two pages"));
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(ExportTest, RequestOptionsHoldForThatExportOnly) {
  Document* doc = OpenRaster(8, 8);
  core::TagList* options = core::CreateTagList();
  ASSERT_NE(options, nullptr);
  ViewRequest request{};
  request.tag = kViewRequestTag;
  // Lends the list to the request. The test remains its owner and destroys it below, when no
  // header may refer to it any more.
  SetRequestSettings(&request, options);
  ASSERT_EQ(ExportDocumentFile(doc, &request, dir_.Path("a.bmp").c_str(), kWriterCode), kOk);
  ASSERT_FALSE(gLog.openTags.empty());
  // Covers the probe, the real open and the re-open, so the options cannot be lost between them.
  for (const core::TagList* tags : gLog.openTags) EXPECT_EQ(tags, options);
  // The document keeps its own settings, not the caller's list.
  EXPECT_EQ(doc->srcHeader->tags, settings_);
  EXPECT_EQ(core::DestroyTagList(options), kOk);

  gLog = {};
  // This entry takes the page header instead of the document. Without a destination it fails with
  // the destination error; without a page header the source error comes first, although the
  // destination is missing there too.
  ASSERT_EQ(ExportDocumentByRequest(doc->pageHeader, settings_, nullptr, kWriterCode),
            kErrOpenDestination);  // no name, no stream
  EXPECT_EQ(ExportDocumentByRequest(nullptr, settings_, nullptr, kWriterCode), kErrOpenSource);
}

TEST_F(ExportTest, QueuedExportsRunWhenTheRunningRequestEnds) {
  RequestQueue* queue = UseQueue();
  // Opened before the queue is marked busy, so the open itself does not wait.
  Document* doc = OpenRaster(8, 8);
  SetCurrentRequest(queue, RunningWithoutNode());
  const std::string path = dir_.Path("queued.bmp");
  // kOk says that the export was queued. The missing file in the next line shows that it has not
  // run.
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, path.c_str(), kWriterCode), kOk);
  EXPECT_FALSE(fs::exists(path));
  // Counted before the drain, because the notice of the document's open is already in the list.
  const size_t notices = gNotices.size();
  SetCurrentRequest(queue, nullptr);
  EXPECT_EQ(TakeNextRequest(queue, kRequestDrain), nullptr);
  EXPECT_EQ(testkit::ReadFileBytes(path), ExpectedOutput(8, 8));
  ASSERT_EQ(gNotices.size(), notices + 1);
  EXPECT_EQ(gNotices.back(), std::make_pair(doc, kOk));
  EXPECT_EQ(GetRunningRequest(queue), nullptr);

  // An export asked for while nothing runs runs at once.
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("now.bmp").c_str(), kWriterCode), kOk);
  EXPECT_TRUE(fs::exists(dir_.Path("now.bmp")));

  // An export of a document whose open failed is skipped.
  RecordFailedOpen(queue, doc);
  EXPECT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("skipped.bmp").c_str(), kWriterCode), kOk);
  EXPECT_FALSE(fs::exists(dir_.Path("skipped.bmp")));
  RecordFailedOpen(queue, nullptr);
}

// The code is looked up first, so an unknown format leaves neither a temp file nor an empty
// destination.
TEST_F(ExportTest, UnknownWriterIsRefusedBeforeAnyFileIsMade) {
  Document* doc = OpenRaster(8, 8);
  const size_t files = dir_.FileCount();
  EXPECT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("x.zzz").c_str(), "ZZZ"),
            kErrDestinationTypeUnsupported);
  EXPECT_EQ(dir_.FileCount(), files);
}

// --- A view that shows the document ---

int gViewToken = 0;
// Set by the fixture and returned for any view, so a test changes the view's settings by writing
// to this list.
StageList* gViewList = nullptr;
view::View* TheView(const Document*) {
  return reinterpret_cast<view::View*>(&gViewToken);
}
StageList* ViewList(view::View*) {
  return gViewList;
}
// Describes a view that shows 4 by 5 pixels from point (2, 3) on, so the values cannot be confused
// with those of the 8 by 8 picture.
void ViewSourceGeometry(view::View*, ImageHeader* header) {
  header->originX = 2;
  header->originY = 3;
  header->width = 4;
  header->height = 5;
}
// The full extent of the shown drawing, 200 by 100, the same size as the vector test files.
void ViewExtent(view::View*, ImageHeader* header) {
  header->originX = 0;
  header->originY = 0;
  header->width = 200;
  header->height = 100;
}
int16_t gContrastSeen = 0;
Result RecordAppliedContrast(ProcessingPlan* plan, void*, ImageHeader*, ImageHeader* output,
                             raster::ColorProcessor*) {
  // Copies the contrast at the moment the raster step runs, since the settings may be gone after
  // the export. The step then passes the bands on like PassBandsOn.
  if (output->status && output->status->stageList) {
    gContrastSeen = output->status->stageList->applied.contrast;
  }
  return RunNextStep(plan);
}

class ExportViewTest : public ExportTest {
 protected:
  void SetUp() override {
    // The base fixture builds host_ from scratch, so it has to run first. The view callbacks are
    // added to that table, which is then installed again.
    ExportTest::SetUp();
    gViewList = CreateStageList(0, nullptr);
    ASSERT_NE(gViewList, nullptr);
    host_.findViewOfDocument = TheView;
    host_.viewStageList = ViewList;
    host_.viewSourceGeometry = ViewSourceGeometry;
    host_.viewDisplayedExtent = ViewExtent;
    SetHostServices(host_);
  }
  void TearDown() override {
    // The base closes the documents and removes the view callbacks while the list still exists;
    // freeing it earlier would leave those callbacks with a dead pointer.
    ExportTest::TearDown();
    FreeStageList(gViewList);
    gViewList = nullptr;
  }

  ScopedFilterBinding vectorReader_{FilterTable::kReader, "CGM", testkit::TestVectorReader()};
};

TEST_F(ExportViewTest, RasterViewGivesItsGeometryAndSettings) {
  Document* doc = OpenRaster(8, 8);
  gViewList->applied.contrast = 7;
  PlanServices services = GetPlanServices();
  services.convertBlocksStep = RecordAppliedContrast;
  // 4 by 5 pixels out of 8 by 8 call for a further stage, whose entry the fixture leaves null.
  services.copyRasterStep = PassBandsOn;  // the view shows part of the picture: a size stage
  ScopedPlanServices scoped(services);
  ASSERT_EQ(ExportDocumentFile(doc, nullptr, dir_.Path("view.bmp").c_str(), kWriterCode), kOk);
  ASSERT_FALSE(gLog.openSources.empty());
  // The first logged open is the probe, so the view's geometry must be in the source header before
  // the writer is first asked.
  const ImageHeader& probe = gLog.openSources[0];
  EXPECT_EQ(probe.originX, 2);
  EXPECT_EQ(probe.originY, 3);
  EXPECT_EQ(probe.width, 4);
  EXPECT_EQ(probe.height, 5);
  EXPECT_EQ(gContrastSeen, 7);
  // The source keeps what the view gave it.
  EXPECT_EQ(doc->srcHeader->width, 4);
}

TEST_F(ExportViewTest, VectorViewsCropIsCarriedIntoTheDestination) {
  struct Case {
    const char* label;
    uint16_t yFlag;
    StageRect stage;
    CropRect crop;
  };
  const Case cases[] = {
      {"y axis up", kHeaderYUp, {20, 60, 220, 160}, {20, 60, 220, 160}},
      {"y axis down", kHeaderYDown, {20, 40, 220, 140}, {20, 140, 220, 40}},
  };
  // The output is twice the view's 200 by 100. The crop from 10 to 110 across becomes 20 to 220,
  // and 20 to 70 down becomes 40 to 140. With the y axis up, the vertical values are taken from
  // 200: 200 - 140 = 60 and 200 - 40 = 160.
  ASSERT_EQ(core::SetTag(settings_, "BMPW", "400"), kOk);
  ASSERT_EQ(core::SetTag(settings_, "BMPH", "200"), kOk);
  ASSERT_EQ(core::SetTag(settings_, "BMPUNITS", "RIR"), kOk);
  gViewList->current.cropActive = 1;
  gViewList->current.cropRect = {10, 20, 110, 70};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Document* doc =
        Open(dir_.WriteFile("picture.cgm", testkit::MakeTestVectorFile(200, 100)), "CGM");
    // Cleared for each row, so that index 1 below means the second open of this export and not of
    // an earlier one.
    gLog = {};
    gConfig.flags = kHeaderVector | c.yFlag;
    (void)ExportDocumentFile(doc, nullptr, dir_.Path("crop.bmp").c_str(), kWriterCode);
    ASSERT_GE(gLog.openSources.size(), 2u);
    // The crop stage's open: the crop header with its crop, at the cropped extent.
    const ImageHeader& crop = gLog.openSources[1];
    EXPECT_EQ(crop.originX, c.stage.left);
    EXPECT_EQ(crop.originY, c.stage.top);
    EXPECT_EQ(crop.width, c.stage.right - c.stage.left);
    EXPECT_EQ(crop.height, c.stage.bottom - c.stage.top);
    // The flag says that cropRect is filled in; the four values mean nothing without it.
    EXPECT_TRUE(crop.stageFlags & kStageCropRect);
    EXPECT_EQ(crop.cropRect.left, c.crop.left);
    EXPECT_EQ(crop.cropRect.bottom, c.crop.bottom);
    EXPECT_EQ(crop.cropRect.right, c.crop.right);
    EXPECT_EQ(crop.cropRect.top, c.crop.top);
    EXPECT_EQ(TempFiles(), 0u);
  }
}

// In the turned view the crop has its centre at (50, 25). Measured in the unturned drawing of 200
// by 100, that is 200 - 25 = 175 across and 50 down.
TEST_F(ExportViewTest, RotatedVectorViewsCropSetsTheRotationCentre) {
  gViewList->current.rotation = 90.0;
  gViewList->current.cropActive = 1;
  gViewList->current.cropRect = {0, 0, 100, 50};
  gConfig.flags = kHeaderVector | kHeaderYDown;
  Document* doc = Open(dir_.WriteFile("turned.cgm", testkit::MakeTestVectorFile(200, 100)), "CGM");
  (void)ExportDocumentFile(doc, nullptr, dir_.Path("turned.bmp").c_str(), kWriterCode);
  ASSERT_FALSE(gLog.openSources.empty());
  EXPECT_EQ(gLog.openSources[0].width, 100);  // the probe sees the crop
  EXPECT_EQ(doc->srcHeader->rotationCentreX, 175);
  EXPECT_EQ(doc->srcHeader->rotationCentreY, 50);
}

TEST(NormalizeExtensionTest, PageNumberFromTheExtension) {
  struct Case {
    const char* name;
    uint16_t page;
  };
  const Case cases[] = {{"PAGE.001", 1},   {"PAGE.012", 12}, {"dir/PAGE", 0},   {"PAGE.BMP", 1},
                        {"PAGE.0123", 12}, {"PAGE.1A", 1},   {"dir.7/PAGE", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(none)");
    ImageHeader header{};
    // A value no row expects, so a field left untouched would fail the check.
    header.pageNumber = 99;
    std::string name = c.name ? c.name : "";
    // The header points into the local string, which is writable and outlives the call.
    header.fileName = c.name ? name.data() : nullptr;
    NormalizeExtension(&header);
    EXPECT_EQ(header.pageNumber, c.page);
  }
}

// Without rotation the result is the plain centre of the crop, (50, 25). With 90 degrees the
// picture's width enters the calculation, which gives 175 and 50, the values the export test above
// finds in the source header.
TEST(CropRotationCentreTest, CentreOfARotatedViewsCrop) {
  struct Case {
    double rotation;
    StageRect crop;
    int32_t width;
    int32_t height;
    int16_t x;
    int16_t y;
  };
  const Case cases[] = {
      {90.0, {0, 0, 100, 50}, 200, 100, 175, 50},
      {0.0, {0, 0, 100, 50}, 200, 100, 50, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    int16_t x = 0;
    int16_t y = 0;
    ComputeCropRotationCentre(c.rotation, c.crop, c.width, c.height, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

}  // namespace
}  // namespace krpls::engine
