// The CCITT run-length coder of bilevel images: rows of 1-bit pixels to run lengths and
// back, the one-dimensional modified Huffman code of ITU-T T.4, the two-dimensional code
// of T.4 and T.6 (Group 4), and their decoders. Every bilevel compressed format uses it.
//
// Pixel rows hold one bit per pixel, the leftmost pixel in bit 7 of the first byte; 0 is
// white and 1 is black. Run arrays hold unsigned 16-bit run lengths alternating white and
// black, the first run always white (0 when the row starts black), and zero entries after
// the last run of a line.
//
// The code tables are not compiled in: they are items 102 to 109 and 126 to 128 of
// "DAD.RES", loaded when a coder is made.
//
// The coder knows rows, runs and code words only; a format frames its lines itself (end-
// of-line codes, fill bits, byte alignment) through WriteCodeBits and ReadCodeBit, or uses
// the row helpers at the end of this header for the plain G3 and G4 framings.
//
// Decoders read through a FaxByteReader, which buffers its source: bytes it has taken from
// a stream or a byte function and not yet handed to the coder stay in the reader. A format
// that reads its own bytes between lines takes them from the reader (FaxReaderGetByte), and
// one that moves its stream calls ReleaseFaxStreamReader first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"

namespace krpls::core {
struct IFile;
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// --- "DAD.RES" items ---
inline constexpr int16_t kCcittBlackTreeItem = 102;
inline constexpr int16_t kCcittWhiteTreeItem = 103;
inline constexpr int16_t kCcittSymbolValuesItem = 104;
inline constexpr int16_t kCcittBitReversalItem = 105;
inline constexpr int16_t kCcittBlackCodesItem = 106;
inline constexpr int16_t kCcittBlackLengthsItem = 107;
inline constexpr int16_t kCcittWhiteCodesItem = 108;
inline constexpr int16_t kCcittWhiteLengthsItem = 109;
inline constexpr int16_t kCcittModeTreeItem = 126;
inline constexpr int16_t kCcittModeCodesItem = 127;
inline constexpr int16_t kCcittModeLengthsItem = 128;

inline constexpr uint16_t kCcittInitialCapacity = 50;
inline constexpr uint16_t kCcittGrowEntries = 100;

// bitOrder. Encoder: kCcittWriteLsbFirst delivers every byte bit-reversed (the first code
// bit in bit 0, TIFF fill order 2); anything else the first code bit in bit 7. Decoder:
// kCcittReadMsbFirst takes the first bit from bit 7 (fill order 1); anything else from bit 0.
inline constexpr uint8_t kCcittWriteLsbFirst = 0xFF;
inline constexpr uint8_t kCcittReadMsbFirst = 1;

// Two-dimensional mode values (DecodeCcittModeCode) and mode indices (EncodeCcittMode).
inline constexpr int kCcittModePass = -4;
inline constexpr int kCcittModeHorizontal = 4;
inline constexpr int kCcittModeEndOfLine = 5;
inline constexpr int kCcittModeInvalid = -5;
inline constexpr uint16_t kCcittPassIndex = 0;
inline constexpr uint16_t kCcittHorizontalIndex = 8;

// DecodeRunLength's answer for the end-of-line code.
inline constexpr int kCcittEndOfLine = -1;
// The end-of-line code: 11 zero bits and a 1.
inline constexpr uint16_t kCcittEolCode = 1;
inline constexpr uint16_t kCcittEolBits = 12;

struct CcittLookup;  // decoding tables the coder derives from its trees

// One coder per image, strip or tile being coded. The first fields are those every
// format may read and set; the tables are the coder's own.
struct CcittCoder {
  // Encoder: the line to be coded. Decoders: the last decoded line, which the two-
  // dimensional decoder takes as its reference.
  uint16_t* runs;
  uint16_t capacity;  // entries of each of the two run arrays
  uint16_t count;     // runs in `runs`
  uint16_t errors;    // invalid codes and overlong lines the decoders met (diagnostic)
  uint8_t bitOrder;
  uint8_t bitByte;  // byte being assembled (encoder) or the current input byte (decoders)
  int16_t width;    // line width in pixels; -1 until the format sets it
  // Encoder: code bits emitted, a byte delivered at every multiple of 8 (formats reset it
  // to count bits per line). Decoders: the next bit of bitByte, 8 or more for a new byte.
  uint16_t bitCount;
  // Encoder: the reference (previous) line. Two-dimensional decoder: scratch for the next.
  uint16_t* reference;
  // Items 102 to 109 and 126 to 128, in item order, each padded to its full layout.
  uint8_t* blackTree;
  uint8_t* whiteTree;
  uint8_t* symbolValues;  // signed 16-bit little-endian per symbol
  uint8_t* bitReversal;
  uint8_t* blackCodes;
  uint8_t* blackLengths;
  uint8_t* whiteCodes;
  uint8_t* whiteLengths;
  uint8_t* modeTree;
  uint8_t* modeCodes;
  uint8_t* modeLengths;
  CcittLookup* lookup;
};

// The decoders' byte source. Build it with one of the Init functions; it takes whole
// buffers from a stream, a few bytes at a time from a byte function, or reads memory in place.
using FaxGetByteFn = int (*)(void* ctx);  // 0..255, or a negative error (-256 at the end)
inline constexpr size_t kFaxReaderBufferSize = 4096;
inline constexpr uint64_t kFaxReaderNoLimit = ~uint64_t{0};

struct FaxByteReader {
  FaxGetByteFn getByte = nullptr;
  void* ctx = nullptr;
  core::Stream* stream = nullptr;
  const uint8_t* memory = nullptr;     // a memory reader's bytes
  uint64_t limit = kFaxReaderNoLimit;  // bytes the stream may still give
  size_t head = 0;                     // unread bytes: [head, tail) of memory or buffer
  size_t tail = 0;
  uint8_t buffer[kFaxReaderBufferSize] = {};
};

// Over a stream's read operation, at most `limit` bytes from its position; the stream's
// error word answers once it has nothing more (-256 at the end of a file).
void InitFaxStreamReader(FaxByteReader* reader, core::Stream* stream,
                         uint64_t limit = kFaxReaderNoLimit);
// Over a byte function; at the function's first negative answer the decoders return it.
void InitFaxFunctionReader(FaxByteReader* reader, FaxGetByteFn getByte, void* ctx);
// Over bytes in memory, which must outlive the reader; -256 after the last.
void InitFaxMemoryReader(FaxByteReader* reader, std::span<const uint8_t> bytes);
// The next byte the coder has not taken, or the source's negative error.
[[nodiscard]] int FaxReaderGetByte(FaxByteReader* reader);
// Bytes the reader holds that nobody has taken yet.
[[nodiscard]] size_t FaxReaderBufferedBytes(const FaxByteReader* reader);
// For a stream reader: seeks the stream back over the bytes the reader holds and empties
// it, so the stream stands right after the last byte the coder or FaxReaderGetByte took.
// 0 or the seek's error; nothing to do for other readers.
[[nodiscard]] Result ReleaseFaxStreamReader(FaxByteReader* reader);

// The encoders' byte sink: putByte answers 0, or an error that ends the encoding call.
// A sink that also has putBytes is given the bytes of the line encoders in blocks.
using FaxPutByteFn = Result (*)(void* ctx, uint8_t byte);
using FaxPutBytesFn = Result (*)(void* ctx, const uint8_t* bytes, size_t count);
struct FaxByteWriter {
  FaxPutByteFn putByte = nullptr;
  void* ctx = nullptr;
  FaxPutBytesFn putBytes = nullptr;
};
// Over the stream's put-byte operation.
[[nodiscard]] FaxByteWriter FaxStreamWriter(core::Stream* stream);

// The fax writers' private state; ReadCcittOptions fills minBits, blankLines and shift.
struct FaxWriterState {
  uint16_t multiPage;  // the writer's own
  uint16_t minBits;    // minimum bits per coded line
  uint16_t lineWidth;  // pixels per output line (1728)
  int16_t blankLines;  // blank lines still to be written before the first row
  int16_t shift;       // horizontal shift of every row in pixels
  CcittCoder* coder;
};

// --- Coders ---

// New coder in *out with run arrays of kCcittInitialCapacity entries and the eleven tables
// of `resources` ("DAD.RES"): count 1, width -1, bitCount 8, bitOrder 0. 0, -1007 without
// memory, or the first table's load error: -298 when it is missing (also for no file),
// -100 without memory for it, -252 when item 104 is empty, -299 when item 104 holds a
// value below -1, or the resource file's error. On failure nothing stays allocated and
// *out is NULL.
[[nodiscard]] Result CreateCcittCoder(CcittCoder** out, core::IFile* resources);
// The same with the header's resource file.
[[nodiscard]] Result CreateCcittCoder(CcittCoder** out, const engine::ImageHeader* header);

struct CcittParams {
  int16_t width = -1;    // line width; when positive the arrays hold width + 2 entries
  uint8_t bitOrder = 0;  // as the field
};
// A coder for lines of params.width pixels: both run arrays hold an all-white line of
// that width (the reference of a page's first line for encoders and decoders alike).
[[nodiscard]] Result CreateCcittCoder(CcittCoder** out, core::IFile* resources,
                                      const CcittParams& params);

// The same for a record the caller owns, which must be zero-filled or hold a coder made
// here before (whose arrays and tables are freed first): run arrays of `capacity`
// entries (at least 2), the tables, count 1, width -1, bitCount 8. On failure the record
// holds nothing.
[[nodiscard]] Result CreateCcittDecoder(CcittCoder* coder, uint16_t capacity,
                                        core::IFile* resources);
[[nodiscard]] Result CreateCcittDecoder(CcittCoder* coder, uint16_t capacity,
                                        const engine::ImageHeader* header);
// Frees the run arrays and tables the record holds and clears its pointers; the record
// stays. NULL is accepted. Always 0.
Result FreeCcittDecoder(CcittCoder* coder);
// FreeCcittDecoder, then frees a record made by CreateCcittCoder. NULL is accepted.
Result DestroyCcittCoder(CcittCoder* coder);

// Grows both run arrays to at least `capacity` entries (new entries zero). 0, or -1007
// when memory is short or capacity exceeds 65,535 (the arrays then keep their size).
[[nodiscard]] Result GrowCcittRuns(CcittCoder* coder, uint32_t capacity);
// All-white lines of `width` at the start of a page, strip or tile: ResetCcittRuns sets
// `runs` (count 1), what decoders take as the reference; ResetCcittReference sets
// `reference`, what encoders code against. The bit position is left alone.
void ResetCcittRuns(CcittCoder* coder);
void ResetCcittReference(CcittCoder* coder);
// Exchanges the two run arrays (a line coded one-dimensionally becomes the reference).
void SwapCcittRuns(CcittCoder* coder);

// --- Runs ---

// The runs of one row of `width` pixels (cut to the row's bits) into `runs`, which needs
// width + 2 entries; fewer make it 0 with nothing written. The runs add up to the width;
// a row starting black gives a first run of 0; the entry after the last run is set to 0.
// Returns the number of runs.
[[nodiscard]] uint16_t BitsToRuns(std::span<const uint8_t> row, std::span<uint16_t> runs,
                                  uint16_t width);
// Writes the pixels of `count` runs into the row: every byte the runs cover, the last
// one padded with 0 bits on the right; the rest of the row is left alone, and nothing is
// written past its end.
void RunsToBits(std::span<uint8_t> row, const uint16_t* runs, uint16_t count);
// Moves the line in `runs` right (shift > 0, the first run grows) or left (runs are cut
// from the left, zero-length runs keeping the colours in step), then cuts it at `width`
// (the run that reaches the width is its last) or pads it with white up to the width,
// and updates `count`. An empty line becomes one white run. 0, or -1007 when an appended
// run does not fit and the arrays cannot grow.
[[nodiscard]] Result ShiftRuns(CcittCoder* coder, uint16_t width, int16_t shift);

// --- Encoding ---
// Each returns 0 or the sink's first non-zero answer, which ends the call; the line is
// then incomplete. Partial bytes stay in bitByte for the format to complete.

// The one-dimensional code of run `index` of `runs`: white for even, black for odd
// indices; runs of 2560 and more as repeated 2560 make-up codes.
[[nodiscard]] Result EncodeCcittRun(const FaxByteWriter* writer, CcittCoder* coder, uint16_t index);
// Every run of `runs` in order; no end-of-line code, no fill.
[[nodiscard]] Result EncodeCcitt1dLine(const FaxByteWriter* writer, CcittCoder* coder);
// The two-dimensional code of `runs` against `reference`; afterwards the arrays have
// changed roles, so the coded line is the reference of the next call. Zero-length runs
// after the first are merged away first (they are no changes). A line without runs codes
// nothing and changes nothing.
[[nodiscard]] Result EncodeCcitt2dLine(const FaxByteWriter* writer, CcittCoder* coder);
// The mode code of mode index 0 to 8 (pass, vertical VL3 ... VR3, horizontal).
[[nodiscard]] Result EncodeCcittMode(const FaxByteWriter* writer, CcittCoder* coder,
                                     uint16_t index);
// Appends the low `bits` bits of `code` (bits above 16 are zeros), most significant
// first. Every completed byte is delivered even after a failed one; the answer for the
// last completed byte, 0 when none.
[[nodiscard]] Result WriteCodeBits(const FaxByteWriter* writer, CcittCoder* coder, uint16_t code,
                                   uint16_t bits);

// --- Decoding ---
// The source's negative error ends a call with that error (-256 at the end of the data).
// Invalid code words are skipped and counted in `errors`.

// One run of colour 0 (white) or any other (black): make-up codes add up until a
// terminating code; the end-of-line code answers -1 plus the make-up values before it.
// Runs are capped at 65,535.
[[nodiscard]] int DecodeRunLength(FaxByteReader* reader, CcittCoder* coder, uint16_t colour);
// One line of one-dimensional code into `runs` and `count`, up to and including the end-
// of-line code that ends it; end-of-line codes before the line are skipped, and five in a
// row (the end of the page) give count 0. 0 or the source's error (count then holds the
// runs read before it). With a positive `width` the line is fitted to it (ShiftRuns);
// -105 when the arrays cannot grow.
[[nodiscard]] Result DecodeCcitt1dLine(FaxByteReader* reader, CcittCoder* coder);
// One mode code: a mode value of -5 to 5, or the source's error.
[[nodiscard]] int DecodeCcittModeCode(FaxByteReader* reader, CcittCoder* coder);
// One line of two-dimensional code against the line in `runs`, which it replaces, fitted
// to `width`. Returns the new count; 0 when the line ended at once with an end-of-line
// code (the end of a T.6 page; `runs` and `count` then keep the previous line), -105 when
// the arrays cannot grow, -1025 for a coder without tables or width, or the source's error.
// A line that overshoots the width is cut there and counted in `errors`; one cut short
// by an end-of-line code loses its last run and is padded white.
[[nodiscard]] int DecodeCcitt2dLine(FaxByteReader* reader, CcittCoder* coder);
// The next input bit (0 or 1), or the source's error.
[[nodiscard]] int ReadCodeBit(FaxByteReader* reader, CcittCoder* coder);

// --- Options ---

// Reads the fax options of the destination (tag + "MINBITS", "VOFF", "HOFF") into state,
// after asking the engine for the destination's pitch and size: a MINBITS of 1 to 65,535
// replaces state->minBits; VOFF (inches, negative counts as 0) gives blankLines =
// trunc(dpiY x VOFF); HOFF (inches) gives shift = trunc(dpiX x HOFF); both are held to
// their 16-bit fields, blankLines to 0 and more. 0, or the size request's error.
[[nodiscard]] Result ReadCcittOptions(engine::ImageHeader* src, engine::ImageHeader* dst,
                                      FaxWriterState* state);

// --- Rows ---
// Plain framings for formats that code whole pages: G3 one-dimensional (an end-of-line
// code before every line, six at the end of the page), G3 two-dimensional (every end-of-
// line code followed by a tag bit, 1 for a one-dimensional line) and G4 (T.6: no end-of-
// line codes, two at the end of the page). Rows hold `width` pixels of the coder.

enum class CcittScheme : uint8_t { kG3OneD, kG3TwoD, kG4 };

// The runs of a row of `width` pixels into `runs` and `count`, growing the arrays to
// width + 2 entries. 0 or -1007.
[[nodiscard]] Result LoadCcittRow(CcittCoder* coder, std::span<const uint8_t> row, uint16_t width);
// Codes one row of the coder's width. For kG3TwoD, oneD picks the line's coding (the
// first line of a page must be one-dimensional). 0, -1025 for a row shorter than the
// width or a coder without one, -1007, or the sink's error.
[[nodiscard]] Result EncodeCcittRow(const FaxByteWriter* writer, CcittCoder* coder,
                                    std::span<const uint8_t> row, CcittScheme scheme,
                                    bool oneD = false);
// Ends the page: six end-of-line codes (G3; each followed by a 1 bit for kG3TwoD) or two
// (G4), then zero bits up to the byte boundary. 0 or the sink's error.
[[nodiscard]] Result EndCcittPage(const FaxByteWriter* writer, CcittCoder* coder,
                                  CcittScheme scheme);
// Decodes the next row into `row` (the runs stay in `runs`). 1 for a row, 0 at the end of
// the page, -1025 for a row shorter than the width or a coder without one, or the
// decoder's error (-256 when the data ends before the end of the page). A one-dimensional
// row the data ends in is still delivered; the error follows with the next call.
[[nodiscard]] int DecodeCcittRow(FaxByteReader* reader, CcittCoder* coder, CcittScheme scheme,
                                 std::span<uint8_t> row);

}  // namespace krpls::formats
