// The menu bar of a frame and its popup menus: the bar is the top strip of the frame's
// client area (drawn by DefFrameProc), the popups are top-level windows of their own
// (override-redirect under X). A menu is tracked in a modal loop of the one queue with
// the mouse and the keyboard (Alt+letter, F10, arrows, Enter, Esc, mnemonics); the
// chosen item arrives as WM_COMMAND. A window's system menu is tracked the same way
// without a bar, its choice arriving as WM_SYSCOMMAND; popup items open their popups
// beside them. Headless, the loop ends as a cancel once the queued input is used up.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

constexpr char kPopupClass[] = "#32768";
constexpr int kItemHeight = 18;
constexpr int kSeparatorHeight = 8;
constexpr int kBarGap = 8;

struct Item {
  uint32_t flags = 0;
  unsigned id = 0;
  HMENU popup{};
  std::string text;
};

std::vector<Item> ItemsOf(HMENU menu) {
  std::vector<Item> items;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    Item item;
    const int state = GetMenuState(menu, unsigned(i), MF_BYPOSITION);
    item.flags = state < 0 ? 0 : uint32_t(state);
    item.popup = GetSubMenu(menu, i);
    item.text = GetMenuString(menu, unsigned(i), MF_BYPOSITION);
    item.id = GetMenuItemID(menu, i);
    items.push_back(item);
  }
  return items;
}

// The text without its '&' marks, and its mnemonic (lower case, 0 for none).
std::string Plain(const std::string& text, char* mnemonic) {
  std::string out;
  if (mnemonic) *mnemonic = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && mnemonic && !*mnemonic)
        *mnemonic = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    out.push_back(text[i]);
  }
  return out;
}

// The menus' font, made for each drawing: the layer's objects go when it closes.
class MenuFont {
 public:
  MenuFont() {
    LOGFONT lf{13, 0, FW_NORMAL, "Helv"};
    font_ = CreateFontIndirect(lf);
  }
  ~MenuFont() { DeleteObject(font_); }
  MenuFont(const MenuFont&) = delete;
  MenuFont& operator=(const MenuFont&) = delete;
  operator HGDIOBJ() const { return font_; }

 private:
  HFONT font_;
};

int TextWidth(const std::string& text) {
  HDC dc = GetDC(kNoWindow);
  MenuFont font;
  HGDIOBJ old = SelectObject(dc, font);
  const int width = GetTextExtent(dc, text);
  SelectObject(dc, old);
  ReleaseDC(kNoWindow, dc);
  return width;
}

// The side of the boxes a merged maximised child puts at the bar's ends; 0 without one.
int MergedBoxSide(HWND frame) {
  return detail::MergedChild(frame) != kNoWindow ? GetSystemMetrics(SM_CYMENU) + 1 : 0;
}

// The bar items' left and right edges in the frame's client coordinates, after a merged
// child's system box.
std::vector<std::pair<int, int>> BarItemEdges(HWND frame) {
  const HMENU menu = GetMenu(frame);
  std::vector<std::pair<int, int>> edges;
  int x = MergedBoxSide(frame);
  for (const Item& item : ItemsOf(menu)) {
    const int width = TextWidth(Plain(item.text, nullptr)) + 2 * kBarGap;
    edges.emplace_back(x, x + width);
    x += width;
  }
  return edges;
}

int BarItemAtPoint(HWND frame, int x, int y);

// An open popup below the innermost one.
struct Level {
  HMENU menu{};
  HWND popup{};
  int selected = -1;
};

struct Tracking {
  HWND owner{};
  HMENU bar{};       // none for a system menu
  int barItem = -1;  // the bar item whose popup is open
  HWND popup{};      // the innermost popup, its menu and its selected item
  HMENU menu{};
  int selected = -1;
  std::vector<Level> parents;  // the popups it opened from, outermost first
  bool system = false;
  bool ended = false;
  unsigned chosen = 0;
};
Tracking* tracking = nullptr;

