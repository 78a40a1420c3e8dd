#include "app/command_line.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "core/files.h"
#include "core/setfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/filter_driver.h"
#include "engine/flavour_lists.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/page_files.h"
#include "engine/plan_steps.h"
#include "engine/string_list.h"
#include "platform/dirs.h"
#include "resources/string_table.h"
#include "view/app_utils.h"

namespace krpls::app {
namespace {

constexpr char kMemCheckKey[] = "MEMCHECK";
constexpr char kSkipVerifyKey[] = "SKIPVERIFY";
constexpr char kRasterToVectorKey[] = "R2V";
constexpr char kOn[] = "ON";
constexpr char kOff[] = "OFF";
constexpr char kAliasValue[] = "1";
// Notices are posted with flags 1 or 2; a batch run shows them all.
constexpr int16_t kEveryNotice = 3;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (core::FoldAscii(a[i]) != core::FoldAscii(b[i])) return false;
  }
  return true;
}

std::string UpperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = core::FoldAscii(c);
  return out;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The keyword itself, or any one character followed by it ("-UNLOAD", "/BROWSER").
bool IsTrailingKeyword(std::string_view arg, std::string_view keyword) {
  if (EqualsNoCase(arg, keyword)) return true;
  return arg.size() == keyword.size() + 1 && EqualsNoCase(arg.substr(1), keyword);
}

using view::FinalNameOf;
using view::NameParts;
using view::ReplaceFirstMarker;
using view::SplitNameAtDot;

std::string SettingsFileName(std::string_view name) {
  std::string out(name);
  if (FinalNameOf(name).find('.') == std::string_view::npos) out += kSettingsFileExtension;
  return out;
}

// The text after '+': KEY=VALUE with the key upper-cased. The value stays as typed: flavour
// names, paths and the texts a flavour writes into a file keep their case, and the
// keywords among values are compared without case where they are read.
void AddSetting(CommandArguments& out, std::string_view text) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    out.malformedSettings.push_back("+" + std::string(text));
    return;
  }
  out.settings.emplace_back(UpperCased(text.substr(0, equals)),
                            std::string(text.substr(equals + 1)));
}

bool IsFormatOverride(const char* arg, PathExistsFn exists) {
  std::string_view text(arg);
  if (text.size() < 2 || text.size() > kFormatOverrideMaxChars + 1 || text[0] != '/') return false;
  if (!std::all_of(text.begin() + 1, text.end(), IsAsciiAlnum)) return false;
  return !exists(arg);
}

void AddAlias(CommandArguments& out, std::string_view preceding, std::string_view tag) {
  NameParts parts = SplitNameAtDot(FinalNameOf(preceding));
  // A name without an extension stands for every such name.
  if (parts.extension.size() > kFormatOverrideMaxChars) return;
  out.aliasKeys.push_back(UpperCased(std::string(engine::kFormatAliasPrefix) + std::string(tag) +
                                     "_" + std::string(parts.extension)));
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// What keeps a conversion from a path that exists, as a sentence to follow an error's
// text: a directory, something else than a regular file, or (for a source) a file this
// user cannot read. A read-only destination is no problem: the temp file beside it
// replaces it. Empty when none of these holds.
std::string PathProblem(const std::string& path, bool source) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return " It is a directory.";
  if (!S_ISREG(info.st_mode)) return " It is not a regular file.";
  if (source && ::access(path.c_str(), R_OK) != 0 && errno == EACCES) return " Permission denied.";
  return {};
}

// The names of a directory that pass the filter, sorted.
template <typename Filter>
std::vector<std::string> ListDirectory(const std::string& directory, Filter&& keep) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (keep(std::string_view(entry->d_name))) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The path as written, else the first name of its directory equal to it without case.
std::string FindFileAnyCase(const std::string& path) {
  if (IsRegularFile(path)) return path;
  std::string directory = core::SplitPathDirectory(path);
  std::string_view name = std::string_view(path).substr(directory.size());
  if (name.empty()) return {};
  for (const std::string& found : ListDirectory(
           directory, [&](std::string_view entry) { return EqualsNoCase(entry, name); })) {
    if (IsRegularFile(directory + found)) return directory + found;
  }
  return {};
}

