// Windows metafiles against libwmf: what the writer makes is read and drawn by wmf2svg
// and wmf2gd like our own rasterizer draws the same operators, and metafiles built
// record by record are drawn by the reader like wmf2gd draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "engine/operators.h"
#include "formats/metafile/wmf_records.h"
#include "formats/metafile/wmf_writer.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::Bytes;
using testkit::OpStream;
using R = testkit::WmfRecordWords;

// The operator streams, the export and our own rendering share this page size, so a shape's
// coordinates mean the same on both sides of a comparison.
constexpr int32_t kWidth = 400;
constexpr int32_t kHeight = 300;
constexpr int kLibwmfSide = 800;

// Black lines along the picture's edges, so that libwmf's drawing cut to its ink is the
// page without the placeable box's margin.
OpStream Framed() {
  OpStream s;
  s.Colour(GraphicalOp::LineColor, {0, 0, 0});
  // The last point repeats the first because a polyline is not closed by itself. The far edges lie
  // at 399 and 299, the last units inside a 400 x 300 page.
  s.Poly(GraphicalOp::Polyline, {{0, 0}, {kWidth - 1, 0}, {kWidth - 1, kHeight - 1}, {0, kHeight - 1}, {0, 0}});
  return s;
}

OpStream Lines() {
  // The frame is put in before the line width changes, so it keeps the default width and just the
  // shapes after it are 3 wide. They take both ways of drawing a line: a MoveTo with two LineTo,
  // and one Polyline.
  OpStream s = Framed();
  engine::Payload width;
  // EXPECT is used here, not ASSERT, since gtest's ASSERT macros return from the function without
  // a value and this one has to return a stream.
  EXPECT_EQ(engine::BuildLineWidth(engine::kFormatI16, 3, &width), kOk);
  s.Add(engine::MakeOpWord(GraphicalOp::LineWidth), width);
  s.Point(GraphicalOp::MoveTo, 20, 20).Point(GraphicalOp::LineTo, 380, 20).Point(GraphicalOp::LineTo, 380, 280);
  s.Poly(GraphicalOp::Polyline, {{20, 60}, {200, 250}, {300, 60}});
  return s;
}

OpStream Fills() {
  // A rectangle at the top left and a triangle at the bottom right: with two different shapes in
  // opposite corners, a mirrored or shifted drawing puts its ink elsewhere and is noticed.
  OpStream s = Framed();
  s.Colour(GraphicalOp::FillColor, {0, 0, 0}).Word(GraphicalOp::FillStyle, engine::kFillSolid);
  s.Poly(GraphicalOp::Polygon, {{40, 40}, {200, 40}, {200, 150}, {40, 150}});
  s.Poly(GraphicalOp::Polygon, {{250, 200}, {360, 280}, {250, 280}});
  return s;
}

OpStream PolygonSet() {
  OpStream s = Framed();
  s.Colour(GraphicalOp::FillColor, {0, 0, 0}).Word(GraphicalOp::FillStyle, engine::kFillSolid);
  // Both rectangles run the same way round. Filled by the even-odd rule, the inner one is a hole
  // and 300 x 200 - 100 x 100 = 50000 units are inked; filled by the winding rule, or as two
  // separate polygons, the hole is black and the ink differs.
  s.Word(GraphicalOp::BeginPolygonSet, 2);
  s.Poly(GraphicalOp::Polygon, {{50, 50}, {350, 50}, {350, 250}, {50, 250}});
  s.Poly(GraphicalOp::Polygon, {{150, 100}, {250, 100}, {250, 200}, {150, 200}});
  s.Add(engine::MakeOpWord(GraphicalOp::EndPolygonSet), {});
  return s;
}

OpStream Text() {
  OpStream s = Framed();
  engine::Payload text;
  EXPECT_EQ(engine::BuildText("HHHH", &text), kOk);
  // Text is placed at the current point, so the MoveTo has to come before it. Four letters of
  // width 60 starting at 40 end near 280, well inside the frame, which must stay the outermost ink
  // for the cut to work.
  s.Point(GraphicalOp::CharSize, 60, 100);
  s.Point(GraphicalOp::MoveTo, 40, 200).Add(engine::MakeOpWord(GraphicalOp::Text), text);
  return s;
}

