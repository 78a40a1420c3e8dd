// GIF: the reader (tag GIF, versions 87a and, with warning 8, 89a) and the writer (tag
// GIF, version 87a).
//
// The reader delivers each image of the file as one page of packed bands (operator 21)
// at the depth of the image's colour table, pixels 1, 2, 4 or 8 bits wide; a file of
// several images becomes several pages, each announced by an end-of-page item (22) with
// its geometry and a palette item (23). Interlaced images are decoded into a temp file
// in open or at their page start; the others are decoded band by band. Extensions are
// skipped (no transparency, no delays).
//
// The writer buffers each image's rows in a temp file and codes the image when its last
// row arrives. <tag>INT "ON" writes interlaced images; <tag>MPAGE "ON" puts every page
// into the file, each image with a local colour table.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Where display row `row` of an interlaced image of `height` rows is stored: rows 0, 8,
// 16, ... first, then 4, 12, ..., then 2, 6, 10, ..., then the odd rows.
[[nodiscard]] constexpr uint32_t GifStoredRow(uint32_t row, uint32_t height) {
  switch (row % 8) {
    case 0:
      return row / 8;
    case 4:
      return (height + 7) / 8 + (row - 4) / 8;
    case 2:
    case 6:
      return (height + 3) / 4 + (row - 2) / 4;
    default:
      return (height + 1) / 2 + (row - 1) / 2;
  }
}

// Reads the signature, the screen descriptor, the global colour table and the blocks up
// to the first image, whose size, origin, depth and palette the header takes (pitch
// 846). A file whose first block is the trailer opens with done set and the screen's
// size. -1003 for a file that is not GIF or a block other than an extension or image
// before the first image; -1017 for an image of width or height 0, a code size outside
// 2..8 or not the depth's (code size 8 with a 4-bit table excepted, not interlaced);
// -1006/-1007 for memory, -1034 when the temp file of an interlaced image fails, the
// stream's error for a short read. Close is needed after a failed open too.
[[nodiscard]] Result OpenGifReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Appends one band of the current image, or, after the last band of an image, reads the
// next descriptor and appends its end-of-page and palette items (a no-operation item and
// done at the end of the file). Image data that ends before the last row leaves the
// remaining rows zero. -1011 on abort, -1017 for damaged code data, -1007 for memory, the
// stream's error when the file ends inside an image. After a failure every call answers
// the same code.
[[nodiscard]] Result ReadGifBand(engine::ImageHeader* srcHeader);
// Frees everything the reader holds; always 0, harmless twice.
[[nodiscard]] Result CloseGifReader(engine::ImageHeader* srcHeader);

// Depth above 8 becomes 8; the palette from BuildOutputPalette; writes the signature,
// the screen descriptor and the global colour table. -1007/-1006 for memory, the temp
// file's or the stream's error.
[[nodiscard]] Result OpenGifWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Consumes packed bands (21) and palettes (23); codes an image when its last row has
// arrived. -1011 on abort, -1034 when the temp file fails, the stream's error.
[[nodiscard]] Result WriteGifBand(engine::ImageHeader* dstHeader);
// Writes the trailer and the final screen size and frees everything; the stream's error
// (also one an earlier write left), else 0.
[[nodiscard]] Result CloseGifWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver gifReaderDriver;
extern engine::FilterDriver gifWriterDriver;

}  // namespace krpls::formats
