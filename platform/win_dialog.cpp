// The dialog manager: templates, modal and modeless dialogs, the dialog keyboard
// interface, and the small USER services dialogs need (enabling, class names, item
// access). The controls themselves are win_controls*.cpp.
#include "platform/win_dialog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

#include "platform/gdi_internal.h"
#include "platform/win_controls_internal.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

// A modeless or modal dialog starts as a template that MakeDialog turns into a window, its child
// controls and a DialogData entry keyed by the handle; every later step finds its state through
// DataOf. Messages reach DialogWndProc, which asks the dialog's own procedure first and falls back
// to DefDlgProc. A modal dialog then runs in RunModalLoop, which filters messages through
// IsDialogMessage until EndDialog marks the entry ended, and only then destroys the window. Since
// sent messages can destroy a dialog at many points, code looks its data up again after them. The
// end of the code keeps stacks of saved device context states, separate from dialogs.
constexpr char kDialogClass[] = "#32770";
// The dialog font: "Helv" of 13 pixels, cells of 6 x 13 in the layer's built-in glyphs.
constexpr int kDialogFontHeight = 13;
constexpr int kDialogCharWidth = 6;
// Goes in the high word of the DM_GETDEFID answer, so a reader can tell a real default id from a
// plain 0.
constexpr LRESULT kHasDefId = 0x534B;

// State kept for one dialog window, from MakeDialog until WM_NCDESTROY erases it. A pointer to it
// must not be held across a call that may destroy the dialog.
struct DialogData {
  DLGPROC proc = nullptr;
  intptr_t result = 0;
  // Set by EndDialog or EndAsCancel; RunModalLoop tests it at the top of each round and again
  // after WM_ENTERIDLE.
  bool ended = false;
  // Decides what EndDialog does: mark only for a modal dialog, destroy at once for a modeless one.
  bool modal = false;
  // The button Enter stands for when the focus is not on a push button. It stays IDOK unless a
  // BS_DEFPUSHBUTTON item or DM_SETDEFID changes it.
  int defId = IDOK;
  // The item that gets the focus back when the dialog window itself receives WM_SETFOCUS.
  HWND lastFocus{};
  // Owned by the dialog and lent to its controls through WM_SETFONT; deleted at WM_NCDESTROY.
  HFONT font{};
};

// The layer's dialog state, shared by all dialogs. A std::map keeps an entry's address stable
// while other dialogs are added, so a nested dialog does not move its parent's data.
struct DialogManager {
  std::map<uint32_t, DialogData> dialogs;
  // Points into the table given to SetDialogResources, nothing is copied.
  std::vector<const DialogResource*> resources;
  // Running modal loops, the innermost last.
  std::vector<HWND> modal;
  DialogIdleHandler idle = nullptr;
};

DialogManager& M() {
  static DialogManager manager;
  return manager;
}

uint32_t Key(HWND hwnd) {
  return static_cast<uint32_t>(hwnd);
}

// Null unless the handle has an entry and is still a live window, so this also serves as the test
// for being a dialog.
DialogData* DataOf(HWND dialog) {
  auto it = M().dialogs.find(Key(dialog));
  if (it == M().dialogs.end() || !IsWindow(dialog)) return nullptr;
  return &it->second;
}

// Compares without regard to case. A null never matches, not even another null, and the last test
// rejects a prefix: for "OK" and "OKAY" the loop stops at the end of the first, where 0 differs
// from 'A'.
bool SameText(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

// A window counts as its own descendant here, so messages for the dialog window itself pass the
// callers' tests.
bool IsDescendant(HWND ancestor, HWND hwnd) {
  for (HWND h = hwnd; h != kNoWindow; h = GetParent(h)) {
    if (h == ancestor) return true;
  }
  return false;
}

// The dialog's children that take part in the keyboard interface, in template order.
std::vector<HWND> Items(HWND dialog) {
  // A copy of the child list, so callers may send messages that create or destroy controls while
  // they walk it.
  detail::WindowRecord* w = detail::FindWindowRecord(dialog);
  return w ? w->children : std::vector<HWND>{};
}

bool Reachable(HWND control) {
  uint32_t style = GetWindowStyle(control);
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The item of the dialog that holds hwnd (hwnd itself, or the control above it).
HWND ItemOf(HWND dialog, HWND hwnd) {
  for (HWND h = hwnd; h != kNoWindow; h = GetParent(h)) {
    if (GetParent(h) == dialog) return h;
  }
  return kNoWindow;
}

LRESULT DlgCode(HWND control, MSG* msg) {
  return SendMessage(control, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(msg));
}

void SelectAllIfEdit(HWND control) {
  // Only controls that say they hold a selectable text are touched; a button would not know the
  // message.
  if (!(DlgCode(control, nullptr) & DLGC_HASSETSEL)) return;
  if (GetClassName(control) == "COMBOBOX") {
    // A combo box takes the range packed in lParam, while an edit takes start and end in separate
    // parameters; 0 to -1 means the whole text in both.
    SendMessage(control, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  } else {
    SendMessage(control, EM_SETSEL, 0, -1);
  }
}

void FocusItem(HWND dialog, HWND control) {
  // With no item to go to, the focus stays where it is.
  if (control == kNoWindow) return;
  SetFocus(control);
  SelectAllIfEdit(control);
  // Looked up after SetFocus, since the messages that sends may have destroyed the dialog.
  if (DialogData* d = DataOf(dialog)) d->lastFocus = control;
}

void SendCommand(HWND dialog, int id, uint16_t code, HWND control) {
  // The id fills the low word and the notification code the high word: id 10 with code 3 gives
  // 0x0003000A. An id of -1 travels as 65535.
  SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF) | (WPARAM{code} << 16),
              static_cast<LPARAM>(static_cast<uint32_t>(control)));
}

// A push button's click on behalf of the keyboard: its command goes to the dialog.
void PressButton(HWND dialog, HWND button) {
  // Checked here as well as by callers, because moving the focus to the button just before may
  // have disabled it.
  if (button == kNoWindow || !IsWindowEnabled(button)) return;
  SendMessage(button, BM_CLICK, 0, 0);
  (void)dialog;
}

// The lower-case letter after the first single '&', or 0 if there is none. In "Save && E&xit" the
// pair is skipped as a literal ampersand and the result is 'x'. A '&' at the very end marks
// nothing, since the loop needs a character after it.
char MnemonicOf(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
  }
  return 0;
}

