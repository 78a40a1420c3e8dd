// The command line: a settings file, settings and format overrides for this run, then a
// source file or pattern converted to a destination file or pattern. The program's own
// arguments, a second instance's command line and the Command dialog all come here;
// what differs between them (a window or none) is behind CommandLineHost.
//
// Grammar (keywords compared without case):
//   -NAME         settings file, ".SET" appended when NAME has no '.'; only the first
//                 one counts
//   +KEY=VALUE    a setting; KEY is upper-cased, VALUE is kept as typed
//   /TAG          read and write files with the preceding argument's extension as format
//                 TAG; only for a TAG of 1 to 4 letters or digits that names no existing
//                 file, else the argument is a path
//   SOURCE        the first other argument: a file, or a pattern with '*' and '?' that
//                 the program matches itself, without case, in the pattern's directory
//   DEST          the second other argument: a file name, a name pattern ("*.bmp",
//                 "A?K*.pcx") or PRN; more other arguments are refused
//   UNLOAD        last argument (any one character may lead): close when done
//   BROWSER       then, last argument: browser mode for opened files
// "wowexec.exe" as first argument and "krpls" or "krpls.exe" right after it are skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result_codes.h"
#include "engine/format_catalogue.h"
#include "engine/page_commits.h"
#include "engine/request_queue.h"
#include "view/app_utils.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {
struct Document;
struct ViewRequest;
}  // namespace krpls::engine

namespace krpls::app {

// Exit statuses of a command-line run.
inline constexpr int kExitConverted = 0;     // every file converted (or there was none to do)
inline constexpr int kExitFileFailed = 1;    // a file did not convert, or start-up failed
inline constexpr int kExitCancelled = 2;     // the user stopped the run (-1011)
inline constexpr int kExitNoMatch = 3;       // the source matched no file (-202)
inline constexpr int kExitSettingsFile = 4;  // the settings file could not be read
inline constexpr int kExitUsage = 64;        // the command line cannot be run as given

// The answer IDNO, which the run returns after declining to go on without its settings
// file.
inline constexpr Result kAnswerNo = 7;

// Strings of the command line and its conversions.
inline constexpr uint16_t kStrErrorCreatingImage = 11060;  // "Error %d creating image."
inline constexpr uint16_t kStrErrorWritingImage = 11079;   // "Error %d writing image."
inline constexpr uint16_t kStrCannotFindFile = 11081;      // "Cannot find file %s."
inline constexpr uint16_t kStrCannotOpenSetFile = 12069;

inline constexpr char kPrinterDestination[] = "PRN";
inline constexpr char kSettingsFileExtension[] = ".SET";
inline constexpr size_t kFormatOverrideMaxChars = 4;

// --- The grammar ---

struct CommandArguments {
  bool unloadRequested = false;
  bool browserMode = false;
  // The first "-" argument with ".SET" appended when its name has no '.'.
  std::optional<std::string> settingsFile;
  // Every "+KEY=VALUE", in order, the key upper-cased, the value as typed ("+KEY" without
  // '=' is left out).
  std::vector<std::pair<std::string, std::string>> settings;
  // The "+" arguments that are no KEY=VALUE (no '=', or nothing before it), as typed.
  std::vector<std::string> malformedSettings;
  // "ALIAS_" + TAG + "_" + extension, upper-cased, for every "/TAG" whose preceding
  // argument has an extension of at most 4 characters.
  std::vector<std::string> aliasKeys;
  // The other arguments in order: the source, then the destination. Empty arguments
  // (left by splitting a typed line) are dropped.
  std::vector<std::string> files;

