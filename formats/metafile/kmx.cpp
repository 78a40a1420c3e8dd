/*
 * Stores a picture as an indexed file whose numbered items hold a fixed header, a palette, the
 * declared operators, the fonts, an optional crop window and a stream of operator items. On
 * reading, the small items fill the image header first; then a vector stream is copied whole while
 * the file is opened, whereas a raster stream is handed on one band per call. On writing, the
 * small items go out first and the stream section stays open until the writer is closed. Both
 * directions share KmxFilterState, which owns the file handle and records whether a section is
 * open, so that one release routine serves both.
 */
#include "formats/metafile/kmx.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/plan.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"
#include "vector/text_screen.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint8_t kMaxDepth = 32;
// At depth 8 a palette takes 3 << 8 = 768 bytes, which bounds the allocations made for a palette
// in both directions.
constexpr uint8_t kMaxPaletteDepth = 8;
// Three 4-byte floats take 12 of these bytes, leaving 14 for the block's reserved bytes.
constexpr size_t kGeometryBytes = 26;
// An operator word and its flavour, two little-endian bytes each.
constexpr size_t kDeclaredOpBytes = 4;
constexpr char kCompressOn[] = "ON";
constexpr char kDefaultFontName[] = "Default";

// The reader steps through the font item by kKmxFontEntryBytes while the writer emits the fields
// of the struct one by one, so a change in the struct's size would put the two out of step.
static_assert(sizeof(engine::FontDictionaryEntry) == kKmxFontEntryBytes);

// A geometry block field by field: x, y, z as little-endian floats, then its own bytes.
void PutGeometry(const engine::FloatGeometryBlock& block, uint8_t* out) {
  // The bits are copied rather than converted, so a NaN or a negative zero comes back from
  // GetGeometry unchanged. 1.0f, for instance, is 0x3F800000 and is stored as 00 00 80 3F.
  const float xyz[3] = {block.x, block.y, block.z};
  core::ByteWriter w(std::span<uint8_t>(out, kGeometryBytes));
  for (float f : xyz) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    w.PutU32Le(bits);
  }
  w.PutBytes(block.reserved, sizeof block.reserved);
}

engine::FloatGeometryBlock GetGeometry(const uint8_t* in) {
  core::ByteCursor c(in, kGeometryBytes);
  engine::FloatGeometryBlock block{};
  float* xyz[3] = {&block.x, &block.y, &block.z};
  for (float* f : xyz) {
    const uint32_t bits = c.U32Le();
    std::memcpy(f, &bits, 4);
  }
  c.Bytes(block.reserved, sizeof block.reserved);
  return block;
}

// Null before an open and again after FreeState, and callers rely on that to tell whether there is
// anything to work on or release.
KmxFilterState* State(ImageHeader* header) {
  return static_cast<KmxFilterState*>(header->filterState);
}

// These two flags choose the reader's path: OpenReader copies a vector stream at once, while
// ReadKmxBands delivers a raster. They are meaningful on a source header only after ApplyKmxHeader
// has run.
bool IsRaster(const ImageHeader* header) { return header->flags & engine::kHeaderRaster; }
bool IsVector(const ImageHeader* header) { return header->flags & engine::kHeaderVector; }

// Frees what the reader or writer state holds; the stream stays the engine's.
Result FreeState(ImageHeader* header) {
  KmxFilterState* s = State(header);
  if (!s) return kOk;
  Result r = kOk;
  // The section must be finished before the handle that carries it is freed. A null file means the
  // open failed early, and then only the state itself is released. For a writer, ending the
  // section can fail, and that first error is kept over the one from freeing the handle, because
  // CloseKmxWriter reports it.
  if (s->file) {
    if (s->sectionOpen && s->file->reader) core::CloseOpFileSection(s->file);
    if (s->sectionOpen && s->file->writer) r = core::EndOpFileSection(s->file);
    const Result closed = core::FreeIndexedFileHandle(s->file);
    if (r == kOk) r = closed;
  }
  FreeFilterState(s);
  header->filterState = nullptr;
  return r;
}

// --- Reader ---

Result OpenKmxFile(ImageHeader* src, KmxFilterState* s) {
  // The compressed type is tried first and the plain type only when that fails, so the result for
  // a file of neither type is the error of the second attempt.
  Result r = core::OpenIndexedFileHandleOnStream(&s->file, src->stream,
                                                  core::kIFileTypeKmxCompressed);
  if (r != kOk) r = core::OpenIndexedFileHandleOnStream(&s->file, src->stream, core::kIFileTypeKmx);
  return r;
}

