// Drives the reader that the table finds for KRPLS_FUZZ_TAG (given at compile time) over
// arbitrary bytes, as a document open would: the input on a memory stream, open, process
// until done, close. The last input byte picks the options (it stays part of the file,
// so saved sample files replay unchanged): bits 0-1 the buffer size, bit 2 a progress
// callback that answers "stop" after the number of polls in bits 3-5.
//
// Pictures above kMaxPixels are closed right after open. Everything the reader decoded
// is checked, and every check aborts: the header it set, every item against its
// operator, every band against the header (layout, depth, position inside the picture,
// indices within the depth), every row delivered after a success, a stop obeyed, notices
// that are warnings, close harmless twice, and no memory left allocated.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/ifile.h"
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
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan.h"
#include "formats/tiff_fax/tiff_prefetch.h"
#include "fuzz/fuzz_check.h"
#include "platform/dirs.h"
#include "raster/band.h"

#ifndef KRPLS_FUZZ_TAG
#error "KRPLS_FUZZ_TAG names the reader to fuzz"
#endif

namespace {

using namespace krpls;
using engine::ImageHeader;

constexpr size_t kMaxInput = 1 << 20;
constexpr uint64_t kMaxPixels = 4u << 20;
constexpr int kMaxIdleCalls = 64;
constexpr uint16_t kBufferSizes[] = {engine::kDefaultBufferSize, 64, 1000, 65535};
// Room for the largest picture's bands in memory, so runs do not swap.
constexpr uint32_t kVmLimit = 64u << 20;

// The PCL reader writes the fonts a file downloads, and their index, beside the program
// and in the Windows directory: for it both are a directory of this process, holding
// copies of the program's files it needs, removed at exit.
void UsePrivateProgramDirectory() {
  if (std::string_view(KRPLS_FUZZ_TAG) != "PCL") return;
  char pattern[] = "/tmp/krpls_fuzz_XXXXXX";
  if (!::mkdtemp(pattern)) return;
  static const std::string directory = pattern;
  std::error_code ignored;
  for (const char* name : {"SOFTFNT.ORG", "DEFAULT.TPF"}) {
    std::filesystem::copy_file(platform::ProgramDirectory() + name, directory + "/" + name, ignored);
  }
  ::setenv("KRPLS_HOME", (directory + "/home").c_str(), 1);
  core::SetSearchPath((directory + "/krpls").c_str());
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(directory, error);
  });
}

// The process-wide parts every run shares: virtual memory and "DAD.RES".
core::IFile* SharedResourceFile() {
  static core::IFile* resources = [] {
    fuzz::UseNoFontConfiguration();
    UsePrivateProgramDirectory();
    core::VmSetLimit(kVmLimit);
    FUZZ_CHECK(core::VmInit() == kOk);
    core::IFile* file = nullptr;
    const std::string path = platform::ProgramDirectory() + engine::kResourceFileName;
    if (core::OpenResourceFile(&file, path.c_str(), core::kIFileTypeResource) != kOk) {
      file = nullptr;
    }
    return file;
  }();
  return resources;
}

// The progress callback's answers for the current run. A progress callback receives
// only the status, so the harness keeps them here (one run at a time).
struct Polls {
  int left = -1;  // polls before "stop"; -1 never
  int stops = 0;
};
Polls polls;

int FuzzProgress(engine::ConversionStatus*) {
  if (polls.left < 0) return 0;
  if (polls.left > 0) {
    --polls.left;
    return 0;
  }
  ++polls.stops;
  return 1;
}

bool IsSystemCode(Result r) {
  return r <= 0 && r >= -32768;
}

void CheckHeader(const ImageHeader* h) {
  if (h->flags & engine::kHeaderRaster) {
    const bool packed = h->flags & engine::kHeaderPackedBands;
    const bool planar = h->flags & engine::kHeaderPlanarBands;
    FUZZ_CHECK(packed != planar);
    FUZZ_CHECK(h->flags & engine::kHeaderYDown);
    FUZZ_CHECK(h->width >= 1 && h->width <= 0xFFFF);
    FUZZ_CHECK(h->height >= 1 && h->height <= 0xFFFF);
    FUZZ_CHECK(h->bitsPerPixel >= 1 && h->bitsPerPixel <= 32);
    if (h->bitsPerPixel <= 8 && (h->paletteFlags & engine::kPalettePresent)) {
      FUZZ_CHECK(h->palette != nullptr);
      // Every entry is there to be read (ASan reports a short block).
      volatile uint32_t sum = 0;
      for (size_t i = 0; i < (size_t{3} << h->bitsPerPixel); ++i) sum = sum + h->palette[i];
    }
  } else if (h->flags & engine::kHeaderVector) {
    FUZZ_CHECK(h->done);  // vector readers decode the whole file in open
  }
  if (h->declaredOps) {
    size_t n = 0;
    while (h->declaredOps[n].opWord != 0) FUZZ_CHECK(++n < 4096);
  }
}

