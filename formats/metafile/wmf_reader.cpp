// The Windows metafile reader. The file's records are read into memory once and
// interpreted in passes; a pass that meets a second window origin or extent scans the
// rest of the file for the window the frame must span and starts again with mapping on.
// Each of the two restarts happens at most once, so a file is read at most three times.
//
// Every record is bounded by its own size: counts and lengths inside it are clamped to
// what it holds. A record whose head is damaged, a polygon whose size disagrees with its
// count, and a drawing record too short for its parameters end the picture there, as a
// player stops; a short object record makes an object that selects nothing.
#include "formats/metafile/wmf_reader.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/list.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/bmp_rle.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/builtin_fonts.h"
#include "formats/metafile/wmf_records.h"
#include "raster/band.h"
#include "vector/clip.h"
#include "vector/fixed16.h"
#include "vector/vector_utils.h"

#include "formats/metafile/wmf_interpreter.h"

namespace krpls::formats {
namespace wmf_reading {

// --- Mapping ---

int16_t Interpreter::MapWmfX(int32_t x) const {
  // Window coordinates become frame coordinates here: subtract the window origin, scale by frame
  // extent over window extent, add the frame origin. With window origin 100, window extent 400,
  // frame extent 800 and frame origin 50, x = 300 gives 200 / 400 * 800 + 50 = 450.
  const Window& w = s_.window;
  // Until a prescan turns mapping on, coordinates pass through and are only held to 16 bits. The
  // test for a zero extent guards the division below.
  if (!w.mapping || w.winExtX == 0) return SaturateToShort(x);
  // The difference is cut to 16 bits before scaling, so a distance beyond the short range wraps
  // here and does not saturate.
  const float d = static_cast<float>(static_cast<int16_t>(x - w.winOrgX));
  return SaturateToShort(Rounded(d / static_cast<float>(w.winExtX) * static_cast<float>(w.frameExtX)) + w.frameOrgX);
}

int16_t Interpreter::MapWmfY(int32_t y) const {
  const Window& w = s_.window;
  // The y axis follows the same steps as MapWmfX. A window extent and frame extent of opposite
  // sign turn the axis round, because the signs stay in the ratio.
  if (!w.mapping || w.winExtY == 0) return SaturateToShort(y);
  const float d = static_cast<float>(static_cast<int16_t>(y - w.winOrgY));
  return SaturateToShort(Rounded(d / static_cast<float>(w.winExtY) * static_cast<float>(w.frameExtY)) + w.frameOrgY);
}

// Scales a length, so neither origin takes part. The sign of the ratio is kept, which PatBlt
// relies on to place its far edge on the correct side.
int16_t Interpreter::ScaleX(int32_t v) const {
  const Window& w = s_.window;
  if (!w.mapping || w.winExtX == 0) return SaturateToShort(v);
  return Rounded(static_cast<float>(w.frameExtX) / static_cast<float>(w.winExtX) * static_cast<float>(v));
}

int16_t Interpreter::ScaleY(int32_t v) const {
  const Window& w = s_.window;
  if (!w.mapping || w.winExtY == 0) return SaturateToShort(v);
  return Rounded(static_cast<float>(w.frameExtY) / static_cast<float>(w.winExtY) * static_cast<float>(v));
}

// Sizes drop the sign that ScaleX and ScaleY keep. Widening to 32 bits first lets -32768 become
// 32768, which is then held to the short range.
int16_t Interpreter::MapWmfWidth(int32_t v) const { return SaturateToShort(std::abs(int32_t{ScaleX(v)})); }
int16_t Interpreter::MapWmfHeight(int32_t v) const { return SaturateToShort(std::abs(int32_t{ScaleY(v)})); }

// --- Items ---

void Interpreter::EmitPoly(GraphicalOp op, std::span<const Point16> points, const int16_t* box) {
  // The box starts inside out so that the first point sets all four sides. A box passed in by the
  // caller is used as given, even where its sides are not in ascending order.
  int16_t b[4] = {0x7FFF, 0x7FFF, -0x8000, -0x8000};
  if (box) {
    std::copy(box, box + 4, b);
  } else {
    for (const Point16& p : points) {
      b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y);
      b[2] = std::max(b[2], p.x), b[3] = std::max(b[3], p.y);
    }
  }
  std::vector<uint8_t> bytes;
  core::ByteWriter out(bytes);
  // The item holds a 16-bit point count, the four box values, then the x and y pairs. Because the
  // count has 16 bits, long lists must be split before they arrive here, as DrawPolygon and
  // DrawPolyline do.
  out.PutU16Le(static_cast<uint16_t>(points.size()));
  for (int16_t v : b) out.PutI16Le(v);
  for (const Point16& p : points) out.PutI16Le(p.x), out.PutI16Le(p.y);
  Emit(op, bytes.data(), bytes.size());
}

void Interpreter::DrawPolygon(std::vector<Point16> points) {
  if (points.empty()) return;
  // The current point moves to the first vertex before clipping, so it changes even when nothing
  // of the polygon is left inside the clip rectangle.
  s_.current = points.front();
  if (s_.Clipping()) {
    const Result r = vector::ClipPolygonToRect(src_, W(GraphicalOp::Polygon), points.data(), points.size(),
                                               {s_.clipLeft, s_.clipBottom}, {s_.clipRight, s_.clipTop}, 0, {0, 0});
    // Only the first failure is kept. RunPass tests result_ before it reads another record, so a
    // failure recorded here ends the pass after the current record.
    if (result_ == kOk && r != kOk) result_ = r;
    return;
  }
  // This check comes after the clipping branch, so a clipped polygon goes to the clipper whole,
  // whatever its length.
  if (points.size() > kMaxPolyPoints) {
    const Result r = vector::SplitLargePolygon(src_, points.size(), points.data(), kMaxPolyPoints);
    if (result_ == kOk && r != kOk) result_ = r;
    return;
  }
  EmitPoly(GraphicalOp::Polygon, points);
}

void Interpreter::ClipWmfLine(Point16 from, Point16 to, bool* drawn, Point16* start, Point16* end) {
  *start = from, *end = to;
  *drawn = vector::ClipLineToRect(start, end, {s_.clipLeft, s_.clipBottom}, {s_.clipRight, s_.clipTop}, 0, 0, 0) != 0;
}

void Interpreter::DrawPolyline(const std::vector<Point16>& points) {
  // A null pen leaves a polyline with nothing to show. Unlike DrawPolygon, this method never
  // touches the current point.
  if (points.empty() || s_.penStyle == kNullPen) return;
  if (s_.Clipping()) {
    bool havePrevious = false;
    Point16 previousEnd{};
    for (size_t k = 0; k + 1 < points.size(); ++k) {
      bool drawn = false;
      Point16 a, b;
      ClipWmfLine(points[k], points[k + 1], &drawn, &a, &b);
      if (!drawn) continue;
      // A MoveTo is sent only where the visible line breaks. Three points wholly inside the
      // rectangle give one MoveTo and two LineTo items; a line that leaves and comes back gets a
      // new MoveTo at its point of entry.
      if (!havePrevious || a != previousEnd) EmitPoint(GraphicalOp::MoveTo, a);
      EmitPoint(GraphicalOp::LineTo, b);
      havePrevious = true;
      previousEnd = b;
    }
    return;
  }
  // Longer lines than one item holds go in pieces that share their ends.
  for (size_t from = 0; from < points.size();) {
    const size_t n = std::min(points.size() - from, kMaxPolyPoints);
    EmitPoly(GraphicalOp::Polyline, std::span(points).subspan(from, n));
    // The exit must come before the step. On a last piece of one point the step is n - 1 = 0, and
    // the loop would never finish.
    if (from + n >= points.size()) break;
    // Stepping by n - 1 repeats the last point of one piece as the first of the next. With a limit
    // of 4, ten points go out as 0 to 3, 3 to 6 and 6 to 9.
    from += n - 1;
  }
}

// --- Window records and passes ---

void Interpreter::ApplyOriginRule() {
  // A negative height means that the origin candidate is the far edge. With height -600 and
  // candidate 700, originY becomes 100 and the height 600. The height is positive afterwards, so a
  // second call would take the other branch and put the bare candidate back; the callers therefore
  // wait until both origin and extent are settled.
  if (src_->height <= 0) {
    src_->originY = SaturateToShort(src_->height + originYCandidate_);
    src_->height = -src_->height;
  } else {
    src_->originY = SaturateToShort(originYCandidate_);
  }
}

void Interpreter::GrowOrigin(int16_t y, int16_t x) {
  src_->originX = std::min<int16_t>(src_->originX, x);
  // Which y is outermost depends on the sign of the height: the largest when it is negative, since
  // ApplyOriginRule later adds the height to it, otherwise the smallest. The candidate stays in 32
  // bits until that rule is applied.
  originYCandidate_ = src_->height < 0 ? std::max<int32_t>(originYCandidate_, y) : std::min<int32_t>(originYCandidate_, y);
}

void Interpreter::OriginPrescan(int16_t y, int16_t x) {
  Window& w = s_.window;
  // Takes over at the second origin record. The values of that record are merged first, because
  // the reader already stands behind it, and the scan then covers the records that follow. The op
  // file goes back to its start since the next pass emits the whole drawing again.
  w.mapping = true;
  (void)core::OpFileSeek(src_->opFile, 0);
  extentCounter_ = 0;
  GrowOrigin(y, x);
  Record r;
  while (reader_.ReadWmfRecord(&r)) {
    if (r.function == wmf::kSetWindowOrg && r.params.size() >= 4) GrowOrigin(wmf::ParamShort(r, 0), wmf::ParamShort(r, 1));
    // The number of extent records ahead tells SetWindowExt whether the first one it meets is also
    // the last, so that it can settle the origin at once.
    if (r.function == wmf::kSetWindowExt) ++extentCounter_;
  }
  reader_.Rewind();
  // From here on the frame origin is fixed, and origin records in the next pass move the window
  // origin alone.
  originState_ = -1;
  w.frameOrgX = src_->originX;
  w.frameOrgY = originYCandidate_;
  // The origin can be combined with the height only when the extent prescan has already run.
  // Otherwise SetWindowExt or ExtentPrescan does it later.
  if (extentState_ == -1) ApplyOriginRule();
}

Interpreter::Flow Interpreter::SetWindowOrg(int16_t y, int16_t x) {
  Window& w = s_.window;
  // originState_ is 0 before any origin record, 1 after one has been taken as it stands, and -1
  // once the prescan has fixed the frame. extentState_ uses the same values.
  if (originState_ == 0) {
    originYCandidate_ = y;
    w.frameOrgY = w.winOrgY = y;
    src_->originX = x;
    w.frameOrgX = w.winOrgX = x;
    originState_ = 1;
    // A count of one comes from an extent prescan that met a single origin record, so this origin
    // is final and the height is already known.
    if (originCounter_ == 1) ApplyOriginRule();
    return Flow::kNext;
  }
  if (originState_ == -1) {
    w.winOrgX = x, w.winOrgY = y;
    return Flow::kNext;
  }
  // State 1 survives a restart. If an extent prescan restarts the file after one origin was seen,
  // that same origin record comes here in the next pass and causes the other restart.
  OriginPrescan(y, x);
  return Flow::kRestart;
}

void Interpreter::GrowExtent(int32_t h, int32_t w) {
  Window& win = s_.window;
  // Extents are compared by magnitude but stored with their sign. A frame of 500 followed by -800
  // becomes -800, and a later 600 leaves it alone.
  if (std::abs(w) > std::abs(win.frameExtX)) win.frameExtX = w;
  if (std::abs(h) > std::abs(win.frameExtY)) win.frameExtY = h;
}

void Interpreter::ExtentPrescan(int16_t h, int16_t w) {
  Window& win = s_.window;
  win.mapping = true;
  // Origin records are counted afresh for the part of the file that follows, so that SetWindowOrg
  // can tell when the one it meets stands alone.
  originCounter_ = 0;
  (void)core::OpFileSeek(src_->opFile, 0);
  GrowExtent(h, w);
  win.ySignFlags = win.winExtY < 0 ? kFlippedFlags : kPlacedFlags;
  // The running extent is the one in force at each point of the scan, which may be smaller than
  // the frame. Scale records multiply this value and not the frame's.
  int32_t runW = w, runH = h;
  Record r;
  while (reader_.ReadWmfRecord(&r)) {
    int32_t nextW = 0, nextH = 0;
    if (r.function == wmf::kScaleWindowExt && r.params.size() >= 8) {
      const int yDen = wmf::ParamShort(r, 0), yNum = wmf::ParamShort(r, 1);
      const int xDen = wmf::ParamShort(r, 2), xNum = wmf::ParamShort(r, 3);
      if (yDen == 0 || xDen == 0) continue;
      // ScaleWindowExt uses the same formula, so the frame found here fits the extents of the
      // drawing pass. An extent of 1001 scaled by 1/2 gives 500.5 + 0.5 = 501.
      nextW = SaturateToShort(static_cast<int64_t>(double(xNum) * runW / xDen + 0.5));
      nextH = SaturateToShort(static_cast<int64_t>(double(yNum) * runH / yDen + 0.5));
    } else if (r.function == wmf::kSetWindowExt && r.params.size() >= 4) {
      nextH = wmf::ParamShort(r, 0), nextW = wmf::ParamShort(r, 1);
    } else {
      if (r.function == wmf::kSetWindowOrg) ++originCounter_;
      continue;
    }
    // An extent with an empty side is passed over, as SetWindowExt and ScaleWindowExt do, and
    // leaves the running extent as it was.
    if (nextW == 0 || nextH == 0) continue;
    GrowExtent(nextH, nextW);
    win.ySignFlags = win.frameExtY < 0 ? kFlippedFlags : kPlacedFlags;
    runW = nextW, runH = nextH;
  }
  // The header takes the outermost extent, sign included, because ApplyOriginRule still needs the
  // sign of the height. The band flag belongs to the caller and is carried over.
  src_->width = win.frameExtX;
  src_->height = win.frameExtY;
  src_->flags = win.ySignFlags | (src_->flags & engine::kHeaderVectorWithBands);
  reader_.Rewind();
  extentState_ = -1;
  if (originState_ == -1) ApplyOriginRule();
}

Interpreter::Flow Interpreter::SetWindowExt(int16_t h, int16_t w) {
  // An empty window divides every coordinate by zero: the record is ignored.
  if (h == 0 || w == 0) return Flow::kNext;
  Window& win = s_.window;
  // The first extent is taken as both window and frame, so the drawing needs no scaling unless
  // another extent follows.
  if (extentState_ == 0) {
    src_->width = win.frameExtX = win.winExtX = w;
    src_->height = win.frameExtY = win.winExtY = h;
    win.ySignFlags = h < 0 ? kFlippedFlags : kPlacedFlags;
    src_->flags = win.ySignFlags | (src_->flags & engine::kHeaderVectorWithBands);
    extentState_ = 1;
    // This is the counterpart of the test in SetWindowOrg: an origin prescan that found one extent
    // record ahead left the origin waiting for this height.
    if (extentCounter_ == 1) ApplyOriginRule();
    return Flow::kNext;
  }
  // After the prescan the frame stands still and an extent record changes just the scale at which
  // later coordinates are mapped.
  if (extentState_ == -1) {
    win.winExtX = w, win.winExtY = h;
    return Flow::kNext;
  }
  ExtentPrescan(h, w);
  return Flow::kRestart;
}

void Interpreter::ScaleWindowExt(const Record& r) {
  // The parameters come as y divisor, y multiplier, x divisor, x multiplier. A short record, a
  // zero divisor or a result with an empty side leaves the window as it was, which keeps zero out
  // of the mapping's divisions.
  if (r.params.size() < 8) return;
  const int yDen = wmf::ParamShort(r, 0), yNum = wmf::ParamShort(r, 1);
  const int xDen = wmf::ParamShort(r, 2), xNum = wmf::ParamShort(r, 3);
  if (yDen == 0 || xDen == 0) return;
  Window& w = s_.window;
  const int32_t x = SaturateToShort(static_cast<int64_t>(double(xNum) * w.winExtX / xDen + 0.5));
  const int32_t y = SaturateToShort(static_cast<int64_t>(double(yNum) * w.winExtY / yDen + 0.5));
  if (x == 0 || y == 0) return;
  w.winExtX = x, w.winExtY = y;
}

void Interpreter::SaveDc() {
  // Saves beyond the limit are dropped, which bounds the memory that a file of nothing but save
  // records can use.
  if (saved_.size() >= kWmfMaxSavedStates) return;
  saved_.push_back(s_);
}

void Interpreter::RestoreDc() {
  if (saved_.empty()) return;
  WmfDrawingState old = std::move(saved_.back());
  saved_.pop_back();
  // The items must go out before the state is replaced, because EmitWmfObjectState compares the
  // saved values with the current s_. Window and clip rectangle return with the assignment and
  // need no items, since coordinates are mapped and clipped before they are emitted.
  EmitWmfObjectState(old);
  s_ = std::move(old);
}

// The attribute items that bring back a saved state: each value that was set and
// differs from the current one.
void Interpreter::EmitWmfObjectState(const WmfDrawingState& old) {
  // A saved value that was never set has nothing to bring back, so it counts as no difference even
  // when the current value has been set since.
  auto differs = [](int16_t savedValue, int16_t now) { return savedValue != kWmfUnset && savedValue != now; };
  // Width and height share one item, so a change in either sends both.
  if (differs(old.charWidth, s_.charWidth) || differs(old.charHeight, s_.charHeight)) {
    EmitWords(GraphicalOp::CharSize, {old.charWidth, old.charHeight});
  }
  if (differs(old.orientation, s_.orientation)) EmitWords(GraphicalOp::CharOrientation, {old.orientation});
  if (differs(old.escapement, s_.escapement)) EmitWords(GraphicalOp::TextAngle, {old.escapement});
  if (differs(old.fontId, s_.fontId)) EmitWords(GraphicalOp::SelectFont, {old.fontId});
  if (old.lineColourSet && old.lineColour != s_.lineColour) EmitColour(GraphicalOp::LineColor, old.lineColour);
  if (old.fillColourSet && old.fillColour != s_.fillColour) EmitColour(GraphicalOp::FillColor, old.fillColour);
  if (old.backgroundColourSet && old.backgroundColour != s_.backgroundColour) {
    EmitColour(GraphicalOp::BackgroundColor, old.backgroundColour);
  }
  if (differs(old.penWidth, s_.penWidth)) EmitWords(GraphicalOp::LineWidth, {old.penWidth});
  if (differs(old.penStyle, s_.penStyle)) {
    // A null pen has no line style of its own; it is expressed by making lines invisible.
    if (old.lineStyleValue == kNullLineValue) {
      EmitWords(GraphicalOp::LineVisibility, {engine::kLinesInvisible});
    } else {
      EmitWords(GraphicalOp::LineStyle, {old.lineStyleValue});
    }
  }
  if (differs(old.brushStyle, s_.brushStyle)) {
    EmitWords(GraphicalOp::FillStyle, {old.fillStyleValue});
    // The style alone does not say which pattern to use, so a pattern brush sends its stored bytes
    // as well.
    if (old.brushStyle == kBrushStylePattern && old.pattern) {
      Emit(GraphicalOp::FillPattern, old.pattern->data(), old.pattern->size());
    }
  }
  if (differs(old.backgroundModeValue, s_.backgroundModeValue)) {
    EmitWords(GraphicalOp::BackgroundMode, {old.backgroundModeValue});
  }
}

// --- Drawing records ---

Interpreter::Flow Interpreter::LineTo(const Record& r) {
  if (r.params.size() < 4) return Flow::kEnd;
  // The record holds y before x, hence the swapped indexes.
  const Point16 p = Map(wmf::ParamShort(r, 1), wmf::ParamShort(r, 0));
  Point16 end = p;
  bool drawn = true;
  if (s_.Clipping()) {
    Point16 start;
    ClipWmfLine(s_.current, p, &drawn, &start, &end);
    // An extra MoveTo is needed only where clipping cut off the start. With the right edge at 100,
    // a line from (150, 0) to (50, 0) sends MoveTo (100, 0) and LineTo (50, 0).
    if (drawn && start != s_.current) EmitPoint(GraphicalOp::MoveTo, start);
  }
  // The current point becomes the unclipped end, even when nothing is drawn. Keeping the clipped
  // end would give the next segment a different slope.
  s_.current = p;
  if (drawn && s_.penStyle != kNullPen) EmitPoint(GraphicalOp::LineTo, end);
  return Flow::kNext;
}

Interpreter::Flow Interpreter::PolyPolygon(const Record& r) {
  // Counts are held to the words the record has.
  const size_t words = r.params.size() / 2;
  // The first word is the number of polygons and one count per polygon follows, so at most words -
  // 1 counts can exist.
  const size_t polygons = std::min<size_t>(wmf::ParamWord(r, 0), words ? words - 1 : 0);
  size_t at = 1 + polygons;
  std::vector<std::vector<Point16>> set;
  for (size_t k = 0; k < polygons; ++k) {
    // Each count is held to the points still left in the record. With 12 words and two counts of
    // 3, the points start at word 3; the first polygon uses words 3 to 8, and the second is cut to
    // (12 - 9) / 2 = 1 point.
    const size_t n = std::min<size_t>(wmf::ParamWord(r, 1 + k), (words - std::min(words, at)) / 2);
    std::vector<Point16> points;
    for (size_t i = 0; i < n; ++i, at += 2) points.push_back(Map(wmf::ParamShort(r, at), wmf::ParamShort(r, at + 1)));
    if (!points.empty()) set.push_back(std::move(points));
  }
  // The begin and end items go out as a pair even if no polygon had any points.
  EmitWords(GraphicalOp::BeginPolygonSet, {0});
  for (auto& points : set) DrawPolygon(std::move(points));
  Emit(GraphicalOp::EndPolygonSet, nullptr, 0);
  return Flow::kNext;
}

Interpreter::Flow Interpreter::Rectangle(const Record& r) {
  if (r.params.size() < 8) return Flow::kEnd;
  // The corners come in the order bottom, right, top, left.
  const int16_t b = MapWmfY(wmf::ParamShort(r, 0)), rt = MapWmfX(wmf::ParamShort(r, 1));
  const int16_t t = MapWmfY(wmf::ParamShort(r, 2)), l = MapWmfX(wmf::ParamShort(r, 3));
  std::vector<Point16> points = {{l, t}, {l, b}, {rt, b}, {rt, t}};
  // A clipped rectangle may lose corners, so it goes the way of any other polygon and the
  // ready-made box below is not used.
  if (s_.Clipping()) {
    DrawPolygon(std::move(points));
    return Flow::kNext;
  }
  s_.current = points.front();
  // The box keeps the mapped sides in record order. If the mapping turns an axis round, t can be
  // greater than b, where EmitPoly's own search would have sorted them.
  const int16_t box[4] = {l, t, rt, b};
  EmitPoly(GraphicalOp::Polygon, points, box);
  return Flow::kNext;
}

Interpreter::Flow Interpreter::PatBlt(const Record& r) {
  if (r.params.size() < 12) return Flow::kEnd;
  // The area is painted as a filled polygon without an outline. If the pen is already null the
  // lines are hidden, and neither this item nor the one that undoes it is sent.
  const bool hideEdges = s_.lineStyleValue != kNullLineValue;
  if (hideEdges) EmitWords(GraphicalOp::LineVisibility, {engine::kLinesInvisible});
  const int16_t l = MapWmfX(wmf::ParamShort(r, 5)), t = MapWmfY(wmf::ParamShort(r, 4));
  // The far edges scale the extent by the frame-to-window ratio.
  const int16_t rt = SaturateToShort(l + ScaleX(wmf::ParamShort(r, 3)));
  const int16_t b = SaturateToShort(t + ScaleY(wmf::ParamShort(r, 2)));
  const std::vector<Point16> points = {{l, t}, {l, b}, {rt, b}, {rt, t}};
  const int16_t box[4] = {l, t, rt, b};
  EmitPoly(GraphicalOp::Polygon, points, box);
  if (hideEdges) EmitWords(GraphicalOp::LineVisibility, {s_.lineStyleValue});
  return Flow::kNext;
}

Interpreter::Flow Interpreter::Ellipse(const Record& r) {
  if (r.params.size() < 8) return Flow::kEnd;
  const int32_t b = MapWmfY(wmf::ParamShort(r, 0)), rt = MapWmfX(wmf::ParamShort(r, 1));
  const int32_t t = MapWmfY(wmf::ParamShort(r, 2)), l = MapWmfX(wmf::ParamShort(r, 3));
  // The centre is halved in whole numbers and the radii are measured from it to the right and
  // bottom edges. Edges at 10 and 21 give a centre of 15 and a radius of 6.
  const Point16 c{SaturateToShort((l + rt) / 2), SaturateToShort((b + t) / 2)};
  const int16_t rx = SaturateToShort(std::abs(rt - c.x)), ry = SaturateToShort(std::abs(b - c.y));
  // A filled ellipse is wrapped in a polygon set, while a hollow one is sent as a bare arc.
  const bool filled = s_.fillStyleValue != kHollowFill;
  if (filled) EmitWords(GraphicalOp::BeginPolygonSet, {0});
  EmitPoint(GraphicalOp::MoveTo, c);
  // Start and end angle are both zero for the full ellipse. ArcOrPie fills the same two places
  // with its own angles.
  EmitWords(GraphicalOp::Arc, {0, 0, 0, 0, rx, ry});
  if (filled) Emit(GraphicalOp::EndPolygonSet, nullptr, 0);
  return Flow::kNext;
}

// A full turn is 65536 units, so angles fit 16 bits by wrapping. A dy of 1 with a dx of 0 gives
// 16384, a quarter turn; half a turn is 32768 and wraps to -32768, the same bits as 0x8000.
int16_t AngleOf(int32_t dy, int32_t dx) {
  return WrapToShort(static_cast<int64_t>(std::atan2(double(dy), double(dx)) * 65536 / (2 * std::numbers::pi)));
}

Interpreter::Flow Interpreter::ArcOrPie(const Record& r, bool pie) {
  if (r.params.size() < 16) return Flow::kEnd;
  // The end point comes first, then the start point, then bottom, right, top and left, with y
  // before x in each pair.
  const int32_t ye = MapWmfY(wmf::ParamShort(r, 0)), xe = MapWmfX(wmf::ParamShort(r, 1));
  const int32_t ys = MapWmfY(wmf::ParamShort(r, 2)), xs = MapWmfX(wmf::ParamShort(r, 3));
  const int32_t b = MapWmfY(wmf::ParamShort(r, 4)), rt = MapWmfX(wmf::ParamShort(r, 5));
  const int32_t t = MapWmfY(wmf::ParamShort(r, 6)), l = MapWmfX(wmf::ParamShort(r, 7));
  const int32_t cx = (l + rt) / 2, cy = (b + t) / 2;
  const int16_t rx = SaturateToShort(std::abs(rt - cx)), ry = SaturateToShort(std::abs(b - cy));
  // The y difference is centre minus point, so a point with a smaller y has a positive angle. With
  // the centre at (100, 100), a start at (100, 50) gives dy = 50, dx = 0 and an angle of 16384.
  const int16_t start = AngleOf(cy - ys, xs - cx), end = AngleOf(cy - ye, xe - cx);
  const Point16 c{SaturateToShort(cx), SaturateToShort(cy)};
  if (!pie) {
    // An arc is nothing but its line and vanishes with a null pen. A pie also has an area, so it
    // is sent regardless.
    if (s_.penStyle == kNullPen) return Flow::kNext;
    EmitPoint(GraphicalOp::MoveTo, c);
    EmitWords(GraphicalOp::Arc, {0, 0, start, end, rx, ry});
    return Flow::kNext;
  }
  EmitPoint(GraphicalOp::MoveTo, c);
  EmitWords(GraphicalOp::Pie, {0, 0, start, end, rx, ry, c.x, c.y});
  return Flow::kNext;
}

Interpreter::Flow Interpreter::RoundRect(const Record& r) {
  if (r.params.size() < 12) return Flow::kEnd;
  // The record gives the full height and width of the corner ellipse; the arcs need half of each.
  const int32_t ry = std::abs(MapWmfHeight(wmf::ParamShort(r, 0)) / 2);
  const int32_t rx = std::abs(MapWmfWidth(wmf::ParamShort(r, 1)) / 2);
  int32_t b = MapWmfY(wmf::ParamShort(r, 2)), rt = MapWmfX(wmf::ParamShort(r, 3));
  int32_t t = MapWmfY(wmf::ParamShort(r, 4)), l = MapWmfX(wmf::ParamShort(r, 5));
  // The path below takes t as the edge where the 0x4000 end of the arcs lies. When y does not run
  // down, the two edges change places so that the corners still bulge outwards.
  if (!(s_.window.ySignFlags & engine::kHeaderYDown)) std::swap(t, b);
  auto P = [](int32_t x, int32_t y) { return Point16{SaturateToShort(x), SaturateToShort(y)}; };
  const bool nullPen = s_.penStyle == kNullPen;
  if (nullPen) EmitWords(GraphicalOp::LineVisibility, {engine::kLinesVisible});
  EmitWords(GraphicalOp::BeginPolygonSet, {0});
  // A corner is a MoveTo to the centre of its ellipse and a quarter arc around it. The LineTo that
  // follows each of the first three corners names the point where that arc ends.
  auto corner = [&](int32_t x, int32_t y, int from, int to) {
    EmitPoint(GraphicalOp::MoveTo, P(x, y));
    EmitWords(GraphicalOp::Arc, {0, 0, from, to, rx, ry});
  };
  // The outline starts at the right end of the top edge and runs along the top to the left, down
  // the left side, along the bottom and up the right side. The last arc ends at angle 0x4000,
  // which is the starting point again.
  EmitPoint(GraphicalOp::MoveTo, P(rt - rx, t));
  EmitPoint(GraphicalOp::LineTo, P(l + rx, t));
  corner(l + rx, t + ry, 0x4000, 0x8000);
  EmitPoint(GraphicalOp::LineTo, P(l, t + ry));
  EmitPoint(GraphicalOp::LineTo, P(l, b - ry));
  corner(l + rx, b - ry, 0x8000, 0xC000);
  EmitPoint(GraphicalOp::LineTo, P(l + rx, b));
  EmitPoint(GraphicalOp::LineTo, P(rt - rx, b));
  // This quarter runs from 0xC000 through the full turn, so its end is written as 0.
  corner(rt - rx, b - ry, 0xC000, 0);
  EmitPoint(GraphicalOp::LineTo, P(rt, b - ry));
  EmitPoint(GraphicalOp::LineTo, P(rt, t + ry));
  corner(rt - rx, t + ry, 0, 0x4000);
  Emit(GraphicalOp::EndPolygonSet, nullptr, 0);
  if (nullPen) EmitWords(GraphicalOp::LineVisibility, {engine::kLinesInvisible});
  return Flow::kNext;
}

Interpreter::Flow Interpreter::SetPixel(const Record& r) {
  if (r.params.size() < 8) return Flow::kEnd;
  const Rgb colour = ColourAt(r, 0);
  // A pixel is a line of no length in the line colour. s_.lineColour is left unchanged, so it
  // still holds the pen's colour for the item that restores it afterwards.
  const bool differs = colour != s_.lineColour;
  if (differs) EmitColour(GraphicalOp::LineColor, colour);
  s_.current = Map(wmf::ParamShort(r, 3), wmf::ParamShort(r, 2));
  EmitPoint(GraphicalOp::MoveTo, s_.current);
  EmitPoint(GraphicalOp::LineTo, s_.current);
  if (differs) EmitColour(GraphicalOp::LineColor, s_.lineColour);
  return Flow::kNext;
}

Interpreter::Flow Interpreter::Text(const Record& r) {
  const auto& p = r.params;
  std::span<const uint8_t> text;
  Point16 at{};
  size_t advanceCount = 0;
  const bool textOut = r.function == wmf::kTextOut;
  const bool ext = r.function == wmf::kExtTextOut;
  int16_t rectX = 0, rectY = 0;
  bool hasRect = false;
  if (textOut) {
    if (p.size() < 6) return Flow::kEnd;
    // The count is held to what leaves room for the position.
    size_t n = std::min<size_t>(wmf::ParamWord(r, 0), p.size() - 6);
    // The text is padded to an even length and the position follows the padding. With 11 bytes and
    // a count of 9, n is first 5, but 2 + 6 + 4 = 12 does not fit; n drops to 4 and the position
    // is read from bytes 6 to 9.
    const size_t padded = (n + 1) & ~size_t{1};
    if (2 + padded + 4 > p.size()) --n;
    text = p.subspan(2, n);
    const size_t pos = 2 + ((n + 1) & ~size_t{1});
    at = Map(static_cast<int16_t>(p[pos + 2] | p[pos + 3] << 8), static_cast<int16_t>(p[pos] | p[pos + 1] << 8));
    advanceCount = (n + 1) & ~size_t{1};
  } else if (ext) {
    if (p.size() < 8) return Flow::kEnd;
    const uint16_t options = wmf::ParamWord(r, 3);
    // Nonzero options mean that a rectangle of four words stands between the options and the text,
    // which moves the text from byte 8 to byte 16.
    const size_t from = options ? 16 : 8;
    if (p.size() < from) return Flow::kEnd;
    hasRect = options != 0;
    rectX = wmf::ParamShort(r, 6), rectY = wmf::ParamShort(r, 7);
    text = p.subspan(from, std::min<size_t>(wmf::ParamWord(r, 2), p.size() - from));
    at = Map(wmf::ParamShort(r, 1), wmf::ParamShort(r, 0));
    advanceCount = text.size() + 1;
  } else {
    // This record is not placed by coordinates here: its text starts at byte 12 and is drawn
    // without a MoveTo before it or an advance after it.
    if (p.size() < 12) return Flow::kEnd;
    text = p.subspan(12, std::min<size_t>(wmf::ParamWord(r, 1), p.size() - 12));
  }
  const bool placed = textOut || ext;
  if (ext && !updateCurrentPosition_) EmitPoint(GraphicalOp::MoveTo, at);
  std::vector<uint8_t> item(text.begin(), text.end());
  // The text item ends in a zero byte, which the record does not supply.
  item.push_back(0);
  // Text is drawn in the line colour, so the text colour is swapped in for this item and the pen's
  // colour put back after it. No items are sent when the two agree.
  const bool recolour = s_.textColour != s_.lineColour;
  if (recolour) EmitColour(GraphicalOp::LineColor, s_.textColour);
  if (textOut && !updateCurrentPosition_) EmitPoint(GraphicalOp::MoveTo, at);
  EmitTransparency(1, engine::kIndexOpaque);
  Emit(GraphicalOp::Text, item.data(), item.size());
  // The transparency forced for the text item is undone from the interpreter's own record of
  // background index and mode.
  EmitTransparency(backgroundIndex_, s_.backgroundModeValue == kWmfUnset ? 0 : s_.backgroundModeValue);
  if (recolour) EmitColour(GraphicalOp::LineColor, s_.lineColour);
  // In this mode the text starts at the current point, so no MoveTo went before it. The current
  // point has to be carried forward here for the next text to follow on.
  if (placed && updateCurrentPosition_) {
    // Without the font's own advances, every character takes the cell's width.
    const int32_t width = s_.charWidth > 0 ? s_.charWidth : (s_.charHeight > 0 ? s_.charHeight : 0);
    s_.current.x = SaturateToShort(s_.current.x + int64_t{width} * static_cast<int64_t>(advanceCount));
    if (hasRect) s_.current = {rectX, rectY};
    EmitPoint(GraphicalOp::MoveTo, s_.current);
  }
  return Flow::kNext;
}

// --- The record loop ---

Interpreter::Flow Interpreter::Handle(const Record& r) {
  const auto word = [&](size_t i) { return wmf::ParamShort(r, i); };
  // A window record without two words is ignored, while a MoveTo without them ends the picture.
  const bool two = r.params.size() >= 4;
  switch (r.function) {
    case wmf::kSetWindowOrg:
      return two ? SetWindowOrg(word(0), word(1)) : Flow::kNext;
    case wmf::kSetWindowExt:
      return two ? SetWindowExt(word(0), word(1)) : Flow::kNext;
    case wmf::kScaleWindowExt:
      ScaleWindowExt(r);
      return Flow::kNext;
    case wmf::kSaveDc:
      SaveDc();
      return Flow::kNext;
    case wmf::kRestoreDc:
      RestoreDc();
      return Flow::kNext;
    case wmf::kSetBkMode: {
      const int mode = word(0);
      if (mode == 1) s_.backgroundModeValue = engine::kBackgroundTransparent;
      if (mode == 2) s_.backgroundModeValue = engine::kBackgroundOpaque;
      EmitWords(GraphicalOp::BackgroundMode, {s_.backgroundModeValue});
      return Flow::kNext;
    }
    case wmf::kSetBkColor:
      s_.backgroundColour = ColourAt(r, 0);
      s_.backgroundColourSet = true;
      EmitColour(GraphicalOp::BackgroundColor, s_.backgroundColour);
      // White is entry 0 of the reader's palette and black entry 1, so any other background colour
      // counts as index 1. Text restores its transparency with this index.
      backgroundIndex_ = s_.backgroundColour == kWhite ? 0 : 1;
      return Flow::kNext;
    case wmf::kSetTextColor:
      s_.textColour = ColourAt(r, 0);
      return Flow::kNext;
    case wmf::kSetTextAlign: {
      const int a = word(0);
      // Bit 0 selects updating of the current point, bits 1 and 2 the horizontal place and bits 3
      // and 4 the vertical one. A value of 0x1E means centred on the baseline without updating;
      // unlisted combinations fall back to left or cell top.
      updateCurrentPosition_ = a & 1;
      const int h = (a & 6) == 2 ? engine::kAlignRight : ((a & 6) == 6 ? engine::kAlignCentre : engine::kAlignLeft);
      const int v = (a & 0x18) == 8 ? engine::kAlignBottom
                                    : ((a & 0x18) == 0x18 ? engine::kAlignBaseline : engine::kAlignCellTop);
      EmitWords(GraphicalOp::TextAlign, {h | v << 8, 0, 0});
      return Flow::kNext;
    }
    case wmf::kIntersectClipRect:
      if (r.params.size() < 8) return Flow::kEnd;
      // The rectangle is stored in mapped coordinates, the space of the points it is compared
      // with, so a later change of window does not move it.
      s_.clipLeft = MapWmfX(word(3)), s_.clipBottom = MapWmfY(word(0));
      s_.clipRight = MapWmfX(word(1)), s_.clipTop = MapWmfY(word(2));
      return Flow::kNext;
    case wmf::kCreatePenIndirect:
      CreatePen(r);
      return Flow::kNext;
    case wmf::kCreateBrushIndirect:
      CreateBrush(r);
      return Flow::kNext;
    case wmf::kCreateFontIndirect:
      CreateFont(r);
      // Failure here is an error and not just a short record: result_ is set, and RunPass returns
      // it after the loop ends.
      return result_ == kOk ? Flow::kNext : Flow::kEnd;
    case wmf::kCreatePalette:
      CreatePalette(r);
      return result_ == kOk ? Flow::kNext : Flow::kEnd;
    case wmf::kCreatePatternBrush:
      CreatePatternBrush(r);
      return Flow::kNext;
    case wmf::kDibCreatePatternBrush:
      CreateDibPatternBrush(r);
      return Flow::kNext;
    case wmf::kCreateRegion:
      return CreateRegion(r);
    case wmf::kDeleteObject:
      DeleteObject(static_cast<uint16_t>(word(0)));
      return Flow::kNext;
    case wmf::kSelectObject:
      SelectObject(static_cast<uint16_t>(word(0)));
      return Flow::kNext;
    case wmf::kSelectPalette:
      // Nothing is sent unless the index names a palette that has colours, so a wrong object
      // number leaves the palette in use unchanged.
      if (const WmfObjectEntry* e = Entry(static_cast<uint16_t>(word(0))); e && e->type == kTypePalette && !e->colours.empty()) {
        std::vector<uint8_t> triples;
        for (const Rgb& c : e->colours) triples.insert(triples.end(), {c.red, c.green, c.blue});
        Emit(GraphicalOp::Palette, triples.data(), triples.size());
      }
      return Flow::kNext;
    case wmf::kMoveTo:
      if (!two) return Flow::kEnd;
      s_.current = Map(word(1), word(0));
      EmitPoint(GraphicalOp::MoveTo, s_.current);
      return Flow::kNext;
    case wmf::kLineTo:
      return LineTo(r);
    case wmf::kPolygon:
    case wmf::kPolyline: {
      std::vector<Point16> points;
      if (wmf::GetPolyPoints(r, &points) != kOk) return Flow::kEnd;
      // The points arrive in window coordinates and are mapped in place before they are drawn,
      // since clipping works in frame coordinates.
      for (Point16& p : points) p = Map(p.x, p.y);
      if (r.function == wmf::kPolygon) {
        DrawPolygon(std::move(points));
      } else {
        DrawPolyline(points);
      }
      return Flow::kNext;
    }
    case wmf::kPolyPolygon:
      return PolyPolygon(r);
    case wmf::kRectangle:
      return Rectangle(r);
    case wmf::kPatBlt:
      return PatBlt(r);
    case wmf::kEllipse:
      return Ellipse(r);
    case wmf::kArc:
      return ArcOrPie(r, false);
    case wmf::kPie:
      return ArcOrPie(r, true);
    case wmf::kRoundRect:
      return RoundRect(r);
    case wmf::kSetPixel:
      return SetPixel(r);
    case wmf::kTextOut:
    case wmf::kExtTextOut:
    case wmf::kDrawText:
      return Text(r);
    case wmf::kBitBlt:
    case wmf::kDibStretchBlt:
    case wmf::kStretchDib:
      return Raster(r);
    // Records the reader does not know are stepped over, so they never end the picture.
    default:
      return Flow::kNext;
  }
}

Result Interpreter::RunPass() {
  ++passes_;
  // The window outlives the reset because it carries the frame that a prescan has just found. The
  // rest of the drawing state, the saved states and the object table start empty, or leftovers of
  // the abandoned pass would show in the new one.
  const Window window = s_.window;
  s_ = WmfDrawingState{};
  s_.window = window;
  s_.current = {src_->originX, src_->originY};
  saved_.clear();
  updateCurrentPosition_ = false;
  lastBrush_ = lastNamedIndex_ = -1;
  backgroundIndex_ = 0;
  // A placeable file's table is one larger at every pass, as the player's copy of the
  // header is counted up.
  const size_t objects = size_t{objects_} + 1 + (placeable_ ? static_cast<size_t>(passes_) : 0);
  table_.assign(objects, WmfObjectEntry{});
  firstFree_ = 0;

  // The starting attributes are sent anew in each pass, since a prescan sets the op file back to
  // its start.
  EmitWords(GraphicalOp::TextAlign, {engine::kAlignLeft | engine::kAlignCellTop << 8, 0, 0});
  EmitWords(GraphicalOp::FillStyle, {kHollowFill});
  EmitColour(GraphicalOp::LineColor, {0, 0, 0});
  EmitColour(GraphicalOp::BackgroundColor, kWhite);

  Record record;
  while (result_ == kOk && reader_.ReadWmfRecord(&record)) {
    if (Aborted(src_)) return kErrUserAbort;
    const Flow flow = Handle(record);
    if (flow == Flow::kRestart) {
      // The restart is passed on through restart_ and not through the result, so kOk here does not
      // mean that the drawing is complete.
      restart_ = true;
      return kOk;
    }
    // A record that ends the picture is no failure in itself: what was drawn before it stays and
    // result_ is returned as it is.
    if (flow == Flow::kEnd) break;
  }
  return result_;
}

Result Interpreter::InterpretWmfRecords() {
  Window& w = s_.window;
  // Window and frame start out equal, taken from the header, so they describe no scaling until a
  // record changes one of them.
  w.frameOrgX = w.winOrgX = src_->originX;
  w.frameOrgY = w.winOrgY = src_->originY;
  w.frameExtX = w.winExtX = src_->width;
  w.frameExtY = w.winExtY = src_->height;
  w.ySignFlags = src_->flags;
  // Each of the two window restarts happens once, so this runs at most three passes.
  do {
    restart_ = false;
    // A user abort leaves at once without the closing item. Other failures drop out of the loop
    // and still reach it.
    if (const Result r = RunPass(); r == kErrUserAbort) return r;
  } while (restart_ && result_ == kOk);
  Emit(GraphicalOp::End, nullptr, 0);
  // Without an origin prescan the candidate may not have been combined with the height yet, so the
  // rule is applied here. It must run before the height is made positive below: height -600 and
  // candidate 600 give originY = 0, then a height of 600.
  if (originState_ != -1 && originCounter_ != 1) {
    src_->originY = SaturateToShort(src_->height <= 0 ? src_->height + originYCandidate_ : originYCandidate_);
  }
  if (extentState_ != -1 && extentCounter_ != 1 && src_->height < 0) src_->height = -src_->height;
  const uint16_t bands = src_->flags & engine::kHeaderVectorWithBands;
  // By now the height has lost its sign, so the direction of y is taken from the frame extent,
  // which still has it.
  src_->flags = static_cast<uint16_t>((s_.window.frameExtY < 0 ? kFlippedFlags : kPlacedFlags) | bands);
  return result_;
}

}  // namespace wmf_reading

