// The Windows metafile reader's objects: pens, brushes, fonts, palettes, pattern
// brushes and regions in the object table, and what selecting each writes.
#include "formats/metafile/wmf_interpreter.h"

#include <algorithm>
#include <cmath>

#include "vector/fonts/truetype_font.h"

namespace krpls::formats::wmf_reading {

// --- Objects ---

// Entries below firstFree_ are all taken, so creates in a row do not scan the table
// again from its start.
int Interpreter::FindFreeWmfObject() const {
  for (size_t i = firstFree_; i < table_.size(); ++i) {
    if (table_[i].type == kTypeFree) return static_cast<int>(i);
  }
  return static_cast<int>(table_.size());
}

// Turns an index from the file into a table slot, or null when it is negative or past the end.
// Create relies on this too: for a full table FindFreeWmfObject returns the table's size, which
// lands here as null.
WmfObjectEntry* Interpreter::Entry(int index) {
  return index >= 0 && static_cast<size_t>(index) < table_.size() ? &table_[index] : nullptr;
}

// A full table drops the object, as the player fails the create.
void Interpreter::Create(WmfObjectEntry entry) {
  const int index = FindFreeWmfObject();
  // The slot about to be filled may stand as firstFree_, because the next scan passes over it once
  // its type is set. Nothing below it is free, so the rule for firstFree_ holds.
  firstFree_ = static_cast<size_t>(index);
  lastNamedIndex_ = index;
  if (WmfObjectEntry* e = Entry(index)) {
    // The type is read before the entry is moved from. CreateRegion later looks up this index for
    // its fill colour.
    if (entry.type == kTypeBrush) lastBrush_ = index;
    *e = std::move(entry);
  }
}

// A placeholder for a create that failed. It still takes a slot, because metafile records name
// objects by slot number and a missing entry would shift the objects created after it.
WmfObjectEntry Unusable() {
  WmfObjectEntry e;
  e.type = kTypeUnusable;
  return e;
}

void Interpreter::CreatePen(const Record& r) {
  // Ten bytes hold the style word, the width as a point of two words, and the four-byte colour
  // starting at word 3.
  if (r.params.size() < 10) return Create(Unusable());
  WmfObjectEntry e;
  e.type = kTypePen;
  e.style = wmf::ParamShort(r, 0);
  e.width = wmf::ParamShort(r, 1);
  if (e.width == 0) e.width = 1;
  // A null pen takes the background colour current at its creation, not at its selection.
  e.colour = e.style == kNullPen ? s_.backgroundColour : ColourAt(r, 3);
  Create(std::move(e));
}

void Interpreter::CreateBrush(const Record& r) {
  if (r.params.size() < 8) return Create(Unusable());
  WmfObjectEntry e;
  e.type = kTypeBrush;
  e.style = wmf::ParamShort(r, 0);
  e.colour = ColourAt(r, 1);
  e.hatch = wmf::ParamShort(r, 3);
  Create(std::move(e));
}

// Tenths of a degree as 1/65536 turns.
int16_t TurnsOfTenths(int16_t tenths) {
  // 900 tenths become 90 degrees and 16384, a quarter turn. 2700 become 49152, beyond a signed
  // 16-bit value, hence the wrap.
  return WrapToShort(static_cast<int64_t>((tenths / 10) * (65536.0 / 360)));
}

void Interpreter::CreateFont(const Record& r) {
  if (r.params.size() < 18) return Create(Unusable());
  const auto& p = r.params;
  WmfObjectEntry e;
  e.type = kTypeFont;
  const int32_t recordHeight = wmf::ParamShort(r, 0);
  int32_t height = std::abs(recordHeight);
  // Without a height the font gets a 25th of the window's height, rounded: an extent of 1000 gives
  // 1012 / 25 = 40.
  if (height == 0) height = (s_.window.winExtY + 12) / 25;
  int32_t width = std::abs(int32_t{wmf::ParamShort(r, 1)});
  // A zero width follows the height if the record gave one. If both are zero it is an 80th of the
  // window's width, rounded: 640 gives 680 / 80 = 8.
  if (width == 0) width = recordHeight != 0 ? wmf::NaturalFontWidth(height) : (s_.window.winExtX + 40) / 80;
  e.height = MapWmfHeight(height);
  e.width = MapWmfWidth(width);
  e.escapement = TurnsOfTenths(wmf::ParamShort(r, 2));
  e.orientation = TurnsOfTenths(wmf::ParamShort(r, 3));
  e.underline = p[11];
  e.face = FaceOf(p.subspan(18));
  // This runs before MatchWmfFont, which looks the face up in the font list. On failure result_ is
  // set and no object is created.
  if (vector::CompleteScreenFonts(src_) != kOk) {
    result_ = kErrInsufficientMemory;
    return;
  }
  // At most 32 bytes of the name are passed. The size test at the top keeps the subtraction from
  // wrapping, and a record of exactly 18 bytes gives an empty name.
  e.fontId = MatchWmfFont(src_, p.subspan(18, std::min<size_t>(32, p.size() - 18)), p[13], p[17],
                          wmf::ParamShort(r, 4), p[10]);
  Create(std::move(e));
}

void Interpreter::CreatePalette(const Record& r) {
  WmfObjectEntry e;
  e.type = kTypePalette;
  // The count is held to the entries the record has room for.
  const size_t room = r.params.size() >= 4 ? (r.params.size() - 4) / 4 : 0;
  // A record that claims 16 entries but has 24 bytes has room for (24 - 4) / 4 = 5, so 5 are read.
  // One too short for any entry still creates an empty palette and takes its slot.
  const size_t count = std::min<size_t>({wmf::ParamWord(r, 1), room, 256});
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = r.params.data() + 4 + 4 * i;
    e.colours.push_back({entry[0], entry[1], entry[2]});
  }
  Create(std::move(e));
}

