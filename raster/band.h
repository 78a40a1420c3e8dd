// Raster bands: the payloads of the PlanarBand (20) and PackedBand (21) items, and the
// access layer every raster stage uses on them. A band is a 12-byte little-endian header
// followed by whole rows, each padded to 16-bit words; the whole payload fits one item
// (at most 65,535 bytes).
//
// Planar bands hold bit planes (plane 0 the least significant value bit; direct colour
// keeps red in the lowest planes). Packed bands hold pixels at a storage depth of 1, 2,
// 4, 8, 16 or 32 bits (24-bit pixels take 32: bytes blue, green, red, 0); pixels below
// 8 bits fill each byte from its most significant end.
//
// A descriptor points into a band and never owns it. Descriptor creation checks the
// header against the payload it was given, so every access through a descriptor stays
// inside the band's data; the pixel and run operations never allocate.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result_codes.h"

namespace krpls::raster {

inline constexpr size_t kBandHeaderBytes = 12;
// A band item's whole payload (header and data): the item length is 16 bits.
inline constexpr size_t kMaxBandPayloadBytes = 65535;

// Header of a PlanarBand payload.
struct PlanarBandHeader {
  int16_t x0 = 0;        // image column of the band's first pixel
  int16_t firstRow = 0;  // image row of the band's first row
  uint16_t width = 0;    // pixels
  uint16_t rows = 0;
  uint16_t planes = 0;
  uint16_t bytesPerPlane = 0;  // rows x row bytes
};

// Header of a PackedBand payload.
struct PackedBandHeader {
  int16_t x0 = 0;
  int16_t firstRow = 0;
  uint16_t width = 0;
  uint16_t rows = 0;
  uint8_t bitsPerPixel = 0;  // storage depth, or the nominal depth (24) some readers write
};

// Storage code 0..5 (s = 2^code bits) for a packed band's bits-per-pixel byte:
// 1 -> 0, 2 -> 1, 3 and 4 -> 2, 5..8 -> 3, 9..16 -> 4, 0 and above 16 -> 5.
[[nodiscard]] constexpr uint16_t StorageCode(unsigned bitsPerPixel) {
  if (bitsPerPixel == 1) return 0;
  if (bitsPerPixel == 2) return 1;
  if (bitsPerPixel == 3 || bitsPerPixel == 4) return 2;
  if (bitsPerPixel >= 5 && bitsPerPixel <= 8) return 3;
  if (bitsPerPixel >= 9 && bitsPerPixel <= 16) return 4;
  return 5;
}

// Storage bits per pixel: 1, 2, 4, 8, 16 or 32.
[[nodiscard]] constexpr unsigned StorageBits(unsigned bitsPerPixel) {
  return 1u << StorageCode(bitsPerPixel);
}

// Bytes of one row of one plane: 2 x ceil(width / 16).
[[nodiscard]] constexpr uint32_t PlanarRowBytes(uint16_t width) {
  return 2 * ((uint32_t{width} + 15) / 16);
}

// Bytes of one packed row: 2 x ceil(width x s / 16). Up to 262,140 for 32-bit storage,
// which is more than one item holds; the layout functions below refuse that.
[[nodiscard]] constexpr uint32_t PackedRowBytes(uint16_t width, unsigned bitsPerPixel) {
  return 2 * ((uint32_t{width} * StorageBits(bitsPerPixel) + 15) / 16);
}

// Payload bytes (header included) of a band of `rows` rows. -1110 when a single row is
// wider than one band item holds, -1104 when the rows together exceed one item or a
// field of the header (planes, bytes per plane) would not hold its value.
[[nodiscard]] Result PlanarBandPayloadBytes(uint16_t width, uint16_t rows, uint16_t planes,
                                            size_t* bytes);
[[nodiscard]] Result PackedBandPayloadBytes(uint16_t width, uint16_t rows, unsigned bitsPerPixel,
                                            size_t* bytes);

// Most rows one band of this width fits into `itemBytes` payload bytes (header included;
// capped at kMaxBandPayloadBytes), at least 1. -1110 when not even one row fits.
[[nodiscard]] Result MaxPlanarBandRows(uint16_t width, uint16_t planes, size_t itemBytes,
                                       uint16_t* rows);
[[nodiscard]] Result MaxPackedBandRows(uint16_t width, unsigned bitsPerPixel, size_t itemBytes,
                                       uint16_t* rows);

// Writes the 12-byte header into the front of `payload`; bytesPerPlane of a planar header
// is set from its width and rows. -1104 when the payload is shorter than the header and
// the rows it announces, or the band does not fit one item.
[[nodiscard]] Result WritePlanarBandHeader(PlanarBandHeader header, std::span<uint8_t> payload);
[[nodiscard]] Result WritePackedBandHeader(const PackedBandHeader& header,
                                           std::span<uint8_t> payload);

// A whole zero-filled band payload of exactly the size its header needs.
[[nodiscard]] Result BuildPlanarBand(const PlanarBandHeader& header, std::vector<uint8_t>* payload);
[[nodiscard]] Result BuildPackedBand(const PackedBandHeader& header, std::vector<uint8_t>* payload);

// Reads a band header; -1105 when the payload is shorter than the header or than the data
// the header announces, or when a planar band has more than 32 planes or a plane size
// below its rows.
[[nodiscard]] Result ReadPlanarBandHeader(std::span<const uint8_t> payload, PlanarBandHeader* out);
[[nodiscard]] Result ReadPackedBandHeader(std::span<const uint8_t> payload, PackedBandHeader* out);

// Descriptors. x1 and y1 are exclusive. Coordinates are compared unsigned, so negative
// coordinates lie outside every band.
struct PlanarBandDesc {
  uint16_t rowBytes;
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
  uint8_t* data;  // the payload 12 bytes after its start
  uint16_t planes;
  uint16_t bytesPerPlane;
};

struct PackedBandDesc {
  uint16_t rowLength;  // in 16-bit words; for storage code 5 in 32-bit units
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
  uint8_t* data;
  uint16_t storageCode;  // s = 2^code bits
};

// Fills a descriptor for a band payload without allocating. 0; -1105 when the payload
// does not hold what its header announces; -1104 when the band's right or bottom edge
// lies beyond the 16-bit coordinate space (x0 or first row as unsigned, plus the extent).
[[nodiscard]] Result InitPlanarBandDesc(std::span<uint8_t> payload, PlanarBandDesc* desc);
[[nodiscard]] Result InitPackedBandDesc(std::span<uint8_t> payload, PackedBandDesc* desc);

// As the Init functions, into a new descriptor from MemAlloc: 0 with *desc set, -1007
// when memory is short, or the Init error (then *desc is NULL).
[[nodiscard]] Result CreatePlanarBandDesc(std::span<uint8_t> payload, PlanarBandDesc** desc);
[[nodiscard]] Result CreatePackedBandDesc(std::span<uint8_t> payload, PackedBandDesc** desc);
// Frees the descriptor only; the band stays. NULL is ignored.
void FreePlanarBandDesc(PlanarBandDesc* desc);
void FreePackedBandDesc(PackedBandDesc* desc);

// Row access for loops over whole rows: the first byte of row y (image row) of a plane,
// or NULL when y lies outside the band or the plane does not exist.
[[nodiscard]] uint8_t* PlanarBandRow(const PlanarBandDesc& desc, uint16_t plane, uint16_t y);
[[nodiscard]] uint8_t* PackedBandRow(const PackedBandDesc& desc, uint16_t y);
[[nodiscard]] constexpr uint32_t PackedBandRowBytes(const PackedBandDesc& desc) {
  return uint32_t{desc.rowLength} * (desc.storageCode == 5 ? 4u : 2u);
}

// Pixels, (x, y) in image coordinates. Get returns 0 for a point outside the band; Set
// returns -1104 there and changes nothing. Set stores the low s bits of the value
// (planar: bit k into plane k).
[[nodiscard]] uint32_t GetPlanarBandPixel(const PlanarBandDesc& desc, uint16_t x, uint16_t y);
[[nodiscard]] Result SetPlanarBandPixel(const PlanarBandDesc& desc, uint16_t x, uint16_t y,
                                        uint32_t value);
[[nodiscard]] uint32_t GetPackedBandPixel(const PackedBandDesc& desc, uint16_t x, uint16_t y);
[[nodiscard]] Result SetPackedBandPixel(const PackedBandDesc& desc, uint16_t x, uint16_t y,
                                        uint32_t value);

// A row as runs of equal pixels. The arrays belong to the caller; their common length is
// the capacity. count is an input: the pixels to read for extraction, the runs to use for
// writing and painting. A row of 65,535 alternating pixels that starts with a value other
// than 0 takes 65,536 runs, so the count has 32 bits.
struct RunList {
  std::span<uint16_t> lengths;
  std::span<int32_t> values;
  uint32_t count = 0;

