/*
 * Shows a modal dialog that paints a logo and a column of text rows, and supplies the window class
 * whose text scrolls by itself. AboutDlgProc hands WM_PAINT to PaintAbout, which takes its drawing
 * areas from the dialog's child items. A credits window is driven by its own messages: the timer
 * posts a one-pixel WM_VSCROLL, ScrollCredits moves the position, and PaintCredits redraws the
 * uncovered strip and turns the direction at the ends. Its state sits in a map keyed by window
 * handle from WM_CREATE to WM_DESTROY. The class must be registered before such a window can be
 * created.
 */
#include "app/about_box.h"

#include "app/progress_windows.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "core/vmem.h"
#include "platform/win_dialog.h"
#include "resources/about_logo.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr int kInfoRows = 12;
constexpr uint16_t kStrInfoFirst = 14100;
constexpr uint16_t kStrVersion = 14101;
constexpr uint16_t kStrWindowsMode = 14109;
constexpr uint16_t kStrFreeMemory = 14110;
constexpr uint16_t kStrFreeResources = 14111;
constexpr uint16_t kStrEnhancedMode = 11021;
constexpr uint16_t kStrFirstCredit = 14200;
constexpr uint16_t kStrFirstCentredCredit = 14218;
constexpr uintptr_t kCreditsTimer = 1;
constexpr uint32_t kCreditsPeriod = 100;
// One pixel up and down: the codes the timer posts.
constexpr WPARAM kPixelUp = 0x100, kPixelDown = 0x101;

// The caller owns the font and must select it out of the DC before deleting it. A width of 0
// leaves the character width to the font mapper.
HFONT MakeFont(int height, int weight, bool italic, int width = 0) {
  LOGFONT lf{height, width, weight, "Helv"};
  lf.lfItalic = italic ? 1 : 0;
  lf.lfQuality = 2;
  lf.lfPitchAndFamily = 0x20;  // Swiss
  return CreateFontIndirect(lf);
}

// A child's window rectangle is already in its dialog's client coordinates.
RECT ItemRectInClient(HWND dialog, int id) {
  // Stays all zero when the item is missing. DrawAboutLogo then draws nothing, and PaintAbout gets
  // a row height of 0 and skips the text.
  RECT r{};
  HWND item = GetDlgItem(dialog, id);
  if (item != kNoWindow) GetWindowRect(item, &r);
  return r;
}

std::string InfoRowText(int row) {
  switch (row) {
    case 0:
      return resources::LoadText(kStrInfoFirst);
    case 1: {
      std::string date = FormatProgramFileDate(Frame().modulePath);
      std::string text = resources::LoadText(kStrVersion);
      return date.empty() ? text : text + "   " + date;
    }
    case 9:
      return view::ReplaceFirstMarker(resources::LoadText(kStrWindowsMode), "%s",
                                      resources::LoadText(kStrEnhancedMode));
    case 10:
      return view::ReplaceFirstMarker(resources::LoadText(kStrFreeMemory), "%lu",
                                      std::to_string(GetFreeSpace(0) / 1024));
    case 11:
      // The number goes in first and "%%" is then folded to "%" by hand, because no printf runs
      // over this text.
      return view::ReplaceFirstMarker(
          view::ReplaceFirstMarker(resources::LoadText(kStrFreeResources), "%lu",
                                   std::to_string(GetFreeSystemResources())),
          "%%", "%");
    default:
      // The remaining rows map straight to string ids, so row 5 loads 14105.
      return resources::LoadText(static_cast<uint16_t>(kStrInfoFirst + row));
  }
}

void PaintAbout(HWND dialog) {
  AppState* app = GetAppState();
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(dialog, &paint);
  RECT client{};
  GetClientRect(dialog, &client);
  if (app) DrawStripedBackground(dc, *app, client);
  (void)DrawAboutLogo(dc, ItemRectInClient(dialog, kAboutLogoArea));
  RECT credits = ItemRectInClient(dialog, kAboutCredits);
  if (app) {
    HGDIOBJ oldPen = SelectObject(dc, app->blackPen4);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // Rectangle leaves out its right and bottom edges, so + 3 puts the outline at right + 2 to
    // match left - 2. The null brush keeps the inside of the frame unpainted.
    Rectangle(dc, credits.left - 2, credits.top - 2, credits.right + 3, credits.bottom + 3);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
  }
  RECT column = ItemRectInClient(dialog, kAboutTextArea);
  // Integer division: a column 200 pixels high gives rows of 16, with 8 pixels left over at the
  // bottom.
  const int rowHeight = (column.bottom - column.top) / kInfoRows;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  for (int row = 0; row < kInfoRows && rowHeight > 0; ++row) {
    HFONT font = MakeFont(rowHeight, row == 0 ? FW_BOLD : FW_NORMAL, false);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{column.left, column.top + row * rowHeight, column.right,
           column.top + (row + 1) * rowHeight};
    DrawText(dc, InfoRowText(row), &r, DT_LEFT);
    // The old font goes back in before the delete, since a GDI object must not be deleted while a
    // DC has it selected.
    SelectObject(dc, old);
    DeleteObject(font);
  }
  EndPaint(dialog, &paint);
}

