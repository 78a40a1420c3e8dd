// The colour and font choosers of the window layer: ChooseColor and ChooseFont on the
// program's templates (the standard control ids below), with a hook procedure that sees
// every message first, as the file dialogs do.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::platform {

// Controls of a colour chooser template: the custom colours (a list of "RRGGBB"
// texts), the red, green and blue fields (0 to 255).
inline constexpr int kColorDlgCustom = 721, kColorDlgRed = 706, kColorDlgGreen = 707,
                     kColorDlgBlue = 708;
// Controls of a font chooser template: the face list and the size field.
inline constexpr int kFontDlgFaceList = 1136, kFontDlgSize = 1138;
// The Help button of both.
inline constexpr int kChooserHelp = 1038;

// The template the colour chooser runs on when none is given.
inline constexpr char kColorChooserTemplate[] = "ChooseColor";

inline constexpr uint32_t CC_RGBINIT = 0x1, CC_SHOWHELP = 0x8, CC_ENABLEHOOK = 0x10,
                          CC_ENABLETEMPLATE = 0x20, CC_ENABLETEMPLATEHANDLE = 0x40;
inline constexpr int kCustomColours = 16;

struct CHOOSECOLOR {
  HWND hwndOwner{};
  COLORREF rgbResult = 0;         // in with CC_RGBINIT, out after OK
  COLORREF* lpCustColors = nullptr;  // 16 entries, updated after OK
  uint32_t Flags = 0;
  LPARAM lCustData = 0;
  DLGPROC lpfnHook = nullptr;
  const char* lpTemplateName = nullptr;   // with CC_ENABLETEMPLATE
  const DialogResource* hTemplate = nullptr;  // with CC_ENABLETEMPLATEHANDLE
};

inline constexpr uint32_t CF_SCREENFONTS = 0x1, CF_SHOWHELP = 0x4, CF_ENABLEHOOK = 0x8,
                          CF_ENABLETEMPLATE = 0x10, CF_ENABLETEMPLATEHANDLE = 0x20,
                          CF_INITTOLOGFONTSTRUCT = 0x40, CF_TTONLY = 0x40000;
inline constexpr uint16_t SCREEN_FONTTYPE = 0x2000;

struct CHOOSEFONT {
  HWND hwndOwner{};
  LOGFONT* lpLogFont = nullptr;  // in with CF_INITTOLOGFONTSTRUCT, out after OK
  int iPointSize = 0;            // out: tenths of a point
  uint32_t Flags = 0;
  LPARAM lCustData = 0;
  DLGPROC lpfnHook = nullptr;
  const char* lpTemplateName = nullptr;
  const DialogResource* hTemplate = nullptr;
  uint16_t nFontType = 0;
};

// True after OK (the record holds the choice), false after Cancel or without a template.
// The hook gets WM_INITDIALOG with lParam the record, then every message first; a
// message it answers non-zero is done.
bool ChooseColor(CHOOSECOLOR* record);
bool ChooseFont(CHOOSEFONT* record);

}  // namespace krpls::platform