Result ReadHeaderItem(ImageHeader* src, core::IFile* file) {
  uint8_t bytes[kKmxHeaderBytes];
  // A short header item is refused outright, since the fields have fixed offsets and a partial one
  // would leave the later ones undefined.
  if (core::ReadIndexedItem(file, bytes, sizeof bytes, kKmxHeaderItem) < sizeof bytes) {
    return kErrSourceFlavor;
  }
  const KmxHeader kmx = DecodeKmxHeader(bytes);
  // The palette is read as 3 << depth bytes: a depth no palette of that size can have
  // is a damaged file.
  const bool palette = kmx.palette[1] & engine::kPalettePresent;
  // Depth 24 passes without a palette and fails with one. The check comes before ApplyKmxHeader,
  // so a refused depth does not reach the image header.
  if (kmx.bitsPerPixel > kMaxDepth || (palette && kmx.bitsPerPixel > kMaxPaletteDepth)) {
    return kErrSourceFlavor;
  }
  ApplyKmxHeader(kmx, src);
  // A raster picture becomes an image store of its sides: both must fit one, in one
  // band layout. Its bands are the engine's own, so they come top row first.
  if (IsRaster(src)) {
    const bool packed = src->flags & engine::kHeaderPackedBands;
    const bool planar = src->flags & engine::kHeaderPlanarBands;
    // Comparing packed with planar refuses both wrong cases at once: neither layout flag set, and
    // both set. The limit of 0xFFFF on the sides also lets BandFitsPicture and NoteBandRows work
    // with 16-bit offsets.
    if (src->width < 1 || src->width > 0xFFFF || src->height < 1 || src->height > 0xFFFF ||
        packed == planar || src->bitsPerPixel < 1) {
      return kErrSourceFlavor;
    }
    // The direction stored in the file is overridden for rasters: the y-down bit is set and the
    // y-up bit cleared, whatever the header item said.
    src->flags = static_cast<uint16_t>((src->flags | engine::kHeaderYDown) & ~engine::kHeaderYUp);
  }
  return kOk;
}

// The palette at its full 3 << depth bytes, zero-filled past what the item holds.
Result ReadPaletteItem(ImageHeader* src, core::IFile* file) {
  const int64_t size = core::GetIndexedItemSize(file, kKmxPaletteItem);
  // A missing or empty item is not an error. The header item must have been read already, because
  // the palette's size comes from its depth.
  if (size <= 0 || src->bitsPerPixel > kMaxPaletteDepth) return kOk;
  const size_t full = size_t{3} << src->bitsPerPixel;
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(full));
  if (!palette) return kErrOutOfMemory;
  std::memset(palette, 0, full);
  // At depth 4 the palette takes 48 bytes: an item of 30 bytes gives ten colours and leaves six
  // black, and one of 60 bytes is read only up to 48.
  const size_t want = std::min(full, static_cast<size_t>(size));
  // A failed read leaves src->palette null and still succeeds; OpenReader then clears the
  // palette-present flag, so the header does not promise colours it lacks.
  if (core::ReadIndexedItem(file, palette, want, kKmxPaletteItem) < want) {
    FreeBlock(palette);
    return kOk;
  }
  src->palette = palette;
  return kOk;
}

// Loads the operator list into a block that src owns until CloseKmxReader frees it. Unlike the
// palette, this item is required: even an empty list has its four-byte terminator.
Result ReadDeclaredOpsItem(ImageHeader* src, core::IFile* file) {
  const int64_t size = core::GetIndexedItemSize(file, kKmxDeclaredOpsItem);
  // Consumers walk the list to its terminator: it must be whole entries ending in one.
  if (size < static_cast<int64_t>(kDeclaredOpBytes) || size % kDeclaredOpBytes) {
    return kErrSourceFlavor;
  }
  const size_t bytes = static_cast<size_t>(size);
  auto* raw = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!raw) return kErrOutOfMemory;
  // Only the operator word of the last entry has to be zero, as that is what ends a walk of the
  // list; its flavour is not looked at.
  if (core::ReadIndexedItem(file, raw, bytes, kKmxDeclaredOpsItem) < bytes ||
      (raw[bytes - 4] | raw[bytes - 3] << 8) != 0) {
    FreeBlock(raw);
    return kErrSourceFlavor;
  }
  // The list in memory has the entries' own layout: rewrite them in place.
  static_assert(sizeof(engine::DeclaredOp) == kDeclaredOpBytes);
  auto* ops = reinterpret_cast<engine::DeclaredOp*>(raw);
  // Each entry is decoded into a local value before it is stored over the same four bytes, so the
  // rewrite cannot read what it has just written. On a little-endian machine the bytes stay as
  // they were.
  for (size_t i = 0; i < bytes / kDeclaredOpBytes; ++i) {
    const uint8_t* e = raw + i * kDeclaredOpBytes;
    const engine::DeclaredOp op{static_cast<uint16_t>(e[0] | e[1] << 8),
                                static_cast<uint16_t>(e[2] | e[3] << 8)};
    ops[i] = op;
  }
  src->declaredOps = ops;
  // Text screens travel as screens, not as bands.
  if (engine::HasDeclaredOp(src, engine::MakeOpWord(engine::GraphicalOp::TextScreen))) {
    engine::DisableDeclaredOp(src, engine::MakeOpWord(engine::GraphicalOp::PlanarBand));
    engine::DisableDeclaredOp(src, engine::MakeOpWord(engine::GraphicalOp::PackedBand));
  }
  return kOk;
}

