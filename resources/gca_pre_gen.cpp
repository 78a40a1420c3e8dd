// Writes "gca.pre", the preamble every GDDM picture the program writes starts with: a
// leading structured field, then a Graphics Data Descriptor at offset 204 in 16-bit
// big-endian coordinates, whose window words (file offsets 233 to 240) the writer fills.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void Field(std::vector<uint8_t>& out, uint16_t type, size_t length) {
  const size_t start = out.size();
  out.resize(start + length, 0);
  out[start] = static_cast<uint8_t>(length >> 8);
  out[start + 1] = static_cast<uint8_t>(length);
  out[start + 2] = 0xD3;
  out[start + 3] = static_cast<uint8_t>(type >> 8);
  out[start + 4] = static_cast<uint8_t>(type);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 64;
  }
  std::vector<uint8_t> bytes;
  Field(bytes, 0xA8A8, 204);  // begin document
  Field(bytes, 0xA6BB, 37);   // the descriptor: format 0, a window of zeros
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written ? 0 : 1;
}