std::string WithSeparator(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

// As typed; then, for a bare name, in the program's directory and the Windows directory.
std::string FindSettingsFile(const std::string& name) {
  std::string found = FindFileAnyCase(name);
  if (!found.empty() || !core::SplitPathDirectory(name).empty()) return found;
  for (const std::string& directory :
       {platform::ProgramDirectory(), platform::WindowsDirectory()}) {
    if (directory.empty()) continue;
    found = FindFileAnyCase(WithSeparator(directory) + name);
    if (!found.empty()) return found;
  }
  return {};
}

// The first "%d" or "%s" of text replaced by value.

// The same file for both paths: canonical where they exist, lexical beyond.
std::string ComparablePath(const std::string& path) {
  std::error_code error;
  // Absolute first: a relative name that does not exist would stay relative.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) return absolute.string();
  return canonical.string();
}

}  // namespace

// Refuses a batch that would give two sources one destination or write over a source,
// also through the numbered files the later pages of a source go to: a page name that is
// a source or another file of the batch. severalPages(i) tells whether source i has more
// than one page; it is asked only for a source whose page names meet another name.
// The text of the refusal, or empty.
std::string CheckDestinations(const std::vector<std::string>& sources,
                              const std::vector<std::string>& destinations,
                              const std::function<bool(size_t)>& severalPages) {
  std::map<std::string, size_t> sourceOf;
  for (size_t i = 0; i < sources.size(); ++i) sourceOf.emplace(ComparablePath(sources[i]), i);
  std::map<std::string, size_t> destinationOf;
  for (size_t i = 0; i < destinations.size(); ++i) {
    std::string key = ComparablePath(destinations[i]);
    if (auto source = sourceOf.find(key); source != sourceOf.end()) {
      return destinations[i] + " would be written over the source file " + sources[source->second] +
             "; nothing was converted";
    }
    auto [other, added] = destinationOf.emplace(key, i);
    if (!added) {
      return sources[other->second] + " and " + sources[i] + " would both be written to " +
             destinations[i] +
             "; give a destination pattern such as '*.bmp'; nothing was converted";
    }
  }
  // Later pages go to the names NextNumberedFileName makes from the destination; whether
  // a source has several pages is asked once, and only where its page names meet another.
  std::map<size_t, bool> several;
  auto hasPages = [&](size_t i) {
    auto [known, added] = several.emplace(i, false);
    if (added) known->second = severalPages(i);
    return known->second;
  };
  auto laterPage = [&](size_t i, const std::string& name) {
    return "a later page of " + sources[i] + " would be written to " + name +
           "; nothing was converted";
  };
  // The names in key order, each indexed once, so the batch is checked in n log n.
  std::vector<std::string> sourceKeys, destinationKeys;
  std::vector<size_t> sourceIndex, destinationIndex;
  for (const auto& [name, j] : sourceOf) {
    sourceKeys.push_back(name);
    sourceIndex.push_back(j);
  }
  for (const auto& [name, j] : destinationOf) {
    destinationKeys.push_back(name);
    destinationIndex.push_back(j);
  }
  const core::LaterNumberedNames laterSources(std::move(sourceKeys));
  const core::LaterNumberedNames laterDestinations(std::move(destinationKeys));
  std::map<std::string, std::vector<size_t>> series;
  for (const auto& [destination, i] : destinationOf) {
    // A name is never later than itself, so the destination's own entry never answers.
    const std::ptrdiff_t source = laterSources.FirstLater(destination);
    if (source >= 0 && hasPages(i)) {
      return laterPage(i, sources[sourceIndex[static_cast<size_t>(source)]] + ", the source file");
    }
    if (const std::ptrdiff_t other = laterDestinations.FirstLater(destination);
        other >= 0 && hasPages(i)) {
      const size_t j = destinationIndex[static_cast<size_t>(other)];
      return laterPage(i, destinations[j] + ", the destination of " + sources[j]);
    }
    series[core::NumberedFileSeries(destination)].push_back(i);
  }
  // Two sources of several pages whose names count up alike meet at some page.
  for (const auto& [key, members] : series) {
    std::vector<size_t> paged;
    for (size_t i : members) {
      if (members.size() > 1 && hasPages(i)) paged.push_back(i);
    }
    if (paged.size() > 1) {
      return "later pages of " + sources[paged[0]] + " and " + sources[paged[1]] +
             " would be written to the same numbered files; nothing was converted";
    }
  }
  return {};
}

