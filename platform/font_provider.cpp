/*
 * Lists the installed fonts through fontconfig and opens them with FreeType to give metrics,
 * widths, outlines and monochrome bitmaps in the form the Windows font calls use. Both libraries
 * are reached through the table Fonts() fills, so its complete flag has to be tested before the
 * first call into either. The list and the alias answers sit in one FontConfiguration under its
 * lock, filled on first use and emptied by ReloadFontConfiguration. A FontFace owns one FreeType
 * face at one size, and its glyph methods share that face's single glyph slot and transform.
 */
#include "platform/font_provider.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_FONT_FORMATS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/code_pages.h"
#include "platform/loaded_library.h"

namespace krpls::platform {
namespace {

// fontconfig and FreeType are loaded when fonts are first asked for: a conversion that
// draws no text does not load them and the libraries they pull in. Without them no face
// is listed and no face opens.
#define KRPLS_FONT_ENTRIES(X)             \
  X(fontconfig, FcConfigDestroy)          \
  X(fontconfig, FcConfigSubstitute)       \
  X(fontconfig, FcDefaultSubstitute)      \
  X(fontconfig, FcFini)                   \
  X(fontconfig, FcFontList)               \
  X(fontconfig, FcFontMatch)              \
  X(fontconfig, FcFontSetDestroy)         \
  X(fontconfig, FcInitLoadConfigAndFonts) \
  X(fontconfig, FcObjectSetBuild)         \
  X(fontconfig, FcObjectSetDestroy)       \
  X(fontconfig, FcPatternAddString)       \
  X(fontconfig, FcPatternCreate)          \
  X(fontconfig, FcPatternDestroy)         \
  X(fontconfig, FcPatternFindIter)        \
  X(fontconfig, FcPatternGetBool)         \
  X(fontconfig, FcPatternGetInteger)      \
  X(fontconfig, FcPatternGetString)       \
  X(fontconfig, FcPatternIterGetValue)    \
  X(fontconfig, FcPatternIterValueCount)  \
  X(freetype, FT_Done_Face)               \
  X(freetype, FT_Get_Char_Index)          \
  X(freetype, FT_Get_Font_Format)         \
  X(freetype, FT_Get_Sfnt_Table)          \
  X(freetype, FT_Init_FreeType)           \
  X(freetype, FT_Load_Glyph)              \
  X(freetype, FT_New_Face)                \
  X(freetype, FT_Select_Charmap)          \
  X(freetype, FT_Set_Char_Size)           \
  X(freetype, FT_Set_Transform)

// A pointer for each entry of the list above, typed from the library's own header. complete
// becomes true only when every one of them was bound.
struct FontEntries {
#define KRPLS_FONT_ENTRY(library, name) decltype(&::name) name = nullptr;
  KRPLS_FONT_ENTRIES(KRPLS_FONT_ENTRY)
#undef KRPLS_FONT_ENTRY
  bool complete = false;
};

// Loaded once and kept for the process.
const FontEntries& Fonts() {
  static const FontEntries entries = [] {
    FontEntries e;
    void* fontconfig = OpenLoadedLibrary("libfontconfig.so.1");
    void* freetype = OpenLoadedLibrary("libfreetype.so.6");
    // A missing library leaves every pointer null and complete false, and since the table is
    // static the result stands for the process.
    if (!fontconfig || !freetype) return e;
    bool all = true;
// BindEntry stands before "&& all" so that it still runs after an earlier entry has failed.
#define KRPLS_FONT_ENTRY(library, name) all = BindEntry(library, #name, e.name) && all;
    KRPLS_FONT_ENTRIES(KRPLS_FONT_ENTRY)
#undef KRPLS_FONT_ENTRY
    e.complete = all;
    return e;
  }();
  return entries;
}

// The em size SetSize uses for a height of 0.
constexpr int32_t kDefaultEmPixels = 12;

// The lock guards every other member. ListInto does not take it, so its callers must hold it.
struct FontConfiguration {
  std::mutex lock;
  FcConfig* config = nullptr;
  // Means a listing was tried, not that it found faces.
  bool listed = false;
  std::vector<FaceDescription> faces;
  // FindMetricAlias's answers by family: fontconfig's matching is slow.
  std::map<std::string, std::optional<FaceDescription>> aliases;

