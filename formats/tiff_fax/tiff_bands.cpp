// TIFF reader bands: chunky rows decoded strip by strip and converted sample by sample
// into packed bands; separate planes decoded into a temp file first and then gathered
// into planar (1-bit planes) or 24-bit packed (R, G and B planes) bands.
//
// Rows whose data is missing (a strip beyond the StripOffsets, the end of the file, a
// code stream that ends early) are zero, and the conversion gets warning 13; a page
// without any data in the file is the end-of-file error.
#include "formats/tiff_fax/tiff_reader_state.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/files.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// Open flags of the planar temp file: created anew, read back after writing.
constexpr uint16_t kPlanesStreamFlags =
    core::kStreamCreateNew | core::kStreamCreate | core::kStreamReadModifyWrite;
constexpr uint32_t kPlanesBufferBytes = 32768;
// Spare zero bytes after a wide row, so bit fields can be read a few bytes at a time.
constexpr size_t kWideRowSpare = 4;

void WarnStripsCorrupt(ImageHeader* header) {
  (void)engine::AddConversionNotice(header->status, kWarnTiffStripsCorrupt, 1);
}

// --- Sample conversion ---

// Horizontal differencing undone: each sample is the sum of itself and the one
// `stride` bytes before it.
void UndoDifferencing(uint8_t* row, size_t bytes, size_t stride) {
  for (size_t i = stride; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
}

// `bits` bits (at most 16) starting at bit `position`, the first in bit 7 of a byte.
uint32_t BitField(const uint8_t* row, size_t position, unsigned bits) {
  const size_t at = position >> 3;
  const uint32_t window = uint32_t{row[at]} << 16 | uint32_t{row[at + 1]} << 8 | row[at + 2];
  return (window >> (24 - bits - (position & 7))) & ((1u << bits) - 1);
}

void Rgb3ToNibbles(const uint8_t* in, uint16_t width, uint8_t* out) {
  for (uint16_t x = 0; x < width; ++x) {
    const auto value = static_cast<uint8_t>(BitField(in, size_t{x} * 3, 3));
    out[x >> 1] |= (x & 1) ? value : static_cast<uint8_t>(value << 4);
  }
}

void TopBitsToBytes(const uint8_t* in, uint16_t width, unsigned bits, uint8_t* out) {
  for (uint16_t x = 0; x < width; ++x) {
    out[x] = static_cast<uint8_t>(BitField(in, size_t{x} * bits, bits) >> (bits - 8));
  }
}

void EverySecondByte(const uint8_t* in, uint16_t width, size_t first, uint8_t* out) {
  for (uint16_t x = 0; x < width; ++x) out[x] = in[2 * size_t{x} + first];
}

// R, G, B at `step` bytes apart, `pixelBytes` per pixel, into {blue, green, red, -}.
void RgbToPixels(const uint8_t* in, uint16_t width, size_t pixelBytes, size_t step, uint8_t* out) {
  for (uint16_t x = 0; x < width; ++x, in += pixelBytes, out += 4) {
    out[0] = in[2 * step];
    out[1] = in[step];
    out[2] = in[0];
  }
}

// Three-byte R, G, B into {blue, green, red, 0}, a pixel per 32-bit load on little-
// endian machines: the load takes the next pixel's first byte too, so `in` needs one
// byte past the last pixel.
void Rgb24ToPixels(const uint8_t* in, uint16_t width, uint8_t* out) {
  if constexpr (std::endian::native != std::endian::little) {
    RgbToPixels(in, width, 3, 1, out);
    return;
  }
  for (uint16_t x = 0; x < width; ++x, in += 3, out += 4) {
    uint32_t rgb;
    std::memcpy(&rgb, in, 4);
    rgb = __builtin_bswap32(rgb) >> 8;
    std::memcpy(out, &rgb, 4);
  }
}

void CmykToPixels(const uint8_t* in, uint16_t width, uint8_t* out) {
  for (uint16_t x = 0; x < width; ++x, in += 4, out += 4) {
    const unsigned k = in[3];
    out[0] = static_cast<uint8_t>(255 - std::min(in[2] + k, 255u));
    out[1] = static_cast<uint8_t>(255 - std::min(in[1] + k, 255u));
    out[2] = static_cast<uint8_t>(255 - std::min(in[0] + k, 255u));
  }
}

bool Differenced(const TiffPage& p) {
  return p.dir.predictor == kTiffPredictorHorizontal;
}

// One row through the strip decoder and the sample conversion into `out`, a zeroed
// band row.
Result UnpackTiffSamples(const TiffReaderState& s, TiffPage& p, uint8_t* out) {
  const size_t bytes = p.sourceRowBytes;
  if (p.layout == SampleLayout::kDirect) {
    if (Result r = ReadTiffRow(p.decoder, {out, bytes})) return r;
    if (Differenced(p)) UndoDifferencing(out, bytes, 1);
    return kOk;
  }
  uint8_t* wide = p.wideRow.data();
  if (Result r = ReadTiffRow(p.decoder, {wide, bytes})) return r;
  // The more significant byte of a 16-bit sample comes second in "II" files.
  const size_t high = s.intel ? 1 : 0;
  switch (p.layout) {
    case SampleLayout::kRgb3:
      Rgb3ToNibbles(wide, p.width, out);
      break;
    case SampleLayout::kFirstOfTwo:
      if (Differenced(p)) UndoDifferencing(wide, bytes, 2);
      EverySecondByte(wide, p.width, 0, out);
      break;
    case SampleLayout::kHigh16:
      EverySecondByte(wide, p.width, high, out);
      break;
    case SampleLayout::kDeepPacked:
      TopBitsToBytes(wide, p.width, p.dir.bitsPerSample[0], out);
      break;
    case SampleLayout::kRgb24:
      if (Differenced(p)) UndoDifferencing(wide, bytes, 3);
      Rgb24ToPixels(wide, p.width, out);
      break;
    case SampleLayout::kRgb48:
      RgbToPixels(wide + high, p.width, 6, 2, out);
      break;
    case SampleLayout::kFourChannel:
      if (Differenced(p)) UndoDifferencing(wide, bytes, 4);
      if (p.dir.photometric == kTiffSeparated) {
        CmykToPixels(wide, p.width, out);
      } else {
        RgbToPixels(wide, p.width, 4, 1, out);
      }
      break;
    default:
      return kErrInternal;
  }
  return kOk;
}

// --- Strips ---

// Starts the strip of the next row. A strip the StripOffsets do not reach has no data.
Result SeekTiffStrip(ImageHeader* header, TiffReaderState& s) {
  TiffPage& p = *s.page;
  const uint32_t index = p.rowsDelivered / p.dir.rowsPerStrip;
  p.stripExhausted = false;
  if (index >= p.dir.stripCount || index >= p.dir.stripOffsets.size()) {
    p.stripExhausted = true;
    WarnStripsCorrupt(header);
    return kOk;
  }
  const uint32_t offset = p.dir.stripOffsets[index];
  if (p.prefetch) {
    if (const TiffDecodedStrip* strip = TakeTiffDecodedStrip(*p.prefetch, s, index)) {
      return StartDecodedTiffStrip(p.decoder, s.source, offset, strip);
    }
  }
  if (Result r = SeekTiffOffset(s, offset)) return r;
  return ResetTiffStripDecoders(p.decoder, s.source, offset);
}

size_t BandPayloadBytes(const TiffPage& p, uint16_t rows) {
  const size_t planes = p.layout == SampleLayout::kPlanarBits ? p.depth : 1;
  return raster::kBandHeaderBytes + planes * rows * size_t{p.bandRowBytes};
}

Result AppendBand(ImageHeader* header, TiffPage& p, uint16_t firstRow, uint16_t rows) {
  std::span<uint8_t> payload(p.band.data(), BandPayloadBytes(p, rows));
  uint16_t op = core::kOpPackedBand;
  if (p.layout == SampleLayout::kPlanarBits) {
    raster::PlanarBandHeader band;
    band.firstRow = static_cast<int16_t>(firstRow);
    band.width = p.width;
    band.rows = rows;
    band.planes = p.depth;
    if (Result r = raster::WritePlanarBandHeader(band, payload)) return r;
    op = core::kOpPlanarBand;
  } else {
    raster::PackedBandHeader band;
    band.firstRow = static_cast<int16_t>(firstRow);
    band.width = p.width;
    band.rows = rows;
    band.bitsPerPixel = p.depth;
    if (Result r = raster::WritePackedBandHeader(band, payload)) return r;
  }
  if (core::OpFileWriteItem(header->opFile, op, payload.data(), payload.size()) < 0) {
    const Result r = core::OpFileGetError(header->opFile);
    return r ? r : kErrInsufficientMemory;
  }
  return kOk;
}

uint16_t RowsOfNextBand(const TiffPage& p) {
  return std::min<uint16_t>(p.rowsPerBand, static_cast<uint16_t>(p.height - p.rowsDelivered));
}

// Rows of chunky data; a row that fails ends the band, which still carries the rows
// before it.
Result ReadTiffChunkyBand(ImageHeader* header, TiffReaderState& s) {
  TiffPage& p = *s.page;
  if (!p.prefetchTried) {
    p.prefetchTried = true;
    p.prefetch = StartTiffStripPrefetch(s);
  }
  const uint16_t first = p.rowsDelivered;
  const uint16_t rows = RowsOfNextBand(p);
  uint8_t* data = p.band.data() + raster::kBandHeaderBytes;
  std::memset(data, 0, size_t{rows} * p.bandRowBytes);
  Result r = kOk;
  uint16_t done = 0;
  for (; done < rows; ++done) {
    if (p.rowsDelivered % p.dir.rowsPerStrip == 0) {
      if ((r = SeekTiffStrip(header, s)) != kOk) break;
    }
    if (!p.stripExhausted) {
      r = UnpackTiffSamples(s, p, data + size_t{done} * p.bandRowBytes);
      if (r == kErrEndOfFile) {
        p.stripExhausted = true;
        WarnStripsCorrupt(header);
        r = kOk;
      }
      if (r != kOk) break;
      if (p.decoder.stripEnded) WarnStripsCorrupt(header);
    }
    ++p.rowsDelivered;
  }
  if (done > 0) {
    const Result written = AppendBand(header, p, first, done);
    if (r == kOk) r = written;
  }
  if (r == kOk && p.rowsDelivered >= p.height) header->done = 1;
  return r;
}

// --- Separate planes ---

Result TempWriteError(const core::Stream* temp) {
  const Result e = temp->error;
  if (e == kErrShortWrite || e == kErrEndOfFile || e == kErrDiskFull || e == kOk) {
    return kErrTempDiskSpace;
  }
  return e;
}

Result SeekTemp(core::Stream* temp, uint64_t position) {
  if (position > static_cast<uint64_t>(core::kStreamMaxOffset)) return kErrSeek;
  return temp->seek(temp, static_cast<core::StreamOffset>(position) - temp->position,
                    core::kSeekCurrent);
}

// Decodes the rows of one strip of one plane into the temp file.
Result DecodePlaneStrip(ImageHeader* header, TiffReaderState& s, uint64_t tempPosition,
                        uint32_t offset, uint32_t rows) {
  TiffPage& p = *s.page;
  core::Stream* temp = p.planes.get();
  if (Result r = SeekTiffOffset(s, offset)) return r;
  if (Result r = ResetTiffStripDecoders(p.decoder, s.source, offset)) return r;
  if (Result r = SeekTemp(temp, tempPosition)) return r;
  uint8_t* row = p.wideRow.data();
  const size_t bytes = p.sourceRowBytes;
  const bool summed = p.dir.compression == kTiffCompressionLzw && Differenced(p);
  for (uint32_t y = 0; y < rows; ++y) {
    const Result r = ReadTiffRow(p.decoder, {row, bytes});
    if (r == kErrEndOfFile) {
      WarnStripsCorrupt(header);
      return kOk;
    }
    if (r != kOk) return r;
    if (p.decoder.stripEnded) WarnStripsCorrupt(header);
    if (summed) UndoDifferencing(row, bytes, 1);
    if (temp->write(temp, row, bytes) != bytes) return TempWriteError(temp);
  }
  return kOk;
}

// Every plane of the page into the temp file, plane i at i x planeBytes; rows without
// data are left as holes, which read as zero.
Result SetUpTiffStripReader(ImageHeader* header, TiffReaderState& s) {
  TiffPage& p = *s.page;
  const TiffDirectory& d = p.dir;
  core::Stream* temp = nullptr;
  if (Result r = core::OpenTempFileStream(&temp, kPlanesStreamFlags, false)) return r;
  p.planes.reset(temp);
  (void)core::SetStreamBufferSize(temp, kPlanesBufferBytes);
  p.planeBytes = uint64_t{p.sourceRowBytes} * p.height;
  const uint64_t samples = d.samplesPerPixel;
  const uint64_t stripsPerPlane = (uint64_t{d.stripCount} + samples - 1) / samples;
  for (uint64_t plane = 0; plane < samples; ++plane) {
    for (uint64_t strip = 0; strip < stripsPerPlane; ++strip) {
      const uint64_t firstRow = strip * d.rowsPerStrip;
      if (firstRow >= p.height) break;
      if (Aborted(header)) return kErrUserAbort;
      const uint64_t index = plane * stripsPerPlane + strip;
      if (index >= d.stripCount || index >= d.stripOffsets.size()) {
        WarnStripsCorrupt(header);
        continue;
      }
      const auto rows =
          static_cast<uint32_t>(std::min<uint64_t>(d.rowsPerStrip, p.height - firstRow));
      const uint64_t position = plane * p.planeBytes + firstRow * p.sourceRowBytes;
      if (Result r = DecodePlaneStrip(header, s, position, d.stripOffsets[index], rows)) return r;
    }
  }
  p.planesReady = true;
  return kOk;
}

// Rows of one plane from the temp file; what the file does not hold reads as zero.
Result ReadPlaneRows(TiffPage& p, uint64_t plane, uint16_t first, uint16_t rows, uint8_t* out) {
  core::Stream* temp = p.planes.get();
  const size_t bytes = size_t{rows} * p.sourceRowBytes;
  if (Result r = SeekTemp(temp, plane * p.planeBytes + uint64_t{first} * p.sourceRowBytes)) {
    return r;
  }
  const size_t got = std::min(temp->read(temp, out, bytes), bytes);
  if (got == bytes) return kOk;
  const Result e = temp->error;
  if (e != kOk && e != kErrShortRead && e != kErrEndOfFile) return e;
  std::memset(out + got, 0, bytes - got);
  return kOk;
}

Result ReadTiffPlanarBand(ImageHeader* header, TiffPage& p) {
  const uint16_t first = p.rowsDelivered;
  const uint16_t rows = RowsOfNextBand(p);
  uint8_t* data = p.band.data() + raster::kBandHeaderBytes;
  const size_t planeStride = size_t{rows} * p.bandRowBytes;
  std::memset(data, 0, planeStride * p.depth);
  uint8_t* scratch = p.wideRow.data();
  for (uint16_t plane = 0; plane < p.depth; ++plane) {
    if (Result r = ReadPlaneRows(p, plane, first, rows, scratch)) return r;
    for (uint16_t y = 0; y < rows; ++y) {
      std::memcpy(data + plane * planeStride + size_t{y} * p.bandRowBytes,
                  scratch + size_t{y} * p.sourceRowBytes, p.sourceRowBytes);
    }
  }
  if (Result r = AppendBand(header, p, first, rows)) return r;
  p.rowsDelivered = static_cast<uint16_t>(first + rows);
  if (p.rowsDelivered >= p.height) header->done = 1;
  return kOk;
}

Result ReadTiffPlanarRgbBand(ImageHeader* header, TiffPage& p) {
  const uint16_t first = p.rowsDelivered;
  const uint16_t rows = RowsOfNextBand(p);
  uint8_t* data = p.band.data() + raster::kBandHeaderBytes;
  std::memset(data, 0, size_t{rows} * p.bandRowBytes);
  uint8_t* scratch = p.wideRow.data();
  // Red goes to byte 2 of each pixel, green to byte 1, blue to byte 0.
  for (uint16_t plane = 0; plane < 3; ++plane) {
    if (Result r = ReadPlaneRows(p, plane, first, rows, scratch)) return r;
    for (uint16_t y = 0; y < rows; ++y) {
      const uint8_t* in = scratch + size_t{y} * p.sourceRowBytes;
      uint8_t* out = data + size_t{y} * p.bandRowBytes + (2 - plane);
      for (uint16_t x = 0; x < p.width; ++x) out[4 * size_t{x}] = in[x];
    }
  }
  if (Result r = AppendBand(header, p, first, rows)) return r;
  p.rowsDelivered = static_cast<uint16_t>(first + rows);
  if (p.rowsDelivered >= p.height) header->done = 1;
  return kOk;
}

}  // namespace

