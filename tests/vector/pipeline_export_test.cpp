// Vector pictures exported end to end: a test source through the source pass, the
// primitive pipeline and the writer hand-off into a recording writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "raster/raster_stage.h"
#include "tests/vector/pipeline_test_support.h"
#include "vector/pipeline.h"

namespace krpls::testvector {
namespace {

using Lines = std::vector<std::string>;
using testkit::FilterTable;
using testkit::ScopedFilterBinding;
using testkit::TestRecord;

TestRecord Point(GraphicalOp op, double x, double y) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPointOp(op, engine::kFormatI16, {x, y}, &payload), kOk);
  return {MakeOpWord(op), payload};
}

TestRecord Word(GraphicalOp op, uint16_t value) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildWord(op, value, &payload), kOk);
  return {MakeOpWord(op), payload};
}

TestRecord Polyline(std::vector<engine::FormatPoint> points) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPoly(GraphicalOp::Polyline, engine::kFormatI16, points, &payload), kOk);
  return {MakeOpWord(GraphicalOp::Polyline), payload};
}

class PipelineExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseProgramSearchPath();
    testkit::ResetFilterCalls();
    settings_ = core::CreateTagList();
    ASSERT_NE(settings_, nullptr);
    engine::HostServices host = engine::HeadlessHostServices();
    host.settings = settings_;
    engine::SetHostServices(host);
    ASSERT_EQ(engine::CreateDocumentList(&list_, 4), kOk);
    engine::SetDocumentList(list_);
    engine::SetPlanServices(engine::PlanServices{});
    raster::InstallPlanServices();
    vector::InstallPlanServices();
    engine::InstallDestinationReopen();
  }
  void TearDown() override {
    engine::FreeDocumentList(list_);
    engine::SetDocumentList(nullptr);
    engine::SetPlanServices(savedPlan_);
    engine::SetHostServices(savedHost_);
    core::DestroyTagList(settings_);
  }

  // Exports the picture the scoped source records describe; the writer's records.
  Lines Export() {
    const std::string source = dir_.WriteFile("picture.cgm", testkit::MakeTestVectorFile(100, 50));
    engine::Document* doc = nullptr;
    EXPECT_EQ(engine::OpenDocumentFile(&doc, source.c_str(), "CGM", nullptr), kOk);
    if (!doc) return {};
    testkit::ResetFilterCalls();
    EXPECT_EQ(engine::ExportDocumentFile(doc, nullptr, dir_.Path("out.wmf").c_str(), "WMF"), kOk);
    EXPECT_EQ(engine::CloseDocument(doc), kOk);
    std::vector<testkit::Item> items;
    const testkit::FilterCalls& calls = testkit::GetFilterCalls();
    for (size_t i = 0; i < calls.writerOps.size(); ++i) {
      items.push_back({calls.writerOps[i], calls.writerPayloads[i]});
    }
    return Describe(items);
  }

  testkit::FilterTestEnv env_;
  testkit::TempDir dir_;
  core::TagList* settings_ = nullptr;
  engine::DocumentList* list_ = nullptr;
  engine::PlanServices savedPlan_ = engine::GetPlanServices();
  engine::HostServices savedHost_ = engine::GetHostServices();
  ScopedFilterBinding reader_{FilterTable::kReader, "CGM", testkit::TestVectorReader()};
  ScopedFilterBinding writer_{FilterTable::kWriter, "WMF", testkit::RecordingWriter()};
};

TEST_F(PipelineExportTest, RecordsAreForwardedOrEmulatedByWhatTheWriterDeclares) {
  const std::vector<DeclaredOp> sourceOps = {Declare(GraphicalOp::MoveTo),
                                             Declare(GraphicalOp::LineTo),
                                             Declare(GraphicalOp::Polyline),
                                             Declare(GraphicalOp::LineStyle)};
  const std::vector<TestRecord> records = {
      Point(GraphicalOp::MoveTo, 0, 0), Point(GraphicalOp::LineTo, 20, 0),
      Word(GraphicalOp::LineStyle, engine::kLineDashes), Polyline({{20, 0}, {20, 20}, {0, 20}})};
  struct Case {
    const char* label;
    std::vector<DeclaredOp> writerOps;
    Lines expected;
  };
  const Case cases[] = {
      {"the writer declares everything", sourceOps,
       {"M 0,0", "L 20,0", "op 29", "Polyline 3"}},
      // The polyline becomes segments, dashed in 7 of every 9 pixels walked (the vertex
      // walked twice); the dash under way at the end is not drawn.
      {"the writer takes MoveTo and LineTo only",
       {Declare(GraphicalOp::MoveTo), Declare(GraphicalOp::LineTo)},
       {"M 0,0", "L 20,0", "L 20,6", "M 20,9", "L 20,15", "M 20,18", "L 17,20", "M 14,20",
        "L 8,20", "M 5,20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The picture's y axis points up like the writer's, and its size is kept.
    testkit::ScopedTestVectorRecords picture(
        sourceOps, records, engine::kHeaderVector | engine::kHeaderYUp | engine::kHeaderPitchValid);
    testkit::ScopedRecordingWriterOps writerOps(c.writerOps);
    ASSERT_EQ(core::SetTag(settings_, "WMFMAT", "ON"), kOk);
    EXPECT_EQ(Export(), c.expected);
  }
}

}  // namespace
}  // namespace krpls::testvector