namespace {

using namespace wmf_reading;

using engine::DeclaredOp;
// The item codes this reader declares, each with a value that qualifies it. OpenReader copies the
// table into the state, and the header points to that copy.
constexpr DeclaredOp kDeclaredOps[] = {
    {W(GraphicalOp::MoveTo), 0},        {W(GraphicalOp::LineTo), 0},
    {W(GraphicalOp::Polygon), 0},       {W(GraphicalOp::Polyline), 0},
    {W(GraphicalOp::Text), 0},          {W(GraphicalOp::TextAlign), 0x1705},
    {W(GraphicalOp::SelectFont), 0},    {W(GraphicalOp::CharSize), 0},
    {W(GraphicalOp::LineWidth), 0},     {W(GraphicalOp::PenColorIndex), 0},
    {W(GraphicalOp::Arc), 0},           {W(GraphicalOp::Nop), 0},
    {W(GraphicalOp::Palette), 0},       {W(GraphicalOp::RasterPitch), 0},
    {W(GraphicalOp::TextAngle), engine::kTextAngleAny},
    {W(GraphicalOp::CharOrientation), engine::kTextAngleRightAngles},
    {W(GraphicalOp::LineStyle), 0},     {W(GraphicalOp::LineColor), 0},
    {W(GraphicalOp::FillColor), 0},     {W(GraphicalOp::FillPattern), 0},
    {W(GraphicalOp::FillStyle), 0},     {W(GraphicalOp::LineVisibility), 0},
    {W(GraphicalOp::BackgroundColor), 0}, {W(GraphicalOp::BackgroundMode), 0},
    {W(GraphicalOp::Pie), 0},           {W(GraphicalOp::BeginPolygonSet), 0},
    {W(GraphicalOp::EndPolygonSet), 0}, {W(GraphicalOp::PackedBand), 0},
    {W(GraphicalOp::IndexTransparency), 0},
};

// The header points into this state for its palette and declared items, so the state must live
// until CloseWmfReader detaches them. The array has one entry more than the table, which stays
// zero behind the copied ones.
struct WmfReaderState {
  Result failure = kOk;
  uint8_t head[kFilterStateBytes] = {};
  DeclaredOp declaredOps[std::size(kDeclaredOps) + 1] = {};
  uint8_t palette[6] = {255, 255, 255, 0, 0, 0};
};

// --- Open ---

std::vector<uint8_t> ReadWholeStream(core::Stream* stream) {
  std::vector<uint8_t> bytes;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kReadChunk);
    const size_t got = stream->read(stream, bytes.data() + at, kReadChunk);
    bytes.resize(at + got);
    // A short read is taken as the end of the stream. A file that is an exact multiple of the
    // chunk size takes one more read, which returns nothing.
    if (got < kReadChunk) return bytes;
  }
}

