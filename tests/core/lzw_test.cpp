#include "core/lzw.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/stream.h"

namespace krpls::core {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Runs, short repeats and noise, like picture rows and operator records.
Bytes MixedBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const uint32_t kind = rng() % 3;
    const size_t len = 1 + rng() % 300;
    const auto value = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < len && out.size() < n; ++i) {
      if (kind == 0) out.push_back(value);
      if (kind == 1) out.push_back(static_cast<uint8_t>(value + i % 7));
      if (kind == 2) out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  return out;
}

// No byte pair occurs twice, so the coder never finds a string longer than one byte
// and every input byte becomes exactly one code: the code stream is known in advance.
Bytes UniquePairBytes(size_t n) {
  std::vector<bool> used(65536);
  Bytes out{0};
  while (out.size() < n) {
    const uint8_t last = out.back();
    // Largest unused follower first: this walk meets every pair once (a de Bruijn
    // sequence), where smallest first gets stuck early.
    int next = 255;
    while (next >= 0 && used[last * 256 + next]) --next;
    if (next < 0) break;
    used[last * 256 + next] = true;
    out.push_back(static_cast<uint8_t>(next));
  }
  return out;
}

struct Code {
  uint16_t value;
  int width;
};

// The test's own LSB-first packing of codes with explicit widths.
Bytes PackCodes(const std::vector<Code>& codes) {
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  for (const Code& c : codes) {
    bits |= static_cast<uint32_t>(c.value) << count;
    count += c.width;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

uint16_t ReadBits(const Bytes& bytes, size_t bitPos, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const size_t bit = bitPos + i;
    if (bit / 8 < bytes.size() && (bytes[bit / 8] >> (bit % 8) & 1)) v |= 1u << i;
  }
  return static_cast<uint16_t>(v);
}

// The code stream of UniquePairBytes data: every byte is one code; 9 bits for the clear
// code and the codes sent while the codes assigned stay below 512, one more bit after
// 512, 1024 and 2048 are assigned; once lastCode is assigned the next byte goes out at
// once with a clear code and the widths start again. The end code goes out at the width
// the decoder has after the last string.
std::vector<Code> UniquePairCodes(const Bytes& data, uint32_t lastCode = kLzwStreamLastCode) {
  std::vector<Code> codes{{256, 9}};
  int width = 9;
  uint32_t next = 258;
  for (size_t i = 0; i < data.size(); ++i) {
    codes.push_back({data[i], width});
    if (i + 1 == data.size()) break;
    // The next byte does not extend the string: its pair gets the next code.
    if (next < 4096) {
      const uint32_t assigned = next++;
      if (assigned == 512 || assigned == 1024 || assigned == 2048) ++width;
    }
    if (next > lastCode) {
      codes.push_back({data[++i], width});
      codes.push_back({256, width});
      width = 9;
      next = 258;
    }
  }
  const bool decoderWidens = next == 512 || next == 1024 || next == 2048;
  codes.push_back({257, decoderWidens ? width + 1 : width});
  return codes;
}

// Codes a whole buffer as the compressed stream does: a clear code, the data in pieces
// of at most inChunk bytes into outputs of outChunk bytes, the end.
Bytes Encode(const Bytes& data, size_t inChunk = SIZE_MAX, size_t outChunk = 65536,
             int symbols = 256, uint16_t lastCode = kLzwStreamLastCode) {
  LzwEncoder e;
  EXPECT_EQ(LzwEncoderInit(e, symbols), kOk);
  Bytes out(8);
  out.resize(LzwPutCode(e, e.clearCode, out.data()));
  Bytes piece(outChunk);
  size_t at = 0;
  do {
    const size_t take = std::min(inChunk, data.size() - at);
    std::span<const uint8_t> input(data.data() + at, take);
    while (true) {
      const LzwProgress p = LzwEncodeBuffer(e, input, piece, lastCode);
      out.insert(out.end(), piece.begin(), piece.begin() + p.produced);
      input = input.subspan(p.consumed);
      if (input.empty()) break;
    }
    at += take;
  } while (at < data.size());
  uint8_t tail[8];
  const size_t n = LzwEncodeFinish(e, tail);
  out.insert(out.end(), tail, tail + n);
  return out;
}

struct Decoded {
  Bytes bytes;
  Result result = kOk;
  bool ended = false;
  size_t consumed = 0;
};

Decoded Decode(const Bytes& coded, size_t outChunk = 65536, bool lastInput = true,
               int symbols = 256) {
  LzwDecoder d;
  Decoded r;
  EXPECT_EQ(LzwDecoderInit(d, symbols), kOk);
  Bytes piece(outChunk);
  std::span<const uint8_t> input(coded);
  while (true) {
    const LzwProgress p = LzwDecodeBuffer(d, input, piece, lastInput);
    r.bytes.insert(r.bytes.end(), piece.begin(), piece.begin() + p.produced);
    r.consumed += p.consumed;
    input = input.subspan(p.consumed);
    r.result = p.result;
    if (p.result != kOk || d.ended || p.produced == 0) break;
  }
  r.ended = d.ended != 0;
  return r;
}

TEST(LzwCodec, RoundTrips) {
  struct Case {
    const char* label;
    Bytes data;
    size_t inChunk;
    size_t outChunk;
  };
  const Case cases[] = {
      {"empty", {}, SIZE_MAX, 65536},
      {"one byte", {0x5A}, SIZE_MAX, 65536},
      {"3 MB random", RandomBytes(3 << 20, 1), SIZE_MAX, 65536},
      {"3 MB one value", Bytes(3 << 20, 0xAA), SIZE_MAX, 65536},
      {"3 MB mixed", MixedBytes(3 << 20, 2), SIZE_MAX, 65536},
      // Strings split over calls on both sides, and a matched string carried over.
      {"mixed in odd pieces", MixedBytes(300000, 3), 7, 9},
      {"runs into 1-byte outputs", Bytes(20000, 0x11), 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes coded = Encode(c.data, c.inChunk, std::max<size_t>(c.outChunk, 8));
    const Decoded d = Decode(coded, c.outChunk);
    EXPECT_EQ(d.result, kOk);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.consumed, coded.size());
    EXPECT_TRUE(d.bytes == c.data);
  }
}

TEST(LzwCodec, NothingCodedIsClearAndEndCode) {
  EXPECT_EQ(Encode({}), (Bytes{0x00, 0x03, 0x02}));
}

TEST(LzwCodec, CodeWidthsAndTableResetFollowTheCodeStream) {
  // Two full tables and a third begun: widths 9 to 12 and the clear at 4093, twice.
  const Bytes data = UniquePairBytes(2 * 3837 + 3000);
  ASSERT_EQ(data.size(), 2u * 3837 + 3000);
  const std::vector<Code> expected = UniquePairCodes(data);

  const Bytes coded = Encode(data);
  size_t bit = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(ReadBits(coded, bit, expected[i].width), expected[i].value) << "code " << i;
    bit += expected[i].width;
  }
  EXPECT_EQ(coded.size(), (bit + 7) / 8);

  // The decoder switches at the same codes when it reads the test's own packing.
  const Decoded d = Decode(PackCodes(expected));
  EXPECT_EQ(d.result, kOk);
  EXPECT_TRUE(d.ended);
  EXPECT_TRUE(d.bytes == data);
}

