/*
 * Translates between structs and the little-endian bytes of a 16-bit metafile, encoders appending
 * to a ByteWriter and decoders reading from a ByteCursor. A reader takes the headers first, then
 * calls GetRecord repeatedly and hands each Record to the decoder for its function, which opens a
 * cursor of its own over the parameters. Decoders read a group of fields and then test the cursor
 * once, so output fields may already be overwritten when an error comes back. Encoders compute a
 * record's size in words before writing its body, so the size formula and the body must change
 * together. BuildMetafileFontList stands apart and fills the font dictionary of an image header.
 */
#include "formats/metafile/wmf_records.h"

#include <cstring>

#include "core/list.h"
#include "engine/image_header.h"
#include "formats/metafile/builtin_fonts.h"
#include "vector/fonts/truetype_font.h"

namespace krpls::formats::wmf {
namespace {

using core::ByteCursor;
using core::ByteWriter;

// Record parameters as a cursor of their own.
ByteCursor ParamCursor(const Record& record) { return ByteCursor(record.params, kErrSourceFlavor); }

// The parameter words a record of sizeWords holds.
size_t ParamWords(const Record& record) { return record.params.size() / 2; }

void PutPoints(ByteWriter& out, std::span<const vector::Point16> points) {
  for (const vector::Point16& p : points) {
    out.PutI16Le(p.x);
    out.PutI16Le(p.y);
  }
}

// Resizes before it reads, so the caller must first have checked n against the record's size; the
// caller also tests the cursor afterwards.
void GetPoints(ByteCursor& in, size_t n, std::vector<vector::Point16>* points) {
  points->resize(n);
  for (vector::Point16& p : *points) {
    p.x = in.I16Le();
    p.y = in.I16Le();
  }
}

}  // namespace

// The array repeats the layout of PutPlaceableHeader word by word, so a change to one needs the
// same change in the other. Example: the two key words give 0xCDD7 ^ 0x9AC6 = 0x5711; a box of 0,
// 0, 1000, 1000 cancels out, and 1440 units (0x05A0) make it 0x52B1.
uint16_t PlaceableChecksum(const PlaceableHeader& header) {
  const uint16_t words[10] = {static_cast<uint16_t>(kPlaceableKey),
                              static_cast<uint16_t>(kPlaceableKey >> 16),
                              0,
                              static_cast<uint16_t>(header.left),
                              static_cast<uint16_t>(header.top),
                              static_cast<uint16_t>(header.right),
                              static_cast<uint16_t>(header.bottom),
                              header.unitsPerInch,
                              0,
                              0};
  uint16_t sum = 0;
  for (uint16_t w : words) sum ^= w;
  return sum;
}

void PutPlaceableHeader(ByteWriter& out, const PlaceableHeader& header) {
  out.PutU32Le(kPlaceableKey);
  out.PutU16Le(0);
  out.PutI16Le(header.left);
  out.PutI16Le(header.top);
  out.PutI16Le(header.right);
  out.PutI16Le(header.bottom);
  out.PutU16Le(header.unitsPerInch);
  out.PutU32Le(0);
  out.PutU16Le(PlaceableChecksum(header));
}

// Works on a cursor of its own, so the caller's position stays put; fewer than four bytes give
// false through ok().
bool HasPlaceableKey(std::span<const uint8_t> bytes) {
  ByteCursor in(bytes);
  return in.U32Le() == kPlaceableKey && in.ok();
}

// Reads the whole 22 bytes before judging the key, so after a wrong key the cursor has moved on
// and the header holds whatever was there.
Result GetPlaceableHeader(ByteCursor& in, PlaceableHeader* header) {
  const uint32_t key = in.U32Le();
  (void)in.U16Le();
  header->left = in.I16Le();
  header->top = in.I16Le();
  header->right = in.I16Le();
  header->bottom = in.I16Le();
  header->unitsPerInch = in.U16Le();
  (void)in.U32Le();
  (void)in.U16Le();
  return in.ok() && key == kPlaceableKey ? kOk : kErrSourceFlavor;
}

void PutMetaHeader(ByteWriter& out, const MetaHeader& header) {
  out.PutU16Le(header.type);
  out.PutU16Le(header.headerWords);
  out.PutU16Le(header.version);
  out.PutU32Le(header.sizeWords);
  out.PutU16Le(header.objects);
  out.PutU32Le(header.maxRecordWords);
  out.PutU16Le(header.parameters);
}

Result GetMetaHeader(ByteCursor& in, MetaHeader* header) {
  header->type = in.U16Le();
  header->headerWords = in.U16Le();
  header->version = in.U16Le();
  header->sizeWords = in.U32Le();
  header->objects = in.U16Le();
  header->maxRecordWords = in.U32Le();
  header->parameters = in.U16Le();
  // Only type and header size decide; version, file size and largest record are handed on as read.
  if (!in.ok() || header->type != 1 || header->headerWords != kMetaHeaderWords) {
    return kErrSourceFlavor;
  }
  return kOk;
}

// The caller's cursor ends up at the next record. A size of 5 words gives 4 parameter bytes; the
// smallest size, 3, gives none, as in the end record.
Result GetRecord(ByteCursor& in, Record* record) {
  record->sizeWords = in.U32Le();
  record->function = in.U16Le();
  // The lower bound is tested first so that the subtraction cannot wrap, and the 64-bit product
  // keeps a huge size from passing as a small one.
  if (!in.ok() || record->sizeWords < kRecordHeadWords ||
      (uint64_t{record->sizeWords} - kRecordHeadWords) * 2 > in.remaining()) {
    record->params = {};
    return kErrSourceFlavor;
  }
  // The span borrows the cursor's bytes, so those must outlive the record.
  record->params = in.Take((size_t{record->sizeWords} - kRecordHeadWords) * 2);
  return kOk;
}

uint16_t ParamWord(const Record& record, size_t index) {
  if (index >= ParamWords(record)) return 0;
  // Low byte first: bytes 34 12 give 0x1234.
  return static_cast<uint16_t>(record.params[2 * index] | record.params[2 * index + 1] << 8);
}

// Writes the size as given; the caller must follow with exactly (sizeWords - 3) * 2 bytes, or
// readers lose the start of the next record.
void PutRecordHead(ByteWriter& out, uint32_t sizeWords, uint16_t function) {
  out.PutU32Le(sizeWords);
  out.PutU16Le(function);
}

void PutRecord(ByteWriter& out, uint16_t function, std::span<const uint16_t> params) {
  PutRecordHead(out, kRecordHeadWords + static_cast<uint32_t>(params.size()), function);
  for (uint16_t w : params) out.PutU16Le(w);
}

void PutRecord(ByteWriter& out, uint16_t function, std::initializer_list<uint16_t> params) {
  // Naming the span type picks the other overload instead of calling this one again.
  PutRecord(out, function, std::span<const uint16_t>(params.begin(), params.size()));
}

void PutColorRef(ByteWriter& out, engine::Rgb colour) { out.PutU32Le(ColorRef(colour)); }

// Five characters make 3 + 1 + 3 + 2 = 9 words: 6 bytes of head, 2 of count, 5 of text, 1 of
// padding and 4 of position.
void PutTextOut(ByteWriter& out, std::string_view text, int16_t x, int16_t y) {
  PutRecordHead(out, TextOutWords(text.size()), kTextOut);
  out.PutU16Le(static_cast<uint16_t>(text.size()));
  out.PutBytes(text.data(), text.size());
  if (text.size() % 2) out.PutU8(0);
  out.PutI16Le(y);
  out.PutI16Le(x);
}

Result GetTextOut(const Record& record, TextOutRecord* out) {
  ByteCursor in = ParamCursor(record);
  const uint16_t count = in.U16Le();
  // A record longer than its count needs is accepted; only a shorter one fails.
  if (!in.ok() || TextOutWords(count) > record.sizeWords) return kErrSourceFlavor;
  out->text = in.Take(count);
  // Steps over the padding byte of an odd count, without which y and x would be read one byte off.
  in.Skip(count % 2);
  out->y = in.I16Le();
  out->x = in.I16Le();
  return in.ok() ? kOk : kErrSourceFlavor;
}

void PutPolyPoints(ByteWriter& out, uint16_t function, std::span<const vector::Point16> points) {
  PutRecordHead(out, PolyPointsWords(points.size()), function);
  out.PutU16Le(static_cast<uint16_t>(points.size()));
  PutPoints(out, points);
}

Result GetPolyPoints(const Record& record, std::vector<vector::Point16>* points) {
  ByteCursor in = ParamCursor(record);
  const uint16_t count = in.U16Le();
  // The exact size test comes before GetPoints resizes the vector, so a false count cannot cause a
  // large allocation. Three points need 3 + 1 + 6 = 10 words.
  if (!in.ok() || record.sizeWords != PolyPointsWords(count)) return kErrSourceFlavor;
  GetPoints(in, count, points);
  return in.ok() ? kOk : kErrSourceFlavor;
}

void PutPolyPolygon(ByteWriter& out, std::span<const std::vector<vector::Point16>> polygons) {
  uint32_t points = 0;
  for (const auto& polygon : polygons) points += static_cast<uint32_t>(polygon.size());
  // Two polygons of 4 and 5 points give 3 + 1 + 2 + 18 = 24 words.
  PutRecordHead(out, kRecordHeadWords + 1 + static_cast<uint32_t>(polygons.size()) + 2 * points,
                kPolyPolygon);
  out.PutU16Le(static_cast<uint16_t>(polygons.size()));
  for (const auto& polygon : polygons) out.PutU16Le(static_cast<uint16_t>(polygon.size()));
  for (const auto& polygon : polygons) PutPoints(out, polygon);
}

Result GetPolyPolygon(const Record& record, std::vector<std::vector<vector::Point16>>* polygons) {
  ByteCursor in = ParamCursor(record);
  const uint16_t count = in.U16Le();
  // A count that cannot fit leaves the vector empty, which the size comparison below then turns
  // into an error. A true count of 0 passes and yields no polygons.
  std::vector<uint16_t> counts(in.ok() && count <= in.remaining() / 2 ? count : 0);
  uint64_t points = 0;
  // Stores each count and adds it to the 64-bit total in one step.
  for (uint16_t& n : counts) points += n = in.U16Le();
  if (!in.ok() || counts.size() != count ||
      uint64_t{record.sizeWords} != kRecordHeadWords + 1 + count + 2 * points) {
    return kErrSourceFlavor;
  }
  polygons->resize(count);
  for (size_t i = 0; i < count; ++i) GetPoints(in, counts[i], &(*polygons)[i]);
  return in.ok() ? kOk : kErrSourceFlavor;
}

void PutCreatePalette(ByteWriter& out, std::span<const engine::Rgb> colours,
                      size_t extraZeroEntries) {
  // The record size covers the extra entries while the count field below names only the real
  // colours.
  PutRecordHead(out, CreatePaletteWords(colours.size() + extraZeroEntries), kCreatePalette);
  out.PutU16Le(kMetafileVersion);
  out.PutU16Le(static_cast<uint16_t>(colours.size()));
  for (const engine::Rgb& c : colours) {
    out.PutU8(c.red);
    out.PutU8(c.green);
    out.PutU8(c.blue);
    out.PutU8(0);
  }
  out.PutFill(0, 4 * extraZeroEntries);
}

Result GetCreatePalette(const Record& record, std::vector<engine::Rgb>* colours) {
  ByteCursor in = ParamCursor(record);
  (void)in.U16Le();
  const uint16_t count = in.U16Le();
  // Entries past the count are tolerated, which is what lets the extra zero entries of
  // PutCreatePalette through.
  if (!in.ok() || size_t{count} * 4 > in.remaining()) return kErrSourceFlavor;
  colours->resize(count);
  for (engine::Rgb& c : *colours) {
    c.red = in.U8();
    c.green = in.U8();
    c.blue = in.U8();
    (void)in.U8();
  }
  return kOk;
}

void PutBitmapInfoHeader(ByteWriter& out, const BitmapInfoHeader& header) {
  out.PutU32Le(kBitmapInfoHeaderBytes);
  out.PutI32Le(header.width);
  out.PutI32Le(header.height);
  out.PutU16Le(header.planes);
  out.PutU16Le(header.bitsPerPixel);
  out.PutU32Le(header.compression);
  out.PutU32Le(header.imageBytes);
  out.PutI32Le(header.xPelsPerMetre);
  out.PutI32Le(header.yPelsPerMetre);
  out.PutU32Le(header.coloursUsed);
  out.PutU32Le(header.coloursImportant);
}

Result GetBitmapInfoHeader(ByteCursor& in, BitmapInfoHeader* header) {
  const uint32_t size = in.U32Le();
  header->width = in.I32Le();
  header->height = in.I32Le();
  header->planes = in.U16Le();
  header->bitsPerPixel = in.U16Le();
  header->compression = in.U32Le();
  header->imageBytes = in.U32Le();
  header->xPelsPerMetre = in.I32Le();
  header->yPelsPerMetre = in.I32Le();
  header->coloursUsed = in.U32Le();
  header->coloursImportant = in.U32Le();
  if (!in.ok() || size < kBitmapInfoHeaderBytes) return kErrSourceFlavor;
  // Longer header variants are accepted by skipping what follows the 40 known bytes, which leaves
  // the cursor at the colour table. The size test above keeps the subtraction from wrapping.
  return in.Skip(size - kBitmapInfoHeaderBytes) ? kOk : kErrSourceFlavor;
}

void PutDibColourTable(ByteWriter& out, std::span<const engine::Rgb> colours) {
  for (const engine::Rgb& c : colours) {
    out.PutU8(c.blue);
    out.PutU8(c.green);
    out.PutU8(c.red);
    out.PutU8(0);
  }
}

// The old list goes first, and on failure the partly filled new one stays attached to the header,
// to be released with its font dictionary.
Result BuildMetafileFontList(engine::ImageHeader* header, ScreenFaces faces) {
  engine::FreeFontDictionary(header);
  header->fontDictionary = core::ListCreate();
  if (!header->fontDictionary) return kErrInsufficientMemory;
  const BuiltinFontNames& names = GetBuiltinFontNames();
  for (size_t k = 0; k < names.size(); ++k) {
    auto* entry = static_cast<engine::FontDictionaryEntry*>(core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    if (!entry) return kErrInsufficientMemory;
    *entry = {};
    // Ids start at -1, so name 0 becomes id -1 and name 14 becomes id 13.
    entry->id = static_cast<int16_t>(static_cast<int>(k) - 1);
    std::strncpy(entry->name, names[k], engine::kFontNameMaxChars);
    // The list owns a node only once it is appended; a node that failed to go in is freed here.
    if (core::ListAppend(header->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrInsufficientMemory;
    }
  }
  if (faces == ScreenFaces::kWhenAsked) {
    vector::DeferScreenFonts(header);
    return kOk;
  }
  // Whatever goes wrong in the enumeration is reported as lack of memory.
  return vector::EnumScreenFonts(header) == kOk ? kOk : kErrInsufficientMemory;
}

}  // namespace krpls::formats::wmf
