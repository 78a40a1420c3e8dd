// The DXF reader's private state and the routines its three files share: the line and
// pair reading of dxf_reader.cpp, the section loop of dxf_sections.cpp and the entity
// conversion of dxf_entities.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result_codes.h"
#include "core/stream.h"
#include "engine/operators.h"

namespace krpls::core {
struct IFile;
struct IndexedFileHandle;
struct OpFile;
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::vector {
struct FontHeader;
}  // namespace krpls::vector

namespace krpls::formats::dxf {

using engine::FormatPoint;
using engine::ViewParameters3DRecord;

inline constexpr size_t kLineBytes = 300;  // a line holds at most 299 characters
inline constexpr int kSectionHeader = 5;
inline constexpr int kSectionTables = 6;
inline constexpr int kSectionBlocks = 7;
inline constexpr int kSectionEntities = 8;

// Table record kinds (flags) and the fixed-pitch and hidden bits.
inline constexpr uint16_t kKindLayer = 0x02;
inline constexpr uint16_t kKindLineType = 0x04;
inline constexpr uint16_t kKindStyle = 0x08;
inline constexpr uint16_t kKindUcs = 0x10;
inline constexpr uint16_t kRecordHidden = 0x01;
inline constexpr uint16_t kRecordFixedPitch = 0x40;

inline constexpr int16_t kColourByBlock = -31;
inline constexpr int kNoColour = -100;
inline constexpr uint16_t kSpaceModel = 0x322;
inline constexpr uint16_t kSpacePaper = 0x323;

// Entity gathering bounds: values beyond them are dropped.
inline constexpr size_t kMaxReals = 30;
inline constexpr size_t kMaxIntegers = 30;
inline constexpr size_t kMaxRecords = 30;
inline constexpr size_t kMaxStrings = 7;  // slot 0 is the entity name

enum class EntityKind : uint8_t {
  None,
  Line,
  Point,
  Circle,
  Arc,
  Trace,
  Solid,
  Text,
  Shape,
  Block,
  EndBlk,
  Insert,
  AttDef,
  Attrib,
  Polyline,
  Vertex,
  SeqEnd,
  Line3D,
  Face3D,
  Dimension,
  Viewport,
  EndSec,
  Later,  // an entity of a later version, skipped whole
};

[[nodiscard]] EntityKind KindOfEntity(const std::string& name);

struct TableRecord {
  std::string name;
  int16_t sectionId = 0;
  uint16_t flags = 0;
  int16_t lineStyle = 0;  // an LTYPE's op 29 value
};

// One value of an entity, in file order.
struct ValueRecord {
  int16_t code = 0;
  char type = 0;  // 'F', 'I' or 'S'
  uint8_t slot = 0;
};

struct Entity {
  std::string name;
  EntityKind kind = EntityKind::None;
  std::array<double, kMaxReals> reals{};
  std::array<int16_t, kMaxIntegers> integers{};
  std::array<std::string, kMaxStrings> strings{};
  std::array<ValueRecord, kMaxRecords> records{};
  size_t realCount = 0;
  size_t integerCount = 0;
  size_t stringCount = 1;
  size_t recordCount = 0;
  std::string layer;
  std::string lineType;
  int colour = 0;
  bool layerGiven = false;
  bool lineTypeGiven = false;
  bool colourGiven = false;
  bool styleGiven = false;
  bool byBlockLayer = false;
  bool thick = false;  // a LINE with a non-zero 39

  void Reset(const std::string& entityName);
  void AddReal(int16_t code, double value);
  void AddInteger(int16_t code, int16_t value);
  void AddString(int16_t code, const std::string& value);
  [[nodiscard]] double Real(const ValueRecord& r) const { return reals[r.slot]; }
  [[nodiscard]] int16_t Integer(const ValueRecord& r) const { return integers[r.slot]; }
  [[nodiscard]] const std::string& String(const ValueRecord& r) const { return strings[r.slot]; }
  // The number of a value record of either numeric type.
  [[nodiscard]] double Number(const ValueRecord& r) const {
    return r.type == 'F' ? reals[r.slot] : (r.type == 'I' ? integers[r.slot] : 0.0);
  }
};

struct PolylineState {
  bool open = false;
  bool closed = false;
  bool mesh = false;
  bool thick = false;
  bool widthsGiven = false;
  bool closedInN = false;
  double elevation = 0;
  double thickness = 0;
  double startWidth = 0;
  double endWidth = 0;
  int meshM = 0;
  int meshN = 0;
  std::vector<FormatPoint> points;
  std::vector<double> startWidths;
  std::vector<double> endWidths;
  std::vector<double> bulges;
};

// A block's content as far as replaying it costs: what it draws and what it places.
struct BlockCost {
  uint32_t entities = 0;
  std::vector<std::string> calls;
};

struct ReaderState {
  engine::ImageHeader* header = nullptr;
  core::Stream* stream = nullptr;
  core::OpFile* op = nullptr;
  std::string line;
  bool atEnd = false;
  std::vector<uint8_t> groupTypes;
  core::IndexedFileHandle* tables = nullptr;
  std::vector<TableRecord> records;
  std::unordered_map<std::string, size_t> recordIndex;  // kind letter + name
  bool layersPresent = false;
  int section = 0;

