// WPG 2 records: the start record, polylines and polysplines (their points taken as
// vertices), polycurves, arcs that are full ellipses, pen sizes, the brush colour and
// pattern. Every other record is skipped by its length, text, bitmaps, palettes and
// pen colours among them: lines are black and the picture has no raster items.
#include <algorithm>
#include <array>

#include "core/list.h"
#include "core/memory.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/wpg.h"
#include "formats/metafile/wpg_internal.h"
#include "vector/fixed16.h"

namespace krpls::formats::wpg {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

// Only these types reach a handler in Dispatch. Any other value takes its default branch, and the
// record loop then seeks past the record.
enum Wpg2Type : uint8_t {
  kStart = 1,
  kPolyline = 21,
  kPolyspline = 22,
  kPolycurve = 23,
  kArc = 25,
  kPenSize = 43,
  kDpPenSize = 44,
  kBrushForeColour = 49,
  kBrushBackColour = 51,
  kBrushPattern = 53,
};

// Object flags of a primitive.
constexpr uint16_t kTaper = 0x01;
// The low flag bits say which optional fields stand in front of a primitive's own data, so
// ReadWpg2ObjectCharacteristics must test them exactly. kFilled, kClosed and kFramed add no bytes
// and only choose how the shape is drawn.
constexpr uint16_t kTranslation = 0x02;
constexpr uint16_t kSkew = 0x04;
constexpr uint16_t kScale = 0x08;
constexpr uint16_t kRotation = 0x10;
constexpr uint16_t kObjectId = 0x20;
constexpr uint16_t kEditLock = 0x80;
constexpr uint16_t kFilled = 0x2000;
constexpr uint16_t kClosed = 0x4000;
constexpr uint16_t kFramed = 0x8000;

// Used when the start record gives no positive units for either axis.
constexpr uint16_t kDefaultPitch = 847;

// The pair {0, 0} ends the list. ParseWpg2Records copies the table into the reader's state,
// because the header keeps a pointer to the copy.
const engine::DeclaredOp kDeclaredOps[] = {
    {30, 0}, {17, 0}, {36, 0}, {51, 0}, {31, 0}, {49, 0}, {3, 0}, {4, 0},
    {7, 0},  {5, 0},  {56, 0}, {33, 0}, {19, 0}, {34, 0}, {0, 0},
};

// A 16.16 value: the unsigned fraction word and the signed integer word.
struct Fixed {
  // The value is integer + fraction / 65536, so the fraction always adds upwards: -0.5 is integer
  // -1 with fraction 0x8000.
  uint16_t fraction = 0;
  int16_t integer = 0;
};

// The default is the identity: Fixed lists its fraction first, so {0, 1} is 1.0, and the skews and
// translation are 0.
struct Transform {
  Fixed sx{0, 1}, sy{0, 1}, kx, ky;
  uint16_t txFraction = 0;
  int32_t tx = 0;
  uint16_t tyFraction = 0;
  int32_t ty = 0;
};

// What attribute records leave behind for later primitives. The transform is the exception: each
// primitive's characteristics replace it.
struct Wpg2State {
  Transform transform;
  uint16_t penSize = 0;
  engine::Rgb lineColour{};
  engine::Rgb fillColour{};
  uint16_t brushPattern = 0;
  uint8_t precision = 0;
};

// Field reads inside one record, which keep the first stream error.
class RecordReader {
 public:
  // The end serves left() alone. Read does not stop there, so a handler that takes a count from
  // the file has to bound it by left() first.
  RecordReader(core::Stream* stream, core::StreamOffset end) : stream_(stream), end_(end) {}

  [[nodiscard]] Result error() const { return error_; }
  // A position at or past the end gives 0. Without the test the difference would be negative and
  // turn into a huge unsigned count.
  [[nodiscard]] uint64_t left() const {
    return stream_->position < end_ ? static_cast<uint64_t>(end_ - stream_->position) : 0;
  }
  core::StreamOffset position() const { return stream_->position; }
  void SeekTo(core::StreamOffset position) {
    if (error_ == kOk) error_ = SeekToPosition(stream_, position);
  }

