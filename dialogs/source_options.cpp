/*
 * Reads and writes the settings that steer how source pictures are read, through one dialog
 * procedure per kind of source. The plain dialogs fill their controls from the settings at
 * WM_INITDIALOG and write back at IDOK. The pen dialog writes as the user goes, into an override
 * list pushed at opening and committed by OK, while the PCL dialog edits a full copy of the
 * settings that OK swaps in. Both keep their state in a file-level pointer that is set while
 * opening and released at WM_DESTROY, so OK and Cancel share one clean-up path. Keys are built
 * from the resolved source tag, which comes from the application state and not from a parameter.
 */
#include "dialogs/source_options.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/taglist.h"
#include "dialogs/dialog_support.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/raster_options.h"
#include "engine/document.h"
#include "engine/format_catalogue.h"
#include "engine/string_list.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "vector/fonts/soft_font_cache.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::dialogs {

namespace {

using namespace platform;

constexpr uint16_t kStrCutFilter = 11037, kStrAllFilesFilter = 12070, kStrFontFiles = 12072;
constexpr uint32_t kHelpInput = 405, kHelpCut = 450, kHelpPic = 453, kHelpPgl = 454, kHelpPcl = 410,
                   kHelpCgm = 449, kHelpClipboard = 452, kHelpRir = 455, kHelpKmx = 456;

// Returns a copy of the text, so a caller can go on using it after storing other keys. An absent
// key gives nullopt, which callers treat as "use the default".
std::optional<std::string> Value(const core::TagList* list, const std::string& key) {
  const char* value = core::GetTag(list, key.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// An element the list does not have gives "", which the pen commands test for before they store a
// value.
std::string ListItem(uint16_t listId, int index) {
  std::optional<std::string_view> item = engine::GetStringListItem(listId, index);
  return item ? std::string(*item) : std::string();
}

struct PathParts {
  std::string directory;  // without its last '/'
  std::string extension;  // after the last '.' of the name, "" for none
};

// The dot is looked for in the name alone, so one in a directory does not count: "/fonts.old/hp"
// gives "/fonts.old" and "", and "/fonts/a.b.sfp" gives "/fonts" and "sfp". A file directly under
// the root keeps "/" as its directory, and a bare name has directory "".
PathParts SplitChosenPath(const std::string& path) {
  PathParts parts;
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash != std::string::npos)
    parts.directory = slash == 0 ? std::string("/") : path.substr(0, slash);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) parts.extension = name.substr(dot + 1);
  return parts;
}

int CommandId(WPARAM wParam) {
  return static_cast<int>(wParam & 0xFFFF);
}

// WM_COMMAND packs the notification code above the control id: 0x00010470 is code 1
// (CBN_SELCHANGE) from control 0x470, which is 1136, the pen number combo.
uint16_t CommandCode(WPARAM wParam) {
  return static_cast<uint16_t>(wParam >> 16);
}

// --- Pens ---

struct PenDialog {
  std::string prefix;
  // The override list in force before the dialog opened, put back by ClosePens; null when there
  // was none.
  core::TagList* earlierOverride = nullptr;
  // Takes what the dialog stores through the settings list until OK commits it; ClosePens destroys
  // it on either way out.
  core::TagList* working = nullptr;
  // String list indexed by pen number; its elements are positions in kPenColourValues, not colours
  // themselves.
  uint16_t defaults = kPglDefaultColours;
  // Stays within 0 to 15; pen 0 has a colour but no width.
  int pen = 1;
  // False for the PIC tag alone; it picks the default colours, the help topic and whether the trim
  // check box is handled.
  bool pgl = false;
};
// Null unless a pen dialog is open. There is one slot, so the code allows for one such dialog at a
// time.
PenDialog* openPens = nullptr;

std::string PenText(int pen) {
  return std::to_string(pen);
}

// Selects the pen's colour in the combo. A stored value missing from kPenColourValues gives index
// -1, which clears the selection and leaves the key as it is. Without a key the default is both
// selected and stored.
void ShowPenColor(HWND dialog, const PenDialog& pens) {
  const std::string key = BuildPenKey(0, pens.prefix, PenText(pens.pen));
  int index = -1;
  if (std::optional<std::string> colour = Value(SettingsList(), key)) {
    index = FindValueIndex(kPenColourValues, *colour);
  } else {
    // The default takes two steps: if the element for pen 2 reads "3", entry 3 of the combo is
    // selected and element 3 of kPenColourValues is stored. Text that is not a whole number counts
    // as position 0.
    core::ParsedInt parsed = core::ParseIntText(ListItem(pens.defaults, pens.pen).c_str());
    index = parsed.status == core::NumberParse::kWhole ? parsed.value : 0;
    (void)core::SetTag(SettingsList(), key.c_str(), ListItem(kPenColourValues, index).c_str());
  }
  SendDlgItemMessage(dialog, kPenColourCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Works like the colour, but a pen without a stored width gets the first entry selected and "1"
// stored. The combo has to be filled beforehand, which EnablePenWidth does.
void ShowPenWidth(HWND dialog, const PenDialog& pens) {
  const std::string key = BuildPenKey(1, pens.prefix, PenText(pens.pen));
  int index = 0;
  if (std::optional<std::string> width = Value(SettingsList(), key)) {
    index = FindValueIndex(kPenWidths, *width);
  } else {
    (void)core::SetTag(SettingsList(), key.c_str(), "1");
  }
  SendDlgItemMessage(dialog, kPenWidthCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Switching off also empties the combo, so that pen 0 shows no width at all. Switching on
// therefore fills it again, and the caller follows with ShowPenWidth to select the entry.
void EnablePenWidth(HWND dialog, const PenDialog& pens, bool on) {
  EnableWindow(GetDlgItem(dialog, kPenWidthCombo), on);
  EnableWindow(GetDlgItem(dialog, kPenWidthLabel), on);
  if (!on) {
    SendDlgItemMessage(dialog, kPenWidthCombo, CB_RESETCONTENT, 0, 0);
    return;
  }
  FillListFromStringLists(dialog, kPenWidthCombo, 0, kPenWidths, 0, pens.prefix,
                          "W" + PenText(pens.pen));
}

// Returns false with nothing left allocated or registered when the state or the override list
// cannot be made. The list is pushed before the first store, because merely showing a pen writes
// its missing defaults and Cancel must be able to drop them.
bool OpenPens(HWND dialog) {
  auto* pens = new (std::nothrow) PenDialog;
  if (!pens) return false;
  core::TagList* settings = SettingsList();
  pens->earlierOverride = core::GetTagOverrideList(settings);
  pens->working = core::PushTagOverrideList(settings);
  if (!pens->working) {
    delete pens;
    return false;
  }
  // Registered from here on, so ClosePens finds the state at WM_DESTROY.
  openPens = pens;
  pens->prefix = ResolvedSourceTag();
  pens->pgl = !SameNoCase(pens->prefix, "PIC");
  pens->defaults = pens->pgl ? kPglDefaultColours : kPicDefaultColours;
  const std::string penKey = BuildPenKey(2, pens->prefix, "");
  std::optional<std::string> pen = Value(settings, penKey);
  if (!pen) {
    pen = "1";
    (void)core::SetTag(settings, penKey.c_str(), "1");
  }
  core::ParsedInt parsed = core::ParseIntText(pen->c_str());
  // A number outside the range, such as 16 or -1, shows pen 1; the stored key keeps its text until
  // another pen is chosen.
  pens->pen = parsed.value >= 0 && parsed.value <= 15 ? parsed.value : 1;
  FillListFromStringLists(dialog, kPenNumberCombo, 0, kPenNumbers, 0, pens->prefix, "SRCPEN");
  FillListFromStringLists(dialog, kPenColourCombo, 0, kPenColourNames, kPenColourValues,
                          pens->prefix, "P" + PenText(pens->pen));
  ShowPenColor(dialog, *pens);
  EnablePenWidth(dialog, *pens, pens->pen != 0);
  if (pens->pen != 0) ShowPenWidth(dialog, *pens);
  if (pens->pgl) {
    const std::string minMax = OptionKey(pens->prefix, "MINMAX");
    std::optional<std::string> value = Value(settings, minMax);
    if (!value) (void)core::SetTag(settings, minMax.c_str(), "OFF");
    // The check uses the value as it was read: a key that was absent has just been stored as
    // "OFF", and the box is left unchecked to match.
    CheckDlgButton(dialog, kPenTrimCheck, value && SameNoCase(*value, "ON") ? 1 : 0);
  }
  InitScalingControls(dialog, pens->prefix);
  SetFocus(GetDlgItem(dialog, kPenNumberCombo));
  return true;
}

// The position in the number combo is the pen number itself. Going from pen 0 to 5 refills the
// width combo before selecting from it; going from 5 to 6 only moves the selections; going to 0
// empties it.
void PenChanged(HWND dialog, PenDialog& pens) {
  int index = ListControlSelection(dialog, kPenNumberCombo);
  if (index < 0) return;
  (void)core::SetTag(SettingsList(), BuildPenKey(2, pens.prefix, "").c_str(),
                     PenText(index).c_str());
  // The old number must be kept, since whether the width combo needs filling depends on leaving
  // pen 0.
  int previous = pens.pen;
  pens.pen = index;
  if (previous == 0 && index != 0) EnablePenWidth(dialog, pens, true);
  ShowPenColor(dialog, pens);
  if (index == 0) {
    EnablePenWidth(dialog, pens, false);
  } else {
    ShowPenWidth(dialog, pens);
  }
}

// Runs for OK and Cancel alike, and does nothing if opening failed. After OK the values are
// already committed, so destroying the working list loses nothing; after Cancel this is what
// discards them.
void ClosePens() {
  PenDialog* pens = openPens;
  if (!pens) return;
  core::TagList* settings = SettingsList();
  // Unlink before destroying, or the settings would keep pointing at a freed list.
  if (core::GetTagOverrideList(settings) == pens->working)
    core::SetTagOverrideList(settings, nullptr);
  (void)core::DestroyTagList(pens->working);
  if (pens->earlierOverride) core::SetTagOverrideList(settings, pens->earlierOverride);
  delete pens;
  openPens = nullptr;
}

// --- PCL fonts ---

struct PclDialog {
  std::string prefix;
  // Full copy of the settings that the font commands change; after OK it holds the old entries
  // instead, and ClosePcl destroys it in both cases.
  core::TagList* copy = nullptr;
  core::TagList* earlierOverride = nullptr;
  // The settings' childActive as it was at opening; it is 0 while the dialog is open.
  uint16_t earlierActive = 0;
};
PclDialog* openPcl = nullptr;

// Prefix of the font keys: the rest of the key is the file's whole path, so a font is listed by
// the existence of its key and the value is just "1".
constexpr char kPclFontKey[] = "PCLLF";

void EnableDelete(HWND dialog, bool on) {
  EnableWindow(GetDlgItem(dialog, kPclDeleteButton), on);
}

// Fails cleanly, with the settings untouched, if the state or the copy cannot be made. The copy is
// taken before childActive is cleared, and the settings' own fields are changed only once nothing
// more can fail.
bool OpenPcl(HWND dialog) {
  auto* pcl = new (std::nothrow) PclDialog;
  if (!pcl) return false;
  core::TagList* settings = SettingsList();
  pcl->copy = core::CopyTagList(settings);
  if (!pcl->copy) {
    delete pcl;
    return false;
  }
  pcl->earlierOverride = core::GetTagOverrideList(settings);
  pcl->earlierActive = settings->childActive;
  settings->childActive = 0;
  pcl->prefix = ResolvedSourceTag();
  openPcl = pcl;
  HWND list = GetDlgItem(dialog, kPclFontList);
  // The names are gathered first and looked up after the enumeration has ended, so that no lookup
  // runs in the middle of it.
  std::vector<std::string> files;
  if (core::TagEnum* tagEnum = core::BeginTagEnum(pcl->copy, kPclFontKey)) {
    while (const char* rest = core::TagEnumNext(tagEnum)) files.emplace_back(rest);
    (void)core::EndTagEnum(tagEnum);
  }
  for (const std::string& file : files) {
    // A removed key stays in the copy as its marker.
    if (!core::GetTag(pcl->copy, (kPclFontKey + file).c_str())) continue;
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(file.c_str()));
  }
  bool any = SendMessage(list, LB_GETCOUNT, 0, 0) > 0;
  if (any) SendMessage(list, LB_SETCURSEL, 0, 0);
  EnableDelete(dialog, any);
  // With an empty list there is nothing to select or delete, so the focus starts on OK.
  SetFocus(GetDlgItem(dialog, any ? kPclFontList : IDOK));
  std::optional<std::string> minMax = Value(pcl->copy, OptionKey(pcl->prefix, "MINMAX"));
  CheckDlgButton(dialog, kPclTrimCheck, minMax && SameNoCase(*minMax, "ON") ? 1 : 0);
  InitScalingControls(dialog, pcl->prefix);
  return true;
}

// Drops the font from the copy and the list box; the settings still have it until OK. The
// selection stays at the same position, or moves to the new last entry: deleting index 2 of three
// files selects index 1.
void DeleteSelectedFont(HWND dialog, PclDialog& pcl) {
  HWND list = GetDlgItem(dialog, kPclFontList);
  LRESULT index = SendMessage(list, LB_GETCURSEL, 0, 0);
  if (index < 0) return;
  std::string file = ListControlText(list, static_cast<int>(index));
  (void)core::SetTag(pcl.copy, (kPclFontKey + file).c_str(), "");
  SendMessage(list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  LRESULT count = SendMessage(list, LB_GETCOUNT, 0, 0);
  if (count > 0)
    SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(index < count ? index : count - 1), 0);
  // The focus leaves the Delete button before that button may be disabled, since a disabled
  // control holding the focus would leave the keyboard without a target.
  SetFocus(list);
  if (count == 0) EnableDelete(dialog, false);
}

// Removes the font keys from the copy, so the settings keep theirs until OK. The soft-font index
// is compacted at once and does not wait for OK.
void ClearFonts(HWND dialog, PclDialog& pcl) {
  (void)core::DeleteTagsWithPrefix(pcl.copy, kPclFontKey);
  SendDlgItemMessage(dialog, kPclFontList, LB_RESETCONTENT, 0, 0);
  EnableDelete(dialog, false);
  (void)vector::CompactSoftFontIndex();
}

// The trim option goes into the copy and so has to be set before the swap. An unchecked box stores
// "", which removes the key.
void PclOk(HWND dialog, PclDialog& pcl) {
  const std::string minMax = OptionKey(pcl.prefix, "MINMAX");
  (void)core::SetTag(pcl.copy, minMax.c_str(),
                     IsDlgButtonChecked(dialog, kPclTrimCheck) ? "ON" : "");
  // The settings take over the copy whole, keys holding '?' included.
  core::SwapTagEntries(SettingsList(), pcl.copy);
  // Must follow the swap: the scaling is stored in the settings, and entries written there earlier
  // would be swapped out into the copy and destroyed with it.
  SaveScalingControls(dialog, pcl.prefix);
  EndDialog(dialog, IDOK);
}

// Undoes what OpenPcl changed in the settings list itself, the override list and childActive,
// whichever way the dialog ended. The earlier override is set back even when it is null.
void ClosePcl() {
  PclDialog* pcl = openPcl;
  if (!pcl) return;
  core::TagList* settings = SettingsList();
  (void)core::DestroyTagList(pcl->copy);
  core::SetTagOverrideList(settings, pcl->earlierOverride);
  settings->childActive = pcl->earlierActive;
  delete pcl;
  openPcl = nullptr;
}

// --- The CUT palette chooser ---

struct CutChoice {
  // Cleared by the hook when OK is pressed without a usable name, so the chooser's caller gives
  // up.
  bool goOn = true;
};
// Carries the choice between ChooseCutPaletteFile and its hook, which gets no pointer of its own.
// The hook checks for null.
CutChoice* runningCut = nullptr;

}  // namespace

// --- Shared helpers ---

std::string BuildPenKey(int kind, std::string_view prefix, std::string_view pen) {
  // The pen text is ignored for this kind. With prefix "PGL" and pen "3" the kinds 0, 1 and 2 give
  // "PGLP3", "PGLW3" and "PGLSRCPEN".
  if (kind == 2) return OptionKey(prefix, "SRCPEN");
  return OptionKey(prefix, std::string(kind == 0 ? "P" : "W") + std::string(pen));
}

// Walks up from 0 until the list has no further element, so the length need not be known. With
// duplicates the first one wins.
int FindValueIndex(uint16_t listId, std::string_view value) {
  for (int32_t i = 0;; ++i) {
    std::optional<std::string_view> item = engine::GetStringListItem(listId, i);
    if (!item) return -1;
    if (SameNoCase(*item, value)) return i;
  }
}

bool HoldsPclFontDownload(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  // ESC ) s, parameter characters, W: the font descriptor of a download.
  enum { kSeek, kParen, kS, kParameters } state = kSeek;
  // Read in 64 KB pieces. The state is kept outside the loop, so a sequence cut by the end of a
  // piece is still recognised in the next.
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // End of file and a read error both end the search as "not found".
    if (got == 0) return false;
    for (size_t i = 0; i < got; ++i) {
      unsigned char c = chunk[i];
      switch (state) {
        case kSeek:
          state = c == 0x1B ? kParen : kSeek;
          break;
        case kParen:
          state = c == ')' ? kS : c == 0x1B ? kParen : kSeek;
          break;
        case kS:
          state = c == 's' ? kParameters : c == 0x1B ? kParen : kSeek;
          break;
        case kParameters:
          if (c == 'W') return true;
          // Leaves the state as it is while parameters run on. ESC ) s 1 2 8 W passes through the
          // three digits and succeeds at W, while ESC ) s 1 2 X falls back to seeking at X. An ESC
          // at any point starts a new match.
          if (std::isdigit(c) || c == '.' || c == '+' || c == '-') break;
          state = c == 0x1B ? kParen : kSeek;
          break;
      }
    }
  }
}

// --- Input options ---

LRESULT InputOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const std::string tag = ResolvedSourceTag();
      const view::AppState& app = AppRecord();
      int32_t index = engine::FindSourceFormat(app.catalogues, tag.c_str());
      // A tag with no catalogue entry is shown itself; the name is put in front of the caption the
      // template already has.
      std::string name = index >= 0 ? app.catalogues.sourceFormats[index].description : tag;
      SetWindowText(dialog, (name + " " + GetWindowText(dialog)).c_str());
      InitScalingControls(dialog, tag);
      return 1;
    }
    case WM_COMMAND:
      if (CommandId(wParam) == IDOK) {
        SaveScalingControls(dialog, ResolvedSourceTag());
        EndDialog(dialog, IDOK);
        return 1;
      }
      return HandleCancelOrHelp(dialog, CommandId(wParam), kHelpInput) ? 1 : 0;
    default:
      return 0;
  }
}