  [[nodiscard]] const std::string* source() const { return files.empty() ? nullptr : &files[0]; }
  [[nodiscard]] const std::string* destination() const {
    return files.size() < 2 ? nullptr : &files.back();
  }
};

// Whether a path names something in the file system; "/TAG" is an override only when it
// does not.
using PathExistsFn = bool (*)(const char* path);
[[nodiscard]] bool PathExists(const char* path);

// Reads argv (element 0 is the program or empty and never an argument). Nothing is
// stored or looked up except through exists.
[[nodiscard]] CommandArguments ParseCommandArguments(std::span<const char* const> argv,
                                                     PathExistsFn exists = PathExists);

// The words of a typed command line as an argument vector: empty for an empty text;
// otherwise element 0 empty and then the texts between runs of blanks, so that there are
// (number of blank runs + 2) elements (a leading run gives an empty first word, a
// trailing run an empty last word).
[[nodiscard]] std::vector<std::string> SplitCommandWords(std::string_view text);

// The refusal of a batch that would give two sources one destination or write over a
// source, also through the numbered files of later pages (severalPages(i): whether source
// i has more than one page, asked only where its page names meet another name); empty
// when the destinations are sound.
[[nodiscard]] std::string CheckDestinations(const std::vector<std::string>& sources,
                                            const std::vector<std::string>& destinations,
                                            const std::function<bool(size_t)>& severalPages);

// 1 for the codes after which a batch stops: -1011, -1001, -703, -702, -254, -251 and
// -228; else 0.
[[nodiscard]] int IsSilentError(Result code);

// --- Names ---

// DOS wildcards on a final name: '*' any run of characters, '?' any one character,
// letters without case. A pattern ending in ".*" also matches a name without '.'.
[[nodiscard]] bool MatchesNamePattern(std::string_view pattern, std::string_view name);

// The files a source argument stands for, sorted by name: its directory part as typed
// followed by each matching name. A name without wildcards is the file itself when it
// exists as written, else the first file of its directory with that name in another
// case. Only regular files match; names starting with '.' match only a pattern that
// does too. Empty when nothing matches.
[[nodiscard]] std::vector<std::string> FindSourceFiles(const std::string& source);

// Destination names and error texts are shared with the frame (view/app_utils.h).
using view::ErrorCodeText;
using view::ExpandNamePattern;
using view::MakeDestinationPath;

// --- Running it ---

// What a command line needs from the program around it.
class CommandLineHost {
 public:
  virtual ~CommandLineHost() = default;