TEST(LzwCodec, EndCodeRightAfterAWidthSwitchIsReadWhole) {
  // A last string that makes the decoder widen: the end code must be sent at the new
  // width, or the decoder would take a bit of whatever follows the section. Table
  // resets shift the bit position, so each switch is tried at several of them.
  const Bytes all = UniquePairBytes(6 * 3837 + 1800);
  for (size_t table = 0; table < 6; ++table) {
    for (size_t codesBefore : {254, 766, 1790}) {
      const Bytes data(all.begin(), all.begin() + table * 3837 + codesBefore + 1);
      Bytes coded = Encode(data);
      const size_t sectionSize = coded.size();
      coded.insert(coded.end(), 4, 0xFF);
      const Decoded d = Decode(coded, 65536, false);
      SCOPED_TRACE(testing::Message() << "table " << table << " codes " << codesBefore);
      EXPECT_EQ(d.result, kOk);
      EXPECT_TRUE(d.ended);
      EXPECT_EQ(d.consumed, sectionSize);
      EXPECT_TRUE(d.bytes == data);
    }
  }
}

TEST(LzwCodec, DecoderHandlesEachKindOfCode) {
  struct Case {
    const char* label;
    std::vector<Code> codes;
    std::string expected;
    Result result;
    bool lastInput;
  };
  auto C = [](uint16_t v) { return Code{v, 9}; };
  const Case cases[] = {
      {"code equal to the next free code", {C(256), C('a'), C(258), C(257)}, "aaa", kOk, true},
      {"string codes", {C(256), C('a'), C('b'), C(258), C(259), C(257)}, "ababba", kOk, true},
      {"no clear code first", {C('a'), C('b'), C(258), C(257)}, "abab", kOk, true},
      {"clear empties the table",
       {C(256), C('a'), C('b'), C(258), C(256), C('x'), C('y'), C(258), C(257)},
       "ababxyxy",
       kOk,
       true},
      {"codes after the end code are ignored", {C(256), C('a'), C(257), C('b')}, "a", kOk, true},
      {"code beyond the next free code", {C(256), C('a'), C(259), C(257)}, "a", -900, true},
      {"free code right after a clear", {C(256), C('a'), C(256), C(258)}, "a", -900, true},
      {"free code first of all", {C(258), C(257)}, "", -900, true},
      {"truncated before the end code", {C(256), C('a'), C('b')}, "ab", -900, true},
      {"more may follow", {C(256), C('a'), C('b')}, "ab", kOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Decoded d = Decode(PackCodes(c.codes), 65536, c.lastInput);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.expected);
  }
}

