// CGM writer: one picture of a binary metafile, 16-bit integer VDC from (0, 0) to
// (32767, 24575), 16-bit colour components (0..255) and indices, in direct colour or
// with CGM16COL "ON" in the 16 colours of the default palette. CGMPWF "OFF" keeps pen
// widths as they are; CGMFLAV names the importing program whose habits are followed
// ("CALS3A", "Freelance", "Pagemaker PC", "Harvard Graphics", "Word Perfect").
// Lines, polygons, text and their attributes are written; arcs, markers and raster
// bands come as the vector engine draws them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/cgm.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

// Turns the drawing items queued in a header's OpFile into binary CGM elements on its stream.
// Opening reads the tags into a state kept in filterState, picks the operators to declare and
// writes the metafile header. Each process call then drains the OpFile, mapping items to elements
// in a byte buffer that is written out after every item. LineTo items gather into one run that
// carries over between calls, and a readable item of another kind writes that run first, so
// elements keep the drawing order. Closing writes the last run and the end elements, then frees
// the state. The first failure is kept in the state and stops all later element output.
constexpr char kColourModeKey[] = "CGM16COL";
constexpr char kPenWidthKey[] = "CGMPWF";
constexpr char kFlavourKey[] = "CGMFLAV";
constexpr int32_t kPictureWidth = 32767;
constexpr int32_t kPictureHeight = 24575;
// Counts the starting point, so a full element holds 100 line segments.
constexpr size_t kPolylinePoints = 101;
// The header's length field has five bits and 31 in it marks the long form, which leaves 30 as the
// largest even length.
constexpr size_t kShortFormMax = 30;
// Also a multiple of four, so a split point list breaks between x, y pairs: 0x7FFC bytes are 8191
// whole points.
constexpr size_t kPartitionMax = 0x7FFC;  // even, below the continuation bit
// A length byte of 255 announces a 16-bit length after it, so 254 characters is the most one byte
// can count.
constexpr size_t kLongStringMin = 255;
// With the 9 bytes in front of the characters and a pad byte, the longest text still fits one
// partition: 32512 + 9 + 1 = 32522, below 32764.
constexpr size_t kTextMaxChars = 0x7F00;
constexpr uint16_t kFlavourCals = 1023;
constexpr uint16_t kFlavourHarvard = 190;

// Element classes and ids.
constexpr uint16_t kPolylineElement = 0x4001;
constexpr uint16_t kTextElement = 0x4004;
constexpr uint16_t kPolygonElement = 0x4007;
constexpr uint16_t kLineTypeElement = 0x5002;
constexpr uint16_t kLineWidthElement = 0x5003;
constexpr uint16_t kLineColourElement = 0x5004;
constexpr uint16_t kMarkerColourElement = 0x5008;
constexpr uint16_t kFontIndexElement = 0x500A;
constexpr uint16_t kTextColourElement = 0x500E;
constexpr uint16_t kCharHeightElement = 0x500F;
constexpr uint16_t kCharOrientationElement = 0x5010;
constexpr uint16_t kInteriorStyleElement = 0x5016;
constexpr uint16_t kFillColourElement = 0x5017;
constexpr uint16_t kHatchElement = 0x5018;
constexpr uint16_t kEdgeTypeElement = 0x501B;
constexpr uint16_t kEdgeWidthElement = 0x501C;
constexpr uint16_t kEdgeColourElement = 0x501D;
constexpr uint16_t kEdgeVisibilityElement = 0x501E;
constexpr uint16_t kColourTableElement = 0x5022;
// Two parameterless elements already in their encoded form: class 0 id 5 ends the picture (5 << 5
// = 0xA0), class 0 id 2 ends the metafile (2 << 5 = 0x40).
constexpr uint8_t kEndPictureBytes[] = {0x00, 0xA0, 0x00, 0x40};


