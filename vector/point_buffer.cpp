/*
 * Points gather in one block that grows by doubling, and a finished run is then serialised with
 * its bounding box in front. A failed allocation is sticky: later Reserve calls return false,
 * while the points already stored stay readable until the destructor frees them.
 */
#include "vector/point_buffer.h"

#include <algorithm>

#include "core/byte_cursor.h"
#include "core/memory.h"

namespace krpls::vector {

PointBuffer::~PointBuffer() {
  if (points_) (void)core::MemFree(points_);
}

bool PointBuffer::Reserve(size_t count) {
  if (failed_) return false;
  if (count <= capacity_) return true;
  void* grown = core::MemReallocKeep(points_, count * sizeof(Point16));
  if (!grown) {
    failed_ = true;
    return false;
  }
  points_ = static_cast<Point16*>(grown);
  capacity_ = count;
  return true;
}

bool PointBuffer::Push(Point16 p) {
  // Capacity runs 16, 32, 64 and so on.
  if (size_ == capacity_ && !Reserve(std::max<size_t>(16, capacity_ * 2))) return false;
  points_[size_++] = p;
  return true;
}

void AppendPolyPayload(const Point16* points, size_t count, std::vector<uint8_t>* payload) {
  payload->clear();
  // For (5, 9) and (-2, 20) the box becomes -2, 9, 5, 20. With no points it stays inverted,
  // minimum above maximum.
  int16_t xmin = 32767, ymin = 32767, xmax = -32767, ymax = -32767;
  for (size_t i = 0; i < count; ++i) {
    xmin = std::min(xmin, points[i].x);
    ymin = std::min(ymin, points[i].y);
    xmax = std::max(xmax, points[i].x);
    ymax = std::max(ymax, points[i].y);
  }
  core::ByteWriter writer(*payload);
  writer.PutU16Le(static_cast<uint16_t>(count));
  for (int16_t v : {xmin, ymin, xmax, ymax}) writer.PutU16Le(static_cast<uint16_t>(v));
  for (size_t i = 0; i < count; ++i) {
    writer.PutU16Le(static_cast<uint16_t>(points[i].x));
    writer.PutU16Le(static_cast<uint16_t>(points[i].y));
  }
}

}  // namespace krpls::vector
