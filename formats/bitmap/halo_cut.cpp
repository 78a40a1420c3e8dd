// Dr. Halo CUT reader and writer, with their palette files.
//
// The CUT file: width, height and a reserved 0 (u16, little-endian), then each row as a
// u16 count of coded bytes and records: bit 7 set (not 0x80) runs the next byte b & 0x7F
// times, 1 to 127 literal bytes follow, 0 and 0x80 hold no pixels (the writer ends each
// row with 0). The palette file: a 40-byte header ("AH", type 10, maximum index) and
// entries of three u16 components, in 512-byte blocks that no entry crosses. A picture
// without a palette file gets a grey palette.
#include "formats/bitmap/halo_cut.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/page_files.h"
#include "formats/bitmap/run_literal_coder.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kHeaderBytes = 6;
constexpr uint16_t kCutPitch = 846;
constexpr uint8_t kCutPaletteFlags = 0xA0;
constexpr char kCutTag[4] = "CUT";
constexpr size_t kPaletteEntries = 256;
constexpr size_t kPaletteBytes = 3 * kPaletteEntries;
constexpr uint8_t kRunBit = 0x80;
// The count shares its byte with the run bit, which leaves seven bits for it.
constexpr size_t kMaxRecord = 127;

constexpr size_t kPalHeaderBytes = 40;
constexpr size_t kPalBlockBytes = 512;
constexpr size_t kPalEntryBytes = 6;
constexpr uint8_t kPalFileType = 10;
constexpr uint16_t kPalVersion = 227;
constexpr uint16_t kPalBoardId = 92;
constexpr uint16_t kPalGraphicsMode = 0x8A9E;
constexpr char kPalName[] = "Vesko Systems Inc.";
constexpr uint8_t kPalFill = 0x20;

// The zero entry closes the list. Each state holds a copy, to which its header points while the
// filter is open.
constexpr engine::DeclaredOp kCutDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kCutDeclaredOps);

// --- Private state ---

struct CutReaderState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t stride = 0;  // width rounded up to even
  uint16_t rowsPerBand = 0;
  // Counts down to 0. The position of the next band follows from it as height - rowsLeft.
  uint16_t rowsLeft = 0;
  // A failed step of open is recorded here as well as returned, and ReadNextBand is given its
  // address.
  Result failure = kOk;
  // One buffer for all bands, with the band header in front of the rows.
  uint8_t* band = nullptr;
  uint8_t* palette = nullptr;
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

struct CutWriterState {
  uint16_t width = 0;
  uint16_t height = 0;
  // Close compares it with the height to tell a complete picture from one that was cut off.
  uint32_t rowsWritten = 0;
  Result failure = kOk;
  uint8_t* palette = nullptr;
  uint8_t* coded = nullptr;  // one coded row: count, records, the final 0
  // The final name. Nothing is put there before close finds the picture complete.
  std::string paletteName;
  std::string paletteTemp;  // the palette file until the picture is complete
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

CutReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<CutReaderState*>(header->filterState) : nullptr;
}

CutWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<CutWriterState*>(header->filterState) : nullptr;
}

// A short read inside the picture is a damaged file, whatever kind of stream says so.
Result DataReadCode(Result r) {
  return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
}

// Bytes a coded row may take: every 127 bytes a literal record, else runs of two.
size_t MaxCodedRowBytes(uint32_t width) {
  // A row of 300 differing pixels takes three literal records, 303 bytes, well inside the 602
  // given here. The caller adds the two count bytes and the final 0.
  return 2 * size_t{width} + 2;
}

// --- Palette file ---

void GreyPalette(uint8_t* palette) {
  for (size_t j = 0; j < kPaletteEntries; ++j) {
    // Not a plain ramp: even entries rise and odd ones fall, so the palette starts 0, 254, 2, 252.
    const auto v = static_cast<int>(j % 2 == 0 ? j : 255 - j);
    std::memset(palette + 3 * j, v, 3);
  }
}