// Alt+letter, or a plain letter where the focus takes no characters.
bool RunMnemonic(HWND dialog, char letter) {
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  std::vector<HWND> items = Items(dialog);
  for (size_t i = 0; i < items.size(); ++i) {
    HWND item = items[i];
    // Labels pass even when hidden or disabled, because they only lead to another control and take
    // no focus themselves.
    if (!Reachable(item) && GetClassName(item) != "STATIC") continue;
    std::string cls = GetClassName(item);
    // A text shown as written ('&' and all) has no mnemonic.
    if (cls == "STATIC" && (GetWindowStyle(item) & SS_NOPREFIX)) continue;
    if (MnemonicOf(GetWindowText(item)) != letter) continue;
    // The low style bits mean a button type only for BUTTON, which is why the class is tested next
    // to them.
    uint32_t type = GetWindowStyle(item) & BS_TYPEMASK;
    if (cls == "STATIC" || (cls == "BUTTON" && type == BS_GROUPBOX)) {
      // A label gives the focus to the next control that takes it.
      for (size_t j = i + 1; j < items.size(); ++j) {
        uint32_t style = GetWindowStyle(items[j]);
        if ((style & WS_TABSTOP) && Reachable(items[j])) {
          FocusItem(dialog, items[j]);
          return true;
        }
      }
      // No control after this label can take the focus, so a later item with the same letter still
      // gets its chance.
      continue;
    }
    if (!Reachable(item)) continue;
    if (cls == "BUTTON") {
      FocusItem(dialog, item);
      PressButton(dialog, item);
    } else {
      FocusItem(dialog, item);
    }
    return true;
  }
  return false;
}

void PlaceDialog(HWND dialog, const DialogResource& res, HWND owner) {
  // Edges are converted rather than sizes, so items that touch in the template still touch after
  // rounding.
  RECT r{res.x, res.y, res.x + res.width, res.y + res.height};
  MapDialogRect(dialog, &r);
  RECT base{0, 0, 0, 0};
  // Template positions count from the corner of the owner's top-level window, or from the screen
  // origin without an owner.
  if (owner != kNoWindow) GetWindowRect(detail::TopLevelOf(owner), &base);
  // The template gives the client area; the caption and frame come around it.
  const detail::WindowRecord* w = detail::FindWindowRecord(dialog);
  const RECT frame = w ? detail::NonClientInsets(*w) : RECT{};
  MoveWindow(dialog, base.left + r.left, base.top + r.top,
             r.right - r.left + frame.left + frame.right, r.bottom - r.top + frame.top + frame.bottom,
             false);
}

