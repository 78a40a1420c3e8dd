// EPS writer: the set-up (mode, colours, size and place on the page), the file header,
// the raster body and the close. A raster picture is one hex image: grey levels, RGB,
// or CMYK with undercolour removal (EPSUCR), 1 to 8 bits per component or 24-bit
// colour. The vector body and the line writer are in eps_vector.cpp, the preview and
// the binary header in eps_preview.cpp. Not written: clip paths, arcs and ellipses (the
// vector engine hands them over as lines and curves).
#include "formats/metafile/eps_filters.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/eps_state.h"
#include "platform/clock.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::DeclaredOp;
using engine::GraphicalOp;
using engine::ImageHeader;
using namespace eps;

constexpr uint16_t kRasterFlags =
    engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
constexpr uint16_t kVectorFlags = engine::kHeaderVector | engine::kHeaderYUp;
// The width used when neither width nor height is given; the height then follows from the
// picture's aspect ratio.
constexpr double kDefaultWidthInches = 5.0;
constexpr int32_t kPageMargin = 18;
// A leftover of 36 points centres to (36 + 1) / 2 = 18, which equals kPageMargin, so the origin
// does not jump where centring gives way to the fixed margin.
constexpr int32_t kMinimumLeftover = 35;
constexpr int kAbortPollRows = 8;
constexpr size_t kHexBytesPerLine = 64;
// Sizes beyond this many points are held to it, so that the box stays in integers.
constexpr double kMaxPoints = 1.0e6;

// The conversions each format entry must hold, in order (d stands for any integer).
constexpr std::pair<Entry, const char*> kFormats[] = {
    {kBoundingBox, "dddd"},
    {kTemplateBox, "dddd"},
    {kEndComments, ""},
    {kCurveTo, "ffffff"},
    {kLineTo, "ff"},
    {kMoveTo, "ff"},
    {kLineWidth, "f"},
    {kFillColour, "ffff"},
    {kStrokeColour, "ffff"},
    {kRasterScale, "ff"},
    {kFillGrey, "f"},
    {kStrokeGrey, "f"},
    {kImageLine, "dddddds"},
    {kRasterTranslate, "dd"},
    {kColourKeyFormat, "ss"},
    {kTextString, "s"},
    {kTextEnd, ""},
    {kBeginProlog, ""},
    {kRowLength, "d"},
    {kRasterSave, ""},
    {kEndProlog, ""},
    {kFontSelect, "s"},
    {kVectorStart, ""},
    {kFillAndStroke, ""},
    {kRasterEnd, ""},
    {kFillOnly, ""},
    {kPolygonSetEnd, ""},
    {kPitchPairFormat, "ss"},
    {kStroke, ""},
    {kCloseStroke, ""},
    {kTextMatrix, "ffffff"},
    {kDashCloseDots, ""},
    {kDashDots, ""},
    {kDashLong, ""},
    {kDashDotDot, ""},
    {kDashDot, ""},
    {kDashes, ""},
    {kDashSolid, ""},
    {kFirstLine, ""},
    {kVectorTrailer, ""},
    {kRowEnd, ""},
    {kVectorEnd, ""},
    {kCmykPixel, "dddd"},
    {kCreator, ""},
};

// The strings come from a resource file and serve as printf formats, so an entry with other
// conversions than the code passes would make the formatter misread its arguments. This has to run
// before the first String() or WriteLine() call.
Result CheckTables(const EpsWriterState& s) {
  if (StringTableSize(s.fontNames) < kFontNameCount || StringTableSize(s.strings) < kStringCount) {
    return kErrResourceNotInFile;
  }
  for (const auto& [entry, expected] : kFormats) {
    std::string letters = PrintfConversions(s.strings[entry]);
    // Hex and decimal conversions both take an integer argument, so 'x' and 'X' are folded into
    // 'd' before the comparison.
    std::replace_if(
        letters.begin(), letters.end(), [](char c) { return c == 'x' || c == 'X'; }, 'd');
    if (letters != expected) return kErrResourceNotInFile;
  }
  return kOk;
}

EpsWriterState* StateOf(ImageHeader* h) {
  return h ? static_cast<EpsWriterState*>(h->filterState) : nullptr;
}

// The tag field may be filled to its last byte without a terminator, so the length is bounded by
// the array size.
std::string TagOf(const ImageHeader* h) {
  return std::string(h->tag, strnlen(h->tag, sizeof h->tag));
}

const char* Option(const ImageHeader* dst, const std::string& key) {
  return dst->tags ? core::GetTag(dst->tags, key.c_str()) : nullptr;
}

// A missing tag list, an infinity and a NaN all come back as 0, which the callers treat as "not
// given".
double RealOption(const ImageHeader* dst, const std::string& key) {
  const double v = dst->tags ? core::GetTagDouble(dst->tags, key.c_str()) : 0.0;
  return std::isfinite(v) ? v : 0.0;
}

