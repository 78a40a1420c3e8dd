/*
 * Chooses the logical palette an image view shows on a display of at most 8 bits per pixel and
 * reports the colours its entries end up with; deeper displays take a shorter path with the
 * image's own colours. All state hangs from one manager, which has to be created first: the
 * colours read back from the system palette, caches for the engine, and a list of prepared views.
 * PrepareImagePalette picks a path by mode; the paths realise colours, read back what the system
 * palette then holds and fit the image to it. Taking the full system palette also changes the
 * desktop's colours until they are restored.
 */
#include "view/palette_manager.h"

#include <strings.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "platform/gdi.h"
#include "platform/win.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"
#include "raster/palette_optimize.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::view {
namespace {

// The view pointer serves only as a key and is not dereferenced. ForgetImagePalette has to run
// when a view goes away, or a new view at the same address would inherit its flag.
struct RegistryEntry {
  const View* view;
  int16_t realised;
};

// Owns the blocks it points to. They must come from the core allocator, since Free hands them to
// core::MemFree. The views in the registry are not owned.
struct PaletteManager {
  // RGB triples of what the display shows, one for each of its 2^displayBits entries; null until a
  // path or a caller supplies them.
  uint8_t* displayPalette = nullptr;
  uint8_t* inverseMap = nullptr;
  uint16_t* runLengths = nullptr;
  int32_t* runValues = nullptr;
  // The room in both run arrays, as told by whoever set them; it is not derived from the blocks.
  uint16_t runCapacity = 0;
  int16_t mode = kPaletteFixed;
  int16_t displayBits = 0;
  std::vector<RegistryEntry> registry;
  uint32_t* savedColours = nullptr;   // 19 values while the system palette is taken
  uint32_t* forcedColours = nullptr;  // what replaced them
};

PaletteManager* g_manager = nullptr;

void Free(void* block) {
  if (block) (void)core::MemFree(block);
}

// Keeps block in slot, freeing what the slot held unless it is the same block.
template <typename T>
void Replace(T*& slot, T* block) {
  if (slot != block) Free(slot);
  slot = block;
}

void DropDisplayPalette() {
  if (!g_manager) return;
  Replace(g_manager->displayPalette, static_cast<uint8_t*>(nullptr));
  Replace(g_manager->inverseMap, static_cast<uint8_t*>(nullptr));
}

// --- Engine entry points ---

int HostPaletteMode() {
  return GetPaletteMode();
}
// Count and pointer agree: either 2^bits entries and a palette, or 0 and null. At 8 bits the count
// is 256; above 8 bits it is 0 even if a palette is held.
const uint8_t* HostMergedPalette(uint32_t* entries) {
  const uint8_t* palette = GetMergedPalette();
  const int16_t bits = GetDisplayBitsPerPixel();
  *entries = palette && bits > 0 && bits <= 8 ? uint32_t{1} << bits : 0;
  return *entries ? palette : nullptr;
}
// Without a manager the map is not taken over and null says so, whereas SetCachedInverseColorMap
// returns its argument either way.
uint8_t* HostSetInverseMap(uint8_t* map) {
  return g_manager ? SetCachedInverseColorMap(map) : nullptr;
}
size_t HostArraySize() {
  return GetCachedProcessorArraySize();
}
bool HostSetArrays(uint16_t* lengths, int32_t* values, size_t capacity) {
  // The capacity is stored in 16 bits, so a larger one is refused before either array changes
  // hands. On false the caller still owns both.
  if (!g_manager || capacity > UINT16_MAX) return false;
  SetCachedProcessorArrayA(lengths);
  SetCachedProcessorArrayB(values);
  SetCachedProcessorArraySize(static_cast<uint16_t>(capacity));
  return true;
}

}  // namespace

int16_t PaletteModeFromText(const char* text) {
  // Null and unknown text both mean the fixed palette; case does not matter.
  if (!text) return kPaletteFixed;
  if (strcasecmp(text, "VAR") == 0) return kPaletteVariable;
  if (strcasecmp(text, "SVAR") == 0) return kPaletteFullSystem;
  if (strcasecmp(text, "AUTO") == 0) return kPaletteAutomatic;
  return kPaletteFixed;
}

int InitPaletteManager(int16_t displayBits) {
  // A second call succeeds but leaves the existing manager and its depth alone;
  // SetDisplayBitsPerPixel is the way to change the depth.
  if (g_manager) return 0;
  g_manager = new (std::nothrow) PaletteManager;
  if (!g_manager) return -1007;
  g_manager->displayBits = displayBits;
  return 0;
}

// Frees the saved system colours without setting them again, so RestoreSystemColors has to come
// first while they are taken.
void FreePaletteManager() {
  if (!g_manager) return;
  DropDisplayPalette();
  Free(g_manager->runLengths);
  Free(g_manager->runValues);
  Free(g_manager->savedColours);
  Free(g_manager->forcedColours);
  delete g_manager;
  g_manager = nullptr;
}

bool PaletteManagerExists() {
  return g_manager != nullptr;
}