HWND MakeDialog(const DialogResource& res, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Made with no size, because PlaceDialog needs the window's record to work out the frame.
  // Messages sent during creation find no DialogData yet and go to DefDlgProc.
  HWND dialog = CreateWindow(kDialogClass, res.caption ? res.caption : "", style, 0, 0, 0, 0,
                             kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  if (dialog == kNoWindow) return kNoWindow;
  // The owner is remembered for placement and for modal disabling only; a dialog is
  // a top-level window of its own (transient for its owner on X11).
  DialogData& data = M().dialogs[Key(dialog)];
  data = DialogData{};
  data.modal = modal;
  LOGFONT font{};
  font.lfHeight = kDialogFontHeight;
  font.lfWeight = FW_NORMAL;
  font.lfFaceName = "Helv";
  data.font = CreateFontIndirect(font);
  detail::SetDialogOwner(dialog, owner);
  PlaceDialog(dialog, res, owner);
  for (size_t i = 0; i < res.itemCount; ++i) {
    const DialogItemResource& item = res.items[i];
    RECT r{item.x, item.y, item.x + item.width, item.y + item.height};
    MapDialogRect(dialog, &r);
    HWND control = CreateWindow(item.className, item.text ? item.text : "",
                                (item.style | WS_CHILD) & ~WS_VISIBLE, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, dialog,
                                static_cast<HMENU>(static_cast<uint32_t>(item.id & 0xFFFF)),
                                HINSTANCE{}, nullptr);
    // An item that cannot be made is left out; the dialog still opens with the rest.
    if (control == kNoWindow) continue;
    SendMessage(control, WM_SETFONT, static_cast<WPARAM>(static_cast<uint32_t>(data.font)), 0);
    // The type bits overlap styles of other classes, so an edit or a label with the same bits must
    // not become the default button.
    if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && SameText(item.className, "BUTTON"))
      DataOf(dialog)->defId = item.id;
    if (item.style & WS_VISIBLE) ShowWindow(control, SW_SHOW);
  }
  // Set only now, so WM_INITDIALOG is the first message the procedure sees and all controls exist
  // by then. Until this point DialogWndProc finds no procedure and uses DefDlgProc.
  DataOf(dialog)->proc = proc;
  HWND first = GetNextDlgTabItem(dialog, kNoWindow, false);
  // A nonzero answer asks for the focus on the first tab item; zero means the procedure has dealt
  // with the focus itself.
  if (SendMessage(dialog, WM_INITDIALOG, static_cast<WPARAM>(static_cast<uint32_t>(first)), param))
    FocusItem(dialog, first);
  // The procedure may have destroyed the dialog during WM_INITDIALOG, as EndDialog does at once
  // for a modeless one.
  if (!IsWindow(dialog)) return kNoWindow;
  // A focus the procedure chose is noted here, so WM_SETFOCUS later returns to it. ItemOf turns a
  // window inside a control, such as a combo box's edit, into the control itself.
  if (HWND focus = GetFocus(); IsDescendant(dialog, focus) && DataOf(dialog))
    DataOf(dialog)->lastFocus = ItemOf(dialog, focus);
  return dialog;
}

// Two ranges of message numbers: keys and characters, and mouse moves, buttons and wheel.
// Painting, timers and the like are outside, so disabled windows still get them.
bool IsInputMessage(uint32_t message) {
  return (message >= WM_KEYDOWN && message <= WM_SYSCHAR) ||
         (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL);
}

void EndAsCancel(HWND dialog) {
  if (DialogData* d = DataOf(dialog)) {
    d->ended = true;
    d->result = IDCANCEL;
  }
}

// Headless with nobody to answer: the idle handler, else Cancel. A handler that changes
// nothing twice in a row ends the dialog too, so a test never hangs.
void RunIdle(HWND dialog, int* idleRounds) {
  DialogIdleHandler idle = M().idle;
  if (!idle) {
    const std::string caption = GetWindowText(dialog);
    detail::LogUnansweredDialog(caption);
    EndAsCancel(dialog);
    return;
  }
  // The handler may end or even destroy the dialog, so its data is looked up only afterwards.
  idle(dialog);
  MSG peek{};
  DialogData* d = DataOf(dialog);
  if (!d || d->ended || PeekMessage(&peek, kNoWindow, 0, 0, PM_NOREMOVE)) {
    *idleRounds = 0;
    return;
  }
  // The first round without effect only counts; the second in a row cancels. A round that leaves a
  // message in the queue sets the count back to 0.
  if (++*idleRounds >= 2) EndAsCancel(dialog);
}

