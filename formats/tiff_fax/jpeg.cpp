// JPEG: the adapter between the JPEG kit (platform/jpeg_kit.h) and the filter contract.
//
// Reader: a JPEG interchange stream, baseline or progressive, colour (YCbCr or RGB) or
// grey, 8 bits per sample, read from the source stream or, for the TIFF reader, from a
// byte range of it. The whole image is decoded in one process call and leaves as packed
// 24-bit bands, top row first; grey images become 24-bit grey. The pitch comes from the
// JFIF density, else from the EXIF resolution, when their unit is the inch or the
// centimetre; otherwise it is 847 (300 dpi). A TIFF file opened as JPEG ("JTIF", or any
// TIFF file whose first page is JPEG-compressed) goes through the TIFF reader's
// directory to its JPEG page. Not read: CMYK and YCCK files, 12-bit samples, arithmetic
// coding.
//
// Writer: 24-bit rows go to the kit in strips of 16 rows. JPGQ gives the quality factor,
// JPGFLAV the layout: JFIF, or "JTIF", a little-endian TIFF file holding the JPEG stream
// as its one strip (Compression 6 with JPEGInterchangeFormat), the directory after the
// data. "CMP" is written as JFIF. A JFIF header states the resolution in dots per inch.
#include "formats/tiff_fax/jpeg.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/tiff_reader.h"
#include "platform/jpeg_kit.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- Layout and limits ---

constexpr uint16_t kDefaultQuality = 20;
constexpr uint32_t kStripRows = 16;
constexpr uint16_t kOutputBufferBytes = 512;
constexpr uint32_t kBytesPerPixel = 3;  // the kit's rows and strips
constexpr uint32_t kBandBytesPerPixel = 4;
constexpr int16_t kReaderProgressWeight = 20;
constexpr int16_t kReaderProgressId = 0;
// JPEG's own limit on either dimension.
constexpr uint32_t kMaxJpegDimension = 65500;

// JTIF: a TIFF header, the JPEG stream, then one directory.
constexpr uint32_t kTiffHeaderBytes = 8;
constexpr uint16_t kTiffMagic = 42;
constexpr uint16_t kTiffShort = 3;
constexpr uint16_t kTiffLong = 4;
constexpr uint16_t kTiffRational = 5;
constexpr uint16_t kTiffCompressionOldJpeg = 6;
constexpr uint16_t kTiffPhotometricYCbCr = 6;
constexpr uint16_t kTiffResolutionInch = 2;
constexpr uint16_t kTiffJpegProcBaseline = 1;
constexpr size_t kTiffDirectoryEntries = 15;
constexpr size_t kTiffDirectoryBytes = 2 + kTiffDirectoryEntries * 12 + 4;
constexpr size_t kTiffExtraBytes = 6 + 8 + 8;  // bits per sample, two resolutions

// Markers and fields that carry the density.
constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kMarkerStartOfImage = 0xD8;
constexpr uint8_t kMarkerStartOfScan = 0xDA;
constexpr uint8_t kMarkerEndOfImage = 0xD9;
constexpr uint8_t kMarkerApp0 = 0xE0;
constexpr uint8_t kMarkerApp1 = 0xE1;
constexpr uint8_t kMarkerTem = 0x01;
constexpr uint8_t kMarkerRestart0 = 0xD0;
constexpr uint8_t kMarkerRestart7 = 0xD7;
constexpr size_t kMaxSegmentPayload = 0xFFFF - 2;
constexpr char kJfifIdentifier[] = "JFIF";  // with its NUL
constexpr uint8_t kJfifUnitInch = 1;
constexpr uint8_t kJfifUnitCentimetre = 2;
constexpr char kExifIdentifier[] = "Exif\0";  // and a second NUL
constexpr size_t kExifHeaderBytes = 6;
constexpr uint16_t kExifXResolution = 282;
constexpr uint16_t kExifYResolution = 283;
constexpr uint16_t kExifResolutionUnit = 296;
constexpr uint16_t kExifUnitInch = 2;
constexpr uint16_t kExifUnitCentimetre = 3;
constexpr size_t kExifEntryBytes = 12;

// --- Private state ---

// The bytes of the source stream the kit may read.
struct ByteRange {
  core::Stream* stream = nullptr;
  uint32_t offset = 0;
  uint32_t length = 0;  // 0: to the end of the stream
  uint32_t consumed = 0;
  Result readError = kOk;  // a failed read of the stream, not its end
};

