/*
 * Prepares what a colour conversion between one source and one destination image needs before
 * pixels move: run arrays, tone curves, remap pairs, a conversion method, colour and index maps,
 * and a halftone cell, gathered in a single processor record. BuildColorProcessor allocates the
 * record and hands it to FillColorProcessor, whose steps run in a fixed order because later ones
 * read what earlier ones stored. Options come from the headers' tag lists, less the settings that
 * the source's stage list reports as already applied. While the maps are built, the source header
 * temporarily shows an adjusted palette, which is put back before the remaining tables are made.
 * Whatever the build leaves behind, finished or partial, is released through FreeColorProcessor.
 */
#include "raster/color_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/rounding.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/plan.h"
#include "engine/plan_services.h"
#include "engine/stage_list.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::raster {

// ResolveBlackWhiteIndices returns at once when this bit is set in a source's stageFlags, so an
// overlap with a mark of the plan would silently leave the black and white indices unresolved.
static_assert((kStageKeepBlackWhite &
               (engine::kStageRasterTarget | engine::kStageVectorToRaster |
                engine::kStageSecondDepth | engine::kStagePassSameExtent | engine::kStagePassBands |
                engine::kStageNoViewTarget | engine::kStageCallerStream | engine::kStageCropRect |
                engine::kStageAreaAverage)) == 0,
              "the plan's stage marks must not read as keep-black-and-white");
// ReadColorProcessing lets this destination flag override the requested method, so an overlapping
// mark would turn every such conversion into halftoning.
static_assert((kHeaderForceHalftone & (engine::kHeaderPositioned | engine::kHeaderWholeStore)) == 0,
              "the plan's header marks must not force halftoning");

