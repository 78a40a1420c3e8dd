/*
 * Exercises the file helpers: path splitting, numbered names, replacing and copying files, temp
 * names and streams, and the size, date and directory queries. Tests that write to disk do so
 * inside the fixture's own directory, then compare the returned code, the bytes on disk and often
 * the number of files left there. The temp path, the environment and the injected allocation
 * failures are shared by the whole process, so the tests put them back when done. Failing calls
 * get as much attention as working ones: an old destination has to survive a copy that breaks off.
 */
#include "core/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "platform/dirs.h"
#include "tests/kit/filter_kit.h"

namespace krpls::core {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied into a string because the pointer from getenv may go stale once setenv
  // or unsetenv runs. A null value unsets the variable for the scope, which is not the same as
  // setting it to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Borrowed, not copied: the name has to outlive this object, which string literals do. The value
  // may be a temporary, since setenv makes its own copy.
  const char* name_;
  // Empty means the variable did not exist, so the destructor removes it instead of leaving an
  // empty one behind.
  std::optional<std::string> old_;
};

class FilesTest : public ::testing::Test {
 protected:
  // The temp path is global to the process. Clearing it here keeps a later test from inheriting a
  // path into this test's directory, and TempNamesCountUpAndShortenTheBase relies on that when it
  // expects a null path at its start.
  void TearDown() override { (void)SetTempPath(nullptr); }

  testkit::TempDir dir_{"krpls_files_"};
};

TEST(FilesSplit, SplitsDosAndPosixPaths) {
  struct Case {
    const char* path;
    const char* directory;
    const char* base;
    const char* extension;
  };
  // Both slashes separate, and a colon ends the directory after a single drive letter but not in
  // "img:1.png". The extension starts at the last dot and the base stops at the first, so
  // "ARCHIVE.TAR.Z" loses "TAR" and the parts cannot always be joined back into the path.
  const Case cases[] = {
      {"D:\\DATA\\PIC.TIF", "D:\\DATA\\", "PIC", "TIF"},
      {"D:PIC", "D:", "PIC", ""},
      {"\\PIC", "\\", "PIC", ""},
      {"..", "..", "", ""},
      {".", ".", "", ""},
      {"ARCHIVE.TAR.Z", "", "ARCHIVE", "Z"},
      {"/home/User/Photo.Png", "/home/User/", "Photo", "Png"},
      {"/x.png", "/", "x", "png"},
      {"dir\\sub/.hidden", "dir\\sub/", "", ""},
      {"img:1.png", "", "img:1", "png"},
      {"a.dir/name", "a.dir/", "name", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string directory, base, extension;
    EXPECT_EQ(SplitPath(c.path, directory, base, extension), kOk);
    EXPECT_EQ(directory, c.directory);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(extension, c.extension);
  }
}

TEST(FilesNames, NextNumberedFileName) {
  // The digits counted up are those ending the extension if it is a number ("PAGE.001"), else
  // those ending the name before the last dot. Leading zeros keep the width until it overflows:
  // 099 gives 100, 999 gives 1000. A name without a number counts as the first, so its successor
  // gets 2. A dot in a directory or at the start of a name does not begin an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"KRCAP001.BMP", "KRCAP002.BMP"},
      {"KRCAP009.BMP", "KRCAP010.BMP"},
      {"PAGE.001", "PAGE.002"},
      {"PAGE.999", "PAGE.1000"},
      {"NOTE.TXT", "NOTE2.TXT"},
      {"NOTE", "NOTE2"},
      {"ABCDEFG9.X", "ABCDEFG10.X"},
      {"/out/Scan/page.099", "/out/Scan/page.100"},
      {"D:\\CAP\\KR99999999.PCX", "D:\\CAP\\KR100000000.PCX"},
      // Names that share their first eight letters stay apart.
      {"abcdefghij.bmp", "abcdefghij2.bmp"},
      {"/out/report-january.bmp", "/out/report-january2.bmp"},
      {"scan.v2.bmp", "scan.v3.bmp"},
      {"archive.tar.gz", "archive.tar2.gz"},
      {"/out.d/page", "/out.d/page2"},
      {".hidden", ".hidden2"},
      // A number too long for any integer type still counts up.
      {"p99999999999999999999999.bmp", "p100000000000000000000000.bmp"},
  };
  for (auto [in, out] : cases) {
    std::string path = in;
    EXPECT_EQ(NextNumberedFileName(path), out) << in;
  }
}