namespace {

// The refusals that need no file: several sources, or a window that is not there.
std::string CheckArguments(const CommandArguments& args, const CommandLineHost& host) {
  if (!args.malformedSettings.empty()) {
    return "setting " + args.malformedSettings[0] + " is not of the form +KEY=VALUE";
  }
  if (args.files.size() > 2) {
    return "more than one source file given (" + args.files[0] + ", " + args.files[1] +
           ", ...): quote a pattern so that the shell leaves it alone, as in '*.pcx'";
  }
  if (!args.source() || host.CanShowFiles()) return {};
  if (!args.destination()) return "no destination given for " + *args.source();
  if (EqualsNoCase(*args.destination(), kPrinterDestination)) {
    return "printing needs the program's window";
  }
  return {};
}

// Replaces the settings with those of the settings file; 0 or the load's error. The file
// is read into a list of its own, so one that fails half way leaves the settings as they
// were, and a frame that goes on without it cannot save a half-loaded list later.
Result LoadSettingsFile(const std::string& name, core::TagList* settings) {
  std::string path = FindSettingsFile(name);
  if (path.empty()) return kErrSetFileOpen;
  return core::ReplaceFromSetFile(settings, path.c_str());
}

// Stores the "+" settings and the aliases in the settings list itself. 0 or SetTag's error.
Result StoreSettings(const CommandArguments& args, core::TagList* settings, CommandLineHost& host,
                     CommandLineOutcome& outcome) {
  for (const auto& [key, value] : args.settings) {
    if (Result result = core::SetTagLocal(settings, key.c_str(), value.c_str()); result != kOk) {
      return result;
    }
    if (key == kMemCheckKey && EqualsNoCase(value, kOn)) outcome.memCheck = true;
    if (key == kMemCheckKey && EqualsNoCase(value, kOff)) outcome.memCheck = false;
  }
  for (const std::string& key : args.aliasKeys) {
    if (Result result = core::SetTagLocal(settings, key.c_str(), kAliasValue); result != kOk) {
      return result;
    }
  }
  if (!args.aliasKeys.empty()) host.FormatAliasesChanged();
  return kOk;
}

// More names than this are left out of a message (the TIFF flavours are listed in the
// README instead).
constexpr int32_t kFlavourNamesShown = 8;
constexpr std::string_view kUnitsSuffix = "UNITS";

std::string UnknownFlavourText(const engine::FlavourList& list, const char* value) {
  std::string text =
      std::string(list.key) + "=" + (value ? value : "") + " names no " + list.tag + " flavour";
  std::string names = engine::FlavourNamesForMessage(list, kFlavourNamesShown);
  text += names.empty() ? " (see \"Settings\" in README.md)" : " (one of: " + names + ")";
  return text + "; error " + std::to_string(kErrBadTagCombination);
}

// A flavour named on the command line is checked before anything is converted; a TIFF
// flavour's name also sets its string, as the options dialog stores both, unless the
// command line gives the string too. false (after telling the host) for an unknown name.
bool ApplyFlavourNames(const CommandArguments& args, core::TagList* settings, CommandLineHost& host,
                       CommandLineOutcome& outcome) {
  auto given = [&](const char* key) {
    return std::any_of(args.settings.begin(), args.settings.end(),
                       [&](const auto& setting) { return setting.first == key; });
  };
  for (const auto& [key, value] : args.settings) {
    // A size in units the writer does not know would be taken as inches without a word.
    if (key.size() > kUnitsSuffix.size() && key.ends_with(kUnitsSuffix) && !value.empty() &&
        engine::SizeUnitIndex(value.c_str()) < 0) {
      std::string names;
      for (const char* name : engine::kSizeUnitNames) names += std::string(names.empty() ? "" : ", ") + name;
      host.ShowStatus(key + "=" + value + " names no size unit (one of: " + names + "); error " +
                      std::to_string(kErrBadTagCombination));
      outcome.lastResult = kErrBadTagCombination;
      outcome.exitStatus = kExitFileFailed;
      return false;
    }
    const engine::FlavourList* list = engine::FindFlavourListByKey(key);
    if (!list || value.empty() || (list->typeKey && given(list->typeKey))) continue;
    std::optional<std::string> flavour = engine::FlavourOfName(*list, settings, value.c_str());
    Result result = flavour ? kOk : kErrBadTagCombination;
    if (flavour && list->typeKey) {
      result = core::SetTagLocal(settings, list->typeKey, flavour->c_str());
    }
    if (result == kOk) continue;
    host.ShowStatus(flavour ? ErrorCodeText(result, kStrErrorCreatingImage)
                            : UnknownFlavourText(*list, value.c_str()));
    outcome.lastResult = result;
    outcome.exitStatus = kExitFileFailed;
    return false;
  }
  return true;
}

// Fax type tags, at the places of the fax products; the catalogue lists them all as FAX.
constexpr uint16_t kFaxTypeTags = 14500;
constexpr char kFaxCatalogueTag[] = "FAX";
// Formats the catalogues do not list, reached by their tags alone, and the entry that
// stands for them: the fax formats without a fax product, and the DIB destination (a
// metafile holding the picture as one DIB).
struct TagOnlyFormat {
  const char* tag;
  const char* listedAs;
};
constexpr TagOnlyFormat kTagOnlyFormats[] = {{"CAN", "FAX"}, {"TBF", "FAX"}, {"DIB", "WMF"}};

const char* ListedAs(const char* tag) {
  if (engine::FindInStringList(kFaxTypeTags, tag) >= 0) return kFaxCatalogueTag;
  for (const TagOnlyFormat& format : kTagOnlyFormats) {
    if (EqualsNoCase(format.tag, tag)) return format.listedAs;
  }
  return nullptr;
}

// The catalogue entry of a format: its tag's own, else that of another name of its table
// entry, else FAX's for a fax type or the stand-in of a format reached by tag alone; NULL
// when the catalogue lists none.
const engine::FormatCatalogueEntry* CatalogueEntry(const engine::FormatCatalogueEntry* entries,
                                                   int32_t count, const std::string& tag,
                                                   const engine::FilterTableEntry* tableEntry) {
  auto find = [&](const char* name) -> const engine::FormatCatalogueEntry* {
    for (int32_t i = 0; i < count; ++i) {
      if (core::StrCmpNoCase(entries[i].tag, name) == 0) return &entries[i];
    }
    return nullptr;
  };
  if (const engine::FormatCatalogueEntry* own = find(tag.c_str())) return own;
  for (const char* const* alias = tableEntry ? tableEntry->aliases : nullptr; alias && *alias;
       ++alias) {
    if (const engine::FormatCatalogueEntry* other = find(*alias)) return other;
  }
  if (!tableEntry) return nullptr;
  const char* listedAs = ListedAs(tag.c_str());
  for (const char* const* alias = tableEntry->aliases; alias && *alias && !listedAs; ++alias) {
    listedAs = ListedAs(*alias);
  }
  return listedAs ? find(listedAs) : nullptr;
}

void RunBatch(const CommandArguments& args, const std::vector<std::string>& sources,
              const std::vector<std::string>& destinations, CommandLineHost& host,
              CommandLineOutcome& outcome) {
  const std::string* destination = args.destination();
  bool printing = destination && EqualsNoCase(*destination, kPrinterDestination);
  bool cancelled = false;
  for (size_t i = 0; i < sources.size(); ++i) {
    Result result;
    bool stop;
    if (!destination) {
      result = host.OpenFile(sources[i], args.browserMode);
      stop = result == kErrUserAbort || result == kErrTooManyImages;
    } else if (printing) {
      result = host.PrintFile(sources[i]);
      stop = IsSilentError(result) != 0;
    } else {
      result = host.ConvertFile(sources[i], destinations[i]);
      stop = IsSilentError(result) != 0;
    }
    outcome.lastResult = result;
    if (result == kOk) {
      ++outcome.converted;
    } else {
      ++outcome.failed;
    }
    cancelled = cancelled || result == kErrUserAbort;
    if (stop) break;
  }
  // Files whose destination failed to go in place after ConvertFile answered.
  if (const int late = host.FinishConversions(); late > 0) {
    outcome.converted -= late;
    outcome.failed += late;
  }
  if (cancelled) {
    outcome.exitStatus = kExitCancelled;
  } else if (outcome.failed > 0) {
    outcome.exitStatus = kExitFileFailed;
  }
}

}  // namespace

