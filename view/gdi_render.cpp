// The drawing call of the "GPI" driver: operator records to metafile records, played on
// the view's device context.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/rounding.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "engine/stage_list.h"
#include "formats/metafile/builtin_fonts.h"
#include "formats/metafile/wmf_records.h"
#include "raster/band.h"
#include "vector/fixed16.h"
#include "view/gdi_output.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::view {

namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
namespace wmf = formats::wmf;
namespace pf = platform;

// Record angles are 16-bit fractions of a full turn, so an angle becomes radians as value * kTurn
// / 65536: 16384 gives 1.5708, a quarter turn.
constexpr double kTurn = 6.2831853;
// Counted in points with the starting one, so one polyline takes at most 59 line-tos. A longer
// chain goes on in a new run that starts from current_.
constexpr size_t kMaxLineRun = 60;

int16_t Round16(double v) {
  return formats::RoundDoubleToShort(v);
}

bool IsPrinterView(const View* view) {
  return view && view->kind == kViewPrinter;
}

// Width 0 is GDI's one-pixel pen whatever the mapping. A change to a field shows only once
// penChanged_ is set and CreatePen has run.
struct Pen {
  int16_t style = pf::PS_SOLID;
  int16_t width = 0;
  uint32_t colour = 0;
};

struct Brush {
  int16_t style = pf::BS_SOLID;
  uint32_t colour = 0xFFFFFF;
  int16_t hatch = 0;
};

// One drawing call: the record buffer, the objects made for it and the drawing state.
class Renderer {
 public:
  // The state must not be null, since its view is read here; WriteGdiOutput checks both before it
  // builds a Renderer.
  Renderer(ImageHeader* destination, GdiRenderState* state)
      : dst_(destination), state_(state), view_(state->view) {}
  Result Run();

 private:
  // Records.
  void Head(uint16_t function, size_t params) {
    // The size counts the whole record in words: two for the size itself, one for the function,
    // then the parameters. A move-to with two parameters is 5 words, 10 bytes. Play steps through
    // the buffer by this number, so the words written after Head must match params exactly.
    const uint32_t words = static_cast<uint32_t>(params + 3);
    Word(static_cast<uint16_t>(words));
    Word(static_cast<uint16_t>(words >> 16));
    Word(function);
  }
  // Low byte first, as metafile records are laid out and as Play reads the size back.
  void Word(uint16_t w) {
    buffer_.push_back(static_cast<uint8_t>(w));
    buffer_.push_back(static_cast<uint8_t>(w >> 8));
  }
  // The cast through int16_t keeps the bit pattern of negative coordinates: -5 is written as
  // 0xFFFB.
  void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(v))); }
  // The state's flag goes into the top byte, so 0x0000FF with 0x02000000 becomes 0x020000FF, a
  // palette-relative red. The low word is written first.
  void Colour(uint32_t ref, bool flag = true) {
    const uint32_t c = ref | (flag ? state_->colourFlag : 0);
    Word(static_cast<uint16_t>(c));
    Word(static_cast<uint16_t>(c >> 16));
  }
  // The parameters come in the record's own order, which for many metafile records is the reverse
  // of the GDI call: a move-to is y, then x.
  void Record(uint16_t function, std::initializer_list<int> params) {
    Head(function, params.size());
    for (int p : params) Short(p);
  }
  void Play();

  // Only reserves the slot; the object exists once the caller's create record is played, and then
  // lands in the lowest empty entry of state_->handles. slots_ must therefore mirror that table:
  // one create record for each reserved slot, in the same order. The old slot stays taken until
  // Select, so a pen in slot 0 is followed by one in slot 1, and after that slot 0 is free again.
  uint16_t NewSlot(uint16_t* held, bool* has) {
    const uint16_t slot = AllocHandleSlot(&slots_);
    if (*has) {
      // The new object is selected before the old one goes.
      pendingDelete_.push_back(*held);
    }
    *held = slot;
    *has = true;
    return slot;
  }
  // GDI does not delete an object that is still selected into a DC, so the replaced objects go
  // only after the new one is in. Each NewSlot is followed by its Select, so pen, brush and font
  // with one waiting deletion take at most four of the ten handles.
  void Select(uint16_t slot) {
    Record(pf::META_SELECTOBJECT, {slot});
    for (uint16_t old : pendingDelete_) {
      Record(pf::META_DELETEOBJECT, {old});
      ReleaseHandleSlot(&slots_, old);
    }
    pendingDelete_.clear();
  }
  void CreatePen();
  void CreateBrush();
  void CreateFont();
  void ApplyVisibility(bool polygon);

  // Operators.
  Result Dispatch(uint16_t opWord, std::span<const uint8_t> payload);
  void LineRun(std::span<const uint8_t> first);
  Result PolygonOp(uint16_t opWord, std::span<const uint8_t> payload);
  Result PolylineOp(uint16_t opWord, std::span<const uint8_t> payload);
  Result ArcOp(GraphicalOp op, uint16_t opWord, std::span<const uint8_t> payload);
  Result TextOp(std::span<const uint8_t> payload);
  void FillTextBox(std::string_view text, int x, int y);
  Result FillPatternOp(std::span<const uint8_t> payload);
  Result ClipOp(uint16_t opWord, std::span<const uint8_t> payload);
  Result BandOp(std::span<const uint8_t> payload);
  Result TextScreenOp(std::span<const uint8_t> payload);
  double TextScreenTurn() const;
  template <typename CellColours>
  Result TurnedTextScreen(const engine::TextScreenCells& screen, double turn, const CellColours& cellColours);
  pf::RECT ScrollWindowForDelta();
  void EndPolygonSet();
  void MoveIfPending();
  void PageEnd();
  Result SetUp();

  ImageHeader* dst_;
  GdiRenderState* state_;
  View* view_;
  pf::HDC dc_{};
  pf::PAINTSTRUCT paint_{};
  std::vector<uint8_t> buffer_;
  HandleSlotTable slots_{};
  std::vector<uint16_t> pendingDelete_;
  uint16_t penSlot_ = 0, brushSlot_ = 0, fontSlot_ = 0;
  bool hasPen_ = false, hasBrush_ = false, hasFont_ = false;
  pf::HRGN clip_{};
  pf::RECT partClip_{};  // the device rectangle, when the page shows only a part
  VisibleWindow pageBox_{};  // the whole page in logical units, which a text screen fills
  void* waiting_ = nullptr;  // an item a line run read ahead
  void* item_ = nullptr;     // the item being drawn

  // Drawing state.
  pf::POINT current_{0, 0};
  // Set when current_ has moved without the DC's own position following it; MoveIfPending then
  // writes the move before an operator that needs it.
  bool movePending_ = false;
  Pen pen_;
  // The style of the last line-style operator, kept while pen_.style is PS_NULL for hidden polygon
  // outlines, so that ApplyVisibility can bring it back.
  int16_t savedStyle_ = pf::PS_SOLID;
  bool penChanged_ = true;
  bool linesVisible_ = true;
  Brush brush_;
  bool brushChanged_ = true;
  // Kept apart from brush_.colour, which a fill pattern overwrites with a marker; a later fill
  // style takes the colour from here again.
  uint32_t fillColour_ = 0xFFFFFF;
  uint32_t bkColour_ = 0xFFFFFF;
  bool opaque_ = true;
  // No 24-bit colour has this value, so the first text writes its colour record whatever the pen's
  // colour is.
  uint32_t textColour_ = 0xFFFFFFFF;
  bool centring_ = false;
  unsigned horizontalAlign_ = pf::TA_LEFT;
  unsigned verticalAlign_ = pf::TA_BASELINE;
  int16_t fontId_ = 0;
  void* textBox_ = nullptr;  // the next text-box node to fill
  pf::LOGFONT font_{};
  bool fontChanged_ = true;
  double textAngle_ = 0, textSin_ = 0, textCos_ = 1;
  int16_t lastStyleValue_ = -1;
  // Destination units per band pixel, set by the raster pitch operator and applied to the position
  // and size of bands.
  double scaleX_ = 1, scaleY_ = 1;
  std::vector<uint8_t> transparency_;
  int transparentIndex_ = -1;
  // The polygon set: point counts and points.
  bool inSet_ = false;
  // The polygons of a set lie one after another in setPoints_, and each entry here says how many
  // of those points belong to its polygon. The two lists are filled and cleared together.
  std::vector<uint16_t> setCounts_;
  std::vector<pf::POINT> setPoints_;
  // Updated after an item has been dispatched, so while an item is being handled it still names
  // the one before.
  uint16_t lastOp_ = 0;
};

// Plays the buffered records in order and empties the buffer. Head's word count is at least 3, so
// the position moves on with each record. Without a DC the records are dropped, which keeps the
// buffer from growing over a page.
void Renderer::Play() {
  size_t at = 0;
  while (at + 6 <= buffer_.size()) {
    const uint32_t words = buffer_[at] | (buffer_[at + 1] << 8) | (uint32_t{buffer_[at + 2]} << 16) |
                           (uint32_t{buffer_[at + 3]} << 24);
    const size_t bytes = size_t{words} * 2;
    if (dc_ != pf::HDC{})
      (void)pf::PlayMetaFileRecord(dc_, state_->handles, kGdiHandleEntries, buffer_.data() + at, bytes);
    at += bytes;
  }
  buffer_.clear();
}

// Does nothing while the selected pen still matches pen_. Otherwise it writes create, select and
// delete records in that order; the pen takes effect when Play runs them, before any shape record
// appended after it.
void Renderer::CreatePen() {
  if (!penChanged_) return;
  const uint16_t slot = NewSlot(&penSlot_, &hasPen_);
  Head(pf::META_CREATEPENINDIRECT, 5);
  Short(pen_.style);
  Short(pen_.width);
  // The record holds the width as a point, of which GDI uses x; y is filled with the same value to
  // keep the five-word layout.
  Short(pen_.width);
  Colour(pen_.colour);
  Select(slot);
  penChanged_ = false;
}

