// The source option dialogs: how a source format is read. T below is the chosen source
// tag (AppState sourceExt through the aliases, upper case), so an alias extension uses
// its format's keys. Every dialog has the scaling group (T + "SCALE", T + "MAXWIDTH");
// OK stores and ends with 1, Cancel stores nothing and ends with 0.
//
//   235 input options   every catalogued source without a dialog of its own
//   CUT palette file    a file chooser on "IDD_KRW_CUTSRCDLG" (CUTIPAL, CUTPATH)
//   213, 214 pens       Lotus PIC and HP-GL pens (T + "SRCPEN", T + "P" n, T + "W" n)
//   225 PCL fonts       the downloaded font files ("PCLLF" + path), T + "MINMAX"
//   232 CGM             T + "MINMAX"
//   243 clipboard file  CLPPREF
//   215 stroke fonts    T + "SFDEFAULT" of RIR and KMX
//
// Paths are stored as chosen, whole and in their case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kPenColourNames = 12057, kPenColourValues = 12058, kPenWidths = 12060,
                          kPenNumbers = 12061, kPglDefaultColours = 12063,
                          kPicDefaultColours = 12064;
inline constexpr int kPenNumberCombo = 1136, kPenColourCombo = 1137, kPenWidthCombo = 1138,
                     kPenWidthLabel = 1088, kPenTrimCheck = 1040;
inline constexpr int kPclFontList = 3703, kPclAddButton = 3700, kPclDeleteButton = 3701,
                     kPclClearButton = 3702, kPclTrimCheck = 3705;
inline constexpr int kCgmTrimCheck = 4400;
inline constexpr int kClipboardFirstRadio = 1301, kClipboardLastRadio = 1305;
inline constexpr int kStrokeCoarse = 2700, kStrokeMedium = 2701, kStrokeFine = 2702,
                     kStrokeAuto = 2703;
inline constexpr char kCutTemplateName[] = "IDD_KRW_CUTSRCDLG";
inline constexpr char kPclFontTemplateName[] = "PCLFontDlg";

platform::LRESULT InputOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                      platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT CutPaletteHookProc(platform::HWND dialog, uint32_t message,
                                     platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT PenSourceOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                          platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT PclSourceOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                          platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT PclFontFileHookProc(platform::HWND dialog, uint32_t message,
                                      platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT CgmSourceOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                          platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT ClipboardSourceOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                                platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT StrokeFontSourceOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                                 platform::WPARAM wParam, platform::LPARAM lParam);

// The Dr. Halo palette file: 1 when one was chosen (CUTIPAL its path, CUTPATH its
// directory), else 0 (both left as they were).
int ChooseCutPaletteFile(platform::HWND owner);
// The PCL dialog's Add...: 1 when a file was chosen that opens as a PCL source and holds
// a font download; its path joins the list. A file that does not is not added (its error
// is shown) and 0 is returned.
int ChoosePclFontFiles(platform::HWND dialog);

// kind 0: prefix + "P" + pen, 1: prefix + "W" + pen, 2: prefix + "SRCPEN".
[[nodiscard]] std::string BuildPenKey(int kind, std::string_view prefix, std::string_view pen);
// The index of the element of string list listId equal to value (without case), -1.
[[nodiscard]] int FindValueIndex(uint16_t listId, std::string_view value);
// Whether the file holds a PCL font header (ESC ) s # W).
[[nodiscard]] bool HoldsPclFontDownload(const std::string& path);

// The Change a Font command on a KMX or RIR picture: the stroke-font dialog for the
// format code given; 1 after OK.
int RunStrokeFontOptionsDialog(platform::HWND owner, const char* formatCode);

}  // namespace krpls::dialogs
