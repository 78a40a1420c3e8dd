/*
 * Runs a scanner session through the TWAIN source manager: it loads TWAIN.DLL, opens the default
 * source, agrees on settings with it and turns the images it delivers into documents with windows.
 * TwainAcquire returns while the session is still open; the message loops then pass their messages
 * to TwainFilterMessage, which starts the transfers when the source signals them and closes the
 * session afterwards. The functions share the state behind T(), where a non-null entry marks a
 * session as open. Triplets go through SendTwainTriplet, so they reach the manager only between
 * LoadTwainManager and UnloadManager.
 */
#include "interop/twain.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/strings.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/request_queue.h"
#include "platform/library.h"
#include "platform/twain_containers.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"
#include "view/view_executor.h"

namespace krpls::interop {

using namespace platform;

namespace {

constexpr char kManagerLibrary[] = "TWAIN.DLL";
constexpr char kManagerEntry[] = "DSM_ENTRY";
constexpr char kTwainKey[] = "TWAIN";
constexpr char kBufferSizeKey[] = "BUFFERSIZE";
constexpr char kMemCheckKey[] = "MEMCHECK";
constexpr uint32_t kLargestPreferredBuffer = 0xFFF8;

// The one TWAIN state of the program.
struct TwainState {
  TW_IDENTITY application{};
  TW_IDENTITY source{};
  HINSTANCE library{};
  // Null while no manager is open; the session functions test this field rather than library.
  DSMENTRYPROC entry = nullptr;
  uint32_t bufferSize = 0;
  int available = 0;
  bool firstCall = true;
  // True while TwainTransferImages runs, so that a nested TwainFilterMessage neither starts a
  // second transfer nor closes the source under the first.
  bool transferring = false;
  engine::ProgressFn documentProgress = nullptr;
};

TwainState& T() {
  static TwainState state;
  return state;
}

core::TagList* Settings() {
  return view::Frame().settingsTags;
}

bool SettingIs(const char* key, const char* value) {
  // Without a settings list or without the tag the answer is false, whatever value is asked for.
  const char* text = Settings() ? core::GetTag(Settings(), key) : nullptr;
  return text && core::StrCmpNoCase(text, value) == 0;
}

void LoadText(char (&to)[kTwainStringBytes], uint16_t id) {
  std::memset(to, 0, sizeof to);
  const std::string_view text = resources::LoadString(id);
  // At most sizeof to - 1 bytes go into the zeroed array, so a long string is cut and still ends
  // in a zero byte.
  std::memcpy(to, text.data(), std::min(text.size(), sizeof to - 1));
}

void FillApplicationIdentity() {
  TW_IDENTITY& a = T().application;
  a = TW_IDENTITY{};
  a.Version.MajorNum = 1;
  a.Version.MinorNum = 0;
  a.Version.Language = TWLG_USA;
  a.Version.Country = TWCY_USA;
  LoadText(a.Version.Info, kStrTwainInfo);
  a.ProtocolMajor = 1;
  a.ProtocolMinor = 0;
  a.SupportedGroups = DG_CONTROL | DG_IMAGE;
  LoadText(a.Manufacturer, kStrTwainManufacturer);
  LoadText(a.ProductFamily, kStrTwainFamily);
  LoadText(a.ProductName, kStrTwainProduct);
}

// Clears entry before the library goes, so that SendTwainTriplet answers TWRC_FAILURE instead of
// calling into unmapped code. It sends nothing itself: an opened manager must have had
// MSG_CLOSEDSM first, as in CloseManager.
void UnloadManager() {
  TwainState& t = T();
  t.entry = nullptr;
  if (IsLibraryHandle(t.library)) FreeLibrary(t.library);
  t.library = HINSTANCE{};
}

// MSG_CLOSEDSM, the entry forgotten and the library freed: the close's answer.
uint16_t CloseManager() {
  HWND frame = view::Frame().frameWindow;
  // Has to go out while entry is still set; after UnloadManager the answer could only be
  // TWRC_FAILURE.
  const uint16_t result = SendTwainTriplet(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &frame);
  UnloadManager();
  return result;
}

void ShowBox(const std::string& text) {
  const std::string caption(resources::LoadString(kStrTwainErrorCaption));
  MessageBox(kNoWindow, text.c_str(), caption.c_str(), MB_OK);
}

// The box of a condition code: none for 0 and 5; the code is the answer.
int ShowConditionCode(uint16_t condition) {
  uint16_t id = kStrTwainUnknownError;
  switch (condition) {
    case TWCC_SUCCESS:
    case TWCC_OPERATIONERROR:  // the source has reported it itself
      return condition;
    case TWCC_BUMMER:
    case TWCC_LOWMEMORY:
    case TWCC_NODS:
    case TWCC_MAXCONNECTIONS:
      // Conditions 1 to 4 give strings 11102 to 11105: TWCC_NODS is 3 and shows 11104.
      id = static_cast<uint16_t>(11101 + condition);
      break;
    case TWCC_BADCAP:
      id = 11107;
      break;
    case TWCC_BADPROTOCOL:
    case TWCC_BADVALUE:
    case TWCC_SEQERROR:
    case TWCC_BADDEST:
      // Conditions 9 to 12 give strings 11108 to 11111: TWCC_BADVALUE is 10 and shows 11109.
      id = static_cast<uint16_t>(11099 + condition);
      break;
    default:
      break;
  }
  ShowBox(std::string(resources::LoadString(id)));
  return condition;
}

// One capability set in a one-value container; the container is freed after the call.
Result SetOneValue(uint16_t capability, uint16_t itemType, uint32_t value) {
  TW_CAPABILITY cap{capability, TWON_ONEVALUE, kNoGlobal};
  if (!TwainMakeOneValue(&cap, itemType, value)) return kErrTwain;
  const uint16_t result = SendTwainTriplet(&T().source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
  GlobalFree(cap.hContainer);
  // Only TWRC_FAILURE can become an error here; TWRC_CHECKSTATUS, by which a source says it
  // adjusted the value, counts as accepted.
  return TwainStepResult(result);
}

// A one-value capability read with msg; *read false when it failed or held no value.
Result GetOneValue(uint16_t capability, uint16_t msg, bool askStatus, int32_t* value, bool* read) {
  TW_CAPABILITY cap{capability, TWON_ONEVALUE, kNoGlobal};
  const uint16_t result = SendTwainTriplet(&T().source, DG_CONTROL, DAT_CAPABILITY, msg, &cap);
  *read = result == TWRC_SUCCESS && TwainReadOneValue(cap, value);
  if (cap.hContainer != kNoGlobal) GlobalFree(cap.hContainer);
  // With askStatus false a refusal stays silent and the caller goes by *read; with true it can
  // open an error box and end the negotiation.
  return askStatus ? TwainStepResult(result) : kOk;
}

// A document no window shows leaves the list again.
void DropDocument(engine::Document* document) {
  if (engine::DocumentList* list = engine::GetDocumentList())
    (void)engine::RemoveDocumentFromList(list, document);
  (void)engine::CloseDocument(document);
}

// The acquired document in a new window titled "Twain", marked modified.
Result ShowDocument(engine::Document* document) {
  view::FrameProcess& frame = view::Frame();
  engine::SetRequestSettings(frame.frameRequest, frame.settingsTags);
  view::View* window = nullptr;
  Result r = view::CreateView(&window, view::kViewWindow, view::kViewTag, nullptr);
  if (r == kOk) {
    const std::string title(resources::LoadString(kStrTwainTitle));
    r = engine::SetDocumentPath(document, title.c_str());
    if (r != kOk) (void)view::DestroyView(window);
  }
  // No window took the document, so it is closed here and the caller must not use it again.
  if (r != kOk) {
    DropDocument(document);
    (void)view::ShowErrorCode(r, kStrCreateImageError);
    return r;
  }
  if ((r = view::ExecuteViewRequest(document, frame.frameRequest, window)) != kOk) {
    (void)view::ShowErrorCode(r, kStrRenderImageError);
    return r;
  }
  view::SetViewDirty(window, view::kViewModified, 0);
  engine::SetDocumentProgressCallback(document, T().documentProgress);
  return kOk;
}

}  // namespace

TW_IDENTITY* TwainApplicationIdentity() {
  return &T().application;
}

TW_IDENTITY* TwainSourceIdentity() {
  return &T().source;
}

uint16_t SendTwainTriplet(TW_IDENTITY* destination, uint32_t group, uint16_t dat, uint16_t msg,
                          void* data) {
  TwainState& t = T();
  if (!t.entry) return TWRC_FAILURE;
  return t.entry(&t.application, destination, group, dat, msg, data);
}

// More than a translation: on TWRC_FAILURE it asks the manager for its status and may open a
// message box. Condition 0 turns the failure into kOk, while condition 5 shows no box yet still
// gives kErrTwain.
Result TwainStepResult(uint16_t twainResult) {
  if (twainResult != TWRC_FAILURE) return kOk;
  return ShowTwainError(-1) != 0 ? kErrTwain : kOk;
}

DSMENTRYPROC LoadTwainManager(bool report) {
  TwainState& t = T();
  if (t.entry) return t.entry;
  // The identity goes along with every triplet, so it is filled before the first one is sent.
  FillApplicationIdentity();
  t.library = LoadLibrary(kManagerLibrary);
  if (!IsLibraryHandle(t.library)) {
    t.library = HINSTANCE{};
    if (report) (void)ShowTwainError(-1);
    return nullptr;
  }
  t.entry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(t.library, kManagerEntry));
  if (!t.entry) {
    // Unloading before the report makes ShowTwainError find no entry, so the user sees the
    // no-manager text and not a condition code.
    UnloadManager();
    if (report) (void)ShowTwainError(-1);
    return nullptr;
  }
  HWND frame = view::Frame().frameWindow;
  if (SendTwainTriplet(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &frame) == TWRC_FAILURE) {
    // A manager that did not open is not kept loaded either.
    UnloadManager();
    if (report) (void)ShowTwainError(-1);
    return nullptr;
  }
  return t.entry;
}

// Opens the manager quietly, asks it for a default source and closes it again. The probe runs
// once, so a source installed later goes unnoticed until ResetTwainState.
int IsTwainAvailable() {
  TwainState& t = T();
  if (!t.firstCall) return t.available;
  // Cleared ahead of the early returns below, so that a 0 from them is kept too.
  t.firstCall = false;
  t.available = 0;
  if (SettingIs(kTwainKey, "OFF") || t.entry) return t.available;
  if (!LoadTwainManager(false)) return t.available;
  const uint16_t found =
      SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &t.source);
  (void)CloseManager();
  t.available = found == TWRC_SUCCESS ? 1 : 0;
  return t.available;
}