// The elements the metafile element list names, as (class, id).
constexpr uint8_t kElementList[][2] = {
    {0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},  {1, 1},  {1, 2},  {1, 3},  {1, 4},
    {1, 5},  {1, 6},  {1, 7},  {1, 8},  {1, 9},  {1, 10}, {1, 11}, {1, 13}, {2, 1},
    {2, 2},  {2, 3},  {2, 4},  {2, 5},  {2, 6},  {2, 7},  {3, 1},  {3, 2},  {3, 4},
    {3, 5},  {3, 6},  {4, 1},  {4, 3},  {4, 4},  {4, 7},  {4, 11}, {4, 12}, {4, 15},
    {4, 16}, {4, 17}, {4, 18}, {4, 19}, {5, 2},  {5, 3},  {5, 4},  {5, 6},  {5, 7},
    {5, 8},  {5, 10}, {5, 14}, {5, 15}, {5, 16}, {5, 17}, {5, 18}, {5, 22}, {5, 23},
    {5, 24}, {5, 25}, {5, 27}, {5, 28}, {5, 29}, {5, 30}, {5, 34}, {6, 1},  {7, 2}};

// kCals3A and kWordPerfect affect just the declared operators; the others also change pen widths,
// fill styles or the palette set-up.
enum class Flavour { kNone, kCals3A, kFreelance, kPagemaker, kHarvard, kWordPerfect };

// The direct list without operators 30 and 36. Each of these lists ends with a {0, 0} entry.
constexpr engine::DeclaredOp kIndexedOps[] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {14, 0}, {15, 0}, {8, 0},  {16, 0}, {32, 0}, {29, 0},
    {31, 0}, {23, 0}, {17, 0}, {25, 0}, {26, 3}, {27, 0}, {28, 0}, {49, 0}, {0, 0}};
constexpr engine::DeclaredOp kDirectOps[] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {14, 0}, {15, 0}, {8, 0},  {16, 0}, {32, 0}, {30, 0}, {36, 0},
    {29, 0}, {31, 0}, {23, 0}, {17, 0}, {25, 0}, {26, 3}, {27, 0}, {28, 0}, {49, 0}, {0, 0}};
// No text operators: the vector engine draws text before it gets here.
constexpr engine::DeclaredOp kWordPerfectOps[] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {16, 0}, {32, 0}, {30, 0}, {36, 0},
    {29, 0}, {31, 0}, {23, 0}, {17, 0}, {28, 0}, {49, 0}, {0, 0}};
// The direct list is the longest of the three (21 entries against 19 and 15). A longer list added
// later has to raise this, because ChooseDeclaredOps copies without checking the room.
constexpr size_t kMaxDeclared = std::size(kDirectOps);

// Created in OpenCgmWriter and freed in CloseCgmWriter. The header points into declaredOps, so the
// object must stay where it is for as long as the header uses that list.
struct CgmWriterState {
  bool indexed = false;
  bool penWidthFactor = true;
  Flavour flavour = Flavour::kNone;
  // Set when the source declares no fill colour operator of the kind in question; the pen colour
  // then has to set the fill colour too.
  bool penFillsIndexed = false;
  bool penFillsDirect = false;
  engine::DeclaredOp declaredOps[kMaxDeclared] = {};
  bool started = false;  // the first process call's attribute defaults are written
  // Once set, later process calls return it unchanged and closing leaves out the end elements.
  Result failure = kOk;
  // Drawing state, carried across process calls.
  int16_t currentX = 0;
  int16_t currentY = 0;
  int16_t charWidth = 100;
  int16_t charHeight = 100;
  uint16_t baseAngle = 0;
  // Relative to baseAngle, in units of 65536 to the full turn: 0x4000 is a quarter turn, which
  // makes upright characters.
  uint16_t upAngle = 0x4000;
  double orientationAspect = 1;  // what the last CHARACTER ORIENTATION said of the width
  std::vector<int16_t> polyline;  // x, y pairs being collected
};

// NULL before a successful allocation in OpenCgmWriter and again after CloseCgmWriter.
CgmWriterState* State(ImageHeader* header) {
  return static_cast<CgmWriterState*>(header->filterState);
}

// The match is exact, case included; a missing or unknown value gives kNone.
Flavour FlavourOf(const char* value) {
  if (!value) return Flavour::kNone;
  const std::string_view v(value);
  if (v == "CALS3A") return Flavour::kCals3A;
  if (v == "Freelance") return Flavour::kFreelance;
  if (v == "Pagemaker PC") return Flavour::kPagemaker;
  if (v == "Harvard Graphics") return Flavour::kHarvard;
  if (v == "Word Perfect") return Flavour::kWordPerfect;
  return Flavour::kNone;
}

