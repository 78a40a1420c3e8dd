// TIFF reader against outside programs: files that libtiff's tiffcp, netpbm's pnmtotiff
// and GraphicsMagick write from small synthetic pictures read as libtiff's tifftopnm
// decodes them (JPEG pages within the rounding of two JPEG decoders).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/image_header.h"
#include "formats/tiff_fax/tiff_reader.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Image;
using testkit::PnmFormat;

constexpr char kGm[] = "gm";
constexpr char kPnmToTiff[] = "pnmtotiff";
constexpr char kTiffCp[] = "tiffcp";
constexpr char kTiffToPnm[] = "tifftopnm";

// The command goes through sh -c because the cases use redirection and join two tools with &&. A
// failure is recorded here with the command and its output, and the returned false lets the
// caller's ASSERT_TRUE stop before it reads a file that was not written.
bool Shell(const std::string& command) {
  std::string output;
  const int status = testkit::RunTool({"sh", "-c", command}, &output);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return status == 0;
}

// Puts the two paths into a command template. They go in unquoted, so they must hold no spaces or
// characters special to the shell.
std::string Fill(std::string command, const std::string& in, const std::string& out) {
  for (const auto& [key, value] : {std::pair{std::string("{in}"), in}, {"{out}", out}}) {
    // The search starts again at the front after each replacement, so a key that occurs several
    // times is replaced everywhere, as {in} is three times in kViaRgba. A value must not contain
    // its own key, or the loop would not end.
    for (size_t at; (at = command.find(key)) != std::string::npos;) {
      command.replace(at, key.size(), value);
    }
  }
  return command;
}

// Many colours: more than a palette holds.
Image Rgb(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Each channel is masked to a byte before it is shifted, so any size works. Pixel (1, 0) has
      // red 37, green 1 and blue 29 + 200 = 229, which is 0x2501E5.
      image.Set(x, y,
                uint32_t((x * 37 + y * 5) & 0xFF) << 16 | uint32_t((y * 51 + x) & 0xFF) << 8 |
                    uint32_t(((x + y) * 29 + 200) & 0xFF));
    }
  }
  return image;
}

// Smooth areas for JPEG, whose error grows with detail.
Image SmoothRgb(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Nothing is masked here, so the picture must stay small: red passes 255 from x = 72 and
      // green from y = 49, and would spill into the next channel. At 37 x 23 the largest values
      // are 148, 148 and 178.
      image.Set(x, y,
                uint32_t(40 + x * 3) << 16 | uint32_t(60 + y * 4) << 8 | uint32_t(120 + x + y));
    }
  }
  return image;
}

Image Grey(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    // The remainder is taken before the multiplication, which copies the level into all three
    // channels. Pixel (1, 1) gives 9 + 31 = 40, so 0x282828.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x * 9 + y * 31) % 256 * 0x010101);
  }
  return image;
}

// Ten colours, so the tools write a palette.
Image Colour10(int32_t width, int32_t height) {
  static constexpr uint32_t kColours[10] = {0x000000, 0xFFFFFF, 0xC00000, 0x00A000, 0x0000E0,
                                            0xFFFF00, 0x00FFFF, 0x804020, 0x808080, 0xFF80C0};
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    // x / 3 makes runs of three on row 0, which reaches all ten colours once the width is 28; x *
    // y breaks the runs up further down. Pixel (4, 2) gives 1 + 14 + 8 = 23, so colour 3. Ten
    // colours also fit the 4-bit index cases.
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, kColours[(x / 3 + y * 7 + x * y) % 10]);
  }
  return image;
}

// Black and white with long runs, single pixels and an all-white row.
Image Bits(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // In row 0 at width 53 the solid run covers x = 18 to 25, and its right end moves one pixel
      // further with each row. Outside it every seventh pixel is black, on a diagonal. Row 2 is
      // left white to give the fax coders a line without any change of colour.
      const bool black = y != 2 && ((x + y) % 7 == 0 || (x > width / 3 && x < width / 2 + y));
      image.Set(x, y, black ? 0x000000 : 0xFFFFFF);
    }
  }
  return image;
}

// One encoder run and how to check it. The cases are filled in by position, so a new field belongs
// at the end with a default, like the last two, which most cases leave out.
struct ToolFile {
  const char* label;
  Image (*picture)(int32_t, int32_t);
  PnmFormat input;
  std::vector<const char*> tools;
  std::string encode;  // {in} is the picture as PNM, {out} the TIFF file
  // Passed to SamePixels. Zero asks for an exact match; the cases allow 1 where GraphicsMagick
  // writes 16-bit samples and 2 where two JPEG decoders round differently.
  int tolerance = 0;
  // {in} the TIFF file, {out} the PNM file. tifftopnm knows neither YCbCr nor grey with
  // alpha; tiff2rgba turns those into RGB for it.
  std::string decode = "tifftopnm -quiet {in} > {out}";
};