intptr_t RunModalLoop(HWND dialog, HWND owner) {
  HWND ownerTop = owner != kNoWindow ? detail::TopLevelOf(owner) : kNoWindow;
  // Remembered so that an owner already disabled, by an outer dialog for instance, is not enabled
  // when this one ends.
  bool ownerEnabled = ownerTop != kNoWindow && IsWindowEnabled(ownerTop);
  if (ownerEnabled) EnableWindow(ownerTop, false);
  M().modal.push_back(dialog);
  ShowWindow(dialog, SW_SHOW);
  SetActiveWindow(dialog);
  bool headless = std::strcmp(WindowLayerBackendName(), "headless") == 0;
  int idleRounds = 0;
  for (;;) {
    DialogData* d = DataOf(dialog);
    // Tested before any message is read, so a dialog that called EndDialog in WM_INITDIALOG leaves
    // at once with its result intact.
    if (!d || d->ended) break;
    MSG msg{};
    if (!PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
      if (ownerTop != kNoWindow)
        SendMessage(ownerTop, WM_ENTERIDLE, MSGF_DIALOGBOX,
                    static_cast<LPARAM>(static_cast<uint32_t>(dialog)));
      // The owner's WM_ENTERIDLE handler may have ended or destroyed the dialog, so the earlier
      // pointer cannot be used.
      d = DataOf(dialog);
      if (!d || d->ended) break;
      // The idle handler may have posted something; going round again takes it before blocking or
      // counting an idle round.
      if (PeekMessage(&msg, kNoWindow, 0, 0, PM_NOREMOVE)) continue;
      if (headless) {
        RunIdle(dialog, &idleRounds);
        continue;
      }
      if (GetMessage(&msg, kNoWindow, 0, 0) == 0) {
        // The quit message has been taken from the queue, so it is posted again for the loop
        // outside this dialog; otherwise the program would go on running after the dialog closes.
        PostQuitMessage(static_cast<int>(msg.wParam));
        EndAsCancel(dialog);
        break;
      }
    } else if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      EndAsCancel(dialog);
      break;
    }
    // Input for the windows the dialog disabled goes nowhere.
    if (IsInputMessage(msg.message) && !IsDescendant(dialog, msg.hwnd)) {
      HWND top = detail::TopLevelOf(msg.hwnd);
      // Only windows under a disabled top-level window lose their input. Other enabled windows,
      // such as a modeless dialog, keep theirs.
      if (top != kNoWindow && !IsWindowEnabled(top)) continue;
    }
    if (CallMsgFilter(&msg, MSGF_DIALOGBOX)) continue;
    // False means the message is for a window outside the dialog. A true answer means it was
    // already dispatched or used up, and dispatching it again would deliver it twice.
    if (!IsDialogMessage(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  // Read before DestroyWindow, because WM_NCDESTROY erases the entry. A dialog destroyed without
  // EndDialog counts as cancelled.
  intptr_t result = DataOf(dialog) ? DataOf(dialog)->result : IDCANCEL;
  // Enabled before the dialog is hidden, so the owner can be activated when the dialog goes; a
  // disabled owner could leave the activation to some other window.
  if (ownerEnabled && IsWindow(ownerTop)) EnableWindow(ownerTop, true);
  std::erase(M().modal, dialog);
  if (IsWindow(dialog)) {
    ShowWindow(dialog, SW_HIDE);
    DestroyWindow(dialog);
  }
  if (ownerTop != kNoWindow && IsWindow(ownerTop)) SetActiveWindow(ownerTop);
  return result;
}

LRESULT DialogWndProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  DialogData* d = DataOf(dialog);
  if (d && d->proc) {
    // Cleared before each call, so an answer stored for an earlier message is not taken for this
    // one.
    SetWindowLong(dialog, DWL_MSGRESULT, 0);
    LRESULT handled = d->proc(dialog, message, wParam, lParam);
    if (handled) {
      // For these messages the procedure's return value is itself the answer, such as a brush for
      // WM_CTLCOLOR, so DWL_MSGRESULT is not consulted.
      if (message == WM_INITDIALOG || message == WM_CTLCOLOR || message == WM_GETDLGCODE)
        return handled;
      LRESULT answer = GetWindowLong(dialog, DWL_MSGRESULT);
      // A nonzero DWL_MSGRESULT is the answer; otherwise the sender gets the procedure's own
      // return value.
      return answer != 0 ? answer : handled;
    }
  }
  return DefDlgProc(dialog, message, wParam, lParam);
}

}  // namespace

namespace detail {

void RegisterDialogClass() {
  WNDCLASS wc{};
  wc.lpfnWndProc = DialogWndProc;
  // Room in each dialog window for values reached by offset through SetWindowLong, such as
  // DWL_MSGRESULT.
  wc.cbWndExtra = 2 * sizeof(LPARAM);
  // A system colour stands in for a brush as its index plus one, which keeps index 0 apart from no
  // brush.
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hCursor = LoadCursor(HINSTANCE{}, IDC_ARROW);
  wc.lpszClassName = kDialogClass;
  RegisterClass(wc);
  RegisterControlClasses();
}

// Drops the entries of all dialogs, while the template table and the idle handler stay for a later
// opening of the layer.
void UnregisterDialogClass() {
  UnregisterClass(kDialogClass, HINSTANCE{});
  UnregisterControlClasses();
  M().dialogs.clear();
  M().modal.clear();
}

void NoteControlFocus(HWND control) {
  HWND dialog = GetParent(control);
  // Climbs until the parent is a dialog, so what is stored is a direct child of it. Focus inside a
  // combo box's edit is noted as the combo box.
  while (dialog != kNoWindow && !IsDialog(dialog)) {
    control = dialog;
    dialog = GetParent(dialog);
  }
  if (DialogData* d = DataOf(dialog)) d->lastFocus = control;
}

LPARAM GetWindowField(const WindowRecord& w, int offset) {
  switch (offset) {
    case GWL_WNDPROC:
      return reinterpret_cast<LPARAM>(w.proc);
    case GWL_ID:
      return static_cast<LPARAM>(w.id);
    case GWL_STYLE:
      return static_cast<LPARAM>(w.style);
    default:
      return 0;
  }
}

// Returns the value from before the change, which a subclassing caller needs to call the old
// procedure. An offset not listed changes nothing and returns 0.
LPARAM SetWindowField(WindowRecord& w, int offset, LPARAM value) {
  LPARAM old = GetWindowField(w, offset);
  switch (offset) {
    case GWL_WNDPROC:
      // Subclassing: the new procedure sees every message first and calls the old one.
      if (value != 0) w.proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_ID:
      // Ids belong to child windows, so for a top-level window the write is ignored.
      if (w.parent != kNoWindow) w.id = static_cast<uint32_t>(value);
      break;
    case GWL_STYLE:
      // Only the stored bits change; no message is sent and nothing is repainted, unlike
      // EnableWindow.
      w.style = static_cast<uint32_t>(value);
      break;
    default:
      break;
  }
  return old;
}

namespace {
std::map<uint32_t, HWND>& Owners() {
  static std::map<uint32_t, HWND> owners;
  return owners;
}
}  // namespace

void SetDialogOwner(HWND dialog, HWND owner) {
  Owners()[Key(dialog)] = owner;
}

HWND DialogOwner(HWND dialog) {
  auto it = Owners().find(Key(dialog));
  // A dialog never recorded and one recorded without an owner give the same answer.
  return it == Owners().end() ? kNoWindow : it->second;
}

void LogUnansweredDialog(const std::string& caption) {
  if (std::FILE* log = UnansweredLog()) {
    std::fprintf(log, "%s: no one to answer the dialog; cancelled\n", caption.c_str());
    // Flushed at once so the line is in the log even if the process is stopped soon after.
    std::fflush(log);
  }
}

int DefaultButtonId(HWND dialog) {
  DialogData* d = DataOf(dialog);
  return d ? d->defId : 0;
}

}  // namespace detail

