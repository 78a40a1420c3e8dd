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

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using vector::Point16;

constexpr size_t kFilterStateBytes = 40;
constexpr uint16_t kPlainPitch = 177;
constexpr int32_t kPlainSide = 5000;
constexpr size_t kReadChunk = 65536;
constexpr size_t kMaxPolyPoints = (engine::kMaxPayloadBytes - 10) / 4;
constexpr size_t kMaxRleBitmapBytes = size_t{64} << 20;
constexpr int16_t kTypeFree = -100;
constexpr int16_t kTypeFont = 10;
constexpr int16_t kTypeBrush = 11;
constexpr int16_t kTypePen = 12;
constexpr int16_t kTypeBitmapPattern = 13;
constexpr int16_t kTypeDibPattern = 14;
constexpr int16_t kTypeRegion = 15;
constexpr int16_t kTypePalette = 16;
constexpr int16_t kTypeUnusable = 200;
constexpr int16_t kBrushStylePattern = 200;
constexpr int16_t kNullPen = 5;
constexpr int16_t kNullLineValue = 7;
constexpr int16_t kHollowFill = 1;
constexpr int16_t kPatternFill = 10;
constexpr uint16_t kPlacedFlags = engine::kHeaderVector | engine::kHeaderYDown;
constexpr uint16_t kFlippedFlags = engine::kHeaderVector | engine::kHeaderYUp;
constexpr Rgb kWhite{255, 255, 255};
constexpr uint8_t kReaderPaletteFlags = 0x28;

using engine::DeclaredOp;
constexpr uint16_t W(GraphicalOp op) { return engine::MakeOpWord(op); }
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

struct WmfReaderState {
  Result failure = kOk;
  uint8_t head[kFilterStateBytes] = {};
  DeclaredOp declaredOps[std::size(kDeclaredOps) + 1] = {};
  uint8_t palette[6] = {255, 255, 255, 0, 0, 0};
};

using RunTable = std::shared_ptr<const std::vector<uint8_t>>;  // an op-48 payload

struct WmfObjectEntry {
  int16_t type = kTypeFree;
  // font
  int16_t height = 0, width = 0, escapement = 0, orientation = 0, fontId = 0;
  uint8_t underline = 0;
  std::string face;
  // brush and pen
  int16_t style = 0, hatch = 0;
  Rgb colour{};
  // pattern brushes
  RunTable runs;
  // palette
  std::vector<Rgb> colours;
};

struct Window {
  int32_t frameOrgX = 0, frameOrgY = 0, winOrgX = 0, winOrgY = 0;
  int32_t frameExtX = 0, frameExtY = 0, winExtX = 0, winExtY = 0;
  uint16_t ySignFlags = kPlacedFlags;
  bool mapping = false;
};

struct WmfDrawingState {
  Point16 current{};
  int16_t charWidth = kWmfUnset, charHeight = kWmfUnset;
  int16_t orientation = kWmfUnset, escapement = kWmfUnset, fontId = kWmfUnset;
  Rgb lineColour{};
  bool lineColourSet = false;
  Rgb textColour{};
  int16_t penWidth = kWmfUnset, penStyle = kWmfUnset;
  int16_t lineStyleValue = 0;
  Rgb fillColour{};
  bool fillColourSet = false;
  int16_t backgroundModeValue = kWmfUnset;
  Rgb backgroundColour = kWhite;
  bool backgroundColourSet = false;
  int16_t brushStyle = kWmfUnset, fillStyleValue = 0, hatch = kWmfUnset;
  RunTable pattern;
  Window window;
  Rgb transparentColour{};
  bool transparentFlag = false;
  int16_t clipLeft = 0, clipBottom = 0, clipRight = 0, clipTop = 0;
  std::string face;
  [[nodiscard]] bool Clipping() const { return clipLeft != clipRight; }
};

using wmf::Record;


// --- Reading records ---

// Records of the file from the first one on.
class RecordReader {
 public:
  RecordReader(std::span<const uint8_t> bytes, size_t first) : bytes_(bytes), first_(first) { Rewind(); }
  void Rewind() { in_ = core::ByteCursor(bytes_.subspan(first_)); }
  // The next record, false at the end record, at a damaged head and at a POLYGON or
  // POLYLINE whose size disagrees with its count.
  bool ReadWmfRecord(Record* record) {
    if (wmf::GetRecord(in_, record) != kOk || record->function == wmf::kEof) return false;
    if (record->function == wmf::kPolygon || record->function == wmf::kPolyline) {
      const uint32_t count = wmf::ParamWord(*record, 0);
      if (record->params.size() < 2 || record->sizeWords != wmf::PolyPointsWords(count)) return false;
    }
    return true;
  }
  // The function of the record after this one, or -1 when none can be read.
  int PeekWmfRecordFunction() {
    const core::ByteCursor saved = in_;
    Record record;
    const int function = ReadWmfRecord(&record) ? record.function : -1;
    in_ = saved;
    return function;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t first_;
  core::ByteCursor in_{std::span<const uint8_t>{}};
};

// --- The interpreter ---

class Interpreter {
 public:
  Interpreter(ImageHeader* src, std::span<const uint8_t> file, size_t first, uint16_t objects, bool placeable)
      : src_(src), reader_(file, first), objects_(objects), placeable_(placeable) {}

  Result InterpretWmfRecords();

 private:
  enum class Flow { kNext, kEnd, kRestart };

  Result RunPass();
  Flow Handle(const Record& r);

  // items
  void Emit(GraphicalOp op, const void* data, size_t n) {
    if (result_ == kOk) result_ = WriteOpItem(src_, op, data, n);
  }
  void EmitWords(GraphicalOp op, std::initializer_list<int> words) {
    std::vector<uint8_t> bytes;
    for (int w : words) bytes.push_back(uint8_t(w)), bytes.push_back(uint8_t(w >> 8));
    Emit(op, bytes.data(), bytes.size());
  }
  void EmitPoint(GraphicalOp op, Point16 p) { EmitWords(op, {p.x, p.y}); }
  void EmitColour(GraphicalOp op, Rgb c) {
    const uint8_t bytes[3] = {c.red, c.green, c.blue};
    Emit(op, bytes, 3);
  }
  void EmitTransparency(int index, int value) {
    engine::Payload payload;
    if (engine::BuildIndexTransparency({static_cast<uint16_t>(index), static_cast<uint16_t>(value)}, &payload) == kOk) {
      Emit(GraphicalOp::IndexTransparency, payload.data(), payload.size());
    }
  }
  void EmitPoly(GraphicalOp op, std::span<const Point16> points, const int16_t* box = nullptr);
  void DrawPolygon(std::vector<Point16> points);
  void DrawPolyline(const std::vector<Point16>& points);

  // mapping
  int16_t MapWmfX(int32_t x) const;
  int16_t MapWmfY(int32_t y) const;
  int16_t MapWmfWidth(int32_t w) const;
  int16_t MapWmfHeight(int32_t h) const;
  int16_t ScaleX(int32_t w) const;
  int16_t ScaleY(int32_t h) const;
  Point16 Map(int x, int y) const { return {MapWmfX(x), MapWmfY(y)}; }

  // window records
  Flow SetWindowOrg(int16_t y, int16_t x);
  Flow SetWindowExt(int16_t h, int16_t w);
  void ScaleWindowExt(const Record& r);
  void ApplyOriginRule();
  void OriginPrescan(int16_t y, int16_t x);
  void ExtentPrescan(int16_t h, int16_t w);
  void GrowOrigin(int16_t y, int16_t x);
  void GrowExtent(int32_t h, int32_t w);
  void SaveDc();
  void RestoreDc();
  void EmitWmfObjectState(const WmfDrawingState& old);

