/*
 * Checks how an output image's size, depth and resolution follow from a source header, the
 * destination's tag options and its request, along with header lifetime, declared operators, the
 * font dictionary, colour parsing and integer roots. GeometryFixture pairs two headers with one
 * tag list; most option names carry the destination tag as prefix, so TIFW is the width for tag
 * TIF. A geometry test fills the source, stores options, then resolves them into the destination
 * header, which may change the source header too. Options stay in the tag list until the fixture
 * is rebuilt. The remaining tests make and release their own objects.
 */
#include "engine/image_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/taglist.h"

namespace krpls::engine {
namespace {

using Options = std::vector<std::pair<const char*, const char*>>;

// A source and a destination header with the destination's tag list and request, as
// the engine has them before the writer opens.
class GeometryFixture : public ::testing::Test {
 protected:
  // The request is attached last, once both headers exist, and hangs off dst_, so TearDown frees
  // it before that header. Copying four bytes into tag takes the terminator along.
  void SetUp() override {
    src_ = CreateImageHeader(nullptr, nullptr);
    dst_ = CreateImageHeader(nullptr, nullptr);
    tags_ = core::CreateTagList();
    ASSERT_TRUE(src_ && dst_ && tags_);
    std::memcpy(dst_->tag, "TIF", 4);
    dst_->tags = tags_;
    dst_->flags = kHeaderRaster | kHeaderYDown | kHeaderPackedBands;
    ASSERT_EQ(CreateGeometryRequest(src_, dst_), kOk);
  }
  void TearDown() override {
    FreeGeometryRequest(dst_);
    core::DestroyTagList(tags_);
    DestroyImageHeader(src_);
    DestroyImageHeader(dst_);
  }