int16_t GetPaletteMode() {
  return g_manager ? g_manager->mode : kPaletteFixed;
}
void SetPaletteMode(int16_t mode) {
  if (!g_manager) return;
  // The fixed path builds a display palette only when none is held, so colours left by another
  // mode have to go here or they would be taken for the fixed ones.
  if (g_manager->mode != kPaletteFixed && mode == kPaletteFixed) DropDisplayPalette();
  g_manager->mode = mode;
}
int16_t GetDisplayBitsPerPixel() {
  return g_manager ? g_manager->displayBits : 0;
}
void SetDisplayBitsPerPixel(int16_t bits) {
  if (g_manager) g_manager->displayBits = bits;
}

uint8_t* GetMergedPalette() {
  return g_manager ? g_manager->displayPalette : nullptr;
}
// The manager owns palette from here on and frees the one it replaces. Without a manager the
// pointer is not kept and stays the caller's.
void SetMergedPalette(uint8_t* palette) {
  if (g_manager) Replace(g_manager->displayPalette, palette);
}
uint8_t* GetCachedInverseColorMap() {
  return g_manager ? g_manager->inverseMap : nullptr;
}
uint8_t* SetCachedInverseColorMap(uint8_t* map) {
  if (g_manager) Replace(g_manager->inverseMap, map);
  return map;
}
uint16_t* GetCachedProcessorArrayA() {
  return g_manager ? g_manager->runLengths : nullptr;
}
void SetCachedProcessorArrayA(uint16_t* lengths) {
  if (g_manager) Replace(g_manager->runLengths, lengths);
}
int32_t* GetCachedProcessorArrayB() {
  return g_manager ? g_manager->runValues : nullptr;
}
void SetCachedProcessorArrayB(int32_t* values) {
  if (g_manager) Replace(g_manager->runValues, values);
}
uint16_t GetCachedProcessorArraySize() {
  return g_manager ? g_manager->runCapacity : 0;
}
void SetCachedProcessorArraySize(uint16_t capacity) {
  if (g_manager) g_manager->runCapacity = capacity;
}

int PaletteNeedsPreparing(const View* view) {
  if (!view) return 1;
  // An image deeper than 8 bits has no palette to prepare, whatever the registry says: 8 bits in 3
  // planes make 24. At 8 bits or less, a view that is not registered counts as unprepared.
  if (view->bitsPerPixel * view->planes > 8) return 0;
  if (!g_manager) return 1;
  for (const RegistryEntry& e : g_manager->registry) {
    if (e.view == view) return e.realised == 1 ? 0 : 1;
  }
  return 1;
}

int RegisterImagePalette(const View* view, int16_t flag) {
  if (!view) return 0;
  if (!g_manager) return -1007;
  auto& registry = g_manager->registry;
  // An existing entry is updated in place, so a view has at most one, and ForgetImagePalette or a
  // flag change reaches all there is about it.
  const auto found = std::find_if(registry.begin(), registry.end(),
                                  [&](const RegistryEntry& e) { return e.view == view; });
  if (found != registry.end()) {
    found->realised = flag;
    return 0;
  }
  // Running out of memory becomes a return code here, like the other failures, instead of an
  // exception.
  try {
    registry.push_back({view, flag});
  } catch (const std::bad_alloc&) {
    return -1007;
  }
  return 0;
}

void ClearImagePaletteFlags() {
  if (!g_manager) return;
  // The entries stay and only their flags fall, so registered views of up to 8 bits ask to be
  // prepared again.
  for (RegistryEntry& e : g_manager->registry) e.realised = 0;
}

void ForgetImagePalette(const View* view) {
  if (!g_manager) return;
  std::erase_if(g_manager->registry, [&](const RegistryEntry& e) { return e.view == view; });
}

namespace {

constexpr int kSystemColourCount = 19;
// SetSysColors takes the element numbers as an array parallel to the colours, so 0 to 18 are spelt
// out.
constexpr std::array<int, kSystemColourCount> kElements = {0,  1,  2,  3,  4,  5,  6,  7,  8, 9,
                                                           10, 11, 12, 13, 14, 15, 16, 17, 18};
// White (1) or black (0) for elements 0..18 while the system palette is taken.
constexpr std::array<uint8_t, kSystemColourCount> kForcedWhite = {1, 1, 0, 1, 1, 1, 0, 0, 0, 1,
                                                                  0, 1, 1, 0, 1, 0, 0, 0, 1};

}  // namespace

