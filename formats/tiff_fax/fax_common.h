// What the fax formats share: the header settings of a bilevel fax page, the reader path
// that turns a coded page into bands (EmitFaxRows, width discovery, the trivial finish and
// close), the writer path of the formats that code rows with an aligned end of line
// (WriteFaxRows, CloseFaxWriter), the page-start and end-of-page codes, and the generic
// headerless format (tag CG3, alias FAX).
//
// Every fax page is 1 bit per pixel with the palette {white, black}: row bits are 0 for
// white and 1 for black, between a fax filter and the engine as on the wire. Pages leave
// readers as planar bands (operator 20), top row first.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "engine/operators.h"
#include "formats/tiff_fax/ccitt.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// --- Header settings ---

inline constexpr uint16_t kFaxLineWidth = 1728;
inline constexpr uint16_t kFaxReaderFlags = 0x45;  // raster, planar bands, flag 0x40
inline constexpr uint8_t kFaxPaletteFlags = 0xE0;
inline constexpr uint16_t kFaxWriterFlags = 0x45;  // ORed in with SetHeaderFlags
// Proposed vertical pitches from this one up are coarse enough for standard resolution.
inline constexpr uint16_t kFaxStandardPitchThreshold = 1694;

// Storage a fax header's palette and declared operators point into: the header does not
// own them, so they live as long as the filter's state.
struct FaxHeaderStorage {
  engine::DeclaredOp ops[3];
  uint8_t palette[6];
};

// 1 bit per pixel, the palette {white, black} (8 bits per component, flags 0xE0, black
// index 1, white index 0, indices 0 to 1), declared operators 20 (and 22 with
// multiPage). Size, pitch and flags are the caller's.
void SetFaxHeaderFields(engine::ImageHeader* header, FaxHeaderStorage* storage,
                        bool multiPage = false);
// Clears the header's pointers into the storage, before the state holding it is freed.
void ReleaseFaxHeaderStorage(engine::ImageHeader* header, FaxHeaderStorage* storage);

// --- Readers ---

// Rows per band of 1-bit rows `width` pixels wide: the header's buffer size (default
// 16,384) over the row bytes, at least 1 and at most what one band item holds. 0 or the
// band layer's error.
[[nodiscard]] Result BilevelBandRows(const engine::ImageHeader* header, uint16_t width,
                                     uint16_t* rows);
// A one-plane operator-20 item of `rows` white rows, its band header set (x 0, firstRow,
// width, rows); NULL without memory. Its rows start 12 bytes in.
[[nodiscard]] uint8_t* NewBilevelBandItem(uint16_t width, int32_t firstRow, uint16_t rows);

// The private state of the readers that keep nothing else: the header's storage.
struct FaxReaderState {
  FaxHeaderStorage storage;
  // Lines the file states (0: none): OpenFaxPageReader's body may set it, and the page
  // ends with the band in which it is reached.
  int32_t rowLimit = 0;
};
// Allocates a FaxReaderState into header->filterState and sets the fields of
// SetFaxHeaderFields and flags 0x45. 0, or -1006.
[[nodiscard]] Result CreateFaxReaderState(engine::ImageHeader* header);

// Decodes the rest of the page into operator-20 bands of the header's width; takes over
// `coder` (destroyed) and `reader` (released back to its stream, so the stream stands
// after the last byte used) and ends both on every return. The coder's bitOrder and bit
// position are the caller's; the header's width must be 1 to 65,535 (-1017 otherwise).
// Rows per band: the header's buffer size (default 16,384) over the row bytes, at least 1
// and at most what one band item holds. A line without runs ends the page; the end of
// the data ends it too, a line cut by it keeps the runs decoded so far. The height
// becomes the rows decoded, and an end item follows the last band (even an empty one for
// a page of 0 rows). -1011 on abort, -1007 without memory for a band, -1008 when a band
// cannot be written, -1017 for a page taller than a band's row field holds, or the
// decoder's error.
// With a rowLimit above 0 the page also ends with the band in which the rows reach it.
// decodeLine replaces DecodeCcitt1dLine for formats with a line code of their own; it
// answers as that one does (-256 at the end of the data, the runs read so far kept).
// Without endItem the last band is the last item, for a page that later pages follow.
using FaxLineDecoderFn = Result (*)(FaxByteReader* reader, CcittCoder* coder);
[[nodiscard]] Result EmitFaxRows(engine::ImageHeader* src, CcittCoder* coder,
                                 FaxByteReader* reader, FaxLineDecoderFn decodeLine = nullptr,
                                 int32_t rowLimit = 0, bool endItem = true);