// A null text matches nothing, not even another null, so an absent option never compares equal to
// a value.
bool SameText(const char* a, const char* b) {
  return a && b && strcasecmp(a, b) == 0;
}

// The name after its last '/', '\' or ':', control characters shown as '?' so that the
// name stays on its comment line.
std::string TitleOf(const char* path) {
  if (!path) return {};
  const char* name = path;
  // The last separator wins: "C:\art/logo.tif" gives "logo.tif", and a path that ends in a
  // separator gives an empty title.
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  }
  std::string title(name);
  for (char& c : title) {
    // The cast keeps bytes from 0x80 up out of the control range where char is signed, so accented
    // letters survive.
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return title;
}

// --- Colours ---

Result SetUpEpsColors(ImageHeader* src, ImageHeader* dst, EpsWriterState& s, uint8_t depth) {
  // Three bytes for each of the 2^depth entries: depth 4 takes 3 << 4 = 48 bytes, depth 8 takes
  // 768. The state owns the block and CloseEpsWriter frees it, also when a later step here fails.
  const size_t bytes = size_t{3} << depth;
  s.palette = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!s.palette) return kErrOutOfMemory;
  std::memset(s.palette, 0, bytes);
  SetIndexedPalette(dst, s.palette, depth);
  const Result r = raster::BuildOutputPalette(*src, *dst);
  // A palette fixed by the filter counts as success, and the entries in place are used.
  if (r != kOk && r != raster::kPaletteFixedByFilter) return r;
  // Both indices are searched in the finished palette, so this must follow BuildOutputPalette.
  dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
  dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
  s.depth = depth;
  return kOk;
}

// Rounds up to a depth that divides a byte evenly, as Index and HexPacker need: 3 becomes 4, 5
// becomes 8, and anything larger, 24 included, is held to 8.
uint8_t PowerOfTwoDepth(uint8_t depth) {
  if (depth <= 1) return 1;
  if (depth <= 2) return 2;
  if (depth <= 4) return 4;
  return 8;
}

// Without a tag list there is nothing to set, and that is not an error.
Result SetColourOption(ImageHeader* dst, const std::string& key, const char* value) {
  return dst->tags ? core::SetTag(dst->tags, key.c_str(), value) : kOk;
}

Result SetUpGreyRaster(ImageHeader* src, ImageHeader* dst, EpsWriterState& s,
                       const std::string& colourKey) {
  const uint8_t depth = PowerOfTwoDepth(dst->bitsPerPixel);
  // A grey value makes the palette a grey ramp unless the source's own palette fits.
  if (Result r = SetColourOption(dst, colourKey, String(s, kGreyValue))) return r;
  if (Result r = SetUpEpsColors(src, dst, s, depth)) return r;
  const int levels = 1 << depth;
  s.greyTable.resize(size_t(levels));
  for (int i = 0; i < levels; ++i) {
    const uint8_t* rgb = s.palette + 3 * i;
    // Weighted luminance, scaled to the depth and stored inverted, so white is 0 and black the
    // highest value. At depth 2 a mid grey of 128 gives 128 * 3 / 255 + 0.5 = 2.0, level 2, stored
    // as 3 - 2 = 1. GreyRow turns the values back by complementing whole bytes.
    const double luminance = 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2];
    const int level = static_cast<int>(luminance * (levels - 1) / 255.0 + 0.5);
    s.greyTable[size_t(i)] = static_cast<uint8_t>((levels - 1) - std::clamp(level, 0, levels - 1));
  }
  return kOk;
}

Result SetUpColourRaster(ImageHeader* src, ImageHeader* dst, EpsWriterState& s,
                         const std::string& colourKey) {
  if (Result r = SetColourOption(dst, colourKey, String(s, kColourValue))) return r;
  // More than 8 bits becomes direct 24-bit colour with no palette. The early return leaves the
  // component tables empty, since DirectColourRow takes its values straight from the pixels.
  if (dst->bitsPerPixel > 8) {
    dst->bitsPerPixel = 24;
    dst->palette = nullptr;
    dst->paletteFlags = 0;
    s.depth = 24;
    return kOk;
  }
  if (Result r = SetUpEpsColors(src, dst, s, PowerOfTwoDepth(dst->bitsPerPixel))) return r;
  const size_t entries = size_t{1} << s.depth;
  for (auto* table : {&s.redTable, &s.greenTable, &s.blueTable}) table->resize(entries);
  for (size_t i = 0; i < entries; ++i) {
    // Keeps the top `depth` bits of each component, the size HexPacker writes: at depth 4, 0xC8
    // becomes 0xC. CMYK rows use the full palette bytes instead.
    s.redTable[i] = static_cast<uint8_t>(s.palette[3 * i] >> (8 - s.depth));
    s.greenTable[i] = static_cast<uint8_t>(s.palette[3 * i + 1] >> (8 - s.depth));
    s.blueTable[i] = static_cast<uint8_t>(s.palette[3 * i + 2] >> (8 - s.depth));
  }
  return kOk;
}

