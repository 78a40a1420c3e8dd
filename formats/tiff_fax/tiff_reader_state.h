// Private to the TIFF reader: its state, shared by tiff_reader.cpp (directories, pages
// and the entry points) and tiff_bands.cpp (bands and sample conversion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "core/memory.h"
#include "core/result_codes.h"
#include "core/stream.h"
#include "engine/operators.h"
#include "formats/tiff_fax/tiff_decoders.h"
#include "formats/tiff_fax/tiff_prefetch.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// PhotometricInterpretation values with a meaning here.
inline constexpr uint16_t kTiffWhiteIsZero = 0;
inline constexpr uint16_t kTiffBlackIsZero = 1;
inline constexpr uint16_t kTiffRgb = 2;
inline constexpr uint16_t kTiffPalette = 3;
inline constexpr uint16_t kTiffSeparated = 5;

inline constexpr uint8_t kTiffPredictorNone = 1;
inline constexpr uint8_t kTiffPredictorHorizontal = 2;

inline constexpr uint16_t kTiffPlanarSeparate = 2;
inline constexpr uint16_t kTiffResolutionCentimetre = 3;
// A length the height field holds but the reader refuses: it also stands for "unknown".
inline constexpr uint32_t kTiffRefusedLength = 0xFFFF;

// BitsPerSample values kept: enough to see that the samples agree.
inline constexpr uint16_t kMaxSamplesCompared = 8;

