// The pipeline's handlers that are left when lines, curves, text, polygon sets and
// colours are taken away: the end record, the answers to undeclared and ignored
// operators, the generic forwarder that keeps the context's copy of every attribute it
// passes on, the store of attributes the destination cannot take, page ends, marker
// sizes, markers and poly-markers.
#include <cmath>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/plan_steps.h"
#include "vector/pipeline_handlers.h"
#include "vector/vector_utils.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;

// dx and dy are measured from the marker's centre, not from the previous step. line tells a stroke
// from a plain move.
struct MarkerStep {
  bool line;
  int16_t dx;
  int16_t dy;
};

// count is the number of steps in use; the rest of the array stays zero. The longest path takes 14
// of the 16 places.
struct MarkerShape {
  int count;
  MarkerStep steps[16];
};

// Offsets in 1/256 of half the marker size; every path ends with a move to its centre.
constexpr MarkerShape kMarkerShapes[7] = {
    {2, {{true, 0, 0}, {false, 0, 0}}},
    {5, {{false, 0, 256}, {true, 0, -256}, {false, 256, 0}, {true, -256, 0}, {false, 0, 0}}},
    {7,
     {{false, 256, 0},
      {true, -256, 0},
      {false, 128, 224},
      {true, -128, -224},
      {false, -128, 224},
      {true, 128, -224},
      {false, 0, 0}}},
    {6,
     {{false, 256, 256},
      {true, 256, -256},
      {true, -256, -256},
      {true, -256, 256},
      {true, 256, 256},
      {false, 0, 0}}},
    {5,
     {{false, 256, 256}, {true, -256, -256}, {false, 256, -256}, {true, -256, 256}, {false, 0, 0}}},
    {6,
     {{false, 0, 256}, {true, 256, 0}, {true, 0, -256}, {true, -256, 0}, {true, 0, 256}, {false, 0, 0}}},
    {14,
     {{false, 256, 0},
      {true, 224, 128},
      {true, 128, 224},
      {true, 0, 256},
      {true, -128, 224},
      {true, -224, 128},
      {true, -256, 0},
      {true, -224, -128},
      {true, -128, -224},
      {true, 0, -256},
      {true, 128, -224},
      {true, 224, -128},
      {true, 256, 0},
      {false, 0, 0}}},
};

// The angles of text add the pipeline matrix's rotation, with 16-bit wrap-around.
uint16_t AdjustAngle(uint16_t angle, const PrimitivePipelineContext* ctx) {
  // 0xC000 plus 0x8000 wraps to 0x4000, that is 270 plus 180 degrees read as 90.
  return static_cast<uint16_t>(angle + ctx->matrix->angle);
}

// Stores the low byte first, one byte at a time, so neither the host's byte order nor the
// alignment of payload matters.
void PutWord(void* payload, uint16_t value) {
  auto* bytes = static_cast<uint8_t*>(payload);
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

// The bookkeeping both the forwarder and the store do; *handled tells whether the
// operator is one of theirs. The angle operators rewrite their payload.
Result KeepAttribute(ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload,
                     uint16_t word, bool* handled) {
  *handled = true;
  uint16_t value = 0;
  // This first switch decides which operators belong here and reads their word before any context
  // field changes, so a bad payload leaves the context as it was.
  switch (word) {
    case 26:
    case 27:
    case 28:
    case 29:
    case 31:
    case 49:
    case 59:
    case 60:
      if (Result r = engine::ReadWord(RecordBytes(payload), &value)) return r;
      break;
    default:
      *handled = false;
      return kOk;
  }
  switch (word) {
    case 26:
    case 28:
      value = AdjustAngle(value, ctx);
      // The rewritten word stays in the payload, so a caller that writes the record afterwards
      // passes on the angle with the matrix rotation already added. Running the same payload
      // through twice would add it twice.
      PutWord(payload, value);
      (word == 26 ? ctx->textAngle : ctx->charOrientation) = value;
      return RebuildFontMatrix(dst, ctx);
    case 27:
      ctx->charUpAngle = value;
      return RebuildFontMatrix(dst, ctx);
    case 29:
      ctx->lineStyle = static_cast<int16_t>(value);
      return kOk;
    case 31:
      ctx->fillStyle = static_cast<int16_t>(value);
      return kOk;
    case 49:
      ctx->lineVisibility = static_cast<int16_t>(value);
      return kOk;
    case 59:
      ctx->last59 = static_cast<int16_t>(value);
      return kOk;
    // Only 60 can arrive here, because the first switch has sent all other operators away.
    default:
      ctx->last60 = static_cast<int16_t>(value);
      return kOk;
  }
}

Result WriteRecord(ImageHeader* dst, void* payload) {
  // A negative result merely signals failure; the reason has to be fetched from the file itself.
  if (core::OpFileWriteBuiltItem(dst->opFile, payload) < 0) return core::OpFileGetError(dst->opFile);
  return kOk;
}

}  // namespace

