/*
 * Prepares a printer view's destination and prints its bands. At open the depth, palette and DIB
 * header are settled; each write then walks the page strip by strip, turning a band into a
 * bottom-up DIB in the context's row buffer and sending it to the printer. The page position lives
 * in the context and its band cursor, so a walk that runs out of bands returns success and the
 * next call resumes there. The pageOpen flag ties the parts together: the first printed band sets
 * it, and whoever ends the page clears it.
 */
#include "view/screen_print.h"

#include <cstring>
#include <span>

#include "core/memory.h"
#include "core/opfile.h"
#include "raster/band.h"
#include "raster/render_context.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "platform/gdi.h"
#include "view/app_state.h"
#include "view/display_paint.h"
#include "view/band_cursor.h"
#include "view/screen_geometry.h"
#include "view/screen_output.h"
#include "view/view.h"

namespace krpls::view {

// With dep 0, a 16-bit destination becomes 24 and an 8-bit printer that is not fast then cuts it
// to 8. With dep 24 on a fast 24-bit printer, an 8-bit source gives 8. With dep 8 on a printer
// that is not fast, a 16-bit destination skips the rounding and meets just the cap.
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
  // The cap comes after the rounding, so the result can be a depth outside 1, 4, 8 and 24, such as
  // 16; PrinterDibDepth then maps that to 24. A printer depth of 0 sets no cap.
  if (!fastPrint && depth > printerDepth && printerDepth > 0) depth = printerDepth;
  return depth;
}

// Depth 3 gives 4 and 5 gives 8; 0 and 1 both give 1.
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
  // A DIB row is either the stored pixels as they are or, above 16 bits of storage, 3 bytes a
  // pixel.
  const unsigned bits = storage > 16 ? 24 : storage;
  const BandRowLayout layout = MeasureBandRow(header.width, bits);
  const size_t total = size_t{layout.stride} * header.rows;
  // The buffer is kept from band to band and only grows; the context's pointer changes once the
  // larger block is there.
  if (core::MemUsableSize(context->rowBuffer) < total) {
    void* grown = core::MemReallocKeep(context->rowBuffer, total);
    if (!grown) return kErrInsufficientMemory;
    context->rowBuffer = static_cast<uint8_t*>(grown);
  }
  context->rowBits = uint32_t{header.width} * bits;
  context->bandRowWords = static_cast<uint16_t>(layout.words);
  context->rowBytes = static_cast<uint16_t>(layout.bytes);
  context->rowStride = layout.stride;
  // Source rows are packed without the DIB's padding, so they have a stride of their own. Ten
  // pixels at 24 bits take 30 bytes in the DIB and a stride of 32.
  const uint32_t sourceRowBytes = raster::PackedRowBytes(header.width, header.bitsPerPixel);
  const uint8_t* rows = bytes + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < header.rows; ++y) {
    const uint8_t* from = rows + size_t{y} * sourceRowBytes;
    // Turns the band upside down: of 4 rows, row 0 lands at 3 strides and row 3 at 0.
    uint8_t* to = context->rowBuffer + (size_t{header.rows} - 1 - y) * layout.stride;
    // Clears the padding, which would otherwise hold bytes of an earlier band.
    std::memset(to, 0, layout.stride);
    if (bits != 24) {
      // The shorter of the two lengths keeps the copy inside the target row.
      std::memcpy(to, from, std::min<size_t>(sourceRowBytes, layout.stride));
      continue;
    }
    // Takes the first 3 of each 4 source bytes and drops the last.
    for (uint16_t x = 0; x < header.width; ++x) std::memcpy(to + 3 * size_t{x}, from + 4 * size_t{x}, 3);
  }
  if (out) *out = {header.x0, header.firstRow, header.width, header.rows, static_cast<uint16_t>(bits)};
  return kOk;
}

namespace {

using platform::RECT;

// Rectangles that do not meet give crossed edges rather than zeros: 0..10 with 20..30 gives left
// 20, right 10. Test the result with IsEmpty before using its size.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& r) {
  return r.left >= r.right || r.top >= r.bottom;
}

