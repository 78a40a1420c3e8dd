/*
 * Checks how a colour processor is set up from a source header, a destination header and their
 * option tags, first one step at a time and then through BuildColorProcessor. A typical test makes
 * two Sides, sets tags named from the source tag, the destination tag and the option (PCX + TIF +
 * GAMMA), runs one step on a Processor and reads its fields. Settings already applied to a picture
 * reach the steps through an AppliedRun hung on a header's status, and display caches through
 * FakeHost, whose callbacks use gManager. Several whole-build tests also compare MemAllocatedBytes
 * around the scope that owns the fixtures, so a block still held shows as a difference.
 */
#include "raster/color_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/stage_list.h"
#include "raster/color_match.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;

// The number of digits matters. At contrast 99 the tangent is about 127 and its slope about
// 16,000, so pi at full double precision would move the expected factor by about 1.7e-9, past the
// 1e-9 tolerance used below.
constexpr double kPi = 3.14159265359;

// Owns one tag list from construction to destruction. Copying is deleted because two owners would
// destroy the same list.
struct Tags {
  core::TagList* list = core::CreateTagList();
  Tags() = default;
  Tags(std::initializer_list<std::pair<const char*, const char*>> entries) {
    for (const auto& [key, value] : entries) Set(key, value);
  }
  Tags(const Tags&) = delete;
  ~Tags() { (void)core::DestroyTagList(list); }
  void Set(const char* key, const char* value) { EXPECT_EQ(core::SetTag(list, key, value), kOk); }
};

// A picture side: header, palette and tags, all owned here.
struct Side {
  ImageHeader header{};
  std::vector<uint8_t> palette;
  Tags tags;

  // The tag is more than a label: the options under test are looked up by names built from it, so
  // a Side tagged PCX facing one tagged TIF reads PCXTIFBRIGHT. The header starts zeroed, so
  // status, palette, origin and black and white indices are null or 0 until a test sets them.
  Side(const char* tag, uint8_t bitsPerPixel, int32_t width = 8, int32_t height = 4) {
    std::memcpy(header.tag, tag, std::min<size_t>(std::strlen(tag), 3));
    header.flags = engine::kHeaderRaster | engine::kHeaderPackedBands;
    header.bitsPerPixel = bitsPerPixel;
    header.width = width;
    header.height = height;
    header.tags = tags.list;
  }
  // The header points into this object's own palette vector and tag list, so a copied header would
  // still refer to the other Side's storage.
  Side(const Side&) = delete;
  void SetPalette(std::vector<engine::Rgb> entries) {
    // The table gets its full size for the depth, three bytes for each of 2^bits entries: 12 bytes
    // at 2 bits. Colours left out stay black and surplus ones are dropped, which lets a test pass
    // a four-colour palette to a 1-bit Side and keep its first two.
    palette.assign(size_t{3} << header.bitsPerPixel, 0);
    for (size_t i = 0; i < entries.size() && i < palette.size() / 3; ++i) {
      palette[3 * i] = entries[i].red;
      palette[3 * i + 1] = entries[i].green;
      palette[3 * i + 2] = entries[i].blue;
    }
    // Set again on each call, since assign may have moved the vector's storage.
    header.palette = palette.data();
    header.paletteFlags = engine::kPalettePresent;
  }
};

// A stage list and status whose applied settings a raster source reads.
struct AppliedRun {
  engine::StageList* list = engine::CreateStageList(0, nullptr);
  engine::ConversionStatus* status = nullptr;
  AppliedRun() {
    EXPECT_EQ(engine::CreateConversionStatus(&status), kOk);
    // Links the two objects: a header given this status leads a step to list->applied, where the
    // tests write the settings that count as already done.
    status->stageList = list;
  }
  AppliedRun(const AppliedRun&) = delete;
  // The status goes first because it points at the list. The list is then freed here as its own
  // object, so this struct is the owner of both.
  ~AppliedRun() {
    engine::FreeConversionStatus(status);
    engine::FreeStageList(list);
  }
};

// Frees its processor at the end of the scope, whether it was allocated blank or handed over by
// BuildColorProcessor. Declare it after the Sides, runs and managers it was built from, so that it
// is destroyed before them.
struct Processor {
  ColorProcessor* p = nullptr;
  // The size is a width in pixels. The default 12 equals what ProcessorWidth gives for two raster
  // Sides of the default width 8 at origin 0: 8 + 4.
  explicit Processor(size_t n = 12) { EXPECT_EQ(AllocColorProcessor(&p, n), kOk); }
  // Takes ownership, so the caller must not free the pointer as well. It may be null when a build
  // failed, hence the null checks that follow in the tests.
  explicit Processor(ColorProcessor* built) : p(built) {}
  Processor(const Processor&) = delete;
  ~Processor() { FreeColorProcessor(p); }
  ColorProcessor* operator->() const { return p; }
};

std::vector<uint8_t> Curve(int gamma, int contrast, int brightness) {
  std::vector<uint8_t> table(256);
  BuildIntensityCurve(table.size(), gamma, contrast, brightness, table.data());
  return table;
}

