// PICT files built opcode by opcode for the PICT tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/operators.h"
#include "tests/kit/filter_kit.h"

namespace krpls::testkit {

// Assembles PICT byte streams in memory, so that a test controls each field, including ones that
// contradict the data after them. The constructor lays down the start of the file, and chained
// calls then append to one shared buffer in the order they are made, with nothing patched later.
// An opcode therefore has to come before its operands. The image writers compose the smaller
// writers into a complete pixel-map opcode. End() closes the picture, while Cut() returns the
// bytes as they stand, without the end opcode.
struct PictRect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

// The preamble, picSize and frame, then the version opcode; Op() writes an opcode in
// the picture's version (words on even offsets in version 2).
class PictFixture {
 public:
  explicit PictFixture(int version, PictRect frame = {0, 0, 100, 100}, bool header = true)
      : version_(version) {
    // The 512 zero bytes are an even count, so a word aligned in the file is also aligned within
    // the picture.
    f_.Fill(0, 512).U16Be(0);
    Rect(frame);
    if (version == 1) {
      f_.U8(0x11).U8(0x01);
      return;
    }
    f_.U16Be(0x0011).U16Be(0x02FF);
    if (header) {
      f_.U16Be(0x0C00).U32Be(0xFFFFFFFF);
      // The header holds the frame as 16.16 fixed point, so 100 becomes 0x00640000; a negative
      // edge keeps its sign in the upper word.
      f_.U32Be(uint32_t(frame.left) << 16).U32Be(uint32_t(frame.top) << 16);
      f_.U32Be(uint32_t(frame.right) << 16).U32Be(uint32_t(frame.bottom) << 16).U32Be(0);
    }
  }

