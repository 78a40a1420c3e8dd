/*
 * Runs ResolveDirectoryPath over a table of typed texts, against a real directory tree under a
 * temporary root, and checks both the result and the full pattern it writes. Relative texts
 * resolve from base, and the pattern is expected even in the rows whose result is 0.
 */
#include "dialogs/directory_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/kit/filter_kit.h"

namespace krpls::dialogs {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryPath, TypedTextsBecomeFullPatterns) {
  testkit::TempDir temp;
  const std::string root = temp.path().string();
  const std::string base = root + "/progs/conv";
  for (const char* dir : {"/progs/conv/sub", "/progs/tmp", "/temp", "/progs/conv/name.ext", "/ro"}) {
    fs::create_directories(root + dir);
  }
  // Without write permission the result is 0, but root passes permission checks, so the last row
  // depends on the effective user.
  chmod((root + "/ro").c_str(), 0555);
  struct Case {
    std::string typed;
    std::string pattern;
    int result;
  } const cases[] = {
      {root + "/temp", root + "/temp/*.TMP", 1},
      {root + "/temp/", root + "/temp/*.TMP", 1},
      {"../tmp", root + "/progs/tmp/*.TMP", 1},
      {"..", root + "/progs/*.TMP", 1},
      {".", base + "/*.TMP", 1},
      {"sub", base + "/sub/*.TMP", 1},
      {"./sub/../sub", base + "/sub/*.TMP", 1},
      {"", base + "/*.TMP", 1},
      {"name.ext", base + "/name.ext/*.TMP", 1},
      {"sub/*.PCX", base + "/sub/*.PCX", 1},
      {"sub/out.", base + "/sub/out.", 1},
      {"sub/out.dat", base + "/sub/out.dat", 1},
      {"missing", base + "/missing/*.TMP", 0},
      {root + "/ro", root + "/ro/*.TMP", geteuid() == 0 ? 1 : 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string out;
    EXPECT_EQ(ResolveDirectoryPath(c.typed, base, "TMP", &out), c.result);
    EXPECT_EQ(out, c.pattern);
  }
  chmod((root + "/ro").c_str(), 0755);
}

}  // namespace
}  // namespace krpls::dialogs
