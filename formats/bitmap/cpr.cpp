// Knowledge Access (tag CPR, reader only). A TIFF-like header ("II" or "MM", 42, the
// directory's offset) and directory of 10-byte entries, every value little-endian
// whatever the mark says. Each row is a 16-bit byte count and that many bytes of 16-bit
// little-endian words, four 4-bit groups a word, the high group first. A run length is
// one group's low 3 bits plus the low 3 bits of each following group whose high bit is
// set, 3 bits further up each time (six groups at most); runs alternate white and black,
// white first. Runs beyond the row's bytes or width are dropped.
#include "formats/bitmap/cpr.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kFileHeaderBytes = 8;
constexpr uint16_t kMagic = 42;
constexpr size_t kEntryBytes = 10;
constexpr uint16_t kTagWidth = 256;
constexpr uint16_t kTagHeight = 257;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagRowOffset = 273;
constexpr uint16_t kTagResolutionX = 294;
constexpr uint16_t kTagResolutionY = 295;
constexpr uint32_t kCompressionRuns = 32800;
constexpr int64_t kMaxSide = 0xFFFF;
constexpr uint8_t kContinues = 0x8;
constexpr uint8_t kValueBits = 0x7;
constexpr int kMaxGroups = 6;
constexpr size_t kMaxRowBytes = 0xFFFF;
constexpr char kTag[] = "CPR";

struct CprState {
  FaxHeaderStorage storage;
  int32_t rowsDelivered = 0;
  uint16_t* runs = nullptr;  // width + 1 entries
  uint8_t* rowBytes = nullptr;  // one row's coded bytes
  Result failure = kOk;
};

CprState* StateOf(ImageHeader* header) {
  return static_cast<CprState*>(header->filterState);
}

// --- Header ---

struct Directory {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t compression = 0;
  uint32_t rowOffset = 0;
  uint32_t dpiX = 0;
  uint32_t dpiY = 0;
};

[[nodiscard]] Result ReadDirectory(core::Stream* stream, Directory* dir) {
  uint8_t head[kFileHeaderBytes];
  if (ReadExact(stream, head, sizeof head) != kOk) return kErrUnexpectedEnd;
  core::ByteCursor cursor(head, sizeof head);
  const uint8_t first = cursor.U8();
  const uint8_t second = cursor.U8();
  if (first != second || (first != 'I' && first != 'M')) return kErrSourceFlavor;
  if (cursor.U16Le() != kMagic) return kErrSourceFlavor;
  if (Result r = SeekFromStart(stream, cursor.U32Le())) return r;
  uint8_t countBytes[2];
  if (ReadExact(stream, countBytes, sizeof countBytes) != kOk) return kErrUnexpectedEnd;
  const auto count = static_cast<uint16_t>(countBytes[0] | countBytes[1] << 8);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[kEntryBytes];
    if (ReadExact(stream, entry, sizeof entry) != kOk) return kErrUnexpectedEnd;
    core::ByteCursor e(entry, sizeof entry);
    const uint16_t tag = e.U16Le();
    e.Skip(4);  // type and count are not used
    const uint32_t value = e.U32Le();
    switch (tag) {
      case kTagWidth: dir->width = value; break;
      case kTagHeight: dir->height = value; break;
      case kTagCompression: dir->compression = value; break;
      case kTagRowOffset: dir->rowOffset = value; break;
      case kTagResolutionX: dir->dpiX = value; break;
      case kTagResolutionY: dir->dpiY = value; break;
      default: break;
    }
  }
  if (dir->compression != kCompressionRuns) return kErrSourceFlavor;
  if (dir->width == 0 || dir->height == 0 || dir->rowOffset == 0) return kErrSourceFlavor;
  if (dir->width > kMaxSide || dir->height > kMaxSide) return kErrSourceCorrupt;
  return kOk;
}

// A resolution's pitch, 0 when the file gives none.
[[nodiscard]] uint16_t PitchOf(uint32_t dpi) {
  return dpi == 0 ? 0 : engine::DensityToHeaderPitch(dpi, 1, engine::kPitchUnitsPerInch);
}

// --- Rows ---

// The 4-bit groups of one row's bytes: words low byte first, each word's high group first.
class GroupReader {
 public:
  GroupReader(const uint8_t* bytes, size_t n) : bytes_(bytes), groups_((n + 1) / 2 * 4), n_(n) {}
  [[nodiscard]] bool More() const { return next_ < groups_; }
  [[nodiscard]] uint8_t Peek() const { return Group(next_); }
  uint8_t Take() { return Group(next_++); }

 private:
  [[nodiscard]] uint8_t Group(size_t g) const {
    const size_t word = g / 4;
    const size_t lowAt = 2 * word;
    const uint8_t low = lowAt < n_ ? bytes_[lowAt] : 0;
    const uint8_t high = lowAt + 1 < n_ ? bytes_[lowAt + 1] : 0;
    const uint8_t byte = g % 4 < 2 ? high : low;
    return g % 2 == 0 ? byte >> 4 : byte & 0xF;
  }
  const uint8_t* bytes_;
  size_t groups_;
  size_t next_ = 0;
  size_t n_;
};

