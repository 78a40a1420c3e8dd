// Destination flavours chosen from a list of the options dialog: the setting tag + "FLAV"
// holds an item of the format's list (BMP "Windows 3" or "OS/2", JPG "JFIF", "JTIF" or
// "CMP", MSP "MSP Version 1" or "MSP Version 2", MAC "MacBinary" or "No Header", ICO
// "32x32", "32x16" or "64x64"). For TIF the setting holds a flavour's name, and the flavour string
// it stands for (the item at the same place of a second list) goes into "TIFTYPE"; a name the user
// made from a sample file has its string under "TIF_" + name. Names and items are compared without
// case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result_codes.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {

struct FlavourList {
  const char* tag;      // the destination format
  const char* key;      // tag + "FLAV"
  uint16_t namesList;   // what key holds
  uint16_t valuesList;  // 0, or what each name stands for, stored under typeKey
  const char* typeKey;  // tag + "TYPE" with valuesList, else NULL
  // Values holding this text (case as written) also mean something to the writer ("RLE"
  // asks the BMP writer for coded rows); NULL for none.
  const char* writerKeyword;
};

// The list of a destination tag (compared without case), or NULL when its flavour is
// not chosen from a list.
[[nodiscard]] const FlavourList* FindFlavourList(std::string_view tag);

// The list whose key is key (compared without case), or NULL.
[[nodiscard]] const FlavourList* FindFlavourListByKey(std::string_view key);

// What name stands for in list: itself when list has no values list and name is an item
// (or holds the writer's keyword); else the value at the name's place, or the value of
// the key tag + "_" + name in settings (settings may be NULL). Nothing for an unknown name.
[[nodiscard]] std::optional<std::string> FlavourOfName(const FlavourList& list,
                                                       const core::TagList* settings,
                                                       const char* name);

// 0 when settings hold no flavour for tag, or one its list knows (a TIF flavour name is
// not looked at while "TIFTYPE" is set); -1018 for a flavour the writer would not know,
// *list (when list is not NULL) then the list whose key names the setting. Tags without
// a list answer 0.
[[nodiscard]] Result CheckFlavourSetting(const core::TagList* settings, std::string_view tag,
                                         const FlavourList** list);

// The items of list's names, joined by ", ", for a message; empty past maxItems items.
[[nodiscard]] std::string FlavourNamesForMessage(const FlavourList& list, int32_t maxItems);

// The values of a destination's size units, tag + "UNITS" (compared without case):
// inches (also when the setting is absent), centimetres, pixels, multiples of the source.
inline constexpr const char* kSizeUnitNames[] = {"IN", "CM", "RIR", "MULT"};
// The place of value in kSizeUnitNames, or -1.
[[nodiscard]] int SizeUnitIndex(const char* value);

}  // namespace krpls::engine
