#include "view/display_paint.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"
#include "raster/palette_maps.h"
#include "raster/render_context.h"
#include "raster/threshold.h"
#include "view/display_select.h"
#include "view/palette_manager.h"
#include "view/scaled_grey.h"
#include "view/screen_output.h"
#include "view/view.h"

namespace krpls::view {
namespace {

using raster::RenderContext;

// --- Index map cache: the map of the last pair of palettes, kept for the program ---

struct IndexMapCache {
  uint8_t* logical = nullptr;  // 768 bytes
  uint8_t* display = nullptr;  // 768 bytes
  uint8_t* map = nullptr;      // 256 bytes
  size_t logicalSize = 0;      // usable sizes of the palettes it was built from
  size_t displaySize = 0;
  uint32_t searches = 0;
};

IndexMapCache& Cache() {
  static IndexMapCache cache;
  return cache;
}

constexpr size_t kPaletteBytes = 768;

bool CacheHolds(const IndexMapCache& cache, const uint8_t* logical, const uint8_t* display) {
  if (!cache.map || !logical || !display) return false;
  const size_t logicalSize = core::MemUsableSize(logical);
  const size_t displaySize = core::MemUsableSize(display);
  if (logicalSize != cache.logicalSize || displaySize != cache.displaySize) return false;
  const size_t n = std::min({logicalSize, displaySize, kPaletteBytes});
  return std::memcmp(cache.logical, logical, n) == 0 && std::memcmp(cache.display, display, n) == 0;
}

void RememberMap(const uint8_t* logical, const uint8_t* display, const uint8_t* map) {
  IndexMapCache& cache = Cache();
  for (uint8_t** block : {&cache.logical, &cache.display}) {
    if (!*block) *block = static_cast<uint8_t*>(core::MemAlloc(kPaletteBytes));
  }
  if (!cache.map) cache.map = static_cast<uint8_t*>(core::MemAlloc(256));
  if (!cache.logical || !cache.display || !cache.map) return;
  const size_t logicalSize = core::MemUsableSize(logical);
  const size_t displaySize = core::MemUsableSize(display);
  std::memset(cache.logical, 0, kPaletteBytes);
  std::memset(cache.display, 0, kPaletteBytes);
  std::memcpy(cache.logical, logical, std::min(logicalSize, kPaletteBytes));
  std::memcpy(cache.display, display, std::min(displaySize, kPaletteBytes));
  std::memcpy(cache.map, map, 256);
  cache.logicalSize = logicalSize;
  cache.displaySize = displaySize;
}

uint32_t ColourCount(int depth) {
  return depth >= 1 && depth <= 8 ? 1u << depth : 0u;
}

// A destination palette of 2^depth entries filled by the output-palette rules or the
// fixed palette; the header holds it. 0, -1006 (the header's palette unchanged) or the
// palette's error.
Result FillDestinationPalette(engine::ImageHeader* source, engine::ImageHeader* destination,
                              bool outputPalette) {
  const uint32_t count = ColourCount(destination->bitsPerPixel);
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(3 * size_t{count}));
  if (!palette) return kErrOutOfMemory;
  destination->palette = palette;
  const engine::ImageHeader& from = source ? *source : *destination;
  return outputPalette ? raster::BuildOutputPalette(from, *destination)
                       : raster::LoadFixedPalette(from, *destination);
}

void SetPaletteFields(engine::ImageHeader* destination) {
  destination->paletteBits = 8;
  const uint32_t count = ColourCount(destination->bitsPerPixel);
  if (count == 0 || !destination->palette) {
    destination->paletteFlags = 0;
    destination->blackIndex = destination->whiteIndex = 0;
    destination->firstIndex = destination->lastIndex = 0;
    return;
  }
  destination->paletteFlags = engine::kPalettePresent;
  destination->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *destination);
  destination->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *destination);
  destination->firstIndex = 0;
  destination->lastIndex = static_cast<uint16_t>(count);
}

