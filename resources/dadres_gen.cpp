// Writes the resource file "DAD.RES": every item of the item table, in the indexed-file
// format of type 0x0123. Usage: krpls_dadres_gen OUTPUT.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/stream.h"
#include "resources/indexed_file_output.h"
#include "resources/dadres/dadres_items.h"

namespace {

using krpls::core::IFile;

// Runs between the open and close in WriteIndexedFileReplacing; returning false at the first bad
// item makes that function remove the temporary file and skip the rename, so an earlier output
// stays.
bool WriteItems(IFile* file) {
  std::set<int16_t> written;
  for (const auto& item : krpls::resources::DadResItems()) {
    // The second member is false when the id is already in the set, so a duplicate stops the run
    // before its bytes are made.
    if (!written.insert(item.id).second) {
      std::fprintf(stderr, "DAD.RES: item %d appears twice\n", item.id);
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!item.produce(&bytes)) {
      std::fprintf(stderr, "DAD.RES: item %d (%s) could not be made\n", item.id, item.what);
      return false;
    }
    // The size limit is tested first, so an oversized item never reaches the write; a short count
    // from the write also fails.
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
  return krpls::resources::WriteIndexedFileReplacing(argv[1], krpls::core::kIFileTypeResource,
                                                     "DAD.RES", WriteItems);
}
