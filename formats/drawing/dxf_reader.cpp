/*
 * Reads an ASCII DXF drawing as pairs of lines, a group code and its value, and turns it into ops
 * in the header's op file. Opening the reader does all the work: it prepares header, palette and
 * fonts, then goes through header variables, tables, blocks and entities in that order and writes
 * a closing End op. The steps share one ReaderState, whose line holds the value read last, so a
 * loop that stops at a code 0 leaves the next type there for its caller. The page is first set
 * from the header variables and can be replaced by the entities' own box once they have been read.
 */
#include "formats/drawing/dxf_reader.h"

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "formats/drawing/dxf_common.h"
#include "formats/drawing/dxf_reader_state.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/builtin_fonts.h"
#include "vector/fixed16.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::formats {
namespace dxf {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr uint16_t kReaderFlags = 0x92;
constexpr size_t kSignatureBytes = 12;
// A 30th value under one variable fails the read with kErrValueOutOfBounds.
constexpr size_t kMaxHeaderValues = 29;
constexpr size_t kMaxTableRecords = 30000;  // section ids stay positive 16-bit numbers
constexpr size_t kMaxTableName = 33;
constexpr double kTiny = 1e-10;
// Extents grow by 1% in total, half on each side: a span of 0 to 100 becomes 101 wide and starts
// at -0.5.
constexpr double kExtentMargin = 1.01;
// Entities this share of the header extents' span past them still lie within.
constexpr double kHeaderExtentSlack = 0.01;
// Entities spanning less than this share of the header extents on both axes do not fill
// them.
constexpr double kSmallDrawingShare = 0.1;
// A drawing counts as 3-D when its depth exceeds this share of width plus height: at 100 by 100
// the depth must be over 10.
constexpr double kThreeDShare = 0.5 * 0.1;
// Share of the page width used as point size when $PDSIZE is 0.
constexpr double kDefaultPointShare = 0.018;
constexpr int32_t kDefaultSide = 100;
constexpr char kMinMaxOption[] = "DXFMINMAX";
constexpr char kTextWidthOption[] = "DXF???TXTW";

// Copied into the filter state on open, so each open reader's header points at its own table
// instead of this shared one.
const engine::DeclaredOp kDeclaredOps[] = {
    {0xB001, 0}, {0xB002, 0}, {0xB003, 0}, {0xB004, 0}, {14, 0}, {38, 0x1707}, {15, 0}, {0x3008, 0},
    {16, 0},     {26, 3},     {0x3011, 0}, {0x3007, 0}, {29, 0}, {27, 3},      {28, 3}, {23, 0},
    {31, 0},     {32, 0},     {40, 0},     {33, 0},     {34, 0}, {41, 0},      {42, 0}, {0xB009, 0},
    {0xB00A, 0}, {0xB00B, 0}, {0xB00C, 0}, {47, 0},     {0, 0}};

struct ReaderFilterState {
  engine::DeclaredOp declared[std::size(kDeclaredOps)];
};

// --- HEADER ---

struct HeaderValue {
  int code = 0;
  double real = 0;
  int16_t integer = 0;
  char type = 0;
};

using HeaderValues = std::vector<HeaderValue>;

// Codes 10, 20 and 30 carry x, y and z. A coordinate that is missing keeps the value already in p,
// and values of a type other than 'F' are passed over.
void TakePoint(const HeaderValues& values, std::array<double, 3>* p) {
  for (const HeaderValue& v : values) {
    if (v.type != 'F') continue;
    if (v.code == 10) (*p)[0] = v.real;
    if (v.code == 20) (*p)[1] = v.real;
    if (v.code == 30) (*p)[2] = v.real;
  }
}

void TakePoint2(const HeaderValues& values, std::array<double, 2>* p) {
  std::array<double, 3> xyz{(*p)[0], (*p)[1], 0};
  TakePoint(values, &xyz);
  *p = {xyz[0], xyz[1]};
}

// The last value of the type, when there is one.
template <typename T>
void TakeLast(const HeaderValues& values, char type, T* out) {
  for (const HeaderValue& v : values) {
    if (v.type != type) continue;
    if constexpr (std::is_floating_point_v<T>) {
      *out = v.real;
    } else {
      *out = v.integer;
    }
  }
}

// Names not listed here are ignored. A variable given twice overwrites the earlier setting, but
// only in the parts that the later one supplies.
void ApplyHeaderVariable(ReaderState& s, const std::string& name, const HeaderValues& values) {
  if (name == "$PLINEWID") return TakeLast(values, 'F', &s.polylineWidth);
  if (name == "$TEXTSIZE") return TakeLast(values, 'F', &s.textSize);
  if (name == "$TRACEWID") return TakeLast(values, 'F', &s.traceWidth);
  if (name == "$PDSIZE") return TakeLast(values, 'F', &s.pointSize);
  if (name == "$FILLMODE") return TakeLast(values, 'I', &s.fillMode);
  if (name == "$AUNITS") return TakeLast(values, 'I', &s.angularUnits);
  if (name == "$PDMODE") return TakeLast(values, 'I', &s.pointMode);
  if (name == "$LIMMAX") {
    TakePoint2(values, &s.limMax);
    // A maximum from the limits, the extents or paper space marks the page as given by the header.
    // PostProcessHeader takes that back when the x extents are not positive.
    s.extentsFromEntities = false;
  } else if (name == "$LIMMIN") {
    TakePoint2(values, &s.limMin);
  } else if (name == "$EXTMAX") {
    TakePoint(values, &s.extMax);
    s.extentsFromEntities = false;
  } else if (name == "$EXTMIN") {
    TakePoint(values, &s.extMin);
  } else if (name == "$PEXTMAX") {
    TakePoint(values, &s.paperMax);
    s.extentsFromEntities = false;
  } else if (name == "$PEXTMIN") {
    TakePoint(values, &s.paperMin);
  } else if (name == "$VIEWDIR") {
    TakePoint(values, &s.viewDirection);
    s.viewDirectionGiven = true;
  } else if (name == "$VIEWSIZE") {
    for (const HeaderValue& v : values) {
      if (v.code == 40 && v.type == 'F') s.viewSize = v.real;
    }
  }
}

// The pairs of the HEADER up to its ENDSEC.
Result ReadHeaderVariables(ReaderState& s) {
  std::string name;
  HeaderValues values;
  bool inVariable = false;
  for (;;) {
    int code = 0;
    Result r = ReadPair(s, &code);
    if (r == kErrEndOfFile) return kErrSourceFlavor;  // the HEADER is not closed
    if (r) return r;
    const char type = GroupType(s, code);
    // The type comes from the code's entry in the group type table: 'H' introduces a variable
    // name, 'E' must be the ENDSEC, and 'U' fails the read.
    if (type == 'E' || type == 'H') {
      if (inVariable) ApplyHeaderVariable(s, name, values);
      values.clear();
      if (type == 'E') return Trimmed(s.line) == "ENDSEC" ? kOk : kErrSourceFlavor;
      name = Trimmed(s.line);
      inVariable = true;
      continue;
    }
    if (type == 'U') return kErrInvalidOp;
    // Codes of other types are dropped and do not count towards the limit; an 'S' value does
    // count, though its text is not kept.
    if (type != 'F' && type != 'I' && type != 'S') continue;
    if (values.size() == kMaxHeaderValues) return kErrValueOutOfBounds;
    HeaderValue v;
    v.code = code;
    v.type = type;
    if (type == 'F') v.real = LineReal(s);
    if (type == 'I') v.integer = LineInteger(s);
    values.push_back(v);
  }
}

// Scales v to length 1 and returns the length it had before. A zero or non-finite vector is left
// as it was, which avoids dividing by it.
double Normalise(std::array<double, 3>* v) {
  const double length = std::sqrt((*v)[0] * (*v)[0] + (*v)[1] * (*v)[1] + (*v)[2] * (*v)[2]);
  if (length > 0 && std::isfinite(length)) {
    for (double& c : *v) c /= length;
  }
  return length;
}

// The box of the eight corners of min..max through the record.
void TransformBox(const ViewParameters3DRecord& record, std::array<double, 3>* min,
                  std::array<double, 3>* max) {
  // The limits start inverted so that the first corner replaces them. All eight corners are needed
  // because a rotation can make any of them the extreme one.
  std::array<double, 3> newMin{1e300, 1e300, 1e300}, newMax{-1e300, -1e300, -1e300};
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of corner pick the maximum for x, y and z: corner 5 is max x, min y, max z.
    const FormatPoint p = TransformDxfPoint(
        record, {corner & 1 ? (*max)[0] : (*min)[0], corner & 2 ? (*max)[1] : (*min)[1],
                 corner & 4 ? (*max)[2] : (*min)[2]});
    const double xyz[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
      newMin[i] = std::min(newMin[i], xyz[i]);
      newMax[i] = std::max(newMax[i], xyz[i]);
    }
  }
  *min = newMin;
  *max = newMax;
}