// --- Element encoding ---

class ElementWriter {
 public:
  // Keeps a reference and appends to it, so the vector must outlive the writer; it may be emptied
  // between elements, as Flush does.
  explicit ElementWriter(std::vector<uint8_t>& out) : out_(out) {}

  // One element: short form up to 30 parameter bytes, else long form in partitions.
  void Put(uint16_t code, std::span<const uint8_t> params) {
    // The class stays in the top four bits and the id moves above the five length bits. 0x5017
    // becomes 0x52E0, and with six parameter bytes the header word is 0x52E6.
    const auto head = static_cast<uint16_t>((code & 0xF000) | ((code & 0x7F) << 5));
    core::ByteWriter w(out_);
    // An odd list here has at most 29 bytes, so its padded length stops at 30 and is never
    // mistaken for the long-form mark 31.
    if (params.size() <= kShortFormMax) {
      // The length counts the pad byte after an odd parameter list.
      const size_t length = params.size() + params.size() % 2;
      w.PutU16Be(static_cast<uint16_t>(head | length));
      w.PutBytes(params.data(), params.size());
      if (params.size() % 2) w.PutU8(0);
      return;
    }
    w.PutU16Be(static_cast<uint16_t>(head | 31));
    size_t at = 0;
    do {
      // For 40000 bytes the first partition word is 0xFFFC (32764 with the continuation bit) and
      // the second 0x1C44 (the remaining 7236).
      const size_t n = std::min(params.size() - at, kPartitionMax);
      const bool more = at + n < params.size();
      w.PutU16Be(static_cast<uint16_t>(n | (more ? 0x8000 : 0)));
      w.PutBytes(params.data() + at, n);
      // kPartitionMax is even, so this can happen on the last partition alone; the partition word
      // holds n without this pad byte.
      if (n % 2) w.PutU8(0);
      at += n;
    } while (at < params.size());
  }
  // Each value keeps its low 16 bits, so signed and unsigned parameters share this path: -9 is
  // written as 0xFFF7.
  void Words(uint16_t code, std::initializer_list<int32_t> words) {
    std::vector<uint8_t> params;
    core::ByteWriter w(params);
    for (int32_t v : words) w.PutU16Be(static_cast<uint16_t>(v));
    Put(code, params);
  }
  void Colour(uint16_t code, engine::Rgb c) { Words(code, {c.red, c.green, c.blue}); }

 private:
  std::vector<uint8_t>& out_;
};

// A string parameter: its length byte and its characters.
std::vector<uint8_t> StringParam(std::string_view text) {
  // One byte holds the length, so the text must stay below 255 characters; the callers pass short
  // literals.
  std::vector<uint8_t> p(text.size() + 1);
  p[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), p.begin() + 1);
  return p;
}

// The order is part of the format: metafile description, picture description, then the picture
// body with its first control and attribute elements. Indexed mode adds the index precision, the
// largest index and the colour table.
std::vector<uint8_t> MetafileHeader(bool indexed) {
  std::vector<uint8_t> out;
  ElementWriter e(out);
  e.Put(0x0001, StringParam("Krelbo 2"));
  e.Words(0x1001, {1});
  e.Put(0x1002, StringParam("Krelbo 2 MIL-D-28003/BASIC-1"));
  e.Put(0x1002, StringParam("Krelbo 2 MIL-D-28003A/BASIC-1"));
  // The element list always takes the long form, as importers expect.
  core::ByteWriter w(out);
  // Class 1, id 11 with length 31: 0x1000 | 11 << 5 | 31. Both writers append to the same vector,
  // so these words land between the elements around them.
  w.PutU16Be(0x117F);
  // A count word and two words per pair: 63 pairs give 2 + 252 = 254 bytes, a single partition.
  w.PutU16Be(static_cast<uint16_t>(2 + 4 * std::size(kElementList)));
  w.PutU16Be(std::size(kElementList));
  for (const auto& pair : kElementList) {
    w.PutU16Be(pair[0]);
    w.PutU16Be(pair[1]);
  }
  e.Words(0x1003, {0});
  e.Words(0x1004, {16});
  if (indexed) e.Words(0x1006, {16});
  e.Words(0x1008, {16});
  e.Words(0x1007, {16});
  if (indexed) e.Words(0x1009, {16});
  e.Words(0x100A, {0, 0, 0, 255, 255, 255});
  e.Put(0x0003, StringParam("Picture"));
  e.Words(0x2001, {0, 0, 0});
  // Selects how later colour elements are read: 0 for table indices, 1 for direct components.
  // MapItem follows the same s.indexed flag.
  e.Words(0x2002, {indexed ? 0 : 1});
  // Zero in these three elements makes line widths, marker sizes and edge widths absolute, in
  // picture coordinates, not scale factors.
  e.Words(0x2003, {0});
  e.Words(0x2004, {0});
  e.Words(0x2005, {0});
  e.Words(0x2006, {0, 0, kPictureWidth, kPictureHeight});
  // Opens the picture body; the elements of the items follow after it.
  e.Put(0x0004, {});
  e.Words(0x3001, {16});
  e.Words(kEdgeVisibilityElement, {1});
  if (indexed) {
    for (int i = 0; i < 16; ++i) {
      const uint8_t* c = kCgmDefaultPalette + 3 * i;
      // One element per colour: the starting index, then a single RGB triple in 16-bit components.
      e.Words(kColourTableElement, {i, c[0], c[1], c[2]});
    }
  }
  return out;
}

