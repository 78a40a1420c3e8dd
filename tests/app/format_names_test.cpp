// The names Linux gives these formats, through the program both ways; formats reached by
// their tags alone, /TAG on a name without an extension, the flavour lists of the command
// line, a buffer size below one row and the message of a refused later page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::RunProgram;
using testkit::TempDir;

Image Bits(int32_t width, int32_t height) {
  return testkit::BilevelImage(width, height,
                               [](int32_t x, int32_t y) { return (x / 3 + y) % 4 == 0; });
}

Image Colour(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x * 9) << 16 | uint32_t(y * 7));
  }
  return image;
}

class FormatNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(testkit::ProgramPath())) << testkit::ProgramPath();
    ASSERT_EQ(testkit::RunWriter(env_, "BMP", Bits(120, 40), Path("bits.bmp")), kOk);
    ASSERT_EQ(testkit::RunWriter(env_, "BMP", Colour(40, 30), Path("colour.bmp")), kOk);
  }
  std::string Path(const std::string& name) { return env_.Path(name); }
  int Run(std::vector<std::string> args, std::string* output) {
    return RunProgram(home_, std::move(args), output);
  }
  // The file's picture as the reader of tag reads it.
  testkit::ReadResult Read(const char* tag, const std::string& path) {
    testkit::ReadResult out;
    EXPECT_EQ(testkit::RunReader(env_, tag, testkit::FileInput(path), &out), kOk) << path;
    return out;
  }
  FilterTestEnv env_;
  TempDir home_{"krpls_names_home_"};
};

