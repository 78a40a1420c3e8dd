#include "interop/dde_server.h"

#include <unistd.h>

#include <cstring>
#include <iterator>

#include "core/taglist.h"
#include "platform/instance_socket.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"

namespace krpls::interop {

using namespace krpls::platform;

namespace {

constexpr char kShortName[] = "Krelbo";
constexpr char kHandlerClass[] = "KRDdeHandler";

DdeItemEntry systemItems[] = {
    {0, DdeSystemFormats, "Formats"},
    {0, DdeSystemSysItems, "SysItems"},
    {0, DdeSystemTopics, "Topics"},
};
DdeItemEntry executeItems[] = {
    {0, DdePlaceholder, "Open"}, {0, DdePlaceholder, "SaveAs"}, {0, DdePlaceholder, "Paste"},
    {0, DdePlaceholder, "Copy"}, {0, DdePlaceholder, "Print"},  {0, DdePlaceholder, "Capture"},
};
DdeItemEntry pokeItems[] = {
    {0, DdePlaceholder, "Cancel"},
    {0, DdePlaceholder, "SetFile"},
    {0, DdePlaceholder, "View"},
};
DdeItemEntry requestItems[] = {
    {0, DdePlaceholder, "System"},
    {0, DdePlaceholder, "Completion"},
    {0, DdePlaceholder, "Warning"},
    {0, DdePlaceholder, "Error"},
    {0, DdePlaceholder, "ViewInfo"},
    {0, DdePlaceholder, "KrelboTags"},
    {0, DdeImport, "Import"},
    {0, DdePlaceholder, "Export"},
    {0, DdeConvert, "Convert"},
    {0, DdeSetDestOptions, "SetDestOptions"},
    {0, DdeSetSourceOptions, "SetSourceOptions"},
    {0, DdeImportForFilter, "ImportForFilter"},
    {0, DdeSetTag, "SetTag"},
    {0, DdeImportToClipboard, "ImportToClipboard"},
    {0, DdeSourceFormatsList, "SourceFormatsList"},
    {0, DdeOpen, "Open"},
    {0, DdePrint, "Print"},
    {0, DdeRegisterHandler, "RegisterHandler"},
    {0, DdeMinimize, "Minimize"},
    {0, DdeClose, "Close"},
    {0, DdePrintOptions, "PrintOptions"},
    {0, DdeBrowser, "Browser"},
    {0, DdeCorelImport, "CorelImport"},
};
DdeItemEntry adviseItems[] = {
    {0, DdePlaceholder, "Completion"},
    {0, DdePlaceholder, "Warning"},
    {0, DdePlaceholder, "Error"},
};

DdeTopicEntry topics[] = {
    {0, systemItems, static_cast<uint16_t>(std::size(systemItems)), "System"},
    {0, executeItems, static_cast<uint16_t>(std::size(executeItems)), "Execute"},
    {0, pokeItems, static_cast<uint16_t>(std::size(pokeItems)), "Poke"},
    {0, requestItems, static_cast<uint16_t>(std::size(requestItems)), "Request"},
    {0, adviseItems, static_cast<uint16_t>(std::size(adviseItems)), "Advise"},
};

constexpr DdeFormatEntry kFormats[] = {{"TEXT", CF_TEXT}};

CONVCONTEXT serverContext{};
engine::ProgressFn conversionProgress = nullptr;

DdeServerState& State() {
  static DdeServerState state;
  return state;
}

std::string Joined(const char* const* names, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i) text += '\t';
    text += names[i];
  }
  return text;
}

bool IsDataRequest(uint16_t type) {
  return type == XTYP_REQUEST || type == XTYP_ADVREQ;
}

