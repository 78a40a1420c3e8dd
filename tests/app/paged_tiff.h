// A TIFF of palette pages for the tests of paged documents in windows and on printers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/formats/tiff_test_files.h"

namespace krpls::app {

struct PageSpec {
  uint32_t width;
  uint32_t height;
  uint16_t bits;  // of a palette page: 2^bits entries
  uint8_t red, green, blue;  // entry 0, which every pixel shows
};

// A TIFF of palette pages.
inline std::string WritePagedTiff(const std::filesystem::path& path, const std::vector<PageSpec>& pages) {
  formats::tifftest::TiffBuilder t;
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageSpec& p = pages[i];
    if (i > 0) t.Page();
    const uint32_t entries = 1u << p.bits;
    std::vector<uint32_t> map(3 * entries, 0);
    map[0] = p.red * 257u;
    map[entries] = p.green * 257u;
    map[2 * entries] = p.blue * 257u;
    const size_t rowBytes = (p.width * p.bits + 7) / 8;
    t.Basic(p.width, p.height, p.bits, 1, formats::tifftest::values::kPalette)
        .Short(320, map)
        .Strips({formats::tifftest::Bytes(rowBytes * p.height, 0)});
  }
  const formats::tifftest::Bytes bytes = t.Build();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
  return path.string();
}

}  // namespace krpls::app
