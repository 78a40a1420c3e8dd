// The CCITT coder against outside coders: pages coded by netpbm's pbmtog3 and by libtiff
// (tiffcp) decode to the bits of their source, and pages coded here decode with g3topbm
// and fax2tiff to the bits they came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/stream.h"
#include "formats/tiff_fax/ccitt.h"
#include "platform/dirs.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;

// Lets CoderPtr free a coder on every way out of a scope. The result of the destroy call is
// dropped because a deleter has no way to report it.
struct CoderDeleter {
  void operator()(CcittCoder* coder) const { (void)DestroyCcittCoder(coder); }
};
using CoderPtr = std::unique_ptr<CcittCoder, CoderDeleter>;

// A bilevel page: rows of (width + 7) / 8 bytes, 1 bits black, spare bits 0.
struct Page {
  int width = 0;
  std::vector<Bytes> rows;
  // Compares the width and then all rows. A page that was decoded short or long is unequal because
  // the row counts differ, so the tests need no separate check of the height.
  friend bool operator==(const Page&, const Page&) = default;
};

// Rounds up to whole bytes: 1728 gives 216, 1001 gives 126 (1008 / 8) and 4000 gives 500.
size_t RowBytes(int width) {
  return static_cast<size_t>(width + 7) / 8;
}

// Glyph-like strokes on white, and now and then a row of random runs.
Page TestPage(int width, int height, uint32_t seed) {
  // The page depends on the arguments alone, so a failing width can be run again with the same
  // build and gives the same page.
  std::mt19937 rng(seed);
  Page page{width, std::vector<Bytes>(static_cast<size_t>(height), Bytes(RowBytes(width), 0))};
  // Points left or right of the page are ignored, which keeps the spare bits of the last byte 0 as
  // page comparison needs. The row is not checked, so callers must keep y below the height.
  auto set = [&](int x, int y) {
    if (x >= 0 && x < width) {
      page.rows[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] |=
          static_cast<uint8_t>(0x80 >> (x % 8));
    }
  };
  // A band of glyphs starts only with more than 30 rows left below it. Glyphs are at most 27 rows
  // high, so `set` gets no row outside the page.
  for (int top = 10; top + 30 < height; top += 34 + static_cast<int>(rng() % 10)) {
    for (int x = 20 + static_cast<int>(rng() % 20); x + 20 < width;) {
      const int glyphWidth = 6 + static_cast<int>(rng() % 14);
      std::vector<int> strokes(1 + rng() % 3);
      for (int& s : strokes) s = static_cast<int>(rng() % static_cast<uint32_t>(glyphWidth));
      // The lower edge is drawn anew for each row: 14 rows are certain, then each further row may
      // be the last, up to 27.
      for (int y = top; y < top + 14 + static_cast<int>(rng() % 14); ++y) {
        for (int& s : strokes) {
          // Each stroke moves by at most one pixel per row, which gives the two-dimensional
          // schemes changes close to those of the row above. The limit of glyphWidth - 2 leaves
          // room for the stroke's second pixel.
          s = std::clamp(s + static_cast<int>(rng() % 3) - 1, 0, glyphWidth - 2);
          set(x + s, y);
          set(x + s + 1, y);
        }
      }
      x += glyphWidth + 3 + static_cast<int>(rng() % 6);
    }
  }
  // Rows 3, 32, 61 and so on have little in common with the rows around them, so the
  // two-dimensional schemes also meet changes far from their reference.
  for (size_t y = 3; y < page.rows.size(); y += 29) {
    bool black = rng() % 2 == 0;
    for (int x = 0; x < width;) {
      // About one run in three may be up to 2700 pixels long, the rest up to 40. A run may go past
      // the width; the inner loop cuts it there.
      const int len = 1 + static_cast<int>(rng() % (rng() % 3 == 0 ? 2700 : 40));
      for (int k = x; k < std::min(width, x + len); ++k) {
        if (black) set(k, static_cast<int>(y));
      }
      x += len;
      black = !black;
    }
  }
  // Runs of 2560 and more in both colours.
  if (width > 2700 && height > 2) {
    // With width 4000, row 1 is 2600 white and then 1400 black pixels, and row 2 is 2650 black and
    // then 1350 white. Neither the glyphs, which start at row 10, nor the random rows touch these
    // two.
    for (int x = 2600; x < width; ++x) set(x, 1);
    for (int x = 0; x < 2650; ++x) set(x, 2);
  }
  return page;
}

