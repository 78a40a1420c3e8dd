// The BLOCKS and ENTITIES sections of the DXF reader: the pairs of one entity at a time,
// its layer, line type, colour and style as operators, object coordinate systems and
// paper space, then the entity's conversion.
#include <strings.h>
#include <cmath>

#include "core/opfile.h"
#include "engine/image_header.h"
#include "formats/drawing/dxf_common.h"
#include "formats/drawing/dxf_reader_state.h"
#include "formats/filter_helpers.h"
#include "vector/fixed16.h"

namespace krpls::formats::dxf {
namespace {

using engine::GraphicalOp;

// A direction whose x and y both stay below this limit counts as near the Z axis. Crossing it with
// Z would give a vector close to zero, so BeginDxfExtrusion starts from Y instead.
constexpr double kArbitraryAxisLimit = 1.0 / 64.0;
constexpr int16_t kMaxLineTypeByBlock = -31;

// The defaults are the world Z direction, so a component the file leaves out keeps its usual
// value.
struct Extrusion {
  double x = 0;
  double y = 0;
  double z = 1;
};

Result WriteTransform(ReaderState& s, const ViewParameters3DRecord& record) {
  engine::Payload payload;
  Result r = engine::BuildViewParameters3D(record, &payload);
  return r ? r : Emit(s, engine::MakeOpWord(GraphicalOp::ViewParameters3D), payload);
}

// Ends a pending object coordinate system.
Result EndPendingTransform(ReaderState& s) {
  // Callers need not check first: with nothing in force this writes nothing.
  if (!s.pending) return kOk;
  // The closing record is the opening one with another operation in scale[0]. It must match how
  // the system was set, which is why pendingInsert is kept beside the record.
  ViewParameters3DRecord end = *s.pending;
  end.scale[0] = static_cast<float>(s.pendingInsert ? engine::kViewRemoveExtraTransform
                                                    : engine::kViewViewTransformOff);
  // Cleared before the write, so a failed write is not followed by a second attempt to end the
  // same system.
  s.pending.reset();
  return WriteTransform(s, end);
}

// The order of the operands sets the sign: (0,1,0) x (0,0,1) gives (1,0,0), and swapped it gives
// (-1,0,0).
std::array<double, 3> Cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

void NormaliseInPlace(std::array<double, 3>* v) {
  const double length = std::sqrt((*v)[0] * (*v)[0] + (*v)[1] * (*v)[1] + (*v)[2] * (*v)[2]);
  // A zero vector, or one whose length overflows, stays as it is instead of being divided into
  // NaNs.
  if (length > 0 && std::isfinite(length)) {
    for (double& c : *v) c /= length;
  }
}

// The arbitrary axis algorithm: the object coordinate system of an extrusion direction.
Result BeginDxfExtrusion(ReaderState& s, EntityKind kind, const Extrusion& e) {
  // A new direction while one is in force ends the old one first.
  if (Result r = EndPendingTransform(s)) return r;
  std::array<double, 3> n{e.x, e.y, e.z};
  NormaliseInPlace(&n);
  // For n = (0,0,-1), w is (0,1,0), which gives ax = (-1,0,0) and ay = (0,1,0): the object's X
  // axis runs backwards. For n = (1,0,0), w is (0,0,1), which gives ax = (0,1,0) and ay = (0,0,1).
  const std::array<double, 3> w =
      std::fabs(n[0]) >= kArbitraryAxisLimit || std::fabs(n[1]) >= kArbitraryAxisLimit
          ? std::array<double, 3>{0, 0, 1}
          : std::array<double, 3>{0, 1, 0};
  std::array<double, 3> ax = Cross(w, n);
  NormaliseInPlace(&ax);
  std::array<double, 3> ay = Cross(n, ax);
  NormaliseInPlace(&ay);
  ViewParameters3DRecord record{};
  // The axes form the rows because points multiply from the left: an object point becomes x ax + y
  // ay + z n, as in TransformDxfPoint.
  const std::array<double, 3>* rows[3] = {&ax, &ay, &n};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col)
      record.matrix[row * 3 + col] = vector::NarrowToFloat((*rows[row])[col]);
  }
  const bool insert = kind == EntityKind::Insert;
  record.scale[0] =
      static_cast<float>(insert ? engine::kViewSetExtraTransform : engine::kViewSetViewTransform);
  if (Result r = WriteTransform(s, record)) return r;
  // Noted only after the write has succeeded, so there is never an end without a beginning.
  s.pending = record;
  s.pendingInsert = insert;
  // A polyline's system must also cover the vertices that follow as entities of their own, so it
  // lasts until SEQEND.
  s.pendingUntilSeqEnd = kind == EntityKind::Polyline;
  return kOk;
}