TEST(LzwCodec, FullTableKeepsDecodingWithoutNewEntries) {
  // Never cleared: entries up to 4095, then codes go on at 12 bits without additions.
  const Bytes data = UniquePairBytes(6000);
  const Bytes coded = Encode(data, SIZE_MAX, 65536, 256, 0xFFFF);
  LzwDecoder d;
  ASSERT_EQ(LzwDecoderInit(d, 256), kOk);
  Bytes out(data.size() + 1);
  const LzwProgress p = LzwDecodeBuffer(d, coded, out, true);
  EXPECT_EQ(p.result, kOk);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.nextCode, 4096);
  EXPECT_EQ(d.codeWidth, 12);
  out.resize(p.produced);
  EXPECT_TRUE(out == data);

  // Code 4095 names the last entry; nothing may be added for it.
  const Bytes prefix(data.begin(), data.begin() + 3839);
  std::vector<Code> codes = UniquePairCodes(prefix, 0xFFFF);
  codes.pop_back();
  codes.push_back({4095, 12});
  codes.push_back({4095, 12});
  codes.push_back({257, 12});
  const Decoded again = Decode(PackCodes(codes));
  EXPECT_EQ(again.result, kOk);
  EXPECT_TRUE(again.ended);
  EXPECT_EQ(again.bytes.size(), prefix.size() + 4);
}

// Decodes through the one-byte code collector and spells each code itself, as the GIF
// reader does.
Decoded DecodeByteWise(const Bytes& coded, int symbols) {
  LzwDecoder d;
  Decoded r;
  EXPECT_EQ(LzwDecoderInit(d, symbols), kOk);
  uint8_t string[kLzwTableSize];
  for (uint8_t byte : coded) {
    d.inputByte = byte;
    const int n = LzwDecodeByte(d);
    if (n < 0) {
      r.result = n;
      break;
    }
    EXPECT_LE(n, 4);
    for (int i = 0; i < n; ++i) {
      const uint16_t length = LzwStringLength(d, d.decodedCodes[i]);
      LzwExpandCode(d, d.decodedCodes[i], string);
      r.bytes.insert(r.bytes.end(), string, string + length);
    }
    ++r.consumed;
    if (d.ended) break;
  }
  if (r.result == kOk) r.result = d.error;
  r.ended = d.ended != 0;
  return r;
}

TEST(LzwCodec, ByteWiseDecoderAndSmallAlphabets) {
  struct Case {
    const char* label;
    int symbols;  // of the encoder
    int decoderSymbols;
    size_t size;
  };
  const Case cases[] = {
      {"bytes", 256, 256, 200000},
      {"16 symbols", 16, 16, 50000},
      {"4 symbols, 3-bit codes", 4, 4, 50000},
      {"2 symbols use the codes of 4", 2, 4, 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes data = MixedBytes(c.size, 5);
    for (auto& b : data) b = static_cast<uint8_t>(b % c.symbols);
    const Bytes coded = Encode(data, 1000, 100, c.symbols, 4095);
    const Decoded d = DecodeByteWise(coded, c.decoderSymbols);
    EXPECT_EQ(d.result, kOk);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.consumed, coded.size());
    EXPECT_TRUE(d.bytes == data);
  }
  // 3-bit codes: the second byte completes a clear, a root and a damaged code; the root
  // still counts.
  const Bytes damaged = PackCodes({{2, 3}, {4, 3}, {4, 3}, {3, 3}, {7, 3}});
  const Decoded d = DecodeByteWise(damaged, 4);
  EXPECT_EQ(d.result, kErrCompressedData);
  EXPECT_EQ(d.bytes, (Bytes{2, 3}));
}

