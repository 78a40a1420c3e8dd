// TIFF reader, driven through its driver record (and the reader table) over files built
// entry by entry.
#include "formats/tiff_fax/tiff_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/jpeg.h"
#include "raster/band.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::BytesInput;
using testkit::Compare;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::ReadResult;
using tifftest::Bytes;
using tifftest::TiffBuilder;

using namespace tifftest::values;

// The comments below call these three operators by number: 22 ends a page, 23 carries a palette
// and 18 is the record without effect.
constexpr uint16_t kOpEndPage = engine::MakeOpWord(engine::GraphicalOp::EndPage);
constexpr uint16_t kOpPalette = engine::MakeOpWord(engine::GraphicalOp::Palette);
constexpr uint16_t kOpNop = engine::MakeOpWord(engine::GraphicalOp::Nop);

std::string SamplePath(const std::string& name) {
  return std::string(KRPLS_TEST_DATA) + "/formats/tiff/" + name;
}

// Hands back the reader's code unchecked, so that the tests of refused files can compare it with
// the error they expect.
Result ReadTiff(FilterTestEnv& env, const Bytes& file, ReadResult* result,
                const testkit::ReadOptions& options = {}) {
  return testkit::RunReader(env, tiffReaderDriver, BytesInput(file, "input.tif"), result, options);
}

bool HasNotice(const ReadResult& r, int16_t code) {
  return std::find(r.notices.begin(), r.notices.end(), code) != r.notices.end();
}

// Values of `bits` bits packed from bit 7 down, each row starting on a byte.
Bytes PackRows(const Image& image, int bits) {
  // Bits are counted from the start of the row, most significant bit of each value first. Three
  // 4-bit pixels 5, 10 and 3 make 12 bits, so two bytes: 0x5A 0x30.
  Bytes out;
  for (int32_t y = 0; y < image.height; ++y) {
    size_t used = 0;
    const size_t start = out.size();
    // The new row starts out as zeros, so the loop only has to set the one bits, and the padding
    // after the last pixel stays zero.
    out.resize(start + (size_t(image.width) * size_t(bits) + 7) / 8, 0);
    for (int32_t x = 0; x < image.width; ++x) {
      const uint32_t v = image.At(x, y);
      for (int b = bits - 1; b >= 0; --b, ++used) {
        if ((v >> b) & 1) out[start + used / 8] |= static_cast<uint8_t>(0x80 >> (used % 8));
      }
    }
  }
  return out;
}

// The rows of image from first, count of them.
Bytes RowsOf(const Bytes& packed, const Image& image, int bits, int32_t first, int32_t count) {
  // The same row size as in PackRows, so bits must be the value the rows were packed with. The
  // image only lends its width, and first + count must not pass its height. For 7 pixels of 8
  // bits, rows 4 and 5 are bytes 28 to 41.
  const size_t rowBytes = (size_t(image.width) * size_t(bits) + 7) / 8;
  return Bytes(packed.begin() + static_cast<std::ptrdiff_t>(rowBytes * size_t(first)),
               packed.begin() + static_cast<std::ptrdiff_t>(rowBytes * size_t(first + count)));
}

Image Indexed(int32_t width, int32_t height, uint8_t depth, uint32_t seed = 1) {
  Image image = testkit::MakeImage(width, height, depth);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // The products are formed before the shift, and the mask keeps the value within depth bits.
    // With seed 1 and depth 8, pixel 0 is 0 and pixel 1 is 187. The values repeat from run to run,
    // and another seed gives another picture.
    image.pixels[i] = uint32_t(i * 2654435761u * seed >> 13) & ((1u << depth) - 1);
  }
  return image;
}

Image Bilevel(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  // Index 0 is white and 1 black, which is the meaning of WhiteIsZero; ReadCodingCases sets that
  // photometric for 1-bit cases so that the colours agree.
  image.palette = {{255, 255, 255}, {0, 0, 0}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Single black pixels stand every nine columns and move two columns left per row, while the
      // solid run ends one column further right. Two-dimensional fax coding therefore has edges
      // that shift against the line above.
      image.Set(x, y, (x + 2 * y) % 9 == 0 || (x > width / 3 && x < width / 2 + y) ? 1 : 0);
    }
  }
  return image;
}

Image Direct(int32_t width, int32_t height, uint32_t seed = 3) {
  Image image = testkit::MakeImage(width, height, 24);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // Unlike Indexed, this keeps the low 24 bits without a shift. Pixel 0 is 12345, which is
    // 0x003039.
    image.pixels[i] = uint32_t(i * 2654435761u * seed + 12345) & 0xFFFFFF;
  }
  return image;
}

Bytes RgbBytes(const Image& image) {
  Bytes out;
  for (uint32_t v : image.pixels) {
    // Red, green, blue, with no padding between rows, so a row is three times the width in bytes.
    out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  return out;
}

// The ramp runs from black to white for BlackIsZero, and turned round for WhiteIsZero.
std::vector<engine::Rgb> Grey(uint8_t bits, bool whiteFirst) {
  std::vector<engine::Rgb> ramp = testkit::GreyPalette(bits);
  if (whiteFirst) std::reverse(ramp.begin(), ramp.end());
  return ramp;
}

// The page's only strip as the last bytes of the file.
void StripAtTheEnd(TiffBuilder& t, Bytes strip) {
  // Needs two passes, as the offset is the size of the finished file. A single LONG is held inside
  // its directory entry, so replacing 0 by the real offset leaves the size as it was, and the
  // trailer begins exactly there. Call it after all other fields are set. With an empty strip the
  // offset equals the file size.
  t.Field(273, tifftest::kLong, 1, 0);
  const auto end = static_cast<uint32_t>(t.Build().size());
  t.Remove(273).Field(273, tifftest::kLong, 1, end).Trailer(std::move(strip));
}

// --- Byte orders ---

struct OrderCase {
  const char* label;
  // Runs twice per case, once on a builder of each byte order, so it must write values through the
  // builder and not lay out multi-byte numbers itself.
  std::function<void(TiffBuilder&)> build;
  Image expected;
};

// The little-endian file is compared with the expected picture, then the big-endian one with the
// little-endian result, also in palette size, flags, pitches and the records written.
TEST(TiffReader, ByteOrdersGiveIdenticalBands) {
  const Image grey = Indexed(13, 7, 8);
  const Image palette4 = [] {
    Image image = Indexed(9, 5, 4, 7);
    image.palette.clear();
    for (int i = 0; i < 16; ++i) image.palette.push_back({uint8_t(i * 16), uint8_t(255 - i), 77});
    return image;
  }();
  const Image rgb = Direct(6, 5);
  const Image grey16 = Indexed(5, 4, 8, 5);

  const std::vector<OrderCase> cases = {
      {"8-bit grey in two strips, 72 dpi",
       [&](TiffBuilder& t) {
         // Seven rows at 4 per strip: the last strip holds only 3.
         const Bytes data = PackRows(grey, 8);
         t.Basic(13, 7, 8, 1, kBlackIsZero, kNone, 4)
             .Rational(282, 72, 1)
             .Rational(283, 144, 2)
             .Strips({RowsOf(data, grey, 8, 0, 4), RowsOf(data, grey, 8, 4, 3)});
       },
       grey},
      {"4-bit palette, SHORT values, SHORT offsets in the field",
       [&](TiffBuilder& t) {
         const Bytes data = PackRows(palette4, 4);
         // A ColorMap lists all reds, then all greens, then all blues. Multiplying by 257 widens a
         // byte to 16 bits by repeating it: 77 becomes 0x4D4D.
         std::vector<uint32_t> map;
         for (int c = 0; c < 3; ++c) {
           for (const auto& e : palette4.palette) {
             const uint8_t v = c == 0 ? e.red : c == 1 ? e.green : e.blue;
             map.push_back(v * 257u);
           }
         }
         // SHORT values take only the first two bytes of the four-byte value field, so in a
         // big-endian file they must not be read as a LONG. Two SHORT offsets just fill that
         // field. A row of nine 4-bit pixels is five bytes, the last one half used.
         t.Short(256, {9})
             .Short(257, {5})
             .Short(258, {4})
             .Short(262, {kPalette})
             .Short(278, {3})
             .Short(320, map)
             .Strips({RowsOf(data, palette4, 4, 0, 3), RowsOf(data, palette4, 4, 3, 2)}, true,
                     tifftest::kShort);
       },
       palette4},
      {"RGB, LZW with the predictor",
       [&](TiffBuilder& t) {
         Bytes data = RgbBytes(rgb);
         for (int32_t y = 0; y < rgb.height; ++y) {
           uint8_t* row = data.data() + size_t(y) * 18;
           // Works from the right end, so that row[i - 3] is still the original sample when it is
           // subtracted. The first pixel stays as it is. Pixels 10 20 30 and 14 25 29 become 10 20
           // 30 and 4 5 255.
           for (size_t i = 17; i >= 3; --i) row[i] = uint8_t(row[i] - row[i - 3]);
         }
         t.Basic(6, 5, 8, 3, kRgb, kLzw).Short(317, {2}).Strips({tifftest::TiffLzwEncode(data)});
       },
       rgb},
      {"16-bit grey: the more significant byte",
       [&](TiffBuilder& t) {
         Bytes data;
         // The low byte is the value with some bits flipped, so it differs from the high byte for
         // each sample and a reader that takes the wrong one gives another picture. The value 0x10
         // is stored as 0x104A.
         for (uint32_t v : grey16.pixels) t.Append16(data, uint16_t(v << 8 | (v ^ 0x5A)));
         t.Basic(5, 4, 16, 1, kBlackIsZero).Strips({data});
       },
       [&] {
         Image image = grey16;
         image.palette = Grey(8, false);
         return image;
       }()},
      {"16-bit RGB: the more significant bytes",
       [&](TiffBuilder& t) {
         Bytes data;
         // Each channel goes into the high byte over a fixed low byte: 0x112233 becomes 0x1133,
         // 0x2233 and 0x3333.
         for (uint32_t v : rgb.pixels) {
           for (int shift : {16, 8, 0})
             t.Append16(data, uint16_t(((v >> shift) & 0xFF) << 8 | 0x33));
         }
         t.Basic(6, 5, 16, 3, kRgb).Strips({data});
       },
       rgb},
  };
  FilterTestEnv env;
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult results[2];
    // Order 0 is little-endian, order 1 big-endian.
    for (int order = 0; order < 2; ++order) {
      TiffBuilder t(order == 0);
      c.build(t);
      ASSERT_EQ(ReadTiff(env, t.Build(), &results[order]), kOk);
      EXPECT_EQ(results[order].fault, "");
    }
    EXPECT_TRUE(testkit::SamePixels(c.expected, results[0].image));
    EXPECT_TRUE(testkit::SamePixels(results[0].image, results[1].image, Compare::kValues));
    EXPECT_EQ(results[0].image.palette.size(), results[1].image.palette.size());
    EXPECT_EQ(results[0].flags, results[1].flags);
    EXPECT_EQ(results[0].pitchX, results[1].pitchX);
    EXPECT_EQ(results[0].pitchY, results[1].pitchY);
    EXPECT_EQ(results[0].ops, results[1].ops);
  }
}

