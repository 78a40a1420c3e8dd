// The window layer: a small Win16-like USER of our own. Window classes and windows with
// window procedures, checked handles, one message queue with timers and the paint and
// quit rules, hooks, accelerators, message boxes and a little MDI. Everything runs on
// the program's one thread. Drawing is gdi.h; what shows the windows is a backend
// (headless.h, x11 in win_x11.cpp) chosen by KRPLS_BACKEND and DISPLAY.
//
// Handles are numbered slots with a generation: a handle of a destroyed window (or
// object) never names a later one, and every call checks it (a stale or zero handle
// does nothing and returns 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krpls::platform {

enum class HWND : uint32_t {};
enum class HMENU : uint32_t {};
enum class HACCEL : uint32_t {};
enum class HHOOK : uint32_t {};
enum class HINSTANCE : uint32_t {};
enum class HCURSOR : uint32_t {};
enum class HICON : uint32_t {};
enum class HGDIOBJ : uint32_t {};
enum class HDC : uint32_t {};
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;
using HBITMAP = HGDIOBJ;

inline constexpr HWND kNoWindow{};
inline constexpr HWND HWND_BROADCAST{0xFFFFFFFFu};

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16);
}
constexpr uint16_t LOWORD(LPARAM v) {
  return static_cast<uint16_t>(v & 0xFFFF);
}
constexpr uint16_t HIWORD(LPARAM v) {
  return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<uint32_t>(hi & 0xFFFF) << 16) |
                             static_cast<uint32_t>(lo & 0xFFFF));
}

struct POINT {
  int32_t x;
  int32_t y;
};
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  friend bool operator==(const RECT&, const RECT&) = default;
};
[[nodiscard]] constexpr int Width(const RECT& r) {
  return r.right - r.left;
}
[[nodiscard]] constexpr int Height(const RECT& r) {
  return r.bottom - r.top;
}

struct MSG {
  HWND hwnd;
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
  uint32_t time;
  POINT pt;
};

using WNDPROC = LRESULT (*)(HWND, uint32_t, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, uint32_t, uintptr_t, uint32_t);
using HOOKPROC = LRESULT (*)(int code, WPARAM, LPARAM);

// --- Messages ---
inline constexpr uint32_t WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002,
                          WM_MOVE = 0x0003, WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006,
                          WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A,
                          WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_PAINT = 0x000F,
                          WM_CLOSE = 0x0010, WM_QUERYENDSESSION = 0x0011, WM_QUIT = 0x0012,
                          WM_ERASEBKGND = 0x0014, WM_SYSCOLORCHANGE = 0x0015,
                          WM_SHOWWINDOW = 0x0018, WM_CANCELMODE = 0x001F, WM_ACTIVATEAPP = 0x001C, WM_SETCURSOR = 0x0020,
                          WM_MOUSEACTIVATE = 0x0021, WM_DRAWITEM = 0x002B, WM_NCCREATE = 0x0081,
                          WM_NCDESTROY = 0x0082, WM_NCHITTEST = 0x0084,
                          WM_NCMOUSEMOVE = 0x00A0, WM_NCLBUTTONDOWN = 0x00A1,
                          WM_NCLBUTTONUP = 0x00A2, WM_NCLBUTTONDBLCLK = 0x00A3,
                          WM_NCRBUTTONDOWN = 0x00A4, WM_NCRBUTTONUP = 0x00A5, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
                          WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
                          WM_SYSCHAR = 0x0106, WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112,
                          WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115,
                          WM_INITMENU = 0x0116, WM_INITMENUPOPUP = 0x0117, WM_MENUSELECT = 0x011F,
                          WM_ENTERIDLE = 0x0121, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201,
                          WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204,
                          WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206,
                          WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208, WM_MBUTTONDBLCLK = 0x0209,
                          WM_MOUSEWHEEL = 0x020A, WM_MDICREATE = 0x0220, WM_MDIDESTROY = 0x0221,
                          WM_MDIACTIVATE = 0x0222, WM_MDIGETACTIVE = 0x0229,
                          WM_MDITILE = 0x0226, WM_MDICASCADE = 0x0227, WM_MDIICONARRANGE = 0x0228,
                          WM_DROPFILES = 0x0233,
                          WM_RENDERFORMAT = 0x0305, WM_RENDERALLFORMATS = 0x0306,
                          WM_DESTROYCLIPBOARD = 0x0307, WM_PALETTECHANGED = 0x0311,
                          WM_USER = 0x0400;

