// The GDI half's colours: the colour tables of the index layouts, what a colour shows as
// on each layout, logical palettes and the system palette of a palette display with its
// static colours.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/gdi.h"
#include "platform/gdi_internal.h"

namespace krpls::platform {

namespace {

using detail::DcRecord;
using detail::Dc;
using detail::GdiObject;
using detail::Obj;
using detail::ObjectKind;
using detail::Target;

// Packs a pixel as 0x00RRGGBB: Rgb(192, 220, 192) is 0xC0DCC0. A COLORREF has red in the low byte
// instead, so it must pass through PixelOf before it is compared with these values.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return r << 16 | g << 8 | b;
}

// The 20 static colours: system entries 0..9, then the last ten.
constexpr std::array<uint32_t, 20> kStatic = {
    Rgb(0, 0, 0),       Rgb(128, 0, 0),     Rgb(0, 128, 0),     Rgb(128, 128, 0),
    Rgb(0, 0, 128),     Rgb(128, 0, 128),   Rgb(0, 128, 128),   Rgb(192, 192, 192),
    Rgb(192, 220, 192), Rgb(166, 202, 240), Rgb(255, 251, 240), Rgb(160, 160, 164),
    Rgb(128, 128, 128), Rgb(255, 0, 0),     Rgb(0, 255, 0),     Rgb(255, 255, 0),
    Rgb(0, 0, 255),     Rgb(255, 0, 255),   Rgb(0, 255, 255),   Rgb(255, 255, 255)};

// The 16 standard colours of 4-bit layouts.
constexpr std::array<uint32_t, 16> kStandard = {
    Rgb(0, 0, 0),       Rgb(128, 0, 0),   Rgb(0, 128, 0),   Rgb(128, 128, 0),
    Rgb(0, 0, 128),     Rgb(128, 0, 128), Rgb(0, 128, 128), Rgb(128, 128, 128),
    Rgb(192, 192, 192), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
    Rgb(0, 0, 255),     Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255)};

// 8 bits without a palette: the static colours at their places, a 6 x 6 x 6 cube from
// entry 10 and 20 greys after it.
std::vector<uint32_t> FixedTable256() {
  // The parts fill the table exactly: statics in 0..9, the cube in 10..225, greys in 226..245 and
  // the other statics in 246..255.
  std::vector<uint32_t> table(256, 0);
  for (size_t i = 0; i < 10; ++i) {
    table[i] = kStatic[i];
    table[246 + i] = kStatic[10 + i];
  }
  // Red runs fastest, then green, then blue, in steps of 51. For i = 7 red and green are both 1 *
  // 51 and blue is 0, so entry 17 is (51, 51, 0).
  for (uint32_t i = 0; i < 216; ++i)
    table[10 + i] = Rgb(i % 6 * 51, i / 6 % 6 * 51, i / 36 * 51);
  // The greys run from 12 to 240, leaving out black and white, which the static colours already
  // supply.
  for (uint32_t i = 0; i < 20; ++i) table[226 + i] = Rgb(12 * (i + 1), 12 * (i + 1), 12 * (i + 1));
  return table;
}

uint32_t EntryColour(const PALETTEENTRY& e) {
  return Rgb(e.peRed, e.peGreen, e.peBlue);
}

// The inverse of EntryColour, with the flags set to 0. The casts keep the low byte of each shift.
PALETTEENTRY EntryOf(uint32_t pixel) {
  return PALETTEENTRY{static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
                      static_cast<uint8_t>(pixel), 0};
}

