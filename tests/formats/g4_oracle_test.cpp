// The Group 4 formats against outside tools: CALS files of GraphicsMagick and
// ImageMagick read here and ours read there; AT&T, Kofax and EDMICS files built around
// libtiff's Group 4 strips read here, and our AT&T and Kofax data decode in fax2tiff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/tiff_fax/cals.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::ByteFixture;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Strokes, dots and full black rows, so long and short runs of both colours occur.
Image OraclePicture(int32_t width, int32_t height) {
  // Row 0 is black from edge to edge, so the first line already differs from the white line that
  // Group 4 assumes above the page. The last term draws a wedge that widens downwards: it is empty
  // in row 1 and covers columns 101 to 149 in row 50.
  return testkit::BilevelImage(width, height, [](int32_t x, int32_t y) {
    return y % 37 == 0 || (x * 7 + y * 3) % 61 < 2 || (x > 100 && x < 100 + y);
  });
}

// The command goes through sh because callers use redirection and && in it; they take 0 as success
// and print the output otherwise.
int Shell(const std::string& command, std::string* output) {
  return testkit::RunTool({"sh", "-c", command}, output);
}

std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

using testkit::Concat;
using testkit::Slice;

TEST(CalsOracle, ToolFilesReadHereAndOursReadThere) {
  const Image image = OraclePicture(701, 230);
  struct Tool {
    std::string name;
    std::string convert;  // the program and its first words
  };
  // ImageMagick's program name can differ between installations, so the helper's answer serves
  // both as the tool to look for and as the command to run.
  const std::string im = testkit::ImageMagickConvert();
  const Tool tools[] = {{"gm", "gm convert"}, {im, im}};
  for (const Tool& tool : tools) KRPLS_REQUIRE_TOOL(tool.name);
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    testkit::FilterTestEnv env;
    const std::string pbm = env.Path("source.pbm");
    const std::string theirs = env.Path("theirs.cal");
    ASSERT_TRUE(testkit::WritePnm(pbm, image, testkit::PnmFormat::kPbm));
    char command[1024];
    // The CALS: prefix makes the tool write that format whatever the file's extension is.
    std::snprintf(command, sizeof command, "%s %s CALS:%s", tool.convert.c_str(),
                  Quote(pbm).c_str(), Quote(theirs).c_str());
    std::string output;
    ASSERT_EQ(Shell(command, &output), 0) << output;
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, "CAL", FileInput(theirs), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image));

    const std::string ours = env.Path("ours.cal");
    const std::string decoded = env.Path("decoded.pbm");
    ASSERT_EQ(testkit::RunWriter(env, "CAL", image, ours), kOk);
    std::snprintf(command, sizeof command, "%s CALS:%s %s", tool.convert.c_str(),
                  Quote(ours).c_str(), Quote(decoded).c_str());
    ASSERT_EQ(Shell(command, &output), 0) << output;
    Image back;
    ASSERT_TRUE(testkit::ReadPnm(decoded, &back));
    EXPECT_TRUE(testkit::SamePixels(image, back));
  }
}

// libtiff's Group 4 coding of the picture: one strip, its fill order as asked.
Bytes TiffcpStrip(testkit::FilterTestEnv& env, const Image& image, bool lsbFirst) {
  // These names are fixed, so a second call with the same env overwrites the files of the first.
  // The strip is returned as bytes, not as a path, so an earlier result does not change.
  const std::string pbm = env.Path("strip.pbm");
  const std::string raw = env.Path("strip_raw.tif");
  const std::string g4 = env.Path("strip_g4.tif");
  EXPECT_TRUE(testkit::WritePnm(pbm, image, testkit::PnmFormat::kPbm));
  std::string output;
  // With -miniswhite a zero bit is white, which is what the Group 4 coder takes for a white run.
  // The opposite convention would swap the colours in the code.
  EXPECT_EQ(Shell("pnmtotiff -miniswhite " + Quote(pbm) + " > " + Quote(raw), &output), 0) << output;
  const std::string fill = lsbFirst ? " -f lsb2msb" : "";
  // With a million rows a strip the whole picture lands in one strip. Several strips would start
  // again from a white reference line and could not be read as one page.
  EXPECT_EQ(Shell("tiffcp -c g4" + fill + " -r 1000000 " + Quote(raw) + " " + Quote(g4), &output),
            0)
      << output;
  // 273 is the TIFF tag for strip offsets and 279 the one for strip byte counts; with one strip
  // they give the start and length of the code.
  const Bytes file = testkit::ReadFileBytes(g4);
  return Slice(file, testkit::TiffFirstDirectoryValue(file, 273),
               testkit::TiffFirstDirectoryValue(file, 279));
}

