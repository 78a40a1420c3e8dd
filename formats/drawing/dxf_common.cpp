/*
 * Gives a DXF header its colours and its fonts, and releases both. Colour items are read from the
 * header's resource file into a block that replaces the old palette, while the font dictionary is
 * built from a fixed name table. Both hang on the header, so a build that fails half way is
 * cleaned up by FreeDxfHeaderBlocks.
 */
#include "formats/drawing/dxf_common.h"

#include <cstring>

#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "engine/image_header.h"

namespace krpls::formats {
namespace {

constexpr uint8_t kDxfPaletteFlags = 0xA8;
constexpr uint16_t kDxfFirstIndexWord = 7;
constexpr uint16_t kDxfSecondIndexWord = 8;

Result LoadColorItem(engine::ImageHeader* header, int16_t id, size_t size) {
  // The new block is made before the old palette is freed, so a failed allocation leaves the
  // header's palette in place.
  auto* block = static_cast<uint8_t*>(core::MemAlloc(size));
  if (!block) return kErrOutOfMemory;
  if (header->resourceFile) (void)core::ReadIndexedItem(header->resourceFile, block, size, id);
  if (header->palette) (void)core::MemFree(header->palette);
  header->palette = block;
  return kOk;
}

}  // namespace

const std::array<const char*, kDxfStyleFontCount>& GetDxfStyleFontNames() {
  static constexpr std::array<const char*, kDxfStyleFontCount> kNames = {
      "txt",     "monotxt", "romans",  "romand",  "romanc", "romant",
      "italicc", "italict", "scripts", "scriptc", "greeks", "greekc",
      "gothice", "gothicg", "gothici", "simplex", "complex"};
  return kNames;
}

Result LoadDxfColorTable(engine::ImageHeader* header) {
  return LoadColorItem(header, kDxfColorTableItem, 48);
}

Result LoadDxfPalette(engine::ImageHeader* header) {
  return LoadColorItem(header, kDxfPaletteItem, 768);
}

void SetDxfPaletteFields(engine::ImageHeader* header) {
  header->paletteBits = 8;
  header->paletteFlags = kDxfPaletteFlags;
  header->blackIndex = kDxfFirstIndexWord;
  header->whiteIndex = kDxfSecondIndexWord;
}

Result MakeDxfFontDictionary(engine::ImageHeader* header, int16_t lastId) {
  header->fontDictionary = core::ListCreate();
  if (!header->fontDictionary) return kErrInsufficientMemory;
  const auto& names = GetDxfStyleFontNames();
  // Ids -1 and 0 both get the first name. The table has 17 names, so lastId must not exceed 16.
  for (int16_t id = -1; id <= lastId; ++id) {
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    if (!entry) return kErrInsufficientMemory;
    entry->id = id;
    std::strncpy(entry->name, names[id < 0 ? 0 : static_cast<size_t>(id)],
                 engine::kFontNameMaxChars);
    // A node that could not be appended is not yet owned by the list and has to be freed here.
    if (core::ListAppend(header->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrInsufficientMemory;
    }
  }
  return kOk;
}

void FreeDxfHeaderBlocks(engine::ImageHeader* header) {
  if (header->fontDictionary) (void)core::ListDestroy(header->fontDictionary);
  // Clearing the pointers lets a second call find nothing to free.
  header->fontDictionary = nullptr;
  if (header->palette) (void)core::MemFree(header->palette);
  header->palette = nullptr;
}

}  // namespace krpls::formats