bool PathExists(const char* path) {
  struct stat info {};
  return path && ::lstat(path, &info) == 0;
}

CommandArguments ParseCommandArguments(std::span<const char* const> argv, PathExistsFn exists) {
  CommandArguments out;
  auto arg = [&](size_t i) { return std::string_view(argv[i] ? argv[i] : ""); };
  size_t first = 1;
  if (argv.size() > 1 && EqualsNoCase(arg(1), "wowexec.exe")) first = 2;
  if (first < argv.size() &&
      (EqualsNoCase(arg(first), "krpls") || EqualsNoCase(arg(first), "krpls.exe"))) {
    ++first;
  }
  size_t end = argv.size();
  if (first >= end) return out;
  if (IsTrailingKeyword(arg(end - 1), "UNLOAD")) {
    out.unloadRequested = true;
    --end;
  }
  if (end > first && IsTrailingKeyword(arg(end - 1), "BROWSER")) {
    out.browserMode = true;
    --end;
  }
  for (size_t i = first; i < end; ++i) {
    std::string_view text = arg(i);
    if (text.empty()) continue;
    if (text[0] == '-') {
      if (!out.settingsFile) out.settingsFile = SettingsFileName(text.substr(1));
    } else if (text[0] == '+') {
      AddSetting(out, text.substr(1));
    } else if (IsFormatOverride(argv[i], exists)) {
      if (i > first) AddAlias(out, arg(i - 1), text.substr(1));
    } else {
      out.files.emplace_back(text);
    }
  }
  return out;
}

