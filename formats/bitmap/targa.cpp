// Truevision Targa reader and writer.
//
// An 18-byte little-endian header (ID length, map type, image type, map first index,
// length and entry size, origin, width, height, pixel depth, descriptor), the image ID,
// the colour map, then rows of (depth + 7) / 8 bytes per pixel. Types 1, 2 and 3 are
// colour-mapped, true-colour and grey; 9, 10 and 11 the same in run-length packets
// (bit 7: one pixel repeated, else literal pixels; packets run across row ends).
// Descriptor bits 4-5 give the origin: bottom-left, bottom-right, top-left, top-right.
// A TGA 2.0 footer may name an extension area whose scan line table gives each plain
// row's offset. Bands always come out top row first; bottom-up run-length files are
// scanned once for the start of each row. Other image types are refused. The writer
// writes type 2 files, bottom-left origin, no footer.
#include "formats/bitmap/targa.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kHeaderBytes = 18;
// The footer is two 4-byte offsets, of the extension and developer areas, and then the 18-byte
// signature: 4 + 4 + 18 = 26.
constexpr size_t kFooterBytes = 26;
constexpr char kSignature[18] = "TRUEVISION-XFILE.";  // with its 0 byte
constexpr size_t kScanLineTableField = 490;           // in the extension area
constexpr uint8_t kTypeMapped = 1;
constexpr uint8_t kTypeTrueColour = 2;
constexpr uint8_t kTypeGrey = 3;
constexpr uint8_t kRunLengthTypes = 8;  // added to a type
constexpr uint8_t kRepeatBit = 0x80;
constexpr uint16_t kTargaPitch = 847;
constexpr size_t kPaletteEntries = 256;
constexpr char kTargaTag[4] = "TGA";
constexpr size_t kReserveBlockBytes = 65500;

// Each open copies this list into its own state and points the header at that copy, so close must
// detach the header before the state goes. The list ends in a pair of zeros.
constexpr engine::DeclaredOp kTargaDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kTargaDeclaredOps);

struct TargaFileHeader {
  uint8_t idLength = 0;
  uint8_t mapType = 0;
  uint8_t imageType = 0;
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapEntryBits = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixelDepth = 0;
  uint8_t descriptor = 0;
};

// Where a run-length row starts: the stream position and the packet it continues.
struct RowStart {
  core::StreamOffset position = 0;
  uint8_t packetPixel[4] = {};
  // Pixels of the packet not yet used, 0 when the next pixel must begin with a new packet byte.
  // The longest packet has 128 pixels, so a byte is enough.
  uint8_t packetLeft = 0;
  bool packetRepeats = false;
};

// --- Private state ---

struct TargaReaderState {
  TargaFileHeader file;
  uint8_t pixelBytes = 0;
  uint8_t bandDepth = 0;
  bool runLength = false;
  bool bottomUp = false;
  bool rightToLeft = false;
  uint32_t dataStart = 0;
  uint32_t fileRowBytes = 0;
  uint32_t bandRowBytes = 0;
  uint16_t rowsPerBand = 0;
  // Counts rows in output order, from the top of the picture, whatever the order in the file. It
  // moves on only after a band has been written out.
  uint16_t rowsDone = 0;
  uint32_t scanLineTable = 0;  // its offset, 0 for none
  RowStart packet;             // the packet the next run-length row continues
  Result failure = kOk;
  uint32_t* rowOffsets = nullptr;  // from the scan line table
  RowStart* rowStarts = nullptr;   // bottom-up run-length files
  uint8_t* fileRow = nullptr;
  uint8_t* band = nullptr;
  uint8_t* palette = nullptr;
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

// Life of a write: open fills in the sizes and writes the header, the first band reserves the
// pixel area, each row then replaces zeros at its own place, and close hands back failure.
// rowsWritten counts from the top of the picture, while the file is filled from its end toward the
// header.
struct TargaWriterState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t fileDepth = 0;
  uint32_t rowBytes = 0;
  uint16_t rowsWritten = 0;
  bool reserved = false;
  Result failure = kOk;
  uint8_t* row = nullptr;
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

TargaReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<TargaReaderState*>(header->filterState) : nullptr;
}

TargaWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<TargaWriterState*>(header->filterState) : nullptr;
}

