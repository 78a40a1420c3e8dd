// The GDI half's modes and mapping: the virtual display and printer, the pages printed,
// mapping modes with the logical and device points and lengths, and printing.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

namespace {

using detail::DcKind;
using detail::DcRecord;
using detail::Dc;
using detail::kMaxBitmapSide;

// State shared by the whole process, not held per device context: the mode setters write it and
// PrinterPageDone appends to printed.
struct Layer {
  DisplayMode display;
  PrinterMode printer;
  std::vector<PrintedPage> printed;
};

// The one Layer is built on first use. Later changes and resets assign into it, so references from
// GetDisplayMode and GetPrinterMode stay valid but show the new values.
Layer& R() {
  static Layer layer;
  return layer;
}

// --- Mapping ---

// A point from one space (origin, extent) to another; MM_TEXT keeps extents of 1.
// Results beyond +-2^30 are held there (blits refuse them).
POINT MapPoint(int64_t x, int64_t y, POINT fromOrg, POINT fromExt, POINT toOrg, POINT toExt) {
  // The limit makes the narrowing to int32_t lossless.
  constexpr int64_t kLimit = int64_t{1} << 30;
  // The product comes before the division to keep precision, in 64 bits so it has room. Division
  // truncates toward zero: extents 3 to 2 with origins 0 take 5 to 3 and -5 to -3. The source
  // extent must not be 0, which SetPointField ensures for extents set through it.
  const int64_t mx = (x - fromOrg.x) * toExt.x / fromExt.x + toOrg.x;
  const int64_t my = (y - fromOrg.y) * toExt.y / fromExt.y + toOrg.y;
  return POINT{static_cast<int32_t>(std::clamp(mx, -kLimit, kLimit)),
               static_cast<int32_t>(std::clamp(my, -kLimit, kLimit))};
}

POINT ToDevice(const DcRecord& dc, int64_t x, int64_t y) {
  return MapPoint(x, y, dc.windowOrg, dc.windowExt, dc.viewportOrg, dc.viewportExt);
}

POINT ToLogical(const DcRecord& dc, int64_t x, int64_t y) {
  return MapPoint(x, y, dc.viewportOrg, dc.viewportExt, dc.windowOrg, dc.windowExt);
}

// Hands the finished page to the sink, or keeps a copy in the layer without one, then gives the
// job an empty page of its mode's size. A sink's refusal is only noted in failed, and EndDoc
// reports it.
void PrinterPageDone(DcRecord& dc) {
  detail::PrinterJob& job = *dc.printer;
  if (job.sink) {
    if (!job.sink->Page(job.document, job.page)) job.failed = true;
  } else {
    R().printed.push_back(PrintedPage{job.document, job.page});
  }
  job.page.Resize(0, 0, 0);
  job.page.Resize(job.mode.pageWidth, job.mode.pageHeight, 0xFFFFFF);
  job.pageStarted = false;
}

}  // namespace

namespace detail {

POINT LogicalToDevice(const DcRecord& dc, int64_t x, int64_t y) {
  return ToDevice(dc, x, y);
}

POINT DeviceToLogical(const DcRecord& dc, int64_t x, int64_t y) {
  return ToLogical(dc, x, y);
}

namespace {
// Two held points can lie 2^31 apart, one more than an int holds, so the difference is taken in 64
// bits and capped.
int LengthBetween(POINT a, POINT b, bool vertical) {
  const int64_t d = vertical ? int64_t{b.y} - a.y : int64_t{b.x} - a.x;
  return static_cast<int>(std::min<int64_t>(d < 0 ? -d : d, INT32_MAX));
}
}  // namespace

// Measuring between two mapped points cancels the origins and makes mirrored axes give positive
// lengths. Each point is truncated on its own, so the origin can still shift the result by one:
// length 3 from window extent 2 to viewport extent 1 gives 1 with window origin 0, but 2 with
// origin -1.
int DeviceLength(const DcRecord& dc, int64_t length, bool vertical) {
  return LengthBetween(ToDevice(dc, 0, 0), ToDevice(dc, length, length), vertical);
}

int LogicalLength(const DcRecord& dc, int64_t length, bool vertical) {
  return LengthBetween(ToLogical(dc, 0, 0), ToLogical(dc, length, length), vertical);
}

// Restores default modes and drops pages not yet taken; device contexts are not touched.
void ResetRasterLayer() {
  R() = Layer{};
}

}  // namespace detail

// --- The virtual display and printer ---