// --- Set-up ---

uint16_t PitchOption(const ImageHeader* dst, const char* key) {
  const double v = std::round(RealOption(dst, key));
  return v >= 1 && v <= 0xFFFF ? static_cast<uint16_t>(v) : engine::kDefaultPitch;
}

// Square pixels: the axis of the larger pitch gets more of them.
Result MakeSquarePixels(ImageHeader* src, ImageHeader* dst) {
  const int32_t px = engine::EffectivePitch(src->pitchX);
  const int32_t py = engine::EffectivePitch(src->pitchY);
  double width = src->width, height = src->height;
  if (px > py) width = std::trunc(width * px / py + 0.5);
  if (py > px) height = std::trunc(height * py / px + 0.5);
  // Tested while the sizes are still doubles, so that an oversized result is refused before the
  // narrowing casts below.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return kErrValueOutOfBounds;
  const auto pitch = static_cast<uint16_t>(std::min(px, py));
  dst->pitchX = dst->pitchY = pitch;
  dst->width = static_cast<int32_t>(width);
  dst->height = static_cast<int32_t>(height);
  engine::RequestPitchX(dst, pitch);
  engine::RequestPitchY(dst, pitch);
  engine::RequestWidthPixelsF(dst, dst->width);
  engine::RequestHeightPixelsF(dst, dst->height);
  return kOk;
}

Result SetUpRasterKind(ImageHeader* src, ImageHeader* dst, EpsWriterState& s, bool colour,
                       const std::string& colourKey) {
  s.kind = kKindRaster;
  s.mode = colour ? kModeColour : kModeGrey;
  s.declared = engine::MakeDeclaredOpList({{engine::MakeOpWord(GraphicalOp::PackedBand), 0}});
  // The header borrows the state's list. The list must not be resized while dst points at it, and
  // CloseEpsWriter detaches it before the state goes.
  dst->declaredOps = s.declared.data();
  dst->flags = kRasterFlags;
  s.colourModel = colour && SameText(Option(dst, String(s, kColourModelKey)), String(s, kCmykValue))
                      ? kModelCmyk
                      : kModelRgb;
  // The key joins the source and destination tags, so dst->tag must already hold this writer's
  // tag.
  const std::string pairKey =
      Format(String(s, kPitchPairFormat), s.sourceTag.c_str(), TagOf(dst).c_str());
  const char* keepPitch = Option(dst, pairKey);
  // An absent option or the "off" value lets this writer choose size and pitch. Any other value
  // leaves the figures already in dst untouched.
  if (!keepPitch || SameText(keepPitch, String(s, kOffValue))) {
    if (src->flags & engine::kHeaderRaster) {
      if (Result r = MakeSquarePixels(src, dst)) return r;
    } else {
      dst->pitchX = PitchOption(dst, String(s, kPitchXKey));
      dst->pitchY = PitchOption(dst, String(s, kPitchYKey));
      if (Result r = engine::ReadSizeRequestTags(src, dst)) return r;
    }
  }
  return colour ? SetUpColourRaster(src, dst, s, colourKey)
                : SetUpGreyRaster(src, dst, s, colourKey);
}

Result SetUpVectorKind(ImageHeader* src, ImageHeader* dst, EpsWriterState& s) {
  s.kind = kKindVector;
  s.mode = kModeVector;
  const auto op = [](GraphicalOp o, uint16_t flavour = 0) {
    return DeclaredOp{engine::MakeOpWord(o), flavour};
  };
  // Without polygon sets the first two slots hold the disabled word rather than being left out, so
  // the entries after them keep their positions in the list passed on.
  const DeclaredOp disabled{engine::kDisabledOpWord, 0};
  s.declared = engine::MakeDeclaredOpList(
      {s.polygonSets ? op(GraphicalOp::BeginPolygonSet) : disabled,
       s.polygonSets ? op(GraphicalOp::EndPolygonSet) : disabled, op(GraphicalOp::MoveTo),
       op(GraphicalOp::LineTo), op(GraphicalOp::Polygon), op(GraphicalOp::Polyline),
       op(GraphicalOp::Text), op(GraphicalOp::TextAngle, engine::kTextAngleAny),
       op(GraphicalOp::SelectFont), op(GraphicalOp::CharSize), op(GraphicalOp::CubicCurve),
       op(GraphicalOp::LineWidth), op(GraphicalOp::LineColor), op(GraphicalOp::LineStyle),
       op(GraphicalOp::FillStyle), op(GraphicalOp::FillColor), op(GraphicalOp::LineVisibility)});
  dst->declaredOps = s.declared.data();
  // Colours arrive as RGB: no palette.
  dst->bitsPerPixel = 24;
  dst->palette = nullptr;
  dst->paletteFlags = 0;
  dst->whiteIndex = 0;
  dst->blackIndex = 1;
  dst->flags = kVectorFlags;
  dst->pitchX = dst->pitchY = kVectorPitch;
  if (Result r = engine::ReadSizeRequestTags(src, dst)) return r;
  // Any dictionary already on dst is released before the new one takes its place. If an append
  // below fails, the partly filled one stays on dst and CloseEpsWriter frees it.
  engine::FreeFontDictionary(dst);
  dst->fontDictionary = core::ListCreate();
  if (!dst->fontDictionary) return kErrInsufficientMemory;
  for (size_t i = 0; i < kFontNameCount; ++i) {
    // The font number is the position in the font name table, whose length CheckTables has
    // verified; -1 stands for the default font.
    if (Result r = engine::AppendFontEntry(dst, static_cast<int16_t>(i), s.fontNames[i])) return r;
  }
  return engine::AppendFontEntry(dst, -1, String(s, kDefaultFont));
}

