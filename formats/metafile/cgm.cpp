// CGM reader: the element loop, the metafile and picture descriptors, the colour model
// and the attribute elements. The primitives of class 4 are in cgm_primitives.cpp.
//
// Binary encoding only, integer VDC, every integer, index and coordinate 16 bits (other
// precisions are refused), colour components 8 or 16 bits. Elements the reader does not
// interpret are skipped: cell arrays, patterns, bundles, escapes, segments and the rest.
#include "formats/metafile/cgm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/builtin_fonts.h"
#include "formats/metafile/cgm_reader_state.h"
#include "raster/color_match.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using namespace cgm;

// Element codes.
constexpr uint16_t kBeginMetafile = 0x0001;
// The top four bits hold the class and the low seven the element number, as ReadCgmElementHeader
// packs them: 0x100D is class 1, element 13.
constexpr uint16_t kMetafileDescription = 0x1002;
constexpr uint16_t kVdcType = 0x1003;
constexpr uint16_t kIntegerPrecision = 0x1004;
constexpr uint16_t kIndexPrecision = 0x1006;
constexpr uint16_t kColourPrecision = 0x1007;
constexpr uint16_t kMaxColourIndex = 0x1009;
constexpr uint16_t kColourValueExtent = 0x100A;
constexpr uint16_t kFontList = 0x100D;
constexpr uint16_t kColourSelectionMode = 0x2002;
constexpr uint16_t kLineWidthMode = 0x2003;
constexpr uint16_t kMarkerSizeMode = 0x2004;
constexpr uint16_t kEdgeWidthMode = 0x2005;
constexpr uint16_t kVdcExtent = 0x2006;
constexpr uint16_t kBackgroundColour = 0x2007;
constexpr uint16_t kVdcIntegerPrecision = 0x3001;
constexpr uint16_t kClipRectangle = 0x3005;
constexpr uint16_t kLineType = 0x5002;
constexpr uint16_t kLineWidth = 0x5003;
constexpr uint16_t kLineColour = 0x5004;
constexpr uint16_t kMarkerType = 0x5006;
constexpr uint16_t kMarkerSize = 0x5007;
constexpr uint16_t kMarkerColour = 0x5008;
constexpr uint16_t kTextFontIndex = 0x500A;
constexpr uint16_t kTextColour = 0x500E;
constexpr uint16_t kCharacterHeight = 0x500F;
constexpr uint16_t kCharacterOrientation = 0x5010;
constexpr uint16_t kTextPath = 0x5011;
constexpr uint16_t kTextAlignment = 0x5012;
constexpr uint16_t kInteriorStyle = 0x5016;
constexpr uint16_t kFillColour = 0x5017;
constexpr uint16_t kHatchIndex = 0x5018;
constexpr uint16_t kEdgeType = 0x501B;
constexpr uint16_t kEdgeWidth = 0x501C;
constexpr uint16_t kEdgeColour = 0x501D;
constexpr uint16_t kEdgeVisibility = 0x501E;
constexpr uint16_t kColourTable = 0x5022;

constexpr int16_t kSupportedPrecision = 16;
// OpenReader enters this id in the font dictionary before WriteInitialItems selects it.
constexpr int16_t kDefaultFontId = -2;
constexpr char kMinMaxKey[] = "CGMMINMAX";
constexpr uint8_t kPaletteFlags = engine::kPalettePresent | 0x20;
constexpr uint16_t kForegroundIndex = 0;
constexpr uint16_t kBackgroundIndex = 15;
constexpr uint16_t kPicturePitch = 846;
constexpr uint16_t kPictureFlags = engine::kHeaderVector | 0x10 | engine::kHeaderYUp;
constexpr size_t kFontNameChars = 20;
constexpr size_t kQuirkChars = 3;
constexpr size_t kMicrografxChars = 10;
constexpr uint8_t kGssDarkLimit = 51;
constexpr int32_t kGssWidth = 32767;
constexpr int32_t kGssMinHeight = 24575;


constexpr engine::DeclaredOp kDeclaredOps[] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {14, 0}, {38, 0x3F0F}, {15, 0}, {8, 0},
    {16, 0}, {30, 0}, {29, 0}, {49, 0}, {32, 0}, {36, 0},      {51, 0}, {31, 0},
    {23, 0}, {26, 3}, {17, 0}, {7, 0},  {56, 0}, {6, 0},       {25, 0}, {27, 0},
    {28, 0}, {5, 0},  {33, 0}, {34, 0}, {62, 0}, {0, 0}};
constexpr size_t kDeclaredCount = std::size(kDeclaredOps);

// What stays from open to close besides the palette and the font dictionary.
struct CgmReaderFilterState {
  // The header's declaredOps points into this copy, so the state has to be detached from the
  // header before it is freed.
  engine::DeclaredOp declaredOps[kDeclaredCount];
  // Kept from HandleBackground so that SetPictureSize can match it against the palette again.
  Rgb background{};
};

CgmReaderFilterState* State(ImageHeader* header) {
  return static_cast<CgmReaderFilterState*>(header->filterState);
}

// The mask keeps the lookup inside the 16 entries, so index 17 reads entry 1. The palette must
// already be attached.
Rgb PaletteEntry(const ImageHeader* h, uint16_t index) {
  const uint8_t* e = h->palette + 3 * (index & 15);
  return {e[0], e[1], e[2]};
}

// Follows blackIndex, which a background element changes, so the same call can give another colour
// later in the file.
Rgb Foreground(const ImageHeader* h) { return PaletteEntry(h, h->blackIndex); }

// --- Colours ---

