// EPS against outside tools: ghostscript draws what the writer wrote, epstool checks the
// files and takes their previews out, and files epstool gave previews open in the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "formats/metafile/eps_filters.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using testkit::Bytes;
using testkit::Image;

Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Bands of six colours (a palette of them for indexed colour pictures), six greys, or
// black and white.
Image Stripes(int32_t width, int32_t height, uint8_t depth, bool colour = false) {
  // The bands run diagonally, so a drawing that is mirrored, upside down or a few pixels off no
  // longer matches. At a depth of 8, pixel (13, 5) lies in band 13 / 6 + 5 / 4 = 3 and gets the
  // grey 3 * 51 = 153.
  Image image = testkit::MakeImage(width, height, depth);
  const uint32_t colours[] = {0xC02010, 0x20A040, 0x1030E0, 0xFFFFFF, 0x000000, 0x808080};
  if (depth <= 8 && colour) {
    // The palette gets all 2^depth entries, white at first, so each index a pixel can hold has a
    // colour. The second bound in the loop keeps the six colours from overrunning a palette of
    // two.
    image.palette.assign(size_t{1} << depth, engine::Rgb{255, 255, 255});
    for (size_t i = 0; i < 6 && i < image.palette.size(); ++i) {
      image.palette[i] = {uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8), uint8_t(colours[i])};
    }
  }
  // Five steps span the range: 255 / 5 = 51 at 8 bits and 15 / 5 = 3 at 4 bits, so the sixth band
  // is full white. Below 4 bits the division would give 0 and a picture of one colour, hence the
  // 1.
  const uint32_t greyStep = depth >= 4 ? ((1u << depth) - 1) / 5 : 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t i = uint32_t((x / 6 + y / 4) % 6);
      uint32_t v = i * greyStep;
      // The order matters, since the last assignment that applies wins: the packed colour at 24
      // bits, the palette index in an indexed colour picture, and below 4 bits a finer pattern of
      // 0 and 1 whatever the colour flag says.
      if (depth == 24) v = colours[i];
      if (depth <= 8 && colour) v = i;
      if (depth < 4) v = uint32_t((x / 3 + y / 2) % 2);
      image.Set(x, y, v);
    }
  }
  // Index 0 is white and 1 is black. Set last, this replaces a colour palette made above.
  if (depth == 1) image.palette = {{255, 255, 255}, {0, 0, 0}};
  return image;
}