// Picture size in inches, then points, then its place on the page.
void SizeAndPlace(const ImageHeader* src, const ImageHeader* dst, EpsWriterState& s) {
  const std::string tag = TagOf(dst);
  // The natural size is kept on request, and also for vector output whose source is a raster or
  // carries a valid pitch. Otherwise the size options decide.
  s.keepSize =
      SameText(Option(dst, tag + engine::kOptionMatchSource), "ON") ||
      (s.kind == kKindVector && (src->flags & (engine::kHeaderRaster | engine::kHeaderPitchValid)));
  double width = 0, height = 0;
  if (s.keepSize) {
    // A raster is measured at the source because dst may have been resampled or given another
    // pitch. Vector output is measured in dst, in the units its coordinates use.
    const ImageHeader* measured = s.kind == kKindVector ? dst : src;
    width = double(engine::EffectivePitch(measured->pitchX)) * measured->width /
            engine::kPitchUnitsPerInch;
    height = double(engine::EffectivePitch(measured->pitchY)) * measured->height /
             engine::kPitchUnitsPerInch;
  } else {
    // Negative sizes become 0 and so count as not given.
    width = std::max(0.0, RealOption(dst, String(s, kWidthKey)));
    height = std::max(0.0, RealOption(dst, String(s, kHeightKey)));
    const char* units = Option(dst, tag + engine::kOptionUnits);
    // Only the first letter matters, in either case. No unit, or a letter not handled below,
    // leaves the values as inches.
    const char unit = units ? static_cast<char>(std::toupper(static_cast<uint8_t>(units[0]))) : 'I';
    const double pitchX = engine::EffectivePitch(src->pitchX);
    const double pitchY = engine::EffectivePitch(src->pitchY);
    if (unit == 'C') {
      width /= 2.54;
      height /= 2.54;
    } else if (unit == 'M') {
      // The value is a multiple of the source's own size: 0.5 for a picture 4 inches wide gives 2
      // inches.
      width *= src->width * pitchX / engine::kPitchUnitsPerInch;
      height *= src->height * pitchY / engine::kPitchUnitsPerInch;
    } else if (unit == 'P') {
      // The value is a count of source pixels, turned into inches through the source pitch.
      width *= pitchX / engine::kPitchUnitsPerInch;
      height *= pitchY / engine::kPitchUnitsPerInch;
    }
  }
  // Height over width of the output; an empty picture falls back to 1, so the division below never
  // meets zero. For 800 x 600 the ratio is 0.75, and with no size given the picture becomes 5 x
  // 3.75 inches.
  const double aspect = dst->width > 0 && dst->height > 0 ? double(dst->height) / dst->width : 1.0;
  if (width <= 0 && height <= 0) {
    width = kDefaultWidthInches;
    height = width * aspect;
  } else if (width <= 0) {
    width = height / aspect;
  } else if (height <= 0) {
    height = width * aspect;
  }
  s.widthInches = width;
  s.heightInches = height;
  // Only the point sizes are capped; the inch fields keep the full value.
  s.widthPoints = std::min(width * 72, kMaxPoints);
  s.heightPoints = std::min(height * 72, kMaxPoints);

  const char* page = Option(dst, String(s, kPageKey));
  const core::ParsedReal first = core::ParseRealText(page);
  if (page && first.status != core::NumberParse::kNoNumber &&
      first.status != core::NumberParse::kOutOfRange && first.value > 0 &&
      first.value * 72 < kMaxPoints) {
    // One number means a square page, and so does an unusable number after the 'x'. "8.5x11" gives
    // 612 x 792 points. If the first number is unusable, the page size already in the state
    // stands.
    double second = first.value;
    const char* x = std::strpbrk(page, "xX");
    if (x) {
      const core::ParsedReal other = core::ParseRealText(x + 1);
      if (other.status != core::NumberParse::kNoNumber &&
          other.status != core::NumberParse::kOutOfRange && other.value > 0 &&
          other.value * 72 < kMaxPoints) {
        second = other.value;
      }
    }
    s.pageWidth = static_cast<int32_t>(72 * first.value + 0.5);
    s.pageHeight = static_cast<int32_t>(72 * second + 0.5);
  }
  // Centres the picture when there is room: page 612 and picture 360 leave 252, so the origin is
  // 126. A picture that nearly fills the page, or is larger, starts at the margin and may run past
  // the far edge.
  const auto place = [](int32_t pageSide, double picture) {
    const int32_t leftover = pageSide - static_cast<int32_t>(picture + 0.5);
    return leftover > kMinimumLeftover ? (leftover + 1) / 2 : kPageMargin;
  };
  s.originX = place(s.pageWidth, s.widthPoints);
  s.originY = place(s.pageHeight, s.heightPoints);
}

