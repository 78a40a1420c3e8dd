/*
 * Produces character cells as byte masks. CellGlyph clamps the size, then takes one of three
 * paths: codes 0xB0 to 0xDF are drawn by DrawBox or DrawBlock, the blank codes give an empty mask,
 * and the rest are rendered by FromFace from an installed face. The face and its glyphs sit in one
 * cache for a single cell size, guarded by a lock, so asking for another size drops them.
 */
#include "platform/cell_font.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <mutex>

#include "platform/code_pages.h"
#include "platform/font_provider.h"

namespace krpls::platform::detail {
namespace {

constexpr uint8_t kFirstDrawn = 0xB0;  // shades, box drawing and blocks: 0xB0..0xDF
constexpr uint8_t kLastDrawn = 0xDF;
constexpr uint8_t kFirstBox = 0xB3;
constexpr int kMostCachedPixels = 128 * 128;

// Arms of the box-drawing characters 0xB3..0xDA: up, down, left, right; 1 a single
// line, 2 a double one.
constexpr const char* kBoxArms[] = {
    "1100", "1110", "1120", "2210", "0210", "0120", "2220", "2200", "0220", "2020",
    "2010", "1020", "0110", "1001", "1011", "0111", "1101", "0011", "1111", "1102",
    "2201", "2002", "0202", "2022", "0222", "2202", "0022", "2222", "1022", "2011",
    "0122", "0211", "2001", "1002", "0102", "0201", "2211", "1122", "1010", "0101"};

// DrawBox relies on this order: it indexes the arm strings with it, and a ^ 1 turns an arm into
// its opposite (0 and 1, 2 and 3).
enum Arm { kUp, kDown, kLeft, kRight };

// Keeps a reference to the caller's vector, so the vector must outlive the Mask. Construction
// replaces the old content with zeros.
class Mask {
 public:
  Mask(int width, int height, std::vector<uint8_t>* bits) : w_(width), h_(height), bits_(*bits) {
    bits_.assign(static_cast<size_t>(w_) * static_cast<size_t>(h_), 0);
  }
  // Pixels outside the cell are dropped, and the callers count on it: in a 1 x 1 cell the strokes
  // of a double line fall at -1 and 1.
  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) bits_[static_cast<size_t>(y) * w_ + x] = 1;
  }
  void Rect(int x0, int y0, int x1, int y1) {  // inclusive, either order
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
      for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) Set(x, y);
    }
  }

 private:
  int w_;
  int h_;
  std::vector<uint8_t>& bits_;
};

// A line of thickness t along one axis through `across`, from `from` to `to`.
void Line(Mask& m, bool vertical, int across, int from, int to, int t) {
  const int a0 = across - t / 2, a1 = a0 + t - 1;
  if (vertical) {
    m.Rect(a0, from, a1, to);
  } else {
    m.Rect(from, a0, to, a1);
  }
}

void DrawBox(Mask& m, const char* arms, int w, int h) {
  // A 12 x 24 cell gets t = 1 and g = 2, so a double vertical line has its strokes at x = 4 and x
  // = 8.
  const int t = std::max(1, std::min(w, h) / 16);
  const int g = std::max(1, std::min(w, h) / 6);  // half the distance of a double line
  const int cx = w / 2, cy = h / 2;
  auto arm = [&](int a) { return arms[a] - '0'; };
  for (int a = kUp; a <= kRight; ++a) {
    const int kind = arm(a);
    if (kind == 0) continue;
    const bool vertical = a == kUp || a == kDown;
    const int toward = (a == kUp || a == kLeft) ? -1 : 1;  // from the centre to this arm's edge
    const int edge = toward < 0 ? 0 : (vertical ? h - 1 : w - 1);
    const int along = vertical ? cy : cx;
    const int across = vertical ? cx : cy;
    const int opposite = a ^ 1;
    const int sideBefore = vertical ? kLeft : kUp, sideAfter = vertical ? kRight : kDown;
    const bool doublePerpendicular = arm(sideBefore) == 2 || arm(sideAfter) == 2;
    if (kind == 1) {
      int end = along;
      if (doublePerpendicular) {
        // Through a double line stop at its near stroke; round a corner reach its far one.
        const bool through = arm(sideBefore) != 0 && arm(sideAfter) != 0;
        end = along + (through ? toward : -toward) * g;
      }
      Line(m, vertical, across, edge, end, t);
      continue;
    }
    // Each stroke gets its own end. In 0xC9 ("0202") at 12 x 24 the down arm's right stroke starts
    // at y = 14, on the right arm's lower stroke, and its left stroke at y = 10, on the upper one.
    for (int side : {sideBefore, sideAfter}) {
      const int sign = side == sideBefore ? -1 : 1;
      const int other = side == sideBefore ? sideAfter : sideBefore;
      int end = along;
      if (arm(side) != 0) {
        end = along + toward * (arm(side) == 2 ? g : 0);
      } else if (arm(opposite) == 0 && arm(other) != 0) {
        end = along - toward * (arm(other) == 2 ? g : 0);  // the outer stroke of a corner
      }
      Line(m, vertical, across + sign * g, edge, end, t);
    }
  }
}