int PopupHeight(const std::vector<Item>& items) {
  int h = 4;
  for (const Item& item : items) h += (item.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
  return h;
}

int ItemAt(const std::vector<Item>& items, int y) {
  int top = 2;
  for (size_t i = 0; i < items.size(); ++i) {
    const int h = (items[i].flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    if (y >= top && y < top + h) return (items[i].flags & MF_SEPARATOR) ? -1 : int(i);
    top += h;
  }
  return -1;
}

void PaintPopup(HWND hwnd) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client{};
  GetClientRect(hwnd, &client);
  HBRUSH ground = CreateSolidBrush(GetSysColor(COLOR_MENU));
  FillRect(dc, &client, ground);
  DeleteObject(ground);
  HPEN frame = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
  HGDIOBJ oldPen = SelectObject(dc, frame);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, client.right, client.bottom);
  MenuFont font;
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  // The popup's own menu and selection: the innermost one or one it opened from.
  HMENU menu{};
  int selectedItem = -1;
  if (tracking && tracking->popup == hwnd) {
    menu = tracking->menu;
    selectedItem = tracking->selected;
  } else if (tracking) {
    for (const Level& level : tracking->parents) {
      if (level.popup == hwnd) {
        menu = level.menu;
        selectedItem = level.selected;
      }
    }
  }
  const std::vector<Item> items = ItemsOf(menu);
  int top = 2;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.flags & MF_SEPARATOR) {
      MoveTo(dc, 1, top + kSeparatorHeight / 2);
      LineTo(dc, client.right - 1, top + kSeparatorHeight / 2);
      top += kSeparatorHeight;
      continue;
    }
    RECT row{2, top, client.right - 2, top + kItemHeight};
    const bool selected = int(i) == selectedItem;
    if (selected) {
      HBRUSH mark = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
      FillRect(dc, &row, mark);
      DeleteObject(mark);
    }
    SetTextColor(dc, GetSysColor((item.flags & MF_GRAYED) ? COLOR_GRAYTEXT
                                 : selected               ? COLOR_HIGHLIGHTTEXT
                                                          : COLOR_MENUTEXT));
    // The name with its mnemonic underlined; the key after the tab as it is written.
    const size_t tab = item.text.find('\t');
    RECT left{row.left + 14, row.top, row.right - 8, row.bottom};
    DrawText(dc, item.text.substr(0, tab), &left, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    if (tab != std::string::npos)
      DrawText(dc, item.text.substr(tab + 1), &left,
               DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (item.flags & MF_POPUP) {
      // The arrow of an item that opens a popup.
      const int cy = top + kItemHeight / 2;
      const COLORREF arrow = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
      for (int k = 0; k < 4; ++k)
        for (int j = -3 + k; j <= 3 - k; ++j) SetPixel(dc, client.right - 10 + k, cy + j, arrow);
    }
    if (item.flags & MF_CHECKED) {
      const int cy = top + kItemHeight / 2;
      for (int k = 0; k < 3; ++k) SetPixel(dc, 5 + k, cy + k - 1, GetSysColor(COLOR_MENUTEXT));
      for (int k = 0; k < 5; ++k) SetPixel(dc, 8 + k, cy + 1 - k, GetSysColor(COLOR_MENUTEXT));
    }
    top += kItemHeight;
  }
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(frame);
  EndPaint(hwnd, &paint);
}

LRESULT PopupProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintPopup(hwnd);
    return 0;
  }
  if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void EnsurePopupClass() {
  WNDCLASS wc{};
  wc.lpfnWndProc = PopupProc;
  wc.lpszClassName = kPopupClass;
  wc.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  (void)RegisterClass(wc);  // false once it is there
}

void ClosePopup(Tracking& t) {
  if (t.popup != kNoWindow) DestroyWindow(t.popup);
  for (const Level& level : t.parents) {
    if (level.popup != kNoWindow) DestroyWindow(level.popup);
  }
  if (!t.parents.empty()) t.menu = t.parents.front().menu;
  t.parents.clear();
  t.popup = kNoWindow;
  t.selected = -1;
}

int PopupWidth(const std::vector<Item>& items) {
  int width = 60;
  for (const Item& item : items) {
    const std::string text = Plain(item.text, nullptr);
    const size_t tab = text.find('\t');
    int w = TextWidth(text.substr(0, tab)) + 36;
    if (tab != std::string::npos) w += TextWidth(text.substr(tab + 1)) + 16;
    width = std::max(width, w);
  }
  return width;
}

// The innermost popup made for t.menu at a screen point, kept on the screen.
void ShowPopupAt(Tracking& t, int x, int y) {
  const std::vector<Item> items = ItemsOf(t.menu);
  const int width = PopupWidth(items), height = PopupHeight(items);
  x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
  y = std::clamp(y, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - height));
  EnsurePopupClass();
  t.popup = CreateWindow(kPopupClass, "", WS_POPUP, x, y, width, height, kNoWindow, HMENU{},
                         HINSTANCE{}, nullptr);
  ShowWindow(t.popup, SW_SHOWNOACTIVATE);
  UpdateWindow(t.popup);
}