// --- Strips ---

TEST(TiffReader, StripLayoutsGiveThePicture) {
  struct Case {
    const char* label;
    int32_t height;  // of the picture read
    // Receives the builder, the picture and its packed rows, and decides how those rows are cut
    // into strips. The picture's height comes from the case, also where the file does not state
    // it.
    std::function<void(TiffBuilder&, const Image&, const Bytes&)> build;
    bool corrupt = false;  // warning 13 and the rows without data zero
    int32_t zeroFrom = 0;
  };
  const std::vector<Case> cases = {
      {"no ImageLength: RowsPerStrip 16 x 4 strips", 64,
       [](TiffBuilder& t, const Image& p, const Bytes& d) {
         // ImageLength, tag 257, is left out, so the height has to come from 16 rows per strip
         // times 4 offsets, which is 64.
         t.Long(256, {7}).Short(258, {8}).Short(262, {kBlackIsZero}).Long(278, {16});
         t.Strips({RowsOf(d, p, 8, 0, 16), RowsOf(d, p, 8, 16, 16), RowsOf(d, p, 8, 32, 16),
                   RowsOf(d, p, 8, 48, 16)});
       }},
      {"one offset and no RowsPerStrip: one strip", 9,
       [](TiffBuilder& t, const Image&, const Bytes& d) {
         t.Basic(7, 9, 8, 1, kBlackIsZero).Strips({d});
       }},
      {"RowsPerStrip 1, a strip per row", 5,
       [](TiffBuilder& t, const Image& p, const Bytes& d) {
         std::vector<Bytes> strips;
         for (int32_t y = 0; y < 5; ++y) strips.push_back(RowsOf(d, p, 8, y, 1));
         t.Basic(7, 5, 8, 1, kBlackIsZero, kNone, 1).Strips(strips);
       }},
      {"no RowsPerStrip with two strips: the rows split between them", 6,
       [](TiffBuilder& t, const Image& p, const Bytes& d) {
         // With two offsets and no RowsPerStrip the strip size must be worked out from the count:
         // 6 rows over 2 strips are 3 each.
         t.Basic(7, 6, 8, 1, kBlackIsZero).Strips({RowsOf(d, p, 8, 0, 3), RowsOf(d, p, 8, 3, 3)});
       }},
      {"RowsPerStrip 0 is the whole page", 6,
       [](TiffBuilder& t, const Image&, const Bytes& d) {
         // The second strip of one byte is surplus. It must neither take rows from the first nor
         // raise the warning about corrupt strips.
         t.Basic(7, 6, 8, 1, kBlackIsZero).Long(278, {0}).Strips({d, Bytes{1}});
       }},
      {"RowsPerStrip beyond the length is the whole page", 6,
       [](TiffBuilder& t, const Image&, const Bytes& d) {
         // 0xFFFFFFFF is TIFF's default for this field and must not enter 32-bit sums: 6 +
         // 0xFFFFFFFF - 1 would wrap round to 4.
         t.Basic(7, 6, 8, 1, kBlackIsZero, kNone, 0xFFFFFFFF).Strips({d, Bytes{1}});
       }},
      {"fewer StripOffsets than strips: the rows after them are zero", 8,
       [](TiffBuilder& t, const Image& p, const Bytes& d) {
         // Eight rows at 2 per strip need four strips, but only two are listed. Rows 0 to 3 have
         // data and rows 4 to 7 must come out zero.
         t.Basic(7, 8, 8, 1, kBlackIsZero, kNone, 2)
             .Strips({RowsOf(d, p, 8, 0, 2), RowsOf(d, p, 8, 2, 2)});
       },
       true, 4},
      {"the data ends inside a strip: the rows after it are zero", 6,
       [](TiffBuilder& t, const Image&, const Bytes& d) {
         t.Basic(7, 6, 8, 1, kBlackIsZero);
         // Three whole rows of 7 bytes and two pixels of the fourth.
         StripAtTheEnd(t, Bytes(d.begin(), d.begin() + 7 * 3 + 2));
       },
       true, 3},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Image picture = Indexed(7, c.height, 8);
    picture.palette = Grey(8, false);
    TiffBuilder t;
    c.build(t, picture, PackRows(picture, 8));
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(result.fault, "");
    if (c.corrupt) {
      for (int32_t y = c.zeroFrom; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
          // Only the truncated case has zeroFrom 3. Its row 3 keeps the two pixels that were in
          // the file, and the rest of that row is zero like the rows below.
          if (c.zeroFrom == 3 && y == 3 && x < 2) continue;  // the row the data ends in
          picture.Set(x, y, 0);
        }
      }
    }
    EXPECT_TRUE(testkit::SamePixels(picture, result.image));
    EXPECT_EQ(HasNotice(result, kWarnTiffStripsCorrupt), c.corrupt);
  }
}

TEST(TiffReader, StripPastTheEndOfTheFileReadsThePageFromTheFirstOffset) {
  Image picture = Indexed(5, 6, 8);
  picture.palette = Grey(8, false);
  const Bytes data = PackRows(picture, 8);
  TiffBuilder t;
  // The second argument false leaves the strip fields to the test, which sets them on the next
  // line: the data sits at offset 8, directly after the header, and the second offset lies far
  // outside the file. All 30 bytes follow each other from offset 8, so the whole page can still be
  // read in one go.
  t.Basic(5, 6, 8, 1, kBlackIsZero, kNone, 3).Strips({data}, false);
  t.Long(273, {8, 1000000}).Long(279, {15, 15});
  FilterTestEnv env;
  ReadResult result;
  ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
  EXPECT_TRUE(testkit::SamePixels(picture, result.image));
  EXPECT_TRUE(HasNotice(result, kWarnTiffStripsCorrupt));
}

