/*
 * Checks how the raster stage picks a worker for a band and how its dispatcher, ConvertRowBlock,
 * takes a band through workers to the plan's next step. A test builds two headers, a color
 * processor and a band, hangs a small plan on the processor and calls the dispatcher. A band that
 * comes out final reaches RecordBand, which copies it into the recorder behind gNext, where the
 * test looks at it. The worker choice is also checked alone, from plain facts. Since gNext is a
 * single global, one plan fixture may be alive at a time, and it has to exist before the
 * dispatcher is called with its plan.
 */
#include "raster/raster_stage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "raster/band.h"

namespace krpls::raster {
namespace {

using engine::ImageHeader;

constexpr uint16_t kPlanar = engine::kHeaderRaster | engine::kHeaderPlanarBands;
constexpr uint16_t kPacked = engine::kHeaderRaster | engine::kHeaderPackedBands;
// Neither band layout is set. As a source this leaves a crop request without a crop worker, and as
// a destination it means that no bands are taken.
constexpr uint16_t kRasterOnly = engine::kHeaderRaster;

// --- What reaches the plan's next step ---

struct SeenBand {
  uint16_t op = 0;
  uint16_t width = 0;
  uint16_t rows = 0;
  // A copy of the whole item, header included, so it can still be compared after the band itself
  // has been freed.
  std::vector<uint8_t> payload;
  // Kept for comparing addresses. It may dangle once the band's owner is gone, so it must not be
  // read through.
  void* record = nullptr;
};

struct NextStep {
  std::vector<SeenBand> bands;
  // What RecordBand returns for each band. A test sets it to an error to see how the dispatcher
  // reports a failing next step.
  Result answer = kOk;
};
// A step handler gets no test context, so the recorder is reached through this global. TestPlan
// sets it and clears it again; a second plan alive at the same time would redirect the first one's
// bands.
NextStep* gNext = nullptr;

// Reads the header fields straight from the item's bytes, so it needs an item of at least eight
// bytes. It does not free the record, which stays with whoever passed it on.
Result RecordBand(engine::ProcessingPlan*, void* record, ImageHeader*) {
  SeenBand seen;
  seen.record = record;
  seen.op = core::OpFileItemOperator(record) & core::kOpNumberMask;
  const auto* bytes = static_cast<const uint8_t*>(record);
  seen.payload.assign(bytes, bytes + core::OpFileItemLength(record));
  // Little-endian 16-bit value after the first four header bytes: bytes 44 and 1 give 44 + 256 =
  // 300. The row count follows in the same form.
  seen.width = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  seen.rows = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
  gNext->bands.push_back(seen);
  return gNext->answer;
}

// A plan whose cursor stands on the dispatcher's step, with a recorder after it.
struct TestPlan {
  engine::ProcessingPlan* plan = nullptr;
  NextStep next;

