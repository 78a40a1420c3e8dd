// The Setup menu's dialogs: the fax product the fax formats stand for (Configure Fax),
// the conversion buffer and temporary directory (Configure Convert), display and status
// bar preferences, and loading and saving the whole settings list as a settings file.
// While Configure Fax, Configure Convert or Preferences is open the settings' override
// list is unlinked, so what they write goes into the settings themselves and outlives the
// running operation.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kConfigureFaxTemplate = 208;
inline constexpr uint16_t kConfigureConvertTemplate = 209;
inline constexpr int kFaxProductList = 2200;
inline constexpr int kBufferSizeEdit = 2300;
inline constexpr int kTempDirectoryEdit = 2301;
inline constexpr int kDefaultsButton = 1024;

platform::LRESULT ConfigureFaxDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                      platform::LPARAM lParam);
// Applies the product chosen in the dialog's list: FAXCARD, FAXTYPE and its keys, the
// fax extensions and their alias, and both format catalogues made again.
void RebuildFaxTypeLists(platform::HWND dialog);

inline constexpr uint16_t kPreferencesTemplate = 217;

// Preferences (217): background colour, palette, reduction method, units, curve quality
// and the status bar's Cancel button and percentage. A change of what the picture shows
// has the active window view processed again.
platform::LRESULT PreferencesDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                     platform::LPARAM lParam);

platform::LRESULT ConfigureConvertDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                          platform::LPARAM lParam);

// Load (load true) or Save Settings through the file dialog: 1 when a file was chosen,
// 0 when cancelled. A file that cannot be read leaves the settings as they were, and a
// failed read or write is reported.
int LoadOrSaveSettingsFile(platform::HWND owner, bool load);
platform::LRESULT LoadSettingsHookProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                       platform::LPARAM lParam);
platform::LRESULT SaveSettingsHookProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                       platform::LPARAM lParam);

}  // namespace krpls::dialogs