// --- Items to elements ---

int16_t Word(std::span<const uint8_t> payload, size_t at = 0) {
  // Item payloads are little-endian while elements are big-endian, so values pass through here
  // before they are written. The caller must know that at + 2 bytes exist; Readable sees to that.
  return static_cast<int16_t>(payload[at] | payload[at + 1] << 8);
}

engine::Rgb ColourOf(std::span<const uint8_t> payload) { return {payload[0], payload[1], payload[2]}; }

engine::Rgb PaletteColour(const ImageHeader* h, int16_t index) {
  // The mask holds any index to the first 16 entries: 16 gives entry 0 and -1 gives entry 15.
  const uint8_t* e = h->palette + 3 * (index & 15);
  return {e[0], e[1], e[2]};
}

void PutPoints(ElementWriter& e, uint16_t code, std::span<const int16_t> xy) {
  std::vector<uint8_t> params;
  core::ByteWriter w(params);
  for (int16_t v : xy) w.PutI16Be(v);
  e.Put(code, params);
}

void FlushPolyline(CgmWriterState& s, ElementWriter& e) {
  // A line needs two points, that is four numbers. A lone point, such as the one left after a full
  // element was split off, is dropped.
  if (s.polyline.size() >= 4) PutPoints(e, kPolylineElement, s.polyline);
  s.polyline.clear();
}

// The run starts from the current position, which is where the last MoveTo or LineTo ended.
void AddLineTo(CgmWriterState& s, ElementWriter& e, int16_t x, int16_t y) {
  if (s.polyline.empty()) s.polyline = {s.currentX, s.currentY};
  s.polyline.push_back(x);
  s.polyline.push_back(y);
  s.currentX = x;
  s.currentY = y;
  if (s.polyline.size() < 2 * kPolylinePoints) return;
  FlushPolyline(s, e);
  // The next element starts at the point where this one ended, so the line stays joined. 250
  // LineTos in a row give elements of 101, 101 and 51 points.
  s.polyline = {x, y};
}

// The payload is a count, an 8-byte box that is not copied, then the points from byte 10. Three
// points therefore take 22 bytes; Readable has had the engine check the payload before.
void PutPoly(ElementWriter& e, uint16_t code, std::span<const uint8_t> payload) {
  const uint16_t count = static_cast<uint16_t>(payload[0] | payload[1] << 8);
  if (count == 0) return;
  std::vector<int16_t> xy(size_t{count} * 2);
  for (size_t i = 0; i < xy.size(); ++i) xy[i] = Word(payload, 10 + 2 * i);
  PutPoints(e, code, xy);
}

