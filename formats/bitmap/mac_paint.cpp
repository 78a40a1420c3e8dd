// MacPaint reader and writer.
//
// Plain files: a 512-byte header whose first four bytes hold the version (big-endian 2),
// then the picture. MacBinary files: 128 bytes with the file type "PNTG" at 65, then the
// plain file. The picture is 720 rows of 72 bytes, bit 1 black, each row packed on its
// own; no packet crosses a row's end. A file that ends early ends in white rows.
#include "formats/bitmap/mac_paint.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/packbits.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr uint16_t kWidth = 576;
constexpr uint16_t kHeight = 720;
constexpr size_t kRowBytes = kWidth / 8;
constexpr size_t kPlainHeaderBytes = 512;
// When present, the MacBinary block comes before the plain header, so the picture starts at 128 +
// 512 = 640 instead of 512.
constexpr size_t kMacBinaryBytes = 128;
constexpr size_t kFileTypeOffset = 65;
constexpr uint32_t kVersion = 2;
constexpr char kFileType[] = "PNTG";
constexpr char kTypeAndCreator[] = "PNTGMPNT";
constexpr size_t kMacBinaryVersionOffset = 73;
constexpr size_t kMacBinaryFlagsOffset = 81;
constexpr uint8_t kMacBinaryFlags = 0x88;
constexpr size_t kMaxRun = 128;
// Room for the worst coded row. Each repeat packet saves at least one byte, which pays for the
// literal header that may follow it, so n source bytes code to at most n + 1. A white filler adds
// 2, giving at most 71 + 1 + 2 = 74.
constexpr size_t kMaxCodedRow = 80;
constexpr int32_t kMaxWriterWidth = 65535;
// In the units that make 3528 equal 72 dpi, 846 is about 300 dpi (3528 * 72 / 846), so pages read
// and pages written state different physical sizes.
constexpr uint16_t kReaderPitch = 846;
constexpr uint16_t kWriterPitch = 3528;  // 72 dpi
constexpr uint8_t kMacPaletteFlags = engine::kPalettePresent | engine::kPaletteFixed;
constexpr char kMacTag[4] = "MAC";
constexpr char kFlavourKey[] = "MACFLAV";
constexpr char kFlavourMacBinary[] = "MacBinary";
constexpr size_t kInputChunkBytes = 4096;

constexpr engine::DeclaredOp kReaderDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {0, 0},
};
constexpr engine::DeclaredOp kWriterDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::Palette), 0},
    {0, 0},
};

// --- Private state ---

struct MacPaintState {
  // Rows delivered or written so far, 0 to 720. It moves on only after success, so it is also the
  // top row of the next band.
  uint16_t rowsDone = 0;
  uint16_t rowsPerBand = 0;
  // Lives here and not in DecodeRow because a packet may be split between two input chunks.
  PackBitsState packBits;
  uint8_t* input = nullptr;  // reader: a chunk of file bytes
  // Bytes inputBegin to inputEnd are read but not yet decoded. They carry over from row to row, as
  // chunks do not end where rows do.
  size_t inputBegin = 0;
  size_t inputEnd = 0;
  bool atEnd = false;  // the file has no more bytes: the rest is white
  Result failure = kOk;
  // Stream errors only, kept apart from failure because this is what closing the writer returns.
  Result streamFailure = kOk;
  uint8_t palette[6] = {};
  // Sized for the longer writer list; the shorter reader list leaves the zero entries behind it
  // untouched.
  engine::DeclaredOp declaredOps[std::size(kWriterDeclaredOps)] = {};
};

MacPaintState* StateOf(ImageHeader* header) {
  return header ? static_cast<MacPaintState*>(header->filterState) : nullptr;
}

// Fills the header the same way for both directions, replacing whatever size it held with 576 x
// 720. The header then points at the palette and operator list inside the state, so both must be
// detached before the state is freed.
void SetMacPaintFields(ImageHeader* header, MacPaintState& s) {
  header->width = kWidth;
  header->height = kHeight;
  header->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  std::memcpy(header->tag, kMacTag, sizeof kMacTag);
  std::memset(s.palette, 0xFF, 3);  // white, then black
  std::memset(s.palette + 3, 0, 3);
  SetIndexedPalette(header, s.palette, 1, kMacPaletteFlags);
  header->whiteIndex = 0;
  header->blackIndex = 1;
  header->declaredOps = s.declaredOps;
}

// --- Reader ---