// Width discovery for formats that do not state it: decodes lines in pairs until both
// lines of a pair have the same run sum, which is the width. The coder's width must be -1.
// 0 with *width set; -1003 when the common sum is 0 (no page: the data ended) or above
// 65,535; or the decoder's error. decodeLine as for EmitFaxRows.
[[nodiscard]] Result DiscoverFaxWidth(FaxByteReader* reader, CcittCoder* coder, uint16_t* width,
                                      FaxLineDecoderFn decodeLine = nullptr);
// The sum of the coder's runs: the pixels of the line decoded last.
[[nodiscard]] uint64_t FaxRunSum(const CcittCoder* coder);

// Bits of the stream's data before the coder's next bit.
[[nodiscard]] uint64_t FaxBitPosition(const core::Stream* stream, const FaxByteReader* reader,
                                      const CcittCoder* coder);
// Puts stream, reader and coder at bit `position` of the stream's data. 0 or the error.
[[nodiscard]] Result SeekFaxBit(core::Stream* stream, FaxByteReader* reader, CcittCoder* coder,
                                uint64_t position);

// The open of the readers that decode their page behind a fixed header: a FaxReaderState,
// flags 0x45, the width (0: found by the body) and pitches, a coder in the bit order over
// a byte reader from the stream's position; then body, which reads its header and leaves
// the reader at the page, and EmitFaxRows. The byte reader lives for the call.
struct FaxReaderSetup {
  int32_t width = kFaxLineWidth;
  uint16_t pitchX = 1270;
  uint16_t pitchY = 1270;
  bool lsbFirst = true;
  FaxLineDecoderFn decodeLine = nullptr;  // EmitFaxRows' line decoder
};
using FaxReaderBody = Result (*)(engine::ImageHeader* src, FaxByteReader* reader,
                                 CcittCoder* coder);
// -1006 for the state or the byte reader, -1007 for the coder, body's error, -1003 for a
// page of no rows, or EmitFaxRows' answer.
[[nodiscard]] Result OpenFaxPageReader(engine::ImageHeader* src, const FaxReaderSetup& setup,
                                       FaxReaderBody body);

// For pages that do not state their width: DiscoverFaxWidth from the reader's position
// into the header's width, then back to bit pageAt. 0 or the first error.
[[nodiscard]] Result FindFaxWidthAndRewind(engine::ImageHeader* src, FaxByteReader* reader,
                                           CcittCoder* coder, uint64_t pageAt,
                                           FaxLineDecoderFn decodeLine = nullptr);
// n header bytes from the stream's position, the byte reader then restarted after them.
// 0, or -1010 when the stream holds fewer.
[[nodiscard]] Result ReadFaxHeader(engine::ImageHeader* src, FaxByteReader* reader, void* bytes,
                                   size_t n);

// Frees a reader's private state that keeps the header's storage in `storage`, and
// clears the header's pointers into it. Always 0; harmless twice.
template <typename State>
Result FreeFaxReaderState(engine::ImageHeader* src);

// Operator 22 announcing the next page of a reader of several pages, with the header's
// width, height and origin (already set for that page). 0, or the OpFile's error.
[[nodiscard]] Result WriteFaxPageBreak(engine::ImageHeader* src);

// Process entry of readers that decode the whole page in open: sets done. Always 0.
[[nodiscard]] Result FinishFaxReader(engine::ImageHeader* src);
// Close entry of readers whose state is a FaxReaderState (or none): frees it and clears
// the header's pointers into it. Always 0; harmless twice.
[[nodiscard]] Result CloseFaxReader(engine::ImageHeader* src);

// --- Writers ---

// The private state of every fax writer.
struct FaxWriter {
  FaxWriterState fax;
  FaxHeaderStorage storage;
  Result failure;
  // What a format keeps besides: a MemAlloc block of its own, freed by CloseFaxWriter.
  void* extra;
};
// The FaxWriter whose fax state this is, for the line coders that get only that.
[[nodiscard]] FaxWriter* FaxWriterOf(FaxWriterState* fax);
// Allocates a zeroed FaxWriter into dst->filterState (line width 1728) and sets the fields
// of SetFaxHeaderFields and flags 0x45 (ORed). 0, or -1006.
[[nodiscard]] Result CreateFaxWriter(engine::ImageHeader* dst, bool multiPage = false);
// The FaxWriter in dst->filterState, or NULL.
[[nodiscard]] FaxWriter* GetFaxWriter(engine::ImageHeader* dst);