// One run length; -1017 for a seventh group.
[[nodiscard]] Result ReadCprNumber(GroupReader& groups, uint32_t* value) {
  *value = groups.Take() & kValueBits;
  int taken = 1;
  unsigned shift = 3;
  while (groups.More() && (groups.Peek() & kContinues)) {
    if (taken == kMaxGroups) return kErrSourceCorrupt;
    *value |= static_cast<uint32_t>(groups.Take() & kValueBits) << shift;
    shift += 3;
    ++taken;
  }
  return kOk;
}

// Decodes the next row into `row` (stride bytes, white on entry). 0, the end of the
// data (-256), -1017, or the stream's error.
[[nodiscard]] Result ReadCprRows(ImageHeader* src, CprState* state, std::span<uint8_t> row) {
  core::Stream* stream = src->stream;
  uint8_t countBytes[2];
  if (Result r = ReadExact(stream, countBytes, sizeof countBytes)) return r;
  const size_t length = static_cast<size_t>(countBytes[0] | countBytes[1] << 8);
  if (Result r = ReadExact(stream, state->rowBytes, length)) return r;
  const auto width = static_cast<uint32_t>(src->width);
  GroupReader groups(state->rowBytes, length);
  uint32_t count = 0;
  uint32_t sum = 0;
  // Runs beyond the width change no pixel; the groups are still checked.
  while (groups.More()) {
    uint32_t run = 0;
    if (Result r = ReadCprNumber(groups, &run)) return r;
    if (count > width) continue;
    const uint32_t room = width - std::min(sum, width);
    const auto fitted = static_cast<uint16_t>(std::min(run, room));
    state->runs[count++] = fitted;
    sum += fitted;
  }
  RunsToBits(row, state->runs, static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF)));
  return kOk;
}

[[nodiscard]] Result ReadBand(ImageHeader* src, CprState* state) {
  const auto width = static_cast<uint16_t>(src->width);
  const uint32_t stride = raster::PlanarRowBytes(width);
  uint16_t fit = 0;
  if (Result r = BilevelBandRows(src, width, &fit)) return r;
  const auto missing = static_cast<uint32_t>(src->height - state->rowsDelivered);
  const auto rows = static_cast<uint16_t>(std::min<uint32_t>(fit, missing));
  uint8_t* item = NewBilevelBandItem(width, state->rowsDelivered, rows);
  if (!item) return kErrInsufficientMemory;
  Result result = kOk;
  for (uint16_t y = 0; result == kOk && y < rows; ++y) {
    result = ReadCprRows(src, state, {item + raster::kBandHeaderBytes + size_t{y} * stride, stride});
    // The end of the data ends the band; its other rows stay white.
    if (result == kErrEndOfFile) {
      result = kOk;
      break;
    }
  }
  if (result == kOk && core::OpFileWriteBuiltItem(src->opFile, item) < 0) result = kErrDiskFull;
  (void)core::OpFileFreeItem(item);
  if (result != kOk) return result;
  state->rowsDelivered += rows;
  if (state->rowsDelivered >= src->height) src->done = 1;
  return kOk;
}

[[nodiscard]] Result OpenReader(ImageHeader* src) {
  if (!src || !src->stream) return kErrInternal;
  auto* state = NewFilterState<CprState>();
  src->filterState = state;
  if (!state) return kErrOutOfMemory;
  SetFaxHeaderFields(src, &state->storage);
  src->flags = kFaxReaderFlags;
  std::memcpy(src->tag, kTag, sizeof kTag);
  Directory dir;
  if (Result r = ReadDirectory(src->stream, &dir)) return r;
  src->width = static_cast<int32_t>(dir.width);
  src->height = static_cast<int32_t>(dir.height);
  uint16_t pitchX = PitchOf(dir.dpiX);
  uint16_t pitchY = PitchOf(dir.dpiY);
  if (pitchX == 0 && pitchY == 0) pitchX = pitchY = engine::kDefaultPitch;
  src->pitchX = pitchX ? pitchX : pitchY;
  src->pitchY = pitchY ? pitchY : pitchX;
  if (Result r = SeekFromStart(src->stream, dir.rowOffset)) return r;
  state->runs = static_cast<uint16_t*>(core::MemAlloc((size_t{dir.width} + 1) * sizeof(uint16_t)));
  state->rowBytes = static_cast<uint8_t*>(core::MemAlloc(kMaxRowBytes));
  if (!state->runs || !state->rowBytes) return kErrOutOfMemory;
  return kOk;
}

}  // namespace

Result OpenCprReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  const Result r = OpenReader(src);
  if (CprState* state = src ? StateOf(src) : nullptr) state->failure = r;
  return r;
}

Result ReadCprBand(ImageHeader* src) {
  CprState* state = StateOf(src);
  if (!state) return kErrInternal;
  if (state->failure) return state->failure;
  if (Aborted(src)) return state->failure = kErrUserAbort;
  return state->failure = ReadBand(src, state);
}

Result CloseCprReader(ImageHeader* src) {
  CprState* state = StateOf(src);
  if (!state) return kOk;
  FreeBlock(state->runs);
  FreeBlock(state->rowBytes);
  ReleaseFaxHeaderStorage(src, &state->storage);
  FreeFilterState(state);
  src->filterState = nullptr;
  return kOk;
}

engine::FilterDriver cprReaderDriver = {OpenCprReader, ReadCprBand, CloseCprReader, ""};

}  // namespace krpls::formats