  void SetOptions(const Options& options) {
    for (const auto& [key, value] : options) ASSERT_EQ(core::SetTag(tags_, key, value), kOk);
  }
  // Overwrites the flags rather than adding to them. The depth of 8 is what the output falls back
  // to when no valid depth option is set.
  void RasterSource(int32_t width, int32_t height, uint16_t pitch = kDefaultPitch) {
    src_->flags = kHeaderRaster | kHeaderYDown | kHeaderPackedBands;
    src_->width = width;
    src_->height = height;
    src_->pitchX = src_->pitchY = pitch;
    src_->bitsPerPixel = 8;
  }
  void VectorSource(int32_t width, int32_t height) {
    src_->flags = kHeaderVector | kHeaderYUp;
    src_->width = width;
    src_->height = height;
  }

  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
  core::TagList* tags_ = nullptr;
};

// A pitch counts units of which 254000 make an inch, and the division rounds up: 254000 / 847 =
// 299.9 gives 300, while 254000 / 846 = 300.2 already gives 301. Pitch 0 is read as the default,
// 300 dpi.
TEST(PitchHelpers, DpiRoundsUp) {
  const struct {
    uint16_t pitch;
    int32_t dpi;
  } cases[] = {{847, 300}, {3527, 73}, {846, 301}, {1270, 200}, {1, 254000}, {0, 300}};
  for (const auto& c : cases) EXPECT_EQ(PitchToDpi(c.pitch), c.dpi) << c.pitch;
  EXPECT_EQ(DpiToPitch(300), 847);
  EXPECT_EQ(DpiToPitch(200), 1270);
  EXPECT_EQ(DpiToPitch(0), kDefaultPitch);
  // Fractional densities are rounded once, from their exact value.
  const struct {
    uint64_t dots;
    uint64_t lengths;
    int32_t unitPitch;
    int64_t pitch;
  } densities[] = {
      {3780, 100, kPitchUnitsPerCentimetre, 2646},  // 37.8 per cm: 96 dpi
      {3779, 100, kPitchUnitsPerCentimetre, 2647},  // 37.79 per cm: still 96 dpi
      {118, 1, kPitchUnitsPerCentimetre, 848},      // 299.7 dpi
      {720, 10, kPitchUnitsPerInch, 3528},          // 72 dpi
      {1, 1, kPitchUnitsPerInch, 254000},           // beyond 16 bits
      {0, 1, kPitchUnitsPerInch, kDefaultPitch},    // no density
      {5, 0, kPitchUnitsPerCentimetre, kDefaultPitch},
  };
  // The pitch is unitPitch x lengths / dots, rounded up: 100000 x 100 / 3780 = 2645.5 gives 2646.
  // Rounding 37.8 to 38 dots first would give 2632, which reads back as 97 dpi instead of 96. Zero
  // dots or zero lengths take the default pitch.
  for (const auto& d : densities) {
    EXPECT_EQ(DensityToPitch(d.dots, d.lengths, d.unitPitch), d.pitch)
        << d.dots << "/" << d.lengths;
  }
  EXPECT_EQ(PitchToDpi(2646), 96);
  EXPECT_EQ(PitchToDpi(2647), 96);
}

TEST_F(GeometryFixture, MatchSourceKeepsPixelSizeAndDepth) {
  RasterSource(1000, 500);
  // TIFMAT overrides both the width of 3 and the depth of 1, but TIFHR still sets the horizontal
  // pitch.
  SetOptions({{"TIFMAT", "on"}, {"TIFW", "3"}, {"TIFDEP", "1"}, {"TIFHR", "1694"}});
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  EXPECT_EQ(dst_->width, 1000);
  EXPECT_EQ(dst_->height, 500);
  EXPECT_EQ(dst_->bitsPerPixel, 8);
  EXPECT_EQ(dst_->pitchX, 1694);
  EXPECT_TRUE(dst_->request->flags & kRequestKeepSize);
  EXPECT_FALSE(dst_->request->flags & kRequestWidthInches);
  // Without the keep flag the physical-size rule would halve the width at this pitch.
  ASSERT_EQ(ComputeOutputPixelSize(src_, dst_), kOk);
  EXPECT_EQ(dst_->width, 1000);
  EXPECT_EQ(dst_->height, 500);
}

TEST_F(GeometryFixture, DepthOption) {
  RasterSource(10, 10);
  const struct {
    const char* value;
    uint8_t depth;
  } cases[] = {{"1", 1}, {"24", 24}, {"0", 8}, {"-1", 8}, {"300", 8}, {"junk", 8}};
  // 24 is resolved before the bad values, so a result of 8 shows that they fall back to the source
  // depth and do not keep the last one. 300 does not fit the 8-bit field and would wrap to 44 if
  // it were stored.
  for (const auto& c : cases) {
    SetOptions({{"TIFDEP", c.value}});
    ResolveOutputDepth(src_, dst_);
    EXPECT_EQ(dst_->bitsPerPixel, c.depth) << c.value;
  }
}

TEST_F(GeometryFixture, CentimetresAreExactInches) {
  RasterSource(600, 300);
  SetOptions({{"TIFUNITS", "CM"}, {"TIFW", "2.54"}});
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  // Compared exactly: 2.54 cm has to become 1.0 inch with no rounding error. At 300 dpi that is
  // 300 pixels, and the 2:1 source gives a height of 150.
  EXPECT_EQ(dst_->request->width, 1.0);
  EXPECT_TRUE(dst_->request->flags & kRequestWidthInches);
  EXPECT_EQ(dst_->width, 300);
  EXPECT_EQ(dst_->height, 150);
}

struct SizeCase {
  const char* label;
  bool vectorSource;
  int32_t srcWidth;
  int32_t srcHeight;
  bool rasterDestination;
  Options options;
  int32_t width;
  int32_t height;
};

TEST_F(GeometryFixture, OutputSizeFromOptions) {
  // At 300 dpi, 5 inches are 1500 pixels, and a 200 x 100 source gives half of that, 750, as
  // height. A box of 4 x 1 inches is 1200 x 300; with an aspect of 1 the height limits it, so the
  // width becomes 600. With height 1 and aspect 2, the natural width of 600 is doubled to 1200. A
  // raster source keeps its physical size: 600 x 847 / 1694 = 300.
  const SizeCase cases[] = {
      {"vector default is 5 inches", true, 200, 100, true, {}, 1500, 750},
      {"V2RDEFW overrides the default", true, 200, 100, true, {{"V2RDEFW", "2"}}, 600, 300},
      {"V2RDEFW only for raster destinations",
       true,
       200,
       100,
       false,
       {{"V2RDEFW", "2"}},
       1500,
       750},
      {"W and H without A distort",
       true,
       200,
       100,
       true,
       {{"TIFW", "4"}, {"TIFH", "1"}},
       1200,
       300},
      {"W, H and A fit the box by height",
       true,
       200,
       100,
       true,
       {{"TIFW", "4"}, {"TIFH", "1"}, {"TIFA", "1"}},
       600,
       300},
      {"W, H and A fit the box by width",
       true,
       200,
       100,
       true,
       {{"TIFW", "1"}, {"TIFH", "4"}, {"TIFA", "1"}},
       300,
       150},
      {"H alone gives the width", true, 200, 100, true, {{"TIFH", "1"}}, 600, 300},
      {"aspect stretches the width",
       true,
       200,
       100,
       true,
       {{"TIFH", "1"}, {"TIFA", "2"}},
       1200,
       300},
      {"width in pixels", false, 600, 300, true, {{"TIFUNITS", "RIR"}, {"TIFW", "640"}}, 640, 320},
      {"multiple of the source",
       false,
       600,
       300,
       true,
       {{"TIFUNITS", "MULT"}, {"TIFW", "2"}},
       1200,
       600},
      {"raster keeps its physical size", false, 600, 300, true, {{"TIFHR", "1694"}}, 300, 300},
      {"aspect alone divides the height", false, 600, 300, true, {{"TIFA", "2"}}, 600, 150},
      {"unknown units are inches",
       false,
       600,
       300,
       true,
       {{"TIFUNITS", "FT"}, {"TIFW", "1"}},
       300,
       150},
  };
  for (const auto& c : cases) {
    // Each row needs an empty tag list and fresh headers, so the fixture is rebuilt by hand. The
    // framework's own TearDown then releases what the last SetUp made.
    TearDown();
    SetUp();
    if (c.vectorSource) {
      VectorSource(c.srcWidth, c.srcHeight);
    } else {
      RasterSource(c.srcWidth, c.srcHeight);
    }
    if (!c.rasterDestination) dst_->flags = kHeaderVector | kHeaderYUp;
    SetOptions(c.options);
    ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk) << c.label;
    EXPECT_EQ(dst_->width, c.width) << c.label;
    EXPECT_EQ(dst_->height, c.height) << c.label;
    EXPECT_EQ(dst_->floatExtent.x, static_cast<float>(c.width)) << c.label;
  }
}

TEST_F(GeometryFixture, RotationTurnsVectorSource) {
  VectorSource(200, 100);
  src_->originX = 10;
  src_->originY = 20;
  SetOptions({{"TIFROT", "90"}});
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  EXPECT_EQ(src_->width, 100);
  EXPECT_EQ(src_->height, 200);
  // The centre is the origin plus half the size before the turn: 10 + 200 / 2 = 110 and 20 + 100 /
  // 2 = 70. Using the swapped size would give 60 and 120.
  EXPECT_EQ(src_->rotationCentreX, 110);
  EXPECT_EQ(src_->rotationCentreY, 70);
  EXPECT_EQ(dst_->width, 1500);
  EXPECT_EQ(dst_->height, 3000);
}

TEST_F(GeometryFixture, RotationOfFloatGeometry) {
  VectorSource(200, 100);
  src_->flags |= kHeaderFloatGeometry;
  src_->floatExtent.x = 200.0f;
  src_->floatExtent.y = 100.0f;
  src_->floatOrigin.x = 5.0f;
  src_->floatOrigin.y = 7.0f;
  SetOptions({{"TIFROT", "90"}});
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  // With kHeaderFloatGeometry the float extent is turned and the integer size turns with it. The
  // centre again uses the size before the swap: 5 + 100 = 105 and 7 + 50 = 57.
  EXPECT_FLOAT_EQ(src_->floatExtent.x, 100.0f);
  EXPECT_FLOAT_EQ(src_->floatExtent.y, 200.0f);
  EXPECT_EQ(src_->width, 100);
  EXPECT_EQ(src_->height, 200);
  EXPECT_FLOAT_EQ(src_->floatRotationCentre.x, 105.0f);
  EXPECT_FLOAT_EQ(src_->floatRotationCentre.y, 57.0f);
}

TEST_F(GeometryFixture, RasterSourceIsNotRotated) {
  RasterSource(200, 100);
  SetOptions({{"TIFROT", "90"}});
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  EXPECT_EQ(src_->width, 200);
  EXPECT_EQ(dst_->width, 200);
  EXPECT_EQ(dst_->height, 100);
}

TEST_F(GeometryFixture, ZeroPitchCountsAsDefault) {
  RasterSource(600, 300, 0);
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  EXPECT_EQ(dst_->pitchX, kDefaultPitch);
  EXPECT_EQ(dst_->pitchY, kDefaultPitch);
  EXPECT_EQ(dst_->width, 600);
  EXPECT_EQ(dst_->height, 300);

  // Cleared again to reach ComputeOutputPixelSize with a zero pitch, since ResolveOutputGeometry
  // has already filled in the default.
  dst_->pitchX = 0;
  dst_->pitchY = 0;
  ASSERT_EQ(ComputeOutputPixelSize(src_, dst_), kOk);
  EXPECT_EQ(dst_->width, 600);
  EXPECT_EQ(dst_->height, 300);
}

TEST_F(GeometryFixture, ZeroSourceSize) {
  // Unless both sides are given, the size needs the source's proportions, so a zero side is an
  // error. In the float row the integer size is valid, but the flag makes the float extent count,
  // and that is still zero. With both TIFW and TIFH no proportion is needed, and even 0 x 0
  // passes.
  const struct {
    const char* label;
    int32_t width;
    int32_t height;
    bool floatGeometry;
    Options options;
    Result result;
  } cases[] = {
      {"zero width", 0, 100, false, {}, kErrSourceCorrupt},
      {"zero height", 200, 0, false, {{"TIFH", "1"}}, kErrSourceCorrupt},
      {"zero float extent", 200, 100, true, {{"TIFW", "1"}}, kErrSourceCorrupt},
      {"box given ignores the proportion", 0, 0, false, {{"TIFW", "1"}, {"TIFH", "1"}}, kOk},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    VectorSource(c.width, c.height);
    if (c.floatGeometry) src_->flags |= kHeaderFloatGeometry;
    SetOptions(c.options);
    EXPECT_EQ(ResolveOutputGeometry(src_, dst_), c.result) << c.label;
  }
}

TEST_F(GeometryFixture, LargeRasterDoesNotWrap) {
  // 1000000 x 3527 wraps 32 bits.
  RasterSource(1000000, 500000, 3527);
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  EXPECT_EQ(dst_->width, 1000000);
  SetOptions({{"TIFHR", "847"}, {"TIFVR", "847"}});
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  // 1000000 x 3527 / 847 = 4164108.6, cut to a whole number.
  EXPECT_EQ(dst_->width, 4164108);
  EXPECT_EQ(dst_->height, 2082054);
}

TEST_F(GeometryFixture, RasterOriginScalesWithSize) {
  RasterSource(600, 300);
  src_->originX = 60;
  src_->originY = -30;
  SetOptions({{"TIFUNITS", "RIR"}, {"TIFW", "300"}});
  ASSERT_EQ(ResolveOutputGeometry(src_, dst_), kOk);
  // The width shrinks from 600 to 300, so the offsets are halved too, sign included: -30 becomes
  // -15.
  EXPECT_EQ(dst_->originX, 30);
  EXPECT_EQ(dst_->originY, -15);
  EXPECT_EQ(src_->floatExtent.x, 600.0f);
  EXPECT_EQ(src_->floatOrigin.x, 60.0f);
}

TEST(GeometryRequest, SettersShareSizeFields) {
  ImageHeader* src = CreateImageHeader(nullptr, nullptr);
  ImageHeader* dst = CreateImageHeader(nullptr, nullptr);
  ASSERT_TRUE(src && dst);
  GeometryRequest other{};
  // This request is a local variable, so the call may drop the source's pointer to it but must not
  // free it.
  src->request = &other;
  ASSERT_EQ(CreateGeometryRequest(src, dst), kOk);
  EXPECT_EQ(src->request, nullptr);
  ASSERT_NE(dst->request, nullptr);
  RequestWidthInches(dst, 2.5);
  RequestWidthPixelsF(dst, 640);
  EXPECT_EQ(dst->request->width, 640.0);
  // Inches and pixels share one width field, so the later call replaces 2.5 with 640, but both
  // flags stay set.
  EXPECT_EQ(dst->request->flags, kRequestWidthInches | kRequestWidthPixels);
  RequestPitchX(dst, 1270);
  RequestAspect(dst, 0.5);
  EXPECT_EQ(dst->request->pitchX, 1270);
  EXPECT_EQ(dst->request->aspect, 0.5);
  FreeGeometryRequest(dst);
  EXPECT_EQ(dst->request, nullptr);
  RequestWidthInches(dst, 1.0);  // no request: nothing to do

  core::MemFailNextAllocations(1);
  EXPECT_EQ(CreateGeometryRequest(src, dst), kErrInsufficientMemory);
  DestroyImageHeader(src);
  DestroyImageHeader(dst);
}

// The callback receives nothing but the table, so calls are counted here. Reset it before a test
// relies on the count.
int g_bandTablesFreed = 0;
void CountBandTableFree(raster::BandTable*) {
  ++g_bandTablesFreed;
}

TEST(ImageHeaderLifetime, CreateCloneDestroy) {
  // These addresses point at nothing: the header stores them, and no call in this test may follow
  // them.
  auto* stream = reinterpret_cast<core::Stream*>(0x10);
  auto* opFile = reinterpret_cast<core::OpFile*>(0x20);
  ImageHeader* header = CreateImageHeader(stream, opFile);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->stream, stream);
  EXPECT_EQ(header->opFile, opFile);
  EXPECT_EQ(header->pageNumber, 1);
  EXPECT_EQ(header->flags, 0);

