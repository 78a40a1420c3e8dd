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

}  // namespace
}  // namespace krpls::platform
