// The OLE 1 server (ole_server.h).
#include "app/ole_server.h"

#include <cstring>
#include <memory>

#include "app/clipboard.h"
#include "app/frame_files.h"
#include "app/progress.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "platform/registry.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::app {

using namespace krpls::platform;
using view::Frame;
using view::GetAppState;

namespace {

// Answers the OLE library's callbacks and keeps one chain of records: the server record owns a
// document record, which owns an object record that holds the client. InitOleServer builds the
// chain and registers it; the library then calls in through three method tables, for server,
// document and object. Picture data does not live in these records: exports read the active engine
// document, and the kDocumentOle flag marks a document as the client's object. Change notices
// travel back through the stored client. RevokeOleServer belongs at the end, because it frees the
// whole chain.
constexpr uint16_t kStrCreatingImage = 11060;
constexpr uint16_t kCmdOpen = 100;
// Has to stay equal to the last part of the protocol key written by WriteOleRegistration;
// otherwise clients would find a protocol in the registry that OleObjectQueryProtocol then denies.
constexpr char kProtocol[] = "StdFileEditing";

// Owns the document record and, through it, the object record. It is null before a successful
// InitOleServer and after FreeServer, so code outside the server callbacks tests it first.
OleServerRecord* serverRecord = nullptr;

void RestoreOrActivateFrame() {
  HWND frame = Frame().frameWindow;
  if (!IsWindow(frame)) return;
  if (IsIconic(frame)) {
    ShowWindow(frame, SW_RESTORE);
  } else {
    SetActiveWindow(frame);
  }
}

// --- Object methods ---

OLESTATUS ObjectRelease(void* object) {
  // The record is not deleted here, because the document record still points to it and frees it
  // later. Clearing the client is what disconnects it: NotifyOleClient then returns 0 and
  // OleDocumentHasClient turns false.
  auto* record = static_cast<OleObjectRecord*>(object);
  record->count = 1;
  record->client = nullptr;
  return OLE_OK;
}

OLESTATUS ObjectShow(void*, bool takeFocus) {
  // Restoring or activating the window sends messages whose handlers run before the call returns.
  // While insideShow is set, SetOleObjectChanged ignores changes reported from them, so merely
  // showing the object does not tell the client that it changed.
  GetOleServerState().insideShow = 1;
  RestoreOrActivateFrame();
  GetOleServerState().insideShow = 0;
  if (takeFocus && IsWindow(Frame().frameWindow)) SetFocus(Frame().frameWindow);
  return OLE_OK;
}

OLESTATUS ObjectSetTargetDevice(void*, HGLOBAL device) {
  // The handle passes to the server with this call, so it is freed although the device itself is
  // not used.
  if (device != HGLOBAL{}) (void)GlobalFree(device);
  return OLE_OK;
}
OLESTATUS ObjectSetBounds(void*, const RECT*) {
  return OLE_OK;
}
OLESTATUS ObjectSetColorScheme(void*, const void*) {
  return OLE_ERROR_PALETTE;
}

// Filled by position, so the entries must keep the member order of OleObjectMethods.
const OleObjectMethods kObjectMethods = {
    OleObjectQueryProtocol, ObjectRelease,    ObjectShow,
    OleObjectDoVerb,        OleObjectGetData, OleObjectSetData,
    ObjectSetTargetDevice,  ObjectSetBounds,  OleObjectEnumFormats,
    ObjectSetColorScheme,
};

// --- Document methods ---

OleDocRecord* NewOleDocRecord(LHSERVERDOC handle);

// Frees the document record together with its object record. Null is accepted, which lets callers
// pass serverRecord->document without a test. A zero handle means the library does not know the
// document, and the revoke is skipped.
void FreeDocRecord(OleDocRecord* doc) {
  if (!doc) return;
  // Nobody may reach the record through the library any more.
  if (doc->handle) (void)OleRevokeServerDoc(doc->handle);
  delete doc->object;
  delete doc;
}

// The active document, when it is the server's object, loses that and is closed.
void CloseEmbeddedDocument() {
  engine::Document* doc = engine::GetActiveDocument();
  if (doc && engine::TestDocumentFlags(doc, kDocumentOle)) {
    // The flag goes before the close command is posted, so when the command runs the document no
    // longer counts as the client's object. Posting instead of sending lets the current library
    // callback return first.
    engine::ClearDocumentFlags(doc, kDocumentOle);
    PostMessage(Frame().frameWindow, WM_COMMAND, kCmdClose, 0);
  }
}

OLESTATUS DocSave(void*) {
  return OLE_OK;
}
OLESTATUS DocClose(void* document) {
  return OleRevokeServerDoc(static_cast<OleDocRecord*>(document)->handle);
}
OLESTATUS DocSetHostNames(void* document, const char* client, const char* object) {
  auto* doc = static_cast<OleDocRecord*>(document);
  // Object "Picture1" and client "Report" give "Picture1 in Report". Null names count as empty
  // text.
  const std::string title = std::string(object ? object : "") + " in " + (client ? client : "");
  view::ViewList* views = view::GetViewList();
  for (int i = 0; views && i < views->count; ++i) {
    view::View* v = views->order[i];
    // A view that already carries this title is only brought to the front; the method then returns
    // before any title or stored name changes.
    if (v && view::GetTitleWithoutZoom(v) == title && IsWindow(v->windowHandle)) {
      SendMessage(Frame().mdiClientWindow, WM_MDIACTIVATE,
                  static_cast<WPARAM>(static_cast<uint32_t>(v->windowHandle)), 0);
      return OLE_OK;
    }
  }
  // No view has the title yet, so the active one takes it. The zoom suffix is added here because
  // the search above compares titles with the zoom removed.
  if (view::View* v = view::GetActiveView())
    (void)view::SetViewTitle(v, (title + " (100%)").c_str());
  // The stored names are cut to 79 and 127 characters; the window title above uses the full text.
  doc->objectName = std::string(object ? object : "").substr(0, 79);
  doc->clientName = std::string(client ? client : "").substr(0, 127);
  return OLE_OK;
}
OLESTATUS DocSetDocDimensions(void*, const RECT*) {
  return OLE_OK;
}
OLESTATUS DocGetObject(void* document, const char*, void** object, OLECLIENT* client) {
  auto* doc = static_cast<OleDocRecord*>(document);
  // The head with the method table comes first in the record, since the library reaches the
  // methods through the start of the object it is given. The count starts at 1.
  auto* record = new (std::nothrow) OleObjectRecord{OleObjectHead{&kObjectMethods}, 1, client};
  if (!record) return OLE_ERROR_MEMORY;
  // The old object record is deleted only after the new one exists, so a failed allocation leaves
  // the document as it was. A document holds one object record at a time.
  delete doc->object;
  doc->object = record;
  *object = record;
  return OLE_OK;
}
OLESTATUS DocRelease(void* document) {
  auto* doc = static_cast<OleDocRecord*>(document);
  // Empties the record but does not delete it: the server record still owns it, and FreeDocRecord
  // removes it later. With the object gone, OleDocumentHasClient reports false from here on.
  doc->objectName.clear();
  doc->clientName.clear();
  delete doc->object;
  doc->object = nullptr;
  doc->count = 0;
  CloseEmbeddedDocument();
  return OLE_OK;
}
OLESTATUS DocSetColorScheme(void*, const void*) {
  return OLE_ERROR_PALETTE;
}
OLESTATUS DocExecute(void*, HGLOBAL) {
  return OLE_ERROR_COMMAND;
}

// Filled by position. DocSave, DocClose and DocRelease share one signature, so swapping them would
// still compile and only show up as wrong behaviour at run time.
const OleDocMethods kDocMethods = {DocSave,      DocClose,   DocSetHostNames,   DocSetDocDimensions,
                                   DocGetObject, DocRelease, DocSetColorScheme, DocExecute};

OleDocRecord* NewOleDocRecord(LHSERVERDOC handle) {
  // A handle of 0 marks a record that is not registered with the library; InitOleServer starts
  // with such a record. The caller has to test for null, as the allocation does not throw.
  auto* doc = new (std::nothrow) OleDocRecord{&kDocMethods, handle, 1, {}, {}, nullptr};
  return doc;
}

// A new document record becomes the server's.
OleDocRecord* TakeNewDocument(LHSERVERDOC handle, void** out) {
  OleDocRecord* doc = NewOleDocRecord(handle);
  if (!doc) return nullptr;
  // The server keeps a single document. Freeing the previous record also revokes its handle, and
  // this happens only once the new record has been allocated.
  if (serverRecord) {
    FreeDocRecord(serverRecord->document);
    serverRecord->document = doc;
  }
  *out = doc;
  return doc;
}

// --- Server methods ---

OLESTATUS ServerOpen(void*, LHSERVERDOC handle, const char* name, void** document) {
  if (!TakeNewDocument(handle, document)) return OLE_ERROR_OPEN;
  RestoreOrActivateFrame();
  view::AppState* app = GetAppState();
  const std::string path = name ? name : "";
  if (app) app->sourcePath = path;
  engine::Document* doc = nullptr;
  view::ViewList* views = view::GetViewList();
  // A file that is already open is reused: its view is activated and its document becomes the
  // object, so the same path is not loaded twice. Paths are compared without regard to case.
  for (int i = 0; views && i < views->count; ++i) {
    view::View* v = views->order[i];
    if (v && v->document &&
        core::StrCmpNoCase(engine::GetDocumentPath(v->document), path.c_str()) == 0) {
      doc = v->document;
      SendMessage(Frame().mdiClientWindow, WM_MDIACTIVATE,
                  static_cast<WPARAM>(static_cast<uint32_t>(v->windowHandle)), 0);
      break;
    }
  }
  if (!doc) {
    std::string ext;
    // Takes at most four characters after the last dot: "photo.tiff" gives "tiff" and "photo.kmx"
    // gives "kmx". A path without a dot leaves the extension empty.
    if (size_t dot = path.rfind('.'); dot != std::string::npos) ext = path.substr(dot + 1, 4);
    if (engine::OpenDocumentFile(&doc, path.c_str(), ext.c_str(), ConversionProgressCallback) !=
        kOk) {
      (void)engine::CloseDocument(doc);
      return OLE_ERROR_OPEN;
    }
    (void)engine::AddDocumentToList(engine::GetDocumentList(), doc);
    SendMessage(Frame().frameWindow, kMsgShowDocument, 0, reinterpret_cast<LPARAM>(doc));
  }
  engine::SetDocumentFlags(doc, kDocumentOle);
  GetOleServerState().embedded = 1;
  // The object came from an existing file, so the record changes from new to linked, the same
  // state InitOleServer sets for a link document on the command line.
  if (serverRecord) {
    serverRecord->newObject = 0;
    serverRecord->linked = 1;
  }
  (void)SetOleObjectChanged(0);
  return OLE_OK;
}

OLESTATUS ServerCreate(void*, LHSERVERDOC handle, const char*, const char*, void** document) {
  if (!TakeNewDocument(handle, document)) return OLE_ERROR_NEW;
  GetOleServerState().embedded = 1;
  RestoreOrActivateFrame();
  view::AppState* app = GetAppState();
  // Cleared so that the test after the Open command can tell a fresh choice from a path left by an
  // earlier one.
  if (app) app->sourcePath.clear();
  // SendMessage returns only after the command has been handled, so the path and the active
  // document can be examined right below.
  SendMessage(Frame().frameWindow, WM_COMMAND, kCmdOpen, 0);
  engine::Document* doc = engine::GetActiveDocument();
  if (app && !app->sourcePath.empty() && doc) {
    static_cast<OleDocRecord*>(*document)->objectName = app->sourcePath;
    engine::SetDocumentFlags(doc, kDocumentOle);
    // Marks the view as modified although nothing was edited, since the client has not yet
    // received the new object.
    if (view::View* v = view::GetActiveView()) v->flags[0] |= view::kViewModified;
    return OLE_OK;
  }
  // No path or no document came out of the Open command, so the embedded flag set above is taken
  // back before the client is told of the failure.
  GetOleServerState().embedded = 0;
  return OLE_ERROR_NEW;
}

// Only a document record is made; no template is opened and the frame is not touched.
OLESTATUS ServerCreateFromTemplate(void*, LHSERVERDOC handle, const char*, const char*, const char*,
                                   void** document) {
  return TakeNewDocument(handle, document) ? OLE_OK : OLE_ERROR_TEMPLATE;
}

// Only prepares the record. The picture to edit arrives in a later call, through OleObjectSetData,
// and the window comes up when the client runs the verb.
OLESTATUS ServerEdit(void*, LHSERVERDOC handle, const char*, const char*, void** document) {
  return TakeNewDocument(handle, document) ? OLE_OK : OLE_ERROR_EDIT;
}

OLESTATUS ServerExit(void* server) {
  auto* record = static_cast<OleServerRecord*>(server);
  HWND frame = Frame().frameWindow;
  if (IsWindow(frame)) ShowWindow(frame, SW_HIDE);
  record->released = 0;
  // The handle is zeroed before the frame is destroyed, so a RevokeOleServer call reached during
  // shutdown sees that the server is already revoked and just frees the records.
  if (record->handle) {
    (void)OleRevokeServer(record->handle);
    record->handle = 0;
  }
  if (IsWindow(frame)) DestroyWindow(frame);
  return OLE_OK;
}

OLESTATUS ServerRelease(void* server) {
  auto* record = static_cast<OleServerRecord*>(server);
  // Ends the waiting loop in RevokeOleServer.
  record->released = 1;
  HWND frame = Frame().frameWindow;
  if (IsWindow(frame) && !IsWindowVisible(frame) && record->handle) {
    // A server started only for a client ends with it.
    PostMessage(frame, WM_CLOSE, 0, 0);
    return OLE_OK;
  }
  // RevokeOleServer zeroes the handle before it revokes, so a Release that arrives during its wait
  // lands here. The document pointer is set to null because FreeServer passes it to FreeDocRecord
  // again afterwards.
  if (!record->handle) {
    FreeDocRecord(record->document);
    record->document = nullptr;
    CloseEmbeddedDocument();
  }
  return OLE_OK;
}

OLESTATUS ServerExecute(void*, HGLOBAL) {
  return OLE_ERROR_COMMAND;
}

// Filled by position. ServerCreate and ServerEdit share a signature, as do ServerExit and
// ServerRelease, so the compiler would not notice a swap.
const OleServerMethods kServerMethods = {ServerOpen,   ServerCreate, ServerCreateFromTemplate,
                                         ServerEdit,   ServerExit,   ServerRelease,
                                         ServerExecute};

void FreeServer() {
  if (!serverRecord) return;
  FreeDocRecord(serverRecord->document);
  delete serverRecord;
  serverRecord = nullptr;
}

// The picture in a format, from the active document, as a handle the caller owns.
OLESTATUS ExportActiveDocument(engine::Document* doc, unsigned format, uintptr_t* data) {
  // Both CF_DIB and CF_BITMAP are exported as a BMP file first and converted below; the caller has
  // already turned away other formats.
  const char* tag = format == NativeClipboardFormat() ? "KMX"
                    : format == CF_METAFILEPICT       ? "WMF"
                                                      : "BMP";
  core::TagList* settings = Frame().settingsTags;
  core::TagList* tags = core::CreateTagList();
  if (!tags) return OLE_ERROR_MEMORY;
  // The temporary list hangs below the frame's settings and must be destroyed before returning,
  // whether or not the export succeeds.
  tags->parent = settings;
  const core::TagList* from = settings;
  // Options of the active view win over the general settings, but only if that view shows the
  // document being exported; another picture's options must not leak in.
  if (view::View* v = view::GetActiveView();
      v && v->document == doc && v->destination && v->destination->tags)
    from = v->destination->tags;
  if (from) {
    // The source format comes from the image header's tag, or from the document's code when there
    // is no header or its tag is empty.
    std::string source = doc->srcHeader && doc->srcHeader->tag[0] ? doc->srcHeader->tag : doc->code;
    (void)core::CopyTagsForFormat(from, tags, source.c_str(), tag, "~~~");
  }
  if (format == CF_METAFILEPICT) (void)core::SetTag(tags, "WMFFLAV", "VENTURA");
  if (format == CF_DIB || format == CF_BITMAP) (void)core::SetTag(tags, "BMPFLAV", "WIN3");
  std::vector<uint8_t> bytes;
  Result r = ExportDocumentToBytes(doc, tag, tags, &bytes);
  (void)core::DestroyTagList(tags);
  if (r != kOk) return OLE_ERROR_MEMORY;
  if (format == NativeClipboardFormat()) {
    *data = static_cast<uint32_t>(GlobalFromBytes(bytes.data(), bytes.size()));
  } else if (format == CF_METAFILEPICT) {
    // With MM_ANISOTROPIC the extents give the suggested picture size in hundredths of a
    // millimetre, so a client can lay it out without reading the metafile. What the client
    // receives is a handle to this structure, which in turn holds the metafile handle.
    METAFILEPICT pict{MM_ANISOTROPIC, 0, 0, MetaFileFromBytes(bytes.data(), bytes.size())};
    if (pict.hMF == HMETAFILE{}) return OLE_ERROR_MEMORY;
    GetImageExtentHimetric(doc->srcHeader, &pict.xExt, &pict.yExt);
    *data = static_cast<uint32_t>(GlobalFromBytes(&pict, sizeof pict));
  } else {
    HGLOBAL dib{};
    // Filled from the BMP's colour table; zero entries mean the picture needs no palette for the
    // conversion to a bitmap.
    auto palette = std::make_unique<LOGPALETTE>();
    if (PackedDibFromBmpFile(bytes, &dib, palette.get()) != kOk) return OLE_ERROR_MEMORY;
    if (format == CF_DIB) {
      *data = static_cast<uint32_t>(dib);
    } else {
      HPALETTE screen = palette->palNumEntries ? CreatePalette(palette.get()) : HPALETTE{};
      *data = static_cast<uint32_t>(PackedDibToBitmap(dib, screen));
      // For CF_BITMAP the palette and the packed DIB are only intermediates and are released here;
      // for CF_DIB the DIB itself goes to the caller.
      if (screen != HPALETTE{}) DeleteObject(screen);
      (void)GlobalFree(dib);
    }
  }
  return *data ? OLE_OK : OLE_ERROR_MEMORY;
}

}  // namespace