// The picture the header described when a reader call returned, and where the items of
// that call end: a multi-page reader sets the header anew for every page, so each band
// is judged by the header of the call that wrote it.
struct Frame {
  uint32_t end;
  ImageHeader header;
};

bool SamePicture(const ImageHeader& a, const ImageHeader& b) {
  return a.flags == b.flags && a.width == b.width && a.height == b.height &&
         a.bitsPerPixel == b.bitsPerPixel && a.originX == b.originX && a.originY == b.originY;
}

class BandChecker {
 public:
  // Judges the items that follow by this frame.
  void Use(const Frame& frame) {
    h_ = &frame.header;
    raster_ = h_->flags & engine::kHeaderRaster;
  }

  void Item(uint16_t op, std::span<uint8_t> payload) {
    const uint16_t number = engine::OpNumber(op);
    if (number == core::kOpPackedBand) return Packed(payload);
    if (number == core::kOpPlanarBand) return Planar(payload);
    FUZZ_CHECK(engine::CheckOpPayload(op, payload) == kOk);
    // The next page's rows are counted afresh.
    if (number == static_cast<uint16_t>(engine::GraphicalOp::EndPage)) {
      pagesComplete_ = pagesComplete_ && AllRowsSeen();
      rowSeen_.clear();
    }
  }

  // Every row of every page was delivered.
  [[nodiscard]] bool AllPagesComplete() const { return pagesComplete_ && AllRowsSeen(); }

 private:
  [[nodiscard]] bool AllRowsSeen() const {
    for (bool seen : rowSeen_) {
      if (!seen) return false;
    }
    return true;
  }

  void Packed(std::span<uint8_t> payload) {
    FUZZ_CHECK(raster_ || (h_->flags & engine::kHeaderVectorWithBands));
    if (raster_) FUZZ_CHECK(h_->flags & engine::kHeaderPackedBands);
    raster::PackedBandHeader band;
    raster::PackedBandDesc desc;
    FUZZ_CHECK(raster::ReadPackedBandHeader(payload, &band) == kOk);
    FUZZ_CHECK(raster::InitPackedBandDesc(payload, &desc) == kOk);
    if (!raster_) return;
    FUZZ_CHECK(raster::StorageBits(band.bitsPerPixel) == raster::StorageBits(h_->bitsPerPixel));
    Place(band.x0, band.firstRow, band.width, band.rows);
    if (h_->bitsPerPixel >= raster::StorageBits(h_->bitsPerPixel) || h_->bitsPerPixel > 8) return;
    for (uint16_t r = 0; r < band.rows; ++r) {
      const auto y = static_cast<uint16_t>(static_cast<uint16_t>(band.firstRow) + r);
      for (uint16_t i = 0; i < band.width; ++i) {
        const auto x = static_cast<uint16_t>(static_cast<uint16_t>(band.x0) + i);
        FUZZ_CHECK(raster::GetPackedBandPixel(desc, x, y) >> h_->bitsPerPixel == 0);
      }
    }
  }

  void Planar(std::span<uint8_t> payload) {
    FUZZ_CHECK(raster_ || (h_->flags & engine::kHeaderVectorWithBands));
    if (raster_) FUZZ_CHECK(h_->flags & engine::kHeaderPlanarBands);
    raster::PlanarBandHeader band;
    raster::PlanarBandDesc desc;
    FUZZ_CHECK(raster::ReadPlanarBandHeader(payload, &band) == kOk);
    FUZZ_CHECK(raster::InitPlanarBandDesc(payload, &desc) == kOk);
    if (!raster_) return;
    FUZZ_CHECK(band.planes == h_->bitsPerPixel);
    Place(band.x0, band.firstRow, band.width, band.rows);
  }

