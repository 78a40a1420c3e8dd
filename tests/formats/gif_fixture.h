// Hand-built GIF files for the GIF tests: a screen, images coded with the core LZW
// encoder (or given raw), extensions as raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/lzw.h"
#include "engine/operators.h"
#include "formats/bitmap/gif.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats::gif_fixture {

using testkit::Bytes;

inline std::vector<engine::Rgb> Greys(uint8_t depth) {
  return testkit::GreyPalette(depth);
}

// Finds the smallest depth whose 2^depth slots hold all the entries: 3 or 4 entries give 2, 5 give
// 3. It starts at 1 because the flags bytes store depth - 1. Those have three bits for it, so a
// table must not exceed 256 entries.
inline uint8_t TableDepth(size_t entries) {
  uint8_t depth = 1;
  while ((size_t{1} << depth) < entries) ++depth;
  return depth;
}

// What one image block is built from. The setters return the object itself, so a spec can be
// chained in the argument list of GifFile::Image. For the code data, codeData wins over
// codedPixels, and codedPixels wins over the pixels passed to Image.
struct ImageSpec {
  uint16_t width;
  uint16_t height;
  uint16_t left = 0;
  uint16_t top = 0;
  std::vector<engine::Rgb> local;
  bool interlaced = false;
  int codeSize = -1;  // -1: what the depth asks for
  size_t blockSize = 255;
  // Taken as already in stored order: Image does not interlace these, though it still masks them
  // to the code size.
  std::optional<std::vector<uint8_t>> codedPixels;  // coded instead of the image's pixels
  std::optional<Bytes> codeData;                    // code size byte and sub-blocks, as given

  ImageSpec(uint16_t w, uint16_t h) : width(w), height(h) {}
  ImageSpec& At(uint16_t x, uint16_t y) { return left = x, top = y, *this; }
  ImageSpec& Local(std::vector<engine::Rgb> v) { return local = std::move(v), *this; }
  ImageSpec& Interlaced(bool v) { return interlaced = v, *this; }
  ImageSpec& CodeSize(int v) { return codeSize = v, *this; }
  ImageSpec& BlockSize(size_t v) { return blockSize = v, *this; }
  ImageSpec& CodedPixels(std::vector<uint8_t> v) { return codedPixels = std::move(v), *this; }
  ImageSpec& CodeData(Bytes v) { return codeData = std::move(v), *this; }
};

// The LZW code stream of `pixels` at code size s, as a GIF encoder writes it.
inline Bytes LzwCodes(const std::vector<uint8_t>& pixels, int codeSize) {
  // A GIF code stream opens with a clear code and closes with the end code. The encoder takes the
  // input in rounds, and each round reports how much it read and wrote.
  core::LzwEncoder encoder;
  EXPECT_EQ(core::LzwEncoderInit(encoder, 1 << codeSize), kOk);
  Bytes out(pixels.size() * 2 + 64);
  size_t n = core::LzwPutCode(encoder, encoder.clearCode, out.data());
  size_t done = 0;
  while (done < pixels.size()) {
    const core::LzwProgress p =
        core::LzwEncodeBuffer(encoder, {pixels.data() + done, pixels.size() - done},
                              {out.data() + n, out.size() - n}, 4095);
    done += p.consumed;
    n += p.produced;
    // At least 64 bytes stay free after each round. LzwEncodeFinish below gets a bare pointer
    // without a length, so its room has to be there beforehand.
    if (out.size() - n < 64) out.resize(out.size() * 2);
  }
  n += core::LzwEncodeFinish(encoder, out.data() + n);
  out.resize(n);
  core::LzwEncoderFree(encoder);
  return out;
}

// Puts a length byte before each piece and a 0 after the last: 7 bytes at block size 3 become
// pieces of 3, 3 and 1, then the 0. Empty data gives the 0 alone. blockSize must lie in 1 to 255,
// since the length is one byte and the loop advances by it.
inline Bytes SubBlocks(const Bytes& data, size_t blockSize) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += blockSize) {
    const size_t n = std::min(blockSize, data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(i),
               data.begin() + static_cast<ptrdiff_t>(i + n));
  }
  out.push_back(0);
  return out;
}

