// Items 22 to 35, the OS/2 metafile writer's: its declared operators, its 16 colours and
// the fixed structured fields of the head and of every graphics-data block. Structured
// fields are big-endian: a length counting the whole field, X'D3', a two-byte type, a flag
// byte and a two-byte sequence number, then the data. Drawing-order parameters are
// little-endian.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

using Bytes = std::vector<uint8_t>;

// Structured-field types (the bytes after X'D3').
constexpr uint16_t kBeginDocument = 0xA8A8;
constexpr uint16_t kBeginResourceGroup = 0xA8C6;
constexpr uint16_t kBeginColorTable = 0xA877;
constexpr uint16_t kColorTable = 0xB077;
constexpr uint16_t kEndColorTable = 0xA977;
constexpr uint16_t kBeginGraphicsObject = 0xA8BB;
constexpr uint16_t kBeginEnvironmentGroup = 0xA8C7;
constexpr uint16_t kMapColorTable = 0xAB77;
constexpr uint16_t kMapCodedFont = 0xAB8A;
constexpr uint16_t kEndEnvironmentGroup = 0xA9C7;
constexpr uint16_t kGraphicsDescriptor = 0xA6BB;
constexpr uint16_t kGraphicsData = 0xEEBB;

// The colour records the writer adds after the colour table's head: 14 of 15 bytes.
constexpr uint16_t kColorRecordBytes = 14 * 15;

void Put(Bytes* b, std::initializer_list<uint8_t> bytes) { b->insert(b->end(), bytes); }
void PutBe16(Bytes* b, uint16_t v) { Put(b, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
void PutLe32(Bytes* b, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  Put(b, {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)});
}
void PutText(Bytes* b, const char* text, size_t width) {
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < width; ++i) b->push_back(i < n ? static_cast<uint8_t>(text[i]) : ' ');
}

// The eight-byte introducer of a field whose whole length is `length`.
void PutIntroducer(Bytes* b, uint16_t length, uint16_t type) {
  PutBe16(b, length);
  Put(b, {0xD3});
  PutBe16(b, type);
  Put(b, {0x00, 0x00, 0x00});
}

// A begin or end field naming its object: eight characters, as the tail's end fields.
void PutNamedField(Bytes* b, uint16_t type, const char* name) {
  PutIntroducer(b, 16, type);
  PutText(b, name, 8);
}

struct Declared {
  uint16_t op;
  uint16_t flavour;
};

// No clip rectangle: the vector engine clips before the writer sees the picture.
constexpr Declared kOperators[] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {7, 0},  {8, 0},  {14, 0}, {16, 0},
    {17, 0}, {18, 0}, {19, 0}, {26, 0}, {29, 0}, {31, 0}, {32, 0},
};

constexpr uint8_t kColors[16][3] = {
    {255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {0, 255, 255},
    {255, 0, 255},   {0, 0, 0},     {255, 255, 0}, {128, 128, 128}, {128, 0, 0}, {0, 128, 0},
    {0, 0, 128},     {0, 128, 128}, {128, 0, 128}, {192, 192, 192},
};

// One font of the environment group's font map: typeface, local id, weight and width.
void PutFontGroup(Bytes* b, const char* typeface, uint8_t localId) {
  PutBe16(b, 56);
  Put(b, {36, 0x02, 0x08, 0x00});
  PutText(b, typeface, 32);
  Put(b, {4, 0x24, 0x05, localId});
  Put(b, {14, 0x1F, 0x05, 0x05});
  b->insert(b->end(), 10, 0);
}

// Set Current Defaults with the given parameter bytes.
void PutDefaults(Bytes* b, std::initializer_list<uint8_t> parameters) {
  Put(b, {0x21, static_cast<uint8_t>(parameters.size())});
  Put(b, parameters);
}

void PutGraphicsDescriptor(Bytes* b) {
  PutIntroducer(b, 130, kGraphicsDescriptor);
  // The drawing-order subset, level 3.2, 32-bit coordinates.
  Put(b, {0xF7, 0x07, 0xB0, 0x00, 0x00, 0x23, 0x01, 0x01, 0x05});
  // The picture: 2-D, units of ten inches at 3000 units (the writer's 300 a inch), the
  // window of every coordinate an item can give.
  Put(b, {0xF6, 0x28, 0x40, 0x00, 0x05, 0x00});
  for (int32_t v : {3000, 3000, 0, -32768, 32767, -32768, 32767, 0, 0}) PutLe32(b, v);
  // Parameter format: 32-bit transforms and geometrics.
  PutDefaults(b, {0x08, 0xE0, 0x00, 0x8F, 0x00, 0x05, 0x05});
  // The identity viewing transform.
  Bytes transform = {0x07, 0xCC, 0x0C, 0x8F};
  for (int32_t v : {0x10000, 0, 0, 0x10000, 0, 0}) PutLe32(&transform, v);
  Put(b, {0x21, static_cast<uint8_t>(transform.size())});
  b->insert(b->end(), transform.begin(), transform.end());
  // Character box 50 x 50 (12 points), solid lines, the blank pattern.
  Bytes box = {0x02, 0x40, 0x00, 0x8F};
  PutLe32(&box, 50);
  PutLe32(&box, 50);
  box.insert(box.end(), 4, 0);
  Put(b, {0x21, static_cast<uint8_t>(box.size())});
  b->insert(b->end(), box.begin(), box.end());
  PutDefaults(b, {0x01, 0x80, 0x00, 0x8F, 0x07});
  PutDefaults(b, {0x04, 0x01, 0x00, 0x8F, 0x40});
}

bool Sized(const Bytes& b, size_t size) { return b.size() == size; }

}  // namespace

