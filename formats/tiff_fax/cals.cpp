// CALS raster (tag CAL): a 2048-byte text header of sixteen 128-byte records, then the
// image coded with ITU-T T.6, most significant bit first.
//
// Reader: raster type 1 (one image, decoded band by band through ReadG4Band) and type 2
// (512 x 512 T.6 tiles in BER-framed OCTET STRINGs, behind a directory whose tile-type
// list must say 2 for every tile read; the rows go straight into the image store). Only
// "srcdocid" at the start, rtype, rpelcnt and rdensty are read. A header whose bytes
// 1408 on are not blank is taken to be 1408 bytes long.
//
// Writer: raster type 1 only; the free-text records come from the CAL_ options ("NONE"
// when absent; the orientation "000,270"); the image ends with the end-of-facsimile block.
#include "formats/tiff_fax/cals.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/image_store.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "formats/filter_helpers.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- Header layout ---
constexpr size_t kHeaderBytes = 2048;
constexpr size_t kRecordBytes = 128;
// Eleven records of 128 bytes, which is exactly the number of entries in kLabels.
constexpr size_t kShortHeaderBytes = 1408;
constexpr char kSignature[] = "srcdocid";
// Offsets count from the start of the header and point just past the label and its blank: record 6
// starts at 768 and "rtype: " takes 7 bytes, giving 775. The height follows the width's six digits
// and a comma, so 1033 + 7 = 1040.
constexpr size_t kTypeAt = 775;
constexpr size_t kWidthAt = 1033;
constexpr size_t kHeightAt = 1040;
constexpr size_t kDensityAt = 1161;
constexpr int32_t kDefaultDpi = 200;
// The density field is four digits wide, so a larger number would not fit it.
constexpr int32_t kMaxWrittenDpi = 9999;
constexpr int32_t kTypeOneImage = 1;
constexpr int32_t kTypeTiled = 2;
constexpr char kSpace = ' ';

// Ties an option key to the absolute header offset of its value and to the text used when the
// option is missing. The offset must leave room for the record's label and a blank, as in 384 + 7
// = 391 for "figid: ".
struct FreeTextRecord {
  const char* key;
  size_t valueAt;
  const char* absent;
};
// Readers parse the orientation as two numbers: without the option it is the standard's
// portrait page, lines top to bottom.
constexpr FreeTextRecord kFreeTextRecords[] = {
    {"CAL_SRCDOCID", 10, "NONE"}, {"CAL_DSTDOCID", 138, "NONE"}, {"CAL_TXTFILID", 266, "NONE"},
    {"CAL_FIGID", 391, "NONE"},   {"CAL_SRCGPH", 520, "NONE"},   {"CAL_DOCCLS", 648, "NONE"},
    {"CAL_RORIENT", 905, "000,270"}, {"CAL_NOTES", 1287, "NONE"},
};
// The position in this array is the record number, so entries must keep their order. "rtype: 1"
// carries its value with it: as entry 6 it starts at 768 and puts the digit at 775, where the
// reader looks for it.
constexpr const char* kLabels[] = {"srcdocid:", "dstdocid:", "txtfilid:", "figid:",
                                   "srcgph:",   "doccls:",   "rtype: 1",  "rorient:",
                                   "rpelcnt:",  "rdensty:",  "notes:"};

// --- Tiled layout ---
constexpr uint16_t kTileSide = 512;
constexpr uint16_t kTileRowBytes = kTileSide / 8;
constexpr uint16_t kTileRunCapacity = 512;
constexpr uint8_t kTagDocument = 0xA3;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagContext = 0xA2;
constexpr uint8_t kTagTileTypes = 0xA9;
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagTile = 0x04;
constexpr uint8_t kTileCoded = 2;
constexpr uint8_t kLongLengthFlag = 0x80;
constexpr uint8_t kMaxLengthBytes = 4;

// --- Header parsing ---

