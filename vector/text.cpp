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
#include "engine/image_header.h"
#include "engine/operators.h"
#include "platform/code_pages.h"
#include "vector/pipeline_handlers.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;

constexpr char kOptionSubstitute[] = "SF";
constexpr char kOptionFontSize[] = "FS";
constexpr char kOptionUseStrokeFont[] = "USF";
constexpr char kOptionDestinationFace[] = "DF";
constexpr char kDefaultFace[] = "DEFAULT";
constexpr char kStrokeFace[] = "VSKSTROKE";
constexpr int16_t kAnyFontId = -1;
constexpr uint16_t kGlyphEndOp = 0;
constexpr size_t kTextBoxBytes = 14;

std::string TagOf(const ImageHeader* header) {
  return std::string(header->tag, strnlen(header->tag, sizeof header->tag));
}

const char* SourceOption(const ImageHeader* src, const std::string& key) {
  return src->tags ? core::GetTag(src->tags, key.c_str()) : nullptr;
}

const engine::FontDictionaryEntry* FindFontEntry(const core::List* dictionary, int16_t id) {
  for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(dictionary)); e;
       e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
    if (e->id == id) return e;
  }
  return nullptr;
}

const engine::FontDictionaryEntry* FindFontNamed(const core::List* dictionary, const char* name) {
  for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(dictionary)); e;
       e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
    if (core::StrCmpNoCase(e->name, name) == 0) return e;
  }
  return nullptr;
}

Result WriteSelectFont(ImageHeader* dst, int16_t id) {
  return WriteWordItem(dst, GraphicalOp::SelectFont, static_cast<uint16_t>(id));
}

// A text factor in percent x 100: the font's own option, else the pair option.
int32_t TextFactor(const ImageHeader* src, const ImageHeader* dst, const std::string& face,
                   const char* suffix) {
  const std::string own = TagOf(src) + kOptionFontSize + face + suffix;
  double value = src->tags ? core::GetTagDouble(src->tags, own.c_str()) : 0;
  if (!(value > 0) && src->tags) {
    value = core::GetTagDouble(src->tags, (TagOf(src) + TagOf(dst) + suffix).c_str());
  }
  return value > 0 && value < 2e7 ? static_cast<int32_t>(value * 100) : 10000;
}

// Stroke text from here on: the text handlers draw glyphs, and the face is loaded.
Result UseStrokeText(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                     std::string face) {
  ctx->savedText = ctx->table[14];
  ctx->savedTextAlign = ctx->table[38];
  ctx->table[14] = {0, DrawTextGlyphs};
  ctx->table[38] = {0, EmulateTextAlign};
  if (const char* use = SourceOption(src, TagOf(src) + kOptionUseStrokeFont + face)) face = use;
  (void)FreeFontRecord(ctx->fontFile, ctx->font);
  ctx->fontFile = nullptr;
  ctx->font = nullptr;
  Result r = LoadFontFile(face.c_str(), &ctx->fontFile, &ctx->font);
  // A bitmap font draws nothing outside a raster.
  const bool bitmap = r == kOk && (ctx->font->flags & kFontHasPageSize) && (dst->flags & engine::kHeaderVector);
  if (r != kOk || bitmap) {
    (void)FreeFontRecord(ctx->fontFile, ctx->font);
    ctx->fontFile = nullptr;
    ctx->font = nullptr;
    r = LoadFontFile(kDefaultFace, &ctx->fontFile, &ctx->font);
    if (r != kOk) return r;
  }
  return RebuildFontMatrix(dst, ctx);
}

// The destination face for a forwarded font, or stroke text.
Result ForwardFontChoice(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                         const std::string& face) {
  const core::List* dictionary = dst->fontDictionary;
  const bool anyFont = FindFontEntry(dictionary, kAnyFontId) != nullptr && !ctx->strokeText;
  const std::string key = TagOf(dst) + kOptionDestinationFace + face;
  if (const char* named = SourceOption(src, key)) {
    if (const auto* e = FindFontNamed(dictionary, named)) return WriteSelectFont(dst, e->id);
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
    return UseStrokeText(src, dst, ctx, kDefaultFace);
  }
  if (anyFont) return WriteSelectFont(dst, kAnyFontId);
  return UseStrokeText(src, dst, ctx, face);
}