// --- CUT palette file ---

LRESULT CutPaletteHookProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      if (runningCut) runningCut->goOn = true;
      InitScalingControls(dialog, ResolvedSourceTag());
      // Proposes the palette that belongs to the picture: source name "HALO.CUT" looks for
      // "halo.pal". The list box search ignores case, so the entry found may be spelled
      // differently.
      std::string name = Lower(AppRecord().sourceName);
      if (size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
      name += ".pal";
      HWND list = GetDlgItem(dialog, kFileDlgFileList);
      LRESULT found = SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(name.c_str()));
      if (found >= 0) {
        SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(found), 0);
        // The file's own name, in its case.
        SetDlgItemText(dialog, kFileDlgName,
                       ListControlText(list, static_cast<int>(found)).c_str());
      }
      return 1;
    }
    case WM_COMMAND: {
      int id = CommandId(wParam);
      if (id == kHelpCommand) {
        ShowHelpContext(dialog, kHelpCut);
        return 1;
      }
      if (id != IDOK) return 0;
      // Stored before the name is examined, so the scaling is kept even when no palette is given.
      SaveScalingControls(dialog, ResolvedSourceTag());
      std::string name = GetDlgItemText(dialog, kFileDlgName, 4096);
      // An empty name or a pattern such as "*.pal" means no palette was chosen. The dialog is
      // ended here, as cancelled, instead of letting the chooser treat the pattern as a new
      // filter.
      if (name.empty() || name[0] == '*') {
        if (runningCut) runningCut->goOn = false;
        EndDialog(dialog, IDCANCEL);
        return 1;
      }
      // Returning 0 hands OK on to the file chooser, which does its own checks and closing.
      return 0;
    }
    default:
      return 0;
  }
}