void Renderer::CreateBrush() {
  if (!brushChanged_) return;
  const uint16_t slot = NewSlot(&brushSlot_, &hasBrush_);
  Head(pf::META_CREATEBRUSHINDIRECT, 4);
  Short(brush_.style);
  // The palette-relative flag goes on solid brushes only; hatched and hollow ones carry the plain
  // colour.
  Colour(brush_.colour, brush_.style == pf::BS_SOLID);
  Short(brush_.hatch);
  Select(slot);
  brushChanged_ = false;
}

void Renderer::CreateFont() {
  if (!fontChanged_) return;
  const uint16_t slot = NewSlot(&fontSlot_, &hasFont_);
  // 25 words: five numbers, four words for the eight flag bytes and sixteen for the 32-byte face
  // name.
  Head(pf::META_CREATEFONTINDIRECT, 25);
  Short(font_.lfHeight);
  Short(font_.lfWidth);
  Short(font_.lfEscapement);
  Short(font_.lfOrientation);
  Short(font_.lfWeight);
  const uint8_t flags[8] = {font_.lfItalic,       font_.lfUnderline,      font_.lfStrikeOut,
                            font_.lfCharSet,      font_.lfOutPrecision,   font_.lfClipPrecision,
                            font_.lfQuality,      font_.lfPitchAndFamily};
  buffer_.insert(buffer_.end(), flags, flags + 8);
  char face[32] = {};
  // At most 31 bytes are copied into the zeroed array, so a longer face name is cut and the last
  // byte stays the terminator.
  std::memcpy(face, font_.lfFaceName.data(), std::min<size_t>(31, font_.lfFaceName.size()));
  buffer_.insert(buffer_.end(), face, face + 32);
  Select(slot);
  fontChanged_ = false;
}

// Line visibility holds for polygon outlines only.
void Renderer::ApplyVisibility(bool polygon) {
  // With a dashed pen and lines switched off, a polygon turns the style to PS_NULL, and the next
  // line-to turns it back to PS_DASH from savedStyle_. Only pen_ and its flag change here, so the
  // caller must run CreatePen afterwards for the DC to follow.
  int16_t wanted = pen_.style;
  if (polygon) {
    wanted = linesVisible_ ? (pen_.style == pf::PS_NULL ? savedStyle_ : pen_.style) : pf::PS_NULL;
  } else if (pen_.style == pf::PS_NULL) {
    wanted = savedStyle_;
  }
  if (wanted != pen_.style) {
    pen_.style = wanted;
    penChanged_ = true;
  }
}

void Renderer::MoveIfPending() {
  // Line-tos, polylines and polygons are written as records that leave the DC's position where it
  // was, so after one of them the position is stale even without a pending move.
  const auto last = static_cast<GraphicalOp>(lastOp_);
  if (movePending_ || last == GraphicalOp::Polygon || last == GraphicalOp::Polyline ||
      last == GraphicalOp::LineTo) {
    Record(pf::META_MOVETO, {current_.y, current_.x});
    movePending_ = false;
  }
}

pf::POINT PointOf(const engine::FormatPoint& p) {
  return {Round16(p.x), Round16(p.y)};
}

// Joins consecutive line-to items into one polyline that starts at current_, which makes one
// record out of many and lets a dashed pen run on across the corners.
void Renderer::LineRun(std::span<const uint8_t> first) {
  std::vector<pf::POINT> points{current_};
  engine::FormatPoint p;
  if (engine::ReadPointOp(engine::MakeOpWord(GraphicalOp::LineTo), first, &p) == kOk)
    points.push_back(PointOf(p));
  // Following line-tos join the run; the item that ends it waits for the loop.
  while (points.size() < kMaxLineRun) {
    void* next = core::OpFileReadItem(dst_->opFile);
    if (!next) break;
    const uint16_t word = core::OpFileItemOperator(next);
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(next), core::OpFileItemLength(next));
    if (!engine::IsOp(word, GraphicalOp::LineTo) || engine::ReadPointOp(word, bytes, &p) != kOk) {
      // This item is already read from the OpFile but not drawn, so it is not freed here. Run
      // takes it before it reads on, which keeps the order of the drawing; PageEnd frees it if the
      // call ends first.
      waiting_ = next;
      break;
    }
    points.push_back(PointOf(p));
    (void)core::OpFileFreeItem(next);
  }
  ApplyVisibility(false);
  CreatePen();
  // A line-to onto its own starting point is a dot. GDI leaves out the last pixel of a thin line,
  // so a polyline of no length would show nothing; a pixel in the pen's colour is set instead.
  if (points.size() == 2 && points[0].x == points[1].x && points[0].y == points[1].y) {
    Head(pf::META_SETPIXEL, 4);
    Colour(pen_.colour);
    Short(points[0].y);
    Short(points[0].x);
  } else {
    // One word for the count and two for each point: three points make 7 parameters and a record
    // of 10 words.
    Head(pf::META_POLYLINE, 1 + 2 * points.size());
    Word(static_cast<uint16_t>(points.size()));
    for (const pf::POINT& q : points) {
      Short(q.x);
      Short(q.y);
    }
  }
  current_ = points.back();
  movePending_ = false;
}

// Inside a polygon set the points are only collected, and EndPolygonSet draws them; outside one
// the polygon is drawn at once. In both cases current_ moves to its first point.
Result Renderer::PolygonOp(uint16_t opWord, std::span<const uint8_t> payload) {
  engine::PolyRecord poly;
  if (Result r = engine::ReadPoly(opWord, payload, &poly)) return r;
  if (poly.points.empty()) return kOk;
  std::vector<pf::POINT> points;
  for (size_t i = 0; i < poly.points.size(); ++i) points.push_back(PointOf(poly.points[i]));
  current_ = points.front();
  if (inSet_) {
    // Each polygon of a set is stored closed: a square given as four points is kept as five, and
    // one that already ends where it began stays as it is. The count is taken after this, so it
    // includes the added point.
    if (points.front().x != points.back().x || points.front().y != points.back().y)
      points.push_back(points.front());
    setCounts_.push_back(static_cast<uint16_t>(points.size()));
    setPoints_.insert(setPoints_.end(), points.begin(), points.end());
    return kOk;
  }
  CreateBrush();
  ApplyVisibility(true);
  CreatePen();
  // The size test comes first because the comparison reads the last point but one.
  if (points.size() > 1 && points.back().x == points[points.size() - 2].x &&
      points.back().y == points[points.size() - 2].y)
    points.pop_back();
  // A polygon without area on the device is one line across its box.
  pf::POINT box[2] = {PointOf(poly.boxMin), PointOf(poly.boxMax)};
  pf::POINT device[2] = {box[0], box[1]};
  // Whether the area vanishes depends on the mapping: a box 3 units wide at a tenth of a pixel per
  // unit can fall on one pixel column. As one side of the box is then zero, its diagonal is the
  // line to draw. Without a DC the logical corners are compared.
  if (dc_ != pf::HDC{}) pf::LPtoDP(dc_, device, 2);
  if (device[0].x == device[1].x || device[0].y == device[1].y) {
    Record(pf::META_POLYLINE, {2, box[0].x, box[0].y, box[1].x, box[1].y});
    return kOk;
  }
  Head(pf::META_POLYGON, 1 + 2 * points.size());
  Word(static_cast<uint16_t>(points.size()));
  for (const pf::POINT& q : points) {
    Short(q.x);
    Short(q.y);
  }
  return kOk;
}

// The record names all its points and does not start from the current position, so no move is
// needed before it. The last point becomes current_, from which a following line-to goes on.
Result Renderer::PolylineOp(uint16_t opWord, std::span<const uint8_t> payload) {
  engine::PolyRecord poly;
  if (Result r = engine::ReadPoly(opWord, payload, &poly)) return r;
  if (poly.points.empty()) return kOk;
  ApplyVisibility(false);
  CreatePen();
  Head(pf::META_POLYLINE, 1 + 2 * poly.points.size());
  Word(static_cast<uint16_t>(poly.points.size()));
  for (size_t i = 0; i < poly.points.size(); ++i) {
    const pf::POINT q = PointOf(poly.points[i]);
    Short(q.x);
    Short(q.y);
  }
  current_ = PointOf(poly.points[poly.points.size() - 1]);
  return kOk;
}