// A short read inside the picture is a damaged file, whatever kind of stream says so.
Result DataReadCode(Result r) {
  return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
}

// 9, 10 and 11 give 1, 2 and 3. The value 8 is not above kRunLengthTypes and stays 8, which
// CheckFileHeader then refuses.
uint8_t BaseType(uint8_t imageType) {
  return imageType > kRunLengthTypes ? static_cast<uint8_t>(imageType - kRunLengthTypes)
                                     : imageType;
}

// --- Reader: footer, header, colour map ---

// The scan line table's offset from a TGA 2.0 footer and extension area; 0 without.
uint32_t FindScanLineTable(core::Stream* stream) {
  // Each failure on the way means no table rather than a bad file, since the footer is optional.
  // The stream is left wherever the search ended, so the caller must seek before reading on, as
  // ReadFileHeader does.
  if (stream->seek(stream, -static_cast<core::StreamOffset>(kFooterBytes), core::kSeekEnd) != kOk) {
    return 0;
  }
  uint8_t footer[kFooterBytes];
  if (ReadExact(stream, footer, sizeof footer) != kOk) return 0;
  if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return 0;
  core::ByteCursor cursor(footer, sizeof footer);
  const uint32_t extension = cursor.U32Le();
  // The sum is made in 64 bits because an extension offset close to 2^32 would wrap in 32 bits and
  // point near the start of the file.
  if (extension == 0 || SeekFromStart(stream, uint64_t{extension} + kScanLineTableField) != kOk) {
    return 0;
  }
  uint8_t field[4];
  if (ReadExact(stream, field, sizeof field) != kOk) return 0;
  return core::ByteCursor(field, sizeof field).U32Le();
}

Result ReadFileHeader(core::Stream* stream, TargaFileHeader* h) {
  uint8_t bytes[kHeaderBytes];
  if (SeekFromStart(stream, 0) != kOk || ReadExact(stream, bytes, sizeof bytes) != kOk) {
    return kErrSourceFlavor;
  }
  core::ByteCursor cursor(bytes, sizeof bytes);
  h->idLength = cursor.U8();
  h->mapType = cursor.U8();
  h->imageType = cursor.U8();
  h->mapFirst = cursor.U16Le();
  h->mapLength = cursor.U16Le();
  h->mapEntryBits = cursor.U8();
  cursor.Skip(4);  // origin, not used
  h->width = cursor.U16Le();
  h->height = cursor.U16Le();
  h->pixelDepth = cursor.U8();
  h->descriptor = cursor.U8();
  return kOk;
}

// The delivered depth, or the code refusing the file.
Result CheckFileHeader(const TargaFileHeader& h, uint8_t* bandDepth) {
  const uint8_t type = BaseType(h.imageType);
  if (type < kTypeMapped || type > kTypeGrey || (h.imageType > kTypeGrey && h.imageType < 9) ||
      h.imageType > 11) {
    return kErrSourceFlavor;
  }
  if (h.pixelDepth == 0) return kErrSourceFlavor;
  if (h.width == 0 || h.height == 0) return kErrSourceCorrupt;
  switch (type) {
    case kTypeMapped:
      // The limit of 32 bits keeps an entry within the 4-byte buffer of ReadColourMap. A pixel of
      // up to 8 bits takes one byte, the only size for which ConvertRow subtracts the map's first
      // index.
      if (h.pixelDepth > 8 || h.mapLength == 0 || h.mapEntryBits == 0 || h.mapEntryBits > 32) {
        return kErrSourceCorrupt;
      }
      *bandDepth = 8;
      return kOk;
    case kTypeGrey:
      if (h.pixelDepth > 8) return kErrSourceCorrupt;
      *bandDepth = 8;
      return kOk;
    default:
      // Depth 16 is delivered as 15 with its top bit still in the 2-byte value, and 32 as 24 in a
      // band pixel of 4 bytes.
      if (h.pixelDepth == 15 || h.pixelDepth == 16) {
        *bandDepth = 15;
      } else if (h.pixelDepth == 24 || h.pixelDepth == 32) {
        *bandDepth = 24;
      } else {
        return kErrSourceCorrupt;
      }
      return kOk;
  }
}