namespace {

using engine::ImageHeader;

// Indices of the option table whose applied values a processor subtracts.
constexpr int kAppliedRotation = 2;
constexpr int kAppliedContrast = 7;
constexpr int kAppliedBrightness = 8;
constexpr int kAppliedGamma = 9;
constexpr int kAppliedInvert = 15;
constexpr int kAppliedHistogram = 16;
// Read as a single character by AppliedColourMode. Rotation is read as a double, the other
// settings here as 16-bit words, so each index must go with the matching reader.
constexpr int kAppliedColourMode = 19;
constexpr int kAppliedReverseBlackWhite = 20;

// Palette entries whose components are all at most this are not tested for a snap.
constexpr int kSnapDarkLimit = 42;
// One output level for each 8-bit input level.
constexpr size_t kToneTableBytes = 256;
// 256 grey levels of three bytes each.
constexpr size_t kGreyRampBytes = 768;
constexpr uint8_t kGreyRampBits = 8;
constexpr uint8_t kDirectColourBits = 24;
constexpr size_t kRemapHexDigits = 6;
// Keeps the arrays non-empty when the picture extents come to 0: AllocColorProcessor takes an
// empty span for a failed allocation.
constexpr size_t kRunArrayPadding = 4;

bool IsRaster(const ImageHeader& header) {
  return (header.flags & engine::kHeaderRaster) != 0;
}

bool IsVector(const ImageHeader& header) {
  return (header.flags & engine::kHeaderVector) != 0;
}

// Callers subtract in 64 bits first, so the difference itself cannot wrap; a result of 40000 is
// then held at 32767 instead of turning negative.
int16_t SaturateToInt16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// <src><dst>NAME, the key of a pair option.
std::string PairKey(const ImageHeader& src, const ImageHeader& dst, const char* name) {
  return engine::ExpandPairKey(src.tag, dst.tag, (std::string("sssddd") + name).c_str());
}

// Null stands both for a missing tag list and for an option that is not set; callers fall back to
// their default in either case.
const char* PairOption(const core::TagList* tags, const ImageHeader& src, const ImageHeader& dst,
                       const char* name) {
  if (!tags) return nullptr;
  return core::GetTag(tags, PairKey(src, dst, name).c_str());
}

// Without a tag list the option reads as 0, which for the tone options means no change requested.
int32_t PairOptionInt(const core::TagList* tags, const ImageHeader& src, const ImageHeader& dst,
                      const char* name) {
  if (!tags) return 0;
  return core::GetTagInt(tags, PairKey(src, dst, name).c_str());
}

// A boolean option is on when present and not "OFF".
bool PairOptionOn(const core::TagList* tags, const ImageHeader& src, const ImageHeader& dst,
                  const char* name) {
  const char* value = PairOption(tags, src, dst, name);
  return value && core::StrCmpNoCase(value, "OFF") != 0;
}

// The stage list of the run the source belongs to; only a raster source has applied
// settings that count.
const engine::StageList* AppliedList(const ImageHeader& src) {
  if (!IsRaster(src) || !src.status) return nullptr;
  return src.status->stageList;
}

// Stays 0 without a list, so that subtracting it, or comparing it with a requested switch, leaves
// the request as it is.
int16_t AppliedWord(const engine::StageList* list, int index) {
  int16_t value = 0;
  if (list) (void)engine::GetOptionApplied(list, index, &value, sizeof(value));
  return value;
}

// The default 'C' equals neither of the modes that ReadToneAndScaling tests for, so a source
// without a stage list keeps the requested mode.
char AppliedColourMode(const engine::StageList* list) {
  char mode = 'C';
  if (list) (void)engine::GetOptionApplied(list, kAppliedColourMode, &mode, sizeof(mode));
  return mode;
}

// Reads the destination's tags, whereas brightness, contrast and gamma come from the source's. A
// missing or unknown value means colour.
uint8_t ReadColourMode(const ImageHeader& src, const ImageHeader& dst) {
  const char* value = PairOption(dst.tags, src, dst, kOptionColourOrGrey);
  if (!value) return kColourModeColour;
  if (core::StrCmpNoCase(value, "G") == 0) return kColourModeGrey;
  if (core::StrCmpNoCase(value, "B") == 0) return kColourModeBlackWhite;
  return kColourModeColour;
}

// An unknown value stays automatic, and the depth rule below applies to automatic alone, so an
// explicit SMART or SMOOTH survives shrinking. A 24-bit 2000x1000 source going to 1000x500 becomes
// DUMB; going to 2000x500 it stays automatic, because both comparisons are strict.
uint8_t ReadScaling(const ImageHeader& src, const ImageHeader& dst) {
  const char* value = PairOption(dst.tags, src, dst, kOptionScale);
  uint8_t scaling = kScaleAuto;
  if (value && core::StrCmpNoCase(value, "SMART") == 0) scaling = kScaleSmart;
  if (value && core::StrCmpNoCase(value, "SMOOTH") == 0) scaling = kScaleSmooth;
  if (value && core::StrCmpNoCase(value, "DUMB") == 0) scaling = kScaleDumb;
  // Shrinking deep pictures both ways gains nothing from keeping detail.
  if (scaling == kScaleAuto && dst.width < src.width && dst.height < src.height &&
      src.bitsPerPixel > 8) {
    scaling = kScaleDumb;
  }
  return scaling;
}

// AllocReduceBuffers and PrepareSourcePalette both ask this and must get the same answer: one area
// sum per pixel goes with the grey ramp, three with direct colour. Changing the test in one caller
// alone would make buffer size and palette disagree.
bool PaletteIsGreyWork(const ImageHeader& src, const ImageHeader& dst, uint8_t colourMode) {
  return colourMode == kColourModeGrey || src.bitsPerPixel == 1 || dst.bitsPerPixel == 1 ||
         IsGrayPalette(src, 0);
}

// An empty span reports both a count beyond the allocator's limit and a failed allocation. The
// limit is divided rather than the count multiplied, so the check cannot overflow.
template <typename T>
std::span<T> AllocSpan(size_t count) {
  if (count > core::kMemAllocMax / sizeof(T)) return {};
  auto* block = static_cast<T*>(core::MemAlloc(count * sizeof(T)));
  if (!block) return {};
  return {block, count};
}

// Takes the pointer by reference and clears it, which makes a second call on the same field do
// nothing.
template <typename T>
void FreeBlock(T*& block) {
  if (block) (void)core::MemFree(block);
  block = nullptr;
}

// Tests each channel by itself: {10,10,10} and {11,9,10} match with a tolerance of 1, although
// ColourDistance gives 2 for them.
bool WithinTolerance(engine::Rgb a, engine::Rgb b, int32_t tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

int32_t ColourDistance(engine::Rgb a, engine::Rgb b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

// Whether two 1-bit pictures' data pass unchanged: each source index must name in the
// destination the colour it names in the source. Palettes that tell nothing apart (both
// entries alike) fall back to the black indices.
bool OneBitPalettesMatch(const ImageHeader& src, const ImageHeader& dst) {
  const engine::Rgb s0 = PaletteEntry(src.palette, 0);
  const engine::Rgb s1 = PaletteEntry(src.palette, 1);
  const engine::Rgb d0 = PaletteEntry(dst.palette, 0);
  const engine::Rgb d1 = PaletteEntry(dst.palette, 1);
  const int32_t kept = ColourDistance(s0, d0) + ColourDistance(s1, d1);
  const int32_t swapped = ColourDistance(s0, d1) + ColourDistance(s1, d0);
  // With a black, white source and a white, black destination, kept is 765 + 765 = 1530 and
  // swapped is 0, so the data cannot pass unchanged. If either palette has two equal entries, both
  // sums come out the same and the black indices decide.
  if (kept != swapped) return kept < swapped;
  return src.blackIndex == dst.blackIndex;
}

bool HasEntryWithin(engine::Rgb colour, const ImageHeader& dst, int32_t tolerance) {
  const uint32_t count = PaletteEntryCount(dst.bitsPerPixel);
  for (uint32_t i = 0; i < count; ++i) {
    if (WithinTolerance(colour, PaletteEntry(dst.palette, i), tolerance)) return true;
  }
  return false;
}

// --- Area averaging and the plan ---

int32_t RectWidth(const engine::StageRect& rect) {
  return int32_t{rect.right} - rect.left;
}

int32_t RectHeight(const engine::StageRect& rect) {
  return int32_t{rect.bottom} - rect.top;
}

// Into 0..360 the way the rotation options count: above 360 loses whole turns down to
// (0, 360], below 0 gains them up to [0, 360).
double NormaliseAngle(double angle) {
  // 450 becomes 90 and 720 becomes 360, while -90 becomes 270. For -360 fmod gives negative zero,
  // which is not below 0 and still equals 0.0 in AngleCosSin.
  if (angle > 360.0) {
    angle = std::fmod(angle, 360.0);
    if (angle == 0.0) angle = 360.0;
  } else if (angle < 0.0) {
    angle = std::fmod(angle, 360.0);
    if (angle < 0.0) angle += 360.0;
  }
  return angle;
}

// Cosine and sine, exact at the right angles.
struct CosSin {
  double c;
  double s;
};
// In floating point the cosine of 90 degrees comes out near 6e-17 instead of 0, and such a residue
// could push an extent across a rounding boundary. The comparisons rely on NormaliseAngle having
// brought the angle into 0..360.
CosSin AngleCosSin(double degrees) {
  if (degrees == 0.0 || degrees == 360.0) return {1.0, 0.0};
  if (degrees == 90.0) return {0.0, 1.0};
  if (degrees == 180.0) return {-1.0, 0.0};
  if (degrees == 270.0) return {0.0, -1.0};
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  return {std::cos(radians), std::sin(radians)};
}

// Tells whether turning the source by what is still outstanding gives exactly the size of the
// plan's view rectangle, meaning that no scaling is left to do. It reads dst.status without a
// check, so the caller must have tested it.
bool RotatedSizeMatchesView(const ImageHeader& src, const ImageHeader& dst,
                            const engine::ProcessingPlan& plan) {
  // The destination's own stage list takes precedence; the plan's is the fallback. With neither,
  // the applied rotation counts as 0.
  const engine::StageList* list = dst.status->stageList ? dst.status->stageList : plan.stageList;
  double applied = 0.0;
  if (list) (void)engine::GetOptionApplied(list, kAppliedRotation, &applied, sizeof(applied));
  double requested = 0.0;
  if (dst.tags) {
    // The tag field may be filled without a terminator, so its length is bounded at three
    // characters.
    const std::string key = std::string(dst.tag, strnlen(dst.tag, 3)) + engine::kOptionRotate;
    requested = core::GetTagDouble(dst.tags, key.c_str());
  }
  // The difference reduces to applied minus requested. A request of 90 with nothing applied gives
  // -90, normalised to 270; equal angles give 0 and leave the source size unturned.
  const auto [c, s] = AngleCosSin(NormaliseAngle((360.0 - requested) - (360.0 - applied)));
  double rotatedWidth = src.width;
  double rotatedHeight = src.height;
  core::RotatedExtent(s, c, rotatedWidth, rotatedHeight);
  // Both extents are rounded to whole pixels first, which makes the exact comparison with the
  // integer rectangle below meaningful.
  rotatedWidth = core::RoundHalfAwayFromZero(rotatedWidth);
  rotatedHeight = core::RoundHalfAwayFromZero(rotatedHeight);
  return rotatedWidth == RectWidth(plan.viewRect) && rotatedHeight == RectHeight(plan.viewRect);
}

bool SameSize(const engine::StageRect& rect, const ImageHeader& src) {
  return RectWidth(rect) == src.width && RectHeight(rect) == src.height;
}

// --- Remap pairs ---

void StoreRemapCount(ColorAdjustment& adjust, uint32_t count) {
  // Every bit outside the remap flag and the count is dropped, and the tone-active 1 in the low
  // bits is overwritten by the count. As AddRemapPair stores at least 1, the word stays nonzero.
  adjust.adjustWord =
      static_cast<uint16_t>((adjust.adjustWord & kAdjustRemapOn) | (count & kAdjustRemapCountMask));
}

// Up to six characters of text as three byte pairs; the text may end early.
void ParseHexColour(const char* text, uint8_t* rgb) {
  // "FF8" gives 255, 8, 0: the second pair holds a single digit and the third is empty. Null text
  // gives 0, 0, 0.
  size_t used = 0;
  const size_t length = text ? strnlen(text, kRemapHexDigits) : 0;
  for (int channel = 0; channel < 3; ++channel) {
    // Cleared for each channel, so a pair cut short is still terminated for ParseHexWord.
    char pair[3] = {};
    for (size_t k = 0; k < 2 && used < length; ++k) pair[k] = text[used++];
    rgb[channel] = static_cast<uint8_t>(ParseHexWord(pair));
  }
}

// --- Building ---

// The processor's run arrays go to the display palette manager when its cache holds
// shorter ones, so that later processors and the display converters find them.
void OfferRunArrays(ColorProcessor& processor) {
  const engine::HostServices& host = engine::GetHostServices();
  RunList& runs = processor.work.runs;
  if (runs.lengths.empty() || runs.values.empty()) return;
  // Arrays of equal length are not offered, since they would bring the cache nothing.
  if (host.cachedProcessorArraySize() >= processor.width) return;
  if (host.setCachedProcessorArrays(runs.lengths.data(), runs.values.data(), processor.width)) {
    // Marked only once the host accepts the arrays; a refusal leaves them with this processor.
    processor.work.runsCached = true;
  }
}

// The screen's inverse map is shared when the destination's palette size is that of
// the merged display palette.
Result BuildScreenInverseMap(const ImageHeader& dst, ColorProcessor& processor) {
  const engine::HostServices& host = engine::GetHostServices();
  uint32_t mergedEntries = 0;
  (void)host.mergedPalette(&mergedEntries);
  const uint32_t entries = PaletteEntryCount(dst.bitsPerPixel);
  // A count of 0 is excluded because it would otherwise equal the initial 0 of mergedEntries and
  // pass for a shared palette.
  const bool shared = entries != 0 && mergedEntries == entries;
  if (shared) {
    if (uint8_t* cached = host.cachedInverseColorMap()) {
      processor.colourTable = cached;
      // A borrowed map belongs to the host's cache, and this mark keeps FreeColorProcessor from
      // freeing it.
      processor.colourTableBorrowed = true;
      return kOk;
    }
  }
  Result r = BuildInverseColorMap(dst, &processor.work, &processor.colourTable);
  if (r || !shared || !processor.colourTable) return r;
  // The map counts as borrowed only if the host answers with this very pointer. Otherwise the
  // processor still owns it and frees it; setting the mark regardless would leak the map.
  if (host.setCachedInverseColorMap(processor.colourTable) == processor.colourTable) {
    processor.colourTableBorrowed = true;
  }
  return kOk;
}

// The grey or inverse colour map, built while the source shows its prepared palette.
Result BuildColourTable(const ImageHeader& src, const ImageHeader& dst, ColorProcessor& processor) {
  if (!HeaderHasPalette(dst) || !IsRaster(src)) {
    // Without a destination palette or a raster source no map is needed, except for vector sources
    // that carry bands.
    if (src.flags & engine::kHeaderVectorWithBands) {
      return BuildInverseColorMap(dst, &processor.work, &processor.colourTable);
    }
    return kOk;
  }
  // Snapping from a palette uses the index map made in BuildPaletteMaps instead. The header tested
  // here is the prepared one, so a source shown as direct colour for averaging goes on to get a
  // map even when snapping.
  if (processor.method == kColorMethodSnap && HeaderHasPalette(src)) return kOk;
  if (dst.bitsPerPixel == 1 || processor.colourMode == kColourModeGrey || IsGrayPalette(src, 0)) {
    // The colour mode is passed by address, so the call may change it; FillColorProcessor hands
    // the resulting mode to BuildColorLookupTables.
    return BuildGrayIndexMap(dst, &processor.colourTable, &processor.colourMode);
  }
  // Only the screen view can share the host's map; other destinations get one of their own.
  if (std::strncmp(dst.tag, engine::kScreenViewTag, sizeof(dst.tag)) != 0) {
    return BuildInverseColorMap(dst, &processor.work, &processor.colourTable);
  }
  return BuildScreenInverseMap(dst, processor);
}

// What runs while the source header shows the palette the maps must see.
Result BuildPaletteMaps(const ImageHeader& src, const ImageHeader& dst, ColorProcessor& processor) {
  (void)SnapWhenPalettesMatch(src, dst, processor);
  // SnapWhenPalettesMatch has to come first, since it may switch the method to snap and set
  // palettesMatch, and both this call and the index map below depend on them. Its return value
  // does not report that switch, hence it is ignored.
  Result r = BuildColourTable(src, dst, processor);
  if (r) return r;
  if (IsVector(src) || processor.method == kColorMethodSnap) {
    r = BuildPaletteIndexMap(src, dst, processor.palettesMatch != 0, processor.indexMap);
    if (r) return r;
  }
  // Comes after the colour table because BuildWmfIndexMaps does nothing when a table already
  // exists.
  if (src.flags & engine::kHeaderVectorWithBands) r = BuildWmfIndexMaps(src, dst, processor);
  return r;
}

// Runs every build step in dependency order and stops at the first error. It frees nothing itself:
// the partly filled record stays with BuildColorProcessor, which disposes of it.
Result FillColorProcessor(ImageHeader& src, ImageHeader& dst, ColorProcessor& processor) {
  ReadToneAndScaling(src, dst, processor);
  // Has to precede the buffer allocation, so that a dropped averaging bit also saves the area
  // sums.
  SkipAreaAverageWhenUnscaled(src, dst, processor);
  OfferRunArrays(processor);
  // Compares the destination's lower edge, counted from the source's origin, with the source
  // height. With both origins at 0 and a source height of 100, a destination height of 100 needs
  // no reduce buffers, while 50 or 200 does.
  const int64_t reachedHeight = int64_t{dst.originY} - src.originY + dst.height;
  if (reachedHeight != src.height || (processor.stageBits & kProcessorAreaAverage)) {
    if (Result r = AllocReduceBuffers(src, dst, processor)) return r;
  }
  ResolveBlackWhiteIndices(src, dst);
  if (Result r = ReadColorProcessing(src, dst, processor)) return r;
  // Placed after the option is read, so that black and white wins over any requested method and
  // over forced halftoning.
  if (processor.colourMode == kColourModeBlackWhite) processor.method = kColorMethodSnap;
  // Tone tables come before the remap pairs because they assign adjustWord outright; run
  // afterwards, they would wipe the pair count and the remap flag.
  if (Result r = BuildToneTables(src, dst, processor)) return r;
  if (Result r = LoadColorRemapPairs(src, dst, processor)) return r;

  SavedSourcePalette saved;
  // On failure the header is still unchanged, so returning without a restore is correct here.
  if (Result r = PrepareSourcePalette(src, dst, processor, &saved)) return r;
  const Result mapped = BuildPaletteMaps(src, dst, processor);
  // Restored before the result is looked at, so that a failed map build does not leave the
  // temporary palette in the caller's header.
  RestoreSourcePalette(src, saved);
  if (mapped) return mapped;

  // Waits for the palette maps because they may have changed the method, and by now works on the
  // source's real palette again.
  if (Result r = SetupHalftoneScreen(src, dst, processor.method, &processor.cell)) return r;
  if (Result r = BuildColorLookupTables(dst, processor.method, processor.colourMode,
                                        processor.colourTable, &processor.entryExtents)) {
    return r;
  }
  return MapFixedPaletteWithinTolerance(src, dst, processor.method, &processor.fixedMap);
}

void FreeToneTables(ColorAdjustment& adjust) {
  for (uint8_t*& curve : adjust.curves) FreeBlock(curve);
}

// Gives either a complete set of curves or none. Earlier curves are freed first, so building the
// tables again does not leak them.
Result AllocToneTables(ColorAdjustment& adjust) {
  FreeToneTables(adjust);
  for (uint8_t*& curve : adjust.curves) {
    curve = static_cast<uint8_t*>(core::MemAlloc(kToneTableBytes));
    if (!curve) {
      FreeToneTables(adjust);
      return kErrInsufficientMemory;
    }
  }
  return kOk;
}

}  // namespace

// --- Building and freeing ---

size_t ProcessorWidth(const ImageHeader& srcHeader, const ImageHeader& dstHeader) {
  // A negative origin can push the right edge below 0, which would become a huge size_t; such an
  // extent counts as 0.
  const int64_t srcExtent = std::max<int64_t>(0, int64_t{srcHeader.originX} + srcHeader.width);
  const int64_t dstExtent = std::max<int64_t>(0, int64_t{dstHeader.originX} + dstHeader.width);
  if (IsRaster(srcHeader)) {
    // A source ending at 110 and a destination ending at 200 give 200 + 4 = 204 entries. A vector
    // source has no pixel rows to hold, so the destination's extent decides below.
    return static_cast<size_t>(std::max(srcExtent, dstExtent)) + kRunArrayPadding;
  }
  if (IsRaster(dstHeader)) return static_cast<size_t>(dstExtent) + kRunArrayPadding;
  return kRunArrayPadding;
}

// On a block failure the record is still handed back through the pointer, and the caller must
// release it with FreeColorProcessor. The record is constructed before any array is requested, so
// that cleanup finds initialised fields.
Result AllocColorProcessor(ColorProcessor** processor, size_t n) {
  // The record comes from the system allocator so that the statistics and the
  // allocation-failure hook cover it like every other table.
  void* block = core::MemAlloc(sizeof(ColorProcessor));
  *processor = block ? new (block) ColorProcessor{} : nullptr;
  if (!*processor) return kErrNoMemory;
  ColorProcessor& p = **processor;
  p.width = n;
  p.work.runs.lengths = AllocSpan<uint16_t>(n);
  if (p.work.runs.lengths.empty()) return kErrNoMemoryBlock;
  p.work.runs.values = AllocSpan<int32_t>(n);
  if (p.work.runs.values.empty()) return kErrNoMemoryBlock;
  p.work.runs.count = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  return kOk;
}

// Returns a record the caller must free with FreeColorProcessor, or null on any error; the error
// code itself is dropped. The headers are not const because the source palette is swapped during
// the build and black and white indices resolved on the way stay in them.
ColorProcessor* BuildColorProcessor(ImageHeader* srcHeader, ImageHeader* dstHeader) {
  if (!srcHeader || !dstHeader) return nullptr;
  ColorProcessor* processor = nullptr;
  Result r = AllocColorProcessor(&processor, ProcessorWidth(*srcHeader, *dstHeader));
  if (!r) r = FillColorProcessor(*srcHeader, *dstHeader, *processor);
  if (r) {
    FreeColorProcessor(processor);
    return nullptr;
  }
  return processor;
}

// Accepts null and partly built records, which BuildColorProcessor relies on when a step fails.
void FreeColorProcessor(ColorProcessor* processor) {
  if (!processor) return;
  ColorProcessor& p = *processor;
  (void)ReleaseProcessorWorkArrays(p.work);
  FreeIndexMap(p.indexMap);
  FreeThresholdCell(&p.cell);
  if (!p.colourTableBorrowed) FreeBlock(p.colourTable);
  FreeBlock(p.entryExtents);
  FreeToneTables(p.adjust);
  FreeBlock(p.adjust.remapFrom);
  FreeBlock(p.adjust.remapTo);
  FreeBlock(p.fixedMap);
  // The record was made by placement new in a raw block, so its destructor is called by hand
  // before the block goes back to the same allocator.
  p.~ColorProcessor();
  (void)core::MemFree(processor);
}

// The pointer is only stored; FreeColorProcessor does not free the plan, whose lifetime remains
// the caller's concern.
void SetColorProcessorPlan(ColorProcessor* processor, engine::ProcessingPlan* plan) {
  if (processor) processor->plan = plan;
}

// --- Options ---

void ReadToneAndScaling(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                        ColorProcessor& processor) {
  const engine::StageList* applied = AppliedList(srcHeader);
  // Only the outstanding part is kept: a request of 30 on a source already brightened by 10 leaves
  // 20, and a request of 0 leaves -10.
  processor.brightness = SaturateToInt16(
      int64_t{PairOptionInt(srcHeader.tags, srcHeader, dstHeader, kOptionBrightness)} -
      AppliedWord(applied, kAppliedBrightness));
  processor.contrast = SaturateToInt16(
      int64_t{PairOptionInt(srcHeader.tags, srcHeader, dstHeader, kOptionContrast)} -
      AppliedWord(applied, kAppliedContrast));

  uint8_t mode = ReadColourMode(srcHeader, dstHeader);
  const char appliedMode = AppliedColourMode(applied);
  // A mode the source already went through needs no second conversion and drops back to colour. A
  // black and white request on a source made grey is kept.
  if ((mode == kColourModeGrey && appliedMode == 'G') ||
      (mode == kColourModeBlackWhite && appliedMode == 'B')) {
    mode = kColourModeColour;
  }
  processor.colourMode = mode;

  const bool invert = PairOptionOn(dstHeader.tags, srcHeader, dstHeader, kOptionInvert);
  // The two states are compared, not added: asked for and already applied gives 0, while applied
  // but no longer asked for gives 1, which turns the picture back.
  processor.invert = invert != (AppliedWord(applied, kAppliedInvert) != 0) ? 1 : 0;
  const bool swap = PairOptionOn(dstHeader.tags, srcHeader, dstHeader, kOptionReverseBlackWhite);
  processor.reverseBlackWhite =
      swap != (AppliedWord(applied, kAppliedReverseBlackWhite) != 0) ? 1 : 0;

  processor.scaling = ReadScaling(srcHeader, dstHeader);
  // Taken straight from the status rather than through AppliedList, so smooth scaling counts for
  // vector sources too.
  const engine::StageList* list = srcHeader.status ? srcHeader.status->stageList : nullptr;
  if (engine::StageListHasSmoothScaling(list)) processor.stageBits |= kProcessorAreaAverage;
}

// Clears the averaging bit when the destination's plan shows that pixels keep their size. Without
// a status or a plan nothing can be concluded, and the bit stays.
void SkipAreaAverageWhenUnscaled(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                                 ColorProcessor& processor) {
  if (!(processor.stageBits & kProcessorAreaAverage)) return;
  if (!dstHeader.status || !dstHeader.status->plan) return;
  const engine::ProcessingPlan& plan = *dstHeader.status->plan;
  bool unscaled = false;
  // The order of the tests matters, as a plan may hold both a turn and a crop: a rotation is
  // judged by its turned size, and the crops are considered only without one.
  if (engine::PlanHasStageKind(&plan, engine::kPlanRotate)) {
    unscaled = RotatedSizeMatchesView(srcHeader, dstHeader, plan);
  } else if (engine::PlanHasStepHandler(&plan, &engine::CropToSelectionStep)) {
    unscaled = SameSize(plan.sizeRect, srcHeader);
  } else if (engine::PlanHasStepHandler(&plan, &engine::CropToRegionStep)) {
    unscaled = SameSize(plan.viewRect, srcHeader);
  } else {
    // With neither a turn nor a crop, the plan counts as scaling only if it contains
    // CopyRasterStep.
    unscaled = !engine::PlanHasStepHandler(&plan, &engine::CopyRasterStep);
  }
  if (unscaled) processor.stageBits &= static_cast<uint8_t>(~kProcessorAreaAverage);
}

// Arrays that already exist are kept. After a failure the ones obtained so far stay in the record
// and are released with it.
Result AllocReduceBuffers(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                          ColorProcessor& processor) {
  ProcessorWorkArrays& work = processor.work;
  const size_t n = processor.width;
  if (work.workFlags.empty()) work.workFlags = AllocSpan<uint16_t>(n);
  if (work.workFlags.empty()) return kErrInsufficientMemory;
  if (work.workValues.empty()) work.workValues = AllocSpan<int32_t>(n);
  if (work.workValues.empty()) return kErrInsufficientMemory;
  if (!(processor.stageBits & kProcessorAreaAverage)) return kOk;
  if (work.areaSums.empty()) work.areaSums = AllocSpan<int32_t>(n);
  if (work.areaSums.empty()) return kErrInsufficientMemory;
  const bool grey = PaletteIsGreyWork(srcHeader, dstHeader, processor.colourMode);
  // Grey work sums one channel per pixel, colour three: for a width of 204 that is 204 or 612
  // entries.
  if (work.areaChannels.empty()) work.areaChannels = AllocSpan<int32_t>(grey ? n : 3 * n);
  if (work.areaChannels.empty()) return kErrInsufficientMemory;
  return kOk;
}

// Equal black and white indices are taken as not yet resolved. The destination is settled first
// because the source's indices are then looked up from the colours that the destination's indices
// name.
void ResolveBlackWhiteIndices(ImageHeader& srcHeader, ImageHeader& dstHeader) {
  if (srcHeader.stageFlags & kStageKeepBlackWhite) return;
  if (HeaderHasPalette(dstHeader) && dstHeader.blackIndex == dstHeader.whiteIndex) {
    dstHeader.whiteIndex = FindNearestPaletteIndex({255, 255, 255}, dstHeader) & 0xFF;
    dstHeader.blackIndex = FindNearestPaletteIndex({0, 0, 0}, dstHeader) & 0xFF;
  }
  if (srcHeader.blackIndex == srcHeader.whiteIndex && HeaderHasPalette(srcHeader) &&
      HeaderHasPalette(dstHeader)) {
    // An index outside the destination palette stands for the colour it names.
    const engine::Rgb black = PaletteColourOr(dstHeader, dstHeader.blackIndex, {0, 0, 0});
    const engine::Rgb white = PaletteColourOr(dstHeader, dstHeader.whiteIndex, {255, 255, 255});
    srcHeader.blackIndex = FindNearestPaletteIndex(black, srcHeader);
    srcHeader.whiteIndex = FindNearestPaletteIndex(white, srcHeader);
  }
}

// Without the option a 1-bit destination halftones and deeper ones snap. An option with an
// unrecognised value halftones at any depth.
Result ReadColorProcessing(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                           ColorProcessor& processor) {
  const char* value = PairOption(srcHeader.tags, srcHeader, dstHeader, kOptionColourProcessing);
  uint8_t method = dstHeader.bitsPerPixel == 1 ? kColorMethodHalf : kColorMethodSnap;
  if (value) {
    method = kColorMethodHalf;
    if (core::StrCmpNoCase(value, "SNAP") == 0) method = kColorMethodSnap;
    if (core::StrCmpNoCase(value, "DIFF") == 0) method = kColorMethodDiff;
    if (core::StrCmpNoCase(value, "DITH") == 0) method = kColorMethodDith;
  }
  if (dstHeader.flags & kHeaderForceHalftone) method = kColorMethodHalf;
  processor.method = method;
  // Only error diffusion needs the row, and a row from an earlier call is reused.
  if (method != kColorMethodDiff || !processor.work.errorRow.empty()) return kOk;
  // The tripled count is checked here because AllocSpan sees it only after the multiplication,
  // when a wrapped value would look harmless.
  if (processor.width > SIZE_MAX / 3) return kErrInsufficientMemory;
  processor.work.errorRow = AllocSpan<int16_t>(3 * processor.width);
  return processor.work.errorRow.empty() ? kErrInsufficientMemory : kOk;
}

// Returns 1 just for the pair of 1-bit pictures; a 0 does not mean that the method was left alone.
// The source palette compared is the one PrepareSourcePalette installed, so tone changes and
// remaps take part in the match.
int SnapWhenPalettesMatch(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                          ColorProcessor& processor) {
  if (!HeaderHasPalette(srcHeader) || !HeaderHasPalette(dstHeader) ||
      dstHeader.bitsPerPixel < srcHeader.bitsPerPixel) {
    return 0;
  }
  if (srcHeader.bitsPerPixel == 1 && dstHeader.bitsPerPixel == 1) {
    processor.method = kColorMethodSnap;
    // Two 1-bit pictures snap even with reversed palettes; a palettesMatch of 0 then tells the
    // index map that indices cannot simply pass through.
    processor.palettesMatch = OneBitPalettesMatch(srcHeader, dstHeader) ? 1 : 0;
    return 1;
  }
  int32_t tolerance = srcHeader.tags ? core::GetTagInt(srcHeader.tags, kOptionSnapTolerance) : 0;
  // A missing option and an explicit 0 both become 1, so an exact match cannot be demanded.
  if (tolerance == 0) tolerance = 1;

  const uint32_t srcEntries = PaletteEntryCount(srcHeader.bitsPerPixel);
  for (uint32_t i = 0; i < srcEntries; ++i) {
    const engine::Rgb colour = PaletteEntry(srcHeader.palette, i);
    // An entry of 42,42,42 is skipped, whereas 43,0,0 is tested because one channel exceeds the
    // limit. Dark entries therefore cannot prevent the snap.
    if (colour.red <= kSnapDarkLimit && colour.green <= kSnapDarkLimit &&
        colour.blue <= kSnapDarkLimit) {
      continue;
    }
    if (!HasEntryWithin(colour, dstHeader, tolerance)) return 0;
  }
  processor.method = kColorMethodSnap;

  // The method is settled by now; the returns from here on withhold only palettesMatch. Equal
  // indices cannot stand for each other at different depths or under inversion.
  if (srcHeader.bitsPerPixel != dstHeader.bitsPerPixel || processor.invert != 0) return 0;
  // Stricter than the first pass: entries are compared at the same index, dark ones included.
  // Source 0,0,0 against destination 5,5,5 with tolerance 1 still snaps but does not count as
  // matching.
  for (uint32_t i = 0; i < srcEntries; ++i) {
    if (!WithinTolerance(PaletteEntry(srcHeader.palette, i), PaletteEntry(dstHeader.palette, i),
                         tolerance)) {
      return 0;
    }
  }
  processor.palettesMatch = 1;
  return 0;
}

// --- Tone tables ---

Result BuildToneTables(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                       ColorProcessor& processor) {
  const engine::StageList* applied = AppliedList(srcHeader);
  const char* histogram = PairOption(srcHeader.tags, srcHeader, dstHeader, kOptionHistogram);
  // A histogram that is already applied is not applied again; the ordinary curve is built instead.
  // When this branch is taken, gamma, contrast, brightness and inversion do not enter the curves.
  if (histogram && core::StrCmpNoCase(histogram, "ON") == 0 &&
      AppliedWord(applied, kAppliedHistogram) == 0) {
    return BuildHistogramTables(srcHeader, dstHeader, processor);
  }

  const int64_t gamma = int64_t{PairOptionInt(srcHeader.tags, srcHeader, dstHeader, kOptionGamma)} -
                        AppliedWord(applied, kAppliedGamma);
  const int gammaDifference = static_cast<int>(std::clamp<int64_t>(gamma, INT32_MIN, INT32_MAX));
  ColorAdjustment& adjust = processor.adjust;
  if (Result r = AllocToneTables(adjust)) return r;
  BuildIntensityCurve(kToneTableBytes, gammaDifference, processor.contrast, processor.brightness,
                      adjust.curves[0]);
  // Inversion works on the finished curve, turning an output of 200 into 55, and must happen
  // before the curve is copied to the other two channels.
  if (processor.invert) {
    for (size_t i = 0; i < kToneTableBytes; ++i) {
      adjust.curves[0][i] = static_cast<uint8_t>(~adjust.curves[0][i]);
    }
  }
  std::memcpy(adjust.curves[1], adjust.curves[0], kToneTableBytes);
  std::memcpy(adjust.curves[2], adjust.curves[0], kToneTableBytes);
  // A grey or black and white mode counts as active even when the curve itself changes nothing.
  const bool active = gammaDifference != 0 || processor.colourMode != kColourModeColour ||
                      processor.invert != 0 || processor.brightness != 0 || processor.contrast != 0;
  adjust.adjustWord = active ? 1 : 0;
  return kOk;
}

// Uses the document's histogram table for all three channels alike. Without a usable table the
// curves become the identity, so the result is valid either way and is still marked active.
Result BuildHistogramTables(const ImageHeader& srcHeader, const ImageHeader& /*dstHeader*/,
                            ColorProcessor& processor) {
  ColorAdjustment& adjust = processor.adjust;
  if (Result r = AllocToneTables(adjust)) return r;
  const engine::Document* document = srcHeader.status ? srcHeader.status->document : nullptr;
  const void* table = document ? document->histogram : nullptr;
  // A table shorter than a whole curve is no histogram table.
  if (table && core::MemUsableSize(table) < kToneTableBytes) table = nullptr;
  for (uint8_t* curve : adjust.curves) {
    if (table) {
      std::memcpy(curve, table, kToneTableBytes);
    } else {
      for (size_t i = 0; i < kToneTableBytes; ++i) curve[i] = static_cast<uint8_t>(i);
    }
  }
  adjust.adjustWord = 1;
  return kOk;
}

IntensityCurveParams ComputeIntensityCurveParams(int gamma, int contrast, int brightness) {
  IntensityCurveParams params;
  // In full width: a 16-bit product would wrap beyond a brightness of +-127.
  params.offset = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{brightness} * 256 / 100 + 128, INT16_MIN, INT16_MAX));
  // At 100 the angle would reach a right angle, where the tangent has no finite value. Contrast 99
  // gives a factor of about 127, 50 about 2.41 and -100 gives 0.
  const int limited = std::min(contrast, 99);
  // tan(pi / 4) through the rounded constant is 1 + 1e-13, which truncates every level
  // below 128 one step too dark; no contrast means a factor of exactly 1.
  params.factor = limited == 0 ? 1.0 : std::tan((limited * 0.01 + 1.0) * 0.25 * 3.14159265359);
  // The general formula would give an exponent of 0 here and map every level to full; a tiny
  // positive exponent keeps level 0 at 0.
  if (gamma == -100) {
    params.exponent = 1e-07;
  } else if (gamma == 0) {
    params.exponent = 1.0;
  } else {
    // Exactly 100 would divide by zero, so it is moved just below. Gamma 50 gives 2 / 0.5 - 1 = 3
    // and gamma -50 gives about 0.33, so positive values darken the middle levels.
    const double x = gamma == 100 ? 0.9999999 : gamma * 0.01;
    params.exponent = 2.0 / (1.0 - x) - 1.0;
  }
  return params;
}

