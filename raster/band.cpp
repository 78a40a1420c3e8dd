/*
 * Builds, checks and edits band payloads: a small header followed by pixel rows, either planar
 * (one bit per pixel in each plane) or packed (whole pixels side by side). A caller sizes a band,
 * builds it zeroed with its header, then turns the payload into a descriptor that holds the band's
 * edges and a pointer to its pixels. Pixel and run functions take that descriptor with image
 * coordinates, so the payload must outlive it. Both layouts share the templates for bounds and
 * runs, and two method tables offer them behind untyped pointers. Separate helpers pack direct
 * colour and split rows into pieces.
 */
#include "raster/band.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/checked.h"
#include "core/memory.h"
#include "engine/image_header.h"

namespace krpls::raster {

namespace {

// A pixel value has 32 bits, one per plane.
constexpr uint16_t kMaxPlanes = 32;

// Copies bytes instead of casting the pointer, because a pixel's address inside a byte payload
// need not be aligned for a wider type.
uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;  // the build targets little-endian machines only
}

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}
void StoreU32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Pixels of 16 and 32 bits are copied in the machine's own byte order, while header fields are
// written explicitly as little-endian. On a big-endian machine the two would disagree, so the
// build stops there.
static_assert(std::endian::native == std::endian::little);

// Coordinates travel as u16 so that negative ones fall outside.
uint16_t U16(int16_t v) {
  // -1 becomes 65535. An exclusive edge is at most 65535 too, so Inside never accepts that
  // coordinate.
  return static_cast<uint16_t>(v);
}

// x1 and y1 are exclusive, so a band of zero width or height contains no point. The edges must be
// compared through U16: x0 = 32000 with width 2000 gives an x1 of 34000, which is negative as a
// stored int16_t.
template <typename Desc>
bool Inside(const Desc& desc, uint16_t x, uint16_t y) {
  return x >= U16(desc.x0) && x < U16(desc.x1) && y >= U16(desc.y0) && y < U16(desc.y1);
}

// One byte holding 8 / s copies of an s-bit value (s of 1, 2, 4 or 8).
uint8_t ReplicateByte(uint32_t value, unsigned s) {
  // 0xFF / mask has one set bit at the bottom of each pixel slot, so the product repeats the
  // value. For s = 2 the mask is 3 and the factor 0x55, and value 2 gives 0xAA.
  const uint32_t mask = (1u << s) - 1;
  return static_cast<uint8_t>((value & mask) * (0xFFu / mask));
}

// The leftmost pixel sits in a byte's highest bits. Pixel 5 at 2 bits starts at bit 10, which is
// byte 1 with a shift of 6 - 2 = 4.
uint32_t GetSubBytePixel(const uint8_t* row, uint32_t index, unsigned s) {
  const uint32_t bit = index * s;
  const unsigned shift = (8 - s) - (bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << s) - 1);
}

