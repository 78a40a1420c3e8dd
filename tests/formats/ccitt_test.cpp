/*
 * Checks the CCITT coder from its smallest steps up to whole pages, then its creation and the
 * options a fax writer reads. Single lines are tested by placing runs in a coder by hand and
 * comparing code bits written out as text. Whole pages go through EncodePage into a Sink and come
 * back through DecodePage, with a bit order that must match the writer's. A coder keeps its runs,
 * its reference line and its bit position between calls, so page helpers make a new one each time
 * and line tests set that state first.
 */
#include "formats/tiff_fax/ccitt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "platform/dirs.h"

namespace krpls::formats {
namespace {

using Bytes = std::vector<uint8_t>;
using Runs = std::vector<uint16_t>;
using Page = std::vector<Bytes>;

// Frees the coder when its CoderPtr goes; a deleter has nowhere to return the result.
struct CoderDeleter {
  void operator()(CcittCoder* coder) const { (void)DestroyCcittCoder(coder); }
};
using CoderPtr = std::unique_ptr<CcittCoder, CoderDeleter>;

// A byte sink that collects what it is given and can fail from a given byte on.
struct Sink {
  Bytes bytes;
  // The number of bytes accepted before failures begin: 0 refuses the very first byte, and the
  // default is never reached.
  size_t failFrom = SIZE_MAX;
  // Must not be 0, which means success to the caller.
  Result failure = kErrDiskFull;

  static Result Put(void* ctx, uint8_t byte) {
    auto* sink = static_cast<Sink*>(ctx);
    // The test comes before the byte is stored, so a refused byte leaves no trace. The size then
    // stops growing and every later byte is refused too.
    if (sink->bytes.size() >= sink->failFrom) return sink->failure;
    sink->bytes.push_back(byte);
    return 0;
  }
  static Result PutBlock(void* ctx, const uint8_t* bytes, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      // Stops at the first refused byte; those of the block before it stay in `bytes`.
      if (Result r = Put(ctx, bytes[k])) return r;
    }
    return 0;
  }
  // The writer holds a pointer to this sink, so the sink must stay in place for as long as the
  // writer is used.
  [[nodiscard]] FaxByteWriter Writer() { return FaxByteWriter{Put, this}; }
  // Also taking blocks of bytes, which the line coders prefer.
  [[nodiscard]] FaxByteWriter BlockWriter() { return FaxByteWriter{Put, this, PutBlock}; }
};

// "0101 1" -> bytes, first bit in bit 7, the last byte padded with zeros.
Bytes BitBytes(const std::string& text) {
  // Characters other than 0 and 1 are skipped, so cases can group their code words with spaces.
  // The example above gives the single byte 0x58.
  Bytes out;
  int used = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    // A byte is added only when a bit needs it, so eight bits give one byte and an empty text
    // gives none.
    if (used % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
    ++used;
  }
  return out;
}

// Turns the first `bits` bits back into text, from bit 7 of each byte down: 0x58 with 5 bits gives
// "01011". There is no bounds check, so `bytes` must hold that many.
std::string BitText(const Bytes& bytes, size_t bits) {
  std::string out;
  for (size_t k = 0; k < bits; ++k) out.push_back((bytes[k / 8] >> (7 - k % 8)) & 1 ? '1' : '0');
  return out;
}

// Drops the spaces between code words, so that the length of the result is the number of code bits
// expected.
std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '0' || c == '1') out.push_back(c);
  }
  return out;
}

// Mirrors a byte bit by bit, so 0x0C becomes 0x30. It does not use the coder's own reversal table
// and can therefore be used to check it.
uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | ((b >> k) & 1) << (7 - k));
  return r;
}

// Copies the runs of the current line without the zero entry that follows them.
Runs LineRuns(const CcittCoder& coder) {
  return Runs(coder.runs, coder.runs + coder.count);
}

size_t RowBytes(int width) {
  return static_cast<size_t>(width + 7) / 8;
}

// A row with runs of random length, short ones more often.
Bytes RandomRow(int width, std::mt19937& rng) {
  // The draws happen in a fixed order and use plain remainders. CodedPagesKeepTheirBytes hashes
  // the code of rows made here, so any change to the draws changes its expected values.
  Bytes row(RowBytes(width), 0);
  bool black = rng() % 2 == 0;
  for (int x = 0; x < width;) {
    const int len =
        rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 3000) : 1 + static_cast<int>(rng() % 12);
    // Cutting the run at the width keeps the spare bits of the last byte 0, which is how the
    // decoder returns them.
    for (int k = x; k < std::min(width, x + len); ++k) {
      if (black) row[static_cast<size_t>(k / 8)] |= static_cast<uint8_t>(0x80 >> (k % 8));
    }
    x += len;
    black = !black;
  }
  return row;
}

// Lines of text: glyphs of strokes that change a little from row to row, on white.
Page TextPage(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  Page page(static_cast<size_t>(height), Bytes(RowBytes(width), 0));
  // Has no bounds check and relies on the loops below. Glyphs are at most 19 wide and start with
  // more than 20 pixels left, and they are at most 27 high with more than 30 rows left.
  auto set = [&](int x, int y) {
    page[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] |=
        static_cast<uint8_t>(0x80 >> (x % 8));
  };
  for (int top = 20; top + 30 < height; top += 36 + static_cast<int>(rng() % 20)) {
    for (int x = 30 + static_cast<int>(rng() % 40); x + 20 < width;) {
      const int glyphWidth = 6 + static_cast<int>(rng() % 14);
      const int glyphHeight = 14 + static_cast<int>(rng() % 14);
      std::vector<int> strokes;
      // The bound is drawn again on every pass, which gives one to three strokes.
      for (int s = 0; s < 1 + static_cast<int>(rng() % 3); ++s) {
        strokes.push_back(static_cast<int>(rng() % static_cast<uint32_t>(glyphWidth)));
      }
      for (int y = top; y < top + glyphHeight; ++y) {
        for (int& s : strokes) {
          s = std::clamp(s + static_cast<int>(rng() % 3) - 1, 0, glyphWidth - 2);
          for (int k = 0; k < 2; ++k) set(x + s + k, y);
        }
        // About one row in nine gets a bar over the whole glyph, a sudden change against the rows
        // above and below it.
        if (rng() % 9 == 0) {
          for (int k = 0; k < glyphWidth; ++k) set(x + k, y);
        }
      }
      x += glyphWidth + 2 + static_cast<int>(rng() % 6) + (rng() % 7 == 0 ? 25 : 0);
    }
  }
  return page;
}

class CcittTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generated file beside the program, whatever the working directory holds.
    const std::string path = platform::ProgramDirectory() + "DAD.RES";
    // When the file cannot be opened, the fatal failure keeps the test body from running.
    ASSERT_EQ(core::OpenResourceFile(&resources_, path.c_str(), core::kIFileTypeResource), 0)
        << "DAD.RES is generated beside the test program";
  }
  void TearDown() override { (void)core::CloseResourceFile(resources_); }

  CoderPtr MakeCoder(int width, uint8_t bitOrder = 0) {
    CcittCoder* coder = nullptr;
    const CcittParams params{static_cast<int16_t>(width), bitOrder};
    // Checked with EXPECT, since ASSERT cannot leave a function that returns a value. On failure
    // the pointer returned is null.
    EXPECT_EQ(CreateCcittCoder(&coder, resources_, params), 0);
    return CoderPtr(coder);
  }

  // The coder's runs set to `runs` (zero entries after them).
  static void SetRuns(CcittCoder* coder, const Runs& runs) {
    // Two entries more than the runs leave room for the zero entry after them. The arrays are
    // grown before `runs` is used, as growing may replace them.
    ASSERT_EQ(GrowCcittRuns(coder, static_cast<uint32_t>(runs.size()) + 2), 0);
    // Clearing the full capacity removes what a longer earlier line left behind, so a coder can be
    // used again from case to case.
    std::fill(coder->runs, coder->runs + coder->capacity, uint16_t{0});
    std::copy(runs.begin(), runs.end(), coder->runs);
    coder->count = static_cast<uint16_t>(runs.size());
  }
  // Leaves `count` alone, because it belongs to the current line and not to the reference.
  static void SetReference(CcittCoder* coder, const Runs& runs) {
    ASSERT_EQ(GrowCcittRuns(coder, static_cast<uint32_t>(runs.size()) + 2), 0);
    std::fill(coder->reference, coder->reference + coder->capacity, uint16_t{0});
    std::copy(runs.begin(), runs.end(), coder->reference);
  }

  Bytes EncodePage(const Page& page, int width, CcittScheme scheme, uint8_t bitOrder = 0,
                   int twoDimensionalK = 4, bool blocks = false) {
    CoderPtr coder = MakeCoder(width, bitOrder);
    Sink sink;
    const FaxByteWriter writer = blocks ? sink.BlockWriter() : sink.Writer();
    for (size_t y = 0; y < page.size(); ++y) {
      // With the default of 4, rows 0, 4, 8 and so on are marked one-dimensional. Row 0 always is,
      // and twoDimensionalK must not be 0.
      const bool oneD = y % static_cast<size_t>(twoDimensionalK) == 0;
      EXPECT_EQ(EncodeCcittRow(&writer, coder.get(), page[y], scheme, oneD), 0) << "row " << y;
    }
    EXPECT_EQ(EndCcittPage(&writer, coder.get(), scheme), 0);
    // The end of the page must fill up the last byte; otherwise its final bits would stay in the
    // coder and be missing from the sink.
    EXPECT_EQ(coder->bitCount % 8, 0);
    return sink.bytes;
  }

  // Decodes rows until the end of the page; `result` gets the answer that ended it.
  Page DecodePage(const Bytes& data, int width, CcittScheme scheme, uint8_t bitOrder = 1,
                  int* result = nullptr, size_t maxRows = 100000) {
    CoderPtr coder = MakeCoder(width, bitOrder);
    FaxByteReader reader;
    InitFaxMemoryReader(&reader, data);
    Page page;
    Bytes row(RowBytes(width));
    int r = 0;
    // The row limit is tested first, so when it ends the loop `r` still holds the 1 of the last
    // row. Otherwise it holds 0 for the end of the page or an error.
    while (page.size() < maxRows && (r = DecodeCcittRow(&reader, coder.get(), scheme, row)) == 1) {
      // The runs of each decoded line must cover the width exactly. A wrong sum could go unseen in
      // the bits, because RunsToBits cuts runs at the end of the row.
      uint32_t sum = 0;
      for (uint16_t k = 0; k < coder->count; ++k) sum += coder->runs[k];
      EXPECT_EQ(sum, static_cast<uint32_t>(width)) << "row " << page.size();
      page.push_back(row);
    }
    if (result) *result = r;
    return page;
  }

  core::IFile* resources_ = nullptr;
};

// --- Rows and runs ---

TEST_F(CcittTest, BitsToRunsCases) {
  struct Case {
    const char* label;
    std::string bits;
    uint16_t width;
    Runs runs;
  };
  const Case cases[] = {
      {"all white", "00000000 00000000", 16, {16}},
      {"starts black gives a first run of 0", "11100000", 8, {0, 3, 5}},
      {"all black", "11111111 1111", 12, {0, 12}},
      {"width not a multiple of 8 ignores spare bits", "00000000 01011111", 11, {9, 1, 1}},
      {"whole bytes of one colour", "00000000 00000000 11111111 11111111 0", 33, {16, 16, 1}},
      {"one pixel", "1", 1, {0, 1}},
      {"alternating", "10101", 5, {0, 1, 1, 1, 1, 1}},
      {"empty row", "", 0, {0}},
  };
  for (const Case& c : cases) {
    const Bytes row = BitBytes(c.bits);
    // A row of n pixels has at most n + 1 runs, the extra one being the white run of 0 before a
    // black start, and one more entry holds the closing zero. "10101" uses all 7. The filler shows
    // that the closing zero was really written.
    Runs runs(c.width + 2u, 0xBEEF);
    const uint16_t count = BitsToRuns(row, runs, c.width);
    EXPECT_EQ(Runs(runs.begin(), runs.begin() + count), c.runs) << c.label;
    EXPECT_EQ(runs[count], 0) << c.label;
  }
  Runs small(3);
  // The row is a single white run, yet three entries are refused for four pixels: the space is
  // judged by the width, not by the runs found.
  EXPECT_EQ(BitsToRuns(BitBytes("0000"), small, 4), 0) << "too few entries";
}

