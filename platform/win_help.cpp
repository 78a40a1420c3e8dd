/*
 * Shows help pages, plain text files in a "help/" folder, in a single window that wraps, scrolls
 * and follows links. A request enters through WinHelp, which records it, turns it into a page
 * path, has the page read and makes the window when there is none. The parsed page is kept in one
 * shared state; layout turns it into display lines, and painting, hit testing, scrolling and link
 * picking work from those. Layout therefore has to run again whenever the page or the window's
 * size changes. Destroying the window resets the state, so the next request starts afresh.
 */
#include "platform/win_help.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>

#include "platform/dirs.h"
#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

// Once this many calls are recorded, WinHelp still serves new ones but leaves them out of the
// record until it is reset.
constexpr size_t kMaxRecordedCalls = 256;
// Our own pages are a few kilobytes; a larger file is shown cut, never read whole.
constexpr size_t kMaxPageBytes = 16384;
constexpr size_t kMaxTargetChars = 32;
constexpr char kHelpClass[] = "KrplsHelpWindow";
constexpr char kContentsName[] = "index";
constexpr char kUsingHelpName[] = "winhelp";

constexpr int kWindowWidth = 460, kWindowHeight = 380;
constexpr int kMargin = 8, kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 8;
constexpr int kTextFontHeight = 13, kTitleFontHeight = 16, kTitleGap = 6;
constexpr int kContentsButton = 100;
constexpr int kCloseButton = int(IDCANCEL);
constexpr COLORREF kLinkColor = RGB(0, 0, 160);

enum class LineKind { kTitle, kText, kLink };

// A line as it stands in the file, not wrapped. It is kept so that a resize can wrap the page
// again without reading the file.
struct PageLine {
  LineKind kind;
  std::string text;
  std::string target;  // of a link
};

// One row on the screen. A long source line gives several rows, and the rows of a wrapped link
// share one link index.
struct DisplayLine {
  LineKind kind;
  std::string text;
  int indent;
  int height;
  int link;  // index into HelpState::links, -1 for text
};

struct HelpState {
  HWND hwnd = kNoWindow;
  std::string folder;  // ends in "help/"
  std::string page;
  std::string title;
  std::vector<PageLine> source;
  // Derived from source by LayOut, together with links; both are out of date until it has run for
  // a new page.
  std::vector<DisplayLine> lines;
  std::vector<std::string> links;  // targets, in page order
  int top = 0;                     // first display line shown
  int selected = -1;               // the link Tab picked
  HWND returnFocus = kNoWindow;    // where the keyboard was before the help came up
  // Set while LayOut runs: showing the scroll bar can change the client size, and a WM_SIZE sent
  // from inside would otherwise start a second layout over the half-built lines.
  bool layingOut = false;
  HFONT textFont{}, titleFont{}, linkFont{};
};

// The one state, made on first use. HelpWndProc fetches it here, since the window carries no
// pointer to it.
HelpState& S() {
  static HelpState state;
  return state;
}

std::vector<HelpCall>& Calls() {
  static std::vector<HelpCall> calls;
  return calls;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The pages' folder of a help file: "help/" in its directory, or in the program's when
// the name has none.
std::string HelpFolder(const std::string& helpFile) {
  // Either kind of slash ends the directory: "docs\app.hlp" gives "docs\help/". A bare "app.hlp"
  // uses the program's directory, whose string must end in a slash for the result to be right.
  size_t slash = helpFile.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? ProgramDirectory() : helpFile.substr(0, slash + 1);
  return dir + "help/";
}

// Targets become file names, so dots and slashes are refused and a link cannot lead out of the
// help folder. Capitals are refused too, which is why HelpPagePath lowers a name before it asks.
bool ValidTarget(std::string_view target) {
  if (target.empty() || target.size() > kMaxTargetChars) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
  });
}