Result OpenReader(ImageHeader* src, WmfReaderState* s) {
  src->width = src->height = 0;
  const std::vector<uint8_t> file = ReadWholeStream(src->stream);
  // The first bytes are kept before any check. For a file shorter than the buffer the rest stays
  // zero.
  std::memcpy(s->head, file.data(), std::min(file.size(), sizeof s->head));
  if (file.size() < wmf::kMetaHeaderBytes) return kErrUnexpectedEnd;
  src->flags = kPlacedFlags;
  core::ByteCursor in(file);
  // A plain metafile begins with the word 1; any other first word is taken to start a placeable
  // header.
  const bool placeable = in.U16Le() != 1;
  in.Seek(0);
  wmf::MetaHeader header;
  if (placeable) {
    // The key and the checksum are not checked: other writers get them wrong.
    wmf::PlaceableHeader box;
    (void)wmf::GetPlaceableHeader(in, &box);
    if (wmf::GetMetaHeader(in, &header) != kOk) return kErrSourceFlavor;
    src->width = static_cast<int16_t>(box.right - box.left);
    src->height = static_cast<int16_t>(box.bottom - box.top);
    src->originX = box.left;
    // For a box with its top at 600 and its bottom at 0, the height is -600 and the origin the
    // bottom edge, 0. The height keeps its sign, which the window rules read later.
    src->originY = src->height < 0 ? box.bottom : box.top;
    if (src->height < 0) src->flags = kFlippedFlags;
    // A file without units per inch is taken at the plain file's 1440.
    const uint16_t units = box.unitsPerInch ? box.unitsPerInch : 1440;
    src->pitchX = src->pitchY = static_cast<uint16_t>(engine::kPitchUnitsPerInch / units + 1);
  } else {
    if (wmf::GetMetaHeader(in, &header) != kOk) return kErrSourceFlavor;
    // A plain file states neither box nor resolution, so fixed values stand in until a window
    // record gives the real extent.
    src->pitchX = src->pitchY = kPlainPitch;
    src->width = src->height = kPlainSide;
  }
  std::copy(std::begin(kDeclaredOps), std::end(kDeclaredOps), s->declaredOps);
  src->declaredOps = s->declaredOps;
  std::memcpy(src->tag, "WMF", 4);
  SetIndexedPalette(src, s->palette, 1, kReaderPaletteFlags);
  src->blackIndex = 1;
  src->whiteIndex = 0;
  // A drawing that names no font never reads the font configuration.
  if (Result r = wmf::BuildMetafileFontList(src, wmf::ScreenFaces::kWhenAsked)) return r;
  auto interpreter = std::make_unique<Interpreter>(src, file, in.position(), header.objects, placeable);
  const Result r = interpreter->InterpretWmfRecords();
  src->done = r == kOk;
  size_t bytesRead = 0;
  // A file that breaks off still gives a picture. The early end is reported but its result is
  // ignored, so the open succeeds with what was drawn.
  if (r == kOk && interpreter->StoppedEarly(&bytesRead)) {
    // The size the header states, unless the file holds more than that.
    const size_t stated = size_t{header.sizeWords} * 2 + (placeable ? wmf::kPlaceableBytes : 0);
    (void)VectorDataEndedEarly(src, bytesRead, std::max(stated, file.size()));
  }
  return r;
}

}  // namespace

