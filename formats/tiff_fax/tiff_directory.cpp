// TIFF reader: image file directories. Each entry is read through the bounded cursor in
// the file's byte order; values that do not fit the entry's field are read at their
// offset, and every offset and count is checked against the file before it is used.
#include "formats/tiff_fax/tiff_reader_state.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/tiff_types.h"

namespace krpls::formats {
namespace {

// --- File layout ---

constexpr size_t kIfdEntryBytes = 12;
constexpr size_t kIfdCountBytes = 2;
constexpr size_t kIfdNextBytes = 4;
constexpr size_t kFieldBytes = 4;

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;

constexpr uint16_t kTagNewSubfileType = 254;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagFillOrder = 266;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagMinSampleValue = 280;
constexpr uint16_t kTagMaxSampleValue = 281;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagPlanarConfiguration = 284;
constexpr uint16_t kTagGrayResponseUnit = 290;
constexpr uint16_t kTagGrayResponseCurve = 291;
constexpr uint16_t kTagT4Options = 292;
constexpr uint16_t kTagT6Options = 293;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagColorResponseCurves = 301;
constexpr uint16_t kTagSoftware = 305;
constexpr uint16_t kTagPredictor = 317;
constexpr uint16_t kTagColorMap = 320;
constexpr uint16_t kTagJpegTables = 347;
constexpr uint16_t kTagJpegInterchangeFormat = 513;
constexpr uint16_t kTagJpegInterchangeFormatLength = 514;
constexpr uint16_t kFirstTag = kTagImageWidth;
constexpr uint16_t kLastTag = kTagColorMap;

// Written by GoScript 3.00 (its page sequences continue in the next file).
constexpr char kGoScriptSoftware[] = "GoScript 3.00";
constexpr uint32_t kGoScriptSoftwareCount = 14;
constexpr size_t kGoScriptSoftwareBytes = 13;

// One directory entry as it stands in the file.
struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t field[kFieldBytes] = {};
};

uint16_t Get16(core::ByteCursor& c, bool intel) {
  return intel ? c.U16Le() : c.U16Be();
}

uint32_t Get32(core::ByteCursor& c, bool intel) {
  return intel ? c.U32Le() : c.U32Be();
}

// Element size by type (type 0 counts as bytes); 0 for the types that count as not
// fitting into the field.
size_t ElementBytes(uint16_t type) { return type == 0 ? 1 : TiffTypeSize(type); }

bool FitsInField(const IfdEntry& e) {
  const size_t element = ElementBytes(e.type);
  return element != 0 && uint64_t{e.count} * element <= kFieldBytes;
}

uint32_t FieldOffset(const IfdEntry& e, bool intel) {
  core::ByteCursor c(e.field, kFieldBytes);
  return Get32(c, intel);
}

// The first value of an entry: a SHORT's 16 bits, a LONG's 32, a BYTE, a RATIONAL's
// quotient (0 over 0). Values out of line are read at their offset; a type of unknown
// size gives its field as a LONG.
Result FirstValue(TiffReaderState& s, const IfdEntry& e, uint32_t* out) {
  const size_t element = ElementBytes(e.type);
  if (element == 0) {
    *out = FieldOffset(e, s.intel);
    return kOk;
  }
  uint8_t bytes[8] = {};
  if (FitsInField(e)) {
    std::memcpy(bytes, e.field, kFieldBytes);
  } else if (Result r = ReadTiffAt(s, FieldOffset(e, s.intel), bytes, element)) {
    return r;
  }
  core::ByteCursor c(bytes, sizeof bytes);
  switch (e.type) {
    case kTypeShort:
      *out = Get16(c, s.intel);
      break;
    case kTypeLong:
      *out = Get32(c, s.intel);
      break;
    case kTypeRational: {
      const uint32_t numerator = Get32(c, s.intel);
      const uint32_t denominator = Get32(c, s.intel);
      *out = denominator == 0 ? 0 : numerator / denominator;
      break;
    }
    default:
      *out = c.U8();
      break;
  }
  return kOk;
}

// The first value as a fraction: a RATIONAL as it stands, any other type over 1.
Result FirstRational(TiffReaderState& s, const IfdEntry& e, TiffRational* out) {
  if (e.type != kTypeRational) {
    uint32_t value = 0;
    if (Result r = FirstValue(s, e, &value)) return r;
    *out = {value, 1};
    return kOk;
  }
  uint8_t bytes[8];
  if (Result r = ReadTiffAt(s, FieldOffset(e, s.intel), bytes, sizeof bytes)) return r;
  core::ByteCursor c(bytes, sizeof bytes);
  out->numerator = Get32(c, s.intel);
  out->denominator = Get32(c, s.intel);
  return kOk;
}

// count values of 2 bytes (SHORT) or 4 (anything else) from the field when they fit in
// it, else from the offset it holds. The values must lie inside the file.
template <typename T>
Result ReadValueArray(TiffReaderState& s, const IfdEntry& e, size_t elementBytes, MemArray<T>& out,
                      Result noMemory) {
  const uint64_t bytes = uint64_t{e.count} * elementBytes;
  uint64_t offset = 0;
  if (bytes > kFieldBytes) {
    offset = FieldOffset(e, s.intel);
    if (offset > s.fileLength || bytes > s.fileLength - offset) return kErrEndOfFile;
  }
  if (!out.Allocate(e.count)) return noMemory;
  if (bytes <= kFieldBytes) {
    core::ByteCursor c(e.field, kFieldBytes);
    for (uint32_t i = 0; i < e.count; ++i) {
      out[i] = static_cast<T>(elementBytes == 2 ? Get16(c, s.intel) : Get32(c, s.intel));
    }
    return kOk;
  }
  if (Result r = SeekTiffOffset(s, offset)) return r;
  uint8_t chunk[4096];
  const size_t perChunk = sizeof chunk / elementBytes;
  for (uint32_t i = 0; i < e.count;) {
    const size_t n = std::min<size_t>(perChunk, e.count - i);
    if (Result r = ReadTiffExact(s.source, chunk, n * elementBytes)) return r;
    core::ByteCursor c(chunk, n * elementBytes);
    for (size_t k = 0; k < n; ++k, ++i) {
      out[i] = static_cast<T>(elementBytes == 2 ? Get16(c, s.intel) : Get32(c, s.intel));
    }
  }
  return kOk;
}

size_t ArrayElementBytes(const IfdEntry& e) {
  return e.type == kTypeShort ? 2 : 4;
}

// The first BitsPerSample values (one per sample; only as many as the comparison of
// the samples needs).
Result ReadBitsPerSample(TiffReaderState& s, const IfdEntry& e, TiffDirectory& d) {
  IfdEntry first = e;
  first.count = std::min<uint32_t>(e.count, kMaxSamplesCompared);
  const size_t element = e.type == kTypeByte ? 1 : ArrayElementBytes(e);
  if (!FitsInField(e)) {
    const uint64_t offset = FieldOffset(e, s.intel);
    uint8_t bytes[kMaxSamplesCompared * 4] = {};
    if (Result r = ReadTiffAt(s, offset, bytes, first.count * element)) return r;
    core::ByteCursor c(bytes, sizeof bytes);
    for (uint32_t i = 0; i < first.count; ++i) {
      d.bitsPerSample[i] = static_cast<uint16_t>(element == 1   ? c.U8()
                                                 : element == 2 ? Get16(c, s.intel)
                                                                : Get32(c, s.intel));
    }
  } else {
    core::ByteCursor c(e.field, kFieldBytes);
    for (uint32_t i = 0; i < first.count; ++i) {
      d.bitsPerSample[i] = static_cast<uint16_t>(element == 1   ? c.U8()
                                                 : element == 2 ? Get16(c, s.intel)
                                                                : Get32(c, s.intel));
    }
  }
  d.bitsPerSampleCount = static_cast<uint16_t>(first.count);
  return kOk;
}

Result ReadGoScriptFlag(TiffReaderState& s, const IfdEntry& e, TiffDirectory& d) {
  if (e.count != kGoScriptSoftwareCount) return kOk;
  char text[kGoScriptSoftwareBytes];
  if (Result r = ReadTiffAt(s, FieldOffset(e, s.intel), text, sizeof text)) return r;
  d.goScript = std::memcmp(text, kGoScriptSoftware, kGoScriptSoftwareBytes) == 0;
  return kOk;
}

// Without BitsPerSample, MaxSampleValue gives every sample the bits it needs.
void BitsFromMaxSampleValue(TiffDirectory& d) {
  if (d.bitsPerSampleCount != 0) return;
  uint16_t bits = 1;
  while (bits < 16 && d.maxSampleValue > (1u << bits)) ++bits;
  d.bitsPerSampleCount =
      static_cast<uint16_t>(std::clamp<uint32_t>(d.samplesPerPixel, 1, kMaxSamplesCompared));
  std::fill(d.bitsPerSample, d.bitsPerSample + d.bitsPerSampleCount, bits);
}

uint16_t Low16(uint32_t v) {
  return static_cast<uint16_t>(v);
}

Result ReadEntry(TiffReaderState& s, const IfdEntry& e, TiffDirectory& d) {
  uint32_t value = 0;
  switch (e.tag) {
    case kTagBitsPerSample:
      return ReadBitsPerSample(s, e, d);
    case kTagStripOffsets:
      if (Result r = ReadValueArray(s, e, ArrayElementBytes(e), d.stripOffsets, kErrOutOfMemory)) {
        return r;
      }
      d.stripCount = e.count;
      if (e.count == 1) d.rowsPerStrip = d.length;
      return kOk;
    case kTagGrayResponseCurve:
      return ReadValueArray(s, e, ArrayElementBytes(e), d.grayResponseCurve,
                            kErrInsufficientMemory);
    case kTagColorMap:
      return ReadValueArray(s, e, 2, d.colorMap, kErrOutOfMemory);
    case kTagColorResponseCurves:
      return ReadValueArray(s, e, 2, d.colorResponseCurves, kErrOutOfMemory);
    case kTagSoftware:
      return ReadGoScriptFlag(s, e, d);
    case kTagXResolution:
      d.resolutionRead = true;
      return FirstRational(s, e, &d.resolutionX);
    case kTagYResolution:
      d.resolutionRead = true;
      return FirstRational(s, e, &d.resolutionY);
    // What only a JPEG page needs never fails the directory.
    case kTagStripByteCounts:
      // The counts serve only JPEG pages and decoding ahead; without them strips are read
      // as always.
      if ((e.type == kTypeShort || e.type == kTypeLong) &&
          ReadValueArray(s, e, ArrayElementBytes(e), d.stripByteCounts, kErrOutOfMemory) == kOk) {
        d.firstStripBytes = d.stripByteCounts[0];
        return kOk;
      }
      d.stripByteCounts.Reset();
      if (FirstValue(s, e, &value) == kOk) d.firstStripBytes = value;
      return kOk;
    case kTagJpegInterchangeFormat:
      if (FirstValue(s, e, &value) == kOk) d.jpegInterchange = value;
      return kOk;
    case kTagJpegInterchangeFormatLength:
      if (FirstValue(s, e, &value) == kOk) d.jpegInterchangeBytes = value;
      return kOk;
    case kTagJpegTables:
      if (!FitsInField(e)) {
        d.jpegTablesOffset = FieldOffset(e, s.intel);
        d.jpegTablesBytes = e.count;
      }
      return kOk;
    default:
      break;
  }
  if (Result r = FirstValue(s, e, &value)) return r;
  switch (e.tag) {
    case kTagImageWidth:
      d.width = value;
      break;
    case kTagImageLength:
      d.length = value;
      break;
    case kTagCompression:
      d.compression = value;
      break;
    case kTagPhotometric:
      d.photometric = Low16(value);
      break;
    case kTagFillOrder:
      d.fillOrder = Low16(value);
      break;
    case kTagOrientation:
      d.orientation = Low16(value);
      break;
    case kTagSamplesPerPixel:
      d.samplesPerPixel = Low16(value);
      break;
    case kTagRowsPerStrip:
      d.rowsPerStrip = value;
      break;

    case kTagMinSampleValue:
      d.minSampleValue = Low16(value);
      break;
    case kTagMaxSampleValue:
      d.maxSampleValue = Low16(value);
      BitsFromMaxSampleValue(d);
      break;
    case kTagPlanarConfiguration:
      d.planarConfiguration = Low16(value);
      break;
    case kTagGrayResponseUnit:
      d.grayResponseUnit = Low16(value);
      break;
    case kTagT4Options:
      d.t4Options = value;
      break;
    case kTagT6Options:
      d.t6Options = value;
      break;
    case kTagResolutionUnit:
      d.resolutionUnit = Low16(value);
      break;
    case kTagPredictor:
      d.predictor = static_cast<uint8_t>(value);
      break;
    default:
      break;
  }
  return kOk;
}

// Values the entries leave to be worked out, in this order: the bits per pixel, a
// missing length from the strips, the rows of each strip.
Result DeriveDirectoryValues(TiffDirectory& d) {
  const uint32_t bits = d.bitsPerSampleCount ? d.bitsPerSample[0] : 1;
  d.bitsPerPixel = bits * d.samplesPerPixel;
  if (d.length == 0) {
    if (d.rowsPerStrip == 0 || d.stripCount == 0) return kErrSourceCorrupt;
    const uint64_t rows = uint64_t{d.rowsPerStrip} * d.stripCount;
    if (rows >= kTiffRefusedLength) return kErrSourceCorrupt;
    d.length = static_cast<uint32_t>(rows);
  }
  if (d.stripCount == 1) d.rowsPerStrip = d.length;
  if (d.rowsPerStrip == 1 && d.stripCount != 0) {
    const uint64_t rows = d.planarConfiguration == kTiffPlanarSeparate
                              ? uint64_t{d.length} * d.samplesPerPixel
                              : uint64_t{d.length};
    d.rowsPerStrip = static_cast<uint32_t>(rows / d.stripCount);
  }
  // A strip of no rows would never end; one beyond the page is the whole page.
  if (d.rowsPerStrip == 0 || d.rowsPerStrip > d.length) d.rowsPerStrip = d.length;
  return kOk;
}

bool IsJpegTag(uint16_t tag) {
  return tag == kTagJpegTables || tag == kTagJpegInterchangeFormat ||
         tag == kTagJpegInterchangeFormatLength;
}

// The entries and the next-directory field of the directory at offset, and its entry
// count. 0, -1006 or the read's error.
Result ReadIfdTable(TiffReaderState& s, uint32_t offset, uint16_t* entries,
                    MemArray<uint8_t>* table) {
  uint8_t countBytes[kIfdCountBytes];
  if (Result r = ReadTiffAt(s, offset, countBytes, kIfdCountBytes)) return r;
  core::ByteCursor countCursor(countBytes, kIfdCountBytes);
  *entries = Get16(countCursor, s.intel);
  const size_t tableBytes = size_t{*entries} * kIfdEntryBytes + kIfdNextBytes;
  // A count that the file cannot hold is refused before its table is allocated.
  const uint64_t tableStart = uint64_t{offset} + kIfdCountBytes;
  if (tableStart > s.fileLength || tableBytes > s.fileLength - tableStart) return kErrEndOfFile;
  if (!table->Allocate(tableBytes)) return kErrOutOfMemory;
  return ReadTiffAt(s, uint64_t{offset} + kIfdCountBytes, table->data(), tableBytes);
}

IfdEntry NextIfdEntry(core::ByteCursor& c, bool intel) {
  IfdEntry e;
  e.tag = Get16(c, intel);
  e.type = Get16(c, intel);
  e.count = Get32(c, intel);
  c.Bytes(e.field, kFieldBytes);
  return e;
}

}  // namespace

