// The BMP filters against other programs: files that GraphicsMagick, ImageMagick and
// netpbm write read back as those programs decode them, and what the writer produces
// decodes in those programs as the picture written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "formats/bitmap/bmp.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;

constexpr char kGm[] = "gm";
// Filled by a call during static initialisation, before a test runs, so it is a std::string and
// not a character constant like the other tool names.
const std::string kImageMagick = testkit::ImageMagickConvert();
constexpr char kBmpToPnm[] = "bmptopnm";
constexpr char kPpmToBmp[] = "ppmtobmp";

// Full colour, 16 colours and black and white, 23 x 11 (odd rows, padded everywhere).
Image Colour24() {
  // Row lengths by depth: 23 pixels take 69 bytes at 24 bits and are padded to 72, take 23 at 8
  // bits and are padded to 24, and take 3 at 1 bit and are padded to 4. At 4 bits they fill 12
  // bytes with half a byte left over. A reader or writer that gets the row stride wrong skews the
  // picture.
  Image image = testkit::MakeImage(23, 11, 24);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // Red follows the column and green the row, so the 253 pixels all differ and a swapped,
      // shifted or flipped pixel shows up in the comparison.
      image.Set(x, y, static_cast<uint32_t>((x * 11) << 16 | (y * 23) << 8 | ((x ^ y) * 9)));
    }
  }
  return image;
}

// The palette comes from depth and the range of indices from colours, so an 8-bit picture can be
// asked for that uses just the first 16 entries. colours must not be zero, being a divisor below.
Image Indexed(uint8_t depth, uint32_t colours) {
  Image image = testkit::MakeImage(23, 11, depth);
  for (uint32_t i = 0; i < image.palette.size(); ++i) {
    // The casts wrap modulo 256: entry 5 gets red 265 - 256 = 9, green 485 - 256 = 229 and blue
    // 175. As 53 is odd, red does not repeat within 256 entries, so two different indices never
    // show the same colour.
    image.palette[i] = {static_cast<uint8_t>(i * 53), static_cast<uint8_t>(i * 97),
                        static_cast<uint8_t>(255 - i * 16)};
  }
  if (colours == 2) image.palette = {{0, 0, 0}, {255, 255, 255}};
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // Runs of three equal pixels, moved on by five indices from row to row. The first three rows
      // already reach all 16 indices (0 to 7, 5 to 12, 10 to 17), so a tool that picks the depth
      // by counting colours finds 16.
      image.Set(x, y, static_cast<uint32_t>(x / 3 + y * 5) % colours);
    }
  }
  return image;
}

// Runs a command line through the shell (for tools that write to standard output).
bool Shell(const std::string& command) {
  // The string is parsed by sh, so paths placed in it must hold no spaces or shell characters. The
  // result is the exit status of the command, and a redirection that cannot be opened counts as
  // failure too.
  return testkit::RunTool({"sh", "-c", command}) == 0;
}

// The picture as netpbm decodes the file, or as GraphicsMagick does when netpbm cannot.
::testing::AssertionResult Decode(const std::string& bmp, const std::string& tool, Image* image) {
  // The tool's name is part of the output name, so decoding one file with two tools gives two
  // separate pictures.
  const std::string pnm = bmp + "." + tool + ".pnm";
  const bool ran = tool == kGm ? testkit::RunTool({kGm, "convert", bmp, "ppm:" + pnm}) == 0
                               : Shell(std::string(kBmpToPnm) + " " + bmp + " > " + pnm);
  if (!ran) return ::testing::AssertionFailure() << tool << " cannot decode " << bmp;
  return testkit::ReadPnm(pnm, image);
}

// The header fields that tell the BMP variants apart. headerSize is 12 for OS/2 1.x, 40 for
// Windows 3 and 124 for version 5; compression is 0 for none, 1 for RLE8, 2 for RLE4 and 3 for bit
// fields.
struct Layout {
  uint32_t headerSize;
  uint16_t bitCount;
  uint32_t compression;
};

