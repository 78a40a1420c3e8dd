// Writes the resource file "DAD.RES": every item of the item table, in the indexed-file
// format of type 0x0123. Usage: krpls_dadres_gen OUTPUT. The file is written beside the
// output under a temporary name and renamed, so a failed run leaves no half file.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/stream.h"
#include "resources/dadres/dadres_items.h"

namespace {

using krpls::core::IFile;

bool WriteItems(IFile* file) {
  std::set<int16_t> written;
  for (const auto& item : krpls::resources::DadResItems()) {
    if (!written.insert(item.id).second) {
      std::fprintf(stderr, "DAD.RES: item %d appears twice\n", item.id);
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!item.produce(&bytes)) {
      std::fprintf(stderr, "DAD.RES: item %d (%s) could not be made\n", item.id, item.what);
      return false;
    }
    if (bytes.size() > krpls::core::MaxIndexedItemSize(file) ||
        krpls::core::WriteIndexedItem(file, bytes.data(), bytes.size(), item.id) != bytes.size()) {
      std::fprintf(stderr, "DAD.RES: item %d (%s) could not be written\n", item.id, item.what);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  const std::string temp = output + ".part";
  IFile* file = nullptr;
  krpls::Result opened = krpls::core::OpenIndexedFileByName(
      &file, temp.c_str(), krpls::core::kStreamWrite | krpls::core::kStreamCreate,
      krpls::core::kIFileTypeResource);
  if (opened != krpls::kOk) {
    std::fprintf(stderr, "DAD.RES: cannot create %s (%d)\n", temp.c_str(), opened);
    return 1;
  }
  bool ok = WriteItems(file);
  krpls::Result closed = krpls::core::CloseIndexedFileAndStream(file);
  if (!ok || closed != krpls::kOk || std::rename(temp.c_str(), output.c_str()) != 0) {
    if (ok) std::fprintf(stderr, "DAD.RES: cannot finish %s (%d)\n", output.c_str(), closed);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