TEST_F(CcittTest, RunsToBitsRestoresRowsAndStaysInside) {
  std::mt19937 rng(7);
  // The widths lie on and beside byte and 64-pixel edges, and 2561 adds a row longer than the
  // largest make-up code.
  for (int width : {1, 7, 8, 9, 15, 63, 64, 65, 200, 1728, 2561}) {
    for (int trial = 0; trial < 20; ++trial) {
      Bytes row = RandomRow(width, rng);
      Runs runs(static_cast<size_t>(width) + 2);
      const uint16_t count = BitsToRuns(row, runs, static_cast<uint16_t>(width));
      // One byte more than the row needs, with a known pattern, shows any write past the end.
      Bytes back(row.size() + 1, 0xA5);
      RunsToBits(std::span<uint8_t>(back.data(), row.size()), runs.data(), count);
      EXPECT_EQ(Bytes(back.begin(), back.end() - 1), row) << "width " << width;
      EXPECT_EQ(back.back(), 0xA5) << "byte after the row";
    }
  }
  // Runs that cover more than the row are cut at its end.
  Bytes row(2, 0x5A);
  // Of the 40 black pixels only five fit after the three white ones, so the byte becomes 00011111,
  // 0x1F, and the next keeps its 0x5A.
  const Runs runs = {3, 40};
  RunsToBits(std::span<uint8_t>(row.data(), 1), runs.data(), 2);
  EXPECT_EQ(row, (Bytes{0x1F, 0x5A}));
  // Only the bytes the runs cover are written; the last is padded with 0 bits.
  Bytes partial = {0xFF, 0xFF, 0xFF};
  // Two white and seven black pixels are nine bits: 0x3F, then one black bit padded with zeros to
  // 0x80. The third byte is not reached.
  const Runs few = {2, 7};
  RunsToBits(partial, few.data(), 2);
  EXPECT_EQ(partial, (Bytes{0x3F, 0x80, 0xFF}));
}

TEST_F(CcittTest, ShiftRunsCases) {
  struct Case {
    const char* label;
    Runs runs;
    uint16_t width;
    int16_t shift;
    Runs expected;
  };
  // Results must add up to the width, with white first. For {3, 4, 10} shifted by -5 the white 3
  // shrinks to 0 and the black 4 to 2, and the last run grows to 15: 0 + 2 + 15 = 17. The 0 stays
  // because runs take their colour from their position.
  const Case cases[] = {
      {"shift 0 cuts the run that crosses the width", {5, 10, 20}, 20, 0, {5, 10, 5}},
      {"the run that reaches the width is the last", {5, 15, 7}, 20, 0, {5, 15}},
      {"a left shift beyond the line leaves one white run", {5, 10}, 30, -40, {30}},
      {"a left shift keeps zero-length runs in place", {3, 4, 10}, 17, -5, {0, 2, 15}},
      {"a positive shift grows the first run and cuts the end", {0, 10, 10}, 20, 4, {4, 10, 6}},
      {"a short line ending black gets a white run", {5, 10}, 30, 0, {5, 10, 15}},
      {"a short line ending white is lengthened", {5, 10, 5}, 30, 0, {5, 10, 15}},
      {"an empty line becomes one white run", {}, 12, 0, {12}},
      {"a line of the width is left alone", {0, 4, 4}, 8, 0, {0, 4, 4}},
  };
  CoderPtr coder = MakeCoder(64);
  for (const Case& c : cases) {
    SetRuns(coder.get(), c.runs);
    ASSERT_EQ(ShiftRuns(coder.get(), c.width, c.shift), 0) << c.label;
    EXPECT_EQ(LineRuns(*coder), c.expected) << c.label;
    // The zero entry after the line has to be restored when a shift changes the number of runs.
    EXPECT_EQ(coder->runs[coder->count], 0) << c.label;
  }
}

// --- Encoding ---

TEST_F(CcittTest, OneDimensionalCodeWords) {
  struct Case {
    const char* label;
    Runs runs;
    const char* bits;
  };
  // Runs above 63 split into make-up codes and a terminating code, which is written even for 0.
  // 5200 is twice 2560 with 80 left, so 64 and 16 follow; black 2623 is 2560 and 63.
  const Case cases[] = {
      {"a row starting black codes a white run of 0", {0, 3}, "00110101 10"},
      {"exactly 64: make-up 64 and terminating 0", {64}, "11011 00110101"},
      {"black 64", {0, 64}, "00110101 0000001111 0000110111"},
      {"extended make-up 1792", {1792}, "00000001000 00110101"},
      {"2560 and more: repeated 2560 make-up codes",
       {5200},
       "000000011111 000000011111 11011 101010"},
      {"black 2560 uses the shared 2560 code", {0, 2623}, "00110101 000000011111 000001100111"},
  };
  for (const Case& c : cases) {
    CoderPtr coder = MakeCoder(8000);
    SetRuns(coder.get(), c.runs);
    Sink sink;
    const FaxByteWriter writer = sink.Writer();
    // Starting at bit 0 puts the first code bit into bit 7 of the first byte, where BitText starts
    // reading.
    coder->bitCount = 0;
    ASSERT_EQ(EncodeCcitt1dLine(&writer, coder.get()), 0) << c.label;
    // Seven zero bits are enough to push out a partly filled byte. They may show up in the output,
    // so only the expected length is compared.
    ASSERT_EQ(WriteCodeBits(&writer, coder.get(), 0, static_cast<uint16_t>(7)), 0);
    const std::string expected = Squeeze(c.bits);
    EXPECT_EQ(BitText(sink.bytes, expected.size()), expected) << c.label;
  }
}