Result ReadPaletteEntries(core::Stream* stream, int16_t maxIndex, uint8_t* palette) {
  // The header takes 40 bytes of the first block, which leaves 472: 78 entries and 4 spare bytes.
  // A later block holds 85 entries and 2 spare bytes.
  size_t blockLeft = kPalBlockBytes - kPalHeaderBytes;
  // The index is signed, so a negative maximum reads no entry, and one above 255 stops after 256.
  // Entries that are not read keep what the caller put there.
  for (int32_t i = 0; i <= maxIndex && i < static_cast<int32_t>(kPaletteEntries); ++i) {
    // The spare bytes are skipped only when another entry is due, so a file that ends right after
    // its last entry still loads.
    if (blockLeft < kPalEntryBytes) {
      if (Result r = stream->seek(stream, static_cast<core::StreamOffset>(blockLeft),
                                  core::kSeekCurrent)) {
        return r;
      }
      blockLeft = kPalBlockBytes;
    }
    uint8_t entry[kPalEntryBytes];
    if (Result r = ReadExact(stream, entry, sizeof entry)) return DataReadCode(r);
    blockLeft -= kPalEntryBytes;
    // The low byte of each u16 component.
    for (size_t c = 0; c < 3; ++c) palette[3 * static_cast<size_t>(i) + c] = entry[2 * c];
  }
  return kOk;
}

// --- Reader ---

Result SetUpReader(ImageHeader* src, CutReaderState& s) {
  s.stride = raster::PackedRowBytes(s.width, 8);
  uint16_t fit = 0;
  if (Result r = raster::MaxPackedBandRows(s.width, 8, raster::kMaxBandPayloadBytes, &fit))
    return r;
  // A buffer size of 0 in the header means that the default is used.
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  // A row wider than the buffer still makes a band of its own.
  s.rowsPerBand = static_cast<uint16_t>(
      std::clamp<uint32_t>(buffer / s.stride, 1, std::min<uint32_t>(fit, s.height)));
  s.rowsLeft = s.height;
  // Allocated once for the largest band. The last band may have fewer rows and then uses only the
  // front part.
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * s.stride));
  return s.band ? kOk : kErrOutOfMemory;
}

// One row: records until the consumed bytes reach the row's count. Pixels beyond the
// row are dropped, pixels the records leave out stay 0.
Result DecodeRow(core::Stream* stream, uint8_t* row, uint32_t width) {
  uint8_t countBytes[2];
  if (Result r = ReadExact(stream, countBytes, 2)) return DataReadCode(r);
  // The count covers the records but not its own two bytes.
  const uint32_t count = uint32_t{countBytes[0]} | uint32_t{countBytes[1]} << 8;
  uint32_t consumed = 0;
  uint32_t filled = 0;
  uint8_t literal[kMaxRecord];
  // Coded bytes end the row, not pixels. With count 5 the bytes 83 07 01 09 00 (hex) give three
  // pixels of 7 and one of 9, and use 2 + 2 + 1 bytes.
  while (consumed < count) {
    const int b = ReadByte(stream);
    if (b < 0) return DataReadCode(b);
    const uint32_t n = static_cast<uint32_t>(b) & 0x7F;
    // An empty record uses its one byte and does not end the row, so that any bytes the count
    // still covers are read and the next row starts in the right place.
    if (n == 0) {
      consumed += 1;
      continue;
    }
    // Cannot wrap, since filled grows by no more than the room that was left.
    const uint32_t room = width - filled;
    if (b & kRunBit) {
      const int value = ReadByte(stream);
      if (value < 0) return DataReadCode(value);
      std::memset(row + filled, value, std::min(n, room));
      consumed += 2;
    } else {
      // The record is read whole even when the row has less room, or the stream would fall out of
      // step with the count. The local buffer holds the longest record, 127 bytes.
      if (Result r = ReadExact(stream, literal, n)) return DataReadCode(r);
      std::memcpy(row + filled, literal, std::min(n, room));
      consumed += n + 1;
    }
    filled += std::min(n, room);
  }
  return kOk;
}

