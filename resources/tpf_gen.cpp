// Writes a stroke-font file (an indexed file of type 0x1069) from its glyph source.
// Usage: krpls_tpf_gen SOURCE OUTPUT [fixed] [bold]: "fixed" gives every glyph the cell
// width as its advance, "bold" draws every stroke a second time one unit to the right.
// The source names the cell ("cell WIDTH HEIGHT
// ASCENT CAPTOP") and one glyph per line ("glyph CODE ADVANCE x,y x,y ... ; x,y ...",
// the code in hex, strokes separated by ';'). The file gets the 12-byte header item, the
// width table (in code order) and one item of MoveTo/LineTo records, ended by an End
// record, per glyph.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "resources/indexed_file_output.h"

namespace {

// Both ids are positive as int16_t, while glyph code 0x41 becomes item 0x8041, which is negative,
// so a glyph can't collide with the header or the width table.
constexpr int16_t kHeaderItem = 0x4848;
constexpr int16_t kWidthItem = 0x5757;
constexpr uint16_t kMoveTo = 1;
constexpr uint16_t kLineTo = 2;

struct Glyph {
  int16_t advance = 0;
  std::vector<uint8_t> records;
};

struct Font {
  int16_t cell[4] = {};  // design width, design height, ascent, ascent less leading
  bool hasCell = false;
  // The map keeps the glyphs in ascending code order, whatever the order of the source lines, and
  // WriteFont relies on that for the width table.
  std::map<int, Glyph> glyphs;
};

// Accepts text only when strtol consumes all of it: a trailing character leaves end short of the
// NUL, and errno reports a value too large for long. On failure *out keeps its old value.
bool ParseNumber(const std::string& text, int base, long low, long high, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// Appends the operation, the byte count of the values and the values, 16 bits each. The count
// leaves out the four bytes in front: a MoveTo with x and y stores 4 and takes 8 bytes.
void PutRecord(std::vector<uint8_t>& out, uint16_t op, const std::vector<int16_t>& values) {
  krpls::core::ByteWriter writer(out);
  writer.PutU16Le(op);
  writer.PutU16Le(static_cast<uint16_t>(2 * values.size()));
  for (int16_t v : values) writer.PutU16Le(static_cast<uint16_t>(v));
}

struct Style {
  bool fixed = false;
  bool bold = false;
};

// Reads the rest of a glyph line. A ';' must stand between blanks, since "1,2;" would fail on the
// number "2;". A line without points still gets its End record, so an empty glyph is valid.
bool ParseStrokes(std::istringstream& in, const Style& style, Glyph* glyph) {
  std::string token;
  uint16_t next = kMoveTo;
  std::vector<std::pair<long, long>> stroke;
  // For bold, repeats the finished stroke: "0,0 5,0" also yields MoveTo 1,0 and LineTo 6,0.
  // Starting with MoveTo keeps the copy from being joined to the original.
  auto endStroke = [&] {
    if (!style.bold) return;
    uint16_t again = kMoveTo;
    for (const auto& [x, y] : stroke) {
      PutRecord(glyph->records, again, {static_cast<int16_t>(x + 1), static_cast<int16_t>(y)});
      again = kLineTo;
    }
    // Without this the copy of the next stroke would repeat the points of this one.
    stroke.clear();
  };
  while (in >> token) {
    if (token == ";") {
      endStroke();
      next = kMoveTo;
      continue;
    }
    const size_t comma = token.find(',');
    long x = 0;
    long y = 0;
    if (comma == std::string::npos || !ParseNumber(token.substr(0, comma), 10, -999, 999, &x) ||
        !ParseNumber(token.substr(comma + 1), 10, -999, 999, &y)) {
      return false;
    }
    PutRecord(glyph->records, next, {static_cast<int16_t>(x), static_cast<int16_t>(y)});
    stroke.emplace_back(x, y);
    next = kLineTo;
  }
  // The last stroke may have no ';' after it, so its bold copy is made here, ahead of the End
  // record.
  endStroke();
  PutRecord(glyph->records, 0, {});
  return true;
}

bool ParseLine(const std::string& line, const Style& style, Font* font) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word[0] == '#') return true;
  if (word == "cell") {
    for (int16_t& v : font->cell) {
      std::string text;
      long value = 0;
      if (!(in >> text) || !ParseNumber(text, 10, 1, 32767, &value)) return false;
      v = static_cast<int16_t>(value);
    }
    font->hasCell = true;
    return true;
  }
  if (word != "glyph") return false;
  std::string codeText, advanceText;
  long code = 0;
  long advance = 0;
  if (!(in >> codeText >> advanceText) || !ParseNumber(codeText, 16, 0, 255, &code) ||
      !ParseNumber(advanceText, 10, 0, 32767, &advance) || font->glyphs.count(code)) {
    return false;
  }
  Glyph& glyph = font->glyphs[static_cast<int>(code)];
  // The cell width can replace the advance only once the cell line has been read; a glyph line
  // ahead of it keeps its own advance.
  glyph.advance = static_cast<int16_t>(style.fixed && font->hasCell ? font->cell[0] : advance);
  return ParseStrokes(in, style, &glyph);
}

bool WriteItem(krpls::core::IFile* file, const std::vector<uint8_t>& bytes, int16_t id) {
  return bytes.size() <= krpls::core::MaxIndexedItemSize(file) &&
         krpls::core::WriteIndexedItem(file, bytes.data(), bytes.size(), id) == bytes.size();
}

bool WriteFont(krpls::core::IFile* file, const Font& font) {
  std::vector<uint8_t> header;
  krpls::core::ByteWriter headerWriter(header);
  // A zero word, the four cell words and the glyph count make up the 12 bytes.
  headerWriter.PutU16Le(0);
  for (int16_t v : font.cell) headerWriter.PutU16Le(static_cast<uint16_t>(v));
  headerWriter.PutU16Le(static_cast<uint16_t>(font.glyphs.size()));
  std::vector<uint8_t> widths;
  krpls::core::ByteWriter widthWriter(widths);
  for (const auto& [code, glyph] : font.glyphs) {
    widthWriter.PutU16Le(static_cast<uint16_t>(code));
    widthWriter.PutU16Le(static_cast<uint16_t>(glyph.advance));
  }
  if (!WriteItem(file, header, kHeaderItem) || !WriteItem(file, widths, kWidthItem)) return false;
  for (const auto& [code, glyph] : font.glyphs) {
    if (!WriteItem(file, glyph.records, static_cast<int16_t>(0x8000 + code))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Style style;
  for (int i = 3; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "fixed") {
      style.fixed = true;
    } else if (word == "bold") {
      style.bold = true;
    } else {
      // An unknown word ends the loop and, with argc now 0, leads to the usage message.
      argc = 0;
    }
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT [fixed] [bold]\n", argv[0]);
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::fprintf(stderr, "font: cannot read %s\n", argv[1]);
    return 1;
  }
  Font font;
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (!ParseLine(line, style, &font)) {
      std::fprintf(stderr, "%s:%d: not a cell or glyph line\n", argv[1], number);
      return 1;
    }
  }
  if (!font.hasCell || font.glyphs.empty()) {
    std::fprintf(stderr, "%s: needs a cell and at least one glyph\n", argv[1]);
    return 1;
  }
  // The whole source has been parsed by now, so a malformed line ends the program before the
  // output is written.
  return krpls::resources::WriteIndexedFileReplacing(
      argv[2], krpls::core::kIFileTypeFont, "font",
      [&font](krpls::core::IFile* file) { return WriteFont(file, font); });
}