  // Bands lie inside the picture. Band coordinates are 16-bit and compared unsigned, as
  // the band layer does, so rows beyond 32767 are reachable.
  void Place(int16_t x0, int16_t firstRow, uint16_t width, uint16_t rows) {
    const int64_t left = static_cast<uint16_t>(x0 - h_->originX);
    const int64_t top = static_cast<uint16_t>(firstRow - h_->originY);
    FUZZ_CHECK(left + width <= h_->width);
    FUZZ_CHECK(top + rows <= h_->height);
    if (rowSeen_.empty()) rowSeen_.assign(static_cast<size_t>(h_->height), false);
    for (int64_t y = top; y < top + rows; ++y) rowSeen_[static_cast<size_t>(y)] = true;
  }

  const ImageHeader* h_ = nullptr;
  bool raster_ = false;
  std::vector<bool> rowSeen_;
  bool pagesComplete_ = true;
};

// An image store of the header's geometry with items of at least one row.
Result OpenImageStore(const ImageHeader* h, core::OpFile** out) {
  FUZZ_CHECK(h->width >= 1 && h->width <= 0xFFFF && h->height >= 1 && h->height <= 0xFFFF);
  FUZZ_CHECK(core::OpFileOpen(out, core::kOpFileMemory | core::kOpFileImageStore) == kOk);
  const uint32_t rowBytes =
      core::ImageStoreRowBytes(static_cast<uint32_t>(h->width), h->bitsPerPixel);
  const auto itemBytes = static_cast<uint16_t>(
      std::min<uint32_t>(0xFFFF, std::max<uint32_t>(rowBytes, h->bufferSize)));
  const Result r = core::ImageStoreOpen(*out, 0, static_cast<uint16_t>(h->width),
                                        static_cast<uint16_t>(h->height), h->bitsPerPixel, 0,
                                        itemBytes);
  if (r != kOk) {
    FUZZ_CHECK(core::OpFileClose(*out) == kOk);
    *out = nullptr;
  }
  return r;
}

// Open, process until done or an error, then check every item. Returns the run's code.
Result ReadAndCheck(engine::FilterDriver& self, ImageHeader* h) {
  Result r = self.open(h, nullptr, &self);
  FUZZ_CHECK(IsSystemCode(r));
  if (r != kOk) return r;
  FUZZ_CHECK(polls.stops == 0);  // open told to stop must not answer 0
  CheckHeader(h);
  if ((h->flags & engine::kHeaderRaster) && uint64_t(h->width) * uint64_t(h->height) > kMaxPixels) {
    return r;
  }
  // A reader that fills the image store gets one, as the engine gives it; the store
  // hands the rows back as packed bands.
  const bool store = h->flags & engine::kHeaderWholeStore;
  if (store) {
    core::OpFile* op = nullptr;
    if (Result s = OpenImageStore(h, &op)) return s;
    FUZZ_CHECK(core::OpFileClose(h->opFile) == kOk);
    h->opFile = op;
  }
  std::vector<Frame> frames{{h->opFile ? h->opFile->position : 0, *h}};
  if (store) {
    frames[0].header.flags = static_cast<uint16_t>(
        (h->flags & ~engine::kHeaderPlanarBands) | engine::kHeaderPackedBands);
  }
  int idle = 0;
  while (!h->done) {
    const uint32_t before = h->opFile ? h->opFile->position : 0;
    const int stopsBefore = polls.stops;
    r = self.process(h);
    FUZZ_CHECK(IsSystemCode(r));
    // A call that failed is judged by its header too: it may have begun a page (a page
    // reader that decodes in its open) before it failed.
    const uint32_t after = h->opFile ? h->opFile->position : 0;
    const ImageHeader& last = frames.back().header;
    if (store || SamePicture(last, *h)) {
      frames.back().end = after;
    } else {
      frames.push_back({after, *h});
    }
    if (r != kOk) break;
    FUZZ_CHECK(polls.stops == stopsBefore);  // told to stop must not answer 0
    // Rows written into a store may go anywhere in it.
    idle = after == before && !h->done && !store ? idle + 1 : 0;
    FUZZ_CHECK(idle <= kMaxIdleCalls);
    // A later page above the size limit ends the run as a first one does.
    if ((h->flags & engine::kHeaderRaster) &&
        uint64_t(h->width) * uint64_t(h->height) > kMaxPixels) {
      return r;
    }
  }
  if (!h->opFile) return r;
  BandChecker checker;
  FUZZ_CHECK(core::OpFileSeek(h->opFile, 0) == kOk);
  size_t frame = 0;
  for (;;) {
    const uint32_t start = h->opFile->position;
    void* item = core::OpFileReadItem(h->opFile);
    if (!item) break;
    while (frame + 1 < frames.size() && frames[frame].end <= start) ++frame;
    checker.Use(frames[frame]);
    auto* bytes = static_cast<uint8_t*>(item);
    checker.Item(core::OpFileItemOperator(item), {bytes, core::OpFileItemLength(item)});
    FUZZ_CHECK(core::OpFileFreeItem(item) == kOk);
  }
  FUZZ_CHECK(core::OpFileGetError(h->opFile) == kOk);
  // A success has delivered the whole picture; a truncated file is an error.
  if (r == kOk && h->done) FUZZ_CHECK(checker.AllPagesComplete());
  return r;
}

