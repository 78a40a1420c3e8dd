/*
 * Converts text between code pages 437 and 1252 and UTF-8, with Unicode codes as the meeting
 * point. Two constant tables lead from a page's bytes to Unicode, and the way back searches the
 * same tables, so no reverse table has to be kept in step. The conversions between the two pages
 * work in place, one byte for one byte, while the UTF-8 ones build a new string because lengths
 * change. No state is kept between calls, so their order does not matter.
 */
#include "platform/code_pages.h"

#include <algorithm>

namespace krpls::platform {
namespace {

// Code page 437 in Unicode: the symbols the DOS text screens show for 1..31 and 127,
// the letters, box-drawing, block and mathematical characters of 128..255.
constexpr char16_t kCodePage437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20..0x7E are ASCII (filled below), 0x7F the house.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A,
    0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035,
    0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B,
    0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056,
    0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C,
    0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Codes 0x80..0x9F of 1252; 0 where the page defines none.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Outside 0x80..0x9F a byte of page 1252 is its own Unicode code, so 0xE9 gives U+00E9. Inside, a
// zero table entry becomes U+FFFD, as for 0x81.
char32_t Windows1252Code(uint8_t byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  char16_t code = kWindows1252High[byte - 0x80];
  return code ? code : 0xFFFD;
}

}  // namespace

char16_t Windows1252HighCode(uint8_t code) {
  return code >= 0x80 && code <= 0x9F ? kWindows1252High[code - 0x80] : 0;
}

namespace {

// U+0080 to U+009F fail the first test and are not in the table either, so they end as '?'. U+20AC
// is entry 0 and gives 0x80.
char ToWindows1252(char32_t code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
  for (int i = 0; i < 32; ++i) {
    if (kWindows1252High[i] != 0 && kWindows1252High[i] == code) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Three bytes are the longest form needed here, as the codes passed in come from page 1252 and go
// no higher than U+FFFD. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

char32_t CodePage437ToUnicode(uint8_t code) {
  return kCodePage437[code];
}

void OemToAnsi(uint8_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] >= 0x80) text[i] = static_cast<uint8_t>(ToWindows1252(kCodePage437[text[i]]));
  }
}

void AnsiToOem(uint8_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < 0x80) continue;
    const char32_t code = Windows1252Code(text[i]);
    // The search starts at entry 0x80, so the result is never a control code: the bullet 0x95
    // (U+2022) sits at entry 7 of the table, yet becomes '?'.
    const auto* found = std::find(std::begin(kCodePage437) + 0x80, std::end(kCodePage437), code);
    text[i] = found == std::end(kCodePage437) ? '?' : static_cast<uint8_t>(found - kCodePage437);
  }
}

namespace {

// The length of the whole UTF-8 sequence at i with its character, or 0 for a broken one.
size_t DecodeUtf8At(std::string_view utf8, size_t i, char32_t* code) {
  const auto lead = static_cast<uint8_t>(utf8[i]);
  const int extra = lead < 0x80             ? 0
                    : (lead & 0xE0) == 0xC0 ? 1
                    : (lead & 0xF0) == 0xE0 ? 2
                    : (lead & 0xF8) == 0xF0 ? 3
                                            : -1;
  // The last byte the lead byte promises must lie inside the text; a sequence cut off by the end
  // counts as broken.
  if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) return 0;
  // The mask keeps the lead byte's own bits: 0x1F, 0x0F or 0x07 for one, two or three following
  // bytes. For E2 82 AC the value runs 2, 0x82, 0x20AC.
  char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  *code = value;
  return static_cast<size_t>(extra) + 1;
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t code = 0;
    const size_t length = DecodeUtf8At(utf8, i, &code);
    out += length ? ToWindows1252(code) : '?';
    i += length ? length : 1;
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  char32_t code = 0;
  for (size_t i = 0, length = 0; i < text.size(); i += length) {
    length = DecodeUtf8At(text, i, &code);
    if (!length) return false;
  }
  return true;
}

// Bytes that form valid UTF-8 win even if meant as 1252: C3 A9 stays as it is, while a lone E9 is
// converted to C3 A9.
std::string TextAsUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : Windows1252ToUtf8(text);
}

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, Windows1252Code(static_cast<uint8_t>(c)));
  return out;
}

// Bytes compare as unsigned, so those from 0x80 up sort after ASCII, and their case counts. When
// one text begins the other, the shorter comes first: "ab" against "ABC" gives -1.
int CompareTextNoCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(lower(a[i]));
    const auto y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace krpls::platform