// The handler window stands for a window of the client's process: what the frame sends
// it goes to the client as a notice.
LRESULT HandlerProxyProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message >= 2020 && message <= 2022) {
    const DdeServerState& s = State();
    if (s.handlerConversation) {
      (void)DdePostNotice(s.handlerConversation, message, static_cast<uint32_t>(wParam),
                          s.handlerClientWindow);
    }
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void RemoveHandedOutFiles(HCONV conversation) {
  DdeServerState& s = State();
  auto it = s.handedOutFiles.find(conversation);
  if (it == s.handedOutFiles.end()) return;
  for (const std::string& path : it->second) (void)::unlink(path.c_str());
  s.handedOutFiles.erase(it);
}

// The dialogs an item opened for a client that went are cancelled, the innermost
// first: nobody waits for their answer, and the server is busy while they are open.
void CancelItemDialogs(size_t before) {
  const std::vector<HWND>& running = RunningModalDialogs();
  for (size_t i = running.size(); i-- > before;) PostMessage(running[i], WM_COMMAND, IDCANCEL, 0);
}

// A modal dialog that no item opened (those run while the server is busy) means the
// frame waits for a person: what an item did now would happen behind that dialog.
bool FrameWaitsForPerson() {
  return !RunningModalDialogs().empty();
}

void OnDisconnect(HCONV conversation) {
  DdeServerState& s = State();
  view::AppState* app = view::GetAppState();
  // What the departed client registered or set goes; other clients keep theirs.
  if (conversation == s.handlerConversation) SetDdeHandler(0, 0);
  s.currentConversation = 0;
  --s.conversationCount;
  RemoveHandedOutFiles(conversation);
  const bool ownsList = conversation == s.overrideConversation;
  // Only the client whose item runs can cancel it; its list goes when the item ends.
  if (s.busy) {
    if (conversation == s.runningConversation) {
      s.runningClientGone = true;
      if (app && app->ddeOperation) PostMessage(view::Frame().frameWindow, kMsgDdeCancel, 0, 0);
      CancelItemDialogs(s.runningDialogsBefore);
    }
    if (ownsList) s.popWhenIdle = true;
    return;
  }
  if (ownsList) PopDdeTagList();
}

HDDEDATA WildConnect(HSZ topic, HSZ service, uint16_t format) {
  DdeServerState& s = State();
  if (service != 0 && service != s.service) return 0;
  std::vector<HSZPAIR> pairs;
  for (const DdeTopicEntry& entry : topics) {
    if (topic == 0 || entry.handle == topic) pairs.push_back({s.service, entry.handle});
  }
  pairs.push_back({0, 0});
  return DdeCreateDataHandle(s.instance, pairs.data(),
                             static_cast<uint32_t>(pairs.size() * sizeof(HSZPAIR)), 0, 0, format,
                             0);
}

HDDEDATA Dispatch(DdeTransaction t) {
  DdeServerState& s = State();
  const uint32_t length = DdeQueryString(s.instance, t.item, nullptr, 0, CP_WINANSI);
  std::string text(length, '\0');
  if (length) (void)DdeQueryString(s.instance, t.item, text.data(), length + 1, CP_WINANSI);
  const size_t paren = text.find('(');
  const std::string name = DropBlanks(text.substr(0, paren));
  std::string arguments = paren == std::string::npos ? std::string() : text.substr(paren + 1);
  if (!arguments.empty() && arguments.back() == ')') arguments.pop_back();
  s.arguments = arguments;
  if (name.empty()) return 0;
  const HSZ nameHandle = DdeCreateStringHandle(s.instance, name.c_str(), 0);
  t.item = nameHandle;
  const DdeTopicEntry* topic = nullptr;
  for (const DdeTopicEntry& entry : topics) {
    if (entry.handle == t.topic) topic = &entry;
  }
  const DdeItemEntry* item = nullptr;
  for (uint16_t i = 0; topic && i < topic->count && !item; ++i) {
    if (DdeCmpStringHandles(topic->items[i].handle, nameHandle) == 0) item = &topic->items[i];
  }
  HDDEDATA result = 0;
  if (item && t.type == XTYP_ADVSTART) {
    result = 1;
  } else if (item) {
    result = item->handler(t);
    const uint16_t kind = t.type & XCLASS_MASK;
    if (kind == XCLASS_FLAGS) {
      if (result) DdeFreeDataHandle(result);
      result = result ? DDE_FACK : 0;
    } else if (kind != XCLASS_DATA) {
      if (result) DdeFreeDataHandle(result);
      result = 0;
    }
  }
  DdeFreeStringHandle(s.instance, nameHandle);
  return result;
}

}  // namespace

DdeServerState& GetDdeServerState() {
  return State();
}

const CONVCONTEXT& DdeServerContext() {
  return serverContext;
}

void SetDdeConversionProgress(engine::ProgressFn progress) {
  conversionProgress = progress;
}

engine::ProgressFn DdeConversionProgress() {
  return conversionProgress;
}