// Builds the font list from fixed-size entries. The list is created even when the item is missing,
// so a successful read leaves a list that may be empty but is not null. When an entry fails, those
// already linked stay in the list for CloseKmxReader to free.
Result ReadFontItem(ImageHeader* src, core::IFile* file) {
  src->fontDictionary = core::ListCreate();
  if (!src->fontDictionary) return kErrInsufficientMemory;
  const int64_t size = core::GetIndexedItemSize(file, kKmxFontItem);
  if (size <= 0) return kOk;
  size_t loaded = 0;
  auto* bytes = static_cast<uint8_t*>(core::LoadIndexedItemCopy(file, kKmxFontItem, &loaded));
  if (!bytes) return kErrSourceFlavor;
  Result r = kOk;
  // The bound admits whole entries only, so trailing bytes too few for another entry are ignored.
  for (size_t at = 0; r == kOk && at + kKmxFontEntryBytes <= loaded; at += kKmxFontEntryBytes) {
    auto* entry =
        static_cast<engine::FontDictionaryEntry*>(core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    if (!entry) {
      r = kErrInsufficientMemory;
      break;
    }
    core::ByteCursor c(bytes + at, kKmxFontEntryBytes);
    entry->id = c.I16Le();
    entry->charSet = c.U8();
    entry->pitchAndFamily = c.U8();
    c.Bytes(entry->name, sizeof entry->name);
    // The name comes from the file and may fill its field without a terminator, so the last byte
    // is forced to zero at the cost of one character.
    entry->name[sizeof entry->name - 1] = '\0';
    // A node that could not be linked belongs to nobody else and has to be freed here.
    if (core::ListAppend(src->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      r = kErrInsufficientMemory;
    }
  }
  (void)core::MemFree(bytes);
  return r;
}

// A band inside the picture (16-bit coordinates compared unsigned, as the band layer
// does), in the picture's layout and depth.
bool BandFitsPicture(const ImageHeader* src, int16_t x0, int16_t firstRow, uint16_t width,
                     uint16_t rows) {
  // The offset wraps to 16 bits, but the sum is taken in 32. With the origin at 0, a band at x =
  // -1 becomes 65535, and adding a width of 1 gives 65536, more than any permitted side, so a band
  // left of the picture fails the same test as one too far right.
  const uint32_t left = static_cast<uint16_t>(x0 - src->originX);
  const uint32_t top = static_cast<uint16_t>(firstRow - src->originY);
  return left + width <= uint32_t(src->width) && top + rows <= uint32_t(src->height);
}

// Whether an item holds what its operator needs and, for a band, whether the picture
// can take it: the file's bands go on to the engine as they are.
bool ItemFitsPicture(const ImageHeader* src, uint16_t opWord, void* item) {
  // The span starts at the item pointer itself, which is the payload; operator and length are
  // asked of the OpFile layer.
  const std::span<uint8_t> payload(static_cast<uint8_t*>(item), core::OpFileItemLength(item));
  const uint16_t op = engine::OpNumber(opWord);
  const bool planar = op == core::kOpPlanarBand;
  if (!planar && op != core::kOpPackedBand) return engine::CheckOpPayload(opWord, payload) == kOk;
  // Bands are accepted in two kinds of picture: a raster, where they must match its layout, depth
  // and bounds, and a vector picture flagged as carrying bands, where a well-formed header and
  // descriptor are enough because there is no single depth or frame to match.
  if (!IsRaster(src) && !(src->flags & engine::kHeaderVectorWithBands)) return false;
  const uint16_t layout = planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands;
  if (IsRaster(src) && !(src->flags & layout)) return false;
  if (planar) {
    raster::PlanarBandHeader band;
    raster::PlanarBandDesc desc;
    if (raster::ReadPlanarBandHeader(payload, &band) != kOk ||
        raster::InitPlanarBandDesc(payload, &desc) != kOk) {
      return false;
    }
    // A planar band stores one plane per bit, so its plane count has to equal the picture's depth
    // exactly; a packed band is compared by storage size instead.
    return !IsRaster(src) || (band.planes == src->bitsPerPixel &&
                              BandFitsPicture(src, band.x0, band.firstRow, band.width, band.rows));
  }
  raster::PackedBandHeader band;
  raster::PackedBandDesc desc;
  if (raster::ReadPackedBandHeader(payload, &band) != kOk ||
      raster::InitPackedBandDesc(payload, &desc) != kOk) {
    return false;
  }
  if (!IsRaster(src)) return true;
  if (raster::StorageBits(band.bitsPerPixel) != raster::StorageBits(src->bitsPerPixel) ||
      !BandFitsPicture(src, band.x0, band.firstRow, band.width, band.rows)) {
    return false;
  }
  // Values past the picture's depth (3 bits stored in 4, say) would index past its palette.
  if (src->bitsPerPixel >= raster::StorageBits(src->bitsPerPixel) || src->bitsPerPixel > 8) return true;
  // At depth 3 the value 7 shifts to 0 and passes, while 9 shifts to 1 and the whole item is
  // refused. Coordinates are stepped as unsigned 16-bit values, so a band that starts at a
  // negative coordinate wraps in the same way as in BandFitsPicture.
  for (uint16_t r = 0; r < band.rows; ++r) {
    const auto y = static_cast<uint16_t>(static_cast<uint16_t>(band.firstRow) + r);
    for (uint16_t i = 0; i < band.width; ++i) {
      const auto x = static_cast<uint16_t>(static_cast<uint16_t>(band.x0) + i);
      if (raster::GetPackedBandPixel(desc, x, y) >> src->bitsPerPixel) return false;
    }
  }
  return true;
}

// Counts the rows a (fitting) raster band delivers for the first time.
void NoteBandRows(const ImageHeader* src, KmxFilterState* s, const uint8_t* payload) {
  // The row map is made on the first band, since the picture's height is known by then. Overlaps
  // count once: in a picture of 8 rows, a band over rows 0 to 3 and another over rows 2 to 5 leave
  // rowsLeft at 2, not 0.
  if (s->rowsSeen.empty()) {
    s->rowsSeen.assign(static_cast<size_t>(src->height), false);
    s->rowsLeft = static_cast<uint32_t>(src->height);
  }
  const auto firstRow = static_cast<int16_t>(payload[2] | payload[3] << 8);
  const uint32_t top = static_cast<uint16_t>(firstRow - src->originY);
  const uint32_t rows = payload[6] | payload[7] << 8;
  for (uint32_t y = top; y < top + rows && y < s->rowsSeen.size(); ++y) {
    if (!s->rowsSeen[y]) {
      s->rowsSeen[y] = true;
      --s->rowsLeft;
    }
  }
}

// Copies every item of the stream into the header's OpFile, text screens cut to the
// window when one is given.
Result CopyStream(ImageHeader* src, core::OpFile* section, const KmxCropWindow* window) {
  while (void* item = core::OpFileReadItem(section)) {
    Result r = kOk;
    if (window && core::OpFileItemOperator(item) ==
                      engine::MakeOpWord(engine::GraphicalOp::TextScreen)) {
      // The window's unsigned cells are clamped before the narrowing cast, so that a last column
      // of 65535, say, becomes 32767 instead of -1.
      const vector::TextScreenWindow cells{
          static_cast<int16_t>(std::min<uint16_t>(window->firstColumn, INT16_MAX)),
          static_cast<int16_t>(std::min<uint16_t>(window->firstRow, INT16_MAX)),
          static_cast<int16_t>(std::min<uint16_t>(window->lastColumn, INT16_MAX)),
          static_cast<int16_t>(std::min<uint16_t>(window->lastRow, INT16_MAX))};
      // The item is passed by address, so the checks, the write and the release below all use
      // whatever pointer this call leaves behind. The check against the picture therefore applies
      // to the cut screen, not to the one in the file.
      r = vector::WritePolygonBitmapItem(src, &item, cells);
      if (r == kErrInvalidOp) r = kErrSourceFlavor;
    }
    if (r == kOk && !ItemFitsPicture(src, core::OpFileItemOperator(item), item)) r = kErrSourceFlavor;
    if (r == kOk && core::OpFileWriteBuiltItem(src->opFile, item) < 0) {
      r = core::OpFileGetError(src->opFile);
      if (r == kOk) r = kErrInsufficientMemory;
    }
    (void)core::OpFileFreeItem(item);
    if (r != kOk) return r;
  }
  // A null item means either the end of the stream or a read error, and only the section's error
  // code tells them apart.
  const Result r = core::OpFileGetError(section);
  if (r != kOk) return r;
  // With this set, ReadKmxBands returns at once for a picture that is not a raster, so the stream
  // is not delivered twice.
  src->done = 1;
  return kOk;
}

// Reads the items in order of need: the header gives the depth for the palette and the flags that
// choose the path at the end. The section is opened after the small items have been read, and
// sectionOpen is set only on success, so FreeState closes just what was opened.
Result OpenReader(ImageHeader* src, KmxFilterState* s) {
  Result r = OpenKmxFile(src, s);
  if (r != kOk) return r;
  core::IFile* file = s->file->file;
  if ((r = ReadHeaderItem(src, file)) != kOk) return r;
  if ((r = ReadPaletteItem(src, file)) != kOk) return r;
  // A palette the file names but does not hold is no palette.
  if (!src->palette) src->paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
  if ((r = ReadDeclaredOpsItem(src, file)) != kOk) return r;
  if ((r = ReadFontItem(src, file)) != kOk) return r;
  r = core::OpenOpFileSection(s->file, kKmxStreamItem, &s->section);
  if (r == 1) return kErrSourceFlavor;
  if (r != kOk) return r;
  s->sectionOpen = true;

  uint8_t crop[8];
  // The window counts only if all eight bytes are there. Rasters ignore it, and any other picture
  // that has one is copied here even without the vector flag.
  if (core::ReadIndexedItem(file, crop, sizeof crop, kKmxCropItem) == sizeof crop) {
    if (IsRaster(src)) return kOk;
    core::ByteCursor c(crop, sizeof crop);
    KmxCropWindow window;
    window.firstColumn = c.U16Le();
    window.firstRow = c.U16Le();
    window.lastColumn = c.U16Le();
    window.lastRow = c.U16Le();
    return CopyStream(src, s->section, &window);
  }
  return IsVector(src) ? CopyStream(src, s->section, nullptr) : kOk;
}

// The end of a raster picture: an empty op 18, then the end item.
Result EndRasterPicture(ImageHeader* src) {
  // Called both at the end of the stream and at the first band that starts below the picture. Done
  // is set before the checks so that it holds on the error path too.
  src->done = 1;
  if (!IsRaster(src)) return kOk;
  // The stream ended before every row came: the file is cut.
  if (const KmxFilterState* s = State(src); s && s->rowsLeft > 0) return kErrUnexpectedEnd;
  Result r = WriteOpItem(src, engine::GraphicalOp::Nop, nullptr, 0);
  if (r == kOk) r = WriteOpItem(src, engine::GraphicalOp::End, nullptr, 0);
  return r;
}

// --- Writer ---

bool CompressStream(const ImageHeader* dst) {
  // The tag may fill its array without a terminator, so its length is bounded by the array. The
  // option's value has to match exactly, including its capitals.
  const std::string key = std::string(dst->tag, strnlen(dst->tag, sizeof dst->tag)) + kKmxCompressOption;
  const char* value = core::GetTag(dst->tags, key.c_str());
  return value && std::strcmp(value, kCompressOn) == 0;
}

Result WriteItem(core::IFile* file, const void* data, size_t n, int16_t id) {
  return core::WriteIndexedItem(file, data, n, id) == n ? kOk : kErrDiskFull;
}

Result BuildPalette(ImageHeader* src, ImageHeader* dst) {
  const uint8_t depth = dst->bitsPerPixel;
  // Without an indexed depth the flag is cleared, so that the header does not announce a palette
  // item which OpenWriter will not write.
  if (depth == 0 || depth > kMaxPaletteDepth) {
    dst->paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
    return kOk;
  }
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!palette) return kErrOutOfMemory;
  std::memset(palette, 0, size_t{3} << depth);
  // Ownership passes to dst before the colours are built: if that fails, OpenKmxWriter closes the
  // writer and the block is freed there.
  dst->palette = palette;
  dst->paletteFlags |= engine::kPalettePresent;
  const Result r = raster::BuildOutputPalette(*src, *dst);
  // A palette fixed by the filter is an accepted outcome, not an error.
  if (r != kOk && r != raster::kPaletteFixedByFilter) return r;
  SetIndexedPalette(dst, palette, depth);
  const uint16_t last = static_cast<uint16_t>((1u << depth) - 1);
  dst->blackIndex = last;
  dst->whiteIndex = 0;
  if (src->palette && (src->paletteFlags & engine::kPalettePresent) && src->bitsPerPixel <= 8) {
    const auto colour = [&](uint16_t index) {
      // Black and white are source indices, so they are looked up as colours and matched against
      // the new palette. The index is clamped first: in a 4-bit source, index 20 becomes 15, whose
      // colour starts at byte 45, the last entry of 48 bytes.
      const uint8_t* e = src->palette + 3 * std::min<size_t>(index, (size_t{1} << src->bitsPerPixel) - 1);
      return engine::Rgb{e[0], e[1], e[2]};
    };
    dst->blackIndex = raster::FindNearestPaletteIndex(colour(src->blackIndex), *dst);
    dst->whiteIndex = raster::FindNearestPaletteIndex(colour(src->whiteIndex), *dst);
  }
  return kOk;
}

Result WriteDeclaredOps(ImageHeader* src, ImageHeader* dst, core::IFile* file) {
  // The list is borrowed from the source, not copied; this is why CloseKmxWriter leaves
  // declaredOps alone while CloseKmxReader frees it.
  dst->declaredOps = src->declaredOps;
  std::vector<uint8_t> bytes;
  core::ByteWriter w(bytes);
  // A null list writes the terminator alone, four zero bytes, which is the shortest item
  // ReadDeclaredOpsItem accepts.
  for (const engine::DeclaredOp* op = src->declaredOps; op && op->opWord != 0; ++op) {
    w.PutU16Le(op->opWord);
    w.PutU16Le(op->flavour);
  }
  w.PutU16Le(0);
  w.PutU16Le(0);
  return WriteItem(file, bytes.data(), bytes.size(), kKmxDeclaredOpsItem);
}

Result WriteFontDictionary(ImageHeader* dst, core::IFile* file) {
  Result r = engine::BuildFontDictionary(dst);
  if (r == kOk) r = engine::AppendFontEntry(dst, -1, kDefaultFontName);
  if (r != kOk) return r;
  std::vector<uint8_t> bytes;
  core::ByteWriter w(bytes);
  // The fields must go out in the order in which ReadFontItem takes them in: id, character set,
  // pitch and family, then the name at its full fixed size.
  for (void* node = core::ListHead(dst->fontDictionary); node; node = core::ListNext(node)) {
    const auto* e = static_cast<const engine::FontDictionaryEntry*>(node);
    w.PutI16Le(e->id);
    w.PutU8(e->charSet);
    w.PutU8(e->pitchAndFamily);
    w.PutBytes(e->name, sizeof e->name);
  }
  return WriteItem(file, bytes.data(), bytes.size(), kKmxFontItem);
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, KmxFilterState* s) {
  if (!dst->stream) return kErrOpenDestination;
  // Every open starts a new file on the rewound stream, whatever it was opened as.
  const uint16_t streamFlags = dst->stream->flags;
  dst->stream->flags |= core::kStreamCreate;
  Result r = core::OpenIndexedFileHandleOnStream(&s->file, dst->stream, core::kIFileTypeKmx);
  // Restored before the result is checked, so the create flag does not stay on the engine's stream
  // when the open fails.
  dst->stream->flags = streamFlags;
  if (r != kOk) return r;
  core::IFile* file = s->file->file;
  dst->flags = src->flags;
  dst->bufferSize = src->bufferSize;
  // The stream goes in unchanged, so the picture keeps the source's geometry: a page of
  // another size would have the forwarded items in the source's units under it.
  dst->originX = src->originX;
  dst->originY = src->originY;
  dst->width = src->width;
  dst->height = src->height;
  dst->floatOrigin = src->floatOrigin;
  dst->floatExtent = src->floatExtent;
  // Bands and raster pitch items are in the source's pixels too.
  dst->pitchX = src->pitchX;
  dst->pitchY = src->pitchY;
  if ((r = BuildPalette(src, dst)) != kOk) return r;

  // Encoded only after BuildPalette, which settles the palette flag and the black and white
  // indices that this header carries.
  KmxHeader kmx = KmxHeaderOf(*dst);
  kmx.pageCount = 1;
  uint8_t bytes[kKmxHeaderBytes];
  EncodeKmxHeader(kmx, bytes);
  if ((r = WriteItem(file, bytes, sizeof bytes, kKmxHeaderItem)) != kOk) return r;
  if ((dst->paletteFlags & engine::kPalettePresent) && dst->palette) {
    r = WriteItem(file, dst->palette, size_t{3} << dst->bitsPerPixel, kKmxPaletteItem);
    if (r != kOk) return r;
  }
  if ((r = WriteDeclaredOps(src, dst, file)) != kOk) return r;
  if ((r = WriteFontDictionary(dst, file)) != kOk) return r;
  // Items 1 to 4 stay plain; only the stream is coded.
  if (CompressStream(dst)) file->typeWord |= core::kIFileCompressedSections;
  // The section is begun last and left open: WriteKmxItems appends to it, possibly over several
  // calls, and FreeState ends it.
  if ((r = core::BeginOpFileSection(s->file, kKmxStreamItem, &s->section)) != kOk) return r;
  s->sectionOpen = true;
  return kOk;
}

}  // namespace

