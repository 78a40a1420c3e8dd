/*
 * Checks how a new font file gets its path: the name is filtered and shortened, numbered until one
 * is free, and placed in a directory that accepts writes. The program's and the Windows directory
 * are temporary folders, so the expected paths are built from the fixture.
 */
#include "vector/fonts/font_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/stream.h"
#include "tests/kit/filter_kit.h"

namespace krpls::vector {
namespace {

TEST(FontPathsTest, NewFontFilesAreNumberedInTheProgramsDirectory) {
  testkit::ScopedFontDirectories dirs;
  // LONGERTHANEIGHT gives LONGERT0, seven letters and a digit, so the part before the extension
  // keeps to eight characters. An empty name falls back to Generic.
  struct Case {
    const char* name;
    const char* file;
  } const cases[] = {{"MY FONT.X", "MYFONT0.tpf"},
                     {"", "Generic0.tpf"},
                     {"A?B*C.D EFGH", "ABCD0.tpf"},
                     {"LINE\nFEED", "LINE0.tpf"},
                     {"LONGERTHANEIGHT", "LONGERT0.tpf"},
                     {"../a\\b:", "ab0.tpf"},
                     {"x/\x01\x7f_-", "x_-0.tpf"}};
  for (const Case& c : cases) {
    std::string path;
    ASSERT_EQ(BuildFontMapPath(c.name, &path), kOk);
    EXPECT_EQ(path, dirs.InProgram(c.file)) << c.name;
  }
  // A name in use gets the next number; the probe leaves nothing behind.
  testkit::WriteFileBytes(dirs.InProgram("MYFONT0.tpf"), {1});
  std::string path;
  ASSERT_EQ(BuildFontMapPath("MYFONT", &path), kOk);
  EXPECT_EQ(path, dirs.InProgram("MYFONT1.tpf"));
  EXPECT_EQ(testkit::CountDirectoryEntries(dirs.program()), 1u);
  // No program directory to write in: the Windows directory.
  core::SetSearchPath((dirs.program() / "missing" / "krpls").c_str());
  ASSERT_EQ(BuildFontMapPath("MYFONT", &path), kOk);
  EXPECT_EQ(path, dirs.InWindows("MYFONT0.tpf"));
}

TEST(FontPathsTest, BaseNamesAndWritableDirectories) {
  for (const auto& [path, base] : {std::pair{"D:\\FONTS\\ABC.TPF", "ABC"}, {"ABC", "ABC"},
                                   {"/x/y/f.o.tpf", "f"}}) {
    std::string s = path;
    // The string is cut in place, after the last slash or backslash and before the first dot that
    // follows: /x/y/f.o.tpf gives f, not f.o.
    StripPathToBaseName(s);
    EXPECT_EQ(s, base);
  }
  testkit::TempDir dir;
  EXPECT_EQ(TestDirectoryWritable(dir.Path("probe").c_str()), kOk);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("probe")));
  EXPECT_NE(TestDirectoryWritable(dir.Path("none/probe").c_str()), kOk);
}

}  // namespace
}  // namespace krpls::vector
