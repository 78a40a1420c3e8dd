// What the vector tests share: a destination header with a memory OpFile inside a
// filter environment, and decoders of the format-0 payloads the engine writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/byte_cursor.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "vector/fixed16.h"

namespace krpls::testvector {

using vector::Point16;

// A header whose OpFile (memory mode) collects what the code under test writes.
class OpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::OpFile* op = nullptr;
    ASSERT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
    header_ = engine::CreateImageHeader(nullptr, op);
    ASSERT_NE(header_, nullptr);
  }
  void TearDown() override {
    if (!header_) return;
    EXPECT_EQ(core::OpFileClose(header_->opFile), kOk);
    header_->opFile = nullptr;
    engine::DestroyImageHeader(header_);
  }
  [[nodiscard]] std::vector<testkit::Item> Items() const {
    return testkit::ReadOpFileItems(header_->opFile);
  }

  testkit::FilterTestEnv env_;
  engine::ImageHeader* header_ = nullptr;
};

inline Point16 ReadPoint(core::ByteCursor& cursor) {
  const auto x = static_cast<int16_t>(cursor.U16Le());
  const auto y = static_cast<int16_t>(cursor.U16Le());
  return {x, y};
}

// A MoveTo or LineTo payload.
inline Point16 PointOf(const testkit::Bytes& payload) {
  core::ByteCursor cursor(payload);
  return ReadPoint(cursor);
}

struct Poly {
  Point16 boxMin;
  Point16 boxMax;
  std::vector<Point16> points;
};

// A Polygon or Polyline payload of format 0; a count beyond the payload is a failure.
inline Poly PolyOf(const testkit::Bytes& payload) {
  core::ByteCursor cursor(payload);
  Poly poly;
  const uint16_t count = cursor.U16Le();
  poly.boxMin = ReadPoint(cursor);
  poly.boxMax = ReadPoint(cursor);
  for (uint16_t i = 0; i < count && cursor.ok(); ++i) poly.points.push_back(ReadPoint(cursor));
  EXPECT_TRUE(cursor.ok()) << "count " << count << " in " << payload.size() << " bytes";
  return poly;
}

inline testkit::Bytes PointPayload(int16_t x, int16_t y) {
  testkit::Bytes bytes;
  core::ByteWriter writer(bytes);
  writer.PutU16Le(static_cast<uint16_t>(x));
  writer.PutU16Le(static_cast<uint16_t>(y));
  return bytes;
}

}  // namespace krpls::testvector

namespace krpls::vector {
inline void PrintTo(const Point16& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}
}  // namespace krpls::vector
