// PCX against outside programs: files made by GraphicsMagick, ImageMagick and netpbm read
// back as those programs decode them, and our files decode in those programs to the
// picture we wrote. ImageMagick 6 shows 1-bit PCX inverted, takes the values of 2-bit
// files for grey levels and mixes up the colours of 4-plane files (also of netpbm's),
// so it judges none of those.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/bitmap/pcx.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;
using testkit::PnmFormat;

constexpr char kGm[] = "gm";
// Initialised at program start and kept for the whole run, so the c_str() pointers that the tables
// below take from it stay valid.
const std::string kIm = testkit::ImageMagickConvert();
constexpr char kPpmToPcx[] = "ppmtopcx";
constexpr char kPcxToPpm[] = "pcxtoppm";

// Runs a shell command line (for the netpbm tools, which write to standard output).
bool Shell(const std::string& command) {
  std::string output;
  // The command goes through sh because the netpbm lines redirect their output and one of them
  // joins two programs with &&. Run directly, a tool would get those signs as plain arguments.
  const int status = testkit::RunTool({"sh", "-c", command}, &output);
  // The captured output serves only this message. The failure is recorded here, and the returned
  // false lets the caller stop with an ASSERT.
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return status == 0;
}

// 16 colours in a pattern with runs and single pixels.
Image Colour16(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  static constexpr uint32_t kColours[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int32_t y = 0; y < height; ++y) {
    // Row 0 has index x / 3, which gives runs of three pixels. On row 1 the x * y term adds x, so
    // no two neighbours there are equal. At 23 x 9 all sixteen colours occur within the first
    // three rows.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, kColours[(x / 3 + y * 5 + x * y) % 16]);
  }
  return image;
}

// Four colours, few enough for 2 bits per pixel or two planes. Row 0 goes black, black, red, red,
// blue, blue, white, white and repeats; each further row starts one colour later.
Image Colour4(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  static constexpr uint32_t kColours[4] = {0x000000, 0xFF0000, 0x0000FF, 0xFFFFFF};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, kColours[(x / 2 + y) % 4]);
  }
  return image;
}

Image Grey(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The sum wraps at 256: pixel (22, 8) gives 198 + 248 = 446, so 190 or 0xBE. The
      // multiplication below copies that value into all three channels, 0xBEBEBE.
      const uint32_t g = uint32_t(x * 9 + y * 31) & 0xFF;
      image.Set(x, y, g * 0x010101);
    }
  }
  return image;
}

// Red follows x alone, green y alone and blue their sum, so swapped channels or a shifted row
// change the picture. Pixel (1, 1) is 37, 51 and 258 & 0xFF = 2, which makes 0x253302.
Image Rgb(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y,
                uint32_t((x * 37) & 0xFF) << 16 | uint32_t((y * 51) & 0xFF) << 8 |
                    uint32_t(((x + y) * 29 + 200) & 0xFF));
    }
  }
  return image;
}

Image Bits(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Black diagonals three pixels apart, with the last column black on every row. At width 23
      // that column is the last used bit of the third byte, so an error at the row's end shows.
      image.Set(x, y, (x + y) % 3 == 0 || x == width - 1 ? 0x000000 : 0xFFFFFF);
    }
  }
  return image;
}

class PcxOracleTest : public ::testing::Test {
 protected:
  // Reads a PCX file with our reader; false (and a failure) when it does not read.
  bool ReadOurs(const std::string& path, Image* image) {
    testkit::ReadResult result;
    const Result r = testkit::RunReader(env_, pcxReaderDriver, testkit::FileInput(path), &result);
    // EXPECT lets the caller go on; the returned bool tells it whether there is a picture worth
    // comparing.
    EXPECT_EQ(r, kOk) << path;
    *image = result.image;
    return r == kOk;
  }
  // The same contract as ReadOurs, for the PPM that an outside program decoded.
  bool ReadPpm(const std::string& path, Image* image) {
    const ::testing::AssertionResult read = testkit::ReadPnm(path, image);
    EXPECT_TRUE(read);
    return bool(read);
  }

  testkit::FilterTestEnv env_;
};

