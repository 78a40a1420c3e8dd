/*
 * Prepares the display palettes, index map and threshold cell of a view, and paints stored image
 * rows onto its device context. BuildDisplayProcessing fills the RenderContext reached through the
 * destination header; PaintImage later uses that context, picks a row converter for the display's
 * depth and layout, and takes rows through reading, optional resampling, conversion and output.
 * Rows leave through a buffered DIB or as one-row device bitmaps. The buffers stay in the context
 * between paints, and a program-wide cache holds the last index map so that an unchanged pair of
 * palettes needs no new colour search.
 */
#include "view/display_paint.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"
#include "raster/palette_maps.h"
#include "raster/resample.h"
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
  // Nearest-colour searches made so far; a cache hit adds nothing, and freeing the cache does not
  // reset it.
  uint32_t searches = 0;
};

// One cache shared by all contexts, made on first use; its blocks stay allocated until
// FreeDisplayIndexMapCache.
IndexMapCache& Cache() {
  static IndexMapCache cache;
  return cache;
}

constexpr size_t kPaletteBytes = 768;

// The sizes must agree before any bytes are compared, so two palettes of different length with the
// same leading colours do not count as equal. A null palette or an empty cache is a miss.
bool CacheHolds(const IndexMapCache& cache, const uint8_t* logical, const uint8_t* display) {
  if (!cache.map || !logical || !display) return false;
  const size_t logicalSize = core::MemUsableSize(logical);
  const size_t displaySize = core::MemUsableSize(display);
  if (logicalSize != cache.logicalSize || displaySize != cache.displaySize) return false;
  const size_t n = std::min({logicalSize, displaySize, kPaletteBytes});
  return std::memcmp(cache.logical, logical, n) == 0 && std::memcmp(cache.display, display, n) == 0;
}

// Stores copies, so the caller remains free to release or change its palettes and map. When a
// block cannot be allocated nothing is stored, and a later call tries the missing blocks again.
void RememberMap(const uint8_t* logical, const uint8_t* display, const uint8_t* map) {
  IndexMapCache& cache = Cache();
  for (uint8_t** block : {&cache.logical, &cache.display}) {
    if (!*block) *block = static_cast<uint8_t*>(core::MemAlloc(kPaletteBytes));
  }
  if (!cache.map) cache.map = static_cast<uint8_t*>(core::MemAlloc(256));
  if (!cache.logical || !cache.display || !cache.map) return;
  const size_t logicalSize = core::MemUsableSize(logical);
  const size_t displaySize = core::MemUsableSize(display);
  // Cleared first, so that a palette shorter than 768 bytes is followed by zeros and not by the
  // tail of the palette remembered before.
  std::memset(cache.logical, 0, kPaletteBytes);
  std::memset(cache.display, 0, kPaletteBytes);
  std::memcpy(cache.logical, logical, std::min(logicalSize, kPaletteBytes));
  std::memcpy(cache.display, display, std::min(displaySize, kPaletteBytes));
  std::memcpy(cache.map, map, 256);
  cache.logicalSize = logicalSize;
  cache.displaySize = displaySize;
}

// Palette entries for a depth: 1 gives 2, 4 gives 16, 8 gives 256. A depth outside 1 to 8, such as
// 24, gives 0, which callers read as having no palette.
uint32_t ColourCount(int depth) {
  return depth >= 1 && depth <= 8 ? 1u << depth : 0u;
}

}  // namespace

// Hangs a new block of 3 bytes per entry on the destination and fills it from the output palette
// or the fixed one. The old pointer is overwritten without being freed, so a caller that needs it
// must save it first. The new block stays in the header even when filling it fails, which callers
// detect by comparing pointers. Without a source, the destination describes itself.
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

// Must run after the palette has been filled and with the header's real depth, because the black
// and white indices are searched in that palette.
void SetDestinationPaletteFields(engine::ImageHeader* destination) {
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
  // Holds the entry count, one past the last index: 16 for a 4-bit palette, 256 for an 8-bit one.
  destination->lastIndex = static_cast<uint16_t>(count);
}

namespace {

// Automatic mode survives just for a single view whose source, destination and display are all 8
// bits deep; with two views open, or a 24-bit source, it turns into fixed mode. Without a palette
// manager the mode is fixed as well.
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
  // Displays deeper than 8 bits show colours directly, so the method is settled here without
  // looking at the settings.
  if (ViewDeviceBits(context->view) > 8) {
    context->method = raster::kColorMethodSnap;
    return;
  }
  // The key joins source tag, destination tag and option name, which lets each pair of formats
  // carry its own method. A key that is absent means DITH, while a value that matches none of the
  // names ends at HALF.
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

// Gives each index of the logical palette the nearest index of the display palette. Both palettes
// must be in the context already. On displays of other depths it succeeds without touching the
// map.
Result BuildDisplayIndexMap(engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context || ViewDeviceBits(context->view) != 8) return kOk;
  IndexMapCache& cache = Cache();
  // A hit still hands out a copy, because the context frees its own map when it is replaced. If
  // that copy cannot be allocated, the code goes on to the full build instead of failing.
  if (CacheHolds(cache, context->logicalPalette, context->displayPalette)) {
    auto* map = static_cast<uint8_t*>(core::MemAlloc(256));
    if (map) {
      std::memcpy(map, cache.map, 256);
      (void)core::MemFreeAndClear(&context->indexMap);
      context->indexMap = map;
      return kOk;
    }
  }
  // The colour search takes a header, so two clones carry the two palettes. The palettes are
  // borrowed from the context and read again after the clones are gone, so FreeImageHeader has to
  // leave them alone.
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
  // Keeps reads inside a short palette: with 48 usable bytes there are 16 entries, and indices 16
  // to 255 map to 0.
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
  // The old map is released only at this point, so a failed allocation above leaves it in use.
  context->indexMap = map;
  if (context->logicalPalette && context->displayPalette)
    RememberMap(context->logicalPalette, context->displayPalette, map);
  return kOk;
}

