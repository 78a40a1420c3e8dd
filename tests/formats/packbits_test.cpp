#include "formats/tiff_fax/packbits.h"

#include <gtest/gtest.h>

#include <vector>

namespace krpls::formats {
namespace {

using Bytes = std::vector<uint8_t>;

struct RowsResult {
  std::vector<Bytes> rows;
  size_t consumed = 0;
};

// Decodes rows of `width` bytes one after the other, the input handed over `chunk`
// bytes at a time, each row ended with EndPackBitsRow.
RowsResult DecodeRows(const Bytes& input, size_t width, size_t rows, size_t chunk) {
  RowsResult out;
  PackBitsState state;
  size_t at = 0;
  for (size_t r = 0; r < rows; ++r) {
    Bytes row(width, 0xEE);
    size_t filled = 0;
    while (filled < width && at < input.size()) {
      const size_t n = std::min(chunk, input.size() - at);
      const PackBitsProgress p =
          DecodePackBits(state, {input.data() + at, n}, {row.data() + filled, width - filled});
      EXPECT_LE(p.consumed, n);
      at += p.consumed;
      filled += p.produced;
      if (p.consumed == 0 && p.produced == 0) break;
    }
    EndPackBitsRow(state);
    out.rows.push_back(row);
  }
  out.consumed = at;
  return out;
}

TEST(PackBits, ControlBytesDecodeAsTheCodeSays) {
  struct Case {
    const char* label;
    Bytes input;
    size_t width;
    std::vector<Bytes> rows;
    size_t consumed;
  };
  const Case cases[] = {
      {"128 is a no-op", {128, 0, 7, 128, 254, 3}, 4, {{7, 3, 3, 3}}, 6},
      {"255 repeats the next byte twice", {255, 9, 255, 8}, 4, {{9, 9, 8, 8}}, 4},
      {"0 copies one byte", {0, 5, 0, 6, 1, 7, 8}, 4, {{5, 6, 7, 8}}, 7},
      {"a repeat that passes the row end is cut there",
       {250, 4, 0, 1},
       3,
       {{4, 4, 4}, {1, 0xEE, 0xEE}},
       4},
      {"the rest of a cut literal is read as a control byte",
       {4, 1, 2, 3, 254, 5},
       3,
       {{1, 2, 3}, {5, 5, 5}},
       6},
      {"a row the data ends in stays short", {2, 1, 2}, 5, {{1, 2, 0xEE, 0xEE, 0xEE}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{64}}) {
      SCOPED_TRACE(chunk);
      const RowsResult result = DecodeRows(c.input, c.width, c.rows.size(), chunk);
      EXPECT_EQ(result.rows, c.rows);
      EXPECT_EQ(result.consumed, c.consumed);
    }
  }
}

TEST(PackBits, InputSplitAnywhereGivesTheSameBytes) {
  // A literal, a long repeat, a repeat whose value comes alone and a no-op.
  const Bytes input = {3, 10, 11, 12, 13, 129, 0xAB, 128, 254, 0xCD, 0, 0x42};
  Bytes whole(4 + 128 + 3 + 1);
  PackBitsState state;
  const PackBitsProgress all = DecodePackBits(state, input, whole);
  ASSERT_EQ(all.produced, whole.size());
  ASSERT_EQ(all.consumed, input.size());
  for (size_t split = 0; split <= input.size(); ++split) {
    SCOPED_TRACE(split);
    PackBitsState parts;
    Bytes out(whole.size());
    const PackBitsProgress first = DecodePackBits(parts, {input.data(), split}, out);
    const PackBitsProgress second =
        DecodePackBits(parts, {input.data() + first.consumed, input.size() - first.consumed},
                       {out.data() + first.produced, out.size() - first.produced});
    EXPECT_EQ(first.consumed + second.consumed, input.size());
    EXPECT_EQ(out, whole);
  }
}

// Every row codes within the room the encoder asks for and decodes back to itself: all
// rows of up to 14 bytes of two values (a single byte between pairs is the costliest
// pattern, four bytes for three), and long rows that split packets at 128 bytes.
TEST(PackBits, EncodedRowsFitTheirRoomAndDecodeBack) {
  std::vector<Bytes> rows;
  for (size_t n = 1; n <= 14; ++n) {
    for (uint32_t bits = 0; bits < (1u << n); ++bits) {
      Bytes row;
      for (size_t i = 0; i < n; ++i) row.push_back((bits >> i) & 1);
      rows.push_back(row);
    }
  }
  Bytes pattern;
  for (int i = 0; i < 300; ++i) pattern.insert(pattern.end(), {1, 2, 2});
  rows.push_back(pattern);
  rows.push_back(Bytes(1000, 7));
  Bytes counting(1000);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
  rows.push_back(counting);
  for (const Bytes& row : rows) {
    Bytes coded(MaxPackBitsRowBytes(row.size()) + 16, 0xA5);
    const size_t n = EncodePackBitsRow(row.data(), row.size(), coded.data());
    ASSERT_LE(n, MaxPackBitsRowBytes(row.size())) << "row of " << row.size();
    coded.resize(n);
    const RowsResult decoded = DecodeRows(coded, row.size(), 1, coded.size());
    ASSERT_EQ(decoded.rows[0], row);
    ASSERT_EQ(decoded.consumed, n);
  }
}

}  // namespace
}  // namespace krpls::formats
