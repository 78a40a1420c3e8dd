// GIF against outside programs: files from giflib's gif2rgb, gifsicle, netpbm's pamtogif
// (also interlaced), GraphicsMagick and ImageMagick read to what giftopnm decodes; our
// files pass giftext and gifsicle --info and decode in giftopnm and GraphicsMagick to the
// picture we wrote, multi-page files page by page as the source's pages.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "formats/bitmap/gif.h"
#include "tests/formats/gif_fixture.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;
using testkit::PnmFormat;

// Goes through sh because the commands use pipes, redirection and &&. A failure is recorded here
// with the command and its output, but only a caller that wraps the call in ASSERT_TRUE stops.
bool Shell(const std::string& command, std::string* output = nullptr) {
  std::string text;
  const int status = testkit::RunTool({"sh", "-c", command}, &text);
  EXPECT_EQ(status, 0) << command << "\n" << text;
  if (output) *output = text;
  return status == 0;
}

// `colours` colours in a pattern with runs and single pixels.
Image Picture(int32_t width, int32_t height, uint32_t colours) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t i = static_cast<uint32_t>(x / 3 + y * 5 + x * y) % colours;
      // Two colours are plain black and white. Otherwise the index itself is the blue part, which
      // keeps up to 256 colours distinct: index 3 gives red 111, green 273 % 256 = 17, blue 3.
      image.Set(x, y,
                colours == 2 ? (i ? 0xFFFFFF : 0) : (i * 37 % 256) << 16 | (i * 91 % 256) << 8 | i);
    }
  }
  return image;
}

// Pages count from 0 here, while giftopnm counts images from 1. If the command fails, the result
// is a default Image. Each call overwrites the same PPM, which has been read before the return.
Image Giftopnm(testkit::FilterTestEnv& env, const std::string& gif, int image = 0) {
  const std::string ppm = env.Path("oracle.ppm");
  Image out;
  if (!Shell("giftopnm -image=" + std::to_string(image + 1) + " '" + gif + "' | pnmtoplainpnm > '" +
             ppm + "'")) {
    return out;
  }
  EXPECT_TRUE(testkit::ReadPnm(ppm, &out));
  return out;
}

