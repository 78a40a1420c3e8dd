#include "engine/page_files.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <utility>

#include "core/files.h"
#include "core/stream.h"
#include "engine/export.h"
#include "engine/page_commits.h"

namespace krpls::engine {
namespace {

// The temp file: created anew and exclusively, read-write.
constexpr uint16_t kTempOpenFlags = core::kStreamWrite | core::kStreamCreate;
// Names another run takes between the name search and the exclusive create are passed
// over this many times before the export gives up.
constexpr int kTempNameAttempts = 16;
constexpr char kFirstTempName[] = "vsk0.tmp";

bool NameExists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

std::string DirectoryOf(const std::string& path) {
  std::string directory = core::SplitPathDirectory(path);
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  return directory;
}

// The same file: one inode where both exist, else the same name.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return a == b;
}

}  // namespace

Result CreateTempFileBeside(const std::string& name, core::Stream** stream, std::string* temp) {
  const std::string directory = DirectoryOf(name);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string candidate = directory + kExportTempName;
    // A directory that cannot be looked into tells why through the open of the first
    // name.
    if (core::MakeTempFileName(candidate) != kOk) candidate = directory + kFirstTempName;
    const Result opened = core::OpenStreamExclusive(stream, candidate.c_str(), kTempOpenFlags);
    if (opened == kOk) {
      // A smaller window only makes writing slower.
      (void)core::SetStreamBufferSize(*stream, kExportStreamBufferSize);
      core::StartEarlyWriteBack(*stream);
      *temp = std::move(candidate);
      return kOk;
    }
    if (!NameExists(candidate)) return opened;
  }
  return kErrOpenOther;
}

void KeepCompletePage(PageFiles& files) {
  if (!files.temp.empty()) files.complete.emplace_back(std::move(files.temp), files.name);
  files.temp.clear();
}

Result StartNextPageFile(PageFiles& files, core::Stream** stream) {
  *stream = nullptr;
  std::string next = files.name;
  core::NextNumberedFileName(next);
  bool taken = !files.source.empty() && SameFile(next, files.source);
  for (const auto& page : files.complete) taken = taken || SameFile(next, page.second);
  if (taken || next == files.name) {
    files.refused = true;
    return kErrOpenDestination;
  }
  files.name = std::move(next);
  return CreateTempFileBeside(files.name, stream, &files.temp);
}

namespace {

// An export inside another ends before it: the outcome is the last export's to end.
PageOutcome& Outcome() {
  static PageOutcome outcome;
  return outcome;
}

}  // namespace

const PageOutcome& LastPageOutcome() {
  return Outcome();
}

void ForgetPageOutcome() {
  Outcome() = {};
}

Result PutPagesInPlace(PageFiles& files, Result result, const std::function<bool()>& stopped) {
  PageOutcome& outcome = Outcome();
  outcome = {};
  if (files.refused) {
    DiscardPageFiles(files);
    return result;
  }
  // A destination of one file goes to the commits installed for the run, which put it
  // in place while the run goes on; a cancel up to here keeps it out.
  PageCommits* commits = CurrentPageCommits();
  if (commits && result == kOk && !files.temp.empty() && files.complete.empty()) {
    if (stopped && stopped()) {
      result = kErrUserAbort;
    } else {
      commits->Add(std::exchange(files.temp, {}), files.name);
      return kOk;
    }
  }
  // The last page is complete once its bytes are on the disk, unless the run was stopped
  // while they went there.
  std::string prepared;
  if (result == kOk && !files.temp.empty()) {
    result = core::PrepareTempFileToReplace(files.temp.c_str(), files.name.c_str());
    if (result == kOk && stopped && stopped()) result = kErrUserAbort;
    if (result == kOk) prepared = files.temp;
  }
  if (result == kOk) KeepCompletePage(files);
  // The page being written failed: the pages before it are complete.
  if (result != kOk) outcome.failedPage = static_cast<int>(files.complete.size()) + 1;
  if (!files.temp.empty()) (void)::unlink(files.temp.c_str());
  files.temp.clear();
  int page = 0;
  for (const auto& [temp, name] : files.complete) {
    ++page;
    // The last page is on the disk already: one fsync per file.
    Result placed = kOk;
    if (temp != prepared) {
      placed = core::ReplaceWithTempFile(temp.c_str(), name.c_str());
    } else if (::rename(temp.c_str(), name.c_str()) != 0) {
      placed = core::OpenErrorFromErrno(errno);
    }
    if (placed != kOk) {
      (void)::unlink(temp.c_str());
      if (result == kOk) {
        result = placed;
        outcome.failedPage = page;
      }
    } else {
      outcome.placed.push_back(name);
    }
  }
  files.complete.clear();
  if (result == kOk) outcome = {};
  return result;
}

void DiscardPageFiles(PageFiles& files) {
  if (!files.temp.empty()) (void)::unlink(files.temp.c_str());
  files.temp.clear();
  for (const auto& page : files.complete) (void)::unlink(page.first.c_str());
  files.complete.clear();
}

}  // namespace krpls::engine