  // Takes a header that must outlive the plan, because the plan keeps the bare pointer. The checks
  // are EXPECT and not ASSERT, since a fatal gtest assertion returns from its function and cannot
  // be used in a constructor.
  explicit TestPlan(ImageHeader* dst) {
    gNext = &next;
    EXPECT_EQ(engine::CreatePlan(&plan), kOk);
    EXPECT_EQ(engine::GrowPlanStageArrays(plan), kOk);
    plan->stageCount = 1;
    plan->headers[0] = dst;
    plan->records = static_cast<void**>(core::MemAlloc(engine::kPlanRecordSlots * sizeof(void*)));
    // The first step just gives the cursor a place to stand, as the tests call the dispatcher
    // directly. The second one receives the bands, so each finished band is recorded once.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(engine::AddPlanStep(plan, engine::AsStepHandler(RecordBand), 8, 2, 0, 0), kOk);
    }
    plan->cursor = static_cast<engine::PlanStep*>(core::ListHead(plan->steps));
  }
  // A copy would free the same plan twice.
  TestPlan(const TestPlan&) = delete;
  ~TestPlan() {
    engine::FreePlan(plan);
    gNext = nullptr;
  }
};

// --- Headers, bands and processors ---

struct Side {
  // One end of a conversion, with the storage its palette pointer refers to. A copied Side would
  // still point at the first one's palette, so pass the header by address and keep the Side alive.
  ImageHeader header{};
  std::vector<uint8_t> palette;
  Side(uint16_t flags, uint8_t bitsPerPixel, int32_t width, int32_t height) {
    // Four bytes take the three letters and the closing zero.
    std::memcpy(header.tag, "TIF", 4);
    header.flags = flags;
    header.bitsPerPixel = bitsPerPixel;
    header.width = width;
    header.height = height;
  }
  // Works for depths with a palette, up to 8 bits. Entries beyond the depth's range are dropped
  // and missing ones stay black.
  void SetPalette(const std::vector<engine::Rgb>& entries) {
    // Three bytes for each of the 2^depth entries: 1 bit gives 3 << 1 = 6 bytes, 8 bits give 3 <<
    // 8 = 768.
    palette.assign(size_t{3} << header.bitsPerPixel, 0);
    for (size_t i = 0; i < entries.size() && i < palette.size() / 3; ++i) {
      palette[3 * i] = entries[i].red;
      palette[3 * i + 1] = entries[i].green;
      palette[3 * i + 2] = entries[i].blue;
    }
    // Points into the vector, so the pointer has to be set again after each assign, which may move
    // the storage.
    header.palette = palette.data();
    header.paletteFlags = engine::kPalettePresent;
  }
  // Entry i is the grey value i. At depths below 8 bits SetPalette keeps just the darkest first
  // entries, so this is a full ramp at 8 bits alone.
  void SetGreyRamp() {
    std::vector<engine::Rgb> ramp;
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      ramp.push_back({v, v, v});
    }
    SetPalette(ramp);
  }
};

// Owns one band item. Tests hand the dispatcher the address of item, so whatever pointer stands
// there afterwards is what the destructor frees.
struct Band {
  void* item = nullptr;
  Band(bool planar, uint16_t width, uint16_t rows, unsigned depth,
       const std::function<uint32_t(uint16_t, uint16_t)>& pixel = nullptr) {
    size_t bytes = 0;
    // The size is asked for first, because the item is allocated with exactly the header and
    // samples the layout needs. Zero rows are allowed and give an empty band.
    EXPECT_EQ(planar ? PlanarBandPayloadBytes(width, rows, static_cast<uint16_t>(depth), &bytes)
                     : PackedBandPayloadBytes(width, rows, depth, &bytes),
              kOk);
    item = core::OpFileAllocItem(planar ? core::kOpPlanarBand : core::kOpPackedBand, bytes);
    std::span<uint8_t> payload(static_cast<uint8_t*>(item), bytes);
    if (planar) {
      EXPECT_EQ(
          WritePlanarBandHeader({0, 0, width, rows, static_cast<uint16_t>(depth), 0}, payload),
          kOk);
    } else {
      EXPECT_EQ(WritePackedBandHeader({0, 0, width, rows, static_cast<uint8_t>(depth)}, payload),
                kOk);
    }
    // A planar band ignores the pixel function, and without one the samples stay as the allocation
    // left them. Such tests compare with an earlier Payload() copy and not with fixed values.
    if (!pixel || planar) return;
    PackedBandDesc desc{};
    EXPECT_EQ(InitPackedBandDesc(payload, &desc), kOk);
    for (uint16_t y = 0; y < rows; ++y) {
      for (uint16_t x = 0; x < width; ++x)
        EXPECT_EQ(SetPackedBandPixel(desc, x, y, pixel(x, y)), kOk);
    }
  }
  Band(const Band&) = delete;
  // Expecting kOk here also checks that the dispatcher has not already freed the caller's band.
  ~Band() { EXPECT_EQ(core::OpFileFreeItem(item), kOk); }
  std::vector<uint8_t> Payload() const {
    const auto* bytes = static_cast<const uint8_t*>(item);
    return {bytes, bytes + core::OpFileItemLength(item)};
  }
};

// Owns a color processor, either a bare one whose fields the test fills in or one made by the
// builder. It must not be given a processor that something else frees.
struct Processor {
  ColorProcessor* p = nullptr;
  Processor() { EXPECT_EQ(AllocColorProcessor(&p, 40), kOk); }
  explicit Processor(ColorProcessor* built) : p(built) {}
  Processor(const Processor&) = delete;
  ~Processor() { FreeColorProcessor(p); }
  ColorProcessor* operator->() const { return p; }
};

// A nonzero answer from the progress callback asks for the conversion to stop.
int Cancel(engine::ConversionStatus*) {
  return 1;
}