std::vector<std::string> SplitCommandWords(std::string_view text) {
  std::vector<std::string> words;
  if (text.empty()) return words;
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  words.emplace_back();
  words.emplace_back();
  for (size_t i = 0; i < text.size();) {
    if (!isBlank(text[i])) {
      words.back() += text[i++];
      continue;
    }
    while (i < text.size() && isBlank(text[i])) ++i;
    words.emplace_back();
  }
  return words;
}

int IsSilentError(Result code) {
  switch (code) {
    case kErrUserAbort:
    case kErrOpenDestination:
    case kErrDriveNotReady:
    case kErrPathMissing:
    case kErrShortWrite:
    case kErrWrite:
    case kErrNoSpace:
      return 1;
    default:
      return 0;
  }
}

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    pattern.remove_suffix(2);
  }
  // Backtracking to the last '*' is enough: a later '*' can only match more.
  size_t p = 0;
  size_t n = 0;
  size_t starPattern = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || core::FoldAscii(pattern[p]) == core::FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> FindSourceFiles(const std::string& source) {
  std::string directory = core::SplitPathDirectory(source);
  std::string_view pattern = std::string_view(source).substr(directory.size());
  if (pattern.empty()) return {};
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    std::string found = FindFileAnyCase(source);
    if (found.empty()) return {};
    return {found};
  }
  bool hidden = pattern[0] == '.';
  std::vector<std::string> files;
  for (const std::string& name : ListDirectory(directory, [&](std::string_view entry) {
         return (hidden || entry[0] != '.') && MatchesNamePattern(pattern, entry);
       })) {
    if (IsRegularFile(directory + name)) files.push_back(directory + name);
  }
  return files;
}

CommandLineOutcome RunCommandLine(std::span<const char* const> argv, core::TagList* settings,
                                  CommandLineHost& host) {
  CommandLineOutcome outcome;
  CommandArguments args = ParseCommandArguments(argv);
  outcome.unloadRequested = args.unloadRequested;
  if (std::string refusal = CheckArguments(args, host); !refusal.empty()) {
    host.ShowStatus(refusal);
    outcome.exitStatus = kExitUsage;
    return outcome;
  }

  if (args.settingsFile) {
    if (LoadSettingsFile(*args.settingsFile, settings) == kOk) {
      outcome.settingsFileLoaded = true;
    } else if (!host.ProceedWithoutSettingsFile(*args.settingsFile)) {
      outcome.lastResult = kAnswerNo;
      outcome.exitStatus = kExitSettingsFile;
      return outcome;
    }
  }
  if (Result result = StoreSettings(args, settings, host, outcome); result != kOk) {
    host.ShowStatus(ErrorCodeText(result, kStrErrorCreatingImage));
    outcome.lastResult = result;
    outcome.exitStatus = kExitFileFailed;
    return outcome;
  }
  if (!ApplyFlavourNames(args, settings, host, outcome)) return outcome;
  if (outcome.settingsFileLoaded) {
    const char* memCheck = core::GetTag(settings, kMemCheckKey);
    outcome.memCheck = memCheck && core::StrCmpNoCase(memCheck, kOn) == 0;
  }

  const std::string* source = args.source();
  if (!source) {
    outcome.nothingToDo = true;
    return outcome;
  }
  std::vector<std::string> sources = FindSourceFiles(*source);
  if (sources.empty()) {
    host.ShowStatus(ReplaceFirstMarker(resources::LoadString(kStrCannotFindFile), "%s", *source) +
                    PathProblem(*source, true));
    outcome.lastResult = kErrFileNotFound;
    outcome.exitStatus = kExitNoMatch;
    return outcome;
  }

  std::vector<std::string> destinations;
  const std::string* destination = args.destination();
  if (destination && !EqualsNoCase(*destination, kPrinterDestination)) {
    for (const std::string& path : sources) {
      destinations.push_back(MakeDestinationPath(*destination, path));
    }
    auto severalPages = [&](size_t i) { return host.HasSeveralPages(sources[i], destinations[i]); };
    if (std::string refusal = CheckDestinations(sources, destinations, severalPages);
        !refusal.empty()) {
      host.ShowStatus(refusal);
      outcome.exitStatus = kExitUsage;
      return outcome;
    }
  }
  RunBatch(args, sources, destinations, host, outcome);
  return outcome;
}

