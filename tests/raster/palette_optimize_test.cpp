#include "raster/palette_optimize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "engine/image_header.h"
#include "tests/raster/image_store_fixture.h"

namespace krpls::raster {
namespace {

using testraster::HeaderPtr;
using testraster::MakeStore;
using testraster::StoreHeader;

struct PaletteFree {
  void operator()(uint8_t* p) const { (void)core::MemFree(p); }
};

// A stage header of the given depth with an empty histogram.
class Stage {
 public:
  explicit Stage(uint8_t bits) : header_(engine::CreateImageHeader(nullptr, nullptr)) {
    header_->bitsPerPixel = bits;
    EXPECT_EQ(AllocColorHistogram(header_.get()), kOk);
  }
  ~Stage() {
    FreeColorHistogram(header_.get());
    (void)core::MemFree(header_->palette);
  }
  ColorHistogram15& histogram() { return *ColorHistogramOf(*header_); }
  void Add(uint16_t code, uint32_t times) {
    for (uint32_t i = 0; i < times; ++i) CountColorCode(histogram(), code);
  }
  engine::ImageHeader& header() { return *header_; }
  std::vector<uint8_t> Palette() const {
    return {header_->palette, header_->palette + 3 * (size_t{1} << header_->bitsPerPixel)};
  }