// --- Header ---

Result WriteBox(EpsWriterState& s, Entry entry) {
  // Lower left corner, then upper right. The sides are rounded to whole points just as in
  // SizeAndPlace: origin 126 and width 360 end at 486.
  return WriteLine(s, entry, s.originX, s.originY,
                   s.originX + static_cast<int>(s.widthPoints + 0.5),
                   s.originY + static_cast<int>(s.heightPoints + 0.5));
}

Result CopyEpsPrologue(ImageHeader* dst, EpsWriterState& s) {
  (void)WriteBox(s, kBoundingBox);
  (void)WriteBox(s, kTemplateBox);
  // The line writer remembers a failed write, so single results are dropped and asked for once.
  // The check comes here because the prologue file goes to the stream directly, past the line
  // writer.
  if (Result r = s.lines.error()) return r;
  const char* file = Option(dst, String(s, kPrologueKey));
  // An empty file name counts as none and selects the default prologue.
  if (Result r = core::AppendFileToStream(s.stream, file && *file ? file : kEpsPrologueFile))
    return r;
  const double black = 0.0;  // the vector palette's black entry
  (void)WriteLine(s, kFillGrey, black / 255.0);
  return WriteLine(s, kStrokeGrey, black / 255.0);
}

// Bytes of one image row as the picture string reads them: every component of every
// pixel, the row ending on a byte boundary as the image operators expect.
uint32_t ImageRowBytes(const EpsWriterState& s, int32_t width) {
  // Ten RGB pixels at depth 1 need 30 bits, so 4 bytes; ten CMYK pixels in direct colour need 40.
  // The product is taken in 64 bits so that a wide row cannot overflow before the division.
  const uint32_t components = s.mode == kModeGrey ? 1 : (s.colourModel == kModelCmyk ? 4 : 3);
  const uint32_t bits = s.depth > 8 ? 8 : s.depth;
  return static_cast<uint32_t>((uint64_t{components} * bits * uint32_t(width) + 7) / 8);
}

Result WriteEpsHeader(ImageHeader* dst, EpsWriterState& s) {
  // The binary header stands ahead of the PostScript text, so its room must be taken before the
  // first line. CloseEpsWriter calls WriteEpsPreview once the text is complete.
  if (!s.preview.empty()) {
    if (Result r = WriteEpsBinaryPlaceholder(s)) return r;
  }
  (void)WriteLine(s, kFirstLine);
  (void)WriteLine(s, kCreator);
  (void)s.lines.Write(Format("%%%%Title: (%s)\n", s.sourceName.c_str()));
  const platform::CalendarTime t = platform::LocalCalendarTime();
  const std::string date = Format("%02d/%02d/%04d", t.month, t.day, t.year);
  const std::string time = Format("%02d:%02d:%02d", t.hour, t.minute, t.second);
  (void)s.lines.Write(Format("%s%s %s\n", String(s, kDatePrefix), date.c_str(), time.c_str()));
  if (Result r = s.lines.error()) return r;
  // Vector files get their remaining header from the prologue; all that follows describes the
  // raster image.
  if (s.kind == kKindVector) return CopyEpsPrologue(dst, s);
  (void)WriteBox(s, kBoundingBox);
  for (Entry e : {kEndComments, kBeginProlog, kEndProlog, kRasterSave}) (void)WriteLine(s, e);
  (void)WriteLine(s, kRasterTranslate, s.originX, s.originY);
  (void)WriteLine(s, kRasterScale, s.widthPoints, s.heightPoints);
  const int width = dst->width, height = dst->height;
  const int bits = s.depth > 8 ? 8 : s.depth;
  // The file states this row length and PadRow fills each row to it, so the two must agree or the
  // hex data would drift against the image.
  s.rowBytes = ImageRowBytes(s, width);
  (void)WriteLine(s, kRowLength, static_cast<int>(s.rowBytes));
  // The word must match the number of components per pixel that the row writers put out: one, four
  // or three.
  const Entry word =
      s.mode == kModeGrey ? kGreyWord : (s.colourModel == kModelCmyk ? kCmykWord : kRgbWord);
  return WriteLine(s, kImageLine, width, height, bits, width, height, height, String(s, word));
}

