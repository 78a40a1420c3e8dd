// What the generators of run-time files share: an indexed file written under a
// temporary name beside its destination and renamed over it only when every item was
// written, so a failed build step leaves no half file.
#pragma once

#include <cstdio>
#include <string>

#include "core/ifile.h"
#include "core/stream.h"

namespace krpls::resources {

// Creates output + ".part" as an indexed file of `type`, lets write fill it, closes it
// and renames it to output. 0 on success, 1 after a message on stderr naming `what`.
template <typename WriteFn>
int WriteIndexedFileReplacing(const std::string& output, uint16_t type, const char* what,
                              WriteFn write) {
  const std::string temp = output + ".part";
  core::IFile* file = nullptr;
  const Result opened = core::OpenIndexedFileByName(
      &file, temp.c_str(), core::kStreamWrite | core::kStreamCreate, type);
  if (opened != kOk) {
    std::fprintf(stderr, "%s: cannot create %s (%d)\n", what, temp.c_str(), opened);
    return 1;
  }
  const bool ok = write(file);
  const Result closed = core::CloseIndexedFileAndStream(file);
  if (!ok || closed != kOk || std::rename(temp.c_str(), output.c_str()) != 0) {
    if (ok) std::fprintf(stderr, "%s: cannot finish %s (%d)\n", what, output.c_str(), closed);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}

}  // namespace krpls::resources
