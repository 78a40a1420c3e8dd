// The Windows metafile reader's interpreter, shared by its source files: the object
// table, the drawing state, the record cursor and the interpreter class. Private to
// formats/metafile/wmf_reader*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/builtin_fonts.h"
#include "formats/metafile/wmf_reader.h"
#include "formats/metafile/wmf_records.h"
#include "vector/fixed16.h"

namespace krpls::formats::wmf_reading {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
using vector::Point16;

inline constexpr size_t kFilterStateBytes = 40;
inline constexpr uint16_t kPlainPitch = 177;
inline constexpr int32_t kPlainSide = 5000;
inline constexpr size_t kReadChunk = 65536;
// Leaves 10 bytes of the payload aside and allows 4 bytes a point, two 16-bit coordinates.
inline constexpr size_t kMaxPolyPoints = (engine::kMaxPayloadBytes - 10) / 4;
inline constexpr size_t kMaxRleBitmapBytes = size_t{64} << 20;
inline constexpr int16_t kTypeFree = -100;
inline constexpr int16_t kTypeFont = 10;
inline constexpr int16_t kTypeBrush = 11;
inline constexpr int16_t kTypePen = 12;
inline constexpr int16_t kTypeBitmapPattern = 13;
inline constexpr int16_t kTypeDibPattern = 14;
inline constexpr int16_t kTypeRegion = 15;
inline constexpr int16_t kTypePalette = 16;
inline constexpr int16_t kTypeUnusable = 200;
inline constexpr int16_t kBrushStylePattern = 200;
inline constexpr int16_t kNullPen = 5;
inline constexpr int16_t kNullLineValue = 7;
inline constexpr int16_t kHollowFill = 1;
inline constexpr int16_t kPatternFill = 10;
inline constexpr uint16_t kPlacedFlags = engine::kHeaderVector | engine::kHeaderYDown;
inline constexpr uint16_t kFlippedFlags = engine::kHeaderVector | engine::kHeaderYUp;
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr uint8_t kReaderPaletteFlags = 0x28;

inline constexpr uint16_t W(GraphicalOp op) { return engine::MakeOpWord(op); }

using RunTable = std::shared_ptr<const std::vector<uint8_t>>;  // an op-48 payload

struct WmfObjectEntry {
  // A default entry is free; type also tells which of the groups below carry meaning, and the rest
  // keep their defaults.
  int16_t type = kTypeFree;
  // font
  int16_t height = 0, width = 0, escapement = 0, orientation = 0, fontId = 0;
  uint8_t underline = 0;
  std::string face;
  // brush and pen
  int16_t style = 0, hatch = 0;
  Rgb colour{};
  // pattern brushes
  RunTable runs;
  // palette
  std::vector<Rgb> colours;
};

struct Window {
  int32_t frameOrgX = 0, frameOrgY = 0, winOrgX = 0, winOrgY = 0;
  int32_t frameExtX = 0, frameExtY = 0, winExtX = 0, winExtY = 0;
  uint16_t ySignFlags = kPlacedFlags;
  bool mapping = false;
};

struct WmfDrawingState {
  Point16 current{};
  int16_t charWidth = kWmfUnset, charHeight = kWmfUnset;
  int16_t orientation = kWmfUnset, escapement = kWmfUnset, fontId = kWmfUnset;
  Rgb lineColour{};
  // Every Rgb value is a possible colour, so a flag is needed to tell a colour that was set from
  // the default. The fill and background colours have flags for the same reason.
  bool lineColourSet = false;
  Rgb textColour{};
  int16_t penWidth = kWmfUnset, penStyle = kWmfUnset;
  int16_t lineStyleValue = 0;
  Rgb fillColour{};
  bool fillColourSet = false;
  int16_t backgroundModeValue = kWmfUnset;
  Rgb backgroundColour = kWhite;
  bool backgroundColourSet = false;
  int16_t brushStyle = kWmfUnset, fillStyleValue = 0, hatch = kWmfUnset;
  // Shared and read-only, so a copy of the state holds the same bytes and keeps them alive even
  // after the object entry that supplied them is gone.
  RunTable pattern;
  // Held by value, so copying a drawing state copies its mapping as well.
  Window window;
  Rgb transparentColour{};
  bool transparentFlag = false;
  int16_t clipLeft = 0, clipBottom = 0, clipRight = 0, clipTop = 0;
  std::string face;
  // Only left and right are compared: equal values, as in the default box of zeros, mean no
  // clipping, whatever bottom and top hold.
  [[nodiscard]] bool Clipping() const { return clipLeft != clipRight; }
};

using wmf::Record;


// --- Reading records ---

// Records of the file from the first one on.
class RecordReader {
 public:
  // Keeps a view, not a copy, so the file bytes must outlive the reader, and first must not lie
  // beyond their end. in_ starts on an empty span and gets its real one from Rewind.
  RecordReader(std::span<const uint8_t> bytes, size_t first) : bytes_(bytes), first_(first) { Rewind(); }
  void Rewind() {
    in_ = core::ByteCursor(bytes_.subspan(first_));
    // Offsets here count from first_, not from the start of the file; BytesBeforeRecord adds
    // first_ back.
    recordStart_ = 0;
    endMet_ = false;
  }
  // The next record, false at the end record, at a damaged head and at a POLYGON or
  // POLYLINE whose size disagrees with its count.
  bool ReadWmfRecord(Record* record) {
    // Noted before the read, so after a failure it marks where the bad record begins. With first_
    // 40 and a failure at offset 100, BytesBeforeRecord gives 140, which covers just the records
    // before it.
    recordStart_ = in_.position();
    if (wmf::GetRecord(in_, record) != kOk) return false;
    if (record->function == wmf::kEof) {
      // The end record and a damaged one both return false; this flag is what tells them apart.
      endMet_ = true;
      return false;
    }
    if (record->function == wmf::kPolygon || record->function == wmf::kPolyline) {
      const uint32_t count = wmf::ParamWord(*record, 0);
      if (record->params.size() < 2 || record->sizeWords != wmf::PolyPointsWords(count)) return false;
    }
    return true;
  }
  // The function of the record after this one, or -1 when none can be read.
  int PeekWmfRecordFunction() {
    // ReadWmfRecord changes all three of these members, so all three are restored. Without
    // endMet_, peeking at the end record would make StoppedEarly report a finished drawing too
    // soon.
    const core::ByteCursor saved = in_;
    const size_t start = recordStart_;
    const bool endMet = endMet_;
    Record record;
    // The end record also gives -1, as does a POLYGON or POLYLINE that ReadWmfRecord refuses.
    const int function = ReadWmfRecord(&record) ? record.function : -1;
    in_ = saved;
    recordStart_ = start;
    endMet_ = endMet;
    return function;
  }
  // Whether the last record read was the end record.
  [[nodiscard]] bool EndMet() const { return endMet_; }
  // Bytes of the file before the last record read.
  [[nodiscard]] size_t BytesBeforeRecord() const { return first_ + recordStart_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t first_;
  core::ByteCursor in_{std::span<const uint8_t>{}};
  size_t recordStart_ = 0;
  bool endMet_ = false;
};

// --- The interpreter ---

class Interpreter {
 public:
  Interpreter(ImageHeader* src, std::span<const uint8_t> file, size_t first, uint16_t objects, bool placeable)
      : src_(src), reader_(file, first), objects_(objects), placeable_(placeable) {}

