/*
 * Turns the engine's operators into binary drawing orders, grouped into blocks whose lengths are
 * filled in afterwards, so the stream has to be seekable. Opening loads the declared operators and
 * palette from the resource file; the first process call, or closing if none came, writes the head
 * and begins a block. BuildOrders turns an item into bytes in an Orders buffer, Flush puts them
 * into the current block, and NextBlock starts another when one grows too large. MetWriter, held
 * in filterState, carries pen, text and block state between items and calls. Closing ends the last
 * block, writes the tail and frees the loaded resources.
 */
#include "formats/metafile/met_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr int16_t kDeclaredOpsItem = 22;
constexpr int16_t kBlockStartItem = 23;
constexpr int16_t kBlockDefaultsItem = 24;
constexpr int16_t kPaletteItem = 25;
constexpr int16_t kHeadItems[] = {26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
// WriteMetHeader puts the colour records after this many head items, that is between items 29 and
// 30.
constexpr size_t kHeadItemsBeforeColors = 4;
constexpr size_t kBlockStartBytes = 24;
constexpr size_t kBlockDefaultsBytes = 60;
constexpr uint16_t kPitch = 846;
constexpr double kTurn = 6.2831853;
constexpr size_t kMaxGroupPoints = 25;
constexpr size_t kPaletteBytes = 48;
// The characters of one text order: with its neighbours it fits a block.
constexpr size_t kMaxTextBytes = kMetMaxBlockOrders - 64;

constexpr uint8_t kTail[3][16] = {
    {0x00, 0x10, 0xD3, 0xA9, 0xBB, 0x00, 0x00, 0x00, '0', '0', '0', '0', '0', '0', '0', '7'},
    {0x00, 0x10, 0xD3, 0xA9, 0xC6, 0x00, 0x00, 0x00, '0', '0', '0', '0', '0', '0', '0', '2'},
    {0x00, 0x10, 0xD3, 0xA9, 0xA8, 0x00, 0x00, 0x00, '0', '0', '0', '0', '0', '0', '0', '1'},
};

struct FillOrders {
  uint8_t symbol;
  uint8_t mix;
};

// Styles 0 and 1 share a symbol and differ in the mix alone. A style without its own case is used
// as the symbol itself: 10 gives {10, 2}.
FillOrders FillOrdersOf(uint8_t style) {
  switch (style) {
    case 0: return {64, 2};
    case 1: return {64, 0};
    case 2: case 5: case 8: return {4, 2};
    case 3: return {12, 2};
    case 4: return {13, 2};
    case 6: return {9, 2};
    case 7: return {11, 2};
    default: return {style, 2};
  }
}

// The code sits in the low byte because Orders::Word writes that byte first: code 0x21 with length
// 8 makes 0x0821 and comes out as 21 08. For codes such as 0x28 and 0x0D the second byte is the
// value itself and no data follows.
uint16_t MakeMetOrderWord(uint8_t code, uint8_t lengthOrValue) {
  return static_cast<uint16_t>(lengthOrValue << 8 | code);
}

struct MetWriter {
  bool started = false;  // the head and a block are written
  // The current point: an arc takes it as its centre and text starts from it, so the operators
  // that move the pen must update it here as well as in the orders.
  int16_t x = 0, y = 0;
  uint16_t charWidth = 5;
  double cosine = 1.0, sine = 0.0;
  uint8_t fillMix = 0;
  core::StreamOffset blockStart = 0;
  // Counts order bytes alone, without the 84 bytes of the block's two opening items.
  uint32_t orderBytes = 0;
  // Kept loaded until FreeWriter, since each new block writes them again.
  void* blockItems[2] = {nullptr, nullptr};  // 23 and 24
};

MetWriter* WriterOf(ImageHeader* h) { return static_cast<MetWriter*>(h->filterState); }

// Orders for one operator, written to the stream in pieces a block can take.
class Orders {
 public:
  Orders(ImageHeader* h, MetWriter* w) : h_(h), w_(w) {}

  void Byte(uint8_t b) { bytes_.push_back(b); }
  void Word(uint16_t v) {
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
  }
  void BigWord(uint16_t v) {
    Byte(static_cast<uint8_t>(v >> 8));
    Byte(static_cast<uint8_t>(v));
  }
  // Low word first, so the four bytes are little-endian throughout; BigWord serves the length
  // fields that need the other order.
  void Long(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    Word(static_cast<uint16_t>(u));
    Word(static_cast<uint16_t>(u >> 16));
  }
  void Point(int16_t px, int16_t py) {
    Long(px);
    Long(py);
  }
  void Order(uint8_t code, uint8_t length) { Word(MakeMetOrderWord(code, length)); }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }

  // Writes what is built; a block that could not take it is closed first.
  Result Flush();

 private:
  ImageHeader* h_;
  MetWriter* w_;
  std::vector<uint8_t> bytes_;
};