  PictFixture& Op(uint16_t op) {
    if (version_ == 1) {
      f_.U8(static_cast<uint8_t>(op));
      return *this;
    }
    // Operands such as packed rows can end on an odd offset, and without this pad byte a version 2
    // opcode would be misaligned.
    if (f_.size() & 1) f_.U8(0);
    f_.U16Be(op);
    return *this;
  }
  PictFixture& U8(uint8_t v) { return f_.U8(v), *this; }
  PictFixture& U16(uint16_t v) { return f_.U16Be(v), *this; }
  PictFixture& U32(uint32_t v) { return f_.U32Be(v), *this; }
  // Takes h first but stores v first, as PICT orders points.
  PictFixture& Point(int16_t h, int16_t v) { return f_.I16Be(v).I16Be(h), *this; }
  PictFixture& Rect(PictRect r) { return f_.I16Be(r.top).I16Be(r.left).I16Be(r.bottom).I16Be(r.right), *this; }
  PictFixture& Rgb(engine::Rgb c) {
    // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF becomes
    // 0xFFFF.
    return f_.U16Be(uint16_t(c.red * 257)).U16Be(uint16_t(c.green * 257)).U16Be(uint16_t(c.blue * 257)), *this;
  }
  PictFixture& Append(const Bytes& bytes) { return f_.Append(bytes), *this; }
  PictFixture& Pattern(uint8_t even, uint8_t odd) {
    for (int i = 0; i < 8; ++i) f_.U8(i % 2 ? odd : even);
    return *this;
  }
  // A row as PICT stores it: its bytes below 8 rowBytes, else a byte count (a word
  // above 250 rowBytes) and literal packets.
  // wordCount 1 or 0 forces the count's width.
  PictFixture& Row(const Bytes& row, uint16_t rowBytes, int wordCount = -1) {
    if (rowBytes < 8) return f_.Append(row), *this;
    Bytes packed;
    for (size_t at = 0; at < row.size(); at += 128) {
      const size_t n = std::min<size_t>(128, row.size() - at);
      // A literal packet's header is its length minus one, so 300 bytes become packets of 128, 128
      // and 44, 303 bytes with their headers.
      packed.push_back(static_cast<uint8_t>(n - 1));
      packed.insert(packed.end(), row.begin() + long(at), row.begin() + long(at + n));
    }
    if (wordCount == 1 || (wordCount < 0 && rowBytes > 250)) {
      f_.U16Be(static_cast<uint16_t>(packed.size()));
    } else {
      f_.U8(static_cast<uint8_t>(packed.size()));
    }
    return f_.Append(packed), *this;
  }
  // PixMap fields from pmVersion to pmReserved.
  PictFixture& PixMap(uint16_t packType, uint16_t pixelType, uint16_t pixelSize, uint16_t cmpCount,
                      uint16_t cmpSize) {
    f_.U16Be(0).U16Be(packType).U32Be(0).U32Be(72u << 16).U32Be(72u << 16);
    f_.U16Be(pixelType).U16Be(pixelSize).U16Be(cmpCount).U16Be(cmpSize).U32Be(0).U32Be(0).U32Be(0);
    return *this;
  }
  PictFixture& ColorTable(const std::vector<engine::Rgb>& colours, int ctSize = -1) {
    // The stored size is the entry count minus one; passing ctSize makes the table claim another
    // count than it holds.
    f_.U32Be(0).U16Be(0).U16Be(static_cast<uint16_t>(ctSize >= 0 ? ctSize : int(colours.size()) - 1));
    for (size_t i = 0; i < colours.size(); ++i) {
      f_.U16Be(static_cast<uint16_t>(i));
      Rgb(colours[i]);
    }
    return *this;
  }
  // A PackBitsRect 8-bit pixel map of the image's indices, placed at dst.
  PictFixture& IndexedImage(const Image& image, PictRect dst, uint16_t op = 0x98) {
    // Rounds up to whole 16-bit words: 5 pixels of 4 bits take 20 bits, hence 4 bytes.
    const auto rowBytes = static_cast<uint16_t>((image.width * image.bitsPerPixel + 15) / 16 * 2);
    // The high bit of rowBytes marks a pixel map rather than a bitmap, so the width must leave it
    // free.
    Op(op).U16(rowBytes | 0x8000).Rect({0, 0, int16_t(image.height), int16_t(image.width)});
    PixMap(0, 0, image.bitsPerPixel, 1, image.bitsPerPixel).ColorTable(image.palette);
    Rect({0, 0, int16_t(image.height), int16_t(image.width)}).Rect(dst).U16(0);
    for (int32_t y = 0; y < image.height; ++y) {
      Bytes row(rowBytes, 0);
      for (int32_t x = 0; x < image.width; ++x) {
        const int bits = image.bitsPerPixel;
        const size_t bit = size_t(x) * bits;
        // Packs from the high bit down: at 4 bits, pixel 0 shifts by 4 and pixel 1 by 0. Depths
        // must divide 8, since no index is split across bytes.
        row[bit / 8] |= static_cast<uint8_t>(image.At(x, y) << (8 - bits - bit % 8));
      }
      Row(row, rowBytes);
    }
    return *this;
  }
  // A DirectBitsRect of 32 bits, three planes per row (cmpCount as given).
  PictFixture& DirectImage(const Image& image, PictRect dst, uint16_t cmpCount = 3,
                           uint16_t cmpSize = 8) {
    const auto rowBytes = static_cast<uint16_t>(image.width * 4);
    Op(0x9A).U32(0xFF).U16(rowBytes | 0x8000).Rect({0, 0, int16_t(image.height), int16_t(image.width)});
    PixMap(4, 16, 32, cmpCount, cmpSize);
    Rect({0, 0, int16_t(image.height), int16_t(image.width)}).Rect(dst).U16(0);
    for (int32_t y = 0; y < image.height; ++y) {
      // The row holds three bytes a pixel although rowBytes declares four.
      Bytes row;
      for (int shift : {16, 8, 0}) {
        for (int32_t x = 0; x < image.width; ++x) row.push_back(uint8_t(image.At(x, y) >> shift));
      }
      Row(row, rowBytes);
    }
    return *this;
  }
  // The end opcode.
  [[nodiscard]] Bytes End() {
    // Appends to the buffer, so a second call would add another end opcode.
    Op(version_ == 1 ? 0xFF : 0x00FF);
    return f_.bytes();
  }
  [[nodiscard]] Bytes Cut() const { return f_.bytes(); }
  [[nodiscard]] size_t size() const { return f_.size(); }

 private:
  int version_;
  ByteFixture f_;
};

}  // namespace krpls::testkit