// Until the display's system palette is there, the display shows the logical palette
// as it is.
Result RealiseViewPalette(View* /*view*/, engine::ImageHeader* /*source*/,
                          engine::ImageHeader* destination, uint8_t* display, uintptr_t* palette) {
  const size_t bytes = 3 * size_t{ColourCount(destination->bitsPerPixel)};
  std::memcpy(display, destination->palette, bytes);
  *palette = 1;
  return kOk;
}

int16_t EffectivePaletteMode(const View* view, const engine::ImageHeader* source,
                             const engine::ImageHeader* destination) {
  const int16_t mode = PaletteManagerExists() ? GetPaletteMode() : kPaletteFixed;
  if (mode != kPaletteAutomatic) return mode;
  const ViewList* list = GetViewList();
  const bool oneView = !list || list->count <= 1;
  const bool eightBit = source && source->bitsPerPixel == 8 && destination->bitsPerPixel == 8 &&
                        view && view->bitsPerPixel == 8;
  return oneView && eightBit ? mode : kPaletteFixed;
}

}  // namespace

void ReadDisplayCprocTag(const engine::ImageHeader* source, engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context) return;
  if (ViewDeviceBits(context->view) > 8) {
    context->method = raster::kColorMethodSnap;
    return;
  }
  std::string key = source ? std::string(source->tag) : std::string();
  key += destination->tag;
  key += raster::kOptionColourProcessing;
  const char* value = core::GetTag(destination->tags, key.c_str());
  if (!value) {
    context->method = raster::kColorMethodDith;
    return;
  }
  struct Name {
    const char* text;
    uint8_t method;
  };
  static constexpr Name kNames[] = {{"HALF", raster::kColorMethodHalf},
                                    {"SNAP", raster::kColorMethodSnap},
                                    {"DIFF", raster::kColorMethodDiff},
                                    {"DITH", raster::kColorMethodDith}};
  for (const Name& name : kNames) {
    if (std::strcmp(value, name.text) == 0) {
      context->method = name.method;
      return;
    }
  }
  context->method = raster::kColorMethodHalf;
}

Result BuildDisplayIndexMap(engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context || ViewDeviceBits(context->view) != 8) return kOk;
  IndexMapCache& cache = Cache();
  if (CacheHolds(cache, context->logicalPalette, context->displayPalette)) {
    auto* map = static_cast<uint8_t*>(core::MemAlloc(256));
    if (map) {
      std::memcpy(map, cache.map, 256);
      (void)core::MemFreeAndClear(&context->indexMap);
      context->indexMap = map;
      return kOk;
    }
  }
  engine::ImageHeader* logical = engine::CloneImageHeader(destination);
  if (!logical) return kErrOutOfMemory;
  engine::ImageHeader* display = engine::CloneImageHeader(destination);
  if (!display) {
    engine::FreeImageHeader(logical);
    return kErrOutOfMemory;
  }
  auto* map = static_cast<uint8_t*>(core::MemAlloc(256));
  if (!map) {
    engine::FreeImageHeader(logical);
    engine::FreeImageHeader(display);
    return kErrInsufficientMemory;
  }
  logical->bitsPerPixel = 8;
  display->bitsPerPixel = 8;
  logical->palette = context->logicalPalette;
  display->palette = context->displayPalette;
  display->paletteFlags |= engine::kPalettePresent;
  const size_t logicalEntries =
      context->logicalPalette ? std::min<size_t>(core::MemUsableSize(context->logicalPalette) / 3, 256)
                              : 0;
  for (size_t i = 0; i < 256; ++i) {
    if (i >= logicalEntries || !context->displayPalette) {
      map[i] = 0;
      continue;
    }
    ++cache.searches;
    map[i] = static_cast<uint8_t>(
        raster::FindNearestPaletteIndex(raster::PaletteEntry(context->logicalPalette, uint32_t(i)),
                                        *display));
  }
  engine::FreeImageHeader(logical);
  engine::FreeImageHeader(display);
  (void)core::MemFreeAndClear(&context->indexMap);
  context->indexMap = map;
  if (context->logicalPalette && context->displayPalette)
    RememberMap(context->logicalPalette, context->displayPalette, map);
  return kOk;
}

