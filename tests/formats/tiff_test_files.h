// Test helpers for the TIFF reader and its codecs: a plain TIFF LZW encoder written the
// way libtiff codes, and a builder of TIFF files entry by entry in either byte order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace krpls::formats::tifftest {

using Bytes = std::vector<uint8_t>;

// --- LZW ---

class MsbBitWriter {
 public:
  void Put(uint32_t code, int width) {
    for (int b = width - 1; b >= 0; --b) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((code >> b) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Pads with zero bits to the next byte.
  void Align() { used_ = bytes_.size() * 8; }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] size_t bitCount() const { return used_; }
  [[nodiscard]] Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  size_t used_ = 0;
};

// TIFF LZW as libtiff writes it: a clear code first, the width growing when the next
// code to be assigned passes the width's largest code, a clear code once entry 4093 is
// assigned, the end code last.
inline Bytes TiffLzwEncode(const Bytes& data, bool clearFirst = true) {
  constexpr int kClear = 256;
  constexpr int kEnd = 257;
  MsbBitWriter out;
  std::map<std::pair<int, int>, int> table;
  int next = 258;
  int width = 9;
  if (clearFirst) out.Put(kClear, width);
  int prefix = -1;
  auto assign = [&](int pairPrefix, int byte) {
    if (pairPrefix >= 0) table[{pairPrefix, byte}] = next;
    if (++next == 4094) {
      out.Put(kClear, width);
      table.clear();
      next = 258;
      width = 9;
    } else if (next > (1 << width) - 1) {
      ++width;
    }
  };
  for (uint8_t byte : data) {
    if (prefix < 0) {
      prefix = byte;
      continue;
    }
    auto it = table.find({prefix, byte});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    out.Put(static_cast<uint32_t>(prefix), width);
    assign(prefix, byte);
    prefix = byte;
  }
  if (prefix >= 0) {
    out.Put(static_cast<uint32_t>(prefix), width);
    assign(-1, 0);
  }
  out.Put(kEnd, width);
  return out.Take();
}

// Every byte with its bits in the reverse order, as FillOrder 2 stores them.
inline Bytes Reversed(Bytes bytes) {
  for (uint8_t& b : bytes) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | ((b >> i) & 1) << (7 - i));
    b = r;
  }
  return bytes;
}

// --- TIFF files ---

// PhotometricInterpretation and Compression values, for a using-directive.
namespace values {
inline constexpr uint16_t kWhiteIsZero = 0;
inline constexpr uint16_t kBlackIsZero = 1;
inline constexpr uint16_t kRgb = 2;
inline constexpr uint16_t kPalette = 3;
inline constexpr uint16_t kSeparated = 5;

inline constexpr uint16_t kNone = 1;
inline constexpr uint16_t kHuffman = 2;
inline constexpr uint16_t kG3 = 3;
inline constexpr uint16_t kG4 = 4;
inline constexpr uint16_t kLzw = 5;
inline constexpr uint16_t kOldJpeg = 6;
inline constexpr uint16_t kWordAligned = 32771;
inline constexpr uint16_t kPackBits = 32773;
}  // namespace values

inline constexpr uint16_t kByte = 1;
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kRational = 5;
inline constexpr uint16_t kUndefined = 7;

// Where a directory's next-IFD field points.
inline constexpr int kNextFollowing = -2;  // the next page built, 0 after the last
inline constexpr int kNextNone = -1;

class TiffBuilder {
 public:
  explicit TiffBuilder(bool intel = true) : intel_(intel) { pages_.emplace_back(); }

