// DCX and faxable PCX against GraphicsMagick and netpbm: GraphicsMagick's DCX files read
// as it decodes them, and it reads ours; each page of our DCX files, cut at its offset,
// and our FCX files are PCX files that pcxtoppm reads. (ImageMagick 6 shows 1-bit DCX
// inverted, so it judges none of them.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/bitmap/dcx.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::Image;
using testkit::PnmFormat;

// Running through sh -c lets callers use redirections, cd and &&. A nonzero exit records a failure
// with the command and its output without ending the test; the false returned lets the caller stop
// or skip what depends on the command.
bool Shell(const std::string& command) {
  std::string output;
  const int status = testkit::RunTool({"sh", "-c", command}, &output);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return status == 0;
}

// The calls share one decoded.ppm in the environment, so the picture is read back before the next
// call replaces it. If the command fails, nothing is read and the Image is returned as
// constructed.
Image Decode(testkit::FilterTestEnv& env, const std::string& command) {
  const std::string ppm = env.Path("decoded.ppm");
  Image image;
  if (Shell(command + " > '" + ppm + "'")) {
    EXPECT_TRUE(testkit::ReadPnm(ppm, &image));
  }
  return image;
}

// Index 0 is black, 1 white. In row 0, x = 0 gives 0 (black), x = 1 gives 3 (white) and x = 3
// gives 9 % 7 = 2 (black). The seed sets how far the pattern shifts from row to row, which tells
// two pages apart.
Image Bits(int32_t width, int32_t height, int seed) {
  Image image = testkit::MakeImage(width, height, 1);
  image.palette = {{0, 0, 0}, {255, 255, 255}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, (x * 3 + y * seed) % 7 < 3 ? 0 : 1);
  }
  return image;
}

// Little-endian; b must hold at least at + 4 bytes. The top byte is widened before its shift
// because a uint8_t promotes to int, which has no room for a set bit 31.
uint32_t U32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(DcxOracle, GraphicsMagickFilesReadAsItDecodesThem) {
  KRPLS_REQUIRE_TOOL("gm");
  testkit::FilterTestEnv env;
  const Image pages[] = {Bits(45, 13, 2), Bits(17, 30, 5)};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        testkit::WritePnm(env.Path("p" + std::to_string(i) + ".pbm"), pages[i], PnmFormat::kPbm));
  }
  const std::string dir = env.temp().Dir();
  ASSERT_TRUE(Shell("cd '" + dir + "' && gm convert p0.pbm p1.pbm gm.dcx"));
  testkit::ReadResult ours;
  ASSERT_EQ(testkit::RunReader(env, dcxReaderDriver, testkit::FileInput(env.Path("gm.dcx")), &ours),
            kOk);
  // The first page is held against GraphicsMagick's decoding and then against the pixels it was
  // made from. The name is joined to dir without a slash, so dir has to end with one.
  EXPECT_TRUE(
      testkit::SamePixels(Decode(env, "gm convert '" + dir + "gm.dcx[0]' ppm:-"), ours.image));
  EXPECT_TRUE(testkit::SamePixels(pages[0], ours.image));
  ASSERT_EQ(ours.items.size(), 1u);
  // Two pages give one item, which carries the second page's width 17 and height 30 as 16-bit
  // little-endian words.
  EXPECT_EQ(ours.items[0].payload, (Bytes{17, 0, 30, 0, 0, 0, 0, 0}));
}