Result FindPicture(core::Stream* stream, uint64_t* start) {
  uint8_t version[4];
  if (Result r = ReadExact(stream, version, sizeof version)) return r;
  const uint32_t value = uint32_t{version[0]} << 24 | uint32_t{version[1]} << 16 |
                         uint32_t{version[2]} << 8 | version[3];
  *start = kPlainHeaderBytes;
  if (value == kVersion) return kOk;
  if (Result r = SeekFromStart(stream, kFileTypeOffset)) return r;
  uint8_t type[4];
  if (Result r = ReadExact(stream, type, sizeof type)) return r;
  if (std::memcmp(type, kFileType, sizeof type) == 0) *start = kMacBinaryBytes + kPlainHeaderBytes;
  return kOk;
}

// One row: packets until 72 bytes are filled; past the file's end the row stays white.
Result DecodeRow(core::Stream* stream, MacPaintState& s, uint8_t* row) {
  size_t filled = 0;
  while (filled < kRowBytes && !s.atEnd) {
    const PackBitsProgress step =
        DecodePackBits(s.packBits, {s.input + s.inputBegin, s.inputEnd - s.inputBegin},
                       {row + filled, kRowBytes - filled});
    s.inputBegin += step.consumed;
    filled += step.produced;
    // Any progress means another try with what is left. Only a call that neither takes nor yields
    // bytes leads to a read, which overwrites the chunk from its start.
    if (step.consumed != 0 || step.produced != 0) continue;
    // The packets need more bytes.
    const size_t got = stream->read(stream, s.input, kInputChunkBytes);
    // A read of nothing is either the normal end, which turns the rest of the picture white, or a
    // stream error, which is returned.
    if (got == 0) {
      const Result r = EndOfDataCode(stream->error);
      if (r != kErrEndOfFile) return r;
      s.atEnd = true;
    }
    s.inputBegin = 0;
    s.inputEnd = got;
  }
  // Closes the packet state at the row's edge so that the next row starts with a new packet.
  EndPackBitsRow(s.packBits);
  return kOk;
}

Result ReadBand(ImageHeader* src, MacPaintState& s) {
  // The last band is cut to the rows left: with 100 rows a band, the one starting at row 700 gets
  // 20.
  const auto rows = static_cast<uint16_t>(std::min<uint32_t>(s.rowsPerBand, kHeight - s.rowsDone));
  uint8_t* item = NewBilevelBandItem(kWidth, s.rowsDone, rows);
  if (!item) return kErrOutOfMemory;
  // DecodeRow writes only the bytes the packets yield, so white rows after an early end depend on
  // this buffer starting out as zeros. Rows lie 72 bytes apart.
  uint8_t* data = item + raster::kBandHeaderBytes;
  Result result = kOk;
  for (uint16_t y = 0; y < rows && result == kOk; ++y) {
    result = DecodeRow(src->stream, s, data + size_t{y} * kRowBytes);
  }
  if (result == kOk && core::OpFileWriteBuiltItem(src->opFile, item) < 0) result = kErrDiskFull;
  (void)core::OpFileFreeItem(item);
  if (result != kOk) return result;
  s.rowsDone = static_cast<uint16_t>(s.rowsDone + rows);
  if (s.rowsDone >= kHeight) src->done = 1;
  return kOk;
}

Result OpenReader(ImageHeader* src, MacPaintState& s) {
  uint64_t start = 0;
  if (Result r = FindPicture(src->stream, &start)) return r;
  // FindPicture has read 4 or 69 bytes by now, so the position must be set in either case.
  if (Result r = SeekFromStart(src->stream, start)) return r;
  std::copy(std::begin(kReaderDeclaredOps), std::end(kReaderDeclaredOps), s.declaredOps);
  SetMacPaintFields(src, s);
  src->pitchX = kReaderPitch;
  src->pitchY = kReaderPitch;
  s.input = static_cast<uint8_t*>(core::MemAlloc(kInputChunkBytes));
  if (!s.input) return kErrOutOfMemory;
  return BilevelBandRows(src, kWidth, &s.rowsPerBand);
}

// --- Writer ---

bool WantsMacBinary(const ImageHeader* dst) {
  // No tag list, no such tag or any other value gives a plain file; letter case does not matter.
  const char* value = dst->tags ? core::GetTag(dst->tags, kFlavourKey) : nullptr;
  return value && core::StrCmpNoCase(value, kFlavourMacBinary) == 0;
}

Result WriteFileHeader(ImageHeader* dst) {
  const bool macBinary = WantsMacBinary(dst);
  uint8_t block[kMacBinaryBytes + kPlainHeaderBytes] = {};
  uint8_t* plain = block;
  if (macBinary) {
    // Eight bytes without the terminator fill 65 to 72, just short of the version byte at 73.
    std::memcpy(block + kFileTypeOffset, kTypeAndCreator, std::strlen(kTypeAndCreator));
    block[kMacBinaryVersionOffset] = 1;
    block[kMacBinaryFlagsOffset] = kMacBinaryFlags;
    plain = block + kMacBinaryBytes;
  }
  // The block is zeroed, so setting the fourth byte alone gives the big-endian 2 that FindPicture
  // looks for.
  plain[3] = kVersion;
  return WriteAll(dst->stream, block, macBinary ? sizeof block : kPlainHeaderBytes);
}