TEST(WmfOracle, LibwmfDrawsWhatTheWriterWrites) {
  // Each stream goes two ways: straight through our rasterizer, and through the WMF writer and
  // then wmf2gd. Text alone gets a tolerance of its own, the other cases keep the default one.
  KRPLS_REQUIRE_TOOL("wmf2gd");
  KRPLS_REQUIRE_TOOL("wmf2svg");
  const struct {
    const char* name;
    OpStream stream;
    testkit::InkTolerance tolerance;
  } cases[] = {{"lines", Lines(), {}},
               {"fills", Fills(), {}},
               {"polygon set", PolygonSet(), {}},
               {"text", Text(), {4, 0.15, 0.08}}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    const std::string wmf = env.Path("picture.wmf");
    ASSERT_TRUE(testkit::ExportOperatorStream(env, t.stream, kWidth, kHeight, "WMF", wmf));
    Image ours, theirs;
    ASSERT_TRUE(testkit::RenderOperatorStream(env, t.stream, kWidth, kHeight, &ours));
    ASSERT_TRUE(testkit::RenderMetafileWithLibwmf(env, wmf, &theirs, kLibwmfSide));
    // Just libwmf's picture is cut to its ink. Ours is drawn to the page itself, where the frame
    // already lies on the edges.
    EXPECT_TRUE(testkit::SimilarInk(ours, testkit::CutToInk(theirs), t.tolerance));
    std::string output;
    // For wmf2svg the exit status is what counts; the SVG it makes is not compared.
    EXPECT_EQ(testkit::RunTool({"wmf2svg", "-o", env.Path("picture.svg"), wmf}, &output), 0) << output;
  }
}

TEST(WmfOracle, LibwmfTakesTheWritersBitmaps) {
  KRPLS_REQUIRE_TOOL("wmf2svg");
  FilterTestEnv env;
  // A width of 33 is one pixel past a 32-bit boundary: a row needs 5 bytes of pixels but fills 8
  // in a DIB, so a wrong row length would shear the picture. The pixels are compared exactly, with
  // no tolerance.
  const Image image = testkit::BilevelImage(33, 20, [](int32_t x, int32_t y) { return (x / 4 + y / 4) % 2 == 0; });
  const std::string wmf = env.Path("raster.wmf");
  ASSERT_EQ(testkit::RunWriter(env, "WMF", image, wmf), kOk);
  Image extracted;
  ASSERT_TRUE(testkit::ExtractMetafileBitmap(env, wmf, &extracted));
  EXPECT_TRUE(testkit::SamePixels(image, extracted));
}

TEST(WmfOracle, LibwmfTakesTheBandsOfVectorPictures) {
  KRPLS_REQUIRE_TOOL("wmf2svg");
  FilterTestEnv env;
  testkit::HandExport run(env, wmfWriterDriver, "CGM", "WMF", kWmfWriterPitch);
  // The header flags are set before Open and announce a vector picture that also carries bands;
  // the band pushed below is the only item of the drawing.
  run.src()->flags = engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderVectorWithBands;
  ASSERT_EQ(run.Open(100, 100, 1), kOk);
  // Two rows of 17 pixels: 0xA5 repeated, the last pixel of each row set.
  raster::PackedBandHeader head;
  head.width = 17;
  head.rows = 2;
  head.bitsPerPixel = 1;
  engine::Payload band;
  ASSERT_EQ(raster::BuildPackedBand(head, &band), kOk);
  const uint8_t row[4] = {0xA5, 0xA5, 0x80, 0};
  // BuildPackedBand has sized the payload for its header and rows, so the pixels are copied in
  // behind the header, 4 bytes to a row: 17 pixels take 3 bytes and the fourth pads.
  for (int r = 0; r < 2; ++r) std::copy(row, row + 4, band.begin() + raster::kBandHeaderBytes + 4 * r);
  ASSERT_EQ(run.PushItems({{engine::MakeOpWord(GraphicalOp::PackedBand), band}}), kOk);
  // The expected colours are taken from the destination's palette, entries 0 and 1, so the test
  // holds whichever two colours stand there.
  const engine::Rgb colours[2] = {{run.dst()->palette[0], run.dst()->palette[1], run.dst()->palette[2]},
                                  {run.dst()->palette[3], run.dst()->palette[4], run.dst()->palette[5]}};
  ASSERT_EQ(run.Close(), kOk);
  const std::string wmf = env.temp().WriteFile("bands.wmf", run.bytes());
  Image extracted;
  ASSERT_TRUE(testkit::ExtractMetafileBitmap(env, wmf, &extracted));
  Image expected = testkit::MakeImage(17, 2, 24);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 17; ++x) {
      // The leftmost pixel is the highest bit. For x = 2 the byte is 0xA5, shifted right by 5 it
      // is 5, and its low bit gives colour 1; for x = 16 the byte is 0x80, shifted by 7, again
      // colour 1.
      const engine::Rgb c = colours[(row[x / 8] >> (7 - x % 8)) & 1];
      expected.Set(x, y, uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue);
    }
  }
  EXPECT_TRUE(testkit::SamePixels(expected, extracted));
}