// The page's lines; false when the file cannot be read. Control bytes show as '?'.
bool ReadPage(const std::string& path, std::string* title, std::vector<PageLine>* lines) {
  // Checked before opening, so a directory or a pipe under the page's name is turned down. The
  // outputs are cleared only once the file is open.
  if (!IsRegularFile(path)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes(kMaxPageBytes, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  // A file shorter than the buffer puts the stream in a failed state, yet gcount still gives the
  // bytes that came in.
  bytes.resize(size_t(in.gcount()));
  lines->clear();
  title->clear();
  bool first = true;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // The last line need not end in a newline.
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    // The carriage return has to go before the control bytes are replaced, or each line of a CRLF
    // file would end in '?'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line) {
      if (c == '\t') c = ' ';
      // The cast matters where char is signed: bytes from 0x80 up would be negative there and turn
      // into '?' as well.
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    // The first line is the title whatever it holds, even when it starts with '@'.
    if (first) {
      first = false;
      *title = line;
      lines->push_back(PageLine{LineKind::kTitle, line, ""});
      continue;
    }
    if (line.size() > 1 && line[0] == '@') {
      size_t space = line.find(' ');
      // "@keys Keyboard help" has its space at 5, so 4 characters from position 1 give the target
      // "keys" and the rest is the text. Without a space the count is npos, which takes the whole
      // remainder, and the target doubles as the text.
      std::string target = line.substr(1, space == std::string::npos ? space : space - 1);
      std::string text = space == std::string::npos ? target : line.substr(space + 1);
      if (ValidTarget(target)) {
        lines->push_back(PageLine{LineKind::kLink, text, target});
        continue;
      }
    }
    // A line whose target is not valid ends up here too and shows as plain text, '@' included.
    lines->push_back(PageLine{LineKind::kText, line, ""});
  }
  // An empty file still gets a title line, so a page that was read has at least one source line.
  if (lines->empty()) lines->push_back(PageLine{LineKind::kTitle, "", ""});
  return true;
}

HFONT MakeFont(int height, int weight, bool underline) {
  LOGFONT lf{height, 0, weight, "Helv"};
  lf.lfUnderline = underline ? 1 : 0;
  return CreateFontIndirect(lf);
}

HFONT FontOf(const HelpState& s, LineKind kind) {
  return kind == LineKind::kTitle ? s.titleFont : kind == LineKind::kLink ? s.linkFont : s.textFont;
}

// Measures in the given font and puts the old one back, so the caller's DC is left as it was.
int TextWidth(HDC dc, HFONT font, std::string_view text) {
  HGDIOBJ old = SelectObject(dc, font);
  int width = GetTextExtent(dc, text);
  SelectObject(dc, old);
  return width;
}

int LineHeight(HDC dc, HFONT font) {
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  // At least 1, so that a row always takes up some height.
  return std::max(1, tm.tmHeight);
}

// The text area; the scroll bar's room is left out whether it shows or not, so showing
// it never wraps the text again.
RECT TextArea(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const int bar = GetSystemMetrics(SM_CXVSCROLL) - 1;
  // With a bar of 16 and a client 458 wide, a hidden bar gives 458 - 16 = 442. Once it shows, the
  // client is 442 wide and 442 + 16 - 16 is 442 again.
  const int right = client.right + (IsScrollBarShown(hwnd, SB_VERT) ? bar : 0) - bar;
  return RECT{kMargin, kMargin, std::max(kMargin + 1, right - kMargin),
              std::max(kMargin + 1, client.bottom - 2 * kMargin - kButtonHeight)};
}

// The first line that shows when the text is scrolled to its end.
int LastTop(const HelpState& s, int areaHeight) {
  // Adds up row heights from the end until the next one would not fit. Ten rows of 13 in an area
  // of 100 leave room for 7 (91), so the result is 3.
  int used = 0;
  int top = int(s.lines.size());
  while (top > 0 && used + s.lines[size_t(top - 1)].height <= areaHeight) {
    used += s.lines[size_t(top - 1)].height;
    --top;
  }
  // When even the last row is too tall for the area, top is still one past the end; this brings it
  // back to the last row. With no rows the result is 0.
  return std::min(top, std::max(0, int(s.lines.size()) - 1));
}

void PlaceButtons(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const int y = client.bottom - kMargin - kButtonHeight;
  // Placed from the right edge inwards: in a client 460 wide, Close sits at 460 - 8 - 75 = 377 and
  // Contents at 377 - 8 - 75 = 294.
  const int closeX = client.right - kMargin - kButtonWidth;
  MoveWindow(GetDlgItem(hwnd, kCloseButton), closeX, y, kButtonWidth, kButtonHeight, false);
  MoveWindow(GetDlgItem(hwnd, kContentsButton), closeX - kButtonGap - kButtonWidth, y,
             kButtonWidth, kButtonHeight, false);
}

void UpdateScrollBar(HelpState& s) {
  const RECT area = TextArea(s.hwnd);
  const int last = LastTop(s, Height(area));
  // A new wrap can leave fewer rows than before, so the old top may lie past the last useful one.
  s.top = std::clamp(s.top, 0, last);
  SetScrollRange(s.hwnd, SB_VERT, 0, last, false);
  if (last > 0 && !IsScrollBarShown(s.hwnd, SB_VERT)) ShowScrollBar(s.hwnd, SB_VERT, true);
  SetScrollPos(s.hwnd, SB_VERT, s.top, true);
}

// Wraps the page to the window and sets the scroll bar.
void LayOut(HelpState& s) {
  // Before the window exists there is no DC to measure with; MakeWindow calls again once the
  // handle is stored.
  if (s.hwnd == kNoWindow || s.layingOut) return;
  s.layingOut = true;
  const RECT area = TextArea(s.hwnd);
  HDC dc = GetDC(s.hwnd);
  // Links are numbered in source order, so laying out the same page again gives each its old index
  // and s.selected still means the same link.
  s.lines.clear();
  s.links.clear();
  for (const PageLine& line : s.source) {
    HFONT font = FontOf(s, line.kind);
    const int height = LineHeight(dc, font);
    auto width = [&](std::string_view text) { return TextWidth(dc, font, text); };
    std::string body = line.text;
    int hang = 0;
    // A "- " item gets a hanging indent. The dash is measured and cut off, the body is wrapped to
    // what is left, then the first row gets its dash back and the others are indented. If the dash
    // is 8 wide in an area of 400, the body wraps at 392 and its later rows start 8 further in.
    if (line.kind == LineKind::kText && body.rfind("- ", 0) == 0) {
      hang = width("- ");
      body.erase(0, 2);
    }
    const int link = line.kind == LineKind::kLink ? int(s.links.size()) : -1;
    if (link >= 0) s.links.push_back(line.target);
    std::vector<std::string> wrapped = detail::WrapTextLines(width, body, Width(area) - hang);
    for (size_t i = 0; i < wrapped.size(); ++i) {
      std::string text = hang && i == 0 ? "- " + wrapped[i] : wrapped[i];
      s.lines.push_back(DisplayLine{line.kind, text, hang && i > 0 ? hang : 0, height, link});
    }
    // Only the last row of a wrapped title carries the gap. This counts on the wrapping to return
    // a row even for an empty title.
    if (line.kind == LineKind::kTitle) s.lines.back().height += kTitleGap;
  }
  ReleaseDC(s.hwnd, dc);
  PlaceButtons(s.hwnd);
  UpdateScrollBar(s);
  s.layingOut = false;
  InvalidateRect(s.hwnd, nullptr, true);
}

// Any top may be passed, since it is clamped here; callers hand over s.top - 1 or the number of
// lines without checking. Nothing is repainted when the position stays the same.
void ScrollTo(HelpState& s, int top) {
  const int last = LastTop(s, Height(TextArea(s.hwnd)));
  top = std::clamp(top, 0, last);
  if (top == s.top) return;
  s.top = top;
  SetScrollPos(s.hwnd, SB_VERT, top, true);
  InvalidateRect(s.hwnd, nullptr, true);
}

// Counts the rows that fit from the present top, as title and text rows differ in height. The
// result is at least 1, so paging still moves when a row is taller than the area.
int LinesPerPage(const HelpState& s) {
  const int height = Height(TextArea(s.hwnd));
  int used = 0, count = 0;
  for (size_t i = size_t(s.top); i < s.lines.size() && used + s.lines[i].height <= height; ++i) {
    used += s.lines[i].height;
    ++count;
  }
  return std::max(1, count);
}

// Tab's next (or previous) link, scrolled into view.
void PickLink(HelpState& s, bool previous) {
  if (s.links.empty()) return;
  const int count = int(s.links.size());
  // With nothing picked, Tab starts at the first link and Shift+Tab at the last. Going back adds
  // count - 1 to keep the remainder from turning negative: of 3 links, 0 goes to (0 + 2) % 3 = 2,
  // and forward from 2 goes to 3 % 3 = 0.
  s.selected = s.selected < 0 ? (previous ? count - 1 : 0)
                              : (s.selected + (previous ? count - 1 : 1)) % count;
  for (size_t i = 0; i < s.lines.size(); ++i) {
    // Stops at the link's first row, so a wrapped link is scrolled by where it begins.
    if (s.lines[i].link != s.selected) continue;
    if (int(i) < s.top) ScrollTo(s, int(i));
    // Brings the row to the bottom of the area: with 10 rows to a page, row 12 gives a top of 12 -
    // 10 + 1 = 3. Rows of other heights can shift this a little.
    if (int(i) >= s.top + LinesPerPage(s)) ScrollTo(s, int(i) - LinesPerPage(s) + 1);
    break;
  }
  InvalidateRect(s.hwnd, nullptr, true);
}

// Shows path, or the contents when it cannot be read; false when neither can.
bool ShowPage(HelpState& s, const std::string& path) {
  // Read into locals, so that when neither file can be read the page on show and its state stay
  // untouched.
  std::string title;
  std::vector<PageLine> lines;
  std::string shown = path;
  if (!ReadPage(shown, &title, &lines)) {
    shown = s.folder + kContentsName + ".txt";
    if (!ReadPage(shown, &title, &lines)) return false;
  }
  s.page = shown;
  s.title = title;
  s.source = std::move(lines);
  s.top = 0;
  s.selected = -1;
  // On the first request there is no window yet; MakeWindow then takes the title from the state
  // and does the layout.
  if (s.hwnd != kNoWindow) {
    SetWindowText(s.hwnd, s.title.c_str());
    LayOut(s);
  }
  return true;
}

// The result is dropped on purpose of the fallback: a missing page brings up the contents, and if
// those are missing too the present page simply stays.
void FollowLink(HelpState& s, const std::string& target) {
  (void)ShowPage(s, s.folder + target + ".txt");
}

void Paint(HelpState& s) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(s.hwnd, &paint);
  RECT client{};
  GetClientRect(s.hwnd, &client);
  HBRUSH window = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
  FillRect(dc, &client, window);
  DeleteObject(window);
  // An edge of its own, so the page stands out on a white frame.
  HBRUSH edge = CreateSolidBrush(GetSysColor(COLOR_WINDOWFRAME));
  for (const RECT& side : {RECT{0, 0, client.right, 1}, RECT{0, client.bottom - 1, client.right, client.bottom},
                           RECT{0, 0, 1, client.bottom}, RECT{client.right - 1, 0, client.right, client.bottom}}) {
    FillRect(dc, &side, edge);
  }
  DeleteObject(edge);
  const RECT area = TextArea(s.hwnd);
  // A rule between the text and the buttons.
  HPEN rule = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ oldPen = SelectObject(dc, rule);
  MoveTo(dc, 1, area.bottom + kMargin / 2);
  LineTo(dc, client.right, area.bottom + kMargin / 2);
  SelectObject(dc, oldPen);
  DeleteObject(rule);
  SetBkMode(dc, TRANSPARENT);
  int y = area.top;
  for (size_t i = size_t(s.top); i < s.lines.size(); ++i) {
    const DisplayLine& line = s.lines[i];
    // A row that would be cut by the bottom edge is not drawn at all. LinkAt and LinesPerPage stop
    // by the same test.
    if (y + line.height > area.bottom) break;
    HGDIOBJ oldFont = SelectObject(dc, FontOf(s, line.kind));
    const int x = area.left + line.indent;
    // Every row of a wrapped link compares equal here, so the whole link is highlighted.
    const bool picked = line.link >= 0 && line.link == s.selected;
    if (picked) {
      RECT mark{x - 2, y, x + GetTextExtent(dc, line.text) + 2, y + line.height};
      HBRUSH highlight = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
      FillRect(dc, &mark, highlight);
      DeleteObject(highlight);
    }
    SetTextColor(dc, picked ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                     : line.link >= 0 ? kLinkColor
                                      : GetSysColor(COLOR_WINDOWTEXT));
    TextOut(dc, x, y, line.text);
    // The old font goes back before the next row, so none of the window's fonts is left selected
    // when painting ends.
    SelectObject(dc, oldFont);
    y += line.height;
  }
  EndPaint(s.hwnd, &paint);
}

