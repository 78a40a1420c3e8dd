/*
 * Builds a text of coordinate pairs from the move and line items waiting in the destination's
 * operator file. Opening declares just those two operators and sets a two-entry palette; the
 * process call drains the items through TakeItem, gathering text in one string that goes to the
 * stream in chunks. The polyline state lives inside a single process call, so a line still open at
 * its end is closed there.
 */
#include "formats/metafile/mathcad_points.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr uint16_t kPitch = 846;
constexpr char kSeparator[] = "1e307 1e307\r\n";

constexpr engine::DeclaredOp kDeclaredOps[] = {
    {engine::MakeOpWord(GraphicalOp::MoveTo), 0},
    {engine::MakeOpWord(GraphicalOp::LineTo), 0},
    {0, 0},
};

// Across the items of one process call.
struct PointListWriter {
  bool lineOpen = false;
  bool previousWasMove = false;
  std::string heldMove;  // the point line of the last move, written when a line follows
};

// The buffer holds the longest case, two ints of 11 characters with a space, CR LF and the
// terminating zero: 26 of 32 bytes.
std::string PointLine(const engine::FormatPoint& p) {
  char line[32];
  std::snprintf(line, sizeof line, "%d %d\r\n", static_cast<int>(p.x), static_cast<int>(p.y));
  return line;
}

void TakeItem(PointListWriter& w, uint16_t opWord, engine::PayloadView payload, std::string* out) {
  const bool move = engine::IsOp(opWord, GraphicalOp::MoveTo);
  const bool line = engine::IsOp(opWord, GraphicalOp::LineTo);
  engine::FormatPoint p;
  if ((!move && !line) || engine::OpFormat(opWord) != engine::kFormatI16 ||
      engine::ReadPointOp(opWord, payload, &p) != kOk) {
    return;  // other items leave a held move standing
  }
  if (move) {
    if (w.lineOpen) {
      w.lineOpen = false;
      *out += kSeparator;
    }
    w.heldMove = PointLine(p);
    w.previousWasMove = true;
    return;
  }
  w.lineOpen = true;
  if (w.previousWasMove) *out += w.heldMove;
  w.previousWasMove = false;
  *out += PointLine(p);
}

Result OpenMathCadWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrOpenDestination;
  if (InstallDeclaredOps(dst, kDeclaredOps) != kOk) return kErrInsufficientMemory;
  std::memcpy(dst->tag, "MCS", 4);
  dst->flags = 0x92;
  dst->done = 0;
  dst->width = src->width;
  dst->height = src->height;
  dst->pitchX = kPitch;
  dst->pitchY = kPitch;
  // Two entries of three bytes for depth 1, both zero; CloseMathCadWriter frees them.
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(6));
  if (!palette) return kErrInsufficientMemory;
  std::memset(palette, 0, 6);
  SetIndexedPalette(dst, palette, 1);
  dst->blackIndex = 0;
  dst->whiteIndex = 0;
  return kOk;
}

Result WriteMathCadPoints(ImageHeader* dst) {
  PointListWriter w;
  std::string out;
  Result r = kOk;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    const engine::PayloadView payload(static_cast<const uint8_t*>(item),
                                      core::OpFileItemLength(item));
    // The payload is a view into the item, so the item can be freed only after this call.
    TakeItem(w, core::OpFileItemOperator(item), payload, &out);
    (void)core::OpFileFreeItem(item);
    if (out.size() >= 4096) {
      if (WriteAll(dst->stream, out.data(), out.size()) != kOk) r = kErrWrite;
      out.clear();
    }
    if (r || dst->stream->error || core::OpFileGetError(dst->opFile)) return kErrWrite;
  }
  // The last polyline has no later move to end it; a held move without a line is dropped.
  if (w.lineOpen) out += kSeparator;
  if (WriteAll(dst->stream, out.data(), out.size()) != kOk || dst->stream->error ||
      core::OpFileGetError(dst->opFile)) {
    return kErrWrite;
  }
  return kOk;
}

Result CloseMathCadWriter(ImageHeader* dst) {
  (void)core::MemFreeAndClear(&dst->palette);
  (void)core::MemFreeAndClear(&dst->declaredOps);
  return kOk;
}

}  // namespace

engine::FilterDriver mathCadWriterDriver = {OpenMathCadWriter, WriteMathCadPoints,
                                            CloseMathCadWriter, ""};

}  // namespace krpls::formats