// A DCX of netpbm's 8-bit PCX pages, a colour page before a grey one: each page in its
// own palette, page by page through the program as pcxtoppm decodes the pages.
TEST(DcxOracle, EightBitPagesKeepTheirOwnPalettes) {
  KRPLS_REQUIRE_TOOL("ppmtopcx");
  KRPLS_REQUIRE_TOOL("pcxtoppm");
  KRPLS_REQUIRE_TOOL("gm");
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_dcx_home_");
  Image colour = testkit::MakeImage(29, 11, 24);
  Image grey = testkit::MakeImage(17, 8, 24);
  for (int32_t y = 0; y < 11; ++y) {
    for (int32_t x = 0; x < 29; ++x) {
      // Red takes at most 80 values, up to 79 * 3 = 237, and the lower bytes are 0, 0x2080 or
      // 0x4100: at most 240 colours, so the page fits a 256-entry palette.
      colour.Set(x, y, static_cast<uint32_t>((x * 41 + y * 13) % 80 * 3) << 16 | 0x2080u * (x % 3));
    }
  }
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 17; ++x) grey.Set(x, y, static_cast<uint32_t>(x * 15) * 0x010101);
  }
  const Image* pictures[] = {&colour, &grey};
  Bytes dcx = {0xB1, 0x68, 0xDE, 0x3A};
  // The whole table starts as zeros, so the two entries filled in below are followed by a 0 that
  // ends it.
  dcx.resize(4 + 4 * 1024, 0);
  for (int i = 0; i < 2; ++i) {
    const std::string name = env.Path("page" + std::to_string(i));
    ASSERT_TRUE(testkit::WritePnm(name + ".ppm", *pictures[i], PnmFormat::kPpm));
    ASSERT_TRUE(Shell("ppmtopcx -8bit '" + name + ".ppm' > '" + name + ".pcx' 2>/dev/null"));
    const Bytes page = testkit::ReadFileBytes(name + ".pcx");
    ASSERT_GT(page.size(), 66u);
    // Byte 3 of a PCX header is the bits per pixel, byte 65 the number of planes. A page of three
    // colour planes would have no palette to keep.
    ASSERT_EQ(page[3], 8);
    ASSERT_EQ(page[65], 1) << "ppmtopcx wrote other than one 8-bit plane";
    // Taken before the page is appended: 4100 for the first page, 4100 plus the first page's size
    // for the second.
    const auto offset = static_cast<uint32_t>(dcx.size());
    for (int b = 0; b < 4; ++b) dcx[4 + 4 * i + b] = static_cast<uint8_t>(offset >> (8 * b));
    dcx.insert(dcx.end(), page.begin(), page.end());
  }
  const std::string source = env.temp().WriteFile("two.dcx", dcx);
  std::string output;
  ASSERT_EQ(testkit::RunProgram(home, {source, env.Path("out.bmp")}, &output), 0) << output;
  const char* outputs[] = {"out.bmp", "out2.bmp"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Image ours = Decode(env, "gm convert '" + env.Path(outputs[i]) + "' ppm:-");
    const std::string page = env.Path("page" + std::to_string(i) + ".pcx");
    EXPECT_TRUE(testkit::SamePixels(Decode(env, "pcxtoppm '" + page + "'"), ours));
  }
}

// Our fax pages: 1728 pixels, the picture after the HOFF margin, white elsewhere.
Image FaxLine(const Image& page, int32_t left) {
  Image line = testkit::MakeImage(1728, page.height, 1);
  line.palette = {{0, 0, 0}, {255, 255, 255}};
  for (int32_t y = 0; y < page.height; ++y) {
    for (int32_t x = 0; x < 1728; ++x) {
      const bool inside = x >= left && x - left < page.width;
      line.Set(x, y, inside ? page.At(x - left, y) : 1);
    }
  }
  return line;
}

TEST(DcxOracle, OurPagesReadInGraphicsMagickAndPcxtoppm) {
  KRPLS_REQUIRE_TOOL("gm");
  KRPLS_REQUIRE_TOOL("pcxtoppm");
  for (const char* tag : {"DCX", "FCX"}) {
    SCOPED_TRACE(tag);
    const bool dcx = std::string(tag) == "DCX";
    testkit::FilterTestEnv env;
    // Half an inch at 200 pixels per inch (254000 / 1270) is the margin of 100 that FaxLine gets
    // below.
    env.Set((std::string(tag) + "HOFF").c_str(), "0.5");
    const Image pages[] = {Bits(400, 30, 3), Bits(1000, 12, 4)};
    testkit::HandExport run(env, dcx ? dcxWriterDriver : fcxWriterDriver, "PCX", tag, 1270);
    ASSERT_EQ(run.Open(pages[0].width, pages[0].height), kOk);
    const int count = dcx ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        // EndPage takes the size of the page that follows, so it comes before that page's rows.
        ASSERT_EQ(run.EndPage(pages[i].width, pages[i].height), kOk);
      }
      const Image& page = pages[i];
      ASSERT_EQ(
          run.Rows(
              0, page.height, [&page](int32_t x, int32_t y) { return page.At(x, y) == 0; }, true),
          kOk);
    }
    ASSERT_EQ(run.Close(), kOk);
    const Bytes file = run.bytes();
    const std::string path = env.temp().WriteFile(dcx ? "ours.dcx" : "ours.fcx", file);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const Image expected = FaxLine(pages[i], 100);
      const std::string gm = dcx ? "gm convert '" + path + "[" + std::to_string(i) + "]' ppm:-"
                                 : "gm convert 'pcx:" + path + "' ppm:-";
      EXPECT_TRUE(testkit::SamePixels(expected, Decode(env, gm)));
      // Table entry i lies at 4 + 4 * i. The slice runs to the end of the file, so page 0 is
      // handed over with page 1 still behind it.
      const size_t offset = dcx ? U32At(file, 4 + 4 * size_t(i)) : 0;
      const std::string page = env.temp().WriteFile(
          "page.pcx", Bytes(file.begin() + static_cast<ptrdiff_t>(offset), file.end()));
      EXPECT_TRUE(testkit::SamePixels(expected, Decode(env, "pcxtoppm '" + page + "'")));
    }
  }
}

}  // namespace
}  // namespace krpls::formats
