// Libraries loaded at run time: LoadLibrary, GetProcAddress and FreeLibrary over the
// libraries this platform carries built in (the TWAIN source manager "TWAIN.DLL" with
// its entry "DSM_ENTRY"). Names are compared without case. Tests can take a library
// away, or leave it without its entries, to see how the program does without it.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::platform {

using FARPROC = void (*)();

// The library's instance handle, or an error code of 32 or less (2: not found).
HINSTANCE LoadLibrary(const char* name);
// The named entry of a loaded library, or NULL.
FARPROC GetProcAddress(HINSTANCE library, const char* name);
// Lowers the library's use count; the handle names nothing once it reaches 0.
void FreeLibrary(HINSTANCE library);

[[nodiscard]] inline bool IsLibraryHandle(HINSTANCE library) {
  return static_cast<uint32_t>(library) > 32;
}

enum class LibraryPresence { kPresent, kMissing, kWithoutEntries };
// For tests: how a built-in library shows itself from now on, and how often it was
// loaded (LoadLibrary calls that found it) since the count was last reset.
void SetLibraryPresence(const char* name, LibraryPresence presence);
[[nodiscard]] int LibraryLoadCount(const char* name);
[[nodiscard]] int LibraryUseCount(const char* name);
void ResetLibraries();

}  // namespace krpls::platform
