/*
 * Converts a stream of graphical records from the operators the source header declares to those
 * the destination declares. OpenPrimitivePipeline builds a context with the coordinate matrix,
 * options, default font and a table of handlers indexed by operator number. RunPrimitivePipeline
 * reads the source's records one by one and passes them to their handlers, which share that
 * context; DispatchPrimitive does this for a single record already at hand. The opening steps
 * depend on each other: the transform layer precedes the matrix, the capabilities precede the
 * table, and the overrides follow it. ClosePrimitivePipeline releases what the context owns.
 */
#include "vector/pipeline.h"

#include <cstring>
#include <string>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "raster/raster_stage.h"
#include "vector/color_cache.h"
#include "vector/pipeline_handlers.h"
#include "vector/transform.h"
#include "vector/transform_handlers.h"

namespace krpls::vector {
namespace {

using engine::DeclaredOp;
using engine::GraphicalOp;

constexpr char kOptionCharset[] = "CSCVT";
constexpr char kOptionStrokeText[] = "STK";
constexpr char kOptionBackgroundVisible[] = "BVIS";
constexpr char kOptionBackground[] = "BKGD";
constexpr uint16_t kStagePaletteFromColours = 0x0200;

std::string Tag(const ImageHeader* header) {
  // The length is bounded by the array, since a tag that fills it has no terminator.
  return std::string(header->tag, strnlen(header->tag, sizeof header->tag));
}

// Options are read from the source's settings: pair keys carry both tags.
const char* PairOption(const ImageHeader* src, const ImageHeader* dst, const char* suffix) {
  return src->tags ? core::GetTag(src->tags, (Tag(src) + Tag(dst) + suffix).c_str()) : nullptr;
}

double PairReal(const ImageHeader* src, const ImageHeader* dst, const char* suffix) {
  return src->tags ? core::GetTagDouble(src->tags, (Tag(src) + Tag(dst) + suffix).c_str()) : 0;
}

const DeclaredOp* FindByNumber(const DeclaredOp* list, uint16_t op) {
  return FindDeclaredByNumber(list, op);
}

// The matrix from source to destination space.
Result BuildMatrix(ImageHeader* src, ImageHeader* dst, PrimitivePipelineContext* ctx) {
  const double rot = dst->tags ? core::GetTagDouble(dst->tags, (Tag(dst) + "ROT").c_str()) : 0;
  // A side of no extent would divide the scale by 0.
  // With the transform layer the source's real size counts.
  const bool real = ctx->transform && src->floatExtent.x > 0 && src->floatExtent.y > 0;
  const float srcWidth = real ? src->floatExtent.x : static_cast<float>(ExtentOrOne(src->width));
  const float srcHeight = real ? src->floatExtent.y : static_cast<float>(ExtentOrOne(src->height));
  const float sx = static_cast<float>(ExtentOrOne(dst->width)) / srcWidth;
  const float sy = static_cast<float>(ExtentOrOne(dst->height)) / srcHeight;
  // The shift makes the source origin land on the destination origin. With source origin 10 and
  // width 100, destination origin 0 and width 200, sx is 2 and tx is -20, so 10 goes to 0 and 110
  // to 200.
  const float tx = dst->originX - src->originX * sx;
  const float ty = dst->originY - src->originY * sy;
  if (src->flags & engine::kHeaderYDown) {
    // The flip maps y to v - y. Without a rotation v mirrors the picture within its own box, from
    // originY to originY + height; with one it mirrors about the rotation centre, which therefore
    // stays where it is and can be transformed below without a correction.
    const float v = rot != 0 ? 2.0f * src->rotationCentreY
                             : 2.0f * src->originY + static_cast<float>(src->height);
    ctx->matrix = CreateAffineMatrix(1, -1, 0, 0, 0, 0, v);
    if (ctx->matrix) (void)ComposeAffineMatrix(ctx->matrix, sx, sy, 0, 0, 0, tx, ty);
  } else {
    ctx->matrix = CreateAffineMatrix(sx, sy, 0, 0, 0, tx, ty);
  }
  if (!ctx->matrix) return kErrInsufficientMemory;
  if (rot != 0) {
    // The centre has to be taken through the matrix before the next three steps change it. They
    // move it to 0,0, turn the picture there, and put the centre in the middle of the
    // destination's width and height.
    const Point16 c = TransformPoint(*ctx->matrix, {src->rotationCentreX, src->rotationCentreY});
    (void)ComposeAffineMatrix(ctx->matrix, 1, 1, 0, 0, 0, -c.x, -c.y);
    (void)ComposeAffineMatrix(ctx->matrix, 1, 1, 0, 0, static_cast<float>(rot), 0, 0);
    (void)ComposeAffineMatrix(ctx->matrix, 1, 1, 0, 0, 0, static_cast<float>(dst->width >> 1),
                              static_cast<float>(dst->height >> 1));
    ctx->matrix->angle = DegreesToAngle(static_cast<float>(rot));
  }
  // The destination's own flip comes last, because scaling and rotation above are worked out with
  // y pointing up.
  if (dst->flags & engine::kHeaderYDown) {
    (void)ComposeAffineMatrix(ctx->matrix, 1, -1, 0, 0, 0, 0,
                              2.0f * dst->originY + static_cast<float>(dst->height));
  }
  return kOk;
}

void ReadTextOptions(const ImageHeader* src, const ImageHeader* dst, PrimitivePipelineContext* ctx) {
  // 10000 is the neutral factor and an option counts in hundredths of it, so 50 becomes 5000. The
  // limit of 2e7 keeps the product below 2e9, within 32 bits; an option that is 0, negative or too
  // large leaves the default.
  ctx->textWidthFactor = 10000;
  ctx->textHeightFactor = 10000;
  const double width = PairReal(src, dst, kOptionTextWidth);
  const double height = PairReal(src, dst, kOptionTextHeight);
  if (width > 0 && width < 2e7) ctx->textWidthFactor = static_cast<int32_t>(width * 100);
  if (height > 0 && height < 2e7) ctx->textHeightFactor = static_cast<int32_t>(height * 100);
  const char* charset = PairOption(src, dst, kOptionCharset);
  ctx->textCharset = 0;
  // Only the third letter decides, and only as a capital; the length test keeps the index within
  // the string.
  if (charset && std::strlen(charset) >= 3) {
    if (charset[2] == 'A') ctx->textCharset = kCharsetToAnsi;
    if (charset[2] == 'O') ctx->textCharset = kCharsetToOem;
  }
}

// The source's default font, else DEFAULT.TPF; -1005 when neither loads.
Result LoadDefaultFont(const ImageHeader* src, PrimitivePipelineContext* ctx) {
  // A 3-D source under the transform layer does not get its own named font, only the default one.
  const bool strokeFont = ctx->transform && (src->flags & engine::kHeaderThreeD);
  const char* named = src->tags && !strokeFont
                          ? core::GetTag(src->tags, (Tag(src) + kOptionDefaultFace).c_str())
                          : nullptr;
  const std::string name = named && *named ? named : kDefaultFontName;
  if (LoadFontFile(name.c_str(), &ctx->fontFile, &ctx->font) == kOk) return kOk;
  // A second attempt is made only if the first name was not the default font already.
  if (core::StrCmpNoCase(name.c_str(), kDefaultFontName) != 0 &&
      LoadFontFile(kDefaultFontName, &ctx->fontFile, &ctx->font) == kOk) {
    return kOk;
  }
  return kErrFontFileNotFound;
}

void ReadCapabilities(const ImageHeader* src, const ImageHeader* dst,
                      PrimitivePipelineContext* ctx) {
  // The lacks flags start at 1 and are cleared by a matching entry, so a destination without a
  // list of operators lacks them all.
  ctx->lacksFillColorIndex = 1;
  ctx->lacksBackgroundColorIndex = 1;
  ctx->resolvePolygonSets = 1;
  ctx->lacksCubicCurve = 1;
  ctx->lacksPolygon = 1;
  for (const DeclaredOp* e = dst->declaredOps; e && e->opWord != 0; ++e) {
    // Compares the whole operator word, whereas FindDeclaredByNumber compares only the number in
    // it.
    switch (e->opWord) {
      case 32: ctx->lacksFillColorIndex = 0; break;
      case 50: ctx->lacksBackgroundColorIndex = 0; break;
      case 33:
        ctx->polygonSetFlavour = e->flavour;
        if (e->flavour == 0) ctx->resolvePolygonSets = 0;
        break;
      case 19: ctx->lacksCubicCurve = 0; break;
      case 3: ctx->lacksPolygon = 0; break;
      // The has flags are only ever raised here and BuildTable reads them afterwards, so they are
      // expected to be 0 when this loop starts.
      case 36: ctx->hasFillColor = 1; break;
      case 30: ctx->hasLineColor = 1; break;
      case 49: ctx->hasLineVisibility = 1; break;
      case 51: ctx->hasBackgroundColor = 1; break;
      case 6: ctx->hasClipRect = 1; break;
      case 8: ctx->hasCharSize = 1; break;
      case 29: ctx->hasLineStyle = 1; break;
      default: break;
    }
  }
  // A source flavour other than 0 replaces the one taken from the destination above, so this has
  // to follow the loop.
  const DeclaredOp* sourceSet = FindByNumber(src->declaredOps, 33);
  if (sourceSet && sourceSet->opWord == 33 && sourceSet->flavour != 0) {
    ctx->polygonSetFlavour = sourceSet->flavour;
  }
}

void ReadCrop(const ImageHeader* src, const ImageHeader* dst, PrimitivePipelineContext* ctx) {
  // The destination's crop wins when both headers have one. Without any, the clip limits set by
  // OpenPrimitivePipeline remain.
  const ImageHeader* cropped = (dst->stageFlags & engine::kStageCropRect)   ? dst
                               : (src->stageFlags & engine::kStageCropRect) ? src
                                                                            : nullptr;
  if (!cropped) return;
  const engine::CropRect& crop = cropped->cropRect;
  ctx->clipActive = 1;
  // The corners are sorted per axis, so a rectangle given from bottom to top or right to left
  // still yields a minimum below its maximum.
  ctx->clipMin = {std::min(crop.left, crop.right), std::min(crop.top, crop.bottom)};
  ctx->clipMax = {std::max(crop.left, crop.right), std::max(crop.top, crop.bottom)};
}

// --- The handler table ---

struct TableRule {
  // The first handler is for a destination that declares the operator with the source's flavour;
  // the second is for one that does not declare it or declares it with another flavour.
  PrimitiveHandler forward;
  PrimitiveHandler emulate;
};

// Forwarding and emulating handlers of the operators whose choice is plain; the rest
// are settled in BuildTable.
TableRule RuleFor(uint16_t op) {
  switch (op) {
    case 1:
    case 2: return {ForwardPoint, IgnorePrimitive};
    case 6: return {ForwardClipRect, StoreClipRect};
    case 9:
    case 10:
    case 11:
    // Without the transform layer these have no emulation; InstallTransformHandlers replaces the
    // second handler for them, as it does for 40, 41, 42 and 47.
    case 12: return {ForwardPrimitive, NotBuiltPrimitive};
    case 13:
    case 39:
    case 46:
    case 61: return {RejectUndeclaredOperator, IgnorePrimitive};
    case 17: return {ForwardLineWidth, StoreLineWidth};
    case 18:
    case 24:
    case 35: return {ForwardPolygonSetMarker, IgnorePrimitive};
    case 34: return {ForwardPolygonSetMarker, ResolvePolygonSet};
    case 22: return {ForwardPageEnd, EmulatePageEnd};
    case 8:
    case 25: return {ForwardCharSize, EmulateCharSize};
    case 14: return {ForwardText, DrawTextGlyphs};
    case 15: return {SelectFontPrimitive, SelectFontPrimitive};
    case 53: return {ForwardOp53, DrawPcTextPrimitive};
    case 26: return {ForwardPrimitive, NotBuiltPrimitive};
    case 38: return {ForwardPrimitive, EmulateTextAlign};
    case 27:
    case 28:
    case 29:
    case 31:
    case 49:
    case 59:
    // RunPrimitivePipeline sends 59 and 60 to the entry of 29, so their own entries serve
    // DispatchPrimitive.
    case 60: return {ForwardPrimitive, StoreAttributeState};
    case 40:
    case 41:
    case 42:
    case 47: return {ForwardPrimitive, NotBuiltPrimitive};
    case 43: return {ForwardOp43, EmulateOp43};
    case 44: return {ForwardOp44, EmulateOp44};
    case 45: return {ForwardOp45, EmulateOp45};
    case 33: return {ForwardPrimitive, CollectPolygonSetStart};
    case 30: return {ForwardColor, EmulateLineColor};
    case 48: return {ForwardFillPattern, EmulateFillPattern};
    case 5: return {ForwardOp5, EmulateOp5};
    case 7: return {ForwardOp7, EmulateOp7};
    case 19: return {ForwardCurve4, FlattenCurve4};
    case 55: return {ForwardCurve3, FlattenCurve3};
    case 56: return {ForwardOp56, EmulateOp56};
    case 52: return {ForwardPrimitive, IgnorePrimitive};
    case 62: return {ForwardOp62, EmulateOp62};
    case 54: return {ForwardOp54, IgnorePrimitive};
    case 23: return {ForwardPalette, SetPalettePrimitive};
    case 37: return {ForwardOp37, EmulateOp37};
    case 57:
    // RunPrimitivePipeline refuses both numbers before it looks at the table, so of the two ways
    // in only DispatchPrimitive gets here.
    case 58: return {EmptyPrimitive, EmptyPrimitive};
    default: return {NotBuiltPrimitive, NotBuiltPrimitive};
  }
}

void BuildTable(const ImageHeader* src, const ImageHeader* dst, PrimitivePipelineContext* ctx) {
  // The op of an entry is the operator's number when it is forwarded and 0 when it is emulated or
  // refused. Later steps rely on this, for example to see whether TextAngle is emulated.
  PrimitiveHandlerEntry* table = ctx->table;
  table[0] = {0, EmitEndRecord};
  for (uint16_t op = 1; op < kHandlerCount; ++op) {
    const DeclaredOp* source = FindByNumber(src->declaredOps, op);
    // An operator the source never announced is refused when it turns up in the stream, whatever
    // the destination could do with it.
    if (!source) {
      table[op] = {0, RejectUndeclaredOperator};
      continue;
    }
    const DeclaredOp* target = FindByNumber(dst->declaredOps, op);
    // The same number is not enough: the flavours must agree too, otherwise the destination takes
    // the operator in another form and the record cannot go through unchanged.
    const bool forward = target && target->flavour == source->flavour;
    const bool otherFlavour = target && !forward;
    const TableRule rule = RuleFor(op);
    // This is the plain choice; the switch below replaces it where the flavour or other operators
    // of the destination matter. It reads the flags of ReadCapabilities, which must have run.
    table[op] = forward ? PrimitiveHandlerEntry{op, rule.forward}
                        : PrimitiveHandlerEntry{0, rule.emulate};
    switch (op) {
      case 3:
      case 4:
        // Both an equal and a different flavour end in ForwardPolyline; the difference is the op
        // of the entry and the limit on points. Only a destination without the operator gets the
        // emulation.
        if (forward || otherFlavour) {
          // Another flavour of a polygon or polyline is the most points a record takes.
          if (otherFlavour) ctx->maxPoints = target->flavour;
          table[op] = {static_cast<uint16_t>(forward ? op : 0), ForwardPolyline};
        } else {
          table[op] = {0, op == 3 ? EmulatePolygon : EmulatePolyline};
        }
        break;
      case 5:
      case 7:
      case 56:
        // A destination that takes the figure in some forms names them by a class.
        if (otherFlavour && HasFigureClass(op, target->flavour)) {
          table[op] = {0, op == 5 ? PieClassHandler : op == 7 ? ArcClassHandler : EllipseClassHandler};
        }
        break;
      case 15:
        // Recorded for other handlers, because the entry of 15 holds the same handler whether or
        // not the operator is forwarded.
        ctx->fontForwarded = forward ? 1 : 0;
        break;
      case 20:
      case 21:
        if (forward) {
          table[op] = {op, op == 20 ? DrawRasterImagePrimitive : ConvertImagePrimitive};
        } else {
          // Without packed bands at all the raster data cannot reach the destination.
          table[op] = {0, FindByNumber(dst->declaredOps, 21) ? ConvertImagePrimitive
                                                              : DropRasterWithNotice};
        }
        break;
      case 16:
        // Colour operators and colour index operators stand in for each other. An index the
        // destination does not take as it is goes to the Alt handler when the matching colour
        // operator is declared: 30 for 16, 36 for 32, 51 for 50. Failing that, each has its own
        // fallback.
        table[op] = forward ? PrimitiveHandlerEntry{op, RemapPenColorIndex}
                            : PrimitiveHandlerEntry{0, ctx->hasLineColor ? EmulatePenIndexAlt
                                                                         : IgnorePrimitive};
        break;
      case 32:
        table[op] = forward ? PrimitiveHandlerEntry{op, ForwardPenIndex}
                            : PrimitiveHandlerEntry{0, ctx->hasFillColor ? EmulatePenIndexAlt
                                                                         : RemapPenColorIndex};
        break;
      case 36:
        // The reverse case: a fill colour that cannot be forwarded depends on whether the
        // destination declares the fill index 32.
        table[op] = forward ? PrimitiveHandlerEntry{op, ForwardColor}
                            : PrimitiveHandlerEntry{0, ctx->lacksFillColorIndex ? EmulateLineColor
                                                                                : EmulateFillColor};
        break;
      case 33:
        if (!forward && ctx->polygonSetFlavour == 0 && !ctx->resolvePolygonSets) {
          table[op] = {0, ForwardPrimitive};
        }
        break;
      case 50:
        table[op] = forward ? PrimitiveHandlerEntry{op, ForwardPenIndex}
                            : PrimitiveHandlerEntry{0, ctx->hasBackgroundColor ? EmulatePenIndexAlt
                                                                               : StoreAttributeState};
        break;
      case 51:
        table[op] = forward ? PrimitiveHandlerEntry{op, ForwardColor}
                            : PrimitiveHandlerEntry{0, ctx->lacksBackgroundColorIndex
                                                           ? StoreAttributeState
                                                           : EmulateFillColor};
        break;
      default:
        break;
    }
  }
  // An emulated TextAngle also picks the Text handler.
  const DeclaredOp* angleSource = FindByNumber(src->declaredOps, 26);
  const DeclaredOp* angleTarget = FindByNumber(dst->declaredOps, 26);
  // Runs after the loop, as the entries of both 26 and 14 must be settled. An op of 0 covers a
  // destination without TextAngle and one with another flavour; only the second changes the Text
  // handler, by that flavour.
  if (angleSource && table[26].op == 0) {
    table[26] = {0, angleTarget ? ForwardPrimitive : StoreAttributeState};
    if (angleTarget && table[14].handler) {
      switch (angleTarget->flavour) {
        case 1: table[14] = {0, DrawTextForAngleVariant1}; break;
        case 2: table[14] = {0, DrawTextForAngleVariant2}; break;
        case 3: table[14] = {0, ForwardText}; break;
        default: table[14] = {0, DrawTextGlyphs}; break;
      }
    }
  }
  // An emulated TextAlign emulates the alignments the destination's flavour lacks.
  const DeclaredOp* alignSource = FindByNumber(src->declaredOps, 38);
  const DeclaredOp* alignTarget = FindByNumber(dst->declaredOps, 38);
  ctx->alignToEmulate = 0xff;
  if (alignSource && alignTarget && (alignTarget->flavour & 1) &&
      ((alignTarget->flavour >> 8) & 3)) {
    // Keeps the flavour bits the source has and the destination has not: source 0x0107 and
    // destination 0x0101 leave 0x0006. When the condition fails, 0xff stays.
    ctx->alignToEmulate = static_cast<uint16_t>(alignSource->flavour & ~alignTarget->flavour);
  }
}

// The transform layer's handlers of an operator, forwarded and emulated; NULL keeps the
// handler the table has.
TableRule TransformRuleFor(uint16_t op, bool declared, bool threeD) {
  switch (op) {
    case 1: return {TransformMoveTo, nullptr};
    case 2: return {TransformLineTo, nullptr};
    // A polygon the destination declares in another flavour is still written as a polygon; if it
    // has none, the outline is drawn as a polyline.
    case 3: return {TransformPolygon, declared ? TransformPolygon : TransformPolyline};
    case 4: return {TransformPolygon, TransformPolyline};
    case 5: return {TransformOp5, TransformOp5Flat};
    // Under a 3-D source, 7 and 56 take the flat handler even when they could be forwarded, so
    // both handlers are the same then.
    case 7: return {threeD ? TransformOp7Flat : TransformOp7, TransformOp7Flat};
    case 56: return {threeD ? TransformOp56Flat : TransformOp56, TransformOp56Flat};
    case 19: return {TransformCurve4Flatten, TransformCurve4Flatten};
    case 55: return {TransformCurve3Flatten, TransformCurve3Flatten};
    case 14: return threeD ? TableRule{TransformText, TransformText} : TableRule{nullptr, nullptr};
    case 17: return {TransformLineWidth, TransformLineWidth};
    case 33: return {nullptr, TransformPolygonSetStart};
    case 34: return {TransformPolygonSetEndMarker, TransformPolygonSetEnd};
    case 9: return {nullptr, ExtrudeOutline};
    case 10: return {nullptr, EmulateOp10};
    case 11: return {nullptr, EmulateTransformedText};
    case 12: return {nullptr, EmulateOp12};
    case 47: return {nullptr, EmulateOp47};
    case 40: return {nullptr, EmulateOp40};
    case 41: return {nullptr, EmulateOp41};
    case 42: return {nullptr, EmulateOp42};
    default: return {nullptr, nullptr};
  }
}

// The transform layer's handlers take the place of the geometric ones.
void InstallTransformHandlers(const ImageHeader* src, const ImageHeader* dst,
                              PrimitivePipelineContext* ctx) {
  const bool threeD = (src->flags & engine::kHeaderThreeD) != 0;
  PrimitiveHandlerEntry* table = ctx->table;
  for (uint16_t op = 1; op < kHandlerCount; ++op) {
    const DeclaredOp* source = FindByNumber(src->declaredOps, op);
    // The refusing entry made by BuildTable stays for these.
    if (!source) continue;
    const DeclaredOp* target = FindByNumber(dst->declaredOps, op);
    const bool forward = target && target->flavour == source->flavour;
    const TableRule rule = TransformRuleFor(op, target != nullptr, threeD);
    const PrimitiveHandler handler = forward ? rule.forward : rule.emulate;
    // Overwrites what BuildTable chose, so it must run after it. The op follows the same rule as
    // there, nonzero only when forwarded.
    if (handler) table[op] = {static_cast<uint16_t>(forward ? op : 0), handler};
  }
  // An emulated TextAngle of a 3-D source leaves the text to the stroke font.
  if (threeD && FindByNumber(src->declaredOps, 26) && table[26].op == 0 &&
      FindByNumber(src->declaredOps, 14)) {
    // Only the handler changes here; the op keeps what the loop above gave it.
    table[14] = {table[14].op, TransformText};
    table[26] = {0, StoreAttributeState};
  }
}

}  // namespace

// --- Record access ---

uint16_t RecordWord(const void* payload) {
  // Records travel as bare payload pointers, and the operator and length are asked from the OpFile
  // item behind them. A pointer to other memory, or into the middle of a payload, must not be
  // passed to this or the next two functions.
  return core::OpFileItemOperator(payload);
}

engine::PayloadView RecordBytes(const void* payload) {
  return {static_cast<const uint8_t*>(payload), core::OpFileItemLength(payload)};
}

std::span<uint8_t> MutableRecordBytes(void* payload) {
  return {static_cast<uint8_t*>(payload), core::OpFileItemLength(payload)};
}

Result WriteItem(ImageHeader* dst, uint16_t opWord, const void* data, size_t n) {
  if (!dst->opFile) return kErrInternal;
  // A negative result only says that the write failed; the reason is kept in the OpFile.
  if (core::OpFileWriteItem(dst->opFile, opWord, data, n) < 0) return core::OpFileGetError(dst->opFile);
  return kOk;
}

Result WritePointItem(ImageHeader* dst, GraphicalOp op, Point16 p) {
  // Low byte first, x before y. The high byte is shifted as unsigned: x = -2 is 0xFFFE and gives
  // FE FF.
  const uint8_t bytes[4] = {static_cast<uint8_t>(p.x), static_cast<uint8_t>(static_cast<uint16_t>(p.x) >> 8),
                            static_cast<uint8_t>(p.y), static_cast<uint8_t>(static_cast<uint16_t>(p.y) >> 8)};
  return WriteItem(dst, engine::MakeOpWord(op), bytes, sizeof bytes);
}

Result WriteWordItem(ImageHeader* dst, GraphicalOp op, uint16_t value) {
  engine::Payload payload;
  if (Result r = engine::BuildWord(op, value, &payload)) return r;
  return WriteItem(dst, engine::MakeOpWord(op), payload.data(), payload.size());
}

Result WriteColorItem(ImageHeader* dst, GraphicalOp op, engine::Rgb colour) {
  engine::Payload payload;
  if (Result r = engine::BuildColor(op, colour, &payload)) return r;
  return WriteItem(dst, engine::MakeOpWord(op), payload.data(), payload.size());
}

Point16 ToPoint16(const engine::FormatPoint& p) {
  return {RoundFloatToShort(p.x), RoundFloatToShort(p.y)};
}

const engine::DeclaredOp* FindDeclaredByNumber(const engine::DeclaredOp* list, uint16_t op) {
  for (const DeclaredOp* e = list; e && e->opWord != 0; ++e) {
    // The list ends at an operator word of 0, and a null list counts as empty. A disabled entry is
    // passed over, so a later entry of the same number can still be found.
    if (engine::OpNumber(e->opWord) == op && e->opWord != engine::kDisabledOpWord) return e;
  }
  return nullptr;
}

bool IsViewHeader(const ImageHeader* header) {
  return header->tag[0] == '~';
}

int32_t ExtentOrOne(int32_t extent) {
  // Replaces only 0; a negative extent comes back as it is and keeps its sign in the scale.
  return extent == 0 ? 1 : extent;
}

// --- Open, dispatch, run, close ---

PrimitivePipelineContext* OpenPrimitivePipeline(ImageHeader* src, ImageHeader* dst) {
  // NULL comes back only when the context itself cannot be allocated. Any later failure returns
  // the context as far as it was built, with error set, so the caller has to look at error before
  // running it and close it in either case.
  auto* ctx =
      static_cast<PrimitivePipelineContext*>(core::MemAlloc(sizeof(PrimitivePipelineContext)));
  if (!ctx) return nullptr;
  ctx->table = static_cast<PrimitiveHandlerEntry*>(
      core::MemAlloc(kHandlerCount * sizeof(PrimitiveHandlerEntry)));
  if (!ctx->table) {
    ctx->error = kErrOutOfMemory;
    return ctx;
  }
  // The two lists are compared by address: headers with equal but separate lists do not count as a
  // copy.
  ctx->copyStream = src->declaredOps && dst->declaredOps == src->declaredOps;
  // A copied stream keeps the source's coordinates: no transform layer rewrites them.
  if (!ctx->copyStream && ((src->flags | dst->flags) & engine::kHeaderFloatGeometry)) {
    ctx->transformLayer = 1;
    // Must come before BuildMatrix, which uses the source's real extent only if the transform
    // context exists.
    ctx->transform = CreateTransformContext(src, dst, ctx);
    if (!ctx->transform) {
      ctx->error = kErrInsufficientMemory;
      return ctx;
    }
    // Points into the transform context and is valid only as long as that lives.
    ctx->levels[0] = &ctx->transform->base;
  }
  if ((ctx->error = BuildMatrix(src, dst, ctx)) != kOk) return ctx;
  // Wide open by default; ReadCrop narrows it further down and so has to come later.
  ctx->clipMin = {-32767, -32767};
  ctx->clipMax = {32767, 32767};
  ctx->pitchX[0] = ctx->pitchX[1] = src->pitchX;
  ctx->pitchY[0] = ctx->pitchY[1] = src->pitchY;
  ctx->fontForwarded = 1;
  ctx->dash = {1, 0, 2};
  ctx->vectorOnly = 1;
  ReadTextOptions(src, dst, ctx);
  ctx->fontSpare = 0;
  // The screen view starts each pass with no text placed on it.
  if (std::strcmp(dst->tag, engine::kScreenViewTag) == 0) {
    // The list belongs to the header and ClosePrimitivePipeline leaves it alone, so the one from
    // an earlier pass is destroyed here.
    if (dst->textBoxes) (void)core::ListDestroy(dst->textBoxes);
    dst->textBoxes = core::ListCreate();
    if (!dst->textBoxes) {
      ctx->error = kErrInsufficientMemory;
      return ctx;
    }
  }
  if ((ctx->error = LoadDefaultFont(src, ctx)) != kOk) return ctx;
  // Starts as an identity matrix; the destination's y direction is applied to it next.
  ctx->fontMatrix = CreateAffineMatrix(1, 1, 0, 0, 0, 0, 0);
  if (!ctx->fontMatrix) {
    ctx->error = kErrInsufficientMemory;
    return ctx;
  }
  (void)ApplyYAxisFlip(ctx->fontMatrix, dst);
  ReadCapabilities(src, dst, ctx);
  ReadCrop(src, dst, ctx);
  BuildTable(src, dst, ctx);
  if (ctx->transform) InstallTransformHandlers(src, dst, ctx);
  // This key carries the destination's tag alone, though it is read from the source's settings.
  const char* stroke =
      src->tags ? core::GetTag(src->tags, (Tag(dst) + kOptionStrokeText).c_str()) : nullptr;
  if (stroke && std::strcmp(stroke, "ON") == 0) {
    ctx->strokeText = 1;
    const bool strokeFont = ctx->transform && (src->flags & engine::kHeaderThreeD);
    // Set after BuildTable and InstallTransformHandlers, which would otherwise overwrite it. The
    // op of 0 marks text and its alignment as emulated even where the destination could take them.
    ctx->table[14] = {0, strokeFont ? TransformText : DrawTextGlyphs};
    ctx->table[38] = {0, EmulateTextAlign};
  }
  // Copied after the last override, so these hold the handlers the table ends up with, stroke text
  // included.
  ctx->savedText = ctx->table[14];
  ctx->savedTextAlign = ctx->table[38];
  ctx->colorProcessor = raster::BuildColorProcessorFor(src, dst);
  if (!ctx->colorProcessor) {
    ctx->error = kErrInsufficientMemory;
    return ctx;
  }
  const char* visible = PairOption(src, dst, kOptionBackgroundVisible);
  if (visible && std::strcmp(visible, "ON") == 0) {
    if ((dst->stageFlags & kStagePaletteFromColours) && dst->tag[0] != '~') {
      const char* background = src->tags ? core::GetTag(src->tags, kOptionBackground) : nullptr;
      // White stands unless the source's settings name another background.
      ctx->visibleBackground = {255, 255, 255};
      if (background) (void)engine::ParseHexRgb(background, &ctx->visibleBackground);
      ctx->visibleBackgroundActive = 1;
    } else if (dst->palette && dst->whiteIndex < (size_t{1} << std::min<uint8_t>(dst->bitsPerPixel, 8))) {
      // The index was checked against the palette's size, at most 256 entries: with 4 bits per
      // pixel it must be below 16, and index 15 reads bytes 45 to 47.
      const uint8_t* rgb = dst->palette + 3 * size_t{dst->whiteIndex};
      ctx->visibleBackground = {rgb[0], rgb[1], rgb[2]};
      ctx->visibleBackgroundActive = 1;
    }
  }
  ctx->error = SeedColorCache(src, dst, ctx);
  return ctx;
}

namespace {

// In a copied stream every record goes through as it came, except page ends, which
// keep their handler.
bool CopiesRecord(const PrimitivePipelineContext* ctx, uint16_t op) {
  return ctx->copyStream && op != static_cast<uint16_t>(GraphicalOp::EndPage);
}

// A record of a copied stream, as it came; it must hold what its operator needs.
Result CopyRecord(ImageHeader* dst, void* record) {
  // The payload is checked first because no handler will look at it on this path.
  if (Result r = engine::CheckOpPayload(RecordWord(record), RecordBytes(record))) return r;
  if (core::OpFileWriteBuiltItem(dst->opFile, record) < 0) return core::OpFileGetError(dst->opFile);
  return kOk;
}

// Lists the operators that leave a mark. Moves, attributes, colours and fonts do not count, so a
// page with only those is still undrawn.
bool DrawsOnPage(uint16_t op) {
  switch (static_cast<GraphicalOp>(op)) {
    case GraphicalOp::LineTo: case GraphicalOp::Polygon: case GraphicalOp::Polyline:
    case GraphicalOp::Pie: case GraphicalOp::Arc: case GraphicalOp::ExtrudedQuad:
    case GraphicalOp::ExtrudedArc: case GraphicalOp::WidePolyline: case GraphicalOp::PolygonMesh:
    case GraphicalOp::Text: case GraphicalOp::CubicCurve: case GraphicalOp::PlanarBand:
    case GraphicalOp::PackedBand: case GraphicalOp::PolyMarker: case GraphicalOp::Marker:
    case GraphicalOp::TextScreen: case GraphicalOp::QuadraticCurve: case GraphicalOp::Ellipse:
      return true;
    default:
      return false;
  }
}

// What the page holds so far, for a page background that comes late.
void NotePageDrawing(PrimitivePipelineContext* ctx, uint16_t op) {
  // Called before the record is handled: a drawing handler already finds the flag set by its own
  // record, and the handler of a page end finds it cleared.
  if (op == static_cast<uint16_t>(GraphicalOp::EndPage)) ctx->pageDrawn = 0;
  else if (DrawsOnPage(op)) ctx->pageDrawn = 1;
}

}  // namespace

Result DispatchPrimitive(PrimitivePipelineContext* ctx, ImageHeader* src, ImageHeader* dst,
                         void* record) {
  // Unlike RunPrimitivePipeline this neither frees the record nor asks for progress, and it takes
  // the operator to its own table entry without redirecting or refusing numbers. The record stays
  // the caller's.
  if (!ctx || !ctx->table || !record) return kErrInternal;
  if (ctx->transform) (void)PrepareTransformRecord(ctx->transform, record);
  const uint16_t op = engine::OpNumber(RecordWord(record));
  // Bounds the index into the table; the number comes from the stream.
  if (op >= kHandlerCount) return kErrInvalidOp;
  NotePageDrawing(ctx, op);
  if (CopiesRecord(ctx, op)) return CopyRecord(dst, record);
  return ctx->table[op].handler(src, dst, ctx, record);
}

Result RunPrimitivePipeline(PrimitivePipelineContext* ctx, ImageHeader* src, ImageHeader* dst) {
  if (!ctx || !ctx->table || !src || !src->opFile) return kErrInternal;
  for (;;) {
    // Noted before reading, so while a record is handled this is where that record begins.
    ctx->readPosition = src->opFile->position;
    void* record = core::OpFileReadItem(src->opFile);
    if (!record) break;
    Result r = kOk;
    // A nonzero answer from the callback stops the run. As with the other errors below, r is only
    // set here, so the record just read is still freed before the return.
    if (src->progress && src->progress(src->status)) r = kErrUserAbort;
    const uint16_t op = engine::OpNumber(RecordWord(record));
    if (!r && (op == 13 || op == 39 || op == 46 || op == 57 || op == 58 || op > 60)) {
      r = kErrInvalidOp;
    }
    if (!r && ctx->transform) (void)PrepareTransformRecord(ctx->transform, record);
    if (!r) NotePageDrawing(ctx, op);
    if (!r && CopiesRecord(ctx, op)) {
      r = CopyRecord(dst, record);
    } else if (!r && ctx->transform && op == 17) {
      // Taken directly and not through the table, where the transform handler is installed only if
      // the source declares the operator.
      r = TransformLineWidth(src, dst, ctx, record);
    } else if (!r) {
      // 59 and 60 share the entry of 29, so the declaration of 29 decides their handling; the
      // handler still gets the record with its own operator.
      r = ctx->table[op == 59 || op == 60 ? 29 : op].handler(src, dst, ctx, record);
    }
    (void)core::OpFileFreeItem(record);
    if (r) return r;
  }
  // No record means either the end of the stream or a failed read, and only the file's error tells
  // them apart.
  Result r = core::OpFileGetError(src->opFile);
  // The stream being read is an intermediate file, so a truncated or full one is reported as a
  // lack of temporary space.
  if (r == kErrShortWrite || r == kErrEndOfFile || r == kErrDiskFull) r = kErrTempDiskSpace;
  // A raster destination's palette is the colours drawn.
  if ((dst->flags & engine::kHeaderRaster) && ctx->colorCache) {
    // The palette is built even after a read error, but that first error is the one returned. The
    // pointer is cleared so that ClosePrimitivePipeline does not free the cache again; a run that
    // returned early from the loop leaves it to that function.
    const Result built = BuildPaletteFromCache(src, dst, ctx->colorCache);
    FreeColorIndexCache(ctx->colorCache);
    ctx->colorCache = nullptr;
    if (!r) r = built;
  }
  return r;
}

void ClosePrimitivePipeline(PrimitivePipelineContext* ctx) {
  if (!ctx) return;
  // Comes first, while the rest of the context is still in place. The context block itself goes
  // last, since each call before it reads its pointer from there.
  FreeSubPictureState(ctx);
  FreeTransformContext(ctx->transform);
  ctx->transform = nullptr;
  ctx->transformLayer = 0;
  (void)FreeFontRecord(ctx->fontFile, ctx->font);
  FreeAffineMatrix(ctx->fontMatrix);
  if (ctx->table) (void)core::MemFree(ctx->table);
  FreeAffineMatrix(ctx->matrix);
  raster::FreeColorProcessorFor(ctx->colorProcessor);
  if (ctx->collected) (void)core::MemFree(ctx->collected);
  if (ctx->subpathStarts) (void)core::MemFree(ctx->subpathStarts);
  if (ctx->pageList) (void)core::ListDestroy(ctx->pageList);
  FreeColorIndexCache(ctx->colorCache);
  ReleaseImagePalette(ctx);
  (void)core::MemFree(ctx);
}

}  // namespace krpls::vector