TEST_F(CcittTest, TwoDimensionalCodeWords) {
  struct Case {
    const char* label;
    Runs reference;
    Runs runs;
    const char* bits;
  };
  // A change up to three pixels from the one above gets a vertical code. In {10, 6} against {16}
  // the distance is 6, so both runs are coded horizontally. In {5, 9, 2} against {8, 8} the
  // changes at 5 and 14 lie 3 and 2 to the left of 8 and 16, giving VL3 and VL2, and V0 ends the
  // line.
  const Case cases[] = {
      {"white against white is V0", {16}, {16}, "1"},
      {"a line ending black codes its last change horizontally", {16}, {10, 6}, "001 00111 0010"},
      {"horizontal with the zero entry after the runs", {4, 12}, {16}, "001 101010 0000110111"},
      {"pass, then V0", {2, 2, 12}, {16}, "0001 1"},
      {"b2 right at a1 is no pass", {4, 4, 8}, {8, 8}, "001 10011 000101"},
      {"VR1, then V0", {8, 8}, {9, 7}, "011 1"},
      {"VL3 and VL2", {8, 8}, {5, 9, 2}, "0000010 000010 1"},
      {"zero-length runs are no changes", {16}, {16, 0, 0}, "1"},
  };
  for (const Case& c : cases) {
    CoderPtr coder = MakeCoder(16);
    SetReference(coder.get(), c.reference);
    SetRuns(coder.get(), c.runs);
    Sink sink;
    const FaxByteWriter writer = sink.Writer();
    coder->bitCount = 0;
    ASSERT_EQ(EncodeCcitt2dLine(&writer, coder.get()), 0) << c.label;
    // Taken before the flush below adds its seven bits. bitCount goes on counting after bytes are
    // delivered, so it is the length of the whole coded line.
    const uint16_t coded = coder->bitCount;
    ASSERT_EQ(WriteCodeBits(&writer, coder.get(), 0, 7), 0);
    const std::string expected = Squeeze(c.bits);
    EXPECT_EQ(coded, expected.size()) << c.label;
    EXPECT_EQ(BitText(sink.bytes, expected.size()), expected) << c.label;
    // The coded line is now the reference.
    uint32_t sum = 0;
    // `count` still describes the line just coded, whose runs are now found in `reference`.
    for (uint16_t k = 0; k < coder->count; ++k) sum += coder->reference[k];
    EXPECT_EQ(sum, 16u) << c.label;
  }
}

TEST_F(CcittTest, BitOrderReversesEveryByteBothWays) {
  std::mt19937 rng(3);
  Page page;
  for (int y = 0; y < 30; ++y) page.push_back(RandomRow(300, rng));
  const Bytes msbFirst = EncodePage(page, 300, CcittScheme::kG4, 0);
  const Bytes lsbFirst = EncodePage(page, 300, CcittScheme::kG4, kCcittWriteLsbFirst);
  ASSERT_EQ(msbFirst.size(), lsbFirst.size());
  for (size_t k = 0; k < msbFirst.size(); ++k) {
    // The order acts on finished bytes only: the code bits are the same and each byte is mirrored.
    ASSERT_EQ(lsbFirst[k], Reverse(msbFirst[k])) << "byte " << k;
  }
  // WriteCodeBits delivers through the same reversal.
  CoderPtr coder = MakeCoder(8, kCcittWriteLsbFirst);
  Sink sink;
  const FaxByteWriter writer = sink.Writer();
  coder->bitCount = 0;
  // The 12 bits 0000 1100 0011 fill one byte, 0x0C, and leave 0011 waiting. The next four bits,
  // 0101, complete it to 0x35, and each byte is mirrored as it leaves.
  ASSERT_EQ(WriteCodeBits(&writer, coder.get(), 0x0C3, 12), 0);
  ASSERT_EQ(WriteCodeBits(&writer, coder.get(), 0x5, 4), 0);
  EXPECT_EQ(sink.bytes, (Bytes{Reverse(0x0C), Reverse(0x35)}));

  struct Case {
    const Bytes* data;
    uint8_t decoderOrder;
  };
  // Order 7 reads like 0, although it is not zero and has its lowest bit set, so a decoder that
  // tested for either would fail the last case.
  for (const Case& c :
       {Case{&msbFirst, kCcittReadMsbFirst}, Case{&lsbFirst, 0}, Case{&lsbFirst, 7}}) {
    EXPECT_EQ(DecodePage(*c.data, 300, CcittScheme::kG4, c.decoderOrder), page)
        << "decoder order " << int{c.decoderOrder};
  }
}

TEST_F(CcittTest, WriteCodeBitsKeepsGoingAfterAFailedByte) {
  CoderPtr coder = MakeCoder(8);
  Sink sink;
  sink.failFrom = 0;
  const FaxByteWriter writer = sink.Writer();
  coder->bitCount = 0;
  EXPECT_EQ(WriteCodeBits(&writer, coder.get(), 0, 4), 0) << "no byte completed";
  // The twelve bits complete two bytes and the sink refuses both. The error is returned, yet
  // bitCount reaches 16, so the position stays right after a failure.
  EXPECT_EQ(WriteCodeBits(&writer, coder.get(), 0xFFF, 12), kErrDiskFull);
  EXPECT_EQ(coder->bitCount, 16);
  // A run stops at the first failed byte.
  SetRuns(coder.get(), {0, 2560 * 3});
  coder->bitCount = 0;
  EXPECT_EQ(EncodeCcitt1dLine(&writer, coder.get()), kErrDiskFull);
  EXPECT_EQ(coder->bitCount, 8);
  // A sink taking blocks fails on its first block too.
  const FaxByteWriter blocks = sink.BlockWriter();
  // The runs are still those of the failed line; only the bit position has to be reset.
  coder->bitCount = 0;
  EXPECT_EQ(EncodeCcitt1dLine(&blocks, coder.get()), kErrDiskFull);
  EXPECT_TRUE(sink.bytes.empty());
}

// --- Decoding ---

