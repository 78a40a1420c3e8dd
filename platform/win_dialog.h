// The dialog manager and the standard controls of the window layer: dialog templates in
// dialog units of the dialog font, modal and modeless dialogs with their keyboard
// interface (tab order, groups, the default button, mnemonics, Enter and Esc), and the
// control classes "BUTTON", "STATIC", "EDIT", "LISTBOX", "COMBOBOX" and "SCROLLBAR"
// with the messages and notifications the program uses. The file dialogs are in
// win_commdlg.h.
//
// Headless nobody answers a dialog: a modal loop with nothing waiting runs the idle
// handler a test installed (SetDialogIdleHandler); without one the dialog ends as
// Cancel, so no run waits for a person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform {

// --- Styles ---
inline constexpr uint32_t WS_TABSTOP = 0x00010000, WS_GROUP = 0x00020000,
                          WS_BORDER = 0x00800000;
inline constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
                          BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_3STATE = 0x5,
                          BS_AUTO3STATE = 0x6, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9,
                          BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF;
inline constexpr uint32_t SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_NOPREFIX = 0x80;
inline constexpr uint32_t ES_LEFT = 0x0, ES_MULTILINE = 0x4, ES_UPPERCASE = 0x8,
                          ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800, ES_WANTRETURN = 0x1000;
inline constexpr uint32_t ES_AUTOVSCROLL = 0x40;
inline constexpr uint32_t LBS_NOTIFY = 0x1, LBS_SORT = 0x2, LBS_MULTIPLESEL = 0x8,
                          LBS_OWNERDRAWFIXED = 0x10, LBS_HASSTRINGS = 0x40,
                          LBS_USETABSTOPS = 0x80, LBS_EXTENDEDSEL = 0x800,
                          LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
inline constexpr uint32_t CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3,
                          CBS_OWNERDRAWFIXED = 0x10, CBS_AUTOHSCROLL = 0x40, CBS_SORT = 0x100,
                          CBS_HASSTRINGS = 0x200;
inline constexpr uint32_t SBS_HORZ = 0x0, SBS_VERT = 0x1;
inline constexpr uint32_t DS_MODALFRAME = 0x80;

// --- Messages ---
inline constexpr uint32_t WM_GETTEXTLENGTH = 0x000E, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031,
                          WM_NEXTDLGCTL = 0x0028, WM_GETDLGCODE = 0x0087,
                          WM_INITDIALOG = 0x0110, WM_CTLCOLOR = 0x0019;
inline constexpr uint32_t DM_GETDEFID = WM_USER + 0, DM_SETDEFID = WM_USER + 1;
inline constexpr uint32_t BM_GETCHECK = WM_USER + 0, BM_SETCHECK = WM_USER + 1,
                          BM_GETSTATE = WM_USER + 2, BM_SETSTATE = WM_USER + 3,
                          BM_SETSTYLE = WM_USER + 4, BM_CLICK = WM_USER + 99;
inline constexpr uint32_t EM_GETSEL = WM_USER + 0, EM_SETSEL = WM_USER + 1,
                          EM_GETLINECOUNT = WM_USER + 10, EM_LIMITTEXT = WM_USER + 21,
                          EM_REPLACESEL = WM_USER + 18;
inline constexpr uint32_t LB_ADDSTRING = WM_USER + 1, LB_INSERTSTRING = WM_USER + 2,
                          LB_DELETESTRING = WM_USER + 3, LB_RESETCONTENT = WM_USER + 5,
                          LB_SETSEL = WM_USER + 6, LB_SETCURSEL = WM_USER + 7,
                          LB_GETSEL = WM_USER + 8, LB_GETCURSEL = WM_USER + 9,
                          LB_GETTEXT = WM_USER + 10, LB_GETTEXTLEN = WM_USER + 11,
                          LB_GETCOUNT = WM_USER + 12, LB_SELECTSTRING = WM_USER + 13,
                          LB_DIR = WM_USER + 14, LB_GETTOPINDEX = WM_USER + 15,
                          LB_FINDSTRING = WM_USER + 16, LB_GETSELCOUNT = WM_USER + 17,
                          LB_GETSELITEMS = WM_USER + 18, LB_SETTABSTOPS = WM_USER + 19,
                          LB_GETHORIZONTALEXTENT = WM_USER + 20,
                          LB_SETHORIZONTALEXTENT = WM_USER + 21, LB_SETTOPINDEX = WM_USER + 24,
                          LB_GETITEMDATA = WM_USER + 26, LB_SETITEMDATA = WM_USER + 27,
                          LB_SETCARETINDEX = WM_USER + 31, LB_GETCARETINDEX = WM_USER + 32,
                          LB_FINDSTRINGEXACT = WM_USER + 35;
