/*
 * Creates, copies and frees image headers and works out the pitch, depth and pixel size of an
 * output picture from its options and its source. ResolveOutputGeometry drives the second part:
 * size options are recorded in the GeometryRequest of the output header, and
 * ComputeOutputPixelSize turns that request into width and height. CreateGeometryRequest has to
 * come first, since without a request the Request functions record nothing. Resolving also writes
 * to the source header, whose size and float fields can change. The rest looks after declared
 * operators, the font dictionary and small numeric conversions.
 */
#include "engine/image_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "core/list.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/flavour_lists.h"

namespace krpls::engine {
namespace {

// Sizes come from options and from readers, so every narrowing saturates instead of
// wrapping (and a double outside the range would be undefined behaviour).
int32_t TruncateToI32(double v) {
  // NaN fails both range comparisons below and would reach the cast, so it is caught first. Values
  // in range are cut towards zero: 99.9 gives 99.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(v);
}

int32_t SaturateI32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Origins and rotation centres are 16-bit while the sums behind them are wider: 40000 becomes
// 32767 instead of wrapping to a negative position.
int16_t SaturateI16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// ComputeOutputPixelSize reads 0 as "not given", so an infinite or NaN request counts as no
// request.
double FiniteOrZero(double v) {
  return std::isfinite(v) ? v : 0.0;
}

// The header's tag (up to three letters) followed by suffix.
std::string OptionKey(const ImageHeader* header, const char* suffix) {
  // The length is bounded by the array, so a tag that fills it without a NUL is still read
  // correctly.
  std::string key(header->tag, strnlen(header->tag, sizeof header->tag));
  key += suffix;
  return key;
}

// Callers treat 0 as an option that was not given.
int32_t OptionInt(const ImageHeader* dst, const char* suffix) {
  return core::GetTagInt(dst->tags, OptionKey(dst, suffix).c_str());
}

double OptionReal(const ImageHeader* dst, const char* suffix) {
  return core::GetTagDouble(dst->tags, OptionKey(dst, suffix).c_str());
}

bool MatchesSource(const ImageHeader* dst) {
  const char* value = core::GetTag(dst->tags, OptionKey(dst, kOptionMatchSource).c_str());
  return value && core::StrCmpNoCase(value, "ON") == 0;
}

// Raster pictures and those that record a resolution keep their size physically.
bool HasPhysicalSize(const ImageHeader* header) {
  return (header->flags & (kHeaderRaster | kHeaderPitchValid)) != 0;
}

// --- Pitch and rotation ---

// A pitch option outside 1..65535 counts as not given.
uint16_t PitchOption(const ImageHeader* dst, const char* suffix) {
  int32_t value = OptionInt(dst, suffix);
  return (value > 0 && value <= 0xFFFF) ? static_cast<uint16_t>(value) : 0;
}

// A source that left its pitch at 0 passes on the default, so no writer divides by 0.
uint16_t InheritedPitch(const ImageHeader* src, uint16_t srcPitch) {
  // Without a physical size the source's own pitch is ignored, even when it is not 0.
  if (!HasPhysicalSize(src)) return kDefaultPitch;
  return static_cast<uint16_t>(EffectivePitch(srcPitch));
}

// A pitch from the options goes into both the header and the request; an inherited one goes into
// the header only, so the request's flags tell the two apart.
void ResolveOutputPitch(const ImageHeader* src, ImageHeader* dst) {
  uint16_t pitchX = PitchOption(dst, kOptionPitchX);
  if (pitchX != 0) {
    dst->pitchX = pitchX;
    RequestPitchX(dst, pitchX);
  } else {
    dst->pitchX = InheritedPitch(src, src->pitchX);
  }
  uint16_t pitchY = PitchOption(dst, kOptionPitchY);
  if (pitchY != 0) {
    dst->pitchY = pitchY;
    RequestPitchY(dst, pitchY);
  } else {
    dst->pitchY = InheritedPitch(src, src->pitchY);
  }
}

// --- Size request ---

enum class SizeUnits { kInches, kCentimetres, kPixels, kSourceMultiple };

SizeUnits ReadUnits(const ImageHeader* dst) {
  // An unknown value is refused before a conversion starts; here it counts as inches.
  const int index = SizeUnitIndex(core::GetTag(dst->tags, OptionKey(dst, kOptionUnits).c_str()));
  // The cast needs the enumerators of SizeUnits to stand in the order of the indices SizeUnitIndex
  // returns.
  return index < 0 ? SizeUnits::kInches : static_cast<SizeUnits>(index);
}

// Dividing by 2.54 rather than multiplying by its reciprocal keeps 2.54 cm exactly one
// inch, so a size in centimetres does not lose a pixel to truncation.
constexpr double kCentimetresPerInch = 2.54;

// Turns one side of the size options into inches or whole pixels, the two forms a request can
// hold. For example, 5.08 cm is recorded as 2 inches, and a multiple of 0.5 on an 801-pixel source
// gives 400.5, recorded as 400 pixels. sourceSize matters for the multiple only.
void RequestSide(ImageHeader* dst, SizeUnits units, double value, int32_t sourceSize,
                 bool horizontal) {
  auto inches = horizontal ? RequestWidthInches : RequestHeightInches;
  auto pixels = horizontal ? RequestWidthPixelsF : RequestHeightPixelsF;
  switch (units) {
    case SizeUnits::kInches:
      inches(dst, value);
      return;
    case SizeUnits::kCentimetres:
      inches(dst, value / kCentimetresPerInch);
      return;
    case SizeUnits::kPixels:
      pixels(dst, TruncateToI32(value));
      return;
    case SizeUnits::kSourceMultiple:
      pixels(dst, TruncateToI32(sourceSize * value));
      return;
  }
}

// --- Output pixel size ---

// What ComputeOutputPixelSize works with, pitches of 0 already replaced.
struct SizeInputs {
  double sourceWidth;  // SW, SH: float extent or integer size
  double sourceHeight;
  double srcPitchX;
  double srcPitchY;
  double dstPitchX;
  double dstPitchY;
  // True when the requested width counts pixels; false means inches, to be multiplied by dpiX. The
  // two sides are independent.
  bool widthInPixels;
  bool heightInPixels;
  int32_t dpiX;
  int32_t dpiY;