void DrawBlock(Mask& m, uint8_t code, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool ink = false;
      // The shades ink one, two and three pixels of each 2 x 2 square. The halves split at h / 2
      // or w / 2, so with h = 15 the upper one has 7 rows and the lower one 8, with no row shared
      // or left out.
      switch (code) {
        case 0xB0: ink = x % 2 == 0 && y % 2 == 0; break;
        case 0xB1: ink = (x + y) % 2 == 0; break;
        case 0xB2: ink = !(x % 2 == 1 && y % 2 == 1); break;
        case 0xDB: ink = true; break;
        case 0xDC: ink = y >= h / 2; break;
        case 0xDD: ink = x < w / 2; break;
        case 0xDE: ink = x >= w / 2; break;
        case 0xDF: ink = y < h / 2; break;
        default: break;
      }
      if (ink) m.Set(x, y);
    }
  }
}

// A monospaced face of the installed ones, the DejaVu one where there is it.
const FaceDescription* MonospacedFace(const std::vector<FaceDescription>& faces) {
  // The result points into faces, so that vector must stay alive while it is used.
  const FaceDescription* chosen = nullptr;
  for (const FaceDescription& f : faces) {
    if (f.fontType != kFontTypeTrueType || f.logPitchAndFamily != kLogFontFixedPitch) continue;
    if (f.family == "DejaVu Sans Mono") return &f;
    if (!chosen) chosen = &f;
  }
  return chosen;
}

// The face and the glyphs of the last cell size asked for.
struct CellCache {
  std::mutex lock;
  int width = 0;
  int height = 0;
  std::unique_ptr<FontFace> face;
  std::array<std::vector<uint8_t>, 256> glyphs;
  // made marks a code already tried and found the outcome, so a character the face lacks is not
  // tried again at this size.
  std::bitset<256> made;
  std::bitset<256> found;
};

bool FromFace(const FontFace& face, uint8_t code, int w, int h, std::vector<uint8_t>* bits) {
  GlyphBitmap glyph;
  if (!face.RenderCharacterBitmap(CodePage437ToUnicode(code), 0, &glyph)) return false;
  Mask m(w, h, bits);
  const int penX = (w - glyph.cellIncX) / 2;
  const int baseline = face.Metrics().ascent;
  for (int row = 0; row < glyph.rows; ++row) {
    for (int col = 0; col < glyph.width; ++col) {
      // Rows lie pitch bytes apart with the leftmost pixel in the top bit: col 10 is bit 0x20 of
      // byte 1.
      const uint8_t byte = glyph.bits[static_cast<size_t>(row) * glyph.pitch + col / 8];
      if (byte & (0x80 >> (col % 8))) m.Set(penX + glyph.originX + col, baseline - glyph.originY + row);
    }
  }
  return true;
}

}  // namespace

bool CellGlyph(uint8_t code, int width, int height, std::vector<uint8_t>* mask) {
  // The mask has the clamped size: a width of 2000 gives rows of 1024 bytes.
  const int w = std::clamp(width, 1, kMaxCellExtent), h = std::clamp(height, 1, kMaxCellExtent);
  if (code >= kFirstDrawn && code <= kLastDrawn) {
    Mask m(w, h, mask);
    if (code >= kFirstBox && code < kFirstBox + std::size(kBoxArms)) {
      DrawBox(m, kBoxArms[code - kFirstBox], w, h);
    } else {
      DrawBlock(m, code, w, h);
    }
    return true;
  }
  if (code == 0 || code == ' ' || code == 0xFF) {
    Mask m(w, h, mask);
    return true;
  }
  static CellCache cache;
  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.width != w || cache.height != h) {
    // The size is recorded before the face is opened, so a failure to get one also holds until
    // another size is asked for.
    cache.width = w;
    cache.height = h;
    cache.made.reset();
    cache.found.reset();
    for (auto& g : cache.glyphs) g.clear();
    const std::vector<FaceDescription> faces = ListFaces();
    const FaceDescription* face = MonospacedFace(faces);
    cache.face = face ? FontFace::Open(*face, h, w) : nullptr;
  }
  if (!cache.face) return false;
  // Larger cells are rendered straight into the caller's vector on each call, which keeps big
  // glyphs out of the cache; 128 x 128 is still cached.
  if (w * h > kMostCachedPixels) return FromFace(*cache.face, code, w, h, mask);
  if (!cache.made[code]) {
    cache.made[code] = true;
    cache.found[code] = FromFace(*cache.face, code, w, h, &cache.glyphs[code]);
  }
  if (!cache.found[code]) return false;
  *mask = cache.glyphs[code];
  return true;
}

}  // namespace krpls::platform::detail
