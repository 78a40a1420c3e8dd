// The DRW reader: the record framing and run-length data, the record walk, text, fonts
// and the rows and palettes of embedded bitmaps. The whole file is decoded in open; the
// objects are converted in drw_objects.cpp, their geometry in drw_geometry.cpp.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/drawing/drw.h"
#include "formats/drawing/drw_format.h"
#include "formats/drawing/drw_reader_state.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace drw {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Payload;
using engine::Rgb;

// Record types.
constexpr int kPageColour = 1;
constexpr int kPoints = 6;
constexpr int kObject = 7;
constexpr int kTextString = 8;
constexpr int kColour = 9;
constexpr int kColourSwitch = 10;
constexpr int kFont = 21;
constexpr int kGradient = 30;
constexpr int kFontSelect = 31;
constexpr int kBitmapRows = 32;
constexpr int kTextLine = 34;
constexpr int kBitmapPalette = 35;
constexpr int kEndOfDrawing = 254;
constexpr int kFileHeader = 255;
// Types from 0x60 to 0xA0, both ends included, hold their data as it stands. There 0xFF is an
// ordinary byte, while in other types it starts a run.
constexpr int kFirstPlainType = 0x60;
constexpr int kLastPlainType = 0xA0;

constexpr uint16_t kPitch = 529;
constexpr int16_t kFrameMargin = 20;
constexpr int32_t kEmptyFrame = 480;

constexpr engine::DeclaredOp Op(GraphicalOp op, uint16_t flavour = 0) {
  return {engine::MakeOpWord(op), flavour};
}

constexpr engine::DeclaredOp kReaderOps[] = {
    Op(GraphicalOp::MoveTo),
    Op(GraphicalOp::LineTo),
    Op(GraphicalOp::Polygon),
    Op(GraphicalOp::Polyline),
    Op(GraphicalOp::Text),
    Op(GraphicalOp::SelectFont),
    Op(GraphicalOp::CharSize),
    Op(GraphicalOp::PenColorIndex),
    Op(GraphicalOp::LineColor),
    Op(GraphicalOp::FillStyle),
    Op(GraphicalOp::FillColorIndex),
    Op(GraphicalOp::BackgroundColorIndex),
    Op(GraphicalOp::FillColor),
    Op(GraphicalOp::BackgroundColor),
    Op(GraphicalOp::Palette),
    Op(GraphicalOp::IndexTransparency),
    Op(GraphicalOp::TextAngle, engine::kTextAngleAny),
    Op(GraphicalOp::TextAlign, 0x1607),
    Op(GraphicalOp::CubicCurve),
    Op(GraphicalOp::QuadraticCurve),
    Op(GraphicalOp::RasterPitch),
    Op(GraphicalOp::PackedBand),
    Op(GraphicalOp::PlanarBand),
    Op(GraphicalOp::LineWidth),
    Op(GraphicalOp::BeginPolygonSet),
    Op(GraphicalOp::EndPolygonSet),
    Op(GraphicalOp::Pie),
    Op(GraphicalOp::Ellipse),
    Op(GraphicalOp::Arc),
    {engine::kOpCharSizeVariant, 0},
    Op(GraphicalOp::TextAngle),
    Op(GraphicalOp::CharUpAngle),
    Op(GraphicalOp::CharOrientation),
    Op(GraphicalOp::LineVisibility),
    Op(GraphicalOp::LineStyle),
    Op(GraphicalOp::PageBackground),
    {0, 0},
};

// --- Records ---

struct Record {
  // The default matters: a Record that never receives a whole record reads as the end of the
  // drawing.
  int type = kEndOfDrawing;
  std::vector<uint8_t> data;
};