// --- Templates ---

void SetDialogResources(std::span<const DialogResource> dialogs) {
  M().resources.clear();
  // Replaces the earlier table and keeps addresses into the span, so the caller's array must
  // outlive every lookup.
  for (const DialogResource& d : dialogs) M().resources.push_back(&d);
}

const DialogResource* FindDialogResource(const char* name) {
  // Names match without regard to case, and the first of several equal names wins.
  for (const DialogResource* d : M().resources) {
    if (SameText(d->name, name)) return d;
  }
  return nullptr;
}

POINT GetDialogBaseUnits() {
  return POINT{kDialogCharWidth, kDialogFontHeight};
}

bool MapDialogRect(HWND dialog, RECT* rect) {
  if (!rect) return false;
  (void)dialog;
  POINT base = GetDialogBaseUnits();
  // A horizontal unit is a quarter of the character width and a vertical one an eighth of its
  // height. With 6 x 13 cells a right edge of 50 becomes 75 and a bottom edge of 14 becomes 182 /
  // 8 = 22, the fraction dropped.
  rect->left = rect->left * base.x / 4;
  rect->right = rect->right * base.x / 4;
  rect->top = rect->top * base.y / 8;
  rect->bottom = rect->bottom * base.y / 8;
  return true;
}

// --- Dialogs ---

HWND CreateDialogIndirectParam(HINSTANCE, const DialogResource& resource, HWND owner, DLGPROC proc,
                               LPARAM param) {
  HWND dialog = MakeDialog(resource, owner, proc, param, false);
  // The caller's own message loop has to pass messages through IsDialogMessage, as no loop runs
  // here.
  if (dialog == kNoWindow) return kNoWindow;
  ShowWindow(dialog, SW_SHOW);
  SetActiveWindow(dialog);
  return dialog;
}

HWND CreateDialogParam(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc,
                       LPARAM param) {
  const DialogResource* res = FindDialogResource(templateName);
  if (!res) return kNoWindow;
  return CreateDialogIndirectParam(instance, *res, owner, proc, param);
}

intptr_t DialogBoxIndirectParam(HINSTANCE, const DialogResource& resource, HWND owner, DLGPROC proc,
                                LPARAM param) {
  HWND dialog = MakeDialog(resource, owner, proc, param, true);
  // Failure to make the dialog gives -1, which a caller can tell from IDCANCEL or another button's
  // id.
  if (dialog == kNoWindow) return -1;
  return RunModalLoop(dialog, owner);
}

intptr_t DialogBoxParam(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc,
                        LPARAM param) {
  const DialogResource* res = FindDialogResource(templateName);
  if (!res) return -1;
  return DialogBoxIndirectParam(instance, *res, owner, proc, param);
}

bool EndDialog(HWND dialog, intptr_t result) {
  DialogData* d = DataOf(dialog);
  if (!d) return false;
  d->result = result;
  d->ended = true;
  // A modal dialog stays alive until RunModalLoop has read the result, as destroying it here would
  // erase the entry that holds it.
  if (!d->modal) DestroyWindow(dialog);
  return true;
}

bool IsDialog(HWND hwnd) {
  return DataOf(hwnd) != nullptr;
}

DialogIdleHandler SetDialogIdleHandler(DialogIdleHandler handler) {
  DialogIdleHandler old = M().idle;
  M().idle = handler;
  return old;
}

const std::vector<HWND>& RunningModalDialogs() {
  return M().modal;
}

