// Text in the pipeline: font selection, character sizes, alignment and the text
// itself, forwarded when the destination draws it in the font, size, angle and
// alignment asked for, otherwise drawn with the strokes of a stroke font.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "platform/code_pages.h"
#include "raster/color_adjust.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "vector/band_merge.h"
#include "vector/color_cache.h"
#include "vector/pipeline_handlers.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;

// Option keys are joined from a tag, one of these codes and a font name, with no separator. A
// source tagged ABC with font ROMAN looks for its substitute face under ABCSFROMAN. The "DF" key
// starts with the destination's tag instead, though it too is looked up in the source's options.
constexpr char kOptionSubstitute[] = "SF";
constexpr char kOptionFontSize[] = "FS";
constexpr char kOptionUseStrokeFont[] = "USF";
constexpr char kOptionDestinationFace[] = "DF";
constexpr char kDefaultFace[] = "DEFAULT";
constexpr char kStrokeFace[] = "VSKSTROKE";
// A dictionary entry with this id is a catch-all. In the source it stands in for an id that has no
// entry of its own; in the destination it means that fonts it does not list by name can still be
// forwarded.
constexpr int16_t kAnyFontId = -1;
// Seven 16-bit values; it has to match what AddTextBox writes.
constexpr size_t kTextBoxBytes = 14;

// The length is bounded because a tag may fill its whole array and then has no terminating zero.
std::string TagOf(const ImageHeader* header) {
  return std::string(header->tag, strnlen(header->tag, sizeof header->tag));
}

// A null result means that the header has no options or the key is not set; callers treat both as
// "not configured".
const char* SourceOption(const ImageHeader* src, const std::string& key) {
  return src->tags ? core::GetTag(src->tags, key.c_str()) : nullptr;
}

// Linear search in which the first entry with the id wins, so with duplicate ids the list order
// decides. Null means none was found.
const engine::FontDictionaryEntry* FindFontEntry(const core::List* dictionary, int16_t id) {
  for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(dictionary)); e;
       e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
    if (e->id == id) return e;
  }
  return nullptr;
}

// Same walk as FindFontEntry, but by name and without regard to case.
const engine::FontDictionaryEntry* FindFontNamed(const core::List* dictionary, const char* name) {
  for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(dictionary)); e;
       e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
    if (core::StrCmpNoCase(e->name, name) == 0) return e;
  }
  return nullptr;
}

// The id travels as an unsigned word, so the catch-all id -1 is written as 0xFFFF.
Result WriteSelectFont(ImageHeader* dst, int16_t id) {
  return WriteWordItem(dst, GraphicalOp::SelectFont, static_cast<uint16_t>(id));
}

// A text factor in percent x 100: the font's own option, else the pair option.
int32_t TextFactor(const ImageHeader* src, const ImageHeader* dst, const std::string& face,
                   const char* suffix) {
  // The font's own key is source tag, "FS", font name and suffix. The pair key, tried next, is
  // source tag, destination tag and suffix, and so applies to all fonts between those two devices.
  const std::string own = TagOf(src) + kOptionFontSize + face + suffix;
  double value = src->tags ? core::GetTagDouble(src->tags, own.c_str()) : 0;
  // Written as a negated comparison so that a NaN falls through to the pair option along with zero
  // and negative values.
  if (!(value > 0) && src->tags) {
    value = core::GetTagDouble(src->tags, (TagOf(src) + TagOf(dst) + suffix).c_str());
  }
  // 10000 is the neutral factor, and an option of 150 gives 15000. The upper limit keeps the
  // product below 2,000,000,000, which still fits in 32 bits; anything out of range falls back to
  // neutral.
  return value > 0 && value < 2e7 ? static_cast<int32_t>(value * 100) : 10000;
}

// A three-dimensional picture under the transform layer draws its text through the layer.
bool LayerStrokeText(const ImageHeader* src, const PrimitivePipelineContext* ctx) {
  return ctx->transform && (src->flags & engine::kHeaderThreeD);
}

// Stroke text from here on: the text handlers draw glyphs, and the face is loaded.
Result UseStrokeText(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                     std::string face) {
  // The table's own text and alignment entries are kept here so that SelectFontPrimitive can put
  // them back at the next font selection. The table must hold those originals on entry: a second
  // call without that restore would save the stroke handlers as if they were the originals.
  ctx->savedText = ctx->table[14];
  ctx->savedTextAlign = ctx->table[38];
  ctx->table[14] = {0, LayerStrokeText(src, ctx) ? TransformText : DrawTextGlyphs};
  ctx->table[38] = {0, EmulateTextAlign};
  // An option can name another stroke font for this face. A face without the option is loaded
  // under its own name.
  if (const char* use = SourceOption(src, TagOf(src) + kOptionUseStrokeFont + face)) face = use;
  (void)FreeFontRecord(ctx->fontFile, ctx->font);
  // The pointers are cleared at once so that the context does not refer to the released font while
  // the next one loads.
  ctx->fontFile = nullptr;
  ctx->font = nullptr;
  Result r = LoadFontFile(face.c_str(), &ctx->fontFile, &ctx->font);
  // A bitmap font draws nothing outside a raster.
  const bool bitmap = r == kOk && (ctx->font->flags & kFontHasPageSize) && (dst->flags & engine::kHeaderVector);
  // A face that fails to load and a bitmap face bound for a vector destination are handled alike:
  // the record is released and the default face takes its place. Only a failure of the default
  // face is reported to the caller.
  if (r != kOk || bitmap) {
    (void)FreeFontRecord(ctx->fontFile, ctx->font);
    ctx->fontFile = nullptr;
    ctx->font = nullptr;
    r = LoadFontFile(kDefaultFace, &ctx->fontFile, &ctx->font);
    if (r != kOk) return r;
  }
  // The matrix still describes the font just replaced, so it has to be rebuilt before a glyph is
  // drawn.
  return RebuildFontMatrix(dst, ctx);
}

// The destination face for a forwarded font, or stroke text.
Result ForwardFontChoice(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                         const std::string& face) {
  // The choice runs from specific to general: a face named by option, then for a view the face's
  // own name, then the destination's catch-all font, and stroke text when none of these applies.
  const core::List* dictionary = dst->fontDictionary;
  const bool anyFont = FindFontEntry(dictionary, kAnyFontId) != nullptr && !ctx->strokeText;
  const std::string key = TagOf(dst) + kOptionDestinationFace + face;
  if (const char* named = SourceOption(src, key)) {
    if (const auto* e = FindFontNamed(dictionary, named)) return WriteSelectFont(dst, e->id);
    // Naming the stroke face asks for strokes explicitly, so it wins over a destination that would
    // accept any font. Another name that the dictionary lacks goes to the catch-all if there is
    // one.
    if (core::StrCmpNoCase(named, kStrokeFace) != 0 && anyFont) {
      return WriteSelectFont(dst, kAnyFontId);
    }
    return UseStrokeText(src, dst, ctx, face);
  }
  if (IsViewHeader(dst)) {
    if (const auto* e = FindFontNamed(dictionary, face.c_str())) return WriteSelectFont(dst, e->id);
    if (core::StrCmpNoCase(face.c_str(), kStrokeFace) != 0 && anyFont) {
      return WriteSelectFont(dst, kAnyFontId);
    }
    // A view falls back to the default stroke face, whereas the other two fallbacks pass on the
    // face that was asked for.
    return UseStrokeText(src, dst, ctx, kDefaultFace);
  }
  if (anyFont) return WriteSelectFont(dst, kAnyFontId);
  return UseStrokeText(src, dst, ctx, face);
}

// Applies a character size to the context; the font matrix follows a new one.
Result TakeCharSize(ImageHeader* dst, PrimitivePipelineContext* ctx, uint16_t op, Point16 size) {
  // The variant operator carries a width of its own. It is stored apart and leaves the character
  // size and the font matrix alone.
  if (op == engine::kOpCharSizeVariant) {
    ctx->op25Width = size.x;
    return kOk;
  }
  // An unchanged size skips the rebuild. Code that swaps the font therefore cannot count on this
  // method to refresh the matrix and must call RebuildFontMatrix itself, as UseStrokeText and
  // UseFace do.
  if (size.x == ctx->charWidth && size.y == ctx->charHeight) return kOk;
  ctx->charWidth = size.x;
  ctx->charHeight = size.y;
  return RebuildFontMatrix(dst, ctx);
}