// Places the text at the current position and leaves that position as it was. The characters end
// at the first zero byte or, without one, at the end of the payload.
void PutText(CgmWriterState& s, ElementWriter& e, std::span<const uint8_t> payload) {
  size_t n = 0;
  while (n < payload.size() && payload[n] != 0) ++n;
  n = std::min(n, kTextMaxChars);
  std::vector<uint8_t> params;
  core::ByteWriter w(params);
  w.PutI16Be(s.currentX);
  w.PutI16Be(s.currentY);
  // Marks the string as the final part of its text, with no appended piece to follow.
  w.PutU16Be(1);
  if (n < kLongStringMin) {
    w.PutU8(static_cast<uint8_t>(n));
  } else {
    // 300 characters are written as 0xFF, 0x012C and then the characters.
    w.PutU8(0xFF);
    w.PutU16Be(static_cast<uint16_t>(n));
  }
  w.PutBytes(payload.data(), n);
  // Padding here, before Put, makes the pad part of the counted length in the long form as well.
  if (params.size() % 2) w.PutU8(0);
  e.Put(kTextElement, params);
}

// The width of the characters relative to the reader's nominal width (20/32 of the
// height), as CGM gives it: the base vector's length over the up vector's.
double CharAspect(const CgmWriterState& s) {
  // Before a usable size is known the nominal width is assumed, which also keeps the division
  // below from meeting a zero height.
  if (s.charHeight <= 0 || s.charWidth <= 0) return 1;
  // Height 320 with width 200 gives 6400 / 6400 = 1; the starting 100 by 100 gives 1.6. The upper
  // limit of 4 keeps the base vector at 16384 or less, within a signed 16-bit word.
  return std::clamp(s.charWidth * 32.0 / (20.0 * s.charHeight), 1.0 / 64, 4.0);
}

void PutOrientation(CgmWriterState& s, ElementWriter& e) {
  // Long vectors keep the angles that truncation would bend on short ones.
  constexpr double kUpLength = 4096;
  const double turn = 2 * std::numbers::pi / 65536.0;
  // The cast wraps the sum into one turn: base 0xC000 plus up 0x4000 comes out as 0.
  const double b = s.baseAngle * turn, u = static_cast<uint16_t>(s.baseAngle + s.upAngle) * turn;
  // Remembered so that CharSize can tell whether a new size needs another orientation element.
  s.orientationAspect = CharAspect(s);
  const double base = kUpLength * s.orientationAspect;
  // The up vector comes first, then the base vector. With the starting state this writes (0, 4096)
  // and (6553, 0).
  e.Words(kCharOrientationElement,
          {static_cast<int32_t>(std::cos(u) * kUpLength), static_cast<int32_t>(std::sin(u) * kUpLength),
           static_cast<int32_t>(std::cos(b) * base), static_cast<int32_t>(std::sin(b) * base)});
}

// Six styles fold into four dashed or dotted types, 1 with 2 and 3 with 4; 0 and unknown styles
// become 1, the solid line.
int16_t MapLineStyle(int16_t style) {
  switch (style) {
    case 1:
    case 2:
      return 2;
    case 3:
    case 4:
      return 3;
    case 5:
      return 4;
    case 6:
      return 5;
    default:
      return 1;
  }
}

void PutFillStyle(const CgmWriterState& s, ElementWriter& e, int16_t value) {
  if (value == engine::kFillSolid || value == engine::kFillHollow) {
    e.Words(kInteriorStyleElement, {value == engine::kFillSolid ? 1 : 0});
    return;
  }
  if (value == 2) {
    e.Words(kInteriorStyleElement, {s.flavour == Flavour::kHarvard ? -2 : 2});
    return;
  }
  struct HatchRow {
    int16_t value, standard, freelance, harvard;
  };
  static constexpr HatchRow kHatches[] = {
      {3, 3, 2, -1}, {4, 4, 5, -10}, {5, 6, 1, -7}, {6, 2, 2, -12}, {7, 1, 1, -8}};
  // Stands for values the table does not list. Value 5, which it does list, gives hatch 6
  // normally, 1 for kFreelance and -7 for kHarvard.
  HatchRow row{0, 5, 5, -9};
  for (const HatchRow& h : kHatches) {
    if (h.value == value) row = h;
  }
  const int16_t hatch = s.flavour == Flavour::kFreelance ? row.freelance
                        : s.flavour == Flavour::kHarvard ? row.harvard
                                                          : row.standard;
  // Interior style 3 selects hatching; the hatch index after it says which one.
  e.Words(kInteriorStyleElement, {3});
  e.Words(kHatchElement, {hatch});
}

