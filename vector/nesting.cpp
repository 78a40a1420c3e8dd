// Nesting is decided by rays from the vertices of one contour across the other; a ray
// through a vertex of the other contour decides nothing and the next vertex is tried.
// An outer contour and everything inside it are cut into bands at the tops of the inner
// contours, so that each hole meets the top line of its last band; within a band the
// boundary of the fill is traced along the lines and the contours into pieces, a hole
// joining the piece around it where it meets the top line.
#include "vector/nesting.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/byte_cursor.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "vector/clip.h"
#include "vector/pipeline_handlers.h"
#include "vector/point_buffer.h"
#include "vector/polygon_clip.h"

namespace krpls::vector {
namespace {

struct Contour {
  std::vector<Point16> points;
  RingBox box;
};

Contour ReadContour(const uint8_t* payload) {
  Contour c;
  if (!payload) return c;
  const uint16_t n = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
  core::ByteCursor cursor(std::span<const uint8_t>(payload, kPolyHeaderBytes + size_t{4} * n));
  (void)cursor.U16Le();
  for (int i = 0; i < 4; ++i) (void)cursor.U16Le();
  for (uint16_t i = 0; i < n; ++i) {
    const auto x = static_cast<int16_t>(cursor.U16Le());
    const auto y = static_cast<int16_t>(cursor.U16Le());
    c.points.push_back({x, y});
  }
  c.box = BoxOf(c.points);
  return c;
}

int64_t TwiceArea(const std::vector<Point16>& points) {
  int64_t twice = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point16 a = points[i], b = points[(i + 1) % points.size()];
    twice += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
  }
  return twice;
}

bool BoxesOverlap(const RingBox& a, const RingBox& b) {
  return a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax;
}

// Whether some vertex of `inner` decides that it lies inside `outer`.
bool LiesInside(const Contour& inner, const Contour& outer) {
  const int16_t m = std::min(inner.box.xmin, outer.box.xmin);
  const size_t n = outer.points.size();
  for (const Point16& v : inner.points) {
    if (v.x < outer.box.xmin || v.x > outer.box.xmax || v.y < outer.box.ymin ||
        v.y > outer.box.ymax) {
      continue;
    }
    const Point16 far{ClampToShort(m - 1), v.y};
    int count = 0;
    bool usable = true;
    for (size_t e = 0; e < n && usable; ++e) {
      const Point16 a = outer.points[e];
      const Point16 b = outer.points[(e + 1) % n];
      if (a == b) continue;
      Point16 at;
      if (IntersectSegments(v, far, a, b, &at) != kSegmentsMeet) continue;
      if (at == a || at == b) usable = false;
      ++count;
    }
    if (!usable) continue;
    if (count % 2 == 1) return true;
  }
  return false;
}

Result WritePiece(engine::ImageHeader* dst, std::vector<Point16>* piece) {
  piece->erase(std::unique(piece->begin(), piece->end()), piece->end());
  while (piece->size() > 1 && piece->back() == piece->front()) piece->pop_back();
  if (piece->size() <= 2) return kOk;
  std::vector<uint8_t> payload;
  AppendPolyPayload(piece->data(), piece->size(), &payload);
  return WriteItem(dst, engine::MakeOpWord(engine::GraphicalOp::Polygon), payload.data(),
                   payload.size());
}

// Tracing states: a piece starts at the leftmost open record of the top line (or, once
// the top line is exhausted, the rightmost of the bottom line), runs right along the top
// line, leaves it down a contour, follows the contour through the band's vertices and
// runs left along the bottom line, until it is back at its first record.
enum class TracerState : uint16_t {
  kFirstTop = 4098,
  kNextTop = 4099,
  kLeaveLine = 6,
  kFollowForward = 7,
  kFollowBackward = 8,
  kFirstBottom = 260,
  kNextBottom = 261,
};

// A point where a contour meets a band line.
struct CrossingRecord {
  size_t contour;  // in the group
  Point16 at;
};
using RecordVector = std::vector<CrossingRecord>;

struct Member {
  const Contour* contour;
  bool forward;  // walking in point order keeps the fill on the right
};

// Where the edge a-b meets the line y (a and b not both on one side of it).
Point16 CrossingAt(Point16 a, Point16 b, int16_t y, int16_t left, int16_t right) {
  if (a.y == y) return a;
  if (b.y == y) return b;
  Point16 at;
  if (IntersectSegments(a, b, {right, y}, {left, y}, &at) == kSegmentsMeet && at.y == y) return at;
  return {RoundFloatToShort(a.x + double(y - a.y) * (b.x - a.x) / (b.y - a.y)), y};
}

// The records of the group on the line y, ordered by x.
RecordVector LineRecords(const std::vector<Member>& group, int16_t y, const RingBox& outer) {
  RecordVector line;
  const auto left = ClampToShort(outer.xmin - 1), right = ClampToShort(outer.xmax + 1);
  for (size_t c = 0; c < group.size(); ++c) {
    const std::vector<Point16>& points = group[c].contour->points;
    const RingBox& box = group[c].contour->box;
    if (box.ymax < y || box.ymin > y) continue;
    const size_t n = points.size();
    for (size_t j = 0; j < n; ++j) {
      const Point16 a = points[j], b = points[(j + 1) % n];
      // A horizontal edge on the line is recorded through its neighbours.
      if (a.y == b.y || std::min(a.y, b.y) > y || std::max(a.y, b.y) < y) continue;
      const CrossingRecord record{c, CrossingAt(a, b, y, left, right)};
      const bool held = std::any_of(line.begin(), line.end(), [&](const CrossingRecord& r) {
        return r.contour == c && r.at == record.at;
      });
      if (!held) line.push_back(record);
    }
  }
  std::stable_sort(line.begin(), line.end(),
                   [](const CrossingRecord& l, const CrossingRecord& r) { return l.at.x < r.at.x; });
  return line;
}

// One band of an outer contour and the contours inside it: the boundary of the filled
// area between the lines as edges between the points on the lines (nodes), traced into
// pieces with the fill on the right.
class BandTracer {
 public:
  BandTracer(int16_t ylow, int16_t yhigh) : ylow_(ylow), yhigh_(yhigh) {}

