// TIFF reader: pages, palettes, the hand-over of JPEG pages and the entry points.
//
// StripByteCounts and the tags outside 256..320 are ignored: strips are read from their
// offsets for as many rows as RowsPerStrip says, and a page without StripOffsets (a tiled
// page) is refused.
//
// Sample layouts shown: one sample of 1, 2, 4 or 8 bits (grey, palette or bilevel); one
// grey sample of 9 to 16 bits, delivered as its top 8 bits; grey with an extra 8-bit
// sample (the first kept); RGB of 1 bit per sample (a 3-bit palette), of 8 bits and of
// 16 bits (their high bytes); four 8-bit samples as CMYK or RGB with an extra sample;
// four 1-bit samples as a 16-colour image; separate planes of 1-bit samples and of
// 8-bit RGB, which are decoded into a temp file before the page's first band. Every
// other layout is refused rather than shown wrong. A JPEG page is the JPEG reader's when
// its stream is one piece: the interchange stream of compression 6, or a single strip.
// Reduced-resolution directories (NewSubfileType bit 0) after the first are no pages;
// BigTIFF files are refused with -1017.
//
// Directories are parsed in tiff_directory.cpp, bands built in tiff_bands.cpp, strips
// decoded by tiff_decoders.cpp.
#include "formats/tiff_fax/tiff_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <strings.h>

#include "core/byte_cursor.h"
#include "core/checked.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/jpeg.h"
#include "formats/tiff_fax/tiff_reader_state.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr size_t kTiffHeaderBytes = 8;

// Written by GoScript 3.00, whose page sequences GSTIF001.TIF, GSTIF002.TIF ... read as
// one document.
constexpr char kGoScriptPrefix[] = "GSTIF";
constexpr size_t kDosBaseNameChars = 8;

constexpr uint32_t kReducedResolutionImage = 1;  // NewSubfileType bit 0
constexpr uint16_t kBigTiffVersion = 43;
constexpr uint32_t kMaxWidth = 0xFFFF;

// The 16-colour table of 4-bit RGB pages (red, green, blue).
constexpr uint8_t kColour16[16 * 3] = {0,   0,  0,  0,   0, 170, 0,   170, 0, 0,   170, 170,
                                       170, 0,  0,  170, 0, 170, 170, 170, 0, 170, 170, 170,
                                       85,  85, 85, 0,   0, 255, 0,   255, 0, 0,   255, 255,
                                       255, 0,  0,  255, 0, 255, 255, 255, 0, 255, 255, 255};

constexpr engine::DeclaredOp kPageOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::EndPage), 0},
    {engine::MakeOpWord(engine::GraphicalOp::Palette), 0},
    {0, 0},
};
constexpr size_t kSinglePageOps = 2;

// What a page's directory makes of the header, set only once the whole page is ready.
struct PendingPage {
  uint16_t flags = 0;
  uint16_t pitchX = engine::kDefaultPitch;
  uint16_t pitchY = engine::kDefaultPitch;
  uint8_t paletteFlags = 0;
  uint16_t blackIndex = 0;
  uint16_t whiteIndex = 0;
  uint16_t firstIndex = 0;
  uint16_t lastIndex = 0;
  MemArray<uint8_t> palette;
};

// --- Page set-up ---

bool IsGrey(uint16_t photometric) {
  return photometric == kTiffWhiteIsZero || photometric == kTiffBlackIsZero;
}

