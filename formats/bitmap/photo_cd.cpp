// Kodak Photo CD reader.
//
// The image is reached through the Photo CD image calls (photo_cd_image.h): the level
// chosen by PCDRES is selected, its rectangle gives the size, and each band's area is
// read with its bottom row first, as the access library hands areas out, then turned
// top row first. The image works on the header's stream, which stays open.
#include "formats/bitmap/photo_cd.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/photo_cd_image.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint16_t kPhotoCdPitch = 847;
constexpr char kPhotoCdTag[4] = "PCD";
constexpr int kDefaultResolution = 3;
// Names are rows x columns; the index plus one is the resolution number handed to the image calls,
// so "512x768" at index 2 is level 3.
constexpr const char* kResolutions[] = {"128x192", "256x384", "512x768", "1024x1536", "2048x3072"};

constexpr engine::DeclaredOp kPhotoCdDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kPhotoCdDeclaredOps);

// Owned through the header's filterState. The image and both buffers live until close, and a
// set-up that fails part way leaves its pieces here for close to free.
struct PhotoCdReaderState {
  PhotoCdImage* image = nullptr;
  uint16_t width = 0;
  uint16_t height = 0;
  // First row not yet delivered; it reaches height once the last band is written.
  uint16_t nextRow = 0;
  uint16_t rowsPerBand = 0;
  uint32_t bandRowBytes = 0;
  Result failure = kOk;
  uint8_t* area = nullptr;  // rows as the image hands them out, 3 bytes a pixel
  uint8_t* band = nullptr;
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

PhotoCdReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<PhotoCdReaderState*>(header->filterState) : nullptr;
}

// The order matters: the rectangle exists only after a level has been selected, and the buffers
// are sized from it.
Result SetUpReader(ImageHeader* src, PhotoCdReaderState& s) {
  if (Result r = OpenPhotoCdImage(src->stream, &s.image)) return r;
  // This decodes the whole level into RGB memory, so the band reads that follow only copy rows and
  // no longer touch the stream.
  if (Result r = SelectPhotoCdResolution(s.image, PhotoCdResolution(src->tags))) return r;
  PhotoCdRect rect;
  if (Result r = GetPhotoCdRect(s.image, &rect)) return r;
  // Rotation is already applied here: a quarter-turned level 3 gives 512 wide and 768 high.
  s.width = static_cast<uint16_t>(rect.right - rect.left);
  s.height = static_cast<uint16_t>(rect.bottom - rect.top);
  if (s.width == 0 || s.height == 0) return kErrPhotoCd;
  uint16_t fit = 0;
  if (Result r = raster::MaxPackedBandRows(s.width, 24, raster::kMaxBandPayloadBytes, &fit))
    return r;
  // The budget is 4 bytes a pixel. With a 65536-byte buffer and width 768, 65536 / 768 is 85, and
  // 85 / 4 gives 21 rows a band.
  const uint32_t buffer = src->bufferSize ? src->bufferSize : engine::kDefaultBufferSize;
  // A row wider than the buffer still makes a band of its own.
  s.rowsPerBand = static_cast<uint16_t>(
      std::clamp<uint32_t>(buffer / s.width / 4, 1, std::min<uint32_t>(fit, s.height)));
  s.bandRowBytes = raster::PackedRowBytes(s.width, 24);
  s.area = static_cast<uint8_t*>(core::MemAlloc(size_t{s.rowsPerBand} * s.width * 3));
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * s.bandRowBytes));
  return s.area && s.band ? kOk : kErrInsufficientMemory;
}