  // Guards the divisions by the source's size in ProportionalHeight, ProportionalWidth and the
  // shape comparison of ComputeOutputPixelSize.
  [[nodiscard]] bool HasProportion() const {
    return std::isfinite(sourceWidth) && std::isfinite(sourceHeight) && sourceWidth != 0.0 &&
           sourceHeight != 0.0;
  }
  // At 300 dpi a request of 8.5 inches gives 2550 pixels; a request in pixels passes through.
  [[nodiscard]] int32_t WidthPixels(double w) const {
    return widthInPixels ? TruncateToI32(w) : TruncateToI32(w * dpiX);
  }
  [[nodiscard]] int32_t HeightPixels(double h) const {
    return heightInPixels ? TruncateToI32(h) : TruncateToI32(h * dpiY);
  }
  // A pitch acts as the size of one pixel, so w * dstPitchX is the physical width. The source's
  // physical height-to-width ratio turns it into a height, and dstPitchY turns that into pixels. A
  // 1000 x 500 source with equal pitches gives 150 for w = 300, or 75 when dstPitchY is twice
  // dstPitchX.
  [[nodiscard]] int32_t ProportionalHeight(int32_t w) const {
    return TruncateToI32(w * dstPitchX * sourceHeight * srcPitchY /
                         (dstPitchY * sourceWidth * srcPitchX));
  }
  // The inverse of ProportionalHeight: the same source gives a width of 300 for h = 150.
  [[nodiscard]] int32_t ProportionalWidth(int32_t h) const {
    return TruncateToI32(h * dstPitchY * sourceWidth * srcPitchX /
                         (dstPitchX * sourceHeight * srcPitchY));
  }
};

SizeInputs MakeSizeInputs(const ImageHeader* src, const ImageHeader* dst,
                          const GeometryRequest& request) {
  SizeInputs in{};
  bool floatGeometry = (src->flags & kHeaderFloatGeometry) != 0;
  // Float geometry takes its proportion from the float extent, because the integer size has lost
  // the fraction.
  in.sourceWidth = floatGeometry ? src->floatExtent.x : src->width;
  in.sourceHeight = floatGeometry ? src->floatExtent.y : src->height;
  in.srcPitchX = EffectivePitch(src->pitchX);
  in.srcPitchY = EffectivePitch(src->pitchY);
  in.dstPitchX = EffectivePitch(dst->pitchX);
  in.dstPitchY = EffectivePitch(dst->pitchY);
  in.widthInPixels = (request.flags & kRequestWidthPixels) != 0;
  in.heightInPixels = (request.flags & kRequestHeightPixels) != 0;
  in.dpiX = PitchToDpi(dst->pitchX);
  in.dpiY = PitchToDpi(dst->pitchY);
  return in;
}

// Width given: the height follows the source's proportion, then the aspect.
void WidthLimits(const SizeInputs& in, double w, double aspect, ImageHeader* dst) {
  dst->width = in.WidthPixels(w);
  int32_t height = in.ProportionalHeight(dst->width);
  // A larger aspect makes the picture relatively wider. As the width is fixed here, the height
  // shrinks: 300 x 150 with aspect 2 becomes 300 x 75.
  if (aspect != 1.0) height = TruncateToI32(height / aspect);
  dst->height = height;
}

// Height given: the width follows the source's proportion, then the aspect.
void HeightLimits(const SizeInputs& in, double h, double aspect, ImageHeader* dst) {
  dst->height = in.HeightPixels(h);
  int32_t width = in.ProportionalWidth(dst->height);
  // Here the height is fixed, so the width grows instead: 300 x 150 with aspect 2 becomes 600 x
  // 150.
  if (aspect != 1.0) width = TruncateToI32(width * aspect);
  dst->width = width;
}

// Same physical size at the destination's pitch.
void KeepPhysicalSize(const ImageHeader* src, const SizeInputs& in, double aspect,
                      ImageHeader* dst) {
  // A larger destination pitch needs fewer pixels: 600 pixels at pitch 100 become 300 at pitch
  // 200. The product is formed in 64 bits, before the division, so it neither overflows nor loses
  // precision early.
  int64_t width =
      int64_t{src->width} * static_cast<int64_t>(in.srcPitchX) / static_cast<int64_t>(in.dstPitchX);
  int64_t height = int64_t{src->height} * static_cast<int64_t>(in.srcPitchY) /
                   static_cast<int64_t>(in.dstPitchY);
  dst->width = SaturateI32(width);
  dst->height = SaturateI32(height);
  // The aspect changes the height alone; the width keeps its physical size.
  if (aspect != 1.0) dst->height = TruncateToI32(dst->height / aspect);
}

// --- Font dictionary ---

struct FontNameMatch {
  const char* name;
};

// Callback for ListFind; non-zero reports a match, and case is ignored.
int FontNameEquals(void* payload, void* user) {
  auto* entry = static_cast<const FontDictionaryEntry*>(payload);
  auto* match = static_cast<const FontNameMatch*>(user);
  return core::StrCmpNoCase(entry->name, match->name) == 0;
}

// The name as the dictionary keeps it.
void KeepFontName(const char* value, char (&name)[kFontNameMaxChars + 1]) {
  size_t length = strnlen(value, kFontNameMaxChars);
  std::memcpy(name, value, length);
  name[length] = '\0';
}

[[nodiscard]] Result AddFontName(core::List* dictionary, const char* value) {
  char name[kFontNameMaxChars + 1];
  // Shortened before the search, so two long names that agree in the part the dictionary keeps
  // share one entry.
  KeepFontName(value, name);
  FontNameMatch match{name};
  if (core::ListFind(dictionary, FontNameEquals, &match)) return kOk;
  size_t count = core::ListCount(dictionary);
  // Ids are 16-bit; a dictionary that full takes no more names.
  if (count > static_cast<size_t>(std::numeric_limits<int16_t>::max())) return kOk;
  auto* entry = static_cast<FontDictionaryEntry*>(core::ListNewNode(sizeof(FontDictionaryEntry)));
  if (!entry) return kErrOutOfMemory;
  // The id is the number of entries before this one: the first name gets 0, the third gets 2. The
  // check above makes 32767 the last id given out.
  entry->id = static_cast<int16_t>(count);
  std::memcpy(entry->name, name, sizeof name);
  // A node that was not appended still belongs to this function and has to be freed here.
  if (core::ListAppend(dictionary, entry) != kOk) {
    (void)core::ListFreeNode(entry);
    return kErrOutOfMemory;
  }
  return kOk;
}

// --- Hex colours ---

uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(static_cast<unsigned char>(c) - '0');
}

}  // namespace