ViewParameters3DRecord IdentityRecord() {
  ViewParameters3DRecord record{};
  record.matrix[0] = record.matrix[4] = record.matrix[8] = 1;
  record.scale[0] = static_cast<float>(engine::kViewSetViewTransform);
  return record;
}

// Code 67: paper space for a value other than 0, model space for 0.
Result SwitchSpace(ReaderState& s, int16_t value) {
  if (value != 0) {
    // The scale is worked out only while no space has been marked yet, and only when both extents
    // have a positive width, which also keeps the division valid. A model 100 wide over a paper 10
    // wide gives a factor of 10.
    if (s.spaceMark == 0 && s.extMax[0] > s.extMin[0] && s.paperMax[0] > s.paperMin[0]) {
      ViewParameters3DRecord scale{};
      scale.matrix[0] =
          vector::NarrowToFloat((s.extMax[0] - s.extMin[0]) / (s.paperMax[0] - s.paperMin[0]));
      const double paperY = s.paperMax[1] - s.paperMin[1];
      // A paper box without height keeps y unscaled instead of dividing by zero.
      scale.matrix[4] =
          vector::NarrowToFloat(paperY != 0 ? (s.extMax[1] - s.extMin[1]) / paperY : 1.0);
      scale.matrix[8] = 1;
      scale.origin = {vector::NarrowToFloat(s.paperMin[0]), vector::NarrowToFloat(s.paperMin[1]),
                      0};
      scale.offset = {vector::NarrowToFloat(s.extMin[0]), vector::NarrowToFloat(s.extMin[1]), 0};
      scale.scale[0] = static_cast<float>(engine::kViewSetViewTransform);
      s.paperScale = scale;
      // Set together with the paper scale, so a return to model space writes a transform only when
      // there is a paper scale to undo.
      s.identity = IdentityRecord();
    }
    // Many entities in a row may carry the same 67; only a change of space writes anything.
    if (s.spaceMark == kSpacePaper) return kOk;
    s.spaceMark = kSpacePaper;
    return s.paperScale ? WriteTransform(s, *s.paperScale) : kOk;
  }
  if (s.spaceMark == kSpaceModel) return kOk;
  s.spaceMark = kSpaceModel;
  return s.identity ? WriteTransform(s, *s.identity) : kOk;
}

// A layer the tables do not hold counts as visible.
bool IsDxfLayerVisible(const ReaderState& s, const std::string& layer) {
  const TableRecord* record = FindTableRecord(s, layer, kKindLayer);
  return !record || !(record->flags & kRecordHidden);
}

// A style the tables do not hold counts as proportional.
bool IsDxfStyleProportional(const ReaderState& s, const std::string& style) {
  const TableRecord* record = FindTableRecord(s, style, kKindStyle);
  return !record || (record->flags & kRecordFixedPitch) != kRecordFixedPitch;
}

// A name the tables hold is applied by copying its recorded operators into the picture; the rest
// of the routine chooses defaults for names they do not hold.
Result ApplyDxfTableEntry(ReaderState& s, const std::string& name, uint16_t kind) {
  // Tested before the lookup, so a table record of this name is never used.
  if (kind == kKindLineType && name == "BYBLOCK") {
    return EmitWord(s, GraphicalOp::LineStyle, kMaxLineTypeByBlock);
  }
  if (const TableRecord* record = FindTableRecord(s, name, kind)) {
    const Result r = core::CopySectionToOpFile(s.tables, record->sectionId, s.op);
    return r == 1 ? kOk : r;
  }
  // A line type or style that the tables do not hold leaves the layer's colour alone.
  if (kind == kKindLineType) {
    int16_t style = 0;
    // This depends on lastLayer, so the layer has to be applied before the line type, the order
    // ApplyAttributes keeps.
    if (name == "BYLAYER") {
      if (const TableRecord* layer = FindTableRecord(s, s.lastLayer, kKindLayer))
        style = layer->lineStyle;
    }
    return EmitWord(s, GraphicalOp::LineStyle, style);
  }
  if (kind == kKindStyle) return EmitWord(s, GraphicalOp::SelectFont, 0);
  // Only an unknown layer comes this far; it gets colour 7 and line style 0.
  s.penColour = 7;
  if (Result r = EmitWord(s, GraphicalOp::PenColorIndex, 7)) return r;
  return EmitWord(s, GraphicalOp::LineStyle, 0);
}