// Rewrites the pixel's own bits and keeps its neighbours in the byte. Bits of value above s are
// masked off and cannot spill into the next pixel.
void SetSubBytePixel(uint8_t* row, uint32_t index, unsigned s, uint32_t value) {
  const uint32_t bit = index * s;
  const unsigned shift = (8 - s) - (bit & 7);
  const uint32_t mask = ((1u << s) - 1) << shift;
  uint8_t& byte = row[bit >> 3];
  byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// Stores `count` pixels of s bits (1, 2, 4 or 8) from pixel `first` of a row: single
// pixels up to a byte boundary, whole bytes while the run covers them, then the tail.
void FillSubBytePixels(uint8_t* row, uint32_t first, uint32_t count, unsigned s, uint32_t value) {
  const uint32_t perByte = 8 / s;
  // At 2 bits, filling 10 pixels from pixel 3 stores pixel 3 alone, then bytes 1 and 2 whole
  // (pixels 4 to 11), then pixel 12 alone. A run that ends before the first byte boundary is
  // finished by this loop.
  for (; count && first % perByte; ++first, --count) SetSubBytePixel(row, first, s, value);
  if (count >= perByte) {
    const uint32_t bytes = count / perByte;
    // Noisy rows give runs of one byte; a call for each would cost more than the store.
    if (bytes == 1) {
      row[first / perByte] = ReplicateByte(value, s);
    } else {
      std::memset(row + first / perByte, ReplicateByte(value, s), bytes);
    }
    first += bytes * perByte;
    count -= bytes * perByte;
  }
  for (; count; ++first, --count) SetSubBytePixel(row, first, s, value);
}

// s is expected to be a power of two up to 32, as 1 << storageCode gives; a width above 8 other
// than 16 is stored as 32 bits. At 16 bits the upper half of value is dropped.
void FillPackedPixels(uint8_t* row, uint32_t first, uint32_t count, unsigned s, uint32_t value) {
  if (s <= 8) return FillSubBytePixels(row, first, count, s, value);
  if (s == 16) {
    for (uint8_t* p = row + first * 2; count; --count, p += 2) StoreU16(p, uint16_t(value));
    return;
  }
  for (uint8_t* p = row + first * 4; count; --count, p += 4) StoreU32(p, value);
}

uint32_t GetPackedPixelInRow(const uint8_t* row, uint32_t index, unsigned s) {
  if (s < 8) return GetSubBytePixel(row, index, s);
  if (s == 8) return row[index];
  if (s == 16) return LoadU16(row + index * 2);
  return LoadU32(row + index * 4);
}

// Planes are stepped by the header's bytesPerPlane, not by rows times rowBytes, because a band
// that was read may have unused bytes after each plane's last row.
const uint8_t* PlaneRow(const PlanarBandDesc& desc, unsigned plane, uint32_t dy) {
  return desc.data + size_t{plane} * desc.bytesPerPlane + size_t{dy} * desc.rowBytes;
}

uint8_t* PlaneRowMut(const PlanarBandDesc& desc, unsigned plane, uint32_t dy) {
  return desc.data + size_t{plane} * desc.bytesPerPlane + size_t{dy} * desc.rowBytes;
}

// Plane k supplies bit k of the value, so plane bits 1, 0, 1 read as 5. Within a plane pixel 10 is
// in byte 1, at shift 7 - 2 = 5.
uint32_t GetPlanarPixelAt(const PlanarBandDesc& desc, uint32_t dx, uint32_t dy) {
  uint32_t value = 0;
  const unsigned shift = 7 - (dx & 7);
  for (unsigned k = 0; k < desc.planes; ++k) {
    value |= uint32_t((PlaneRow(desc, k, dy)[dx >> 3] >> shift) & 1) << k;
  }
  return value;
}

// Each plane gets the run filled with its own bit of value; bits of value beyond the last plane
// are ignored.
void FillPlanarPixels(const PlanarBandDesc& desc, uint32_t dx, uint32_t dy, uint32_t count,
                      uint32_t value) {
  for (unsigned k = 0; k < desc.planes; ++k) {
    FillSubBytePixels(PlaneRowMut(desc, k, dy), dx, count, 1, (value >> k) & 1);
  }
}

// Just the low 16 bits of a value select its map entry, so 0x10003 tests entry 3. A value past the
// end of the map is painted, and an empty map skips nothing.
bool Skipped(std::span<const uint8_t> skipMap, int32_t value) {
  const size_t index = static_cast<uint32_t>(value) & 0xFFFF;
  return index < skipMap.size() && skipMap[index] != 0;
}

// Walks runs from a start point inside the band, clipped at its right edge, calling
// paint(dx, count, value) for each run that is not skipped. Returns pixels advanced.
template <typename Desc, typename Paint>
uint16_t WalkRuns(const Desc& desc, const RunList& runs, uint16_t x, uint16_t y,
                  std::span<const uint8_t> skipMap, Paint paint) {
  if (!Inside(desc, x, y)) return 0;
  const uint32_t dx0 = uint32_t{x} - U16(desc.x0);
  const uint32_t room = uint32_t{U16(desc.x1)} - x;
  // The count may be larger than the arrays behind the list, so it is held to the capacity before
  // indexing them.
  const size_t used = std::min<size_t>(runs.count, runs.Capacity());
  uint32_t advanced = 0;
  for (size_t i = 0; i < used && advanced < room; ++i) {
    // The last run is cut at the band's right edge. With 10 pixels of room, runs of 6 and 8 paint
    // 6 and 4, and the result is 10.
    const uint32_t length = std::min<uint32_t>(runs.lengths[i], room - advanced);
    if (length && !Skipped(skipMap, runs.values[i])) {
      paint(dx0 + advanced, length, static_cast<uint32_t>(runs.values[i]));
    }
    // Skipped runs advance too: the pixels under them keep their old content and the following
    // runs stay in place.
    advanced += length;
  }
  return static_cast<uint16_t>(advanced);
}

// Run extraction shared by both layouts. pixel(i) reads pixel i of the row (band
// relative); uniform(i, value) tells whether the whole byte group holding pixels i to
// i + group - 1 equals value, for i at a group boundary.
template <typename Desc, typename Pixel, typename Uniform>
uint32_t ExtractRuns(const Desc& desc, RunList& runs, uint16_t x, uint16_t y, uint32_t group,
                     Pixel pixel, Uniform uniform) {
  // Here runs.count is an input in pixels, the most to read from the row, whereas WalkRuns takes
  // it as the number of runs. It is not updated, so a caller must store the returned number of
  // runs in it before handing the list to a writer.
  if (runs.count == 0 || !Inside(desc, x, y) || runs.Capacity() == 0) return 0;
  const uint32_t first = uint32_t{x} - U16(desc.x0);
  const uint32_t end = first + std::min<uint32_t>(runs.count, uint32_t{U16(desc.x1)} - x);
  const size_t capacity = runs.Capacity();
  // The list opens with an empty run of value 0. A row starting with another value therefore
  // leaves that empty run in front: pixels 5, 5, 0 give lengths 0, 2, 1 for values 0, 5, 0, and
  // the result is 3. WalkRuns passes over empty runs.
  runs.lengths[0] = 0;
  runs.values[0] = 0;
  size_t current = 0;
  uint32_t i = first;
  while (i < end) {
    const uint32_t currentValue = static_cast<uint32_t>(runs.values[current]);
    // A whole byte group can only extend the current run. The group must start on a boundary and
    // lie inside the requested range, since uniform looks at the full byte. A new value goes
    // through the single-pixel path, which opens its run; whole groups resume at the next
    // boundary.
    if (group > 1 && i % group == 0 && end - i >= group && uniform(i, currentValue)) {
      runs.lengths[current] = static_cast<uint16_t>(runs.lengths[current] + group);
      i += group;
      continue;
    }
    const uint32_t value = pixel(i);
    if (value == currentValue) {
      ++runs.lengths[current];
    } else {
      // With no entry left for a new value the walk stops before that pixel. The lengths then add
      // up to the pixels covered, which shows where a further call has to start.
      if (current + 1 == capacity) break;
      ++current;
      runs.lengths[current] = 1;
      runs.values[current] = static_cast<int32_t>(value);
    }
    ++i;
  }
  return static_cast<uint32_t>(current + 1);
}

// Rejects an exclusive edge that would not fit the 16-bit coordinate space.
bool EdgeFits(int16_t start, uint16_t extent) {
  // A start of -10 counts as 65526, so an extent of 9 ends at 65535 and passes, while 10 is
  // rejected. Without this test the stored edge would wrap to 0 and Inside would refuse every
  // pixel.
  return uint32_t{U16(start)} + extent <= 0xFFFF;
}

}  // namespace