// The 84 bytes go out as the resources hold them. Their length fields are not valid until
// CloseBlock patches them, which relies on the position stored here.
Result WriteBlockStart(ImageHeader* h, MetWriter* w) {
  w->blockStart = h->stream->position;
  w->orderBytes = 0;
  Result r = WriteAll(h->stream, w->blockItems[0], kBlockStartBytes);
  if (r == kOk) r = WriteAll(h->stream, w->blockItems[1], kBlockDefaultsBytes);
  return r;
}

// Leaves the stream just behind the two bytes written, so the caller has to seek back to the end
// before appending.
Result WriteBigWordAt(core::Stream* s, core::StreamOffset at, uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  Result r = SeekToPosition(s, at);
  return r == kOk ? WriteAll(s, bytes, sizeof bytes) : r;
}

// The block's field and segment lengths, now that its orders are known.
Result CloseBlock(ImageHeader* h, MetWriter* w) {
  core::Stream* s = h->stream;
  // The stream must stand at the end of the block's orders here; the patches move it, and the next
  // block or the tail is appended at this position.
  const core::StreamOffset end = s->position;
  // The first length covers the whole block, 24 + 60 bytes and the orders; the second, at offset
  // 16, is 8 less. With 100 bytes of orders they are 184 and 176. Both are 16-bit, so the orders
  // of a block may not pass 65451 bytes.
  Result r = WriteBigWordAt(s, w->blockStart, static_cast<uint16_t>(84 + w->orderBytes));
  if (r == kOk) r = WriteBigWordAt(s, w->blockStart + 16, static_cast<uint16_t>(w->orderBytes + 76));
  if (r == kOk) r = SeekToPosition(s, end);
  return r;
}

Result NextBlock(ImageHeader* h, MetWriter* w) {
  Result r = CloseBlock(h, w);
  return r == kOk ? WriteBlockStart(h, w) : r;
}

Result Orders::Flush() {
  if (bytes_.empty()) return kOk;
  // What was built since the last flush stays together in one block. The test for a non-empty
  // block lets an oversized piece go into a fresh block instead of closing an empty one first.
  if (w_->orderBytes > 0 && w_->orderBytes + bytes_.size() > kMetMaxBlockOrders) {
    if (Result r = NextBlock(h_, w_)) return r;
  }
  const Result r = WriteAll(h_->stream, bytes_.data(), bytes_.size());
  w_->orderBytes += static_cast<uint32_t>(bytes_.size());
  bytes_.clear();
  return r;
}

