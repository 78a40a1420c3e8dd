// The header fax formats against netpbm and libtiff: their pages are T.4 one-dimensional
// code, so with the header cut off (CAN: the descriptor, and an end of line put first;
// DXN, JET, TRI and TBF: the line framing turned into ends of line; OAZ: each page cut at
// its offset) g3topbm and fax2tiff decode them to the
// bits they came from; and pages pbmtog3 coded, put behind the formats' headers, read here
// to the bits of their source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::Image;
using testkit::ReadResult;

Image OraclePage(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 29 == 0 || (x * 7 + y * 3) % 61 < 2 || (x > 300 && x < 300 + 3 * y);
  });
}

struct Format {
  const char* tag;
  size_t headerBytes;
  bool lsbFirst;
  size_t trailerBytes;
};
constexpr Format kFormats[] = {
    {"ADT", 160, true, 0},  {"SMF", 16, true, 0},   {"EZF", 0, false, 0},
    {"JTF", 8, true, 0},    {"TEF", 16, true, 0},   {"SCI", 3, true, 1},
    {"PRD", 128, true, 0},  {"RIC", 256, true, 0},  {"WPF", 54, false, 0},
    {"F96", 1024, true, 0}, {"BRK", 128, false, 0}, {"CAN", 32, true, 0},
    {"OAZ", 1024, true, 0},
};

// The page with the header cut off, as a bare G3 page.
Bytes BarePage(const Format& f, const Bytes& file) {
  Bytes page = testkit::Slice(file, f.headerBytes, file.size() - f.headerBytes - f.trailerBytes);
  // CAN's first row has no end of line in front of it.
  if (std::string(f.tag) == "CAN") page = testkit::Concat({0x00, 0x80}, page);
  return page;
}

// DXN lines (1B 2B code 00 00) with each marker turned into an end of line, 00 01. A
// marker follows two zero bytes, which no line's code holds.
Bytes DexNetToG3(const Bytes& file) {
  Bytes out;
  size_t i = file.size() >= 2 && file[0] == 0x1B && file[1] == 0x1B ? 2 : 0;
  for (; i < file.size(); ++i) {
    const bool marker = i + 1 < file.size() && file[i] == 0x1B && file[i + 1] == 0x2B &&
                        (out.empty() || (out.size() >= 2 && out[out.size() - 1] == 0 &&
                                         out[out.size() - 2] == 0));
    if (marker) {
      out.push_back(0x00);
      out.push_back(0x01);
      ++i;
    } else {
      out.push_back(file[i]);
    }
  }
  return out;
}

// JET records (a 16-bit length and the line's code) behind "FX" 01 00, each length
// turned into an end of line (00 80, least significant bit first), to the empty record.
// TRI records are the byte 55 and a JET record, MSB-first, from offset 256 (end of line
// 00 01).
Bytes RecordsToG3(const Bytes& file, size_t start, size_t markBytes, const Bytes& endOfLine) {
  Bytes out;
  for (size_t i = start; i + markBytes + 2 <= file.size();) {
    i += markBytes;
    const size_t length = file[i] | size_t{file[i + 1]} << 8;
    if (length == 0 || i + 2 + length > file.size()) break;
    out = testkit::Concat(testkit::Concat(out, endOfLine), testkit::Slice(file, i + 2, length));
    i += 2 + length;
  }
  return out;
}

::testing::AssertionResult DecodesTo(const testkit::FilterTestEnv& env, const Bytes& page,
                                     bool lsbFirst, const Image& expected) {
  const std::string g3 = env.temp().WriteFile("page.g3", page);
  const std::string pbm = env.Path("page.pbm");
  const std::string tif = env.Path("page.tif");
  const std::vector<std::string> commands = {
      std::string("g3topbm") + (lsbFirst ? " -reversebits" : "") + " '" + g3 + "' > '" + pbm + "'",
      std::string("fax2tiff -1 ") + (lsbFirst ? "-L" : "-M") + " -o '" + tif + "' '" + g3 +
          "' && tifftopnm '" + tif + "' > '" + pbm + "'",
  };
  for (const std::string& command : commands) {
    std::string output;
    if (testkit::RunTool({"sh", "-c", command}, &output) != 0) {
      return ::testing::AssertionFailure() << command << ": " << output;
    }
    Image decoded;
    if (auto r = testkit::ReadPnm(pbm, &decoded); !r) return r << " (" << command << ")";
    // fax2tiff makes a white row of each end of line of the page end (six at most).
    const int32_t extra = decoded.height - expected.height;
    if (extra > 0 && extra <= 6 && decoded.width == expected.width) {
      for (int32_t y = expected.height; y < decoded.height; ++y) {
        for (int32_t x = 0; x < decoded.width; ++x) {
          if (decoded.At(x, y) != 0) {
            return ::testing::AssertionFailure() << "row " << y << " after the page is not white ("
                                                 << command << ")";
          }
        }
      }
      decoded.height = expected.height;
      decoded.pixels.resize(static_cast<size_t>(decoded.width) * decoded.height);
    }
    if (auto r = testkit::SamePixels(expected, decoded); !r) return r << " (" << command << ")";
  }
  return ::testing::AssertionSuccess();
}