TEST(FilesNames, LaterNumberedFileNames) {
  struct Case {
    const char* first;
    const char* later;
    bool inSeries;
  };
  // A later name needs the same directory, stem and extension and a greater number, written as
  // counting up would write it. After "page" come 2 and 17, but not 1, which "page" itself stands
  // for, nor 02, which has a padding the first name lacks. After "scan08" the width is two, so 09
  // and 100 fit while 9 does not.
  const Case cases[] = {
      {"/o/page.bmp", "/o/page2.bmp", true},
      {"/o/page.bmp", "/o/page17.bmp", true},
      {"/o/page.bmp", "/o/page.bmp", false},
      {"/o/page.bmp", "/o/page1.bmp", false},
      {"/o/page.bmp", "/o/page02.bmp", false},
      {"/o/page.bmp", "/o/page2.tif", false},
      {"/o/page.bmp", "/p/page2.bmp", false},
      {"/o/report-january.bmp", "/o/report-june2.bmp", false},
      {"/o/scan08.bmp", "/o/scan09.bmp", true},
      {"/o/scan08.bmp", "/o/scan100.bmp", true},
      {"/o/scan08.bmp", "/o/scan9.bmp", false},
      {"/o/scan08.bmp", "/o/scan07.bmp", false},
      {"/o/PAGE.001", "/o/PAGE.003", true},
      {"/o/PAGE.999", "/o/PAGE.1000", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLaterNumberedFileName(c.first, c.later), c.inSeries) << c.first << " " << c.later;
  }
  // Every name the advance makes belongs to the series.
  std::string name = "/o/x98.bmp";
  // Starting at 98 puts the step from two digits to three right ahead, where a rule tied to a
  // fixed width would fail.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(IsLaterNumberedFileName("/o/x98.bmp", NextNumberedFileName(name)));
}

// The index answers what comparing every pair answers: the first later name, or none.
TEST(FilesNames, TheLaterNamesIndexAgreesWithThePairRule) {
  // Three heads, sixteen numbers and two tails give 96 names, and the three PAGE names bring them
  // to 99. The mix of padded and plain numbers makes near misses such as 2, 02 and 007 under one
  // stem.
  std::vector<std::string> names;
  for (const char* head : {"/o/page", "/o/scan", "/p/page"}) {
    for (const char* number : {"", "0", "1", "2", "00", "01", "02", "08", "09", "9", "10", "99",
                               "100", "007", "0100", "1000"}) {
      for (const char* tail : {".bmp", ".tif"}) names.push_back(std::string(head) + number + tail);
    }
  }
  names.push_back("/o/PAGE.001");
  names.push_back("/o/PAGE.999");
  names.push_back("/o/PAGE.1000");
  // Every order of the names is a rank order; a shuffled one shows that the least rank wins.
  std::vector<std::string> ranked = names;
  // Reversing puts high numbers ahead of low ones. For "/o/page.bmp" the answer is now the
  // position of "/o/page1000.bmp", not that of "/o/page2.bmp", so an index that returned the next
  // number instead of the least position would fail.
  std::reverse(ranked.begin() + 3, ranked.end());
  const LaterNumberedNames index(ranked);
  for (const std::string& first : names) {
    // The plain scan is the reference: it stops at the first match in ranked order, and -1 stands
    // for no later name.
    std::ptrdiff_t expected = -1;
    for (size_t k = 0; k < ranked.size() && expected < 0; ++k) {
      if (IsLaterNumberedFileName(first, ranked[k])) expected = static_cast<std::ptrdiff_t>(k);
    }
    EXPECT_EQ(index.FirstLater(first), expected) << first;
  }
}