void CheckNotices(const engine::ConversionStatus* status) {
  for (void* node = core::ListHead(status->notices); node; node = core::ListNext(node)) {
    FUZZ_CHECK(IsWarning(static_cast<engine::ConversionNotice*>(node)->code));
  }
}

void RunOnce(const uint8_t* data, size_t size) {
  const uint8_t options = size ? data[size - 1] : 0;
  const uint16_t bufferSize = kBufferSizes[options & 3];
  polls = Polls{};
  if (options & 4) polls.left = (options >> 3) & 7;

  engine::FilterDriver self{};
  FUZZ_CHECK(engine::FindReaderForTag(KRPLS_FUZZ_TAG, nullptr, &self) == kOk);

  core::Stream* stream = nullptr;
  FUZZ_CHECK(core::OpenStream(&stream, nullptr,
                              core::kStreamMemory | core::kStreamReadModifyWrite) == kOk);
  if (size) FUZZ_CHECK(stream->write(stream, data, size) == size);
  FUZZ_CHECK(stream->seek(stream, 0, core::kSeekStart) == kOk);
  core::OpFile* opFile = nullptr;
  FUZZ_CHECK(core::OpFileOpen(&opFile, core::kOpFileMemory) == kOk);
  core::TagList* tags = core::CreateTagList();
  FUZZ_CHECK(tags && core::SetTag(tags, engine::kOptionBufferSize,
                                  std::to_string(bufferSize).c_str()) == kOk);
  engine::ConversionStatus* status = nullptr;
  FUZZ_CHECK(engine::CreateConversionStatus(&status) == kOk);
  ImageHeader* h = engine::CreateImageHeader(stream, opFile);
  FUZZ_CHECK(h && engine::SetImageHeaderFileName(h, "fuzz." KRPLS_FUZZ_TAG) == kOk);
  h->tags = tags;
  std::memcpy(h->tag, self.tag, sizeof h->tag);
  h->resourceFile = SharedResourceFile();
  h->bufferSize = bufferSize;
  h->progress = FuzzProgress;
  h->status = status;
  status->source = h;

  (void)ReadAndCheck(self, h);
  CheckNotices(status);
  FUZZ_CHECK(IsSystemCode(self.close(h)));
  // close is harmless when it runs twice.
  const Result again = self.close(h);
  FUZZ_CHECK(IsSystemCode(again) && again != kErrBadFree);

  if (h->stream) FUZZ_CHECK(IsSystemCode(h->stream->close(h->stream)));
  FUZZ_CHECK(core::OpFileClose(h->opFile) == kOk);
  engine::DestroyImageHeader(h);
  engine::FreeConversionStatus(status);
  FUZZ_CHECK(core::DestroyTagList(tags) == kOk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  (void)SharedResourceFile();
  // Small TIFF pages of two strips or more are decoded ahead too, so that the worker
  // threads see the fuzzer's strips.
  if (std::strcmp(KRPLS_FUZZ_TAG, "TIF") == 0) krpls::formats::SetTiffPrefetchForTesting(2, 1);
  const uint32_t allocated = krpls::fuzz::HeapInUse();
  const uint32_t vmAllocated = core::VmAllocatedBytes();
  RunOnce(data, size);
  FUZZ_CHECK(krpls::fuzz::HeapInUse() == allocated);
  FUZZ_CHECK(core::VmAllocatedBytes() == vmAllocated);
  return 0;
}