TEST(GifReaderOracle, FilesFromOtherProgramsReadAsGiftopnmDecodesThem) {
  // Kept in a variable for the whole test: the tool list holds a pointer into it, and a command
  // below is built from it.
  const std::string im = testkit::ImageMagickConvert();
  for (const char* tool : {"giftopnm", "pamtogif", "gifsicle", "gif2rgb", "gm", im.c_str()}) {
    KRPLS_REQUIRE_TOOL(tool);
  }
  struct Case {
    const char* label;
    std::string command;  // from in.ppm (and in.rgb) to out.gif, in the temp directory
    uint32_t colours;
  };
  const Case cases[] = {
      {"pamtogif, 2 colours", "pamtogif in.ppm > out.gif", 2},
      {"pamtogif, 16 colours", "pamtogif in.ppm > out.gif", 16},
      {"pamtogif -interlace", "pamtogif -interlace in.ppm > out.gif", 200},
      {"gifsicle, interlaced", "pamtogif in.ppm > a.gif && gifsicle -i a.gif -o out.gif", 16},
      {"gifsicle -O3", "pamtogif in.ppm > a.gif && gifsicle -O3 a.gif -o out.gif", 100},
      {"gif2rgb", "gif2rgb -1 -c 8 -s 41 27 in.rgb > out.gif", 60},
      {"GraphicsMagick", "gm convert in.ppm out.gif", 16},
      {"ImageMagick", im + " in.ppm out.gif", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    // The gif2rgb command repeats the size 41 by 27, since raw RGB carries none; change both
    // together.
    const Image picture = Picture(41, 27, c.colours);
    ASSERT_TRUE(testkit::WritePnm(env.Path("in.ppm"), picture, PnmFormat::kPpm));
    // Makes in.rgb by keeping the last 41 * 27 * 3 = 3321 bytes of the binary PPM, which drops its
    // header. The cd lets the commands use bare file names.
    ASSERT_TRUE(Shell("cd '" + env.temp().Dir() + "' && tail -c " + std::to_string(41 * 27 * 3) +
                      " in.ppm > in.rgb && " + c.command));
    const std::string gif = env.Path("out.gif");
    testkit::ReadResult ours;
    ASSERT_EQ(testkit::RunReader(env, gifReaderDriver, testkit::FileInput(gif), &ours), kOk);
    // The reference is giftopnm's reading of the same file, not `picture`, so a colour changed by
    // the encoding tool does not count against the reader.
    EXPECT_TRUE(testkit::SamePixels(Giftopnm(env, gif), ours.image));
  }
}

TEST(GifWriterOracle, OurFilesPassTheToolsAndDecodeAlike) {
  for (const char* tool : {"giftopnm", "giftext", "gifsicle", "gm"}) KRPLS_REQUIRE_TOOL(tool);
  struct Case {
    const char* label;
    uint8_t depth;
    bool interlaced;
    int32_t width;
    int32_t height;
  };
  const Case cases[] = {
      {"1 bit", 1, false, 61, 17},
      {"4 bits interlaced", 4, true, 33, 13},
      {"3 bits", 3, false, 20, 9},
      {"8 bits", 8, false, 300, 200},
      {"8 bits interlaced", 8, true, 97, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    // Set for both values, so that each case states its interlacing and does not lean on a
    // default.
    env.Set("GIFINT", c.interlaced ? "ON" : "OFF");
    Image picture = testkit::MakeImage(c.width, c.height, c.depth);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
      // Scatters the indices and cuts them to the depth. Multiplication comes before the shift: i
      // = 1 gives 20737779, which is 3 at 4 bits and 1 at 1 bit.
      picture.pixels[i] = static_cast<uint32_t>((i * 2654435761u >> 7) % (1u << c.depth));
    }
    const std::string gif = env.Path("ours.gif");
    testkit::WriteOptions options;
    options.tag = "GIF";
    ASSERT_EQ(testkit::RunWriter(env, gifWriterDriver, picture, gif, nullptr, options), kOk);
    std::string text;
    ASSERT_TRUE(Shell("giftext '" + gif + "'", &text));
    // giftext prints this line once it has reached the trailer, so a file without one does not
    // pass.
    EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos) << text;
    ASSERT_TRUE(Shell("gifsicle --info '" + gif + "'", &text));
    // The interlaced cases look for that word, the others for the image count.
    EXPECT_NE(text.find(c.interlaced ? "interlaced" : "1 image"), std::string::npos) << text;
    EXPECT_TRUE(testkit::SamePixels(picture, Giftopnm(env, gif)));
    const std::string ppm = env.Path("gm.ppm");
    // gm takes both formats from the file names, so the extensions matter.
    ASSERT_TRUE(Shell("gm convert '" + gif + "' '" + ppm + "'"));
    Image gm;
    ASSERT_TRUE(testkit::ReadPnm(ppm, &gm));
    EXPECT_TRUE(testkit::SamePixels(picture, gm));
  }
}

// Two pages in one file: both images decode, the second at its own size.
TEST(GifWriterOracle, PagesInOneFileDecodeImageByImage) {
  for (const char* tool : {"giftopnm", "gifsicle"}) KRPLS_REQUIRE_TOOL(tool);
  testkit::FilterTestEnv env;
  // Has to stand before the export is opened, because the two pages are to end up in one file.
  env.Set("GIFMPAGE", "ON");
  testkit::HandExport run(env, gifWriterDriver, "PCX", "GIF");
  // The same predicate draws both pages and checks them, so the expected pixels need no second
  // copy.
  const auto black = [](int32_t x, int32_t y) { return (x + y) % 5 == 0; };
  ASSERT_EQ(run.Open(30, 12, 1), kOk);
  ASSERT_EQ(run.Rows(0, 12, black), kOk);
  // EndPage carries the size of the page that follows: the first page is 30 by 12 from Open, and
  // this one starts 50 by 20.
  ASSERT_EQ(run.EndPage(50, 20), kOk);
  ASSERT_EQ(run.Rows(0, 20, black), kOk);
  ASSERT_EQ(run.Close(), kOk);
  const std::string gif = env.temp().WriteFile("pages.gif", run.bytes());
  std::string text;
  ASSERT_TRUE(Shell("gifsicle --info '" + gif + "'", &text));
  EXPECT_NE(text.find("2 images"), std::string::npos) << text;
  // The screen has to cover the larger page, although the first page was opened at 30 by 12.
  EXPECT_NE(text.find("logical screen 50x20"), std::string::npos) << text;
  const int32_t sizes[2][2] = {{30, 12}, {50, 20}};
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    const Image decoded = Giftopnm(env, gif, page);
    // The sizes are asserted before the pixel loops, which run over the decoded image's own
    // dimensions.
    ASSERT_EQ(decoded.width, sizes[page][0]);
    ASSERT_EQ(decoded.height, sizes[page][1]);
    for (int32_t y = 0; y < decoded.height; ++y) {
      for (int32_t x = 0; x < decoded.width; ++x) {
        ASSERT_EQ(decoded.ColorAt(x, y).red == 0, black(x, y)) << x << "," << y;
      }
    }
  }
}