// Replaces the source's size by that of the box enclosing it after rotation; 200 x 100 turned by
// 90 degrees becomes 100 x 200. It works in place and keeps no trace of the old size, so call it
// once per source: a second call would start from the enlarged box.
void RotateVectorSource(ImageHeader* src, double degrees) {
  double angle = degrees * 2.0 * std::numbers::pi / 360.0;
  bool floatGeometry = (src->flags & kHeaderFloatGeometry) != 0;
  double hw = floatGeometry ? src->floatExtent.x * 0.5 : static_cast<double>(src->width >> 1);
  double hh = floatGeometry ? src->floatExtent.y * 0.5 : static_cast<double>(src->height >> 1);

  // The centres have to be taken before the size is overwritten below, as they belong to the
  // unrotated rectangle.
  src->rotationCentreX = SaturateI16(int64_t{src->width >> 1} + src->originX);
  src->rotationCentreY = SaturateI16(int64_t{src->height >> 1} + src->originY);
  if (floatGeometry) {
    src->floatRotationCentre = {static_cast<float>(hw + src->floatOrigin.x),
                                static_cast<float>(hh + src->floatOrigin.y), 0.0f};
  }

  double c = std::cos(angle);
  double s = std::sin(angle);
  // Two corners of the half-size rectangle are rotated about its centre; the other two are their
  // mirror images. The larger distance on each axis, doubled, is the side of the enclosing box.
  double width = 2.0 * std::max(std::fabs(hw * c - hh * s), std::fabs(hw * c + hh * s));
  double height = 2.0 * std::max(std::fabs(hw * s + hh * c), std::fabs(hw * s - hh * c));
  if (floatGeometry) {
    src->floatExtent.x = static_cast<float>(width);
    src->floatExtent.y = static_cast<float>(height);
    // Float geometry rounds to the nearest pixel, so 141.6 gives 142, whereas the integer case
    // below truncates.
    src->width = TruncateToI32(static_cast<double>(src->floatExtent.x) + 0.5);
    src->height = TruncateToI32(static_cast<double>(src->floatExtent.y) + 0.5);
    return;
  }
  src->width = TruncateToI32(width);
  src->height = TruncateToI32(height);
}