// Rows of an image in the order an interlaced file stores them.
inline std::vector<uint8_t> InterlaceRows(const std::vector<uint8_t>& pixels, uint16_t width,
                                          uint16_t height) {
  std::vector<uint8_t> stored(pixels.size());
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are read in picture order and scattered to their stored places; at height 5 the file
    // holds rows 0, 4, 2, 1, 3. `pixels` must hold width * height values.
    std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y * width), width,
                stored.begin() + static_cast<ptrdiff_t>(GifStoredRow(y, height) * width));
  }
  return stored;
}

class GifFile {
 public:
  GifFile(uint16_t width, uint16_t height, const std::vector<engine::Rgb>& global,
          const char* version = "GIF87a", uint8_t background = 0)
      : globalDepth_(global.empty() ? 1 : TableDepth(global.size())) {
    file_.Text(version).U16Le(width).U16Le(height);
    // 0x80 announces a global table and the low three bits give its depth less one, so four
    // colours make 0xF1. Without a table the byte is 0x70.
    file_.U8(static_cast<uint8_t>((global.empty() ? 0 : 0x80) | 0x70 | (globalDepth_ - 1)));
    file_.U8(background).U8(0);
    Table(global, globalDepth_);
  }

  // Appends one image block: descriptor, local table if there is one, code size, sub-blocks. Call
  // it in file order, since everything goes straight to the end of the file bytes.
  GifFile& Image(const ImageSpec& spec, const std::vector<uint8_t>& pixels) {
    const uint8_t depth = spec.local.empty() ? globalDepth_ : TableDepth(spec.local.size());
    file_.U8(',').U16Le(spec.left).U16Le(spec.top).U16Le(spec.width).U16Le(spec.height);
    file_.U8(static_cast<uint8_t>((spec.local.empty() ? 0 : 0x80) | (spec.interlaced ? 0x40 : 0) |
                                  (spec.local.empty() ? 0 : depth - 1)));
    Table(spec.local, depth);
    // Raw code data brings its own code size byte and terminator, so nothing else may be written
    // after the table.
    if (spec.codeData) {
      file_.Append(*spec.codeData);
      return *this;
    }
    // Two-colour images are coded at size 2, the smallest that GIF allows, so depth 1 does not
    // become code size 1 unless the spec asks for it.
    const int codeSize = spec.codeSize > 0 ? spec.codeSize : std::max<int>(2, depth);
    std::vector<uint8_t> coded = spec.codedPixels ? *spec.codedPixels : pixels;
    if (spec.interlaced && !spec.codedPixels) coded = InterlaceRows(coded, spec.width, spec.height);
    const int symbolBits = std::min(codeSize, 8);
    // The encoder's alphabet has only 2^codeSize symbols, so higher bits are dropped: at code size
    // 2, index 7 is coded as 3.
    for (uint8_t& v : coded) v = static_cast<uint8_t>(v & ((1u << symbolBits) - 1));
    file_.U8(static_cast<uint8_t>(codeSize));
    // The size byte above goes out as asked while the encoder works at 1 to 8. A spec with code
    // size 9 thus yields a file that claims 9 over a stream coded at 8.
    file_.Append(SubBlocks(LzwCodes(coded, std::clamp(codeSize, 1, 8)), spec.blockSize));
    return *this;
  }
  GifFile& Raw(const Bytes& bytes) {
    file_.Append(bytes);
    return *this;
  }
  GifFile& Trailer() {
    file_.U8(';');
    return *this;
  }
  [[nodiscard]] const Bytes& bytes() const { return file_.bytes(); }

 private:
  void Table(const std::vector<engine::Rgb>& entries, uint8_t depth) {
    if (entries.empty()) return;
    // The flags can only name powers of two, so a short table is filled up with black: 3 colours
    // at depth 2 are written as 4 entries, 12 bytes.
    for (size_t i = 0; i < (size_t{1} << depth); ++i) {
      const engine::Rgb c = i < entries.size() ? entries[i] : engine::Rgb{0, 0, 0};
      file_.U8(c.red).U8(c.green).U8(c.blue);
    }
  }

  uint8_t globalDepth_;
  testkit::ByteFixture file_;
};

}  // namespace krpls::formats::gif_fixture