// Parses the header by hand and not through the reader under test, so a mistake there cannot hide
// a wrong expectation here.
Layout LayoutOf(const Bytes& file) {
  core::ByteCursor cursor(file);
  // The 14-byte file header comes first; the size of the information header follows it and decides
  // where the other fields lie.
  cursor.Skip(14);
  Layout layout;
  layout.headerSize = cursor.U32Le();
  if (layout.headerSize == 12) {
    // The 12-byte header has 16-bit width and height and then the plane count, which puts the bit
    // count at offset 24. It has no compression field, so 0 is filled in.
    cursor.Skip(6);
    layout.bitCount = cursor.U16Le();
    layout.compression = 0;
    return layout;
  }
  // Here width and height take 32 bits, so with the plane count 10 bytes are passed over: the bit
  // count is at offset 28 and the compression at 30.
  cursor.Skip(10);
  layout.bitCount = cursor.U16Le();
  layout.compression = cursor.U32Le();
  return layout;
}

TEST(BmpOracle, ReadsWhatOtherProgramsWrite) {
  KRPLS_REQUIRE_TOOL(kGm);
  KRPLS_REQUIRE_TOOL(kImageMagick);
  KRPLS_REQUIRE_TOOL(kBmpToPnm);
  KRPLS_REQUIRE_TOOL(kPpmToBmp);
  FilterTestEnv env;
  const std::string colour = env.Path("colour.ppm");
  const std::string sixteen = env.Path("sixteen.ppm");
  const std::string two = env.Path("two.ppm");
  // PPM stores colours and no palette, so the indexed pictures reach the tools as plain RGB, and
  // the tools build palettes of their own.
  ASSERT_TRUE(testkit::WritePnm(colour, Colour24(), testkit::PnmFormat::kPpm));
  ASSERT_TRUE(testkit::WritePnm(sixteen, Indexed(4, 16), testkit::PnmFormat::kPpm));
  ASSERT_TRUE(testkit::WritePnm(two, Indexed(1, 2), testkit::PnmFormat::kPpm));

  struct Case {
    const char* label;
    std::vector<std::string> command;  // @OUT@ stands for the file written
    bool toStdout;                     // the tool writes the file to standard output
    Layout layout;                     // what the tool is expected to write
    const char* decoder;               // the reference decoder
    // Passed to SamePixels. It is 1 for the 16-bit files, where netpbm rounds down and the reader
    // rounds to nearest: 5-bit level 3 is 24.7 on the 8-bit scale, so 24 in one and 25 in the
    // other.
    int tolerance;
  };
  const std::string out = "@OUT@";
  const std::vector<Case> cases = {
      {"gm 24", {kGm, "convert", colour, "bmp:@OUT@"}, false, {40, 24, 0}, kBmpToPnm, 0},
      {"gm 4",
       {kGm, "convert", sixteen, "-type", "Palette", "bmp:@OUT@"},
       false,
       {40, 4, 0},
       kBmpToPnm,
       0},
      {"gm 1",
       {kGm, "convert", two, "-type", "Palette", "bmp:@OUT@"},
       false,
       {40, 1, 0},
       kBmpToPnm,
       0},
      {"gm rle8",
       {kGm, "convert", colour, "-colors", "200", "-compress", "RLE", "bmp:@OUT@"},
       false,
       {40, 8, 1},
       kGm,
       0},  // coded rows with pad pixels, which netpbm refuses
      {"gm os/2 4",
       {kGm, "convert", sixteen, "-type", "Palette", "bmp2:@OUT@"},
       false,
       {12, 4, 0},
       kBmpToPnm,
       0},
      {"gm os/2 24", {kGm, "convert", colour, "bmp2:@OUT@"}, false, {12, 24, 0}, kBmpToPnm, 0},
      {"im v5 24", {kImageMagick, colour, "bmp:@OUT@"}, false, {124, 24, 0}, kBmpToPnm, 0},
      {"im v5 4",
       {kImageMagick, sixteen, "-type", "Palette", "bmp:@OUT@"},
       false,
       {124, 4, 0},
       kBmpToPnm,
       0},
      {"im v5 1",
       {kImageMagick, two, "-type", "Palette", "bmp:@OUT@"},
       false,
       {124, 1, 0},
       kBmpToPnm,
       0},
      {"im v5 rle8",
       {kImageMagick, sixteen, "-type", "Palette", "-compress", "RLE", "bmp:@OUT@"},
       false,
       {124, 8, 1},
       kGm,
       0},
      {"im v5 argb32 bitfields",
       {kImageMagick, colour, "-alpha", "set", "bmp:@OUT@"},
       false,
       {124, 32, 3},
       kBmpToPnm,
       0},
      {"im v5 rgb565 bitfields",
       {kImageMagick, colour, "-define", "bmp:subtype=RGB565", "bmp:@OUT@"},
       false,
       {124, 16, 3},
       kBmpToPnm,
       1},
      {"im v5 rgb555 bitfields",
       {kImageMagick, colour, "-define", "bmp:subtype=RGB555", "bmp:@OUT@"},
       false,
       {124, 16, 3},
       kBmpToPnm,
       1},
      {"im bmp3 rle8",
       {kImageMagick, sixteen, "-type", "Palette", "-compress", "RLE", "bmp3:@OUT@"},
       false,
       {40, 8, 1},
       kGm,
       0},
      {"im os/2 4",
       {kImageMagick, sixteen, "-type", "Palette", "bmp2:@OUT@"},
       false,
       {12, 4, 0},
       kBmpToPnm,
       0},
  };
  std::vector<Case> all = cases;
  for (const char* system : {"-windows", "-os2"}) {
    const uint32_t headerSize = std::string(system) == "-os2" ? 12 : 40;
    for (uint16_t bpp : {1, 4, 8, 24}) {
      // The input must not have more colours than the depth can hold: two at 1 bit, sixteen at 4
      // and 8 bits, and the full colour picture at 24 only.
      const std::string& input = bpp == 1 ? two : bpp == 24 ? colour : sixteen;
      all.push_back({"ppmtobmp",
                     {kPpmToBmp, system, "-bpp", std::to_string(bpp), input},
                     true,
                     {headerSize, bpp, 0},
                     kBmpToPnm,
                     0});
    }
  }

  int n = 0;
  for (const Case& c : all) {
    const std::string file = env.Path("in" + std::to_string(n++) + ".bmp");
    SCOPED_TRACE(testing::Message() << c.label << " " << c.layout.headerSize << "/"
                                    << c.layout.bitCount << " -> " << file);
    std::vector<std::string> argv = c.command;
    for (std::string& arg : argv) {
      // Only the placeholder is replaced, so a format prefix stays in front: "bmp:@OUT@" becomes
      // "bmp:" and the path.
      if (const size_t at = arg.find(out); at != std::string::npos)
        arg.replace(at, out.size(), file);
    }
    if (c.toStdout) {
      std::string line;
      for (const std::string& arg : argv) line += arg + " ";
      ASSERT_TRUE(Shell(line + "> " + file + " 2>/dev/null"));
    } else {
      ASSERT_EQ(testkit::RunTool(argv), 0);
    }
    const Layout layout = LayoutOf(testkit::ReadFileBytes(file));
    // If a tool chose another header, depth or compression, the case would no longer cover the
    // variant it is listed for, even with matching pixels. These are not fatal, so the picture is
    // still compared.
    EXPECT_EQ(layout.headerSize, c.layout.headerSize);
    EXPECT_EQ(layout.bitCount, c.layout.bitCount);
    EXPECT_EQ(layout.compression, c.layout.compression);

    testkit::ReadResult ours;
    ASSERT_EQ(testkit::RunReader(env, bmpReaderDriver, testkit::FileInput(file), &ours), kOk);
    Image reference;
    ASSERT_TRUE(Decode(file, c.decoder, &reference));
    EXPECT_TRUE(testkit::SamePixels(reference, ours.image, testkit::Compare::kColors, c.tolerance));
  }
}