bool IsEmbeddingSwitch(const std::string& word) {
  // Skips the first character, so "-Embedding" is compared as "Embedding", while a bare
  // "embedding" becomes "mbedding" and fails. The size test keeps the skip inside the string.
  return word.size() > 1 && core::StrCmpNoCase(word.c_str() + 1, "embedding") == 0;
}

OleServerRecord* GetOleServerRecord() {
  return serverRecord;
}

void WriteOleRegistration(const std::string& modulePath) {
  const std::string item(resources::LoadString(kStrImageItem));
  const struct {
    const char* key;
    std::string value;
  } entries[] = {
      {"KRPLS", item},
      {"KRPLS\\shell\\open\\command", modulePath + " %1"},
      {"KRPLS\\shell\\print\\command", modulePath + " %1 PRN"},
  };
  // A key that cannot be created is skipped and the rest are still tried, so a user without write
  // access can start the program anyway.
  for (const auto& e : entries) {
    HKEY key{};
    if (RegCreateKey(HKEY_CLASSES_ROOT, e.key, &key) != ERROR_SUCCESS) continue;
    (void)RegSetValue(key, nullptr, REG_SZ, e.value.c_str());
    (void)RegCloseKey(key);
  }
  // RegSetValue creates the named subkeys below this key. The request formats have to match what
  // OleObjectGetData can deliver, and verb 0 is the one OleObjectDoVerb accepts.
  HKEY protocol{};
  if (RegCreateKey(HKEY_CLASSES_ROOT, "KRPLS\\protocol\\StdFileEditing", &protocol) !=
      ERROR_SUCCESS)
    return;
  (void)RegSetValue(protocol, "RequestDataFormats", REG_SZ,
                    "Native, CF_METAFILEPICT, CF_DIB, CF_BITMAP");
  (void)RegSetValue(protocol, "SetDataFormats", REG_SZ, "Native");
  (void)RegSetValue(protocol, "verb\\0", REG_SZ, "Edit");
  (void)RegSetValue(protocol, "server", REG_SZ, modulePath.c_str());
  (void)RegCloseKey(protocol);
}