// How the samples of a row become band pixels, and the depth they give.
Result ChooseSampleLayout(const TiffDirectory& d, SampleLayout* layout, uint8_t* depth) {
  const uint16_t samples = d.samplesPerPixel;
  const uint32_t bits = d.bitsPerSampleCount ? d.bitsPerSample[0] : 1;
  if (samples == 0 || bits == 0) return kErrSourceCorrupt;
  // Samples of different sizes have no layout here.
  const uint16_t listed = std::min<uint16_t>(d.bitsPerSampleCount, samples);
  for (uint16_t i = 1; i < listed; ++i) {
    if (d.bitsPerSample[i] != bits) return kErrSourceCorrupt;
  }
  const uint16_t photometric = d.photometric;
  if (samples > 1 && d.planarConfiguration == kTiffPlanarSeparate) {
    if (bits == 1 && samples <= kMaxSamplesCompared) {
      *layout = SampleLayout::kPlanarBits;
      *depth = static_cast<uint8_t>(samples);
      return kOk;
    }
    if (bits == 8 && samples == 3 && photometric == kTiffRgb) {
      *layout = SampleLayout::kPlanarRgb;
      *depth = 24;
      return kOk;
    }
    return kErrSourceCorrupt;
  }
  switch (samples) {
    case 1:
      if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
        *layout = SampleLayout::kDirect;
        *depth = static_cast<uint8_t>(bits);
        return kOk;
      }
      if (bits > 8 && bits <= 16 && IsGrey(photometric)) {
        *layout = bits == 16 ? SampleLayout::kHigh16 : SampleLayout::kDeepPacked;
        *depth = 8;
        return kOk;
      }
      return kErrSourceCorrupt;
    case 2:
      if (bits != 8 || !IsGrey(photometric)) return kErrSourceCorrupt;
      *layout = SampleLayout::kFirstOfTwo;
      *depth = 8;
      return kOk;
    case 3:
      if (photometric != kTiffRgb) return kErrSourceCorrupt;
      if (bits == 1) {
        *layout = SampleLayout::kRgb3;
        *depth = 3;
        return kOk;
      }
      if (bits != 8 && bits != 16) return kErrSourceCorrupt;
      *layout = bits == 8 ? SampleLayout::kRgb24 : SampleLayout::kRgb48;
      *depth = 24;
      return kOk;
    case 4:
      if (bits == 1 && photometric == kTiffRgb) {
        *layout = SampleLayout::kDirect;
        *depth = 4;
        return kOk;
      }
      if (bits != 8 || (photometric != kTiffRgb && photometric != kTiffSeparated)) {
        return kErrSourceCorrupt;
      }
      *layout = SampleLayout::kFourChannel;
      *depth = 32;
      return kOk;
    default:
      return kErrSourceCorrupt;
  }
}

// Horizontal differencing is undone on 8-bit samples only (for four channels, CMYK
// only); any predictor but none and horizontal is refused.
Result CheckPredictor(const TiffPage& p) {
  const TiffDirectory& d = p.dir;
  if (d.predictor == kTiffPredictorNone) return kOk;
  if (d.predictor != kTiffPredictorHorizontal) return kErrSourceCorrupt;
  switch (p.layout) {
    case SampleLayout::kDirect:
      return p.depth == 8 ? kOk : kErrSourceCorrupt;
    case SampleLayout::kFirstOfTwo:
    case SampleLayout::kRgb24:
    case SampleLayout::kPlanarRgb:
      return kOk;
    case SampleLayout::kFourChannel:
      return d.photometric == kTiffSeparated ? kOk : kErrSourceCorrupt;
    case SampleLayout::kPlanarBits:
      // Only LZW planes are summed, and those must be of 8-bit samples.
      return d.compression == kTiffCompressionLzw ? kErrSourceCorrupt : kOk;
    default:
      return kErrSourceCorrupt;
  }
}

// From the resolution's exact value, rounded up as the writers' dots per inch are: a
// truncated pitch (846 for 300 dpi) would come back as 301 dpi from every writer, and a
// truncated 37.79 per centimetre as 93 dpi.
uint16_t PitchOf(const TiffRational& resolution, uint16_t unit) {
  return engine::DensityToHeaderPitch(resolution.numerator, resolution.denominator,
                                      unit == kTiffResolutionCentimetre
                                          ? engine::kPitchUnitsPerCentimetre
                                          : engine::kPitchUnitsPerInch);
}

void SetEntry(uint8_t* palette, size_t i, uint8_t red, uint8_t green, uint8_t blue) {
  palette[3 * i] = red;
  palette[3 * i + 1] = green;
  palette[3 * i + 2] = blue;
}

void GreyRamp(uint8_t* palette, size_t entries, bool whiteFirst) {
  const uint8_t first = whiteFirst ? 255 : 0;
  SetEntry(palette, 0, first, first, first);
  SetEntry(palette, entries - 1, 255 - first, 255 - first, 255 - first);
  raster::InterpolatePaletteRange({palette, 3 * entries}, 0, static_cast<uint16_t>(entries - 1));
}