TEST(WmfOracle, ReaderDrawsAsLibwmfDoes) {
  KRPLS_REQUIRE_TOOL("wmf2gd");
  // Point and extent records hold y before x, so {300, 400} is a window 400 wide and 300 high,
  // while the points of a polyline are x, y pairs. The pen made here takes object 0, which is why
  // the cases select object 1 for their own.
  const std::vector<R> frame = {{wmf::kSetWindowOrg, {0, 0}},
                                {wmf::kSetWindowExt, {300, 400}},
                                {wmf::kCreatePenIndirect, {0, 1, 0, 0, 0}},
                                {wmf::kSelectObject, {0}},
                                {wmf::kPolyline, {5, 0, 0, 399, 0, 399, 299, 0, 299, 0, 0}}};
  const struct {
    const char* name;
    std::vector<R> records;
  } cases[] = {
      {"lines",
       {{wmf::kCreatePenIndirect, {0, 4, 0, 0, 0}}, {wmf::kSelectObject, {1}},
        {wmf::kMoveTo, {20, 20}}, {wmf::kLineTo, {20, 380}}, {wmf::kLineTo, {280, 380}},
        {wmf::kPolyline, {3, 20, 60, 200, 250, 300, 60}}}},
      {"fills",
       {{wmf::kCreateBrushIndirect, {0, 0, 0, 0}}, {wmf::kSelectObject, {1}},
        {wmf::kRectangle, {150, 200, 40, 40}}, {wmf::kPolygon, {3, 250, 200, 360, 280, 250, 280}}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    std::vector<R> records = frame;
    records.insert(records.end(), t.records.begin(), t.records.end());
    // The box is exactly the window, with no margin around it, so neither picture needs cutting to
    // its ink before the comparison.
    const wmf::PlaceableHeader box{0, 0, 400, 300, 1440};
    const std::string wmf = env.temp().WriteFile("fixture.wmf", testkit::BuildWmf(records, 3, &box));
    Image ours, theirs;
    ASSERT_TRUE(testkit::RenderWithEngine(env, wmf, "WMF", &ours));
    ASSERT_TRUE(testkit::RenderMetafileWithLibwmf(env, wmf, &theirs, kLibwmfSide));
    EXPECT_TRUE(testkit::SimilarInk(theirs, ours));
  }
}

// --- Bitmaps in metafiles ---

constexpr engine::Rgb kRed{255, 0, 0};
constexpr engine::Rgb kBlue{0, 0, 255};

// A width x height DIB at `bits` of 4-pixel cells, red where (x / 4 + y / 4) is even and
// blue elsewhere (the colour table's first two entries up to 8 bits), rows bottom first,
// after its header and colour table.
Bytes CheckerDib(int32_t width, int32_t height, uint16_t bits) {
  Bytes dib;
  core::ByteWriter out(dib);
  // libwmf takes a colour table only when its size is given.
  const uint32_t used = bits <= 8 ? 1u << bits : 0;
  wmf::PutBitmapInfoHeader(out, {.width = width, .height = height, .bitsPerPixel = bits, .coloursUsed = used});
  if (bits <= 8) {
    // The table has 2^bits entries, the number given in the header: 256 at 8 bits, though the
    // cells use just the first two. With a shorter table the pixel rows would start too early.
    std::vector<engine::Rgb> colours(size_t{1} << bits);
    colours[0] = kRed;
    colours[1] = kBlue;
    wmf::PutDibColourTable(out, colours);
  }
  const uint32_t rowBytes = wmf::DibRowBytes(static_cast<uint32_t>(width), bits);
  for (int32_t y = height - 1; y >= 0; --y) {
    Bytes row(rowBytes, 0);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = (x / 4 + y / 4) % 2;
      const engine::Rgb c = v ? kBlue : kRed;
      if (bits >= 24) {
        const size_t at = static_cast<size_t>(x) * (bits / 8);
        // True-colour pixels are stored blue, green, red. At 32 bits the fourth byte stays 0.
        row[at] = c.blue, row[at + 1] = c.green, row[at + 2] = c.red;
      } else {
        const size_t bit = static_cast<size_t>(x) * bits;
        // Pixels are packed from the high bits down. At 4 bits, x = 5 starts at bit 20: byte 2,
        // shift 8 - 4 - 4 = 0, the low half. This holds for depths that divide 8, where no pixel
        // crosses a byte.
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
      }
    }
    out.PutBytes(row.data(), row.size());
  }
  return dib;
}

// STRETCHDIB of the whole DIB to (dx, dy, dw, dh).
R StretchDibTo(const Bytes& dib, int32_t width, int32_t height, int16_t dx, int16_t dy, int16_t dw, int16_t dh) {
  Bytes p;
  core::ByteWriter out(p);
  out.PutU32Le(wmf::kRopSourceCopy);
  // The words after the raster operation are the colour usage, then the source's height, width, y
  // and x; the next line adds the destination in the same order, height first.
  for (int v : {0, height, width, 0, 0}) out.PutU16Le(static_cast<uint16_t>(v));
  for (int16_t v : {dh, dw, dy, dx}) out.PutU16Le(static_cast<uint16_t>(v));
  out.PutBytes(dib.data(), dib.size());
  // Records are counted in 16-bit words, so an odd byte count is padded.
  if (p.size() % 2) p.push_back(0);
  return {wmf::kStretchDib, testkit::WordsOfBytes(p)};
}

// The limits leave room for smoothed edges: an even blend of red and blue, about (128, 0, 128), is
// neither red nor blue nor dark and is not counted. No colour passes two of the three tests.
bool IsRed(engine::Rgb c) { return c.red > 180 && c.green < 90 && c.blue < 90; }
bool IsBlue(engine::Rgb c) { return c.blue > 180 && c.red < 90 && c.green < 90; }
bool IsDark(engine::Rgb c) { return c.red < 100 && c.green < 100 && c.blue < 100; }

struct Box {
  // Left starts beyond right, so Overlap gives 0 for such a box even against another like it. Two
  // pictures without any red or blue therefore fail SamePlacement instead of agreeing.
  double left = 1, top = 1, right = 0, bottom = 0;  // shares of the frame; empty as is
};

// Where the red and blue pixels lie within the box of the pixels `frame` picks (the
// whole picture when it picks none), and which share of them is red.
struct ColourPlacement {
  Box box;
  double redShare = 0;
  // Box and share miss some mistakes: in a 16 x 12 checker, 4 cells by 3, swapping red with blue
  // or mirroring left to right keeps both the box and the share of one half. The colour near the
  // corner changes.
  bool redTopLeft = false;
};

ColourPlacement PlaceColours(const Image& picture, bool (*frame)(engine::Rgb)) {
  // The minima start past the picture and the maxima at -1, so the first pixel found sets both,
  // and a maximum still below its minimum means none was found.
  int32_t fx0 = picture.width, fy0 = picture.height, fx1 = -1, fy1 = -1;
  int32_t cx0 = picture.width, cy0 = picture.height, cx1 = -1, cy1 = -1;
  int64_t red = 0, blue = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const engine::Rgb c = picture.ColorAt(x, y);
      // Frame pixels are looked at before the colour test, whose continue would skip the dark
      // ones.
      if (frame && frame(c)) fx0 = std::min(fx0, x), fy0 = std::min(fy0, y), fx1 = std::max(fx1, x), fy1 = std::max(fy1, y);
      if (!IsRed(c) && !IsBlue(c)) continue;
      (IsRed(c) ? red : blue)++;
      cx0 = std::min(cx0, x), cy0 = std::min(cy0, y), cx1 = std::max(cx1, x), cy1 = std::max(cy1, y);
    }
  }
  if (fx1 < fx0) fx0 = 0, fy0 = 0, fx1 = picture.width - 1, fy1 = picture.height - 1;
  ColourPlacement p;
  if (cx1 < cx0) return p;
  const double w = fx1 - fx0 + 1, h = fy1 - fy0 + 1;
  // Maxima are the last pixels inside, hence the + 1. In a frame from 0 to 999, colours from 100
  // to 899 give 0.1 to 0.9. As shares of the frame, boxes from pictures of different sizes can be
  // compared.
  p.box = {(cx0 - fx0) / w, (cy0 - fy0) / h, (cx1 + 1 - fx0) / w, (cy1 + 1 - fy0) / h};
  p.redShare = static_cast<double>(red) / static_cast<double>(red + blue);
  // The sample lies 1/32 in from the corner, away from the blended edge. With 4 cells across that
  // is an eighth of a cell; with many cells it may fall in a later one, at the same share in both
  // pictures.
  p.redTopLeft = IsRed(picture.ColorAt(cx0 + (cx1 - cx0) / 32, cy0 + (cy1 - cy0) / 32));
  return p;
}