// A CharSize of a float-geometry source under the transform layer, made current there:
// its reals go through the layer's stack.
bool RealCharSize(const ImageHeader* src, const PrimitivePipelineContext* ctx, const void* payload) {
  // The pointer comparison makes sure that the layer's current record is this very payload, since
  // LayerCharSize reads its values from the layer and not from the payload. A record built here
  // must therefore be prepared in the layer first, as HandCharSizeOn does.
  return ctx->transform && (src->flags & engine::kHeaderFloatGeometry) &&
         engine::OpNumber(RecordWord(payload)) == 8 && ctx->transform->record == payload;
}

// The CharSize read as reals: kept as received, factored into the layer's size (source
// units), then scaled by the stack into destination units, made positive.
Result LayerCharSize(PrimitivePipelineContext* ctx, float size[2]) {
  // The layer must exist; callers reach this only after RealCharSize has returned true.
  TransformContext* tc = ctx->transform;
  TaggedPoint point;
  if (GetRecordPoint(tc, 0, &point)) return kErrInvalidOp;
  float v[3];
  PointToFloats(point, v);
  // Stored before the factors are applied. SelectFontPrimitive replays this size under the next
  // font's factors, and a factored value would then be scaled twice.
  ctx->lastRealCharSize[0] = v[0];
  ctx->lastRealCharSize[1] = v[1];
  // 0.0001 turns a factor of 10000 into 1. A received width of 200 with a factor of 15000 becomes
  // 300.
  v[0] *= static_cast<float>(ctx->textWidthFactor) * 0.0001f;
  v[1] *= static_cast<float>(ctx->textHeightFactor) * 0.0001f;
  v[2] = 0;
  // The layer gets the factored size before the stack is applied, because its own text is still in
  // source units; only the returned size is in destination units.
  tc->charWidth = v[0];
  tc->charHeight = v[1];
  float out[3];
  TransformSizeFloats(tc, tc->base, v, out);
  // A stack that mirrors an axis gives a negative extent, and the sign is dropped because a
  // character size is a magnitude.
  size[0] = std::fabs(out[0]);
  size[1] = std::fabs(out[1]);
  return kOk;
}

// A destination that declares CharSize with reals is given reals.
bool RealCharSizeOut(const PrimitivePipelineContext* ctx) {
  // Reads the layer without testing for null, so it may be called only after RealCharSize has
  // held. Entry 8 is CharSize.
  return (ctx->transform->formats[8].destinationFormat & 0x7000) == kCoordF32;
}

int16_t Factored(int16_t value, int32_t factor) {
  // Adding 5000 before the division rounds positive sizes to the nearest unit: 7 with a factor of
  // 15000 gives 110000 / 10000 = 11. The 64-bit product leaves room for the largest factor, and
  // the result is clamped to 16 bits.
  return ClampToShort((int64_t{factor} * value + 5000) / 10000);
}

// Reads a CharSize or operator 25 and applies the text factors.
Result FactoredSize(void* payload, PrimitivePipelineContext* ctx, Point16* size) {
  // The integer counterpart of LayerCharSize, except that the result stays in source units;
  // ForwardCharSize and EmulateCharSize scale it to the destination themselves.
  engine::FormatPoint point;
  if (Result r = engine::ReadPointOp(RecordWord(payload), RecordBytes(payload), &point)) return r;
  const Point16 received = ToPoint16(point);
  // The unfactored size is remembered, so that a later font selection can apply its own factors to
  // it. Operator 25 does not touch it.
  if (engine::OpNumber(RecordWord(payload)) == 8) ctx->lastCharSize = received;
  *size = {Factored(received.x, ctx->textWidthFactor), Factored(received.y, ctx->textHeightFactor)};
  // The layer's stroke text sizes its glyphs in source units.
  if (ctx->transform && engine::OpNumber(RecordWord(payload)) == 8) {
    ctx->transform->charWidth = size->x;
    ctx->transform->charHeight = size->y;
  }
  return kOk;
}

// The characters to draw: converted to the other code page when asked.
std::string ConvertedText(const PrimitivePipelineContext* ctx, std::string_view text) {
  // The conversion works in place and keeps the length, so it needs a copy: the view passed in
  // refers to bytes that this method does not own. A textCharset other than the two tested returns
  // the text unchanged.
  std::string copy(text);
  auto* bytes = reinterpret_cast<uint8_t*>(copy.data());
  if (ctx->textCharset == kCharsetToAnsi) platform::OemToAnsi(bytes, copy.size());
  if (ctx->textCharset == kCharsetToOem) platform::AnsiToOem(bytes, copy.size());
  return copy;
}

// The sum is in the font's design units. The cast to unsigned keeps character codes of 128 and
// above from turning negative where char is signed. Without a font the width is zero, and
// horizontal alignment then has no effect.
int32_t TextAdvance(const FontHeader* font, std::string_view text) {
  int32_t width = 0;
  if (!font) return 0;
  for (char c : text) width += GetCharAdvance(static_cast<uint8_t>(c), *font);
  return width;
}

// Measured before scaling and rotation; MovedStart turns it into destination units.
struct AlignOffset {
  int32_t dx;
  int32_t dy;
};

// The alignment offset in glyph units; base is added to every vertical case.
AlignOffset AlignmentOffset(const PrimitivePipelineContext* ctx, std::string_view text,
                            int32_t base) {
  // Without a font, width, height, ascent and cap top all count as zero, so the offset comes down
  // to base or zero.
  const FontHeader* font = ctx->font;
  const int32_t w = TextAdvance(font, text);
  const uint8_t horizontal = ctx->textAlign[0];
  const uint8_t vertical = ctx->textAlign[1];
  // The percentages are stored low byte first by EmulateTextAlign and are signed: bytes 0xCE, 0xFF
  // read back as -50.
  const auto hPercent = static_cast<int16_t>(ctx->textAlign[2] | ctx->textAlign[3] << 8);
  const auto vPercent = static_cast<int16_t>(ctx->textAlign[4] | ctx->textAlign[5] << 8);
  AlignOffset offset{0, 0};
  // For a text 300 units wide, centring moves the start by -150 and right alignment by -300. The
  // percentage case takes its sign from the record, so 50 moves it by +150.
  if (horizontal == 2) offset.dx = -(w >> 1);
  if (horizontal == 4) offset.dx = -w;
  if (horizontal == 8) offset.dx = hPercent * w / 100;
  const int32_t height = font ? font->designHeight : 0;
  const int32_t ascent = font ? font->ascent : 0;
  const int32_t capTop = font ? font->capTop : 0;
  // With a design height of 100, an ascent of 80 and a base of 0, case 4 gives 50 - 80 = -30, case
  // 16 gives -80, and case 32 at 25 percent gives 25.
  switch (vertical) {
    case 1: offset.dy = height - ascent; break;
    case 4: offset.dy = height / 2 + base - ascent; break;
    case 8: offset.dy = base - capTop; break;
    case 16: offset.dy = base - ascent; break;
    case 32: offset.dy = height * vPercent / 100 + base; break;
    default: offset.dy = base; break;
  }
  return offset;
}

// The current point moved by the offset through the font's scale and angle.
Result MovedStart(const ImageHeader* dst, const PrimitivePipelineContext* ctx, AlignOffset offset,
                  Point16* start) {
  // Without a font the design size counts as 1, so the character size itself becomes the scale and
  // the division stays defined.
  const float designWidth = ctx->font ? ctx->font->designWidth : 1;
  const float designHeight = ctx->font ? ctx->font->designHeight : 1;
  // A full turn is 65536 units, and the angle is rounded to whole degrees: 0x4000 gives 90.
  const auto degrees = static_cast<float>(std::floor(ctx->textAngle * 360.0 / 65536.0 + 0.5));
  AffineMatrix* glyph = CreateAffineMatrix(ctx->charWidth / designWidth,
                                           ctx->charHeight / designHeight, 0, 0, degrees, 0, 0);
  if (!glyph) return kErrNoMemory;
  // The matrix has no translation, so this yields a pure displacement to be added to the current
  // point.
  const Point16 moved = TransformPoint(*glyph, {ClampToShort(offset.dx), ClampToShort(offset.dy)});
  FreeAffineMatrix(glyph);
  // Glyph offsets grow upwards. On a destination whose y grows downwards the displacement is
  // subtracted: a moved y of -30 from a current y of 500 gives 530 there and 470 elsewhere.
  const int32_t y = (dst->flags & engine::kHeaderYDown) ? ctx->current.y - moved.y
                                                          : ctx->current.y + moved.y;
  *start = {ClampToShort(int32_t{ctx->current.x} + moved.x), ClampToShort(y)};
  return kOk;
}