Result ApplyYAxisFlip(AffineMatrix* matrix, const ImageHeader* header) {
  if (!(header->flags & engine::kHeaderYDown)) return kOk;
  // The mirror is appended to the matrix, so it negates the finished y, including any translation:
  // a point that came out as (3, 5) now comes out as (3, -5).
  return ComposeAffineMatrix(matrix, 1, -1, 0, 0, 0, 0, 0);
}

Result RebuildFontMatrix(ImageHeader* dst, PrimitivePipelineContext* ctx) {
  // The old matrix is released and the pointer cleared before the new one is made, so a failure
  // below leaves null and not a pointer to freed memory.
  FreeAffineMatrix(ctx->fontMatrix);
  ctx->fontMatrix = nullptr;
  // Without a font the design size counts as 1, so the character size itself becomes the scale.
  // The float type also keeps the divisions below from being cut to whole numbers: 12 over 1000
  // must give 0.012.
  const float designWidth = ctx->font ? ctx->font->designWidth : 1;
  const float designHeight = ctx->font ? ctx->font->designHeight : 1;
  // Whole degrees, halves up.
  const auto degrees = static_cast<float>(std::floor(ctx->textAngle * 360.0 / 65536.0 + 0.5));
  // A text angle of 0x2000 arrives here as 45 degrees, and one of 100 units, about 0.55 degrees,
  // as 1. The matrix carries scale and rotation but no translation, so glyphs still have to be
  // placed separately.
  ctx->fontMatrix = CreateAffineMatrix(ctx->charWidth / designWidth, ctx->charHeight / designHeight,
                                       0, 0, degrees, 0, 0);
  if (!ctx->fontMatrix) return kErrNoMemory;
  return ApplyYAxisFlip(ctx->fontMatrix, dst);
}

Result EmitEndRecord(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext*, void*) {
  // The end item is an operator word with no payload.
  return WriteItem(dst, core::kOpEndItem, nullptr, 0);
}

Result RejectUndeclaredOperator(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*) {
  return kErrUndeclaredOp;
}

Result IgnorePrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*) {
  return kOk;
}

Result NotBuiltPrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*) {
  return kErrInternal;
}

Result EmptyPrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*) {
  return kOk;
}

