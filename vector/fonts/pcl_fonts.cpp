/*
 * Rescales the bitmap soft fonts of a PCL source to the destination's page size and builds the
 * list of fonts and matrices held in the source's status. PrepareResolutionFonts walks the font
 * dictionary; for a font with a page size it looks up a file already prepared for the destination,
 * or renders one glyph by glyph where the sizes differ, and points the font's file option in
 * src->tags at it. BuildPclFontMatrices reads the same options, so it has to run afterwards to
 * load the prepared files. Bands pass between the scaling steps in OwnedBands, which frees them on
 * success and on failure.
 */
#include "vector/fonts/pcl_fonts.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "raster/band.h"
#include "raster/band_scale.h"
#include "vector/fonts/font_paths.h"

namespace krpls::vector {
namespace {

constexpr uint16_t kOpEnd = 0;
// Planar bands are the form in which glyphs are read and plainly scaled; packed bands are written
// for smooth glyphs, which need 8 bits a pixel.
constexpr uint16_t kOpPlanarBand = static_cast<uint16_t>(engine::GraphicalOp::PlanarBand);
constexpr uint16_t kOpPackedBand = static_cast<uint16_t>(engine::GraphicalOp::PackedBand);
constexpr uint32_t kInkIndex = 1;  // glyph bitmaps are 1 bit, ink 1

// The comparison stops at the size of the field, so a tag that fills it without a terminating zero
// is not read past its end. A null source counts as not PCL, which lets PrepareResolutionFonts and
// BuildPclFontMatrices return kOk at once.
bool IsPclSource(const engine::ImageHeader* src) {
  return src && std::strncmp(src->tag, kPclSourceTag, sizeof src->tag) == 0;
}

// A nonzero return from the progress callback asks for the abort; a source without a callback
// cannot be aborted.
bool Aborted(const engine::ImageHeader* src) {
  return src->progress && src->progress(src->status);
}

// The file a dictionary font is loaded from: what its option names, else its name.
std::string FontFileOf(const engine::ImageHeader* src, const engine::FontDictionaryEntry& entry) {
  // An option that is present but empty counts as absent.
  const char* file = core::GetTag(src->tags, FontFileOptionKey(src, entry.name).c_str());
  return file && *file ? file : entry.name;
}

// Owns band items and frees them when it goes out of scope, so the scaling functions can return at
// an error without cleaning up. It must be handed on by pointer: a copy would free the same bands
// twice.
struct OwnedBands {
  std::vector<void*> bands;
  ~OwnedBands() {
    for (void* band : bands) (void)core::OpFileFreeItem(band);
  }
};

// Gives a band that needs no scaling an item of its own, since the source and the result sit in
// different OwnedBands and each frees what it holds.
void* CopyBand(const void* band) {
  const uint16_t length = core::OpFileItemLength(band);
  void* copy = core::OpFileAllocItem(core::OpFileItemOperator(band), length);
  if (copy) std::memcpy(copy, band, length);
  return copy;
}

// Takes ownership of a newly made band. A null from the allocator or from a scaling call is
// reported here as lack of memory, so callers need no null test.
Result Keep(void* made, OwnedBands* out) {
  if (!made) return kErrInsufficientMemory;
  out->bands.push_back(made);
  return kOk;
}

// One axis each: a source size a, a destination size b; enlarging may give several
// bands.
Result ScaleColumns(void* band, int32_t a, int32_t b, raster::BandScaler& scaler,
                    OwnedBands* out) {
  if (a == b) return Keep(CopyBand(band), out);
  if (b < a) return Keep(raster::ReducePlanarBandColumns(band, a, b, scaler, kInkIndex), out);
  // piece carries the position from one call to the next: it starts at 0, and the loop ends when
  // the scaler sets it back to 0 after the last band.
  uint16_t piece = 0;
  do {
    Result r = Keep(raster::ScalePlanarBandColumns(band, a, b, scaler, &piece), out);
    if (r != kOk) return r;
  } while (piece != 0);
  return kOk;
}

// Works as ScaleColumns does, but on rows, with more as the state between calls.
Result ScaleRows(void* band, int32_t a, int32_t b, raster::BandScaler& scaler, OwnedBands* out) {
  if (a == b) return Keep(CopyBand(band), out);
  if (b < a) return Keep(raster::ReducePlanarBandRows(band, a, b, scaler), out);
  int more = 0;
  do {
    Result r = Keep(raster::ScalePlanarBandRows(band, a, b, scaler, &more), out);
    if (r != kOk) return r;
  } while (more);
  return kOk;
}

// Collects, while the glyphs are scaled, what the new file's header and width table need. widths
// gets one entry for each band written, not for each character, so a glyph split into three bands
// has its code in there three times. The two maxima start at 1, so even a font with no bands gets
// a nonzero size.
struct PreparedFont {
  std::vector<GlyphEntry> widths;
  int32_t widest = 1;
  int32_t tallest = 1;
};

// Appends operator, payload length and payload, the numbers as little-endian 16-bit values; a
// payload of 6 bytes makes a record of 10. The length is cut to 16 bits, so payloads must not
// exceed 65535 bytes.
void PutRecord(std::vector<uint8_t>& out, uint16_t op, std::span<const uint8_t> payload) {
  core::ByteWriter writer(out);
  writer.PutU16Le(op);
  writer.PutU16Le(static_cast<uint16_t>(payload.size()));
  writer.PutBytes(payload.data(), payload.size());
}

// A glyph band scaled from the font's page to the destination's, appended as records.
Result ScaleGlyphBand(std::span<const uint8_t> payload, const FontHeader& font,
                      const engine::ImageHeader& dst, uint8_t code, PreparedFont* prepared,
                      std::vector<uint8_t>* item) {
  raster::PlanarBandHeader header;
  if (raster::ReadPlanarBandHeader(payload, &header) != kOk) return kErrBadFontFile;
  void* band = core::OpFileAllocItem(kOpPlanarBand, payload.size());
  if (!band) return kErrInsufficientMemory;
  std::memcpy(band, payload.data(), payload.size());
  OwnedBands source;
  // The band is handed to an owner at once, so that each return below frees it.
  source.bands.push_back(band);
  // The bands are scaled as pictures of their own; their place on the page follows.
  raster::PlanarBandHeader local = header;
  local.x0 = 0;
  local.firstRow = 0;
  Result r = raster::WritePlanarBandHeader(
      local, std::span<uint8_t>(static_cast<uint8_t*>(band), payload.size()));
  if (r != kOk) return kErrBadFontFile;
  const int32_t pw = std::max<int32_t>(font.pageWidth, 1);
  const int32_t ph = std::max<int32_t>(font.pageHeight, 1);
  const int32_t dw = std::max<int32_t>(dst.width, 1);
  const int32_t dh = std::max<int32_t>(dst.height, 1);
  // Room for the scaler's arrays, taken from the larger ratio in whichever direction the size
  // changes, with 2 to spare for the truncated division. A glyph 50 wide going from a page of 2550
  // to one of 5100 gives 50 * 5100 / 2550 + 2 = 102. The sum is done in 64 bits and capped at
  // 65536.
  const int64_t wide = int64_t{header.width} * std::max(dw, pw) / std::min(dw, pw) + 2;
  const auto arrays = static_cast<size_t>(std::min<int64_t>(wide, 65536));
  raster::StandaloneBandScaler columnsScaler(arrays, raster::kScaleSmart);
  OwnedBands columns;
  r = ScaleColumns(band, pw, dw, columnsScaler.scaler, &columns);
  if (r != kOk) return r;
  raster::StandaloneBandScaler rowsScaler(arrays, raster::kScaleSmart);
  OwnedBands rows;
  // Columns are scaled first, and each piece that comes out is then scaled in rows, so one glyph
  // band can end up as several columns pieces times several row pieces.
  for (void* piece : columns.bands) {
    r = ScaleRows(piece, ph, dh, rowsScaler.scaler, &rows);
    if (r != kOk) return r;
  }
  // The glyph's place is scaled once, from the original header, and truncated toward zero: with pw
  // 2 and dw 3, an x0 of 101 becomes 151. The pieces made above are placed relative to 0, so the
  // loop adds each one's own offset to this.
  const auto x0 = static_cast<int16_t>(int32_t{header.x0} * dw / pw);
  const auto y0 = static_cast<int16_t>(int32_t{header.firstRow} * dh / ph);
  for (void* made : rows.bands) {
    const uint16_t length = core::OpFileItemLength(made);
    std::span<uint8_t> bytes(static_cast<uint8_t*>(made), length);
    raster::PlanarBandHeader scaled;
    if (raster::ReadPlanarBandHeader(bytes, &scaled) != kOk) return kErrInsufficientMemory;
    // Reducing can leave a band without rows; it gets neither a record nor a width entry.
    if (scaled.rows == 0) continue;
    scaled.x0 = static_cast<int16_t>(x0 + scaled.x0);
    scaled.firstRow = static_cast<int16_t>(y0 + scaled.firstRow);
    if (raster::WritePlanarBandHeader(scaled, bytes) != kOk) return kErrInsufficientMemory;
    PutRecord(*item, kOpPlanarBand, bytes);
    prepared->widths.push_back({code, static_cast<int16_t>(scaled.width)});
    prepared->widest = std::max<int32_t>(prepared->widest, scaled.width);
    prepared->tallest = std::max<int32_t>(prepared->tallest, scaled.rows);
  }
  return kOk;
}

// A 1-bit glyph band made for the destination as 8-bit grey levels: each destination
// pixel holds the share of its area the band's ink covers (0 none, 255 whole), so the
// rasterizer can mix the text colour with the page. Source pixel s spans [s dw, (s+1) dw)
// and destination pixel d spans [d pw, (d+1) pw) in units of 1 / (pw dw) of the page.
Result SmoothGlyphBand(std::span<const uint8_t> payload, const FontHeader& font,
                       const engine::ImageHeader& dst, uint8_t code, PreparedFont* prepared,
                       std::vector<uint8_t>* item) {
  raster::PlanarBandHeader header;
  if (raster::ReadPlanarBandHeader(payload, &header) != kOk || header.planes != 1) {
    return kErrBadFontFile;
  }
  // Read as a picture of its own; its place on the page follows.
  std::vector<uint8_t> bits(payload.begin(), payload.end());
  raster::PlanarBandHeader local = header;
  local.x0 = 0;
  local.firstRow = 0;
  raster::PlanarBandDesc desc;
  if (raster::WritePlanarBandHeader(local, bits) != kOk ||
      raster::InitPlanarBandDesc(bits, &desc) != kOk) {
    return kErrBadFontFile;
  }
  const int64_t pw = std::max<int32_t>(font.pageWidth, 1);
  const int64_t ph = std::max<int32_t>(font.pageHeight, 1);
  const int64_t dw = std::max<int32_t>(dst.width, 1);
  const int64_t dh = std::max<int32_t>(dst.height, 1);
  // Rounded up, so that a last destination pixel only partly covered by the glyph is kept: 5
  // source pixels with pw 2 and dw 3 make 7.5, hence 8.
  const int64_t width = (int64_t{header.width} * dw + pw - 1) / pw;
  const int64_t rows = (int64_t{header.rows} * dh + ph - 1) / ph;
  // The band header holds width and row count in 16 bits. An empty glyph is no error: it adds no
  // band, and its item still gets the End record from PrepareGlyph.
  if (width > 65535 || rows > 65535) return kErrValueOutOfBounds;
  if (width == 0 || rows == 0) return kOk;
  // How much of each destination column (row) each source column (row) covers.
  auto overlap = [](int64_t s, int64_t sSpan, int64_t d, int64_t dSpan) {
    // The length shared by two intervals, or 0 when they are apart. With pw 2 and dw 3, source
    // pixel 0 spans [0, 3) and destination pixel 1 spans [2, 4), so they share 1.
    return std::max<int64_t>(0, std::min((s + 1) * sSpan, (d + 1) * dSpan) -
                                    std::max(s * sSpan, d * dSpan));
  };
  // Eight bits a pixel take far more room than one, so the glyph may have to be cut into bands
  // that each stay within the payload limit.
  uint16_t most = 0;
  if (raster::MaxPackedBandRows(static_cast<uint16_t>(width), 8, raster::kMaxBandPayloadBytes,
                                &most) != kOk) {
    return kErrValueOutOfBounds;
  }
  const auto x0 = static_cast<int16_t>(int32_t{header.x0} * dw / pw);
  const auto y0 = static_cast<int16_t>(int32_t{header.firstRow} * dh / ph);
  // The area of one destination pixel in the units of overlap, and so the largest value that
  // covered can reach.
  const int64_t area = pw * ph;
  // With 100 rows and most at 40, this writes bands of 40, 40 and 20 rows that begin at y0, y0 +
  // 40 and y0 + 80.
  for (int64_t first = 0; first < rows; first += most) {
    const auto count = static_cast<uint16_t>(std::min<int64_t>(most, rows - first));
    std::vector<uint8_t> band;
    raster::PackedBandHeader out{0, 0, static_cast<uint16_t>(width), count, 8};
    if (raster::BuildPackedBand(out, &band) != kOk) return kErrInsufficientMemory;
    raster::PackedBandDesc made;
    if (raster::InitPackedBandDesc(band, &made) != kOk) return kErrInsufficientMemory;
    for (uint16_t r = 0; r < count; ++r) {
      const int64_t dy = first + r;
      uint8_t* row = raster::PackedBandRow(made, r);
      // Only the source rows that touch this destination row are visited: the start is rounded
      // down, the end rounded up and held to the glyph's rows. With ph 2 and dh 3, destination row
      // 1 starts at 2 / 3 = 0 and ends at (4 + 2) / 3 = 2, so rows 0 and 1 are read. The columns
      // below work the same way.
      const int64_t syFirst = dy * ph / dh;
      const int64_t syEnd = std::min<int64_t>(header.rows, ((dy + 1) * ph + dh - 1) / dh);
      for (int64_t dx = 0; dx < width; ++dx) {
        const int64_t sxFirst = dx * pw / dw;
        const int64_t sxEnd = std::min<int64_t>(header.width, ((dx + 1) * pw + dw - 1) / dw);
        int64_t covered = 0;
        for (int64_t sy = syFirst; sy < syEnd; ++sy) {
          const int64_t h = overlap(sy, dh, dy, ph);
          for (int64_t sx = sxFirst; sx < sxEnd; ++sx) {
            if (raster::GetPlanarBandPixel(desc, static_cast<uint16_t>(sx),
                                           static_cast<uint16_t>(sy))) {
              covered += h * overlap(sx, dw, dx, pw);
            }
          }
        }
        // Adding half the area rounds to the nearest level. With pw 2, dw 3 and equal page heights
        // of 1, a pixel half covered has covered 1 and area 2, which gives (255 + 1) / 2 = 128.
        row[dx] = static_cast<uint8_t>((covered * 255 + area / 2) / area);
      }
    }
    // The place on the page is written last, once the pixels are in; firstRow moves on with each
    // band.
    out.x0 = x0;
    out.firstRow = static_cast<int16_t>(y0 + first);
    if (raster::WritePackedBandHeader(out, band) != kOk) return kErrInsufficientMemory;
    PutRecord(*item, kOpPackedBand, band);
    prepared->widths.push_back({code, static_cast<int16_t>(width)});
    prepared->widest = std::max<int32_t>(prepared->widest, static_cast<int32_t>(width));
    prepared->tallest = std::max<int32_t>(prepared->tallest, count);
  }
  return kOk;
}

// The glyph item of a character made for the destination: its bands scaled, its other
// records kept, an End record after them.
Result PrepareGlyph(TpfFontFile* file, const FontHeader& font, const engine::ImageHeader& dst,
                    uint8_t code, bool smooth, PreparedFont* prepared, std::vector<uint8_t>* item) {
  // The size must not be negative, since it becomes the length of the buffer; RenderInto has
  // already skipped characters without a glyph item.
  const int64_t size = core::GetIndexedItemSize(file, GlyphItemId(code));
  std::vector<uint8_t> glyph(static_cast<size_t>(size));
  if (core::ReadIndexedItem(file, glyph.data(), glyph.size(), GlyphItemId(code)) != glyph.size()) {
    return kErrBadFontFile;
  }
  core::ByteCursor in(glyph.data(), glyph.size());
  while (in.remaining() > 0) {
    const uint16_t op = in.U16Le();
    const uint16_t length = in.U16Le();
    std::span<const uint8_t> payload = in.Take(length);
    // One test after the three reads covers a record cut short in its operator, its length or its
    // payload.
    if (!in.ok()) return kErrBadFontFile;
    if (op == kOpEnd) break;
    // Anything but a planar band is copied with its payload unchanged, so no coordinates in it are
    // scaled.
    if (op != kOpPlanarBand) {
      PutRecord(*item, op, payload);
      continue;
    }
    Result r = smooth ? SmoothGlyphBand(payload, font, dst, code, prepared, item)
                      : ScaleGlyphBand(payload, font, dst, code, prepared, item);
    if (r != kOk) return r;
  }
  // The loop stops at the source's End without copying it, so exactly one is written here, also
  // for an item that ran out without having one.
  PutRecord(*item, kOpEnd, {});
  return kOk;
}

// An item larger than the file format takes is refused before anything is written; a short write
// counts as a failure.
Result WriteItem(core::IFile* file, const std::vector<uint8_t>& bytes, int16_t id) {
  if (bytes.size() > core::MaxIndexedItemSize(file)) return kErrValueOutOfBounds;
  return core::WriteIndexedItem(file, bytes.data(), bytes.size(), id) == bytes.size() ? kOk
                                                                                       : kErrWrite;
}

// Writes the font header and the width table. It has to follow the glyphs, because the largest
// sizes and the number of entries are known only once all of them are scaled.
Result WritePreparedHeader(core::IFile* out, const FontHeader& font,
                           const engine::ImageHeader& dst, const PreparedFont& prepared) {
  std::vector<uint8_t> header;
  core::ByteWriter writer(header);
  writer.PutU16Le(font.flags);
  // Held to the largest signed 16-bit value rather than cut to the low 16 bits, so a size of 40000
  // is stored as 32767.
  writer.PutU16Le(static_cast<uint16_t>(std::min<int32_t>(prepared.widest, INT16_MAX)));
  writer.PutU16Le(static_cast<uint16_t>(std::min<int32_t>(prepared.tallest, INT16_MAX)));
  writer.PutU16Le(font.ascent);
  writer.PutU16Le(font.capTop);
  writer.PutU16Le(static_cast<uint16_t>(prepared.widths.size()));
  // The destination's page size replaces the font's own. RenderFontFile compares these two values
  // to see whether a font needs scaling.
  writer.PutI32Le(dst.width);
  writer.PutI32Le(dst.height);
  std::vector<uint8_t> widths;
  core::ByteWriter widthWriter(widths);
  for (const GlyphEntry& entry : prepared.widths) {
    widthWriter.PutU16Le(entry.code);
    widthWriter.PutU16Le(static_cast<uint16_t>(entry.advance));
  }
  Result r = WriteItem(out, header, kFontHeaderItem);
  return r == kOk ? WriteItem(out, widths, kFontWidthItem) : r;
}

// The map has 32 characters to a word, lowest bit first: code 65 is bit 1 of word 2. The code must
// lie in 0..255.
bool HasChar(const SoftFontRecord& record, int code) {
  return record.charMap[code / 32] & (uint32_t{1} << (code % 32));
}

// Plain fonts take the characters the record marks; smooth ones every glyph from 1 on.
Result RenderInto(engine::ImageHeader* src, const engine::ImageHeader& dst,
                  const FontHeader& font, TpfFontFile* file, const SoftFontRecord& record,
                  bool smooth, core::IFile* out) {
  PreparedFont prepared;
  // The loop variable is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
  for (int code = smooth ? 1 : 0; code < 256; ++code) {
    if ((!smooth && !HasChar(record, code)) ||
        core::GetIndexedItemSize(file, GlyphItemId(uint8_t(code))) < 0) {
      continue;
    }
    if (Aborted(src)) return kErrUserAbort;
    std::vector<uint8_t> item;
    Result r = PrepareGlyph(file, font, dst, static_cast<uint8_t>(code), smooth, &prepared, &item);
    if (r == kOk) r = WriteItem(out, item, GlyphItemId(static_cast<uint8_t>(code)));
    if (r != kOk) return r;
  }
  // The header stores the number of entries in 16 bits, and several bands to a glyph can push it
  // well above 256.
  if (prepared.widths.size() > UINT16_MAX) return kErrValueOutOfBounds;
  return WritePreparedHeader(out, font, dst, prepared);
}

// Whether the dictionary holds a bitmap font; a load error ends the walk.
Result HasBitmapFont(const engine::ImageHeader* src, bool* found) {
  *found = false;
  // Each file is loaded just to look at its header flags and is released before the next, so at
  // most one is open here.
  for (auto* entry = static_cast<engine::FontDictionaryEntry*>(core::ListHead(src->fontDictionary));
       entry; entry = static_cast<engine::FontDictionaryEntry*>(core::ListNext(entry))) {
    TpfFontFile* file = nullptr;
    FontHeader* header = nullptr;
    Result r = LoadSoftFontFile(FontFileOf(src, *entry).c_str(), &file, &header);
    if (r != kOk) return r;
    *found = header && (header->flags & kFontHasPageSize) != 0;
    (void)FreeFontRecord(file, header);
    if (*found) return kOk;
  }
  return kOk;
}

// Finds or makes the font made for the destination's size and points its option at it.
Result PrepareOneFont(engine::ImageHeader* src, engine::ImageHeader* dst,
                      PrimitivePipelineContext* ctx, SoftFontCache* cache,
                      const engine::FontDictionaryEntry& entry, TpfFontFile* file,
                      const FontHeader& font, bool smooth) {
  // The lookup goes by the file in use now, which an earlier option may have changed, and falls
  // back to the font's id. A font that the cache knows by neither ends the whole preparation with
  // an error.
  const std::string fontFile = FontFileOf(src, entry);
  SoftFontRecord record{};
  if (!FindSoftFontByFile(cache, fontFile.c_str(), &record) &&
      !FindSoftFontById(cache, entry.id, nullptr, &record)) {
    return kErrBadFontFile;
  }
  SoftFontRecord made{};
  const bool prepared = FindSoftFontForPage(cache, record, static_cast<uint32_t>(dst->width),
                                        static_cast<uint32_t>(dst->height), &made);
  if (prepared) {
    std::string path;
    // fileName is a fixed array that may be full without a terminating zero, hence the bounded
    // length.
    const std::string name(made.fileName, strnlen(made.fileName, sizeof made.fileName));
    // When the search finds nothing, the bare name goes into the option as it is.
    if (SearchFontFile(&path, name.c_str()) != kOk) path = name;
    return core::SetTag(src->tags, FontFileOptionKey(src, entry.name).c_str(), path.c_str());
  }
  std::string newPath;
  Result r = BuildFontMapPath(
      std::string(record.fileName, strnlen(record.fileName, sizeof record.fileName)).c_str(),
      &newPath);
  if (r == kOk) {
    r = smooth ? RenderFontSmooth(src, dst, ctx, entry.name, newPath, font, file, record)
               : RenderFontPlain(src, dst, ctx, entry.name, newPath, font, file, record);
  }
  if (r != kOk) return r;
  std::string base = newPath;
  StripPathToBaseName(base);
  // The rest of the found record is kept, so the new one differs from it in file name and page
  // size alone. Clearing the array and copying at most its size less one leaves a terminating
  // zero; a longer name is cut.
  std::memset(record.fileName, 0, sizeof record.fileName);
  std::memcpy(record.fileName, base.data(), std::min(base.size(), sizeof record.fileName - 1));
  record.pageWidth = static_cast<uint32_t>(dst->width);
  record.pageHeight = static_cast<uint32_t>(dst->height);
  return StoreSoftFontRecord(cache, record);
}

}  // namespace

// Joins the source's tag, "SF" and the font's name: tag "ABC" and name "F1" give "ABCSFF1".
// Writers and readers of the option both build the key here, so a change to its form reaches them
// together.
std::string FontFileOptionKey(const engine::ImageHeader* src, const char* name) {
  return std::string(src->tag, strnlen(src->tag, sizeof src->tag)) + "SF" + name;
}

namespace {

Result RenderFontFile(engine::ImageHeader* src, engine::ImageHeader* dst, const char* fontName,
                      const std::string& newPath, const FontHeader& header, TpfFontFile* file,
                      const SoftFontRecord& record, bool smooth) {
  if (!(header.flags & kFontHasPageSize)) return kOk;
  // A font already at the destination's size is left alone and its option keeps its value.
  if (header.pageWidth == dst->width && header.pageHeight == dst->height) return kOk;
  // Made beside its final name and put there whole.
  std::string tempPath = newPath.substr(0, newPath.find_last_of("/\\") + 1) + "KRFONT.TMP";
  Result r = core::MakeTempFileName(tempPath);
  if (r != kOk) return r;
  core::IFile* out = nullptr;
  r = core::OpenIndexedFileByName(&out, tempPath.c_str(), core::kStreamWrite | core::kStreamCreate,
                                  core::kIFileTypeFont);
  if (r != kOk) return r;
  r = RenderInto(src, *dst, header, file, record, smooth, out);
  // The file is closed whatever the rendering returned, and before it is renamed. A failed close
  // counts as a failure too, but does not hide an earlier error.
  const Result closed = core::CloseIndexedFileAndStream(out);
  if (r == kOk) r = closed;
  if (r == kOk) r = core::ReplaceWithTempFile(tempPath.c_str(), newPath.c_str());
  if (r != kOk) {
    (void)std::remove(tempPath.c_str());
    return r;
  }
  // The option changes only after the finished file is in place, so after an error it still names
  // the previous one.
  return core::SetTag(src->tags, FontFileOptionKey(src, fontName).c_str(), newPath.c_str());
}

}  // namespace

Result RenderFontPlain(engine::ImageHeader* src, engine::ImageHeader* dst,
                       PrimitivePipelineContext*, const char* fontName, const std::string& newPath,
                       const FontHeader& header, TpfFontFile* file, const SoftFontRecord& record) {
  return RenderFontFile(src, dst, fontName, newPath, header, file, record, false);
}

Result RenderFontSmooth(engine::ImageHeader* src, engine::ImageHeader* dst,
                        PrimitivePipelineContext*, const char* fontName, const std::string& newPath,
                        const FontHeader& header, TpfFontFile* file, const SoftFontRecord& record) {
  return RenderFontFile(src, dst, fontName, newPath, header, file, record, true);
}

Result PrepareResolutionFonts(engine::ImageHeader* src, engine::ImageHeader* dst,
                              PrimitivePipelineContext* ctx) {
  if (!IsPclSource(src) || !src->fontDictionary) return kOk;
  // A first pass over the dictionary decides whether the cache is needed at all; without a bitmap
  // font it is never opened.
  bool needed = false;
  Result r = HasBitmapFont(src, &needed);
  if (r != kOk || !needed) return r;
  SoftFontCache cache;
  r = OpenSoftFontCache(src, &cache);
  if (r != kOk) return r;
  const char* option = core::GetTag(src->tags, kOptionSmoothFonts);
  // Any value other than "ON", in upper or lower case, and a missing option select plain scaling.
  const bool smooth = option && core::StrCmpNoCase(option, "ON") == 0;
  auto* entry = static_cast<engine::FontDictionaryEntry*>(core::ListHead(src->fontDictionary));
  while (entry) {
    auto* next = static_cast<engine::FontDictionaryEntry*>(core::ListNext(entry));
    TpfFontFile* file = nullptr;
    FontHeader* header = nullptr;
    r = LoadSoftFontFile(FontFileOf(src, *entry).c_str(), &file, &header);
    if (r != kOk) break;
    // A font without characters has nothing to prepare; it stays in the dictionary, so
    // the page's selections of it still find their font (which draws nothing).
    if (header && (header->flags & kFontHasPageSize)) {
      r = PrepareOneFont(src, dst, ctx, &cache, *entry, file, *header, smooth);
    }
    (void)FreeFontRecord(file, header);
    if (r != kOk) break;
    entry = next;
  }
  // The loop leaves by break and not by return so that the cache is closed after an error as well;
  // the first error is the one returned.
  const Result closed = CloseSoftFontCache(&cache);
  return r != kOk ? r : closed;
}

Result BuildPclFontMatrices(engine::ImageHeader* src, engine::ImageHeader* dst) {
  if (!IsPclSource(src) || !src->status) return kOk;
  // A list from an earlier call is released first, with its open font files. The new one is stored
  // in the status before it is filled, so after an error the entries made so far still have an
  // owner.
  FreePclFontList(src->status->pclFonts);
  src->status->pclFonts = core::ListCreate();
  core::List* list = src->status->pclFonts;
  if (!list) return kErrInsufficientMemory;
  const size_t fonts = src->fontDictionary ? core::ListCount(src->fontDictionary) : 0;
  // At or above the limit no file is loaded here and the entries carry just an id and a matrix.
  bool load = fonts < kPclPreloadedFontLimit;
  // Source size over destination size: a source 2550 wide and a destination 5100 wide give 0.5.
  // The max keeps a zero width or height from being a divisor.
  const float sx = static_cast<float>(src->width) / static_cast<float>(std::max(dst->width, 1));
  const float sy = static_cast<float>(src->height) / static_cast<float>(std::max(dst->height, 1));
  for (auto* font = fonts ? static_cast<engine::FontDictionaryEntry*>(core::ListHead(src->fontDictionary))
                          : nullptr;
       font; font = static_cast<engine::FontDictionaryEntry*>(core::ListNext(font))) {
    auto* entry = static_cast<PclFontEntry*>(core::ListNewNode(sizeof(PclFontEntry)));
    AffineMatrix* matrix = entry ? CreateAffineMatrix(sx, sy, 0, 0, 0, 0, 0) : nullptr;
    if (!matrix) {
      if (entry) (void)core::ListFreeNode(entry);
      return kErrInsufficientMemory;
    }
    *entry = {};
    entry->fontId = font->id;
    entry->matrix = *matrix;
    // The matrix was copied into the entry by value, so the allocated one is released here.
    FreeAffineMatrix(matrix);
    if (core::ListAppend(list, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrInsufficientMemory;
    }
    if (!load) continue;
    const char* file = core::GetTag(src->tags, FontFileOptionKey(src, font->name).c_str());
    if (!file) return kErrBadFontFile;
    const Result r = LoadSoftFontFile(file, &entry->file, &entry->font);
    // Out of file handles: all files loaded so far are closed and loading stops for the rest,
    // while the loop goes on to give each remaining font its id and matrix. Clearing the pointers
    // matters, because FreePclFontList would otherwise free the same fonts again.
    if (r == kErrTooManyFiles) {
      for (auto* e = static_cast<PclFontEntry*>(core::ListHead(list)); e;
           e = static_cast<PclFontEntry*>(core::ListNext(e))) {
        (void)FreeFontRecord(e->file, e->font);
        e->file = nullptr;
        e->font = nullptr;
      }
      load = false;
      continue;
    }
    if (r != kOk) return r;
  }
  return kOk;
}

// Releases each entry's font before the list goes, since the nodes hold the only pointers to them.
// A null list is accepted, as on the first call of BuildPclFontMatrices.
void FreePclFontList(core::List* list) {
  if (!list) return;
  for (auto* e = static_cast<PclFontEntry*>(core::ListHead(list)); e;
       e = static_cast<PclFontEntry*>(core::ListNext(e))) {
    (void)FreeFontRecord(e->file, e->font);
  }
  (void)core::ListDestroy(list);
}

}  // namespace krpls::vector