// Applies a character size to the context; the font matrix follows a new one.
Result TakeCharSize(ImageHeader* dst, PrimitivePipelineContext* ctx, uint16_t op, Point16 size) {
  if (op == engine::kOpCharSizeVariant) {
    ctx->op25Width = size.x;
    return kOk;
  }
  if (size.x == ctx->charWidth && size.y == ctx->charHeight) return kOk;
  ctx->charWidth = size.x;
  ctx->charHeight = size.y;
  return RebuildFontMatrix(dst, ctx);
}

int16_t Factored(int16_t value, int32_t factor) {
  return ClampToShort((int64_t{factor} * value + 5000) / 10000);
}

// Reads a CharSize or operator 25 and applies the text factors.
Result FactoredSize(void* payload, PrimitivePipelineContext* ctx, Point16* size) {
  engine::FormatPoint point;
  if (Result r = engine::ReadPointOp(RecordWord(payload), RecordBytes(payload), &point)) return r;
  const Point16 received = ToPoint16(point);
  if (engine::OpNumber(RecordWord(payload)) == 8) ctx->lastCharSize = received;
  *size = {Factored(received.x, ctx->textWidthFactor), Factored(received.y, ctx->textHeightFactor)};
  return kOk;
}

// The characters to draw: converted to the other code page when asked.
std::string ConvertedText(const PrimitivePipelineContext* ctx, std::string_view text) {
  std::string copy(text);
  auto* bytes = reinterpret_cast<uint8_t*>(copy.data());
  if (ctx->textCharset == kCharsetToAnsi) platform::OemToAnsi(bytes, copy.size());
  if (ctx->textCharset == kCharsetToOem) platform::AnsiToOem(bytes, copy.size());
  return copy;
}

int32_t TextAdvance(const FontHeader* font, std::string_view text) {
  int32_t width = 0;
  if (!font) return 0;
  for (char c : text) width += GetCharAdvance(static_cast<uint8_t>(c), *font);
  return width;
}

struct AlignOffset {
  int32_t dx;
  int32_t dy;
};

// The alignment offset in glyph units; base is added to every vertical case.
AlignOffset AlignmentOffset(const PrimitivePipelineContext* ctx, std::string_view text,
                            int32_t base) {
  const FontHeader* font = ctx->font;
  const int32_t w = TextAdvance(font, text);
  const uint8_t horizontal = ctx->textAlign[0];
  const uint8_t vertical = ctx->textAlign[1];
  const auto hPercent = static_cast<int16_t>(ctx->textAlign[2] | ctx->textAlign[3] << 8);
  const auto vPercent = static_cast<int16_t>(ctx->textAlign[4] | ctx->textAlign[5] << 8);
  AlignOffset offset{0, 0};
  if (horizontal == 2) offset.dx = -(w >> 1);
  if (horizontal == 4) offset.dx = -w;
  if (horizontal == 8) offset.dx = hPercent * w / 100;
  const int32_t height = font ? font->designHeight : 0;
  const int32_t ascent = font ? font->ascent : 0;
  const int32_t capTop = font ? font->capTop : 0;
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
  const float designWidth = ctx->font ? ctx->font->designWidth : 1;
  const float designHeight = ctx->font ? ctx->font->designHeight : 1;
  const auto degrees = static_cast<float>(std::floor(ctx->textAngle * 360.0 / 65536.0 + 0.5));
  AffineMatrix* glyph = CreateAffineMatrix(ctx->charWidth / designWidth,
                                           ctx->charHeight / designHeight, 0, 0, degrees, 0, 0);
  if (!glyph) return kErrNoMemory;
  const Point16 moved = TransformPoint(*glyph, {ClampToShort(offset.dx), ClampToShort(offset.dy)});
  FreeAffineMatrix(glyph);
  const int32_t y = (dst->flags & engine::kHeaderYDown) ? ctx->current.y - moved.y
                                                          : ctx->current.y + moved.y;
  *start = {ClampToShort(int32_t{ctx->current.x} + moved.x), ClampToShort(y)};
  return kOk;
}

struct TextBox {
  Point16 min;
  Point16 max;
};

TextBox BoxOfText(const PrimitivePipelineContext* ctx, size_t length) {
  const Point16 p = ctx->current;
  const int32_t right = p.x + int32_t{ctx->charWidth} * static_cast<int32_t>(length);
  return {{p.x, ClampToShort(int32_t{p.y} - ctx->charHeight)},
          {ClampToShort(right), ClampToShort(int32_t{p.y} + ctx->charHeight)}};
}

enum class Placement { kInside, kPartly, kOutside };