// A decimal integer as the header holds it: blanks, a sign, digits up to the first
// other byte (no digits: 0), read within the record. Values beyond 10 digits saturate,
// so the range checks refuse them.
[[nodiscard]] int64_t HeaderInteger(const std::array<uint8_t, kHeaderBytes>& header, size_t at) {
  // Rounds up to the start of the next record: for 1033, 1033 / 128 is 8 and the scan stops at 9 *
  // 128 = 1152.
  const size_t end = (at / kRecordBytes + 1) * kRecordBytes;
  while (at < end && header[at] == kSpace) ++at;
  bool negative = false;
  // Digits must follow the sign directly; a blank after it ends the number at 0.
  if (at < end && (header[at] == '-' || header[at] == '+')) negative = header[at++] == '-';
  int64_t value = 0;
  for (; at < end && header[at] >= '0' && header[at] <= '9'; ++at) {
    // Clamping at every step keeps the product far below the 64-bit limit however many digits
    // follow. From "001728,002200" at 1033 this loop yields 1728 and stops at the comma.
    value = std::min<int64_t>(value * 10 + (header[at] - '0'), 9'999'999'999);
  }
  return negative ? -value : value;
}

// Decides between the two header lengths from the bytes after the eleventh record. A blank first
// byte settles it as 2048 without looking further, and so does one byte value repeated to the end,
// such as zero padding. Mixed content means the image data already start at 1408.
[[nodiscard]] uint64_t DataStart(const std::array<uint8_t, kHeaderBytes>& header) {
  const uint8_t first = header[kShortHeaderBytes];
  if (first == kSpace) return kHeaderBytes;
  const bool uniform = std::all_of(header.begin() + kShortHeaderBytes, header.end(),
                                   [first](uint8_t b) { return b == first; });
  return uniform ? kHeaderBytes : kShortHeaderBytes;
}

// Positions are measured from the start of the stream's data, the same origin that SeekFromStart
// and nextTileOffset use, so element ends can be compared and sought without conversion.
[[nodiscard]] int64_t StreamOffset(const core::Stream* stream) {
  return stream->position - stream->baseOffset;
}

// --- Tile directory (BER elements) ---

[[nodiscard]] Result ReadCalsByte(core::Stream* stream, uint8_t* out) {
  // Running out of data inside an element is a truncated file, so the plain end-of-file answer is
  // turned into the unexpected-end error.
  const Result r = ReadExact(stream, out, 1);
  return r == kErrEndOfFile ? kErrUnexpectedEnd : r;
}

// Reads a BER length. A first byte below 0x80 is the length itself; otherwise its low seven bits
// count the big-endian length bytes that follow, so 82 01 00 gives 256.
[[nodiscard]] Result ReadCalsRecordLength(core::Stream* stream, uint32_t* out) {
  uint8_t first = 0;
  if (Result r = ReadCalsByte(stream, &first)) return r;
  if (!(first & kLongLengthFlag)) {
    *out = first;
    return kOk;
  }
  const uint8_t n = first & ~kLongLengthFlag;
  // More than four length bytes would overflow the 32-bit result.
  if (n > kMaxLengthBytes) return kErrSourceCorrupt;
  uint32_t length = 0;
  for (uint8_t i = 0; i < n; ++i) {
    uint8_t b = 0;
    if (Result r = ReadCalsByte(stream, &b)) return r;
    length = length << 8 | b;
  }
  *out = length;
  return kOk;
}

// An element's end, which must lie within its parent's.
[[nodiscard]] Result ElementEnd(core::Stream* stream, uint64_t parentEnd, uint64_t* end) {
  uint32_t length = 0;
  // Reading the length moves the stream to the first byte of the value, so the position taken
  // afterwards is the value's start. The sum is made in 64 bits and cannot wrap before it is
  // compared with the parent's end.
  if (Result r = ReadCalsRecordLength(stream, &length)) return r;
  *end = static_cast<uint64_t>(StreamOffset(stream)) + length;
  return *end > parentEnd ? kErrSourceCorrupt : kOk;
}

[[nodiscard]] Result SkipCalsRecord(core::Stream* stream, uint64_t parentEnd) {
  uint64_t end = 0;
  if (Result r = ElementEnd(stream, parentEnd, &end)) return r;
  // An empty element is refused, not stepped over. A stretch of zero bytes, which would parse as
  // tag 0 with length 0, therefore stops the walk at its first pair.
  if (end == static_cast<uint64_t>(StreamOffset(stream))) return kErrSourceCorrupt;
  return SeekFromStart(stream, end);
}

// Shared by all levels of the recursive scan. Once `ended` is set, each level leaves its loop
// without moving the stream again.
struct DirectoryWalk {
  ImageHeader* src;
  G4ReaderState* state;
  bool ended = false;
};

// Builds the per-tile type list from the integers of one element. The grid is rounded up to whole
// tiles: 1700 x 2200 gives 4 across and 5 down, so 20 tiles.
[[nodiscard]] Result ReadCalsTileTypes(DirectoryWalk& walk, uint64_t end) {
  CalsTileState& tiles = walk.state->tiles;
  const uint32_t across = (static_cast<uint32_t>(walk.src->width) + kTileSide - 1) / kTileSide;
  const uint32_t down = (static_cast<uint32_t>(walk.src->height) + kTileSide - 1) / kTileSide;
  // The walk may meet more than one list; the later one replaces the earlier, which is released
  // here first.
  FreeBlock(tiles.tileTypes);
  // CheckG4Size has limited the page to 32767 x 65535, so there are at most 64 * 128 = 8192 tiles
  // and the count fits 16 bits.
  tiles.tileCount = static_cast<uint16_t>(across * down);
  tiles.tilesAcross = static_cast<uint16_t>(across);
  tiles.tileTypes = static_cast<uint8_t*>(core::MemAlloc(tiles.tileCount));
  if (!tiles.tileTypes) return kErrInsufficientMemory;
  // Tiles that the list does not reach keep the coded type, so a short list is accepted.
  std::memset(tiles.tileTypes, kTileCoded, tiles.tileCount);
  core::Stream* stream = walk.src->stream;
  uint32_t next = 0;
  while (static_cast<uint64_t>(StreamOffset(stream)) < end) {
    uint8_t tag = 0;
    if (Result r = ReadCalsByte(stream, &tag)) return r;
    if (tag != kTagInteger) {
      if (Result r = SkipCalsRecord(stream, end)) return r;
      continue;
    }
    uint64_t valueEnd = 0;
    if (Result r = ElementEnd(stream, end, &valueEnd)) return r;
    // A tile type must be exactly one byte long.
    if (valueEnd != static_cast<uint64_t>(StreamOffset(stream)) + 1) return kErrSourceCorrupt;
    uint8_t type = 0;
    if (Result r = ReadCalsByte(stream, &type)) return r;
    // Entries past the tile count have no tile to describe.
    if (next < tiles.tileCount) tiles.tileTypes[next] = type;
    ++next;
  }
  return kOk;
}

// What a tag does inside its parent (0: the top level).
enum class Step : uint8_t { kSkip, kEnter, kTileTypes, kEndDirectory };

// The only path to the type list is A3, 31, A2, A9, each directly inside the one before. A
// sequence (30) directly inside A3 closes the directory; the same tags in other places are
// skipped.
[[nodiscard]] Step StepFor(uint8_t parent, uint8_t tag) {
  switch (parent) {
    case 0:
      return tag == kTagDocument ? Step::kEnter : Step::kSkip;
    case kTagDocument:
      if (tag == kTagSet) return Step::kEnter;
      return tag == kTagSequence ? Step::kEndDirectory : Step::kSkip;
    case kTagSet:
      return tag == kTagContext ? Step::kEnter : Step::kSkip;
    case kTagContext:
      return tag == kTagTileTypes ? Step::kTileTypes : Step::kSkip;
    default:
      return Step::kSkip;
  }
}

// Walks the elements up to `end`, calling itself for those that StepFor enters. Since only A3, 31
// and A2 are entered, the recursion is at most four calls deep whatever the file holds.
[[nodiscard]] Result ScanCalsElements(DirectoryWalk& walk, uint8_t parent, uint64_t end) {
  core::Stream* stream = walk.src->stream;
  while (!walk.ended && static_cast<uint64_t>(StreamOffset(stream)) < end) {
    if (Aborted(walk.src)) return kErrUserAbort;
    uint8_t tag = 0;
    if (Result r = ReadCalsByte(stream, &tag)) return r;
    const Step step = StepFor(parent, tag);
    if (step == Step::kSkip) {
      if (Result r = SkipCalsRecord(stream, end)) return r;
      continue;
    }
    uint64_t inner = 0;
    if (Result r = ElementEnd(stream, end, &inner)) return r;
    // The sequence's tag and length have been consumed, so the stream is left on the first byte of
    // its contents, which is where ReadCalsTileDirectory takes the first tile to be.
    if (step == Step::kEndDirectory) {
      walk.ended = true;
      return kOk;
    }
    Result r = step == Step::kTileTypes ? ReadCalsTileTypes(walk, inner)
                                        : ScanCalsElements(walk, tag, inner);
    if (r) return r;
    // After a nested element the scan resumes at its end. Once the directory has ended this seek
    // must not happen, as it would lose the position of the first tile.
    if (!walk.ended) {
      if (Result s = SeekFromStart(stream, inner)) return s;
    }
  }
  return kOk;
}

[[nodiscard]] Result ReadCalsTileDirectory(ImageHeader* src, uint64_t dataStart) {
  // The state has to exist before the scan, which stores the type list and the tile counts in it.
  if (Result r = CreateG4ReaderState(src, kG4KindTiled, src->width, src->height, 0)) return r;
  auto* state = static_cast<G4ReaderState*>(src->filterState);
  if (Result r = SeekFromStart(src->stream, dataStart)) return r;
  DirectoryWalk walk{src, state};
  // The top level has no parent to bound it, so the largest 64-bit value stands in as its end;
  // without a closing sequence the scan stops on a read error.
  if (Result r = ScanCalsElements(walk, 0, ~uint64_t{0})) return r;
  if (!walk.ended) return kErrUnexpectedEnd;
  // ReadCalsTiles looks up each tile's type, so a directory that closes without a list is refused
  // here.
  if (!state->tiles.tileTypes) return kErrSourceCorrupt;
  state->tiles.nextTileOffset = static_cast<uint32_t>(StreamOffset(src->stream));
  src->flags |= engine::kHeaderWholeStore;
  return kOk;
}

// --- Tiles ---

[[nodiscard]] Result StartTile(ImageHeader* src, G4ReaderState* state) {
  CalsTileState& tiles = state->tiles;
  core::Stream* stream = src->stream;
  // Always seeks to the recorded offset, because decoding the previous tile can stop short of the
  // end of its data.
  if (Result r = SeekFromStart(stream, tiles.nextTileOffset)) return r;
  uint8_t tag = 0;
  if (Result r = ReadCalsByte(stream, &tag)) return r;
  if (tag != kTagTile) return kErrSourceCorrupt;
  uint32_t length = 0;
  if (Result r = ReadCalsRecordLength(stream, &length)) return r;
  // The next tile's place comes from this element's length, before any decoding, so it does not
  // depend on how many bytes the decoder uses.
  const uint64_t next = static_cast<uint64_t>(StreamOffset(stream)) + length;
  if (next > core::kStreamMaxOffset) return kErrSourceCorrupt;
  tiles.nextTileOffset = static_cast<uint32_t>(next);
  // Each tile is coded on its own, from a white reference line.
  if (CreateCcittDecoder(&tiles.coder, kTileRunCapacity, src) != kOk) return kErrInsufficientMemory;
  tiles.coder.bitOrder = kCcittReadMsbFirst;
  tiles.coder.width = static_cast<int16_t>(kTileSide);
  ResetCcittRuns(&tiles.coder);
  InitFaxStreamReader(state->reader, stream, length);
  return kOk;
}

}  // namespace