bool ParseDisplayMode(std::string_view text, DisplayMode* mode) {
  std::string upper(text);
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string name = upper;
  // -1 means no flag was given, which leaves the choice to the layout.
  int palette = -1;
  // Spaces are not trimmed and a second comma lands in the flag, so "8, PALETTE" and "8,PALETTE,1"
  // both fail, while "8,palette" passes.
  if (size_t comma = upper.find(','); comma != std::string::npos) {
    name = upper.substr(0, comma);
    const std::string flag = upper.substr(comma + 1);
    if (flag == "PALETTE") {
      palette = 1;
    } else if (flag == "NOPALETTE") {
      palette = 0;
    } else {
      return false;
    }
  }
  static const std::pair<const char*, PixelLayout> kNames[] = {
      {"1", PixelLayout::kMono1},       {"4P", PixelLayout::kPlanar4},
      {"4", PixelLayout::kPacked4},     {"8", PixelLayout::kIndex8},
      {"15", PixelLayout::kR5G5B5},     {"R5G5B5", PixelLayout::kR5G5B5},
      {"B5G5R5", PixelLayout::kB5G5R5}, {"16", PixelLayout::kR5G6B5},
      {"R5G6B5", PixelLayout::kR5G6B5}, {"B5G6R5", PixelLayout::kB5G6R5},
      {"R6G5B5", PixelLayout::kR6G5B5}, {"R6G6B4", PixelLayout::kR6G6B4},
      {"24", PixelLayout::kBgr24},      {"BGR24", PixelLayout::kBgr24},
      {"RGB24", PixelLayout::kRgb24},   {"32", PixelLayout::kBgrx32}};
  for (const auto& [key, layout] : kNames) {
    if (name != key) continue;
    // Without a flag only kIndex8 gets a palette: "8" has one, "8,NOPALETTE" has none. The
    // caller's mode is written only once everything has passed.
    DisplayMode parsed{layout, palette < 0 ? layout == PixelLayout::kIndex8 : palette == 1};
    if (parsed.palette && LayoutBitsPixel(layout) * LayoutPlanes(layout) > 8) return false;
    *mode = parsed;
    return true;
  }
  return false;
}

bool SetDisplayMode(const DisplayMode& mode) {
  // Repeats the parser's depth rule for modes built by hand; a refused mode leaves the current one
  // in place.
  if (mode.palette && LayoutBitsPixel(mode.layout) * LayoutPlanes(mode.layout) > 8) return false;
  R().display = mode;
  detail::ResetSystemPalette();
  for (HWND hwnd : detail::TopLevelWindows()) InvalidateRect(hwnd, nullptr, true);
  return true;
}

const DisplayMode& GetDisplayMode() {
  return R().display;
}

// Out-of-range sizes are clamped instead of refused, so 0 dots per inch becomes 1. The offsets are
// stored as given.
void SetPrinterMode(const PrinterMode& mode) {
  PrinterMode checked = mode;
  checked.dotsPerInch = std::clamp(checked.dotsPerInch, 1, 2400);
  checked.pageWidth = std::clamp(checked.pageWidth, 1, kMaxBitmapSide);
  checked.pageHeight = std::clamp(checked.pageHeight, 1, kMaxBitmapSide);
  R().printer = checked;
}

const PrinterMode& GetPrinterMode() {
  return R().printer;
}

// Moves the pages out and leaves the list empty, so each page is returned once. Pages that went to
// a sink do not appear here.
std::vector<PrintedPage> TakePrintedPages() {
  return std::exchange(R().printed, {});
}

// --- Mapping modes ---

int SetMapMode(HDC dc, int mode) {
  DcRecord* rec = Dc(dc);
  if (!rec || (mode != MM_TEXT && mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC)) return 0;
  const int previous = rec->mapMode;
  // Isotropic is stored as anisotropic: GetMapMode reports that, and the two axes may scale
  // differently. Extents return to 1 only for MM_TEXT; the origins survive every mode change.
  rec->mapMode = mode == MM_TEXT ? MM_TEXT : MM_ANISOTROPIC;
  if (mode == MM_TEXT) {
    rec->windowExt = POINT{1, 1};
    rec->viewportExt = POINT{1, 1};
  }
  return previous;
}

int GetMapMode(HDC dc) {
  DcRecord* rec = Dc(dc);
  return rec ? rec->mapMode : 0;
}

namespace {

POINT SetPointField(HDC dc, POINT DcRecord::*field, int x, int y, bool extent) {
  DcRecord* rec = Dc(dc);
  if (!rec) return POINT{};
  POINT previous = rec->*field;
  // A zero extent would become a divisor in MapPoint, and MM_TEXT relies on extents of 1. Callers
  // therefore set the mode before the extents; a refused call returns the current value, just as a
  // successful one returns the previous.
  if (extent && (x == 0 || y == 0 || rec->mapMode == MM_TEXT)) return previous;
  rec->*field = POINT{x, y};
  return previous;
}

}  // namespace

POINT SetWindowOrg(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::windowOrg, x, y, false);
}
POINT SetWindowExt(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::windowExt, x, y, true);
}
POINT SetViewportOrg(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::viewportOrg, x, y, false);
}
POINT SetViewportExt(HDC dc, int x, int y) {
  return SetPointField(dc, &DcRecord::viewportExt, x, y, true);
}

