// Message boxes: who answers them (the dialog on a display without a responder, else
// the responder or the default answer, with the log and the record of boxes and beeps),
// and the box as a dialog of the dialog manager: its layout (icon, text wrapped to the
// box, the buttons of its type in the dialog font), its icons and its answers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"
#include "platform/win_controls_internal.h"
#include "platform/win_dialog.h"
#include "platform/win_internal.h"
#include "platform/win_user_internal.h"

namespace krpls::platform {

namespace {

// Measures, lays out, draws and answers message boxes. LayOut turns the text and type bits into
// client-area rectangles, BoxProc applies them to the controls of an empty template when the
// dialog starts, and MessageBox decides whether that dialog, a responder or the default answer
// replies. ButtonsOf gives the one order of buttons that layout, template and placement share.
// Per-window state lives in a map keyed by the dialog's handle, from WM_INITDIALOG to
// WM_NCDESTROY, while the responder, log and records sit in the shared layer.
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;
constexpr int kTextGap = 16;  // between the text and the buttons
constexpr int kButtonHeight = 23;
constexpr int kButtonMinWidth = 64;
constexpr int kButtonGap = 8;
constexpr int kTextMaxWidth = 360;
constexpr int kMinBoxWidth = 120;
constexpr int kFontHeight = 13;

struct ButtonSpec {
  int id;
  const char* text;
};

constexpr ButtonSpec kOk{int(IDOK), "OK"}, kCancel{int(IDCANCEL), "Cancel"},
    kAbort{int(IDABORT), "&Abort"}, kRetry{int(IDRETRY), "&Retry"},
    kIgnore{int(IDIGNORE), "&Ignore"}, kYes{int(IDYES), "&Yes"}, kNo{int(IDNO), "&No"};

// The low four bits choose the set, and a value outside the known ones gives a lone OK. LayOut,
// FillTemplate and Arrange all walk this order, so the rectangle at index i belongs to the button
// at index i.
std::vector<ButtonSpec> ButtonsOf(uint32_t type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL:
      return {kOk, kCancel};
    case MB_ABORTRETRYIGNORE:
      return {kAbort, kRetry, kIgnore};
    case MB_YESNOCANCEL:
      return {kYes, kNo, kCancel};
    case MB_YESNO:
      return {kYes, kNo};
    case MB_RETRYCANCEL:
      return {kRetry, kCancel};
    default:
      return {kOk};
  }
}

// What Esc and the window's close answer: Cancel where the box has it, else No, and OK
// on a box that has nothing else; Abort/Retry/Ignore must be chosen (0).
int EscapeAnswer(uint32_t type) {
  // Cancel needs a pass of its own: in Yes/No/Cancel the No button comes first, and a single loop
  // looking for either would stop there.
  for (const ButtonSpec& b : ButtonsOf(type)) {
    if (b.id == int(IDCANCEL)) return b.id;
  }
  for (const ButtonSpec& b : ButtonsOf(type)) {
    if (b.id == int(IDNO)) return b.id;
  }
  // Unknown types count as OK boxes here because ButtonsOf gives them an OK button.
  return (type & 0x0F) == MB_OK || (type & 0x0F) > MB_RETRYCANCEL ? int(IDOK) : 0;
}

enum class IconKind { kNone, kStop, kQuestion, kExclamation, kInformation };

IconKind IconOf(uint32_t type) {
  switch (type & 0xF0) {
    case MB_ICONHAND:
      return IconKind::kStop;
    case MB_ICONQUESTION:
      return IconKind::kQuestion;
    case MB_ICONEXCLAMATION:
      return IconKind::kExclamation;
    case MB_ICONASTERISK:
      return IconKind::kInformation;
    default:
      return IconKind::kNone;
  }
}

// The dialog font, as the dialog manager makes it, for measuring.
class Measure {
 public:
  // The old font is kept because the destructor must select it back before it deletes this one:
  // GDI does not delete an object that is still selected into a device context.
  Measure() : dc_(GetDC(kNoWindow)) {
    LOGFONT lf{kFontHeight, 0, FW_NORMAL, "Helv"};
    font_ = CreateFontIndirect(lf);
    old_ = SelectObject(dc_, font_);
  }
  ~Measure() {
    SelectObject(dc_, old_);
    DeleteObject(font_);
    ReleaseDC(kNoWindow, dc_);
  }
  // A copy would delete the same font and release the same device context a second time.
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;
  int Width(std::string_view text) const { return GetTextExtent(dc_, text); }