uint8_t ScaleComponent(const ReaderState& s, int component, int64_t c) {
  // Stretches the declared extent to 0..255: with an extent of 0 to 50, a value of 25 gives 25 *
  // 255 / 50 = 127. Equal ends would divide by zero, so the value is then taken unscaled and
  // merely clamped.
  const int64_t lo = s.valueMin[component], hi = s.valueMax[component];
  // Values outside the declared extent are held to it rather than wrapping round.
  const int64_t v = hi == lo ? c : (c - lo) * 255 / (hi - lo);
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// The width depends on the colour precision read so far, so that element has to come before the
// colours it describes.
int64_t ReadComponentValue(const ReaderState& s, core::ByteCursor& p) {
  return s.colourPrecision == 8 ? p.U8() : p.U16Be();
}

// Consumes three components in the order red, green, blue, and scales them by their own extents.
Rgb ReadDirectColour(const ReaderState& s, core::ByteCursor& p) {
  Rgb c;
  c.red = ScaleComponent(s, 0, ReadComponentValue(s, p));
  c.green = ScaleComponent(s, 1, ReadComponentValue(s, p));
  c.blue = ScaleComponent(s, 2, ReadComponentValue(s, p));
  return c;
}

Rgb IndexedColour(const ReaderState& s, uint16_t index) {
  // A one-byte index sits in the high half of the word read: with a maximum of 255, 0x0500 is too
  // large and becomes 5. If the high byte is too large as well, the foreground index stands in.
  if (index > s.maxColourIndex) index = static_cast<uint16_t>(index >> 8);
  if (index > s.maxColourIndex) index = s.header->blackIndex;
  // An entry defined by the file's colour table goes before the built-in palette.
  if (index < kColourTableSize && s.tableSet[index]) return s.table[index];
  // The palette holds 16 colours: an index past it draws in the foreground.
  return index < 16 ? PaletteEntry(s.header, index) : Foreground(s.header);
}

// GSS writes colour tables on a 0..50 scale while declaring 0..255.
void NormaliseDarkTable(ReaderState& s) {
  const uint8_t largest = s.tableLargest;
  // A largest component of 51 or more means the table already uses the full scale. Zero is
  // excluded because it is the divisor below.
  if (!s.tableHasEntries || largest >= kGssDarkLimit || largest == 0) return;
  for (size_t i = 0; i < kColourTableSize; ++i) {
    if (!s.tableSet[i]) continue;
    Rgb& c = s.table[i];
    // With a largest component of 50, a value of 25 becomes 25 * 255 / 50 = 127. The largest
    // covers the entries read so far, so no quotient exceeds 255.
    c = {static_cast<uint8_t>(c.red * 255 / largest), static_cast<uint8_t>(c.green * 255 / largest),
         static_cast<uint8_t>(c.blue * 255 / largest)};
  }
}

Result HandleColour(ReaderState& s, ColourSlot slot, core::ByteCursor& p) {
  // Scaling waits for the first colour attribute, when the table has been read, and the flag keeps
  // it to one pass. tableLargest is not updated by the scaling, so a second pass would push the
  // components past a byte.
  if (s.firstColourPending && s.gss) {
    s.firstColourPending = false;
    NormaliseDarkTable(s);
  }
  s.colourSource = slot;
  const Rgb colour = s.selectionMode == 0 ? IndexedColour(s, p.U16Be()) : ReadDirectColour(s, p);
  s.colours[slot] = colour;
  // Line, marker, text and edge colours share one output item, so each one set replaces the last
  // in the output; s.colours keeps them apart and colourSource names the slot set last.
  if (slot != kFillSlot) return PutColour(s, GraphicalOp::LineColor, colour);
  // TintedFill computes from tintBase, so this must be stored before the call below. The tinted
  // item follows the plain one and therefore takes effect.
  s.tintBase = colour;
  Result r = PutColour(s, GraphicalOp::FillColor, colour);
  if (r == kOk && s.freelance) r = PutColour(s, GraphicalOp::FillColor, TintedFill(s));
  return r;
}

void AddTableEntry(ReaderState& s, int32_t index, Rgb colour) {
  s.tableHasEntries = true;
  // The maximum also takes in entries that the next line turns away, whether out of range or
  // repeated.
  s.tableLargest = std::max({s.tableLargest, colour.red, colour.green, colour.blue});
  // The first definition of an index wins; a later one for the same index is ignored.
  if (index < 0 || index >= static_cast<int32_t>(kColourTableSize) || s.tableSet[index]) return;
  s.table[index] = colour;
  s.tableSet[index] = true;
}

void HandleColourTablePartition(ReaderState& s, core::ByteCursor& p) {
  size_t length = p.size();
  int32_t index = 0;
  if (!s.gbTables) {
    const size_t remainder = length % 3;
    // The length tells how wide the start index is, since the colours take a multiple of three
    // bytes. 13 bytes leave 1, so a one-byte index comes before four 8-bit colours; 14 bytes leave
    // 2, so the index has two bytes. With gbTables set there is no index field and numbering
    // starts at 0.
    index = remainder == 2 ? static_cast<int16_t>(p.U16Be()) : p.U8();
    length -= std::min(length, remainder);
  }
  const size_t tripleBytes = s.colourPrecision == 8 ? 3 : 6;
  if (s.colourPrecision == 8) length -= length % 3;
  // The smaller of the two lengths keeps the loop within the bytes left after the index, and an
  // unfinished colour at the end is dropped.
  for (size_t left = std::min(length, p.remaining()); left >= tripleBytes; left -= tripleBytes) {
    AddTableEntry(s, index++, ReadDirectColour(s, p));
  }
}

Result HandleBackground(ReaderState& s, core::ByteCursor& p) {
  // With this flag set the element has no effect, so the palette indices and colours stay as they
  // were.
  if (s.micrografx) return kOk;
  ImageHeader* h = s.header;
  Rgb bg;
  bg.red = ScaleComponent(s, 0, ReadComponentValue(s, p));
  bg.green = ScaleComponent(s, 1, ReadComponentValue(s, p));
  bg.blue = ScaleComponent(s, 2, ReadComponentValue(s, p));
  Result r = PutColour(s, GraphicalOp::PageBackground, bg);
  if (r != kOk) return r;
  s.backgroundSeen = true;
  State(h)->background = bg;
  // The background takes the nearest palette entry and the foreground the entry nearest its
  // complement: white (255, 255, 255) looks for black (0, 0, 0). Both indices must be set before
  // Foreground is called below.
  h->whiteIndex = raster::FindNearestPaletteIndex(bg, *h);
  const Rgb complement{static_cast<uint8_t>(255 - bg.red), static_cast<uint8_t>(255 - bg.green),
                       static_cast<uint8_t>(255 - bg.blue)};
  h->blackIndex = raster::FindNearestPaletteIndex(complement, *h);
  const Rgb fg = Foreground(h);
  // Colours set earlier in the file are overwritten, so that anything drawn before the next colour
  // attribute contrasts with the new background.
  s.colours.fill(fg);
  s.tintBase = fg;
  if ((r = PutColour(s, GraphicalOp::LineColor, fg)) != kOk) return r;
  if ((r = PutColour(s, GraphicalOp::FillColor, fg)) != kOk) return r;
  return PutColour(s, GraphicalOp::BackgroundColor, bg);
}

// --- Descriptors ---

bool TextIs(const uint8_t* text, const char* word) {
  // Compares the length of word and no more, so "GB" matches any text that begins with it. The
  // text must hold at least that many bytes.
  return std::memcmp(text, word, std::strlen(word)) == 0;
}

// Clearing minMaxOff as well stops HandleVdcRectangle from setting the box, which then grows from
// the points given to Track.
void TrackingOn(ReaderState& s) {
  s.tracking = true;
  s.minMaxOff = false;
}

// The first characters after a string's length byte; zeros past the partition.
template <size_t N>
std::array<uint8_t, N> StringStart(core::ByteCursor p) {
  // The cursor came in by value, so the caller's own position does not move.
  std::array<uint8_t, N> text{};
  (void)p.U8();
  for (size_t i = 0; i < N && p.remaining() > 0; ++i) text[i] = p.U8();
  return text;
}

// The opening characters of the text switch on reading variants that later elements consult:
// gbTables changes where colour tables start, and micrografx makes HandleBackground do nothing.
// The long form looks for its word at the start of each partition.
void HandleBeginMetafile(ReaderState& s, ElementReader& element) {
  core::ByteCursor p;
  if (!element.longForm()) {
    if (!element.Next(&p)) return;
    const auto text = StringStart<kQuirkChars>(p);
    if (TextIs(text.data(), "GB")) s.gbTables = true;
    if (TextIs(text.data(), "MGX")) TrackingOn(s);
    return;
  }
  while (element.Next(&p)) {
    const auto text = StringStart<kMicrografxChars>(p);
    if (TextIs(text.data(), "Micrografx")) {
      TrackingOn(s);
      s.micrografx = true;
    }
  }
}

// Sets further variants from a short-form description. gss changes hatches, dark colour tables and
// the picture size, and freelance changes hatches and tints. Several tests may match files read
// before, since flags are set here but not cleared.
void HandleDescription(ReaderState& s, ElementReader& element) {
  core::ByteCursor p;
  if (element.longForm() || !element.Next(&p)) return;
  const auto text = StringStart<kQuirkChars>(p);
  if (TextIs(text.data(), "GSS")) {
    TrackingOn(s);
    s.gss = true;
  }
  if (TextIs(text.data(), "Fre")) s.freelance = true;
  if (TextIs(text.data(), "MGI") || TextIs(text.data(), "Cor")) TrackingOn(s);
  if (TextIs(text.data(), "GB")) s.gbTables = true;
}

Result AddFontName(ReaderState& s, char* name, size_t length) {
  // Font ids are 16 bits: later names could not be selected, and need no memory.
  if (s.fontCounter == INT16_MAX) return kOk;
  // HandleFontList stops at kFontNameChars characters and has one byte more in its buffer, so the
  // terminator fits. Ids go up in the order of the names, which is what a text font index refers
  // to.
  name[length] = '\0';
  return engine::AppendFontEntry(s.header, ++s.fontCounter, name);
}

Result HandleFontList(ReaderState& s, ElementReader& element) {
  char name[kFontNameChars + 1] = {};
  size_t length = 0;
  // The name, its length and this flag live outside the partition loop, so a name split between
  // two partitions is joined.
  bool inName = false;
  core::ByteCursor p;
  while (element.Next(&p)) {
    while (p.remaining() > 0) {
      const uint8_t c = p.U8();
      // A byte outside the printable range ends a name, which lets the length bytes before the
      // strings act as separators: 5, "Arial", 5, "Roman" gives two names.
      if (c >= 0x20 && c <= 0x7E) {
        // Characters after the twentieth are dropped, but they still belong to the same name.
        if (length < kFontNameChars) name[length++] = static_cast<char>(c);
        inName = true;
        continue;
      }
      // Separators in a row, or one at the very start, add no empty name and use up no id.
      if (!inName) continue;
      if (Result r = AddFontName(s, name, length)) return r;
      inName = false;
      length = 0;
    }
  }
  // The last name has no separator after it, so it is added here.
  return inName ? AddFontName(s, name, length) : kOk;
}

// Callback for ListFind: nonzero marks the entry whose id equals the one pointed to.
int MatchFontId(void* entry, void* id) {
  return static_cast<engine::FontDictionaryEntry*>(entry)->id == *static_cast<int16_t*>(id);
}

Result HandleVdcRectangle(ReaderState& s, core::ByteCursor& p) {
  // Four 16-bit coordinates are needed, so a shorter partition ends the read with an error before
  // any is taken.
  if (p.size() < 8) return kErrSourceFlavor;
  // The VDC extent and the clip rectangle both arrive here, so the later one determines s.vdc,
  // from which ScaledWidth takes its unit.
  for (int16_t& v : s.vdc) v = p.I16Be();
  if (s.minMaxOff) {
    // A VDC extent may run either way along an axis; the picture's box does not.
    s.minX = std::min(s.vdc[0], s.vdc[2]);
    s.maxX = std::max(s.vdc[0], s.vdc[2]);
    s.minY = std::min(s.vdc[1], s.vdc[3]);
    s.maxY = std::max(s.vdc[1], s.vdc[3]);
  }
  return kOk;
}

Result CheckPrecision(core::ByteCursor& p) {
  return p.I16Be() == kSupportedPrecision ? kOk : kErrSourceCorrupt;
}

// --- Attributes ---

int16_t MapLineType(int16_t cgm) {
  // Types without a counterpart, including 1, are drawn solid.
  switch (cgm) {
    case 2:
    case -1:
      return engine::kLineDashes;
    case 3:
      return engine::kLineDots;
    case 4:
      return engine::kLineDashDot;
    case 5:
      return engine::kLineDashDotDot;
    default:
      return engine::kLineSolid;
  }
}

int16_t MapHatch(int16_t index) {
  switch (index) {
    case 1:
      return engine::kFillHorizontal;
    case 2:
      return engine::kFillVertical;
    case 3:
      return engine::kFillForwardDiagonal;
    case 4:
      return engine::kFillBackwardDiagonal;
    case 5:
      return engine::kFillCross;
    case 7:
      return engine::kFillFineCross;
    // A Freelance tint has no lines: its shade is carried by the fill colour, so the area is
    // filled solid.
    case kHatchSkip:
      return engine::kFillSolid;
    // Takes index 6 as well as the unknown ones.
    default:
      return engine::kFillDiagonalCross;
  }
}

// Freelance's own hatch indices, some of which are tints of the fill colour.
int16_t FreelanceHatch(ReaderState& s, int16_t index) {
  // Reset first, so that an ordinary hatch after a tint gets the full colour back: at 100
  // TintedFill returns tintBase unchanged.
  s.tint = 100;
  switch (index) {
    case 1:
      return 6;
    case 2:
      return 3;
    case 5:
      return 4;
    default:
      break;
  }
  static constexpr int kTints[] = {75, 50, 25, 12, 6, 3};
  // Index -12 picks kTints[2], a tint of 25 percent, and reports kHatchSkip in place of a pattern.
  if (index <= -10 && index >= -15) {
    s.tint = kTints[-10 - index];
    return kHatchSkip;
  }
  return index;
}

// Folds the private negative indices onto those MapHatch knows: -3 becomes 7, the fine cross, and
// -7 becomes 6, the diagonal cross.
int16_t GssHatch(int16_t index) {
  switch (index) {
    case -12:
      return 2;
    case -11:
    case -1:
      return 3;
    case -10:
    case 6:
      return 4;
    case -9:
      return 5;
    case -8:
      return 1;
    case -7:
      return 6;
    case -3:
    case -2:
      return 7;
    default:
      return index;
  }
}

int16_t ScaledWidth(const ReaderState& s, int16_t mode, int16_t width) {
  // Mode 0 gives the width in VDC units. Otherwise it counts thousandths of the extent's x range:
  // with x from 0 to 32000 the unit is 32, and a width of 2 becomes 64.
  if (mode == 0) return width;
  const int32_t unit = (int32_t{s.vdc[2]} - s.vdc[0]) / 1000;
  return SaturateToShort(int64_t{unit} * width);
}

// The nominal width is 20/32 of the height.
int16_t CharWidthOf(const ReaderState& s) {
  // This path cuts the fraction while the one below rounds: a height of 33 gives 20 here, although
  // 20.625 would round to 21.
  if (s.charAspect == 1) return static_cast<int16_t>(s.charHeight * 20 / 32);
  // A negative height gives a negative width, so the clamp has a limit on both sides.
  return static_cast<int16_t>(std::clamp(std::lround(s.charHeight * 20.0 / 32 * s.charAspect), -32767L, 32767L));
}

uint16_t VectorAngle(int16_t x, int16_t y) {
  // A zero vector has no direction and is taken to point along the x axis, giving angle 0.
  if (x == 0 && y == 0) x = 1;
  // A full turn is 65536 units, so (0, 1) gives 16384. (0, -1) gives -16384, which wraps to 49152;
  // the step through int32_t is needed because converting a negative double straight to an
  // unsigned type is undefined.
  return static_cast<uint16_t>(
      static_cast<int32_t>(std::atan2(double(y), double(x)) * 65536.0 / (2 * std::numbers::pi)));
}

Result HandleInteriorStyle(ReaderState& s, core::ByteCursor& p) {
  // The plain fill colour is written first, so a tint left by an earlier hatch does not carry over
  // into a solid or hollow style.
  Result r = PutColour(s, GraphicalOp::FillColor, s.colours[kFillSlot]);
  if (r != kOk) return r;
  // Stored even if the style is unknown, as HandleHatchIndex looks here to see whether hatching is
  // in effect.
  s.interiorStyle = p.I16Be();
  int16_t style = engine::kFillSolid;
  switch (s.interiorStyle) {
    case 0:
    case 4:
      style = engine::kFillHollow;
      break;
    case 2:
      style = 2;
      break;
    case 3:
      // The hatch may have been chosen before this element, so its tint is applied to the colour
      // now.
      if (s.freelance && (r = PutColour(s, GraphicalOp::FillColor, TintedFill(s))) != kOk) return r;
      if (s.hatchIndex == kHatchSkip) return kOk;
      style = MapHatch(s.hatchIndex);
      break;
    default:
      break;
  }
  s.fillStyle = style;
  return PutWords(s, GraphicalOp::FillStyle, {style});
}

Result HandleHatchIndex(ReaderState& s, core::ByteCursor& p) {
  int16_t index = p.I16Be();
  if (s.freelance) index = FreelanceHatch(s, index);
  if (s.gss) index = GssHatch(index);
  // Remembered outside hatch style too; HandleInteriorStyle uses it when style 3 is selected
  // later.
  s.hatchIndex = index;
  if (s.interiorStyle != 3) return kOk;
  const Rgb fill = s.freelance ? TintedFill(s) : s.colours[kFillSlot];
  if (Result r = PutColour(s, GraphicalOp::FillColor, fill)) return r;
  s.fillStyle = MapHatch(index);
  return PutWords(s, GraphicalOp::FillStyle, {s.fillStyle});
}

Result HandleAttribute(ReaderState& s, uint16_t code, core::ByteCursor& p) {
  switch (code) {
    // Lines and edges share one LineStyle item in the output. Both values are kept in the state,
    // and styleSource tells which of them was written last.
    case kLineType:
    case kEdgeType: {
      const int16_t type = MapLineType(p.I16Be());
      if (code == kLineType) {
        s.lineType = type;
        s.styleSource = 0;
      } else {
        s.edgeType = type;
        s.styleSource = 1;
      }
      return PutWords(s, GraphicalOp::LineStyle, {type});
    }
    case kLineWidth:
    case kEdgeWidth: {
      const bool line = code == kLineWidth;
      const int16_t width = ScaledWidth(s, line ? s.lineWidthMode : s.edgeWidthMode, p.I16Be());
      (line ? s.lineWidth : s.edgeWidth) = width;
      // Records the owner of the last LineWidth item, as styleSource does for the line style.
      s.widthSource = line ? 0 : 1;
      return PutWords(s, GraphicalOp::LineWidth, {width});
    }
    case kMarkerType:
      s.markerType = p.I16Be();
      return kOk;
    case kMarkerSize:
      // In any other mode the size is ignored and the previous one stays.
      if (s.markerSizeMode == 0) s.markerSize = p.I16Be();
      return kOk;
    case kLineColour:
      return HandleColour(s, kLineSlot, p);
    case kMarkerColour:
      return HandleColour(s, kMarkerSlot, p);
    case kTextColour:
      return HandleColour(s, kTextSlot, p);
    case kFillColour:
      return HandleColour(s, kFillSlot, p);
    case kEdgeColour:
      return HandleColour(s, kEdgeSlot, p);
    case kTextFontIndex: {
      int16_t id = p.I16Be();
      // An index that names no font in the dictionary is ignored, which leaves the current font
      // selected.
      if (!core::ListFind(s.header->fontDictionary, MatchFontId, &id)) return kOk;
      return PutWords(s, GraphicalOp::SelectFont, {id});
    }
    case kCharacterHeight:
      if (p.size() != 2) return kOk;
      s.charHeight = p.I16Be();
      // The width follows from the height and the last orientation's aspect, and the two go out
      // together in one item.
      s.charWidth = CharWidthOf(s);
      return PutWords(s, GraphicalOp::CharSize, {s.charWidth, s.charHeight});
    case kCharacterOrientation: {
      if (p.size() != 8) return kOk;
      // The up vector comes first in the element, then the base vector, so the order of these
      // reads matters.
      const int16_t upX = p.I16Be(), upY = p.I16Be();
      const int16_t baseX = p.I16Be(), baseY = p.I16Be();
      const uint16_t up = VectorAngle(upX, upY), base = VectorAngle(baseX, baseY);
      Result r = PutWords(s, GraphicalOp::TextAngle, {base});
      // The up angle is written relative to the baseline. Up (0, 1) and base (1, 0) give 0x4000,
      // the upright value of WriteInitialItems, and the cast keeps the difference within one turn.
      if (r == kOk) r = PutWords(s, GraphicalOp::CharUpAngle, {static_cast<uint16_t>(up - base)});
      // The vectors' lengths give the characters' width against their height.
      const double upLength = std::hypot(double(upX), double(upY));
      const double baseLength = std::hypot(double(baseX), double(baseY));
      // An up vector (0, 100) with a base vector (50, 0) gives 0.5, which makes a height of 320 go
      // with a width of 100 instead of 200. A zero vector would leave no ratio, so 1 is used.
      const double aspect = upLength > 0 && baseLength > 0 ? std::clamp(baseLength / upLength, 1.0 / 64, 4.0) : 1.0;
      if (r == kOk && aspect != s.charAspect) {
        s.charAspect = aspect;
        // Before any height is set there is no size to rewrite; the height element picks up the
        // new aspect through CharWidthOf.
        if (s.charHeight != 0) {
          s.charWidth = CharWidthOf(s);
          r = PutWords(s, GraphicalOp::CharSize, {s.charWidth, s.charHeight});
        }
      }
      return r;
    }
    case kTextPath:
      s.textPath = p.I16Be();
      return kOk;
    case kTextAlignment:
      if (p.size() > 12) return kOk;
      // Just the two alignment codes are read; the continuous alignment values that may follow
      // them are left alone.
      s.alignHorizontal = p.I16Be();
      s.alignVertical = p.I16Be();
      return kOk;
    case kInteriorStyle:
      return HandleInteriorStyle(s, p);
    case kHatchIndex:
      return HandleHatchIndex(s, p);
    case kEdgeVisibility:
      s.edgeVisible = p.I16Be();
      return PutWords(s, GraphicalOp::LineVisibility,
                      {s.edgeVisible ? engine::kLinesVisible : engine::kLinesInvisible});
    default:
      return kOk;
  }
}

// Elements whose parameters are taken from their first partition.
Result HandleSimple(ReaderState& s, uint16_t code, core::ByteCursor& p) {
  switch (code) {
    case kVdcType:
      // Type 0 is integer VDC; real coordinates end the read with their own error.
      return p.I16Be() != 0 ? kErrRealPrecisionCgm : kOk;
    case kIntegerPrecision:
    case kIndexPrecision:
    case kVdcIntegerPrecision:
      return CheckPrecision(p);
    case kColourPrecision:
      s.colourPrecision = p.I16Be();
      return kOk;
    case kMaxColourIndex: {
      const uint16_t index = p.U16Be();
      // A one-byte maximum arrives in the high half of the word, as in IndexedColour: 0x0F00
      // becomes 15.
      s.maxColourIndex = index > 256 ? static_cast<uint16_t>(index >> 8) : index;
      return kOk;
    }
    case kColourValueExtent:
      // Three minima come first, then three maxima, stored as read because ScaleComponent does the
      // scaling.
      for (int32_t& v : s.valueMin) v = static_cast<int32_t>(ReadComponentValue(s, p));
      for (int32_t& v : s.valueMax) v = static_cast<int32_t>(ReadComponentValue(s, p));
      return kOk;
    case kColourSelectionMode:
      s.selectionMode = p.I16Be();
      return kOk;
    case kLineWidthMode:
      s.lineWidthMode = p.I16Be();
      return kOk;
    case kMarkerSizeMode:
      s.markerSizeMode = p.I16Be();
      return kOk;
    case kEdgeWidthMode:
      s.edgeWidthMode = p.I16Be();
      return kOk;
    case kVdcExtent:
    case kClipRectangle:
      return HandleVdcRectangle(s, p);
    case kBackgroundColour:
      return HandleBackground(s, p);
    default:
      return HandleAttribute(s, code, p);
  }
}

// Must agree with HandleSimple: an element given a case there but not accepted here would be
// skipped by Dispatch. Class 5 passes as a whole except the colour table, which may span
// partitions.
bool IsSimple(uint16_t code) {
  switch (code) {
    case kVdcType:
    case kIntegerPrecision:
    case kIndexPrecision:
    case kVdcIntegerPrecision:
    case kColourPrecision:
    case kMaxColourIndex:
    case kColourValueExtent:
    case kColourSelectionMode:
    case kLineWidthMode:
    case kMarkerSizeMode:
    case kEdgeWidthMode:
    case kVdcExtent:
    case kClipRectangle:
    case kBackgroundColour:
      return true;
    default:
      return (code & 0xF000) == 0x5000 && code != kColourTable;
  }
}

// Elements that may need several partitions get the ElementReader itself, the rest a cursor on the
// first partition. Bytes a handler leaves unread are skipped by the element loop.
Result Dispatch(ReaderState& s, ElementReader& element) {
  const uint16_t code = element.code();
  switch (code) {
    case kBeginMetafile:
      HandleBeginMetafile(s, element);
      return kOk;
    case kMetafileDescription:
      HandleDescription(s, element);
      return kOk;
    case kFontList:
      return HandleFontList(s, element);
    case kColourTable: {
      core::ByteCursor p;
      while (element.Next(&p)) HandleColourTablePartition(s, p);
      return kOk;
    }
    default:
      break;
  }
  if (IsPrimitive(code)) return InterpretPrimitive(s, element);
  // An element without a handler counts as success, so the loop passes over it.
  if (!IsSimple(code)) return kOk;
  core::ByteCursor p;
  // A stream error is the element loop's to report.
  if (!element.Next(&p) && element.error() != kOk) return kOk;
  return HandleSimple(s, code, p);
}

// Puts the starting attributes ahead of anything drawn, matching the colours the state begins
// with. The palette and the default font's dictionary entry must exist by now.
Result WriteInitialItems(ReaderState& s) {
  const ImageHeader* h = s.header;
  const Rgb fg = Foreground(h);
  Result r = PutColour(s, GraphicalOp::LineColor, fg);
  if (r == kOk) r = PutColour(s, GraphicalOp::FillColor, fg);
  if (r == kOk) r = PutColour(s, GraphicalOp::BackgroundColor, PaletteEntry(h, h->whiteIndex));
  if (r == kOk) r = PutWords(s, GraphicalOp::SelectFont, {kDefaultFontId});
  if (r == kOk) r = PutWords(s, GraphicalOp::TextAngle, {0});
  // A quarter turn from the baseline, that is, upright characters.
  if (r == kOk) r = PutWords(s, GraphicalOp::CharUpAngle, {0x4000});
  if (r == kOk) r = PutWords(s, GraphicalOp::CharOrientation, {0});
  return r;
}

void SetPictureSize(ReaderState& s) {
  ImageHeader* h = s.header;
  // Here the size is fixed apart from the height, which grows beyond 24575 if the tracked box
  // reaches higher, and the origin is zero.
  if (s.gss) {
    h->width = kGssWidth;
    h->height = std::max(s.maxY, kGssMinHeight);
    h->originX = h->originY = 0;
  } else {
    if (s.minX > s.maxX || s.minY > s.maxY) {
      // Nothing set the extent: the picture is the VDC rectangle.
      s.minX = std::min(s.vdc[0], s.vdc[2]);
      s.maxX = std::max(s.vdc[0], s.vdc[2]);
      s.minY = std::min(s.vdc[1], s.vdc[3]);
      s.maxY = std::max(s.vdc[1], s.vdc[3]);
    }
    h->width = s.maxX - s.minX;
    h->height = s.maxY - s.minY;
    // The bounds come from 16-bit VDC values or from Track, which clamps to that range, so the
    // casts lose nothing.
    h->originX = static_cast<int16_t>(s.minX);
    h->originY = static_cast<int16_t>(s.minY);
  }
  if (s.backgroundSeen) {
    const Rgb bg = State(h)->background;
    h->whiteIndex = raster::FindNearestPaletteIndex(bg, *h);
    const Rgb complement{static_cast<uint8_t>(255 - bg.red), static_cast<uint8_t>(255 - bg.green),
                         static_cast<uint8_t>(255 - bg.blue)};
    h->blackIndex = raster::FindNearestPaletteIndex(complement, *h);
  }
}

Result InterpretCgmElements(ImageHeader* h) {
  // The interpreter's state is large (its colour table): it lives in the heap for the
  // one call.
  auto state = std::make_unique<ReaderState>();
  ReaderState& s = *state;
  s.header = h;
  const char* minMax = core::GetTag(h->tags, kMinMaxKey);
  // Without the tag the VDC extent sets the box. "ON" collects it from the points, and a value
  // that is neither leaves both off unless TrackingOn is called later.
  if (!minMax) minMax = "OFF";
  s.tracking = std::strcmp(minMax, "ON") == 0;
  s.minMaxOff = std::strcmp(minMax, "OFF") == 0;
  s.colours.fill(Foreground(h));
  s.tintBase = Foreground(h);
  if (Result r = WriteInitialItems(s)) return r;

  const core::StreamOffset start = h->stream->position;
  core::StreamOffset wholeEnd = start;  // where the last whole element ends
  bool endMet = false;
  for (;;) {
    if (Aborted(h)) return kErrUserAbort;
    uint16_t code = 0, length = 0;
    Result r = ReadCgmElementHeader(&code, &length, h->stream);
    // Running out of data at an element header ends the loop normally; what was read so far is
    // still finished below.
    if (r == kErrEndOfFile) break;
    if (r != kOk) return r;
    ElementReader element(h->stream, code, length);
    if ((r = Dispatch(s, element)) != kOk) return r;
    // Moves past partitions the handler did not take, so that the next header is read at an
    // element's start.
    element.SkipRest();
    // The file stopped inside this element. wholeEnd is not advanced, so the element is left out
    // of the count of whole data.
    if (element.error() == kErrEndOfFile) break;
    if (element.error() != kOk) return element.error();
    wholeEnd = h->stream->position;
    // The assignment is intended: it records for the check after the loop that the closing element
    // was met.
    if ((endMet = code == kCgmEndMetafile)) break;
  }
  // The tracked box and the flags are final only after the last element.
  SetPictureSize(s);
  // Elements that stop before END METAFILE keep what they drew; the file has been read
  // to its end.
  if (!endMet && wholeEnd > start) {
    // With start at 0, the last whole element ending at 900 and the stream at 950, this passes 900
    // and 950. If not one element was whole, nothing is passed on.
    VectorDataEndedEarly(h, static_cast<size_t>(wholeEnd - start),
                         static_cast<size_t>(std::max(h->stream->position, wholeEnd) - start));
  }
  return kOk;
}

Result OpenReader(ImageHeader* h, CgmReaderFilterState* state) {
  // Four bytes take in the terminating zero.
  std::memcpy(h->tag, "CGM", 4);
  std::copy(std::begin(kDeclaredOps), std::end(kDeclaredOps), state->declaredOps);
  h->declaredOps = state->declaredOps;
  // The order matters: interpreting reads the foreground from the palette, and both the font list
  // and the initial font selection need the dictionary.
  if (Result r = AttachCgmPalette(h, kForegroundIndex, kBackgroundIndex)) return r;
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  if (Result r = engine::AppendFontEntry(h, kDefaultFontId, kCgmDefaultFontName)) return r;
  return InterpretCgmElements(h);
}

// Releases what OpenReader attached to the header. The state goes last, and DetachFromState runs
// before it is freed because declaredOps points into it.
void FreeReader(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  FreeBlock(h->palette);
  h->paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
  if (CgmReaderFilterState* state = State(h)) {
    DetachFromState(h, nullptr, state->declaredOps);
    FreeFilterState(state);
    h->filterState = nullptr;
  }
}

}  // namespace