// --- Choosing the worker ---

BandRouteFacts Facts(uint16_t srcFlags, uint8_t srcBits, uint16_t dstFlags, uint8_t dstBits,
                     bool dstPalette, uint8_t method,
                     const std::function<void(BandRouteFacts&)>& change = nullptr) {
  // Both sides start at 16 by 8, so no scaling case applies unless a test asks for one. The change
  // function runs last and can therefore override any value set here.
  BandRouteFacts f;
  f.srcFlags = srcFlags;
  f.dstFlags = dstFlags;
  f.srcBitsPerPixel = srcBits;
  f.dstBitsPerPixel = dstBits;
  f.dstHasPalette = dstPalette;
  f.method = method;
  f.srcWidth = f.dstWidth = 16;
  f.srcHeight = f.dstHeight = 8;
  if (change) change(f);
  return f;
}

// Headers and a processor that ChooseBandWorker reads as the facts say.
struct RoutedSides {
  // Spreads the facts over two headers so that RouteFactsOf can gather them again. The method, the
  // palette match and the inversion are not header fields; the test sets them on the processor.
  ImageHeader src{};
  ImageHeader dst{};
  std::vector<uint8_t> palette = std::vector<uint8_t>(3 * 256, 0);
  explicit RoutedSides(const BandRouteFacts& f) {
    src.flags = f.srcFlags;
    dst.flags = f.dstFlags;
    src.stageFlags = f.srcStageFlags;
    src.originX = static_cast<int16_t>(f.srcOriginX);
    src.originY = static_cast<int16_t>(f.srcOriginY);
    dst.originX = static_cast<int16_t>(f.dstOriginX);
    dst.originY = static_cast<int16_t>(f.dstOriginY);
    src.width = f.srcWidth;
    src.height = f.srcHeight;
    dst.width = f.dstWidth;
    dst.height = f.dstHeight;
    src.bitsPerPixel = f.srcBitsPerPixel;
    dst.bitsPerPixel = f.dstBitsPerPixel;
    if (f.dstHasPalette) {
      dst.paletteFlags = engine::kPalettePresent;
      dst.palette = palette.data();
    }
  }
};

