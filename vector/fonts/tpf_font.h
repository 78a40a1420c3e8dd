// Fonts: the stroke-font files (".TPF", indexed files of type 0x1069) and the font
// record every text user shares. A font file holds a header item (0x4848: 12 bytes, or
// 20 with the page-size extension when bit 0 of its flags is set), a width table
// (0x5757: glyph count entries of {u16 code, i16 advance}) and one item per glyph
// (0x8000 + code) of graphical-operator records in OpFile item framing, ended by an End
// record. The file stays open while the font is in use: glyphs are read on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/result_codes.h"

namespace krpls::core {
struct IFile;
}

namespace krpls::vector {

using TpfFontFile = core::IFile;

inline constexpr int16_t kFontHeaderItem = 0x4848;
inline constexpr int16_t kFontWidthItem = 0x5757;
[[nodiscard]] constexpr int16_t GlyphItemId(uint8_t code) {
  return static_cast<int16_t>(0x8000 + code);
}
inline constexpr uint16_t kFontHasPageSize = 0x0001;
inline constexpr uint16_t kFontWindows = 0x0080;  // a Windows font: no file, system widths
inline constexpr char kDefaultFontName[] = "DEFAULT.TPF";

struct GlyphEntry {
  uint16_t code;
  int16_t advance;  // glyph units
};

// What a Windows font was made from: the face and the logical font's fields the
// outlines need again (all zero for a stroke font).
inline constexpr size_t kLogFontFaceBytes = 32;
struct LogFont {
  int32_t height;
  int32_t width;
  uint8_t charSet;
  uint8_t pitchAndFamily;
  char faceName[kLogFontFaceBytes];
};

struct FontHeader {
  uint16_t flags;
  int16_t designWidth;   // of a character cell, in glyph units; above 0
  int16_t designHeight;  // above 0
  uint16_t ascent;       // cell height above the base line
  uint16_t capTop;       // the ascent less the internal leading
  uint16_t glyphCount;   // entries of glyphs; above 0
  int32_t pageWidth;     // with kFontHasPageSize: the page the glyph bitmaps were made for
  int32_t pageHeight;
  GlyphEntry* glyphs;  // the GlyphTable, owned by the header
  LogFont logFont;     // of a Windows font
};

// The design cell height of a Windows font: metrics and advances are those of the
// face at this cell height in pixels.
inline constexpr int32_t kWindowsFontDesignHeight = 1000;

// The installed TrueType face of exactly that family name (case and length count; a
// bitmap face of the name is not taken): *header new, flagged kFontWindows, with the
// face's metrics and one width-table entry of a + b + c per character from its first
// to its last; *file stays NULL. -1114 when there is none (the caller then looks for a
// stroke-font file), -1006 or -1007 when memory is short, -1021 for a face without
// characters, -1009 when the face cannot be opened.
[[nodiscard]] Result LookupWindowsFont(const char* faceName, TpfFontFile** file,
                                       FontHeader** header);

// The first directory of the search path (the program's directory), ending in '/';
// "" when unknown.
[[nodiscard]] std::string FontProgramDirectory();

// Cuts the directory ('/', '\' or a drive) and the extension off the path.
void GetPathBaseName(std::string& path);

// The font file for a name: a name with a directory as written (".TPF" added when its
// last component has no extension), then its base name in the Windows directory, then
// in the program's directory (the first entry of the search path); a name not there as
// written is matched without case in each directory. 0 with *path, or
// -1005 when none exists, *path then naming the file in the program's directory, where
// a caller may create it.
[[nodiscard]] Result SearchFontFile(std::string* path, const char* name);

// Loads a font by face or file name: *file stays open and *header is new; both go with
// FreeFontRecord. -1005 when the file cannot be found, -1006 or -1007 when memory runs
// out, -1009 for a header or width table shorter than it must be or a cell whose width
// or height is not above 0, -1021 for a glyph count of 0, or the open's own error (a
// file of another type -650). Nothing stays open or allocated on failure.
[[nodiscard]] Result LoadFontFile(const char* name, TpfFontFile** file, FontHeader** header);
// LoadFontFile for a name only stroke fonts serve: the installed faces are not asked.
[[nodiscard]] Result LoadStrokeFontFile(const char* name, TpfFontFile** file, FontHeader** header);
// Loads a soft font, which a PCL file may have downloaded without characters: such a
// font is no font (0 with *file and *header NULL), whose text draws nothing. Otherwise
// as LoadFontFile.
[[nodiscard]] Result LoadSoftFontFile(const char* name, TpfFontFile** file, FontHeader** header);

// The advance of a character code in glyph units: the direct entry (code - 32) when it
// holds that code, else the first entry with the code; a space that is missing takes
// the first entry's advance, any other missing code 0.
[[nodiscard]] int16_t GetCharAdvance(uint16_t code, const FontHeader& header);

// The records of the glyph of code, each handed to visit (operator word and payload) up
// to the end record. A code without a glyph visits nothing and answers 0. 0, -1007 when
// the glyph cannot be held, -1009 for a glyph that cannot be read or whose records do
// not frame, or the first non-zero answer of visit.
[[nodiscard]] Result ForEachGlyphRecord(
    TpfFontFile* file, uint8_t code,
    const std::function<Result(uint16_t opWord, std::span<const uint8_t> payload)>& visit);

// Closes the file (not for a Windows font) and frees the table and the header; NULL for
// either is accepted. 0, or the close's error.
Result FreeFontRecord(TpfFontFile* file, FontHeader* header);

}  // namespace krpls::vector
