// IBM Storyboard reader.
//
// Five kinds of screen picture: 1, 3 and 7 hold four bit planes after offset 2048, each
// plane a sequence of byte columns running down all rows, coded with runs and literals
// that may cross column and plane ends; 10 and 11 hold byte rows after 1856 and 2816,
// coded with codes that may cross row ends (kind 11 also copies from the row above and
// takes 16-bit counts). A kind-7 picture with a zero palette flag takes its colours from
// the colour registers, as kind 3.
//
// A row code that runs past a band's last row is carried as what is left of it (its
// kind, count and byte), so counts of any size cross bands.
#include "formats/bitmap/storyboard.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kHeaderBytes = 128;
constexpr size_t kSignatureOffset = 1;
constexpr size_t kRegistersOffset = 13;
constexpr size_t kRegisterCount = 16;
constexpr size_t kPaletteFlagOffset = 55;
constexpr size_t kColoursOffset = 56;
constexpr size_t kRowPaletteBytes = 768;  // after the header: 256 red, 256 green, 256 blue

constexpr uint16_t kPlaneSignature = 0xC184;
constexpr uint16_t kKind10Signature = 0xC185;
constexpr uint16_t kKind11Signature = 0xC186;
constexpr uint32_t kPlaneDataOffset = 2048;
constexpr uint32_t kKind10DataOffset = 1856;
constexpr uint32_t kKind11DataOffset = 2816;
constexpr int kPlanes = 4;

constexpr uint16_t kStoryboardPitch = 847;
constexpr uint16_t kPlaneHeaderFlags =
    engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
constexpr uint16_t kRowHeaderFlags =
    engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;

// Where colour register i goes in the palette.
constexpr uint8_t kFirstOrder[kRegisterCount] = {0, 15, 6,  9, 5,  10, 4,  11,
                                                 8, 7,  14, 1, 13, 2,  12, 3};
constexpr uint8_t kSecondOrder[kRegisterCount] = {0, 15, 6,  9, 3,  12, 2,  13,
                                                  8, 7,  14, 1, 11, 4,  10, 5};

// Plane codes: bit 7 a run of the next byte, else literals; the count in bits 0-6.
constexpr uint8_t kRunFlag = 0x80;
constexpr uint8_t kCountMask = 0x7F;

enum class Kind : uint8_t { kPlanes1 = 1, kPlanes3 = 3, kPlanes7 = 7, kRows10 = 10, kRows11 = 11 };

// --- Private state ---

// What is left of a row code when its row (or band) ended.
enum class CodeKind : uint8_t { kNone, kLiteral, kRepeat, kCopyAbove };

struct PendingCode {
  CodeKind kind = CodeKind::kNone;
  uint32_t left = 0;
  uint8_t value = 0;
};

struct StoryboardReaderState {
  Kind kind;
  uint16_t width;
  uint16_t height;
  uint16_t rowsDelivered;
  uint16_t rowsPerBand;
  uint32_t stride;
  PendingCode pending;
  uint8_t* previousRow;  // kind 11: the row above the band's first row
  uint8_t* palette;
  Result failure;
  engine::DeclaredOp declaredOps[2];
};

StoryboardReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<StoryboardReaderState*>(header->filterState) : nullptr;
}

bool IsPlaneKind(Kind kind) {
  return kind == Kind::kPlanes1 || kind == Kind::kPlanes3 || kind == Kind::kPlanes7;
}

// --- Header and palette ---

// The kind's signature and check values, or -1003.
Result CheckKind(uint16_t kind, uint16_t signature, uint16_t check1, uint16_t check2) {
  switch (kind) {
    case 1:
      return signature == kPlaneSignature && check1 == 4 && check2 == 1 ? kOk : kErrSourceFlavor;
    case 3:
    case 7:
      return signature == kPlaneSignature && check1 == 4 && check2 == 2 ? kOk : kErrSourceFlavor;
    case 10:
      return signature == kKind10Signature && check1 == 2 && check2 == 1 ? kOk : kErrSourceFlavor;
    case 11:
      return signature == kKind11Signature && check1 == 4 && check2 == 2 ? kOk : kErrSourceFlavor;
    default:
      return kErrSourceFlavor;
  }
}

// Two bits a component: the two-thirds bit and the one-third bit.
uint8_t RegisterComponent(uint8_t reg, int twoThirdsBit, int oneThirdBit) {
  const bool two = reg & (1u << twoThirdsBit);
  const bool one = reg & (1u << oneThirdBit);
  return static_cast<uint8_t>((two ? 170 : 0) + (one ? 85 : 0));
}

