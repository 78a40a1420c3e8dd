// Plain text ("TXT"). The reader lays the text out in open as lines of text items in
// one font on a 300 dpi page (CR returns, LF feeds a line, FF and every 62nd line feed
// break the page, BS steps back, HT is eight spaces, SUB ends the text); the writer
// writes the text strings and text screens of any picture as lines of a text file,
// with a line naming each font the picture selects. Nothing else of a picture is kept.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
struct FontDictionaryEntry;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr char kTextControlCharsOption[] = "TXTCTRLCHARS";  // "OFF": drop them
inline constexpr char kTextFontOption[] = "TXTSFDEFAULT";          // the font's name
inline constexpr char kTextNoMarginOption[] = "TXTNOMARGIN";       // "ON": no top margin
inline constexpr char kTextDefaultFontName[] = "TXT Default Font";

// Reader. Open reads the whole stream from its position and sets done: 0, -100 when the
// state cannot be had, -1007 for the font dictionary, the font's load error, -1006
// when a line cannot be held, -1011 on abort, or the stream's error other than its
// end. Process only sets done. Close frees the font dictionary and what open made;
// harmless after a failed open and twice.
[[nodiscard]] Result OpenTextReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
[[nodiscard]] Result ReadTextNothing(engine::ImageHeader* srcHeader);
[[nodiscard]] Result CloseTextReader(engine::ImageHeader* srcHeader);

// Writer. Open sets the destination up and copies the source's font dictionary (with
// {-1, "TXT Default Font"} when it has no entry -1): 0, -1006 or -1007 when memory is
// short, -1001 without a stream. Process writes every item appended since the last
// call: 0, -1011 on abort, -251 when the file cannot be written or the items cannot be
// read, -1034 when they cannot for want of temporary disk space. Close frees what open
// made and gives back the settings open changed; always 0.
[[nodiscard]] Result OpenTextWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
[[nodiscard]] Result WriteTextLines(engine::ImageHeader* dstHeader);
[[nodiscard]] Result CloseTextWriter(engine::ImageHeader* dstHeader);

// ListFind predicate: non-zero when the entry's id equals *id (id points at an int16_t).
[[nodiscard]] int CompareFontEntry(void* entry, void* id);

extern engine::FilterDriver textReaderDriver;
extern engine::FilterDriver textWriterDriver;

}  // namespace krpls::formats