// A picture of 72 x 36 pixels on one inch by half an inch draws at 72 dpi pixel for pixel.
TEST(EpsOracle, GhostscriptDrawsRasterPicturesAsTheirPixels) {
  KRPLS_REQUIRE_TOOL("gs");
  KRPLS_REQUIRE_TOOL("gm");
  struct Case {
    const char* label;
    uint8_t depth;
    std::vector<std::pair<const char*, const char*>> settings;
    bool grey;
    // The most a colour component may be off. With 4 bits for each, 0xE0 is kept as 0xE and drawn
    // as 0xEE, which is 14 too much and passes at 15. The two 24-bit CMYK cases leave 2 for the
    // conversion there and back.
    int tolerance;
    bool colourPalette = false;
  };
  const Case cases[] = {
      {"bilevel", 1, {}, true, 0},
      {"4-bit grey", 4, {}, true, 0},
      {"8-bit grey", 8, {}, true, 0},
      // Components of 4 bits: each keeps its high half.
      {"4-bit colour", 4, {{"KITEPSCOG", "COLOR"}}, false, 15, true},
      {"8-bit colour as CMYK",
       8,
       {{"KITEPSCOG", "COLOR"}, {"EPSCOLMODEL", "CMYK"}},
       false,
       2,
       true},
      {"RGB", 24, {{"KITEPSCOG", "COLOR"}}, false, 0},
      {"CMYK", 24, {{"KITEPSCOG", "COLOR"}, {"EPSCOLMODEL", "CMYK"}}, false, 2},
      {"CMYK, grey removed",
       24,
       {{"KITEPSCOG", "COLOR"}, {"EPSCOLMODEL", "CMYK"}, {"EPSUCR", "1.0"}},
       false,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has an environment of its own, so none has to undo the settings of the one before.
    testkit::FilterTestEnv env;
    // 72 pixels on 1 inch and 36 on 0.5 inch are both 72 dpi. A size of another shape would
    // stretch the picture, and the comparison by pixels would fail.
    env.Set("EPSW", "1");
    env.Set("EPSH", "0.5");
    for (const auto& [key, value] : c.settings) env.Set(key, value);
    const Image image = Stripes(72, 36, c.depth, c.colourPalette);
    const std::string eps = env.Path("picture.eps");
    ASSERT_EQ(testkit::RunWriter(env, "EPS", image, eps), kOk);
    Image drawn;
    ASSERT_TRUE(testkit::RenderEpsWithGhostscript(env, eps, 72, c.grey, &drawn));
    EXPECT_TRUE(testkit::SamePixels(image, drawn, testkit::Compare::kColors, c.tolerance));
  }
}

TEST(EpsOracle, GhostscriptDrawsVectorPicturesAsTheRasterizerDoes) {
  KRPLS_REQUIRE_TOOL("gs");
  KRPLS_REQUIRE_TOOL("gm");
  testkit::FilterTestEnv env;
  testkit::OpStream stream;
  // Line and fill share one black, so the test is about shapes alone. They reach the writer in
  // three ways: a filled polygon, an open polyline, and a move followed by a line.
  stream.Word(GraphicalOp::FillStyle, 0)
      .Colour(GraphicalOp::LineColor, {0, 0, 0})
      .Colour(GraphicalOp::FillColor, {0, 0, 0})
      .Poly(GraphicalOp::Polygon, {{20, 20}, {180, 20}, {180, 60}, {20, 60}})
      .Poly(GraphicalOp::Polyline, {{20, 100}, {100, 180}, {180, 100}})
      .Point(GraphicalOp::MoveTo, 20, 190)
      .Point(GraphicalOp::LineTo, 180, 190);
  Image ours;
  ASSERT_TRUE(testkit::RenderOperatorStream(env, stream, 200, 200, &ours));
  const std::string eps = env.Path("drawing.eps");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 200, 200, "EPS", eps));
  const std::string text = [&] {
    const Bytes bytes = testkit::ReadFileBytes(eps);
    return std::string(bytes.begin(), bytes.end());
  }();
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const size_t at = text.find("%%BoundingBox:");
  ASSERT_NE(at, std::string::npos);
  // In the format %% stands for one percent sign, so four of them match the two in the file. All
  // four numbers must be there, because the resolution below is worked out from the box.
  ASSERT_EQ(std::sscanf(text.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1), 4);
  ASSERT_GT(x1, x0);
  Image drawn;
  // The resolution is chosen so that the box comes out as wide as our own rendering: for 200
  // pixels and a box of 360 points, 72 * 200 / 360 = 40 dpi draws 360 points as 200 pixels.
  ASSERT_TRUE(
      testkit::RenderEpsWithGhostscript(env, eps, 72.0 * ours.width / (x1 - x0), false, &drawn));
  // Two rasterizers need not agree on the pixels along an edge, so the drawings have to be alike,
  // not identical.
  EXPECT_TRUE(testkit::SimilarDrawing(ours, drawn));
}

// --- epstool on our files ---

struct DosEps {
  // Each pair is an offset from the start of the file and a length, both in bytes. The -1 stays
  // where the dump gave no number.
  long ps[2] = {-1, -1};
  long wmf[2] = {-1, -1};
  long tiff[2] = {-1, -1};
};

// Reads the slots as epstool sees them, independently of our own header code. Its checks are not
// fatal, since a fatal gtest assertion cannot be used in a function that returns a value; callers
// then get the -1 defaults.
DosEps DumpedOffsets(const std::string& eps) {
  std::string output;
  EXPECT_EQ(testkit::RunTool({"epstool", "--dump", eps}, &output), 0) << output;
  DosEps d;
  const size_t at = output.find("doseps: ps=");
  // The position is tested first, so that sscanf is not handed a pointer far outside the text.
  if (at == std::string::npos ||
      std::sscanf(output.c_str() + at, "doseps: ps=%ld %ld wmf=%ld %ld tiff=%ld %ld", &d.ps[0],
                  &d.ps[1], &d.wmf[0], &d.wmf[1], &d.tiff[0], &d.tiff[1]) != 6) {
    ADD_FAILURE() << output;
  }
  return d;
}

