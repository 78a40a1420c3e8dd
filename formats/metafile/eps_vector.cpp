// EPS vector body: the graphical operators of a vector picture as paths, fills and
// text lines of the prologue's operators, points in PostScript points on the page, and
// the line writer every PostScript line of the EPS writer passes through.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/eps_state.h"

namespace krpls::formats::eps {
namespace {

using engine::FormatPoint;
using engine::GraphicalOp;
using engine::ImageHeader;
using engine::PayloadView;

// Floor for the text cell in points: a cell width or height of zero would give a text matrix
// PostScript cannot invert.
constexpr double kSmallestCell = 0.01;
constexpr double kDefaultCellPoints = 12.0;
constexpr double kCrossHalf = 1.0;  // points

// A line ends with its newline, so the character before that is the operator: "10 20 m\n" gives
// 'm'. Shorter lines give '\0', which matches no operator.
char SecondToLast(std::string_view line) {
  return line.size() >= 2 ? line[line.size() - 2] : '\0';
}

bool SamePoint(const FormatPoint& a, const FormatPoint& b) {
  return a.x == b.x && a.y == b.y;
}

}  // namespace

// Turns operators into path lines while tracking what the interpreter holds. Lines and curves only
// extend an open path; a later move, colour, polygon or Finish strokes it. Widths and dash styles
// wait until something is drawn. The object refers to the state that owns it, so that state must
// stay at its address.
class VectorBody {
 public:
  explicit VectorBody(EpsWriterState& s) : s_(s) {}

  Result Start() {
    (void)WriteLine(s_, kVectorStart);
    WriteColour(kStrokeColour, stroke_);
    WriteColour(kFillColour, fill_);
    return s_.lines.error() ? kErrWrite : kOk;
  }

  Result Run(ImageHeader* dst) {
    dst_ = dst;
    for (;;) {
      // Checked before an item is read, so an abort leaves no item to free.
      if (Aborted(dst_)) return kErrUserAbort;
      void* item = core::OpFileReadItem(dst_->opFile);
      if (!item) break;
      const PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
      // An item whose payload cannot be read is skipped; only write and OpFile errors end the
      // loop.
      Item(core::OpFileItemOperator(item), payload);
      (void)core::OpFileFreeItem(item);
      if (s_.lines.error() || core::OpFileGetError(dst_->opFile)) return kErrWrite;
    }
    // A null item means either the end or a read error, and this tells them apart.
    return core::OpFileGetError(dst_->opFile) ? kErrWrite : kOk;
  }

  Result Finish() {
    // The waiting dot must be written before ClosePath strokes the path it belongs to. A move
    // still held after that draws nothing and is dropped.
    ResolveDot(false);
    ClosePath();
    s_.lines.DropPendingMove();
    return s_.lines.error() ? kErrWrite : kOk;
  }

 private:
  void Point(Entry entry, const FormatPoint& p) {
    (void)WriteLine(s_, entry, MapEpsX(s_, p.x), MapEpsY(s_, p.y));
  }
  void WriteColour(Entry entry, const Cmyk& c) {
    (void)s_.lines.WriteAttribute(Format(String(s_, entry), c.c, c.m, c.y, c.k));
  }

  void ClosePath() {
    if (!pathOpen_) return;
    (void)WriteLine(s_, kStroke);
    pathOpen_ = false;
  }

  // Hollow shapes are only outlined; filled ones get an outline too when lines are visible.
  Entry PolygonEnd() const {
    if (hollow_) return kCloseStroke;
    return linesVisible_ ? kFillAndStroke : kFillOnly;
  }

  // Called just before drawing, so of several style or width changes in a row only the last
  // reaches the file.
  void WritePendingAttributes() {
    if (pendingStyle_) {
      (void)s_.lines.WriteAttribute(Format(String(s_, *pendingStyle_)));
      pendingStyle_.reset();
    }
    if (pendingWidth_) {
      (void)s_.lines.WriteAttribute(Format(String(s_, kLineWidth), *pendingWidth_));
      pendingWidth_.reset();
    }
  }

  // A line to the point it starts from shows as a small cross when a move elsewhere
  // follows; otherwise it is written as it came.
  void ResolveDot(bool moveElsewhere) {
    if (!dotPending_) return;
    dotPending_ = false;
    if (!moveElsewhere) {
      Point(kLineTo, dot_);
      return;
    }
    // A dot at page point (100, 200) becomes a line from 99 to 101 across and one from 199 to 201
    // upwards. The second is left unstroked here: pathOpen_ is still set, so outside a polygon set
    // the ClosePath in MoveTo strokes it.
    const double x = MapEpsX(s_, dot_.x), y = MapEpsY(s_, dot_.y);
    (void)WriteLine(s_, kMoveTo, x - kCrossHalf, y);
    (void)WriteLine(s_, kLineTo, x + kCrossHalf, y);
    (void)WriteLine(s_, kStroke);
    (void)WriteLine(s_, kMoveTo, x, y - kCrossHalf);
    (void)WriteLine(s_, kLineTo, x, y + kCrossHalf);
  }