bool ProduceMetDeclaredOps(Bytes* bytes) {
  bytes->clear();
  for (const Declared& entry : kOperators) {
    Put(bytes, {static_cast<uint8_t>(entry.op), static_cast<uint8_t>(entry.op >> 8),
                static_cast<uint8_t>(entry.flavour), static_cast<uint8_t>(entry.flavour >> 8)});
  }
  Put(bytes, {0, 0, 0, 0});
  return true;
}

bool ProduceMetBlockStart(Bytes* bytes) {
  bytes->clear();
  // The field's length and the segment's are rewritten when the block closes.
  PutIntroducer(bytes, 84, kGraphicsData);
  // Begin segment 1: chained, no predecessor; its length counts from this order on.
  Put(bytes, {0x70, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x70, 0x10});
  PutBe16(bytes, 76);
  Put(bytes, {0x00, 0x00, 0x00, 0x00});
  Put(bytes, {0x00, 0x00});  // two no-operation orders
  return Sized(*bytes, 24);
}

bool ProduceMetBlockDefaults(Bytes* bytes) {
  bytes->clear();
  Put(bytes, {0xA6, 0x04, 0x00, 0x01, 0x00, 0x00});  // lines and text in colour 1
  Put(bytes, {0xA7, 0x04, 0x00, 0x00, 0x00, 0x00});  // areas in colour 0
  Put(bytes, {0x0C, 0x02, 0x0D, 0x00});              // overpaint; background left alone
  Put(bytes, {0x18, 0x07, 0x19, 0x01, 0x28, 0x40});  // solid lines of width 1, blank pattern
  Put(bytes, {0x33, 0x0E});                          // character cell 50 x 50
  PutLe32(bytes, 50);
  PutLe32(bytes, 50);
  bytes->insert(bytes->end(), 6, 0);
  Put(bytes, {0x34, 0x08});  // text left to right
  PutLe32(bytes, 1000);
  PutLe32(bytes, 0);
  Put(bytes, {0x21, 0x08});  // current position at the origin
  PutLe32(bytes, 0);
  PutLe32(bytes, 0);
  Put(bytes, {0x00, 0x00});
  return Sized(*bytes, 60);
}

bool ProduceMetPalette(Bytes* bytes) {
  bytes->clear();
  for (const auto& c : kColors) Put(bytes, {c[0], c[1], c[2]});
  return true;
}

bool ProduceMetBeginDocument(Bytes* bytes) {
  bytes->clear();
  PutIntroducer(bytes, 32, kBeginDocument);
  PutText(bytes, "00000001", 8);
  Put(bytes, {0x00, 0x00});
  Put(bytes, {14, 0x65});  // a comment triplet
  PutText(bytes, "KRPLS", 12);
  return Sized(*bytes, 32);
}

bool ProduceMetBeginResourceGroup(Bytes* bytes) {
  bytes->clear();
  PutNamedField(bytes, kBeginResourceGroup, "00000002");
  return true;
}

bool ProduceMetBeginColorTable(Bytes* bytes) {
  bytes->clear();
  PutNamedField(bytes, kBeginColorTable, "00000004");
  return true;
}

bool ProduceMetColorTableHead(Bytes* bytes) {
  bytes->clear();
  PutIntroducer(bytes, 11 + kColorRecordBytes, kColorTable);
  Put(bytes, {0x00, 0x00, 0x01});
  return Sized(*bytes, 11);
}

bool ProduceMetEndColorTable(Bytes* bytes) {
  bytes->clear();
  PutNamedField(bytes, kEndColorTable, "00000004");
  return true;
}

bool ProduceMetBeginGraphicsObject(Bytes* bytes) {
  bytes->clear();
  PutNamedField(bytes, kBeginGraphicsObject, "00000007");
  return true;
}

bool ProduceMetBeginEnvironment(Bytes* bytes) {
  bytes->clear();
  PutNamedField(bytes, kBeginEnvironmentGroup, "00000008");
  return true;
}

bool ProduceMetMapColorTable(Bytes* bytes) {
  bytes->clear();
  PutIntroducer(bytes, 22, kMapColorTable);
  PutBe16(bytes, 14);
  Put(bytes, {12, 0x02, 0x84, 0x00});  // the colour table's name
  PutText(bytes, "00000004", 8);
  return Sized(*bytes, 22);
}

bool ProduceMetFontMap(Bytes* bytes) {
  bytes->clear();
  PutIntroducer(bytes, 120, kMapCodedFont);
  PutFontGroup(bytes, "Helvetica", 1);
  PutFontGroup(bytes, "Courier", 2);
  return Sized(*bytes, 120);
}

bool ProduceMetEnvironmentEnd(Bytes* bytes) {
  bytes->clear();
  PutNamedField(bytes, kEndEnvironmentGroup, "00000008");
  PutGraphicsDescriptor(bytes);
  return Sized(*bytes, 146);
}

}  // namespace krpls::resources
