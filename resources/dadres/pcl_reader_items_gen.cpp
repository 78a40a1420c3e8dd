// Items 3 and 12, the PCL reader's: the palette of its 1-bit pages (index 0 paper white,
// index 1 ink black) and the operators it writes, as {operator word, flavour} pairs of
// little-endian 16-bit values ended by a zero pair.
#include <cstdint>

#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

constexpr uint16_t kTextAngleRightAngles = 2;

struct Declared {
  uint16_t op;
  uint16_t flavour;
};

constexpr Declared kPclOperators[] = {
    {1, 0},  {2, 0},  {3, 0},  {8, 0},  {14, 0}, {15, 0}, {16, 0}, {20, 0}, {22, 0},
    {23, 0}, {26, kTextAngleRightAngles}, {31, 0}, {32, 0}, {48, 0}, {49, 0}, {50, 0},
    {52, 0}, {54, 0},
};

void PutWord(std::vector<uint8_t>* bytes, uint16_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

bool ProducePclPalette(std::vector<uint8_t>* bytes) {
  *bytes = {255, 255, 255, 0, 0, 0};
  return true;
}

bool ProducePclDeclaredOps(std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (const Declared& entry : kPclOperators) {
    PutWord(bytes, entry.op);
    PutWord(bytes, entry.flavour);
  }
  PutWord(bytes, 0);
  PutWord(bytes, 0);
  return true;
}

}  // namespace krpls::resources