void BuildIntensityCurve(size_t n, int gamma, int contrast, int brightness, uint8_t* table) {
  if (!table || n == 0) return;
  // Unchanged settings get an exact identity without passing through floating point.
  if (gamma == 0 && contrast == 0 && brightness == 0) {
    for (size_t i = 0; i < n; ++i) table[i] = static_cast<uint8_t>(i);
    return;
  }
  const IntensityCurveParams params = ComputeIntensityCurveParams(gamma, contrast, brightness);
  // The offset was clamped to the 16-bit range when it was computed, so this cast loses nothing.
  const auto offset = static_cast<int16_t>(params.offset);
  for (size_t i = 0; i < n; ++i) {
    // Spreads the indices over 0..255 for any table size: with 16 entries, entry 1 stands for
    // level 16 and entry 15 for 240.
    const auto input = static_cast<uint8_t>(i * 256 / n);
    const uint8_t v = ApplyContrastToChannel(input, params.factor, offset);
    // The factor is 1/256. In a table of 256 entries, a level v of 128 with exponent 3 gives 0.125
    // * 256 = 32.
    const double level = std::pow(v * 0.00390625, params.exponent) * static_cast<double>(n);
    // Gammas beyond +-100 give negative exponents (and 0 an infinite level): hold the
    // level to a byte instead of converting what a byte cannot hold.
    if (!(level >= 0.0)) {
      table[i] = 0;
    } else {
      table[i] = level >= 255.0 ? 255 : static_cast<uint8_t>(level);
    }
  }
}