  Result InterpretWmfRecords();
  // After the records: false when the drawing reached the end record, else true with the
  // bytes of the records drawn whole.
  [[nodiscard]] bool StoppedEarly(size_t* bytesRead) const {
    *bytesRead = reader_.BytesBeforeRecord();
    // The byte count is stored in both cases, so bytesRead must not be null even when the answer
    // is false.
    return !reader_.EndMet();
  }

 private:
  enum class Flow { kNext, kEnd, kRestart };

  Result RunPass();
  Flow Handle(const Record& r);

  // items
  void Emit(GraphicalOp op, const void* data, size_t n) {
    // After the first failure nothing more is written and result_ keeps that first error, so the
    // drawing code can emit several items in a row without testing each one.
    if (result_ == kOk) result_ = WriteOpItem(src_, op, data, n);
  }
  void EmitWords(GraphicalOp op, std::initializer_list<int> words) {
    std::vector<uint8_t> bytes;
    // Each word goes out low byte first and cut to 16 bits: 300 becomes 2C 01 and -2 becomes FE
    // FF.
    for (int w : words) bytes.push_back(uint8_t(w)), bytes.push_back(uint8_t(w >> 8));
    Emit(op, bytes.data(), bytes.size());
  }
  void EmitPoint(GraphicalOp op, Point16 p) { EmitWords(op, {p.x, p.y}); }
  void EmitColour(GraphicalOp op, Rgb c) {
    const uint8_t bytes[3] = {c.red, c.green, c.blue};
    Emit(op, bytes, 3);
  }
  void EmitTransparency(int index, int value) {
    engine::Payload payload;
    // A pair that cannot be built emits nothing and leaves result_ alone, so it does not stop the
    // drawing.
    if (engine::BuildIndexTransparency({static_cast<uint16_t>(index), static_cast<uint16_t>(value)}, &payload) == kOk) {
      Emit(GraphicalOp::IndexTransparency, payload.data(), payload.size());
    }
  }
  void EmitPoly(GraphicalOp op, std::span<const Point16> points, const int16_t* box = nullptr);
  void DrawPolygon(std::vector<Point16> points);
  void DrawPolyline(const std::vector<Point16>& points);