// --- Raster body ---

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Packs values of `bits` bits into bytes, most significant first, as hex text broken
// into lines of kHexBytesPerLine bytes.
class HexPacker {
 public:
  // `bits` must divide 8, as Put flushes only when exactly 8 bits are filled. Text is appended to
  // `out`, which the caller owns and clears.
  HexPacker(std::string* out, unsigned bits) : out_(out), bits_(bits) {}
  void Put(unsigned value) {
    // Bits above the component size are masked off. With 4 bits, Put(0xA) and then Put(5) write
    // "A5".
    accumulator_ = (accumulator_ << bits_) | (value & ((1u << bits_) - 1));
    filled_ += bits_;
    if (filled_ == 8) Flush();
  }
  // The last partial byte, its low bits zero.
  void Finish() {
    if (filled_ == 0) return;
    // Five one-bit values 1 0 1 1 0 are shifted up by three to 10110000 and written as "B0".
    accumulator_ <<= 8 - filled_;
    Flush();
  }
  void Byte(uint8_t value) {
    out_->push_back(kHexDigits[value >> 4]);
    out_->push_back(kHexDigits[value & 15]);
    // The count starts at zero with each packer, hence with each row; a full line is 128 digits.
    if (++bytesOnLine_ == kHexBytesPerLine) {
      out_->push_back('\n');
      bytesOnLine_ = 0;
    }
  }

 private:
  void Flush() {
    Byte(static_cast<uint8_t>(accumulator_));
    accumulator_ = filled_ = 0;
  }
  std::string* out_;
  unsigned bits_;
  unsigned accumulator_ = 0;
  unsigned filled_ = 0;
  size_t bytesOnLine_ = 0;
};

// Pixels are packed from the high bits down. At depth 2, pixel 5 starts at bit 10: byte 1, shifted
// right by 8 - 2 - 2 = 4. The depth must divide 8 so that no pixel spans two bytes.
uint8_t Index(std::span<const uint8_t> row, uint32_t x, unsigned depth) {
  const uint32_t bit = x * depth;
  const unsigned shift = 8 - depth - bit % 8;
  return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << depth) - 1));
}

// Rounded share of the ink common to all three colours, in ten-thousandths. With removal 0.5 and
// inks 200, 120 and 90, K is (5000 * 90 + 5000) / 10000 = 45. As removal is clamped to 0..1, K
// never exceeds the smallest ink and the callers' differences stay non-negative.
int32_t UndercolourK(const EpsWriterState& s, int c, int m, int y) {
  return (s.undercolourInteger * std::min({c, m, y}) + 5000) / 10000;
}

// Grey-table values packed, the padding bits cleared; each byte's complement is written.
void GreyRow(EpsWriterState& s, std::span<const uint8_t> row, uint32_t width) {
  HexPacker out(&s.row, 8);
  const unsigned depth = s.depth;
  unsigned accumulator = 0, filled = 0;
  for (uint32_t x = 0; x < width; ++x) {
    accumulator = (accumulator << depth) | s.greyTable[Index(row, x, depth)];
    filled += depth;
    if (filled == 8) {
      out.Byte(static_cast<uint8_t>(255 - accumulator));
      accumulator = filled = 0;
    }
  }
  // At depth 1, black, white, black are stored as 1 0 1, shifted to A0 and written as 5F: the
  // pixels become 0 1 0 and the padding turns white.
  if (filled) out.Byte(static_cast<uint8_t>(255 - ((accumulator << (8 - filled)) & 0xFF)));
}

void IndexedColourRow(EpsWriterState& s, std::span<const uint8_t> row, uint32_t width) {
  HexPacker out(&s.row, s.depth);
  const unsigned shift = 8 - s.depth;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t i = Index(row, x, s.depth);
    if (s.colourModel == kModelRgb) {
      out.Put(s.redTable[i]);
      out.Put(s.greenTable[i]);
      out.Put(s.blueTable[i]);
      continue;
    }
    // The separation is done on 8-bit values and cut to the depth last, so K is not computed from
    // already reduced inks. At depth 4 with removal 0.5, inks 200, 120, 90 give K 45, then 155,
    // 75, 45, 45, written as 9, 4, 2, 2.
    const int c = 255 - s.palette[3 * i], m = 255 - s.palette[3 * i + 1],
              y = 255 - s.palette[3 * i + 2];
    const int k = UndercolourK(s, c, m, y);
    for (int v : {c - k, m - k, y - k, k}) out.Put(static_cast<unsigned>(v) >> shift);
  }
  out.Finish();
}

void DirectColourRow(EpsWriterState& s, std::span<const uint8_t> row, uint32_t width) {
  HexPacker out(&s.row, 8);
  for (uint32_t x = 0; x < width; ++x) {
    // Four bytes per pixel in the order blue, green, red; the fourth is not used. WriteRasterBand
    // has checked the 32-bit storage this stride relies on.
    const uint8_t b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
    if (s.colourModel == kModelRgb) {
      out.Byte(r);
      out.Byte(g);
      out.Byte(b);
      continue;
    }
    const int k = UndercolourK(s, 255 - r, 255 - g, 255 - b);
    for (int v : {255 - r - k, 255 - g - k, 255 - b - k, k}) out.Byte(static_cast<uint8_t>(v));
  }
}