TEST(G4Oracle, TiffcpStripsBehindOurHeadersRead) {
  KRPLS_REQUIRE_TOOL("tiffcp");
  KRPLS_REQUIRE_TOOL("pnmtotiff");
  testkit::FilterTestEnv env;
  // 640 is a multiple of 8, so a row is exactly 80 bytes and the Kofax header, which gives the
  // width in bytes, describes the same page as the others.
  const Image image = OraclePicture(640, 150);
  const Bytes lsb = TiffcpStrip(env, image, true);
  const Bytes msb = TiffcpStrip(env, image, false);
  ASSERT_FALSE(lsb.empty());
  ASSERT_FALSE(msb.empty());
  ByteFixture att;
  // The header adds up to 26 bytes: 12 on this line, then an offset of 0 and ten zero bytes.
  // Offset 0 makes the reader take the data right behind the header.
  att.U16Le(1).U16Le(80).U16Le(150).U32Le(static_cast<uint32_t>(lsb.size())).U16Le(640);
  att.U32Le(0).Fill(0, 10);
  // Bit order 0 at byte 18 goes with data that begin at the least significant bit, 1 with the most
  // significant. The fills bring the data offset to byte 88 and the data to 512.
  auto kofax = [](uint8_t bitOrder) {
    ByteFixture f;
    f.U8(0x2E).U8(0x4B).U8(0x46).U8(0x68).U16Le(128).U16Le(1).Fill(0, 4).U16Le(80).U16Le(150);
    f.U16Le(3).U8(bitOrder).U8(1).Fill(0, 88 - 20).U32Le(512).Fill(0, 512 - 92);
    return f.bytes();
  };
  ByteFixture edmics;
  edmics.Fill(0, 24).U32Be(640).U32Be(150).U16Be(0).U16Be(300).Fill(0, 512 - 36);
  struct Case {
    const char* tag;
    Bytes file;
  };
  const Case cases[] = {
      {"ATT", Concat(att.bytes(), lsb)},
      {"KFX", Concat(kofax(0), lsb)},
      {"KFX", Concat(kofax(1), msb)},
      {"ED5", Concat(edmics.bytes(), msb)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ReadResult result;
    ASSERT_EQ(testkit::RunReader(env, c.tag, BytesInput(c.file, "in.g4"), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, result.image));
  }
}

TEST(G4Oracle, OurPayloadsDecodeInFax2tiff) {
  KRPLS_REQUIRE_TOOL("fax2tiff");
  KRPLS_REQUIRE_TOOL("tifftopnm");
  struct Case {
    const char* tag;
    size_t dataAt;
    int32_t width;  // coded
  };
  // Group 4 code does not state its width, so the tool must be told the coded one. Kofax rows fill
  // whole bytes: 1001 pixels take 126 bytes, which is 1008 pixels.
  const Case cases[] = {{"ATT", 26, 1001}, {"KFX", 512, 1008}};
  const Image image = OraclePicture(1001, 120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    testkit::FilterTestEnv env;
    const std::string path = env.Path("page.g4");
    ASSERT_EQ(testkit::RunWriter(env, c.tag, image, path), kOk);
    const Bytes file = testkit::ReadFileBytes(path);
    // testkit::Slice takes a start and a count; file.size() is more than what is left, so the
    // slice runs to the end of the file.
    const std::string raw = env.temp().WriteFile("payload.raw", Slice(file, c.dataAt, file.size()));
    const std::string tif = env.Path("payload.tif");
    const std::string pbm = env.Path("payload.pbm");
    std::string output;
    ASSERT_EQ(Shell("fax2tiff -4 -L -X " + std::to_string(c.width) + " -o " + Quote(tif) + " " +
                        Quote(raw) + " && tifftopnm " + Quote(tif) + " > " + Quote(pbm),
                    &output),
              0)
        << output;
    Image decoded;
    ASSERT_TRUE(testkit::ReadPnm(pbm, &decoded));
    // fax2tiff may count the end-of-facsimile block as a row or two: they stay white.
    ASSERT_GE(decoded.height, image.height);
    // Pixels lie row after row, one entry for each, so the product is the index of the first pixel
    // below the page.
    for (size_t i = size_t(image.height) * size_t(decoded.width); i < decoded.pixels.size(); ++i) {
      EXPECT_EQ(decoded.pixels[i], 0u) << "past the page: pixel " << i;
    }
    decoded.height = image.height;
    decoded.pixels.resize(size_t(image.height) * size_t(decoded.width));
    Image expected = testkit::MakeImage(c.width, image.height, 1);
    expected.palette = image.palette;
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < image.width; ++x) expected.Set(x, y, image.At(x, y));
    }
    EXPECT_TRUE(testkit::SamePixels(expected, decoded));
  }
}

