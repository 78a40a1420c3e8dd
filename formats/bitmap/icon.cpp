// Windows icon reader and writer.
//
// A 6-byte directory header (reserved 0, type 1, count), 16-byte entries (width, height,
// colour count, reserved, planes, bit count, bytes, offset), and at each entry's offset a
// 40-byte bitmap info header (height twice the icon's), 2^depth palette entries {blue,
// green, red, 0}, the colour rows bottom-up padded to 32 bits, then the 1-bit mask.
// Only the first image is read; images stored as PNG are refused (-1003), images of 16,
// 24 or 32 bits as a kind not read (-1017).
#include "formats/bitmap/icon.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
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

constexpr size_t kDirectoryBytes = 6;
constexpr size_t kEntryBytes = 16;
constexpr size_t kInfoBytes = 40;
constexpr uint16_t kResourceIcon = 1;
// The writer puts one entry after the directory header, so its image starts at 6 + 16 = 22. The
// same sum sizes the head buffer in WriteFileHead.
constexpr uint32_t kImageOffset = kDirectoryBytes + kEntryBytes;
constexpr uint16_t kIconPitch = 847;
constexpr char kIconTag[4] = "ICO";
constexpr char kFlavourKey[] = "ICOFLAV";
// Bounds the fixed buffers: a 64-pixel row at 8 bits is 64 bytes, and a 64 x 64 mask is 8 * 64 =
// 512 bytes. Taking a larger side means raising this too.
constexpr size_t kMaxSide = 64;

constexpr engine::DeclaredOp kIconDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {0, 0},
};

// --- Private state ---

struct IconState {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  uint32_t fileRowBytes = 0;
  uint32_t rowsKept = 0;  // writer: rows received
  // The first failure, kept so that later calls repeat it instead of going on with a half-read or
  // half-written icon.
  Result failure = kOk;
  uint8_t* palette = nullptr;
  uint8_t* image = nullptr;  // writer: the rows, top first, file row size each
  // The header points into this array, so it must be detached before the state is freed.
  engine::DeclaredOp declaredOps[std::size(kIconDeclaredOps)] = {};
};

IconState* StateOf(ImageHeader* header) {
  return header ? static_cast<IconState*>(header->filterState) : nullptr;
}

// Rounds the row's bits up to whole 32-bit words: 16 pixels at 4 bits are 64 bits, (64 + 31) / 32
// = 2 words, 8 bytes; 16 pixels at 1 bit need 2 bytes but take 4.
uint32_t FileRowBytes(uint32_t width, uint32_t depth) { return (depth * width + 31) / 32 * 4; }

// For reads after the directory has been accepted: from there on, an early end means a cut icon
// and not a file of another kind.
Result CutCode(Result r) { return r == kErrEndOfFile ? kErrUnexpectedEnd : r; }

// Shared by both sides. The palette must already hold its final colours, because the black and
// white indices are searched in it, and it must be attached before those searches, which take the
// header.
void SetIconFields(ImageHeader* header, IconState& s) {
  std::copy(std::begin(kIconDeclaredOps), std::end(kIconDeclaredOps), s.declaredOps);
  header->width = s.width;
  header->height = s.height;
  header->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  header->declaredOps = s.declaredOps;
  std::memcpy(header->tag, kIconTag, sizeof kIconTag);
  SetIndexedPalette(header, s.palette, s.depth);
  header->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *header);
  header->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *header);
}

// --- Reader ---

bool SideTaken(uint8_t side) { return side == 16 || side == 32 || side == 64; }

// The depth the entry's colour count gives; 0 with reserved 0 leaves it to the info
// header's bit count. 0 for a count not taken.
uint8_t DepthOfCount(uint8_t count, uint8_t reserved, uint16_t bitCount) {
  // The reserved byte serves as the high byte of the count, so count 0 with reserved 1 gives 256
  // and 8 bits. A count of 8 also gives 4 bits, as there is no 3-bit storage here.
  switch (count | reserved << 8) {
    case 2: return 1;
    case 8:
    case 16: return 4;
    case 256: return 8;
    case 0: return bitCount == 1 || bitCount == 4 || bitCount == 8 ? static_cast<uint8_t>(bitCount) : 0;
    default: return 0;
  }
}