// The intermediate file lies beside the TIFF file under its name plus .rgb. The && keeps tifftopnm
// from running on a leftover file when tiff2rgba fails.
const std::string kViaRgba = "tiff2rgba -n {in} {in}.rgb && tifftopnm -quiet {in}.rgb > {out}";

class TiffOracleTest : public ::testing::Test {
 protected:
  // Writes the picture, has the tools encode it, then decodes the one TIFF file twice, with
  // libtiff and with the reader. The file names are the same for each call, so a case overwrites
  // what the one before it left. A failed ASSERT leaves only this function, and the caller's loop
  // goes on with the next case.
  void Check(const ToolFile& c, int32_t width, int32_t height) {
    SCOPED_TRACE(c.label);
    for (const char* tool : c.tools) KRPLS_REQUIRE_TOOL(tool);
    const std::string in = env_.Path("in.pnm");
    const std::string tif = env_.Path("tool.tif");
    const std::string pnm = env_.Path("tool.pnm");
    ASSERT_TRUE(testkit::WritePnm(in, c.picture(width, height), c.input));
    ASSERT_TRUE(Shell(Fill(c.encode, in, tif)));
    ASSERT_TRUE(Shell(Fill(c.decode, tif, pnm)));
    Image theirs;
    ASSERT_TRUE(testkit::ReadPnm(pnm, &theirs));
    testkit::ReadResult result;
    ASSERT_EQ(testkit::RunReader(env_, tiffReaderDriver, testkit::FileInput(tif), &result), kOk);
    EXPECT_EQ(result.fault, "");
    // The reference is libtiff's decoding of the same file, not the source picture, so whatever
    // the encoder changed, such as JPEG loss, is in both images and only differences between the
    // decoders count.
    EXPECT_TRUE(testkit::SamePixels(theirs, result.image, testkit::Compare::kColors, c.tolerance));
  }

  testkit::FilterTestEnv env_;
};

// Each of the three lists ends with tifftopnm, because both decode commands run it whoever wrote
// the file.
const std::vector<const char*> kNetpbm = {kPnmToTiff, kTiffToPnm};
const std::vector<const char*> kLibtiff = {kPnmToTiff, kTiffCp, kTiffToPnm};
const std::vector<const char*> kGmTools = {kGm, kTiffToPnm};

// pnmtotiff's uncompressed file, then tiffcp with the given options.
std::string Copied(const std::string& pnmOptions, const std::string& tiffcpOptions) {
  // The result is still a template for Fill. Copied("-lzw", "-c none") gives "pnmtotiff -lzw {in}
  // > {out}.base && tiffcp -c none {out}.base {out}", so the first options decide the coding that
  // tiffcp starts from and the second the coding the reader meets.
  return "pnmtotiff " + pnmOptions + " {in} > {out}.base && tiffcp " + tiffcpOptions +
         " {out}.base {out}";
}

