// The handlers of the primitive pipeline's table and the segment output they share.
// Each handler has the PrimitiveHandler signature; the table is built in pipeline.cpp.
#pragma once

#include <span>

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
// A stored point in 16 bits, rounded and held to -32767..32767.
[[nodiscard]] Point16 ToPoint16(const engine::FormatPoint& p);
[[nodiscard]] inline engine::FormatPoint ToFormatPoint(Point16 p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y)};
}
// The destination's width over the source's; a side of no extent counts as 1.
[[nodiscard]] int32_t ExtentOrOne(int32_t extent);

// --- Segments (lines.cpp, dashes.cpp) ---

[[nodiscard]] Result EmitClippedSegment(Point16 a, Point16 b, ImageHeader* dst,
                                        PrimitivePipelineContext* ctx);
[[nodiscard]] Result EmitDashedSegment(Point16 a, Point16 b, ImageHeader* dst,
                                       PrimitivePipelineContext* ctx);
// 1 when the style draws dashes here: its low 12 bits 1 to 7. Other styles draw solid.
[[nodiscard]] bool IsDashedStyle(int16_t style);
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
