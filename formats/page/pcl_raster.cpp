// PCL raster graphics and rectangular area fill. Rows sent with ESC * b # W in
// compression mode 0 (plain), 2 (run-length) or 3 (delta row against the seed row) become
// 1-bit PlanarBand records at 300 dpi, rows from 75, 100 and 150 dpi scaled up by
// repeating pixels and rows; consecutive rows are gathered into bands. ESC * b # Y skips
// rows. Modes 1 and 5 are skipped with warning 2. Filled rectangles become polygons with
// a fill style (solid, cross-hatch) or a 16 x 16 shading pattern from DAD.RES.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/page/pcl_reader_state.h"
#include "formats/tiff_fax/ccitt.h"
#include "raster/band.h"
#include "vector/fixed16.h"

namespace krpls::formats::pcl {

using engine::GraphicalOp;

namespace {

constexpr uint8_t kEsc = 27;
constexpr int32_t kRasterDpi = 300;
constexpr uint16_t kPatternCell = 16;
constexpr int16_t kSolid = 0;

// The scale from the raster resolution to 300 dpi: 1, 2, 3 or 4.
int32_t ScaleFactor(const PclReaderState* s) {
  const int32_t dpi = s->rasterResolution;
  return dpi == 75 || dpi == 100 || dpi == 150 ? kRasterDpi / dpi : 1;
}

// A row holds at most the page's width at the resolution: more is not on the page.
size_t RowLimit(int32_t scale) {
  return static_cast<size_t>((kPageWidthDots + 8 * scale - 1) / (8 * scale));
}

void ClearSeedRow(PclReaderState* s) {
  s->seedBytes = 0;
}

// --- Row decoding ---

// Plain bytes: the first `limit` kept.
size_t DecodePlainRow(PclReaderState* s, int64_t count, uint8_t* row, size_t limit) {
  const size_t kept = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(limit)));
  const size_t read = ReadPclBytes(s, row, kept);
  if (read == kept) SkipPclBytes(s, count - static_cast<int64_t>(kept));
  return read;
}

// Run-length: a control byte 0..127 copies that many + 1 bytes, 129..255 repeats the next
// byte 257 - control times, 128 does nothing. Output past the limit is dropped.
size_t DecodeRunLengthRow(PclReaderState* s, int64_t count, uint8_t* row, size_t limit) {
  size_t size = 0;
  while (count > 0) {
    const int control = PclReadByte(s);
    --count;
    if (control < 0) break;
    if (control < 128) {
      for (int i = 0; i <= control && count > 0; ++i) {
        const int byte = PclReadByte(s);
        --count;
        if (byte < 0) return size;
        if (size < limit) row[size++] = static_cast<uint8_t>(byte);
      }
    } else if (control > 128 && count > 0) {
      const int byte = PclReadByte(s);
      --count;
      if (byte < 0) break;
      for (int i = 0; i < 257 - control && size < limit; ++i)
        row[size++] = static_cast<uint8_t>(byte);
    }
  }
  return size;
}

// Delta row: the seed row with replacements. A command byte gives the count (top 3
// bits + 1) and the offset (low 5 bits; 31 continues in the bytes after it while they
// are 255) from the byte after the last one replaced.
size_t DecodeDeltaRow(PclReaderState* s, int64_t count, uint8_t* row, size_t limit) {
  size_t size = std::min(s->seedBytes, limit);
  std::memcpy(row, s->seedRow, size);
  size_t position = 0;
  while (count > 0) {
    const int command = PclReadByte(s);
    --count;
    if (command < 0) break;
    const int replaced = (command >> 5) + 1;
    size_t offset = static_cast<size_t>(command & 31);
    if (offset == 31) {
      for (int more = 255; more == 255 && count > 0;) {
        more = PclReadByte(s);
        --count;
        if (more < 0) return size;
        offset = std::min(offset + static_cast<size_t>(more), limit);
      }
    }
    position = std::min(position + offset, limit);
    for (int i = 0; i < replaced && count > 0; ++i) {
      const int byte = PclReadByte(s);
      --count;
      if (byte < 0) return size;
      if (position < limit) {
        row[position++] = static_cast<uint8_t>(byte);
        size = std::max(size, position);
      }
    }
  }
  return size;
}

// --- Bands ---

