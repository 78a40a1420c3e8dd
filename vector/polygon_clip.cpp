// Both polygons become rings of entries with their crossing points inserted, cross-
// linked with each other; every vertex knows whether it lies inside the other polygon,
// and the pieces of the overlap are traced by walking a ring and switching rings at the
// crossings.
#include "vector/polygon_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "vector/pipeline_handlers.h"

namespace krpls::vector {
namespace {

constexpr uint16_t kInside = 1;
constexpr uint16_t kVisited = 0x80;
constexpr int kPollEvery = 11;

bool InBox(Point16 p, Point16 a, Point16 b) {
  return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
         p.y <= std::max(a.y, b.y);
}

// The sign of zero counts as negative.
bool Positive(int64_t v) {
  return v > 0;
}

struct Entry {
  int16_t kind;  // 0 a vertex, 1 a crossing
  uint16_t state;
  Point16 p;
  size_t twin;  // the crossing's entry in the other ring
};

struct Ring {
  std::vector<Entry> entries;
  std::vector<Point16> vertices;  // the polygon itself, for the inside tests
  RingBox box;
};

}  // namespace

int IntersectSegments(Point16 a0, Point16 a1, Point16 b0, Point16 b1, Point16* out) {
  if (std::min(b0.x, b1.x) > std::max(a0.x, a1.x) || std::max(b0.x, b1.x) < std::min(a0.x, a1.x) ||
      std::min(b0.y, b1.y) > std::max(a0.y, a1.y) || std::max(b0.y, b1.y) < std::min(a0.y, a1.y)) {
    return kSegmentsApart;
  }
  const float dxa = float(a0.x) - a1.x, dya = float(a0.y) - a1.y;
  const float dxb = float(b0.x) - b1.x, dyb = float(b0.y) - b1.y;
  const float d = dxa * dyb - dxb * dya;
  const float n = dya * dyb * b0.x - dxb * dya * b0.y - dya * dyb * a0.x + dxa * dyb * a0.y;
  if (d == 0) {
    if (n == 0) return kSegmentsApart;
    *out = a0;
    return kSegmentsParallel;
  }
  const float y = n / d;
  const float x = dyb != 0 ? (y * dxb - dxb * b0.y + dyb * b0.x) / dyb
                           : ((y - a0.y) * dxa + dya * a0.x) / dya;
  *out = {RoundFloatToShort(x), RoundFloatToShort(y)};
  return InBox(*out, a0, a1) && InBox(*out, b0, b1) ? kSegmentsMeet : kSegmentsApart;
}

RingBox BoxOf(std::span<const Point16> ring) {
  RingBox box;
  if (ring.empty()) return box;
  box = {ring[0].x, ring[0].y, ring[0].x, ring[0].y};
  for (const Point16& p : ring) {
    box.xmin = std::min(box.xmin, p.x), box.ymin = std::min(box.ymin, p.y);
    box.xmax = std::max(box.xmax, p.x), box.ymax = std::max(box.ymax, p.y);
  }
  return box;
}

bool PointInOtherPolygon(Point16 p, std::span<const Point16> ring, const RingBox& box, int16_t xs) {
  if (p.x < box.xmin || p.x > box.xmax || p.y < box.ymin || p.y > box.ymax) return false;
  size_t n = ring.size();
  if (n > 1 && ring[n - 1] == ring[0]) --n;  // the closing copy is not a vertex of its own
  if (n == 0) return false;
  auto at = [&](size_t i) { return ring[i % n]; };
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    const Point16 a = at(i), b = at(i + 1);
    if (p == a || p == b) return true;
    if ((a.y < p.y && b.y > p.y) || (a.y > p.y && b.y < p.y)) {
      const int64_t d1 = int64_t{a.y - b.y} * (p.x - b.x) - int64_t{a.x - b.x} * (p.y - b.y);
      const int64_t d2 = int64_t{a.y - b.y} * (xs - b.x) - int64_t{a.x - b.x} * (p.y - b.y);
      if (Positive(d1) != Positive(d2)) ++count;
    }
  }
  // Runs of vertices on the line: a run left of p counts once when the ring crosses the
  // line there, and a horizontal edge with p inside it counts once.
  size_t first = n;
  for (size_t i = 0; i < n; ++i) {
    if (at(i).y != p.y) {
      first = i;
      break;
    }
  }
  if (first == n) return false;  // the whole ring lies on the line
  for (size_t k = 0; k < n;) {
    const size_t i = first + k;
    if (at(i).y != p.y) {
      ++k;
      continue;
    }
    size_t j = i;
    bool left = true, contains = false;
    while (at(j).y == p.y) {
      left = left && at(j).x < p.x;
      if (at(j + 1).y == p.y) {
        const int16_t lo = std::min(at(j).x, at(j + 1).x), hi = std::max(at(j).x, at(j + 1).x);
        if (lo < p.x && p.x < hi) contains = true;
      }
      ++j;
    }
    const Point16 before = at(i + n - 1), after = at(j);
    if (contains) {
      ++count;
    } else if (left && ((before.y < p.y) != (after.y < p.y))) {
      ++count;
    }
    k += j - i;
  }
  return count % 2 == 1;
}