struct JpegReaderState {
  engine::DeclaredOp ops[2];
  ImageHeader* header = nullptr;
  ByteRange range;
  platform::JpegFileInfo info{};
  platform::JpegKitBitmap bitmap{};
  Result savedError = kOk;  // what stopped the row callback
  uint32_t rowsStored = 0;
  int16_t percent = 0;  // read by the progress source
  engine::ProgressSource* progress = nullptr;
  // The band being filled.
  uint8_t* band = nullptr;
  size_t bandCapacity = 0;
  uint32_t bandRowBytes = 0;
  uint16_t rowsPerBand = 0;
  uint16_t bandRows = 0;
  Result failure = kOk;
};

struct JpegWriterState {
  engine::DeclaredOp ops[2];
  ImageHeader* header = nullptr;
  platform::JpegKitBitmap bitmap{};
  platform::JpegKitFormat format = platform::JpegKitFormat::kJfif;
  uint16_t quality = kDefaultQuality;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rowsReceived = 0;
  uint8_t* strip = nullptr;  // kStripRows rows of 3 x width bytes
  uint32_t stripRowBytes = 0;
  uint8_t* output = nullptr;  // the kit's output buffer
  bool started = false;
  Result streamError = kOk;
  // JTIF: where the file and the JPEG stream begin, and the stream's length so far.
  uint32_t fileStart = 0;
  uint64_t jpegBytes = 0;
  Result failure = kOk;
};

void SetCommonFields(ImageHeader* header, engine::DeclaredOp (&ops)[2]) {
  header->bitsPerPixel = 24;
  header->paletteBits = 8;
  header->paletteFlags = 0;
  header->blackIndex = 0;
  header->whiteIndex = 0;
  header->firstIndex = 0;
  header->lastIndex = 0;
  header->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  ops[0] = {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0};
  ops[1] = {};
  header->declaredOps = ops;
}

// --- Reader: the kit's byte source ---

size_t ReadRange(void* context, uint8_t* destination, size_t capacity) {
  auto* range = static_cast<ByteRange*>(context);
  if (range->readError) return 0;
  size_t wanted = capacity;
  if (range->length) wanted = std::min<size_t>(wanted, range->length - range->consumed);
  if (wanted == 0) return 0;
  const size_t got = range->stream->read(range->stream, destination, wanted);
  range->consumed += static_cast<uint32_t>(got);
  const Result error = range->stream->error;
  if (got < wanted && error && error != kErrShortRead && error != kErrEndOfFile) {
    range->readError = error;
  }
  return got;
}

// Positions the stream at the range's start for one pass of the kit.
[[nodiscard]] bool RewindRange(ByteRange* range) {
  range->consumed = 0;
  range->readError = kOk;
  return range->stream->seek(range->stream, static_cast<core::StreamOffset>(range->offset),
                             core::kSeekStart) == kOk;
}

[[nodiscard]] platform::JpegKitSource KitSource(ByteRange* range) {
  return {ReadRange, range};
}

// --- Reader: density ---

// Dots in lengths of unitPitch pitch units, each way; unitPitch 0 when the file gives
// none (or only an aspect ratio).
struct Density {
  uint32_t xDots = 0;
  uint32_t xLengths = 1;
  uint32_t yDots = 0;
  uint32_t yLengths = 1;
  int32_t unitPitch = 0;
};

[[nodiscard]] bool ReadRangeExactly(ByteRange* range, uint8_t* destination, size_t n) {
  while (n > 0) {
    const size_t got = ReadRange(range, destination, n);
    if (got == 0) return false;
    destination += got;
    n -= got;
  }
  return true;
}

[[nodiscard]] bool SkipRange(ByteRange* range, size_t n) {
  uint8_t scratch[512];
  while (n > 0) {
    const size_t chunk = std::min(n, sizeof scratch);
    if (!ReadRangeExactly(range, scratch, chunk)) return false;
    n -= chunk;
  }
  return true;
}