// The order of the calls is the file layout: flags at byte 0, origins at 2 and 4, sides at 6 and
// 10, the geometry blocks at 14 and 40, bitsPerPixel at 66. The two constant zeros hold places
// that DecodeKmxHeader skips, so a change here needs the same change there.
void EncodeKmxHeader(const KmxHeader& h, std::span<uint8_t, kKmxHeaderBytes> out) {
  core::ByteWriter w(out);
  w.PutU16Le(h.flags);
  w.PutI16Le(h.originX);
  w.PutI16Le(h.originY);
  w.PutI32Le(h.width);
  w.PutI32Le(h.height);
  w.PutBytes(h.geometry[0], kGeometryBytes);
  w.PutBytes(h.geometry[1], kGeometryBytes);
  w.PutU8(h.bitsPerPixel);
  w.PutU8(0);
  w.PutBytes(h.palette, sizeof h.palette);
  w.PutU16Le(0);
  w.PutU16Le(h.pitchX);
  w.PutU16Le(h.pitchY);
  w.PutI16Le(h.pageCount);
  w.PutU16Le(h.bufferSize);
}

KmxHeader DecodeKmxHeader(std::span<const uint8_t, kKmxHeaderBytes> in) {
  core::ByteCursor c(in);
  KmxHeader h;
  h.flags = c.U16Le();
  h.originX = c.I16Le();
  h.originY = c.I16Le();
  h.width = c.I32Le();
  h.height = c.I32Le();
  c.Bytes(h.geometry[0], kGeometryBytes);
  c.Bytes(h.geometry[1], kGeometryBytes);
  h.bitsPerPixel = c.U8();
  (void)c.U8();
  c.Bytes(h.palette, sizeof h.palette);
  (void)c.U16Le();
  h.pitchX = c.U16Le();
  h.pitchY = c.U16Le();
  h.pageCount = c.I16Le();
  h.bufferSize = c.U16Le();
  return h;
}

