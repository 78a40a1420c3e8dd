#include "formats/tiff_fax/tiff_lzw.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "tests/formats/tiff_test_files.h"

namespace krpls::formats {
namespace {

using tifftest::Bytes;
using tifftest::MsbBitWriter;
using tifftest::TiffLzwEncode;

// Decodes `code` with the input handed over `inChunk` bytes and the output asked for
// `outChunk` bytes at a time, until the end code or `limit` bytes.
Bytes Decode(const Bytes& code, size_t inChunk, size_t outChunk, size_t limit, Result* result) {
  TiffLzwDecoder decoder;
  EXPECT_EQ(InitTiffLzwDecoder(decoder), kOk);
  Bytes out;
  size_t at = 0;
  *result = kOk;
  while (out.size() < limit && !decoder.ended) {
    const size_t n = std::min(inChunk, code.size() - at);
    Bytes chunk(std::min(outChunk, limit - out.size()));
    const TiffLzwProgress p = DecodeTiffLzw(decoder, {code.data() + at, n}, chunk);
    at += p.consumed;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(p.produced));
    if (p.result != kOk) {
      *result = p.result;
      break;
    }
    if (p.produced == 0 && at == code.size()) break;
  }
  return out;
}

Bytes RandomBytes(size_t n, unsigned seed, int alphabet) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random() % alphabet);
  return out;
}

TEST(TiffLzw, DecodesWhatLibtiffStyleCodingWrites) {
  Bytes ascending(600);
  for (size_t i = 0; i < ascending.size(); ++i)
    ascending[i] = static_cast<uint8_t>(i * 7 + i / 256);
  struct Case {
    const char* label;
    Bytes data;
  };
  const Case cases[] = {
      {"one byte", {42}},
      {"a run (every string the one just added: KwKwK)", Bytes(5000, 0)},
      // Pairs that never repeat make one code per byte, so the width changes at 511 and
      // 1023 within the first thousand codes.
      {"one code per byte past 10 and 11 bits", ascending},
      {"random bytes past a full table and its clear code", RandomBytes(20000, 1, 256)},
      {"few symbols, long strings", RandomBytes(30000, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes code = TiffLzwEncode(c.data);
    for (auto [in, out] : {std::pair<size_t, size_t>{code.size(), c.data.size() + 10},
                           {1, 1},
                           {3, 7},
                           {64, 4096},
                           {code.size(), 5}}) {
      SCOPED_TRACE(::testing::Message() << in << " in, " << out << " out");
      Result result = kOk;
      EXPECT_EQ(Decode(code, in, out, c.data.size() + 10, &result), c.data);
      EXPECT_EQ(result, kOk);
    }
  }
}

TEST(TiffLzw, CodeStreamEdges) {
  // A stream without the leading clear code decodes from a fresh table.
  {
    const Bytes data = {1, 2, 1, 2, 1, 2, 1};
    Result result = kOk;
    EXPECT_EQ(Decode(TiffLzwEncode(data, false), 5, 100, 100, &result), data);
    EXPECT_EQ(result, kOk);
  }
  // Nothing after the end code is read.
  {
    Bytes code = TiffLzwEncode({9, 9, 9});
    code.insert(code.end(), {0xFF, 0xFF, 0xFF});
    TiffLzwDecoder decoder;
    ASSERT_EQ(InitTiffLzwDecoder(decoder), kOk);
    Bytes out(10);
    const TiffLzwProgress p = DecodeTiffLzw(decoder, code, out);
    EXPECT_TRUE(decoder.ended);
    EXPECT_EQ(p.produced, 3u);
    EXPECT_LE(p.consumed, code.size() - 3);
  }
  // A code beyond the next free one is damage, and stays so.
  {
    MsbBitWriter bits;
    bits.Put(256, 9);
    bits.Put(65, 9);
    bits.Put(300, 9);
    const Bytes code = bits.Take();
    TiffLzwDecoder decoder;
    ASSERT_EQ(InitTiffLzwDecoder(decoder), kOk);
    Bytes out(10);
    TiffLzwProgress p = DecodeTiffLzw(decoder, code, out);
    EXPECT_EQ(p.result, kErrCompressedData);
    EXPECT_EQ(p.produced, 1u);
    p = DecodeTiffLzw(decoder, code, out);
    EXPECT_EQ(p.result, kErrCompressedData);
    EXPECT_EQ(p.produced, 0u);
  }
  // A table that fills without a clear code keeps decoding the codes it holds.
  {
    MsbBitWriter bits;
    bits.Put(256, 9);
    // Code k after the clear is read with the width of 258 + k.
    for (uint32_t next = 258; next < 4200; ++next) {
      bits.Put(next % 200, std::min(12, static_cast<int>(std::bit_width(next))));
    }
    const Bytes code = bits.Take();
    TiffLzwDecoder decoder;
    ASSERT_EQ(InitTiffLzwDecoder(decoder), kOk);
    Bytes out(8000);
    const TiffLzwProgress p = DecodeTiffLzw(decoder, code, out);
    EXPECT_EQ(p.result, kOk);
    EXPECT_EQ(p.produced, 4200u - 258u);  // every code a single byte
  }
}

}  // namespace
}  // namespace krpls::formats