Result ReadTiffExact(core::Stream* stream, void* destination, size_t n) {
  return ReadExact(stream, destination, n);
}

// n bytes at an offset of the TIFF data; -256 for bytes beyond the end of the file.
Result ReadTiffAt(TiffReaderState& s, uint64_t offset, void* destination, size_t n) {
  if (offset > s.fileLength || n > s.fileLength - offset) return kErrEndOfFile;
  if (Result r = SeekTiffOffset(s, offset)) return r;
  return ReadTiffExact(s.source, destination, n);
}

namespace {

// Each entry of the directory at `offset` through visit (stopping at its first error),
// then the next directory's offset. -1017 for a table cut short.
template <typename Visit>
Result WalkTiffIfd(TiffReaderState& s, uint32_t offset, Visit&& visit, uint32_t* next) {
  uint16_t entries = 0;
  MemArray<uint8_t> table;
  if (Result r = ReadIfdTable(s, offset, &entries, &table)) return r;
  core::ByteCursor c(table.data(), table.size());
  for (uint16_t i = 0; i < entries; ++i) {
    const IfdEntry e = NextIfdEntry(c, s.intel);
    if (e.count == 0) continue;
    if (Result r = visit(e)) return r;
  }
  *next = Get32(c, s.intel);
  return c.ok() ? kOk : kErrSourceCorrupt;
}

}  // namespace

// Reads the directory at `offset` into the page's directory values (reset first).
Result ReadTiffIfd(TiffReaderState& s, uint32_t offset) {
  TiffDirectory& d = s.page->dir;
  s.visited.insert(offset);
  auto read = [&](const IfdEntry& e) -> Result {
    if ((e.tag < kFirstTag || e.tag > kLastTag) && !IsJpegTag(e.tag)) return kOk;
    return ReadEntry(s, e, d);
  };
  if (Result r = WalkTiffIfd(s, offset, read, &d.nextIfd)) return r;
  return DeriveDirectoryValues(d);
}

Result PeekTiffSubfileType(TiffReaderState& s, uint32_t offset, uint32_t* subfileType,
                           uint32_t* next) {
  *subfileType = 0;
  *next = 0;
  auto peek = [&](const IfdEntry& e) -> Result {
    return e.tag == kTagNewSubfileType ? FirstValue(s, e, subfileType) : kOk;
  };
  return WalkTiffIfd(s, offset, peek, next);
}

}  // namespace krpls::formats