// The link under a client point, -1 when there is none.
int LinkAt(HelpState& s, int x, int y) {
  // Walks the same rows as Paint, from s.top to the first that does not fit, so a click finds what
  // is drawn there. A change to the row positions in one has to be made in the other.
  const RECT area = TextArea(s.hwnd);
  int top = area.top;
  HDC dc = GetDC(s.hwnd);
  int found = -1;
  for (size_t i = size_t(s.top); i < s.lines.size(); ++i) {
    const DisplayLine& line = s.lines[i];
    if (top + line.height > area.bottom) break;
    if (y >= top && y < top + line.height && line.link >= 0) {
      const int left = area.left + line.indent;
      // Only the text itself counts, not the blank space to its right.
      if (x >= left && x < left + TextWidth(dc, FontOf(s, line.kind), line.text)) found = line.link;
      break;
    }
    top += line.height;
  }
  ReleaseDC(s.hwnd, dc);
  return found;
}

// Closes the window; the keyboard goes back to the dialog or window that asked for help.
void CloseHelp(HelpState& s) {
  // Copied first, because WM_DESTROY resets the whole state, returnFocus included.
  const HWND back = s.returnFocus;
  DestroyWindow(s.hwnd);
  // The earlier window may have been closed, hidden or disabled while the help was up; then the
  // focus is left alone.
  if (back == kNoWindow || !IsWindow(back) || !IsWindowVisible(back) || !IsWindowEnabled(back))
    return;
  SetActiveWindow(detail::TopLevelOf(back));
  SetFocus(back);
}

