// Photo CD image access: the calls the Photo CD reader makes, over a decoder of our own.
// It reads the three lower levels (Base/16 192 x 128, Base/4 384 x 256, Base 768 x 512),
// stored as PhotoYCC 4:2:0, and 4Base (1536 x 1024) and 16Base (3072 x 2048) from their
// Huffman-coded residuals, turns them into RGB with one fixed matrix and applies the
// image pack's rotation.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::formats {

struct PhotoCdImage;

struct PhotoCdRect {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t right = 0;
  uint16_t bottom = 0;
};

// Checks the image pack ("PCD_IPI" at 2048) on the stream, which stays the caller's and
// must outlive the image. -1029 when it is not a Photo CD image, -1006 for memory.
[[nodiscard]] Result OpenPhotoCdImage(core::Stream* stream, PhotoCdImage** image);
// Reads and converts one level (1 to 5). -1029 for a cut level or a broken code table,
// -1006 for memory.
[[nodiscard]] Result SelectPhotoCdResolution(PhotoCdImage* image, int resolution);
// The picture's rectangle at the selected level, rotation applied: {0, 0, width, height}.
[[nodiscard]] Result GetPhotoCdRect(const PhotoCdImage* image, PhotoCdRect* rect);
// The area's rows into buffer, rowBytes apart, 3 bytes a pixel (red, green, blue), the
// area's bottom row first. -1029 for an area outside the picture.
[[nodiscard]] Result ReadPhotoCdArea(const PhotoCdImage* image, const PhotoCdRect& area,
                                     uint8_t* buffer, uint32_t rowBytes);
// Frees the image; NULL is ignored.
void ClosePhotoCdImage(PhotoCdImage* image);

}  // namespace krpls::formats