// --- Remap pairs ---

Result AddBlackWhiteSwap(const ImageHeader& /*header*/, ColorProcessor& processor) {
  if (!processor.reverseBlackWhite) return kOk;
  ColorAdjustment& adjust = processor.adjust;
  // The flag is off while the pairs are added and returns only after both succeed, so a failure
  // between them does not leave half a swap switched on.
  adjust.adjustWord &= static_cast<uint16_t>(~kAdjustRemapOn);
  if (Result r = AddRemapPair(processor, "FFFFFF", "000000")) return r;
  if (Result r = AddRemapPair(processor, "000000", "FFFFFF")) return r;
  adjust.adjustWord |= kAdjustRemapOn;
  return kOk;
}

// Appends one pair to two parallel tables, where the same offset in each belongs to the same pair.
// Both texts are read by ParseHexColour, so short ones are filled with zeros.
Result AddRemapPair(ColorProcessor& processor, const char* fromHex, const char* toHex) {
  ColorAdjustment& adjust = processor.adjust;
  // The tables hold whole triples (a usable size is at most one byte more), and the
  // low bits of adjustWord may still hold the tone-active 1.
  const size_t count = adjust.remapTo ? core::MemUsableSize(adjust.remapTo) / 3 : 0;
  if (count >= kAdjustRemapCountMask) return kErrInsufficientMemory;
  const size_t bytes = 3 * (count + 1);
  auto* from = static_cast<uint8_t*>(core::MemReallocKeep(adjust.remapFrom, bytes));
  if (!from) return kErrInsufficientMemory;
  // Stored before the second table is grown, because the reallocation may have moved the block and
  // a failure below must not leave the old address in the record.
  adjust.remapFrom = from;
  auto* to = static_cast<uint8_t*>(core::MemReallocKeep(adjust.remapTo, bytes));
  if (!to) return kErrInsufficientMemory;
  adjust.remapTo = to;
  ParseHexColour(fromHex, from + 3 * count);
  ParseHexColour(toHex, to + 3 * count);
  StoreRemapCount(adjust, static_cast<uint32_t>(count + 1));
  return kOk;
}