// --- Headers ---

ImageHeader* CreateImageHeader(core::Stream* stream, core::OpFile* opFile) {
  // Three fields are set here. The others are read later, by DestroyImageHeader among others, so
  // the code relies on MemAlloc handing out zeroed memory. The stream and opFile are borrowed:
  // DestroyImageHeader does not free them.
  auto* header = static_cast<ImageHeader*>(core::MemAlloc(sizeof(ImageHeader)));
  if (!header) return nullptr;
  header->stream = stream;
  header->opFile = opFile;
  header->pageNumber = 1;
  return header;
}

void DestroyImageHeader(ImageHeader* header) {
  // Frees the file name, auxBlock, band table and text boxes with the header. The font dictionary
  // and geometry request are not freed here, so FreeFontDictionary and FreeGeometryRequest have to
  // run before this when the header holds them.
  if (!header) return;
  (void)core::MemFreeAndClear(&header->fileName);
  (void)core::MemFreeAndClear(&header->auxBlock);
  // Attaching no table makes AttachBandTable release the current one through its own free
  // function.
  AttachBandTable(header, nullptr, nullptr);
  (void)core::ListDestroy(header->textBoxes);
  (void)core::MemFree(header);
}

ImageHeader* CloneImageHeader(const ImageHeader* header) {
  if (!header) return nullptr;
  auto* clone = static_cast<ImageHeader*>(core::MemAlloc(sizeof(ImageHeader)));
  if (!clone) return nullptr;
  // A shallow copy: both headers now point to the same blocks. Release the clone with
  // FreeImageHeader, as DestroyImageHeader would free blocks the original still uses.
  std::memcpy(clone, header, sizeof(ImageHeader));
  return clone;
}

ImageHeader* CloneImageHeaderUnowned(const ImageHeader* header) {
  ImageHeader* clone = CloneImageHeader(header);
  if (!clone) return nullptr;
  // Drops these pointers from the clone without freeing anything. The auxBlock, stream and request
  // are still shared with the original, so FreeImageHeader remains the way to release this clone
  // too.
  clone->fileName = nullptr;
  clone->bandTable = nullptr;
  clone->freeBandTable = nullptr;
  clone->textBoxes = nullptr;
  clone->fontDictionary = nullptr;
  clone->opFile = nullptr;
  return clone;
}