// A page none of whose strips starts inside the file has nothing to show: the read ends
// with the end-of-file code instead of a blank page, for the first page or a later one.
TEST(TiffReader, APageWithoutAnyDataInTheFileIsRefused) {
  // Unlike the layouts above, where at least one strip has data and the missing rows become zero,
  // these pages must fail with an error code.
  struct Case {
    const char* label;
    std::function<void(TiffBuilder&)> build;
  };
  const std::vector<Case> cases = {
      {"the only strip past the end",
       [](TiffBuilder& t) {
         t.Basic(5, 6, 8, 1, kBlackIsZero).Long(273, {100000}).Long(279, {30});
       }},
      {"every strip past the end",
       [](TiffBuilder& t) {
         t.Basic(5, 6, 8, 1, kBlackIsZero, kNone, 3)
             .Long(273, {100000, 200000})
             .Long(279, {15, 15});
       }},
      {"the strip where the file ends",
       [](TiffBuilder& t) {
         t.Basic(5, 6, 8, 1, kBlackIsZero);
         // With an empty strip the offset is the file size itself, the first position at which
         // there is no byte left to read.
         StripAtTheEnd(t, {});
       }},
      {"separate planes past the end",
       [](TiffBuilder& t) {
         // A plane of 3 x 2 samples is 6 bytes, hence offsets 6 apart, all of them past the end.
         t.Basic(3, 2, 8, 3, kRgb).Short(284, {2}).Long(273, {90000, 90006, 90012});
       }},
      {"a second page past the end",
       [](TiffBuilder& t) {
         // The first page is good, yet the whole read must return the error of the second.
         t.Basic(5, 1, 8, 1, kBlackIsZero).Strips({Bytes(5, 7)});
         t.Page().Basic(5, 6, 8, 1, kBlackIsZero).Long(273, {100000}).Long(279, {30});
       }},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder t;
    c.build(t);
    ReadResult result;
    EXPECT_EQ(ReadTiff(env, t.Build(), &result), kErrEndOfFile);
  }
}

// --- Palettes ---

TEST(TiffReader, PalettesFollowThePhotometricInterpretation) {
  struct Case {
    const char* label;
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    // Adds the colour fields after the basic ones; null where the photometric interpretation alone
    // decides the palette.
    std::function<void(TiffBuilder&)> extra;
    std::vector<engine::Rgb> palette;
    bool noColourWarning = false;
  };
  std::vector<uint32_t> map8;
  std::vector<uint32_t> map16;
  std::vector<engine::Rgb> mapped;
  for (int c = 0; c < 3; ++c) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t v = c == 0 ? 60 * i : c == 1 ? 255 - 50 * i : (i * 97) % 256;
      map8.push_back(v);
      // The extra 100 puts the value between two multiples of 257, so the entry has to be scaled
      // and not cut to its high byte: 180 is stored as 46360, which divided by 257 gives 180
      // again, while the high byte is 181. For 255 nothing is added, since 65535 is already the
      // largest SHORT.
      map16.push_back(v * 257 + (v == 255 ? 0 : 100));
    }
  }
  for (uint32_t i = 0; i < 4; ++i) {
    mapped.push_back({uint8_t(60 * i), uint8_t(255 - 50 * i), uint8_t((i * 97) % 256)});
  }
  // Bit 2 of the index is red, bit 1 green and bit 0 blue, so entry 4 is pure red and entry 3 is
  // cyan.
  const std::vector<engine::Rgb> rgb3 = {{0, 0, 0},     {0, 0, 255},    {0, 255, 0},
                                         {0, 255, 255}, {255, 0, 0},    {255, 0, 255},
                                         {255, 255, 0}, {255, 255, 255}};
  // Both ColorMap cases store SHORT values, so only their size tells 8-bit from 16-bit entries: in
  // map8 none is above 255.
  const std::vector<Case> cases = {
      {"white is zero", 2, 1, kWhiteIsZero, nullptr, Grey(2, true)},
      {"black is zero", 4, 1, kBlackIsZero, nullptr, Grey(4, false)},
      {"ColorMap of 16-bit values", 2, 1, kPalette, [&](TiffBuilder& t) { t.Short(320, map16); },
       mapped},
      {"ColorMap of 8-bit values", 2, 1, kPalette, [&](TiffBuilder& t) { t.Short(320, map8); },
       mapped},
      {"colour response curves in place of a ColorMap", 2, 1, kPalette,
       [&](TiffBuilder& t) { t.Short(301, map16); }, mapped},
      {"no colours: a grey ramp and warning 6", 2, 1, kPalette, nullptr, Grey(2, false), true},
      {"a ColorMap too short for the depth counts as none", 2, 1, kPalette,
       [&](TiffBuilder& t) {
         // A 2-bit palette needs 3 x 4 = 12 values.
         t.Short(320, {1, 2, 3});
       },
       Grey(2, false), true},
      {"grey response curve: densities in hundredths",
       2,
       1,
       kBlackIsZero,
       [](TiffBuilder& t) {
         // Unit 2 means hundredths, so 30 is a density of 0.3. The grey is 255 x 10^-0.3 = 127.8,
         // cut to 127; density 1 gives 25.5, cut to 25, and density 2 gives 2.55, cut to 2.
         t.Short(290, {2}).Short(291, {0, 30, 100, 200});
       },
       {{255, 255, 255}, {127, 127, 127}, {25, 25, 25}, {2, 2, 2}}},
      {"RGB of 1-bit samples: red, green and blue bits", 1, 3, kRgb, nullptr, rgb3},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The band pixel joins all samples: three 1-bit samples make a 3-bit index, and a row of five
    // such pixels is 15 bits in two bytes.
    const uint8_t depth = uint8_t(c.bits * c.samples);
    Image picture = Indexed(5, 3, depth);
    TiffBuilder t;
    t.Basic(5, 3, c.bits, c.samples, c.photometric).Strips({PackRows(picture, depth)});
    if (c.extra) c.extra(t);
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.paletteFlags & engine::kPalettePresent, engine::kPalettePresent);
    EXPECT_TRUE(testkit::SamePixels(picture, result.image, Compare::kValues));
    ASSERT_EQ(result.image.palette.size(), size_t{1} << depth);
    // Goes by the expected list, because the size of the palette read has been checked on its own
    // just above.
    for (size_t i = 0; i < c.palette.size(); ++i) {
      EXPECT_EQ(result.image.palette[i], c.palette[i]) << "entry " << i;
    }
    EXPECT_EQ(HasNotice(result, kWarnTiffNoColor), c.noColourWarning);
  }
}

TEST(TiffReader, PitchComesFromTheResolution) {
  struct Case {
    const char* label;
    std::function<void(TiffBuilder&)> build;
    uint16_t pitchX;
    uint16_t pitchY;
  };
  // The expected pitch is 254000 / dpi rounded up: 150 dpi gives 1693.3, so 1694, and 118 per
  // centimetre, 299.72 dpi, gives 848. At 3 dpi the quotient is 84667, more than 16 bits hold, so
  // it stops at 65535. A resolution of 65535 dpi gives 3.9, so 4.
  const std::vector<Case> cases = {
      {"no resolution: 300 dpi", [](TiffBuilder&) {}, 847, 847},
      {"ResolutionUnit 3, 118 per centimetre: 299.7 dpi",
       [](TiffBuilder& t) { t.Rational(282, 118, 1).Rational(283, 236, 2).Short(296, {3}); }, 848,
       848},
      {"ResolutionUnit 3, 37.79 and 37.8 per centimetre: 96 dpi, not 93",
       [](TiffBuilder& t) { t.Rational(282, 3779, 100).Rational(283, 378, 10).Short(296, {3}); },
       2647, 2646},
      {"a resolution stored as a LONG",
       [](TiffBuilder& t) { t.Long(282, {200}).Short(283, {100}); }, 1270, 2540},
      {"72 by 150 dpi",
       [](TiffBuilder& t) { t.Rational(282, 720, 10).Rational(283, 150, 1).Short(296, {2}); }, 3528,
       1694},
      {"resolutions below 4 give the largest pitch, 0 the default",
       [](TiffBuilder& t) { t.Rational(282, 3, 1).Rational(283, 0, 1); }, 65535, 847},
      {"a zero denominator counts as no resolution, a huge one as 65535 dpi",
       [](TiffBuilder& t) { t.Rational(282, 5, 0).Rational(283, 4000000000u, 1); }, 847, 4},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder t;
    t.Basic(3, 2, 8, 1, kBlackIsZero).Strips({Bytes(6, 9)});
    c.build(t);
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(result.pitchX, c.pitchX);
    EXPECT_EQ(result.pitchY, c.pitchY);
  }
  // The writers turn a pitch back into dots per inch rounded up; the usual resolutions
  // come back unchanged.
  for (const uint32_t dpi : {72u, 96u, 100u, 150u, 200u, 204u, 240u, 300u, 400u, 600u}) {
    SCOPED_TRACE(dpi);
    TiffBuilder t;
    t.Basic(3, 2, 8, 1, kBlackIsZero).Strips({Bytes(6, 9)});
    t.Rational(282, dpi, 1).Rational(283, dpi, 1).Short(296, {2});
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(engine::PitchToDpi(result.pitchX), int32_t(dpi));
  }
}

// --- Codings ---

struct CodingCase {
  const char* label;
  uint16_t compression;
  int32_t width;
  std::vector<Bytes> strips;  // of rowsPerStrip rows each
  int32_t rowsPerStrip;
  Image expected;
  // Runs after the basic fields and the strips are in place, to add a predictor, a fill order or
  // fax options.
  std::function<void(TiffBuilder&)> extra = nullptr;
};

