// A source and a destination header around one primitive pipeline, for the tests of
// its handlers: records go in through DispatchPrimitive, what the destination got comes
// out of its OpFile.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/raster_stage.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"
#include "tests/vector/vector_test_support.h"
#include "vector/pipeline.h"

namespace krpls::testvector {

using engine::DeclaredOp;
using engine::GraphicalOp;
using engine::MakeOpWord;

[[nodiscard]] inline DeclaredOp Declare(GraphicalOp op, uint16_t flavour = 0) {
  return {MakeOpWord(op), flavour};
}

// The engine set up for whole exports: headless host services with settings of their
// own, a document list and the raster and vector plan services.
class VectorExportTest : public ::testing::Test {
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

  testkit::FilterTestEnv env_;
  testkit::TempDir dir_;
  core::TagList* settings_ = nullptr;
  engine::DocumentList* list_ = nullptr;
  engine::PlanServices savedPlan_ = engine::GetPlanServices();
  engine::HostServices savedHost_ = engine::GetHostServices();
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseProgramSearchPath();
    src_ = NewHeader("CGM");
    dst_ = NewHeader("WMF");
  }
  void TearDown() override {
    vector::ClosePrimitivePipeline(ctx_);
    for (engine::ImageHeader* header : {src_, dst_}) {
      if (!header) continue;
      EXPECT_EQ(core::OpFileClose(header->opFile), kOk);
      header->opFile = nullptr;
      header->declaredOps = nullptr;
      engine::DestroyImageHeader(header);
    }
  }

  engine::ImageHeader* NewHeader(const char* tag) {
    core::OpFile* op = nullptr;
    EXPECT_EQ(core::OpFileOpen(&op, core::kOpFileMemory), kOk);
    engine::ImageHeader* header = engine::CreateImageHeader(nullptr, op);
    EXPECT_NE(header, nullptr);
    std::memcpy(header->tag, tag, 4);
    header->tags = env_.tags();
    header->flags = engine::kHeaderVector;
    header->width = 1000;
    header->height = 1000;
    return header;
  }

  // Declared lists live in the fixture, terminated.
  void DeclareOps(std::vector<DeclaredOp> source, std::vector<DeclaredOp> destination) {
    sourceOps_ = std::move(source);
    sourceOps_.push_back({0, 0});
    destinationOps_ = std::move(destination);
    destinationOps_.push_back({0, 0});
    src_->declaredOps = sourceOps_.data();
    dst_->declaredOps = destinationOps_.data();
  }

  // Opens the pipeline; a failed open is a test failure.
  void Open() {
    ctx_ = vector::OpenPrimitivePipeline(src_, dst_);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(ctx_->error, kOk);
  }
  // Closes the pipeline if it is open and forgets what the destination got, as the next
  // case of a table wants.
  void Close() {
    vector::ClosePrimitivePipeline(ctx_);
    ctx_ = nullptr;
    ClearOut();
  }
  // Opens the pipeline again after a change of the headers.
  void Reopen() {
    Close();
    Open();
  }

  Result Feed(uint16_t opWord, const engine::Payload& payload) {
    void* item = core::OpFileAllocItem(opWord, payload.size());
    EXPECT_NE(item, nullptr);
    if (!payload.empty()) std::memcpy(item, payload.data(), payload.size());
    const Result r = vector::DispatchPrimitive(ctx_, src_, dst_, item);
    EXPECT_EQ(core::OpFileFreeItem(item), kOk);
    return r;
  }
  Result FeedPoint(GraphicalOp op, double x, double y) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildPointOp(op, engine::kFormatI16, {x, y}, &payload), kOk);
    return Feed(MakeOpWord(op), payload);
  }
  Result FeedWord(GraphicalOp op, uint16_t value) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildWord(op, value, &payload), kOk);
    return Feed(MakeOpWord(op), payload);
  }
  Result FeedPoly(GraphicalOp op, const std::vector<engine::FormatPoint>& points) {
    engine::Payload payload;
    EXPECT_EQ(engine::BuildPoly(op, engine::kFormatI16, points, &payload), kOk);
    return Feed(MakeOpWord(op), payload);
  }

  // Forgets what the destination got so far.
  void ClearOut() {
    ASSERT_EQ(core::OpFileSeek(dst_->opFile, 0), kOk);
    ASSERT_GE(core::OpFileWriteItem(dst_->opFile, 0, nullptr, 0), 0);
    ASSERT_EQ(core::OpFileSeek(dst_->opFile, 0), kOk);
  }

  [[nodiscard]] std::vector<testkit::Item> Out() const {
    return testkit::ReadOpFileItems(dst_->opFile);
  }

  testkit::FilterTestEnv env_;
  engine::ImageHeader* src_ = nullptr;
  engine::ImageHeader* dst_ = nullptr;
  vector::PrimitivePipelineContext* ctx_ = nullptr;
  std::vector<DeclaredOp> sourceOps_;
  std::vector<DeclaredOp> destinationOps_;
};

// Items as "op x,y" lines for the point operators and "op n" for the others, so that a
// sequence compares and prints as one table.
inline std::vector<std::string> Describe(const std::vector<testkit::Item>& items) {
  std::vector<std::string> lines;
  for (const testkit::Item& item : items) {
    const uint16_t op = engine::OpNumber(item.op);
    if ((op == 1 || op == 2) && item.payload.size() == 4) {
      const Point16 p = PointOf(item.payload);
      lines.push_back(std::string(op == 1 ? "M " : "L ") + std::to_string(p.x) + "," +
                      std::to_string(p.y));
    } else if (op == 3 || op == 4) {
      lines.push_back(std::string(op == 3 ? "Polygon " : "Polyline ") +
                      std::to_string(PolyOf(item.payload).points.size()));
    } else {
      lines.push_back("op " + std::to_string(item.op));
    }
  }
  return lines;
}

}  // namespace krpls::testvector