Result WriteMetHeader(ImageHeader* h) {
  std::array<void*, std::size(kHeadItems)> items{};
  Result r = kOk;
  // All ten items are loaded before the first byte is written, so a missing resource leaves no
  // partial head in the stream.
  for (size_t i = 0; i < items.size() && r == kOk; ++i) {
    r = core::LoadResourceItem(h->resourceFile, kHeadItems[i], 0, &items[i]);
  }
  for (size_t i = 0; i < items.size() && r == kOk; ++i) {
    const auto size = static_cast<size_t>(core::GetIndexedItemSize(h->resourceFile, kHeadItems[i]));
    r = WriteAll(h->stream, items[i], size);
    if (r != kOk || i + 1 != kHeadItemsBeforeColors) continue;
    // Entries 0 and 7 get no record, which leaves 14 records of 15 bytes, each ending with the
    // palette's three bytes for its index.
    for (uint8_t index = 1; index < 16 && r == kOk; ++index) {
      if (index == 7) continue;
      const uint8_t* c = h->palette + 3 * index;
      const uint8_t record[15] = {0x0F, 0x01, 0x00, 0x01, 0x00, 0x00, index, 0x08,
                                  0x08, 0x08, 0x04, 0x00, c[0], c[1], c[2]};
      r = WriteAll(h->stream, record, sizeof record);
    }
  }
  // Runs after failures too; items that were not loaded are still null and are passed over.
  for (void* item : items) {
    if (item) (void)core::FreeResourceItem(item);
  }
  return r;
}

Result WriteMetTrailer(ImageHeader* h) {
  Result r = kOk;
  for (const auto& field : kTail) {
    if (r == kOk) r = WriteAll(h->stream, field, sizeof field);
  }
  return r;
}

Result Start(ImageHeader* h, MetWriter* w) {
  Result r = kOk;
  for (int i = 0; i < 2 && r == kOk; ++i) {
    if (!w->blockItems[i]) {
      r = core::LoadResourceItem(h->resourceFile, i == 0 ? kBlockStartItem : kBlockDefaultsItem, 0,
                                 &w->blockItems[i]);
    }
  }
  // WriteBlockStart copies fixed sizes from these items, so a shorter resource would be read past
  // its end.
  if (r == kOk && (core::MemUsableSize(w->blockItems[0]) < kBlockStartBytes ||
                   core::MemUsableSize(w->blockItems[1]) < kBlockDefaultsBytes)) {
    r = kErrResourceNotInFile;
  }
  if (r == kOk) r = WriteMetHeader(h);
  if (r == kOk) r = WriteBlockStart(h, w);
  // Set last, because closing patches the current block and writes the tail only once both the
  // head and a block exist.
  if (r == kOk) w->started = true;
  return r;
}

// Cuts the fraction toward zero, 12.9 to 12 and -12.9 to -12; the value has to lie within the
// int16_t range.
int16_t Coord(double v) { return static_cast<int16_t>(v); }

// The points of a polygon or polyline in line orders of at most 25 points; each order
// after the first starts again at the last point of the one before.
Result WritePointGroups(Orders& o, const engine::PointArray& points) {
  size_t at = 0;
  size_t left = points.size();
  while (left > 0) {
    const size_t n = std::min(left, kMaxGroupPoints);
    // The length is one byte: 25 points of 8 bytes make 200, while 32 points would already need
    // 256.
    o.Order(0x81, static_cast<uint8_t>(8 * n));
    for (size_t k = 0; k < n; ++k) o.Point(Coord(points[at + k].x), Coord(points[at + k].y));
    left -= n;
    if (left == 0) break;
    // Flushing between groups lets a long figure go on in a new block. The last group stays in the
    // buffer and goes out with the orders the caller adds.
    if (Result r = o.Flush()) return r;
    // With 26 points the first order takes points 0 to 24; at becomes 24 and left 2, so the second
    // order holds points 24 and 25.
    at += n - 1;
    left += 1;
  }
  return kOk;
}

void PathNumberOne(Orders& o, uint8_t code) {
  o.Order(code, 6);
  o.Word(0);
  o.Long(1);
}