TEST(LzwCodec, PairSearchMatchesTheBufferCoder) {
  // The GIF and TIFF writers drive the dictionary pair by pair with their own bits.
  const Bytes data = MixedBytes(100000, 6);
  LzwEncoder e;
  ASSERT_EQ(LzwEncoderInit(e, 256), kOk);
  std::vector<Code> codes{{256, e.codeWidth}};
  bool widthAt511 = false, widthAt512 = false;
  e.prefix = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    e.currentByte = data[i];
    if (LzwEncoderFindPair(e)) continue;
    codes.push_back({e.pendingCode, e.codeWidth});
    const uint16_t assigned = e.nextCode;
    LzwEncoderAddEntry(e);
    if (assigned == 511) widthAt511 = e.codeWidth == 9;
    if (assigned == 512) widthAt512 = e.codeWidth == 10;
    e.prefix = data[i];
    if (e.nextCode > kLzwStreamLastCode) {
      codes.push_back({e.prefix, e.codeWidth});
      codes.push_back({256, e.codeWidth});
      LzwEncoderReset(e);
      if (++i < data.size()) e.prefix = data[i];
    }
  }
  EXPECT_TRUE(widthAt511);
  EXPECT_TRUE(widthAt512);

  const Bytes coded = Encode(data);
  size_t bit = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    ASSERT_EQ(ReadBits(coded, bit, codes[i].width), codes[i].value) << "code " << i;
    bit += codes[i].width;
  }
}

TEST(LzwCodec, InitRefusesBadSymbolCountsAndReportsNoMemory) {
  LzwDecoder d;
  LzwEncoder e;
  for (int symbols : {0, 1, 257}) {
    EXPECT_EQ(LzwDecoderInit(d, symbols), kErrCompressedData);
    EXPECT_EQ(LzwEncoderInit(e, symbols), kErrCompressedData);
  }
  MemFailNextAllocations(1);
  EXPECT_EQ(LzwDecoderInit(d, 256), kErrNoMemoryBlock);
  EXPECT_EQ(d.table, nullptr);
  MemFailNextAllocations(1);
  EXPECT_EQ(LzwEncoderInit(e, 256), kErrNoMemoryBlock);
  MemFailNextAllocations(0);
  EXPECT_EQ(LzwDecoderInit(d, 256), kOk);
  EXPECT_EQ(LzwEncoderInit(e, 256), kOk);
}

// ---- Compressed stream ---------------------------------------------------------------

class LzwStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "lzw_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  StreamPtr Open(bool file) {
    Stream* s = nullptr;
    const std::string path = (dir_ / "section.bin").string();
    EXPECT_EQ(OpenStream(&s, path.c_str(), file ? 0x302 : 0x2102), kOk);
    return StreamPtr(s);
  }

  static Bytes Contents(Stream* s) {
    EXPECT_EQ(s->seek(s, 0, kSeekEnd), kOk);
    const auto size = static_cast<size_t>(s->position - s->baseOffset);
    Bytes out(size);
    EXPECT_EQ(s->seek(s, 0, kSeekStart), kOk);
    EXPECT_EQ(s->read(s, out.data(), size), size);
    return out;
  }

  static void Put(Stream* s, const Bytes& bytes) {
    ASSERT_EQ(s->write(s, bytes.data(), bytes.size()), bytes.size());
  }

  std::filesystem::path dir_;
};

struct LzwStreamDeleter {
  void operator()(LzwStream* lzw) const { (void)DestroyLzwStream(lzw); }
};
using LzwStreamPtr = std::unique_ptr<LzwStream, LzwStreamDeleter>;

LzwStreamPtr Layer(Stream* s) {
  LzwStream* lzw = nullptr;
  EXPECT_EQ(CreateLzwStream(&lzw, s), kOk);
  return LzwStreamPtr(lzw);
}

