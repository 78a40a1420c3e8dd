// Drives the primitive pipeline with arbitrary records between two headers whose
// declared operators, flavours, sizes and y directions come from the input. Layout:
// byte 0 the header flags (bit 0 source y down, 1 destination y down, 2 a destination
// rotation of 90 degrees, 3 of 30, 4 a source of real-valued geometry, 5 a 3-D source,
// 6 source operators with three f32 a point, 7 the records run as a whole pass from
// the source's OpFile, so that sub-pictures replay their bodies), bytes 1-8 and 9-16 the source's
// and destination's declared operators (bit n - 1 declares operator n), bytes 17-18 the flavour the
// destination gives Polygon and Polyline, bytes 19-22 the destination's width and
// height (0 allowed); then records: u16 operator word, u8 length, that many bytes.
//
// Every record is an item of exactly its length, so a handler that reads past it is
// caught; every answer must be a code the system has a text for (or 0); every item the
// pipeline writes must hold what its operator needs; what it wrote is then drawn by the
// rasterizer into a page of at most 300 x 300 pixels; and nothing stays allocated.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "fuzz/fuzz_check.h"
#include "platform/dirs.h"
#include "resources/string_table.h"
#include "vector/pipeline.h"
#include "vector/rasterizer.h"

namespace {

using namespace krpls;
using engine::DeclaredOp;
using engine::ImageHeader;

constexpr size_t kPrefixBytes = 23;
constexpr size_t kMaxRecords = 400;
// A whole pass stops after this many records (bodies placed in bodies multiply).
constexpr int kMaxPassRecords = 20000;

int passRecords = 0;
int StopLongPasses(engine::ConversionStatus*) {
  return ++passRecords > kMaxPassRecords;
}

// Virtual memory and the search path that finds DEFAULT.TPF, once per process.
core::TagList* SharedTags() {
  static core::TagList* tags = [] {
    FUZZ_CHECK(core::VmInit() == kOk);
    fuzz::UseNoFontConfiguration();
    const std::string program = platform::ProgramFilePath();
    core::SetSearchPath(program.empty() ? nullptr : program.c_str());
    return core::CreateTagList();
  }();
  return tags;
}

bool IsSystemCode(Result r) {
  if (r == kOk) return true;
  if (r > 0 || r < -32767) return false;
  return !resources::LoadString(static_cast<uint16_t>(-r)).empty();
}

std::vector<DeclaredOp> DeclaredFrom(const uint8_t* mask, uint16_t polyFlavour,
                                     uint8_t format = 0) {
  std::vector<DeclaredOp> ops;
  for (uint16_t op = 1; op <= 62; ++op) {
    if (!(mask[(op - 1) / 8] & (1u << ((op - 1) % 8)))) continue;
    ops.push_back({engine::MakeOpWord(op, format),
                   static_cast<uint16_t>(op == 3 || op == 4 ? polyFlavour : 0)});
  }
  ops.push_back({0, 0});
  return ops;
}

ImageHeader* NewHeader(const char* tag, uint16_t flags, int32_t width, int32_t height) {
  core::OpFile* op = nullptr;
  FUZZ_CHECK(core::OpFileOpen(&op, core::kOpFileMemory) == kOk);
  ImageHeader* header = engine::CreateImageHeader(nullptr, op);
  FUZZ_CHECK(header != nullptr);
  std::memcpy(header->tag, tag, 4);
  header->tags = SharedTags();
  header->flags = flags;
  header->width = width;
  header->height = height;
  header->rotationCentreX = static_cast<int16_t>(width / 2);
  header->rotationCentreY = static_cast<int16_t>(height / 2);
  return header;
}

void FreeHeader(ImageHeader* header) {
  (void)core::OpFileClose(header->opFile);
  header->opFile = nullptr;
  header->declaredOps = nullptr;
  engine::DestroyImageHeader(header);
}

// The rasterizer's page is held to this side, so that a run stays short while every
// drawing path (wide lines, huge glyphs, fills far off the page) is still reached.
constexpr int32_t kMaxRasterSide = 300;
constexpr int kMaxRasterPolls = 200000;

int rasterPolls = 0;
int StopLongRasterizing(engine::ConversionStatus*) {
  return ++rasterPolls > kMaxRasterPolls;
}

uint8_t* GreyPalette() {
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(768));
  FUZZ_CHECK(palette != nullptr);
  for (int i = 0; i < 256; ++i) std::memset(palette + 3 * i, 255 - i, 3);
  return palette;
}