Result ForwardPrimitive(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                        void* payload) {
  // A record whose word carries a coordinate format touches no context field. What is
  // passed on unchanged must hold what its operator needs.
  const uint16_t word = RecordWord(payload);
  // This check comes before any context field is set, so a malformed record neither changes the
  // state nor reaches the destination.
  if (Result r = engine::CheckOpPayload(word, RecordBytes(payload))) return r;
  uint16_t value = 0;
  // These three are passed on unchanged, with the context keeping a copy of the value. The format
  // bits are part of word, so a record that carries them matches none of the cases.
  switch (word) {
    case 16:
    case 17:
    case 52:
      if (Result r = engine::ReadWord(RecordBytes(payload), &value)) return r;
      if (word == 16) ctx->penColorIndex = value;
      if (word == 17) ctx->lineWidth = static_cast<int16_t>(value);
      if (word == 52) ctx->backgroundMode = static_cast<int16_t>(value);
      return WriteRecord(dst, payload);
    case 21: {
      bool replaced = false;
      if (Result r = PlacePackedBand(dst, *ctx->matrix, MutableRecordBytes(payload), &replaced)) {
        return r;
      }
      // A 4-bit band reaches the destination as its two 8-bit halves only.
      return replaced ? kOk : WriteRecord(dst, payload);
    }
    case 38: {
      // The parsed form serves only as a check; the context keeps the raw payload bytes.
      engine::TextAlignRecord align;
      if (Result r = engine::ReadTextAlign(RecordBytes(payload), &align)) return r;
      std::memcpy(ctx->textAlign, payload, sizeof ctx->textAlign);
      return WriteRecord(dst, payload);
    }
    default:
      break;
  }
  bool handled = false;
  // A failed font-matrix rebuild ends the handler before anything is written.
  if (Result r = KeepAttribute(dst, ctx, payload, word, &handled)) return r;
  // handled is not consulted, because records that KeepAttribute does not know are passed on as
  // well. For the angle operators the payload written here is the adjusted one.
  return WriteRecord(dst, payload);
}

Result StoreAttributeState(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                           void* payload) {
  const uint16_t word = RecordWord(payload);
  bool handled = false;
  // Leaves on an error or when the operator has been dealt with; only the rest goes on to the
  // background operators below. No path through this handler writes a record.
  if (Result r = KeepAttribute(dst, ctx, payload, word, &handled); r || handled) return r;
  if (word == 50) {
    uint16_t index = 0;
    if (Result r = engine::ReadWord(RecordBytes(payload), &index)) return r;
    // The index is kept even when it lies beyond the palette; only the colour depends on the
    // lookup.
    ctx->backgroundIndex = index;
    // An index beyond the source's palette leaves the colour as it was.
    const size_t entries = src->palette ? size_t{1} << std::min<uint8_t>(src->bitsPerPixel, 8) : 0;
    // Without a palette entries is 0, so the null pointer is never used. With 4 bits per pixel
    // there are 16 entries of three bytes: index 5 reads bytes 15 to 17, and index 16 is skipped.
    if (index < entries) {
      const uint8_t* rgb = src->palette + 3 * size_t{index};
      ctx->backgroundColor = {rgb[0], rgb[1], rgb[2]};
    }
    return kOk;
  }
  if (word == 51) {
    // Read into a local first, so a short or broken record leaves the stored colour intact.
    engine::Rgb color;
    if (Result r = engine::ReadColor(RecordBytes(payload), &color)) return r;
    ctx->backgroundColor = color;
  }
  return kOk;
}

Result ForwardPageEnd(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                      void* payload) {
  bool hasGeometry = false;
  engine::PageGeometry page;
  if (Result r = engine::ReadEndPage(RecordBytes(payload), &hasGeometry, &page)) return r;
  // The first page end records the page it ends as well as the next one.
  const bool first = ctx->pageList == nullptr;
  if (first) {
    ctx->pageList = core::ListCreate();
    if (!ctx->pageList) return kErrInsufficientMemory;
  }
  // The first page end adds two nodes with the same geometry and later ones add one each, so three
  // page ends leave four nodes, one more than the number of ends.
  for (int i = first ? 2 : 1; i > 0; --i) {
    auto* node = static_cast<PipelinePage*>(core::ListNewNode(sizeof(PipelinePage)));
    if (!node) return kErrInsufficientMemory;
    // A record without geometry falls back on the size and origin of the source header.
    if (hasGeometry) {
      *node = {static_cast<int16_t>(page.width), static_cast<int16_t>(page.height), page.originX,
               page.originY, {}};
    } else {
      *node = {static_cast<int16_t>(src->width), static_cast<int16_t>(src->height), src->originX,
               src->originY, {}};
    }
    // A node that could not be appended does not belong to the list and must be freed here; nodes
    // added earlier stay in ctx->pageList.
    if (Result r = core::ListAppend(ctx->pageList, node)) {
      (void)core::ListFreeNode(node);
      return r;
    }
  }
  // Written last, so a page end that could not be recorded does not appear in the destination
  // either.
  return WriteRecord(dst, payload);
}

