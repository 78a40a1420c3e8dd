// List boxes (single, multiple and extended selection, owner draw, tab stops, horizontal
// extent, directory listings) and the list messages, rows and scrolling a combo box's
// list shares with them; DlgDirList.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/gdi.h"
#include "platform/win_controls_internal.h"
#include "platform/win_controls_state.h"
#include "platform/win_dialog.h"

namespace krpls::platform {

using namespace controls;  // the state and helpers every control file shares

namespace {

// Compares byte by byte. The casts to unsigned char matter because tolower is undefined for a
// negative char, which a byte above 127 can be.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The length test comes first because substr would otherwise hand back a shorter piece. An empty
// prefix matches every text.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// Negative, zero or positive like strcmp, ignoring case. When one text begins with the other the
// shorter comes first, so "ab" against "ABC" gives -1.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Matches a name against * and ? without regard to case, by eating one character of each and
// recursing on the rest. For "*.sav" and "a.sav" the star first tries to cover nothing, fails on
// "a", then covers "a" and the tails ".sav" match. The empty-pattern test must stay first, as the
// lines below read pattern[0].
bool FileMatches(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // The bound includes name.size(), so a star can also swallow the whole remaining name; that is
    // how "ab*" matches "ab".
    for (size_t i = 0; i <= name.size(); ++i) {
      if (FileMatches(name.substr(i), pattern.substr(1))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' &&
      std::tolower(static_cast<unsigned char>(pattern[0])) != std::tolower(static_cast<unsigned char>(name[0])))
    return false;
  return FileMatches(name.substr(1), pattern.substr(1));
}

// Puts an item in and returns the index it got. With sorted set the place comes from the text and
// at is ignored; otherwise an at outside 0 to the item count, such as -1, appends.
int AddItem(ListData& list, bool sorted, std::string text, uintptr_t data, int at) {
  ListItem item{std::move(text), data, false};
  int index = at;
  if (sorted) {
    index = 0;
    // Equal texts are stepped over, so a duplicate lands after those already there: adding "B" to
    // "a", "b", "c" gives index 2.
    while (index < int(list.items.size()) && CompareNoCase(list.items[size_t(index)].text, item.text) <= 0)
      ++index;
  } else if (at < 0 || at > int(list.items.size())) {
    index = int(list.items.size());
  }
  list.items.insert(list.items.begin() + index, std::move(item));
  // Keeps cur on the same item when the new one goes in at or before it: with cur 2, an insert at
  // 1 makes it 3. A cur of -1 is below every index and stays -1.
  if (list.cur >= index) ++list.cur;
  return index;
}

// Items of dir (the part of a pattern path before its last '/') that match its name.
int AddDirectoryItems(ListData& list, bool sorted, uint16_t attributes, std::string_view path) {
  std::string_view dirPart = ".";
  std::string_view namePart = path;
  if (size_t slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
    dirPart = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    namePart = path.substr(slash + 1);
  }
  const std::string dir(dirPart);
  // A path ending in a slash names no pattern, and takes every file.
  const std::string pattern = namePart.empty() ? std::string("*") : std::string(namePart);
  DIR* d = opendir(dir.c_str());
  if (!d) return LB_ERR;
  std::vector<std::string> files, dirs;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    // Only "." is dropped. ".." goes through and shows as "[..]" when directories are asked for,
    // which gives the user a way up.
    if (name == ".") continue;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is listed as one, and a link whose
    // target is gone fails here and is skipped.
    if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Directories are not tested against the pattern: "*.sav" still lists them all. The brackets
      // are part of the stored text, so whoever reads the item back gets "[name]".
      if (attributes & DDL_DIRECTORY) dirs.push_back("[" + name + "]");
    } else if (!(attributes & DDL_EXCLUSIVE) && S_ISREG(st.st_mode) && FileMatches(name, pattern)) {
      files.push_back(name);
    }
  }
  closedir(d);
  // readdir promises no order, so each group is sorted here by byte value. In an unsorted list
  // files then stand before directories; with sorted set, AddItem mixes the two groups by text,
  // ignoring case.
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
  // Stays LB_ERR when nothing matched, the same answer as for a directory that can't be opened.
  // Otherwise it ends as the index of the item added last, which in a sorted list need not be the
  // highest.
  int last = LB_ERR;
  for (std::string& f : files) last = AddItem(list, sorted, std::move(f), 0, -1);
  for (std::string& f : dirs) last = AddItem(list, sorted, std::move(f), 0, -1);
  return last;
}

bool IsMultiple(uint32_t style) {
  return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}

// Writes the text and its terminating zero, so the caller's buffer needs one byte more than
// LB_GETTEXTLEN reports. A null pointer copies nothing.
void CopyText(const std::string& text, LPARAM lParam) {
  if (char* out = reinterpret_cast<char*>(lParam)) {
    std::memcpy(out, text.c_str(), text.size() + 1);
  }
}

// A list box's rows inside its frame.
int ListBoxRows(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // The 2 is the one-pixel frame at top and bottom, the same inset ListBoxProc uses for its area.
  // Both must agree, or the bar and the painted rows would count differently.
  return RowsOf(hwnd, client.bottom - client.top - 2);
}

// Selection by keyboard or mouse in a list box; true when the selection changed.
bool SelectInList(ListData& list, uint32_t style, int index, bool ctrl, bool shift) {
  int count = int(list.items.size());
  if (count == 0) return false;
  // Callers may pass a target beyond either end, as KeyTarget does for the arrows at the first and
  // last item; it lands on the nearest item.
  index = std::clamp(index, 0, count - 1);
  if (!IsMultiple(style)) {
    // Picking the current item again reports no change, which keeps ListBoxProc from sending a
    // second LBN_SELCHANGE.
    if (list.cur == index) return false;
    list.cur = index;
    return true;
  }
  // Each pick flips just that item and leaves the others alone, so this always counts as a change.
  if (style & LBS_MULTIPLESEL) {
    list.cur = index;
    list.items[size_t(index)].selected = !list.items[size_t(index)].selected;
    return true;
  }
  // Extended selection: Shift extends from the anchor, Ctrl toggles, else one item.
  if (shift && list.anchor >= 0) {
    // The anchor stays put, so a further Shift pick spans from the same place: with anchor 2,
    // picking 5 selects 2 to 5, and then picking 1 selects 1 to 2. With Ctrl held as well, items
    // outside the span keep their state.
    int lo = std::min(list.anchor, index), hi = std::max(list.anchor, index);
    for (int i = 0; i < count; ++i) {
      if (!ctrl) list.items[size_t(i)].selected = false;
      if (i >= lo && i <= hi) list.items[size_t(i)].selected = true;
    }
  } else if (ctrl) {
    // A Ctrl toggle also moves the anchor, even when it deselects the item, so the next Shift pick
    // starts from here.
    list.items[size_t(index)].selected = !list.items[size_t(index)].selected;
    list.anchor = index;
  } else {
    for (ListItem& item : list.items) item.selected = false;
    list.items[size_t(index)].selected = true;
    list.anchor = index;
  }
  list.cur = index;
  return true;
}

}  // namespace