// Puts the walk at the print area's top left corner. The visible window's origin and size are
// truncated separately, so the image rectangle's width is the whole part of w wherever x0 lies.
void StartPage(View* view, raster::RenderContext* context, BandCursor* cursor, const RECT& area) {
  const VisibleWindow& v = view->visible;
  cursor->image = {static_cast<int32_t>(v.x0), static_cast<int32_t>(v.y0),
                   static_cast<int32_t>(v.x0) + static_cast<int32_t>(v.w),
                   static_cast<int32_t>(v.y0) + static_cast<int32_t>(v.h)};
  context->rowNumber = cursor->row = static_cast<int16_t>(area.top);
  context->currentColumn = cursor->column = static_cast<int16_t>(area.left);
  const RECT& device = view->device;
  const bool sameSize = cursor->image.right - cursor->image.left == device.right - device.left &&
                        cursor->image.bottom - cursor->image.top == device.bottom - device.top;
  // Limits are set when image and device have equal size, so no scaling lies between them; limits
  // of 0 select the sequential walk.
  if (sameSize) {
    cursor->rightLimit = static_cast<int16_t>(area.right);
    cursor->bottomLimit = static_cast<int16_t>(area.bottom);
  } else {
    cursor->rightLimit = 0;
    cursor->bottomLimit = 0;
  }
  // The image origin in device units, less the device rectangle's own corner, is the shift between
  // band and page positions.
  const platform::POINT offset = ScaleOffsetToDevice(cursor->image, device);
  cursor->columnOffset = static_cast<int16_t>(offset.x - device.left);
  cursor->rowOffset = static_cast<int16_t>(offset.y - device.top);
}

}  // namespace

// The outer loop takes one strip of bands at a time and the inner loop the bands across it. The
// position is held twice, in the context and in the cursor, and both must move together, since the
// cursor's copy steers the search for the next band.
Result WalkPrintBands(engine::ImageHeader* destination, const BandPrinter& print, bool* pageDone) {
  if (pageDone) *pageDone = false;
  raster::RenderContext* context = ScreenContextOf(destination);
  if (!context || !context->view || !context->bandCursor) return kErrInternal;
  View* view = context->view;
  BandCursor* cursor = context->bandCursor;
  const RECT area = view->redraw.right != 0 ? view->redraw : view->device;
  // A page starts when no band of it was found yet: a row of 0 alone would also match a
  // first strip that goes on at the next call, which would then start over for ever.
  if (cursor->lastBand == 0) StartPage(view, context, cursor, area);
  bool printed = false;
  for (;;) {
    BandRect band;
    int16_t number = FirstBandInArea(cursor, &band);
    if (number == 0) break;
    int32_t stripBottom = context->rowNumber;
    for (; number != 0; number = NextBandInArea(cursor, &band)) {
      if (destination->progress && destination->progress(destination->status) != 0) {
        // The view counts as begun if this call printed something, or if the position has left the
        // area's corner, which an earlier call may have caused.
        const bool pageBegun = printed || context->rowNumber > area.top ||
                               context->currentColumn > area.left;
        if (pageBegun) view->flags[0] |= kViewPartial;
        return kErrUserAbort;
      }
      if (context->firstRow == kNoFirstRow) context->firstRow = band.y;
      const RECT rect{band.x, band.y, band.x + band.width, band.y + band.height};
      stripBottom = rect.bottom;
      const RECT inside = Intersect(rect, area);
      // A band outside the area still moves the column past itself; otherwise the strip would look
      // unfinished at the test after the loop.
      if (IsEmpty(inside)) {
        context->firstRow = kNoFirstRow;
        context->currentColumn = cursor->column = static_cast<int16_t>(rect.right);
        continue;
      }
      if (Result r = print(number, band, inside); r != kOk) return r;
      printed = true;
      // Starts from the area's edge when the column lies left of it. With an area of 100..400 and
      // column 0, a band 0..256 gives 100 + 156 = 256, and the next band 256..512 gives 256 + 144
      // = 400, which completes the strip.
      context->currentColumn = static_cast<int16_t>(
          std::max<int32_t>(context->currentColumn, inside.left) + (inside.right - inside.left));
      cursor->column = context->currentColumn;
    }
    // The strip lacks bands that have not arrived yet. Returning with row and column untouched
    // lets the next call go on in the middle of it.
    if (context->currentColumn < area.right) return kOk;
    context->currentColumn = cursor->column = static_cast<int16_t>(view->device.left);
    context->rowNumber = cursor->row = static_cast<int16_t>(stripBottom);
  }
  // Bands still to come continue the page at the next call; only a finished page lets
  // the next one start over (restarting would print the bands so far again, and the
  // engine may hand each band in the same place of the file).
  if (context->rowNumber < area.bottom) return kOk;
  view->flags[0] &= static_cast<uint16_t>(~kViewPartial);
  // A zero lastBand is what makes the next call run StartPage.
  cursor->lastBand = 0;
  cursor->row = 0;
  if (pageDone) *pageDone = true;
  // The values 0 and 1 are not used as a window handle.
  if (const uintptr_t progress = Frame().progressWindow; progress > 1) {
    platform::SendMessage(static_cast<platform::HWND>(static_cast<uint32_t>(progress)), kMsgHideProgress, 0, 0);
  }
  return kOk;
}