// "1F" gives 31. A character that is no hex digit ends the text but still takes up a place, so
// "1G" gives 16. Beyond four digits the leading ones are shifted out: "12345" gives 0x2345.
uint16_t ParseHexWord(const char* text) {
  uint16_t value = 0;
  if (!text) return value;
  for (const char* c = text;; ++c) {
    int digit = -1;
    if (*c >= '0' && *c <= '9') digit = *c - '0';
    if (*c >= 'A' && *c <= 'F') digit = *c - 'A' + 10;
    if (*c >= 'a' && *c <= 'f') digit = *c - 'a' + 10;
    if (*c == '\0') return value;
    if (digit < 0) return static_cast<uint16_t>(value << 4);
    value = static_cast<uint16_t>((value << 4) | digit);
  }
}

// The black and white swap is added first and holds whether or not the remap option is on; listed
// pairs are appended after it.
Result LoadColorRemapPairs(const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                           ColorProcessor& processor) {
  if (Result r = AddBlackWhiteSwap(srcHeader, processor)) return r;
  const char* remap = PairOption(srcHeader.tags, srcHeader, dstHeader, kOptionRemap);
  if (!remap || core::StrCmpNoCase(remap, "ON") != 0) return kOk;

  ColorAdjustment& adjust = processor.adjust;
  // Cleared for the duration of the loop, like in AddBlackWhiteSwap, so an error leaves remapping
  // off.
  adjust.adjustWord &= static_cast<uint16_t>(~kAdjustRemapOn);
  core::TagEnum* keys = core::BeginTagEnum(srcHeader.tags, kRemapKeyPrefix);
  if (!keys) return kErrOutOfMemory;
  // A key held by several lists of the chain is enumerated once per list; it is one pair.
  std::vector<std::string> added;
  Result r = kOk;
  while (const char* rest = core::TagEnumNext(keys)) {
    std::string key = std::string(kRemapKeyPrefix) + rest;
    // Looks the full key up again from the head of the chain, so a key found in several lists
    // yields the same value each time and skipping the repeats loses nothing.
    const char* value = core::GetTag(srcHeader.tags, key.c_str());
    if (!value) continue;
    const bool seen = std::any_of(added.begin(), added.end(), [&](const std::string& known) {
      return core::StrCmpNoCase(known.c_str(), key.c_str()) == 0;
    });
    if (seen) continue;
    // The rest of the key after the prefix is the colour to replace, and the tag's value is its
    // replacement.
    r = AddRemapPair(processor, rest, value);
    // Leaves the loop instead of returning, so that the enumeration is closed on errors as well.
    if (r) break;
    added.push_back(std::move(key));
  }
  (void)core::EndTagEnum(keys);
  if (r) return r;
  // Tests the table rather than the keys found, so a swap added earlier is switched on again even
  // when the enumeration yields no pair.
  if (adjust.remapTo) adjust.adjustWord |= kAdjustRemapOn;
  return kOk;
}

