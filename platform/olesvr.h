// The OLE 1 server library of the window layer: a server registers its class and
// method tables; a client reaches them through the per-user socket "olesvr-CLASS" in
// the instance directory (instance_socket.h: this user's own 0700 directory, the peer's
// uid checked), one connection per client, one request per line.
//
// Requests (words split at blanks; a reply is "STATUS LENGTH\n" and LENGTH bytes):
//   OPEN path | EDIT | CREATE name  a document of the server (Open, Edit, Create) and
//                                   its object (GetObject); the start-up's registered
//                                   document when there is one is taken by OBJECT
//   OBJECT                          the object of the registered document
//   FORMAT name                     the number of a registered clipboard format
//   ENUM previous                   EnumFormats; the bytes are the next format's number
//   GETDATA format                  GetData; the bytes as ClipboardHandleBytes gives them
//   SETDATA format length           SetData with the length bytes that follow the line
//   DOVERB verb show focus          DoVerb
//   QUERY protocol                  QueryProtocol; bytes "1" for the object, "0" for NULL
//   RELEASE                         the object's, the document's Release
// Notifications of the server to the client (CallBack) are counted on the connection
// and answered with 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/win.h"

namespace krpls::platform {

using OLESTATUS = int;
inline constexpr OLESTATUS OLE_OK = 0, OLE_WAIT_FOR_RELEASE = 1, OLE_ERROR_MEMORY = 4,
                           OLE_ERROR_ABORT = 10, OLE_ERROR_FORMAT = 12, OLE_ERROR_PALETTE = 23,
                           OLE_ERROR_TEMPLATE = 30, OLE_ERROR_NEW = 31, OLE_ERROR_EDIT = 32,
                           OLE_ERROR_OPEN = 33, OLE_ERROR_COMMAND = 38, OLE_ERROR_DOVERB = 40,
                           OLE_ERROR_HANDLE = 41, OLE_ERROR_GENERIC = 2;
inline constexpr int OLE_CHANGED = 0, OLE_SAVED = 1, OLE_CLOSED = 2;
inline constexpr int OLE_SERVER_MULTI = 1;

using LHSERVER = uint32_t;
using LHSERVERDOC = uint32_t;

struct OLECLIENT;
using OleClientCallback = int (*)(OLECLIENT* client, int notification, void* object);
struct OLECLIENT {
  OleClientCallback callBack;
  void* data;  // the connection
};

struct OleServerMethods {
  OLESTATUS (*open)(void* server, LHSERVERDOC doc, const char* name, void** document);
  OLESTATUS (*create)
  (void* server, LHSERVERDOC doc, const char* className, const char* name, void** document);
  OLESTATUS (*createFromTemplate)
  (void* server, LHSERVERDOC doc, const char* className, const char* name, const char* templateName,
   void** document);
  OLESTATUS (*edit)
  (void* server, LHSERVERDOC doc, const char* className, const char* name, void** document);
  OLESTATUS (*exit)(void* server);
  OLESTATUS (*release)(void* server);
  OLESTATUS (*execute)(void* server, HGLOBAL commands);
};
struct OleDocMethods {
  OLESTATUS (*save)(void* document);
  OLESTATUS (*close)(void* document);
  OLESTATUS (*setHostNames)(void* document, const char* client, const char* object);
  OLESTATUS (*setDocDimensions)(void* document, const RECT* bounds);
  OLESTATUS (*getObject)(void* document, const char* item, void** object, OLECLIENT* client);
  OLESTATUS (*release)(void* document);
  OLESTATUS (*setColorScheme)(void* document, const void* palette);
  OLESTATUS (*execute)(void* document, HGLOBAL commands);
};
struct OleObjectMethods {
  void* (*queryProtocol)(void* object, const char* protocol);
  OLESTATUS (*release)(void* object);
  OLESTATUS (*show)(void* object, bool takeFocus);
  OLESTATUS (*doVerb)(void* object, int verb, bool show, bool takeFocus);
  OLESTATUS (*getData)(void* object, unsigned format, uintptr_t* data);
  OLESTATUS (*setData)(void* object, unsigned format, uintptr_t data);
  OLESTATUS (*setTargetDevice)(void* object, HGLOBAL device);
  OLESTATUS (*setBounds)(void* object, const RECT* bounds);
  unsigned (*enumFormats)(void* object, unsigned previous);
  OLESTATUS (*setColorScheme)(void* object, const void* palette);
};
// What a server's object record must start with: its method table.
struct OleObjectHead {
  const OleObjectMethods* methods;
};

// Registers the class: its socket listens from now on. OLE_ERROR_GENERIC when the
// socket cannot be made (the server then runs without clients).
OLESTATUS OleRegisterServer(const char* className, const OleServerMethods* methods, void* server,
                            LHSERVER* handle, HINSTANCE instance, int usage);
// OLE_WAIT_FOR_RELEASE while clients are connected (their connections are closed and the
// server's Release is called from the next ServeOleClients), else OLE_OK.
OLESTATUS OleRevokeServer(LHSERVER handle);
OLESTATUS OleRegisterServerDoc(LHSERVER server, const char* name, const OleDocMethods* methods,
                               void* document, LHSERVERDOC* handle);
OLESTATUS OleRevokeServerDoc(LHSERVERDOC handle);
// Tells the clients of the document that it was saved (OLE_SAVED).
OLESTATUS OleSavedServerDoc(LHSERVERDOC handle);
OLESTATUS OleRevokeObject(OLECLIENT* client);

// Runs the waiting requests of every connected client (the frame's loop calls it). A
// request waits at most a moment for its bytes.
void ServeOleClients();
// The socket's path for a class.
[[nodiscard]] std::string OleServerSocketPath(const char* className);

}  // namespace krpls::platform
