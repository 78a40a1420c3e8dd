// Transform-layer handlers of stroke text, drawn glyph by glyph from the stroke font
// through the nested transform, and of line widths, scaled like lengths.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/memory.h"
#include "vector/pipeline_handlers.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"

namespace krpls::vector {
namespace {

constexpr double kTurnRadians = 6.2831853;
constexpr uint16_t kOpRealLineWidth = 0x3011;

// The move from a glyph's font units to source coordinates. The pen is already scaled by sx, while
// u and v are not, and both are measured from origin along the unturned baseline.
struct TextFrame {
  float sx = 1, sy = 1;
  float cosine = 1, sine = 0;
  bool turned = false;
  float origin[3] = {};
  float pen = 0;
};

// With sx 0.5 and a pen of 10, u = 8 lands at x = 14. The turn is applied to that offset before
// origin is added, so the text turns about its anchor and not about the coordinate origin.
TaggedPoint GlyphPoint(const TransformContext* tc, const TextFrame& frame, int16_t u, int16_t v) {
  float x = u * frame.sx + frame.pen;
  float y = v * frame.sy;
  if (frame.turned) RotateOffset(&x, &y, frame.cosine, frame.sine);
  TaggedPoint out;
  TransformPointThroughStack(
      tc, tc->base,
      MakeFloatPoint(kCoord3D, frame.origin[0] + x, frame.origin[1] + y, frame.origin[2]), &out);
  return out;
}

// The records of one glyph item, in 16-bit font units.
Result DrawGlyph(TransformContext* tc, const TextFrame& frame, const uint8_t* bytes, size_t size) {
  core::ByteCursor cursor(bytes, size);
  while (cursor.remaining() >= 4) {
    const uint16_t word = cursor.U16Le();
    const uint16_t length = cursor.U16Le();
    const uint16_t op = engine::OpNumber(word);
    if (op == 0) break;
    // The record gets a cursor of its own, bounded by length, so a record too short for its points
    // fails there without reading into the next one. An op other than 1, 2 or 3 draws nothing.
    core::ByteCursor record = cursor.Sub(length);
    if (!cursor.ok()) break;
    if (op == 1 || op == 2) {
      const int16_t u = record.I16Le(), v = record.I16Le();
      if (!record.ok()) continue;
      const TaggedPoint p = GlyphPoint(tc, frame, u, v);
      if (Result r = op == 1 ? EmitMoveTo(tc, p) : EmitLineTo(tc, p)) return r;
    } else if (op == 3) {
      const uint16_t n = record.U16Le();
      record.Skip(8);
      TaggedPoint first{};
      // The first point is a move and the later ones are lines. If the record ends early, the
      // points already read stay drawn, but the closing line back to the first point is left out.
      for (uint16_t i = 0; i < n; ++i) {
        const int16_t u = record.I16Le(), v = record.I16Le();
        if (!record.ok()) break;
        const TaggedPoint p = GlyphPoint(tc, frame, u, v);
        if (i == 0) first = p;
        if (Result r = i == 0 ? EmitMoveTo(tc, p) : EmitLineTo(tc, p)) return r;
      }
      if (n > 0 && record.ok()) {
        if (Result r = EmitLineTo(tc, first)) return r;
      }
    }
  }
  return kOk;
}

// The result is already scaled by sy, so it can be turned together with dx. An alignment not
// listed here keeps the anchor's own height.
float AlignmentDy(uint8_t vertical, float sy, float height, float descent) {
  switch (vertical) {
    case engine::kAlignBottom:
      return -(height - descent) * sy;
    case engine::kAlignCellCentre:
      return sy * (height * 0.5f - descent);
    case engine::kAlignCapTop:
    case engine::kAlignCellTop:
      return -height * sy;
    default:
      return 0;
  }
}

// An entry with opWord 0 ends the list, and a null list declares nothing.
bool DeclaresWord(const ImageHeader* header, uint16_t opWord) {
  for (const engine::DeclaredOp* e = header->declaredOps; e && e->opWord != 0; ++e) {
    if (e->opWord == opWord) return true;
  }
  return false;
}

double RealWidth(const ImageHeader* header) {
  return header->floatExtent.x > 0 ? header->floatExtent.x : header->width;
}

}  // namespace

void RotateOffset(float* x, float* y, float cosine, float sine) {
  // Both results need the old x and y, so these are copied before either is overwritten. A quarter
  // turn takes (1, 0) to (0, 1), the opposite sense to RotateVector.
  const float u = *x, v = *y;
  *x = u * cosine - v * sine;
  *y = u * sine + v * cosine;
}

// Measures the whole string first, shifts the anchor for alignment, then draws glyph by glyph
// through DrawGlyph while the pen advances. A missing font or an empty text is no error and draws
// nothing.
Result TransformText(ImageHeader*, ImageHeader*, PrimitivePipelineContext* ctx, void* payload) {
  TransformContext* tc = ctx->transform;
  std::string_view text;
  if (engine::ReadText(RecordBytes(payload), &text)) return kErrInvalidOp;
  const FontHeader* font = ctx->font;
  if (!font || text.empty()) return kOk;
  const float width = font->designWidth, height = font->designHeight;
  // A cell of no size gives no scale: the text is left out.
  if (width <= 0 || height <= 0) return kOk;
  const float descent = height - static_cast<float>(font->ascent);
  TextFrame frame;
  // A character width of 12 over a design width of 24 gives 0.5 source units for each font unit.
  frame.sx = tc->charWidth / width;
  frame.sy = tc->charHeight / height;
  // The shifts below change this copy, so the context's last source point stays as it was.
  std::memcpy(frame.origin, tc->lastSource, sizeof frame.origin);
  float total = 0;
  for (unsigned char c : text) total += static_cast<float>(GetCharAdvance(c, *font));
  float dx = 0;
  // An advance total of 40 units at sx 0.5 shifts centred text by -10 and right-aligned text by
  // -20.
  if (ctx->textAlign[0] == engine::kAlignCentre) dx = -0.5f * total * frame.sx;
  if (ctx->textAlign[0] == engine::kAlignRight) dx = -total * frame.sx;
  float dy = AlignmentDy(ctx->textAlign[1], frame.sy, height, descent);
  if (ctx->textAngle != 0) {
    const double theta = ctx->textAngle * kTurnRadians / 65536;
    frame.turned = true;
    frame.cosine = static_cast<float>(std::cos(theta));
    frame.sine = static_cast<float>(std::sin(theta));
    // The alignment shift must turn with the text, or turned text would be moved along the
    // unturned axes.
    RotateOffset(&dx, &dy, frame.cosine, frame.sine);
  }
  frame.origin[0] += dx;
  frame.origin[1] += dy;
  for (unsigned char c : text) {
    size_t size = 0;
    void* glyph =
        ctx->fontFile ? core::LoadIndexedItemCopy(ctx->fontFile, GlyphItemId(c), &size) : nullptr;
    if (glyph) {
      // The glyph copy is freed before the result is looked at, so a failed draw does not leak it.
      const Result r = DrawGlyph(tc, frame, static_cast<const uint8_t*>(glyph), size);
      (void)core::MemFree(glyph);
      if (r) return r;
    }
    // The pen also moves past a glyph that could not be loaded, which leaves a gap of its width
    // and keeps the total measured above valid.
    frame.pen += static_cast<float>(GetCharAdvance(c, *font)) * frame.sx;
  }
  return kOk;
}

// The width left in the context is a whole number and never 0, whichever branch sets it. It is set
// even when the destination declares no line width and nothing is written.
Result TransformLineWidth(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                          void* payload) {
  TransformContext* tc = ctx->transform;
  double width = 0;
  const uint16_t word = RecordWord(payload);
  if (engine::ReadLineWidth(word, RecordBytes(payload), &width)) return kErrInvalidOp;
  if (engine::OpFormat(word) == engine::kFormatF32) {
    const float in[3] = {static_cast<float>(width), 0, 0};
    float out[3];
    TransformSizeFloats(tc, tc->base, in, out);
    // A destination that declares the real width gets the float itself, low byte first whatever
    // the host's byte order, and the context's width becomes 1.
    if (DeclaresWord(dst, kOpRealLineWidth)) {
      ctx->lineWidth = 1;
      const uint32_t bits = std::bit_cast<uint32_t>(out[0]);
      const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
      return WriteItem(dst, kOpRealLineWidth, bytes, sizeof bytes);
    }
    // The fraction is cut off here, so 2.9 becomes 2 and 0.7 becomes 0, which is then raised to 1.
    const int16_t w = TruncFloatToShort(std::fabs(out[0]));
    ctx->lineWidth = w == 0 ? 1 : w;
  } else {
    // A source of no width leaves the width unscaled.
    const double scale = src->width > 0 ? RealWidth(dst) / src->width : 1.0;
    // This branch rounds to nearest: a width of 5 from a source 1000 wide to a destination 500
    // wide gives 2.5 + 0.5, so 3.
    const int16_t w = TruncFloatToShort(width * scale + 0.5);
    ctx->lineWidth = w == 0 ? 1 : w;
  }
  if (!DeclaresWord(dst, engine::MakeOpWord(engine::GraphicalOp::LineWidth))) return kOk;
  engine::Payload record;
  if (Result r = engine::BuildLineWidth(engine::kFormatI16, ctx->lineWidth, &record)) return r;
  return WriteItem(dst, engine::MakeOpWord(engine::GraphicalOp::LineWidth), record.data(),
                   record.size());
}

}  // namespace krpls::vector