// Map entries of up to 32 bits: three fields of min(bits / 3, 8) bits, blue lowest.
// The first map entry goes to palette entry 0; entries past 255 are skipped.
Result ReadColourMap(core::Stream* stream, const TargaFileHeader& h, uint8_t* palette) {
  // For 16-bit entries entryBytes is 2, fieldBits is 16 / 3 = 5 and mask is 31. The bytes 00 7C
  // give v = 0x7C00, whose top field is 0x7C00 >> 10 = 31: full red with no green or blue. Entries
  // of 24 and of 32 bits both have 8-bit fields.
  const size_t entryBytes = (h.mapEntryBits + 7u) / 8u;
  const unsigned fieldBits = std::min(h.mapEntryBits / 3u, 8u);
  const uint32_t mask = (1u << fieldBits) - 1;
  for (size_t i = 0; i < h.mapLength; ++i) {
    uint8_t entry[4] = {};
    if (Result r = ReadExact(stream, entry, entryBytes)) return DataReadCode(r);
    // Entries past the palette are still read, so a map cut short after entry 255 fails like one
    // cut short earlier.
    if (i >= kPaletteEntries) continue;
    const uint32_t v = uint32_t{entry[0]} | uint32_t{entry[1]} << 8 | uint32_t{entry[2]} << 16 |
                       uint32_t{entry[3]} << 24;
    // Widened as true-colour pixels are, so that a full field is 255.
    palette[3 * i + 2] = raster::WidenChannel(v & mask, fieldBits);
    palette[3 * i + 1] = raster::WidenChannel(v >> fieldBits & mask, fieldBits);
    palette[3 * i + 0] = raster::WidenChannel(v >> 2 * fieldBits & mask, fieldBits);
  }
  return kOk;
}

// Holds one 32-bit position per file row, counted from the start of the file, 262140 bytes at
// most. The block belongs to the state as soon as it exists, so the error returns leave it for
// CloseTargaReader.
Result ReadScanLineTable(core::Stream* stream, TargaReaderState& s) {
  s.rowOffsets = static_cast<uint32_t*>(core::MemAlloc(size_t{s.file.height} * 4));
  if (!s.rowOffsets) return kErrInsufficientMemory;
  if (Result r = SeekFromStart(stream, s.scanLineTable)) return DataReadCode(r);
  uint8_t field[4];
  for (uint32_t y = 0; y < s.file.height; ++y) {
    if (Result r = ReadExact(stream, field, sizeof field)) return DataReadCode(r);
    s.rowOffsets[y] = core::ByteCursor(field, sizeof field).U32Le();
  }
  return kOk;
}

Result SetUpPalette(ImageHeader* src, TargaReaderState& s) {
  const uint8_t type = BaseType(s.file.imageType);
  if (type == kTypeTrueColour) return kOk;
  s.palette = static_cast<uint8_t*>(core::MemAlloc(3 * kPaletteEntries));
  if (!s.palette) return kErrOutOfMemory;
  // The zeros matter twice: entry 0 is the black end of the grey ramp, and entries that a short
  // map or a shallow grey image does not reach are black.
  std::memset(s.palette, 0, 3 * kPaletteEntries);
  if (type == kTypeMapped) {
    if (Result r = SeekFromStart(src->stream, kHeaderBytes + s.file.idLength))
      return DataReadCode(r);
    if (Result r = ReadColourMap(src->stream, s.file, s.palette)) return r;
  } else {
    // For depth 8 the ramp runs from entry 0 to 255, for depth 4 from 0 to 15. The white end must
    // be in place before the call that fills the entries between the two ends.
    const uint16_t last = static_cast<uint16_t>((1u << s.file.pixelDepth) - 1);
    std::memset(s.palette + 3 * size_t{last}, 0xFF, 3);
    raster::InterpolatePaletteRange({s.palette, 3 * (size_t{last} + 1)}, 0, last);
  }
  return kOk;
}

