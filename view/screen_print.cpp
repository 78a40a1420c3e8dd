#include "view/screen_print.h"

#include <cstring>
#include <span>

#include "core/memory.h"
#include "core/opfile.h"
#include "raster/band.h"
#include "raster/render_context.h"
#include "view/screen_geometry.h"

namespace krpls::view {

int PrinterDestinationDepth(int dep, int printerDepth, bool fastPrint, int destinationDepth,
                            int sourceDepth) {
  int depth = destinationDepth;
  const bool depHolds = dep != 0 && dep == printerDepth && fastPrint;
  if (depHolds) depth = sourceDepth;
  if (dep == 0 || depHolds) {
    if (depth <= 1) {
      depth = 1;
    } else if (depth <= 4) {
      depth = 4;
    } else if (depth <= 8) {
      depth = 8;
    } else {
      depth = 24;
    }
  }
  if (!fastPrint && depth > printerDepth && printerDepth > 0) depth = printerDepth;
  return depth;
}

int PrinterDibDepth(int depth) {
  if (depth > 8) return 24;
  int d = 1;
  while (d < depth) d <<= 1;
  return d;
}

Result CopyBandToDib(const void* payload, raster::RenderContext* context, BandDib* out) {
  const auto* bytes = static_cast<const uint8_t*>(payload);
  const std::span<const uint8_t> item(bytes, core::OpFileItemLength(payload));
  raster::PackedBandHeader header;
  if (Result r = raster::ReadPackedBandHeader(item, &header); r != kOk) return r;
  const unsigned storage = raster::StorageBits(header.bitsPerPixel);
  const unsigned bits = storage > 16 ? 24 : storage;
  const BandRowLayout layout = MeasureBandRow(header.width, bits);
  const size_t total = size_t{layout.stride} * header.rows;
  if (core::MemUsableSize(context->rowBuffer) < total) {
    void* grown = core::MemReallocKeep(context->rowBuffer, total);
    if (!grown) return kErrInsufficientMemory;
    context->rowBuffer = static_cast<uint8_t*>(grown);
  }
  context->rowBits = uint32_t{header.width} * bits;
  context->bandRowWords = static_cast<uint16_t>(layout.words);
  context->rowBytes = static_cast<uint16_t>(layout.bytes);
  context->rowStride = layout.stride;
  const uint32_t sourceRowBytes = raster::PackedRowBytes(header.width, header.bitsPerPixel);
  const uint8_t* rows = bytes + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < header.rows; ++y) {
    const uint8_t* from = rows + size_t{y} * sourceRowBytes;
    uint8_t* to = context->rowBuffer + (size_t{header.rows} - 1 - y) * layout.stride;
    std::memset(to, 0, layout.stride);
    if (bits != 24) {
      std::memcpy(to, from, std::min<size_t>(sourceRowBytes, layout.stride));
      continue;
    }
    for (uint16_t x = 0; x < header.width; ++x) std::memcpy(to + 3 * size_t{x}, from + 4 * size_t{x}, 3);
  }
  if (out) *out = {header.x0, header.firstRow, header.width, header.rows, static_cast<uint16_t>(bits)};
  return kOk;
}

Result PreparePrinterOutput(engine::ImageHeader*, engine::ImageHeader*) {
  return kOk;
}

Result PrintBands(engine::ImageHeader*) {
  return kOk;
}

}  // namespace krpls::view
