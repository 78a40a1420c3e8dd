// Item 21, the default palette of 256 entries: the 16 standard colours (a 4-bit
// destination uses these alone), a 6 x 6 x 6 colour cube (red slowest, levels 0, 51, 102,
// 153, 204, 255) and 24 grey steps between the cube's greys (8, 18, ..., 238).
#include <array>

#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

constexpr std::array<std::array<uint8_t, 3>, 16> kStandardColors{{
    {0, 0, 0},        // black
    {128, 0, 0},      // dark red
    {0, 128, 0},      // dark green
    {128, 128, 0},    // dark yellow
    {0, 0, 128},      // dark blue
    {128, 0, 128},    // dark magenta
    {0, 128, 128},    // dark cyan
    {192, 192, 192},  // light grey
    {128, 128, 128},  // dark grey
    {255, 0, 0},      // red
    {0, 255, 0},      // green
    {255, 255, 0},    // yellow
    {0, 0, 255},      // blue
    {255, 0, 255},    // magenta
    {0, 255, 255},    // cyan
    {255, 255, 255},  // white
}};

constexpr int kCubeLevels = 6;
constexpr int kCubeStep = 51;
constexpr int kGreySteps = 24;

}  // namespace

bool ProduceDefaultPalette(std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (const auto& color : kStandardColors) bytes->insert(bytes->end(), color.begin(), color.end());
  for (int red = 0; red < kCubeLevels; ++red) {
    for (int green = 0; green < kCubeLevels; ++green) {
      for (int blue = 0; blue < kCubeLevels; ++blue) {
        bytes->push_back(static_cast<uint8_t>(red * kCubeStep));
        bytes->push_back(static_cast<uint8_t>(green * kCubeStep));
        bytes->push_back(static_cast<uint8_t>(blue * kCubeStep));
      }
    }
  }
  for (int step = 0; step < kGreySteps; ++step) {
    auto grey = static_cast<uint8_t>(8 + 10 * step);
    bytes->insert(bytes->end(), {grey, grey, grey});
  }
  return bytes->size() == 768;
}

}  // namespace krpls::resources
