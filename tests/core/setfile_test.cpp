/*
 * Checks how settings files of KEY=value lines are parsed, loaded into a tag list, written back
 * and chosen at startup. Each test starts with an empty list and a new directory, writes files
 * byte for byte and compares the list's entries in order. The write tests also look at the
 * directory afterwards, since neither a failed nor a successful write may leave extra files.
 * Memory use is measured around each test, so a list or buffer that is not freed fails it.
 */
#include "core/setfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"

namespace krpls::core {
namespace {

namespace fs = std::filesystem;
using Entry = std::pair<std::string, std::string>;
using Entries = std::vector<Entry>;

// An entry is one block holding the key, a zero byte, then the value and its zero byte, so the
// value starts at key + strlen(key) + 1. Parents are not visited.
Entries EntriesOf(const TagList* list) {
  Entries out;
  for (void* p = ListHead(list->entries); p; p = ListNext(p)) {
    const char* key = static_cast<const char*>(p);
    out.emplace_back(key, key + std::strlen(key) + 1);
  }
  return out;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted, because directory iteration has no fixed order.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the list is created, and compared once it is destroyed.
    baseline_ = MemAllocatedBytes();
    std::string pattern = (fs::temp_directory_path() / "setfile_test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer and pattern then
    // holds the real name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    list_ = CreateTagList();
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    // Ends any simulated allocation failure that a test left active when it stopped early.
    MemFailNextAllocations(0);
    EXPECT_EQ(DestroyTagList(list_), kOk);
    EXPECT_EQ(MemAllocatedBytes(), baseline_);
    // A test may have stopped with the directory write-protected, in which case its files could
    // not be removed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  TagList* list_ = nullptr;
  uint32_t baseline_ = 0;
};

TEST_F(SetFileTest, ParseSetFileLine) {
  struct Case {
    const char* line;
    Entries stored;
  };
  // Blanks, line ends and \x1A are trimmed around key and value, but inner blanks stay. The first
  // equals sign splits the line, an empty value becomes DELETEME, and a line without an equals
  // sign stores nothing yet still returns kOk.
  const Case cases[] = {
      {" \tPCXTIFCPROC = DIFF\x1A", {{"PCXTIFCPROC", "DIFF"}}},
      {"\x1A KEY \x1A=\t two  words \r\n", {{"KEY", "two  words"}}},
      {"KEY=", {{"KEY", "DELETEME"}}},
      {"KEY =  \x1A", {{"KEY", "DELETEME"}}},
      {"A = b = c", {{"A", "b = c"}}},
      {"no equals sign", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(ClearTagList(list_), kOk);
    EXPECT_EQ(ParseSetFileLine(list_, c.line), kOk);
    EXPECT_EQ(EntriesOf(list_), c.stored);
  }
}

TEST_F(SetFileTest, LoadReadsEveryKindOfLineEnd) {
  const std::string longValue(1000, 'v');
  // Mixes \r\n, \n\r, \r and \n with blank lines, a junk line and a lone \x1A, none of which add
  // an entry. The last line counts even without a line end.
  WriteBytes(dir_ / "a.set",
             "A=1\r\nB=2\n\rC=3\rD=4\n\n\njunk line\r\nLONG=" + longValue + "\r\n\x1A\r\nE = 5");
  ASSERT_EQ(LoadSetFile(list_, (dir_ / "a.set").c_str()), kOk);
  EXPECT_EQ(
      EntriesOf(list_),
      (Entries{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"LONG", longValue}, {"E", "5"}}));
  WriteBytes(dir_ / "empty.set", "");
  EXPECT_EQ(LoadSetFile(list_, (dir_ / "empty.set").c_str()), kOk);
}

// Later lines win, also over what the list held, whatever the case of their keys.
TEST_F(SetFileTest, LoadKeepsTheLastValueOfAKey) {
  ASSERT_EQ(SetTag(list_, "B", "old"), kOk);
  ASSERT_EQ(SetTag(list_, "C", "kept"), kOk);
  WriteBytes(dir_ / "a.set", "A=1\r\nb=2\r\na=3\r\nD=4\r\nd=\r\n");
  ASSERT_EQ(LoadSetFile(list_, (dir_ / "a.set").c_str()), kOk);
  // A key set again moves to the end and takes its new spelling: B=old gives way to b=2, which now
  // follows C. The empty d= does not remove D but replaces it with DELETEME.
  EXPECT_EQ(EntriesOf(list_), (Entries{{"C", "kept"}, {"b", "2"}, {"a", "3"}, {"d", "DELETEME"}}));
}

TEST_F(SetFileTest, LoadErrors) {
  EXPECT_EQ(LoadSetFile(list_, (dir_ / "missing-settings.set").c_str()), kErrSetFileOpen);
  EXPECT_EQ(LoadSetFile(list_, dir_.c_str()), kErrSetFileOpen);
  // Neither a FIFO without a writer nor an endless device may hold the load up.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.set").c_str(), 0600), 0);
  EXPECT_EQ(LoadSetFile(list_, (dir_ / "fifo.set").c_str()), kErrSetFileOpen);
  fs::create_symlink("/dev/zero", dir_ / "zero.set");
  EXPECT_EQ(LoadSetFile(list_, (dir_ / "zero.set").c_str()), kErrSetFileOpen);
  WriteBytes(dir_ / "a.set", "A=1\r\n");
  // Makes the next allocation fail, so the load has to report that rather than a file error.
  MemFailNextAllocations(1);
  EXPECT_EQ(LoadSetFile(list_, (dir_ / "a.set").c_str()), kErrNoMemory);
  MemFailNextAllocations(0);
  EXPECT_EQ(LoadSetFile(nullptr, (dir_ / "a.set").c_str()), kErrTagListArgument);
}

TEST_F(SetFileTest, WriteKeepsOwnEntriesThatReadBack) {
  TagList* parent = CreateTagList();
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(SetTag(parent, "INHERITED", "x"), kOk);
  list_->parent = parent;
  for (const auto& [key, value] : Entries{{"A", "1"},
                                          {"GONE", ""},
                                          {"B", "two words"},
                                          {"LOOKS=LIKE", "another key"},
                                          {"MULTI", "line\r\nINJECTED=1"},
                                          {"???CRV", "3"}}) {
    ASSERT_EQ(SetTag(list_, key.c_str(), value.c_str()), kOk);
  }
  const fs::path path = dir_ / "krpls.set";
  ASSERT_EQ(WriteSetFile(list_, path.c_str(), 0), kOk);
  EXPECT_EQ(ReadBytes(path), "A=1\r\nB=two words\r\n???CRV=3\r\n");
  EXPECT_EQ(FileNames(dir_), std::vector<std::string>{"krpls.set"});

  TagList* loaded = CreateTagList();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(LoadSetFile(loaded, path.c_str()), kOk);
  EXPECT_EQ(EntriesOf(loaded), (Entries{{"A", "1"}, {"B", "two words"}, {"???CRV", "3"}}));
  EXPECT_EQ(DestroyTagList(loaded), kOk);
  // Unlinked before the parent is destroyed, so that list_ does not keep a dangling pointer until
  // TearDown.
  list_->parent = nullptr;
  EXPECT_EQ(DestroyTagList(parent), kOk);
}

TEST_F(SetFileTest, WriteReplacesTheFileAndKeepsItsPermissions) {
  const fs::path path = dir_ / "krpls.set";
  WriteBytes(path, "OLD=1\r\n");
  // Read and write for the owner only, so a replacement made with ordinary default permissions
  // would normally be noticed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(SetTag(list_, "NEW", "2"), kOk);
  ASSERT_EQ(WriteSetFile(list_, path.c_str()), kOk);
  EXPECT_EQ(ReadBytes(path), "NEW=2\r\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SetFileTest, FailedWritesLeaveTheOldFile) {
  const fs::path path = dir_ / "krpls.set";
  const std::string old = "OLD=1\r\n";
  WriteBytes(path, old);
  // Far longer than the 100-byte file size limit set below, so that write cannot complete.
  ASSERT_EQ(SetTag(list_, "VALUE", std::string(4000, 'x').c_str()), kOk);

  EXPECT_EQ(WriteSetFile(list_, (dir_ / "no-such-dir" / "krpls.set").c_str()), kErrSetFileCreate);
  EXPECT_EQ(WriteSetFile(list_, ""), kErrSetFileCreate);

  // A directory in the way of the rename.
  fs::create_directory(dir_ / "taken");
  EXPECT_EQ(WriteSetFile(list_, (dir_ / "taken").c_str()), kErrSetFileCreate);
  fs::remove(dir_ / "taken");

  // The file size limit makes the disk "full" after a few bytes, also for root.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the limit raises SIGXFSZ, which ends the process by default; when it is ignored, the
  // write fails with an error instead.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, when limit and signal handling are back to normal.
  Result full = WriteSetFile(list_, path.c_str());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(full, kErrTagFileWrite);

  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(FileNames(dir_), std::vector<std::string>{"krpls.set"});

  // Root is not bound by directory permissions, so this part would not fail as expected there.
  // Without write permission on the directory no new file can be created in it.
  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(WriteSetFile(list_, path.c_str()), kErrSetFileCreate);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(ReadBytes(path), old);
  }
}

TEST_F(SetFileTest, StartupLoadPrefersTheUsersSettings) {
  const fs::path windows = dir_ / "config";
  const fs::path program = dir_ / "bin";
  fs::create_directory(windows);
  fs::create_directory(program);
  const std::string windowsDir = windows.string() + "/";
  // One directory ends in a separator and the other does not; both forms have to work.
  const std::string programDir = program.string();  // without a trailing separator

  EXPECT_EQ(LoadStartupSettings(list_, windowsDir, programDir), kErrSetFileOpen);

  WriteBytes(program / "krpls.org", "FROM=org\r\n");
  ASSERT_EQ(LoadStartupSettings(list_, windowsDir, programDir), kOk);
  EXPECT_STREQ(GetTag(list_, "FROM"), "org");

  ASSERT_EQ(ClearTagList(list_), kOk);
  WriteBytes(windows / "krpls.set", "FROM=set\r\n");
  ASSERT_EQ(LoadStartupSettings(list_, windowsDir, programDir), kOk);
  // Comparing the whole list shows that krpls.org was not loaded as well.
  EXPECT_EQ(EntriesOf(list_), (Entries{{"FROM", "set"}}));

  // Without a Windows directory only the program's settings count.
  ASSERT_EQ(ClearTagList(list_), kOk);
  ASSERT_EQ(LoadStartupSettings(list_, "", programDir), kOk);
  EXPECT_STREQ(GetTag(list_, "FROM"), "org");

  // A krpls.set that is there but gives nothing is reported and passed over.
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing; they return void,
    // which ASSERT_EQ requires.
    void (*make)(const fs::path& path);
    SettingsFileProblem problem;
    bool notRegular;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       SettingsFileProblem::kUnreadable, true},
      {"directory", [](const fs::path& p) { fs::create_directory(p); },
       SettingsFileProblem::kUnreadable, true},
      {"empty", [](const fs::path& p) { WriteBytes(p, ""); }, SettingsFileProblem::kEmpty, false},
      {"no setting", [](const fs::path& p) { WriteBytes(p, "\x7f\x01ELF\n\x02junk"); },
       SettingsFileProblem::kNoSettings, false},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
       SettingsFileProblem::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // remove_all also handles the directory case, and it removes a symbolic link itself, not its
    // target.
    fs::remove_all(windows / "krpls.set");
    c.make(windows / "krpls.set");
    ASSERT_EQ(ClearTagList(list_), kOk);
    StartupSettingsReport report;
    ASSERT_EQ(LoadStartupSettings(list_, windowsDir, programDir, &report), kOk);
    EXPECT_EQ(EntriesOf(list_), (Entries{{"FROM", "org"}}));
    // A dangling link counts as no file at all, so nothing is reported for it and the path stays
    // empty.
    EXPECT_EQ(report.problem, c.problem);
    EXPECT_EQ(report.notRegular, c.notRegular);
    EXPECT_EQ(report.path, c.problem == SettingsFileProblem::kNone ? "" : windowsDir + "krpls.set");
  }
  fs::remove_all(windows / "krpls.set");
  WriteBytes(windows / "krpls.set", "FROM=set\r\n");

  // The directories of the running program and its user.
  ASSERT_EQ(ClearTagList(list_), kOk);
  ASSERT_EQ(::setenv("KRPLS_HOME", windows.c_str(), 1), 0);
  ASSERT_EQ(::setenv("KRPLS_DATADIR", program.c_str(), 1), 0);
  // The result is checked only after both variables are unset, so a failure does not leave them
  // behind for later tests.
  Result r = LoadStartupSettings(list_);
  ::unsetenv("KRPLS_HOME");
  ::unsetenv("KRPLS_DATADIR");
  ASSERT_EQ(r, kOk);
  EXPECT_STREQ(GetTag(list_, "FROM"), "set");
}

}  // namespace
}  // namespace krpls::core