// The active VPORT's view, when the HEADER gave no view direction.
Result ReadActiveViewport(ReaderState& s) {
  // The search runs ahead into the tables, which ReadDxfTables still has to read, so the position
  // is remembered here and restored at the end.
  const core::StreamOffset back = s.stream->position;
  if (FindDxfLine(s, "*ACTIVE")) {
    for (;;) {
      int code = 0;
      // The next code 0 starts another record and so ends this viewport. A failed read also just
      // ends the loop, keeping what was found so far.
      if (ReadPair(s, &code) != kOk || code <= 0) break;
      const double v = LineReal(s);
      switch (code) {
        case 16:
          s.viewDirection[0] = v;
          break;
        case 26:
          s.viewDirection[1] = v;
          break;
        case 36:
          s.viewDirection[2] = v;
          break;
        case 17:
          s.viewTarget[0] = v;
          s.viewTargetGiven = true;
          break;
        case 27:
          s.viewTarget[1] = v;
          break;
        case 37:
          s.viewTarget[2] = v;
          break;
        case 40:
          s.viewHeight = v;
          break;
        case 41:
          s.viewAspect = v;
          break;
        default:
          break;
      }
    }
  }
  // A search or record that ran to the end of the data leaves atEnd set, and ReadLine would then
  // refuse every line after the seek.
  s.atEnd = false;
  return SeekToPosition(s.stream, back);
}