// One record. The end of the file where a length, a type or data is expected ends the
// drawing (*cut set when it comes after the record's first byte); a run passing the
// record's end is a damaged file.
Result ReadRecord(ImageHeader* h, uint8_t version, Record* out, bool* cut = nullptr) {
  // The type is set only at the very end, so an early return of kOk for a short file leaves
  // kEndOfDrawing here. The data may then hold part of a record.
  out->type = kEndOfDrawing;
  out->data.clear();
  core::Stream* stream = h->stream;
  int b = ReadByte(stream);
  if (b == kErrEndOfFile) return kOk;
  if (b < 0) return b;
  if (cut) *cut = true;  // until the record is whole
  size_t length = static_cast<size_t>(b);
  // A length byte of 255 is an escape to a 16-bit length, low byte first: FF 2C 01 gives 0x012C,
  // 300 bytes.
  if (b == 255) {
    const int lo = ReadByte(stream), hi = lo < 0 ? lo : ReadByte(stream);
    if (hi == kErrEndOfFile || lo == kErrEndOfFile) return kOk;
    if (lo < 0 || hi < 0) return lo < 0 ? lo : hi;
    length = static_cast<size_t>(lo | hi << 8);
    // Version 1 has two more bytes after a long length; they are read and dropped. Without this
    // the first of them would be taken for the type.
    if (version == 1) {
      for (int i = 0; i < 2; ++i) {
        b = ReadByte(stream);
        if (b == kErrEndOfFile) return kOk;
        if (b < 0) return b;
      }
    }
  }
  const int type = ReadByte(stream);
  if (type == kErrEndOfFile) return kOk;
  if (type < 0) return type;
  std::vector<uint8_t>& data = out->data;
  // The length is only what the file announces, so no more than 4096 bytes are reserved ahead; the
  // vector grows beyond that as data really arrives.
  data.reserve(std::min<size_t>(length, 4096));
  const bool plain = type >= kFirstPlainType && type <= kLastPlainType;
  // The length counts decoded bytes, not stored ones. With length 5, the stored bytes 07 FF 04 00
  // are enough: one literal 07 and a run of four zeros.
  while (data.size() < length) {
    b = ReadByte(stream);
    if (b == kErrEndOfFile) return kOk;
    if (b < 0) return b;
    if (plain || b != 0xFF) {
      data.push_back(static_cast<uint8_t>(b));
      continue;
    }
    // A run is the marker, a count and a value, so a literal 0xFF has to be stored as FF 01 FF.
    // When the count can't be read, value takes over its error and no further byte is read.
    const int count = ReadByte(stream), value = count < 0 ? count : ReadByte(stream);
    if (count == kErrEndOfFile || value == kErrEndOfFile) return kOk;
    if (count < 0 || value < 0) return count < 0 ? count : value;
    // The loop condition keeps data.size() below length, so this subtraction can't wrap. A run
    // that fills the record exactly is accepted.
    if (static_cast<size_t>(count) > length - data.size()) return kErrSourceFlavor;
    data.insert(data.end(), static_cast<size_t>(count), static_cast<uint8_t>(value));
  }
  out->type = type;
  if (cut) *cut = false;
  return kOk;
}

// Horizontal placement sits in the low two bits; 0 and 3 both give left. The vertical placement
// shares the byte: 0x06 is right (2) here and cell centre (4) in VerticalCode.
uint8_t HorizontalCode(uint8_t alignment) {
  switch (alignment & 3) {
    case 1:
      return engine::kAlignCentre;
    case 2:
      return engine::kAlignRight;
    default:
      return engine::kAlignLeft;
  }
}

// Looks at bits 2 and 3 only; 0 and 0x0C both give the top of the cell.
uint8_t VerticalCode(uint8_t alignment) {
  switch (alignment & 0x0C) {
    case 4:
      return engine::kAlignCellCentre;
    case 8:
      return engine::kAlignBaseline;
    default:
      return engine::kAlignCellTop;
  }
}

Result WriteTextAlign(ReaderState& s, uint8_t horizontal, uint8_t vertical) {
  return WritePathItem(s, GraphicalOp::TextAlign, Payload{horizontal, vertical, 0, 0, 0, 0});
}

// length + 1 bytes: the characters the record holds, zero after them.
Payload TextPayload(std::span<const uint8_t> chars, size_t length) {
  Payload p(length + 1, 0);
  std::copy_n(chars.begin(), std::min(length, chars.size()), p.begin());
  return p;
}

// Draws the string of the text object that came before. That object left its font, angle, size,
// alignment and position in the state, and textKind 5 marks it as waiting. The kind is cleared at
// once, so a second string record draws nothing until another object sets it.
Result ConvertText(ReaderState& s, const Fields& f) {
  if (s.textKind != 5) return kOk;
  s.textKind = 0;
  if (Result r = PathWord(s, GraphicalOp::SelectFont, s.fontId)) return r;
  if (Result r = PathWord(s, GraphicalOp::TextAngle, s.textAngle)) return r;
  // A zero or negative length counts as one character, which keeps the unsigned size from becoming
  // huge.
  const size_t length = s.textLength > 0 ? static_cast<size_t>(s.textLength) : 1;
  if (Result r = PathPoint(s, GraphicalOp::CharSize, {s.textWidth, s.textHeight})) return r;
  if (Result r = WriteTextAlign(s, HorizontalCode(s.textAlignment), VerticalCode(s.textAlignment)))
    return r;
  // The Text item carries characters only, so the position has to be written just before it.
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, s.textPosition)) return r;
  return WritePathItem(s, GraphicalOp::Text, TextPayload(f.data(), length));
}

