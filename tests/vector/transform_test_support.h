// A pipeline with its transform layer: a source of real-valued geometry whose records
// carry three f32 a point, and decoders of the real payloads the layer writes.
#pragma once

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "tests/vector/pipeline_test_support.h"
#include "vector/transform.h"

namespace krpls::testvector {

// Builds real-valued input for the transform tests and decodes real-valued output. The fixture
// gives source and destination equal extents, so that by default coordinates pass through unscaled
// and expected values can be read off the input. Records reach the layer in two ways: the Feed
// helpers hand over one at a time, while Run writes a list to the source's OpFile and plays it
// through the pass. The free builders at the end make the records for such a list.
inline constexpr uint8_t kF3 = engine::kFormatF32x3;

[[nodiscard]] inline DeclaredOp DeclareF(GraphicalOp op, uint16_t flavour = 0) {
  return {MakeOpWord(op, kF3), flavour};
}

struct Real3 {
  float x = 0, y = 0, z = 0;
};

inline float F32At(const testkit::Bytes& bytes, size_t at) {
  uint32_t bits = 0;
  // Bytes are joined low byte first, so 00 00 C8 42 gives 100. The checked at() makes a payload
  // that is too short throw instead of being read past its end.
  for (int i = 0; i < 4; ++i) bits |= uint32_t{bytes.at(at + i)} << (8 * i);
  return std::bit_cast<float>(bits);
}

// The points of a 0xB000 Polygon or Polyline payload, box left out.
inline std::vector<Real3> RealPolyOf(const testkit::Bytes& payload) {
  const size_t count = payload.at(0) | (payload.at(1) << 8);
  std::vector<Real3> points;
  for (size_t i = 0; i < count; ++i) {
    // Two bytes of count and 24 of box, two points of 12 bytes, come before the vertices; vertex 1
    // thus starts at byte 38.
    const size_t at = 2 + 24 + 12 * i;
    points.push_back({F32At(payload, at), F32At(payload, at + 4), F32At(payload, at + 8)});
  }
  return points;
}

class TransformTest : public PipelineTest {
 protected:
  // The base fixture runs first, because the headers changed here must already exist. Only the
  // source is flagged as real-valued.
  void SetUp() override {
    PipelineTest::SetUp();
    src_->flags |= engine::kHeaderFloatGeometry;
    src_->floatExtent = {1000, 1000, 0, {}};
    dst_->floatExtent = {1000, 1000, 0, {}};
  }

  [[nodiscard]] vector::TransformContext* Layer() const { return ctx_->transform; }

  Result FeedF(GraphicalOp op, double x, double y, double z = 0) {
    engine::Payload payload;
    // EXPECT is needed here, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(engine::BuildPointOp(op, kF3, {x, y, z}, &payload), kOk);
    return Feed(MakeOpWord(op, kF3), payload);
  }
  Result FeedPolyF(GraphicalOp op, const std::vector<engine::FormatPoint>& points) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildPoly(op, kF3, points, &payload), kOk);
    return Feed(MakeOpWord(op, kF3), payload);
  }

  // Runs the records from the source's OpFile through the whole pass.
  Result Run(const std::vector<testkit::TestRecord>& records) {
    for (const testkit::TestRecord& record : records) {
      EXPECT_GE(core::OpFileWriteItem(src_->opFile, record.op, record.payload.data(),
                                      record.payload.size()),
                0);
    }
    // An empty item with operation 0 marks the end of the stream. The rewind after it lets the
    // pass start at the first record.
    EXPECT_GE(core::OpFileWriteItem(src_->opFile, 0, nullptr, 0), 0);
    EXPECT_EQ(core::OpFileSeek(src_->opFile, 0), kOk);
    return vector::RunPrimitivePipeline(ctx_, src_, dst_);
  }
};

inline testkit::TestRecord PointF(GraphicalOp op, double x, double y, double z = 0) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPointOp(op, kF3, {x, y, z}, &payload), kOk);
  return {MakeOpWord(op, kF3), payload};
}

inline testkit::TestRecord WordRecord(GraphicalOp op, uint16_t value) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildWord(op, value, &payload), kOk);
  return {MakeOpWord(op), payload};
}

// The coordinates are the body's base point, which lands on the position given to Place.
inline testkit::TestRecord Define(const char* name, float x = 0, float y = 0) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildDefineSubPicture({x, y, 0, name}, &payload), kOk);
  return {MakeOpWord(GraphicalOp::DefineSubPicture), payload};
}

inline testkit::TestRecord Place(const char* name, float x, float y, float scale = 1,
                                 uint16_t rotation = 0) {
  // One factor serves all three axes. The rotation is a 16-bit angle in which 0x4000 is a quarter
  // turn.
  engine::Payload payload;
  EXPECT_EQ(engine::BuildCallSubPicture({x, y, 0, scale, scale, scale, rotation, name}, &payload),
            kOk);
  return {MakeOpWord(GraphicalOp::CallSubPicture), payload};
}

inline testkit::TestRecord EndBody() {
  return {MakeOpWord(GraphicalOp::EndSubPicture), {}};
}

}  // namespace krpls::testvector
