// String lists: choice lists kept in the string table as '~'-separated items. A list
// starts at a first id and goes on in the next id while an entry ends with '~'; an item
// never spans two entries. Lists of pairs hold a shown text and a stored value
// alternately. Also two small helpers other subsystems share: AllocPow2 and
// FilterListByIndexSet.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result_codes.h"

namespace krpls::core {
struct List;
}  // namespace krpls::core

namespace krpls::engine {

// 0-based position of the first item equal to text (compared without case), -1 when
// none is (also for a NULL text or a missing list).
[[nodiscard]] int32_t FindInStringList(uint16_t firstStringId, const char* text);

// The index-th item, or nothing when the list is shorter, index is negative or the
// first entry does not exist. The view points into the string table (valid for the
// life of the program) and is not NUL-terminated.
[[nodiscard]] std::optional<std::string_view> GetStringListItem(uint16_t firstStringId,
                                                                int32_t index);

// The whole list in one MemAlloc text block, each item NUL-terminated, and a MemAlloc
// array with one pointer per item followed by NULL; slot 0 is also the text block.
// *pairCount = items / 2. Free both with FreeStringArray. NULL (and *pairCount 0) when
// the first entry does not exist or memory runs out.
[[nodiscard]] char** LoadStringList(uint16_t firstStringId, int32_t* pairCount);

// Frees the text block of slot 0 and the array; returns 1. NULL frees nothing.
int FreeStringArray(char** array);

// Keeps the list's first item and those of the other items (decimal texts such as
// colour counts, a List payload each) whose value is 2^d for a depth d named in set;
// unlinks and frees the others. The depths are the numbers that begin the
// ';'-separated fields of set after its first character ("I1B2;4P1;8P1;24R1;" names
// 1, 4, 8 and 24). Returns list; a NULL list or set changes nothing.
core::List* FilterListByIndexSet(core::List* list, const char* set);

// *block = a MemAlloc block of 2^n bytes; 0, or -1006 (and *block NULL) when memory is
// short (2^n above kMemAllocMax included). The caller frees it with MemFree.
[[nodiscard]] Result AllocPow2(void** block, uint16_t n);

}  // namespace krpls::engine