// The curve holds optical densities in units of 10^-GrayResponseUnit.
void GreyResponsePalette(const TiffDirectory& d, uint8_t* palette, size_t entries) {
  const double unit = std::pow(10.0, -static_cast<double>(d.grayResponseUnit));
  for (size_t i = 0; i < entries; ++i) {
    const double density = static_cast<double>(d.grayResponseCurve[i]) * unit;
    const double value = std::clamp(255.0 / std::pow(10.0, density), 0.0, 255.0);
    const auto grey = static_cast<uint8_t>(value);
    SetEntry(palette, i, grey, grey, grey);
  }
}

// n red, n green, n blue values; a map of 8-bit values is recognised by all of them
// lying below 257. Returns false when the map is too short for the depth.
bool ColourMapPalette(const MemArray<uint16_t>& map, uint8_t* palette, size_t entries) {
  if (map.size() / 3 < entries) return false;
  const size_t third = map.size() / 3;
  bool anyWide = false;
  for (size_t i = 0; i < entries; ++i) {
    const uint16_t r = map[i], g = map[third + i], b = map[2 * third + i];
    SetEntry(palette, i, static_cast<uint8_t>(r / 257), static_cast<uint8_t>(g / 257),
             static_cast<uint8_t>(b / 257));
    anyWide = anyWide || r / 257 || g / 257 || b / 257;
  }
  if (anyWide) return true;
  for (size_t i = 0; i < entries; ++i) {
    SetEntry(palette, i, static_cast<uint8_t>(map[i]), static_cast<uint8_t>(map[third + i]),
             static_cast<uint8_t>(map[2 * third + i]));
  }
  return true;
}

void RgbPalette(const TiffPage& p, uint8_t* palette, size_t entries) {
  const bool huffman = p.dir.compression == kTiffCompressionModifiedHuffman;
  switch (p.depth) {
    case 4:
      for (size_t i = 0; i < entries; ++i) {
        const uint8_t* c = kColour16 + 3 * (huffman ? 15 - i : i);
        SetEntry(palette, i, c[0], c[1], c[2]);
      }
      return;
    case 3:
      for (size_t i = 0; i < entries; ++i) {
        SetEntry(palette, i, (i & 4) ? 255 : 0, (i & 2) ? 255 : 0, (i & 1) ? 255 : 0);
      }
      return;
    default:
      GreyRamp(palette, entries, !huffman);
      return;
  }
}

// The page's palette, or none. Warning 6 for a palette page without colours.
Result BuildTiffPalette(ImageHeader* header, const TiffPage& p, PendingPage& out) {
  const TiffDirectory& d = p.dir;
  if (p.depth > 8) return kOk;
  if (d.photometric == kTiffRgb && p.depth != 1 && p.depth != 3 && p.depth != 4) return kOk;
  if (!IsGrey(d.photometric) && d.photometric != kTiffRgb && d.photometric != kTiffPalette) {
    return kOk;
  }
  const size_t entries = size_t{1} << p.depth;
  if (!out.palette.Allocate(3 * entries)) return kErrOutOfMemory;
  uint8_t* palette = out.palette.data();
  if (IsGrey(d.photometric)) {
    if (d.grayResponseCurve.size() >= entries) {
      GreyResponsePalette(d, palette, entries);
    } else {
      GreyRamp(palette, entries, d.photometric == kTiffWhiteIsZero);
    }
    // CCITT pages too: the decoders give white runs 0 bits, which black-is-zero pages
    // show black, as TIFF 6.0 asks.
    return kOk;
  }
  if (d.photometric == kTiffRgb) {
    RgbPalette(p, palette, entries);
    return kOk;
  }
  if (ColourMapPalette(d.colorMap, palette, entries) ||
      ColourMapPalette(d.colorResponseCurves, palette, entries)) {
    return kOk;
  }
  GreyRamp(palette, entries, false);
  (void)engine::AddConversionNotice(header->status, kWarnTiffNoColor, 1);
  return kOk;
}

void SetPaletteFields(const ImageHeader* header, const TiffPage& p, PendingPage& out) {
  if (!out.palette.data()) return;
  const auto last = static_cast<uint16_t>((1u << p.depth) - 1);
  out.paletteFlags = engine::kPalettePresent;
  out.lastIndex =
      p.dir.maxSampleValue == 0 || p.dir.maxSampleValue > last ? last : p.dir.maxSampleValue;
  out.firstIndex = std::min(p.dir.minSampleValue, out.lastIndex);
  ImageHeader probe = *header;
  probe.bitsPerPixel = p.depth;
  probe.palette = out.palette.data();
  out.blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, probe);
  out.whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, probe);
}