KmxHeader KmxHeaderOf(const ImageHeader& header) {
  KmxHeader h;
  h.flags = header.flags;
  h.originX = header.originX;
  h.originY = header.originY;
  h.width = header.width;
  h.height = header.height;
  PutGeometry(header.floatOrigin, h.geometry[0]);
  PutGeometry(header.floatExtent, h.geometry[1]);
  h.bitsPerPixel = header.bitsPerPixel;
  // The palette description is packed in the order ApplyKmxHeader unpacks it. The flags land at
  // index 1, where ReadHeaderItem looks for the palette bit before anything is applied.
  core::ByteWriter w(h.palette);
  w.PutU8(header.paletteBits);
  w.PutU8(header.paletteFlags);
  w.PutU16Le(header.blackIndex);
  w.PutU16Le(header.whiteIndex);
  w.PutU16Le(header.firstIndex);
  w.PutU16Le(header.lastIndex);
  h.pitchX = header.pitchX;
  h.pitchY = header.pitchY;
  h.bufferSize = header.bufferSize;
  return h;
}

void ApplyKmxHeader(const KmxHeader& h, ImageHeader* header) {
  // The bits that say how a plan handles the picture are not the file's to set.
  header->flags = static_cast<uint16_t>(h.flags & ~(engine::kHeaderPositioned | engine::kHeaderWholeStore));
  header->originX = h.originX;
  header->originY = h.originY;
  header->width = h.width;
  header->height = h.height;
  header->floatOrigin = GetGeometry(h.geometry[0]);
  header->floatExtent = GetGeometry(h.geometry[1]);
  header->bitsPerPixel = h.bitsPerPixel;
  core::ByteCursor c(h.palette, sizeof h.palette);
  header->paletteBits = c.U8();
  header->paletteFlags = c.U8();
  header->blackIndex = c.U16Le();
  header->whiteIndex = c.U16Le();
  header->firstIndex = c.U16Le();
  header->lastIndex = c.U16Le();
  // A stored pitch of zero is replaced by the default, so later scaling does not meet a zero
  // resolution.
  header->pitchX = h.pitchX ? h.pitchX : engine::kDefaultPitch;
  header->pitchY = h.pitchY ? h.pitchY : engine::kDefaultPitch;
}