// An ellipse brings its own centre; pies and arcs are drawn about current_, so they rely on the
// move-to before them. An arc or a partial pie leaves current_ at its end point, while a full
// ellipse leaves it at the centre.
Result Renderer::ArcOp(GraphicalOp op, uint16_t opWord, std::span<const uint8_t> payload) {
  uint16_t rotation = 0, start = 0, end = 0;
  double rx = 0, ry = 0;
  if (op == GraphicalOp::Ellipse) {
    engine::EllipseRecord e;
    if (Result r = engine::ReadEllipse(opWord, payload, &e)) return r;
    rotation = e.rotation;
    rx = e.radius.x;
    ry = e.radius.y;
    current_ = PointOf(e.centre);
    Record(pf::META_MOVETO, {current_.y, current_.x});
  } else if (op == GraphicalOp::Pie) {
    engine::PieRecord pie;
    if (Result r = engine::ReadPie(opWord, payload, &pie)) return r;
    rotation = pie.rotation;
    start = pie.startAngle;
    end = pie.endAngle;
    rx = pie.radius.x;
    ry = pie.radius.y;
  } else {
    engine::ArcRecord arc;
    if (Result r = engine::ReadArc(opWord, payload, &arc)) return r;
    rotation = arc.rotation;
    start = arc.startAngle;
    end = arc.endAngle;
    rx = arc.radius.x;
    ry = arc.radius.y;
  }
  if (op != GraphicalOp::Arc) CreateBrush();
  if (op != GraphicalOp::Pie) ApplyVisibility(false);
  CreatePen();
  if (rotation != 0) {
    // GDI's ellipses have axes parallel to the page, so the turn is put into the radii: radii 100
    // and 40 with rotation 16384 give x = -40 and y = 100, hence 40 and 100.
    const double a = rotation * kTurn / 65536;
    const double x = rx * std::cos(a) - ry * std::sin(a);
    const double y = rx * std::sin(a) + ry * std::cos(a);
    rx = std::abs(std::round(x));
    ry = std::abs(std::round(y));
  }
  const double cx = current_.x, cy = current_.y;
  const int left = Round16(cx - std::abs(rx)), right = Round16(cx + std::abs(rx));
  const int top = Round16(cy - std::abs(ry)), bottom = Round16(cy + std::abs(ry));
  // Equal angles on a pie mean the full figure, and an ellipse arrives here with both angles 0. An
  // arc goes on to the arc record, which GDI draws as a complete outline when both ends are the
  // same point.
  if (start == end && op != GraphicalOp::Arc) {
    Record(pf::META_ELLIPSE, {bottom, right, top, left});
    return kOk;
  }
  double s = start * kTurn / 65536, e = end * kTurn / 65536;
  // One negative radius mirrors the figure and so reverses its direction. GDI draws
  // counter-clockwise from start to end, so the two ends change places; two negative radii cancel
  // out.
  if ((rx < 0) != (ry < 0)) std::swap(s, e);
  // The y axis grows downwards, hence the minus before the sine: angle 0 lies to the right of the
  // centre and 16384 straight above it, at cy - |ry|.
  const pf::POINT sp{Round16(cx + std::abs(rx) * std::cos(s)), Round16(cy - std::abs(ry) * std::sin(s))};
  const pf::POINT ep{Round16(cx + std::abs(rx) * std::cos(e)), Round16(cy - std::abs(ry) * std::sin(e))};
  pf::POINT device[2] = {sp, ep};
  if (dc_ != pf::HDC{}) pf::LPtoDP(dc_, device, 2);
  // Ends this close may fall on the same device point, for which GDI would draw the complete
  // ellipse, so a short line takes the arc's place. Equal angles are left out of the test because
  // there the complete figure is wanted.
  if (start != end && std::abs(device[0].x - device[1].x) <= 1 && std::abs(device[0].y - device[1].y) <= 1) {
    Record(pf::META_POLYLINE, {2, sp.x, sp.y, ep.x, ep.y});
  } else {
    Record(op == GraphicalOp::Arc ? pf::META_ARC : pf::META_PIE,
           {ep.y, ep.x, sp.y, sp.x, bottom, right, top, left});
  }
  current_ = start == end ? sp : ep;
  return kOk;
}

// A bitmap soft font is drawn straight onto the DC; other text becomes records in the current
// device font. Unreadable or empty text is skipped without an error.
Result Renderer::TextOp(std::span<const uint8_t> payload) {
  std::string_view text;
  if (engine::ReadText(payload, &text) != kOk || text.empty()) return kOk;
  if (state_->pclSoftFonts && IsBitmapSoftFont(state_)) {
    Play();  // what the glyphs draw over comes first
    int x = current_.x;
    if (Result r = DrawGlyphString(&x, current_.y, state_, text, dc_)) return r;
    current_.x = vector::ClampToShort(x);
    // The glyphs moved current_ on by their advances, which the DC's own position does not know,
    // so a following arc or text writes the move first.
    movePending_ = true;
    return kOk;
  }
  // Text is drawn in the line colour. textColour_ remembers what the DC was last given, so a run
  // of texts in one colour writes a single record.
  if (pen_.colour != textColour_) {
    Head(pf::META_SETTEXTCOLOR, 2);
    Colour(pen_.colour);
    textColour_ = pen_.colour;
  }
  CreateFont();
  // Characters go down without a background box, so what lies beneath stays visible between the
  // strokes. The opaque mode comes back after the text, since it also governs the gaps of dashed
  // lines and hatched brushes.
  if (opaque_) Record(pf::META_SETBKMODE, {pf::TRANSPARENT});
  int x = current_.x, y = current_.y;
  // Vertically centred text is written bottom-aligned, so it is pushed down by 0.65 of its height
  // to lie about the given point: a height of 20 moves it by 13 units. For turned text the same
  // shift is first turned with the text.
  const double rise = centring_ ? std::abs(font_.lfHeight) * 0.65 : 0;
  if (font_.lfEscapement == 0) {
    y += Round16(rise);
  } else {
    double ox = 0, oy = rise;
    formats::RotatePointByCosSin(&ox, &oy, textCos_, textSin_);
    x += Round16(ox);
    y += Round16(oy);
  }
  // One word for the length, the characters padded to whole words, then y and x: "abc" makes 1 + 2
  // + 2 = 5 parameters. The length word still says 3, so the pad byte is not drawn.
  Head(pf::META_TEXTOUT, 1 + (text.size() + 1) / 2 + 2);
  Word(static_cast<uint16_t>(text.size()));
  buffer_.insert(buffer_.end(), text.begin(), text.end());
  if (text.size() % 2) buffer_.push_back(0);
  Short(y);
  Short(x);
  if (opaque_) Record(pf::META_SETBKMODE, {pf::OPAQUE});
  // The unshifted point is passed, because FillTextBox makes its own correction for alignment and
  // centring.
  FillTextBox(text, current_.x, current_.y);
  return kOk;
}

// The next text-box node not to be kept gets the box of the text as the device draws it.
void Renderer::FillTextBox(std::string_view text, int x, int y) {
  // Nodes are matched to texts by order alone: kept ones are stepped over, and each measured text
  // fills the next one and moves textBox_ on. A step that skips or repeats a text would shift all
  // the boxes after it.
  while (textBox_) {
    TextBoxNode node;
    std::memcpy(&node, textBox_, sizeof node);
    if (node.keep != 1) break;
    textBox_ = core::ListNext(textBox_);
  }
  if (!textBox_ || dc_ == pf::HDC{}) return;
  // The text's own font may still be an unplayed record in the buffer, so an equal one is made and
  // selected just for measuring. The previous font goes back in before this one is deleted.
  pf::HFONT font = pf::CreateFontIndirect(font_);
  pf::HGDIOBJ old = pf::SelectObject(dc_, font);
  pf::TEXTMETRIC metrics{};
  (void)pf::GetTextMetrics(dc_, &metrics);
  const int w = pf::GetTextExtent(dc_, text);
  pf::SelectObject(dc_, old);
  pf::DeleteObject(font);
  const int ascent = metrics.tmAscent, descent = metrics.tmDescent;
  int left = x, top = y - ascent, right = x + w, bottom = y + descent;
  // Escapement counts tenths of a degree, so 900 is text running upwards. With ascent 12, descent
  // 3 and a width of 40 at (100, 200), the box is left 88, top 160, right 103, bottom 200.
  if (font_.lfEscapement == 900) {
    left = x - ascent, top = y - w, right = x + descent, bottom = y;
  } else if (font_.lfEscapement == 2700) {
    left = x - ascent, top = y + w, right = x + descent, bottom = y;
  } else if (font_.lfEscapement == 0) {
    const int dx = horizontalAlign_ == pf::TA_CENTER ? -w / 2 : horizontalAlign_ == pf::TA_RIGHT ? -w : 0;
    // The box was worked out for a point on the base line. For top-aligned text the base line lies
    // an ascent lower, for bottom-aligned text a descent higher, and the box moves with it.
    int dy = verticalAlign_ == pf::TA_TOP ? ascent : verticalAlign_ == pf::TA_BOTTOM ? -descent : 0;
    if (centring_) dy += (std::abs(font_.lfHeight) + 1) / 2;
    left += dx, right += dx, top += dy, bottom += dy;
  }
  TextBoxNode node;
  std::memcpy(&node, textBox_, sizeof node);
  node.deviceFontId = fontId_;
  node.left = vector::ClampToShort(left);
  node.top = vector::ClampToShort(top);
  node.right = vector::ClampToShort(right);
  node.bottom = vector::ClampToShort(bottom);
  std::memcpy(textBox_, &node, sizeof node);
  textBox_ = core::ListNext(textBox_);
}