Placement PlaceInClip(const PrimitivePipelineContext* ctx, const TextBox& box) {
  if (ctx->hasClipRect || !ctx->clipActive) return Placement::kInside;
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
  if (!IsViewHeader(dst) || !dst->textBoxes) return kOk;
  auto* node = static_cast<uint8_t*>(core::ListNewNode(kTextBoxBytes));
  if (!node) return kErrInsufficientMemory;
  core::ByteWriter out(std::span<uint8_t>(node, kTextBoxBytes));
  out.PutI16Le(ctx->fontId);
  out.PutI16Le(0);
  out.PutI16Le(kind);
  out.PutI16Le(ctx->current.x);
  out.PutI16Le(ClampToShort(int32_t{ctx->current.y} - ctx->charHeight));
  out.PutI16Le(right);
  out.PutI16Le(ctx->current.y);
  if (core::ListAppend(dst->textBoxes, node) != kOk) {
    (void)core::ListFreeNode(node);
    return kErrInsufficientMemory;
  }
  return kOk;
}

Point16 Added(Point16 a, Point16 b) {
  return {ClampToShort(int32_t{a.x} + b.x), ClampToShort(int32_t{a.y} + b.y)};
}

// One glyph's records, its points through the font matrix and moved to the pen.
Result DrawGlyph(ImageHeader* dst, PrimitivePipelineContext* ctx, uint8_t code, Point16 pen) {
  const int64_t size = core::GetIndexedItemSize(ctx->fontFile, GlyphItemId(code));
  if (size <= 0) return kOk;  // a character without a glyph leaves its gap
  std::vector<uint8_t> glyph(static_cast<size_t>(size));
  if (core::ReadIndexedItem(ctx->fontFile, glyph.data(), glyph.size(), GlyphItemId(code)) !=
      glyph.size()) {
    return kErrBadFontFile;
  }
  const AffineMatrix& m = *ctx->fontMatrix;
  core::ByteCursor in(glyph.data(), glyph.size());
  while (in.remaining() >= 4) {
    const uint16_t word = in.U16Le();
    const uint16_t length = in.U16Le();
    const std::span<const uint8_t> payload = in.Take(length);
    if (!in.ok()) return kErrBadFontFile;
    const uint16_t op = engine::OpNumber(word);
    if (op == kGlyphEndOp) break;
    const engine::PayloadView view{payload.data(), payload.size()};
    if (op == 1 || op == 2) {
      engine::FormatPoint point;
      if (Result r = engine::ReadPointOp(word, view, &point)) return r;
      const Point16 p = Added(TransformPoint(m, ToPoint16(point)), pen);
      if (op == 1) {
        ctx->current = p;
        continue;
      }
      if (Result r = EmitClippedSegment(ctx->current, p, dst, ctx)) return r;
      continue;
    }
    if (op == 3) {
      engine::PolyRecord poly;
      if (Result r = engine::ReadPoly(word, view, &poly)) return r;
      std::vector<Point16> points;
      for (size_t i = 0; i < poly.points.size(); ++i) {
        points.push_back(Added(TransformPoint(m, ToPoint16(poly.points[i])), pen));
      }
      if (Result r = WriteFigurePolygon(dst, ctx, points.data(), points.size())) return r;
    }
    // Other records of a glyph are not drawn.
  }
  return kOk;
}

Result DrawGlyphs(ImageHeader* dst, PrimitivePipelineContext* ctx, std::string_view text,
                  Point16 start, Point16* lastAdvance) {
  Point16 pen = start;
  *lastAdvance = {0, 0};
  for (char c : text) {
    const auto code = static_cast<uint8_t>(c);
    if (Result r = DrawGlyph(dst, ctx, code, pen)) return r;
    *lastAdvance = TransformPoint(*ctx->fontMatrix, {GetCharAdvance(code, *ctx->font), 0});
    pen = Added(pen, *lastAdvance);
  }
  return kOk;
}

bool AlignmentEmulated(const PrimitivePipelineContext* ctx) {
  const uint16_t mask = ctx->alignToEmulate;
  return mask == 0xff || (ctx->textAlign[0] & (mask & 0xff)) || (ctx->textAlign[1] & (mask >> 8));
}

Result ReadTextRecord(void* payload, std::string_view* text) {
  return engine::ReadText(RecordBytes(payload), text);
}

}  // namespace