double Overlap(const Box& a, const Box& b) {
  const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  if (w <= 0 || h <= 0) return 0;
  const double area = [](const Box& x) { return (x.right - x.left) * (x.bottom - x.top); }(a) +
                      (b.right - b.left) * (b.bottom - b.top);
  // The shared area over the joined area: 1 for equal boxes, less for a shift or a change of size.
  return w * h / (area - w * h);
}

::testing::AssertionResult SamePlacement(const ColourPlacement& expected, const ColourPlacement& actual) {
  const double overlap = Overlap(expected.box, actual.box);
  auto describe = [](const Box& b) {
    return "(" + std::to_string(b.left) + ", " + std::to_string(b.top) + ")-(" + std::to_string(b.right) + ", " +
           std::to_string(b.bottom) + ")";
  };
  // For a box 0.8 by 0.6, a shift of 0.02 to the side gives 0.468 / 0.492 = 0.951 and passes; a
  // shift of 0.03 gives 0.928 and fails.
  if (overlap < 0.95) {
    return ::testing::AssertionFailure() << "colours at " << describe(actual.box) << ", expected at "
                                         << describe(expected.box) << " (overlap " << overlap << ")";
  }
  if (std::abs(expected.redShare - actual.redShare) > 0.08) {
    return ::testing::AssertionFailure() << "red share " << actual.redShare << ", expected " << expected.redShare;
  }
  if (expected.redTopLeft != actual.redTopLeft) return ::testing::AssertionFailure() << "the cells are turned";
  return ::testing::AssertionSuccess();
}

