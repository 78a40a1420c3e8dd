// The files of a source of several pages: each page through a temp file beside its
// name, renamed into place; names that keep the whole base name; modes kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/memory.h"
#include "tests/app/headless_conversion.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using formats::tifftest::TiffBuilder;
using testkit::Bytes;
namespace tiffvalues = formats::tifftest::values;

constexpr uint32_t kWidth = 12;
constexpr uint32_t kHeight = 5;

Bytes GreyPage(int page) {
  Bytes pixels(kWidth * kHeight);
  for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 3 + page * 70);
  return pixels;
}

// A TIFF of 8-bit grey pages; pages listed in damaged hold a strip the LZW decoder
// refuses.
Bytes GreyPages(int pages, int seed, std::vector<int> damaged = {}) {
  TiffBuilder tiff;
  for (int page = 0; page < pages; ++page) {
    if (page) tiff.Page();
    const bool broken = std::find(damaged.begin(), damaged.end(), page) != damaged.end();
    tiff.Basic(kWidth, kHeight, 8, 1, tiffvalues::kBlackIsZero,
               broken ? tiffvalues::kLzw : tiffvalues::kNone, kHeight);
    tiff.Strips({broken ? Bytes(kWidth * kHeight, 0xFF) : GreyPage(page + seed)});
  }
  return tiff.Build();
}

// Pixel i of a 24-bit page: five colours, different on every page.
engine::Rgb PageColour(int page, uint32_t i) {
  const int shade = static_cast<int>(i % 5);
  return {static_cast<uint8_t>(40 * shade + 30 * page), static_cast<uint8_t>(200 - 35 * shade),
          static_cast<uint8_t>(page ? 255 - 50 * shade : 9 * shade)};
}

Bytes RgbPages(int pages) {
  TiffBuilder tiff;
  for (int page = 0; page < pages; ++page) {
    if (page) tiff.Page();
    tiff.Basic(kWidth, kHeight, 8, 3, tiffvalues::kRgb, tiffvalues::kNone, kHeight);
    Bytes pixels;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
      const engine::Rgb colour = PageColour(page, i);
      pixels.insert(pixels.end(), {colour.red, colour.green, colour.blue});
    }
    tiff.Strips({pixels});
  }
  return tiff.Build();
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

size_t TempFilesIn(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".tmp") ++count;
  }
  return count;
}

class PageFiles : public HeadlessConversion {
 protected:
  // A run with settings that hold for it only.
  int RunWith(const std::vector<std::pair<const char*, const char*>>& settings,
              std::vector<std::string> args) {
    for (const auto& [key, value] : settings) env_.Set(key, value);
    const int status = Run(std::move(args)).exitStatus;
    for (const auto& [key, value] : settings) env_.Set(key, nullptr);
    return status;
  }
  // The file each page of seed's pages gives on its own.
  std::vector<Bytes> PagesAlone(int pages, int seed) {
    std::vector<Bytes> files;
    for (int page = 0; page < pages; ++page) {
      TiffBuilder one;
      one.Basic(kWidth, kHeight, 8, 1, tiffvalues::kBlackIsZero, tiffvalues::kNone, kHeight);
      one.Strips({GreyPage(page + seed)});
      (void)env_.temp().WriteFile("alone.tif", one.Build());
      EXPECT_EQ(Run({In("alone.tif"), In("alone.bmp")}).exitStatus, kExitConverted) << ErrText();
      files.push_back(testkit::ReadFileBytes(In("alone.bmp")));
    }
    fs::remove(In("alone.tif"));
    fs::remove(In("alone.bmp"));
    return files;
  }
};