// A row narrower than the picture, or a missing row, is completed with white.
void PadRow(EpsWriterState& s) {
  // Line breaks are left out of the count, since only digits make up the row length.
  const size_t digits = static_cast<size_t>(
      std::count_if(s.row.begin(), s.row.end(), [](char c) { return c != '\n'; }));
  // Full intensity is white for grey and RGB, no ink is white for CMYK.
  const char white = s.mode == kModeGrey || s.colourModel == kModelRgb ? 'F' : '0';
  for (size_t d = digits; d < 2 * size_t{s.rowBytes}; ++d) {
    s.row.push_back(white);
    // Breaks fall after the same digit positions as in HexPacker, so a padded row keeps the line
    // length of a full one.
    if (d % (2 * kHexBytesPerLine) == 2 * kHexBytesPerLine - 1) s.row.push_back('\n');
  }
  // A row that ends exactly at a line break is already closed and gets no second line end.
  if (s.row.empty() || s.row.back() != '\n') s.row += String(s, kRowEnd);
}

Result WriteRasterBand(ImageHeader* dst, EpsWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader band;
  if (raster::ReadPackedBandHeader(payload, &band) != kOk) return kErrInvalidOp;
  const unsigned storage = raster::StorageBits(band.bitsPerPixel);
  const bool direct = s.depth > 8;
  // The row writers index pixels by the depth chosen at set-up, so a band stored at another depth
  // is refused before any row is read.
  if (direct ? storage != 32 : storage != s.depth) return kErrInvalidOp;
  const size_t stride = raster::PackedRowBytes(band.width, band.bitsPerPixel);
  // Pixels beyond the picture's right edge are dropped; a narrower band is completed by PadRow.
  const uint32_t width = std::min<uint32_t>(band.width, uint32_t(std::max(dst->width, 0)));
  for (uint16_t r = 0; r < band.rows; ++r) {
    if (r % kAbortPollRows == kAbortPollRows - 1 && Aborted(dst)) return kErrUserAbort;
    // The image reads exactly its rows: more would be taken for PostScript.
    if (s.rowsWritten >= dst->height) return kOk;
    const size_t at = raster::kBandHeaderBytes + r * stride;
    // Tested before subspan, whose behaviour is undefined past the end. Rows already written from
    // a short band stay in the file, but the error stops the body.
    if (at + stride > payload.size()) return kErrInvalidOp;
    const auto row = payload.subspan(at, stride);
    s.row.clear();
    if (direct) {
      DirectColourRow(s, row, width);
    } else if (s.mode == kModeGrey) {
      GreyRow(s, row, width);
    } else {
      IndexedColourRow(s, row, width);
    }
    PadRow(s);
    if (Result e = s.lines.Write(s.row)) return e;
    // The count runs on across bands and is the only record of the vertical position;
    // CloseEpsWriter uses it to add the rows still due.
    ++s.rowsWritten;
  }
  return kOk;
}

Result WriteEpsRasterBody(ImageHeader* dst, EpsWriterState& s) {
  return WriteBandItems(dst, core::kOpPackedBand, [&](std::span<const uint8_t> band) {
    return WriteRasterBand(dst, s, band);
  });
}

// --- Open ---