// The view transform of a tilted view direction, written as op 47.
Result ApplyViewDirection(ReaderState& s) {
  auto& dir = s.viewDirection;
  // A drawing without depth takes $VIEWSIZE as its depth.
  if (s.extMax[2] - s.extMin[2] == 0) s.extMax[2] = s.viewSize;
  Normalise(&dir);
  if (!(std::fabs(dir[0]) > kTiny || std::fabs(dir[1]) > kTiny)) return kOk;
  const double a = -dir[0], b = -dir[1], c = -dir[2];
  // The sine of the angle between the view direction and the z axis. Rounding can push 1 - c * c
  // just below zero, hence the max before the root; a sine near zero is turned away below because
  // the matrix divides by it.
  const double sine = std::sqrt(std::max(0.0, 1 - c * c));
  if (!(sine < -1e-5 || sine > 1e-5)) return kOk;
  ViewParameters3DRecord view{};
  // The third column is the negated view direction and the first has no z part. Direction (0, -1,
  // 0) gives a = 0, b = 1, c = 0 and sine = 1, so the nine values are 1 0 0, 0 0 1, 0 1 0.
  const double m[9] = {b / sine, -(c * a) / sine, a, -a / sine, -(c * b) / sine, b, 0, sine, c};
  for (int i = 0; i < 9; ++i) view.matrix[i] = vector::NarrowToFloat(m[i]);
  view.scale[0] = engine::kViewSetPreTransform;
  s.threeD = true;
  s.header->flags |= engine::kHeaderThreeD;
  engine::Payload payload;
  Result r = engine::BuildViewParameters3D(view, &payload);
  if (!r) r = Emit(s, engine::MakeOpWord(GraphicalOp::ViewParameters3D), payload);
  if (r) return r;
  s.viewTransform = view;
  // Depth can still be zero here only if viewSize was 0 too. The viewport's window around its
  // target then replaces the extents instead of their rotated box.
  if (s.viewTargetGiven && s.viewHeight != 0 && s.extMin[2] == 0 && s.extMax[2] == 0) {
    const FormatPoint t =
        TransformDxfPoint(view, {s.viewTarget[0], s.viewTarget[1], s.viewTarget[2]});
    // A height of 10 with aspect 1.5 gives h = 5 and w = 7.5, a window of 15 by 10 centred on the
    // transformed target.
    const double h = 0.5 * s.viewHeight;
    const double w = h * s.viewAspect;
    s.extMin = {t.x - w, t.y - h, s.extMin[2]};
    s.extMax = {t.x + w, t.y + h, s.extMax[2]};
    return kOk;
  }
  TransformBox(view, &s.extMin, &s.extMax);
  return kOk;
}

int16_t RoundOrigin(double v) {
  return vector::RoundFloatToShort(v);
}

// (long)(span + 0.5), 0 becoming 1.
int32_t RoundedSide(double span) {
  // Capping before the cast keeps it inside the int32_t range. 100.4 gives 100, while 0.3, a
  // negative span and NaN all give 1, so a side is never zero.
  const double v = std::trunc(std::min(span + 0.5, 2147483647.0));
  const int32_t side = v > 0 ? static_cast<int32_t>(v) : 0;
  return side ? side : 1;
}

void SetExtent(ImageHeader* h, double ox, double oy, double oz, double sx, double sy, double sz) {
  h->floatOrigin.x = vector::NarrowToFloat(ox);
  h->floatOrigin.y = vector::NarrowToFloat(oy);
  h->floatOrigin.z = vector::NarrowToFloat(oz);
  h->floatExtent.x = vector::NarrowToFloat(sx);
  h->floatExtent.y = vector::NarrowToFloat(sy);
  h->floatExtent.z = vector::NarrowToFloat(sz);
}

// Runs once after the header and again if the entities' box takes over. The extents need a span on
// both axes, while the limits are accepted with a span on just one.
void SetHeaderGeometry(ReaderState& s) {
  ImageHeader* h = s.header;
  const double spanX = s.extMax[0] - s.extMin[0];
  const double spanY = s.extMax[1] - s.extMin[1];
  if (std::fabs(spanX) >= kTiny && std::fabs(spanY) >= kTiny) {
    // Extents of 0 to 200 by 0 to 100 give w = 202 and ht = 101 with the origin at (-1, -0.5). The
    // limits below are used without this margin.
    const double w = kExtentMargin * spanX, ht = kExtentMargin * spanY;
    const double d = kExtentMargin * (s.extMax[2] - s.extMin[2]);
    const double cx = (s.extMax[0] + s.extMin[0]) / 2, cy = (s.extMax[1] + s.extMin[1]) / 2;
    const double cz = (s.extMax[2] + s.extMin[2]) / 2;
    SetExtent(h, cx - w / 2, cy - ht / 2, cz - d / 2, w, ht, d);
    h->width = RoundedSide(w);
    h->height = RoundedSide(ht);
    h->originX = RoundOrigin(cx - w / 2);
    h->originY = RoundOrigin(cy - ht / 2);
    return;
  }
  const double limX = s.limMax[0] - s.limMin[0], limY = s.limMax[1] - s.limMin[1];
  if (std::fabs(limX) > kTiny || std::fabs(limY) > kTiny) {
    h->originX = RoundOrigin(s.limMin[0]);
    h->originY = RoundOrigin(s.limMin[1]);
    h->width = RoundedSide(limX);
    h->height = RoundedSide(limY);
    SetExtent(h, s.limMin[0], s.limMin[1], 0, limX, limY, 0);
    return;
  }
  h->width = h->height = kDefaultSide;
  h->originX = h->originY = 0;
  SetExtent(h, 0, 0, 0, kDefaultSide, kDefaultSide, kDefaultSide);
}

