// Vector pictures rasterized end to end: a test source through the rasterising store,
// its palette of the colours drawn and the rasterizer into real raster writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "formats/bitmap/bmp.h"
#include "raster/band.h"
#include "raster/raster_stage.h"
#include "tests/vector/pipeline_test_support.h"
#include "vector/pipeline.h"

namespace krpls::testvector {
namespace {

namespace fs = std::filesystem;
using testkit::FilterTable;
using testkit::ScopedFilterBinding;
using testkit::TestRecord;

TestRecord Word(GraphicalOp op, uint16_t value) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildWord(op, value, &payload), kOk);
  return {MakeOpWord(op), payload};
}

TestRecord Colour(GraphicalOp op, engine::Rgb colour) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildColor(op, colour, &payload), kOk);
  return {MakeOpWord(op), payload};
}

TestRecord Polygon(std::vector<engine::FormatPoint> points) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPoly(GraphicalOp::Polygon, engine::kFormatI16, points, &payload), kOk);
  return {MakeOpWord(GraphicalOp::Polygon), payload};
}

TestRecord PageEnd() {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildEmpty(GraphicalOp::EndPage, &payload), kOk);
  return {MakeOpWord(GraphicalOp::EndPage), payload};
}

class RasterizeExportTest : public VectorExportTest {
 protected:
  // The picture of these records exported to a BMP file and read back.
  ::testing::AssertionResult ExportBmp(const std::vector<DeclaredOp>& ops, const std::vector<TestRecord>& records,
                                       const std::string& out, testkit::ReadResult* read,
                                       uint16_t flags = engine::kHeaderVector | engine::kHeaderYDown |
                                                        engine::kHeaderPitchValid) {
    testkit::ScopedTestVectorRecords picture(ops, records, flags);
    if (const Result r = Export("BMP", out)) return ::testing::AssertionFailure() << "export: " << r;
    if (const Result r = testkit::RunReader(env_, "BMP", testkit::FileInput(out), read)) {
      return ::testing::AssertionFailure() << "reading back: " << r;
    }
    return ::testing::AssertionSuccess();
  }

  Result Export(const char* tag, const std::string& out) {
    const std::string source = dir_.WriteFile("picture.cgm", testkit::MakeTestVectorFile(100, 50));
    engine::Document* doc = nullptr;
    Result r = engine::OpenDocumentFile(&doc, source.c_str(), "CGM", nullptr);
    if (r) return r;
    r = engine::ExportDocumentFile(doc, nullptr, out.c_str(), tag);
    EXPECT_EQ(engine::CloseDocument(doc), kOk);
    return r;
  }

  ScopedFilterBinding reader_{FilterTable::kReader, "CGM", testkit::TestVectorReader()};
};

const std::vector<DeclaredOp> kSourceOps = {
    Declare(GraphicalOp::Polygon), Declare(GraphicalOp::FillColor), Declare(GraphicalOp::LineColor),
    Declare(GraphicalOp::LineVisibility), Declare(GraphicalOp::EndPage)};

// The writer takes the palette of the colours drawn.
TEST_F(RasterizeExportTest, FilledPolygonsBecomePixels) {
  const std::vector<TestRecord> records = {
      Word(GraphicalOp::LineVisibility, 1), Colour(GraphicalOp::FillColor, {255, 0, 0}),
      Polygon({{10, 10}, {40, 10}, {40, 40}, {10, 40}})};
  ASSERT_EQ(core::SetTag(settings_, "BMPMAT", "ON"), kOk);
  testkit::ReadResult read;
  ASSERT_TRUE(ExportBmp(kSourceOps, records, dir_.Path("out.bmp"), &read));
  EXPECT_EQ(read.image.width, 100);
  EXPECT_EQ(read.image.height, 50);
  const engine::Rgb inside = read.image.ColorAt(25, 25);
  const engine::Rgb outside = read.image.ColorAt(5, 5);
  EXPECT_EQ(inside, (engine::Rgb{255, 0, 0}));
  EXPECT_EQ(outside, (engine::Rgb{255, 255, 255}));
  // The file's palette is the colours drawn: the page's white and the fill.
  EXPECT_EQ(read.image.bitsPerPixel, 1);
  EXPECT_EQ(read.image.palette, (std::vector<engine::Rgb>{{255, 255, 255}, {255, 0, 0}}));
}