TEST(EpsOracle, EpstoolAcceptsOurFilesAndTakesThePreviewsOut) {
  KRPLS_REQUIRE_TOOL("gs");
  KRPLS_REQUIRE_TOOL("epstool");
  KRPLS_REQUIRE_TOOL("tiffinfo");
  KRPLS_REQUIRE_TOOL("wmf2svg");
  testkit::FilterTestEnv env;
  // The EPS is converted from a real file because the writer needs a source document to make a
  // preview from. Without one, closing the export returns kErrOpenSource.
  const std::string bmp = env.Path("picture.bmp");
  ASSERT_EQ(testkit::RunWriter(env, "BMP", Stripes(48, 24, 24), bmp), kOk);
  struct Case {
    const char* view;
    bool tiff;
  };
  for (const Case& c :
       {Case{"TIF", true}, Case{"COARSEBW", true}, Case{"WMF", false}, Case{"NONE", false}}) {
    SCOPED_TRACE(c.view);
    const std::string eps = env.Path("picture.eps");
    ASSERT_TRUE(testkit::ConvertWithEngine(bmp, "BMP", eps, "EPS", {{"EPSEMBVIEW", c.view}}));
    std::string output;
    EXPECT_EQ(testkit::RunTool({"epstool", "--test-eps", eps}, &output), 0) << output;
    EXPECT_NE(output.find("PASS"), std::string::npos) << output;
    // Without a preview the file is plain PostScript with no binary header, so there are no slots
    // to look at and nothing to extract.
    if (std::string(c.view) == "NONE") continue;
    const Bytes file = testkit::ReadFileBytes(eps);
    const DosEps d = DumpedOffsets(eps);
    // The PostScript follows the 30 bytes of the binary header directly. The next two checks
    // demand that the parts join without gaps: 1000 bytes of PostScript put the preview at 1030,
    // and the preview ends where the file does.
    EXPECT_EQ(d.ps[0], 30);
    const long* slot = c.tiff ? d.tiff : d.wmf;
    EXPECT_EQ(d.ps[0] + d.ps[1], slot[0]);
    EXPECT_EQ(size_t(slot[0] + slot[1]), file.size());
    const std::string preview = env.Path(c.tiff ? "preview.tif" : "preview.wmf");
    EXPECT_EQ(testkit::RunTool({"epstool", "--extract-preview", eps, preview}, &output), 0)
        << output;
    if (c.tiff) {
      EXPECT_EQ(testkit::RunTool({"tiffinfo", preview}, &output), 0) << output;
      EXPECT_NE(output.find("Image Width"), std::string::npos) << output;
    } else {
      // For a metafile the proof is that a bitmap can be taken back out of what epstool extracted.
      Image bitmap;
      EXPECT_TRUE(testkit::ExtractMetafileBitmap(env, preview, &bitmap));
      EXPECT_GT(bitmap.width, 0);
    }
  }
}

// --- Files other programs gave previews ---