// Packed rows (bit 7 first) as an op-48 run table: from each row's start, runs of set
// and of clear bits in turn; empty runs of clear bits are left out.
RunTable PatternBitsToRuns(const std::vector<uint8_t>& packed, int16_t rows, int16_t columns) {
  auto table = std::make_shared<std::vector<uint8_t>>();
  core::ByteWriter out(*table);
  out.PutI16Le(rows);
  out.PutI16Le(columns);
  // Holds the place of the count, which is patched into bytes 4 and 5 once the runs are known.
  out.PutU16Le(0);
  const size_t rowBytes = (static_cast<size_t>(columns) + 7) / 8;
  auto bit = [&](size_t row, size_t column) {
    return (packed[row * rowBytes + column / 8] >> (7 - column % 8)) & 1;
  };
  // Starting at 1 makes the stored count one more than the number of runs.
  size_t count = 1;
  for (size_t row = 0; row < static_cast<size_t>(rows); ++row) {
    size_t j = 0;
    while (j < static_cast<size_t>(columns)) {
      size_t set = 0;
      while (j < static_cast<size_t>(columns) && bit(row, j)) ++set, ++j;
      // Written even when zero, so that each row opens with a set run and the reader can tell the
      // two kinds apart. A row of 8 columns holding 0x3C gives 0, 2, 4, 2.
      out.PutU16Le(static_cast<uint16_t>(set));
      ++count;
      size_t clear = 0;
      while (j < static_cast<size_t>(columns) && !bit(row, j)) ++clear, ++j;
      if (clear) out.PutU16Le(static_cast<uint16_t>(clear)), ++count;
    }
  }
  if (table->size() > engine::kMaxPayloadBytes) return nullptr;
  (*table)[4] = static_cast<uint8_t>(count);
  (*table)[5] = static_cast<uint8_t>(count >> 8);
  return table;
}

// Rows of a 1-bit bitmap in the record, inverted, as packed rows for the run table.
RunTable PatternOf(std::span<const uint8_t> bits, int32_t width, int32_t height, size_t stride) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256) return nullptr;
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  // The first test also rules out a zero stride before the division, since rowBytes is at least 1
  // here. Together they keep the copy below inside the record.
  if (stride < rowBytes || bits.size() / stride < static_cast<size_t>(height)) return nullptr;
  std::vector<uint8_t> packed(rowBytes * static_cast<size_t>(height));
  for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
    // Clear bits of a monochrome pattern brush take the text colour, so inverting makes them the
    // set runs. Padding bits are inverted as well, but the run table stops at the column count.
    for (size_t i = 0; i < rowBytes; ++i) packed[row * rowBytes + i] = static_cast<uint8_t>(~bits[row * stride + i]);
  }
  return PatternBitsToRuns(packed, static_cast<int16_t>(height), static_cast<int16_t>(width));
}