uint32_t DisplayIndexMapSearches() {
  return Cache().searches;
}

void FreeDisplayIndexMapCache() {
  IndexMapCache& cache = Cache();
  (void)core::MemFreeAndClear(&cache.logical);
  (void)core::MemFreeAndClear(&cache.display);
  (void)core::MemFreeAndClear(&cache.map);
  cache.logicalSize = 0;
  cache.displaySize = 0;
}

Result SetupDisplayHalftone(const engine::ImageHeader* source, engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context) return kOk;
  const int16_t bits = ViewDeviceBits(context->view);
  engine::ImageHeader copy = *destination;
  copy.bitsPerPixel = static_cast<uint8_t>(bits);
  raster::ThresholdCell cell;
  const Result r = raster::SetupHalftoneScreen(source ? *source : *destination, copy,
                                               context->method, &cell);
  if (r != kOk) return r;
  const size_t entries = size_t{cell.width} * cell.height;
  auto* cells = static_cast<int16_t*>(core::MemAlloc(std::max<size_t>(entries, 1) * 2));
  if (!cells) {
    raster::FreeThresholdCell(&cell);
    return kErrInsufficientMemory;
  }
  // Offsets centred on zero for the palette displays; kept 16 bits wide, so the
  // lightest halftone thresholds (t - 126 up to 129) do not wrap to dark offsets.
  for (size_t i = 0; i < entries; ++i) {
    const int t = cell.cells[i];
    if (bits == 4) {
      cells[i] = static_cast<int16_t>(t - 126);
    } else if (bits == 8) {
      cells[i] = static_cast<int16_t>((t - 126) / 5);
    } else {
      cells[i] = static_cast<int16_t>(t);
    }
  }
  (void)core::MemFreeAndClear(&context->thresholdCell);
  context->thresholdCell = cells;
  context->cellWidth = cell.width;
  context->cellHeight = cell.height;
  raster::FreeThresholdCell(&cell);
  return kOk;
}

Result BuildDisplayProcessing(engine::ImageHeader* source, engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context) return kErrInternal;
  if (destination->stageFlags & kScreenSkipDisplaySetup) return kOk;
  View* view = context->view;
  const int16_t mode = EffectivePaletteMode(view, source, destination);
  context->exactPalette = mode != kPaletteFixed ? 1 : 0;
  const uint8_t savedDepth = destination->bitsPerPixel;
  const int16_t deviceBits = ViewDeviceBits(view);
  destination->bitsPerPixel = static_cast<uint8_t>(deviceBits);
  if (deviceBits >= 1 && deviceBits <= 8) {
    const size_t bytes = 3 * size_t{ColourCount(deviceBits)};
    auto* display = static_cast<uint8_t*>(core::MemAlloc(bytes));
    if (!display) {
      destination->bitsPerPixel = savedDepth;
      return kErrOutOfMemory;
    }
    uint8_t* const previous = destination->palette;
    Result r = FillDestinationPalette(source, destination, mode != kPaletteFixed);
    if (r == kOk) r = RealiseViewPalette(view, source, destination, display, &context->palette);
    if (r == kOk && context->palette == 0) r = kErrInternal;
    if (destination->palette != previous) {
      (void)core::MemFreeAndClear(&context->logicalPalette);
      context->logicalPalette = destination->palette;
      destination->palette = nullptr;
    }
    if (r != kOk) {
      (void)core::MemFree(display);
      destination->bitsPerPixel = savedDepth;
      return r;
    }
    (void)core::MemFreeAndClear(&context->displayPalette);
    context->displayPalette = display;
  }
  destination->bitsPerPixel = savedDepth;
  if (ColourCount(savedDepth) != 0) {
    const ViewList* list = GetViewList();
    const bool manyViews = list && list->count > 1;
    const int16_t paletteMode = PaletteManagerExists() ? GetPaletteMode() : kPaletteFixed;
    const bool automaticAsFixed = paletteMode == kPaletteAutomatic && manyViews;
    const bool output = (paletteMode != kPaletteFixed && !automaticAsFixed) ||
                        (destination->stageFlags & kScreenWantsOutputPalette);
    if (Result r = FillDestinationPalette(source, destination, output); r != kOk) return r;
  }
  SetPaletteFields(destination);
  ReadDisplayCprocTag(source, destination);
  if (!context->indexMap) {
    if (Result r = BuildDisplayIndexMap(destination); r != kOk) return r;
  }
  if (context->thresholdCell) return kOk;
  return SetupDisplayHalftone(source, destination);
}