// A tiled CALS file made of libtiff's Group 4 tiles in BER elements reads to its source.
Bytes Ber(uint8_t tag, const Bytes& contents) {
  // 0x84 announces four length bytes, highest first, which BER allows for short contents too:
  // three bytes get the length 84 00 00 00 03.
  Bytes out{tag, 0x84};
  const auto n = static_cast<uint32_t>(contents.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  return Concat(out, contents);
}

TEST(G4Oracle, TiledCalsOfTiffcpTiles) {
  KRPLS_REQUIRE_TOOL("tiffcp");
  KRPLS_REQUIRE_TOOL("pnmtotiff");
  testkit::FilterTestEnv env;
  // 900 by 600 needs two tiles of 512 each way. The right ones hold 388 columns of the picture,
  // the bottom ones 88 rows.
  const Image image = OraclePicture(900, 600);
  Bytes tiles;
  Bytes types;
  for (int32_t ty = 0; ty < 2; ++ty) {
    for (int32_t tx = 0; tx < 2; ++tx) {
      Image tile = testkit::MakeImage(512, 512, 1);
      tile.palette = image.palette;
      for (int32_t y = 0; y < 512; ++y) {
        for (int32_t x = 0; x < 512; ++x) {
          const int32_t ix = tx * 512 + x;
          const int32_t iy = ty * 512 + y;
          if (ix < image.width && iy < image.height) tile.Set(x, y, image.At(ix, iy));
        }
      }
      // Tiles go in from left to right, then from top to bottom, and each is a complete code that
      // starts from a white reference line.
      tiles = Concat(tiles, Ber(0x04, TiffcpStrip(env, tile, false)));
      types = Concat(types, {0x02, 0x01, 0x02});
    }
  }
  Bytes header(2048, ' ');
  const std::string fields[][2] = {{"0", "srcdocid: NONE"},
                                   {"768", "rtype: 2"},
                                   {"1024", "rpelcnt: 000900,000600"},
                                   {"1152", "rdensty: 0200"}};
  for (const auto& field : fields) {
    std::copy(field[1].begin(), field[1].end(), header.begin() + std::stoi(field[0]));
  }
  // The type list A9 sits in A2, and A2 in the set 31, which comes before the sequence 30 of tiles
  // inside A3.
  const Bytes set = Ber(0x31, Ber(0xA2, Ber(0xA9, types)));
  const Bytes file = Concat(header, Ber(0xA3, Concat(set, Ber(0x30, tiles))));
  ReadResult result;
  ASSERT_EQ(testkit::RunReader(env, "CAL", BytesInput(file, "tiled.cal"), &result), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, result.image));
}

}  // namespace
}  // namespace krpls::formats
