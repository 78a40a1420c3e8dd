// Private to the TIFF writer: the tag table, the writer state and the row pipeline's
// entry points, shared by tiff_writer.cpp (flavours, tags, directories, pages, close)
// and tiff_writer_rows.cpp (strip sizing, row handlers and strip encoders).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/tiff_lzw.h"
#include "formats/tiff_fax/tiff_lzw_batch.h"
#include "formats/tiff_fax/tiff_types.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats::tiff_writer {

// --- Directory entry types and the tags the writer itself sets or reads ---

inline constexpr uint16_t kTypeByte = kTiffTypeByte;
inline constexpr uint16_t kTypeAscii = kTiffTypeAscii;
inline constexpr uint16_t kTypeShort = kTiffTypeShort;
inline constexpr uint16_t kTypeLong = kTiffTypeLong;
inline constexpr uint16_t kTypeRational = kTiffTypeRational;

inline constexpr uint16_t kTagNewSubfileType = 254;
inline constexpr uint16_t kTagImageWidth = 256;
inline constexpr uint16_t kTagImageLength = 257;
inline constexpr uint16_t kTagBitsPerSample = 258;
inline constexpr uint16_t kTagCompression = 259;
inline constexpr uint16_t kTagPhotometric = 262;
inline constexpr uint16_t kTagFillOrder = 266;
inline constexpr uint16_t kTagStripOffsets = 273;
inline constexpr uint16_t kTagSamplesPerPixel = 277;
inline constexpr uint16_t kTagRowsPerStrip = 278;
inline constexpr uint16_t kTagStripByteCounts = 279;
inline constexpr uint16_t kTagXResolution = 282;
inline constexpr uint16_t kTagYResolution = 283;
inline constexpr uint16_t kTagPlanarConfiguration = 284;
inline constexpr uint16_t kTagT4Options = 292;
inline constexpr uint16_t kTagT6Options = 293;
inline constexpr uint16_t kTagResolutionUnit = 296;
inline constexpr uint16_t kTagPageNumber = 297;
inline constexpr uint16_t kTagPredictor = 317;
inline constexpr uint16_t kTagColorMap = 320;

inline constexpr uint16_t kFirstTableTag = 254;
inline constexpr uint32_t kInitialTagSlots = 67;  // 254 to 320

inline constexpr uint16_t kCompressionNone = 1;
inline constexpr uint16_t kCompressionMh = 2;
inline constexpr uint16_t kCompressionG3 = 3;
inline constexpr uint16_t kCompressionG4 = 4;
inline constexpr uint16_t kCompressionLzw = 5;
inline constexpr uint16_t kCompressionPackBits = 32773;

inline constexpr uint16_t kPhotometricWhiteIsZero = 0;
inline constexpr uint16_t kPhotometricBlackIsZero = 1;

inline constexpr uint16_t kFaxLineWidth = 1728;
inline constexpr size_t kMaxPlanes = 3;

using formats::TiffTypeSize;

// --- Tag table ---

// One directory entry; values hold count elements of the type's size in host order
// (a RATIONAL is two u32, numerator first).
struct TiffTagEntry {
  bool used;
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t capacity;  // elements the values block holds
  uint8_t* values;
};

// One slot per tag from 254 upward, so the table walks in tag order.
struct TiffTagTable {
  TiffTagEntry* slots;
  uint32_t slotCount;
};

// 0 or -1007; the table must be empty.
[[nodiscard]] Result CreateTiffTagTable(TiffTagTable& table, uint32_t slots);
// Frees every entry and the slots.
void FreeTiffTagTable(TiffTagTable& table);
// Slots up to and including `tag`; 0 or -1007 (the table then keeps its size).
[[nodiscard]] Result GrowTiffTagTable(TiffTagTable& table, uint16_t tag);
// Appends one value of the type's size, creating the entry on first use; the type of
// the first call stays. 0, or -1007 (also for a tag outside the table).
[[nodiscard]] Result AddTiffTag(TiffTagTable& table, uint16_t tag, uint16_t type,
                                const void* value);
// Appends `count` zero values.
[[nodiscard]] Result AddTiffTagZeros(TiffTagTable& table, uint16_t tag, uint16_t type,
                                     uint32_t count);
void RemoveTiffTag(TiffTagTable& table, uint16_t tag);
// The used entry of tag, or NULL.
[[nodiscard]] TiffTagEntry* FindTiffTagEntry(const TiffTagTable& table, uint16_t tag);
// The first value: a SHORT sign-extended, a LONG as it is, 0 for another type or none.
[[nodiscard]] int32_t FindTiffTag(const TiffTagTable& table, uint16_t tag);
// Value i of a SHORT or LONG entry (0 beyond the count or for other types).
[[nodiscard]] uint32_t TiffTagValue(const TiffTagEntry& entry, uint32_t i);
void SetTiffTagValue(TiffTagEntry& entry, uint32_t i, uint32_t value);