Result ReadBand(ImageHeader* src, PhotoCdReaderState& s) {
  // The last band may be short: 512 rows at 21 a band make 24 full bands and one of 8.
  const uint16_t rows = std::min<uint16_t>(s.rowsPerBand, s.height - s.nextRow);
  const PhotoCdRect area{0, s.nextRow, s.width, static_cast<uint16_t>(s.nextRow + rows)};
  const uint32_t areaRowBytes = 3u * s.width;
  if (Result r = ReadPhotoCdArea(s.image, area, s.area, areaRowBytes)) return r;
  // Sized from this band's rows, not rowsPerBand, so a short last band writes no leftover bytes
  // from the one before.
  const size_t payloadBytes = raster::kBandHeaderBytes + size_t{rows} * s.bandRowBytes;
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  // The loop below sets three of every four bytes; this clears the fourth, which would otherwise
  // be undefined.
  std::memset(data, 0, payloadBytes - raster::kBandHeaderBytes);
  for (uint16_t r = 0; r < rows; ++r) {
    // The area's first row is the band's last; pixels go from red, green, blue to the
    // band's blue, green, red, 0.
    const uint8_t* in = s.area + size_t{r} * areaRowBytes;
    // With 21 rows, area row 0 goes to band row 20 and area row 20 to band row 0.
    uint8_t* out = data + static_cast<size_t>(rows - 1 - r) * s.bandRowBytes;
    for (uint32_t x = 0; x < s.width; ++x, in += 3, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(s.nextRow);
  band.width = s.width;
  band.rows = rows;
  band.bitsPerPixel = 24;
  if (Result w = raster::WritePackedBandHeader(band, {s.band, payloadBytes})) return w;
  if (Result w = WriteOpItem(src, engine::GraphicalOp::PackedBand, s.band, payloadBytes)) return w;
  // Advances only after the band is written, so nextRow counts delivered rows alone.
  s.nextRow = static_cast<uint16_t>(s.nextRow + rows);
  if (s.nextRow >= s.height) src->done = 1;
  return kOk;
}

}  // namespace

int PhotoCdResolution(const core::TagList* tags) {
  const char* value = tags ? core::GetTag(tags, "PCDRES") : nullptr;
  if (!value) return kDefaultResolution;
  for (size_t i = 0; i < std::size(kResolutions); ++i) {
    if (std::strcmp(value, kResolutions[i]) == 0) return static_cast<int>(i) + 1;
  }
  return kDefaultResolution;
}

Result OpenPhotoCdReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrInternal;
  // Cleared before anything can fail, so a close after a failed allocation finds no state.
  src->filterState = nullptr;
  src->done = 0;
  auto* s = NewFilterState<PhotoCdReaderState>();
  if (!s) return kErrOutOfMemory;
  // Attached before set-up so that close can release whatever a failed set-up had acquired.
  src->filterState = s;
  if (Result r = SetUpReader(src, *s)) return s->failure = r;
  std::copy(std::begin(kPhotoCdDeclaredOps), std::end(kPhotoCdDeclaredOps), s->declaredOps);
  src->width = s->width;
  src->height = s->height;
  src->bitsPerPixel = 24;
  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  src->pitchX = kPhotoCdPitch;
  src->pitchY = kPhotoCdPitch;
  std::memcpy(src->tag, kPhotoCdTag, sizeof kPhotoCdTag);
  // Points into the state, so it is valid only until close.
  src->declaredOps = s->declaredOps;
  src->palette = nullptr;
  src->paletteBits = 8;
  src->paletteFlags = 0;
  src->blackIndex = src->whiteIndex = src->firstIndex = src->lastIndex = 0;
  return kOk;
}

Result ReadPhotoCdBand(ImageHeader* src) {
  PhotoCdReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  // The third argument says whether all rows are out; the failure field keeps an error across
  // calls.
  return ReadNextBand(src, &s->failure, s->nextRow >= s->height, [&] { return ReadBand(src, *s); });
}

Result ClosePhotoCdReader(ImageHeader* src) {
  PhotoCdReaderState* s = ReaderState(src);
  if (!s) return kOk;
  // Must precede freeing the state, because the header's declaredOps points inside it.
  DetachFromState(src, nullptr, s->declaredOps);
  ClosePhotoCdImage(s->image);
  FreeBlock(s->area);
  FreeBlock(s->band);
  FreeFilterState(s);
  // Makes a second close find no state and return kOk.
  src->filterState = nullptr;
  return kOk;
}

engine::FilterDriver photoCdReaderDriver = {OpenPhotoCdReader, ReadPhotoCdBand, ClosePhotoCdReader,
                                            ""};

}  // namespace krpls::formats
