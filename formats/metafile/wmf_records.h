// The 16-bit Windows metafile: the placeable header, the metafile header and the
// records, as encoders into a ByteWriter and decoders from a ByteCursor. The metafile
// writer, the DIB destination and the metafile reader all go through these.
//
// Everything is little-endian. A record is {u32 size in words (its 6-byte head
// included), u16 function, parameter words}; parameters stand in the reverse order of
// the drawing call's arguments (a point is y, x), except the point lists of POLYLINE,
// POLYGON and POLYPOLYGON, which are x, y pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/result_codes.h"
#include "engine/operators.h"
#include "vector/fixed16.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats::wmf {

inline constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
inline constexpr size_t kPlaceableBytes = 22;
inline constexpr size_t kMetaHeaderBytes = 18;
inline constexpr uint16_t kMetaHeaderWords = 9;
inline constexpr size_t kRecordHeadBytes = 6;
inline constexpr uint32_t kRecordHeadWords = 3;
inline constexpr size_t kBitmapInfoHeaderBytes = 40;
inline constexpr uint16_t kMetafileVersion = 0x0300;
inline constexpr uint32_t kRopSourceCopy = 0x00CC0020;
inline constexpr int32_t kPixelsPerMetre300Dpi = 11811;

// Function numbers.
enum Function : uint16_t {
  kEof = 0x0000,
  kSaveDc = 0x001E,
  kRealizePalette = 0x0035,
  kCreatePalette = 0x00F7,
  kSetBkMode = 0x0102,
  kSetRop2 = 0x0104,
  kSetRelAbs = 0x0105,
  kSetPolyFillMode = 0x0106,
  kRestoreDc = 0x0127,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kDibCreatePatternBrush = 0x0142,
  kDeleteObject = 0x01F0,
  kCreatePatternBrush = 0x01F9,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kSelectPalette = 0x0234,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kScaleWindowExt = 0x0410,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kRectangle = 0x041B,
  kSetPixel = 0x041F,
  kTextOut = 0x0521,
  kPolyPolygon = 0x0538,
  kRoundRect = 0x061C,
  kPatBlt = 0x061D,
  kDrawText = 0x062F,
  kCreateRegion = 0x06FF,
  kArc = 0x0817,
  kPie = 0x081A,
  kBitBlt = 0x0922,
  kExtTextOut = 0x0A32,
  kDibStretchBlt = 0x0B41,
  kStretchDib = 0x0F43,
};

struct PlaceableHeader {
  int16_t left = 0;
  int16_t top = 0;
  int16_t right = 0;
  int16_t bottom = 0;
  uint16_t unitsPerInch = 0;
};

struct MetaHeader {
  uint16_t type = 1;
  uint16_t headerWords = kMetaHeaderWords;
  uint16_t version = kMetafileVersion;
  uint32_t sizeWords = 0;  // the whole file from the metafile header on
  uint16_t objects = 0;
  uint32_t maxRecordWords = 0;
  uint16_t parameters = 0;
};

// One record as it stands in the file; params points into the decoded bytes.
struct Record {
  uint32_t sizeWords = 0;
  uint16_t function = 0;
  std::span<const uint8_t> params;
};

struct BitmapInfoHeader {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitsPerPixel = 0;
  uint32_t compression = 0;
  uint32_t imageBytes = 0;
  int32_t xPelsPerMetre = 0;
  int32_t yPelsPerMetre = 0;
  uint32_t coloursUsed = 0;
  uint32_t coloursImportant = 0;
};

// COLORREF: red in the low byte, then green, then blue.
[[nodiscard]] constexpr uint32_t ColorRef(engine::Rgb c) {
  return uint32_t{c.red} | uint32_t{c.green} << 8 | uint32_t{c.blue} << 16;
}
[[nodiscard]] constexpr engine::Rgb RgbOfColorRef(uint32_t ref) {
  return {static_cast<uint8_t>(ref), static_cast<uint8_t>(ref >> 8),
          static_cast<uint8_t>(ref >> 16)};
}

// XOR of the ten words before the checksum.
// The character width a font record of this height and width 0 stands for: players take
// the face's own width, about 0.45 of the height.
[[nodiscard]] constexpr int32_t NaturalFontWidth(int32_t height) {
  return ((height < 0 ? -height : height) * 450 + 500) / 1000;
}

[[nodiscard]] uint16_t PlaceableChecksum(const PlaceableHeader& header);
void PutPlaceableHeader(core::ByteWriter& out, const PlaceableHeader& header);
// -1003 unless the key is there; a checksum that does not match is accepted.
[[nodiscard]] Result GetPlaceableHeader(core::ByteCursor& in, PlaceableHeader* header);
// Whether the bytes begin with the placeable header's key.
[[nodiscard]] bool HasPlaceableKey(std::span<const uint8_t> bytes);