namespace {

// The device context the system palette is taken and given back on.
struct TakingDc {
  // view must stay declared before dc, whose initialiser reads it. It also decides the release: a
  // view's DC and the screen's DC go back through different calls.
  View* view = GetActiveView();
  platform::HDC dc = view ? GetViewDC(view) : platform::GetDC(platform::kNoWindow);
  ~TakingDc() {
    if (view) {
      ReleaseViewDC(view, dc);
    } else {
      platform::ReleaseDC(platform::kNoWindow, dc);
    }
  }
};

// White and black, realised to make the system palette's use take effect.
platform::HPALETTE CreateWhitePalette() {
  platform::LOGPALETTE logical{0x300, 2, {}};
  logical.palPalEntry[0] = platform::PALETTEENTRY{255, 255, 255, 0};
  logical.palPalEntry[1] = platform::PALETTEENTRY{0, 0, 0, 0};
  return platform::CreatePalette(&logical);
}

// Windows applies a changed palette use only when a palette is next realised. So the small palette
// is selected, the use is set, UnrealizeObject makes GDI map the palette afresh, and realising it
// brings the change about. Another order would leave the old use showing.
void SwitchSystemPaletteUse(platform::HDC dc, unsigned use) {
  const platform::HPALETTE white = CreateWhitePalette();
  const platform::HPALETTE previous = platform::SelectPalette(dc, white, false);
  (void)platform::SetSystemPaletteUse(dc, use);
  (void)platform::UnrealizeObject(white);
  (void)platform::RealizePalette(dc);
  // The previous palette goes back first, so that white is no longer selected when it is deleted.
  if (previous != platform::HPALETTE{}) (void)platform::SelectPalette(dc, previous, false);
  (void)platform::DeleteObject(white);
}

}  // namespace

int UseFullSystemPalette() {
  if (!g_manager) return -1006;
  // The saved colours double as the mark that the palette is taken. Going on a second time would
  // save the forced black and white as if they were the user's colours.
  if (g_manager->savedColours) return 0;
  // Both blocks are allocated before the display is touched, so a lack of memory changes nothing
  // on the screen.
  auto* saved = static_cast<uint32_t*>(core::MemAlloc(kSystemColourCount * sizeof(uint32_t)));
  auto* forced = static_cast<uint32_t*>(core::MemAlloc(kSystemColourCount * sizeof(uint32_t)));
  if (!saved || !forced) {
    Free(saved);
    Free(forced);
    return -1006;
  }
  {
    TakingDc taking;
    SwitchSystemPaletteUse(taking.dc, platform::SYSPAL_NOSTATIC);
    for (int i = 0; i < kSystemColourCount; ++i) {
      saved[i] = platform::GetSysColor(i);
      forced[i] = kForcedWhite[static_cast<size_t>(i)] ? platform::RGB(255, 255, 255)
                                                       : platform::RGB(0, 0, 0);
    }
    (void)platform::SetSysColors(kSystemColourCount, kElements.data(), forced);
  }
  // The manager owns both blocks from here, and SystemColorsTaken turns true.
  g_manager->savedColours = saved;
  g_manager->forcedColours = forced;
  return 0;
}

void RestoreSystemColors() {
  if (!g_manager) return;
  {
    TakingDc taking;
    SwitchSystemPaletteUse(taking.dc, platform::SYSPAL_STATIC);
    // With nothing saved, the palette use is still set back to static and only the colours are
    // left alone, so the call is allowed at any time.
    if (g_manager->savedColours)
      (void)platform::SetSysColors(kSystemColourCount, kElements.data(), g_manager->savedColours);
  }
  Replace(g_manager->savedColours, static_cast<uint32_t*>(nullptr));
  Replace(g_manager->forcedColours, static_cast<uint32_t*>(nullptr));
}

bool SystemColorsTaken() {
  return g_manager && g_manager->savedColours;
}

namespace {

using Entry = std::array<uint8_t, 3>;

// While palettes are merged, black also marks a removed entry, so dropping a colour means
// blackening it.
bool IsBlack(const Entry& e) {
  return e[0] == 0 && e[1] == 0 && e[2] == 0;
}

// Masks every byte, sorts the entries and blackens the first of each equal pair; the
// count of colours, black included.
int CountDistinct(std::array<Entry, 256>& entries, uint8_t mask) {
  for (Entry& e : entries) {
    for (uint8_t& b : e) b &= mask;
  }
  // Sorting puts equal entries side by side, so comparing neighbours finds the duplicates. The
  // last of a run survives: A A A B becomes black, black, A, B. The order of the image's entries
  // is lost here.
  std::sort(entries.begin(), entries.end());
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i] == entries[i + 1]) entries[i] = Entry{};
  }
  // The 1 stands for black and is added even if no entry is black: black, black, A, B counts as 3.
  return 1 + static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                            [](const Entry& e) { return !IsBlack(e); }));
}

// Lets a unique_ptr release the tree through the octree's own function, on early returns too.
struct TreeFree {
  void operator()(raster::OctreeState* root) const { raster::FreeColorTree(root); }
};

}  // namespace