// Squared distance over the three channels; bits above 24 are ignored. The largest result is 3 *
// 255 * 255 = 195,075, so the searches can start from 1 << 30 and any colour will beat it.
int Distance(uint32_t a, uint32_t b) {
  const int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
  const int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
  const int db = int(a & 0xFF) - int(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

// The number of system palette entries: one bit on each of four planes gives 16, eight bits give
// 256. Deeper modes also report 256, so the palette code has a table to work on there.
size_t SystemSize() {
  const DisplayMode& mode = GetDisplayMode();
  const int bits = LayoutBitsPixel(mode.layout) * LayoutPlanes(mode.layout);
  return bits <= 8 ? size_t{1} << bits : 256;
}

// 20 on a 256-entry display; smaller palettes are static throughout, with 16 or 2 entries.
size_t StaticCount() {
  return std::min<size_t>(20, SystemSize());
}

// Static colour k (0 .. StaticCount - 1) of the display's static set.
uint32_t StaticColour(size_t k) {
  const size_t count = StaticCount();
  if (count == 20) return kStatic[k];
  if (count == 16) return kStandard[k];
  return k == 0 ? 0 : 0xFFFFFF;
}

// The system entry of static colour k.
size_t StaticEntry(size_t k) {
  // The first half sits at the bottom and the second at the top. With 256 entries, k = 9 stays at
  // 9 and k = 10 goes to 256 - 20 + 10 = 246. With 16 entries every k maps to itself.
  const size_t half = StaticCount() / 2;
  return k < half ? k : SystemSize() - StaticCount() + k;
}

// Gives null for a handle that is unknown, names another kind of object or has no palette data, so
// callers need just one test.
GdiObject* PaletteObj(HPALETTE palette) {
  GdiObject* o = Obj(palette);
  return o && o->kind == ObjectKind::kPalette && o->palette ? o : nullptr;
}

// The DC's palette, the default one when it went away.
GdiObject* PaletteOfDc(DcRecord& dc) {
  GdiObject* o = PaletteObj(dc.palette);
  return o ? o : PaletteObj(detail::G().stock[DEFAULT_PALETTE]);
}

std::vector<PALETTEENTRY> EntriesOf(const GdiObject& palette) {
  // The stock palette's entries are worked out on each call, so they follow the current display
  // mode.
  return palette.stock ? detail::DefaultPaletteEntries() : palette.palette->entries;
}

void SystemPaletteChanged(HWND from) {
  // Raising the generation makes the cached colour lists in StaticColours and LayoutColours
  // rebuild at their next use.
  ++detail::SystemPal().generation;
  // Posted, not sent: the windows repaint after the drawing that realised the palette.
  for (HWND hwnd : detail::TopLevelWindows())
    PostMessage(hwnd, WM_PALETTECHANGED, static_cast<WPARAM>(static_cast<uint32_t>(from)), 0);
}

// The colours a plain colour may show as on the palette display: its static entries.
const std::vector<uint32_t>& StaticColours() {
  // Cached until the generation moves. Whatever changes a system entry or which entries are static
  // must raise it, or this list goes stale. The returned reference shows the new contents after a
  // rebuild.
  static std::vector<uint32_t> colours;
  static uint32_t generation = 0;
  detail::SystemPalette& sys = detail::SystemPal();
  if (generation != sys.generation || colours.empty()) {
    colours.clear();
    for (size_t i = 0; i < sys.entries.size(); ++i)
      if (detail::IsStaticEntry(i)) colours.push_back(EntryColour(sys.entries[i]));
    generation = sys.generation;
  }
  return colours;
}

}  // namespace

namespace detail {

bool IsIndexLayout(PixelLayout layout) {
  return layout == PixelLayout::kMono1 || layout == PixelLayout::kPlanar4 ||
         layout == PixelLayout::kPacked4 || layout == PixelLayout::kIndex8;
}

const std::vector<uint32_t>& LayoutColours(PixelLayout layout, bool system) {
  // With system set, the layout is ignored and the live system palette is returned, cached by
  // generation. Otherwise the tables are fixed. The references stay valid, but a later call may
  // refill the system one.
  static const std::vector<uint32_t> mono = {0, 0xFFFFFF};
  static const std::vector<uint32_t> standard(kStandard.begin(), kStandard.end());
  static const std::vector<uint32_t> fixed = FixedTable256();
  if (system) {
    static std::vector<uint32_t> current;
    static uint32_t generation = 0;
    SystemPalette& sys = SystemPal();
    if (generation != sys.generation || current.size() != sys.entries.size()) {
      current.resize(sys.entries.size());
      for (size_t i = 0; i < sys.entries.size(); ++i) current[i] = EntryColour(sys.entries[i]);
      generation = sys.generation;
    }
    return current;
  }
  switch (layout) {
    case PixelLayout::kMono1:
      return mono;
    case PixelLayout::kPlanar4:
    case PixelLayout::kPacked4:
      return standard;
    // Reached by kIndex8 and by the layouts that hold no index; both get the 256-entry table.
    default:
      return fixed;
  }
}

// On a tie the lowest index wins, because only a smaller distance replaces the best. An empty list
// returns 0, so a caller must check for that before using the result as an index.
int NearestIndex(const std::vector<uint32_t>& colours, uint32_t pixel) {
  int best = 0, bestDistance = 1 << 30;
  for (size_t i = 0; i < colours.size(); ++i) {
    const int d = Distance(colours[i], pixel);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
      if (d == 0) break;
    }
  }
  return best;
}

uint32_t ShowPlain(const Target& t, uint32_t pixel) {
  pixel &= 0xFFFFFF;
  if (!IsIndexLayout(t.layout)) return QuantiseDirect(t.layout, pixel);
  // On the palette display only static entries are candidates. A plain colour therefore keeps its
  // look when programs realise palettes of their own.
  const std::vector<uint32_t>& colours =
      t.systemColours ? StaticColours() : LayoutColours(t.layout, false);
  if (colours.empty()) return pixel;
  return colours[static_cast<size_t>(NearestIndex(colours, pixel))];
}

// Element i of the result is what logical entry i looks like on the target. ShowColour and
// ImageColourMapper rely on it having the same length and order as the palette's entries.
std::vector<uint32_t> PaletteShown(DcRecord& dc, const Target& t) {
  GdiObject* palette = PaletteOfDc(dc);
  const std::vector<PALETTEENTRY> entries = palette ? EntriesOf(*palette) : DefaultPaletteEntries();
  std::vector<uint32_t> shown(entries.size());
  if (!t.systemColours) {
    for (size_t i = 0; i < entries.size(); ++i) shown[i] = ShowPlain(t, EntryColour(entries[i]));
    return shown;
  }
  const SystemPalette& sys = SystemPal();
  const std::vector<uint32_t>& system = LayoutColours(t.layout, true);
  const PaletteData* data = palette && !palette->stock ? palette->palette.get() : nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A realised entry shows whatever its system entry holds now, which may differ from its own
    // colour. The range checks matter because the system palette can change size with the display
    // mode after the palette was realised.
    if (data && data->realized && i < data->systemIndex.size() &&
        data->systemIndex[i] < sys.entries.size()) {
      shown[i] = EntryColour(sys.entries[data->systemIndex[i]]);
    } else {
      // An unrealised entry is matched against the whole system palette, not just the static
      // entries that a plain colour may use.
      shown[i] = system[static_cast<size_t>(NearestIndex(system, EntryColour(entries[i])))];
    }
  }
  return shown;
}

