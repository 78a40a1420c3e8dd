// The command line inside the frame: its files go through the frame's Convert command,
// its texts and questions to the status line and message boxes. The program's own
// command line (1039), one handed over by a second copy (1034, 1035) and the Command
// dialog's (1032) all run here.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/win.h"

namespace krpls::app {

// The frame's command that converts sourcePath to destPath of the AppState.
inline constexpr uint16_t kCmdConvert = 105;
// Messages that carry an argument vector (a std::vector<std::string>* in lParam, element 0
// the program or empty), which the frame frees when it has run it.
inline constexpr uint32_t kMsgRunDialogWords = 1032;

class FrameCommandLineHost final : public CommandLineHost {
 public:
  explicit FrameCommandLineHost(platform::HWND frame) : frame_(frame) {}

  bool ProceedWithoutSettingsFile(const std::string& name) override;
  void FormatAliasesChanged() override;
  void ShowStatus(const std::string& text) override;
  // Opening and printing need the image windows, which the frame does not have yet.
  [[nodiscard]] bool CanShowFiles() const override { return true; }
  [[nodiscard]] Result ConvertFile(const std::string& sourcePath,
                                   const std::string& destPath) override;
  [[nodiscard]] Result OpenFile(const std::string& sourcePath, bool browserMode) override;
  [[nodiscard]] Result PrintFile(const std::string& sourcePath) override;
  [[nodiscard]] bool HasSeveralPages(const std::string& sourcePath,
                                     const std::string& destPath) override;

 private:
  platform::HWND frame_;
};

// Runs argv in the frame, then its end: the temp directory chosen again and MEMCHECK
// read after a settings file, WINDOWSIZE applied, and WM_CLOSE posted for UNLOAD.
CommandLineOutcome RunFrameCommandLine(platform::HWND frame, std::span<const char* const> argv);
CommandLineOutcome RunFrameCommandWords(platform::HWND frame, const std::vector<std::string>& words);

// The exit status of the program once its frame closes: that of the command line that
// asked for UNLOAD, else 0.
[[nodiscard]] int CommandLineExitStatus();
void ResetCommandLineExitStatus();

// Convert (105). With pathPreset, sourcePath and destPath are converted as they stand and
// failures go to the status line; without it the choice needs the file dialogs, which
// are not there yet, and nothing happens.
void RunConvertCommand(platform::HWND frame, platform::LPARAM lParam);
// A conversion with the frame's settings, catalogues, progress and request.
[[nodiscard]] FileConversion FrameConversionJob(ConversionReporter* reporter);

}  // namespace krpls::app