// Reads each case in both byte orders with the same strip bytes, since byte order concerns the
// numbers in the directory and not these byte-wise coded strips.
void ReadCodingCases(FilterTestEnv& env, const std::vector<CodingCase>& cases, uint16_t bits) {
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool intel : {true, false}) {
      TiffBuilder t(intel);
      // The photometric follows the palettes the cases carry: Bilevel has white at index 0, while
      // the 8-bit pictures use a ramp that starts with black.
      t.Basic(uint32_t(c.width), uint32_t(c.expected.height), bits, 1,
              bits == 1 ? kWhiteIsZero : kBlackIsZero, c.compression, uint32_t(c.rowsPerStrip))
          .Strips(c.strips);
      if (c.extra) c.extra(t);
      ReadResult result;
      ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
      EXPECT_EQ(result.fault, "");
      EXPECT_TRUE(testkit::SamePixels(c.expected, result.image));
      // The strips hold all the rows they should, so a warning here means that the decoder stopped
      // early or asked for too much.
      EXPECT_FALSE(HasNotice(result, kWarnTiffStripsCorrupt));
    }
  }
}

void FillOrder2(TiffBuilder& t) {
  t.Short(266, {2});
}

TEST(TiffReader, ByteCodingsDecode) {
  using tifftest::Reversed;
  Image grey = Indexed(5, 4, 8);
  grey.palette = Grey(8, false);
  // Rows of 5 bytes coded so that runs and strings cross row ends.
  const Bytes run = Bytes(20, 0x44);
  // A run of equal bytes makes LZW send strings of 1, 2, 3 and more bytes. The third covers bytes
  // 3 to 5 and so passes the end of the first 5-byte row, and the decoder has to keep the rest for
  // the next row.
  Image flat = testkit::MakeImage(5, 4, 8);
  flat.palette = Grey(8, false);
  std::fill(flat.pixels.begin(), flat.pixels.end(), 0x44);
  Image packbits = testkit::MakeImage(5, 2, 8);
  packbits.palette = Grey(8, false);
  // The coded bytes in the case below unfold to this: 0 7 is one literal, 255 9 two nines, 128
  // does nothing, and 254 5 asks for three fives of which only two fit the row. The third is
  // dropped, and the second row starts with the literals 1 2, then 255 3 and 0 4.
  packbits.pixels = {7, 9, 9, 5, 5, 1, 2, 3, 3, 4};
  Image differenced = Indexed(5, 4, 8, 9);
  differenced.palette = Grey(8, false);
  Bytes diffs = PackRows(differenced, 8);
  for (int32_t y = 0; y < 4; ++y) {
    // From right to left, so that the left neighbour is still the original value. The first byte
    // of a row is stored as it is.
    for (int32_t x = 4; x >= 1; --x)
      diffs[y * 5 + x] = uint8_t(diffs[y * 5 + x] - diffs[y * 5 + x - 1]);
  }
  Image long8 = Indexed(4099, 2, 8, 5);
  long8.palette = Grey(8, false);
  Image wide = Indexed(301, 9, 8, 11);  // enough codes to pass 10 and 11 bits
  wide.palette = Grey(8, false);
  // Odd rows of 3 bytes, each padded to an even byte.
  Image odd = Indexed(3, 3, 8, 13);
  odd.palette = Grey(8, false);
  const Bytes oddRows = PackRows(odd, 8);
  Bytes padded;
  for (int32_t y = 0; y < 3; ++y) {
    padded.insert(padded.end(), oddRows.begin() + y * 3, oddRows.begin() + y * 3 + 3);
    // The pad byte is not zero, so a decoder that takes it for a pixel gives a picture that
    // visibly differs.
    padded.push_back(0xEE);
  }
  const std::vector<CodingCase> cases = {
      {"uncompressed", kNone, 5, {PackRows(grey, 8)}, 4, grey},
      {"PackBits: 128, 255, 0, and a repeat cut at the row end",
       kPackBits,
       5,
       {{0, 7, 255, 9, 128, 254, 5, 1, 1, 2, 255, 3, 0, 4}},
       2,
       packbits},
      {"LZW: a string longer than the room left in the row",
       kLzw,
       5,
       {tifftest::TiffLzwEncode(run)},
       4,
       flat},
      {"LZW with the predictor",
       kLzw,
       5,
       {tifftest::TiffLzwEncode(diffs)},
       4,
       differenced,
       [](TiffBuilder& t) { t.Short(317, {2}); }},
      {"LZW, codes of 9 to 12 bits in two strips",
       kLzw,
       301,
       {tifftest::TiffLzwEncode(RowsOf(PackRows(wide, 8), wide, 8, 0, 5)),
        tifftest::TiffLzwEncode(RowsOf(PackRows(wide, 8), wide, 8, 5, 4))},
       5,
       wide},
      {"word-aligned rows", kWordAligned, 3, {padded}, 3, odd},
      // FillOrder 2: every strip byte has its first bit in bit 0, whatever the coding.
      {"uncompressed, fill order 2", kNone, 5, {Reversed(PackRows(grey, 8))}, 4, grey, FillOrder2},
      {"uncompressed rows longer than the read buffer, fill order 2",
       kNone,
       4099,
       {Reversed(PackRows(long8, 8))},
       2,
       long8,
       FillOrder2},
      {"PackBits, fill order 2",
       kPackBits,
       5,
       {Reversed({0, 7, 255, 9, 128, 254, 5, 1, 1, 2, 255, 3, 0, 4})},
       2,
       packbits,
       FillOrder2},
      {"LZW in two strips, fill order 2",
       kLzw,
       301,
       {Reversed(tifftest::TiffLzwEncode(RowsOf(PackRows(wide, 8), wide, 8, 0, 5))),
        Reversed(tifftest::TiffLzwEncode(RowsOf(PackRows(wide, 8), wide, 8, 5, 4)))},
       5,
       wide,
       FillOrder2},
      {"word-aligned rows, fill order 2", kWordAligned, 3, {Reversed(padded)}, 3, odd, FillOrder2},
  };
  FilterTestEnv env;
  ReadCodingCases(env, cases, 8);
}

TEST(TiffReader, LzwDataThatEndsOrBreaksEarly) {
  FilterTestEnv env;
  Image grey = Indexed(4, 6, 8);
  grey.palette = Grey(8, false);
  const Bytes rows = PackRows(grey, 8);
  {
    SCOPED_TRACE("the end code after two rows: the strip's other rows are zero");
    TiffBuilder t;
    // The first strip should hold 3 rows but its data ends after 2. The second strip starts at row
    // 3 with a fresh table and must decode in full, so only row 2 of the page is lost.
    t.Basic(4, 6, 8, 1, kBlackIsZero, kLzw, 3)
        .Strips({tifftest::TiffLzwEncode(RowsOf(rows, grey, 8, 0, 2)),
                 tifftest::TiffLzwEncode(RowsOf(rows, grey, 8, 3, 3))});
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    Image expected = grey;
    for (int32_t x = 0; x < 4; ++x) expected.Set(x, 2, 0);
    EXPECT_TRUE(testkit::SamePixels(expected, result.image));
    EXPECT_TRUE(HasNotice(result, kWarnTiffStripsCorrupt));
  }
  {
    SCOPED_TRACE("a code the table does not hold yet");
    tifftest::MsbBitWriter bits;
    // Code 256 clears the table, and the four literals after it fill one row of 4 pixels. By then
    // the table ends at 260, so 261 is the highest code that could follow, and 400 cannot be
    // decoded.
    bits.Put(256, 9);
    for (int i = 0; i < 4; ++i) bits.Put(uint32_t(10 + i), 9);
    bits.Put(400, 9);
    TiffBuilder t;
    t.Basic(4, 6, 8, 1, kBlackIsZero, kLzw, 6).Strips({bits.Take()});
    ReadResult result;
    EXPECT_EQ(ReadTiff(env, t.Build(), &result), kErrSourceCorrupt);
    // The error does not take back what was already written: the good row before it has gone out
    // as a band.
    EXPECT_EQ(result.bands, 1u);  // the row decoded before it
  }
}

// --- CCITT codings ---

struct FaxSink {
  Bytes bytes;
  // A static function, as the writer takes a plain function pointer with a context; the context is
  // the sink itself. Returning 0 reports success to the coder.
  static Result Put(void* ctx, uint8_t byte) {
    static_cast<FaxSink*>(ctx)->bytes.push_back(byte);
    return 0;
  }
};

enum class Fax { kHuffman, kG3OneD, kG3TwoD, kG4 };