namespace cgm {

bool ElementReader::Next(core::ByteCursor* out) {
  // After an error further calls return false, so loops over partitions end by themselves and the
  // caller learns the reason from error().
  if (!more_ || error_ != kOk) return false;
  // The short form has this one partition, with the length taken from the element header.
  size_t count = shortLength_;
  if (longForm_) {
    uint8_t word[2];
    if ((error_ = ReadExact(stream_, word, 2)) != kOk) return false;
    // In the long form a word precedes each partition: the top bit says that another follows and
    // the other 15 give the length, so 0x8400 means 1024 bytes with more to come.
    const uint16_t partition = static_cast<uint16_t>(word[0] << 8 | word[1]);
    more_ = (partition & 0x8000) != 0;
    count = partition & 0x7FFF;
  } else {
    more_ = false;
  }
  // An odd count is followed by a pad byte.
  bytes_.resize(count + (count & 1));
  // The pad byte is read to keep the stream aligned but is left out of the cursor. That cursor
  // points into bytes_, which the next call refills, so it must be used up before then.
  if ((error_ = ReadExact(stream_, bytes_.data(), bytes_.size())) != kOk) return false;
  *out = core::ByteCursor(bytes_.data(), count);
  return true;
}

// Reads the data instead of seeking over it, so a file cut short inside the element shows up in
// error().
void ElementReader::SkipRest() {
  core::ByteCursor rest;
  while (Next(&rest)) {
  }
}

void Track(ReaderState& s, int32_t x, int32_t y) {
  if (!s.tracking) return;
  // Clamping first keeps the box within what the 16-bit origin can hold.
  x = std::clamp<int32_t>(x, INT16_MIN, INT16_MAX);
  y = std::clamp<int32_t>(y, INT16_MIN, INT16_MAX);
  s.minX = std::min(s.minX, x);
  s.minY = std::min(s.minY, y);
  s.maxX = std::max(s.maxX, x);
  s.maxY = std::max(s.maxY, y);
}

Result PutWords(ReaderState& s, GraphicalOp op, std::initializer_list<int32_t> words) {
  // Room for eight words; a longer list would overrun it. Words go out low byte first, and bits
  // above the sixteenth are dropped.
  uint8_t bytes[16];
  size_t n = 0;
  for (int32_t w : words) {
    bytes[n++] = static_cast<uint8_t>(w);
    bytes[n++] = static_cast<uint8_t>(w >> 8);
  }
  return WriteOpItem(s.header, op, bytes, n);
}

Result PutColour(ReaderState& s, GraphicalOp op, Rgb colour) {
  const uint8_t bytes[3] = {colour.red, colour.green, colour.blue};
  return WriteOpItem(s.header, op, bytes, sizeof bytes);
}

Result PutPoly(ReaderState& s, GraphicalOp op, const std::vector<Point>& points) {
  // Starts inside out, so the first point sets both ends on each axis. An empty list leaves it
  // that way.
  int16_t box[4] = {INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN};
  for (const Point& p : points) {
    box[0] = std::min(box[0], p.x);
    box[1] = std::min(box[1], p.y);
    box[2] = std::max(box[2], p.x);
    box[3] = std::max(box[3], p.y);
  }
  std::vector<uint8_t> bytes;
  core::ByteWriter w(bytes);
  // The payload is the point count, the box and then the points: three points take 2 + 8 + 12 = 22
  // bytes.
  w.PutU16Le(static_cast<uint16_t>(points.size()));
  for (int16_t v : box) w.PutI16Le(v);
  for (const Point& p : points) {
    w.PutI16Le(p.x);
    w.PutI16Le(p.y);
  }
  // Checked before writing, so a list that is too long puts nothing in the output.
  if (bytes.size() > engine::kMaxPayloadBytes) return kErrInsufficientMemory;
  return WriteOpItem(s.header, op, bytes.data(), bytes.size());
}

Rgb TintedFill(const ReaderState& s) {
  const auto tint = [&](uint8_t c) {
    // Moves a component toward white by the part the tint leaves out: at a tint of 25, 0 becomes
    // 255 * 75 / 100 = 191, and 255 stays 255.
    return static_cast<uint8_t>(c + (255 - c) * (100 - s.tint) / 100);
  };
  return {tint(s.tintBase.red), tint(s.tintBase.green), tint(s.tintBase.blue)};
}

}  // namespace cgm

