/*
 * Runs a command line inside the live frame. RunFrameCommandLine gives the parser a host object
 * whose conversions, opens and prints are sent to the frame as messages, so they take the same
 * route as its menu commands. Paths and results travel through the application state: the host
 * fills in the paths and clears lastResult, the handler reports there, and the host returns it.
 * RunConvertCommand is the receiving end for conversions, and works only while pathPreset says
 * that the paths are filled in.
 */
#include "app/frame_command_line.h"

#include "app/image_window.h"

#include <unistd.h>

#include <cstdio>

#include "app/frame.h"
#include "app/image_window.h"
#include "app/print_command.h"
#include "app/progress.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/format_catalogue.h"
#include "engine/request_queue.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

// Kept outside the outcome because it is still needed after the frame that ran the command line
// has closed.
int commandLineExitStatus = kExitConverted;

bool ValueIs(const core::TagList* settings, const char* key, const char* value) {
  const char* found = core::GetTag(settings, key);
  return found && core::StrCmpNoCase(found, value) == 0;
}

void ShowKeptStatus(AppState& app, const std::string& text) {
  // The text and both mode fields are set before the refresh is sent, since SendMessage returns
  // only after the status line has handled it.
  app.statusText = text;
  app.statusMode = app.statusModeShown = view::kStatusErrorKept;
  SendMessage(Frame().frameWindow, view::kMsgRefreshStatus, 0, 0);
}

// Failures of the frame's Convert go where ShowErrorCode puts them (the status line
// while a command line runs), warnings to stderr: the progress function shows them.
class FrameReporter final : public ConversionReporter {
 public:
  void Notice(const std::string& name, int code, std::string_view text) override {
    if (text.empty()) {
      std::fprintf(stderr, "krpls: %s: Warning %d\n", name.c_str(), code);
    } else {
      // A string_view need not end in a null character, so its length is passed to the format.
      std::fprintf(stderr, "krpls: %s: %.*s\n", name.c_str(), static_cast<int>(text.size()),
                   text.data());
    }
  }
  void Failure(const std::string&, Result code, uint16_t fallbackId) override {
    (void)view::ShowErrorCode(code, fallbackId);
  }
  void FailureText(const std::string& name, const std::string& text) override {
    std::fprintf(stderr, "krpls: %s: %s\n", name.c_str(), text.c_str());
    if (AppState* app = GetAppState()) ShowKeptStatus(*app, text);
  }
};

// The settings' override list is routed around for a conversion unless asked to keep it
// (lParam 1); every way out puts the routing back.
class OverrideRouting {
 public:
  OverrideRouting(core::TagList* settings, bool keep) : settings_(settings) {
    if (!settings_) return;
    // The routing is saved even when it is kept, so the destructor can restore it without knowing
    // which case applied.
    saved_ = settings_->childActive;
    if (!keep) settings_->childActive = 0;
  }
  ~OverrideRouting() {
    if (settings_) settings_->childActive = saved_;
  }
  // A copy would write the saved routing back a second time, perhaps after someone else had
  // changed it.
  OverrideRouting(const OverrideRouting&) = delete;
  OverrideRouting& operator=(const OverrideRouting&) = delete;

 private:
  core::TagList* settings_;
  uint16_t saved_ = 0;
};

}  // namespace

// --- FrameCommandLineHost ---

bool FrameCommandLineHost::ProceedWithoutSettingsFile(const std::string& name) {
  // No is the default: a run without the settings it names would write other files.
  std::string text(resources::LoadString(kStrCannotOpenSetFile));
  std::fprintf(stderr, "krpls: %s: %s\n", name.c_str(), text.c_str());
  return MessageBox(frame_, text.c_str(), Frame().shortName.c_str(),
                    MB_YESNO | MB_ICONHAND | MB_DEFBUTTON2) == IDYES;
}

void FrameCommandLineHost::FormatAliasesChanged() {
  AppState* app = GetAppState();
  if (!app) return;
  (void)engine::RebuildFormatCatalogues(app->catalogues, Frame().settingsTags);
}

void FrameCommandLineHost::ShowStatus(const std::string& text) {
  std::fprintf(stderr, "krpls: %s\n", text.c_str());
  AppState* app = GetAppState();
  if (!app) return;
  MessageBeep(0);
  ShowKeptStatus(*app, text);
}