bool IsDialogMessage(HWND dialog, MSG* msg) {
  // False only for a message that is not this dialog's. In every other case the message is used up
  // or dispatched here, and the caller must not dispatch it.
  if (!msg || !IsDialog(dialog) || !IsDescendant(dialog, msg->hwnd)) return false;
  HWND target = msg->hwnd;
  // The control is shown the message itself, so it can claim Tab, arrows or all keys before the
  // dialog uses them.
  LRESULT code = DlgCode(target, msg);
  switch (msg->message) {
    case WM_KEYDOWN: {
      uint16_t vk = static_cast<uint16_t>(msg->wParam);
      bool shift = GetKeyState(VK_SHIFT) < 0;
      if (vk == VK_TAB && !(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
        FocusItem(dialog, GetNextDlgTabItem(dialog, ItemOf(dialog, target), shift));
        return true;
      }
      if ((vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN) &&
          !(code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS))) {
        HWND next =
            GetNextDlgGroupItem(dialog, ItemOf(dialog, target), vk == VK_LEFT || vk == VK_UP);
        // GetNextDlgGroupItem returns the current item when no other in the group can be reached,
        // and then nothing moves.
        if (next != kNoWindow && next != ItemOf(dialog, target)) {
          FocusItem(dialog, next);
          if (DlgCode(next, nullptr) & DLGC_RADIOBUTTON) {
            uint32_t type = GetWindowStyle(next) & BS_TYPEMASK;
            // Only automatic radio buttons are clicked by an arrow key, so the check follows the
            // focus. Plain ones just get the focus.
            if (type == BS_AUTORADIOBUTTON) SendMessage(next, BM_CLICK, 0, 0);
          }
        }
        return true;
      }
      if (vk == VK_RETURN && !(code & DLGC_WANTALLKEYS)) {
        HWND item = ItemOf(dialog, target);
        // Enter on a focused push button presses that button, not the default one.
        if (DlgCode(item, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
          PressButton(dialog, item);
          return true;
        }
        LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
        // A dialog that names no default button answers 0, and Enter then means IDOK.
        int id = HIWORD(def) == kHasDefId ? LOWORD(def) : IDOK;
        HWND button = GetDlgItem(dialog, id);
        // A disabled default button swallows Enter. Without any such button the command is still
        // sent, with no control handle.
        if (button != kNoWindow && !IsWindowEnabled(button)) return true;
        SendCommand(dialog, id, BN_CLICKED, button);
        return true;
      }
      if (vk == VK_ESCAPE && !(code & DLGC_WANTALLKEYS)) {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel != kNoWindow && !IsWindowEnabled(cancel)) return true;
        SendCommand(dialog, IDCANCEL, BN_CLICKED, cancel);
        return true;
      }
      break;
    }
    case WM_SYSKEYDOWN: {
      uint16_t vk = static_cast<uint16_t>(msg->wParam);
      // Virtual key codes of letters and digits equal their upper-case ASCII codes, so the key can
      // serve as the mnemonic letter. Other system keys, such as Alt+F4, go on to normal dispatch.
      if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        if (RunMnemonic(dialog, static_cast<char>(vk))) return true;
        MessageBeep(0);
        return true;
      }
      break;
    }
    case WM_CHAR: {
      unsigned char c = static_cast<unsigned char>(msg->wParam);
      if (c == '\t' || c == '\r' || c == 0x1B) {
        if (code & DLGC_WANTALLKEYS) break;
        return true;  // handled as keys already
      }
      // An edit asks for characters, so a letter typed there is text and not a mnemonic.
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
      if (std::isalnum(c) && RunMnemonic(dialog, static_cast<char>(c))) return true;
      break;
    }
    default:
      break;
  }
  // Reached by whatever no case above used up; a key already handled is not translated into a
  // character here.
  TranslateMessage(msg);
  DispatchMessage(msg);
  return true;
}