struct TextBox {
  Point16 min;
  Point16 max;
};

// A rough box for unrotated text: one character width per byte, and a full character height both
// above and below the current point. At (100, 200) with size 10 by 20, three characters give (100,
// 180) to (130, 220). Font advances and the text angle play no part.
TextBox BoxOfText(const PrimitivePipelineContext* ctx, size_t length) {
  const Point16 p = ctx->current;
  const int32_t right = p.x + int32_t{ctx->charWidth} * static_cast<int32_t>(length);
  return {{p.x, ClampToShort(int32_t{p.y} - ctx->charHeight)},
          {ClampToShort(right), ClampToShort(int32_t{p.y} + ctx->charHeight)}};
}

enum class Placement { kInside, kPartly, kOutside };

Placement PlaceInClip(const PrimitivePipelineContext* ctx, const TextBox& box) {
  // With hasClipRect set, or with no clip active, nothing is compared and the text counts as
  // inside, so callers send it on whole.
  if (ctx->hasClipRect || !ctx->clipActive) return Placement::kInside;
  // The comparisons are strict, so a box that just touches the clip edge is not outside. It is
  // then tested for lying wholly inside, where equal edges also count.
  if (box.max.x < ctx->clipMin.x || box.min.x > ctx->clipMax.x || box.max.y < ctx->clipMin.y ||
      box.min.y > ctx->clipMax.y) {
    return Placement::kOutside;
  }
  if (box.min.x >= ctx->clipMin.x && box.max.x <= ctx->clipMax.x && box.min.y >= ctx->clipMin.y &&
      box.max.y <= ctx->clipMax.y) {
    return Placement::kInside;
  }
  return Placement::kPartly;
}

// A node of the screen view's text-box list.
Result AddTextBox(ImageHeader* dst, const PrimitivePipelineContext* ctx, int16_t kind, int16_t right) {
  // Other destinations, and a view without a list, keep no boxes; that is a success, not an error.
  if (!IsViewHeader(dst) || !dst->textBoxes) return kOk;
  auto* node = static_cast<uint8_t*>(core::ListNewNode(kTextBoxBytes));
  if (!node) return kErrInsufficientMemory;
  core::ByteWriter out(std::span<uint8_t>(node, kTextBoxBytes));
  // The order is font id, zero, kind, left, top, right, bottom, which fills the 14 bytes exactly.
  // Kind is 0 when ForwardText records the box and 1 when DrawTextGlyphs does.
  out.PutI16Le(ctx->fontId);
  out.PutI16Le(0);
  out.PutI16Le(kind);
  out.PutI16Le(ctx->current.x);
  out.PutI16Le(ClampToShort(int32_t{ctx->current.y} - ctx->charHeight));
  out.PutI16Le(right);
  out.PutI16Le(ctx->current.y);
  // The node belongs to the list only once the append has succeeded; until then it has to be freed
  // here.
  if (core::ListAppend(dst->textBoxes, node) != kOk) {
    (void)core::ListFreeNode(node);
    return kErrInsufficientMemory;
  }
  return kOk;
}

// The sum is made in 32 bits and then clamped, so 30000 + 10000 ends at 32767 and does not wrap to
// the opposite side of the page.
Point16 Added(Point16 a, Point16 b) {
  return {ClampToShort(int32_t{a.x} + b.x), ClampToShort(int32_t{a.y} + b.y)};
}

// One glyph's records, its points through the font matrix and moved to the pen.
Result DrawGlyph(ImageHeader* dst, PrimitivePipelineContext* ctx, uint8_t code, Point16 pen) {
  // A character without a glyph leaves its gap.
  const AffineMatrix& m = *ctx->fontMatrix;
  // A move is written with the stroke it starts; without it the strokes join up.
  bool moved = false;
  // The lambda shares the moved flag by reference, so a move in one record is still pending when
  // the next stroke record arrives. The flag starts afresh with each glyph.
  return ForEachGlyphRecord(ctx->fontFile, code, [&](uint16_t word, std::span<const uint8_t> payload) {
    const uint16_t op = engine::OpNumber(word);
    const engine::PayloadView view{payload.data(), payload.size()};
    // Operator 1 sets the pen position and operator 2 draws to a point. Both carry one point, so
    // they share the reading and the transformation.
    if (op == 1 || op == 2) {
      engine::FormatPoint point;
      if (Result r = engine::ReadPointOp(word, view, &point)) return r;
      const Point16 p = Added(TransformPoint(m, ToPoint16(point)), pen);
      if (op == 1) {
        // Several moves in a row keep the flag set, even when the last one repeats the current
        // position, and only the final position counts. A move to where the pen already stands
        // does not set it.
        moved = moved || p != ctx->current;
        ctx->current = p;
        return kOk;
      }
      // The true start is copied first, because the current point is then shifted one unit aside
      // on purpose. At INT16_MAX the shift goes backwards, since adding one would wrap.
      const Point16 from = ctx->current;
      if (moved) {
        // A current point other than the stroke's start makes the segment write its move.
        ctx->current.x = static_cast<int16_t>(from.x == INT16_MAX ? from.x - 1 : from.x + 1);
        moved = false;
      }
      return EmitClippedSegment(from, p, dst, ctx);
    }
    // A filled figure has its points transformed like those of a stroke, but it goes out as one
    // polygon and leaves the context's current point alone.
    if (op == 3) {
      engine::PolyRecord poly;
      if (Result r = engine::ReadPoly(word, view, &poly)) return r;
      std::vector<Point16> points;
      for (size_t i = 0; i < poly.points.size(); ++i) {
        points.push_back(Added(TransformPoint(m, ToPoint16(poly.points[i])), pen));
      }
      return WriteFigurePolygon(dst, ctx, points.data(), points.size());
    }
    return kOk;  // other records of a glyph are not drawn
  });
}

Result DrawGlyphs(ImageHeader* dst, PrimitivePipelineContext* ctx, std::string_view text,
                  Point16 start, Point16* lastAdvance) {
  // One pen runs through the whole string. It takes advances in font units and applies the matrix
  // itself, so rotated text moves along its slanted base line.
  MatrixPen pen(*ctx->fontMatrix, start.x, start.y);
  *lastAdvance = {0, 0};
  for (char c : text) {
    const auto code = static_cast<uint8_t>(c);
    const MatrixPen::Place at = pen.At();
    if (Result r = DrawGlyph(dst, ctx, code, {ClampToShort(at.x), ClampToShort(at.y)})) return r;
    // Overwritten for each character, so the caller receives the advance of the last one, or zero
    // for an empty text.
    const int16_t advance = GetCharAdvance(code, *ctx->font);
    *lastAdvance = TransformPoint(*ctx->fontMatrix, {advance, 0});
    // The advance is passed on untransformed because the pen already holds the matrix; passing the
    // transformed one would scale it twice.
    pen.Advance(advance);
  }
  return kOk;
}

// TrueType text filled in the pen's colour; the fill colour comes back afterwards.
Result WriteTextInFill(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       std::string_view text, Point16 start) {
  // Outlines are filled, so they would come out in the fill colour while text belongs in the
  // pen's. The switch is left out when the destination does not declare operator 32 or when both
  // colours are already equal.
  const bool recolour = FindDeclaredByNumber(dst->declaredOps, 32) != nullptr &&
                        ctx->fillColorIndex != ctx->penColorIndex;
  if (recolour) {
    if (Result r = WriteWordItem(dst, GraphicalOp::FillColorIndex, ctx->penColorIndex)) return r;
  }
  Result r = WriteTextAsOutlines(src, dst, ctx, text, start);
  // The fill colour is put back even when the outlines failed, and the first error is the one
  // reported.
  if (recolour) {
    const Result back = WriteWordItem(dst, GraphicalOp::FillColorIndex, ctx->fillColorIndex);
    if (r == kOk) r = back;
  }
  return r;
}

// The low byte of the mask holds horizontal alignments and the high byte vertical ones, as bits
// the destination cannot draw. With 0x0204, horizontal 4 and vertical 2 are emulated. The whole
// value 0xff is a special case meaning all of them, vertical ones included, although its high byte
// is zero.
bool AlignmentEmulated(const PrimitivePipelineContext* ctx) {
  const uint16_t mask = ctx->alignToEmulate;
  return mask == 0xff || (ctx->textAlign[0] & (mask & 0xff)) || (ctx->textAlign[1] & (mask >> 8));
}