// Makes the next entity write its attributes again even if they equal the last ones. The text
// style is not included; ReadSection clears it once per section.
void EmptyAttributeCache(ReaderState& s) {
  s.lastLayer.clear();
  s.lastLineType.clear();
  s.lastColour = kNoColour;
}

// The order is layer, line type, colour. A layer brings its own colour and line style, so once it
// has been written the entity's own values must follow again even if the cache already holds them.
// After a line with colour 1, a line on the same layer without a colour has the layer written
// again, which removes the 1.
Result ApplyAttributes(ReaderState& s, const Entity& e, bool applyLayer) {
  bool layerApplied = false;
  // An entity without its own colour or line type after one with them gets the layer's
  // again; an explicit colour after the layer's needs only its op 16.
  if (applyLayer && e.layerGiven &&
      (strcasecmp(e.layer.c_str(), s.lastLayer.c_str()) != 0 ||
       (s.previousColourGiven && !e.colourGiven) ||
       (s.previousLineTypeGiven && !e.lineTypeGiven))) {
    if (Result r = ApplyDxfTableEntry(s, e.layer, kKindLayer)) return r;
    s.lastLayer = e.layer;
    layerApplied = true;
  }
  if (e.lineTypeGiven && (e.lineType != s.lastLineType || layerApplied)) {
    if (Result r = ApplyDxfTableEntry(s, e.lineType, kKindLineType)) return r;
    s.lastLineType = e.lineType;
  }
  const bool colour = e.colourGiven && !(s.section == kSectionBlocks && e.colour == 0);
  if (colour && (e.colour != s.lastColour || layerApplied)) {
    // The index lies outside the 16-colour table, so the larger palette has to be in place before
    // the operator refers to it.
    if (e.colour > 15) {
      if (Result r = UseFullPalette(s)) return r;
    }
    s.penColour = static_cast<int16_t>(e.colour);
    if (Result r = EmitWord(s, GraphicalOp::PenColorIndex, e.colour)) return r;
    if (s.fillMode) {
      if (Result r = EmitWord(s, GraphicalOp::FillColorIndex, e.colour)) return r;
    }
    s.lastColour = e.colour;
  }
  // Kept for the next entity, which needs them to decide whether the layer must be restored.
  s.previousColourGiven = e.colourGiven;
  s.previousLineTypeGiven = e.lineTypeGiven;
  return kOk;
}

// A converted entity's answer: 1 (an item not made) abandons only that entity.
Result Convert(ReaderState& s, const Entity& e) {
  const Result r = ConvertDxfEntity(s, e);
  return r == 1 ? kOk : r;
}