// Each call handles at most one tile, or part of one. currentTile and lineInTile carry the
// progress between calls, and the caller repeats until `done` is set.
Result ReadCalsTiles(ImageHeader* src) {
  auto* state = static_cast<G4ReaderState*>(src->filterState);
  CalsTileState& tiles = state->tiles;
  if (tiles.currentTile >= tiles.tileCount) {
    src->done = 1;
    return kOk;
  }
  if (tiles.tileTypes[tiles.currentTile] != kTileCoded) return kErrSourceCorrupt;
  // Only the first piece of a tile opens its element; later pieces go on with the same coder and
  // byte reader.
  if (tiles.lineInTile == 0) {
    if (Result r = StartTile(src, state)) return r;
  }
  // The piece is what the buffer size allows at 64 bytes a row, at least one line so that each
  // call advances, and never past the tile's end. A buffer of 16384 bytes gives 256 lines, so two
  // calls per tile.
  const uint32_t bufferSize = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  const auto lines = static_cast<uint16_t>(std::min<uint32_t>(
      std::max<uint32_t>(1, bufferSize / kTileRowBytes), kTileSide - tiles.lineInTile));
  // Tiles are numbered row by row: with 4 across, tile 5 has its left edge at 5 % 4 * 512 = 512
  // and its top at 5 / 4 * 512 = 512.
  const uint32_t x = uint32_t{tiles.currentTile} % tiles.tilesAcross * kTileSide;
  const uint32_t top = uint32_t{tiles.currentTile} / tiles.tilesAcross * kTileSide;
  const auto width = static_cast<uint32_t>(src->width);
  // A tile that overhangs the right edge writes only the bytes the page has: for a width of 1700
  // and x = 1536 that is (164 + 7) / 8 = 21. A full 64 would run past the end of the row.
  const uint32_t rowBytes =
      x + kTileSide > width ? (width - x + 7) / 8 : uint32_t{kTileRowBytes};
  CcittCoder* coder = &tiles.coder;
  for (uint16_t i = 0; i < lines; ++i, ++tiles.lineInTile) {
    const int got = DecodeCcitt2dLine(state->reader, coder);
    if (got < 0) return got == kErrShortRead ? kErrEndOfFile : got;
    // The end of the tile's code leaves its other lines white.
    if (got == 0) continue;
    if (Result r = ShiftRuns(coder, kTileSide, 0)) return r;
    // The row starts out zeroed, which is white.
    std::array<uint8_t, kTileRowBytes> row{};
    RunsToBits(row, coder->runs, coder->count);
    const uint32_t y = top + tiles.lineInTile;
    // Lines below the page are decoded but not stored. With a height of 2200 the last row of tiles
    // starts at 2048, so its lines from 152 on are dropped.
    if (y >= static_cast<uint32_t>(src->height)) continue;
    // x is a multiple of 512, so x / 8 is an exact byte column and neighbouring tiles never share
    // a byte.
    if (Result r = core::ImageStoreSeekRow(src->opFile, static_cast<int32_t>(y), x / 8)) return r;
    if (core::OpFileWriteRaw(src->opFile, row.data(), rowBytes) < 0) return kErrDiskFull;
  }
  if (tiles.lineInTile >= kTileSide) {
    tiles.lineInTile = 0;
    ++tiles.currentTile;
  }
  // Completion is reported with the last tile itself, and this also returns before the position
  // calculation for a tile past the end.
  if (tiles.currentTile >= tiles.tileCount) {
    src->done = 1;
    return kOk;
  }
  // The store's position follows the progress through the tiles.
  const auto row = static_cast<int32_t>(uint64_t{tiles.currentTile} *
                                        static_cast<uint64_t>(src->height) / tiles.tileCount);
  (void)core::ImageStoreSeekRow(src->opFile, row, 0);
  return kOk;
}

