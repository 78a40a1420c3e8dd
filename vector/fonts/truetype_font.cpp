/*
 * Builds a font record from an installed TrueType face, opens that face again later, and lists
 * installed faces into a picture's font dictionary. A lookup measures the face at a fixed cell
 * height and keeps only its numbers and name; the opened face is released on return, so
 * OpenWindowsFace has to search by the stored name again. The listing can run at once or be put
 * off through a flag in the image header, which CompleteScreenFonts clears before it lists.
 */
#include "vector/fonts/truetype_font.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "engine/image_header.h"
#include "platform/font_provider.h"

namespace krpls::vector {
namespace {

// The last listed TrueType face of exactly that family name; without one, the face
// fontconfig substitutes when it is a metric alias of the name (a drawing's
// "Helvetica" drawn in Nimbus Sans), so that only a name with no such face falls back
// to the stroke font.
std::optional<platform::FaceDescription> FindTrueTypeFace(const char* family) {
  std::optional<platform::FaceDescription> match;
  for (const platform::FaceDescription& face : platform::ListFaces()) {
    if (face.family != family) continue;
    if (!(face.fontType & platform::kFontTypeTrueType) ||
        (face.fontType & platform::kFontTypeRaster)) {
      continue;
    }
    match = face;
  }
  if (!match) match = platform::FindMetricAlias(family);
  return match;
}

// Searches again by the name kept in the record, read with a bound so that a name filling the
// whole array is not overrun. When no face matches, the description stays as constructed, and its
// empty file tells OpenWindowsFace that there is nothing to open.
platform::FaceDescription FaceOf(const FontHeader& font) {
  platform::FaceDescription face;
  const std::optional<platform::FaceDescription> listed =
      FindTrueTypeFace(std::string(font.logFont.faceName, strnlen(font.logFont.faceName,
                                                                  sizeof font.logFont.faceName))
                           .c_str());
  if (listed) face = *listed;
  return face;
}

}  // namespace

std::unique_ptr<platform::FontFace> OpenWindowsFace(const FontHeader& font, int32_t height,
                                                    int32_t width) {
  const platform::FaceDescription face = FaceOf(font);
  if (face.file.empty()) return nullptr;
  return platform::FontFace::Open(face, height, width);
}

Result LookupWindowsFont(const char* faceName, TpfFontFile** file, FontHeader** header) {
  *file = nullptr;
  *header = nullptr;
  if (!faceName || !*faceName) return kErrWindowsFontNotFound;
  const std::optional<platform::FaceDescription> face = FindTrueTypeFace(faceName);
  if (!face) return kErrWindowsFontNotFound;
  std::unique_ptr<platform::FontFace> opened =
      platform::FontFace::Open(*face, kWindowsFontDesignHeight, 0);
  if (!opened) return kErrBadFontFile;
  const platform::TextMetrics& m = opened->Metrics();
  auto* made = static_cast<FontHeader*>(core::MemAlloc(sizeof(FontHeader)));
  if (!made) return kErrOutOfMemory;
  made->flags = kFontWindows;
  // The metrics are clamped before the cast, since a larger value would wrap to a negative one.
  // The lower limit of 1 keeps the header's rule that both cell sizes are above 0.
  made->designWidth = static_cast<int16_t>(std::clamp<int32_t>(m.aveCharWidth, 1, INT16_MAX));
  made->designHeight = static_cast<int16_t>(std::clamp<int32_t>(m.height, 1, INT16_MAX));
  made->ascent = static_cast<uint16_t>(std::clamp<int32_t>(m.ascent, 0, INT16_MAX));
  // An ascent of 800 with an internal leading of 150 gives a capTop of 650.
  made->capTop = static_cast<uint16_t>(std::clamp<int32_t>(m.ascent - m.internalLeading, 0, INT16_MAX));
  // Both ends count: characters 32 to 255 make 224 entries. A last character below the first gives
  // 0, which is refused below.
  made->glyphCount = static_cast<uint16_t>(m.lastChar >= m.firstChar ? m.lastChar - m.firstChar + 1 : 0);
  made->logFont.height = kWindowsFontDesignHeight;
  made->logFont.charSet = face->charSet;
  made->logFont.pitchAndFamily = face->logPitchAndFamily;
  // The name asked for is kept, not the family of the face found, so a name served by a metric
  // alias goes through the same substitution when the face is opened again.
  std::strncpy(made->logFont.faceName, faceName, sizeof made->logFont.faceName - 1);
  if (made->glyphCount == 0) {
    (void)FreeFontRecord(nullptr, made);
    return kErrSoftFontsEmpty;
  }
  made->glyphs = static_cast<GlyphEntry*>(core::MemAlloc(made->glyphCount * sizeof(GlyphEntry)));
  std::vector<platform::AbcWidth> abc(made->glyphCount);
  if (!made->glyphs) {
    (void)FreeFontRecord(nullptr, made);
    return kErrInsufficientMemory;
  }
  if (!opened->CharAbcWidths(m.firstChar, m.lastChar, abc.data())) {
    (void)FreeFontRecord(nullptr, made);
    return kErrBadFontFile;
  }
  // Entry i belongs to character firstChar + i in both arrays. The a and c parts may be negative
  // where a glyph overhangs its cell: -20 + 540 + 30 gives an advance of 550.
  for (uint16_t i = 0; i < made->glyphCount; ++i) {
    made->glyphs[i].code = static_cast<uint16_t>(m.firstChar + i);
    made->glyphs[i].advance =
        static_cast<int16_t>(std::clamp<int32_t>(abc[i].a + abc[i].b + abc[i].c, INT16_MIN, INT16_MAX));
  }
  *header = made;
  return kOk;
}

void DeferScreenFonts(engine::ImageHeader* header) {
  header->screenFontsPending = true;
}

Result CompleteScreenFonts(engine::ImageHeader* header) {
  // Without a dictionary the flag stays set, so a later call can still do the listing.
  if (!header->screenFontsPending || !header->fontDictionary) return kOk;
  header->screenFontsPending = false;
  return EnumScreenFonts(header);
}

Result EnumScreenFonts(engine::ImageHeader* header) {
  if (!header->fontDictionary) {
    header->fontDictionary = core::ListCreate();
    if (!header->fontDictionary) return kErrOutOfMemory;
  }
  // Collected afresh for each face, so entries appended in this run count too: a family listed
  // once per style is added only once.
  auto entries = [&] {
    std::vector<engine::FontDictionaryEntry*> all;
    for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(header->fontDictionary));
         e; e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
      all.push_back(e);
    }
    return all;
  };
  int16_t nextId = kFirstScreenFontId;
  for (const platform::FaceDescription& face : platform::ListFaces()) {
    if (!(face.fontType & platform::kFontTypeTrueType)) continue;
    // The name is cut before it is compared, so two families that agree in the characters kept
    // share one entry.
    char name[engine::kFontNameMaxChars + 1] = {};
    std::strncpy(name, face.family.c_str(), engine::kFontNameMaxChars);
    const std::vector<engine::FontDictionaryEntry*> present = entries();
    if (std::any_of(present.begin(), present.end(),
                    [&](const auto* e) { return std::strcmp(e->name, name) == 0; })) {
      continue;
    }
    // With 15 and 16 in use the new entry gets 17. nextId carries on from face to face and does
    // not start over.
    while (std::any_of(present.begin(), present.end(), [&](const auto* e) { return e->id == nextId; })) {
      ++nextId;
    }
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    if (!entry) return kErrOutOfMemory;
    *entry = {};
    entry->id = nextId++;
    entry->charSet = face.charSet;
    entry->pitchAndFamily = face.logPitchAndFamily;
    std::memcpy(entry->name, name, sizeof entry->name);
    // Until the append succeeds the node belongs to this function and must be freed here. Entries
    // appended earlier stay in the dictionary.
    if (core::ListAppend(header->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrOutOfMemory;
    }
  }
  return kOk;
}

}  // namespace krpls::vector