// With CGMPWF "OFF" even a width of 0 passes through. Otherwise 0 becomes 1, including a 0 that
// the division made: kFreelance turns 10 into 3 and 2 into 1.
int16_t PenWidth(const CgmWriterState& s, int16_t width) {
  if (!s.penWidthFactor) return width;
  if (s.flavour == Flavour::kFreelance) width = static_cast<int16_t>(width / 3);
  if (s.flavour == Flavour::kPagemaker) width = static_cast<int16_t>(width >> 1);
  return width == 0 ? 1 : width;
}

// One pen colour drives lines, markers, edges and text, which CGM keeps as separate attributes.
void PutColourSet(ElementWriter& e, engine::Rgb c, bool fill) {
  for (uint16_t code : {kLineColourElement, kMarkerColourElement, kEdgeColourElement, kTextColourElement}) {
    e.Colour(code, c);
  }
  if (fill) e.Colour(kFillColourElement, c);
}

// Expects an item that Readable accepted and that is not a LineTo, with the pending line already
// written. Operators without a case write nothing.
void MapItem(ImageHeader* h, CgmWriterState& s, ElementWriter& e, uint16_t opWord,
             std::span<const uint8_t> payload) {
  switch (static_cast<GraphicalOp>(engine::OpNumber(opWord))) {
    case GraphicalOp::MoveTo:
      s.currentX = Word(payload);
      s.currentY = Word(payload, 2);
      return;
    case GraphicalOp::Polygon:
      return PutPoly(e, kPolygonElement, payload);
    case GraphicalOp::Polyline:
      return PutPoly(e, kPolylineElement, payload);
    case GraphicalOp::CharSize:
      s.charWidth = Word(payload);
      s.charHeight = Word(payload, 2);
      e.Words(kCharHeightElement, {s.charHeight});
      // The width has no element of its own; it travels in the orientation vectors. The first 100
      // by 100 size already triggers this, since 1.6 differs from the initial 1.
      if (std::abs(CharAspect(s) - s.orientationAspect) > 1e-3) PutOrientation(s, e);
      return;
    case GraphicalOp::Text:
      return PutText(s, e, payload);
    case GraphicalOp::SelectFont:
      if (!h->fontDictionary && Word(payload) != -1) e.Words(kFontIndexElement, {Word(payload)});
      return;
    case GraphicalOp::PenColorIndex: {
      const int16_t index = Word(payload);
      if (s.indexed) {
        for (uint16_t code : {kLineColourElement, kMarkerColourElement, kEdgeColourElement, kTextColourElement}) {
          e.Words(code, {index});
        }
        if (s.penFillsIndexed) e.Words(kFillColourElement, {index});
        return;
      }
      return PutColourSet(e, PaletteColour(h, index), s.penFillsDirect);
    }
    case GraphicalOp::LineWidth: {
      const int16_t width = PenWidth(s, Word(payload));
      // Edges take the pen's width as well, so outlines of filled shapes match plain lines.
      e.Words(kLineWidthElement, {width});
      return e.Words(kEdgeWidthElement, {width});
    }
    case GraphicalOp::TextAngle:
      // The up angle is relative to this one, so turning the base turns both vectors.
      s.baseAngle = static_cast<uint16_t>(Word(payload));
      return PutOrientation(s, e);
    case GraphicalOp::CharUpAngle:
      s.upAngle = static_cast<uint16_t>(Word(payload));
      return PutOrientation(s, e);
    case GraphicalOp::LineStyle: {
      const int16_t type = MapLineStyle(static_cast<int16_t>(Word(payload) & engine::kLineStyleMask));
      e.Words(kLineTypeElement, {type});
      return e.Words(kEdgeTypeElement, {type});
    }
    case GraphicalOp::LineColor:
      return PutColourSet(e, ColourOf(payload), s.penFillsDirect);
    case GraphicalOp::FillStyle:
      return PutFillStyle(s, e, Word(payload));
    case GraphicalOp::FillColorIndex:
      if (s.indexed) return e.Words(kFillColourElement, {Word(payload)});
      return e.Colour(kFillColourElement, PaletteColour(h, Word(payload)));
    case GraphicalOp::FillColor:
      return e.Colour(kFillColourElement, ColourOf(payload));
    case GraphicalOp::LineVisibility:
      return e.Words(kEdgeVisibilityElement, {Word(payload) == engine::kLinesVisible ? 1 : 0});
    default:
      return;
  }
}