Result Renderer::FillPatternOp(std::span<const uint8_t> payload) {
  engine::FillPatternRecord pattern;
  if (Result r = engine::ReadFillPattern(payload, &pattern)) return r;
  const int width = pattern.columns, height = pattern.rows;
  // A pattern too large for a brush fills solid in the fill colour.
  if (width <= 0 || height <= 0 || width > kMaxFillPatternSide || height > kMaxFillPatternSide) {
    brush_ = {pf::BS_SOLID, fillColour_, 0};
    brushChanged_ = true;
    return kOk;
  }
  // A two-colour pattern brush is painted in the DC's text and background colours, so the text
  // colour becomes the fill colour. textColour_ follows, and the next text in another colour sets
  // its own again.
  Head(pf::META_SETTEXTCOLOR, 2);
  Colour(fillColour_);
  textColour_ = fillColour_;
  const std::vector<uint8_t> bits = BuildFillPatternBits(width, height, pattern);
  // The pattern takes over the brush's slot and is selected at once, where a plain brush waits for
  // CreateBrush; the old brush goes in Select.
  const uint16_t slot = NewSlot(&brushSlot_, &hasBrush_);
  // Two words before the bitmap, 20 for its 40-byte header, 4 for two colours, then the bits.
  // Pattern rows are multiples of 4 bytes, so halving loses nothing: an 8 x 8 pattern has 32 bytes
  // and makes 42 parameters.
  Head(pf::META_DIBCREATEPATTERNBRUSH, 2 + 20 + 4 + bits.size() / 2);
  Word(3);
  Word(0);
  core::ByteWriter info(buffer_);
  wmf::BitmapInfoHeader h;
  h.width = width;
  h.height = height;
  h.bitsPerPixel = 1;
  wmf::PutBitmapInfoHeader(info, h);
  const Rgb colours[2] = {{255, 255, 255}, {0, 0, 0}};
  wmf::PutDibColourTable(info, colours);
  buffer_.insert(buffer_.end(), bits.begin(), bits.end());
  Select(slot);
  // The pattern is already selected; a set flag would make the next polygon replace it with a
  // plain brush.
  brushChanged_ = false;
  // The next fill change makes a plain brush again.
  brush_.colour = 0xFFFFFFFF;
  return kOk;
}

// A window scrolled along one axis since it was drawn moves its pixels and keeps them:
// the strip uncovered (device units) is all that is drawn again. Empty when the window
// is drawn whole (no scroll, one along both axes, one as far as the window or more, or
// an interrupted drawing whose pixels cannot be kept).
pf::RECT Renderer::ScrollWindowForDelta() {
  const pf::RECT& d = view_->device;
  const VisibleWindow& v = view_->visible;
  const bool across = view_->scrollDeltaX != 0, down = view_->scrollDeltaY != 0;
  // The two directions compare equal both when neither and when both have scrolled, and either
  // case draws the window whole.
  if (view_->kind != kViewWindow || across == down || (view_->flags[0] & kViewPartial) || v.w <= 0 || v.h <= 0)
    return {};
  const int extent = across ? d.right - d.left : d.bottom - d.top;
  const double offset = across ? view_->scrollDeltaX : view_->scrollDeltaY;
  // The scroll is counted in page units and turned into pixels: a window 600 pixels wide that
  // shows 300 units, scrolled by 50, moves by 100 pixels. The strip is then the rightmost 100
  // pixels, or the leftmost for a scroll by -50.
  const int distance = static_cast<int>(std::trunc(extent / (across ? v.w : v.h) * offset));
  if (distance == 0 || std::abs(distance) >= extent) return {};
  // The pixels move against the scroll: a view that goes right shifts its picture to the left.
  pf::ScrollWindow(view_->windowHandle, across ? -distance : 0, down ? -distance : 0, nullptr, nullptr);
  pf::RECT strip = d;
  if (across) {
    (distance > 0 ? strip.left : strip.right) = distance > 0 ? d.right - distance : d.left - distance;
  } else {
    (distance > 0 ? strip.top : strip.bottom) = distance > 0 ? d.bottom - distance : d.top - distance;
  }
  return strip;
}

Result Renderer::ClipOp(uint16_t opWord, std::span<const uint8_t> payload) {
  engine::ClipRectRecord clip;
  if (Result r = engine::ReadClipRect(opWord, payload, &clip)) return r;
  // Regions are in device units: the corners are mapped first.
  pf::POINT corners[2] = {PointOf(clip.corner1), PointOf(clip.corner2)};
  if (dc_ == pf::HDC{}) return kOk;
  pf::LPtoDP(dc_, corners, 2);
  // A clip rectangle of the page must not open up more than the part being drawn. With a part from
  // 500 to 600, a clip from 0 to 550 becomes 500 to 550, and one from 0 to 400 becomes 500 to 500,
  // an empty region in which nothing is drawn.
  if (partClip_.right > partClip_.left) {
    for (pf::POINT& p : corners) {
      p.x = std::clamp<int32_t>(p.x, partClip_.left, partClip_.right);
      p.y = std::clamp<int32_t>(p.y, partClip_.top, partClip_.bottom);
    }
  }
  pf::HRGN region = pf::CreateRectRgn(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
  // Replaces the earlier clip rather than narrowing it. GDI works with a copy of the region, so
  // the previous handle can go at once; the new one is kept only to be deleted later.
  pf::SelectClipRgn(dc_, region);
  if (clip_ != pf::HRGN{}) pf::DeleteObject(clip_);
  clip_ = region;
  return kOk;
}

Result Renderer::BandOp(std::span<const uint8_t> payload) {
  // A device too shallow for the band gets it at its own depth, with its palette.
  std::vector<uint8_t> devicePalette;
  // The conversion works on the whole item, not on its payload, which is why Run leaves the item
  // in item_ during the dispatch.
  void* converted = item_ ? ConvertBandForDevice(item_, dst_, &devicePalette) : nullptr;
  if (item_ && !converted) return kErrInsufficientMemory;
  // Frees a converted item on every way out, while the original stays with Run. payload points
  // into the converted item from here on, so this guard has to last to the end of the function.
  struct FreeItem {
    void* item;
    void* given;
    ~FreeItem() {
      if (item && item != given) (void)core::OpFileFreeItem(item);
    }
  } keep{converted, item_};
  if (converted && converted != item_)
    payload = std::span<const uint8_t>(static_cast<const uint8_t*>(converted), core::OpFileItemLength(converted));
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  if (band.width == 0 || band.rows == 0) return kOk;
  // The device bitmap takes the pixels as the band stores them; 32-bit pixels lose
  // their pad byte.
  const unsigned storage = 1u << raster::StorageCode(band.bitsPerPixel);
  const int bits = storage == 32 ? 24 : static_cast<int>(storage);
  // Band rows are padded to 2 bytes and bitmap rows to 4, so the lengths can differ: 10 pixels of
  // 8 bits take 10 bytes in the band and 12 in the bitmap.
  const size_t rowBytes = (size_t{band.width} * storage + 15) / 16 * 2;
  const size_t stride = (size_t{band.width} * bits + 31) / 32 * 4;
  // Checked before any row is copied: a band whose header promises more rows than the item holds
  // is refused, and Run then goes on with the next item.
  if (payload.size() < 12 + rowBytes * band.rows) return kErrInvalidOp;
  std::vector<uint8_t> dib(stride * band.rows, 0);
  for (size_t row = 0; row < band.rows; ++row) {
    const uint8_t* from = payload.data() + 12 + row * rowBytes;
    // A bitmap with a positive height is stored bottom row first, so the band's first row goes to
    // the end of the buffer.
    uint8_t* to = dib.data() + (band.rows - 1 - row) * stride;
    if (bits == 24) {
      for (size_t x = 0; x < band.width; ++x) std::memcpy(to + 3 * x, from + 4 * x, 3);
    } else {
      std::memcpy(to, from, std::min(stride, rowBytes));
    }
  }
  pf::BITMAPINFO info{};
  info.bmiHeader = {40, band.width, band.rows, 1, static_cast<uint16_t>(bits), pf::BI_RGB,
                    static_cast<uint32_t>(dib.size()), 11811, 11811, 0, 0};
  const std::vector<uint8_t>& palette = !devicePalette.empty()          ? devicePalette
                                        : !state_->paletteRecord.empty() ? state_->paletteRecord
                                                                         : state_->sourcePalette;
  if (bits <= 8) {
    for (size_t i = 0; i < (size_t{1} << bits); ++i) {
      // Colours missing from a short palette stay black, as info starts out zeroed.
      if (3 * i + 2 >= palette.size()) break;
      // Palettes hold red, green, blue; the bitmap's colour entries start with blue.
      info.bmiColors[i] = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};
    }
  }
  const int x = Round16(band.x0 * scaleX_), y = Round16(band.firstRow * scaleY_);
  const int w = Round16(band.width * scaleX_);
  // The height is the distance between two rounded edges, so neighbouring bands meet without gap
  // or overlap. Bands of 3 rows at a scale of 1.2 start at 0, 4, 7 and 11 and are 4, 3 and 4 units
  // high; a height rounded by itself would be 4 each time.
  const int h = Round16((band.firstRow + band.rows) * scaleY_) - y;
  if (dc_ == pf::HDC{}) return kOk;
  const bool twoColourPrinter = IsPrinterView(view_) && pf::GetDeviceCaps(dc_, pf::NUMCOLORS) == 2;
  if (transparentIndex_ < 0 || bits > 8 || twoColourPrinter) {
    pf::StretchDIBits(dc_, x, y, w, h, 0, 0, band.width, band.rows, dib.data(), &info,
                      pf::DIB_RGB_COLORS, pf::SRCCOPY);
    return kOk;
  }
  // Transparent index: a mask clears what is drawn over, then the colours are painted in.
  pf::BITMAPINFO mask = info;
  for (auto& c : mask.bmiColors) c = {0, 0, 0, 0};
  // White under SRCAND leaves the page as it is, and black under SRCPAINT adds nothing, so pixels
  // of this index keep the page in both passes. The other pixels are first cleared to black and
  // then take their own colour.
  mask.bmiColors[transparentIndex_] = {255, 255, 255, 0};
  pf::BITMAPINFO paint = info;
  paint.bmiColors[transparentIndex_] = {0, 0, 0, 0};
  pf::StretchDIBits(dc_, x, y, w, h, 0, 0, band.width, band.rows, dib.data(), &mask,
                    pf::DIB_RGB_COLORS, pf::SRCAND);
  pf::StretchDIBits(dc_, x, y, w, h, 0, 0, band.width, band.rows, dib.data(), &paint,
                    pf::DIB_RGB_COLORS, pf::SRCPAINT);
  return kOk;
}