Result ReadBand(ImageHeader* src, CutReaderState& s) {
  const uint16_t rows = std::min(s.rowsPerBand, s.rowsLeft);
  // With height 100 and 40 rows left the band starts at row 60.
  const uint16_t firstRow = static_cast<uint16_t>(s.height - s.rowsLeft);
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{rows} * s.stride;
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  // The buffer still holds the previous band. DecodeRow leaves short rows unfinished and does not
  // touch the padding byte of an odd width, so both must be 0 beforehand.
  std::memset(data, 0, payloadBytes - raster::kBandHeaderBytes);
  for (uint16_t y = 0; y < rows; ++y) {
    if (Result r = DecodeRow(src->stream, data + size_t{y} * s.stride, s.width)) return r;
  }
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(firstRow);
  band.width = s.width;
  band.rows = rows;
  band.bitsPerPixel = 8;
  if (Result w = raster::WritePackedBandHeader(band, {s.band, payloadBytes})) return w;
  if (Result w = WriteOpItem(src, engine::GraphicalOp::PackedBand, s.band, payloadBytes)) return w;
  // Counted only after the band item has been written, so a failed band does not move the position
  // on.
  s.rowsLeft = static_cast<uint16_t>(s.rowsLeft - rows);
  if (s.rowsLeft == 0) src->done = 1;
  return kOk;
}

// --- Writer ---

void PutPaletteHeader(uint8_t (&bytes)[kPalHeaderBytes]) {
  // The fields add up to exactly 40 bytes. The file type lands at offset 6 and the maximum index
  // at 12, which is where LoadCutPalette looks for them.
  core::ByteWriter w(std::span<uint8_t>(bytes, kPalHeaderBytes));
  w.PutU8('A');
  w.PutU8('H');
  w.PutU16Le(kPalVersion);
  w.PutU16Le(0);
  w.PutU8(kPalFileType);
  w.PutU8(0);
  w.PutU16Le(kPalBoardId);
  w.PutU16Le(kPalGraphicsMode);
  w.PutU16Le(kPaletteEntries - 1);
  for (int c = 0; c < 3; ++c) w.PutU16Le(255);
  // The name field has a fixed 20 bytes, padded with zeros. The text is copied without its closing
  // zero and must not be longer than the field.
  uint8_t name[20] = {};
  std::memcpy(name, kPalName, sizeof kPalName - 1);
  for (uint8_t byte : name) w.PutU8(byte);
}

// The whole palette file in memory: 40-byte header, entries that never cross a block,
// spaces to the end of each block. 256 entries fill four blocks (78, 85, 85 and 8).
Result WritePaletteFile(core::Stream* stream, const uint8_t* palette) {
  uint8_t file[4 * kPalBlockBytes];
  // Filled first, so that the gaps between blocks and the tail after the last entry need no step
  // of their own.
  std::memset(file, kPalFill, sizeof file);
  uint8_t header[kPalHeaderBytes];
  PutPaletteHeader(header);
  std::memcpy(file, header, sizeof header);
  size_t at = kPalHeaderBytes;
  for (size_t i = 0; i < kPaletteEntries; ++i) {
    // After 78 entries the position is 508 with 4 bytes left in the block, so the next entry
    // starts at 512. At an exact block boundary the remainder is 0 and a full 512 counts as left.
    const size_t blockLeft = kPalBlockBytes - at % kPalBlockBytes;
    if (blockLeft < kPalEntryBytes) at += blockLeft;
    for (size_t c = 0; c < 3; ++c) {
      file[at + 2 * c] = palette[3 * i + c];
      file[at + 2 * c + 1] = 0;
    }
    at += kPalEntryBytes;
  }
  // The last entry ends at 1584, and rounding up to whole blocks gives 2048, the size of the
  // array.
  return WriteAll(stream, file, (at + kPalBlockBytes - 1) / kPalBlockBytes * kPalBlockBytes);
}

void RemovePaletteTemp(CutWriterState& s) {
  if (!s.paletteTemp.empty()) (void)::unlink(s.paletteTemp.c_str());
  // Clearing the name makes a second call do nothing, as happens when CreatePaletteFile fails and
  // close runs afterwards.
  s.paletteTemp.clear();
}

