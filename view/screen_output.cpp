/*
 * Connects the conversion engine to a view: one entry sets up a drawing context on the destination
 * header, one draws, one takes everything down. The context travels in the header's filterState,
 * so the three entries share no other state. Writing settles the area to update, lets a pending
 * scroll shrink it, makes sure the band table exists, and then hands over to window painting or
 * band printing. Closing relies on pointers recorded in the context to tell the driver's own
 * blocks from those the header came with.
 */
#include "view/screen_output.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/screen_driver.h"
#include "raster/band_table.h"
#include "raster/render_context.h"
#include "view/band_cursor.h"
#include "view/display_paint.h"
#include "view/screen_geometry.h"
#include "view/screen_print.h"
#include "view/view.h"

namespace krpls::view {
namespace {

using raster::RenderContext;

// A missing view counts as not a printer, so open then takes the display path.
bool IsPrinterView(const View* view) {
  return view && view->kind == kViewPrinter;
}

// The update area of a drawing, kept in the view's header rectangle.
void FindUpdateArea(View* view) {
  // A non-zero right edge is what marks the redraw rectangle as set; it wins for every kind of
  // view.
  if (view->redraw.right != 0) {
    view->headerRect = view->redraw;
    return;
  }
  if (view->kind != kViewWindow) {
    view->headerRect = view->device;
    return;
  }
  // BeginPaint reports just the invalid region, so the whole client area is invalidated first;
  // without that an up-to-date window would give an empty rcPaint.
  platform::InvalidateRect(view->windowHandle, nullptr, false);
  platform::PAINTSTRUCT paint{};
  (void)BeginViewPaint(view, &paint);
  view->headerRect = paint.rcPaint;
  (void)EndViewPaint(view, &paint);
}

// A scroll by exactly one of dx, dy moves the window's pixels once and leaves only the
// strip it uncovers to paint.
void ApplyPendingScroll(View* view, RenderContext* context) {
  if (view->flags[0] & kViewPartial) return;
  const bool horizontal = view->scrollDeltaX != 0;
  const bool vertical = view->scrollDeltaY != 0;
  // Equal means neither or both deltas are set. A diagonal scroll uncovers an L shape that one
  // rectangle cannot describe, so the full update area is kept.
  if (horizontal == vertical) return;
  // One drawing can take several write calls, and the pixels may move just once. The strip below
  // is still worked out on each call, because FindUpdateArea has reset headerRect.
  if (!context->scrolled) {
    platform::ScrollWindow(view->windowHandle, -view->scrollDeltaX, -view->scrollDeltaY, nullptr,
                           nullptr);
    platform::ValidateRect(view->windowHandle, nullptr);
    context->scrolled = 1;
  }
  // Both halves go through uint16_t so that a negative dx does not spread its sign into dy: dx =
  // -3, dy = 0 packs as 0x0000FFFD, not 0xFFFFFFFD.
  const int32_t delta = static_cast<int32_t>((static_cast<uint32_t>(uint16_t(view->scrollDeltaY)) << 16) |
                                             uint16_t(view->scrollDeltaX));
  view->headerRect = ScrollExposedRect(view->headerRect, delta);
}

Result EnsureBandTable(engine::ImageHeader* destination) {
  core::OpFile* op = destination->opFile;
  if (!op || !(op->flags & core::kOpFileImageStore) || destination->tag[0] != '~' ||
      destination->bandTable)
    return kOk;
  raster::BandTable* table = nullptr;
  if (Result r = raster::BuildBandTable(&table, destination); r != kOk) return r;
  engine::AttachBandTable(destination, table, raster::FreeBandReader);
  return kOk;
}

}  // namespace

// The cast is unchecked: the header must be one this driver opened, or have a null filterState.
raster::RenderContext* ScreenContextOf(const engine::ImageHeader* header) {
  return header ? static_cast<RenderContext*>(header->filterState) : nullptr;
}

// Planar devices count all their planes: 1 bit on 4 planes gives 4, 8 bits on 3 planes give 24.
int16_t ViewDeviceBits(const View* view) {
  return view ? static_cast<int16_t>(view->bitsPerPixel * view->planes) : 0;
}

Result OpenScreenOutput(engine::ImageHeader* source, engine::ImageHeader* destination,
                        engine::FilterDriver* /*self*/) {
  if (!destination) return kErrInternal;
  auto* ops = static_cast<engine::DeclaredOp*>(core::MemAlloc(sizeof(kScreenDeclaredOps)));
  if (!ops) return kErrOutOfMemory;
  // The list is a heap copy because close frees it.
  std::memcpy(ops, kScreenDeclaredOps, sizeof(kScreenDeclaredOps));
  destination->declaredOps = ops;
  std::memcpy(destination->tag, engine::kScreenViewTag, 4);
  destination->flags = kScreenHeaderFlags;
  destination->done = 0;
  void* block = core::MemAlloc(sizeof(RenderContext));
  if (!block) {
    (void)core::MemFree(ops);
    destination->declaredOps = nullptr;
    return kErrOutOfMemory;
  }
  auto* context = new (block) RenderContext{};
  context->declaredOps = ops;
  // The status names its view by an opaque engine type; it is always one of ours.
  context->view =
      destination->status ? reinterpret_cast<View*>(destination->status->view) : nullptr;
  // From here on a failure frees nothing itself: the context hangs on the header, and
  // CloseScreenOutput releases whatever was made so far. The failure above has no context yet, so
  // it undoes its own work.
  destination->filterState = context;
  context->firstRow = kNoFirstRow;
  context->bandCursor = NewBandCursor(context->view);
  if (!context->bandCursor) return kErrInsufficientMemory;
  if (!IsPrinterView(context->view)) return BuildDisplayProcessing(source, destination);
  return PreparePrinterOutput(source, destination);
}

Result WriteScreenOutput(engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context || !context->view) return kErrInternal;
  View* view = context->view;
  view->drawing = 1;
  InitBandCursor(context->bandCursor, view);
  FindUpdateArea(view);
  ApplyPendingScroll(view, context);
  if (Result r = EnsureBandTable(destination); r != kOk) return r;
  // Set up again now that the table exists; the assignments below must follow it, so that the
  // destination's store and table are the ones used.
  InitBandCursor(context->bandCursor, view);
  // The header the driver draws is the view's destination; take its table even when the
  // view does not point at it (yet).
  context->bandCursor->opFile = destination->opFile;
  context->bandCursor->table = destination->bandTable;
  if (!IsPrinterView(view)) return PaintImage(destination);
  return PrintBands(destination);
}

