// Photo CD image pack decoding.
//
// The file is made of 2048-byte sectors. Sector 1 starts with "PCD_IPI"; the byte at
// 0x0E02 holds the rotation (0: none, 1: a quarter turn, 2: a half turn, 3: three
// quarters). Base/16 starts at sector 4, Base/4 at sector 23, Base at sector 96. Each
// of these levels holds pairs of rows: two luma rows, then one row of each chroma
// component at half the width.
//
// 4Base (1536 x 1024) and 16Base (3072 x 2048) are residuals: the level below, doubled
// in both directions, plus Huffman-coded deltas. The 4Base bit stream starts at sector
// 388 with one code table; the 16Base stream starts 12 sectors after the sector where
// the 4Base stream ends and has three tables (luma, chroma 1, chroma 2). A table is a
// byte (entries - 1), then per entry a byte (code length - 1, at most 16), the code in
// 16 bits, left aligned, and a byte holding the signed delta. Each coded row starts with
// a sync of 23 one bits and a zero, then 2 bits of plane (0 luma, 2 and 3 chroma), 13
// bits of row number (in luma rows) and one spare bit; a row number equal to the
// level's height ends the level. A level with one table codes every plane with it.
#include "formats/bitmap/photo_cd_image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/memory.h"
#include "core/stream.h"
#include "formats/filter_helpers.h"