// --- The credits window ---

struct Credits {
  CreditsScroll s;
  int charHeight = 0;
  int averageWidth = 0;
  int clientHeight = 0;
  int visibleLines = 0;
  int totalHeight = 0;
};

// A std::map keeps its entries in place, so a pointer from CreditsOf stays good while other
// windows come and go. It ends only with the erase of its own entry.
std::map<uint32_t, Credits>& CreditsWindows() {
  static std::map<uint32_t, Credits> windows;
  return windows;
}

Credits* CreditsOf(HWND hwnd) {
  auto it = CreditsWindows().find(static_cast<uint32_t>(hwnd));
  return it == CreditsWindows().end() ? nullptr : &it->second;
}

int BottomPosition(const Credits& c) {
  if (c.s.lineHeight <= 0) return 0;
  return std::max(0, c.totalHeight - (c.clientHeight / c.s.lineHeight + 3));
}

void CreateCredits(HWND hwnd) {
  Credits c;
  // Counts the strings from 14200 up to the one that is just "~", which is not counted itself. The
  // limit of 1000 ends the loop when that mark is absent.
  while (resources::LoadText(static_cast<uint16_t>(kStrFirstCredit + c.s.lineCount)) != "~" &&
         c.s.lineCount < 1000) {
    ++c.s.lineCount;
  }
  HDC dc = GetDC(hwnd);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  ReleaseDC(hwnd, dc);
  c.charHeight = tm.tmHeight;
  c.averageWidth = tm.tmAveCharWidth;
  // At least 1, because scrolling and painting divide by the line height.
  c.s.lineHeight = std::max(1, tm.tmHeight);
  RECT client{};
  GetClientRect(hwnd, &client);
  c.clientHeight = client.bottom;
  // The extra lines cover those cut off at the top and bottom: a client height of 100 with lines
  // of 16 gives 6 + 3 = 9.
  c.visibleLines = c.clientHeight / c.s.lineHeight + 3;
  c.totalHeight = c.s.lineHeight * c.s.lineCount;
  CreditsWindows()[static_cast<uint32_t>(hwnd)] = c;
  // The scroll bar counts lines while the position counts pixels. ScrollCredits converts in both
  // directions.
  SetScrollRange(hwnd, SB_VERT, 0, c.s.lineCount, false);
  SetTimer(hwnd, kCreditsTimer, kCreditsPeriod, nullptr);
}

// Line and pixel steps also set the direction in which the timer goes on. Page, thumb, top and
// bottom moves leave it as it was.
void ScrollCredits(HWND hwnd, Credits& c, WPARAM code, int thumb) {
  int pos = c.s.position;
  switch (code) {
    case SB_LINEUP:
      pos -= c.s.lineHeight;
      c.s.down = false;
      break;
    case SB_LINEDOWN:
      pos += c.s.lineHeight;
      c.s.down = true;
      break;
    case SB_PAGEUP:
      // One pixel less than the window height, so a row of pixels from the old page stays in
      // sight.
      pos -= c.clientHeight - 1;
      break;
    case SB_PAGEDOWN:
      pos += c.clientHeight - 1;
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      pos = thumb * c.s.lineHeight;
      break;
    case SB_TOP:
      pos = 0;
      break;
    case SB_BOTTOM:
      pos = BottomPosition(c);
      break;
    case kPixelUp:
      pos -= 1;
      c.s.down = false;
      break;
    case kPixelDown:
      pos += 1;
      c.s.down = true;
      break;
    default:
      return;
  }
  pos = std::clamp(pos, 0, c.totalHeight);
  // Without a move there is no repaint either, so the direction check at the end of PaintCredits
  // does not run.
  if (pos == c.s.position) return;
  // Negative when the text moves up: going from position 40 to 41 gives -1, and ScrollWindow
  // shifts the picture up by one pixel.
  const int delta = c.s.position - pos;
  c.s.position = pos;
  // After a move of a full window height or more no pixel on screen can be reused, so everything
  // is drawn again.
  if (std::abs(delta) >= c.clientHeight) {
    InvalidateRect(hwnd, nullptr, true);
  } else {
    ScrollWindow(hwnd, 0, delta, nullptr, nullptr);
  }
  // Paints at once instead of waiting for the queue to run empty. The paint also settles the
  // direction of the next timer step.
  UpdateWindow(hwnd);
  SetScrollPos(hwnd, SB_VERT, pos / c.s.lineHeight, true);
}

