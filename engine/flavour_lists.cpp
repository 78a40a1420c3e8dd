#include "engine/flavour_lists.h"

#include <cstring>

#include "core/strings.h"
#include "core/taglist.h"
#include "engine/string_list.h"

namespace krpls::engine {
namespace {

constexpr uint16_t kBmpFlavours = 12015;
constexpr uint16_t kJpegFlavours = 12103;
constexpr uint16_t kMspFlavours = 12012;
constexpr uint16_t kMacFlavours = 12014;
constexpr uint16_t kIconFlavours = 12096;
constexpr uint16_t kTiffFlavourNames = 13700;
constexpr uint16_t kTiffFlavourStrings = 13800;

constexpr FlavourList kFlavourLists[] = {
    {"BMP", "BMPFLAV", kBmpFlavours, 0, nullptr, "RLE"},
    {"JPG", "JPGFLAV", kJpegFlavours, 0, nullptr, nullptr},
    {"MSP", "MSPFLAV", kMspFlavours, 0, nullptr, nullptr},
    {"MAC", "MACFLAV", kMacFlavours, 0, nullptr, nullptr},
    {"ICO", "ICOFLAV", kIconFlavours, 0, nullptr, nullptr},
    {"TIF", "TIFFLAV", kTiffFlavourNames, kTiffFlavourStrings, "TIFTYPE", nullptr},
};

bool SameText(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && core::StrNCmpNoCase(a.data(), b, a.size()) == 0;
}

}  // namespace

const FlavourList* FindFlavourList(std::string_view tag) {
  for (const FlavourList& list : kFlavourLists) {
    if (SameText(tag, list.tag)) return &list;
  }
  return nullptr;
}

const FlavourList* FindFlavourListByKey(std::string_view key) {
  for (const FlavourList& list : kFlavourLists) {
    if (SameText(key, list.key)) return &list;
  }
  return nullptr;
}

std::optional<std::string> FlavourOfName(const FlavourList& list, const core::TagList* settings,
                                         const char* name) {
  if (!name) return std::nullopt;
  const int32_t position = FindInStringList(list.namesList, name);
  if (!list.valuesList) {
    if (position >= 0) return std::string(name);
    if (list.writerKeyword && std::strstr(name, list.writerKeyword)) return std::string(name);
    return std::nullopt;
  }
  if (position >= 0) {
    if (std::optional<std::string_view> value = GetStringListItem(list.valuesList, position)) {
      return std::string(*value);
    }
  }
  const std::string customKey = std::string(list.tag) + "_" + name;
  if (const char* custom = settings ? core::GetTag(settings, customKey.c_str()) : nullptr) {
    return std::string(custom);
  }
  return std::nullopt;
}

Result CheckFlavourSetting(const core::TagList* settings, std::string_view tag,
                           const FlavourList** list) {
  const FlavourList* found = FindFlavourList(tag);
  if (!found || !settings) return kOk;
  const char* name = core::GetTag(settings, found->key);
  if (!name) return kOk;
  if (found->typeKey && core::GetTag(settings, found->typeKey)) return kOk;
  if (FlavourOfName(*found, settings, name)) return kOk;
  if (list) *list = found;
  return kErrBadTagCombination;
}

std::string FlavourNamesForMessage(const FlavourList& list, int32_t maxItems) {
  std::string names;
  for (int32_t i = 0;; ++i) {
    std::optional<std::string_view> item = GetStringListItem(list.namesList, i);
    if (!item) break;
    if (i >= maxItems) return {};
    if (i > 0) names += ", ";
    names += *item;
  }
  return names;
}

int SizeUnitIndex(const char* value) {
  for (size_t i = 0; value && i < std::size(kSizeUnitNames); ++i) {
    if (core::StrCmpNoCase(value, kSizeUnitNames[i]) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace krpls::engine
