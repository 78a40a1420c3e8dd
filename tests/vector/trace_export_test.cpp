// Raster pictures traced end to end: a BMP through the tracer and the primitive pipeline
// into a recording writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "tests/vector/pipeline_test_support.h"

namespace krpls::testvector {
namespace {

using testkit::FilterTable;
using testkit::ScopedFilterBinding;

struct TracedPolygon {
  engine::Rgb fill;
  std::vector<engine::FormatPoint> points;
};

// Even-odd test of the point (x, y) against the polygon.
bool Contains(const std::vector<engine::FormatPoint>& points, double x, double y) {
  bool inside = false;
  for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    const auto& a = points[i];
    const auto& b = points[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

class TraceExportTest : public VectorExportTest {
 protected:
  ScopedFilterBinding writer_{FilterTable::kWriter, "WMF", testkit::RecordingWriter()};
};

// Regions of four colours, with a hole and a diagonal touch, and no lone pixels: the
// last polygon holding each pixel's centre has that pixel's colour.
TEST_F(TraceExportTest, EveryPixelLiesInAPolygonOfItsColour) {
  testkit::Image image = testkit::MakeImage(12, 9, 8);
  image.palette = {{255, 255, 255}, {255, 0, 0}, {0, 128, 0}, {0, 0, 255}};
  image.palette.resize(256);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      uint32_t v = 0;
      if (x >= 1 && x <= 6 && y >= 1 && y <= 6) v = 1;                 // a square ...
      if (x >= 3 && x <= 4 && y >= 3 && y <= 4) v = 2;                 // ... with a hole
      if (x >= 8 && y >= 2 && y <= 3) v = 3;                           // a bar on the edge
      if ((x == 9 || x == 10) && (y == 6 || y == 7)) v = 2;            // two blocks that
      if ((x == 7 || x == 8) && (y == 4 || y == 5)) v = 2;             // touch at a corner
      image.Set(x, y, v);
    }
  }
  const std::string source = dir_.Path("in.bmp");
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", image, source), kOk);
  testkit::ScopedRecordingWriterOps ops({Declare(GraphicalOp::Polygon), Declare(GraphicalOp::FillColor),
                                         Declare(GraphicalOp::LineColor)},
                                        engine::kHeaderVector);
  ASSERT_EQ(core::SetTag(settings_, "WMFMAT", "ON"), kOk);
  ASSERT_EQ(core::SetTag(settings_, "BMPWMFGENTOL", "0"), kOk);
  engine::Document* doc = nullptr;
  ASSERT_EQ(engine::OpenDocumentFile(&doc, source.c_str(), "BMP", nullptr), kOk);
  testkit::ResetFilterCalls();
  ASSERT_EQ(engine::ExportDocumentFile(doc, nullptr, dir_.Path("out.wmf").c_str(), "WMF"), kOk);
  EXPECT_EQ(engine::CloseDocument(doc), kOk);

  const testkit::FilterCalls& calls = testkit::GetFilterCalls();
  std::vector<TracedPolygon> polygons;
  engine::Rgb fill;
  for (size_t i = 0; i < calls.writerOps.size(); ++i) {
    const uint16_t op = engine::OpNumber(calls.writerOps[i]);
    const engine::PayloadView payload(calls.writerPayloads[i]);
    if (op == static_cast<uint16_t>(GraphicalOp::FillColor)) {
      ASSERT_EQ(engine::ReadColor(payload, &fill), kOk);
    } else if (op == static_cast<uint16_t>(GraphicalOp::Polygon)) {
      engine::PolyRecord poly;
      ASSERT_EQ(engine::ReadPoly(calls.writerOps[i], payload, &poly), kOk);
      TracedPolygon traced{fill, {}};
      for (size_t k = 0; k < poly.points.size(); ++k) traced.points.push_back(poly.points[k]);
      polygons.push_back(traced);
    }
  }
  ASSERT_FALSE(polygons.empty());
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const engine::Rgb* found = nullptr;
      for (const TracedPolygon& p : polygons) {
        // The writer's y axis points up.
        if (Contains(p.points, x + 0.5, image.height - (y + 0.5))) found = &p.fill;
      }
      ASSERT_NE(found, nullptr) << x << "," << y;
      EXPECT_EQ(*found, image.palette[image.At(x, y)]) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace krpls::testvector
