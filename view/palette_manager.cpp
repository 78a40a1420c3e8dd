#include "view/palette_manager.h"

#include <strings.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "core/memory.h"
#include "platform/win.h"
#include "raster/palette_optimize.h"

namespace krpls::view {
namespace {

struct RegistryEntry {
  const View* view;
  int16_t realised;
};

struct PaletteManager {
  uint8_t* displayPalette = nullptr;
  uint8_t* inverseMap = nullptr;
  uint16_t* runLengths = nullptr;
  int32_t* runValues = nullptr;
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
const uint8_t* HostMergedPalette(uint32_t* entries) {
  const uint8_t* palette = GetMergedPalette();
  const int16_t bits = GetDisplayBitsPerPixel();
  *entries = palette && bits > 0 && bits <= 8 ? uint32_t{1} << bits : 0;
  return *entries ? palette : nullptr;
}
uint8_t* HostSetInverseMap(uint8_t* map) {
  return g_manager ? SetCachedInverseColorMap(map) : nullptr;
}
size_t HostArraySize() {
  return GetCachedProcessorArraySize();
}
bool HostSetArrays(uint16_t* lengths, int32_t* values, size_t capacity) {
  if (!g_manager || capacity > UINT16_MAX) return false;
  SetCachedProcessorArrayA(lengths);
  SetCachedProcessorArrayB(values);
  SetCachedProcessorArraySize(static_cast<uint16_t>(capacity));
  return true;
}

}  // namespace

int16_t PaletteModeFromText(const char* text) {
  if (!text) return kPaletteFixed;
  if (strcasecmp(text, "VAR") == 0) return kPaletteVariable;
  if (strcasecmp(text, "SVAR") == 0) return kPaletteFullSystem;
  if (strcasecmp(text, "AUTO") == 0) return kPaletteAutomatic;
  return kPaletteFixed;
}

int InitPaletteManager(int16_t displayBits) {
  if (g_manager) return 0;
  g_manager = new (std::nothrow) PaletteManager;
  if (!g_manager) return -1007;
  g_manager->displayBits = displayBits;
  return 0;
}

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

int PaletteNeedsPreparing(const View* view, int16_t deviceBits) {
  if (!view) return 1;
  if (deviceBits > 8) return 0;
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
  const auto found = std::find_if(registry.begin(), registry.end(),
                                  [&](const RegistryEntry& e) { return e.view == view; });
  if (found != registry.end()) {
    found->realised = flag;
    return 0;
  }
  try {
    registry.push_back({view, flag});
  } catch (const std::bad_alloc&) {
    return -1007;
  }
  return 0;
}

void ClearImagePaletteFlags() {
  if (!g_manager) return;
  for (RegistryEntry& e : g_manager->registry) e.realised = 0;
}

namespace {

constexpr int kSystemColourCount = 19;
constexpr std::array<int, kSystemColourCount> kElements = {0,  1,  2,  3,  4,  5,  6,  7,  8, 9,
                                                           10, 11, 12, 13, 14, 15, 16, 17, 18};
// White (1) or black (0) for elements 0..18 while the system palette is taken.
constexpr std::array<uint8_t, kSystemColourCount> kForcedWhite = {1, 1, 0, 1, 1, 1, 0, 0, 0, 1,
                                                                  0, 1, 1, 0, 1, 0, 0, 0, 1};

}  // namespace

int TakeSystemColors() {
  if (!g_manager) return -1006;
  if (g_manager->savedColours) return 0;
  auto* saved = static_cast<uint32_t*>(core::MemAlloc(kSystemColourCount * sizeof(uint32_t)));
  auto* forced = static_cast<uint32_t*>(core::MemAlloc(kSystemColourCount * sizeof(uint32_t)));
  if (!saved || !forced) {
    Free(saved);
    Free(forced);
    return -1006;
  }
  for (int i = 0; i < kSystemColourCount; ++i) {
    saved[i] = platform::GetSysColor(i);
    forced[i] = kForcedWhite[static_cast<size_t>(i)] ? platform::RGB(255, 255, 255)
                                                     : platform::RGB(0, 0, 0);
  }
  (void)platform::SetSysColors(kSystemColourCount, kElements.data(), forced);
  g_manager->savedColours = saved;
  g_manager->forcedColours = forced;
  return 0;
}

void RestoreSystemColors() {
  if (!g_manager || !g_manager->savedColours) return;
  (void)platform::SetSysColors(kSystemColourCount, kElements.data(), g_manager->savedColours);
  Replace(g_manager->savedColours, static_cast<uint32_t*>(nullptr));
  Replace(g_manager->forcedColours, static_cast<uint32_t*>(nullptr));
}

bool SystemColorsTaken() {
  return g_manager && g_manager->savedColours;
}

namespace {

using Entry = std::array<uint8_t, 3>;

bool IsBlack(const Entry& e) {
  return e[0] == 0 && e[1] == 0 && e[2] == 0;
}

// Masks every byte, sorts the entries and blackens the first of each equal pair; the
// count of colours, black included.
int CountDistinct(std::array<Entry, 256>& entries, uint8_t mask) {
  for (Entry& e : entries) {
    for (uint8_t& b : e) b &= mask;
  }
  std::sort(entries.begin(), entries.end());
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i] == entries[i + 1]) entries[i] = Entry{};
  }
  return 1 + static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                            [](const Entry& e) { return !IsBlack(e); }));
}