// The aligned end of line after a coded line: zero fill until the line holds minBits bits
// (at least 16 fill bits), the partial byte of fill dropped, then the byte 0x01 (0x80
// for LSB-first output), so the end-of-line code ends on a byte boundary; bitCount 0.
// 0 or the sink's error.
[[nodiscard]] Result WriteAlignedEndOfLine(const FaxByteWriter* writer, CcittCoder* coder,
                                           uint16_t minBits);
// The fill of WriteAlignedEndOfLine alone: zero bits until the line holds minBits bits
// (at least 16), the partial byte of fill dropped. 0 or the sink's error.
[[nodiscard]] Result WriteFaxLineFill(const FaxByteWriter* writer, CcittCoder* coder,
                                      uint16_t minBits);
// The page-start prefix: floor((minBits - 1) / 8) zero bytes (none for 0), then 0x80.
// 0 or the stream's error.
[[nodiscard]] Result WriteFaxPagePrefix(core::Stream* stream, uint16_t minBits);
// Three groups 00 10 01 (MSB-first) or 00 08 80 (LSB-first): six end-of-line codes.
// The last put-byte's answer.
[[nodiscard]] Result WriteFaxPageEnd(core::Stream* stream, bool lsbFirst);

// The end-of-line framing a writer puts after each coded line. The same shape codes the
// coder's runs as one line for formats with a line code of their own (codeLine below;
// EncodeCcitt1dLine when not given).
using FaxEndOfLineFn = Result (*)(const FaxByteWriter* sink, FaxWriterState* fax);
// The state's blank lines as white lines of its line width, each followed by endOfLine
// (and preceded by startOfLine when given); the count drops to 0, so they come once per
// file. 0 or the first error.
[[nodiscard]] Result WriteFaxBlankLines(const FaxByteWriter* sink, FaxWriterState* fax,
                                        FaxEndOfLineFn endOfLine,
                                        FaxEndOfLineFn startOfLine = nullptr,
                                        FaxEndOfLineFn codeLine = nullptr);
// Codes every row of a one-plane operator-20 band item (other items: nothing), each
// fitted to the line width with the state's shift and followed by endOfLine. 0, -1105
// for a band whose payload does not hold its rows, -1007, or the sink's error.
[[nodiscard]] Result WriteFaxBandRows(const FaxByteWriter* sink, FaxWriterState* fax, void* item,
                                      FaxEndOfLineFn endOfLine,
                                      FaxEndOfLineFn startOfLine = nullptr,
                                      FaxEndOfLineFn codeLine = nullptr);

// The open of the writers that code one page behind a header: CreateFaxWriter, the
// pitches, a coder in the bit order with run arrays for the destination's width, line
// width 1728, minBits, then ReadCcittOptions. -1006, -1007 or the size request's error.
struct FaxWriterSetup {
  uint16_t pitchX = 1270;
  uint16_t pitchY = 1270;
  bool lsbFirst = true;
  uint16_t minBits = 0;
  bool multiPage = false;
};
[[nodiscard]] Result StartFaxWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                    const FaxWriterSetup& setup);
// Keeps an open's answer in the writer's state, so process and close see it. Returns it.
Result KeepFaxWriterOpenResult(engine::ImageHeader* dst, Result result);
// What a close goes on from: the export's first failure, else -1025 for a writer whose
// open did not get as far as the coder (or the format's own state, with needsExtra).
[[nodiscard]] Result FaxWriterFailure(const FaxWriter* writer, bool needsExtra = false);
// The tag + suffix setting of the header ("" when not set).
[[nodiscard]] const char* FaxOption(const engine::ImageHeader* header, const char* suffix);
// The vertical pitch the engine proposed for the destination (0 counts as 847).
[[nodiscard]] uint32_t ProposedFaxPitchY(const engine::ImageHeader* dst);
// Dots per inch of a pitch and back: (v + 253999) / v; 0 or less gives 0.
[[nodiscard]] int32_t FaxPitchDpi(int32_t value);

// Writes a header in one call. 0, or -1008 when it came up short; with markDone the
// -1008 is also left in the header's done flag.
[[nodiscard]] Result WriteFaxHeader(engine::ImageHeader* dst, const void* bytes, size_t n,
                                    bool markDone = false);
// The pitch of a header's dpi field: (dpi + 253999) / dpi held to the header's 16 bits;
// a dpi of 0 or less gives 1270 (200 dpi), the fax resolution.
[[nodiscard]] uint16_t FaxDpiPitch(int32_t dpi);