// A strip offset beyond the file: the page is read as one strip from the first offset.
void CheckStripOffsets(ImageHeader* header, TiffReaderState& s) {
  TiffDirectory& d = s.page->dir;
  for (uint32_t i = 0; i < d.stripOffsets.size(); ++i) {
    if (d.stripOffsets[i] <= s.fileLength) continue;
    d.stripCount = 1;
    d.rowsPerStrip = d.length;
    (void)engine::AddConversionNotice(header->status, kWarnTiffStripsCorrupt, 1);
    return;
  }
}

Result SetUpBandGeometry(ImageHeader* header, TiffPage& p) {
  const uint32_t buffer = header->bufferSize ? header->bufferSize : engine::kDefaultBufferSize;
  const uint32_t rowsLeft = p.height;
  uint16_t fit = 0;
  if (p.layout == SampleLayout::kPlanarBits) {
    p.bandRowBytes = raster::PlanarRowBytes(p.width);
    if (Result r =
            raster::MaxPlanarBandRows(p.width, p.depth, raster::kMaxBandPayloadBytes, &fit)) {
      return r;
    }
    const uint32_t wanted = std::max<uint32_t>(1, buffer / p.bandRowBytes / p.depth);
    p.rowsPerBand = static_cast<uint16_t>(std::min({wanted, uint32_t{fit}, rowsLeft}));
    return kOk;
  }
  p.bandRowBytes = raster::PackedRowBytes(p.width, p.depth);
  if (Result r = raster::MaxPackedBandRows(p.width, p.depth, raster::kMaxBandPayloadBytes, &fit)) {
    return r;
  }
  const uint32_t wanted = std::max<uint32_t>(1, buffer / p.bandRowBytes);
  p.rowsPerBand = static_cast<uint16_t>(std::min({wanted, uint32_t{fit}, rowsLeft}));
  return kOk;
}

// Everything the page's bands need, checked before anything is allocated for them.
Result SetUpPage(ImageHeader* header, TiffReaderState& s, PendingPage& out) {
  TiffPage& p = *s.page;
  const TiffDirectory& d = p.dir;
  if (d.width == 0 || d.width > kMaxWidth || d.length == 0 || d.length >= kTiffRefusedLength) {
    return kErrSourceCorrupt;
  }
  if (!d.stripOffsets.data() || d.stripCount == 0) return kErrSourceCorrupt;
  p.width = static_cast<uint16_t>(d.width);
  p.height = static_cast<uint16_t>(d.length);
  if (Result r = ChooseSampleLayout(d, &p.layout, &p.depth)) return r;
  if (Result r = ChooseTiffCoding(d.compression, d.t4Options, &p.coding)) return r;
  const uint32_t bits = d.bitsPerSampleCount ? d.bitsPerSample[0] : 1;
  if (IsCcittCoding(p.coding) && bits != 1) return kErrSourceCorrupt;
  if (Result r = CheckPredictor(p)) return r;

  const bool planar = IsPlanar(p.layout);
  const uint32_t rowSamples = planar ? 1u : d.samplesPerPixel;
  p.sourceRowBytes = static_cast<uint32_t>(*core::RowBytes(uint64_t{p.width} * rowSamples, bits));
  if (Result r = SetUpBandGeometry(header, p)) return r;

  out.flags = engine::kHeaderRaster | engine::kHeaderYDown |
              (p.layout == SampleLayout::kPlanarBits ? engine::kHeaderPlanarBands
                                                     : engine::kHeaderPackedBands);
  out.pitchX = PitchOf(d.resolutionX, d.resolutionUnit);
  out.pitchY = PitchOf(d.resolutionY, d.resolutionUnit);
  if (Result r = BuildTiffPalette(header, p, out)) return r;
  SetPaletteFields(header, p, out);

  if (Result r = InitTiffStripDecoder(p.decoder, p.coding, p.width, d.fillOrder, header)) {
    return r;
  }
  CheckStripOffsets(header, s);
  return AllocateBandBuffers(p);
}

