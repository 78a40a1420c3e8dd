// The program's string table: error and warning texts, format catalogue records and
// the '~'-separated choice lists, compiled in from resources/strings/*.txt at build
// time. LoadString is the one way to read it.
//
// The text of error -N is string N; the text of warning N (2 to 15) is string N. An
// entry is 1 to 255 bytes; an id without an entry reads as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace krpls::resources {

inline constexpr size_t kMaxStringChars = 255;

// The entry of id, or an empty view when there is none. The view points into the
// table and stays valid for the life of the program; the byte after it is a NUL.
[[nodiscard]] std::string_view LoadString(uint16_t id);

// The entry of id as a string of its own (empty when there is none).
[[nodiscard]] std::string LoadText(uint16_t id);

// Copies the entry of id into buffer, at most bufferSize - 1 bytes and a NUL, and
// returns the number of bytes copied (0 when there is no entry). A bufferSize of 0
// copies nothing; a NULL buffer is allowed only with bufferSize 0.
size_t LoadString(uint16_t id, char* buffer, size_t bufferSize);

}  // namespace krpls::resources
