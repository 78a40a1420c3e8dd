// The font provider: the installed TrueType faces, found through fontconfig and read
// with FreeType. It stands in for the font calls of a Windows device context: a face
// is chosen by its exact family name, and gives its text metrics, the ABC widths of its
// characters, each glyph's outline in TrueType's own form (quadratic splines) and each
// glyph's 1-bit bitmap with its origin and cell increment.
//
// Character codes are Windows-1252 codes (0..255), mapped to Unicode before the face's
// character map is consulted. Sizes are device pixels; y grows upwards from the base
// line in outlines and glyph origins, as in the Windows calls. Faces that are not
// scalable (bitmap fonts) are listed as raster faces and never opened for outlines;
// scalable faces with cubic outlines (CFF, Type 1) are listed as neither TrueType nor
// raster, and once opened give their outlines as quadratic splines as TrueType faces
// do. Nothing here prints or stops the process; a failure answers false or NULL.
//
// Fontconfig's configuration is read on the first call (FONTCONFIG_FILE names another
// one); ReloadFontConfiguration makes the next call read it again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krpls::platform {

// Pitch-and-family bits of a face as a text metric gives them.
inline constexpr uint8_t kFontPitchVariable = 0x01;  // set for proportional faces
inline constexpr uint8_t kFontVector = 0x02;
inline constexpr uint8_t kFontTrueType = 0x04;
// Pitch bits of a logical font: 1 fixed, 2 variable.
inline constexpr uint8_t kLogFontFixedPitch = 0x01;
inline constexpr uint8_t kLogFontVariablePitch = 0x02;
// Font-type bits of an enumeration.
inline constexpr uint16_t kFontTypeRaster = 0x0001;
inline constexpr uint16_t kFontTypeTrueType = 0x0004;
inline constexpr uint8_t kAnsiCharSet = 0;

struct FaceDescription {
  std::string family;  // the face's first family name, as fontconfig gives it
  std::string file;
  int index = 0;          // face index inside the file
  uint16_t fontType = 0;  // kFontTypeRaster, kFontTypeTrueType or 0 (other outlines)
  uint8_t charSet = kAnsiCharSet;
  uint8_t logPitchAndFamily = 0;  // kLogFontFixedPitch or kLogFontVariablePitch
  bool bold = false;
  bool italic = false;
};

// Every installed face, one per family: the upright face of normal weight and width
// where the family has one, else its first. In fontconfig's order.
[[nodiscard]] std::vector<FaceDescription> ListFaces();

// The listed face fontconfig takes for a family, when it is that family or one of its
// metric aliases (Helvetica: Nimbus Sans or Liberation Sans); nothing when fontconfig
// would fall back to a generic face.
[[nodiscard]] std::optional<FaceDescription> FindMetricAlias(const std::string& family);

// Drops the fontconfig configuration and the face list; the next call reads them anew.
void ReloadFontConfiguration();

// Whether the configuration has been read since the start or the last reload.
[[nodiscard]] bool FontConfigurationRead();

// Windows-1252 code to Unicode; the five undefined codes map to themselves.
[[nodiscard]] uint32_t Windows1252ToUnicode(uint8_t code);

struct TextMetrics {
  int32_t height;           // ascent + descent
  int32_t ascent;
  int32_t descent;
  int32_t internalLeading;  // height less the em height
  int32_t aveCharWidth;
  int32_t maxCharWidth;
  uint8_t firstChar;  // first and last Windows-1252 code the face has a glyph for
  uint8_t lastChar;
  uint8_t pitchAndFamily;  // kFontPitchVariable | kFontVector | kFontTrueType
};

struct AbcWidth {
  int32_t a;  // space before the glyph's ink
  int32_t b;  // width of the ink
  int32_t c;  // space after it; a + b + c is the advance
};

// A FIXED value: 16.16, device pixels.
struct FixedPoint {
  int32_t x;
  int32_t y;
};

inline constexpr uint16_t kCurveLine = 1;
inline constexpr uint16_t kCurveQSpline = 2;

// A record after a contour's start: a run of straight segments to its points, or a
// quadratic B-spline whose last point is on the outline and whose others are control
// points (between two control points the outline passes through their midpoint).
struct OutlineCurve {
  uint16_t type;
  std::vector<FixedPoint> points;
};

struct OutlineContour {
  FixedPoint start;  // on the outline
  std::vector<OutlineCurve> curves;  // the contour closes from the last point to start
};

// A glyph's 1-bit image: rows top down, `pitch` bytes each, the leftmost pixel in the
// top bit. The top-left pixel lies at (originX, originY) from the pen position (y up),
// and the pen moves by (cellIncX, cellIncY) after the glyph. A glyph without ink (a
// space) has width and rows 0 and still its increment.
struct GlyphBitmap {
  int32_t width = 0;
  int32_t rows = 0;
  int32_t pitch = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  int32_t cellIncX = 0;
  int32_t cellIncY = 0;
  std::vector<uint8_t> bits;
};

class FontFace {
 public:
  // Opens a listed face at a size. height > 0: the cell (ascent + descent) is that many
  // pixels; < 0: the em is -height pixels; 0: a 12-pixel em. width > 0 stretches the
  // face so that its average character width is that many pixels. NULL when the file
  // cannot be read, the face is not scalable or the size cannot be set.
  [[nodiscard]] static std::unique_ptr<FontFace> Open(const FaceDescription& face, int32_t height,
                                                      int32_t width);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  [[nodiscard]] const TextMetrics& Metrics() const;
  // True when the face gives outlines: TrueType ones, or CFF and Type 1 ones as
  // quadratic splines.
  [[nodiscard]] bool IsTrueType() const;

  // ABC widths of codes first..last into out[0 .. last - first]; false when last < first.
  // Codes without a glyph get the widths of the face's missing-glyph glyph.
  [[nodiscard]] bool CharAbcWidths(uint8_t first, uint8_t last, AbcWidth* out) const;

  // The glyph's outline, unrotated; false for a face that is not TrueType or a glyph
  // that cannot be loaded. A glyph without contours (a space) answers true and none.
  [[nodiscard]] bool GlyphOutline(uint8_t code, std::vector<OutlineContour>* out) const;

  // The glyph rendered in 1 bit, turned counter-clockwise by `degrees` about the pen
  // position; false when it cannot be loaded or rendered.
  [[nodiscard]] bool RenderGlyphBitmap(uint8_t code, double degrees, GlyphBitmap* out) const;
  // The same for a Unicode code point; false also when the face has no glyph for it.
  [[nodiscard]] bool RenderCharacterBitmap(uint32_t codePoint, double degrees,
                                           GlyphBitmap* out) const;

 private:
  struct Impl;
  explicit FontFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace krpls::platform