// APP0 "JFIF": a unit byte (0 aspect ratio only, 1 per inch, 2 per centimetre) and two
// 16-bit densities.
Density JfifDensity(std::span<const uint8_t> payload) {
  core::ByteCursor c(payload);
  char identifier[sizeof kJfifIdentifier] = {};
  if (!c.Bytes(identifier, sizeof identifier) ||
      std::memcmp(identifier, kJfifIdentifier, sizeof identifier) != 0) {
    return {};
  }
  c.Skip(2);  // version
  const uint8_t unit = c.U8();
  Density d;
  d.xDots = c.U16Be();
  d.yDots = c.U16Be();
  if (!c.ok() || d.xDots == 0 || d.yDots == 0) return {};
  if (unit == kJfifUnitInch) d.unitPitch = engine::kPitchUnitsPerInch;
  if (unit == kJfifUnitCentimetre) d.unitPitch = engine::kPitchUnitsPerCentimetre;
  return d;
}

// APP1 "Exif": a TIFF header and first directory, offsets counted from that header;
// XResolution and YResolution in ResolutionUnit (inches when absent).
Density ExifDensity(std::span<const uint8_t> payload) {
  if (payload.size() < kExifHeaderBytes ||
      std::memcmp(payload.data(), kExifIdentifier, kExifHeaderBytes) != 0) {
    return {};
  }
  core::ByteCursor c(payload.subspan(kExifHeaderBytes));
  const uint8_t order = c.U8();
  if (order != c.U8() || (order != 'I' && order != 'M')) return {};
  const bool intel = order == 'I';
  const auto u16 = [intel](core::ByteCursor& at) { return intel ? at.U16Le() : at.U16Be(); };
  const auto u32 = [intel](core::ByteCursor& at) { return intel ? at.U32Le() : at.U32Be(); };
  if (u16(c) != kTiffMagic || !c.Seek(u32(c))) return {};
  const uint16_t entries = u16(c);
  uint16_t unit = kExifUnitInch;
  uint32_t rational[2][2] = {};
  for (uint16_t i = 0; i < entries && c.ok(); ++i) {
    core::ByteCursor entry = c.Sub(kExifEntryBytes);
    const uint16_t tag = u16(entry);
    const uint16_t type = u16(entry);
    entry.Skip(4);  // count
    if (tag == kExifResolutionUnit && type == kTiffShort) unit = u16(entry);
    if ((tag == kExifXResolution || tag == kExifYResolution) && type == kTiffRational) {
      core::ByteCursor value = c;
      if (!value.Seek(u32(entry))) continue;
      uint32_t* fraction = rational[tag - kExifXResolution];
      fraction[0] = u32(value);
      fraction[1] = u32(value);
      if (!value.ok()) fraction[0] = 0;
    }
  }
  Density d{rational[0][0], rational[0][1], rational[1][0], rational[1][1], 0};
  if (d.xDots == 0 || d.xLengths == 0 || d.yDots == 0 || d.yLengths == 0) return {};
  if (unit == kExifUnitInch) d.unitPitch = engine::kPitchUnitsPerInch;
  if (unit == kExifUnitCentimetre) d.unitPitch = engine::kPitchUnitsPerCentimetre;
  return d;
}

// The markers before the first scan: the JFIF density when it has a unit, else the
// EXIF resolution when it has one. A damaged marker ends the search with what was found;
// the decoding that follows judges the file.
Density FindDensity(ByteRange* range) {
  Density jfif;
  Density exif;
  uint8_t bytes[2];
  if (!RewindRange(range) || !ReadRangeExactly(range, bytes, 2) || bytes[0] != kMarkerPrefix ||
      bytes[1] != kMarkerStartOfImage) {
    return {};
  }
  uint8_t* segment = nullptr;
  while (jfif.unitPitch == 0 && ReadRangeExactly(range, bytes, 1) && bytes[0] == kMarkerPrefix) {
    uint8_t marker = kMarkerPrefix;
    while (marker == kMarkerPrefix && ReadRangeExactly(range, &marker, 1)) {
    }
    if (marker == kMarkerStartOfScan || marker == kMarkerEndOfImage || marker == kMarkerPrefix) {
      break;
    }
    if (marker == kMarkerTem || (marker >= kMarkerRestart0 && marker <= kMarkerRestart7)) continue;
    if (!ReadRangeExactly(range, bytes, 2)) break;
    const size_t length = size_t{bytes[0]} << 8 | bytes[1];
    if (length < 2) break;
    const size_t payload = length - 2;
    const bool wanted = (marker == kMarkerApp0 && jfif.unitPitch == 0) ||
                        (marker == kMarkerApp1 && exif.unitPitch == 0);
    if (wanted && !segment) segment = static_cast<uint8_t*>(core::MemAlloc(kMaxSegmentPayload));
    if (!wanted || !segment) {
      if (!SkipRange(range, payload)) break;
      continue;
    }
    if (!ReadRangeExactly(range, segment, payload)) break;
    const std::span<const uint8_t> bytesRead(segment, payload);
    if (marker == kMarkerApp0) {
      jfif = JfifDensity(bytesRead);
    } else {
      exif = ExifDensity(bytesRead);
    }
  }
  FreeBlock(segment);
  return jfif.unitPitch ? jfif : exif;
}