TEST_F(LzwStreamTest, SectionWrittenFlushedAndReadBack) {
  const Bytes data = MixedBytes(400000, 7);
  const size_t pieces[] = {1, 4, 3, 1000, 7, 65536, 2};
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "file stream" : "memory stream");
    StreamPtr s = Open(file);
    Put(s.get(), Bytes(21, 0xEE));  // the section starts inside the stream
    {
      LzwStreamPtr lzw = Layer(s.get());
      for (size_t at = 0, i = 0; at < data.size(); ++i) {
        const size_t n = std::min(pieces[i % 7], data.size() - at);
        ASSERT_EQ(LzwStreamWrite(lzw.get(), data.data() + at, n), n);
        at += n;
      }
      EXPECT_EQ(LzwStreamFlush(lzw.get()), kOk);
    }
    const StreamOffset sectionEnd = s->position;
    Put(s.get(), Bytes(5, 0xFF));

    ASSERT_EQ(s->seek(s.get(), 21, kSeekStart), kOk);
    LzwStreamPtr lzw = Layer(s.get());
    Bytes back(data.size());
    for (size_t at = 0, i = 3; at < data.size(); ++i) {
      const size_t n = std::min(pieces[i % 7], data.size() - at);
      ASSERT_EQ(LzwStreamRead(lzw.get(), back.data() + at, n), n);
      EXPECT_EQ(lzw->error, kOk);
      at += n;
    }
    EXPECT_TRUE(back == data);
    // On past the end code: what is left, then nothing, both with -901.
    uint8_t more[16];
    EXPECT_EQ(LzwStreamRead(lzw.get(), more, sizeof more), 0u);
    EXPECT_EQ(lzw->error, kErrCompressedEnd);
    EXPECT_EQ(s->position, sectionEnd);  // nothing after the section was taken
  }
}

TEST_F(LzwStreamTest, ReadPastTheEndDeliversTheRestThenFails) {
  StreamPtr s = Open(false);
  const Bytes data = RandomBytes(1000, 8);
  {
    LzwStreamPtr lzw = Layer(s.get());
    ASSERT_EQ(LzwStreamWrite(lzw.get(), data.data(), data.size()), data.size());
  }  // destroying flushes
  ASSERT_EQ(s->seek(s.get(), 0, kSeekStart), kOk);
  LzwStreamPtr lzw = Layer(s.get());
  Bytes back(data.size() + 10);
  EXPECT_EQ(LzwStreamRead(lzw.get(), back.data(), back.size()), data.size());
  EXPECT_EQ(lzw->error, kErrCompressedEnd);
  back.resize(data.size());
  EXPECT_TRUE(back == data);
}

TEST_F(LzwStreamTest, NothingWrittenIsClearAndEndCode) {
  StreamPtr s = Open(false);
  LzwStreamPtr lzw = Layer(s.get());
  EXPECT_EQ(LzwStreamWrite(lzw.get(), nullptr, 0), 0u);
  EXPECT_EQ(LzwStreamFlush(lzw.get()), kOk);
  EXPECT_EQ(LzwStreamFlush(lzw.get()), kOk);  // nothing more to end
  EXPECT_EQ(Contents(s.get()), (Bytes{0x00, 0x03, 0x02}));
}

TEST_F(LzwStreamTest, MovingTheStreamStartsTheSectionAnew) {
  StreamPtr s = Open(false);
  LzwStreamPtr lzw = Layer(s.get());
  const Bytes first = RandomBytes(3000, 9);
  const Bytes second = MixedBytes(5000, 10);
  ASSERT_EQ(LzwStreamWrite(lzw.get(), first.data(), first.size()), first.size());
  ASSERT_EQ(s->seek(s.get(), 0, kSeekStart), kOk);
  ASSERT_EQ(LzwStreamWrite(lzw.get(), second.data(), second.size()), second.size());
  ASSERT_EQ(LzwStreamFlush(lzw.get()), kOk);

  ASSERT_EQ(s->seek(s.get(), 0, kSeekStart), kOk);
  Bytes back(second.size());
  ASSERT_EQ(LzwStreamRead(lzw.get(), back.data(), back.size()), back.size());
  EXPECT_TRUE(back == second);

  // A flush after a move has lost its place.
  ASSERT_EQ(LzwStreamWrite(lzw.get(), first.data(), 10), 10u);
  ASSERT_EQ(s->seek(s.get(), 1, kSeekStart), kOk);
  EXPECT_EQ(LzwStreamFlush(lzw.get()), kErrCompressedData);
}