  // objects
  int FindFreeWmfObject() const;
  WmfObjectEntry* Entry(int index);
  void Create(WmfObjectEntry entry);
  void CreatePen(const Record& r);
  void CreateBrush(const Record& r);
  void CreateFont(const Record& r);
  void CreatePalette(const Record& r);
  void CreatePatternBrush(const Record& r);
  void CreateDibPatternBrush(const Record& r);
  Flow CreateRegion(const Record& r);
  void DeleteObject(int index);
  void SelectObject(int index);
  void SelectFont(const WmfObjectEntry& e);
  void SelectBrush(const WmfObjectEntry& e);
  void SelectPen(const WmfObjectEntry& e);

  // drawing
  Flow LineTo(const Record& r);
  Flow PolyPolygon(const Record& r);
  Flow Rectangle(const Record& r);
  Flow PatBlt(const Record& r);
  Flow Ellipse(const Record& r);
  Flow ArcOrPie(const Record& r, bool pie);
  Flow RoundRect(const Record& r);
  Flow SetPixel(const Record& r);
  Flow Text(const Record& r);
  Flow Raster(const Record& r);
  void ClipWmfLine(Point16 from, Point16 to, bool* drawn, Point16* start, Point16* end);

  ImageHeader* src_;
  RecordReader reader_;
  uint16_t objects_;
  bool placeable_;
  Result result_ = kOk;
  int passes_ = 0;
  bool restart_ = false;

  WmfDrawingState s_;
  std::vector<WmfDrawingState> saved_;
  std::vector<WmfObjectEntry> table_;
  bool updateCurrentPosition_ = false;
  int lastBrush_ = -1;
  int lastNamedIndex_ = -1;
  int backgroundIndex_ = 0;
  size_t firstFree_ = 0;  // no entry below it is free