inline constexpr uint32_t LB_SETITEMHEIGHT = WM_USER + 33, LB_GETITEMHEIGHT = WM_USER + 34;
inline constexpr uint32_t CB_GETEDITSEL = WM_USER + 0, CB_LIMITTEXT = WM_USER + 1,
                          CB_SETEDITSEL = WM_USER + 2, CB_ADDSTRING = WM_USER + 3,
                          CB_DELETESTRING = WM_USER + 4, CB_GETCOUNT = WM_USER + 6,
                          CB_GETCURSEL = WM_USER + 7, CB_GETLBTEXT = WM_USER + 8,
                          CB_GETLBTEXTLEN = WM_USER + 9, CB_INSERTSTRING = WM_USER + 10,
                          CB_RESETCONTENT = WM_USER + 11, CB_FINDSTRING = WM_USER + 12,
                          CB_SELECTSTRING = WM_USER + 13, CB_SETCURSEL = WM_USER + 14,
                          CB_SHOWDROPDOWN = WM_USER + 15, CB_GETITEMDATA = WM_USER + 16,
                          CB_SETITEMDATA = WM_USER + 17, CB_GETDROPPEDSTATE = WM_USER + 23,
                          CB_FINDSTRINGEXACT = WM_USER + 24;
inline constexpr uint32_t WM_SETREDRAW = 0x000B;
inline constexpr LRESULT LB_ERR = -1, CB_ERR = -1;

// --- Notifications (the high word of WM_COMMAND's wParam; lParam is the control) ---
inline constexpr uint16_t BN_CLICKED = 0, BN_DOUBLECLICKED = 5;
inline constexpr uint16_t EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300;
inline constexpr uint16_t LBN_SELCHANGE = 1, LBN_DBLCLK = 2, LBN_SETFOCUS = 4,
                          LBN_KILLFOCUS = 5;
inline constexpr uint16_t CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3,
                          CBN_KILLFOCUS = 4, CBN_EDITCHANGE = 5, CBN_DROPDOWN = 7,
                          CBN_CLOSEUP = 8;
inline constexpr uint16_t SB_CTL = 2;

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTTAB = 0x2, DLGC_WANTALLKEYS = 0x4,
                         DLGC_HASSETSEL = 0x8, DLGC_DEFPUSHBUTTON = 0x10,
                         DLGC_UNDEFPUSHBUTTON = 0x20, DLGC_RADIOBUTTON = 0x40,
                         DLGC_WANTCHARS = 0x80, DLGC_STATIC = 0x100, DLGC_BUTTON = 0x2000;

// Window long offsets below 0.
inline constexpr int GWL_WNDPROC = -4, GWL_ID = -12, GWL_STYLE = -16;
// The dialog's extra value: a dialog procedure's answer to messages that have one.
inline constexpr int DWL_MSGRESULT = 0;

inline constexpr uint16_t DDL_READWRITE = 0x0, DDL_DIRECTORY = 0x10, DDL_EXCLUSIVE = 0x8000;

// --- WM_DRAWITEM ---
inline constexpr uint32_t ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4;
inline constexpr uint32_t ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
inline constexpr uint32_t ODS_SELECTED = 0x1, ODS_GRAYED = 0x2, ODS_DISABLED = 0x4,
                          ODS_CHECKED = 0x8, ODS_FOCUS = 0x10;
struct DRAWITEMSTRUCT {
  uint32_t CtlType;
  uint32_t CtlID;
  int32_t itemID;  // -1 for an empty list
  uint32_t itemAction;
  uint32_t itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  uintptr_t itemData;
};

// A dialog procedure: non-zero when it handled the message (WM_INITDIALOG: zero when it
// set the focus itself).
using DLGPROC = LRESULT (*)(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam);

// --- Templates ---
// Positions and sizes in dialog units: a quarter of the dialog font's average character
// width, an eighth of its height.
struct DialogItemResource {
  int id;
  const char* className;
  uint32_t style;  // WS_CHILD is implied
  int x, y, width, height;
  const char* text;
};
struct DialogResource {
  const char* name;
  int x, y, width, height;
  const char* caption;
  const DialogItemResource* items;
  size_t itemCount;
};
// The program's templates, handed in at start-up like its menus (the platform holds no
// texts). Replaces any given before.
void SetDialogResources(std::span<const DialogResource> dialogs);
// The template by name (compared without case), or NULL.
const DialogResource* FindDialogResource(const char* name);
// The dialog font's base units: {average character width, character height} in pixels.
POINT GetDialogBaseUnits();
// Dialog units into pixels.
bool MapDialogRect(HWND dialog, RECT* rect);

// --- Dialogs ---
// A modeless dialog from a template: its controls made, WM_INITDIALOG (lParam param)
// sent, shown unless the caller hides it. kNoWindow when the template is missing.
HWND CreateDialogParam(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc,
                       LPARAM param);
HWND CreateDialogIndirectParam(HINSTANCE instance, const DialogResource& resource, HWND owner,
                               DLGPROC proc, LPARAM param);