// Whether the item holds what its mapping reads.
bool Readable(uint16_t opWord, std::span<const uint8_t> payload) {
  // The mapping decodes 16-bit operands, so items in another format are passed over.
  if (engine::OpFormat(opWord) != engine::kFormatI16) return false;
  switch (static_cast<GraphicalOp>(engine::OpNumber(opWord))) {
    case GraphicalOp::Text:
      // Any length will do, even zero, because PutText stops at the payload's end.
      return true;
    case GraphicalOp::Polygon:
    case GraphicalOp::Polyline:
    case GraphicalOp::MoveTo:
    case GraphicalOp::LineTo:
    case GraphicalOp::CharSize:
    case GraphicalOp::LineColor:
    case GraphicalOp::FillColor:
      return engine::CheckOpPayload(opWord, payload) == kOk;
    default:
      // The remaining mapped operators read a single word.
      return payload.size() >= 2;
  }
}

// Empties the buffer even when the write fails, and reports every stream error as kErrWrite. The
// buffer is often empty, as a LineTo writes nothing until its run is full.
Result Flush(ImageHeader* h, std::vector<uint8_t>& out) {
  const Result r = WriteAll(h->stream, out.data(), out.size());
  out.clear();
  return r == kOk ? kOk : kErrWrite;
}

Result WriteItems(ImageHeader* h, CgmWriterState& s) {
  std::vector<uint8_t> out;
  ElementWriter e(out);
  // Written once per picture: repeating them on a later process call would override attributes set
  // by earlier items.
  if (!s.started) {
    s.started = true;
    e.Words(kLineWidthElement, {1});
    e.Words(kEdgeWidthElement, {1});
    e.Words(kInteriorStyleElement, {1});
  }
  // NULL can mean the end of the items or a read error, which is why the error is asked for after
  // the loop. A run still pending then stays in the state for the next call or for closing.
  while (void* item = core::OpFileReadItem(h->opFile)) {
    if (Aborted(h)) {
      (void)core::OpFileFreeItem(item);
      return kErrUserAbort;
    }
    const uint16_t opWord = core::OpFileItemOperator(item);
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
    // An item that is not readable is skipped before the flush below, so it does not break a line
    // run.
    if (Readable(opWord, payload)) {
      if (engine::IsOp(opWord, GraphicalOp::LineTo)) {
        AddLineTo(s, e, Word(payload), Word(payload, 2));
      } else {
        // The pending line must go out before an attribute changes, or it would be drawn with the
        // new colour or width.
        FlushPolyline(s, e);
        MapItem(h, s, e, opWord, payload);
      }
    }
    (void)core::OpFileFreeItem(item);
    if (Flush(h, out) != kOk || core::OpFileGetError(h->opFile) != kOk) return kErrWrite;
  }
  return core::OpFileGetError(h->opFile) == kOk ? kOk : kErrWrite;
}

// Registers the default font under number -1.
Result AddDefaultFont(ImageHeader* dst) {
  if (Result r = engine::BuildFontDictionary(dst)) return r;
  return engine::AppendFontEntry(dst, -1, kCgmDefaultFontName);
}