void FillRegisterPalette(const uint8_t* header, const uint8_t (&order)[kRegisterCount],
                         uint8_t* palette) {
  for (size_t i = 0; i < kRegisterCount; ++i) {
    const uint8_t reg = header[kRegistersOffset + i];
    uint8_t* entry = palette + 3 * size_t{order[i]};
    entry[0] = RegisterComponent(reg, 2, 5);
    entry[1] = RegisterComponent(reg, 1, 4);
    entry[2] = RegisterComponent(reg, 0, 3);
  }
}

void FillKind7Palette(const uint8_t* header, uint8_t* palette) {
  for (size_t i = 0; i < kRegisterCount; ++i) {
    uint8_t* entry = palette + 3 * size_t{kSecondOrder[i]};
    for (size_t c = 0; c < 3; ++c) {
      entry[c] = static_cast<uint8_t>((header[kColoursOffset + 3 * i + c] & 0x3F) * 4);
    }
  }
}

Result ReadRowPalette(core::Stream* stream, uint8_t* palette) {
  uint8_t planes[kRowPaletteBytes];
  if (Result r = ReadExact(stream, planes, sizeof planes)) return r;
  for (size_t i = 0; i < 256; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      palette[3 * i + c] = static_cast<uint8_t>(planes[256 * c + i] * 4);
    }
  }
  return kOk;
}

// --- Plane bands ---

// Decodes the plane data from its start, keeping the bytes of rows first .. first + rows
// - 1 in the band's planes. The end of the data or of the last plane ends it.
void DecodeStoryboardRows(core::Stream* stream, const StoryboardReaderState& s, uint8_t* planes,
                          uint16_t first, uint16_t rows) {
  const uint64_t planeBytes = uint64_t{s.stride} * s.height;
  const uint64_t total = planeBytes * kPlanes;
  const size_t bandPlaneBytes = size_t{rows} * s.stride;
  uint64_t at = 0;
  auto put = [&](uint8_t value) {
    const uint32_t plane = static_cast<uint32_t>(at / planeBytes);
    const uint64_t inPlane = at % planeBytes;
    const auto column = static_cast<uint32_t>(inPlane / s.height);
    const auto row = static_cast<uint32_t>(inPlane % s.height);
    if (row >= first && row < uint32_t{first} + rows) {
      planes[plane * bandPlaneBytes + (row - first) * size_t{s.stride} + column] = value;
    }
    ++at;
  };
  while (at < total) {
    const int code = ReadByte(stream);
    if (code < 0) return;
    const uint32_t count = static_cast<uint32_t>(code) & kCountMask;
    if (code & kRunFlag) {
      const int value = ReadByte(stream);
      if (value < 0) return;
      for (uint32_t i = 0; i < count && at < total; ++i) put(static_cast<uint8_t>(value));
      continue;
    }
    for (uint32_t i = 0; i < count && at < total; ++i) {
      const int value = ReadByte(stream);
      if (value < 0) return;
      put(static_cast<uint8_t>(value));
    }
  }
}

// --- Row bands ---

// The next code of a row picture as what it asks for: a count and how to fill.
Result ReadRowCode(core::Stream* stream, Kind kind, PendingCode* code) {
  const int byte = ReadByte(stream);
  if (byte < 0) return byte;
  auto u16 = [stream](uint32_t* out) -> Result {
    const int lo = ReadByte(stream);
    if (lo < 0) return lo;
    const int hi = ReadByte(stream);
    if (hi < 0) return hi;
    *out = static_cast<uint32_t>(lo | hi << 8);
    return kOk;
  };
  auto repeatOf = [stream, code](uint32_t count) -> Result {
    const int value = ReadByte(stream);
    if (value < 0) return value;
    *code = {CodeKind::kRepeat, count, static_cast<uint8_t>(value)};
    return kOk;
  };
  if (byte < 0x7F) {
    *code = {CodeKind::kLiteral, static_cast<uint32_t>(byte), 0};
    return kOk;
  }
  if (byte >= 0x80 && byte <= 0xFC) return repeatOf(static_cast<uint32_t>(byte) & kCountMask);
  if (kind == Kind::kRows10) {
    if (byte == 0x7F) {
      *code = {CodeKind::kLiteral, 127, 0};
      return kOk;
    }
    return repeatOf(static_cast<uint32_t>(byte - 0xFD + 125));
  }
  uint32_t count = 0;
  switch (byte) {
    case 0x7F:
      if (Result r = u16(&count)) return r;
      *code = {CodeKind::kLiteral, count, 0};
      return kOk;
    case 0xFD:
      if (Result r = u16(&count)) return r;
      *code = {CodeKind::kCopyAbove, count, 0};
      return kOk;
    case 0xFE: {
      const int n = ReadByte(stream);
      if (n < 0) return n;
      *code = {CodeKind::kCopyAbove, static_cast<uint32_t>(n), 0};
      return kOk;
    }
    default:
      if (Result r = u16(&count)) return r;
      return repeatOf(count);
  }
}