  // window bookkeeping kept from pass to pass
  int32_t originYCandidate_ = 0;
  int originState_ = 0, extentState_ = 0;
  int originCounter_ = 0, extentCounter_ = 0;
};

// --- Mapping ---

int16_t Rounded(float v) { return RoundDoubleToShort(v); }

int16_t Interpreter::MapWmfX(int32_t x) const {
  const Window& w = s_.window;
  if (!w.mapping || w.winExtX == 0) return SaturateToShort(x);
  const float d = static_cast<float>(static_cast<int16_t>(x - w.winOrgX));
  return SaturateToShort(Rounded(d / static_cast<float>(w.winExtX) * static_cast<float>(w.frameExtX)) + w.frameOrgX);
}

int16_t Interpreter::MapWmfY(int32_t y) const {
  const Window& w = s_.window;
  if (!w.mapping || w.winExtY == 0) return SaturateToShort(y);
  const float d = static_cast<float>(static_cast<int16_t>(y - w.winOrgY));
  return SaturateToShort(Rounded(d / static_cast<float>(w.winExtY) * static_cast<float>(w.frameExtY)) + w.frameOrgY);
}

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

int16_t Interpreter::MapWmfWidth(int32_t v) const { return SaturateToShort(std::abs(int32_t{ScaleX(v)})); }
int16_t Interpreter::MapWmfHeight(int32_t v) const { return SaturateToShort(std::abs(int32_t{ScaleY(v)})); }

// --- Items ---

void Interpreter::EmitPoly(GraphicalOp op, std::span<const Point16> points, const int16_t* box) {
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
  out.PutU16Le(static_cast<uint16_t>(points.size()));
  for (int16_t v : b) out.PutI16Le(v);
  for (const Point16& p : points) out.PutI16Le(p.x), out.PutI16Le(p.y);
  Emit(op, bytes.data(), bytes.size());
}

void Interpreter::DrawPolygon(std::vector<Point16> points) {
  if (points.empty()) return;
  s_.current = points.front();
  if (s_.Clipping()) {
    const Result r = vector::ClipPolygonToRect(src_, W(GraphicalOp::Polygon), points.data(), points.size(),
                                               {s_.clipLeft, s_.clipBottom}, {s_.clipRight, s_.clipTop}, 0, {0, 0});
    if (result_ == kOk && r != kOk) result_ = r;
    return;
  }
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
  if (points.empty() || s_.penStyle == kNullPen) return;
  if (s_.Clipping()) {
    bool havePrevious = false;
    Point16 previousEnd{};
    for (size_t k = 0; k + 1 < points.size(); ++k) {
      bool drawn = false;
      Point16 a, b;
      ClipWmfLine(points[k], points[k + 1], &drawn, &a, &b);
      if (!drawn) continue;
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
    if (from + n >= points.size()) break;
    from += n - 1;
  }
}

// --- Window records and passes ---

void Interpreter::ApplyOriginRule() {
  if (src_->height <= 0) {
    src_->originY = SaturateToShort(src_->height + originYCandidate_);
    src_->height = -src_->height;
  } else {
    src_->originY = SaturateToShort(originYCandidate_);
  }
}

void Interpreter::GrowOrigin(int16_t y, int16_t x) {
  src_->originX = std::min<int16_t>(src_->originX, x);
  originYCandidate_ = src_->height < 0 ? std::max<int32_t>(originYCandidate_, y) : std::min<int32_t>(originYCandidate_, y);
}

void Interpreter::OriginPrescan(int16_t y, int16_t x) {
  Window& w = s_.window;
  w.mapping = true;
  (void)core::OpFileSeek(src_->opFile, 0);
  extentCounter_ = 0;
  GrowOrigin(y, x);
  Record r;
  while (reader_.ReadWmfRecord(&r)) {
    if (r.function == wmf::kSetWindowOrg && r.params.size() >= 4) GrowOrigin(wmf::ParamShort(r, 0), wmf::ParamShort(r, 1));
    if (r.function == wmf::kSetWindowExt) ++extentCounter_;
  }
  reader_.Rewind();
  originState_ = -1;
  w.frameOrgX = src_->originX;
  w.frameOrgY = originYCandidate_;
  if (extentState_ == -1) ApplyOriginRule();
}

Interpreter::Flow Interpreter::SetWindowOrg(int16_t y, int16_t x) {
  Window& w = s_.window;
  if (originState_ == 0) {
    originYCandidate_ = y;
    w.frameOrgY = w.winOrgY = y;
    src_->originX = x;
    w.frameOrgX = w.winOrgX = x;
    originState_ = 1;
    if (originCounter_ == 1) ApplyOriginRule();
    return Flow::kNext;
  }
  if (originState_ == -1) {
    w.winOrgX = x, w.winOrgY = y;
    return Flow::kNext;
  }
  OriginPrescan(y, x);
  return Flow::kRestart;
}

void Interpreter::GrowExtent(int32_t h, int32_t w) {
  Window& win = s_.window;
  if (std::abs(w) > std::abs(win.frameExtX)) win.frameExtX = w;
  if (std::abs(h) > std::abs(win.frameExtY)) win.frameExtY = h;
}

void Interpreter::ExtentPrescan(int16_t h, int16_t w) {
  Window& win = s_.window;
  win.mapping = true;
  originCounter_ = 0;
  (void)core::OpFileSeek(src_->opFile, 0);
  GrowExtent(h, w);
  win.ySignFlags = win.winExtY < 0 ? kFlippedFlags : kPlacedFlags;
  int32_t runW = w, runH = h;
  Record r;
  while (reader_.ReadWmfRecord(&r)) {
    int32_t nextW = 0, nextH = 0;
    if (r.function == wmf::kScaleWindowExt && r.params.size() >= 8) {
      const int yDen = wmf::ParamShort(r, 0), yNum = wmf::ParamShort(r, 1);
      const int xDen = wmf::ParamShort(r, 2), xNum = wmf::ParamShort(r, 3);
      if (yDen == 0 || xDen == 0) continue;
      nextW = SaturateToShort(static_cast<int64_t>(double(xNum) * runW / xDen + 0.5));
      nextH = SaturateToShort(static_cast<int64_t>(double(yNum) * runH / yDen + 0.5));
    } else if (r.function == wmf::kSetWindowExt && r.params.size() >= 4) {
      nextH = wmf::ParamShort(r, 0), nextW = wmf::ParamShort(r, 1);
    } else {
      if (r.function == wmf::kSetWindowOrg) ++originCounter_;
      continue;
    }
    if (nextW == 0 || nextH == 0) continue;
    GrowExtent(nextH, nextW);
    win.ySignFlags = win.frameExtY < 0 ? kFlippedFlags : kPlacedFlags;
    runW = nextW, runH = nextH;
  }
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
  if (extentState_ == 0) {
    src_->width = win.frameExtX = win.winExtX = w;
    src_->height = win.frameExtY = win.winExtY = h;
    win.ySignFlags = h < 0 ? kFlippedFlags : kPlacedFlags;
    src_->flags = win.ySignFlags | (src_->flags & engine::kHeaderVectorWithBands);
    extentState_ = 1;
    if (extentCounter_ == 1) ApplyOriginRule();
    return Flow::kNext;
  }
  if (extentState_ == -1) {
    win.winExtX = w, win.winExtY = h;
    return Flow::kNext;
  }
  ExtentPrescan(h, w);
  return Flow::kRestart;
}

void Interpreter::ScaleWindowExt(const Record& r) {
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
  if (saved_.size() >= kWmfMaxSavedStates) return;
  saved_.push_back(s_);
}

void Interpreter::RestoreDc() {
  if (saved_.empty()) return;
  WmfDrawingState old = std::move(saved_.back());
  saved_.pop_back();
  EmitWmfObjectState(old);
  s_ = std::move(old);
}

// The attribute items that bring back a saved state: each value that was set and
// differs from the current one.
void Interpreter::EmitWmfObjectState(const WmfDrawingState& old) {
  auto differs = [](int16_t savedValue, int16_t now) { return savedValue != kWmfUnset && savedValue != now; };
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
    if (old.lineStyleValue == kNullLineValue) {
      EmitWords(GraphicalOp::LineVisibility, {engine::kLinesInvisible});
    } else {
      EmitWords(GraphicalOp::LineStyle, {old.lineStyleValue});
    }
  }
  if (differs(old.brushStyle, s_.brushStyle)) {
    EmitWords(GraphicalOp::FillStyle, {old.fillStyleValue});
    if (old.brushStyle == kBrushStylePattern && old.pattern) {
      Emit(GraphicalOp::FillPattern, old.pattern->data(), old.pattern->size());
    }
  }
  if (differs(old.backgroundModeValue, s_.backgroundModeValue)) {
    EmitWords(GraphicalOp::BackgroundMode, {old.backgroundModeValue});
  }
}

// --- Objects ---

// Entries below firstFree_ are all taken, so creates in a row do not scan the table
// again from its start.
int Interpreter::FindFreeWmfObject() const {
  for (size_t i = firstFree_; i < table_.size(); ++i) {
    if (table_[i].type == kTypeFree) return static_cast<int>(i);
  }
  return static_cast<int>(table_.size());
}

WmfObjectEntry* Interpreter::Entry(int index) {
  return index >= 0 && static_cast<size_t>(index) < table_.size() ? &table_[index] : nullptr;
}

// A full table drops the object, as the player fails the create.
void Interpreter::Create(WmfObjectEntry entry) {
  const int index = FindFreeWmfObject();
  firstFree_ = static_cast<size_t>(index);
  lastNamedIndex_ = index;
  if (WmfObjectEntry* e = Entry(index)) {
    if (entry.type == kTypeBrush) lastBrush_ = index;
    *e = std::move(entry);
  }
}

WmfObjectEntry Unusable() {
  WmfObjectEntry e;
  e.type = kTypeUnusable;
  return e;
}

Rgb ColourAt(const Record& r, size_t word) {
  return wmf::RgbOfColorRef(wmf::ParamWord(r, word) | uint32_t{wmf::ParamWord(r, word + 1)} << 16);
}

void Interpreter::CreatePen(const Record& r) {
  if (r.params.size() < 10) return Create(Unusable());
  WmfObjectEntry e;
  e.type = kTypePen;
  e.style = wmf::ParamShort(r, 0);
  e.width = wmf::ParamShort(r, 1);
  if (e.width == 0) e.width = 1;
  e.colour = e.style == kNullPen ? s_.backgroundColour : ColourAt(r, 3);
  Create(std::move(e));
}

void Interpreter::CreateBrush(const Record& r) {
  if (r.params.size() < 8) return Create(Unusable());
  WmfObjectEntry e;
  e.type = kTypeBrush;
  e.style = wmf::ParamShort(r, 0);
  e.colour = ColourAt(r, 1);
  e.hatch = wmf::ParamShort(r, 3);
  Create(std::move(e));
}

std::string FaceOf(std::span<const uint8_t> bytes) {
  const size_t n = std::min<size_t>(bytes.size(), 32);
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  return std::string(text, strnlen(text, n));
}

// Tenths of a degree as 1/65536 turns.
int16_t TurnsOfTenths(int16_t tenths) {
  return WrapToShort(static_cast<int64_t>((tenths / 10) * (65536.0 / 360)));
}

void Interpreter::CreateFont(const Record& r) {
  if (r.params.size() < 18) return Create(Unusable());
  const auto& p = r.params;
  WmfObjectEntry e;
  e.type = kTypeFont;
  const int32_t recordHeight = wmf::ParamShort(r, 0);
  int32_t height = std::abs(recordHeight);
  if (height == 0) height = (s_.window.winExtY + 12) / 25;
  int32_t width = std::abs(int32_t{wmf::ParamShort(r, 1)});
  if (width == 0) width = recordHeight != 0 ? (height * 450 + 500) / 1000 : (s_.window.winExtX + 40) / 80;
  e.height = MapWmfHeight(height);
  e.width = MapWmfWidth(width);
  e.escapement = TurnsOfTenths(wmf::ParamShort(r, 2));
  e.orientation = TurnsOfTenths(wmf::ParamShort(r, 3));
  e.underline = p[11];
  e.face = FaceOf(p.subspan(18));
  e.fontId = MatchWmfFont(src_, p.subspan(18, std::min<size_t>(32, p.size() - 18)), p[13], p[17],
                          wmf::ParamShort(r, 4), p[10]);
  Create(std::move(e));
}

void Interpreter::CreatePalette(const Record& r) {
  WmfObjectEntry e;
  e.type = kTypePalette;
  // The count is held to the entries the record has room for.
  const size_t room = r.params.size() >= 4 ? (r.params.size() - 4) / 4 : 0;
  const size_t count = std::min<size_t>({wmf::ParamWord(r, 1), room, 256});
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = r.params.data() + 4 + 4 * i;
    e.colours.push_back({entry[0], entry[1], entry[2]});
  }
  Create(std::move(e));
}