// Works out the sizes from a header that CheckFileHeader has passed and leaves the stream at the
// first pixel byte. Blocks allocated before a failure stay in the state for CloseTargaReader to
// free.
Result SetUpReader(ImageHeader* src, TargaReaderState& s) {
  const TargaFileHeader& h = s.file;
  s.pixelBytes = static_cast<uint8_t>((h.pixelDepth + 7) / 8);
  s.runLength = h.imageType > kTypeGrey;
  // Descriptor 0x20 gives 2, top-left, so neither flag is set. Descriptor 0x10 gives 1 and sets
  // both: rows are stored bottom first and pixels right to left.
  const unsigned origin = (h.descriptor >> 4) & 3;
  s.bottomUp = origin == 0 || origin == 1;
  s.rightToLeft = origin == 1 || origin == 3;
  const uint32_t mapBytes = uint32_t{h.mapLength} * ((h.mapEntryBits + 7u) / 8u);
  s.dataStart = static_cast<uint32_t>(kHeaderBytes) + h.idLength + mapBytes;
  s.fileRowBytes = uint32_t{h.width} * s.pixelBytes;
  s.bandRowBytes = raster::PackedRowBytes(h.width, s.bandDepth);
  uint16_t fit = 0;
  if (Result r =
          raster::MaxPackedBandRows(h.width, s.bandDepth, raster::kMaxBandPayloadBytes, &fit)) {
    return r;
  }
  // With rows of 2560 bytes and a buffer of 10000 a band takes 3 rows, if fit and the height allow
  // as many. The height is at least 1 here, so it cannot pull the upper limit of the clamp below
  // the lower one.
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  // A row wider than the buffer still makes a band of its own.
  s.rowsPerBand = static_cast<uint16_t>(
      std::clamp<uint32_t>(buffer / s.bandRowBytes, 1, std::min<uint32_t>(fit, h.height)));
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * s.bandRowBytes));
  s.fileRow = static_cast<uint8_t*>(core::MemAlloc(s.fileRowBytes));
  if (!s.band || !s.fileRow) return kErrInsufficientMemory;
  if (!s.runLength && s.scanLineTable != 0) {
    if (Result r = ReadScanLineTable(src->stream, s)) return r;
  }
  s.packet.position = 0;
  return SeekFromStart(src->stream, s.dataStart) == kOk ? kOk : kErrUnexpectedEnd;
}

// --- Reader: rows ---

// One file row of run-length packets into the file row buffer, going on with the packet
// the last row left and leaving the rest of one for the next row.
Result DecodeRunLengthRow(core::Stream* stream, TargaReaderState& s) {
  // With a width of 10, the packet byte 0x8B stands for 0x0B + 1 = 12 equal pixels: 10 fill this
  // row and packetLeft keeps 2 for the next. The stream and s.packet must belong together; moving
  // one without the other would take pixel bytes for packet bytes or the reverse.
  const size_t pixelBytes = s.pixelBytes;
  RowStart& p = s.packet;
  uint32_t filled = 0;
  while (filled < s.file.width) {
    if (p.packetLeft == 0) {
      const int packet = ReadByte(stream);
      if (packet < 0) return DataReadCode(packet);
      p.packetLeft = static_cast<uint8_t>((packet & 0x7F) + 1);
      p.packetRepeats = (packet & kRepeatBit) != 0;
      if (p.packetRepeats) {
        if (Result r = ReadExact(stream, p.packetPixel, pixelBytes)) return DataReadCode(r);
      }
    }
    // n is at least 1, because the packet has pixels left and the row has room, so each round
    // makes progress. The minimum also keeps a long packet from running over the end of fileRow.
    const uint32_t n = std::min<uint32_t>(p.packetLeft, s.file.width - filled);
    uint8_t* out = s.fileRow + size_t{filled} * pixelBytes;
    if (p.packetRepeats) {
      for (uint32_t i = 0; i < n; ++i) std::memcpy(out + i * pixelBytes, p.packetPixel, pixelBytes);
    } else if (Result r = ReadExact(stream, out, size_t{n} * pixelBytes)) {
      return DataReadCode(r);
    }
    filled += n;
    p.packetLeft = static_cast<uint8_t>(p.packetLeft - n);
  }
  return kOk;
}

// The file row buffer into a band row in image order. Mapped pixels are taken less the
// map's first index; run-length 32-bit pixels lose their fourth byte.
void ConvertRow(const TargaReaderState& s, uint8_t* out) {
  const uint16_t width = s.file.width;
  const size_t in = s.pixelBytes;
  const bool mapped = BaseType(s.file.imageType) == kTypeMapped;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* pixel = s.fileRow + in * (s.rightToLeft ? width - 1 - x : x);
    switch (in) {
      case 1:
        // With a first index of 10, pixel 12 becomes 2. Pixel 5 would be negative and becomes 0
        // instead of wrapping round to 251.
        out[x] =
            mapped ? static_cast<uint8_t>(std::max(0, pixel[0] - int{s.file.mapFirst})) : pixel[0];
        break;
      case 2:
        std::memcpy(out + 2 * x, pixel, 2);
        break;
      default:
        std::memcpy(out + 4 * x, pixel, 3);
        // A 24-bit pixel has no fourth byte in the file; pixel[3] would be the next pixel's blue
        // or lie past the row.
        out[4 * x + 3] = in == 4 && !s.runLength ? pixel[3] : 0;
        break;
    }
  }
}

