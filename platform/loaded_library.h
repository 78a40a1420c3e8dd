// Libraries taken at run time when first needed (the scanner, font and display
// libraries): a run that converts files does not load them and the ones they pull in.
// Each user lists its entry points and binds them once, all or none.
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace krpls::platform {

// Opens a library for the rest of the process, or returns NULL.
inline void* OpenLoadedLibrary(const char* soname) {
  return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

// Points `entry` at the library's `name`; false when the library lacks it.
template <typename Entry>
bool BindEntry(void* library, const char* name, Entry& entry) {
  entry = library ? reinterpret_cast<Entry>(::dlsym(library, name)) : nullptr;
  return entry != nullptr;
}

// What an entry answers when its library could not be loaded: zero, NULL or nothing.
template <typename Result>
Result MissingEntryResult() {
  if constexpr (!std::is_void_v<Result>) return Result{};
}

}  // namespace krpls::platform