Result PreparePrinterOutput(engine::ImageHeader* source, engine::ImageHeader* destination) {
  using namespace platform;
  raster::RenderContext* context = ScreenContextOf(destination);
  View* view = context ? context->view : nullptr;
  if (!view) return kErrInternal;
  const int dep = core::GetTagInt(destination->tags, kOptionPrinterDepth);
  const bool fast = (destination->stageFlags & kScreenFastPrint) != 0;
  const int depth = PrinterDestinationDepth(dep, ViewDeviceBits(view), fast, destination->bitsPerPixel,
                                            source ? source->bitsPerPixel : destination->bitsPerPixel);
  destination->bitsPerPixel = static_cast<uint8_t>(depth);
  if (depth <= 8) {
    uint8_t* const before = destination->palette;
    const Result r = FillDestinationPalette(source, destination, true);
    // Recorded before the result is tested, so that close also frees a palette made by a call that
    // then failed. An unchanged pointer means the palette is not the driver's.
    if (destination->palette != before) context->destinationPalette = destination->palette;
    if (r != kOk) return r;
  }
  SetDestinationPaletteFields(destination);
  const int dibDepth = PrinterDibDepth(depth);
  // The number of colour table entries: 256 for depth 8, 2 for depth 1, and 0 for 24 bits, which
  // has no table.
  context->colourCount = static_cast<int16_t>(dibDepth <= 8 ? 1 << dibDepth : 0);
  auto* info = static_cast<BITMAPINFO*>(core::MemAlloc(sizeof(BITMAPINFO)));
  if (!info) return kErrInsufficientMemory;
  // Handed to the context at once, as close frees it from there. Width, height and image size stay
  // open until PrintOneBand fills them for each band.
  context->dibHeader = info;
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = 40;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(dibDepth);
  h.biCompression = BI_RGB;
  // In pixels per metre; 11811 × 0.0254 is 300 to the inch.
  h.biXPelsPerMeter = h.biYPelsPerMeter = 11811;
  if (destination->palette && context->colourCount > 0) {
    // Bounded by the palette's real size as well: a block of 48 bytes supplies 16 entries even at
    // depth 8.
    const size_t entries = std::min<size_t>(size_t(context->colourCount),
                                            core::MemUsableSize(destination->palette) / 3);
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* c = destination->palette + 3 * i;
      // The palette holds red, green, blue; a DIB colour entry wants blue, green, red and a
      // reserved zero.
      info->bmiColors[i] = {c[2], c[1], c[0], 0};
    }
  }
  return kOk;
}