uint32_t ShowColour(DcRecord& dc, const Target& t, COLORREF color) {
  // The top byte of a COLORREF selects its meaning: 1 is a palette index in the low 16 bits, 2 is
  // an RGB value to be matched through the DC's palette, and other values are taken as plain RGB.
  const uint32_t kind = color >> 24;
  const uint32_t pixel = PixelOf(color & 0xFFFFFF);
  if (kind == 1) {
    const std::vector<uint32_t> shown = PaletteShown(dc, t);
    const size_t index = color & 0xFFFF;
    // An index past the end falls back to entry 0, and an empty palette gives black.
    return index < shown.size() ? shown[index] : (shown.empty() ? 0 : shown[0]);
  }
  if (kind == 2 && t.systemColours) {
    GdiObject* palette = PaletteOfDc(dc);
    if (palette) {
      const std::vector<PALETTEENTRY> entries = EntriesOf(*palette);
      // Two steps: find the nearest logical entry, then return what that entry shows as. Matching
      // the system palette directly could pick a colour the DC's palette does not contain.
      std::vector<uint32_t> logical(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) logical[i] = EntryColour(entries[i]);
      if (!logical.empty())
        return PaletteShown(dc, t)[static_cast<size_t>(NearestIndex(logical, pixel))];
    }
  }
  return ShowPlain(t, pixel);
}