// Puts a page that is ready into the header; the palette of the page before is freed.
void CommitPage(ImageHeader* header, TiffReaderState& s, PendingPage& pending) {
  const TiffPage& p = *s.page;
  s.palette = std::move(pending.palette);
  header->width = p.width;
  header->height = p.height;
  header->bitsPerPixel = p.depth;
  header->flags = pending.flags;
  header->pitchX = pending.pitchX;
  header->pitchY = pending.pitchY;
  header->paletteBits = 8;
  header->paletteFlags = pending.paletteFlags;
  header->palette = s.palette.data();
  header->blackIndex = pending.blackIndex;
  header->whiteIndex = pending.whiteIndex;
  header->firstIndex = pending.firstIndex;
  header->lastIndex = pending.lastIndex;
}

bool IsJpeg(uint32_t compression) {
  return compression == kTiffCompressionOldJpeg || compression == kTiffCompressionJpeg;
}

// The directory at `offset` as the header's next page: 0, or why it cannot be shown.
Result InterpretTiffDirectory(ImageHeader* header, TiffReaderState& s, uint32_t offset) {
  if (Result r = ResetTiffPage(s)) return r;
  if (Result r = ReadTiffIfd(s, offset)) return r;
  // JPEG pages are handed over in open only, where the driver can be rebound.
  if (IsJpeg(s.page->dir.compression)) return kErrSourceCorrupt;
  PendingPage pending;
  if (Result r = SetUpPage(header, s, pending)) return r;
  CommitPage(header, s, pending);
  return kOk;
}

// The next page's geometry, then its palette.
Result AnnouncePage(ImageHeader* header) {
  uint8_t geometry[8];
  core::ByteWriter w(std::span<uint8_t>(geometry, sizeof geometry));
  w.PutU16Le(static_cast<uint16_t>(header->width));
  w.PutU16Le(static_cast<uint16_t>(header->height));
  w.PutI16Le(header->originX);
  w.PutI16Le(header->originY);
  if (Result r = WriteOpItem(header, engine::GraphicalOp::EndPage, geometry, sizeof geometry)) {
    return r;
  }
  if (!(header->paletteFlags & engine::kPalettePresent) || !header->palette) return kOk;
  return WriteOpItem(header, engine::GraphicalOp::Palette, header->palette,
                     size_t{3} << header->bitsPerPixel);
}

// The directory of the next page (*out 0 for none): reduced-resolution images
// (thumbnails, NewSubfileType bit 0) are no pages. A directory that cannot be peeked at
// is taken, so that reading it reports what is wrong. The chain is walked once per page,
// polling cancel at each directory skipped: 0 or -1011.
Result FindNextPageDirectory(ImageHeader* header, TiffReaderState& s, uint32_t* out) {
  TiffPage& page = *s.page;
  if (!page.nextPageKnown) {
    uint32_t next = page.dir.nextIfd;
    std::unordered_set<uint32_t> skipped;
    for (;;) {
      if (next == 0 || s.visited.contains(next) || !skipped.insert(next).second) {
        next = 0;
        break;
      }
      uint32_t subfileType = 0;
      uint32_t after = 0;
      if (PeekTiffSubfileType(s, next, &subfileType, &after) != kOk) break;
      if (!(subfileType & kReducedResolutionImage)) break;
      if (Aborted(header)) return kErrUserAbort;
      next = after;
    }
    page.nextPage = next;
    page.nextPageKnown = true;
  }
  *out = page.nextPage;
  return kOk;
}

// A directory after the first that cannot be shown ends the document with the pages
// read so far; its code goes to the status, for the export to report once they are in
// place.
Result BeginNextPage(ImageHeader* header, TiffReaderState& s) {
  uint32_t offset = 0;
  if (Result r = FindNextPageDirectory(header, s, &offset)) return r;
  if (const Result refused = InterpretTiffDirectory(header, s, offset)) {
    header->done = 1;
    if (header->status && !header->status->refusedPage) {
      header->status->refusedPage = refused;
      header->status->refusedPageNumber = static_cast<uint16_t>(s.pagesBegun + 1);
    }
    return WriteOpItem(header, engine::GraphicalOp::Nop, nullptr, 0);
  }
  ++s.pagesBegun;
  return AnnouncePage(header);
}

// Whether a page follows the current one: 0 or -1011.
Result HasNextPage(ImageHeader* header, TiffReaderState& s, bool* more) {
  uint32_t offset = 0;
  const Result r = FindNextPageDirectory(header, s, &offset);
  *more = offset != 0;
  return r;
}

// --- State ---

TiffReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<TiffReaderState*>(header->filterState) : nullptr;
}

Result StreamLength(core::Stream* stream, core::StreamOffset* length) {
  const core::StreamOffset here = stream->position;
  if (Result r = stream->seek(stream, 0, core::kSeekEnd)) return r;
  *length = stream->position;
  return SeekToPosition(stream, here);
}

Result ReadTiffHeader(uint8_t (&bytes)[kTiffHeaderBytes], core::Stream* stream) {
  if (Result r = ReadTiffExact(stream, bytes, kTiffHeaderBytes)) return r;
  const bool intel = bytes[0] == 'I' && bytes[1] == 'I';
  const bool motorola = bytes[0] == 'M' && bytes[1] == 'M';
  return intel || motorola ? kOk : kErrSourceFlavor;
}

bool IsTiffIntelOrder(const uint8_t (&bytes)[kTiffHeaderBytes]) {
  return bytes[0] == 'I' && bytes[1] == 'I';
}

// Where the JPEG interchange stream of a JPEG page lies: the stream a compression-6
// page points to, else the page's only strip (0 bytes: up to the end of the file).
struct JpegStreamPlace {
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

Result LocateJpegStream(const TiffReaderState& s, JpegStreamPlace* out) {
  const TiffDirectory& d = s.page->dir;
  if (d.compression == kTiffCompressionOldJpeg && d.jpegInterchange != 0) {
    out->offset = d.jpegInterchange;
    out->bytes = d.jpegInterchangeBytes;
  } else if (d.stripCount == 1 && d.stripOffsets.size() == 1) {
    out->offset = d.stripOffsets[0];
    out->bytes = d.firstStripBytes;
  } else {
    // Each strip is a JPEG stream of its own, which the JPEG reader cannot join.
    return kErrSourceCorrupt;
  }
  if (out->offset >= s.fileLength) return kErrSourceCorrupt;
  if (out->bytes == 0 || out->bytes > s.fileLength - out->offset) {
    out->bytes = s.fileLength - out->offset;
  }
  return kOk;
}

// A strip whose tables stand apart (JPEGTables) is joined with them into one stream in
// memory: the tables without their end marker, then the strip without its start marker.
// The memory stream replaces the header's stream, which is closed.
Result JoinJpegTables(ImageHeader* header, TiffReaderState& s, JpegStreamPlace* place) {
  const TiffDirectory& d = s.page->dir;
  MemArray<uint8_t> tables;
  MemArray<uint8_t> strip;
  // Tables the file cannot hold take no memory.
  if (d.jpegTablesOffset > s.fileLength || d.jpegTablesBytes > s.fileLength - d.jpegTablesOffset) {
    return kErrEndOfFile;
  }
  if (!tables.Allocate(d.jpegTablesBytes) || !strip.Allocate(place->bytes)) {
    return kErrOutOfMemory;
  }
  if (Result r = ReadTiffAt(s, d.jpegTablesOffset, tables.data(), tables.size())) return r;
  if (Result r = ReadTiffAt(s, place->offset, strip.data(), strip.size())) return r;
  size_t tablesBytes = tables.size();
  if (tablesBytes >= 2 && tables[tablesBytes - 2] == 0xFF && tables[tablesBytes - 1] == 0xD9) {
    tablesBytes -= 2;
  }
  size_t skip = 0;
  if (strip.size() >= 2 && strip[0] == 0xFF && strip[1] == 0xD8) skip = 2;

  core::Stream* joined = nullptr;
  if (Result r =
          core::OpenStream(&joined, nullptr, core::kStreamMemory | core::kStreamReadModifyWrite)) {
    return r;
  }
  const size_t stripBytes = strip.size() - skip;
  if (joined->write(joined, tables.data(), tablesBytes) != tablesBytes ||
      joined->write(joined, strip.data() + skip, stripBytes) != stripBytes ||
      joined->seek(joined, 0, core::kSeekStart) != kOk) {
    const Result r = joined->error ? joined->error : kErrOutOfMemory;
    (void)joined->close(joined);
    return r;
  }
  (void)header->stream->close(header->stream);
  header->stream = joined;
  s.source = joined;
  s.base = 0;
  place->offset = 0;
  place->bytes = tablesBytes + stripBytes;
  return kOk;
}

// A JPEG-compressed page belongs to the JPEG reader, which decodes the whole image: this
// reader's state goes, and the JPEG reader's process and close entries take over the
// driver in use for the rest of the document. Without a driver to rebind the page is
// refused, unless the JPEG reader's entries are the ones in use already. The page's
// resolution, when the directory has one, is the TIFF file's and wins over the JPEG
// stream's own.
Result HandTiffPageToJpegReader(ImageHeader* header, TiffReaderState& s, engine::FilterDriver* self,
                                bool jpegEntriesInUse) {
  JpegStreamPlace place;
  Result r = self || jpegEntriesInUse ? LocateJpegStream(s, &place) : kErrSourceCorrupt;
  const TiffDirectory& d = s.page->dir;
  if (r == kOk && d.compression == kTiffCompressionJpeg && d.jpegTablesBytes > 0) {
    r = JoinJpegTables(header, s, &place);
  }
  const core::StreamOffset logical =
      s.base + static_cast<core::StreamOffset>(place.offset) - header->stream->baseOffset;
  const bool resolutionRead = d.resolutionRead;
  const uint16_t pitchX = PitchOf(d.resolutionX, d.resolutionUnit);
  const uint16_t pitchY = PitchOf(d.resolutionY, d.resolutionUnit);
  (void)CloseTiffReader(header);
  if (r != kOk) return r;
  if (logical < 0 || logical > core::kStreamMaxOffset) return kErrSourceCorrupt;
  r = OpenJpegReaderOnStream(header, static_cast<uint32_t>(logical),
                             static_cast<uint32_t>(place.bytes), self);
  if (r == kOk && resolutionRead) {
    header->pitchX = pitchX;
    header->pitchY = pitchY;
  }
  return r;
}

// GoScript writes one page per file, GSTIF001.TIF, GSTIF002.TIF ...; the next file of
// the sequence, when it exists, continues the document.
Result ContinueGoScriptSequence(ImageHeader* header, TiffReaderState& s) {
  if (!s.page->dir.goScript || !header->fileName) return kOk;
  const std::string base = core::SplitPathBaseName(header->fileName).substr(0, kDosBaseNameChars);
  if (base.size() < sizeof kGoScriptPrefix - 1 ||
      strncasecmp(base.c_str(), kGoScriptPrefix, sizeof kGoScriptPrefix - 1) != 0) {
    return kOk;
  }
  std::string next = header->fileName;
  core::NextNumberedFileName(next);
  if (next == header->fileName || core::CheckFileAccess(next.c_str(), 0) != kOk) return kOk;

  (void)CloseTiffReader(header);
  if (header->stream) (void)header->stream->close(header->stream);
  header->stream = nullptr;
  if (Result r = engine::SetImageHeaderFileName(header, next.c_str())) return r;
  core::Stream* stream = nullptr;
  if (Result r = core::OpenStream(&stream, next.c_str(), 0)) return r;
  (void)core::SetStreamBufferSize(stream, kTiffStripInputBytes);
  header->stream = stream;
  header->done = 0;
  const Result opened = OpenTiffReader(header, nullptr, nullptr);
  const Result announced = AnnouncePage(header);
  return opened != kOk ? opened : announced;
}

}  // namespace