Result TwainSelectSource() {
  TwainState& t = T();
  if (!LoadTwainManager()) return kErrTwain;
  // The dialog works on a copy preset with the default source; t.source changes only when the user
  // confirms.
  TW_IDENTITY chosen{};
  (void)SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &chosen);
  if (SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen) == TWRC_SUCCESS)
    t.source = chosen;
  return CloseManager() == TWRC_FAILURE ? kErrTwain : kOk;
}

// On success the manager and source stay open and no image has been read yet; TwainFilterMessage
// takes over from there. The default source is asked for afresh, which overwrites whatever
// t.source held.
Result TwainAcquire() {
  TwainState& t = T();
  if (!LoadTwainManager()) return kErrTwain;
  (void)SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &t.source);
  Result r =
      TwainStepResult(SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &t.source));
  if (r == kOk) r = TwainNegotiateCaps();
  if (r == kOk) {
    // ShowUI is 1 for the source's own window, ModalUI is 0, and the frame is the parent.
    TW_USERINTERFACE ui{1, 0, view::Frame().frameWindow};
    r = TwainStepResult(
        SendTwainTriplet(&t.source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui));
  }
  // Whichever step failed, the whole session is taken down; TwainCloseSource ignores the answers
  // to steps that had nothing to undo.
  if (r != kOk) {
    (void)TwainCloseSource();
    return kErrTwain;
  }
  return kOk;
}