void VerticalScroll(HelpState& s, WPARAM code, LPARAM lParam) {
  switch (code) {
    case SB_LINEUP:
      ScrollTo(s, s.top - 1);
      break;
    case SB_LINEDOWN:
      ScrollTo(s, s.top + 1);
      break;
    case SB_PAGEUP:
      ScrollTo(s, s.top - LinesPerPage(s));
      break;
    case SB_PAGEDOWN:
      ScrollTo(s, s.top + LinesPerPage(s));
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      // The thumb's position is read from the low word of lParam. KeyDown passes 0 there, which is
      // harmless because it sends neither thumb code.
      ScrollTo(s, int(static_cast<int16_t>(LOWORD(lParam))));
      break;
    case SB_TOP:
      ScrollTo(s, 0);
      break;
    case SB_BOTTOM:
      // One past the last row; ScrollTo brings it back to the last useful top.
      ScrollTo(s, int(s.lines.size()));
      break;
    default:
      break;
  }
}

void KeyDown(HelpState& s, WPARAM key) {
  // The moving keys scroll as the bar's parts do.
  constexpr struct {
    uint16_t key;
    WPARAM code;
  } kScrollKeys[] = {{VK_UP, SB_LINEUP},     {VK_DOWN, SB_LINEDOWN}, {VK_PRIOR, SB_PAGEUP},
                     {VK_NEXT, SB_PAGEDOWN}, {VK_HOME, SB_TOP},      {VK_END, SB_BOTTOM}};
  for (const auto& k : kScrollKeys) {
    if (key == k.key) {
      VerticalScroll(s, k.code, 0);
      return;
    }
  }
  if (key == VK_ESCAPE) {
    CloseHelp(s);
  } else if (key == VK_TAB) {
    // A negative key state means that Shift is held, which turns Tab backwards.
    PickLink(s, GetKeyState(VK_SHIFT) < 0);
  } else if (key == VK_RETURN && s.selected >= 0 && size_t(s.selected) < s.links.size()) {
    // The target is passed as a copy, since following it lays out the new page and clears s.links.
    FollowLink(s, std::string(s.links[size_t(s.selected)]));
  } else if (key == VK_F1) {
    FollowLink(s, kUsingHelpName);
  }
}

