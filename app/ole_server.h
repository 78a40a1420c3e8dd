// The OLE 1 server of the class "KRPLS" (protocol "StdFileEditing"): the object's data is
// always the active document, handed out as a KMX file (Native), a metafile picture, a
// packed DIB or a bitmap; a client's data (SetData) becomes a new document.
//
// InitOleServer runs before the frame exists and takes the embedding switch; the frame
// reads the embedded flag and the link document, calls back when an embedded image is
// saved or closed, and revokes the server at shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/olesvr.h"
#include "platform/win.h"
#include "view/ole_state.h"

namespace krpls::app {

inline constexpr uint16_t kDocumentOle = 0x0010;  // the embedded or linked object
inline constexpr uint32_t kMsgOpenLinkDocument = 1056;

using view::GetOleServerState;
using view::OleServerState;

struct OleObjectRecord {
  platform::OleObjectHead head;
  int16_t count = 1;
  platform::OLECLIENT* client = nullptr;
};

struct OleDocRecord {
  const platform::OleDocMethods* methods;
  platform::LHSERVERDOC handle = 0;
  int16_t count = 1;
  std::string objectName;  // the client's name for the object
  std::string clientName;
  OleObjectRecord* object = nullptr;
};

struct OleServerRecord {
  const platform::OleServerMethods* methods;
  platform::LHSERVER handle = 0;
  int16_t released = 1;
  int16_t newObject = 0;
  int16_t linked = 0;
  int16_t showCommand = 0;
  OleDocRecord* document = nullptr;
};

// The server record while the server is registered, else NULL.
[[nodiscard]] OleServerRecord* GetOleServerRecord();

// "-Embedding", "/EMBEDDING": "embedding" after any one character, case ignored.
[[nodiscard]] bool IsEmbeddingSwitch(const std::string& word);

// Takes the embedding switch out of args (the switch and, with a path after it, the
// path): "-Embedding", "/EMBEDDING" (any capitals after one character). Writes the
// registration, registers the formats and the server. 1, or 0 when the server could not
// be made (the program runs on without it).
int InitOleServer(platform::HINSTANCE instance, std::vector<std::string>* args, int showCommand);
// The registration database entries of the class (at every start).
void WriteOleRegistration(const std::string& modulePath);
// 1 when the server is gone (after its Release when clients held it).
int RevokeOleServer();
// The embedded image's window closes: its document and object are revoked.
void RevokeOleDocument();
// Save of an embedded document: 1 when the client took the save.
int NotifyOleDocSaved(OleServerState& state);
// The previous changed flag; the client hears OLE_CHANGED when flag is set.
int16_t SetOleObjectChanged(int16_t flag);
int NotifyOleClient(OleObjectRecord* object, int notification);
// Clears *flag, then runs messages until it is non-zero.
void PumpMessagesUntil(int16_t* flag);
// True when the active document is the embedded object and its object has a client.
[[nodiscard]] bool OleDocumentHasClient();

// Message 1056: opens the link document through the Open command.
void OpenOleLinkDocument(platform::HWND frame);

// --- The methods (slot order of the tables) ---
unsigned OleObjectEnumFormats(void* object, unsigned previous);
void* OleObjectQueryProtocol(void* object, const char* protocol);
platform::OLESTATUS OleObjectDoVerb(void* object, int verb, bool show, bool takeFocus);
platform::OLESTATUS OleObjectGetData(void* object, unsigned format, uintptr_t* data);
platform::OLESTATUS OleObjectSetData(void* object, unsigned format, uintptr_t data);

}  // namespace krpls::app