// Packed rows (bit 7 first) as an op-48 run table: from each row's start, runs of set
// and of clear bits in turn; empty runs of clear bits are left out.
RunTable PatternBitsToRuns(const std::vector<uint8_t>& packed, int16_t rows, int16_t columns) {
  auto table = std::make_shared<std::vector<uint8_t>>();
  core::ByteWriter out(*table);
  out.PutI16Le(rows);
  out.PutI16Le(columns);
  out.PutU16Le(0);
  const size_t rowBytes = (static_cast<size_t>(columns) + 7) / 8;
  auto bit = [&](size_t row, size_t column) {
    return (packed[row * rowBytes + column / 8] >> (7 - column % 8)) & 1;
  };
  size_t count = 1;
  for (size_t row = 0; row < static_cast<size_t>(rows); ++row) {
    size_t j = 0;
    while (j < static_cast<size_t>(columns)) {
      size_t set = 0;
      while (j < static_cast<size_t>(columns) && bit(row, j)) ++set, ++j;
      out.PutU16Le(static_cast<uint16_t>(set));
      ++count;
      size_t clear = 0;
      while (j < static_cast<size_t>(columns) && !bit(row, j)) ++clear, ++j;
      if (clear) out.PutU16Le(static_cast<uint16_t>(clear)), ++count;
    }
  }
  if (table->size() > engine::kMaxPayloadBytes) return nullptr;
  (*table)[4] = static_cast<uint8_t>(count);
  (*table)[5] = static_cast<uint8_t>(count >> 8);
  return table;
}

// Rows of a 1-bit bitmap in the record, inverted, as packed rows for the run table.
RunTable PatternOf(std::span<const uint8_t> bits, int32_t width, int32_t height, size_t stride) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256) return nullptr;
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  if (stride < rowBytes || bits.size() / stride < static_cast<size_t>(height)) return nullptr;
  std::vector<uint8_t> packed(rowBytes * static_cast<size_t>(height));
  for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
    for (size_t i = 0; i < rowBytes; ++i) packed[row * rowBytes + i] = static_cast<uint8_t>(~bits[row * stride + i]);
  }
  return PatternBitsToRuns(packed, static_cast<int16_t>(height), static_cast<int16_t>(width));
}

void Interpreter::CreatePatternBrush(const Record& r) {
  WmfObjectEntry e = Unusable();
  if (r.params.size() >= 32 && r.params[8] == 1 && r.params[9] == 1) {
    const int16_t width = wmf::ParamShort(r, 1), height = wmf::ParamShort(r, 2);
    const size_t stride = (static_cast<size_t>(std::max<int16_t>(width, 0)) + 15) / 16 * 2;
    if (RunTable runs = PatternOf(r.params.subspan(32), width, height, stride)) {
      e.type = kTypeBitmapPattern;
      e.runs = std::move(runs);
    }
  }
  Create(std::move(e));
}

void Interpreter::CreateDibPatternBrush(const Record& r) {
  WmfObjectEntry e = Unusable();
  core::ByteCursor in(r.params);
  const uint16_t style = in.U16Le();
  (void)in.U16Le();
  wmf::BitmapInfoHeader info;
  // Style 5 as players write it, 3 as our writer does: the same DIB follows either.
  if (r.params.size() >= 52 && (style == 5 || style == 3) && wmf::GetBitmapInfoHeader(in, &info) == kOk &&
      info.planes == 1 && info.bitsPerPixel == 1 && info.compression == 0) {
    const size_t stride = (static_cast<size_t>(std::max(info.width, 0)) + 31) / 32 * 4;
    if (RunTable runs = PatternOf(r.params.subspan(52), info.width, info.height, stride)) {
      e.type = kTypeDibPattern;
      e.runs = std::move(runs);
    }
  }
  Create(std::move(e));
}

Interpreter::Flow Interpreter::CreateRegion(const Record& r) {
  const int next = reader_.PeekWmfRecordFunction();
  if (next == wmf::kSelectObject) {
    WmfObjectEntry e;
    e.type = kTypeRegion;
    Create(std::move(e));
    return Flow::kNext;
  }
  if (next < 0 || r.params.size() < 22) return Flow::kNext;
  if (const WmfObjectEntry* brush = Entry(lastBrush_);
      brush && brush->type == kTypeBrush && lastNamedIndex_ != lastBrush_) {
    EmitColour(GraphicalOp::FillColor, brush->colour);
  }
  const int left = wmf::ParamShort(r, 7), top = wmf::ParamShort(r, 8);
  const int right = wmf::ParamShort(r, 9), bottom = wmf::ParamShort(r, 10);
  DrawPolygon({Map(left, top), Map(right, top), Map(right, bottom), Map(left, bottom)});
  return Flow::kNext;
}

void Interpreter::DeleteObject(int index) {
  lastNamedIndex_ = index;
  WmfObjectEntry* e = Entry(index);
  if (!e) return;
  if (e->runs && s_.pattern == e->runs) s_.pattern.reset();
  *e = WmfObjectEntry{};
  firstFree_ = std::min(firstFree_, static_cast<size_t>(index));
}

void Interpreter::SelectFont(const WmfObjectEntry& e) {
  if (e.width != s_.charWidth || e.height != s_.charHeight) {
    s_.charWidth = e.width, s_.charHeight = e.height;
    EmitWords(GraphicalOp::CharSize, {e.width, e.height});
  }
  if (e.orientation != s_.orientation) {
    s_.orientation = e.orientation;
    EmitWords(GraphicalOp::CharOrientation, {e.orientation});
  }
  if (e.escapement != s_.escapement) {
    s_.escapement = e.escapement;
    EmitWords(GraphicalOp::TextAngle, {e.escapement});
  }
  if (e.fontId != s_.fontId) {
    s_.fontId = e.fontId;
    EmitWords(GraphicalOp::SelectFont, {e.fontId});
  }
  s_.face = e.face;
}

int16_t FillValueOfBrush(int16_t style, int16_t hatch, int16_t previous) {
  static constexpr int16_t kHatchValues[] = {7, 6, 3, 4, 8, 5};
  if (style == 0 || style == 3 || style == 4) return 0;
  if (style != 2) return kHollowFill;
  return hatch >= 0 && hatch <= 5 ? kHatchValues[hatch] : previous;
}

void Interpreter::SelectBrush(const WmfObjectEntry& e) {
  if (!(e.style == s_.brushStyle && (e.style != 2 || e.hatch == s_.hatch))) {
    s_.brushStyle = e.style;
    s_.hatch = e.hatch;
    s_.fillStyleValue = FillValueOfBrush(e.style, e.hatch, s_.fillStyleValue);
    EmitWords(GraphicalOp::FillStyle, {s_.fillStyleValue});
  }
  if (!s_.fillColourSet || e.colour != s_.fillColour) {
    s_.fillColour = e.colour;
    s_.fillColourSet = true;
    EmitColour(GraphicalOp::FillColor, e.colour);
  }
}

