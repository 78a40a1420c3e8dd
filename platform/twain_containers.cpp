#include "platform/twain_containers.h"

#include <cstring>

namespace krpls::platform {
namespace {

void Put(uint8_t* at, uint32_t value, uint16_t size) {
  for (uint16_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const uint8_t* at, uint16_t size) {
  uint32_t value = 0;
  for (uint16_t i = 0; i < size; ++i) value |= uint32_t{at[i]} << (8 * i);
  return value;
}

bool IsSigned(uint16_t itemType) {
  return itemType == TWTY_INT8 || itemType == TWTY_INT16 || itemType == TWTY_INT32;
}

// The block of a container of conType, locked, with its size; NULL for another kind.
const uint8_t* LockContainer(const TW_CAPABILITY& capability, uint16_t conType, size_t* size) {
  if (capability.ConType != conType) return nullptr;
  *size = GlobalSize(capability.hContainer);
  return static_cast<const uint8_t*>(GlobalLock(capability.hContainer));
}

}  // namespace

uint16_t TwainItemSize(uint16_t itemType) {
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT32:
    case TWTY_UINT32:
      return 4;
    default:
      return 2;
  }
}

bool TwainMakeOneValue(TW_CAPABILITY* capability, uint16_t itemType, uint32_t value) {
  capability->ConType = TWON_ONEVALUE;
  capability->hContainer = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kOneValueBytes);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(capability->hContainer));
  if (!bytes) return false;
  Put(bytes, itemType, 2);
  Put(bytes + 2, value, 4);
  GlobalUnlock(capability->hContainer);
  return true;
}

bool TwainMakeEnumeration(TW_CAPABILITY* capability, const TwainEnumerationHead& head,
                          std::span<const uint32_t> items) {
  capability->ConType = TWON_ENUMERATION;
  capability->hContainer = kNoGlobal;
  if (items.size() < head.count) return false;
  const uint16_t itemSize = TwainItemSize(head.itemType);
  const uint64_t bytes = kEnumerationHeaderBytes + uint64_t{head.count} * itemSize + 1;
  if (bytes > kGlobalBlockLimit) return false;
  capability->hContainer = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<size_t>(bytes));
  auto* block = static_cast<uint8_t*>(GlobalLock(capability->hContainer));
  if (!block) return false;
  Put(block, head.itemType, 2);
  Put(block + 2, head.count, 4);
  Put(block + 6, head.currentIndex, 4);
  Put(block + 10, head.defaultIndex, 4);
  for (uint32_t i = 0; i < head.count; ++i)
    Put(block + kEnumerationHeaderBytes + size_t{i} * itemSize, items[i], itemSize);
  GlobalUnlock(capability->hContainer);
  return true;
}

bool TwainReadOneValue(const TW_CAPABILITY& capability, int32_t* value) {
  *value = 0;
  size_t size = 0;
  const uint8_t* block = LockContainer(capability, TWON_ONEVALUE, &size);
  if (!block) return false;
  const uint16_t itemType = size >= 2 ? static_cast<uint16_t>(Get(block, 2)) : 0xFFFF;
  const uint16_t itemSize = TwainItemSize(itemType);
  const bool readable = itemType <= TWTY_BOOL && size >= 2u + itemSize;
  if (readable) {
    uint32_t raw = Get(block + 2, itemSize);
    if (IsSigned(itemType) && itemSize < 4 && (raw >> (8 * itemSize - 1)) != 0)
      raw |= ~uint32_t{0} << (8 * itemSize);
    std::memcpy(value, &raw, sizeof raw);
  }
  GlobalUnlock(capability.hContainer);
  return readable;
}

bool TwainReadEnumeration(const TW_CAPABILITY& capability, TwainEnumerationHead* head,
                          std::vector<uint32_t>* items) {
  items->clear();
  size_t size = 0;
  const uint8_t* block = LockContainer(capability, TWON_ENUMERATION, &size);
  if (!block) return false;
  bool whole = size >= kEnumerationHeaderBytes;
  if (whole) {
    head->itemType = static_cast<uint16_t>(Get(block, 2));
    head->count = Get(block + 2, 4);
    head->currentIndex = Get(block + 6, 4);
    head->defaultIndex = Get(block + 10, 4);
    const uint16_t itemSize = TwainItemSize(head->itemType);
    whole = (size - kEnumerationHeaderBytes) / itemSize >= head->count;
    for (uint32_t i = 0; whole && i < head->count; ++i)
      items->push_back(Get(block + kEnumerationHeaderBytes + size_t{i} * itemSize, itemSize));
  }
  GlobalUnlock(capability.hContainer);
  return whole;
}

}  // namespace krpls::platform