Result AttachCgmPalette(ImageHeader* header, uint16_t foreground, uint16_t background) {
  // The header gets its own heap copy, which FreeReader or a failed open releases. If the
  // allocation fails the header is left untouched.
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(sizeof kCgmDefaultPalette));
  if (!palette) return kErrOutOfMemory;
  std::memcpy(palette, kCgmDefaultPalette, sizeof kCgmDefaultPalette);
  SetIndexedPalette(header, palette, 4, kPaletteFlags);
  header->blackIndex = foreground;
  header->whiteIndex = background;
  header->flags |= kPictureFlags;
  header->pitchX = header->pitchY = kPicturePitch;
  return kOk;
}

Result ReadCgmElementHeader(uint16_t* code, uint16_t* length, core::Stream* stream) {
  uint8_t word[2];
  if (Result r = ReadExact(stream, word, 2)) return r;
  // Four bits of class, seven of element number and five of length: 0x5082 gives code 0x5004 and
  // length 2. In this encoding a length of 31 announces the long form. The outputs are not written
  // if the read fails.
  const uint16_t header = static_cast<uint16_t>(word[0] << 8 | word[1]);
  *code = static_cast<uint16_t>((header & 0xF000) | ((header >> 5) & 0x7F));
  *length = header & 0x1F;
  return kOk;
}

Result OpenCgmReader(ImageHeader* src, ImageHeader* /*dst*/, engine::FilterDriver* /*self*/) {
  if (!src || !src->stream) return kErrInternal;
  src->done = 0;
  auto* state = NewFilterState<CgmReaderFilterState>();
  if (!state) return kErrOutOfMemory;
  src->filterState = state;
  const Result r = OpenReader(src, state);
  // Everything is delivered here, as the whole file is read.
  if (r == kOk) src->done = 1;
  // A failed open gives back the dictionary and palette at once. The filter state stays on the
  // header, where FreeReader finds it.
  if (r != kOk) {
    engine::FreeFontDictionary(src);
    FreeBlock(src->palette);
    src->paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
  }
  return r;
}

// Has nothing left to deliver, since the open call has already interpreted the file.
Result FinishCgmReader(ImageHeader* src) {
  src->done = 1;
  return kOk;
}

Result CloseCgmReader(ImageHeader* src) {
  FreeReader(src);
  return kOk;
}

engine::FilterDriver cgmReaderDriver = {OpenCgmReader, FinishCgmReader, CloseCgmReader, ""};

}  // namespace krpls::formats
