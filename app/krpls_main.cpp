// krpls: converts image files from the command line.
#include <strings.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/setfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/reopen.h"
#include "interop/twn_reader.h"
#include "platform/dirs.h"
#include "platform/instance_socket.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "raster/raster_stage.h"
#include "resources/string_table.h"
#include "resources/ui_tables.h"
#include "vector/pipeline.h"
#include "interop/capture_source.h"
#include "view/app_utils.h"
#include "view/gdi_output.h"
#include "view/screen_output.h"

namespace {

constexpr int16_t kDocumentListCapacity = 25;
constexpr uint16_t kStrCannotCreateTagFile = 11003;

// Set by the signals that ask the program to stop, and read by the progress callback,
// which then stops the conversion the way a Cancel button does: the temp file beside the
// destination and the swap file are removed on the way out. A signal handler can reach
// nothing else. A second signal only asks again, so a quick double Ctrl-C cannot kill the
// program half way and leave those files behind.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) {
  interrupted = 1;
}

int InterruptProgress(krpls::engine::ConversionStatus*) {
  return interrupted != 0;
}

// Installed before anything makes a temp file. SIGPIPE too: a closed pipe on stderr ends
// the run as a cancel, not by the default kill.
void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on after the handler; the next progress poll stops the work.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    sigaction(signal, &action, nullptr);
}

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: krpls [-SETFILE] [+KEY=VALUE]... SOURCE [/TAG] DEST [/TAG]\n"
      "  -SETFILE     use the settings in SETFILE (\".SET\" added when it has no '.'),\n"
      "               looked for as given, then beside the program and in the settings\n"
      "               directory; only the first one counts\n"
      "  +KEY=VALUE   a setting for this run only (saved settings are not changed); the\n"
      "               keys (size, depth, colour, rotation, flavours such as\n"
      "               '+TIFFLAV=CCITT Group 4') are listed under \"Settings\" in README.md\n"
      "  /TAG         treat the extension of the argument before it as format TAG\n"
      "               (PICTURE.XYZ /TIF reads PICTURE.XYZ as TIFF)\n"
      "  SOURCE       a file, or a quoted pattern with * and ? ('*.pcx'), matched\n"
      "               without case\n"
      "  DEST         a file, or a pattern: '*' takes the source's name ('*.bmp'),\n"
      "               '?' one of its characters ('A?K*.bmp' on XYZ123 gives AYK123.bmp);\n"
      "               the format comes from the extension (.tif or .tiff, .jpg or .jpeg, ...)\n"
      "  UNLOAD, BROWSER at the end are accepted and have no effect here\n"
      "without arguments on a display (DISPLAY, or KRPLS_BACKEND=x11 or headless) krpls\n"
      "  opens its frame window; a copy already running takes a command line without DEST\n"
      "exit status: 0 every file converted, 1 a file failed, 2 cancelled,\n"
      "  3 no file matched SOURCE, 4 the settings file could not be read,\n"
      "  64 the command line cannot be run as given\n",
      out);
}

// A krpls.set that was there but gave nothing is named, so the user knows why the run
// goes on with the defaults.
void ReportStartupSettings(const krpls::core::StartupSettingsReport& report) {
  using krpls::core::SettingsFileProblem;
  std::string why;
  switch (report.problem) {
    case SettingsFileProblem::kNone:
      return;
    case SettingsFileProblem::kUnreadable:
      why = krpls::app::ErrorCodeText(krpls::kErrSetFileOpen, krpls::app::kStrErrorCreatingImage);
      if (report.notRegular) why += " It is not a regular file.";
      break;
    case SettingsFileProblem::kReadFailed:
      why = krpls::app::ErrorCodeText(report.code, krpls::app::kStrErrorCreatingImage);
      break;
    case SettingsFileProblem::kEmpty:
      why = "the settings file is empty.";
      break;
    case SettingsFileProblem::kNoSettings:
      why = "the settings file holds no KEY=VALUE line; it may be damaged.";
      break;
  }
  std::fprintf(stderr, "krpls: %s: %s Going on with the default settings.\n", report.path.c_str(),
               why.c_str());
}

// What the command line writes to: nothing (it opens files, or there is no source), a
// file, or the printer.
enum class Destination { kNone, kFile, kPrinter };

Destination DestinationOf(int argc, char** argv) {
  if (argc < 2) return Destination::kNone;
  krpls::app::CommandArguments args = krpls::app::ParseCommandArguments(
      std::span<const char* const>(argv, static_cast<size_t>(argc)));
  const std::string* destination = args.destination();
  if (!destination) return Destination::kNone;
  return strcasecmp(destination->c_str(), krpls::app::kPrinterDestination) == 0
             ? Destination::kPrinter
             : Destination::kFile;
}

// A file destination is a conversion without a window; the frame starts for the rest
// when there is a display to show it, or KRPLS_BACKEND asks for the headless one.
bool WantsFrame(Destination destination) {
  const char* backend = std::getenv("KRPLS_BACKEND");
  bool headless = backend && std::strcmp(backend, "headless") == 0;
  if (destination == Destination::kPrinter && !headless && !krpls::platform::DisplayAvailable()) {
    // Printing needs the frame, not a screen: without a display it runs headless.
    setenv("KRPLS_BACKEND", "headless", 1);
    return true;
  }
  if (!headless && !krpls::platform::DisplayAvailable()) return false;
  return destination != Destination::kFile;
}

