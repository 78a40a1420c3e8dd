// Items 137 to 144, the fixed palettes of 1 to 8 bits per pixel: the targets of the
// halftone and dither workers and the palettes PAL=FIXED selects. Their layouts are the
// ones the dither kernels and the display converters index:
// - 3 bits: the eight corners at cell (red < 128) + 2 (green < 128) + 4 (blue < 128), so
//   entry 0 is white and entry 7 black;
// - 4 bits: the 16 standard colours item 21 begins with;
// - 5 to 8 bits: colour cubes of 3, 4, 5 and 6 levels per channel at cell
//   R + n G + n^2 B, level 0 the brightest, the levels spread evenly from 255 down to 0
//   (each inside the band the kernel quantises to that level; the 6 levels are the
//   display's 255, 204, ..., 0); the entries after the cube hold greys. For 8 bits
//   entries 216 to 246 are the display's grey steps: entry 215 + s is the grey whose
//   value >> 3 is s.
#include <array>
#include <cmath>
#include <initializer_list>

#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

void AddGrey(std::vector<uint8_t>* bytes, int grey) {
  const auto v = static_cast<uint8_t>(grey);
  bytes->insert(bytes->end(), 3, v);
}

// Value of cube level `level` of `levels` (0 the brightest).
int CubeLevel(int level, int levels) {
  return static_cast<int>(std::lround(255.0 * (levels - 1 - level) / (levels - 1)));
}

void AddCube(std::vector<uint8_t>* bytes, int levels) {
  for (int blue = 0; blue < levels; ++blue) {
    for (int green = 0; green < levels; ++green) {
      for (int red = 0; red < levels; ++red) {
        bytes->push_back(static_cast<uint8_t>(CubeLevel(red, levels)));
        bytes->push_back(static_cast<uint8_t>(CubeLevel(green, levels)));
        bytes->push_back(static_cast<uint8_t>(CubeLevel(blue, levels)));
      }
    }
  }
}

bool Finish(const std::vector<uint8_t>& bytes, unsigned bits) {
  return bytes.size() == size_t{3} << bits;
}

}  // namespace

bool ProduceFixedPalette1Bit(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddGrey(bytes, 0);
  AddGrey(bytes, 255);
  return Finish(*bytes, 1);
}

bool ProduceFixedPalette2Bits(std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (int grey : {0, 85, 170, 255}) AddGrey(bytes, grey);
  return Finish(*bytes, 2);
}

bool ProduceFixedPalette3Bits(std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (int cell = 0; cell < 8; ++cell) {
    bytes->push_back((cell & 1) ? 0 : 255);
    bytes->push_back((cell & 2) ? 0 : 255);
    bytes->push_back((cell & 4) ? 0 : 255);
  }
  return Finish(*bytes, 3);
}

bool ProduceFixedPalette4Bits(std::vector<uint8_t>* bytes) {
  if (!ProduceDefaultPalette(bytes)) return false;
  bytes->resize(size_t{3} << 4);
  return Finish(*bytes, 4);
}

// 27 colours; the five greys fill the cube's grey steps 0, 128, 255.
bool ProduceFixedPalette5Bits(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddCube(bytes, 3);
  for (int grey : {32, 64, 96, 170, 213}) AddGrey(bytes, grey);
  return Finish(*bytes, 5);
}

bool ProduceFixedPalette6Bits(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddCube(bytes, 4);
  return Finish(*bytes, 6);
}

// 125 colours; the three greys split the cube's darker grey steps 0, 64, 128, 191.
bool ProduceFixedPalette7Bits(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddCube(bytes, 5);
  for (int grey : {32, 96, 160}) AddGrey(bytes, grey);
  return Finish(*bytes, 7);
}

// 216 colours, the 31 grey steps of the display, then nine greys in tenths.
bool ProduceFixedPalette8Bits(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddCube(bytes, 6);
  for (int step = 1; step <= 31; ++step) {
    AddGrey(bytes, static_cast<int>(std::lround(255.0 * step / 31)));
  }
  for (int tenth = 1; tenth <= 9; ++tenth) {
    AddGrey(bytes, static_cast<int>(std::lround(25.5 * tenth)));
  }
  return Finish(*bytes, 8);
}

}  // namespace krpls::resources