Result PostProcessHeader(ReaderState& s) {
  ImageHeader* h = s.header;
  h->flags |= engine::kHeaderFloatGeometry;
  // Maxima that do not exceed their minima in x describe no usable page, so the entities have to
  // supply it.
  if (!s.extentsFromEntities && !(s.extMax[0] > s.extMin[0])) s.extentsFromEntities = true;
  const char* minMax = core::GetTag(h->tags, kMinMaxOption);
  // The test is on the option's second character, so "ON" in either case turns the header's
  // extents off.
  if (minMax && minMax[0] && (minMax[1] == 'N' || minMax[1] == 'n')) s.extentsFromEntities = true;
  if (!s.extentsFromEntities) {
    const double dz = s.extMax[2] - s.extMin[2];
    s.threeD = dz > ((s.extMax[1] - s.extMin[1]) + (s.extMax[0] - s.extMin[0])) * kThreeDShare;
    if (s.threeD) {
      h->flags |= engine::kHeaderThreeD;
    } else {
      h->flags &= static_cast<uint16_t>(~engine::kHeaderThreeD);
    }
  } else {
    // Clears the header's figures so that none of them shapes the page. Unless a tilted view gives
    // the box some size, SetHeaderGeometry then settles on its default square until the entities
    // are read.
    s.extMin = s.extMax = {0, 0, 0};
    s.limMin = s.limMax = {0, 0};
  }
  // A direction from the HEADER wins; the active viewport is consulted only without one.
  if (!s.viewDirectionGiven) {
    if (Result r = ReadActiveViewport(s)) return r;
    s.viewDirectionGiven = s.viewDirection != std::array<double, 3>{0, 0, 0};
  }
  // An all-zero direction cannot be normalised and counts as none, even when the HEADER stated it.
  if (s.viewDirection == std::array<double, 3>{0, 0, 0}) s.viewDirectionGiven = false;
  // A 3-D drawing without a direction is viewed along z. ApplyViewDirection finds no tilt in that
  // and writes no transform.
  if (s.threeD && !s.viewDirectionGiven) {
    s.viewDirection = {0, 0, -1};
    s.viewDirectionGiven = true;
  }
  if (s.viewDirectionGiven) {
    if (Result r = ApplyViewDirection(s)) return r;
  }
  SetHeaderGeometry(s);
  // Has to follow SetHeaderGeometry, since both cases scale with the page width. A negative size
  // is a percentage: -5 on a page 200 wide becomes 10. A positive size stays as given.
  if (s.pointSize == 0) {
    s.pointSize = kDefaultPointShare * h->floatExtent.x;
  } else if (s.pointSize < 0) {
    s.pointSize = h->floatExtent.x * std::fabs(s.pointSize) * 0.01;
  }
  return kOk;
}

// Whether the first bytes are those of an ASCII DXF: "SECTION" among them, or a
// leading comment.
Result CheckSignature(ReaderState& s) {
  // The word must lie wholly within these bytes: two blanks, "0", CR, LF and "SECTION" make
  // exactly 12.
  char bytes[kSignatureBytes + 1] = {};
  const size_t n = s.stream->read(s.stream, bytes, kSignatureBytes);
  const std::string_view text(bytes, n);
  const bool comment = text.substr(0, 3) == "999";
  if (!comment && text.find("SECTION") == std::string_view::npos) return kErrSourceFlavor;
  s.atEnd = false;
  const Result r = SeekFromStart(s.stream, 0);
  // Taken after the rewind; ReadDxfFile measures its reported offsets from here.
  s.fileStart = s.stream->position;
  return r;
}

Result ReadDxfHeader(ReaderState& s) {
  if (Result r = CheckSignature(s)) return r;
  s.section = kSectionHeader;
  // A drawing without a HEADER is accepted: the failed search restores the position and the
  // state's initial values go on to PostProcessHeader.
  if (FindDxfLine(s, "HEADER")) {
    if (Result r = ReadHeaderVariables(s)) return r;
  }
  return PostProcessHeader(s);
}

// --- TABLES ---

int16_t ClassifyDxfLineType(const std::string& name) {
  static constexpr std::pair<const char*, int16_t> kNames[] = {
      {"CONTIN", 0},  {"DASHED", 2}, {"HIDDEN", 2}, {"CENTER", 5}, {"PHANTOM", 6},
      {"DASHDOT", 5}, {"DOT", 3},    {"BORDER", 5}, {"DIVIDE", 6}, {"SOLID", 0}};
  for (const auto& [text, style] : kNames) {
    if (name.find(text) != std::string::npos) return style;
  }
  return -1;
}

// Derives a style from the number of dash elements and, for two, from the ratio of dash to gap.
// Lengths 0.5 and -0.25 give 2 and so style 2; 1.5 and -0.25 give 6 and style 1; a dash of 0 gives
// style 3. A zero gap is treated as a very large ratio.
int16_t StyleFromElements(const std::vector<double>& elements, size_t count) {
  switch (count) {
    case 0:
    case 1:
      return 0;
    case 2: {
      const double ratio = elements[1] == 0 ? 1000.0 : std::fabs(elements[0] / elements[1]);
      if (ratio >= 3.0) return 1;
      return ratio > 0.1 ? 2 : 3;
    }
    case 4:
      return 5;
    case 6:
      return 6;
    default:
      return -1;
  }
}