  void AddLines(const RecordVector& bottom, const RecordVector& top) {
    for (const CrossingRecord& r : top) (void)NodeAt(r.at);
    for (const CrossingRecord& r : bottom) (void)NodeAt(r.at);
  }

  // The parts of the contour between the lines, split at every point on a line.
  void AddContour(const Member& member, const RingBox& outer) {
    const std::vector<Point16>& points = member.contour->points;
    const size_t n = points.size();
    if (n < 2 || member.contour->box.ymax <= ylow_ || member.contour->box.ymin >= yhigh_) return;
    const auto left = ClampToShort(outer.xmin - 1), right = ClampToShort(outer.xmax + 1);
    std::vector<Point16> walk;  // in the direction of travel, with the crossings of the lines
    for (size_t i = 0; i < n; ++i) {
      const size_t j = member.forward ? i : (n - i) % n;
      const size_t k = member.forward ? (i + 1) % n : (2 * n - i - 1) % n;
      const Point16 p = points[j], q = points[k];
      walk.push_back(p);
      Point16 crossings[2];
      size_t count = 0;
      for (const int16_t y : {ylow_, yhigh_}) {
        if ((p.y < y && q.y > y) || (p.y > y && q.y < y)) {
          // Rounded from the edge in point order, so both bands sharing the line agree.
          crossings[count++] = member.forward ? CrossingAt(p, q, y, left, right) : CrossingAt(q, p, y, left, right);
        }
      }
      if (count == 2 && std::abs(crossings[0].y - p.y) > std::abs(crossings[1].y - p.y)) {
        std::swap(crossings[0], crossings[1]);
      }
      for (size_t c = 0; c < count; ++c) walk.push_back(crossings[c]);
    }
    auto onLine = [&](Point16 p) { return p.y == ylow_ || p.y == yhigh_; };
    size_t first = walk.size();
    for (size_t i = 0; i < walk.size(); ++i) {
      if (onLine(walk[i])) {
        first = i;
        break;
      }
    }
    // Not met: every contour's top is a band line.
    if (first == walk.size()) return;
    const size_t m = walk.size();
    std::vector<Point16> chain = {walk[first]};
    for (size_t i = 1; i <= m; ++i) {
      const Point16 p = walk[(first + i) % m];
      if (p == chain.back()) continue;
      chain.push_back(p);
      if (!onLine(p)) continue;
      const bool inside = chain.size() > 2 ? chain[1].y > ylow_ && chain[1].y < yhigh_ : chain[0].y != p.y;
      if (inside) AddEdge(chain, member.forward ? TracerState::kFollowForward : TracerState::kFollowBackward);
      chain = {p};
    }
  }

