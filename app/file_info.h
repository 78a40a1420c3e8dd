// The Info command: what is known about the active document (format, file date and
// size, and for raster documents the size, colours and resolution of the file and of
// the view), with the TIFF tag report for TIFF documents.
#pragma once

#include <cstdint>
#include <string>

#include "core/files.h"
#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kCmdInfo = 111;
inline constexpr uint16_t kRasterInfoTemplate = 218;
inline constexpr uint16_t kTiffInfoTemplate = 237;
inline constexpr uint16_t kOtherInfoTemplate = 242;
inline constexpr int kInfoReportEdit = 3007;
inline constexpr uint32_t kMsgFillReport = 1053;

// Runs the dialog for the active document (nothing without one).
void RunInfoCommand(platform::HWND frame);

platform::LRESULT ImageInfoDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                   platform::LPARAM lParam);
// The procedure that makes the report's edit read-only and fixed-pitch.
platform::LRESULT ReportEditWndProc(platform::HWND edit, uint32_t message, platform::WPARAM wParam,
                                    platform::LPARAM lParam);

// The n-th "~" of a '~'-separated list (field n begins after it); n 0 gives the text
// itself, NULL when the list has fewer fields.
[[nodiscard]] const char* FindListField(int n, const char* text);

// The date in the user's short date format ([intl] sShortDate and sDate of WIN.INI);
// an all-zero date is today's. At most 20 characters.
[[nodiscard]] std::string FormatFileDate(const core::FileDate& date);

}  // namespace krpls::app