// Rows [first, first + count) of a bilevel picture coded as a TIFF strip of its own.
Bytes FaxStrip(FilterTestEnv& env, const Image& picture, Fax fax, int32_t first, int32_t count,
               int leadingEols = 0) {
  // A new coder for each strip, so nothing carries over from the rows of the strip before, and a
  // two-dimensional strip does not refer to them. The width is narrowed to 16 bits with a sign and
  // must stay below 32768.
  CcittCoder* coder = nullptr;
  EXPECT_EQ(CreateCcittCoder(&coder, env.resourceFile(), {int16_t(picture.width), 0}), kOk);
  if (!coder) return {};
  FaxSink sink;
  const FaxByteWriter writer{FaxSink::Put, &sink};
  const Bytes rows = PackRows(picture, 1);
  // The value 1 in 12 bits is eleven zeros and a one, the end-of-line code.
  for (int i = 0; i < leadingEols; ++i) EXPECT_EQ(WriteCodeBits(&writer, coder, 1, 12), 0);
  for (int32_t y = first; y < first + count; ++y) {
    const Bytes row = RowsOf(rows, picture, 1, y, 1);
    if (fax == Fax::kHuffman) {
      EXPECT_EQ(LoadCcittRow(coder, row, uint16_t(picture.width)), 0);
      EXPECT_EQ(EncodeCcitt1dLine(&writer, coder), 0);
      // Modified Huffman rows have no end-of-line code and start on a byte instead, so the row is
      // filled up with zero bits: after 13 bits, 13 & 7 is 5 and three more follow.
      if (coder->bitCount & 7) {
        EXPECT_EQ(WriteCodeBits(&writer, coder, 0, uint16_t(8 - (coder->bitCount & 7))), 0);
      }
      continue;
    }
    const CcittScheme scheme = fax == Fax::kG4       ? CcittScheme::kG4
                               : fax == Fax::kG3TwoD ? CcittScheme::kG3TwoD
                                                     : CcittScheme::kG3OneD;
    // Every third two-dimensional line is coded one-dimensionally, the first always.
    EXPECT_EQ(EncodeCcittRow(&writer, coder, row, scheme, (y - first) % 3 == 0), 0);
  }
  // Modified Huffman has no closing code; the reader stops by the number of rows.
  if (fax != Fax::kHuffman) {
    const CcittScheme scheme = fax == Fax::kG4       ? CcittScheme::kG4
                               : fax == Fax::kG3TwoD ? CcittScheme::kG3TwoD
                                                     : CcittScheme::kG3OneD;
    EXPECT_EQ(EndCcittPage(&writer, coder, scheme), 0);
  }
  (void)DestroyCcittCoder(coder);
  return sink.bytes;
}

TEST(TiffReader, FaxCodingsDecode) {
  FilterTestEnv env;
  const Image picture = Bilevel(75, 10);
  // The picture is 75 pixels wide, so each row ends 3 bits into its tenth byte. Where a case has
  // several strips, each comes from its own FaxStrip call and must decode without the others. Bit
  // 0 of tag 292 announces two-dimensional lines.
  const std::vector<CodingCase> cases = {
      {"modified Huffman, rows on byte boundaries",
       kHuffman,
       75,
       {FaxStrip(env, picture, Fax::kHuffman, 0, 10)},
       10,
       picture},
      {"Group 3, one-dimensional",
       kG3,
       75,
       {FaxStrip(env, picture, Fax::kG3OneD, 0, 10)},
       10,
       picture},
      {"Group 3, one-dimensional, end-of-line codes before the first line",
       kG3,
       75,
       {FaxStrip(env, picture, Fax::kG3OneD, 0, 6, 3), FaxStrip(env, picture, Fax::kG3OneD, 6, 4)},
       6,
       picture},
      {"Group 3, two-dimensional, the first line tagged one-dimensional",
       kG3,
       75,
       {FaxStrip(env, picture, Fax::kG3TwoD, 0, 10)},
       10,
       picture,
       [](TiffBuilder& t) { t.Long(292, {1}); }},
      {"Group 4, each strip against a white line",
       kG4,
       75,
       {FaxStrip(env, picture, Fax::kG4, 0, 4), FaxStrip(env, picture, Fax::kG4, 4, 4),
        FaxStrip(env, picture, Fax::kG4, 8, 2)},
       4,
       picture},
      {"Group 4, fill order 2",
       kG4,
       75,
       {tifftest::Reversed(FaxStrip(env, picture, Fax::kG4, 0, 10))},
       10,
       picture,
       [](TiffBuilder& t) { t.Short(266, {2}); }},
  };
  ReadCodingCases(env, cases, 1);
}

TEST(TiffReader, BlackIsZeroShowsZeroBitsBlackForEveryCoding) {
  FilterTestEnv env;
  const Image picture = Bilevel(20, 4);
  Image inverted = picture;
  // The pixel values stay the same and only the two palette entries change places. The reader must
  // give the reversed meaning through the colours, for plain data as for fax data.
  inverted.palette = {{0, 0, 0}, {255, 255, 255}};
  for (uint16_t compression : {kNone, kG4}) {
    SCOPED_TRACE(compression);
    TiffBuilder t;
    t.Basic(20, 4, 1, 1, kBlackIsZero, compression)
        .Strips(
            {compression == kNone ? PackRows(picture, 1) : FaxStrip(env, picture, Fax::kG4, 0, 4)});
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(inverted, result.image));
  }
}

// --- Sample layouts ---

TEST(TiffReader, SampleLayoutsBecomeBandPixels) {
  struct Case {
    const char* label;
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    Bytes data;  // one row of 2 pixels
    uint8_t depth;
    std::vector<uint32_t> pixels;  // values, or 0xRRGGBB
  };
  // CMYK converts as 255 - ink - black, not below 0: for 200, 100, 10, 60 red is -5, so 0, green
  // is 95 and blue 185, which is 0x005FB9. The 12-bit pair 0xABC and 0xDEF keeps 0xAB and 0xDE. In
  // the 1-bit case 101 and 011 are the pixels and the last two bits are padding.
  const std::vector<Case> cases = {
      {"grey and alpha: the grey", 8, 2, kBlackIsZero, {10, 255, 200, 0}, 8, {10, 200}},
      {"12-bit grey: the top 8 bits", 12, 1, kBlackIsZero, {0xAB, 0xCD, 0xEF}, 8, {0xAB, 0xDE}},
      {"CMYK", 8, 4, kSeparated, {0, 0, 0, 0, 200, 100, 10, 60}, 32, {0xFFFFFF, 0x005FB9}},
      {"RGB and an extra sample", 8, 4, kRgb, {1, 2, 3, 4, 5, 6, 7, 8}, 32, {0x010203, 0x050607}},
      {"RGB of 1 bit: one 3-bit pixel each", 1, 3, kRgb, {0b10101100}, 3, {5, 3}},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder t;
    t.Basic(2, 1, c.bits, c.samples, c.photometric).Strips({c.data});
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.image.bitsPerPixel, c.depth);
    EXPECT_EQ(result.image.pixels, c.pixels);
  }
}

TEST(TiffReader, LayoutsThatCannotBeShownAreRefused) {
  struct Case {
    const char* label;
    std::function<void(TiffBuilder&)> build;
  };
  const std::vector<Case> cases = {
      {"16-bit grey and alpha", [](TiffBuilder& t) { t.Basic(2, 1, 16, 2, kBlackIsZero); }},
      {"RGB of 4-bit samples", [](TiffBuilder& t) { t.Basic(2, 1, 4, 3, kRgb); }},
      {"five samples", [](TiffBuilder& t) { t.Basic(2, 1, 8, 5, kSeparated); }},
      {"3-bit grey", [](TiffBuilder& t) { t.Basic(2, 1, 3, 1, kBlackIsZero); }},
      {"samples of different sizes",
       [](TiffBuilder& t) {
         // Basic has already written equal sizes for the three samples, so the field is removed
         // before the unequal ones go in.
         t.Basic(2, 1, 8, 3, kRgb).Remove(258).Short(258, {8, 8, 16});
       }},
      {"a 16-bit palette", [](TiffBuilder& t) { t.Basic(2, 1, 16, 1, kPalette); }},
      {"16-bit CMYK", [](TiffBuilder& t) { t.Basic(2, 1, 16, 4, kSeparated); }},
      {"RGB with photometric 1", [](TiffBuilder& t) { t.Basic(2, 1, 8, 3, kBlackIsZero); }},
      {"four samples that are neither RGB nor CMYK",
       [](TiffBuilder& t) { t.Basic(2, 1, 8, 4, kBlackIsZero); }},
      {"separate planes of 4-bit samples",
       [](TiffBuilder& t) { t.Basic(2, 1, 4, 3, kRgb).Short(284, {2}); }},
      {"separate CMYK planes",
       [](TiffBuilder& t) { t.Basic(2, 1, 8, 4, kSeparated).Short(284, {2}); }},
      {"predictor 3",
       [](TiffBuilder& t) { t.Basic(2, 1, 8, 1, kBlackIsZero, kLzw).Short(317, {3}); }},
      {"predictor 2 on 4-bit samples",
       [](TiffBuilder& t) { t.Basic(2, 1, 4, 1, kBlackIsZero, kLzw).Short(317, {2}); }},
      {"predictor 2 on 16-bit samples",
       [](TiffBuilder& t) { t.Basic(2, 1, 16, 1, kBlackIsZero, kLzw).Short(317, {2}); }},
      {"predictor 2 on RGB with an extra sample",
       [](TiffBuilder& t) { t.Basic(2, 1, 8, 4, kRgb, kLzw).Short(317, {2}); }},
      {"a fax coding of 8-bit samples",
       [](TiffBuilder& t) { t.Basic(2, 1, 8, 1, kBlackIsZero, kG4); }},
      {"compression 8", [](TiffBuilder& t) { t.Basic(2, 1, 8, 1, kBlackIsZero, 8); }},
      {"no StripOffsets (tiles)",
       [](TiffBuilder& t) {
         t.Basic(16, 16, 8, 1, kBlackIsZero).Long(322, {16}).Long(323, {16}).Long(324, {8});
         t.Strips({}, false);
       }},
      {"width 0", [](TiffBuilder& t) { t.Basic(0, 1, 8, 1, kBlackIsZero); }},
      {"width beyond 16 bits", [](TiffBuilder& t) { t.Basic(65536, 1, 8, 1, kBlackIsZero); }},
      {"length 65535", [](TiffBuilder& t) { t.Basic(1, 65535, 8, 1, kBlackIsZero); }},
      {"no length and no RowsPerStrip with one strip",
       [](TiffBuilder& t) { t.Basic(1, 0, 8, 1, kBlackIsZero); }},
      {"no length, 4 strips of 20000 rows",
       [](TiffBuilder& t) {
         // 4 x 20000 is 80000 rows, beyond the 16-bit range that the case with length 65535 also
         // touches.
         t.Basic(1, 0, 8, 1, kBlackIsZero, kNone, 20000).Strips({{1}, {2}, {3}, {4}});
       }},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder t;
    // A strip inside the file comes first, so that a refusal is due to the layout: a page without
    // data would end with the end-of-file code instead.
    t.Strips({Bytes(8, 0)});
    c.build(t);
    ReadResult result;
    EXPECT_EQ(ReadTiff(env, t.Build(), &result), kErrSourceCorrupt);
    EXPECT_EQ(result.fault, "");
  }
}