inline constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
inline constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
inline constexpr LRESULT MA_ACTIVATE = 1, MA_ACTIVATEANDEAT = 2, MA_NOACTIVATE = 3,
                         MA_NOACTIVATEANDEAT = 4;
inline constexpr WPARAM SC_SIZE = 0xF000, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
                        SC_CLOSE = 0xF060, SC_MOUSEMENU = 0xF090, SC_KEYMENU = 0xF100,
                        SC_RESTORE = 0xF120;
inline constexpr WPARAM IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
                        IDNO = 7;

// --- Styles ---
inline constexpr uint32_t WS_OVERLAPPED = 0x00000000, WS_MAXIMIZEBOX = 0x00010000,
                          WS_MINIMIZEBOX = 0x00020000, WS_THICKFRAME = 0x00040000,
                          WS_SYSMENU = 0x00080000, WS_HSCROLL = 0x00100000, WS_VSCROLL = 0x00200000,
                          WS_CAPTION = 0x00C00000, WS_MAXIMIZE = 0x01000000,
                          WS_CLIPCHILDREN = 0x02000000, WS_DISABLED = 0x08000000,
                          WS_VISIBLE = 0x10000000, WS_MINIMIZE = 0x20000000, WS_CHILD = 0x40000000,
                          WS_POPUP = 0x80000000u;
inline constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr uint32_t CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008,
                          CS_OWNDC = 0x0020;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
                     SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7,
                     SW_SHOWNA = 8, SW_RESTORE = 9;

// --- Dropped files ---
// A drop: the names of the files dropped together, until DragFinish.
enum class HDROP : uint32_t {};
// A window that accepts files gets WM_DROPFILES with the drop in wParam.
void DragAcceptFiles(HWND hwnd, bool accept);
bool AcceptsDroppedFiles(HWND hwnd);
// index 0xFFFFFFFF gives the count; a NULL buffer the name's length; else up to size - 1
// characters and a NUL are copied and their count returned (0 for a bad index or drop).
unsigned DragQueryFile(HDROP drop, unsigned index, char* buffer, unsigned size);
// The whole name of file index of the drop ("" for a bad one).
std::string DragQueryFileName(HDROP drop, unsigned index);
void DragFinish(HDROP drop);
// The local files of a text/uri-list (RFC 2483): one URI a line, '#' lines skipped.
// "file:" URIs whose host is empty or "localhost" give their path with %XX escapes
// decoded, kept whole; other URIs (other hosts, other schemes, bad escapes, an escaped
// NUL, a path that is not absolute) are skipped and never fetched.
std::vector<std::string> FilePathsOfUriList(std::string_view uriList);
// A drop of files on a top-level window: WM_DROPFILES posted to it when it accepts files
// and there is at least one name; false otherwise.
bool DeliverDroppedFiles(HWND hwnd, const std::vector<std::string>& paths);

// --- Message boxes ---
inline constexpr uint32_t MB_OK = 0x0000, MB_OKCANCEL = 0x0001, MB_ABORTRETRYIGNORE = 0x0002,
                          MB_YESNOCANCEL = 0x0003, MB_YESNO = 0x0004, MB_RETRYCANCEL = 0x0005,
                          MB_ICONHAND = 0x0010, MB_ICONQUESTION = 0x0020,
                          MB_ICONEXCLAMATION = 0x0030, MB_ICONASTERISK = 0x0040,
                          MB_DEFBUTTON1 = 0x0000, MB_DEFBUTTON2 = 0x0100, MB_DEFBUTTON3 = 0x0200;

// --- Peek ---
inline constexpr uint32_t PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001, PM_NOYIELD = 0x0002;

