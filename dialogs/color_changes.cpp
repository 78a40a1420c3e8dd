// List Color Changes (205), Apply Color Changes (210), Color Changes (211), Vector Color
// Changes (231) and Capture Error (234).
#include "dialogs/color_changes.h"

#include <cstring>
#include <list>
#include <string>

#include "core/memory.h"
#include "core/taglist.h"
#include "dialogs/choosers.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/option_prefix.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/reopen.h"
#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"
#include "view/display_modes.h"
#include "view/view.h"
#include "view/view_post.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// Help context passed to the help window from List Color Changes.
constexpr uint32_t kListColorChangesHelpContext = 409;
constexpr char kChangePrefix[] = "RGB";
constexpr char kViewRemapKey[] = "~~~REMAP";
// The frame's messages: process a view again (1137), redraw a rectangle of it (1132).
constexpr uint32_t kMsgResizeView = 1137;
constexpr uint32_t kMsgRedrawView = 1132;

// Read from the frame at each use, not cached. The result can be null: opening and closing Apply
// Color Changes test for that before touching the override list.
core::TagList* Settings() { return view::Frame().settingsTags; }

// The colour chooser's record: the from colour's red, green and blue, then the chosen
// colour as a 32-bit value, red in the low byte.
int ChooseChangeColour(HWND owner, ColorChangeEntry* entry) {
  // A COLORREF holds red in its low byte, so the shifts by 0, 8 and 16 give red, green and blue:
  // 0x0080FF becomes 255, 128, 0. The other five bytes start as zero.
  uint8_t record[8] = {static_cast<uint8_t>(entry->from), static_cast<uint8_t>(entry->from >> 8),
                       static_cast<uint8_t>(entry->from >> 16)};
  if (!ChooseColorValue(owner, record)) return 0;
  // Bytes 0, 0, 255, 0 give 0xFF0000, which is pure blue. After Cancel this line isn't reached and
  // entry->to keeps its old colour.
  entry->to = COLORREF{record[4]} | COLORREF{record[5]} << 8 | COLORREF{record[6]} << 16 | COLORREF{record[7]} << 24;
  return 1;
}
// ModifyChange calls through this pointer, so a replacement has to keep the contract of the
// default: fill entry->to and return nonzero on success, or return 0 and leave the entry alone.
ColorChangeChooser chooser = ChooseChangeColour;

// The low word carries red and green, the next byte blue. 0x0080FF is split into 0x80FF and 0x00
// and reads "FF8000"; the buffer has room for six digits and the terminator.
std::string HexOf(COLORREF colour) {
  char digits[7];
  engine::FormatRgbHex(static_cast<uint16_t>(colour & 0xFFFF), static_cast<uint8_t>(colour >> 16), digits);
  return digits;
}

// The reverse of HexOf: "FF8000" gives red 255, green 128, blue 0, that is 0x0080FF.
COLORREF ColourOfHex(const char* text) {
  engine::Rgb rgb{};
  (void)engine::ParseHexRgb(text, &rgb);
  return RGB(rgb.red, rgb.green, rgb.blue);
}

// Modify and Delete act on the selected change, so they are switched together. Clear isn't touched
// here.
void EnableEditing(HWND dialog, bool enable) {
  EnableWindow(GetDlgItem(dialog, kModifyChangeButton), enable);
  EnableWindow(GetDlgItem(dialog, kDeleteChangeButton), enable);
}

// --- List Color Changes ---

// The working copy of the table while dialog 205 is open; the settings see it only on OK.
struct ChangeList {
  core::TagList* working = nullptr;
  // The list box stores pointers to these elements as its item data. A std::list keeps the other
  // elements in place when one is added or removed; a vector could move them and leave those
  // pointers dangling.
  std::list<ColorChangeEntry> entries;  // in the order of the list box
  // Set by Modify, Delete and Clear. While it is false, OK leaves the table in the settings alone
  // and stores just the check box.
  bool changed = false;
  engine::Document* document = nullptr;
  view::View* view = nullptr;
  // The start of the switch's key. With a source "TIF" and a prefix "WMF" it is "TIFWMF", and the
  // check box is then kept under "TIFWMFREMAP".
  std::string pair;  // Q
};
ChangeList changes;

// Runs both before the dialog loads and when it is destroyed, so it has to cope with an empty
// state. Assigning a fresh ChangeList also drops the entries the list box pointed to.
void FreeChangeList() {
  if (changes.working) (void)core::DestroyTagList(changes.working);
  changes = ChangeList{};
}

