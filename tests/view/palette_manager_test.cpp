#include "view/palette_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/memory.h"
#include "engine/document.h"
#include "platform/win.h"
#include "view/view.h"

namespace krpls::view {
namespace {

// The manager of one test, freed at its end whatever happens.
struct Manager {
  explicit Manager(int16_t bits) { EXPECT_EQ(InitPaletteManager(bits), 0); }
  ~Manager() { FreePaletteManager(); }
};

using Entry3 = std::array<uint8_t, 3>;

template <typename T>
T* Block(size_t count) {
  return static_cast<T*>(core::MemAlloc(count * sizeof(T)));
}

TEST(PaletteManager, DefpalNamesTheMode) {
  struct Case {
    const char* text;
    int16_t mode;
  } const cases[] = {{"VAR", 1}, {"svar", 2}, {"AUTO", 3}, {"FIXED", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(PaletteModeFromText(c.text), c.mode) << c.text;
}

TEST(PaletteManager, RegistryDecidesWhetherAViewIsPreparedAgain) {
  Manager manager(8);
  View views[3]{};
  for (View& v : views) {
    v.bitsPerPixel = 8;
    v.planes = 1;
  }
  views[2].bitsPerPixel = 24;
  const View* a = &views[0];
  const View* b = &views[1];
  EXPECT_EQ(PaletteNeedsPreparing(nullptr), 1);
  EXPECT_EQ(PaletteNeedsPreparing(&views[2]), 0);  // no hardware palette
  EXPECT_EQ(PaletteNeedsPreparing(a), 1);
  EXPECT_EQ(RegisterImagePalette(a, 1), 0);
  EXPECT_EQ(RegisterImagePalette(b, 1), 0);
  EXPECT_EQ(RegisterImagePalette(nullptr, 1), 0);
  EXPECT_EQ(PaletteNeedsPreparing(a), 0);
  ClearImagePaletteFlags();
  EXPECT_EQ(PaletteNeedsPreparing(a), 1);
  EXPECT_EQ(PaletteNeedsPreparing(b), 1);
  EXPECT_EQ(RegisterImagePalette(b, 1), 0);
  EXPECT_EQ(PaletteNeedsPreparing(b), 0);
  EXPECT_EQ(PaletteNeedsPreparing(a), 1);
  // A view that goes is forgotten: a new one at its address must be prepared.
  ForgetImagePalette(b);
  EXPECT_EQ(PaletteNeedsPreparing(b), 1);
}

// Every block handed over is freed exactly once: on replacement (not when the same
// block comes back), on leaving a palette mode for fixed, and when the manager goes.
TEST(PaletteManager, OwnsWhatItHoldsAndFreesItOnce) {
  const uint32_t before = core::MemAllocatedBytes();
  {
    Manager manager(8);
    engine::HostServices host = engine::HeadlessHostServices();
    FillPaletteHostServices(host);
    engine::ScopedHostServices scoped(host);

    SetPaletteMode(kPaletteFullSystem);
    uint8_t* palette = Block<uint8_t>(768);
    SetMergedPalette(palette);
    SetMergedPalette(palette);
    uint32_t entries = 0;
    EXPECT_EQ(host.mergedPalette(&entries), palette);
    EXPECT_EQ(entries, 256u);
    uint8_t* map = Block<uint8_t>(32768);
    EXPECT_EQ(host.setCachedInverseColorMap(map), map);
    EXPECT_EQ(host.cachedInverseColorMap(), map);

    // The engine's reset drops both outside the fixed mode.
    engine::ResetPaletteState();
    EXPECT_EQ(GetMergedPalette(), nullptr);
    EXPECT_EQ(GetCachedInverseColorMap(), nullptr);
    EXPECT_EQ(host.mergedPalette(&entries), nullptr);
    EXPECT_EQ(entries, 0u);

    // Leaving mode 2 for 0 drops them too; 0 to 0 keeps them.
    SetMergedPalette(Block<uint8_t>(768));
    SetPaletteMode(kPaletteFixed);
    EXPECT_EQ(GetMergedPalette(), nullptr);
    SetMergedPalette(Block<uint8_t>(768));
    SetPaletteMode(kPaletteFixed);
    engine::ResetPaletteState();
    EXPECT_NE(GetMergedPalette(), nullptr);

    // Run arrays regrown: the wider pair replaces the held one, which is freed.
    EXPECT_TRUE(host.setCachedProcessorArrays(Block<uint16_t>(16), Block<int32_t>(16), 16));
    EXPECT_EQ(host.cachedProcessorArraySize(), 16u);
    uint16_t* lengths = Block<uint16_t>(64);
    EXPECT_TRUE(host.setCachedProcessorArrays(lengths, Block<int32_t>(64), 64));
    EXPECT_EQ(GetCachedProcessorArrayA(), lengths);
    EXPECT_EQ(host.cachedProcessorArraySize(), 64u);
  }
  EXPECT_EQ(core::MemAllocatedBytes(), before);
  EXPECT_FALSE(PaletteManagerExists());
}

TEST(PaletteManager, WithoutAManagerNothingIsKept) {
  ASSERT_FALSE(PaletteManagerExists());
  engine::HostServices host = engine::HeadlessHostServices();
  FillPaletteHostServices(host);
  EXPECT_EQ(host.paletteMode(), 0);
  EXPECT_FALSE(host.setCachedProcessorArrays(nullptr, nullptr, 8));
  EXPECT_EQ(host.setCachedInverseColorMap(nullptr), nullptr);
  EXPECT_EQ(RegisterImagePalette(reinterpret_cast<const View*>(0x10), 1), -1007);
}

// The 19 system colours go black and white while taken and come back whole; a second
// take keeps the first saved set.
TEST(PaletteManager, SystemColoursAreSavedAndGivenBack) {
  const uint32_t before = core::MemAllocatedBytes();
  {
    Manager manager(8);
    std::array<platform::COLORREF, 19> original{};
    for (int i = 0; i < 19; ++i) original[static_cast<size_t>(i)] = platform::GetSysColor(i);
    ASSERT_EQ(UseFullSystemPalette(), 0);
    EXPECT_TRUE(SystemColorsTaken());
    EXPECT_EQ(platform::GetSysColor(platform::COLOR_BACKGROUND), platform::RGB(255, 255, 255));
    EXPECT_EQ(platform::GetSysColor(platform::COLOR_BTNFACE), platform::RGB(0, 0, 0));
    EXPECT_EQ(platform::GetSysColor(platform::COLOR_BTNTEXT), platform::RGB(255, 255, 255));
    ASSERT_EQ(UseFullSystemPalette(), 0);
    RestoreSystemColors();
    EXPECT_FALSE(SystemColorsTaken());
    for (int i = 0; i < 19; ++i) {
      EXPECT_EQ(platform::GetSysColor(i), original[static_cast<size_t>(i)]) << i;
    }
    RestoreSystemColors();  // nothing taken: nothing changes
    EXPECT_EQ(platform::GetSysColor(platform::COLOR_BACKGROUND), original[1]);
    core::MemFailNextAllocations(1);
    EXPECT_EQ(UseFullSystemPalette(), -1006);
    core::MemFailNextAllocations(0);
    EXPECT_FALSE(SystemColorsTaken());
    EXPECT_EQ(platform::GetSysColor(platform::COLOR_BACKGROUND), original[1]);
  }
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

TEST(PaletteManager, FallbackSystemPalettes) {
  std::vector<uint8_t> rgb(3 * 256, 7);
  FillFallbackSystemPalette(1, false, rgb.data(), 2);
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6),
            (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  FillFallbackSystemPalette(2, true, rgb.data(), 4);
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 6, rgb.begin() + 12),
            (std::vector<uint8_t>{255, 0, 255, 0, 255, 255}));
  FillFallbackSystemPalette(8, false, rgb.data(), 256);
  EXPECT_EQ(rgb[3 * 1], 128);
  EXPECT_EQ(rgb[3 * 8 + 1], 192);
  EXPECT_EQ(rgb[3 * 16], 0);
  EXPECT_EQ(rgb[3 * 255 + 2], 0);
  // DITH and HALF keep only full channels.
  FillFallbackSystemPalette(4, true, rgb.data(), 16);
  EXPECT_EQ(rgb[3 * 1], 0);
  EXPECT_EQ(rgb[3 * 8 + 1], 0);
  EXPECT_EQ(rgb[3 * 11], 255);
  EXPECT_EQ(rgb[3 * 11 + 2], 0);
}

// --- Merged palettes ---

// Twenty static colours: black, greys and primaries, white last (system entry 255).
std::array<uint8_t, 60> Statics() {
  std::array<uint8_t, 60> s{};
  for (size_t i = 0; i < 20; ++i) {
    const auto v = static_cast<uint8_t>(i == 19 ? 255 : 12 * i);
    s[3 * i] = v;
    s[3 * i + 1] = static_cast<uint8_t>(i % 2 ? 255 : v);
    s[3 * i + 2] = v;
  }
  return s;
}

Entry3 At(const std::array<uint8_t, 768>& p, size_t i) {
  return {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
}

TEST(MergedPalette, OnlyStaticAndNearBlackColoursLeaveAFullRamp) {
  const auto statics = Statics();
  std::array<uint8_t, 768> palette{};
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t* from = i < 20 ? &statics[3 * i] : nullptr;
    for (size_t c = 0; c < 3; ++c) palette[3 * i + c] = from ? from[c] : uint8_t(i % 43);
  }
  ASSERT_EQ(MergeImagePalette(palette.data(), statics.data(), 1), 0);
  for (size_t k = 0; k < 32; ++k) {
    const auto v = static_cast<uint8_t>(8 * k);
    EXPECT_EQ(At(palette, k), (Entry3{v, v, v})) << k;
  }
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(At(palette, 255 - i),
              (Entry3{statics[3 * i], statics[3 * i + 1], statics[3 * i + 2]}))
        << i;
  }
  EXPECT_EQ(At(palette, 100), (Entry3{0, 0, 0}));
}

// 235 distinct colours (each three times over) keep their place; 21 free entries give
// the ramp over all the static colours.
TEST(MergedPalette, TwoHundredThirtyFiveColoursLeaveATwentyOneEntryRamp) {
  const std::array<uint8_t, 60> statics{};  // all black: nothing is near them but black
  std::array<uint8_t, 768> palette{};
  for (size_t i = 0; i < 256; ++i) {
    const size_t colour = i % 235;
    palette[3 * i] = static_cast<uint8_t>(colour);
    palette[3 * i + 1] = 60;
    palette[3 * i + 2] = 70;
  }
  ASSERT_EQ(MergeImagePalette(palette.data(), statics.data(), 1), 0);
  for (size_t i = 0; i < 235; ++i) EXPECT_EQ(At(palette, i), (Entry3{uint8_t(i), 60, 70}));
  for (size_t k = 0; k < 21; ++k) {
    const auto v = static_cast<uint8_t>(256 * k / 21);
    EXPECT_EQ(At(palette, 235 + k), (Entry3{v, v, v})) << k;
  }
}

TEST(MergedPalette, ToleranceAndManyColours) {
  auto statics = Statics();
  std::array<uint8_t, 768> palette{};
  // Equal to static 19 (white) and one step off it: tolerance 1 blanks only the first,
  // 2 both.
  for (int tolerance : {1, 2}) {
    palette.fill(0);
    for (size_t c = 0; c < 3; ++c) palette[3 + c] = 255;
    palette[6] = 254;
    palette[7] = palette[8] = 255;
    ASSERT_EQ(MergeImagePalette(palette.data(), statics.data(), tolerance), 0);
    EXPECT_EQ(At(palette, 0), tolerance == 1 ? (Entry3{254, 255, 255}) : (Entry3{0, 0, 0}));
  }
  // 256 colours far apart: the tree cuts them to at most 236 (its own colours, blue
  // kept), and the ramp of 20 or more entries that follows reaches entry 255.
  for (size_t i = 0; i < 256; ++i) {
    palette[3 * i] = static_cast<uint8_t>(64 + (i & 15) * 12);
    palette[3 * i + 1] = static_cast<uint8_t>(64 + (i >> 4) * 12);
    palette[3 * i + 2] = 200;
  }
  ASSERT_EQ(MergeImagePalette(palette.data(), statics.data(), 1), 0);
  size_t kept = 0;
  while (kept < 256 && palette[3 * kept + 2] == 200) ++kept;
  EXPECT_GT(kept, 200u);
  EXPECT_LE(kept, 236u);
  EXPECT_EQ(At(palette, kept), (Entry3{0, 0, 0}));
  const size_t ramp = std::min<size_t>(256 - kept, 32);
  const auto last = static_cast<uint8_t>(256 * (ramp - 1) / ramp);
  EXPECT_EQ(At(palette, kept + ramp - 1), (Entry3{last, last, last}));
}

}  // namespace
}  // namespace krpls::view