// Runs when the next entity's name has been read, so all pairs of this one are gathered.
Result FinishEntity(ReaderState& s, const Entity& e) {
  // Nothing was gathered for such an entity, so it has no system of its own to end.
  if (e.kind == EntityKind::Later || e.kind == EntityKind::None) {
    s.previousKind = e.kind;
    return kOk;
  }
  const bool blocks = s.section == kSectionBlocks;
  const bool blockEntity = blocks && (e.kind == EntityKind::Block || e.kind == EntityKind::Insert ||
                                      e.kind == EntityKind::EndBlk);
  // In BLOCKS, the entities that open, close and place blocks are handled whatever their layer; a
  // hidden layer on an ENDBLK must not stop the block from being closed. Layer 0 content has no
  // layer name here and is taken as visible.
  const bool visible = blockEntity || (blocks && e.byBlockLayer) || IsDxfLayerVisible(s, e.layer);
  // A BLOCK is converted ahead of its attributes, so these come after what its conversion writes;
  // other entities need their attributes first.
  if (blocks && e.kind == EntityKind::Block) {
    if (Result r = Convert(s, e)) return r;
  }
  // Vertices and SEQEND draw with the attributes of their polyline.
  const bool attributes = e.kind != EntityKind::Vertex && e.kind != EntityKind::SeqEnd && visible &&
                          (blocks || e.layerGiven);
  if (attributes) {
    if (Result r = ApplyAttributes(s, e, !blockEntity)) return r;
  }
  if (visible && !(blocks && e.kind == EntityKind::Block)) {
    if (Result r = Convert(s, e)) return r;
  } else {
    // No conversion runs for a hidden entity, so its kind is noted here.
    s.previousKind = e.kind;
  }
  // The system ends with the entity that set it, even a hidden one, because GatherPair has already
  // written its beginning.
  if (s.pending && (!s.pendingUntilSeqEnd || e.kind == EntityKind::SeqEnd)) {
    if (Result r = EndPendingTransform(s)) return r;
  }
  // What a placed block draws can change the attributes, so the cache no longer tells what is in
  // force.
  if (e.kind == EntityKind::Insert || e.kind == EntityKind::Dimension) EmptyAttributeCache(s);
  return kOk;
}

// One value pair of the entity being gathered.
Result GatherPair(ReaderState& s, Entity& e, Extrusion& extrusion, int code) {
  const bool entities = s.section == kSectionEntities;
  switch (GroupType(s, code)) {
    case 'F': {
      // A viewport's numbers must not widen the drawing's box.
      if (entities && e.kind == EntityKind::Viewport) return kOk;
      const double v = LineReal(s);
      if (e.kind == EntityKind::Line && code == 39 && v != 0) e.thick = true;
      // Always gathered: header extents that miss the entities give way to their box.
      if (entities) {
        // Codes 10, 11 and so on are x, the twenties y and the thirties z. A radius in code 40
        // gives -1 and leaves the box alone.
        const int axis = code >= 10 && code <= 19
                             ? 0
                             : (code >= 20 && code <= 29 ? 1 : (code >= 30 && code <= 39 ? 2 : -1));
        if (axis >= 0 && (axis < 2 || s.threeD)) {
          if (v > s.boxMax[axis]) s.boxMax[axis] = v;
          if (v < s.boxMin[axis]) s.boxMin[axis] = v;
        }
      }
      e.AddReal(static_cast<int16_t>(code), v);
      return kOk;
    }
    case 'I': {
      // Of a vertex's integers only the flags in 70 matter, so a 62 or 67 on a vertex has no
      // effect.
      if (e.kind == EntityKind::SeqEnd || (e.kind == EntityKind::Vertex && code != 70)) return kOk;
      const int16_t v = LineInteger(s);
      if (code == 62) {
        // 256 is BYLAYER, and colours beyond the table take the layer's too.
        if (v < 0 || v > 255) return kOk;
        // Colour 0 means by block. Inside a definition it becomes the marker value; in ENTITIES
        // there is no block to take it from, so the layer's colour stands.
        if (v == 0 && !entities) {
          e.colour = kColourByBlock;
          e.colourGiven = true;
        } else if (v != 0) {
          e.colour = v;
          e.colourGiven = true;
        }
        return kOk;
      }
      // Acts at once instead of being stored. The previous entity is already finished, so the
      // transform falls between the two.
      if (entities && code == 67) return SwitchSpace(s, v);
      e.AddInteger(static_cast<int16_t>(code), v);
      return kOk;
    }
    case 'S': {
      if (e.kind == EntityKind::Vertex || e.kind == EntityKind::SeqEnd) return kOk;
      if (code == 6) {
        e.lineType = s.line;
        e.lineTypeGiven = true;
        return kOk;
      }
      if (code == 8) {
        // Layer 0 inside a definition takes its look from the insert, so by-block colour and line
        // type are set as if the entity had given them. A later 6 replaces the line type.
        if (!entities && s.line == "0") {
          e.colour = kColourByBlock;
          e.colourGiven = true;
          e.lineType = "BYBLOCK";
          e.lineTypeGiven = true;
          e.byBlockLayer = true;
        } else {
          e.layer = s.line;
          e.layerGiven = true;
        }
        return kOk;
      }
      if (code == 7) {
        e.styleGiven = true;
        // The style is written while the entity is still being gathered, and only when it changes.
        // The name is then stored as a string too, unlike codes 6 and 8.
        if (s.line != s.lastStyle) {
          s.lastStyle = s.line;
          if (Result r = ApplyDxfTableEntry(s, s.line, kKindStyle)) return r;
          s.proportional = IsDxfStyleProportional(s, s.line);
        }
      }
      e.AddString(static_cast<int16_t>(code), s.line);
      return kOk;
    }
    case 'U': {
      // A line's end points are world coordinates, so its extrusion matters only with a thickness.
      // This relies on code 39 coming before 210.
      if (e.kind == EntityKind::Line && !e.thick) return kOk;
      const double v = LineReal(s);
      if (code == 210) extrusion.x = v;
      if (code == 220) extrusion.y = v;
      // Code 230 completes the direction and triggers the work, so 210 and 220 must come before
      // it.
      if (code != 230) return kOk;
      extrusion.z = v;
      // The default direction needs no system unless an older one is in force, which it then has
      // to replace.
      if (!s.pending && extrusion.x == 0 && extrusion.y == 0 && extrusion.z == 1) return kOk;
      return BeginDxfExtrusion(s, e.kind, extrusion);
    }
    default:
      return kOk;
  }
}

