// The EPS writer's private state, shared by its set-up and raster body
// (eps_writer.cpp), its vector body and line writer (eps_vector.cpp) and its preview
// (eps_preview.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result_codes.h"
#include "core/stream.h"
#include "engine/operators.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats::eps {

// Entries of DAD.RES item 135.
enum Entry : size_t {
  kBoundingBox = 2,
  kTemplateBox = 4,
  kEndComments = 5,
  kCurveTo = 6,
  kLineTo = 7,
  kMoveTo = 8,
  kLineWidth = 9,
  kFillColour = 10,
  kStrokeColour = 11,
  kRasterScale = 12,
  kFillGrey = 13,
  kStrokeGrey = 14,
  kImageLine = 18,
  kRasterTranslate = 21,
  kColourKeyFormat = 24,
  kTextString = 25,
  kTextEnd = 27,
  kBeginProlog = 29,
  kRowLength = 30,
  kRasterSave = 31,
  kEndProlog = 32,
  kFontSelect = 34,
  kVectorStart = 35,
  kFillAndStroke = 37,
  kColourValue = 38,
  kDefaultFont = 40,
  kRasterEnd = 41,
  kTag = 42,
  kPolygonSetKey = 44,
  kPrologueKey = 45,
  kHeightKey = 46,
  kPitchYKey = 47,
  kRasterVectorKey = 48,
  kPitchXKey = 49,
  kWidthKey = 50,
  kRgbWord = 51,
  kFillOnly = 52,
  kGreyValue = 53,
  kGreyWord = 55,
  kOffValue = 56,
  kPolygonSetEnd = 58,
  kPitchPairFormat = 59,
  kStroke = 60,
  kCloseStroke = 61,
  kPreviewBase = 63,
  kPreviewPitchXKey = 65,
  kPreviewPitchYKey = 66,
  kPreviewWidthKey = 67,
  kTextMatrix = 68,
  kDashCloseDots = 69,
  kDashDots = 70,
  kDashLong = 71,
  kDashDotDot = 72,
  kDashDot = 73,
  kDashes = 74,
  kDashSolid = 75,
  kFirstLine = 76,
  kVectorTrailer = 77,
  kRowEnd = 79,
  kVectorEnd = 80,
  kColourModelKey = 81,
  kUcrKey = 82,
  kCmykValue = 83,
  kCmykPixel = 84,
  kCmykWord = 85,
  kPageKey = 86,
  kCreator = 87,
  kDatePrefix = 88,
  kStringCount = 89,
};

inline constexpr size_t kFontNameCount = 14;
inline constexpr int kModeVector = 4;
inline constexpr int kModeGrey = 8;
inline constexpr int kModeColour = 12;
inline constexpr int kKindRaster = 1;
inline constexpr int kKindVector = 2;
inline constexpr int kModelRgb = 100;
inline constexpr int kModelCmyk = 101;
// Units per point at the vector pitch of 160 (1/1587.5 inch).
inline constexpr uint16_t kVectorPitch = 160;
inline constexpr double kUnitsPerPoint = 22.0486;

// Every PostScript line passes through here. A move is held back until a line that is
// no move follows: a later move replaces it, and a line or curve to the point it moves
// to ("x y m" then "x y L") is dropped. Holding it in memory rather than writing it and
// seeking back over it leaves no stale bytes behind a shorter line.
class EpsLineWriter {
 public:
  void Attach(core::Stream* stream) { stream_ = stream; }
  // Writes (or holds) one line, which ends with its newline; the first failure is kept
  // and later lines are not written.
  Result Write(std::string_view line);
  // A line that leaves the path alone (width, dash, colour): written at once, a held
  // move staying held, so that it is not written twice around it.
  Result WriteAttribute(std::string_view line) { return error_ ? error_ : Put(line); }
  // Forgets a move no line followed.
  void DropPendingMove() { pendingMove_.clear(); }
  [[nodiscard]] Result error() const { return error_; }

 private:
  Result Put(std::string_view text);
  core::Stream* stream_ = nullptr;
  std::string pendingMove_;
  Result error_ = kOk;
};

class VectorBody;
struct VectorBodyDeleter {
  void operator()(VectorBody* body) const;
};

struct EpsWriterState {
  Result failure = kOk;
  char** fontNames = nullptr;  // item 134
  char** strings = nullptr;    // item 135
  int mode = 0;
  int kind = 0;
  int colourModel = kModelRgb;
  double undercolourRemoval = 0;
  int32_t undercolourInteger = 0;  // x 10000
  core::Stream* stream = nullptr;
  core::StreamOffset start = 0;  // where the file begins in the stream
  EpsLineWriter lines;
  std::string preview;  // the EPSEMBVIEW value; empty for none
  std::string sourceName;
  std::string sourceTag;
  double scale = kUnitsPerPoint;
  double widthInches = 0;
  double heightInches = 0;
  double widthPoints = 0;
  double heightPoints = 0;
  int32_t pageWidth = 612;
  int32_t pageHeight = 792;
  int32_t originX = 18;
  int32_t originY = 18;
  bool keepSize = false;
  bool polygonSets = false;
  uint8_t depth = 0;
  std::vector<uint8_t> greyTable;
  std::vector<uint8_t> redTable, greenTable, blueTable;
  uint8_t* palette = nullptr;  // a raster picture's, MemAlloc'ed
  uint32_t rowBytes = 0;       // of the image data, as the picture string holds them
  int32_t rowsWritten = 0;
  bool bodyWritten = false;
  std::vector<engine::DeclaredOp> declared;
  std::string row;                                            // one row of hex text
  std::unique_ptr<VectorBody, VectorBodyDeleter> vectorBody;  // from the first body call on
};

[[nodiscard]] inline const char* String(const EpsWriterState& s, Entry entry) {
  return s.strings[entry];
}

// One line from an entry whose conversions the open checked against its arguments.
template <typename... Args>
[[nodiscard]] std::string Format(const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  (void)std::snprintf(text.data(), text.size(), format, args...);
#pragma GCC diagnostic pop
  text.pop_back();
  return text;
}

template <typename... Args>
Result WriteLine(EpsWriterState& s, Entry entry, Args... args) {
  return s.lines.Write(Format(String(s, entry), args...));
}

// C, M, Y and K (0 to 1) of a colour, grey removed by the undercolour removal.
struct Cmyk {
  double c = 0, m = 0, y = 0, k = 1;
};
[[nodiscard]] Cmyk CmykOf(engine::Rgb colour, double undercolourRemoval);

// The vector body: at the first call entry 35 and the default colours, then every item
// of the OpFile; the drawing state lasts from call to call.
[[nodiscard]] Result WriteEpsVectorBody(engine::ImageHeader* dst, EpsWriterState& s);
// Ends what the items left open; before the trailer.
[[nodiscard]] Result FinishEpsVectorBody(EpsWriterState& s);
[[nodiscard]] double MapEpsX(const EpsWriterState& s, double x);
[[nodiscard]] double MapEpsY(const EpsWriterState& s, double y);

// The placeholder binary header, when a preview is asked for.
[[nodiscard]] Result WriteEpsBinaryPlaceholder(EpsWriterState& s);
// Exports the preview and records it in the binary header (nothing without one).
[[nodiscard]] Result WriteEpsPreview(engine::ImageHeader* dst, EpsWriterState& s);

}  // namespace krpls::formats::eps