Result CreatePaletteFile(ImageHeader* dst, CutWriterState& s) {
  // A name given in the CUTOPAL tag comes first, and an empty one counts as none. Otherwise the
  // name is derived from the picture's, and with neither there is nowhere to put the palette.
  const char* named = dst->tags ? core::GetTag(dst->tags, "CUTOPAL") : nullptr;
  if (named && *named) {
    s.paletteName = named;
  } else if (dst->fileName) {
    s.paletteName = CutPaletteName(dst->fileName);
  } else {
    return kErrOpenDestination;
  }
  core::Stream* stream = nullptr;
  if (Result r = engine::CreateTempFileBeside(s.paletteName, &stream, &s.paletteTemp)) return r;
  Result r = WritePaletteFile(stream, s.palette);
  // Closed whether or not the write worked. A failed close counts as a failed file, since buffered
  // bytes may be lost there, but an earlier write error takes precedence.
  const Result closed = stream->close(stream);
  if (r == kOk) r = closed;
  if (r != kOk) RemovePaletteTemp(s);
  return r;
}

Result SetUpWriterPalette(const ImageHeader* src, ImageHeader* dst, CutWriterState& s) {
  s.palette = static_cast<uint8_t*>(core::MemAlloc(kPaletteBytes));
  if (!s.palette) return kErrOutOfMemory;
  std::memset(s.palette, 0, kPaletteBytes);
  // A usable destination depth limits how many colours are built. Anything outside 1 to 8, such as
  // 24, gives the full 256.
  const uint8_t depth = dst->bitsPerPixel >= 1 && dst->bitsPerPixel <= 8 ? dst->bitsPerPixel : 8;
  SetIndexedPalette(dst, s.palette, depth);
  const Result r = raster::BuildOutputPalette(*src, *dst);
  // A palette fixed by the filter is an accepted outcome here, not a failure.
  if (r != kOk && r != raster::kPaletteFixedByFilter) return r;
  const size_t built = 3 * (size_t{1} << depth);
  // A shallower palette is repeated until 256 entries are full. At depth 4 there are 16 entries,
  // 48 bytes, so entry 16 equals entry 0 and entry 37 equals entry 5.
  for (size_t at = built; at < kPaletteBytes; ++at) s.palette[at] = s.palette[at % built];
  // CUT rows hold one byte per pixel, so the destination becomes 8-bit whatever depth the colours
  // were built for. WriteRows refuses bands of another depth.
  SetIndexedPalette(dst, s.palette, 8);
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
  return kOk;
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, CutWriterState& s) {
  // These casts lose nothing only because OpenHaloCutWriter has already checked that both sides
  // fit 16 bits.
  s.width = static_cast<uint16_t>(dst->width);
  s.height = static_cast<uint16_t>(dst->height);
  std::copy(std::begin(kCutDeclaredOps), std::end(kCutDeclaredOps), s.declaredOps);
  dst->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  std::memcpy(dst->tag, kCutTag, sizeof kCutTag);
  dst->declaredOps = s.declaredOps;
  // Two count bytes, the longest coded row and the final 0. WriteRows uses this one buffer for
  // every row.
  s.coded = static_cast<uint8_t*>(core::MemAlloc(2 + MaxCodedRowBytes(s.width) + 1));
  if (!s.coded) return kErrOutOfMemory;
  if (Result r = SetUpWriterPalette(src, dst, s)) return r;
  // Needs the finished palette, and comes before the picture header, so that a palette file which
  // cannot be created stops the export with no picture byte written.
  if (Result r = CreatePaletteFile(dst, s)) return r;
  uint8_t bytes[kHeaderBytes];
  core::ByteWriter w(std::span<uint8_t>(bytes, kHeaderBytes));
  w.PutU16Le(s.width);
  w.PutU16Le(s.height);
  w.PutU16Le(0);
  return WriteAll(dst->stream, bytes, sizeof bytes);
}