// The font id of a STYLE's font file, a new dictionary entry when it is not there yet.
Result FindOrAddStyleFont(ReaderState& s, const std::string& font, int16_t* id) {
  ImageHeader* h = s.header;
  // Names are compared without regard to case, so styles that differ only in the case of their
  // font file share one id.
  for (void* node = core::ListHead(h->fontDictionary); node; node = core::ListNext(node)) {
    const auto* entry = static_cast<const engine::FontDictionaryEntry*>(node);
    if (strcasecmp(entry->name, font.c_str()) == 0) {
      *id = entry->id;
      return kOk;
    }
  }
  if (font == "italic") {
    *id = 6;
    return kOk;
  }
  auto* entry = static_cast<engine::FontDictionaryEntry*>(
      core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
  if (!entry) return kErrInsufficientMemory;
  entry->id = s.nextFontId;
  std::strncpy(entry->name, font.c_str(), engine::kFontNameMaxChars);
  // The list owns the entry once it is appended; until then it must be freed here on failure.
  if (core::ListAppend(h->fontDictionary, entry) != kOk) {
    (void)core::ListFreeNode(entry);
    return kErrInsufficientMemory;
  }
  *id = s.nextFontId;
  // The counter stops at INT16_MAX, as one more step would not fit the 16-bit id.
  if (s.nextFontId < INT16_MAX) ++s.nextFontId;
  return kOk;
}

// The kind's low byte leads the key, which lets one index hold the names of several tables.
std::string RecordKey(uint16_t kind, const std::string& name) {
  return std::string(1, static_cast<char>(kind)) + name;
}

// Collects one table entry while its pairs are read. Ops wait here because the entry's section is
// written only after its last pair.
struct TableEntry {
  TableRecord record;
  std::vector<std::pair<GraphicalOp, int16_t>> ops;
  int16_t lineStyle = 0;
  // LTYPE
  std::vector<double> elements;
  // Counts every dash element, also those beyond the six that elements keeps, so a longer pattern
  // is not mistaken for one of six.
  size_t elementCount = 0;
  // STYLE
  std::string fontFile;
};

// Expects ReadEntryPair to have stored the name already, since code 2 is checked against the
// record and not the line.
Result ReadLayerPair(ReaderState& s, int code, TableEntry& e) {
  switch (code) {
    case 2:
      if (strcasecmp(e.record.name.c_str(), "DEFPOINTS") == 0) e.record.flags |= kRecordHidden;
      break;
    case 70:
      // Bit 1 of the layer flags means frozen.
      if (LineInteger(s) & 1) e.record.flags |= kRecordHidden;
      break;
    case 62: {
      int16_t colour = LineInteger(s);
      // A negative colour means the layer is switched off. It is replaced by 0 so that the ops
      // below still get a valid index.
      if (colour < 0) {
        e.record.flags |= kRecordHidden;
        colour = 0;
      }
      s.penColour = colour;
      // The section's colour indexes the palette as an entity's does.
      if (colour > 15) {
        if (Result r = UseFullPalette(s)) return r;
      }
      e.ops.emplace_back(GraphicalOp::PenColorIndex, colour);
      if (s.fillMode) e.ops.emplace_back(GraphicalOp::FillColorIndex, colour);
      break;
    }
    case 6: {
      const std::string name = Trimmed(s.line);
      // A line type name that reads as a negative number, such as "-1", hides the layer.
      if (!name.empty() && name[0] == '-' && core::ParseRealText(name.c_str()).value < 0) {
        e.record.flags |= kRecordHidden;
      }
      // Finds only line types stored so far; a layer that precedes its line type, or names an
      // unknown one, gets style 0.
      const TableRecord* lt = FindTableRecord(s, name, kKindLineType);
      e.lineStyle = lt ? lt->lineStyle : int16_t{0};
      e.ops.emplace_back(GraphicalOp::LineStyle, e.lineStyle);
      break;
    }
    default:
      break;
  }
  return kOk;
}

Result ReadEntryPair(ReaderState& s, uint16_t kind, int code, TableEntry& e) {
  if (code == 2) e.record.name = s.line.substr(0, kMaxTableName);
  if (kind == kKindLayer) return ReadLayerPair(s, code, e);
  if (kind == kKindLineType) {
    if (code == 2) e.lineStyle = ClassifyDxfLineType(e.record.name);
    if (code == 49) {
      if (e.elements.size() < 6) e.elements.push_back(LineReal(s));
      ++e.elementCount;
    }
    return kOk;
  }
  if (kind == kKindStyle && code == 3) e.fontFile = s.line;
  return kOk;
}

// Turns a finished entry into an op section in s.tables plus a record in s.records, tied together
// by the section id: the record at index i has section i + 1.
Result StoreTableEntry(ReaderState& s, uint16_t kind, TableEntry& e) {
  // Coordinate systems, and entries past the limit, are dropped without an error.
  if (kind == kKindUcs || s.records.size() >= kMaxTableRecords) return kOk;
  if (kind == kKindLineType) {
    if (e.lineStyle == -1) e.lineStyle = StyleFromElements(e.elements, e.elementCount);
    e.ops.emplace_back(GraphicalOp::LineStyle, e.lineStyle);
  }
  if (kind == kKindStyle) {
    int16_t id = 0;
    if (Result r = FindOrAddStyleFont(s, e.fontFile, &id)) return r;
    if (id == 1) e.record.flags |= kRecordFixedPitch;
    e.ops.emplace_back(GraphicalOp::SelectFont, id);
  }
  e.record.flags |= kind;
  e.record.sectionId = static_cast<int16_t>(s.records.size() + 1);
  core::OpFile* section = nullptr;
  if (core::BeginOpFileSection(s.tables, e.record.sectionId, &section))
    return kErrInsufficientMemory;
  for (const auto& [op, value] : e.ops) {
    const uint16_t word = static_cast<uint16_t>(value);
    (void)core::OpFileWriteItem(section, engine::MakeOpWord(op), &word, sizeof word);
  }
  if (Result r = core::EndOpFileSection(s.tables)) return r;
  e.record.lineStyle = e.lineStyle;
  // Must come before the push_back, while size() is still the new record's index. A repeated name
  // redirects the index to the later record.
  s.recordIndex[RecordKey(kind, e.record.name)] = s.records.size();
  s.records.push_back(e.record);
  return kOk;
}

// Goes by the first two letters, so LAYER and LTYPE are told apart. 0 makes ReadTable skip the
// table up to its ENDTAB.
uint16_t TableKind(const std::string& entryType) {
  const std::string_view t(entryType);
  if (t.substr(0, 2) == "LA") return kKindLayer;
  if (t.substr(0, 2) == "UC") return kKindUcs;
  if (t.substr(0, 2) == "LT") return kKindLineType;
  if (t.substr(0, 2) == "ST") return kKindStyle;
  return 0;
}

// The entries of one table, the first entry's type given; ends after its ENDTAB (or at
// the first pair of another kind).
Result ReadTable(ReaderState& s, const std::string& firstType) {
  const uint16_t kind = TableKind(firstType);
  if (kind == 0) return FindDxfLine(s, "ENDTAB") ? kOk : kErrUnexpectedEnd;
  if (kind == kKindLayer) s.layersPresent = true;
  std::string type = firstType;
  while (type == firstType) {
    TableEntry e;
    int code = 0;
    for (;;) {
      Result r = ReadPair(s, &code);
      if (r == kErrEndOfFile) return kErrUnexpectedEnd;
      if (r) return r;
      // The 0 pair that ends this entry already carries the type of the next one. It stays in
      // s.line while the entry is stored and then decides whether the outer loop goes on.
      if (code == 0) break;
      if (Result p = ReadEntryPair(s, kind, code, e)) return p;
    }
    if (Result r = StoreTableEntry(s, kind, e)) return r;
    type = Trimmed(s.line);
  }
  return kOk;
}

Result ReadDxfTables(ReaderState& s) {
  s.section = kSectionTables;
  // Without a TABLES section the position is restored, so the later sections can still be searched
  // for from the same place.
  if (!FindDxfLine(s, "TABLES")) return kOk;
  for (;;) {
    int code = 0;
    Result r = ReadPair(s, &code);
    if (r == kErrEndOfFile) return kErrUnexpectedEnd;
    if (r) return r;
    if (code != 0) continue;
    const std::string value = Trimmed(s.line);
    if (value == "ENDSEC") return kOk;
    if (value != "TABLE") continue;
    // The table's own pairs (2 name, 70 count, and 5, 330, 100 in later versions) up to
    // the first entry or its ENDTAB.
    do {
      r = ReadPair(s, &code);
      if (r == kErrEndOfFile) return kErrUnexpectedEnd;
      if (r) return r;
    } while (code != 0);
    const std::string first = Trimmed(s.line);
    if (first == "ENDTAB") continue;
    if (first == "ENDSEC") return kOk;
    if (Result t = ReadTable(s, first)) return t;
    // ReadTable can stop at the section's own end when an ENDTAB is absent; reading on would run
    // into the next section.
    if (Trimmed(s.line) == "ENDSEC") return kOk;
  }
}

// --- The whole file ---

Result LoadMeasuringFont(ReaderState& s) {
  // Any failure to load Arial leads to DEFAULT.TPF, and only that second result can stop the read.
  Result r = vector::LoadFontFile("Arial", &s.fontFile, &s.font);
  if (r) r = vector::LoadFontFile("DEFAULT.TPF", &s.fontFile, &s.font);
  return r;
}

// Runs after success and failure alike, so each resource is checked first: an early error may
// leave the font or the tables file unset.
void FreeReading(ReaderState& s) {
  if (s.font || s.fontFile) (void)vector::FreeFontRecord(s.fontFile, s.font);
  s.font = nullptr;
  s.fontFile = nullptr;
  if (s.tables) (void)core::CloseIndexedFileHandle(s.tables);
  s.tables = nullptr;
  ClearPolyline(s);
}

// The entities' own box, with the margin that header extents get.
void SetGeometryFromEntities(ReaderState& s) {
  auto min = s.boxMin, max = s.boxMax;
  // A box that is still inverted means no entity touched it. The negated comparison also catches
  // NaN. The zero box makes SetHeaderGeometry move on to the limits or the default square.
  if (!(min[0] <= max[0]) || !(min[1] <= max[1])) {
    min = {0, 0, 0};
    max = {0, 0, 0};
  }
  if (!(min[2] <= max[2])) min[2] = max[2] = 0;
  // Only a box with depth is rotated by the view.
  if (s.threeD && s.viewTransform && min[2] < max[2]) TransformBox(*s.viewTransform, &min, &max);
  s.extMin = min;
  s.extMax = max;
  SetHeaderGeometry(s);
}

// A page from the header (its extents, else its limits, else the default square) that
// does not hold the entities (extents in other units than the entities, or missing) or
// that they fill only a small corner of (a fixed page written whatever the drawing) gives
// way to the entities' box. Only plain 2-D drawings: views and paper space move the
// entities.
bool HeaderPageMissesEntities(const ReaderState& s) {
  if (s.extentsFromEntities || s.threeD || s.viewTransform || s.paperScale) return false;
  if (!(s.boxMin[0] <= s.boxMax[0]) || !(s.boxMin[1] <= s.boxMax[1])) return false;
  const engine::ImageHeader* h = s.header;
  const double origin[2] = {h->floatOrigin.x, h->floatOrigin.y};
  const double span[2] = {h->floatExtent.x, h->floatExtent.y};
  bool small = true;
  // With an origin of 0 and a span of 100 the slack is 1: entities reaching 100.5 still fit, those
  // reaching 102 do not. The page is also given up when the entities span less than 10 on both
  // axes.
  for (int axis = 0; axis < 2; ++axis) {
    const double slack = kHeaderExtentSlack * span[axis];
    if (s.boxMin[axis] < origin[axis] - slack || s.boxMax[axis] > origin[axis] + span[axis] + slack) {
      return true;
    }
    small = small && s.boxMax[axis] - s.boxMin[axis] < kSmallDrawingShare * span[axis];
  }
  return small;
}

Result ReadDxfFile(ReaderState& s) {
  ImageHeader* h = s.header;
  if (!h->resourceFile) return kErrResourceNotInFile;
  // Needed before any pair is classified: with no types loaded the header loop could not recognise
  // a variable or its ENDSEC.
  s.groupTypes.assign(kDxfGroupCodes, 0);
  if (core::ReadIndexedItem(h->resourceFile, s.groupTypes.data(), kDxfGroupCodes,
                            kDxfGroupTypeItem) == 0) {
    return kErrResourceNotInFile;
  }
  if (Result r = LoadMeasuringFont(s)) return r;
  const double width = core::GetTagDouble(h->tags, kTextWidthOption);
  // The option is a percentage, so 80 gives 0.8; zero or less leaves the width unscaled.
  s.textWidthFactor = width > 0.0 ? width * 0.01 : 1.0;
  if (Result r = ReadDxfHeader(s)) return r;
  // StoreTableEntry writes its sections into this file, so it has to exist before the tables are
  // read.
  if (core::CreateTempIndexedFileHandle(&s.tables)) return kErrInsufficientMemory;
  if (Result r = ReadDxfTables(s)) return r;
  if (Result r = ReadDxfBlocks(s)) return r;
  if (Result r = ReadDxfEntities(s)) return r;
  if (s.laterEntitiesSkipped)
    (void)engine::AddConversionNotice(h->status, kWarnDxfLaterEntities, 1);
  if (s.entitiesCut) {
    const auto from = [&s](core::StreamOffset at) {
      return static_cast<size_t>(std::max<core::StreamOffset>(at - s.fileStart, 0));
    };
    VectorDataEndedEarly(h, from(s.wholeEnd), from(s.stream->position));
  }
  if (Result r = WriteOpItem(h, GraphicalOp::End, nullptr, 0)) return r;
  // Can be judged only now that the entities have filled the box. The page is set anew, but point
  // sizes keep the value derived from the header's page.
  if (HeaderPageMissesEntities(s)) s.extentsFromEntities = true;
  if (s.extentsFromEntities) SetGeometryFromEntities(s);
  return kOk;
}

}  // namespace

