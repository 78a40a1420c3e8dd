// The drawing-exchange items: 13 the type letter of every group code 0 to 998 (from the
// published code ranges), 15 and 16 the standard 16- and 256-colour index tables, 130,
// 132 and 133 the writer's line-type names, text style names and its keywords and
// number formats.
//
// Letters: 'E' entity boundary, 'H' header variable, 'F' real, 'I' integer, 'S' string,
// 'U' extrusion direction, '-' ignored (handles, subclass markers, binary chunks).
#include <array>
#include <cmath>
#include <string_view>

#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

constexpr int kGroupCodes = 999;

struct CodeRange {
  int first;
  int last;
  char letter;
};

// Later ranges override earlier ones.
constexpr CodeRange kCodeRanges[] = {
    {0, 0, 'E'},     {1, 8, 'S'},     {5, 5, '-'},     {9, 9, 'H'},     {10, 59, 'F'},
    {60, 79, 'I'},   {90, 99, 'I'},   {100, 105, '-'}, {110, 149, 'F'}, {160, 179, 'I'},
    {210, 239, 'F'}, {210, 210, 'U'}, {220, 220, 'U'}, {230, 230, 'U'}, {270, 299, 'I'},
    {300, 309, 'S'}, {310, 369, '-'}, {370, 389, 'I'}, {390, 399, '-'}, {400, 409, 'I'},
    {410, 419, 'S'}, {420, 429, 'I'}, {430, 439, 'S'}, {440, 459, 'I'}, {460, 469, 'F'},
    {470, 479, 'S'}, {480, 481, '-'},
};

constexpr std::array<std::array<uint8_t, 3>, 10> kFirstColors{{
    {0, 0, 0},        // 0 BYBLOCK
    {255, 0, 0},      // 1 red
    {255, 255, 0},    // 2 yellow
    {0, 255, 0},      // 3 green
    {0, 255, 255},    // 4 cyan
    {0, 0, 255},      // 5 blue
    {255, 0, 255},    // 6 magenta
    {0, 0, 0},        // 7 the foreground: black on paper
    {128, 128, 128},  // 8 dark grey
    {192, 192, 192},  // 9 light grey
}};

// 10 to 15 of the short table: the dark forms of 1 to 6.
constexpr std::array<std::array<uint8_t, 3>, 6> kDarkColors{{
    {128, 0, 0},
    {128, 128, 0},
    {0, 128, 0},
    {0, 128, 128},
    {0, 0, 128},
    {128, 0, 128},
}};

constexpr uint8_t kGreys[6] = {51, 91, 132, 173, 214, 255};  // 250 to 255
constexpr double kShadeLevels[5] = {1.0, 0.8, 0.6, 0.5, 0.3};

void AddColor(std::vector<uint8_t>* bytes, double r, double g, double b) {
  for (double v : {r, g, b}) bytes->push_back(static_cast<uint8_t>(std::lround(v)));
}

// 10 to 249: 24 hues in steps of 15 degrees, each in five shades, full and half strength.
void AddHueWheel(std::vector<uint8_t>* bytes) {
  for (int index = 10; index < 250; ++index) {
    const int hue = (index - 10) / 10;
    const int variant = (index - 10) % 10;
    const double value = 255.0 * kShadeLevels[variant / 2];
    const double low = variant % 2 ? value * 0.5 : 0.0;
    const double h = hue * 15.0 / 60.0;  // 0 .. 6
    const int sector = static_cast<int>(h);
    const double f = h - sector;
    const double rising = low + (value - low) * f;
    const double falling = value - (value - low) * f;
    switch (sector) {
      case 0:
        AddColor(bytes, value, rising, low);
        break;
      case 1:
        AddColor(bytes, falling, value, low);
        break;
      case 2:
        AddColor(bytes, low, value, rising);
        break;
      case 3:
        AddColor(bytes, low, falling, value);
        break;
      case 4:
        AddColor(bytes, rising, low, value);
        break;
      default:
        AddColor(bytes, value, low, falling);
        break;
    }
  }
}

}  // namespace