ImageHeader* CloneStageHeader(const ImageHeader* header) {
  ImageHeader* copy = CloneImageHeader(header);
  if (!copy) return nullptr;
  // Detaches the copy from the stream, the blocks and the per-run state of the original. Unlike
  // CloneImageHeaderUnowned, it goes on sharing the font dictionary and opFile.
  copy->stream = nullptr;
  copy->fileName = nullptr;
  copy->auxBlock = nullptr;
  copy->bandTable = nullptr;
  copy->freeBandTable = nullptr;
  copy->textBoxes = nullptr;
  copy->pageIndex = nullptr;
  copy->filterState = nullptr;
  copy->request = nullptr;
  copy->done = 1;
  return copy;
}

void FreeImageHeader(ImageHeader* clone) {
  // Frees the header block alone and nothing it points to, which is what a shallow clone needs.
  if (clone) (void)core::MemFree(clone);
}

void TakeInputPalette(ImageHeader* header, const ImageHeader& from) {
  header->bitsPerPixel = from.bitsPerPixel;
  header->palette = from.palette;
  header->paletteFlags = from.paletteFlags;
}

uint16_t SetHeaderFlags(ImageHeader* header, uint16_t bits) {
  header->flags |= bits;
  // Returns the bits passed in, not the resulting flags.
  return bits;
}

Result SetImageHeaderFileName(ImageHeader* header, const char* path) {
  // The new name is complete before the old one is freed. So path may be the header's current
  // name, and a failed allocation leaves that name in place. A NULL path removes the name.
  char* copy = nullptr;
  if (path) {
    size_t length = std::strlen(path);
    copy = static_cast<char*>(core::MemAlloc(length + 1 + kFileNameSpareBytes));
    if (!copy) return kErrInsufficientMemory;
    std::memcpy(copy, path, length + 1);
  }
  (void)core::MemFreeAndClear(&header->fileName);
  header->fileName = copy;
  return kOk;
}

void AttachBandTable(ImageHeader* header, raster::BandTable* table, BandTableFreeFn freeFn) {
  // The old table is released with the function it came with, before that function is overwritten.
  // Attaching the same table again frees nothing and only replaces the function; a table without a
  // free function is simply let go.
  if (header->bandTable && header->bandTable != table && header->freeBandTable) {
    header->freeBandTable(header->bandTable);
  }
  header->bandTable = table;
  header->freeBandTable = freeFn;
}

// --- Geometry request ---

Result CreateGeometryRequest(ImageHeader* srcHeader, ImageHeader* dstHeader) {
  auto* request = static_cast<GeometryRequest*>(core::MemAlloc(sizeof(GeometryRequest)));
  if (!request) return kErrInsufficientMemory;
  // The request belongs to the output header. Requests that either header already held are not
  // freed here, so release them first. A failed allocation above leaves both headers untouched.
  srcHeader->request = nullptr;
  dstHeader->request = request;
  return kOk;
}

void FreeGeometryRequest(ImageHeader* header) {
  (void)core::MemFreeAndClear(&header->request);
}

void RequestPitchX(ImageHeader* header, uint16_t pitch) {
  // Without a request this does nothing, and the same holds for the other Request functions. The
  // flag, not the value, records that the entry was given.
  if (!header->request) return;
  header->request->pitchX = pitch;
  header->request->flags |= kRequestPitchX;
}

void RequestPitchY(ImageHeader* header, uint16_t pitch) {
  if (!header->request) return;
  header->request->pitchY = pitch;
  header->request->flags |= kRequestPitchY;
}

void RequestWidthPixelsF(ImageHeader* header, int32_t pixels) {
  if (!header->request) return;
  // Pixels and inches share this field, and the flag tells the unit. Flags are not cleared by a
  // later request and the pixel flag wins, so use one unit per side within a request.
  header->request->width = pixels;
  header->request->flags |= kRequestWidthPixels;
}

void RequestHeightPixelsF(ImageHeader* header, int32_t pixels) {
  if (!header->request) return;
  header->request->height = pixels;
  header->request->flags |= kRequestHeightPixels;
}