bool EdgeInsideOtherPolygon(Point16 u, Point16 v, bool bothCrossings, std::span<const Point16> ring,
                            const RingBox& box, int16_t xs) {
  if (bothCrossings && u == v) {
    const bool left = PointInOtherPolygon({ClampToShort(u.x - 1), u.y}, ring, box, xs);
    const bool right = PointInOtherPolygon({ClampToShort(u.x + 2), u.y}, ring, box, xs);
    return !(left && right);
  }
  const Point16 mid{static_cast<int16_t>((u.x + v.x) >> 1), static_cast<int16_t>((u.y + v.y) >> 1)};
  return PointInOtherPolygon(mid, ring, box, xs);
}

namespace {

Ring MakeRing(std::span<const Point16> points) {
  Ring ring;
  ring.vertices.assign(points.begin(), points.end());
  // The ring closes from its last entry back to its first; a closing copy of the first
  // point would only be walked twice.
  if (ring.vertices.size() > 1 && ring.vertices.back() == ring.vertices.front()) ring.vertices.pop_back();
  for (const Point16& p : ring.vertices) ring.entries.push_back({0, 0, p, 0});
  ring.box = BoxOf(points);
  return ring;
}

struct Crossing {
  size_t edgeA;  // index of the edge's first vertex in ring A's entries
  size_t edgeB;
  Point16 p;
};

int32_t Distance(Point16 from, Point16 to) {
  return std::abs(to.x - from.x) + std::abs(to.y - from.y);
}

// Each edge's crossings in order of distance from its first vertex (the last found
// first among equals, as inserting behind the vertex leaves them).
std::vector<size_t> OrderOnEdge(std::vector<size_t> ids, const std::vector<Crossing>& crossings,
                                Point16 from) {
  std::reverse(ids.begin(), ids.end());
  std::stable_sort(ids.begin(), ids.end(), [&](size_t l, size_t r) {
    return Distance(from, crossings[l].p) < Distance(from, crossings[r].p);
  });
  return ids;
}

// Rebuilds a ring's entries with the crossings behind their edges' first vertices;
// where[c] receives the entry index of crossing c.
void InsertCrossings(Ring* ring, const std::vector<Crossing>& crossings, bool sideA,
                     std::vector<size_t>* where) {
  std::vector<std::vector<size_t>> perEdge(ring->entries.size());
  for (size_t c = 0; c < crossings.size(); ++c) {
    perEdge[sideA ? crossings[c].edgeA : crossings[c].edgeB].push_back(c);
  }
  std::vector<Entry> entries;
  for (size_t i = 0; i < ring->entries.size(); ++i) {
    entries.push_back(ring->entries[i]);
    for (size_t c : OrderOnEdge(perEdge[i], crossings, ring->entries[i].p)) {
      (*where)[c] = entries.size();
      entries.push_back({1, kInside, crossings[c].p, 0});
    }
  }
  ring->entries = std::move(entries);
}

class Tracer {
 public:
  Tracer(engine::ImageHeader* header, Ring* a, Ring* b, int16_t xs)
      : header_(header), rings_{a, b}, xs_(xs) {}