uint32_t DisplayIndexMapSearches() {
  return Cache().searches;
}

// Contexts hold their own copies of the map, so views that are open keep working; the next lookup
// misses because the map is null.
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
  // The copy lets the halftone setup see the display's depth while the destination keeps its own.
  // It shares the original's pointers and therefore must not be freed.
  engine::ImageHeader copy = *destination;
  copy.bitsPerPixel = static_cast<uint8_t>(bits);
  raster::ThresholdCell cell;
  const Result r = raster::SetupHalftoneScreen(source ? *source : *destination, copy,
                                               context->method, &cell);
  if (r != kOk) return r;
  const size_t entries = size_t{cell.width} * cell.height;
  // At least one entry is allocated, so an empty cell still leaves a non-null pointer and
  // BuildDisplayProcessing does not set it up again on its next run.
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
      // Division by 5 narrows the range for 256-colour displays: t = 255 gives 129 / 5 = 25, and t
      // = 0 gives -126 / 5 = -25, since integer division drops the fraction.
      cells[i] = static_cast<int16_t>((t - 126) / 5);
    } else {
      cells[i] = static_cast<int16_t>(t);
    }
  }
  (void)core::MemFreeAndClear(&context->thresholdCell);
  // The context takes over the new block, while the ThresholdCell it was computed from is freed
  // below. Width and height must change together with it.
  context->thresholdCell = cells;
  context->cellWidth = cell.width;
  context->cellHeight = cell.height;
  raster::FreeThresholdCell(&cell);
  return kOk;
}

namespace {

// An 8-bit display without a hardware palette realises nothing: its indices show colours
// of its own, which the index map must match rather than the system palette stand-in
// the palette manager gives such a display. Read back through a row of every index.
void ReadFixedDisplayColours(View* view, uint8_t* display) {
  using namespace platform;
  // display must have room for 256 entries of 3 bytes, which holds because the caller comes here
  // just for 8-bit displays.
  const HDC dc = GetViewDC(view);
  if (dc == HDC{}) return;
  if (!(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
    std::array<uint8_t, 256> indices{};
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i);
    const HBITMAP bitmap = CreateBitmap(256, 1, 1, 8, indices.data());
    BITMAPINFO info{};
    info.bmiHeader = {40, 256, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // One row of 256 pixels at 3 bytes is 768 bytes, already a multiple of 4, so the DIB row needs
    // no padding.
    std::array<uint8_t, 3 * 256> bgr{};
    // When the row cannot be read back, the colours PrepareImagePalette stored in display remain.
    if (bitmap != HBITMAP{} && GetDIBits(dc, bitmap, 0, 1, bgr.data(), &info, DIB_RGB_COLORS) == 1) {
      for (size_t i = 0; i < 256; ++i) {
        // The DIB stores blue, green, red; palettes here are red, green, blue.
        display[3 * i] = bgr[3 * i + 2];
        display[3 * i + 1] = bgr[3 * i + 1];
        display[3 * i + 2] = bgr[3 * i];
      }
    }
    if (bitmap != HBITMAP{}) DeleteObject(bitmap);
  }
  ReleaseViewDC(view, dc);
}

}  // namespace

// Uses the destination's palette field twice. The first pass, with the depth switched to the
// display's, makes the logical and display palettes and moves them into the context; the second,
// at the real depth, makes the destination's own palette. Method, index map and threshold cell
// come last because they build on the earlier results: the halftone setup, for one, needs the
// method.
Result BuildDisplayProcessing(engine::ImageHeader* source, engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context) return kErrInternal;
  if (destination->stageFlags & kScreenSkipDisplaySetup) return kOk;
  View* view = context->view;
  const int16_t mode = EffectivePaletteMode(view, source, destination);
  context->exactPalette = mode != kPaletteFixed ? 1 : 0;
  // The palette builder sizes its block by the header's depth, so the depth is changed for a
  // while; each return before it is restored below has to put savedDepth back itself.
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
    if (r == kOk) {
      int16_t error = 0;
      context->palette = static_cast<uintptr_t>(
          PrepareImagePalette(view, source, destination, display, &error));
      r = error;
    }
    if (r == kOk && context->palette == 0) r = kErrInternal;
    // Has to follow PrepareImagePalette, which writes display too and would replace the colours
    // read from the device.
    if (r == kOk && deviceBits == 8) ReadFixedDisplayColours(view, display);
    // A changed pointer shows that a new palette was allocated, even if a later step failed. It
    // moves to the context in either case, so the block is not lost and the field is free for the
    // second pass.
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
    // Automatic mode counts as fixed here when several views are open; unlike
    // EffectivePaletteMode, this test does not look at depths.
    const bool automaticAsFixed = paletteMode == kPaletteAutomatic && manyViews;
    const bool output = (paletteMode != kPaletteFixed && !automaticAsFixed) ||
                        (destination->stageFlags & kScreenWantsOutputPalette);
    uint8_t* const before = destination->palette;
    const Result r = FillDestinationPalette(source, destination, output);
    // Header and context now point at the same block. This is recorded before r is tested, so the
    // context knows the palette even when filling it failed.
    if (destination->palette != before) context->destinationPalette = destination->palette;
    if (r != kOk) return r;
  }
  SetDestinationPaletteFields(destination);
  ReadDisplayCprocTag(source, destination);
  // An existing map or threshold cell is kept, so one made for other palettes or another method
  // has to be cleared before this call if it should be rebuilt.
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
    // The difference of two 32-bit coordinates may not fit 32 bits, so lengths and the products
    // below are computed in 64.
    if (int64_t{*s1} - *s0 > size) *s1 = static_cast<int32_t>(int64_t{*s0} + size);
    const int64_t length = int64_t{*s1} - *s0;
    const int32_t lo = std::max(*s0, first);
    const auto hi = static_cast<int32_t>(std::min(int64_t{*s1}, int64_t{first} + size));
    // Without overlap both ranges become empty; PaintImage sees the width or height of 0 and stops
    // without drawing.
    if (length <= 0 || hi <= lo) {
      *s1 = *s0;
      *d1 = *d0;
      return;
    }
    const int64_t span = int64_t{*d1} - *d0;
    // Saved because d0 is overwritten before the new d1 is computed from the same origin.
    const int32_t from = *d0;
    *d0 = static_cast<int32_t>(from + span * (lo - *s0) / length);
    *d1 = static_cast<int32_t>(from + span * (hi - *s0) / length);
    *s0 = lo;
    *s1 = hi;
  };
  // Example: for an image 100 wide starting at 0, a source of -20 to 80 shown on 0 to 200 is held
  // to 0 to 80, and the destination's left edge moves to 200 x 20 / 100 = 40.
  clip(imageLeft, imageWidth, &source->left, &source->right, &destination->left,
       &destination->right);
  clip(imageTop, imageHeight, &source->top, &source->bottom, &destination->top,
       &destination->bottom);
}

