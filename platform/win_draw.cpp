// The GDI's line and area drawing: styled and wide pens, hatched and pattern brushes,
// polygons under both fill modes, ellipses, arcs and pies, rectangular clip regions, and
// the player of single metafile records. Coordinates are logical units, mapped through
// the DC's mapping mode; the shapes are drawn in device units.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "platform/font_provider.h"
#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

namespace {

using detail::DcRecord;
using detail::Dc;
using detail::GdiObject;
using detail::NewObject;
using detail::Obj;
using detail::ObjectKind;
using detail::Painter;

// Dash patterns of the styled pens: on and off runs in pixels.
struct DashPattern {
  // Runs alternate on and off, so an even index inks and an odd one is a gap. Each run counts
  // steps along the line, so a diagonal dash covers more distance than a level one.
  int runs[6];
  // Number of runs in use before the pattern wraps. The solid pattern has one run, so the index
  // stays at 0 and every step is inked.
  int count;
};
// Indexed directly by pen style, so the order must match PS_SOLID through PS_DASHDOTDOT.
constexpr DashPattern kDashes[] = {
    {{1}, 1},                   // solid
    {{18, 6}, 2},               // dash
    {{3, 3}, 2},                // dot
    {{9, 6, 3, 6}, 4},          // dash dot
    {{9, 3, 3, 3, 3, 3}, 6},    // dash dot dot
};

// A length in logical x units as device pixels.
int DeviceWidth(const DcRecord& dc, int width) {
  // Zero or negative widths give the one-pixel pen, and a positive width that scales below a pixel
  // is raised to one.
  if (width <= 0) return 1;
  return std::max(1, detail::DeviceLength(dc, width, false));
}

// A null array or a count of zero or less gives an empty vector, which the fill and stroke
// routines take as nothing to draw.
std::vector<POINT> ToDevicePoints(const DcRecord& dc, const POINT* points, int count) {
  std::vector<POINT> out;
  if (!points || count <= 0) return out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(detail::LogicalToDevice(dc, points[i].x, points[i].y));
  return out;
}

// Draws a path with one pen. The dash position lives in the object, so a pattern runs on around
// corners as long as the same Stroker draws all segments of the path.
class Stroker {
 public:
  Stroker(DcRecord& dc, Painter& p, const GdiObject& pen) : dc_(dc), p_(p) {
    ink_ = p.Colour(pen.color);
    gap_ = p.Colour(dc.bkColor);
    width_ = DeviceWidth(dc, pen.width);
    // Dashes apply to one-pixel lines; a wider pen or an unknown style falls back to solid. This
    // also keeps style_ a valid index into kDashes.
    style_ = pen.style >= 0 && pen.style <= PS_DASHDOTDOT && width_ == 1 ? pen.style : PS_SOLID;
  }