// Draws one line of a text block, with textPosition as the running pen. From (100, 200), a line
// with dx 5, dy 10 and height 30 is drawn at (105, 210) and leaves the pen at (100, 240) for the
// next one. Records whose first byte isn't 4 are ignored.
Result ConvertTextLine(ReaderState& s, const Fields& f) {
  if (f.U8(0) != 4) return kOk;
  const int16_t dx = f.I16(3), dy = f.I16(5), width = f.I16(7), height = f.I16(9),
                count = f.I16(15);
  if (Result r = PathWord(s, GraphicalOp::TextAngle, s.textAngle)) return r;
  // The character width is the line's width shared among its characters, 600 over 20 being 30. An
  // empty line has no such width, and the test also keeps the division from zero.
  if (count > 0) {
    if (Result r =
            PathPoint(s, GraphicalOp::CharSize, {static_cast<int16_t>(width / count), height}))
      return r;
  }
  if (Result r = WriteTextAlign(s, engine::kAlignLeft, VerticalCode(s.lineAlignment))) return r;
  const Point16 at{vector::ClampToShort(s.textPosition.x + dx),
                   vector::ClampToShort(s.textPosition.y + dy)};
  if (Result r = PathPoint(s, GraphicalOp::MoveTo, at)) return r;
  // The pen moves before the test for an empty line, so a blank line still takes up its height.
  // Only dy and the height add up; dx applies to this line alone.
  s.textPosition.y = vector::ClampToShort(int32_t{s.textPosition.y} + dy + height);
  if (count <= 0) return kOk;
  // The characters start at byte 17. The size is tested first because subspan past the end is
  // undefined. Unlike ConvertText, a short record shortens the string here instead of padding it.
  const auto chars = f.size() > 17 ? f.data().subspan(17) : std::span<const uint8_t>{};
  return WritePathItem(s, GraphicalOp::Text,
                       TextPayload(chars, std::min(static_cast<size_t>(count), chars.size())));
}

// The name runs from byte 19 to a zero byte, the record's end or kFontNameMaxChars, whichever
// comes first. The array has one zero-filled place more, so the name is terminated in all three
// cases. Byte 0 is the font's number, taken as signed.
Result ConvertFont(ReaderState& s, const Fields& f) {
  char name[engine::kFontNameMaxChars + 1] = {};
  for (size_t i = 0; i < engine::kFontNameMaxChars && 19 + i < f.size() && f.U8(19 + i) != 0; ++i) {
    name[i] = static_cast<char>(f.U8(19 + i));
  }
  return engine::AppendFontEntry(s.h, static_cast<int8_t>(f.U8(0)), name);
}