// The font of a text screen's cells: the screen font, a pixel over the cell each way.
pf::LOGFONT CellFont(double cellW, double cellH) {
  pf::LOGFONT font{};
  // A positive height asks for the height of the whole character cell, where the negative one set
  // by the character size operator means the characters alone.
  font.lfHeight = static_cast<int>(cellH) + 1;
  font.lfWidth = static_cast<int>(cellW) + 1;
  font.lfOutPrecision = 7;
  font.lfQuality = 1;
  font.lfPitchAndFamily = 2;
  font.lfFaceName = "IBMPCDOS";
  return font;
}

uint32_t PaletteColour(const std::vector<uint8_t>& palette, size_t index) {
  // Entry 5 takes bytes 15 to 17, so the palette must be at least 18 bytes long for it; an index
  // beyond the palette gives black.
  if (3 * index + 2 >= palette.size()) return 0;
  return wmf::ColorRef(Rgb{palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]});
}

Result Renderer::TextScreenOp(std::span<const uint8_t> payload) {
  engine::TextScreenCells screen;
  if (Result r = engine::ReadTextScreen(payload, &screen)) return r;
  if (screen.rows == 0 || screen.columns == 0) return kOk;
  // A window shows whole cells of any screen but the usual 80 x 25.
  if (!state_->textScreenSized && view_->kind == kViewWindow &&
      !(screen.rows == 25 && screen.columns == 80)) {
    // Set before the move, so the window is fitted once for this destination and a size the user
    // picks later is left alone.
    state_->textScreenSized = true;
    pf::RECT client{}, window{};
    GetViewClientRect(view_, &client);
    GetViewWindowRect(view_, &window);
    // A client area 645 pixels wide with 40 columns gets cells of 16 pixels, and the window
    // shrinks to 640 plus its frame. A window smaller than the grid still gets one pixel per cell.
    const int cw = std::max(1, int(client.right - client.left) / screen.columns);
    const int ch = std::max(1, int(client.bottom - client.top) / screen.rows);
    const int frameW = (window.right - window.left) - (client.right - client.left);
    const int frameH = (window.bottom - window.top) - (client.bottom - client.top);
    // The queue is held while the window moves: the window takes its new size at once and
    // only records it, and the view's rectangles are the new ones for this drawing.
    engine::RequestQueue* queue = engine::GetRequestQueue();
    // Only a hold set here is lifted afterwards; if the queue was already held, it stays so.
    const bool held = engine::TestQueueFlags(queue, engine::kQueueHeld) != 0;
    engine::SetQueueFlags(queue, engine::kQueueHeld);
    ImageWindowRecord* record = GetImageWindowRecord(view_->windowHandle);
    const int16_t sizing = record ? record->selfSizing : 0;
    if (record) record->selfSizing = 1;
    (void)MoveViewWindow(view_, window.left, window.top, cw * screen.columns + frameW,
                         ch * screen.rows + frameH, false);
    if (record) record->selfSizing = sizing;
    if (!held) engine::ClearQueueFlags(queue, engine::kQueueHeld);
    // The view's rectangles have changed since SetUp mapped the page to the old one, so they are
    // read again and the viewport follows.
    GetViewClientRect(view_, &view_->device);
    GetViewWindowRect(view_, &view_->window);
    if (dc_ != pf::HDC{}) {
      const pf::RECT& d = view_->device;
      pf::SetViewportOrg(dc_, d.left, d.top);
      pf::SetViewportExt(dc_, d.right - d.left, d.bottom - d.top);
    }
  }
  // The screen's columns and rows are the view's text grid, which its selections count
  // in.
  view_->create.x = screen.columns;
  view_->create.y = screen.rows;
  const double turn = TextScreenTurn();
  const ImageHeader* source = dst_->status ? dst_->status->source : nullptr;
  // With that flag the attribute's top bit is no part of the background. Attribute 0x9E has
  // background 1 under mask 0x70 and background 9 under 0xF0.
  const uint8_t blinkMask = source && (source->paletteFlags & 0x02) ? 0x70 : 0xF0;
  const std::vector<uint8_t>& palette =
      !state_->paletteRecord.empty() ? state_->paletteRecord : state_->sourcePalette;
  // Colours of a device of two colours would merge: the cell keeps its contrast instead.
  const bool twoColours = DeviceDepthOf(view_) == 1 ||
                          (dc_ != pf::HDC{} && pf::GetDeviceCaps(dc_, pf::NUMCOLORS) == 2);
  const size_t whiteIndex = source ? source->whiteIndex : 15;
  const auto cellColours = [&](uint8_t attribute) {
    AttributeColours c;
    if (screen.attributeMode == engine::kTextScreenMonochrome) {
      // Attribute 0x70 gives black on grey, the inverse video of a monochrome screen, and 0x0F
      // gives white on black.
      c.foreground = (attribute & 7) == 0 ? 0 : (attribute & 8) ? 0xFFFFFF : 0xAAAAAA;
      c.background = (attribute & blinkMask) ? 0xAAAAAA : 0;
      return c;
    }
    // The low three bits choose the colour and bit 3 makes it bright: attribute 0x1E is colour 6
    // brightened, on background 1.
    size_t index = attribute & 7;
    if (attribute & 8) index = BrightAttributeColor(palette, index);
    const size_t background = (attribute & blinkMask) >> 4;
    if (twoColours) return TextAttributeColors(*state_, palette, index, background, whiteIndex);
    return AttributeColours{PaletteColour(palette, index), PaletteColour(palette, background)};
  };
  if (turn != 0 && dc_ != pf::HDC{}) {
    // The turned screen is drawn directly on the DC, so the records still waiting have to reach it
    // first.
    Play();
    return TurnedTextScreen(screen, turn, cellColours);
  }
  // The cells fill the whole page; the visible window picks the part shown.
  const VisibleWindow& v = pageBox_;
  const double cellW = v.w / screen.columns, cellH = v.h / screen.rows;
  // Cells are placed by their top left corner, and the opaque mode lets each character paint its
  // own background, so no boxes are drawn for the cells.
  Record(pf::META_SETTEXTALIGN, {0});
  Record(pf::META_SETBKMODE, {pf::OPAQUE});
  font_ = CellFont(cellW, cellH);
  fontChanged_ = true;
  CreateFont();
  fontChanged_ = true;  // the next text makes its own font again
  // Neither value is a 24-bit colour, so the first cell writes both colours; after that a record
  // is written only where a colour changes.
  uint32_t fgLast = 0xFFFFFFFF, bgLast = 0xFFFFFFFF;
  for (uint16_t row = 0; row < screen.rows; ++row) {
    for (uint16_t column = 0; column < screen.columns; ++column) {
      // Each cell is a character byte followed by its attribute: row 2, column 3 of an 80-column
      // screen has its character at byte 326 and its attribute at 327.
      const size_t cell = 2 * (size_t{row} * screen.columns + column);
      const AttributeColours c = cellColours(screen.cellBytes[cell + 1]);
      if (c.foreground != fgLast) {
        Head(pf::META_SETTEXTCOLOR, 2);
        Colour(c.foreground);
        fgLast = c.foreground;
      }
      if (c.background != bgLast) {
        Head(pf::META_SETBKCOLOR, 2);
        Colour(c.background);
        bgLast = c.background;
      }
      Head(pf::META_TEXTOUT, 4);
      Word(1);
      // The character is the low byte and the zero high byte is the padding of a one-character
      // text.
      Word(screen.cellBytes[cell]);
      // Positions are computed from the row and column numbers, not summed up, so rounding does
      // not build up: with cells 8.3 wide, column 10 starts at 83 and not at 80.
      Short(Round16(v.y0 + row * cellH));
      Short(Round16(v.x0 + column * cellW));
    }
    // Played row by row, so the buffer holds no more than one row of cells.
    Play();
  }
  textColour_ = fgLast;
  bkColour_ = bgLast;
  return kOk;
}

// The turn of the page the view shows, in degrees clockwise on the screen: its stage
// list's, else the destination's own option.
double Renderer::TextScreenTurn() const {
  double degrees = 0;
  if (view_->stageList) {
    degrees = view_->stageList->current.rotation;
  } else if (dst_->tags) {
    const std::string key = std::string(dst_->tag, strnlen(dst_->tag, 3)) + "ROT";
    degrees = core::GetTagDouble(dst_->tags, key.c_str());
  }
  if (!std::isfinite(degrees)) return 0;
  // Brings any angle into 0 to 360: 450 becomes 90 and -90 becomes 270. An option that is not a
  // finite number has counted as no turn already.
  degrees = std::fmod(degrees, 360.0);
  return degrees < 0 ? degrees + 360 : degrees;
}