// --- Virtual keys ---
// The left mouse button, for GetKeyState: down from its WM_LBUTTONDOWN until its WM_LBUTTONUP.
inline constexpr uint16_t VK_LBUTTON = 0x01;
inline constexpr uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                          VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                          VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
                          VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                          VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F4 = 0x73,
                          VK_F5 = 0x74, VK_F6 = 0x75, VK_F10 = 0x79, VK_F12 = 0x7B;

// --- Hooks ---
inline constexpr int WH_MSGFILTER = -1, WH_GETMESSAGE = 3, WH_KEYBOARD = 2;
inline constexpr int MSGF_DIALOGBOX = 0;
inline constexpr int MSGF_MENU = 2;

// --- System metrics and colours ---
inline constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3,
                     SM_CYCAPTION = 4, SM_CXICON = 11, SM_CYICON = 12, SM_CYMENU = 15,
                     SM_CXFRAME = 32, SM_CYFRAME = 33;
inline constexpr int COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2,
                     COLOR_INACTIVECAPTION = 3, COLOR_MENU = 4, COLOR_WINDOW = 5,
                     COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8,
                     COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11,
                     COLOR_APPWORKSPACE = 12, COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14,
                     COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17,
                     COLOR_BTNTEXT = 18, COLOR_BTNHIGHLIGHT = 20;

// --- Resources of the built-in cursors ---
inline constexpr uintptr_t IDC_ARROW = 32512, IDC_WAIT = 32514;
inline constexpr uintptr_t IDC_SIZENESW = 32643, IDC_SIZEWE = 32644, IDC_SIZENS = 32645;
inline constexpr uintptr_t IDC_SIZENWSE = 32642;

// --- Classes ---
struct WNDCLASS {
  uint32_t style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // a brush, or a system colour index + 1 (COLOR_APPWORKSPACE + 1)
  const char* lpszMenuName;
  const char* lpszClassName;
};

struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  uint32_t style;
  const char* lpszName;
  const char* lpszClass;
};

// Creation data of an "MDICLIENT" window.
struct CLIENTCREATESTRUCT {
  HMENU hWindowMenu;
  unsigned idFirstChild;
};

// True when registered; a class name is registered once (compared without case).
bool RegisterClass(const WNDCLASS& wc);
bool UnregisterClass(const char* className, HINSTANCE instance);