// What is allocated here belongs to the state at once, so the early returns free nothing and leave
// that to CloseIconReader.
Result OpenReader(ImageHeader* src, IconState& s) {
  core::Stream* stream = src->stream;
  uint8_t head[kDirectoryBytes + kEntryBytes];
  if (Result r = ReadExact(stream, head, sizeof head)) return r == kErrEndOfFile ? kErrSourceFlavor : r;
  core::ByteCursor c(head, sizeof head);
  const uint16_t reserved = c.U16Le();
  const uint16_t type = c.U16Le();
  c.Skip(2);
  const uint8_t width = c.U8();
  const uint8_t height = c.U8();
  const uint8_t count = c.U8();
  const uint8_t countHigh = c.U8();
  // Passes over the entry's planes, bit count and byte size; the info header's own planes and bit
  // count are used instead.
  c.Skip(8);
  const uint32_t offset = c.U32Le();
  if (reserved != 0 || type != kResourceIcon || !SideTaken(width) || !SideTaken(height)) {
    return kErrSourceFlavor;
  }
  if (Result r = SeekFromStart(stream, offset)) return r;
  uint8_t info[kInfoBytes];
  if (Result r = ReadExact(stream, info, sizeof info)) return CutCode(r);
  core::ByteCursor i(info, sizeof info);
  const uint32_t size = i.U32Le();  // a PNG image starts 0x89 'P' 'N' 'G' and fails here
  // Passes over the info header's width and doubled height; the sides come from the directory
  // entry.
  i.Skip(8);
  const uint16_t planes = i.U16Le();
  const uint16_t bitCount = i.U16Le();
  const uint32_t compression = i.U32Le();
  if (size != kInfoBytes || planes != 1 || compression != 0) return kErrSourceFlavor;
  s.depth = DepthOfCount(count, countHigh, bitCount);
  // A sound icon of 16, 24 or 32 bits is of a kind not read.
  if (s.depth == 0 && (count | countHigh << 8) == 0 && bitCount > 8 && bitCount <= 32 &&
      bitCount % 8 == 0) {
    return kErrSourceCorrupt;
  }
  if (s.depth == 0) return kErrSourceFlavor;
  s.width = width;
  s.height = height;
  s.fileRowBytes = FileRowBytes(width, s.depth);
  const size_t entries = size_t{1} << s.depth;
  s.palette = static_cast<uint8_t*>(core::MemAlloc(3 * entries));
  if (!s.palette) return kErrOutOfMemory;
  uint8_t quads[4 * 256];
  // The largest palette, 256 entries of 4 bytes, just fills quads. Reading the full 2^depth
  // entries also leaves the stream at the first pixel row, where ReadImage goes on without a seek.
  if (Result r = ReadExact(stream, quads, 4 * entries)) return CutCode(r);
  // Turns blue, green, red, 0 into the red, green, blue triples the header's palette uses.
  for (size_t e = 0; e < entries; ++e) {
    s.palette[3 * e] = quads[4 * e + 2];
    s.palette[3 * e + 1] = quads[4 * e + 1];
    s.palette[3 * e + 2] = quads[4 * e];
  }
  SetIconFields(src, s);
  src->pitchX = kIconPitch;
  src->pitchY = kIconPitch;
  return kOk;
}

Result ReadImage(ImageHeader* src, IconState& s) {
  const uint32_t bandRow = raster::PackedRowBytes(s.width, s.depth);
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{bandRow} * s.height;
  auto* band = static_cast<uint8_t*>(core::MemAlloc(payloadBytes));
  if (!band) return kErrInsufficientMemory;
  uint8_t row[kMaxSide];
  Result r = kOk;
  // The decrement comes after the test, so the unsigned counter runs from height - 1 down to 0
  // without wrapping: the file's first row lands in the band's last.
  for (uint16_t y = s.height; y-- > 0 && r == kOk;) {
    r = CutCode(ReadExact(src->stream, row, s.fileRowBytes));
    // Copies the band's row size, not the file's, which drops the 32-bit padding. This relies on
    // the band row being no longer than the file row.
    std::memcpy(band + raster::kBandHeaderBytes + size_t{y} * bandRow, row, bandRow);
  }
  if (r == kOk) {
    raster::PackedBandHeader header;
    header.width = s.width;
    header.rows = s.height;
    header.bitsPerPixel = s.depth;
    r = raster::WritePackedBandHeader(header, {band, payloadBytes});
  }
  if (r == kOk) r = WriteOpItem(src, engine::GraphicalOp::PackedBand, band, payloadBytes);
  // The buffer is freed whether or not the item was written, so nothing may point into it after
  // WriteOpItem.
  FreeBlock(band);
  if (r == kOk) src->done = 1;
  return r;
}