Result OpenWriter(ImageHeader* src, ImageHeader* dst, EpsWriterState& s) {
  // The source's resource file takes precedence over the destination's.
  core::IFile* resources = src->resourceFile ? src->resourceFile : dst->resourceFile;
  if (!resources) return kErrResourceNotInFile;
  if (Result r = core::LoadResourceStringTable(resources, kEpsFontNamesItem, &s.fontNames))
    return r;
  if (Result r = core::LoadResourceStringTable(resources, kEpsStringsItem, &s.strings)) return r;
  if (Result r = CheckTables(s)) return r;
  s.stream = dst->stream;
  s.start = dst->stream->position;
  s.lines.Attach(dst->stream);
  dst->originX = dst->originY = 0;
  // The tag has to be in place before the options below, since TagOf(dst) is part of several of
  // their keys.
  std::memset(dst->tag, 0, sizeof dst->tag);
  std::strncpy(dst->tag, String(s, kTag), 3);
  const char* preview = Option(dst, kEpsPreviewOption);
  // An absent, empty or "no preview" value leaves s.preview empty, which is how the header code
  // knows to write plain text only.
  if (preview && *preview && !SameText(preview, kEpsNoPreview)) s.preview = preview;
  s.undercolourRemoval = std::clamp(RealOption(dst, String(s, kUcrKey)), 0.0, 1.0);
  // Fixed point in ten-thousandths for UndercolourK: 0.25 becomes 2500. An absent option gives 0,
  // hence no black ink.
  s.undercolourInteger = static_cast<int32_t>(std::lround(s.undercolourRemoval * 10000));
  const char* polygonSets = Option(dst, String(s, kPolygonSetKey));
  // Any value other than "off" turns polygon sets on; an absent option leaves them off.
  s.polygonSets = polygonSets && !SameText(polygonSets, String(s, kOffValue));
  s.sourceName = TitleOf(src->fileName);
  s.sourceTag = TagOf(src);

  const std::string colourKey =
      Format(String(s, kColourKeyFormat), s.sourceTag.c_str(), TagOf(dst).c_str());
  const bool colourAsked = SameText(Option(dst, colourKey), String(s, kColourValue));
  const bool rasterSource = (src->flags & engine::kHeaderRaster) != 0;
  const char* rasterVector = Option(dst, String(s, kRasterVectorKey));
  bool raster = rasterSource;
  // With no raster/vector option the source decides the kind, and a source of one bit per pixel
  // stays grey even if colour is asked for.
  bool colour = colourAsked && src->bitsPerPixel >= 2;
  if (rasterVector) {
    // The option can turn a vector source into a raster, but a raster source stays raster whatever
    // it says. The bit depth no longer limits colour here.
    raster = rasterSource || rasterVector[0] == 'R' || rasterVector[0] == 'r';
    colour = colourAsked;
  }
  const Result r =
      raster ? SetUpRasterKind(src, dst, s, colour, colourKey) : SetUpVectorKind(src, dst, s);
  if (r != kOk) return r;
  // Placement needs the kind and the final dst size from the set-up, and the header needs the
  // placement, so these three steps keep their order.
  SizeAndPlace(src, dst, s);
  return WriteEpsHeader(dst, s);
}

}  // namespace

Result OpenEpsWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst || !dst->stream) return kErrInternal;
  // Cleared first, so that after a failed allocation CloseEpsWriter finds no state and returns at
  // once.
  dst->filterState = nullptr;
  auto* s = NewFilterState<EpsWriterState>();
  if (!s) return kErrOutOfMemory;
  // Attached before OpenWriter runs, so that CloseEpsWriter can release whatever a failed open had
  // already built.
  dst->filterState = s;
  // The result is also kept in the state: WriteEpsBody then returns it again and CloseEpsWriter
  // skips the trailer.
  return s->failure = OpenWriter(src, dst, *s);
}

Result WriteEpsBody(ImageHeader* dst) {
  EpsWriterState* s = StateOf(dst);
  if (!s || !s->strings) return kErrInternal;
  if (s->failure) return s->failure;
  s->bodyWritten = true;
  const Result r =
      s->kind == kKindVector ? WriteEpsVectorBody(dst, *s) : WriteEpsRasterBody(dst, *s);
  if (r != kOk) s->failure = r;
  return r;
}

Result CloseEpsWriter(ImageHeader* dst) {
  EpsWriterState* s = StateOf(dst);
  if (!s) return kOk;
  Result r = kOk;
  // The file is finished only if nothing has failed and a kind was chosen; otherwise just the
  // clean-up below runs.
  if (s->strings && s->failure == kOk && s->kind) {
    if (s->kind == kKindVector) {
      (void)FinishEpsVectorBody(*s);
      (void)WriteLine(*s, kVectorTrailer);
      if (s->polygonSets) (void)WriteLine(*s, kPolygonSetEnd);
      (void)WriteLine(*s, kVectorEnd);
    } else {
      // Rows the plan did not deliver are white, so that the image ends where it should.
      for (; s->bodyWritten && s->rowsWritten < dst->height && s->lines.error() == kOk;
           ++s->rowsWritten) {
        // An empty row makes PadRow build a completely white one.
        s->row.clear();
        PadRow(*s);
        (void)s->lines.Write(s->row);
      }
      (void)WriteLine(*s, kRasterEnd);
    }
    r = s->lines.error();
    // The preview comes last and only for a complete file whose body was written without error.
    if (r == kOk && s->bodyWritten) r = WriteEpsPreview(dst, *s);
  } else if (s->failure && s->stream) {
    // The earlier failure was already returned by the call that met it, so here only the stream's
    // own error is reported.
    r = s->stream->error;
  }
  (void)core::FreeResourceStringTable(s->fontNames);
  (void)core::FreeResourceStringTable(s->strings);
  engine::FreeFontDictionary(dst);
  // The header still points at the palette and the operator list, both about to be freed, so it
  // lets go of them first.
  DetachFromState(dst, s->palette, s->declared.data());
  FreeBlock(s->palette);
  // The state is gone after this call, which is why the result was gathered in a local beforehand.
  FreeFilterState(s);
  dst->filterState = nullptr;
  return r;
}

engine::FilterDriver epsWriterDriver = {OpenEpsWriter, WriteEpsBody, CloseEpsWriter, "EPS"};

}  // namespace krpls::formats