// Sends WM_NCCREATE, WM_CREATE (lParam: the CREATESTRUCT), then WM_SIZE and WM_MOVE.
// kNoWindow when the class is unknown, the parent is stale or WM_CREATE answers -1.
HWND CreateWindow(const char* className, const char* title, uint32_t style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Destroys the window and its children (WM_DESTROY parent first, then the children;
// the handle stays valid until its WM_NCDESTROY returned). Its timers go, and so do the
// messages posted to it.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
bool IsIconic(HWND hwnd);
bool IsZoomed(HWND hwnd);
bool IsWindowVisible(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND FindWindow(const char* className, const char* title);

bool ShowWindow(HWND hwnd, int showCommand);
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
bool UpdateWindow(HWND hwnd);
// Top-level windows: screen coordinates; children: the parent's client coordinates.
bool GetWindowRect(HWND hwnd, RECT* rect);
// {0, 0, width, height}; a minimised window's client area is empty.
bool GetClientRect(HWND hwnd, RECT* rect);
// Adds rect (client coordinates; NULL for the whole client area) to the update region.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
bool GetUpdateRect(HWND hwnd, RECT* rect, bool erase);
// A screen point into hwnd's client coordinates (the client area is the whole window).
bool ScreenToClient(HWND hwnd, POINT* point);
// A client point of hwnd into screen coordinates.
bool ClientToScreen(HWND hwnd, POINT* point);
// The pointer's last screen position (the last mouse message or SetCursorPos).
bool GetCursorPos(POINT* point);
// Moves the pointer (held inside the ClipCursor rectangle); no mouse message follows.
bool SetCursorPos(int x, int y);
// Confines the pointer to rect (screen coordinates, right and bottom excluded); NULL
// frees it. Mouse messages then carry points inside it.
bool ClipCursor(const RECT* rect);
// The confinement in force, or the whole screen.
bool GetClipCursor(RECT* rect);
// The desktop window: a hidden top-level window over the whole screen (made on first
// use) that shows, while visible, what was drawn on the screen DC.
inline constexpr char kDesktopWindowClass[] = "#32769";
HWND GetDesktopWindow();

inline constexpr uint32_t SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
                          SWP_NOREDRAW = 0x0008, SWP_NOACTIVATE = 0x0010, SWP_SHOWWINDOW = 0x0040,
                          SWP_HIDEWINDOW = 0x0080;
inline constexpr HWND HWND_TOP{0};
inline constexpr HWND HWND_BOTTOM{1};
// Moves, sizes, shows or hides the window; a child also goes to the top or the bottom of
// its siblings (HWND_TOP, HWND_BOTTOM) unless SWP_NOZORDER. Other insert-after windows
// leave the order.
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, uint32_t flags);

// Scroll bars: a shown bar takes SM_CXVSCROLL - 1 (SM_CYHSCROLL - 1) pixels of the window
// from its client area, right or below it; the layer draws it (arrows, page areas, thumb)
// and turns presses on it into WM_HSCROLL / WM_VSCROLL (wParam the code, the low word of
// lParam the thumb position of SB_THUMBTRACK and SB_THUMBPOSITION).
inline constexpr int SB_HORZ = 0, SB_VERT = 1, SB_BOTH = 3;
// Non-client hit codes: WM_NCHITTEST's answer (a point of the screen in lParam) and the
// wParam of the WM_NC mouse messages. A window whose style has a caption or a sizing
// border gets a frame the layer draws (the client area inside it); under a window
// manager a top-level window other than a popup gets the manager's frame instead.
inline constexpr WPARAM HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTSYSMENU = 3,
                        HTHSCROLL = 6, HTVSCROLL = 7, HTMINBUTTON = 8, HTMAXBUTTON = 9,
                        HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14,
                        HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17, HTBORDER = 18;
// Scroll bar codes of WM_HSCROLL and WM_VSCROLL. A scroll bar control sends its handle as
// lParam and, with SB_THUMBTRACK and SB_THUMBPOSITION, the thumb's position (signed) in
// the high word of wParam.
// A wheel notch's delta, in the high word of WM_MOUSEWHEEL's wParam (up is positive).
inline constexpr int WHEEL_DELTA = 120;
inline constexpr WPARAM SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3,
                        SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7,
                        SB_ENDSCROLL = 8;
bool ShowScrollBar(HWND hwnd, int bar, bool show);
// A range of min..min hides the bar, as a bar with nothing to scroll shows nothing. The
// thumb is held inside the range.
bool SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, bool redraw);
bool GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);
// The previous thumb position; the new one is held inside the range.
int SetScrollPos(HWND hwnd, int bar, int pos, bool redraw);
int GetScrollPos(HWND hwnd, int bar);
bool IsScrollBarShown(HWND hwnd, int bar);

bool SetWindowText(HWND hwnd, const char* text);
std::string GetWindowText(HWND hwnd);
// Window and class extra bytes; out of range gives 0 and changes nothing.
LPARAM GetWindowLong(HWND hwnd, int offset);
LPARAM SetWindowLong(HWND hwnd, int offset, LPARAM value);
int16_t GetWindowWord(HWND hwnd, int offset);
uint32_t GetWindowStyle(HWND hwnd);

HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
// Puts the top-level window above all others, on the screen too (the X server's
// stacking order, and the window manager's active window when one runs), and activates it.
bool BringWindowToTop(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// Mouse messages go to hwnd wherever the pointer is (a pointer grab on X11) until
// ReleaseCapture or hwnd's destruction. SetCapture gives the previous capture window.
HWND SetCapture(HWND hwnd);
bool ReleaseCapture();
HWND GetCapture();

// --- Messages and the queue ---
LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// HWND_BROADCAST posts to every top-level window. False for a stale window.
bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Posted messages first, then WM_PAINT for a window with an update region, then WM_TIMER
// for a due timer; otherwise waits for the backend. 0 for WM_QUIT, else 1.
int GetMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last);
// As GetMessage without waiting; PM_NOYIELD changes nothing on one thread.
bool PeekMessage(MSG* msg, HWND filter, uint32_t first, uint32_t last, uint32_t flags);
bool TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// Milliseconds of the layer's clock (steady, or the headless test clock).
uint32_t GetTickCount();