int ChooseCutPaletteFile(HWND owner) {
  view::AppState& app = AppRecord();
  std::string filter(resources::LoadString(kStrCutFilter));
  // The resource holds the label and the pattern joined by '~'. Without one the whole text is the
  // label and "*.pal" the pattern.
  size_t cut = filter.find('~');
  OPENFILENAME ofn;
  ofn.hwndOwner = owner;
  ofn.filters.emplace_back(filter.substr(0, cut),
                           cut == std::string::npos ? "*.pal" : filter.substr(cut + 1));
  std::string chosen, title;
  ofn.file = &chosen;
  ofn.fileTitle = &title;
  std::optional<std::string> directory = Value(SettingsList(), "CUTPATH");
  ofn.initialDir = directory ? *directory : app.sourceDir;
  ofn.defExt = "pal";
  ofn.flags = OFN_HIDEREADONLY | OFN_SHOWHELP | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE |
              OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  ofn.hook = CutPaletteHookProc;
  ofn.templateName = kCutTemplateName;
  CutChoice choice;
  // Saved and put back around the call, so a chooser opened while another is running does not lose
  // the outer one's state.
  CutChoice* outer = runningCut;
  runningCut = &choice;
  bool ok = GetOpenFileName(&ofn);
  runningCut = outer;
  if (!ok || !choice.goOn || chosen.empty()) return 0;
  // Linux names are case-sensitive: the path goes in as chosen, never upper-cased.
  (void)core::SetTag(SettingsList(), "CUTIPAL", chosen.c_str());
  (void)core::SetTag(SettingsList(), "CUTPATH", SplitChosenPath(chosen).directory.c_str());
  return 1;
}