  // Steps by Bresenham's method and leaves out the end point, so a joint between two segments is
  // drawn once and uses one dash step. An open path therefore lacks its last pixel, and a segment
  // of no length draws nothing. From (0, 0) to (5, 2) it marks (0, 0), (1, 0), (2, 1), (3, 1) and
  // (4, 2).
  void Segment(POINT from, POINT to) {
    const int dx = std::abs(to.x - from.x), sx = from.x < to.x ? 1 : -1;
    // dy is kept negative, so err can hold the sum of both errors and the two tests below work in
    // every direction.
    const int dy = -std::abs(to.y - from.y), sy = from.y < to.y ? 1 : -1;
    int err = dx + dy;
    int x = from.x, y = from.y;
    while (x != to.x || y != to.y) {
      Dot(x, y);
      // Taken before either step changes err; both tests must see the same value, and a diagonal
      // move passes both.
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }

 private:
  void Dot(int x, int y) {
    const DashPattern& dash = kDashes[style_];
    // Read before the counters advance, so the current step belongs to the run that it completes.
    // With runs {3, 3}, steps 0 to 2 are inked and steps 3 to 5 are gap.
    const bool on = (run_ % 2) == 0;
    if (++step_ >= dash.runs[run_]) {
      step_ = 0;
      run_ = (run_ + 1) % dash.count;
    }
    if (!on) {
      // Gaps get the background colour in opaque mode; otherwise the surface shows through them.
      if (dc_.bkMode == OPAQUE) p_.Put(x, y, gap_, true);
      return;
    }
    if (width_ == 1) {
      p_.Put(x, y, ink_, true);
      return;
    }
    // A wide pen stamps a square at each step. An even width reaches one pixel further right and
    // down: width 4 gives half 1 and covers x - 1 to x + 2.
    const int half = (width_ - 1) / 2;
    p_.Fill(RECT{x - half, y - half, x - half + width_, y - half + width_}, ink_, true);
  }

  DcRecord& dc_;
  Painter& p_;
  uint32_t ink_ = 0;
  uint32_t gap_ = 0;
  int width_ = 1;
  int style_ = PS_SOLID;
  int run_ = 0;
  int step_ = 0;
};

// Whether a hatch marks pixel (x, y) of its 8 x 8 cell.
bool HatchMarks(int hatch, int x, int y) {
  // The second remainder brings negative coordinates into 0 to 7, so the hatch runs on unbroken
  // across zero: x = -1 gives -1 + 8 = 7.
  const int cx = ((x % 8) + 8) % 8, cy = ((y % 8) + 8) % 8;
  switch (hatch) {
    case HS_HORIZONTAL:
      return cy == 7;
    case HS_VERTICAL:
      return cx == 7;
    case HS_FDIAGONAL:
      return cx == cy;
    case HS_BDIAGONAL:
      return cx + cy == 7;
    case HS_CROSS:
      return cx == 7 || cy == 7;
    case HS_DIAGCROSS:
      return cx == cy || cx + cy == 7;
    default:
      return false;
  }
}

// One row span [x0, x1) of device row y filled with the brush; patterns are aligned to
// the surface.
void FillSpan(DcRecord& dc, Painter& p, const GdiObject& brush, int y, int x0, int x1) {
  // Empty or reversed spans are normal here, since two crossings may round to the same pixel.
  if (x0 >= x1) return;
  const POINT origin = p.target().origin;
  if (brush.pattern) {
    const Surface& pat = *brush.pattern;
    for (int x = x0; x < x1; ++x) {
      // Adding the origin turns device positions into surface positions, so neighbouring shapes
      // continue one pattern. The double remainder keeps the index in range: -3 with a width of 8
      // gives 5.
      const int px = (((x + origin.x) % pat.width) + pat.width) % pat.width;
      const int py = (((y + origin.y) % pat.height) + pat.height) % pat.height;
      p.Put(x, y, detail::ShowPlain(p.target(), pat.At(px, py)), true);
    }
    return;
  }
  // A hatch of zero or more selects hatching, so a solid brush must hold a negative value here.
  if (brush.hatch >= 0) {
    const uint32_t ink = p.Colour(brush.color);
    const uint32_t back = p.Colour(dc.bkColor);
    for (int x = x0; x < x1; ++x) {
      if (HatchMarks(brush.hatch, x + origin.x, y + origin.y)) {
        p.Put(x, y, ink, true);
      } else if (dc.bkMode == OPAQUE) {
        p.Put(x, y, back, true);
      }
    }
    return;
  }
  p.FillBrush(RECT{x0, y, x1, y + 1}, brush.color, true);
}

// Null covers a missing object, one of the wrong kind and the null pen alike, so callers need a
// single test to skip the outline.
GdiObject* PenOf(DcRecord& dc) {
  GdiObject* pen = Obj(dc.pen);
  return pen && pen->kind == ObjectKind::kPen && pen->style != PS_NULL ? pen : nullptr;
}

GdiObject* BrushOf(DcRecord& dc) {
  // Brushes share the style field with pens, and CreateBrushIndirect marks a null brush with
  // PS_NULL, which is what this tests.
  GdiObject* brush = Obj(dc.brush);
  return brush && brush->kind == ObjectKind::kBrush && brush->style != PS_NULL ? brush : nullptr;
}

// Points of the ellipse inside the device box, counter-clockwise on the screen from
// angle a0 through sweep radians.
std::vector<POINT> EllipsePoints(double cx, double cy, double rx, double ry, double a0,
                                 double sweep) {
  // An approximation of the perimeter, exact for a circle, which is enough for choosing the step
  // count.
  const double perimeter = std::numbers::pi * (rx + ry);
  // About one point for every two pixels of curve. A full circle of radius 50 has a perimeter near
  // 314 and gets 157 steps. The lower limit keeps tiny shapes closed and the upper one bounds the
  // work.
  const int steps = std::clamp(static_cast<int>(perimeter * std::abs(sweep) / (2 * std::numbers::pi) / 2), 8, 4096);
  std::vector<POINT> out;
  out.reserve(static_cast<size_t>(steps) + 1);
  // Both ends are included, so there are steps + 1 points, and a full turn repeats its first point
  // at the end.
  for (int i = 0; i <= steps; ++i) {
    const double a = a0 + sweep * i / steps;
    // Sine is subtracted because device y grows downwards while the angles grow counter-clockwise.
    out.push_back(POINT{static_cast<int32_t>(std::lround(cx + rx * std::cos(a))),
                        static_cast<int32_t>(std::lround(cy - ry * std::sin(a)))});
  }
  return out;
}

// Centre and radii in device pixels, kept as doubles because a box of even size has its centre
// between two pixels.
struct DeviceBox {
  double cx, cy, rx, ry;
};

// The corners are sorted after mapping, since a mapping mode may flip an axis. A box narrower than
// two pixels gets a radius of 0.
DeviceBox BoxOf(const DcRecord& dc, int left, int top, int right, int bottom) {
  POINT a = detail::LogicalToDevice(dc, left, top);
  POINT b = detail::LogicalToDevice(dc, right, bottom);
  if (a.x > b.x) std::swap(a.x, b.x);
  if (a.y > b.y) std::swap(a.y, b.y);
  // Right and bottom are outside the shape.
  const double w = std::max(0, b.x - a.x - 1), h = std::max(0, b.y - a.y - 1);
  // For device x from 0 to 10, w is 9, so centre and radius are both 4.5 and the shape spans
  // pixels 0 to 9.
  return {a.x + w / 2, a.y + h / 2, w / 2, h / 2};
}

enum class ArcKind { kArc, kPie };

// The two points need not lie on the curve; they give the directions from the centre in which the
// arc starts and ends.
bool DrawArc(HDC dc, ArcKind kind, int left, int top, int right, int bottom, int x1, int y1,
             int x2, int y2) {
  DcRecord* rec = Dc(dc);
  if (!rec) return false;
  const DeviceBox box = BoxOf(*rec, left, top, right, bottom);
  const POINT s = detail::LogicalToDevice(*rec, x1, y1);
  const POINT e = detail::LogicalToDevice(*rec, x2, y2);
  // y is negated so that the angle agrees with the upward sine used by EllipsePoints.
  const double a0 = std::atan2(-(s.y - box.cy), s.x - box.cx);
  double a1 = std::atan2(-(e.y - box.cy), e.x - box.cx);
  double sweep = a1 - a0;
  // Keeps the sweep counter-clockwise. From the top to the right the difference is -90 degrees,
  // which becomes 270. Equal angles give a full turn.
  if (sweep <= 0) sweep += 2 * std::numbers::pi;
  std::vector<POINT> points = EllipsePoints(box.cx, box.cy, box.rx, box.ry, a0, sweep);
  // Asked only whether the DC can be painted, so that failure can be reported; the fill and stroke
  // helpers open their own painters and return nothing.
  Painter p(*rec);
  if (!p.ok()) return false;
  if (kind == ArcKind::kPie) {
    // With the centre first, closing the path draws both straight sides of the pie.
    points.insert(points.begin(),
                  POINT{static_cast<int32_t>(std::lround(box.cx)), static_cast<int32_t>(std::lround(box.cy))});
    detail::FillDevicePolygons(*rec, {points});
    detail::StrokeDevicePath(*rec, points, true);
    return true;
  }
  detail::StrokeDevicePath(*rec, points, false);
  return true;
}

}  // namespace

namespace detail {

// One Stroker serves the whole path, which carries the dash phase across its points. Fewer than
// two points draw nothing, even with a wide pen.
void StrokeDevicePath(DcRecord& dc, const std::vector<POINT>& points, bool closed) {
  GdiObject* pen = PenOf(dc);
  if (!pen || points.size() < 2) return;
  Painter p(dc);
  if (!p.ok()) return;
  Stroker stroke(dc, p, *pen);
  for (size_t i = 1; i < points.size(); ++i) stroke.Segment(points[i - 1], points[i]);
  if (closed) stroke.Segment(points.back(), points.front());
}

// Fills all polygons as one shape by scanning rows and pairing the edge crossings, so that
// overlaps and holes between polygons follow the DC's fill mode.
void FillDevicePolygons(DcRecord& dc, const std::vector<std::vector<POINT>>& polygons) {
  GdiObject* brush = BrushOf(dc);
  if (!brush) return;
  int top = INT32_MAX, bottom = INT32_MIN;
  for (const auto& poly : polygons) {
    for (const POINT& pt : poly) {
      top = std::min(top, pt.y);
      bottom = std::max(bottom, pt.y);
    }
  }
  // The starting extremes remain when no polygon has a point, and there is then nothing to fill.
  if (top > bottom) return;
  Painter p(dc);
  if (!p.ok()) return;
  const RECT clip = p.target().clip;
  const POINT origin = p.target().origin;
  // The clip is in surface rows and the points are relative to the origin, hence the subtraction.
  // Cutting the range here saves scanning rows that can't show; 64 bits avoid overflow in the
  // difference.
  top = std::max<int64_t>(top, int64_t{clip.top} - origin.y);
  bottom = std::min<int64_t>(bottom, int64_t{clip.bottom} - origin.y - 1);
  struct Crossing {
    double x;
    int dir;
  };
  std::vector<Crossing> crossings;
  for (int y = top; y <= bottom; ++y) {
    crossings.clear();
    // Points have whole coordinates, so a row sampled at its centre can't pass exactly through a
    // vertex and count it twice.
    const double yc = y + 0.5;
    for (const auto& poly : polygons) {
      const size_t n = poly.size();
      for (size_t i = 0; i < n; ++i) {
        const POINT a = poly[i], b = poly[(i + 1) % n];
        // A level edge doesn't cross a row centre, and it would divide by zero in the
        // interpolation below.
        if (a.y == b.y) continue;
        const bool up = a.y > b.y;
        const double ya = a.y, yb = b.y;
        if ((yc < std::min(ya, yb)) || (yc >= std::max(ya, yb))) continue;
        // Interpolates along the edge: from (0, 0) to (10, 10), row 4 is sampled at 4.5 and
        // crosses at x = 4.5.
        const double x = a.x + (yc - ya) * (b.x - a.x) / (yb - ya);
        crossings.push_back({x, up ? 1 : -1});
      }
    }
    std::sort(crossings.begin(), crossings.end(),
              [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].dir;
      // Crossings are taken left to right. For two nested squares drawn in the same direction, the
      // winding runs 1, 2, 1 and the inner one is filled too; alternate mode skips the middle span
      // and leaves a hole.
      const bool inside = dc.polyFillMode == WINDING ? winding != 0 : (i % 2) == 0;
      if (!inside) continue;
      // A pixel belongs to the span when its centre is at or right of the left crossing and left
      // of the right one. Crossings at 2 and 5 fill pixels 2, 3 and 4, so shapes sharing an edge
      // don't overlap.
      const int x0 = static_cast<int>(std::ceil(crossings[i].x - 0.5));
      const int x1 = static_cast<int>(std::ceil(crossings[i + 1].x - 0.5));
      FillSpan(dc, p, *brush, y, x0, x1);
    }
  }
}

}  // namespace detail

// Takes the width from the x part of lopnWidth and ignores y. The width stays in logical units
// until a stroke maps it with the DC then in use.
HPEN CreatePenIndirect(const LOGPEN& pen) {
  HGDIOBJ h = NewObject(ObjectKind::kPen);
  if (GdiObject* o = Obj(h)) {
    o->style = pen.lopnStyle;
    o->width = pen.lopnWidth.x;
    o->color = pen.lopnColor;
  }
  return h;
}

HBRUSH CreateBrushIndirect(const LOGBRUSH& brush) {
  HGDIOBJ h = NewObject(ObjectKind::kBrush);
  if (GdiObject* o = Obj(h)) {
    o->color = brush.lbColor;
    if (brush.lbStyle == BS_NULL) o->style = PS_NULL;
    // The clamp turns an unknown hatch into a valid one and keeps it non-negative, which FillSpan
    // needs to treat the brush as hatched.
    if (brush.lbStyle == BS_HATCHED) o->hatch = std::clamp(brush.lbHatch, 0, HS_DIAGCROSS);
  }
  return h;
}

// Converts the DIB by drawing it into a temporary 32-bit bitmap, then gives the brush its own copy
// of that surface. The caller must supply all the rows that the header describes, as no length is
// passed.
HBRUSH CreateDIBPatternBrush(const BITMAPINFO* info, const void* bits) {
  if (!info || !bits) return HBRUSH{};
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // A negative height marks a top-down DIB, so the size is its absolute value.
  const int width = h.biWidth, height = std::abs(h.biHeight);
  if (h.biSize < 40 || width < 1 || width > 256 || height < 1 || height > 256) return HBRUSH{};
  HDC memory = CreateCompatibleDC(HDC{});
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const int drawn = SetDIBitsToDevice(memory, 0, 0, width, height, 0, 0, 0,
                                      static_cast<unsigned>(height), bits, info, DIB_RGB_COLORS);
  HBRUSH brush{};
  GdiObject* source = Obj(bitmap);
  if (drawn > 0 && source && source->bitmap) {
    brush = NewObject(ObjectKind::kBrush);
    // Copied, because the bitmap is deleted below while the brush lives on.
    if (GdiObject* o = Obj(brush)) o->pattern = std::make_unique<Surface>(*source->bitmap);
  }
  // The bitmap must leave the DC before it is deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return brush;
}

int SetPolyFillMode(HDC dc, int mode) {
  DcRecord* rec = Dc(dc);
  // Zero is neither of the two modes, so it can stand for failure, and the record player relies on
  // that.
  if (!rec || (mode != ALTERNATE && mode != WINDING)) return 0;
  return std::exchange(rec->polyFillMode, mode);
}

int GetPolyFillMode(HDC dc) {
  DcRecord* rec = Dc(dc);
  return rec ? rec->polyFillMode : 0;
}

bool Polyline(HDC dc, const POINT* points, int count) {
  DcRecord* rec = Dc(dc);
  if (!rec || count < 0 || (count > 0 && !points)) return false;
  // Zero or one point is accepted and draws nothing. The path stays open.
  detail::StrokeDevicePath(*rec, ToDevicePoints(*rec, points, count), false);
  return true;
}

bool Polygon(HDC dc, const POINT* points, int count) {
  return PolyPolygon(dc, points, &count, 1);
}

// The points of all polygons lie end to end in one array, with counts telling where each stops.
// Every count is checked before drawing starts, so a bad one leaves the surface untouched.
bool PolyPolygon(HDC dc, const POINT* points, const int* counts, int polygons) {
  DcRecord* rec = Dc(dc);
  if (!rec || !counts || polygons < 0) return false;
  std::vector<std::vector<POINT>> shapes;
  const POINT* next = points;
  for (int i = 0; i < polygons; ++i) {
    if (counts[i] < 0 || (counts[i] > 0 && !next)) return false;
    shapes.push_back(ToDevicePoints(*rec, next, counts[i]));
    next += counts[i];
  }
  // All shapes are filled together, so the fill mode sees their overlaps, and the outlines come
  // afterwards so that the fill doesn't cover them.
  detail::FillDevicePolygons(*rec, shapes);
  for (const auto& shape : shapes) detail::StrokeDevicePath(*rec, shape, true);
  return true;
}

bool Ellipse(HDC dc, int left, int top, int right, int bottom) {
  DcRecord* rec = Dc(dc);
  if (!rec) return false;
  const DeviceBox box = BoxOf(*rec, left, top, right, bottom);
  std::vector<POINT> points = EllipsePoints(box.cx, box.cy, box.rx, box.ry, 0, 2 * std::numbers::pi);
  // Drops the repeat of the first point; the closed outline returns there by itself.
  points.pop_back();
  detail::FillDevicePolygons(*rec, {points});
  detail::StrokeDevicePath(*rec, points, true);
  return true;
}

bool Arc(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  return DrawArc(dc, ArcKind::kArc, left, top, right, bottom, x1, y1, x2, y2);
}

bool Pie(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  return DrawArc(dc, ArcKind::kPie, left, top, right, bottom, x1, y1, x2, y2);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  HGDIOBJ h = NewObject(ObjectKind::kRegion);
  if (GdiObject* o = Obj(h)) {
    // Sorts the corners, so a region's left and top are never beyond its right and bottom.
    o->region = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                     std::max(top, bottom)};
  }
  return h;
}

