// The GDDM writer: the preamble "gca.pre" with the picture's window in its descriptor,
// then the picture's items as GOCA orders (lines, boxes, arcs, curves, markers, EBCDIC
// text, areas and attributes) in Graphics Data fields split at 57000 bytes.
#include "formats/page/gddm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/page/gddm_internal.h"

namespace krpls::formats {
namespace {

using namespace gca;

// Declaring an operator does not mean that an order comes out of it: SelectFont, TextAlign,
// Palette, FillPattern, BackgroundMode and Nop fall to the default case of WriteItemOrders and
// write nothing.
constexpr engine::DeclaredOp kWriterOps[] = {
    Op(GraphicalOp::MoveTo),         Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon),        Op(GraphicalOp::Polyline),
    Op(GraphicalOp::Text),           Op(GraphicalOp::TextAlign, 0x201),
    Op(GraphicalOp::SelectFont),     Op(GraphicalOp::CharSize),
    Op(GraphicalOp::LineWidth),      Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::Arc),            Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::Nop),            Op(GraphicalOp::Palette),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny),
    Op(GraphicalOp::CharOrientation, engine::kTextAngleRightAngles),
    Op(GraphicalOp::LineStyle),      Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::FillPattern),    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::LineVisibility), Op(GraphicalOp::BackgroundColorIndex),
    Op(GraphicalOp::BackgroundMode), Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),  Op(GraphicalOp::Marker),
    Op(GraphicalOp::MarkerSize),     {0, 0},
};

// Two length bytes and the 45 fixed bytes of kFieldHeader, so the orders start at offset 47 of the
// field.
constexpr size_t kFieldHeaderBytes = 47;
// The field length has 16 bits, so the split leaves room. A field at 57000 still takes an order of
// up to 257 bytes, and the next one closes it, at no more than 57514.
constexpr size_t kFieldSplitBytes = 57000;
constexpr size_t kDescriptorAt = 209;  // the descriptor's flag byte in the preamble
constexpr size_t kWindowWords = 24;    // the window's offset after it
// Counted from the start of the field, length bytes included; it falls within the begin-segment
// order at the end of the header.
constexpr size_t kSegmentLengthAt = 41;
// The order's length byte holds at most 255: 63 points of 4 bytes take 252, while 64 would need
// 256.
constexpr size_t kLinePoints = 63;    // the points of one line order
constexpr size_t kTextPiece = 255;