void Interpreter::SelectPen(const WmfObjectEntry& e) {
  if (s_.penStyle != kNullPen && s_.lineStyleValue == kNullLineValue) {
    EmitWords(GraphicalOp::LineVisibility, {engine::kLinesVisible});
  }
  if (e.style != s_.penStyle) {
    static constexpr int16_t kStyleValues[] = {0, 2, 3, 5, 6};
    if (s_.penStyle == kNullPen) EmitWords(GraphicalOp::LineVisibility, {engine::kLinesVisible});
    s_.penStyle = e.style;
    if (e.style >= 1 && e.style <= 4) {
      s_.lineStyleValue = kStyleValues[e.style];
      EmitWords(GraphicalOp::LineStyle, {s_.lineStyleValue});
    } else if (e.style == kNullPen) {
      s_.lineStyleValue = kNullLineValue;
      EmitWords(GraphicalOp::LineVisibility, {engine::kLinesInvisible});
    } else if (e.style == 0 || e.style == 6) {
      s_.penStyle = 0;
      s_.lineStyleValue = 0;
      EmitWords(GraphicalOp::LineStyle, {0});
    }
  }
  if (e.width != s_.penWidth) {
    s_.penWidth = e.width;
    EmitWords(GraphicalOp::LineWidth, {e.width});
  }
  if (!s_.lineColourSet || e.colour != s_.lineColour) {
    s_.lineColour = e.colour;
    s_.lineColourSet = true;
    EmitColour(GraphicalOp::LineColor, e.colour);
  }
}

void Interpreter::SelectObject(int index) {
  lastNamedIndex_ = index;
  const WmfObjectEntry* e = Entry(index);
  if (!e) return;
  switch (e->type) {
    case kTypeFont:
      return SelectFont(*e);
    case kTypeBrush:
      return SelectBrush(*e);
    case kTypePen:
      return SelectPen(*e);
    case kTypeDibPattern:
      if (s_.textColour != s_.fillColour || !s_.fillColourSet) {
        s_.fillColour = s_.textColour;
        s_.fillColourSet = true;
        EmitColour(GraphicalOp::FillColor, s_.fillColour);
      }
      s_.brushStyle = kBrushStylePattern;
      s_.fillStyleValue = kPatternFill;
      EmitWords(GraphicalOp::FillStyle, {kPatternFill});
      Emit(GraphicalOp::FillPattern, e->runs->data(), e->runs->size());
      s_.pattern = e->runs;
      return;
    default:
      return;
  }
}

// --- Drawing records ---

Interpreter::Flow Interpreter::LineTo(const Record& r) {
  if (r.params.size() < 4) return Flow::kEnd;
  const Point16 p = Map(wmf::ParamShort(r, 1), wmf::ParamShort(r, 0));
  Point16 end = p;
  bool drawn = true;
  if (s_.Clipping()) {
    Point16 start;
    ClipWmfLine(s_.current, p, &drawn, &start, &end);
    if (drawn && start != s_.current) EmitPoint(GraphicalOp::MoveTo, start);
  }
  s_.current = p;
  if (drawn && s_.penStyle != kNullPen) EmitPoint(GraphicalOp::LineTo, end);
  return Flow::kNext;
}

Interpreter::Flow Interpreter::PolyPolygon(const Record& r) {
  // Counts are held to the words the record has.
  const size_t words = r.params.size() / 2;
  const size_t polygons = std::min<size_t>(wmf::ParamWord(r, 0), words ? words - 1 : 0);
  size_t at = 1 + polygons;
  std::vector<std::vector<Point16>> set;
  for (size_t k = 0; k < polygons; ++k) {
    const size_t n = std::min<size_t>(wmf::ParamWord(r, 1 + k), (words - std::min(words, at)) / 2);
    std::vector<Point16> points;
    for (size_t i = 0; i < n; ++i, at += 2) points.push_back(Map(wmf::ParamShort(r, at), wmf::ParamShort(r, at + 1)));
    if (!points.empty()) set.push_back(std::move(points));
  }
  EmitWords(GraphicalOp::BeginPolygonSet, {0});
  for (auto& points : set) DrawPolygon(std::move(points));
  Emit(GraphicalOp::EndPolygonSet, nullptr, 0);
  return Flow::kNext;
}

Interpreter::Flow Interpreter::Rectangle(const Record& r) {
  if (r.params.size() < 8) return Flow::kEnd;
  const int16_t b = MapWmfY(wmf::ParamShort(r, 0)), rt = MapWmfX(wmf::ParamShort(r, 1));
  const int16_t t = MapWmfY(wmf::ParamShort(r, 2)), l = MapWmfX(wmf::ParamShort(r, 3));
  std::vector<Point16> points = {{l, t}, {l, b}, {rt, b}, {rt, t}};
  if (s_.Clipping()) {
    DrawPolygon(std::move(points));
    return Flow::kNext;
  }
  s_.current = points.front();
  const int16_t box[4] = {l, t, rt, b};
  EmitPoly(GraphicalOp::Polygon, points, box);
  return Flow::kNext;
}

Interpreter::Flow Interpreter::PatBlt(const Record& r) {
  if (r.params.size() < 12) return Flow::kEnd;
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
  const Point16 c{SaturateToShort((l + rt) / 2), SaturateToShort((b + t) / 2)};
  const int16_t rx = SaturateToShort(std::abs(rt - c.x)), ry = SaturateToShort(std::abs(b - c.y));
  const bool filled = s_.fillStyleValue != kHollowFill;
  if (filled) EmitWords(GraphicalOp::BeginPolygonSet, {0});
  EmitPoint(GraphicalOp::MoveTo, c);
  EmitWords(GraphicalOp::Arc, {0, 0, 0, 0, rx, ry});
  if (filled) Emit(GraphicalOp::EndPolygonSet, nullptr, 0);
  return Flow::kNext;
}

int16_t AngleOf(int32_t dy, int32_t dx) {
  return WrapToShort(static_cast<int64_t>(std::atan2(double(dy), double(dx)) * 65536 / (2 * std::numbers::pi)));
}