// One band item of the record's rows `first` to `first + rows`, the record starting at
// the bitmap's row `recordRow`: packed rows, or the planes one after
// another. Rows of the record are `inRow` bytes apart (a row's planes follow each other);
// rows of the item take the band layout's row size, cut or padded.
Result WriteBitmapBand(ReaderState& s, std::span<const uint8_t> pixels, uint16_t recordRow,
                       uint16_t first, uint16_t rows, size_t inRow) {
  const auto width = static_cast<uint16_t>(s.bitmapWidth);
  // Bands lie on the picture's unsigned 16-bit plane: rows outside it are not drawn.
  const int32_t left = s.bitmapX1, top = int32_t{recordRow} + first + s.bitmapY1;
  // A band that doesn't fit is left out whole and reported as success, so the bitmap's other bands
  // and the rest of the drawing still convert.
  if (left < 0 || top < 0 || left + width > 65535 || top + rows > 65535) return kOk;
  // The casts keep the 16 bits of values above 32767: 40000 becomes -25536, which is 40000 again
  // when read as unsigned.
  const auto x0 = static_cast<int16_t>(left);
  const auto firstRow = static_cast<int16_t>(top);
  Payload band(raster::kBandHeaderBytes, 0);
  GraphicalOp op = GraphicalOp::PackedBand;
  if (s.bitmapPlanes <= 1) {
    const auto bits = static_cast<uint8_t>(s.bitmapBits);
    const size_t outRow = raster::PackedRowBytes(width, bits);
    // The zero fill supplies the padding: the fourth byte of each 24-bit pixel and the tail of
    // output rows longer than the stored ones are not written below.
    band.resize(raster::kBandHeaderBytes + outRow * rows, 0);
    if (raster::WritePackedBandHeader({x0, firstRow, width, rows, bits}, band) != kOk)
      return kErrSourceFlavor;
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t* in = pixels.data() + (first + r) * inRow;
      uint8_t* out = band.data() + raster::kBandHeaderBytes + r * outRow;
      if (bits == 24) {
        // Stored blue, green, red; the band holds red, green, blue and a pad byte.
        for (size_t i = 0; i < width; ++i) {
          out[4 * i] = in[3 * i + 2];
          out[4 * i + 1] = in[3 * i + 1];
          out[4 * i + 2] = in[3 * i];
        }
      } else {
        // Either row size may be the larger, as the record and the band pad rows differently. The
        // smaller one limits the copy, which stays inside both buffers.
        std::copy_n(in, std::min(inRow, outRow), out);
      }
    }
  } else {
    op = GraphicalOp::PlanarBand;
    const auto planes = static_cast<size_t>(s.bitmapPlanes);
    // ConvertBitmapRows builds inRow as planes times the row bytes, so this division leaves no
    // remainder.
    const size_t planeRow = inRow / planes, outRow = raster::PlanarRowBytes(width);
    const size_t planeBytes = outRow * rows;
    band.resize(raster::kBandHeaderBytes + planeBytes * planes, 0);
    if (raster::WritePlanarBandHeader({x0, firstRow, width, rows, static_cast<uint16_t>(planes),
                                       static_cast<uint16_t>(planeBytes)},
                                      band) != kOk) {
      return kErrSourceFlavor;
    }
    for (size_t r = 0; r < rows; ++r) {
      // The record keeps the planes of a row together, the item keeps the rows of a plane
      // together. Row 1 of plane 2 is read at inRow + 2 * planeRow and written at 2 * planeBytes +
      // outRow after the header.
      for (size_t p = 0; p < planes; ++p) {
        std::copy_n(pixels.data() + (first + r) * inRow + p * planeRow, std::min(planeRow, outRow),
                    band.data() + raster::kBandHeaderBytes + p * planeBytes + r * outRow);
      }
    }
  }
  return WritePathItem(s, op, band);
}

// Converts one record of bitmap rows; a bitmap may be spread over several. The record gives its
// first row at byte 2, its row count at byte 6 and the pixels from byte 8. Width, depth and planes
// come from the state, so without a pending bitmap the record is skipped.
Result ConvertBitmapRows(ReaderState& s, const Fields& f) {
  if (!s.bitmapPending || f.size() < 8) return kOk;
  s.h->flags |= engine::kHeaderVectorWithBands;
  const uint16_t firstRow = f.U16(2), rows = f.U16(6);
  const auto pixels = f.data().subspan(8);
  const auto width = static_cast<uint16_t>(s.bitmapWidth);
  const size_t planes = s.bitmapPlanes <= 1 ? 1 : static_cast<size_t>(s.bitmapPlanes);
  // A record's rows are its row bytes per plane apart, 24-bit rows at least three bytes
  // a pixel.
  size_t inRow = planes * static_cast<size_t>(std::max<int16_t>(s.bitmapRowBytes, 0));
  // WriteBitmapBand reads three bytes for each pixel of a 24-bit row, so the row must be at least
  // that long. With width 10 and 28 row bytes, rows are taken as 30 bytes apart.
  if (planes == 1 && s.bitmapBits == 24) inRow = std::max(inRow, size_t{3} * width);
  // A zero inRow must leave here, before the division below.
  if (rows == 0 || inRow == 0) return kOk;
  // A record that does not hold the rows it announces is a damaged file.
  if (pixels.size() / inRow < rows) return kErrSourceFlavor;
  uint16_t most = 0;
  const Result fits = planes == 1
                          ? raster::MaxPackedBandRows(width, static_cast<uint8_t>(s.bitmapBits),
                                                      engine::kMaxPayloadBytes, &most)
                          : raster::MaxPlanarBandRows(width, static_cast<uint16_t>(planes),
                                                      engine::kMaxPayloadBytes, &most);
  if (fits != kOk || planes > 32) return kErrSourceFlavor;
  // Splits the rows so that each item stays within kMaxPayloadBytes: 100 rows with room for 40 are
  // written as 40, 40 and 20. A chunk is never larger than what is left, so done can't pass rows
  // or overflow.
  for (uint16_t done = 0; done < rows;) {
    const auto chunk = static_cast<uint16_t>(std::min<int>(most, rows - done));
    if (Result r = WriteBitmapBand(s, pixels, firstRow, done, chunk, inRow)) return r;
    done = static_cast<uint16_t>(done + chunk);
  }
  // The closing item is written once, by the record that reaches the bitmap's height: rows 60 to
  // 99 of a bitmap 100 high. bitmapEnded keeps later row records from writing it again.
  if (s.bitmapEnded || int32_t{firstRow} + rows < s.bitmapHeight) return kOk;
  s.bitmapEnded = true;
  Payload mark;
  PutWord(mark, 0);
  PutWord(mark, 0);
  return WriteDirect(s, GraphicalOp::IndexTransparency, mark);
}

