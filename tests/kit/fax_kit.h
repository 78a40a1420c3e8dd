// The test kit's fax helpers: a CCITT coder that frees itself, a byte sink that collects
// what a coder writes, and one-dimensional T.4 code of runs and of whole pictures, for
// fixtures of the fax formats.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/tiff_fax/ccitt.h"
#include "tests/kit/filter_kit.h"

namespace krpls::testkit {

struct CcittCoderDeleter {
  void operator()(formats::CcittCoder* coder) const { (void)formats::DestroyCcittCoder(coder); }
};
using CoderPtr = std::unique_ptr<formats::CcittCoder, CcittCoderDeleter>;

// A coder with the environment's tables, run arrays for `runs` entries, no bits written
// yet, writing in the bit order asked for. A failure is a test failure (NULL then).
[[nodiscard]] CoderPtr NewFaxCoder(const FilterTestEnv& env, uint32_t runs, bool lsbFirst);

// Collects the bytes a coder puts.
struct ByteCollector {
  Bytes bytes;
  [[nodiscard]] formats::FaxByteWriter writer();
};

// The runs' one-dimensional code, zero bits to the byte (a whole zero byte when the code
// ended on one), without an end of line.
[[nodiscard]] Bytes FaxLineCode(const FilterTestEnv& env, const std::vector<uint16_t>& runs,
                                bool lsbFirst);
// The picture's rows (palette index 1 black) as a bare T.4 one-dimensional page: an end
// of line before each line, six after the last, zero bits to the byte.
[[nodiscard]] Bytes FaxG3Page(const FilterTestEnv& env, const Image& image, bool lsbFirst);

}  // namespace krpls::testkit
