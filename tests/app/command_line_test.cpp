/*
 * Checks the command line in four layers, each nearer to the real program. Plain functions for
 * parsing words, matching patterns and naming destinations are called with literal input; whole
 * batches then run against a host that records its calls and gives scripted results. After that,
 * real files go through the engine inside the test process, and finally the program is started as
 * a child and judged by its exit status, its output and the files on disk. Tests on one fixture
 * share the settings list, the recording host or the growing error text between runs, so table
 * loops reset or offset that state before they compare. Process-wide state, such as the
 * environment and the plan services, is put back where a test changes it.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "platform/font_provider.h"
#include "raster/raster_stage.h"
#include "tests/app/headless_conversion.h"
#include "tests/formats/gif_fixture.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"
#include "tests/kit/test_filters.h"
#include "vector/pipeline.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::TempDir;

using Settings = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

// KRPLS_HOME (the settings directory) set to a directory for one scope.
class ScopedHome {
 public:
  // The variable has to be saved before setenv replaces it, and it is copied into a string because
  // the pointer from getenv need not stay valid after the environment changes.
  explicit ScopedHome(const fs::path& home) {
    if (const char* saved = std::getenv("KRPLS_HOME")) saved_ = saved;
    ::setenv("KRPLS_HOME", home.c_str(), 1);
  }
  // A variable that did not exist before is removed again, not set to an empty text, so later
  // tests see the same environment as if the scope had not been there.
  ~ScopedHome() {
    if (saved_) {
      ::setenv("KRPLS_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("KRPLS_HOME");
    }
  }
  // A copy would restore the variable a second time, possibly after another scope had set it to
  // something else.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  // Empty when the variable was not set at all, which is kept apart from a variable set to an
  // empty text.
  std::optional<std::string> saved_;
};

// Only "/tmp" exists for these cases, whatever the machine holds.
bool OnlyTmpExists(const char* path) {
  // Compares the characters and not the pointers. The answer decides whether a word such as "/tmp"
  // is read as a file or as a format override, so a fixed answer keeps the grammar cases
  // independent of the machine.
  return std::string(path) == "/tmp";
}

// The first element takes the place of the program name, as in main, so a row has to supply it or
// an empty word.
CommandArguments Parse(const std::vector<const char*>& argv) {
  return ParseCommandArguments(std::span<const char* const>(argv), OnlyTmpExists);
}

// One row per form of argument. The parser is checked alone here: no file is opened and no setting
// is stored, so a row states just what the words turn into.
TEST(CommandLineGrammar, ReadsEveryForm) {
  // The defaults are expectations too. A row that leaves out a field demands that the parser left
  // it empty or false, so a word filed in the wrong place fails the row as surely as a missing
  // one.
  struct Case {
    const char* label;
    std::vector<const char*> argv;
    std::optional<std::string> settingsFile = std::nullopt;
    Settings settings = {};
    Words aliasKeys = {};
    Words files = {};
    bool unload = false;
    bool browser = false;
  };
  // An alias key is built from the override and the extension of the name before it: "PICTURE.XYZ"
  // then "/TIF" gives ALIAS_TIF_XYZ. In the row with three overrides, the first has no name before
  // it and stores nothing, "/PCX" follows "noext" and gives ALIAS_PCX_ with an empty extension,
  // and "/BMP" after "a.toolong" stores nothing.
  const Case cases[] = {
      {"settings file, key, source and destination patterns",
       {"krpls", "-PROJ", "+TIFFLAV=G4", "*.PCX", "*.TIF"},
       "PROJ.SET",
       {{"TIFFLAV", "G4"}},
       {},
       {"*.PCX", "*.TIF"}},
      {"format override for the preceding extension",
       {"krpls", "PICTURE.XYZ", "/TIF", "OUT.BMP"},
       std::nullopt,
       {},
       {"ALIAS_TIF_XYZ"},
       {"PICTURE.XYZ", "OUT.BMP"}},
      {"override tag and extension are upper-cased, the last '.' counts",
       {"krpls", "my.photo.xyz", "/tif"},
       std::nullopt,
       {},
       {"ALIAS_TIF_XYZ"},
       {"my.photo.xyz"}},
      {"keys are upper-cased, values kept as typed",
       {"krpls", "+memcheck=on", "+TIFFLAV=PaintShow, Logitech", "+bmpflav=os/2",
        "+TempPath=/home/Me/tmp", "+opendir=c:\\pics", "+K=a=b"},
       std::nullopt,
       {{"MEMCHECK", "on"},
        {"TIFFLAV", "PaintShow, Logitech"},
        {"BMPFLAV", "os/2"},
        {"TEMPPATH", "/home/Me/tmp"},
        {"OPENDIR", "c:\\pics"},
        {"K", "a=b"}}},
      {"a key without '=' stores nothing", {"krpls", "+NOVALUE", "+=X"}},
      {"only the first settings file counts",
       {"krpls", "-first", "-second.cfg", "a.pcx", "b.bmp"},
       "first.SET",
       {},
       {},
       {"a.pcx", "b.bmp"}},
      {"a settings file named with '.' is taken as it is", {"krpls", "-proj.cfg"}, "proj.cfg"},
      {"a '.' in the directory does not count", {"krpls", "-conf.d/proj"}, "conf.d/proj.SET"},
      {"UNLOAD and BROWSER at the end",
       {"krpls", "a.pcx", "b.bmp", "BROWSER", "unload"},
       std::nullopt,
       {},
       {},
       {"a.pcx", "b.bmp"},
       true,
       true},
      {"one leading character before UNLOAD",
       {"krpls", "a.pcx", "b.bmp", "-UNLOAD"},
       std::nullopt,
       {},
       {},
       {"a.pcx", "b.bmp"},
       true},
      {"UNLOAD has to be last",
       {"krpls", "a.pcx", "UNLOAD", "/BROWSER"},
       std::nullopt,
       {},
       {},
       {"a.pcx", "UNLOAD"},
       false,
       true},
      {"the wowexec and program names are skipped",
       {"", "WOWEXEC.EXE", "krpls.exe", "a.pcx", "b.bmp"},
       std::nullopt,
       {},
       {},
       {"a.pcx", "b.bmp"}},
      {"an existing '/' path is a file, not an override",
       {"krpls", "a.xyz", "/tmp"},
       std::nullopt,
       {},
       {},
       {"a.xyz", "/tmp"}},
      {"a '/' argument longer than four or not alphanumeric is a path",
       {"krpls", "a.xyz", "/TIFFX", "/T-F"},
       std::nullopt,
       {},
       {},
       {"a.xyz", "/TIFFX", "/T-F"}},
      {"an override after a name without an extension stands for every such name",
       {"krpls", "/TIF", "noext", "/PCX", "a.toolong", "/BMP"},
       std::nullopt,
       {},
       {"ALIAS_PCX_"},
       {"noext", "a.toolong"}},
      {"empty words are dropped",
       {"", "", "a.pcx", "", "b.bmp"},
       std::nullopt,
       {},
       {},
       {"a.pcx", "b.bmp"}},
  };
  // The label goes into the trace because the comparisons below look the same for each row and
  // would not tell which one failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CommandArguments args = Parse(c.argv);
    EXPECT_EQ(args.settingsFile, c.settingsFile);
    EXPECT_EQ(args.settings, c.settings);
    EXPECT_EQ(args.aliasKeys, c.aliasKeys);
    EXPECT_EQ(args.files, c.files);
    EXPECT_EQ(args.unloadRequested, c.unload);
    EXPECT_EQ(args.browserMode, c.browser);
  }
}

TEST(CommandLineGrammar, SplitsTypedWords) {
  EXPECT_EQ(SplitCommandWords(""), Words{});
  EXPECT_EQ(SplitCommandWords("a.pcx"), (Words{"", "a.pcx"}));
  // Runs before, between and after two words: argc 5.
  EXPECT_EQ(SplitCommandWords("  a.pcx   b.bmp "), (Words{"", "", "a.pcx", "b.bmp", ""}));
}

// Case is ignored, '?' takes exactly one character, '*' takes any run including none, and the
// pattern has to cover the whole name. So "p*x*.t?f" accepts PIXEL.TIF but not PIXEL.TIFF, whose
// last F is left over. "*.*" also accepts a name without a dot.
TEST(CommandLineNames, MatchesDosPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.pcx", "A.PCX", true},
      {"*.pcx", "a.pcx.bak", false},
      {"*.pcx", "pcx", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*b", "xaxab", true},
      {"*.*", "README", true},
      {"*.*", "a.b", true},
      {"*", "", true},
      {"p*x*.t?f", "PIXEL.TIF", true},
      {"p*x*.t?f", "PIXEL.TIFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesNamePattern(c.pattern, c.name), c.matches) << c.pattern << " on " << c.name;
  }
}

// The pattern is laid over the name position by position: a letter replaces, '?' keeps, '*' copies
// the rest and ends the work. "A?K*" over "XYZ123" gives A, Y, K and then "123". A '?' past the
// end of the name adds nothing, hence "abX", and text after '*' is ignored, hence "Nogo".
TEST(CommandLineNames, ExpandsDestinationPatterns) {
  EXPECT_EQ(ExpandNamePattern("A?K*", "XYZ123"), "AYK123");
  EXPECT_EQ(ExpandNamePattern("*", "logo"), "logo");
  EXPECT_EQ(ExpandNamePattern("out", "logo"), "out");
  EXPECT_EQ(ExpandNamePattern("???X", "ab"), "abX");
  EXPECT_EQ(ExpandNamePattern("N*tail", "logo"), "Nogo");

  // The directory comes from the pattern alone, so "in/" is gone from the result. Base name and
  // extension are expanded separately, split at the last dot: "my.photo.pcx" keeps "my.photo" and
  // takes the pattern's extension.
  EXPECT_EQ(MakeDestinationPath("*.bmp", "in/Logo.PCX"), "Logo.bmp");
  EXPECT_EQ(MakeDestinationPath("out/*.BMP", "my.photo.pcx"), "out/my.photo.BMP");
  EXPECT_EQ(MakeDestinationPath("A?K*.tif", "XYZ123.pcx"), "AYK123.tif");
  EXPECT_EQ(MakeDestinationPath("fixed.bmp", "a.pcx"), "fixed.bmp");
}

// The files are written out of order and in mixed case, so the expected lists show both the
// sorting and the case rule. Names are returned as they stand on disk, not as typed. A name that
// begins with a dot is found only by a pattern that begins with one.
TEST(CommandLineNames, FindsSourceFilesInNameOrder) {
  TempDir dir("krpls_cli_find_");
  for (const char* name : {"b.PCX", "a.pcx", ".hidden.pcx", "c.bmp", "Only.Case"}) {
    (void)dir.WriteFile(name, Bytes{1});
  }
  // A directory whose name fits the pattern, so only its file type can keep it out of the results.
  fs::create_directory(dir.path() / "sub.pcx");
  // The text ends with the separator, since patterns are appended to it directly. Passed alone it
  // names a directory and no file, which has to give an empty list.
  const std::string d = dir.Dir();
  EXPECT_EQ(FindSourceFiles(d + "*.pcx"), (Words{d + "a.pcx", d + "b.PCX"}));
  EXPECT_EQ(FindSourceFiles(d + ".*.pcx"), (Words{d + ".hidden.pcx"}));
  EXPECT_EQ(FindSourceFiles(d + "c.bmp"), (Words{d + "c.bmp"}));
  EXPECT_EQ(FindSourceFiles(d + "ONLY.case"), (Words{d + "Only.Case"}));
  EXPECT_EQ(FindSourceFiles(d + "sub.pcx"), Words{});
  EXPECT_EQ(FindSourceFiles(d + "*.tif"), Words{});
  EXPECT_EQ(FindSourceFiles(d), Words{});
}

// The second argument is the text to fall back on. Code -1003 has a text of its own and ignores
// it; -300 has none, so its number is put into the fallback.
TEST(CommandLineNames, TextsComeFromTheStringTable) {
  EXPECT_EQ(ErrorCodeText(-1003, kStrErrorWritingImage),
            "Error -1003:  Source file doesn't match type. Different flavor.");
  EXPECT_EQ(ErrorCodeText(-300, kStrErrorCreatingImage), "Error -300 creating image.");
}

// --- The batch, with a host that records what it is asked ---

class RecordingHost : public CommandLineHost {
 public:
  // The answer is no unless a test sets proceed. The name is recorded either way, so a test can
  // tell a question answered no from a question that was not asked.
  bool ProceedWithoutSettingsFile(const std::string& name) override {
    questions.push_back(name);
    return proceed;
  }
  void FormatAliasesChanged() override { ++aliasRebuilds; }
  void ShowStatus(const std::string& text) override { status.push_back(text); }
  bool CanShowFiles() const override { return true; }
  // The call is recorded before the result is looked up, so conversions counts attempts and not
  // successes. Results are keyed by bare file name, which spares a row from knowing the temporary
  // directory. No destination is written.
  Result ConvertFile(const std::string& source, const std::string& dest) override {
    conversions.emplace_back(source, dest);
    auto scripted = results.find(fs::path(source).filename().string());
    return scripted == results.end() ? kOk : scripted->second;
  }
  Result OpenFile(const std::string& source, bool) override {
    opened.push_back(source);
    return kOk;
  }
  Result PrintFile(const std::string& source) override {
    printed.push_back(source);
    return kOk;
  }
  // The question is recorded because the real answer means opening the file; one test demands that
  // a batch without clashing names asks nothing.
  bool HasSeveralPages(const std::string& source, const std::string&) override {
    pageQuestions.push_back(source);
    return paged.count(fs::path(source).filename().string()) != 0;
  }
  // Hands the count over once and clears it, so failures scripted for one run are not counted
  // again by the next run on the same host.
  int FinishConversions() override { return std::exchange(lateFailures, 0); }

  bool proceed = false;
  std::map<std::string, Result> results;  // by source file name; others convert
  Words questions;
  Words status;
  std::vector<std::pair<std::string, std::string>> conversions;
  Words opened;
  Words printed;
  std::set<std::string> paged;  // source file names with several pages
  Words pageQuestions;
  int aliasRebuilds = 0;
  int lateFailures = 0;  // files answered 0 whose destination then failed to go in place
};

class CommandLineBatch : public ::testing::Test {
 protected:
  // The same five bytes serve as picture and as settings file. Only PROJ.SET is read for its
  // content, which sets X to 1; the pictures need only exist, because the recording host does not
  // open them.
  void SetUp() override {
    settings_ = core::CreateTagList();
    ASSERT_NE(settings_, nullptr);
    for (const char* name : {"a.pcx", "b.pcx", "c.pcx", "PROJ.SET"}) {
      (void)dir_.WriteFile(name, Bytes{'X', '=', '1', '\r', '\n'});
    }
  }
  // The list lives as long as one test, not one run: settings left by a first Run are still there
  // for a second one in the same test.
  void TearDown() override { core::DestroyTagList(settings_); }

  // The pointers in argv lead into args, which is taken by value and so stays alive until
  // RunCommandLine has returned.
  CommandLineOutcome Run(std::vector<std::string> args) {
    std::vector<const char*> argv{"krpls"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return RunCommandLine(argv, settings_, host_);
  }
  std::string In(const char* name) const { return dir_.Path(name); }
  // Null when the key is absent, which is how the tests show that a setting was dropped or was not
  // stored.
  const char* Tag(const char* key) const { return core::GetTag(settings_, key); }

  TempDir dir_{"krpls_cli_batch_"};
  core::TagList* settings_ = nullptr;
  RecordingHost host_;
};

// Follows one full command line: load the settings file, store the key, resolve the flavour name,
// expand the two patterns, convert three files. The upper-case "*.PCX" has to find the lower-case
// files.
TEST_F(CommandLineBatch, ConvertsEveryMatchToItsOwnName) {
  // A setting that PROJ.SET does not contain, so its absence afterwards proves that loading
  // replaces the list and does not merge into it.
  ASSERT_EQ(core::SetTag(settings_, "KEPT", "1"), kOk);
  CommandLineOutcome outcome =
      Run({"-" + In("PROJ"), "+TIFFLAV=CCITT Group 4", In("*.PCX"), In("*.TIF")});
  EXPECT_EQ(outcome.exitStatus, kExitConverted);
  EXPECT_TRUE(outcome.settingsFileLoaded);
  EXPECT_EQ(outcome.converted, 3);
  ASSERT_EQ(host_.conversions.size(), 3u);
  EXPECT_EQ(host_.conversions[0], std::make_pair(In("a.pcx"), In("a.TIF")));
  EXPECT_EQ(host_.conversions[2], std::make_pair(In("c.pcx"), In("c.TIF")));
  // The settings file replaced the settings, then the key was stored on top.
  EXPECT_EQ(Tag("KEPT"), nullptr);
  // X comes from PROJ.SET, while TIFFLAV comes from the command line. Both being present shows the
  // order, because a key stored before the load would have been lost with KEPT.
  EXPECT_STREQ(Tag("X"), "1");
  EXPECT_STREQ(Tag("TIFFLAV"), "CCITT Group 4");
  // The flavour name was looked up and the string behind it stored under TIFTYPE.
  EXPECT_STREQ(Tag("TIFTYPE"), "I1B4+273,4,1,0;");
}

TEST_F(CommandLineBatch, FlavourNamesAreCheckedBeforeConverting) {
  // The saved settings go into the list before the run and the args onto the command line. A null
  // tifType leaves TIFTYPE unchecked, and a null named means that the run has to convert its file.
  struct Case {
    const char* label;
    Words args;
    Settings saved;
    const char* tifType;  // TIFTYPE afterwards
    int exitStatus;
    const char* named;  // a key the refusal names
  };
  // The rows fix which source wins. A TIFTYPE typed for the run beats TIFFLAV, and then the name
  // is not checked either: "Mine" is not saved in that row and the file still converts. TIFFLAV in
  // turn beats a saved TIFTYPE. A custom name is found under its own key, so TIF_Mine supplies the
  // string for "Mine".
  const Case cases[] = {
      {"a TIFF name in any case sets its string over a saved one",
       {"+TIFFLAV=class p pack bits"},
       {{"TIFTYPE", "I1B1"}},
       "I1P32773;4P32773;8P32773;",
       kExitConverted,
       nullptr},
      {"a string given for the run wins",
       {"+TIFTYPE=I1B3", "+TIFFLAV=Mine"},
       {},
       "I1B3",
       kExitConverted,
       nullptr},
      {"a custom flavour's string",
       {"+TIFFLAV=Mine"},
       {{"TIF_Mine", "I1B2;"}},
       "I1B2;",
       kExitConverted,
       nullptr},
      {"an unknown TIFF name",
       {"+TIFFLAV=Nonsense"},
       {},
       nullptr,
       kExitFileFailed,
       "TIFFLAV=Nonsense"},
      {"BMP: OS/2 in any case", {"+BMPFLAV=os/2"}, {}, nullptr, kExitConverted, nullptr},
      {"BMP: a value asking for coded rows",
       {"+BMPFLAV=RLE8"},
       {},
       nullptr,
       kExitConverted,
       nullptr},
      {"BMP: a name that is not listed",
       {"+BMPFLAV=OS2"},
       {},
       nullptr,
       kExitFileFailed,
       "BMPFLAV=OS2"},
      {"JPEG: a stored name", {"+JPGFLAV=jtif"}, {}, nullptr, kExitConverted, nullptr},
      {"JPEG: an unknown name", {"+JPGFLAV=PNG"}, {}, nullptr, kExitFileFailed, "JPGFLAV=PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The list and the host are shared by the rows. Without this, a TIFTYPE or TIF_Mine left by
    // one row would decide the next.
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    host_.conversions.clear();
    host_.status.clear();
    for (const auto& [key, value] : c.saved)
      ASSERT_EQ(core::SetTag(settings_, key.c_str(), value.c_str()), kOk);
    Words args = c.args;
    args.push_back(In("a.pcx"));
    args.push_back(In("a.out"));
    CommandLineOutcome outcome = Run(args);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    if (c.tifType) {
      EXPECT_STREQ(Tag("TIFTYPE"), c.tifType);
    }
    // An accepted row has to reach the host exactly once; the checks after this block are for
    // refused rows only.
    if (!c.named) {
      EXPECT_EQ(host_.conversions.size(), 1u);
      continue;
    }
    // A refusal comes before the first conversion, with a single status text that names the key
    // and value at fault.
    EXPECT_EQ(outcome.lastResult, kErrBadTagCombination);
    EXPECT_TRUE(host_.conversions.empty());
    ASSERT_EQ(host_.status.size(), 1u);
    EXPECT_NE(host_.status[0].find(c.named), std::string::npos) << host_.status[0];
  }
}

// The file is stored as "proj.set" and asked for as "-PROJ", which becomes PROJ.SET, so the lookup
// in the settings directory has to ignore case.
TEST_F(CommandLineBatch, FindsTheSettingsFileInTheWindowsDirectory) {
  TempDir home("krpls_cli_home_");
  (void)home.WriteFile("proj.set", Bytes{'Y', '=', '2', '\n'});
  // Declared after the directory it points to, so the variable is restored before the directory is
  // removed.
  ScopedHome scopedHome(home.path());
  CommandLineOutcome outcome = Run({"-PROJ", In("a.pcx"), In("a.bmp")});
  EXPECT_TRUE(outcome.settingsFileLoaded);
  EXPECT_STREQ(Tag("Y"), "2");
  // No question means that the file was found, not that the run went on without it.
  EXPECT_TRUE(host_.questions.empty());
}

// The same missing file is tried with both answers. The question carries the completed name with
// ".SET", and it is put before any key is stored, so a no leaves K unset.
TEST_F(CommandLineBatch, AnUnreadableSettingsFileIsAsked) {
  // No: nothing else of the command line happens.
  CommandLineOutcome outcome = Run({"-" + In("MISSING"), "+K=V", In("*.pcx"), In("*.bmp")});
  EXPECT_EQ(host_.questions, Words{In("MISSING") + ".SET"});
  EXPECT_EQ(outcome.exitStatus, kExitSettingsFile);
  EXPECT_EQ(outcome.lastResult, kAnswerNo);
  EXPECT_EQ(Tag("K"), nullptr);
  EXPECT_TRUE(host_.conversions.empty());

  // Yes: the run goes on with the settings it has.
  host_.proceed = true;
  // The same words with the other answer: K is now stored and the file converted, though no
  // settings file was loaded.
  outcome = Run({"-" + In("MISSING"), "+K=V", In("a.pcx"), In("a.bmp")});
  EXPECT_EQ(outcome.exitStatus, kExitConverted);
  EXPECT_STREQ(Tag("K"), "V");
  EXPECT_EQ(host_.conversions.size(), 1u);
}

TEST_F(CommandLineBatch, ASettingsFileThatFailsToLoadLeavesTheSettingsAsTheyWere) {
  // Found, regular, but every read fails (EIO): the load fails after it has begun.
  fs::create_symlink("/proc/self/mem", In("DAMAGED.SET"));
  ASSERT_EQ(core::SetTag(settings_, "KEPT", "1"), kOk);
  // With a yes the run goes on after the failed load, so KEPT can be checked in a run that also
  // converts. The load must not have emptied the list before it failed.
  host_.proceed = true;
  CommandLineOutcome outcome = Run({"-" + In("DAMAGED"), In("a.pcx"), In("a.bmp")});
  EXPECT_EQ(host_.questions, Words{In("DAMAGED") + ".SET"});
  EXPECT_FALSE(outcome.settingsFileLoaded);
  EXPECT_STREQ(Tag("KEPT"), "1");
  EXPECT_EQ(host_.conversions.size(), 1u);

  // A file that loads replaces them.
  outcome = Run({"-" + In("PROJ"), In("a.pcx"), In("a.bmp")});
  // The counterpart: the same list, this time with a readable file, loses KEPT. This shows that
  // KEPT survived above because of the failure and not because loading merges.
  EXPECT_TRUE(outcome.settingsFileLoaded);
  EXPECT_EQ(Tag("KEPT"), nullptr);
  EXPECT_STREQ(Tag("X"), "1");
}

// The override follows PICTURE.XYZ and so stores ALIAS_TIF_XYZ with the value 1. The source does
// not exist, which shows that the settings are stored before the files are looked for.
TEST_F(CommandLineBatch, StoresAliasesAndMemCheck) {
  CommandLineOutcome outcome = Run({"+memcheck=on", In("PICTURE.XYZ"), "/TIF"});
  EXPECT_STREQ(Tag("ALIAS_TIF_XYZ"), "1");
  EXPECT_STREQ(Tag("MEMCHECK"), "on");
  EXPECT_EQ(outcome.memCheck, std::optional<bool>(true));
  // The host is told of the change once, so that it can rebuild what it derives from the aliases.
  EXPECT_EQ(host_.aliasRebuilds, 1);
  // The settings stay even though the source is not there.
  EXPECT_EQ(outcome.lastResult, kErrFileNotFound);
}

TEST_F(CommandLineBatch, StopsOnSilentErrorsOnly) {
  // The conversions field counts attempts and converted counts successes. A failing file that does
  // not end the batch gives 3 and 2; a full disk at the second file gives 2 and 1, since the third
  // is not tried.
  struct Case {
    const char* label;
    std::map<std::string, Result> results;
    size_t conversions;
    int exitStatus;
    int converted;
    int lateFailures = 0;
  };
  // The last row has three calls that return success and one failure reported at the end by
  // FinishConversions. It is taken off the count, 3 - 1 = 2, and turns the exit status into a
  // failure.
  const Case cases[] = {
      {"all convert", {}, 3, kExitConverted, 3},
      {"a damaged file does not end the batch",
       {{"a.pcx", kErrSourceFlavor}},
       3,
       kExitFileFailed,
       2},
      {"an unreadable file does not either", {{"b.pcx", kErrAccessDenied}}, 3, kExitFileFailed, 2},
      {"a cancel ends the batch", {{"a.pcx", kErrUserAbort}}, 1, kExitCancelled, 0},
      {"a full disk ends the batch", {{"b.pcx", kErrShortWrite}}, 2, kExitFileFailed, 1},
      {"a destination that fails to go in place after its file", {}, 3, kExitFileFailed, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture has the same three files for each row, so the record of calls has to start empty
    // for the number of attempts to mean anything.
    host_.conversions.clear();
    host_.results = c.results;
    host_.lateFailures = c.lateFailures;
    CommandLineOutcome outcome = Run({In("*.pcx"), In("*.bmp")});
    EXPECT_EQ(host_.conversions.size(), c.conversions);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.converted, c.converted);
  }
}

TEST_F(CommandLineBatch, RefusesBeforeConverting) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exitStatus;
    const char* statusPart;
  };
  // In the last row the pattern "b*" over the name "a" gives "b", so a.pcx would be written to
  // b.pcx, which is itself a source still to be read. Comparing a destination with its own source
  // alone would miss that.
  const Case cases[] = {
      {"no match", {In("*.gif"), In("*.bmp")}, kExitNoMatch, "Cannot find file "},
      {"shell-expanded sources", {In("a.pcx"), In("b.pcx"), In("*.bmp")}, kExitUsage, "quote"},
      {"one destination for several sources", {In("*.pcx"), In("all.bmp")}, kExitUsage, "both"},
      {"a destination over its source", {In("*.pcx"), In("*.pcx")}, kExitUsage, "over the source"},
      {"a destination over another source",
       {In("*.pcx"), dir_.Dir() + "b*.pcx"},
       kExitUsage,
       "over the source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host_.status.clear();
    CommandLineOutcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    ASSERT_EQ(host_.status.size(), 1u);
    EXPECT_NE(host_.status[0].find(c.statusPart), std::string::npos) << host_.status[0];
  }
  // Checked once after the loop. The record is not cleared between rows, so a conversion started
  // by any one of them would show here.
  EXPECT_TRUE(host_.conversions.empty());
  EXPECT_EQ(Run({In("*.gif"), In("*.bmp")}).lastResult, kErrFileNotFound);
  EXPECT_EQ(host_.status.back(), "Cannot find file " + In("*.gif") + ".");
}

// Later pages go to numbered files, which must not meet another file of the batch.
TEST_F(CommandLineBatch, RefusesPageFilesThatMeetAnotherFile) {
  // The sources are created on disk, and paged names those for which the host reports several
  // pages. The source and destination patterns make up the command line.
  struct Case {
    const char* label;
    std::vector<const char*> sources;
    std::set<std::string> paged;
    const char* source;
    const char* destination;
    const char* statusPart;  // nullptr: the batch runs
  };
  // The second page takes the destination's name with a 2 added. So x2.tif to x.tif would write
  // page two over x2.tif, the source, and scan.tif to scan.bmp would write it to scan2.bmp, which
  // belongs to scan2.tif. The same names pass when the source in question has a single page.
  const Case cases[] = {
      {"a page over a source", {"x2.tif"}, {"x2.tif"}, "x2.tif", "x.tif", "x2.tif, the source"},
      {"one page only", {"x2.tif"}, {}, "x2.tif", "x.tif", nullptr},
      {"a page over another destination",
       {"scan.tif", "scan2.tif"},
       {"scan.tif"},
       "scan*.tif",
       "*.bmp",
       "scan2.bmp, the destination"},
      {"the later source has the pages",
       {"scan.tif", "scan2.tif"},
       {"scan2.tif"},
       "scan*.tif",
       "*.bmp",
       nullptr},
      {"pages that count up alike",
       {"p1.tif", "p01.tif"},
       {"p1.tif", "p01.tif"},
       "p*.tif",
       "*.bmp",
       "same numbered files"},
      {"names that share their first letters",
       {"report-january.tif", "report-june.tif"},
       {"report-january.tif", "report-june.tif"},
       "report-*.tif",
       "*.bmp",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A directory per row, because a pattern such as "scan*.tif" would also match files left by an
    // earlier row and change the outcome.
    TempDir dir{"krpls_cli_pages_"};
    for (const char* name : c.sources) (void)dir.WriteFile(name, Bytes{'I'});
    host_.paged = c.paged;
    host_.status.clear();
    host_.conversions.clear();
    CommandLineOutcome outcome = Run({dir.Path(c.source), dir.Path(c.destination)});
    // A null statusPart marks names that look risky but do not meet, so the batch has to run with
    // one conversion per source.
    if (!c.statusPart) {
      EXPECT_EQ(outcome.exitStatus, kExitConverted);
      EXPECT_EQ(host_.conversions.size(), c.sources.size());
      continue;
    }
    EXPECT_EQ(outcome.exitStatus, kExitUsage);
    EXPECT_TRUE(host_.conversions.empty());
    ASSERT_EQ(host_.status.size(), 1u);
    EXPECT_NE(host_.status[0].find(c.statusPart), std::string::npos) << host_.status[0];
  }
  // Only a source whose page names meet another name is opened to count its pages.
  host_.pageQuestions.clear();
  EXPECT_EQ(Run({In("*.pcx"), In("*.bmp")}).exitStatus, kExitConverted);
  EXPECT_TRUE(host_.pageQuestions.empty());
}

// With one pattern each match is opened. With "prn" as the destination the source goes to the
// printer, and no file of that name is converted to. Settings alone leave nothing to do.
TEST_F(CommandLineBatch, OpensOrPrintsWithoutADestinationPattern) {
  CommandLineOutcome outcome = Run({In("*.pcx")});
  EXPECT_EQ(host_.opened.size(), 3u);
  outcome = Run({In("a.pcx"), "prn"});
  EXPECT_EQ(host_.printed, Words{In("a.pcx")});
  EXPECT_TRUE(host_.conversions.empty());
  EXPECT_TRUE(Run({"+K=V"}).nothingToDo);
}

// --- Whole conversions through the engine ---

// An 8-bit picture whose grey palette the PCX and BMP writers keep as it is.
Image SamplePicture() {
  Image image = testkit::MakeImage(21, 7, 8);
  for (int32_t y = 0; y < image.height; ++y) {
    // The values run up to 20 * 12 + 6 = 246 and so fit the 256 entries. As y stays below 12, no
    // two pixels share a value, and any moved or swapped pixel shows in a comparison.
    for (int32_t x = 0; x < image.width; ++x) image.Set(x, y, static_cast<uint32_t>(x * 12 + y));
  }
  return image;
}

TEST_F(HeadlessConversion, AVectorFileCutShortLeavesNothingBehind) {
  // A damaged drawing gives its error, no destination and nothing left allocated.
  testkit::OpStream stream;
  // 400 upright lines make the file long enough that cutting it in half falls among the drawing
  // records and not in the header.
  for (int16_t i = 0; i < 400; ++i) {
    stream.Point(engine::GraphicalOp::MoveTo, i, 0).Point(engine::GraphicalOp::LineTo, i, 99);
  }
  ASSERT_TRUE(testkit::ExportOperatorStream(env_, stream, 400, 100, "KMX", In("whole.kmx")));
  Bytes bytes = testkit::ReadFileBytes(In("whole.kmx"));
  bytes.resize(bytes.size() / 2);
  (void)env_.temp().WriteFile("cut.kmx", bytes);
  // The services are shared by the whole process. They are saved here and restored below so that
  // later tests find what they expect; the checks in between use EXPECT, which does not return
  // early and skip the restoring.
  const engine::PlanServices saved = engine::GetPlanServices();
  vector::InstallPlanServices();
  // Taken after the services are installed, so anything they allocate is in both readings and only
  // memory left by the conversion makes a difference.
  const uint32_t before = core::MemAllocatedBytes();
  EXPECT_EQ(Run({In("cut.kmx"), In("cut.pcx")}).exitStatus, kExitFileFailed) << ErrText();
  EXPECT_EQ(core::MemAllocatedBytes(), before);
  engine::SetPlanServices(saved);
  EXPECT_FALSE(fs::exists(In("cut.pcx")));
}

// bad.pcx comes first in name order, so the two converted files show that a failure at the start
// does not stop the batch.
TEST_F(HeadlessConversion, ConvertsABatchAndReportsTheFileThatFails) {
  const Image picture = SamplePicture();
  ASSERT_EQ(testkit::RunWriter(env_, "PCX", picture, In("one.pcx")), kOk);
  ASSERT_EQ(testkit::RunWriter(env_, "PCX", picture, In("two.pcx")), kOk);
  (void)env_.temp().WriteFile("bad.pcx", Bytes(16, 0x41));
  // Read after the writers have finished, so the comparison covers the three conversions alone,
  // including the clean-up on the failing path.
  uint32_t before = core::MemAllocatedBytes();

  CommandLineOutcome outcome = Run({In("*.PCX"), In("*.bmp")});
  EXPECT_EQ(outcome.exitStatus, kExitFileFailed);
  EXPECT_EQ(outcome.converted, 2);
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
  const std::string err = ErrText();
  EXPECT_NE(err.find("krpls: " + In("bad.pcx") + ": Error -"), std::string::npos) << err;
  // A failed conversion must not leave an empty or partial destination that could be taken for a
  // result.
  EXPECT_FALSE(fs::exists(In("bad.bmp")));
  for (const char* name : {"one.bmp", "two.bmp"}) {
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env_, "BMP", testkit::FileInput(In(name)), &read), kOk) << name;
    EXPECT_TRUE(testkit::SamePixels(picture, read.image)) << name;
  }
}

// A one-strip TIFF page whose strip follows the directory, so that cutting the file
// cuts the strip. StripByteCounts claims `claimed` bytes; the strip's offset is moved
// `shift` bytes further on.
Bytes OneStripTiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t compression,
                   const Bytes& strip, uint32_t claimed, uint32_t shift = 0) {
  using namespace formats::tifftest::values;
  // Called twice. The offset is a field of fixed size, so its value does not change the length of
  // the directory, and a first build with offset 0 can measure where the strip will begin.
  auto build = [&](uint32_t offset) {
    return formats::tifftest::TiffBuilder()
        .Basic(width, height, bits, 1, kBlackIsZero, compression, height)
        .Long(273, {offset})
        .Long(279, {claimed})
        .Trailer(strip)
        .Build();
  };
  // The strip is the last thing in the file, so the total less its size is its true offset. A
  // shift of 5000 then points beyond the end, and a shift of 0 with an empty strip points exactly
  // at the end.
  const size_t directoryEnd = build(0).size() - strip.size();
  return build(static_cast<uint32_t>(directoryEnd) + shift);
}

// An 8-bit RLE PCX header for a picture of width x height, then the image bytes.
Bytes PcxFile(uint16_t width, uint16_t height, const Bytes& image) {
  testkit::ByteFixture pcx;
  // The corners of the picture are inclusive, so a width of 4 is stored as 0 to 3.
  pcx.U8(10).U8(5).U8(1).U8(8).U16Le(0).U16Le(0).U16Le(width - 1).U16Le(height - 1);
  // Skips the resolution, the 16-colour palette and a reserved byte, then sets one plane. The
  // bytes per row are rounded up to an even number: 4 stays 4, and 32767 becomes 32768, which
  // still fits 16 bits.
  pcx.Fill(0, 4 + 48 + 1).U8(1).U16Le(static_cast<uint16_t>(width + (width & 1)));
  // The fill runs from wherever the fields ended up to byte 128, where the image data has to
  // start.
  pcx.Fill(0, 128 - pcx.size()).Append(image);
  return pcx.bytes();
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Counts by position, so a warning printed twice gives 2. A plain search would not tell that
  // from a warning printed once.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Data a file claims but does not hold: each warning the reader raises is named once with
// the file on stderr, and a page of which the file holds nothing at all is refused with
// the reader's code instead of being written blank. A small file whose one strip is
// complete converts without a word.
TEST_F(HeadlessConversion, MissingDataIsReportedAndAnEmptyPageRefused) {
  using namespace formats::tifftest::values;
  // One byte per pixel of a 64 x 64 page, 4096 in all. The cut version holds 1000 of them, which
  // is 15 full rows and 40 bytes of the next, while the directory still claims 4096.
  Bytes ramp(64 * 64);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  Bytes cutRamp(ramp.begin(), ramp.begin() + 1000);
  // 8 white Group 4 rows: one vertical-0 bit each, the whole strip one byte.
  const Bytes whiteG4{0xFF};
  const std::string warning = "Warning 13 TIFF:  Strips or tiles corrupted.";
  struct Case {
    const char* label;
    Bytes file;
    const char* extension;
    int exitStatus;
    const char* message;  // expected once with the file's name, or NULL for silence
  };
  // A noisy 64 x 64 GIF from our writer, cut halfway through its code data.
  Image noisy = testkit::MakeImage(64, 64, 8);
  // The product is first cut to 32 bits and its top 8 bits kept, which gives scattered values from
  // 0 to 255. Such data compresses badly, so plenty of code data is left to cut into.
  for (size_t i = 0; i < noisy.pixels.size(); ++i) {
    noisy.pixels[i] = static_cast<uint32_t>(i * 2654435761u) >> 24;
  }
  ASSERT_EQ(testkit::RunWriter(env_, "GIF", noisy, In("whole.gif")), kOk);
  Bytes cutGif = testkit::ReadFileBytes(In("whole.gif"));
  fs::remove(In("whole.gif"));
  // Leaves the first 800 bytes alone, room for the headers and a 256-colour table of 768 bytes,
  // and drops half of what follows. A file of 5000 bytes would be cut to 2900.
  cutGif.resize(cutGif.size() - (cutGif.size() - 800) / 2);
  const std::string cutWarning = "Warning 15 Image:  The picture's data ends early; rows read: ";
  // Counted after whole.gif is gone. Each row removes its source and its destination, so the
  // number has to come back to this at the end.
  const size_t filesBefore = env_.temp().FileCount();
  // In the PCX rows the byte 7 is too small to be a run count, so it stands for one pixel. Nine
  // bytes at a width of 4 give two full rows and one stray pixel, reported as 2 of 4. Three bytes
  // do not complete a row, so the page counts as empty and is refused.
  const Case cases[] = {
      {"a GIF cut inside its code data", cutGif, "gif", kExitConverted, cutWarning.c_str()},
      {"a strip cut short", OneStripTiff(64, 64, 8, kNone, cutRamp, 4096), "tif", kExitConverted,
       warning.c_str()},
      // A few hundred bytes claiming 32,767 x 32,767: converted at that size, with a word.
      {"a large page in a tiny file", OneStripTiff(32767, 32767, 1, kNone, Bytes(100, 0x55), 100),
       "tif", kExitConverted, warning.c_str()},
      {"every strip past the end", OneStripTiff(64, 64, 8, kNone, {}, 4096, 5000), "tif",
       kExitFileFailed, "Error -256:"},
      {"the strip at the very end", OneStripTiff(64, 64, 8, kNone, {}, 4096), "tif",
       kExitFileFailed, "Error -256:"},
      {"a one-byte Group 4 strip", OneStripTiff(8, 8, 1, kG4, whiteG4, 1), "tif", kExitConverted,
       nullptr},
      {"a PCX header without image bytes", PcxFile(32767, 32767, {}), "pcx", kExitFileFailed,
       "Error -256:"},
      {"a PCX cut after two of its four rows", PcxFile(4, 4, Bytes(9, 7)), "pcx", kExitConverted,
       "Warning 15 Image:  The picture's data ends early; rows read: 2 of 4."},
      {"a PCX cut inside its first row", PcxFile(4, 4, Bytes(3, 7)), "pcx", kExitFileFailed,
       "Error -256:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string source = env_.temp().WriteFile(std::string("in.") + c.extension, c.file);
    const std::string destination = In("out.pcx");
    // The error text grows over the whole test. Remembering its length lets the row look at its
    // own output only; otherwise "exactly once" and "nothing" would be judged against earlier rows
    // too.
    const size_t before = ErrText().size();
    EXPECT_EQ(Run({source, destination}).exitStatus, c.exitStatus);
    const std::string err = ErrText().substr(before);
    if (c.message) {
      EXPECT_EQ(Occurrences(err, "krpls: " + source + ": " + c.message), 1u) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    // The file has to exist exactly when the run succeeded, so a refused page must not leave a
    // blank one behind.
    EXPECT_EQ(fs::exists(destination), c.exitStatus == kExitConverted);
    fs::remove(source);
    fs::remove(destination);
  }
  EXPECT_EQ(env_.temp().FileCount(), filesBefore) << "a temp file is left";

  // Two pages whose code data each ends after two of four rows: one warning naming both.
  namespace gif = formats::gif_fixture;
  // Each page is 6 x 4 but gets 12 coded pixels, which is two rows of the four. Both pages are cut
  // alike, so the warning has to name them by page number.
  gif::GifFile twoCut(6, 4, gif::Greys(2));
  for (int page = 0; page < 2; ++page) {
    twoCut.Image(gif::ImageSpec(6, 4).CodedPixels(std::vector<uint8_t>(12, 1)), {});
  }
  const std::string source = env_.temp().WriteFile("pages.gif", twoCut.Trailer().bytes());
  const size_t before = ErrText().size();
  EXPECT_EQ(Run({source, In("pages.tif")}).exitStatus, kExitConverted);
  const std::string err = ErrText().substr(before);
  // One match of the full text proves two things: the pages are gathered into a single warning,
  // and they are listed in order.
  EXPECT_EQ(Occurrences(err, "krpls: " + source + ": " + cutWarning +
                                 "2 of 4 on page 1, 2 of 4 on page 2."),
            1u)
      << err;
}

// A plot's lettering is drawn with the stroke fonts, so the conversion never reads the
// installed faces (fontconfig's configuration is slow to read), and gives the same page.
TEST_F(HeadlessConversion, APlotIsLetteredWithoutAskingForInstalledFaces) {
  // Byte 3 ends a label in HP-GL. The second label comes after a change of character set, so the
  // lettering is tried on both sides of that command.
  const std::string plot = "IN;SP1;PU100,100;PD2000,1500;PU500,500;LBPLOT 1\x03;CS0;LBTWO\x03;SP0;";
  (void)env_.temp().WriteFile("plot.pgl", Bytes(plot.begin(), plot.end()));
  const engine::PlanServices saved = engine::GetPlanServices();
  vector::InstallPlanServices();
  platform::ReloadFontConfiguration();
  EXPECT_EQ(Run({In("plot.pgl"), In("plot.pcx")}).exitStatus, kExitConverted) << ErrText();
  // The configuration is reloaded just before the run because the flag covers the whole process: a
  // test that ran earlier could have caused the fonts to be read already.
  EXPECT_FALSE(platform::FontConfigurationRead());
  engine::SetPlanServices(saved);
  EXPECT_TRUE(fs::exists(In("plot.pcx")));
}

TEST_F(HeadlessConversion, ChecksFormatsAgainstTheCatalogues) {
  // The content is a valid BMP under an unknown extension, so the first run can fail on the type
  // alone, and the same file converts once the override is given.
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", SamplePicture(), In("picture.xyz")), kOk);
  // XYZ is no format; then the override makes it one.
  EXPECT_EQ(Run({In("picture.xyz"), In("out.pcx")}).exitStatus, kExitFileFailed);
  EXPECT_NE(ErrText().find("Error -1002:  Source file type unsupported."), std::string::npos);
  EXPECT_EQ(Run({In("picture.xyz"), "/BMP", In("out.pcx")}).exitStatus, kExitConverted);
  EXPECT_TRUE(fs::exists(In("out.pcx")));
  // The source is the PCX just written, a known type, so only the extension QQQ of the destination
  // can be the reason for the refusal.
  EXPECT_EQ(Run({In("out.pcx"), In("out.qqq")}).exitStatus, kExitFileFailed);
  EXPECT_NE(ErrText().find("Error -1004:  Destination file type is unsupported."),
            std::string::npos);
}

// 150 colours, each with its own 15-bit code, so a 256-entry optimised palette can hold
// every one within the rounding of its code.
Image ManyColourPicture() {
  Image image = testkit::MakeImage(30, 10, 8);
  image.palette.clear();
  // The index is split into 6 reds, 5 greens and 5 blues, 150 combinations in all. The steps of 48
  // and 56 are wider than the 8 levels of a 5-bit code, so no two colours share one. Entry 149
  // gives 252, 244 and 228.
  for (int i = 0; i < 150; ++i) {
    image.palette.push_back({static_cast<uint8_t>(12 + 48 * (i % 6)),
                             static_cast<uint8_t>(20 + 56 * (i / 6 % 5)),
                             static_cast<uint8_t>(4 + 56 * (i / 30))});
  }
  // 7 and 150 have no common factor, so the 300 pixels go through the whole palette exactly twice
  // and no colour is missing from the picture.
  for (int32_t i = 0; i < image.width * image.height; ++i) {
    image.pixels[static_cast<size_t>(i)] = static_cast<uint32_t>(i * 7 % 150);
  }
  return image;
}

TEST_F(HeadlessConversion, OptimisedPaletteHoldsEveryColourOfTheResult) {
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", ManyColourPicture(), In("many.bmp")), kOk);
  // A page of several goes into a store of its own before the palette is cut.
  fs::copy_file(std::string(KRPLS_TEST_DATA) + "/formats/tiff/two_pages_grey.tif", In("pages.tif"));
  // The option's key joins the source tag, the destination tag and OPAL, so BMP to PCX is switched
  // on by BMPPCXOPAL.
  struct Case {
    const char* source;
    const char* sourceTag;
    const char* option;
    const char* destination;
    const char* destinationTag;
  };
  const Case cases[] = {
      {"many.bmp", "BMP", "+BMPPCXOPAL=ON", "many.pcx", "PCX"},
      {"pages.tif", "TIF", "+TIFBMPOPAL=ON", "pages.bmp", "BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    testkit::ReadResult source;
    ASSERT_EQ(testkit::RunReader(env_, c.sourceTag, testkit::FileInput(In(c.source)), &source),
              kOk);
    EXPECT_EQ(Run({c.option, In(c.source), In(c.destination)}).exitStatus, kExitConverted)
        << ErrText();
    testkit::ReadResult read;
    ASSERT_EQ(
        testkit::RunReader(env_, c.destinationTag, testkit::FileInput(In(c.destination)), &read),
        kOk);
    const Image& result = read.image;
    ASSERT_TRUE(result.indexed());
    // An index beyond the palette would make the colour comparison below read outside it, so the
    // test stops here first.
    for (uint32_t index : result.pixels) ASSERT_LT(index, result.palette.size());
    // Fewer colours than the palette holds: each is kept as it is.
    EXPECT_TRUE(testkit::SamePixels(source.image, result));
  }
}

// 256 colours, each beside one a level lower in a component (that one first), black and
// white far from the ends of the palette, which the PCX writer moves them to.
Image NeighbourColourPicture() {
  Image image = testkit::MakeImage(64, 16, 8);
  // Works on pairs of entries. For i = 0 they are 2,250,40 and 3,250,40, apart by one in red; for
  // i = 2 they are 5,249,53 and 5,249,54, apart by one in blue. The lower one stands first, so a
  // search that settles for the first near match takes the wrong entry. Green differs from pair to
  // pair.
  for (uint32_t i = 0; i < 256; i += 2) {
    const auto red = static_cast<uint8_t>(3 + i);
    const auto green = static_cast<uint8_t>(250 - i / 2);
    const auto blue = static_cast<uint8_t>(40 + (i * 7) % 200);
    image.palette[i] = {red, green, blue};
    image.palette[i + 1] = image.palette[i];
    if (i % 4 == 0) --image.palette[i].red;
    if (i % 4 == 2) --image.palette[i].blue;
  }
  image.palette[10] = {0, 0, 0};
  image.palette[101] = {255, 255, 255};
  // 5 and 256 have no common factor, so the 1024 pixels use each entry four times and a single
  // wrong entry shows.
  for (int32_t i = 0; i < image.width * image.height; ++i) {
    image.pixels[static_cast<size_t>(i)] = static_cast<uint32_t>(i * 5 % 256);
  }
  return image;
}

// A destination palette that holds the source's colours gives every pixel its own
// colour, whichever entry a level lower comes first.
TEST_F(HeadlessConversion, PaletteConversionsKeepEveryColour) {
  const Image picture = NeighbourColourPicture();
  struct Side {
    const char* tag;
    const char* file;
  };
  const Side sources[] = {{"BMP", "picture.bmp"}, {"PCX", "picture.pcx"}};
  const Side destinations[] = {{"PCX", "out.pcx"}, {"BMP", "out.bmp"}, {"TIF", "out.tif"}};
  // Two source formats against three destinations, six conversions in all, so that same-format
  // copies are covered as well as changes of format.
  for (const Side& source : sources) {
    ASSERT_EQ(testkit::RunWriter(env_, source.tag, picture, In(source.file)), kOk);
    for (const Side& destination : destinations) {
      SCOPED_TRACE(std::string(source.file) + " to " + destination.tag);
      testkit::ReadResult read;
      ASSERT_TRUE(ConvertAndRead(source.file, destination.file, destination.tag,
                                 {{"TIFTYPE", "I1P1;4P1;8P1;"}}, &read));
      EXPECT_EQ(read.image.bitsPerPixel, 8);
      // The colours have to agree, not the palette positions: the PCX writer moves black and white
      // to the ends, so the indices may differ.
      EXPECT_TRUE(testkit::SamePixels(picture, read.image));
    }
  }
}

// GED pictures of 1, 4 and 8 bits come back as they went: the plan maps the picture into
// the palette the writer keeps, not into direct colour the writer cannot take. Four-bit
// components (the big-endian files of 1 and 4 bits) hold multiples of 16.
TEST_F(HeadlessConversion, GedRoundTripsKeepEveryPixel) {
  for (uint8_t bits : {uint8_t{1}, uint8_t{4}, uint8_t{8}}) {
    SCOPED_TRACE(int(bits));
    Image picture = testkit::MakeImage(64, 40, bits);
    const uint32_t entries = 1u << bits;
    for (uint32_t i = 0; i < entries; ++i) {
      // Below 8 bits a component keeps its low four bits, moved to the top half of the byte: 15
      // becomes 240 and 254 becomes 224. These are values that a four-bit component can hold
      // without loss.
      const auto level = [&](uint32_t v) { return static_cast<uint8_t>(bits == 8 ? v & 0xFF : (v & 0x0F) << 4); };
      // A 1-bit picture gets 0 and 240 in all three components. The deeper ones get three
      // different runs, so swapped components would show.
      picture.palette[i] = bits == 1 ? engine::Rgb{level(i * 15), level(i * 15), level(i * 15)}
                                     : engine::Rgb{level(i), level(i * 7 + 3), level(255 - i)};
    }
    // 5 has no factor in common with 2, 16 or 256, so the pixels pass through the whole palette at
    // each depth.
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<uint32_t>(i * 5 % entries);
    ASSERT_EQ(testkit::RunWriter(env_, "BMP", picture, In("picture.bmp")), kOk);
    testkit::ReadResult read;
    ASSERT_TRUE(ConvertAndRead("picture.bmp", "picture.ged", "GED", {}, &read));
    EXPECT_TRUE(testkit::SamePixels(picture, read.image));
  }
}

// A bilevel picture as an 8-bit grey TIFF: black 0 and white 255.
TEST_F(HeadlessConversion, BilevelToGreyKeepsWhite) {
  Image picture = testkit::MakeImage(40, 3, 1);
  // Every third pixel is black. As 40 does not divide by 3, the pattern shifts from row to row,
  // and a row written twice or out of place shows.
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = i % 3 == 0 ? 0 : 1;
  ASSERT_EQ(testkit::RunWriter(env_, "PCX", picture, In("bilevel.pcx")), kOk);
  testkit::ReadResult read;
  ASSERT_TRUE(ConvertAndRead("bilevel.pcx", "grey.tif", "TIF",
                             {{"TIFTYPE", "I8G1;"}, {"TIFDEP", "8"}}, &read));
  EXPECT_EQ(read.image.bitsPerPixel, 8);
  EXPECT_TRUE(testkit::SamePixels(picture, read.image));
}

// Sixteen colours off the 5-bit levels, in pairs two red levels apart that share one
// colour cell (5 bits per component).
Image SixteenColourPicture() {
  Image image = testkit::MakeImage(37, 11, 24);
  for (int32_t i = 0; i < image.width * image.height; ++i) {
    // Each colour lasts three pixels. Two neighbouring values of k form a pair that differs only
    // in red: for pair 0 that is 13 and 15, both within the 5-bit cell from 8 to 15. Counting
    // cells alone would merge them and find 8 colours where there are 16.
    const uint32_t k = static_cast<uint32_t>(i / 3 % 16);
    const uint32_t pair = k / 2;
    image.pixels[static_cast<size_t>(i)] =
        (13 + 16 * pair + 2 * (k % 2)) << 16 | (250 - 15 * pair) << 8 | (77 + 11 * pair);
  }
  return image;
}

// An optimised palette holds a picture's colours exactly when they fit it; a destination
// without a palette takes the picture as it is.
TEST_F(HeadlessConversion, OptimisedPaletteKeepsColoursThatFit) {
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", SixteenColourPicture(), In("sixteen.bmp")), kOk);
  struct Case {
    const char* tag;
    const char* depth;
    const char* file;
    uint8_t bits;
  };
  // 16 colours fill a 4-bit palette exactly, so those rows leave no spare entry. The 24-bit row
  // has no palette to optimise, and its colours have to pass unchanged.
  const Case cases[] = {
      {"BMP", "4", "four.bmp", 4},  {"BMP", "8", "eight.bmp", 8},    {"PCX", "4", "four.pcx", 4},
      {"PCX", "8", "eight.pcx", 8}, {"BMP", "24", "direct.bmp", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string tag = c.tag;
    testkit::ReadResult read;
    // The key joins the source tag and the destination tag, so BMP to BMP reads BMPBMPOPAL. The
    // depth key has the destination tag only.
    ASSERT_TRUE(ConvertAndRead("sixteen.bmp", c.file, c.tag,
                               {{"BMP" + tag + "OPAL", "ON"}, {tag + "DEP", c.depth}}, &read));
    EXPECT_EQ(read.image.bitsPerPixel, c.bits);
    EXPECT_TRUE(testkit::SamePixels(SixteenColourPicture(), read.image));
  }
}

// A photograph has more than 16,384 colour codes (this one 17,664); its palette is cut
// all the same.
TEST_F(HeadlessConversion, OptimisedPaletteOfAPhotograph) {
  Image photo = testkit::MakeImage(4000, 3000, 24);
  uint32_t noise = 1;
  for (int32_t y = 0; y < photo.height; ++y) {
    for (int32_t x = 0; x < photo.width; ++x) {
      // A fixed start and unsigned arithmetic that wraps make the noise the same on each run, so
      // the limit on the error below can be a constant.
      noise = noise * 1664525u + 1013904223u;
      const uint32_t red = static_cast<uint32_t>(x) * 255 / 3999;
      const uint32_t green = static_cast<uint32_t>(y) * 255 / 2999;
      // Red and green are smooth ramps across and down. Blue adds the top 7 bits of the noise, 0
      // to 127, to at most 127, which spreads neighbouring pixels over many codes as a photograph
      // does.
      const uint32_t blue = std::min<uint32_t>(255, (red + green) / 4 + (noise >> 25));
      photo.Set(x, y, red << 16 | green << 8 | blue);
    }
  }
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", photo, In("photo.bmp")), kOk);
  testkit::ReadResult read;
  ASSERT_TRUE(ConvertAndRead("photo.bmp", "photo.pcx", "PCX",
                             {{"BMPPCXOPAL", "ON"}, {"PCXDEP", "8"}}, &read));
  ASSERT_EQ(read.image.bitsPerPixel, 8);
  ASSERT_EQ(read.image.palette.size(), 256u);
  // Every entry is a colour of its own, and each pixel lies near its source colour.
  std::vector<uint32_t> entries;
  for (const engine::Rgb& c : read.image.palette)
    entries.push_back(c.red << 16 | c.green << 8 | c.blue);
  // Sorting puts equal colours side by side, since unique only finds neighbours. A result other
  // than the end means that a palette entry was wasted on a repeated colour.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(std::unique(entries.begin(), entries.end()), entries.end());
  int64_t error = 0;
  // Looks at every seventh pixel in both directions, which keeps the check short on a picture of
  // 12 million pixels and still covers its whole area.
  for (int32_t y = 0; y < photo.height; y += 7) {
    for (int32_t x = 0; x < photo.width; x += 7) {
      const engine::Rgb a = photo.ColorAt(x, y);
      const engine::Rgb b = read.image.ColorAt(x, y);
      error += std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
    }
  }
  // The divisions round up because the loops start at 0: 572 columns times 429 rows, 245,388
  // samples. The sum is divided as an integer, so the mean has to stay below 36, about 12 per
  // channel.
  const int64_t samples = int64_t{(4000 + 6) / 7} * ((3000 + 6) / 7);
  EXPECT_LT(error / samples, 36) << "mean error per pixel over three channels";
}

// The rotate and palette steps work on a store of the whole picture; a file export
// must give back every store it made.
TEST_F(HeadlessConversion, WholePictureStepsLeaveNoMemoryBehind) {
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", SamplePicture(), In("picture.bmp")), kOk);
  ASSERT_EQ(testkit::RunWriter(env_, "BMP", SixteenColourPicture(), In("sixteen.bmp")), kOk);
  struct Case {
    const char* source;
    Settings settings;
  };
  // A direct-colour destination passes the optimisation by; a direct-colour picture whose
  // colours fit goes over as indices.
  const Case cases[] = {
      {"picture.bmp", {{"BMPPCXOPAL", "ON"}}},
      {"picture.bmp", {{"PCXROT", "90"}}},
      {"picture.bmp", {{"BMPPCXOPAL", "ON"}, {"PCXDEP", "24"}}},
      {"picture.bmp", {{"BMPPCXOPAL", "ON"}, {"PCXDEP", "24"}, {"PCXROT", "90"}}},
      {"sixteen.bmp", {{"BMPPCXOPAL", "ON"}, {"PCXDEP", "8"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.settings.back().first);
    for (const auto& [key, value] : c.settings) env_.Set(key.c_str(), value.c_str());
    // Read while the row's settings are stored, and compared before they are removed, so memory
    // held for the settings themselves cannot look like a leak.
    const uint32_t before = core::MemAllocatedBytes();
    EXPECT_EQ(Run({In(c.source), In("picture.pcx")}).exitStatus, kExitConverted) << ErrText();
    EXPECT_EQ(core::MemAllocatedBytes(), before);
    // A null value takes the key out again. Otherwise a rotation or depth from one row would still
    // act in the next.
    for (const auto& [key, value] : c.settings) env_.Set(key.c_str(), nullptr);
  }
}

// Every pixel twice across and twice down.
Image Doubled(const Image& image) {
  Image out = image;
  out.width = 2 * image.width;
  out.height = 2 * image.height;
  // The copy brought the depth and palette along but only a quarter of the pixels needed, so the
  // buffer has to grow before Set writes into it.
  out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  for (int32_t y = 0; y < out.height; ++y) {
    // Integer division maps columns 0 and 1 to source column 0, columns 2 and 3 to column 1, and
    // so on; rows work the same way.
    for (int32_t x = 0; x < out.width; ++x) out.Set(x, y, image.At(x / 2, y / 2));
  }
  return out;
}

// A quarter turn against the clock: the right column becomes the top row.
Image Turned(const Image& image) {
  Image out = image;
  out.width = image.height;
  out.height = image.width;
  for (int32_t y = 0; y < out.height; ++y) {
    // Row 0 of the result reads the last source column from top to bottom, and its last row reads
    // column 0. For a 3 x 2 picture the result is 2 x 3, and its top left pixel is the source's
    // (2, 0). The pixel count does not change, so the copied buffer is filled completely.
    for (int32_t x = 0; x < out.width; ++x) out.Set(x, y, image.At(image.width - 1 - y, x));
  }
  return out;
}

// Each page of a picture of several goes out in its own colours at the size asked, and
// turned when a turn is asked.
TEST_F(HeadlessConversion, PagesComeOutResizedOrTurned) {
  fs::copy_file(std::string(KRPLS_TEST_DATA) + "/formats/tiff/two_pages_grey.tif", In("pages.tif"));
  // Each page goes to a file of its own, the second one numbered.
  ASSERT_EQ(Run({In("pages.tif"), In("page.bmp")}).exitStatus, kExitConverted) << ErrText();
  // The pages as they come out without any size or turn set. They are the reference from which the
  // expected results are computed.
  std::vector<Image> pages;
  for (const char* name : {"page.bmp", "page2.bmp"}) {
    testkit::ReadResult read;
    ASSERT_EQ(testkit::RunReader(env_, "BMP", testkit::FileInput(In(name)), &read), kOk) << name;
    pages.push_back(read.image);
  }
  // Were the two pages alike, a run that wrote the same page twice or in the wrong order would
  // still pass.
  ASSERT_FALSE(testkit::SamePixels(pages[0], pages[1])) << "the pages cannot be told apart";
  struct Case {
    const char* tag;
    std::vector<std::pair<const char*, const char*>> settings;
    Image (*expected)(const Image&);
    std::vector<const char*> files;
  };
  // One dimension is given and the other has to follow in proportion. The pages are 13 x 7, so a
  // width of 26 or a height of 14 both mean exactly double, which the Doubled picture checks
  // without any rounding.
  const Case cases[] = {
      {"BMP", {{"BMPUNITS", "RIR"}, {"BMPW", "26"}}, Doubled, {"big.bmp", "big2.bmp"}},
      {"PCX", {{"PCXUNITS", "RIR"}, {"PCXH", "14"}}, Doubled, {"big.pcx", "big2.pcx"}},
      {"TIF", {{"TIFUNITS", "RIR"}, {"TIFW", "26"}}, Doubled, {"big.tif", "big2.tif"}},
      {"BMP", {{"BMPROT", "90"}}, Turned, {"turned.bmp", "turned2.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0]);
    for (const auto& [key, value] : c.settings) env_.Set(key, value);
    EXPECT_EQ(Run({In("pages.tif"), In(c.files[0])}).exitStatus, kExitConverted) << ErrText();
    for (const auto& [key, value] : c.settings) env_.Set(key, nullptr);
    // The first file carries the name asked for and the second the same name with a 2, so the
    // position in the list is also the page number in the reference.
    for (size_t page = 0; page < c.files.size(); ++page) {
      const char* name = c.files[page];
      testkit::ReadResult read;
      ASSERT_EQ(testkit::RunReader(env_, c.tag, testkit::FileInput(In(name)), &read), kOk) << name;
      EXPECT_TRUE(testkit::SamePixels(c.expected(pages[page]), read.image)) << name;
    }
  }
}

// --- The program itself ---

using testkit::ProgramPath;
using testkit::RunProgram;

// A drawing cut inside its second record: the program draws its first and says how much
// of the file it read.
TEST(CommandLineProgram, ADrawingCutInsideItsRecordsIsDrawnWithAWarning) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  const Bytes whole =
      testkit::BuildWmf({{formats::wmf::kMoveTo, {1, 1}}, {formats::wmf::kLineTo, {20, 20}}});
  // Taking 8 bytes off the end leaves the file ending inside the second record. The 18-byte header
  // and the 10-byte first record stay whole, which is the 28 bytes that the warning reports.
  const std::string cut = env.temp().WriteFile("cut.wmf", Bytes(whole.begin(), whole.end() - 8));
  std::string output;
  EXPECT_EQ(RunProgram(home, {cut, env.Path("cut.pcx")}, &output), kExitConverted) << output;
  // The whole output is compared, so any further line, or the same warning given twice, fails the
  // test.
  EXPECT_EQ(output, "krpls: " + cut +
                        ": Warning 15 Image:  The picture's data ends early; bytes read: 28 of " +
                        std::to_string(whole.size()) + ".\n");
  EXPECT_TRUE(fs::exists(env.Path("cut.pcx")));
}

// fontconfig and FreeType are loaded by a run that asks for fonts, not by every run; a
// conversion never opens a display, so it loads no X library either.
TEST(CommandLineProgram, LoadsTheFontAndDisplayLibrariesOnlyWhenAskedFor) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  // The samples lie beside the test data, so the path goes up one level from it.
  const std::string samples = std::string(KRPLS_TEST_DATA) + "/../samples/";
  // The dynamic loader names every library it loads.
  testkit::ScopedEnvVar loads("LD_DEBUG", "libs");
  std::string output;
  // A bitmap with no text in it is converted first. The loader's list comes back in the output
  // together with whatever the program says.
  ASSERT_EQ(RunProgram(home, {samples + "krelbo.bmp", env.Path("picture.pcx")}, &output), 0)
      << output;
  EXPECT_EQ(output.find("libfontconfig"), std::string::npos) << "a picture, no text";
  EXPECT_EQ(output.find("libfreetype"), std::string::npos) << "a picture, no text";
  EXPECT_EQ(output.find("libX11"), std::string::npos) << "a conversion, no display";
  EXPECT_EQ(output.find("libXfixes"), std::string::npos) << "a conversion, no display";
  ASSERT_EQ(RunProgram(home, {samples + "plot.p10", env.Path("plot.bmp")}, &output), 0);
  // This run also proves the method: the names do appear when the libraries are loaded, so their
  // absence from the first run is not due to an empty list.
  EXPECT_NE(output.find("libfontconfig"), std::string::npos) << "a drawing with text";
  EXPECT_NE(output.find("libfreetype"), std::string::npos) << "a drawing with text";
  EXPECT_EQ(output.find("libX11"), std::string::npos) << "a conversion, no display";
}

TEST(CommandLineProgram, ConvertsAndExitsWithTheRunsStatus) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  const Image picture = SamplePicture();
  ASSERT_EQ(testkit::RunWriter(env, "BMP", picture, env.Path("Logo.bmp")), kOk);
  (void)env.temp().WriteFile("broken.bmp", Bytes{'B', 'M', 1, 2, 3});
  std::string output;

  // The source is typed with another case than the file on disk and still has to be found. The
  // result is Logo.pcx, which the next run in turn names in lower case.
  EXPECT_EQ(RunProgram(home, {env.Path("Logo.BMP"), env.Path("*.pcx")}, &output), 0) << output;
  // The setting reaches the writer, its '/' keeping the value's case.
  EXPECT_EQ(
      RunProgram(home, {"+bmpflav=os/2", env.Path("logo.pcx"), env.Path("back.bmp")}, &output), 0)
      << output;
  const Bytes back = testkit::ReadFileBytes(env.Path("back.bmp"));
  ASSERT_GT(back.size(), 14u);
  // Byte 14 is the low byte of the size of the header that follows the 14-byte file header: 12 for
  // an OS/2 bitmap, 40 for the usual Windows one. The length check above keeps the index inside
  // the file.
  EXPECT_EQ(back[14], 12) << "not an OS/2 bitmap";
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "BMP", testkit::FileInput(env.Path("back.bmp")), &read), kOk);
  EXPECT_TRUE(testkit::SamePixels(picture, read.image));

  // Five bytes that start like a BMP: the type is accepted by name, and the failure comes from
  // reading the file.
  EXPECT_EQ(RunProgram(home, {env.Path("broken.bmp"), env.Path("*.pcx")}, &output),
            kExitFileFailed);
  EXPECT_NE(output.find(": Error -"), std::string::npos) << output;
  EXPECT_EQ(RunProgram(home, {env.Path("*.gif"), env.Path("*.pcx")}, &output), kExitNoMatch);
  EXPECT_EQ(output, "krpls: Cannot find file " + env.Path("*.gif") + ".\n");
  // With nobody to answer, the question about the missing settings file is printed together with
  // the answer No, and the run ends before it converts anything.
  EXPECT_EQ(RunProgram(home, {"-nowhere", env.Path("*.bmp"), env.Path("*.pcx")}, &output),
            kExitSettingsFile);
  EXPECT_NE(output.find("Cannot open setfile, do you wish to proceed? No"), std::string::npos);
  // By now the directory holds Logo.bmp, back.bmp and broken.bmp, so one fixed destination would
  // have to take several sources, which is refused as wrong usage.
  EXPECT_EQ(RunProgram(home, {env.Path("*.bmp"), env.Path("one.pcx")}, &output), kExitUsage);
  EXPECT_EQ(RunProgram(home, {"--help"}, &output), 0);
  EXPECT_NE(output.find("+KEY=VALUE"), std::string::npos);

  // A run's settings are never written back.
  EXPECT_FALSE(fs::exists(home.path() / "krpls.set"));
}

// A krpls.set that cannot be read never holds the start-up up and is named on stderr;
// the run goes on and leaves it alone.
TEST(CommandLineProgram, UnusableStartupSettingsAreReported) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  ASSERT_EQ(testkit::RunWriter(env, "BMP", SamplePicture(), env.Path("in.bmp")), kOk);
  const fs::path set = home.path() / "krpls.set";
  // Opening a FIFO for reading waits until somebody opens it for writing, and here nobody does. A
  // start-up that simply opened the file would hang.
  ASSERT_EQ(::mkfifo(set.c_str(), 0600), 0);
  std::string output;
  ScopedHome scopedHome(home.path());
  // timeout ends a program that waits for a writer, which then fails the test.
  EXPECT_EQ(testkit::RunTool(
                {"timeout", "60", ProgramPath(), env.Path("in.bmp"), env.Path("out.pcx")}, &output),
            kExitConverted)
      << output;
  EXPECT_NE(output.find(set.string() + ": Error -603:"), std::string::npos) << output;
  EXPECT_NE(output.find("not a regular file"), std::string::npos) << output;
  // The run must not have replaced the pipe with a settings file of its own.
  EXPECT_TRUE(fs::is_fifo(set));
  EXPECT_TRUE(fs::exists(env.Path("out.pcx")));
}

// A 1-bit BMP wider than the stages' coordinates hold.
Bytes WideBilevelBmp(int32_t width) {
  // Rows are padded to whole 32-bit words. 40000 pixels fill 1250 words exactly, which makes 5000
  // bytes.
  const uint32_t row = (static_cast<uint32_t>(width) + 31) / 32 * 4;
  testkit::ByteFixture f;
  // The pixels begin at byte 62: 14 bytes of file header, 40 of picture header and two palette
  // entries of 4 bytes each.
  f.Text("BM").U32Le(62 + row).U32Le(0).U32Le(62);
  f.U32Le(40).I32Le(width).I32Le(1).U16Le(1).U16Le(1).U32Le(0).U32Le(row).U32Le(2835).U32Le(2835);
  f.U32Le(2).U32Le(0).U32Le(0).U32Le(0x00FFFFFF).Fill(0x55, row);
  return f.bytes();
}

// Sizes, settings and paths the program cannot take are refused before anything is
// written, with a text that says what is the case.
TEST(CommandLineProgram, RefusesWhatItCannotTakeAndSaysWhy) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  TempDir work("krpls_cli_refused_");
  TempDir home("krpls_cli_home_");
  const std::string picture = work.Path("picture.bmp");
  fs::copy_file(std::string(KRPLS_TEST_DATA) + "/../samples/krelbo.bmp", picture);
  // 40000 does not fit a signed 16-bit number, whose largest value is 32767. The TIFF case of
  // exactly 32767 earlier in these tests still converts.
  const std::string wide = work.WriteFile("wide.bmp", WideBilevelBmp(40000));
  const std::string directory = work.Path("folder.bmp");
  fs::create_directory(directory);
  const std::string fifo = work.Path("pipe.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = work.Path("out.bmp");
  const std::string tooWide = "Error -1110:  Image too wide.";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  // 65535 and 65536 stand on either side of what 16 bits hold: cut to that size, the second would
  // turn into 0 and could pass for a size that was not given. Both have to be refused by their
  // real value. The file rows tell apart what is refused as a source, with no match, and what
  // fails as a destination.
  const Case cases[] = {
      {"65535 pixels", {"+BMPUNITS=RIR", "+BMPW=65535", "+BMPH=1", picture, out}, kExitFileFailed, tooWide},
      {"65536 pixels", {"+BMPUNITS=RIR", "+BMPW=65536", "+BMPH=1", picture, out}, kExitFileFailed, tooWide},
      {"65535 inches", {"+BMPW=65535", "+BMPH=1", picture, out}, kExitFileFailed, tooWide},
      {"a 1-bit source 40000 wide", {wide, work.Path("out.pcx")}, kExitFileFailed, tooWide},
      {"an unknown unit", {"+BMPUNITS=XYZ", picture, out}, kExitFileFailed,
       "BMPUNITS=XYZ names no size unit (one of: IN, CM, RIR, MULT)"},
      {"a key without a value", {"+BMPW", picture, out}, kExitUsage, "+BMPW is not of the form +KEY=VALUE"},
      {"a value without a key", {"+=1", picture, out}, kExitUsage, "+=1 is not of the form +KEY=VALUE"},
      {"a destination directory", {picture, directory}, kExitFileFailed, "Error -250: "},
      {"a destination directory, said", {picture, directory}, kExitFileFailed, "It is a directory."},
      {"a source directory", {directory, out}, kExitNoMatch, "It is a directory."},
      {"a source FIFO", {fifo, out}, kExitNoMatch, "It is not a regular file."},
      {"a source device", {"/dev/null", out}, kExitNoMatch, "It is not a regular file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string output;
    EXPECT_EQ(RunProgram(home, c.args, &output), c.status) << output;
    EXPECT_NE(output.find(c.text), std::string::npos) << output;
    // Checked after each row, so a refusal that first created or emptied a destination is caught
    // at the row that did it.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(work.Path("out.pcx")));
  }
  // The directory was given as a destination twice and must not have received a file either.
  EXPECT_TRUE(fs::is_empty(directory));

  // A source this user cannot read: run as nobody when the tests run as root.
  const std::string locked = work.Path("locked.bmp");
  fs::copy_file(picture, locked);
  fs::permissions(locked, fs::perms::none);
  // The user "nobody" has to be able to enter this directory. Otherwise the run would fail on the
  // path and not on the file whose permissions are under test.
  fs::permissions(work.path(), fs::perms::all);
  std::vector<std::string> args = {ProgramPath(), locked, out};
  // Root reads a file whatever its permission bits say, so the program has to run as another user
  // for the refusal to happen at all.
  if (::geteuid() == 0) {
    if (!testkit::ToolAvailable("runuser")) GTEST_SKIP() << "runuser is missing: no user who cannot read the source";
    const std::vector<std::string> asNobody = {"runuser", "-u", "nobody", "--", "env",
                                               "KRPLS_HOME=" + work.path().string()};
    // The words go in front of the program's path, so runuser starts env, which sets the settings
    // directory and then starts the program with its own arguments.
    args.insert(args.begin(), asNobody.begin(), asNobody.end());
  }
  std::string output;
  EXPECT_EQ(testkit::RunTool(args, &output), kExitFileFailed) << output;
  EXPECT_NE(output.find("Error -205"), std::string::npos) << output;
  EXPECT_NE(output.find("Permission denied."), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(out));
}

// Each sample is converted to another format and back, and the second result must equal the
// shipped file in every byte. This is stricter than equal pixels, as headers, padding and palette
// order count too.
TEST(CommandLineProgram, ShippedSamplesComeBackByteForByte) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  TempDir out("krpls_cli_samples_");
  TempDir home("krpls_cli_home_");
  const std::pair<const char*, const char*> samples[] = {
      {"krelbo.bmp", "pcx"}, {"krelbo8.pcx", "bmp"}, {"krelbo1.bmp", "pcx"}};
  for (const auto& [name, through] : samples) {
    SCOPED_TRACE(name);
    const std::string sample = std::string(KRPLS_TEST_DATA) + "/../samples/" + name;
    // The name in between keeps the sample's stem and takes the other extension, so krelbo.bmp
    // passes through krelbo.pcx. The three stems differ, so no sample overwrites the files of
    // another.
    const std::string between = out.Path(fs::path(name).stem().string() + "." + through);
    std::string output;
    ASSERT_EQ(RunProgram(home, {sample, between}, &output), 0) << output;
    ASSERT_EQ(RunProgram(home, {between, out.Path(name)}, &output), 0) << output;
    const Bytes original = testkit::ReadFileBytes(sample);
    // Guards the comparison below, which two empty results would also satisfy.
    EXPECT_FALSE(original.empty());
    EXPECT_EQ(testkit::ReadFileBytes(out.Path(name)), original);
  }
}

}  // namespace
}  // namespace krpls::app