// The queue is read by the message loop only; a signal handler can reach it through
// this: on signal (SIGINT, SIGTERM, SIGHUP...), message is posted to hwnd from the loop,
// by a byte written to a pipe the queue watches. False when the handler cannot be set.
bool PostMessageOnSignal(int signal, HWND hwnd, uint32_t message);
// Puts back the default action of every signal PostMessageOnSignal took.
void ReleaseSignalMessages();
// A descriptor the queue watches (a socket of another process): while fd has something
// to read (or its peer went), message is posted to hwnd with wParam = fd, one at a time:
// the next only after the queue gave that one out. False for a bad descriptor.
bool PostMessageOnReadable(int fd, HWND hwnd, uint32_t message);
void StopReadableMessages(int fd);

// --- Timers ---
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t milliseconds, TIMERPROC proc);
bool KillTimer(HWND hwnd, uintptr_t id);

// --- Hooks ---
// A task is 1 for this program's one task (0: every task, the same here).
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE instance, uint32_t task);
bool UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// Runs the WH_MSGFILTER chain for msg; true when a hook took it.
bool CallMsgFilter(MSG* msg, int code);
uint32_t GetCurrentTask();

// --- Keyboard ---
// Bit 15 set while the key is down (as the queue's messages have left it).
int16_t GetKeyState(int virtualKey);

// --- Accelerators ---
inline constexpr uint8_t FVIRTKEY = 0x01, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10;
struct ACCEL {
  uint8_t fVirt;
  uint16_t key;
  uint16_t cmd;
};
HACCEL CreateAcceleratorTable(const ACCEL* entries, size_t count);
bool DestroyAcceleratorTable(HACCEL table);
// A WM_KEYDOWN or WM_SYSKEYDOWN (or WM_CHAR for an ASCII entry) of a listed key with
// exactly its Shift, Ctrl and Alt sends WM_COMMAND (wParam: command | 1 << 16) to hwnd.
int TranslateAccelerator(HWND hwnd, HACCEL table, const MSG* msg);

// --- Menus ---
inline constexpr uint32_t MF_STRING = 0x0000, MF_GRAYED = 0x0001, MF_DISABLED = 0x0002,
                          MF_CHECKED = 0x0008, MF_POPUP = 0x0010, MF_SEPARATOR = 0x0800,
                          MF_BYCOMMAND = 0x0000, MF_BYPOSITION = 0x0400, MF_ENABLED = 0x0000,
                          MF_UNCHECKED = 0x0000;