// --- Shared line reading ---

Result ReadLine(ReaderState& s) {
  s.line.clear();
  if (s.atEnd) return kErrEndOfFile;
  for (;;) {
    const int byte = s.stream->getByte(s.stream);
    if (byte < 0) {
      s.atEnd = true;
      const Result r = EndOfDataCode(byte);
      return r == kErrEndOfFile && !s.line.empty() ? kOk : r;
    }
    if (byte == '\n') return kOk;
    if (byte == '\r') continue;
    // Excess characters are dropped but still consumed up to the LF; a long line split in two
    // would put every later code and value out of step.
    if (s.line.size() < kLineBytes - 1) s.line.push_back(static_cast<char>(byte));
  }
}

// On success the code is in *code and the value in s.line, replacing whatever was there. A code
// line without a number is taken as a sign that this is not a DXF.
Result ReadPair(ReaderState& s, int* code) {
  if (Result r = ReadLine(s)) return r;
  const core::ParsedInt parsed = core::ParseIntText(s.line.c_str());
  if (parsed.status == core::NumberParse::kNoNumber ||
      parsed.status == core::NumberParse::kOutOfRange) {
    return kErrSourceFlavor;
  }
  *code = parsed.value;
  return ReadLine(s);
}

// Codes outside the table give 0, which matches none of the type letters.
char GroupType(const ReaderState& s, int code) {
  if (code < 0 || static_cast<size_t>(code) >= s.groupTypes.size()) return 0;
  return static_cast<char>(s.groupTypes[static_cast<size_t>(code)]);
}