Result DrawTextGlyphs(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  std::string_view raw;
  if (Result r = ReadTextRecord(payload, &raw)) return r;
  const std::string text = ConvertedText(ctx, raw);
  Point16 lastAdvance{0, 0};
  const TextBox box = BoxOfText(ctx, text.size());
  const bool outside = ctx->textAngle == 0 && PlaceInClip(ctx, box) == Placement::kOutside;
  if (!outside && ctx->font && ctx->fontFile) {
    if (ctx->font->flags & kFontWindows) return kErrInternal;  // outlines of TrueType text: not built
    Point16 start;
    if (Result r = MovedStart(dst, ctx, AlignmentOffset(ctx, text, 0), &start)) return r;
    const int16_t fillStyle = ctx->fillStyle;
    if (fillStyle != 0) {
      if (Result r = WriteWordItem(dst, GraphicalOp::FillStyle, 0)) return r;
    }
    const Point16 current = ctx->current;
    Result r = DrawGlyphs(dst, ctx, text, start, &lastAdvance);
    ctx->current = current;
    if (r != kOk) return r;
    if (fillStyle != 0) {
      if (Result w = WriteWordItem(dst, GraphicalOp::FillStyle, static_cast<uint16_t>(fillStyle))) return w;
    }
  }
  return AddTextBox(dst, ctx, 1, ClampToShort(int32_t{ctx->current.x} + lastAdvance.x));
}

Result ForwardText(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  std::string_view raw;
  if (Result r = ReadTextRecord(payload, &raw)) return r;
  const std::string text = ConvertedText(ctx, raw);
  Point16 start = ctx->current;
  const bool aligned = AlignmentEmulated(ctx);
  if (aligned) {
    const uint16_t mask = ctx->alignToEmulate;
    const bool baseLineOnly = mask != 0xff && !(mask & 0x0001) && !(mask & 0x0100) && (mask & 0x0200);
    const int32_t base = baseLineOnly && ctx->font ? ctx->font->ascent - ctx->font->designHeight : 0;
    if (Result r = MovedStart(dst, ctx, AlignmentOffset(ctx, text, base), &start)) return r;
  }
  // Text that is wholly clipped away writes nothing at all, its moves included.
  const Point16 current = ctx->current;
  ctx->current = start;
  const TextBox box = BoxOfText(ctx, text.size());
  const Placement placement = PlaceInClip(ctx, box);
  if (placement == Placement::kOutside) return AddTextBox(dst, ctx, 0, box.max.x);
  if (aligned) {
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
    Result r = DrawTextGlyphs(src, dst, ctx, payload);
    ctx->current = start;
    return r;
  }
  engine::Payload record;
  if (Result r = engine::BuildText(text, &record)) return r;
  if (Result r = WriteItem(dst, engine::MakeOpWord(GraphicalOp::Text), record.data(), record.size())) {
    return r;
  }
  return AddTextBox(dst, ctx, 0, box.max.x);
}

Result DrawTextForAngleVariant1(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                                void* payload) {
  return ctx->textAngle == 0 ? ForwardText(src, dst, ctx, payload)
                             : DrawTextGlyphs(src, dst, ctx, payload);
}

Result DrawTextForAngleVariant2(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                                void* payload) {
  const uint16_t a = ctx->textAngle;
  const auto near = [a](uint16_t right) { return a >= right - 9 && a <= right + 8; };
  const bool square = a == 0 || near(0x4000) || near(0x8000) || near(0xC000);
  return square ? ForwardText(src, dst, ctx, payload) : DrawTextGlyphs(src, dst, ctx, payload);
}

Result EmulateTextAlign(ImageHeader*, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  engine::TextAlignRecord align;
  if (Result r = engine::ReadTextAlign(RecordBytes(payload), &align)) return r;
  ctx->textAlign[0] = align.horizontal;
  ctx->textAlign[1] = align.vertical;
  ctx->textAlign[2] = static_cast<uint8_t>(align.horizontalPercent);
  ctx->textAlign[3] = static_cast<uint8_t>(static_cast<uint16_t>(align.horizontalPercent) >> 8);
  ctx->textAlign[4] = static_cast<uint8_t>(align.verticalPercent);
  ctx->textAlign[5] = static_cast<uint8_t>(static_cast<uint16_t>(align.verticalPercent) >> 8);
  const uint16_t mask = ctx->alignToEmulate;
  if (mask != 0xff && !(align.horizontal & (mask & 0xff)) && !(align.vertical & (mask >> 8))) {
    return WriteItem(dst, RecordWord(payload), RecordBytes(payload).data(), RecordBytes(payload).size());
  }
  return kOk;
}