Result WriteInitialAttributes(ReaderState& s) {
  if (Result r = EmitWord(s, GraphicalOp::SelectFont, 0)) return r;
  if (Result r = EmitWord(s, GraphicalOp::FillStyle, engine::kFillHollow)) return r;
  engine::Payload width;
  if (Result r = engine::BuildLineWidth(engine::kFormatF32, 0.0, &width)) return r;
  if (Result r = Emit(s, 0x3011, width)) return r;
  s.penColour = 7;
  if (Result r = EmitWord(s, GraphicalOp::PenColorIndex, 7)) return r;
  return EmitWord(s, GraphicalOp::LineStyle, 0);
}

// Each code 0 pair finishes the entity before it and starts the next, so ENDSEC also completes the
// last one.
Result ReadSection(ReaderState& s, int section, const char* name) {
  s.section = section;
  // A file without this section is accepted, and the stream stays where it was.
  if (!FindDxfLine(s, name)) return kOk;
  if (section == kSectionEntities) {
    if (Result r = WriteInitialAttributes(s)) return r;
  }
  EmptyAttributeCache(s);
  s.lastStyle.clear();
  s.previousColourGiven = s.previousLineTypeGiven = false;
  Entity e;
  Extrusion extrusion;
  bool first = true;
  bool finished = false;  // an entity of this section has been finished
  for (;;) {
    if (Aborted(s.header)) return kErrUserAbort;
    int code = 0;
    // Taken before the pair is read: if the pair starts a new entity, this is exactly where the
    // finished one ends.
    const core::StreamOffset pairStart = s.stream->position;
    Result r = ReadPair(s, &code);
    // Entities cut short keep those finished before the cut; the one being gathered is
    // dropped. A cut with nothing drawn, or in BLOCKS, refuses the file.
    if (r == kErrEndOfFile && section == kSectionEntities && finished) {
      s.entitiesCut = true;
      return kOk;
    }
    if (r == kErrEndOfFile) return kErrUnexpectedEnd;
    if (r) return r;
    // Comments and codes beyond the table: the value line is dropped.
    if (code < 0 || code >= 999) continue;
    if (GroupType(s, code) != 'E') {
      if (e.kind == EntityKind::Later || first) continue;
      if (Result g = GatherPair(s, e, extrusion, code)) return g;
      continue;
    }
    if (!first) {
      if (Result f = FinishEntity(s, e)) return f;
      finished = true;
      s.wholeEnd = pairStart;
    }
    first = false;
    const std::string entityName = Trimmed(s.line);
    e.Reset(entityName);
    extrusion = {};
    if (e.kind == EntityKind::Later) s.laterEntitiesSkipped = true;
    if (e.kind == EntityKind::EndSec) break;
    // Each definition must write all its attributes itself, since it is replayed away from the
    // definitions before it.
    if (section == kSectionBlocks && e.kind == EntityKind::Block) EmptyAttributeCache(s);
  }
  // A last block without its ENDBLK still gets its closing operator.
  if (section == kSectionBlocks && s.blockOpen) {
    s.blockOpen = false;
    if (Result r = WriteOpItem(s.header, GraphicalOp::EndSubPicture, nullptr, 0)) return r;
  }
  return kOk;
}

}  // namespace

