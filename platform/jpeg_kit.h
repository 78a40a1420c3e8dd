// The JPEG kit: the imaging library the JPEG filters stand on, over libjpeg-turbo. It
// reads a JPEG interchange stream from a caller's byte source and hands the decoded
// image out as 24-bit rows through a row callback; it compresses 24-bit rows handed in
// as strips and gives the coded bytes to an output callback. Neither direction holds
// the whole file or the whole image: input is read in small pieces, rows leave as they
// are decoded, output leaves in pieces of the caller's buffer size.
//
// Pixels are 3 bytes each, blue, green, red. A damaged stream, a failing callback or an
// exhausted memory limit make the call answer false; the process is never stopped and
// nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krpls::platform {

// Copies up to `capacity` bytes of the stream into destination; the count, 0 at the end
// of the data (or after a read error, which the source keeps for its owner).
using JpegKitReadFn = size_t (*)(void* context, uint8_t* destination, size_t capacity);

struct JpegKitSource {
  JpegKitReadFn read;
  void* context;
};

struct JpegFileInfo {
  uint32_t width;
  uint32_t height;
  uint16_t components;  // 1 grey, 3 colour
  bool progressive;
  // The headers were read but describe a kind the kit does not decode (CMYK, YCCK,
  // 12-bit samples).
  bool otherKind;
};

struct JpegKitCompressor;

// One image being decoded or coded. rowBytes is the stride of the decoded rows: 3 bytes
// per pixel, rounded up to a multiple of 4.
struct JpegKitBitmap {
  uint32_t width;
  uint32_t height;
  uint16_t bitsPerPixel;
  uint32_t rowBytes;
  JpegKitCompressor* compressor;  // from JpegKitStartCompress until its end or free
  // Coding: the density a JFIF header states, in dots per inch; 0 states none.
  uint16_t dpiX;
  uint16_t dpiY;
};

// Rows of a decoded image, top row first: `count` rows of bitmap->rowBytes bytes each,
// valid during the call. Answers 1 to go on; anything else stops the decoding.
using JpegKitRowFn = int (*)(JpegKitBitmap* bitmap, const uint8_t* rows, uint32_t count,
                             void* user);
// Coded bytes, valid during the call. Answers 1 to go on, 0 to stop the coding.
using JpegKitOutputFn = int (*)(JpegKitBitmap* bitmap, const uint8_t* bytes, uint32_t count,
                                void* user);

// Output layouts: the kit's compressed format (written as JFIF), JFIF, and the bare
// JPEG stream that a TIFF file embeds (no JFIF marker).
enum class JpegKitFormat : uint16_t { kCmp = 0, kJfif = 1, kJtif = 2 };

// The kit's quality factors: 2 is the best quality, 255 the smallest file.
inline constexpr uint16_t kJpegKitBestQuality = 2;
inline constexpr uint16_t kJpegKitLeastQuality = 255;

// Most rows one row callback receives.
inline constexpr uint32_t kJpegKitRowBatch = 16;

// Reads the stream's headers: true with *info filled when it holds a JPEG image the kit
// decodes (grey, YCbCr or RGB, 8 bits per sample), false otherwise (with otherKind set
// when the headers were sound). Reads only as far as the first scan.
[[nodiscard]] bool JpegKitFileInfo(const JpegKitSource& source, JpegFileInfo* info);

// Prepares the record for an image of that size at 24 bits per pixel; false when the
// size is 0 or its rows do not fit 32 bits.
[[nodiscard]] bool JpegKitInitBitmap(JpegKitBitmap* bitmap, uint32_t width, uint32_t height,
                                     uint16_t bitsPerPixel);

// Decodes the stream, which must hold an image of the bitmap's size, handing every row
// to rowFn in order. True when every row was delivered and the stream ended properly;
// false for a damaged, truncated or different image, when the decoder's memory limit
// is reached, or when rowFn stops it. grey images come out as three equal bytes.
[[nodiscard]] bool JpegKitDecompress(const JpegKitSource& source, JpegKitBitmap* bitmap,
                                     JpegKitRowFn rowFn, void* user);

// Releases what the kit holds for the record (a compressor left running included).
void JpegKitFreeBitmap(JpegKitBitmap* bitmap);

// Starts coding the bitmap's image: strips of stripBytes bytes (rows of 3 x width
// bytes), coded bytes handed to outputFn through outputBuffer (outputBytes long, owned
// by the caller until the end), the layout and quality factor (clamped to 2..255)
// given. The headers may already reach outputFn here. False when the coder cannot be
// made or outputFn stops it.
[[nodiscard]] bool JpegKitStartCompress(JpegKitBitmap* bitmap, JpegKitOutputFn outputFn,
                                        uint32_t stripBytes, uint16_t outputBytes,
                                        uint8_t* outputBuffer, JpegKitFormat format,
                                        uint16_t quality, void* user);
// Codes `rows` rows of a strip (at most the strip's rows; rows beyond the image's
// height are dropped). False after any failure of the coder or of outputFn; once it
// answered false, every later call does too.
[[nodiscard]] bool JpegKitCompressBuffer(JpegKitBitmap* bitmap, const uint8_t* strip,
                                         uint32_t rows);
// Completes the coded stream and releases the coder. False when rows are missing, after
// an earlier failure, or when outputFn refuses the last bytes.
[[nodiscard]] bool JpegKitEndCompress(JpegKitBitmap* bitmap);

}  // namespace krpls::platform
