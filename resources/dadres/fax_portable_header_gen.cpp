// Item 145, the 360-byte header of a Complete FAX Portable file: "II", 42, a directory at
// 8 that a TIFF reader and the fax directory reader both take (one strip of
// one-dimensional T.4 code at 360, most significant bit first, 1728 pixels wide, 200 x
// 200 dpi), zeros to 360. The writer fills in the value of ImageLength (offset 42) and
// of StripByteCounts (offset 150).
#include <initializer_list>

#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

constexpr size_t kHeaderBytes = 360;
constexpr uint32_t kCodeAt = 360;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t value;
};

void Put(std::vector<uint8_t>* bytes, size_t at, uint32_t value, int n) {
  for (int i = 0; i < n; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool ProduceFaxPortableHeader(std::vector<uint8_t>* bytes) {
  bytes->assign(kHeaderBytes, 0);
  (*bytes)[0] = 'I';
  (*bytes)[1] = 'I';
  Put(bytes, 2, 42, 2);
  Put(bytes, 4, 8, 4);
  // Two rationals of 200/1 after the directory.
  constexpr uint32_t kRationalsAt = 208;
  const std::initializer_list<Entry> entries = {
      {254, kLong, 0},
      {256, kLong, 1728},
      {257, kLong, 0},  // height at 42
      {258, kShort, 1},
      {259, kShort, 3},
      {262, kShort, 0},
      {266, kShort, 1},
      {273, kLong, kCodeAt},
      {274, kShort, 1},
      {277, kShort, 1},
      {278, kLong, 0xFFFFFFFF},
      {279, kLong, 0},  // length at 150
      {282, kRational, kRationalsAt},
      {283, kRational, kRationalsAt + 8},
      {292, kLong, 0},
      {296, kShort, 2},
  };
  Put(bytes, 8, static_cast<uint32_t>(entries.size()), 2);
  size_t at = 10;
  for (const Entry& e : entries) {
    Put(bytes, at, e.tag, 2);
    Put(bytes, at + 2, e.type, 2);
    Put(bytes, at + 4, 1, 4);
    Put(bytes, at + 8, e.value, e.type == kShort ? 2 : 4);
    at += 12;
  }
  Put(bytes, at, 0, 4);  // no further directory
  for (uint32_t r = 0; r < 2; ++r) {
    Put(bytes, kRationalsAt + 8 * r, 200, 4);
    Put(bytes, kRationalsAt + 8 * r + 4, 1, 4);
  }
  return at + 4 <= kRationalsAt;
}

}  // namespace krpls::resources