// --- Separate planes ---

TEST(TiffReader, SeparatePlanesBecomeBands) {
  FilterTestEnv env;
  // Six rows of 7 RGB pixels are 126 bytes, about twice this buffer, so the joined planes cannot
  // leave in a single band.
  env.Set("BUFFERSIZE", "64");  // several bands from the temp file
  {
    SCOPED_TRACE("RGB planes, two strips each, LZW with the predictor");
    const Image picture = Direct(7, 6);
    Bytes planes[3];
    for (int p = 0; p < 3; ++p) {
      // Plane 0 takes bits 16 to 23, plane 1 bits 8 to 15 and plane 2 bits 0 to 7, so red, green
      // and blue.
      for (uint32_t v : picture.pixels) planes[p].push_back(uint8_t(v >> (16 - 8 * p)));
      for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 6; x >= 1; --x) {
          // Inside a plane the neighbour is one byte to the left, not three as with interleaved
          // RGB.
          planes[p][y * 7 + x] = uint8_t(planes[p][y * 7 + x] - planes[p][y * 7 + x - 1]);
        }
      }
    }
    std::vector<Bytes> strips;
    for (int p = 0; p < 3; ++p) {
      // The first strip holds 4 rows of 7 bytes, which is 28, and the second the other 2 rows.
      // Both strips of a plane come before those of the next, as TIFF orders strips for separate
      // planes.
      strips.push_back(tifftest::TiffLzwEncode(Bytes(planes[p].begin(), planes[p].begin() + 28)));
      strips.push_back(tifftest::TiffLzwEncode(Bytes(planes[p].begin() + 28, planes[p].end())));
    }
    TiffBuilder t(false);
    t.Basic(7, 6, 8, 3, kRgb, kLzw, 4).Short(284, {2}).Short(317, {2}).Strips(strips);
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.flags, 0x49);
    EXPECT_GT(result.bands, 1u);
    EXPECT_TRUE(testkit::SamePixels(picture, result.image));
  }
  {
    SCOPED_TRACE("four 1-bit planes: planar bands of four planes");
    const Image picture = Indexed(19, 5, 4);
    std::vector<Bytes> strips;
    for (int p = 0; p < 4; ++p) {
      Image plane = testkit::MakeImage(19, 5, 1);
      // Plane p carries bit p of the pixel value, so a pixel of value 5 has ones in planes 0 and
      // 2.
      for (size_t i = 0; i < plane.pixels.size(); ++i)
        plane.pixels[i] = (picture.pixels[i] >> p) & 1;
      strips.push_back(PackRows(plane, 1));
    }
    TiffBuilder t;
    t.Basic(19, 5, 1, 4, kRgb).Short(284, {2}).Strips(strips);
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.flags, 0x45);
    EXPECT_TRUE(testkit::SamePixels(picture, result.image, Compare::kValues));
  }
  {
    SCOPED_TRACE("one sample with PlanarConfiguration 2 is read as it stands");
    Image picture = Indexed(5, 3, 8);
    picture.palette = Grey(8, false);
    TiffBuilder t;
    t.Basic(5, 3, 8, 1, kBlackIsZero).Short(284, {2}).Strips({PackRows(picture, 8)});
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_TRUE(testkit::SamePixels(picture, result.image));
  }
  {
    SCOPED_TRACE("a plane without a strip is zero");
    const Image picture = Direct(3, 2);
    Bytes planes[3];
    for (int p = 0; p < 3; ++p) {
      for (uint32_t v : picture.pixels) planes[p].push_back(uint8_t(v >> (16 - 8 * p)));
    }
    TiffBuilder t;
    t.Basic(3, 2, 8, 3, kRgb).Short(284, {2}).Strips({planes[0], planes[1]});
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    Image expected = picture;
    // The third plane has no strip, so blue is expected to be zero while red and green keep their
    // values.
    for (uint32_t& v : expected.pixels) v &= 0xFFFF00;
    EXPECT_TRUE(testkit::SamePixels(expected, result.image));
    EXPECT_TRUE(HasNotice(result, kWarnTiffStripsCorrupt));
  }
}

// --- Pages ---

// Two-entry ColorMap pages of the same size: the second page's palette comes as an
// operator-23 record after its operator-22 record.
TEST(TiffReader, FurtherDirectoriesBecomePages) {
  auto page = [](TiffBuilder& t, uint8_t red) {
    // The map lists reds, greens and blues in turn, so entry 0 is (red, 0, 0) and entry 1 pure
    // green. The red value marks which directory a palette came from.
    t.Basic(8, 2, 1, 1, kPalette)
        .Short(320, {red * 257u, 0, 0, 65535, 0, 0})
        .Strips({Bytes{0xF0, 0x0F}});
  };
  struct Case {
    const char* label;
    std::function<void(TiffBuilder&)> build;
    int pages;
    bool nop = false;  // the document ends with an operator-18 record
  };
  // The reduced-resolution directories have red 30 and the second page has red 20, so the palette
  // record also shows that the right directory was taken. The last case uses compression 8, which
  // the reader refuses; by then the first page is out, so the read still succeeds.
  const std::vector<Case> cases = {
      {"one directory", [&](TiffBuilder& t) { page(t, 10); }, 1},
      {"two directories",
       [&](TiffBuilder& t) {
         page(t, 10);
         page(t.Page(), 20);
       },
       2},
      {"a chain that points back to itself",
       [&](TiffBuilder& t) {
         page(t, 10);
         t.Next(0);
       },
       1},
      {"a chain that loops over two directories",
       [&](TiffBuilder& t) {
         page(t, 10);
         page(t.Page(), 20);
         t.Next(0);
       },
       2},
      {"a reduced-resolution directory between two pages is no page",
       [&](TiffBuilder& t) {
         page(t, 10);
         page(t.Page().Long(254, {1}), 30);
         page(t.Page().Long(254, {2}), 20);
       },
       2},
      {"a thumbnail after the last page is no page",
       [&](TiffBuilder& t) {
         page(t, 10);
         page(t.Page().Long(254, {1}), 30);
       },
       1},
      {"a next directory that cannot be read ends the document",
       [&](TiffBuilder& t) {
         page(t, 10);
         t.Page().Basic(8, 2, 1, 1, kPalette).Short(259, {8}).Strips({Bytes{1, 2}});
       },
       1, true},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder t(false);
    c.build(t);
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(result.fault, "");
    const int endPages = int(std::count(result.ops.begin(), result.ops.end(), kOpEndPage));
    // The record stands between two pages, so there is one fewer than there are pages.
    EXPECT_EQ(endPages, c.pages - 1);
    EXPECT_EQ(int(std::count(result.ops.begin(), result.ops.end(), kOpNop)), c.nop ? 1 : 0);
    if (c.pages == 2) {
      ASSERT_EQ(result.items.size(), 2u);
      EXPECT_EQ(result.items[0].op, kOpEndPage);
      // The payload begins with the width 8 and the height 2, low byte first, although the file is
      // big-endian. The palette record that follows holds three bytes per entry.
      EXPECT_EQ(result.items[0].payload, (Bytes{8, 0, 2, 0, 0, 0, 0, 0}));
      EXPECT_EQ(result.items[1].op, kOpPalette);
      EXPECT_EQ(result.items[1].payload, (Bytes{20, 0, 0, 0, 255, 0}));
    }
  }
}

