// The strip decoders of the TIFF reader: each delivers exactly one row per call from the
// strip the stream stands in, for every coding the reader takes (uncompressed, word-
// aligned rows, PackBits, LZW, and the CCITT codings through the coder in ccitt.h).
//
// A strip starts with ResetTiffStripDecoders once the stream stands at the strip's first
// byte; rows are then read one after the other. Decoders read ahead of the rows they
// deliver, so the stream's position means nothing between two rows; the reader moves
// it only to start the next strip.
//
// A coding whose own end mark (the LZW end code, the end of a fax page) comes before
// the strip's rows are all there ends the strip: the row is completed with zero bytes,
// every later row of the strip is zero, and `stripEnded` is set. The end of the
// stream's data is answered as -256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "core/stream.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/packbits.h"
#include "formats/tiff_fax/tiff_lzw.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Compression values the reader takes.
inline constexpr uint32_t kTiffCompressionNone = 1;
inline constexpr uint32_t kTiffCompressionModifiedHuffman = 2;
inline constexpr uint32_t kTiffCompressionG3 = 3;
inline constexpr uint32_t kTiffCompressionG4 = 4;
inline constexpr uint32_t kTiffCompressionLzw = 5;
inline constexpr uint32_t kTiffCompressionOldJpeg = 6;
inline constexpr uint32_t kTiffCompressionJpeg = 7;
inline constexpr uint32_t kTiffCompressionWordAligned = 32771;
inline constexpr uint32_t kTiffCompressionPackBits = 32773;

// T4Options bit 0: Group 3 lines may be coded two-dimensionally.
inline constexpr uint32_t kTiffT4TwoDimensional = 0x1;

enum class TiffCoding : uint8_t {
  kRaw,              // 1
  kModifiedHuffman,  // 2: rows byte-aligned, no end-of-line codes
  kG3OneD,           // 3: end-of-line codes between rows
  kG3TwoD,           // 3 with T4Options bit 0: an end-of-line code and a tag bit per row
  kG4,               // 4
  kLzw,              // 5
  kWordAligned,      // 32771: uncompressed, every row starting on an even byte
  kPackBits,         // 32773
};

// The coding of a Compression value; -1017 for one the reader does not take.
[[nodiscard]] Result ChooseTiffCoding(uint32_t compression, uint32_t t4Options, TiffCoding* out);
[[nodiscard]] constexpr bool IsCcittCoding(TiffCoding coding) {
  return coding == TiffCoding::kModifiedHuffman || coding == TiffCoding::kG3OneD ||
         coding == TiffCoding::kG3TwoD || coding == TiffCoding::kG4;
}

inline constexpr size_t kTiffStripInputBytes = 4096;

// A strip decoded ahead (tiff_prefetch.h): its first `produced` bytes; `ended` when the
// end code came before the strip's rows were all there, `failed` for a code the table
// cannot hold right after the bytes produced.
struct TiffDecodedStrip {
  const uint8_t* bytes = nullptr;
  size_t produced = 0;
  bool ended = false;
  bool failed = false;
};

struct TiffStripDecoder;
// One row into `row` (its size is the row's bytes; CCITT rows hold `width` pixels).
using TiffRowReadFn = Result (*)(TiffStripDecoder& decoder, std::span<uint8_t> row);

// Everything a page's strips are decoded with; the reader keeps one in its state.
struct TiffStripDecoder {
  TiffCoding coding = TiffCoding::kRaw;
  TiffRowReadFn readRow = nullptr;
  uint16_t width = 0;  // pixels per row (CCITT)
  bool stripEnded = false;
  // FillOrder 2: the first bit of every strip byte is in bit 0, so the byte codings
  // take each byte with its bits reversed.
  bool reverseBits = false;
  core::Stream* stream = nullptr;
  // Byte codings: what was read from the stream and not yet decoded.
  uint8_t input[kTiffStripInputBytes] = {};
  size_t head = 0;
  size_t tail = 0;
  uint64_t offset = 0;  // offset in the TIFF data of input[head]
  PackBitsState packBits;
  TiffLzwDecoder lzw;
  // LZW strips decoded ahead are handed out from here instead of the stream.
  const TiffDecodedStrip* decoded = nullptr;
  size_t decodedTaken = 0;
  // CCITT codings.
  CcittCoder ccitt = {};
  FaxByteReader faxReader;
  uint16_t eolRun = 0;  // end-of-line codes in a row before a one-dimensional line
};

// Prepares the decoder for a page of rows of `width` pixels: the CCITT coder (tables
// from the header's "DAD.RES") or the LZW table. A FillOrder other than 1 makes every
// coding read the first bit of each byte from bit 0. 0; -1017 for a CCITT page wider than the coder
// holds; the coder's errors; -1007 when the LZW table cannot be had. The decoder must be in its
// initial state or freed with FreeTiffStripDecoder.
[[nodiscard]] Result InitTiffStripDecoder(TiffStripDecoder& decoder, TiffCoding coding,
                                          uint16_t width, uint32_t fillOrder,
                                          const engine::ImageHeader* header);
// Starts a strip: the stream stands at its first byte, which lies at `stripOffset` in
// the TIFF data. CCITT strips start on a byte against an all-white reference line, LZW
// strips with a fresh table. 0, or -1007 when the LZW table cannot be had.
[[nodiscard]] Result ResetTiffStripDecoders(TiffStripDecoder& decoder, core::Stream* stream,
                                            uint64_t stripOffset);
// Starts an LZW strip as ResetTiffStripDecoders does, but from bytes decoded ahead,
// which must stay valid until the next strip starts; its rows come out as they would
// from the stream.
[[nodiscard]] Result StartDecodedTiffStrip(TiffStripDecoder& decoder, core::Stream* stream,
                                           uint64_t stripOffset, const TiffDecodedStrip* strip);
// One row through the coding's function: 0, -256 at the end of the stream's data (the
// row is then incomplete), -1017 for LZW data the table cannot hold, -1007 when the
// coder's run arrays cannot grow, or the stream's error.
[[nodiscard]] Result ReadTiffRow(TiffStripDecoder& decoder, std::span<uint8_t> row);
// Frees what InitTiffStripDecoder allocated; harmless twice.
void FreeTiffStripDecoder(TiffStripDecoder& decoder);

}  // namespace krpls::formats