// The key depends on the from colour alone, so it stays the same when a change gets a new target
// colour.
std::string ChangeKey(const ColorChangeEntry& entry) { return kChangePrefix + HexOf(entry.from); }

void SetWorking(const std::string& key, const char* value) {
  (void)core::SetTag(changes.working, key.c_str(), value);
}

// With nothing selected the index is LB_ERR, the list box answers LB_ERR for its data as well, and
// the caller gets null.
ColorChangeEntry* EntryAt(HWND dialog, int index) {
  const LRESULT data = SendDlgItemMessage(dialog, kColorChangeList, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  return data == LB_ERR ? nullptr : reinterpret_cast<ColorChangeEntry*>(data);
}

// Compares addresses, not colours, so just the element behind the given pointer goes. The pointer
// is dead afterwards.
void EraseEntry(const ColorChangeEntry* entry) {
  changes.entries.remove_if([entry](const ColorChangeEntry& e) { return &e == entry; });
}

// Copies the settings' changes and lists them in the order of the copy.
void LoadChanges(HWND dialog) {
  // Without a working copy the dialog opens with an empty list.
  changes.working = core::CreateTagList();
  if (!changes.working) return;
  if (core::TagEnum* each = core::BeginTagEnum(Settings(), kChangePrefix)) {
    while (const char* rest = core::TagEnumNext(each)) {
      const std::string key = kChangePrefix + std::string(rest);
      if (const char* value = core::GetTag(Settings(), key.c_str())) SetWorking(key, std::string(value).c_str());
    }
    (void)core::EndTagEnum(each);
  }
  // The second pass reads the copy, not the settings, so what is listed is what Modify and Delete
  // will later find under the same keys.
  core::TagEnum* each = core::BeginTagEnum(changes.working, kChangePrefix);
  if (!each) return;
  while (const char* rest = core::TagEnumNext(each)) {
    // The enumeration hands out the key's remainder with its value stored right behind the
    // terminating zero. For "FF0000", value starts seven bytes after rest.
    const char* value = rest + std::strlen(rest) + 1;
    changes.entries.push_back(ColorChangeEntry{ColourOfHex(rest), ColourOfHex(value)});
    // The list box gets a pointer in place of a text; it comes back as itemData when the item is
    // drawn and through EntryAt. The address is taken from the stored element, not from the
    // temporary.
    SendDlgItemMessage(dialog, kColorChangeList, LB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(&changes.entries.back()));
  }
  (void)core::EndTagEnum(each);
}

// Prepares the state in a fixed order: drop any earlier state, work out the pair for the switch,
// load the table, then select the first item. The document and view are remembered here because
// CommitChanges uses them on OK.
void OpenChangeList(HWND dialog) {
  FreeChangeList();
  view::AppState* app = view::GetAppState();
  std::string source = app ? app->sourceExt : std::string();
  (void)engine::ResolveFormatAlias(Settings(), &source);
  std::string prefix = ResolveOptionPrefix();
  changes.document = engine::GetActiveDocument();
  changes.view = view::GetActiveView();
  const int mode = CurrentOptionsMode();
  // In the source and destination modes the pair starts with the resolved source format. In other
  // modes the active document's format code takes its place, if there is a document, and the
  // prefix comes from the mode.
  std::string start = source;
  if (mode == kOptionsModeSource || mode == kOptionsModeDestination) {
    CaptionWithDestination(dialog);
  } else {
    prefix = UseNonDestinationPrefix(mode);
    if (changes.document) start = engine::GetDocumentFormatCode(changes.document);
  }
  changes.pair = start + prefix;
  SendDlgItemMessage(dialog, kColorChangeList, LB_SETITEMHEIGHT, 0, kColorChangeItemHeight);
  LoadChanges(dialog);
  SetFocus(GetDlgItem(dialog, kColorChangeList));
  SendDlgItemMessage(dialog, kColorChangeList, LB_SETCURSEL, 0, 0);
  // Selecting by message raises no LBN_SELCHANGE, so the buttons are set here. In an empty list
  // there is nothing to edit and both are disabled.
  EnableEditing(dialog, !changes.entries.empty());
  (void)LoadCheckFromTag(dialog, kApplyChangesCheck, changes.pair, "REMAP");
}

int SelectedChange(HWND dialog) {
  return static_cast<int>(SendDlgItemMessage(dialog, kColorChangeList, LB_GETCURSEL, 0, 0));
}

// Changes the target colour alone. The entry is edited in place and the new value goes to the
// working copy; the settings still hold the old one until OK.
void ModifyChange(HWND dialog) {
  const int index = SelectedChange(dialog);
  ColorChangeEntry* entry = EntryAt(dialog, index);
  if (!entry || !chooser(dialog, entry)) return;
  changes.changed = true;
  SendDlgItemMessage(dialog, kColorChangeList, LB_SETITEMDATA, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(entry));
  // The list box can't tell that the colours behind an unchanged pointer differ, so it has to be
  // told to repaint.
  InvalidateRect(GetDlgItem(dialog, kColorChangeList), nullptr, true);
  SetWorking(ChangeKey(*entry), HexOf(entry->to).c_str());
}

void DeleteChange(HWND dialog) {
  const int index = SelectedChange(dialog);
  ColorChangeEntry* entry = EntryAt(dialog, index);
  if (!entry) return;
  // The message returns how many items remain, which decides the next selection. The item leaves
  // the list box before its entry is freed, so no drawing can reach a freed entry.
  const LRESULT left = SendDlgItemMessage(dialog, kColorChangeList, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  // Has to come before EraseEntry, as the key is built from the entry.
  SetWorking(ChangeKey(*entry), "");
  EraseEntry(entry);
  if (left > 0) {
    // The item that moved up into the gap is selected, or the new last one. Deleting index 1 of 3
    // leaves 2 and selects 1; deleting index 2 of 3 also leaves 2 and selects 2 - 1 = 1.
    const int next = index < left ? index : static_cast<int>(left) - 1;
    SendDlgItemMessage(dialog, kColorChangeList, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
  } else {
    EnableEditing(dialog, false);
  }
  changes.changed = true;
}

void ClearChanges(HWND dialog) {
  // The list box is emptied first, while the entries it points to still exist; the keys are then
  // built from the entries before those are cleared.
  SendDlgItemMessage(dialog, kColorChangeList, LB_RESETCONTENT, 0, 0);
  for (const ColorChangeEntry& entry : changes.entries) SetWorking(ChangeKey(entry), "");
  changes.entries.clear();
  EnableEditing(dialog, false);
  changes.changed = true;
  SetFocus(GetDlgItem(dialog, IDOK));
}

// Every change key of the working copy, removals included, reaches both the override list
// linked to the settings (a view's own options) and the settings themselves.
void CommitChanges() {
  core::TagEnum* each = core::BeginTagEnum(changes.working, kChangePrefix);
  if (!each) return;
  // Keys and values are copied out as strings, so the writes below run after the enumeration has
  // ended and depend on none of its pointers.
  std::list<std::pair<std::string, std::string>> found;
  while (const char* rest = core::TagEnumNext(each)) {
    const char* value = core::GetTag(changes.working, (kChangePrefix + std::string(rest)).c_str());
    found.emplace_back(kChangePrefix + std::string(rest), value ? value : "");
  }
  (void)core::EndTagEnum(each);
  for (const auto& [key, value] : found) {
    (void)core::SetTag(Settings(), key.c_str(), value.c_str());
    (void)core::SetTagLocal(Settings(), key.c_str(), value.c_str());
  }
  // Without a view and a document the table is still stored, but there is no picture to process
  // again.
  if (!changes.view || !changes.document) return;
  // For a document with format code "TIF" this is "TIF~~~REMAP".
  const std::string remap = engine::GetDocumentFormatCode(changes.document) + std::string(kViewRemapKey);
  (void)core::SetTag(Settings(), remap.c_str(), "ON");
  // Posted, so the frame takes it up after this handler has returned; the view is named by its
  // index, not by a pointer.
  PostMessage(view::Frame().frameWindow, kMsgResizeView, static_cast<WPARAM>(view::IndexOfView(changes.view)), 0);
  view::SetViewDirty(changes.view, view::kViewModified, 0);
}

// Draws a frame one pixel wide as four filled strips. FillRect leaves out the right and bottom
// edges, so for a box from 0 to 10 the last strip, 9 to 10, fills column 9 alone.
void FrameBox(HDC dc, RECT r, HBRUSH brush) {
  const RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                        {r.left, r.bottom - 1, r.right, r.bottom},
                        {r.left, r.top, r.left + 1, r.bottom},
                        {r.right - 1, r.top, r.right, r.bottom}};
  for (const RECT& side : sides) FillRect(dc, &side, brush);
}

// A frame that is off is painted in the window colour, which erases an earlier one without
// redrawing the swatches as a whole.
void FrameItem(HDC dc, const RECT& item, int dx, int dy, bool on, HBRUSH onBrush) {
  HBRUSH window = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
  FrameBox(dc, RECT{item.left + dx, item.top + dy, item.right - dx, item.bottom - dy}, on ? onBrush : window);
  DeleteObject(window);
}

void FillSwatch(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// From swatch, arrow, to swatch.
void DrawChange(const DRAWITEMSTRUCT& item) {
  const auto* entry = reinterpret_cast<const ColorChangeEntry*>(item.itemData);
  HDC dc = item.hDC;
  const RECT r{item.rcItem.left + 7, item.rcItem.top + 4, item.rcItem.right - 7, item.rcItem.bottom - 4};
  // For an item from 0 to 200, r runs from 7 to 193 and m is 96: the from swatch covers 7 to 78,
  // the arrow 83 to 116 and the to swatch 121 to 193.
  const int m = r.right / 2;
  FillSwatch(dc, RECT{r.left, r.top, m - 18, r.bottom}, entry->from);
  FillSwatch(dc, RECT{m + 25, r.top, r.right, r.bottom}, entry->to);
  HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, pen);
  // The shaft lies 4 + 11 = 15 pixels below the item's top, half of the item height of 30. The two
  // shorter strokes are the arrow's head.
  MoveTo(dc, m - 13, r.top + 11);
  LineTo(dc, m + 20, r.top + 11);
  LineTo(dc, m + 13, r.top + 4);
  MoveTo(dc, m + 20, r.top + 11);
  LineTo(dc, m + 12, r.top + 19);
  // GDI doesn't delete an object that is still selected into a device context, so the old pen goes
  // back first.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void DrawChangeItem(const DRAWITEMSTRUCT& item) {
  // Stock brushes belong to the system and are not deleted, unlike the brushes made in FrameItem
  // and FillSwatch.
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  HBRUSH grey = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const bool focus = (item.itemState & ODS_FOCUS) != 0;
  if (item.itemID >= 0 && item.itemData && (item.itemAction & ODA_DRAWENTIRE)) {
    // The frames have to follow the swatches: the focus frame, inset by 4 from top and bottom,
    // runs over the first and last pixel rows of both.
    DrawChange(item);
    FrameItem(item.hDC, item.rcItem, 3, 2, selected, black);
    FrameItem(item.hDC, item.rcItem, 5, 4, focus, grey);
    return;
  }
  // When just the selection or focus moved, the matching frame alone is redrawn, on or off.
  if (item.itemAction & ODA_SELECT) FrameItem(item.hDC, item.rcItem, 3, 2, selected, black);
  if (item.itemAction & ODA_FOCUS) FrameItem(item.hDC, item.rcItem, 5, 4, focus, grey);
}

// --- Apply Color Changes ---

struct ApplyState {
  // The list taken off the settings when dialog 210 opens. It is held here until CloseApply links
  // it again, so the two have to run as a pair.
  core::TagList* override = nullptr;
  // The value CloseApply writes under the view's remap key: "OFF", "ON", or empty after Cancel or
  // an Edit that was not confirmed.
  std::string result;
};
ApplyState applying;

void MarkActiveViewModified() {
  if (view::View* active = view::GetActiveView()) view::SetViewDirty(active, view::kViewModified, 0);
}

// Runs from WM_DESTROY, so the override list is linked again whichever button closed the dialog,
// and before the early return for a missing view. The remap key is written before the frame is
// told, so the processing finds the new value.
void CloseApply() {
  if (Settings()) core::SetTagOverrideList(Settings(), applying.override);
  applying.override = nullptr;
  view::View* active = view::GetActiveView();
  if (!active) return;
  engine::Document* document = engine::GetActiveDocument();
  if (document && active->destination && active->destination->tags) {
    const std::string key = engine::GetDocumentFormatCode(document) + std::string(kViewRemapKey);
    (void)core::SetTag(active->destination->tags, key.c_str(), applying.result.c_str());
  }
  // Sent, not posted: the frame has handled the view by the time the dialog is gone. This happens
  // after Cancel too.
  SendMessage(view::Frame().frameWindow, kMsgResizeView, static_cast<WPARAM>(view::IndexOfView(active)), 0);
}

// The two keys are stored before the palette mode is applied and the view redrawn. Without an
// active view the settings still change and the redraw is skipped.
void SnapColors() {
  (void)core::SetTagLocal(Settings(), "DEFPAL", "VAR");
  (void)core::SetTagLocal(Settings(), "??????CPROC", "SNAP");
  view::ApplyDefaultPaletteMode();
  view::View* active = view::GetActiveView();
  if (!active) return;
  RECT device{};
  view::GetViewDeviceRect(active, &device);
  (void)view::PostViewRectangle(kMsgRedrawView, active, device);
}

// The low word of a WM_COMMAND parameter is the control; the high word holds the notification code
// and would spoil the comparison.
uint16_t CommandOf(WPARAM wParam) { return static_cast<uint16_t>(wParam & 0xFFFF); }

}  // namespace

void SetColorChangeChooser(ColorChangeChooser newChooser) {
  chooser = newChooser ? newChooser : ChooseChangeColour;
}

LRESULT ListColorChangesDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OpenChangeList(dialog);
      // OpenChangeList has placed the focus itself; returning 1 would let the dialog manager move
      // it to its default control.
      return 0;
    case WM_DRAWITEM:
      if (wParam != kColorChangeList || !lParam) return 0;
      DrawChangeItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 1;
    case WM_DESTROY:
      // Frees the working copy after OK and Cancel alike. After Cancel nothing was committed, so
      // the edits are simply lost.
      FreeChangeList();
      return 0;
    case WM_COMMAND:
      switch (CommandOf(wParam)) {
        case kColorChangeList:
          if (((wParam >> 16) & 0xFFFF) == LBN_SELCHANGE) EnableEditing(dialog, true);
          return 1;
        case kModifyChangeButton:
          ModifyChange(dialog);
          return 1;
        case kDeleteChangeButton:
          DeleteChange(dialog);
          return 1;
        case kClearChangesButton:
          ClearChanges(dialog);
          return 1;
        case IDOK:
          // Has to run before EndDialog leads to WM_DESTROY, which frees the working copy.
          if (changes.changed) CommitChanges();
          (void)StoreCheckToTag(dialog, kApplyChangesCheck, changes.pair, "REMAP");
          EndDialog(dialog, 1);
          return 1;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return 1;
        case kHelpCommand:
          ShowHelpContext(dialog, kListColorChangesHelpContext);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

LRESULT ApplyColorChangesDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      applying.result.clear();
      applying.override = Settings() ? core::GetTagOverrideList(Settings()) : nullptr;
      // With the view's own options unlinked, Clear and the list dialog opened by Edit work on the
      // shared table alone.
      if (Settings()) core::SetTagOverrideList(Settings(), nullptr);
      return 1;
    case WM_DESTROY:
      CloseApply();
      return 0;
    case WM_COMMAND:
      switch (CommandOf(wParam)) {
        // OK, which is also what the Enter key can send, acts as Clear and removes the whole
        // table.
        case IDOK:
        case kApplyClearButton:
          (void)core::DeleteTagsWithPrefix(Settings(), kChangePrefix);
          applying.result = "OFF";
          EndDialog(dialog, 1);
          return 1;
        case kApplyApplyButton:
          applying.result = "ON";
          MarkActiveViewModified();
          EndDialog(dialog, 1);
          return 1;
        case kApplyEditButton:
          // Runs List Color Changes on top of this dialog. Its OK counts as confirmed even when no
          // change was edited; its Cancel leaves the result empty, yet this dialog still ends with
          // 1.
          if (RunModalDialog(dialog, ListColorChangesDlgProc, kListColorChangesTemplate)) {
            applying.result = "ON";
            MarkActiveViewModified();
          }
          EndDialog(dialog, 1);
          return 1;
        case IDCANCEL:
        case kApplyCancelButton:
          EndDialog(dialog, 0);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

LRESULT ColorChangesDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return 1;
  if (message != WM_COMMAND) return 0;
  switch (CommandOf(wParam)) {
    case IDOK:
    // OK and the Snap button do the same; the settings are changed before the dialog ends.
    case kSnapColorsButton:
      SnapColors();
      EndDialog(dialog, 1);
      return 1;
    case IDCANCEL:
    case kSnapCancelButton:
      EndDialog(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

LRESULT VectorColorChangesDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return 1;
  if (message != WM_COMMAND) return 0;
  switch (CommandOf(wParam)) {
    case IDOK:
    // Cancel ends with 1 as well, so the caller can't tell the ways of closing apart.
    case IDCANCEL:
    case kVectorChangesOk:
      EndDialog(dialog, 1);
      return 1;
    default:
      return 0;
  }
}

LRESULT CaptureErrorDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return 1;
  if (message != WM_COMMAND) return 0;
  switch (CommandOf(wParam)) {
    case IDOK:
    case kCaptureSetupButton:
      EndDialog(dialog, 1);
      return 1;
    case IDCANCEL:
    case kCaptureCancelButton:
      EndDialog(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

}  // namespace krpls::dialogs
