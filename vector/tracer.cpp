/*
 * Turns the pixels of a memory-held image store into closed outlines and hands them to the plan as
 * colour and polygon records. VectorizeRaster drives the work: it cleans the source, lends the
 * plan a cloned header and a pipeline, traces, runs the closing step and gives the borrowed plan
 * slots back. TraceRegions looks for region starts and RegionWalker follows their boundaries. Both
 * rely on one array of visited marks, so each region must be marked before the next is followed.
 * TraceAllRegions supplies the sink that emits the records and the poll that updates progress and
 * can abort.
 */
#include "vector/tracer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "raster/stray_pixels.h"

namespace krpls::vector {
namespace {

using engine::GraphicalOp;

constexpr size_t kMaxOutlinePoints = 16379;
constexpr int16_t kTraceProgressId = 12;

// Crack directions, clockwise on screen (y grows downwards).
enum Crack : int { kEast = 0, kSouth = 1, kWest = 2, kNorth = 3 };
// Indexed by Crack, like the three tables below. The enum's clockwise order matters, because Turn
// adds 1 for a right turn and 3 for a left turn, modulo 4.
constexpr int kStepX[4] = {1, 0, -1, 0};
constexpr int kStepY[4] = {0, 1, 0, -1};
// From a corner, the pixels ahead on the right and on the left of a direction, and the
// one behind on the left (offsets from the corner).
constexpr int kAheadRight[4][2] = {{0, 0}, {-1, 0}, {-1, -1}, {0, -1}};
// Heading east from corner (5, 3), the pixel ahead on the right is (5, 3), ahead on the left (5,
// 2) and behind on the left (4, 2).
constexpr int kAheadLeft[4][2] = {{0, -1}, {0, 0}, {-1, 0}, {-1, -1}};
constexpr int kBehindLeft[4][2] = {{-1, -1}, {0, -1}, {0, 0}, {-1, 0}};

// Keeps references to the image and the marks, so both must outlive it. It only reads the marks;
// TraceRegions sets them. ReachesUp and Follow set value_ first, because Holds compares every
// pixel with it.
class RegionWalker {
 public:
  RegionWalker(const TraceImage& image, std::vector<uint8_t>& visited)
      : image_(image), visited_(visited) {}

  // Pixels off the picture belong to no region, so boundaries run along the picture's edge without
  // special cases.
  [[nodiscard]] bool Inside(int x, int y) const {
    return x >= 0 && y >= 0 && static_cast<uint32_t>(x) < image_.width &&
           static_cast<uint32_t>(y) < image_.height;
  }
  [[nodiscard]] size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * image_.width + static_cast<size_t>(x);
  }
  [[nodiscard]] bool Holds(int x, int y) const {
    return Inside(x, y) && image_.values[Index(x, y)] == value_;
  }
  [[nodiscard]] bool Visited(int x, int y) const { return Inside(x, y) && visited_[Index(x, y)]; }

  // A diagonal between two pixels of the region is closed when the two pixels beside it
  // belong to one region traced before (both marked, equal values).
  [[nodiscard]] bool DiagonalClosed(int ax, int ay, int bx, int by) const {
    // The first region traced claims a shared diagonal. In the 2x2 picture 1 0 / 0 1, the walk
    // round the 1s finds nothing marked and crosses, joining both 1s. When the upper 0 is
    // followed, both 1s are marked and equal, so each 0 becomes a region of its own.
    return Visited(ax, ay) && Visited(bx, by) &&
           image_.values[Index(ax, ay)] == image_.values[Index(bx, by)];
  }

  // Whether the region of the pixel (x, y) continues into the row above it.
  [[nodiscard]] bool ReachesUp(int x, int y) {
    value_ = image_.values[Index(x, y)];
    if (Holds(x, y - 1)) return true;
    if (Holds(x + 1, y - 1) && !DiagonalClosed(x, y - 1, x + 1, y)) return true;
    return Holds(x - 1, y - 1) && !DiagonalClosed(x, y - 1, x - 1, y);
  }