// 5- and 6-bit channels reach the 8-bit scale rounded, white staying 255, on their way
// through the program to a 24-bit file. netpbm floors v x 255 / (2^n - 1), which keeps
// every level apart, so its decode of the source tells each pixel's n-bit value.
TEST(BmpOracle, SixteenBitChannelsAreWidenedToFullScale) {
  KRPLS_REQUIRE_TOOL(kImageMagick);
  KRPLS_REQUIRE_TOOL(kBmpToPnm);
  FilterTestEnv env;
  testkit::TempDir home("krpls_bmp_home_");
  // Every 5-bit level of each channel, and white and black.
  Image ramp = testkit::MakeImage(32, 4, 24);
  for (uint32_t x = 0; x < 32; ++x) {
    // Level x of 31 on the 8-bit scale, rounded down: 0, 8, 16 and so on up to 255. Multiplying by
    // 0x010101 copies it into all three channels.
    const uint32_t level = x * 255 / 31;
    ramp.Set(x, 0, level * 0x010101);
    // Red rises while green falls and blue jumps about, so channels that are mixed up or given the
    // wrong mask do not cancel out.
    ramp.Set(x, 1, level << 16 | (255 - level) << 8 | (x * 37 % 256));
    ramp.Set(x, 2, x % 2 ? 0xFFFFFF : 0);
    ramp.Set(x, 3, (x * 8) << 8 | (255 - x * 8));
  }
  const std::string source = env.Path("ramp.ppm");
  ASSERT_TRUE(testkit::WritePnm(source, ramp, testkit::PnmFormat::kPpm));
  struct Case {
    const char* subtype;
    unsigned greenBits;
  };
  for (const Case& c : {Case{"RGB555", 5}, Case{"RGB565", 6}}) {
    SCOPED_TRACE(c.subtype);
    const std::string in = env.Path(std::string(c.subtype) + ".bmp");
    const std::string out = env.Path(std::string(c.subtype) + "_24.bmp");
    ASSERT_EQ(testkit::RunTool({kImageMagick, source, "-define",
                                std::string("bmp:subtype=") + c.subtype, "bmp:" + in}),
              0);
    ASSERT_EQ(LayoutOf(testkit::ReadFileBytes(in)).bitCount, 16);
    std::string output;
    // Runs the whole program from file to file, so this covers reader and writer together, where
    // the test above calls the reader alone.
    ASSERT_EQ(testkit::RunProgram(home, {in, out}, &output), 0) << output;
    Image levels;
    ASSERT_TRUE(Decode(in, kBmpToPnm, &levels));
    const auto widened = [](uint32_t sample, unsigned bits) {
      const uint32_t top = (1u << bits) - 1;
      // Adding 254 makes this a division rounded up, which gives back the level that was rounded
      // down. For 5 bits, sample 24 gives (744 + 254) / 255 = 3, and the next line widens 3 to
      // (765 + 15) / 31 = 25. Adding half of top is what rounds to nearest.
      const uint32_t v = (sample * top + 254) / 255;  // netpbm's floor undone
      return (v * 255 + top / 2) / top;
    };
    Image expected = testkit::MakeImage(levels.width, levels.height, 24);
    for (int32_t y = 0; y < levels.height; ++y) {
      for (int32_t x = 0; x < levels.width; ++x) {
        const engine::Rgb rgb = levels.ColorAt(x, y);
        expected.Set(x, y,
                     widened(rgb.red, 5) << 16 | widened(rgb.green, c.greenBits) << 8 |
                         widened(rgb.blue, 5));
      }
    }
    Image converted;
    ASSERT_TRUE(Decode(out, kBmpToPnm, &converted));
    EXPECT_TRUE(testkit::SamePixels(expected, converted, testkit::Compare::kColors));
    // Pixel (1, 2) is white in the ramp. Checking it against a plain number does not depend on the
    // lambda above; widening by a bare shift would give 31 << 3 = 248.
    EXPECT_EQ(converted.ColorAt(1, 2).red, 255);
  }
}