 private:
  HDC dc_;
  HFONT font_{};
  HGDIOBJ old_{};
};

}  // namespace

std::vector<std::string> detail::WrapTextLines(const std::function<int(std::string_view)>& width,
                                               const std::string& text, int maxWidth) {
  // Each newline ends a paragraph, and each paragraph yields at least one line, so empty text
  // gives one empty line. LayOut relies on this when it takes the front and back of the result.
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? end : end - start);
    // Text with CR LF line ends would otherwise keep the CR as a character to measure and draw.
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    std::replace(paragraph.begin(), paragraph.end(), '\t', ' ');
    std::string line;
    size_t pos = 0;
    while (pos < paragraph.size()) {
      size_t wordEnd = paragraph.find(' ', pos);
      if (wordEnd == std::string::npos) wordEnd = paragraph.size();
      std::string word = paragraph.substr(pos, wordEnd - pos);
      pos = wordEnd + 1;
      // Words are split at single spaces, so a run of spaces gives empty words. Inside a line
      // these put the spaces back, while at the start of a line they vanish.
      std::string joined = line.empty() ? word : line + " " + word;
      if (width(joined) <= maxWidth) {
        line = joined;
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      line.clear();
      // A word wider than the box is cut into pieces of at least one character, so the loop moves
      // on even when a single character is too wide. With 7 pixels a character and a limit of 360,
      // a word of 60 gives a line of 51 (357 pixels), and the other 9 stay in word.
      while (width(word) > maxWidth && word.size() > 1) {
        size_t fit = 1;
        while (fit + 1 < word.size() && width(word.substr(0, fit + 1)) <= maxWidth) ++fit;
        lines.push_back(word.substr(0, fit));
        word.erase(0, fit);
      }
      // The rest of a cut word starts the next line, and the words after it may still join it.
      line = word;
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

namespace {

struct BoxLayout {
  int width = 0;
  int height = 0;
  RECT icon{};
  RECT text{};
  std::string lines;  // the wrapped text, lines joined by '\n'
  std::vector<RECT> buttons;
};

BoxLayout LayOut(const std::string& text, uint32_t type) {
  Measure m;
  BoxLayout box;
  const bool icon = IconOf(type) != IconKind::kNone;
  std::vector<std::string> lines =
      detail::WrapTextLines([&m](std::string_view s) { return m.Width(s); }, text, kTextMaxWidth);
  // The buttons stay on the screen: a text taller than it ends in "..." on the last line.
  const int room = GetSystemMetrics(SM_CYSCREEN) - 3 * kMargin - kTextGap - kButtonHeight - 40;
  // On a screen 480 high the room is 480 - 36 - 16 - 23 - 40 = 365, which is 28 lines of 13. The
  // lower bound of 1 keeps lines.back() valid on a tiny screen.
  const size_t maxLines = size_t(std::max(1, room / kFontHeight));
  if (lines.size() > maxLines) {
    lines.resize(maxLines);
    lines.back() += "...";
  }
  int textWidth = 0;
  for (const std::string& line : lines) {
    // Measured after the dots are added, so a last line they make longer than kTextMaxWidth widens
    // the box.
    textWidth = std::max(textWidth, m.Width(line));
    if (&line != &lines.front()) box.lines += '\n';
    box.lines += line;
  }
  const int textHeight = int(lines.size()) * kFontHeight;
  const std::vector<ButtonSpec> buttons = ButtonsOf(type);
  int buttonWidth = kButtonMinWidth;
  for (const ButtonSpec& b : buttons) {
    std::string plain;
    for (const char* c = b.text; *c; ++c) {
      if (*c != '&') plain.push_back(*c);
    }
    // All buttons share the width of the widest label, measured without its '&' because the mark
    // is not drawn as a character.
    buttonWidth = std::max(buttonWidth, m.Width(plain) + 16);
  }
  const int row = int(buttons.size()) * buttonWidth + int(buttons.size() - 1) * kButtonGap;
  const int contentLeft = kMargin + (icon ? kIconSize + kIconGap : 0);
  // The widest of three needs wins. With no icon, 50 pixels of text and an OK button they are 120,
  // 12 + 50 + 12 = 74 and 64 + 24 = 88, so the box is 120 wide and the button starts at (120 - 64)
  // / 2 = 28.
  box.width = std::max({kMinBoxWidth, contentLeft + textWidth + kMargin, row + 2 * kMargin});
  // Icon and text share a band as high as the taller one, and each is centred in it. One line
  // beside an icon starts at 12 + (32 - 13) / 2 = 21.
  const int top = std::max(icon ? kIconSize : 0, textHeight);
  if (icon) {
    const int iconTop = kMargin + (top - kIconSize) / 2;
    box.icon = RECT{kMargin, iconTop, kMargin + kIconSize, iconTop + kIconSize};
  }
  const int textTop = kMargin + (top - textHeight) / 2;
  box.text = RECT{contentLeft, textTop, contentLeft + textWidth, textTop + textHeight};
  const int buttonTop = kMargin + top + kTextGap;
  int x = (box.width - row) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    box.buttons.push_back(RECT{x, buttonTop, x + buttonWidth, buttonTop + kButtonHeight});
    x += buttonWidth + kButtonGap;
  }
  box.height = buttonTop + kButtonHeight + kMargin;
  return box;
}

// --- The icons, drawn pixel by pixel in 32 x 32 ---

// Glyphs of 5 x 7 cells, drawn 3 pixels a cell.
constexpr const char* kQuestionGlyph[7] = {".###.", "#...#", "....#", "...#.",
                                           "..#..", ".....", "..#.."};
constexpr const char* kExclamationGlyph[7] = {"..#..", "..#..", "..#..", "..#..",
                                              "..#..", ".....", "..#.."};
constexpr const char* kInformationGlyph[7] = {"..#..", ".....", ".##..", "..#..",
                                              "..#..", "..#..", ".###."};

bool InGlyph(const char* const* glyph, int gx, int gy) {
  // The bounds are 5 x 3 and 7 x 3 pixels. Negative values must go before the division, which
  // rounds towards zero and would put -1 in cell 0.
  if (gx < 0 || gy < 0 || gx >= 15 || gy >= 21) return false;
  return glyph[gy / 3][gx / 3] == '#';
}

void PaintIcon(HDC dc, const RECT& at, IconKind kind) {
  const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distances run from the pixel's centre to the icon's centre, so the shapes come out
      // symmetric over an even 32 pixels.
      const double dx = x + 0.5 - 16.0, dy = y + 0.5 - 16.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      bool inside = false, edge = false;
      COLORREF fill = white, ink = black;
      const char* const* glyph = nullptr;
      int glyphTop = 5;
      switch (kind) {
        case IconKind::kStop:
          inside = r <= 15.5;
          edge = r > 14.5;
          fill = RGB(255, 0, 0);
          ink = white;
          break;
        case IconKind::kQuestion:
        case IconKind::kInformation:
          inside = r <= 15.5;
          edge = r > 14.5;
          glyph = kind == IconKind::kQuestion ? kQuestionGlyph : kInformationGlyph;
          ink = kind == IconKind::kQuestion ? black : RGB(0, 0, 255);
          break;
        case IconKind::kExclamation: {
          // The half width grows from 0 at row 1 to 15.5 at row 30, so the triangle's base spans
          // the full icon.
          const double half = (y - 1) * 15.5 / 29.0;
          inside = y >= 1 && y <= 30 && std::fabs(dx) <= half;
          edge = y == 30 || std::fabs(dx) > half - 1.5;
          fill = RGB(255, 255, 0);
          glyph = kExclamationGlyph;
          glyphTop = 8;
          break;
        }
        case IconKind::kNone:
          return;
      }
      // Pixels outside the shape are left alone, so the dialog's background shows around the icon.
      if (!inside) continue;
      COLORREF pixel = edge ? black : fill;
      if (!edge && glyph && InGlyph(glyph, x - 9, y - glyphTop)) pixel = ink;
      // The stop sign has no glyph: its cross is two diagonal bands, cut off at radius 9.5.
      if (!edge && kind == IconKind::kStop && r <= 9.5 &&
          (std::fabs(dx - dy) <= 1.5 || std::fabs(dx + dy) <= 1.5))
        pixel = ink;
      SetPixel(dc, at.left + x, at.top + y, pixel);
    }
  }
}

