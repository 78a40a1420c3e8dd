// Force To Raster (224) and the Photo CD source options (240).
#include "dialogs/format_dialogs.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "engine/filter_driver.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"
#include "view/frame_status.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// Two dialog procedures edit format options held in the frame's settingsTags. Each fills its
// controls from the settings on WM_INITDIALOG and writes them back only on OK, so Cancel leaves
// the stored values as they were. The keys start from a format tag in the AppState: the
// destination's for Force To Raster, the source's for Photo CD. Nothing is kept between messages,
// so the tag is read again when needed and must stay the same while a dialog is open.
constexpr int kForceOk = 3600;
constexpr int kForceCancel = 3601;
constexpr int kForceHelp = 3602;
constexpr uint16_t kPhotoCdResolutions = 12097;
constexpr uint16_t kPhotoCdResolutionValues = 12098;

std::string DestinationPrefix() {
  const view::AppState* app = view::GetAppState();
  return app ? app->destTag : std::string();
}

// Upper-casing comes after alias resolution, so the resolved tag is converted too. Loading and
// storing both call this and so agree on the prefix.
std::string PhotoCdPrefix() {
  const view::AppState* app = view::GetAppState();
  std::string tag = app ? app->sourceTag : std::string();
  (void)engine::ResolveFormatAlias(view::Frame().settingsTags, &tag);
  // The unsigned char parameter keeps bytes above 127 from reaching toupper as negative values,
  // which would be undefined.
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::toupper(c); });
  return tag;
}

}  // namespace

LRESULT ForceToRasterDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  const std::string key = OptionKey(DestinationPrefix(), "RVFORCE");
  switch (message) {
    case WM_INITDIALOG: {
      const char* value = core::GetTag(view::Frame().settingsTags, key.c_str());
      // Only the exact one-letter value counts: "R" or "r" selects kForceYes, while "RV", "V", an
      // empty value or an unset key selects kForceNo.
      const bool raster = value && (value[0] == 'R' || value[0] == 'r') && value[1] == '\0';
      CheckRadioButton(dialog, kForceYes, kForceNo, raster ? kForceYes : kForceNo);
      return 1;
    }
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case IDOK:
        case kForceOk: {
          // OK always stores an explicit value, so a key that was unset becomes "V" if the user
          // changes nothing.
          const bool raster = IsDlgButtonChecked(dialog, kForceYes) != 0;
          (void)core::SetTag(view::Frame().settingsTags, key.c_str(), raster ? "R" : "V");
          EndDialog(dialog, 1);
          return 1;
        }
        case IDCANCEL:
        case kForceCancel:
          EndDialog(dialog, 0);
          return 1;
        case kHelpCommand:
        case kForceHelp:
          (void)view::ShowHelpContext(dialog, 416);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

LRESULT PhotoCdSourceOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const std::string prefix = PhotoCdPrefix();
      (void)FillListFromStringLists(dialog, kPhotoCdResolutionList, kPhotoCdResolutionList + 1, kPhotoCdResolutions,
                                    kPhotoCdResolutionValues, prefix, "RES");
      InitScalingControls(dialog, prefix);
      return 1;
    }
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case IDOK: {
          const std::string prefix = PhotoCdPrefix();
          (void)StoreListSelectionToTag(dialog, kPhotoCdResolutionList, kPhotoCdResolutionValues, prefix, "RES");
          // The scaling values go under the same prefix as RES, before the dialog ends with 1.
          SaveScalingControls(dialog, prefix);
          EndDialog(dialog, 1);
          return 1;
        }
        case IDCANCEL:
          EndDialog(dialog, 0);
          return 1;
        case kHelpCommand:
          (void)view::ShowHelpContext(dialog, 451);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace krpls::dialogs