// Drives the paint row by row through the callbacks in loop; the first error from reading or
// output ends it, with the rows sent so far left on the screen. Empty rectangles succeed without
// reading.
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
  // Spreads the rows with whole numbers: an output row adds sourceHeight, a finished source row
  // takes away height. Enlarging 2 rows to 5, the first row is put 3 times (0, 2, 4), leaves 6 - 5
  // = 1 and the second is put twice. Reducing 4 rows to 2 puts rows 0 and 2.
  int64_t accumulator = 0;
  for (int32_t y = loop.source.top; y < loop.source.bottom; ++y) {
    // A source row that yields no output is neither read nor resampled, which saves the work when
    // reducing.
    if (accumulator < height) {
      if (Result r = loop.readRow(y, loop.readBuffer); r != kOk) return r;
      loop.resample(loop.readBuffer, loop.resampled, count, outWidth);
      if (loop.convertOnce) loop.convert(loop.resampled, loop.displayRow, outWidth, context);
    }
    while (accumulator < height) {
      // Repeated rows are converted anew, because the converter gets the context, whose row number
      // and error row can change from one output row to the next.
      if (!loop.convertOnce) loop.convert(loop.resampled, loop.displayRow, outWidth, context);
      if (Result r = loop.putRow(loop.displayRow); r != kOk) return r;
      accumulator += sourceHeight;
    }
    accumulator -= height;
  }
  return kOk;
}

// Fills a ConverterChoice from the context and the image, and gets the error row ready when the
// method needs one. Null means that no converter fits or that memory ran out; callers treat both
// as a failure to draw.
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
  // The grey test needs a header, so a temporary one carries the palette; the cast is there
  // because the header's field is not const. Other entry counts leave greyPalette at its default.
  if (palette && (entries == 16 || entries == 256) && (sourceBits == 4 || sourceBits == 8)) {
    engine::ImageHeader probe{};
    probe.bitsPerPixel = static_cast<uint8_t>(sourceBits);
    probe.palette = const_cast<uint8_t*>(palette);
    probe.paletteFlags = engine::kPalettePresent;
    choice.greyPalette = raster::IsGrayPalette(probe, 0);
  }
  const raster::DisplayRowConverter convert = SelectRowConverter(choice);
  if (!convert || context.method != raster::kColorMethodDiff) return convert;
  // Three 16-bit errors per pixel with 4 spare pixels: a width of 640 needs 644 x 6 = 3864 bytes.
  // A row that is already large enough is used again.
  const size_t bytes = (size_t(std::max(errorWidth, 0)) + 4) * 3 * sizeof(int16_t);
  if (core::MemUsableSize(context.errorRow) < bytes) {
    (void)core::MemFreeAndClear(&context.errorRow);
    context.errorRow = static_cast<int16_t*>(core::MemAlloc(bytes));
    if (!context.errorRow) return nullptr;
  }
  // Clearing keeps errors of an earlier paint out of the new one. For the same reason this
  // function belongs before the first row and not between rows.
  std::memset(context.errorRow, 0, core::MemUsableSize(context.errorRow));
  return convert;
}