  // mapping
  int16_t MapWmfX(int32_t x) const;
  int16_t MapWmfY(int32_t y) const;
  int16_t MapWmfWidth(int32_t w) const;
  int16_t MapWmfHeight(int32_t h) const;
  int16_t ScaleX(int32_t w) const;
  int16_t ScaleY(int32_t h) const;
  Point16 Map(int x, int y) const { return {MapWmfX(x), MapWmfY(y)}; }

  // window records
  Flow SetWindowOrg(int16_t y, int16_t x);
  Flow SetWindowExt(int16_t h, int16_t w);
  void ScaleWindowExt(const Record& r);
  void ApplyOriginRule();
  void OriginPrescan(int16_t y, int16_t x);
  void ExtentPrescan(int16_t h, int16_t w);
  void GrowOrigin(int16_t y, int16_t x);
  void GrowExtent(int32_t h, int32_t w);
  void SaveDc();
  void RestoreDc();
  void EmitWmfObjectState(const WmfDrawingState& old);

  // objects
  int FindFreeWmfObject() const;
  WmfObjectEntry* Entry(int index);
  void Create(WmfObjectEntry entry);
  void CreatePen(const Record& r);
  void CreateBrush(const Record& r);
  void CreateFont(const Record& r);
  void CreatePalette(const Record& r);
  void CreatePatternBrush(const Record& r);
  void CreateDibPatternBrush(const Record& r);
  Flow CreateRegion(const Record& r);
  void DeleteObject(int index);
  void SelectObject(int index);
  void SelectFont(const WmfObjectEntry& e);
  void SelectBrush(const WmfObjectEntry& e);
  void SelectPen(const WmfObjectEntry& e);

  // drawing
  Flow LineTo(const Record& r);
  Flow PolyPolygon(const Record& r);
  Flow Rectangle(const Record& r);
  Flow PatBlt(const Record& r);
  Flow Ellipse(const Record& r);
  Flow ArcOrPie(const Record& r, bool pie);
  Flow RoundRect(const Record& r);
  Flow SetPixel(const Record& r);
  Flow Text(const Record& r);
  Flow Raster(const Record& r);
  void ClipWmfLine(Point16 from, Point16 to, bool* drawn, Point16* start, Point16* end);

  ImageHeader* src_;
  RecordReader reader_;
  uint16_t objects_;
  bool placeable_;
  Result result_ = kOk;
  int passes_ = 0;
  bool restart_ = false;

  WmfDrawingState s_;
  // Whole drawing states, so pen, brush, font, clip box and window mapping are kept together.
  std::vector<WmfDrawingState> saved_;
  std::vector<WmfObjectEntry> table_;
  bool updateCurrentPosition_ = false;
  int lastBrush_ = -1;
  int lastNamedIndex_ = -1;
  int backgroundIndex_ = 0;
  // Freeing a lower entry must therefore bring this down, while a value below the first free entry
  // only lengthens the search.
  size_t firstFree_ = 0;  // no entry below it is free

  // window bookkeeping kept from pass to pass
  int32_t originYCandidate_ = 0;
  // These counters sit outside s_, so putting back a saved drawing state leaves them unchanged.
  int originState_ = 0, extentState_ = 0;
  int originCounter_ = 0, extentCounter_ = 0;
};

inline int16_t Rounded(float v) { return RoundDoubleToShort(v); }

// Joins two parameter words, low word first: 0x2010 and 0x0030 make 0x00302010, which as a
// COLORREF is red 0x10, green 0x20, blue 0x30. The high word is widened to unsigned before the
// shift because a promoted int could overflow.
inline Rgb ColourAt(const Record& r, size_t word) {
  return wmf::RgbOfColorRef(wmf::ParamWord(r, word) | uint32_t{wmf::ParamWord(r, word + 1)} << 16);
}

inline std::string FaceOf(std::span<const uint8_t> bytes) {
  // Reads at most 32 bytes and stops at the first NUL, so a name that fills its field without a
  // terminator is still read within bounds: 40 bytes with no NUL give 32 characters.
  const size_t n = std::min<size_t>(bytes.size(), 32);
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  return std::string(text, strnlen(text, n));
}

}  // namespace krpls::formats::wmf_reading
