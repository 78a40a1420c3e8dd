/*
 * Resamples one row of pixels at 24, 8, 4 or 1 bits through a single loop, Repeat, which decides
 * only when to write and when to step. Small reader and writer pairs hold the position in the row,
 * down to the nibble or bit, and are passed by value, so each call starts at the first pixel.
 * ShrinkRow1ToGray8 runs its own loop over the bit reader, because it counts source bits instead
 * of copying them.
 */
#include "raster/resample.h"

namespace krpls::raster {

namespace {

// Walks the source pixels once, handing each to the writer as often as it is repeated;
// the writer never takes more than d pixels.
template <typename Reader, typename Writer>
void Repeat(Reader reader, Writer writer, int32_t s, int32_t d) {
  if (s <= 0 || d <= 0) return;
  int32_t sum = 0;
  int32_t written = 0;
  // With s = 5 and d = 2, source pixels 0 and 2 are written; with s = 2 and d = 5, pixel 0 is
  // written three times and pixel 1 twice.
  for (int32_t i = 0; i < s; ++i) {
    while (sum < d) {
      writer.Put(reader);
      sum += s;
      if (++written == d) return;
    }
    sum -= d;
    reader.Next();
  }
}

struct Bytes3Reader {
  const uint8_t* p;
  void Next() { p += 3; }
};
struct Bytes3Writer {
  uint8_t* p;
  void Put(const Bytes3Reader& r) {
    p[0] = r.p[0];
    p[1] = r.p[1];
    p[2] = r.p[2];
    p += 3;
  }
};

struct ByteReader {
  const uint8_t* p;
  void Next() { ++p; }
};
struct ByteWriter {
  uint8_t* p;
  void Put(const ByteReader& r) { *p++ = *r.p; }
};

struct NibbleReader {
  const uint8_t* p;
  bool low = false;
  uint8_t Value() const { return low ? (*p & 0x0F) : (*p >> 4); }
  void Next() {
    if (low) ++p;
    low = !low;
  }
};
struct NibbleWriter {
  uint8_t* p;
  bool low = false;
  // An odd width ends on a high nibble, so the low nibble of the last byte stays 0.
  void Put(const NibbleReader& r) {
    if (low) {
      *p++ |= r.Value();
    } else {
      *p = static_cast<uint8_t>(r.Value() << 4);
    }
    low = !low;
  }
};

struct BitReader {
  const uint8_t* p;
  uint8_t mask = 0x80;
  bool Value() const { return (*p & mask) != 0; }
  void Next() {
    mask >>= 1;
    if (mask == 0) {
      mask = 0x80;
      ++p;
    }
  }
};
struct BitWriter {
  uint8_t* p;
  uint8_t mask = 0x80;
  void Put(const BitReader& r) {
    // The row needs no clearing beforehand: a width of 10 leaves the last six bits of the second
    // byte 0.
    if (mask == 0x80) *p = 0;
    if (r.Value()) *p |= mask;
    mask >>= 1;
    if (mask == 0) {
      mask = 0x80;
      ++p;
    }
  }
};

}  // namespace

void ResampleRow24(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                   int16_t destinationWidth) {
  Repeat(Bytes3Reader{source}, Bytes3Writer{destination}, sourceWidth, destinationWidth);
}

void ResampleRow8(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                  int16_t destinationWidth) {
  Repeat(ByteReader{source}, ByteWriter{destination}, sourceWidth, destinationWidth);
}

void ResampleRow4(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                  int16_t destinationWidth) {
  Repeat(NibbleReader{source}, NibbleWriter{destination}, sourceWidth, destinationWidth);
}

void ResampleRow1(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                  int16_t destinationWidth) {
  Repeat(BitReader{source}, BitWriter{destination}, sourceWidth, destinationWidth);
}

void ShrinkRow1ToGray8(const uint8_t* source, uint8_t* destination, int16_t sourceWidth,
                       int16_t destinationWidth) {
  const int32_t s = sourceWidth;
  const int32_t d = destinationWidth;
  if (s <= 0 || d <= 0) return;
  BitReader bits{source};
  int32_t sum = 0;
  int32_t taken = 0;
  // Never output as it stands, since the first destination pixel takes at least one bit.
  uint8_t level = 0;
  for (int32_t x = 0; x < d; ++x) {
    int32_t set = 0;
    int32_t clear = 0;
    while (sum < s && taken < s) {
      if (bits.Value()) {
        ++set;
      } else {
        ++clear;
      }
      bits.Next();
      ++taken;
      sum += d;
    }
    // Only a destination wider than the source leaves a pixel without bits.
    if (set + clear > 0) level = static_cast<uint8_t>(set * 255 / (set + clear));
    destination[x] = level;
    // The surplus carries over, so each source bit is counted once: with s = 5 and d = 2 the
    // groups are 3 and 2 bits, and bits 1, 1, 0 give 2 x 255 / 3 = 170.
    sum -= s;
  }
}

}  // namespace krpls::raster