int InitOleServer(HINSTANCE instance, std::vector<std::string>* args, int showCommand) {
  WriteOleRegistration(Frame().modulePath.empty() ? "krpls" : Frame().modulePath);
  // Drops the records of an earlier call before the state is reset, so the function starts from
  // nothing.
  FreeServer();
  GetOleServerState() = OleServerState{};
  GetOleServerState().instance = instance;
  GetOleServerState().showCommand = showCommand;
  // Joined before the switch is removed, so the stored command line keeps every argument.
  for (size_t i = 0; i < args->size(); ++i)
    GetOleServerState().commandLine += (i ? " " : "") + (*args)[i];
  // The switch and its document leave the vector: the command line would read "-Embedding"
  // as a settings file and "/Embedding" as a source.
  if (args->size() > 1 && IsEmbeddingSwitch((*args)[1])) {
    GetOleServerState().embedded = 1;
    if (args->size() >= 3) GetOleServerState().linkDocument = (*args)[2];
    // For {"krpls", "-Embedding", "a.kmx"} positions 1 and 2 go and {"krpls"} remains; with the
    // switch alone only position 1 goes. Position 0, the program, stays.
    args->erase(args->begin() + 1, args->begin() + (args->size() >= 3 ? 3 : 2));
  }
  GetOleServerState().classFormat = RegisterClipboardFormat(kOleClassName);
  if (!GetOleServerState().classFormat || !NativeClipboardFormat() || !OwnerLinkClipboardFormat() ||
      !ObjectLinkClipboardFormat())
    return 0;
  serverRecord = new (std::nothrow) OleServerRecord{&kServerMethods, 0, 1, 0, 0, 0, nullptr};
  if (!serverRecord) return 0;
  // 0 equals SW_HIDE: a server started for a client records a hidden window instead of the
  // caller's show command.
  serverRecord->showCommand = int16_t(GetOleServerState().embedded ? 0 : showCommand);
  if (GetOleServerState().linkDocument.empty()) {
    serverRecord->newObject = 1;
  } else {
    serverRecord->linked = 1;
  }
  // The library writes the handle straight into the record, which therefore has to exist first and
  // stay at its address. OLE_SERVER_MULTI means one program instance per document, in line with
  // the single document record.
  if (OleRegisterServer(kOleClassName, &kServerMethods, serverRecord, &serverRecord->handle,
                        instance, OLE_SERVER_MULTI) != OLE_OK) {
    FreeServer();
    return 0;
  }
  serverRecord->document = NewOleDocRecord(0);
  if (!serverRecord->document) {
    (void)OleRevokeServer(serverRecord->handle);
    FreeServer();
    return 0;
  }
  if (!GetOleServerState().linkDocument.empty()) {
    // Only a link document is registered here. For a new object the handle stays 0 until a server
    // method such as ServerCreate replaces the record with one that carries the library's handle.
    if (OleRegisterServerDoc(serverRecord->handle, GetOleServerState().linkDocument.c_str(),
                             &kDocMethods, serverRecord->document,
                             &serverRecord->document->handle) != OLE_OK) {
      (void)OleRevokeServer(serverRecord->handle);
      FreeServer();
      return 0;
    }
  }
  return 1;
}