  std::string path = "/tmp/" + std::string(600, 'd') + "/Picture.TIF";
  ASSERT_EQ(SetImageHeaderFileName(header, path.c_str()), kOk);
  EXPECT_EQ(std::string(header->fileName), path);
  EXPECT_GE(core::MemUsableSize(header->fileName), path.size() + 1 + kFileNameSpareBytes);
  header->auxBlock = core::MemAlloc(32);
  ASSERT_EQ(SetHeaderFlags(header, kHeaderRaster), kHeaderRaster);
  SetHeaderFlags(header, kHeaderYDown);
  EXPECT_EQ(header->flags, kHeaderRaster | kHeaderYDown);

  int tableStandIn = 0;
  g_bandTablesFreed = 0;
  AttachBandTable(header, reinterpret_cast<raster::BandTable*>(&tableStandIn), CountBandTableFree);

  ImageHeader* clone = CloneImageHeader(header);
  ASSERT_NE(clone, nullptr);
  // The clone is shallow: every byte matches, pointers included, so both headers share the name,
  // the aux block and the band table.
  EXPECT_EQ(std::memcmp(clone, header, sizeof(ImageHeader)), 0);
  // FreeImageHeader leaves the shared parts alone. DestroyImageHeader here would release the band
  // table that the original still uses.
  FreeImageHeader(clone);
  EXPECT_EQ(g_bandTablesFreed, 0);
  EXPECT_EQ(std::string(header->fileName), path);  // still the original's