  void MoveTo(const FormatPoint& p) {
    ResolveDot(dotPending_ && !SamePoint(p, dot_));
    // A move to where the open path already ends would only break the line in two, so the path
    // continues.
    if (pathOpen_ && hasPoint_ && SamePoint(p, current_)) return;
    // Inside a polygon set the outlines must stay subpaths of one path, so nothing is stroked
    // between them.
    if (!inSet_) ClosePath();
    Point(kMoveTo, p);
    current_ = p;
    hasPoint_ = true;
  }

  void LineTo(const FormatPoint& p) {
    ResolveDot(false);
    WritePendingAttributes();
    // Without an earlier point the line starts at its own end, which makes it a dot below.
    if (!hasPoint_) {
      current_ = p;
      hasPoint_ = true;
    }
    // After a path ends the interpreter has no current point: move there again.
    if (!pathOpen_) Point(kMoveTo, current_);
    pathOpen_ = true;
    // Whether this shows as a cross depends on the next operator, so the dot is only noted here.
    if (SamePoint(p, current_)) {
      dotPending_ = true;
      dot_ = p;
      return;
    }
    Point(kLineTo, p);
    current_ = p;
  }

  void Poly(bool polygon, uint16_t opWord, PayloadView payload) {
    ResolveDot(false);
    engine::PolyRecord poly;
    if (engine::ReadPoly(opWord, payload, &poly) != kOk || poly.points.empty()) return;
    // With neither fill nor outline there is nothing to paint; the pen point stays where it was.
    if (hollow_ && !linesVisible_) return;
    if (!inSet_) ClosePath();
    WritePendingAttributes();
    const FormatPoint first = poly.points[0];
    // Outside a set ClosePath has just cleared pathOpen_, so the move is written. Inside one it is
    // left out when the previous outline ended on this very point.
    if (!(pathOpen_ && hasPoint_ && SamePoint(first, current_))) Point(kMoveTo, first);
    for (size_t i = 1; i < poly.points.size(); ++i) Point(kLineTo, poly.points[i]);
    current_ = poly.points[poly.points.size() - 1];
    hasPoint_ = true;
    if (!polygon) {
      (void)WriteLine(s_, kStroke);
      pathOpen_ = false;
      return;
    }
    if (inSet_) {
      // The set ends with one operator that closes only its last outline.
      if (!SamePoint(current_, first)) Point(kLineTo, first);
      current_ = first;
      pathOpen_ = true;
      return;
    }
    (void)WriteLine(s_, PolygonEnd());
    pathOpen_ = false;
  }

  void Curve(uint16_t opWord, PayloadView payload) {
    ResolveDot(false);
    std::array<FormatPoint, 4> p;
    if (engine::ReadCubicCurve(opWord, payload, &p) != kOk) return;
    WritePendingAttributes();
    // A curve that starts where the open path ends joins it; otherwise a move starts a new
    // subpath, stroked along with the rest.
    if (!(pathOpen_ && hasPoint_ && SamePoint(p[0], current_))) Point(kMoveTo, p[0]);
    (void)WriteLine(s_, kCurveTo, MapEpsX(s_, p[1].x), MapEpsY(s_, p[1].y), MapEpsX(s_, p[2].x),
                    MapEpsY(s_, p[2].y), MapEpsX(s_, p[3].x), MapEpsY(s_, p[3].y));
    current_ = p[3];
    hasPoint_ = true;
    pathOpen_ = true;
  }

  // '(', ')' and '\' take a backslash; bytes outside printable ASCII are octal escapes,
  // so that the string stays on its line.
  static std::string EscapeText(std::string_view text) {
    std::string out;
    for (const char ch : text) {
      // Where char is signed, 0xE9 would be negative and print as a long octal number; as a byte
      // it gives \351.
      const auto byte = static_cast<uint8_t>(ch);
      if (ch == '(' || ch == ')' || ch == '\\') {
        out.push_back('\\');
        out.push_back(ch);
      } else if (byte < 0x20 || byte >= 0x7F) {
        // Room for the backslash, three digits (at most 377) and the terminating zero.
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        out += octal;
      } else {
        out.push_back(ch);
      }
    }
    return out;
  }

