// What the DXF reader and writer share: the resource items they load, the colour
// tables, the style font names and the font dictionary both put on their headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// DAD.RES items.
inline constexpr int16_t kDxfGroupTypeItem = 13;
inline constexpr int16_t kDxfColorTableItem = 15;
inline constexpr int16_t kDxfPaletteItem = 16;
inline constexpr int16_t kDxfLineTypeNamesItem = 130;
inline constexpr int16_t kDxfStyleNamesItem = 132;
inline constexpr int16_t kDxfWriterStringsItem = 133;

inline constexpr size_t kDxfGroupCodes = 999;  // 0 to 998 have a type letter
inline constexpr size_t kDxfStyleFontCount = 17;
inline constexpr uint16_t kDxfPitch = 846;

// "txt", "monotxt", "romans", ... "complex", in font-id order.
[[nodiscard]] const std::array<const char*, kDxfStyleFontCount>& GetDxfStyleFontNames();

// Replace the header's palette by the 16-colour table (item 15) or the 256-colour
// palette (item 16), in a new MemAlloc block of the item's size the header then owns;
// a missing item leaves the new block zero. 0, or -1006 when the block cannot be made.
[[nodiscard]] Result LoadDxfColorTable(engine::ImageHeader* header);
[[nodiscard]] Result LoadDxfPalette(engine::ImageHeader* header);

// The palette description both sides set: 8 bits per component, flags 0xA8, index words
// 7 and 8.
void SetDxfPaletteFields(engine::ImageHeader* header);

// A new font dictionary on the header: id -1 named "txt", then ids 0 to lastId named by
// the style font names. -1007 when the list or a node cannot be made (what was made stays
// on the header for close).
[[nodiscard]] Result MakeDxfFontDictionary(engine::ImageHeader* header, int16_t lastId);

// Frees the header's palette and font dictionary.
void FreeDxfHeaderBlocks(engine::ImageHeader* header);

}  // namespace krpls::formats
