// Photo CD image pack decoding for the lower three levels.
//
// The file is made of 2048-byte sectors. Sector 1 starts with "PCD_IPI"; the byte at
// 0x0E02 holds the rotation (0: none, 1: a quarter turn, 2: a half turn, 3: three
// quarters). Base/16 starts at sector 4, Base/4 at sector 23, Base at sector 96. Each
// level holds pairs of rows: two luma rows, then one row of each chroma component at
// half the width.
#include "formats/bitmap/photo_cd_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

struct PhotoCdImage {
  core::Stream* stream = nullptr;
  uint8_t rotation = 0;
  uint16_t width = 0;  // as shown, rotation applied
  uint16_t height = 0;
  uint8_t* rgb = nullptr;  // width x height x 3, top row first
};

namespace {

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

}  // namespace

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
  if (!image || resolution < 1 || resolution > static_cast<int>(std::size(kLevels))) {
    return kErrPhotoCd;
  }
  const Level& level = kLevels[resolution - 1];
  const uint32_t w = level.width;
  const uint32_t h = level.height;
  const size_t pairBytes = 3 * size_t{w};  // two luma rows and two half rows
  FreeBlock(image->rgb);
  image->rgb = static_cast<uint8_t*>(core::MemAlloc(size_t{w} * h * 3));
  uint8_t* pair = static_cast<uint8_t*>(core::MemAlloc(pairBytes));
  if (!image->rgb || !pair) {
    FreeBlock(pair);
    return kErrOutOfMemory;
  }
  const bool turned = image->rotation % 2 == 1;
  image->width = static_cast<uint16_t>(turned ? h : w);
  image->height = static_cast<uint16_t>(turned ? w : h);
  Result r = SeekFromStart(image->stream, uint64_t{level.sector} * kSectorBytes);
  for (uint32_t y = 0; y < h && r == kOk; y += 2) {
    r = ReadExact(image->stream, pair, pairBytes);
    if (r != kOk) break;
    const uint8_t* c1 = pair + 2 * size_t{w};
    const uint8_t* c2 = c1 + w / 2;
    for (uint32_t dy = 0; dy < 2; ++dy) {
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t outX = 0;
        uint32_t outY = 0;
        Place(image->rotation, w, h, x, y + dy, &outX, &outY);
        YccToRgb(pair[dy * w + x], c1[x / 2], c2[x / 2],
                 image->rgb + 3 * (size_t{outY} * image->width + outX));
      }
    }
  }
  FreeBlock(pair);
  return r == kOk ? kOk : kErrPhotoCd;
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