// --- Layout and headers ---

Result PlanarBandPayloadBytes(uint16_t width, uint16_t rows, uint16_t planes, size_t* bytes) {
  if (planes > kMaxPlanes) return kErrValueOutOfBounds;
  const uint64_t rowBytes = PlanarRowBytes(width);
  auto oneRow = core::CheckedMul<uint64_t>(rowBytes, planes);
  // A single row that does not fit has its own error, as no smaller row count can cure it; it is
  // reported even for zero rows. Too many rows give kErrValueOutOfBounds below.
  if (!oneRow || *oneRow + kBandHeaderBytes > kMaxBandPayloadBytes) return kErrImageTooWide;
  const uint64_t total = kBandHeaderBytes + *oneRow * rows;
  if (total > kMaxBandPayloadBytes) return kErrValueOutOfBounds;
  *bytes = static_cast<size_t>(total);
  return kOk;
}

Result PackedBandPayloadBytes(uint16_t width, uint16_t rows, unsigned bitsPerPixel, size_t* bytes) {
  // The packed header stores the depth in one byte.
  if (bitsPerPixel > 0xFF) return kErrValueOutOfBounds;
  const uint64_t rowBytes = PackedRowBytes(width, bitsPerPixel);
  if (rowBytes + kBandHeaderBytes > kMaxBandPayloadBytes) return kErrImageTooWide;
  const uint64_t total = kBandHeaderBytes + rowBytes * rows;
  if (total > kMaxBandPayloadBytes) return kErrValueOutOfBounds;
  *bytes = static_cast<size_t>(total);
  return kOk;
}

namespace {

// The limit covers the header as well as the rows. If 1,050 bytes remain after the header and a
// row takes 100, the answer is 10 rows; the result is capped at what a 16-bit row count can hold.
Result MaxRows(uint64_t rowBytes, size_t itemBytes, uint16_t* rows) {
  const size_t limit = std::min(itemBytes, kMaxBandPayloadBytes);
  if (limit < kBandHeaderBytes || rowBytes + kBandHeaderBytes > limit) return kErrImageTooWide;
  // A zero-width band has empty rows; any row count fits.
  const uint64_t fit = rowBytes ? (limit - kBandHeaderBytes) / rowBytes : 0xFFFF;
  *rows = static_cast<uint16_t>(std::min<uint64_t>(fit, 0xFFFF));
  return kOk;
}

}  // namespace

