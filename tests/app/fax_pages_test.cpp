// Multi-page documents to the fax PCX formats through the program: every page of a
// document becomes one faxable PCX file, and a DCX file holds them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "formats/bitmap/dcx.h"
#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::RunProgram;
using testkit::TempDir;

// Three pages of other heights in one DCX file.
Bytes ThreePages(FilterTestEnv& env) {
  testkit::HandExport run(env, formats::dcxWriterDriver, "PCX", "DCX", 1270);
  EXPECT_EQ(run.Open(300, 20), kOk);
  for (int page = 0; page < 3; ++page) {
    if (page > 0) {
      EXPECT_EQ(run.EndPage(300, 20 + 10 * page), kOk);
    }
    EXPECT_EQ(run.Rows(
                  0, 20 + 10 * page,
                  [page](int32_t x, int32_t y) { return x / 10 == y / 10 + page; }, true),
              kOk);
  }
  EXPECT_EQ(run.Close(), kOk);
  return run.bytes();
}

TEST(FaxPages, EveryPageToItsOwnFaxablePcxFile) {
  ASSERT_TRUE(fs::exists(testkit::ProgramPath())) << testkit::ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  const std::string source = env.temp().WriteFile("pages.dcx", ThreePages(env));
  const fs::path out = env.temp().path() / "out";
  fs::create_directory(out);
  std::string output;
  ASSERT_EQ(RunProgram(home, {source, (out / "page.fcx").string()}, &output), 0)
      << output;
  ASSERT_EQ(testkit::CountDirectoryEntries(out), 3u);
  for (const auto& entry : fs::directory_iterator(out)) {
    SCOPED_TRACE(entry.path().string());
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(entry.path().string()), &read),
              kOk);
    EXPECT_EQ(read.image.width, 1728);
  }
  ASSERT_EQ(RunProgram(home, {source, (out / "all.dcx").string()}, &output), 0)
      << output;
  testkit::ReadResult all;
  ASSERT_EQ(testkit::RunReader(env, "DCX", testkit::FileInput((out / "all.dcx").string()), &all),
            kOk);
  EXPECT_EQ(all.items.size(), 2u) << "two page ends";
}

// The catalogue lists the fax types under one record, Fax Type: a file of each type, by
// its own tag or by another name of its table entry, converts both ways.
TEST(FaxPages, FaxTypesConvertByTheirNames) {
  ASSERT_TRUE(fs::exists(testkit::ProgramPath())) << testkit::ProgramPath();
  TempDir home("krpls_cli_home_");
  TempDir work("krpls_fax_types_");
  const std::string source = std::string(KRPLS_TEST_DATA) + "/../samples/krelbo1.bmp";
  for (const char* extension : {"dcx", "fcx", "cg3", "dxn", "ric", "tgs", "tri", "adt"}) {
    SCOPED_TRACE(extension);
    const std::string fax = work.Path(std::string("page.") + extension);
    std::string output;
    EXPECT_EQ(RunProgram(home, {source, fax}, &output), 0) << output;
    EXPECT_EQ(RunProgram(home, {fax, work.Path(std::string(extension) + ".bmp")}, &output), 0)
        << output;
  }
}

}  // namespace
}  // namespace krpls::app
