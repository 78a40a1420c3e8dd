// Layout of the generated string table (see strings_gen.cpp). Only string_table.cpp
// reads it; everyone else goes through LoadString.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krpls::resources::detail {

struct StringEntry {
  uint16_t id;
  uint16_t length;
  const char* text;  // NUL-terminated, length bytes before the NUL
};

// Sorted by id, each id once.
extern const StringEntry kStringEntries[];
extern const size_t kStringEntryCount;

}  // namespace krpls::resources::detail