// --- The dialog ---

constexpr int kTextId = 0xFFFF;
// Posted to the box from its first message: once shown it goes above every window with
// the keyboard, on the screen too.
constexpr uint32_t kMsgRaiseBox = WM_USER + 0x200;

// Travels as a pointer in the lParam of WM_INITDIALOG and is read only there. Whatever later
// messages need must be copied into BoxState.
struct BoxSpec {
  HWND owner;
  std::string text;
  uint32_t type;
};

struct BoxState {
  uint32_t type = 0;
  BoxLayout layout;
};

// Several boxes can be open at once. References into a std::map survive other insertions, so the
// state held during WM_INITDIALOG stays valid if another box is added meanwhile.
std::map<uint32_t, BoxState>& Boxes() {
  static std::map<uint32_t, BoxState> boxes;
  return boxes;
}

BoxState* StateOf(HWND dialog) {
  auto it = Boxes().find(static_cast<uint32_t>(dialog));
  return it == Boxes().end() ? nullptr : &it->second;
}

// Centred on the owner's top-level window while it shows, else on the screen; kept on
// the screen.
POINT BoxOrigin(HWND owner, const BoxLayout& layout) {
  RECT base{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const RECT screen = base;
  const HWND top = detail::TopLevelOf(owner);
  if (top != kNoWindow && IsWindowVisible(top) && !IsIconic(top)) GetWindowRect(top, &base);
  int x = base.left + (Width(base) - layout.width) / 2;
  int y = base.top + (Height(base) - layout.height) / 2;
  // std::clamp needs its upper bound not below the lower one. The max ensures that for a box
  // larger than the screen, which then sits at the left edge, and likewise at the top.
  x = std::clamp(x, screen.left, std::max(screen.left, screen.right - layout.width));
  y = std::clamp(y, screen.top, std::max(screen.top, screen.bottom - layout.height));
  return POINT{x, y};
}

void Arrange(HWND dialog, const BoxSpec& spec, BoxState& state) {
  // A copy, so that adding the frame leaves the stored layout in client measures.
  BoxLayout layout = state.layout;
  // The layout is the client area's; the caption and frame come around it.
  const detail::WindowRecord* w = detail::FindWindowRecord(dialog);
  const RECT frame = w ? detail::NonClientInsets(*w) : RECT{};
  layout.width += frame.left + frame.right;
  layout.height += frame.top + frame.bottom;
  const POINT origin = BoxOrigin(spec.owner, layout);
  MoveWindow(dialog, origin.x, origin.y, layout.width, layout.height, false);
  const RECT& t = layout.text;
  HWND text = GetDlgItem(dialog, kTextId);
  MoveWindow(text, t.left, t.top, Width(t), Height(t), false);
  SetWindowText(text, layout.lines.c_str());
  const std::vector<ButtonSpec> buttons = ButtonsOf(state.type);
  for (size_t i = 0; i < buttons.size() && i < layout.buttons.size(); ++i) {
    const RECT& b = layout.buttons[i];
    MoveWindow(GetDlgItem(dialog, buttons[i].id), b.left, b.top, Width(b), Height(b), false);
  }
}

bool HasButton(uint32_t type, int id) {
  for (const ButtonSpec& b : ButtonsOf(type)) {
    if (b.id == id) return true;
  }
  return false;
}

LRESULT BoxProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* spec = reinterpret_cast<const BoxSpec*>(lParam);
      // The entry must exist before Arrange runs, which fills the controls from it, and before any
      // paint or command can use it.
      BoxState& state = Boxes()[static_cast<uint32_t>(dialog)];
      state.type = spec->type;
      state.layout = LayOut(spec->text, spec->type);
      Arrange(dialog, *spec, state);
      SetFocus(GetDlgItem(dialog, DefaultMessageBoxAnswer(spec->type)));
      PostMessage(dialog, kMsgRaiseBox, 0, 0);
      return 0;
    }
    case WM_PAINT: {
      BoxState* state = StateOf(dialog);
      PAINTSTRUCT paint{};
      // BeginPaint and EndPaint run even without state, since they validate the window; otherwise
      // WM_PAINT would keep coming.
      HDC dc = BeginPaint(dialog, &paint);
      if (state) PaintIcon(dc, state->layout.icon, IconOf(state->type));
      EndPaint(dialog, &paint);
      return 1;
    }
    case WM_COMMAND: {
      BoxState* state = StateOf(dialog);
      if (!state) return 0;
      int id = LOWORD(static_cast<LPARAM>(wParam));
      // Esc and the close box arrive as IDCANCEL even where there is no such button. On Yes/No
      // this becomes No; on Abort/Retry/Ignore it becomes 0, and the box stays open.
      if (id == int(IDCANCEL) && !HasButton(state->type, id)) id = EscapeAnswer(state->type);
      if (id != 0 && HasButton(state->type, id)) EndDialog(dialog, id);
      return 1;
    }
    case kMsgRaiseBox:
      if (IsWindowVisible(dialog)) BringWindowToTop(dialog);
      return 1;
    case WM_NCDESTROY:
      Boxes().erase(static_cast<uint32_t>(dialog));
      return 0;
    default:
      return 0;
  }
}