int RevokeOleServer() {
  if (!serverRecord) return 1;
  const LHSERVER handle = serverRecord->handle;
  // Zeroed before the revoke so that ServerRelease, if called meanwhile, cleans up the document
  // instead of posting a close to a hidden frame.
  serverRecord->handle = 0;
  int result = 1;
  if (handle) {
    OLESTATUS st = OleRevokeServer(handle);
    // Clients still hold the server. The records have to survive until ServerRelease sets
    // released, and that call can only arrive while clients are being served.
    if (st == OLE_WAIT_FOR_RELEASE) {
      serverRecord->released = 0;
      while (!serverRecord->released) ServeOleClients();
    } else {
      result = st == OLE_OK ? 1 : 0;
    }
  }
  FreeServer();
  return result;
}

void RevokeOleDocument() {
  if (!serverRecord || !serverRecord->document) return;
  OleDocRecord* doc = serverRecord->document;
  if (!doc->handle) return;  // revoked already
  (void)OleRevokeServerDoc(doc->handle);
  // Makes a second call return early and keeps FreeDocRecord from revoking the same handle again.
  doc->handle = 0;
  if (doc->object) (void)OleRevokeObject(doc->object->client);
}

int NotifyOleDocSaved(OleServerState& state) {
  OleDocRecord* doc = serverRecord ? serverRecord->document : nullptr;
  if (doc) (void)NotifyOleClient(doc->object, OLE_CHANGED);
  // The object counts as saved only if the library accepts the notice. In every other case,
  // including no document record, the changed flag is set to 1 and the result is 0.
  const bool saved = doc && OleSavedServerDoc(doc->handle) == OLE_OK;
  state.changed = saved ? 0 : 1;
  return saved ? 1 : 0;
}