Result DrawScaledToGrey(RenderContext& context, const platform::RECT& source,
                        const platform::RECT& destination, int16_t displayBits, int16_t format,
                        bool dibRgbOrder, const std::function<bool(int32_t, uint8_t*)>& readRow,
                        const DisplayRowSink& put) {
  // AllocDisplayRowBuffers has to run before this, since converted rows are written to the
  // context's displayRow.
  if (!context.displayRow) return kErrInsufficientMemory;
  uint8_t* const imagePalette = context.sourcePalette;
  auto* ramp = static_cast<uint8_t*>(core::MemAlloc(768));
  if (!ramp) return kErrOutOfMemory;
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  static constexpr uint8_t kWhite[3] = {255, 255, 255};
  // The ramp runs from the image's entry 0 (bytes 0 to 2) to entry 1 (bytes 3 to 5), or from black
  // to white when there is no palette.
  const std::array<uint8_t, 768> built = BuildGreyRamp(imagePalette ? imagePalette : kBlack,
                                                       imagePalette ? imagePalette + 3 : kWhite);
  std::memcpy(ramp, built.data(), built.size());
  // Converters look colours up through the context, so the ramp takes the image palette's place
  // while rows are drawn. It must be swapped back before it is freed.
  context.sourcePalette = ramp;
  const int32_t width = destination.right - destination.left;
  Result result = kErrInternal;
  // Reduced rows hold 8-bit grey levels, so the converter is chosen for 8 source bits and 256
  // entries and not for the image's own depth. If none is found, kErrInternal remains.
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

void FillViewBackground(View* view, platform::HDC dc, const engine::ImageHeader* header) {
  using namespace platform;
  // Printer views and views without a strip are left alone. The strip begins at the right edge of
  // the device rectangle and has its height.
  if (!view || view->backgroundStrip == 0 || view->kind == kViewPrinter) return;
  engine::Rgb colour{255, 255, 255};
  if (const char* text = core::GetTag(header ? header->tags : nullptr, "BKGD"))
    (void)engine::ParseHexRgb(text, &colour);
  const HBRUSH brush = CreateSolidBrush(PALETTERGB(colour.red, colour.green, colour.blue));
  const HGDIOBJ old = SelectObject(dc, brush);
  const RECT& d = view->device;
  PatBlt(dc, d.right, d.top, view->backgroundStrip, d.bottom - d.top, PATCOPY);
  // The brush has to leave the DC before it is deleted; the stock white brush takes over when no
  // earlier one is known.
  SelectObject(dc, old != HGDIOBJ{} ? old : GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

// Sets up the BITMAPINFO and the row buffer for PutDIBRow and restarts the buffering, so it must
// run before the first row of a paint. On 8-bit and shallower displays the display palette has to
// exist by then, as its colours go into the header.
Result PrepareDIBHeader(engine::ImageHeader* header, int16_t bits, int16_t width) {
  using namespace platform;
  RenderContext* context = ScreenContextOf(header);
  if (!context) return kErrInsufficientMemory;
  (void)core::MemFreeAndClear(&context->dibHeader);
  // Depths other than 1, 4 and 8 are sent as 24 bits without a colour table.
  const bool indexed = bits == 1 || bits == 4 || bits == 8;
  const uint32_t colours = indexed ? 1u << bits : 0u;
  auto* info = static_cast<BITMAPINFO*>(core::MemAlloc(sizeof(BITMAPINFO)));
  if (!info) return kErrInsufficientMemory;
  context->dibHeader = info;
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = 40;
  h.biWidth = width;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(indexed ? bits : 24);
  h.biCompression = BI_RGB;
  h.biXPelsPerMeter = h.biYPelsPerMeter = 11811;
  // No more colours are copied than the display palette holds, so a 16-entry palette with an 8-bit
  // DIB is not read past its end.
  const size_t shown = context->displayPalette
                           ? std::min<size_t>(colours, core::MemUsableSize(context->displayPalette) / 3)
                           : 0;
  for (size_t i = 0; i < shown; ++i) {
    const uint8_t* c = context->displayPalette + 3 * i;
    info->bmiColors[i] = {c[2], c[1], c[0], 0};
  }
  const uint32_t rowBytes = DibRowBytes(width, h.biBitCount);
  // Large enough for one row at least, so a non-empty row gives dibRows of 1 or more. A buffer of
  // 65536 bytes with rows of 1920 bytes holds 34 rows.
  const size_t bufferBytes = std::max<size_t>(header->bufferSize, rowBytes);
  if (core::MemUsableSize(context->rowBuffer) < bufferBytes) {
    (void)core::MemFreeAndClear(&context->rowBuffer);
    context->rowBuffer = static_cast<uint8_t*>(core::MemAlloc(bufferBytes));
    if (!context->rowBuffer) return kErrInsufficientMemory;
  }
  context->rowBytes = static_cast<uint16_t>(rowBytes);
  context->dibRows = static_cast<uint16_t>(std::min<size_t>(bufferBytes / std::max<uint32_t>(rowBytes, 1), 0xFFFF));
  context->bufferedRows = 0;
  context->dibWidth = static_cast<uint16_t>(width);
  // A positive height declares the rows bottom-up, which matches how PutDIBRow fills the buffer
  // from its end.
  h.biHeight = context->dibRows;
  h.biSizeImage = rowBytes * context->dibRows;
  return kOk;
}

namespace {

// What of rows top..top + height - 1 (width pixels from x 0) lies in the view's update
// area: a painting touches nothing outside it (a scrolled window keeps its moved pixels).
platform::RECT UpdatePart(const RenderContext& context, int32_t top, int32_t width, int32_t height) {
  platform::RECT r{0, top, width, top + height};
  if (const View* view = context.view) {
    const platform::RECT& area = view->headerRect;
    r = {std::max(r.left, area.left), std::max(r.top, area.top), std::min(r.right, area.right),
         std::min(r.bottom, area.bottom)};
  }
  // Without overlap the result has left at or past right, or top at or past bottom; callers test
  // for that before blitting.
  return r;
}

// The n rows buffered last, the first of them at the current row - n.
void SendDibRows(const RenderContext& context, platform::HDC dc, uint16_t n) {
  using namespace platform;
  const auto* info = static_cast<const BITMAPINFO*>(context.dibHeader);
  // With 10 slots and n = 3 the rows lie in slots 7 to 9, the newest in slot 7. A bottom-up DIB
  // begins with its bottom row, so this is the order it expects.
  const uint8_t* rows = context.rowBuffer + (size_t{context.dibRows} - n) * context.rowBytes;
  // If the update area ends two rows above the current row, part.bottom is rowNumber - 2, and the
  // copy below starts at DIB row 2, passing over the two newest rows.
  const RECT part = UpdatePart(context, context.rowNumber - n, context.dibWidth, n);
  if (part.left >= part.right || part.top >= part.bottom) return;
  // DIB rows count from the bottom one, which is the current row - 1.
  SetDIBitsToDevice(dc, part.left, part.top, part.right - part.left, part.bottom - part.top,
                    part.left, context.rowNumber - part.bottom, 0, n, rows, info, DIB_RGB_COLORS);
}

}  // namespace

Result PutDIBRow(engine::ImageHeader* header, const uint8_t* row, platform::HDC dc) {
  RenderContext* context = ScreenContextOf(header);
  if (!context || !context->dibHeader || context->dibRows == 0) return kOk;
  // Counted before the block may be sent, because SendDibRows places its first row at rowNumber -
  // n.
  ++context->rowNumber;
  // The first row goes to the last slot and later rows in front of it; with 10 slots the order is
  // 9, 8, 7 and so on.
  const size_t at = size_t{context->dibRows} - context->bufferedRows - 1;
  std::memcpy(context->rowBuffer + at * context->rowBytes, row, context->rowBytes);
  if (++context->bufferedRows == context->dibRows) {
    SendDibRows(*context, dc, context->dibRows);
    context->bufferedRows = 0;
  }
  return kOk;
}

// Has to follow the last PutDIBRow while the DC is still valid, or the rows of a partly filled
// buffer do not appear. With 25 rows and 10 slots, two blocks have been sent and 5 rows wait for
// this call.
Result FlushDIBRows(engine::ImageHeader* header, platform::HDC dc) {
  RenderContext* context = ScreenContextOf(header);
  if (!context || !context->dibHeader || context->bufferedRows == 0) return kOk;
  SendDibRows(*context, dc, context->bufferedRows);
  context->bufferedRows = 0;
  return kOk;
}

namespace {

// Shows a colour or a device pixel at the screen's (0, 0) and reads it back, the old
// pixel put back afterwards.
class ScreenPixel {
 public:
  ScreenPixel() : dc_(platform::CreateDC("DISPLAY", "", "", nullptr)) {
    if (dc_ != platform::HDC{}) saved_ = platform::GetPixel(dc_, 0, 0);
  }
  ~ScreenPixel() {
    if (dc_ == platform::HDC{}) return;
    platform::SetPixel(dc_, 0, 0, saved_);
    platform::DeleteDC(dc_);
  }
  // Copying is ruled out because two destructors would delete the same DC.
  ScreenPixel(const ScreenPixel&) = delete;
  ScreenPixel& operator=(const ScreenPixel&) = delete;

  // The 1 x 1 compatible bitmap holding the screen pixel, selected into a memory DC.
  template <typename Read>
  void WithBitmapOfPixel(Read read) {
    using namespace platform;
    if (dc_ == HDC{}) return;
    const HDC memory = CreateCompatibleDC(dc_);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc_, 1, 1);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, 1, 1, dc_, 0, 0, SRCCOPY);
    // GetDIBits requires a bitmap that is not selected into a DC, so the bitmap is taken out
    // before read runs.
    SelectObject(memory, old);
    read(memory, bitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
  }
  platform::HDC dc() const { return dc_; }

 private:
  platform::HDC dc_;
  platform::COLORREF saved_ = 0;
};

}  // namespace

// Returns the device's own bytes for the colour, first byte lowest: bytes 00 F8 of a 16-bit
// display give 0xF800. Bytes the pixel does not have stay 0, and so does the whole result without
// a screen DC.
uint32_t ReadPixelViaBitmapBits(uint8_t red, uint8_t green, uint8_t blue) {
  ScreenPixel screen;
  if (screen.dc() == platform::HDC{}) return 0;
  platform::SetPixel(screen.dc(), 0, 0, platform::RGB(red, green, blue));
  uint8_t bytes[4] = {};
  screen.WithBitmapOfPixel([&](platform::HDC, platform::HBITMAP bitmap) {
    (void)platform::GetBitmapBits(bitmap, 4, bytes);
  });
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// The same reading through a 24-bit DIB, so the result shows the order of the DIB's colour bytes:
// blue first makes pure red 0xFF0000.
uint32_t ReadPixelViaDIBits(uint8_t red, uint8_t green, uint8_t blue) {
  using namespace platform;
  ScreenPixel screen;
  if (screen.dc() == HDC{}) return 0;
  SetPixel(screen.dc(), 0, 0, RGB(red, green, blue));
  // A one-pixel 24-bit row takes 3 bytes padded to 4, hence the size of the buffer.
  uint8_t bytes[4] = {};
  screen.WithBitmapOfPixel([&](HDC memory, HBITMAP bitmap) {
    BITMAPINFO info{};
    info.bmiHeader = {40, 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    (void)GetDIBits(memory, bitmap, 0, 1, bytes, &info, DIB_RGB_COLORS);
  });
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
}

// Shows pure red: with blue first the lowest byte is 0, so a non-zero one means red comes first.
// Without a screen DC the answer is false.
bool DisplayDibIsRgbOrder() {
  return (ReadPixelViaDIBits(255, 0, 0) & 0xFF) != 0;
}

DisplayProbe ScreenDisplayProbe() {
  DisplayProbe probe;
  probe.readPixel = ReadPixelViaBitmapBits;
  // Finds out how the display decodes a 16-bit value: the raw bytes go into a device bitmap, the
  // bitmap onto the screen pixel, and GetPixel reports the colour. Without a screen DC the result
  // is black.
  probe.decodePixel16 = [](uint16_t pixel) {
    using namespace platform;
    std::array<uint8_t, 3> rgb{};
    ScreenPixel screen;
    if (screen.dc() == HDC{}) return rgb;
    const HDC memory = CreateCompatibleDC(screen.dc());
    const HBITMAP bitmap = CreateCompatibleBitmap(screen.dc(), 1, 1);
    // Low byte first, so 0xF800 is stored as 00 F8.
    const uint8_t bytes[2] = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8)};
    (void)SetBitmapBits(bitmap, 2, bytes);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(screen.dc(), 0, 0, 1, 1, memory, 0, 0, SRCCOPY);
    BitBlt(memory, 0, 0, 1, 1, screen.dc(), 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    const COLORREF c = GetPixel(screen.dc(), 0, 0);
    rgb = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
           static_cast<uint8_t>((c >> 16) & 0xFF)};
    return rgb;
  };
  return probe;
}

namespace {

// One display row as a one-row device bitmap blitted at the context's current row.
Result BlitDisplayRow(RenderContext& context, const View& view, platform::HDC dc,
                      platform::HDC memory, int16_t width, const uint8_t* row) {
  using namespace platform;
  const HBITMAP bitmap = CreateBitmap(width, 1, view.planes, view.bitsPerPixel, row);
  if (bitmap == HBITMAP{}) return kErrUndefined;
  const HGDIOBJ old = SelectObject(memory, bitmap);
  const RECT part = UpdatePart(context, context.rowNumber, width, 1);
  // A row outside the update area counts as drawn; treating it as an error would end the painting
  // of a partly covered image.
  const bool blitted = part.left >= part.right || part.top >= part.bottom ||
                       BitBlt(dc, part.left, part.top, part.right - part.left, 1, memory, part.left,
                              0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  // Moves on for skipped rows too, so the rows after them keep their place.
  ++context.rowNumber;
  return blitted ? kOk : kErrUndefined;
}

struct PaintSetup {
  int16_t bits = 0;
  int16_t format = 0;
};

// The display's bits and layout: DISPTYPE, probing the display for 0 (or absent).
bool FindDisplayLayout(const View& view, const engine::ImageHeader* header, PaintSetup* setup) {
  const int16_t deviceBits = ViewDeviceBits(&view);
  setup->format = static_cast<int16_t>(core::GetTagInt(header->tags, "DISPTYPE"));
  // A format given in the settings is used as it stands and just its depth is derived; this also
  // avoids the probe, which draws on the screen's corner pixel.
  if (setup->format != kDisplayProbe) {
    setup->bits = DisplayBitsForFormat(setup->format, deviceBits);
    return true;
  }
  return ProbeDisplayFormat(static_cast<int16_t>(view.bitsPerPixel), static_cast<int16_t>(view.planes),
                            ScreenDisplayProbe(), &setup->bits, &setup->format) == 0;
}

}  // namespace

// Needs the context that BuildDisplayProcessing has filled. Layout, palette and converter are
// settled before BeginViewPaint, so failures up to there can return directly; after it, returns go
// through finish.
Result PaintImage(engine::ImageHeader* destination) {
  using namespace platform;
  RenderContext* context = ScreenContextOf(destination);
  if (!context || !context->view) return kErrInternal;
  View& view = *context->view;
  view.drawing = 1;
  PaintSetup setup;
  if (!FindDisplayLayout(view, destination, &setup)) return kErrVideoMode;
  core::OpFile* op = destination->opFile;
  const core::ImageDescriptor* image = op ? op->descriptor : nullptr;
  if (!image || !image->rowBuffer) return kErrInternal;
  const auto sourceBits = static_cast<int16_t>(image->bitsPerPixel);
  // The stored image's own palette comes first; the destination's is used when the store has none.
  context->sourcePalette = image->palette ? image->palette : destination->palette;
  // Limited by both the palette's size and the depth: a 768-byte palette with a 4-bit image counts
  // 16 entries, and images above 8 bits count 0.
  const uint32_t paletteEntries =
      context->sourcePalette
          ? std::min<uint32_t>(uint32_t(core::MemUsableSize(context->sourcePalette) / 3),
                               sourceBits <= 8 ? 1u << sourceBits : 0u)
          : 0;
  // Both output paths place rows by this counter, so it must be 0 before the first one.
  context->rowNumber = 0;
  const bool dib = setup.format == kDisplayDib;
  const bool rgbOrder = dib && setup.bits == 24 && DisplayDibIsRgbOrder();
  // The two colours of a 1-bit image are read back once per paint, through the same kind of bitmap
  // that the chosen output path sends.
  if (sourceBits == 1 && paletteEntries >= 2) {
    const uint8_t* p = context->sourcePalette;
    auto read = dib ? ReadPixelViaDIBits : ReadPixelViaBitmapBits;
    context->bilevelPixel0 = read(p[0], p[1], p[2]);
    context->bilevelPixel1 = read(p[3], p[4], p[5]);
  }
  // The larger of the two widths, so that the error row also suits an image enlarged on the view.
  const int32_t errorWidth = std::max<int32_t>(destination->width, view.device.right - view.device.left);
  raster::DisplayRowConverter convert =
      ChooseDisplayConverter(*context, setup.bits, sourceBits, setup.format, context->sourcePalette,
                             paletteEntries, errorWidth, rgbOrder);
  if (!convert) return kErrInternal;

  // Images of up to 4 bits are drawn again as a whole.
  if (sourceBits <= 4 && view.kind == kViewWindow) GetClientRect(view.windowHandle, &view.headerRect);
  // A Windows paint DC is clipped to the invalid region, so the area has to be marked before
  // BeginViewPaint or nothing in it would be drawn.
  InvalidateRect(view.windowHandle, &view.headerRect, false);
  PAINTSTRUCT paint{};
  const HDC dc = BeginViewPaint(&view, &paint);
  // DIB rows are matched against the DC's palette: without the view's own, a palette
  // display would show them in the static colours only.
  const HPALETTE viewPalette = static_cast<HPALETTE>(context->palette);
  const HPALETTE previousPalette =
      context->palette != 0 ? SelectPalette(dc, viewPalette, false) : HPALETTE{};
  if (context->palette != 0) (void)RealizePalette(dc);
  FillViewBackground(&view, dc, destination);
  if (view.kind == kViewFullScreen) {
    POINT corners[2] = {{view.window.left, view.window.top}, {view.window.right, view.window.bottom}};
    // The window corners are in device units while PatBlt takes logical ones.
    DPtoLP(dc, corners, 2);
    PatBlt(dc, corners[0].x, corners[0].y, corners[1].x - corners[0].x, corners[1].y - corners[0].y,
           BLACKNESS);
  }
  const HDC memory = CreateCompatibleDC(dc);
  // Undoes what has been set up since BeginViewPaint. The view's palette has to leave the DC here,
  // because ReleaseViewPalette may delete it later.
  auto finish = [&](Result r) {
    DeleteDC(memory);
    if (previousPalette != HPALETTE{}) SelectPalette(dc, previousPalette, false);
    (void)EndViewPaint(&view, &paint);
    return r;
  };

  // device says where to paint and vectorExtent which part of the image to show. Copies are
  // clipped, so the view's own rectangles stay as they are.
  RECT target = view.device;
  RECT source = view.vectorExtent;
  ClipPaintRects(image->x0, image->firstRow, image->width, image->height, &source, &target);
  const int32_t targetWidth = target.right - target.left;
  const int32_t targetHeight = target.bottom - target.top;
  const int32_t sourceWidth = source.right - source.left;
  if (targetWidth <= 0 || targetHeight <= 0 || sourceWidth <= 0) return finish(kOk);
  // The row functions take 16-bit widths, so a wider target is cut to 32763 pixels.
  const auto width16 = static_cast<int16_t>(std::min<int32_t>(targetWidth, INT16_MAX - 4));
  // May replace displayRow and sourceRow, so it has to run before the loop below copies those
  // pointers. The wider of source and target decides the size.
  if (Result r = AllocDisplayRowBuffers(destination, std::max<int16_t>(width16, static_cast<int16_t>(sourceWidth)), setup.bits); r != kOk)
    return finish(r);
  // Rounded up to whole bytes: 13 pixels take 2 bytes at 1 bit and 39 at 24 bits.
  const uint32_t rowBytes = (uint32_t(sourceWidth) * uint32_t(sourceBits) + 7) / 8;
  const uint32_t firstByte = (uint32_t(source.left - image->x0) * uint32_t(sourceBits) + 7) / 8;
  const bool sameSize = sourceWidth == targetWidth && source.bottom - source.top == targetHeight;
  if (dib) {
    if (Result r = PrepareDIBHeader(destination, setup.bits, sameSize ? static_cast<int16_t>(sourceWidth) : width16); r != kOk)
      return finish(r);
  }
  const DisplayRowSink put = [&](const uint8_t* row) -> Result {
    if (dib) return PutDIBRow(destination, row, dc);
    return BlitDisplayRow(*context, view, dc, memory, sameSize ? static_cast<int16_t>(sourceWidth) : width16, row);
  };
  // The row's bytes never run past the store's row (the painted part is held to the image).
  const uint32_t readable = std::min<uint32_t>(rowBytes, image->rowBytes > firstByte ? image->rowBytes - firstByte : 0);
  auto readInto = [&](int32_t y, uint8_t* into) -> Result {
    if (Result r = core::ImageStoreSeekRow(op, y, firstByte); r != kOk) return r;
    return core::ImageStoreReadRowData(op, into, readable);
  };

  Result result = kOk;
  // This way runs its own row loop; the other branch still has a grey method of its own for 1-bit
  // rows that are reduced in width.
  if (CanShowScaledToGrey(sourceBits, source, target)) {
    result = DrawScaledToGrey(*context, source, target, setup.bits, setup.format, rgbOrder,
                              [&](int32_t y, uint8_t* bytes) { return readInto(y, bytes) == kOk; }, put);
  } else {
    PaintRowLoop loop;
    loop.source = source;
    loop.destinationWidth = sameSize ? static_cast<int16_t>(sourceWidth) : width16;
    loop.destinationHeight = static_cast<int16_t>(std::min<int32_t>(targetHeight, INT16_MAX));
    loop.convert = convert;
    // Snapping does not vary with the row, so the copies of an enlarged row can share one
    // conversion.
    loop.convertOnce = context->method == raster::kColorMethodSnap;
    loop.readBuffer = image->rowBuffer;
    loop.resampled = context->sourceRow;
    loop.displayRow = context->displayRow;
    loop.readRow = readInto;
    loop.putRow = put;
    // Declared outside the blocks below because the loop and the context keep plain pointers into
    // both vectors until DrawImageRows returns.
    std::vector<uint8_t> ramp;
    std::vector<uint8_t> greyRow;
    uint8_t* const imagePalette = context->sourcePalette;
    // At the same size no resampler is set, which sends DrawImageRows down its direct path.
    if (!sameSize) {
      switch (sourceBits) {
        case 24: loop.resample = raster::ResampleRow24; break;
        case 8: loop.resample = raster::ResampleRow8; break;
        case 4: loop.resample = raster::ResampleRow4; break;
        default: loop.resample = raster::ResampleRow1; break;
      }
      if (sourceBits == 1 && targetWidth < sourceWidth && imagePalette && paletteEntries >= 2) {
        // A reduced 1-bit row becomes grey levels between the two colours.
        const std::array<uint8_t, 768> built = BuildGreyRamp(imagePalette, imagePalette + 3);
        ramp.assign(built.begin(), built.end());
        greyRow.resize(size_t(width16) + 4);
        context->sourcePalette = ramp.data();
        // Chosen again because the shrunk rows are 8-bit grey, not the 1-bit data the first
        // converter was picked for.
        loop.convert = ChooseDisplayConverter(*context, setup.bits, 8, setup.format, ramp.data(),
                                              256, errorWidth, rgbOrder);
        loop.resample = raster::ShrinkRow1ToGray8;
        loop.resampled = greyRow.data();
      }
    }
    result = loop.convert ? DrawImageRows(*context, loop) : kErrInternal;
    // ramp ends with this block, so the context must not go on pointing at it.
    context->sourcePalette = imagePalette;
  }
  // The remaining rows have to go out before finish ends the paint and takes the DC away.
  if (result == kOk && dib) result = FlushDIBRows(destination, dc);
  return finish(result);
}

void ReleaseViewPalette(raster::RenderContext* context) {
  using namespace platform;
  if (!context || context->palette == 0) return;
  const auto palette = static_cast<HPALETTE>(context->palette);
  View* view = context->view;
  if (view && view->kind == kViewWindow) {
    const HDC dc = GetViewDC(view);
    if (dc != HDC{}) {
      // A palette should not be deleted while a DC has it selected, so the window's DC gets the
      // stock palette first.
      SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), false);
      ReleaseViewDC(view, dc);
    }
  }
  DeleteObject(palette);
  // Zero marks the palette as released, so a second call returns at once.
  context->palette = 0;
}

// Makes sure that displayRow and sourceRow hold width pixels plus 4 spare ones. Blocks that are
// large enough stay, so repeated paints of one size allocate nothing.
Result AllocDisplayRowBuffers(engine::ImageHeader* destination, int16_t width, int16_t displayBits) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context) return kErrInsufficientMemory;
  const size_t pixels = size_t(std::max<int16_t>(width, 0)) + 4;
  // Display pixels are counted in whole bytes: a width of 100 takes 104 bytes at 4 or 8 bits and
  // 312 at 24.
  const size_t displayBytes = pixels * ((size_t(std::max<int16_t>(displayBits, 1)) + 7) / 8);
  const core::ImageDescriptor* image = destination->opFile ? destination->opFile->descriptor : nullptr;
  // Uses the deeper of destination and stored image, since rows of the stored depth pass through
  // this buffer. At 1 bit, 104 pixels need (104 + 7) / 8 = 13 bytes.
  const size_t sourceBits = std::max<size_t>({destination->bitsPerPixel, image ? image->bitsPerPixel : 0u, 1});
  const size_t sourceBytes = (pixels * sourceBits + 7) / 8;
  for (auto [block, bytes] : {std::pair{&context->displayRow, displayBytes},
                              std::pair{&context->sourceRow, sourceBytes}}) {
    if (*block && core::MemUsableSize(*block) >= bytes) continue;
    (void)core::MemFreeAndClear(block);
    *block = static_cast<uint8_t*>(core::MemAlloc(bytes));
    // The pointer in the context is null after a failure, so a later call allocates again, but a
    // block already enlarged in this loop stays.
    if (!*block) return kErrInsufficientMemory;
  }
  return kOk;
}

}  // namespace krpls::view