Result MaxPlanarBandRows(uint16_t width, uint16_t planes, size_t itemBytes, uint16_t* rows) {
  if (planes > kMaxPlanes) return kErrValueOutOfBounds;
  // One row of the image needs its bytes in every plane, so the row size passed on is the sum over
  // the planes.
  return MaxRows(uint64_t{PlanarRowBytes(width)} * planes, itemBytes, rows);
}

Result MaxPackedBandRows(uint16_t width, unsigned bitsPerPixel, size_t itemBytes, uint16_t* rows) {
  return MaxRows(PackedRowBytes(width, bitsPerPixel), itemBytes, rows);
}

// Writes the header alone and leaves the pixels as they are, but the payload must already have
// room for the whole band.
Result WritePlanarBandHeader(PlanarBandHeader header, std::span<uint8_t> payload) {
  size_t bytes = 0;
  if (Result r = PlanarBandPayloadBytes(header.width, header.rows, header.planes, &bytes)) {
    return r;
  }
  if (payload.size() < bytes) return kErrValueOutOfBounds;
  core::ByteWriter w(payload.first(kBandHeaderBytes), kErrValueOutOfBounds);
  w.PutI16Le(header.x0);
  w.PutI16Le(header.firstRow);
  w.PutU16Le(header.width);
  w.PutU16Le(header.rows);
  w.PutU16Le(header.planes);
  // The caller's bytesPerPlane is ignored. The field is worked out from width and rows, which
  // places the planes directly behind one another, as PlanarBandPayloadBytes counted them.
  w.PutU16Le(static_cast<uint16_t>(PlanarRowBytes(header.width) * header.rows));
  return w.error();
}

Result WritePackedBandHeader(const PackedBandHeader& header, std::span<uint8_t> payload) {
  size_t bytes = 0;
  if (Result r = PackedBandPayloadBytes(header.width, header.rows, header.bitsPerPixel, &bytes)) {
    return r;
  }
  if (payload.size() < bytes) return kErrValueOutOfBounds;
  core::ByteWriter w(payload.first(kBandHeaderBytes), kErrValueOutOfBounds);
  w.PutI16Le(header.x0);
  w.PutI16Le(header.firstRow);
  w.PutU16Le(header.width);
  w.PutU16Le(header.rows);
  w.PutU8(header.bitsPerPixel);
  // These three zero bytes bring the packed header to the same twelve bytes as the planar one, so
  // both layouts start their pixels at the same offset.
  w.PutU8(0);
  w.PutU16Le(0);
  return w.error();
}

Result BuildPlanarBand(const PlanarBandHeader& header, std::vector<uint8_t>* payload) {
  size_t bytes = 0;
  if (Result r = PlanarBandPayloadBytes(header.width, header.rows, header.planes, &bytes)) {
    return r;
  }
  // The old content is replaced by zeros, so pixels that are never painted read as 0.
  payload->assign(bytes, 0);
  return WritePlanarBandHeader(header, *payload);
}

Result BuildPackedBand(const PackedBandHeader& header, std::vector<uint8_t>* payload) {
  size_t bytes = 0;
  if (Result r = PackedBandPayloadBytes(header.width, header.rows, header.bitsPerPixel, &bytes)) {
    return r;
  }
  payload->assign(bytes, 0);
  return WritePackedBandHeader(header, *payload);
}

Result ReadPlanarBandHeader(std::span<const uint8_t> payload, PlanarBandHeader* out) {
  core::ByteCursor c(payload, kErrInvalidOp);
  PlanarBandHeader h;
  h.x0 = c.I16Le();
  h.firstRow = c.I16Le();
  h.width = c.U16Le();
  h.rows = c.U16Le();
  h.planes = c.U16Le();
  h.bytesPerPlane = c.U16Le();
  // The cursor is tested once after all the fields; for a short payload the values read so far are
  // thrown away. *out is written only when every check has passed.
  if (!c.ok()) return c.error();
  const uint64_t planeNeeds = uint64_t{PlanarRowBytes(h.width)} * h.rows;
  // Spare bytes after the pixels are accepted. Both products are taken in 64 bits so that large
  // header values cannot wrap to a small size.
  const uint64_t dataNeeds = uint64_t{h.planes} * h.bytesPerPlane;
  // Planes smaller than their rows would overlap and run past the last plane.
  if (h.planes > kMaxPlanes || h.bytesPerPlane < planeNeeds || dataNeeds > c.remaining()) {
    return kErrInvalidOp;
  }
  *out = h;
  return kOk;
}

