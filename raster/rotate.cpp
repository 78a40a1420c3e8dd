// Rotation: the geometry of a turn, the background colour, and the rotated picture built
// tile by tile from the source's image store.
#include "raster/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/region_steps.h"
#include "engine/stage_list.h"
#include "raster/band.h"
#include "raster/band_table.h"
#include "raster/color_match.h"
#include "raster/image_ops_steps.h"
#include "raster/raster_stage.h"

namespace krpls::raster {

using engine::ImageHeader;

namespace {

// The applied rotation's index in the option table.
constexpr int kOptionRotationIndex = 2;
constexpr int16_t kRotateProgressId = 8;
// The angle is turned into radians with this value of two pi, not a longer one.
constexpr double kTwoPi = 6.2831853;

// A tile of the destination: the source rows one tile needs are read together.
constexpr int32_t kTileColumns = 128;
constexpr int32_t kTileRows = 64;
// A strip holds whole output bands, up to this many rows and bytes (at least one band).
constexpr uint32_t kStripRows = 64;
constexpr uint32_t kStripBytes = uint32_t{1} << 20;

bool IsImageStore(const core::OpFile* op) {
  return op && (op->flags & core::kOpFileMemory) && (op->flags & core::kOpFileImageStore) &&
         op->descriptor;
}

struct MemFreer {
  void operator()(void* p) const { (void)core::MemFree(p); }
};
template <typename T>
using MemPtr = std::unique_ptr<T[], MemFreer>;

template <typename T>
MemPtr<T> AllocArray(size_t count) {
  return MemPtr<T>(static_cast<T*>(core::MemAlloc(count * sizeof(T))));
}

// Rounded half away from zero into *out; false when it does not fit 32 bits.
bool RoundToInt32(double x, int32_t* out) {
  const double rounded = x < 0 ? std::trunc(x - 0.5) : std::trunc(x + 0.5);
  if (!(rounded >= std::numeric_limits<int32_t>::min() &&
        rounded <= std::numeric_limits<int32_t>::max())) {
    return false;
  }
  *out = static_cast<int32_t>(rounded);
  return true;
}

int32_t NonNegative(int32_t v) {
  if (v == std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::max();
  return v < 0 ? -v : v;
}

// --- Source coordinates ---

// The source point of destination pixel (x, y) for an angle that is no quarter turn.
// The products are 64-bit: in 32 bits they overflow past about 32,768 pixels.
void MapFixed(const RotationState& state, int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
  const int64_t dx = x - state.destinationCentreX;
  const int64_t dy = y - state.destinationCentreY;
  *sy = state.sourceCentreY + ((state.cosMantissa * dy) >> state.cosShift) -
        ((state.sinMantissa * dx) >> state.sinShift);
  *sx = state.sourceCentreX + ((state.cosMantissa * dx) >> state.cosShift) +
        ((state.sinMantissa * dy) >> state.sinShift);
}

// Where the source pixel of a destination pixel lies. Quarter and half turns are exact
// integer maps (sx = kx + ux x + vx y, likewise sy); other angles use the fixed-point
// sine and cosine about the two centres. Every term is monotonic in x and in y apart,
// so the corners of a destination rectangle bound the source rectangle it reads.
class SourceMap {
 public:
  SourceMap(const ImageHeader& source, const ImageHeader& stage, const RotationState& state)
      : state_(state) {
    const int64_t sx0 = source.originX;
    const int64_t sy0 = source.originY;
    const int64_t w = source.width;
    const int64_t h = source.height;
    const int64_t dx0 = stage.originX;
    const int64_t dy0 = stage.originY;
    switch (state.turnCode) {
      case 90:  // destination(x', y') = source(W - 1 - y', x')
        kx_ = sx0 + w - 1 + dy0, vx_ = -1, ky_ = sy0 - dx0, uy_ = 1;
        break;
      case 270:  // destination(x', y') = source(y', H - 1 - x')
        kx_ = sx0 - dy0, vx_ = 1, ky_ = sy0 + h - 1 + dx0, uy_ = -1;
        break;
      case 180:  // destination(x', y') = source(W - 1 - x', H - 1 - y')
        kx_ = sx0 + w - 1 + dx0, ux_ = -1, ky_ = sy0 + h - 1 + dy0, vy_ = -1;
        break;
      default:
        exact_ = false;
        break;
    }
  }

  // The source coordinates of destination pixels (x0 + i, y), i < n.
  void Row(int32_t y, int32_t x0, int32_t n, int64_t* sx, int64_t* sy) const {
    if (exact_) {
      for (int32_t i = 0; i < n; ++i) {
        const int64_t x = int64_t{x0} + i;
        sx[i] = kx_ + ux_ * x + vx_ * y;
        sy[i] = ky_ + uy_ * x + vy_ * y;
      }
      return;
    }
    // MapFixed with the row's terms taken once and the column products stepped.
    const int64_t dy = int64_t{y} - state_.destinationCentreY;
    const int64_t rowX = state_.sourceCentreX + ((state_.sinMantissa * dy) >> state_.sinShift);
    const int64_t rowY = state_.sourceCentreY + ((state_.cosMantissa * dy) >> state_.cosShift);
    int64_t cosProduct = state_.cosMantissa * (int64_t{x0} - state_.destinationCentreX);
    int64_t sinProduct = state_.sinMantissa * (int64_t{x0} - state_.destinationCentreX);
    for (int32_t i = 0; i < n; ++i) {
      sx[i] = rowX + (cosProduct >> state_.cosShift);
      sy[i] = rowY - (sinProduct >> state_.sinShift);
      cosProduct += state_.cosMantissa;
      sinProduct += state_.sinMantissa;
    }
  }

  void Point(int32_t x, int32_t y, int64_t* sx, int64_t* sy) const { Row(y, x, 1, sx, sy); }

 private:
  const RotationState& state_;
  bool exact_ = true;
  int64_t kx_ = 0, ux_ = 0, vx_ = 0, ky_ = 0, uy_ = 0, vy_ = 0;
};

// The source rectangle that holds pixels, half-open: the header's extent, within the
// store's rows and columns when the source is an image store.
struct SourceRect {
  int64_t left;
  int64_t top;
  int64_t right;
  int64_t bottom;

  [[nodiscard]] bool Holds(int64_t x, int64_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
};

SourceRect SourceRectOf(const ImageHeader& source) {
  SourceRect rect{source.originX, source.originY, int64_t{source.originX} + source.width,
                  int64_t{source.originY} + source.height};
  if (IsImageStore(source.opFile)) {
    const core::ImageDescriptor& d = *source.opFile->descriptor;
    rect.left = std::max<int64_t>(rect.left, d.x0);
    rect.top = std::max<int64_t>(rect.top, d.firstRow);
    rect.right = std::min<int64_t>(rect.right, int64_t{d.x0} + d.width);
    rect.bottom = std::min<int64_t>(rect.bottom, int64_t{d.firstRow} + d.height);
  }
  return rect;
}

// --- Reading the source ---

// The source pixels of one rectangle as values: bands of 24-bit pixels give blue |
// green << 8 | red << 16, as packed bands and FetchSourcePixel do.
class SourceWindow {
 public:
  SourceWindow(ImageHeader& source, BandTable* table, uint32_t background)
      : source_(source), table_(table), background_(background) {}

  // Loads [left, right) x [top, bottom), which lies inside the source rectangle.
  Result Load(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    left_ = left;
    top_ = top;
    width_ = static_cast<size_t>(right - left);
    const auto rows = static_cast<size_t>(bottom - top);
    if (Result r = Reserve(width_ * rows, width_ * 3 + 2)) return r;
    for (size_t i = 0; i < rows; ++i) {
      const int64_t y = top + static_cast<int64_t>(i);
      uint32_t* out = values_.get() + i * width_;
      Result r = table_ ? LoadFromTable(y, out) : LoadFromStore(y, out);
      if (r) return r;
    }
    return kOk;
  }

  [[nodiscard]] uint32_t At(int64_t x, int64_t y) const {
    return values_[static_cast<size_t>(y - top_) * width_ + static_cast<size_t>(x - left_)];
  }

 private:
  Result Reserve(size_t values, size_t rawBytes) {
    if (values > valueCapacity_) {
      values_ = AllocArray<uint32_t>(values);
      valueCapacity_ = values_ ? values : 0;
      if (!values_) return kErrInsufficientMemory;
    }
    if (rawBytes > rawCapacity_) {
      raw_ = AllocArray<uint8_t>(rawBytes);
      rawCapacity_ = raw_ ? rawBytes : 0;
      if (!raw_) return kErrInsufficientMemory;
    }
    return kOk;
  }

  Result LoadFromStore(int64_t y, uint32_t* out) {
    core::OpFile* op = source_.opFile;
    const core::ImageDescriptor& d = *op->descriptor;
    const uint32_t bits = d.bitsPerPixel;
    const auto column = static_cast<uint32_t>(left_ - d.x0);
    const auto count = static_cast<uint32_t>(width_);
    uint32_t firstByte = 0;
    uint32_t bytes = 0;
    if (bits == 24) {
      firstByte = 3 * column;
      bytes = 3 * count;
    } else {
      firstByte = column * bits / 8;
      bytes = ((column + count) * bits + 7) / 8 - firstByte;
    }
    Result r = core::ImageStoreSeekRow(op, static_cast<int32_t>(y), firstByte);
    if (!r) r = core::ImageStoreReadRowData(op, raw_.get(), bytes);
    if (r) return r;
    const uint8_t* raw = raw_.get();
    switch (bits) {
      case 24:
        for (uint32_t i = 0; i < count; ++i, raw += 3) {
          out[i] = raw[0] | (uint32_t{raw[1]} << 8) | (uint32_t{raw[2]} << 16);
        }
        break;
      case 8:
        for (uint32_t i = 0; i < count; ++i) out[i] = raw[i];
        break;
      default: {
        // Pixels below 8 bits fill each byte from its most significant end.
        const uint32_t skip = column * bits - firstByte * 8;
        const uint32_t mask = (uint32_t{1} << bits) - 1;
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t bit = skip + i * bits;
          out[i] = (raw[bit / 8] >> (8 - bits - bit % 8)) & mask;
        }
        break;
      }
    }
    return kOk;
  }

  Result LoadFromTable(int64_t y, uint32_t* out) {
    for (size_t i = 0; i < width_; ++i) {
      out[i] = FetchSourcePixel(static_cast<int32_t>(left_ + static_cast<int64_t>(i)),
                                static_cast<int32_t>(y), source_.opFile, table_, background_);
    }
    return kOk;
  }

  ImageHeader& source_;
  BandTable* table_;
  uint32_t background_;
  MemPtr<uint32_t> values_;
  size_t valueCapacity_ = 0;
  MemPtr<uint8_t> raw_;
  size_t rawCapacity_ = 0;
  int64_t left_ = 0;
  int64_t top_ = 0;
  size_t width_ = 0;
};

// --- Writing the destination ---

void PutPixel(uint8_t* row, uint32_t index, unsigned bits, uint32_t value) {
  switch (bits) {
    case 32:
      row += size_t{index} * 4;
      row[0] = static_cast<uint8_t>(value);
      row[1] = static_cast<uint8_t>(value >> 8);
      row[2] = static_cast<uint8_t>(value >> 16);
      row[3] = static_cast<uint8_t>(value >> 24);
      return;
    case 16:
      row += size_t{index} * 2;
      row[0] = static_cast<uint8_t>(value);
      row[1] = static_cast<uint8_t>(value >> 8);
      return;
    case 8:
      row[index] = static_cast<uint8_t>(value);
      return;
    default: {
      const uint32_t bit = index * bits;
      const unsigned shift = 8 - bits - bit % 8;
      const auto mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
      uint8_t& byte = row[bit / 8];
      byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
      return;
    }
  }
}

struct ItemFreer {
  void operator()(void* item) const { (void)core::OpFileFreeItem(item); }
};
using ItemPtr = std::unique_ptr<void, ItemFreer>;

// Rows are addressed directly rather than through a descriptor, which refuses bands
// whose edges, taken unsigned, pass 65,535 (pictures with a negative origin).
struct OutputBand {
  ItemPtr item;
  uint8_t* rows = nullptr;
};

// The output bands of one strip of destination rows.
struct Strip {
  int32_t top = 0;
  int32_t bottom = 0;
  uint32_t bandCount = 0;
  OutputBand bands[kStripRows];
};

struct BandLayout {
  unsigned bits;         // storage depth of the output bands
  uint32_t rowBytes;     // of one output row
  uint32_t rowsPerBand;  // of every band but the last
};

Result MakeStrip(const ImageHeader& stage, const BandLayout& layout, uint32_t bandsPerStrip,
                 int32_t top, Strip* strip) {
  const int32_t end = stage.originY + stage.height;
  strip->top = top;
  strip->bandCount = 0;
  int32_t row = top;
  for (uint32_t i = 0; i < bandsPerStrip && row < end; ++i) {
    const auto rows =
        static_cast<uint16_t>(std::min<int64_t>(layout.rowsPerBand, int64_t{end} - row));
    const size_t bytes = size_t{rows} * layout.rowBytes + kBandHeaderBytes;
    OutputBand& band = strip->bands[i];
    band.item.reset(core::OpFileAllocItem(core::kOpPackedBand, bytes));
    if (!band.item) return kErrInsufficientMemory;
    std::span<uint8_t> payload(static_cast<uint8_t*>(band.item.get()), bytes);
    const PackedBandHeader header{stage.originX, static_cast<int16_t>(row),
                                  static_cast<uint16_t>(stage.width), rows,
                                  static_cast<uint8_t>(layout.bits)};
    if (Result r = WritePackedBandHeader(header, payload)) return r;
    band.rows = payload.data() + kBandHeaderBytes;
    strip->bandCount = i + 1;
    row += rows;
  }
  strip->bottom = row;
  return kOk;
}

// --- Rendering ---

class Rotator {
 public:
  Rotator(ImageHeader& source, ImageHeader& stage, const RotationState& state, BandTable* table,
          const BandLayout& layout)
      : stage_(stage),
        state_(state),
        map_(source, stage, state),
        rect_(SourceRectOf(source)),
        window_(source, table, state.background),
        layout_(layout) {}

  Result Init() {
    sx_ = AllocArray<int64_t>(kTileColumns);
    sy_ = AllocArray<int64_t>(kTileColumns);
    return sx_ && sy_ ? kOk : kErrInsufficientMemory;
  }

  // Fills every pixel of the strip's bands. Strips walk their tiles in alternate
  // directions, so the source rows a strip ends with, still resident, start the next.
  Result Render(const Strip& strip) {
    const int32_t left = stage_.originX;
    const int32_t tiles = (stage_.width + kTileColumns - 1) / kTileColumns;
    for (int32_t i = 0; i < tiles; ++i) {
      if (stage_.progress && stage_.progress(stage_.status)) return kErrUserAbort;
      const int32_t tile = forward_ ? i : tiles - 1 - i;
      const int32_t x = left + tile * kTileColumns;
      const int32_t columns = std::min(kTileColumns, left + stage_.width - x);
      for (int32_t y = strip.top; y < strip.bottom; y += kTileRows) {
        const int32_t rows = std::min(kTileRows, strip.bottom - y);
        if (Result r = RenderTile(strip, x, y, columns, rows)) return r;
      }
    }
    forward_ = !forward_;
    return kOk;
  }

 private:
  Result RenderTile(const Strip& strip, int32_t x, int32_t y, int32_t columns, int32_t rows) {
    int64_t left = std::numeric_limits<int64_t>::max();
    int64_t top = left;
    int64_t right = std::numeric_limits<int64_t>::min();
    int64_t bottom = right;
    for (int32_t cy : {y, y + rows - 1}) {
      for (int32_t cx : {x, x + columns - 1}) {
        int64_t sx = 0;
        int64_t sy = 0;
        map_.Point(cx, cy, &sx, &sy);
        left = std::min(left, sx);
        right = std::max(right, sx + 1);
        top = std::min(top, sy);
        bottom = std::max(bottom, sy + 1);
      }
    }
    left = std::max(left, rect_.left);
    top = std::max(top, rect_.top);
    right = std::min(right, rect_.right);
    bottom = std::min(bottom, rect_.bottom);
    const bool covered = left < right && top < bottom;
    if (covered) {
      if (Result r = window_.Load(left, top, right, bottom)) return r;
    }
    const auto column0 = static_cast<uint32_t>(x - stage_.originX);
    for (int32_t row = y; row < y + rows; ++row) {
      const auto index = static_cast<uint32_t>(row - strip.top);
      uint8_t* out = strip.bands[index / layout_.rowsPerBand].rows +
                     size_t{index % layout_.rowsPerBand} * layout_.rowBytes;
      map_.Row(row, x, columns, sx_.get(), sy_.get());
      for (int32_t i = 0; i < columns; ++i) {
        const int64_t sx = sx_[i];
        const int64_t sy = sy_[i];
        const bool inside = covered && sx >= left && sx < right && sy >= top && sy < bottom;
        PutPixel(out, column0 + static_cast<uint32_t>(i), layout_.bits,
                 inside ? window_.At(sx, sy) : state_.background);
      }
    }
    return kOk;
  }

  ImageHeader& stage_;
  const RotationState& state_;
  SourceMap map_;
  SourceRect rect_;
  SourceWindow window_;
  BandLayout layout_;
  MemPtr<int64_t> sx_;
  MemPtr<int64_t> sy_;
  bool forward_ = true;
};

Result WriteStrip(ImageHeader& stage, Strip& strip, uint32_t* rowsDone) {
  for (uint32_t i = 0; i < strip.bandCount; ++i) {
    void* item = strip.bands[i].item.get();
    if (core::OpFileWriteBuiltItem(stage.opFile, item) < 0) {
      const Result r = core::OpFileGetError(stage.opFile);
      return r ? r : kErrInsufficientMemory;
    }
    AdvanceProgress(item, stage, kRotateProgressId, rowsDone);
    strip.bands[i].item.reset();
  }
  return kOk;
}

// Storage depth of the output bands: the depth the destination store keeps (24-bit
// rows travel as 32-bit bands), else the stage header's raised depth.
unsigned OutputBits(const ImageHeader& stage) {
  if (IsImageStore(stage.opFile)) return StorageBits(stage.opFile->descriptor->bitsPerPixel);
  return StorageBits(stage.bitsPerPixel);
}

Result ChooseLayout(const ImageHeader& stage, BandLayout* layout) {
  layout->bits = OutputBits(stage);
  const uint64_t rowBytes = 2 * ((uint64_t(stage.width) * layout->bits + 15) / 16);
  const uint64_t itemRows =
      (kMaxBandPayloadBytes - kBandHeaderBytes) / std::max<uint64_t>(1, rowBytes);
  if (itemRows == 0) return kErrImageTooWide;
  const uint32_t bufferSize = stage.bufferSize ? stage.bufferSize : engine::kDefaultBufferSize;
  uint64_t rows = bufferSize / rowBytes;
  rows = std::clamp<uint64_t>(rows, 1, std::max<int32_t>(1, stage.height));
  layout->rowBytes = static_cast<uint32_t>(rowBytes);
  layout->rowsPerBand = static_cast<uint32_t>(std::min(rows, itemRows));
  return kOk;
}

// The item size of the rotated store: the source store's, raised so that one item
// holds at least one row of the new width (a store whose items hold no row hands out
// nothing).
uint16_t ItemBytesForRows(uint16_t itemBytes, uint16_t width, uint16_t depthClass) {
  const uint32_t bits = depthClass == 1                      ? 1
                        : depthClass >= 2 && depthClass <= 4 ? 4
                        : depthClass >= 5 && depthClass <= 8 ? 8
                                                             : 24;
  const uint32_t rowLength = bits == 24 ? core::ImageStoreRowBytes(width, 24) * 4 / 3
                                        : ((uint32_t{width} * bits + 15) / 8) & ~uint32_t{1};
  const uint32_t room = core::kOpItemMaxPayload - kBandHeaderBytes;
  const uint32_t given = itemBytes ? itemBytes : engine::kDefaultBufferSize;
  return static_cast<uint16_t>(std::max<uint32_t>(given, std::min(rowLength, room)));
}

std::string RotateKey(const ImageHeader& header) {
  std::string key(header.tag, strnlen(header.tag, 3));
  key += engine::kOptionRotate;
  return key;
}

}  // namespace

// --- Geometry ---

void ToFixedPoint(double v, int32_t* mantissa, uint8_t* shift) {
  *mantissa = 0;
  *shift = 0;
  double a = std::fabs(v);
  // Below 2^-32 the value moves no pixel of a picture a store can hold.
  if (!(a >= 0x1p-32) || !std::isfinite(a)) return;
  uint8_t s = 0;
  while (std::trunc(a) < 65536.0) {
    a *= 2;
    ++s;
  }
  // |v| <= 1 in every use; a larger value is held to the 17-bit mantissa's range.
  const auto m = static_cast<int32_t>(std::min(std::trunc(a), 131071.0));
  *mantissa = v < 0 ? -m : m;
  *shift = s;
}

double RotationAngle(double requested, double applied) {
  double s = (360 - requested) - (360 - applied);
  if (!std::isfinite(s)) return 0;
  if (s > 360) s = std::fmod(s, 360);
  if (s < 0) s = std::fmod(s, 360) + 360;
  return s;
}

Result ComputeRotatedGeometry(const ImageHeader& source, ImageHeader& stage, RotationState* state) {
  *state = RotationState{};
  double applied = 0;
  if (stage.status && stage.status->stageList) {
    (void)engine::GetOptionApplied(stage.status->stageList, kOptionRotationIndex, &applied,
                                   sizeof applied);
  }
  const double requested = core::GetTagDouble(stage.tags, RotateKey(stage).c_str());
  return ComputeTurnGeometry(source, RotationAngle(requested, applied), stage, state);
}

Result ComputeTurnGeometry(const ImageHeader& source, double s, ImageHeader& stage,
                           RotationState* state) {
  *state = RotationState{};
  double sine = 0;
  double cosine = 1;
  if (s == 0 || s == 360) {
    state->turnCode = kTurnNone;
  } else if (s == 90) {
    state->turnCode = 270;
    sine = 1, cosine = 0;
  } else if (s == 180) {
    state->turnCode = 180;
    sine = 0, cosine = -1;
  } else if (s == 270) {
    state->turnCode = 90;
    sine = -1, cosine = 0;
  } else {
    state->turnCode = kTurnOther;
    const double t = kTwoPi * s * (1.0 / 360);
    cosine = std::cos(t);
    sine = std::sin(t);
  }

  const double w = source.width;
  const double h = source.height;
  int32_t width = 0;
  int32_t height = 0;
  if (!RoundToInt32(std::fabs(cosine) * w + std::fabs(sine) * h, &width) ||
      !RoundToInt32(std::fabs(sine) * w + std::fabs(cosine) * h, &height)) {
    return kErrValueOutOfBounds;
  }
  width = NonNegative(width);
  height = NonNegative(height);
  // A store holds rows of at most 65,535 pixels, and as many rows; a refused turn leaves
  // the stage header as it was.
  if (width > 0xFFFF || height > 0xFFFF) return kErrValueOutOfBounds;
  stage.width = width;
  stage.height = height;

  state->destinationCentreX = stage.originX + (stage.width >> 1);
  state->destinationCentreY = stage.originY + (stage.height >> 1);
  state->sourceCentreX = source.originX + (source.width >> 1);
  state->sourceCentreY = source.originY + (source.height >> 1);
  ToFixedPoint(cosine, &state->cosMantissa, &state->cosShift);
  ToFixedPoint(sine, &state->sinMantissa, &state->sinShift);
  state->background = GetRotationBackground(source);
  return kOk;
}

uint32_t GetRotationBackground(const ImageHeader& header) {
  engine::Rgb colour{255, 255, 255};
  if (const char* text = core::GetTag(header.tags, kOptionBackground)) {
    (void)engine::ParseHexRgb(text, &colour);
  }
  const bool palette = (header.paletteFlags & engine::kPalettePresent) && header.palette;
  if (header.bitsPerPixel <= 8 && palette) return FindNearestPaletteIndex(colour, header);
  return (uint32_t{colour.red} << 16) | (uint32_t{colour.green} << 8) | colour.blue;
}

uint32_t RotatedSourcePixel(int32_t x, int32_t y, const ImageHeader& source,
                            const RotationState& state, BandTable* table) {
  int64_t sx = 0;
  int64_t sy = 0;
  MapFixed(state, x, y, &sx, &sy);
  const bool inside = sx >= source.originX && sx < int64_t{source.originX} + source.width &&
                      sy >= source.originY && sy < int64_t{source.originY} + source.height;
  if (!inside) return state.background;
  return FetchSourcePixel(static_cast<int32_t>(sx), static_cast<int32_t>(sy), source.opFile, table,
                          state.background);
}

// --- Bands ---

Result RotateBands(ImageHeader& source, ImageHeader& stage, const RotationState& state) {
  if (state.turnCode == kTurnNone || !stage.opFile) return kErrInternal;
  stage.bitsPerPixel = static_cast<uint8_t>(StorageBits(stage.bitsPerPixel));
  if (stage.width <= 0 || stage.height <= 0) return core::OpFileSeek(stage.opFile, 0);
  // Band headers hold the width in 16 bits and row numbers as signed 16-bit values.
  if (stage.width > 0xFFFF || int32_t{stage.originY} + stage.height > 0x8000) {
    return kErrValueOutOfBounds;
  }
  BandLayout layout{};
  if (Result r = ChooseLayout(stage, &layout)) return r;

  // An image store is read row by row directly; anything else through a band table.
  BandTable* table = nullptr;
  if (!IsImageStore(source.opFile)) {
    if (Result r = OpenBandReader(&table, &source)) {
      FreeBandReader(table);
      return r;
    }
  }
  const std::unique_ptr<BandTable, void (*)(BandTable*)> tableOwner(table, FreeBandReader);

  Rotator rotator(source, stage, state, table, layout);
  if (Result r = rotator.Init()) return r;
  if (Result r = core::OpFileSeek(stage.opFile, 0)) return r;

  const uint64_t bandBytes = uint64_t{layout.rowsPerBand} * layout.rowBytes;
  const auto bandsPerStrip = static_cast<uint32_t>(std::clamp<uint64_t>(
      std::min<uint64_t>(kStripRows / layout.rowsPerBand, kStripBytes / bandBytes), 1, kStripRows));
  auto strip = std::make_unique<Strip>();
  uint32_t rowsDone = 0;
  const int32_t end = stage.originY + stage.height;
  for (int32_t top = stage.originY; top < end; top = strip->bottom) {
    Result r = MakeStrip(stage, layout, bandsPerStrip, top, strip.get());
    if (!r) r = rotator.Render(*strip);
    if (!r) r = WriteStrip(stage, *strip, &rowsDone);
    if (r) return r;
  }
  return kOk;
}

// --- The plan's step ---

Result RotateImageOperation(engine::ProcessingPlan* plan, ImageHeader* input, ImageHeader* output,
                            ColorProcessor* /*processor*/) {
  if (!plan || !input) return kErrInternal;
  const std::unique_ptr<ImageHeader, void (*)(ImageHeader*)> copy(
      engine::CloneHeaderForStore(input), engine::FreeImageHeader);
  if (!copy) return kErrOutOfMemory;
  ImageHeader* stage = output ? output : engine::FindPlanStageByKind(plan, engine::kPlanRotate);
  if (!stage) {
    if (Result r = CreateRotateStageHeader(plan, copy.get(), &stage)) return r;
  }

  // The requested angle is read under the destination's tag.
  const ImageHeader* destination = engine::GetPlanStageByKind(plan, engine::kPlanOutput);
  if (destination) std::memcpy(stage->tag, destination->tag, sizeof stage->tag);
  RotationState state;
  Result r = ComputeRotatedGeometry(*copy, *stage, &state);
  std::memcpy(stage->tag, input->tag, sizeof stage->tag);
  if (r) return r;
  if (state.turnCode == kTurnNone) return kErrInternal;

  const core::ImageDescriptor* from =
      IsImageStore(copy->opFile) ? copy->opFile->descriptor : nullptr;
  const uint16_t depth = from ? from->bitsPerPixel : copy->bitsPerPixel;
  const uint16_t itemBytes = ItemBytesForRows(from ? from->itemBytes : stage->bufferSize,
                                              static_cast<uint16_t>(stage->width), depth);
  core::OpFile* store = nullptr;
  r = engine::OpenStageImageStore(stage->originX, stage->originY, stage->width, stage->height,
                                  static_cast<uint8_t>(depth), itemBytes, &store);
  if (r) return r;
  // A store left from an earlier run goes unless another stage or the list still holds it.
  engine::ReplaceStageOpFile(plan, stage, store);
  r = engine::CopyStorePalette(copy.get(), stage);
  if (!r) r = RotateBands(*copy, *stage, state);
  // The next stage reads the new store from its first row.
  if (!r) r = engine::FinishImageStore(store);
  if (r) return r;

  engine::KeepFirstStageOpFile(plan, input);
  engine::SetPlanOpFile(plan, store);
  return engine::RunNextStep(plan);
}

}  // namespace krpls::raster