TEST_F(LzwStreamTest, DamagedSectionsAreRefused) {
  struct Case {
    const char* label;
    Bytes bytes;
    Result result;
  };
  const Bytes beyond = PackCodes({{256, 9}, {'a', 9}, {300, 9}, {257, 9}});
  const Case cases[] = {
      {"no clear code first", PackCodes({{'a', 9}, {'b', 9}, {257, 9}}), kErrCompressedData},
      {"end code first", PackCodes({{257, 9}}), kErrCompressedData},
      {"code beyond the next free code", beyond, kErrCompressedData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StreamPtr s = Open(false);
    Put(s.get(), c.bytes);
    ASSERT_EQ(s->seek(s.get(), 0, kSeekStart), kOk);
    LzwStreamPtr lzw = Layer(s.get());
    uint8_t out[8];
    const size_t got = LzwStreamRead(lzw.get(), out, sizeof out);
    EXPECT_LE(got, 1u);
    EXPECT_EQ(lzw->error, c.result);
  }
  // Damage inside a section stays: the decoder does not go on after it.
  StreamPtr s = Open(false);
  Put(s.get(), beyond);
  ASSERT_EQ(s->seek(s.get(), 0, kSeekStart), kOk);
  LzwStreamPtr lzw = Layer(s.get());
  uint8_t out[8];
  EXPECT_EQ(LzwStreamRead(lzw.get(), out, sizeof out), 1u);
  EXPECT_EQ(LzwStreamRead(lzw.get(), out, sizeof out), 0u);
  EXPECT_EQ(lzw->error, kErrCompressedData);
}

TEST_F(LzwStreamTest, TruncatedSectionEndsWithTheStreamError) {
  StreamPtr s = Open(true);
  const Bytes data = RandomBytes(5000, 11);
  {
    LzwStreamPtr lzw = Layer(s.get());
    ASSERT_EQ(LzwStreamWrite(lzw.get(), data.data(), data.size()), data.size());
  }
  Bytes coded = Contents(s.get());
  coded.resize(coded.size() / 2);
  StreamPtr cut = Open(true);
  Put(cut.get(), coded);
  ASSERT_EQ(cut->seek(cut.get(), 0, kSeekStart), kOk);
  LzwStreamPtr lzw = Layer(cut.get());
  Bytes back(data.size());
  const size_t got = LzwStreamRead(lzw.get(), back.data(), back.size());
  EXPECT_LT(got, data.size());
  EXPECT_EQ(lzw->error, kErrEndOfFile);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + got, data.begin()));
}

// A stream whose writes always fail short.
Stream* FailingStream() {
  Stream* s = AllocStreamRecord(kStreamWrite);
  s->read = [](Stream*, void*, size_t) -> size_t { return 0; };
  s->getByte = [](Stream*) -> int { return kErrEndOfFile; };
  s->write = [](Stream* st, const void*, size_t) -> size_t {
    st->error = kErrShortWrite;
    return 0;
  };
  s->putByte = [](Stream* st, uint8_t) -> Result { return st->error = kErrShortWrite; };
  s->seek = [](Stream*, StreamOffset, int) -> Result { return kErrShortWrite; };
  s->close = [](Stream* st) -> Result {
    FreeStreamRecord(st);
    return kOk;
  };
  return s;
}

TEST_F(LzwStreamTest, FailedWritesAreReportedAndStick) {
  StreamPtr s(FailingStream());
  LzwStream* lzw = nullptr;
  ASSERT_EQ(CreateLzwStream(&lzw, s.get()), kOk);
  const Bytes data = RandomBytes(10000, 12);
  EXPECT_EQ(LzwStreamWrite(lzw, data.data(), data.size()), 0u);
  EXPECT_EQ(lzw->error, kErrShortWrite);
  EXPECT_EQ(LzwStreamWrite(lzw, data.data(), 1), 0u);
  EXPECT_EQ(LzwStreamFlush(lzw), kErrShortWrite);
  EXPECT_EQ(DestroyLzwStream(lzw), kErrShortWrite);
}

TEST_F(LzwStreamTest, CreateReportsNoMemory) {
  StreamPtr s = Open(false);
  LzwStream* lzw = reinterpret_cast<LzwStream*>(1);
  MemFailNextAllocations(1);
  EXPECT_EQ(CreateLzwStream(&lzw, s.get()), kErrNoMemory);
  EXPECT_EQ(lzw, nullptr);
  MemFailNextAllocations(0);
}

}  // namespace
}  // namespace krpls::core
