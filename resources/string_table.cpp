/*
 * Finds strings by number with one binary search over a static table and returns them as a view,
 * an owned copy or a terminated buffer; an unknown id gives an empty string.
 */
#include "resources/string_table.h"

#include <algorithm>
#include <cstring>

#include "resources/string_table_data.h"

namespace krpls::resources {

std::string_view LoadString(uint16_t id) {
  const detail::StringEntry* begin = detail::kStringEntries;
  const detail::StringEntry* end = begin + detail::kStringEntryCount;
  // The search relies on kStringEntries being sorted by ascending id.
  const detail::StringEntry* entry = std::lower_bound(
      begin, end, id, [](const detail::StringEntry& e, uint16_t key) { return e.id < key; });
  if (entry == end || entry->id != id) return {};
  return {entry->text, entry->length};
}

std::string LoadText(uint16_t id) {
  return std::string(LoadString(id));
}

size_t LoadString(uint16_t id, char* buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0) return 0;
  std::string_view text = LoadString(id);
  // One byte is kept for the terminator: ten characters into a buffer of 8 copy 7.
  size_t copied = std::min(text.size(), bufferSize - 1);
  if (copied) std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return copied;
}

}  // namespace krpls::resources