  // The outer boundary of the region whose top-left pixel is (sx, sy): 0 with the corners
  // in *outline, 1 when the boundary leaves the start (the pixel is no region start),
  // -1025 when it does not close.
  Result Follow(int sx, int sy, std::vector<Point16>* outline, std::vector<size_t>* boundary) {
    value_ = image_.values[Index(sx, sy)];
    outline->clear();
    boundary->clear();
    outline->push_back({static_cast<int16_t>(sx), static_cast<int16_t>(sy)});
    int cx = sx;
    int cy = sy;
    int dir = kEast;
    // There are (width + 1) * (height + 1) corners with 4 headings each. A walk with more steps
    // has repeated a state and is circling without reaching its start.
    const uint64_t limit = 4 * (uint64_t{image_.width} + 1) * (uint64_t{image_.height} + 1);
    for (uint64_t steps = 0; steps < limit; ++steps) {
      const int px = cx + kAheadRight[dir][0];
      const int py = cy + kAheadRight[dir][1];
      // A pixel of the region that comes before the start in scan order proves that the start is
      // not its top-left pixel. This happens on a step in the rim of a hole, which the outer walk
      // did not mark.
      if (py < sy || (py == sy && px < sx)) return 1;
      boundary->push_back(Index(px, py));
      cx += kStepX[dir];
      cy += kStepY[dir];
      const int turned = Turn(cx, cy, dir);
      // Reaching the start corner is not enough. Any other turn there leads to a pixel above the
      // start, and the next step then answers 1.
      if (cx == sx && cy == sy && turned == kEast) return kOk;
      // Only turns become corners, so a straight run of any length adds no points.
      if (turned != dir) {
        if (outline->size() >= kMaxOutlinePoints) return kErrInsufficientMemory;
        outline->push_back({static_cast<int16_t>(cx), static_cast<int16_t>(cy)});
      }
      dir = turned;
    }
    return kErrInternal;
  }

 private:
  // Region on the right: turn left where the pixel ahead on the left belongs to it
  // (also across a diagonal that is not closed), go on where the one ahead on the right
  // does, else turn right.
  [[nodiscard]] int Turn(int cx, int cy, int dir) const {
    const int lx = cx + kAheadLeft[dir][0];
    const int ly = cy + kAheadLeft[dir][1];
    const int rx = cx + kAheadRight[dir][0];
    const int ry = cy + kAheadRight[dir][1];
    const bool right = Holds(rx, ry);
    bool left = Holds(lx, ly);
    // The walk would pass from the region's pixel behind on the right to the one ahead on the
    // left, touching only at the corner. The pixels beside that diagonal decide whether it may.
    if (left && !right) {
      left = !DiagonalClosed(rx, ry, cx + kBehindLeft[dir][0], cy + kBehindLeft[dir][1]);
    }
    // Adding 3 instead of subtracting 1 keeps the index from going negative: north (3) gives 6 % 4
    // = 2, west.
    if (left) return (dir + 3) % 4;
    if (right) return dir;
    return (dir + 1) % 4;
  }

  const TraceImage& image_;
  std::vector<uint8_t>& visited_;
  uint32_t value_ = 0;
};

}  // namespace