// The table fixes the order of the choice: crop, area averaging, reducing, enlarging, and then the
// color conversion. Where several cases apply, the expected worker shows which goes first.
TEST(RasterStage, ChoosesTheWorkerInItsOrder) {
  using W = BandWorker;
  const uint8_t snap = kColorMethodSnap;
  const uint8_t diff = kColorMethodDiff;
  const uint8_t half = kColorMethodHalf;
  const uint8_t dith = kColorMethodDith;
  struct Case {
    const char* label;
    BandRouteFacts facts;
    BandWorker worker;
  };
  const Case cases[] = {
      {"crop, planar source",
       Facts(kPlanar, 8, kPacked, 8, true, snap,
             [](auto& f) { f.srcStageFlags = engine::kStageCropRect; }),
       W::kCropPlanar},
      {"crop, packed source",
       Facts(kPacked, 8, kPacked, 8, true, snap,
             [](auto& f) { f.srcStageFlags = engine::kStageCropRect | engine::kStageAreaAverage; }),
       W::kCropPacked},
      {"crop without a layout goes on to scaling",
       Facts(kRasterOnly, 8, kPacked, 8, true, snap,
             [](auto& f) {
               // The crop flag is set but the source has no band layout, so the choice falls
               // through to the width, where 16 columns have to become 8.
               f.srcStageFlags = engine::kStageCropRect;
               f.dstWidth = 8;
             }),
       W::kReduceColumns},
      {"area averaging",
       Facts(kPacked, 8, kPacked, 8, true, snap,
             [](auto& f) {
               f.srcStageFlags = engine::kStageAreaAverage;
               f.dstWidth = 8;
             }),
       W::kAreaAverage},
      {"area averaging whose reach matches: width reduction",
       Facts(kPacked, 8, kPacked, 8, true, snap,
             [](auto& f) {
               // The destination reaches 4 + 12 = 16 columns, the same as the source, so the
               // averaging flag has no effect. The width still drops from 16 to 12, which calls
               // for column reduction.
               f.srcStageFlags = engine::kStageAreaAverage;
               f.dstOriginX = 4;
               f.dstWidth = 12;
             }),
       W::kReduceColumns},
      {"10 wider and 5 taller: width first",
       Facts(kPacked, 8, kPacked, 8, true, snap,
             [](auto& f) {
               // Against 16 by 8, the source has 26 - 16 = 10 columns and 13 - 8 = 5 rows too
               // many. Both reductions apply and the columns come first; the next case is the same
               // picture with its width already at 16.
               f.srcWidth = 26;
               f.srcHeight = 13;
             }),
       W::kReduceColumns},
      {"the narrowed band then meets the height case",
       Facts(kPacked, 8, kPacked, 8, true, snap, [](auto& f) { f.srcHeight = 13; }),
       W::kReduceRows},
      {"equal sizes, destination at x 4: width reduction",
       Facts(kPacked, 8, kPacked, 8, true, snap, [](auto& f) { f.dstOriginX = 4; }),
       W::kReduceColumns},
      {"equal sizes, destination at y 2: height reduction",
       Facts(kPacked, 8, kPacked, 8, true, snap, [](auto& f) { f.dstOriginY = 2; }),
       W::kReduceRows},
      {"wider and lower: rows are reduced first",
       Facts(kPacked, 8, kPacked, 8, true, snap,
             [](auto& f) {
               // Columns must grow from 16 to 20 and rows shrink from 8 to 4. Reducing before
               // enlarging leaves fewer rows to widen.
               f.dstWidth = 20;
               f.dstHeight = 4;
             }),
       W::kReduceRows},
      {"wider", Facts(kPacked, 8, kPacked, 8, true, snap, [](auto& f) { f.dstWidth = 20; }),
       W::kEnlargeColumns},
      {"higher", Facts(kPacked, 8, kPacked, 8, true, snap, [](auto& f) { f.dstHeight = 9; }),
       W::kEnlargeRows},
      {"no palette, planar to packed", Facts(kPlanar, 8, kPacked, 24, false, half),
       W::kExpandPlanarToPacked},
      {"no palette, packed to planar", Facts(kPacked, 8, kPlanar, 24, false, diff),
       W::kExpandPackedToPlanar},
      {"no palette, planar to planar", Facts(kPlanar, 24, kPlanar, 24, false, snap),
       W::kExpandPlanarToPlanar},
      {"no palette, packed to packed", Facts(kPacked, 24, kPacked, 24, false, dith),
       W::kExpandPackedToPacked},
      {"no palette, final band", Facts(0, 24, kPacked, 24, false, snap), W::kPassOn},
      {"1-bit to 1-bit bands", Facts(kPacked, 1, kPlanar, 1, true, half), W::kConvertMono},
      {"1-bit final band", Facts(0, 1, kPacked, 1, true, half), W::kPassOn},
      {"1-bit, destination takes no bands", Facts(kPacked, 8, kRasterOnly, 1, true, half),
       W::kPassOn},
      {"to 1 bit by SNAP", Facts(kPacked, 8, kPacked, 1, true, snap), W::kSnapPackedToPacked},
      {"to 1 bit by DIFF", Facts(kPacked, 8, kPacked, 1, true, diff),
       W::kDiffuseMonoPackedToPacked},
      {"to 1 bit by HALF", Facts(kPlanar, 8, kPacked, 1, true, half), W::kScreenMonoPlanarToPacked},
      {"to 1 bit by DITH", Facts(kPacked, 8, kPlanar, 1, true, dith), W::kScreenMonoPackedToPlanar},
      {"to 1 bit, same layout, matching palettes",
       Facts(kPlanar, 8, kPlanar, 1, true, half, [](auto& f) { f.palettesMatch = 1; }), W::kPassOn},
      {"to 1 bit, same layout, matching palettes, inverted",
       Facts(kPlanar, 8, kPlanar, 1, true, half,
             [](auto& f) {
               // Matching palettes alone would let this band pass, as in the case before. The
               // inversion means its values must change, so the screening worker is still needed.
               f.palettesMatch = 1;
               f.invert = 1;
             }),
       W::kScreenMonoPlanarToPlanar},
      {"to 1 bit, other layout, matching palettes",
       Facts(kPacked, 8, kPlanar, 1, true, diff, [](auto& f) { f.palettesMatch = 1; }),
       W::kDiffuseMonoPackedToPlanar},
      {"to 8 bits by SNAP", Facts(kPlanar, 8, kPlanar, 8, true, snap), W::kSnapPlanarToPlanar},
      {"to 8 bits by DIFF", Facts(kPacked, 24, kPlanar, 8, true, diff), W::kDiffusePackedToPlanar},
      {"to 4 bits by HALF", Facts(kPlanar, 24, kPacked, 4, true, half), W::kDitherPlanarToPacked},
      {"to 8 bits by DITH", Facts(kPacked, 24, kPacked, 8, true, dith), W::kDitherPackedToPacked},
      {"to 8 bits by DIFF, planar", Facts(kPlanar, 24, kPlanar, 8, true, diff),
       W::kDiffusePlanarToPlanar},
      {"the same layout and palette pass unchanged",
       Facts(kPlanar, 8, kPlanar, 8, true, snap, [](auto& f) { f.palettesMatch = 1; }), W::kPassOn},
      {"the same layout and palette pass unchanged, also inverted",
       Facts(kPacked, 8, kPacked, 8, true, snap,
             [](auto& f) {
               // Unlike the 1-bit case above, the inversion does not call for a worker with this
               // 8-bit destination.
               f.palettesMatch = 1;
               f.invert = 1;
             }),
       W::kPassOn},
      {"matching palettes, other layout",
       Facts(kPacked, 8, kPlanar, 8, true, snap, [](auto& f) { f.palettesMatch = 1; }),
       W::kSnapPackedToPlanar},
      {"final band to a palette", Facts(0, 8, kPacked, 8, true, snap), W::kPassOn},
      // A store of the plan's own with the input's depth and palette keeps the values.
      {"kept values, same layout",
       Facts(kPacked, 8, kPacked, 8, true, dith, [](auto& f) { f.keepsValues = true; }),
       W::kPassOn},
      {"kept values, 1 bit, other layout",
       Facts(kPlanar, 1, kPacked, 1, true, half, [](auto& f) { f.keepsValues = true; }),
       W::kConvertMono},
      {"kept values, after the scaling",
       Facts(kPacked, 1, kPacked, 1, true, half,
             [](auto& f) {
               // Keeping the values affects the color step, not the size: 16 columns must still
               // become 20 before the band can pass.
               f.keepsValues = true;
               f.dstWidth = 20;
             }),
       W::kEnlargeColumns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ChooseBandWorker(c.facts), c.worker);
    // Passing on needs no worker, and workers already built are left to other checks. The rest of
    // the loop covers those whose table entry is still NotBuiltBandWorker.
    if (c.worker == W::kPassOn || BandWorkerEntry(c.worker) != NotBuiltBandWorker) continue;
    // A worker still to come answers -1025 through the dispatcher.
    RoutedSides sides(c.facts);
    Processor p;
    p->method = c.facts.method;
    p->palettesMatch = c.facts.palettesMatch;
    p->invert = c.facts.invert;
    // The headers and processor must lead to the same worker as the plain facts, or the error
    // expected below would say nothing about this case.
    ASSERT_EQ(ChooseBandWorker(RouteFactsOf(sides.src, sides.dst, *p.p)), c.worker);
    Band band((c.facts.srcFlags & engine::kHeaderPlanarBands) != 0, 16, 2, 8);
    EXPECT_EQ(ConvertRowBlock(&band.item, &sides.src, &sides.dst, p.p), kErrInternal);
  }
}