// A modal dialog: the owner is disabled while a loop of the one queue runs the dialog's
// messages (through IsDialogMessage and the WH_MSGFILTER hooks with MSGF_DIALOGBOX) until
// EndDialog. Returns EndDialog's result, -1 when the template is missing.
intptr_t DialogBoxParam(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc,
                        LPARAM param);
intptr_t DialogBoxIndirectParam(HINSTANCE instance, const DialogResource& resource, HWND owner,
                                DLGPROC proc, LPARAM param);
inline intptr_t DialogBox(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc) {
  return DialogBoxParam(instance, templateName, owner, proc, 0);
}
// Ends a modal dialog (destroyed when its loop returns) or destroys a modeless one.
bool EndDialog(HWND dialog, intptr_t result);
// Whether hwnd is a dialog made by this manager.
bool IsDialog(HWND hwnd);
// The keyboard interface of a dialog: Tab and Shift+Tab, arrows in a group, Enter (the
// default button), Esc (IDCANCEL), Alt+letter and plain letters (mnemonics). True when
// msg was for the dialog or one of its controls and has been handled.
bool IsDialogMessage(HWND dialog, MSG* msg);
// The default procedure of the dialog class (also for subclassed dialogs).
LRESULT DefDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam);

// When a modal loop has nothing to do: handler(dialog) may change controls, post
// messages or end the dialog. NULL restores the headless default (Cancel).
using DialogIdleHandler = void (*)(HWND dialog);
DialogIdleHandler SetDialogIdleHandler(DialogIdleHandler handler);
// Modal dialogs running, innermost last.
const std::vector<HWND>& RunningModalDialogs();

// --- Message boxes ---
// The box MessageBox shows on a display: a modal dialog of this manager, centred on the
// owner's top-level window (on the screen without one, or while it is minimised), with
// the icon of type's MB_ICON bits, the text wrapped to the box at its line breaks and
// between words, and the buttons of its type in the dialog font, the default one
// (MB_DEFBUTTON1..3) focused. Enter presses the focused button; Esc and the window's
// close answer Cancel where the box has it, else No, else OK on a box of OK alone, and
// nothing on Abort/Retry/Ignore; Tab, the arrows, the buttons' mnemonics (Yes, No, Abort,
// Retry, Ignore; with Alt or alone) and the mouse as in every dialog. Returns the answer
// (IDOK...), -1 when the box cannot be made.
int MessageBoxDialog(HWND owner, const char* text, const char* caption, uint32_t type);
// The same box modeless and shown (for pictures of it); kNoWindow when it cannot be made.
HWND CreateMessageBoxDialog(HWND owner, const char* text, const char* caption, uint32_t type);

// --- Controls ---
HWND GetDlgItem(HWND dialog, int id);
// Every control of the dialog, in template order.
std::vector<HWND> GetDialogItems(HWND dialog);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessage(HWND dialog, int id, uint32_t message, WPARAM wParam, LPARAM lParam);
bool SetDlgItemText(HWND dialog, int id, const char* text);
// At most maxChars - 1 characters (the NUL's room), as the callers' fields allow.
std::string GetDlgItemText(HWND dialog, int id, size_t maxChars = 256);
bool SetDlgItemInt(HWND dialog, int id, int value, bool isSigned);
// A decimal number (optional blanks and sign); *translated false and 0 for other text.
int GetDlgItemInt(HWND dialog, int id, bool* translated, bool isSigned);
bool CheckDlgButton(HWND dialog, int id, unsigned check);
unsigned IsDlgButtonChecked(HWND dialog, int id);
bool CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, bool previous);
bool EnableWindow(HWND hwnd, bool enable);
bool IsWindowEnabled(HWND hwnd);
// The window's class name as registered.
std::string GetClassName(HWND hwnd);
// Fills a list box (or a combo box's list) with the names of dir that match pattern
// (a '*'/'?' pattern without case), directories as "[name]" when attributes hold
// DDL_DIRECTORY; with DDL_EXCLUSIVE only directories. Number of items, or LB_ERR.
int DlgDirList(HWND dialog, const char* dir, const char* pattern, int listId, uint16_t attributes);
// What a button's or static's text needs in its font (the widest line's shown width, the
// lines' height) and the room its frame, box or margins leave it, in pixels; text beyond
// the room is clipped. False for other controls and owner-drawn buttons.
struct LabelFit {
  int needWidth = 0, needHeight = 0;
  int roomWidth = 0, roomHeight = 0;
};
bool MeasureControlLabel(HWND control, LabelFit* fit);

// Saves and restores a device context's state (objects, colours, modes, origins);
// RestoreDC(dc, -1) the last saved.
int SaveDC(HDC dc);
bool RestoreDC(HDC dc, int saved);

}  // namespace krpls::platform