// One round trip of an outside tool: `picture` is written as PNM of kind `input`, `encode` turns
// it into PCX and `decode` turns that back into PPM.
struct ToolFile {
  const char* label;
  const char* tool;
  Image (*picture)(int32_t, int32_t);
  PnmFormat input;
  std::string encode;  // {in} and {out} stand for the paths
  std::string decode;
};

// Replaces every occurrence, as the -palette case names {in} four times. The search restarts at
// the front after each replacement, so a path must not itself contain a placeholder, or the loop
// would not end.
std::string Fill(std::string command, const std::string& in, const std::string& out) {
  // The first pair fixes the element type as two strings; the second pair of braces converts to
  // it.
  for (const auto& [key, value] : {std::pair{std::string("{in}"), in}, {"{out}", out}}) {
    for (size_t at; (at = command.find(key)) != std::string::npos;) {
      command.replace(at, key.size(), value);
    }
  }
  return command;
}

TEST_F(PcxOracleTest, FilesFromOutsideToolsReadAsTheyDecodeThem) {
  const std::string netpbmDecode = "pcxtoppm {in} > {out}";
  const std::string gmDecode = "gm convert {in} {out}";
  const std::string imDecode = kIm + " {in} {out}";
  const ToolFile cases[] = {
      {"ppmtopcx, 16 colours in 4 planes", kPpmToPcx, Colour16, PnmFormat::kPpm,
       "ppmtopcx -quiet {in} > {out}", netpbmDecode},
      {"ppmtopcx -packed", kPpmToPcx, Colour16, PnmFormat::kPpm,
       "ppmtopcx -quiet -packed {in} > {out}", netpbmDecode},
      {"ppmtopcx -packed, 4 colours in 2 bits", kPpmToPcx, Colour4, PnmFormat::kPpm,
       "ppmtopcx -quiet -packed {in} > {out}", netpbmDecode},
      {"ppmtopcx, 4 colours in 2 planes", kPpmToPcx, Colour4, PnmFormat::kPpm,
       "ppmtopcx -quiet {in} > {out}", netpbmDecode},
      {"ppmtopcx -8bit", kPpmToPcx, Grey, PnmFormat::kPgm, "ppmtopcx -quiet -8bit {in} > {out}",
       netpbmDecode},
      {"ppmtopcx -24bit", kPpmToPcx, Rgb, PnmFormat::kPpm, "ppmtopcx -quiet -24bit {in} > {out}",
       netpbmDecode},
      {"ppmtopcx -palette", kPpmToPcx, Colour16, PnmFormat::kPpm,
       "pnmcolormap -quiet all {in} > {in}.map && ppmtopcx -quiet -palette={in}.map {in} > {out}",
       netpbmDecode},
      {"ppmtopcx from a bitmap", kPpmToPcx, Bits, PnmFormat::kPbm, "ppmtopcx -quiet {in} > {out}",
       netpbmDecode},
      {"gm, 24 bits", kGm, Rgb, PnmFormat::kPpm, "gm convert {in} {out}", gmDecode},
      {"gm, palette", kGm, Colour16, PnmFormat::kPpm, "gm convert {in} -type Palette {out}",
       gmDecode},
      {"gm, 1 bit", kGm, Bits, PnmFormat::kPbm, "gm convert {in} {out}", gmDecode},
      {"ImageMagick, 24 bits", kIm.c_str(), Rgb, PnmFormat::kPpm, kIm + " {in} {out}",
       imDecode},
      {"ImageMagick, palette", kIm.c_str(), Colour16, PnmFormat::kPpm,
       kIm + " {in} -type Palette {out}", imDecode},
      {"ImageMagick, 4 colours", kIm.c_str(), Colour16, PnmFormat::kPpm,
       kIm + " {in} -colors 4 {out}", imDecode},
  };
  // A loop of its own, so that the whole table is checked before the first tool runs.
  for (const ToolFile& c : cases) KRPLS_REQUIRE_TOOL(c.tool);
  for (const ToolFile& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string in = env_.Path("in.pnm");
    const std::string pcx = env_.Path("tool.pcx");
    const std::string ppm = env_.Path("tool.ppm");
    // All cases share the three paths. These ASSERTs end the test when a step fails, so a file
    // left by the case before is not compared by mistake. A width of 23 leaves one bit unused in a
    // 1-bit row of three bytes.
    ASSERT_TRUE(testkit::WritePnm(in, c.picture(23, 9), c.input));
    ASSERT_TRUE(Shell(Fill(c.encode, in, pcx)));
    ASSERT_TRUE(Shell(Fill(c.decode, pcx, ppm)));
    Image theirs;
    Image ours;
    if (!ReadPpm(ppm, &theirs) || !ReadOurs(pcx, &ours)) continue;
    // The yardstick is the tool's own decoding and not the input picture: with -colors 4 the tool
    // has reduced the sixteen colours before writing.
    EXPECT_TRUE(testkit::SamePixels(theirs, ours));
  }
}