// --- Pens ---

LRESULT PenSourceOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (!OpenPens(dialog)) FailDialogOutOfMemory(dialog);
      // Returning 0 keeps the focus OpenPens has set; 1 would let the dialog manager move it to
      // the default control.
      return 0;
    case WM_DESTROY:
      ClosePens();
      return 0;
    case WM_COMMAND: {
      // Commands can arrive when opening has failed or the state is already gone.
      if (!openPens) return 0;
      PenDialog& pens = *openPens;
      int id = CommandId(wParam);
      uint16_t code = CommandCode(wParam);
      switch (id) {
        case kPenNumberCombo:
          if (code == CBN_SELCHANGE) PenChanged(dialog, pens);
          return 1;
        case kPenColourCombo:
          if (code == CBN_SELCHANGE) {
            std::string colour =
                ListItem(kPenColourValues, ListControlSelection(dialog, kPenColourCombo));
            // Storing "" would remove the key, so a missing selection must not reach the settings.
            if (!colour.empty())
              (void)core::SetTag(SettingsList(),
                                 BuildPenKey(0, pens.prefix, PenText(pens.pen)).c_str(),
                                 colour.c_str());
          }
          return 1;
        case kPenWidthCombo:
          if (code == CBN_SELCHANGE) {
            std::string width = ListItem(kPenWidths, ListControlSelection(dialog, kPenWidthCombo));
            if (!width.empty())
              (void)core::SetTag(SettingsList(),
                                 BuildPenKey(1, pens.prefix, PenText(pens.pen)).c_str(),
                                 width.c_str());
          }
          return 1;
        case kPenTrimCheck: {
          if (!pens.pgl) return 1;
          const std::string key = OptionKey(pens.prefix, "MINMAX");
          std::optional<std::string> value = Value(SettingsList(), key);
          // The new state is the opposite of the stored value, not of the button, and the button
          // is then set to match.
          bool on = !(value && SameNoCase(*value, "ON"));
          (void)core::SetTag(SettingsList(), key.c_str(), on ? "ON" : "OFF");
          CheckDlgButton(dialog, kPenTrimCheck, on ? 1 : 0);
          return 1;
        }
        case IDOK:
          // Scaling comes first so that it lands in the working list and is committed together
          // with the pens.
          SaveScalingControls(dialog, pens.prefix);
          (void)core::CommitTagOverrides(pens.working);
          EndDialog(dialog, IDOK);
          return 1;
        default:
          return HandleCancelOrHelp(dialog, id, pens.pgl ? kHelpPgl : kHelpPic) ? 1 : 0;
      }
    }
    default:
      return 0;
  }
}