// Scans the whole run-length image once for where each file row starts.
Result FindRowStarts(ImageHeader* src, TargaReaderState& s) {
  // Runs before a row has been decoded, while the stream still stands at dataStart and the packet
  // is empty, as SetUpReader left them. The rows are really decoded, into fileRow, but nothing
  // uses the pixels.
  s.rowStarts = static_cast<RowStart*>(core::MemAlloc(size_t{s.file.height} * sizeof(RowStart)));
  if (!s.rowStarts) return kErrInsufficientMemory;
  for (uint32_t y = 0; y < s.file.height; ++y) {
    // The state has to be saved before the decode: position is then the next unread byte, and the
    // packet fields say how many pixels of a packet begun in an earlier row are still owed.
    s.packet.position = src->stream->position;
    s.rowStarts[y] = s.packet;
    if (Result r = DecodeRunLengthRow(src->stream, s)) return r;
    if (y % 64 == 63 && Aborted(src)) return kErrUserAbort;
  }
  return kOk;
}

Result ReadBand(ImageHeader* src, TargaReaderState& s) {
  core::Stream* stream = src->stream;
  // With a height of 10 and 4 rows to a band, the bands have 4, 4 and 2 rows. In a bottom-up file
  // the first band covers file rows 6 to 9 and the last one rows 0 and 1.
  const uint16_t rows = std::min<uint16_t>(s.rowsPerBand, s.file.height - s.rowsDone);
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{rows} * s.bandRowBytes;
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  std::memset(data, 0, payloadBytes - raster::kBandHeaderBytes);
  // File rows of this band: the band's rows in order, or counted from the end.
  const uint32_t firstFileRow = s.bottomUp ? s.file.height - s.rowsDone - rows : s.rowsDone;
  if (s.runLength && s.bottomUp) {
    if (!s.rowStarts) {
      if (Result r = FindRowStarts(src, s)) return r;
    }
    // In a bottom-up file each band lies nearer to the start than the band before it, so both the
    // packet state and the position are put back for its first row. Its other rows then follow by
    // plain decoding.
    s.packet = s.rowStarts[firstFileRow];
    if (Result r = SeekToPosition(stream, s.packet.position)) return DataReadCode(r);
  }
  for (uint16_t i = 0; i < rows; ++i) {
    // File rows are read forwards and placed backwards: for 4 rows, i = 0 goes to band row 3 and i
    // = 3 to band row 0.
    const uint16_t bandRow = s.bottomUp ? static_cast<uint16_t>(rows - 1 - i) : i;
    std::span<uint8_t> row(data + size_t{bandRow} * s.bandRowBytes, s.bandRowBytes);
    Result r = kOk;
    if (s.runLength) {
      r = DecodeRunLengthRow(stream, s);
      if (r == kOk) ConvertRow(s, row.data());
    } else {
      r = SeekTargaRow(src, firstFileRow + i);
      if (r == kOk) r = ReadTargaRawRow(src, row);
    }
    if (r != kOk) return r;
  }
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(s.rowsDone);
  band.width = s.file.width;
  band.rows = rows;
  band.bitsPerPixel = s.bandDepth;
  if (Result w = raster::WritePackedBandHeader(band, {s.band, payloadBytes})) return w;
  if (Result w = WriteOpItem(src, engine::GraphicalOp::PackedBand, s.band, payloadBytes)) return w;
  s.rowsDone = static_cast<uint16_t>(s.rowsDone + rows);
  if (s.rowsDone >= s.file.height) src->done = 1;
  return kOk;
}

// --- Writer ---