TEST_F(TiffOracleTest, ColourAndGreyFilesReadAsLibtiffDecodesThem) {
  // The JPEG cases pass -r 1000, more rows than the picture has, to get the whole page into one
  // strip.
  const ToolFile cases[] = {
      {"pnmtotiff, RGB", Rgb, PnmFormat::kPpm, kNetpbm, "pnmtotiff -none {in} > {out}"},
      {"pnmtotiff, RGB LZW with predictor, 3 rows per strip", Rgb, PnmFormat::kPpm, kNetpbm,
       "pnmtotiff -lzw -predictor 2 -rowsperstrip 3 {in} > {out}"},
      {"pnmtotiff, RGB PackBits", Rgb, PnmFormat::kPpm, kNetpbm,
       "pnmtotiff -packbits {in} > {out}"},
      {"pnmtotiff, grey LZW", Grey, PnmFormat::kPgm, kNetpbm, "pnmtotiff -lzw {in} > {out}"},
      {"pnmtotiff, palette", Colour10, PnmFormat::kPpm, kNetpbm, "pnmtotiff {in} > {out}"},
      {"pnmtotiff, palette of 4-bit indices", Colour10, PnmFormat::kPpm, kNetpbm,
       "pnmtotiff -indexbits 4 -packbits {in} > {out}"},
      {"tiffcp -c none", Rgb, PnmFormat::kPpm, kLibtiff, Copied("-lzw", "-c none")},
      {"tiffcp -c lzw", Rgb, PnmFormat::kPpm, kLibtiff, Copied("", "-c lzw")},
      {"tiffcp -c lzw:2, big-endian", Rgb, PnmFormat::kPpm, kLibtiff, Copied("", "-c lzw:2 -B")},
      {"tiffcp -c lzw:2, grey, little-endian", Grey, PnmFormat::kPgm, kLibtiff,
       Copied("", "-c lzw:2 -L")},
      {"tiffcp -c packbits, big-endian", Rgb, PnmFormat::kPpm, kLibtiff,
       Copied("", "-c packbits -B")},
      {"tiffcp -c lzw, palette, big-endian", Colour10, PnmFormat::kPpm, kLibtiff,
       Copied("", "-c lzw -B")},
      {"tiffcp -f lsb2msb, grey", Grey, PnmFormat::kPgm, kLibtiff,
       Copied("", "-c none -f lsb2msb")},
      {"tiffcp -c lzw -f lsb2msb, grey, big-endian", Grey, PnmFormat::kPgm, kLibtiff,
       Copied("", "-c lzw -f lsb2msb -B")},
      {"tiffcp -c lzw -f lsb2msb, RGB", Rgb, PnmFormat::kPpm, kLibtiff,
       Copied("", "-c lzw -f lsb2msb")},
      {"tiffcp -c packbits -f lsb2msb, palette of 4-bit indices", Colour10, PnmFormat::kPpm,
       kLibtiff, Copied("-indexbits 4", "-c packbits -f lsb2msb")},
      {"tiffcp -p separate", Rgb, PnmFormat::kPpm, kLibtiff, Copied("", "-p separate")},
      {"tiffcp -p separate -c lzw:2, big-endian", Rgb, PnmFormat::kPpm, kLibtiff,
       Copied("", "-p separate -c lzw:2 -r 4 -B")},
      {"tiffcp -p separate, grey", Grey, PnmFormat::kPgm, kLibtiff,
       Copied("", "-p separate -c packbits")},
      {"tiffcp -c jpeg, YCbCr, one strip", SmoothRgb, PnmFormat::kPpm, kLibtiff,
       Copied("", "-c jpeg -r 1000"), 2, kViaRgba},
      {"tiffcp -c jpeg:r, RGB, one strip, big-endian", SmoothRgb, PnmFormat::kPpm, kLibtiff,
       Copied("", "-c jpeg:r -r 1000 -B"), 2},
      {"tiffcp -c jpeg, grey, one strip", Grey, PnmFormat::kPgm, kLibtiff,
       Copied("", "-c jpeg -r 1000"), 2},
      {"gm, RGB LZW", Rgb, PnmFormat::kPpm, kGmTools, "gm convert {in} -compress LZW {out}"},
      {"gm, RGB, big-endian", Rgb, PnmFormat::kPpm, kGmTools,
       "gm convert {in} -compress None -endian MSB {out}"},
      {"gm, 16 bits per sample", Rgb, PnmFormat::kPpm, kGmTools,
       "gm convert {in} -depth 16 -compress None {out}", 1},
      {"gm, 16-bit grey, big-endian", Grey, PnmFormat::kPgm, kGmTools,
       "gm convert {in} -depth 16 -endian MSB -compress None {out}", 1},
      {"gm, palette", Colour10, PnmFormat::kPpm, kGmTools,
       "gm convert {in} -type Palette -compress LZW {out}"},
      {"gm, RGB with alpha", Rgb, PnmFormat::kPpm, kGmTools,
       "gm convert {in} -matte -compress None {out}"},
      {"gm, grey with alpha", Grey, PnmFormat::kPgm, kGmTools,
       "gm convert {in} -type GrayscaleMatte -compress None {out}", 0, kViaRgba},
      {"gm, planes", Rgb, PnmFormat::kPpm, kGmTools,
       "gm convert {in} -interlace Plane -compress LZW {out}"},
  };
  // The odd sizes leave remainders: a row of 4-bit indices is 148 bits and ends in half a byte, 3
  // rows per strip leave 2 rows for the last strip, and 4 rows per strip leave 3.
  for (const ToolFile& c : cases) Check(c, 37, 23);
}