TEST_F(CcittTest, OneDimensionalDecodingCases) {
  const std::string eol = "000000000001";
  struct Case {
    const char* label;
    std::string bits;
    int width;
    Runs runs;
    int errors;
  };
  // 2560, 64 and 2 add up to 2626. In the overlong line white 4 and black 5 pass the width of 6,
  // so the black run is cut to 2 and the white 3 after it is lost. Neither cutting nor padding
  // counts as an error here; an invalid code does.
  const Case cases[] = {
      {"a line and its end-of-line code", eol + "101010" + eol, 16, {16}, 0},
      {"fill zeros before end-of-line codes are absorbed",
       "0000000000000000000" + eol + "0111 11 1011" + "00000000000000000000000" + eol,
       8,
       {2, 2, 4},
       0},
      {"a row starting black", eol + "00110101 010 1011 10" + eol, 8, {0, 1, 4, 3}, 0},
      {"make-up codes add up", eol + "000000011111 11011 0111" + eol, 2626, {2626}, 0},
      {"an overlong line is cut at the width", eol + "1011 0011 1000" + eol, 6, {4, 2}, 0},
      {"a short line is padded white", eol + "0111 11" + eol, 10, {2, 2, 6}, 0},
      {"an invalid code costs one more bit", eol + "000000001 1 0111" + eol, 2, {2}, 1},
      {"five end-of-line codes end the page", eol + eol + eol + eol + eol, 16, {}, 0},
  };
  for (const Case& c : cases) {
    CoderPtr coder = MakeCoder(c.width, kCcittReadMsbFirst);
    const Bytes data = BitBytes(c.bits + "0000000");
    FaxByteReader reader;
    InitFaxMemoryReader(&reader, data);
    // Returns 0 for the end of the page as well as for a line; the end is recognised by a line
    // without runs.
    ASSERT_EQ(DecodeCcitt1dLine(&reader, coder.get()), 0) << c.label;
    EXPECT_EQ(LineRuns(*coder), c.runs) << c.label;
    EXPECT_EQ(coder->errors, c.errors) << c.label;
  }
}

TEST_F(CcittTest, TwoDimensionalDecodingCases) {
  struct Case {
    const char* label;
    Runs reference;
    std::string bits;
    int count;
    Runs runs;
    int errors;
  };
  // Unlike in one-dimensional lines, going past the width counts as an error here: white 4 and
  // black 14 come to 18, so the black run is cut to 12. An early end-of-line code gives up the
  // black 4 before it, and the line ends as one white run of 16.
  const Case cases[] = {
      {"V0 against white", {16}, "1", 1, {16}, 0},
      {"horizontal with a zero run", {4, 12}, "001 101010 0000110111", 1, {16}, 0},
      {"pass, then V0", {2, 2, 12}, "0001 1", 1, {16}, 0},
      {"VR1 then V0", {8, 8}, "011 1", 2, {9, 7}, 0},
      {"an end-of-line code at once ends the page, the reference stays",
       {4, 12},
       "000000000001",
       0,
       {4, 12},
       0},
      {"a line past the width is cut", {16}, "011", 1, {16}, 1},
      {"horizontal runs past the width are cut", {16}, "001 1011 00000100", 2, {4, 12}, 1},
      {"an end-of-line code drops the last run", {16}, "001 1011 011 000000000001", 1, {16}, 0},
      {"an invalid mode is skipped", {16}, "0000001 1", 1, {16}, 1},
  };
  for (const Case& c : cases) {
    CoderPtr coder = MakeCoder(16, kCcittReadMsbFirst);
    // The previous line goes into `runs`, not `reference`, because the decoder itself makes the
    // last line its reference. When the page ends at once, that line is still found in `runs`.
    SetRuns(coder.get(), c.reference);
    const Bytes data = BitBytes(c.bits + "0000000");
    FaxByteReader reader;
    InitFaxMemoryReader(&reader, data);
    EXPECT_EQ(DecodeCcitt2dLine(&reader, coder.get()), c.count) << c.label;
    EXPECT_EQ(LineRuns(*coder), c.runs) << c.label;
    EXPECT_EQ(coder->errors, c.errors) << c.label;
  }
}

TEST_F(CcittTest, DecodersKeepTheirBitPositionBetweenCalls) {
  // A white run of 2 ("0111") and a bit, then a black run of 3 ("10") across bytes.
  const Bytes data = BitBytes("0111 1 10 0000000 1");
  CoderPtr coder = MakeCoder(8, kCcittReadMsbFirst);
  FaxByteReader reader;
  InitFaxMemoryReader(&reader, data);
  // The last argument is the colour, 0 for white and 1 for black. The two runs and the single bit
  // between them take seven bits, so the first byte still has one left.
  EXPECT_EQ(DecodeRunLength(&reader, coder.get(), 0), 2);
  EXPECT_EQ(ReadCodeBit(&reader, coder.get()), 1);
  EXPECT_EQ(DecodeRunLength(&reader, coder.get(), 1), 3);
  EXPECT_EQ(FaxReaderBufferedBytes(&reader), 1u) << "the second byte is untouched";
  // The first of these zeros is the last bit of byte one and the other six are in byte two. The 1
  // and a padding bit finish the 16 bits.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(ReadCodeBit(&reader, coder.get()), 0);
  EXPECT_EQ(ReadCodeBit(&reader, coder.get()), 1);
  EXPECT_EQ(ReadCodeBit(&reader, coder.get()), 0) << "the padding bit";
  // After the last bit each way of reading returns the error of the source, and asking again
  // returns it again.
  EXPECT_EQ(ReadCodeBit(&reader, coder.get()), kErrEndOfFile);
  EXPECT_EQ(DecodeRunLength(&reader, coder.get(), 0), kErrEndOfFile);
  EXPECT_EQ(DecodeCcittModeCode(&reader, coder.get()), kErrEndOfFile);
}

// --- Whole pages ---

TEST_F(CcittTest, RandomRowsRoundTripThroughEveryScheme) {
  const CcittScheme schemes[] = {CcittScheme::kG3OneD, CcittScheme::kG3TwoD, CcittScheme::kG4};
  std::mt19937 rng(11);
  for (int width : {1, 7, 13, 64, 65, 1000, 1728, 5003}) {
    Page page;
    for (int y = 0; y < 24; ++y) page.push_back(RandomRow(width, rng));
    page.push_back(Bytes(RowBytes(width), 0x00));
    page.push_back(Bytes(RowBytes(width), 0xFF));
    // The spare bits of the black row must be 0 to equal the decoded row. For width 13 the last
    // byte holds five pixels, and 0xFF shifted left by 3 becomes 0xF8.
    if (width % 8) page.back().back() = static_cast<uint8_t>(0xFF << (8 - width % 8));
    for (CcittScheme scheme : schemes) {
      for (uint8_t bitOrder : {uint8_t{0}, kCcittWriteLsbFirst}) {
        const Bytes coded = EncodePage(page, width, scheme, bitOrder);
        // The value 0 means opposite things on the two sides: a writer with 0 puts the first bit
        // in bit 7, while a reader with 0 expects it in bit 0.
        const uint8_t readOrder = bitOrder == 0 ? kCcittReadMsbFirst : 0;
        int result = 0;
        const Page back = DecodePage(coded, width, scheme, readOrder, &result);
        EXPECT_EQ(back, page) << "width " << width << " scheme " << static_cast<int>(scheme);
        // A result of 0 shows that the end-of-page codes were recognised; running out of data
        // would give kErrEndOfFile.
        EXPECT_EQ(result, 0) << "the page ends with its end-of-page codes";
      }
    }
  }
}