Result FrameCommandLineHost::ConvertFile(const std::string& sourcePath,
                                         const std::string& destPath) {
  AppState* app = GetAppState();
  if (!app) return kErrUndefined;
  // Without this mark RunConvertCommand returns at once. It stays set between the files of one
  // command line and is cleared by RunFrameCommandLine.
  app->pathPreset = 1;
  app->sourcePath = sourcePath;
  app->destPath = destPath;
  // Cleared first so that an error left by the previous file is not returned for this one.
  // SendMessage waits for the handler, so the new result is there on the next line.
  app->lastResult = kOk;
  SendMessage(frame_, WM_COMMAND, kCmdConvert, 0);
  Result result = app->lastResult;
  SendMessage(frame_, view::kMsgEndOfOperation, 0, 0);
  return result;
}

Result FrameCommandLineHost::OpenFile(const std::string& sourcePath, bool browserMode) {
  AppState* app = GetAppState();
  if (!app) return kErrUndefined;
  app->pathPreset = 1;
  app->sourcePath = sourcePath;
  app->lastResult = kOk;
  // Both settings apply to the open about to be requested, so they have to be made before the
  // command is sent.
  SetNextOpenBrowser(browserMode);
  SetNextOpenAskedByPerson();
  SendMessage(frame_, WM_COMMAND, kCmdOpen, 0);
  Result result = app->lastResult;
  SendMessage(frame_, view::kMsgEndOfOperation, 0, 0);
  return result;
}

constexpr uint16_t kPrintOpenErrorString = 11060;

Result FrameCommandLineHost::PrintFile(const std::string& sourcePath) {
  AppState* app = GetAppState();
  if (!app) return kErrUndefined;
  app->sourcePath = sourcePath;
  const std::string tag = FormatTagOfFile(Frame().settingsTags, sourcePath, false);
  engine::RequestQueue* queue = engine::GetRequestQueue();
  // The queue is marked busy only while the file is opened, and the mark is removed before the
  // result is tested so that a failure does not leave it set.
  engine::SetQueueFlags(queue, engine::kQueueBusy);
  engine::Document* document = nullptr;
  Result r = engine::OpenDocumentFile(&document, sourcePath.c_str(), tag.c_str(), nullptr);
  engine::ClearQueueFlags(queue, engine::kQueueBusy);
  // This way out comes before the unattended flags are set, so if the first file cannot be opened,
  // the next one still brings up the print dialog.
  if (r != kOk) {
    (void)engine::CloseDocument(document);
    app->lastResult = r;
    (void)view::ShowErrorCode(r, kPrintOpenErrorString);
    return r;
  }
  engine::DocumentList* documents = engine::GetDocumentList();
  if (documents) (void)engine::AddDocumentToList(documents, document);
  engine::SetDocumentProgressCallback(document, ConversionProgressCallback);
  app->lastResult = kOk;
  // The document's address travels in the message. That works because the send is synchronous and
  // the document is closed only further down.
  SendMessage(frame_, kMsgPrintDocument, 0, reinterpret_cast<LPARAM>(document));
  SendMessage(frame_, view::kMsgEndOfOperation, 0, 0);
  const Result result = app->lastResult;
  if (documents) (void)engine::RemoveDocumentFromList(documents, document);
  (void)engine::CloseDocument(document);
  // The first file's dialog was answered; the others print with the same choices.
  app->printUnattended = 1;
  app->printAutoConfirm = 1;
  return result;
}

bool FrameCommandLineHost::HasSeveralPages(const std::string& sourcePath,
                                           const std::string& destPath) {
  return SourceHasSeveralPages(Frame().settingsTags, nullptr, sourcePath, destPath);
}

// --- Running a command line ---