Result OpenKmxReader(ImageHeader* src, ImageHeader* /*dst*/, engine::FilterDriver* /*self*/) {
  auto* s = NewFilterState<KmxFilterState>();
  if (!s) return kErrOutOfMemory;
  src->filterState = s;
  return OpenReader(src, s);
}

// Moves items from the file's stream to the engine's OpFile until one raster band has gone
// through, the stream ends or an item is refused. Items between bands are passed on within the
// same call.
Result ReadKmxBands(ImageHeader* src) {
  KmxFilterState* s = State(src);
  // A raster goes on even when done is set, because the clipped last band sets it before the
  // closing items are written; a further call reaches EndRasterPicture.
  if (!IsRaster(src) && src->done) return kOk;
  if (!s || !s->section) {
    src->done = 1;
    return kOk;
  }
  for (;;) {
    void* item = core::OpFileReadItem(s->section);
    if (!item) {
      const Result r = core::OpFileGetError(s->section);
      if (r != kOk) {
        src->done = 1;
        return r;
      }
      return EndRasterPicture(src);
    }
    const uint16_t op = engine::OpNumber(core::OpFileItemOperator(item));
    const bool band = op == core::kOpPlanarBand || op == core::kOpPackedBand;
    // A band too short for its header is not trimmed, as its row fields may be missing;
    // ItemFitsPicture judges it below.
    if (band && core::OpFileItemLength(item) >= raster::kBandHeaderBytes) {
      auto* payload = static_cast<uint8_t*>(item);
      const int32_t firstRow = static_cast<int16_t>(payload[2] | payload[3] << 8);
      const int32_t rows = payload[6] | payload[7] << 8;
      const int64_t bottom = int64_t{src->originY} + src->height;
      if (firstRow >= bottom) {
        // Nothing of it lies in the picture: a negative row count would follow.
        (void)core::OpFileFreeItem(item);
        return EndRasterPicture(src);
      }
      if (firstRow + rows > bottom) {
        // With the origin at 0 and a height of 100, a band of 8 rows from row 96 keeps 4. The
        // result is smaller than the old 16-bit count, so the cast loses nothing. The trim must
        // come before ItemFitsPicture, which would refuse a band reaching past the bottom.
        const auto kept = static_cast<uint16_t>(bottom - firstRow);
        payload[6] = static_cast<uint8_t>(kept);
        payload[7] = static_cast<uint8_t>(kept >> 8);
        src->done = 1;
      }
    }
    // Items go on as the file holds them: each must hold what its operator needs.
    if (!ItemFitsPicture(src, core::OpFileItemOperator(item), item)) {
      (void)core::OpFileFreeItem(item);
      src->done = 1;
      return kErrSourceFlavor;
    }
    if (band && IsRaster(src)) NoteBandRows(src, s, static_cast<uint8_t*>(item));
    Result r = kOk;
    if (core::OpFileWriteBuiltItem(src->opFile, item) < 0) {
      r = core::OpFileGetError(src->opFile);
      if (r == kOk) r = kErrInsufficientMemory;
    }
    (void)core::OpFileFreeItem(item);
    if (r != kOk) return r;
    // A band that had to be trimmed is taken as the last one, so rows still unseen at that point
    // mean an incomplete picture.
    if (band && IsRaster(src)) return src->done && s->rowsLeft > 0 ? kErrUnexpectedEnd : kOk;
    if (src->done) return kOk;
  }
}

