// Code-page conversion between the DOS character set (code page 437, "OEM") and the
// Windows one (code page 1252, "ANSI"), as text copied between them needs. Codes below
// 0x80 are the same in both; a character the other page lacks becomes '?'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krpls::platform {

// In place, the first n bytes.
void OemToAnsi(uint8_t* text, size_t n);
void AnsiToOem(uint8_t* text, size_t n);

}  // namespace krpls::platform