// What GraphicsMagick decodes of a file (page `page` of a multi-page one).
Image GmDecode(testkit::FilterTestEnv& env, const std::string& file, int page = 0) {
  const std::string ppm = env.Path("gm-decoded.ppm");
  Image out;
  // The number in brackets picks the page, and gm counts from 0, so `page` goes in unchanged,
  // unlike in Giftopnm.
  if (!Shell("gm convert '" + file + "[" + std::to_string(page) + "]' '" + ppm + "'")) return out;
  EXPECT_TRUE(testkit::ReadPnm(ppm, &out));
  return out;
}

// netpbm's 1-bit GIF names the dark entry as its background; converted through the
// program into other formats the picture keeps its colours.
TEST(GifReaderOracle, OneBitFilesKeepTheirColoursIntoOtherFormats) {
  for (const char* tool : {"giftopnm", "pamtogif", "gm"}) KRPLS_REQUIRE_TOOL(tool);
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_gif_home_");
  ASSERT_TRUE(testkit::WritePnm(env.Path("in.ppm"), Picture(37, 19, 2), PnmFormat::kPpm));
  const std::string gif = env.Path("in.gif");
  ASSERT_TRUE(Shell("pamtogif '" + env.Path("in.ppm") + "' > '" + gif + "'"));
  // Taken once from the source GIF, so all four conversions are held against the same picture.
  const Image expected = Giftopnm(env, gif);
  for (const char* extension : {"bmp", "pcx", "tif", "gif"}) {
    SCOPED_TRACE(extension);
    const std::string out = env.Path(std::string("out.") + extension);
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, {gif, out}, &output), 0) << output;
    // All four results are read by GraphicsMagick, because giftopnm reads only GIF. The GIF output
    // thus goes the same way as the others.
    EXPECT_TRUE(testkit::SamePixels(expected, GmDecode(env, out)));
  }
}

