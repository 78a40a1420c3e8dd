// IFF ILBM against netpbm: ppmtoilbm's files (colour map, HAM6, 24 planes) read to
// ilbmtoppm's decode, and ilbmtoppm reads ours.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/bitmap/iff.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

// Each component takes at most `levels` values spread over 0 to 255, which bounds the number of
// colours: 3 levels give at most 27, few enough for a colour map. With 16 levels the values are
// multiples of 17, exactly what four bits can express. `levels` must be at least 2, or the
// division by levels - 1 fails.
Image Colours(int32_t width, int32_t height, int levels) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Red changes every three pixels: with 3 levels, x = 4 gives 1 * 255 / 2 = 127.
      const uint32_t r = static_cast<uint32_t>((x / 3) % levels * 255 / (levels - 1));
      const uint32_t g = static_cast<uint32_t>((y + x / 7) % levels * 255 / (levels - 1));
      // Blue stays 0 for the first 20 pixels and then changes quickly, so a row has both calm and
      // busy stretches. With 16 levels, (21, 1) gives 5 * 255 / 15 = 85.
      const uint32_t b = static_cast<uint32_t>(x < 20 ? 0 : (x * y) % levels * 255 / (levels - 1));
      image.Set(x, y, r << 16 | g << 8 | b);
    }
  }
  return image;
}

// Reads an IFF file with our reader, whoever wrote it. ASSERT_EQ cannot be used in a function that
// returns a value, so after a failed read the caller still gets the image as it stands.
Image ReadOurs(testkit::FilterTestEnv& env, const std::string& path) {
  testkit::ReadResult out;
  EXPECT_EQ(testkit::RunReader(env, iffReaderDriver, testkit::FileInput(path), &out), kOk) << path;
  return out.image;
}

TEST(IffOracleTest, PpmtoilbmFilesReadAsIlbmtoppmDecodesThem) {
  KRPLS_REQUIRE_TOOL("ppmtoilbm");
  KRPLS_REQUIRE_TOOL("ilbmtoppm");
  testkit::FilterTestEnv env;
  // `few` goes to the makers that write a colour map, `many` to HAM6 and 24 planes. The width of
  // 53 is no multiple of 16, so each plane row ends in padding bits that must not turn into
  // pixels.
  const std::string few = env.Path("few.ppm");
  const std::string many = env.Path("many.ppm");
  ASSERT_TRUE(testkit::WritePnm(few, Colours(53, 7, 3), testkit::PnmFormat::kPpm));
  ASSERT_TRUE(testkit::WritePnm(many, Colours(53, 7, 16), testkit::PnmFormat::kPpm));
  // With and without -nocompress, so that both ByteRun1 and plain bodies are read.
  const std::vector<std::pair<std::string, std::string>> makers = {
      {"default", "ppmtoilbm " + few},
      {"uncompressed", "ppmtoilbm -nocompress " + few},
      {"-ham6", "ppmtoilbm -ham6 " + many},
      {"-24force", "ppmtoilbm -24force " + many},
      {"-ham6 uncompressed", "ppmtoilbm -ham6 -nocompress " + many},
  };
  for (const auto& [label, command] : makers) {
    const std::string iff = env.Path("theirs.iff");
    ASSERT_TRUE(testkit::RunShell(command + " > " + iff + " 2>/dev/null")) << label;
    ASSERT_TRUE(
        testkit::RunShell("ilbmtoppm " + iff + " > " + env.Path("decoded.ppm") + " 2>/dev/null"))
        << label;
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(env.Path("decoded.ppm"), &decoded));
    // ilbmtoppm widens 4-bit HAM components by replication, the reader by x 16.
    const int tolerance = label.starts_with("-ham6") ? 15 : 0;
    // Replication turns a 4-bit v into 17 * v and the reader into 16 * v, so they differ by v
    // itself, at most 15: 255 against 240. The files without HAM must match exactly.
    EXPECT_TRUE(
        testkit::SamePixels(decoded, ReadOurs(env, iff), testkit::Compare::kColors, tolerance))
        << label;
  }
}

TEST(IffOracleTest, IlbmtoppmReadsOurFiles) {
  KRPLS_REQUIRE_TOOL("ilbmtoppm");
  struct Case {
    const char* name;
    Image image;
  };
  Image mapped = testkit::MakeImage(41, 6, 4);
  // Runs of five equal indices. The 246 pixels reach i / 5 = 49, so all 16 palette entries are
  // used.
  for (size_t i = 0; i < mapped.pixels.size(); ++i) mapped.pixels[i] = (i / 5) % 16;
  const std::vector<Case> cases = {
      {"4 planes", mapped},
      {"24 planes", Colours(41, 6, 5)},
  };
  for (const Case& c : cases) {
    testkit::FilterTestEnv env;
    const std::string path = env.Path("ours.iff");
    ASSERT_EQ(testkit::RunWriter(env, iffWriterDriver, c.image, path), kOk) << c.name;
    ASSERT_TRUE(testkit::RunShell("ilbmtoppm " + path + " > " + env.Path("theirs.ppm")));
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(env.Path("theirs.ppm"), &decoded));
    EXPECT_TRUE(testkit::SamePixels(c.image, decoded)) << c.name;
  }
}

TEST(IffOracleTest, IlbmtoppmDecodesOurHamAsWeDo) {
  KRPLS_REQUIRE_TOOL("ilbmtoppm");
  testkit::FilterTestEnv env;
  Image image = testkit::MakeImage(37, 4, 12);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 37; ++x) {
      // The factors 0x110000, 0x1100 and 0x55 repeat a 4-bit value in both halves of its byte: (1,
      // 1) is 0x775555. Red and blue both change from each pixel to the next, more than one HAM
      // modify code can follow.
      image.Set(
          x, y,
          static_cast<uint32_t>((x * 7 % 16) * 0x110000 + (y * 5 % 16) * 0x1100 + (x % 3) * 0x55));
    }
  }
  const std::string path = env.Path("ham.iff");
  ASSERT_EQ(testkit::RunWriter(env, iffWriterDriver, image, path), kOk);
  ASSERT_TRUE(testkit::RunShell("ilbmtoppm " + path + " > " + env.Path("theirs.ppm")));
  Image decoded;
  ASSERT_TRUE(testkit::ReadPnm(env.Path("theirs.ppm"), &decoded));
  // Both sides are decodes of the same file. The source is left out because HAM may only
  // approximate it, and 15 allows for the two ways of widening four bits.
  EXPECT_TRUE(testkit::SamePixels(decoded, ReadOurs(env, path), testkit::Compare::kColors, 15));
}

}  // namespace
}  // namespace krpls::formats