Result ReadTextRecord(void* payload, std::string_view* text) {
  return engine::ReadText(RecordBytes(payload), text);
}

}  // namespace

// Draws the text with its own glyphs in three stages: convert the characters, work out the aligned
// start, then write strokes or filled outlines. It leaves the current point where it was, so text
// that follows aligns from the same place.
Result DrawTextGlyphs(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  std::string_view raw;
  if (Result r = ReadTextRecord(payload, &raw)) return r;
  const std::string text = ConvertedText(ctx, raw);
  Point16 lastAdvance{0, 0};
  const TextBox box = BoxOfText(ctx, text.size());
  // The box describes unrotated text, so it can rule text out only at angle zero. Rotated text
  // goes on to be drawn.
  const bool outside = ctx->textAngle == 0 && PlaceInClip(ctx, box) == Placement::kOutside;
  // A Windows font is drawn through WriteTextAsOutlines and needs no font file; other fonts must
  // have one, since their glyph records are read from it.
  const bool windowsFont = ctx->font && (ctx->font->flags & kFontWindows);
  if (!outside && ctx->font && (ctx->fontFile || windowsFont)) {
    Point16 start;
    if (Result r = MovedStart(dst, ctx, AlignmentOffset(ctx, text, 0), &start)) return r;
    // Glyph figures need fill style 0, whatever the picture has chosen. The picture's style is
    // written again afterwards, and both records are left out when it is already 0.
    const int16_t fillStyle = ctx->fillStyle;
    if (fillStyle != 0) {
      if (Result r = WriteWordItem(dst, GraphicalOp::FillStyle, 0)) return r;
    }
    // DrawGlyph moves the current point with each stroke, so it is saved around the drawing and
    // put back before the result is looked at.
    const Point16 current = ctx->current;
    Result r = windowsFont ? WriteTextInFill(src, dst, ctx, text, start)
                           : DrawGlyphs(dst, ctx, text, start, &lastAdvance);
    ctx->current = current;
    if (r != kOk) return r;
    if (fillStyle != 0) {
      if (Result w = WriteWordItem(dst, GraphicalOp::FillStyle, static_cast<uint16_t>(fillStyle))) return w;
    }
  }
  return AddTextBox(dst, ctx, 1, ClampToShort(int32_t{ctx->current.x} + lastAdvance.x));
}

// Sends the text on as a record where possible. Alignment the destination lacks is turned into a
// moved start point, and text only partly inside the clip is handed to DrawTextGlyphs, whose
// strokes can be cut at the edge.
Result ForwardText(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  std::string_view raw;
  if (Result r = ReadTextRecord(payload, &raw)) return r;
  const std::string text = ConvertedText(ctx, raw);
  Point16 start = ctx->current;
  const bool aligned = AlignmentEmulated(ctx);
  if (aligned) {
    const uint16_t mask = ctx->alignToEmulate;
    const bool baseLineOnly = mask != 0xff && !(mask & 0x0001) && !(mask & 0x0100) && (mask & 0x0200);
    // The base shift applies only when the mask has 0x0200 but neither 0x0001 nor 0x0100. An
    // ascent of 80 with a design height of 100 then gives -20; in other cases it is zero.
    const int32_t base = baseLineOnly && ctx->font ? ctx->font->ascent - ctx->font->designHeight : 0;
    if (Result r = MovedStart(dst, ctx, AlignmentOffset(ctx, text, base), &start)) return r;
  }
  // Text that is wholly clipped away writes nothing at all, its moves included.
  const Point16 current = ctx->current;
  ctx->current = start;
  // BoxOfText measures from the context's current point, so the aligned start has to be set before
  // this call.
  const TextBox box = BoxOfText(ctx, text.size());
  const Placement placement = PlaceInClip(ctx, box);
  if (placement == Placement::kOutside) return AddTextBox(dst, ctx, 0, box.max.x);
  if (aligned) {
    // The destination may still hold an alignment that EmulateTextAlign forwarded earlier, which
    // would be applied on top of the start already moved here. A plain alignment is written first
    // to prevent that. With mask 0xff no alignment was ever forwarded by that handler, so there is
    // nothing to cancel.
    if (ctx->alignToEmulate != 0xff) {
      engine::Payload align;
      if (Result r = engine::BuildTextAlign({1, 2, 0, 0}, &align)) return r;
      if (Result r = WriteItem(dst, engine::MakeOpWord(GraphicalOp::TextAlign), align.data(), align.size())) {
        return r;
      }
    }
    if (Result r = WritePointItem(dst, GraphicalOp::MoveTo, start)) return r;
  }
  if (placement == Placement::kPartly) {
    // The glyphs take their alignment from where the text began.
    ctx->current = current;
    // The original payload is passed and not the converted string, because DrawTextGlyphs converts
    // the characters itself and a second conversion would garble them. It also works out the
    // alignment and adds the text box, so neither is repeated here.
    Result r = DrawTextGlyphs(src, dst, ctx, payload);
    ctx->current = start;
    return r;
  }
  engine::Payload record;
  // The record is built again, not copied, because its characters may have been converted.
  if (Result r = engine::BuildText(text, &record)) return r;
  if (Result r = WriteItem(dst, engine::MakeOpWord(GraphicalOp::Text), record.data(), record.size())) {
    return r;
  }
  return AddTextBox(dst, ctx, 0, box.max.x);
}

// For a destination that draws text only along the horizontal: any angle other than exactly zero
// becomes strokes.
Result DrawTextForAngleVariant1(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                                void* payload) {
  return ctx->textAngle == 0 ? ForwardText(src, dst, ctx, payload)
                             : DrawTextGlyphs(src, dst, ctx, payload);
}

Result DrawTextForAngleVariant2(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                                void* payload) {
  const uint16_t a = ctx->textAngle;
  // Accepts a small band around each right angle: for 0x4000, which is 16384, the values 16375 to
  // 16392. The arithmetic is done in int, so the lower bound cannot wrap.
  const auto near = [a](uint16_t right) { return a >= right - 9 && a <= right + 8; };
  const bool square = a == 0 || near(0x4000) || near(0x8000) || near(0xC000);
  return square ? ForwardText(src, dst, ctx, payload) : DrawTextGlyphs(src, dst, ctx, payload);
}

// The alignment is stored in the context even when the record is forwarded, because both text
// handlers read it from there.
Result EmulateTextAlign(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::TextAlignRecord align;
  if (Result r = engine::ReadTextAlign(RecordBytes(payload), &align)) return r;
  ctx->textAlign[0] = align.horizontal;
  ctx->textAlign[1] = align.vertical;
  ctx->textAlign[2] = static_cast<uint8_t>(align.horizontalPercent);
  // The value is made unsigned before the shift, so the high byte of a negative percentage comes
  // out as plain bits. AlignmentOffset joins the two bytes again.
  ctx->textAlign[3] = static_cast<uint8_t>(static_cast<uint16_t>(align.horizontalPercent) >> 8);
  ctx->textAlign[4] = static_cast<uint8_t>(align.verticalPercent);
  ctx->textAlign[5] = static_cast<uint8_t>(static_cast<uint16_t>(align.verticalPercent) >> 8);
  const uint16_t mask = ctx->alignToEmulate;
  // The record goes out unchanged only when neither of its two alignments needs emulation.
  // Otherwise nothing is written, and the text handlers move the start point instead.
  if (mask != 0xff && !(align.horizontal & (mask & 0xff)) && !(align.vertical & (mask >> 8))) {
    return WriteItem(dst, RecordWord(payload), RecordBytes(payload).data(), RecordBytes(payload).size());
  }
  return kOk;
}

