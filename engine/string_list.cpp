/*
 * Splits resource strings at '~' into items and serves them by search, by index or as a heap copy.
 * One walker, ForEachItem, follows a list across consecutive ids and hands each item to a
 * callback, whose false answer ends the walk. The lookups stop at their match, while the loader
 * gathers views first and then copies them into a single block. The set filter works apart from
 * the string table, on a linked list of decimal texts.
 */
#include "engine/string_list.h"

#include <cstring>
#include <limits>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/strings.h"
#include "resources/string_table.h"

namespace krpls::engine {
namespace {

// Calls visit(item) for every item of the list until it answers false. A '~' ending an
// entry continues the list in the next id; it does not start an empty item.
template <typename Visit>
void ForEachItem(uint16_t firstStringId, Visit visit) {
  // The 32-bit counter lets the loop end after id 0xFFFF; a 16-bit one would wrap to 0 and run on.
  for (uint32_t id = firstStringId; id <= 0xFFFF; ++id) {
    std::string_view text = resources::LoadString(static_cast<uint16_t>(id));
    if (text.empty()) return;
    bool continues = text.back() == '~';
    // Entries "A~B~" and "C" yield A, B, C; with the last '~' left in, an empty item would follow
    // B.
    if (continues) text.remove_suffix(1);
    for (;;) {
      size_t tilde = text.find('~');
      if (!visit(text.substr(0, tilde))) return;
      if (tilde == std::string_view::npos) break;
      text.remove_prefix(tilde + 1);
    }
    if (!continues) return;
  }
}

bool EqualNoCase(std::string_view a, const char* b) {
  size_t length = std::strlen(b);
  // The size test comes first, so a mere prefix never matches and the compare stays inside the
  // unterminated view.
  return a.size() == length && core::StrNCmpNoCase(a.data(), b, length) == 0;
}

// Leading decimal digits of text; false when there are none or they overflow.
bool LeadingNumber(const char* text, uint64_t* value) {
  uint64_t result = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before multiplying, so result * 10 + digit cannot wrap.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return p != text;
}

// Bit set of the depths 0..63 named by the fields of set after its first character.
uint64_t DepthsOfSet(const char* set) {
  uint64_t depths = 0;
  if (!*set) return 0;
  for (const char* field = set + 1; *field;) {
    uint64_t depth = 0;
    // A shift by 64 or more is undefined, so larger depths are dropped. "I1B2;4P1;" sets bits 1
    // and 4, giving 18.
    if (LeadingNumber(field, &depth) && depth < 64) depths |= uint64_t{1} << depth;
    const char* separator = std::strchr(field, ';');
    if (!separator) break;
    field = separator + 1;
  }
  return depths;
}

bool IsNamedPowerOfTwo(const char* text, uint64_t depths) {
  uint64_t value = 0;
  // value & (value - 1) clears the lowest set bit: 16 gives 0 and passes, 24 gives 16 and fails.
  // The single bit left guarantees that the loop below ends.
  if (!LeadingNumber(text, &value) || value == 0 || (value & (value - 1)) != 0) return false;
  int depth = 0;
  while ((uint64_t{1} << depth) != value) ++depth;
  return (depths >> depth) & 1;
}

}  // namespace

int32_t FindInStringList(uint16_t firstStringId, const char* text) {
  if (!text) return -1;
  int32_t position = 0;
  int32_t found = -1;
  ForEachItem(firstStringId, [&](std::string_view item) {
    if (EqualNoCase(item, text)) {
      found = position;
      return false;
    }
    ++position;
    return true;
  });
  return found;
}

std::optional<std::string_view> GetStringListItem(uint16_t firstStringId, int32_t index) {
  if (index < 0) return std::nullopt;
  std::optional<std::string_view> result;
  int32_t position = 0;
  ForEachItem(firstStringId, [&](std::string_view item) {
    if (position++ != index) return true;
    result = item;
    return false;
  });
  return result;
}

char** LoadStringList(uint16_t firstStringId, int32_t* pairCount) {
  *pairCount = 0;
  std::vector<std::string_view> items;
  size_t textBytes = 0;
  ForEachItem(firstStringId, [&](std::string_view item) {
    items.push_back(item);
    // One extra byte per item for its terminator: "AB~C" needs 5.
    textBytes += item.size() + 1;
    return true;
  });
  if (items.empty()) return nullptr;

  auto* text = static_cast<char*>(core::MemAlloc(textBytes));
  auto* array = static_cast<char**>(core::MemAlloc((items.size() + 1) * sizeof(char*)));
  if (!text || !array) {
    if (text) (void)core::MemFree(text);
    if (array) (void)core::MemFree(array);
    return nullptr;
  }
  char* cursor = text;
  for (size_t i = 0; i < items.size(); ++i) {
    array[i] = cursor;
    std::memcpy(cursor, items[i].data(), items[i].size());
    cursor += items[i].size();
    *cursor++ = '\0';
  }
  array[items.size()] = nullptr;
  *pairCount = static_cast<int32_t>(items.size() / 2);
  return array;
}

int FreeStringArray(char** array) {
  if (!array) return 1;
  // Slot 0 is the start of the block the other slots point into, so callers must leave it
  // unchanged.
  if (array[0]) (void)core::MemFree(array[0]);
  (void)core::MemFree(array);
  return 1;
}

core::List* FilterListByIndexSet(core::List* list, const char* set) {
  if (!list || !set) return list;
  uint64_t depths = DepthsOfSet(set);
  void* item = core::ListHead(list);
  if (!item) return list;
  item = core::ListNext(item);  // the first item ("Same") always stays
  while (item) {
    // Fetched before the item can be freed, since its links go with it.
    void* next = core::ListNext(item);
    if (!IsNamedPowerOfTwo(static_cast<const char*>(item), depths) &&
        core::ListUnlink(list, item) == kOk) {
      (void)core::ListFreeNode(item);
    }
    item = next;
  }
  return list;
}

Result AllocPow2(void** block, uint16_t n) {
  *block = nullptr;
  // MemAlloc refuses anything this large anyway; the test keeps the shift defined.
  if (n >= 63) return kErrOutOfMemory;
  *block = core::MemAlloc(size_t{1} << n);
  return *block ? kOk : kErrOutOfMemory;
}

}  // namespace krpls::engine