ImageColourMapper::ImageColourMapper(DcRecord& dc, const Target& t) : t_(t) {
  if (t.layout == PixelLayout::kBgrx32 || t.layout == PixelLayout::kBgr24 ||
      t.layout == PixelLayout::kRgb24)
    return;
  // The 24 and 32-bit layouts returned above, where MapRow leaves pixels untouched. From here on
  // the tables are needed.
  direct_ = false;
  // A snapshot: realising or animating a palette later does not reach a mapper that already
  // exists. shown_ and logical_ come from the same palette, so an index into one fits the other.
  if (t.systemColours) shown_ = PaletteShown(dc, t);
  // Marks each slot empty. Pixels are masked to 24 bits before the lookup, so none can equal
  // 0xFFFFFFFF.
  keys_.assign(4096, 0xFFFFFFFFu);
  values_.assign(4096, 0);
  // The logical colours the image's colours are matched against.
  if (t.systemColours) {
    GdiObject* palette = PaletteOfDc(dc);
    const std::vector<PALETTEENTRY> entries = palette ? EntriesOf(*palette) : DefaultPaletteEntries();
    logical_.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) logical_[i] = EntryColour(entries[i]);
  }
}

void ImageColourMapper::MapRow(uint32_t* pixels, int count) {
  if (direct_) return;
  for (int i = 0; i < count; ++i) {
    const uint32_t pixel = pixels[i] & 0xFFFFFF;
    // The product wraps at 32 bits and the shift keeps its top 12, giving a slot in 0..4095 that
    // matches the table size. Pixel 1 lands in slot 2531. Colours that share a slot overwrite each
    // other, which costs a new search but never a wrong result.
    const size_t slot = (pixel * 2654435761u) >> 20;
    if (keys_[slot] == pixel) {
      pixels[i] = values_[slot];
      continue;
    }
    uint32_t shown = 0;
    if (!IsIndexLayout(t_.layout)) {
      shown = QuantiseDirect(t_.layout, pixel);
    } else if (t_.systemColours && !logical_.empty()) {
      shown = shown_[static_cast<size_t>(NearestIndex(logical_, pixel))];
    } else {
      shown = ShowPlain(t_, pixel);
    }
    keys_[slot] = pixel;
    values_[slot] = shown;
    pixels[i] = shown;
  }
}

namespace {

// The raw palette without the size check of SystemPal. ResetSystemPalette has to use it, because
// going through SystemPal would call the reset again without end.
SystemPalette& Storage() {
  static SystemPalette palette;
  return palette;
}

}  // namespace

SystemPalette& SystemPal() {
  SystemPalette& sys = Storage();
  // Filled on first use and rebuilt when the display mode changes the entry count. A rebuild drops
  // realised colours.
  if (sys.entries.size() != SystemSize()) ResetSystemPalette();
  return sys;
}

bool IsStaticEntry(size_t index) {
  const size_t size = SystemSize();
  // With SYSPAL_NOSTATIC only the first and last entries stay static: 0 and 255 out of 256.
  // Otherwise those are 0..9 and 246..255.
  const size_t count = Storage().use == SYSPAL_NOSTATIC ? std::min<size_t>(2, size) : StaticCount();
  return index < count / 2 || (index < size && index >= size - count / 2);
}

void ResetSystemPalette() {
  SystemPalette& sys = Storage();
  // Carried over the wipe and raised, so that caches filled earlier see a new number. Restarting
  // the count could match an old one and leave them stale.
  const uint32_t generation = sys.generation + 1;
  sys = SystemPalette{};
  sys.generation = generation;
  const size_t size = SystemSize();
  // Free entries start black, so a colour is always found at its static entry first.
  sys.entries.assign(size, PALETTEENTRY{0, 0, 0, 0});
  for (size_t k = 0; k < StaticCount(); ++k) sys.entries[StaticEntry(k)] = EntryOf(StaticColour(k));
  // Static entries are not marked as taken; code looking for a free entry has to test
  // IsStaticEntry as well.
  sys.taken.assign(size, 0);
}