void BuildFileHeader(const TargaWriterState& s, uint8_t (&bytes)[kHeaderBytes]) {
  core::ByteWriter w(std::span<uint8_t>(bytes, kHeaderBytes));
  w.PutU8(0);
  w.PutU8(0);
  w.PutU8(kTypeTrueColour);
  for (int i = 0; i < 9; ++i) w.PutU8(0);
  w.PutU16Le(s.width);
  w.PutU16Le(s.height);
  w.PutU8(s.fileDepth);
  // Attribute bits: the bits of a pixel beyond its colour.
  w.PutU8(s.fileDepth == 16 ? 1 : s.fileDepth == 32 ? 8 : 0);
}

// The whole pixel area written once, so that the rows can be put in place from the
// bottom by seeking.
Result ReservePixelArea(ImageHeader* dst, TargaWriterState& s) {
  s.reserved = true;
  uint64_t left = uint64_t{s.rowBytes} * s.height;
  size_t blockBytes = static_cast<size_t>(std::min<uint64_t>(left, kReserveBlockBytes));
  void* block = core::AllocLargestBlock(&blockBytes);
  if (!block) return kErrInsufficientMemory;
  std::memset(block, 0, blockBytes);
  Result r = kOk;
  // For 640 x 480 at 24 bits the area is 921600 bytes: 14 blocks of 65500 and one of 4600. A
  // smaller block only means more rounds. The stream must stand right after the header, where
  // OpenTargaWriter left it.
  while (left > 0 && r == kOk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, blockBytes));
    r = WriteAll(dst->stream, block, n);
    left -= n;
    if (r == kOk && Aborted(dst)) r = kErrUserAbort;
  }
  (void)core::MemFree(block);
  return r;
}

// Rows go to the file in the order they arrive. The band's own first row number is not looked at,
// so bands must come top to bottom without gaps.
Result WriteRows(ImageHeader* dst, TargaWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  const uint8_t bandDepth = s.fileDepth == 16 ? 15 : 24;
  if (raster::StorageBits(band.bitsPerPixel) != raster::StorageBits(bandDepth))
    return kErrInvalidOp;
  const size_t bandRow = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t pixels = std::min<size_t>(band.width, s.width);
  const size_t out = s.fileDepth / 8u;
  const size_t in = s.fileDepth == 16 ? 2 : 4;
  for (uint16_t y = 0; y < band.rows && s.rowsWritten < s.height; ++y) {
    std::memset(s.row, 0, s.rowBytes);
    for (size_t x = 0; x < pixels; ++x)
      std::memcpy(s.row + out * x, data + y * bandRow + in * x, out);
    // Counting first gives the place: with a height of 100 the first row goes to file row 100 - 1
    // = 99 and the last to 100 - 100 = 0, right after the header.
    ++s.rowsWritten;
    const uint64_t at = kHeaderBytes + static_cast<uint64_t>(s.height - s.rowsWritten) * s.rowBytes;
    if (Result r = SeekFromStart(dst->stream, at)) return r;
    if (Result r = WriteAll(dst->stream, s.row, s.rowBytes)) return r;
  }
  return kOk;
}

}  // namespace

// --- Reader entry points ---

Result SeekTargaRow(ImageHeader* src, uint32_t fileRow) {
  TargaReaderState* s = ReaderState(src);
  if (!s || fileRow >= s->file.height) return kErrInternal;
  // Table entries are absolute positions and are used as they stand. Without a table, row 2 of
  // 1920-byte rows lies 3840 bytes after dataStart.
  const uint64_t at =
      s->rowOffsets ? s->rowOffsets[fileRow] : s->dataStart + uint64_t{fileRow} * s->fileRowBytes;
  const Result r = SeekFromStart(src->stream, at);
  return r == kErrSeek ? kErrUnexpectedEnd : r;
}

Result ReadTargaRawRow(ImageHeader* src, std::span<uint8_t> row) {
  TargaReaderState* s = ReaderState(src);
  if (!s || row.size() < s->bandRowBytes) return kErrInternal;
  if (Result r = ReadExact(src->stream, s->fileRow, s->fileRowBytes)) return DataReadCode(r);
  ConvertRow(*s, row.data());
  return kOk;
}

