/*
 * Feeds URI list text to FilePathsOfUriList from one table and compares the paths that come back,
 * in list order. An entry that is no usable local file URI adds nothing, and the entries after it
 * are still read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win.h"

namespace krpls::platform {
namespace {

using Paths = std::vector<std::string>;

// Escapes are decoded within one path, so %3b and %24 come back as ; and $ without splitting it. A
// line may end in CRLF or a bare LF, and the last may have no ending.
TEST(UriList, LocalFileUrisBecomeWholePaths) {
  struct Case {
    const char* label;
    const char* list;
    Paths expected;
  } cases[] = {
      {"no host", "file:///tmp/a.pcx\r\n", {"/tmp/a.pcx"}},
      {"localhost in any case", "file://LocalHost/tmp/b.bmp", {"/tmp/b.bmp"}},
      {"one slash", "file:/tmp/c.tif", {"/tmp/c.tif"}},
      {"escapes decoded, blanks and semicolons kept",
       "file:///tmp/My%20Pictures/x%3b%24(rm%20-rf).gif",
       {"/tmp/My Pictures/x;$(rm -rf).gif"}},
      {"escaped bytes kept as they are", "file:///tmp/caf%C3%A9.pcx", {"/tmp/caf\xC3\xA9.pcx"}},
      {"comments and empty lines skipped",
       "# from a file manager\r\n\r\nfile:///a\r\nfile:///b\n",
       {"/a", "/b"}},
      {"other hosts skipped", "file://server/share/a.pcx\r\nfile:///ok", {"/ok"}},
      {"other schemes never fetched", "http://example.com/a.pcx\r\nsmb://h/a\r\n", {}},
      {"bad escape skipped", "file:///tmp/a%2\r\nfile:///tmp/a%zz", {}},
      {"escaped NUL skipped", "file:///tmp/a%00b", {}},
      {"not absolute skipped", "file:a.pcx\r\nfile://", {}},
      {"a query is no file", "file:///tmp/a.pcx?x=1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FilePathsOfUriList(c.list), c.expected) << c.label;
}

}  // namespace
}  // namespace krpls::platform