// A turned screen is drawn in device pixels: the cells' grid, laid out upright, is turned
// about the middle of the page as the page's drawing is, each cell's background a turned
// box and its character turned with it.
template <typename CellColours>
Result Renderer::TurnedTextScreen(const engine::TextScreenCells& screen, double turn,
                                  const CellColours& cellColours) {
  pf::POINT corners[2] = {{Round16(pageBox_.x0), Round16(pageBox_.y0)},
                          {Round16(pageBox_.x0 + pageBox_.w), Round16(pageBox_.y0 + pageBox_.h)}};
  // The page's corners are mapped while the page's mapping is still in force; after the switch to
  // device pixels below they would come out wrong.
  pf::LPtoDP(dc_, corners, 2);
  const double pw = std::abs(corners[1].x - corners[0].x), ph = std::abs(corners[1].y - corners[0].y);
  const double cx = (corners[0].x + corners[1].x) / 2.0, cy = (corners[0].y + corners[1].y) / 2.0;
  const double a = turn * 0.017453292519444445;
  const double sine = std::sin(a), cosine = std::cos(a);
  const double as = std::abs(sine), ac = std::abs(cosine);
  // A quarter turn fills the page with the grid on its side; other angles fit the grid,
  // in the source's proportion, inside the page.
  double w = pw, h = ph;
  // The limits allow for rounding, as the sine of 180 degrees does not come out as exactly 0. An
  // upside-down screen keeps the page's own width and height.
  if (as < 1e-9) {
  } else if (ac < 1e-9) {
    std::swap(w, h);
  } else {
    const ImageHeader* source = dst_->status ? dst_->status->source : nullptr;
    const double w0 = source && source->width > 0 ? source->width : pw;
    const double h0 = source && source->height > 0 ? source->height : ph;
    // The box around a turned w0 x h0 grid is ac * w0 + as * h0 wide and as * w0 + ac * h0 high,
    // and the tighter of the two ratios counts. A square source of 100 turned by 45 degrees on a
    // square page of 100 needs 141, so it shrinks to 0.707.
    const double fit = std::min(pw / (ac * w0 + as * h0), ph / (as * w0 + ac * h0));
    w = w0 * fit;
    h = h0 * fit;
  }
  const double cellW = w / screen.columns, cellH = h / screen.rows;
  // Grid point (u, v) from the grid's top left, turned clockwise on the screen.
  const auto at = [&](double u, double v) {
    // Turning is done about the middle of the grid, which lands on the middle of the page. As y
    // grows downwards, the angle runs clockwise: at 90 degrees the middle of the top edge comes to
    // lie on the right.
    u -= w / 2;
    v -= h / 2;
    return pf::POINT{static_cast<int32_t>(std::lround(cx + u * cosine - v * sine)),
                     static_cast<int32_t>(std::lround(cy + u * sine + v * cosine))};
  };
  // The mapping is the device's for the screen's cells, the page's again afterwards.
  const int mode = pf::SetMapMode(dc_, pf::MM_TEXT);
  const pf::POINT windowOrg = pf::SetWindowOrg(dc_, 0, 0), viewportOrg = pf::SetViewportOrg(dc_, 0, 0);
  const pf::POINT windowExt = pf::SetWindowExt(dc_, 1, 1), viewportExt = pf::SetViewportExt(dc_, 1, 1);
  pf::LOGFONT font = CellFont(cellW, cellH);
  // Escapements turn counter-clockwise.
  font.lfEscapement = font.lfOrientation = static_cast<int16_t>(std::lround(std::fmod(360 - turn, 360.0) * 10));
  const pf::HFONT cellFont = pf::CreateFontIndirect(font);
  // What was selected before belongs to the renderer's handle table. It is put back after the
  // cells, so the records that follow find their font, pen and brush again and the objects made
  // here can be deleted.
  const pf::HGDIOBJ oldFont = pf::SelectObject(dc_, cellFont);
  const pf::HGDIOBJ oldPen = pf::SelectObject(dc_, pf::GetStockObject(pf::NULL_PEN));
  const pf::HGDIOBJ oldBrush = pf::SelectObject(dc_, pf::GetStockObject(pf::NULL_BRUSH));
  const unsigned oldAlign = pf::SetTextAlign(dc_, pf::TA_LEFT | pf::TA_TOP);
  pf::HBRUSH cellBrush{};
  uint32_t fgLast = 0xFFFFFFFF, bgLast = 0xFFFFFFFF;
  for (uint16_t row = 0; row < screen.rows; ++row) {
    for (uint16_t column = 0; column < screen.columns; ++column) {
      const size_t cell = 2 * (size_t{row} * screen.columns + column);
      const AttributeColours c = cellColours(screen.cellBytes[cell + 1]);
      // A brush is made only where the background differs from the cell before. The new one is
      // selected before the old one is deleted, as GDI keeps a selected object.
      if (c.background != bgLast) {
        const pf::HBRUSH brush = pf::CreateSolidBrush(c.background | state_->colourFlag);
        pf::SelectObject(dc_, brush);
        if (cellBrush != pf::HBRUSH{}) pf::DeleteObject(cellBrush);
        cellBrush = brush;
        bgLast = c.background;
      }
      if (c.foreground != fgLast) {
        pf::SetTextColor(dc_, c.foreground | state_->colourFlag);
        fgLast = c.foreground;
      }
      const double u = column * cellW, v = row * cellH;
      const pf::POINT box[4] = {at(u, v), at(u + cellW, v), at(u + cellW, v + cellH), at(u, v + cellH)};
      pf::Polygon(dc_, box, 4);
      const char ch = static_cast<char>(screen.cellBytes[cell]);
      pf::TextOut(dc_, box[0].x, box[0].y, std::string_view(&ch, 1));
    }
  }
  pf::SetTextAlign(dc_, oldAlign);
  pf::SelectObject(dc_, oldBrush);
  pf::SelectObject(dc_, oldPen);
  pf::SelectObject(dc_, oldFont);
  pf::DeleteObject(cellFont);
  if (cellBrush != pf::HBRUSH{}) pf::DeleteObject(cellBrush);
  pf::SetMapMode(dc_, mode);
  pf::SetWindowExt(dc_, windowExt.x, windowExt.y);
  pf::SetViewportExt(dc_, viewportExt.x, viewportExt.y);
  pf::SetWindowOrg(dc_, windowOrg.x, windowOrg.y);
  pf::SetViewportOrg(dc_, viewportOrg.x, viewportOrg.y);
  // The records after the screen set their own text colour.
  textColour_ = 0xFFFFFFFF;
  return kOk;
}

void Renderer::EndPolygonSet() {
  if (!inSet_) return;
  inSet_ = false;
  if (setCounts_.empty()) return;
  // The number of polygons comes first, then all the point counts, then all the points: two closed
  // triangles of 4 points each make 1 + 2 + 16 = 19 parameters. Drawn as one record under the
  // ALTERNATE fill mode, a polygon inside another leaves a hole.
  Head(pf::META_POLYPOLYGON, 1 + setCounts_.size() + 2 * setPoints_.size());
  Word(static_cast<uint16_t>(setCounts_.size()));
  for (uint16_t n : setCounts_) Word(n);
  for (const pf::POINT& q : setPoints_) {
    Short(q.x);
    Short(q.y);
  }
  setCounts_.clear();
  setPoints_.clear();
}

int16_t PenStyleOf(int16_t value) {
  switch (value) {
    case 0:
      return pf::PS_SOLID;
    case 3:
      return pf::PS_DOT;
    case 5:
      return pf::PS_DASHDOT;
    case 6:
      return pf::PS_DASHDOTDOT;
    // Values without a case of their own, such as 1, 2 and 4, are drawn dashed, so an unknown
    // style still shows as a line.
    default:
      return pf::PS_DASH;
  }
}