  // Fontconfig keeps caches of its own until it is told to end.
  ~FontConfiguration() {
    // Without a configuration the entries may never have been bound, so nothing may be called
    // through them here.
    if (!config) return;
    Fonts().FcConfigDestroy(config);
    Fonts().FcFini();
  }
};

FontConfiguration& Configuration() {
  static FontConfiguration configuration;
  return configuration;
}

FT_Library Library() {
  // Made once and kept while the process runs, since open faces depend on it. A failure is
  // remembered as null, and FontFace::Open then returns nothing.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (!Fonts().complete || Fonts().FT_Init_FreeType(&made) != 0) {
      return static_cast<FT_Library>(nullptr);
    }
    return made;
  }();
  return library;
}

// Takes the first value only, which for a family with several names is the first one listed. The
// text belongs to the pattern, so it is copied before the pattern can be destroyed.
std::string PatternString(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (Fonts().FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

int PatternInt(FcPattern* pattern, const char* object, int fallback) {
  int value = fallback;
  if (Fonts().FcPatternGetInteger(pattern, object, 0, &value) != FcResultMatch) return fallback;
  return value;
}

// How far a face is from the upright face of normal weight and width.
int StyleDistance(FcPattern* pattern) {
  // In fontconfig's scale bold is 120 above regular, italic 100 from roman and condensed 25 from
  // normal. The distances are then 120 for bold, 400 for italic and 50 for condensed, so a bold
  // upright face is preferred to an italic one of normal weight.
  return std::abs(PatternInt(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR) - FC_WEIGHT_REGULAR) +
         std::abs(PatternInt(pattern, FC_SLANT, FC_SLANT_ROMAN) - FC_SLANT_ROMAN) * 4 +
         std::abs(PatternInt(pattern, FC_WIDTH, FC_WIDTH_NORMAL) - FC_WIDTH_NORMAL) * 2;
}

FaceDescription Describe(FcPattern* pattern) {
  FaceDescription face;
  face.family = PatternString(pattern, FC_FAMILY);
  face.file = PatternString(pattern, FC_FILE);
  face.index = PatternInt(pattern, FC_INDEX, 0);
  FcBool scalable = FcFalse;
  (void)Fonts().FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable);
  const std::string format = PatternString(pattern, FC_FONTFORMAT);
  // A scalable face of another format, such as CFF, keeps the default fontType.
  if (!scalable) {
    face.fontType = kFontTypeRaster;
  } else if (format == "TrueType") {
    face.fontType = kFontTypeTrueType;
  }
  const int spacing = PatternInt(pattern, FC_SPACING, FC_PROPORTIONAL);
  // Character-cell fonts rank above FC_MONO and count as fixed too; dual-width fonts rank below it
  // and count as variable.
  face.logPitchAndFamily = spacing >= FC_MONO ? kLogFontFixedPitch : kLogFontVariablePitch;
  face.bold = PatternInt(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR) >= FC_WEIGHT_BOLD;
  face.italic = PatternInt(pattern, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
  return face;
}

void ListInto(FontConfiguration& configuration) {
  // Set before anything can fail, so a system without usable fonts is not searched again on each
  // call, only after a reload.
  configuration.listed = true;
  configuration.faces.clear();
  if (!Fonts().complete) return;
  if (!configuration.config) configuration.config = Fonts().FcInitLoadConfigAndFonts();
  if (!configuration.config) return;
  // An empty pattern matches every font.
  FcPattern* any = Fonts().FcPatternCreate();
  // fontconfig returns only the properties named here. One that Describe or StyleDistance reads
  // but this list lacks would silently take its fallback.
  FcObjectSet* objects =
      Fonts().FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_SCALABLE, FC_FONTFORMAT, FC_SPACING,
                               FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
  FcFontSet* set =
      (any && objects) ? Fonts().FcFontList(configuration.config, any, objects) : nullptr;
  if (set) {
    // Runs parallel to configuration.faces: the distance at an index belongs to the face at the
    // same index.
    std::vector<int> distances;
    for (int i = 0; i < set->nfont; ++i) {
      FaceDescription face = Describe(set->fonts[i]);
      // A face needs its family to be asked for and its file to be opened.
      if (face.family.empty() || face.file.empty()) continue;
      const int distance = StyleDistance(set->fonts[i]);
      // One face is kept per family, the one nearest to upright regular. If bold (120) comes first
      // and regular (0) later, regular takes over the same place in the list; on a tie the earlier
      // face stays.
      auto same = std::find_if(configuration.faces.begin(), configuration.faces.end(),
                               [&](const FaceDescription& f) { return f.family == face.family; });
      if (same == configuration.faces.end()) {
        configuration.faces.push_back(face);
        distances.push_back(distance);
        continue;
      }
      const size_t at = static_cast<size_t>(same - configuration.faces.begin());
      if (distance < distances[at]) {
        *same = face;
        distances[at] = distance;
      }
    }
    Fonts().FcFontSetDestroy(set);
  }
  if (objects) Fonts().FcObjectSetDestroy(objects);
  if (any) Fonts().FcPatternDestroy(any);
}

// Rounds halves away from zero on both sides: 96 (1.5 pixels) gives 2 and -96 gives -2. Shifting a
// negative value directly would round toward minus infinity.
int32_t Round26Dot6(FT_Pos value) {
  return static_cast<int32_t>(value >= 0 ? (value + 32) >> 6 : -((-value + 32) >> 6));
}

// One pixel is 64 in the first form and 65536 in the second, hence the factor 1024.
FixedPoint ToFixed(const FT_Vector& v) {
  // 26.6 to 16.16.
  return {static_cast<int32_t>(v.x * 1024), static_cast<int32_t>(v.y * 1024)};
}

// Converted before halving so that the half survives: 1 and 2 in 26.6 become 1024 and 2048, whose
// middle is 1536.
FixedPoint Midpoint(const FT_Vector& a, const FT_Vector& b) {
  const FixedPoint fa = ToFixed(a);
  const FixedPoint fb = ToFixed(b);
  return {(fa.x + fb.x) >> 1, (fa.y + fb.y) >> 1};
}

// Cubic Bezier p0..p3 as quadratic pieces, each {control, end}, split at equal steps
// of t: four pieces keep a glyph's curves within a small part of a pixel at any size
// the pipeline draws.
void AppendCubicAsQuadratics(FixedPoint p0, FixedPoint p1, FixedPoint p2, FixedPoint p3,
                             std::vector<OutlineCurve>* curves) {
  constexpr int kPieces = 4;
  // The point of the cubic at t, from the Bernstein weights.
  auto at = [&](double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return std::pair<double, double>{a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                                     a * p0.y + b * p1.y + c * p2.y + d * p3.y};
  };
  // The derivative at t, whose direction is the tangent there.
  auto slope = [&](double t) {
    const double u = 1 - t;
    return std::pair<double, double>{
        3 * (u * u * (p1.x - p0.x) + 2 * u * t * (p2.x - p1.x) + t * t * (p3.x - p2.x)),
        3 * (u * u * (p1.y - p0.y) + 2 * u * t * (p2.y - p1.y) + t * t * (p3.y - p2.y))};
  };
  auto fixed = [](double x, double y) {
    return FixedPoint{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
  };
  for (int i = 0; i < kPieces; ++i) {
    const double t0 = static_cast<double>(i) / kPieces, t1 = static_cast<double>(i + 1) / kPieces;
    const auto [x0, y0] = at(t0);
    const auto [x1, y1] = at(t1);
    const auto [dx0, dy0] = slope(t0);
    const auto [dx1, dy1] = slope(t1);
    // The control point where the two end tangents meet; the midpoint of the tangent
    // points when they are (nearly) parallel.
    const double h = t1 - t0;
    // A quadratic over a step h has its control point h/2 along the tangent from either end. The
    // two estimates differ for a cubic, so their average is the fallback.
    double cx = (x0 + dx0 * h / 2 + x1 - dx1 * h / 2) / 2;
    double cy = (y0 + dy0 * h / 2 + y1 - dy1 * h / 2) / 2;
    // Zero when the tangents are parallel. The limit grows with the slopes, and the strict
    // comparison also turns away a zero slope, as when p0 equals p1, so the division below never
    // has a zero divisor.
    const double cross = dx0 * dy1 - dy0 * dx1;
    if (std::abs(cross) >
        1e-9 * (std::abs(dx0) + std::abs(dy0)) * (std::abs(dx1) + std::abs(dy1))) {
      // The distance along the first tangent to the crossing. From (0,0) heading (1,0) to (1,1)
      // heading (0,1), cross is 1 and s is 1, which puts the control at (1,0).
      const double s = ((x1 - x0) * dy1 - (y1 - y0) * dx1) / cross;
      const double tx = x0 + dx0 * s, ty = y0 + dy0 * s;
      // A meeting point far off the piece (an inflection) is not a usable control.
      if (std::hypot(tx - cx, ty - cy) < std::hypot(x1 - x0, y1 - y0)) cx = tx, cy = ty;
    }
    // The last piece ends on p3 itself, so no rounding error can open a gap before the next curve.
    const FixedPoint end = i + 1 == kPieces ? p3 : fixed(x1, y1);
    curves->push_back({kCurveQSpline, {fixed(cx, cy), end}});
  }
}

// One FreeType contour in TrueType's native form; cubic curves (CFF and Type 1 faces)
// become quadratic pieces. False for a contour whose cubic control points do not come
// in pairs between points on the outline.
bool ConvertContour(const FT_Outline& outline, int first, int last, OutlineContour* out) {
  // At least 1, because GlyphOutline refuses a contour whose last point lies before its first. The
  // modulo in the helpers lets an index run past the end and wrap round.
  const int count = last - first + 1;
  auto point = [&](int i) -> const FT_Vector& { return outline.points[first + (i % count)]; };
  auto tag = [&](int i) { return FT_CURVE_TAG(outline.tags[first + (i % count)]); };
  // A contour may begin with a control point, so the walk starts from the first point that lies on
  // the outline, wherever that is.
  int startAt = -1;
  for (int i = 0; i < count; ++i) {
    if (tag(i) == FT_CURVE_TAG_ON) {
      startAt = i;
      break;
    }
  }
  // The points after the start, in order; the contour then closes at the start.
  std::vector<int> after;
  if (startAt < 0) {
    // Only control points: the outline starts between the first two.
    for (int i = 0; i < count; ++i) {
      if (tag(i) == FT_CURVE_TAG_CUBIC) return false;
    }
    out->start = Midpoint(point(0), point(1));
    // With four points the order is 1, 2, 3, 0: all of them are control points, and point 0 comes
    // last, just before the contour closes at the midpoint.
    for (int i = 1; i <= count; ++i) after.push_back(i % count);
  } else {
    out->start = ToFixed(point(startAt));
    for (int i = 1; i < count; ++i) after.push_back((startAt + i) % count);
  }
  // Successive quadratic controls stay in one spline and the outline points implied between them
  // are left implied: control, control, outline point gives one record of three points.
  std::vector<FixedPoint> pending;    // control points of the spline under way
  std::vector<FixedPoint> cubic;      // control points of the cubic curve under way
  FixedPoint onOutline = out->start;  // the last point on the outline
  // Ends whatever is under way at p: a cubic if two controls wait, a line if none do, otherwise a
  // quadratic spline. False means the controls do not form a curve.
  auto onPoint = [&](FixedPoint p) {
    if (!cubic.empty()) {
      if (cubic.size() != 2 || !pending.empty()) return false;
      AppendCubicAsQuadratics(onOutline, cubic[0], cubic[1], p, &out->curves);
      cubic.clear();
    } else if (pending.empty()) {
      // Consecutive straight segments share one record, so three lines in a row become one
      // kCurveLine with three points.
      if (out->curves.empty() || out->curves.back().type != kCurveLine) {
        out->curves.push_back({kCurveLine, {}});
      }
      out->curves.back().points.push_back(p);
    } else {
      pending.push_back(p);
      out->curves.push_back({kCurveQSpline, std::move(pending)});
      // A moved-from vector has no promised content, so it is emptied before the next spline uses
      // it.
      pending.clear();
    }
    onOutline = p;
    return true;
  };
  for (int i : after) {
    const FixedPoint p = ToFixed(point(i));
    if (tag(i) == FT_CURVE_TAG_CUBIC) {
      // A third cubic control, or one that follows a quadratic control, fits no curve.
      if (!pending.empty() || cubic.size() == 2) return false;
      cubic.push_back(p);
      continue;
    }
    if (tag(i) != FT_CURVE_TAG_ON) {
      if (!cubic.empty()) return false;
      pending.push_back(p);
      continue;
    }
    if (!onPoint(p)) return false;
  }
  // Controls left after the last point belong to the curve that returns to the start. A closing
  // straight line gets no record.
  if (!cubic.empty()) return onPoint(out->start);
  if (!pending.empty()) {
    pending.push_back(out->start);
    out->curves.push_back({kCurveQSpline, std::move(pending)});
  }
  return true;
}

// The families fontconfig binds strongly to a name when it substitutes for it: the name
// itself and its metric aliases (Helvetica's Nimbus Sans, Arial's Liberation Sans).
// Generic fallbacks are bound weakly.
std::vector<std::string> StrongFamilies(FcPattern* pattern) {
  std::vector<std::string> families;
  FcPatternIter iter;
  // False when the pattern has no family at all.
  if (!Fonts().FcPatternFindIter(pattern, &iter, FC_FAMILY)) return families;
  const int count = Fonts().FcPatternIterValueCount(pattern, &iter);
  for (int i = 0; i < count; ++i) {
    FcValue value;
    FcValueBinding binding = FcValueBindingWeak;
    if (Fonts().FcPatternIterGetValue(pattern, &iter, i, &value, &binding) != FcResultMatch)
      continue;
    if (value.type != FcTypeString || binding != FcValueBindingStrong) continue;
    families.emplace_back(reinterpret_cast<const char*>(value.u.s));
  }
  return families;
}

}  // namespace

std::vector<FaceDescription> ListFaces() {
  FontConfiguration& configuration = Configuration();
  std::lock_guard<std::mutex> hold(configuration.lock);
  if (!configuration.listed) ListInto(configuration);
  // Returned as a copy, so the caller can use the list after the lock is released and across a
  // reload.
  return configuration.faces;
}

std::optional<FaceDescription> FindMetricAlias(const std::string& family) {
  FontConfiguration& configuration = Configuration();
  // Held through the whole match. The mutex is not recursive, so nothing called from here may go
  // through ListFaces.
  std::lock_guard<std::mutex> hold(configuration.lock);
  if (!configuration.listed) ListInto(configuration);
  // Also covers the case where the libraries did not load, since config is then null and no entry
  // may be called.
  if (!configuration.config || family.empty()) return std::nullopt;
  const auto known = configuration.aliases.find(family);
  if (known != configuration.aliases.end()) return known->second;
  // The empty entry goes in first, so a name without an alias is remembered as well. The reference
  // holds because a std::map does not move its elements.
  std::optional<FaceDescription>& answer = configuration.aliases[family];
  FcPattern* pattern = Fonts().FcPatternCreate();
  if (!pattern) {
    // Running out of memory says nothing about the name, so the entry is removed and a later call
    // tries again.
    configuration.aliases.erase(family);
    return std::nullopt;
  }
  std::string matched;
  std::vector<std::string> aliases;
  // FcFontMatch needs both substitutions done beforehand. The strong families are read after them,
  // because until then the pattern holds just the name asked for.
  if (Fonts().FcPatternAddString(pattern, FC_FAMILY,
                                 reinterpret_cast<const FcChar8*>(family.c_str())) &&
      Fonts().FcConfigSubstitute(configuration.config, pattern, FcMatchPattern)) {
    Fonts().FcDefaultSubstitute(pattern);
    aliases = StrongFamilies(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = Fonts().FcFontMatch(configuration.config, pattern, &result)) {
      matched = PatternString(match, FC_FAMILY);
      Fonts().FcPatternDestroy(match);
    }
  }
  Fonts().FcPatternDestroy(pattern);
  // FcFontMatch offers its nearest font for any name, however unrelated. An unknown name usually
  // ends at a generic sans face, which is not among the strong families and so counts as no alias.
  if (matched.empty() || std::find(aliases.begin(), aliases.end(), matched) == aliases.end()) {
    return answer;
  }
  // The answer is taken from the listed faces, so it is the same description ListFaces gives.
  // Raster faces are passed over because FontFace::Open refuses them.
  for (const FaceDescription& face : configuration.faces) {
    if (face.family == matched && !(face.fontType & kFontTypeRaster)) return answer = face;
  }
  return answer;
}

// Only forgets; the next ListFaces or FindMetricAlias reads the fonts again. The aliases go too,
// since they are copies of listed faces.
void ReloadFontConfiguration() {
  FontConfiguration& configuration = Configuration();
  std::lock_guard<std::mutex> hold(configuration.lock);
  if (configuration.config) Fonts().FcConfigDestroy(configuration.config);
  configuration.config = nullptr;
  configuration.listed = false;
  configuration.faces.clear();
  configuration.aliases.clear();
}

// Asks without causing the read. True as well when the listing was tried and found nothing.
bool FontConfigurationRead() {
  FontConfiguration& configuration = Configuration();
  std::lock_guard<std::mutex> hold(configuration.lock);
  return configuration.listed;
}

// Only 0x80 to 0x9F differ from Latin-1: 0x80 is the euro sign U+20AC, while 0xE9 stays U+00E9. A
// code the table maps to 0 stands for itself.
uint32_t Windows1252ToUnicode(uint8_t code) {
  if (code < 0x80 || code > 0x9F) return code;
  const uint16_t mapped = Windows1252HighCode(code);
  return mapped ? mapped : code;
}

// Owns the FreeType face, so every early return in Open releases it through the destructor.
struct FontFace::Impl {
  FT_Face face = nullptr;
  // Narrower than outlines: it only decides the kFontTrueType bit of the metrics, while outlines
  // decides whether GlyphOutline answers.
  bool trueType = false;
  bool outlines = false;  // TrueType, CFF or Type 1 outlines
  TextMetrics metrics{};
  std::vector<uint8_t> data;

  ~Impl() {
    if (face) Fonts().FT_Done_Face(face);
  }

  // Needs the Unicode charmap that Open selects. 0 is the face's missing-glyph shape.
  FT_UInt GlyphIndex(uint8_t code) const {
    return Fonts().FT_Get_Char_Index(face, Windows1252ToUnicode(code));
  }

  // Overwrites the face's one glyph slot and applies the transform last set, so callers that want
  // an upright glyph clear the transform first.
  bool Load(uint8_t code, FT_Int32 flags) const {
    return Fonts().FT_Load_Glyph(face, GlyphIndex(code), flags) == 0;
  }

  bool RenderBitmap(FT_UInt index, double degrees, GlyphBitmap* out) const;
};

namespace {

// Font units of the cell: the Windows ascent and descent where the face has them.
void CellUnits(FT_Face face, FT_Long* ascent, FT_Long* descent) {
  const auto* os2 = static_cast<const TT_OS2*>(Fonts().FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType's descender is negative below the baseline and usWinDescent is positive, so the
  // fallback changes the sign.
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    *ascent = os2->usWinAscent;
    *descent = os2->usWinDescent;
    return;
  }
  *ascent = face->ascender;
  *descent = -face->descender;
}

// A negative height is the em size in pixels, a positive one the height of the whole cell, and 0
// takes the default. For a cell of 20 with 1000 units per em and ascent plus descent of 1250, the
// em is 16 pixels.
bool SetSize(FT_Face face, int32_t height, int32_t width) {
  FT_Long ascent = 0;
  FT_Long descent = 0;
  CellUnits(face, &ascent, &descent);
  double em = kDefaultEmPixels;
  if (height < 0) em = -static_cast<double>(height);
  if (height > 0 && ascent + descent > 0) {
    em = static_cast<double>(height) * face->units_per_EM / static_cast<double>(ascent + descent);
  }
  auto emY = static_cast<FT_F26Dot6>(std::lround(em * 64));
  // An em below one pixel is raised to one, here and for the width.
  if (emY < 64) emY = 64;
  FT_F26Dot6 emX = emY;
  // Stretches the em sideways until the average character has the width asked for. With an em of
  // 16 and an average of 500 in 1000 units the natural width is 8, so a width of 12 gives 1024 *
  // 12 / 8 = 1536, an em 24 pixels wide.
  if (width > 0) {
    const auto* os2 = static_cast<const TT_OS2*>(Fonts().FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double average =
        (os2 && os2->xAvgCharWidth > 0) ? os2->xAvgCharWidth * em / face->units_per_EM : em / 2;
    emX = static_cast<FT_F26Dot6>(std::lround(emY * width / std::max(average, 1.0)));
    if (emX < 64) emX = 64;
  }
  // At 72 dots per inch a point is one pixel, so the sizes above can be passed as they are.
  return Fonts().FT_Set_Char_Size(face, emX, emY, 72, 72) == 0;
}

}  // namespace

std::unique_ptr<FontFace> FontFace::Open(const FaceDescription& description, int32_t height,
                                         int32_t width) {
  FT_Library library = Library();
  if (!library || description.fontType == kFontTypeRaster) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (Fonts().FT_New_Face(library, description.file.c_str(), description.index, &impl->face) != 0) {
    // Keeps the destructor from releasing a face that was never opened.
    impl->face = nullptr;
    return nullptr;
  }
  FT_Face face = impl->face;
  if (!FT_IS_SCALABLE(face) || !SetSize(face, height, width)) return nullptr;
  // GlyphIndex looks characters up by Unicode value, so a face without such a map cannot be used.
  if (Fonts().FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return nullptr;
  const char* format = Fonts().FT_Get_Font_Format(face);
  impl->trueType = format && std::strcmp(format, "TrueType") == 0;
  impl->outlines =
      impl->trueType ||
      (format && (std::strcmp(format, "CFF") == 0 || std::strcmp(format, "Type 1") == 0));

  FT_Long ascentUnits = 0;
  FT_Long descentUnits = 0;
  CellUnits(face, &ascentUnits, &descentUnits);
  // Uses the whole-pixel em of the size just set. With 16 pixels for 1000 units, 950 up and 300
  // down give 15.2 and 4.8, so ascent 15, descent 5, height 20 and internal leading 4.
  const double scaleY = face->size->metrics.y_ppem / static_cast<double>(face->units_per_EM);
  TextMetrics& m = impl->metrics;
  m.ascent = static_cast<int32_t>(std::lround(ascentUnits * scaleY));
  m.descent = static_cast<int32_t>(std::lround(descentUnits * scaleY));
  m.height = m.ascent + m.descent;
  m.internalLeading = std::max<int32_t>(0, m.height - face->size->metrics.y_ppem);
  m.maxCharWidth = Round26Dot6(face->size->metrics.max_advance);
  const auto* os2 = static_cast<const TT_OS2*>(Fonts().FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const double scaleX = face->size->metrics.x_ppem / static_cast<double>(face->units_per_EM);
  m.aveCharWidth = (os2 && os2->xAvgCharWidth > 0)
                       ? static_cast<int32_t>(std::lround(os2->xAvgCharWidth * scaleX))
                       : m.maxCharWidth / 2;
  int firstChar = -1;
  int lastChar = -1;
  // Finds the first and last codes that have a glyph; gaps between them stay inside the range. A
  // face with none of these reports 0x20 for both.
  for (int code = 0x20; code <= 0xFF; ++code) {
    if (impl->GlyphIndex(static_cast<uint8_t>(code)) == 0) continue;
    if (firstChar < 0) firstChar = code;
    lastChar = code;
  }
  if (firstChar < 0) firstChar = lastChar = 0x20;
  m.firstChar = static_cast<uint8_t>(firstChar);
  m.lastChar = static_cast<uint8_t>(lastChar);
  // As in Windows, the pitch bit is set for variable pitch and clear for fixed.
  m.pitchAndFamily = kFontVector | (impl->trueType ? kFontTrueType : 0) |
                     (FT_IS_FIXED_WIDTH(face) ? 0 : kFontPitchVariable);
  return std::unique_ptr<FontFace>(new FontFace(std::move(impl)));
}

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
FontFace::~FontFace() = default;

const TextMetrics& FontFace::Metrics() const {
  return impl_->metrics;
}

bool FontFace::IsTrueType() const {
  // Answers for CFF and Type 1 faces too, whose curves GlyphOutline delivers in TrueType's form.
  return impl_->outlines;
}

bool FontFace::CharAbcWidths(uint8_t first, uint8_t last, AbcWidth* out) const {
  if (last < first) return false;
  Fonts().FT_Set_Transform(impl_->face, nullptr, nullptr);
  // out must have room for last - first + 1 entries. The counter is an int because a uint8_t would
  // wrap at 255 and never end the loop.
  for (int code = first; code <= last; ++code) {
    AbcWidth& abc = out[code - first];
    abc = {};
    // A glyph that fails to load keeps zero widths, and the call still succeeds.
    if (!impl_->Load(static_cast<uint8_t>(code), FT_LOAD_TARGET_MONO)) continue;
    const FT_Glyph_Metrics& g = impl_->face->glyph->metrics;
    abc.a = Round26Dot6(g.horiBearingX);
    abc.b = Round26Dot6(g.width);
    // The remainder, so that a + b + c is exactly the rounded advance: bearing 1, width 6 and
    // advance 8 leave 1. It is negative for a glyph that reaches past its advance.
    abc.c = Round26Dot6(impl_->face->glyph->advance.x) - abc.a - abc.b;
  }
  return true;
}

bool FontFace::GlyphOutline(uint8_t code, std::vector<OutlineContour>* out) const {
  out->clear();
  if (!impl_->outlines) return false;
  Fonts().FT_Set_Transform(impl_->face, nullptr, nullptr);
  // An embedded bitmap would otherwise be loaded in place of the outline. The mono target asks for
  // the same hinting as the widths and bitmaps.
  if (!impl_->Load(code, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO)) return false;
  const FT_GlyphSlot slot = impl_->face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  const FT_Outline& outline = slot->outline;
  int first = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    // FreeType stores each contour's last point index, inclusive: ends of 3 and 7 mean points 0 to
    // 3 and 4 to 7.
    const int last = outline.contours[c];
    if (last < first || last >= outline.n_points) return false;
    OutlineContour contour{};
    if (!ConvertContour(outline, first, last, &contour)) {
      out->clear();
      return false;
    }
    out->push_back(std::move(contour));
    first = last + 1;
  }
  return true;
}

// Draws the face's missing-glyph shape for a code it lacks, where RenderCharacterBitmap returns
// false instead.
bool FontFace::RenderGlyphBitmap(uint8_t code, double degrees, GlyphBitmap* out) const {
  return impl_->RenderBitmap(impl_->GlyphIndex(code), degrees, out);
}

bool FontFace::RenderCharacterBitmap(uint32_t codePoint, double degrees, GlyphBitmap* out) const {
  *out = {};
  const FT_UInt index = Fonts().FT_Get_Char_Index(impl_->face, codePoint);
  return index != 0 && impl_->RenderBitmap(index, degrees, out);
}

bool FontFace::Impl::RenderBitmap(FT_UInt index, double degrees, GlyphBitmap* out) const {
  *out = {};
  const double radians = degrees * M_PI / 180.0;
  // A counterclockwise turn in 16.16, with y upward: 90 degrees gives 0, -65536, 65536, 0, which
  // sends a rightward advance up.
  FT_Matrix turn{static_cast<FT_Fixed>(std::lround(std::cos(radians) * 65536)),
                 static_cast<FT_Fixed>(std::lround(-std::sin(radians) * 65536)),
                 static_cast<FT_Fixed>(std::lround(std::sin(radians) * 65536)),
                 static_cast<FT_Fixed>(std::lround(std::cos(radians) * 65536))};
  Fonts().FT_Set_Transform(face, degrees == 0 ? nullptr : &turn, nullptr);
  const bool loaded =
      Fonts().FT_Load_Glyph(face, index,
                            FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO) == 0;
  // The transform stays with the face, so it is cleared before the result is even looked at; later
  // loads would otherwise come out turned.
  Fonts().FT_Set_Transform(face, nullptr, nullptr);
  if (!loaded) return false;
  const FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP || slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
    return false;
  }
  const FT_Bitmap& bitmap = slot->bitmap;
  // The advance was turned along with the glyph, which is why it has a vertical part.
  out->cellIncX = Round26Dot6(slot->advance.x);
  out->cellIncY = Round26Dot6(slot->advance.y);
  out->originX = slot->bitmap_left;
  out->originY = slot->bitmap_top;
  // A blank such as a space succeeds with its advance and no bits.
  if (bitmap.width == 0 || bitmap.rows == 0) return true;
  out->width = static_cast<int32_t>(bitmap.width);
  out->rows = static_cast<int32_t>(bitmap.rows);
  // Rows are packed to whole bytes, so 10 pixels take 2. FreeType's rows may be longer, hence the
  // copy row by row. It is a copy at all because the slot's buffer lasts only until the next load.
  out->pitch = static_cast<int32_t>((bitmap.width + 7) / 8);
  out->bits.assign(static_cast<size_t>(out->pitch) * bitmap.rows, 0);
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    const int pitch = bitmap.pitch;
    const unsigned char* source =
        pitch >= 0 ? bitmap.buffer + static_cast<ptrdiff_t>(row) * pitch
                   : bitmap.buffer + static_cast<ptrdiff_t>(bitmap.rows - 1 - row) * -pitch;
    std::memcpy(out->bits.data() + static_cast<size_t>(row) * out->pitch, source,
                static_cast<size_t>(out->pitch));
  }
  // A bitmap without a single set pixel is reported like a blank glyph, keeping its advance and
  // origin.
  if (std::all_of(out->bits.begin(), out->bits.end(), [](uint8_t b) { return b == 0; })) {
    out->width = out->rows = out->pitch = 0;
    out->bits.clear();
  }
  return true;
}

}  // namespace krpls::platform