int16_t SetOleObjectChanged(int16_t flag) {
  const int16_t previous = GetOleServerState().changed;
  // While the frame is hidden or being shown by ObjectShow, the flag stays as it is and no notice
  // goes out.
  if (!IsWindowVisible(Frame().frameWindow) || GetOleServerState().insideShow)
    return GetOleServerState().changed;
  GetOleServerState().changed = flag;
  if (flag && serverRecord && serverRecord->document)
    (void)NotifyOleClient(serverRecord->document->object, OLE_CHANGED);
  return previous;
}

int NotifyOleClient(OleObjectRecord* object, int notification) {
  if (!object || !object->client || !object->client->callBack) return 0;
  return object->client->callBack(object->client, notification, object);
}

void PumpMessagesUntil(int16_t* flag) {
  *flag = 0;
  MSG msg{};
  while (!*flag) {
    // An empty queue does not block the loop: it serves the OLE clients and tests the flag again,
    // so a flag set by either path ends the wait.
    if (!PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
      ServeOleClients();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

bool OleDocumentHasClient() {
  engine::Document* doc = engine::GetActiveDocument();
  return doc && engine::TestDocumentFlags(doc, kDocumentOle) && serverRecord &&
         serverRecord->document && serverRecord->document->object &&
         serverRecord->document->object->client;
}

void OpenOleLinkDocument(HWND frame) {
  view::AppState* app = GetAppState();
  if (!app || GetOleServerState().linkDocument.empty()) return;
  // The path is filled in beforehand, then split and rebuilt, so the Open command below works from
  // the link document's path.
  app->pathPreset = 1;
  app->sourcePath = GetOleServerState().linkDocument;
  view::SplitSourcePath(*app);
  view::BuildSourcePath(*app, Frame().settingsTags);
  GetOleServerState().openingLinkDocument = 1;
  // The old value is kept and put back rather than cleared, because the caller may already be in a
  // busy section.
  const int16_t wasBusy = app->pumpBusy;
  app->pumpBusy = 1;
  SendMessage(frame, WM_COMMAND, kCmdOpen, 0);
  app->pumpBusy = wasBusy;
  GetOleServerState().openingLinkDocument = 0;
  if (engine::Document* doc = engine::GetActiveDocument())
    engine::SetDocumentFlags(doc, kDocumentOle);
}

// --- Object methods ---

unsigned OleObjectEnumFormats(void*, unsigned previous) {
  // The library passes back the last answer to get the next one: 0 gives Native, then OwnerLink,
  // metafile, DIB, bitmap, ObjectLink and finally 0. An unknown format also gives 0 and ends the
  // enumeration.
  const unsigned native = NativeClipboardFormat();
  if (previous == 0) return native;
  if (previous == native) return OwnerLinkClipboardFormat();
  if (previous == OwnerLinkClipboardFormat()) return CF_METAFILEPICT;
  if (previous == CF_METAFILEPICT) return CF_DIB;
  if (previous == CF_DIB) return CF_BITMAP;
  if (previous == CF_BITMAP) return ObjectLinkClipboardFormat();
  return 0;
}

void* OleObjectQueryProtocol(void* object, const char* protocol) {
  return protocol && core::StrCmpNoCase(protocol, kProtocol) == 0 ? object : nullptr;
}

OLESTATUS OleObjectDoVerb(void* object, int verb, bool show, bool takeFocus) {
  if (verb != 0) return OLE_ERROR_DOVERB;
  // Without show the verb succeeds and leaves the window alone.
  if (show) return ObjectShow(object, takeFocus);
  return OLE_OK;
}

OLESTATUS OleObjectGetData(void*, unsigned format, uintptr_t* data) {
  *data = 0;
  // Link data names the class rather than the picture, so these two formats are answered even with
  // no active document.
  if (format == OwnerLinkClipboardFormat() || format == ObjectLinkClipboardFormat()) {
    *data = static_cast<uint32_t>(MakeOleLinkData(kOleClassName, "", ""));
    return *data ? OLE_OK : OLE_ERROR_MEMORY;
  }
  if (format != NativeClipboardFormat() && format != CF_METAFILEPICT && format != CF_DIB &&
      format != CF_BITMAP)
    return OLE_ERROR_MEMORY;
  engine::Document* doc = engine::GetActiveDocument();
  if (!doc) return OLE_ERROR_MEMORY;
  view::AppState* app = GetAppState();
  const int16_t wasBusy = app ? app->pumpBusy : 0;
  if (app) app->pumpBusy = 1;
  // Whichever document is active at the time of the request becomes the client's object.
  engine::SetDocumentFlags(doc, kDocumentOle);
  const OLESTATUS st = ExportActiveDocument(doc, format, data);
  // Restored on success and failure alike, as the status is returned only afterwards.
  if (app) app->pumpBusy = wasBusy;
  return st;
}

OLESTATUS OleObjectSetData(void*, unsigned format, uintptr_t data) {
  // Maps the clipboard format to the file format code used to read the bytes; null means that the
  // format is not accepted.
  const char* code = format == CF_TEXT                         ? "TXT"
                     : format == CF_BITMAP || format == CF_DIB ? "BMP"
                     : format == CF_METAFILEPICT               ? "WMF"
                     : format == CF_TIFF                       ? "TIF"
                     : format == NativeClipboardFormat()       ? "KMX"
                                                               : nullptr;
  if (!code) return OLE_ERROR_FORMAT;
  std::vector<uint8_t> bytes = ClipboardHandleBytes(format, data);
  if (bytes.empty()) return OLE_ERROR_MEMORY;
  if (format == CF_DIB || format == CF_BITMAP) {
    // A packed DIB reads as a BMP file with its file header in front.
    std::vector<uint8_t> file;
    if (!BmpFileOfPackedDib(bytes, &file)) return OLE_ERROR_MEMORY;
    bytes.swap(file);
  }
  if (IsWindow(Frame().frameWindow) && IsIconic(Frame().frameWindow))
    ShowWindow(Frame().frameWindow, SW_RESTORE);
  engine::Document* doc = nullptr;
  Result r = OpenDocumentFromBytes(bytes, code, &doc);
  if (r != kOk) {
    (void)view::ShowErrorCode(r, kStrCreatingImage);
    return OLE_ERROR_ABORT;
  }
  // The old path is freed only after the replacement block has been allocated, so on failure the
  // document keeps a valid pointer.
  if (char* empty = static_cast<char*>(core::MemAlloc(1))) {
    (void)core::MemFree(doc->path);
    doc->path = empty;
  }
  (void)engine::AddDocumentToList(engine::GetDocumentList(), doc);
  // The document is already in the list when the frame is asked to show it. The changed flag is
  // reset after the display, and the data just received is not reported back to the client as a
  // change.
  SendMessage(Frame().frameWindow, kMsgShowDocument, 0, reinterpret_cast<LPARAM>(doc));
  (void)SetOleObjectChanged(0);
  engine::SetDocumentFlags(doc, kDocumentOle);
  return OLE_OK;
}

}  // namespace krpls::app