Result LoadTraceImage(engine::ImageHeader* header, TraceImage* image) {
  core::OpFile* op = header ? header->opFile : nullptr;
  if (!op || !(op->flags & core::kOpFileMemory) || !(op->flags & core::kOpFileImageStore) ||
      !op->descriptor) {
    return kErrInternal;
  }
  const core::ImageDescriptor& store = *op->descriptor;
  try {
    image->width = store.width;
    image->height = store.height;
    image->values.assign(size_t{store.width} * store.height, 0);
    std::vector<uint8_t> row(store.rowBytes);
    for (uint32_t y = 0; y < store.height; ++y) {
      // Store rows are numbered from firstRow, while values starts at row 0.
      Result r = core::ImageStoreSeekRow(op, store.firstRow + static_cast<int32_t>(y), 0);
      if (!r) r = core::ImageStoreReadRowData(op, row.data(), row.size());
      if (r) return r;
      raster::UnpackDespeckleRow(image->values.data() + size_t{y} * store.width, row.data(),
                                 store.bitsPerPixel, store.width);
    }
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
  (void)core::OpFileSeek(op, 0);
  return kOk;
}

void BuildJunctions(const TraceImage& image, JunctionSet* junctions) {
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  // Needed before the border loops, where h - 1 and w - 1 would wrap round to huge indices for an
  // empty picture.
  if (w == 0 || h == 0) return;
  auto add = [&](uint32_t x, uint32_t y) {
    junctions->Add(ClampToShort(x), ClampToShort(y));
  };
  for (uint32_t x = 1; x < w; ++x) {
    if (image.At(x - 1, 0) != image.At(x, 0)) add(x, 0);
    if (image.At(x - 1, h - 1) != image.At(x, h - 1)) add(x, h);
  }
  for (uint32_t y = 1; y < h; ++y) {
    if (image.At(0, y - 1) != image.At(0, y)) add(0, y);
    if (image.At(w - 1, y - 1) != image.At(w - 1, y)) add(w, y);
    for (uint32_t x = 1; x < w; ++x) {
      const uint32_t ul = image.At(x - 1, y - 1);
      const uint32_t ur = image.At(x, y - 1);
      const uint32_t ll = image.At(x - 1, y);
      const uint32_t lr = image.At(x, y);
      if (ul == ur && ll == lr) continue;  // a straight edge at most
      if (ul == ll && ur == lr) continue;
      // Two values in an L shape, such as 1 1 / 1 2, are an ordinary corner and add no junction. 1
      // 2 / 2 1 is diagonal and 1 1 / 2 3 holds three values, so both add one.
      const bool diagonal = ul == lr && ur == ll;
      uint32_t distinct[4] = {ul, ur, ll, lr};
      // Sorted first because std::unique drops only neighbouring repeats.
      std::sort(distinct, distinct + 4);
      const auto count = std::unique(distinct, distinct + 4) - distinct;
      if (count >= 3 || diagonal) add(x, y);
    }
  }
}

Result TraceRegions(const TraceImage& image, const RegionSink& sink,
                    const std::function<Result(uint32_t row)>& poll) {
  std::vector<uint8_t> visited;
  std::vector<Point16> outline;
  std::vector<size_t> boundary;
  try {
    visited.assign(image.values.size(), 0);
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
  RegionWalker walker(image, visited);
  for (uint32_t y = 0; y < image.height; ++y) {
    if (poll) {
      if (Result r = poll(y)) return r;
    }
    bool haveColour = false;
    uint32_t scanColour = 0;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t value = image.At(x, y);
      // Only the first pixel of a run can be a region's top-left pixel, since the others have an
      // equal neighbour on their left. The colour is forgotten at each row start, so the first
      // pixel of a row is always tested.
      if (haveColour && value == scanColour) continue;
      haveColour = true;
      scanColour = value;
      const int px = static_cast<int>(x);
      const int py = static_cast<int>(y);
      if (walker.Visited(px, py) || walker.ReachesUp(px, py)) continue;
      Result r;
      try {
        r = walker.Follow(px, py, &outline, &boundary);
      } catch (const std::bad_alloc&) {
        r = kErrInsufficientMemory;
      }
      // Not a start: nothing is marked and the scan goes on.
      if (r == 1) continue;
      if (r) return r;
      // Marks are set only after a completed walk, so an abandoned one leaves none behind. A pixel
      // is listed once for each edge walked, four times when it stands alone. Interior pixels stay
      // unmarked, which the scan copes with through ReachesUp and the answer 1.
      for (size_t index : boundary) visited[index] = 1;
      if (outline.size() == 4 && outline[2].x - outline[0].x == 1 &&
          outline[2].y - outline[0].y == 1) {
        outline.push_back(outline.front());
      }
      // The outline vector is reused for the next region, so a sink must not keep the span after
      // it returns.
      if (Result sent = sink(value, outline)) return sent;
    }
  }
  return kOk;
}

engine::Rgb TracedColor(const engine::ImageHeader& header, uint32_t value) {
  // The palette holds three bytes per entry, and the range test keeps the index within the entries
  // the depth allows.
  if (header.palette && header.bitsPerPixel <= 8 && value < (1u << header.bitsPerPixel)) {
    const uint8_t* entry = header.palette + 3 * size_t{value};
    return {entry[0], entry[1], entry[2]};
  }
  auto byte = [](uint32_t v) { return static_cast<uint8_t>(v & 0xFF); };
  switch (header.bitsPerPixel) {
    case 15:
    case 16:
      // Five bits are moved to the top of a byte and the cast drops the bits of higher fields.
      // 0x7C00 gives red 31 << 3 = 248, so full intensity is 248, not 255.
      return {byte((value >> 10) << 3), byte((value >> 5) << 3), byte(value << 3)};
    case 24:
    case 32:
      return {byte(value >> 16), byte(value >> 8), byte(value)};
    default:
      // 0xABC gives 0xA0, 0xB0 and 0xC0.
      return {byte((value >> 8) << 4), byte((value >> 4) << 4), byte(value << 4)};
  }
}

std::unique_ptr<TracerState> CreateTracer(engine::ImageHeader* source,
                                          const engine::ImageHeader* destination) {
  std::unique_ptr<TracerState> state(new (std::nothrow) TracerState);
  if (!state) return nullptr;
  // This also rejects a null source, so source->tags may be read below.
  if (LoadTraceImage(source, &state->image)) return nullptr;
  if (source->tags && destination) {
    // Each tag counts for at most three characters and need not be terminated: "ABC" and "DE" make
    // the key "ABCDEGENTOL". Without tags or a destination the tolerance stays 0 and outlines are
    // not fitted.
    std::string key(source->tag, strnlen(source->tag, 3));
    key.append(destination->tag, strnlen(destination->tag, 3));
    key += "GENTOL";
    state->tolerance = ClampToShort(core::GetTagInt(source->tags, key.c_str()));
  }
  try {
    BuildJunctions(state->image, &state->junctions);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return state;
}

namespace {

Result HandColorsOn(engine::ProcessingPlan* plan, engine::Rgb colour) {
  engine::Payload payload;
  for (GraphicalOp op : {GraphicalOp::LineColor, GraphicalOp::FillColor}) {
    if (Result r = engine::BuildColor(op, colour, &payload)) return r;
    if (Result r = HandRecordOn(plan, static_cast<uint16_t>(op), payload)) return r;
  }
  return kOk;
}

int ReadPercent(const void* arg) {
  return *static_cast<const int16_t*>(arg);
}

}  // namespace

Result TraceAllRegions(engine::ProcessingPlan* plan, engine::ImageHeader* source,
                       TracerState* state) {
  if (!plan || !source || !state) return kErrInternal;
  const uint32_t height = std::max<uint32_t>(1, state->image.height);
  auto poll = [&](uint32_t row) -> Result {
    // Multiplied in 64 bits and set before the callback, so the callback can read the new figure.
    // Row 50 of 200 gives 25; the last row gives 99.
    state->percent = static_cast<int16_t>(uint64_t{row} * 100 / height);
    return source->progress && source->progress(source->status) ? kErrUserAbort : kOk;
  };
  auto sink = [&](uint32_t value, std::span<const Point16> outline) -> Result {
    // Colours are sent only when the value changes. The flag covers the first region, whose value
    // may be 0 just like the initial lastValue. Both are updated only after the two colour records
    // were accepted.
    if (!state->colorEmitted || value != state->lastValue) {
      if (Result r = HandColorsOn(plan, TracedColor(*source, value))) return r;
      state->colorEmitted = true;
      state->lastValue = value;
    }
    // A rectangle has 4 points and a closed single pixel 5, so the smallest outline with a step in
    // it is the first to be fitted.
    if (state->tolerance == 0 || outline.size() < 6) return HandPolygonOn(plan, outline);
    return FitTracedOutline(plan, outline, state->tolerance, state->junctions);
  };
  return TraceRegions(state->image, sink, poll);
}

namespace {

constexpr engine::DeclaredOp kTracedOps[] = {
    {static_cast<uint16_t>(GraphicalOp::Polygon), 0},
    {static_cast<uint16_t>(GraphicalOp::Polyline), 0},
    {static_cast<uint16_t>(GraphicalOp::LineColor), 0},
    {static_cast<uint16_t>(GraphicalOp::FillColor), 0},
    {static_cast<uint16_t>(GraphicalOp::FillStyle), 0},
    {static_cast<uint16_t>(GraphicalOp::BeginPolygonSet), 0},
    {static_cast<uint16_t>(GraphicalOp::QuadraticCurve), 0},
    {static_cast<uint16_t>(GraphicalOp::CubicCurve), 0},
    {static_cast<uint16_t>(GraphicalOp::EndPolygonSet), 0},
    {0, 0},
};

// The traced picture's header and what it owns, freed on every path.
struct TracedHeader {
  engine::ImageHeader* header = nullptr;
  engine::DeclaredOp* ops = nullptr;
  ~TracedHeader() {
    // MakeTracedHeader stores the header before it allocates the operators, so without a header
    // there is nothing to free.
    if (!header) return;
    (void)core::MemFree(ops);
    (void)core::MemFree(header->fileName);
    engine::FreeImageHeader(header);
  }
};

Result MakeTracedHeader(engine::ImageHeader* source, const engine::ImageHeader* destination,
                        TracedHeader* traced) {
  engine::ImageHeader* header = engine::CloneImageHeader(source);
  if (!header) return kErrOutOfMemory;
  // Stored at once, so that the destructor cleans up after any later failure.
  traced->header = header;
  header->pageIndex = nullptr;
  // The destructor frees whatever name stands here, so the one from the clone must go before the
  // destination's name is set.
  header->fileName = nullptr;
  header->bandTable = nullptr;
  header->freeBandTable = nullptr;
  header->textBoxes = nullptr;
  header->auxBlock = nullptr;
  if (destination->fileName && engine::SetImageHeaderFileName(header, destination->fileName)) {
    return kErrOutOfMemory;
  }
  traced->ops = static_cast<engine::DeclaredOp*>(core::MemAlloc(sizeof kTracedOps));
  if (!traced->ops) return kErrOutOfMemory;
  std::copy(std::begin(kTracedOps), std::end(kTracedOps), traced->ops);
  header->declaredOps = traced->ops;
  header->flags = static_cast<uint16_t>((header->flags & ~engine::kHeaderRaster) |
                                        engine::kHeaderVector);
  return kOk;
}

}  // namespace

Result VectorizeRaster(engine::ProcessingPlan* plan, engine::ImageHeader* source,
                       engine::ImageHeader* destination) {
  if (!plan || !source || !destination) return kErrInternal;
  // Must come before CreateTracer, which loads the same store; stray pixels left in it would be
  // traced as regions.
  if (Result r = raster::DespeckleImage(source)) return r;
  TracedHeader traced;
  if (Result r = MakeTracedHeader(source, destination, &traced)) return r;
  const int stage = engine::FindPlanStageIndex(plan, engine::kPlanVectorise);
  engine::ImageHeader* formerStage = stage >= 0 ? plan->headers[stage] : nullptr;
  // The plan now points at a header owned by this call. From here errors travel in r instead of
  // returning, so that the slot is always restored before the header is freed.
  if (stage >= 0) plan->headers[stage] = traced.header;
  std::unique_ptr<TracerState> state = CreateTracer(source, destination);
  Result r = state ? kOk : kErrInsufficientMemory;
  if (!r && source->status) {
    if (engine::ProgressSource* old = engine::FindProgressSource(source->status, 4)) {
      engine::RemoveProgressSource(source->status, old);
    }
    // The progress source keeps a pointer into state, so it is removed below, also after an error,
    // before state is destroyed.
    if (!engine::AddProgressSource(source->status, 20, ReadPercent, &state->percent,
                                   kTraceProgressId)) {
      r = kErrOutOfMemory;
    }
  }
  void* pipeline = nullptr;
  if (!r) r = engine::OpenPlanPipeline(plan, traced.header, destination, &pipeline);
  void* formerPipeline = nullptr;
  // A plan from a raster source has no pipeline slot of its own yet.
  if (!r && plan->auxCount == 0) {
    plan->aux = static_cast<void**>(core::MemAlloc(sizeof(void*)));
    if (plan->aux) {
      // An empty slot makes the former pipeline null, which is what goes back into it at the end.
      // The new array stays with the plan.
      plan->aux[0] = nullptr;
      plan->auxCount = 1;
    } else {
      r = kErrInsufficientMemory;
    }
  }
  if (!r) {
    formerPipeline = plan->aux[0];
    plan->aux[0] = pipeline;
  }
  if (!r) {
    (void)core::OpFileSeek(source->opFile, 0);
    r = TraceAllRegions(plan, source, state.get());
    if (!r && source->opFile) r = core::OpFileGetError(source->opFile);
  }
  if (source->status) {
    if (engine::ProgressSource* own = engine::FindProgressSource(source->status, kTraceProgressId)) {
      engine::RemoveProgressSource(source->status, own);
    }
  }
  if (!r) {
    void* const saved = plan->records[0];
    // The closing step runs with an empty record slot, which gets its pointer back whether or not
    // the step succeeds.
    plan->records[0] = nullptr;
    r = engine::RunNextStep(plan);
    plan->records[0] = saved;
  }
  if (pipeline) {
    // After an early error the slot may never have received this pipeline, so it is restored only
    // where it did, and before the pipeline is closed.
    if (plan->auxCount > 0 && plan->aux[0] == pipeline) plan->aux[0] = formerPipeline;
    engine::ClosePlanPipeline(pipeline);
  }
  if (stage >= 0) plan->headers[stage] = formerStage;
  return r;
}

}  // namespace krpls::vector