HMENU CreateMenu();
bool DestroyMenu(HMENU menu);
bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t idOrPopup, const char* text);
// Takes an item out of the menu (a popup's menu stays). False when it is missing.
bool RemoveMenu(HMENU menu, unsigned item, uint32_t flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// Previous state (MF_GRAYED or MF_ENABLED, MF_CHECKED), -1 when the item is missing.
int EnableMenuItem(HMENU menu, unsigned item, uint32_t flags);
int CheckMenuItem(HMENU menu, unsigned item, uint32_t flags);
bool ModifyMenu(HMENU menu, unsigned item, uint32_t flags, uintptr_t newId, const char* text);
// The flags of the item (MF_GRAYED, MF_CHECKED, MF_POPUP, MF_SEPARATOR); -1 when missing.
int GetMenuState(HMENU menu, unsigned item, uint32_t flags);
std::string GetMenuString(HMENU menu, unsigned item, uint32_t flags);
bool SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
// The window's own system menu (created on first use); revert destroys the copy.
HMENU GetSystemMenu(HWND hwnd, bool revert);
// The command id of the item at position (0xFFFFFFFF for a popup or a missing item).
unsigned GetMenuItemID(HMENU menu, int position);
// Opens the window's system menu (GetSystemMenu) with its top left at the screen point
// (kept on the screen) and tracks it like the menu bar's popups, its popups cascading;
// the chosen command (also posted as WM_SYSCOMMAND), or 0. Restore, Minimize and
// Maximize are grayed where they do nothing (Minimize and Maximize also on a window
// without WS_MINIMIZEBOX, WS_MAXIMIZEBOX: a dialog). The window gets WM_INITMENU and
// WM_INITMENUPOPUP (the high word of lParam 1 for the system menu itself).
unsigned TrackSystemMenu(HWND hwnd, POINT screen);
// The height of the window's menu bar, the top strip of a frame's client area that
// DefFrameProc draws (0 without a menu).
int GetMenuBarHeight(HWND hwnd);
bool DrawMenuBar(HWND hwnd);
// Opens the popup of bar item barItem and tracks the menu with the mouse and keys; the
// chosen command (also posted as WM_COMMAND), or 0. The frame gets WM_INITMENU,
// WM_INITMENUPOPUP, WM_MENUSELECT and WM_ENTERIDLE (MSGF_MENU) on the way.
unsigned TrackMenuBar(HWND frame, int barItem);

// --- MDI ---
// DefFrameProc: the frame's default; WM_SIZE fills the client area with the MDI client.
LRESULT DefFrameProc(HWND hwnd, HWND mdiClient, uint32_t message, WPARAM wParam, LPARAM lParam);
// Ctrl+F4 closes and Ctrl+F6 activates the next MDI child of the client: true when the
// key was taken.
bool TranslateMDISysAccel(HWND mdiClient, const MSG* msg);

// WM_MDICREATE's lParam. The child's CREATESTRUCT lpCreateParams points at it.
struct MDICREATESTRUCT {
  const char* szClass;
  const char* szTitle;
  HINSTANCE hOwner;
  int x;
  int y;
  int cx;
  int cy;
  uint32_t style;
  LPARAM lParam;
};
// The MDI client's procedure ("MDICLIENT"): WM_MDICREATE makes a visible child and
// activates it (returns the child), WM_MDIACTIVATE activates wParam's child,
// WM_MDIDESTROY destroys one, WM_MDIGETACTIVE gives the active child. A child losing
// activation gets WM_MDIACTIVATE with wParam 0, the one gaining it wParam 1; lParam is
// the child that becomes active.
LRESULT MdiClientProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// The default of an MDI child: WM_CLOSE destroys it through its client, SC_MINIMIZE /
// SC_MAXIMIZE / SC_RESTORE place it inside the client (an icon of 36 x 36 at the
// client's bottom left, the whole client, the normal place); the rest as DefWindowProc.
LRESULT DefMDIChildProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
// Live children of an MDI client, bottom to top.
std::vector<HWND> MdiChildren(HWND mdiClient);

// --- Message boxes ---
// What a message box shows and what was answered.
struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  uint32_t type;
  int answer;
};
// Answers a box; the default answers with the default button.
using MessageBoxResponder = int (*)(const MessageBoxCall& call);
// On a display (the X11 backend) the box is shown (MessageBoxDialog of win_dialog.h) and
// the call returns when the person answers, unless a test set a responder. Headless, and
// before the layer is open, nobody waits on a box: its text goes to stderr as "CAPTION:
// TEXT" (unless KRPLS_QUIET_BOXES is set by a test through SetMessageBoxLog), the
// responder answers (default: the default button). Every call is recorded.
int MessageBox(HWND owner, const char* text, const char* caption, uint32_t type);
// The answer of the default button of type: OK, Yes, Abort, Retry or the button that
// MB_DEFBUTTON2/3 selects.
int DefaultMessageBoxAnswer(uint32_t type);
MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder);
// True when a box would be answered by nobody: no display and no responder.
bool NobodyAnswersMessageBoxes();
// Where box texts are logged (stderr by default, NULL for none).
void SetMessageBoxLog(std::FILE* log);
// Boxes shown since the last reset, oldest first (the first 256 are kept).
const std::vector<MessageBoxCall>& RecordedMessageBoxes();
void ResetRecordedMessageBoxes();
// The display's bell (X11); every beep is counted for the tests.
bool MessageBeep(uint32_t type);
int RecordedMessageBeeps();