TEST_F(CcittTest, TextPageDecodesToTheSameBits) {
  const Page page = TextPage(1728, 2200, 5);
  for (CcittScheme scheme : {CcittScheme::kG3OneD, CcittScheme::kG3TwoD, CcittScheme::kG4}) {
    const Bytes coded = EncodePage(page, 1728, scheme);
    // The default orders of the two helpers, 0 for writing and 1 for reading, both mean first bit
    // in bit 7.
    EXPECT_EQ(DecodePage(coded, 1728, scheme), page) << static_cast<int>(scheme);
  }
}

// The code of a fixed page stays byte for byte what it was when the coder was first
// checked, in every scheme and bit order: rows with changes on and beside 64-pixel word
// edges, widths that are no multiple of 8 or 64, white, black and random rows.
TEST_F(CcittTest, CodedPagesKeepTheirBytes) {
  struct Case {
    int width;
    uint64_t hashes[3][2];  // scheme (G3 1D, G3 2D, G4) x bit order (MSB, LSB first)
  };
  const Case cases[] = {
      {1,
       {{0x5dbd0367463b2edcull, 0x392cb11ca155729full},
        {0x32b6086e7056f14eull, 0x3ad5d680b44dbcfeull},
        {0xa618b30439945b67ull, 0xf42c3313a2a8ae32ull}}},
      {63,
       {{0x86a75f4126d4326ull, 0x264a4f90cfb45569ull},
        {0x5eed8aa9f4fd36c0ull, 0x67710a0385e0fef4ull},
        {0xd9c8d3e237ea4a37ull, 0xe768264ccdd8aa62ull}}},
      {64,
       {{0x52cb6e1892a06934ull, 0xb92aacdb2a158080ull},
        {0x2a155b8c75630a07ull, 0xd3646ae909f32163ull},
        {0x56103c9bc1e83ad2ull, 0x851282007f3db63aull}}},
      {65,
       {{0x2971051147bfe9a0ull, 0xcf140d4e07bc90f9ull},
        {0x99ad28e88bd3544dull, 0x84cb96b5000995aaull},
        {0x34ca7c47090c3d51ull, 0x1bfe134854ba2f90ull}}},
      {331,
       {{0x95c743f29c68db2ull, 0x6a4c39f702ba24c8ull},
        {0x3a8871e41529bdbcull, 0x5f7908388203fa35ull},
        {0x4a55c2a8b7a44590ull, 0xfe571e95f464aae0ull}}},
      {1728,
       {{0xaf42e3438c8a22f7ull, 0xffd6b26286c2790cull},
        {0x56f5d7ea19324e6eull, 0x1c4d4b0a259cf5aull},
        {0x4b8e1bbf64120005ull, 0x3a00a9f3b3c2b5b2ull}}},
      {5100,
       {{0x74aebb95dff510b0ull, 0x4e4e4c87adf6e680ull},
        {0xf93ab8ac31e1ffe8ull, 0xb1a478ed5fc6db36ull},
        {0x2163dfa21fa7c558ull, 0x6269a0ce1d0ce798ull}}},
  };
  const CcittScheme schemes[] = {CcittScheme::kG3OneD, CcittScheme::kG3TwoD, CcittScheme::kG4};
  for (const Case& c : cases) {
    // The seed is the width, so each case has its own fixed rows. The expected values also depend
    // on the order in which the rows are added.
    std::mt19937 rng(static_cast<uint32_t>(c.width));
    Page page;
    page.push_back(Bytes(RowBytes(c.width), 0x00));
    page.push_back(Bytes(RowBytes(c.width), 0xFF));
    for (int y = 0; y < 8; ++y) {
      Bytes row(RowBytes(c.width), 0);
      for (int x = 0; x < c.width; ++x) {
        // Position within a 64-pixel word. The four kinds of row have a black pixel at the end of
        // each word, one at its start, a black run that stops y pixels short of the word's end (62
        // or 58 long), and whole words of alternating colour.
        const int at = x % 64;
        const bool black = (y % 4 == 0 && at == 63) || (y % 4 == 1 && at == 0) ||
                           (y % 4 == 2 && at < 64 - y) || (y % 4 == 3 && (x / 64) % 2 == 1);
        if (black) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      page.push_back(row);
    }
    for (int y = 0; y < 12; ++y) page.push_back(RandomRow(c.width, rng));
    for (Bytes& row : page) {
      // Clears the spare bits of the black row; in the other rows they are 0 already.
      if (c.width % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - c.width % 8));
    }
    for (int s = 0; s < 3; ++s) {
      for (int order = 0; order < 2; ++order) {
        // Every third row is one-dimensional. This number is part of what the hashes fix, so it
        // cannot change without them.
        const Bytes coded =
            EncodePage(page, c.width, schemes[s], order == 0 ? 0 : kCcittWriteLsbFirst, 3);
        uint64_t h = 0xCBF29CE484222325ull;
        // Multiplying after each byte makes the order of the bytes count and not only their
        // values. A mismatch prints the new hash in the hexadecimal form of the table.
        for (uint8_t b : coded) h = (h ^ b) * 0x100000001B3ull;
        EXPECT_EQ(h, c.hashes[s][order]) << "width " << c.width << " scheme " << s << " order "
                                         << order << ": 0x" << std::hex << h;
        // A sink that takes blocks must receive the same bytes as one that takes them singly,
        // whichever way the line coders deliver them.
        EXPECT_EQ(
            EncodePage(page, c.width, schemes[s], order == 0 ? 0 : kCcittWriteLsbFirst, 3, true),
            coded)
            << "a sink taking blocks, width " << c.width << " scheme " << s << " order " << order;
      }
    }
  }
}