void RequestWidthInches(ImageHeader* header, double inches) {
  if (!header->request) return;
  header->request->width = inches;
  header->request->flags |= kRequestWidthInches;
}

void RequestHeightInches(ImageHeader* header, double inches) {
  if (!header->request) return;
  header->request->height = inches;
  header->request->flags |= kRequestHeightInches;
}

void RequestAspect(ImageHeader* header, double aspect) {
  if (!header->request) return;
  header->request->aspect = aspect;
  header->request->flags |= kRequestAspect;
}

// --- Output geometry ---

Result ResolveOutputGeometry(ImageHeader* srcHeader, ImageHeader* dstHeader) {
  // The pitch comes first because the size step converts inches and proportions with it. The
  // rotation has to precede the size step too, since it changes the source size that step works
  // from.
  ResolveOutputPitch(srcHeader, dstHeader);
  ResolveOutputDepth(srcHeader, dstHeader);
  if (srcHeader->flags & kHeaderVector) {
    double degrees = OptionReal(dstHeader, kOptionRotate);
    if (degrees != 0.0) RotateVectorSource(srcHeader, degrees);
  }
  return ReadSizeRequestTags(srcHeader, dstHeader);
}

void ResolveOutputDepth(const ImageHeader* srcHeader, ImageHeader* dstHeader) {
  int32_t depth = OptionInt(dstHeader, kOptionDepth);
  // Matching the source overrides the depth option, and a depth outside 1..32, such as 0 or 40,
  // also falls back to the source's.
  if (!MatchesSource(dstHeader) && depth >= 1 && depth <= 32) {
    dstHeader->bitsPerPixel = static_cast<uint8_t>(depth);
    return;
  }
  dstHeader->bitsPerPixel = srcHeader->bitsPerPixel;
}

Result ReadSizeRequestTags(ImageHeader* srcHeader, ImageHeader* dstHeader) {
  // A source without a physical size cannot be matched, so the option is ignored for it and the
  // size options below apply.
  if (MatchesSource(dstHeader) && HasPhysicalSize(srcHeader)) {
    dstHeader->width = srcHeader->width;
    dstHeader->height = srcHeader->height;
    ScaleOriginToSize(srcHeader, dstHeader);
    // Makes a later ComputeOutputPixelSize return at once instead of replacing the copied size.
    if (dstHeader->request) dstHeader->request->flags |= kRequestKeepSize;
    return kOk;
  }
  SizeUnits units = ReadUnits(dstHeader);
  double width = OptionReal(dstHeader, kOptionWidth);
  // A value of 0 records nothing, which leaves this side to be derived from the other one or from
  // a default.
  if (width != 0.0) RequestSide(dstHeader, units, width, srcHeader->width, true);
  double height = OptionReal(dstHeader, kOptionHeight);
  if (height != 0.0) RequestSide(dstHeader, units, height, srcHeader->height, false);
  double aspect = OptionReal(dstHeader, kOptionAspect);
  if (aspect != 0.0) RequestAspect(dstHeader, aspect);
  return ComputeOutputPixelSize(srcHeader, dstHeader);
}