// --- Resources ---
// Menus, accelerator tables, cursors and icons of the program, handed in at start-up
// by the program (the platform itself holds no texts).
struct MenuResourceItem {
  int depth;  // 0 for a top-level popup, 1 for its items, ...
  uint32_t flags;
  uint16_t id;
  const char* text;
};
struct MenuResource {
  const char* name;
  const MenuResourceItem* items;
  size_t count;
};
struct AcceleratorResource {
  const char* name;
  const ACCEL* entries;
  size_t count;
};
// A picture of 1-bit and colour rows as text: each row one character per pixel, '.'
// transparent, '#' black, 'o' white, 'r' red, 'y' yellow, 'g' grey.
struct ImageResource {
  const char* name;
  int width;
  int height;
  int hotX;
  int hotY;
  const char* const* rows;
};
struct ResourceTables {
  const MenuResource* menus;
  size_t menuCount;
  const AcceleratorResource* accelerators;
  size_t acceleratorCount;
  const ImageResource* cursors;
  size_t cursorCount;
  const ImageResource* icons;
  size_t iconCount;
};
void SetResourceTables(const ResourceTables& tables);
HMENU LoadMenu(HINSTANCE instance, const char* name);
HACCEL LoadAccelerators(HINSTANCE instance, const char* name);
// IDC_ARROW and IDC_WAIT with a NULL-instance name, else the program's cursor by name.
HCURSOR LoadCursor(HINSTANCE instance, const char* name);
HCURSOR LoadCursor(HINSTANCE instance, uintptr_t systemId);
bool DestroyCursor(HCURSOR cursor);
HICON LoadIcon(HINSTANCE instance, const char* name);
HCURSOR SetCursor(HCURSOR cursor);
// The cursor is shown while the count is 0 or more; gives the new count.
int ShowCursor(bool show);
// The cursor in force (SetCursor's last).
HCURSOR GetCursor();
const ImageResource* CursorImage(HCURSOR cursor);
const ImageResource* IconImage(HICON icon);
uintptr_t SetClassLong(HWND hwnd, int index, uintptr_t value);
inline constexpr int GCL_HCURSOR = -12, GCL_HICON = -14;

// --- Profile (WIN.INI in WindowsDirectory()) ---
// The value of key in [section], or fallback; keys and sections without case.
std::string GetProfileString(const char* section, const char* key, const char* fallback);
int GetProfileInt(const char* section, const char* key, int fallback);
// The key and value of each line of [section], in the file's order.
std::vector<std::pair<std::string, std::string>> GetProfileSection(const char* section);
// Writes through a temp file and rename; a NULL value removes the key, a NULL key the
// section. False when the file cannot be written.
bool WriteProfileString(const char* section, const char* key, const char* value);

// --- Screen ---
int GetSystemMetrics(int index);
COLORREF GetSysColor(int index);
// Sets count system colours (elements 0..20; others are skipped). Every top-level window
// is sent WM_SYSCOLORCHANGE and drawn again in full.
bool SetSysColors(int count, const int* elements, const COLORREF* values);

// --- The layer itself ---
// Opens the backend: KRPLS_BACKEND "headless" or "x11"; unset, X11 when DISPLAY is set,
// else headless. The virtual display is KRPLS_DISPLAY_MODE's (gdi.h ParseDisplayMode;
// unset: 24 bits). False when the X11 display cannot be opened or the mode is unknown.
bool OpenWindowLayer();
// Destroys every window and frees every object; the backend closes.
void CloseWindowLayer();
// Called when the display's connection is lost, just before the process ends (the X
// library ends it): what must not be lost is saved here. NULL for none.
using DisplayLostHandler = void (*)();
void SetDisplayLostHandler(DisplayLostHandler handler);
// "headless" or "x11"; "" before OpenWindowLayer.
const char* WindowLayerBackendName();
// Whether the chosen backend would be X11 (for the program's start-up routing).
bool DisplayAvailable();

}  // namespace krpls::platform
