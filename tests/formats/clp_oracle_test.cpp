// Clipboard files around entries that other programs made: a bitmap from netpbm's
// ppmtobmp stored without its file header, as clipboards store them, a TIFF file that
// tiffcp wrote, and a metafile from our own writer. Each opens to the picture its own
// format gives.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "formats/metafile/clp_reader.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;

// Windows clipboard format numbers, stored in the directory of a CLP file to tell what each entry
// holds.
constexpr uint16_t kPicture = 3, kTiff = 6, kDib = 8, kText = 1;

Image Colours() {
  Image image = testkit::MakeImage(21, 9, 24);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // The factors keep each channel within 8 bits for a 21 by 9 picture: at most 20 * 12 = 240,
      // 8 * 28 = 224 and (20 ^ 8) * 9 = 252. A larger picture would spill one channel into the
      // next.
      image.Set(x, y, static_cast<uint32_t>((x * 12) << 16 | (y * 28) << 8 | ((x ^ y) * 9)));
    }
  }
  return image;
}

// The picture as netpbm's ppmtobmp (BMP) or pnmtotiff and tiffcp (TIFF) write it.
Bytes MadeBy(const FilterTestEnv& env, const Image& image, bool tiff, int bits = 24) {
  // The file names are fixed, so a second call with the same environment overwrites the first
  // one's files. That works because the result is returned as bytes. The bit depth applies to BMP
  // output and is ignored for TIFF.
  const std::string ppm = env.Path("in.ppm");
  EXPECT_TRUE(testkit::WritePnm(ppm, image, testkit::PnmFormat::kPpm));
  const std::string out = env.Path(tiff ? "out.tif" : "out.bmp");
  if (tiff) {
    const std::string plain = env.Path("plain.tif");
    EXPECT_TRUE(testkit::RunShell("pnmtotiff " + ppm + " > " + plain));
    // A second step rewrites the plain TIFF with LZW compression, so the entry holds compressed
    // data.
    EXPECT_EQ(testkit::RunTool({"tiffcp", "-c", "lzw", plain, out}), 0);
  } else {
    EXPECT_TRUE(testkit::RunShell("ppmtobmp -windows -bpp=" + std::to_string(bits) + " " + ppm + " > " + out));
  }
  return testkit::ReadFileBytes(out);
}

TEST(ClpOracle, BitmapEntriesFromPpmToBmp) {
  KRPLS_REQUIRE_TOOL("ppmtobmp");
  FilterTestEnv env;
  const Image colours = Colours();
  Image grey = testkit::MakeImage(21, 9, 8);
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 21; ++x) grey.Set(x, y, static_cast<uint32_t>(x * 12));
  }
  for (const auto& [name, image, bits] : {std::tuple{"24 bits", colours, 24}, std::tuple{"8 bits", grey, 8}}) {
    SCOPED_TRACE(name);
    const Bytes bmp = MadeBy(env, image, false, bits);
    ASSERT_GT(bmp.size(), 54u);
    // The BMP file header is 14 bytes long; what follows starts with the bitmap's own header, as a
    // DIB entry does.
    const Bytes file = testkit::BuildClp({{kDib, testkit::Slice(bmp, 14, bmp.size())}});
    testkit::ReadResult out;
    ASSERT_EQ(testkit::RunReader(env, "CLP", testkit::BytesInput(file), &out), kOk);
    Image expected = image;
    // Compares colours and not raw pixel values, because the 8-bit file comes with a palette whose
    // order is up to ppmtobmp.
    EXPECT_TRUE(testkit::SamePixels(expected, out.image, testkit::Compare::kColors));
  }
}

TEST(ClpOracle, TiffEntryFromTiffcp) {
  KRPLS_REQUIRE_TOOL("tiffcp");
  KRPLS_REQUIRE_TOOL("pnmtotiff");
  FilterTestEnv env;
  const Image image = Colours();
  // The text entry stands first and would be taken in directory order, so the TIFF is reached
  // through the preference set below.
  const Bytes file = testkit::BuildClp({{kText, {'h', 'i'}}, {kTiff, MadeBy(env, image, true)}});
  env.Set(formats::kClpPreferenceKey, "TIF");
  testkit::ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, "CLP", testkit::BytesInput(file), &out), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, out.image, testkit::Compare::kColors));
}

TEST(ClpOracle, MetafileEntryFromOurWriterDrawsAsTheMetafile) {
  FilterTestEnv env;
  testkit::OpStream stream;
  stream.Point(engine::GraphicalOp::MoveTo, 100, 100).Point(engine::GraphicalOp::LineTo, 900, 500);
  stream.Poly(engine::GraphicalOp::Polygon, {{200, 600}, {800, 600}, {500, 900}});
  const std::string wmf = env.Path("drawing.wmf");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 1000, 1000, "WMF", wmf));
  const Bytes metafile = testkit::ReadFileBytes(wmf);
  ASSERT_GT(metafile.size(), 40u);
  // Clipboards keep the metafile without its placeable header.
  const bool placeable = metafile[0] == 0xD7 && metafile[1] == 0xCD;
  const Bytes plain = placeable ? testkit::Slice(metafile, 22, metafile.size()) : metafile;
  // A picture entry begins with 8 bytes: mapping mode 8 (anisotropic), the two extents and a
  // handle, which is 0 here.
  const Bytes entry = testkit::Concat(testkit::ByteFixture().U16Le(8).U16Le(1000).U16Le(1000).U16Le(0).bytes(), plain);
  const std::string alone = env.Path("plain.wmf");
  const std::string clp = env.Path("drawing.clp");
  testkit::WriteFileBytes(alone, plain);
  testkit::WriteFileBytes(clp, testkit::BuildClp({{kPicture, entry}}));
  Image expected, actual;
  // The expected picture is drawn from the stripped metafile and not from the exported file, so
  // both sides start from the same records and any size given by the placeable header plays no
  // part.
  ASSERT_TRUE(testkit::RenderWithEngine(env, alone, "WMF", &expected));
  ASSERT_TRUE(testkit::RenderWithEngine(env, clp, "CLP", &actual));
  EXPECT_TRUE(testkit::SamePixels(expected, actual));
}

}  // namespace
}  // namespace krpls
