/*
 * Checks reading and writing of binary fields in both byte orders, and what happens at the end of
 * the data. The reader tests share one eight-byte array whose high bits make sign and order
 * mistakes visible. Reader and writer both keep their first error and refuse what follows, so a
 * caller can do a run of calls and check once at the end. The writer is tried on a growing vector,
 * read back through the cursor, and on a span of fixed size.
 */
#include "core/byte_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace krpls::core {
namespace {

const std::array<uint8_t, 8> kBytes = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0x88};

TEST(ByteCursor, ReadsBothByteOrders) {
  ByteCursor c(kBytes);
  EXPECT_EQ(c.U16Le(), 0x8201);
  EXPECT_EQ(c.U16Be(), 0x03F4);
  EXPECT_EQ(c.U32Le(), 0x88070605u);
  c.Seek(0);
  EXPECT_EQ(c.U32Be(), 0x018203F4u);
  EXPECT_EQ(c.I32Le(), static_cast<int32_t>(0x88070605u));
  c.Seek(1);
  EXPECT_EQ(c.I16Le(), static_cast<int16_t>(0x0382));
  EXPECT_EQ(c.I16Be(), static_cast<int16_t>(0xF405));
  // Reads the last four bytes and stops exactly at the end, which is no failure yet; the U8 after
  // it is.
  c.Seek(4);
  EXPECT_EQ(c.I32Be(), 0x05060788);
  EXPECT_EQ(c.U8(), 0);
  EXPECT_FALSE(c.ok());
  // Seek does not clear a failure, so going on takes a fresh cursor.
  c = ByteCursor(kBytes);
  c.Skip(3);
  EXPECT_EQ(c.I16Be(), static_cast<int16_t>(0xF405));
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.remaining(), 3u);
}

TEST(ByteCursor, FirstFailureSticks) {
  // Each read past the end fails the cursor; reads that would fit afterwards still give 0.
  struct Case {
    const char* label;
    void (*overrun)(ByteCursor&);
  };
  const Case cases[] = {
      {"u32 across the end", [](ByteCursor& c) { EXPECT_EQ(c.U32Le(), 0u); }},
      {"skip past the end", [](ByteCursor& c) { EXPECT_FALSE(c.Skip(3)); }},
      {"seek past the end", [](ByteCursor& c) { EXPECT_FALSE(c.Seek(9)); }},
      {"bytes past the end",
       [](ByteCursor& c) {
         // Filled with 9 so that the 0 seen afterwards must come from the failed read.
         uint8_t out[4] = {9, 9, 9, 9};
         EXPECT_FALSE(c.Bytes(out, 4));
         EXPECT_EQ(out[0], 0);
       }},
      {"take past the end", [](ByteCursor& c) { EXPECT_TRUE(c.Take(3).empty()); }},
      {"sub past the end", [](ByteCursor& c) { EXPECT_FALSE(c.Sub(3).ok()); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    ByteCursor c(kBytes.data(), kBytes.size(), kErrEndOfFile);
    // Leaves two of the eight bytes, so each case asks for more than there is: three or four
    // bytes, or position 9.
    c.Skip(6);
    k.overrun(c);
    EXPECT_EQ(c.error(), kErrEndOfFile);
    EXPECT_EQ(c.remaining(), 0u);
    EXPECT_FALSE(c.Seek(0));
    EXPECT_EQ(c.U8(), 0);
    // A later error does not replace the first one.
    c.Fail(-1234);
    EXPECT_EQ(c.error(), kErrEndOfFile);
  }
  ByteCursor empty;
  EXPECT_EQ(empty.U16Be(), 0);
  EXPECT_EQ(empty.error(), kErrShortRead);
}

TEST(ByteCursor, SubCursorStaysInItsRecord) {
  ByteCursor c(kBytes);
  c.Skip(1);
  // The record is bytes 1 to 3, and the parent moves on to 4 at once, however much of the record
  // is read. The second U16Be finds only 0xF4 left and fails the record, not the parent.
  ByteCursor record = c.Sub(3);
  EXPECT_EQ(c.position(), 4u);
  EXPECT_EQ(record.U16Be(), 0x8203);
  EXPECT_EQ(record.U16Be(), 0);
  EXPECT_FALSE(record.ok());
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.U8(), 0x05);
  std::span<const uint8_t> rest = c.Take(3);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[2], 0x88);
  // The end itself is a valid position; only beyond it does Seek fail.
  EXPECT_TRUE(c.Seek(c.size()));
  EXPECT_TRUE(c.ok());
}

TEST(ByteWriter, VectorGrowsAndMatchesTheCursor) {
  // The byte already there stays, and writing goes on behind it.
  std::vector<uint8_t> out = {0xEE};
  ByteWriter w(out);
  w.PutU8(0x01);
  w.PutU16Le(0x0302);
  w.PutU16Be(0x0405);
  w.PutU32Le(0x09080706);
  w.PutU32Be(0x0A0B0C0D);
  w.PutI16Le(-2);
  w.PutI32Be(-3);
  w.PutBytes("xy", 2);
  w.PutFill(0x7F, 3);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.size(), out.size());
  ASSERT_EQ(out.size(), 1u + 1 + 2 + 2 + 4 + 4 + 2 + 4 + 2 + 3);
  const std::vector<uint8_t> expected = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xFE, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFD, 'x',  'y',  0x7F, 0x7F, 0x7F};
  EXPECT_EQ(out, expected);
  // Patching a field written earlier keeps the size.
  ASSERT_TRUE(w.Seek(2));
  // Overwrites bytes 2 and 3, until now 0x02 and 0x03.
  w.PutU16Be(0xBEEF);
  EXPECT_EQ(out.size(), expected.size());
  ByteCursor c(out);
  c.Skip(2);
  EXPECT_EQ(c.U16Be(), 0xBEEF);
  EXPECT_FALSE(w.Seek(out.size() + 1));
  EXPECT_FALSE(w.ok());
}

TEST(ByteWriter, FixedSpanFailsWhenFull) {
  std::array<uint8_t, 5> out{};
  ByteWriter w{std::span<uint8_t>(out)};
  w.PutU32Le(0x44332211);
  // Takes four of the five bytes. The next two-byte write does not fit and leaves the last byte
  // untouched, and the single byte after it is refused although it would fit.
  w.PutU16Le(0x6655);
  EXPECT_EQ(w.error(), kErrWrite);
  w.PutU8(0x77);
  EXPECT_EQ(w.size(), 4u);
  EXPECT_EQ(out, (std::array<uint8_t, 5>{0x11, 0x22, 0x33, 0x44, 0x00}));
}

}  // namespace
}  // namespace krpls::core