// --- The dispatcher ---

// Same planar layout, same palette: the band is finished as it comes.
struct PassingSides {
  Side src{kPlanar, 8, 16, 10};
  Side dst{kPlanar, 8, 16, 10};
  Processor p;
  PassingSides() {
    src.SetGreyRamp();
    dst.SetGreyRamp();
    // The processor is allocated bare, not built from the headers, so equal ramps are not enough.
    // Without this mark the two 8-bit sides would be routed to a color worker.
    p->palettesMatch = 1;
  }
};

TEST(RasterStage, AsksTheProgressCallbackBeforeAnything) {
  PassingSides sides;
  TestPlan plan(&sides.dst.header);
  sides.p->plan = plan.plan;
  sides.src.header.progress = Cancel;
  // An empty band normally gives kOk and a null item kErrInvalidOp, as other tests show. Getting
  // the abort code for both proves that the callback is asked before the item is looked at.
  Band empty(true, 16, 0, 8);
  EXPECT_EQ(ConvertRowBlock(&empty.item, &sides.src.header, &sides.dst.header, sides.p.p),
            kErrUserAbort);
  void* none = nullptr;
  EXPECT_EQ(ConvertRowBlock(&none, &sides.src.header, &sides.dst.header, sides.p.p), kErrUserAbort);
  EXPECT_TRUE(plan.next.bands.empty());
}