// The template: the text and the buttons, placed by WM_INITDIALOG.
struct BoxTemplate {
  std::vector<DialogItemResource> items;
  DialogResource resource{};
};

void FillTemplate(BoxTemplate* t, const char* caption, uint32_t type) {
  t->items.push_back(
      DialogItemResource{kTextId, "STATIC", SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 0, 0, 0, 0, ""});
  const int defaultId = DefaultMessageBoxAnswer(type);
  bool first = true;
  for (const ButtonSpec& b : ButtonsOf(type)) {
    // WS_GROUP on the first button alone makes the buttons one group for the arrow keys.
    uint32_t style = (b.id == defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP |
                     WS_VISIBLE | (first ? WS_GROUP : 0u);
    t->items.push_back(DialogItemResource{b.id, "BUTTON", style, 0, 0, 0, 0, b.text});
    first = false;
  }
  t->resource = DialogResource{"", 0, 0, 0, 0, caption ? caption : "", t->items.data(),
                               t->items.size()};
}

}  // namespace

int MessageBoxDialog(HWND owner, const char* text, const char* caption, uint32_t type) {
  BoxTemplate t;
  FillTemplate(&t, caption, type);
  BoxSpec spec{owner, text ? text : "", type};
  // The box takes the mouse: a capture held elsewhere would keep its buttons from it.
  if (GetCapture() != kNoWindow) ReleaseCapture();
  const intptr_t answer = DialogBoxIndirectParam(HINSTANCE{}, t.resource, owner, BoxProc,
                                                 reinterpret_cast<LPARAM>(&spec));
  return static_cast<int>(answer);
}