bool ProduceDxfGroupTypes(std::vector<uint8_t>* bytes) {
  bytes->assign(kGroupCodes, '-');
  for (const CodeRange& range : kCodeRanges) {
    for (int code = range.first; code <= range.last; ++code) (*bytes)[code] = range.letter;
  }
  return true;
}

bool ProduceDxfColorTable(std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (const auto& c : kFirstColors) bytes->insert(bytes->end(), c.begin(), c.end());
  for (const auto& c : kDarkColors) bytes->insert(bytes->end(), c.begin(), c.end());
  return bytes->size() == 48;
}

bool ProduceDxfPalette(std::vector<uint8_t>* bytes) {
  bytes->clear();
  for (const auto& c : kFirstColors) bytes->insert(bytes->end(), c.begin(), c.end());
  AddHueWheel(bytes);
  for (uint8_t grey : kGreys) bytes->insert(bytes->end(), {grey, grey, grey});
  return bytes->size() == 768;
}

bool ProduceDxfLineTypeNames(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddStringTable(bytes, {"CONTINUOUS", "DASHED", "HIDDEN", "CENTER", "PHANTOM", "DOT", "DASHDOT",
                     "BORDER", "DIVIDE", "DOT2"});
  return true;
}

bool ProduceDxfStyleNames(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddStringTable(bytes, {"STANDARD", "MONOTXT", "ROMANS", "ROMAND", "ROMANC", "ROMANT", "ITALICC",
                     "ITALICT", "SCRIPTS", "SCRIPTC"});
  return true;
}

bool ProduceDxfWriterStrings(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddStringTable(bytes, {
                        "  6\r\n%s\r\n",            // 0
                        " 40\r\n%f\r\n",            // 1
                        " 41\r\n%f\r\n",            // 2
                        " 62\r\n%6d\r\n",           // 3
                        "$EXTMAX",                  // 4
                        "$EXTMIN",                  // 5
                        "$TILEMODE",                // 6
                        "$LIMMAX",                  // 7
                        "$LIMMIN",                  // 8
                        "%3d\r\n",                  // 9
                        "%3d\r\n%f\r\n",            // 10
                        "%3d\r\n%6d\r\n",           // 11
                        ". . . . . . . . . . . .",  // 12
                        "  0\r\n%s\r\n",            // 13
                        "0",                        // 14
                        "ARC",                      // 15
                        "BLOCKS",                   // 16
                        "DIVIDE",                   // 17
                        "CENTER",                   // 18
                        "CIRCLE",                   // 19
                        "..................",       // 20
                        "CONTINUOUS",               // 21
                        "DASHDOT",                  // 22
                        "DASHED",                   // 23
                        "BORDER",                   // 24
                        "DOT",                      // 25
                        "DOT2",                     // 26
                        "DXF",                      // 27
                        "dxf_tables.frg",           // 28
                        "DXFCOLORDEPTH",            // 29
                        "ENDSEC",                   // 30
                        "ENDTAB",                   // 31
                        "ENTITIES",                 // 32
                        "EOF",                      // 33
                        "HEADER",                   // 34
                        "HIDDEN",                   // 35
                        "LINE",                     // 36
                        "LTYPE",                    // 37
                        "PHANTOM",                  // 38
                        "POLYLINE",                 // 39
                        "SECTION",                  // 40
                        "SEQEND",                   // 41
                        "Solid line",               // 42
                        "SOLID",                    // 43
                        "TABLE",                    // 44
                        "TABLES",                   // 45
                        "TEXT",                     // 46
                        "VERTEX",                   // 47
                        "__ __ __ __ __ __ __ __",  // 48
                        "__ . . __ . . __ . . __",  // 49
                        "__ . __ . __ . __ . __",   // 50
                        "__ __ . __ __ . __ __ .",  // 51
                        "_ _ _ _ _ _ _ _ _ _ _ _",  // 52
                        "____ _ ____ _ ____ _",     // 53
                        "____ _ _ ____ _ _ ____",   // 54
                    });
  return true;
}

}  // namespace krpls::resources