void SetPitch(ImageHeader* header, const Density& d) {
  header->pitchX = engine::kDefaultPitch;
  header->pitchY = engine::kDefaultPitch;
  if (d.unitPitch == 0) return;
  header->pitchX = engine::DensityToHeaderPitch(d.xDots, d.xLengths, d.unitPitch);
  header->pitchY = engine::DensityToHeaderPitch(d.yDots, d.yLengths, d.unitPitch);
}

// --- Reader: rows to bands ---

[[nodiscard]] Result FlushBand(JpegReaderState* state) {
  if (state->bandRows == 0) return kOk;
  const size_t payloadBytes =
      raster::kBandHeaderBytes + size_t{state->bandRows} * state->bandRowBytes;
  auto* payload = static_cast<uint8_t*>(core::OpFileAllocItem(core::kOpPackedBand, payloadBytes));
  if (!payload) return kErrInsufficientMemory;
  raster::PackedBandHeader band;
  band.x0 = state->header->originX;
  band.firstRow = static_cast<int16_t>(state->header->originY +
                                       static_cast<int32_t>(state->rowsStored - state->bandRows));
  band.width = static_cast<uint16_t>(state->info.width);
  band.rows = state->bandRows;
  band.bitsPerPixel = 24;
  Result result = raster::WritePackedBandHeader(band, {payload, payloadBytes});
  if (result == kOk) {
    std::memcpy(payload + raster::kBandHeaderBytes, state->band,
                payloadBytes - raster::kBandHeaderBytes);
    if (core::OpFileWriteBuiltItem(state->header->opFile, payload) < 0) {
      result = core::OpFileGetError(state->header->opFile);
      if (result == kOk) result = kErrInsufficientMemory;
    }
  }
  (void)core::OpFileFreeItem(payload);
  state->bandRows = 0;
  return result;
}

// Blue, green, red in, {blue, green, red, 0} out.
void ExpandRow(const uint8_t* in, uint8_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, in += kBytesPerPixel, out += kBandBytesPerPixel) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 0;
  }
}

// The kit's row callback.
int StoreJpegRows(platform::JpegKitBitmap* bitmap, const uint8_t* rows, uint32_t count,
                  void* user) {
  auto* state = static_cast<JpegReaderState*>(user);
  if (state->savedError) return 0;
  if (Aborted(state->header)) {
    state->savedError = kErrUserAbort;
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (state->rowsStored >= state->info.height) break;
    ExpandRow(rows + size_t{i} * bitmap->rowBytes,
              state->band + size_t{state->bandRows} * state->bandRowBytes, state->info.width);
    ++state->bandRows;
    ++state->rowsStored;
    if (state->bandRows == state->rowsPerBand) {
      if (Result r = FlushBand(state)) {
        state->savedError = r;
        return 0;
      }
    }
  }
  state->percent = static_cast<int16_t>(uint64_t{state->rowsStored} * 100 / state->info.height);
  return 1;
}

// --- Reader: open ---

[[nodiscard]] Result SizeBands(ImageHeader* header, JpegReaderState* state) {
  const auto width = static_cast<uint16_t>(state->info.width);
  state->bandRowBytes = raster::PackedRowBytes(width, 24);
  uint16_t maxRows = 0;
  if (Result r = raster::MaxPackedBandRows(width, 24, raster::kMaxBandPayloadBytes, &maxRows)) {
    return r;
  }
  const uint32_t bufferSize = header->bufferSize ? header->bufferSize : engine::kDefaultBufferSize;
  uint32_t rows = std::max<uint32_t>(1, bufferSize / state->bandRowBytes);
  rows = std::min({rows, uint32_t{maxRows}, state->info.height});
  state->rowsPerBand = static_cast<uint16_t>(rows);
  state->bandCapacity = size_t{rows} * state->bandRowBytes;
  state->band = static_cast<uint8_t*>(core::MemAlloc(state->bandCapacity));
  return state->band ? kOk : kErrInsufficientMemory;
}

