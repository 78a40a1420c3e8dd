// The TWN source: the internal reader through which an image of the open TWAIN source
// becomes a document. Its open performs the whole memory transfer of one image (the
// source must have an image ready, state 6) and writes the rows as packed bands of
// operator 21 into the header's operator file: 1 to 8 bits per pixel as the source
// sends them, 24-bit RGB as 4 bytes a pixel, blue, green, red, 0. The palette comes
// from the source's grey response or palette, the pixel flavour, or a ramp. The
// document's height is the number of rows delivered.
//
// The source is outside the program: every size it reports is checked before use (a
// row longer or shorter than the band row is cut or zero-filled, rows past the
// announced height are dropped, a BytesPerRow of 0 keeps the row length, a resolution
// below 1 dpi keeps the default pitch).
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "platform/global_memory.h"

namespace krpls::interop {

struct TwnSourceState {
  platform::HGLOBAL buffer;   // the transfer buffer, of bufferBytes
  uint32_t bytesWritten;      // BytesWritten of the last memory transfer, at most bufferBytes
  uint32_t outputRowBytes;    // one row in a band
  uint32_t transferRowBytes;  // one row in the transfer buffer, never 0
  uint8_t* pendingBand;       // payload of the band being filled, or NULL
  uint32_t rowsDone;          // rows copied so far; the first row of the next band
  uint16_t rowsInBand;
  uint16_t bandRows;
  uint16_t bandComplete;  // a band was written during the last copy
  uint32_t bufferBytes;
  uint16_t emptyTransfers;          // transfers in a row that brought no row
  uint8_t* palette;                 // owned; the header's palette
  engine::DeclaredOp* declaredOps;  // owned; the header's declared operators
};

// FilterDriver entries.
[[nodiscard]] Result OpenTwainSource(engine::ImageHeader* src, engine::ImageHeader* dst,
                                     engine::FilterDriver* self);
[[nodiscard]] Result ReadTwainStrip(engine::ImageHeader* header);
Result CloseTwainSource(engine::ImageHeader* header);

// The steps of the open.
[[nodiscard]] Result TwainGetImageInfo(engine::ImageHeader* header);
[[nodiscard]] Result TwainBuildPalette(engine::ImageHeader* header, int16_t pixelType);
[[nodiscard]] Result TwainBlackWhiteFromFlavor(engine::ImageHeader* header);
[[nodiscard]] Result TwainGreyFromResponse(engine::ImageHeader* header);
[[nodiscard]] Result TwainPaletteFromSource(engine::ImageHeader* header);
[[nodiscard]] Result TwainTransferBuffer(engine::ImageHeader* header, platform::HGLOBAL buffer);
[[nodiscard]] Result CopyTwainRows(engine::ImageHeader* header);

// Fills the reader table's "TWN" record (engine/twain_driver.h).
void InstallTwainSource();

}  // namespace krpls::interop