  // The line edges: along the top line where the band is filled just below it, along the
  // bottom line where it is filled just above; every contour part ending at a line
  // changes the fill there.
  void AddLineEdges() {
    for (const int16_t y : {yhigh_, ylow_}) {
      std::vector<size_t> nodes;
      for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].at.y == y) nodes.push_back(i);
      }
      std::sort(nodes.begin(), nodes.end(), [&](size_t l, size_t r) { return nodes_[l].at.x < nodes_[r].at.x; });
      size_t ends = 0;
      for (size_t i = 0; i + 1 < nodes.size(); ++i) {
        const Node& node = nodes_[nodes[i]];
        for (size_t e : node.out) ends += !IsLineEdge(edges_[e].state);
        ends += node.chainEnds;
        if (ends % 2 == 0) continue;
        const Point16 l = node.at, r = nodes_[nodes[i + 1]].at;
        if (y == yhigh_) {
          AddEdge({l, r}, TracerState::kNextTop);
        } else {
          AddEdge({r, l}, TracerState::kNextBottom);
        }
      }
    }
  }

  // Traces every piece and hands each to `write`.
  template <typename Write>
  Result Trace(Write write) {
    std::vector<size_t> top, bottom;
    for (size_t i = 0; i < nodes_.size(); ++i) (nodes_[i].at.y == yhigh_ ? top : bottom).push_back(i);
    std::sort(top.begin(), top.end(), [&](size_t l, size_t r) { return nodes_[l].at.x < nodes_[r].at.x; });
    std::sort(bottom.begin(), bottom.end(), [&](size_t l, size_t r) { return nodes_[l].at.x > nodes_[r].at.x; });
    TracerState state = TracerState::kFirstTop;
    TracerState scan = state;
    size_t start = 0;  // position in `top` or `bottom`
    size_t edge = 0;
    std::vector<Point16> piece;
    while (true) {
      switch (state) {
        case TracerState::kFirstTop:
        case TracerState::kFirstBottom: {
          const std::vector<size_t>& line = state == TracerState::kFirstTop ? top : bottom;
          while (start < line.size() && !OpenEdge(line[start], &edge)) ++start;
          if (start == line.size()) {
            if (state == TracerState::kFirstBottom) return kOk;
            state = scan = TracerState::kFirstBottom;
            start = 0;
            break;
          }
          piece.clear();
          state = TravelOf(edge);
          break;
        }
        case TracerState::kLeaveLine:
          state = edges_[edge].state;
          break;
        default: {  // along a line or a contour
          Edge& taken = edges_[edge];
          taken.used = true;
          piece.insert(piece.end(), taken.points.begin(), taken.points.end() - 1);
          const size_t next = NextEdge(taken);
          if (next == kNone || edges_[next].used) {  // back at the first record
            if (Result r = write(&piece)) return r;
            state = scan;
            break;
          }
          edge = next;
          state = TravelOf(edge);
          break;
        }
      }
    }
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  struct Node {
    Point16 at;
    std::vector<size_t> out;
    size_t chainEnds = 0;  // contour parts ending here
  };
  struct Edge {
    std::vector<Point16> points;
    size_t from;
    size_t to;
    TracerState state;  // how it is travelled
    bool used = false;
  };

  size_t NodeAt(Point16 at) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].at == at) return i;
    }
    nodes_.push_back({at, {}, 0});
    return nodes_.size() - 1;
  }

  void AddEdge(std::vector<Point16> points, TracerState state) {
    const size_t from = NodeAt(points.front()), to = NodeAt(points.back());
    nodes_[from].out.push_back(edges_.size());
    if (!IsLineEdge(state)) ++nodes_[to].chainEnds;
    edges_.push_back({std::move(points), from, to, state});
  }

  static bool IsLineEdge(TracerState state) {
    return state == TracerState::kNextTop || state == TracerState::kNextBottom;
  }
  [[nodiscard]] TracerState TravelOf(size_t edge) const {
    return IsLineEdge(edges_[edge].state) ? edges_[edge].state : TracerState::kLeaveLine;
  }

  bool OpenEdge(size_t node, size_t* edge) const {
    for (size_t e : nodes_[node].out) {
      if (!edges_[e].used) {
        *edge = e;
        return true;
      }
    }
    return false;
  }

  // At the end of `in`, the edge that bounds the same filled area: the first one turning
  // counterclockwise from the way back.
  size_t NextEdge(const Edge& in) const {
    const Point16 at = in.points.back(), back = in.points[in.points.size() - 2];
    const double home = std::atan2(double(back.y - at.y), double(back.x - at.x));
    size_t best = kNone;
    double bestTurn = 0;
    for (size_t e : nodes_[in.to].out) {
      const Point16 ahead = edges_[e].points[1];
      double turn = std::atan2(double(ahead.y - at.y), double(ahead.x - at.x)) - home;
      while (turn <= 1e-12) turn += 2 * kPi;
      while (turn > 2 * kPi + 1e-12) turn -= 2 * kPi;
      if (best == kNone || turn < bestTurn) {
        best = e;
        bestTurn = turn;
      }
    }
    return best;
  }

  static constexpr double kPi = 3.14159265358979323846;
  int16_t ylow_;
  int16_t yhigh_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

