/*
 * Switches a view to another page of its document. LoadViewPage finds the page in the source
 * header's index, points the header at the page's records, and copies origin and size into the
 * document, header and view, which have to agree. The palette is then looked for in the page,
 * earlier pages and the document, in that order; the document owns the copy and the headers borrow
 * it. When the geometry has changed and the view is a live window, the window is laid out again
 * and its base undo state rewritten.
 */
#include "view/view_page.h"

#include <algorithm>
#include <cstring>

#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/rounding.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan_steps.h"
#include "engine/stage_list.h"
#include "platform/win.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::view {

namespace {

using engine::Document;
using engine::ImageHeader;
using engine::PageEntry;

constexpr uint16_t kOpPalette = static_cast<uint16_t>(engine::GraphicalOp::Palette);
constexpr size_t kMaxPageColours = 256;

// Such a page takes its palette from the store's descriptor instead of from records, and its data
// is read from offset 0 instead of the entry's position.
bool HasOwnStore(const PageEntry* page) {
  return page->opFile && (page->opFile->flags & core::kOpFileImageStore);
}

// Gives the source the palette, freeing the one a page change made before.
void InstallPalette(Document* doc, uint8_t* palette, uint16_t bits) {
  // The document's pagePalette is the owning pointer, and the header's palette is borrowed from
  // it. Both are replaced before the old block is freed, so neither is left pointing at freed
  // memory. A NULL palette is accepted and leaves the page without one. A palette the header had
  // before the first page change is not freed here, because pagePalette does not hold it.
  ImageHeader* src = doc->srcHeader;
  uint8_t* old = doc->pagePalette;
  src->palette = palette;
  src->bitsPerPixel = bits;
  doc->pagePalette = palette;
  if (old && old != palette) (void)core::MemFree(old);
}

// The first palette record from the operator file's position up to the first band or
// the end of the records; NULL when there is none (or it names no colours or more than
// a byte can index).
uint8_t* ReadPagePalette(core::OpFile* op, uint8_t* bits) {
  for (;;) {
    void* item = core::OpFileReadItem(op);
    if (!item) return nullptr;
    const uint16_t kind = core::OpFileItemOperator(item) & core::kOpNumberMask;
    uint8_t* palette = nullptr;
    // A band ends the search, so a palette record that follows image data is not taken for this
    // page.
    bool stop = kind == core::kOpPlanarBand || kind == core::kOpPackedBand;
    if (kind == kOpPalette) {
      const size_t n = engine::RecordPaletteEntries(item);
      // A record with no colours or more than 256 is passed over and the search goes on; it does
      // not end the scan.
      if (n > 0 && n <= kMaxPageColours) {
        palette = engine::MakeRecordPalette(item, 0, bits);
        stop = true;
      }
    }
    (void)core::OpFileFreeItem(item);
    if (stop) return palette;
  }
}

void TakePagePalette(View* view, const PageEntry* page) {
  Document* doc = view->document;
  ImageHeader* src = doc->srcHeader;
  if (HasOwnStore(page)) {
    const core::ImageDescriptor* store = page->opFile->descriptor;
    const uint8_t* own = store ? store->palette : nullptr;
    uint8_t* copy = nullptr;
    if (own) {
      // The block's own size serves as the palette length. The copy lets InstallPalette free it at
      // the next page change without touching the store's palette.
      const size_t bytes = core::MemUsableSize(own);
      copy = static_cast<uint8_t*>(core::MemAlloc(bytes));
      if (copy) std::memcpy(copy, own, bytes);
    }
    // A store deeper than 8 bits, or a missing descriptor, keeps the header's present depth.
    InstallPalette(doc, copy, store && store->bitsPerPixel <= 8 ? store->bitsPerPixel
                                                                : src->bitsPerPixel);
    return;
  }
  uint8_t bits = 0;
  // Reads on from the position the caller has set, which must be the start of the page's records.
  uint8_t* palette = ReadPagePalette(src->opFile, &bits);
  // Else the palette a page before this one set.
  for (void* node = core::ListPrev(page);
       !palette && node; node = core::ListPrev(node)) {
    const auto* earlier = static_cast<const PageEntry*>(node);
    // Pages with their own store are skipped, as their positions do not refer to this file; a
    // failed seek moves on to the page before. If page 3 and page 2 set no palette but page 1
    // does, page 3 gets page 1's.
    if (HasOwnStore(earlier) || core::OpFileSeek(src->opFile, earlier->position) != kOk) continue;
    palette = ReadPagePalette(src->opFile, &bits);
  }
  if (palette) {
    InstallPalette(doc, palette, bits);
    return;
  }
  // Else the document's own palette.
  uint8_t* copy = nullptr;
  if (doc->paletteCopy && doc->bitsPerPixel <= 8) {
    // Three bytes for each of the 2^bits colours: 8 bits take 768 bytes, 4 bits take 48.
    const size_t bytes = size_t{3} << doc->bitsPerPixel;
    copy = static_cast<uint8_t*>(core::MemAlloc(bytes));
    if (copy) std::memcpy(copy, doc->paletteCopy, bytes);
  }
  // Reached with NULL too, for a deeper document or a failed allocation, so that the last page's
  // palette and depth do not linger.
  InstallPalette(doc, copy, doc->bitsPerPixel);
}

int Round(double v) {
  return core::RoundToInt32(core::RoundHalfAwayFromZero(v));
}

// The window sized to the new page as a new window would be, at the MDI client's top
// left, and the base state rewritten so that going back to it shows this page.
void LayOutForPage(View* view, uint16_t oldFlags) {
  using namespace platform;
  const ImageHeader* src = view->document->srcHeader;
  uint16_t& flags = view->flags[0];
  // The bars are decided afresh for this page; oldFlags still tells which ones the last page had.
  flags &= static_cast<uint16_t>(~(kViewHorzBar | kViewVertBar));
  RECT bounds{};
  GetViewBounds(view, &bounds);
  const int frameW = 2 * GetSystemMetrics(SM_CXFRAME);
  const int frameH = 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) - 1;
  const int barW = GetSystemMetrics(SM_CXVSCROLL) - 1;
  const int barH = GetSystemMetrics(SM_CYHSCROLL) - 1;
  // ww and wh start at the bare frame and grow by the picture's size, while aw and ah are the room
  // left for the picture. They are at least 1 because ratios are formed from them.
  int ww = frameW;
  int wh = frameH;
  int aw = std::max(bounds.right - bounds.left - ww, 1);
  const int ah = std::max(bounds.bottom - bounds.top - wh, 1);
  // A vector page is sized by the view's header, fitted to the room as a raster page is
  // (the window never stays at the bare frame).
  const bool vector = view->document->kind == engine::kDocumentVector && view->destination;
  if (vector) (void)engine::ResolveOutputGeometry(view->document->srcHeader, view->destination);
  // At least 1, as both sizes are divisors below.
  const int32_t iw = std::max<int32_t>(vector ? view->destination->width : src->width, 1);
  const int32_t ih = std::max<int32_t>(vector ? view->destination->height : src->height, 1);
  int fitted = 0;
  int pageHigh = 0;
  bool noAutoScale = !view->scaleToWindow && !view->pageInWidth;
  if (view->scaleToWindow) {
    if (iw > aw || ih > ah) {
      const double r = double(aw) / ah;
      // True when the page is taller in shape than the room, so height is the limit. A 1000 x 2000
      // page in a room of 800 x 600 gives 2000 * 1.33 >= 1000, hence 600 high and 300 wide.
      if (ih * r >= iw) {
        wh += ah;
        ww += static_cast<int>(double(iw) / ih * ah + 0.5);
      } else {
        ww += aw;
        wh += static_cast<int>(double(ih) / iw * aw + 0.5);
      }
    } else {
      // A page that already fits is not enlarged; it takes the natural-size path below.
      noAutoScale = true;
    }
  } else if (view->pageInWidth) {
    ww += aw;
    pageHigh = Round(double(ih) / iw * aw);
    if (pageHigh <= ah) {
      fitted = pageHigh;
    } else {
      // Too high at full width, so the height is worked out again with room for a vertical bar.
      // With barW 16 and a room of 800 x 600, an 800 x 605 page becomes 784 x 593, which fits, and
      // the window narrows instead of showing a bar.
      aw -= barW;
      const int high = Round(double(aw) / iw * ih);
      if (high > ah) {
        flags |= kViewVertBar;
        fitted = ah;
      } else {
        ww -= barW;
        fitted = high;
      }
    }
    wh += fitted;
  }
  if (noAutoScale) {
    // At natural size each axis is judged by itself: one larger than the room is cut to it and
    // gets a bar, the other keeps the page's size.
    if (ih > ah) {
      wh += ah;
      flags |= kViewVertBar;
      if (iw > aw) {
        ww += aw;
        flags |= kViewHorzBar;
      } else {
        ww += iw;
      }
    } else if (iw > aw) {
      ww += aw;
      flags |= kViewHorzBar;
      wh += ih;
    } else {
      ww += iw;
      wh += ih;
    }
  }
  if (!view->pageInWidth) {
    // A vertical bar takes width and a horizontal one height, so the window grows by the bar where
    // there is room. Page in Width is left out because it has already allowed for its bar.
    if ((flags & kViewVertBar) && ww + barW <= aw) ww += barW;
    if ((flags & kViewHorzBar) && wh + barH <= ah) wh += barH;
  }
  const HWND hwnd = view->windowHandle;
  ImageWindowRecord* record = GetImageWindowRecord(hwnd);
  // Stays set over the calls below that change the client area, and is cleared once the window has
  // its final size.
  if (record) record->selfSizing = 1;
  for (const uint16_t bit : {kViewHorzBar, kViewVertBar}) {
    // Handles just the bars the last page had and this one does not need; their range is emptied
    // as well.
    if ((oldFlags & bit) && !(flags & bit)) {
      const int bar = bit == kViewHorzBar ? SB_HORZ : SB_VERT;
      ShowScrollBar(hwnd, bar, false);
      SetScrollRange(hwnd, bar, 0, 0, false);
    }
  }
  // The bars take their room before the client area is measured.
  for (const uint16_t bit : {kViewHorzBar, kViewVertBar}) {
    if (flags & bit) ShowScrollBar(hwnd, bit == kViewHorzBar ? SB_HORZ : SB_VERT, true);
  }
  // The window layer's frame replaces the allowances the size grew from.
  MoveViewClient(view, 0, 0, ww - frameW, wh - frameH);
  for (const uint16_t bit : {kViewHorzBar, kViewVertBar}) {
    if (!(flags & bit)) continue;
    const bool horizontal = bit == kViewHorzBar;
    const int bar = horizontal ? SB_HORZ : SB_VERT;
    SetScrollRange(hwnd, bar, horizontal ? view->device.left : view->device.top,
                   horizontal ? view->device.right : view->device.bottom, false);
  }
  if (record) {
    record->selfSizing = 0;
    record->clientRect = view->device;
  }
  // The whole device rectangle is selected, which drops a selection made on the last page. It is
  // set before the base state copies it.
  view->selection = view->device;
  if (!view->undo) return;
  ViewUndoSlot& base = view->undo->base;
  base.flags[0] = flags;
  base.flags[1] = view->flags[1];
  base.window = view->window;
  base.device = view->device;
  base.selection = view->selection;
  base.pageX = view->pageX;
  base.pageY = view->pageY;
  base.pageWidth = view->pageWidth;
  base.pageHeight = view->pageHeight;
  base.documentPage = {src->originX, src->originY, src->originX + src->width,
                       src->originY + src->height};
  VisibleWindow& v = base.visible;
  v.x0 = view->pageX;
  v.y0 = view->pageY;
  if (vector) {
    // The whole page of the header, or the part Page in Width leaves visible.
    const ImageHeader* h = view->destination;
    // The visible height is the page's height times the shown share: 2000 units with fitted 600
    // and pageHigh 1600 give 750.
    v = {double(h->originX), double(h->originY), double(h->width),
         view->pageInWidth && pageHigh > 0 ? double(h->height) * fitted / pageHigh
                                           : double(h->height)};
  } else if (view->pageInWidth) {
    v.w = src->width;
    v.h = (fitted != pageHigh && pageHigh > 0) ? double(src->height) * fitted / pageHigh
                                               : src->height;
  } else {
    // Bars on this path mean natural size, one unit per pixel, so the device edge serves as the
    // visible extent. An axis without a bar shows the full page.
    v.w = (flags & kViewHorzBar) ? view->device.right : src->width;
    v.h = (flags & kViewVertBar) ? view->device.bottom : src->height;
  }
  view->visible = v;
}

}  // namespace