// An array from MemAlloc that frees itself.
template <typename T>
class MemArray {
 public:
  MemArray() = default;
  ~MemArray() { Reset(); }
  MemArray(const MemArray&) = delete;
  MemArray& operator=(const MemArray&) = delete;
  MemArray(MemArray&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  MemArray& operator=(MemArray&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  // A zero-filled array of n elements in place of the old one; false when there is no
  // memory for it (the array is then empty).
  [[nodiscard]] bool Allocate(size_t n) {
    Reset();
    if (n == 0 || n > core::kMemAllocMax / sizeof(T)) return false;
    data_ = static_cast<T*>(core::MemAlloc(n * sizeof(T)));
    if (!data_) return false;
    size_ = n;
    return true;
  }
  void Reset() {
    if (data_) (void)core::MemFree(data_);
    data_ = nullptr;
    size_ = 0;
  }

  [[nodiscard]] T* data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

// A RATIONAL value; the default resolution is 300 dots per inch.
struct TiffRational {
  uint32_t numerator = 300;
  uint32_t denominator = 1;
};

// The values of one image file directory, with their defaults.
struct TiffDirectory {
  uint32_t nextIfd = 0;
  uint32_t width = 0;
  uint32_t length = 0;
  uint16_t photometric = kTiffWhiteIsZero;
  uint16_t bitsPerSample[kMaxSamplesCompared] = {};
  uint16_t bitsPerSampleCount = 0;  // values in bitsPerSample; 0 without the tag
  uint32_t compression = kTiffCompressionNone;
  uint32_t stripCount = 1;
  MemArray<uint32_t> stripOffsets;
  MemArray<uint32_t> stripByteCounts;  // empty when missing or unreadable
  uint32_t rowsPerStrip = 1;
  uint16_t minSampleValue = 0;
  uint16_t maxSampleValue = 0;
  uint16_t fillOrder = 1;
  TiffRational resolutionX;  // dots per ResolutionUnit, as the file holds them
  TiffRational resolutionY;
  bool resolutionRead = false;  // either resolution came from the file
  uint16_t resolutionUnit = 2;
  uint16_t orientation = 1;
  uint16_t samplesPerPixel = 1;
  uint16_t planarConfiguration = 1;
  uint32_t bitsPerPixel = 1;
  MemArray<uint32_t> grayResponseCurve;
  uint16_t grayResponseUnit = 0;
  uint32_t t4Options = 0;
  uint32_t t6Options = 0;
  MemArray<uint16_t> colorMap;
  MemArray<uint16_t> colorResponseCurves;
  bool goScript = false;
  uint8_t predictor = kTiffPredictorNone;
  // Read for the hand-off of JPEG-compressed pages only.
  uint32_t firstStripBytes = 0;  // StripByteCounts[0]
  uint32_t jpegInterchange = 0;  // JPEGInterchangeFormat and its length
  uint32_t jpegInterchangeBytes = 0;
  uint32_t jpegTablesOffset = 0;  // JPEGTables, when out of line
  uint32_t jpegTablesBytes = 0;
};

// How the decoded samples of a row become band pixels.
enum class SampleLayout : uint8_t {
  kDirect,       // the row as it is: 1, 2, 4 or 8 bits per pixel
  kRgb3,         // three 1-bit samples into a 4-bit pixel
  kFirstOfTwo,   // grey and an extra sample, 8 bits each: the grey
  kHigh16,       // one 16-bit sample: its more significant byte
  kDeepPacked,   // one sample of 9 to 15 bits: its top 8 bits
  kRgb24,        // R, G, B into {blue, green, red, 0}
  kRgb48,        // 16-bit R, G, B: their high bytes, as kRgb24
  kFourChannel,  // CMYK, or RGB and an extra sample dropped
  kPlanarBits,   // separate 1-bit planes into planar bands
  kPlanarRgb,    // separate 8-bit R, G and B planes into 24-bit packed bands
};

[[nodiscard]] constexpr bool IsPlanar(SampleLayout layout) {
  return layout == SampleLayout::kPlanarBits || layout == SampleLayout::kPlanarRgb;
}

// One page: its directory and what its bands are built with.
struct TiffPage {
  TiffDirectory dir;
  SampleLayout layout = SampleLayout::kDirect;
  TiffCoding coding = TiffCoding::kRaw;
  uint8_t depth = 1;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t sourceRowBytes = 0;  // a decoded row: all samples, or one plane's
  uint32_t bandRowBytes = 0;    // a band row (of one plane in planar bands)
  uint16_t rowsPerBand = 0;
  uint16_t rowsDelivered = 0;
  bool stripExhausted = false;  // the data of the current strip is missing or ended
  bool nextPageKnown = false;   // nextPage holds the directory of the page after this one
  uint32_t nextPage = 0;
  MemArray<uint8_t> band;       // one band's payload, header included
  MemArray<uint8_t> wideRow;    // decoded rows before their conversion
  TiffStripDecoder decoder;
  // Separate planes are decoded into this temp file first, plane after plane.
  core::StreamPtr planes;
  uint64_t planeBytes = 0;
  bool planesReady = false;
  // LZW strips decoded ahead on worker threads; destroyed first, before what it reads.
  bool prefetchTried = false;
  TiffStripPrefetchPtr prefetch;

  TiffPage() = default;
  TiffPage(const TiffPage&) = delete;
  TiffPage& operator=(const TiffPage&) = delete;
  ~TiffPage() { FreeTiffStripDecoder(decoder); }
};

inline constexpr size_t kTiffDeclaredOpSlots = 5;

// The reader's private state, from open to close. Pages are set up one after the other
// in `page`; what lives longer than a page stays here.
struct TiffReaderState {
  core::Stream* source = nullptr;
  core::StreamOffset base = 0;  // stream position of the TIFF header; offsets count from it
  uint64_t fileLength = 0;      // bytes from the TIFF header to the end of the file
  bool intel = true;            // "II": least significant byte first
  TiffPage* page = nullptr;     // MemAlloc block
  MemArray<uint8_t> palette;    // the current page's, which the header points to
  std::unordered_set<uint32_t> visited;  // directories read, so a chain that loops ends
  uint16_t pagesBegun = 1;               // pages whose directory was taken
  bool pageChangePending = false;
  Result failure = kOk;
  engine::DeclaredOp declaredOps[kTiffDeclaredOpSlots];

  TiffReaderState() = default;
  TiffReaderState(const TiffReaderState&) = delete;
  TiffReaderState& operator=(const TiffReaderState&) = delete;
};

// tiff_directory.cpp: exactly n bytes from the stream's position, or from an offset of
// the TIFF data (-256 for bytes beyond the file), 0 or the stream's error (the end of
// the data always as -256); the directory at an offset into the page's directory
// values, with the values the entries leave to be worked out (-1017 for a length that
// cannot be had, -1006/-1007 for memory, or the stream's error).
[[nodiscard]] Result ReadTiffExact(core::Stream* stream, void* destination, size_t n);
[[nodiscard]] Result ReadTiffAt(TiffReaderState& s, uint64_t offset, void* destination, size_t n);
[[nodiscard]] Result ReadTiffIfd(TiffReaderState& s, uint32_t offset);
// The NewSubfileType (0 without the entry) and the next directory's offset of the
// directory at offset, nothing else read. 0, -1017 for a table cut short, -1006, or the
// stream's error.
[[nodiscard]] Result PeekTiffSubfileType(TiffReaderState& s, uint32_t offset, uint32_t* subfileType,
                                         uint32_t* next);

// Seeks the source stream to an offset of the TIFF data. 0 or the stream's error.
[[nodiscard]] Result SeekTiffOffset(TiffReaderState& s, uint64_t offset);
// Replaces the page with a fresh one. 0 or -1006.
[[nodiscard]] Result ResetTiffPage(TiffReaderState& s);

// tiff_bands.cpp: the band buffers of a page whose geometry is set (-1007 without
// memory), one band of the current page (done set with the last), and the end of the
// page's bands (the planar temp file closed).
[[nodiscard]] Result AllocateBandBuffers(TiffPage& page);
[[nodiscard]] Result ReadTiffBand(engine::ImageHeader* header, TiffReaderState& s);
void EndTiffPageBands(TiffReaderState& s);

}  // namespace krpls::formats
