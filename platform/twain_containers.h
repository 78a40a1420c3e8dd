// TWAIN capability containers in global memory, in the standard's packed layout: a
// one-value container is the item type (16 bits) and a 32-bit item (six bytes); an
// enumeration is the item type, the item count, the current and the default index
// (32 bits each) and the items at their item size. Application and sources both use
// these, so there is one reading and one writing of those bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/twain.h"

namespace krpls::platform {

inline constexpr size_t kOneValueBytes = 6;
inline constexpr size_t kEnumerationHeaderBytes = 14;

// 1 for the 8-bit types, 4 for the 32-bit types, else 2.
[[nodiscard]] uint16_t TwainItemSize(uint16_t itemType);

// A one-value container of value in capability->hContainer (ConType TWON_ONEVALUE);
// false, with no container, when memory is short.
bool TwainMakeOneValue(TW_CAPABILITY* capability, uint16_t itemType, uint32_t value);

struct TwainEnumerationHead {
  uint16_t itemType;
  uint32_t count;
  uint32_t currentIndex;
  uint32_t defaultIndex;
};
// An enumeration of the first head.count items (each written at its item size), in a
// block with room for the items plus 15 bytes; false when memory is short or fewer
// items are given than counted.
bool TwainMakeEnumeration(TW_CAPABILITY* capability, const TwainEnumerationHead& head,
                          std::span<const uint32_t> items);

// The item of a one-value container read by its item type (one byte for the 8-bit
// types, four for the 32-bit ones, two for the others up to TWTY_BOOL; the signed
// types sign-extended); false for another container, a block too short, or a type
// above TWTY_BOOL (value then stays 0).
bool TwainReadOneValue(const TW_CAPABILITY& capability, int32_t* value);

// An enumeration's head and items; false for another container or one whose block
// does not hold the items it counts.
bool TwainReadEnumeration(const TW_CAPABILITY& capability, TwainEnumerationHead* head,
                          std::vector<uint32_t>* items);

}  // namespace krpls::platform
