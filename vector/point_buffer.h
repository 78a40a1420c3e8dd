// A growable run of 16-bit points in one MemAlloc block, and the payload of the
// format-0 Polygon and Polyline items built from such a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vector/fixed16.h"

namespace krpls::vector {

class PointBuffer {
 public:
  PointBuffer() = default;
  ~PointBuffer();
  PointBuffer(const PointBuffer&) = delete;
  PointBuffer& operator=(const PointBuffer&) = delete;

  // False, and the buffer marked failed, when memory runs out.
  bool Reserve(size_t count);
  bool Push(Point16 p);
  void Clear() { size_ = 0; }

  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] Point16* data() { return points_; }
  [[nodiscard]] const Point16* data() const { return points_; }
  [[nodiscard]] Point16 back() const { return points_[size_ - 1]; }

 private:
  Point16* points_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

// Replaces *payload with u16 count, the box (xmin, ymin, xmax, ymax) of the points and
// the points, little-endian. The caller keeps count within one item (kMaxPolyPoints).
void AppendPolyPayload(const Point16* points, size_t count, std::vector<uint8_t>* payload);

}  // namespace krpls::vector
