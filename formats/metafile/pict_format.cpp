/*
 * Supplies font names, font dictionary entries and row packing for PICT pictures. PictFontName
 * builds on MacFontName's table, and its result can serve as the name given to AppendFontEntry.
 * The two PackBits functions share the header byte but not the units: the decoder takes big-endian
 * words and stops when either buffer runs out, while the encoder copies units of the caller's size
 * with their bytes in the order they had.
 */
#include "formats/metafile/pict_format.h"

#include <algorithm>
#include <cstring>

#include "core/list.h"

namespace krpls::formats::pict {
namespace {

// The index is the font number; numbers without a name of their own repeat systemFont.
constexpr const char* kMacFontNames[kFontCount] = {
    "systemFont", "applFont",   "newYork",    "geneva",     "monaco",     "venice",
    "london",     "athens",     "sanFran",    "toronto",    "systemFont", "cairo",
    "losAngeles", "systemFont", "systemFont", "systemFont", "systemFont", "systemFont",
    "systemFont", "systemFont", "times",      "helvetica",  "courier",    "symbol",
    "taliesin"};

constexpr size_t kMaxRun = 128;
constexpr uint8_t kNoOp = 128;

bool SameUnit(const uint8_t* row, size_t a, size_t b, size_t unitBytes) {
  return std::memcmp(row + a * unitBytes, row + b * unitBytes, unitBytes) == 0;
}

}  // namespace

const char* MacFontName(int number) {
  return number >= 0 && number < kFontCount ? kMacFontNames[number] : kMacFontNames[0];
}

std::string PictFontName(int number, uint8_t face) {
  std::string name = MacFontName(number);
  name += ' ';
  // Bit 7 has no letter and is ignored. Number 20 with face 3 gives "times bi".
  for (int bit = 0; bit < 7; ++bit) {
    if (face & (1u << bit)) name += kFaceLetters[bit];
  }
  return name;
}

Result AppendFontEntry(engine::ImageHeader* header, int16_t id, std::string_view name) {
  auto* entry = static_cast<engine::FontDictionaryEntry*>(
      core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
  if (!entry) return kErrInsufficientMemory;
  entry->id = id;
  const size_t n = std::min(name.size(), engine::kFontNameMaxChars);
  std::memcpy(entry->name, name.data(), n);
  entry->name[n] = '\0';
  // The list has not taken the node when the append fails, so it is freed here.
  if (core::ListAppend(header->fontDictionary, entry) != kOk) {
    (void)core::ListFreeNode(entry);
    return kErrInsufficientMemory;
  }
  return kOk;
}

size_t DecodePackBits16(std::span<const uint8_t> input, std::span<uint8_t> out) {
  const size_t units = out.size() / 2;
  size_t i = 0;
  size_t o = 0;
  const auto put = [&](uint8_t hi, uint8_t lo) {
    out[2 * o] = lo;
    out[2 * o + 1] = hi;
    ++o;
  };
  while (i < input.size() && o < units) {
    const uint8_t header = input[i++];
    if (header < kNoOp) {
      for (size_t n = size_t{header} + 1; n > 0 && i + 2 <= input.size() && o < units; --n) {
        put(input[i], input[i + 1]);
        i += 2;
      }
    } else if (header > kNoOp) {
      // A repeat packet without its whole unit ends the row.
      if (i + 2 > input.size()) break;
      const uint8_t hi = input[i];
      const uint8_t lo = input[i + 1];
      i += 2;
      // FE 12 34 repeats 257 - 254 = 3 units, each stored as 34 12.
      for (size_t n = 257 - size_t{header}; n > 0 && o < units; --n) put(hi, lo);
    }
  }
  return o;
}

size_t EncodePictPackBits(const uint8_t* row, size_t units, size_t unitBytes, uint8_t* out) {
  size_t o = 0;
  size_t at = 0;
  while (at < units) {
    size_t run = 1;
    while (at + run < units && run < kMaxRun && SameUnit(row, at, at + run, unitBytes)) ++run;
    if (run >= 2) {
      // Runs of 2 to 128 give 255 down to 129 and literals 0 to 127, so the no-op header 128 is
      // never written.
      out[o++] = static_cast<uint8_t>(257 - run);
      std::memcpy(out + o, row + at * unitBytes, unitBytes);
      o += unitBytes;
      at += run;
      continue;
    }
    // For the units A B B the literal stops at A, and the next pass packs the pair as a repeat.
    size_t end = at + 1;
    while (end < units && end - at < kMaxRun &&
           !(end + 1 < units && SameUnit(row, end, end + 1, unitBytes))) {
      ++end;
    }
    out[o++] = static_cast<uint8_t>(end - at - 1);
    std::memcpy(out + o, row + at * unitBytes, (end - at) * unitBytes);
    o += (end - at) * unitBytes;
    at = end;
  }
  return o;
}

}  // namespace krpls::formats::pict