void PaintCredits(HWND hwnd, Credits& c) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  RECT client{};
  GetClientRect(hwnd, &client);
  // Only the strip a scroll uncovered is cleared: the rest was moved, not lost.
  HBRUSH ground = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
  FillRect(dc, &paint.rcPaint, ground);
  DeleteObject(ground);
  // With position 50 and lines of 16, the first line is 3 and y starts at -(50 % 16) - 1 = -3, so
  // that line is partly cut off at the top.
  const int first = c.s.position / c.s.lineHeight;
  const int last = std::min(first + c.visibleLines - 1, c.s.lineCount);
  int y = -(c.s.position % c.s.lineHeight) - 1;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const int width = client.right - GetSystemMetrics(SM_CXVSCROLL);
  for (int line = first; line < last; ++line, y += c.s.lineHeight) {
    RECT row{c.averageWidth, y, width, y + c.s.lineHeight};
    // Skips rows outside the strip to be repainted, which spares loading strings and making a font
    // for them. A one-pixel step touches very few rows.
    if (row.bottom <= paint.rcPaint.top || row.top >= paint.rcPaint.bottom) continue;
    const auto id = static_cast<uint16_t>(kStrFirstCredit + line);
    std::string text = resources::LoadText(id);
    const bool heading = resources::LoadText(static_cast<uint16_t>(id - 1)).empty();
    const bool italic = text.find_first_of("()") != std::string::npos;
    // Cells as wide as the system font's, whose average the lines were written to.
    HFONT font = MakeFont(c.charHeight, heading ? FW_BOLD : FW_NORMAL, italic, c.averageWidth);
    HGDIOBJ old = SelectObject(dc, font);
    DrawText(dc, text, &row, (id >= kStrFirstCentredCredit ? DT_CENTER : DT_LEFT) | DT_SINGLELINE);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  EndPaint(hwnd, &paint);
  // The test for the top comes last, so a text whose bottom position is 0 still starts downwards
  // from position 0.
  if (c.s.down && c.s.position >= BottomPosition(c)) c.s.down = false;
  if (c.s.position == 0) c.s.down = true;
}

}  // namespace

int RunAboutBox(HWND owner) {
  // The template number is passed as text. The temporary string lives until the whole call is
  // over, which is when the dialog has been closed.
  return static_cast<int>(DialogBoxParam(
      Frame().appInstance, std::to_string(kAboutTemplate).c_str(), owner, AboutDlgProc, 0));
}

LRESULT AboutDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetFocus(GetDlgItem(dialog, kAboutOk));
      // Returning 0 tells the dialog manager that the focus is already set and must not be moved
      // to the first control.
      return 0;
    case WM_COMMAND: {
      const auto id = static_cast<int>(wParam & 0xFFFF);
      if (id == IDOK || id == kAboutOk || id == IDCANCEL) {
        // The dialog's own button id 1200 is turned into IDOK, so the caller gets either IDOK or
        // IDCANCEL from here.
        EndDialog(dialog, id == IDCANCEL ? IDCANCEL : IDOK);
        return 1;
      }
      return 0;
    }
    case WM_PAINT:
      PaintAbout(dialog);
      return 1;
    default:
      return 0;
  }
}

int DrawAboutLogo(HDC dc, const RECT& rect) {
  std::span<const uint8_t> logo = resources::AboutLogoMetafile();
  if (logo.empty() || rect.right <= rect.left || rect.bottom <= rect.top) return 0;
  // The saved state brings back the mapping mode, the origins and whatever objects the records
  // select.
  int saved = SaveDC(dc);
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrg(dc, 0, 0);
  SetWindowExt(dc, resources::kAboutLogoWidth, resources::kAboutLogoHeight);
  SetViewportOrg(dc, rect.left, rect.top);
  SetViewportExt(dc, rect.right - rect.left, rect.bottom - rect.top);
  HGDIOBJ handles[resources::kAboutLogoHandles] = {};
  bool drawn = true;
  for (size_t at = 0; at + 6 <= logo.size();) {
    // Each record starts with its size in 16-bit words, low byte first, followed by a 16-bit
    // function number. A size of 4 words means 8 bytes; function 0 ends the file.
    const size_t words = logo[at] | (logo[at + 1] << 8) | (size_t(logo[at + 2]) << 16) |
                         (size_t(logo[at + 3]) << 24);
    const size_t bytes = words * 2;
    // A size under 6 bytes cannot hold the record's own header, and a size of 0 would keep the
    // loop on the same spot for good.
    if (bytes < 6 || at + bytes > logo.size()) break;
    if ((logo[at + 4] | (logo[at + 5] << 8)) == 0) break;
    // The call stands before && drawn, so later records are still played after one has failed.
    drawn =
        PlayMetaFileRecord(dc, handles, resources::kAboutLogoHandles, logo.data() + at, bytes) &&
        drawn;
    at += bytes;
  }
  RestoreDC(dc, saved);
  // Only after RestoreDC are the objects made by the records no longer selected, so they can be
  // deleted here.
  for (HGDIOBJ& h : handles) {
    if (h != HGDIOBJ{}) DeleteObject(h);
  }
  return drawn ? 1 : 0;
}