TEST_F(CcittTest, StreamAndFunctionReadersDecodeLikeMemory) {
  const Page page = TextPage(500, 300, 9);
  Bytes coded = EncodePage(page, 500, CcittScheme::kG4);
  const size_t pageBytes = coded.size();
  // Two known bytes behind the page show whether a reader stops exactly at its end.
  coded.insert(coded.end(), {0xAB, 0xCD});  // what follows the page

  core::Stream* stream = nullptr;
  ASSERT_EQ(core::OpenStream(&stream, "", core::kStreamMemory | core::kStreamWrite), 0);
  core::StreamPtr owner(stream);
  ASSERT_EQ(stream->write(stream, coded.data(), coded.size()), coded.size());
  // Writing left the stream at its end, so it is set back before reading.
  ASSERT_EQ(stream->seek(stream, 0, core::kSeekStart), 0);

  struct Source {
    const Bytes* bytes;
    size_t at = 0;
    static int Get(void* ctx) {
      auto* s = static_cast<Source*>(ctx);
      // The byte and the error share the int result; the position moves only when a byte is
      // returned.
      return s->at < s->bytes->size() ? (*s->bytes)[s->at++] : kErrEndOfFile;
    }
  } source{&coded};

  for (int kind = 0; kind < 2; ++kind) {
    FaxByteReader reader;
    if (kind == 0) InitFaxStreamReader(&reader, stream);
    if (kind == 1) InitFaxFunctionReader(&reader, Source::Get, &source);
    CoderPtr coder = MakeCoder(500, kCcittReadMsbFirst);
    Bytes row(RowBytes(500));
    Page back;
    while (DecodeCcittRow(&reader, coder.get(), CcittScheme::kG4, row) == 1) back.push_back(row);
    EXPECT_EQ(back, page) << "reader " << kind;
    // The byte right after the page must come next: the decoder has used up the padding of the
    // last code byte and nothing beyond.
    EXPECT_EQ(FaxReaderGetByte(&reader), 0xAB) << "reader " << kind;
    if (kind == 0) {
      // Releasing the reader places the stream behind the last byte handed out, regardless of what
      // was buffered: the page and the 0xAB just read.
      ASSERT_EQ(ReleaseFaxStreamReader(&reader), 0);
      EXPECT_EQ(stream->position, static_cast<int64_t>(pageBytes) + 1);
    }
  }
  // A limited stream reader ends where its limit does.
  ASSERT_EQ(stream->seek(stream, 0, core::kSeekStart), 0);
  FaxByteReader limited;
  // The stream holds more than 10 bytes, so both the error and the final position show that the
  // limit is kept and that no buffering goes past it.
  InitFaxStreamReader(&limited, stream, 10);
  CoderPtr coder = MakeCoder(500, kCcittReadMsbFirst);
  Bytes row(RowBytes(500));
  int r = 0;
  while ((r = DecodeCcittRow(&limited, coder.get(), CcittScheme::kG4, row)) == 1) {
  }
  EXPECT_EQ(r, kErrEndOfFile);
  EXPECT_EQ(stream->position, 10);
}

TEST_F(CcittTest, TruncatedDataEndsWithTheSourceError) {
  const Page page = TextPage(300, 80, 2);
  for (CcittScheme scheme : {CcittScheme::kG3OneD, CcittScheme::kG3TwoD, CcittScheme::kG4}) {
    Bytes coded = EncodePage(page, 300, scheme);
    // Half of the code has whole rows at its start but no end-of-page codes. The rows before the
    // cut must still be delivered, and the error tells a broken page from a finished one.
    coded.resize(coded.size() / 2);
    int result = 0;
    const Page back = DecodePage(coded, 300, scheme, kCcittReadMsbFirst, &result);
    EXPECT_EQ(result, kErrEndOfFile) << static_cast<int>(scheme);
    EXPECT_LT(back.size(), page.size());
    EXPECT_GT(back.size(), 0u);
  }
}

TEST_F(CcittTest, DecodedLinesGrowTheRunArrays) {
  // Alternating pixels: 1001 runs, far beyond the 50 entries of a fresh decoder.
  Page page(3, Bytes(125, 0x55));
  for (CcittScheme scheme : {CcittScheme::kG3OneD, CcittScheme::kG4}) {
    const Bytes coded = EncodePage(page, 1000, scheme);
    // This coder lives on the stack and is set up for decoding only, so it is released with
    // FreeCcittDecoder instead of DestroyCcittCoder.
    CcittCoder coder{};
    ASSERT_EQ(CreateCcittDecoder(&coder, 10, resources_), 0);
    // CreateCcittDecoder is not given the width or the bit order. Both are set here, before the
    // runs are reset and the first row is read.
    coder.width = 1000;
    coder.bitOrder = kCcittReadMsbFirst;
    ResetCcittRuns(&coder);
    FaxByteReader reader;
    InitFaxMemoryReader(&reader, coded);
    Bytes row(125);
    for (const Bytes& expected : page) {
      ASSERT_EQ(DecodeCcittRow(&reader, &coder, scheme, row), 1);
      EXPECT_EQ(row, expected);
    }
    // The width plus two entries, the most a line of 1000 pixels can need, counting a leading
    // white 0 and the closing zero.
    EXPECT_GE(coder.capacity, 1002);
    EXPECT_EQ(FreeCcittDecoder(&coder), 0);
    EXPECT_EQ(coder.runs, nullptr);
  }
}

// --- Coders and options ---