 private:
  HeaderPtr header_;
};

constexpr uint16_t Code(uint8_t r5, uint8_t g5, uint8_t b5) {
  return static_cast<uint16_t>(r5 << 10 | g5 << 5 | b5);
}

uint8_t Wide(uint8_t v5) {
  return static_cast<uint8_t>((v5 << 3) | (v5 >> 2));
}

TEST(MedianCutTest, FewColoursAreKeptExactly) {
  struct Case {
    const char* label;
    uint8_t bits;
    std::vector<std::array<uint8_t, 3>> colours;  // 5-bit, one code each
  };
  const Case cases[] = {
      {"one colour", 2, {{31, 16, 0}}},
      {"two colours", 1, {{0, 0, 0}, {31, 31, 31}}},
      {"four of four", 2, {{1, 2, 3}, {31, 0, 0}, {0, 31, 0}, {0, 0, 31}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stage stage(c.bits);
    for (const auto& colour : c.colours) stage.Add(Code(colour[0], colour[1], colour[2]), 3);
    ASSERT_EQ(MedianCutPalette(stage.header()), kOk);
    const std::vector<uint8_t> palette = stage.Palette();
    std::vector<std::array<uint8_t, 3>> found;
    for (size_t i = 0; i < c.colours.size(); ++i)
      found.push_back({palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
    for (const auto& colour : c.colours) {
      const std::array<uint8_t, 3> want = {Wide(colour[0]), Wide(colour[1]), Wide(colour[2])};
      EXPECT_NE(std::find(found.begin(), found.end(), want), found.end());
    }
    for (size_t i = 3 * c.colours.size(); i < palette.size(); ++i) EXPECT_EQ(palette[i], 0);
  }
}

// Colours counted as colours, not codes: when they fit the palette they stay exactly as
// they were, also two that share a code; one colour more and the palette is cut.
TEST(MedianCutTest, OwnColoursThatFitAreKept) {
  struct Case {
    const char* label;
    uint8_t bits;
    uint32_t colours;
    bool kept;
  };
  const Case cases[] = {
      {"sixteen of sixteen", 4, 16, true},
      {"seventeen of sixteen", 4, 17, false},
      {"256 of 256", 8, 256, true},
      {"257 of 256", 8, 257, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stage stage(c.bits);
    std::vector<std::array<uint8_t, 3>> colours;
    for (uint32_t i = 0; i < c.colours; ++i) {
      // Colours 0 and 1 share a code; none is a widened code.
      const auto level = static_cast<uint8_t>(1 + (i % 64) * 4);
      colours.push_back(
          {level, static_cast<uint8_t>(3 + 17 * (i / 64)), static_cast<uint8_t>(250 - i % 7)});
    }
    // Runs and repeats, as rows bring them.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& colour : colours) {
        for (int k = 0; k < 3; ++k) CountColor(stage.histogram(), colour[0], colour[1], colour[2]);
      }
    }
    ASSERT_EQ(MedianCutPalette(stage.header()), kOk);
    const std::vector<uint8_t> palette = stage.Palette();
    std::vector<std::array<uint8_t, 3>> entries;
    for (size_t i = 0; i < palette.size(); i += 3)
      entries.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (c.kept) {
      for (size_t i = 0; i < entries.size(); ++i) {
        const std::array<uint8_t, 3> want =
            i < colours.size() ? colours[i] : std::array<uint8_t, 3>{};
        EXPECT_EQ(entries[i], want) << i;
      }
      continue;
    }
    // Cut: every entry is a widened 5-bit average.
    for (const auto& entry : entries) {
      for (uint8_t v : entry) EXPECT_EQ(v, Wide(static_cast<uint8_t>(v >> 3))) << int{v};
    }
  }
}

TEST(MedianCutTest, WideningMatchesTopBits) {
  Stage stage(0);
  stage.Add(Code(31, 16, 0), 1);
  ASSERT_EQ(MedianCutPalette(stage.header()), kOk);
  EXPECT_EQ(stage.Palette(), (std::vector<uint8_t>{255, 132, 0}));
}

// The reds of a 1-bit palette cut from codes along red, lowest first.
std::array<uint8_t, 2> CutReds(const std::vector<std::pair<uint8_t, uint32_t>>& redCounts) {
  Stage stage(1);
  for (const auto& [red, count] : redCounts) stage.Add(Code(red, 0, 0), count);
  EXPECT_EQ(MedianCutPalette(stage.header()), kOk);
  const std::vector<uint8_t> palette = stage.Palette();
  std::array<uint8_t, 2> reds = {palette[0], palette[3]};
  std::sort(reds.begin(), reds.end());
  return reds;
}

TEST(MedianCutTest, HeavyEntryIsCutOffAfterStepBack) {
  struct Case {
    const char* label;
    std::vector<std::pair<uint8_t, uint32_t>> redCounts;
    std::array<uint8_t, 2> reds;
  };
  const Case cases[] = {
      // The half falls in the heavy entry, far from its start: the cut steps back before
      // it, {0, 5} | {10, 15}, where without the step {0, 5, 10} | {15} would be cut.
      {"heavy entry inside", {{0, 10}, {5, 10}, {10, 1000}, {15, 10}}, {20, 82}},
      // The half falls near the heavy entry's end: the cut stays after it.
      {"heavy entry just over the half", {{0, 10}, {5, 500}, {10, 10}, {15, 480}}, {39, 119}},
      // Two entries: each in its own box either way.
      {"heavy entry last", {{0, 1}, {20, 1000}}, {0, Wide(20)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CutReds(c.redCounts), c.reds);
  }
}

TEST(MedianCutTest, AxisTiesPreferRedThenGreen) {
  struct Case {
    const char* label;
    std::array<uint16_t, 4> codes;
    int axis;  // the channel the two boxes must differ in, the others equal within a box
  };
  // Red and green both span 0..8, blue 0: cut along red; green and blue tie above red:
  // along green.
  const Case cases[] = {
      {"red-green tie", {Code(0, 0, 0), Code(0, 8, 0), Code(8, 0, 0), Code(8, 8, 0)}, 0},
      {"green-blue tie", {Code(0, 0, 0), Code(0, 0, 8), Code(1, 8, 0), Code(1, 8, 8)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stage stage(1);
    for (uint16_t code : c.codes) stage.Add(code, 10);
    ASSERT_EQ(MedianCutPalette(stage.header()), kOk);
    const std::vector<uint8_t> palette = stage.Palette();
    const uint8_t low = palette[c.axis];
    const uint8_t high = palette[3 + c.axis];
    EXPECT_NE(low, high);
    EXPECT_EQ(std::min(low, high), 0);
  }
}

TEST(MedianCutTest, MoreColoursThanEntriesReduceToEntryCount) {
  Stage stage(2);
  // Four clusters of three reds each, counted 1, 2 and 12 times: the first cut (along red)
  // parts the two low clusters from the two high ones, each next cut (along green) parts a
  // pair, and every entry is its cluster's count-weighted average.
  struct Cluster {
    uint8_t red, green, blue;  // 5-bit; red, red + 1 and red + 2
    std::array<uint8_t, 3> entry;
  };
  const Cluster clusters[] = {{0, 0, 0, {13, 0, 0}},
                              {10, 30, 0, {95, 247, 0}},
                              {20, 0, 30, {173, 0, 247}},
                              {29, 30, 30, {247, 247, 247}}};
  for (const Cluster& cluster : clusters) {
    for (const auto& [d, count] : {std::pair{0, 1u}, std::pair{1, 2u}, std::pair{2, 12u}})
      stage.Add(Code(static_cast<uint8_t>(cluster.red + d), cluster.green, cluster.blue), count);
  }
  EXPECT_EQ(stage.histogram().distinct, 12u);
  ASSERT_EQ(MedianCutPalette(stage.header()), kOk);
  const std::vector<uint8_t> palette = stage.Palette();
  std::vector<std::array<uint8_t, 3>> entries;
  for (size_t i = 0; i < 4; ++i)
    entries.push_back({palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
  std::sort(entries.begin(), entries.end());
  std::vector<std::array<uint8_t, 3>> due;
  for (const Cluster& cluster : clusters) due.push_back(cluster.entry);
  EXPECT_EQ(entries, due);
}

TEST(MedianCutTest, SumsBeyond32BitsAverageCorrectly) {
  // 1,024 codes of red 31 at the largest count: eight times the weighted red sum needs
  // more than 32 bits.
  Stage stage(0);
  for (uint16_t rest = 0; rest < 1024; ++rest)
    stage.Add(static_cast<uint16_t>(Code(31, 0, 0) | rest), 65535);
  ASSERT_EQ(MedianCutPalette(stage.header()), kOk);
  const std::vector<uint8_t> palette = stage.Palette();
  EXPECT_EQ(palette[0], 255);
  EXPECT_EQ(palette[1], 127);  // green 0..31 averages 15.5: 124 widened
}

TEST(MedianCutTest, Errors) {
  struct Case {
    const char* label;
    uint32_t distinct;
    Result want;
  };
  // The colour list is not held to 64 KB: every code of a photograph can be cut.
  const Case cases[] = {{"no colours", 0, kErrInsufficientMemory},
                        {"16,384 codes", 16384, kOk},
                        {"every code", kColorCodeCount, kOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stage stage(4);
    for (uint32_t code = 0; code < c.distinct; ++code) stage.Add(static_cast<uint16_t>(code), 1);
    EXPECT_EQ(MedianCutPalette(stage.header()), c.want);
    if (c.want != kOk) {
      EXPECT_EQ(stage.header().palette, nullptr);
      continue;
    }
    // Sixteen boxes over the whole cube: sixteen different colours.
    const std::vector<uint8_t> palette = stage.Palette();
    std::vector<std::array<uint8_t, 3>> colours;
    for (size_t i = 0; i < palette.size(); i += 3)
      colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());
  }
}

TEST(ColorHistogramTest, CountStopsAtMaximum) {
  Stage stage(8);
  stage.Add(Code(1, 1, 1), 70000);
  EXPECT_EQ(stage.histogram().lowCounts[Code(1, 1, 1)], 65535);
  EXPECT_EQ(stage.histogram().distinct, 1u);
}

class CountColorsTest : public testraster::VmTest {};

TEST_F(CountColorsTest, CountsByDepth) {
  const uint8_t palette[3 * 16] = {0, 0, 0, 255, 255, 255, 8, 16, 24};
  struct Case {
    const char* label;
    uint16_t width;
    uint16_t bits;
    testraster::PixelFn pixel;
    std::vector<std::pair<uint16_t, uint16_t>> counts;  // code, count
  };
  const Case cases[] = {
      {"24 bits",
       2,
       24,
       [](uint32_t x, uint32_t) { return x ? 0xFF0000u : 0x0000F8u; },
       {{Code(31, 0, 0), 3}, {Code(0, 0, 31), 3}}},
      {"odd 4-bit width",
       3,
       4,
       [](uint32_t x, uint32_t) { return x == 2 ? 2u : 1u; },
       {{Code(31, 31, 31), 6}, {Code(1, 2, 3), 3}, {Code(0, 0, 0), 0}}},
      {"1 bit ignores pixels",
       8,
       1,
       [](uint32_t, uint32_t) { return 1u; },
       {{Code(0, 0, 0), 3}, {Code(31, 31, 31), 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto store = MakeStore(c.width, 3, c.bits, c.pixel);
    ASSERT_TRUE(store);
    auto* copy = static_cast<uint8_t*>(core::MemAlloc(sizeof palette));
    std::memcpy(copy, palette, sizeof palette);
    store->descriptor->palette = copy;
    HeaderPtr image = StoreHeader(store.get(), static_cast<uint8_t>(c.bits));
    Stage stage(4);
    ASSERT_EQ(CountImageColors15(*image, stage.header()), kOk);
    for (const auto& [code, count] : c.counts) {
      EXPECT_EQ(stage.histogram().lowCounts[code & 0x3FFF] * (code < 16384) +
                    stage.histogram().highCounts[code & 0x3FFF] * (code >= 16384),
                count)
          << code;
    }
  }
}

// --- Colour tree ---

struct TreeFree {
  void operator()(OctreeState* root) const { FreeColorTree(root); }
};
using TreePtr = std::unique_ptr<OctreeState, TreeFree>;

TreePtr NewTree() {
  return TreePtr(static_cast<OctreeState*>(core::MemAlloc(sizeof(OctreeState))));
}

std::vector<std::array<uint8_t, 3>> Leaves(const OctreeState* root) {
  std::vector<uint8_t> bytes(3 * 64);
  uint8_t* cursor = bytes.data();
  EmitTreePalette(root, &cursor);
  std::vector<std::array<uint8_t, 3>> leaves;
  for (uint8_t* p = bytes.data(); p < cursor; p += 3)
    leaves.push_back({static_cast<uint8_t>(p[0] >> 3), static_cast<uint8_t>(p[1] >> 3),
                      static_cast<uint8_t>(p[2] >> 3)});
  return leaves;
}

TEST(ColorTreeTest, Folds) {
  struct Add {
    std::array<uint8_t, 3> colour;
    uint16_t count;
  };
  struct Case {
    const char* label;
    int16_t budget;
    std::vector<Add> adds;
    std::vector<std::array<uint8_t, 3>> leaves;  // after the last add, in slot order
  };
  // Components 0..31; the top two bits pick the branch of depth 1 and 2.
  const Case cases[] = {
      {"same colour replaces the leaf", 3, {{{1, 1, 1}, 1}, {{1, 1, 1}, 1}}, {{1, 1, 1}}},
      // Root children each hold one leaf: the root must not be folded; the two lowest
      // counts merge (rounded-up average weighted 1:3).
      {"root never folded",
       3,
       {{{0, 0, 0}, 1}, {{31, 31, 31}, 3}, {{16, 0, 0}, 5}},
       {{16, 0, 0}, {24, 24, 24}}},
      // Two leaves under one depth-3 node (slot 0 of the depth-4 nodes) and one far away:
      // the depth-3 node folds into a single leaf of their rounded-up average.
      {"deepest branch folds",
       3,
       {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}, {{31, 31, 31}, 1}},
       {{1, 0, 0}, {31, 31, 31}}},
      // Two depth-3 nodes under one parent holding 3 and 2 leaves: the later one, with
      // fewer leaves, folds.
      {"fewer leaves folds",
       5,
       {{{0, 0, 0}, 1}, {{0, 0, 1}, 1}, {{0, 0, 2}, 1}, {{4, 0, 0}, 1}, {{4, 0, 1}, 1}},
       {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {4, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TreePtr root = NewTree();
    ASSERT_TRUE(root);
    int16_t budget = c.budget;
    for (const Add& add : c.adds) {
      std::array<uint8_t, 3> colour = add.colour;
      ASSERT_EQ(AddColorToTree(root.get(), colour.data(), add.count, &budget), kOk);
      EXPECT_LE(CountTreeLeaves(root.get()), static_cast<uint32_t>(c.budget));
    }
    EXPECT_EQ(Leaves(root.get()), c.leaves);
  }
}

TEST(ColorTreeTest, BudgetHoldsOverManyColours) {
  TreePtr root = NewTree();
  int16_t budget = 16;
  for (int i = 0; i < 500; ++i) {
    std::array<uint8_t, 3> colour = {static_cast<uint8_t>(i * 7 % 32),
                                     static_cast<uint8_t>(i * 13 % 32),
                                     static_cast<uint8_t>(i * 3 % 32)};
    ASSERT_EQ(AddColorToTree(root.get(), colour.data(), 1, &budget), kOk);
    ASSERT_LE(CountTreeLeaves(root.get()), 16u);
  }
}

}  // namespace
}  // namespace krpls::raster