TEST(RasterStage, RejectsItemsThatAreNoBands) {
  PassingSides sides;
  // A valid item of another operator. After the refusal it still belongs to the caller, which
  // frees it.
  void* item = core::OpFileAllocItem(static_cast<uint16_t>(engine::GraphicalOp::LineWidth), 12);
  EXPECT_EQ(ConvertRowBlock(&item, &sides.src.header, &sides.dst.header, sides.p.p), kErrInvalidOp);
  EXPECT_EQ(core::OpFileFreeItem(item), kOk);
  // The right operator, but six bytes end before the row count at bytes 6 and 7, so the header
  // cannot be read.
  void* shortBand = core::OpFileAllocItem(core::kOpPackedBand, 6);
  EXPECT_EQ(ConvertRowBlock(&shortBand, &sides.src.header, &sides.dst.header, sides.p.p),
            kErrInvalidOp);
  EXPECT_EQ(core::OpFileFreeItem(shortBand), kOk);
  void* none = nullptr;
  EXPECT_EQ(ConvertRowBlock(&none, &sides.src.header, &sides.dst.header, sides.p.p), kErrInvalidOp);
}

TEST(RasterStage, FinishedBandsBecomeTheNextStepsRecord) {
  PassingSides sides;
  TestPlan plan(&sides.dst.header);
  sides.p->plan = plan.plan;
  // A marker whose address stands for whatever the record slot held before the call.
  int held = 0;
  plan.plan->records[0] = &held;
  Band band(true, 16, 3, 8);
  const std::vector<uint8_t> before = band.Payload();
  EXPECT_EQ(ConvertRowBlock(&band.item, &sides.src.header, &sides.dst.header, sides.p.p), kOk);
  ASSERT_EQ(plan.next.bands.size(), 1u);
  // The same pointer arrives, so a band that needs no conversion is passed on without a copy.
  EXPECT_EQ(plan.next.bands[0].record, band.item);
  EXPECT_EQ(plan.next.bands[0].payload, before);
  // The slot holds what it held before, never a band its worker frees.
  EXPECT_EQ(plan.plan->records[0], &held);
  // The slot points at a local variable, so it is cleared before the plan is freed.
  plan.plan->records[0] = nullptr;

  // A band without rows succeeds but is not passed on, so the recorder still holds one band.
  Band empty(true, 16, 0, 8);
  EXPECT_EQ(ConvertRowBlock(&empty.item, &sides.src.header, &sides.dst.header, sides.p.p), kOk);
  EXPECT_EQ(plan.next.bands.size(), 1u);
}

TEST(RasterStage, WithoutAPlanNothingIsPassedOn) {
  PassingSides sides;
  // The band itself is valid and would pass unchanged, so the error comes from the processor
  // having no plan to pass it to.
  Band band(true, 16, 3, 8);
  EXPECT_EQ(ConvertRowBlock(&band.item, &sides.src.header, &sides.dst.header, sides.p.p),
            kErrInternal);
}