// The popup of the selected item opens beside it.
void OpenSubmenu(Tracking& t, int index) {
  const std::vector<Item> items = ItemsOf(t.menu);
  if (index < 0 || size_t(index) >= items.size()) return;
  const Item& item = items[size_t(index)];
  if (!(item.flags & MF_POPUP) || (item.flags & (MF_GRAYED | MF_DISABLED)) ||
      item.popup == HMENU{})
    return;
  RECT outer{};
  GetWindowRect(t.popup, &outer);
  int top = 2;
  for (int i = 0; i < index; ++i)
    top += (items[size_t(i)].flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
  t.parents.push_back(Level{t.menu, t.popup, index});
  t.menu = item.popup;
  t.selected = -1;
  SendMessage(t.owner, WM_INITMENUPOPUP, static_cast<WPARAM>(static_cast<uint32_t>(t.menu)),
              index);
  ShowPopupAt(t, outer.right - 2, outer.top + top - 2);
  InvalidateRect(t.parents.back().popup, nullptr, false);
}

// Back to the popup the innermost one opened from.
void CloseSubmenu(Tracking& t) {
  if (t.parents.empty()) return;
  if (t.popup != kNoWindow) DestroyWindow(t.popup);
  const Level level = t.parents.back();
  t.parents.pop_back();
  t.menu = level.menu;
  t.popup = level.popup;
  t.selected = level.selected;
  InvalidateRect(t.popup, nullptr, false);
}

bool OpensPopup(const Tracking& t, int index) {
  const std::vector<Item> items = ItemsOf(t.menu);
  return index >= 0 && size_t(index) < items.size() && (items[size_t(index)].flags & MF_POPUP);
}

void Select(Tracking& t, int index) {
  if (index == t.selected) return;
  t.selected = index;
  if (t.popup != kNoWindow) InvalidateRect(t.popup, nullptr, false);
  const std::vector<Item> items = ItemsOf(t.menu);
  if (index >= 0 && size_t(index) < items.size())
    SendMessage(t.owner, WM_MENUSELECT, items[size_t(index)].id,
                MAKELPARAM(int(items[size_t(index)].flags & 0x7FFF), 0));
}

// Opens the popup of bar item index under it.
void OpenBarItem(Tracking& t, int index) {
  const int count = GetMenuItemCount(t.bar);
  if (count <= 0) return;
  index = (index % count + count) % count;
  ClosePopup(t);
  t.barItem = index;
  t.menu = GetSubMenu(t.bar, index);
  DrawMenuBar(t.owner);
  if (t.menu == HMENU{}) return;
  SendMessage(t.owner, WM_INITMENUPOPUP, static_cast<WPARAM>(static_cast<uint32_t>(t.menu)), index);
  RECT frame{};
  GetWindowRect(t.owner, &frame);
  const auto edges = BarItemEdges(t.owner);
  ShowPopupAt(t, frame.left + edges[size_t(index)].first,
              frame.top + GetMenuBarHeight(t.owner));
}

// The next item that can be chosen from index in direction step.
int NextItem(const std::vector<Item>& items, int index, int step) {
  const int count = int(items.size());
  for (int k = 0; k < count; ++k) {
    index = ((index + step) % count + count) % count;
    if (!(items[size_t(index)].flags & MF_SEPARATOR)) return index;
  }
  return -1;
}

void Choose(Tracking& t, int index) {
  const std::vector<Item> items = ItemsOf(t.menu);
  if (index < 0 || size_t(index) >= items.size()) return;
  const Item& item = items[size_t(index)];
  if (item.flags & MF_POPUP) {
    OpenSubmenu(t, index);
    Select(t, NextItem(ItemsOf(t.menu), -1, 1));
    return;
  }
  if (item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) return;
  t.chosen = item.id;
  t.ended = true;
}

void TrackKey(Tracking& t, const MSG& msg) {
  const std::vector<Item> items = ItemsOf(t.menu);
  switch (msg.wParam) {
    case VK_ESCAPE:
      if (!t.parents.empty()) {
        CloseSubmenu(t);
        return;
      }
      t.ended = true;
      return;
    case VK_LEFT:
    case VK_RIGHT:
      if (msg.wParam == VK_RIGHT && OpensPopup(t, t.selected)) {
        Choose(t, t.selected);
        return;
      }
      if (msg.wParam == VK_LEFT && !t.parents.empty()) {
        CloseSubmenu(t);
        return;
      }
      if (t.bar == HMENU{}) return;
      OpenBarItem(t, t.barItem + (msg.wParam == VK_LEFT ? -1 : 1));
      Select(t, NextItem(ItemsOf(t.menu), -1, 1));
      return;
    case VK_UP:
    case VK_DOWN:
      Select(t, NextItem(items, t.selected < 0 && msg.wParam == VK_UP ? 0 : t.selected,
                         msg.wParam == VK_UP ? -1 : 1));
      return;
    case VK_RETURN:
      Choose(t, t.selected);
      return;
    default: {
      // Letters and digits are mnemonics; other keys (F1 among them) choose nothing.
      const bool letter =
          (msg.wParam >= 'A' && msg.wParam <= 'Z') || (msg.wParam >= '0' && msg.wParam <= '9');
      if (!letter) return;
      const auto c = static_cast<char>(std::tolower(int(msg.wParam)));
      for (size_t i = 0; i < items.size(); ++i) {
        char mnemonic = 0;
        (void)Plain(items[i].text, &mnemonic);
        if (mnemonic && mnemonic == c) {
          Select(t, int(i));
          Choose(t, int(i));
          return;
        }
      }
    }
  }
}

bool Inside(HWND hwnd, POINT screen, RECT* rect) {
  if (hwnd == kNoWindow || !GetWindowRect(hwnd, rect)) return false;
  return screen.x >= rect->left && screen.x < rect->right && screen.y >= rect->top &&
         screen.y < rect->bottom;
}

void TrackMouse(Tracking& t, const MSG& msg) {
  POINT screen = msg.pt;
  RECT popup{};
  // A popup the innermost one opened from takes the mouse back to itself.
  for (size_t level = t.parents.size(); level-- > 0;) {
    if (Inside(t.popup, screen, &popup)) break;
    if (!Inside(t.parents[level].popup, screen, &popup)) continue;
    while (t.parents.size() > level) CloseSubmenu(t);
    break;
  }
  if (Inside(t.popup, screen, &popup)) {
    const int index = ItemAt(ItemsOf(t.menu), screen.y - popup.top);
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONDOWN) {
      Select(t, index);
      if (OpensPopup(t, index)) OpenSubmenu(t, index);
    }
    if (msg.message == WM_LBUTTONUP && !OpensPopup(t, index)) Choose(t, index);
    return;
  }
  if (t.bar == HMENU{}) {
    if (msg.message == WM_LBUTTONDOWN) t.ended = true;
    return;
  }
  RECT frame{};
  GetWindowRect(t.owner, &frame);
  const int barIndex = BarItemAtPoint(t.owner, screen.x - frame.left, screen.y - frame.top);
  if (barIndex >= 0) {
    if (barIndex != t.barItem && (msg.message == WM_LBUTTONDOWN || msg.message == WM_MOUSEMOVE))
      OpenBarItem(t, barIndex);
    return;
  }
  if (msg.message == WM_LBUTTONDOWN) t.ended = true;
}

