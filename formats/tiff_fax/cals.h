// CALS raster (tag CAL) and what the one-image Group 4 formats share with it.
//
// CALS: a 2048-byte text header, then either one T.6 image (raster type 1, read and
// written) or 512 x 512 T.6 tiles framed by BER elements (type 2, read only; its rows go
// straight into the image store).
//
// The AT&T Group 4 (ATT, alias CG4), EDMICS (ED5) and Kofax (KFX) readers parse their
// own headers, set up a G4ReaderState with CreateG4ReaderState and leave the decoding to
// ReadG4Band and CloseG4Reader. The CALS and AT&T writers share WriteG4Rows.
//
// Every page is 1 bit per pixel; row bits are 0 for white and 1 for black.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Sizes the Group 4 readers accept: every side from 1; widths up to what the coder's
// line width holds.
inline constexpr int64_t kG4MaxWidth = 32767;
inline constexpr int64_t kG4MaxHeight = 65535;

inline constexpr uint16_t kG4KindOther = 0;
inline constexpr uint16_t kG4KindCals = 1;
inline constexpr uint16_t kG4KindTiled = 2;

// The tiled reader's part of the state.
struct CalsTileState {
  uint8_t* tileTypes;  // one byte per tile (MemAlloc)
  CcittCoder coder;    // re-made for every tile
  uint16_t tileCount;
  uint16_t tilesAcross;
  uint16_t currentTile;
  uint16_t lineInTile;
  uint32_t nextTileOffset;  // from the start of the stream's data
};

// The private state of the Group 4 readers and writers.
struct G4ReaderState {
  uint16_t kind;
  uint16_t rowsDelivered;
  CcittCoder* coder;
  FaxByteReader* reader;  // one-image readers: kept from band to band
  FaxHeaderStorage storage;
  CalsTileState tiles;
  Result failure;
};

// The size checks of every Group 4 header: -1017 for a side outside its range.
[[nodiscard]] Result CheckG4Size(int64_t width, int64_t height);

// Allocates the state into src->filterState (kind as given), sets the bilevel header
// fields (palette {white, black} unless blackFirst, flags 0x45, declared operators
// {20}, the size), and a coder for lines of the width reading in `bitOrder` with an
// all-white reference. 0, -1006 for the state or the byte reader, -1007 for the coder.
[[nodiscard]] Result CreateG4ReaderState(engine::ImageHeader* src, uint16_t kind, int32_t width,
                                         int32_t height, uint8_t bitOrder, bool blackFirst = false);

// Process entry of CAL, ATT, KFX and ED5: one band of at least one row per call, decoded
// from the stream's position; done with the band that completes the image. A line that
// does not decode ends the band (its other rows stay white); the end of the data on the
// image's last band is accepted, earlier it is -256 after the band is written. -1011 on
// abort, -1007 for the band item, -1008 when it cannot be written.
[[nodiscard]] Result ReadG4Band(engine::ImageHeader* src);
// The tiled reader's band: the next piece of the current tile into the image store.
[[nodiscard]] Result ReadCalsTiles(engine::ImageHeader* src);
// Close entry of the same readers: frees the state of either kind. 0; harmless twice.
[[nodiscard]] Result CloseG4Reader(engine::ImageHeader* src);

// Writers: the state, 1 bit per pixel, flags 0x45 (ORed), the palette {white, black},
// declared operators {20}, and a coder for lines of codedWidth pixels writing in
// bitOrder, both run arrays white. 0, -1006, -1007, -1110 for a size outside 1..32767 x
// 1..65535.
[[nodiscard]] Result CreateG4WriterState(engine::ImageHeader* dst, int32_t codedWidth,
                                         uint8_t bitOrder);
// Process entry of CAL, ATT and KFX: every row of every one-plane operator-20 band as
// one T.6 line of the coder's width (cut, or widened with white: KFX codes whole bytes).
// -1011 after an item on abort, -1105 for a band that does not hold its rows, or the
// coder's error.
[[nodiscard]] Result WriteG4Rows(engine::ImageHeader* dst);
// The end of the T.6 page (two end-of-line codes), then zero bits to the next byte
// boundary (a whole byte when already on one); coder and state freed. The answer of the
// last byte written, or the first failure the export met.
[[nodiscard]] Result EndG4Page(engine::ImageHeader* dst);
// EndG4Page, then the length of the data after the header as a little-endian u32 at
// fieldAt. The first error of the two.
[[nodiscard]] Result EndG4PageWithLength(engine::ImageHeader* dst, uint64_t fieldAt,
                                         uint64_t headerBytes);
// Frees a writer state without writing. 0.
Result FreeG4WriterState(engine::ImageHeader* dst);
// Keeps an open's result in the writer state that open made (if any), so that the close
// answers it; returns result.
Result KeepG4OpenResult(engine::ImageHeader* dst, Result result);

// --- CALS ---

inline constexpr char kCalsTag[] = "CAL";

[[nodiscard]] Result OpenCalsReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
[[nodiscard]] Result OpenCalsWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
[[nodiscard]] Result CloseCalsWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver calsReaderDriver;
extern engine::FilterDriver calsWriterDriver;

// --- AT&T Group 4 (ATT, alias CG4): a 26-byte header, data least significant bit first ---

[[nodiscard]] Result OpenAttG4Reader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                     engine::FilterDriver* self);
[[nodiscard]] Result OpenAttG4Writer(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                     engine::FilterDriver* self);
[[nodiscard]] Result CloseAttG4Writer(engine::ImageHeader* dstHeader);
extern engine::FilterDriver attReaderDriver;
extern engine::FilterDriver attWriterDriver;

// --- EDMICS (ED5, read only): big-endian size and resolution, data at 512 ---

[[nodiscard]] Result OpenEdmicsReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                      engine::FilterDriver* self);
extern engine::FilterDriver edmicsReaderDriver;

// --- Kofax Group 4 (KFX): a 128-byte header, data at 512, lines of whole bytes ---

[[nodiscard]] Result OpenKofaxReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                     engine::FilterDriver* self);
[[nodiscard]] Result OpenKofaxWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                     engine::FilterDriver* self);
[[nodiscard]] Result CloseKofaxWriter(engine::ImageHeader* dstHeader);
extern engine::FilterDriver kofaxReaderDriver;
extern engine::FilterDriver kofaxWriterDriver;

}  // namespace krpls::formats
