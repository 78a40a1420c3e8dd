#include "engine/format_catalogue.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "resources/string_table.h"

namespace krpls::engine {
namespace {

constexpr char kRemovePrefix[] = "REMOVE_";
constexpr char kAliasPrefix[] = "ALIAS_";
constexpr char kFaxTypeSetting[] = "FAXTYPE";

struct CatalogueRecord {
  std::string_view tag;
  std::string_view description;
  std::string_view kind;
  std::string_view number;
};

// Field i of a '~'-separated record; empty past the last field.
std::string_view RecordField(std::string_view record, int index) {
  for (; index > 0; --index) {
    size_t tilde = record.find('~');
    if (tilde == std::string_view::npos) return {};
    record.remove_prefix(tilde + 1);
  }
  return record.substr(0, record.find('~'));
}

uint16_t KindOfLetter(std::string_view field) {
  if (field.empty()) return kFormatKindVector;
  if (field[0] == 'R') return kFormatKindRaster;
  if (field[0] == 'M') return kFormatKindMetafile;
  return kFormatKindVector;
}

// Leading decimal digits of the field; 0 when there are none or the value exceeds 16 bits.
uint16_t NumberOfField(std::string_view field) {
  uint32_t value = 0;
  size_t i = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(field[i] - '0');
    if (value > 0xFFFF) return 0;
  }
  return static_cast<uint16_t>(value);
}

bool HasValue(const core::TagList* settings, const std::string& key) {
  return settings && core::GetTag(settings, key.c_str());
}

// The aliases set for tag, each once (a key held by several lists of the chain comes up
// once per list), in enumeration order. false when the enumeration cannot start.
bool AliasesOf(const core::TagList* settings, std::string_view tag,
               std::vector<std::string>* aliases) {
  if (!settings) return true;
  std::string prefix = std::string(kAliasPrefix) + std::string(tag) + "_";
  core::TagEnum* tagEnum = core::BeginTagEnum(settings, prefix.c_str());
  if (!tagEnum) return false;
  while (const char* alias = core::TagEnumNext(tagEnum)) {
    // Names without an extension are no extension to list.
    if (*alias == '\0' || !HasValue(settings, prefix + alias)) continue;
    bool seen = false;
    for (const std::string& known : *aliases) {
      if (core::StrCmpNoCase(known.c_str(), alias) == 0) seen = true;
    }
    if (!seen) aliases->emplace_back(alias);
  }
  (void)core::EndTagEnum(tagEnum);
  return true;
}

FormatCatalogueEntry MakeEntry(std::string_view tag, const CatalogueRecord& record) {
  FormatCatalogueEntry entry{};
  std::memcpy(entry.tag, tag.data(), tag.size());
  size_t length = std::min(record.description.size(), kFormatDescriptionMaxChars);
  std::memcpy(entry.description, record.description.data(), length);
  entry.kind = KindOfLetter(record.kind);
  entry.number = NumberOfField(record.number);
  return entry;
}

bool FitsTag(std::string_view tag) {
  return !tag.empty() && tag.size() <= kFormatTagMaxChars;
}

// Selection sort: each position takes the smallest remaining tag, the first of equal
// ones, so equal tags keep their record order.
void SortByTag(std::vector<FormatCatalogueEntry>& entries) {
  for (size_t position = 0; position + 1 < entries.size(); ++position) {
    size_t smallest = position;
    for (size_t i = position + 1; i < entries.size(); ++i) {
      if (core::StrCmpNoCase(entries[i].tag, entries[smallest].tag) < 0) smallest = i;
    }
    if (smallest != position) std::swap(entries[position], entries[smallest]);
  }
}

bool SameTag(const char* a, const char* b) {
  return a && b && core::StrCmpNoCase(a, b) == 0;
}

}  // namespace