  // Starts another directory.
  TiffBuilder& Page() {
    pages_.emplace_back();
    return *this;
  }
  TiffBuilder& Short(uint16_t tag, std::vector<uint32_t> values) {
    Bytes value;
    for (uint32_t v : values) Append16(value, static_cast<uint16_t>(v));
    return Entry(tag, kShort, static_cast<uint32_t>(values.size()), value);
  }
  TiffBuilder& Long(uint16_t tag, std::vector<uint32_t> values) {
    Bytes value;
    for (uint32_t v : values) Append32(value, v);
    return Entry(tag, kLong, static_cast<uint32_t>(values.size()), value);
  }
  TiffBuilder& Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
    Bytes value;
    Append32(value, numerator);
    Append32(value, denominator);
    return Entry(tag, kRational, 1, value);
  }
  TiffBuilder& Ascii(uint16_t tag, const std::string& text) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    return Entry(tag, kAscii, static_cast<uint32_t>(value.size()), value);
  }
  // Value bytes in file order: in the field when they fit, else out of line.
  TiffBuilder& Entry(uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
    Current().entries.push_back({tag, type, count, std::move(value), false, 0});
    return *this;
  }
  // An entry whose field holds exactly `field` (a bogus offset, say).
  TiffBuilder& Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    Current().entries.push_back({tag, type, count, {}, true, field});
    return *this;
  }
  TiffBuilder& Remove(uint16_t tag) {
    auto& entries = Current().entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [tag](const auto& e) { return e.tag == tag; }),
                  entries.end());
    return *this;
  }
  // The page's strips; StripOffsets (LONG, or SHORT) and StripByteCounts follow them
  // unless withTags is false.
  TiffBuilder& Strips(std::vector<Bytes> strips, bool withTags = true,
                      uint16_t offsetType = kLong) {
    Current().strips = std::move(strips);
    Current().stripTags = withTags;
    Current().offsetType = offsetType;
    return *this;
  }
  // Width, length, bits and samples, photometric, compression, rows per strip.
  TiffBuilder& Basic(uint32_t width, uint32_t length, uint16_t bits, uint16_t samples,
                     uint16_t photometric, uint16_t compression = 1, uint32_t rowsPerStrip = 0) {
    Long(256, {width});
    Long(257, {length});
    Short(258, std::vector<uint32_t>(samples, bits));
    Short(259, {compression});
    Short(262, {photometric});
    Short(277, {samples});
    if (rowsPerStrip) Long(278, {rowsPerStrip});
    return *this;
  }
  // Where this page's next-IFD field points: kNextFollowing, kNextNone or a page.
  TiffBuilder& Next(int page) {
    Current().next = page;
    return *this;
  }
  // Bytes after the last directory.
  TiffBuilder& Trailer(Bytes bytes) {
    trailer_ = std::move(bytes);
    return *this;
  }

  [[nodiscard]] Bytes Build() const {
    Bytes file;
    file.push_back(intel_ ? 'I' : 'M');
    file.push_back(intel_ ? 'I' : 'M');
    Append16(file, 42);
    Append32(file, 0);  // the first IFD, patched below
    std::vector<size_t> ifds;
    std::vector<size_t> nextFields;
    for (const PageSpec& page : pages_) {
      std::vector<EntrySpec> entries = page.entries;
      if (!page.strips.empty() && page.stripTags) {
        Bytes offsets;
        Bytes counts;
        for (const Bytes& strip : page.strips) {
          if (page.offsetType == kShort) {
            Append16(offsets, static_cast<uint16_t>(file.size()));
          } else {
            Append32(offsets, static_cast<uint32_t>(file.size()));
          }
          Append32(counts, static_cast<uint32_t>(strip.size()));
          file.insert(file.end(), strip.begin(), strip.end());
        }
        const auto n = static_cast<uint32_t>(page.strips.size());
        entries.push_back({273, page.offsetType, n, offsets, false, 0});
        entries.push_back({279, kLong, n, counts, false, 0});
      } else {
        for (const Bytes& strip : page.strips) file.insert(file.end(), strip.begin(), strip.end());
      }
      std::stable_sort(entries.begin(), entries.end(),
                       [](const EntrySpec& a, const EntrySpec& b) { return a.tag < b.tag; });
      std::vector<uint32_t> fields;
      for (const EntrySpec& e : entries) {
        if (e.literal) {
          fields.push_back(e.field);
          continue;
        }
        if (e.value.size() <= 4) {
          fields.push_back(0);  // written in place below
          continue;
        }
        if (file.size() & 1) file.push_back(0);
        fields.push_back(static_cast<uint32_t>(file.size()));
        file.insert(file.end(), e.value.begin(), e.value.end());
      }
      if (file.size() & 1) file.push_back(0);
      ifds.push_back(file.size());
      Append16(file, static_cast<uint16_t>(entries.size()));
      for (size_t i = 0; i < entries.size(); ++i) {
        Append16(file, entries[i].tag);
        Append16(file, entries[i].type);
        Append32(file, entries[i].count);
        if (entries[i].literal || entries[i].value.size() > 4) {
          Append32(file, fields[i]);
        } else {
          Bytes field = entries[i].value;
          field.resize(4, 0);
          file.insert(file.end(), field.begin(), field.end());
        }
      }
      nextFields.push_back(file.size());
      Append32(file, 0);
    }
    Patch32(file, 4, static_cast<uint32_t>(ifds[0]));
    for (size_t i = 0; i < pages_.size(); ++i) {
      const int next = pages_[i].next;
      uint32_t target = 0;
      if (next == kNextFollowing && i + 1 < pages_.size()) target = uint32_t(ifds[i + 1]);
      if (next >= 0) target = static_cast<uint32_t>(ifds[static_cast<size_t>(next)]);
      Patch32(file, nextFields[i], target);
    }
    file.insert(file.end(), trailer_.begin(), trailer_.end());
    return file;
  }

  // 16 and 32 bits in the file's byte order.
  void Append16(Bytes& out, uint16_t v) const {
    if (intel_) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  void Append32(Bytes& out, uint32_t v) const {
    for (int i = 0; i < 4; ++i) {
      const int shift = intel_ ? 8 * i : 24 - 8 * i;
      out.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  [[nodiscard]] bool intel() const { return intel_; }

 private:
  struct EntrySpec {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes value;
    bool literal;
    uint32_t field;
  };
  struct PageSpec {
    std::vector<EntrySpec> entries;
    std::vector<Bytes> strips;
    bool stripTags = true;
    uint16_t offsetType = kLong;
    int next = kNextFollowing;
  };

  PageSpec& Current() { return pages_.back(); }
  void Patch32(Bytes& file, size_t at, uint32_t v) const {
    Bytes value;
    Append32(value, v);
    std::copy(value.begin(), value.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  }

  bool intel_;
  std::vector<PageSpec> pages_;
  Bytes trailer_;
};

}  // namespace krpls::formats::tifftest