Result ForwardCharSize(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       void* payload) {
  engine::Payload record;
  Point16 size;
  if (RealCharSize(src, ctx, payload)) {
    float real[2];
    if (Result r = LayerCharSize(ctx, real)) return r;
    // The context works in 16-bit sizes, so it gets rounded values even when the destination is
    // sent the reals.
    size = {RoundFloatToShort(real[0]), RoundFloatToShort(real[1])};
    if (RealCharSizeOut(ctx)) {
      if (Result r = engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatF32,
                                          {real[0], real[1]}, &record)) {
        return r;
      }
      const uint16_t word = engine::MakeOpWord(GraphicalOp::CharSize, engine::kFormatF32);
      if (Result r = WriteItem(dst, word, record.data(), record.size())) return r;
      return TakeCharSize(dst, ctx, 8, size);
    }
  } else {
    if (Result r = FactoredSize(payload, ctx, &size)) return r;
    // Source units become destination units by the ratio of the extents: 300 with widths of 1000
    // and 2000 gives 600. The 64-bit product avoids overflow, and ExtentOrOne keeps a zero extent
    // out of the divisor.
    size.x = ClampToShort(int64_t{size.x} * ExtentOrOne(dst->width) / ExtentOrOne(src->width));
    size.y = ClampToShort(int64_t{size.y} * ExtentOrOne(dst->height) / ExtentOrOne(src->height));
  }
  // Real sizes also arrive here when the destination takes integers. The layer's stack has already
  // brought them into destination units, which is why only the other branch scales by the extents.
  if (Result r = engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16,
                                      ToFormatPoint(size), &record)) {
    return r;
  }
  // The received operator number is kept, so operator 25 goes out as operator 25 with the same
  // kind of two-value payload, and TakeCharSize can tell the two apart.
  const uint16_t op = engine::OpNumber(RecordWord(payload));
  if (Result r = WriteItem(dst, op, record.data(), record.size())) return r;
  return TakeCharSize(dst, ctx, op, size);
}

// The counterpart of ForwardCharSize for a destination without character sizes: the same
// arithmetic, but the result goes into the context and the font matrix, and no size record is
// written.
Result EmulateCharSize(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  if (RealCharSize(src, ctx, payload)) {
    float real[2];
    if (Result r = LayerCharSize(ctx, real)) return r;
    return TakeCharSize(dst, ctx, 8, {RoundFloatToShort(real[0]), RoundFloatToShort(real[1])});
  }
  Point16 size;
  if (Result r = FactoredSize(payload, ctx, &size)) return r;
  const float sx = static_cast<float>(ExtentOrOne(dst->width)) / static_cast<float>(ExtentOrOne(src->width));
  const float sy = static_cast<float>(ExtentOrOne(dst->height)) / static_cast<float>(ExtentOrOne(src->height));
  // A matrix with scale alone; any translation or angle would distort a size, which is not a
  // position.
  AffineMatrix* scale = CreateAffineMatrix(sx, sy, 0, 0, 0, 0, 0);
  if (!scale) return kErrNoMemory;
  const Point16 scaled = TransformPoint(*scale, size);
  FreeAffineMatrix(scale);
  return TakeCharSize(dst, ctx, engine::OpNumber(RecordWord(payload)), scaled);
}

namespace {

// The layer's current record, put back after a record made here was current.
struct CurrentLayerRecord {
  // A picture without a transform layer passes null, and both constructor and destructor then do
  // nothing.
  explicit CurrentLayerRecord(TransformContext* layer) : tc(layer) {
    if (!tc) return;
    record = tc->record;
    length = tc->recordLength;
    op = tc->op;
    sourceFormat = tc->sourceFormat;
    outputOp = tc->outputOp;
    outputFormat = tc->outputFormat;
  }
  ~CurrentLayerRecord() {
    if (!tc) return;
    tc->record = record;
    tc->recordLength = length;
    tc->op = op;
    tc->sourceFormat = sourceFormat;
    tc->outputOp = outputOp;
    tc->outputFormat = outputFormat;
  }
  TransformContext* tc;
  const uint8_t* record = nullptr;
  uint16_t length = 0;
  uint16_t op = 0;
  CoordinateFormat sourceFormat = 0;
  uint16_t outputOp = 0;
  CoordinateFormat outputFormat = 0;
};

// A CharSize of the size, to the table's CharSize handler as if from the source.
Result HandCharSizeOn(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                      uint8_t format, engine::FormatPoint size) {
  engine::Payload record;
  if (Result r = engine::BuildPointOp(GraphicalOp::CharSize, format, size, &record)) return r;
  void* item =
      core::OpFileAllocItem(engine::MakeOpWord(GraphicalOp::CharSize, format), record.size());
  if (!item) return kErrInsufficientMemory;
  std::memcpy(item, record.data(), record.size());
  Result r = kOk;
  {
    // The inner block ends before the item is freed, so the layer is back on its former record by
    // then and is not left pointing into released memory.
    CurrentLayerRecord keep(ctx->transform);
    // The layer must hold this item as its current record, or RealCharSize would not recognise it
    // and a real size would be handled as an integer one.
    if (ctx->transform) (void)PrepareTransformRecord(ctx->transform, item);
    r = ctx->hasCharSize ? ForwardCharSize(src, dst, ctx, item)
                         : EmulateCharSize(src, dst, ctx, item);
  }
  (void)core::OpFileFreeItem(item);
  return r;
}

}  // namespace

// Resolves the id to a font name, the name to a face and the face to either a forwarded font or
// stroke text, then replays the last character size, because the factors and the font matrix
// depend on the font.
Result SelectFontPrimitive(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                           void* payload) {
  uint16_t word = 0;
  if (Result r = engine::ReadWord(RecordBytes(payload), &word)) return r;
  const auto id = static_cast<int16_t>(word);
  // For this pair of tags the selection passes through untouched; the context's font, factors and
  // size stay as they were.
  if (std::strcmp(src->tag, "PCL") == 0 && dst->tag[0] == '~') {
    return WriteItem(dst, RecordWord(payload), RecordBytes(payload).data(), RecordBytes(payload).size());
  }
  ctx->fontId = id;
  // An id without an entry uses the source's catch-all entry. If that is missing too, the id is
  // recorded and the font in use stays.
  const engine::FontDictionaryEntry* entry = FindFontEntry(src->fontDictionary, id);
  if (!entry) entry = FindFontEntry(src->fontDictionary, kAnyFontId);
  if (!entry) return kOk;
  const std::string name = entry->name;
  std::string face = kDefaultFace;
  // The first match wins: the layer's default face, then a substitute for this font, then the
  // source's general default. With none set the face stays DEFAULT.
  if (LayerStrokeText(src, ctx)) {
    // The layer's glyphs come from the stroke font.
  } else if (const char* sub = SourceOption(src, TagOf(src) + kOptionSubstitute + name)) {
    face = sub;
  } else if (const char* fallback = SourceOption(src, TagOf(src) + kOptionDefaultFace)) {
    face = fallback;
  }
  // Looked up under the dictionary's font name, not the substituted face, and set before the size
  // is replayed below, which uses them.
  ctx->textWidthFactor = TextFactor(src, dst, name, kOptionTextWidth);
  ctx->textHeightFactor = TextFactor(src, dst, name, kOptionTextHeight);
  Result r = kOk;
  if (!(dst->flags & engine::kHeaderVector)) {
    r = WriteItem(dst, RecordWord(payload), RecordBytes(payload).data(), RecordBytes(payload).size());
  } else {
    // The saved entries go back before the choice is made. A forwarded font needs the table's
    // original text handlers, and UseStrokeText must find those to save and not its own.
    ctx->table[14] = ctx->savedText;
    ctx->table[38] = ctx->savedTextAlign;
    r = (ctx->fontForwarded && !ctx->strokeText) ? ForwardFontChoice(src, dst, ctx, face)
                                                 : UseStrokeText(src, dst, ctx, face);
  }
  if (r != kOk) return r;
  // The size received last is applied again in the new font.
  if (ctx->transform && (src->flags & engine::kHeaderFloatGeometry)) {
    const float* last = ctx->lastRealCharSize;
    // A size of zero in both directions means that none has been received yet, so there is nothing
    // to replay.
    if (last[0] == 0 && last[1] == 0) return kOk;
    return HandCharSizeOn(src, dst, ctx, engine::kFormatF32, {last[0], last[1]});
  }
  const Point16 last = ctx->lastCharSize;
  if (last.x == 0 && last.y == 0) return kOk;
  return HandCharSizeOn(src, dst, ctx, engine::kFormatI16, ToFormatPoint(last));
}

}  // namespace krpls::vector