int SelectClipRgn(HDC dc, HRGN region) {
  DcRecord* rec = Dc(dc);
  if (!rec) return RGN_ERROR;
  // A null region removes the clip, whereas an empty one below stays in force and is reported as
  // NULLREGION.
  if (region == HRGN{}) {
    rec->hasClip = false;
    return SIMPLEREGION;
  }
  GdiObject* o = Obj(region);
  if (!o || o->kind != ObjectKind::kRegion) return RGN_ERROR;
  rec->hasClip = true;
  // The rectangle is copied, so the region object may be deleted while the clip remains.
  rec->clipRegion = o->region;
  return o->region.left < o->region.right && o->region.top < o->region.bottom ? SIMPLEREGION
                                                                              : NULLREGION;
}

unsigned SetTextAlign(HDC dc, unsigned align) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  return std::exchange(rec->textAlign, align);
}

unsigned GetTextAlign(HDC dc) {
  DcRecord* rec = Dc(dc);
  return rec ? rec->textAlign : 0;
}

uint32_t SetMapperFlags(HDC dc, uint32_t flags) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  return std::exchange(rec->mapperFlags, flags);
}

uint32_t GetVersion() {
  return 0x0A03;
}

// Calls proc for each matching face, or for all when face is null. The name must match exactly,
// including case. The result is the last answer of proc, or 0 if nothing matched.
int EnumFonts(HDC dc, const char* face, FONTENUMPROC proc, LPARAM data) {
  if (!Dc(dc) || !proc) return 0;
  std::vector<FaceDescription> faces = ListFaces();
  FaceDescription cellFont;
  cellFont.family = "IBMPCDOS";
  cellFont.fontType = kFontTypeRaster;
  cellFont.charSet = 255;
  cellFont.logPitchAndFamily = kLogFontFixedPitch;
  // Added after the listed faces, so the built-in raster font is reported last.
  faces.push_back(cellFont);
  int answer = 0;
  for (const FaceDescription& f : faces) {
    if (face && f.family != face) continue;
    // Both structures last for one pass of the loop, so proc must copy what it wants to keep.
    LOGFONT font{};
    font.lfHeight = 16;
    font.lfWidth = 8;
    font.lfWeight = FW_NORMAL;
    font.lfFaceName = f.family;
    font.lfCharSet = f.charSet;
    font.lfPitchAndFamily = f.logPitchAndFamily;
    TEXTMETRIC metrics{16, 13, 3, 8, 8, FW_NORMAL};
    const int type = f.fontType == kFontTypeTrueType ? TRUETYPE_FONTTYPE
                     : f.fontType == kFontTypeRaster ? RASTER_FONTTYPE
                                                     : 0;
    answer = proc(&font, &metrics, type, data);
    if (answer == 0) break;
  }
  return answer;
}