  void Text(PayloadView payload) {
    ResolveDot(false);
    std::string_view text;
    if (engine::ReadText(payload, &text) != kOk || text.empty()) return;
    // Text is set with a solid line style; marking the current style as pending brings it back at
    // the next drawn line.
    if (styleEntry_ != kDashSolid) {
      (void)WriteLine(s_, kDashSolid);
      pendingStyle_ = styleEntry_;
    }
    // Text takes the line colour, but through the fill colour, which is swapped for the string and
    // restored after it.
    const bool differ = stroke_.c != fill_.c || stroke_.m != fill_.m || stroke_.y != fill_.y ||
                        stroke_.k != fill_.k;
    if (differ) WriteColour(kFillColour, stroke_);
    (void)WriteLine(s_, kFontSelect, s_.fontNames[fontIndex_]);
    // The matrix scales by the cell and turns by the text angle: a 12 by 12 cell at 90 degrees
    // gives about 0 12 -12 0, then the position. Without a current point the text starts at the
    // page origin offset.
    const double w = std::max(cellWidth_, kSmallestCell), h = std::max(cellHeight_, kSmallestCell);
    const FormatPoint at = hasPoint_ ? current_ : FormatPoint{};
    (void)WriteLine(s_, kTextMatrix, w * cos_, w * sin_, -h * sin_, h * cos_, MapEpsX(s_, at.x),
                    MapEpsY(s_, at.y));
    (void)WriteLine(s_, kTextString, EscapeText(text).c_str());
    (void)WriteLine(s_, kTextEnd);
    if (differ) WriteColour(kFillColour, fill_);
  }

  // The first switch handles operators with their own payload forms; those left over must carry
  // one signed word, and unknown ones are ignored.
  void Item(uint16_t opWord, PayloadView payload) {
    const auto op = static_cast<GraphicalOp>(engine::OpNumber(opWord));
    switch (op) {
      case GraphicalOp::MoveTo:
      case GraphicalOp::LineTo: {
        FormatPoint p;
        if (engine::ReadPointOp(opWord, payload, &p) != kOk) return;
        return op == GraphicalOp::MoveTo ? MoveTo(p) : LineTo(p);
      }
      case GraphicalOp::Polygon:
      case GraphicalOp::Polyline:
        return Poly(op == GraphicalOp::Polygon, opWord, payload);
      case GraphicalOp::CubicCurve:
        return Curve(opWord, payload);
      case GraphicalOp::Text:
        return Text(payload);
      case GraphicalOp::CharSize: {
        FormatPoint cell;
        if (engine::ReadPointOp(opWord, payload, &cell) != kOk) return;
        // Source units become points: at the default scale of 22.0486, a cell 441 units wide is
        // about 20 points.
        cellWidth_ = cell.x / s_.scale;
        cellHeight_ = cell.y / s_.scale;
        return;
      }
      case GraphicalOp::LineWidth: {
        double width = 0;
        if (engine::ReadLineWidth(opWord, payload, &width) != kOk) return;
        pendingWidth_ = width / s_.scale;
        return;
      }
      case GraphicalOp::LineColor:
      case GraphicalOp::FillColor: {
        engine::Rgb colour;
        if (engine::ReadColor(payload, &colour) != kOk) return;
        ResolveDot(false);
        // PostScript strokes with the colour in force at the stroke, so the open path is painted
        // before the colour changes. A set stays open, since one operator paints all of it.
        if (!inSet_) ClosePath();
        const bool isStroke = op == GraphicalOp::LineColor;
        (isStroke ? stroke_ : fill_) = CmykOf(colour, s_.undercolourRemoval);
        return WriteColour(isStroke ? kStrokeColour : kFillColour, isStroke ? stroke_ : fill_);
      }
      case GraphicalOp::BeginPolygonSet:
        ResolveDot(false);
        // A path left open would otherwise be painted as part of the set.
        ClosePath();
        inSet_ = true;
        return;
      case GraphicalOp::EndPolygonSet:
        ResolveDot(false);
        (void)WriteLine(s_, PolygonEnd());
        inSet_ = pathOpen_ = false;
        return;
      default:
        break;
    }
    int16_t value = 0;
    if (engine::ReadSignedWord(payload, &value) != kOk) return;
    switch (op) {
      case GraphicalOp::SelectFont:
        // Font numbers outside 0 to 13 fall back to font 0, which keeps the index inside the name
        // table.
        fontIndex_ = value >= 0 && size_t(value) < kFontNameCount ? size_t(value) : 0;
        return;
      case GraphicalOp::TextAngle: {
        // The word is a fraction of a full turn, read as unsigned: 16384 is 90 degrees, and -16384
        // becomes 49152, which is 270.
        const double a = static_cast<uint16_t>(value) * 2 * std::numbers::pi / 65536.0;
        sin_ = std::sin(a);
        cos_ = std::cos(a);
        return;
      }
      case GraphicalOp::LineStyle:
        styleEntry_ = StyleEntry(static_cast<int16_t>(value & engine::kLineStyleMask));
        pendingStyle_ = styleEntry_;
        return;
      case GraphicalOp::FillStyle:
        // Any value but kFillHollow counts as filled.
        hollow_ = value == engine::kFillHollow;
        return;
      case GraphicalOp::LineVisibility:
        linesVisible_ = value == engine::kLinesVisible;
        return;
      default:
        return;
    }
  }