Result ComputeOutputPixelSize(ImageHeader* srcHeader, ImageHeader* dstHeader) {
  // Takes the place of a missing request, so its zero flags read as "nothing given".
  const GeometryRequest noRequest{};
  const GeometryRequest& request = dstHeader->request ? *dstHeader->request : noRequest;
  if (request.flags & kRequestKeepSize) return kOk;

  // A value counts only when its flag is set, and 0 stands for "not given" from here on.
  double w = (request.flags & (kRequestWidthInches | kRequestWidthPixels))
                 ? FiniteOrZero(request.width)
                 : 0.0;
  double h = (request.flags & (kRequestHeightInches | kRequestHeightPixels))
                 ? FiniteOrZero(request.height)
                 : 0.0;
  double aspect = (request.flags & kRequestAspect) ? FiniteOrZero(request.aspect) : 0.0;
  SizeInputs in = MakeSizeInputs(srcHeader, dstHeader, request);

  if (w == 0.0 && h == 0.0) {
    if (aspect == 0.0) aspect = 1.0;
    // With no side given, a source that has a physical size keeps it. Any other source gets a
    // default width in inches, and its height follows from the proportion further down.
    if (HasPhysicalSize(srcHeader)) {
      KeepPhysicalSize(srcHeader, in, aspect, dstHeader);
      ScaleOriginToSize(srcHeader, dstHeader);
      return kOk;
    }
    double defaultWidth = (dstHeader->flags & kHeaderRaster)
                              ? core::GetTagDouble(dstHeader->tags, kOptionVectorDefaultWidth)
                              : 0.0;
    w = defaultWidth != 0.0 ? defaultWidth : kVectorDefaultWidthInches;
    in.widthInPixels = false;  // the default is in inches whatever the flags say
  }

  // Both sides without an aspect are taken literally, even if that distorts the picture.
  if (w != 0.0 && h != 0.0 && aspect == 0.0) {
    dstHeader->width = in.WidthPixels(w);
    dstHeader->height = in.HeightPixels(h);
    ScaleOriginToSize(srcHeader, dstHeader);
    return kOk;
  }

  // Every case left follows the source's proportion.
  if (!in.HasProportion()) return kErrSourceCorrupt;
  if (aspect == 0.0) aspect = 1.0;
  bool widthLimits = h == 0.0;
  // Two sides with an aspect form a box to fit into. Take a 1000 x 500 source, equal pitches and
  // aspect 1, so the shape is 2. In a box of 300 x 300 the ratio 1 is below 2, the width limits
  // and the result is 300 x 150. In 800 x 200 the ratio 4 is above 2, the height limits and the
  // result is 400 x 200.
  if (w != 0.0 && h != 0.0) {
    double sourceShape = (in.sourceWidth / in.srcPitchX) / (in.sourceHeight / in.srcPitchY);
    widthLimits = w / h <= aspect * sourceShape;
  }
  if (widthLimits) {
    WidthLimits(in, w, aspect, dstHeader);
  } else {
    HeightLimits(in, h, aspect, dstHeader);
  }
  ScaleOriginToSize(srcHeader, dstHeader);
  return kOk;
}

void ScaleOriginToSize(ImageHeader* srcHeader, ImageHeader* dstHeader) {
  // Fills the source's float fields from its integer ones, so they can be read either way; the
  // flag itself stays unset.
  if (!(srcHeader->flags & kHeaderFloatGeometry)) {
    srcHeader->floatExtent.x = static_cast<float>(srcHeader->width);
    srcHeader->floatExtent.y = static_cast<float>(srcHeader->height);
    srcHeader->floatOrigin.x = static_cast<float>(srcHeader->originX);
    srcHeader->floatOrigin.y = static_cast<float>(srcHeader->originY);
  }
  dstHeader->floatExtent.x = static_cast<float>(dstHeader->width);
  dstHeader->floatExtent.y = static_cast<float>(dstHeader->height);
  // For other sources the output origin is left as it was.
  if (!(srcHeader->flags & kHeaderRaster)) return;
  // An empty source side leaves the origin alone instead of dividing by 0. Otherwise the origin
  // scales with the size: 100 on a width of 1000 becomes 30 on a width of 300.
  if (srcHeader->width != 0) {
    dstHeader->originX =
        SaturateI16(int64_t{srcHeader->originX} * dstHeader->width / srcHeader->width);
  }
  if (srcHeader->height != 0) {
    dstHeader->originY =
        SaturateI16(int64_t{srcHeader->originY} * dstHeader->height / srcHeader->height);
  }
}

// --- Declared operators ---

DeclaredOp* FindDeclaredOp(const ImageHeader* header, uint16_t opWord) {
  // 0 ends the table and kDisabledOpWord marks entries taken out of use, so neither can be looked
  // up. The result points into the header's own table, which is how DisableDeclaredOp changes it.
  if (!header || !header->declaredOps || opWord == 0 || opWord == kDisabledOpWord) return nullptr;
  for (DeclaredOp* entry = header->declaredOps; entry->opWord != 0; ++entry) {
    if (entry->opWord == opWord) return entry;
  }
  return nullptr;
}

int HasDeclaredOp(const ImageHeader* header, uint16_t opWord) {
  return FindDeclaredOp(header, opWord) ? 1 : 0;
}

uint16_t GetDeclaredOpFlavours(const ImageHeader* header, uint16_t opWord) {
  const DeclaredOp* entry = FindDeclaredOp(header, opWord);
  // 0 means either an operator that is not declared or one without flavours; HasDeclaredOp tells
  // them apart.
  return entry ? entry->flavour : 0;
}