  // HEADER values.
  double polylineWidth = 0;
  double textSize = 1;
  double traceWidth = 0;
  std::array<double, 3> extMin{}, extMax{}, paperMin{}, paperMax{};
  std::array<double, 2> limMin{}, limMax{};
  double pointSize = 0;
  int pointMode = 0;
  int fillMode = 0;
  int angularUnits = 0;
  std::array<double, 3> viewDirection{};
  bool viewDirectionGiven = false;
  double viewSize = 0;
  std::array<double, 3> viewTarget{};
  bool viewTargetGiven = false;
  double viewHeight = 0;
  double viewAspect = 0;

  std::array<double, 3> boxMin{1e15, 1e15, 1e15};
  std::array<double, 3> boxMax{-1e15, -1e15, -1e15};
  bool extentsFromEntities = true;
  bool threeD = false;
  bool proportional = true;
  std::optional<ViewParameters3DRecord> viewTransform;

  core::IFile* fontFile = nullptr;  // the measuring font's file
  vector::FontHeader* font = nullptr;
  double textWidthFactor = 1.0;
  int16_t nextFontId = 17;
  int16_t penColour = 7;
  EntityKind previousKind = EntityKind::None;
  FormatPoint lastPoint{};

  // Attribute cache of the section being read.
  std::string lastLayer;
  std::string lastLineType;
  std::string lastStyle;
  int lastColour = kNoColour;
  bool previousColourGiven = false;
  bool previousLineTypeGiven = false;

  // Object coordinate systems and paper space.
  std::optional<ViewParameters3DRecord> pending;
  bool pendingInsert = false;
  bool pendingUntilSeqEnd = false;
  std::optional<ViewParameters3DRecord> paperScale;
  std::optional<ViewParameters3DRecord> identity;
  uint16_t spaceMark = 0;

  PolylineState polyline;
  bool blockOpen = false;
  std::string currentBlock;
  std::map<std::string, BlockCost> blocks;
  std::map<std::pair<std::string, int>, uint64_t> blockCostMemo;
  uint64_t replayed = 0;
  bool laterEntitiesSkipped = false;
  // An ENTITIES section the file ends inside: where the last finished entity ends, from
  // the start of the file.
  bool entitiesCut = false;
  core::StreamOffset fileStart = 0;
  core::StreamOffset wholeEnd = 0;
};

// --- Lines and pairs (dxf_reader.cpp) ---

// The next line into state.line: 0, or -256 at the end of the data, or the stream's error.
[[nodiscard]] Result ReadLine(ReaderState& s);
// Group code (*code) and value line (state.line). 0; -256 at the end of the data; -1003
// for a group-code line that is no number.
[[nodiscard]] Result ReadPair(ReaderState& s, int* code);
// The type letter of a group code; 0 for codes outside 0 to 998.
[[nodiscard]] char GroupType(const ReaderState& s, int code);
// The value line as a real or an integer (held to 16 bits); 0 when it is no number.
[[nodiscard]] double LineReal(const ReaderState& s);
[[nodiscard]] int16_t LineInteger(const ReaderState& s);
// The line without surrounding blanks.
[[nodiscard]] std::string Trimmed(const std::string& text);
// Whether a line that equals text exists from here on; when not, the stream is back where
// it was. true leaves the stream after that line.
[[nodiscard]] bool FindDxfLine(ReaderState& s, const char* text);

// The 256-colour palette instead of the 16-colour table, once a colour above 15 is used.
[[nodiscard]] Result UseFullPalette(ReaderState& s);

// Writes one item to the picture.
[[nodiscard]] Result Emit(ReaderState& s, uint16_t opWord, const engine::Payload& payload);
[[nodiscard]] Result EmitWord(ReaderState& s, engine::GraphicalOp op, int value);

// --- Tables (dxf_reader.cpp) ---

[[nodiscard]] const TableRecord* FindTableRecord(const ReaderState& s, const std::string& name,
                                                 uint16_t kind);

// --- Sections (dxf_sections.cpp) ---

[[nodiscard]] Result ReadDxfBlocks(ReaderState& s);
[[nodiscard]] Result ReadDxfEntities(ReaderState& s);
// x' = x m0 + y m3 + z m6 ...: a point through a record as p x M.
[[nodiscard]] FormatPoint TransformDxfPoint(const ViewParameters3DRecord& record, FormatPoint p);

// --- Entities (dxf_entities.cpp) ---

// 0, 1 when an item could not be made, or an error that ends the reading (a polyline
// buffer that cannot grow, a placement beyond the replay bound).
[[nodiscard]] Result ConvertDxfEntity(ReaderState& s, const Entity& e);
// out = M p, the inverse of the object transform for orthonormal records.
[[nodiscard]] FormatPoint DxfWorldToObject(const ViewParameters3DRecord& record, FormatPoint p);
// Degrees as 1/65536 turn, truncated, in 16 bits.
[[nodiscard]] uint16_t DegreesToAngle(double degrees);
// Widens the drawing's box by a point (z only in a three-dimensional drawing).
void WidenBox(ReaderState& s, double x, double y);
// Frees the polyline buffers.
void ClearPolyline(ReaderState& s);

}  // namespace krpls::formats::dxf