TEST_F(FilesTest, ReplacedFilesKeepTheirModeAndLinksAreNotFollowed) {
  const std::string temp = dir_.WriteFile("vsk0.tmp", {'n', 'e', 'w'});
  const std::string target = dir_.WriteFile("target", {'o', 'l', 'd'});
  const std::string kept = dir_.WriteFile("kept.bmp", {'o', 'l', 'd'});
  // The mode is set to one that a newly made file would not normally get, so finding 0600
  // afterwards shows that it came from the replaced file and not from the temp file.
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  ASSERT_EQ(ReplaceWithTempFile(temp.c_str(), kept.c_str()), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(kept), (Bytes{'n', 'e', 'w'}));
  struct stat info {};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  // st_mode also holds the file type, which the mask strips before the comparison.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(temp));

  // A link planted on the name is replaced by the file; what it pointed to stays.
  const std::string link = dir_.Path("link.bmp");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  dir_.WriteFile("vsk1.tmp", {'n', 'e', 'w'});
  ASSERT_EQ(ReplaceWithTempFile(dir_.Path("vsk1.tmp").c_str(), link.c_str()), kOk);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testkit::ReadFileBytes(link), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(testkit::ReadFileBytes(target), (Bytes{'o', 'l', 'd'}));

  EXPECT_EQ(ReplaceWithTempFile(dir_.Path("missing.tmp").c_str(), kept.c_str()), kErrFileNotFound);
}

TEST_F(FilesTest, TempNamesCountUpAndShortenTheBase) {
  EXPECT_EQ(GetTempPath(), nullptr);
  ASSERT_EQ(SetTempPath(dir_.path().c_str()), kOk);
  // Dir() ends with the separator, as the names below are joined straight to it, so the stored
  // temp path must end with one too.
  EXPECT_EQ(std::string(GetTempPath()), dir_.Dir());
  std::string path;
  ASSERT_EQ(MakeTempFileName(path), kOk);
  EXPECT_EQ(path, dir_.Dir() + "VSK0.TMP");
  // Nothing is reserved until the file exists.
  std::string again;
  ASSERT_EQ(MakeTempFileName(again), kOk);
  EXPECT_EQ(again, path);
  for (int i = 0; i < 10; ++i) dir_.WriteFile("VSK" + std::to_string(i) + ".TMP", {});
  // The path is input as well as output. Left filled, it would serve as the pattern for the next
  // name; only an empty one asks for the default VSK name.
  path.clear();
  ASSERT_EQ(MakeTempFileName(path), kOk);
  EXPECT_EQ(path, dir_.Dir() + "VSK10.TMP");

  // Base and number share eight characters. "ABCDEFGH" gives up one letter for a single digit, and
  // with 0 to 9 taken it gives up another, which makes ABCDEF10. The extension is cut to three
  // characters in the same way, so "jpeg" becomes "jpe".
  for (int i = 0; i < 10; ++i) dir_.WriteFile("ABCDEFG" + std::to_string(i) + ".TMP", {});
  path = dir_.Path("ABCDEFGH.TMP");
  ASSERT_EQ(MakeTempFileName(path), kOk);
  EXPECT_EQ(path, dir_.Dir() + "ABCDEF10.TMP");
  path = dir_.Path("LongBaseName.jpeg");
  ASSERT_EQ(MakeTempFileName(path), kOk);
  EXPECT_EQ(path, dir_.Dir() + "LongBas0.jpe");

  // Without a temp directory the name is made in the current directory.
  ASSERT_EQ(SetTempPath(nullptr), kOk);
  path.clear();
  ASSERT_EQ(MakeTempFileName(path), kOk);
  // A search from position 0 that returns 0 is a prefix test. The number is left open because it
  // depends on what the current directory holds.
  EXPECT_EQ(path.rfind("./VSK", 0), 0u);
}

