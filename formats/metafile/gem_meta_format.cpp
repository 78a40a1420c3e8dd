/*
 * Builds the numbered face list that font selections refer to and lightens a colour toward white
 * for shaded fills; neither function keeps state of its own.
 */
#include "formats/metafile/gem_meta_format.h"

#include <algorithm>
#include <cstring>

#include "core/list.h"
#include "engine/image_header.h"

namespace krpls::formats::gem {

Result CreateFaceDictionary(engine::ImageHeader* header, bool withDefault) {
  header->fontDictionary = core::ListCreate();
  if (!header->fontDictionary) return kErrInsufficientMemory;
  for (size_t i = 0; i < kFaceNames.size(); ++i) {
    if (engine::AppendFontEntry(header, static_cast<int16_t>(i + 1), kFaceNames[i]) != kOk) {
      return kErrInsufficientMemory;
    }
  }
  if (withDefault && engine::AppendFontEntry(header, -1, kFaceNames[0]) != kOk) {
    return kErrInsufficientMemory;
  }
  return kOk;
}

engine::Rgb ShadeColor(engine::Rgb colour, int32_t densityPerMille) {
  const int32_t d = std::clamp(densityPerMille, 0, 1000);
  // Density 1000 leaves a component as it is and 0 turns it to 255; a zero component at density
  // 120 becomes 255 * 880 / 1000 = 224.
  auto shade = [d](uint8_t c) { return static_cast<uint8_t>(c + (255 - c) * (1000 - d) / 1000); };
  return {shade(colour.red), shade(colour.green), shade(colour.blue)};
}

}  // namespace krpls::formats::gem