Result ReadPackedBandHeader(std::span<const uint8_t> payload, PackedBandHeader* out) {
  core::ByteCursor c(payload, kErrInvalidOp);
  PackedBandHeader h;
  h.x0 = c.I16Le();
  h.firstRow = c.I16Le();
  h.width = c.U16Le();
  h.rows = c.U16Le();
  h.bitsPerPixel = c.U8();
  c.Skip(3);  // zero in every band this system writes; not checked
  if (!c.ok()) return c.error();
  const uint64_t dataNeeds = uint64_t{PackedRowBytes(h.width, h.bitsPerPixel)} * h.rows;
  if (dataNeeds > c.remaining()) return kErrInvalidOp;
  *out = h;
  return kOk;
}

// --- Descriptors ---

Result InitPlanarBandDesc(std::span<uint8_t> payload, PlanarBandDesc* desc) {
  // The descriptor borrows the payload: data points into it, so the buffer must not be freed or
  // moved while the descriptor is in use. On failure *desc is left untouched.
  PlanarBandHeader h;
  if (Result r = ReadPlanarBandHeader(payload, &h)) return r;
  if (!EdgeFits(h.x0, h.width) || !EdgeFits(h.firstRow, h.rows)) return kErrValueOutOfBounds;
  desc->rowBytes = static_cast<uint16_t>(PlanarRowBytes(h.width));
  desc->x0 = h.x0;
  desc->y0 = h.firstRow;
  // The sum may pass 32767 and be stored as a negative number; U16 restores it whenever the edge
  // is read.
  desc->x1 = static_cast<int16_t>(U16(h.x0) + h.width);
  desc->y1 = static_cast<int16_t>(U16(h.firstRow) + h.rows);
  desc->data = payload.data() + kBandHeaderBytes;
  desc->planes = h.planes;
  desc->bytesPerPlane = h.bytesPerPlane;
  return kOk;
}

Result InitPackedBandDesc(std::span<uint8_t> payload, PackedBandDesc* desc) {
  PackedBandHeader h;
  if (Result r = ReadPackedBandHeader(payload, &h)) return r;
  if (!EdgeFits(h.x0, h.width) || !EdgeFits(h.firstRow, h.rows)) return kErrValueOutOfBounds;
  const uint16_t code = StorageCode(h.bitsPerPixel);
  // The storage code is the base-2 logarithm of the stored pixel size. Rows are rounded up to
  // 16-bit words: 5 pixels of 4 bits need 20 bits, hence 2 words.
  const uint32_t words = (uint32_t{h.width} * (1u << code) + 15) / 16;
  // Rows of 32-bit pixels are counted in 32-bit units, the others in 16-bit ones. This keeps the
  // length in its 16-bit field: 40,000 such pixels are 80,000 words but 40,000 units.
  desc->rowLength = static_cast<uint16_t>(code == 5 ? words / 2 : words);
  desc->x0 = h.x0;
  desc->y0 = h.firstRow;
  desc->x1 = static_cast<int16_t>(U16(h.x0) + h.width);
  desc->y1 = static_cast<int16_t>(U16(h.firstRow) + h.rows);
  desc->data = payload.data() + kBandHeaderBytes;
  desc->storageCode = code;
  return kOk;
}

namespace {

// The descriptor is first filled on the stack, so a rejected payload costs no allocation and
// leaves nothing to free. *out is NULL after any failure; after success the caller owns the block
// and returns it through the matching Free function.
template <typename Desc, typename Init>
Result CreateDesc(std::span<uint8_t> payload, Desc** out, Init init) {
  *out = nullptr;
  Desc desc{};
  if (Result r = init(payload, &desc)) return r;
  auto* block = static_cast<Desc*>(core::MemAlloc(sizeof(Desc)));
  if (!block) return kErrInsufficientMemory;
  *block = desc;
  *out = block;
  return kOk;
}

}  // namespace

Result CreatePlanarBandDesc(std::span<uint8_t> payload, PlanarBandDesc** desc) {
  return CreateDesc(payload, desc, InitPlanarBandDesc);
}

Result CreatePackedBandDesc(std::span<uint8_t> payload, PackedBandDesc** desc) {
  return CreateDesc(payload, desc, InitPackedBandDesc);
}

// The descriptor came from CreateDesc, so a failed free is our own fault; the allocator
// has already raised its alarm and there is nothing better to do here.
void FreePlanarBandDesc(PlanarBandDesc* desc) {
  // Only the descriptor is released; the payload it points into stays the caller's.
  if (desc) (void)core::MemFree(desc);
}