int16_t MatchWmfFont(const ImageHeader* src, std::span<const uint8_t> face, uint8_t charSet,
                     uint8_t pitchAndFamily, int16_t weight, uint8_t italic) {
  // A font whose name matches a dictionary entry exactly takes that entry's id. The remaining
  // arguments matter only when no name matches.
  const std::string name = FaceOf(face);
  for (void* node = core::ListHead(src->fontDictionary); node; node = core::ListNext(node)) {
    const auto* entry = static_cast<const engine::FontDictionaryEntry*>(node);
    // The stored name may fill its array without a closing zero, so its length is bounded by the
    // array.
    if (name == std::string(entry->name, strnlen(entry->name, sizeof entry->name))) return entry->id;
  }
  const uint8_t family = pitchAndFamily & 0xF0;
  // This bit is tested before the character set and overrides it.
  if (pitchAndFamily & 0x04) return 17;
  switch (charSet) {
    case 0:
      if (family == 0x30) return 3;
      if (family == 0x10) return 5;
      // For character set 0 and a pitchAndFamily of 0x22, the family is 0x20: a name beginning
      // with S gives 0, any other gives 4.
      if (family == 0x20) return name.starts_with("S") ? 0 : 4;
      return 1;
    case 2:
      return 6;
    case 255:
      if (family == 0x40) return 9;
      // Italic is tested before weight, so an italic face of weight 700 gives 12 and not 13.
      if (family == 0x10) return italic ? 12 : (weight > 600 ? 13 : 8);
      if (family == 0x30) return name.starts_with("T") ? 2 : (italic ? 10 : (weight > 600 ? 11 : 7));
      return 1;
    default:
      return 1;
  }
}

Result OpenWmfReader(ImageHeader* src, ImageHeader* /*dst*/, engine::FilterDriver* /*self*/) {
  return StartReader<WmfReaderState>(src, [&](WmfReaderState& s) { return OpenReader(src, &s); });
}

Result FinishWmfReader(ImageHeader* src) {
  auto* s = static_cast<WmfReaderState*>(src->filterState);
  // A failure kept in the state is handed back and the image is not marked as done here. A missing
  // state counts as success.
  if (s && s->failure) return s->failure;
  src->done = 1;
  return kOk;
}

Result CloseWmfReader(ImageHeader* src) {
  auto* s = static_cast<WmfReaderState*>(src->filterState);
  engine::FreeFontDictionary(src);
  if (s) {
    // The header's pointers into the state are detached before the state is freed, or they would
    // dangle. Clearing filterState lets a second call pass over this block.
    DetachFromState(src, s->palette, s->declaredOps);
    FreeFilterState(s);
    src->filterState = nullptr;
  }
  return kOk;
}

engine::FilterDriver wmfReaderDriver = {OpenWmfReader, FinishWmfReader, CloseWmfReader, "WMF"};

}  // namespace krpls::formats