// The pipeline's output drawn into 8-bit bands of a page of bounded size.
void RasterizeOutput(ImageHeader* page) {
  if (page->width <= 0 || page->height <= 0) return;
  ImageHeader* raster = NewHeader("BMP", static_cast<uint16_t>(engine::kHeaderRaster | engine::kHeaderYDown | engine::kHeaderPackedBands),
                                  std::min(page->width, kMaxRasterSide), std::min(page->height, kMaxRasterSide));
  raster->bitsPerPixel = 8;
  raster->palette = GreyPalette();
  raster->paletteFlags = engine::kPalettePresent;
  const uint8_t savedBits = page->bitsPerPixel;
  page->bitsPerPixel = 8;
  page->palette = GreyPalette();
  page->paletteFlags = engine::kPalettePresent;
  rasterPolls = 0;
  page->progress = StopLongRasterizing;
  if (vector::RasterizerContext* ctx = vector::OpenRasterizer(page, raster)) {
    ctx->bandSink = [](void*) { return kOk; };
    Result r = kOk;
    while (r == kOk && !raster->done) {
      FUZZ_CHECK(core::OpFileSeek(page->opFile, 0) == kOk);
      r = vector::RasterizeRecords(ctx, page, raster);
    }
    FUZZ_CHECK(IsSystemCode(r));
    vector::CloseRasterizer(ctx);
  }
  page->progress = nullptr;
  (void)core::MemFree(page->palette);
  page->palette = nullptr;
  page->bitsPerPixel = savedBits;
  (void)core::MemFree(raster->palette);
  raster->palette = nullptr;
  FreeHeader(raster);
}

// Every item written holds what its operator needs.
void CheckOutput(core::OpFile* op) {
  FUZZ_CHECK(core::OpFileSeek(op, 0) == kOk);
  while (void* item = core::OpFileReadItem(op)) {
    const uint16_t word = core::OpFileItemOperator(item);
    const engine::PayloadView payload(static_cast<const uint8_t*>(item),
                                      core::OpFileItemLength(item));
    FUZZ_CHECK(engine::OpNumber(word) <= engine::kLastOperator);
    FUZZ_CHECK(engine::CheckOpPayload(word, payload) == kOk);
    FUZZ_CHECK(core::OpFileFreeItem(item) == kOk);
  }
}

void RunOnce(const uint8_t* data, size_t size) {
  if (size < kPrefixBytes) return;
  const uint8_t flags = data[0];
  const uint16_t polyFlavour = static_cast<uint16_t>(data[17] | data[18] << 8);
  const int32_t width = data[19] | data[20] << 8;
  const int32_t height = data[21] | data[22] << 8;
  const uint16_t vector = engine::kHeaderVector;
  const uint16_t real = (flags & 0x10) ? engine::kHeaderFloatGeometry : 0;
  const uint16_t threeD = (flags & 0x20) ? engine::kHeaderThreeD : 0;
  ImageHeader* src = NewHeader(
      "CGM", vector | real | threeD | ((flags & 1) ? engine::kHeaderYDown : 0), 1000, 800);
  src->floatExtent = {1000, 800, 0, {}};
  ImageHeader* dst = NewHeader("WMF", vector | ((flags & 2) ? engine::kHeaderYDown : 0), width, height);
  std::vector<DeclaredOp> sourceOps =
      DeclaredFrom(data + 1, 0, (flags & 0x40) ? engine::kFormatF32x3 : engine::kFormatI16);
  std::vector<DeclaredOp> destinationOps = DeclaredFrom(data + 9, polyFlavour);
  src->declaredOps = sourceOps.data();
  dst->declaredOps = destinationOps.data();

  vector::PrimitivePipelineContext* ctx = vector::OpenPrimitivePipeline(src, dst);
  FUZZ_CHECK(ctx != nullptr);
  FUZZ_CHECK(IsSystemCode(ctx->error));
  size_t at = kPrefixBytes;
  if (flags & 0x80) {
    for (size_t n = 0; n < kMaxRecords && at + 3 <= size; ++n) {
      const uint16_t word = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
      size_t length = data[at + 2];
      at += 3;
      if (length > size - at) length = size - at;
      // The end item is the stream's own.
      if (word != core::kOpEndItem)
        FUZZ_CHECK(core::OpFileWriteItem(src->opFile, word, data + at, length) >= 0);
      at += length;
    }
    FUZZ_CHECK(core::OpFileWriteItem(src->opFile, core::kOpEndItem, nullptr, 0) >= 0);
    FUZZ_CHECK(core::OpFileSeek(src->opFile, 0) == kOk);
    passRecords = 0;
    src->progress = StopLongPasses;
    if (ctx->error == kOk) FUZZ_CHECK(IsSystemCode(vector::RunPrimitivePipeline(ctx, src, dst)));
    at = size;
  }
  for (size_t n = 0; ctx->error == kOk && n < kMaxRecords && at + 3 <= size; ++n) {
    const uint16_t word = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    size_t length = data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    void* item = core::OpFileAllocItem(word, length);
    FUZZ_CHECK(item != nullptr);
    if (length) std::memcpy(item, data + at, length);
    at += length;
    const Result r = vector::DispatchPrimitive(ctx, src, dst, item);
    FUZZ_CHECK(core::OpFileFreeItem(item) == kOk);
    FUZZ_CHECK(IsSystemCode(r));
  }
  vector::ClosePrimitivePipeline(ctx);
  CheckOutput(dst->opFile);
  RasterizeOutput(dst);
  FreeHeader(src);
  FreeHeader(dst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The rotation is a setting; the settings list keeps its entry from run to run.
  const uint8_t flags = size ? data[0] : 0;
  FUZZ_CHECK(core::SetTag(SharedTags(), "WMFROT", (flags & 4) ? "90" : (flags & 8) ? "30" : "0") ==
             kOk);
  const uint32_t allocated = krpls::fuzz::HeapInUse();
  RunOnce(data, size);
  FUZZ_CHECK(krpls::fuzz::HeapInUse() == allocated);
  return 0;
}