std::string FormatProgramFileDate(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::tm local{};
  if (!localtime_r(&st.st_mtime, &local)) return "";
  const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
  const int order = GetProfileInt("intl", "iDate", 0);
  std::string sep = GetProfileString("intl", "sDate", "/").substr(0, 1);
  if (sep.empty()) sep = "/";
  // Day 5 of month 3 with order 1 gives a = 5 and b = 3, written as "5/03/" and the year. Only the
  // middle number is padded.
  int a = month, b = day, c = year;
  if (order == 1) {
    a = day;
    b = month;
  } else if (order == 2) {
    a = year;
    b = month;
    c = day;
  }
  char middle[8];
  std::snprintf(middle, sizeof middle, "%02d", b);
  return std::to_string(a) + sep + middle + sep + std::to_string(c);
}

uint32_t GetFreeSpace(uint16_t) {
  return core::GetFreeMemoryBytes();
}

uint32_t GetFreeSystemResources() {
  // The smaller free share of what the program draws on: the machine's memory and its
  // own file descriptors (windows, the display and files all take some).
  const std::string meminfo = core::MeminfoText();
  const uint64_t memoryTotal = core::MeminfoKilobytes(meminfo, "MemTotal");
  // Capped at the total, so the share cannot exceed 100 percent. A total of 0 counts as 100 and
  // leaves the decision to the descriptors.
  const uint64_t memoryFree = std::min(core::MeminfoKilobytes(meminfo, "MemAvailable"), memoryTotal);
  uint64_t percent = memoryTotal > 0 ? memoryFree * 100 / memoryTotal : 100;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 0) {
    std::error_code error;
    uint64_t open = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
      ++open;
    }
    // If the directory cannot be read to its end, the count is dropped and the memory figure
    // stands alone.
    if (!error) {
      const uint64_t limit = files.rlim_cur;
      // With 64 of 1024 descriptors open this gives 960 * 100 / 1024 = 93. The inner min keeps the
      // unsigned subtraction from wrapping when more are open than the limit allows.
      percent = std::min(percent, (limit - std::min(open, limit)) * 100 / limit);
    }
  }
  return static_cast<uint32_t>(percent);
}

void RegisterCreditsWindowClass(HINSTANCE instance) {
  WNDCLASS wc{};
  wc.lpfnWndProc = CreditsWndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kCreditsWindowClass;
  RegisterClass(wc);
}

LRESULT CreditsWndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    CreateCredits(hwnd);
    return 0;
  }
  Credits* c = CreditsOf(hwnd);
  // Covers messages that arrive before WM_CREATE has made the entry or after WM_DESTROY has
  // removed it.
  if (!c) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_TIMER:
      if (!c->s.paused) PostMessage(hwnd, WM_VSCROLL, c->s.down ? kPixelDown : kPixelUp, 0);
      return 0;
    case WM_VSCROLL:
      ScrollCredits(hwnd, *c, wParam & 0xFFFF, static_cast<int16_t>(LOWORD(lParam)));
      return 0;
    case WM_PAINT:
      PaintCredits(hwnd, *c);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint clears what it draws again
    case WM_LBUTTONDOWN:
      // A second click resumes the scrolling in the opposite direction.
      if (c->s.paused) {
        c->s.paused = false;
        c->s.down = !c->s.down;
      } else {
        c->s.paused = true;
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kCreditsTimer);
      // From here on c points to a removed entry and must not be used.
      CreditsWindows().erase(static_cast<uint32_t>(hwnd));
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

CreditsScroll CreditsScrollOf(HWND hwnd) {
  Credits* c = CreditsOf(hwnd);
  return c ? c->s : CreditsScroll{};
}

}  // namespace krpls::app