// --- Reader entry point ---

Result OpenCalsReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  std::array<uint8_t, kHeaderBytes> header{};
  if (ReadExact(src->stream, header.data(), header.size()) != kOk) return kErrUnexpectedEnd;
  if (std::memcmp(header.data(), kSignature, std::strlen(kSignature)) != 0) return kErrSourceFlavor;
  const int64_t width = HeaderInteger(header, kWidthAt);
  const int64_t height = HeaderInteger(header, kHeightAt);
  // Checked while the values are still 64-bit: a saturated 9,999,999,999 is refused before the
  // narrowing to int32_t below.
  if (Result r = CheckG4Size(width, height)) return r;
  int64_t dpi = HeaderInteger(header, kDensityAt);
  // A missing, zero or negative density is read as 200 dpi.
  if (dpi <= 0) dpi = kDefaultDpi;
  const uint16_t pitch = engine::DensityToHeaderPitch(static_cast<uint64_t>(dpi), 1,
                                                      engine::kPitchUnitsPerInch);
  const int64_t type = HeaderInteger(header, kTypeAt);
  if (type != kTypeOneImage && type != kTypeTiled) return kErrSourceCorrupt;
  std::memcpy(src->tag, kCalsTag, sizeof kCalsTag);
  // The size must be in the header before the tile directory is read, as the tile grid is computed
  // from it.
  src->width = static_cast<int32_t>(width);
  src->height = static_cast<int32_t>(height);
  src->pitchX = pitch;
  src->pitchY = pitch;
  if (type == kTypeTiled) {
    const Result r = ReadCalsTileDirectory(src, DataStart(header));
    src->pitchX = pitch;
    src->pitchY = pitch;
    return r;
  }
  if (Result r = CreateG4ReaderState(src, kG4KindCals, src->width, src->height,
                                     kCcittReadMsbFirst)) {
    return r;
  }
  // Set again after the state has been made, so that the file's density stands whatever the
  // state's set-up puts in these fields.
  src->pitchX = pitch;
  src->pitchY = pitch;
  if (Result r = SeekFromStart(src->stream, DataStart(header))) return r;
  auto* state = static_cast<G4ReaderState*>(src->filterState);
  InitFaxStreamReader(state->reader, src->stream);
  return kOk;
}