// The fixed bytes of a Graphics Data field after its length: the introducer, an order
// the reader skips, no-operation orders and a begin-segment order.
constexpr uint8_t kFieldHeader[kFieldHeaderBytes - 2] = {
    0xD3, 0xEE, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x02, 0xE9, 0x80, 0x16, 0x80, 0xF0,
    0x00, 0x10, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0x70, 0x0C, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

struct GcaWriter {
  core::Stream* out = nullptr;
  // The engine's current position as the items left it. Arc items do not carry their centre, so
  // WriteArcOrders takes it from here.
  Point current;
  core::StreamOffset fieldStart = 0;
  size_t fieldLength = 0;  // 0: no field open
  // The flag byte for the next begin-area order: 2 draws the outline, 0 leaves it out.
  // LineVisibility items set it.
  uint8_t areaFlags = 2;
  bool started = false;  // the preamble is written
  std::array<uint8_t, 128> ebcdic{};
};

GcaWriter* WriterOf(ImageHeader* dst) { return static_cast<GcaWriter*>(dst->filterState); }

// Inverts the reader's EbcdicToAscii, so text written here reads back the same. Characters that no
// code maps to stay 0. The table has 128 entries, so the mapping must give characters below 128.
void BuildEbcdicTable(GcaWriter& w) {
  w.ebcdic.fill(0);
  for (int code = 0x40; code <= 0xF9; ++code) {
    const char c = EbcdicToAscii(static_cast<uint8_t>(code));
    // Codes that come back as a space are passed over, or the last of them would stand for the
    // space; its code is set after the loop.
    if (c != ' ') w.ebcdic[static_cast<uint8_t>(c)] = static_cast<uint8_t>(code);
  }
  w.ebcdic[' '] = 0x40;
}

void PutBig16(uint8_t* p, int32_t v) {
  // Keeps the low 16 bits, so negative values are written in two's complement: -1 becomes FF FF.
  p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBig32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Writes at `at` and comes back to the end of the output.
Result Patch(core::Stream* out, core::StreamOffset at, const uint8_t* bytes, size_t n) {
  // Needs an output that can seek. The bytes replace placeholders already written, so the end
  // remembered here stays the end.
  const core::StreamOffset end = out->position;
  if (Result r = SeekToPosition(out, at)) return r;
  if (Result r = WriteAll(out, bytes, n)) return r;
  return SeekToPosition(out, end);
}

Result CloseField(GcaWriter& w) {
  if (w.fieldLength == 0) return kOk;
  uint8_t length[2], segment[2];
  // The field length counts the whole field with its own two bytes, the segment length just the
  // orders after the header. With one order of 2 + 4 bytes these are 53 and 6.
  PutBig16(length, static_cast<int32_t>(w.fieldLength));
  PutBig16(segment, static_cast<int32_t>(w.fieldLength - kFieldHeaderBytes));
  // Marked closed before the patches, so that after a failed one CloseGcaWriter does not try
  // again.
  w.fieldLength = 0;
  if (Result r = Patch(w.out, w.fieldStart, length, 2)) return r;
  return Patch(w.out, w.fieldStart + kSegmentLengthAt, segment, 2);
}

Result OpenField(GcaWriter& w) {
  // Each order calls this first, so a field opens when there is something to put in it, and a
  // picture without orders gets none.
  if (w.fieldLength) return kOk;
  w.fieldStart = w.out->position;
  // The length is not known yet; zeros hold its place until CloseField patches it.
  const uint8_t length[2] = {0, 0};
  if (Result r = WriteAll(w.out, length, 2)) return r;
  if (Result r = WriteAll(w.out, kFieldHeader, sizeof kFieldHeader)) return r;
  w.fieldLength = kFieldHeaderBytes;
  return kOk;
}

// An order of its code, a length byte and the data; in a field, which is closed after
// the order that finds it above 57000 bytes.
Result WriteOrder(GcaWriter& w, uint8_t code, const uint8_t* data, size_t n) {
  if (Result r = OpenField(w)) return r;
  // The length is a single byte, so callers must keep n at 255 or less.
  const uint8_t head[2] = {code, static_cast<uint8_t>(n)};
  if (Result r = WriteAll(w.out, head, 2)) return r;
  if (Result r = WriteAll(w.out, data, n)) return r;
  // Tested on the length before this order is added. An order is thus never split between two
  // fields.
  const bool full = w.fieldLength > kFieldSplitBytes;
  w.fieldLength += 2 + n;
  return full ? CloseField(w) : kOk;
}

// A two-byte order: its code and one byte.
Result WriteShortOrder(GcaWriter& w, uint8_t code, uint8_t value) {
  if (Result r = OpenField(w)) return r;
  const uint8_t bytes[2] = {code, value};
  if (Result r = WriteAll(w.out, bytes, 2)) return r;
  const bool full = w.fieldLength > kFieldSplitBytes;
  w.fieldLength += 2;
  return full ? CloseField(w) : kOk;
}

Result WritePointsOrder(GcaWriter& w, uint8_t code, std::initializer_list<Point> points) {
  // Room for four points, the number a cubic curve needs; a longer list would run past the buffer.
  uint8_t data[16];
  size_t n = 0;
  for (const Point& pt : points) {
    PutBig16(data + n, pt.x);
    PutBig16(data + n + 2, pt.y);
    n += 4;
  }
  return WriteOrder(w, code, data, n);
}

Result WriteAttribute(GcaWriter& w, uint8_t kind, uint8_t cls, uint16_t value) {
  // The value goes in byte 3, where SetAttribute reads it, and is cut to its low byte.
  const uint8_t data[6] = {kind, cls, 0, static_cast<uint8_t>(value), 0, 0};
  return WriteOrder(w, 0x14, data, sizeof data);
}

// The points as line orders of at most 63 points, each going on from the last point of
// the one before.
Result WriteLines(GcaWriter& w, const engine::PointArray& points) {
  uint8_t data[kLinePoints * 4];
  size_t start = 0;
  while (start < points.size()) {
    // For 100 points the first order takes points 0 to 62 and the second 62 to 99, which is 38
    // points.
    const size_t count = std::min(kLinePoints, points.size() - start);
    for (size_t k = 0; k < count; ++k) {
      PutBig16(data + 4 * k, static_cast<int32_t>(points[start + k].x));
      PutBig16(data + 4 * k + 2, static_cast<int32_t>(points[start + k].y));
    }
    if (Result r = WriteOrder(w, 0xC1, data, 4 * count)) return r;
    // Needed because the next line steps one short of the count: after the last order the loop
    // would otherwise keep writing the final point forever.
    if (start + count >= points.size()) break;
    start += count - 1;
  }
  return kOk;
}

int32_t RoundGca(double v) { return static_cast<int32_t>(std::round(v)); }

Point RotateGcaPoint(Point p, uint16_t angle) {
  const double t = angle * 6.2831853 / 65536;
  return {RoundGca(p.y * std::sin(t) + p.x * std::cos(t)), RoundGca(p.y * std::cos(t) - p.x * std::sin(t))};
}

Result WriteArcOrders(GcaWriter& w, const engine::ArcRecord& arc) {
  const auto rx = static_cast<int32_t>(arc.radius.x), ry = static_cast<int32_t>(arc.radius.y);
  // The ends of the two radii after rotation become the arc parameters. Without rotation P is rx,
  // Q is ry and R and S are 0, from which SetArcParameters gets the same radii back.
  const Point ps = RotateGcaPoint({rx, 0}, arc.rotation), rq = RotateGcaPoint({0, ry}, arc.rotation);
  uint8_t parameters[8];
  PutBig16(parameters, ps.x);      // P
  PutBig16(parameters + 2, rq.y);  // Q
  PutBig16(parameters + 4, rq.x);  // R
  PutBig16(parameters + 6, ps.y);  // S
  if (Result r = WriteOrder(w, 0x22, parameters, sizeof parameters)) return r;
  const double ts = arc.startAngle * 6.2831853 / 65536;
  const double phi = std::atan2(ry * std::sin(ts), rx * std::cos(ts));
  // The order's first point is the arc's start and its second the centre, so w.current must hold
  // the centre, set by the item before the arc.
  const Point start{w.current.x + static_cast<int32_t>(rx * std::cos(phi)),
                    w.current.y + static_cast<int32_t>(ry * std::sin(phi))};
  // The angles in 1/65536 degree hold the engine's 1/65536 turn exactly: rounded to whole
  // degrees, an arc of less than one (a slightly bulged segment) lost its sweep and came
  // back as the full circle. Equal angles are the whole turn.
  const uint32_t from = uint32_t{arc.startAngle} * 360;
  // The 16-bit difference wraps for arcs that cross angle zero: from 0xC000 to 0x4000 it is
  // 0x8000, half a turn.
  const auto turn = static_cast<uint16_t>(arc.endAngle - arc.startAngle);
  const uint32_t sweep = (turn == 0 ? 65536u : turn) * 360u;
  uint8_t data[18];
  PutBig16(data, start.x);
  PutBig16(data + 2, start.y);
  PutBig16(data + 4, w.current.x);
  PutBig16(data + 6, w.current.y);
  // The multiplier has 8 fraction bits, so this is 1.0 and the radii in the parameters hold as
  // they are.
  PutBig16(data + 8, 0x0100);
  PutBig32(data + 10, from);
  PutBig32(data + 14, sweep);
  return WriteOrder(w, 0xE3, data, sizeof data);
}

Result WriteTextOrders(GcaWriter& w, std::string_view text) {
  uint8_t data[kTextPiece];
  for (size_t at = 0; at < text.size(); at += kTextPiece) {
    const size_t n = std::min(kTextPiece, text.size() - at);
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<uint8_t>(text[at + i]);
      // The table covers codes below 128; other bytes are written as 0. Empty text writes no
      // order.
      data[i] = c < 128 ? w.ebcdic[c] : 0;
    }
    if (Result r = WriteOrder(w, 0x83, data, n)) return r;
  }
  return kOk;
}

Point ToPoint(engine::FormatPoint p) { return {static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)}; }