int InitDdeServer() {
  DdeServerState& s = State();
  serverContext = CONVCONTEXT{};
  serverContext.iCodePage = CP_WINANSI;
  s = DdeServerState{};
  if (DdeInitialize(&s.instance, DdeServerCallback, APPCLASS_STANDARD, 0) != DMLERR_NO_ERROR) {
    s.instance = 0;
    return 0;
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = HandlerProxyProc;
  wc.lpszClassName = kHandlerClass;
  RegisterClass(wc);
  CreateDdeStringHandles();
  // Without its socket (another copy serves the name) the server hears nobody.
  (void)DdeNameService(s.instance, s.service, 0, DNS_REGISTER);
  return 1;
}

void ShutdownDdeServer() {
  DdeServerState& s = State();
  if (!s.instance) return;
  SetDdeHandler(0, 0);
  while (!s.handedOutFiles.empty()) RemoveHandedOutFiles(s.handedOutFiles.begin()->first);
  (void)DdeNameService(s.instance, s.service, 0, DNS_UNREGISTER);
  FreeDdeStringHandles();
  (void)DdeUninitialize(s.instance);
  UnregisterClass(kHandlerClass, HINSTANCE{});
  s = DdeServerState{};
}

void CreateDdeStringHandles() {
  DdeServerState& s = State();
  const std::string shortName =
      view::Frame().shortName.empty() ? std::string(kShortName) : view::Frame().shortName;
  s.service = DdeCreateStringHandle(s.instance, shortName.c_str(), CP_WINANSI);
  for (DdeTopicEntry& topic : topics) {
    topic.handle = DdeCreateStringHandle(s.instance, topic.name, 0);
    for (uint16_t i = 0; i < topic.count; ++i)
      topic.items[i].handle = DdeCreateStringHandle(s.instance, topic.items[i].name, 0);
  }
}

void FreeDdeStringHandles() {
  DdeServerState& s = State();
  (void)DdeFreeStringHandle(s.instance, s.service);
  s.service = 0;
  for (DdeTopicEntry& topic : topics) {
    (void)DdeFreeStringHandle(s.instance, topic.handle);
    topic.handle = 0;
    for (uint16_t i = 0; i < topic.count; ++i) {
      (void)DdeFreeStringHandle(s.instance, topic.items[i].handle);
      topic.items[i].handle = 0;
    }
  }
}

int AcceptDdeConversationContext(const CONVCONTEXT* context) {
  const CONVCONTEXT& own = serverContext;
  if (!context) return own.dwSecurity == 0 && own.iCodePage == CP_WINANSI ? 1 : 0;
  return context->wFlags == own.wFlags && context->iCodePage == own.iCodePage &&
                 context->dwSecurity == own.dwSecurity
             ? 1
             : 0;
}

HDDEDATA DdeServerCallback(uint16_t type, uint16_t format, HCONV conversation, HSZ topic, HSZ item,
                           HDDEDATA data, uintptr_t data1, uintptr_t data2) {
  DdeServerState& s = State();
  // A conversation's start and end are kept even while an item runs: a client that
  // went must not leave its handler window and settings to the next one.
  if (type == XTYP_CONNECT_CONFIRM) {
    s.currentConversation = conversation;
    ++s.conversationCount;
    return 0;
  }
  if (type == XTYP_DISCONNECT) {
    OnDisconnect(conversation);
    return 0;
  }
  // Busy, or the frame waits for a person: every transaction is answered 0.
  if (s.busy || FrameWaitsForPerson()) return 0;
  switch (type) {
    case XTYP_CONNECT:
      return static_cast<HDDEDATA>(
          AcceptDdeConversationContext(reinterpret_cast<const CONVCONTEXT*>(data1)));
    case XTYP_WILDCONNECT:
      return WildConnect(topic, item, format);
    default:
      State().transactionConversation = conversation;
      return Dispatch(DdeTransaction{type, format, conversation, topic, item, data, data1, data2});
  }
}

void PushDdeTagList() {
  view::AppState* app = view::GetAppState();
  core::TagList* settings = view::Frame().settingsTags;
  DdeServerState& s = State();
  // Another client's list is not this one's to add to.
  if (app && app->ddeOverrideTags && s.overrideConversation != s.transactionConversation) PopDdeTagList();
  if (!app || !settings || app->ddeOverrideTags) return;
  core::TagList* list = core::CreateTagList();
  if (!list) return;
  s.savedOverrideChild = core::GetTagOverrideList(settings);
  s.savedChildActive = settings->childActive;
  core::SetTagOverrideList(settings, list);
  app->ddeOverrideTags = list;
  s.overrideConversation = s.transactionConversation;
}

void PopDdeTagList() {
  view::AppState* app = view::GetAppState();
  core::TagList* settings = view::Frame().settingsTags;
  if (!app || !app->ddeOverrideTags) return;
  DdeServerState& s = State();
  core::TagList* list = app->ddeOverrideTags;
  app->ddeOverrideTags = nullptr;
  if (settings) {
    // Unhooked first, so destroying the list leaves the settings' own child alone.
    core::SetTagOverrideList(settings, nullptr);
    if (s.savedOverrideChild) core::SetTagOverrideList(settings, s.savedOverrideChild);
    settings->childActive = s.savedChildActive;
  }
  (void)core::DestroyTagList(list);
  s.savedOverrideChild = nullptr;
  s.savedChildActive = 0;
  s.overrideConversation = 0;
}

HDDEDATA DdeReplyText(const DdeTransaction& t, const std::string& text) {
  const DdeServerState& s = State();
  if (!s.instance) return 0;
  return DdeCreateDataHandle(s.instance, text.c_str(), static_cast<uint32_t>(text.size() + 1), 0,
                             t.item, t.format, 0);
}

std::string DdeArgumentText(const char* itemName, bool fromWinIni) {
  std::string text = State().arguments;
  if (!text.empty() || !fromWinIni) return text;
  const std::string section =
      view::Frame().shortName.empty() ? std::string(kShortName) : view::Frame().shortName;
  return GetProfileString(section.c_str(), itemName, "");
}

std::vector<std::string> SplitDdeFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::string DropBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string TextAfterFields(const std::string& text, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    at = text.find(',', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return text.substr(at);
}

namespace {
DdeClipboardImport clipboardImport = nullptr;
}  // namespace

void SetDdeClipboardImport(DdeClipboardImport import) { clipboardImport = import; }
DdeClipboardImport GetDdeClipboardImport() { return clipboardImport; }

void SetDdeHandler(HCONV conversation, uint32_t window) {
  DdeServerState& s = State();
  view::AppState* app = view::GetAppState();
  if (IsWindow(s.handlerProxy)) DestroyWindow(s.handlerProxy);
  s.handlerProxy = kNoWindow;
  s.handlerConversation = 0;
  s.handlerClientWindow = 0;
  DdeArmFaultNotice(0, 0, 0);
  if (app) app->ddeHandlerWindow = kNoWindow;
  if (!conversation || !app) return;
  s.handlerProxy =
      CreateWindow(kHandlerClass, "", 0, 0, 0, 0, 0, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  if (s.handlerProxy == kNoWindow) return;
  s.handlerConversation = conversation;
  s.handlerClientWindow = window;
  app->ddeHandlerWindow = s.handlerProxy;
  DdeArmFaultNotice(conversation, kMsgDdeFault, window);
}

std::string DdeHandedOutFile(HCONV conversation, uint32_t* id) {
  DdeServerState& s = State();
  *id = s.nextFileId++;
  std::string path = InstanceSocketDirectory() + "krpls-" + std::to_string(::getpid()) + "-" +
                     std::to_string(*id) + ".wmf";
  s.handedOutFiles[conversation].push_back(path);
  return path;
}

HDDEDATA DdeSystemFormats(const DdeTransaction& t) {
  if (!IsDataRequest(t.type)) return 0;
  const char* names[std::size(kFormats)];
  for (size_t i = 0; i < std::size(kFormats); ++i) names[i] = kFormats[i].name;
  return DdeReplyText(t, Joined(names, std::size(kFormats)));
}

HDDEDATA DdeSystemSysItems(const DdeTransaction& t) {
  if (!IsDataRequest(t.type)) return 0;
  for (const DdeTopicEntry& topic : topics) {
    if (topic.handle != t.topic) continue;
    std::vector<const char*> names;
    for (uint16_t i = 0; i < topic.count; ++i) names.push_back(topic.items[i].name);
    return DdeReplyText(t, Joined(names.data(), names.size()));
  }
  return 0;
}

HDDEDATA DdeSystemTopics(const DdeTransaction& t) {
  if (!IsDataRequest(t.type)) return 0;
  const char* names[std::size(topics)];
  for (size_t i = 0; i < std::size(topics); ++i) names[i] = topics[i].name;
  return DdeReplyText(t, Joined(names, std::size(topics)));
}

HDDEDATA DdePlaceholder(const DdeTransaction&) {
  return 0;
}

}  // namespace krpls::interop