// --- The source palette while the maps are built ---

Result PrepareSourcePalette(ImageHeader& srcHeader, const ImageHeader& dstHeader,
                            const ColorProcessor& processor, SavedSourcePalette* saved) {
  *saved = {srcHeader.palette, srcHeader.bitsPerPixel, srcHeader.paletteFlags};
  // The processor's tone curves and remap pairs are the ones a fresh read of the same
  // options would give, so they stand for the temporary set.
  if (processor.stageBits & kProcessorAreaAverage) {
    if (PaletteIsGreyWork(srcHeader, dstHeader, processor.colourMode)) {
      auto* ramp = static_cast<uint8_t*>(core::MemAlloc(kGreyRampBytes));
      if (!ramp) return kErrOutOfMemory;
      // Bytes 0 to 2 become 0, bytes 3 to 5 become 1, and so on up to 255, giving one grey triple
      // per level.
      for (size_t i = 0; i < kGreyRampBytes; ++i) ramp[i] = static_cast<uint8_t>(i / 3);
      srcHeader.palette = ramp;
      srcHeader.bitsPerPixel = kGreyRampBits;
      srcHeader.paletteFlags |= engine::kPalettePresent;
    } else {
      // The palette pointer is left alone in this case, which tells RestoreSourcePalette that
      // there is nothing to free.
      srcHeader.bitsPerPixel = kDirectColourBits;
      srcHeader.paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
    }
    return kOk;
  }
  const uint32_t entries = PaletteEntryCount(srcHeader.bitsPerPixel);
  // A source without a palette has nothing to adjust and goes through unchanged.
  if (!HeaderHasPalette(srcHeader) || entries == 0) return kOk;
  const size_t bytes = size_t{3} * entries;
  auto* adjusted = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!adjusted) return kErrOutOfMemory;
  AdjustPalette(srcHeader, dstHeader, {adjusted, bytes}, processor.adjust, processor.colourMode);
  // The header holds the only reference to this block until RestoreSourcePalette frees it, so
  // every successful preparation needs its restore.
  srcHeader.palette = adjusted;
  return kOk;
}