namespace krpls::vector {
namespace {

// These arrays are also compared by address in DrawPcTextPrimitive, so code that picks a face must
// return one of them and not an equal string from elsewhere.
constexpr char kPcFont[] = "IBMPC";
constexpr char kPcFontMedium[] = "IBMPCMED";
constexpr char kPcFontSmall[] = "IBMPCCRS";
constexpr char kPcFontBold[] = "IBMPCBLD";
constexpr char kOptionScreenFace[] = "SFDEFAULT";
constexpr uint16_t kDestinationSmallCells = 0x10;

// A record built here goes through the table like one from the source, when the source
// could have sent it.
Result Issue(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, GraphicalOp op,
             const engine::Payload& payload) {
  // A record whose operator the source does not declare is dropped and reported as success.
  if (!FindDeclaredByNumber(src->declaredOps, static_cast<uint16_t>(op))) return kOk;
  return DispatchBuiltRecord(src, dst, ctx, engine::MakeOpWord(op), payload);
}

Result IssueWord(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, GraphicalOp op,
                 uint16_t value) {
  engine::Payload payload;
  if (Result r = engine::BuildWord(op, value, &payload)) return r;
  return Issue(src, dst, ctx, op, payload);
}

Result IssueColors(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, uint16_t index) {
  // Both colours are set because a character may be drawn with strokes in the pen's colour or as
  // shapes in the fill's.
  if (Result r = IssueWord(src, dst, ctx, GraphicalOp::PenColorIndex, index)) return r;
  return IssueWord(src, dst, ctx, GraphicalOp::FillColorIndex, index);
}

const char* ScreenFace(const ImageHeader* src, const ImageHeader* dst, uint16_t columns) {
  // The option is compared by content, but the constant is returned, which keeps the address
  // comparisons in DrawPcTextPrimitive valid. A name other than these two is ignored.
  if (const char* face = SourceOption(src, TagOf(src) + kOptionScreenFace)) {
    if (core::StrCmpNoCase(face, kPcFontSmall) == 0) return kPcFontSmall;
    if (core::StrCmpNoCase(face, kPcFontMedium) == 0) return kPcFontMedium;
  }
  // The face follows the destination units per column. With 80 columns, a width of 640 gives 8 and
  // the small face, 1600 gives 20 and the medium one, 2400 gives 30 and the large one unless the
  // flag is set. The caller has already ruled out zero columns.
  const int32_t perColumn = dst->width / columns;
  if (perColumn < 12) return kPcFontSmall;
  if (perColumn < 28) return kPcFontMedium;
  return (dst->flags & kDestinationSmallCells) ? kPcFontMedium : kPcFont;
}

struct ScreenLayout {
  // Cells are laid out in source units because their records go through the table like the
  // source's own.
  int32_t cellWidth;   // source units
  int32_t cellHeight;
  int32_t left;        // of column 0
  int32_t top;         // of row 0
  int32_t down;        // +1 when rows go down in source units, -1 when up
  int32_t baseLine;    // below the cell top, source units
};

// How a cell is drawn.
struct CellLook {
  uint8_t character;
  uint16_t background;  // colour indices
  uint16_t foreground;
  bool bold;
  bool underline;
};

constexpr uint16_t kMonochromeAttributes = 1;

// The high nibble is the background and the low one the foreground: 0x1F is colour 15 on colour 1.
// Outside monochrome mode that is all that is taken from the attribute.
CellLook LookOf(uint8_t character, uint8_t attribute, uint16_t mode) {
  CellLook look{character, static_cast<uint8_t>(attribute >> 4), static_cast<uint8_t>(attribute & 15),
                false, false};
  if (mode != kMonochromeAttributes) return look;
  // Monochrome adapters: intensity makes bold, foreground 1 on black underlines.
  look.bold = (look.foreground & 8) && (look.foreground & 7);
  uint16_t fg = look.foreground & 7;
  uint16_t bg = look.background & 7;
  // A lit foreground on a lit background becomes dark on light: 0x17 ends as 0 on 7. Otherwise
  // both sides are rounded to full brightness, so 0x07 stays 7 on 0.
  if ((fg & 6) && bg) {
    fg = 0;
    bg = 7;
  } else {
    if (fg & 6) fg = 7;
    if (bg) bg = 7;
  }
  // Tested before foreground 1 is raised to 7; after that the underline could no longer be told
  // from ordinary text.
  look.underline = fg == 1 && bg == 0;
  if (fg == 1) fg = 7;
  look.foreground = fg;
  look.background = bg;
  return look;
}

constexpr char kOptionRotation[] = "ROT";
constexpr int16_t kVectorStageProgressId = 4;

// The vector stage's progress reads the screen's rows while it is drawn.
class ScreenProgress {
 public:
  explicit ScreenProgress(const ImageHeader* src)
      : source_(src->status ? engine::FindProgressSource(src->status, kVectorStageProgressId)
                            : nullptr) {
    if (!source_) return;
    // The whole source is copied because the next call redirects it to a member of this object.
    // The destructor has to put it back, or the progress would read a percentage that no longer
    // exists. That address is also why the class cannot be copied.
    saved_ = *source_;
    engine::InitProgressSource(source_, saved_.weight, nullptr, &percent_, saved_.id);
  }
  ~ScreenProgress() {
    if (source_) *source_ = saved_;
  }
  // Counts finished rows: row 5 of 25 reports 20 percent, and the last row 96. The row count must
  // not be zero.
  void Row(uint32_t row, uint32_t rows) { percent_ = static_cast<int16_t>(row * 100 / rows); }
  ScreenProgress(const ScreenProgress&) = delete;
  ScreenProgress& operator=(const ScreenProgress&) = delete;

 private:
  engine::ProgressSource* source_;
  engine::ProgressSource saved_{};
  int16_t percent_ = 0;
};

engine::Rgb PaletteColour(const ImageHeader* src, uint16_t index) {
  // The palette has one entry per value of a pixel, up to 256; with 4 bits that is 16. An index
  // past the end, or a source without a palette, reads as black.
  const size_t entries = src->palette ? size_t{1} << std::min<uint8_t>(src->bitsPerPixel, 8) : 0;
  if (index >= entries) return {0, 0, 0};
  const uint8_t* rgb = src->palette + 3 * size_t{index};
  return {rgb[0], rgb[1], rgb[2]};
}

// The source's black and white indices for the duration of a screen, told apart when
// they coincide. INV is left to the colour mapping, which inverts every index drawn.
class ScreenIndices {
 public:
  explicit ScreenIndices(ImageHeader* src)
      : src_(src), black_(src->blackIndex), white_(src->whiteIndex) {
    // With both indices the same, foreground and background of a two-colour cell would be drawn
    // alike and the text would vanish, so the palette entries nearest to black and white are
    // looked up.
    if (src->blackIndex == src->whiteIndex && src->palette) {
      reset_ = true;
      src->blackIndex = raster::NearestPaletteEntryExact({0, 0, 0}, *src);
      src->whiteIndex = raster::NearestPaletteEntryExact({255, 255, 255}, *src);
    }
  }
  ~ScreenIndices() {
    src_->blackIndex = reset_ ? 0 : black_;
    src_->whiteIndex = reset_ ? 0 : white_;
  }
  ScreenIndices(const ScreenIndices&) = delete;
  ScreenIndices& operator=(const ScreenIndices&) = delete;