// The bitmap's palette over the placeholder its object wrote.
Result ConvertBitmapPalette(ReaderState& s, const Fields& f) {
  if (!s.palettePending) return kOk;
  s.palettePending = false;
  // The number of colours follows from the bits of a single plane or from the number of planes:
  // one plane of 4 bits and four planes both give 16 entries.
  const int b = s.bitmapPlanes == 1 ? s.bitmapBits : s.bitmapPlanes;
  const size_t entries = size_t{1} << b;
  Payload palette(3 * entries);
  for (size_t i = 0; i < entries; ++i) {
    // Stored entries are four bytes apart and the fourth is skipped. A record too short for all
    // entries gives black for the rest, as Fields reads 0 past its end.
    for (size_t c = 0; c < 3; ++c) palette[3 * i + c] = f.U8(4 * i + c);
  }
  uint16_t index = 0, value = 0;
  // Only a two-colour bitmap gets a transparent index; larger palettes write two zero words.
  if (entries == 2) {
    const bool black =
        std::all_of(palette.begin(), palette.end(), [](uint8_t v) { return v == 0; });
    index = black ? 0 : 1;
    value = engine::kIndexTransparent;
    if (black) s.substituteColour = {palette[3], palette[4], palette[5]};
  }
  core::OpFile* op = s.h->opFile;
  // The end position and the write flag are kept so that later items continue as if nothing had
  // been written in between.
  const uint32_t end = op->position;
  const uint16_t wasWrite = op->lastWasWrite;
  // Over the placeholder, and back to the end without an end item in between.
  op->lastWasWrite = 0;
  Result r = core::OpFileSeek(op, s.palettePosition);
  // Palette and transparency together have to take up the same bytes as the placeholder. Items
  // already written behind it stay where they are and would be damaged by a longer pair.
  if (!r) r = WriteDirect(s, GraphicalOp::Palette, palette);
  Payload mark;
  PutWord(mark, index);
  PutWord(mark, value);
  if (!r) r = WriteDirect(s, GraphicalOp::IndexTransparency, mark);
  op->lastWasWrite = 0;
  // The way back is taken even when a write failed, so the file isn't left positioned in its
  // middle. The write's error is the one returned if both fail.
  const Result back = core::OpFileSeek(op, end);
  op->lastWasWrite = wasWrite;
  return r ? r : back;
}

// Works out how the coming record connects to the path before it, from the open groups and the
// previous record. It has to run before each record is handled, as handling may change the groups.
void ComputeJoinFlags(ReaderState& s) {
  const auto paths = std::count_if(s.groups.begin(), s.groups.end(),
                                   [](const GroupNode& n) { return n.kind == kGroupCompound; });
  // True once the innermost group has used more than one of its count: for a count of 4, remaining
  // 3 is still false and remaining 2 is true.
  const bool after = !s.groups.empty() && s.groups.back().remaining < s.groups.back().count - 1;
  const bool j = s.previousWasJoinedPath;
  s.nested = paths > 1;
  s.joining = (paths > 0 && after) || j;
  // Same as joining, except that the last member doesn't join unless the previous record was a
  // joined path.
  s.curveJoining = (paths > 0 && after && !s.lastMember) || j;
}