Interpreter::Flow Interpreter::ArcOrPie(const Record& r, bool pie) {
  if (r.params.size() < 16) return Flow::kEnd;
  const int32_t ye = MapWmfY(wmf::ParamShort(r, 0)), xe = MapWmfX(wmf::ParamShort(r, 1));
  const int32_t ys = MapWmfY(wmf::ParamShort(r, 2)), xs = MapWmfX(wmf::ParamShort(r, 3));
  const int32_t b = MapWmfY(wmf::ParamShort(r, 4)), rt = MapWmfX(wmf::ParamShort(r, 5));
  const int32_t t = MapWmfY(wmf::ParamShort(r, 6)), l = MapWmfX(wmf::ParamShort(r, 7));
  const int32_t cx = (l + rt) / 2, cy = (b + t) / 2;
  const int16_t rx = SaturateToShort(std::abs(rt - cx)), ry = SaturateToShort(std::abs(b - cy));
  const int16_t start = AngleOf(cy - ys, xs - cx), end = AngleOf(cy - ye, xe - cx);
  const Point16 c{SaturateToShort(cx), SaturateToShort(cy)};
  if (!pie) {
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
  const int32_t ry = std::abs(MapWmfHeight(wmf::ParamShort(r, 0)) / 2);
  const int32_t rx = std::abs(MapWmfWidth(wmf::ParamShort(r, 1)) / 2);
  int32_t b = MapWmfY(wmf::ParamShort(r, 2)), rt = MapWmfX(wmf::ParamShort(r, 3));
  int32_t t = MapWmfY(wmf::ParamShort(r, 4)), l = MapWmfX(wmf::ParamShort(r, 5));
  if (!(s_.window.ySignFlags & engine::kHeaderYDown)) std::swap(t, b);
  auto P = [](int32_t x, int32_t y) { return Point16{SaturateToShort(x), SaturateToShort(y)}; };
  const bool nullPen = s_.penStyle == kNullPen;
  if (nullPen) EmitWords(GraphicalOp::LineVisibility, {engine::kLinesVisible});
  EmitWords(GraphicalOp::BeginPolygonSet, {0});
  auto corner = [&](int32_t x, int32_t y, int from, int to) {
    EmitPoint(GraphicalOp::MoveTo, P(x, y));
    EmitWords(GraphicalOp::Arc, {0, 0, from, to, rx, ry});
  };
  EmitPoint(GraphicalOp::MoveTo, P(rt - rx, t));
  EmitPoint(GraphicalOp::LineTo, P(l + rx, t));
  corner(l + rx, t + ry, 0x4000, 0x8000);
  EmitPoint(GraphicalOp::LineTo, P(l, t + ry));
  EmitPoint(GraphicalOp::LineTo, P(l, b - ry));
  corner(l + rx, b - ry, 0x8000, 0xC000);
  EmitPoint(GraphicalOp::LineTo, P(l + rx, b));
  EmitPoint(GraphicalOp::LineTo, P(rt - rx, b));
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
    const size_t padded = (n + 1) & ~size_t{1};
    if (2 + padded + 4 > p.size()) --n;
    text = p.subspan(2, n);
    const size_t pos = 2 + ((n + 1) & ~size_t{1});
    at = Map(static_cast<int16_t>(p[pos + 2] | p[pos + 3] << 8), static_cast<int16_t>(p[pos] | p[pos + 1] << 8));
    advanceCount = (n + 1) & ~size_t{1};
  } else if (ext) {
    if (p.size() < 8) return Flow::kEnd;
    const uint16_t options = wmf::ParamWord(r, 3);
    const size_t from = options ? 16 : 8;
    if (p.size() < from) return Flow::kEnd;
    hasRect = options != 0;
    rectX = wmf::ParamShort(r, 6), rectY = wmf::ParamShort(r, 7);
    text = p.subspan(from, std::min<size_t>(wmf::ParamWord(r, 2), p.size() - from));
    at = Map(wmf::ParamShort(r, 1), wmf::ParamShort(r, 0));
    advanceCount = text.size() + 1;
  } else {
    if (p.size() < 12) return Flow::kEnd;
    text = p.subspan(12, std::min<size_t>(wmf::ParamWord(r, 1), p.size() - 12));
  }
  const bool placed = textOut || ext;
  if (ext && !updateCurrentPosition_) EmitPoint(GraphicalOp::MoveTo, at);
  std::vector<uint8_t> item(text.begin(), text.end());
  item.push_back(0);
  const bool recolour = s_.textColour != s_.lineColour;
  if (recolour) EmitColour(GraphicalOp::LineColor, s_.textColour);
  if (textOut && !updateCurrentPosition_) EmitPoint(GraphicalOp::MoveTo, at);
  EmitTransparency(1, engine::kIndexOpaque);
  Emit(GraphicalOp::Text, item.data(), item.size());
  EmitTransparency(backgroundIndex_, s_.backgroundModeValue == kWmfUnset ? 0 : s_.backgroundModeValue);
  if (recolour) EmitColour(GraphicalOp::LineColor, s_.lineColour);
  if (placed && updateCurrentPosition_) {
    // Without the font's own advances, every character takes the cell's width.
    const int32_t width = s_.charWidth > 0 ? s_.charWidth : (s_.charHeight > 0 ? s_.charHeight : 0);
    s_.current.x = SaturateToShort(s_.current.x + int64_t{width} * static_cast<int64_t>(advanceCount));
    if (hasRect) s_.current = {rectX, rectY};
    EmitPoint(GraphicalOp::MoveTo, s_.current);
  }
  return Flow::kNext;
}

// --- Bitmaps ---

struct BitmapPlacement {
  int32_t sh = 0, sw = 0, sy = 0, sx = 0;
  int32_t dh = 0, dw = 0, dy = 0, dx = 0;
  bool bottomFirst = true;
};

// Expands RLE8 or RLE4 codes into rows of rowBytes, bottom row first like the file.
bool ExpandRle(std::span<const uint8_t> codes, BmpRleDepth depth, uint32_t width, uint32_t height,
               size_t rowBytes, std::vector<uint8_t>* rows) {
  if (uint64_t{rowBytes} * height > kMaxRleBitmapBytes) return false;
  rows->assign(rowBytes * height, 0);
  struct Source {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool Next(uint8_t& b) {
      if (at >= bytes.size()) return false;
      b = bytes[at++];
      return true;
    }
  } source{codes};
  uint32_t x = 0;
  for (uint32_t y = 0; y < height;) {
    const BmpRleRowEnd end =
        DecodeBmpRleRow(source, depth, std::span(rows->data() + y * rowBytes, rowBytes), width, x);
    if (end.stop == BmpRleStop::kEndOfBitmap || end.stop == BmpRleStop::kEndOfData) break;
    x = end.stop == BmpRleStop::kDelta ? std::min<uint32_t>(end.x + end.dx, width) : 0;
    y += end.stop == BmpRleStop::kDelta ? end.dy : 1;
  }
  return true;
}