// Rebuilds the palette in place: colours that are nearly black or close to a static colour are
// dropped, the rest are thinned out, and static colours and a grey ramp are added. Entries do not
// keep their index, so the result suits realising and matching, not direct lookup by the image's
// pixel values. palette is written only at the end, so a failure leaves it as it was.
int MergeImagePalette(uint8_t palette[768], const uint8_t statics[60], int tolerance) {
  // 256 entries less the 20 static colours.
  constexpr int kKeptColours = 236;
  std::array<Entry, 256> entries{};
  for (size_t i = 0; i < 256; ++i)
    entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  for (Entry& e : entries) {
    // Dark entries become black whatever the tolerance: 42, 42, 42 is dropped here, while 43, 0, 0
    // goes on to the comparison below.
    if (e[0] < 43 && e[1] < 43 && e[2] < 43) e = Entry{};
    for (int s = 0; s < 20 && !IsBlack(e); ++s) {
      const uint8_t* c = statics + 3 * s;
      // The comparison is strict and must hold for all three components. A tolerance of 1
      // therefore drops exact matches only, and 0 would drop nothing, which is why
      // BuildMergedPalette raises 0 to 1.
      if (std::abs(e[0] - c[0]) < tolerance && std::abs(e[1] - c[1]) < tolerance &&
          std::abs(e[2] - c[2]) < tolerance) {
        e = Entry{};
      }
    }
  }
  int count = 0;
  // Each round clears one more low bit and stops at the first mask that leaves few enough colours,
  // so no more precision is lost than needed. With 0xFC, 201 and 203 both become 200 and count
  // once; with 0xFE they were still 200 and 202.
  for (uint8_t mask : {0xFF, 0xFE, 0xFC, 0xF8}) {
    count = CountDistinct(entries, mask);
    if (count <= kKeptColours) break;
  }
  std::array<uint8_t, 768> merged{};
  size_t kept = 0;
  if (count > kKeptColours) {
    std::unique_ptr<raster::OctreeState, TreeFree> root(
        static_cast<raster::OctreeState*>(core::MemAlloc(sizeof(raster::OctreeState))));
    if (!root) return -1007;
    int16_t budget = kKeptColours;
    for (const Entry& e : entries) {
      if (IsBlack(e)) continue;
      // This branch is reached only after the 0xF8 round, which has already cleared the low three
      // bits, so the shift to 5 bits loses nothing.
      uint8_t colour[3] = {static_cast<uint8_t>(e[0] >> 3), static_cast<uint8_t>(e[1] >> 3),
                           static_cast<uint8_t>(e[2] >> 3)};
      if (raster::AddColorToTree(root.get(), colour, 1, &budget) != kOk) return -1007;
    }
    uint8_t* cursor = merged.data();
    raster::EmitTreePalette(root.get(), &cursor);
    // The tree moves cursor past the colours it writes, so the distance in bytes over 3 is the
    // number of entries.
    kept = static_cast<size_t>(cursor - merged.data()) / 3;
  } else {
    for (const Entry& e : entries) {
      if (IsBlack(e)) continue;
      std::copy(e.begin(), e.end(), merged.begin() + 3 * kept);
      ++kept;
    }
  }
  // The static colours are written from the top down: static 0 goes to entry 255 and static 19 to
  // entry 236.
  for (size_t i = 0; i < 20; ++i)
    std::copy(statics + 3 * i, statics + 3 * i + 3, merged.begin() + 3 * (255 - i));
  const size_t free = 256 - kept;
  const size_t grey = std::min<size_t>(free, 32);
  for (size_t k = 0; k < grey; ++k) {
    // With 32 greys the steps are 8 apart, from 0 to 248.
    const auto v = static_cast<uint8_t>(256 * k / grey);
    std::fill_n(merged.begin() + 3 * (kept + k), 3, v);
  }
  std::copy(merged.begin(), merged.end(), palette);
  return 0;
}