// RLE files the program writes, at the depth RLEDEP asks for as BMPDEP would: both
// ImageMagick and GraphicsMagick read them, with the source's pixels.
TEST(BmpOracle, ProgramRleFilesReadElsewhere) {
  KRPLS_REQUIRE_TOOL(kImageMagick);
  KRPLS_REQUIRE_TOOL(kGm);
  FilterTestEnv env;
  testkit::TempDir home("krpls_rle_home_");
  // The sixteen colours every 4-bit output palette holds, in blocks of odd widths.
  Image picture = testkit::MakeImage(37, 23, 8);
  const uint8_t levels[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                 {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                 {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                 {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  for (uint32_t i = 0; i < 16; ++i) picture.palette[i] = {levels[i][0], levels[i][1], levels[i][2]};
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      // Blocks five wide and three high, with the index raised by one where x * y is a multiple of
      // 7. This breaks up the runs, so the encoder meets long runs as well as single pixels. The
      // sum is at most 7 + 7 + 1 = 15, within the sixteen colours.
      picture.Set(x, y, static_cast<uint32_t>(x / 5 + y / 3 + (x * y % 7 == 0)) % 16);
    }
  }
  const std::string source = env.Path("picture.bmp");
  ASSERT_EQ(testkit::RunWriter(env, "BMP", picture, source), kOk);
  struct Case {
    const char* setting;
    uint16_t bitCount;
    uint32_t compression;
  };
  const Case cases[] = {
      {nullptr, 8, 1},
      {"+RLEDEP=4", 4, 2},
      {"+RLEDEP=8", 8, 1},
      {"+BMPDEP=4", 8, 1},  // another format's depth: the RLE file keeps its own
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(default)");
    const std::string out = env.Path("out" + std::to_string(n++) + ".rle");
    std::vector<std::string> args;
    // Without a setting no argument is passed, so the first case checks the program's own default
    // depth.
    if (c.setting) args.push_back(c.setting);
    args.push_back(source);
    args.push_back(out);
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, args, &output), 0) << output;
    const Bytes file = testkit::ReadFileBytes(out);
    const Layout layout = LayoutOf(file);
    EXPECT_EQ(layout.bitCount, c.bitCount);
    EXPECT_EQ(layout.compression, c.compression);
    // The next check reads bytes 2 to 5, so a shorter file has to stop the test here.
    ASSERT_GE(file.size(), 6u);
    // Bytes 2 to 5 hold the file's length, low byte first: 36 04 00 00 in hexadecimal is 0x436, or
    // 1078. The last byte is widened before the shift, as shifting a value of 128 or more by 24
    // bits would not fit an int.
    EXPECT_EQ(file.size(), size_t{file[2]} | file[3] << 8 | file[4] << 16 | size_t{file[5]} << 24)
        << "the file goes on after its data";
    for (const std::string& tool : {kImageMagick, std::string(kGm)}) {
      SCOPED_TRACE(tool);
      const std::string ppm = out + ".ppm";
      // ImageMagick writes a 4-bit picture's PPM with maxval 15 unless told otherwise.
      std::vector<std::string> argv = {tool, out, "-depth", "8", "ppm:" + ppm};
      // GraphicsMagick takes its subcommand as the first argument, so "convert" goes right after
      // the program's name.
      if (tool == kGm) argv.insert(argv.begin() + 1, "convert");
      ASSERT_EQ(testkit::RunTool(argv), 0);
      Image decoded;
      ASSERT_TRUE(testkit::ReadPnm(ppm, &decoded));
      EXPECT_TRUE(testkit::SamePixels(picture, decoded, testkit::Compare::kColors));
    }
  }
}