void Interpreter::CreatePatternBrush(const Record& r) {
  WmfObjectEntry e = Unusable();
  if (r.params.size() >= 32 && r.params[8] == 1 && r.params[9] == 1) {
    const int16_t width = wmf::ParamShort(r, 1), height = wmf::ParamShort(r, 2);
    // Rows of this bitmap are padded to 16-bit words: a width of 17 takes 4 bytes. A negative
    // width is raised to 0 before the unsigned conversion, and PatternOf then refuses it.
    const size_t stride = (static_cast<size_t>(std::max<int16_t>(width, 0)) + 15) / 16 * 2;
    if (RunTable runs = PatternOf(r.params.subspan(32), width, height, stride)) {
      e.type = kTypeBitmapPattern;
      e.runs = std::move(runs);
    }
  }
  Create(std::move(e));
}

void Interpreter::CreateDibPatternBrush(const Record& r) {
  WmfObjectEntry e = Unusable();
  core::ByteCursor in(r.params);
  const uint16_t style = in.U16Le();
  (void)in.U16Le();
  wmf::BitmapInfoHeader info;
  // Style 5 as players write it, 3 as our writer does: the same DIB follows either.
  if (r.params.size() >= 52 && (style == 5 || style == 3) && wmf::GetBitmapInfoHeader(in, &info) == kOk &&
      info.planes == 1 && info.bitsPerPixel == 1 && info.compression == 0) {
    // DIB rows are padded to 32 bits, so a width of 33 takes 8 bytes. The bits start at 52: 4
    // bytes of parameters, a 40-byte header and two 4-byte colours.
    const size_t stride = (static_cast<size_t>(std::max(info.width, 0)) + 31) / 32 * 4;
    if (RunTable runs = PatternOf(r.params.subspan(52), info.width, info.height, stride)) {
      e.type = kTypeDibPattern;
      e.runs = std::move(runs);
    }
  }
  Create(std::move(e));
}

// The next record decides what happens. If it selects an object, the region only takes a table
// slot and nothing is drawn; otherwise its bounding box, words 7 to 10, is drawn at once and no
// slot is taken.
Interpreter::Flow Interpreter::CreateRegion(const Record& r) {
  const int next = reader_.PeekWmfRecordFunction();
  if (next == wmf::kSelectObject) {
    WmfObjectEntry e;
    e.type = kTypeRegion;
    Create(std::move(e));
    return Flow::kNext;
  }
  if (next < 0 || r.params.size() < 22) return Flow::kNext;
  if (const WmfObjectEntry* brush = Entry(lastBrush_);
      brush && brush->type == kTypeBrush && lastNamedIndex_ != lastBrush_) {
    EmitColour(GraphicalOp::FillColor, brush->colour);
  }
  const int left = wmf::ParamShort(r, 7), top = wmf::ParamShort(r, 8);
  const int right = wmf::ParamShort(r, 9), bottom = wmf::ParamShort(r, 10);
  DrawPolygon({Map(left, top), Map(right, top), Map(right, bottom), Map(left, bottom)});
  return Flow::kNext;
}

void Interpreter::DeleteObject(int index) {
  lastNamedIndex_ = index;
  WmfObjectEntry* e = Entry(index);
  if (!e) return;
  // The pointers are compared, not the contents, so only the brush whose own runs are current
  // clears the pattern.
  if (e->runs && s_.pattern == e->runs) s_.pattern.reset();
  *e = WmfObjectEntry{};
  // Lowering the mark lets the next create reuse this slot: with 0 to 4 taken, deleting 2 makes
  // the next object number 2.
  firstFree_ = std::min(firstFree_, static_cast<size_t>(index));
}

// Writes an operator only for what differs from the current state, so selecting the same font
// twice adds nothing to the picture.
void Interpreter::SelectFont(const WmfObjectEntry& e) {
  if (e.width != s_.charWidth || e.height != s_.charHeight) {
    s_.charWidth = e.width, s_.charHeight = e.height;
    EmitWords(GraphicalOp::CharSize, {e.width, e.height});
  }
  if (e.orientation != s_.orientation) {
    s_.orientation = e.orientation;
    EmitWords(GraphicalOp::CharOrientation, {e.orientation});
  }
  if (e.escapement != s_.escapement) {
    s_.escapement = e.escapement;
    EmitWords(GraphicalOp::TextAngle, {e.escapement});
  }
  if (e.fontId != s_.fontId) {
    s_.fontId = e.fontId;
    EmitWords(GraphicalOp::SelectFont, {e.fontId});
  }
  s_.face = e.face;
}