// Operators for colours, widths and styles mostly just note the change, and the shape that needs
// the pen, brush or font makes it. An unreadable one of these is skipped and leaves the state as
// it was; the shapes hand their reader's error to Run, which decides whether to go on.
Result Renderer::Dispatch(uint16_t opWord, std::span<const uint8_t> payload) {
  const auto op = static_cast<GraphicalOp>(engine::OpNumber(opWord));
  uint16_t word = 0;
  Rgb rgb{};
  switch (op) {
    case GraphicalOp::MoveTo: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p) != kOk) return kOk;
      const pf::POINT q = PointOf(p);
      if (q.x != current_.x || q.y != current_.y) {
        current_ = q;
        movePending_ = true;
      }
      return kOk;
    }
    case GraphicalOp::LineTo:
      LineRun(payload);
      return kOk;
    case GraphicalOp::Polygon:
      return PolygonOp(opWord, payload);
    case GraphicalOp::Polyline:
      return PolylineOp(opWord, payload);
    case GraphicalOp::Pie:
    case GraphicalOp::Arc:
    case GraphicalOp::Ellipse:
      return ArcOp(op, opWord, payload);
    case GraphicalOp::ClipRect:
      return ClipOp(opWord, payload);
    case GraphicalOp::CharSize: {
      if (payload.size() < 4) return kOk;
      font_.lfWidth = static_cast<int16_t>(payload[0] | (payload[1] << 8));
      // Negated, because GDI takes a negative height as that of the characters without the
      // leading: bytes 8, 0, 16, 0 give width 8 and height -16. Code that needs the size takes the
      // absolute value.
      font_.lfHeight = -static_cast<int16_t>(payload[2] | (payload[3] << 8));
      fontChanged_ = true;
      return kOk;
    }
    case GraphicalOp::Text:
      return TextOp(payload);
    case GraphicalOp::SelectFont: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      if (state_->pclSoftFonts) {
        // The same font selected again keeps what is loaded, which saves reading its file for each
        // text.
        if (static_cast<int16_t>(word) == state_->softFontId) return kOk;
        const ImageHeader* source = dst_->status ? dst_->status->source : nullptr;
        return LoadPrinterSoftFont(source, state_, static_cast<int16_t>(word));
      }
      fontId_ = static_cast<int16_t>(word);
      // The defaults are set first and a dictionary entry of this id then replaces the face,
      // character set and pitch, so an id without an entry is drawn in Arial.
      font_.lfWeight = 0;
      font_.lfItalic = font_.lfUnderline = font_.lfStrikeOut = 0;
      font_.lfQuality = 1;
      font_.lfPitchAndFamily = 2;
      font_.lfCharSet = 0;
      font_.lfOutPrecision = 7;
      font_.lfFaceName = "Arial";
      for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(dst_->fontDictionary)); e;
           e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
        if (e->id != static_cast<int16_t>(word)) continue;
        font_.lfFaceName = e->name;
        font_.lfCharSet = e->charSet;
        font_.lfPitchAndFamily = e->pitchAndFamily;
        break;
      }
      fontChanged_ = true;
      return kOk;
    }
    case GraphicalOp::LineWidth: {
      double width = 0;
      if (engine::ReadLineWidth(opWord, payload, &width) != kOk) return kOk;
      const int16_t w = Round16(width);
      if (w != pen_.width) penChanged_ = true;
      pen_.width = w;
      return kOk;
    }
    case GraphicalOp::EndPage:
      return kOk;  // the loop handles it
    case GraphicalOp::Palette:
      // A copy, because the item is freed after the dispatch while later bands and text screens
      // still read these colours; the adjustment below changes the copy.
      state_->paletteRecord.assign(payload.begin(), payload.end());
      MapRecordColors(state_);
      return kOk;
    case GraphicalOp::TextAngle:
    case GraphicalOp::CharOrientation: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      // The angle is rounded to whole degrees and given to GDI in tenths: 16384 becomes 90 and
      // then 900. A text angle turns the line and its characters, a character orientation the
      // characters alone.
      const int degrees = static_cast<int>(std::floor(word * 360.0 / 65536 + 0.5));
      if (op == GraphicalOp::TextAngle) {
        if (font_.lfEscapement != degrees * 10) {
          textAngle_ = word * kTurn / 65536;
          textSin_ = std::sin(textAngle_);
          textCos_ = std::cos(textAngle_);
        }
        font_.lfEscapement = degrees * 10;
      }
      font_.lfOrientation = degrees * 10;
      fontChanged_ = true;
      return kOk;
    }
    case GraphicalOp::LineStyle: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      const auto value = static_cast<int16_t>(word & engine::kLineStyleMask);
      if (value != lastStyleValue_) penChanged_ = true;
      lastStyleValue_ = value;
      savedStyle_ = PenStyleOf(value);
      pen_.style = savedStyle_;
      return kOk;
    }
    case GraphicalOp::LineColor: {
      if (engine::ReadColor(payload, &rgb) != kOk) return kOk;
      const uint32_t c = SubstitutePreviewColor(*state_, rgb);
      if (c != pen_.colour) penChanged_ = true;
      pen_.colour = c;
      return kOk;
    }
    case GraphicalOp::FillStyle: {
      // The limit keeps the index inside the nine entries of kHatches.
      if (engine::ReadWord(payload, &word) != kOk || word > 8) return kOk;
      static constexpr int16_t kHatches[] = {0, 0, pf::HS_CROSS, pf::HS_FDIAGONAL, pf::HS_BDIAGONAL,
                                             pf::HS_DIAGCROSS, pf::HS_VERTICAL, pf::HS_HORIZONTAL,
                                             pf::HS_CROSS};
      brush_.style = word == 0 ? pf::BS_SOLID : word == 1 ? pf::BS_HOLLOW : pf::BS_HATCHED;
      brush_.hatch = kHatches[word];
      brush_.colour = fillColour_;
      brushChanged_ = true;
      return kOk;
    }
    case GraphicalOp::FillColor: {
      if (engine::ReadColor(payload, &rgb) != kOk) return kOk;
      fillColour_ = SubstitutePreviewColor(*state_, rgb);
      // After a fill pattern brush_.colour holds 0xFFFFFFFF, so even the fill colour used before
      // counts as a change and ends the pattern.
      if (brush_.colour != fillColour_) brushChanged_ = true;
      brush_.colour = fillColour_;
      return kOk;
    }
    case GraphicalOp::BeginPolygonSet:
      // Brush and pen are made before the points are gathered, so a fill colour that arrives
      // inside the set shows from the next filled shape on.
      CreateBrush();
      ApplyVisibility(true);
      CreatePen();
      inSet_ = true;
      setCounts_.clear();
      setPoints_.clear();
      return kOk;
    case GraphicalOp::EndPolygonSet:
      EndPolygonSet();
      return kOk;
    case GraphicalOp::RasterPitch: {
      engine::RasterPitchRecord pitch;
      if (engine::ReadRasterPitch(payload, &pitch) != kOk) return kOk;
      // A destination pitch of 600 with bands at 300 gives 2, so a band 100 pixels wide covers 200
      // units. A zero pitch keeps the earlier scale and avoids a division by zero.
      if (pitch.pitchX) scaleX_ = double(dst_->pitchX) / pitch.pitchX;
      if (pitch.pitchY) scaleY_ = double(dst_->pitchY) / pitch.pitchY;
      return kOk;
    }
    case GraphicalOp::TextAlign: {
      engine::TextAlignRecord align;
      if (engine::ReadTextAlign(payload, &align) != kOk) return kOk;
      unsigned ta = align.horizontal == 2 ? pf::TA_CENTER : align.horizontal == 4 ? pf::TA_RIGHT : pf::TA_LEFT;
      centring_ = align.vertical == 4;
      ta |= align.vertical == 1 || align.vertical == 4 ? pf::TA_BOTTOM
            : align.vertical == 2                      ? pf::TA_BASELINE
                                                       : pf::TA_TOP;
      // Left and top are zero bits, and the bits of right are part of those of centre, so
      // FillTextBox has to compare these values for equality instead of testing single bits.
      horizontalAlign_ = ta & (pf::TA_CENTER | pf::TA_RIGHT);
      verticalAlign_ = ta & (pf::TA_BOTTOM | pf::TA_BASELINE);
      Record(pf::META_SETTEXTALIGN, {static_cast<int>(ta)});
      return kOk;
    }
    case GraphicalOp::PackedBand:
      return BandOp(payload);
    case GraphicalOp::TextScreen:
      return TextScreenOp(payload);
    case GraphicalOp::FillPattern:
      return FillPatternOp(payload);
    case GraphicalOp::LineVisibility: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      if (word == 0) {
        if (!linesVisible_) penChanged_ = true;
        linesVisible_ = true;
      } else if (word == 255) {
        linesVisible_ = false;
        penChanged_ = true;
      }
      return kOk;
    }
    case GraphicalOp::BackgroundColor: {
      if (engine::ReadColor(payload, &rgb) != kOk) return kOk;
      const uint32_t c = SubstitutePreviewColor(*state_, rgb);
      if (c != bkColour_) {
        Head(pf::META_SETBKCOLOR, 2);
        Colour(c);
      }
      bkColour_ = c;
      return kOk;
    }
    case GraphicalOp::BackgroundMode:
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      if (word == 0) {
        opaque_ = true;
        Record(pf::META_SETBKMODE, {pf::OPAQUE});
      } else if (word == 255) {
        opaque_ = false;
        Record(pf::META_SETBKMODE, {pf::TRANSPARENT});
      }
      return kOk;
    case GraphicalOp::IndexTransparency: {
      engine::IndexTransparencyRecord t;
      if (engine::ReadIndexTransparency(payload, &t) != kOk) return kOk;
      const size_t index = t.index & 0xFF;  // the index is a byte
      if (transparency_.size() <= index) transparency_.resize(index + 1, 0);
      transparency_[index] = static_cast<uint8_t>(t.value);
      // Searched anew each time, since this item may have taken away the transparency of the index
      // found before. The lowest index with the value 255 wins; other values have no effect on
      // bands.
      transparentIndex_ = -1;
      for (size_t i = 0; i < transparency_.size(); ++i) {
        if (transparency_[i] == 255) {
          transparentIndex_ = static_cast<int>(i);
          break;
        }
      }
      return kOk;
    }
    default:
      return kOk;
  }
}

