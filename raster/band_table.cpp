/*
 * Finds the band that holds a given picture row and fetches single pixels from bands kept in an
 * OpFile. A table pairs row and column ranges with item positions, which are computed from the
 * block layout for an image store and collected by reading the items once for other OpFiles. A
 * pixel fetch looks up its row, seeks to the position found, and leaves the band and its
 * descriptor cached in the table for the next fetch. The table owns that cached pair as well as
 * its entries, so it has to be released through FreeBandReader.
 */
#include "raster/band_table.h"

#include <algorithm>
#include <span>

#include "core/image_store.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/plan_services.h"
#include "raster/rotate.h"

namespace krpls::raster {

namespace {

// FindBandEntry counts through the entries in 16 bits; a larger count would keep its loop from
// ending.
constexpr uint16_t kMaxEntries = 0xFFFF;

uint16_t OperatorOf(const void* item) {
  return static_cast<uint16_t>(core::OpFileItemOperator(item) & core::kOpNumberMask);
}

bool IsImageStore(const core::OpFile* op) {
  return op && (op->flags & core::kOpFileMemory) && (op->flags & core::kOpFileImageStore) &&
         op->descriptor;
}

// Row length of the items an image store hands out: its 24-bit rows count
// rowBytes x 4 / 3 bytes, the others are band rows padded to 16 bits.
uint32_t StoreItemRowLength(const core::ImageDescriptor& d) {
  if (d.bitsPerPixel == 24) return uint32_t{d.rowBytes} * 4 / 3;
  // Rounds up to whole 16-bit words: 17 pixels of 1 bit give (17 + 15) / 8 = 4 bytes, and 10
  // pixels give 3, which the mask lowers to 2.
  return ((uint32_t{d.width} * d.bitsPerPixel + 15) / 8) & ~uint32_t{1};
}

BandTable* NewTable() {
  auto* table = static_cast<BandTable*>(core::MemAlloc(sizeof(BandTable)));
  // The entries, count, capacity and cached band are read later without being set here, so this
  // relies on MemAlloc handing out zeroed memory.
  if (table) table->cachedPosition = kNoCachedBand;
  return table;
}

void DropCachedBand(BandTable* table) {
  if (table->cachedBand) {
    // The descriptor goes first: its kind is read from the band item, which must still exist at
    // this point.
    FreeBandDesc(OperatorOf(table->cachedBand), table->cachedDescriptor);
    (void)core::OpFileFreeItem(table->cachedBand);
  }
  table->cachedBand = nullptr;
  table->cachedDescriptor = nullptr;
  table->cachedPosition = kNoCachedBand;
}

// Grows the entries block; a failed growth loses the old block as well, so the table is
// left empty rather than half valid.
Result ReserveEntry(BandTable* table) {
  if (table->count < table->capacity) return kOk;
  if (table->count == kMaxEntries) return kErrValueOutOfBounds;
  // Capacity runs 8, 16, 32 and so on up to 32,768; the next doubling would be 65,536 and is cut
  // to 65,535.
  const auto grown = static_cast<uint16_t>(
      std::min<uint32_t>(kMaxEntries, std::max<uint32_t>(8, uint32_t{table->capacity} * 2)));
  auto* block =
      static_cast<BandEntry*>(core::MemRealloc(table->entries, grown * sizeof(BandEntry)));
  table->entries = block;
  if (!block) {
    table->count = 0;
    table->capacity = 0;
    return kErrInsufficientMemory;
  }
  table->capacity = grown;
  return kOk;
}

Result AppendEntry(BandTable* table, const BandEntry& entry) {
  Result r = ReserveEntry(table);
  if (r) return r;
  table->entries[table->count++] = entry;
  return kOk;
}

uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// x and y inside the described band (coordinates compared unsigned, as descriptors do).
template <typename Desc>
bool InsideBand(const Desc& desc, uint32_t x, uint32_t y) {
  const uint32_t x0 = static_cast<uint16_t>(desc.x0);
  const uint32_t y0 = static_cast<uint16_t>(desc.y0);
  const uint32_t x1 = static_cast<uint16_t>(desc.x1);
  const uint32_t y1 = static_cast<uint16_t>(desc.y1);
  // Descriptors refuse bands whose edges pass 65,535, so the ends never wrap.
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

uint32_t PaletteEntries(const engine::ImageHeader& header) {
  uint32_t entries = uint32_t{1} << std::min<uint32_t>(header.bitsPerPixel, 8);
  // A store's palette may hold fewer entries than the depth allows.
  if (const size_t usable = core::MemUsableSize(header.palette)) {
    // Three bytes make an entry: at 4 bits per pixel the depth allows 16, but a 30-byte palette
    // lowers that to 10. A usable size of 0 leaves the depth's count in force.
    entries = std::min<uint32_t>(entries, static_cast<uint32_t>(usable / 3));
  }
  return entries;
}

}  // namespace

// --- Tables ---

Result BuildBandTable(BandTable** table, const engine::ImageHeader* header) {
  *table = nullptr;
  core::OpFile* op = header ? header->opFile : nullptr;
  if (!IsImageStore(op) || !op->blocks || !core::ListHead(op->blocks)) return kErrInternal;
  const core::ImageDescriptor& d = *op->descriptor;
  const uint32_t rowLength = StoreItemRowLength(d);
  // Whole rows that fit in one item, with room left for the band header under the payload limit.
  // If itemBytes is 1,000 and below that limit, rows of 300 bytes give 3 per item.
  const uint32_t itemRows =
      rowLength
          ? std::min<uint32_t>(d.itemBytes, core::kOpItemMaxPayload - kBandHeaderBytes) / rowLength
          : 0;
  // The loop below advances by itemRows and divides by rowsPerBlock, so a zero in either would
  // hang it or trap.
  if (itemRows == 0 || d.rowsPerBlock == 0) return kErrInternal;

  BandTable* built = NewTable();
  if (!built) return kErrInsufficientMemory;
  // Origins are taken as 0 to 65,535, the same reading AddBandEntry gives to band headers, so row
  // lookups work alike for both kinds of table.
  const uint32_t firstRow = static_cast<uint16_t>(d.firstRow);
  const uint32_t firstColumn = static_cast<uint16_t>(d.x0);
  for (uint32_t row = 0; row < d.height; row += itemRows) {
    const core::BlockNode* block = core::OpFileFindBlock(op, row / d.rowsPerBlock);
    if (!block) {
      FreeBandReader(built);
      return kErrInternal;
    }
    // The offset counts stored rows (rowBytes), not the item rows that rowLength measures. With 8
    // rows per block and 100 bytes per row, row 12 lies in the block of index 1 at offset 400; the
    // position then combines that block's number with 400.
    const uint32_t offset = (row % d.rowsPerBlock) * d.rowBytes;
    const BandEntry entry{firstRow + row, firstRow + std::min<uint32_t>(row + itemRows, d.height),
                          firstColumn, firstColumn + d.width,
                          (uint32_t{block->number} << core::kOpBlockShift) | offset};
    if (Result r = AppendEntry(built, entry)) {
      FreeBandReader(built);
      return r;
    }
  }
  *table = built;
  return kOk;
}

Result OpenBandReader(BandTable** table, const engine::ImageHeader* header) {
  *table = nullptr;
  // A failure on this path leaves *table NULL. When ReadBandsIntoTable fails below, *table stays
  // set and the caller still has to free it.
  if (header && IsImageStore(header->opFile)) return BuildBandTable(table, header);
  *table = NewTable();
  if (!*table) return kErrInsufficientMemory;
  // Without an OpFile the caller gets an empty table, ready for AddBandEntry.
  if (!header || !header->opFile) return kOk;
  return ReadBandsIntoTable(*table, header->opFile);
}

Result ReadBandsIntoTable(BandTable* table, core::OpFile* op) {
  Result r = core::OpFileSeek(op, 0);
  if (r) return r;
  for (;;) {
    // Taken before the read, because the entry must point at the start of the item.
    const uint32_t position = op->position;
    void* item = core::OpFileReadItem(op);
    if (!item) return core::OpFileGetError(op);
    const uint16_t operatorWord = OperatorOf(item);
    if (operatorWord == core::kOpPlanarBand || operatorWord == core::kOpPackedBand) {
      r = AddBandEntry(table, item, position);
    }
    (void)core::OpFileFreeItem(item);
    // Checked after the item is freed, so a failed append does not leak it.
    if (r) return r;
  }
}

Result AddBandEntry(BandTable* table, const void* band, uint32_t position) {
  if (!table || !band || core::OpFileItemLength(band) < kBandHeaderBytes) return kErrInvalidOp;
  const auto* bytes = static_cast<const uint8_t*>(band);
  const uint32_t x0 = LoadU16(bytes);
  const uint32_t firstRow = LoadU16(bytes + 2);
  // The header holds 16-bit words: x0, first row, width, row count. Ends are exclusive and kept in
  // 32 bits, so 65,000 + 1,000 gives 66,000 instead of wrapping. A band of 0 rows gets an entry
  // that matches no row.
  const BandEntry entry{firstRow, firstRow + LoadU16(bytes + 6), x0, x0 + LoadU16(bytes + 4),
                        position};
  return AppendEntry(table, entry);
}

const BandEntry* FindBandEntry(const BandTable* table, uint32_t row) {
  if (!table || !table->entries) return nullptr;
  // Entries need not be sorted; where bands overlap, the one added first wins. Columns are not
  // looked at. The pointer returned is good until the next append, which may move the block.
  for (uint16_t i = 0; i < table->count; ++i) {
    const BandEntry& entry = table->entries[i];
    if (entry.firstRow <= row && row < entry.endRow) return &entry;
  }
  return nullptr;
}

uint32_t FindBandForRow(const BandTable* table, uint32_t row) {
  const BandEntry* entry = FindBandEntry(table, row);
  // A row that no band covers gives 0, the same value as a band at position 0.
  return entry ? entry->position : 0;
}

int IsRowInBands(const BandTable* table, const void* band) {
  if (!band || core::OpFileItemLength(band) < kBandHeaderBytes) return 0;
  // Tests the band's first row alone, not its whole height.
  return FindBandEntry(table, LoadU16(static_cast<const uint8_t*>(band) + 2)) ? 1 : 0;
}

int LastBandPosition(const BandTable* table, uint32_t* position) {
  if (!table || table->count == 0 || !table->entries) return 0;
  *position = table->entries[table->count - 1].position;
  // This is the entry added last, which need not be the lowest on the page. When 0 is returned,
  // *position is left untouched.
  return 1;
}

uint32_t FetchSourcePixel(int32_t x, int32_t y, core::OpFile* op, BandTable* table,
                          uint32_t fallback) {
  // Must come before the casts to 16 bits below, which would fold x = 65,536 onto column 0.
  if (!table || x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF) return fallback;
  const BandEntry* entry = FindBandEntry(table, static_cast<uint32_t>(y));
  if (!entry) return fallback;
  // Neighbouring pixels of one band are served without touching the OpFile; changing bands moves
  // its position.
  if (!table->cachedBand || entry->position != table->cachedPosition) {
    DropCachedBand(table);
    if (!op || core::OpFileSeek(op, entry->position) != kOk) return fallback;
    void* band = core::OpFileReadItem(op);
    if (!band) return fallback;
    void* desc = nullptr;
    if (CreateBandDesc(band, &desc) != kOk) {
      (void)core::OpFileFreeItem(band);
      return fallback;
    }
    // Stored once both the item and its descriptor exist, so a failed fetch leaves the cache empty
    // and the next call tries again.
    table->cachedBand = band;
    table->cachedDescriptor = desc;
    table->cachedPosition = entry->position;
  }
  const auto ux = static_cast<uint16_t>(x);
  const auto uy = static_cast<uint16_t>(y);
  if (OperatorOf(table->cachedBand) == core::kOpPackedBand) {
    const auto& desc = *static_cast<const PackedBandDesc*>(table->cachedDescriptor);
    // The lookup matched the row only, so the column is still to be checked before the pixel is
    // read.
    return InsideBand(desc, ux, uy) ? GetPackedBandPixel(desc, ux, uy) : fallback;
  }
  const auto& desc = *static_cast<const PlanarBandDesc*>(table->cachedDescriptor);
  return InsideBand(desc, ux, uy) ? GetPlanarBandPixel(desc, ux, uy) : fallback;
}

void FreeBandReader(BandTable* table) {
  if (!table) return;
  DropCachedBand(table);
  (void)core::MemFree(table->entries);
  (void)core::MemFree(table);
}

// --- Pixels of a stored picture ---

void GetImagePixelRgb(int32_t x, int32_t y, engine::ImageHeader* header, uint8_t rgb[3]) {
  // The colour is left as the caller set it when there is no header, no table can be built, the
  // palette is absent or the index lies beyond it.
  if (!header) return;
  if (!header->bandTable) {
    BandTable* table = nullptr;
    if (BuildBandTable(&table, header) != kOk) return;
    // The header keeps the table together with the function that frees it, so later calls for the
    // same picture reuse both the entries and the cached band.
    engine::AttachBandTable(header, table, FreeBandReader);
  }
  BandTable* table = header->bandTable;
  uint32_t value = FetchSourcePixel(x, y, header->opFile, table, GetRotationBackground(*header));
  const unsigned bits = header->bitsPerPixel;
  if (bits <= 8) {
    const bool hasPalette = (header->paletteFlags & engine::kPalettePresent) && header->palette;
    if (!hasPalette || value >= PaletteEntries(*header)) return;
    std::copy_n(header->palette + size_t{3} * value, 3, rgb);
    return;
  }
  const unsigned c = DirectChannelBits(bits);
  const uint32_t mask = (uint32_t{1} << c) - 1;
  // Each call takes the lowest c bits and shifts them out, so the order of the three calls decides
  // which channel is which. With c = 5 they read bits 0 to 4, 5 to 9 and 10 to 14.
  auto next = [&] {
    const uint8_t channel = WidenChannel(value & mask, c);
    value >>= c;
    return channel;
  };
  // Packed pixels hold blue lowest, planar ones red lowest; the background value that
  // stands for a pixel no band holds is a packed one.
  const bool planar = table->cachedBand && OperatorOf(table->cachedBand) == core::kOpPlanarBand;
  if (planar) {
    rgb[0] = next();
    rgb[1] = next();
    rgb[2] = next();
  } else {
    rgb[2] = next();
    rgb[1] = next();
    rgb[0] = next();
  }
}

// --- Descriptors of either layout ---

Result CreateBandDesc(void* band, void** desc) {
  *desc = nullptr;
  if (!band) return kErrInvalidOp;
  std::span<uint8_t> payload(static_cast<uint8_t*>(band), core::OpFileItemLength(band));
  // Any operator but the packed one is treated as planar, here and in the two functions below, so
  // callers must pass band items only.
  if (OperatorOf(band) == core::kOpPackedBand) {
    PackedBandDesc* packed = nullptr;
    Result r = CreatePackedBandDesc(payload, &packed);
    *desc = packed;
    return r;
  }
  PlanarBandDesc* planar = nullptr;
  Result r = CreatePlanarBandDesc(payload, &planar);
  *desc = planar;
  return r;
}

void FreeBandDesc(uint16_t operatorWord, void* desc) {
  // The descriptor pointer carries no type; the operator must be that of the band it was created
  // from, or the wrong release function runs.
  if ((operatorWord & core::kOpNumberMask) == core::kOpPackedBand) {
    FreePackedBandDesc(static_cast<PackedBandDesc*>(desc));
  } else {
    FreePlanarBandDesc(static_cast<PlanarBandDesc*>(desc));
  }
}

uint32_t ExtractRowRuns(uint16_t operatorWord, const void* desc, RunList& runs, uint16_t x,
                        uint16_t y) {
  if ((operatorWord & core::kOpNumberMask) == core::kOpPackedBand) {
    return ExtractPackedRowRuns(*static_cast<const PackedBandDesc*>(desc), runs, x, y);
  }
  return ExtractPlanarRowRuns(*static_cast<const PlanarBandDesc*>(desc), runs, x, y);
}

// --- Services ---

void InstallBandTableServices(engine::PlanServices& services) {
  // Wrapped because the service takes a non-const header, and a pointer to OpenBandReader itself
  // would not convert to that function type.
  services.openBandReader = [](BandTable** table, engine::ImageHeader* header) {
    return OpenBandReader(table, header);
  };
  services.freeBandReader = FreeBandReader;
  services.addBandEntry = AddBandEntry;
  services.findBandForRow = FindBandForRow;
  services.lastBandPosition = LastBandPosition;
}

}  // namespace krpls::raster