// Text after the number is tolerated, so "1.5 mm" reads as 1.5; a line without a usable number
// gives 0.
double LineReal(const ReaderState& s) {
  const core::ParsedReal parsed = core::ParseRealText(s.line.c_str());
  return parsed.status == core::NumberParse::kWhole ||
                 parsed.status == core::NumberParse::kTrailingText
             ? parsed.value
             : 0.0;
}

int16_t LineInteger(const ReaderState& s) {
  const core::ParsedInt parsed = core::ParseIntText(s.line.c_str());
  return SaturateToShort(parsed.value);
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Compares every line, codes as well as values, ignoring blanks at the ends. On success the stream
// stands just after the match; on failure position and atEnd are put back, so a missing section
// costs the caller nothing.
bool FindDxfLine(ReaderState& s, const char* text) {
  const core::StreamOffset back = s.stream->position;
  while (ReadLine(s) == kOk) {
    if (Trimmed(s.line) == text) return true;
  }
  s.atEnd = false;
  (void)SeekToPosition(s.stream, back);
  return false;
}

Result Emit(ReaderState& s, uint16_t opWord, const engine::Payload& payload) {
  if (core::OpFileWriteItem(s.op, opWord, payload.data(), payload.size()) >= 0) return kOk;
  const Result r = core::OpFileGetError(s.op);
  // A failed write must not come back as success, so an error code of 0 is replaced.
  return r ? r : kErrInsufficientMemory;
}

// Moves from 16 to 256 colours the first time a higher index turns up. Later calls find the depth
// changed and do nothing.
Result UseFullPalette(ReaderState& s) {
  ImageHeader* h = s.header;
  if (h->bitsPerPixel != 4) return kOk;
  h->bitsPerPixel = 8;
  h->lastIndex = 255;
  return LoadDxfPalette(h);
}

Result EmitWord(ReaderState& s, GraphicalOp op, int value) {
  const uint16_t word = static_cast<uint16_t>(value);
  // The low byte goes first whatever the host's byte order: 0x0102 is written as 02 01.
  const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return Emit(s, engine::MakeOpWord(op), engine::Payload(bytes, bytes + 2));
}

const TableRecord* FindTableRecord(const ReaderState& s, const std::string& name, uint16_t kind) {
  // Records keep the first 33 characters of their names; so do the names looked up.
  const auto it = s.recordIndex.find(RecordKey(kind, name.substr(0, kMaxTableName)));
  // The pointer leads into s.records; ReadLayerPair copies the style from it before another record
  // is added.
  return it == s.recordIndex.end() ? nullptr : &s.records[it->second];
}

}  // namespace dxf