Result EmulatePageEnd(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext*, void*) {
  // The page break becomes a new file instead of a record, and the geometry in the payload is not
  // looked at.
  return engine::OpenNextPageFile(dst);
}

Result ForwardOp44(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                   void* payload) {
  int16_t size = 0;
  if (Result r = engine::ReadSignedWord(RecordBytes(payload), &size)) return r;
  // The context keeps the size in source units, while the record written below carries the scaled
  // one. DrawMarker puts its offsets through the matrix, so storing the scaled size would apply
  // the scale twice.
  ctx->markerSize = size;
  // Size 10 from a source 200 wide to a destination 500 wide becomes 10 x 500 / 200 = 25. The
  // product is taken in 64 bits before the division, which drops the fraction.
  const int64_t scaled = int64_t{size} * ExtentOrOne(dst->width) / ExtentOrOne(src->width);
  engine::Payload out;
  if (Result r = engine::BuildWord(GraphicalOp::MarkerSize,
                                   static_cast<uint16_t>(ClampToShort(scaled)), &out)) {
    return r;
  }
  return WriteItem(dst, MakeOpWord(GraphicalOp::MarkerSize), out.data(), out.size());
}

Result EmulateOp44(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  int16_t size = 0;
  if (Result r = engine::ReadSignedWord(RecordBytes(payload), &size)) return r;
  // Nothing is written, as the size takes effect when DrawMarker turns a marker into segments.
  ctx->markerSize = size;
  return kOk;
}

Result ForwardOp45(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext*, void* payload) {
  engine::MarkerRecord marker;
  // The marker is parsed only to refuse a malformed record; the payload itself goes out unchanged.
  if (Result r = engine::ReadMarker(RecordBytes(payload), &marker)) return r;
  return WriteRecord(dst, payload);
}

Result EmulateOp45(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                   void* payload) {
  engine::MarkerRecord marker;
  if (Result r = engine::ReadMarker(RecordBytes(payload), &marker)) return r;
  (void)DrawMarker(ctx->current.x, ctx->current.y, marker.shape, marker.colorIndex, dst, ctx);
  // The result of DrawMarker is dropped, so a shape outside 1 to 7 draws nothing and the pipeline
  // still goes on. The centre is ctx->current as it stands, which is already in destination
  // coordinates.
  return kOk;
}