// --- Writer ---

namespace {

// Copies text without its terminator and cuts it at the end of its record, so a long option cannot
// reach the next label. Notes at 1287 have 1408 - 1287 = 121 bytes.
void PlaceText(std::array<char, kHeaderBytes>& header, size_t at, const char* text) {
  const size_t room = (at / kRecordBytes + 1) * kRecordBytes - at;
  const size_t n = std::min(std::strlen(text), room);
  std::memcpy(header.data() + at, text, n);
}

// `digits` zeros at `at` with the number right-aligned in them.
void PlaceNumber(std::array<char, kHeaderBytes>& header, size_t at, size_t digits, int64_t value) {
  std::string text = std::to_string(value);
  // The number must not have more digits than the field. The callers ensure it: sides have at most
  // five digits for a field of six, and the density is capped at 9999. 200 in four digits becomes
  // "0200".
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  std::memcpy(header.data() + at + digits - text.size(), text.data(), text.size());
}

// Lays the header out over blanks: labels first, then option texts or their defaults, then the
// numbers. Bytes that nothing fills, including the five records after the notes, stay blank, so
// DataStart finds the full 2048 bytes on reading back.
[[nodiscard]] Result WriteCalsHeader(const ImageHeader* dst) {
  std::array<char, kHeaderBytes> header;
  header.fill(kSpace);
  for (size_t i = 0; i < std::size(kLabels); ++i) PlaceText(header, i * kRecordBytes, kLabels[i]);
  for (const FreeTextRecord& record : kFreeTextRecords) {
    const char* value = dst->tags ? core::GetTag(dst->tags, record.key) : nullptr;
    PlaceText(header, record.valueAt, value ? value : record.absent);
  }
  // The format has one density for both directions, so the average of the two is written.
  const int32_t dpi = std::min(
      (engine::PitchToDpi(dst->pitchX) + engine::PitchToDpi(dst->pitchY)) / 2, kMaxWrittenDpi);
  PlaceNumber(header, kDensityAt, 4, dpi);
  PlaceNumber(header, kWidthAt, 6, dst->width);
  // Six digits occupy 1033 to 1038, the comma 1039, and the height starts at 1040.
  header[kWidthAt + 6] = ',';
  PlaceNumber(header, kHeightAt, 6, dst->height);
  // Values copied with their terminator leave NULs: the header is text.
  std::replace(header.begin(), header.end(), '\0', kSpace);
  return WriteAll(dst->stream, header.data(), header.size()) == kOk ? kOk : kErrDiskFull;
}

[[nodiscard]] Result OpenWriter(ImageHeader* dst) {
  if (!dst || !dst->stream) return kErrInternal;
  std::memcpy(dst->tag, kCalsTag, sizeof kCalsTag);
  // Comes before the header because it refuses sizes outside 1..32767 x 1..65535, which is what
  // keeps both numbers within their six digits.
  if (Result r = CreateG4WriterState(dst, dst->width, 0)) return r;
  return WriteCalsHeader(dst);
}

}  // namespace

Result OpenCalsWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  return KeepG4OpenResult(dst, OpenWriter(dst));
}

// The header holds no data length, so unlike the AT&T close there is nothing to go back and fill
// in.
Result CloseCalsWriter(ImageHeader* dst) {
  return EndG4Page(dst);
}

// One driver serves both raster types; the kind stored in the state at open tells them apart.
engine::FilterDriver calsReaderDriver = {OpenCalsReader, ReadG4Band, CloseG4Reader, ""};
engine::FilterDriver calsWriterDriver = {OpenCalsWriter, WriteG4Rows, CloseCalsWriter, ""};

}  // namespace krpls::formats
