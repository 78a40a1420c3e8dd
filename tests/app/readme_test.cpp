// Every shell example of the README runs and writes what its comment says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "tests/app/readme_commands.h"
#include "tests/kit/filter_kit.h"

namespace krpls::app::readme {
namespace {

namespace fs = std::filesystem;

// Grey means equal red, green and blue; the first pixel that differs ends the scan.
bool AllGrey(const testkit::Image& image) {
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const engine::Rgb c = image.ColorAt(x, y);
      if (c.red != c.green || c.green != c.blue) return false;
    }
  }
  return true;
}

bool HasSoftwareKrelbo(const testkit::Bytes& file) {
  // The length is given because a view made from the literal alone would stop before the NUL: six
  // letters and the NUL make 7.
  const std::string_view software("Krelbo\0", 7);
  return std::search(file.begin(), file.end(), software.begin(), software.end()) != file.end();
}

// A failed ASSERT leaves only this function, so the caller goes on to the next check.
void CheckFile(testkit::FilterTestEnv& env, const ReadmeRun& run, const Check& check) {
  SCOPED_TRACE(check.file);
  const std::string path = run.Path(check.file);
  ASSERT_TRUE(fs::exists(path));
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, check.tag, testkit::FileInput(path), &read), kOk);
  EXPECT_EQ(read.image.width, check.width);
  EXPECT_EQ(read.image.height, check.height);
  EXPECT_EQ(read.image.bitsPerPixel, check.depth);
  const testkit::Bytes bytes = testkit::ReadFileBytes(path);
  // Only TIFF rows have a compression other than 0; tags 259 and 262 are Compression and
  // PhotometricInterpretation.
  if (check.compression) {
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(bytes, 259), check.compression);
    EXPECT_EQ(testkit::TiffFirstDirectoryValue(bytes, 262), check.photometric);
  }
  switch (check.extra) {
    case Extra::kNone:
      break;
    case Extra::kOs2Bitmap:
      // The 14-byte BMP file header is followed by the 4-byte size of the next header, so 18 bytes
      // must be there; its low byte is 12 for OS/2.
      ASSERT_GE(bytes.size(), 18u);
      EXPECT_EQ(bytes[14], 12) << "header size";
      break;
    case Extra::kGreyPixels:
      EXPECT_TRUE(AllGrey(read.image));
      break;
    case Extra::kSoftwareKrelbo:
      EXPECT_TRUE(HasSoftwareKrelbo(bytes));
      break;
    case Extra::kSmallerThan:
      // The other file comes from an earlier example, as best.jpg does for least.jpg, so the order
      // of the rows matters.
      EXPECT_LT(bytes.size(), testkit::ReadFileBytes(run.Path(check.other)).size());
      break;
    case Extra::kSameAs:
      EXPECT_EQ(bytes, testkit::ReadFileBytes(run.Path(check.other)));
      break;
  }
}

TEST(Readme, EveryExampleWritesWhatItSays) {
  ASSERT_TRUE(fs::exists(std::string(KRPLS_BIN_DIR) + "/krpls"));
  const std::vector<std::string> lines = ShellLines();
  ASSERT_FALSE(lines.empty());
  // One directory serves all lines, so an example can read what an earlier one wrote.
  ReadmeRun run;
  testkit::FilterTestEnv env;
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string output;
    const int status = run.Run(line, &output);
    const std::string args = ProgramArgs(line);
    // A shell line that does not start the program has no row to match, but must still succeed.
    if (args.empty()) {
      EXPECT_EQ(status, 0) << output;
      continue;
    }
    const Command* command = FindCommand(args);
    if (!command) {
      ADD_FAILURE() << "a README example without a check in readme_commands.h: " << args;
      continue;
    }
    seen.insert(args);
    EXPECT_EQ(status, command->exitStatus) << output;
    for (const Check& check : command->checks) CheckFile(env, run, check);
  }
  // The loop above finds examples without a row; this one finds rows whose example has gone.
  for (const Command& command : Commands()) {
    EXPECT_TRUE(seen.count(command.args)) << "README.md no longer has: " << command.args;
  }
}

}  // namespace
}  // namespace krpls::app::readme
