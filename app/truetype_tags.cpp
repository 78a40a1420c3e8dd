/*
 * Keeps the TrueType face keys of a tag list in step with the fonts of a device context. A refresh
 * first collects and deletes the keys that an earlier enumeration left, then enumerates the fonts,
 * whose callback receives the list through its LPARAM and stores the new keys. The deletion has to
 * come first, or it would take the fresh keys away again.
 */
#include "app/truetype_tags.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/taglist.h"

namespace krpls::app {

namespace {

constexpr char kFacePrefix[] = "????F";

// A missing key isn't OFF, so both steps of a refresh run by default.
bool IsOff(const core::TagList* tags, const char* key) {
  const char* value = core::GetTag(tags, key);
  return value && core::StrCmpNoCase(value, "OFF") == 0;
}

// The keys the enumeration wrote: value and face name agree. Collected first, since
// the lists may not change while an enumeration runs.
std::vector<std::string> EnumeratedFaceKeys(const core::TagList* tags) {
  std::vector<std::string> keys;
  core::TagEnum* e = core::BeginTagEnum(tags, kFacePrefix);
  if (!e) return keys;
  while (const char* face = core::TagEnumNext(e)) {
    // An entry is the key without its prefix, a zero, then the value.
    const char* value = face + std::strlen(face) + 1;
    if (std::strcmp(value, face) == 0) keys.push_back(std::string(kFacePrefix) + face);
  }
  (void)core::EndTagEnum(e);
  return keys;
}

}  // namespace

int EnumTrueTypeFaceProc(const platform::LOGFONT* font, const platform::TEXTMETRIC*, int fontType,
                         platform::LPARAM data) {
  auto* tags = reinterpret_cast<core::TagList*>(data);
  // Returning 1 passes over other font types without ending the enumeration.
  if (!font || !(fontType & platform::TRUETYPE_FONTTYPE)) return 1;
  const std::string key = std::string(kFacePrefix) + font->lfFaceName;
  return core::SetTag(tags, key.c_str(), font->lfFaceName.c_str()) == kOk ? 1 : 0;
}

void RefreshTrueTypeFaceTags(platform::HDC dc, core::TagList* tags) {
  if (!tags) return;
  if (!IsOff(tags, "CLEANTRUETYPE")) {
    for (const std::string& key : EnumeratedFaceKeys(tags)) (void)core::SetTag(tags, key.c_str(), "");
  }
  if (!IsOff(tags, "SETUPTRUETYPE"))
    (void)platform::EnumFonts(dc, nullptr, EnumTrueTypeFaceProc, reinterpret_cast<platform::LPARAM>(tags));
}

void RefreshWindowTrueTypeFaceTags(platform::HWND window, core::TagList* tags) {
  const platform::HDC dc = platform::GetDC(window);
  RefreshTrueTypeFaceTags(dc, tags);
  platform::ReleaseDC(window, dc);
}

}  // namespace krpls::app