std::vector<PALETTEENTRY> DefaultPaletteEntries() {
  std::vector<PALETTEENTRY> entries;
  const bool palette = GetDisplayMode().palette;
  // A palette display offers its own static set, which may be 16 or 2 colours; other displays get
  // all 20.
  const size_t count = palette ? StaticCount() : 20;
  for (size_t k = 0; k < count; ++k) entries.push_back(EntryOf(palette ? StaticColour(k) : kStatic[k]));
  return entries;
}

}  // namespace detail

namespace {

// Realises a logical palette into the system palette; the entries given new system
// entries, and whether any system entry changed.
unsigned RealizeInto(detail::PaletteData& palette, bool foreground, bool* changed) {
  detail::SystemPalette& sys = detail::SystemPal();
  const size_t size = sys.entries.size();
  // A foreground palette first frees every non-static entry and so has first choice. A background
  // one takes only what is still free. Other palettes keep their systemIndex, so their entries may
  // show different colours until they are realised again.
  if (foreground) {
    for (size_t i = 0; i < size; ++i)
      if (!detail::IsStaticEntry(i)) sys.taken[i] = 0;
  }
  unsigned mapped = 0;
  palette.systemIndex.assign(palette.entries.size(), 0);
  for (size_t e = 0; e < palette.entries.size(); ++e) {
    const PALETTEENTRY& entry = palette.entries[e];
    const uint32_t colour = EntryColour(entry);
    // Such an entry names a system entry instead of a colour, red being the low byte and green the
    // high one. Red 5 and green 1 make 261, which with 256 entries wraps to 5.
    if (entry.peFlags & PC_EXPLICIT) {
      palette.systemIndex[e] = static_cast<uint16_t>((entry.peRed | entry.peGreen << 8) % size);
      continue;
    }
    // size serves as "not found yet", since it is one past the last valid index. The steps below
    // run in order until one of them replaces it.
    size_t found = size;
    // An exact match shares an entry already in use, at no cost in free ones. Entries flagged
    // PC_NOCOLLAPSE or PC_RESERVED want their own, and a reserved system entry is never shared
    // because AnimatePalette may recolour it.
    if (!(entry.peFlags & (PC_NOCOLLAPSE | PC_RESERVED))) {
      for (size_t i = 0; i < size && found == size; ++i) {
        if ((detail::IsStaticEntry(i) || sys.taken[i]) && !(sys.entries[i].peFlags & PC_RESERVED) &&
            EntryColour(sys.entries[i]) == colour)
          found = i;
      }
    }
    for (size_t i = 0; i < size && found == size; ++i) {
      if (detail::IsStaticEntry(i) || sys.taken[i]) continue;
      found = i;
      PALETTEENTRY next = EntryOf(colour);
      next.peFlags = entry.peFlags & PC_RESERVED;
      // Only a real difference counts as a change. Realising the same palette again in the
      // foreground fills the same entries with the same values, so no WM_PALETTECHANGED goes out
      // and windows do not keep repainting in answer to each other.
      if (std::memcmp(&sys.entries[i], &next, sizeof next) != 0) *changed = true;
      sys.entries[i] = next;
      sys.taken[i] = 1;
      ++mapped;
    }
    // Nothing is free, so the entry settles for the nearest colour among static and taken entries,
    // again passing over reserved ones. It is not counted in mapped.
    if (found == size) {
      int best = 0, bestDistance = 1 << 30;
      for (size_t i = 0; i < size; ++i) {
        if (!(detail::IsStaticEntry(i) || sys.taken[i]) || (sys.entries[i].peFlags & PC_RESERVED))
          continue;
        const int d = Distance(EntryColour(sys.entries[i]), colour);
        if (d < bestDistance) {
          bestDistance = d;
          best = static_cast<int>(i);
        }
      }
      found = static_cast<size_t>(best);
    }
    palette.systemIndex[e] = static_cast<uint16_t>(found);
  }
  palette.realized = true;
  return mapped;
}

}  // namespace

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  // Accepts 1 to 256 entries; GetNearestPaletteIndex and others can then count on a new palette
  // not being empty.
  if (!palette || palette->palNumEntries == 0 || palette->palNumEntries > 256) return HPALETTE{};
  HGDIOBJ h = detail::NewObject(ObjectKind::kPalette);
  if (GdiObject* o = Obj(h)) {
    o->palette = std::make_unique<detail::PaletteData>();
    o->palette->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  }
  return h;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground) {
  DcRecord* rec = Dc(dc);
  if (!rec || !PaletteObj(palette)) return HPALETTE{};
  // The stock palette must exist before it can be returned as the previous one, which happens when
  // the DC's own palette is gone.
  detail::MakeStock();
  HPALETTE previous = PaletteObj(rec->palette) ? rec->palette : detail::G().stock[DEFAULT_PALETTE];
  rec->palette = palette;
  // Selecting only records the choice. System entries are assigned in RealizePalette, which reads
  // this flag to decide whether the palette may clear the others out.
  rec->paletteBackground = forceBackground;
  return previous;
}