Result WritePoly(Orders& o, MetWriter* w, uint16_t opWord, engine::PayloadView payload, bool polygon) {
  engine::PolyRecord poly;
  // An unreadable or empty record adds no orders and is not an error, so the rest of the picture
  // is still written.
  if (engine::ReadPoly(opWord, payload, &poly) != kOk || poly.points.empty()) return kOk;
  const engine::PointArray& p = poly.points;
  const int16_t firstX = Coord(p[0].x), firstY = Coord(p[0].y);
  o.Order(0x21, 8);
  o.Point(firstX, firstY);
  if (polygon) {
    PathNumberOne(o, 0xD0);
  } else {
    o.Order(0xD2, 4);
    for (uint8_t b : {0x00, 0x00, 0x00, 0x81}) o.Byte(b);
  }
  if (Result r = WritePointGroups(o, p)) return r;
  // Draws back to the first point before the closing orders, so the pen ends there; a polyline
  // leaves it at its last point.
  if (polygon) {
    o.Order(0x81, 8);
    o.Point(firstX, firstY);
    o.Order(0x7F, 0);
    PathNumberOne(o, 0xD7);
    w->x = firstX;
    w->y = firstY;
  } else {
    o.Order(0x49, 0);
    w->x = Coord(p[p.size() - 1].x);
    w->y = Coord(p[p.size() - 1].y);
  }
  return kOk;
}

void WriteArc(Orders& o, MetWriter* w, uint16_t opWord, engine::PayloadView payload) {
  engine::ArcRecord arc;
  if (engine::ReadArc(opWord, payload, &arc) != kOk) return;
  // The radii are taken as unsigned 16-bit values, so one that arrives as -25536 means 40000.
  const double rx = static_cast<uint16_t>(static_cast<int16_t>(arc.radius.x));
  const double ry = static_cast<uint16_t>(static_cast<int16_t>(arc.radius.y));
  const double theta = arc.rotation * kTurn / 65536;
  const double a1 = arc.startAngle * kTurn / 65536;
  const double a2 = arc.endAngle * kTurn / 65536;
  const double c = std::cos(theta), s = std::sin(theta);
  o.Order(0x22, 16);
  for (double v : {rx * c, ry * c, -ry * s, rx * s}) o.Long(static_cast<int32_t>(v));
  // Equal angles mean the full ellipse. The pen stays at the centre, unlike after the partial arc
  // below.
  if (arc.startAngle == arc.endAngle) {
    o.Order(0x87, 4);
    o.Long(0x10000);
    return;
  }
  // The centre is copied because the pen is moved to the arc's end point at the bottom, and both
  // end points are computed from it.
  const int16_t cx = w->x, cy = w->y;
  double px = rx * std::cos(a1), py = ry * std::sin(a1);
  RotateMetPoint(&px, &py, c, s);
  o.Order(0x21, 8);
  o.Point(static_cast<int16_t>(cx + static_cast<int32_t>(px)), static_cast<int16_t>(cy + static_cast<int32_t>(py)));
  const double degrees = arc.startAngle * 360.0 / 65536;
  const auto whole = static_cast<int32_t>(degrees);
  // Rounds to the nearest degree: a start angle of 100 units is 0.549 degrees and becomes 1.
  const int32_t start = whole + (degrees - whole >= 0.5 ? 1 : 0);
  int32_t sweep = 360;
  // An end before the start wraps past the full turn: from 270 to 90 degrees gives 360 - 180 =
  // 180. Angles one unit apart differ by about 0.000096 radians and keep the sweep of 360.
  if (std::fabs(a2 - a1) >= 0.0001) {
    const double delta = a2 >= a1 ? a2 - a1 : kTurn - (a1 - a2);
    sweep = static_cast<int32_t>(delta * 57.2957795 + 0.5);
  }
  o.Order(0xA3, 20);
  o.Long(cx);
  o.Long(cy);
  o.Long(0x10000);
  // Whole degrees go into the upper 16 bits, so 45 is written as 0x2D0000.
  o.Long(static_cast<int32_t>(static_cast<uint32_t>(start) << 16));
  o.Long(static_cast<int32_t>(static_cast<uint32_t>(sweep) << 16));
  px = rx * std::cos(a2);
  py = ry * std::sin(a2);
  RotateMetPoint(&px, &py, c, s);
  w->x = static_cast<int16_t>(cx + static_cast<int32_t>(px));
  w->y = static_cast<int16_t>(cy + static_cast<int32_t>(py));
}