// Thumbnails between two pages are walked once, cancel polled at each.
TEST(TiffReader, ThumbnailsBeforeTheNextPageAreWalkedOncePollingCancel) {
  auto page = [](TiffBuilder& t, uint8_t red) {
    t.Basic(8, 2, 1, 1, kPalette)
        .Short(320, {red * 257u, 0, 0, 65535, 0, 0})
        .Strips({Bytes{0xF0, 0x0F}});
  };
  FilterTestEnv env;
  int polls[2] = {};
  // The two files differ only in the 40 thumbnail directories, so the difference in polls is what
  // the thumbnails cost. Walking the chain a second time would show as more than 40.
  for (int thumbnails : {0, 40}) {
    TiffBuilder t(false);
    page(t, 10);
    for (int i = 0; i < thumbnails; ++i) page(t.Page().Long(254, {1}), 30);
    page(t.Page(), 20);
    ReadResult result;
    ASSERT_EQ(ReadTiff(env, t.Build(), &result), kOk);
    EXPECT_EQ(std::count(result.ops.begin(), result.ops.end(), kOpEndPage), 1);
    polls[thumbnails ? 1 : 0] = result.polls;
  }
  EXPECT_EQ(polls[1] - polls[0], 40);
}

TEST(TiffReader, ADirectoryCountTheFileCannotHoldTakesNoMemory) {
  // The header, then a directory of 65,535 entries in a file of 16 bytes.
  const Bytes file{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1, 3, 0, 1, 0};
  FilterTestEnv env;
  const uint32_t peakBefore = core::MemGetPeakBytes();
  const uint32_t allocatedBefore = core::MemAllocatedBytes();
  ReadResult result;
  EXPECT_NE(ReadTiff(env, file, &result), kOk);
  // The peak may already be high from earlier work in this process, so the limit is the old peak
  // or 512 KiB above what was in use, whichever is more. Room for 65,535 entries of 12 bytes would
  // be 786,420 bytes and break it.
  EXPECT_LE(core::MemGetPeakBytes(), std::max(peakBefore, allocatedBefore + (512u << 10)));
}

TEST(TiffReader, DeclaredOperatorsTellWhetherPagesFollow) {
  FilterTestEnv env;
  for (int pages : {1, 2}) {
    TiffBuilder t;
    for (int i = 0; i < pages; ++i) {
      if (i) t.Page();
      t.Basic(2, 1, 8, 1, kBlackIsZero).Strips({Bytes{1, 2}});
    }
    const Bytes file = t.Build();
    // The reader is opened by hand, because the declared operators are read from the header before
    // any processing.
    core::Stream* stream = nullptr;
    ASSERT_EQ(
        core::OpenStream(&stream, nullptr, core::kStreamMemory | core::kStreamReadModifyWrite),
        kOk);
    ASSERT_EQ(stream->write(stream, file.data(), file.size()), file.size());
    // Writing leaves the position at the end, and the reader has to start at the byte-order mark.
    ASSERT_EQ(stream->seek(stream, 0, core::kSeekStart), kOk);
    engine::ImageHeader* header = engine::CreateImageHeader(stream, nullptr);
    ASSERT_NE(header, nullptr);
    header->resourceFile = env.resourceFile();
    engine::FilterDriver self = tiffReaderDriver;
    ASSERT_EQ(OpenTiffReader(header, nullptr, &self), kOk);
    std::vector<uint16_t> ops;
    // The list ends with an operator word of zero.
    for (const engine::DeclaredOp* op = header->declaredOps; op->opWord; ++op)
      ops.push_back(op->opWord);
    // The operators for a new page and its palette are announced only when the file has a second
    // page.
    const std::vector<uint16_t> expected =
        pages == 1 ? std::vector<uint16_t>{20, 21} : std::vector<uint16_t>{20, 21, 22, 23};
    EXPECT_EQ(ops, expected);
    EXPECT_EQ(CloseTiffReader(header), kOk);
    // Closing again must be harmless and report success.
    EXPECT_EQ(CloseTiffReader(header), kOk);
    (void)stream->close(stream);
    engine::DestroyImageHeader(header);
  }
}

// Pages of different sizes and depths, read as the engine reads them: each page's bands
// agree with the header as it stands after that page's operator-22 record.
TEST(TiffReader, PagesOfDifferentSizesEachSetTheHeader) {
  FilterTestEnv env;
  TiffBuilder t;
  t.Basic(9, 4, 8, 1, kBlackIsZero).Strips({Bytes(36, 7)});
  t.Page().Basic(3, 2, 8, 3, kRgb).Strips({Bytes(18, 5)});
  const Bytes file = t.Build();
  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, nullptr, core::kStreamMemory | core::kStreamReadModifyWrite),
            kOk);
  ASSERT_EQ(stream->write(stream, file.data(), file.size()), file.size());
  ASSERT_EQ(stream->seek(stream, 0, core::kSeekStart), kOk);
  core::OpFile* opFile = nullptr;
  ASSERT_EQ(core::OpFileOpen(&opFile, core::kOpFileMemory), kOk);
  engine::ImageHeader* header = engine::CreateImageHeader(stream, opFile);
  ASSERT_NE(header, nullptr);
  header->resourceFile = env.resourceFile();
  header->bufferSize = engine::kDefaultBufferSize;
  engine::FilterDriver self = tiffReaderDriver;
  ASSERT_EQ(self.open(header, nullptr, &self), kOk);
  // The header after each process call, and where that call's items end.
  struct Snapshot {
    uint32_t end;
    int32_t width;
    int32_t height;
    uint8_t depth;
  };
  std::vector<Snapshot> snapshots;
  // The limit of 100 calls turns a reader that does not finish into a failed test instead of a
  // hang.
  for (int calls = 0; !header->done && calls < 100; ++calls) {
    ASSERT_EQ(self.process(header), kOk);
    snapshots.push_back({opFile->position, header->width, header->height, header->bitsPerPixel});
  }
  EXPECT_EQ(self.close(header), kOk);
  struct Seen {
    uint16_t op;
    Snapshot header;
    raster::PackedBandHeader band;
  };
  std::vector<Seen> seen;
  ASSERT_EQ(core::OpFileSeek(opFile, 0), kOk);
  for (;;) {
    const uint32_t start = opFile->position;
    void* item = core::OpFileReadItem(opFile);
    if (!item) break;
    // An item belongs to the first call that ended after the item's start. With calls ending at 50
    // and 120, an item starting at 50 is from the second call, which is why the comparison is
    // strict.
    const auto call = std::find_if(snapshots.begin(), snapshots.end(),
                                   [start](const Snapshot& s) { return s.end > start; });
    ASSERT_NE(call, snapshots.end());
    Seen s{core::OpFileItemOperator(item), *call, {}};
    // Only band records have a band header to read; for other operators the field stays empty.
    if (engine::OpNumber(s.op) == core::kOpPackedBand) {
      EXPECT_EQ(raster::ReadPackedBandHeader(
                    {static_cast<uint8_t*>(item), core::OpFileItemLength(item)}, &s.band),
                kOk);
    }
    seen.push_back(s);
    (void)core::OpFileFreeItem(item);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].op, core::kOpPackedBand);
  EXPECT_EQ(seen[0].band.width, 9);
  EXPECT_EQ(seen[0].band.bitsPerPixel, 8);
  EXPECT_EQ(seen[0].header.width, 9);
  EXPECT_EQ(seen[1].op, kOpEndPage);
  // The header must already describe the second page when the call that wrote the end-page record
  // returns, since the engine reads that page's bands against it.
  EXPECT_EQ(seen[1].header.width, 3);
  EXPECT_EQ(seen[1].header.height, 2);
  EXPECT_EQ(seen[1].header.depth, 24);
  EXPECT_EQ(seen[2].band.width, 3);
  EXPECT_EQ(seen[2].band.bitsPerPixel, 24);
  (void)core::OpFileClose(opFile);
  (void)stream->close(stream);
  engine::DestroyImageHeader(header);
}