[[nodiscard]] Result OpenReader(ImageHeader* header, JpegReaderState* state) {
  if (!header->stream) return kErrJpeg;
  if (!RewindRange(&state->range)) return kErrJpeg;
  if (!platform::JpegKitFileInfo(KitSource(&state->range), &state->info)) {
    if (state->range.readError) return state->range.readError;
    // A sound JPEG of a kind not read (CMYK, 12-bit) is unsupported, not a JPEG error.
    return state->info.otherKind ? kErrSourceCorrupt : kErrJpeg;
  }
  if (state->info.width == 0 || state->info.width > kMaxJpegDimension || state->info.height == 0 ||
      state->info.height > kMaxJpegDimension) {
    return kErrJpeg;
  }
  header->width = static_cast<int32_t>(state->info.width);
  header->height = static_cast<int32_t>(state->info.height);
  SetPitch(header, FindDensity(&state->range));
  SetCommonFields(header, state->ops);
  return SizeBands(header, state);
}

[[nodiscard]] Result DecodeImage(ImageHeader* header, JpegReaderState* state) {
  if (!platform::JpegKitInitBitmap(&state->bitmap, state->info.width, state->info.height, 24)) {
    return kErrJpeg;
  }
  if (!RewindRange(&state->range)) return kErrJpeg;
  const bool delivered =
      platform::JpegKitDecompress(KitSource(&state->range), &state->bitmap, StoreJpegRows, state);
  if (!delivered || state->rowsStored < state->info.height) {
    if (state->savedError) return state->savedError;
    return state->range.readError ? state->range.readError : kErrJpeg;
  }
  if (Result r = FlushBand(state)) return r;
  state->percent = 100;
  header->done = 1;
  return kOk;
}

}  // namespace

// --- Reader entry points ---

Result OpenJpegReaderOnStream(ImageHeader* srcHeader, uint32_t offset, uint32_t length,
                              engine::FilterDriver* self) {
  if (self) {
    self->process = ReadJpegImage;
    self->close = CloseJpegReader;
  }
  auto* state = NewFilterState<JpegReaderState>();
  srcHeader->filterState = state;
  if (!state) return kErrOutOfMemory;
  state->header = srcHeader;
  state->range.stream = srcHeader->stream;
  state->range.offset = offset;
  state->range.length = length;
  state->failure = OpenReader(srcHeader, state);
  return state->failure;
}

namespace {

// A TIFF header: two bytes each 'I' or 'M', then 42 in the order the first one says.
[[nodiscard]] bool SniffTiffContainer(ImageHeader* srcHeader) {
  core::Stream* stream = srcHeader->stream;
  if (!stream || stream->seek(stream, 0, core::kSeekStart) != kOk) return false;
  uint8_t bytes[4] = {};
  const size_t got = stream->read(stream, bytes, sizeof bytes);
  const bool tiff =
      got == sizeof bytes && (bytes[0] == 'I' || bytes[0] == 'M') &&
      (bytes[1] == 'I' || bytes[1] == 'M') &&
      (bytes[0] == 'M' ? bytes[2] << 8 | bytes[3] : bytes[3] << 8 | bytes[2]) == kTiffMagic;
  return stream->seek(stream, 0, core::kSeekStart) == kOk && tiff;
}

}  // namespace

Result OpenJpegReader(ImageHeader* srcHeader, ImageHeader*, engine::FilterDriver* self) {
  // A JPEG stream inside a TIFF file is found through the TIFF directory, which then
  // hands its range back to this reader.
  if (SniffTiffContainer(srcHeader)) return OpenTiffJpegPage(srcHeader, self);
  return OpenJpegReaderOnStream(srcHeader, 0, 0, self);
}

Result ReadJpegImage(ImageHeader* srcHeader) {
  auto* state = static_cast<JpegReaderState*>(srcHeader->filterState);
  if (!state) return kErrInternal;
  if (state->failure) return state->failure;
  if (srcHeader->done) return kOk;
  if (!state->progress) {
    state->progress = engine::AddProgressSource(srcHeader->status, kReaderProgressWeight, nullptr,
                                                &state->percent, kReaderProgressId);
  }
  state->failure = DecodeImage(srcHeader, state);
  return state->failure;
}