// The comparison is exact and case-sensitive. Any other name gives Later, whose pairs ReadSection
// drops; None is never returned.
EntityKind KindOfEntity(const std::string& name) {
  static const std::pair<const char*, EntityKind> kNames[] = {
      {"LINE", EntityKind::Line},           {"POINT", EntityKind::Point},
      {"CIRCLE", EntityKind::Circle},       {"ARC", EntityKind::Arc},
      {"TRACE", EntityKind::Trace},         {"SOLID", EntityKind::Solid},
      {"TEXT", EntityKind::Text},           {"SHAPE", EntityKind::Shape},
      {"BLOCK", EntityKind::Block},         {"ENDBLK", EntityKind::EndBlk},
      {"INSERT", EntityKind::Insert},       {"ATTDEF", EntityKind::AttDef},
      {"ATTRIB", EntityKind::Attrib},       {"POLYLINE", EntityKind::Polyline},
      {"VERTEX", EntityKind::Vertex},       {"SEQEND", EntityKind::SeqEnd},
      {"3DLINE", EntityKind::Line3D},       {"3DFACE", EntityKind::Face3D},
      {"DIMENSION", EntityKind::Dimension}, {"VIEWPORT", EntityKind::Viewport},
      {"ENDSEC", EntityKind::EndSec}};
  for (const auto& [text, kind] : kNames) {
    if (name == text) return kind;
  }
  return EntityKind::Later;
}

void Entity::Reset(const std::string& entityName) {
  name = entityName;
  kind = KindOfEntity(entityName);
  strings[0] = entityName;
  // Only the counts go back; old values stay in the arrays, so readers must go by recordCount.
  realCount = integerCount = recordCount = 0;
  // Slot 0 holds the name, which leaves six strings for values.
  stringCount = 1;
  layer.clear();
  lineType.clear();
  colour = 0;
  layerGiven = lineTypeGiven = colourGiven = styleGiven = byBlockLayer = thick = false;
}

void Entity::AddReal(int16_t code, double value) {
  // The record list is shared by all types: 20 reals and 10 integers fill it, and the next value
  // is dropped although real slots remain.
  if (realCount == kMaxReals || recordCount == kMaxRecords) return;
  reals[realCount] = value;
  records[recordCount++] = {code, 'F', static_cast<uint8_t>(realCount++)};
}

void Entity::AddInteger(int16_t code, int16_t value) {
  if (integerCount == kMaxIntegers || recordCount == kMaxRecords) return;
  integers[integerCount] = value;
  records[recordCount++] = {code, 'I', static_cast<uint8_t>(integerCount++)};
}

void Entity::AddString(int16_t code, const std::string& value) {
  if (stringCount == kMaxStrings || recordCount == kMaxRecords) return;
  strings[stringCount] = value;
  records[recordCount++] = {code, 'S', static_cast<uint8_t>(stringCount++)};
}

Result ReadDxfBlocks(ReaderState& s) {
  return ReadSection(s, kSectionBlocks, "BLOCKS");
}

Result ReadDxfEntities(ReaderState& s) {
  Result r = ReadSection(s, kSectionEntities, "ENTITIES");
  // A polyline without SEQEND, or an entity cut off after its 230, leaves its system in force; it
  // is ended here.
  if (!r) r = EndPendingTransform(s);
  return r;
}

// Uses only the 3 by 3 matrix, not origin, offset or scale. With the rows of extrusion (0,0,-1),
// the point (2,3,0) becomes (-2,3,0).
FormatPoint TransformDxfPoint(const ViewParameters3DRecord& m, FormatPoint p) {
  return {p.x * m.matrix[0] + p.y * m.matrix[3] + p.z * m.matrix[6],
          p.x * m.matrix[1] + p.y * m.matrix[4] + p.z * m.matrix[7],
          p.x * m.matrix[2] + p.y * m.matrix[5] + p.z * m.matrix[8]};
}

}  // namespace krpls::formats::dxf