HWND CreateMessageBoxDialog(HWND owner, const char* text, const char* caption, uint32_t type) {
  BoxTemplate t;
  FillTemplate(&t, caption, type);
  BoxSpec spec{owner, text ? text : "", type};
  // Both locals end with this return, which works for BoxSpec because WM_INITDIALOG is handled
  // during the creation call.
  return CreateDialogIndirectParam(HINSTANCE{}, t.resource, owner, BoxProc,
                                   reinterpret_cast<LPARAM>(&spec));
}

namespace {

using detail::L;
using detail::Layer;

constexpr size_t kMaxRecordedBoxes = 256;

}  // namespace

// --- Message boxes ---

int DefaultMessageBoxAnswer(uint32_t type) {
  // Rows follow the type's low four bits and must list the buttons in the order of ButtonsOf; 0
  // marks a place without a button.
  static constexpr int kButtons[6][3] = {{int(IDOK), 0, 0},
                                         {int(IDOK), int(IDCANCEL), 0},
                                         {int(IDABORT), int(IDRETRY), int(IDIGNORE)},
                                         {int(IDYES), int(IDNO), int(IDCANCEL)},
                                         {int(IDYES), int(IDNO), 0},
                                         {int(IDRETRY), int(IDCANCEL), 0}};
  uint32_t kind = type & 0x0F;
  if (kind > 5) kind = 0;
  // Bits 8 to 11 hold the default button's index. MB_YESNO with MB_DEFBUTTON2 gives row 4, place
  // 1, so No; with MB_DEFBUTTON3 the place is 0 in the table, and the first button, Yes, is taken.
  uint32_t button = (type >> 8) & 0x0F;
  if (button > 2 || kButtons[kind][button] == 0) button = 0;
  return kButtons[kind][button];
}