// Needs an opened source that is not yet enabled. It asks for one image a session, memory
// transfer, inches and no compression, and leaves the transfer buffer size in bufferSize for the
// reader. The first refused step ends it.
Result TwainNegotiateCaps() {
  TwainState& t = T();
  int32_t value = 0;
  bool read = false;
  if (Result r = GetOneValue(CAP_XFERCOUNT, MSG_GET, true, &value, &read)) return r;
  if (value != 1) {
    if (Result r = SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 1)) return r;
  }
  if (Result r = SetOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY)) return r;
  (void)GetOneValue(ICAP_PIXELTYPE, MSG_GETCURRENT, false, &value, &read);
  // A current type from 0 to 3 is one the reader handles, so it stays. Otherwise all four are
  // offered, with both indices at 0, which is RGB.
  if (!read || value < TWPT_BW || value > TWPT_PALETTE) {
    static constexpr uint32_t kPixelTypes[] = {TWPT_RGB, TWPT_BW, TWPT_GRAY, TWPT_PALETTE};
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ENUMERATION, kNoGlobal};
    if (!TwainMakeEnumeration(&cap, {TWTY_UINT16, 4, 0, 0}, kPixelTypes)) return kErrTwain;
    const uint16_t result = SendTwainTriplet(&t.source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    GlobalFree(cap.hContainer);
    if (Result r = TwainStepResult(result)) return r;
  }
  if (Result r = SetOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES)) return r;
  if (Result r = SetOneValue(ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE)) return r;
  TW_SETUPMEMXFER setup{};
  if (Result r = TwainStepResult(
          SendTwainTriplet(&t.source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup)))
    return r;
  // A preferred size up to 65528 is taken as it is. Above that the BUFFERSIZE setting decides,
  // raised to the source's minimum: preferred 200000, minimum 16384 and setting 32768 give 32768;
  // without the setting the result is 16384.
  if (setup.Preferred <= kLargestPreferredBuffer) {
    t.bufferSize = setup.Preferred;
    return kOk;
  }
  const double wanted = Settings() ? core::GetTagDouble(Settings(), kBufferSizeKey) : 0.0;
  // The range is tested before the cast because converting a double outside uint32_t is undefined;
  // NaN fails the test as well and gives 0.
  t.bufferSize = wanted >= 1.0 && wanted < 4294967296.0 ? static_cast<uint32_t>(wanted) : 0;
  if (setup.MinBufSize > t.bufferSize) t.bufferSize = setup.MinBufSize;
  return kOk;
}