// Converts in place. The arguments are checked first, so a failed call changes no point, and a
// count of 0 succeeds.
bool DPtoLP(HDC dc, POINT* points, int count) {
  DcRecord* rec = Dc(dc);
  if (!rec || !points || count < 0) return false;
  for (int i = 0; i < count; ++i) points[i] = ToLogical(*rec, points[i].x, points[i].y);
  return true;
}

bool LPtoDP(HDC dc, POINT* points, int count) {
  DcRecord* rec = Dc(dc);
  if (!rec || !points || count < 0) return false;
  for (int i = 0; i < count; ++i) points[i] = ToDevice(*rec, points[i].x, points[i].y);
  return true;
}

// --- Printing ---

int StartDoc(HDC dc, const DOCINFO* info) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || rec->printer->inDocument) return -1;
  rec->printer->inDocument = true;
  rec->printer->document = info ? info->docName : std::string();
  return 1;
}

// Only marks the page as begun, so that EndDoc delivers it if EndPage never comes; the surface is
// not cleared here.
int StartPage(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || !rec->printer->inDocument) return -1;
  rec->printer->pageStarted = true;
  return 1;
}

// Needs an open document but no StartPage. It returns 1 even if the sink refused the page.
int EndPage(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || !rec->printer->inDocument) return -1;
  PrinterPageDone(*rec);
  return 1;
}

int EndDoc(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter || !rec->printer->inDocument) return -1;
  // After EndPage the mark is already clear, so no extra blank page follows.
  if (rec->printer->pageStarted) PrinterPageDone(*rec);
  rec->printer->inDocument = false;
  detail::PrinterJob& job = *rec->printer;
  if (job.sink && !job.sink->EndDocument(job.document)) job.failed = true;
  // One refused page makes the whole document return -1; the exchange clears the flag for the next
  // document.
  return std::exchange(job.failed, false) ? -1 : 1;
}

// Drops only the page in progress. Pages already handed over stay where they went, and no open
// document is needed.
int AbortDoc(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter) return -1;
  detail::PrinterJob& job = *rec->printer;
  job.inDocument = false;
  job.pageStarted = false;
  job.page.Resize(0, 0, 0);
  job.page.Resize(job.mode.pageWidth, job.mode.pageHeight, 0xFFFFFF);
  return 1;
}

// Returns 0 for an unknown escape or a context that is not a printer, -1 for a failed one and 1
// for success.
int Escape(HDC dc, int escape, int inCount, const void* in, void* out) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter) return 0;
  switch (escape) {
    case QUERYESCSUPPORT: {
      if (!in || inCount < 2) return 0;
      int16_t asked = 0;
      // Copied bytewise because in may not be aligned for an int16_t.
      std::memcpy(&asked, in, 2);
      return asked == NEWFRAME || asked == ABORTDOC || asked == STARTDOC || asked == ENDDOC ||
                     asked == QUERYESCSUPPORT || asked == GETPHYSPAGESIZE ||
                     asked == GETPRINTINGOFFSET
                 ? 1
                 : 0;
    }
    case STARTDOC: {
      DOCINFO info;
      // The name is exactly inCount bytes, so a terminator counted by the caller becomes part of
      // it.
      if (in && inCount > 0)
        info.docName.assign(static_cast<const char*>(in), static_cast<size_t>(inCount));
      return StartDoc(dc, &info) > 0 ? 1 : -1;
    }
    case NEWFRAME:
      // StartPage comes after the drawing here and serves as the check for an open document;
      // EndPage then delivers what was drawn.
      if (StartPage(dc) <= 0) return -1;
      return EndPage(dc) > 0 ? 1 : -1;
    case ENDDOC:
      return EndDoc(dc) > 0 ? 1 : -1;
    case ABORTDOC:
      return AbortDoc(dc) > 0 ? 1 : -1;
    case GETPHYSPAGESIZE: {
      const PrinterMode& m = rec->printer->mode;
      // The offset counts on both sides: a width of 800 with an offset of 20 gives 840.
      if (out) *static_cast<POINT*>(out) = {m.pageWidth + 2 * m.offsetX, m.pageHeight + 2 * m.offsetY};
      return out ? 1 : -1;
    }
    case GETPRINTINGOFFSET: {
      const PrinterMode& m = rec->printer->mode;
      if (out) *static_cast<POINT*>(out) = {m.offsetX, m.offsetY};
      return out ? 1 : -1;
    }
    default:
      return 0;
  }
}

// Points at the live page, which is blanked when a page ends, so its content must be read before
// EndPage.
const Surface* PrinterSurface(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec || rec->kind != DcKind::kPrinter) return nullptr;
  return &rec->printer->page;
}

const Surface& ScreenDcSurface() {
  return detail::G().screen;
}

}  // namespace krpls::platform