 private:
  ImageHeader* src_;
  uint16_t black_;
  uint16_t white_;
  bool reset_ = false;
};

bool TwoColourScreen(const ImageHeader* dst, const PrimitivePipelineContext* ctx, uint16_t mode) {
  // Monochrome attributes have already been brought down to colours 0 and 7 by LookOf and need no
  // second reduction.
  if (mode == kMonochromeAttributes) return false;
  const bool blackWhite =
      ctx->colorProcessor && ctx->colorProcessor->colourMode == raster::kColourModeBlackWhite;
  return blackWhite || (dst->bitsPerPixel == 1 && !ctx->hasFillColor && !ctx->hasLineColor);
}

// Two colours: the adjusted palette goes out first, then every cell becomes black on
// white or white on black, whichever keeps its contrast: a background and a foreground
// index a cell, which need not fit an attribute's nibbles.
Result MakeTwoColourCells(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                          const engine::TextScreenCells& screen, std::vector<uint16_t>* indices) {
  const size_t entries = src->palette ? size_t{1} << std::min<uint8_t>(src->bitsPerPixel, 8) : 0;
  std::vector<engine::Rgb> colours(entries);
  for (size_t i = 0; i < entries; ++i) {
    colours[i] = PaletteColour(src, static_cast<uint16_t>(i));
    if (ctx->colorProcessor) {
      raster::AdjustColor(ctx->colorProcessor->adjust, ctx->colorProcessor->colourMode, colours[i]);
    }
  }
  // A source without a palette sends none, but its cells are still reduced below.
  if (!colours.empty()) {
    engine::Payload palette;
    if (Result r = engine::BuildPalette(colours, &palette)) return r;
    const bool declared = FindDeclaredByNumber(dst->declaredOps, 23) != nullptr;
    void* item = core::OpFileAllocItem(engine::MakeOpWord(GraphicalOp::Palette), palette.size());
    if (!item) return kErrInsufficientMemory;
    std::memcpy(item, palette.data(), palette.size());
    // A declared palette operator goes through the table's handler, and otherwise
    // SetPalettePrimitive takes it directly. Either way this comes before the cells are drawn, as
    // their colours refer to it.
    const Result r = declared ? ctx->table[23].handler(src, dst, ctx, item)
                              : SetPalettePrimitive(src, dst, ctx, item);
    (void)core::OpFileFreeItem(item);
    if (r) return r;
  }
  indices->clear();
  // Attributes sit at the odd offsets, each after its character. Two indices are pushed per cell,
  // so the result has the same layout as cellBytes: background at the even offset and foreground
  // after it.
  for (size_t at = 1; at < screen.cellBytes.size(); at += 2) {
    const uint8_t attribute = screen.cellBytes[at];
    const int16_t back = RgbLuminance(PaletteColour(src, attribute >> 4));
    const int16_t fore = RgbLuminance(PaletteColour(src, attribute & 15));
    // When both colours are equally bright, neither branch applies and both indices stay at white,
    // so the character does not show.
    uint16_t fg = src->whiteIndex;
    uint16_t bg = src->whiteIndex;
    if (fore < back) {
      bg = src->blackIndex;
    } else if (back < fore) {
      fg = src->blackIndex;
    }
    indices->push_back(bg);
    indices->push_back(fg);
  }
  return kOk;
}

Result DrawCellText(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, int32_t x,
                    int32_t y, char character) {
  engine::Payload move;
  if (Result r = engine::BuildPointOp(GraphicalOp::MoveTo, engine::kFormatI16, {double(x), double(y)}, &move)) {
    return r;
  }
  // The move goes through the table, which takes it from source units to the destination. The
  // character then goes straight to DrawTextGlyphs and not to the table's text handler, so the
  // screen's face is used even where the destination has fonts of its own.
  if (Result r = Issue(src, dst, ctx, GraphicalOp::MoveTo, move)) return r;
  engine::Payload glyph;
  if (Result r = engine::BuildText(std::string_view(&character, 1), &glyph)) return r;
  void* item = core::OpFileAllocItem(engine::MakeOpWord(GraphicalOp::Text), glyph.size());
  if (!item) return kErrInsufficientMemory;
  std::memcpy(item, glyph.data(), glyph.size());
  const Result r = DrawTextGlyphs(src, dst, ctx, item);
  (void)core::OpFileFreeItem(item);
  return r;
}

Result FillRun(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, uint8_t background,
               int32_t left, int32_t right, int32_t top, int32_t bottom) {
  // The polygon's outline is switched off while the background is filled, so no lines show between
  // runs. The pen and fill colours are left at the background, and the caller has to set the
  // foreground again.
  Result r = IssueWord(src, dst, ctx, GraphicalOp::LineVisibility, engine::kLinesInvisible);
  if (!r) r = IssueColors(src, dst, ctx, background);
  const engine::FormatPoint corners[] = {{double(left), double(top)}, {double(right), double(top)},
                                         {double(right), double(bottom)}, {double(left), double(bottom)}};
  engine::Payload box;
  if (!r) r = engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, corners, &box);
  if (!r) r = Issue(src, dst, ctx, GraphicalOp::Polygon, box);
  if (!r) r = IssueWord(src, dst, ctx, GraphicalOp::LineVisibility, 0);
  return r;
}

// The faces a screen draws with: its own and, for monochrome bold cells, the bold one.
struct ScreenFonts {
  // This struct owns the faces and the context only borrows them, so the context must be given its
  // own font back once this has been destroyed.
  TpfFontFile* file = nullptr;
  FontHeader* font = nullptr;
  TpfFontFile* boldFile = nullptr;
  FontHeader* boldFont = nullptr;
  ~ScreenFonts() {
    (void)FreeFontRecord(file, font);
    (void)FreeFontRecord(boldFile, boldFont);
  }
};

Result UseFace(ImageHeader* dst, PrimitivePipelineContext* ctx, TpfFontFile* file, FontHeader* font) {
  // Most neighbouring cells share a face, and the comparison spares them a rebuild of the matrix.
  if (ctx->font == font) return kOk;
  ctx->fontFile = file;
  ctx->font = font;
  return RebuildFontMatrix(dst, ctx);
}

Result DrawScreenCells(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                       const engine::TextScreenCells& screen, const ScreenLayout& layout,
                       const ScreenFonts& fonts, const std::vector<uint16_t>& twoColour,
                       ScreenProgress* progress) {
  // The looks of a whole row are worked out before any of it is drawn, since finding a background
  // run means looking ahead.
  std::vector<CellLook> looks(screen.columns);
  for (uint16_t row = 0; row < screen.rows; ++row) {
    progress->Row(row, screen.rows);
    // Cancelling is checked once per row, after the percentage has been updated.
    if (src->progress && src->progress(src->status)) return kErrUserAbort;
    for (uint16_t column = 0; column < screen.columns; ++column) {
      // Two bytes per cell: row 2, column 3 of an 80-column screen is at 2 * 163 = 326, with its
      // attribute at 327.
      const size_t at = 2 * (size_t{row} * screen.columns + column);
      looks[column] = LookOf(screen.cellBytes[at], screen.cellBytes[at + 1], screen.attributeMode);
      if (!twoColour.empty()) {
        looks[column].background = twoColour[at];
        looks[column].foreground = twoColour[at + 1];
      }
    }
    // With rows going up in source units, a top of 1000 and a cell height of 40, row 2 reaches
    // from 920 down to 880.
    const int32_t top = layout.top + layout.down * layout.cellHeight * row;
    const int32_t bottom = top + layout.down * layout.cellHeight;
    const int32_t baseLine = top + layout.down * layout.baseLine;
    int lastForeground = -1;
    for (uint16_t column = 0; column < screen.columns; ++column) {
      const CellLook& look = looks[column];
      const int32_t left = layout.left + layout.cellWidth * column;
      // Cells with the same background are painted as one box when the first of them is reached,
      // before their characters. Painting cell by cell would cover any part of a glyph that
      // extends into the next cell.
      if (column == 0 || looks[column - 1].background != look.background) {
        uint16_t end = column;
        while (end + 1 < screen.columns && looks[end + 1].background == look.background) ++end;
        const int32_t right = layout.left + layout.cellWidth * (end + 1);
        if (Result r = FillRun(src, dst, ctx, look.background, left, right, top, bottom)) return r;
        // FillRun has changed the colours, so the next comparison must fail; -1 matches no index.
        lastForeground = -1;
      }
      if (look.foreground != lastForeground) {
        if (Result r = IssueColors(src, dst, ctx, look.foreground)) return r;
        lastForeground = look.foreground;
      }
      // Without a bold face, bold cells are drawn in the ordinary one.
      const bool bold = look.bold && fonts.boldFont;
      if (Result r = bold ? UseFace(dst, ctx, fonts.boldFile, fonts.boldFont)
                          : UseFace(dst, ctx, fonts.file, fonts.font)) {
        return r;
      }
      const uint8_t c = look.character;
      // Blank characters produce no text record, but their background is already painted and they
      // can still be underlined.
      if (c != ' ' && c != 0 && c != 0xFF) {
        if (Result r = DrawCellText(src, dst, ctx, left, baseLine, static_cast<char>(c))) return r;
      }
      if (look.underline) {
        if (Result r = DrawCellText(src, dst, ctx, left, baseLine, '_')) return r;
      }
    }
  }
  return kOk;
}

// The cell size through EmulateCharSize, the text factors aside: the drawn cell.
Result ScreenCharSize(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                      const ScreenLayout& layout) {
  engine::Payload size;
  if (Result r = engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16,
                                      {double(layout.cellWidth), double(layout.cellHeight)}, &size)) {
    return r;
  }
  void* item = core::OpFileAllocItem(engine::MakeOpWord(GraphicalOp::CharSize), size.size());
  if (!item) return kErrInsufficientMemory;
  std::memcpy(item, size.data(), size.size());
  // EmulateCharSize records what it receives as the source's last size and as the layer's size.
  // Both are saved here and put back, so a font selected after the screen replays the picture's
  // size and not the cell's.
  const Point16 last = ctx->lastCharSize;
  const float layerSize[2] = {ctx->transform ? ctx->transform->charWidth : 0,
                              ctx->transform ? ctx->transform->charHeight : 0};
  const int32_t widthFactor = ctx->textWidthFactor;
  const int32_t heightFactor = ctx->textHeightFactor;
  // Neutral factors, because the cell must come out exactly as large as the grid and the picture's
  // text options do not apply to it.
  ctx->textWidthFactor = ctx->textHeightFactor = 10000;
  const Result r = EmulateCharSize(src, dst, ctx, item);
  ctx->textWidthFactor = widthFactor;
  ctx->textHeightFactor = heightFactor;
  ctx->lastCharSize = last;
  if (ctx->transform) {
    ctx->transform->charWidth = layerSize[0];
    ctx->transform->charHeight = layerSize[1];
  }
  (void)core::OpFileFreeItem(item);
  return r;
}

}  // namespace

