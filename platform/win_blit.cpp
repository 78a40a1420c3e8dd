// The blit engine: raster operations of pattern, source and destination, stretching by
// nearest sample with mirroring, a DC's pixels as a source; BitBlt, StretchBlt, PatBlt
// and the stretch mode, and ScrollWindow, which moves a window's pixels.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

namespace {

using detail::BlitFits;
using detail::BlitSource;
using detail::DcRecord;
using detail::Dc;
using detail::GdiObject;
using detail::LogicalToDevice;
using detail::Obj;
using detail::RopUsesSource;
using detail::RunBlit;
using detail::Target;
using detail::TargetOf;

uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(code >> i & 1)) continue;
    result |= (i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d);
  }
  return result & 0xFFFFFF;
}

bool RopUsesPattern(uint8_t code) {
  return ((code >> 4) & 0x0F) != (code & 0x0F);
}

// Source coordinate of destination positions first .. first + count - 1 of destination:
// nearest sample, mirrored when asked.
std::vector<int> SampleMap(int first, int count, int destination, int source, bool mirror) {
  std::vector<int> map(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    const int64_t i = first + k;
    const int j = destination == source
                      ? static_cast<int>(i)
                      : static_cast<int>((2 * i + 1) * source / (2 * int64_t{destination}));
    map[static_cast<size_t>(k)] = mirror ? source - 1 - j : j;
  }
  return map;
}

// Sizes and coordinates beyond these are refused rather than wrapped.
constexpr int64_t kMaxBlitSide = 1 << 20;
constexpr int64_t kMaxBlitCoordinate = 1 << 28;

}  // namespace

namespace detail {

bool RopUsesSource(uint8_t code) {
  return ((code >> 2) & 0x33) != (code & 0x33);
}

bool BlitFits(int64_t x, int64_t y, int64_t width, int64_t height) {
  return std::abs(width) <= kMaxBlitSide && std::abs(height) <= kMaxBlitSide &&
         std::abs(x) <= kMaxBlitCoordinate && std::abs(y) <= kMaxBlitCoordinate;
}

bool RunBlit(DcRecord& dc, int x, int y, int width, int height, BlitSource* source,
             int srcWidth, int srcHeight, uint32_t rop) {
  Target t = TargetOf(dc);
  if (!t.surface) return false;
  const auto code = static_cast<uint8_t>(rop >> 16);
  if (RopUsesSource(code) && !source) return false;
  if (!BlitFits(x, y, width, height) || !BlitFits(0, 0, srcWidth, srcHeight)) return false;
  const bool mirrorX = (width < 0) != (srcWidth < 0);
  const bool mirrorY = (height < 0) != (srcHeight < 0);
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  srcWidth = std::abs(srcWidth);
  srcHeight = std::abs(srcHeight);
  if (width == 0 || height == 0 || (source && (srcWidth == 0 || srcHeight == 0))) return true;
  uint32_t pattern = 0;
  if (RopUsesPattern(code)) {
    GdiObject* brush = Obj(dc.brush);
    if (!brush || brush->style == PS_NULL) return true;
    pattern = detail::ShowColour(dc, t, brush->color);
  }
  // The destination rectangle in surface coordinates, clipped; (x0, y0) its corner.
  const int x0 = x + t.origin.x, y0 = y + t.origin.y;
  const int left = std::max(t.clip.left, x0);
  const int top = std::max(t.clip.top, y0);
  const int right = std::min(t.clip.right, x0 + width);
  const int bottom = std::min(t.clip.bottom, y0 + height);
  if (left >= right || top >= bottom) return true;
  std::vector<int> columns, rows;
  if (source) {
    columns = SampleMap(left - x0, right - left, width, srcWidth, mirrorX);
    rows = SampleMap(top - y0, bottom - top, height, srcHeight, mirrorY);
  }
  const bool copy = code == 0xCC;
  const bool halftone = source && source->halftone;
  for (int sy = top; sy < bottom; ++sy) {
    const uint32_t* in = nullptr;
    if (source) {
      in = source->Row(rows[static_cast<size_t>(sy - top)]);
      if (!in) continue;
    }
    uint32_t* out = t.surface->pixels.data() + size_t(sy) * size_t(t.surface->width);
    const uint8_t* thresholds = detail::Painter::DitherRow(sy);
    if (halftone && copy) {
      for (int sx = left; sx < right; ++sx) {
        const int column = columns[static_cast<size_t>(sx - left)];
        if (column < source->columnBegin || column >= source->columnEnd) continue;
        out[sx] = in[column] > thresholds[sx & 7] ? 0xFFFFFF : 0;
      }
      continue;
    }
    for (int sx = left; sx < right; ++sx) {
      uint32_t s = 0;
      if (source) {
        const int column = columns[static_cast<size_t>(sx - left)];
        if (column < source->columnBegin || column >= source->columnEnd) continue;
        s = in[column];
        if (halftone) s = s > thresholds[sx & 7] ? 0xFFFFFF : 0;
      }
      if (copy) {
        out[sx] = s;
        continue;
      }
      out[sx] = detail::ShowPlain(t, Rop3(code, pattern, s, out[sx]));
    }
  }
  detail::Touch(t, RECT{left, top, right, bottom});
  return true;
}

}  // namespace detail