// --- One file ---

namespace {

bool BuildCatalogues(core::TagList* settings, engine::FormatCatalogueState& state) {
  if (state.sourceFormats && state.destFormats) return true;
  return engine::RebuildFormatCatalogues(state, settings);
}

// The source's format must be a source format and the destination's a destination
// format that can take the source (a raster source goes to a vector-only format only
// with R2V=ON); SKIPVERIFY=ON leaves the choice to the engine. A format is found in a
// catalogue under any name of its table entry (CG3 is listed as FAX).
Result CheckFormats(const FileConversion& job, const std::string& sourceTag,
                    const std::string& destTag) {
  core::TagList* settings = job.settings;
  const char* skip = core::GetTag(settings, kSkipVerifyKey);
  if (skip && core::StrCmpNoCase(skip, kOn) == 0) return kOk;
  engine::FormatCatalogueState& catalogues = *job.catalogues;
  if (!BuildCatalogues(settings, catalogues)) return kErrOutOfMemory;
  char found[4] = {};
  const engine::FilterTableEntry* reader =
      engine::FindReaderEntry(sourceTag.c_str(), settings, found);
  const engine::FormatCatalogueEntry* source =
      CatalogueEntry(catalogues.sourceFormats, catalogues.sourceFormatCount, sourceTag, reader);
  if (!source) return kErrSourceTypeUnsupported;
  const char* r2v = core::GetTag(settings, kRasterToVectorKey);
  bool rasterToVector = r2v && core::StrCmpNoCase(r2v, kOn) == 0;
  const engine::FilterTableEntry* writer =
      engine::FindWriterEntry(destTag.c_str(), settings, found);
  const engine::FormatCatalogueEntry* dest =
      CatalogueEntry(catalogues.destFormats, catalogues.destFormatCount, destTag, writer);
  if (!dest) return kErrDestinationTypeUnsupported;
  bool vectorOnly = dest->kind == engine::kFormatKindVector;
  if (rasterToVector || source->kind != engine::kFormatKindRaster || !vectorOnly) return kOk;
  return kErrDestinationTypeUnsupported;
}

// Each warning the document's conversion raised and not yet shown (each code once per
// document).
void ReportNotices(const FileConversion& job, const std::string& name,
                   const engine::Document* document) {
  if (!document || !document->srcHeader || !document->srcHeader->status) return;
  engine::ConversionStatus* status = document->srcHeader->status;
  while (int code = engine::NextNoticeByMask(status, kEveryNotice)) {
    job.reporter->Notice(
        name, code,
        engine::NoticeText(status, code, resources::LoadString(static_cast<uint16_t>(code))));
  }
}

Result Failed(const FileConversion& job, const std::string& name, Result code,
              uint16_t fallbackId, const std::string& problem = {}) {
  if (code == kOk || code == kErrUserAbort) return code;
  if (problem.empty()) {
    job.reporter->Failure(name, code, fallbackId);
  } else {
    job.reporter->FailureText(name, ErrorCodeText(code, fallbackId) + problem);
  }
  return code;
}

// After a run of several pages that failed: which page failed and which page files are
// in place, as a sentence to follow the error's text; empty for a first page that failed
// alone.
std::string PagesNote(Result result) {
  const engine::PageOutcome& outcome = engine::LastPageOutcome();
  if (result == kOk || outcome.failedPage == 0 ||
      (outcome.failedPage == 1 && outcome.placed.empty())) {
    return {};
  }
  std::string note = " Page " + std::to_string(outcome.failedPage) + " failed; ";
  if (outcome.placed.empty()) return note + "no page file was written.";
  note += "written: ";
  for (size_t i = 0; i < outcome.placed.size(); ++i) note += (i ? ", " : "") + outcome.placed[i];
  return note + ".";
}

// The number of the page the reader refused when that refusal is the export's result,
// else 0.
uint16_t RefusedPageNumber(const engine::Document* document, Result result) {
  const engine::ConversionStatus* status =
      document && document->srcHeader ? document->srcHeader->status : nullptr;
  if (!status || result == kOk || status->refusedPage != result) return 0;
  return status->refusedPageNumber;
}

// The settings are this export's options, as the frame's request gives them.
Result ExportToFile(const FileConversion& job, engine::Document* document,
                    const std::string& destPath, const std::string& destTag) {
  engine::ViewRequest* request = job.request;
  if (!request) {
    if (Result result = engine::AllocRequest(&request, engine::kViewRequestTag); result != kOk) {
      return result;
    }
  }
  engine::SetRequestSettings(request, job.settings);
  Result result = engine::ExportDocumentFile(document, request, destPath.c_str(), destTag.c_str());
  if (request != job.request) engine::FreeRequest(request);
  return result;
}

}  // namespace

