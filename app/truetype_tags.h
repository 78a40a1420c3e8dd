// The settings' TrueType face keys: "????F" + face = face for every TrueType face the
// display enumerates, so that vector sources of any format find the face by name.
#pragma once

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::core {
struct TagList;
}

namespace krpls::app {

// Unless CLEANTRUETYPE is "OFF", deletes every "????F" + face key whose value is that
// face (keys naming another face stay); then, unless SETUPTRUETYPE is "OFF", enumerates
// the fonts of dc and stores the keys of its TrueType faces.
void RefreshTrueTypeFaceTags(platform::HDC dc, core::TagList* tags);
// The same on the window's DC (the frame's at its creation).
void RefreshWindowTrueTypeFaceTags(platform::HWND window, core::TagList* tags);
// The enumeration callback (data: the TagList): stores the key of a TrueType face;
// 0 (stop) when storing fails, else 1.
int EnumTrueTypeFaceProc(const platform::LOGFONT* font, const platform::TEXTMETRIC* metrics,
                         int fontType, platform::LPARAM data);

}  // namespace krpls::app