int16_t FillValueOfBrush(int16_t style, int16_t hatch, int16_t previous) {
  static constexpr int16_t kHatchValues[] = {7, 6, 3, 4, 8, 5};
  if (style == 0 || style == 3 || style == 4) return 0;
  if (style != 2) return kHollowFill;
  // A hatch outside 0 to 5 keeps the fill value already in force; hatch 2, for example, gives 3.
  return hatch >= 0 && hatch <= 5 ? kHatchValues[hatch] : previous;
}

void Interpreter::SelectBrush(const WmfObjectEntry& e) {
  // The hatch matters only for style 2, so two solid brushes that differ in that field alone write
  // no new style.
  if (!(e.style == s_.brushStyle && (e.style != 2 || e.hatch == s_.hatch))) {
    s_.brushStyle = e.style;
    s_.hatch = e.hatch;
    s_.fillStyleValue = FillValueOfBrush(e.style, e.hatch, s_.fillStyleValue);
    EmitWords(GraphicalOp::FillStyle, {s_.fillStyleValue});
  }
  // The flag forces the first colour out even if it equals the initial value in the state.
  if (!s_.fillColourSet || e.colour != s_.fillColour) {
    s_.fillColour = e.colour;
    s_.fillColourSet = true;
    EmitColour(GraphicalOp::FillColor, e.colour);
  }
}

void Interpreter::SelectPen(const WmfObjectEntry& e) {
  // A style that no branch below handles can replace a null pen and leave lineStyleValue at the
  // null value. Lines are then made visible here on the next selection.
  if (s_.penStyle != kNullPen && s_.lineStyleValue == kNullLineValue) {
    EmitWords(GraphicalOp::LineVisibility, {engine::kLinesVisible});
  }
  if (e.style != s_.penStyle) {
    static constexpr int16_t kStyleValues[] = {0, 2, 3, 5, 6};
    if (s_.penStyle == kNullPen) EmitWords(GraphicalOp::LineVisibility, {engine::kLinesVisible});
    s_.penStyle = e.style;
    if (e.style >= 1 && e.style <= 4) {
      s_.lineStyleValue = kStyleValues[e.style];
      EmitWords(GraphicalOp::LineStyle, {s_.lineStyleValue});
    } else if (e.style == kNullPen) {
      s_.lineStyleValue = kNullLineValue;
      EmitWords(GraphicalOp::LineVisibility, {engine::kLinesInvisible});
    } else if (e.style == 0 || e.style == 6) {
      // Style 6 is recorded as 0 and drawn as a solid line.
      s_.penStyle = 0;
      s_.lineStyleValue = 0;
      EmitWords(GraphicalOp::LineStyle, {0});
    }
  }
  if (e.width != s_.penWidth) {
    s_.penWidth = e.width;
    EmitWords(GraphicalOp::LineWidth, {e.width});
  }
  if (!s_.lineColourSet || e.colour != s_.lineColour) {
    s_.lineColour = e.colour;
    s_.lineColourSet = true;
    EmitColour(GraphicalOp::LineColor, e.colour);
  }
}

void Interpreter::SelectObject(int index) {
  lastNamedIndex_ = index;
  const WmfObjectEntry* e = Entry(index);
  // An empty slot or a type without a case below changes nothing but lastNamedIndex_.
  if (!e) return;
  switch (e->type) {
    case kTypeFont:
      return SelectFont(*e);
    case kTypeBrush:
      return SelectBrush(*e);
    case kTypePen:
      return SelectPen(*e);
    case kTypeDibPattern:
      // The set runs of the pattern are painted in the fill colour, so the text colour is made the
      // fill colour first.
      if (s_.textColour != s_.fillColour || !s_.fillColourSet) {
        s_.fillColour = s_.textColour;
        s_.fillColourSet = true;
        EmitColour(GraphicalOp::FillColor, s_.fillColour);
      }
      s_.brushStyle = kBrushStylePattern;
      s_.fillStyleValue = kPatternFill;
      EmitWords(GraphicalOp::FillStyle, {kPatternFill});
      Emit(GraphicalOp::FillPattern, e->runs->data(), e->runs->size());
      // The state shares ownership of the runs, and DeleteObject uses this pointer to recognise a
      // pattern in use.
      s_.pattern = e->runs;
      return;
    default:
      return;
  }
}

}  // namespace krpls::formats::wmf_reading