TEST(WmfOracle, BitmapsAreDrawnWhereAndInTheColoursLibwmfDrawsThem) {
  KRPLS_REQUIRE_TOOL("wmf2gd");
  const std::vector<R> frame = {{wmf::kSetWindowOrg, {0, 0}},
                                {wmf::kSetWindowExt, {1000, 1000}},
                                {wmf::kCreatePenIndirect, {0, 1, 0, 0, 0}},
                                {wmf::kSelectObject, {0}},
                                {wmf::kPolyline, {5, 0, 0, 999, 0, 999, 999, 0, 999, 0, 0}}};
  // The cases vary the depth at one geometry, then the geometry. The bitmap across the page also
  // covers the frame's lines; if no dark pixel is left, PlaceColours measures against the whole
  // picture.
  const struct {
    const char* name;
    uint16_t bits;
    int32_t width, height;
    int16_t dx, dy, dw, dh;
  } cases[] = {
      {"1 bit, stretched", 1, 16, 12, 100, 200, 800, 600},
      {"4 bits, stretched", 4, 16, 12, 100, 200, 800, 600},
      {"8 bits, stretched", 8, 16, 12, 100, 200, 800, 600},
      {"24 bits, stretched", 24, 16, 12, 100, 200, 800, 600},
      {"32 bits, stretched", 32, 16, 12, 100, 200, 800, 600},
      {"8 bits across the page", 8, 119, 177, 0, 0, 1000, 1000},
      {"24 bits, a unit a pixel", 24, 96, 64, 300, 400, 96, 64},
      {"24 bits, shrunk", 24, 400, 300, 500, 100, 200, 150},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    FilterTestEnv env;
    const wmf::PlaceableHeader box{0, 0, 1000, 1000, 1440};
    auto metafile = [&](const char* name, uint16_t bits) {
      std::vector<R> records = frame;
      records.push_back(StretchDibTo(CheckerDib(t.width, t.height, bits), t.width, t.height, t.dx, t.dy, t.dw, t.dh));
      return env.temp().WriteFile(name, testkit::BuildWmf(records, 3, &box));
    };
    const std::string wmf = metafile("bitmap.wmf", t.bits);
    Image ours, theirs;
    ASSERT_TRUE(testkit::RenderWithEngine(env, wmf, "WMF", &ours));
    // libwmf draws no 32-bit DIB: the same picture at 24 bits stands in.
    const std::string drawnByLibwmf = t.bits == 32 ? metafile("bitmap24.wmf", 24) : wmf;
    ASSERT_TRUE(testkit::RenderMetafileWithLibwmf(env, drawnByLibwmf, &theirs, kLibwmfSide));
    EXPECT_TRUE(SamePlacement(PlaceColours(theirs, IsDark), PlaceColours(ours, IsDark)));
  }
}