void ClipPaintRects(int32_t imageLeft, int32_t imageTop, int32_t imageWidth, int32_t imageHeight,
                    platform::RECT* source, platform::RECT* destination) {
  // One axis. A source longer than the image is cut to the image's length (the
  // destination keeps its length); a source then reaching past the image's edges is
  // held to them and the destination cut by the same share.
  auto clip = [](int32_t first, int32_t size, int32_t* s0, int32_t* s1, int32_t* d0, int32_t* d1) {
    if (int64_t{*s1} - *s0 > size) *s1 = static_cast<int32_t>(int64_t{*s0} + size);
    const int64_t length = int64_t{*s1} - *s0;
    const int32_t lo = std::max(*s0, first);
    const auto hi = static_cast<int32_t>(std::min(int64_t{*s1}, int64_t{first} + size));
    if (length <= 0 || hi <= lo) {
      *s1 = *s0;
      *d1 = *d0;
      return;
    }
    const int64_t span = int64_t{*d1} - *d0;
    const int32_t from = *d0;
    *d0 = static_cast<int32_t>(from + span * (lo - *s0) / length);
    *d1 = static_cast<int32_t>(from + span * (hi - *s0) / length);
    *s0 = lo;
    *s1 = hi;
  };
  clip(imageLeft, imageWidth, &source->left, &source->right, &destination->left,
       &destination->right);
  clip(imageTop, imageHeight, &source->top, &source->bottom, &destination->top,
       &destination->bottom);
}

Result DrawImageRows(RenderContext& context, const PaintRowLoop& loop) {
  const int32_t sourceWidth = loop.source.right - loop.source.left;
  const int32_t sourceHeight = loop.source.bottom - loop.source.top;
  const int32_t width = loop.destinationWidth;
  const int32_t height = loop.destinationHeight;
  if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return kOk;
  const auto count = static_cast<int16_t>(sourceWidth);
  if (!loop.resample) {
    for (int32_t y = loop.source.top; y < loop.source.bottom; ++y) {
      if (Result r = loop.readRow(y, loop.readBuffer); r != kOk) return r;
      loop.convert(loop.readBuffer, loop.displayRow, count, context);
      if (Result r = loop.putRow(loop.displayRow); r != kOk) return r;
    }
    return kOk;
  }
  const auto outWidth = static_cast<int16_t>(width);
  int64_t accumulator = 0;
  for (int32_t y = loop.source.top; y < loop.source.bottom; ++y) {
    if (accumulator < height) {
      if (Result r = loop.readRow(y, loop.readBuffer); r != kOk) return r;
      loop.resample(loop.readBuffer, loop.resampled, count, outWidth);
      if (loop.convertOnce) loop.convert(loop.resampled, loop.displayRow, outWidth, context);
    }
    while (accumulator < height) {
      if (!loop.convertOnce) loop.convert(loop.resampled, loop.displayRow, outWidth, context);
      if (Result r = loop.putRow(loop.displayRow); r != kOk) return r;
      accumulator += sourceHeight;
    }
    accumulator -= height;
  }
  return kOk;
}