namespace {

using engine::ImageHeader;

dxf::ReaderFilterState* FilterState(ImageHeader* h) {
  return static_cast<dxf::ReaderFilterState*>(h->filterState);
}

}  // namespace

// Converts the whole drawing within this call. The filter state stays attached to src until
// CloseDxfReader, also when a later step fails, whereas the ReaderState lasts only for this call.
Result OpenDxfReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream || !src->opFile) return kErrInternal;
  auto* filter = NewFilterState<dxf::ReaderFilterState>();
  if (!filter) return kErrOutOfMemory;
  src->filterState = filter;
  std::copy(std::begin(dxf::kDeclaredOps), std::end(dxf::kDeclaredOps), filter->declared);
  src->declaredOps = filter->declared;
  src->flags = dxf::kReaderFlags;
  // Four bytes, so that the terminating zero is copied too.
  std::memcpy(src->tag, "DXF", 4);
  src->pitchX = src->pitchY = kDxfPitch;
  src->bitsPerPixel = 4;
  // Any palette already attached is released before LoadDxfColorTable runs, as clearing the
  // pointer alone would leak it.
  if (src->palette) (void)core::MemFree(src->palette);
  src->palette = nullptr;
  src->done = 0;
  if (Result r = LoadDxfColorTable(src)) return r;
  SetDxfPaletteFields(src);
  src->firstIndex = 0;
  src->lastIndex = 15;
  if (Result r = MakeDxfFontDictionary(src, static_cast<int16_t>(kDxfStyleFontCount - 1))) return r;
  auto* state = NewFilterState<dxf::ReaderState>();
  if (!state) return kErrOutOfMemory;
  state->header = src;
  state->stream = src->stream;
  state->op = src->opFile;
  const Result r = dxf::ReadDxfFile(*state);
  // Cleanup comes before the result is looked at, so a failed read releases the same things. The
  // contents go first because they are reached through state.
  dxf::FreeReading(*state);
  FreeFilterState(state);
  if (r == kOk) src->done = 1;
  return r;
}

// Opening has already converted everything, so there is only the done mark to set.
Result FinishDxfReader(ImageHeader* src) {
  if (!src) return kErrInternal;
  src->done = 1;
  return kOk;
}

Result CloseDxfReader(ImageHeader* src) {
  if (!src) return kOk;
  FreeDxfHeaderBlocks(src);
  if (auto* filter = FilterState(src)) {
    // The header's declaredOps points into the filter state, so it is detached before that memory
    // is freed. Clearing filterState lets a second close skip this block.
    DetachFromState(src, nullptr, filter->declared);
    FreeFilterState(filter);
    src->filterState = nullptr;
  }
  return kOk;
}

engine::FilterDriver dxfReaderDriver = {OpenDxfReader, FinishDxfReader, CloseDxfReader, ""};

}  // namespace krpls::formats