namespace krpls::formats {
namespace {

constexpr size_t kSectorBytes = 2048;
constexpr size_t kSignatureOffset = kSectorBytes;
constexpr char kSignature[] = "PCD_IPI";
constexpr size_t kRotationOffset = 0x0E02;

struct Level {
  uint16_t width;
  uint16_t height;
  uint32_t sector;
};
constexpr Level kLevels[] = {{192, 128, 4}, {384, 256, 23}, {768, 512, 96}};
constexpr int kBaseLevel = 3;
constexpr int kTopLevel = 5;
constexpr uint32_t kFourBaseSector = 388;
constexpr uint32_t kSixteenBaseGap = 12;  // sectors between the 4Base and 16Base streams

constexpr uint32_t kSync = 0xFFFFFE;  // 23 one bits and a zero
constexpr int kSyncBits = 24;
constexpr int kMaxCodeBits = 16;

uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// One level in PhotoYCC: full-size luma, chroma at half the width and height.
struct Planes {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma1;
  std::vector<uint8_t> chroma2;
};

[[nodiscard]] Result SizePlanes(Planes* planes, uint32_t width, uint32_t height) {
  try {
    planes->width = width;
    planes->height = height;
    planes->luma.assign(size_t{width} * height, 0);
    planes->chroma1.assign(size_t{width / 2} * (height / 2), 0);
    planes->chroma2.assign(size_t{width / 2} * (height / 2), 0);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

// Doubles a w x h plane in both directions: new samples are the rounded means of their
// neighbours, the last row and column repeat.
[[nodiscard]] Result DoublePlane(std::vector<uint8_t>* plane, uint32_t w, uint32_t h) {
  std::vector<uint8_t> doubled;
  try {
    doubled.resize(size_t{w} * h * 4);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  const uint8_t* in = plane->data();
  const size_t outWidth = size_t{w} * 2;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = in + size_t{y} * w;
    const uint8_t* below = y + 1 < h ? row + w : row;
    uint8_t* even = doubled.data() + size_t{y} * 2 * outWidth;
    uint8_t* odd = even + outWidth;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t right = x + 1 < w ? x + 1 : x;
      even[2 * x] = row[x];
      even[2 * x + 1] = static_cast<uint8_t>((row[x] + row[right] + 1) >> 1);
      odd[2 * x] = static_cast<uint8_t>((row[x] + below[x] + 1) >> 1);
      odd[2 * x + 1] =
          static_cast<uint8_t>((row[x] + row[right] + below[x] + below[right] + 2) >> 2);
    }
  }
  plane->swap(doubled);
  return kOk;
}

[[nodiscard]] Result DoublePlanes(Planes* planes) {
  const uint32_t w = planes->width;
  const uint32_t h = planes->height;
  if (Result r = DoublePlane(&planes->luma, w, h)) return r;
  if (Result r = DoublePlane(&planes->chroma1, w / 2, h / 2)) return r;
  if (Result r = DoublePlane(&planes->chroma2, w / 2, h / 2)) return r;
  planes->width = w * 2;
  planes->height = h * 2;
  return kOk;
}

[[nodiscard]] Result ReadStoredLevel(core::Stream* stream, const Level& level, Planes* planes) {
  const uint32_t w = level.width;
  const uint32_t h = level.height;
  if (Result r = SizePlanes(planes, w, h)) return r;
  if (SeekFromStart(stream, uint64_t{level.sector} * kSectorBytes) != kOk) return kErrPhotoCd;
  for (uint32_t y = 0; y < h; y += 2) {
    if (ReadExact(stream, planes->luma.data() + size_t{y} * w, 2 * size_t{w}) != kOk ||
        ReadExact(stream, planes->chroma1.data() + size_t{y / 2} * (w / 2), w / 2) != kOk ||
        ReadExact(stream, planes->chroma2.data() + size_t{y / 2} * (w / 2), w / 2) != kOk) {
      return kErrPhotoCd;
    }
  }
  return kOk;
}

// Most significant bit first over the stream; past its end the bits read as zero and
// the reader is exhausted once it hands out any of them.
class BitReader {
 public:
  BitReader(core::Stream* stream, uint64_t start) : stream_(stream), position_(start) {}

  [[nodiscard]] uint32_t Peek(int n) {
    Fill();
    const uint64_t mask = (uint64_t{1} << n) - 1;
    if (count_ >= n) return static_cast<uint32_t>((window_ >> (count_ - n)) & mask);
    return static_cast<uint32_t>((window_ << (n - count_)) & mask);
  }
  void Skip(int n) {
    Fill();
    if (n > count_) {
      exhausted_ = true;
      count_ = 0;
    } else {
      count_ -= n;
    }
    window_ &= (uint64_t{1} << count_) - 1;
  }
  [[nodiscard]] uint32_t Take(int n) {
    const uint32_t bits = Peek(n);
    Skip(n);
    return bits;
  }
  [[nodiscard]] bool Exhausted() const { return exhausted_; }
  // The byte offset holding the last bit handed out.
  [[nodiscard]] uint64_t LastByte() const {
    const uint64_t unread = static_cast<uint64_t>(count_ / 8);
    return position_ > unread ? position_ - unread - 1 : 0;
  }
  // Moves to the next sync; false at the end of the stream.
  [[nodiscard]] bool FindSync() {
    while (Peek(kSyncBits) != kSync) {
      if (exhausted_ || (ended_ && count_ < kSyncBits)) return false;
      // No sync starts at or before the last zero among the next 23 bits.
      const uint32_t ones = Peek(kSyncBits - 1);
      Skip(std::max(1, kSyncBits - 1 - std::countr_one(ones)));
    }
    return true;
  }

 private:
  void Fill() {
    while (count_ <= 56 && !ended_) {
      const int byte = stream_->getByte(stream_);
      if (byte < 0) {
        ended_ = true;
        break;
      }
      window_ = window_ << 8 | static_cast<uint64_t>(byte);
      count_ += 8;
      ++position_;
    }
  }

  core::Stream* stream_;
  uint64_t position_;  // offset of the next byte to load
  uint64_t window_ = 0;
  int count_ = 0;
  bool ended_ = false;
  bool exhausted_ = false;
};

struct Code {
  uint8_t length = 0;  // 0: no code starts with these bits
  int8_t delta = 0;
};
using CodeTable = std::vector<Code>;  // indexed by the next 16 bits

[[nodiscard]] Result ReadCodeTable(BitReader* bits, CodeTable* table) {
  try {
    table->assign(size_t{1} << kMaxCodeBits, Code{});
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  const uint32_t entries = bits->Take(8) + 1;
  for (uint32_t i = 0; i < entries; ++i) {
    const int length = static_cast<int>(bits->Take(8)) + 1;
    const uint32_t code = bits->Take(16);
    const auto delta = static_cast<int8_t>(static_cast<uint8_t>(bits->Take(8)));
    if (length > kMaxCodeBits || bits->Exhausted()) return kErrPhotoCd;
    const uint32_t span = uint32_t{1} << (kMaxCodeBits - length);
    const uint32_t first = code & ~(span - 1);
    for (uint32_t at = first; at < first + span; ++at) {
      (*table)[at] = {static_cast<uint8_t>(length), delta};
    }
  }
  return kOk;
}

// Adds the deltas of the stream at sector `start` to the doubled planes. A row that
// breaks off (an unknown code) keeps what it had and the stream resumes at the next
// sync; a stream that ends before the closing row number is a cut level. `endSector`
// receives the sector holding the closing row number.
[[nodiscard]] Result AddResiduals(core::Stream* stream, uint32_t start, int tableCount,
                                  Planes* planes, uint64_t* endSector) {
  const uint64_t startByte = uint64_t{start} * kSectorBytes;
  if (SeekFromStart(stream, startByte) != kOk) return kErrPhotoCd;
  BitReader bits(stream, startByte);
  CodeTable tables[3];
  for (int t = 0; t < tableCount; ++t) {
    if (Result r = ReadCodeTable(&bits, &tables[t])) return r;
  }
  const uint32_t w = planes->width;
  const uint32_t h = planes->height;
  while (true) {
    if (!bits.FindSync()) return kErrPhotoCd;
    bits.Skip(kSyncBits);
    const uint32_t plane = bits.Take(2);
    const uint32_t row = bits.Take(13);
    bits.Skip(1);
    if (bits.Exhausted()) return kErrPhotoCd;
    if (row == h) {
      *endSector = bits.LastByte() / kSectorBytes;
      return kOk;
    }
    if (row > h || plane == 1) continue;  // not a row of this level: on to the next sync
    uint8_t* samples = nullptr;
    uint32_t count = 0;
    if (plane == 0) {
      samples = planes->luma.data() + size_t{row} * w;
      count = w;
    } else {
      auto& chroma = plane == 2 ? planes->chroma1 : planes->chroma2;
      samples = chroma.data() + size_t{row / 2} * (w / 2);
      count = w / 2;
    }
    const CodeTable& table = tables[tableCount == 1 ? 0 : plane - (plane > 0 ? 1 : 0)];
    for (uint32_t x = 0; x < count; ++x) {
      const Code code = table[bits.Peek(kMaxCodeBits)];
      if (code.length == 0) break;
      samples[x] = static_cast<uint8_t>(std::clamp(samples[x] + code.delta, 0, 255));
      bits.Skip(code.length);
    }
  }
}

// PhotoYCC to RGB: luma scaled by 1.3584, chroma centred on 156 and 137.
void YccToRgb(uint8_t y, uint8_t c1, uint8_t c2, uint8_t* out) {
  const double luma = 1.3584 * y;
  const double chroma1 = 2.2179 * (c1 - 156.0);
  const double chroma2 = 1.8215 * (c2 - 137.0);
  out[0] = Clamp(luma + chroma2);
  out[1] = Clamp(luma - 0.194 * chroma1 - 0.509 * chroma2);
  out[2] = Clamp(luma + chroma1);
}

// Where stored pixel (x, y) of a w x h level lands once the rotation is applied.
void Place(uint8_t rotation, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* outX,
           uint32_t* outY) {
  switch (rotation) {
    case 1:  // a quarter turn back: the stored right edge becomes the top
      *outX = y;
      *outY = w - 1 - x;
      return;
    case 2:
      *outX = w - 1 - x;
      *outY = h - 1 - y;
      return;
    case 3:
      *outX = h - 1 - y;
      *outY = x;
      return;
    default:
      *outX = x;
      *outY = y;
  }
}

[[nodiscard]] Result ReadLevel(core::Stream* stream, int resolution, Planes* planes) {
  if (Result r = ReadStoredLevel(stream, kLevels[std::min(resolution, kBaseLevel) - 1], planes))
    return r;
  uint64_t endSector = 0;
  for (int level = kBaseLevel + 1; level <= resolution; ++level) {
    if (Result r = DoublePlanes(planes)) return r;
    const bool fourBase = level == kBaseLevel + 1;
    const uint64_t start = fourBase ? kFourBaseSector : endSector + 1 + kSixteenBaseGap;
    if (start > UINT32_MAX) return kErrPhotoCd;
    if (Result r = AddResiduals(stream, static_cast<uint32_t>(start), fourBase ? 1 : 3, planes,
                                &endSector)) {
      return r;
    }
  }
  return kOk;
}

}  // namespace

struct PhotoCdImage {
  core::Stream* stream = nullptr;
  uint8_t rotation = 0;
  uint16_t width = 0;  // as shown, rotation applied
  uint16_t height = 0;
  uint8_t* rgb = nullptr;  // width x height x 3, top row first
};

Result OpenPhotoCdImage(core::Stream* stream, PhotoCdImage** image) {
  *image = nullptr;
  uint8_t signature[sizeof kSignature - 1];
  if (SeekFromStart(stream, kSignatureOffset) != kOk ||
      ReadExact(stream, signature, sizeof signature) != kOk ||
      std::memcmp(signature, kSignature, sizeof signature) != 0) {
    return kErrPhotoCd;
  }
  uint8_t rotation = 0;
  if (SeekFromStart(stream, kRotationOffset) != kOk || ReadExact(stream, &rotation, 1) != kOk) {
    return kErrPhotoCd;
  }
  auto* made = NewFilterState<PhotoCdImage>();
  if (!made) return kErrOutOfMemory;
  made->stream = stream;
  made->rotation = rotation & 3;
  *image = made;
  return kOk;
}

Result SelectPhotoCdResolution(PhotoCdImage* image, int resolution) {
  if (!image || resolution < 1 || resolution > kTopLevel) return kErrPhotoCd;
  Planes planes;
  if (Result r = ReadLevel(image->stream, resolution, &planes)) return r;
  const uint32_t w = planes.width;
  const uint32_t h = planes.height;
  FreeBlock(image->rgb);
  image->rgb = static_cast<uint8_t*>(core::MemAlloc(size_t{w} * h * 3));
  if (!image->rgb) return kErrOutOfMemory;
  const bool turned = image->rotation % 2 == 1;
  image->width = static_cast<uint16_t>(turned ? h : w);
  image->height = static_cast<uint16_t>(turned ? w : h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* luma = planes.luma.data() + size_t{y} * w;
    const uint8_t* c1 = planes.chroma1.data() + size_t{y / 2} * (w / 2);
    const uint8_t* c2 = planes.chroma2.data() + size_t{y / 2} * (w / 2);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t outX = 0;
      uint32_t outY = 0;
      Place(image->rotation, w, h, x, y, &outX, &outY);
      YccToRgb(luma[x], c1[x / 2], c2[x / 2], image->rgb + 3 * (size_t{outY} * image->width + outX));
    }
  }
  return kOk;
}
Result GetPhotoCdRect(const PhotoCdImage* image, PhotoCdRect* rect) {
  if (!image || !image->rgb) return kErrPhotoCd;
  *rect = {0, 0, image->width, image->height};
  return kOk;
}

Result ReadPhotoCdArea(const PhotoCdImage* image, const PhotoCdRect& area, uint8_t* buffer,
                       uint32_t rowBytes) {
  if (!image || !image->rgb || area.right > image->width || area.bottom > image->height ||
      area.left >= area.right || area.top >= area.bottom ||
      rowBytes < 3u * (area.right - area.left)) {
    return kErrPhotoCd;
  }
  const size_t bytes = 3 * static_cast<size_t>(area.right - area.left);
  for (uint32_t y = area.bottom; y-- > area.top;) {
    std::memcpy(buffer, image->rgb + 3 * (size_t{y} * image->width + area.left), bytes);
    buffer += rowBytes;
  }
  return kOk;
}

void ClosePhotoCdImage(PhotoCdImage* image) {
  if (!image) return;
  FreeBlock(image->rgb);
  FreeFilterState(image);
}

}  // namespace krpls::formats