namespace {

// A DC's surface as blit source.
class DcSource : public BlitSource {
 public:
  DcSource(DcRecord& source, const RECT& device, DcRecord& destination)
      : t_(TargetOf(source)), left_(device.left), top_(device.top) {
    width = device.right - device.left;
    height = device.bottom - device.top;
    if (!t_.surface) return;
    columnBegin = std::clamp(t_.clip.left - t_.origin.x - left_, 0, width);
    columnEnd = std::clamp(t_.clip.right - t_.origin.x - left_, columnBegin, width);
    Target dest = TargetOf(destination);
    destLayout_ = dest.layout;
    const bool srcMono = t_.layout == PixelLayout::kMono1;
    const bool destMono = dest.layout == PixelLayout::kMono1;
    if (srcMono && !destMono) {
      mode_ = Mode::kMonoToColour;
      foreground_ = detail::ShowColour(destination, dest, destination.textColor);
      background_ = detail::ShowColour(destination, dest, destination.bkColor);
    } else if (!srcMono && destMono) {
      mode_ = Mode::kColourToMono;
      background_ = detail::ShowColour(source, t_, source.bkColor);
    } else if (t_.layout != dest.layout || t_.systemColours != dest.systemColours) {
      mode_ = Mode::kMapped;
      mapper_ = std::make_unique<detail::ImageColourMapper>(destination, destTarget_ = dest);
    }
    row_.resize(static_cast<size_t>(width));
  }
  bool ok() const { return t_.surface != nullptr; }

  const uint32_t* Row(int row) override {
    const int sy = top_ + row + t_.origin.y;
    if (sy < t_.clip.top || sy >= t_.clip.bottom) return nullptr;
    if (row == cached_) return row_.data();
    cached_ = row;
    const int count = columnEnd - columnBegin;
    if (count <= 0) return row_.data();
    const uint32_t* in = t_.surface->pixels.data() + size_t(sy) * size_t(t_.surface->width) +
                         (left_ + columnBegin + t_.origin.x);
    uint32_t* out = row_.data() + columnBegin;
    switch (mode_) {
      case Mode::kCopy:
        std::copy(in, in + count, out);
        break;
      case Mode::kMonoToColour:
        for (int i = 0; i < count; ++i) out[i] = in[i] ? background_ : foreground_;
        break;
      case Mode::kColourToMono:
        for (int i = 0; i < count; ++i) out[i] = in[i] == background_ ? 0xFFFFFF : 0;
        break;
      case Mode::kMapped:
        std::copy(in, in + count, out);
        mapper_->MapRow(out, count);
        break;
    }
    return row_.data();
  }

 private:
  enum class Mode { kCopy, kMonoToColour, kColourToMono, kMapped };
  Target t_;
  Target destTarget_;
  int left_, top_;
  PixelLayout destLayout_ = PixelLayout::kBgrx32;
  Mode mode_ = Mode::kCopy;
  uint32_t foreground_ = 0, background_ = 0;
  std::unique_ptr<detail::ImageColourMapper> mapper_;
  std::vector<uint32_t> row_;
  int cached_ = -1;
};

}  // namespace

// --- Blits ---

bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                int srcWidth, int srcHeight, uint32_t rop) {
  DcRecord* d = Dc(dest);
  if (!d) return false;
  const POINT a = LogicalToDevice(*d, x, y);
  const POINT b = LogicalToDevice(*d, int64_t{x} + width, int64_t{y} + height);
  const auto code = static_cast<uint8_t>(rop >> 16);
  if (!RopUsesSource(code)) return RunBlit(*d, a.x, a.y, b.x - a.x, b.y - a.y, nullptr, 0, 0, rop);
  DcRecord* s = Dc(source);
  if (!s) return false;
  const POINT sa = LogicalToDevice(*s, sx, sy);
  const POINT sb = LogicalToDevice(*s, int64_t{sx} + srcWidth, int64_t{sy} + srcHeight);
  if (!BlitFits(sa.x, sa.y, int64_t{sb.x} - sa.x, int64_t{sb.y} - sa.y)) return false;
  const RECT device{std::min(sa.x, sb.x), std::min(sa.y, sb.y), std::max(sa.x, sb.x),
                    std::max(sa.y, sb.y)};
  DcSource from(*s, device, *d);
  if (!from.ok()) return false;
  return RunBlit(*d, a.x, a.y, b.x - a.x, b.y - a.y, &from, sb.x - sa.x, sb.y - sa.y, rop);
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
            uint32_t rop) {
  return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

bool PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop) {
  const auto code = static_cast<uint8_t>(rop >> 16);
  if (RopUsesSource(code)) return false;
  return StretchBlt(dc, x, y, width, height, HDC{}, 0, 0, 0, 0, rop);
}

int SetStretchBltMode(HDC dc, int mode) {
  DcRecord* rec = Dc(dc);
  if (!rec || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return std::exchange(rec->stretchMode, mode);
}

int GetStretchBltMode(HDC dc) {
  DcRecord* rec = Dc(dc);
  return rec ? rec->stretchMode : 0;
}

// --- Scrolling ---

bool ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  RECT client{};
  GetClientRect(hwnd, &client);
  auto intersect = [](RECT a, const RECT& b) {
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    if (a.right < a.left) a.right = a.left;
    if (a.bottom < a.top) a.bottom = a.top;
    return a;
  };
  const RECT area = intersect(scroll ? *scroll : client, client);
  const RECT limit = intersect(clip ? *clip : client, client);
  if (area.right <= area.left || area.bottom <= area.top) return true;
  HDC dc = GetDC(hwnd);
  DcRecord* rec = Dc(dc);
  if (rec) {
    // Copied through a row buffer so overlapping source and destination do not mix.
    Target t = TargetOf(*rec);
    if (t.surface) {
      const RECT moved = intersect(
          RECT{area.left + dx, area.top + dy, area.right + dx, area.bottom + dy}, limit);
      const int width = moved.right - moved.left;
      std::vector<uint32_t> row(static_cast<size_t>(std::max(width, 0)));
      auto inside = [&](int sx, int sy) {
        return sx >= t.clip.left && sx < t.clip.right && sy >= t.clip.top && sy < t.clip.bottom;
      };
      const int first = dy > 0 ? moved.bottom - 1 : moved.top;
      const int step = dy > 0 ? -1 : 1;
      for (int y = first; width > 0 && y >= moved.top && y < moved.bottom; y += step) {
        const int fromY = y - dy + t.origin.y, toY = y + t.origin.y;
        for (int x = moved.left; x < moved.right; ++x) {
          const int fromX = x - dx + t.origin.x;
          row[static_cast<size_t>(x - moved.left)] =
              inside(fromX, fromY) ? t.surface->At(fromX, fromY) : 0;
        }
        for (int x = moved.left; x < moved.right; ++x) {
          const int toX = x + t.origin.x;
          if (inside(x - dx + t.origin.x, fromY) && inside(toX, toY))
            t.surface->pixels[size_t(toY) * size_t(t.surface->width) + size_t(toX)] =
                row[static_cast<size_t>(x - moved.left)];
        }
      }
      detail::Touch(t, RECT{moved.left + t.origin.x, moved.top + t.origin.y,
                            moved.right + t.origin.x, moved.bottom + t.origin.y});
    }
  }
  ReleaseDC(hwnd, dc);
  // The pending update area moves with the pixels.
  w = detail::FindWindowRecord(hwnd);
  if (w && w->hasUpdate) {
    w->update = RECT{w->update.left + dx, w->update.top + dy, w->update.right + dx,
                     w->update.bottom + dy};
  }
  // What the move uncovered.
  RECT exposedX{}, exposedY{};
  if (dx > 0) exposedX = RECT{area.left, area.top, std::min(area.right, area.left + dx), area.bottom};
  if (dx < 0) exposedX = RECT{std::max(area.left, area.right + dx), area.top, area.right, area.bottom};
  if (dy > 0) exposedY = RECT{area.left, area.top, area.right, std::min(area.bottom, area.top + dy)};
  if (dy < 0) exposedY = RECT{area.left, std::max(area.top, area.bottom + dy), area.right, area.bottom};
  for (const RECT& r : {exposedX, exposedY}) {
    const RECT shown = intersect(r, limit);
    if (shown.right > shown.left && shown.bottom > shown.top) InvalidateRect(hwnd, &shown, true);
  }
  return true;
}

}  // namespace krpls::platform
