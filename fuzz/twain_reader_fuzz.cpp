// Drives the TWN reader over an image that a scripted TWAIN source makes from arbitrary
// bytes: its width, announced length, pixel type and depth, the row length it reports
// and the one it really sends, its resolution, palette and grey response, the buffer it
// prefers, a failure or a cancel during the transfer, and the rows themselves. The
// source is what the program does not control, so everything it says is fuzzed.
//
// After a successful open the bands are checked against the header: packed bands of
// operator 21 one after another from row 0, each of the header's width and depth and
// holding exactly its rows, together the document's height, which is no more than the
// bytes sent (nor the length announced). Close is harmless twice and no memory or global
// block is left.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "fuzz/fuzz_check.h"
#include "interop/twain.h"
#include "interop/twn_reader.h"
#include "platform/global_memory.h"
#include "platform/twain_manager.h"
#include "platform/twain_scripted.h"
#include "platform/win.h"
#include "raster/band.h"

namespace {

using namespace krpls;
using namespace krpls::platform;

constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kFixedBytes = 16;

void StartOnce() {
  static const bool started = [] {
    setenv("KRPLS_BACKEND", "headless", 1);
    FUZZ_CHECK(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    core::VmSetLimit(64u << 20);
    FUZZ_CHECK(core::VmInit() == kOk);
    interop::InstallTwainSource();
    return true;
  }();
  (void)started;
}

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::shared_ptr<ScriptedTwainScript> ScriptFrom(const uint8_t* data, size_t size) {
  auto script = std::make_shared<ScriptedTwainScript>();
  const uint8_t* f = data;
  const int16_t types[] = {TWPT_BW, TWPT_GRAY, TWPT_RGB, TWPT_PALETTE, 7};
  const int16_t type = types[f[4] % 5];
  const int16_t bits = static_cast<int16_t>(static_cast<int8_t>(f[5]));
  const int32_t width = U16(f) % 2049;
  const int32_t length = static_cast<int16_t>(U16(f + 2));
  ScriptedTwainImage image = MakeScriptedImage(type, bits, width, length, {});
  const uint16_t reported = U16(f + 6);
  if (reported != 0xFFFF) image.reportedBytesPerRow = reported;
  image.stride = U16(f + 8) % 8193;
  const uint8_t flags = f[12];
  image.info.Planar = flags & 1;
  image.info.SamplesPerPixel = (flags & 2) ? 3 : 1;
  image.info.Compression = (flags & 4) ? 1 : 0;
  image.grayResponseResult = (flags & 8)    ? TWRC_SUCCESS
                             : (flags & 16) ? TWRC_CHECKSTATUS
                                            : TWRC_FAILURE;
  if (flags & 32) script->flavour = f[13] & 1;
  if (flags & 64) image.failAtBuffer = f[13] >> 4;
  if (flags & 128) image.cancelAfterBuffer = f[13] >> 4;
  image.info.XResolution = {static_cast<int16_t>(static_cast<int8_t>(f[14])), 0};
  image.info.YResolution = {static_cast<int16_t>(f[14] >> 2), 0};
  const size_t colours = f[15];
  size_t at = kFixedBytes;
  for (size_t i = 0; i < colours && at + 3 <= size; ++i, at += 3)
    image.palette.push_back({static_cast<uint8_t>(i), data[at], data[at + 1], data[at + 2]});
  if (image.grayResponseResult != TWRC_FAILURE) {
    for (size_t i = 0; i < 256 && at < size; ++i) image.grayResponse.push_back(data[at++]);
  }
  if (image.stride > 0) {
    const size_t rows = std::min<size_t>((size - at) / image.stride, 4096);
    image.rows.assign(data + at, data + at + rows * image.stride);
  }
  const uint16_t preferred = U16(f + 10);
  script->setup = {std::max<uint32_t>(1, preferred / 4), 0x100000,
                   (preferred & 0x8000) ? 0x20000u : preferred};
  script->images.push_back(std::move(image));
  return script;
}

// The bands of a successful open against its header.
void CheckBands(const engine::ImageHeader* h, const ScriptedTwainScript& script) {
  const ScriptedTwainImage& image = script.images[0];
  FUZZ_CHECK(h->height >= 1);
  // Rows are counted at the length the source reports, which need not be the one it
  // sends; each row still takes at least one byte it sent.
  FUZZ_CHECK(static_cast<size_t>(h->height) <= image.rows.size());
  if (image.info.ImageLength >= 1) FUZZ_CHECK(h->height <= image.info.ImageLength);
  FUZZ_CHECK(h->bitsPerPixel == 24 || (h->bitsPerPixel <= 8 && h->palette));
  FUZZ_CHECK(core::OpFileSeek(h->opFile, 0) == kOk);
  int32_t nextRow = 0;
  while (void* item = core::OpFileReadItem(h->opFile)) {
    FUZZ_CHECK(engine::OpNumber(core::OpFileItemOperator(item)) ==
               static_cast<uint16_t>(engine::GraphicalOp::PackedBand));
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(item),
                                           core::OpFileItemLength(item));
    raster::PackedBandHeader band;
    FUZZ_CHECK(raster::ReadPackedBandHeader(payload, &band) == kOk);
    FUZZ_CHECK(band.firstRow == nextRow && band.rows >= 1);
    FUZZ_CHECK(band.width == h->width && band.bitsPerPixel == h->bitsPerPixel);
    FUZZ_CHECK(payload.size() ==
               raster::kBandHeaderBytes +
                   size_t{band.rows} * raster::PackedRowBytes(band.width, band.bitsPerPixel));
    nextRow += band.rows;
    FUZZ_CHECK(core::OpFileFreeItem(item) == kOk);
  }
  FUZZ_CHECK(core::OpFileGetError(h->opFile) == kOk);
  FUZZ_CHECK(nextRow == h->height);
}

void RunOnce(const uint8_t* data, size_t size) {
  std::shared_ptr<ScriptedTwainScript> script = ScriptFrom(data, size);
  interop::ResetTwainState();
  ResetTwainManager();
  std::vector<std::unique_ptr<TwainSource>> sources;
  sources.push_back(MakeScriptedTwainSource(script));
  SetTwainSources(std::move(sources));
  FUZZ_CHECK(interop::LoadTwainManager(false));
  FUZZ_CHECK(interop::SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS,
                                       interop::TwainSourceIdentity()) == TWRC_SUCCESS);
  FUZZ_CHECK(interop::TwainNegotiateCaps() == kOk);
  TW_USERINTERFACE ui{0, 0, kNoWindow};
  FUZZ_CHECK(interop::SendTwainTriplet(interop::TwainSourceIdentity(), DG_CONTROL,
                                       DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS);

  engine::FilterDriver self{};
  FUZZ_CHECK(engine::FindReaderForTag("TWN", nullptr, &self) == kOk);
  FUZZ_CHECK(self.open == interop::OpenTwainSource);
  core::OpFile* opFile = nullptr;
  FUZZ_CHECK(core::OpFileOpen(&opFile, core::kOpFileMemory) == kOk);
  core::TagList* tags = core::CreateTagList();
  FUZZ_CHECK(tags);
  if (data[12] & 8) FUZZ_CHECK(core::SetTag(tags, "TWAINXFER", "HANDLE") == kOk);
  engine::ImageHeader* h = engine::CreateImageHeader(nullptr, opFile);
  FUZZ_CHECK(h);
  h->tags = tags;
  const uint16_t bufferSizes[] = {engine::kDefaultBufferSize, 64, 1000, 65535};
  h->bufferSize = bufferSizes[data[13] & 3];
  Result r = self.open(h, nullptr, &self);
  FUZZ_CHECK(r <= 0);
  if (r == kOk) {
    while (!h->done) FUZZ_CHECK(self.process(h) == kOk);
    CheckBands(h, *script);
  }
  FUZZ_CHECK(self.close(h) == kOk);
  FUZZ_CHECK(self.close(h) == kOk);
  FUZZ_CHECK(core::OpFileClose(h->opFile) == kOk);
  engine::DestroyImageHeader(h);
  FUZZ_CHECK(core::DestroyTagList(tags) == kOk);
  interop::ResetTwainState();
  ResetTwainManager();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kFixedBytes || size > kMaxInput) return 0;
  StartOnce();
  const uint32_t allocated = krpls::fuzz::HeapInUse();
  const size_t blocks = GlobalBlocksInUse();
  RunOnce(data, size);
  FUZZ_CHECK(krpls::fuzz::HeapInUse() == allocated);
  FUZZ_CHECK(GlobalBlocksInUse() == blocks);
  return 0;
}