Result ForwardOp53(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::TextScreenCells screen;
  if (Result r = engine::ReadTextScreen(RecordBytes(payload), &screen)) return r;
  // Sixteen colours go out whatever the source has: a 1-bit source fills two of them and the rest
  // stay black.
  std::vector<engine::Rgb> colours(16, engine::Rgb{0, 0, 0});
  const size_t entries = src->palette ? size_t{1} << std::min<uint8_t>(src->bitsPerPixel, 8) : 0;
  for (size_t i = 0; i < std::min<size_t>(entries, 16); ++i) {
    colours[i] = {src->palette[3 * i], src->palette[3 * i + 1], src->palette[3 * i + 2]};
  }
  engine::Payload palette;
  if (Result r = engine::BuildPalette(colours, &palette)) return r;
  void* item = core::OpFileAllocItem(engine::MakeOpWord(GraphicalOp::Palette), palette.size());
  if (!item) return kErrInsufficientMemory;
  std::memcpy(item, palette.data(), palette.size());
  const bool forwarded = FindDeclaredByNumber(dst->declaredOps, 23) != nullptr;
  Result r = kOk;
  if (forwarded && ctx->colorCache) {
    // The screen's own colours start the cache afresh.
    FreeColorIndexCache(ctx->colorCache);
    ctx->colorCache = CreateColorIndexCache();
    // Without a new cache the palette is not sent, and the error is returned once the item has
    // been freed.
    if (!ctx->colorCache) r = kErrInsufficientMemory;
  }
  if (r == kOk) {
    r = forwarded ? ForwardPalette(src, dst, ctx, item) : SetPalettePrimitive(src, dst, ctx, item);
  }
  (void)core::OpFileFreeItem(item);
  if (r) return r;
  // The screen itself goes out unchanged, after the palette its attributes refer to.
  return WriteItem(dst, RecordWord(payload), RecordBytes(payload).data(), RecordBytes(payload).size());
}

// Draws a character screen as coloured boxes and glyphs: it lays out a grid of cells, borrows a PC
// face sized to them, draws row by row and then gives the context its own font and size back.
Result DrawPcTextPrimitive(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::TextScreenCells screen;
  if (Result r = engine::ReadTextScreen(RecordBytes(payload), &screen)) return r;
  if (Result r = WriteWordItem(dst, GraphicalOp::FillStyle, 0)) return r;
  // A screen of no cells has no cell size to divide the picture by.
  if (screen.rows == 0 || screen.columns == 0) return kOk;
  // The progress and index guards undo their changes on all of the returns below. The indices have
  // to be settled before MakeTwoColourCells reads them.
  ScreenProgress progress(src);
  ScreenIndices indices(src);
  std::vector<uint16_t> twoColour;
  if (TwoColourScreen(dst, ctx, screen.attributeMode)) {
    if (Result r = MakeTwoColourCells(src, dst, ctx, screen, &twoColour)) return r;
  }
  ScreenLayout layout{};
  // A turned page holds the grid about its rotation centre, which the matrix turns.
  const std::string rotKey = TagOf(dst) + kOptionRotation;
  const bool turned = dst->tags && core::GetTagDouble(dst->tags, rotKey.c_str()) != 0;
  // The grid is twice as wide as the distance to the rotation centre, which makes it symmetrical
  // about it: a centre at 500 gives a width of 1000.
  const int32_t gridWidth = turned ? 2 * int32_t{src->rotationCentreX} : src->width;
  const int32_t gridHeight = turned ? 2 * int32_t{src->rotationCentreY} : src->height;
  // One is added so that the cells cover the full width: 1000 / 80 is 12, and 80 cells of 13 reach
  // 1040. When the destination is smaller the addition is taken back, and the cells then reach
  // 960.
  layout.cellWidth = gridWidth / screen.columns + 1;
  layout.cellHeight = gridHeight / screen.rows + 1;
  if (dst->width < src->width) --layout.cellWidth;
  if (dst->height < src->height) --layout.cellHeight;
  layout.cellWidth = std::max<int32_t>(layout.cellWidth, 1);
  layout.cellHeight = std::max<int32_t>(layout.cellHeight, 1);
  const bool yDown = src->flags & engine::kHeaderYDown;
  layout.down = yDown ? 1 : -1;
  // With a centre at 500 and 80 cells of 12, the grid starts at 500 - 480 = 20. An unturned screen
  // starts at the picture's origin.
  layout.left =
      turned ? src->rotationCentreX - layout.cellWidth * screen.columns / 2 : src->originX;
  if (turned) {
    const int32_t half = layout.cellHeight * screen.rows / 2;
    layout.top = yDown ? src->rotationCentreY - half : src->rotationCentreY + half;
  } else {
    // Row 0 is at the top of the picture, which is the origin when y grows downwards and the
    // origin plus the height when it grows upwards.
    layout.top = yDown ? src->originY : src->originY + src->height;
  }
  // The PC faces for the cells, in place of the picture's font for the duration.
  TpfFontFile* savedFile = ctx->fontFile;
  FontHeader* savedFont = ctx->font;
  const Point16 savedSize{ctx->charWidth, ctx->charHeight};
  const PrimitiveHandlerEntry savedText = ctx->table[14];
  Result r = kOk;
  {
    ScreenFonts fonts;
    const char* face = ScreenFace(src, dst, screen.columns);
    r = LoadFontFile(face, &fonts.file, &fonts.font);
    if (r == kOk && screen.attributeMode == kMonochromeAttributes) {
      // The bold face is the next heavier or larger one: medium for small, the large one for
      // medium, and the true bold for the large one.
      const char* boldFace = face == kPcFontSmall ? kPcFontMedium
                             : (face == kPcFontMedium || (dst->flags & kDestinationSmallCells)) ? kPcFont
                                                                                              : kPcFontBold;
      // A missing bold face is not an error; the pointers are cleared and the cells use the
      // ordinary face.
      if (LoadFontFile(boldFace, &fonts.boldFile, &fonts.boldFont) != kOk) {
        fonts.boldFile = nullptr;
        fonts.boldFont = nullptr;
      }
    }
    if (r == kOk) {
      ctx->fontFile = fonts.file;
      ctx->font = fonts.font;
      layout.baseLine = layout.cellHeight * ctx->font->ascent / std::max<int16_t>(ctx->font->designHeight, 1);
      r = ScreenCharSize(src, dst, ctx, layout);
    }
    if (r == kOk && IsViewHeader(dst)) {
      engine::Payload width;
      r = engine::BuildLineWidth(engine::kFormatI16, std::max<int16_t>(ctx->charHeight / 16, 1), &width);
      if (r == kOk) r = WriteItem(dst, engine::MakeOpWord(GraphicalOp::LineWidth), width.data(), width.size());
      // The view draws the strokes that wide: the cell shrinks by one.
      ctx->charWidth = static_cast<int16_t>(std::max(ctx->charWidth - 1, 1));
      ctx->charHeight = static_cast<int16_t>(std::max(ctx->charHeight - 1, 1));
      if (r == kOk) r = RebuildFontMatrix(dst, ctx);
    }
    if (r == kOk) r = DrawScreenCells(src, dst, ctx, screen, layout, fonts, twoColour, &progress);
  }
  // The block above has released the screen's faces, so the context's pointers are stale until
  // these two lines. Font and size must both be back before the matrix is rebuilt from them.
  ctx->fontFile = savedFile;
  ctx->font = savedFont;
  ctx->charWidth = savedSize.x;
  ctx->charHeight = savedSize.y;
  ctx->table[14] = savedText;
  const Result rebuilt = RebuildFontMatrix(dst, ctx);
  // A drawing error takes precedence; a failed rebuild is reported only when the drawing
  // succeeded.
  return r != kOk ? r : rebuilt;
}

}  // namespace krpls::vector