void WriteText(Orders& o, MetWriter* w, engine::PayloadView payload) {
  o.Order(0x0D, 0);
  // Longer text is cut. The fixed orders around the characters take 44 bytes and the pad at most
  // one, within the 64 held back, so one text fits an empty block.
  const size_t n = std::min(payload.size(), kMaxTextBytes);
  if (n == 0) return;
  const size_t even = n + (n & 1);
  o.Order(0xD2, 4);
  o.Zeros(4);
  o.Byte(0xFE);
  o.Byte(0xF0);
  // Counts what follows it up to the padded characters: 8 for the point, 2 zero bytes, 16 for the
  // four bounds and 2 for the character count. Five characters are padded to 6 and give 34, while
  // the count written below stays 5.
  o.BigWord(static_cast<uint16_t>(even + 28));
  o.Point(w->x, w->y);
  o.Word(0);
  for (int32_t v : {-32768, -32768, 32767, 32767}) o.Long(v);
  o.BigWord(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) o.Byte(payload[i]);
  if (n & 1) o.Byte(0);
  o.Order(0x49, 0);
  // Puts back the mix of the last fill style, which the order at the top replaced with 0.
  o.Order(0x0D, w->fillMix);
  // Moves the pen along the baseline by one character width less than the text has characters:
  // five at width 10 advance 40. The early return for empty text keeps n - 1 from wrapping.
  const auto advance = static_cast<uint16_t>((n - 1) * w->charWidth);
  w->x = static_cast<int16_t>(w->x + static_cast<int32_t>(w->cosine * advance));
  w->y = static_cast<int16_t>(w->y + static_cast<int32_t>(w->sine * advance));
}

void ColorOrder(Orders& o, uint8_t code, engine::PayloadView payload) {
  uint16_t index = 0;
  if (engine::ReadWord(payload, &index) != kOk) return;
  o.Order(code, 4);
  // The low byte of the index goes into the second of four data bytes, so index 12 gives 0, 12, 0,
  // 0.
  for (uint8_t b : {uint8_t{0}, static_cast<uint8_t>(index), uint8_t{0}, uint8_t{0}}) o.Byte(b);
}