std::vector<std::string> WordsOf(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Only a command line without destination goes to a running copy: a file destination
// or the printer runs here, so a script gets the status of its own run.
int RunFrame(int argc, char** argv, Destination destination) {
  using namespace krpls;
  const std::string socketDirectory = platform::InstanceSocketDirectory();
  platform::InstanceClaim claim;
  if (destination == Destination::kNone) {
    claim = platform::ClaimFirstInstance(socketDirectory);
    if (claim.role == platform::InstanceRole::kRunning &&
        platform::SendToRunningInstance(socketDirectory, WordsOf(argc, argv))) {
      return app::kExitConverted;
    }
    if (claim.role == platform::InstanceRole::kFailed) {
      std::fprintf(stderr, "krpls: %s; later copies start on their own\n", claim.why.c_str());
    }
  }
  if (!platform::OpenWindowLayer()) {
    platform::ReleaseInstance(claim, socketDirectory);
    std::fputs("krpls: cannot open the display\n", stderr);
    return app::kExitFileFailed;
  }
  platform::SetResourceTables(resources::FrameResourceTables());
  platform::SetDialogResources(resources::DialogTemplates());
  raster::InstallPlanServices();
  vector::InstallPlanServices();
  view::InstallScreenOutput();
  view::InstallGdiOutput();
  interop::InstallTwainSource();
  interop::InstallCaptureSource();
  engine::InstallDestinationReopen();
  app::SetHandOffListener(claim.listener);
  int status = app::WinMain(platform::HINSTANCE{1}, platform::HINSTANCE{},
                            std::span<const char* const>(argv, static_cast<size_t>(argc)),
                            platform::SW_SHOWNORMAL);
  app::SetHandOffListener(-1);
  platform::ReleaseInstance(claim, socketDirectory);
  platform::CloseWindowLayer();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krpls;
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return app::kExitConverted;
  }
  const Destination destination = DestinationOf(argc, argv);
  if (WantsFrame(destination)) return RunFrame(argc, argv, destination);
  // Without a display, a command line without destination still goes to a running copy.
  if (destination == Destination::kNone && argc >= 2 &&
      platform::SendToRunningInstance(platform::InstanceSocketDirectory(), WordsOf(argc, argv))) {
    return app::kExitConverted;
  }
  if (argc < 2) {
    PrintUsage(stderr);
    return app::kExitUsage;
  }

  InstallInterruptHandlers();
  core::MemSetOutOfMemoryHandler(core::AppOutOfMemoryAlarm);
  core::SetSearchPath(platform::ProgramFilePath().c_str());
  core::TagList* settings = core::CreateTagList();
  if (!settings) {
    std::fprintf(stderr, "krpls: %s\n",
                 std::string(resources::LoadString(kStrCannotCreateTagFile)).c_str());
    return app::kExitFileFailed;
  }
  // Without krpls.set and krpls.org the program runs on the built-in defaults.
  core::StartupSettingsReport settingsReport;
  (void)core::LoadStartupSettings(settings, &settingsReport);
  ReportStartupSettings(settingsReport);
  engine::HostServices services = engine::GetHostServices();
  services.settings = settings;
  engine::SetHostServices(services);

  std::string tempDirectory = view::ChooseWritableTempDirectory(settings);
  (void)core::SetTempPath(tempDirectory.c_str());
  (void)core::VmSetTempPath(tempDirectory.c_str());

  int status = app::kExitFileFailed;
  engine::DocumentList* documents = nullptr;
  Result result = core::VmInit();
  if (result == kOk) {
    core::VmSetSwapFailHandler(core::AppOutOfMemoryAlarm);
    core::VmConfigureFromTags(settings);
    raster::InstallPlanServices();
    vector::InstallPlanServices();
    view::InstallScreenOutput();
    view::InstallGdiOutput();
    interop::InstallTwainSource();
    engine::InstallDestinationReopen();
    result = engine::CreateDocumentList(&documents, kDocumentListCapacity);
  }
  if (result == kOk) {
    engine::SetDocumentList(documents);
    app::HeadlessCommandLineHost host(settings, InterruptProgress, stderr);
    app::CommandLineOutcome outcome = app::RunCommandLine(
        std::span<const char* const>(argv, static_cast<size_t>(argc)), settings, host);
    status = outcome.exitStatus;
    if (outcome.nothingToDo) {
      std::fputs("krpls: nothing to convert: no source given (krpls --help)\n", stderr);
      status = app::kExitUsage;
    }
    if (status == app::kExitCancelled) std::fputs("krpls: cancelled\n", stderr);
  } else {
    std::fprintf(stderr, "krpls: %s\n",
                 app::ErrorCodeText(result, app::kStrErrorCreatingImage).c_str());
  }

  // The settings of this run (the +KEY settings, a settings file) are not written back:
  // a command-line conversion leaves the user's saved settings as they were.
  engine::SetDocumentList(nullptr);
  engine::FreeDocumentList(documents);
  (void)core::VmShutdown();
  services.settings = nullptr;
  engine::SetHostServices(services);
  (void)core::DestroyTagList(settings);
  (void)core::SetTempPath(nullptr);
  return status;
}