// A pointer that differs from the saved one can only be the temporary palette, so that is the one
// freed. Depth and flags are put back in every case, because averaging changes them even where the
// pointer stays.
void RestoreSourcePalette(ImageHeader& srcHeader, const SavedSourcePalette& saved) {
  if (srcHeader.palette && srcHeader.palette != saved.palette) {
    (void)core::MemFree(srcHeader.palette);
  }
  srcHeader.palette = saved.palette;
  srcHeader.bitsPerPixel = saved.bitsPerPixel;
  srcHeader.paletteFlags = saved.paletteFlags;
}

// Gives a WMF destination under error diffusion the colour map it lacks when BuildColourTable has
// made none. Any failure is reported as insufficient memory, whatever the builder returned.
Result BuildWmfIndexMaps(const ImageHeader& /*srcHeader*/, const ImageHeader& dstHeader,
                         ColorProcessor& processor) {
  if (std::strncmp(dstHeader.tag, "WMF", sizeof(dstHeader.tag)) != 0 ||
      processor.method != kColorMethodDiff || processor.colourTable) {
    return kOk;
  }
  Result r = processor.colourMode == kColourModeGrey
                 ? BuildGrayIndexMap(dstHeader, &processor.colourTable, &processor.colourMode)
                 : BuildInverseColorMap(dstHeader, &processor.work, &processor.colourTable);
  return r ? kErrInsufficientMemory : kOk;
}

}  // namespace krpls::raster