// Sends a record to its converter. Types without a case are skipped without error, so a drawing
// with unknown records still opens.
Result HandleRecord(ReaderState& s, const Record& record) {
  const Fields f(record.data);
  switch (record.type) {
    case kPageColour: {
      const Rgb page = f.Colour(0);
      if (Result r =
              WriteDirect(s, GraphicalOp::PageBackground, Payload{page.red, page.green, page.blue}))
        return r;
      // Lines start in the inverse of the page colour so that they show on it: a white page gives
      // black lines, (0, 0, 128) gives (255, 255, 127).
      return PathColour(
          s, GraphicalOp::LineColor,
          {static_cast<uint8_t>(255 - page.red), static_cast<uint8_t>(255 - page.green),
           static_cast<uint8_t>(255 - page.blue)});
    }
    case kPoints:
      return ConvertPoints(s, f);
    case kObject:
      return ConvertObject(s, record.data);
    case kTextString:
      return ConvertText(s, f);
    case kColour:
      // Colour records count only while the last switch record had a nonzero first byte;
      // WalkRecords starts with the switch off.
      if (!s.colourSwitch) return kOk;
      s.substituteColour = f.Colour(0);
      return PathColour(s, GraphicalOp::LineColor, s.substituteColour);
    case kColourSwitch:
      s.colourSwitch = f.U8(0) != 0;
      return kOk;
    case kFont:
      return ConvertFont(s, f);
    case kGradient: {
      // The mask keeps the index inside the 32 entries before the number itself is tested. Number
      // 33 would select entry 1, and the test below then rejects it.
      GradientDef& def = s.gradients[f.U8(0) & 0x1F];
      // The first definition of a number is the one found.
      if (def.defined || f.U8(0) > 0x1F) return kOk;
      def = {true, f.U8(0), f.U8(1), f.U8(2), f.U8(3), f.I16(4)};
      return kOk;
    }
    case kFontSelect:
      // Kept for the text lines that follow; ConvertTextLine takes its vertical alignment from
      // here and not from the text object.
      s.lineAlignment = f.U8(1);
      return PathWord(s, GraphicalOp::SelectFont, static_cast<int8_t>(f.U8(6)));
    case kBitmapRows:
      return ConvertBitmapRows(s, f);
    case kTextLine:
      return ConvertTextLine(s, f);
    case kBitmapPalette:
      return ConvertBitmapPalette(s, f);
    default:
      return kOk;
  }
}

// start: where the file begins in the stream.
Result WalkRecords(ReaderState& s, core::StreamOffset start) {
  s.colourSwitch = false;
  s.lastMember = false;
  s.palettePending = false;
  s.lineVisibility = 0;
  s.lineStyle = 0;
  // Sets known starting values, since a record may draw before the file selects a font, fill or
  // colour itself.
  if (Result r = PathWord(s, GraphicalOp::TextAngle, 0)) return r;
  if (Result r = PathWord(s, GraphicalOp::SelectFont, 1)) return r;
  if (Result r = PathWord(s, GraphicalOp::FillStyle, 0)) return r;
  if (Result r = PathColour(s, GraphicalOp::BackgroundColor, {255, 255, 255})) return r;
  Record record;
  core::Stream* stream = s.h->stream;
  core::StreamOffset wholeEnd = stream->position;  // where the last whole record ends
  for (;;) {
    if (Aborted(s.h)) return kErrUserAbort;
    // Must come before HandleRecord and uses previousWasJoinedPath as the last pass left it.
    ComputeJoinFlags(s);
    bool cut = false;
    if (Result r = ReadRecord(s.h, s.version, &record, &cut)) return r;
    if (cut) {
      // What the whole records drew stands; the record cut short is dropped.
      const auto from = [start](core::StreamOffset at) {
        return static_cast<size_t>(std::max<core::StreamOffset>(at - start, 0));
      };
      // Both offsets count from where the drawing begins, which need not be the start of the
      // stream. The result is still kOk, so Open goes on to set the frame and write the closing
      // palette.
      VectorDataEndedEarly(s.h, from(wholeEnd), from(stream->position));
      return kOk;
    }
    // Reached by an explicit end record and by a file that simply stops between two records.
    if (record.type == kEndOfDrawing) return kOk;
    if (Result r = HandleRecord(s, record)) return r;
    // Set after the record is handled, so it affects only the next one. An object whose first byte
    // is 20 is the joined path meant here.
    s.previousWasJoinedPath =
        record.type == kObject && !record.data.empty() && record.data[0] == 20;
    wholeEnd = stream->position;
  }
}