Interpreter::Flow Interpreter::Raster(const Record& r) {
  const size_t fixed = r.function == wmf::kStretchDib ? 22 : (r.function == wmf::kDibStretchBlt ? 20 : 16);
  if (r.params.size() < fixed + (r.function == wmf::kBitBlt ? 10 : wmf::kBitmapInfoHeaderBytes)) {
    // BITBLT without a bitmap is a pattern fill the reader does not draw.
    if (r.function == wmf::kBitBlt) return Flow::kNext;
    result_ = kErrMetafileEnded;
    return Flow::kEnd;
  }
  BitmapPlacement g;
  int32_t rawDh = 0;
  wmf::BitmapInfoHeader info;
  size_t bitmapRowBytes = 0;  // BITBLT's own row stride
  core::ByteCursor in(r.params);
  in.Skip(4);  // the raster operation
  if (r.function == wmf::kBitBlt) {
    // Published layout: ySrc, xSrc, height, width, yDest, xDest, then a 1-bit Bitmap16.
    g.sy = in.I16Le(), g.sx = in.I16Le(), g.sh = in.I16Le(), g.sw = in.I16Le();
    rawDh = g.sh;
    g.dy = MapWmfY(in.I16Le()), g.dx = MapWmfX(in.I16Le());
    g.dh = ScaleY(g.sh), g.dw = ScaleX(g.sw);
    (void)in.U16Le();
    info.width = in.I16Le();
    info.height = in.I16Le();
    const uint16_t widthBytes = in.U16Le();
    info.planes = in.U8();
    info.bitsPerPixel = in.U8();
    g.bottomFirst = false;
    if (info.planes != 1 || info.bitsPerPixel != 1 || widthBytes < (info.width + 7) / 8) return Flow::kNext;
    bitmapRowBytes = widthBytes;
  } else {
    if (r.function == wmf::kStretchDib) (void)in.U16Le();  // usage
    g.sh = in.I16Le(), g.sw = in.I16Le();
    const int16_t sy = in.I16Le(), sx = in.I16Le();
    if (r.function == wmf::kStretchDib) g.sy = sy, g.sx = sx;
    rawDh = in.I16Le();
    g.dh = MapWmfHeight(rawDh);
    g.dw = MapWmfWidth(in.I16Le());
    g.dy = MapWmfY(in.I16Le());
    g.dx = MapWmfX(in.I16Le());
    if (wmf::GetBitmapInfoHeader(in, &info) != kOk) {
      result_ = kErrMetafileEnded;
      return Flow::kEnd;
    }
    if ((g.sh > 0) != (rawDh > 0) && r.function == wmf::kStretchDib) g.dh = -g.dh;
  }
  if (r.function == wmf::kBitBlt && (g.sh > 0) != (rawDh > 0)) g.bottomFirst = true;
  src_->flags |= engine::kHeaderVectorWithBands;

  const uint32_t d = uint32_t{info.planes} * info.bitsPerPixel;
  const int32_t height = std::abs(info.height);
  // Depths, compressions and sizes the bands cannot carry skip the record.
  if (info.planes != 1 || (d != 1 && d != 4 && d != 8 && d != 24) || info.width <= 0 || height == 0 ||
      info.width > 0xFFFF || height > 0xFFFF) {
    return Flow::kNext;
  }
  const bool rle = info.compression == 1 || info.compression == 2;
  if (r.function != wmf::kBitBlt && info.compression != 0 &&
      !(info.compression == 1 && d == 8) && !(info.compression == 2 && d == 4)) {
    return Flow::kNext;
  }
  if (info.height < 0 && r.function != wmf::kBitBlt) g.bottomFirst = false;
  if (g.sx < 0 || g.sw <= 0 || g.sh == 0 || g.dw == 0 || g.dh == 0) return Flow::kNext;
  g.sw = std::min(g.sw, info.width - g.sx);
  if (g.sw <= 0) return Flow::kNext;

  // Colour table.
  std::vector<Rgb> colours;
  if (r.function == wmf::kBitBlt) {
    colours = {{0, 0, 0}, {255, 255, 255}};
  } else if (d <= 8) {
    const uint32_t full = 1u << d;
    const uint32_t entries = info.coloursUsed > 0 && info.coloursUsed < full ? info.coloursUsed : full;
    if (in.remaining() < size_t{4} * entries) {
      result_ = kErrMetafileEnded;
      return Flow::kEnd;
    }
    colours.resize(full);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t blue = in.U8(), green = in.U8(), red = in.U8();
      (void)in.U8();
      colours[i] = {red, green, blue};
    }
  }

  // Pitch of the bitmap's pixels on the page.
  const auto pitch = [](uint32_t pagePitch, int32_t pixels, int32_t units) {
    const uint32_t p = static_cast<uint32_t>(pagePitch * static_cast<uint32_t>(std::abs(pixels)) /
                                             static_cast<uint32_t>(std::abs(units)));
    return static_cast<int>(std::clamp<uint32_t>(p & 0xFFFF, 1, 0xFFFF));
  };
  EmitWords(GraphicalOp::RasterPitch, {pitch(src_->pitchX, g.sw, g.dw), pitch(src_->pitchY, g.sh, g.dh)});
  if (s_.window.frameExtY < 0) g.dy = SaturateToShort(int32_t{src_->originY} + s_.window.frameOrgY - g.dy);

  if (d <= 8) {
    std::vector<uint8_t> triples;
    for (const Rgb& c : colours) triples.insert(triples.end(), {c.red, c.green, c.blue});
    Emit(GraphicalOp::Palette, triples.data(), triples.size());
    if (s_.transparentFlag) {
      for (size_t i = 0; i < colours.size(); ++i) {
        if (colours[i] != s_.transparentColour) continue;
        EmitTransparency(static_cast<int>(i), engine::kIndexOpaque);
        s_.transparentFlag = false;
        break;
      }
    }
    int k = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
      if (colours[i] != s_.backgroundColour) continue;
      k = static_cast<int>(i);
      s_.transparentColour = colours[i];
      s_.transparentFlag = s_.backgroundModeValue == engine::kBackgroundTransparent;
    }
    if (s_.backgroundModeValue != kWmfUnset) EmitTransparency(k, s_.backgroundModeValue);
  }

  // Rows of the file, and the bytes of a band's row.
  const size_t fileRowBytes = r.function == wmf::kBitBlt ? bitmapRowBytes : wmf::DibRowBytes(static_cast<uint32_t>(info.width), d);
  const size_t bandRowBytes = raster::PackedRowBytes(static_cast<uint16_t>(g.sw), d);
  const size_t firstByte = static_cast<size_t>(g.sx) * d / 8;
  std::span<const uint8_t> bits = r.params.subspan(std::min(r.params.size(), in.position()));
  std::vector<uint8_t> expanded;
  if (rle && r.function != wmf::kBitBlt) {
    if (!ExpandRle(bits, d == 8 ? BmpRleDepth::k8 : BmpRleDepth::k4, static_cast<uint32_t>(info.width),
                   static_cast<uint32_t>(height), fileRowBytes, &expanded)) {
      return Flow::kNext;
    }
    bits = expanded;
  }
  if (bits.size() / fileRowBytes < static_cast<size_t>(height)) {
    result_ = kErrMetafileEnded;
    return Flow::kEnd;
  }
  if (bandRowBytes + raster::kBandHeaderBytes > engine::kMaxPayloadBytes) return Flow::kNext;
  const size_t limit = d == 24 ? src_->bufferSize / 4 * 3 : src_->bufferSize;
  const size_t bandRows = std::max<size_t>(
      1, std::min(limit / fileRowBytes, (engine::kMaxPayloadBytes - raster::kBandHeaderBytes) / bandRowBytes));

  // Copied rows are those of the source window, counted over the whole bitmap in file
  // order; a band's y is the window row of its top row, in the bitmap's pixels.
  const int64_t windowRows = std::abs(g.sh);
  const int64_t firstRow = g.sy, lastRow = g.sy + windowRows - 1;
  const int32_t xPixels = SaturateToShort(int64_t{g.dx} * std::abs(g.sw) / std::abs(g.dw));
  const int32_t yPixels = SaturateToShort(int64_t{g.dy} * windowRows / std::abs(g.dh));
  for (size_t from = 0; from < static_cast<size_t>(height) && result_ == kOk; from += bandRows) {
    const size_t to = std::min<size_t>(height, from + bandRows);
    std::vector<size_t> rows;
    for (size_t f = from; f < to; ++f) {
      if (static_cast<int64_t>(f) >= firstRow && static_cast<int64_t>(f) <= lastRow) rows.push_back(f);
    }
    if (rows.empty()) continue;
    if (g.bottomFirst) std::reverse(rows.begin(), rows.end());
    const int64_t top = g.bottomFirst ? lastRow - static_cast<int64_t>(rows.front()) : static_cast<int64_t>(rows.front()) - firstRow;
    raster::PackedBandHeader head;
    head.x0 = SaturateToShort(xPixels);
    head.firstRow = SaturateToShort(yPixels + top);
    head.width = static_cast<uint16_t>(g.sw);
    head.rows = static_cast<uint16_t>(rows.size());
    head.bitsPerPixel = static_cast<uint8_t>(d);
    engine::Payload band;
    if (raster::BuildPackedBand(head, &band) != kOk) return Flow::kNext;
    for (size_t i = 0; i < rows.size(); ++i) {
      const uint8_t* row = bits.data() + rows[i] * fileRowBytes;
      uint8_t* slot = band.data() + raster::kBandHeaderBytes + i * bandRowBytes;
      if (d == 24) {
        for (int32_t x = 0; x < g.sw; ++x) std::memcpy(slot + 4 * x, row + firstByte + 3 * x, 3);
      } else if (d == 1 && g.sx % 8) {
        for (int32_t x = 0; x < g.sw; ++x) {
          const size_t bit = static_cast<size_t>(g.sx + x);
          if (row[bit / 8] & (0x80 >> bit % 8)) slot[x / 8] |= static_cast<uint8_t>(0x80 >> x % 8);
        }
      } else {
        std::memcpy(slot, row + firstByte, std::min(bandRowBytes, fileRowBytes - firstByte));
      }
    }
    Emit(GraphicalOp::PackedBand, band.data(), band.size());
    if (Aborted(src_)) result_ = kErrUserAbort;
  }
  return result_ == kOk ? Flow::kNext : Flow::kEnd;
}