// Fills one row from its start: first what is left of the last code, then new codes
// until the row is full; a code longer than the room left is carried on.
Result DecodeRow(core::Stream* stream, StoryboardReaderState& s, uint8_t* row,
                 const uint8_t* above) {
  uint32_t x = 0;
  while (x < s.width) {
    PendingCode& code = s.pending;
    if (code.left == 0) {
      if (Result r = ReadRowCode(stream, s.kind, &code)) return r;
      continue;
    }
    const uint32_t n = std::min<uint32_t>(code.left, s.width - x);
    switch (code.kind) {
      case CodeKind::kLiteral:
        if (Result r = ReadExact(stream, row + x, n)) return r;
        break;
      case CodeKind::kRepeat:
        std::memset(row + x, code.value, n);
        break;
      case CodeKind::kCopyAbove:
        std::memcpy(row + x, above + x, n);
        break;
      case CodeKind::kNone:
        break;
    }
    x += n;
    code.left -= n;
  }
  return kOk;
}

// Kinds 10 and 11 share the decoding; only kind 11 has codes that read the row above.
Result DecodeRowBand(core::Stream* stream, StoryboardReaderState& s, uint8_t* rows,
                     uint16_t count) {
  for (uint16_t y = 0; y < count; ++y) {
    uint8_t* row = rows + size_t{y} * s.stride;
    const uint8_t* above = y == 0 ? s.previousRow : row - s.stride;
    if (Result r = DecodeRow(stream, s, row, above)) return r;
  }
  std::memcpy(s.previousRow, rows + (size_t{count} - 1) * s.stride, s.width);
  return kOk;
}

Result DeliverBand(ImageHeader* header, StoryboardReaderState& s) {
  const auto rows =
      static_cast<uint16_t>(std::min<uint32_t>(s.rowsPerBand, s.height - s.rowsDelivered));
  const bool planar = IsPlaneKind(s.kind);
  const size_t payloadBytes =
      raster::kBandHeaderBytes + size_t{rows} * s.stride * (planar ? kPlanes : 1);
  const uint16_t op = planar ? core::kOpPlanarBand : core::kOpPackedBand;
  auto* item = static_cast<uint8_t*>(core::OpFileAllocItem(op, payloadBytes));
  if (!item) return kErrInsufficientMemory;
  const std::span<uint8_t> payload(item, payloadBytes);
  Result r = kOk;
  if (planar) {
    raster::PlanarBandHeader band;
    band.firstRow = static_cast<int16_t>(s.rowsDelivered);
    band.width = s.width;
    band.rows = rows;
    band.planes = kPlanes;
    r = raster::WritePlanarBandHeader(band, payload);
    if (r == kOk) r = SeekFromStart(header->stream, kPlaneDataOffset);
    if (r == kOk) {
      DecodeStoryboardRows(header->stream, s, item + raster::kBandHeaderBytes, s.rowsDelivered,
                           rows);
    }
  } else {
    raster::PackedBandHeader band;
    band.firstRow = static_cast<int16_t>(s.rowsDelivered);
    band.width = s.width;
    band.rows = rows;
    band.bitsPerPixel = 8;
    r = raster::WritePackedBandHeader(band, payload);
    if (r == kOk) r = DecodeRowBand(header->stream, s, item + raster::kBandHeaderBytes, rows);
  }
  if (r == kOk && core::OpFileWriteBuiltItem(header->opFile, item) < 0) {
    r = core::OpFileGetError(header->opFile);
    if (r == kOk) r = kErrInsufficientMemory;
  }
  (void)core::OpFileFreeItem(item);
  if (r != kOk) return r;
  s.rowsDelivered = static_cast<uint16_t>(s.rowsDelivered + rows);
  if (s.rowsDelivered >= s.height) header->done = 1;
  return kOk;
}