// --- Shared with the band reader ---

Result SeekTiffOffset(TiffReaderState& s, uint64_t offset) {
  const core::StreamOffset target = s.base + static_cast<core::StreamOffset>(offset);
  if (target > core::kStreamMaxOffset) return kErrSeek;
  return SeekToPosition(s.source, target);
}

Result ResetTiffPage(TiffReaderState& s) {
  FreeFilterState(s.page);
  s.page = NewFilterState<TiffPage>();
  return s.page ? kOk : kErrOutOfMemory;
}

// --- Entry points ---

namespace {

// The TIFF header at the stream's position and the first directory, into a new state
// that the header holds (also after a failure, for close to free).
Result OpenFirstDirectory(ImageHeader* src, TiffReaderState** out) {
  if (!src || !src->stream) return kErrSourceFlavor;
  src->filterState = nullptr;
  src->done = 0;
  core::Stream* stream = src->stream;
  const core::StreamOffset base = stream->position;
  uint8_t bytes[kTiffHeaderBytes];
  if (Result r = ReadTiffHeader(bytes, stream)) return r;

  auto* s = NewFilterState<TiffReaderState>();
  if (!s) return kErrOutOfMemory;
  src->filterState = s;
  s->source = stream;
  s->base = base;
  s->intel = IsTiffIntelOrder(bytes);
  core::StreamOffset end = 0;
  if (Result r = StreamLength(stream, &end)) return r;
  s->fileLength = static_cast<uint64_t>(std::max<core::StreamOffset>(end - base, 0));
  core::ByteCursor fields(bytes, kTiffHeaderBytes);
  fields.Skip(2);
  // BigTIFF (version 43) is a sound file of a layout not read.
  if ((s->intel ? fields.U16Le() : fields.U16Be()) == kBigTiffVersion) return kErrSourceCorrupt;
  const uint32_t firstIfd = s->intel ? fields.U32Le() : fields.U32Be();
  if (firstIfd < kTiffHeaderBytes) return kErrSourceCorrupt;

  if (Result r = ResetTiffPage(*s)) return r;
  *out = s;
  return ReadTiffIfd(*s, firstIfd);
}

}  // namespace