// epstool's metafile preview: the page drawn by Ghostscript as one bitmap in a WMF.
TEST(WmfOracle, AnEpsMetafilePreviewIsDrawnAsLibwmfDrawsIt) {
  KRPLS_REQUIRE_TOOL("epstool");
  KRPLS_REQUIRE_TOOL("gs");
  KRPLS_REQUIRE_TOOL("wmf2gd");
  FilterTestEnv env;
  const std::string eps = env.Path("drawing.eps"), withPreview = env.Path("preview.eps"),
                    preview = env.Path("preview.wmf");
  // The red square covers 1600 units and the blue one 400, a red share of 0.8. PostScript counts y
  // upwards, so the blue square is the upper one and the coloured box spans 0.2 to 0.9 across and
  // 0.125 to 0.875 down.
  const std::string text =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 80\n%%EndComments\n"
      "1 0 0 setrgbcolor 20 10 40 40 rectfill\n0 0 1 setrgbcolor 70 50 20 20 rectfill\nshowpage\n%%EOF\n";
  testkit::WriteFileBytes(eps, Bytes(text.begin(), text.end()));
  std::string output;
  ASSERT_EQ(testkit::RunTool({"epstool", "-w", "--dpi", "72", eps, withPreview}, &output), 0) << output;
  // The preview is taken out again for libwmf, while our side is given the EPS that still holds
  // it.
  ASSERT_EQ(testkit::RunTool({"epstool", "--extract-preview", withPreview, preview}, &output), 0) << output;
  Image ours, theirs;
  ASSERT_TRUE(testkit::RenderWithEngine(env, withPreview, "EPS", &ours));
  ASSERT_TRUE(testkit::RenderMetafileWithLibwmf(env, preview, &theirs));
  // The page has no dark frame, so both placements are shares of the whole picture.
  EXPECT_TRUE(SamePlacement(PlaceColours(theirs, nullptr), PlaceColours(ours, nullptr)));
}

}  // namespace
}  // namespace krpls::formats