Result SetUpBands(ImageHeader* header, StoryboardReaderState& s) {
  const uint32_t buffer = header->bufferSize ? header->bufferSize : engine::kDefaultBufferSize;
  uint16_t fit = 0;
  if (IsPlaneKind(s.kind)) {
    s.stride = raster::PlanarRowBytes(s.width);
    if (Result r =
            raster::MaxPlanarBandRows(s.width, kPlanes, raster::kMaxBandPayloadBytes, &fit)) {
      return r;
    }
    s.rowsPerBand =
        static_cast<uint16_t>(std::clamp<uint32_t>(buffer / s.stride / kPlanes, 1, fit));
    return kOk;
  }
  s.stride = raster::PackedRowBytes(s.width, 8);
  if (Result r = raster::MaxPackedBandRows(s.width, 8, raster::kMaxBandPayloadBytes, &fit))
    return r;
  s.rowsPerBand = static_cast<uint16_t>(std::clamp<uint32_t>(buffer / s.stride, 1, fit));
  s.previousRow = static_cast<uint8_t*>(core::MemAlloc(s.width));
  return s.previousRow ? kOk : kErrInsufficientMemory;
}

}  // namespace

// --- Entry points ---

Result OpenStoryboardReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrSourceFlavor;
  src->filterState = nullptr;
  src->done = 0;
  uint8_t header[kHeaderBytes];
  if (Result r = ReadExact(src->stream, header, sizeof header)) return r;
  core::ByteCursor cursor(header + kSignatureOffset, 12);
  const uint16_t signature = cursor.U16Le();
  uint16_t kind = cursor.U16Le();
  const uint16_t width = cursor.U16Le();
  const uint16_t height = cursor.U16Le();
  const uint16_t check1 = cursor.U16Le();
  const uint16_t check2 = cursor.U16Le();
  if (Result r = CheckKind(kind, signature, check1, check2)) return r;
  if (width == 0 || height == 0) return kErrSourceCorrupt;
  if (kind == 7 && header[kPaletteFlagOffset] == 0) kind = 3;

  auto* s = NewFilterState<StoryboardReaderState>();
  if (!s) return kErrOutOfMemory;
  src->filterState = s;
  s->kind = static_cast<Kind>(kind);
  s->width = width;
  s->height = height;
  const bool planar = IsPlaneKind(s->kind);
  const uint8_t depth = planar ? 4 : 8;
  s->palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!s->palette) return s->failure = kErrOutOfMemory;
  if (Result r = SetUpBands(src, *s)) return s->failure = r;

  switch (s->kind) {
    case Kind::kPlanes1:
      FillRegisterPalette(header, kFirstOrder, s->palette);
      break;
    case Kind::kPlanes3:
      FillRegisterPalette(header, kSecondOrder, s->palette);
      break;
    case Kind::kPlanes7:
      FillKind7Palette(header, s->palette);
      break;
    case Kind::kRows10:
    case Kind::kRows11:
      if (Result r = ReadRowPalette(src->stream, s->palette)) return s->failure = r;
      break;
  }
  s->declaredOps[0] = {engine::MakeOpWord(planar ? engine::GraphicalOp::PlanarBand
                                                 : engine::GraphicalOp::PackedBand),
                       0};
  src->declaredOps = s->declaredOps;
  src->width = width;
  src->height = height;
  src->flags = planar ? kPlaneHeaderFlags : kRowHeaderFlags;
  src->pitchX = src->pitchY = kStoryboardPitch;
  SetIndexedPalette(src, s->palette, depth);
  src->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *src);
  src->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *src);
  if (planar) return kOk;
  const uint32_t data = s->kind == Kind::kRows10 ? kKind10DataOffset : kKind11DataOffset;
  if (Result r = SeekFromStart(src->stream, data)) return s->failure = r;
  return kOk;
}

Result ReadStoryboardBand(ImageHeader* src) {
  StoryboardReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  if (src->done) return kOk;
  Result r = Aborted(src) ? kErrUserAbort : DeliverBand(src, *s);
  if (r != kOk) {
    s->failure = r;
    src->done = 1;
  }
  return r;
}

Result CloseStoryboardReader(ImageHeader* src) {
  StoryboardReaderState* s = ReaderState(src);
  if (!s) return kOk;
  DetachFromState(src, s->palette, s->declaredOps);
  FreeBlock(s->previousRow);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

engine::FilterDriver storyboardReaderDriver = {OpenStoryboardReader, ReadStoryboardBand,
                                               CloseStoryboardReader, ""};

}  // namespace krpls::formats
