// Feeds arbitrary bytes to the CCITT decoders as G3 one-dimensional, G3 two-dimensional
// or G4 data. The last input byte picks the scheme, the bit order and the line width.
// Every decoded row must hold exactly the width (runs that add up to it, an array that
// ends in a zero entry), and the decoder must reach the end of the page or of the data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/stream.h"
#include "formats/tiff_fax/ccitt.h"
#include "platform/dirs.h"

namespace {

using krpls::formats::CcittCoder;
using krpls::formats::CcittScheme;

#define CHECK(condition) Check(condition, #condition)

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// "DAD.RES" beside the program, opened once for the whole run.
krpls::core::IFile* Resources() {
  static krpls::core::IFile* file = [] {
    const std::string path = krpls::platform::ProgramDirectory() + "DAD.RES";
    krpls::core::IFile* opened = nullptr;
    if (krpls::core::OpenResourceFile(&opened, path.c_str(), krpls::core::kIFileTypeResource) !=
        0) {
      return static_cast<krpls::core::IFile*>(nullptr);
    }
    return opened;
  }();
  return file;
}

struct CoderDeleter {
  void operator()(CcittCoder* coder) const { (void)krpls::formats::DestroyCcittCoder(coder); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  krpls::core::IFile* resources = Resources();
  CHECK(resources != nullptr);
  static constexpr int16_t kWidths[] = {1, 7, 8, 13, 64, 100, 1728, 2600};
  const uint8_t options = data[size - 1];
  const CcittScheme scheme = static_cast<CcittScheme>((options & 3) % 3);
  const uint8_t bitOrder = (options & 4) ? krpls::formats::kCcittReadMsbFirst : 0;
  const int16_t width = kWidths[(options >> 3) & 7];
  --size;

  CcittCoder* made = nullptr;
  const krpls::Result created =
      krpls::formats::CreateCcittCoder(&made, resources, {width, bitOrder});
  if (created != 0) std::fprintf(stderr, "create: %d\n", created);
  CHECK(created == 0);
  std::unique_ptr<CcittCoder, CoderDeleter> coder(made);
  krpls::formats::FaxByteReader reader;
  krpls::formats::InitFaxMemoryReader(&reader, {data, size});

  // Every row takes at least one bit, so the data bounds the rows.
  const size_t maxRows = size * 8 + 2;
  std::vector<uint8_t> row(static_cast<size_t>(width + 7) / 8 + 1);
  size_t rows = 0;
  int result = 1;
  while (result == 1) {
    row.back() = 0x5A;
    result =
        krpls::formats::DecodeCcittRow(&reader, coder.get(), scheme, {row.data(), row.size() - 1});
    CHECK(result == 1 || result == 0 || result == krpls::kErrEndOfFile);
    CHECK(row.back() == 0x5A);
    if (result != 1) break;
    CHECK(++rows <= maxRows);
    CHECK(coder->count >= 1 && coder->count < coder->capacity);
    uint32_t sum = 0;
    for (uint16_t k = 0; k < coder->count; ++k) sum += coder->runs[k];
    CHECK(sum == static_cast<uint32_t>(width));
    CHECK(coder->runs[coder->count] == 0);
  }
  return 0;
}
