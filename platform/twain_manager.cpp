/*
 * Routes each TWAIN triplet either to the manager's own handling or to the one open source, and
 * keeps the progress of the exchange in a single shared record. Handlers that depend on the
 * sequence compare the recorded state with what they need, call the source, and then move the
 * state. Button presses in the source's dialog travel through the application's message loop: a
 * press posts an event, and the event triplet turns it into a TWAIN message. A failure leaves a
 * condition code that a later status triplet reads and clears. The expected order is open manager,
 * open source, enable, transfer, end transfer, disable, close, and closing the manager or the
 * source undoes whatever was reached after it.
 */
#include "platform/twain_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/twain_containers.h"
#include "platform/win_dialog.h"

namespace krpls::platform {
namespace {

// States of the standard this manager passes through.
constexpr int kStateLoaded = 2, kStateManagerOpen = 3, kStateSourceOpen = 4, kStateEnabled = 5,
              kStateImageReady = 6, kStateTransferring = 7;

// Posted to the source's dialog; wParam is the TWAIN message the event stands for.
constexpr uint32_t kMsgSourceEvent = WM_USER + 0x7A0;
// Ids start at 1, so an identity with Id 0 matches no source by Id and falls through to the lookup
// by name.
constexpr uint32_t kFirstSourceId = 1;
constexpr uint32_t kApplicationId = 0x100;

constexpr int kSelectList = 100;
constexpr int kSourceText = 100;
// The selection dialog ends with this plus the chosen line; anything else is Cancel.
constexpr intptr_t kChosenSource = 0x1000;

// openSource is 0 or more exactly while state is 4 or higher; handlers that have checked the state
// rely on this when they use OpenSource() without a null test.
struct Manager {
  int state = kStateLoaded;
  uint16_t openRefusal = 0;
  // Either flag stops EnsureSources from searching: listSet for a list given by the caller,
  // listLoaded for a search already made, even one that found nothing.
  bool listSet = false;
  bool listLoaded = false;
  std::vector<std::unique_ptr<TwainSource>> sources;
  size_t defaultSource = 0;
  int openSource = -1;
  // Owner of the selection dialog only; the source's own dialog is owned by the window passed with
  // MSG_ENABLEDS.
  HWND parent = kNoWindow;
  HWND dialog = kNoWindow;
  std::string dialogCaption;
  bool cancelRequested = false;
  uint16_t managerCondition = TWCC_SUCCESS;
  uint16_t sourceCondition = TWCC_SUCCESS;
  std::vector<TwainTriplet> triplets;
};

// Constructed at the first call and then shared by every function here.
Manager& M() {
  static Manager manager;
  return manager;
}

void EnsureSources() {
  Manager& m = M();
  if (m.listSet || m.listLoaded) return;
  // Set before the search, so an empty result or the headless backend is not tried again until
  // ResetTwainManager clears the flag.
  m.listLoaded = true;
  const char* backend = WindowLayerBackendName();
  if (backend && std::strcmp(backend, "headless") == 0) return;
  AddSaneSources(&m.sources);
}

// Fills a local copy and then overwrites the caller's whole identity, so nothing the caller had in
// it survives. The index must be valid; index 0 gets Id 1, index 1 gets Id 2.
void FillIdentity(size_t index, TW_IDENTITY* identity) {
  TW_IDENTITY filled{};
  M().sources[index]->Describe(&filled);
  filled.Id = kFirstSourceId + static_cast<uint32_t>(index);
  // A source may fill a text to its last byte, so each one is cut off here before the application
  // reads it as a string.
  filled.Manufacturer[kTwainStringBytes - 1] = filled.ProductFamily[kTwainStringBytes - 1] =
      filled.ProductName[kTwainStringBytes - 1] = filled.Version.Info[kTwainStringBytes - 1] = 0;
  *identity = filled;
}

// The source an identity names: by the Id this manager gave, else by product name,
// else the default one. -1 when there are no sources.
int SourceNamed(const TW_IDENTITY* identity) {
  Manager& m = M();
  if (m.sources.empty()) return -1;
  // The lower bound is tested first because the subtraction is unsigned: Id 0 would otherwise wrap
  // to a huge index. With three sources, Id 3 gives index 2 and Id 4 goes on to the name.
  if (identity && identity->Id >= kFirstSourceId &&
      identity->Id - kFirstSourceId < m.sources.size())
    return static_cast<int>(identity->Id - kFirstSourceId);
  if (identity && identity->ProductName[0]) {
    for (size_t i = 0; i < m.sources.size(); ++i) {
      TW_IDENTITY described{};
      m.sources[i]->Describe(&described);
      // The comparison is bounded by the field size, so neither name needs a terminator.
      if (std::strncmp(described.ProductName, identity->ProductName, kTwainStringBytes) == 0)
        return static_cast<int>(i);
    }
  }
  return static_cast<int>(std::min(m.defaultSource, m.sources.size() - 1));
}

uint16_t ManagerFails(uint16_t condition) {
  M().managerCondition = condition;
  return TWRC_FAILURE;
}

// The code goes into both records, so the application finds it whether it asks the source or the
// manager for the status. Reading one clears only that one.
uint16_t SourceFails(uint16_t condition) {
  M().sourceCondition = condition;
  M().managerCondition = condition;
  return TWRC_FAILURE;
}

// A source's answer: its condition code kept when it failed. The code is taken by
// reference, so a call's own condition argument is read after the call has set it.
uint16_t SourceAnswer(uint16_t result, const uint16_t& condition) {
  // Other answers, such as TWRC_CANCEL and TWRC_XFERDONE, pass through and leave the recorded
  // conditions as they were.
  if (result == TWRC_FAILURE) return SourceFails(condition);
  return result;
}

TwainSource* OpenSource() {
  Manager& m = M();
  return m.openSource >= 0 ? m.sources[static_cast<size_t>(m.openSource)].get() : nullptr;
}

// --- The source selection dialog ---

const DialogItemResource kSelectItems[] = {
    {kSelectList, "LISTBOX", WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 6, 6,
     150, 60, ""},
    {IDOK, "BUTTON", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 162, 6, 44, 14, "Select"},
    {IDCANCEL, "BUTTON", WS_VISIBLE | WS_TABSTOP, 162, 24, 44, 14, "Cancel"},
};
const DialogResource kSelectTemplate{
    "TwainSelectSource", 20, 20, 212, 72, "Select Source", kSelectItems, std::size(kSelectItems)};

// Lines are added in the order of the sources and the list box is not sorted, so a line number is
// also an index into the sources. Giving the list LBS_SORT would make the dialog choose the wrong
// source.
LRESULT SelectSourceProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  Manager& m = M();
  switch (message) {
    case WM_INITDIALOG:
      for (const auto& source : m.sources) {
        TW_IDENTITY identity{};
        source->Describe(&identity);
        identity.ProductName[kTwainStringBytes - 1] = 0;
        SendDlgItemMessage(dialog, kSelectList, LB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(identity.ProductName));
      }
      SendDlgItemMessage(dialog, kSelectList, LB_SETCURSEL, m.defaultSource, 0);
      return 1;
    case WM_COMMAND: {
      const uint16_t id = LOWORD(static_cast<LPARAM>(wParam));
      const uint16_t code = HIWORD(static_cast<LPARAM>(wParam));
      if (id == IDOK || (id == kSelectList && code == LBN_DBLCLK)) {
        const LRESULT chosen = SendDlgItemMessage(dialog, kSelectList, LB_GETCURSEL, 0, 0);
        // LB_GETCURSEL answers a negative value when no line is selected; the dialog then stays
        // open.
        if (chosen >= 0) EndDialog(dialog, kChosenSource + chosen);
        return 1;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

uint16_t UserSelect(TW_IDENTITY* identity) {
  Manager& m = M();
  EnsureSources();
  if (m.sources.empty()) return ManagerFails(TWCC_NODS);
  const intptr_t chosen =
      DialogBoxIndirectParam(HINSTANCE{}, kSelectTemplate, m.parent, SelectSourceProc, 0);
  // IDCANCEL is 2 and lies below the base, so it counts as cancel, while 0x1001 means the second
  // source. On cancel the default source and the caller's identity stay unchanged.
  if (chosen < kChosenSource || static_cast<size_t>(chosen - kChosenSource) >= m.sources.size())
    return TWRC_CANCEL;
  m.defaultSource = static_cast<size_t>(chosen - kChosenSource);
  FillIdentity(m.defaultSource, identity);
  return TWRC_SUCCESS;
}

// --- The source's own dialog ---

const DialogItemResource kSourceItems[] = {
    {kSourceText, "STATIC", WS_VISIBLE, 6, 6, 150, 9, "Place the page, then press Scan."},
    {kTwainScanButton, "BUTTON", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 6, 22, 44, 14,
     "&Scan"},
    {kTwainCancelButton, "BUTTON", WS_VISIBLE | WS_TABSTOP, 56, 22, 44, 14, "Cancel"},
};

// Posted rather than sent, so the event passes through the application's message loop, where
// ProcessEvent can pick it up. Without a dialog there is no window to carry it and nothing
// happens.
void PostSourceEvent(uint16_t twainMessage) {
  if (M().dialog != kNoWindow) PostMessage(M().dialog, kMsgSourceEvent, twainMessage, 0);
}

LRESULT SourceDialogProc(HWND, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return 1;
  if (message != WM_COMMAND) return 0;
  return PressTwainSourceButton(LOWORD(static_cast<LPARAM>(wParam))) ? 1 : 0;
}

}  // namespace

bool PressTwainSourceButton(int id) {
  Manager& m = M();
  TwainSource* source = OpenSource();
  // A scan starts only from state 5, so a second press of Scan while images are ready or moving is
  // not taken and the function answers false.
  if (id == kTwainScanButton && source && m.state == kStateEnabled) {
    uint16_t condition = TWCC_SUCCESS;
    if (SourceAnswer(source->StartImages(&condition), condition) == TWRC_SUCCESS) {
      // The state moves before the event is posted, so an application that reacts to MSG_XFERREADY
      // already finds the image ready.
      m.state = kStateImageReady;
      PostSourceEvent(MSG_XFERREADY);
    } else {
      // The state stays at 5, so the user can press Scan again; SourceAnswer has already kept the
      // condition code.
      SetDlgItemText(m.dialog, kSourceText, "The scan did not start.");
    }
    return true;
  }
  if (id == kTwainCancelButton) {
    // From state 6 on the press is only noted, and MemoryTransfer acts on it at its next call.
    // Before that no image exists to abandon, so the application is asked to close the source.
    if (m.state >= kStateImageReady) {
      m.cancelRequested = true;
    } else {
      PostSourceEvent(MSG_CLOSEDSREQ);
    }
    return true;
  }
  return false;
}

namespace {

void DestroySourceDialog() {
  Manager& m = M();
  // Destroying an owner window also destroys the windows it owns, so the dialog may already be
  // gone by now.
  if (m.dialog != kNoWindow && IsWindow(m.dialog)) DestroyWindow(m.dialog);
  m.dialog = kNoWindow;
}

uint16_t Enable(const TW_USERINTERFACE* ui) {
  Manager& m = M();
  if (m.state != kStateSourceOpen) return SourceFails(TWCC_SEQERROR);
  if (!ui) return SourceFails(TWCC_BADVALUE);
  m.cancelRequested = false;
  if (!ui->ShowUI) {
    // Without its dialog the source scans at once.
    uint16_t condition = TWCC_SUCCESS;
    const uint16_t result = SourceAnswer(OpenSource()->StartImages(&condition), condition);
    // Goes from state 4 straight to 6, skipping the wait for a press in state 5. If the start
    // fails the source stays open and disabled.
    if (result == TWRC_SUCCESS) m.state = kStateImageReady;
    return result;
  }
  TW_IDENTITY identity{};
  OpenSource()->Describe(&identity);
  identity.ProductName[kTwainStringBytes - 1] = 0;
  // The dialog resource holds only a pointer to its caption, so the text is kept in the manager
  // rather than in the local identity, which ends with this call.
  m.dialogCaption = identity.ProductName;
  const DialogResource resource{
      "TwainSource",          40, 40, 160, 42, m.dialogCaption.c_str(), kSourceItems,
      std::size(kSourceItems)};
  m.dialog = CreateDialogIndirectParam(HINSTANCE{}, resource, ui->hParent, SourceDialogProc, 0);
  if (m.dialog == kNoWindow) return SourceFails(TWCC_LOWMEMORY);
  m.cancelRequested = false;
  m.state = kStateEnabled;
  return TWRC_SUCCESS;
}

// Back to an open, disabled source from any later state; images still pending dropped.
void Disable() {
  Manager& m = M();
  // Below state 6 no images have been started, so there is nothing for the source to drop.
  if (m.state >= kStateImageReady) {
    if (TwainSource* source = OpenSource()) source->ResetXfers();
  }
  DestroySourceDialog();
  m.cancelRequested = false;
  // The state is only ever lowered here, so a source that was open but not enabled stays at state
  // 4.
  if (m.state > kStateSourceOpen) m.state = kStateSourceOpen;
}

// Disabling comes first because it still needs the open source to drop its images. With no source
// open this does nothing, and callers that close the manager set the lower state themselves
// afterwards.
void CloseOpenSource() {
  Manager& m = M();
  if (m.openSource < 0) return;
  Disable();
  OpenSource()->Close();
  m.openSource = -1;
  m.state = kStateManagerOpen;
}

// --- Triplets ---

uint16_t ProcessEvent(TW_EVENT* event) {
  Manager& m = M();
  if (!event) return TWRC_NOTDSEVENT;
  // Cleared first, so an event that carries no TWAIN message leaves MSG_NULL and not a value from
  // an earlier call.
  event->TWMessage = MSG_NULL;
  auto* msg = static_cast<MSG*>(event->pEvent);
  if (m.state < kStateEnabled || m.dialog == kNoWindow || !msg) return TWRC_NOTDSEVENT;
  // The manager's own posted event is translated instead of dispatched: its wParam, MSG_XFERREADY
  // or MSG_CLOSEDSREQ, becomes the message the application sees.
  if (msg->hwnd == m.dialog && msg->message == kMsgSourceEvent) {
    event->TWMessage = static_cast<uint16_t>(msg->wParam);
    return TWRC_DSEVENT;
  }
  // IsDialogMessage may deliver a key or click that presses a button within this call; the event
  // that press posts is then reported by a later call.
  return IsDialogMessage(m.dialog, msg) ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
}

uint16_t Capability(uint16_t msg, TW_CAPABILITY* capability) {
  Manager& m = M();
  TwainSource* source = OpenSource();
  if (!capability) return SourceFails(TWCC_BADVALUE);
  uint16_t condition = TWCC_SUCCESS;
  if (msg == MSG_GET || msg == MSG_GETCURRENT) {
    if (m.state < kStateSourceOpen) return SourceFails(TWCC_SEQERROR);
    uint16_t itemType = TWTY_UINT16;
    int32_t value = 0;
    const uint16_t result =
        source->GetCapability(capability->Cap, msg, &itemType, &value, &condition);
    if (result != TWRC_SUCCESS) return SourceAnswer(result, condition);
    if (!TwainMakeOneValue(capability, itemType, static_cast<uint32_t>(value)))
      return SourceFails(TWCC_LOWMEMORY);
    return TWRC_SUCCESS;
  }
  if (msg != MSG_SET) return SourceFails(TWCC_BADPROTOCOL);
  // Values may be read from state 4 upward but set only in state 4 itself, before the source is
  // enabled.
  if (m.state != kStateSourceOpen) return SourceFails(TWCC_SEQERROR);
  std::vector<uint32_t> items;
  if (capability->ConType == TWON_ONEVALUE) {
    int32_t value = 0;
    if (!TwainReadOneValue(*capability, &value)) return SourceFails(TWCC_BADVALUE);
    items.push_back(static_cast<uint32_t>(value));
  } else if (capability->ConType == TWON_ENUMERATION) {
    TwainEnumerationHead head{};
    // This test also turns away an empty enumeration, since index 0 is not below a count of 0, and
    // so keeps the rotation below within the items.
    if (!TwainReadEnumeration(*capability, &head, &items) || head.currentIndex >= items.size())
      return SourceFails(TWCC_BADVALUE);
    // Brings the current item to the front and keeps the cyclic order of the rest: items 0, 1, 2
    // with current index 2 become 2, 0, 1. A source can then take the first item, or try them in
    // turn.
    std::rotate(items.begin(), items.begin() + head.currentIndex, items.end());
  } else {
    return SourceFails(TWCC_BADVALUE);
  }
  return SourceAnswer(source->SetCapability(capability->Cap, items, &condition), condition);
}

uint16_t MemoryTransfer(TW_IMAGEMEMXFER* xfer) {
  Manager& m = M();
  if (m.state != kStateImageReady && m.state != kStateTransferring)
    return SourceFails(TWCC_SEQERROR);
  if (!xfer) return SourceFails(TWCC_BADVALUE);
  if (m.cancelRequested) {
    // The buffer is left untouched, and state 7 lets the application go on to MSG_ENDXFER, which
    // clears the cancel request.
    m.state = kStateTransferring;
    return TWRC_CANCEL;
  }
  HGLOBAL handle = kNoGlobal;
  uint8_t* buffer = nullptr;
  size_t length = xfer->Memory.Length;
  if (xfer->Memory.Flags & TWMF_HANDLE) {
    handle = GlobalHandleFromPointer(xfer->Memory.TheMem);
    buffer = static_cast<uint8_t*>(GlobalLock(handle));
    // The stated length is not taken beyond the real block: 65536 stated for a block of 32768
    // bytes gives the source 32768.
    length = std::min(length, GlobalSize(handle));
  } else if (xfer->Memory.Flags & TWMF_POINTER) {
    buffer = static_cast<uint8_t*>(xfer->Memory.TheMem);
  }
  // A buffer with neither memory flag set arrives here as null and is refused too. A block that
  // was locked must be unlocked on this way out as well.
  if (!buffer || length == 0) {
    if (handle != kNoGlobal) GlobalUnlock(handle);
    return SourceFails(TWCC_BADVALUE);
  }
  uint16_t condition = TWCC_SUCCESS;
  const uint16_t result = OpenSource()->MemXfer(xfer, {buffer, length}, &condition);
  if (handle != kNoGlobal) GlobalUnlock(handle);
  // Both a partial and a final block lead to state 7; only MSG_ENDXFER or MSG_RESET ends the
  // image. A failure or a cancel from the source leaves the state as it was.
  if (result == TWRC_SUCCESS || result == TWRC_XFERDONE) m.state = kStateTransferring;
  return SourceAnswer(result, condition);
}

uint16_t PendingTransfers(uint16_t msg, TW_PENDINGXFERS* pending) {
  Manager& m = M();
  if (!pending) return SourceFails(TWCC_BADVALUE);
  if (m.state < kStateImageReady) return SourceFails(TWCC_SEQERROR);
  if (msg == MSG_RESET) {
    OpenSource()->ResetXfers();
    pending->Count = 0;
    m.state = kStateEnabled;
    return TWRC_SUCCESS;
  }
  if (msg != MSG_ENDXFER) return SourceFails(TWCC_BADPROTOCOL);
  uint16_t condition = TWCC_SUCCESS;
  uint16_t count = 0;
  const uint16_t result = OpenSource()->EndXfer(&count, &condition);
  m.cancelRequested = false;
  if (result != TWRC_SUCCESS) {
    // When the source cannot end the transfer, the remaining images are dropped and the count
    // becomes 0, so the state falls back to 5 and the application can still disable the source.
    OpenSource()->ResetXfers();
    count = 0;
  }
  pending->Count = count;
  // With 2 images pending the next one is ready at once, state 6; with none the source waits in
  // state 5.
  m.state = count > 0 ? kStateImageReady : kStateEnabled;
  return SourceAnswer(result, condition);
}

// Relies on DSM_Entry having checked that a source is open, so source is never null here. Events
// and status are answered before Refuses is asked, so a refusing source cannot hide the condition
// code of its own refusal.
uint16_t SourceTriplet(uint32_t group, uint16_t dat, uint16_t msg, void* data) {
  Manager& m = M();
  TwainSource* source = OpenSource();
  uint16_t condition = TWCC_SUCCESS;
  if (dat == DAT_EVENT && msg == MSG_PROCESSEVENT)
    return ProcessEvent(static_cast<TW_EVENT*>(data));
  if (dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return SourceFails(TWCC_BADVALUE);
    *static_cast<TW_STATUS*>(data) = {m.sourceCondition, 0};
    m.sourceCondition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  const uint16_t capability =
      dat == DAT_CAPABILITY && data ? static_cast<TW_CAPABILITY*>(data)->Cap : uint16_t{0};
  if (source->Refuses(dat, msg, capability, &condition)) return SourceFails(condition);
  if (group == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY:
        return Capability(msg, static_cast<TW_CAPABILITY*>(data));
      case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) return Enable(static_cast<TW_USERINTERFACE*>(data));
        // Leaving the switch by break ends in TWCC_BADPROTOCOL, the common answer for a message
        // that the data type does not take.
        if (msg != MSG_DISABLEDS) break;
        if (m.state < kStateEnabled) return SourceFails(TWCC_SEQERROR);
        Disable();
        return TWRC_SUCCESS;
      case DAT_SETUPMEMXFER:
        if (msg != MSG_GET || !data) break;
        return SourceAnswer(source->SetupMemXfer(static_cast<TW_SETUPMEMXFER*>(data), &condition),
                            condition);
      case DAT_PENDINGXFERS:
        return PendingTransfers(msg, static_cast<TW_PENDINGXFERS*>(data));
      default:
        break;
    }
    return SourceFails(TWCC_BADPROTOCOL);
  }
  // Every image triplet needs a record, so the null test is made once here and the casts below can
  // rely on it.
  if (group != DG_IMAGE || !data) return SourceFails(TWCC_BADPROTOCOL);
  switch (dat) {
    case DAT_IMAGEINFO:
      if (msg != MSG_GET) break;
      if (m.state != kStateImageReady) return SourceFails(TWCC_SEQERROR);
      return SourceAnswer(source->ImageInfo(static_cast<TW_IMAGEINFO*>(data), &condition),
                          condition);
    case DAT_PALETTE8:
      if (msg != MSG_GET) break;
      return SourceAnswer(source->Palette(static_cast<TW_PALETTE8*>(data), &condition), condition);
    case DAT_GRAYRESPONSE:
      if (msg != MSG_SET && msg != MSG_RESET) break;
      return SourceAnswer(source->GrayResponse(static_cast<TW_GRAYRESPONSE*>(data), &condition),
                          condition);
    case DAT_IMAGEMEMXFER:
      if (msg != MSG_GET) break;
      return MemoryTransfer(static_cast<TW_IMAGEMEMXFER*>(data));
    default:
      break;
  }
  return SourceFails(TWCC_BADPROTOCOL);
}

// Opening and status come before the state check because both must work while the manager is
// closed; an application whose open was refused can then still ask why.
uint16_t ManagerTriplet(TW_IDENTITY* origin, uint16_t dat, uint16_t msg, void* data) {
  Manager& m = M();
  if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
    if (m.state >= kStateManagerOpen) return ManagerFails(TWCC_SEQERROR);
    if (m.openRefusal) return ManagerFails(m.openRefusal);
    // data points to a window handle and is not the handle itself.
    m.parent = data ? *static_cast<HWND*>(data) : kNoWindow;
    if (origin) origin->Id = kApplicationId;
    m.managerCondition = TWCC_SUCCESS;
    m.state = kStateManagerOpen;
    return TWRC_SUCCESS;
  }
  if (dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return ManagerFails(TWCC_BADVALUE);
    *static_cast<TW_STATUS*>(data) = {m.managerCondition, 0};
    m.managerCondition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (m.state < kStateManagerOpen) return ManagerFails(TWCC_SEQERROR);
  if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
    CloseOpenSource();
    m.parent = kNoWindow;
    m.state = kStateLoaded;
    return TWRC_SUCCESS;
  }
  if (dat != DAT_IDENTITY || !data) return ManagerFails(TWCC_BADPROTOCOL);
  auto* identity = static_cast<TW_IDENTITY*>(data);
  switch (msg) {
    case MSG_GETDEFAULT: {
      EnsureSources();
      const int index = SourceNamed(nullptr);
      if (index < 0) return ManagerFails(TWCC_NODS);
      FillIdentity(static_cast<size_t>(index), identity);
      return TWRC_SUCCESS;
    }
    case MSG_USERSELECT:
      return UserSelect(identity);
    case MSG_OPENDS: {
      // State 3 was already reached, so any other state here means a source is open, and the
      // manager serves one at a time.
      if (m.state != kStateManagerOpen) return ManagerFails(TWCC_MAXCONNECTIONS);
      EnsureSources();
      const int index = SourceNamed(identity);
      if (index < 0) return ManagerFails(TWCC_NODS);
      TwainSource* source = m.sources[static_cast<size_t>(index)].get();
      uint16_t condition = TWCC_SUCCESS;
      if (source->Refuses(DAT_IDENTITY, MSG_OPENDS, 0, &condition)) return ManagerFails(condition);
      // The index and the state are recorded only after the source has opened, so a refusal or
      // failure leaves the manager at state 3, ready for another try.
      if (source->Open(&condition) != TWRC_SUCCESS) return ManagerFails(condition);
      FillIdentity(static_cast<size_t>(index), identity);
      m.openSource = index;
      m.sourceCondition = TWCC_SUCCESS;
      m.state = kStateSourceOpen;
      return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS:
      if (m.openSource < 0) return ManagerFails(TWCC_SEQERROR);
      CloseOpenSource();
      return TWRC_SUCCESS;
    default:
      return ManagerFails(TWCC_BADPROTOCOL);
  }
}

}  // namespace

bool TwainSource::Refuses(uint16_t, uint16_t, uint16_t, uint16_t*) {
  return false;
}

uint16_t DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, uint32_t group, uint16_t dat,
                   uint16_t msg, void* data) {
  Manager& m = M();
  uint16_t result = TWRC_FAILURE;
  // Identity triplets belong to the manager even when a destination is given, because the source
  // they concern is named in data.
  const bool toSource = destination != nullptr && dat != DAT_IDENTITY;
  if (!toSource) {
    result = group == DG_CONTROL ? ManagerTriplet(origin, dat, msg, data)
                                 : ManagerFails(TWCC_BADPROTOCOL);
  } else if (m.openSource < 0 ||
             destination->Id != kFirstSourceId + static_cast<uint32_t>(m.openSource)) {
    // Events sent for a source that is not open are answered as foreign, without a condition code,
    // so the application dispatches them itself.
    result = dat == DAT_EVENT ? TWRC_NOTDSEVENT : ManagerFails(TWCC_BADDEST);
  } else {
    result = SourceTriplet(group, dat, msg, data);
  }
  // Events are many and say little; they stay out of the record.
  if (dat != DAT_EVENT || result == TWRC_DSEVENT) {
    // Once 4096 entries are held the record stops growing: the earliest are kept and later ones
    // are left out.
    if (m.triplets.size() < 4096) m.triplets.push_back({toSource, group, dat, msg, result});
  }
  return result;
}

void SetTwainSources(std::vector<std::unique_ptr<TwainSource>> sources) {
  Manager& m = M();
  // Ignored while the manager is open, since openSource is an index into the list being replaced.
  if (m.state >= kStateManagerOpen) return;
  m.sources = std::move(sources);
  // Holds for an empty list too: the manager then offers no sources and does not look for
  // scanners.
  m.listSet = true;
  m.defaultSource = 0;
}

void ResetTwainManager() {
  Manager& m = M();
  // The order matters: the open source is closed, then all sources are destroyed, and only then is
  // the SANE library ended, because a SANE source still calls the library when it is destroyed
  // with an open handle.
  CloseOpenSource();
  m.sources.clear();
  EndSaneSources();
  m.listSet = m.listLoaded = false;
  m.defaultSource = 0;
  m.parent = kNoWindow;
  m.state = kStateLoaded;
  m.openRefusal = 0;
  m.managerCondition = m.sourceCondition = TWCC_SUCCESS;
  m.triplets.clear();
}

// Applies to each later MSG_OPENDSM until it is set to 0 or the manager is reset; a manager
// already open is not affected.
void SetTwainManagerRefusal(uint16_t openCondition) {
  M().openRefusal = openCondition;
}

HWND TwainSourceWindow() {
  return M().dialog;
}

int TwainManagerState() {
  return M().state;
}

// The reference is to the live record, so later triplets show up in it, and iterators into it may
// become invalid as it grows.
const std::vector<TwainTriplet>& TwainTriplets() {
  return M().triplets;
}

void ClearTwainTriplets() {
  M().triplets.clear();
}

}  // namespace krpls::platform