// Indices coded at size 8 over a 2-bit table (and 1-bit, interlaced): read as giftopnm
// and GraphicsMagick read them.
TEST(GifReaderOracle, CodeSizesAboveTheTableReadAsThePeersReadThem) {
  for (const char* tool : {"giftopnm", "gm"}) KRPLS_REQUIRE_TOOL(tool);
  struct Case {
    const char* label;
    std::vector<engine::Rgb> table;
    bool interlaced;
  };
  const Case cases[] = {
      {"2-bit table", {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {255, 255, 255}}, false},
      {"1-bit table, interlaced", {{255, 255, 255}, {0, 0, 90}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const uint16_t width = 23;
    const uint16_t height = 11;
    std::vector<uint8_t> pixels(size_t{width} * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // The modulo keeps each index inside the table, so only the code size is unusual here and
      // not the values.
      pixels[i] = static_cast<uint8_t>((i * 5 + i / width) % c.table.size());
    }
    gif_fixture::GifFile file(width, height, c.table);
    // At size 8 the clear code is 256 and codes start 9 bits wide, although the table has just 4
    // or 2 entries. A reader that took the width from the table would lose its place at once.
    file.Image(gif_fixture::ImageSpec(width, height).CodeSize(8).Interlaced(c.interlaced), pixels);
    const std::string gif = env.temp().WriteFile("size8.gif", file.Trailer().bytes());
    testkit::ReadResult ours;
    ASSERT_EQ(testkit::RunReader(env, gifReaderDriver, testkit::FileInput(gif), &ours), kOk);
    EXPECT_TRUE(testkit::SamePixels(Giftopnm(env, gif), ours.image));
    EXPECT_TRUE(testkit::SamePixels(GmDecode(env, gif), ours.image));
  }
}

// GIFMPAGE=ON from multi-page sources: every page gets its own colour table, reduced as
// a single GIF page of it is, also where a page is 24-bit. Page by page the images
// decode as the source's pages do (the 24-bit page as its own one-page GIF).
TEST(GifWriterOracle, PagesOfMixedSourcesKeepTheirOwnColours) {
  for (const char* tool : {"giftopnm", "pamtogif", "gifsicle", "gm", "tiffcp"}) {
    KRPLS_REQUIRE_TOOL(tool);
  }
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_gif_home_");
  const std::string dir = env.temp().Dir();
  ASSERT_TRUE(testkit::WritePnm(env.Path("a.ppm"), Picture(41, 27, 16), PnmFormat::kPpm));
  Image warm = Picture(30, 20, 40);
  // Forces the two top bits of red, so reds lie in 192 to 255; 0x25 becomes 0xE5, for example. The
  // second page then needs another colour table than the first.
  for (uint32_t& pixel : warm.pixels) pixel |= 0xC00000;
  ASSERT_TRUE(testkit::WritePnm(env.Path("b.ppm"), warm, PnmFormat::kPpm));
  Image grey = testkit::MakeImage(25, 9, 24);
  for (int32_t y = 0; y < 9; ++y) {
    // 25 grey levels in steps of 10, from 0 to 240, with the same value in all three channels.
    for (int32_t x = 0; x < 25; ++x) grey.Set(x, y, static_cast<uint32_t>(x * 10) * 0x010101);
  }
  ASSERT_TRUE(testkit::WritePnm(env.Path("c.ppm"), grey, PnmFormat::kPpm));
  // Builds two sources: local.gif, joined by gifsicle from two GIFs with different palettes, and
  // mixed.tif, joined by tiffcp from a palette, a 24-bit and a grey page. The -type options fix
  // the kind of each TIFF page. The page order here decides which page number the check below
  // treats apart.
  ASSERT_TRUE(Shell("cd '" + dir +
                    "' && pamtogif a.ppm > a.gif && pamtogif b.ppm > b.gif && "
                    "gifsicle a.gif b.gif > local.gif && "
                    "gm convert a.gif -type Palette palette.tif && "
                    "gm convert b.ppm -type TrueColor b24.tif && "
                    "gm convert c.ppm -type Grayscale grey.tif && "
                    "tiffcp palette.tif b24.tif grey.tif mixed.tif"));
  struct Case {
    const char* label;
    const char* source;
    int pages;
  };
  for (const Case& c : {Case{"GIF pages with local tables", "local.gif", 2},
                        Case{"TIFF of a palette, a 24-bit and a grey page", "mixed.tif", 3}}) {
    SCOPED_TRACE(c.label);
    const std::string out = env.Path("pages.gif");
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, {"+GIFMPAGE=ON", env.Path(c.source), out}, &output), 0)
        << output;
    for (int page = 0; page < c.pages; ++page) {
      SCOPED_TRACE(page);
      const Image decoded = Giftopnm(env, out, page);
      // Page 1 is b24.tif. Its colours have to be reduced to fit a GIF table, so the source is no
      // fair reference and the program's own one-page GIF is used. The name is wrapped in
      // std::string to compare text and not pointers.
      if (std::string(c.source) == "mixed.tif" && page == 1) {
        // The 24-bit page is reduced as a GIF of it alone is.
        const std::string single = env.Path("single.gif");
        ASSERT_EQ(testkit::RunProgram(home, {env.Path("b24.tif"), single}, &output), 0) << output;
        EXPECT_TRUE(testkit::SamePixels(Giftopnm(env, single), decoded));
        continue;
      }
      // The reference comes straight from the source file, so a page drawn with a neighbour's
      // colour table shows up as a difference.
      EXPECT_TRUE(testkit::SamePixels(GmDecode(env, env.Path(c.source), page), decoded));
    }
  }
}

}  // namespace
}  // namespace krpls::formats
