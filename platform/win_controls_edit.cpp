// Edit controls, single- and multi-line (also the edit part of a combo box): typing,
// caret keys and selections, the text limit, scrolling to the caret, tab stops and
// their drawing.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/win_controls_internal.h"
#include "platform/win_controls_state.h"
#include "platform/win_dialog.h"

namespace krpls::platform::controls {

namespace {

// The helpers work on a plain string and an EditData: a window procedure fetches the text, a
// helper changes text and selection, and the procedure stores the text and notifies the parent if
// the helper reports a change. selEnd is the caret and selStart the fixed end, so either may be
// the larger, and code that needs a range takes their minimum and maximum. Both can be left over
// from a longer text, which is why typing and key handling clamp them first. Combo boxes use the
// same helpers with an EditData of their own.
void ClampSelection(EditData& e, size_t size) {
  e.selStart = std::min(e.selStart, size);
  e.selEnd = std::min(e.selEnd, size);
}

// Where each line of a multi-line text begins.
std::vector<size_t> LineStarts(const std::string& text) {
  // There is at least one line, even in an empty text, and a final newline opens an empty last
  // one: "ab\r\nc" gives 0 and 4.
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

size_t LineOf(const std::vector<size_t>& starts, size_t at) {
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
}

// The end of a line, before its CR LF.
size_t LineEnd(const std::string& text, const std::vector<size_t>& starts, size_t line) {
  size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
  // The comparison keeps an empty line from looking at a character of the line before it.
  if (end > starts[line] && text[end - 1] == '\r') --end;
  return end;
}

// Up, down, page up and down, home and end of a multi-line edit move the caret by lines;
// the caret's line is then kept in sight. false for other keys.
bool MultilineCaretKey(const std::string& text, EditData& e, uint16_t vk, bool shift, size_t pageLines) {
  const std::vector<size_t> starts = LineStarts(text);
  const size_t line = LineOf(starts, e.selEnd);
  // Counted in characters, so a tab is one column here although it is drawn wider.
  const size_t column = e.selEnd - starts[line];
  const size_t last = starts.size() - 1;
  // At least one line, so that page keys still move and the scrolling below keeps the caret's line
  // in an edit too low for a full line.
  const size_t page = std::max<size_t>(pageLines, 1);
  size_t target = line;
  switch (vk) {
    case VK_UP:
      target = line > 0 ? line - 1 : 0;
      break;
    case VK_DOWN:
      target = std::min(last, line + 1);
      break;
    case VK_PRIOR:
      target = line > page ? line - page : 0;
      break;
    case VK_NEXT:
      target = std::min(last, line + page);
      break;
    case VK_HOME:
    case VK_END:
      break;
    default:
      return false;
  }
  const size_t end = LineEnd(text, starts, target);
  // A shorter line stops the caret at its end. The old column is not remembered: going from column
  // 10 over a line of 3 characters leaves it at 3 on the lines after.
  size_t caret = std::min(starts[target] + column, end);
  if (vk == VK_HOME) caret = starts[target];
  if (vk == VK_END) caret = end;
  e.selEnd = caret;
  // With Shift the other end stays put and the selection grows or shrinks; without it the
  // selection collapses to the caret.
  if (!shift) e.selStart = caret;
  if (target < e.topLine) e.topLine = target;
  if (target >= e.topLine + page) e.topLine = target + 1 - page;
  return true;
}

// A single-line edit wider than its text field shows the part around the caret, as
// far right as the caret needs and no further left than it must.
void KeepCaretInView(EditData& e, size_t size, size_t columns) {
  // Both offsets are limited to the text as it is now, which may have become shorter since the
  // last paint.
  const size_t caret = std::min(e.selEnd, size);
  e.firstColumn = std::min(e.firstColumn, size);
  if (caret < e.firstColumn) e.firstColumn = caret;
  // The caret takes the last column: with 10 columns and the caret at 15 the view begins at 6. The
  // caller must pass at least 1 column, or the caret would fall outside the view.
  if (caret >= e.firstColumn + columns) e.firstColumn = caret - columns + 1;
}

// A multi-line edit's line as drawn: each TAB runs to the next stop of 8 character cells.
// columns[i] is where character i of the line starts, columns.back() where it ends.
constexpr size_t kEditTabCells = 8;
std::string ExpandTabs(std::string_view line, std::vector<size_t>* columns) {
  std::string shown;
  columns->clear();
  for (char c : line) {
    columns->push_back(shown.size());
    if (c == '\t') {
      // A tab fills up to the next multiple of 8 and adds at least one cell. For "a\tb" the tab
      // starts at 1 and adds 7, so columns becomes 0, 1, 8, 9.
      shown.append(kEditTabCells - shown.size() % kEditTabCells, ' ');
    } else {
      shown.push_back(c);
    }
  }
  columns->push_back(shown.size());
  return shown;
}

}  // namespace

// Puts one character in place of the selection, or removes one for a backspace. Returns true if
// the text changed, which tells the caller to store it and notify.
bool EditTypeChar(std::string& text, EditData& e, char c, uint32_t style) {
  ClampSelection(e, text.size());
  size_t lo = std::min(e.selStart, e.selEnd), hi = std::max(e.selStart, e.selEnd);
  if (c == '\b') {
    if (lo == hi) {
      // At the very start there is nothing before the caret to remove.
      if (lo == 0) return false;
      --lo;
    }
    text.erase(lo, hi - lo);
    e.selStart = e.selEnd = lo;
    return true;
  }
  if (style & ES_READONLY) return false;
  // The selected characters are about to go, so they do not count. With a limit of 10 and a full
  // text, a selection of 3 leaves 7 and the character is accepted.
  if (text.size() - (hi - lo) >= e.limit) {
    MessageBeep(0);
    return false;
  }
  // The cast matters: toupper is undefined for negative values, which characters above 0x7F have
  // where char is signed.
  if (style & ES_UPPERCASE) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text.replace(lo, hi - lo, 1, c);
  e.selStart = e.selEnd = lo + 1;
  return true;
}

// Handles the keys that move the caret through the text as one run, and Delete. True means the
// text changed; a caret movement alters the selection but returns false, so callers must redraw
// either way.
bool EditKey(std::string& text, EditData& e, uint16_t vk, bool shift) {
  ClampSelection(e, text.size());
  size_t caret = e.selEnd;
  switch (vk) {
    case VK_LEFT:
      caret = caret > 0 ? caret - 1 : 0;
      break;
    case VK_RIGHT:
      caret = std::min(text.size(), caret + 1);
      break;
    case VK_HOME:
      caret = 0;
      break;
    case VK_END:
      caret = text.size();
      break;
    case VK_DELETE: {
      size_t lo = std::min(e.selStart, e.selEnd), hi = std::max(e.selStart, e.selEnd);
      // Without a selection Delete takes the character after the caret: in "abc" with the caret at
      // 1 it removes the b. At the end of the text the range stays empty and nothing changes.
      if (lo == hi && hi < text.size()) ++hi;
      if (lo == hi) return false;
      text.erase(lo, hi - lo);
      e.selStart = e.selEnd = lo;
      return true;
    }
    default:
      return false;
  }
  e.selEnd = caret;
  if (!shift) e.selStart = caret;
  return false;
}

void SetSelection(EditData& e, size_t size, WPARAM wParam, LPARAM lParam) {
  // EM_SETSEL (start, end); end -1: to the end; start -1: no selection.
  intptr_t start = static_cast<intptr_t>(wParam);
  intptr_t end = lParam;
  if (start < 0) {
    // The caret stays where it was, limited to the text.
    e.selStart = e.selEnd = std::min(e.selEnd, size);
    return;
  }
  e.selStart = std::min(static_cast<size_t>(start), size);
  // Start 0 and end -1 on a text of 5 characters selects 0 to 5. A start beyond the end is kept in
  // that order.
  e.selEnd = end < 0 ? size : std::min(static_cast<size_t>(end), size);
}

void PaintEditText(HDC dc, const RECT& r, const std::string& text, const EditData& e, bool focus,
                   bool enabled, int lineHeight, bool multiline) {
  COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  size_t lo = std::min(e.selStart, e.selEnd), hi = std::max(e.selStart, e.selEnd);
  // Caret and highlight are placed at column times the width of "x", so they line up with the text
  // in a font of equal character widths.
  int cell = GetTextExtent(dc, "x");
  RECT line{r.left, r.top, r.right, r.top + lineHeight};
  size_t start = multiline ? 0 : std::min(e.firstColumn, text.size());
  // Lines above the first one shown are passed over.
  for (size_t skipped = 0; multiline && skipped < e.topLine; ++skipped) {
    const size_t next = text.find('\n', start);
    // If the text has fewer lines than topLine, drawing begins at its last line.
    if (next == std::string::npos) break;
    start = next + 1;
  }
  // Equality counts, so an empty text, or the empty line after a final newline, still gets its
  // turn and can show the caret.
  while (start <= text.size()) {
    size_t end = multiline ? text.find('\n', start) : std::string::npos;
    std::string_view piece = std::string_view(text).substr(start, end == std::string::npos
                                                                      ? std::string::npos
                                                                      : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    std::vector<size_t> columns;
    const std::string shown = multiline ? ExpandTabs(piece, &columns) : std::string(piece);
    if (!multiline) {
      // Without tab stops character i is in cell i. The extra entry at the end serves a selection
      // or caret behind the last character.
      for (size_t i = 0; i <= piece.size(); ++i) columns.push_back(i);
    }
    Text(dc, line, shown, DT_LEFT | DT_NOPREFIX, ink);
    if (focus && hi > lo) {
      // Cuts the selection to this line. For a selection of 2 to 9 and a line of 3 characters
      // starting at 4, a is 4 and b is 7. The test that follows also keeps lines outside the
      // selection from indexing columns.
      size_t a = std::max(lo, start), b = std::min(hi, start + piece.size());
      if (a < b) {
        const size_t from = columns[a - start], to = columns[b - start];
        RECT sel{line.left + int(from) * cell, line.top, line.left + int(to) * cell, line.bottom};
        Fill(dc, sel, GetSysColor(COLOR_HIGHLIGHT));
        // The selected part is drawn a second time, over the filled background and the normal
        // text.
        Text(dc, sel, std::string_view(shown).substr(from, to - from), DT_LEFT | DT_NOPREFIX,
             GetSysColor(COLOR_HIGHLIGHTTEXT));
      }
    }
    // The line's end is included, so the caret shows after the last character. A selection hides
    // the caret.
    if (focus && lo == hi && e.selEnd >= start && e.selEnd <= start + piece.size()) {
      int x = line.left + int(columns[e.selEnd - start]) * cell;
      Fill(dc, RECT{x, line.top + 1, x + 1, line.bottom - 1}, ink);
    }
    if (end == std::string::npos) break;
    start = end + 1;
    line.top += lineHeight;
    line.bottom += lineHeight;
  }
}

LRESULT EditProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  bool done = false;
  LRESULT common = CommonMessage(hwnd, message, wParam, lParam, &done);
  if (done) return common;
  ControlState& s = StateOf(hwnd);
  uint32_t style = GetWindowStyle(hwnd);
  bool multiline = (style & ES_MULTILINE) != 0;
  switch (message) {
    case WM_PAINT: {
      Painting p(hwnd);
      Fill(p.dc, p.client, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
      Frame(p.dc, p.client, GetSysColor(COLOR_WINDOWFRAME));
      RECT inner{p.client.left + 3, p.client.top + 1, p.client.right - 2, p.client.bottom - 1};
      const std::string text = GetWindowText(hwnd);
      const bool focus = GetFocus() == hwnd;
      if (!multiline && focus) {
        // At least 1, as it divides the width below. A field 100 wide with cells of 8 shows 12
        // columns.
        const int cell = std::max(GetTextExtent(p.dc, "x"), 1);
        // Only a focused edit adjusts its view, as only then is a caret drawn; afterwards it keeps
        // the part last shown.
        KeepCaretInView(s.edit, text.size(), static_cast<size_t>(std::max((inner.right - inner.left) / cell, 1)));
      }
      PaintEditText(p.dc, inner, text, s.edit, focus, IsWindowEnabled(hwnd), FontHeight(hwnd), multiline);
      return 0;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Makes the dialog leave Enter to the edit, where it starts a new line.
      if (multiline && (style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      std::string text = TextParam(lParam);
      if (text.size() > s.edit.limit) text.resize(s.edit.limit);
      SetWindowText(hwnd, text.c_str());
      // Caret and scroll positions belong to the old text, so they go back to the start.
      s.edit.selStart = s.edit.selEnd = 0;
      s.edit.topLine = 0;
      s.edit.firstColumn = 0;
      Redraw(hwnd);
      Notify(hwnd, EN_CHANGE);
      return 1;
    }
    case EM_GETSEL:
      return MAKELPARAM(static_cast<int>(std::min(s.edit.selStart, s.edit.selEnd)),
                        static_cast<int>(std::max(s.edit.selStart, s.edit.selEnd)));
    case EM_SETSEL:
      SetSelection(s.edit, GetWindowText(hwnd).size(), wParam, lParam);
      Redraw(hwnd);
      return 1;
    case EM_LIMITTEXT:
      // Zero asks for the default of 30000. Text already longer is not cut.
      s.edit.limit = wParam == 0 ? 30000 : static_cast<size_t>(wParam);
      return 0;
    case EM_REPLACESEL: {
      std::string text = GetWindowText(hwnd);
      // Needed before the replacement, since std::string::replace throws when the position lies
      // beyond the text.
      ClampSelection(s.edit, text.size());
      size_t lo = std::min(s.edit.selStart, s.edit.selEnd), hi = std::max(s.edit.selStart, s.edit.selEnd);
      std::string with = TextParam(lParam);
      text.replace(lo, hi - lo, with);
      SetWindowText(hwnd, text.c_str());
      // The caret goes behind the inserted text. An empty string just deletes the selection.
      s.edit.selStart = s.edit.selEnd = lo + with.size();
      Redraw(hwnd);
      Notify(hwnd, EN_CHANGE);
      return 0;
    }
    case EM_GETLINECOUNT: {
      std::string text = GetWindowText(hwnd);
      // The same count as LineStarts gives: an empty text has 1 line, "a\r\n" has 2.
      return multiline ? 1 + std::count(text.begin(), text.end(), '\n') : 1;
    }
    case WM_SETFOCUS:
      detail::NoteControlFocus(hwnd);
      Redraw(hwnd);
      Notify(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Caret and highlight are drawn only with the focus, so gaining or losing it needs a
      // repaint.
      Redraw(hwnd);
      Notify(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
    case WM_KEYDOWN: {
      std::string text = GetWindowText(hwnd);
      if (multiline) {
        RECT client{};
        GetClientRect(hwnd, &client);
        const int lineHeight = std::max(FontHeight(hwnd), 1);
        // The 2 is the frame: a client height of 82 with lines of 16 gives 5. A negative height is
        // raised to 0 before the cast, which would otherwise make it huge.
        const auto pageLines = static_cast<size_t>(std::max(client.bottom - client.top - 2, 0) / lineHeight);
        // Asked first, so that Home and End stay within the line. Left, Right and Delete return
        // false here and go on to EditKey.
        if (MultilineCaretKey(text, s.edit, static_cast<uint16_t>(wParam), GetKeyState(VK_SHIFT) < 0, pageLines)) {
          Redraw(hwnd);
          return 0;
        }
      }
      bool changed = EditKey(text, s.edit, static_cast<uint16_t>(wParam), GetKeyState(VK_SHIFT) < 0);
      if (changed) SetWindowText(hwnd, text.c_str());
      Redraw(hwnd);
      if (changed) Notify(hwnd, EN_CHANGE);
      return 0;
    }
    case WM_CHAR: {
      char c = static_cast<char>(wParam);
      std::string text = GetWindowText(hwnd);
      if (c == '\r' && multiline) {
        // Both characters go into the local copy. If the limit has room for just the CR, the
        // return below comes before SetWindowText, and no half line break is stored.
        bool ok = EditTypeChar(text, s.edit, '\r', style) && EditTypeChar(text, s.edit, '\n', style);
        if (!ok) return 0;
      } else if (static_cast<unsigned char>(c) < 0x20 && c != '\b') {
        // Other control characters are dropped, among them Enter in a single-line edit and a typed
        // tab.
        return 0;
      } else if (!EditTypeChar(text, s.edit, c, style)) {
        return 0;
      }
      SetWindowText(hwnd, text.c_str());
      Redraw(hwnd);
      Notify(hwnd, EN_CHANGE);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace krpls::platform::controls