uint32_t GetTwainBufferSize() {
  return T().bufferSize;
}

// Each message is offered to the source while a session is open. MSG_XFERREADY runs all transfers
// inside this call and then closes the session; MSG_CLOSEDSREQ, sent when the user closes the
// source's window, only closes it.
int TwainFilterMessage(MSG* msg) {
  TwainState& t = T();
  if (!t.entry || !msg) return 0;
  TW_EVENT event{msg, MSG_NULL};
  const uint16_t result =
      SendTwainTriplet(&t.source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
  // While images come in, the windows they open pump messages through here again.
  if (!t.transferring) {
    if (event.TWMessage == MSG_XFERREADY) {
      t.transferring = true;
      const Result r = TwainTransferImages();
      t.transferring = false;
      if (r == kErrTwain && SettingIs(kMemCheckKey, "ON")) {
        // Asked of the source itself and before the close, after which no status could be fetched.
        TW_STATUS status{};
        if (SendTwainTriplet(&t.source, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS)
          (void)ShowConditionCode(status.ConditionCode);
      }
      (void)TwainCloseSource();
    } else if (event.TWMessage == MSG_CLOSEDSREQ) {
      (void)TwainCloseSource();
    }
  }
  // Uses the answer saved before any transfer, since the session may be closed by now.
  return result == TWRC_DSEVENT ? 1 : 0;
}

// Loops until the source has nothing pending. An error returns without MSG_ENDXFER and leaves
// ending the session to the caller.
Result TwainTransferImages() {
  for (;;) {
    engine::Document* document = nullptr;
    Result r = engine::OpenDocumentFile(&document, nullptr, "TWN", nullptr);
    if (r != kOk) {
      (void)view::ShowErrorCode(r, kStrCreateImageError);
      (void)engine::CloseDocument(document);
      return r;
    }
    if (engine::DocumentList* list = engine::GetDocumentList())
      (void)engine::AddDocumentToList(list, document);
    if ((r = ShowDocument(document)) != kOk) return r;
    // Starts zeroed, so an MSG_ENDXFER that fails without filling it ends the loop.
    TW_PENDINGXFERS pending{};
    (void)SendTwainTriplet(&T().source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (pending.Count == 0) return kOk;
  }
}

// Undoes the session in the order TWAIN demands: disable, close the source, close the manager.
// Without an open manager it does nothing, so repeated calls are harmless.
Result TwainCloseSource() {
  TwainState& t = T();
  if (!t.entry) return kOk;
  TW_USERINTERFACE ui{0, 0, view::Frame().frameWindow};
  (void)SendTwainTriplet(&t.source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  (void)SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &t.source);
  if (IsLibraryHandle(t.library)) {
    (void)CloseManager();
  }
  t.entry = nullptr;
  return kOk;
}

int ShowTwainError(int stringId) {
  TwainState& t = T();
  if (stringId != -1) {
    ShowBox(std::string(resources::LoadString(static_cast<uint16_t>(stringId))));
    return 1;
  }
  if (!t.entry) {
    ShowBox(std::string(resources::LoadString(kStrTwainNoManager)));
    return 1;
  }
  TW_STATUS status{};
  // Sent directly and not through TwainStepResult, which would call back into this function when
  // the status request fails.
  if (SendTwainTriplet(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) {
    ShowBox(std::string(resources::LoadString(kStrTwainNoStatus)));
    return 1;
  }
  return ShowConditionCode(status.ConditionCode);
}

void SetTwainDocumentProgress(engine::ProgressFn progress) {
  T().documentProgress = progress;
}

// Also makes the next IsTwainAvailable probe again and drops the progress callback, which has to
// be set anew.
void ResetTwainState() {
  TwainState& t = T();
  if (t.entry) (void)TwainCloseSource();
  UnloadManager();
  t = TwainState{};
}

}  // namespace krpls::interop