// --- PCL fonts ---

LRESULT PclFontFileHookProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    HWND name = GetDlgItem(dialog, kFileDlgName);
    SetFocus(name);
    // Selects the whole name, so typing replaces the pattern shown there.
    SendMessage(name, EM_SETSEL, 0, -1);
    return 0;
  }
  if (message == WM_COMMAND && CommandId(wParam) == kHelpCommand) {
    ShowHelpContext(dialog, kHelpPcl);
    return 1;
  }
  return 0;
}

// Adds one font file to the dialog's copy of the settings. The path and extension of the last
// accepted file are remembered there too, so they take effect with OK like the fonts.
int ChoosePclFontFiles(HWND dialog) {
  if (!openPcl) return 0;
  PclDialog& pcl = *openPcl;
  OPENFILENAME ofn;
  ofn.hwndOwner = dialog;
  std::optional<std::string> extension = Value(pcl.copy, "PCLIEXT");
  // The extension used last comes first in the filter list: "sfp" gives a label ending in
  // "(*.SFP)" and the pattern "*.sfp".
  if (extension && !extension->empty()) {
    ofn.filters.emplace_back(
        std::string(resources::LoadString(kStrFontFiles)) + " (*." + Upper(*extension) + ")",
        "*." + Lower(*extension));
  }
  // The list holds label and pattern in turn, and reading stops at the first incomplete pair.
  for (int32_t i = 0;; i += 2) {
    std::optional<std::string_view> text = engine::GetStringListItem(kStrAllFilesFilter, i);
    std::optional<std::string_view> pattern = engine::GetStringListItem(kStrAllFilesFilter, i + 1);
    if (!text || !pattern) break;
    ofn.filters.emplace_back(std::string(*text), std::string(*pattern));
  }
  std::optional<std::string> directory = Value(pcl.copy, "PCLFPATH");
  // The start directory falls back from the last font directory to OPENDIR, then the working
  // directory, then ".".
  if (!directory) directory = Value(pcl.copy, "OPENDIR");
  if (!directory) {
    char cwd[4096];
    directory = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
  }
  if (!Value(pcl.copy, "PCLFPATH")) (void)core::SetTag(pcl.copy, "PCLFPATH", directory->c_str());
  ofn.initialDir = *directory;
  // Serves both ways: the first filter's pattern goes in as the proposed name and the chosen path
  // comes out.
  std::string chosen = ofn.filters.empty() ? std::string("*.*") : ofn.filters.front().second;
  std::string title;
  ofn.file = &chosen;
  ofn.fileTitle = &title;
  PathParts first = SplitChosenPath(chosen);
  // "*.sfp" yields the default extension "sfp"; "*.*" yields "*", which would be no extension to
  // append.
  if (first.extension != "*") ofn.defExt = std::move(first.extension);
  ofn.flags = OFN_FILEMUSTEXIST | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_SHOWHELP;
  ofn.hook = PclFontFileHookProc;
  ofn.templateName = kPclFontTemplateName;
  if (!GetOpenFileName(&ofn)) return 0;

  // The reader takes the fonts the file downloads into the soft-font cache as it opens.
  engine::Document* document = nullptr;
  Result code = engine::OpenDocumentFile(&document, chosen.c_str(), "PCL", nullptr);
  (void)engine::CloseDocument(document);
  // Opening as PCL is not enough, because a print file without any font header opens as well.
  if (code == kOk && !HoldsPclFontDownload(chosen)) code = kErrBadFontFile;
  if (code != kOk) {
    (void)view::ShowErrorCode(code, 0);
    return 0;
  }
  (void)core::SetTag(pcl.copy, (kPclFontKey + chosen).c_str(), "1");
  HWND list = GetDlgItem(dialog, kPclFontList);
  // A file already listed is selected again instead of appearing twice; its key was simply stored
  // anew.
  LRESULT index = SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(chosen.c_str()));
  if (index < 0)
    index = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
  SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  PathParts parts = SplitChosenPath(chosen);
  (void)core::SetTag(pcl.copy, "PCLFPATH", parts.directory.c_str());
  (void)core::SetTag(pcl.copy, "PCLIEXT", parts.extension.c_str());
  // Values 0 and 1 are not taken for a window handle.
  if (view::Frame().progressWindow > 1)
    PostMessage(static_cast<HWND>(static_cast<uint32_t>(view::Frame().progressWindow)), 1025, 0, 0);
  return 1;
}