LRESULT DefDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  DialogData* d = DataOf(dialog);
  switch (message) {
    case WM_CLOSE:
      // Closing only sends the Cancel command; it is up to the dialog procedure to end the dialog
      // in answer.
      SendCommand(dialog, IDCANCEL, BN_CLICKED, GetDlgItem(dialog, IDCANCEL));
      return 0;
    case WM_SETFOCUS:
      if (d && IsWindow(d->lastFocus) && Reachable(d->lastFocus)) {
        // Goes back without FocusItem, so the text in an edit is not selected again each time the
        // dialog is activated.
        SetFocus(d->lastFocus);
      } else {
        FocusItem(dialog, GetNextDlgTabItem(dialog, kNoWindow, false));
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(static_cast<LPARAM>(wParam)) == WA_INACTIVE) {
        // Noted while the focus is still inside, so it can be given back on the next activation.
        if (d && IsDescendant(dialog, GetFocus()) && GetFocus() != dialog)
          d->lastFocus = ItemOf(dialog, GetFocus());
        return 0;
      }
      return DefWindowProc(dialog, message, wParam, lParam);
    case DM_GETDEFID:
      // The id in the low word, the marker in the high word. A default id of 0 gives a plain 0.
      return d && d->defId ? MAKELPARAM(d->defId, kHasDefId) : 0;
    case DM_SETDEFID: {
      if (!d) return 0;
      HWND old = GetDlgItem(dialog, d->defId);
      // Only plain and default push buttons trade styles. A check box or owner-drawn button named
      // as default keeps its type, while its id is stored all the same.
      if (old != kNoWindow && (GetWindowStyle(old) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        SendMessage(old, BM_SETSTYLE, BS_PUSHBUTTON, 1);
      d->defId = static_cast<int>(wParam);
      HWND now = GetDlgItem(dialog, d->defId);
      if (now != kNoWindow && (GetWindowStyle(now) & BS_TYPEMASK) == BS_PUSHBUTTON)
        SendMessage(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
      return 1;
    }
    case WM_GETFONT:
      return d ? static_cast<LRESULT>(static_cast<uint32_t>(d->font)) : 0;
    case WM_NEXTDLGCTL: {
      // With lParam nonzero, wParam is the handle of the control to focus. Otherwise wParam is a
      // direction: 0 for the next tab item, nonzero for the previous.
      HWND next = lParam ? static_cast<HWND>(static_cast<uint32_t>(wParam))
                         : GetNextDlgTabItem(dialog, ItemOf(dialog, GetFocus()), wParam != 0);
      FocusItem(dialog, next);
      return 0;
    }
    case WM_NCDESTROY:
      if (d && d->font != HFONT{}) DeleteObject(d->font);
      // From here on DataOf gives null for this handle, so a modal loop still running on it stops
      // with IDCANCEL.
      M().dialogs.erase(Key(dialog));
      detail::SetDialogOwner(dialog, kNoWindow);
      return DefWindowProc(dialog, message, wParam, lParam);
    default:
      return DefWindowProc(dialog, message, wParam, lParam);
  }
}

// --- Controls ---

std::vector<HWND> GetDialogItems(HWND dialog) {
  return Items(dialog);
}

HWND GetDlgItem(HWND dialog, int id) {
  detail::WindowRecord* w = detail::FindWindowRecord(dialog);
  if (!w) return kNoWindow;
  for (HWND child : w->children) {
    detail::WindowRecord* c = detail::FindWindowRecord(child);
    // Compared on the low 16 bits, as MakeDialog stores ids. An item given -1 has id 65535 and is
    // found by either number. Only direct children are searched, and the first of several equal
    // ids wins.
    if (c && static_cast<int>(c->id) == (id & 0xFFFF)) return child;
  }
  return kNoWindow;
}

int GetDlgCtrlID(HWND control) {
  detail::WindowRecord* w = detail::FindWindowRecord(control);
  // A top-level window has no control id and gives 0, the same as an unknown handle.
  return w && w->parent != kNoWindow ? static_cast<int>(w->id) : 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, uint32_t message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item != kNoWindow ? SendMessage(item, message, wParam, lParam) : 0;
}

bool SetDlgItemText(HWND dialog, int id, const char* text) {
  HWND item = GetDlgItem(dialog, id);
  if (item == kNoWindow) return false;
  SendMessage(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
  return true;
}

std::string GetDlgItemText(HWND dialog, int id, size_t maxChars) {
  std::string text = GetWindowText(GetDlgItem(dialog, id));
  if (maxChars == 0) return {};
  // The limit includes the terminating zero of a C buffer, so a limit of 10 keeps at most 9
  // characters.
  if (text.size() > maxChars - 1) text.resize(maxChars - 1);
  return text;
}

bool SetDlgItemInt(HWND dialog, int id, int value, bool isSigned) {
  // Read as unsigned, -1 is written as 4294967295.
  std::string text = isSigned ? std::to_string(value) : std::to_string(static_cast<unsigned>(value));
  return SetDlgItemText(dialog, id, text.c_str());
}

int GetDlgItemInt(HWND dialog, int id, bool* translated, bool isSigned) {
  // Stays false on every early return, which is how a caller tells a failed reading from a real 0.
  if (translated) *translated = false;
  std::string text = GetDlgItemText(dialog, id);
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  if (start == std::string::npos) return 0;
  std::string_view number(text.data() + start, end - start + 1);
  // std::from_chars accepts a minus sign but no plus, so "  +42 " is trimmed and stripped to "42"
  // first.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (!isSigned && !number.empty() && number.front() == '-') return 0;
  long value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text has to be a number: "12a" stops before the end and is refused.
  if (ec != std::errc{} || ptr != number.data() + number.size()) return 0;
  // The range covers both signed and unsigned 16-bit values.
  if (value < -32768 || value > 65535) return 0;
  if (translated) *translated = true;
  return static_cast<int>(value);
}

bool CheckDlgButton(HWND dialog, int id, unsigned check) {
  HWND item = GetDlgItem(dialog, id);
  if (item == kNoWindow) return false;
  SendMessage(item, BM_SETCHECK, check, 0);
  return true;
}

unsigned IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item != kNoWindow ? static_cast<unsigned>(SendMessage(item, BM_GETCHECK, 0, 0)) : 0;
}

bool CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
  // Ids without a control are passed over. A checkId outside the range clears every button in it.
  for (int id = firstId; id <= lastId; ++id) CheckDlgButton(dialog, id, id == checkId ? 1 : 0);
  return true;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous) {
  std::vector<HWND> items = Items(dialog);
  // The current control drops out too if it is no tab stop or is disabled; the search below then
  // starts at the front or back.
  std::erase_if(items, [](HWND h) { return !(GetWindowStyle(h) & WS_TABSTOP) || !Reachable(h); });
  if (items.empty()) return kNoWindow;
  auto it = std::find(items.begin(), items.end(), control);
  if (it == items.end()) return previous ? items.back() : items.front();
  size_t i = static_cast<size_t>(it - items.begin());
  // Wraps at both ends. Adding the size first keeps the unsigned index from going below zero: from
  // item 0 of 3, the previous is (0 + 3 - 1) % 3 = 2.
  return previous ? items[(i + items.size() - 1) % items.size()] : items[(i + 1) % items.size()];
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, bool previous) {
  std::vector<HWND> items = Items(dialog);
  auto it = std::find(items.begin(), items.end(), control);
  if (it == items.end()) return kNoWindow;
  // The group runs from the item with WS_GROUP at or before control to before the next.
  size_t i = static_cast<size_t>(it - items.begin());
  size_t first = i;
  while (first > 0 && !(GetWindowStyle(items[first]) & WS_GROUP)) --first;
  size_t last = i;
  while (last + 1 < items.size() && !(GetWindowStyle(items[last + 1]) & WS_GROUP)) ++last;
  size_t count = last - first + 1;
  // Steps round the group and ends at the control itself. With first 2, last 4 and i 2, going back
  // gives 2 + (0 + 3 - 1) % 3 = 4, so it wraps inside the group.
  for (size_t step = 1; step <= count; ++step) {
    size_t k = previous ? first + (i - first + count - step) % count
                        : first + (i - first + step) % count;
    if (Reachable(items[k])) return items[k];
  }
  return control;
}

bool EnableWindow(HWND hwnd, bool enable) {
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  bool wasDisabled = (w->style & WS_DISABLED) != 0;
  // The return value is whether the window was disabled before, not success. Without a change no
  // WM_ENABLE is sent.
  if (enable == !wasDisabled) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    // The focus must not stay inside a disabled window, or keys would still reach it. The style
    // bit is set first, so code run by the focus change already sees the window as disabled.
    if (IsDescendant(hwnd, GetFocus())) SetFocus(kNoWindow);
  }
  SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  InvalidateRect(hwnd, nullptr, true);
  return wasDisabled;
}

