// The DDE server: service "Krelbo" with the topics System, Execute, Poke, Request and
// Advise, served through the window layer's DDE library (platform/dde.h) on the one
// thread. A client names an item with its arguments in parentheses, Convert(IN/A.PCX,
// OUT/A.TIF); the item answers with a text. Settings a client sets through the option
// items go to an override list of the settings that the next action item uses and drops.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/document.h"
#include "platform/dde.h"
#include "platform/win.h"

namespace krpls::interop {

// The callback's arguments as one record; item is the handle of the parsed item name.
struct DdeTransaction {
  uint16_t type;
  uint16_t format;
  platform::HCONV conversation;
  platform::HSZ topic;
  platform::HSZ item;
  platform::HDDEDATA data;
  uintptr_t data1;
  uintptr_t data2;
};

using DdeHandler = platform::HDDEDATA (*)(const DdeTransaction& transaction);

struct DdeItemEntry {
  platform::HSZ handle;
  DdeHandler handler;
  const char* name;
};

struct DdeTopicEntry {
  platform::HSZ handle;
  DdeItemEntry* items;
  uint16_t count;
  const char* name;
};

struct DdeFormatEntry {
  const char* name;
  uint16_t format;
};

struct DdeServerState {
  uint32_t instance = 0;
  platform::HSZ service = 0;
  int16_t busy = 0;
  platform::HCONV currentConversation = 0;
  int16_t conversationCount = 0;
  // The argument text of the last dispatched transaction, taken whole.
  std::string arguments;
  // The conversation whose action item runs (busy), and a disconnect met meanwhile:
  // the override list goes when that item ends.
  platform::HCONV runningConversation = 0;
  bool runningClientGone = false;
  // Modal dialogs that ran when that item began: the ones above are the item's.
  size_t runningDialogsBefore = 0;
  bool popWhenIdle = false;
  // The conversation whose transaction runs, and the one whose requests made the
  // override list: another client's items never see that list.
  platform::HCONV transactionConversation = 0;
  platform::HCONV overrideConversation = 0;
  // The override list's saved place in the settings.
  core::TagList* savedOverrideChild = nullptr;
  uint16_t savedChildActive = 0;
  // The registered handler: the conversation, the client's window number, and the
  // window here that stands for it (the AppState's DDE handler window).
  platform::HCONV handlerConversation = 0;
  uint32_t handlerClientWindow = 0;
  platform::HWND handlerProxy{};
  // Metafiles handed out by ImportForFilter, by conversation, removed when it ends.
  std::map<platform::HCONV, std::vector<std::string>> handedOutFiles;
  uint32_t nextFileId = 1;
};

[[nodiscard]] DdeServerState& GetDdeServerState();
// The server's own conversation context: size 16, code page 1004, the rest 0.
[[nodiscard]] const platform::CONVCONTEXT& DdeServerContext();

// The progress function conversions of the items report to (the frame's).
void SetDdeConversionProgress(engine::ProgressFn progress);
[[nodiscard]] engine::ProgressFn DdeConversionProgress();

// 1 when the library started and the service is registered, else 0 (the program then
// runs without a DDE server).
int InitDdeServer();
void ShutdownDdeServer();
void CreateDdeStringHandles();
void FreeDdeStringHandles();

platform::HDDEDATA DdeServerCallback(uint16_t type, uint16_t format, platform::HCONV conversation,
                                     platform::HSZ topic, platform::HSZ item,
                                     platform::HDDEDATA data, uintptr_t data1, uintptr_t data2);
// 1 to accept a conversation with this context (NULL: none given), else 0.
int AcceptDdeConversationContext(const platform::CONVCONTEXT* context);

// The DDE override list: pushed by the option items, popped by the action items and on
// every disconnect.
void PushDdeTagList();
void PopDdeTagList();

// The reply text of transaction as a data object (0 when no server runs).
platform::HDDEDATA DdeReplyText(const DdeTransaction& transaction, const std::string& text);
// The argument text of the transaction being served; when it is empty and fromWinIni,
// the WIN.INI entry [Krelbo] itemName.
[[nodiscard]] std::string DdeArgumentText(const char* itemName, bool fromWinIni);
// Argument fields: the text cut at commas, each field as it stands.
[[nodiscard]] std::vector<std::string> SplitDdeFields(const std::string& text);
[[nodiscard]] std::string DropBlanks(const std::string& text);
// The text after the first count commas (empty when there are fewer).
[[nodiscard]] std::string TextAfterFields(const std::string& text, size_t count);

// Makes window the registered handler of conversation (0 removes it): the AppState's
// handler window becomes a window here that tells the client of 2021 and 2022.
void SetDdeHandler(platform::HCONV conversation, uint32_t window);

// How ImportToClipboard puts a file on the frame's clipboard (the frame installs it): 1
// when the file was opened and rendered in the clipboard format, else 0.
using DdeClipboardImport = int (*)(platform::HWND frame, const std::string& path, const std::string& tag,
                                   unsigned format);
void SetDdeClipboardImport(DdeClipboardImport import);
[[nodiscard]] DdeClipboardImport GetDdeClipboardImport();
// The file an ImportForFilter hands out as id, made for conversation.
[[nodiscard]] std::string DdeHandedOutFile(platform::HCONV conversation, uint32_t* id);

// The items of the System topic.
platform::HDDEDATA DdeSystemFormats(const DdeTransaction& t);
platform::HDDEDATA DdeSystemSysItems(const DdeTransaction& t);
platform::HDDEDATA DdeSystemTopics(const DdeTransaction& t);

// The Request items (dde_items.cpp).
platform::HDDEDATA DdeImport(const DdeTransaction& t);
platform::HDDEDATA DdeConvert(const DdeTransaction& t);
platform::HDDEDATA DdeSetDestOptions(const DdeTransaction& t);
platform::HDDEDATA DdeSetSourceOptions(const DdeTransaction& t);
platform::HDDEDATA DdeImportForFilter(const DdeTransaction& t);
platform::HDDEDATA DdeSetTag(const DdeTransaction& t);
platform::HDDEDATA DdeImportToClipboard(const DdeTransaction& t);
platform::HDDEDATA DdeSourceFormatsList(const DdeTransaction& t);
platform::HDDEDATA DdeOpen(const DdeTransaction& t);
platform::HDDEDATA DdePrint(const DdeTransaction& t);
platform::HDDEDATA DdeRegisterHandler(const DdeTransaction& t);
platform::HDDEDATA DdeMinimize(const DdeTransaction& t);
platform::HDDEDATA DdeClose(const DdeTransaction& t);
platform::HDDEDATA DdePrintOptions(const DdeTransaction& t);
platform::HDDEDATA DdeBrowser(const DdeTransaction& t);
platform::HDDEDATA DdeCorelImport(const DdeTransaction& t);
// Every placeholder item: 0.
platform::HDDEDATA DdePlaceholder(const DdeTransaction& t);

// Frame messages the server and its items send.
inline constexpr uint32_t kMsgDdeCancel = 2020;
inline constexpr uint32_t kMsgDdeFault = 2022;

}  // namespace krpls::interop