// --- Writer ---

uint8_t WriterDepth(unsigned depth) {
  // Depths above 8 end at 8 as well, so the destination becomes an indexed picture whatever depth
  // it came with.
  if (depth <= 1) return 1;
  return depth <= 4 ? 4 : 8;
}

void SizeByFlavour(const ImageHeader* dst, IconState& s) {
  const char* value = dst->tags ? core::GetTag(dst->tags, kFlavourKey) : nullptr;
  // The default stands for a missing tag table, a missing tag and an unknown value alike. The
  // 32x16 case changes the height alone because the width is already 32.
  s.width = s.height = 32;
  if (value && core::StrCmpNoCase(value, "64x64") == 0) s.width = s.height = 64;
  if (value && core::StrCmpNoCase(value, "32x16") == 0) s.height = 16;
}

Result WriteFileHead(ImageHeader* dst, const IconState& s) {
  const size_t entries = size_t{1} << s.depth;
  // Colour bits and one mask bit per pixel: 32 x 32 at 4 bits is 5 * 1024 / 8 = 640 bytes, 512 of
  // colour and 128 of mask. The sum is exact because the widths written, 32 and 64, need no row
  // padding.
  const uint32_t imageBytes = (s.depth + 1u) * s.width * s.height / 8;
  uint8_t bytes[kImageOffset + kInfoBytes + 4 * 256] = {};
  core::ByteWriter w(std::span<uint8_t>(bytes, sizeof bytes));
  w.PutU16Le(0);
  w.PutU16Le(kResourceIcon);
  w.PutU16Le(1);
  w.PutU8(static_cast<uint8_t>(s.width));
  w.PutU8(static_cast<uint8_t>(s.height));
  w.PutU8(static_cast<uint8_t>(entries & 0xFF));  // 256 colours: count 0, reserved 0
  w.PutU8(0);
  w.PutU16Le(0);
  w.PutU16Le(0);
  // The entry counts everything from the info header on: at 32 x 32 and 4 bits, 640 + 64 + 40 =
  // 744.
  w.PutU32Le(imageBytes + static_cast<uint32_t>(4 * entries) + kInfoBytes);
  w.PutU32Le(kImageOffset);
  w.PutU32Le(kInfoBytes);
  w.PutU32Le(s.width);
  // Twice the height, since the colour rows and the mask rows are counted together.
  w.PutU32Le(2u * s.height);
  w.PutU16Le(1);
  w.PutU16Le(s.depth);
  w.PutU32Le(0);
  w.PutU32Le(imageBytes);
  // The last 16 of the info header's 40 bytes: resolution and colour counts, left at 0.
  w.PutFill(0, 16);
  for (size_t e = 0; e < entries; ++e) {
    w.PutU8(s.palette[3 * e + 2]);
    w.PutU8(s.palette[3 * e + 1]);
    w.PutU8(s.palette[3 * e]);
    w.PutU8(0);
  }
  return WriteAll(dst->stream, bytes, w.position());
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, IconState& s) {
  SizeByFlavour(dst, s);
  s.depth = WriterDepth(dst->bitsPerPixel);
  s.fileRowBytes = FileRowBytes(s.width, s.depth);
  const size_t entries = size_t{1} << s.depth;
  s.palette = static_cast<uint8_t*>(core::MemAlloc(3 * entries));
  s.image = static_cast<uint8_t*>(core::MemAlloc(size_t{s.fileRowBytes} * s.height));
  // Checked after both allocations; if one succeeded, the state owns it and the close frees it.
  if (!s.palette || !s.image) return kErrOutOfMemory;
  std::memset(s.palette, 0, 3 * entries);
  // Rows that do not arrive, and the right part of narrow ones, stay at index 0.
  std::memset(s.image, 0, size_t{s.fileRowBytes} * s.height);
  // Attached before the build so that BuildOutputPalette finds the storage and depth in the
  // destination header. The code for a palette fixed by the filter is accepted as success.
  SetIndexedPalette(dst, s.palette, s.depth);
  const Result built = raster::BuildOutputPalette(*src, *dst);
  if (built != kOk && built != raster::kPaletteFixedByFilter) return built;
  SetIconFields(dst, s);
  dst->bitsPerPixel = s.depth;
  // The head, palette included, goes out at open, so later changes to the palette would not reach
  // the file.
  return WriteFileHead(dst, s);
}

