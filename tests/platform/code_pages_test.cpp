#include "platform/code_pages.h"

#include <gtest/gtest.h>

namespace krpls::platform {
namespace {

TEST(CodePagesTest, CharactersKeepTheirMeaning) {
  struct Case {
    uint8_t oem;
    uint8_t ansi;
  } const cases[] = {{'A', 'A'}, {0x81, 0xFC}, {0x84, 0xE4}, {0x9C, 0xA3}, {0xE1, 0xDF}, {0xA4, 0xF1}};
  for (const Case& c : cases) {
    uint8_t text[2] = {c.oem, 'x'};
    OemToAnsi(text, 2);
    EXPECT_EQ(text[0], c.ansi) << int{c.oem};
    EXPECT_EQ(text[1], 'x');
    AnsiToOem(text, 1);
    EXPECT_EQ(text[0], c.oem) << int{c.ansi};
  }
  // Box drawing has no Windows character; the euro no DOS one.
  uint8_t box = 0xC4;
  OemToAnsi(&box, 1);
  EXPECT_EQ(box, '?');
  uint8_t euro = 0x80;
  AnsiToOem(&euro, 1);
  EXPECT_EQ(euro, '?');
}

TEST(CodePagesTest, Utf8AndWindows1252) {
  struct Case {
    const char* utf8;
    const char* ansi;
  } const cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},        // Latin-1 range
      {"\xE2\x82\xAC 5", "\x80 5"},     // the euro sits in 0x80..0x9F
      {"\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"},
      {"\xE4\xB8\xAD", "?"},             // no such character
      {"a\xC3", "a?"},                     // cut sequence
      {"\xFF\x80", "??"},                 // not UTF-8 at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.ansi) << c.utf8;
  }
  EXPECT_EQ(Windows1252ToUtf8("caf\xE9 \x80\x93"), "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C");
  EXPECT_EQ(Windows1252ToUtf8("\x81"), "\xEF\xBF\xBD");
  // Window titles hold either: UTF-8 file names stay, the program's 1252 texts are converted.
  EXPECT_EQ(TextAsUtf8("Bild-\xC3\xBC.pcx (100%)"), "Bild-\xC3\xBC.pcx (100%)");
  EXPECT_EQ(TextAsUtf8("\xA9 Krelbo"), "\xC2\xA9 Krelbo");
  EXPECT_EQ(TextAsUtf8("plain"), "plain");
}

}  // namespace
}  // namespace krpls::platform