namespace {

// One band: laid out as a DIB and printed at its place, one to one on an unmarked
// printer, stretched by the printer's mapping on a marked one.
Result PrintOneBand(engine::ImageHeader* destination, raster::RenderContext* context, int16_t number,
                    const BandRect& band, const RECT& inside) {
  using namespace platform;
  View* view = context->view;
  void* item = ReadBandItem(context->bandCursor, number);
  if (!item) return kErrInsufficientMemory;
  BandDib dib;
  Result r = CopyBandToDib(item, context, &dib);
  (void)core::OpFileFreeItem(item);
  if (r != kOk) return r;
  auto* info = static_cast<BITMAPINFO*>(context->dibHeader);
  info->bmiHeader.biWidth = dib.width;
  info->bmiHeader.biHeight = dib.rows;
  info->bmiHeader.biBitCount = dib.bits;
  info->bmiHeader.biSizeImage = context->rowStride * dib.rows;
  // The page's first printed band starts the print job, wherever the print area begins.
  PAINTSTRUCT paint{};
  // BeginViewPaint sends STARTDOC, so it may run once per page; later bands just fetch the device
  // context.
  const HDC dc = context->pageOpen ? GetViewDC(view) : BeginViewPaint(view, &paint);
  // Leaves before pageOpen is set, so no end of job is sent for a job that did not start.
  if (dc == HDC{}) return kErrUndefined;
  context->pageOpen = 1;
  const engine::ImageHeader* image =
      view->document && view->document->srcHeader ? view->document->srcHeader : destination;
  // BLACKONWHITE keeps black pixels when rows are merged, so thin lines of a two-colour image
  // survive shrinking; COLORONCOLOR drops the surplus rows.
  SetStretchBltMode(dc, image->bitsPerPixel == 1 ? BLACKONWHITE : COLORONCOLOR);
  const int width = inside.right - inside.left;
  const int height = inside.bottom - inside.top;
  const int sourceColumn = inside.left - band.x;
  // Source rows of a bottom-up DIB count from the bottom: a band at y 100 with height 50, cut at
  // 130, skips 150 - 130 = 20 rows.
  const int sourceRow = band.y + band.height - inside.bottom;
  if (!(destination->stageFlags & kScreenFastPrint)) {
    SetDIBitsToDevice(dc, inside.left, inside.top, width, height, sourceColumn, sourceRow, 0,
                      dib.rows, context->rowBuffer, info, DIB_RGB_COLORS);
  } else {
    const RECT& d = view->device;
    const RECT& printable = view->printSource.right != 0 ? view->printSource : view->device;
    // The enlargement is left to the mapping, since StretchDIBits gets equal source and target
    // sizes. With a device width of 1000 and a printable width of 2000, column 500 prints at 1000.
    // The mode must be set first, because the fixed mapping modes ignore the extents.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrg(dc, d.left, d.top);
    SetWindowExt(dc, d.right - d.left, d.bottom - d.top);
    SetViewportOrg(dc, printable.left, printable.top);
    SetViewportExt(dc, printable.right - printable.left, printable.bottom - printable.top);
    StretchDIBits(dc, inside.left, inside.top, width, height, sourceColumn, sourceRow, width,
                  height, context->rowBuffer, info, DIB_RGB_COLORS, SRCCOPY);
    SetMapMode(dc, view->mappingMode != 0 ? view->mappingMode : MM_TEXT);
  }
  return kOk;
}

}  // namespace

Result PrintBands(engine::ImageHeader* destination) {
  raster::RenderContext* context = ScreenContextOf(destination);
  if (!context || !context->view) return kErrInternal;
  bool pageDone = false;
  const Result r = WalkPrintBands(
      destination,
      [&](int16_t number, const BandRect& band, const RECT& inside) {
        return PrintOneBand(destination, context, number, band, inside);
      },
      &pageDone);
  // After an error or an unfinished page the job stays open, for a later call to continue or for
  // close to end.
  if (pageDone) EndPrintedPage(destination);
  return r;
}

void EndPrintedPage(engine::ImageHeader* destination) {
  raster::RenderContext* context = ScreenContextOf(destination);
  // Both PrintBands and the driver's close come here; the flag lets the end of job go out once per
  // started page.
  if (!context || !context->view || !context->pageOpen) return;
  platform::PAINTSTRUCT paint{};
  (void)EndViewPaint(context->view, &paint);
  context->pageOpen = 0;
}

}  // namespace krpls::view