// Settles the colours before the DC is taken, so all its error returns leave no painting open.
// Without a DC it still returns 0: the loop then reads the page through and Play drops the
// records.
Result Renderer::SetUp() {
  // The page colour and the background-visibility rule.
  Rgb page{255, 255, 255};
  if (dst_->paletteFlags & kPaletteBackgroundFromEntry0 && dst_->palette) {
    page = {dst_->palette[0], dst_->palette[1], dst_->palette[2]};
  } else if (dst_->flags & engine::kHeaderPageBackground) {
    page = {dst_->pageBackground.red, dst_->pageBackground.green, dst_->pageBackground.blue};
  } else if (const char* bkgd = dst_->tags ? core::GetTag(dst_->tags, "BKGD") : nullptr;
             bkgd && !IsPrinterView(view_)) {
    (void)engine::ParseHexRgb(bkgd, &page);
  }
  // Reset on each call, so a rule from an earlier drawing does not outlive its option.
  state_->reference = kNoVisibilityReference;
  const ImageHeader* source = dst_->status ? dst_->status->source : nullptr;
  if (source && dst_->tags) {
    const std::string key = std::string(source->tag, strnlen(source->tag, 3)) +
                            std::string(dst_->tag, strnlen(dst_->tag, 3)) + "BVIS";
    const char* bvis = core::GetTag(dst_->tags, key.c_str());
    if (bvis && std::strcmp(bvis, "ON") == 0) {
      // The substitute is the inverse of the page colour: on a white page a line of 250, 250, 250
      // is close enough to the reference to be drawn black.
      state_->reference = wmf::ColorRef(page);
      state_->substitute = wmf::ColorRef(Rgb{static_cast<uint8_t>(255 - page.red),
                                             static_cast<uint8_t>(255 - page.green),
                                             static_cast<uint8_t>(255 - page.blue)});
    }
  }
  if (source && source->palette && (source->paletteFlags & engine::kPalettePresent)) {
    // Three bytes per entry: a 4-bit source has 48 and an 8-bit one 768. Deeper sources are held
    // to 768.
    state_->sourcePalette.assign(source->palette, source->palette + (size_t{3} << std::min<int>(source->bitsPerPixel, 8)));
  }
  if (Result r = PrepareDeviceColours(dst_)) return r;
  // The device context and its mapping.
  if (!view_) return kErrInternal;
  // The scroll has to come before the painting begins: it moves the pixels and adds the uncovered
  // strip to the window's update region, to which the paint DC is limited. Without a strip the
  // whole window is marked for drawing instead.
  const pf::RECT strip = ScrollWindowForDelta();
  if (view_->kind == kViewWindow && strip.right <= strip.left)
    pf::InvalidateRect(view_->windowHandle, nullptr, false);
  dc_ = BeginViewPaint(view_, &paint_);
  if (dc_ == pf::HDC{}) return kOk;
  pf::SetMapperFlags(dc_, 0);
  // On a printer a 1-bit page is shrunk so that black pixels win and thin lines survive;
  // everywhere else surplus rows and columns are simply dropped.
  pf::SetStretchBltMode(dc_, !IsPrinterView(view_) || dst_->bitsPerPixel != 1 ? pf::COLORONCOLOR
                                                                              : pf::BLACKONWHITE);
  pf::SetMapMode(dc_, view_->mappingMode ? view_->mappingMode : pf::MM_ANISOTROPIC);
  // The pipeline delivers the page in the destination's own units, which fill the
  // device rectangle.
  const pf::RECT& d = view_->device;
  // The kept size of a page of bands goes before the destination's own, and neither extent may be
  // 0, as the mapping divides by it.
  const int dw = std::max(1, state_->bandPageWidth > 0 ? state_->bandPageWidth : dst_->width);
  const int dh = std::max(1, state_->bandPageHeight > 0 ? state_->bandPageHeight : dst_->height);
  pf::SetWindowOrg(dc_, 0, 0);
  pf::SetWindowExt(dc_, dw, dh);
  // A window shows its visible window of the page: zooms and scrolls move it. The
  // visible window is counted in the units of the view's whole page (its base), which the
  // destination's units need not be: a page of bands comes at its own resolution.
  const VisibleWindow* base = view_->undo ? &view_->undo->base.visible : nullptr;
  // A printer or the screen shows a part of the page when its visible window is not the
  // whole it was laid out as.
  const VisibleWindow& v = view_->visible;
  const bool part = base && (v.x0 != base->x0 || v.y0 != base->y0 || v.w != base->w || v.h != base->h);
  if ((view_->kind == kViewWindow || part) && v.w >= 1 && v.h >= 1) {
    const VisibleWindow whole = base && base->w >= 1 && base->h >= 1
                                    ? *base
                                    : VisibleWindow{double(dst_->originX), double(dst_->originY),
                                                    double(dw), double(dh)};
    // Items laid out for the window are in the base's units: a selection changes the
    // destination's size, not theirs.
    const bool banded = state_->bandPageWidth > 0;
    // With a base 600 wide and bands laid out 1200 wide, sx is 2: a visible window from 150 with a
    // width of 300 becomes origin 300 and extent 600, and pageBox_ is 1200 wide.
    const double sx = banded ? dw / whole.w : 1, sy = banded ? dh / whole.h : 1;
    pf::SetWindowOrg(dc_, core::RoundToInt32((v.x0 - whole.x0) * sx),
                     core::RoundToInt32((v.y0 - whole.y0) * sy));
    pf::SetWindowExt(dc_, std::max(1, core::RoundToInt32(v.w * sx)),
                     std::max(1, core::RoundToInt32(v.h * sy)));
    pageBox_ = {0, 0, whole.w * sx, whole.h * sy};
  } else {
    pageBox_ = {0, 0, double(dw), double(dh)};
  }
  pf::SetViewportOrg(dc_, d.left, d.top);
  pf::SetViewportExt(dc_, d.right - d.left, d.bottom - d.top);
  // A part of the page shown on a printer or the screen leaves the rest of it blank; a
  // scrolled window draws only the strip the scroll uncovered.
  if ((part && view_->kind != kViewWindow) || strip.right > strip.left) {
    partClip_ = strip.right > strip.left ? strip : d;
    // Selected before the background is filled, so the fill leaves the pixels a scroll has kept
    // alone.
    clip_ = pf::CreateRectRgn(partClip_.left, partClip_.top, partClip_.right, partClip_.bottom);
    pf::SelectClipRgn(dc_, clip_);
  }
  pf::HBRUSH background = pf::CreateSolidBrush(wmf::ColorRef(page));
  pf::FillRect(dc_, &d, background);
  pf::DeleteObject(background);
  bkColour_ = IsPrinterView(view_) ? 0xFFFFFF : wmf::ColorRef(page);
  Record(pf::META_SETRELABS, {1});
  Record(pf::META_SETROP2, {pf::R2_COPYPEN});
  Record(pf::META_SETPOLYFILLMODE, {pf::ALTERNATE});
  Record(pf::META_SETBKMODE, {pf::OPAQUE});
  Head(pf::META_SETBKCOLOR, 2);
  Colour(bkColour_);
  Record(pf::META_SETTEXTALIGN, {static_cast<int>(pf::TA_BASELINE)});
  CreatePen();
  Play();
  return kOk;
}

void Renderer::PageEnd() {
  // An item read ahead by a line run but not yet drawn is still owned here when an abort or an
  // error ends the page.
  if (waiting_) (void)core::OpFileFreeItem(std::exchange(waiting_, nullptr));
  Play();
  if (dc_ != pf::HDC{}) {
    if (clip_ != pf::HRGN{}) {
      pf::SelectClipRgn(dc_, pf::HRGN{});
      pf::DeleteObject(clip_);
      clip_ = pf::HRGN{};
    }
    // The stock objects go back in, so the renderer's own can go.
    pf::SelectObject(dc_, pf::GetStockObject(pf::WHITE_BRUSH));
    pf::SelectObject(dc_, pf::GetStockObject(pf::BLACK_PEN));
    pf::SelectObject(dc_, pf::GetStockObject(pf::SYSTEM_FONT));
    // The entries are emptied as well as deleted: the next call starts with a fresh slot table,
    // which matches the handle table only when that is empty too.
    for (pf::HGDIOBJ& h : state_->handles) {
      if (h != pf::HGDIOBJ{}) pf::DeleteObject(h);
      h = pf::HGDIOBJ{};
    }
    EndViewPaint(view_, &paint_);
  }
  state_->paletteRecord.clear();
  state_->rendering = 0;
  view_->flags[0] &= static_cast<uint16_t>(~kViewPartial);
}

// Reads items until the page or the records end, and plays each one's records before the next.
// After SetUp has succeeded, every way out passes through PageEnd, which gives back the DC and the
// objects.
Result Renderer::Run() {
  font_.lfHeight = 15;
  font_.lfWidth = 8;
  font_.lfQuality = 1;
  font_.lfPitchAndFamily = 0x32;
  font_.lfFaceName = formats::GetBuiltinFontNames()[0];
  state_->rendering = 1;
  textBox_ = dst_->textBoxes ? core::ListHead(dst_->textBoxes) : nullptr;
  if (Result r = SetUp()) return r;
  for (;;) {
    // An item kept by a line run comes before the next one in the OpFile, or the drawing order
    // would change.
    void* item = std::exchange(waiting_, nullptr);
    if (!item) item = dst_->opFile ? core::OpFileReadItem(dst_->opFile) : nullptr;
    if (!item) break;
    if (dst_->progress && dst_->progress(dst_->status) != 0) {
      view_->flags[0] |= kViewPartial;
      (void)core::OpFileFreeItem(item);
      PageEnd();
      // PageEnd has just cleared the flag. It is set again so that the next drawing knows the
      // pixels are incomplete and does not scroll them.
      view_->flags[0] |= kViewPartial;
      return kErrUserAbort;
    }
    const uint16_t word = core::OpFileItemOperator(item);
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
    const auto op = static_cast<GraphicalOp>(engine::OpNumber(word));
    if (op == GraphicalOp::EndPage) {
      (void)core::OpFileFreeItem(item);
      // A screen stops here with the OpFile just past the page, while a printer goes on to the
      // following pages in the same call.
      if (!IsPrinterView(view_)) break;
      // The frame is ended when the next page begins; the last one ends with the job.
      Play();
      state_->newFramePending = true;
      lastOp_ = engine::OpNumber(word);
      continue;
    }
    // The new frame waits for an item that follows the page end, so a page end at the close of the
    // job adds no empty sheet.
    if (state_->newFramePending && dc_ != pf::HDC{}) {
      pf::Escape(dc_, pf::NEWFRAME, 0, nullptr, nullptr);
      ++state_->pagesDrawn;
      state_->newFramePending = false;
    }
    // Run brings the DC's position up to date for these two only; lastOp_ still names the item
    // before, which MoveIfPending needs.
    if (op == GraphicalOp::Arc || op == GraphicalOp::Text) MoveIfPending();
    item_ = item;
    const Result r = Dispatch(word, payload);
    item_ = nullptr;
    lastOp_ = engine::OpNumber(word);
    // Played after each item, because bands are drawn directly on the DC and have to land on top
    // of the shapes that came before them.
    Play();
    (void)core::OpFileFreeItem(item);
    // A damaged record costs only its own item and the page goes on; other errors end it.
    if (r != kOk && r != kErrInvalidOp) {
      PageEnd();
      return r;
    }
  }
  state_->newFramePending = false;
  PageEnd();
  return kOk;
}

}  // namespace

Result WriteGdiOutput(ImageHeader* destination) {
  GdiRenderState* state = GdiStateOf(destination);
  // The Renderer reads the state and the view without further checks, so both are tested here.
  if (!state || !state->view) return kErrInternal;
  state->view->drawing = 1;
  Renderer renderer(destination, state);
  return renderer.Run();
}

}  // namespace krpls::view
