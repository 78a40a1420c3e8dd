// The pipeline's handlers while the transform layer exists: paths, polygons and sets,
// curves and arcs, the 3-D entities, stroke text and line widths, and sub-pictures.
// Each has the PrimitiveHandler signature and reads the record the layer made current.
// A record that does not hold its points is -1105; an output record or work storage
// that cannot be had is -1007.
#pragma once

#include "core/result_codes.h"
#include "vector/pipeline.h"

namespace krpls::vector {

using engine::ImageHeader;

// --- Lines, polygons, sets (transform_paths.cpp) ---

Result TransformMoveTo(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformLineTo(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// One record of the destination's polygon or polyline operator.
Result TransformPolygon(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// A path of MoveTo and LineTo output.
Result TransformPolyline(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformPolygonSetStart(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformPolygonSetEnd(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// The end of a set the destination takes: the set this layer gathered (its start was
// emulated) is ended here, any other end goes on as the table has it.
Result TransformPolygonSetEndMarker(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);

// --- Curves, arcs, pies, ellipses (transform_curves.cpp) ---

Result TransformCurve4Flatten(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformCurve3Flatten(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// Records where the destination draws the transformed figure, else flattened.
Result TransformOp7(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformOp5(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformOp56(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformOp7Flat(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformOp5Flat(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformOp56Flat(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// The step of a flattened figure in 1/65536 turn from its untransformed radii: 0.4 /
// ((|rx| + |ry|) / source width) degrees held to 1..30; a source of no width counts 1.
[[nodiscard]] int32_t FlatteningStep(const ImageHeader* src, float rx, float ry);

// --- 3-D entities and view records (transform_3d.cpp) ---

Result ExtrudeOutline(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp10(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// The wide polyline (operator 11) as its outlines.
Result EmulateTransformedText(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp12(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp47(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);

// --- Stroke text and line width (transform_text.cpp) ---

Result TransformText(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result TransformLineWidth(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// (x, y) turned in place: x' = x cos - y sin, y' = x sin + y cos.
void RotateOffset(float* x, float* y, float cosine, float sine);

// --- Sub-pictures (sub_pictures.cpp) ---

// A definition of the list: where its DefineSubPicture record starts, and its name.
struct SubPictureDefinition {
  uint32_t position;
  uint32_t length;  // of the definition with its body, in OpFile bytes
  char name[1];  // NUL-ended, allocated with the node
};
Result EmulateOp40(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp41(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
Result EmulateOp42(ImageHeader*, ImageHeader*, PrimitivePipelineContext*, void*);
// Frees the levels' transforms and the definition list.
void FreeSubPictureState(PrimitivePipelineContext* ctx);

}  // namespace krpls::vector