FormatCatalogueEntry* BuildFormatCatalogue(const core::TagList* settings, uint16_t firstStringId,
                                           int32_t* count) {
  *count = 0;
  std::vector<FormatCatalogueEntry> entries;
  for (uint32_t id = firstStringId; id <= 0xFFFF; ++id) {
    std::string_view text = resources::LoadString(static_cast<uint16_t>(id));
    if (text.empty()) break;
    CatalogueRecord record{RecordField(text, 0), RecordField(text, 1), RecordField(text, 2),
                           RecordField(text, 3)};
    if (FitsTag(record.tag) && !HasValue(settings, kRemovePrefix + std::string(record.tag))) {
      entries.push_back(MakeEntry(record.tag, record));
    }
    std::vector<std::string> aliases;
    if (FitsTag(record.tag) && !AliasesOf(settings, record.tag, &aliases)) return nullptr;
    for (const std::string& alias : aliases) {
      if (FitsTag(alias)) entries.push_back(MakeEntry(alias, record));
    }
    if (text.back() != '~') break;
  }
  SortByTag(entries);

  size_t slots = entries.empty() ? 1 : entries.size();
  auto* catalogue =
      static_cast<FormatCatalogueEntry*>(core::MemAlloc(slots * sizeof(FormatCatalogueEntry)));
  if (!catalogue) return nullptr;
  if (!entries.empty()) {
    std::memcpy(catalogue, entries.data(), entries.size() * sizeof(FormatCatalogueEntry));
  }
  *count = static_cast<int32_t>(entries.size());
  return catalogue;
}

int FreeBlockReturnTrue(void* block) {
  if (block) (void)core::MemFree(block);
  return 1;
}

void FreeFormatCatalogues(FormatCatalogueState& state) {
  FreeBlockReturnTrue(state.sourceFormats);
  FreeBlockReturnTrue(state.destFormats);
  state.sourceFormats = nullptr;
  state.destFormats = nullptr;
  state.sourceFormatCount = 0;
  state.destFormatCount = 0;
}

bool RebuildFormatCatalogues(FormatCatalogueState& state, const core::TagList* settings) {
  FreeFormatCatalogues(state);
  state.sourceFormats = BuildFormatCatalogue(settings, kSourceCatalogueId, &state.sourceFormatCount);
  state.destFormats = BuildFormatCatalogue(settings, kDestinationCatalogueId, &state.destFormatCount);
  return state.sourceFormats && state.destFormats;
}

int32_t FindSourceFormat(const FormatCatalogueState& app, const char* tag) {
  if (!tag || !app.sourceFormats) return -1;
  for (int32_t i = 0; i < app.sourceFormatCount; ++i) {
    if (SameTag(app.sourceFormats[i].tag, tag)) return i;
  }
  return -1;
}

int IsClientDrivenOptions(const FormatCatalogueState& app) {
  return app.clientDrivenOptions ? 1 : 0;
}

uint16_t GetFormatOptionsDialog(const FormatCatalogueState& app, const core::TagList* settings,
                                bool isSource, const char* tag, DialogProc* dialogProc) {
  struct TagDialog {
    const char* tag;
    uint16_t dialog;
  };
  static constexpr TagDialog kSourceDialogs[] = {
      {"CGM", kDialogCgmSource}, {"CLP", kDialogClipboardSource}, {"CUT", kDialogNoDialogCut},
      {"KMX", kDialogRirSource}, {"PCD", kDialogPhotoCdSource},   {"PCL", kDialogPclSource},
      {"PGL", kDialogPglSource}, {"PIC", kDialogPicSource},       {"RIR", kDialogRirSource},
  };
  static constexpr TagDialog kDestinationDialogs[] = {
      {"FAX", kDialogFaxOptions},  {"EPS", kDialogEpsOptions},  {"ICO", kDialogIconOptions},
      {"JPG", kDialogJpegOptions}, {"TIF", kDialogTiffOptions},
  };
  if (dialogProc) *dialogProc = nullptr;
  if (!tag) tag = "";

  if (isSource) {
    for (const TagDialog& known : kSourceDialogs) {
      if (SameTag(known.tag, tag)) return known.dialog;
    }
    if (IsClientDrivenOptions(app)) return 0;
    return FindSourceFormat(app, tag) >= 0 ? kDialogInputOptions : 0;
  }

  const char* faxType = settings ? core::GetTag(settings, kFaxTypeSetting) : nullptr;
  if (SameTag(faxType, tag)) return kDialogFaxOptions;
  for (const TagDialog& known : kDestinationDialogs) {
    if (SameTag(known.tag, tag)) return known.dialog;
  }
  return app.destKind == kFormatKindRaster ? kDialogRasterOptions : kDialogVectorOptions;
}

}  // namespace krpls::engine