TEST_F(FilesTest, TempStreamsAreExclusiveAndDeleteThemselves) {
  ASSERT_EQ(SetTempPath(dir_.path().c_str()), kOk);
  // Takes the first name in advance, so the two streams must move on to VSK1 and VSK2, and the
  // check further down shows that this file was not overwritten.
  dir_.WriteFile("VSK0.TMP", {'x'});
  Stream* first = nullptr;
  Stream* second = nullptr;
  std::string firstName, secondName;
  ASSERT_EQ(OpenTempFileStream(&first, kStreamCreate | kStreamReadModifyWrite, false, &firstName),
            kOk);
  // The third argument decides what closing does: the first stream passes false and its file
  // disappears, this one passes true and its file stays with its contents.
  ASSERT_EQ(OpenTempFileStream(&second, kStreamCreate | kStreamReadModifyWrite, true, &secondName),
            kOk);
  EXPECT_EQ(firstName, dir_.Dir() + "VSK1.TMP");
  EXPECT_EQ(secondName, dir_.Dir() + "VSK2.TMP");
  EXPECT_EQ(testkit::ReadFileBytes(dir_.Path("VSK0.TMP")), Bytes{'x'});
  EXPECT_EQ(StreamWriteString(first, "scratch"), kOk);
  EXPECT_EQ(StreamWriteString(second, "kept"), kOk);
  EXPECT_EQ(first->close(first), kOk);
  EXPECT_EQ(second->close(second), kOk);
  EXPECT_FALSE(fs::exists(firstName));
  EXPECT_EQ(testkit::ReadFileBytes(secondName), (Bytes{'k', 'e', 'p', 't'}));

  // Setting a directory that does not exist succeeds; the error comes only when a stream is opened
  // there, and the stream pointer stays null.
  ASSERT_EQ(SetTempPath(dir_.Path("missing").c_str()), kOk);
  Stream* s = nullptr;
  EXPECT_EQ(OpenTempFileStream(&s, kStreamCreate, false), kErrFileNotFound);
  EXPECT_EQ(s, nullptr);
}

// Scratch whose name nobody asks for has none: nothing in the temp directory to step
// over or to be left behind, and it reads back what was written.
TEST_F(FilesTest, AnUnnamedTempStreamLeavesNoName) {
  ASSERT_EQ(SetTempPath(dir_.path().c_str()), kOk);
  Stream* s = nullptr;
  ASSERT_EQ(OpenTempFileStream(&s, kStreamCreate | kStreamReadModifyWrite, false), kOk);
  EXPECT_EQ(dir_.FileCount(), 0u);
  EXPECT_EQ(StreamWriteString(s, "scratch"), kOk);
  ASSERT_EQ(s->seek(s, 0, kSeekStart), kOk);
  // One byte longer than the text and zeroed, so the seven bytes read back form a terminated
  // string.
  char back[8] = {};
  EXPECT_EQ(s->read(s, back, 7), 7u);
  EXPECT_STREQ(back, "scratch");
  EXPECT_EQ(s->close(s), kOk);
  EXPECT_EQ(dir_.FileCount(), 0u);
}

TEST_F(FilesTest, DirectoryWritable) {
  // Starts at a value that is neither answer, so the checks show that the call stores 1 or 0
  // itself, including 0 when it returns an error.
  int writable = -1;
  EXPECT_EQ(IsDirectoryWritable(dir_.path().c_str(), &writable), kOk);
  EXPECT_EQ(writable, 1);
  EXPECT_EQ(dir_.FileCount(), 0u);
  EXPECT_EQ(IsDirectoryWritable(dir_.Path("missing").c_str(), &writable), kErrFileNotFound);
  EXPECT_EQ(writable, 0);
  std::string file = dir_.WriteFile("plain", {});
  EXPECT_EQ(IsDirectoryWritable(file.c_str(), &writable), kErrPathNotFound);
  EXPECT_EQ(writable, 0);
  // Root passes permission checks whatever the mode says, so the read-only directory would still
  // be writable and the case is skipped.
  if (::geteuid() != 0) {
    fs::create_directories(dir_.path() / "ro");
    ::chmod(dir_.Path("ro").c_str(), 0500);
    EXPECT_EQ(IsDirectoryWritable(dir_.Path("ro").c_str(), &writable), kErrAccessDenied);
    EXPECT_EQ(writable, 0);
  }
}

