// BandTable: random access by row to the bands of a raster picture kept in an OpFile.
// The table records, for each band item (PlanarBand 20 or PackedBand 21), the rows and
// columns it covers and the OpFile position its item starts at, and keeps the one band
// read last with its descriptor, so that runs of look-ups in one band cost no reads.
//
// Over an image store (core/image_store.h) the entries are the bands the store hands
// out: one per item's worth of stored rows, positioned at the item's first row.
//
// Every block comes from MemAlloc; FreeBandReader frees the table and all it holds.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "raster/band.h"

namespace krpls::core {
struct OpFile;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
struct PlanServices;
}  // namespace krpls::engine

namespace krpls::raster {

// Rows and columns are the band's 16-bit values taken unsigned; the ends are exclusive
// and kept in 32 bits, so a band that reaches row 65,535 does not wrap.
struct BandEntry {
  uint32_t firstRow;
  uint32_t endRow;
  uint32_t firstColumn;
  uint32_t endColumn;
  uint32_t position;  // of the band's item, as OpFileSeek takes it
};

inline constexpr uint32_t kNoCachedBand = 0xFFFFFFFF;

struct BandTable {
  uint16_t count;
  uint16_t capacity;  // entries the block holds
  BandEntry* entries;
  void* cachedBand;         // payload of the item read last (OpFileReadItem), or NULL
  void* cachedDescriptor;   // its PlanarBandDesc or PackedBandDesc
  uint32_t cachedPosition;  // kNoCachedBand when nothing is cached
};

// --- Tables ---

// A table over the header's image store: one entry per band the store produces (the
// rows one item of its itemBytes holds), with the store position of the band's first
// row. *table is NULL on failure: -1025 when the OpFile is not an image store, has no
// blocks or cannot hand out a single row per item, -1007 without memory.
[[nodiscard]] Result BuildBandTable(BandTable** table, const engine::ImageHeader* header);

// For an image store, BuildBandTable. Otherwise a new empty table, filled from the
// header's OpFile by ReadBandsIntoTable when header and OpFile are given. 0, -1007, or
// the error of the build or the fill; a table whose filling failed is still handed
// out in *table and is the caller's to free.
[[nodiscard]] Result OpenBandReader(BandTable** table, const engine::ImageHeader* header);

// Reads the OpFile from position 0 to its end item, adding an entry for every band item
// at the position its item began; every item read is freed. 0, -1007 (entries), or
// the OpFile's read error.
[[nodiscard]] Result ReadBandsIntoTable(BandTable* table, core::OpFile* op);

// Appends {first row, first row + rows, x0, x0 + width, position} from the band's
// header. `band` is an item payload from this project's OpFile layer (its length is
// checked against the band header). 0; -1105 for a payload shorter than a band header;
// -1104 when the table already holds 65,535 entries; -1007 when the entries cannot
// grow, which leaves the table empty (count 0, no entries).
[[nodiscard]] Result AddBandEntry(BandTable* table, const void* band, uint32_t position);

// The first entry whose rows hold row, or NULL.
[[nodiscard]] const BandEntry* FindBandEntry(const BandTable* table, uint32_t row);
// Its position, or 0 when no entry holds the row (a first band at position 0 reads the
// same: IsRowInBands tells the two apart).
[[nodiscard]] uint32_t FindBandForRow(const BandTable* table, uint32_t row);
// 1 when some entry holds the band's first row, else 0 (also for a short payload).
[[nodiscard]] int IsRowInBands(const BandTable* table, const void* band);
// 1 with *position the position of the last entry; 0 for an empty or NULL table.
[[nodiscard]] int LastBandPosition(const BandTable* table, uint32_t* position);

// The pixel at (x, y) of the band that holds row y, read after a seek when it is not
// the cached band. The fallback when no entry holds y, when x or y lie outside the
// band read, or when its item cannot be read or described (nothing is cached then and
// the table stays usable).
[[nodiscard]] uint32_t FetchSourcePixel(int32_t x, int32_t y, core::OpFile* op, BandTable* table,
                                        uint32_t fallback);

// Frees the entries, the cached band and its descriptor, then the table. NULL is
// accepted.
void FreeBandReader(BandTable* table);

// --- Pixels of a stored picture ---

// The colour of pixel (x, y) of the header's picture: red, green, blue into rgb. Builds
// the header's band table first when it has none (nothing is written when that fails).
// Up to 8 bits per pixel the palette entry of the value, when the header has a palette
// that holds it; above 8 bits the channels of the value, as the cached band lays them
// out (packed when nothing was read: blue lowest). Otherwise rgb is left alone.
void GetImagePixelRgb(int32_t x, int32_t y, engine::ImageHeader* header, uint8_t rgb[3]);

// --- Descriptors of either layout ---

// A descriptor for an item payload: packed for operator 21, planar otherwise. 0, -1007,
// or the descriptor's error (*desc NULL then).
[[nodiscard]] Result CreateBandDesc(void* band, void** desc);
// Frees a descriptor made by CreateBandDesc for an item of that operator; NULL is
// accepted.
void FreeBandDesc(uint16_t operatorWord, void* desc);
// ExtractPackedRowRuns for operator 21, ExtractPlanarRowRuns otherwise.
[[nodiscard]] uint32_t ExtractRowRuns(uint16_t operatorWord, const void* desc, RunList& runs,
                                      uint16_t x, uint16_t y);

// Fills the band-table entries of the engine's PlanServices (open, free, add, find,
// last position), keeping the others.
void InstallBandTableServices(engine::PlanServices& services);

}  // namespace krpls::raster
