// The handlers of the primitive pipeline's table and the segment output they share.
// Each handler has the PrimitiveHandler signature; the table is built in pipeline.cpp.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "vector/pipeline.h"

namespace krpls::vector {

using engine::ImageHeader;

// --- Record access ---

[[nodiscard]] uint16_t RecordWord(const void* payload);
[[nodiscard]] engine::PayloadView RecordBytes(const void* payload);
[[nodiscard]] std::span<uint8_t> MutableRecordBytes(void* payload);
// Writes one item to the destination's OpFile: 0 or the OpFile's error.
[[nodiscard]] Result WriteItem(ImageHeader* dst, uint16_t opWord, const void* data, size_t n);
[[nodiscard]] Result WritePointItem(ImageHeader* dst, engine::GraphicalOp op, Point16 p);
// One-word operators and direct colours, built and written.
[[nodiscard]] Result WriteWordItem(ImageHeader* dst, engine::GraphicalOp op, uint16_t value);
[[nodiscard]] Result WriteColorItem(ImageHeader* dst, engine::GraphicalOp op, engine::Rgb colour);
// A stored point in 16 bits, rounded and held to -32767..32767.
[[nodiscard]] Point16 ToPoint16(const engine::FormatPoint& p);
[[nodiscard]] inline engine::FormatPoint ToFormatPoint(Point16 p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}
// The first entry whose operator number (any coordinate format) is op, disabled entries
// left out; NULL when none.
[[nodiscard]] const engine::DeclaredOp* FindDeclaredByNumber(const engine::DeclaredOp* list,
                                                             uint16_t op);
// A view destination: its tag begins with '~'.
[[nodiscard]] bool IsViewHeader(const ImageHeader* header);
// The destination's width over the source's; a side of no extent counts as 1.
[[nodiscard]] int32_t ExtentOrOne(int32_t extent);

// --- Segments (lines.cpp, dashes.cpp) ---

[[nodiscard]] Result EmitClippedSegment(Point16 a, Point16 b, ImageHeader* dst,
                                        PrimitivePipelineContext* ctx);
[[nodiscard]] Result EmitDashedSegment(Point16 a, Point16 b, ImageHeader* dst,
                                       PrimitivePipelineContext* ctx);
// 1 when the style draws dashes here: its low 12 bits 1 to 7. Other styles draw solid.
[[nodiscard]] bool IsDashedStyle(int16_t style);
// A Polygon item of the points, clipped when the destination cannot clip: 0, -1104 for
// more points than one item holds, or the OpFile's error.
[[nodiscard]] Result WriteFigurePolygon(ImageHeader* dst, const PrimitivePipelineContext* ctx,
                                        Point16* points, size_t n);
// Takes back the last collected point (the centre a MoveTo went to before a figure), and
// the sub-path that began there when asked.
void DropLastCollectedPoint(PrimitivePipelineContext* ctx, bool withSubpathStart);
[[nodiscard]] Result AppendPolylinePoint(Point16 p, PrimitivePipelineContext* ctx);
[[nodiscard]] Result StartCollectedSubpath(Point16 p, PrimitivePipelineContext* ctx);

// --- Handlers: lines (lines.cpp) ---

Result ForwardPoint(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardPolyline(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulatePolygon(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulatePolyline(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardClipRect(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result StoreClipRect(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardLineWidth(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result StoreLineWidth(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);

// --- Handlers: pages, markers, attributes (attributes.cpp) ---

Result EmitEndRecord(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result RejectUndeclaredOperator(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result IgnorePrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// Handlers this build does not have: -1025.
Result NotBuiltPrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardPrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result StoreAttributeState(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardPageEnd(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulatePageEnd(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp43(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp43(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp44(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp44(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp45(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp45(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmptyPrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);

// --- Text (text.cpp) ---

// Source options: text factors (pair keys, or "FS" + face + suffix), the default face.
inline constexpr char kOptionTextWidth[] = "TXTW";
inline constexpr char kOptionTextHeight[] = "TXTH";
inline constexpr char kOptionDefaultFace[] = "_DEFAULT";

Result SelectFontPrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardCharSize(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateCharSize(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardText(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result DrawTextGlyphs(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result DrawTextForAngleVariant1(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result DrawTextForAngleVariant2(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateTextAlign(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp53(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result DrawPcTextPrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// The text in the context's Windows font as filled polygons from origin on (text_outlines.cpp).
// 0 (a character the face cannot give ends the text), -100, -1007 for an outline past
// one Polygon's points, -1009 when the font is no TrueType face.
[[nodiscard]] Result WriteTextAsOutlines(ImageHeader* src, ImageHeader* dst,
                                         PrimitivePipelineContext* ctx, std::string_view text,
                                         Point16 origin);

// --- Colours (colors.cpp) ---

// Creates and seeds the colour cache when the destination's palette is built from the
// colours drawn: a view reserves index 0 for its page, then white 1 and black 2; any
// other destination gets its background (BKGD, else white) as index 0. 0 or -1007.
[[nodiscard]] Result SeedColorCache(ImageHeader* src, ImageHeader* dst,
                                    PrimitivePipelineContext* ctx);
// The raster destination's palette from the cache: the fewest bits (at least 1) that
// hold its colours, the rest from the source's palette. 0 or -1006.
[[nodiscard]] Result BuildPaletteFromCache(ImageHeader* src, ImageHeader* dst,
                                           ColorIndexCache* cache);
// A colour for the destination: through the cache when there is one (registering it),
// else the colour processor's mapping and the nearest destination index. 0 or -1007.
[[nodiscard]] Result MapColorForDestination(ImageHeader* src, ImageHeader* dst,
                                            PrimitivePipelineContext* ctx, engine::Rgb* colour,
                                            uint16_t* index);
// A record built here, through the handler table as if it came from the source.
[[nodiscard]] Result DispatchBuiltRecord(ImageHeader* src, ImageHeader* dst,
                                         PrimitivePipelineContext* ctx, uint16_t opWord,
                                         const engine::Payload& payload);
Result ForwardColor(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateLineColor(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateFillColor(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result RemapPenColorIndex(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardPenIndex(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulatePenIndexAlt(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardFillPattern(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateFillPattern(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp62(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp62(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);

// --- Curves, arcs, pies and ellipses (curves.cpp) ---

// The curve's chords by midpoint subdivision to `depth`, on destination points.
[[nodiscard]] Result FlattenCurve4Recursive(Point16 p0, Point16 p1, Point16 p2, Point16 p3,
                                            int depth, ImageHeader* dst,
                                            PrimitivePipelineContext* ctx);
[[nodiscard]] Result FlattenCurve3Recursive(Point16 p0, Point16 p1, Point16 p2, int depth,
                                            ImageHeader* dst, PrimitivePipelineContext* ctx);
// The subdivision depth: the destination's CRV (3 when absent or 0) held to 1..10, and
// 5 for a raster destination.
[[nodiscard]] int CurveDepth(const ImageHeader* src, const ImageHeader* dst);
// The points after p0 that FlattenCurve3Recursive would draw to, appended to out.
void FlattenQuadraticPoints(Point16 p0, Point16 p1, Point16 p2, int depth, std::vector<Point16>* out);
Result FlattenCurve4(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardCurve4(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result FlattenCurve3(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardCurve3(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp7(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp7(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp5(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp5(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp56(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp56(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// The class handlers: forward a figure of the class the destination's flavour names,
// emulate the others.
Result ArcClassHandler(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result PieClassHandler(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EllipseClassHandler(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// 1 when `flavour` has a class handler for operator op (5, 7 or 56).
[[nodiscard]] bool HasFigureClass(uint16_t op, uint16_t flavour);

// --- Polygon sets (polygon_sets.cpp) ---

Result CollectPolygonSetStart(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ResolvePolygonSet(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardPolygonSetMarker(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);

// --- Embedded rasters and palettes (raster_ops.cpp) ---

// One band item (operator 20 or 21) converted at `depth` bits against `palette` (the
// source's when NULL) through a plan of its own, the result appended to dst's OpFile as
// a packed band. The band keeps its place; the colour processing follows the options
// of src. 0, or the error of the plan or the OpFile.
[[nodiscard]] Result ConvertBandToDepth(ImageHeader* src, ImageHeader* dst, void* band, uint8_t depth,
                                        const uint8_t* palette, size_t paletteBytes);

// Gives the header a palette of the colours (1 to 8 bits, the fewest that hold them);
// the header's former palette is kept aside and given back by ReleaseImagePalette. 0 or
// -1006.
[[nodiscard]] Result SetImagePalette(ImageHeader* header, PrimitivePipelineContext* ctx,
                                     const engine::PaletteView& colours);
void ReleaseImagePalette(PrimitivePipelineContext* ctx);
Result ForwardOp37(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp37(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result DropRasterWithNotice(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result DrawRasterImagePrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ConvertImagePrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardPalette(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result SetPalettePrimitive(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result ForwardOp54(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);

// One marker of the shape table (1 to 7) at (x, y) in destination coordinates: 0, or
// -1105 for another shape (nothing drawn). The second word is carried, not used.
[[nodiscard]] Result DrawMarker(int16_t x, int16_t y, int16_t shape, uint16_t second,
                                ImageHeader* dst, PrimitivePipelineContext* ctx);
// Composes the flip (1, -1) into the matrix when the header's y axis points down.
Result ApplyYAxisFlip(AffineMatrix* matrix, const ImageHeader* header);
// The font matrix from the character size over the font's cell and the text angle: 0,
// or -100 (the context then has no font matrix).
[[nodiscard]] Result RebuildFontMatrix(ImageHeader* dst, PrimitivePipelineContext* ctx);

}  // namespace krpls::vector