Bytes Pattern(size_t n) {
  Bytes bytes(n);
  // The period of 251 does not divide a power of two, so a block copied to the wrong place shows.
  // The pattern holds 0x1A as well, at offset 26 and every 251 bytes after it, so a size whose
  // last offset is one of these would end in a marker by accident.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

TEST_F(FilesTest, CopyFileByName) {
  Bytes data = Pattern(100000);
  // 0x1A goes on the last byte of the first 32768 and on the last byte of the file. A copy by name
  // has to keep both, unlike AppendFileToStream, which drops a final one.
  data[32767] = 0x1A;
  data.back() = 0x1A;
  std::string source = dir_.WriteFile("src.bin", data);
  std::string destination = dir_.Path("dst.bin");
  dir_.WriteFile("dst.bin", {'o', 'l', 'd'});
  ASSERT_EQ(::chmod(destination.c_str(), 0640), 0);
  ASSERT_EQ(CopyFileByName(destination.c_str(), source.c_str()), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(destination), data);
  // Source and destination only: a temp file left over from the copy would make three.
  EXPECT_EQ(dir_.FileCount(), 2u);
  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the copy keeps the replaced file's mode";

  EXPECT_EQ(CopyFileByName(destination.c_str(), dir_.Path("missing").c_str()), kErrFileNotFound);
  EXPECT_EQ(testkit::ReadFileBytes(destination), data);
}

TEST_F(FilesTest, CopyFileByNameReportsReadErrors) {
  // Reading this process's memory at offset 0 fails with EIO.
  std::string destination = dir_.Path("dst.bin");
  dir_.WriteFile("dst.bin", {'o', 'l', 'd'});
  Stream* probe = nullptr;
  // The probe separates a system where the file cannot be opened, which skips the test, from the
  // failing read that the test is after.
  if (OpenStream(&probe, "/proc/self/mem", 0) != kOk) GTEST_SKIP() << "no /proc/self/mem";
  (void)probe->close(probe);
  EXPECT_EQ(CopyFileByName(destination.c_str(), "/proc/self/mem"), kErrRead);
  // The old destination stays and no temp file is left behind.
  EXPECT_EQ(testkit::ReadFileBytes(destination), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir_.FileCount(), 1u);
}

TEST_F(FilesTest, CopyFileByNameReportsWriteErrors) {
  Bytes data = Pattern(100000);
  dir_.WriteFile("src.bin", data);
  dir_.WriteFile("dst.bin", {'o', 'l', 'd'});
  // A file size limit holds for the whole process and a lowered hard limit cannot normally be
  // raised again, so the copy runs in a child and the test process keeps its own limits.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal kills a process that writes past the limit. Ignored, the write fails
    // with an error instead, which is what the copy has to report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{10000, 10000};
    // Code 100 marks a failed setup, apart from the 1 for a wrong result. The child leaves through
    // _exit so that it does not run the test framework's cleanup or the parent's destructors on
    // the shared directory.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    Result copied = CopyFileByName(dir_.Path("dst.bin").c_str(), dir_.Path("src.bin").c_str());
    ::_exit(copied == kErrShortWrite || copied == kErrWrite ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testkit::ReadFileBytes(dir_.Path("dst.bin")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir_.FileCount(), 2u);
}

TEST_F(FilesTest, AppendFileToStreamDropsOnlyAFinalMarker) {
  struct Case {
    const char* label;
    size_t size;
    std::vector<size_t> markers;  // offsets holding 0x1A
    bool finalDropped;
  };
  // Offsets 511 and 1023 end 512-byte chunks. A marker there is data unless the file stops right
  // after it: with 1500 bytes both stay, with 1024 only the one at 1023 goes, and 1023 bytes
  // follow the two-byte head.
  const Case cases[] = {
      {"marker ending a chunk inside", 1500, {511, 1023}, false},
      {"marker at the end", 700, {699}, true},
      {"marker ending the last full chunk", 1024, {511, 1023}, true},
      {"no marker", 600, {}, false},
      {"only a marker", 1, {0}, true},
      {"empty file", 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes data = Pattern(c.size);
    for (size_t at : c.markers) data[at] = 0x1A;
    std::string path = dir_.WriteFile("part.bin", data);
    Stream* destination = nullptr;
    ASSERT_EQ(OpenStream(&destination, nullptr, kStreamMemory), kOk);
    ASSERT_EQ(destination->write(destination, "hd", 2), 2u);
    ASSERT_EQ(AppendFileToStream(destination, path.c_str()), kOk);
    Bytes expected = {'h', 'd'};
    expected.insert(expected.end(), data.begin(), data.end() - (c.finalDropped ? 1 : 0));
    ASSERT_EQ(static_cast<size_t>(destination->osPosition), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), destination->block));
    EXPECT_EQ(destination->close(destination), kOk);
  }
}

TEST_F(FilesTest, AppendFileToStreamReportsErrors) {
  std::string path = dir_.WriteFile("part.bin", Pattern(2000));
  std::string target = dir_.WriteFile("target.bin", {});
  Stream* readOnly = nullptr;
  ASSERT_EQ(OpenStream(&readOnly, target.c_str(), 0), kOk);
  EXPECT_EQ(AppendFileToStream(readOnly, path.c_str()), kErrWrite);
  // The stream cannot be written either, yet the missing source is the error reported, so opening
  // the source has to come before the first write.
  EXPECT_EQ(AppendFileToStream(readOnly, dir_.Path("missing.bin").c_str()), kErrFileNotFound);
  EXPECT_EQ(readOnly->close(readOnly), kOk);
}

TEST_F(FilesTest, AllocLargestBlockHalves) {
  size_t size = 32768;
  // The tries for 32768 and 16384 fail and the one for 8192 succeeds. The size is updated to what
  // was really allocated.
  MemFailNextAllocations(2);
  void* block = AllocLargestBlock(&size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(MemFree(block), kOk);
  size = 32768;
  // Far more failures than there are halvings from 32768 down to 1, so the search runs out and
  // sets the size to 0.
  MemFailNextAllocations(1000);
  EXPECT_EQ(AllocLargestBlock(&size), nullptr);
  EXPECT_EQ(size, 0u);
  // Cancels the failures not used up, which would otherwise hit later allocations in this process.
  MemFailNextAllocations(0);
}

TEST_F(FilesTest, SizeDateAndAccess) {
  std::string path = dir_.WriteFile("d.bin", Pattern(1234));
  EXPECT_EQ(GetFileSizeByName(path.c_str()), 1234);
  EXPECT_EQ(GetFileSizeByName(dir_.Path("missing").c_str()), kErrPathMissing);
  EXPECT_EQ(CheckFileAccess(path.c_str(), 0), kOk);
  EXPECT_EQ(CheckFileAccess(dir_.Path("missing").c_str(), 0), -1);

  std::tm when{};
  when.tm_year = 1995 - 1900;
  when.tm_mon = 6;
  when.tm_mday = 14;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 31;
  // Lets mktime work out whether daylight saving applies, so the local hour read back is 13 in any
  // time zone.
  when.tm_isdst = -1;
  timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FileDate date{};
  ASSERT_EQ(GetFileDateInfo(path.c_str(), &date), kOk);
  EXPECT_EQ(date.month, 7);
  EXPECT_EQ(date.day, 14);
  EXPECT_EQ(date.year, 95);
  EXPECT_EQ(date.hour, 13);
  EXPECT_EQ(date.minute, 45);
  // Seconds are kept in units of two: 31 / 2 gives 15, and the odd second is lost.
  EXPECT_EQ(date.seconds2, 15);
  EXPECT_EQ(date.length, 1234u);
  EXPECT_EQ(GetFileDateInfo(dir_.Path("missing").c_str(), &date), kErrPathMissing);

  // Lengths beyond 32 bits are refused rather than wrapped.
  std::string huge = dir_.Path("huge.bin");
  int fd = ::open(huge.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  // Five GiB without using that much disk space. Cut to 32 bits the length would read as a
  // believable 1 GiB, so only a refusal shows that the size was checked. The cast comes first
  // because the shift would overflow an int.
  bool sparse = ::ftruncate(fd, off_t{5} << 30) == 0;
  ::close(fd);
  if (sparse) {
    EXPECT_EQ(GetFileSizeByName(huge.c_str()), kErrRead);
    EXPECT_EQ(GetFileDateInfo(huge.c_str(), &date), kErrRead);
  }
}

TEST_F(FilesTest, Directories) {
  std::string current;
  ASSERT_EQ(CheckDriveReady(), kOk);
  ASSERT_EQ(GetCurrentDir(current), kOk);
  EXPECT_EQ(current, fs::current_path().string() + "/");

  {
    ScopedEnv home("KRPLS_HOME", dir_.Path("home/krelbo").c_str());
    std::string windows;
    ASSERT_EQ(GetWindowsDir(windows), kOk);
    EXPECT_EQ(windows, dir_.Path("home/krelbo") + "/");
    EXPECT_TRUE(fs::is_directory(dir_.Path("home/krelbo")));
  }
  {
    // KRPLS_HOME wins over XDG_CONFIG_HOME, which wins over HOME, so each block unsets the
    // stronger variables before it tries a weaker one. The two weaker ones also get "krelbo"
    // appended, while KRPLS_HOME is used as it is.
    ScopedEnv home("KRPLS_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", dir_.Path("config").c_str());
    std::string windows;
    ASSERT_EQ(GetWindowsDir(windows), kOk);
    EXPECT_EQ(windows, dir_.Path("config/krelbo") + "/");
  }
  {
    ScopedEnv home("KRPLS_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv user("HOME", dir_.Path("user").c_str());
    std::string windows;
    ASSERT_EQ(GetWindowsDir(windows), kOk);
    EXPECT_EQ(windows, dir_.Path("user/.config/krelbo") + "/");
  }
  {
    std::string blocker = dir_.WriteFile("blocker", {});
    // A plain file stands where a parent directory is needed, so the directory cannot be created,
    // even by root.
    ScopedEnv home("KRPLS_HOME", (blocker + "/krelbo").c_str());
    std::string windows;
    EXPECT_EQ(GetWindowsDir(windows), kErrPathMissing);
  }

  std::string exe = fs::read_symlink("/proc/self/exe").string();
  {
    ScopedEnv data("KRPLS_DATADIR", nullptr);  // the test kit's own
    EXPECT_EQ(platform::ProgramDirectory(), exe.substr(0, exe.rfind('/') + 1));
  }
  {
    ScopedEnv data("KRPLS_DATADIR", dir_.Path("data").c_str());
    EXPECT_EQ(platform::ProgramDirectory(), dir_.Path("data") + "/");
  }
}

TEST(FilesTemp, ChooseTempDirectory) {
  ScopedEnv temp("TEMP", "/t/temp");
  ScopedEnv tmpdir("TMPDIR", "/t/tmpdir");
  EXPECT_EQ(ChooseTempDirectory("/t/option"), "/t/option");
  EXPECT_EQ(ChooseTempDirectory(""), "/t/temp");
  {
    // These scopes nest: TEMP is still unset when TMPDIR goes too, which leaves the system
    // directory as the last choice after the option, TEMP and TMPDIR.
    ScopedEnv noTemp("TEMP", nullptr);
    EXPECT_EQ(ChooseTempDirectory(nullptr), "/t/tmpdir");
    ScopedEnv noTmpdir("TMPDIR", nullptr);
    EXPECT_EQ(ChooseTempDirectory(nullptr), platform::SystemTempDirectory());
  }
}

}  // namespace
}  // namespace krpls::core