LRESULT PclSourceOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      if (!OpenPcl(dialog)) FailDialogOutOfMemory(dialog);
      return 0;
    case WM_DESTROY:
      ClosePcl();
      return 0;
    case WM_COMMAND: {
      if (!openPcl) return 0;
      PclDialog& pcl = *openPcl;
      int id = CommandId(wParam);
      switch (id) {
        case kPclAddButton:
          // The list may have been empty until now, with Delete disabled.
          if (ChoosePclFontFiles(dialog)) EnableDelete(dialog, true);
          return 1;
        case kPclDeleteButton:
          DeleteSelectedFont(dialog, pcl);
          return 1;
        case kPclClearButton:
          ClearFonts(dialog, pcl);
          return 1;
        case IDOK:
          PclOk(dialog, pcl);
          return 1;
        default:
          return HandleCancelOrHelp(dialog, id, kHelpPcl) ? 1 : 0;
      }
    }
    default:
      return 0;
  }
}

// --- CGM ---

LRESULT CgmSourceOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const std::string tag = ResolvedSourceTag();
      LoadCheckFromTag(dialog, kCgmTrimCheck, tag, "MINMAX");
      InitScalingControls(dialog, tag);
      return 1;
    }
    case WM_COMMAND:
      if (CommandId(wParam) == IDOK) {
        const std::string tag = ResolvedSourceTag();
        // Unchecked removes the key rather than writing "OFF".
        StoreTagIfChanged(OptionKey(tag, "MINMAX"),
                          IsDlgButtonChecked(dialog, kCgmTrimCheck) ? "ON" : "");
        // Nothing is written before OK, so this dialog needs no saved state and Cancel has nothing
        // to undo.
        SaveScalingControls(dialog, tag);
        EndDialog(dialog, IDOK);
        return 1;
      }
      return HandleCancelOrHelp(dialog, CommandId(wParam), kHelpCgm) ? 1 : 0;
    default:
      return 0;
  }
}