CommandLineOutcome RunFrameCommandLine(HWND frame, std::span<const char* const> argv) {
  FrameCommandLineHost host(frame);
  core::TagList* settings = Frame().settingsTags;
  CommandLineOutcome outcome = RunCommandLine(argv, settings, host);
  AppState* app = GetAppState();
  if (!app) return outcome;
  // These flags belong to the command line just run; left set, they would make later prints from
  // the menu skip their questions.
  app->pathPreset = 0;
  app->printUnattended = 0;
  app->printAutoConfirm = 0;
  // No value means that the command line did not mention the check, and the current setting stays.
  if (outcome.memCheck) app->memCheck = *outcome.memCheck ? 1 : 0;
  if (outcome.settingsFileLoaded) {
    view::ChooseTempDirectory(settings);
    // Applied after the command line's own value, so a loaded settings file decides when both are
    // present, and a file without MEMCHECK turns the check off.
    app->memCheck = ValueIs(settings, "MEMCHECK", "ON") ? 1 : 0;
    // Any value but MAX or MIN, or no value, leaves the window as it is.
    if (ValueIs(settings, "WINDOWSIZE", "MAX")) {
      ShowWindow(frame, SW_SHOWMAXIMIZED);
    } else if (ValueIs(settings, "WINDOWSIZE", "MIN")) {
      ShowWindow(frame, SW_SHOWMINIMIZED);
    }
  }
  if (outcome.unloadRequested) {
    // Like a batch run: the frame closes, leaves the settings file alone and ends with
    // the status of this command line.
    app->unloadRequested = 1;
    Frame().settingsWritable = false;
    commandLineExitStatus = outcome.exitStatus;
    // Posted, so the caller still receives the outcome before the frame starts to close.
    PostMessage(frame, WM_CLOSE, 0, 0);
  }
  return outcome;
}

CommandLineOutcome RunFrameCommandWords(HWND frame, const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  argv.reserve(words.size());
  // The pointers borrow from words, which outlives the call below; nothing is copied.
  for (const std::string& word : words) argv.push_back(word.c_str());
  return RunFrameCommandLine(frame, argv);
}

int CommandLineExitStatus() {
  return commandLineExitStatus;
}

void ResetCommandLineExitStatus() {
  commandLineExitStatus = kExitConverted;
}

// --- Convert (105) ---

FileConversion FrameConversionJob(ConversionReporter* reporter) {
  FileConversion job;
  job.settings = Frame().settingsTags;
  job.catalogues = &GetAppState()->catalogues;
  job.progress = ConversionProgressCallback;
  job.request = Frame().frameRequest;
  job.reporter = reporter;
  return job;
}

void RunConvertCommand(HWND frame, LPARAM lParam) {
  AppState* app = GetAppState();
  if (!app || !app->pathPreset) return;
  core::TagList* settings = Frame().settingsTags;
  app->operationKind = 3;
  app->errorBoxes = 1;
  // lParam 1 keeps the override list in force for this conversion. Being a local object, it
  // restores the routing on the early returns below too.
  OverrideRouting routing(settings, lParam == 1);
  app->errorBoxes = 0;
  view::SplitSourcePath(*app);
  if (!view::SplitDestinationPath(*app)) {
    // The destination would be the source file itself.
    app->lastResult = kErrDestinationTypeUnsupported;
    (void)view::ShowErrorCode(kErrDestinationTypeUnsupported, kStrErrorWritingImage);
    return;
  }
  // Tested before the paths are built and queued, so an unreadable source ends here with nothing
  // to undo.
  if (::access(app->sourcePath.c_str(), R_OK) != 0) {
    app->lastResult = kErrFileNotFound;
    (void)view::ShowErrorCode(kErrFileNotFound, kStrErrorCreatingImage);
    return;
  }
  view::BuildSourcePath(*app, settings);
  app->previewMode = 0;
  view::BuildDestinationPath(*app, settings);
  // Remembers the queue's length before the push, or -1 when nothing was pushed. With 2 entries
  // before, a length still at 3 after the conversion means that nobody took the paths, and they
  // are popped; back at 2, they have been used and popping would remove another operation's.
  int16_t queued = app->queueCount;
  if (!view::PushOperationPaths(*app, 3)) queued = -1;

  FrameReporter reporter;
  Result result = ConvertSourceFile(FrameConversionJob(&reporter), app->sourceFile, app->destFile);
  app->lastResult = result;
  // A conversion that never reached the progress function leaves its paths queued.
  if (queued >= 0 && app->queueCount > queued) view::PopOperationPaths(*app);
  // Gives messages still waiting a chance to run while the frame is marked busy.
  if (app->busy) (void)view::PumpMessages();
  (void)frame;
}

}  // namespace krpls::app