// --- The record loop ---

Interpreter::Flow Interpreter::Handle(const Record& r) {
  const auto word = [&](size_t i) { return wmf::ParamShort(r, i); };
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
      backgroundIndex_ = s_.backgroundColour == kWhite ? 0 : 1;
      return Flow::kNext;
    case wmf::kSetTextColor:
      s_.textColour = ColourAt(r, 0);
      return Flow::kNext;
    case wmf::kSetTextAlign: {
      const int a = word(0);
      updateCurrentPosition_ = a & 1;
      const int h = (a & 6) == 2 ? engine::kAlignRight : ((a & 6) == 6 ? engine::kAlignCentre : engine::kAlignLeft);
      const int v = (a & 0x18) == 8 ? engine::kAlignBottom
                                    : ((a & 0x18) == 0x18 ? engine::kAlignBaseline : engine::kAlignCellTop);
      EmitWords(GraphicalOp::TextAlign, {h | v << 8, 0, 0});
      return Flow::kNext;
    }
    case wmf::kIntersectClipRect:
      if (r.params.size() < 8) return Flow::kEnd;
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
      return Flow::kNext;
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
    default:
      return Flow::kNext;
  }
}

Result Interpreter::RunPass() {
  ++passes_;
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

  EmitWords(GraphicalOp::TextAlign, {engine::kAlignLeft | engine::kAlignCellTop << 8, 0, 0});
  EmitWords(GraphicalOp::FillStyle, {kHollowFill});
  EmitColour(GraphicalOp::LineColor, {0, 0, 0});
  EmitColour(GraphicalOp::BackgroundColor, kWhite);

  Record record;
  while (result_ == kOk && reader_.ReadWmfRecord(&record)) {
    if (Aborted(src_)) return kErrUserAbort;
    const Flow flow = Handle(record);
    if (flow == Flow::kRestart) {
      restart_ = true;
      return kOk;
    }
    if (flow == Flow::kEnd) break;
  }
  return result_;
}

Result Interpreter::InterpretWmfRecords() {
  Window& w = s_.window;
  w.frameOrgX = w.winOrgX = src_->originX;
  w.frameOrgY = w.winOrgY = src_->originY;
  w.frameExtX = w.winExtX = src_->width;
  w.frameExtY = w.winExtY = src_->height;
  w.ySignFlags = src_->flags;
  // Each of the two window restarts happens once, so this runs at most three passes.
  do {
    restart_ = false;
    if (const Result r = RunPass(); r == kErrUserAbort) return r;
  } while (restart_ && result_ == kOk);
  Emit(GraphicalOp::End, nullptr, 0);
  if (originState_ != -1 && originCounter_ != 1) {
    src_->originY = SaturateToShort(src_->height <= 0 ? src_->height + originYCandidate_ : originYCandidate_);
  }
  if (extentState_ != -1 && extentCounter_ != 1 && src_->height < 0) src_->height = -src_->height;
  const uint16_t bands = src_->flags & engine::kHeaderVectorWithBands;
  src_->flags = static_cast<uint16_t>((s_.window.frameExtY < 0 ? kFlippedFlags : kPlacedFlags) | bands);
  return result_;
}

// --- Open ---

std::vector<uint8_t> ReadWholeStream(core::Stream* stream) {
  std::vector<uint8_t> bytes;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kReadChunk);
    const size_t got = stream->read(stream, bytes.data() + at, kReadChunk);
    bytes.resize(at + got);
    if (got < kReadChunk) return bytes;
  }
}

Result OpenReader(ImageHeader* src, WmfReaderState* s) {
  src->width = src->height = 0;
  const std::vector<uint8_t> file = ReadWholeStream(src->stream);
  std::memcpy(s->head, file.data(), std::min(file.size(), sizeof s->head));
  if (file.size() < wmf::kMetaHeaderBytes) return kErrUnexpectedEnd;
  src->flags = kPlacedFlags;
  core::ByteCursor in(file);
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
    src->originY = src->height < 0 ? box.bottom : box.top;
    if (src->height < 0) src->flags = kFlippedFlags;
    // A file without units per inch is taken at the plain file's 1440.
    const uint16_t units = box.unitsPerInch ? box.unitsPerInch : 1440;
    src->pitchX = src->pitchY = static_cast<uint16_t>(engine::kPitchUnitsPerInch / units + 1);
  } else {
    if (wmf::GetMetaHeader(in, &header) != kOk) return kErrSourceFlavor;
    src->pitchX = src->pitchY = kPlainPitch;
    src->width = src->height = kPlainSide;
  }
  std::copy(std::begin(kDeclaredOps), std::end(kDeclaredOps), s->declaredOps);
  src->declaredOps = s->declaredOps;
  std::memcpy(src->tag, "WMF", 4);
  SetIndexedPalette(src, s->palette, 1, kReaderPaletteFlags);
  src->blackIndex = 1;
  src->whiteIndex = 0;
  if (Result r = wmf::BuildMetafileFontList(src)) return r;
  auto interpreter = std::make_unique<Interpreter>(src, file, in.position(), header.objects, placeable);
  const Result r = interpreter->InterpretWmfRecords();
  src->done = r == kOk;
  return r;
}

}  // namespace

int16_t MatchWmfFont(const ImageHeader* src, std::span<const uint8_t> face, uint8_t charSet,
                     uint8_t pitchAndFamily, int16_t weight, uint8_t italic) {
  const std::string name = FaceOf(face);
  for (void* node = core::ListHead(src->fontDictionary); node; node = core::ListNext(node)) {
    const auto* entry = static_cast<const engine::FontDictionaryEntry*>(node);
    if (name == std::string(entry->name, strnlen(entry->name, sizeof entry->name))) return entry->id;
  }
  const uint8_t family = pitchAndFamily & 0xF0;
  if (pitchAndFamily & 0x04) return 17;
  switch (charSet) {
    case 0:
      if (family == 0x30) return 3;
      if (family == 0x10) return 5;
      if (family == 0x20) return name.starts_with("S") ? 0 : 4;
      return 1;
    case 2:
      return 6;
    case 255:
      if (family == 0x40) return 9;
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
  if (s && s->failure) return s->failure;
  src->done = 1;
  return kOk;
}

Result CloseWmfReader(ImageHeader* src) {
  auto* s = static_cast<WmfReaderState*>(src->filterState);
  engine::FreeFontDictionary(src);
  if (s) {
    DetachFromState(src, s->palette, s->declaredOps);
    FreeFilterState(s);
    src->filterState = nullptr;
  }
  return kOk;
}

engine::FilterDriver wmfReaderDriver = {OpenWmfReader, FinishWmfReader, CloseWmfReader, "WMF"};

}  // namespace krpls::formats