Result OpenTargaReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  // Cleared before the checks that may fail, so CloseTargaReader finds either nothing or a state
  // made by this call.
  src->filterState = nullptr;
  src->done = 0;
  const uint32_t scanLineTable = FindScanLineTable(src->stream);
  TargaFileHeader h;
  if (Result r = ReadFileHeader(src->stream, &h)) return r;
  uint8_t bandDepth = 0;
  if (Result r = CheckFileHeader(h, &bandDepth)) return r;
  auto* s = NewFilterState<TargaReaderState>();
  if (!s) return kErrOutOfMemory;
  // The state is attached before its blocks are allocated, so that close can free whatever a
  // failed set-up leaves behind.
  src->filterState = s;
  s->file = h;
  s->bandDepth = bandDepth;
  s->scanLineTable = scanLineTable;
  if (Result r = SetUpPalette(src, *s)) return s->failure = r;
  if (Result r = SetUpReader(src, *s)) return s->failure = r;

  std::copy(std::begin(kTargaDeclaredOps), std::end(kTargaDeclaredOps), s->declaredOps);
  src->width = h.width;
  src->height = h.height;
  src->bitsPerPixel = bandDepth;
  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  src->pitchX = kTargaPitch;
  src->pitchY = kTargaPitch;
  std::memcpy(src->tag, kTargaTag, sizeof kTargaTag);
  src->declaredOps = s->declaredOps;
  src->paletteBits = 8;
  src->paletteFlags = 0;
  if (s->palette) {
    SetIndexedPalette(src, s->palette, 8, engine::kPalettePresent | engine::kPaletteFixed);
    src->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *src);
    src->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *src);
  }
  return kOk;
}

Result ReadTargaBand(ImageHeader* src) {
  TargaReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDone >= s->file.height,
                      [&] { return ReadBand(src, *s); });
}

Result CloseTargaReader(ImageHeader* src) {
  TargaReaderState* s = ReaderState(src);
  if (!s) return kOk;
  // The header's pointers to the palette and into the state are dropped before the memory behind
  // them is freed. The state itself goes last, because it holds the pointers to the other blocks.
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->rowOffsets);
  FreeBlock(s->rowStarts);
  FreeBlock(s->fileRow);
  FreeBlock(s->band);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

Result OpenTargaWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  if (!SidesFitSixteenBits(dst)) return kErrSourceCorrupt;
  auto* s = NewFilterState<TargaWriterState>();
  if (!s) return kErrInsufficientMemory;
  dst->filterState = s;
  s->width = static_cast<uint16_t>(dst->width);
  s->height = static_cast<uint16_t>(dst->height);
  s->fileDepth = dst->bitsPerPixel <= 16 ? 16 : dst->bitsPerPixel <= 24 ? 24 : 32;
  s->rowBytes = uint32_t{s->width} * (s->fileDepth / 8u);
  std::copy(std::begin(kTargaDeclaredOps), std::end(kTargaDeclaredOps), s->declaredOps);
  dst->bitsPerPixel = s->fileDepth == 16 ? 15 : 24;
  dst->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  std::memcpy(dst->tag, kTargaTag, sizeof kTargaTag);
  dst->declaredOps = s->declaredOps;
  dst->palette = nullptr;
  dst->paletteBits = 8;
  dst->paletteFlags = 0;
  s->row = static_cast<uint8_t*>(core::MemAlloc(s->rowBytes));
  if (!s->row) return s->failure = kErrInsufficientMemory;
  uint8_t bytes[kHeaderBytes];
  BuildFileHeader(*s, bytes);
  return s->failure = WriteAll(dst->stream, bytes, sizeof bytes);
}

Result WriteTargaBand(ImageHeader* dst) {
  TargaWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  if (!s->reserved) s->failure = ReservePixelArea(dst, *s);
  if (s->failure == kOk) {
    s->failure = WriteBandItems(dst, core::kOpPackedBand, [&](std::span<const uint8_t> band) {
      return WriteRows(dst, *s, band);
    });
  }
  return s->failure;
}

Result CloseTargaWriter(ImageHeader* dst) {
  TargaWriterState* s = WriterState(dst);
  if (!s) return kOk;
  // The result is copied out before FreeFilterState takes the state away.
  const Result result = s->failure;
  DetachFromState(dst, nullptr, s->declaredOps);
  FreeBlock(s->row);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver targaReaderDriver = {OpenTargaReader, ReadTargaBand, CloseTargaReader, ""};
engine::FilterDriver targaWriterDriver = {OpenTargaWriter, WriteTargaBand, CloseTargaWriter, ""};

}  // namespace krpls::formats