  // The question 12069 "Cannot open setfile, do you wish to proceed?" for name; true
  // goes on without it.
  virtual bool ProceedWithoutSettingsFile(const std::string& name) = 0;
  // ALIAS_ keys were stored in the settings: the format catalogues are built again.
  virtual void FormatAliasesChanged() = 0;
  // A text for the status line (the source that matched nothing, a refused command line).
  virtual void ShowStatus(const std::string& text) = 0;
  // Whether files can be opened for viewing or printed (a source without destination, or
  // the destination PRN).
  [[nodiscard]] virtual bool CanShowFiles() const = 0;
  // One file of the batch; each reports its own errors and returns the code.
  [[nodiscard]] virtual Result ConvertFile(const std::string& sourcePath,
                                           const std::string& destPath) = 0;
  [[nodiscard]] virtual Result OpenFile(const std::string& sourcePath, bool browserMode) = 0;
  [[nodiscard]] virtual Result PrintFile(const std::string& sourcePath) = 0;
  // Whether converting the source to destPath writes more than one page (the later ones
  // to numbered files); a source that cannot be opened has one.
  [[nodiscard]] virtual bool HasSeveralPages(const std::string& sourcePath,
                                             const std::string& destPath) = 0;
  // After the batch: waits for destinations still going in place, reports those that
  // failed and returns how many files ConvertFile had answered 0 for failed so.
  [[nodiscard]] virtual int FinishConversions() { return 0; }
};

struct CommandLineOutcome {
  int exitStatus = kExitConverted;
  // 0 when there was nothing to do, kAnswerNo after the settings file question, else
  // the last result of the batch (-202 when the source matched nothing).
  Result lastResult = kOk;
  bool nothingToDo = false;  // no source was given
  bool settingsFileLoaded = false;
  bool unloadRequested = false;
  std::optional<bool> memCheck;  // set by MEMCHECK=ON or OFF
  int converted = 0;             // files that ended with 0
  int failed = 0;
};

// Runs argv against the settings: loads the settings file (asking the host when it
// cannot be read), stores the settings and format aliases in the settings list itself,
// then converts (or opens, or prints) every file the source matches, in name order. A
// flavour setting the destination's list does not know ("+TIFFLAV=...", engine/
// flavour_lists.h) stops the run before the first file (kExitFileFailed, -1018); a TIFF
// flavour name also sets TIFTYPE unless the command line gives it.
// Before the first file, a command line that names several sources, gives several files
// one destination, or would write over one of its sources (also with the numbered files
// of a source's later pages) is refused (kExitUsage). The
// batch stops after a file that ended with a silent error (IsSilentError); any other
// failure counts and the batch goes on.
[[nodiscard]] CommandLineOutcome RunCommandLine(std::span<const char* const> argv,
                                                core::TagList* settings, CommandLineHost& host);

// --- One file ---

// How a conversion tells its caller what went wrong.
class ConversionReporter {
 public:
  virtual ~ConversionReporter() = default;
  // A warning the conversion raised; text is the string table's, or empty.
  virtual void Notice(const std::string& name, int code, std::string_view text) = 0;
  // A failure other than -1011, with the string for codes that have no text of their own.
  virtual void Failure(const std::string& name, Result code, uint16_t fallbackId) = 0;
  // A failure already put into words.
  virtual void FailureText(const std::string& name, const std::string& text) = 0;
};

// What one conversion uses. The catalogues are built from the settings when they are
// empty; the request, when given, carries the settings to the export (else one is made).
struct FileConversion {
  core::TagList* settings = nullptr;
  engine::FormatCatalogueState* catalogues = nullptr;
  engine::ProgressFn progress = nullptr;
  engine::ViewRequest* request = nullptr;
  ConversionReporter* reporter = nullptr;
};

// The one conversion of a source file to a destination file, for the batch and the
// frame's Convert alike: the formats from the extensions through the ALIAS_ settings,
// checked against the catalogues (unless SKIPVERIFY=ON), the flavour checked, the source
// opened through the process-wide document list and exported with the settings. Every
// warning and failure goes to the reporter; returns the code.
[[nodiscard]] Result ConvertSourceFile(const FileConversion& job, const std::string& sourcePath,
                                       const std::string& destPath);
// The format tag a file is read (destination false) or written as.
[[nodiscard]] std::string FormatTagOfFile(const core::TagList* settings, const std::string& path,
                                          bool destination);
// Whether converting the source to destPath writes more than one page.
[[nodiscard]] bool SourceHasSeveralPages(const core::TagList* settings,
                                         engine::ProgressFn progress,
                                         const std::string& sourcePath,
                                         const std::string& destPath);
using engine::FreeFormatCatalogues;

// Conversions without a window: each file is opened with OpenDocument and written with
// ExportDocument through the process-wide document list; the settings are the option
// list. Every warning, error and status text goes to `err` as "krpls: NAME: TEXT" (the
// text as the string table has it); the settings file question is answered No and logged.
class HeadlessCommandLineHost final : public CommandLineHost {
 public:
  HeadlessCommandLineHost(core::TagList* settings, engine::ProgressFn progress, std::FILE* err);
  ~HeadlessCommandLineHost() override;
  HeadlessCommandLineHost(const HeadlessCommandLineHost&) = delete;
  HeadlessCommandLineHost& operator=(const HeadlessCommandLineHost&) = delete;

  bool ProceedWithoutSettingsFile(const std::string& name) override;
  void FormatAliasesChanged() override;
  void ShowStatus(const std::string& text) override;
  [[nodiscard]] bool CanShowFiles() const override { return false; }
  [[nodiscard]] Result ConvertFile(const std::string& sourcePath,
                                   const std::string& destPath) override;
  [[nodiscard]] Result OpenFile(const std::string& sourcePath, bool browserMode) override;
  [[nodiscard]] Result PrintFile(const std::string& sourcePath) override;
  [[nodiscard]] bool HasSeveralPages(const std::string& sourcePath,
                                     const std::string& destPath) override;
  [[nodiscard]] int FinishConversions() override;

 private:
  class Reporter;
  // Reports the commits that failed since the last call, against their sources.
  void ReportLateFailures();

  core::TagList* settings_;
  engine::ProgressFn progress_;
  std::FILE* err_;
  engine::FormatCatalogueState catalogues_{};
  std::unique_ptr<Reporter> reporter_;
  // From the second file of a batch on, destinations go in place here.
  std::unique_ptr<engine::PageCommits> commits_;
  int conversions_ = 0;
  int lateFailures_ = 0;
};

}  // namespace krpls::app