// The file records a resolution when the picture has one, as it would without the store
// between them.
TEST_F(RasterizeExportTest, APictureWithAResolutionGivesTheFileOne) {
  const std::vector<TestRecord> records = {Word(GraphicalOp::LineVisibility, 1),
                                           Polygon({{10, 10}, {40, 10}, {40, 40}})};
  for (const bool physical : {true, false}) {
    SCOPED_TRACE(physical);
    const uint16_t flags = static_cast<uint16_t>(engine::kHeaderVector | engine::kHeaderYDown |
                                                 (physical ? engine::kHeaderPitchValid : 0));
    testkit::ReadResult read;
    ASSERT_TRUE(ExportBmp(kSourceOps, records, dir_.Path(physical ? "dpi.bmp" : "none.bmp"), &read, flags));
    EXPECT_EQ((read.flags & engine::kHeaderPitchValid) != 0, physical);
  }
}

// A destination deeper than the store: the bands carry the store's indices and the raster
// stage turns them into the destination's colours.
TEST_F(RasterizeExportTest, DeeperDestinationsGetTheirColoursThroughTheRasterStage) {
  const std::vector<TestRecord> records = {
      Word(GraphicalOp::LineVisibility, 1), Colour(GraphicalOp::FillColor, {200, 100, 50}),
      Polygon({{10, 10}, {40, 10}, {40, 40}, {10, 40}})};
  // The depth is the destination's own (MAT would keep the store's).
  ASSERT_EQ(core::SetTag(settings_, "BMPDEP", "24"), kOk);
  testkit::ReadResult read;
  ASSERT_TRUE(ExportBmp(kSourceOps, records, dir_.Path("deep.bmp"), &read));
  EXPECT_EQ(read.image.bitsPerPixel, 24);
  // The page keeps the picture's proportions at its own size.
  const int32_t w = read.image.width;
  const int32_t h = read.image.height;
  ASSERT_GT(w, 20);
  EXPECT_EQ(read.image.ColorAt(w / 4, h / 2), (engine::Rgb{200, 100, 50}));
  EXPECT_EQ(read.image.ColorAt(w / 20, h / 20), (engine::Rgb{255, 255, 255}));
  EXPECT_EQ(read.image.ColorAt(w * 3 / 4, h / 2), (engine::Rgb{255, 255, 255}));
}