TEST_F(TiffOracleTest, BilevelFilesReadAsLibtiffDecodesThem) {
  const ToolFile cases[] = {
      {"pnmtotiff, uncompressed", Bits, PnmFormat::kPbm, kNetpbm, "pnmtotiff -none {in} > {out}"},
      {"pnmtotiff, black is zero", Bits, PnmFormat::kPbm, kNetpbm,
       "pnmtotiff -none -minisblack {in} > {out}"},
      {"pnmtotiff -g3", Bits, PnmFormat::kPbm, kNetpbm, "pnmtotiff -g3 {in} > {out}"},
      {"pnmtotiff -g3 -2d -fill", Bits, PnmFormat::kPbm, kNetpbm,
       "pnmtotiff -g3 -2d -fill {in} > {out}"},
      {"pnmtotiff -g4, fill order 2", Bits, PnmFormat::kPbm, kNetpbm,
       "pnmtotiff -g4 -lsb2msb {in} > {out}"},
      {"tiffcp -c g3", Bits, PnmFormat::kPbm, kLibtiff, Copied("", "-c g3")},
      {"tiffcp -c g3:2d, 4 rows per strip", Bits, PnmFormat::kPbm, kLibtiff,
       Copied("", "-c g3:2d -r 4")},
      {"tiffcp -c g3:fill, big-endian", Bits, PnmFormat::kPbm, kLibtiff,
       Copied("", "-c g3:fill -B")},
      {"tiffcp -c g4", Bits, PnmFormat::kPbm, kLibtiff, Copied("", "-c g4")},
      {"tiffcp -c g4, 5 rows per strip", Bits, PnmFormat::kPbm, kLibtiff, Copied("", "-c g4 -r 5")},
      {"tiffcp -c g4, black is zero", Bits, PnmFormat::kPbm, kLibtiff,
       Copied("-minisblack", "-c g4")},
      {"tiffcp -c packbits, big-endian", Bits, PnmFormat::kPbm, kLibtiff,
       Copied("", "-c packbits -B")},
      {"tiffcp -c lzw", Bits, PnmFormat::kPbm, kLibtiff, Copied("", "-c lzw")},
      {"tiffcp -f lsb2msb", Bits, PnmFormat::kPbm, kLibtiff, Copied("", "-c none -f lsb2msb")},
      {"tiffcp -c packbits -f lsb2msb", Bits, PnmFormat::kPbm, kLibtiff,
       Copied("", "-c packbits -f lsb2msb")},
      {"tiffcp -c lzw -f lsb2msb", Bits, PnmFormat::kPbm, kLibtiff,
       Copied("", "-c lzw -f lsb2msb")},
      {"gm, Group 4", Bits, PnmFormat::kPbm, kGmTools, "gm convert {in} -compress Group4 {out}"},
      {"gm, Group 3", Bits, PnmFormat::kPbm, kGmTools, "gm convert {in} -compress Fax {out}"},
  };
  for (const ToolFile& c : cases) {
    Check(c, 53, 17);
    // At this width the white row 2 is a single run of 1731 pixels, which one-dimensional fax
    // coding writes as the make-up code for 1728 and the terminating code for 3. The black run of
    // row 0 is 287 pixels long and needs a make-up code as well.
    Check(c, 1731, 6);
  }
}

TEST_F(TiffOracleTest, CentimetreResolutionKeeps96DpiThroughConversion) {
  KRPLS_REQUIRE_TOOL(kGm);
  KRPLS_REQUIRE_TOOL("/usr/bin/python3");
  const std::string in = env_.Path("in.ppm");
  const std::string tif = env_.Path("cm.tif");
  ASSERT_TRUE(testkit::WritePnm(in, Rgb(19, 7), PnmFormat::kPpm));
  // 96 dpi is 37.795 pixels per centimetre.
  ASSERT_TRUE(Shell(
      Fill("gm convert {in} -units PixelsPerCentimeter -density 37.795x37.795 {out}", in, tif)));
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env_, tiffReaderDriver, testkit::FileInput(tif), &read), kOk);
  // 37.795 x 2.54 is 95.9993 dpi, so the conversion to a pitch and back has to land on 96 again
  // and not on the whole number below it.
  EXPECT_EQ(engine::PitchToDpi(read.pitchX), 96);
  EXPECT_EQ(engine::PitchToDpi(read.pitchY), 96);
  for (const char* tag : {"BMP", "PCX", "TIF"}) {
    SCOPED_TRACE(tag);
    const std::string out = env_.Path(std::string("out.") + tag);
    testkit::WriteOptions options;
    // The pitch is the only thing that carries the resolution from the reader to the writer, so
    // both axes must be set before the writer runs.
    options.pitchX = read.pitchX;
    options.pitchY = read.pitchY;
    ASSERT_EQ(testkit::RunWriter(env_, tag, read.image, out, nullptr, options), kOk);
    const std::vector<double> dpi = testkit::PillowDpi(out);
    ASSERT_EQ(dpi.size(), 2u);
    // The tolerance leaves room for formats that store another unit: BMP holds whole pixels per
    // metre, and 3780 of them are 96.012 dpi.
    EXPECT_NEAR(dpi[0], 96, 0.05);
    EXPECT_NEAR(dpi[1], 96, 0.05);
  }
}

}  // namespace
}  // namespace krpls::formats