raster::DisplayRowConverter ChooseDisplayConverter(RenderContext& context, int16_t displayBits,
                                                   int16_t sourceBits, int16_t format,
                                                   const uint8_t* palette, uint32_t entries,
                                                   int32_t errorWidth, bool dibRgbOrder) {
  ConverterChoice choice;
  choice.displayBits = displayBits;
  choice.sourceBits = sourceBits;
  choice.format = format;
  choice.method = context.method;
  choice.exactPalette = context.exactPalette != 0;
  choice.dibRgbOrder = dibRgbOrder;
  if (palette && (entries == 16 || entries == 256) && (sourceBits == 4 || sourceBits == 8)) {
    engine::ImageHeader probe{};
    probe.bitsPerPixel = static_cast<uint8_t>(sourceBits);
    probe.palette = const_cast<uint8_t*>(palette);
    probe.paletteFlags = engine::kPalettePresent;
    choice.greyPalette = raster::IsGrayPalette(probe, 0);
  }
  const raster::DisplayRowConverter convert = SelectRowConverter(choice);
  if (!convert || context.method != raster::kColorMethodDiff) return convert;
  const size_t bytes = (size_t(std::max(errorWidth, 0)) + 4) * 3 * sizeof(int16_t);
  if (core::MemUsableSize(context.errorRow) < bytes) {
    (void)core::MemFreeAndClear(&context.errorRow);
    context.errorRow = static_cast<int16_t*>(core::MemAlloc(bytes));
    if (!context.errorRow) return nullptr;
  }
  std::memset(context.errorRow, 0, core::MemUsableSize(context.errorRow));
  return convert;
}

Result DrawScaledToGrey(RenderContext& context, const platform::RECT& source,
                        const platform::RECT& destination, int16_t displayBits, int16_t format,
                        bool dibRgbOrder, const std::function<bool(int32_t, uint8_t*)>& readRow,
                        const DisplayRowSink& put) {
  if (!context.displayRow) return kErrInsufficientMemory;
  uint8_t* const imagePalette = context.sourcePalette;
  auto* ramp = static_cast<uint8_t*>(core::MemAlloc(768));
  if (!ramp) return kErrOutOfMemory;
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  static constexpr uint8_t kWhite[3] = {255, 255, 255};
  const std::array<uint8_t, 768> built = BuildGreyRamp(imagePalette ? imagePalette : kBlack,
                                                       imagePalette ? imagePalette + 3 : kWhite);
  std::memcpy(ramp, built.data(), built.size());
  context.sourcePalette = ramp;
  const int32_t width = destination.right - destination.left;
  Result result = kErrInternal;
  if (const raster::DisplayRowConverter convert = ChooseDisplayConverter(
          context, displayBits, 8, format, ramp, 256, width, dibRgbOrder)) {
    result = ReduceBilevelToGrey(source, width, readRow, [&](const uint8_t* grey, int32_t count) {
      convert(grey, context.displayRow, static_cast<int16_t>(count), context);
      return put(context.displayRow);
    });
  }
  context.sourcePalette = imagePalette;
  (void)core::MemFree(ramp);
  return result;
}

Result PaintImage(engine::ImageHeader*) {
  return kOk;
}

void ReleaseViewPalette(raster::RenderContext* context) {
  if (context) context->palette = 0;
}

Result AllocDisplayRowBuffers(engine::ImageHeader* destination, int16_t width, int16_t displayBits) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context) return kErrInsufficientMemory;
  const size_t pixels = size_t(std::max<int16_t>(width, 0)) + 4;
  const size_t displayBytes = pixels * ((size_t(std::max<int16_t>(displayBits, 1)) + 7) / 8);
  const size_t sourceBytes = (pixels * std::max<size_t>(destination->bitsPerPixel, 1) + 7) / 8;
  for (auto [block, bytes] : {std::pair{&context->displayRow, displayBytes},
                              std::pair{&context->sourceRow, sourceBytes}}) {
    if (*block && core::MemUsableSize(*block) >= bytes) continue;
    (void)core::MemFreeAndClear(block);
    *block = static_cast<uint8_t*>(core::MemAlloc(bytes));
    if (!*block) return kErrInsufficientMemory;
  }
  return kOk;
}

}  // namespace krpls::view