Result CloseScreenOutput(engine::ImageHeader* destination) {
  RenderContext* context = ScreenContextOf(destination);
  if (!context) return kOk;
  // Has to come first: it finds the context through filterState and still needs the view to end
  // the print job.
  if (IsPrinterView(context->view)) EndPrintedPage(destination);
  FreeBandCursor(context->bandCursor);
  ReleaseViewPalette(context);
  for (uint8_t** block : {&context->rowBuffer, &context->indexMap, &context->logicalPalette,
                          &context->sourceRow, &context->displayRow, &context->displayPalette}) {
    (void)core::MemFreeAndClear(block);
  }
  (void)core::MemFreeAndClear(&context->dibHeader);
  (void)core::MemFreeAndClear(&context->errorRow);
  (void)core::MemFreeAndClear(&context->thresholdCell);
  // The header's pointer is compared before the block is freed, and cleared only if it is still
  // the driver's list.
  if (destination->declaredOps == context->declaredOps) destination->declaredOps = nullptr;
  (void)core::MemFreeAndClear(&context->declaredOps);
  // Only the palette the driver made is freed; a header whose preparation was skipped
  // keeps the one it came with.
  if (context->destinationPalette) {
    if (destination->palette == context->destinationPalette) destination->palette = nullptr;
    (void)core::MemFree(context->destinationPalette);
  }
  (void)core::MemFree(context);
  // Clearing this makes a second close return at the null test above.
  destination->filterState = nullptr;
  return kOk;
}

void IgnoreCallback(engine::ImageHeader* /*source*/, engine::ImageHeader* /*destination*/) {}

void InstallScreenOutput() {
  engine::screenOutputDriver.open = OpenScreenOutput;
  engine::screenOutputDriver.process = WriteScreenOutput;
  engine::screenOutputDriver.close = CloseScreenOutput;
}

}  // namespace krpls::view
