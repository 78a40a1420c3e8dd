// ImageHeader: the description of one picture at one place of a conversion (the source
// as a reader delivers it, each stage of a processing plan, the destination as a writer
// consumes it), with the destination's output-size request, the declared-operator
// lookups, the per-header font dictionary and a few numeric helpers filters share.
//
// Headers are plain records: the engine copies them byte for byte, so ImageHeader and
// everything embedded in it stay trivially copyable, and every owned block comes from
// MemAlloc. A clone shares every pointer with its original and owns none of them.
//
// The band table belongs to raster/, which sits above the engine. The header keeps the
// table as an opaque pointer together with the function that frees it (freeBandTable),
// both set by AttachBandTable. A per-header hook rather than a process-wide slot: the
// engine needs no registration step and no global state, and whoever builds a table
// (the plan, a test) hands over its destructor with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/result_codes.h"
#include "engine/operators.h"

namespace krpls::core {
struct Stream;
struct OpFile;
struct TagList;
struct IFile;
struct List;
}  // namespace krpls::core

namespace krpls::raster {
struct BandTable;
}  // namespace krpls::raster

namespace krpls::engine {

struct ConversionStatus;
struct PageFiles;
struct GeometryRequest;

// Progress and abort callback: non-zero means stop, and the caller returns -1011.
using ProgressFn = int (*)(ConversionStatus* status);
// Frees a band table attached to a header; must accept NULL.
using BandTableFreeFn = void (*)(raster::BandTable* table);

// --- Flags word ---
inline constexpr uint16_t kHeaderRaster = 0x0001;
inline constexpr uint16_t kHeaderVector = 0x0002;
inline constexpr uint16_t kHeaderPlanarBands = 0x0004;
inline constexpr uint16_t kHeaderPackedBands = 0x0008;
inline constexpr uint16_t kHeaderYDown = 0x0040;
inline constexpr uint16_t kHeaderYUp = 0x0080;
inline constexpr uint16_t kHeaderThreeD = 0x0100;
inline constexpr uint16_t kHeaderFloatGeometry = 0x0200;  // floatOrigin/floatExtent rule
inline constexpr uint16_t kHeaderPitchValid = 0x0400;     // not raster, but pitch counts
inline constexpr uint16_t kHeaderVectorWithBands = 0x1000;
inline constexpr uint16_t kHeaderPageBackground = 0x4000;  // pageBackground is valid

// --- paletteFlags ---
inline constexpr uint8_t kPalettePresent = 0x80;
inline constexpr uint8_t kPaletteFixed = 0x40;  // the output-palette step leaves it alone

// --- stageFlags (the processing plan defines the others) ---
inline constexpr uint16_t kStageCropRect = 0x80;  // cropRect is in force
inline constexpr uint16_t kStageAreaAverage = 0x40;

// --- Defaults and units ---
inline constexpr uint16_t kDefaultBufferSize = 0x4000;
inline constexpr int32_t kPitchUnitsPerInch = 254000;
inline constexpr uint16_t kDefaultPitch = 847;  // 300 dpi
inline constexpr char kScreenViewTag[] = "~~~";
// fileName blocks hold the path, its NUL and this many spare bytes.
inline constexpr size_t kFileNameSpareBytes = 8;

// A pitch of 0 (left unset by a reader) counts as the default pitch.
[[nodiscard]] constexpr int32_t EffectivePitch(uint16_t pitch) {
  return pitch == 0 ? kDefaultPitch : pitch;
}
// Dots per inch of a pitch, rounded up: 847 -> 300, 846 -> 301, 3527 -> 73; 0 counts
// as 847.
[[nodiscard]] constexpr int32_t PitchToDpi(uint16_t pitch) {
  int32_t p = EffectivePitch(pitch);
  return (p + kPitchUnitsPerInch - 1) / p;
}
inline constexpr int32_t kPitchUnitsPerCentimetre = 100000;
// Pitch of a resolution of `dots` in `lengths` lengths of `unitPitch` pitch units each
// (kPitchUnitsPerInch or kPitchUnitsPerCentimetre), from the exact quotient rounded up
// once: 3780 dots in 100 cm (96 dpi) -> 2646. dots or lengths 0 give the default pitch;
// the result may exceed 16 bits.
[[nodiscard]] constexpr int64_t DensityToPitch(uint64_t dots, uint64_t lengths, int32_t unitPitch) {
  if (dots == 0 || lengths == 0 || unitPitch <= 0) return kDefaultPitch;
  return static_cast<int64_t>((lengths * static_cast<uint64_t>(unitPitch) + dots - 1) / dots);
}
// DensityToPitch as the header's 16-bit pitch holds it: from 4 (65535 dpi, the finest
// resolution a file's 16-bit dpi field gives) to 65535.
[[nodiscard]] constexpr uint16_t DensityToHeaderPitch(uint64_t dots, uint64_t lengths,
                                                      int32_t unitPitch) {
  const int64_t pitch = DensityToPitch(dots, lengths, unitPitch);
  const int64_t finest = (0xFFFF + kPitchUnitsPerInch - 1) / 0xFFFF;
  return static_cast<uint16_t>(pitch < finest ? finest : (pitch > 0xFFFF ? 0xFFFF : pitch));
}
// Pitch of a resolution in dpi, by the same rounded-up formula (300 -> 847, 200 ->
// 1270); dpi <= 0 gives the default pitch. The result exceeds 16 bits for dpi 1 to 3.
[[nodiscard]] constexpr int32_t DpiToPitch(int32_t dpi) {
  if (dpi <= 0) return kDefaultPitch;
  return static_cast<int32_t>(DensityToPitch(static_cast<uint64_t>(dpi), 1, kPitchUnitsPerInch));
}

// f32 x, y, z and 14 bytes that belong to the readers; copied with the block, never
// interpreted by the engine.
struct FloatGeometryBlock {
  float x;
  float y;
  float z;
  uint8_t reserved[14];
};

struct FloatPoint3 {
  float x;
  float y;
  float z;
};

// Edges as the picture shows them: in a y-down picture bottom > top, in a y-up picture
// bottom < top.
struct CropRect {
  int16_t left;
  int16_t bottom;
  int16_t right;
  int16_t top;
};

struct PageColor {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

struct ImageHeader {
  core::Stream* stream;  // read (source) or written (destination); NULL for stages
  core::OpFile* opFile;
  // Terminated by an entry whose opWord is 0. DisableDeclaredOp rewrites entries, so a
  // filter whose list is a constant table gives the header a copy it owns.
  DeclaredOp* declaredOps;
  ProgressFn progress;
  core::TagList* tags;
  char tag[4];  // three letters and NUL; "~~~" for the screen view
  uint16_t flags;
  uint16_t bufferSize;
  uint16_t done;  // set by a reader once it has delivered the whole picture
  int16_t originX;
  int16_t originY;
  FloatGeometryBlock floatOrigin;
  FloatGeometryBlock floatExtent;
  int32_t width;  // pixels (raster) or the picture's units (vector)
  int32_t height;
  uint8_t bitsPerPixel;
  uint8_t reserved;
  uint8_t paletteBits;
  uint8_t paletteFlags;
  uint16_t blackIndex;
  uint16_t whiteIndex;
  uint16_t firstIndex;
  uint16_t lastIndex;
  void* auxBlock;    // MemAlloc block owned by the header
  uint8_t* palette;  // 3 << bitsPerPixel bytes, red green blue per entry
  uint16_t pitchX;   // 1/254000 inch
  uint16_t pitchY;
  uint16_t stageFlags;
  uint16_t pageNumber;
  core::List* fontDictionary;  // of FontDictionaryEntry
  char* fileName;              // MemAlloc'ed, owned by the header
  void* filterState;           // the reader's or writer's, from open to close
  core::IFile* resourceFile;
  int16_t rotationCentreX;
  int16_t rotationCentreY;
  ConversionStatus* status;
  GeometryRequest* request;  // the destination's output-size request, or NULL
  FloatPoint3 floatRotationCentre;
  raster::BandTable* bandTable;   // owned; freed through freeBandTable
  BandTableFreeFn freeBandTable;  // set with bandTable by AttachBandTable
  CropRect cropRect;              // in force while stageFlags has kStageCropRect
  core::List* textBoxes;          // owned
  core::List* pageIndex;          // freed when the document closes
  FloatGeometryBlock floatCropMin;
  FloatGeometryBlock floatCropMax;
  PageColor pageBackground;  // valid while flags has kHeaderPageBackground
  PageFiles* pageFiles;      // a destination's files, the export's; NULL for none
  // The installed faces are still to join fontDictionary (vector::CompleteScreenFonts).
  bool screenFontsPending;
};

static_assert(std::is_trivially_copyable_v<ImageHeader>);
static_assert(std::is_standard_layout_v<ImageHeader>);

// --- Geometry request ---

inline constexpr uint16_t kRequestPitchX = 0x01;
inline constexpr uint16_t kRequestPitchY = 0x02;
inline constexpr uint16_t kRequestHeightInches = 0x04;
inline constexpr uint16_t kRequestWidthInches = 0x08;
inline constexpr uint16_t kRequestAspect = 0x10;
inline constexpr uint16_t kRequestHeightPixels = 0x20;
inline constexpr uint16_t kRequestWidthPixels = 0x40;
inline constexpr uint16_t kRequestKeepSize = 0x80;  // keep the source's pixel size

struct GeometryRequest {
  uint16_t flags;
  uint16_t pitchX;
  uint16_t pitchY;
  double width;   // inches or pixels, as kRequestWidthInches / kRequestWidthPixels say
  double height;  // inches or pixels, as kRequestHeightInches / kRequestHeightPixels say
  double aspect;  // horizontal stretch; 0 is none
};

static_assert(std::is_trivially_copyable_v<GeometryRequest>);

// --- Font dictionary ---

inline constexpr size_t kFontNameMaxChars = 31;

struct FontDictionaryEntry {
  int16_t id;  // what SelectFont items refer to
  uint8_t charSet;
  uint8_t pitchAndFamily;
  char name[kFontNameMaxChars + 1];
};

// --- Option keys (destination tag + suffix, except kOptionVectorDefaultWidth) ---

inline constexpr char kOptionPitchX[] = "HR";
inline constexpr char kOptionPitchY[] = "VR";
inline constexpr char kOptionDepth[] = "DEP";
inline constexpr char kOptionMatchSource[] = "MAT";  // "ON" keeps the source's size/depth
inline constexpr char kOptionUnits[] = "UNITS";      // "IN" (default), "CM", "RIR", "MULT"
inline constexpr char kOptionWidth[] = "W";
inline constexpr char kOptionHeight[] = "H";
inline constexpr char kOptionAspect[] = "A";
inline constexpr char kOptionRotate[] = "ROT";  // degrees, vector sources only
inline constexpr char kOptionFontPrefix[] = "DF";
inline constexpr char kOptionVectorDefaultWidth[] = "V2RDEFW";  // inches, no tag prefix
inline constexpr char kOptionBufferSize[] = "BUFFERSIZE";
inline constexpr double kVectorDefaultWidthInches = 5.0;

// --- Headers ---

// New zero-filled header with stream and opFile set and pageNumber 1, or NULL when
// memory is short (the caller reports -1006 or -1007).
[[nodiscard]] ImageHeader* CreateImageHeader(core::Stream* stream, core::OpFile* opFile);
// Frees fileName, auxBlock, the band table (through freeBandTable) and textBoxes, then
// the header. Nothing else it points to is touched. NULL is accepted.
void DestroyImageHeader(ImageHeader* header);
// Byte copy in a new block, sharing every pointer; NULL when memory is short or header
// is NULL.
[[nodiscard]] ImageHeader* CloneImageHeader(const ImageHeader* header);
// As CloneImageHeader, without the blocks DestroyImageHeader would free and without
// an OpFile: the copy can be given an OpFile of its own and destroyed without touching
// what the original owns.
[[nodiscard]] ImageHeader* CloneImageHeaderUnowned(const ImageHeader* header);
// A copy for a plan stage: sharing the original's OpFile and palette but none of the
// blocks or state it owns (stream, file name, aux block, band table, text boxes, page
// index, filter state, request), so DestroyImageHeader frees the copy alone. done = 1.
[[nodiscard]] ImageHeader* CloneStageHeader(const ImageHeader* header);
// Frees a clone's block only. NULL is accepted.
void FreeImageHeader(ImageHeader* clone);
// Takes the depth, palette (the pointer) and palette flags of `from`: a stage that keeps
// its input's colours follows it, since a reader replaces its palette at each page.
void TakeInputPalette(ImageHeader* header, const ImageHeader& from);

// ORs bits into flags; returns bits.
uint16_t SetHeaderFlags(ImageHeader* header, uint16_t bits);

// Replaces fileName by a copy of path (full length, kFileNameSpareBytes spare); 0, or
// -1007 when memory is short (the old name then stays). NULL path clears the name.
[[nodiscard]] Result SetImageHeaderFileName(ImageHeader* header, const char* path);

// Frees the band table the header holds and takes table, freed later by freeFn.
void AttachBandTable(ImageHeader* header, raster::BandTable* table, BandTableFreeFn freeFn);

// --- Geometry request ---

// Clears src's request pointer (without freeing it: a document keeps its own copy) and
// gives dst a new zeroed request. 0, or -1007 when memory is short.
[[nodiscard]] Result CreateGeometryRequest(ImageHeader* srcHeader, ImageHeader* dstHeader);
// Frees the header's request and clears the pointer.
void FreeGeometryRequest(ImageHeader* header);

// Setters store the value and set its flag; a header without a request is left alone.
// Pixel and inch sizes share one field: the last one set wins, both flags stay.
void RequestPitchX(ImageHeader* header, uint16_t pitch);
void RequestPitchY(ImageHeader* header, uint16_t pitch);
void RequestWidthPixelsF(ImageHeader* header, int32_t pixels);
void RequestHeightPixelsF(ImageHeader* header, int32_t pixels);
void RequestWidthInches(ImageHeader* header, double inches);
void RequestHeightInches(ImageHeader* header, double inches);
void RequestAspect(ImageHeader* header, double aspect);

// --- Output geometry ---
// Options are read from the destination's tags under its tag + suffix. Sizes that do
// not fit their fields saturate; pitches and depths outside their fields count as not
// given.

// Destination pitch (D+"HR", D+"VR", else the source's when it is raster or has
// kHeaderPitchValid, else 847), depth, the rotation of a vector source by D+"ROT"
// degrees (the source's size and rotation centre change in place), then
// ReadSizeRequestTags. 0 or the error of ComputeOutputPixelSize.
[[nodiscard]] Result ResolveOutputGeometry(ImageHeader* srcHeader, ImageHeader* dstHeader);
// A vector source turned by degrees about its centre: the rotation centre is the
// centre of its extent, the extent (float extent with float geometry) the turned box.
void RotateVectorSource(ImageHeader* src, double degrees);
// D+"MAT" "ON" (any case) with a raster or pitch-valid source copies the source's size
// and sets kRequestKeepSize; otherwise D+"UNITS", D+"W", D+"H" and D+"A" fill the
// request, then ComputeOutputPixelSize. 0 or its error.
[[nodiscard]] Result ReadSizeRequestTags(ImageHeader* srcHeader, ImageHeader* dstHeader);
// Destination width and height in pixels from its request (no request counts as an
// empty one); nothing changes with kRequestKeepSize. A pitch of 0 on either side counts
// as 847. 0, or -1017 when the size follows the source's proportion and the source's
// width or height is 0.
[[nodiscard]] Result ComputeOutputPixelSize(ImageHeader* srcHeader, ImageHeader* dstHeader);
// Destination bitsPerPixel: D+"DEP" (1 to 32) unless D+"MAT" is "ON", else the source's.
void ResolveOutputDepth(const ImageHeader* srcHeader, ImageHeader* dstHeader);
// Gives a source without float geometry its integer size and origin as float extent
// and origin, the destination its size as float extent, and for a raster source scales
// the destination origin by the size ratio (left alone when the source size is 0).
void ScaleOriginToSize(ImageHeader* srcHeader, ImageHeader* dstHeader);

// --- Declared operators ---
// Lookups walk header->declaredOps to its terminator and match the whole operator word,
// coordinate format included; 0 and 18 (a disabled entry) find nothing.

[[nodiscard]] int HasDeclaredOp(const ImageHeader* header, uint16_t opWord);
[[nodiscard]] DeclaredOp* FindDeclaredOp(const ImageHeader* header, uint16_t opWord);
// The entry's flavour, or 0 when the operator is not declared.
[[nodiscard]] uint16_t GetDeclaredOpFlavours(const ImageHeader* header, uint16_t opWord);
// Rewrites the matching entry's operator word to 18.
void DisableDeclaredOp(ImageHeader* header, uint16_t opWord);

// --- Font dictionary ---

// Appends one entry (ids 0, 1, 2, ...) for each font name found under tag + "DF..." in
// the header's tags and not yet in the dictionary (names compared without case, at
// most 31 characters kept); creates the list first when the header has none. 0, or
// -1006 when memory is short (what was built stays; FreeFontDictionary frees it).
[[nodiscard]] Result BuildFontDictionary(ImageHeader* header);
// Frees the dictionary and its entries and clears the pointer.
void FreeFontDictionary(ImageHeader* header);
// Appends the entry {id, name (cut to 31 characters)} to the header's dictionary, which
// must exist. 0, or -1007 when memory is short.
[[nodiscard]] Result AppendFontEntry(ImageHeader* header, int16_t id, const char* name);

// --- Numeric helpers ---

// Six hex digits, red, green, blue; a-f and A-F count 10 to 15, any other character
// its code minus 48 (8 bits). Components a shorter text does not reach keep their
// value; characters after the sixth are ignored. Always 0.
[[nodiscard]] Result ParseHexRgb(const char* text, Rgb* rgb);
// floor(sqrt(v)).
[[nodiscard]] uint16_t IntSqrt32(uint32_t v);
// floor(sqrt(v)), held to 65535: sums of squared 16-bit differences need 64 bits.
[[nodiscard]] uint16_t IntSqrt64(uint64_t v);
[[nodiscard]] uint16_t IntSqrt16(uint16_t v);

}  // namespace krpls::engine
