#include "view/palette_manager.h"

#include <gtest/gtest.h>

#include "core/memory.h"
#include "engine/document.h"

namespace krpls::view {
namespace {

// The manager of one test, freed at its end whatever happens.
struct Manager {
  explicit Manager(int16_t bits) { EXPECT_EQ(InitPaletteManager(bits), 0); }
  ~Manager() { FreePaletteManager(); }
};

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
  const auto* a = reinterpret_cast<const View*>(0x10);
  const auto* b = reinterpret_cast<const View*>(0x20);
  EXPECT_EQ(PaletteNeedsPreparing(nullptr, 8), 1);
  EXPECT_EQ(PaletteNeedsPreparing(a, 24), 0);  // no hardware palette
  EXPECT_EQ(PaletteNeedsPreparing(a, 8), 1);
  EXPECT_EQ(RegisterImagePalette(a, 1), 0);
  EXPECT_EQ(RegisterImagePalette(b, 1), 0);
  EXPECT_EQ(RegisterImagePalette(nullptr, 1), 0);
  EXPECT_EQ(PaletteNeedsPreparing(a, 8), 0);
  ClearImagePaletteFlags();
  EXPECT_EQ(PaletteNeedsPreparing(a, 8), 1);
  EXPECT_EQ(PaletteNeedsPreparing(b, 8), 1);
  EXPECT_EQ(RegisterImagePalette(b, 1), 0);
  EXPECT_EQ(PaletteNeedsPreparing(b, 8), 0);
  EXPECT_EQ(PaletteNeedsPreparing(a, 8), 1);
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

}  // namespace
}  // namespace krpls::view