struct OurFile {
  uint8_t depth;
  int32_t width;
  int32_t height;
};

// A picture of the depth, with every index or many colours.
Image OurPicture(const OurFile& f) {
  Image image = testkit::MakeImage(f.width, f.height, f.depth);
  // Keeps the bits of the depth: 4 gives 15, 24 gives 0xFFFFFF.
  const uint32_t mask = f.depth == 24 ? 0xFFFFFF : (1u << f.depth) - 1;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // The product is formed before the shift, and the two shift widths mix its low and high bits.
    // At depth 4, i = 1 gives 0x9E3779B1 >> 4 = 0x9E3779B, masked to 11.
    image.pixels[i] = uint32_t(i * 2654435761u >> (i % 5 < 2 ? 4 : 24)) & mask;
  }
  // The writer stores these four colours for 2-bit files whatever the picture's palette, so the
  // picture must use them for the comparison to hold.
  if (f.depth == 2) image.palette = {{0, 0, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
  // Black stands at 0 and white at 15 already, the places the writer gives to the darkest and the
  // lightest entry.
  if (f.depth == 4) {
    image.palette = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                     {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                     {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                     {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  }
  return image;
}

TEST_F(PcxOracleTest, OurFilesDecodeInOutsideToolsAsWritten) {
  struct Decoder {
    const char* tool;
    std::string command;
    bool planar;  // judges 1-bit, 2-bit and 4-plane files
  };
  const Decoder decoders[] = {
      {kPcxToPpm, "pcxtoppm {in} > {out}", true},
      {kGm, "gm convert {in} {out}", true},
      {kIm.c_str(), kIm + " {in} {out}", false},
  };
  for (const Decoder& d : decoders) KRPLS_REQUIRE_TOOL(d.tool);
  // The 8-bit depth comes twice: a row of 19 pixels needs a pad byte to reach an even length, a
  // row of 64 does not.
  const OurFile files[] = {{1, 37, 5}, {2, 11, 4}, {4, 21, 6}, {8, 19, 7}, {8, 64, 3}, {24, 13, 5}};
  // Without this setting the writer turns a 2-bit picture into a 4-bit file.
  env_.Set("PCXDEP", "2");
  for (const OurFile& f : files) {
    const Image picture = OurPicture(f);
    const std::string pcx = env_.Path("ours.pcx");
    ASSERT_EQ(testkit::RunWriter(env_, pcxWriterDriver, picture, pcx, nullptr, {.tag = "PCX"}),
              kOk);
    for (const Decoder& d : decoders) {
      // A 4-bit picture is written as four 1-bit planes, so the limit covers every kind of file
      // that `planar` speaks of.
      if (f.depth <= 4 && !d.planar) continue;
      SCOPED_TRACE(::testing::Message()
                   << int{f.depth} << " bits, " << f.width << " wide, " << d.tool);
      const std::string ppm = env_.Path("ours.ppm");
      ASSERT_TRUE(Shell(Fill(d.command, pcx, ppm)));
      Image theirs;
      // The failure is already recorded; the other decoders still get their turn.
      if (!ReadPpm(ppm, &theirs)) continue;
      EXPECT_TRUE(testkit::SamePixels(picture, theirs));
    }
  }
}

}  // namespace
}  // namespace krpls::formats