// Operands that cannot be read add nothing and still return kOk, so one bad item does not end the
// file. An error can come only from WritePoly, which flushes while it builds.
Result BuildOrders(Orders& o, MetWriter* w, uint16_t opWord, engine::PayloadView payload) {
  // Items with other coordinate formats match no operator here.
  if (engine::OpFormat(opWord) != engine::kFormatI16) return kOk;
  engine::FormatPoint p;
  uint16_t word = 0;
  switch (static_cast<GraphicalOp>(engine::OpNumber(opWord))) {
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo:
      if (engine::ReadPointOp(opWord, payload, &p) != kOk) return kOk;
      o.Order(engine::OpNumber(opWord) == 1 ? 0x21 : 0x81, 8);
      w->x = Coord(p.x);
      w->y = Coord(p.y);
      o.Point(w->x, w->y);
      return kOk;
    case GraphicalOp::Polygon: return WritePoly(o, w, opWord, payload, true);
    case GraphicalOp::Polyline: return WritePoly(o, w, opWord, payload, false);
    case GraphicalOp::Arc: WriteArc(o, w, opWord, payload); return kOk;
    case GraphicalOp::CharSize:
      if (engine::ReadPointOp(opWord, payload, &p) != kOk) return kOk;
      o.Order(0x33, 14);
      o.Point(Coord(p.x), Coord(p.y));
      o.Zeros(6);
      // Remembered for WriteText, which has no other measure for advancing the pen.
      w->charWidth = static_cast<uint16_t>(Coord(p.x));
      return kOk;
    case GraphicalOp::Text: WriteText(o, w, payload); return kOk;
    case GraphicalOp::PenColorIndex: ColorOrder(o, 0xA6, payload); return kOk;
    case GraphicalOp::FillColorIndex: ColorOrder(o, 0xA7, payload); return kOk;
    case GraphicalOp::LineWidth:
      o.Order(0x15, 6);
      o.Zeros(6);
      return kOk;
    case GraphicalOp::Nop: o.Byte(0x00); return kOk;
    case GraphicalOp::CubicCurve: {
      std::array<engine::FormatPoint, 4> points;
      if (engine::ReadCubicCurve(opWord, payload, &points) != kOk) return kOk;
      o.Order(0xE5, 32);
      for (const engine::FormatPoint& q : points) o.Point(Coord(q.x), Coord(q.y));
      return kOk;
    }
    case GraphicalOp::TextAngle: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      // The angle is signed, with 65536 units to a turn. For 8192, or 45 degrees, both values are
      // written as 707, the fraction being cut; the state keeps full precision for the text
      // advance.
      const double radians = static_cast<int16_t>(word) * kTurn / 65536;
      w->cosine = std::cos(radians);
      w->sine = std::sin(radians);
      o.Order(0x34, 8);
      o.Long(static_cast<int32_t>(w->cosine * 1000));
      o.Long(static_cast<int32_t>(w->sine * 1000));
      return kOk;
    }
    case GraphicalOp::LineStyle: o.Order(0x18, 0); return kOk;
    case GraphicalOp::FillStyle: {
      if (engine::ReadWord(payload, &word) != kOk) return kOk;
      const FillOrders fill = FillOrdersOf(static_cast<uint8_t>(word));
      o.Order(0x28, fill.symbol);
      o.Order(0x0D, fill.mix);
      w->fillMix = fill.mix;
      return kOk;
    }
    default: return kOk;
  }
}

// Does nothing when no state was made, and clears the pointers so a repeated call frees nothing
// twice.
void FreeWriter(ImageHeader* dst) {
  if (MetWriter* w = WriterOf(dst)) {
    for (void*& item : w->blockItems) {
      if (item) (void)core::FreeResourceItem(item);
      item = nullptr;
    }
    FreeFilterState(w);
    dst->filterState = nullptr;
  }
}

Result OpenMetWriter(ImageHeader* /*src*/, ImageHeader* dst, engine::FilterDriver* /*self*/) {
  if (!dst->stream) return kErrOpenDestination;
  if (!dst->resourceFile) return kErrResourceNotInFile;
  void* ops = nullptr;
  if (Result r = core::LoadResourceItem(dst->resourceFile, kDeclaredOpsItem, 1, &ops)) return r;
  // Resource memory, so CloseMetWriter returns it with FreeResourceItem, as it does the palette.
  dst->declaredOps = static_cast<engine::DeclaredOp*>(ops);
  std::memcpy(dst->tag, "MET", 4);
  dst->flags = 0x92;
  dst->done = 0;
  void* palette = nullptr;
  if (Result r = core::LoadResourceItem(dst->resourceFile, kPaletteItem, 0, &palette)) return r;
  dst->palette = static_cast<uint8_t*>(palette);
  // WriteMetHeader reads up to entry 15, whose last byte is number 47. The palette is already
  // attached to dst here, so closing can free it after this return.
  if (core::MemUsableSize(palette) < kPaletteBytes) return kErrResourceNotInFile;
  dst->originX = 0;
  dst->originY = 0;
  dst->bitsPerPixel = 4;
  dst->pitchX = kPitch;
  dst->pitchY = kPitch;
  dst->paletteBits = 8;
  dst->paletteFlags |= engine::kPalettePresent;
  dst->blackIndex = 1;
  dst->whiteIndex = 0;
  dst->firstIndex = 0;
  dst->lastIndex = 15;
  dst->fontDictionary = core::ListCreate();
  if (!dst->fontDictionary) return kErrInsufficientMemory;
  for (const auto& [id, name] : {std::pair<int16_t, const char*>{-1, "System Proportional"},
                                 {0, "Courier"}, {1, "Helvetica"}, {2, "Times-Roman"}}) {
    if (engine::AppendFontEntry(dst, id, name) != kOk) return kErrInsufficientMemory;
  }
  auto* w = NewFilterState<MetWriter>();
  if (!w) return kErrInsufficientMemory;
  dst->filterState = w;
  return kOk;
}

