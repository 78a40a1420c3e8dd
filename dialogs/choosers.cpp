/*
 * Runs the system's colour and font choosers as modal calls and turns their outcome into 1 or 0.
 * Both install a hook from here that routes a Help press through the shared chooserHelp pointer,
 * or to the help window while that is null. The colour path keeps its structure and custom colours
 * in one allocated block until the result is copied out; the font path needs its dialog template
 * to be found first and lets the chooser write straight into the caller's font.
 */
#include "dialogs/choosers.h"

#include <cstring>
#include <string>

#include "core/memory.h"
#include "dialogs/modal.h"
#include "platform/win_choose.h"
#include "platform/win_dialog.h"

namespace krpls::dialogs {

using namespace platform;

namespace {

ChooserHelpFn chooserHelp = nullptr;

constexpr int kGreyStep = 17;
constexpr size_t kColourRecordBytes = 8;

// The chooser's record lives in memory of its own while the chooser runs.
struct ColourChooserRecord {
  CHOOSECOLOR chooser;
  COLORREF custom[kCustomColours];
};

// The chooser's help: the hook a test set, else the help window.
void ChooserHelp(HWND dialog, int context) {
  if (chooserHelp) {
    chooserHelp(dialog, context);
    return;
  }
  ShowHelpContext(dialog, static_cast<uint32_t>(context));
}

bool HelpPressed(uint32_t message, WPARAM wParam) {
  return message == WM_COMMAND && (wParam & 0xFFFF) == kChooserHelp;
}

}  // namespace

ChooserHelpFn SetChooserHelp(ChooserHelpFn help) {
  ChooserHelpFn old = chooserHelp;
  chooserHelp = help;
  return old;
}

// A return of 0 leaves the message to the chooser's own handling; 1 marks it as dealt with.
LRESULT ColorChooserHookProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (!HelpPressed(message, wParam)) return 0;
  ChooserHelp(dialog, kColorChooserHelpContext);
  return 1;
}

LRESULT FontChooserHookProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (HelpPressed(message, wParam)) {
    ChooserHelp(dialog, kFontChooserHelpContext);
    return 1;
  }
  if (message == WM_COMMAND && (wParam & 0xFFFF) == kFontDlgFaceList && HIWORD(wParam) == LBN_DBLCLK) {
    // Posted, not sent, so the list box's notification returns before the dialog handles OK.
    PostMessage(dialog, WM_COMMAND, IDOK, 0);
    return 1;
  }
  return 0;
}

int ChooseColorValue(HWND owner, uint8_t* record) {
  if (!record) return 0;
  auto* memory = static_cast<ColourChooserRecord*>(core::MemAlloc(sizeof(ColourChooserRecord)));
  if (!memory) return 0;
  auto* state = new (memory) ColourChooserRecord{};
  const COLORREF current = RGB(record[0], record[1], record[2]);
  state->custom[0] = current;
  for (int i = 1; i < kCustomColours; ++i) {
    // For i = 15 this is 14 * 17 = 238, which still fits a byte.
    const auto grey = static_cast<uint8_t>((i - 1) * kGreyStep);
    state->custom[i] = RGB(grey, grey, grey);
  }
  CHOOSECOLOR& cc = state->chooser;
  cc.hwndOwner = owner;
  cc.rgbResult = current;
  cc.lpCustColors = state->custom;
  cc.Flags = CC_RGBINIT | CC_SHOWHELP | CC_ENABLEHOOK;
  cc.lpfnHook = ColorChooserHookProc;
  const bool chosen = ChooseColor(&cc);
  // After Cancel, bytes 4 to 7 keep what the caller had there. The copy has to precede MemFree,
  // since cc lies in the freed block.
  if (chosen) std::memcpy(record + 4, &cc.rgbResult, kColourRecordBytes - 4);
  (void)core::MemFree(memory);
  return chosen ? 1 : 0;
}

int ChooseFontFromTemplate(HWND owner, LOGFONT* font) {
  if (!font) return 0;
  const std::string name = std::to_string(kChooseFontTemplate);
  const DialogResource* resource = FindDialogResource(name.c_str());
  if (!resource) return 0;
  CHOOSEFONT cf;
  cf.hwndOwner = owner;
  cf.lpLogFont = font;
  cf.Flags = CF_SCREENFONTS | CF_SHOWHELP | CF_ENABLEHOOK | CF_INITTOLOGFONTSTRUCT |
             CF_ENABLETEMPLATEHANDLE | CF_TTONLY;
  cf.nFontType = SCREEN_FONTTYPE;
  cf.lpfnHook = FontChooserHookProc;
  cf.hTemplate = resource;
  return ChooseFont(&cf) ? 1 : 0;
}

}  // namespace krpls::dialogs