// --- Clipboard file ---

namespace {

// In the order of the radio buttons, 1301 for "DIB" to 1305 for "TIF"; the loops below and
// kClipboardLastRadio rely on five entries.
constexpr const char* kClipboardFormats[] = {"DIB", "WMF", "DDB", "TXT", "TIF"};

}  // namespace

LRESULT ClipboardSourceOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      std::optional<std::string> preference = Value(SettingsList(), "CLPPREF");
      // An absent or unknown preference falls back to the first button, which is why the search
      // starts at 1. "TXT" is entry 3 and checks 1304.
      int checked = kClipboardFirstRadio;
      for (int i = 1; preference && i < 5; ++i) {
        if (SameNoCase(*preference, kClipboardFormats[i])) checked = kClipboardFirstRadio + i;
      }
      CheckRadioButton(dialog, kClipboardFirstRadio, kClipboardLastRadio, checked);
      InitScalingControls(dialog, ResolvedSourceTag());
      return 1;
    }
    case WM_COMMAND: {
      int id = CommandId(wParam);
      if (id >= kClipboardFirstRadio && id <= kClipboardLastRadio) {
        CheckRadioButton(dialog, kClipboardFirstRadio, kClipboardLastRadio, id);
        return 1;
      }
      if (id == IDOK) {
        SaveScalingControls(dialog, ResolvedSourceTag());
        const char* preference = kClipboardFormats[0];
        for (int i = 0; i < 5; ++i) {
          if (IsDlgButtonChecked(dialog, kClipboardFirstRadio + i))
            preference = kClipboardFormats[i];
        }
        (void)core::SetTag(SettingsList(), "CLPPREF", preference);
        EndDialog(dialog, IDOK);
        return 1;
      }
      return HandleCancelOrHelp(dialog, id, kHelpClipboard) ? 1 : 0;
    }
    default:
      return 0;
  }
}