TEST_F(PageFiles, EveryPageIsRenamedIntoPlace) {
  const std::vector<Bytes> pages = PagesAlone(3, 0);
  (void)env_.temp().WriteFile("three.tif", GreyPages(3, 0));
  const std::string target = env_.temp().WriteFile("target", Bytes{'o', 'l', 'd'});
  // A link planted on a page's name is replaced, not written through.
  ASSERT_EQ(::symlink(target.c_str(), In("out2.bmp").c_str()), 0);
  // A replaced file keeps its mode.
  (void)env_.temp().WriteFile("out.bmp", Bytes{'o', 'l', 'd'});
  (void)env_.temp().WriteFile("out3.bmp", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(::chmod(In("out.bmp").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(In("out3.bmp").c_str(), 0600), 0);

  ASSERT_EQ(Run({In("three.tif"), In("out.bmp")}).exitStatus, kExitConverted) << ErrText();
  const char* names[] = {"out.bmp", "out2.bmp", "out3.bmp"};
  for (int page = 0; page < 3; ++page) {
    EXPECT_EQ(testkit::ReadFileBytes(In(names[page])), pages[page]) << names[page];
  }
  EXPECT_FALSE(fs::is_symlink(In("out2.bmp")));
  EXPECT_EQ(testkit::ReadFileBytes(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ModeOf(In("out.bmp")), 0600u);
  EXPECT_EQ(ModeOf(In("out3.bmp")), 0600u);
  EXPECT_FALSE(fs::exists(In("out4.bmp")));
  EXPECT_EQ(TempFilesIn(env_.temp().Dir()), 0u);
}

// In a batch the later destinations go in place off the run's path: every one is there,
// whole and with the mode of the file it replaced, when the run ends.
TEST_F(PageFiles, ABatchPutsEveryDestinationInPlaceBeforeItEnds) {
  const std::vector<Bytes> pages = PagesAlone(4, 0);
  for (int i = 0; i < 4; ++i) {
    TiffBuilder one;
    one.Basic(kWidth, kHeight, 8, 1, tiffvalues::kBlackIsZero, tiffvalues::kNone, kHeight);
    one.Strips({GreyPage(i)});
    (void)env_.temp().WriteFile("s" + std::to_string(i) + ".tif", one.Build());
  }
  (void)env_.temp().WriteFile("s3.bmp", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(::chmod(In("s3.bmp").c_str(), 0600), 0);
  const CommandLineOutcome outcome = Run({In("s*.tif"), In("*.bmp")});
  EXPECT_EQ(outcome.exitStatus, kExitConverted) << ErrText();
  EXPECT_EQ(outcome.converted, 4);
  for (int i = 0; i < 4; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bmp";
    EXPECT_EQ(testkit::ReadFileBytes(In(name.c_str())), pages[i]) << name;
  }
  EXPECT_EQ(ModeOf(In("s3.bmp")), 0600u);
  EXPECT_EQ(TempFilesIn(env_.temp().Dir()), 0u);
}

// A page that fails leaves its file as it was; the pages before it are kept.
TEST_F(PageFiles, AFailedPageKeepsTheOldFileAndThePagesBefore) {
  const std::vector<Bytes> pages = PagesAlone(1, 0);
  (void)env_.temp().WriteFile("damaged.tif", GreyPages(3, 0, {1}));
  (void)env_.temp().WriteFile("out2.bmp", Bytes{'o', 'l', 'd'});
  EXPECT_EQ(Run({In("damaged.tif"), In("out.bmp")}).exitStatus, kExitFileFailed);
  EXPECT_NE(ErrText().find(In("damaged.tif")), std::string::npos);
  EXPECT_EQ(testkit::ReadFileBytes(In("out.bmp")), pages[0]);
  EXPECT_EQ(testkit::ReadFileBytes(In("out2.bmp")), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(In("out3.bmp")));
  EXPECT_EQ(TempFilesIn(env_.temp().Dir()), 0u);
}

// A run of several pages that fails names the page that failed and the page files it
// wrote: a page the reader refuses ends the run, a page name that is a directory keeps
// only that page out.
TEST_F(PageFiles, AFailureNamesItsPageAndThePagesWritten) {
  (void)env_.temp().WriteFile("damaged.tif", GreyPages(3, 0, {1}));
  EXPECT_EQ(Run({In("damaged.tif"), In("out.bmp")}).exitStatus, kExitFileFailed);
  EXPECT_NE(ErrText().find("Page 2 failed; written: " + In("out.bmp") + ".\n"), std::string::npos) << ErrText();

  (void)env_.temp().WriteFile("three.tif", GreyPages(3, 0));
  fs::create_directory(In("page2.bmp"));
  EXPECT_EQ(Run({In("three.tif"), In("page.bmp")}).exitStatus, kExitFileFailed);
  EXPECT_NE(ErrText().find("Error -250"), std::string::npos) << ErrText();
  EXPECT_NE(ErrText().find("Page 2 failed; written: " + In("page.bmp") + ", " + In("page3.bmp") + ".\n"),
            std::string::npos)
      << ErrText();
  EXPECT_TRUE(fs::is_empty(In("page2.bmp")));
  EXPECT_EQ(TempFilesIn(env_.temp().Dir()), 0u);
}

TEST_F(PageFiles, PageNamesMeetingAnotherFileStopTheBatchFirst) {
  // The second page of x2.tif would be x2.tif itself.
  const Bytes source = GreyPages(3, 0);
  (void)env_.temp().WriteFile("x2.tif", source);
  EXPECT_EQ(Run({In("x2.tif"), In("x.tif")}).exitStatus, kExitUsage);
  EXPECT_NE(ErrText().find("a later page of"), std::string::npos);
  EXPECT_EQ(testkit::ReadFileBytes(In("x2.tif")), source);
  EXPECT_FALSE(fs::exists(In("x.tif")));

  // Names that share their first letters keep their whole base names apart.
  fs::remove(In("x2.tif"));
  const std::vector<Bytes> january = PagesAlone(2, 0);
  const std::vector<Bytes> june = PagesAlone(2, 5);
  (void)env_.temp().WriteFile("report-january.tif", GreyPages(2, 0));
  (void)env_.temp().WriteFile("report-june.tif", GreyPages(2, 5));
  ASSERT_EQ(Run({In("report-*.tif"), In("*.bmp")}).exitStatus, kExitConverted) << ErrText();
  EXPECT_EQ(testkit::ReadFileBytes(In("report-january.bmp")), january[0]);
  EXPECT_EQ(testkit::ReadFileBytes(In("report-january2.bmp")), january[1]);
  EXPECT_EQ(testkit::ReadFileBytes(In("report-june.bmp")), june[0]);
  EXPECT_EQ(testkit::ReadFileBytes(In("report-june2.bmp")), june[1]);
}

// A stage that works on the whole picture (a turn, an optimised palette) goes over
// every page, not only the first.
TEST_F(PageFiles, WholePictureStagesTakeEveryPage) {
  (void)env_.temp().WriteFile("grey.tif", GreyPages(2, 0));
  (void)env_.temp().WriteFile("colour.tif", RgbPages(2));
  for (int page = 0; page < 2; ++page) {
    TiffBuilder one;
    one.Basic(kWidth, kHeight, 8, 1, tiffvalues::kBlackIsZero, tiffvalues::kNone, kHeight);
    one.Strips({GreyPage(page)});
    (void)env_.temp().WriteFile("grey" + std::to_string(page) + ".tif", one.Build());
  }
  // Both directories of a file that takes every page are turned.
  ASSERT_EQ(RunWith({{"TIFMPAGE", "ON"}, {"TIFROT", "90"}}, {In("grey.tif"), In("turned.tif")}),
            kExitConverted)
      << ErrText();
  ASSERT_EQ(Run({In("turned.tif"), In("turned.bmp")}).exitStatus, kExitConverted) << ErrText();
  const char* turned[] = {"turned.bmp", "turned2.bmp"};
  for (int page = 0; page < 2; ++page) {
    const std::string alone = "grey" + std::to_string(page);
    ASSERT_EQ(
        RunWith({{"BMPROT", "90"}}, {In((alone + ".tif").c_str()), In((alone + ".bmp").c_str())}),
        kExitConverted);
    testkit::ReadResult expected;
    testkit::ReadResult written;
    ASSERT_EQ(testkit::RunReader(env_, "BMP", testkit::FileInput(In((alone + ".bmp").c_str())),
                                 &expected),
              kOk);
    ASSERT_EQ(testkit::RunReader(env_, "BMP", testkit::FileInput(In(turned[page])), &written), kOk);
    EXPECT_EQ(written.image.width, static_cast<int32_t>(kHeight)) << turned[page];
    EXPECT_TRUE(testkit::SamePixels(expected.image, written.image)) << turned[page];
  }

  // Each page's file gets a palette of its own.
  const std::vector<std::pair<const char*, const char*>> optimise = {{"TIFBMPOPAL", "ON"},
                                                                     {"BMPDEP", "8"}};
  ASSERT_EQ(RunWith(optimise, {In("colour.tif"), In("opal.bmp")}), kExitConverted) << ErrText();
  const char* optimised[] = {"opal.bmp", "opal2.bmp"};
  for (int page = 0; page < 2; ++page) {
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env_, "BMP", testkit::FileInput(In(optimised[page])), &read), kOk);
    ASSERT_EQ(read.image.bitsPerPixel, 8) << optimised[page];
    int wrong = 0;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
      const engine::Rgb shown =
          read.image.ColorAt(static_cast<int32_t>(i % kWidth), static_cast<int32_t>(i / kWidth));
      const engine::Rgb expected = PageColour(page, i);
      // A page of five colours keeps them exactly; another page's palette would be off.
      wrong += !(shown == expected);
    }
    EXPECT_EQ(wrong, 0) << optimised[page];
  }
  EXPECT_FALSE(fs::exists(In("opal3.bmp")));

  // The pages' stores go with each conversion, also when several such stages follow
  // each other.
  auto turnedToo = optimise;
  turnedToo.emplace_back("BMPROT", "90");
  (void)env_.temp().WriteFile("single.tif", RgbPages(1));
  for (const char* source : {"single.tif", "colour.tif"}) {
    for (const auto& settings : {optimise, turnedToo}) {
      const uint32_t before = core::MemAllocatedBytes();
      for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(RunWith(settings, {In(source), In("opal.bmp")}), kExitConverted);
      }
      EXPECT_EQ(core::MemAllocatedBytes(), before) << settings.size() << " settings, " << source;
    }
  }

  // A palette made for a later page cannot reach a file that holds the earlier ones.
  EXPECT_EQ(RunWith({{"TIFMPAGE", "ON"}, {"TIFTIFOPAL", "ON"}}, {In("colour.tif"), In("opal.tif")}),
            kExitFileFailed);
  EXPECT_NE(ErrText().find("-1018"), std::string::npos);
  EXPECT_FALSE(fs::exists(In("opal.tif")));
  EXPECT_EQ(TempFilesIn(env_.temp().Dir()), 0u);
}

// Two runs at once writing the same names: every page file is whole, one run's page.
TEST_F(PageFiles, RunsAtOnceLeaveEveryPageWhole) {
  constexpr int kPages = 3;
  const std::vector<Bytes> first = PagesAlone(kPages, 0);
  const std::vector<Bytes> second = PagesAlone(kPages, 9);
  (void)env_.temp().WriteFile("a.tif", GreyPages(kPages, 0));
  (void)env_.temp().WriteFile("b.tif", GreyPages(kPages, 9));
  const char* names[] = {"out.bmp", "out2.bmp", "out3.bmp"};
  for (int round = 0; round < 50; ++round) {
    std::vector<pid_t> children;
    for (const char* source : {"a.tif", "b.tif"}) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) ::_exit(Run({In(source), In("out.bmp")}).exitStatus);
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), kExitConverted);
    }
    for (int page = 0; page < kPages; ++page) {
      const Bytes written = testkit::ReadFileBytes(In(names[page]));
      ASSERT_TRUE(written == first[page] || written == second[page])
          << names[page] << " in round " << round;
    }
  }
  EXPECT_EQ(TempFilesIn(env_.temp().Dir()), 0u);
}

}  // namespace
}  // namespace krpls::app