unsigned RealizePalette(HDC dc) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0;
  const Target t = detail::TargetOf(*rec);
  GdiObject* palette = PaletteOfDc(*rec);
  // The stock palette never needs realising: its colours are the static ones, which already have
  // their entries.
  if (!t.systemColours || !palette || palette->stock) return 0;
  bool changed = false;
  const unsigned mapped = RealizeInto(*palette->palette, !rec->paletteBackground, &changed);
  if (changed) SystemPaletteChanged(rec->window);
  return mapped;
}

bool UnrealizeObject(HGDIOBJ object) {
  GdiObject* o = Obj(object);
  if (!o) return false;
  // Forgets the mapping so that colours are matched by nearness until the next RealizePalette.
  // Other kinds of object are accepted and left as they are.
  if (o->kind == ObjectKind::kPalette && o->palette) {
    o->palette->realized = false;
    o->palette->systemIndex.clear();
  }
  return true;
}

unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count, PALETTEENTRY* out) {
  GdiObject* o = PaletteObj(palette);
  if (!o) return 0;
  const std::vector<PALETTEENTRY> entries = EntriesOf(*o);
  // Without a buffer the call reports the palette's size, and start and count are ignored.
  if (!out) return static_cast<unsigned>(entries.size());
  unsigned copied = 0;
  // Stops at the end of the palette: with 20 entries, start 18 and count 5 copy two.
  for (size_t i = start; i < entries.size() && copied < count; ++i) out[copied++] = entries[i];
  return copied;
}

unsigned SetPaletteEntries(HPALETTE palette, unsigned start, unsigned count,
                           const PALETTEENTRY* entries) {
  GdiObject* o = PaletteObj(palette);
  if (!o || o->stock || !entries) return 0;
  // Only logical colours change. A realised palette keeps its systemIndex, so the new colours
  // reach the screen after the next RealizePalette.
  std::vector<PALETTEENTRY>& own = o->palette->entries;
  unsigned copied = 0;
  for (size_t i = start; i < own.size() && copied < count; ++i) own[i] = entries[copied++];
  return copied;
}

bool ResizePalette(HPALETTE palette, unsigned count) {
  GdiObject* o = PaletteObj(palette);
  if (!o || o->stock || count == 0 || count > 256) return false;
  // Added entries are black. The old mapping no longer fits the new length, so the palette counts
  // as unrealised until RealizePalette runs again.
  o->palette->entries.resize(count, PALETTEENTRY{0, 0, 0, 0});
  o->palette->realized = false;
  return true;
}