bool IsWindowEnabled(HWND hwnd) {
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  return w && !(w->style & WS_DISABLED);
}

std::string GetClassName(HWND hwnd) {
  detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
  return w && w->cls ? w->cls->name : std::string();
}

// --- Device context state ---

namespace {

struct SavedDc {
  HDC dc;
  detail::DcRecord state;
};

// One list for all device contexts, in order of saving; each one's own entries in it form its
// stack.
std::vector<SavedDc>& SavedDcs() {
  static std::vector<SavedDc> saved;
  return saved;
}

// Copies just these drawing attributes, so anything else in the target record stays as it is.
void CopyState(detail::DcRecord& to, const detail::DcRecord& from) {
  to.pen = from.pen;
  to.brush = from.brush;
  to.font = from.font;
  to.textColor = from.textColor;
  to.bkColor = from.bkColor;
  to.bkMode = from.bkMode;
  to.rop2 = from.rop2;
  to.stretchMode = from.stretchMode;
  to.position = from.position;
  to.mapMode = from.mapMode;
  to.windowOrg = from.windowOrg;
  to.windowExt = from.windowExt;
  to.viewportOrg = from.viewportOrg;
  to.viewportExt = from.viewportExt;
}

}  // namespace

int SaveDC(HDC dc) {
  detail::DcRecord* rec = detail::Dc(dc);
  if (!rec) return 0;
  // States of DCs released without RestoreDC go (their handles name nothing any more).
  std::erase_if(SavedDcs(), [](const SavedDc& s) { return detail::Dc(s.dc) == nullptr; });
  SavedDc saved{dc, {}};
  CopyState(saved.state, *rec);
  SavedDcs().push_back(std::move(saved));
  // The depth of this context's own stack: its first save returns 1, whatever other contexts have
  // saved.
  return static_cast<int>(std::count_if(SavedDcs().begin(), SavedDcs().end(),
                                        [dc](const SavedDc& s) { return s.dc == dc; }));
}

bool RestoreDC(HDC dc, int saved) {
  detail::DcRecord* rec = detail::Dc(dc);
  if (!rec) return false;
  auto& all = SavedDcs();
  std::vector<size_t> mine;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].dc == dc) mine.push_back(i);
  }
  if (mine.empty()) return false;
  // A negative number counts back from the newest: with three saves, -1 gives level 3 and -2 gives
  // level 2. Zero, or a number beyond the depth, is refused below.
  size_t level = saved < 0 ? mine.size() + static_cast<size_t>(saved + 1)
                           : static_cast<size_t>(saved);
  if (level < 1 || level > mine.size()) return false;
  size_t index = mine[level - 1];
  // The objects saved are selected again, so their selection counts stay right.
  detail::DcRecord& state = all[index].state;
  SelectObject(dc, state.pen);
  SelectObject(dc, state.brush);
  SelectObject(dc, state.font);
  HGDIOBJ pen = state.pen, brush = state.brush, font = state.font;
  CopyState(*rec, state);
  rec->pen = pen;
  rec->brush = brush;
  rec->font = font;
  // The restored level and all newer ones go. Erasing from the highest index down keeps the
  // smaller indices in mine valid: with three saves and level 2, entries 3 and then 2 are erased
  // and 1 stays.
  for (size_t k = mine.size(); k-- > level - 1;) all.erase(all.begin() + static_cast<long>(mine[k]));
  return true;
}

}  // namespace krpls::platform
