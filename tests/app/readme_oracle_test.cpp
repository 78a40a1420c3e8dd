// The README's TIFF examples as libtiff's tiffinfo sees them.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/readme_commands.h"
#include "tests/kit/filter_kit.h"

namespace krpls::app::readme {
namespace {

constexpr char kTiffInfo[] = "tiffinfo";

TEST(ReadmeOracle, TiffExamplesHaveTheCompressionTheySay) {
  KRPLS_REQUIRE_TOOL(kTiffInfo);
  ReadmeRun run;
  int checked = 0;
  for (const std::string& line : ShellLines()) {
    SCOPED_TRACE(line);
    std::string output;
    // Lines without a check run too, since later examples read files that earlier ones wrote.
    ASSERT_EQ(run.Run(line, &output), 0) << output;
    const Command* command = FindCommand(ProgramArgs(line));
    if (!command) continue;
    for (const Check& check : command->checks) {
      if (!check.tiffinfo) continue;
      std::string info;
      ASSERT_EQ(testkit::RunTool({kTiffInfo, run.Path(check.file)}, &info), 0) << info;
      // The line end is part of the search, so a name cannot match just the start of a longer one.
      EXPECT_NE(info.find(std::string("Compression Scheme: ") + check.tiffinfo + "\n"),
                std::string::npos)
          << check.file << "\n"
          << info;
      ++checked;
    }
  }
  // Fails the test if no example reached tiffinfo, which would otherwise pass unnoticed.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace krpls::app::readme