void ChooseDeclaredOps(CgmWriterState& s) {
  std::span<const engine::DeclaredOp> list = kDirectOps;
  if (s.indexed) list = kIndexedOps;
  // Comes after the indexed choice on purpose: this flavour's list wins in both colour modes.
  if (s.flavour == Flavour::kWordPerfect) list = kWordPerfectOps;
  std::copy(list.begin(), list.end(), s.declaredOps);
  const uint16_t flavour = s.flavour == Flavour::kCals3A    ? kFlavourCals
                           : s.flavour == Flavour::kHarvard ? kFlavourHarvard
                                                            : 0;
  // Runs over the whole array; the unused tail is zero and so matches neither operator.
  for (engine::DeclaredOp& op : s.declaredOps) {
    if (op.opWord == 3 || op.opWord == 4) op.flavour = flavour;
  }
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, CgmWriterState& s) {
  const char* colourMode = core::GetTag(dst->tags, kColourModeKey);
  // Nothing but the exact value "ON" selects indexed colour; the pen width switch below likewise
  // reacts to "OFF" alone.
  s.indexed = colourMode && std::strcmp(colourMode, "ON") == 0;
  const char* penWidth = core::GetTag(dst->tags, kPenWidthKey);
  s.penWidthFactor = !(penWidth && std::strcmp(penWidth, "OFF") == 0);
  s.flavour = FlavourOf(core::GetTag(dst->tags, kFlavourKey));
  // Needs indexed and flavour, so it has to follow the tag reading above.
  ChooseDeclaredOps(s);
  std::memcpy(dst->tag, "CGM", 4);
  dst->declaredOps = s.declaredOps;
  if (Result r = AddDefaultFont(dst)) return r;
  // Asks the source, not this writer: a source that never sets fill colours expects fills in the
  // pen colour.
  s.penFillsIndexed = !engine::HasDeclaredOp(src, engine::MakeOpWord(GraphicalOp::FillColorIndex));
  s.penFillsDirect = !engine::HasDeclaredOp(src, engine::MakeOpWord(GraphicalOp::FillColor));

  const bool harvard = s.flavour == Flavour::kHarvard;
  if (Result r = AttachCgmPalette(dst, harvard ? 15 : 0, harvard ? 0 : 15)) return r;
  dst->originX = dst->originY = 0;

  engine::RequestWidthPixelsF(dst, kPictureWidth);
  engine::RequestHeightPixelsF(dst, kPictureHeight);
  // An aspect already present in the request is kept; 1.0 fills in when there is none.
  if (dst->request && !(dst->request->flags & engine::kRequestAspect)) engine::RequestAspect(dst, 1.0);
  if (Result r = engine::ComputeOutputPixelSize(src, dst)) return r;

  std::vector<uint8_t> header = MetafileHeader(s.indexed);
  return WriteAll(dst->stream, header.data(), header.size()) == kOk ? kOk : kErrWrite;
}

}  // namespace

Result OpenCgmWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* /*self*/) {
  if (!src || !dst || !dst->stream) return kErrOpenDestination;
  auto* s = NewFilterState<CgmWriterState>();
  if (!s) return kErrOutOfMemory;
  // Stored before the rest of the opening, so that after a failure CloseCgmWriter still finds the
  // state and frees it.
  dst->filterState = s;
  const Result r = OpenWriter(src, dst, *s);
  if (r != kOk) s->failure = r;
  return r;
}

// May be called repeatedly as more items arrive. After a failure or a user abort it returns the
// same code without reading further items.
Result WriteCgmElements(ImageHeader* dst) {
  CgmWriterState* s = State(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  const Result r = WriteItems(dst, *s);
  if (r != kOk) s->failure = r;
  return r;
}

// Returns an error just for its own last write; a failure from an earlier call is not reported
// again. The font dictionary, palette and state are released in either case.
Result CloseCgmWriter(ImageHeader* dst) {
  CgmWriterState* s = State(dst);
  Result r = kOk;
  if (s && s->failure == kOk && dst->stream) {
    std::vector<uint8_t> out;
    ElementWriter e(out);
    // Lines drawn last have had no later item to push them out, and they must precede the end of
    // the picture.
    FlushPolyline(*s, e);
    out.insert(out.end(), std::begin(kEndPictureBytes), std::end(kEndPictureBytes));
    r = WriteAll(dst->stream, out.data(), out.size()) == kOk ? kOk : kErrWrite;
  }
  engine::FreeFontDictionary(dst);
  FreeBlock(dst->palette);
  dst->paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
  if (s) {
    // The header's operator list lies inside the state, so the header lets go of it before the
    // state is freed.
    DetachFromState(dst, nullptr, s->declaredOps);
    FreeFilterState(s);
    // With the pointer cleared, a second close finds no state and writes no second set of end
    // elements.
    dst->filterState = nullptr;
  }
  return r;
}

engine::FilterDriver cgmWriterDriver = {OpenCgmWriter, WriteCgmElements, CloseCgmWriter, ""};

}  // namespace krpls::formats