LRESULT HelpWndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  HelpState& s = S();
  // Until MakeWindow has stored the handle, and again after WM_DESTROY has reset the state,
  // messages get the default handling instead of a state that is not theirs.
  if (hwnd != s.hwnd) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_SIZE:
      LayOut(s);
      return 0;
    case WM_PAINT:
      Paint(s);
      return 0;
    case WM_ERASEBKGND:
      // Reported as erased because Paint fills the whole client itself; erasing first would only
      // make it flicker.
      return 1;
    case WM_KEYDOWN:
      KeyDown(s, wParam);
      return 0;
    case WM_VSCROLL:
      VerticalScroll(s, wParam, lParam);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      // The signed casts keep a point left of or above the client negative instead of turning it
      // into a large number.
      const int link = LinkAt(s, int(static_cast<int16_t>(LOWORD(lParam))),
                              int(static_cast<int16_t>(HIWORD(lParam))));
      if (link >= 0 && size_t(link) < s.links.size()) FollowLink(s, std::string(s.links[size_t(link)]));
      return 0;
    }
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<LPARAM>(wParam));
      // Returns at once: after CloseHelp the state is reset and the focus may already be back with
      // the window that asked for help.
      if (id == kCloseButton) {
        CloseHelp(s);
        return 0;
      }
      if (id == kContentsButton) FollowLink(s, kContentsName);
      // The keys stay with the window, not the button clicked.
      if (IsWindow(hwnd)) SetFocus(hwnd);
      return 0;
    }
    case WM_CLOSE:
      CloseHelp(s);
      return 0;
    // CloseHelp and HELP_QUIT both end here, so this is where the fonts are freed. The reset also
    // drops the handle, which makes the next WinHelp build a new window.
    case WM_DESTROY:
      DeleteObject(s.textFont);
      DeleteObject(s.titleFont);
      DeleteObject(s.linkFont);
      s = HelpState{};
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// Beside the owner's top-level window while it shows (right of it, else left of it, else
// over it), so the help leaves the dialog it explains in sight; centred on the screen
// without one. Kept on the screen.
POINT HelpOrigin(HWND owner) {
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const HWND top = owner != kNoWindow ? detail::TopLevelOf(owner) : kNoWindow;
  int x = (screen.right - kWindowWidth) / 2, y = (screen.bottom - kWindowHeight) / 2;
  RECT base{};
  if (top != kNoWindow && IsWindowVisible(top) && !IsIconic(top) && GetWindowRect(top, &base)) {
    y = base.top;
    // On a screen 1024 wide, an owner ending at 500 has the help at 500, as 960 fits. One from 500
    // to 600 would need 1060, so the help goes left, to 500 - 460 = 40.
    if (base.right + kWindowWidth <= screen.right) {
      x = base.right;
    } else if (base.left - kWindowWidth >= 0) {
      x = base.left - kWindowWidth;
    } else {
      x = base.left + (Width(base) - kWindowWidth) / 2;
    }
  }
  // The inner max keeps the upper bound from falling below 0 on a screen smaller than the window,
  // where clamp would have no valid range; the help then starts at 0.
  return POINT{std::clamp(x, 0, std::max(0, screen.right - kWindowWidth)),
               std::clamp(y, 0, std::max(0, screen.bottom - kWindowHeight))};
}

