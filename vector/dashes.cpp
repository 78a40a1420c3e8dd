// Dashed and dotted lines for destinations without line styles: a segment is walked
// pixel by pixel and MoveTo and LineTo records are written at the breaks of the style's
// pattern. The dash state lives in the context, so a pattern runs on across the
// vertices of a polyline and the chords of a flattened curve.
#include <cstdlib>

#include "resources/dadres/line_fill_patterns.h"
#include "vector/pipeline_handlers.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;

using resources::DashPattern;
constexpr int16_t kDot = resources::kDashDot;

// Where run `element` (1-based) begins: the lengths of the runs before it, dots taking
// none.
int RunStart(const DashPattern& pattern, int element) {
  int start = 0;
  for (int i = 0; i + 1 < element; ++i) {
    if (pattern.runs[i] != kDot) start += pattern.runs[i];
  }
  return start;
}

// One pixel of the walk. A drawn run ends with a LineTo at its last pixel, a skipped run
// with a MoveTo where drawing resumes; a pattern that begins again while its last run
// is skipped resumes there too.
Result DashPixel(Point16 p, const DashPattern& pattern, ImageHeader* dst, DashState* dash) {
  constexpr int kLineTo = 2;
  constexpr int kMoveTo = 1;
  Result r = kOk;
  if (dash->position >= pattern.period) {
    if (dash->pen == kMoveTo) r = WritePointItem(dst, GraphicalOp::MoveTo, p);
    *dash = {1, 0, kLineTo};
  }
  if (!r && dash->element <= pattern.runCount && pattern.runs[dash->element - 1] == kDot) {
    r = WritePointItem(dst, GraphicalOp::MoveTo, p);
    if (!r) r = WritePointItem(dst, GraphicalOp::LineTo, p);
    ++dash->element;
    dash->pen = kMoveTo;
  }
  if (!r && dash->element <= pattern.runCount && pattern.runs[dash->element - 1] != kDot) {
    const int start = RunStart(pattern, dash->element);
    const int length = pattern.runs[dash->element - 1];
    if (dash->pen == kLineTo && dash->position == start + length - 1) {
      r = WritePointItem(dst, GraphicalOp::LineTo, p);
      ++dash->element;
      dash->pen = kMoveTo;
    } else if (dash->pen == kMoveTo && dash->position == start + length) {
      r = WritePointItem(dst, GraphicalOp::MoveTo, p);
      ++dash->element;
      dash->pen = kLineTo;
    }
  }
  ++dash->position;
  return r;
}

}  // namespace

Result EmitDashedSegment(Point16 a, Point16 b, ImageHeader* dst, PrimitivePipelineContext* ctx) {
  const DashPattern& pattern =
      resources::kDashPatterns[ctx->lineStyle & engine::kLineStyleMask & 7];
  const int dx = b.x - a.x;
  const int dy = b.y - a.y;
  const bool alongX = std::abs(dy) < std::abs(dx);
  const int major = alongX ? std::abs(dx) : std::abs(dy);
  const int minor = alongX ? std::abs(dy) : std::abs(dx);
  const int majorStep = (alongX ? dx : dy) < 0 ? -1 : 1;
  const int minorStep = (alongX ? dy : dx) < 0 ? -1 : 1;
  const bool sameSign = (dx < 0) == (dy < 0);
  int x = a.x;
  int y = a.y;
  int error = 2 * minor - major;
  for (int i = 0; i <= major; ++i) {
    const Point16 p{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    if (Result r = DashPixel(p, pattern, dst, &ctx->dash)) return r;
    const bool moveMinor = sameSign ? error >= 0 : error > 0;
    if (moveMinor) {
      (alongX ? y : x) += minorStep;
      error += 2 * (minor - major);
    } else {
      error += 2 * minor;
    }
    (alongX ? x : y) += majorStep;
  }
  return kOk;
}

}  // namespace krpls::vector