Result WriteRows(ImageHeader* dst, CutWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  if (band.bitsPerPixel != 8) return kErrInvalidOp;
  const size_t bandRow = raster::PackedRowBytes(band.width, 8);
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  // A narrower band gives a shorter row, whose missing pixels the reader leaves at 0. A wider one
  // is cut to the picture.
  const size_t pixels = std::min<size_t>(band.width, s.width);
  // The band's first row is not looked at: rows go out in the order they arrive, so bands must
  // come from top to bottom without gaps. Rows beyond the height are dropped.
  for (uint16_t y = 0; y < band.rows && s.rowsWritten < s.height; ++y) {
    const size_t coded = EncodeCutRow({data + y * bandRow, pixels}, s.coded + 2) + 1;
    // The count field is a u16. A row of 65535 pixels without repeats needs 517 record bytes on
    // top of its pixels and does not fit, so it is refused rather than written with a wrapped
    // count.
    if (coded > 0xFFFF) return kErrSourceCorrupt;
    s.coded[2 + coded - 1] = 0;
    s.coded[0] = static_cast<uint8_t>(coded);
    s.coded[1] = static_cast<uint8_t>(coded >> 8);
    if (Result r = WriteAll(dst->stream, s.coded, 2 + coded)) return r;
    ++s.rowsWritten;
  }
  return kOk;
}

}  // namespace

std::string CutPaletteName(const std::string& pictureName) {
  // Only a dot among the last four characters starts an extension. "picture.cut" becomes
  // "picture.PAL", while "picture.tiff" has its dot too far from the end and becomes
  // "picture.tiff.PAL".
  const size_t from = pictureName.size() > 4 ? pictureName.size() - 4 : 0;
  const size_t dot = pictureName.find_last_of('.');
  if (dot != std::string::npos && dot >= from) return pictureName.substr(0, dot + 1) + "PAL";
  return pictureName + ".PAL";
}

// Returns null both when there is no name to try and when the file does not open. A stream that is
// returned belongs to the caller, who must close it.
core::Stream* OpenCutPaletteFile(const ImageHeader* header) {
  const char* named = header->tags ? core::GetTag(header->tags, "CUTIPAL") : nullptr;
  std::string name;
  if (named && *named) {
    name = named;
  } else if (header->fileName && *header->fileName) {
    name = CutPaletteName(header->fileName);
  } else {
    return nullptr;
  }
  core::Stream* stream = nullptr;
  // The derived name ends in capitals, and the lookup without regard to case also finds a file
  // ending in "pal".
  if (core::OpenStream(&stream, name.c_str(), core::kStreamNoCase | core::kStreamRegularOnly) !=
      kOk) {
    return nullptr;
  }
  return stream;
}

Result LoadCutPalette(const ImageHeader* header, uint8_t* palette) {
  core::Stream* stream = OpenCutPaletteFile(header);
  // A missing palette file is no error, but one that opens and then breaks off fails the load, and
  // with it the opening of the picture.
  if (!stream) {
    GreyPalette(palette);
    return kOk;
  }
  // Entries above the file's maximum index stay black.
  std::memset(palette, 0, kPaletteBytes);
  uint8_t bytes[kPalHeaderBytes];
  Result r = ReadExact(stream, bytes, sizeof bytes);
  if (r == kOk) {
    core::ByteCursor cursor(bytes, sizeof bytes);
    // Skips to the file type at offset 6. The second skip, of 5 bytes, leads from there to the
    // maximum index at offset 12.
    cursor.Skip(6);
    const uint8_t fileType = cursor.U8();
    cursor.Skip(5);
    const auto maxIndex = static_cast<int16_t>(cursor.U16Le());
    if (fileType == kPalFileType) r = ReadPaletteEntries(stream, maxIndex, palette);
  } else {
    r = DataReadCode(r);
  }
  (void)stream->close(stream);
  return r;
}

// Five equal pixels in a run are coded with the count byte 0x85, five literal ones with 0x05. The
// output must have room for MaxCodedRowBytes, and the final 0 is left to WriteRows.
size_t EncodeCutRow(std::span<const uint8_t> row, uint8_t* out) {
  return EncodeRunsAndLiterals(
      row, out, kMaxRecord, [](size_t n) { return static_cast<uint8_t>(kRunBit | n); },
      [](size_t n) { return static_cast<uint8_t>(n); });
}

// --- Reader entry points ---