Result OpenTiffReader(ImageHeader* src, ImageHeader*, engine::FilterDriver* self) {
  TiffReaderState* s = nullptr;
  if (Result r = OpenFirstDirectory(src, &s)) return r;
  if (IsJpeg(s->page->dir.compression)) return HandTiffPageToJpegReader(src, *s, self, false);
  PendingPage pending;
  if (Result r = SetUpPage(src, *s, pending)) return r;
  CommitPage(src, *s, pending);

  bool more = false;
  if (Result r = HasNextPage(src, *s, &more)) return r;
  const size_t ops = more ? std::size(kPageOps) - 1 : kSinglePageOps;
  std::copy(kPageOps, kPageOps + ops, s->declaredOps);
  s->declaredOps[ops] = {0, 0};
  src->declaredOps = s->declaredOps;
  if (self) {
    self->process = ReadTiffStrips;
    self->close = CloseTiffReader;
  }
  return kOk;
}

Result OpenTiffJpegPage(ImageHeader* src, engine::FilterDriver* self) {
  TiffReaderState* s = nullptr;
  Result r = OpenFirstDirectory(src, &s);
  // Only JPEG pages belong to the JPEG reader.
  if (r == kOk && !IsJpeg(s->page->dir.compression)) r = kErrSourceCorrupt;
  if (r == kOk) {
    r = HandTiffPageToJpegReader(src, *s, self, true);
  } else {
    (void)CloseTiffReader(src);
  }
  // A file the TIFF side finds damaged or truncated is a JPEG file the reader cannot read.
  switch (r) {
    case kErrSourceCorrupt:
    case kErrSourceFlavor:
    case kErrEndOfFile:
    case kErrShortRead:
      return kErrJpeg;
    default:
      return r;
  }
}

Result ReadTiffStrips(ImageHeader* src) {
  TiffReaderState* s = ReaderState(src);
  if (!s || !s->page) return kErrInternal;
  if (s->failure) return s->failure;
  if (s->pageChangePending) {
    s->pageChangePending = false;
    const Result r = BeginNextPage(src, *s);
    if (r != kOk) {
      s->failure = r;
      src->done = 1;
    }
    return r;
  }
  Result r = Aborted(src) ? kErrUserAbort : ReadTiffBand(src, *s);
  if (r != kOk) {
    s->failure = r;
    src->done = 1;
    return r;
  }
  if (!src->done) return kOk;
  EndTiffPageBands(*s);
  bool more = false;
  r = HasNextPage(src, *s, &more);
  if (r != kOk) {
    s->failure = r;
    return r;
  }
  if (more) {
    s->pageChangePending = true;
    src->done = 0;
    return kOk;
  }
  r = ContinueGoScriptSequence(src, *s);
  if (r != kOk) {
    if (TiffReaderState* now = ReaderState(src)) now->failure = r;
    src->done = 1;
  }
  return r;
}

Result CloseTiffReader(ImageHeader* src) {
  TiffReaderState* s = ReaderState(src);
  if (!s) return kOk;
  if (src->palette == s->palette.data()) src->palette = nullptr;
  if (src->declaredOps == s->declaredOps) src->declaredOps = nullptr;
  FreeFilterState(s->page);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

engine::FilterDriver tiffReaderDriver = {OpenTiffReader, ReadTiffStrips, CloseTiffReader, ""};

}  // namespace krpls::formats