  [[nodiscard]] size_t Capacity() const { return std::min(lengths.size(), values.size()); }
};

// Reads count pixels from (x, y) rightwards into runs; returns the number of runs. Run 0
// starts as {0 pixels of 0}, so a row that does not begin with 0 yields a first run of
// length 0. count 0 returns 0 and leaves the lists alone. Reading stops at the band's
// right edge and when the list is full (capacity count + 1 always suffices), so the
// lengths may cover fewer than count pixels; a point outside the band gives 0 runs.
[[nodiscard]] uint32_t ExtractPlanarRowRuns(const PlanarBandDesc& desc, RunList& runs, uint16_t x,
                                            uint16_t y);
[[nodiscard]] uint32_t ExtractPackedRowRuns(const PackedBandDesc& desc, RunList& runs, uint16_t x,
                                            uint16_t y);

// Writes runs.count runs from (x, y) rightwards; returns the pixels written. A start point
// outside the band, or count 0, writes nothing and returns 0. Runs stop at the band's
// right edge.
[[nodiscard]] uint16_t WritePlanarRowRuns(const PlanarBandDesc& desc, const RunList& runs,
                                          uint16_t x, uint16_t y);
[[nodiscard]] uint16_t WritePackedRowRuns(const PackedBandDesc& desc, const RunList& runs,
                                          uint16_t x, uint16_t y);

// As writing runs, but a run whose value's low 16 bits index a non-zero byte of the skip
// map leaves its pixels as they are (values beyond the map are painted). Returns the
// pixels advanced. FillRunsPacked handles every storage depth; the 16- and 32-bit
// versions are the ones it calls for those depths.
[[nodiscard]] uint16_t FillRunsPlanar(const PlanarBandDesc& desc, const RunList& runs, uint16_t x,
                                      uint16_t y, std::span<const uint8_t> skipMap);
[[nodiscard]] uint16_t FillRunsPacked(const PackedBandDesc& desc, const RunList& runs, uint16_t x,
                                      uint16_t y, std::span<const uint8_t> skipMap);
[[nodiscard]] uint16_t FillRunsPacked16(const PackedBandDesc& desc, const RunList& runs, uint16_t x,
                                        uint16_t y, std::span<const uint8_t> skipMap);
[[nodiscard]] uint16_t FillRunsPacked32(const PackedBandDesc& desc, const RunList& runs, uint16_t x,
                                        uint16_t y, std::span<const uint8_t> skipMap);

// The five operations of one band layout, for code that paints either layout (the
// rasterizer). The descriptor is passed as the layout's own descriptor type behind void*.
struct BandAccessMethods {
  Result (*createDesc)(std::span<uint8_t> payload, void** desc);
  Result (*setPixel)(void* desc, uint16_t x, uint16_t y, uint32_t value);
  uint16_t (*writeRowRuns)(void* desc, const RunList& runs, uint16_t x, uint16_t y);
  uint16_t (*fillRuns)(void* desc, const RunList& runs, uint16_t x, uint16_t y,
                       std::span<const uint8_t> skipMap);
  void (*freeDesc)(void* desc);
};

extern const BandAccessMethods kPlanarBandAccess;
extern const BandAccessMethods kPackedBandAccess;

// Direct colour. Each channel has c = min(8, bits per pixel / 3) bits. Packed pixels put
// blue in the lowest c bits, then green, then red; planar pixels put red lowest, then
// green, then blue. Channel values are c-bit numbers (masked).
[[nodiscard]] constexpr unsigned DirectChannelBits(unsigned bitsPerPixel) {
  return bitsPerPixel / 3 < 8 ? bitsPerPixel / 3 : 8;
}

namespace detail {
// Row n: every n-bit value scaled to 8 bits, rounded.
inline constexpr auto kWidenedChannels = [] {
  std::array<std::array<uint8_t, 256>, 9> table{};
  for (uint32_t bits = 1; bits <= 8; ++bits) {
    const uint32_t top = (1u << bits) - 1;
    for (uint32_t v = 0; v <= top; ++v)
      table[bits][v] = static_cast<uint8_t>((v * 255 + top / 2) / top);
  }
  return table;
}();
}  // namespace detail

// A channel of `bits` bits (0 to 8; value below 2^bits) on the 8-bit scale, so that 0 and
// full scale give 0 and 255: value x 255 / (2^bits - 1), rounded. Every reader of 9- to
// 18-bit direct colour widens through this, never by a plain shift (white would be 248).
[[nodiscard]] constexpr uint8_t WidenChannel(uint32_t value, unsigned bits) {
  // 8-bit channels, the common case, skip the table.
  if (bits >= 8) return static_cast<uint8_t>(value);
  return detail::kWidenedChannels[bits][value & 0xFF];
}

struct ChannelValues {
  uint32_t red = 0;
  uint32_t green = 0;
  uint32_t blue = 0;
};

[[nodiscard]] uint32_t MakePackedDirectPixel(unsigned bitsPerPixel, ChannelValues channels);
[[nodiscard]] uint32_t MakePlanarDirectPixel(unsigned bitsPerPixel, ChannelValues channels);
[[nodiscard]] ChannelValues SplitPackedDirectPixel(unsigned bitsPerPixel, uint32_t value);
[[nodiscard]] ChannelValues SplitPlanarDirectPixel(unsigned bitsPerPixel, uint32_t value);

// Pieces of whole rows no larger than a byte limit: as many as the bytes need, of equal
// height, the last taking the rest and giving rows to one more piece while it is still
// too large. Every piece holds at least one row.
struct RowPieces {
  uint32_t count = 1;
  uint32_t rows = 0;  // of every piece but the last
  uint32_t lastRows = 0;

  [[nodiscard]] uint32_t RowsOf(uint32_t k) const { return k + 1 == count ? lastRows : rows; }
};
[[nodiscard]] RowPieces SplitRowPieces(uint64_t rowBytes, uint32_t rows, uint64_t limit);
// The bytes a band made by a worker may hold: the buffer size (0: the default), never
// more than one item holds.
[[nodiscard]] uint64_t BandBytesLimit(uint16_t bufferSize);

}  // namespace krpls::raster
