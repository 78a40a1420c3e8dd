/*
 * Stands in for run-time library loading with a fixed table of built-in libraries. LoadLibrary
 * finds an entry by name and returns a handle made from its place in the table; GetProcAddress and
 * FreeLibrary turn that handle back into the entry, which works only while its use count is above
 * 0. The counts and the presence setting live in that one table, so every caller shares them and
 * ResetLibraries restores them together.
 */
#include "platform/library.h"

#include <strings.h>

#include <array>

#include "platform/twain_manager.h"

namespace krpls::platform {
namespace {

struct LibraryExport {
  const char* name;
  FARPROC entry;
};

struct BuiltInLibrary {
  const char* name;
  LibraryExport exports[1];
  LibraryPresence presence = LibraryPresence::kPresent;
  // Counts successful loads and is not lowered by FreeLibrary, unlike uses, which decides whether
  // the handle still names the library.
  int loads = 0;
  int uses = 0;
};

// Instance handles of the built-in libraries are 0x100 plus their place in this table.
constexpr uint32_t kFirstLibraryHandle = 0x100;
constexpr HINSTANCE kNotFound{2};

std::array<BuiltInLibrary, 1> libraries{{
    {"TWAIN.DLL", {{"DSM_ENTRY", reinterpret_cast<FARPROC>(&DSM_Entry)}}},
}};

BuiltInLibrary* Named(const char* name) {
  if (!name) return nullptr;
  for (BuiltInLibrary& library : libraries) {
    if (strcasecmp(library.name, name) == 0) return &library;
  }
  return nullptr;
}

// With one library, 0x100 gives index 0 and 0x101 is already out of range. An error code such as 2
// lies below the range, so the result of a failed load gives NULL here.
BuiltInLibrary* Loaded(HINSTANCE handle) {
  const uint32_t value = static_cast<uint32_t>(handle);
  if (value < kFirstLibraryHandle || value >= kFirstLibraryHandle + libraries.size())
    return nullptr;
  BuiltInLibrary& library = libraries[value - kFirstLibraryHandle];
  return library.uses > 0 ? &library : nullptr;
}

}  // namespace

HINSTANCE LoadLibrary(const char* name) {
  BuiltInLibrary* library = Named(name);
  if (!library || library->presence == LibraryPresence::kMissing) return kNotFound;
  ++library->loads;
  ++library->uses;
  return static_cast<HINSTANCE>(kFirstLibraryHandle +
                                static_cast<uint32_t>(library - libraries.data()));
}

FARPROC GetProcAddress(HINSTANCE handle, const char* name) {
  BuiltInLibrary* library = Loaded(handle);
  if (!library || !name || library->presence == LibraryPresence::kWithoutEntries) return nullptr;
  for (const LibraryExport& entry : library->exports) {
    if (strcasecmp(entry.name, name) == 0) return entry.entry;
  }
  return nullptr;
}

void FreeLibrary(HINSTANCE handle) {
  if (BuiltInLibrary* library = Loaded(handle)) --library->uses;
}

void SetLibraryPresence(const char* name, LibraryPresence presence) {
  if (BuiltInLibrary* library = Named(name)) library->presence = presence;
}

int LibraryLoadCount(const char* name) {
  const BuiltInLibrary* library = Named(name);
  return library ? library->loads : 0;
}

int LibraryUseCount(const char* name) {
  const BuiltInLibrary* library = Named(name);
  return library ? library->uses : 0;
}

void ResetLibraries() {
  for (BuiltInLibrary& library : libraries) {
    library.presence = LibraryPresence::kPresent;
    library.loads = 0;
    library.uses = 0;
  }
}

}  // namespace krpls::platform