  // Once an error is kept, later reads leave the buffer alone and return 0, so a handler may read
  // a group of fields and test error() once before using them.
  uint8_t U8() {
    uint8_t b[1] = {};
    Read(b, 1);
    return b[0];
  }
  uint16_t U16() {
    uint8_t b[2] = {};
    Read(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  int32_t I32() {
    // The low word comes first in the file. It is read in a statement of its own because the order
    // of two calls inside one expression is not fixed.
    const uint32_t low = U16();
    return static_cast<int32_t>(low | (uint32_t{U16()} << 16));
  }
  Fixed ReadFixed() {
    Fixed f;
    f.fraction = U16();
    f.integer = static_cast<int16_t>(U16());
    return f;
  }
  // A coordinate: an i16, or with 32-bit precision the integer word of a 16.16 value.
  int16_t Coord(bool wide) {
    // Takes 2 bytes, or 4 when wide. Dropping the fraction rounds down: a wide -0.5 comes out as
    // -1.
    if (!wide) return static_cast<int16_t>(U16());
    return ReadFixed().integer;
  }

 private:
  void Read(uint8_t* out, size_t n) {
    // The first error stays. Further reads do not touch the stream, so a later success cannot hide
    // it.
    if (error_ == kOk) error_ = ReadExact(stream_, out, n);
  }

  core::Stream* stream_;
  core::StreamOffset end_;
  Result error_ = kOk;
};

// The header that receives the items, and the attribute state carried through one file.
struct Parser {
  ImageHeader* src;
  Wpg2State state;
};

// Numbers have the form of version 1 record lengths.
Result ReadWpg2Number(core::Stream* stream, uint32_t* value) {
  return ReadWpgRecordLength(stream, value);
}

int16_t Low16(int64_t v) {
  // Out-of-range values go to the clamp and not through a plain cast, which would wrap 40000 to
  // -25536 and throw a point across the picture.
  return vector::ClampToShort(v);
}

// 16.16 products taken in 64 bits; the results are held to the engine's 16-bit range.
void TransformWpg2(int16_t* x, int16_t* y, const Transform& t, bool translate) {
  // Both results need both inputs, so the old pair is copied before *x is overwritten.
  const int64_t px = *x, py = *y;
  // The fraction products are added before the shift so that their carries count, and the shift
  // rounds down. With x = 3, y = 0 and sx = 1.5, 3 * 0x8000 >> 16 is 1, plus 3 * 1 gives 4; x = -3
  // gives -2 - 3 = -5.
  const int64_t nx =
      ((px * t.sx.fraction + py * t.kx.fraction + (translate ? t.txFraction : 0)) >> 16) +
      px * t.sx.integer + py * t.kx.integer + (translate ? t.tx : 0);
  const int64_t ny =
      ((py * t.sy.fraction + px * t.ky.fraction + (translate ? t.tyFraction : 0)) >> 16) +
      py * t.sy.integer + px * t.ky.integer + (translate ? t.ty : 0);
  *x = Low16(nx);
  *y = Low16(ny);
}

void TransformWpg2Point(int16_t* x, int16_t* y, const Transform& t) {
  TransformWpg2(x, y, t, true);
}

// Radii are lengths, so the translation must stay out of them; scale and skew still apply.
void TransformWpg2Extent(int16_t* x, int16_t* y, const Transform& t) {
  TransformWpg2(x, y, t, false);
}

// One record's header: class, type, extension and length. The stream's code, -256 at
// the end of the file.
Result ReadWpg2RecordHeader(core::Stream* stream, uint8_t* type, uint32_t* length) {
  // Holds the class and the type; the class is read but not passed on. *type and *length may be
  // used only when the result is 0.
  uint8_t head[2];
  uint32_t extension = 0;
  Result r = ReadExact(stream, head, 2);
  // The extension is not used, but it has a variable size and has to be read to reach the length.
  if (r == kOk) r = ReadWpg2Number(stream, &extension);
  if (r == kOk) r = ReadWpg2Number(stream, length);
  *type = head[1];
  return r;
}

// Reads the optional fields in their file order. One field too many or too few would shift
// everything behind it. Flags 0x12 (rotation and translation) take 4 + 8 + 8 + 12 = 32 bytes:
// angle, scale pair, skew pair, translation.
void ReadWpg2ObjectCharacteristics(RecordReader& in, uint16_t flags, Transform* t) {
  if (flags & kEditLock) (void)in.U16();
  if (flags & kObjectId) {
    // The top bit of the first id word announces a second word, so an id takes 2 or 4 bytes.
    if (in.U16() & 0x8000) (void)in.U16();
  }
  *t = Transform{};
  // A rotation brings its own scale pair. The scale flag is therefore looked at only without it,
  // or 8 bytes too many would be read when both are set.
  if (flags & kRotation) {
    (void)in.I32();
    t->sx = in.ReadFixed();
    t->sy = in.ReadFixed();
  } else if (flags & kScale) {
    t->sx = in.ReadFixed();
    t->sy = in.ReadFixed();
  }
  // Either flag brings the skew pair, and both together bring it once.
  if (flags & (kRotation | kSkew)) {
    t->kx = in.ReadFixed();
    t->ky = in.ReadFixed();
  }
  if (flags & kTranslation) {
    t->txFraction = in.U16();
    t->tx = in.I32();
    t->tyFraction = in.U16();
    t->ty = in.I32();
  }
  // The taper values are read past so that the primitive's own fields follow.
  if (flags & kTaper) {
    (void)in.I32();
    (void)in.I32();
  }
}

bool Wide(const Parser& p) {
  return p.state.precision == 1;
}

// Line colour, fill value, edge value and fill colour of a primitive.
Result Attributes(Parser& p, uint16_t flags) {
  // Each primitive calls this ahead of its shape item, so the attributes precede the shape in the
  // output.
  ImageHeader* h = p.src;
  if (Result r = WriteColorItem(h, GraphicalOp::LineColor, p.state.lineColour)) return r;
  // The fill word is 0 only for a filled object whose brush pattern is not 1. An unfilled object
  // and pattern 1 both give 1.
  const uint16_t fill = (flags & kFilled) ? (p.state.brushPattern == 1 ? 1 : 0) : 1;
  if (Result r = WriteWordItem(h, GraphicalOp::FillStyle, fill)) return r;
  const uint16_t edges = (flags & kFramed) ? engine::kLinesVisible : engine::kLinesInvisible;
  if (Result r = WriteWordItem(h, GraphicalOp::LineVisibility, edges)) return r;
  return WriteColorItem(h, GraphicalOp::FillColor, p.state.fillColour);
}

Result ParseWpg2PolylineRecord(Parser& p, RecordReader& in) {
  const uint16_t flags = in.U16();
  ReadWpg2ObjectCharacteristics(in, flags, &p.state.transform);
  const uint16_t count = in.U16();
  if (in.error()) return in.error();
  const size_t pointBytes = Wide(p) ? 8 : 4;
  // The count in the file is only an upper limit. The bytes left in the record and the size of one
  // item also bound it: 1000 announced points with 40 bytes left make 10 narrow points.
  const size_t n = std::min<size_t>({count, in.left() / pointBytes, kMaxItemPoints});
  PolyItem poly;
  for (size_t i = 0; i < n; ++i) {
    // x is read in its own statement because the order in which arguments are evaluated is not
    // fixed.
    const int16_t x = in.Coord(Wide(p));
    poly.Add(x, in.Coord(Wide(p)));
  }
  if (in.error()) return in.error();
  if (Result r = Attributes(p, flags)) return r;
  return poly.Write(p.src, (flags & kClosed) ? GraphicalOp::Polygon : GraphicalOp::Polyline);
}

// Cubic segments of anchor triples {incoming, anchor, outgoing}; the first segment
// closes the path from the last anchor to the first.
Result ParseWpg2PolycurveRecord(Parser& p, RecordReader& in) {
  const uint16_t flags = in.U16();
  ReadWpg2ObjectCharacteristics(in, flags, &p.state.transform);
  const uint16_t count = in.U16();
  if (in.error()) return in.error();
  const bool wide = Wide(p);
  // Three points of two coordinates, at 4 bytes each when wide and 2 otherwise.
  const size_t tripleBytes = wide ? 24 : 12;
  const size_t n = std::min<size_t>(count, in.left() / tripleBytes);
  // Leaves before anything is written, so no polygon set is begun without a curve in it.
  if (n == 0) return kOk;
  ImageHeader* h = p.src;
  if (Result r = Attributes(p, flags)) return r;
  if (Result r = WriteWordItem(h, GraphicalOp::BeginPolygonSet, 0)) return r;
  struct Pt {
    int16_t x, y;
  };
  auto point = [&] {
    const int16_t x = in.Coord(wide);
    return Pt{x, in.Coord(wide)};
  };
  auto write = [&](const std::array<Pt, 4>& pts) {
    std::array<engine::FormatPoint, 4> fp;
    for (size_t i = 0; i < 4; ++i) fp[i] = {double(pts[i].x), double(pts[i].y)};
    engine::Payload payload;
    return WriteBuiltItem(h, GraphicalOp::CubicCurve,
                      engine::BuildCubicCurve(engine::kFormatI16, fp, &payload), payload);
  };
  const core::StreamOffset first = in.position();
  // Goes to the anchor of the last triple, which is its second point. For three narrow triples
  // that is 36 - 8 = 28: 24 bytes of earlier triples plus the 4 of the incoming point.
  in.SeekTo(first + static_cast<core::StreamOffset>(n * tripleBytes - tripleBytes * 2 / 3));
  std::array<Pt, 4> seg{};
  // The closing curve takes the last anchor and its outgoing point, then, after the seek back, the
  // first triple's incoming point and anchor. A single triple makes one curve from its anchor to
  // itself.
  seg[0] = point();
  seg[1] = point();
  in.SeekTo(first);
  seg[2] = point();
  seg[3] = point();
  if (in.error()) return in.error();
  if (Result r = write(seg)) return r;
  // The stream now stands on the first triple's outgoing point. Each pass reads that point, then
  // the next incoming point and anchor, and starts from the anchor before, so n triples give n
  // curves.
  for (size_t i = 1; i < n; ++i) {
    seg[0] = seg[3];
    seg[1] = point();
    seg[2] = point();
    seg[3] = point();
    if (in.error()) return in.error();
    if (Result r = write(seg)) return r;
  }
  engine::Payload end;
  return WriteBuiltItem(h, GraphicalOp::EndPolygonSet,
                    engine::BuildEmpty(GraphicalOp::EndPolygonSet, &end), end);
}

// Only full ellipses are drawn: closed, with the start point on the end point.
Result ParseWpg2ArcRecord(Parser& p, RecordReader& in) {
  const uint16_t flags = in.U16();
  ReadWpg2ObjectCharacteristics(in, flags, &p.state.transform);
  const bool wide = Wide(p);
  int16_t v[8];
  for (int16_t& c : v) c = in.Coord(wide);
  if (in.error()) return in.error();
  int16_t cx = v[0], cy = v[1], rx = v[2], ry = v[3];
  int16_t x1 = v[4], y1 = v[5], x2 = v[6], y2 = v[7];
  // Compared as read. After the transform, rounding and clamping could make two different points
  // equal and turn an open arc into an ellipse.
  const bool full = (flags & kClosed) && x1 == x2 && y1 == y2;
  const Transform& t = p.state.transform;
  TransformWpg2Point(&cx, &cy, t);
  TransformWpg2Point(&x1, &y1, t);
  TransformWpg2Point(&x2, &y2, t);
  TransformWpg2Extent(&rx, &ry, t);
  // Any other arc is passed over without an error, and before Attributes, so it leaves no items
  // behind.
  if (!full) return kOk;
  if (Result r = Attributes(p, flags)) return r;
  const engine::EllipseRecord e{0, 0, {double(rx), double(ry)}, {double(cx), double(cy)}};
  engine::Payload payload;
  return WriteBuiltItem(p.src, GraphicalOp::Ellipse,
                    engine::BuildEllipse(engine::kFormatI16, e, &payload), payload);
}

// Rounds up. The units must be above 0, since they are the divisor; the start record tests that
// before calling.
uint16_t PitchOfUnits(int16_t units) {
  return static_cast<uint16_t>((int32_t{units} + engine::kPitchUnitsPerInch - 1) / units);
}

Result ParseWpg2StartRecord(Parser& p, RecordReader& in) {
  ImageHeader* h = p.src;
  const auto unitsX = static_cast<int16_t>(in.U16());
  const auto unitsY = static_cast<int16_t>(in.U16());
  p.state.precision = in.U8();
  if (in.error()) return in.error();
  // Units of 0 or below say nothing: the other axis's pitch, or the default.
  const uint16_t pitchX = unitsX > 0 ? PitchOfUnits(unitsX) : 0;
  const uint16_t pitchY = unitsY > 0 ? PitchOfUnits(unitsY) : 0;
  // If only one axis has positive units, both axes get its pitch. If neither has, both get
  // kDefaultPitch.
  h->pitchX = pitchX ? pitchX : (pitchY ? pitchY : kDefaultPitch);
  h->pitchY = pitchY ? pitchY : h->pitchX;
  const bool wide = p.state.precision != 0;
  // These four coordinates are not used, but the corners of the picture follow them.
  for (int i = 0; i < 4; ++i) (void)in.Coord(wide);
  // Held in 32 bits because the difference of two 16-bit corners may not fit in 16: from -20000 to
  // 20000 is 40000.
  const int32_t x1 = in.Coord(wide), y1 = in.Coord(wide);
  const int32_t x2 = in.Coord(wide), y2 = in.Coord(wide);
  if (in.error()) return in.error();
  h->originX = static_cast<int16_t>(x1);
  h->originY = static_cast<int16_t>(y1);
  h->width = x2 - x1;
  h->height = y2 - y1;
  // ParseWpg2Records takes these flags as the sign that a start record was read. They have to be
  // set last, after the error tests.
  h->flags = engine::kHeaderVector | engine::kHeaderYUp;
  return kOk;
}

Result ParseWpg2BrushForeColorRecord(Parser& p, RecordReader& in) {
  const uint8_t gradient = in.U8();
  if (gradient == 0) {
    p.state.fillColour.red = in.U8();
    p.state.fillColour.green = in.U8();
    p.state.fillColour.blue = in.U8();
    (void)in.U8();
    return in.error();
  }
  const uint16_t count = in.U16();
  // Each colour takes 4 bytes. With no complete colour the old fill colour stays and the division
  // below is never reached.
  const size_t n = std::min<size_t>(count, in.left() / 4);
  if (in.error() || n == 0) return in.error();
  // A gradient is replaced by its average colour. 65535 entries of 255 sum to 16,711,425, which
  // fits. Two reds of 100 and 201 give 301 / 2 = 150.
  uint32_t sums[3] = {};
  for (size_t i = 0; i < n; ++i) {
    for (uint32_t& sum : sums) sum += in.U8();
    (void)in.U8();
  }
  if (in.error()) return in.error();
  p.state.fillColour = {static_cast<uint8_t>(sums[0] / n), static_cast<uint8_t>(sums[1] / n),
                        static_cast<uint8_t>(sums[2] / n)};
  return kOk;
}

Result Dispatch(Parser& p, uint8_t type, RecordReader& in) {
  switch (type) {
    case kStart:
      return ParseWpg2StartRecord(p, in);
    case kPolyline:
    case kPolyspline:
      return ParseWpg2PolylineRecord(p, in);
    case kPolycurve:
      return ParseWpg2PolycurveRecord(p, in);
    case kArc:
      return ParseWpg2ArcRecord(p, in);
    case kPenSize: {
      // The mean of both sides, taken in 32 bits so that two large words do not overflow, and at
      // least 1: sides 3 and 4 give 3, sides 0 and 0 give 1.
      const uint32_t w = in.U16(), hgt = in.U16();
      p.state.penSize = static_cast<uint16_t>(std::max<uint32_t>((w + hgt) / 2, 1));
      return in.error();
    }
    case kDpPenSize: {
      // The integer words are signed, so a mean of 0 or below also becomes 1.
      const int32_t w = in.ReadFixed().integer, hgt = in.ReadFixed().integer;
      p.state.penSize = static_cast<uint16_t>(std::max<int32_t>((w + hgt) / 2, 1));
      return in.error();
    }
    case kBrushForeColour:
      return ParseWpg2BrushForeColorRecord(p, in);
    case kBrushBackColour:
      // The record loop would pass these bytes anyway. Reading them makes a record cut short here
      // return the end-of-file code.
      for (int i = 0; i < 4; ++i) (void)in.U8();
      return in.error();
    case kBrushPattern:
      p.state.brushPattern = in.U16();
      return in.error();
    default:
      return kOk;
  }
}

// The records stopped at `stop` (a record header or a record cut short) and the record
// begun there was due to end at `due`: unless that is the file's end, the drawing ended
// early and warning 15 gives the bytes read up to `stop` of the bytes due.
void NoteRecordsEnded(ImageHeader* src, core::StreamOffset fileStart, core::StreamOffset stop,
                      core::StreamOffset due) {
  core::Stream* stream = src->stream;
  // Seeking to the end is how the file's size is found, and the stream stays there. This may
  // therefore run only when no more records will be read.
  if (stream->seek(stream, 0, core::kSeekEnd) != kOk) return;
  const core::StreamOffset fileEnd = stream->position;
  // Quiet only if reading reached the file's end and the record was not due beyond it. In a file
  // of 1000 bytes at position 0, a record begun at 990 and due to end at 1200 is reported as 990
  // of 1200 bytes.
  if (stop >= fileEnd && due <= fileEnd) return;
  VectorDataEndedEarly(src, static_cast<size_t>(std::max<core::StreamOffset>(stop - fileStart, 0)),
                       static_cast<size_t>(std::max(fileEnd, due) - fileStart));
}

Result ReadWpg2Records(Parser& p, core::StreamOffset fileStart) {
  core::Stream* stream = p.src->stream;
  // The last record begun, from its header to the end its length gives.
  core::StreamOffset lastStart = stream->position, lastEnd = stream->position;
  for (;;) {
    const core::StreamOffset start = stream->position;
    uint8_t type = 0;
    uint32_t length = 0;
    const Result r = ReadWpg2RecordHeader(stream, &type, &length);
    // Running out of file at a header is the loop's normal way out, so the result is 0 and the
    // items written so far stand.
    if (r == kErrEndOfFile) {
      // A last record that passes the file's end was cut; else the file may end in a header.
      if (lastEnd > start) NoteRecordsEnded(p.src, fileStart, lastStart, lastEnd);
      else NoteRecordsEnded(p.src, fileStart, start, start);
      return kOk;
    }
    if (r != kOk) return r;
    if (Aborted(p.src)) return kErrUserAbort;
    const core::StreamOffset end = stream->position + static_cast<core::StreamOffset>(length);
    lastStart = start;
    lastEnd = end;
    RecordReader in(stream, end);
    if (Result handled = Dispatch(p, type, in)) {
      // The end-of-file code is still returned. ParseWpg2Records turns it into success, which
      // keeps the drawing up to the cut.
      if (handled == kErrEndOfFile) NoteRecordsEnded(p.src, fileStart, start, end);
      return handled;
    }
    // Handlers may stop anywhere in their record; this seek puts the stream on the next header
    // whatever they read.
    if (Result seek = SeekToPosition(stream, end)) return seek;
  }
}

}  // namespace

Result ParseWpg2Records(ImageHeader* src, ReaderState* state, core::StreamOffset fileStart) {
  Parser p{src, {}};
  Result result = ReadWpg2Records(p, fileStart);
  if (result == kErrEndOfFile) result = kOk;
  // Tested after the loop and stronger than its result: without a start record the picture has no
  // size or flags, whatever else happened.
  if (!(src->flags & (engine::kHeaderYUp | engine::kHeaderVector))) result = kErrSourceCorrupt;
  state->declared.assign(std::begin(kDeclaredOps), std::end(kDeclaredOps));
  // Points into the vector in the state, so the vector must not be reassigned while the header is
  // in use.
  src->declaredOps = state->declared.data();
  // The dictionary stays empty, as this parser writes no text.
  src->fontDictionary = core::ListCreate();
  if (!src->fontDictionary) return kErrInsufficientMemory;
  static constexpr uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
  std::copy(std::begin(kBlackWhite), std::end(kBlackWhite), state->palette);
  SetIndexedPalette(src, state->palette, 1);
  src->whiteIndex = 1;
  src->blackIndex = 0;
  // Every item was written during open, so no process call is needed to deliver more.
  src->done = 1;
  return result;
}

}  // namespace krpls::formats::wpg