void FreePackedBandDesc(PackedBandDesc* desc) {
  if (desc) (void)core::MemFree(desc);
}

// --- Rows and pixels ---

uint8_t* PlanarBandRow(const PlanarBandDesc& desc, uint16_t plane, uint16_t y) {
  // y is an image coordinate, not an index into the band: with y0 = 40, y = 42 is the third row.
  // Callers must expect NULL for a row or plane outside the band.
  if (plane >= desc.planes || y < U16(desc.y0) || y >= U16(desc.y1)) return nullptr;
  return PlaneRowMut(desc, plane, uint32_t{y} - U16(desc.y0));
}

uint8_t* PackedBandRow(const PackedBandDesc& desc, uint16_t y) {
  if (y < U16(desc.y0) || y >= U16(desc.y1)) return nullptr;
  return desc.data + size_t{uint32_t{y} - U16(desc.y0)} * PackedBandRowBytes(desc);
}

uint32_t GetPlanarBandPixel(const PlanarBandDesc& desc, uint16_t x, uint16_t y) {
  // The 0 returned outside the band looks the same as a pixel of value 0; the setter, in contrast,
  // reports an error.
  if (!Inside(desc, x, y)) return 0;
  return GetPlanarPixelAt(desc, uint32_t{x} - U16(desc.x0), uint32_t{y} - U16(desc.y0));
}

Result SetPlanarBandPixel(const PlanarBandDesc& desc, uint16_t x, uint16_t y, uint32_t value) {
  if (!Inside(desc, x, y)) return kErrValueOutOfBounds;
  FillPlanarPixels(desc, uint32_t{x} - U16(desc.x0), uint32_t{y} - U16(desc.y0), 1, value);
  return kOk;
}

uint32_t GetPackedBandPixel(const PackedBandDesc& desc, uint16_t x, uint16_t y) {
  if (!Inside(desc, x, y)) return 0;
  return GetPackedPixelInRow(PackedBandRow(desc, y), uint32_t{x} - U16(desc.x0),
                             1u << desc.storageCode);
}

Result SetPackedBandPixel(const PackedBandDesc& desc, uint16_t x, uint16_t y, uint32_t value) {
  if (!Inside(desc, x, y)) return kErrValueOutOfBounds;
  // A single pixel is stored as a run of one, so it follows the same bit order and masking as the
  // run functions.
  FillPackedPixels(PackedBandRow(desc, y), uint32_t{x} - U16(desc.x0), 1, 1u << desc.storageCode,
                   value);
  return kOk;
}

// --- Runs ---

uint32_t ExtractPlanarRowRuns(const PlanarBandDesc& desc, RunList& runs, uint16_t x, uint16_t y) {
  // dy wraps when y lies above the band. That value is never used, because ExtractRuns checks the
  // point before it calls either lambda; the planar run writers below rely on WalkRuns in the same
  // way.
  const uint32_t dy = uint32_t{y} - U16(desc.y0);
  auto pixel = [&](uint32_t dx) { return GetPlanarPixelAt(desc, dx, dy); };
  // Eight pixels at once when every plane's byte is all ones or all zeros as the
  // current value's bit in that plane.
  auto uniform = [&](uint32_t dx, uint32_t value) {
    for (unsigned k = 0; k < desc.planes; ++k) {
      // For value 5 in three planes the expected bytes are 0xFF, 0x00, 0xFF.
      const uint8_t expect = ((value >> k) & 1) ? 0xFF : 0x00;
      if (PlaneRow(desc, k, dy)[dx >> 3] != expect) return false;
    }
    return true;
  };
  return ExtractRuns(desc, runs, x, y, 8, pixel, uniform);
}

uint32_t ExtractPackedRowRuns(const PackedBandDesc& desc, RunList& runs, uint16_t x, uint16_t y) {
  const unsigned s = 1u << desc.storageCode;
  // The row stays NULL for a point outside the band; ExtractRuns then returns 0 before the lambdas
  // can read through it.
  const uint8_t* row = Inside(desc, x, y) ? PackedBandRow(desc, y) : nullptr;
  auto pixel = [&](uint32_t dx) { return GetPackedPixelInRow(row, dx, s); };
  auto uniform = [&](uint32_t dx, uint32_t value) {
    return row[dx * s / 8] == ReplicateByte(value, s);
  };
  // The group is the number of pixels in a byte. From 8 bits up it is 1, which turns the
  // whole-byte test off; ReplicateByte could not handle the wider depths.
  return ExtractRuns(desc, runs, x, y, s < 8 ? 8 / s : 1, pixel, uniform);
}