// --- Writer state ---

struct TiffWriterState;
struct TiffBand {
  uint16_t width;
  uint16_t rows;
  uint8_t bitsPerPixel;
  const uint8_t* data;  // the first row
  uint32_t rowBytes;    // the band's row size, padded to 16 bits
};
using TiffRowHandler = Result (*)(TiffWriterState& s, const TiffBand& band);
using TiffStripEncoder = Result (*)(TiffWriterState& s, uint8_t* buffer);

enum class TiffLayout : uint8_t { kTagged, kPaintShow };

// Everything of one page: made by the page's set-up, freed when its directory is final.
struct TiffPageState {
  TiffRowHandler rowHandler;
  TiffStripEncoder stripEncoder;
  bool ready;  // the directory is written and the pipeline chosen
  uint16_t entryCount;
  uint32_t directoryStart;  // P
  uint32_t nextEntryPos;
  uint32_t outOfLinePos;
  uint32_t stripStart;
  uint16_t compression;
  char classLetter;
  uint8_t depth;
  uint16_t width;      // pixels of a source row
  uint32_t rowLimit;   // rows the page takes (class F: blank lines included)
  uint32_t rowsTaken;  // rows put into strip buffers so far
  uint16_t planes;
  uint16_t currentPlane;
  uint8_t* stripBuffers[kMaxPlanes];
  uint32_t fillCounts[kMaxPlanes];
  uint32_t stripBufferSize;
  uint32_t rowBytes;  // one row of one plane in the file
  uint32_t rowsPerStrip;
  uint32_t stripsWritten;
  uint32_t totalStrips;
  uint32_t stripsPerPlane;
  bool singleStrip;
  TiffTagTable tags;
  CcittCoder* coder;
  bool stripOpen;  // CCITT and LZW: the current strip's code stream has begun
  TiffLzwEncoder* lzw;
  TiffLzwBatch* lzwBatch;  // LZW strips coded several at a time, or NULL
  FaxWriterState* faxOptions;  // class F
  bool blankLinesDone;
  uint8_t* palette;
};

struct TiffWriterState {
  TiffLayout layout;
  core::Stream* stream;
  bool bigEndian;
  Result failure;        // the first failure; every later call answers it
  Result streamFailure;  // the first failed write or seek
  int64_t fileEnd;       // the end of the bytes written so far
  bool colourModeSaved;  // TIFCOG holds the colour mode of this export
  engine::DeclaredOp declaredOps[3];
  // Where each directory's second PageNumber value lies, for the close.
  uint32_t* pageNumberFields;
  uint32_t pageNumberFieldCount;
  // Coded strip bytes collect here and go to the stream in large writes.
  uint8_t* output;
  size_t outputFill;
  size_t outputCapacity;
  // PaintShow layout.
  uint8_t paintShowDepth;
  uint8_t* paintShowPalette;
  TiffPageState page;
};

// --- Output ---

// Logical position of the stream (what a seek from the start takes).
[[nodiscard]] int64_t TiffStreamTell(const core::Stream* stream);
// Seek from the start; a failure is kept in streamFailure.
[[nodiscard]] Result TiffSeek(TiffWriterState& s, int64_t position);
// Writes n bytes through the stream; a short write is kept in streamFailure.
[[nodiscard]] Result TiffWrite(TiffWriterState& s, const void* data, size_t n);
// The output buffer to the stream.
[[nodiscard]] Result FlushTiffOutput(TiffWriterState& s);
// Room for at least n more bytes in the output buffer (flushing or growing it).
[[nodiscard]] Result ReserveTiffOutput(TiffWriterState& s, size_t n);

// --- Row pipeline (tiff_writer_rows.cpp) ---

// Codes and writes the strips a batch holds; nothing to do without one.
[[nodiscard]] Result FlushPendingTiffStrips(TiffWriterState& s);

// Plane count, strip size, RowsPerStrip, the strip buffers and the placeholder
// StripOffsets and StripByteCounts. 0, -1007 or -1018.
[[nodiscard]] Result ComputeTiffRowsPerStrip(TiffWriterState& s, const engine::ImageHeader* dst);
// The row handler and strip encoder for the page's Compression and tags, with the coder
// they need. 0, -1007 or -1018.
[[nodiscard]] Result SelectTiffCompression(TiffWriterState& s, const engine::ImageHeader* dst);
// Frees the strip buffers, the coder, the LZW encoder and the class F options.
void FreeTiffPageCodecs(TiffPageState& page);

}  // namespace krpls::formats::tiff_writer
