// The progress windows: ConvertDialog, the Cancel and percentage button at the right
// end of the status bar; DadImportDialog, the message list and percentage bar of an
// ImportForFilter conversion; and dialog 207 "Processing", which reports a failure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"
#include "platform/win.h"
#include "view/screen_print.h"

namespace krpls::view {
struct AppState;
}  // namespace krpls::view

namespace krpls::app {

inline constexpr uint32_t kMsgPlaceProgress = 1044;
using view::kMsgHideProgress;
inline constexpr uint32_t kMsgRedrawImportBar = 1054;
inline constexpr char kConvertDialogClass[] = "ConvertDialog";
inline constexpr char kDadImportTemplate[] = "DadImportDialog";
inline constexpr uint16_t kProcessingTemplate = 207;
inline constexpr int kImportCancel = 2500, kImportList = 2501, kImportBar = 2502;
inline constexpr int kProcessingSource = 1100, kProcessingDest = 1101, kProcessingList = 1102,
                     kProcessingVerb = 1103, kProcessingTo = 1104;
inline constexpr uint16_t kStrConversionFailed = 11009;

void RegisterProgressWindowClass(platform::HINSTANCE instance);
// The status-bar button over frame (a child window), or the import dialog; each puts
// itself into ProgressWindow. kNoWindow when it cannot be made.
platform::HWND CreateConvertDialog(platform::HWND frame);
platform::HWND CreateDadImportDialog(platform::HWND frame);

platform::LRESULT ConvertDialogProc(platform::HWND hwnd, uint32_t message, platform::WPARAM wParam,
                                    platform::LPARAM lParam);
platform::LRESULT DadImportDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                   platform::LPARAM lParam);
platform::LRESULT ProcessingDlgProc(platform::HWND dialog, uint32_t message,
                                    platform::WPARAM wParam, platform::LPARAM lParam);
// The yellow ground with white-edged black diagonal stripes of the import dialog and the
// about box.
void DrawStripedBackground(platform::HDC dc, const view::AppState& app,
                           const platform::RECT& client);
// text centred in area and its done part, done pixels from the left: drawn red under the
// text with STATUS=RED, else inverted over it.
void DrawDonePart(platform::HDC dc, const view::AppState& app, const platform::RECT& area, int done,
                  const std::string& text);
// SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE and SC_RESTORE hide the progress window first.
void HideProgressOnSizing(platform::WPARAM systemCommand);
// Appends text to the list box and widens its horizontal extent to fit it; the new
// index.
int AppendListLine(platform::HWND dialog, int listId, const std::string& text);

}  // namespace krpls::app