Result ForwardOp43(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                   void* payload) {
  // With clipping active but no clip rectangle the record cannot be passed on whole; it is broken
  // into segments that go through EmitClippedSegment.
  if (!ctx->hasClipRect && ctx->clipActive) return EmulateOp43(src, dst, ctx, payload);
  engine::PolyMarkerRecord record;
  if (Result r = engine::ReadPolyMarker(RecordWord(payload), RecordBytes(payload), &record)) {
    return r;
  }
  std::vector<engine::FormatPoint> points;
  for (size_t i = 0; i < record.points.size(); ++i) {
    const Point16 p = TransformPoint(*ctx->matrix, ToPoint16(record.points[i]));
    points.push_back(ToFormatPoint(p));
  }
  engine::Payload out;
  // The points are written as 16-bit integers whatever format the source record used, which fits
  // the result of TransformPoint.
  if (Result r = engine::BuildPolyMarker(engine::kFormatI16, record.shape, record.second, points,
                                         &out)) {
    return r;
  }
  // The box as the record gave it, through the matrix like the points.
  const Point16 low = TransformPoint(*ctx->matrix, ToPoint16(record.boxMin));
  const Point16 high = TransformPoint(*ctx->matrix, ToPoint16(record.boxMax));
  for (int i = 0; i < 4; ++i) {
    const int16_t v = i == 0 ? low.x : i == 1 ? low.y : i == 2 ? high.x : high.y;
    // The four box values replace bytes 6 to 13 of the built payload, in the order low x, low y,
    // high x, high y. This offset has to follow the layout that BuildPolyMarker produces.
    PutWord(out.data() + 6 + 2 * i, static_cast<uint16_t>(v));
  }
  if (Result r = WriteItem(dst, MakeOpWord(GraphicalOp::PolyMarker), out.data(), out.size())) {
    return r;
  }
  // The position moves only after a successful write, and a record without points leaves it alone.
  if (!points.empty()) ctx->current = ToPoint16(points.back());
  return kOk;
}

Result EmulateOp43(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx,
                   void* payload) {
  engine::PolyMarkerRecord record;
  if (Result r = engine::ReadPolyMarker(RecordWord(payload), RecordBytes(payload), &record)) {
    return r;
  }
  for (size_t i = 0; i < record.points.size(); ++i) {
    const Point16 p = TransformPoint(*ctx->matrix, ToPoint16(record.points[i]));
    // The first point is its own start, so no line is drawn from the old position; each later
    // point is joined to the one before it.
    if (Result r = EmitClippedSegment(i == 0 ? p : ctx->current, p, dst, ctx)) return r;
    // Set before the marker is drawn, because its strokes start from ctx->current. It also keeps
    // the next joining line right when DrawMarker refuses the shape and returns early.
    ctx->current = p;
    (void)DrawMarker(p.x, p.y, record.shape, record.second, dst, ctx);
  }
  return kOk;
}

Result DrawMarker(int16_t x, int16_t y, int16_t shape, uint16_t, ImageHeader* dst,
                  PrimitivePipelineContext* ctx) {
  if (shape < 1 || shape > 7) return kErrInvalidOp;
  // Only the matrix's scale, rotation, shear and flip act on the offsets.
  AffineMatrix linear = *ctx->matrix;
  // x and y have been through the matrix already, so leaving the translation in would add it a
  // second time to every offset.
  linear.txMantissa = linear.tyMantissa = 0;
  linear.txShift = linear.tyShift = 0;
  // An odd size loses its half: 9 gives 4. For size 20, half is 10, and a step of 224 becomes 2240
  // >> 8 = 8, while -224 becomes -9, as the shift rounds down.
  const int32_t half = ctx->markerSize >> 1;
  const MarkerShape& path = kMarkerShapes[shape - 1];
  for (int i = 0; i < path.count; ++i) {
    const MarkerStep& step = path.steps[i];
    const Point16 offset{ClampToShort((half * step.dx) >> 8), ClampToShort((half * step.dy) >> 8)};
    const Point16 turned = TransformPoint(linear, offset);
    // The sum is made in 32 bits and then held to the short range, so a marker near the edge is
    // flattened there instead of wrapping to the other side.
    const Point16 q{ClampToShort(int32_t{turned.x} + x), ClampToShort(int32_t{turned.y} + y)};
    // A move uses its target as both ends, which gives a segment without length; a stroke begins
    // at the current position.
    const Point16 from = step.line ? ctx->current : q;
    if (Result r = EmitClippedSegment(from, q, dst, ctx)) return r;
  }
  // The path may have left the destination's position elsewhere, so it is brought back to the
  // centre along with ctx->current. Lines that follow then start from the marker's own point.
  if (Result r = WritePointItem(dst, GraphicalOp::MoveTo, {x, y})) return r;
  ctx->current = {x, y};
  return kOk;
}

}  // namespace krpls::vector