// --- The record player ---

namespace {

// Reads a record's parameters by word index, low byte first. It borrows the bytes, which must
// outlive it. Short, Word and Colour give 0 past the end, but Bytes does no check, so the length
// must be tested before using it.
class RecordReader {
 public:
  RecordReader(const uint8_t* bytes, size_t words) : bytes_(bytes), words_(words) {}
  [[nodiscard]] size_t Words() const { return words_; }
  [[nodiscard]] int16_t Short(size_t i) const {
    if (i >= words_) return 0;
    return static_cast<int16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
  }
  [[nodiscard]] uint16_t Word(size_t i) const { return static_cast<uint16_t>(Short(i)); }
  // The low word comes first: words 0x2211 and 0x0033 give 0x00332211.
  [[nodiscard]] COLORREF Colour(size_t i) const { return Word(i) | (uint32_t{Word(i + 1)} << 16); }
  [[nodiscard]] const uint8_t* Bytes(size_t i) const { return bytes_ + 2 * i; }

 private:
  const uint8_t* bytes_;
  size_t words_;
};

// Takes over the object and puts it in the lowest free slot. Later records name objects by slot
// number, so this order matters: with slots 0 to 2 in use, deleting 1 makes the next object number
// 1.
bool PutObject(HGDIOBJ* table, unsigned entries, HGDIOBJ object) {
  if (object == HGDIOBJ{}) return false;
  for (unsigned i = 0; i < entries; ++i) {
    if (table[i] == HGDIOBJ{}) {
      table[i] = object;
      return true;
    }
  }
  // With a full table nobody else holds the handle, so it is released here.
  DeleteObject(object);
  return false;
}

std::vector<POINT> PointsOf(const RecordReader& r, size_t first, size_t count) {
  std::vector<POINT> points;
  points.reserve(count);
  for (size_t i = 0; i < count; ++i) points.push_back(POINT{r.Short(first + 2 * i), r.Short(first + 2 * i + 1)});
  return points;
}

LOGFONT FontOf(const RecordReader& r) {
  LOGFONT font{};
  font.lfHeight = r.Short(0);
  font.lfWidth = r.Short(1);
  font.lfEscapement = r.Short(2);
  font.lfOrientation = r.Short(3);
  font.lfWeight = r.Short(4);
  // Five words precede the single-byte fields, which fill bytes 10 to 17. The caller has checked
  // for nine words, enough to cover them.
  const uint8_t* b = r.Bytes(5);
  font.lfItalic = b[0];
  font.lfUnderline = b[1];
  font.lfStrikeOut = b[2];
  font.lfCharSet = b[3];
  font.lfOutPrecision = b[4];
  font.lfClipPrecision = b[5];
  font.lfQuality = b[6];
  font.lfPitchAndFamily = b[7];
  // The face name ends at its NUL, at 32 characters or at the record's end.
  const char* face = reinterpret_cast<const char*>(b + 8);
  // The fixed part takes 18 bytes. A record of 12 words has 24 - 18 = 6 bytes for the name.
  const size_t room = r.Words() * 2 > 18 ? r.Words() * 2 - 18 : 0;
  font.lfFaceName.assign(face, strnlen(face, std::min<size_t>(32, room)));
  return font;
}

bool PlayDibPatternBrush(const RecordReader& r, HGDIOBJ* table, unsigned entries) {
  // {style, usage, BITMAPINFO, bits}
  const size_t words = r.Words();
  // Two leading words, which are not used here, and the 20 words of a 40-byte header must be
  // present before the header is read.
  if (words < 2 + 20) return false;
  BITMAPINFO info{};
  // Copied out, since the record's bytes need not be aligned for the structure.
  std::memcpy(&info.bmiHeader, r.Bytes(2), 40);
  const BITMAPINFOHEADER& h = info.bmiHeader;
  if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24)
    return false;
  // A used-colour count of zero means the full table for the depth, so 4 bits give 16 entries.
  // 24-bit images are read without a table.
  const size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? std::min<size_t>(h.biClrUsed, 256) : size_t{1} << h.biBitCount) : 0;
  const size_t tableBytes = colours * 4;
  if (h.biWidth < 1 || h.biWidth > 256 || h.biHeight == 0 || std::abs(h.biHeight) > 256) return false;
  const size_t bitsBytes = size_t{DibRowBytes(h.biWidth, h.biBitCount)} * size_t(std::abs(h.biHeight));
  // An 8 x 8 image of 1 bit needs 40 header bytes, 8 for two colours and 32 for rows padded to 4
  // bytes: 80 in all. This must pass before the table and pixels are read.
  if ((words - 2) * 2 < 40 + tableBytes + bitsBytes) return false;
  std::memcpy(info.bmiColors, r.Bytes(2) + 40, tableBytes);
  return PutObject(table, entries, CreateDIBPatternBrush(&info, r.Bytes(2) + 40 + tableBytes));
}

}  // namespace