int MessageBox(HWND owner, const char* text, const char* caption, uint32_t type) {
  Layer& l = L();
  MessageBoxCall call{owner, text ? text : "", caption ? caption : "", type, 0};
  const bool display = l.backend && std::strcmp(l.backend->Name(), "headless") != 0;
  // A responder takes precedence even on a display. If the dialog gives no positive answer, the
  // call goes on to the log and the default answer below.
  if (display && !l.responder) call.answer = MessageBoxDialog(owner, text, caption, type);
  if (call.answer <= 0) {
    if (l.boxLog) {
      std::fprintf(l.boxLog, "%s: %s\n", call.caption.c_str(), call.text.c_str());
      // Flushed before the responder runs, so the text is already written out whatever the
      // responder does.
      std::fflush(l.boxLog);
    }
    call.answer = l.responder ? l.responder(call) : DefaultMessageBoxAnswer(type);
  }
  // Recorded once answered, so a box raised while this one is open comes earlier in the list. Past
  // the limit, boxes are still answered but no longer recorded.
  if (l.boxes.size() < kMaxRecordedBoxes) l.boxes.push_back(call);
  return call.answer;
}

bool NobodyAnswersMessageBoxes() {
  const Layer& l = L();
  const bool display = l.backend && std::strcmp(l.backend->Name(), "headless") != 0;
  return !display && !l.responder;
}

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder) {
  // The former responder is returned so that a caller can put it back afterwards.
  MessageBoxResponder old = L().responder;
  L().responder = responder;
  return old;
}

std::FILE* detail::UnansweredLog() {
  return L().boxLog;
}

void SetMessageBoxLog(std::FILE* log) {
  // The stream stays the caller's: neither the old nor the new one is closed here, and null turns
  // logging off.
  L().boxLog = log;
}

const std::vector<MessageBoxCall>& RecordedMessageBoxes() {
  // This is the live list: a later box can move its elements and a reset empties it, so copy what
  // must last.
  return L().boxes;
}

void ResetRecordedMessageBoxes() {
  L().boxes.clear();
  L().beeps = 0;
}

bool MessageBeep(uint32_t) {
  // Counted even without a backend, so headless runs can check for beeps.
  ++L().beeps;
  if (L().backend) L().backend->Beep();
  return true;
}

int RecordedMessageBeeps() {
  return L().beeps;
}

}  // namespace krpls::platform