TEST(HeaderFaxOracle, OurPagesDecodeInG3topbmAndFax2tiff) {
  KRPLS_REQUIRE_TOOL("g3topbm");
  KRPLS_REQUIRE_TOOL("fax2tiff");
  KRPLS_REQUIRE_TOOL("tifftopnm");
  const Image image = OraclePage(60);
  testkit::WriteOptions options;
  options.pitchX = options.pitchY = 1270;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.tag);
    testkit::FilterTestEnv env;
    const Bytes file = testkit::WriteToBytes(env, f.tag, image, options);
    ASSERT_GT(file.size(), f.headerBytes);
    EXPECT_TRUE(DecodesTo(env, BarePage(f, file), f.lsbFirst, image));
  }
  testkit::FilterTestEnv env;
  const Bytes dxn = testkit::WriteToBytes(env, "DXN", image, options);
  EXPECT_TRUE(DecodesTo(env, DexNetToG3(dxn), false, image)) << "DXN";
  const Bytes jet = testkit::WriteToBytes(env, "JET", image, options);
  EXPECT_TRUE(DecodesTo(env, RecordsToG3(jet, 4, 0, {0x00, 0x80}), true, image)) << "JET";
  const Bytes tri = testkit::WriteToBytes(env, "TGS", image, options);
  EXPECT_TRUE(DecodesTo(env, RecordsToG3(tri, 256, 1, {0x00, 0x01}), false, image)) << "TRI";
  // TBF records are 20, a length and the code with its fill, from offset 256.
  const Bytes tbf = testkit::WriteToBytes(env, "TBF", image, options);
  EXPECT_TRUE(DecodesTo(env, RecordsToG3(tbf, 256, 1, {0x00, 0x01}), false, image)) << "TBF";
}

// Each page of a file of several, cut at the offsets its directory gives (the later ones
// with an end of line put first), is a G3 page of its own.
TEST(HeaderFaxOracle, EveryOazPageDecodesInG3topbmAndFax2tiff) {
  KRPLS_REQUIRE_TOOL("g3topbm");
  KRPLS_REQUIRE_TOOL("fax2tiff");
  KRPLS_REQUIRE_TOOL("tifftopnm");
  testkit::FilterTestEnv env;
  env.Set("OAZMPAGE", "ON");
  const int32_t rows[3] = {20, 35, 12};
  std::vector<Image> pages;
  for (int32_t r : rows) pages.push_back(OraclePage(r));
  testkit::HandExport run(env, oazWriterDriver, "CG3", "OAZ", 1270);
  ASSERT_EQ(run.Open(kFaxLineWidth, rows[0]), kOk);
  for (int page = 0; page < 3; ++page) {
    if (page > 0) {
      ASSERT_EQ(run.EndPage(kFaxLineWidth, rows[page]), kOk);
    }
    const Image& image = pages[static_cast<size_t>(page)];
    ASSERT_EQ(run.Rows(0, rows[page], [&](int32_t x, int32_t y) { return image.At(x, y) != 0; },
                       true),
              kOk);
  }
  ASSERT_EQ(run.Close(), kOk);
  const Bytes file = run.bytes();
  ASSERT_GT(file.size(), 1024u);
  ASSERT_EQ(file[8], 3);
  size_t start = 1024;
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const size_t length = file[61 + 6 * page] | size_t{file[62 + 6 * page]} << 8 |
                          size_t{file[63 + 6 * page]} << 16;
    Bytes code = testkit::Slice(file, start, length);
    if (page > 0) code = testkit::Concat({0x00, 0x80}, code);
    EXPECT_TRUE(DecodesTo(env, code, true, pages[static_cast<size_t>(page)]));
    start += length;
  }
}

TEST(HeaderFaxOracle, Pbmtog3PagesBehindOurHeadersReadHere) {
  KRPLS_REQUIRE_TOOL("pbmtog3");
  const Image image = OraclePage(50);
  testkit::WriteOptions options;
  options.pitchX = options.pitchY = 1270;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.tag);
    testkit::FilterTestEnv env;
    const std::string pbm = env.Path("page.pbm");
    const std::string g3 = env.Path("page.g3");
    ASSERT_TRUE(testkit::WritePnm(pbm, image, testkit::PnmFormat::kPbm));
    std::string output;
    ASSERT_EQ(testkit::RunTool({"sh", "-c", std::string("pbmtog3") +
                                                (f.lsbFirst ? " -reversebits" : "") + " '" + pbm +
                                                "' > '" + g3 + "'"},
                               &output),
              0)
        << output;
    const Bytes code = testkit::ReadFileBytes(g3);
    // The header our writer makes for this page, with the tool's code behind it.
    const Bytes ours = testkit::WriteToBytes(env, f.tag, image, options);
    testkit::ByteFixture file;
    // ADT's lead bytes decode as junk codes that can swallow a short end of line: its
    // page start, an end of line of 23 zero bits, stays in front of the tool's code.
    const size_t kept = std::string(f.tag) == "ADT" ? 3 : 0;
    file.Append(testkit::Slice(ours, 0, f.headerBytes + kept)).Append(code);
    if (std::string(f.tag) == "CAN") file.PatchU32Le(25, static_cast<uint32_t>(code.size()));
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, f.tag, BytesInput(file.bytes()), &read), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, read.image));
  }
}

}  // namespace
}  // namespace krpls::formats
