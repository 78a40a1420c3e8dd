/*
 * Builds a TIFF file front to back: the header, then each directory's entry count, 12-byte
 * entries, link field and the values too big for an entry. The position of the latest link field
 * is remembered and patched once the next directory's place is known. The byte order is picked
 * inside the small writing lambdas, so the loop itself does not depend on it.
 */
#include "tests/kit/tiff_kit.h"

namespace krpls::testkit {
namespace {

size_t ElementBytes(uint16_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1; }

}  // namespace

Bytes BuildTiff(bool motorola, const std::vector<std::vector<TiffEntry>>& dirs, const std::vector<int64_t>& next) {
  ByteFixture f;
  auto u16 = [&](uint16_t v) { motorola ? f.U16Be(v) : f.U16Le(v); };
  auto u32 = [&](uint32_t v) { motorola ? f.U32Be(v) : f.U32Le(v); };
  auto patch32 = [&](size_t at, uint32_t v) { motorola ? f.PatchU32Be(at, v) : f.PatchU32Le(at, v); };
  f.Text(motorola ? "MM" : "II");
  u16(42);
  size_t link = f.bytes().size();
  u32(0);
  for (size_t d = 0; d < dirs.size(); ++d) {
    patch32(link, static_cast<uint32_t>(f.bytes().size()));
    // Computed before anything of the directory is written: a first directory at 8 with one entry
    // has its values at 8 + 2 + 12 + 4 = 26.
    const size_t dataAt = f.bytes().size() + 2 + 12 * dirs[d].size() + 4;
    Bytes data;
    u16(static_cast<uint16_t>(dirs[d].size()));
    for (const TiffEntry& e : dirs[d]) {
      u16(e.tag);
      u16(e.type);
      u32(e.count);
      ByteFixture v;
      const size_t n = ElementBytes(e.type);
      for (uint32_t x : e.values) {
        if (n == 1) {
          v.U8(static_cast<uint8_t>(x));
        } else if (n == 2) {
          motorola ? v.U16Be(static_cast<uint16_t>(x)) : v.U16Le(static_cast<uint16_t>(x));
        } else {
          motorola ? v.U32Be(x) : v.U32Le(x);
        }
      }
      Bytes bytes = v.bytes();
      if (e.forcedOffset) {
        u32(e.forcedOffset);
      } else if (bytes.size() > 4) {
        u32(static_cast<uint32_t>(dataAt + data.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
      } else {
        // Short values sit at the front of the field in either byte order: a Motorola SHORT 5
        // becomes 00 05 00 00.
        bytes.resize(4, 0);
        f.Append(bytes);
      }
    }
    link = f.bytes().size();
    u32(0);
    f.Append(data);
    if (d < next.size() && next[d] >= 0) patch32(link, static_cast<uint32_t>(next[d]));
  }
  return f.bytes();
}

}  // namespace krpls::testkit