int PageNumberOf(const View* view, const PageEntry* page) {
  // Pages count from 0 in list order and are matched by address, so the third entry gives 2. A
  // missing view, document or index gives -1, as does a page that is not in the list.
  const ImageHeader* src = view && view->document ? view->document->srcHeader : nullptr;
  if (!src || !src->pageIndex) return -1;
  int n = 0;
  for (void* node = core::ListHead(src->pageIndex); node; node = core::ListNext(node), ++n) {
    if (node == page) return n;
  }
  return -1;
}

void LoadViewPage(View* view, PageEntry* page) {
  if (!view || !page || !view->document || !view->document->srcHeader) return;
  Document* doc = view->document;
  ImageHeader* src = doc->srcHeader;
  const int number = PageNumberOf(view, page);
  // A page from outside this document's index is refused before anything has been altered.
  if (number < 0) return;
  const bool ownStore = HasOwnStore(page);
  if (page->opFile) src->opFile = page->opFile;
  if (!src->opFile) return;
  if (src->status) src->status->currentPage = static_cast<uint16_t>(number);
  const uint16_t oldFlags = view->flags[0];
  const uint32_t start = ownStore ? 0 : page->position;
  (void)core::OpFileSeek(src->opFile, start);
  bool changed = false;
  // The chained assignments keep header, document and view in step. changed stays false for a page
  // of the same origin and size, which then needs just its palette and file position.
  if (page->originX != doc->originX || page->originY != doc->originY) {
    src->originX = doc->originX = view->pageX = page->originX;
    src->originY = doc->originY = view->pageY = page->originY;
    changed = true;
  }
  if (page->width != doc->width || page->height != doc->height) {
    src->width = doc->width = view->pageWidth = page->width;
    src->height = doc->height = view->pageHeight = page->height;
    changed = true;
  }
  view->documentWidth = static_cast<uint32_t>(doc->width);
  view->documentHeight = static_cast<uint32_t>(doc->height);
  // The scan reads records and may seek to earlier pages, so the file has to be set back to start
  // afterwards.
  TakePagePalette(view, page);
  // The view's header draws with the page's colours. A vector page's device keeps its
  // own palette, which its driver frees; the page's stays the document's.
  if (ImageHeader* shown = view->destination; shown && doc->kind == engine::kDocumentRaster) {
    // Borrowed, not copied: the next page change frees this block, so the pointer must be renewed
    // each time a palette is installed.
    shown->palette = src->palette;
    shown->bitsPerPixel = src->bitsPerPixel;
  }
  (void)core::OpFileSeek(src->opFile, start);
  if (!changed) return;
  // The source stage reads the whole new page.
  if (view->stageList && view->stageList->count > 0) {
    engine::StageItem* first = view->stageList->items[0];
    first->rect = {view->pageX, view->pageY,
                   static_cast<int16_t>(std::min<int32_t>(view->pageX + view->pageWidth, INT16_MAX)),
                   static_cast<int16_t>(std::min<int32_t>(view->pageY + view->pageHeight, INT16_MAX))};
  }
  view->documentPage = {doc->originX, doc->originY, doc->originX + doc->width,
                        doc->originY + doc->height};
  view->source.originX = doc->originX;
  view->source.originY = doc->originY;
  view->source.width = doc->width;
  view->source.height = doc->height;
  // Other kinds of view, and windows already destroyed, keep the new geometry without a layout.
  if (view->kind != kViewWindow || !platform::IsWindow(view->windowHandle)) return;
  LayOutForPage(view, oldFlags);
}

}  // namespace krpls::view
