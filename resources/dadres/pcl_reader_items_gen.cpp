// Items 3 and 12, the PCL reader's: the palette of its 1-bit pages (index 0 paper white,
// index 1 ink black) and the operators it writes, as {operator word, flavour} pairs of
// little-endian 16-bit values ended by a zero pair. Items 4 to 11: its shading patterns
// for 2, 10, 15, 30, 45, 70, 90 and 100 per cent, each a 16 x 16 cell as run lengths
// (a word count, then per row alternately set and clear runs, starting set).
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

constexpr int kCell = 16;
constexpr int kShadingPercent[] = {2, 10, 15, 30, 45, 70, 90, 100};

// The ordered-dither threshold of a cell position, 0..255: the cells of one level hold
// the dots of every lighter level, so each pattern is darker than the last.
int Threshold(int x, int y) {
  int value = 0;
  for (int bit = 0; bit < 4; ++bit) {
    const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
    value |= ((xb ^ yb) << (2 * (3 - bit) + 1)) | (yb << (2 * (3 - bit)));
  }
  return value;
}

bool ProduceShading(int level, std::vector<uint8_t>* bytes) {
  const int dots = (level * kCell * kCell + 50) / 100;
  std::vector<uint16_t> runs;
  for (int y = 0; y < kCell; ++y) {
    bool set = true;
    uint16_t run = 0;
    for (int x = 0; x < kCell; ++x) {
      if ((Threshold(x, y) < dots) != set) {
        runs.push_back(run);
        set = !set;
        run = 0;
      }
      ++run;
    }
    runs.push_back(run);
  }
  bytes->clear();
  PutWord(bytes, static_cast<uint16_t>(runs.size() + 1));
  for (uint16_t run : runs) PutWord(bytes, run);
  return true;
}

}  // namespace

bool ProducePclShading(int16_t id, std::vector<uint8_t>* bytes) {
  if (id < 4 || id > 11) return false;
  return ProduceShading(kShadingPercent[id - 4], bytes);
}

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