// The rows go out unchanged, because P4 has the same layout as Page: 1 is black, the leftmost
// pixel is in bit 7 and each row fills whole bytes.
Bytes PbmBytes(const Page& page) {
  const std::string header =
      "P4\n" + std::to_string(page.width) + " " + std::to_string(page.rows.size()) + "\n";
  Bytes out(header.begin(), header.end());
  for (const Bytes& row : page.rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// A raw PBM (P4), as netpbm writes it.
std::optional<Page> ParsePbm(const Bytes& file) {
  size_t at = 0;
  // Reads the next decimal number of the header after skipping white space and # comments. It
  // stops after nine digits, so the value fits even a 32-bit long, and gives nothing when no digit
  // is found.
  auto token = [&]() -> std::optional<long> {
    while (at < file.size()) {
      if (file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
      } else if (std::isspace(file[at])) {
        ++at;
      } else {
        break;
      }
    }
    long value = 0;
    size_t digits = 0;
    while (at < file.size() && std::isdigit(file[at]) && digits < 9) {
      value = value * 10 + (file[at++] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  };
  if (file.size() < 3 || file[0] != 'P' || file[1] != '4') return std::nullopt;
  at = 2;
  const auto width = token();
  const auto height = token();
  if (!width || !height || *width <= 0 || at >= file.size()) return std::nullopt;
  ++at;  // the one whitespace byte before the bits
  const size_t rowBytes = RowBytes(static_cast<int>(*width));
  // `at` is at most the file size here, since it was below it before the increment, so the
  // subtraction cannot wrap. Bytes after the last row are ignored.
  if (file.size() - at < rowBytes * static_cast<size_t>(*height)) return std::nullopt;
  Page page{static_cast<int>(*width), {}};
  for (long y = 0; y < *height; ++y, at += rowBytes) {
    page.rows.emplace_back(file.begin() + static_cast<long>(at),
                           file.begin() + static_cast<long>(at + rowBytes));
  }
  return page;
}

// --- TIFF ---

// A little-endian uncompressed bilevel TIFF, 0 bits white, the page in one strip.
Bytes UncompressedTiff(const Page& page) {
  const auto height = static_cast<uint32_t>(page.rows.size());
  const auto stripBytes = static_cast<uint32_t>(RowBytes(page.width) * height);
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t value;
  };
  constexpr uint16_t kShort = 3;
  constexpr uint16_t kLong = 4;
  const uint32_t entries = 9;
  // Header 8, entry count 2, nine entries of 12 and the 4-byte link to the next directory: the
  // pixels start at byte 122. Adding an entry means changing `entries`, and the offset follows.
  const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
  // TIFF wants the entries in ascending order of their tags. Rows per strip (278) equals the
  // height, which puts the whole page in one strip.
  const Entry ifd[entries] = {
      {256, kLong, static_cast<uint32_t>(page.width)},
      {257, kLong, height},
      {258, kShort, 1},
      {259, kShort, 1},
      {262, kShort, 0},
      {273, kLong, dataOffset},
      {277, kShort, 1},
      {278, kLong, height},
      {279, kLong, stripBytes},
  };
  testkit::ByteFixture f;
  f.Text("II").U16Le(42).U32Le(8).U16Le(entries);
  for (const Entry& e : ifd) {
    // Each field has a count of 1, so its value fits in the entry itself and no offset to outside
    // data is needed.
    f.U16Le(e.tag).U16Le(e.type).U32Le(1);
    if (e.type == kShort) {
      // A short value fills the first two bytes of the four-byte value field; the other two are
      // padding.
      f.U16Le(static_cast<uint16_t>(e.value)).U16Le(0);
    } else {
      f.U32Le(e.value);
    }
  }
  // A next-directory offset of 0 ends the list, so the file has one page.
  f.U32Le(0);
  for (const Bytes& row : page.rows) f.Append(row);
  return f.bytes();
}

// The initial values of compression, fillOrder and t4Options are the ones TIFF assumes when a file
// leaves the field out. Width and height have no such default and stay 0 if missing.
struct TiffStrip {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t compression = 1;
  uint32_t fillOrder = 1;
  uint32_t t4Options = 0;
  Bytes data;
};

// The first page's one strip and the fields that say how it is coded.
std::optional<TiffStrip> FindTiffStrip(const Bytes& file) {
  // Files of both byte orders are read, as a tool may write either. Each read below is checked
  // against the file size, and a directory that runs past the end gives nothing instead of a
  // partial strip.
  if (file.size() < 8) return std::nullopt;
  const bool little = file[0] == 'I' && file[1] == 'I';
  if (!little && !(file[0] == 'M' && file[1] == 'M')) return std::nullopt;
  auto u16 = [&](size_t at) -> std::optional<uint32_t> {
    // The first test keeps the subtraction in the second from wrapping when `at` lies beyond the
    // file.
    if (at > file.size() || file.size() - at < 2) return std::nullopt;
    return little ? file[at] | file[at + 1] << 8 : file[at] << 8 | file[at + 1];
  };
  auto u32 = [&](size_t at) -> std::optional<uint32_t> {
    // The low half comes first in a little-endian file and second in a big-endian one. In a
    // big-endian file the bytes 00 01 00 02 give high 1 and low 2, which is 0x00010002.
    const auto low = u16(at + (little ? 0 : 2));
    const auto high = u16(at + (little ? 2 : 0));
    if (!low || !high) return std::nullopt;
    return *low | *high << 16;
  };
  // An empty optional is unequal to 42, so a failed read is turned down here too.
  if (u16(2) != 42u) return std::nullopt;
  const auto ifd = u32(4);
  const auto count = ifd ? u16(*ifd) : std::nullopt;
  if (!count) return std::nullopt;
  TiffStrip strip;
  std::optional<uint32_t> offset;
  std::optional<uint32_t> length;
  for (uint32_t k = 0; k < *count; ++k) {
    const size_t at = size_t{*ifd} + 2 + size_t{k} * 12;
    const auto tag = u16(at);
    const auto type = u16(at + 2);
    const auto n = u32(at + 4);
    if (!tag || !type || !n) return std::nullopt;
    // A short must be read as two bytes: in a big-endian file a four-byte read would return it
    // shifted up by 16 bits. Other types are read as 32 bits, which is enough for the fields kept
    // below.
    const auto value = *type == 3 ? u16(at + 8) : u32(at + 8);
    if (!value) return std::nullopt;
    // With more than one strip the field no longer holds the one offset or length that is wanted,
    // so the file is refused.
    if ((*tag == 273 || *tag == 279) && *n != 1) return std::nullopt;  // one strip only
    if (*tag == 256) strip.width = *value;
    if (*tag == 257) strip.height = *value;
    if (*tag == 259) strip.compression = *value;
    if (*tag == 266) strip.fillOrder = *value;
    if (*tag == 292) strip.t4Options = *value;
    if (*tag == 273) offset = value;
    if (*tag == 279) length = value;
  }
  if (!offset || !length || *offset > file.size() || file.size() - *offset < *length) {
    return std::nullopt;
  }
  strip.data.assign(file.begin() + *offset, file.begin() + *offset + *length);
  return strip;
}

class CcittOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generated file beside the program, whatever the working directory holds.
    const std::string path = platform::ProgramDirectory() + "DAD.RES";
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // code tables.
    ASSERT_EQ(core::OpenResourceFile(&resources_, path.c_str(), core::kIFileTypeResource), 0);
  }
  void TearDown() override { (void)core::CloseResourceFile(resources_); }

  CoderPtr MakeCoder(int width, uint8_t bitOrder) {
    CcittCoder* coder = nullptr;
    // The width must fit in an int16_t. EXPECT is used because ASSERT cannot return from a
    // function that has a result.
    EXPECT_EQ(CreateCcittCoder(&coder, resources_, {static_cast<int16_t>(width), bitOrder}), 0);
    return CoderPtr(coder);
  }

  // Decodes `height` rows (or up to the end of the page when height is 0).
  Page Decode(const Bytes& data, int width, size_t height, CcittScheme scheme, uint8_t bitOrder) {
    // Each page gets a new coder, since a coder carries its bit position and the previous line
    // from row to row.
    CoderPtr coder = MakeCoder(width, bitOrder);
    FaxByteReader reader;
    InitFaxMemoryReader(&reader, data);
    Page page{width, {}};
    Bytes row(RowBytes(width));
    while (height == 0 || page.rows.size() < height) {
      const int r = DecodeCcittRow(&reader, coder.get(), scheme, row);
      // Both the end of the page and an error stop the loop here. An early error shows up in the
      // caller's comparison as missing rows.
      if (r != 1) break;
      page.rows.push_back(row);
    }
    // The decoder counts invalid codes and carries on, so the count must be checked as well as the
    // rows.
    EXPECT_EQ(coder->errors, 0) << "invalid codes";
    return page;
  }

  Bytes Encode(const Page& page, CcittScheme scheme, uint8_t bitOrder) {
    CoderPtr coder = MakeCoder(page.width, bitOrder);
    Bytes out;
    // A lambda without captures can serve as the writer's plain function pointer; `out` reaches it
    // through the context pointer and must outlive the writer.
    const FaxByteWriter writer{[](void* ctx, uint8_t byte) -> Result {
                                 static_cast<Bytes*>(ctx)->push_back(byte);
                                 return 0;
                               },
                               &out};
    for (size_t y = 0; y < page.rows.size(); ++y) {
      // Rows 0, 3, 6 and so on ask for one-dimensional coding. A G3 2-D page so mixes both kinds
      // of line and begins with one that needs no reference.
      EXPECT_EQ(EncodeCcittRow(&writer, coder.get(), page.rows[y], scheme, y % 3 == 0), 0);
    }
    EXPECT_EQ(EndCcittPage(&writer, coder.get(), scheme), 0);
    return out;
  }

  // Runs a shell command line (the paths are our own temporary ones).
  static int Shell(const std::string& command, std::string* output = nullptr) {
    // The netpbm tools write their result to standard output, so a shell is needed for the
    // redirection. The other tools name their output file and are run directly.
    return testkit::RunTool({"sh", "-c", command}, output);
  }

  core::IFile* resources_ = nullptr;
  testkit::TempDir temp_{"krpls_ccitt_"};
};

// The fax width, one that is not a multiple of 8, and one whose runs need the extended
// make-up codes.
const int kWidths[] = {1728, 1001, 4000};

TEST_F(CcittOracleTest, PagesFromPbmtog3DecodeToTheirSource) {
  KRPLS_REQUIRE_TOOL("pbmtog3");
  for (int width : kWidths) {
    const Page page = TestPage(width, 300, static_cast<uint32_t>(width));
    const std::string pbm = temp_.WriteFile("in.pbm", PbmBytes(page));
    for (bool reversed : {false, true}) {
      const std::string g3 = temp_.Path("out.g3");
      // Without -nofixedwidth pbmtog3 would bring the page to the standard fax width, and the
      // pages of 1001 and 4000 pixels would not match their source.
      ASSERT_EQ(Shell(std::string("pbmtog3 -nofixedwidth ") + (reversed ? "-reversebits " : "") +
                      "'" + pbm + "' > '" + g3 + "'"),
                0);
      const Bytes coded = testkit::ReadFileBytes(g3);
      const uint8_t order = reversed ? 0 : kCcittReadMsbFirst;
      // Height 0 decodes up to the end-of-page codes, so an extra row fails the comparison just as
      // a missing one does.
      EXPECT_EQ(Decode(coded, width, 0, CcittScheme::kG3OneD, order), page)
          << "width " << width << (reversed ? " reversed" : "");
    }
  }
}

TEST_F(CcittOracleTest, PagesFromTiffcpDecodeToTheirSource) {
  KRPLS_REQUIRE_TOOL("tiffcp");
  struct Case {
    const char* compression;
    const char* fillOrder;
    CcittScheme scheme;
  };
  const Case cases[] = {
      {"g3", "msb2lsb", CcittScheme::kG3OneD},    {"g3:2d", "msb2lsb", CcittScheme::kG3TwoD},
      {"g4", "msb2lsb", CcittScheme::kG4},        {"g3", "lsb2msb", CcittScheme::kG3OneD},
      {"g3:2d", "lsb2msb", CcittScheme::kG3TwoD}, {"g4", "lsb2msb", CcittScheme::kG4},
  };
  for (int width : kWidths) {
    const Page page = TestPage(width, 300, 77u + static_cast<uint32_t>(width));
    const std::string source = temp_.WriteFile("plain.tif", UncompressedTiff(page));
    for (const Case& c : cases) {
      const std::string label =
          std::string(c.compression) + " " + c.fillOrder + " width " + std::to_string(width);
      const std::string coded = temp_.Path("coded.tif");
      std::string output;
      // The -r option asks for strips as high as the page, because FindTiffStrip accepts one strip
      // only.
      ASSERT_EQ(testkit::RunTool({"tiffcp", "-c", c.compression, "-f", c.fillOrder, "-r",
                                  std::to_string(page.rows.size()), source, coded},
                                 &output),
                0)
          << output;
      const auto strip = FindTiffStrip(testkit::ReadFileBytes(coded));
      ASSERT_TRUE(strip.has_value()) << label;
      // These checks make sure tiffcp did what was asked before its data is judged. Both G3 forms
      // have compression 3, and bit 0 of the T4 options tells 2-D from 1-D.
      ASSERT_EQ(strip->width, static_cast<uint32_t>(width)) << label;
      ASSERT_EQ(strip->compression, c.scheme == CcittScheme::kG4 ? 4u : 3u) << label;
      ASSERT_EQ(strip->t4Options & 1, c.scheme == CcittScheme::kG3TwoD ? 1u : 0u) << label;
      // The order is taken from the file's own field, not from the case. Fill order 2 means the
      // first pixel is in the lowest bit, which the decoder reads with order 0.
      const uint8_t order = strip->fillOrder == 2 ? 0 : kCcittReadMsbFirst;
      // Passing the row count ends decoding after the last row, so the strip need not have
      // end-of-page codes.
      EXPECT_EQ(Decode(strip->data, width, page.rows.size(), c.scheme, order), page) << label;
    }
  }
}

TEST_F(CcittOracleTest, OurG3PagesDecodeWithG3topbm) {
  KRPLS_REQUIRE_TOOL("g3topbm");
  for (int width : kWidths) {
    const Page page = TestPage(width, 300, 5u + static_cast<uint32_t>(width));
    for (bool reversed : {false, true}) {
      const std::string g3 = temp_.WriteFile(
          "ours.g3", Encode(page, CcittScheme::kG3OneD, reversed ? kCcittWriteLsbFirst : 0));
      const std::string pbm = temp_.Path("back.pbm");
      std::string output;
      // With -stop_error g3topbm fails at the first bad line, where it would otherwise patch the
      // line and go on. No width is passed, so the width it finds is part of the comparison.
      ASSERT_EQ(Shell(std::string("g3topbm -stop_error ") + (reversed ? "-reversebits " : "") +
                          "'" + g3 + "' > '" + pbm + "'",
                      &output),
                0)
          << output;
      const auto back = ParsePbm(testkit::ReadFileBytes(pbm));
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, page) << "width " << width << (reversed ? " reversed" : "");
    }
  }
}