uint16_t WritePlanarRowRuns(const PlanarBandDesc& desc, const RunList& runs, uint16_t x,
                            uint16_t y) {
  const uint32_t dy = uint32_t{y} - U16(desc.y0);
  return WalkRuns(desc, runs, x, y, {}, [&](uint32_t dx, uint32_t count, uint32_t value) {
    FillPlanarPixels(desc, dx, dy, count, value);
  });
}

uint16_t WritePackedRowRuns(const PackedBandDesc& desc, const RunList& runs, uint16_t x,
                            uint16_t y) {
  // The empty skip map means that every run is painted.
  return FillRunsPacked(desc, runs, x, y, {});
}

uint16_t FillRunsPlanar(const PlanarBandDesc& desc, const RunList& runs, uint16_t x, uint16_t y,
                        std::span<const uint8_t> skipMap) {
  const uint32_t dy = uint32_t{y} - U16(desc.y0);
  return WalkRuns(desc, runs, x, y, skipMap, [&](uint32_t dx, uint32_t count, uint32_t value) {
    FillPlanarPixels(desc, dx, dy, count, value);
  });
}

namespace {

uint16_t PaintPackedRuns(const PackedBandDesc& desc, const RunList& runs, uint16_t x, uint16_t y,
                         std::span<const uint8_t> skipMap) {
  // Tested here as well as in WalkRuns because the row is looked up first. One lookup is enough,
  // since a run list never leaves its row.
  if (!Inside(desc, x, y)) return 0;
  uint8_t* row = PackedBandRow(desc, y);
  const unsigned s = 1u << desc.storageCode;
  return WalkRuns(desc, runs, x, y, skipMap, [&](uint32_t dx, uint32_t count, uint32_t value) {
    FillPackedPixels(row, dx, count, s, value);
  });
}

}  // namespace

// The depth-specific entries share one painter; each depth's pixel store is chosen
// inside it, so calling the wrong entry for a band cannot write past its rows.
uint16_t FillRunsPacked(const PackedBandDesc& desc, const RunList& runs, uint16_t x, uint16_t y,
                        std::span<const uint8_t> skipMap) {
  return PaintPackedRuns(desc, runs, x, y, skipMap);
}

uint16_t FillRunsPacked16(const PackedBandDesc& desc, const RunList& runs, uint16_t x, uint16_t y,
                          std::span<const uint8_t> skipMap) {
  return PaintPackedRuns(desc, runs, x, y, skipMap);
}

uint16_t FillRunsPacked32(const PackedBandDesc& desc, const RunList& runs, uint16_t x, uint16_t y,
                          std::span<const uint8_t> skipMap) {
  return PaintPackedRuns(desc, runs, x, y, skipMap);
}

// --- Access tables ---

namespace {

// The pointer's type is not checked: a descriptor must go back to the same table whose create
// entry made it.
template <typename Desc>
Desc& As(void* desc) {
  return *static_cast<Desc*>(desc);
}

}  // namespace

// The entries are matched by position: create, set one pixel, write runs, fill runs with a skip
// map, free. A reordering of the struct's members has to be repeated in both tables.
const BandAccessMethods kPlanarBandAccess = {
    [](std::span<uint8_t> payload, void** desc) {
      PlanarBandDesc* made = nullptr;
      // A typed local is needed because a void** cannot stand in for a PlanarBandDesc**. It is
      // NULL after a failure, and so is *desc.
      Result r = CreatePlanarBandDesc(payload, &made);
      *desc = made;
      return r;
    },
    [](void* desc, uint16_t x, uint16_t y, uint32_t value) {
      return SetPlanarBandPixel(As<PlanarBandDesc>(desc), x, y, value);
    },
    [](void* desc, const RunList& runs, uint16_t x, uint16_t y) {
      return WritePlanarRowRuns(As<PlanarBandDesc>(desc), runs, x, y);
    },
    [](void* desc, const RunList& runs, uint16_t x, uint16_t y, std::span<const uint8_t> skip) {
      return FillRunsPlanar(As<PlanarBandDesc>(desc), runs, x, y, skip);
    },
    [](void* desc) { FreePlanarBandDesc(static_cast<PlanarBandDesc*>(desc)); },
};