Result CloseJpegReader(ImageHeader* srcHeader) {
  auto* state = static_cast<JpegReaderState*>(srcHeader->filterState);
  if (!state) return kOk;
  // The source reads the state's percentage; it must not outlive it.
  if (state->progress) engine::RemoveProgressSource(srcHeader->status, state->progress);
  if (srcHeader->declaredOps == state->ops) srcHeader->declaredOps = nullptr;
  platform::JpegKitFreeBitmap(&state->bitmap);
  FreeBlock(state->band);
  FreeFilterState(state);
  srcHeader->filterState = nullptr;
  return kOk;
}

namespace {

// --- Writer: output ---

void NoteWriteError(JpegWriterState* state, core::Stream* stream) {
  if (state->streamError == kOk) state->streamError = stream->error ? stream->error : kErrWrite;
}

void Put(JpegWriterState* state, const void* data, size_t n) {
  core::Stream* stream = state->header->stream;
  if (state->streamError || n == 0) return;
  if (stream->write(stream, data, n) != n) NoteWriteError(state, stream);
}

// The kit's output callback.
int WriteJpegOutput(platform::JpegKitBitmap*, const uint8_t* bytes, uint32_t count, void* user) {
  auto* state = static_cast<JpegWriterState*>(user);
  Put(state, bytes, count);
  state->jpegBytes += count;
  return state->streamError == kOk ? 1 : 0;
}

[[nodiscard]] Result KitFailure(const JpegWriterState* state) {
  return state->streamError ? state->streamError : kErrJpeg;
}

[[nodiscard]] uint16_t QualityOption(const core::TagList* tags) {
  const int32_t value = tags ? core::GetTagInt(tags, kJpegQualityKey) : 0;
  if (value == 0) return kDefaultQuality;
  return static_cast<uint16_t>(
      std::clamp<int32_t>(value, platform::kJpegKitBestQuality, platform::kJpegKitLeastQuality));
}

[[nodiscard]] platform::JpegKitFormat FlavourOption(const core::TagList* tags) {
  const char* value = tags ? core::GetTag(tags, kJpegFlavourKey) : nullptr;
  if (value && core::StrCmpNoCase(value, "CMP") == 0) return platform::JpegKitFormat::kCmp;
  if (value && core::StrCmpNoCase(value, "JTIF") == 0) return platform::JpegKitFormat::kJtif;
  return platform::JpegKitFormat::kJfif;
}

// The JFIF header's 16-bit dots per inch of a pitch.
uint16_t DensityField(uint16_t pitch) {
  return static_cast<uint16_t>(std::min<int32_t>(engine::PitchToDpi(pitch), 0xFFFF));
}

// --- Writer: JTIF ---

void PutEntry(core::ByteWriter& w, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  w.PutU16Le(tag);
  w.PutU16Le(type);
  w.PutU32Le(count);
  if (type == kTiffShort && count == 1) {
    w.PutU16Le(static_cast<uint16_t>(value));
    w.PutU16Le(0);
  } else {
    w.PutU32Le(value);
  }
}

// The directory after the JPEG stream, then the header pointed at it. The stream lies
// at fileStart + 8.
[[nodiscard]] Result FinishTiffFile(JpegWriterState* state) {
  core::Stream* stream = state->header->stream;
  const uint64_t jpegEnd = uint64_t{state->fileStart} + kTiffHeaderBytes + state->jpegBytes;
  const uint64_t directory = (jpegEnd + 1) & ~uint64_t{1};
  const uint64_t extra = directory + kTiffDirectoryBytes;
  if (extra + kTiffExtraBytes - state->fileStart > UINT32_MAX) return kErrValueOutOfBounds;
  const auto relative = [&](uint64_t position) {
    return static_cast<uint32_t>(position - state->fileStart);
  };
  const auto jpegLength = static_cast<uint32_t>(state->jpegBytes);
  const uint32_t dpi = static_cast<uint32_t>(engine::PitchToDpi(state->header->pitchX));
  const uint32_t dpiY = static_cast<uint32_t>(engine::PitchToDpi(state->header->pitchY));

  uint8_t bytes[1 + kTiffDirectoryBytes + kTiffExtraBytes] = {};
  core::ByteWriter w(std::span<uint8_t>(bytes, sizeof bytes));
  if (directory != jpegEnd) w.PutU8(0);
  w.PutU16Le(kTiffDirectoryEntries);
  PutEntry(w, 256, kTiffLong, 1, state->width);
  PutEntry(w, 257, kTiffLong, 1, state->height);
  PutEntry(w, 258, kTiffShort, 3, relative(extra));
  PutEntry(w, 259, kTiffShort, 1, kTiffCompressionOldJpeg);
  PutEntry(w, 262, kTiffShort, 1, kTiffPhotometricYCbCr);
  PutEntry(w, 273, kTiffLong, 1, kTiffHeaderBytes);
  PutEntry(w, 277, kTiffShort, 1, kBytesPerPixel);
  PutEntry(w, 278, kTiffLong, 1, state->height);
  PutEntry(w, 279, kTiffLong, 1, jpegLength);
  PutEntry(w, 282, kTiffRational, 1, relative(extra + 6));
  PutEntry(w, 283, kTiffRational, 1, relative(extra + 14));
  PutEntry(w, 296, kTiffShort, 1, kTiffResolutionInch);
  PutEntry(w, 512, kTiffShort, 1, kTiffJpegProcBaseline);
  PutEntry(w, 513, kTiffLong, 1, kTiffHeaderBytes);
  PutEntry(w, 514, kTiffLong, 1, jpegLength);
  w.PutU32Le(0);
  for (int i = 0; i < 3; ++i) w.PutU16Le(8);
  w.PutU32Le(dpi);
  w.PutU32Le(1);
  w.PutU32Le(dpiY);
  w.PutU32Le(1);
  if (!w.ok()) return kErrInternal;
  Put(state, bytes, w.size());

  uint8_t head[kTiffHeaderBytes];
  core::ByteWriter h(std::span<uint8_t>(head, sizeof head));
  h.PutU8('I');
  h.PutU8('I');
  h.PutU16Le(kTiffMagic);
  h.PutU32Le(relative(directory));
  if (state->streamError == kOk &&
      stream->seek(stream, static_cast<core::StreamOffset>(state->fileStart), core::kSeekStart)) {
    NoteWriteError(state, stream);
  }
  Put(state, head, sizeof head);
  return state->streamError;
}

// --- Writer: strips ---

[[nodiscard]] Result SendStrip(JpegWriterState* state, uint32_t rows) {
  if (platform::JpegKitCompressBuffer(&state->bitmap, state->strip, rows)) return kOk;
  return KitFailure(state);
}

[[nodiscard]] Result TakeBand(JpegWriterState* state, uint8_t* item) {
  const std::span<uint8_t> payload(item, core::OpFileItemLength(item));
  raster::PackedBandHeader band;
  raster::PackedBandDesc desc;
  if (raster::ReadPackedBandHeader(payload, &band) || raster::InitPackedBandDesc(payload, &desc)) {
    return kErrInvalidOp;
  }
  if (raster::StorageBits(band.bitsPerPixel) != 32) return kErrInvalidOp;
  const uint32_t pixels = std::min<uint32_t>(band.width, state->width);
  const uint32_t bandRowBytes = raster::PackedBandRowBytes(desc);
  for (uint32_t r = 0; r < band.rows && state->rowsReceived < state->height; ++r) {
    const uint8_t* in = desc.data + size_t{r} * bandRowBytes;
    uint8_t* out = state->strip + size_t{state->rowsReceived % kStripRows} * state->stripRowBytes;
    for (uint32_t x = 0; x < pixels; ++x, in += kBandBytesPerPixel, out += kBytesPerPixel) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
    if (state->rowsReceived % kStripRows == kStripRows - 1) {
      if (Result r2 = SendStrip(state, kStripRows)) return r2;
    }
    ++state->rowsReceived;
  }
  return kOk;
}

// --- Writer: open ---

[[nodiscard]] Result OpenWriter(ImageHeader* src, ImageHeader* dst, JpegWriterState* state) {
  SetCommonFields(dst, state->ops);
  if (Result r = engine::ReadSizeRequestTags(src, dst)) return r;
  if (dst->width < 1 || dst->height < 1 || dst->height > int32_t{kMaxJpegDimension}) {
    return kErrValueOutOfBounds;
  }
  if (dst->width > int32_t{kMaxJpegDimension}) return kErrImageTooWide;
  state->width = static_cast<uint32_t>(dst->width);
  state->height = static_cast<uint32_t>(dst->height);
  state->stripRowBytes = state->width * kBytesPerPixel;
  const uint32_t stripBytes = state->stripRowBytes * kStripRows;
  state->strip = static_cast<uint8_t*>(core::MemAlloc(stripBytes));
  if (!state->strip) return kErrInsufficientMemory;
  state->output = static_cast<uint8_t*>(core::MemAlloc(kOutputBufferBytes));
  if (!state->output) return kErrInsufficientMemory;
  state->quality = QualityOption(dst->tags);
  state->format = FlavourOption(dst->tags);

  core::Stream* stream = dst->stream;
  if (state->format == platform::JpegKitFormat::kJtif) {
    const core::StreamOffset logical = stream->position - stream->baseOffset;
    if (logical < 0 || logical > UINT32_MAX - kTiffHeaderBytes) return kErrValueOutOfBounds;
    state->fileStart = static_cast<uint32_t>(logical);
    const uint8_t placeholder[kTiffHeaderBytes] = {};
    Put(state, placeholder, sizeof placeholder);
    if (state->streamError) return state->streamError;
  }
  if (!platform::JpegKitInitBitmap(&state->bitmap, state->width, state->height, 24)) {
    return kErrJpeg;
  }
  // JTIF keeps the resolution in its directory; a JFIF header states it in dpi.
  state->bitmap.dpiX = DensityField(dst->pitchX);
  state->bitmap.dpiY = DensityField(dst->pitchY);
  state->started = true;
  if (!platform::JpegKitStartCompress(&state->bitmap, WriteJpegOutput, stripBytes,
                                      kOutputBufferBytes, state->output, state->format,
                                      state->quality, state)) {
    return KitFailure(state);
  }
  return kOk;
}

}  // namespace