Result ForwardCharSize(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  if (ctx->transformLayer) return kErrInternal;  // real sizes come with the transform layer
  Point16 size;
  if (Result r = FactoredSize(payload, ctx, &size)) return r;
  size.x = ClampToShort(int64_t{size.x} * ExtentOrOne(dst->width) / ExtentOrOne(src->width));
  size.y = ClampToShort(int64_t{size.y} * ExtentOrOne(dst->height) / ExtentOrOne(src->height));
  engine::Payload record;
  const uint16_t word = RecordWord(payload);
  if (Result r = engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16,
                                      ToFormatPoint(size), &record)) {
    return r;
  }
  const uint16_t op = engine::OpNumber(word);
  if (Result r = WriteItem(dst, op, record.data(), record.size())) return r;
  return TakeCharSize(dst, ctx, op, size);
}

Result EmulateCharSize(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx, void* payload) {
  if (ctx->transformLayer) return kErrInternal;  // real sizes come with the transform layer
  Point16 size;
  if (Result r = FactoredSize(payload, ctx, &size)) return r;
  const float sx = static_cast<float>(ExtentOrOne(dst->width)) / static_cast<float>(ExtentOrOne(src->width));
  const float sy = static_cast<float>(ExtentOrOne(dst->height)) / static_cast<float>(ExtentOrOne(src->height));
  AffineMatrix* scale = CreateAffineMatrix(sx, sy, 0, 0, 0, 0, 0);
  if (!scale) return kErrNoMemory;
  const Point16 scaled = TransformPoint(*scale, size);
  FreeAffineMatrix(scale);
  return TakeCharSize(dst, ctx, engine::OpNumber(RecordWord(payload)), scaled);
}

Result SelectFontPrimitive(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx,
                           void* payload) {
  uint16_t word = 0;
  if (Result r = engine::ReadWord(RecordBytes(payload), &word)) return r;
  const auto id = static_cast<int16_t>(word);
  if (std::strcmp(src->tag, "PCL") == 0 && dst->tag[0] == '~') {
    return WriteItem(dst, RecordWord(payload), RecordBytes(payload).data(), RecordBytes(payload).size());
  }
  ctx->fontId = id;
  const engine::FontDictionaryEntry* entry = FindFontEntry(src->fontDictionary, id);
  if (!entry) entry = FindFontEntry(src->fontDictionary, kAnyFontId);
  if (!entry) return kOk;
  const std::string name = entry->name;
  std::string face = kDefaultFace;
  if (const char* sub = SourceOption(src, TagOf(src) + kOptionSubstitute + name)) {
    face = sub;
  } else if (const char* fallback = SourceOption(src, TagOf(src) + kOptionDefaultFace)) {
    face = fallback;
  }
  ctx->textWidthFactor = TextFactor(src, dst, name, kOptionTextWidth);
  ctx->textHeightFactor = TextFactor(src, dst, name, kOptionTextHeight);
  Result r = kOk;
  if (!(dst->flags & engine::kHeaderVector)) {
    r = WriteItem(dst, RecordWord(payload), RecordBytes(payload).data(), RecordBytes(payload).size());
  } else {
    ctx->table[14] = ctx->savedText;
    ctx->table[38] = ctx->savedTextAlign;
    r = (ctx->fontForwarded && !ctx->strokeText) ? ForwardFontChoice(src, dst, ctx, face)
                                                 : UseStrokeText(src, dst, ctx, face);
  }
  if (r != kOk) return r;
  // The size received last is applied again in the new font.
  const Point16 last = ctx->lastCharSize;
  if (last.x == 0 && last.y == 0) return kOk;
  engine::Payload record;
  if (Result b = engine::BuildPointOp(GraphicalOp::CharSize, engine::kFormatI16, ToFormatPoint(last), &record)) {
    return b;
  }
  void* item = core::OpFileAllocItem(engine::MakeOpWord(GraphicalOp::CharSize), record.size());
  if (!item) return kErrInsufficientMemory;
  std::memcpy(item, record.data(), record.size());
  r = ctx->hasCharSize ? ForwardCharSize(src, dst, ctx, item) : EmulateCharSize(src, dst, ctx, item);
  (void)core::OpFileFreeItem(item);
  return r;
}

}  // namespace krpls::vector