namespace controls {

// Searches from the item after the given one, wraps at the end and tries the given one last. With
// 3 items and after 1 the order is 2, 0, 1. Returns LB_ERR when nothing matches or the list is
// empty.
int FindItem(const ListData& list, int after, std::string_view text, bool exact) {
  int count = int(list.items.size());
  if (count == 0) return LB_ERR;
  // An after outside the list counts as -1, which makes the first index tried (-1 + 1) % count, or
  // 0.
  int start = after < -1 || after >= count ? -1 : after;
  for (int k = 1; k <= count; ++k) {
    int i = (start + k) % count;
    const std::string& item = list.items[size_t(i)].text;
    if (exact ? SameNoCase(item, text) : StartsNoCase(item, text)) return i;
  }
  return LB_ERR;
}

// Answers in two stages: messages that work alike for all lists, then the selection messages,
// whose meaning depends on whether the style allows several selected items. *handled starts true
// and turns false only at the very end, so each early return counts as an answer. It touches only
// the list data; redrawing and scrolling are left to the caller.
LRESULT ListMessage(ListData& list, uint32_t style, uint32_t message, WPARAM wParam, LPARAM lParam,
                    bool* handled) {
  *handled = true;
  int count = int(list.items.size());
  // Goes through the signed type so that an index of -1 arrives as -1.
  int index = static_cast<int>(static_cast<intptr_t>(wParam));
  // Owner-drawn items without LBS_HASSTRINGS have no text: lParam is then the item's own value and
  // is stored as its data, never read as a string.
  bool hasStrings = !(style & LBS_OWNERDRAWFIXED) || (style & LBS_HASSTRINGS);
  bool sorted = (style & LBS_SORT) != 0;
  switch (message) {
    case LB_ADDSTRING:
      // Items without text are added unsorted whatever the style says, as there is nothing to
      // compare.
      return hasStrings ? AddItem(list, sorted, TextParam(lParam), 0, -1)
                        : AddItem(list, false, "", static_cast<uintptr_t>(lParam), -1);
    case LB_INSERTSTRING:
      // An insert at a given place ignores LBS_SORT; an index of -1 appends.
      return hasStrings ? AddItem(list, false, TextParam(lParam), 0, index)
                        : AddItem(list, false, "", static_cast<uintptr_t>(lParam), index);
    case LB_DELETESTRING:
      if (index < 0 || index >= count) return LB_ERR;
      list.items.erase(list.items.begin() + index);
      // Deleting the current item leaves none current. The next line then can't move it, because
      // -1 is never above a valid index. With cur 4, deleting item 2 makes it 3.
      if (list.cur == index) list.cur = -1;
      if (list.cur > index) --list.cur;
      // count was taken before the erase, so this is the number of items left.
      return count - 1;
    case LB_RESETCONTENT:
      // Items, selection, top row and anchor are cleared, but tab stops and horizontal extent
      // survive a reset. The values follow the field order of ListData, so a change there must be
      // repeated here.
      list = ListData{{}, -1, 0, -1, list.tabStops, list.horizontalExtent};
      return 0;
    case LB_GETCOUNT:
      return count;
    case LB_GETTEXT:
      if (index < 0 || index >= count) return LB_ERR;
      CopyText(list.items[size_t(index)].text, lParam);
      return static_cast<LRESULT>(list.items[size_t(index)].text.size());
    case LB_GETTEXTLEN:
      if (index < 0 || index >= count) return LB_ERR;
      return static_cast<LRESULT>(list.items[size_t(index)].text.size());
    case LB_GETITEMDATA:
      if (index < 0 || index >= count) return LB_ERR;
      return static_cast<LRESULT>(hasStrings ? list.items[size_t(index)].data
                                             : list.items[size_t(index)].data);
    case LB_SETITEMDATA:
      if (index < 0 || index >= count) return LB_ERR;
      list.items[size_t(index)].data = static_cast<uintptr_t>(lParam);
      return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return FindItem(list, index, TextParam(lParam), message == LB_FINDSTRINGEXACT);
    case LB_SETTABSTOPS: {
      list.tabStops.clear();
      const int* stops = reinterpret_cast<const int*>(lParam);
      for (WPARAM i = 0; stops && i < wParam; ++i) list.tabStops.push_back(stops[i]);
      if (wParam == 1 && stops == nullptr) list.tabStops.push_back(32);
      return 1;
    }
    case LB_GETHORIZONTALEXTENT:
      return list.horizontalExtent;
    case LB_SETHORIZONTALEXTENT:
      list.horizontalExtent = static_cast<int>(wParam);
      return 0;
    case LB_GETTOPINDEX:
      return list.top;
    case LB_SETTOPINDEX:
      // The max lets index 0 through on an empty list, so setting the top to 0 succeeds there too.
      if (index < 0 || index >= std::max(count, 1)) return LB_ERR;
      list.top = index;
      return 0;
    default:
      break;
  }
  if (IsMultiple(style)) {
    switch (message) {
      case LB_SETSEL: {
        int at = static_cast<int>(lParam);
        // The index is in lParam here and the on or off flag in wParam. An index of -1 sets or
        // clears all items and leaves the caret where it is.
        if (at == -1) {
          for (ListItem& item : list.items) item.selected = wParam != 0;
          return 0;
        }
        if (at < 0 || at >= count) return LB_ERR;
        list.items[size_t(at)].selected = wParam != 0;
        list.cur = at;
        return 0;
      }
      case LB_GETSEL:
        if (index < 0 || index >= count) return LB_ERR;
        return list.items[size_t(index)].selected ? 1 : 0;
      case LB_GETSELCOUNT:
        return std::count_if(list.items.begin(), list.items.end(),
                             [](const ListItem& i) { return i.selected; });
      case LB_GETSELITEMS: {
        int* out = reinterpret_cast<int*>(lParam);
        int n = 0;
        // Stops after wParam entries: with items 1, 4 and 6 selected and wParam 2, it writes 1 and
        // 4 and returns 2.
        for (int i = 0; i < count && n < int(wParam); ++i) {
          if (list.items[size_t(i)].selected) {
            if (out) out[n] = i;
            ++n;
          }
        }
        return n;
      }
      case LB_GETCARETINDEX:
        return list.cur;
      case LB_SETCARETINDEX:
        if (index < 0 || index >= count) return LB_ERR;
        list.cur = index;
        return 0;
      case LB_GETCURSEL:
        return list.cur;
      case LB_SETCURSEL:
        return LB_ERR;
      default:
        break;
    }
  } else {
    switch (message) {
      case LB_SETCURSEL:
        // Passing -1 is the way to clear the selection, and it too returns LB_ERR, so that result
        // need not mean failure.
        if (index < 0 || index >= count) {
          list.cur = -1;
          return LB_ERR;
        }
        list.cur = index;
        return index;
      case LB_GETCURSEL:
        return list.cur;
      case LB_GETSEL:
        if (index < 0 || index >= count) return LB_ERR;
        // In a single-selection list cur alone is the selection; the selected flags of the items
        // play no part.
        return index == list.cur ? 1 : 0;
      case LB_SETSEL:
        return LB_ERR;
      case LB_GETCARETINDEX:
        return list.cur;
      case LB_GETSELCOUNT:
        return LB_ERR;
      default:
        break;
    }
  }
  if (message == LB_SELECTSTRING) {
    // Takes the first item that starts with the text, searching after index and wrapping.
    int found = FindItem(list, index, TextParam(lParam), false);
    if (found == LB_ERR) return LB_ERR;
    if (IsMultiple(style)) return LB_ERR;
    list.cur = found;
    return found;
  }
  if (message == LB_DIR) return AddDirectoryItems(list, sorted, static_cast<uint16_t>(wParam), TextParam(lParam));
  *handled = false;
  return 0;
}

// Scrolls no further than needed to show the current item. With 10 rows and top 0, a cur of 12
// gives top 3, which makes it the last row shown. With no current item nothing moves.
void KeepVisible(ListData& list, int rows) {
  if (list.cur < 0 || rows <= 0) return;
  if (list.cur < list.top) list.top = list.cur;
  if (list.cur >= list.top + rows) list.top = list.cur - rows + 1;
}

void PaintRows(HWND hwnd, HDC dc, const RECT& area, const ListData& list, uint32_t style, bool focus,
               uint32_t ctlType, bool multiple) {
  int height = ItemHeight(hwnd);
  bool ownerDraw = (style & LBS_OWNERDRAWFIXED) != 0;
  // Only whole rows are drawn, but at least one: an area of 50 with rows of 16 shows 3.
  int rows = std::max(1, (area.bottom - area.top) / height);
  HWND owner = ParentOf(hwnd);
  // An empty list has no row to carry the focus, so the owner is sent one WM_DRAWITEM with item -1
  // to show it in the first row's place.
  if (ownerDraw && list.items.empty() && focus) {
    DRAWITEMSTRUCT dis{ctlType, static_cast<uint32_t>(GetDlgCtrlID(hwnd)), -1, ODA_FOCUS, ODS_FOCUS,
                       hwnd, dc, RECT{area.left, area.top, area.right, area.top + height}, 0};
    SendMessage(owner, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
    return;
  }
  for (int row = 0; row < rows; ++row) {
    int i = list.top + row;
    if (i >= int(list.items.size())) break;
    RECT r{area.left, area.top + row * height, area.right, area.top + (row + 1) * height};
    // With several selectable items cur is just the caret, so the highlight comes from each item's
    // flag and the dotted frame from cur.
    bool selected = multiple ? list.items[size_t(i)].selected : i == list.cur;
    bool caret = focus && i == list.cur;
    if (ownerDraw) {
      DRAWITEMSTRUCT dis{ctlType, static_cast<uint32_t>(GetDlgCtrlID(hwnd)), i, ODA_DRAWENTIRE,
                         (selected ? ODS_SELECTED : 0u) | (caret ? ODS_FOCUS : 0u), hwnd, dc, r,
                         list.items[size_t(i)].data};
      SendMessage(owner, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
      continue;
    }
    Fill(dc, r, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    RECT text{r.left + 2 - (list.horizontalExtent > 0 ? 0 : 0), r.top, r.right, r.bottom};
    if (style & LBS_USETABSTOPS) {
      TabbedText(dc, text, list.items[size_t(i)].text, list.tabStops,
                 GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    } else {
      Text(dc, text, list.items[size_t(i)].text, DT_LEFT | DT_NOPREFIX,
           GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    }
    if (caret) DottedFrame(dc, r);
  }
}

// At least one row even in a box lower than a row, so that scrolling and paging always have
// something to move by.
int RowsOf(HWND hwnd, int areaHeight) {
  return std::max(1, areaHeight / ItemHeight(hwnd));
}

void SyncRowsBar(HWND window, ListData& list, int rows) {
  // The highest item that can stand at the top with the rows still full: 20 items in 8 rows give
  // 12.
  const int last = std::max(0, int(list.items.size()) - rows);
  // Deleting items can leave top beyond the new end, so it is pulled back before the bar is set
  // from it.
  list.top = std::clamp(list.top, 0, last);
  if (last == 0) {
    if (IsScrollBarShown(window, SB_VERT)) SetScrollRange(window, SB_VERT, 0, 0, true);
    return;
  }
  if (!IsScrollBarShown(window, SB_VERT)) ShowScrollBar(window, SB_VERT, true);
  // The range goes first so the position is set against the new one; only the position call passes
  // true for its last argument.
  SetScrollRange(window, SB_VERT, 0, last, false);
  SetScrollPos(window, SB_VERT, list.top, true);
}

void SyncListScrollBar(HWND hwnd) {
  ControlState& s = StateOf(hwnd);
  // listBar is settled once, at WM_CREATE, so a list box made without WS_VSCROLL gets no bar here.
  if (s.listBar) SyncRowsBar(hwnd, s.list, ListBoxRows(hwnd));
}

bool ScrollRows(ListData& list, WPARAM code, int thumb, int rows) {
  int top = list.top;
  switch (code) {
    case SB_LINEUP: --top; break;
    case SB_LINEDOWN: ++top; break;
    // A page moves one row less than is shown, so a row stays in view as a guide: 10 rows move by
    // 9. The max keeps a one-row list moving.
    case SB_PAGEUP: top -= std::max(1, rows - 1); break;
    case SB_PAGEDOWN: top += std::max(1, rows - 1); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: top = thumb; break;
    case SB_TOP: top = 0; break;
    // Deliberately past the end; the clamp below brings it back to the last full page.
    case SB_BOTTOM: top = int(list.items.size()); break;
    default: return false;
  }
  top = std::clamp(top, 0, std::max(0, int(list.items.size()) - rows));
  // Being at the end already counts as not moved, which spares the caller a redraw.
  if (top == list.top) return false;
  list.top = top;
  return true;
}

int KeyTarget(const ListData& list, uint16_t vk, int rows) {
  int cur = std::max(list.cur, 0);
  switch (vk) {
    case VK_UP:
      // With nothing current, Up and Down both go to the first item. Up from item 0 gives -1 and
      // Down may give the item count; ListBoxProc clamps both.
      return list.cur < 0 ? 0 : cur - 1;
    case VK_DOWN:
      return list.cur < 0 ? 0 : cur + 1;
    case VK_PRIOR:
      return cur - rows;
    case VK_NEXT:
      return cur + rows;
    case VK_HOME:
      return 0;
    case VK_END:
      return int(list.items.size()) - 1;
    default:
      return -2;
  }
}

// Messages pass through stages: CommonMessage first, then the item height, then ListMessage, and
// what is left is treated as window input. A message answered at one stage doesn't reach the next.
LRESULT ListBoxProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  ControlState& s = StateOf(hwnd);
  uint32_t style = GetWindowStyle(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  RECT area{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
  if (message == LB_SETITEMHEIGHT) {
    // The lower bound of 1 matters twice: a stored 0 means the font's height, and RowsOf and the
    // mouse code divide by the height.
    s.itemHeight = std::clamp(static_cast<int>(LOWORD(lParam)), 1, 255);
    Redraw(hwnd);
    return 0;
  }
  if (message == LB_GETITEMHEIGHT) return ItemHeight(hwnd);
  bool handled = false;
  LRESULT result = ListMessage(s.list, style, message, wParam, lParam, &handled);
  if (handled) {
    // Messages that move the selection or caret also scroll it into view; the rest leave top
    // alone.
    if (message == LB_SETCURSEL || message == LB_SETSEL || message == LB_SELECTSTRING ||
        message == LB_SETCARETINDEX)
      KeepVisible(s.list, RowsOf(hwnd, area.bottom - area.top));
    Redraw(hwnd);
    return result;
  }
  switch (message) {
    case WM_PAINT: {
      Painting p(hwnd);
      Fill(p.dc, p.client, GetSysColor(COLOR_WINDOW));
      Frame(p.dc, p.client, GetSysColor(COLOR_WINDOWFRAME));
      PaintRows(hwnd, p.dc, area, s.list, style, GetFocus() == hwnd, ODT_LISTBOX, IsMultiple(style));
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CREATE:
      // The bar comes when the items outgrow the box.
      s.listBar = (reinterpret_cast<CREATESTRUCT*>(lParam)->style & WS_VSCROLL) != 0;
      if (s.listBar) SetScrollRange(hwnd, SB_VERT, 0, 0, false);
      return 0;
    case WM_VSCROLL:
      if (ScrollRows(s.list, wParam & 0xFFFF, static_cast<int16_t>(LOWORD(lParam)), ListBoxRows(hwnd)))
        Redraw(hwnd);
      return 0;
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      Redraw(hwnd);
      if (style & LBS_NOTIFY) Notify(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Redraw(hwnd);
      if (style & LBS_NOTIFY) Notify(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN: {
      int rows = RowsOf(hwnd, area.bottom - area.top);
      int target = KeyTarget(s.list, static_cast<uint16_t>(wParam), rows);
      if (target == -2) return 0;
      // In an LBS_MULTIPLESEL list the keys move only the caret, and the comma expression yields
      // false so no LBN_SELCHANGE goes out; Space does the selecting, under WM_CHAR. Other lists
      // select as they move, Shift extending from the anchor.
      bool changed = (style & LBS_MULTIPLESEL)
                         ? (s.list.cur = std::clamp(target, 0, std::max(0, int(s.list.items.size()) - 1)), false)
                         : SelectInList(s.list, style, target, false, GetKeyState(VK_SHIFT) < 0);
      KeepVisible(s.list, rows);
      Redraw(hwnd);
      if (changed && (style & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
      return 0;
    }
    case WM_CHAR:
      if (wParam == ' ' && (style & LBS_MULTIPLESEL) && s.list.cur >= 0) {
        SelectInList(s.list, style, s.list.cur, false, false);
        Redraw(hwnd);
        if (style & LBS_NOTIFY) Notify(hwnd, LBN_SELCHANGE);
      }
      return 0;
    case WM_MOUSEWHEEL:
      // A notch scrolls the rows a line, with or without a bar, the selection staying.
      SendMessage(hwnd, WM_VSCROLL,
                  static_cast<int16_t>(HIWORD(static_cast<LPARAM>(wParam))) > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      int y = static_cast<int16_t>(HIWORD(lParam));
      // With top 3, rows of 16 and area.top 1, a click at y 40 is (40 - 1) / 16 = 2 rows down,
      // item 5.
      int index = s.list.top + (y - area.top) / ItemHeight(hwnd);
      // A click below the last item takes the focus but leaves the selection alone.
      if (index < 0 || index >= int(s.list.items.size())) return 0;
      bool changed = SelectInList(s.list, style, index, GetKeyState(VK_CONTROL) < 0,
                                  GetKeyState(VK_SHIFT) < 0);
      Redraw(hwnd);
      if (changed && (style & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
      // A double click has gone through the selection first, so any LBN_SELCHANGE reaches the
      // parent before LBN_DBLCLK.
      if (message == WM_LBUTTONDBLCLK && (style & LBS_NOTIFY)) Notify(hwnd, LBN_DBLCLK);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace controls

int DlgDirList(HWND dialog, const char* dir, const char* pattern, int listId, uint16_t attributes) {
  HWND list = GetDlgItem(dialog, listId);
  if (list == kNoWindow) return LB_ERR;
  // Joined only to be split again at the last slash by AddDirectoryItems. A null dir means the
  // current directory and a null pattern every file.
  std::string path = std::string(dir ? dir : ".") + "/" + (pattern ? pattern : "*");
  bool combo = GetClassName(list) == "COMBOBOX";
  // A combo box answers its own message numbers, so the reset must be sent under the right one.
  SendMessage(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  ControlState& s = StateOf(list);
  // The items go straight into the control's state, unsorted whatever its style, so files come
  // before directories. No message is sent for them, hence the explicit Redraw.
  int last = AddDirectoryItems(s.list, false, attributes, path);
  Redraw(list);
  // The list was just emptied, so its size is the number of entries added. An unreadable directory
  // and one with no match both give LB_ERR.
  return last == LB_ERR ? LB_ERR : int(s.list.items.size());
}

}  // namespace krpls::platform
