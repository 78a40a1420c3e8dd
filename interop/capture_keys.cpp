/*
 * Turns the hot key text of the settings into three key codes and arms the capture hook with them,
 * and derives numbered capture file names from CAPFILENAME. No state is kept here: values are read
 * from the settings list at each call, with a string table entry or a default name standing in for
 * an absent key. Names are taken apart with SplitPath and rejoined through JoinDirectory, and
 * moving on in the series writes the new name back to the same key.
 */
#include "interop/capture_keys.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "core/files.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "interop/capture_hook.h"
#include "resources/string_table.h"
#include "view/app_state.h"

namespace krpls::interop {

namespace {

constexpr uint16_t kStrHotkeyTexts = 12530;
// Five letters and three digits keep a numbered base within eight characters.
constexpr size_t kMaxLetters = 5;
constexpr unsigned kLastNumber = 999;

uint16_t KeyCode(const std::string& token) {
  if (core::StrCmpNoCase(token.c_str(), "CTRL") == 0) return 17;
  if (core::StrCmpNoCase(token.c_str(), "SHIFT") == 0) return 16;
  if (core::StrCmpNoCase(token.c_str(), "ALT") == 0) return 18;
  // 0x6F is 111, so F1 gives 112 and F12 gives 123. F0, F13 or F1X fail the test and fall through
  // to the code of their first character, 70 for a capital F.
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f')) {
    unsigned number = 0;
    bool digits = true;
    for (size_t i = 1; i < token.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(token[i]))) digits = false;
      number = number * 10 + static_cast<unsigned>(token[i] - '0');
    }
    if (digits && number >= 1 && number <= 12) return static_cast<uint16_t>(0x6F + number);
  }
  return static_cast<unsigned char>(token[0]);
}

std::string JoinDirectory(const std::string& directory) {
  // An empty directory stays empty, since a slash would move a bare file name to the root.
  if (directory.empty() || directory.back() == '/' || directory.back() == '\\') return directory;
  return directory + "/";
}

bool FileExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

core::TagList* Settings() {
  return view::Frame().settingsTags;
}

}  // namespace

CaptureHotkey ParseCaptureHotkeyText(const std::string& text) {
  CaptureHotkey hotkey{};
  int filled = 0;
  std::string token;
  // Empty tokens take no place, so a doubled plus does no harm: Ctrl++F5 gives 17, 116, 0.
  auto close = [&] {
    if (token.empty()) return;
    if (filled < 3) hotkey.keys[filled++] = KeyCode(token);
    token.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == '+') {
      close();
      continue;
    }
    token.push_back(c);
  }
  close();
  return hotkey;
}

CaptureHotkey ParseCaptureHotkey() {
  if (const char* value = core::GetTag(Settings(), "WINHOTKEY")) return ParseCaptureHotkeyText(value);
  std::string first(resources::LoadString(kStrHotkeyTexts));
  return ParseCaptureHotkeyText(first.substr(0, first.find('~')));
}

void ArmCaptureHotkey() {
  REMOVESCREENCAPTURE();
  const CaptureHotkey hotkey = ParseCaptureHotkey();
  // The install call reads the codes the hook holds, so they must be set before it.
  SETHOTKEY(hotkey.keys[0], hotkey.keys[1], hotkey.keys[2]);
  INSTALLSCREENCAPTURE(view::Frame().frameWindow);
}

std::string DefaultCaptureFileName() {
  return JoinDirectory(core::SplitPathDirectory(view::Frame().settingsPath)) + "KRCAP001.BMP";
}

std::string InitCaptureFileName(const std::string& extension) {
  const char* current = core::GetTag(Settings(), "CAPFILENAME");
  // Copied before SetTag replaces the value, because the old text is also the result.
  std::string previous = current ? current : "";
  std::string directory, base, oldExtension;
  (void)core::SplitPath(current ? previous : DefaultCaptureFileName(), directory, base, oldExtension);
  const std::string name = JoinDirectory(directory) + base + "." + extension;
  (void)core::SetTag(Settings(), "CAPFILENAME", name.c_str());
  return previous;
}

void NextCaptureFileName() {
  const char* current = core::GetTag(Settings(), "CAPFILENAME");
  std::string directory, base, extension;
  (void)core::SplitPath(current ? std::string(current) : DefaultCaptureFileName(), directory, base, extension);
  std::string letters;
  unsigned number = 0;
  bool anyDigit = false;
  // Digits count wherever they stand in the base: A1B2 gives the letters AB and the number 12, so
  // the first candidate is AB013. SCREEN7 is cut to five letters and leads to SCREE008.
  for (char c : base) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      anyDigit = true;
      // Past 999 the series starts again; the rest of a long number changes nothing.
      if (number <= kLastNumber) number = number * 10 + static_cast<unsigned>(c - '0');
    } else {
      letters.push_back(c);
    }
  }
  if (letters.empty()) letters = "KRCAP";
  if (letters.size() > kMaxLetters) letters.resize(kMaxLetters);
  if (!anyDigit) number = 0;
  const std::string prefix = JoinDirectory(directory) + letters;
  auto named = [&](unsigned n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", n);
    return prefix + digits + (extension.empty() ? "" : "." + extension);
  };
  // Only numbers above the current one are tried: from 998 the single candidate is 999, and from
  // 999 on the loop is skipped.
  while (number < kLastNumber) {
    ++number;
    const std::string candidate = named(number);
    if (!FileExists(candidate)) {
      (void)core::SetTagLocal(Settings(), "CAPFILENAME", candidate.c_str());
      return;
    }
  }
  (void)core::SetTagLocal(Settings(), "CAPFILENAME", named(1).c_str());
}

std::string CaptureFilePath() {
  const char* name = core::GetTag(Settings(), "CAPFILENAME");
  std::string directory, base, extension;
  (void)core::SplitPath(name ? std::string(name) : DefaultCaptureFileName(), directory, base,
                        extension);
  return JoinDirectory(directory) + base + "." + extension;
}

void TakeFreeCaptureFileName() {
  if (FileExists(CaptureFilePath())) NextCaptureFileName();
}

}  // namespace krpls::interop