void PutMetaHeader(core::ByteWriter& out, const MetaHeader& header);
// -1003 for a type other than 1, a header size other than 9 words or a short header.
[[nodiscard]] Result GetMetaHeader(core::ByteCursor& in, MetaHeader* header);

// The next record. -1003 for a size below 3 words or past the bytes left.
[[nodiscard]] Result GetRecord(core::ByteCursor& in, Record* record);

// Parameter words of a record, the first at index 0; 0 past the end.
[[nodiscard]] uint16_t ParamWord(const Record& record, size_t index);
[[nodiscard]] inline int16_t ParamShort(const Record& record, size_t index) {
  return static_cast<int16_t>(ParamWord(record, index));
}

// A record of plain parameter words, as they stand in the file.
void PutRecord(core::ByteWriter& out, uint16_t function, std::span<const uint16_t> params);
void PutRecord(core::ByteWriter& out, uint16_t function, std::initializer_list<uint16_t> params);
void PutRecordHead(core::ByteWriter& out, uint32_t sizeWords, uint16_t function);
inline void PutEof(core::ByteWriter& out) { PutRecord(out, kEof, {}); }
void PutColorRef(core::ByteWriter& out, engine::Rgb colour);

// Words of records of variable size.
[[nodiscard]] constexpr uint32_t TextOutWords(size_t characters) {
  return kRecordHeadWords + 1 + static_cast<uint32_t>((characters + 1) / 2) + 2;
}
[[nodiscard]] constexpr uint32_t PolyPointsWords(size_t points) {
  return kRecordHeadWords + 1 + 2 * static_cast<uint32_t>(points);
}
[[nodiscard]] constexpr uint32_t CreatePaletteWords(size_t entries) {
  return kRecordHeadWords + 2 + 2 * static_cast<uint32_t>(entries);
}

// TEXTOUT {count, the text padded to a word, y, x}.
void PutTextOut(core::ByteWriter& out, std::string_view text, int16_t x, int16_t y);
struct TextOutRecord {
  std::span<const uint8_t> text;
  int16_t x = 0;
  int16_t y = 0;
};
// -1003 when the record's size does not hold its count.
[[nodiscard]] Result GetTextOut(const Record& record, TextOutRecord* out);

// POLYGON or POLYLINE {count, x, y pairs}.
void PutPolyPoints(core::ByteWriter& out, uint16_t function, std::span<const vector::Point16> points);
// -1003 (a damaged record) unless the size is exactly 2 x count + 4 words.
[[nodiscard]] Result GetPolyPoints(const Record& record, std::vector<vector::Point16>* points);

// POLYPOLYGON {polygon count, point counts, all points}.
void PutPolyPolygon(core::ByteWriter& out,
                    std::span<const std::vector<vector::Point16>> polygons);
// -1003 unless the counts fit the record's size exactly.
[[nodiscard]] Result GetPolyPolygon(const Record& record,
                                    std::vector<std::vector<vector::Point16>>* polygons);

// CREATEPALETTE {0x0300, count, entries {red, green, blue, 0}}; extraZeroEntries more
// zero entries follow the counted ones.
void PutCreatePalette(core::ByteWriter& out, std::span<const engine::Rgb> colours,
                      size_t extraZeroEntries = 0);
// -1003 when the count's entries do not fit the record.
[[nodiscard]] Result GetCreatePalette(const Record& record, std::vector<engine::Rgb>* colours);

// The 40-byte BITMAPINFOHEADER and its colour table {blue, green, red, 0}.
void PutBitmapInfoHeader(core::ByteWriter& out, const BitmapInfoHeader& header);
[[nodiscard]] Result GetBitmapInfoHeader(core::ByteCursor& in, BitmapInfoHeader* header);
void PutDibColourTable(core::ByteWriter& out, std::span<const engine::Rgb> colours);

// Bytes of one DIB row (padded to 32 bits).
[[nodiscard]] constexpr uint32_t DibRowBytes(uint32_t width, uint32_t bitsPerPixel) {
  return static_cast<uint32_t>((uint64_t{width} * bitsPerPixel + 31) / 32 * 4);
}

// The font list of metafile pictures: ids -1 to 13 named by the built-in font names,
// then the installed faces from id 15 on, at once or when first asked for
// (vector::CompleteScreenFonts). Replaces the header's list; 0 or -1007.
enum class ScreenFaces { kNow, kWhenAsked };
[[nodiscard]] Result BuildMetafileFontList(engine::ImageHeader* header,
                                           ScreenFaces faces = ScreenFaces::kNow);

}  // namespace krpls::formats::wmf