Result OpenHaloCutReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  // Cleared before the first possible return, so that close after an early failure finds no state
  // and does nothing.
  src->filterState = nullptr;
  src->done = 0;
  uint8_t bytes[kHeaderBytes];
  if (Result r = ReadExact(src->stream, bytes, sizeof bytes)) return r;
  core::ByteCursor cursor(bytes, sizeof bytes);
  const uint16_t width = cursor.U16Le();
  const uint16_t height = cursor.U16Le();
  // The third word must be 0. Anything else is reported as another flavour of file, not as a
  // damaged one.
  if (cursor.U16Le() != 0) return kErrSourceFlavor;
  // Besides being empty pictures, zero sides would break SetUpReader, which divides by the stride
  // and needs at least one row.
  if (width == 0 || height == 0) return kErrSourceCorrupt;
  auto* s = NewFilterState<CutReaderState>();
  if (!s) return kErrOutOfMemory;
  // From here on a failure leaves the state attached, and CloseHaloCutReader frees what was
  // allocated so far.
  src->filterState = s;
  s->width = width;
  s->height = height;
  s->palette = static_cast<uint8_t*>(core::MemAlloc(kPaletteBytes));
  if (!s->palette) return s->failure = kErrOutOfMemory;
  if (Result r = LoadCutPalette(src, s->palette)) return s->failure = r;
  if (Result r = SetUpReader(src, *s)) return s->failure = r;

  std::copy(std::begin(kCutDeclaredOps), std::end(kCutDeclaredOps), s->declaredOps);
  src->width = width;
  src->height = height;
  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  src->pitchX = kCutPitch;
  src->pitchY = kCutPitch;
  std::memcpy(src->tag, kCutTag, sizeof kCutTag);
  src->declaredOps = s->declaredOps;
  SetIndexedPalette(src, s->palette, 8, kCutPaletteFlags);
  // Searched in the palette attached just above, so these two lines must stay after it.
  src->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *src);
  src->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *src);
  return kOk;
}

Result ReadHaloCutBand(ImageHeader* src) {
  CutReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsLeft == 0, [&] { return ReadBand(src, *s); });
}

Result CloseHaloCutReader(ImageHeader* src) {
  CutReaderState* s = ReaderState(src);
  if (!s) return kOk;
  // The header points into the state, so it is detached before the palette and the state are
  // freed.
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->band);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

Result OpenHaloCutWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  // Width and height are u16 in the file, and OpenWriter casts them without a check of its own.
  if (!SidesFitSixteenBits(dst)) return kErrSourceCorrupt;
  auto* s = NewFilterState<CutWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  s->failure = OpenWriter(src, dst, *s);
  return s->failure;
}

Result WriteHaloCutBand(ImageHeader* dst) {
  CutWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  // A failed open or band is final: no further rows are added to a picture that already has a gap.
  if (s->failure) return s->failure;
  s->failure = WriteBandItems(dst, core::kOpPackedBand, [&](std::span<const uint8_t> band) {
    return WriteRows(dst, *s, band);
  });
  return s->failure;
}

Result CloseHaloCutWriter(ImageHeader* dst) {
  CutWriterState* s = WriterState(dst);
  if (!s) return kOk;
  Result result = s->failure;
  // The palette file joins only a complete picture: a failed or cut-off export leaves
  // neither file.
  if (result == kOk && s->rowsWritten >= s->height && !s->paletteTemp.empty()) {
    result = core::ReplaceWithTempFile(s->paletteTemp.c_str(), s->paletteName.c_str());
  }
  // Deletes the temp palette of a failed or incomplete picture. It has to run before the state,
  // which owns the name, is freed.
  RemovePaletteTemp(*s);
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeBlock(s->palette);
  FreeBlock(s->coded);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver haloCutReaderDriver = {OpenHaloCutReader, ReadHaloCutBand, CloseHaloCutReader,
                                            ""};
engine::FilterDriver haloCutWriterDriver = {OpenHaloCutWriter, WriteHaloCutBand, CloseHaloCutWriter,
                                            ""};

}  // namespace krpls::formats