void DisableDeclaredOp(ImageHeader* header, uint16_t opWord) {
  DeclaredOp* entry = FindDeclaredOp(header, opWord);
  // Writing 0 instead would end the table here and hide the entries after it. Only the first match
  // is disabled, so a duplicate further on would still be found.
  if (entry) entry->opWord = kDisabledOpWord;
}

// --- Font dictionary ---

Result BuildFontDictionary(ImageHeader* header) {
  // An existing dictionary is extended: names it already holds are skipped and keep their ids.
  if (!header->fontDictionary) {
    header->fontDictionary = core::ListCreate();
    if (!header->fontDictionary) return kErrOutOfMemory;
  }
  std::string prefix = OptionKey(header, kOptionFontPrefix);
  core::TagEnum* tagEnum = core::BeginTagEnum(header->tags, prefix.c_str());
  if (!tagEnum) return kErrOutOfMemory;
  Result result = kOk;
  while (const char* rest = core::TagEnumNext(tagEnum)) {
    // The value in force, so a key hidden further down the chain names no font.
    const char* name = core::GetTag(header->tags, (prefix + rest).c_str());
    if (!name) continue;
    result = AddFontName(header->fontDictionary, name);
    // Leaves the loop rather than the function, so the enumeration is still ended. Names added
    // before the failure stay in the dictionary.
    if (result != kOk) break;
  }
  (void)core::EndTagEnum(tagEnum);
  return result;
}

void FreeFontDictionary(ImageHeader* header) {
  (void)core::ListDestroy(header->fontDictionary);
  // With the pointer cleared, the next BuildFontDictionary starts a new list rather than using the
  // freed one.
  header->fontDictionary = nullptr;
  header->screenFontsPending = false;
}

Result AppendFontEntry(ImageHeader* header, int16_t id, const char* name) {
  auto* entry = static_cast<FontDictionaryEntry*>(core::ListNewNode(sizeof(FontDictionaryEntry)));
  if (!entry) return kErrInsufficientMemory;
  // The id is the caller's choice and, unlike in AddFontName, neither it nor the name is checked
  // against existing entries. The dictionary has to exist already.
  entry->id = id;
  const size_t length = std::min(std::strlen(name), kFontNameMaxChars);
  std::memcpy(entry->name, name, length);
  entry->name[length] = '\0';
  if (core::ListAppend(header->fontDictionary, entry) != kOk) {
    (void)core::ListFreeNode(entry);
    return kErrInsufficientMemory;
  }
  return kOk;
}

// --- Numeric helpers ---

Result ParseHexRgb(const char* text, Rgb* rgb) {
  if (!text || !rgb) return kOk;
  uint8_t* components[3] = {&rgb->red, &rgb->green, &rgb->blue};
  // Reads up to six digits, two per component: "FF8000" gives 255, 128, 0. A shorter text stops
  // early, so "FF8" sets red to 255 and green to 128 and leaves blue as it was.
  for (size_t i = 0; i < 6 && text[i] != '\0'; ++i) {
    uint8_t digit = HexDigitValue(text[i]);
    uint8_t& component = *components[i / 2];
    // The high digit overwrites the component, which clears its old value; the low digit is then
    // merged in.
    component =
        (i % 2 == 0) ? static_cast<uint8_t>(digit << 4) : static_cast<uint8_t>(component | digit);
  }
  return kOk;
}

uint16_t IntSqrt32(uint32_t v) {
  // Starts from the floating-point root and steps to the largest integer whose square does not
  // exceed v: 15 gives 3, 16 gives 4. The root is 64 bits wide because 65536 * 65536, tested for
  // the largest inputs, does not fit in 32.
  auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (root * root > v) --root;
  while ((root + 1) * (root + 1) <= v) ++root;
  return static_cast<uint16_t>(root);
}

uint16_t IntSqrt64(uint64_t v) {
  // Larger roots saturate at 65535. What passes this test is below 4294836225, so the narrowing to
  // 32 bits loses nothing.
  if (v >= uint64_t{65535} * 65535) return 65535;
  return IntSqrt32(static_cast<uint32_t>(v));
}

uint16_t IntSqrt16(uint16_t v) {
  return IntSqrt32(v);
}

}  // namespace krpls::engine