Result WriteItemOrders(GcaWriter& w, uint16_t opWord, engine::PayloadView payload) {
  // Only 16-bit coordinates are written; the plan converts the rest.
  if (engine::OpFormat(opWord) != engine::kFormatI16) return kOk;
  uint16_t word = 0;
  // An item whose payload cannot be read is passed over with kOk, so that it does not end the
  // whole picture; errors come from writing alone.
  switch (static_cast<GraphicalOp>(engine::OpNumber(opWord))) {
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kOk;
      w.current = ToPoint(p);
      // Operator number 1 is MoveTo. A line becomes 0x81, the form that starts at the current
      // position, so just its end point is written.
      return WritePointsOrder(w, engine::OpNumber(opWord) == 1 ? 0x21 : 0x81, {w.current});
    }
    case GraphicalOp::Polygon:
    case GraphicalOp::Polyline: {
      engine::PolyRecord poly;
      if (engine::ReadPoly(opWord, payload, &poly) || poly.points.empty()) return kOk;
      // Operator number 3 is Polygon. Its points are wrapped in a begin-area and an end-area
      // order, and the position then returns to its first point; after a polyline it is the last
      // one.
      const bool area = engine::OpNumber(opWord) == 3;
      if (area) {
        if (Result r = WriteShortOrder(w, 0x68, w.areaFlags)) return r;
      }
      if (Result r = WriteLines(w, poly.points)) return r;
      w.current = ToPoint(poly.points[area ? 0 : poly.points.size() - 1]);
      return area ? WriteShortOrder(w, 0x60, 0) : kOk;
    }
    case GraphicalOp::Arc: {
      engine::ArcRecord arc;
      if (engine::ReadArc(opWord, payload, &arc)) return kOk;
      return WriteArcOrders(w, arc);
    }
    case GraphicalOp::CharSize: {
      engine::FormatPoint p;
      if (engine::ReadPointOp(opWord, payload, &p)) return kOk;
      return WritePointsOrder(w, 0x33, {ToPoint(p)});
    }
    case GraphicalOp::Text: {
      std::string_view text;
      if (engine::ReadText(payload, &text)) return kOk;
      return WriteTextOrders(w, text);
    }
    case GraphicalOp::PenColorIndex:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteAttribute(w, 1, 1, word);
    case GraphicalOp::LineWidth:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteShortOrder(w, 0x19, static_cast<uint8_t>(word));
    case GraphicalOp::CubicCurve: {
      std::array<engine::FormatPoint, 4> c;
      if (engine::ReadCubicCurve(opWord, payload, &c)) return kOk;
      w.current = ToPoint(c[3]);
      return WritePointsOrder(w, 0xE5, {ToPoint(c[0]), ToPoint(c[1]), ToPoint(c[2]), ToPoint(c[3])});
    }
    case GraphicalOp::TextAngle: {
      if (engine::ReadWord(payload, &word)) return kOk;
      const double t = word * 6.2831853 / 65536;
      // The angle is written as a vector 1000 units long, whose direction is what counts: 0x4000
      // gives (0, 1000), and the reader divides by the length.
      return WritePointsOrder(w, 0x34, {{static_cast<int32_t>(1000 * std::cos(t)), static_cast<int32_t>(1000 * std::sin(t))}});
    }
    case GraphicalOp::CharOrientation: {
      if (engine::ReadWord(payload, &word)) return kOk;
      // The reverse of SetCharDirection for the four right angles. Other angles have no direction
      // code and write nothing.
      const int d = word == 0 ? 1 : word == 0x4000 ? 4 : word == 0x8000 ? 3 : word == 0xC000 ? 2 : 0;
      return d ? WriteShortOrder(w, 0x3A, static_cast<uint8_t>(d)) : kOk;
    }
    case GraphicalOp::LineStyle: {
      // Gives for each style the line type that SetLineType maps back to it. Style 7 becomes type
      // 8, which the reader takes as hidden lines.
      static constexpr uint8_t kTypes[] = {7, 5, 2, 1, 4, 3, 6, 8};
      if (engine::ReadWord(payload, &word) || word > 7) return kOk;
      return WriteShortOrder(w, 0x18, kTypes[word]);
    }
    case GraphicalOp::FillStyle: {
      // Several patterns read back as the same style, so one of them stands for each; SetPattern
      // returns styles 0 to 7 unchanged. Higher styles take the pattern of style 0.
      static constexpr uint8_t kPatterns[] = {16, 15, 8, 11, 13, 4, 9, 10};
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteShortOrder(w, 0x28, word <= 7 ? kPatterns[word] : 16);
    }
    case GraphicalOp::FillColorIndex:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteAttribute(w, 1, 4, word);
    case GraphicalOp::BeginPolygonSet:
      return WriteShortOrder(w, 0x68, w.areaFlags);
    case GraphicalOp::EndPolygonSet:
      return WriteShortOrder(w, 0x60, 0);
    case GraphicalOp::MarkerSize:
      if (engine::ReadWord(payload, &word)) return kOk;
      // The size is one number, written as both width and height; SetMarkerCell reads the width.
      return WritePointsOrder(w, 0x37, {{word, word}});
    case GraphicalOp::Marker: {
      static constexpr uint8_t kSymbols[] = {9, 9, 2, 5, 4, 1, 3, 10};
      engine::MarkerRecord marker;
      if (engine::ReadMarker(payload, &marker)) return kOk;
      // Colour and symbol must come before the marker order, which carries neither.
      if (Result r = WriteAttribute(w, 1, 3, marker.colorIndex)) return r;
      const uint8_t symbol = marker.shape >= 1 && marker.shape <= 7 ? kSymbols[marker.shape] : 9;
      if (Result r = WriteShortOrder(w, 0x29, symbol)) return r;
      // Without data, this form draws one marker at the current position, which the MoveTo before
      // it has set.
      return WriteOrder(w, 0x82, nullptr, 0);
    }
    case GraphicalOp::LineVisibility:
      if (engine::ReadWord(payload, &word)) return kOk;
      // No order is written here; the choice waits for the next area.
      w.areaFlags = word == 0 ? 2 : 0;
      return kOk;
    case GraphicalOp::BackgroundColorIndex:
      if (engine::ReadWord(payload, &word)) return kOk;
      return WriteAttribute(w, 2, 1, word);
    default:
      return kOk;
  }
}