void FillFallbackSystemPalette(int16_t depth, bool ditherOrHalftone, uint8_t* rgb, size_t entries) {
  static constexpr uint8_t kStandard[16][3] = {
      {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
      {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
      {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  static constexpr uint8_t kFour[4][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 255}, {0, 255, 255}};
  // Entries beyond the colours of the table stay black. rgb needs room for 3 * entries bytes.
  std::fill_n(rgb, 3 * entries, uint8_t{0});
  const uint8_t(*table)[3] = depth <= 2 ? kFour : kStandard;
  const size_t used = std::min<size_t>(entries, depth == 1 ? 2 : depth == 2 ? 4 : 16);
  for (size_t i = 0; i < used; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t v = table[i][c];
      // Above 2 bits, dithering or halftoning keeps only full components: 128, 0, 0 turns black
      // while 255, 0, 0 stays. The 16 entries then hold 8 distinct colours, those with components
      // of 0 or 255.
      rgb[3 * i + c] = depth > 2 && ditherOrHalftone && v != 255 ? 0 : v;
    }
  }
}

// --- Preparing a view's palette ---

namespace {

using platform::HDC;
using platform::HPALETTE;

// Holds a view's DC for one scope. Copying is deleted because each copy would release the same DC.
// The short blocks around its uses end the hold before further work starts.
struct ViewDc {
  View* view;
  HDC dc;
  explicit ViewDc(View* v) : view(v), dc(GetViewDC(v)) {}
  ~ViewDc() { ReleaseViewDC(view, dc); }
  ViewDc(const ViewDc&) = delete;
  ViewDc& operator=(const ViewDc&) = delete;
};

// 4 gives 16 and 8 gives 256; a depth without a palette, such as 24, gives 0.
size_t EntriesOfDepth(int bits) {
  return bits >= 0 && bits <= 8 ? size_t{1} << bits : 0;
}

// A logical palette of count RGB triples (version 0x300, no flags); NULL without memory.
HPALETTE MakeLogicalPalette(const uint8_t* rgb, size_t count) {
  // A missing or empty table also yields NULL, so callers cannot tell bad input from a failed
  // creation; both report -1007.
  if (!rgb || count == 0 || count > 256) return HPALETTE{};
  auto logical = std::make_unique<platform::LOGPALETTE>();
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<uint16_t>(count);
  for (size_t i = 0; i < count; ++i)
    logical->palPalEntry[i] = platform::PALETTEENTRY{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
  return platform::CreatePalette(logical.get());
}

// Passing false asks for a foreground palette, which may claim system palette entries when its
// window is in front; a background one makes do with the colours already there. The palette stays
// selected on return.
void RealiseInForeground(HDC dc, HPALETTE palette) {
  (void)platform::SelectPalette(dc, palette, false);
  (void)platform::RealizePalette(dc);
}

// Realises the palette on the view's DC and selects the previous one back.
void RealiseAndDeselect(View* view, HPALETTE palette) {
  ViewDc v(view);
  const HPALETTE previous = platform::SelectPalette(v.dc, palette, false);
  (void)platform::RealizePalette(v.dc);
  if (previous != HPALETTE{}) (void)platform::SelectPalette(v.dc, previous, false);
}

bool DitherOrHalftone(const engine::ImageHeader& source, const engine::ImageHeader& destination) {
  // The option is looked up under both tags, so it holds for one pairing of source and
  // destination. No such tag, or any other value, means false.
  std::string key = std::string(source.tag) + destination.tag + "CPROC";
  const char* method = core::GetTag(destination.tags, key.c_str());
  return method && (std::strcmp(method, "DITH") == 0 || std::strcmp(method, "HALF") == 0);
}

// The n system palette entries as seen from the view's DC; a display without a system
// palette gets the fallback colours of the destination's depth.
void ReadSystemPalette(View* view, const engine::ImageHeader& source,
                       const engine::ImageHeader& destination, platform::PALETTEENTRY* entries,
                       size_t n) {
  unsigned read = 0;
  {
    ViewDc v(view);
    read = platform::GetSystemPaletteEntries(v.dc, 0, static_cast<unsigned>(n), entries);
  }
  if (read != 0) return;
  std::vector<uint8_t> rgb(3 * n);
  FillFallbackSystemPalette(destination.bitsPerPixel, DitherOrHalftone(source, destination),
                            rgb.data(), n);
  for (size_t i = 0; i < n; ++i)
    entries[i] = platform::PALETTEENTRY{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
}

// The system palette as a logical palette realised on the view's DC, its colours copied
// to out (2^display bits triples).
HPALETTE SystemPaletteStep(View* view, const engine::ImageHeader& source,
                           const engine::ImageHeader& destination, uint8_t* out, int16_t* error) {
  // displayBits is at most 8 here, since PrepareImagePalette sends deeper displays elsewhere. out
  // needs 3 * n bytes: ShowOnDisplayPalette comes here only if the image has the display's depth,
  // and TakeDisplayPaletteFromSystem allocates that much. The palette returned is still selected;
  // the caller keeps it or passes it to DropStepPalette.
  const size_t n = EntriesOfDepth(g_manager->displayBits);
  auto logical = std::make_unique<platform::LOGPALETTE>();
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<uint16_t>(n);
  ReadSystemPalette(view, source, destination, logical->palPalEntry, n);
  const HPALETTE palette = platform::CreatePalette(logical.get());
  if (palette == HPALETTE{}) {
    *error = -1007;
    return HPALETTE{};
  }
  {
    ViewDc v(view);
    RealiseInForeground(v.dc, palette);
  }
  for (size_t i = 0; i < n; ++i) {
    out[3 * i] = logical->palPalEntry[i].peRed;
    out[3 * i + 1] = logical->palPalEntry[i].peGreen;
    out[3 * i + 2] = logical->palPalEntry[i].peBlue;
  }
  return palette;
}

// Deselects and deletes a palette the system palette step made.
void DropStepPalette(View* view, HPALETTE palette) {
  ViewDc v(view);
  (void)platform::SelectPalette(v.dc, platform::GetStockObject(platform::DEFAULT_PALETTE), false);
  (void)platform::DeleteObject(palette);
}

// A logical palette of the colours the display shows, realised in the foreground.
HPALETTE RealiseShownColours(View* view, const uint8_t* displayColours, size_t count,
                             int16_t* error) {
  const HPALETTE palette = MakeLogicalPalette(displayColours, count);
  if (palette == HPALETTE{}) {
    *error = -1007;
    return HPALETTE{};
  }
  ViewDc v(view);
  RealiseInForeground(v.dc, palette);
  return palette;
}

// Each image colour shown as the nearest colour the system palette holds.
HPALETTE NearestStep(View* view, const engine::ImageHeader& source,
                     const engine::ImageHeader& destination, uint8_t* displayColours,
                     int16_t* error) {
  const size_t n = EntriesOfDepth(g_manager->displayBits);
  // The matcher takes a header, so the search runs on a clone of the destination that carries the
  // display's depth and the system colours. The destination itself stays unchanged.
  engine::ImageHeader* clone = engine::CloneImageHeader(&destination);
  auto* system = static_cast<uint8_t*>(core::MemAlloc(3 * n));
  if (!clone || !system) {
    engine::FreeImageHeader(clone);
    Free(system);
    *error = -1006;
    return HPALETTE{};
  }
  clone->bitsPerPixel = static_cast<uint8_t>(g_manager->displayBits);
  clone->palette = system;
  std::vector<platform::PALETTEENTRY> entries(n);
  ReadSystemPalette(view, source, destination, entries.data(), n);
  for (size_t i = 0; i < n; ++i) {
    system[3 * i] = entries[i].peRed;
    system[3 * i + 1] = entries[i].peGreen;
    system[3 * i + 2] = entries[i].peBlue;
  }
  const size_t count = EntriesOfDepth(destination.bitsPerPixel);
  // displayColours gets the system's colour, not the one the image asked for. If entry 5 is
  // nearest to system entry 12, bytes 36 to 38 of system go to bytes 15 to 17 of the output.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* c = destination.palette + 3 * i;
    const uint16_t nearest = raster::FindNearestPaletteIndex(engine::Rgb{c[0], c[1], c[2]}, *clone);
    std::copy_n(system + 3 * size_t{nearest}, 3, displayColours + 3 * i);
  }
  Free(system);
  engine::FreeImageHeader(clone);
  return RealiseShownColours(view, displayColours, count, error);
}

// Steps 2 and 3 of the fixed path: the display palette as it is, or the nearest colours.
HPALETTE ShowOnDisplayPalette(View* view, const engine::ImageHeader& source,
                              const engine::ImageHeader& destination, uint8_t* displayColours,
                              int16_t* error) {
  // At equal depth the image's own palette is not consulted: displayColours receives the system
  // palette in its own order. At any other depth the colours are matched one by one.
  if (destination.bitsPerPixel == g_manager->displayBits)
    return SystemPaletteStep(view, source, destination, displayColours, error);
  return NearestStep(view, source, destination, displayColours, error);
}

// Reads the system palette into a new display palette the manager keeps. 0 or the code.
int TakeDisplayPaletteFromSystem(View* view, const engine::ImageHeader& source,
                                 const engine::ImageHeader& destination) {
  auto* block = static_cast<uint8_t*>(core::MemAlloc(3 * EntriesOfDepth(g_manager->displayBits)));
  if (!block) return -1006;
  int16_t error = 0;
  // Only the colours copied into block are wanted; the logical palette made along the way is
  // dropped below. block passes to the manager after success, so on failure the earlier display
  // palette remains.
  const HPALETTE step = SystemPaletteStep(view, source, destination, block, &error);
  if (step == HPALETTE{}) {
    Free(block);
    return error;
  }
  DropStepPalette(view, step);
  SetMergedPalette(block);
  return 0;
}

// Realises count colours in the foreground and keeps what the system palette then holds
// as the display palette. 0 or the code.
int RealiseAsDisplayPalette(View* view, const uint8_t* rgb, size_t count,
                            const engine::ImageHeader& source,
                            const engine::ImageHeader& destination) {
  const HPALETTE logical = MakeLogicalPalette(rgb, count);
  if (logical == HPALETTE{}) return -1007;
  // The realised colours stay in the system palette after the logical palette is deselected and
  // deleted. They are read back instead of keeping rgb, because GDI decides which entries the
  // colours get and may map some to existing ones.
  RealiseAndDeselect(view, logical);
  (void)platform::DeleteObject(logical);
  return TakeDisplayPaletteFromSystem(view, source, destination);
}

HPALETTE FixedPath(View* view, engine::ImageHeader& source, engine::ImageHeader& destination,
                   uint8_t* displayColours, int16_t* error) {
  // One display palette serves all images in this mode: whichever image finds none builds it, and
  // the others go straight to the last step.
  if (!g_manager->displayPalette) {
    const size_t n = EntriesOfDepth(g_manager->displayBits);
    auto* fixed = static_cast<uint8_t*>(core::MemAlloc(3 * n));
    if (!fixed) {
      *error = -1006;
      return HPALETTE{};
    }
    // The fixed palette of the display's depth, loaded as if the image had it.
    uint8_t* const palette = destination.palette;
    const uint8_t bits = destination.bitsPerPixel;
    destination.palette = fixed;
    destination.bitsPerPixel = static_cast<uint8_t>(g_manager->displayBits);
    const Result loaded = raster::LoadFixedPalette(source, destination);
    // Both fields go back before the result is looked at, so no way out leaves destination
    // pointing at fixed, which is freed below, or claiming the display's depth.
    destination.palette = palette;
    destination.bitsPerPixel = bits;
    if (loaded != kOk) {
      Free(fixed);
      *error = static_cast<int16_t>(loaded);
      return HPALETTE{};
    }
    const int realised = RealiseAsDisplayPalette(view, fixed, n, source, destination);
    Free(fixed);
    if (realised != 0) {
      *error = static_cast<int16_t>(realised);
      return HPALETTE{};
    }
  }
  return ShowOnDisplayPalette(view, source, destination, displayColours, error);
}

// True for the active view while the application itself is active. Only such an image may change
// the system palette; the others make do with what it holds.
bool IsActiveImage(const View* view) {
  const AppState* app = GetAppState();
  return view == GetActiveView() && app && app->appActive;
}

// The active image's palette realised in the foreground becomes the display palette;
// then as the fixed path's last steps.
HPALETTE RealiseActiveImage(View* view, engine::ImageHeader& source,
                            engine::ImageHeader& destination, uint8_t* displayColours,
                            int16_t* error) {
  // An image in the background skips this and is fitted to the palette as it stands. A failure
  // ends the preparation, since there would be no known display palette to fit to.
  if (IsActiveImage(view)) {
    const int realised = RealiseAsDisplayPalette(
        view, destination.palette, EntriesOfDepth(destination.bitsPerPixel), source, destination);
    if (realised != 0) {
      *error = static_cast<int16_t>(realised);
      return HPALETTE{};
    }
  }
  return ShowOnDisplayPalette(view, source, destination, displayColours, error);
}

// The merged palette of the active 8-bit image (MERGEPAL "ON"): the destination gets
// it and the palette it had comes back as the saved copy. NULL when nothing is merged.
uint8_t* BuildMergedPalette(View* view, engine::ImageHeader& source,
                            engine::ImageHeader& destination, int16_t* error) {
  // Null means either that nothing is to be merged or that memory ran out, so the caller has to
  // look at error.
  const char* merge = core::GetTag(source.tags, "MERGEPAL");
  if (!IsActiveImage(view) || destination.bitsPerPixel != 8 || !merge ||
      strcasecmp(merge, "ON") != 0 || !destination.palette)
    return nullptr;
  int tolerance = static_cast<int>(core::GetTagInt(source.tags, "SNAPTOL"));
  if (tolerance == 0) tolerance = 1;
  auto* saved = static_cast<uint8_t*>(core::MemAlloc(768));
  auto* merged = static_cast<uint8_t*>(core::MemAlloc(768));
  if (!saved || !merged) {
    Free(saved);
    Free(merged);
    *error = -1006;
    return nullptr;
  }
  std::copy_n(destination.palette, 768, saved);
  std::copy_n(destination.palette, 768, merged);
  uint8_t statics[60] = {};
  {
    ViewDc v(view);
    // Windows keeps its static colours at both ends of the 256 entries: i from 0 to 9 reads
    // entries 0 to 9, and i from 10 to 19 reads 246 to 255.
    for (unsigned i = 0; i < 20; ++i) {
      platform::PALETTEENTRY e{};
      (void)platform::GetSystemPaletteEntries(v.dc, i < 10 ? i : i + 236, 1, &e);
      statics[3 * i] = e.peRed;
      statics[3 * i + 1] = e.peGreen;
      statics[3 * i + 2] = e.peBlue;
    }
  }
  if (const int merging = MergeImagePalette(merged, statics, tolerance); merging != 0) {
    Free(merged);
    *error = static_cast<int16_t>(merging);
    // destination still has its own palette here. PutSavedPaletteBack then frees that block and
    // installs the equal copy, so one of the two remains.
    return saved;
  }
  // From here saved is the only copy of the image's colours. As the header's block changes now and
  // again when saved is put back, no pointer to destination.palette may be held across this path.
  Free(destination.palette);
  destination.palette = merged;
  return saved;
}

// The destination's palette becomes saved again, freeing the merged one.
void PutSavedPaletteBack(engine::ImageHeader& destination, uint8_t* saved) {
  if (!saved) return;
  if (destination.palette != saved) Free(destination.palette);
  destination.palette = saved;
}

// The merged palette stands in destination only while it is realised and matched against. Both
// ways out put the image's own colours back, so the document does not keep the merged ones.
HPALETTE VariablePath(View* view, engine::ImageHeader& source, engine::ImageHeader& destination,
                      uint8_t* displayColours, int16_t* error) {
  uint8_t* saved = BuildMergedPalette(view, source, destination, error);
  if (*error != 0) {
    PutSavedPaletteBack(destination, saved);
    return HPALETTE{};
  }
  const HPALETTE palette = RealiseActiveImage(view, source, destination, displayColours, error);
  PutSavedPaletteBack(destination, saved);
  return palette;
}

HPALETTE FullSystemPath(View* view, engine::ImageHeader& source, engine::ImageHeader& destination,
                        uint8_t* displayColours, int16_t* error) {
  if (IsActiveImage(view)) {
    // Only an image at least as deep as the display needs all entries. On an 8-bit display an
    // active 8-bit image takes the static colours too, and an active 4-bit image gives them back.
    // An inactive image leaves them as they are.
    const bool deep = destination.bitsPerPixel >= g_manager->displayBits;
    if (!deep && SystemColorsTaken()) RestoreSystemColors();
    if (deep && !SystemColorsTaken()) {
      if (const int taken = UseFullSystemPalette(); taken != 0) {
        *error = static_cast<int16_t>(taken);
        return HPALETTE{};
      }
    }
  }
  return RealiseActiveImage(view, source, destination, displayColours, error);
}

// A display of more than 8 bits: no system palette, the image's own colours are shown.
HPALETTE PrepareOnDirectDisplay(View* view, engine::ImageHeader& destination,
                                uint8_t* displayColours, int16_t* error) {
  // The size is asked of the block itself, so displayColours must be the start of a block from the
  // core allocator, not a pointer into one or an array on the stack.
  const size_t usable = core::MemUsableSize(displayColours);
  if (destination.flags & engine::kHeaderVector) {
    if (usable != core::MemUsableSize(destination.palette)) {
      *error = -1104;
      return HPALETTE{};
    }
    if ((*error = static_cast<int16_t>(RegisterImagePalette(view, 1))) != 0) return HPALETTE{};
    std::copy_n(destination.palette, usable, displayColours);
    // NULL with error 0 is a success here, as it is below for images deeper than 8 bits: the
    // colours are shown directly and there is no logical palette to select.
    return HPALETTE{};
  }
  if ((*error = static_cast<int16_t>(RegisterImagePalette(view, 1))) != 0) return HPALETTE{};
  if (destination.bitsPerPixel > 8) return HPALETTE{};
  const size_t count = EntriesOfDepth(destination.bitsPerPixel);
  if (usable / 3 != count || !destination.palette) {
    *error = -1104;
    return HPALETTE{};
  }
  std::copy_n(destination.palette, 3 * count, displayColours);
  return RealiseShownColours(view, displayColours, count, error);
}

}  // namespace

// Checks the arguments, settles the mode and runs one of the paths. Success is told by error
// alone, since NULL can be a valid result on a deep display. A palette that is returned was
// selected on the view's DC and is not deleted here, so that falls to the caller.
HPALETTE PrepareImagePalette(View* view, engine::ImageHeader* source,
                             engine::ImageHeader* destination, uint8_t* displayColours,
                             int16_t* error) {
  *error = 0;
  if (!g_manager || !view || !source || !destination || !displayColours) {
    *error = -1104;
    return HPALETTE{};
  }
  if (g_manager->displayBits > 8)
    return PrepareOnDirectDisplay(view, *destination, displayColours, error);
  int16_t mode = g_manager->mode;
  // The manager's mode may have changed since the colours were taken, so the first preparation in
  // another mode gives them back before anything is read from the system palette.
  if (mode != kPaletteFullSystem && SystemColorsTaken()) RestoreSystemColors();
  // The output block must have room for exactly the image's entries, give or take the remainder of
  // the division: 768 bytes fit an 8-bit image, 48 a 4-bit one.
  if (core::MemUsableSize(displayColours) / 3 != EntriesOfDepth(destination->bitsPerPixel) ||
      !destination->palette) {
    *error = -1104;
    return HPALETTE{};
  }
  if (view == GetActiveView()) {
    engine::ResetPaletteState();
    // Preparing the active view may change the system palette under the other views, so they have
    // to be prepared again. In fixed mode with a display palette in place it stays the same, and
    // the flags remain. The test runs before automatic is resolved, so automatic counts as a
    // change.
    if (mode != kPaletteFixed || !g_manager->displayPalette) ClearImagePaletteFlags();
  }
  if (mode == kPaletteAutomatic) {
    const ViewList* list = GetViewList();
    // A lone view can have the palette to itself, while two or more share the fixed one. Only the
    // local mode changes; the manager stays automatic, so the choice is made anew at each
    // preparation.
    mode = !list || list->count <= 1 ? kPaletteVariable : kPaletteFixed;
  }
  HPALETTE palette{};
  switch (mode) {
    case kPaletteVariable:
      palette = VariablePath(view, *source, *destination, displayColours, error);
      break;
    case kPaletteFullSystem:
      palette = FullSystemPath(view, *source, *destination, displayColours, error);
      break;
    // The fixed mode and any unknown value end here.
    default:
      palette = FixedPath(view, *source, *destination, displayColours, error);
      break;
  }
  // Only a success is registered, so a view that failed is not marked as prepared by this call. If
  // registering itself fails, the palette comes back together with the code, and the caller has
  // both to deal with.
  if (palette != HPALETTE{} && *error == 0)
    *error = static_cast<int16_t>(RegisterImagePalette(view, 1));
  return palette;
}

// Gives the engine its way to the palette state as function pointers and leaves the other services
// untouched. The functions can be called while no manager exists: they then report the fixed mode,
// no palette and no arrays, and do not take over blocks.
void FillPaletteHostServices(engine::HostServices& services) {
  services.paletteMode = HostPaletteMode;
  services.dropMergedPalette = DropDisplayPalette;
  services.mergedPalette = HostMergedPalette;
  services.cachedInverseColorMap = GetCachedInverseColorMap;
  services.setCachedInverseColorMap = HostSetInverseMap;
  services.cachedProcessorArraySize = HostArraySize;
  services.setCachedProcessorArrays = HostSetArrays;
}

}  // namespace krpls::view