  // Style 0 and numbers above 6 are drawn solid.
  static Entry StyleEntry(int16_t style) {
    switch (style) {
      case 1:
        return kDashLong;
      case 2:
        return kDashes;
      case 3:
        return kDashDots;
      case 4:
        return kDashCloseDots;
      case 5:
        return kDashDot;
      case 6:
        return kDashDotDot;
      default:
        return kDashSolid;
    }
  }

  ImageHeader* dst_ = nullptr;
  EpsWriterState& s_;
  // In source units, not page points, and meaningful only while hasPoint_ is set.
  FormatPoint current_{};
  bool hasPoint_ = false;
  // Path operators were issued that no stroke or fill has painted yet.
  bool pathOpen_ = false;
  bool inSet_ = false;
  bool dotPending_ = false;
  FormatPoint dot_{};
  std::optional<double> pendingWidth_;
  std::optional<Entry> pendingStyle_;
  Entry styleEntry_ = kDashSolid;
  Cmyk stroke_{};
  Cmyk fill_{};
  size_t fontIndex_ = 0;
  double sin_ = 0;
  double cos_ = 1;
  double cellWidth_ = kDefaultCellPoints;
  double cellHeight_ = kDefaultCellPoints;
  bool hollow_ = true;
  bool linesVisible_ = true;
};

// Defined here because the state's header only declares VectorBody, and deleting it needs the
// complete type.
void VectorBodyDeleter::operator()(VectorBody* body) const {
  delete body;
}

// --- The line writer ---

Result EpsLineWriter::Put(std::string_view text) {
  // After the first failure nothing more is written, so callers may ignore single results and
  // check error() later.
  if (error_ == kOk && stream_) error_ = WriteAll(stream_, text.data(), text.size());
  return error_;
}

Result EpsLineWriter::Write(std::string_view line) {
  if (error_) return error_;
  const char kind = SecondToLast(line);
  if (kind == 'm') {
    pendingMove_.assign(line);
    return kOk;
  }
  // Dropping the last three characters leaves the coordinates: "10 20 m\n" and "10 20 L\n" both
  // give "10 20". The line is dropped and the move stays held. Printed text is compared, so points
  // that round alike count as equal.
  if ((kind == 'L' || kind == 'C') && !pendingMove_.empty() && line.size() >= 3 &&
      pendingMove_.size() >= 3 &&
      line.substr(0, line.size() - 3) ==
          std::string_view(pendingMove_).substr(0, pendingMove_.size() - 3)) {
    return kOk;
  }
  if (!pendingMove_.empty()) {
    const std::string move = std::move(pendingMove_);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    pendingMove_.clear();
    if (Put(move)) return error_;
  }
  return Put(line);
}

// --- Points and colours ---

double MapEpsX(const EpsWriterState& s, double x) {
  // With the default scale and origin, x = 2204.86 gives 100 + 18 = 118 points.
  return x / s.scale + s.originX;
}

double MapEpsY(const EpsWriterState& s, double y) {
  return y / s.scale + s.originY;
}

Cmyk CmykOf(engine::Rgb colour, double undercolourRemoval) {
  const double c = 255 - colour.red, m = 255 - colour.green, y = 255 - colour.blue;
  // Removal moves the grey shared by all three inks into black: for black with 0.5, k is 127.5 and
  // every ink becomes 0.5; with 1 only K remains. Pure red has no shared grey and stays 0, 1, 1,
  // 0.
  const double k = undercolourRemoval * std::min({c, m, y});
  return {(c - k) / 255, (m - k) / 255, (y - k) / 255, k / 255};
}

Result WriteEpsVectorBody(ImageHeader* dst, EpsWriterState& s) {
  if (!dst->opFile) return kErrWrite;
  // Created once, so the opening lines are written a single time and pen, colours and open path
  // carry over between calls.
  if (!s.vectorBody) {
    // Owned by the state's unique_ptr, which deletes it with the state.
    s.vectorBody.reset(new (std::nothrow) VectorBody(s));
    if (!s.vectorBody) return kErrOutOfMemory;
    if (Result r = s.vectorBody->Start()) return r;
  }
  return s.vectorBody->Run(dst);
}

// Without a body call there is nothing to end, and that counts as success.
Result FinishEpsVectorBody(EpsWriterState& s) {
  return s.vectorBody ? s.vectorBody->Finish() : kOk;
}

}  // namespace krpls::formats::eps