// The preamble, copied from "gca.pre", with the picture's window in its descriptor.
Result WritePreamble(GcaWriter& w, const ImageHeader* dst) {
  core::Stream* pre = nullptr;
  if (Result r = core::OpenStream(&pre, kGcaPreamble, core::kStreamSearchPath)) return r;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (;;) {
    const size_t n = pre->read(pre, chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + n);
    // A short read means the end of the file. When the size is a multiple of 4096, one more read
    // returns nothing and ends the loop.
    if (n < sizeof chunk) break;
  }
  // Reading past the end leaves an end-of-file or short-read error on the stream, which is
  // expected here; other errors are passed on once the stream is closed.
  const Result readError = pre->error == kErrShortRead || pre->error == kErrEndOfFile ? kOk : pre->error;
  (void)pre->close(pre);
  if (readError) return readError;
  // The window's 8 bytes must lie inside the copy, so the preamble needs at least 209 + 24 + 8 =
  // 241 bytes.
  if (bytes.size() < kDescriptorAt + kWindowWords + 8) return kErrSourceFlavor;
  uint8_t* window = bytes.data() + kDescriptorAt + kWindowWords;
  // The window is stored as left, right, bottom and top, and not as two corner points.
  PutBig16(window, dst->originX);
  PutBig16(window + 2, static_cast<int32_t>(dst->originX + dst->width));
  PutBig16(window + 4, dst->originY);
  PutBig16(window + 6, static_cast<int32_t>(dst->originY + dst->height));
  return WriteAll(w.out, bytes.data(), bytes.size());
}

