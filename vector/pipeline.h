// The vector primitive pipeline: carries a vector picture from a source header to a
// destination header. For each operator 0 to 62 the open decides once whether a record
// is forwarded (both sides declare the operator with the same flavour) or converted
// into what the destination accepts, and keeps that decision as a table of handlers;
// every record is then handed to the handler of its operator. Forwarding still maps
// every coordinate through the pipeline's matrix from source into destination space.
//
// Handlers read payloads through engine/operators.h, so counts and lengths are checked
// against the record before use (-1105). Operators whose handlers this build lacks
// answer -1025. When either picture has real-valued geometry the transform layer
// (vector/transform.h) carries the geometric operators instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "vector/affine.h"
#include "vector/fixed16.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::core {
struct List;
}
namespace krpls::engine {
struct ImageHeader;
struct ProcessingPlan;
struct FilterDriver;
}  // namespace krpls::engine
namespace krpls::raster {
struct ColorProcessor;
}

namespace krpls::vector {

struct PrimitivePipelineContext;
struct ColorIndexCache;
struct TransformContext;

// (source, destination, context, record payload): 0, or a negative code that ends the
// pass. The payload is an OpFile item (its operator word and length lie in the four
// bytes in front of it); a handler may rewrite it in place and never frees it.
using PrimitiveHandler = Result (*)(engine::ImageHeader* src, engine::ImageHeader* dst,
                                    PrimitivePipelineContext* ctx, void* payload);

struct PrimitiveHandlerEntry {
  uint16_t op;  // the operator when forwarded, 0 when emulated or rejected
  PrimitiveHandler handler;
};

inline constexpr size_t kHandlerCount = 63;

// The dash state runs on from segment to segment.
struct DashState {
  int16_t element;   // current run, 1 for the first
  int16_t position;  // pixels walked since the pattern began
  int16_t pen;       // what the next break writes: 2 LineTo, 1 MoveTo
};

struct PrimitivePipelineContext {
  AffineMatrix* matrix;  // source to destination
  Point16 current;       // destination coordinates
  TpfFontFile* fontFile;
  FontHeader* font;
  int16_t fontSpare;  // cleared at open
  int16_t fontId;     // of the last SelectFont
  Point16 lastCharSize;  // the last CharSize as received
  float lastRealCharSize[2];  // the same as reals, under the transform layer
  int16_t op25Width;     // the width of the last operator 25
  int16_t charWidth;
  int16_t charHeight;
  int16_t lineWidth;
  Point16 clipMin;  // in force while clipActive (or forwarded ClipRect)
  Point16 clipMax;
  uint16_t textAngle;
  uint16_t charUpAngle;
  uint16_t charOrientation;
  int16_t lineStyle;
  int16_t fillStyle;
  int32_t pitchX[2];
  int32_t pitchY[2];
  int16_t fontForwarded;
  int16_t strokeText;
  int16_t collecting;  // a polygon set is being collected
  Point16* collected;  // its points
  size_t collectedCount;
  size_t collectedCapacity;
  uint32_t* subpathStarts;  // index of each sub-path's first point; grows as needed
  size_t subpathCount;
  size_t subpathCapacity;
  PrimitiveHandlerEntry savedSetEntries[7];  // the figure handlers while collecting
  uint16_t fillColorIndex;
  uint16_t penColorIndex;
  Result error;  // of the open
  uint16_t alignToEmulate;
  PrimitiveHandlerEntry savedText;
  PrimitiveHandlerEntry savedTextAlign;
  PrimitiveHandlerEntry* table;  // kHandlerCount entries
  raster::ColorProcessor* colorProcessor;
  AffineMatrix* fontMatrix;
  int16_t nesting;
  uint32_t readPosition;  // of the source OpFile after the last record handed over
  int16_t markerSize;
  int16_t transformLayer;
  uint16_t maxPoints;  // of one Polygon or Polyline record; 0 unlimited
  DashState dash;
  engine::Rgb fillColor;
  engine::Rgb penColor;
  int16_t lacksFillColorIndex;
  int16_t hasFillColor;
  int16_t hasLineColor;
  int16_t lineVisibility;
  uint16_t backgroundIndex;
  engine::Rgb backgroundColor;
  int16_t backgroundMode;
  int16_t hasLineVisibility;
  int16_t hasBackgroundColor;
  int16_t lacksBackgroundColorIndex;
  int16_t resolvePolygonSets;
  int16_t lacksCubicCurve;
  int16_t lacksPolygon;
  int32_t textWidthFactor;  // percent x 100
  int32_t textHeightFactor;
  int16_t hasClipRect;
  int16_t clipActive;
  int16_t hasCharSize;
  engine::Rgb visibleBackground;
  int16_t visibleBackgroundActive;
  uint16_t polygonSetFlavour;
  int16_t textCharset;  // 0, 100 to ANSI, 101 to OEM
  int16_t hasLineStyle;
  int16_t last59;
  int16_t last60;
  uint8_t textAlign[6];
  ColorIndexCache* colorCache;
  uint32_t placement[4];  // page pitch x, raster value x, page pitch y, raster value y
  int16_t vectorOnly;     // cleared by the first band converted
  engine::ImageHeader* paletteOwner;  // the header given ownPalette by a Palette record
  uint8_t* ownPalette;
  uint8_t* savedPalette;  // what paletteOwner held before
  uint8_t savedBitsPerPixel;  // while the destination's palette is built from the colours drawn
  core::List* pageList;  // of PipelinePage, from the first forwarded EndPage
  engine::ProcessingPlan* plan;
  // The transform layer, while either picture has real-valued geometry.
  TransformContext* transform;
  engine::ViewParameters3DRecord* levels[10];  // level 0 the layer's base transform
  uint32_t levelReturn[10];                    // source position after the placement of each level
  core::List* subPictures;                     // of SubPictureDefinition
  uint64_t replayedBytes;                      // of sub-picture bodies placed so far
  uint16_t rotationAngle;                      // of ROT, 1/65536 turn
  int16_t pageDrawn;  // something was drawn on the page since it began
  // The destination declares the source's own list (a picture file of the engine's
  // stream): every record goes on as it is, page ends through their handler.
  int16_t copyStream;
};

// A node of the page list.
struct PipelinePage {
  int16_t width;
  int16_t height;
  int16_t originX;
  int16_t originY;
  uint8_t reserved[8];
};

inline constexpr int16_t kCharsetToAnsi = 100;
inline constexpr int16_t kCharsetToOem = 101;

// A new context, or NULL only when the context itself cannot be allocated; the caller
// reads ctx->error (0, -1005, -1006, -1007, -1025) and closes the context either way.
[[nodiscard]] PrimitivePipelineContext* OpenPrimitivePipeline(engine::ImageHeader* src,
                                                              engine::ImageHeader* dst);
// One record to its handler: its result; -1105 for an operator above 62.
[[nodiscard]] Result DispatchPrimitive(PrimitivePipelineContext* ctx, engine::ImageHeader* src,
                                       engine::ImageHeader* dst, void* record);
// The whole source OpFile through the handlers: 0, -1011 on abort, -1105 for operators
// no pass carries, a handler's error, or the source OpFile's (-1034 for a temp file that
// ran out of space).
[[nodiscard]] Result RunPrimitivePipeline(PrimitivePipelineContext* ctx, engine::ImageHeader* src,
                                          engine::ImageHeader* dst);
// Frees the context and what it owns, also after a failed open; NULL is accepted.
void ClosePrimitivePipeline(PrimitivePipelineContext* ctx);

// Fills the engine's PlanServices entries of the vector layer.
void InstallPlanServices();

// Plan steps (pattern 1: record, input, output, pipeline).
[[nodiscard]] Result PipelineRecordsStep(engine::ProcessingPlan* plan, void* record,
                                         engine::ImageHeader* input, engine::ImageHeader* store,
                                         void* pipeline);
[[nodiscard]] Result RenderPageStep(engine::ProcessingPlan* plan, void* record,
                                    engine::ImageHeader* input, engine::ImageHeader* output,
                                    void* pipeline);

}  // namespace krpls::vector