Result KeepRows(IconState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (Result r = raster::ReadPackedBandHeader(payload, &band)) return r;
  if (raster::StorageBits(band.bitsPerPixel) != s.depth) return kErrInvalidOp;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const size_t bandRow = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  // A wider band is cut at the right, a narrower one fills the left part of the row.
  const size_t copy = std::min<size_t>(bandRow, s.fileRowBytes);
  // Rows are placed in order of arrival, going on from the last band, and those past the icon's
  // height are dropped.
  for (uint16_t y = 0; y < band.rows && s.rowsKept < s.height; ++y, ++s.rowsKept) {
    std::memcpy(s.image + size_t{s.rowsKept} * s.fileRowBytes, data + y * bandRow, copy);
  }
  return kOk;
}

Result WriteImageAndMask(ImageHeader* dst, const IconState& s) {
  for (uint16_t y = s.height; y-- > 0;) {
    if (Result r = WriteAll(dst->stream, s.image + size_t{y} * s.fileRowBytes, s.fileRowBytes)) {
      return r;
    }
  }
  uint8_t mask[kMaxSide / 8 * kMaxSide] = {};
  // 32 x 32 takes 4 * 32 = 128 mask bytes, 64 x 64 the whole 512. A 0 bit marks an opaque pixel.
  return WriteAll(dst->stream, mask, FileRowBytes(s.width, 1) * size_t{s.height});
}

void ReleaseState(ImageHeader* header, IconState* s) {
  // The header must let go of the palette and the operator list before their memory is freed.
  DetachFromState(header, s->palette, s->declaredOps);
  FreeBlock(s->palette);
  FreeBlock(s->image);
  FreeFilterState(s);
  header->filterState = nullptr;
}

}  // namespace

// --- Reader entry points ---

Result OpenIconReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  src->filterState = nullptr;
  src->done = 0;
  auto* s = NewFilterState<IconState>();
  if (!s) return kErrOutOfMemory;
  // Attached before the file is read, so a failed open leaves its code and its palette where the
  // read and close calls find them.
  src->filterState = s;
  return s->failure = OpenReader(src, *s);
}

Result ReadIconBand(ImageHeader* src) {
  IconState* s = StateOf(src);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  if (src->done) return kOk;
  const Result r = Aborted(src) ? kErrUserAbort : ReadImage(src, *s);
  if (r != kOk) {
    s->failure = r;
    // Set after a failure too, so a caller that loops until done stops.
    src->done = 1;
  }
  return r;
}

Result CloseIconReader(ImageHeader* src) {
  if (IconState* s = StateOf(src)) ReleaseState(src, s);
  return kOk;
}

// --- Writer entry points ---

Result OpenIconWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  auto* s = NewFilterState<IconState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  return s->failure = OpenWriter(src, dst, *s);
}

Result WriteIconBand(ImageHeader* dst) {
  IconState* s = StateOf(dst);
  // Nothing is written to the stream here: the file wants the bottom row first, so KeepRows
  // gathers the picture and the close writes it.
  return WriteBandsKeepingFailure(dst, s, core::kOpPackedBand,
                                  [&](std::span<const uint8_t> band) { return KeepRows(*s, band); });
}

Result CloseIconWriter(ImageHeader* dst) {
  IconState* s = StateOf(dst);
  if (!s) return kOk;
  // After an earlier failure no pixels are written and the stored code is returned; the state is
  // released either way.
  const Result result = s->failure ? s->failure : WriteImageAndMask(dst, *s);
  ReleaseState(dst, s);
  return result;
}

engine::FilterDriver iconReaderDriver = {OpenIconReader, ReadIconBand, CloseIconReader, ""};
engine::FilterDriver iconWriterDriver = {OpenIconWriter, WriteIconBand, CloseIconWriter, ""};

}  // namespace krpls::formats
