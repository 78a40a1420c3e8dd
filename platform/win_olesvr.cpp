// The OLE 1 server library over a per-user socket (olesvr.h).
#include "platform/olesvr.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "platform/instance_socket.h"
#include "platform/socket_requests.h"

namespace krpls::platform {

namespace {

// The most bytes one SETDATA request may announce: 64 << 20 is 67,108,864. A larger count ends the
// connection before any of the data is read.
constexpr uint32_t kMaxDataBytes = 64u << 20;

struct Connection {
  RequestConnection io;
  OLECLIENT client{};
  void* document = nullptr;
  LHSERVERDOC documentHandle = 0;
  const OleDocMethods* docMethods = nullptr;
  void* object = nullptr;
  int notifications = 0;
};

struct RegisteredDoc {
  LHSERVER server = 0;
  std::string name;
  const OleDocMethods* methods = nullptr;
  void* document = nullptr;
};

struct Server {
  std::string className;
  const OleServerMethods* methods = nullptr;
  void* record = nullptr;
  InstanceClaim claim;
  std::string directory;
  std::vector<std::unique_ptr<Connection>> connections;
  bool revoked = false;
  // Set when a server is revoked while it still had connections. The next ServeOleClients pass
  // then calls the server's release method and erases the record.
  bool releaseDue = false;
};

struct OleLibrary {
  std::map<LHSERVER, std::unique_ptr<Server>> servers;
  std::map<LHSERVERDOC, RegisteredDoc> documents;
  // Servers and documents draw from this one counter, so a number handed to one is not handed to
  // the other. It starts at 1 because 0 stands for no handle.
  uint32_t next = 1;
};

OleLibrary& Lib() {
  static OleLibrary lib;
  return lib;
}

int ClientCallBack(OLECLIENT* client, int, void*) {
  if (auto* c = static_cast<Connection*>(client ? client->data : nullptr)) ++c->notifications;
  return 1;
}

// Setting fd to -1 makes a second call harmless and marks the record for the sweep at the end of
// the ServeOleClients loop.
void CloseConnection(Connection& c) {
  if (c.io.fd >= 0) ::close(c.io.fd);
  c.io.fd = -1;
}

bool Reply(Connection& c, OLESTATUS status, const std::vector<uint8_t>& bytes) {
  return WriteReply(c.io, status, bytes);
}

std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Works only because every object a server hands out begins with an OleObjectHead, whose methods
// pointer is read here.
const OleObjectMethods* ObjectMethods(void* object) {
  return object ? static_cast<OleObjectHead*>(object)->methods : nullptr;
}

// An object already held is left in place. The status of getObject is dropped, so callers learn of
// a failure only from c.object still being null.
void TakeObject(Connection& c) {
  if (c.docMethods && c.docMethods->getObject && c.document && !c.object)
    (void)c.docMethods->getObject(c.document, "", &c.object, &c.client);
}

// One request; false ends the connection.
bool Serve(Server& s, Connection& c) {
  // A request is one text line, the verb first and its arguments after it; SETDATA is followed by
  // raw bytes as well. Each path either answers with one Reply or returns false without one.
  std::string line;
  if (!ReadRequestLine(c.io, &line)) return false;
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  const OleObjectMethods* object = ObjectMethods(c.object);
  if (verb == "OPEN" || verb == "EDIT" || verb == "CREATE") {
    std::string name;
    // The name is the rest of the line, so spaces inside it survive: "OPEN my file.txt" yields "my
    // file.txt".
    std::getline(words >> std::ws, name);
    // The handle is drawn before the call because the server's method receives it. A failed open
    // simply uses up a number.
    const LHSERVERDOC handle = Lib().next++;
    void* document = nullptr;
    OLESTATUS st = OLE_ERROR_GENERIC;
    if (verb == "OPEN" && s.methods->open)
      st = s.methods->open(s.record, handle, name.c_str(), &document);
    if (verb == "EDIT" && s.methods->edit)
      st = s.methods->edit(s.record, handle, s.className.c_str(), name.c_str(), &document);
    if (verb == "CREATE" && s.methods->create)
      st = s.methods->create(s.record, handle, s.className.c_str(), name.c_str(), &document);
    if (st == OLE_OK && document) {
      // The server's document table is the first member of its document record.
      c.document = document;
      c.documentHandle = handle;
      c.docMethods = *static_cast<const OleDocMethods**>(document);
      TakeObject(c);
    }
    return Reply(c, st, {});
  }
  if (verb == "OBJECT") {
    OLESTATUS st = OLE_ERROR_HANDLE;
    // The map is ordered by handle, so this takes the document with the lowest one and stops. With
    // none registered, the reply stays OLE_ERROR_HANDLE.
    for (auto& [handle, doc] : Lib().documents) {
      c.document = doc.document;
      c.documentHandle = handle;
      c.docMethods = doc.methods;
      TakeObject(c);
      st = c.object ? OLE_OK : OLE_ERROR_MEMORY;
      break;
    }
    return Reply(c, st, {});
  }
  if (verb == "FORMAT") {
    std::string name;
    words >> name;
    return Reply(c, OLE_OK, Text(std::to_string(RegisterClipboardFormat(name.c_str()))));
  }
  // The verbs below call through the object's table. Without an object even an unknown verb gets
  // OLE_ERROR_HANDLE, not OLE_ERROR_COMMAND.
  if (!object) return Reply(c, OLE_ERROR_HANDLE, {});
  if (verb == "ENUM") {
    unsigned previous = 0;
    words >> previous;
    return Reply(c, OLE_OK, Text(std::to_string(object->enumFormats(c.object, previous))));
  }
  if (verb == "GETDATA") {
    unsigned format = 0;
    words >> format;
    uintptr_t data = 0;
    OLESTATUS st = object->getData(c.object, format, &data);
    // The bytes are copied out before the handle is freed, and it is freed here, so getData gives
    // its handle away.
    std::vector<uint8_t> bytes = ClipboardHandleBytes(format, data);
    ClipboardHandleFree(format, data);
    return Reply(c, st, bytes);
  }
  if (verb == "SETDATA") {
    unsigned format = 0;
    size_t count = 0;
    words >> format >> count;
    // Refusing has to end the connection: the announced bytes would still be in the stream and
    // would be read as the next request line.
    if (count > kMaxDataBytes) return false;
    std::vector<uint8_t> bytes;
    if (!ReadRequestBytes(c.io, count, &bytes)) return false;
    uintptr_t data = ClipboardHandleFromBytes(format, bytes);
    if (!data && !bytes.empty())
      data = static_cast<uint32_t>(GlobalFromBytes(bytes.data(), bytes.size()));
    OLESTATUS st = object->setData(c.object, format, data);
    // Freed whatever setData returned, so the method has to copy what it wants to keep.
    ClipboardHandleFree(format, data);
    return Reply(c, st, {});
  }
  if (verb == "DOVERB") {
    int verbNumber = 0, show = 0, focus = 0;
    // Missing numbers count as 0, so "DOVERB 1" runs verb 1 with show and focus both false.
    words >> verbNumber >> show >> focus;
    return Reply(c, object->doVerb(c.object, verbNumber, show != 0, focus != 0), {});
  }
  if (verb == "QUERY") {
    std::string protocol;
    words >> protocol;
    // A pointer means nothing in the client's process, so only whether one came back is sent, as 1
    // or 0.
    void* answer = object->queryProtocol(c.object, protocol.c_str());
    return Reply(c, OLE_OK, Text(answer ? "1" : "0"));
  }
  if (verb == "RELEASE") {
    (void)object->release(c.object);
    c.object = nullptr;
    // docMethods is tested after the object's release because that call may reach
    // OleRevokeServerDoc, which clears it.
    if (c.docMethods && c.docMethods->release) (void)c.docMethods->release(c.document);
    c.document = nullptr;
    return Reply(c, OLE_OK, {});
  }
  return Reply(c, OLE_ERROR_COMMAND, {});
}

void AcceptClients(Server& s) {
  for (int fd; (fd = AcceptOwnConnection(s.claim.listener)) >= 0;) {
    auto c = std::make_unique<Connection>();
    c->io.fd = fd;
    c->client = OLECLIENT{ClientCallBack, c.get()};
    s.connections.push_back(std::move(c));
  }
}

}  // namespace

std::string OleServerSocketPath(const char* className) {
  return InstanceSocketDirectory() + "olesvr-" + (className ? className : "");
}

OLESTATUS OleRegisterServer(const char* className, const OleServerMethods* methods, void* server,
                            LHSERVER* handle, HINSTANCE, int) {
  *handle = 0;
  if (!className || !*className || !methods) return OLE_ERROR_GENERIC;
  auto s = std::make_unique<Server>();
  s->className = className;
  s->methods = methods;
  s->record = server;
  s->directory = InstanceSocketDirectory();
  s->claim = ClaimServiceSocket(s->directory, "olesvr-" + s->className);
  // Only the first claimant of the class's socket may serve it. Any other role fails here, with
  // the handle left at 0.
  if (s->claim.role != InstanceRole::kFirst) return OLE_ERROR_GENERIC;
  *handle = Lib().next++;
  Lib().servers.emplace(*handle, std::move(s));
  return OLE_OK;
}

OLESTATUS OleRevokeServer(LHSERVER handle) {
  auto it = Lib().servers.find(handle);
  if (it == Lib().servers.end()) return OLE_ERROR_HANDLE;
  Server& s = *it->second;
  std::erase_if(Lib().documents,
                [handle](const auto& entry) { return entry.second.server == handle; });
  // Noted before the list is cleared, since it decides between forgetting the server at once and
  // keeping its record for a later release call.
  const bool clients = !s.connections.empty();
  for (auto& c : s.connections) CloseConnection(*c);
  s.connections.clear();
  ReleaseServiceSocket(s.claim, s.directory, "olesvr-" + s.className);
  if (!clients) {
    Lib().servers.erase(it);
    return OLE_OK;
  }
  s.revoked = true;
  s.releaseDue = true;
  return OLE_WAIT_FOR_RELEASE;
}

OLESTATUS OleRegisterServerDoc(LHSERVER server, const char* name, const OleDocMethods* methods,
                               void* document, LHSERVERDOC* handle) {
  *handle = 0;
  if (!Lib().servers.count(server) || !methods) return OLE_ERROR_HANDLE;
  *handle = Lib().next++;
  Lib().documents[*handle] = RegisteredDoc{server, name ? name : "", methods, document};
  return OLE_OK;
}

// Clears the pointers in each connection on this document, so later object requests there get
// OLE_ERROR_HANDLE instead of reaching a document that is gone. An unknown handle is no error.
OLESTATUS OleRevokeServerDoc(LHSERVERDOC handle) {
  Lib().documents.erase(handle);
  for (auto& [id, s] : Lib().servers) {
    for (auto& c : s->connections) {
      if (c->documentHandle == handle) {
        c->document = c->object = nullptr;
        c->docMethods = nullptr;
      }
    }
  }
  return OLE_OK;
}

OLESTATUS OleSavedServerDoc(LHSERVERDOC handle) {
  // A document opened by a client's request may have no row in the table, so a connection that
  // carries the handle counts as finding it too.
  bool found = Lib().documents.count(handle) != 0;
  for (auto& [id, s] : Lib().servers) {
    for (auto& c : s->connections) {
      if (c->documentHandle == handle) {
        found = true;
        (void)c->client.callBack(&c->client, OLE_SAVED, c->object);
      }
    }
  }
  return found ? OLE_OK : OLE_ERROR_HANDLE;
}

// Only the object is forgotten. The connection keeps its document, so TakeObject can ask for a new
// object later.
OLESTATUS OleRevokeObject(OLECLIENT* client) {
  if (auto* c = static_cast<Connection*>(client ? client->data : nullptr)) c->object = nullptr;
  return OLE_OK;
}

void ServeOleClients() {
  // The handles are copied first because server methods called below may register or revoke
  // servers and so change the map. Each one is looked up again before use.
  std::vector<LHSERVER> handles;
  for (auto& [handle, s] : Lib().servers) handles.push_back(handle);
  for (LHSERVER handle : handles) {
    auto it = Lib().servers.find(handle);
    if (it == Lib().servers.end()) continue;
    Server& s = *it->second;
    if (s.releaseDue) {
      // Every client has gone: the server hears its Release and is forgotten.
      s.releaseDue = false;
      if (s.methods->release) (void)s.methods->release(s.record);
      // Erased by handle, not through the iterator: release may itself have revoked the server,
      // and erasing a missing key does nothing.
      Lib().servers.erase(handle);
      continue;
    }
    AcceptClients(s);
    for (size_t i = 0; i < s.connections.size(); ++i) {
      Connection& c = *s.connections[i];
      while (c.io.fd >= 0 && RequestWaiting(c.io)) {
        if (!Serve(s, c)) CloseConnection(c);
        // A method may have revoked the server.
        if (!Lib().servers.count(handle)) return;
      }
    }
    // Closed connections are removed only after the loop, so its index and the reference c stay
    // valid while requests run.
    std::erase_if(s.connections, [](const std::unique_ptr<Connection>& c) { return c->io.fd < 0; });
  }
}

}  // namespace krpls::platform
