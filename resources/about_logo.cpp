/*
 * Builds the logo's metafile records in memory by appending little-endian words to one growing
 * byte vector, on the first request, and hands every caller a view of that same buffer.
 */
#include "resources/about_logo.h"

#include <string_view>
#include <vector>

namespace krpls::resources {

namespace {

// Metafile functions of the records the logo uses.
constexpr uint16_t kSelectObject = 0x012D, kSetBkMode = 0x0102, kSetTextColor = 0x0209,
                   kRectangle = 0x041B, kEllipse = 0x0418, kTextOut = 0x0521, kCreatePen = 0x02FA,
                   kCreateBrush = 0x02FC, kDeleteObject = 0x01F0;
constexpr uint16_t kTransparent = 1;

class Records {
 public:
  void Add(uint16_t function, std::initializer_list<uint16_t> words) {
    // The size counts the record's own three header words, so a rectangle with four parameters
    // gives 7.
    Put32(static_cast<uint32_t>(3 + words.size()));
    Put16(function);
    for (uint16_t w : words) Put16(w);
  }
  void Text(int x, int y, std::string_view text) {
    // Header, character count, characters rounded up to whole words, then two coordinates: 11
    // characters give 3 + 1 + 6 + 2 = 12.
    Put32(static_cast<uint32_t>(3 + 1 + (text.size() + 1) / 2 + 2));
    Put16(kTextOut);
    Put16(static_cast<uint16_t>(text.size()));
    for (char c : text) bytes_.push_back(static_cast<uint8_t>(c));
    // The pad byte keeps the coordinates word-aligned; the stored count leaves it out.
    if (text.size() % 2) bytes_.push_back(0);
    Put16(static_cast<uint16_t>(y));
    Put16(static_cast<uint16_t>(x));
  }
  void End() { Add(0, {}); }
  std::vector<uint8_t> bytes_;

 private:
  void Put16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void Put32(uint32_t v) {
    Put16(static_cast<uint16_t>(v));
    Put16(static_cast<uint16_t>(v >> 16));
  }
};

// A colour as the two words of a COLORREF (red in the low byte).
constexpr uint16_t Low(uint8_t r, uint8_t g) {
  return static_cast<uint16_t>(r | (g << 8));
}

std::vector<uint8_t> MakeLogo() {
  Records m;
  // Handle 0: a black pen; 1: a navy brush; 2: a red brush; 3: a yellow brush.
  m.Add(kCreatePen, {0, 2, 0, Low(0, 0), 0});
  m.Add(kCreateBrush, {0, Low(0, 0), 128, 0});
  m.Add(kSelectObject, {0});
  m.Add(kSelectObject, {1});
  // Rectangle and ellipse parameters run bottom, right, top, left, the reverse of the GDI call.
  m.Add(kRectangle, {140, 524, 8, 8});
  m.Add(kCreateBrush, {0, Low(255, 0), 0, 0});
  m.Add(kSelectObject, {2});
  m.Add(kEllipse, {124, 132, 24, 32});
  // Deleting is possible here because the red brush is now selected; it frees slot 1, which the
  // next created object takes, so the yellow brush is selected as 1.
  m.Add(kDeleteObject, {1});
  m.Add(kCreateBrush, {0, Low(255, 255), 0, 0});
  m.Add(kSelectObject, {1});
  m.Add(kRectangle, {124, 500, 24, 400});
  m.Add(kSetBkMode, {kTransparent});
  m.Add(kSetTextColor, {Low(255, 255), 255});
  m.Text(160, 60, "Krelbo Plus");
  m.End();
  return m.bytes_;
}

}  // namespace

std::span<const uint8_t> AboutLogoMetafile() {
  // The static vector is never changed after its construction, so returned spans stay valid until
  // program exit.
  static const std::vector<uint8_t> logo = MakeLogo();
  return logo;
}

}  // namespace krpls::resources
