// Code-page conversion between the DOS character set (code page 437, "OEM") and the
// Windows one (code page 1252, "ANSI"), as text copied between them needs. Codes below
// 0x80 are the same in both; a character the other page lacks becomes '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace krpls::platform {

// The Unicode character a code of page 437 shows (0 for 0).
[[nodiscard]] char32_t CodePage437ToUnicode(uint8_t code);

// The Unicode character of a code 0x80..0x9F of page 1252, 0 for the five it leaves
// undefined and for codes outside that range.
[[nodiscard]] char16_t Windows1252HighCode(uint8_t code);

// In place, the first n bytes.
void OemToAnsi(uint8_t* text, size_t n);
void AnsiToOem(uint8_t* text, size_t n);

// Text between UTF-8 (what other programs on Linux speak) and code page 1252. A
// character 1252 lacks, and every byte of broken UTF-8, becomes '?'; the five codes
// 1252 leaves undefined become U+FFFD.
[[nodiscard]] std::string Utf8ToWindows1252(std::string_view utf8);
[[nodiscard]] std::string Windows1252ToUtf8(std::string_view text);
// A text that may be either, as UTF-8: kept when it reads as UTF-8 already (file names
// as Linux gives them), else taken as page 1252 (the program's own texts).
[[nodiscard]] std::string TextAsUtf8(std::string_view text);
// Whether the text is UTF-8 throughout.
[[nodiscard]] bool IsUtf8(std::string_view text);

// -1, 0 or 1 comparing two texts with A to Z taken as a to z.
[[nodiscard]] int CompareTextNoCase(std::string_view a, std::string_view b);

}  // namespace krpls::platform