// --- Writer entry points ---

Result OpenJpegWriter(ImageHeader* srcHeader, ImageHeader* dstHeader, engine::FilterDriver* self) {
  if (self) {
    self->process = WriteJpegStrips;
    self->close = CloseJpegWriter;
  }
  auto* state = NewFilterState<JpegWriterState>();
  dstHeader->filterState = state;
  if (!state) return kErrOutOfMemory;
  state->header = dstHeader;
  if (!dstHeader->stream) return state->failure = kErrInternal;
  state->failure = OpenWriter(srcHeader, dstHeader, state);
  return state->failure;
}

Result WriteJpegStrips(ImageHeader* dstHeader) {
  auto* state = static_cast<JpegWriterState*>(dstHeader->filterState);
  if (!state) return kErrInternal;
  if (state->failure) return state->failure;
  while (void* item = core::OpFileReadItem(dstHeader->opFile)) {
    Result r = kOk;
    if (engine::OpNumber(core::OpFileItemOperator(item)) == core::kOpPackedBand) {
      r = TakeBand(state, static_cast<uint8_t*>(item));
    }
    (void)core::OpFileFreeItem(item);
    if (r == kOk && Aborted(dstHeader)) r = kErrUserAbort;
    if (r) return state->failure = r;
  }
  return state->failure = core::OpFileGetError(dstHeader->opFile);
}

