#include "platform/win_choose.h"

#include <cstdio>
#include <string>
#include <vector>

namespace krpls::platform {

namespace {

// One running chooser: its record and hook, found by the dialog while it is open.
struct Chooser {
  CHOOSECOLOR* colour = nullptr;
  CHOOSEFONT* font = nullptr;
  DLGPROC hook = nullptr;
  LPARAM record = 0;
};

std::vector<std::pair<HWND, Chooser>>& Running() {
  static std::vector<std::pair<HWND, Chooser>> running;
  return running;
}

Chooser* pending = nullptr;

Chooser* Find(HWND dialog) {
  for (auto& [hwnd, chooser] : Running()) {
    if (hwnd == dialog) return &chooser;
  }
  return nullptr;
}

void Forget(HWND dialog) {
  auto& running = Running();
  for (auto it = running.begin(); it != running.end(); ++it) {
    if (it->first == dialog) {
      running.erase(it);
      return;
    }
  }
}

int Red(COLORREF c) {
  return static_cast<int>(c & 0xFF);
}
int Green(COLORREF c) {
  return static_cast<int>((c >> 8) & 0xFF);
}
int Blue(COLORREF c) {
  return static_cast<int>((c >> 16) & 0xFF);
}

std::string HexOf(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", Red(c), Green(c), Blue(c));
  return text;
}

void ShowColour(HWND dialog, COLORREF c) {
  SetDlgItemInt(dialog, kColorDlgRed, Red(c), false);
  SetDlgItemInt(dialog, kColorDlgGreen, Green(c), false);
  SetDlgItemInt(dialog, kColorDlgBlue, Blue(c), false);
}

// A field outside 0 to 255 keeps the chooser open on it.
bool ReadComponent(HWND dialog, int id, uint8_t* out) {
  bool ok = false;
  const int value = GetDlgItemInt(dialog, id, &ok, false);
  if (!ok || value < 0 || value > 255) {
    SetFocus(GetDlgItem(dialog, id));
    return false;
  }
  *out = static_cast<uint8_t>(value);
  return true;
}

void InitColour(HWND dialog, CHOOSECOLOR& cc) {
  for (int i = 0; cc.lpCustColors && i < kCustomColours; ++i) {
    SendDlgItemMessage(dialog, kColorDlgCustom, LB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(HexOf(cc.lpCustColors[i]).c_str()));
  }
  ShowColour(dialog, (cc.Flags & CC_RGBINIT) ? cc.rgbResult : RGB(0, 0, 0));
  EnableWindow(GetDlgItem(dialog, kChooserHelp), (cc.Flags & CC_SHOWHELP) != 0);
}

void ColourCommand(HWND dialog, CHOOSECOLOR& cc, int id, uint16_t code) {
  if (id == kColorDlgCustom && code == LBN_SELCHANGE && cc.lpCustColors) {
    const LRESULT at = SendDlgItemMessage(dialog, kColorDlgCustom, LB_GETCURSEL, 0, 0);
    if (at >= 0 && at < kCustomColours) ShowColour(dialog, cc.lpCustColors[at]);
    return;
  }
  if (id == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return;
  }
  if (id != IDOK) return;
  uint8_t rgb[3];
  if (!ReadComponent(dialog, kColorDlgRed, &rgb[0]) ||
      !ReadComponent(dialog, kColorDlgGreen, &rgb[1]) ||
      !ReadComponent(dialog, kColorDlgBlue, &rgb[2])) {
    return;
  }
  cc.rgbResult = RGB(rgb[0], rgb[1], rgb[2]);
  EndDialog(dialog, IDOK);
}

struct FaceCollection {
  bool trueTypeOnly = false;
  std::vector<std::string> faces;
};

int CollectFace(const LOGFONT* font, const TEXTMETRIC*, int fontType, LPARAM data) {
  auto* collection = reinterpret_cast<FaceCollection*>(data);
  if (collection->trueTypeOnly && !(fontType & TRUETYPE_FONTTYPE)) return 1;
  collection->faces.push_back(font->lfFaceName);
  return 1;
}

void InitFont(HWND dialog, CHOOSEFONT& cf) {
  FaceCollection collection;
  collection.trueTypeOnly = (cf.Flags & CF_TTONLY) != 0;
  HDC dc = GetDC(kNoWindow);
  EnumFonts(dc, nullptr, CollectFace, reinterpret_cast<LPARAM>(&collection));
  ReleaseDC(kNoWindow, dc);
  for (const std::string& face : collection.faces) {
    SendDlgItemMessage(dialog, kFontDlgFaceList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(face.c_str()));
  }
  if (cf.lpLogFont && (cf.Flags & CF_INITTOLOGFONTSTRUCT)) {
    SendDlgItemMessage(dialog, kFontDlgFaceList, LB_SELECTSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(cf.lpLogFont->lfFaceName.c_str()));
    SetDlgItemInt(dialog, kFontDlgSize, cf.lpLogFont->lfHeight, false);
  }
  EnableWindow(GetDlgItem(dialog, kChooserHelp), (cf.Flags & CF_SHOWHELP) != 0);
}

void FontCommand(HWND dialog, CHOOSEFONT& cf, int id) {
  if (id == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return;
  }
  if (id != IDOK || !cf.lpLogFont) return;
  const LRESULT at = SendDlgItemMessage(dialog, kFontDlgFaceList, LB_GETCURSEL, 0, 0);
  if (at < 0) return;  // a face must be chosen
  const LRESULT length = SendDlgItemMessage(dialog, kFontDlgFaceList, LB_GETTEXTLEN, static_cast<WPARAM>(at), 0);
  std::string face(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  SendDlgItemMessage(dialog, kFontDlgFaceList, LB_GETTEXT, static_cast<WPARAM>(at),
                     reinterpret_cast<LPARAM>(face.data()));
  face.resize(face.find('\0'));
  cf.lpLogFont->lfFaceName = face;
  bool ok = false;
  const int size = GetDlgItemInt(dialog, kFontDlgSize, &ok, false);
  if (ok && size > 0) {
    cf.lpLogFont->lfHeight = size;
    cf.iPointSize = size * 10;
  }
  cf.nFontType = SCREEN_FONTTYPE;
  EndDialog(dialog, IDOK);
}

LRESULT ChooserProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG && pending) {
    Running().push_back({dialog, *pending});
    pending = nullptr;
    Chooser* c = Find(dialog);
    if (c->colour) InitColour(dialog, *c->colour);
    if (c->font) InitFont(dialog, *c->font);
    if (c->hook) return c->hook(dialog, message, wParam, c->record);
    return 1;
  }
  Chooser* c = Find(dialog);
  if (!c) return 0;
  if (c->hook && c->hook(dialog, message, wParam, lParam)) return 1;
  c = Find(dialog);
  if (!c) return 0;
  switch (message) {
    case WM_COMMAND:
      if (c->colour) ColourCommand(dialog, *c->colour, static_cast<int>(wParam & 0xFFFF), HIWORD(wParam));
      if (c->font) FontCommand(dialog, *c->font, static_cast<int>(wParam & 0xFFFF));
      return 1;
    case WM_NCDESTROY:
      Forget(dialog);
      return 0;
    default:
      return 0;
  }
}

const DialogResource* TemplateOf(uint32_t flags, uint32_t byName, uint32_t byHandle,
                                 const char* name, const DialogResource* handle,
                                 const char* fallback) {
  if (flags & byHandle) return handle;
  if (flags & byName) return name ? FindDialogResource(name) : nullptr;
  return fallback ? FindDialogResource(fallback) : nullptr;
}

bool Run(HWND owner, const DialogResource* resource, Chooser chooser) {
  if (!resource) return false;
  pending = &chooser;
  const intptr_t result = DialogBoxIndirectParam(HINSTANCE{}, *resource, owner, ChooserProc, 0);
  pending = nullptr;
  return result == IDOK;
}

}  // namespace

bool ChooseColor(CHOOSECOLOR* record) {
  if (!record) return false;
  Chooser chooser;
  chooser.colour = record;
  chooser.hook = (record->Flags & CC_ENABLEHOOK) ? record->lpfnHook : nullptr;
  chooser.record = reinterpret_cast<LPARAM>(record);
  return Run(record->hwndOwner,
             TemplateOf(record->Flags, CC_ENABLETEMPLATE, CC_ENABLETEMPLATEHANDLE,
                        record->lpTemplateName, record->hTemplate, kColorChooserTemplate),
             chooser);
}

bool ChooseFont(CHOOSEFONT* record) {
  if (!record || !record->lpLogFont) return false;
  Chooser chooser;
  chooser.font = record;
  chooser.hook = (record->Flags & CF_ENABLEHOOK) ? record->lpfnHook : nullptr;
  chooser.record = reinterpret_cast<LPARAM>(record);
  return Run(record->hwndOwner,
             TemplateOf(record->Flags, CF_ENABLETEMPLATE, CF_ENABLETEMPLATEHANDLE,
                        record->lpTemplateName, record->hTemplate, nullptr),
             chooser);
}

}  // namespace krpls::platform