// More colours than a palette map covers (the store takes 15 bits): the last figures,
// whose store indices lie past 16384, still land in their own colours.
TEST_F(RasterizeExportTest, PicturesOfManyColoursKeepTheLastOnes) {
  std::vector<TestRecord> records = {Word(GraphicalOp::LineVisibility, 1)};
  for (uint32_t i = 0; i < 16400; ++i) {
    const engine::Rgb c{static_cast<uint8_t>((i % 32) * 8), static_cast<uint8_t>((i / 32 % 32) * 8),
                        static_cast<uint8_t>((i / 1024) * 8 + 4)};
    records.push_back(Colour(GraphicalOp::FillColor, c));
    records.push_back(Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  }
  records.push_back(Colour(GraphicalOp::FillColor, {255, 0, 0}));
  records.push_back(Polygon({{20, 20}, {40, 20}, {40, 40}, {20, 40}}));
  ASSERT_EQ(core::SetTag(settings_, "BMPDEP", "8"), kOk);
  testkit::ReadResult read;
  ASSERT_TRUE(ExportBmp(kSourceOps, records, dir_.Path("many.bmp"), &read));
  const engine::Rgb red = read.image.ColorAt(read.image.width * 3 / 10, read.image.height * 6 / 10);
  EXPECT_GT(red.red, 200);
  EXPECT_LT(red.green, 60);
  EXPECT_LT(red.blue, 60);
}

// A band of direct colour in the picture lands in the page in its colours.
TEST_F(RasterizeExportTest, EmbeddedBandsKeepTheirColours) {
  std::vector<uint8_t> band;
  ASSERT_EQ(raster::BuildPackedBand({60, 10, 4, 2, 24}, &band), kOk);
  for (size_t i = raster::kBandHeaderBytes; i + 4 <= band.size(); i += 4) {
    band[i] = 0x20, band[i + 1] = 0x80, band[i + 2] = 0xF0;  // blue, green, red
  }
  std::vector<DeclaredOp> ops = kSourceOps;
  ops.push_back(Declare(GraphicalOp::PackedBand));
  const std::vector<TestRecord> records = {
      Word(GraphicalOp::LineVisibility, 1), Colour(GraphicalOp::FillColor, {0, 0, 255}),
      Polygon({{0, 0}, {20, 0}, {20, 20}, {0, 20}}), {MakeOpWord(GraphicalOp::PackedBand), band}};
  ASSERT_EQ(core::SetTag(settings_, "BMPMAT", "ON"), kOk);
  testkit::ReadResult read;
  ASSERT_TRUE(ExportBmp(ops, records, dir_.Path("band.bmp"), &read));
  EXPECT_EQ(read.image.ColorAt(61, 11), (engine::Rgb{0xF0, 0x80, 0x20}));
  EXPECT_EQ(read.image.ColorAt(10, 10), (engine::Rgb{0, 0, 255}));
  EXPECT_EQ(read.image.ColorAt(65, 11), (engine::Rgb{255, 255, 255}));
}

// Without a page end of its own, a BMP gets one numbered file per page.
TEST_F(RasterizeExportTest, PagesBecomeNumberedFiles) {
  const std::vector<TestRecord> records = {
      Word(GraphicalOp::LineVisibility, 1), Colour(GraphicalOp::FillColor, {0, 0, 255}),
      Polygon({{0, 0}, {20, 0}, {20, 20}, {0, 20}}), PageEnd(),
      Polygon({{30, 0}, {50, 0}, {50, 20}, {30, 20}}), PageEnd(),
      Polygon({{60, 0}, {80, 0}, {80, 20}, {60, 20}})};
  testkit::ScopedTestVectorRecords picture(
      kSourceOps, records, engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderPitchValid);
  ASSERT_EQ(core::SetTag(settings_, "BMPMAT", "ON"), kOk);
  ASSERT_EQ(Export("BMP", dir_.Path("page.bmp")), kOk);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.Path(""))) {
    if (entry.path().extension() == ".bmp" || entry.path().extension() == ".BMP") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  const int filledColumn[3] = {10, 40, 70};
  for (size_t page = 0; page < names.size(); ++page) {
    SCOPED_TRACE(names[page]);
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env_, "BMP", testkit::FileInput(dir_.Path(names[page].c_str())), &read), kOk);
    for (int column : filledColumn) {
      const bool filled = column == filledColumn[page];
      EXPECT_EQ(read.image.ColorAt(column, 10), filled ? (engine::Rgb{0, 0, 255}) : (engine::Rgb{255, 255, 255}))
          << column;
    }
  }
}

// The BMP writer whose first close after a written page fails.
struct FailingClose {
  engine::FilterDriver bmp;
  bool wrote = false;
  int failed = 0;
};
FailingClose& Failing() {
  static FailingClose state;
  return state;
}
Result ProcessNoting(engine::ImageHeader* header) {
  Failing().wrote = true;
  return Failing().bmp.process(header);
}
Result CloseFailing(engine::ImageHeader* header) {
  const Result closed = Failing().bmp.close(header);
  if (closed || !Failing().wrote || Failing().failed++ > 0) return closed;
  return kErrClose;
}

// The writer's close of a finished page reports its failure: the conversion stops with it
// instead of going on to the next file.
TEST_F(RasterizeExportTest, AFailedPageCloseStopsTheConversion) {
  Failing() = {formats::bmpWriterDriver, false, 0};
  engine::FilterDriver failing = formats::bmpWriterDriver;
  failing.process = ProcessNoting;
  failing.close = CloseFailing;
  ScopedFilterBinding writer(FilterTable::kWriter, "BMP", failing);
  ASSERT_TRUE(writer.bound());
  const std::vector<TestRecord> records = {
      Colour(GraphicalOp::FillColor, {0, 0, 255}), Polygon({{0, 0}, {20, 0}, {20, 20}, {0, 20}}), PageEnd(),
      Polygon({{30, 0}, {50, 0}, {50, 20}, {30, 20}})};
  testkit::ScopedTestVectorRecords picture(
      kSourceOps, records, engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderPitchValid);
  ASSERT_EQ(core::SetTag(settings_, "BMPMAT", "ON"), kOk);
  EXPECT_EQ(Export("BMP", dir_.Path("page.bmp")), kErrClose);
  EXPECT_EQ(Failing().failed, 2) << "one failed page close, then the final close";
}

}  // namespace
}  // namespace krpls::testvector