  DestroyImageHeader(header);
  EXPECT_EQ(g_bandTablesFreed, 1);

  core::MemFailNextAllocations(1);
  EXPECT_EQ(CreateImageHeader(nullptr, nullptr), nullptr);
}

TEST(DeclaredOps, WholeOperatorWordMatches) {
  std::vector<DeclaredOp> list = MakeDeclaredOpList({{0x3011, 5}, {16, 0}});
  list.push_back({2, 0});  // after the terminator: never reached
  ImageHeader* header = CreateImageHeader(nullptr, nullptr);
  ASSERT_NE(header, nullptr);
  // The header points straight into the vector, so the vector must not grow from here on.
  header->declaredOps = list.data();

  // 17 is the low byte of 0x3011 and must not match it. Operator 16 is declared with flavour 0, so
  // a flavour of 0 alone does not tell declared from absent.
  const struct {
    uint16_t opWord;
    int has;
    uint16_t flavour;
  } cases[] = {{17, 0, 0}, {0x3011, 1, 5}, {16, 1, 0}, {2, 0, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(HasDeclaredOp(header, c.opWord), c.has) << c.opWord;
    EXPECT_EQ(GetDeclaredOpFlavours(header, c.opWord), c.flavour) << c.opWord;
  }
  EXPECT_EQ(FindDeclaredOp(header, 16), &list[1]);

  // The word is overwritten in place, so the entry after it stays reachable. Searching for the
  // disabled word itself finds nothing.
  DisableDeclaredOp(header, 0x3011);
  EXPECT_EQ(list[0].opWord, kDisabledOpWord);
  EXPECT_EQ(HasDeclaredOp(header, 0x3011), 0);
  EXPECT_EQ(HasDeclaredOp(header, kDisabledOpWord), 0);
  EXPECT_EQ(HasDeclaredOp(header, 16), 1);

  header->declaredOps = nullptr;
  EXPECT_EQ(HasDeclaredOp(header, 16), 0);
  DestroyImageHeader(header);
}

std::vector<std::pair<int16_t, std::string>> Dictionary(const ImageHeader* header) {
  std::vector<std::pair<int16_t, std::string>> out;
  for (void* node = core::ListHead(header->fontDictionary); node; node = core::ListNext(node)) {
    auto* entry = static_cast<const FontDictionaryEntry*>(node);
    out.emplace_back(entry->id, entry->name);
  }
  return out;
}

TEST(FontDictionary, CollectsDistinctNamesUnderTheTag) {
  core::TagList* parent = core::CreateTagList();
  core::TagList* child = core::CreateTagList();
  ASSERT_TRUE(parent && child);
  child->parent = parent;
  const std::string longName(40, 'L');
  const Options parentOptions = {{"TIFDF1", "Helvetica"}, {"TIFDF9", "Hidden"}};
  const Options childOptions = {
      {"TIFDF2", "Arial"},   {"tifdf3", "ARIAL"},    {"TIFDF4", "Times New Roman"},
      {"PCLDF1", "Courier"}, {"TIFDF9", "DELETEME"}, {"TIFDF5", longName.c_str()},
      {"TIFDFX", ""},
  };
  for (const auto& [key, value] : parentOptions) ASSERT_EQ(core::SetTag(parent, key, value), kOk);
  for (const auto& [key, value] : childOptions) ASSERT_EQ(core::SetTag(child, key, value), kOk);

  ImageHeader* header = CreateImageHeader(nullptr, nullptr);
  ASSERT_NE(header, nullptr);
  std::memcpy(header->tag, "TIF", 4);
  header->tags = child;
  ASSERT_EQ(BuildFontDictionary(header), kOk);
  // Ids count up from 0 and ignore the number in the key. ARIAL repeats Arial apart from case and
  // adds nothing, PCLDF1 belongs to another tag, and DELETEME in the child hides the parent's
  // TIFDF9. The 40-character name is cut to 31.
  const std::vector<std::pair<int16_t, std::string>> expected = {
      {0, "Helvetica"}, {1, "Arial"}, {2, "Times New Roman"}, {3, std::string(31, 'L')}};
  EXPECT_EQ(Dictionary(header), expected);

  ASSERT_EQ(BuildFontDictionary(header), kOk);  // again: nothing new
  EXPECT_EQ(Dictionary(header), expected);
  FreeFontDictionary(header);
  EXPECT_EQ(header->fontDictionary, nullptr);

  core::MemFailNextAllocations(1);
  EXPECT_EQ(BuildFontDictionary(header), kErrOutOfMemory);
  FreeFontDictionary(header);

  DestroyImageHeader(header);
  core::DestroyTagList(child);
  core::DestroyTagList(parent);
}

TEST(ParseHexRgb, DigitsOfBothCases) {
  const struct {
    const char* text;
    Rgb rgb;
  } cases[] = {
      {"FF8000", {255, 128, 0}},        {"ff8000", {255, 128, 0}}, {"aBcDeF", {0xAB, 0xCD, 0xEF}},
      {"12345678", {0x12, 0x34, 0x56}}, {"12", {0x12, 9, 9}},      {"", {9, 9, 9}},
  };
  for (const auto& c : cases) {
    // Preset to 9 so that channels without digits show up unchanged: the text 12 sets just the
    // first. Each channel takes two digits, and anything after the sixth is ignored.
    Rgb rgb{9, 9, 9};
    ASSERT_EQ(ParseHexRgb(c.text, &rgb), kOk);
    EXPECT_EQ(rgb, c.rgb) << c.text;
  }
}

TEST(IntSqrt, FloorOfRoot) {
  // 65535 x 65535 = 4294836225, so one less must give 65534, and every larger 32-bit value still
  // gives 65535.
  const struct {
    uint32_t v;
    uint16_t root;
  } cases[] = {{0, 0},
               {1, 1},
               {15, 3},
               {16, 4},
               {17, 4},
               {4294836224u, 65534},
               {4294836225u, 65535},
               {0xFFFFFFFFu, 65535}};
  for (const auto& c : cases) EXPECT_EQ(IntSqrt32(c.v), c.root) << c.v;
  // Squared 16-bit differences summed past 32 bits: 46341^2 + 46341^2 and beyond.
  const struct {
    uint64_t v;
    uint16_t root;
  } wide[] = {{0, 0}, {4294836225u, 65535}, {4294967296ull, 65535},
              {2ull * 46341 * 46341, 65535}, {2ull * 40000 * 40000, 56568},
              {~0ull, 65535}};
  // 2^32 has the root 65536, which does not fit 16 bits, so the result is held at 65535.
  for (const auto& c : wide) EXPECT_EQ(IntSqrt64(c.v), c.root) << c.v;
  EXPECT_EQ(IntSqrt16(65535), 255);
  EXPECT_EQ(IntSqrt16(65025), 255);
  EXPECT_EQ(IntSqrt16(65024), 254);
}

// Sums of two squared 16-bit differences reach 2^33; the root stays a 16-bit value.
TEST(IntSqrt, SixtyFourBitInputHeldTo16Bits) {
  const struct {
    uint64_t v;
    uint16_t root;
  } cases[] = {{0, 0},
               {99, 9},
               {100, 10},
               {4294836225u, 65535},
               {4294967296ull, 65535},
               {2ull * 46341 * 46341, 65535},
               {2ull * 65535 * 65535, 65535},
               {UINT64_MAX, 65535}};
  for (const auto& c : cases) EXPECT_EQ(IntSqrt64(c.v), c.root) << c.v;
  // The sum 3200000000 has a root of 56568.5, below the 16-bit limit, so it is rounded down and
  // not held.
  EXPECT_EQ(IntSqrt64(2ull * 40000 * 40000), 56568);
}

}  // namespace
}  // namespace krpls::engine