Result CloseKmxReader(ImageHeader* src) {
  (void)FreeState(src);
  engine::FreeFontDictionary(src);
  if (src->declaredOps) (void)core::MemFree(src->declaredOps);
  src->declaredOps = nullptr;
  FreeBlock(src->palette);
  return kOk;
}

// The state is attached before OpenWriter runs so that a failure can be cleaned up through
// CloseKmxWriter. The caller gets the error from opening; the one from closing is dropped.
Result OpenKmxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* /*self*/) {
  auto* s = NewFilterState<KmxFilterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  const Result r = OpenWriter(src, dst, s);
  if (r != kOk) (void)CloseKmxWriter(dst);
  return r;
}

Result WriteKmxItems(ImageHeader* dst) {
  KmxFilterState* s = State(dst);
  if (!s || !s->section) return kOk;
  // Drains what the engine has queued and appends it unchanged. The item is freed before the write
  // result is looked at, so a failed write does not leak it.
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    const int64_t at = core::OpFileWriteBuiltItem(s->section, item);
    (void)core::OpFileFreeItem(item);
    if (at < 0) return core::OpFileGetError(s->section);
  }
  return core::OpFileGetError(dst->opFile);
}

Result CloseKmxWriter(ImageHeader* dst) {
  // Ending the stream section happens in here, so this result has to be returned: it can be the
  // first sign that the file is incomplete.
  const Result r = FreeState(dst);
  engine::FreeFontDictionary(dst);
  FreeBlock(dst->palette);
  return r;
}

engine::FilterDriver kmxReaderDriver = {OpenKmxReader, ReadKmxBands, CloseKmxReader, ""};
engine::FilterDriver kmxWriterDriver = {OpenKmxWriter, WriteKmxItems, CloseKmxWriter, ""};

}  // namespace krpls::formats
