// The capture hot key (WINHOTKEY) as the key codes the capture hook takes, and the
// numbered file names captures are written to (CAPFILENAME).
#pragma once

#include <cstdint>
#include <string>

namespace krpls::interop {

// Three virtual-key codes in the order WINHOTKEY names them; unused places are 0.
struct CaptureHotkey {
  uint16_t keys[3];
};

// The codes of WINHOTKEY ("Ctrl + Shift + C"; keys joined by '+', blanks ignored, case
// ignored), or of the first entry of list 12530 when it is absent: CTRL 17, SHIFT 16,
// ALT 18, F1..F12 112..123, any other key the code of its first character as written; a
// fourth key and later ones are ignored.
[[nodiscard]] CaptureHotkey ParseCaptureHotkey();
// The same for a text.
[[nodiscard]] CaptureHotkey ParseCaptureHotkeyText(const std::string& text);
// Parses WINHOTKEY and arms the hook with it for the frame (remove, set, install).
void ArmCaptureHotkey();

// The capture file of no setting: KRCAP001.BMP in the settings folder.
[[nodiscard]] std::string DefaultCaptureFileName();

// CAPFILENAME := its directory and base (the settings file's directory and "KRCAP001"
// when absent) with the extension; the old value, "" when there was none.
std::string InitCaptureFileName(const std::string& extension);
// CAPFILENAME := the next name of its series that names no file: the base's letters
// (all its non-digit characters, at most five, "KRCAP" when none) and one more than its
// number (its digits) in three digits; after 999, or when every number is taken, 001.
void NextCaptureFileName();
// The file a capture to CAPFILENAME (or the default name) is written to: its directory,
// base and extension joined.
[[nodiscard]] std::string CaptureFilePath();
// Before a capture is written: CAPFILENAME := the next free name when the file it names
// is there already, so no earlier file is replaced.
void TakeFreeCaptureFileName();

}  // namespace krpls::interop