TEST(BmpOracle, OtherProgramsReadWhatWeWrite) {
  KRPLS_REQUIRE_TOOL(kBmpToPnm);
  KRPLS_REQUIRE_TOOL(kGm);
  FilterTestEnv env;
  struct Case {
    const char* flavour;
    const engine::FilterDriver* driver;
  };
  const std::vector<Case> cases = {
      {nullptr, &bmpWriterDriver},
      {"OS/2", &bmpWriterDriver},
      {"Windows 3 RLE", &bmpWriterDriver},
      {nullptr, &rleWriterDriver},
  };
  int n = 0;
  for (const Case& c : cases) {
    // One environment serves all the cases, so the key is set for each of them, null included, and
    // not just where a flavour is named.
    env.Set(kBmpFlavourKey, c.flavour);
    for (uint8_t depth : {1, 4, 8, 24}) {
      // The 8-bit picture uses indices 0 to 15 only, the same pattern as the 4-bit one, stored a
      // byte to a pixel.
      const Image image = depth == 24 ? Colour24() : Indexed(depth, depth == 1 ? 2 : 16);
      const std::string file = env.Path("out" + std::to_string(n++) + ".bmp");
      SCOPED_TRACE(testing::Message() << (c.flavour ? c.flavour : "(none)")
                                      << (c.driver == &rleWriterDriver ? " RLE writer" : "")
                                      << " depth " << int{depth} << " -> " << file);
      ASSERT_EQ(testkit::RunWriter(env, *c.driver, image, file), kOk);
      // Both decoders must accept the file. netpbm is the stricter one for RLE: a row of 23 pixels
      // coded as 24, pad pixel included, would be refused.
      for (const char* tool : {kBmpToPnm, kGm}) {
        SCOPED_TRACE(tool);
        Image decoded;
        ASSERT_TRUE(Decode(file, tool, &decoded));
        EXPECT_TRUE(testkit::SamePixels(image, decoded));
      }
    }
  }
}

}  // namespace
}  // namespace krpls::formats