Result WritePlanarRows(ImageHeader* dst, MacPaintState& s, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  // Bands with another number of planes are skipped without an error and do not advance rowsDone.
  if (band.planes != 1) return kOk;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t bandRow = raster::PlanarRowBytes(band.width);
  // Only the bytes holding pixels are coded, not the padding up to bandRow: a width of 100 gives
  // 13 bytes, and the encoder adds 59 white ones.
  const size_t used = (size_t{band.width} + 7) / 8;
  uint8_t coded[kMaxCodedRow];
  // Rows beyond the 720th are dropped silently.
  for (uint16_t y = 0; y < band.rows && s.rowsDone < kHeight; ++y, ++s.rowsDone) {
    const size_t n = PackBitsEncodeRow({data + y * bandRow, used}, coded);
    if (Result r = WriteAll(dst->stream, coded, n)) return s.streamFailure = r;
  }
  return kOk;
}

}  // namespace

// --- Reader entry points ---

Result OpenMacPaintReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return StartReader<MacPaintState>(src, [&](MacPaintState& s) { return OpenReader(src, s); });
}

Result ReadMacPaintBand(ImageHeader* src) {
  MacPaintState* s = StateOf(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDone >= kHeight, [&] { return ReadBand(src, *s); });
}

Result CloseMacPaintReader(ImageHeader* src) {
  MacPaintState* s = StateOf(src);
  if (!s) return kOk;
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->input);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- Writer entry points ---

size_t PackBitsEncodeRow(std::span<const uint8_t> row, uint8_t* out) {
  const size_t n = std::min(row.size(), kRowBytes);
  size_t o = 0;
  size_t literalStart = 0;
  const auto flushLiterals = [&](size_t end) {
    if (end == literalStart) return;
    // A literal header is the count less one; with at most 72 bytes in a row it stays below 128,
    // where repeat headers begin.
    out[o++] = static_cast<uint8_t>(end - literalStart - 1);
    std::memcpy(out + o, row.data() + literalStart, end - literalStart);
    o += end - literalStart;
  };
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < kMaxRun && row[i + run] == row[i]) ++run;
    // A pair stays among the literals, since a repeat packet for it would also take two bytes and
    // could split the literal in two.
    if (run >= 3) {
      flushLiterals(i);
      out[o++] = static_cast<uint8_t>(257 - run);
      out[o++] = row[i];
      literalStart = i + run;
    }
    i += run;
  }
  flushLiterals(n);
  if (n < kRowBytes) {
    const size_t white = kRowBytes - n;
    // A repeat packet stands for at least two bytes, so a single white byte goes out as a literal
    // of one.
    out[o++] = static_cast<uint8_t>(white == 1 ? 0 : 257 - white);
    out[o++] = 0;
  }
  return o;
}

Result OpenMacPaintWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst || !dst->stream) return kErrDestinationTypeUnsupported;
  // Cleared before anything can fail, so that closing after a refused open finds no state to free.
  dst->filterState = nullptr;
  // Must come before SetMacPaintFields, which overwrites the width. Widths from 577 up to the
  // limit pass and lose their right-hand columns in the encoder.
  if (dst->width > kMaxWriterWidth) return kErrImageTooWide;
  auto* s = NewFilterState<MacPaintState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  std::copy(std::begin(kWriterDeclaredOps), std::end(kWriterDeclaredOps), s->declaredOps);
  SetMacPaintFields(dst, *s);
  dst->pitchX = kWriterPitch;
  dst->pitchY = kWriterPitch;
  // The state stays attached after a failed header write; CloseMacPaintWriter frees it and returns
  // the same error again.
  if (Result r = WriteFileHeader(dst)) return s->failure = s->streamFailure = r;
  return kOk;
}

Result WriteMacPaintBand(ImageHeader* dst) {
  MacPaintState* s = StateOf(dst);
  return WriteBandsKeepingFailure(dst, s, core::kOpPlanarBand, [&](std::span<const uint8_t> band) {
    return WritePlanarRows(dst, *s, band);
  });
}

Result CloseMacPaintWriter(ImageHeader* dst) {
  MacPaintState* s = StateOf(dst);
  if (!s) return kOk;
  // Copied out first because the state is gone by the time it is returned.
  const Result result = s->streamFailure;
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver macPaintReaderDriver = {OpenMacPaintReader, ReadMacPaintBand,
                                             CloseMacPaintReader, ""};
engine::FilterDriver macPaintWriterDriver = {OpenMacPaintWriter, WriteMacPaintBand,
                                             CloseMacPaintWriter, ""};

}  // namespace krpls::formats