// Plays one record: a size in words, a function number, then parameters. Each case checks its
// length first. Creation records fill the table, which select and delete records then use by
// index. Unknown functions and short records return false.
bool PlayMetaFileRecord(HDC dc, HGDIOBJ* table, unsigned entries, const uint8_t* bytes,
                        size_t count) {
  if (!bytes || count < 6 || !table) return false;
  const uint32_t sizeWords = bytes[0] | (bytes[1] << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  // The size includes its own three header words, so a smaller value is invalid. count may exceed
  // the record, as the bytes after it are ignored.
  if (sizeWords < 3 || size_t{sizeWords} * 2 > count) return false;
  const uint16_t function = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  const RecordReader r(bytes + 6, sizeWords - 3);
  auto need = [&](size_t words) { return r.Words() >= words; };
  switch (function) {
    case META_SETRELABS:
      return true;
    case META_SETROP2:
      // The comma drops the setter's result, so the record counts as played whatever the previous
      // value was.
      return need(1) && (SetROP2(dc, r.Short(0)), true);
    case META_SETPOLYFILLMODE:
      return need(1) && SetPolyFillMode(dc, r.Short(0)) != 0;
    case META_SETBKMODE:
      return need(1) && (SetBkMode(dc, r.Short(0)), true);
    case META_SETBKCOLOR:
      return need(2) && (SetBkColor(dc, r.Colour(0)), true);
    case META_SETTEXTCOLOR:
      return need(2) && (SetTextColor(dc, r.Colour(0)), true);
    case META_SETTEXTALIGN:
      return need(1) && (SetTextAlign(dc, r.Word(0)), true);
    case META_MOVETO:
      // Parameters are stored last argument first, so y comes before x; the rectangle, ellipse and
      // arc cases below read backwards for the same reason.
      return need(2) && MoveTo(dc, r.Short(1), r.Short(0));
    case META_LINETO:
      return need(2) && LineTo(dc, r.Short(1), r.Short(0));
    case META_SETPIXEL:
      return need(4) && (SetPixel(dc, r.Short(3), r.Short(2), r.Colour(0)), true);
    case META_POLYLINE:
    case META_POLYGON: {
      if (!need(1)) return false;
      const size_t n = r.Word(0);
      if (!need(1 + 2 * n)) return false;
      // Points, unlike call arguments, are stored as x then y.
      const std::vector<POINT> points = PointsOf(r, 1, n);
      const int ni = static_cast<int>(n);
      return function == META_POLYLINE ? Polyline(dc, points.data(), ni)
                                       : Polygon(dc, points.data(), ni);
    }
    case META_POLYPOLYGON: {
      if (!need(1)) return false;
      const size_t polygons = r.Word(0);
      if (!need(1 + polygons)) return false;
      std::vector<int> counts;
      size_t total = 0;
      for (size_t i = 0; i < polygons; ++i) {
        counts.push_back(r.Word(1 + i));
        total += counts.back();
      }
      // The point total is known only after reading the counts, so the length is checked in three
      // stages: the number of polygons, their counts, then the points.
      if (!need(1 + polygons + 2 * total)) return false;
      const std::vector<POINT> points = PointsOf(r, 1 + polygons, total);
      return PolyPolygon(dc, points.data(), counts.data(), static_cast<int>(polygons));
    }
    case META_RECTANGLE:
      return need(4) && Rectangle(dc, r.Short(3), r.Short(2), r.Short(1), r.Short(0));
    case META_ELLIPSE:
      return need(4) && Ellipse(dc, r.Short(3), r.Short(2), r.Short(1), r.Short(0));
    case META_ARC:
    case META_PIE: {
      if (!need(8)) return false;
      const auto draw = function == META_ARC ? Arc : Pie;
      return draw(dc, r.Short(7), r.Short(6), r.Short(5), r.Short(4), r.Short(3), r.Short(2),
                  r.Short(1), r.Short(0));
    }
    case META_TEXTOUT: {
      if (!need(1)) return false;
      const size_t n = r.Word(0);
      // Text is padded to whole words. Five characters take 3 words, which puts y at word 4 and x
      // at word 5.
      const size_t textWords = (n + 1) / 2;
      if (!need(1 + textWords + 2)) return false;
      const std::string_view text(reinterpret_cast<const char*>(r.Bytes(1)), n);
      return TextOut(dc, r.Short(1 + textWords + 1), r.Short(1 + textWords), text);
    }
    case META_CREATEPENINDIRECT:
      return need(5) && PutObject(table, entries,
                                  CreatePenIndirect(LOGPEN{r.Short(0), POINT{r.Short(1), r.Short(2)},
                                                           r.Colour(3)}));
    case META_CREATEBRUSHINDIRECT:
      return need(4) && PutObject(table, entries,
                                  CreateBrushIndirect(LOGBRUSH{r.Short(0), r.Colour(1), r.Short(3)}));
    case META_CREATEFONTINDIRECT:
      return need(9) && PutObject(table, entries, CreateFontIndirect(FontOf(r)));
    case META_DIBCREATEPATTERNBRUSH:
      return PlayDibPatternBrush(r, table, entries);
    case META_SELECTOBJECT: {
      if (!need(1) || r.Word(0) >= entries || table[r.Word(0)] == HGDIOBJ{}) return false;
      GdiObject* o = Obj(table[r.Word(0)]);
      // A region in the table is selected as the clip, and an empty region still counts as
      // success.
      if (o && o->kind == ObjectKind::kRegion) return SelectClipRgn(dc, table[r.Word(0)]) != RGN_ERROR;
      return SelectObject(dc, table[r.Word(0)]) != HGDIOBJ{};
    }
    case META_DELETEOBJECT: {
      if (!need(1) || r.Word(0) >= entries || table[r.Word(0)] == HGDIOBJ{}) return false;
      const bool deleted = DeleteObject(table[r.Word(0)]);
      // The slot is freed whatever DeleteObject answers, so PutObject can use it again.
      table[r.Word(0)] = HGDIOBJ{};
      return deleted;
    }
    default:
      return false;
  }
}

}  // namespace krpls::platform