// ShowPage must have filled the state before this, since the window's title and its first layout
// come from there.
bool MakeWindow(HelpState& s, HWND owner) {
  WNDCLASS wc{};
  wc.lpfnWndProc = HelpWndProc;
  wc.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  wc.lpszClassName = kHelpClass;
  (void)RegisterClass(wc);  // false once it is registered
  const POINT at = HelpOrigin(owner);
  s.textFont = MakeFont(kTextFontHeight, FW_NORMAL, false);
  s.titleFont = MakeFont(kTitleFontHeight, FW_BOLD, false);
  s.linkFont = MakeFont(kTextFontHeight, FW_NORMAL, true);
  // Not owned: the help stays up when the dialog that asked for it ends.
  HWND hwnd = CreateWindow(kHelpClass, s.title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, at.x,
                           at.y, kWindowWidth, kWindowHeight, kNoWindow, HMENU{}, HINSTANCE{},
                           nullptr);
  if (hwnd == kNoWindow) return false;
  // Stored before the layout below, which does nothing without a handle.
  s.hwnd = hwnd;
  const struct {
    int id;
    const char* text;
  } buttons[] = {{kContentsButton, "Contents"}, {kCloseButton, "Close"}};
  for (const auto& b : buttons) {
    // Created at 0, 0; the layout that follows moves both buttons to their places.
    HWND button = CreateWindow("BUTTON", b.text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0,
                               kButtonWidth, kButtonHeight, hwnd,
                               static_cast<HMENU>(static_cast<uint32_t>(b.id)), HINSTANCE{}, nullptr);
    SendMessage(button, WM_SETFONT, static_cast<WPARAM>(static_cast<uint32_t>(s.textFont)), 0);
  }
  LayOut(s);
  return true;
}

}  // namespace