TEST_F(CcittOracleTest, OurPagesDecodeWithFax2tiff) {
  KRPLS_REQUIRE_TOOL("fax2tiff");
  KRPLS_REQUIRE_TOOL("tiffcp");
  struct Case {
    const char* label;
    CcittScheme scheme;
    const char* option;
  };
  const Case cases[] = {
      {"G3 1-D", CcittScheme::kG3OneD, "-1"},
      {"G3 2-D", CcittScheme::kG3TwoD, "-2"},
      {"G4", CcittScheme::kG4, "-4"},
  };
  for (int width : kWidths) {
    const Page page = TestPage(width, 300, 9u + static_cast<uint32_t>(width));
    for (const Case& c : cases) {
      for (bool reversed : {false, true}) {
        const std::string label =
            std::string(c.label) + " width " + std::to_string(width) + (reversed ? " LSB" : " MSB");
        const std::string raw =
            temp_.WriteFile("ours.fax", Encode(page, c.scheme, reversed ? kCcittWriteLsbFirst : 0));
        const std::string fax = temp_.Path("fax.tif");
        const std::string plain = temp_.Path("plain.tif");
        std::string output;
        // Raw fax data says nothing about its scheme, bit order or width, so all three are given
        // as options.
        ASSERT_EQ(testkit::RunTool({"fax2tiff", c.option, reversed ? "-L" : "-M", "-X",
                                    std::to_string(width), "-o", fax, raw},
                                   &output),
                  0)
            << label << ": " << output;
        // The messages are searched as well, so that a bad code is noticed even when the exit
        // status is 0.
        EXPECT_EQ(output.find("Bad code"), std::string::npos) << label << ": " << output;
        // Converting to an uncompressed file leaves only rows of pixels to compare. The strip
        // height of 100000 is far above the 306 rows accepted below, so all rows land in one
        // strip.
        ASSERT_EQ(
            testkit::RunTool({"tiffcp", "-c", "none", "-f", "msb2lsb", "-r", "100000", fax, plain},
                             &output),
            0)
            << label << ": " << output;
        const auto strip = FindTiffStrip(testkit::ReadFileBytes(plain));
        ASSERT_TRUE(strip.has_value()) << label;
        ASSERT_EQ(strip->compression, 1u) << label;
        Page back{static_cast<int>(strip->width), {}};
        const size_t rowBytes = RowBytes(back.width);
        // Cuts the strip into rows; bytes short of a full row at the end would be left out.
        for (size_t at = 0; at + rowBytes <= strip->data.size(); at += rowBytes) {
          back.rows.emplace_back(strip->data.begin() + static_cast<long>(at),
                                 strip->data.begin() + static_cast<long>(at + rowBytes));
        }
        // fax2tiff keeps the end-of-page codes as empty (white) lines.
        ASSERT_GE(back.rows.size(), page.rows.size()) << label;
        // The 300 rows may come back as up to 306, since a G3 page ends with six end-of-line
        // codes. The surplus must be white and is cut off before the pages are compared.
        ASSERT_LE(back.rows.size(), page.rows.size() + 6) << label;
        for (size_t y = page.rows.size(); y < back.rows.size(); ++y) {
          EXPECT_EQ(back.rows[y], Bytes(rowBytes, 0)) << label << ": row " << y;
        }
        back.rows.resize(page.rows.size());
        EXPECT_EQ(back, page) << label;
      }
    }
  }
}

}  // namespace
}  // namespace krpls::formats