Result OpenGcaWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst->stream) return kErrOpenDestination;
  if (Result r = InstallDeclaredOps(dst, kWriterOps)) return r;
  dst->flags = engine::kHeaderVector | 0x10 | engine::kHeaderYUp;
  dst->originX = 0;
  dst->originY = 0;
  // Five bits, so that white (17) is among the colours the plan maps to.
  dst->bitsPerPixel = 5;
  dst->pitchX = kPitch;
  dst->pitchY = kPitch;
  // Points to a shared table that the header does not own, so CloseGcaWriter detaches it.
  dst->palette = kPalette;
  dst->paletteBits = 8;
  dst->paletteFlags |= engine::kPalettePresent;
  dst->blackIndex = kBlack;
  dst->whiteIndex = kWhite;
  dst->firstIndex = 0;
  dst->lastIndex = 31;
  if (Result r = AddFonts(dst)) return r;
  // Made last, so that the failures before it leave no writer state behind.
  auto* w = NewFilterState<GcaWriter>();
  if (!w) return kErrOutOfMemory;
  *w = GcaWriter{};
  w->out = dst->stream;
  BuildEbcdicTable(*w);
  dst->filterState = w;
  return kOk;
}

Result WriteGcaOrders(ImageHeader* dst) {
  GcaWriter* w = WriterOf(dst);
  if (!w) return kErrInternal;
  Result r = kOk;
  if (!w->started) {
    // Set before the attempt, so the preamble is tried once. It must be the first output, ahead of
    // the first field.
    w->started = true;
    r = WritePreamble(*w, dst);
  }
  // Goes on after an error, so that the remaining items are still read and freed, though no more
  // orders are written. The open field stays open between calls.
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    if (!r) {
      const engine::PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
      r = WriteItemOrders(*w, core::OpFileItemOperator(item), payload);
    }
    (void)core::OpFileFreeItem(item);
  }
  if (r) return r;
  return core::OpFileGetError(dst->opFile);
}

Result CloseGcaWriter(ImageHeader* dst) {
  Result r = kOk;
  if (GcaWriter* w = WriterOf(dst)) {
    // The last field still has zeros for its lengths, and they are patched here. The state is
    // freed even when that fails.
    r = CloseField(*w);
    if (!r && w->out->error) r = kErrWrite;
    FreeFilterState(w);
    dst->filterState = nullptr;
  }
  engine::FreeFontDictionary(dst);
  // The shared palette is detached so that later clean-up of the header cannot take it for its
  // own.
  if (dst->palette == kPalette) dst->palette = nullptr;
  (void)core::MemFreeAndClear(&dst->declaredOps);
  return r;
}

}  // namespace

engine::FilterDriver gcaWriterDriver = {OpenGcaWriter, WriteGcaOrders, CloseGcaWriter, ""};

}  // namespace krpls::formats