// HELP_CONTEXT names a page by number, so "docs/app.hlp" with 42 gives "docs/help/42.txt".
// HELP_INDEX names it after the help file: "docs/App.HLP" gives "docs/help/app.txt". Other
// commands give an empty path, which WinHelp answers with false.
std::string HelpPagePath(const std::string& helpFile, unsigned command, uintptr_t data) {
  if (command == HELP_CONTEXT) return HelpFolder(helpFile) + std::to_string(data) + ".txt";
  if (command != HELP_INDEX) return "";
  size_t slash = helpFile.find_last_of("/\\");
  std::string name = slash == std::string::npos ? helpFile : helpFile.substr(slash + 1);
  // The directory is already cut off, so a dot in a folder's name is not mistaken for the
  // extension.
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A name that could leave the folder names no page of its own.
  if (!ValidTarget(name)) return HelpContentsPath(helpFile);
  return HelpFolder(helpFile) + name + ".txt";
}

std::string HelpContentsPath(const std::string& helpFile) {
  return HelpFolder(helpFile) + kContentsName + ".txt";
}

bool WinHelp(HWND owner, const char* helpFile, unsigned command, uintptr_t data) {
  // A null name is treated as an empty one, which leads to the help folder in the program's
  // directory.
  std::string file = helpFile ? helpFile : "";
  // Recorded before anything can fail, so refused requests and HELP_QUIT are in the list as well.
  if (Calls().size() < kMaxRecordedCalls) Calls().push_back(HelpCall{file, command, data});
  HelpState& s = S();
  if (s.hwnd != kNoWindow && !IsWindow(s.hwnd)) s = HelpState{};  // the layer was closed
  if (command == HELP_QUIT) {
    if (s.hwnd != kNoWindow) DestroyWindow(s.hwnd);
    return true;
  }
  std::string page = HelpPagePath(file, command, data);
  if (page.empty()) return false;
  // ShowPage reads the contents from s.folder when the page is missing, so the new folder has to
  // be set first. On failure the old one comes back, as the links of the page still on show are
  // looked up there.
  const std::string oldFolder = s.folder;
  s.folder = HelpFolder(file);
  if (!ShowPage(s, page)) {
    s.folder = oldFolder;
    return false;
  }
  if (s.hwnd == kNoWindow && !MakeWindow(s, owner)) {
    s = HelpState{};
    return false;
  }
  // Must be read before SetFocus below moves the keyboard. Focus already inside the help is not
  // stored, so a second request made from there still returns to the window that had it first.
  const HWND focus = GetFocus();
  if (focus != kNoWindow && detail::TopLevelOf(focus) != s.hwnd) s.returnFocus = focus;
  SetWindowText(s.hwnd, s.title.c_str());
  ShowWindow(s.hwnd, SW_SHOW);
  BringWindowToTop(s.hwnd);
  SetFocus(s.hwnd);
  return true;
}

// The stored handle is tested too, as the window can be gone while the state still names it.
HWND HelpWindow() {
  const HelpState& s = S();
  return s.hwnd != kNoWindow && IsWindow(s.hwnd) ? s.hwnd : kNoWindow;
}

std::string ShownHelpPage() {
  return HelpWindow() != kNoWindow ? S().page : std::string();
}

// Goes by the top-level window, so messages for the two buttons count as the help's own.
bool IsHelpWindowMessage(const MSG& msg) {
  const HWND help = HelpWindow();
  return help != kNoWindow && msg.hwnd != kNoWindow && detail::TopLevelOf(msg.hwnd) == help;
}

// Refers to the live list: later WinHelp calls add to it and a reset empties it, so copy it to
// keep a snapshot.
const std::vector<HelpCall>& RecordedHelpCalls() {
  return Calls();
}

void ResetRecordedHelpCalls() {
  Calls().clear();
}

}  // namespace krpls::platform