Result CloseJpegWriter(ImageHeader* dstHeader) {
  auto* state = static_cast<JpegWriterState*>(dstHeader->filterState);
  if (!state) return kOk;
  Result result = kOk;
  if (state->started) {
    const uint32_t pending = state->rowsReceived % kStripRows;
    if (pending && state->failure == kOk) result = SendStrip(state, pending);
    // Ending a coder that got fewer rows than the image has (the probe open, or an
    // export that failed) fails; only a complete image must end well.
    const bool complete = state->failure == kOk && state->rowsReceived >= state->height;
    const bool ended = platform::JpegKitEndCompress(&state->bitmap);
    if (result == kOk && complete && !ended) result = KitFailure(state);
    if (result == kOk && complete && state->format == platform::JpegKitFormat::kJtif) {
      result = FinishTiffFile(state);
    }
    if (result == kOk && complete) result = core::StreamFlush(dstHeader->stream);
  }
  if (result == kOk) result = state->streamError;
  if (dstHeader->declaredOps == state->ops) dstHeader->declaredOps = nullptr;
  platform::JpegKitFreeBitmap(&state->bitmap);
  FreeBlock(state->strip);
  FreeBlock(state->output);
  FreeFilterState(state);
  dstHeader->filterState = nullptr;
  return result;
}

engine::FilterDriver jpegReaderDriver = {OpenJpegReader, ReadJpegImage, CloseJpegReader, ""};
engine::FilterDriver jpegWriterDriver = {OpenJpegWriter, WriteJpegStrips, CloseJpegWriter, ""};

}  // namespace krpls::formats