// The extension through the ALIAS_ settings, then the Linux forms of the extension
// mapped to their tags.
std::string FormatTagOfFile(const core::TagList* settings, const std::string& path,
                            bool destination) {
  std::string tag = UpperCased(core::SplitPathExtension(path));
  (void)engine::ResolveFormatAlias(settings, &tag);
  return engine::FormatTagOfExtension(tag, destination);
}

Result ConvertSourceFile(const FileConversion& job, const std::string& sourcePath,
                         const std::string& destPath) {
  // A destination that cannot be a file is refused before the source is read.
  if (std::string problem = PathProblem(destPath, false); !problem.empty()) {
    return Failed(job, destPath, kErrOpenOther, kStrErrorWritingImage, problem);
  }
  std::string sourceTag = FormatTagOfFile(job.settings, sourcePath, false);
  std::string destTag = FormatTagOfFile(job.settings, destPath, true);
  if (Result result = CheckFormats(job, sourceTag, destTag); result != kOk) {
    return Failed(job, sourcePath, result, kStrErrorCreatingImage);
  }
  // A flavour the destination's writer would not know stops the file with a message that
  // names the setting.
  const engine::FlavourList* list = nullptr;
  if (Result result = engine::CheckFlavourSetting(job.settings, destTag, &list); result != kOk) {
    if (list) {
      job.reporter->FailureText(sourcePath,
                                UnknownFlavourText(*list, core::GetTag(job.settings, list->key)));
    }
    return result;
  }

  engine::Document* document = nullptr;
  Result result =
      engine::OpenDocumentFile(&document, sourcePath.c_str(), sourceTag.c_str(), job.progress);
  if (result != kOk) {
    ReportNotices(job, sourcePath, document);
    engine::CloseDocument(document);
    return Failed(job, sourcePath, result, kStrErrorCreatingImage, PathProblem(sourcePath, true));
  }
  engine::DocumentList* documents = engine::GetDocumentList();
  bool listed = documents && engine::AddDocumentToList(documents, document) == kOk;
  engine::SetDocumentProgressCallback(document, job.progress);
  result = ExportToFile(job, document, destPath, destTag);
  if (listed) (void)engine::RemoveDocumentFromList(documents, document);
  ReportNotices(job, sourcePath, document);
  const uint16_t refusedPage = RefusedPageNumber(document, result);
  engine::CloseDocument(document);
  const std::string pages = PagesNote(result);
  if (refusedPage == 0) return Failed(job, sourcePath, result, kStrErrorWritingImage, pages);
  // The pages before it are in place; the message says which page was refused.
  job.reporter->FailureText(sourcePath, "page " + std::to_string(refusedPage) + ": " +
                                            ErrorCodeText(result, kStrErrorWritingImage) + pages);
  return result;
}

// --- HeadlessCommandLineHost ---