struct TreeFree {
  void operator()(raster::OctreeState* root) const { raster::FreeColorTree(root); }
};

}  // namespace

int MergeImagePalette(uint8_t palette[768], const uint8_t statics[60], int tolerance) {
  constexpr int kKeptColours = 236;
  std::array<Entry, 256> entries{};
  for (size_t i = 0; i < 256; ++i)
    entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  for (Entry& e : entries) {
    if (e[0] < 43 && e[1] < 43 && e[2] < 43) e = Entry{};
    for (int s = 0; s < 20 && !IsBlack(e); ++s) {
      const uint8_t* c = statics + 3 * s;
      if (std::abs(e[0] - c[0]) < tolerance && std::abs(e[1] - c[1]) < tolerance &&
          std::abs(e[2] - c[2]) < tolerance) {
        e = Entry{};
      }
    }
  }
  int count = 0;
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
      uint8_t colour[3] = {static_cast<uint8_t>(e[0] >> 3), static_cast<uint8_t>(e[1] >> 3),
                           static_cast<uint8_t>(e[2] >> 3)};
      if (raster::AddColorToTree(root.get(), colour, 1, &budget) != kOk) return -1007;
    }
    uint8_t* cursor = merged.data();
    raster::EmitTreePalette(root.get(), &cursor);
    kept = static_cast<size_t>(cursor - merged.data()) / 3;
  } else {
    for (const Entry& e : entries) {
      if (IsBlack(e)) continue;
      std::copy(e.begin(), e.end(), merged.begin() + 3 * kept);
      ++kept;
    }
  }
  for (size_t i = 0; i < 20; ++i)
    std::copy(statics + 3 * i, statics + 3 * i + 3, merged.begin() + 3 * (255 - i));
  const size_t free = 256 - kept;
  const size_t grey = std::min<size_t>(free, 32);
  for (size_t k = 0; k < grey; ++k) {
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
  std::fill_n(rgb, 3 * entries, uint8_t{0});
  const uint8_t(*table)[3] = depth <= 2 ? kFour : kStandard;
  const size_t used = std::min<size_t>(entries, depth == 1 ? 2 : depth == 2 ? 4 : 16);
  for (size_t i = 0; i < used; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t v = table[i][c];
      rgb[3 * i + c] = depth > 2 && ditherOrHalftone && v != 255 ? 0 : v;
    }
  }
}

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