namespace krpls::formats::gif_fixture {

// What a GIF file holds, as far as the tests look.
struct ParsedImage {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint8_t flags = 0;
  Bytes localTable;
  uint8_t codeSize = 0;
  std::vector<size_t> blockSizes;
  Bytes data;  // the sub-blocks' bytes joined
};
struct ParsedGif {
  std::string signature;
  uint16_t width = 0, height = 0;
  uint8_t flags = 0, background = 0;
  Bytes globalTable;
  std::vector<ParsedImage> images;
  bool trailer = false;
};

// Walks the file with one cursor that the lambdas share. Reads past the end give 0 and leave the
// cursor alone, so a short file parses to zeros and `trailer` stays false.
inline ParsedGif ParseGif(const Bytes& file) {
  ParsedGif gif;
  size_t p = 0;
  auto u8 = [&]() -> uint8_t { return p < file.size() ? file[p++] : 0; };
  auto u16 = [&]() -> uint16_t {
    // The low byte needs its own statement: the operands of | have no fixed order of evaluation,
    // and both reads move the cursor.
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  };
  auto bytes = [&](size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(u8());
    return out;
  };
  gif.signature = std::string(file.begin(), file.begin() + std::min<size_t>(6, file.size()));
  p = 6;
  gif.width = u16();
  gif.height = u16();
  gif.flags = u8();
  gif.background = u8();
  (void)u8();
  // Three bytes per entry: flags 0xF1 give 3 << 2, that is 12 bytes.
  if (gif.flags & 0x80) gif.globalTable = bytes(size_t{3} << ((gif.flags & 7) + 1));
  while (p < file.size()) {
    const uint8_t block = u8();
    if (block == ';') {
      gif.trailer = true;
      break;
    }
    // Any other block, extensions too, ends the parse with the images found so far and no trailer.
    if (block != ',') break;
    ParsedImage image;
    image.left = u16();
    image.top = u16();
    image.width = u16();
    image.height = u16();
    image.flags = u8();
    if (image.flags & 0x80) image.localTable = bytes(size_t{3} << ((image.flags & 7) + 1));
    image.codeSize = u8();
    for (uint8_t n = u8(); n != 0 && p < file.size(); n = u8()) {
      image.blockSizes.push_back(n);
      const Bytes part = bytes(n);
      image.data.insert(image.data.end(), part.begin(), part.end());
    }
    gif.images.push_back(image);
  }
  return gif;
}

// The codes of a code stream with the widths a decoder reads them at.
struct Code {
  uint16_t value;
  uint8_t width;
};
// Follows the code widths without building strings. `next` is the table slot a decoder would fill
// next, which is enough to know when the width grows.
inline std::vector<Code> ReadCodes(const Bytes& data, uint8_t codeSize) {
  std::vector<Code> codes;
  const uint16_t clear = static_cast<uint16_t>(1u << codeSize);
  uint32_t width = codeSize + 1u;
  uint32_t next = clear + 2u;
  bool first = true;
  uint64_t bitPos = 0;
  while (bitPos + width <= data.size() * 8) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i, ++bitPos) {
      // Codes are packed from the lowest bit of each byte upwards.
      value |= ((data[bitPos / 8] >> (bitPos % 8)) & 1u) << i;
    }
    codes.push_back({static_cast<uint16_t>(value), static_cast<uint8_t>(width)});
    if (value == clear) {
      width = codeSize + 1u;
      next = clear + 2u;
      first = true;
      continue;
    }
    // The end code is already in the list, so for a complete stream it is the last element.
    // Padding bits after it are not read.
    if (value == clear + 1u) break;
    // The first code after a clear adds no table entry. At code size 2, `next` starts at 6; the
    // second code makes it 7 and the third 8, so the fourth is read at 4 bits instead of 3. At
    // 4096 the table is full and the width stays 12.
    if (!first && next < 4096) ++next;
    first = false;
    if (next == (1u << width) && width < 12) ++width;
  }
  return codes;
}

// The pixels a code stream spells, in stored order.
inline std::vector<uint8_t> Decompress(const Bytes& data, uint8_t codeSize, size_t pixels) {
  core::LzwDecoder decoder;
  EXPECT_EQ(core::LzwDecoderInit(decoder, 1 << codeSize), kOk);
  std::vector<uint8_t> out(pixels);
  const core::LzwProgress p = core::LzwDecodeBuffer(decoder, data, out, false);
  EXPECT_EQ(p.result, kOk);
  // A stream that holds fewer pixels than asked for returns a shorter vector, so comparing with
  // the expected pixels shows the gap.
  out.resize(p.produced);
  core::LzwDecoderFree(decoder);
  return out;
}

}  // namespace krpls::formats::gif_fixture