// --- Stroke fonts ---

namespace {

struct StrokeChoice {
  int button;
  const char* value;  // "" removes the key
};
// The button ids run on from kStrokeCoarse to kStrokeAuto, as CheckRadioButton needs a contiguous
// range.
constexpr StrokeChoice kStrokeChoices[] = {{kStrokeCoarse, "IBMPCCRS"},
                                           {kStrokeMedium, "IBMPCMED"},
                                           {kStrokeFine, "IBMPC"},
                                           {kStrokeAuto, ""}};

}  // namespace

LRESULT StrokeFontSourceOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  const std::string tag = ResolvedSourceTag();
  switch (message) {
    case WM_INITDIALOG: {
      if (SameNoCase(tag, "KMX")) {
        std::string caption = GetWindowText(dialog);
        // Both formats share one template whose caption names RIR, so the name is exchanged for
        // KMX.
        if (size_t at = caption.find("RIR"); at != std::string::npos) caption.replace(at, 3, "KMX");
        SetWindowText(dialog, caption.c_str());
      }
      std::optional<std::string> font = Value(SettingsList(), OptionKey(tag, "SFDEFAULT"));
      // No key means automatic, while a font name other than the two tested shows as fine, "IBMPC"
      // included.
      int checked = !font                           ? kStrokeAuto
                    : SameNoCase(*font, "IBMPCCRS") ? kStrokeCoarse
                    : SameNoCase(*font, "IBMPCMED") ? kStrokeMedium
                                                    : kStrokeFine;
      CheckRadioButton(dialog, kStrokeCoarse, kStrokeAuto, checked);
      InitScalingControls(dialog, tag);
      SetFocus(GetDlgItem(dialog, checked));
      return 0;
    }
    case WM_COMMAND: {
      int id = CommandId(wParam);
      if (id == IDOK) {
        // If no button is checked the result is the same as for automatic: the key is removed.
        const char* value = "";
        for (const StrokeChoice& choice : kStrokeChoices) {
          if (IsDlgButtonChecked(dialog, choice.button)) {
            value = choice.value;
            break;
          }
        }
        StoreTagIfChanged(OptionKey(tag, "SFDEFAULT"), value);
        SaveScalingControls(dialog, tag);
        EndDialog(dialog, IDOK);
        return 1;
      }
      return HandleCancelOrHelp(dialog, id, SameNoCase(tag, "KMX") ? kHelpKmx : kHelpRir) ? 1 : 0;
    }
    default:
      return 0;
  }
}

// The dialog finds its keys through the application's source extension, so that is replaced by the
// given format code while the dialog runs and put back afterwards. A null code counts as "".
// Without an application state the result is 0 and no dialog appears.
int RunStrokeFontOptionsDialog(HWND owner, const char* formatCode) {
  view::AppState* app = view::GetAppState();
  if (!app) return 0;
  std::string earlier = app->sourceExt;
  app->sourceExt = formatCode ? formatCode : "";
  int result = RunModalDialog(owner, StrokeFontSourceOptionsDlgProc, engine::kDialogRirSource);
  app->sourceExt = earlier;
  return result;
}

}  // namespace krpls::dialogs