// Each name is written (or, for a name only sources have, copied from the format's own
// extension) from a BMP, is a file of its format, and converts back to BMP.
TEST_F(FormatNames, LinuxNamesConvertBothWays) {
  struct Case {
    const char* extension;
    const char* tag;      // the format the name stands for
    const char* source;   // bits.bmp or colour.bmp
    const char* writeAs;  // NULL: written under the name itself
  };
  const Case cases[] = {
      {"ras", "SUN", "colour.bmp", nullptr},  {"rs", "SUN", "colour.bmp", nullptr},
      {"g3", "CG3", "bits.bmp", nullptr},     {"ilbm", "IFF", "bits.bmp", nullptr},
      {"lbm", "IFF", "bits.bmp", nullptr},    {"pntg", "MAC", "bits.bmp", nullptr},
      {"cals", "CAL", "bits.bmp", nullptr},   {"jpe", "JPG", "colour.bmp", nullptr},
      {"jfif", "JPG", "colour.bmp", nullptr}, {"mpo", "JPG", "colour.bmp", "jpg"},
      {"TIFF", "TIF", "bits.bmp", nullptr},   {"Jpeg", "JPG", "colour.bmp", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string file = Path(std::string("picture.") + c.extension);
    std::string output;
    if (c.writeAs) {
      const std::string written = Path(std::string("picture.") + c.writeAs);
      ASSERT_EQ(Run({Path(c.source), written}, &output), 0) << output;
      fs::rename(written, file);
    } else {
      ASSERT_EQ(Run({Path(c.source), file}, &output), 0) << output;
    }
    const testkit::ReadResult direct = Read(c.tag, file);
    const std::string back = Path("back.bmp");
    ASSERT_EQ(Run({file, back}, &output), 0) << output;
    const testkit::ReadResult converted = Read("BMP", back);
    EXPECT_EQ(converted.image.width, direct.image.width);
    EXPECT_EQ(converted.image.height, direct.image.height);
  }
}

TEST_F(FormatNames, FormatsReachedByTagOrOverride) {
  struct Case {
    const char* label;
    std::vector<std::string> write;  // the conversion from a BMP
    const char* written;
    const char* tag;  // its reader, or NULL for a file no reader takes
    std::vector<std::string> readBack;
  };
  const Case cases[] = {
      {"CAN by its extension",
       {Path("bits.bmp"), Path("page.can")},
       "page.can",
       "CAN",
       {Path("page.can"), Path("back.bmp")}},
      {"a name without an extension, /TIF",
       {Path("colour.bmp"), Path("noext"), "/TIF"},
       "noext",
       "TIF",
       {Path("noext"), "/TIF", Path("back.bmp")}},
      {"DIB by its extension",
       {Path("colour.bmp"), Path("picture.dib")},
       "picture.dib",
       nullptr,
       {}},
      {"/DIB", {Path("colour.bmp"), Path("picture.xyz"), "/DIB"}, "picture.xyz", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string output;
    ASSERT_EQ(Run(c.write, &output), 0) << output;
    ASSERT_TRUE(fs::exists(Path(c.written)));
    if (!c.tag) continue;
    const testkit::ReadResult direct = Read(c.tag, Path(c.written));
    ASSERT_EQ(Run(c.readBack, &output), 0) << output;
    EXPECT_EQ(Read("BMP", Path("back.bmp")).image.width, direct.image.width);
  }
}

// MSPFLAV, MACFLAV and ICOFLAV take the items of their lists (any case) and refuse the
// rest before anything is converted.
TEST_F(FormatNames, FlavourListsOfTheCommandLine) {
  struct Case {
    const char* setting;
    const char* destination;
    int exitStatus;
  };
  const Case cases[] = {
      {"+MSPFLAV=MSP Version 1", "out.msp", 0}, {"+MSPFLAV=MSP Version 3", "out.msp", 1},
      {"+MACFLAV=no header", "out.mac", 0},     {"+MACFLAV=Headless", "out.mac", 1},
      {"+ICOFLAV=64x64", "out.ico", 0},         {"+ICOFLAV=48x48", "out.ico", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string output;
    fs::remove(Path(c.destination));
    EXPECT_EQ(Run({c.setting, Path("bits.bmp"), Path(c.destination)}, &output), c.exitStatus)
        << output;
    EXPECT_EQ(fs::exists(Path(c.destination)), c.exitStatus == 0);
    if (c.exitStatus != 0) {
      const std::string key = std::string(c.setting).substr(1, 7);
      EXPECT_NE(output.find(key), std::string::npos) << output;
    }
  }
}

// An optimised palette at every buffer size, also below one row (120 bytes here): the
// same file as with the default size.
TEST_F(FormatNames, BufferSizesBelowOneRow) {
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", Colour(40, 30), Path("colour.bmp")), kOk);
  std::string output;
  ASSERT_EQ(Run({"+BMPPCXOPAL=ON", "+PCXDEP=8", Path("colour.bmp"), Path("default.pcx")}, &output),
            0)
      << output;
  const testkit::Bytes expected = testkit::ReadFileBytes(Path("default.pcx"));
  for (const char* size : {"1", "64", "119", "120", "121"}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(Run({std::string("+BUFFERSIZE=") + size, "+BMPPCXOPAL=ON", "+PCXDEP=8",
                   Path("colour.bmp"), Path("small.pcx")},
                  &output),
              0)
        << output;
    EXPECT_EQ(testkit::ReadFileBytes(Path("small.pcx")), expected);
  }
}

// A TIFF whose third page cannot be read: the pages before it are written, and the
// message names the page it stopped at.
TEST_F(FormatNames, ARefusedLaterPageIsNamedByItsNumber) {
  namespace tt = formats::tifftest;
  tt::TiffBuilder t;
  for (int page = 0; page < 3; ++page) {
    if (page > 0) t.Page();
    t.Basic(8, 2, 1, 1, tt::values::kBlackIsZero).Strips({tt::Bytes{0xF0, 0x0F}});
    if (page == 2) t.Short(259, {8});  // a compression not read
  }
  const std::string source = Path("pages.tif");
  testkit::WriteFileBytes(source, t.Build());
  std::string output;
  EXPECT_EQ(Run({source, Path("page.bmp")}, &output), 1) << output;
  EXPECT_TRUE(fs::exists(Path("page.bmp")));
  EXPECT_TRUE(fs::exists(Path("page2.bmp")));
  EXPECT_FALSE(fs::exists(Path("page3.bmp")));
  EXPECT_NE(output.find("pages.tif: page 3: Error -1017"), std::string::npos) << output;
}

}  // namespace
}  // namespace krpls::app