TEST_F(CcittTest, CreateReportsMissingAndBadTables) {
  CcittCoder* coder = nullptr;
  // Having no file is reported like having no table, and the caller's pointer stays null.
  EXPECT_EQ(CreateCcittCoder(&coder, static_cast<core::IFile*>(nullptr)), kErrResourceMissing);
  EXPECT_EQ(coder, nullptr);

  // A resource file holding the items up to one that is left out, changed or short.
  struct Case {
    const char* label;
    int16_t changedId;
    Bytes changed;  // empty with `omit`
    bool omit;
    Result expected;
  };
  // The symbol values are 16-bit with the low byte first, so the bytes 0, 0, 0xFE, 0xFF are 0 and
  // -2. The bit reversal table is cut to two bytes and creation still succeeds.
  const Case cases[] = {
      {"a missing tree", kCcittModeTreeItem, {}, true, kErrResourceMissing},
      {"empty symbol values", kCcittSymbolValuesItem, {}, false, kErrRead},
      {"a symbol value below -1",
       kCcittSymbolValuesItem,
       {0, 0, 0xFE, 0xFF},
       false,
       kErrResourceBad},
      {"short tables are padded", kCcittBitReversalItem, {0, 0x80}, false, 0},
  };
  for (const Case& c : cases) {
    core::IFile* file = nullptr;
    ASSERT_EQ(core::CreateTempIndexedFile(&file), 0);
    // All eleven tables are copied from the real file, so the one changed item is the only
    // possible cause of a failure.
    for (int16_t id :
         {kCcittBlackTreeItem, kCcittWhiteTreeItem, kCcittSymbolValuesItem, kCcittBitReversalItem,
          kCcittBlackCodesItem, kCcittBlackLengthsItem, kCcittWhiteCodesItem,
          kCcittWhiteLengthsItem, kCcittModeTreeItem, kCcittModeCodesItem, kCcittModeLengthsItem}) {
      if (id == c.changedId && c.omit) continue;
      size_t size = 0;
      void* item = core::LoadIndexedItemCopy(resources_, id, &size);
      ASSERT_NE(item, nullptr);
      // The loaded item is a copy owned by the test; it is moved into a vector and freed at once.
      Bytes bytes(static_cast<uint8_t*>(item), static_cast<uint8_t*>(item) + size);
      (void)core::MemFree(item);
      if (id == c.changedId) bytes = c.changed;
      ASSERT_EQ(core::WriteIndexedItem(file, bytes.data(), bytes.size(), id), bytes.size());
    }
    // Measured after the file is filled, so the comparison below covers only what creating the
    // coder allocates.
    const uint32_t before = core::MemAllocatedBytes();
    EXPECT_EQ(CreateCcittCoder(&coder, file), c.expected) << c.label;
    if (c.expected != 0) {
      EXPECT_EQ(coder, nullptr) << c.label;
      EXPECT_EQ(core::MemAllocatedBytes(), before) << c.label << ": nothing stays allocated";
    }
    (void)DestroyCcittCoder(coder);
    // Cleared so that the null check of the next case does not see a pointer already destroyed.
    coder = nullptr;
    EXPECT_EQ(core::CloseIndexedFileAndStream(file), 0);
  }
}

TEST_F(CcittTest, CreateWithoutMemory) {
  CcittCoder* coder = nullptr;
  const uint32_t before = core::MemAllocatedBytes();
  core::MemFailNextAllocations(1);
  EXPECT_EQ(CreateCcittCoder(&coder, resources_), kErrInsufficientMemory);
  // Takes back any failure still pending, so it cannot hit a later allocation.
  core::MemFailNextAllocations(0);
  EXPECT_EQ(coder, nullptr);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

TEST_F(CcittTest, ReadCcittOptionsCases) {
  struct Case {
    const char* label;
    const char* minBits;
    const char* voff;
    const char* hoff;
    uint16_t pitchX;
    uint16_t pitchY;
    uint16_t expectedMinBits;
    int16_t expectedBlank;
    int16_t expectedShift;
  };
  // A pitch of 1270 stands for 200 dots per inch, and offsets are in inches: 0.25 gives 50 pixels.
  // VOFF follows pitchY, so 0.5 at 2540 gives 50 lines although pitchX is 1270. A negative VOFF
  // gives no blank lines, while a negative HOFF shifts left. 1000 inches at 300 dpi would be about
  // 300000 lines and is held to 32767.
  const Case cases[] = {
      {"no options", nullptr, nullptr, nullptr, 1270, 1270, 96, 0, 0},
      {"VOFF 1.0 at 200 dpi", nullptr, "1.0", nullptr, 1270, 1270, 96, 200, 0},
      {"VOFF -2.0", nullptr, "-2.0", nullptr, 1270, 1270, 96, 0, 0},
      {"VOFF -0.5 gives no lines either", nullptr, "-0.5", nullptr, 1270, 1270, 96, 0, 0},
      {"VOFF at 98 dpi", nullptr, "0.5", nullptr, 1270, 2540, 96, 50, 0},
      {"HOFF both ways", nullptr, nullptr, "-0.1", 847, 847, 96, 0, -30},
      {"HOFF at 200 dpi", nullptr, nullptr, "0.25", 1270, 1270, 96, 0, 50},
      {"MINBITS replaces the default", "192", nullptr, nullptr, 1270, 1270, 192, 0, 0},
      {"MINBITS 0 keeps it", "0", nullptr, nullptr, 1270, 1270, 96, 0, 0},
      {"huge VOFF is held to 16 bits", nullptr, "1000", nullptr, 847, 847, 96, 32767, 0},
  };
  for (const Case& c : cases) {
    core::TagList* tags = core::CreateTagList();
    ASSERT_NE(tags, nullptr);
    if (c.minBits) {
      ASSERT_EQ(core::SetTag(tags, "FAXMINBITS", c.minBits), 0);
    }
    if (c.voff) {
      ASSERT_EQ(core::SetTag(tags, "FAXVOFF", c.voff), 0);
    }
    if (c.hoff) {
      ASSERT_EQ(core::SetTag(tags, "FAXHOFF", c.hoff), 0);
    }
    engine::ImageHeader* src = engine::CreateImageHeader(nullptr, nullptr);
    engine::ImageHeader* dst = engine::CreateImageHeader(nullptr, nullptr);
    ASSERT_TRUE(src && dst);
    src->width = 400;
    src->height = 300;
    src->flags = engine::kHeaderRaster;
    dst->tags = tags;
    // Four characters include the closing zero. The option names set above begin with this same
    // tag.
    std::copy_n("FAX", 4, dst->tag);
    dst->pitchX = c.pitchX;
    dst->pitchY = c.pitchY;
    FaxWriterState state{};
    // The default is set before the call, which replaces it only for a usable value: 192 is taken,
    // 0 is not.
    state.minBits = 96;
    EXPECT_EQ(ReadCcittOptions(src, dst, &state), 0) << c.label;
    EXPECT_EQ(state.minBits, c.expectedMinBits) << c.label;
    EXPECT_EQ(state.blankLines, c.expectedBlank) << c.label;
    EXPECT_EQ(state.shift, c.expectedShift) << c.label;
    // The headers go first, as `dst` still points to the tag list that is destroyed after them.
    engine::DestroyImageHeader(src);
    engine::DestroyImageHeader(dst);
    (void)core::DestroyTagList(tags);
  }
}

}  // namespace
}  // namespace krpls::formats
