// Photo CD against GraphicsMagick and Pillow: the three lower levels of GraphicsMagick's
// and ImageMagick's Photo CD files read as GraphicsMagick decodes them (the Base level
// also as Pillow does), within the
// rounding of the colour conversion. The pictures are smooth and keep clear of the
// highlights: GraphicsMagick rolls highlights off through a table where the reader's one
// matrix clips, and widens the half-width chroma differently at sharp edges.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/bitmap/photo_cd.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;

// GraphicsMagick's highlight table bends mid-tones a little too; Pillow uses the matrix.
constexpr int kTolerance = 16;
constexpr int kPillowTolerance = 4;

struct Level {
  const char* pcdres;
  const char* size;  // GraphicsMagick's -size for the level
};
constexpr Level kLevels[] = {
    {"128x192", "192x128"}, {"256x384", "384x256"}, {"512x768", "768x512"}};

Image ReadOurs(testkit::FilterTestEnv& env, const std::string& path, const char* pcdres) {
  env.Set("PCDRES", pcdres);
  testkit::ReadResult out;
  EXPECT_EQ(testkit::RunReader(env, photoCdReaderDriver, testkit::FileInput(path), &out), kOk)
      << path;
  return out.image;
}

TEST(PhotoCdOracleTest, LowerLevelsReadAsGraphicsMagickDecodesThem) {
  KRPLS_REQUIRE_TOOL("gm");
  const std::string im = testkit::ImageMagickConvert();
  KRPLS_REQUIRE_TOOL(im);
  KRPLS_REQUIRE_TOOL("/usr/bin/python3");
  testkit::FilterTestEnv env;
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"landscape", "gm convert -size 768x512 gradient:'#c04040-#4040c0' "},
      {"portrait", "gm convert -size 512x768 gradient:'#b0b040-#303080' "},
  };
  for (const auto& [name, make] : sources) {
    const std::string ppm = env.Path(name + ".ppm");
    ASSERT_TRUE(testkit::RunShell(make + ppm));
    for (const std::string& writer : {std::string("gm convert"), im}) {
      const std::string pcd = env.Path(name + ".pcd");
      ASSERT_TRUE(testkit::RunShell(writer + " " + ppm + " " + pcd + " 2>/dev/null"));
      for (const Level& level : kLevels) {
        const std::string decoded = env.Path("decoded.ppm");
        ASSERT_TRUE(testkit::RunShell("gm convert -size " + std::string(level.size) + " " + pcd +
                                      " " + decoded));
        Image theirs;
        ASSERT_TRUE(testkit::ReadPnm(decoded, &theirs));
        EXPECT_TRUE(testkit::SamePixels(theirs, ReadOurs(env, pcd, level.pcdres),
                                        testkit::Compare::kColors, kTolerance))
            << name << " by " << writer << " at " << level.pcdres;
      }
      // Pillow reads the Base level with the same matrix (and refuses turned pictures).
      if (name != "landscape") continue;
      const std::string pillow = env.Path("pillow.ppm");
      ASSERT_TRUE(
          testkit::RunShell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
                            pcd + " " + pillow));
      Image theirs;
      ASSERT_TRUE(testkit::ReadPnm(pillow, &theirs));
      EXPECT_TRUE(testkit::SamePixels(theirs, ReadOurs(env, pcd, "512x768"),
                                      testkit::Compare::kColors, kPillowTolerance))
          << name << " by " << writer << ", Pillow";
    }
  }
}

}  // namespace
}  // namespace krpls::formats