// Copies `bits` bits of `from` starting at bit `offset` to the start of `to`.
void CopyBits(const uint8_t* from, size_t fromBytes, size_t offset, uint8_t* to, size_t bits) {
  if (offset % 8 == 0) {
    const size_t first = offset / 8;
    const size_t n = std::min((bits + 7) / 8, fromBytes > first ? fromBytes - first : 0);
    std::memcpy(to, from + first, n);
  } else {
    for (size_t i = 0; i < bits; ++i) {
      const size_t at = offset + i;
      if (at / 8 >= fromBytes) break;
      if (from[at / 8] & (0x80 >> (at % 8))) to[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  }
  if (bits % 8 != 0) to[bits / 8] &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
}

// Rows gathered for one band: each kept at the room of the widest row the resolution
// allows.
class RowBatch {
 public:
  explicit RowBatch(PclReaderState* s) : s_(s), scale_(ScaleFactor(s)), limit_(RowLimit(scale_)) {
    const auto widest = static_cast<uint16_t>(limit_ * 8 * static_cast<size_t>(scale_));
    const size_t itemBytes =
        s->header->bufferSize ? s->header->bufferSize : raster::kMaxBandPayloadBytes;
    uint16_t rows = 1;
    if (raster::MaxPlanarBandRows(widest, 1, itemBytes, &rows) != kOk &&
        raster::MaxPlanarBandRows(widest, 1, raster::kMaxBandPayloadBytes, &rows) != kOk) {
      rows = 1;
    }
    capacity_ = std::max<size_t>(1, rows / static_cast<size_t>(scale_));
  }

  [[nodiscard]] size_t Limit() const { return limit_; }

  // The room for the next row; Added takes it with its length.
  [[nodiscard]] Result Room(uint8_t** row) {
    try {
      if (sizes_.empty()) {
        sizes_.assign(capacity_, 0);
        scaled_.assign(limit_ * static_cast<size_t>(scale_) + 1, 0);
        runs_.assign(limit_ * 8 * static_cast<size_t>(scale_) + 2, 0);
      }
      // Grown as rows come: most commands send one row.
      if (rows_.size() < (count_ + 1) * limit_) rows_.resize((count_ + 1) * limit_);
    } catch (const std::bad_alloc&) {
      return kErrInsufficientMemory;
    }
    *row = &rows_[count_ * limit_];
    std::memset(*row, 0, limit_);
    return kOk;
  }

  [[nodiscard]] Result Added(size_t size) {
    sizes_[count_++] = size;
    return count_ == capacity_ ? Flush() : kOk;
  }

  // Writes the rows gathered as a band at the cursor, which moves below them.
  [[nodiscard]] Result Flush() {
    if (count_ == 0) return kOk;
    const size_t widest =
        *std::max_element(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(count_));
    Result r = kOk;
    if (widest > 0) r = WriteBand(widest);
    const int64_t rows = static_cast<int64_t>(count_) * scale_;
    UpdatePclExtents(s_, s_->cursorX, s_->cursorY);
    s_->cursorY = Saturate32(s_->cursorY + int64_t{kUnitsPerDot} * rows);
    UpdatePclExtents(
        s_,
        Saturate32(s_->cursorX + int64_t{kUnitsPerDot} * static_cast<int64_t>(widest) * 8 * scale_),
        s_->cursorY);
    count_ = 0;
    return r;
  }

 private:
  // The source row scaled to 300 dpi into scaled_ (runs multiplied by the scale).
  void ScaleRow(const uint8_t* row, size_t size) {
    std::fill(scaled_.begin(), scaled_.end(), 0);
    if (scale_ == 1) {
      std::memcpy(scaled_.data(), row, size);
      return;
    }
    const auto width = static_cast<uint16_t>(size * 8);
    const uint16_t count = BitsToRuns(std::span<const uint8_t>(row, size), runs_, width);
    for (uint16_t i = 0; i < count; ++i) runs_[i] = static_cast<uint16_t>(runs_[i] * scale_);
    RunsToBits(scaled_, runs_.data(), count);
  }

  // The band, cut to the page (a picture holds no pixels outside itself).
  Result WriteBand(size_t widest) {
    if (s_->Has(kPageBreakPending)) {
      if (Result r = StartNewPclPage(s_); r != kOk) return r;
    }
    if (PclBelowClipLimit(s_)) return kOk;
    // Far off the page a band has nothing to show; the bound keeps the sums in range.
    constexpr int64_t kFar = 1 << 20;
    const auto x0 = static_cast<int32_t>(
        std::clamp<int64_t>((int64_t{s_->cursorX} + 11) / kUnitsPerDot, -kFar, kFar));
    const auto y0 = static_cast<int32_t>(
        std::clamp<int64_t>((int64_t{s_->cursorY} + 11) / kUnitsPerDot, -kFar, kFar));
    const int32_t width = static_cast<int32_t>(widest) * 8 * scale_;
    const int32_t rows = static_cast<int32_t>(count_) * scale_;
    const int32_t left = std::max(0, x0), right = std::min(kPageWidthDots, x0 + width);
    const int32_t top = std::max(0, y0), bottom = std::min(kPageHeightDots, y0 + rows);
    if (left >= right || top >= bottom) return kOk;
    raster::PlanarBandHeader header;
    header.x0 = static_cast<int16_t>(left);
    header.firstRow = static_cast<int16_t>(top);
    header.width = static_cast<uint16_t>(right - left);
    header.rows = static_cast<uint16_t>(bottom - top);
    header.planes = 1;
    std::vector<uint8_t> band;
    if (raster::BuildPlanarBand(header, &band) != kOk) return kErrInsufficientMemory;
    const size_t pitch = raster::PlanarRowBytes(header.width);
    for (size_t i = 0; i < count_; ++i) {
      ScaleRow(&rows_[i * limit_], sizes_[i]);
      for (int32_t copy = 0; copy < scale_; ++copy) {
        const int32_t y = y0 + static_cast<int32_t>(i) * scale_ + copy;
        if (y < top || y >= bottom) continue;
        uint8_t* target =
            band.data() + raster::kBandHeaderBytes + static_cast<size_t>(y - top) * pitch;
        CopyBits(scaled_.data(), scaled_.size(), static_cast<size_t>(left - x0), target,
                 header.width);
      }
      if (Aborted(s_->header)) return kErrUserAbort;
    }
    const Result r = WritePclOp(s_, GraphicalOp::PlanarBand, band.data(), band.size());
    return r == kOk ? kOk : kErrDiskFull;
  }

  PclReaderState* s_;
  int32_t scale_;
  size_t limit_;
  size_t capacity_ = 1;
  size_t count_ = 0;
  std::vector<uint8_t> rows_;
  std::vector<size_t> sizes_;
  std::vector<uint8_t> scaled_;
  std::vector<uint16_t> runs_;
};

// One row transfer of `count` data bytes in the current compression mode.
Result TransferRow(PclReaderState* s, RowBatch* batch, int64_t count) {
  const int16_t mode = s->rasterCompression;
  if (mode != 0 && mode != 2 && mode != 3) {
    WarnPcl(s);
    SkipPclBytes(s, count);
    return kOk;
  }
  uint8_t* row = nullptr;
  if (Result r = batch->Room(&row); r != kOk) return r;
  const size_t limit = batch->Limit();
  const size_t size = mode == 0   ? DecodePlainRow(s, count, row, limit)
                      : mode == 2 ? DecodeRunLengthRow(s, count, row, limit)
                                  : DecodeDeltaRow(s, count, row, limit);
  s->seedBytes = std::min(size, sizeof s->seedRow);
  std::memcpy(s->seedRow, row, s->seedBytes);
  return batch->Added(size);
}

// Consumes ESC * b when they come next, else leaves the input as it was. Within a
// macro's text the look-ahead stays inside the text.
bool TakeRowCommand(PclReaderState* s) {
  static constexpr uint8_t kRowCommand[3] = {kEsc, '*', 'b'};
  if (s->macroInput.text) {
    PclMacroInput& in = s->macroInput;
    if (in.size - in.position < 3 || std::memcmp(in.text + in.position, kRowCommand, 3) != 0)
      return false;
    in.position += 3;
    return true;
  }
  const int64_t at = TellPclInput(s);
  for (uint8_t expected : kRowCommand) {
    if (PclReadByte(s) != expected) {
      (void)SeekPclInput(s, at, core::kSeekStart);
      return false;
    }
  }
  return true;
}

// --- Area fill ---

int16_t ShadingItem(int16_t level) {
  constexpr struct {
    int16_t level, item;
  } kItems[] = {{2, 4}, {10, 5}, {15, 6}, {30, 7}, {45, 8}, {70, 9}, {90, 10}, {100, 11}};
  for (const auto& entry : kItems) {
    if (entry.level == level) return entry.item;
  }
  return 0;
}

int16_t CrossHatchStyle(int16_t id) {
  constexpr int16_t kStyles[] = {7, 6, 3, 4, 5, 8};
  return id >= 1 && id <= 6 ? kStyles[id - 1] : -1;
}

// Op 48 with the shading pattern of the level's DAD.RES item.
Result WriteShadingPattern(PclReaderState* s, int16_t item) {
  void* block = nullptr;
  if (!s->header->resourceFile ||
      core::LoadResourceArray(s->header->resourceFile, item, 0, &block) != kOk) {
    return kErrResourceNotInFile;
  }
  const int64_t itemBytes = core::GetIndexedItemSize(s->header->resourceFile, item);
  const auto* words = static_cast<const uint8_t*>(block);
  const size_t count = itemBytes >= 2 ? ((words[0] | (words[1] << 8)) & 0x7FFF) : 0;
  Result r = kErrResourceNotInFile;
  if (count > 0 && static_cast<int64_t>(2 * count) <= itemBytes) {
    std::vector<uint8_t> payload = {kPatternCell, 0, kPatternCell, 0};
    payload.insert(payload.end(), words, words + 2 * count);
    r = WritePclOp(s, GraphicalOp::FillPattern, payload.data(), payload.size());
  }
  (void)core::FreeResourceArray(block);
  return r;
}

Result WriteRectangle(PclReaderState* s) {
  const int32_t x0 = ToDots(s->cursorX), y0 = ToDots(s->cursorY);
  const int32_t w = s->rectangleWidth, h = s->rectangleHeight;
  std::vector<engine::FormatPoint> points;
  UpdatePclExtents(s, s->cursorX, s->cursorY);
  if (s->Landscape()) {
    points = {{double(x0), double(y0)},
              {double(x0), double(y0 - w)},
              {double(x0 + h), double(y0 - w)},
              {double(x0 + h), double(y0)},
              {double(x0), double(y0)}};
    UpdatePclExtents(s, Saturate32(s->cursorX + int64_t{kUnitsPerDot} * h),
                     Saturate32(s->cursorY - int64_t{kUnitsPerDot} * w));
  } else {
    points = {{double(x0), double(y0)},
              {double(x0 + w), double(y0)},
              {double(x0 + w), double(y0 + h)},
              {double(x0), double(y0 + h)},
              {double(x0), double(y0)}};
    UpdatePclExtents(s, Saturate32(s->cursorX + int64_t{kUnitsPerDot} * w),
                     Saturate32(s->cursorY + int64_t{kUnitsPerDot} * h));
  }
  for (auto& p : points) {
    p.x = vector::ClampToShort(static_cast<int64_t>(p.x));
    p.y = vector::ClampToShort(static_cast<int64_t>(p.y));
  }
  engine::Payload payload;
  if (Result r = engine::BuildPoly(GraphicalOp::Polygon, 0, points, &payload); r != kOk) return r;
  return WritePclOp(s, GraphicalOp::Polygon, payload.data(), payload.size());
}

Result FillRectangle(PclReaderState* s, int32_t type) {
  int16_t style = kSolid;
  int16_t item = 0;
  if (type == 0) {
    s->fillId = 0;
  } else if (type == 2) {
    SnapPclShading(&s->fillId);
    item = ShadingItem(s->fillId);
    // Levels below 2 per cent have no pattern: such a shade prints as paper.
    if (item == 0) {
      WarnPcl(s);
      return kOk;
    }
  } else if (type == 3) {
    style = CrossHatchStyle(s->fillId);
    if (style < 0) {
      WarnPcl(s);
      style = kSolid;
    }
  } else {
    WarnPcl(s);
    return kOk;
  }
  if (s->Has(kPageBreakPending)) {
    if (Result r = StartNewPclPage(s); r != kOk) return r;
  }
  Result r = kOk;
  if (item != 0) {
    if ((r = WriteShadingPattern(s, item)) != kOk) return r;
    return WriteRectangle(s);
  }
  if (style == kSolid && (r = WritePclWord(s, GraphicalOp::LineVisibility, 0)) != kOk) return r;
  if ((r = WritePclWord(s, GraphicalOp::FillStyle, static_cast<uint16_t>(style))) != kOk) return r;
  if ((r = WriteRectangle(s)) != kOk) return r;
  if (style == kSolid) r = WritePclWord(s, GraphicalOp::LineVisibility, 255);
  return r;
}

int16_t DecipointsToDots(int32_t v) {
  return vector::ClampToShort((int64_t{kRasterDpi} * v + 719) / 720);
}

}  // namespace

void SnapPclShading(int16_t* percent) {
  constexpr int16_t kLevels[] = {100, 90, 70, 45, 30, 15, 10, 2};
  for (int16_t level : kLevels) {
    if (*percent >= level) {
      *percent = level;
      return;
    }
  }
}

Result PclRasterResolution(PclReaderState* s) {
  for (const Group& g : ReadGroups(s)) {
    const int32_t dpi = TruncateReal(g.Signed());
    if (g.Is('R') && (dpi == 75 || dpi == 100 || dpi == 150 || dpi == 300)) {
      s->rasterResolution = static_cast<int16_t>(dpi);
    } else {
      WarnPcl(s);
    }
  }
  return kOk;
}

Result PclRasterStartEnd(PclReaderState* s) {
  for (const Group& g : ReadGroups(s)) {
    ClearSeedRow(s);
    const int32_t v = TruncateReal(g.Signed());
    if (g.Is('A') && v == 0) {
      s->leftMargin = PclOptionMargin(s, "PCLLEFTMARGIN", kDefaultMargin);
    } else if (g.Is('U')) {
      // Simple colour: one plane is monochrome; other counts are colour planes.
      if (v == 1) s->Clear(kColourRaster);
      else s->Set(kColourRaster);
    } else if (!g.Is('A') || v != 1) {
      WarnPcl(s);
    }
  }
  return kOk;
}

Result PclRasterRow(PclReaderState* s) {
  RowBatch batch(s);
  std::vector<Group> groups = ReadGroups(s);
  for (;;) {
    bool rows = false;
    for (const Group& g : groups) {
      const int32_t v = std::max(0, TruncateReal(g.Signed()));
      Result r = kOk;
      if (g.Is('M')) {
        if (v == 0 || v == 1 || v == 2 || v == 3 || v == 5) {
          s->rasterCompression = static_cast<int16_t>(v);
        } else {
          WarnPcl(s);
        }
      } else if ((g.letter == 'W' || g.Is('V')) && s->Has(kColourRaster)) {
        // Colour rows and planes are skipped by their counts.
        WarnPcl(s);
        SkipPclBytes(s, v);
        rows = true;
      } else if (g.letter == 'W') {
        r = TransferRow(s, &batch, v);
        rows = true;
      } else if (g.Is('Y')) {
        // Rows skipped down the page; the seed row starts again from white.
        if ((r = batch.Flush()) != kOk) return r;
        s->cursorY = Saturate32(s->cursorY + int64_t{kUnitsPerDot} * ScaleFactor(s) * v);
        ClearSeedRow(s);
        rows = true;
      } else {
        WarnPcl(s);
      }
      if (r != kOk) return r;
    }
    if (!rows || !TakeRowCommand(s)) break;
    if (Aborted(s->header)) return kErrUserAbort;
    groups = ReadGroups(s);
  }
  return batch.Flush();
}

Result PclConfigureColour(PclReaderState* s) {
  for (const Group& g : ReadGroups(s)) {
    if (g.letter != 'W') continue;  // palette entries and colour choices: no effect here
    // The image data configuration: its bytes are skipped; anything but one bit an index
    // by plane makes the rows colour.
    const int64_t count = std::max(0, TruncateReal(g.Signed()));
    uint8_t head[3] = {};
    const size_t got = ReadPclBytes(s, head, static_cast<size_t>(std::min<int64_t>(count, 3)));
    SkipPclBytes(s, count - static_cast<int64_t>(got));
    const bool monochrome = got == 3 && head[1] == 0 && head[2] == 1;
    if (monochrome) s->Clear(kColourRaster);
    else s->Set(kColourRaster);
    WarnPcl(s);
  }
  return kOk;
}

Result PclAreaFill(PclReaderState* s) {
  for (const Group& g : ReadGroups(s)) {
    const int32_t v = TruncateReal(g.Signed());
    Result r = kOk;
    switch (g.letter >= 'a' && g.letter <= 'z' ? g.letter - 32 : g.letter) {
      case 'A':
        s->rectangleWidth = vector::ClampToShort(v);
        break;
      case 'B':
        s->rectangleHeight = vector::ClampToShort(v);
        break;
      case 'H':
        s->rectangleWidth = DecipointsToDots(v);
        break;
      case 'V':
        s->rectangleHeight = DecipointsToDots(v);
        break;
      case 'D':
        s->fontId = vector::ClampToShort(v);
        break;
      case 'E':
        s->characterCode = vector::ClampToShort(v);
        break;
      case 'F':
        if (v != 0 && v != 1 && v != 2 && v != 4 && v != 5) WarnPcl(s);
        break;
      case 'G':
        s->fillId = vector::ClampToShort(v);
        break;
      case 'P':
        r = FillRectangle(s, v);
        break;
      default:
        WarnPcl(s);
        break;
    }
    if (r != kOk) return r;
  }
  return kOk;
}

}  // namespace krpls::formats::pcl