TEST(TiffReader, GoScriptPageSequencesContinueInTheNextFile) {
  FilterTestEnv env;
  auto page = [](uint8_t value, bool goScript) {
    TiffBuilder t;
    t.Basic(4, 2, 8, 1, kBlackIsZero).Strips({Bytes(8, value)});
    if (goScript) t.Ascii(305, "GoScript 3.00");
    return t.Build();
  };
  // The names end in consecutive numbers, and the pixel value tells the two files apart.
  const std::string first = env.temp().WriteFile("GSTIF001.TIF", page(1, true));
  const std::string second = env.temp().WriteFile("GSTIF002.TIF", page(2, true));
  // The same contents under another name prefix. The next file must not be picked up here, so the
  // Software field alone is not enough.
  env.temp().WriteFile("OTHER001.TIF", page(1, true));
  env.temp().WriteFile("OTHER002.TIF", page(2, true));
  ReadResult result;
  ASSERT_EQ(testkit::RunReader(env, tiffReaderDriver, testkit::FileInput(first), &result), kOk);
  EXPECT_EQ(result.fault, "");
  EXPECT_EQ(result.bands, 2u);
  ASSERT_EQ(result.items.size(), 2u);
  EXPECT_EQ(result.items[0].op, kOpEndPage);
  EXPECT_EQ(result.items[1].op, kOpPalette);
  // The picture collected is that of the first file; the second shows only in the band count and
  // the two records.
  EXPECT_EQ(result.image.pixels, std::vector<uint32_t>(8, 1));
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));

  ReadResult other;
  ASSERT_EQ(testkit::RunReader(env, tiffReaderDriver, testkit::FileInput(env.Path("OTHER001.TIF")),
                               &other),
            kOk);
  EXPECT_EQ(other.bands, 1u);
}

// --- JPEG pages ---

TEST(TiffReader, JpegTablesBeyondTheFileTakeNoMemory) {
  FilterTestEnv env;
  TiffBuilder t;
  t.Basic(16, 8, 8, 3, 6, 7).Strips({Bytes(64, 0xFF)});
  // Tag 347, JPEGTables, claims 262,144,000 bytes in a tiny file. The reader has to compare the
  // count with the file before it reserves memory, and the test allows 64 MiB above the memory in
  // use.
  t.Field(347, tifftest::kUndefined, 250u << 20, 8);
  const uint32_t peakBefore = core::MemGetPeakBytes();
  const uint32_t allocatedBefore = core::MemAllocatedBytes();
  ReadResult result;
  EXPECT_EQ(ReadTiff(env, t.Build(), &result), kErrEndOfFile);
  EXPECT_LT(core::MemGetPeakBytes(), std::max(peakBefore, allocatedBefore + (64u << 20)));
}

TEST(TiffReader, JpegPagesGoToTheJpegReaderUnderEveryTag) {
  FilterTestEnv env;
  Image picture = testkit::MakeImage(16, 8, 24);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x)
      picture.Set(x, y, uint32_t(x * 12) << 16 | uint32_t(y * 20) << 8 | 90);
  }
  const std::string jpegPath = env.Path("page.jpg");
  ASSERT_EQ(testkit::RunWriter(env, jpegWriterDriver, picture, jpegPath), kOk);
  const Bytes jpeg = testkit::ReadFileBytes(jpegPath);
  ASSERT_FALSE(jpeg.empty());
  // Reading the JPEG file directly gives the reference, so the loss from compression is in both
  // pictures and they must match exactly.
  ReadResult direct;
  ASSERT_EQ(testkit::RunReader(env, jpegReaderDriver, testkit::FileInput(jpegPath), &direct), kOk);

  TiffBuilder t;
  t.Basic(16, 8, 8, 3, 6, kOldJpeg).Strips({jpeg}, false);
  // The strip offset and the tags 513 and 514 for the position and length of the JPEG stream point
  // at the same data, directly after the 8-byte header.
  t.Long(273, {8}).Long(513, {8}).Long(514, {uint32_t(jpeg.size())});
  const Bytes file = t.Build();
  for (const char* tag : {"TIF", "FTF", "EFX", "EF3"}) {
    SCOPED_TRACE(tag);
    ReadResult result;
    // Goes by the tag and so through the reader table, not through tiffReaderDriver.
    ASSERT_EQ(testkit::RunReader(env, tag, BytesInput(file, "page.tif"), &result), kOk);
    EXPECT_EQ(result.fault, "");
    EXPECT_TRUE(testkit::SamePixels(direct.image, result.image));
  }

  TiffBuilder strips;
  // Four rows per strip make two strips, each with a JPEG stream of its own, and such a page is
  // refused.
  strips.Basic(16, 8, 8, 3, 6, 7, 4).Strips({jpeg, jpeg});
  ReadResult result;
  EXPECT_EQ(ReadTiff(env, strips.Build(), &result), kErrSourceCorrupt);
}

// --- Other failures ---

TEST(TiffReader, HeaderFailures) {
  struct Case {
    const char* label;
    Bytes file;
    Result code;
  };
  // The big-endian offset 256 lies beyond the 8 bytes of its file, and the offset 2 points back
  // into the header. Only a wrong byte-order mark counts as another kind of file; version 43 after
  // a valid mark is reported as corrupt.
  const std::vector<Case> cases = {
      {"not a byte-order mark", {'I', 'M', 42, 0, 8, 0, 0, 0}, kErrSourceFlavor},
      {"five bytes", {'I', 'I', 42, 0, 8}, kErrEndOfFile},
      {"a first directory beyond the file", {'M', 'M', 0, 42, 0, 0, 1, 0}, kErrEndOfFile},
      {"a first directory inside the header", {'I', 'I', 42, 0, 2, 0, 0, 0}, kErrSourceCorrupt},
      {"BigTIFF, not read",
       {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
       kErrSourceCorrupt},
      {"BigTIFF, big-endian",
       {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16},
       kErrSourceCorrupt},
  };
  FilterTestEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult result;
    EXPECT_EQ(ReadTiff(env, c.file, &result), c.code);
    EXPECT_EQ(result.fault, "");
  }
}

TEST(TiffReader, AbortStopsTheRead) {
  FilterTestEnv env;
  // The page is 160 bytes, ten times the buffer, so an abort at the second poll comes in the
  // middle of it. The two bands already written are kept.
  env.Set("BUFFERSIZE", "16");
  TiffBuilder t;
  t.Basic(8, 20, 8, 1, kBlackIsZero).Strips({Bytes(160, 3)});
  ReadResult result;
  EXPECT_EQ(ReadTiff(env, t.Build(), &result, {.abortAfterPolls = 2}), kErrUserAbort);
  EXPECT_EQ(result.fault, "");
  EXPECT_EQ(result.bands, 2u);
}

// --- Sample files ---

// FNV-1a over red, green and blue of every pixel shown, top row first.
uint32_t ColourChecksum(const Image& image) {
  uint32_t hash = 0x811C9DC5u;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const engine::Rgb c = image.ColorAt(x, y);
      // The exclusive or comes before the multiplication, as FNV-1a requires, and the product
      // wraps at 32 bits. The checksums in expected.txt depend on this byte order and on going row
      // by row.
      for (uint8_t byte : {c.red, c.green, c.blue}) hash = (hash ^ byte) * 0x01000193u;
    }
  }
  return hash;
}

std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    // Drops a comment from the # on. Without one, find returns npos and substr keeps the whole
    // line. Fields are split at white space, so a file name in the table cannot contain any.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

TEST(TiffReader, SamplesGiveTheirExpectedPictures) {
  FilterTestEnv env;
  const auto rows = ReadTable(SamplePath("expected.txt"));
  // An empty table would let the loop pass without testing a single file.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    // The columns are file, width, height, bits per pixel, flags in hexadecimal, horizontal pitch,
    // number of pages and colour checksum in hexadecimal.
    ASSERT_EQ(row.size(), 8u);
    SCOPED_TRACE(row[0]);
    ReadResult result;
    ASSERT_EQ(
        testkit::RunReader(env, tiffReaderDriver, testkit::FileInput(SamplePath(row[0])), &result),
        kOk);
    EXPECT_EQ(result.fault, "");
    EXPECT_EQ(result.image.width, std::stoi(row[1]));
    EXPECT_EQ(result.image.height, std::stoi(row[2]));
    EXPECT_EQ(result.image.bitsPerPixel, std::stoi(row[3]));
    EXPECT_EQ(result.flags, std::stoi(row[4], nullptr, 16));
    EXPECT_EQ(result.pitchX, std::stoi(row[5]));
    EXPECT_EQ(int(std::count(result.ops.begin(), result.ops.end(), kOpEndPage)) + 1,
              std::stoi(row[6]));
    EXPECT_EQ(ColourChecksum(result.image), std::stoul(row[7], nullptr, 16));
  }
}

TEST(TiffReader, CorruptFilesGiveTheirCodes) {
  FilterTestEnv env;
  const std::string dir = SamplePath("corrupt");
  std::set<std::string> listed;
  for (const auto& row : ReadTable(dir + "/expected.txt")) {
    ASSERT_GE(row.size(), 2u);  // the file, its code, then what is wrong with it
    SCOPED_TRACE(row[0]);
    listed.insert(row[0]);
    ReadResult result;
    EXPECT_EQ(
        testkit::RunReader(env, tiffReaderDriver, testkit::FileInput(dir + "/" + row[0]), &result),
        std::stoi(row[1]));
    EXPECT_EQ(result.fault, "");
  }
  // The check the other way round: a file added to the directory without a line in the table fails
  // the test instead of going unread.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "expected.txt") {
      EXPECT_TRUE(listed.count(name)) << name << " is not listed";
    }
  }
}

}  // namespace
}  // namespace krpls::formats