Result AllocateBandBuffers(TiffPage& p) {
  if (!p.band.Allocate(BandPayloadBytes(p, p.rowsPerBand))) return kErrInsufficientMemory;
  if (p.layout == SampleLayout::kDirect) return kOk;
  const size_t rows = IsPlanar(p.layout) ? p.rowsPerBand : 1;
  if (!p.wideRow.Allocate(rows * p.sourceRowBytes + kWideRowSpare)) return kErrInsufficientMemory;
  return kOk;
}

// Whether any strip of the page starts inside the file. A page none of whose strips
// does has no data at all: it is refused rather than written blank. A strip that starts
// inside the file is read, however short, so a small file of well-packed strips is never
// taken for an empty one.
bool TiffPageHasData(const TiffReaderState& s) {
  const TiffDirectory& d = s.page->dir;
  const size_t strips = std::min<size_t>(d.stripCount, d.stripOffsets.size());
  for (size_t i = 0; i < strips; ++i) {
    if (d.stripOffsets[i] < s.fileLength) return true;
  }
  return false;
}

Result ReadTiffBand(ImageHeader* header, TiffReaderState& s) {
  TiffPage& p = *s.page;
  if (p.rowsDelivered >= p.height) {
    header->done = 1;
    return kOk;
  }
  if (p.rowsDelivered == 0 && !p.planesReady && !TiffPageHasData(s)) return kErrEndOfFile;
  if (!IsPlanar(p.layout)) return ReadTiffChunkyBand(header, s);
  if (!p.planesReady) {
    if (Result r = SetUpTiffStripReader(header, s)) return r;
  }
  if (p.layout == SampleLayout::kPlanarBits) return ReadTiffPlanarBand(header, p);
  return ReadTiffPlanarRgbBand(header, p);
}

void EndTiffPageBands(TiffReaderState& s) {
  if (!s.page) return;
  s.page->planes.reset();
  s.page->prefetch.reset();
}

}  // namespace krpls::formats