  Result Run() {
    for (;;) {
      int list = 1;
      size_t at = FirstOpen(*rings_[1]);
      if (at == kNone) {
        list = 0;
        at = FirstOpen(*rings_[0]);
      }
      if (at == kNone) return kOk;
      if (Result r = TracePiece(list, at)) return r;
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  static size_t FirstOpen(const Ring& ring) {
    for (size_t i = 0; i < ring.entries.size(); ++i) {
      if (ring.entries[i].state == kInside) return i;
    }
    return kNone;
  }

  Result Write(engine::GraphicalOp op, const uint8_t* data, size_t n) {
    if (core::OpFileWriteItem(header_->opFile, engine::MakeOpWord(op), data, n) < 0) {
      return core::OpFileGetError(header_->opFile);
    }
    return kOk;
  }
  Result WritePoint(engine::GraphicalOp op, Point16 p) {
    const uint8_t bytes[4] = {uint8_t(p.x), uint8_t(uint16_t(p.x) >> 8), uint8_t(p.y),
                              uint8_t(uint16_t(p.y) >> 8)};
    return Write(op, bytes, 4);
  }

  size_t Step(const Ring& ring, size_t i, bool forward) const {
    const size_t n = ring.entries.size();
    return forward ? (i + 1) % n : (i + n - 1) % n;
  }

  // The walk may go from entry u to entry v of ring `list`.
  bool Follows(int list, size_t u, size_t v) const {
    const Ring& ring = *rings_[list];
    const Ring& other = *rings_[1 - list];
    const Entry& eu = ring.entries[u];
    const Entry& ev = ring.entries[v];
    if (ev.state != kInside) return false;
    // Next to an inside vertex the edge has no crossing left before it: it is inside.
    // Only an edge between two crossings needs the test, whose midpoint may round.
    if (eu.kind == 0 || ev.kind == 0) return true;
    return EdgeInsideOtherPolygon(eu.p, ev.p, eu.kind == 1 && ev.kind == 1, other.vertices,
                                  other.box, xs_);
  }

  void Visit(int list, size_t i) {
    Entry& e = rings_[list]->entries[i];
    e.state |= kVisited;
    if (e.kind == 1) rings_[1 - list]->entries[e.twin].state |= kVisited;
  }

  Result TracePiece(int list, size_t at) {
    const uint8_t zero[2] = {0, 0};
    if (Result r = Write(engine::GraphicalOp::BeginPolygonSet, zero, 2)) return r;
    if (Result r = WritePoint(engine::GraphicalOp::MoveTo, rings_[list]->entries[at].p)) return r;
    bool forward = true;
    for (;;) {
      if (Result r = WritePoint(engine::GraphicalOp::LineTo, rings_[list]->entries[at].p)) return r;
      Visit(list, at);
      const size_t next = Step(*rings_[list], at, forward);
      if (Follows(list, at, next)) {
        at = next;
        continue;
      }
      const Entry& current = rings_[list]->entries[at];
      if (current.kind != 1) break;
      const int other = 1 - list;
      const size_t twin = current.twin;
      const size_t back = Step(*rings_[other], twin, false);
      const size_t ahead = Step(*rings_[other], twin, true);
      if (Follows(other, twin, back)) {
        list = other, at = back, forward = false;
      } else if (Follows(other, twin, ahead)) {
        list = other, at = ahead, forward = true;
      } else {
        break;
      }
    }
    return Write(engine::GraphicalOp::EndPolygonSet, nullptr, 0);
  }

  engine::ImageHeader* header_;
  Ring* rings_[2];
  int16_t xs_;
};

Result PollAbort(engine::ImageHeader* header) {
  if (header->progress && header->progress(header->status)) return kErrUserAbort;
  return kOk;
}

}  // namespace

Result ClipPolygonByPolygon(engine::ImageHeader* header, std::span<const Point16> first,
                            std::span<const Point16> second, int /*setFlag*/) {
  if (!header || !header->opFile) return kErrInternal;
  if (first.size() < 3 || second.size() < 3) return kOk;
  try {
    Ring a = MakeRing(first);
    Ring b = MakeRing(second);
    const int16_t xs = ClampToShort(std::min(a.box.xmin, b.box.xmin) - 1);
    for (Entry& e : b.entries) e.state = PointInOtherPolygon(e.p, a.vertices, a.box, xs) ? kInside : 0;
    for (Entry& e : a.entries) e.state = PointInOtherPolygon(e.p, b.vertices, b.box, xs) ? kInside : 0;
    std::vector<Crossing> crossings;
    int steps = 0;
    const size_t na = a.entries.size(), nb = b.entries.size();
    for (size_t i = 0; i < na; ++i) {
      if (++steps % kPollEvery == 0) {
        if (Result r = PollAbort(header)) return r;
      }
      for (size_t j = 0; j < nb; ++j) {
        if (++steps % kPollEvery == 0) {
          if (Result r = PollAbort(header)) return r;
        }
        Point16 p;
        if (IntersectSegments(a.entries[i].p, a.entries[(i + 1) % na].p, b.entries[j].p,
                              b.entries[(j + 1) % nb].p, &p) == kSegmentsMeet) {
          crossings.push_back({i, j, p});
        }
      }
    }
    std::vector<size_t> inA(crossings.size()), inB(crossings.size());
    InsertCrossings(&a, crossings, true, &inA);
    InsertCrossings(&b, crossings, false, &inB);
    for (size_t c = 0; c < crossings.size(); ++c) {
      a.entries[inA[c]].twin = inB[c];
      b.entries[inB[c]].twin = inA[c];
    }
    Tracer tracer(header, &a, &b, xs);
    const Result traced = tracer.Run();
    if (Result r = PollAbort(header)) return r;
    return traced;
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
}

}  // namespace krpls::vector