int BarItemAtPoint(HWND frame, int x, int y) {
  HMENU bar = GetMenu(frame);
  if (bar == HMENU{} || y < 0 || y >= GetMenuBarHeight(frame)) return -1;
  const auto edges = BarItemEdges(frame);
  for (size_t i = 0; i < edges.size(); ++i) {
    if (x >= edges[i].first && x < edges[i].second) return int(i);
  }
  return -1;
}

}  // namespace

int GetMenuBarHeight(HWND hwnd) {
  return GetMenu(hwnd) != HMENU{} ? GetSystemMetrics(SM_CYMENU) + 2 : 0;
}

bool DrawMenuBar(HWND hwnd) {
  HMENU bar = GetMenu(hwnd);
  const int height = GetMenuBarHeight(hwnd);
  if (bar == HMENU{} || height == 0) return false;
  RECT client{};
  GetClientRect(hwnd, &client);
  HDC dc = GetDC(hwnd);
  RECT strip{0, 0, client.right, height};
  HBRUSH ground = CreateSolidBrush(GetSysColor(COLOR_MENU));
  FillRect(dc, &strip, ground);
  DeleteObject(ground);
  HPEN line = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
  HGDIOBJ oldPen = SelectObject(dc, line);
  MoveTo(dc, 0, height - 1);
  LineTo(dc, client.right, height - 1);
  MenuFont font;
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  const std::vector<Item> items = ItemsOf(bar);
  const auto edges = BarItemEdges(hwnd);
  if (const int side = MergedBoxSide(hwnd)) {
    detail::DrawFrameBox(dc, RECT{0, 0, side - 1, height - 1}, 0);
    detail::DrawFrameBox(dc, RECT{client.right - side + 1, 0, client.right, height - 1}, 3);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    RECT r{edges[i].first, 0, edges[i].second, height - 1};
    const bool open = tracking && tracking->owner == hwnd && tracking->barItem == int(i);
    if (open) {
      HBRUSH mark = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
      FillRect(dc, &r, mark);
      DeleteObject(mark);
    }
    SetTextColor(dc, GetSysColor((items[i].flags & MF_GRAYED) ? COLOR_GRAYTEXT
                                 : open                       ? COLOR_HIGHLIGHTTEXT
                                                              : COLOR_MENUTEXT));
    DrawText(dc, items[i].text, &r, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  }
  SelectObject(dc, oldFont);
  SelectObject(dc, oldPen);
  DeleteObject(line);
  ReleaseDC(hwnd, dc);
  return true;
}

namespace {
unsigned Track(HWND frame, int barItem, bool byKeyboard);
}  // namespace

unsigned TrackMenuBar(HWND frame, int barItem) {
  return Track(frame, barItem, false);
}

namespace {

void RunTracking(Tracking& t);

unsigned Track(HWND frame, int barItem, bool byKeyboard) {
  HMENU bar = GetMenu(frame);
  if (bar == HMENU{} || tracking || GetMenuItemCount(bar) <= 0) return 0;
  Tracking t;
  t.owner = frame;
  t.bar = bar;
  tracking = &t;
  SendMessage(frame, WM_INITMENU, static_cast<WPARAM>(static_cast<uint32_t>(bar)), 0);
  OpenBarItem(t, barItem);
  // From the keyboard the popup opens with its first item highlighted.
  if (byKeyboard) Select(t, NextItem(ItemsOf(t.menu), -1, 1));
  RunTracking(t);
  return t.chosen;
}

void RunTracking(Tracking& t) {
  const HWND frame = t.owner;
  const bool headless = std::strcmp(WindowLayerBackendName(), "headless") == 0;
  while (!t.ended) {
    MSG msg{};
    if (!PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
      SendMessage(frame, WM_ENTERIDLE, MSGF_MENU,
                  static_cast<LPARAM>(static_cast<uint32_t>(t.popup)));
      if (t.ended || PeekMessage(&msg, kNoWindow, 0, 0, PM_NOREMOVE)) continue;
      if (headless) break;  // nobody is there to go on
      if (GetMessage(&msg, kNoWindow, 0, 0) == 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
    } else if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // A key-down with Alt's context bit but no system key's message, Ctrl not held, is no
    // stroke of the keyboard's: a window passed on the Alt+letter that opened this menu,
    // and its letter must not choose an item too.
    if (msg.message == WM_KEYDOWN && (msg.lParam & (LPARAM{1} << 29)) && GetKeyState(VK_CONTROL) >= 0) {
      DispatchMessage(&msg);
      continue;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      if (msg.wParam == VK_MENU || msg.wParam == VK_F10) {
        t.ended = true;
      } else {
        TrackKey(t, msg);
      }
      continue;
    }
    if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR ||
        msg.message == WM_SYSCHAR)
      continue;
    if (msg.message == WM_LBUTTONDBLCLK) msg.message = WM_LBUTTONDOWN;  // a press like any
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONDOWN ||
        msg.message == WM_LBUTTONUP) {
      TrackMouse(t, msg);
      continue;
    }
    if (msg.message == WM_RBUTTONDOWN || msg.message == WM_RBUTTONUP ||
        msg.message == WM_RBUTTONDBLCLK || msg.message == WM_MOUSEWHEEL ||
        (msg.message >= WM_MBUTTONDOWN && msg.message <= WM_MBUTTONDBLCLK))
      continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  ClosePopup(t);
  t.barItem = -1;
  tracking = nullptr;
  detail::ForgetAltAlone();
  if (IsWindow(frame)) {
    if (t.bar != HMENU{}) DrawMenuBar(frame);
    // Flags 0xFFFF with no menu: the menu has closed.
    SendMessage(frame, WM_MENUSELECT, 0, MAKELPARAM(0xFFFF, 0));
    if (t.chosen) PostMessage(frame, t.system ? WM_SYSCOMMAND : WM_COMMAND, t.chosen, 0);
  }
}

}  // namespace

unsigned TrackSystemMenu(HWND hwnd, POINT screen) {
  HMENU menu = GetSystemMenu(hwnd, false);
  if (menu == HMENU{} || tracking || GetMenuItemCount(menu) <= 0) return 0;
  const bool iconic = IsIconic(hwnd), zoomed = IsZoomed(hwnd);
  const uint32_t style = GetWindowStyle(hwnd);
  EnableMenuItem(menu, unsigned(SC_RESTORE), (iconic || zoomed) ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(menu, unsigned(SC_MINIMIZE),
                 iconic || !(style & WS_MINIMIZEBOX) ? MF_GRAYED : MF_ENABLED);
  EnableMenuItem(menu, unsigned(SC_MAXIMIZE),
                 zoomed || !(style & WS_MAXIMIZEBOX) ? MF_GRAYED : MF_ENABLED);
  Tracking t;
  t.owner = hwnd;
  t.menu = menu;
  t.system = true;
  tracking = &t;
  SendMessage(hwnd, WM_INITMENU, static_cast<WPARAM>(static_cast<uint32_t>(menu)), 0);
  SendMessage(hwnd, WM_INITMENUPOPUP, static_cast<WPARAM>(static_cast<uint32_t>(menu)),
              MAKELPARAM(0, 1));
  ShowPopupAt(t, screen.x, screen.y);
  // The first item that can be chosen is highlighted, Restore on an icon.
  const std::vector<Item> items = ItemsOf(menu);
  int first = NextItem(items, -1, 1);
  for (int k = 0; first >= 0 && k < int(items.size()) &&
                  (items[size_t(first)].flags & (MF_GRAYED | MF_DISABLED));
       ++k)
    first = NextItem(items, first, 1);
  Select(t, first);
  RunTracking(t);
  return t.chosen;
}

namespace detail {

bool MenuBarMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (GetMenu(hwnd) == HMENU{}) return false;
  switch (message) {
    case WM_LBUTTONDOWN: {
      const int x = static_cast<int16_t>(LOWORD(lParam)), y = static_cast<int16_t>(HIWORD(lParam));
      // A merged child's boxes: its system menu under the left one, the right one restores it.
      if (const int side = MergedBoxSide(hwnd); side > 0 && y >= 0 && y < GetMenuBarHeight(hwnd)) {
        RECT client{};
        GetClientRect(hwnd, &client);
        const HWND child = detail::MergedChild(hwnd);
        if (x < side) {
          POINT below{0, GetMenuBarHeight(hwnd)};
          ClientToScreen(hwnd, &below);
          (void)TrackSystemMenu(child, below);
          *result = 0;
          return true;
        }
        if (x >= client.right - side) {
          PostMessage(child, WM_SYSCOMMAND, SC_RESTORE, 0);
          *result = 0;
          return true;
        }
      }
      const int index = BarItemAtPoint(hwnd, x, y);
      if (index < 0) return false;
      (void)TrackMenuBar(hwnd, index);
      *result = 0;
      return true;
    }
    case WM_SYSCOMMAND:
      // Alt let go alone: the first menu, from the keyboard.
      if ((wParam & 0xFFF0) != SC_KEYMENU || lParam != 0) return false;
      (void)Track(hwnd, 0, true);
      *result = 0;
      return true;
    case WM_SYSKEYDOWN: {
      if (wParam == VK_F10) {
        (void)Track(hwnd, 0, true);
        *result = 0;
        return true;
      }
      if (wParam == VK_MENU) return false;
      if (!((wParam >= 'A' && wParam <= 'Z') || (wParam >= '0' && wParam <= '9'))) return false;
      // Alt and a bar item's mnemonic open its popup.
      const auto c = static_cast<char>(std::tolower(int(wParam)));
      const std::vector<Item> items = ItemsOf(GetMenu(hwnd));
      for (size_t i = 0; i < items.size(); ++i) {
        char mnemonic = 0;
        (void)Plain(items[i].text, &mnemonic);
        if (mnemonic && mnemonic == c) {
          (void)Track(hwnd, int(i), true);
          *result = 0;
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace detail

}  // namespace krpls::platform
