// The DIB destination: a raster picture as a small Windows metafile holding one
// device-independent bitmap (window extent and origin, a palette created, selected and
// realised, one STRETCHDIB record, the end record). Rows arrive as packed bands and go
// straight to their place in the file, bottom row first, so no image is buffered.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/operators.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr char kDibMaxDepthOption[] = "MAXDEP";  // after the destination tag
inline constexpr size_t kDibHeaderBlockBytes = 38;

struct DibWriterState {
  uint8_t headerBlock[kDibHeaderBlockBytes] = {};  // metafile header, window extent, origin
  uint16_t colourCount = 0;                        // 2^depth below 24 bits, else 0
  uint16_t rowWords = 0;
  uint16_t rowBytes = 0;
  uint16_t reserved = 0;
  uint16_t colourEntryBytes = 0;
  uint16_t extraRecordBytes = 0;
  uint32_t bitsPerRow = 0;
  uint32_t dibRowBytes = 0;
  uint32_t fileSize = 0;
  uint32_t nextRowPosition = 0;
  // Ours: the bitmap's size, the rows placed so far, the one-entry declared list.
  int32_t bitmapWidth = 0;
  int32_t bitmapHeight = 0;
  int32_t rowsWritten = 0;
  uint8_t depth = 0;
  bool started = false;  // everything up to the colour table is written
  engine::DeclaredOp declaredOps[2] = {};
};

// The file's metafile depth for a destination depth: 1, 4 (2 to 4), 8 (5 to 8), else 24.
[[nodiscard]] uint8_t DibDepthOf(unsigned bitsPerPixel);

// Writes everything up to the colour table. -1006 for the state or the palette, -1007
// for the palette record, the stream's error.
[[nodiscard]] Result OpenDibWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Places the rows of every packed band, the first arriving at the top; rows past the
// bitmap's height are dropped, each row is cut or padded to the DIB row. -1011 on
// abort, the stream's error.
[[nodiscard]] Result WriteDibRows(engine::ImageHeader* dst);
// Writes the end record and the header block again; frees the state and the palette.
[[nodiscard]] Result CloseDibWriter(engine::ImageHeader* dst);

// 3 x 2^depth bytes as the destination palette, filled by BuildOutputPalette. 0 or
// -1006 (or the palette builder's code).
[[nodiscard]] Result BuildDibPalette(engine::ImageHeader* src, engine::ImageHeader* dst);
// Frees the destination palette below 24 bits.
void FreeDibPalette(engine::ImageHeader* dst);

extern engine::FilterDriver dibWriterDriver;

}  // namespace krpls::formats
