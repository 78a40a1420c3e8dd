/*
 * Turns a format code, settings key or file extension into a reader or writer driver. A lookup
 * first maps the code through the settings, then scans a table for a whole-code alias match, and
 * hands out a copy of the driver record stamped with the code's tag. Extension mapping and alias
 * replacement work on the tag string alone and do not call the lookups, so a caller applies them
 * beforehand.
 */
#include "engine/filter_driver.h"

#include <cstring>
#include <string_view>

#include "core/strings.h"
#include "core/taglist.h"

namespace krpls::engine {
namespace {

constexpr char kFaxValue[] = "FAX";
// Base and alias of an ALIAS_ key are kept to this many characters.
constexpr size_t kAliasPartMaxChars = 5;

// Settings are applied one level deep: a value found is not looked up again as a key. With
// SCAN=fax and FAXTYPE=G3, "SCAN" gives "G3"; without FAXTYPE it gives "SCAN" again.
std::string ResolveLookupCode(const char* codeOrKey, const core::TagList* tags) {
  const char* value = core::GetTag(tags, codeOrKey);
  if (!value) return codeOrKey;
  if (core::StrCmpNoCase(value, kFaxValue) != 0) return value;
  const char* faxType = core::GetTag(tags, kFaxTypeKey);
  return faxType ? faxType : codeOrKey;
}

bool HasAlias(const FilterTableEntry& entry, const char* code) {
  for (const char* const* alias = entry.aliases; alias && *alias; ++alias) {
    if (core::StrCmpNoCase(*alias, code) == 0) return true;
  }
  return false;
}

template <size_t N>
const FilterTableEntry* EntryWithAlias(std::span<const FilterTableEntry, N> table,
                                       const char* code) {
  for (const FilterTableEntry& entry : table) {
    if (HasAlias(entry, code)) return &entry;
  }
  return nullptr;
}

template <size_t N>
const FilterTableEntry* FindEntry(std::span<const FilterTableEntry, N> table, const char* codeOrKey,
                                  const core::TagList* tags, char (&tag)[4]) {
  if (!codeOrKey) return nullptr;
  const std::string code = ResolveLookupCode(codeOrKey, tags);
  // A setting with an empty value ends the lookup here as not found.
  if (code.empty()) return nullptr;
  const FilterTableEntry* entry = EntryWithAlias(table, code.c_str());
  if (!entry) return nullptr;
  // The tag comes from the code searched for, not from the entry's first alias. A two-letter code
  // ends its tag early, and i is at most 3, so the terminator fits.
  size_t i = 0;
  for (; i < 3 && i < code.size(); ++i) tag[i] = core::FoldAscii(code[i]);
  tag[i] = '\0';
  return entry;
}

Result CopyDriver(const FilterTableEntry* entry, const char (&tag)[4], FilterDriver* driver,
                  Result notFound) {
  if (!entry || !entry->driver) return notFound;
  // With no driver to fill, the call only tells whether the format has one.
  if (!driver) return kOk;
  *driver = *entry->driver;
  // Has to follow the record copy, which overwrites the tag buffer too.
  std::memcpy(driver->tag, tag, sizeof(driver->tag));
  return kOk;
}

// The innermost active override child: where the settings a person is editing live.
const core::TagList* ActiveSettings(const core::TagList* list) {
  while (list && list->childActive && list->overrideChild) list = list->overrideChild;
  return list;
}

struct LongExtension {
  const char* extension;
  const char* tag;
};
// Extensions here must be upper case, since they are compared exactly with the folded extension.
constexpr LongExtension kLongExtensions[] = {
    {"TIFF", "TIF"}, {"JPEG", "JPG"},
    // Names plotter drivers give HP-GL files.
    {"HPGL", "PGL"}, {"HGL", "PGL"}, {"HP", "PGL"}, {"HPG", "PGL"}, {"PLT", "PGL"},
};

}  // namespace

std::string FormatTagOfExtension(std::string_view extension, bool destination) {
  std::string tag(extension);
  for (char& c : tag) c = core::FoldAscii(c);
  for (const LongExtension& known : kLongExtensions) {
    if (tag == known.extension) return known.tag;
  }
  if (!destination || tag.empty() || EntryWithAlias(WriterTable(), tag.c_str())) return tag;
  if (const FilterTableEntry* reader = EntryWithAlias(ReaderTable(), tag.c_str())) {
    return reader->aliases[0];
  }
  return tag;
}

const FilterTableEntry* FindReaderEntry(const char* codeOrKey, const core::TagList* tags,
                                        char (&tag)[4]) {
  return FindEntry(ReaderTable(), codeOrKey, tags, tag);
}

const FilterTableEntry* FindWriterEntry(const char* codeOrKey, const core::TagList* tags,
                                        char (&tag)[4]) {
  return FindEntry(WriterTable(), codeOrKey, tags, tag);
}

Result FindReaderForTag(const char* codeOrKey, const core::TagList* tags, FilterDriver* driver) {
  char tag[4] = {};
  // The tag is passed by reference, so CopyDriver sees what the lookup wrote, whatever the order
  // in which the arguments are evaluated.
  return CopyDriver(FindReaderEntry(codeOrKey, tags, tag), tag, driver, kErrSourceTypeUnsupported);
}

Result FindWriterForTag(const char* codeOrKey, const core::TagList* tags, FilterDriver* driver) {
  char tag[4] = {};
  return CopyDriver(FindWriterEntry(codeOrKey, tags, tag), tag, driver,
                    kErrDestinationTypeUnsupported);
}

int ResolveFormatAlias(const core::TagList* settings, std::string* tag) {
  if (!tag) return 0;
  const core::TagList* list = ActiveSettings(settings);
  int replaced = 0;
  if (core::TagEnum* keys = list ? core::BeginTagEnum(list, kFormatAliasPrefix) : nullptr) {
    while (const char* rest = core::TagEnumNext(keys)) {
      const std::string_view restView(rest);
      // Only the first underscore splits: "TIF_A_B" has base "TIF" and alias "A_B".
      const size_t split = restView.find('_');
      if (split == std::string_view::npos) continue;
      const std::string_view base = restView.substr(0, split).substr(0, kAliasPartMaxChars);
      // The tag itself is not cut, so one longer than five characters matches no alias.
      const std::string_view alias = restView.substr(split + 1).substr(0, kAliasPartMaxChars);
      // An empty base would turn the tag into nothing.
      if (base.empty() || alias.empty()) continue;
      const std::string key = std::string(kFormatAliasPrefix) + rest;
      if (!core::GetTag(list, key.c_str())) continue;
      if (core::StrCmpNoCase(std::string(alias).c_str(), tag->c_str()) != 0) continue;
      *tag = base;
      replaced = 1;
      // Leaves the loop rather than the function, so that the enumeration is still ended and a
      // base of "FAX" still goes through the step below.
      break;
    }
    (void)core::EndTagEnum(keys);
  }
  if (core::StrCmpNoCase(tag->c_str(), kFaxValue) == 0) {
    if (const char* faxType = core::GetTag(list, kFaxTypeKey)) {
      *tag = faxType;
      replaced = 1;
    }
  }
  return replaced;
}

}  // namespace krpls::engine
