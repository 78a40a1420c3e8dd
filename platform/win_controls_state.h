// What the files of the standard controls share: the state each control keeps beside its
// window, its notifications and redraws, the drawing helpers, the messages every control
// answers alike, the window procedures the class table registers, and the edit and list
// parts a combo box is made of. Only the win_controls*.cpp files include this.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform::controls {

struct ListItem {
  std::string text;
  uintptr_t data = 0;
  bool selected = false;
};

struct ListData {
  std::vector<ListItem> items;
  int cur = -1;    // the selection (single) or the caret (multiple)
  int top = 0;     // first item shown
  int anchor = -1;
  std::vector<int> tabStops;
  int horizontalExtent = 0;
};

struct EditData {
  size_t selStart = 0;
  size_t selEnd = 0;
  size_t limit = 30000;
  size_t topLine = 0;  // multi-line edits: the first line shown
  size_t firstColumn = 0;  // single-line edits: the first character shown
};

struct ControlState {
  int check = 0;
  bool pushed = false;
  bool tracking = false;
  EditData edit;
  ListData list;
  bool dropped = false;
  int closedHeight = 0;
  int fullHeight = 0;
  HFONT font{};
  bool redraw = true;
  int itemHeight = 0;  // owner-drawn rows: set by LB_SETITEMHEIGHT, 0 for the font's
  int thumbGrab = 0;   // scroll bars: where along the thumb a drag holds it
  int thumbTrack = 0;  // and the position the drag has reached
  bool listBar = false;  // a list box made with WS_VSCROLL: its bar shows while rows are hidden
  HWND dropList{};       // a combo box: its dropped list, a window of its own
  HWND combo{};          // a dropped list: the combo box it belongs to
};

// --- State, notifications and drawing helpers (win_controls.cpp) ---
std::map<uint32_t, ControlState>& States();
ControlState& StateOf(HWND hwnd);
HWND ParentOf(HWND hwnd);
void Notify(HWND control, uint16_t code);
void Redraw(HWND hwnd);
const char* TextParam(LPARAM lParam);

int FontHeight(HWND hwnd);
int ItemHeight(HWND hwnd);
void Fill(HDC dc, const RECT& r, COLORREF colour);
void Frame(HDC dc, const RECT& r, COLORREF colour);
void DottedFrame(HDC dc, const RECT& r);
void Text(HDC dc, const RECT& r, std::string_view text, uint32_t format, COLORREF colour);
// Text with tab stops in dialog units (default every 32), for list items.
void TabbedText(HDC dc, const RECT& r, std::string_view text, const std::vector<int>& stops,
                COLORREF colour);

struct Painting {
  HWND hwnd;
  PAINTSTRUCT ps{};
  HDC dc{};
  RECT client{};
  explicit Painting(HWND h) : hwnd(h) {
    dc = BeginPaint(h, &ps);
    GetClientRect(h, &client);
    SelectObject(dc, StateOf(h).font);
  }
  ~Painting() { EndPaint(hwnd, &ps); }
};

LRESULT CommonMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, bool* done);

// --- Buttons and statics (win_controls_button.cpp) ---
LRESULT ButtonProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// --- Edits (win_controls_edit.cpp), also the edit part of a combo box ---
// A printable character typed: replaces the selection. False when nothing changed.
bool EditTypeChar(std::string& text, EditData& e, char c, uint32_t style);
// Caret keys; VK_DELETE may change the text (true then).
bool EditKey(std::string& text, EditData& e, uint16_t vk, bool shift);
void SetSelection(EditData& e, size_t size, WPARAM wParam, LPARAM lParam);
void PaintEditText(HDC dc, const RECT& r, const std::string& text, const EditData& e, bool focus,
                   bool enabled, int lineHeight, bool multiline);
LRESULT EditProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// --- Lists (win_controls_list.cpp): list boxes and the list of a combo box ---
// The list messages both kinds share, with their list box numbers; *handled false for
// others. A combo box maps its CB_ messages onto these.
LRESULT ListMessage(ListData& list, uint32_t style, uint32_t message, WPARAM wParam, LPARAM lParam,
                    bool* handled);
int FindItem(const ListData& list, int after, std::string_view text, bool exact);
void KeepVisible(ListData& list, int rows);
// Draws the rows of a list in area: owner-drawn rows through the owner's WM_DRAWITEM.
void PaintRows(HWND hwnd, HDC dc, const RECT& area, const ListData& list, uint32_t style, bool focus,
               uint32_t ctlType, bool multiple);
int RowsOf(HWND hwnd, int areaHeight);
// The vertical bar of a window showing rows of list: shown while some items are out of
// sight, its range the first items that can be at the top, its thumb at the top item.
void SyncRowsBar(HWND window, ListData& list, int rows);
// A list box that asked for a vertical bar.
void SyncListScrollBar(HWND hwnd);
// WM_VSCROLL of rows rows of list: the top item moves by a row, a page or to the thumb.
// False when it stays.
bool ScrollRows(ListData& list, WPARAM code, int thumb, int rows);
int KeyTarget(const ListData& list, uint16_t vk, int rows);
LRESULT ListBoxProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// --- Combo boxes (win_controls_combo.cpp) ---
inline constexpr char kDropListClass[] = "ComboLBox";
void SyncDropList(HWND combo);
LRESULT ComboBoxProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// The dropped list's window: it shows the combo's rows and picks one with the mouse.
LRESULT DropListProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// --- Scroll bar controls (win_controls_scrollbar.cpp) ---
LRESULT ScrollBarProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

}  // namespace krpls::platform::controls