const BandAccessMethods kPackedBandAccess = {
    [](std::span<uint8_t> payload, void** desc) {
      PackedBandDesc* made = nullptr;
      Result r = CreatePackedBandDesc(payload, &made);
      *desc = made;
      return r;
    },
    [](void* desc, uint16_t x, uint16_t y, uint32_t value) {
      return SetPackedBandPixel(As<PackedBandDesc>(desc), x, y, value);
    },
    [](void* desc, const RunList& runs, uint16_t x, uint16_t y) {
      return WritePackedRowRuns(As<PackedBandDesc>(desc), runs, x, y);
    },
    [](void* desc, const RunList& runs, uint16_t x, uint16_t y, std::span<const uint8_t> skip) {
      return FillRunsPacked(As<PackedBandDesc>(desc), runs, x, y, skip);
    },
    [](void* desc) { FreePackedBandDesc(static_cast<PackedBandDesc*>(desc)); },
};

// --- Direct colour ---

namespace {

uint32_t ChannelMask(unsigned c) {
  return c ? (1u << c) - 1 : 0;
}

}  // namespace

// Packed pixels hold blue in the lowest bits and red in the highest. At 5 bits per channel, red 1,
// green 2, blue 3 give 3 + 64 + 1024 = 1091. Channels are masked, not scaled, so they must already
// be in the range of c bits.
uint32_t MakePackedDirectPixel(unsigned bitsPerPixel, ChannelValues ch) {
  const unsigned c = DirectChannelBits(bitsPerPixel);
  const uint32_t m = ChannelMask(c);
  return (ch.blue & m) | ((ch.green & m) << c) | ((ch.red & m) << (2 * c));
}

// Planar pixels use the opposite order, red in the lowest planes: the same channels at 5 bits give
// 1 + 64 + 3072 = 3137. Mixing up the two layouts swaps red and blue.
uint32_t MakePlanarDirectPixel(unsigned bitsPerPixel, ChannelValues ch) {
  const unsigned c = DirectChannelBits(bitsPerPixel);
  const uint32_t m = ChannelMask(c);
  return (ch.red & m) | ((ch.green & m) << c) | ((ch.blue & m) << (2 * c));
}

// Undoes MakePackedDirectPixel; bits above the three channels are dropped.
ChannelValues SplitPackedDirectPixel(unsigned bitsPerPixel, uint32_t value) {
  const unsigned c = DirectChannelBits(bitsPerPixel);
  const uint32_t m = ChannelMask(c);
  return {(value >> (2 * c)) & m, (value >> c) & m, value & m};
}

ChannelValues SplitPlanarDirectPixel(unsigned bitsPerPixel, uint32_t value) {
  const unsigned c = DirectChannelBits(bitsPerPixel);
  const uint32_t m = ChannelMask(c);
  return {value & m, (value >> c) & m, (value >> (2 * c)) & m};
}

uint64_t BandBytesLimit(uint16_t bufferSize) {
  // A buffer size of 0 selects the default. The limit counts pixel bytes only, so the header's
  // share is taken off the largest payload.
  const uint64_t size = bufferSize ? bufferSize : engine::kDefaultBufferSize;
  return std::min<uint64_t>(size, kMaxBandPayloadBytes - kBandHeaderBytes);
}

RowPieces SplitRowPieces(uint64_t rowBytes, uint32_t rows, uint64_t limit) {
  RowPieces p;
  const uint64_t total = rowBytes * rows;
  // Everything fits in one piece, or there is nothing to split. This also keeps a zero rowBytes
  // away from the divisions below; limit itself must be above zero.
  if (rowBytes == 0 || rows == 0 || total <= limit) {
    p.rows = p.lastRows = rows;
    return p;
  }
  // The rounded-up count spreads the rows evenly: 25 rows of 100 bytes under a limit of 1,000 give
  // 3 pieces, 2500 / 3 / 100 = 8 rows each, and a last one of 9.
  p.count = static_cast<uint32_t>((total + limit - 1) / limit);
  // A row larger than the limit still makes a piece of its own, which then exceeds the limit.
  p.rows = std::max<uint32_t>(1, static_cast<uint32_t>(total / p.count / rowBytes));
  // Without this cap, oversized rows would ask for more pieces than there are rows, and the
  // unsigned subtraction for lastRows would wrap. Three rows of 1,500 bytes under 1,000 first
  // count 5 pieces, then 3.
  p.count = std::min(p.count, (rows + p.rows - 1) / p.rows);
  p.lastRows = rows - (p.count - 1) * p.rows;
  // Rounding down can leave too much for the last piece. Ten rows of 300 bytes under 1,000 start
  // as 3, 3 and 4 rows, but 4 rows are 1,200 bytes, so the result is 3, 3, 3 and 1.
  while (p.lastRows > p.rows && p.lastRows * rowBytes > limit) {
    p.lastRows -= p.rows;
    ++p.count;
  }
  return p;
}

}  // namespace krpls::raster