// Every warning, error and status text as "krpls: NAME: TEXT".
class HeadlessCommandLineHost::Reporter final : public ConversionReporter {
 public:
  explicit Reporter(std::FILE* err) : err_(err) {}
  void Notice(const std::string& name, int code, std::string_view text) override {
    if (text.empty()) {
      std::fprintf(err_, "krpls: %s: Warning %d\n", name.c_str(), code);
    } else {
      std::fprintf(err_, "krpls: %s: %.*s\n", name.c_str(), static_cast<int>(text.size()),
                   text.data());
    }
  }
  void Failure(const std::string& name, Result code, uint16_t fallbackId) override {
    FailureText(name, ErrorCodeText(code, fallbackId));
  }
  void FailureText(const std::string& name, const std::string& text) override {
    std::fprintf(err_, "krpls: %s: %s\n", name.c_str(), text.c_str());
  }

 private:
  std::FILE* err_;
};

HeadlessCommandLineHost::HeadlessCommandLineHost(core::TagList* settings,
                                                 engine::ProgressFn progress, std::FILE* err)
    : settings_(settings),
      progress_(progress),
      err_(err),
      reporter_(std::make_unique<Reporter>(err)) {}

HeadlessCommandLineHost::~HeadlessCommandLineHost() {
  FreeFormatCatalogues(catalogues_);
}

bool HeadlessCommandLineHost::ProceedWithoutSettingsFile(const std::string& name) {
  std::fprintf(err_, "krpls: %s: %s No (the default answer in a batch run)\n", name.c_str(),
               std::string(resources::LoadString(kStrCannotOpenSetFile)).c_str());
  return false;
}

// Built again when next needed, so they follow the aliases.
void HeadlessCommandLineHost::FormatAliasesChanged() {
  FreeFormatCatalogues(catalogues_);
}

void HeadlessCommandLineHost::ShowStatus(const std::string& text) {
  std::fprintf(err_, "krpls: %s\n", text.c_str());
}

Result HeadlessCommandLineHost::ConvertFile(const std::string& sourcePath,
                                            const std::string& destPath) {
  FileConversion job;
  job.settings = settings_;
  job.catalogues = &catalogues_;
  job.progress = progress_;
  job.reporter = reporter_.get();
  ReportLateFailures();
  // From the second file on, the fsync and rename of each destination overlap the next
  // conversion.
  if (++conversions_ == 2) commits_ = std::make_unique<engine::PageCommits>();
  engine::ScopedPageCommits scope(commits_.get());
  if (commits_) commits_->SetLabel(sourcePath);
  return ConvertSourceFile(job, sourcePath, destPath);
}

void HeadlessCommandLineHost::ReportLateFailures() {
  if (!commits_) return;
  for (const engine::PageCommits::Failure& failure : commits_->TakeFailures()) {
    reporter_->Failure(failure.label, failure.code, kStrErrorWritingImage);
    ++lateFailures_;
  }
}

int HeadlessCommandLineHost::FinishConversions() {
  if (!commits_) return 0;
  commits_->Wait();
  ReportLateFailures();
  return std::exchange(lateFailures_, 0);
}

// A reader that declares page ends at open has pages after the first; the key
// <src><dst>PAGES keeps a conversion to the first.
bool SourceHasSeveralPages(const core::TagList* settings, engine::ProgressFn progress,
                           const std::string& sourcePath, const std::string& destPath) {
  const std::string sourceTag = FormatTagOfFile(settings, sourcePath, false);
  const std::string destTag = FormatTagOfFile(settings, destPath, true);
  const std::string firstPageOnly =
      sourceTag.substr(0, 3) + destTag.substr(0, 3) + engine::kOptionSinglePage;
  if (core::GetTag(settings, firstPageOnly.c_str())) return false;
  engine::Document* document = nullptr;
  bool several = false;
  if (engine::OpenDocumentFile(&document, sourcePath.c_str(), sourceTag.c_str(), progress) == kOk &&
      document && document->srcHeader) {
    several = engine::HasDeclaredOp(document->srcHeader,
                                    engine::MakeOpWord(engine::GraphicalOp::EndPage)) != 0;
  }
  engine::CloseDocument(document);
  return several;
}

bool HeadlessCommandLineHost::HasSeveralPages(const std::string& sourcePath,
                                              const std::string& destPath) {
  return SourceHasSeveralPages(settings_, progress_, sourcePath, destPath);
}

Result HeadlessCommandLineHost::OpenFile(const std::string&, bool) {
  return kErrUndefined;
}

Result HeadlessCommandLineHost::PrintFile(const std::string&) {
  return kErrUndefined;
}

}  // namespace krpls::app