TEST(EpsOracle, TheReaderOpensPreviewsEpstoolAdded) {
  KRPLS_REQUIRE_TOOL("gs");
  KRPLS_REQUIRE_TOOL("epstool");
  KRPLS_REQUIRE_TOOL("tifftopnm");
  KRPLS_REQUIRE_TOOL("wmf2svg");
  KRPLS_REQUIRE_TOOL("gm");
  testkit::FilterTestEnv env;
  const std::string ps = env.Path("drawing.ps");
  // Red covers x 10 to 70 and y 10 to 40, blue x 20 to 60 and y 50 to 70. The two differ in size
  // and colour, so a preview read upside down or with red and blue swapped would show.
  testkit::WriteFileBytes(ps, BytesOf("%!PS-Adobe-3.0\n"
                                      "1 0 0 setrgbcolor 10 10 60 30 rectfill\n"
                                      "0 0 1 setrgbcolor 20 50 40 20 rectfill\n"
                                      "showpage\n"));
  const std::string plain = env.Path("plain.eps");
  std::string output;
  // The page above has no bounding box; the eps2write device works one out and writes a proper EPS
  // file for epstool to start from.
  ASSERT_EQ(testkit::RunTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                              "-sOutputFile=" + plain, ps},
                             &output),
            0)
      << output;
  struct Case {
    std::vector<std::string> command;
    bool tiff;
  };
  const Case cases[] = {{{"--add-tiff4-preview"}, true},
                        {{"--add-tiff-preview", "--device", "tiff24nc"}, true},
                        {{"--add-tiff-preview", "--device", "tiffgray"}, true},
                        {{"--add-metafile-preview"}, false}};
  for (const Case& c : cases) {
    // The last word tells the cases apart, as two of them begin with the same option.
    SCOPED_TRACE(c.command.back());
    const std::string eps = env.Path("preview.eps");
    std::vector<std::string> command = {"epstool"};
    command.insert(command.end(), c.command.begin(), c.command.end());
    command.insert(command.end(), {plain, eps});
    ASSERT_EQ(testkit::RunTool(command, &output), 0) << output;
    // What epstool takes out again is the reference, so the reader is measured against the preview
    // really stored and not against the original drawing.
    const std::string preview = env.Path(c.tiff ? "extracted.tif" : "extracted.wmf");
    ASSERT_EQ(testkit::RunTool({"epstool", "--extract-preview", eps, preview}, &output), 0)
        << output;
    if (c.tiff) {
      const std::string pnm = env.Path("extracted.pnm");
      // A shell is used for the redirection, as tifftopnm writes the picture to its standard
      // output. The quotes keep a path with spaces in one piece.
      ASSERT_TRUE(testkit::RunShell("tifftopnm '" + preview + "' > '" + pnm + "' 2>/dev/null"));
      Image expected;
      ASSERT_TRUE(testkit::ReadPnm(pnm, &expected));
      testkit::ReadResult r;
      ASSERT_EQ(testkit::RunReader(env, epsReaderDriver, testkit::FileInput(eps), &r), kOk);
      // No tolerance is given: the reader and tifftopnm decode the same TIFF and have to agree.
      EXPECT_TRUE(testkit::SamePixels(expected, r.image, testkit::Compare::kColors));
      continue;
    }
    // The metafile has no frame of its own: its bitmap lies in a corner of the page the
    // reader assumes, so the ink is compared where it lies.
    Image expected, ours;
    ASSERT_TRUE(testkit::ExtractMetafileBitmap(env, preview, &expected));
    ASSERT_TRUE(testkit::RenderWithEngine(env, eps, "EPS", &ours));
    EXPECT_TRUE(testkit::SimilarDrawing(expected, ours));
  }
}

// The command line: a metafile drawn into EPS with a TIFF preview.
TEST(EpsOracle, CommandLineWritesAMetafileWithAPreview) {
  KRPLS_REQUIRE_TOOL("gs");
  KRPLS_REQUIRE_TOOL("epstool");
  testkit::FilterTestEnv env;
  testkit::OpStream stream;
  stream.Poly(GraphicalOp::Polyline, {{10, 10}, {300, 10}, {300, 200}, {10, 200}, {10, 10}});
  const std::string wmf = env.Path("drawing.wmf");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 320, 220, "WMF", wmf));
  const std::string eps = env.Path("drawing.eps");
  const testkit::TempDir home;
  std::string output;
  // An argument of the form +NAME=VALUE makes the setting that other tests make through the
  // environment.
  ASSERT_EQ(testkit::RunProgram(home, {"+EPSEMBVIEW=TIF", wmf, eps}, &output), 0) << output;
  EXPECT_EQ(testkit::RunTool({"epstool", "--test-eps", eps}, &output), 0) << output;
  const DosEps d = DumpedOffsets(eps);
  // A dump that could not be read leaves -1 here and an empty slot has length 0, so both fail.
  EXPECT_GT(d.tiff[1], 0);
}

}  // namespace
}  // namespace krpls::formats