bool AnimatePalette(HPALETTE palette, unsigned start, unsigned count, const PALETTEENTRY* entries) {
  GdiObject* o = PaletteObj(palette);
  if (!o || o->stock || !entries) return false;
  detail::PaletteData& data = *o->palette;
  detail::SystemPalette& sys = detail::SystemPal();
  bool changed = false;
  for (unsigned k = 0; k < count && start + k < data.entries.size(); ++k) {
    PALETTEENTRY& own = data.entries[start + k];
    // Only entries created with PC_RESERVED may be animated; the others in the range are skipped,
    // though their places in the input still count.
    if (!(own.peFlags & PC_RESERVED)) continue;
    own.peRed = entries[k].peRed;
    own.peGreen = entries[k].peGreen;
    own.peBlue = entries[k].peBlue;
    // The logical colour is changed in any case. The system entry follows only on a palette
    // display and when the palette has been realised, since otherwise there is no mapping to write
    // through.
    if (GetDisplayMode().palette && data.realized && start + k < data.systemIndex.size() &&
        data.systemIndex[start + k] < sys.entries.size()) {
      PALETTEENTRY& system = sys.entries[data.systemIndex[start + k]];
      system.peRed = own.peRed;
      system.peGreen = own.peGreen;
      system.peBlue = own.peBlue;
      changed = true;
    }
  }
  // Raises the generation without SystemPaletteChanged: cached colours refresh, but no window is
  // sent WM_PALETTECHANGED for each animation step.
  if (changed) ++sys.generation;
  return true;
}

unsigned GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  GdiObject* o = PaletteObj(palette);
  if (!o) return 0xFFFFFFFFu;
  const std::vector<PALETTEENTRY> entries = EntriesOf(*o);
  std::vector<uint32_t> colours(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) colours[i] = EntryColour(entries[i]);
  // Searches the logical palette only, so the answer does not depend on the display or on whether
  // the palette is realised.
  return static_cast<unsigned>(detail::NearestIndex(colours, PixelOf(color & 0xFFFFFF)));
}

COLORREF GetNearestColor(HDC dc, COLORREF color) {
  DcRecord* rec = Dc(dc);
  if (!rec) return 0xFFFFFFFFu;
  const Target t = detail::TargetOf(*rec);
  // Goes through the same mapping as ShowColour, so palette-index and palette-RGB colours resolve
  // against the DC's palette, then converts the pixel back to a COLORREF.
  return ColorOfPixel(detail::ShowColour(*rec, t, color));
}

unsigned GetSystemPaletteEntries(HDC dc, unsigned start, unsigned count, PALETTEENTRY* out) {
  DcRecord* rec = Dc(dc);
  if (!rec || !GetDisplayMode().palette || rec->kind == detail::DcKind::kPrinter) return 0;
  const detail::SystemPalette& sys = detail::SystemPal();
  if (!out) return static_cast<unsigned>(sys.entries.size());
  unsigned copied = 0;
  for (size_t i = start; i < sys.entries.size() && copied < count; ++i) {
    out[copied] = sys.entries[i];
    // The PC_RESERVED mark is bookkeeping for RealizeInto, so callers see plain colours with no
    // flags.
    out[copied++].peFlags = 0;
  }
  return copied;
}

unsigned SetSystemPaletteUse(HDC dc, unsigned use) {
  DcRecord* rec = Dc(dc);
  if (!rec || !GetDisplayMode().palette || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC))
    return SYSPAL_ERROR;
  detail::SystemPalette& sys = detail::SystemPal();
  const unsigned previous = sys.use;
  // Asking for the current mode must leave everything alone: the loop below would reset static
  // colours and raise the generation for nothing.
  if (previous == use) return previous;
  sys.use = use;
  // Entries that stop being static become free; those that become static again get
  // their colours back.
  for (size_t k = 0; k < StaticCount(); ++k) {
    const size_t entry = StaticEntry(k);
    sys.taken[entry] = 0;
    if (use == SYSPAL_STATIC) sys.entries[entry] = EntryOf(StaticColour(k));
  }
  // The set of static entries has changed even where no colour did, so StaticColours must rebuild
  // its list.
  ++sys.generation;
  return previous;
}

unsigned GetSystemPaletteUse(HDC dc) {
  if (!Dc(dc) || !GetDisplayMode().palette) return SYSPAL_ERROR;
  return detail::SystemPal().use;
}

}  // namespace krpls::platform
