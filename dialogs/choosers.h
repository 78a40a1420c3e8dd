// The two common choosers of the program: the colour chooser of colour changes and the
// font chooser of the image window's font box (template 204 "Choose Font").
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kChooseFontTemplate = 204;
inline constexpr int kColorChooserHelpContext = 412;
inline constexpr int kFontChooserHelpContext = 411;

// record: the current colour as red, green, blue in its first three bytes; after OK the
// chosen colour (red in the low byte) is written at byte 4. The chooser's custom colours
// are the current one and the greys 0, 17, ..., 238. 1 after OK, else 0.
int ChooseColorValue(platform::HWND owner, uint8_t* record);
// The font chooser on template 204, opened on *font, which receives the choice
// (TrueType faces only). 1 after OK, else 0.
int ChooseFontFromTemplate(platform::HWND owner, platform::LOGFONT* font);

// The hooks: Help (1038) shows the chooser's help context; in the font chooser a double
// click on a face is OK.
platform::LRESULT ColorChooserHookProc(platform::HWND dialog, uint32_t message,
                                       platform::WPARAM wParam, platform::LPARAM lParam);
platform::LRESULT FontChooserHookProc(platform::HWND dialog, uint32_t message,
                                      platform::WPARAM wParam, platform::LPARAM lParam);

// Where the hooks send a Help press (none: the help window); the old one.
using ChooserHelpFn = void (*)(platform::HWND dialog, int context);
ChooserHelpFn SetChooserHelp(ChooserHelpFn help);

}  // namespace krpls::dialogs