// The expected offset is 128 plus the brightness times 2.56, truncated: 10 gives 128 + 25 = 153
// and -1 gives 128 - 2 = 126. The exponent follows 2 / (1 - gamma / 100) - 1, so gamma 50 gives 3,
// while the two ends, -100 and 100, are held just short of 0 and of a division by zero.
TEST(ColorProcessor, IntensityCurveParameters) {
  struct Case {
    const char* label;
    int gamma, contrast, brightness;
    int32_t offset;
    double factor, exponent;
  };
  const double factor99 = std::tan(1.99 * 0.25 * kPi);
  const Case cases[] = {
      {"BRIGHT 10 alone", 0, 0, 10, 153, 1.0, 1.0},
      {"BRIGHT 200 does not wrap", 0, 0, 200, 640, 1.0, 1.0},
      {"BRIGHT -200 does not wrap", 0, 0, -200, -384, 1.0, 1.0},
      {"BRIGHT -1 truncates towards zero", 0, 0, -1, 126, 1.0, 1.0},
      {"a huge BRIGHT is held to 16 bits", 0, 0, 100000, INT16_MAX, 1.0, 1.0},
      {"CONTRAST 150 is used as 99", 0, 150, 0, 128, factor99, 1.0},
      {"CONTRAST 99", 0, 99, 0, 128, factor99, 1.0},
      {"CONTRAST -100 flattens", 0, -100, 0, 128, 0.0, 1.0},
      {"GAMMA -100", -100, 0, 0, 128, 1.0, 1e-07},
      {"GAMMA 50", 50, 0, 0, 128, 1.0, 3.0},
      {"GAMMA -50", -50, 0, 0, 128, 1.0, 2.0 / 1.5 - 1.0},
      {"GAMMA 100", 100, 0, 0, 128, 1.0, 2.0 / (1.0 - 0.9999999) - 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const IntensityCurveParams params =
        ComputeIntensityCurveParams(c.gamma, c.contrast, c.brightness);
    EXPECT_EQ(params.offset, c.offset);
    EXPECT_NEAR(params.factor, c.factor, 1e-9);
    // With no contrast the factor has to be exactly 1, not merely close. A tangent of a rounded pi
    // / 4 could miss it by a few units in the last place and so pass the tolerance above but fail
    // here.
    if (c.contrast == 0) {
      EXPECT_EQ(params.factor, 1.0);
    }
    // The tolerance is relative because the exponents run from 1e-07 to about 2e7; one absolute
    // bound could not suit both.
    EXPECT_NEAR(params.exponent, c.exponent, 1e-6 * std::fabs(c.exponent));
  }
}

TEST(ColorProcessor, IntensityCurveTables) {
  std::vector<uint8_t> identity(256);
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint8_t>(i);
  // An exponent near 0 turns any level above 0 into almost 1, hence 255, but 0 raised to a
  // positive power stays 0.
  std::vector<uint8_t> gammaMinus100(256, 255);
  gammaMinus100[0] = 0;
  struct Case {
    const char* label;
    int gamma, contrast, brightness;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"all zero: the identity", 0, 0, 0, identity},
      {"GAMMA -100: 0 stays, the rest white", -100, 0, 0, gammaMinus100},
      {"GAMMA 100: everything black", 100, 0, 0, std::vector<uint8_t>(256, 0)},
      {"BRIGHT 200: everything white", 0, 0, 200, std::vector<uint8_t>(256, 255)},
      {"BRIGHT -200: everything black", 0, 0, -200, std::vector<uint8_t>(256, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Curve(c.gamma, c.contrast, c.brightness), c.expected);
  }
  // GAMMA 50 cubes the level: 128 -> (0.5)^3 x 256.
  EXPECT_EQ(Curve(50, 0, 0)[128], 32);
  // BRIGHT 10 shifts every level by 25, below 128 as above it.
  const std::vector<uint8_t> brighter = Curve(0, 0, 10);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(brighter[i], std::min<size_t>(i + 25, 255)) << i;
  // Beyond the range the exponent turns negative: levels are held to a byte.
  const std::vector<uint8_t> beyond = Curve(150, 0, 0);
  // Gamma 150 gives 2 / (1 - 1.5) - 1 = -5. Level 0 then grows without limit and level 255 comes
  // to about 261, so both must be clamped instead of wrapping when stored in a byte.
  EXPECT_EQ(beyond[0], 255);
  EXPECT_EQ(beyond[255], 255);
  // A curve of another length scales its input.
  std::vector<uint8_t> half(128);
  BuildIntensityCurve(half.size(), 50, 0, 0, half.data());
  // The output is scaled to the table's length too: 64 is half of 128, and 0.5^3 x 128 = 16.
  EXPECT_EQ(half[64], 16);
}

// The first character that is no hex digit ends the parse, yet the value has already moved up by
// four bits for it. So "1G" gives 0x10 and "7 " gives 0x70, while "G1" gives 0 because the 1 is
// not reached. An empty text gives 0.
TEST(ColorProcessor, ParseHexWord) {
  struct Case {
    const char* text;
    uint16_t value;
  };
  const Case cases[] = {{"FF", 0xFF}, {"0a", 0x0A}, {"", 0},          {"123", 0x123},
                        {"1G", 0x10}, {"G1", 0},    {"fFfF", 0xFFFF}, {"7 ", 0x70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexWord(c.text), c.value);
  }
}

struct Pair {
  uint8_t from[3];
  uint8_t to[3];
  // Comparing raw memory works because the struct is six bytes with no padding. A wider member
  // could bring padding bytes with undefined content into the comparison.
  bool operator==(const Pair& other) const { return std::memcmp(this, &other, sizeof(Pair)) == 0; }
};

// Unpacks the two parallel byte arrays into pairs: entry i sits at byte 3 * i in both, and the low
// bits of adjustWord say how many there are. Null arrays give an empty result whatever the count
// says.
std::vector<Pair> PairsOf(const ColorProcessor& p) {
  std::vector<Pair> pairs;
  const size_t count = p.adjust.adjustWord & kAdjustRemapCountMask;
  if (!p.adjust.remapFrom || !p.adjust.remapTo) return pairs;
  for (size_t i = 0; i < count; ++i) {
    Pair pair{};
    std::memcpy(pair.from, p.adjust.remapFrom + 3 * i, 3);
    std::memcpy(pair.to, p.adjust.remapTo + 3 * i, 3);
    pairs.push_back(pair);
  }
  return pairs;
}

// Each expected adjustWord is the top bit plus the number of pairs, so three pairs give 0x8003,
// and it is 0 when there are none. The order of the pairs is checked as well: the two from
// reverseBlackWhite come ahead of the keyed ones. A key carries the old colour in its name and the
// new one in its value.
TEST(ColorProcessor, RemapPairs) {
  const Pair redToGreen{{0xFF, 0, 0}, {0, 0xFF, 0}};
  const Pair whiteToBlack{{0xFF, 0xFF, 0xFF}, {0, 0, 0}};
  const Pair blackToWhite{{0, 0, 0}, {0xFF, 0xFF, 0xFF}};
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> tags;
    bool reverseBlackWhite;
    std::vector<Pair> pairs;
    uint16_t adjustWord;
  };
  const Case cases[] = {
      {"a keyed pair",
       {{"PCXTIFREMAP", "ON"}, {"RGBFF0000", "00FF00"}},
       false,
       {redToGreen},
       0x8001},
      {"REVBW comes first",
       {{"PCXTIFREMAP", "ON"}, {"RGBFF0000", "00FF00"}},
       true,
       {whiteToBlack, blackToWhite, redToGreen},
       0x8003},
      {"REVBW alone", {}, true, {whiteToBlack, blackToWhite}, 0x8002},
      {"REMAP off: keys ignored", {{"RGBFF0000", "00FF00"}}, false, {}, 0},
      {"REMAP on in lower case",
       {{"PCXTIFREMAP", "on"}, {"RGBFF0000", "00FF00"}},
       false,
       {redToGreen},
       0x8001},
      {"REMAP other than ON", {{"PCXTIFREMAP", "ONE"}, {"RGBFF0000", "00FF00"}}, false, {}, 0},
      {"a short colour reads as far as it goes",
       {{"PCXTIFREMAP", "ON"}, {"RGBABC", "1"}},
       false,
       {Pair{{0xAB, 0x0C, 0}, {1, 0, 0}}},
       0x8001},
      {"a deleted key is no pair",
       {{"PCXTIFREMAP", "ON"}, {"RGB00FF00", ""}, {"RGBFF0000", "00FF00"}},
       false,
       {redToGreen},
       0x8001},
      {"REMAP ON without keys: no flag", {{"PCXTIFREMAP", "ON"}}, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Side src("PCX", 8);
    Side dst("TIF", 8);
    for (const auto& [key, value] : c.tags) src.tags.Set(key, value);
    Processor p;
    // Set by hand because LoadColorRemapPairs takes the flag from the processor, not from the
    // REVBW tag; ReadToneAndScaling is what turns the tag into the flag.
    p->reverseBlackWhite = c.reverseBlackWhite ? 1 : 0;
    EXPECT_EQ(LoadColorRemapPairs(src.header, dst.header, *p.p), kOk);
    EXPECT_EQ(PairsOf(*p.p), c.pairs);
    EXPECT_EQ(p->adjust.adjustWord, c.adjustWord);
  }
}

// A missing option and an unknown one are different cases. On an 8-bit destination a missing CPROC
// gives snapping, but the unknown word DITHER gives halftoning. A destination that forces halftone
// overrides even an explicit DIFF.
TEST(ColorProcessor, ChoosesTheMethod) {
  struct Case {
    const char* label;
    const char* cproc;  // NULL: absent
    uint8_t dstBits;
    uint16_t dstFlags;
    uint16_t dstStageFlags;
    uint8_t method;
  };
  const Case cases[] = {
      {"absent, 1-bit destination", nullptr, 1, 0, 0, kColorMethodHalf},
      {"absent, 8-bit destination", nullptr, 8, 0, 0, kColorMethodSnap},
      {"DIFF", "DIFF", 8, 0, 0, kColorMethodDiff},
      {"DIFF on a destination forcing halftone", "DIFF", 8, kHeaderForceHalftone, 0,
       kColorMethodHalf},
      // The plan's pass-bands and raster-target marks choose no method.
      {"8-bit destination passing bands", nullptr, 8, 0,
       engine::kStagePassBands | engine::kStageRasterTarget, kColorMethodSnap},
      {"DITH", "DITH", 4, 0, 0, kColorMethodDith},
      {"SNAP", "SNAP", 1, 0, 0, kColorMethodSnap},
      {"lower case", "dith", 4, 0, 0, kColorMethodDith},
      {"unknown value", "DITHER", 8, 0, 0, kColorMethodHalf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Side src("PCX", 8);
    Side dst("TIF", c.dstBits);
    // Added to the flags rather than assigned, so the destination stays a raster picture.
    dst.header.flags |= c.dstFlags;
    dst.header.stageFlags = c.dstStageFlags;
    if (c.cproc) src.tags.Set("PCXTIFCPROC", c.cproc);
    Processor p(20);
    EXPECT_EQ(ReadColorProcessing(src.header, dst.header, *p.p), kOk);
    EXPECT_EQ(p->method, c.method);
    // Error diffusion needs a row of carried errors with three values per pixel: 3 x 20 = 60 for
    // the width passed above. The other methods must leave the row empty.
    EXPECT_EQ(p->work.errorRow.size(), c.method == kColorMethodDiff ? 60u : 0u);
  }
}

// What the processor has to do is the difference between what the tags ask for and what the source
// already carries. Brightness is subtracted, 30 - 10 = 20. Inversion is done when the wish and the
// applied state differ, so OFF on an inverted picture inverts it again. A grey or black-and-white
// mode that is already applied falls back to colour, meaning nothing is left to convert.
TEST(ColorProcessor, ReadsOptionsAgainstTheAppliedSettings) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> srcTags, dstTags;
    bool vectorSource;
    int16_t appliedBrightness;
    uint16_t appliedInvert;
    char appliedColourMode;
    int16_t brightness;
    uint8_t invert, colourMode, reverseBlackWhite;
  };
  const Case cases[] = {
      {"BRIGHT less the applied value",
       {{"PCXTIFBRIGHT", "30"}},
       {},
       false,
       10,
       0,
       'C',
       20,
       0,
       0,
       0},
      {"a vector source has nothing applied",
       {{"PCXTIFBRIGHT", "30"}},
       {},
       true,
       10,
       0,
       'C',
       30,
       0,
       0,
       0},
      {"INV asked for and already applied",
       {},
       {{"PCXTIFINV", "ON"}},
       false,
       0,
       1,
       'C',
       0,
       0,
       0,
       0},
      {"INV asked for", {}, {{"PCXTIFINV", "ON"}}, false, 0, 0, 'C', 0, 1, 0, 0},
      {"INV OFF undoes an applied inversion",
       {},
       {{"PCXTIFINV", "OFF"}},
       false,
       0,
       1,
       'C',
       0,
       1,
       0,
       0},
      {"COG G", {}, {{"PCXTIFCOG", "G"}}, false, 0, 0, 'C', 0, 0, kColourModeGrey, 0},
      {"COG G already applied",
       {},
       {{"PCXTIFCOG", "G"}},
       false,
       0,
       0,
       'G',
       0,
       0,
       kColourModeColour,
       0},
      {"COG B already applied",
       {},
       {{"PCXTIFCOG", "B"}},
       false,
       0,
       0,
       'B',
       0,
       0,
       kColourModeColour,
       0},
      {"COG in lower case", {}, {{"PCXTIFCOG", "g"}}, false, 0, 0, 'C', 0, 0, kColourModeGrey, 0},
      {"REVBW from the destination's tags",
       {},
       {{"PCXTIFREVBW", "ON"}},
       false,
       0,
       0,
       'C',
       0,
       0,
       0,
       1},
      {"REVBW in the source's tags counts for nothing",
       {{"PCXTIFREVBW", "ON"}},
       {},
       false,
       0,
       0,
       'C',
       0,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Side src("PCX", 8);
    Side dst("TIF", 8);
    // Assigned, not added, so that the raster flag is gone and the applied settings are left out
    // of account.
    if (c.vectorSource) src.header.flags = engine::kHeaderVector;
    for (const auto& [key, value] : c.srcTags) src.tags.Set(key, value);
    for (const auto& [key, value] : c.dstTags) dst.tags.Set(key, value);
    // Declared before the processor and inside the loop, so each case starts from fresh applied
    // settings and the status outlives the step that reads it.
    AppliedRun run;
    run.list->applied.brightness = c.appliedBrightness;
    run.list->applied.invert = c.appliedInvert;
    run.list->applied.colourMode[0] = c.appliedColourMode;
    src.header.status = run.status;
    Processor p;
    ReadToneAndScaling(src.header, dst.header, *p.p);
    EXPECT_EQ(p->brightness, c.brightness);
    EXPECT_EQ(p->invert, c.invert);
    EXPECT_EQ(p->colourMode, c.colourMode);
    EXPECT_EQ(p->reverseBlackWhite, c.reverseBlackWhite);
  }
}

// The source is 100 x 100, so 50 x 50 shrinks both ways and 50 x 100 only one way. Without a SCALE
// tag the fast method is picked only when the source is 24-bit and both sides shrink. An unknown
// word gives the automatic choice.
TEST(ColorProcessor, ReadsTheScalingMethod) {
  struct Case {
    const char* label;
    const char* scale;
    uint8_t srcBits;
    int32_t dstWidth, dstHeight;
    uint8_t scaling;
  };
  const Case cases[] = {
      {"absent, 24-bit source shrunk both ways", nullptr, 24, 50, 50, kScaleDumb},
      {"absent, 24-bit source shrunk one way", nullptr, 24, 50, 100, kScaleAuto},
      {"absent, 8-bit source shrunk both ways", nullptr, 8, 50, 50, kScaleAuto},
      {"SMOOTH", "SMOOTH", 24, 50, 50, kScaleSmooth},
      {"SMART", "SMART", 24, 200, 200, kScaleSmart},
      {"DUMB", "DUMB", 8, 200, 200, kScaleDumb},
      {"lower case", "smart", 24, 200, 200, kScaleSmart},
      {"anything else", "SMARTER", 8, 50, 50, kScaleAuto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Side src("PCX", c.srcBits, 100, 100);
    Side dst("TIF", 8, c.dstWidth, c.dstHeight);
    if (c.scale) dst.tags.Set("PCXTIFSCALE", c.scale);
    Processor p;
    ReadToneAndScaling(src.header, dst.header, *p.p);
    EXPECT_EQ(p->scaling, c.scaling);
  }
}

// The method, the match flag and the return value are three separate answers. Snapping means that
// the source colours can be found in the destination palette; palettesMatch means that the indices
// can also be kept as they are. The return value is 1 for the pairs of 1-bit pictures and 0 in the
// other rows, even where snapping was chosen, so it must not be read as "snap".
TEST(ColorProcessor, SnapsWhenThePalettesAllow) {
  using P = std::vector<engine::Rgb>;
  struct Case {
    const char* label;
    uint8_t srcBits;
    P srcPalette;
    uint8_t dstBits;
    P dstPalette;
    const char* snapTolerance;
    uint8_t invert;
    uint8_t method, palettesMatch;
    int answer;
  };
  // The second entry is the one that decides: red 50 here against 52 in the destination, so
  // tolerance 2 accepts it and the default does not.
  const P near = {{0, 0, 0}, {50, 0, 0}, {255, 255, 255}, {0, 0, 0}};
  const P nearDst = {{0, 0, 0}, {52, 0, 0}, {255, 255, 255}, {0, 0, 0}};
  const Case cases[] = {
      {"2 apart without SNAPTOL", 2, near, 2, nearDst, nullptr, 0, kColorMethodHalf, 0, 0},
      {"2 apart with SNAPTOL 2", 2, near, 2, nearDst, "2", 0, kColorMethodSnap, 1, 0},
      {"SNAPTOL 2 under inversion", 2, near, 2, nearDst, "2", 1, kColorMethodSnap, 0, 0},
      {"SNAPTOL 0 counts as 1",
       2,
       {{0, 0, 0}, {50, 0, 0}},
       2,
       {{0, 0, 0}, {51, 0, 0}},
       "0",
       0,
       kColorMethodSnap,
       1,
       0},
      {"dark entries are not tested",
       2,
       {{0, 0, 0}, {40, 40, 40}, {255, 255, 255}},
       2,
       {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
       nullptr,
       0,
       kColorMethodSnap,
       0,
       0},
      {"a deeper destination holding every colour", 2, near, 3, nearDst, "2", 0, kColorMethodSnap,
       0, 0},
      {"a shallower destination", 2, near, 1, nearDst, "2", 0, kColorMethodHalf, 0, 0},
      {"1-bit, same black index",
       1,
       {{0, 0, 0}, {255, 255, 255}},
       1,
       {{0, 0, 0}, {255, 255, 255}},
       nullptr,
       0,
       kColorMethodSnap,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Side src("PCX", c.srcBits);
    Side dst("TIF", c.dstBits);
    src.SetPalette(c.srcPalette);
    dst.SetPalette(c.dstPalette);
    if (c.snapTolerance) src.tags.Set("SNAPTOL", c.snapTolerance);
    Processor p;
    // Inversion does not stop the snap, but it rules out a match, because copied indices would
    // then show uninverted colours.
    p->invert = c.invert;
    EXPECT_EQ(SnapWhenPalettesMatch(src.header, dst.header, *p.p), c.answer);
    EXPECT_EQ(p->method, c.method);
    EXPECT_EQ(p->palettesMatch, c.palettesMatch);
  }
  // Two 1-bit pictures whose black indices differ still snap, but do not match.
  Side src("PCX", 1);
  Side dst("TIF", 1);
  src.SetPalette({{0, 0, 0}, {255, 255, 255}});
  dst.SetPalette({{255, 255, 255}, {0, 0, 0}});
  // Index 1 is black in this palette, so the same bit means opposite colours in the two pictures
  // and cannot be copied.
  dst.header.blackIndex = 1;
  Processor p;
  EXPECT_EQ(SnapWhenPalettesMatch(src.header, dst.header, *p.p), 1);
  EXPECT_EQ(p->method, kColorMethodSnap);
  EXPECT_EQ(p->palettesMatch, 0);

  // What an index maps to decides, not the black indices: a source whose white index is
  // its background (here the dark entry) keeps its bits into the same palette.
  struct OneBit {
    const char* label;
    P srcPalette;
    uint16_t srcBlack;
    P dstPalette;
    uint16_t dstBlack;
    uint8_t palettesMatch;
  };
  const P blackWhite = {{0, 0, 0}, {255, 255, 255}};
  const P whiteBlack = {{255, 255, 255}, {0, 0, 0}};
  const OneBit oneBit[] = {
      {"same palette, black indices differ", blackWhite, 1, blackWhite, 0, 1},
      {"swapped palettes, black indices agree", blackWhite, 0, whiteBlack, 0, 0},
      {"near colours", {{20, 20, 20}, {240, 240, 240}}, 1, blackWhite, 0, 1},
      {"entries alike: the black indices decide", {{9, 9, 9}, {9, 9, 9}}, 1, blackWhite, 1, 1},
  };
  for (const OneBit& c : oneBit) {
    SCOPED_TRACE(c.label);
    Side s1("GIF", 1);
    Side d1("BMP", 1);
    s1.SetPalette(c.srcPalette);
    d1.SetPalette(c.dstPalette);
    s1.header.blackIndex = c.srcBlack;
    d1.header.blackIndex = c.dstBlack;
    Processor q;
    // For the near colours, index 0 (20, 20, 20) is closest to black at 0 and index 1 (240, 240,
    // 240) to white at 1, so both indices map to themselves and the bits can stay.
    EXPECT_EQ(SnapWhenPalettesMatch(s1.header, d1.header, *q.p), 1);
    EXPECT_EQ(q->palettesMatch, c.palettesMatch);
  }
}

// The histogram table replaces the gamma curve only while the applied settings say it has not been
// used yet. Asking for it marks the processor as adjusting even when no table is found and the
// curves are plain identities, which is why the second case expects identity tables and still a
// word of 1.
TEST(ColorProcessor, HistogramTablesOnlyWhenNotYetApplied) {
  std::vector<uint8_t> identity(256);
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint8_t>(i);
  auto* histogram = static_cast<uint8_t*>(core::MemAlloc(256));
  for (size_t i = 0; i < 256; ++i) histogram[i] = static_cast<uint8_t>(255 - i);
  // A separate copy of the values, so the expected curve does not depend on the block lent to the
  // document.
  const std::vector<uint8_t> reversed(histogram, histogram + 256);
  engine::Document document{};
  document.histogram = histogram;

  struct Case {
    const char* label;
    uint16_t appliedHistogram;
    bool withDocument;
    const std::vector<uint8_t>* curve;
    uint16_t adjustWord;
  };
  const Case cases[] = {
      {"HIST ON, not applied: the document's table", 0, true, &reversed, 1},
      {"HIST ON, not applied, no table: identities", 0, false, &identity, 1},
      {"HIST ON, applied already: the gamma curve", 1, true, &identity, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Side src("PCX", 8);
    Side dst("TIF", 8);
    src.tags.Set("PCXTIFHIST", "ON");
    AppliedRun run;
    run.list->applied.histogram = c.appliedHistogram;
    run.status->document = c.withDocument ? &document : nullptr;
    src.header.status = run.status;
    Processor p;
    EXPECT_EQ(BuildToneTables(src.header, dst.header, *p.p), kOk);
    // The same 256 levels are expected in each of the curves, so the document's one table serves
    // all channels.
    for (uint8_t* table : p->adjust.curves) {
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(table, table + 256), *c.curve);
    }
    EXPECT_EQ(p->adjust.adjustWord, c.adjustWord);
  }
  // The table belongs to the test throughout. A kOk here shows that neither the processor nor the
  // status has released it.
  EXPECT_EQ(core::MemFree(histogram), kOk);
}

TEST(ColorProcessor, ToneTablesInvertAndMarkAdjustment) {
  Side src("PCX", 8);
  Side dst("TIF", 8);
  src.tags.Set("PCXTIFGAMMA", "50");
  Processor p;
  p->invert = 1;
  EXPECT_EQ(BuildToneTables(src.header, dst.header, *p.p), kOk);
  // Gamma 50 takes 128 to 32 first, and inversion is applied to that result: 255 - 32 = 223.
  // Inverting first would give 127 cubed down to about 31.
  EXPECT_EQ(p->adjust.curves[0][128], 255 - 32);
  EXPECT_EQ(std::memcmp(p->adjust.curves[0], p->adjust.curves[2], 256), 0);
  EXPECT_EQ(p->adjust.adjustWord, 1);
}

// Black and white go to the nearest entries, not only exact ones: in the source palette 250 counts
// as white and 10 as black, and the coloured entries are passed over.
TEST(ColorProcessor, ResolvesBlackAndWhiteIndices) {
  Side src("PCX", 2);
  Side dst("TIF", 2);
  src.SetPalette({{250, 250, 250}, {10, 10, 10}, {128, 0, 0}, {0, 128, 0}});
  dst.SetPalette({{128, 128, 128}, {255, 255, 255}, {0, 0, 0}, {0, 0, 255}});
  ResolveBlackWhiteIndices(src.header, dst.header);
  EXPECT_EQ(dst.header.whiteIndex, 1);
  EXPECT_EQ(dst.header.blackIndex, 2);
  EXPECT_EQ(src.header.whiteIndex, 0);
  EXPECT_EQ(src.header.blackIndex, 1);

  Side kept("PCX", 2);
  kept.SetPalette({{250, 250, 250}, {10, 10, 10}});
  kept.header.stageFlags = kStageKeepBlackWhite;
  // 3 is neither of the right answers, 1 and 2, so it shows whether the indices were written. The
  // flag sits on the source but protects the destination's indices. The 3s left here also give the
  // last two checks of this test something to overwrite.
  dst.header.blackIndex = dst.header.whiteIndex = 3;
  ResolveBlackWhiteIndices(kept.header, dst.header);
  EXPECT_EQ(dst.header.blackIndex, 3);
  EXPECT_EQ(kept.header.whiteIndex, 0);

  // A source the plan marks as a raster target still has its indices resolved.
  Side target("PCX", 2);
  target.SetPalette({{250, 250, 250}, {10, 10, 10}});
  target.header.stageFlags = engine::kStageRasterTarget | engine::kStagePassBands;
  ResolveBlackWhiteIndices(target.header, dst.header);
  EXPECT_EQ(dst.header.whiteIndex, 1);
  EXPECT_EQ(dst.header.blackIndex, 2);
}

TEST(ColorProcessor, MapsSeeTheAdjustedSourcePaletteAndGetTheirOwnBack) {
  Side src("PCX", 1);
  Side dst("TIF", 2);
  src.SetPalette({{0, 0, 0}, {200, 200, 200}});
  dst.SetPalette({{0, 0, 0}, {255, 255, 255}, {200, 200, 200}, {100, 0, 0}});
  src.tags.Set("PCXTIFCPROC", "SNAP");
  // The build puts an adjusted palette into the source header for a while, so the test keeps the
  // original pointer and compares the address, not just the colours.
  const uint8_t* ownPalette = src.header.palette;
  for (const char* brightness : {"0", "100"}) {
    SCOPED_TRACE(brightness);
    src.tags.Set("PCXTIFBRIGHT", brightness);
    Processor p(BuildColorProcessor(&src.header, &dst.header));
    ASSERT_NE(p.p, nullptr);
    EXPECT_EQ(src.header.palette, ownPalette);
    EXPECT_EQ(src.header.bitsPerPixel, 1);
    EXPECT_EQ(src.header.paletteFlags, engine::kPalettePresent);
    ASSERT_EQ(p->indexMap.count, 2u);
    // Brightened, both entries are white.
    const bool bright = std::strcmp(brightness, "100") == 0;
    // At brightness 0 the greys 0 and 200 find exact entries at 0 and 2. Brightness 100 adds 256
    // to a level, so both are clamped to 255 and land on the white at 1. A map built from the
    // unadjusted palette would give 0 and 2 both times.
    EXPECT_EQ(p->indexMap.entries[0], bright ? 1 : 0);
    EXPECT_EQ(p->indexMap.entries[1], bright ? 1 : 2);
  }
}

// A progress callback that asks to stop at its first call: a nonzero answer ends the build.
int Cancel(engine::ConversionStatus*) {
  return 1;
}

TEST(ColorProcessor, AFailedBuildLeavesNothingBehind) {
  // Measured before the fixtures exist and compared after they are gone, so the tag lists and
  // palettes drop out of the sum.
  const uint32_t before = core::MemAllocatedBytes();
  {
    Side src("PCX", 2);
    Side dst("TIF", 3);
    src.SetPalette({{10, 20, 30}, {200, 100, 50}, {90, 90, 250}, {255, 255, 255}});
    dst.SetPalette({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
    src.tags.Set("PCXTIFCPROC", "DITH");
    src.tags.Set("PCXTIFBRIGHT", "10");
    src.tags.Set("PCXTIFREMAP", "ON");
    // 0A141E is the colour 10, 20, 30, the first source palette entry. With the brightness and
    // dither tags it makes the build prepare remap pairs and tone tables too, so that the
    // cancelled build has more to give back.
    src.tags.Set("RGB0A141E", "FFFFFF");
    // The inverse colour map is cancelled after the palette was replaced.
    dst.header.progress = Cancel;
    const uint8_t* ownPalette = src.header.palette;
    EXPECT_EQ(BuildColorProcessor(&src.header, &dst.header), nullptr);
    EXPECT_EQ(src.header.palette, ownPalette);
    EXPECT_EQ(src.header.bitsPerPixel, 2);

    core::MemFailNextAllocations(1);
    EXPECT_EQ(BuildColorProcessor(&src.header, &dst.header), nullptr);
    // Clears the failure count so that none of it can reach a later allocation.
    core::MemFailNextAllocations(0);
  }
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

// A display palette manager that lends what the test gives it and keeps what it is
// offered.
struct FakeManager {
  uint32_t mergedEntries = 0;
  uint8_t* inverseMap = nullptr;
  int inverseOffers = 0;
  uint16_t* lengths = nullptr;
  int32_t* values = nullptr;
  size_t capacity = 0;
  int arrayOffers = 0;

  ~FakeManager() {
    for (void* block : {static_cast<void*>(inverseMap), static_cast<void*>(lengths),
                        static_cast<void*>(values)}) {
      if (block) {
        EXPECT_EQ(core::MemFree(block), kOk);
      }
    }
  }
};
// The callbacks in FakeHost capture nothing and find their manager here. It must be set before a
// build under such a host and stay valid while the callbacks can still be called.
FakeManager* gManager = nullptr;

// Starts from the headless services and replaces only the display lookups, and with adopts also
// the two functions that take blocks over. The size of the merged palette is passed out through
// the pointer; the palette itself is null.
engine::HostServices FakeHost(bool adopts) {
  engine::HostServices host = engine::HeadlessHostServices();
  host.mergedPalette = [](uint32_t* entries) -> const uint8_t* {
    *entries = gManager->mergedEntries;
    return nullptr;
  };
  host.cachedInverseColorMap = [] { return gManager->inverseMap; };
  host.cachedProcessorArraySize = [] { return gManager->capacity; };
  if (adopts) {
    // Taking a map over frees the one held before, so borrowers of the old map must be gone by
    // then. The return value is the map the caller should go on using.
    host.setCachedInverseColorMap = [](uint8_t* map) {
      ++gManager->inverseOffers;
      if (gManager->inverseMap) (void)core::MemFree(gManager->inverseMap);
      return gManager->inverseMap = map;
    };
    // Returning true means that ownership of both arrays has passed to the manager, with capacity
    // as their length in pixels.
    host.setCachedProcessorArrays = [](uint16_t* lengths, int32_t* values, size_t capacity) {
      ++gManager->arrayOffers;
      if (gManager->lengths) (void)core::MemFree(gManager->lengths);
      if (gManager->values) (void)core::MemFree(gManager->values);
      gManager->lengths = lengths;
      gManager->values = values;
      gManager->capacity = capacity;
      return true;
    };
  }
  return host;
}

// A 24-bit picture for the screen: its inverse colour map is the display's.
struct ScreenSides {
  Side src{"PCX", 24};
  Side dst{"~~~", 4};
  ScreenSides() {
    std::vector<engine::Rgb> colours;
    for (int i = 0; i < 16; ++i) {
      colours.push_back({static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 17),
                         static_cast<uint8_t>((i * 91) & 0xFF)});
    }
    dst.SetPalette(colours);
  }
};

TEST(ColorProcessor, BorrowsTheDisplayManagersArraysAndNeverFreesThem) {
  const uint32_t before = core::MemAllocatedBytes();
  {
    FakeManager manager;
    gManager = &manager;
    manager.mergedEntries = 16;
    // The manager has a map before the build, so the processor should borrow it rather than make
    // one. The contents are never compared, only the address.
    manager.inverseMap = static_cast<uint8_t*>(core::MemAlloc(kInverseColorMapBytes));
    engine::ScopedHostServices scoped(FakeHost(true));
    ScreenSides sides;
    ColorProcessor* p = BuildColorProcessor(&sides.src.header, &sides.dst.header);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->colourTable, manager.inverseMap);
    EXPECT_TRUE(p->colourTableBorrowed);
    EXPECT_EQ(manager.arrayOffers, 1);
    EXPECT_TRUE(p->work.runsCached);
    EXPECT_EQ(p->work.runs.lengths.data(), manager.lengths);
    // The capacity handed over is the processor's whole width, and a later processor is measured
    // against it when it decides whether to offer its arrays.
    EXPECT_EQ(manager.capacity, p->width);
    // Freed while the manager is still alive: the blocks have to survive this call for the manager
    // to release them afterwards.
    FreeColorProcessor(p);
    // The manager's blocks are still live: its destructor frees each with 0.
    gManager = nullptr;
  }
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

TEST(ColorProcessor, ScreenProcessorsShareOneInverseMap) {
  const uint32_t before = core::MemAllocatedBytes();
  {
    FakeManager manager;
    gManager = &manager;
    manager.mergedEntries = 16;
    engine::ScopedHostServices scoped(FakeHost(true));
    ScreenSides sides;
    // The manager starts empty here, so this first build makes the map, offers it and then uses it
    // as a borrower. The processors are declared after the manager and therefore go before it,
    // which keeps the shared map valid for as long as they exist.
    Processor first(BuildColorProcessor(&sides.src.header, &sides.dst.header));
    ASSERT_NE(first.p, nullptr);
    ASSERT_NE(manager.inverseMap, nullptr);
    EXPECT_EQ(first->colourTable, manager.inverseMap);
    Processor second(BuildColorProcessor(&sides.src.header, &sides.dst.header));
    ASSERT_NE(second.p, nullptr);
    EXPECT_EQ(second->colourTable, first->colourTable);
    EXPECT_EQ(manager.inverseOffers, 1);
    // The cache already holds arrays as wide: the second keeps its own.
    EXPECT_EQ(manager.arrayOffers, 1);
    EXPECT_FALSE(second->work.runsCached);
    // A palette of another size gets a map of its own, which is not offered.
    manager.mergedEntries = 256;
    Processor third(BuildColorProcessor(&sides.src.header, &sides.dst.header));
    ASSERT_NE(third.p, nullptr);
    EXPECT_NE(third->colourTable, manager.inverseMap);
    EXPECT_FALSE(third->colourTableBorrowed);
    EXPECT_EQ(manager.inverseOffers, 1);
  }
  gManager = nullptr;
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

// With no fake host in place there is no cache to borrow from or give to, so the inverse map and
// the run arrays stay with the processor and must go with it.
TEST(ColorProcessor, HeadlessProcessorsOwnEverything) {
  const uint32_t before = core::MemAllocatedBytes();
  {
    ScreenSides sides;
    Processor p(BuildColorProcessor(&sides.src.header, &sides.dst.header));
    ASSERT_NE(p.p, nullptr);
    EXPECT_NE(p->colourTable, nullptr);
    EXPECT_FALSE(p->colourTableBorrowed);
    EXPECT_FALSE(p->work.runsCached);
  }
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

// Area averaging is pointless when no step changes the size, so the function clears the bit if the
// plan shows that. The size is compared with the 40 x 30 source, not with the 20 x 15 destination.
// Without a recorded plan nothing can be ruled out and the bit stays.
TEST(ColorProcessor, AreaAveragingOnlyWhenThePlanChangesTheSize) {
  struct Case {
    const char* label;
    bool recordPlan;
    bool rotate;
    engine::PlanStepHandler step;  // NULL: none
    engine::StageRect sizeRect, viewRect;
    const char* rotation;  // destination's ROT
    bool averaged;
  };
  // The step decides which rectangle counts: a crop to a selection is judged by sizeRect, a crop
  // to a region by viewRect. The two selection cases swap the rectangles to show that the other
  // one is ignored.
  const auto select = engine::AsStepHandler(&engine::CropToSelectionStep);
  const auto region = engine::AsStepHandler(&engine::CropToRegionStep);
  const auto copy = engine::AsStepHandler(&engine::CopyRasterStep);
  const engine::StageRect same{0, 0, 40, 30};
  const engine::StageRect other{0, 0, 20, 15};
  // The source size with its sides exchanged. After a quarter turn this is the unscaled size, so
  // the original 40 x 30 then counts as scaling. 450 degrees is 360 + 90 and is treated as the
  // same quarter turn.
  const engine::StageRect turned{0, 0, 30, 40};
  const Case cases[] = {
      {"no plan recorded", false, false, nullptr, {}, {}, nullptr, true},
      {"a plan without scaling steps", true, false, nullptr, {}, {}, nullptr, false},
      {"a copy step may scale", true, false, copy, {}, {}, nullptr, true},
      {"a crop to a selection of the same size", true, false, select, same, other, nullptr, false},
      {"a crop to a smaller selection", true, false, select, other, same, nullptr, true},
      {"a crop to a view of the same size", true, false, region, {}, same, nullptr, false},
      {"a crop to a smaller view", true, false, region, {}, other, nullptr, true},
      {"turned a quarter into a view of the turned size",
       true,
       true,
       copy,
       {},
       turned,
       "90",
       false},
      {"turned a quarter into a view of the old size", true, true, copy, {}, same, "90", true},
      {"not turned, view of the same size", true, true, copy, {}, same, nullptr, false},
      {"turned back by 450 degrees", true, true, copy, {}, turned, "450", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Side src("PCX", 8, 40, 30);
    Side dst("TIF", 8, 20, 15);
    // Named from the destination tag alone, unlike the PCXTIF options. A rotate stage in the plan
    // without this tag does not exchange the sides.
    if (c.rotation) dst.tags.Set("TIFROT", c.rotation);
    engine::ProcessingPlan* plan = nullptr;
    ASSERT_EQ(engine::CreatePlan(&plan), kOk);
    if (c.rotate) {
      // The stage arrays must be grown before kinds[0] can be written.
      ASSERT_EQ(engine::GrowPlanStageArrays(plan), kOk);
      plan->stageCount = 1;
      plan->kinds[0] = engine::kPlanRotate;
    }
    if (c.step) {
      ASSERT_EQ(engine::AddPlanStep(plan, c.step, 3, 4, 0, 0, 0, 0), kOk);
    }
    plan->sizeRect = c.sizeRect;
    plan->viewRect = c.viewRect;
    AppliedRun run;
    if (c.recordPlan) run.status->plan = plan;
    // Here the plan is reached through the destination's status; the tone tests hang theirs on the
    // source.
    dst.header.status = run.status;
    Processor p;
    // Set beforehand so that the check can tell a cleared bit from one left alone.
    p->stageBits = kProcessorAreaAverage;
    SkipAreaAverageWhenUnscaled(src.header, dst.header, *p.p);
    EXPECT_EQ((p->stageBits & kProcessorAreaAverage) != 0, c.averaged);
    engine::FreePlan(plan);
  }
}

TEST(ColorProcessor, Width) {
  Side src("PCX", 8, 100, 10);
  Side dst("TIF", 8, 50, 10);
  dst.header.originX = 60;
  // The width is the furthest right edge of the raster sides plus 4: the source ends at 100, the
  // destination at 60 + 50 = 110, giving 114.
  EXPECT_EQ(ProcessorWidth(src.header, dst.header), 114u);
  src.header.flags = engine::kHeaderVector;
  EXPECT_EQ(ProcessorWidth(src.header, dst.header), 114u);
  dst.header.flags = engine::kHeaderVector;
  // Both sides are vector by now, since the source flag set above still holds, so neither adds
  // anything and only the 4 remain.
  EXPECT_EQ(ProcessorWidth(src.header, dst.header), 4u);
  src.header.flags = dst.header.flags = engine::kHeaderRaster;
  src.header.originX = -200;
  dst.header.originX = -100;
  // The right edges are -200 + 100 = -100 and -100 + 50 = -50. They count as 0, so a picture lying
  // wholly to the left cannot make the unsigned width wrap around.
  EXPECT_EQ(ProcessorWidth(src.header, dst.header), 4u);
}

}  // namespace
}  // namespace krpls::raster