void FreeReaderBlocks(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  (void)core::MemFreeAndClear(&h->palette);
  (void)core::MemFreeAndClear(&h->declaredOps);
}

// Checks the two leading records, prepares the header, converts all records and only then sets the
// frame, because the bounds are known after the walk. An empty or foreign file fails with
// kErrSourceFlavor before the header is changed.
Result Open(ImageHeader* h, ReaderState& s) {
  const core::StreamOffset start = h->stream->position;
  Record record;
  // The version isn't known until this record is read, so it is read as version 0. The two extra
  // length bytes of version 1 can appear from the second record on.
  if (Result r = ReadRecord(h, 0, &record)) return r;
  if (record.type != kFileHeader) return kErrSourceFlavor;
  s.version = record.data.empty() ? 0 : record.data[0];
  if (Result r = ReadRecord(h, s.version, &record)) return r;
  if (record.type != 3) return kErrSourceFlavor;

  // Four bytes take the terminating zero along with the three letters.
  std::memcpy(h->tag, "DRW", 4);
  if (Result r = InstallDeclaredOps(h, kReaderOps)) return r;
  h->flags |= engine::kHeaderVector | engine::kHeaderYDown;
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  if (!InstallDefaultPalette(h)) return kErrOutOfMemory;
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  // The fallback font goes in under number -1 before the walk adds the file's own fonts.
  if (Result r = engine::AppendFontEntry(h, -1, kDefaultFontName)) return r;
  // A zero or negative option falls back to 20 steps.
  const int32_t steps = core::GetTagInt(h->tags, kDrwGradientStepsOption);
  s.gradientSteps = steps > 0 ? steps : 20;

  if (Result r = WalkRecords(s, start)) return r;

  // The bounds start inverted, 32767 against -32767, and stay so if no point was ever counted.
  if (s.minX > s.maxX || s.minY > s.maxY) {
    // Nothing drawn: one inch.
    h->originX = 0;
    h->originY = 0;
    h->width = kEmptyFrame;
    h->height = kEmptyFrame;
  } else {
    h->originX = vector::ClampToShort(int32_t{s.minX} - kFrameMargin);
    h->originY = vector::ClampToShort(int32_t{s.minY} - kFrameMargin);
    // Measured from the clamped origin, so the right edge keeps its place. Bounds of 100 to 300
    // give origin 80 and width 240; -32760 to 32760 give origin -32768 and a width of 65548, cut
    // to 65535.
    h->width = std::min<int32_t>(int32_t{s.maxX} + kFrameMargin - h->originX, 0xFFFF);
    h->height = std::min<int32_t>(int32_t{s.maxY} + kFrameMargin - h->originY, 0xFFFF);
  }
  (void)core::MemFreeAndClear(&h->palette);
  if (!InstallDefaultPalette(h)) return kErrOutOfMemory;
  return WritePathItem(s, GraphicalOp::Palette,
                       Payload(std::begin(kDefaultPalette), std::end(kDefaultPalette)));
}

}  // namespace
}  // namespace drw

namespace {

Result OpenDrwReader(engine::ImageHeader* h, engine::ImageHeader*, engine::FilterDriver*) {
  return StartReader<drw::ReaderState>(h, [h](drw::ReaderState& s) {
    s.h = h;
    const Result r = drw::Open(h, s);
    // Set only on success, since the whole drawing is already converted at this point.
    if (r == kOk) h->done = 1;
    return r;
  });
}

// Nothing is left to convert here; it only hands back the failure kept in the state, or kOk when
// there is no state.
Result FinishDrwReader(engine::ImageHeader* h) {
  h->done = 1;
  auto* s = static_cast<drw::ReaderState*>(h->filterState);
  return s ? s->failure : kOk;
}

Result CloseDrwReader(engine::ImageHeader* h) {
  drw::FreeReaderBlocks(h);
  FreeFilterState(static_cast<drw::ReaderState*>(h->filterState));
  // Cleared so that a later FinishDrwReader finds null and not a freed state.
  h->filterState = nullptr;
  return kOk;
}

}  // namespace

engine::FilterDriver drwReaderDriver = {OpenDrwReader, FinishDrwReader, CloseDrwReader, ""};

}  // namespace krpls::formats
