// The registration database: keys under HKEY_CLASSES_ROOT, each with one text value,
// kept in "reg.dat" in the Windows directory (one "key<TAB>value" line each, written
// through a temp file and rename). Key names are compared without case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krpls::platform {

enum class HKEY : uint32_t {};
inline constexpr HKEY HKEY_CLASSES_ROOT{1};
inline constexpr long ERROR_SUCCESS = 0, ERROR_BADDB = 1, ERROR_BADKEY = 2, ERROR_CANTWRITE = 5,
                      ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t REG_SZ = 1;

// Opens the key, creating it (and its parents) when missing.
long RegCreateKey(HKEY parent, const char* subKey, HKEY* key);
// ERROR_BADKEY when the key does not exist.
long RegOpenKey(HKEY parent, const char* subKey, HKEY* key);
long RegCloseKey(HKEY key);
// The value of key\subKey (subKey NULL or "": the key itself), created when missing.
long RegSetValue(HKEY key, const char* subKey, uint32_t type, const char* value);
// ERROR_BADKEY when missing; a key without a value gives "".
long RegQueryValue(HKEY key, const char* subKey, std::string* value);
// Removes key\subKey and every key below it.
long RegDeleteKey(HKEY key, const char* subKey);
// The path of the file.
[[nodiscard]] std::string RegistryFilePath();

}  // namespace krpls::platform