// What a writer of several pages in one file does at an end of page (operator 22).
using FaxPageEndFn = Result (*)(engine::ImageHeader* dst);
// WriteFaxRows with one end of line for the blank lines and one for the image rows; with
// endPage, each operator-22 item ends a page through it.
[[nodiscard]] Result WriteFaxRowsWith(engine::ImageHeader* dst, FaxEndOfLineFn blankEndOfLine,
                                      FaxEndOfLineFn rowEndOfLine,
                                      FaxEndOfLineFn codeLine = nullptr,
                                      FaxPageEndFn endPage = nullptr);
// WriteFaxRows for files of several pages: each operator-22 item ends a page through
// endPage.
[[nodiscard]] Result WriteFaxPageRows(engine::ImageHeader* dst, FaxPageEndFn endPage);
// Writer process of the formats with aligned ends of line: the blank lines (once per
// file), then every row of every one-plane operator-20 band, fitted to the line width
// with the state's shift. Other items are skipped. -1011 on abort (polled per item),
// the coder's error, or 0.
[[nodiscard]] Result WriteFaxRows(engine::ImageHeader* dst);
// The end of the page in the coder's bit order, the coder destroyed, the state freed.
// The answer of the last byte written (0 without state).
[[nodiscard]] Result CloseFaxWriter(engine::ImageHeader* dst);
// CloseFaxWriter for writers that patch their header once the page is done: *patch is set
// when they should, that is when the export and the close went well (false without a
// writer state). The export's first failure, else the close's answer.
[[nodiscard]] Result CloseFaxWriterBeforePatch(engine::ImageHeader* dst, bool* patch);
// The same for formats whose page ends in bytes of their own: those n bytes instead of
// end-of-line codes. 0 or the stream's error (0 without state).
[[nodiscard]] Result CloseFaxWriterWithEnd(engine::ImageHeader* dst, const uint8_t* end, size_t n);
// The bytes from offset `from` to the stream's position as a little-endian 32-bit value
// at offset `at` (a length field written once the page is done). 0 or the stream's error.
[[nodiscard]] Result PatchFaxLength(core::Stream* stream, uint64_t at, uint64_t from);
// An end of line of formats that frame their lines otherwise: nothing. Always 0.
[[nodiscard]] Result NoFaxFraming(const FaxByteWriter* sink, FaxWriterState* fax);

// --- The generic format (CG3, alias FAX) ---

// A bare one-dimensional page in either bit order, found by two consecutive lines of
// 1728 pixels starting within the first 10,000 bytes; the pass whose lines start first
// wins. Decodes the whole page. -1003 when neither or both orders find the page at the
// same place, -1006/-1007 for memory, or EmitFaxRows' error.
[[nodiscard]] Result OpenGenericFaxReader(engine::ImageHeader* srcHeader,
                                          engine::ImageHeader* dstHeader,
                                          engine::FilterDriver* self);
[[nodiscard]] Result FinishGenericFaxReader(engine::ImageHeader* srcHeader);
[[nodiscard]] Result CloseGenericFaxReader(engine::ImageHeader* srcHeader);

// Pitch 1270 x 1270 (x 2540 for a proposed vertical pitch of 1694 or more); tag +
// "DIRECTION" 0 or -1 (the default) for LSB-first output, 1 for MSB-first; MINBITS 192;
// then the first end-of-line code. -1006/-1007 for memory, the size request's error, or
// the stream's.
[[nodiscard]] Result OpenGenericFaxWriter(engine::ImageHeader* srcHeader,
                                          engine::ImageHeader* dstHeader,
                                          engine::FilterDriver* self);
// Rows as WriteFaxRows, each ended by a zero byte and an end-of-line code whose last four
// bits start the next byte; the abort callback is polled after each item.
[[nodiscard]] Result WriteGenericFaxRows(engine::ImageHeader* dstHeader);
// Six end-of-line codes, zero bits to the next byte boundary (a whole byte when already
// there), the coder and state freed. The stream's error word.
[[nodiscard]] Result CloseGenericFaxWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver cg3ReaderDriver;
extern engine::FilterDriver cg3WriterDriver;

template <typename State>
Result FreeFaxReaderState(engine::ImageHeader* src) {
  auto* state = static_cast<State*>(src->filterState);
  if (!state) return kOk;
  ReleaseFaxHeaderStorage(src, &state->storage);
  FreeFilterState(state);
  src->filterState = nullptr;
  return kOk;
}

}  // namespace krpls::formats