// The outer contour (last) and the contours inside it (by ymax), filled by the even-odd
// rule: cut into bands at the tops of the inner contours, each band traced into pieces.
Result Decompose(engine::ImageHeader* dst, const std::vector<Member>& group) {
  const RingBox& outer = group.back().contour->box;
  std::vector<int16_t> lines = {ClampToShort(outer.ymin - 1)};
  for (const Member& member : group) {
    if (member.contour->box.ymax > lines.back()) lines.push_back(member.contour->box.ymax);
  }
  RecordVector bottom;
  for (size_t band = 0; band + 1 < lines.size(); ++band) {
    const int16_t ylow = lines[band], yhigh = lines[band + 1];
    RecordVector top = LineRecords(group, yhigh, outer);
    BandTracer tracer(ylow, yhigh);
    tracer.AddLines(bottom, top);
    for (const Member& member : group) tracer.AddContour(member, outer);
    tracer.AddLineEdges();
    if (Result r = tracer.Trace([&](std::vector<Point16>* piece) { return WritePiece(dst, piece); })) {
      return r;
    }
    // The next band's bottom line keeps the contours that go on above this line.
    std::erase_if(top, [&](const CrossingRecord& r) { return group[r.contour].contour->box.ymax <= yhigh; });
    bottom = std::move(top);
  }
  return kOk;
}

}  // namespace

Result NestPolygons(engine::ImageHeader* dst, PolygonSetEntry* entries, size_t count) {
  try {
    std::vector<Contour> contours;
    for (size_t i = 0; i < count; ++i) contours.push_back(ReadContour(entries[i].polygon));
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = 0; j < count; ++j) {
        if (i == j || entries[i].relations[j] != kRelationUndecided) continue;
        if (!BoxesOverlap(contours[i].box, contours[j].box)) {
          entries[i].relations[j] = entries[j].relations[i] = kRelationBoxesApart;
          continue;
        }
        if (LiesInside(contours[i], contours[j])) {
          entries[i].relations[j] = kRelationInside;
          entries[j].relations[i] = kRelationContains;
        }
      }
    }
    std::vector<size_t> depths(count, 0);
    std::vector<bool> contains(count, false);
    for (size_t k = 0; k < count; ++k) {
      for (size_t j = 0; j < count; ++j) {
        if (j == k) continue;
        depths[k] += entries[k].relations[j] == kRelationInside;
        contains[k] = contains[k] || entries[k].relations[j] == kRelationContains;
      }
    }
    auto memberOf = [&](size_t j) {
      // Inside is filled at an even depth; walking a clockwise ring forward keeps its
      // inside on the right.
      const bool filledInside = depths[j] % 2 == 0;
      return Member{&contours[j], (TwiceArea(contours[j].points) < 0) == filledInside};
    };
    for (size_t k = 0; k < count; ++k) {
      if (depths[k] > 0) continue;  // drawn with its outermost contour
      if (!contains[k]) {
        entries[k].flags |= kContourWrittenAlone;
        const uint8_t* polygon = entries[k].polygon;
        const size_t n = static_cast<size_t>(polygon[0] | (polygon[1] << 8));
        if (Result r = WriteItem(dst, engine::MakeOpWord(engine::GraphicalOp::Polygon), polygon,
                                 kPolyHeaderBytes + 4 * n)) {
          return r;
        }
        continue;
      }
      std::vector<Member> group;
      for (size_t j = 0; j < count; ++j) {
        if (j != k && entries[j].relations[k] == kRelationInside) group.push_back(memberOf(j));
      }
      std::stable_sort(group.begin(), group.end(),
                       [](const Member& l, const Member& r) { return l.contour->box.ymax < r.contour->box.ymax; });
      group.push_back(memberOf(k));
      if (Result r = Decompose(dst, group)) return r;
    }
    return kOk;
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
}

}  // namespace krpls::vector