Result WriteMetOrders(ImageHeader* dst) {
  MetWriter* w = WriterOf(dst);
  if (!w) return kErrInternal;
  // One head and one tail a file, whatever number of pages come through here.
  if (!w->started) {
    if (Result r = Start(dst, w)) return r;
  }
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    if (Aborted(dst)) {
      (void)core::OpFileFreeItem(item);
      return kErrUserAbort;
    }
    const engine::PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
    Result r = kOk;
    // The Orders buffer grows by allocation; catching its exception here lets the item still be
    // freed below and turns the failure into a result code.
    try {
      Orders orders(dst, w);
      r = BuildOrders(orders, w, core::OpFileItemOperator(item), payload);
      if (r == kOk) r = orders.Flush();
    } catch (const std::bad_alloc&) {
      r = kErrInsufficientMemory;
    }
    (void)core::OpFileFreeItem(item);
    // Flush keeps a block within its upper limit beforehand; this ends one that has passed the
    // closing mark. Either way a block stays open for the next item or for CloseMetWriter.
    if (r == kOk && w->orderBytes > kMetBlockCloseOrders) r = NextBlock(dst, w);
    // Memory failure keeps its own code; other failures from here on are reported as kErrWrite.
    if (r == kErrInsufficientMemory) return r;
    if (r != kOk || dst->stream->writeError || core::OpFileGetError(dst->opFile)) return kErrWrite;
  }
  return core::OpFileGetError(dst->opFile) ? kErrWrite : kOk;
}

Result CloseMetWriter(ImageHeader* dst) {
  Result r = kOk;
  if (MetWriter* w = WriterOf(dst)) {
    // A picture without a process call still gets a head, one empty block and the tail.
    if (!w->started && dst->stream) r = Start(dst, w);
    if (r == kOk && w->started) r = CloseBlock(dst, w);
    if (r == kOk && w->started) r = WriteMetTrailer(dst);
    if (r == kOk && dst->stream->writeError) r = kErrWrite;
    // Reached whatever the result above, so a failed write does not keep the state and its block
    // items allocated.
    FreeWriter(dst);
  }
  engine::FreeFontDictionary(dst);
  if (dst->palette) (void)core::FreeResourceItem(dst->palette);
  dst->palette = nullptr;
  if (dst->declaredOps) (void)core::FreeResourceItem(dst->declaredOps);
  dst->declaredOps = nullptr;
  return r;
}

}  // namespace

// Takes the cosine as a and the sine as b: (10, 0) with a = 0 and b = 1 becomes (0, -10). Both
// inputs are saved first because the new x would otherwise enter the sum for y.
void RotateMetPoint(double* x, double* y, double a, double b) {
  const double ox = *x, oy = *y;
  *x = ox * a + oy * b;
  *y = oy * a - ox * b;
}

engine::FilterDriver metWriterDriver = {OpenMetWriter, WriteMetOrders, CloseMetWriter, ""};

}  // namespace krpls::formats