TEST(RasterStage, ReportsTheNextStepOrTheDestinationsPendingError) {
  struct Case {
    const char* label;
    Result nextStep;
    Result pending;
    Result expected;
  };
  // Three pending write errors of the destination turn into kErrTempDiskSpace, and others stay.
  // The next step's own code is not translated, even kErrShortWrite, and it wins when both are
  // present.
  const Case cases[] = {
      {"all well", kOk, kOk, kOk},
      {"short write", kOk, kErrShortWrite, kErrTempDiskSpace},
      {"disk full", kOk, kErrDiskFull, kErrTempDiskSpace},
      {"end of file", kOk, kErrEndOfFile, kErrTempDiskSpace},
      {"another write error stays", kOk, kErrWrite, kErrWrite},
      {"the next step's code is returned as it is", kErrShortWrite, kOk, kErrShortWrite},
      {"the next step's code comes before the pending error", kErrUserAbort, kErrShortWrite,
       kErrUserAbort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PassingSides sides;
    core::OpFile* op = nullptr;
    ASSERT_EQ(core::OpFileOpen(&op, 0), kOk);
    // The error is planted before the call, as if an earlier write to the destination had failed.
    if (c.pending) (void)core::OpFileSetError(op, c.pending);
    sides.dst.header.opFile = op;
    TestPlan plan(&sides.dst.header);
    plan.next.answer = c.nextStep;
    sides.p->plan = plan.plan;
    Band band(true, 16, 3, 8);
    EXPECT_EQ(ConvertRowBlock(&band.item, &sides.src.header, &sides.dst.header, sides.p.p),
              c.expected);
    (void)core::OpFileClose(op);
  }
  // A code outside the translated group comes back unchanged.
  EXPECT_EQ(MapDiskFullCode(kErrOpenOther), kErrOpenOther);
}

TEST(RasterStage, CountsFinishedRowsForTheRasterSource) {
  // Rows are counted as finished here only if the destination takes bands. Without a band layout
  // the percentage stays at 0, though the bands are still passed on.
  for (const bool takesBands : {true, false}) {
    SCOPED_TRACE(takesBands ? "destination takes bands" : "destination takes no bands");
    PassingSides sides;
    if (!takesBands) sides.dst.header.flags = kRasterOnly;
    engine::ConversionStatus* status = nullptr;
    ASSERT_EQ(engine::CreateConversionStatus(&status), kOk);
    int16_t percent = 0;
    ASSERT_NE(engine::AddProgressSource(status, 20, nullptr, &percent, 2), nullptr);
    sides.src.header.status = status;
    TestPlan plan(&sides.dst.header);
    sides.p->plan = plan.plan;
    Band five(true, 16, 5, 8);
    Band none(true, 16, 0, 8);
    Band three(true, 16, 3, 8);
    EXPECT_EQ(ConvertRowBlock(&five.item, &sides.src.header, &sides.dst.header, sides.p.p), kOk);
    // The picture has 10 rows, so 5 finished rows are 50 percent.
    EXPECT_EQ(percent, takesBands ? 50 : 0);
    EXPECT_EQ(ConvertRowBlock(&none.item, &sides.src.header, &sides.dst.header, sides.p.p), kOk);
    EXPECT_EQ(ConvertRowBlock(&three.item, &sides.src.header, &sides.dst.header, sides.p.p), kOk);
    // The empty band adds nothing; 5 + 3 = 8 of 10 rows give 80 percent.
    EXPECT_EQ(percent, takesBands ? 80 : 0);
    // Two and not three in both runs, because the empty band is not passed on.
    EXPECT_EQ(plan.next.bands.size(), 2u);
    engine::FreeConversionStatus(status);
  }
}

// Packed bit rows of a 1-bit band, one string per row.
std::vector<std::string> MonoRows(const SeenBand& band) {
  std::vector<std::string> rows;
  const uint32_t rowBytes = PackedRowBytes(band.width, 1);
  for (uint16_t y = 0; y < band.rows; ++y) {
    std::string bits;
    for (uint16_t x = 0; x < band.width; ++x) {
      // Rows are stepped by rowBytes and not by width / 8, since a row takes whole bytes and may
      // be padded.
      const uint8_t byte = band.payload[kBandHeaderBytes + y * rowBytes + x / 8];
      // The leftmost pixel is the highest bit: x = 0 shifts by 7, and x = 9 reads the second byte
      // shifted by 6. A byte 0x0F becomes 00001111.
      bits += ((byte >> (7 - x % 8)) & 1) ? '1' : '0';
    }
    rows.push_back(bits);
  }
  return rows;
}

TEST(RasterStage, WorkersHandTheirBandsBackThroughTheDispatcher) {
  // Narrowed by half, then screened to 1 bit: two workers, each through the dispatcher,
  // before the band is final.
  Side src(kPacked, 8, 16, 2);
  Side dst(kPacked, 1, 8, 2);
  src.SetGreyRamp();
  dst.SetPalette({{0, 0, 0}, {255, 255, 255}});
  Processor p(BuildColorProcessorFor(&src.header, &dst.header));
  ASSERT_NE(p.p, nullptr);
  // The expected rows rest on the screening method, so the builder's choice is pinned down first.
  EXPECT_EQ(p->method, kColorMethodHalf);
  TestPlan plan(&dst.header);
  SetColorProcessorPlan(p.p, plan.plan);
  // The left 8 of 16 columns are black and the rest white, so halving moves the edge to column 4.
  // Pure black and white keep the result clear of the screen's thresholds.
  Band band(false, 16, 2, 8, [](uint16_t x, uint16_t) { return x < 8 ? 0u : 255u; });
  EXPECT_EQ(ConvertRowBlock(&band.item, &src.header, &dst.header, p.p), kOk);
  ASSERT_EQ(plan.next.bands.size(), 1u);
  const SeenBand& out = plan.next.bands[0];
  EXPECT_EQ(out.op, core::kOpPackedBand);
  EXPECT_EQ(out.width, 8);
  EXPECT_EQ(out.rows, 2);
  EXPECT_EQ(MonoRows(out), (std::vector<std::string>{"00001111", "00001111"}));
}

TEST(RasterStage, OneBitPicturesWithTheSamePaletteKeepTheirData) {
  Side src(kPacked, 1, 16, 2);
  Side dst(kPacked, 1, 16, 2);
  src.SetPalette({{0, 0, 0}, {255, 255, 255}});
  dst.SetPalette({{0, 0, 0}, {255, 255, 255}});
  Processor p(BuildColorProcessorFor(&src.header, &dst.header));
  ASSERT_NE(p.p, nullptr);
  // Here the builder has to find the match itself by comparing the two palettes.
  EXPECT_EQ(p->palettesMatch, 1);
  TestPlan plan(&dst.header);
  SetColorProcessorPlan(p.p, plan.plan);
  // Row 0 sets columns 0, 3, 6 and so on, row 1 sets 2, 5, 8 and so on. The rows differ, so
  // swapped, shifted or inverted data would show in the comparison.
  Band band(false, 16, 2, 1, [](uint16_t x, uint16_t y) { return (x + y) % 3 == 0 ? 1u : 0u; });
  const std::vector<uint8_t> before = band.Payload();
  EXPECT_EQ(ConvertRowBlock(&band.item, &src.header, &dst.header, p.p), kOk);
  ASSERT_EQ(plan.next.bands.size(), 1u);
  EXPECT_EQ(plan.next.bands[0].payload, before);
}

TEST(RasterStage, InstallsItsPlanServices) {
  engine::PlanServices others{};
  // A service the raster stage does not provide. It serves as a marker that must survive the
  // installation, which may fill in its own entries but not reset the rest.
  others.openPrimitivePipeline = [](ImageHeader*, ImageHeader*) -> void* { return nullptr; };
  engine::ScopedPlanServices scoped(others);
  InstallPlanServices();
  const engine::PlanServices& installed = engine::GetPlanServices();
  EXPECT_EQ(installed.buildColorProcessor, &BuildColorProcessorFor);
  EXPECT_EQ(installed.freeColorProcessor, &FreeColorProcessorFor);
  EXPECT_EQ(installed.setColorProcessorPlan, &SetColorProcessorPlan);
  EXPECT_EQ(installed.convertRowBlock, &ConvertRowBlock);
  EXPECT_EQ(installed.openPrimitivePipeline, others.openPrimitivePipeline);

  // The engine now builds processors and converts bands through the raster stage.
  PassingSides sides;
  ColorProcessor* processor = nullptr;
  TestPlan plan(&sides.dst.header);
  // The engine goes through the installed services here and also sets the plan on the new
  // processor, so the test does not call SetColorProcessorPlan itself.
  ASSERT_EQ(
      engine::BuildPlanColorProcessor(plan.plan, &sides.src.header, &sides.dst.header, &processor),
      kOk);
  ASSERT_NE(processor, nullptr);
  EXPECT_EQ(processor->plan, plan.plan);
  Band band(true, 16, 3, 8);
  EXPECT_EQ(
      engine::ConvertPlanRowBlock(&band.item, &sides.src.header, &sides.dst.header, processor),
      kOk);
  EXPECT_EQ(plan.next.bands.size(), 1u);
  // Built through the engine and so freed through it, and not by the Processor wrapper.
  engine::FreePlanColorProcessor(processor);
}

}  // namespace
}  // namespace krpls::raster
