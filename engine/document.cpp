#include "engine/document.h"

#include <cstring>
#include <limits>
#include <string>

#include <unistd.h>

#include "core/files.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/host_services.h"
#include "engine/plan_steps.h"
#include "engine/stage_list.h"
#include "platform/dirs.h"

namespace krpls::engine {
namespace {

// Progress sources added at open: the source stream's position, and two placeholders
// the processing plan points at its own progress values.
constexpr int16_t kStreamProgressWeight = 20;
constexpr int16_t kStreamProgressId = 0;
constexpr int16_t kPlanProgressWeight = 40;
constexpr int16_t kPlanProgressId = 5;
constexpr int16_t kStageProgressWeight = 20;
constexpr int16_t kStageProgressId = 1;

// Header state of the source stage of a raster document that nothing has read yet.
constexpr uint16_t kSourceStageUnread = 2;

// The process-wide open-document list and active document (one owner: this module).
DocumentList* g_documentList = nullptr;
Document* g_activeDocument = nullptr;

char* CopyText(const char* text) {
  size_t bytes = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(core::MemAlloc(bytes));
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}

void FreeBlock(void* block) {
  if (block) (void)core::MemFree(block);
}

template <typename T>
void FreeAndClear(T*& block) {
  FreeBlock(block);
  block = nullptr;
}

bool IsQueuedRun(RequestQueue* queue) {
  if (!TestQueueFlags(queue, kQueueRunAtOnce)) return false;
  ClearQueueFlags(queue, kQueueRunAtOnce);
  return true;
}

// Queues a close or a list change when another request runs. 1 when queued (or when
// the node could not be made: -1006 in *result), 0 when the operation runs now.
int QueueBehindRunning(RequestQueue* queue, Document* document, uint16_t kind, Result* result) {
  *result = kOk;
  if (IsQueuedRun(queue) || !GetRunningRequest(queue)) return 0;
  ViewRequest request{};
  request.tag = kViewRequestTag;
  request.kind = kind;
  RequestNode* node = CreateRequestNode(document, &request, nullptr);
  if (!node) {
    *result = kErrOutOfMemory;
    return 1;
  }
  (void)EnqueueRequest(queue, node);
  return 1;
}

// Closes what an open made of the document, leaving the record itself: the reader (when
// its open ran), the source stream (unless the caller's), both headers with their
// OpFiles, status and requests, the stage list and the document's own blocks.
void ReleaseDocumentParts(Document* doc) {
  ImageHeader* src = doc->srcHeader;
  // A page's palette is the document's, never the reader's to free.
  if (src && doc->pagePalette && src->palette == doc->pagePalette) src->palette = nullptr;
  if (doc->readerOpened && doc->reader.close) (void)doc->reader.close(src);
  doc->readerOpened = 0;
  // The stage list goes first: its source item points at the source header.
  FreeStageList(doc->stageList);
  doc->stageList = nullptr;
  if (src) {
    if (src->stream && !(doc->flags & kDocumentCallerStream)) {
      (void)src->stream->close(src->stream);
    }
    src->stream = nullptr;
    FreePageIndex(src);
    FreeConversionStatus(src->status);
    (void)core::OpFileClose(src->opFile);
    FreeFontDictionary(src);
    DestroyImageHeader(src);
    doc->srcHeader = nullptr;
  }
  if (ImageHeader* page = doc->pageHeader) {
    (void)core::OpFileClose(page->opFile);
    FreeGeometryRequest(page);
    FreeFontDictionary(page);
    DestroyImageHeader(page);
    doc->pageHeader = nullptr;
  }
  FreeAndClear(doc->paletteCopy);
  FreeAndClear(doc->pagePalette);
  FreeAndClear(doc->requestCopy);
  FreeAndClear(doc->histogram);
}

// What the open has made before its headers exist, freed when a later step fails.
struct OpenParts {
  ConversionStatus* status = nullptr;
  core::OpFile* sourceOps = nullptr;
  core::OpFile* pageOps = nullptr;
  core::Stream* stream = nullptr;
  bool ownsStream = false;

  void Free() {
    FreeConversionStatus(status);
    (void)core::OpFileClose(sourceOps);
    (void)core::OpFileClose(pageOps);
    if (stream && ownsStream) (void)stream->close(stream);
    *this = OpenParts{};
  }
};

// Opens the source file for reading: -1010 for an empty file, else the stream's error.
Result OpenSourceStream(const char* path, core::Stream** stream) {
  if (core::GetFileSizeByName(path) == 0) return kErrUnexpectedEnd;
  if (Result r = core::OpenStream(stream, path, 0)) return r;
  // A smaller window only makes reading slower.
  (void)core::SetStreamBufferSize(*stream, kSourceStreamBufferSize);
  return kOk;
}

uint16_t BufferSizeSetting(const core::TagList* tags) {
  int32_t size = tags ? core::GetTagInt(tags, kOptionBufferSize) : 0;
  if (size <= 0 || size > std::numeric_limits<uint16_t>::max()) return kDefaultBufferSize;
  return static_cast<uint16_t>(size);
}

// Steps up to the headers: status, reader, operator files, stream, headers.
Result MakeHeaders(Document* doc, core::Stream* callerStream, bool realFile, const char* code) {
  OpenParts parts;
  if (Result r = CreateConversionStatus(&parts.status)) return r;
  if (Result r = FindReaderForTag(code, doc->tags, &doc->reader)) {
    parts.Free();
    return r;
  }
  const bool debug = doc->tags && core::GetTag(doc->tags, kOptionDebug);
  const uint16_t opFlags =
      debug ? core::kOpFileMemory | core::kOpFileKeepTemp : core::kOpFileMemory;
  Result r = core::OpFileOpen(&parts.sourceOps, opFlags);
  if (!r) r = core::OpFileOpen(&parts.pageOps, opFlags);
  if (r) {
    parts.Free();
    return r;
  }
  if (callerStream) {
    doc->flags |= kDocumentCallerStream;
    parts.stream = callerStream;
  } else {
    doc->flags &= static_cast<uint16_t>(~kDocumentCallerStream);
    if (realFile) {
      if ((r = OpenSourceStream(doc->path, &parts.stream))) {
        parts.Free();
        return r;
      }
      parts.ownsStream = true;
    }
  }
  ImageHeader* src = CreateImageHeader(parts.stream, parts.sourceOps);
  if (!src || SetImageHeaderFileName(src, doc->path) != kOk) {
    DestroyImageHeader(src);
    parts.Free();
    return kErrOutOfMemory;
  }
  src->tags = doc->tags;
  std::memcpy(src->tag, doc->reader.tag, sizeof src->tag);
  ImageHeader* page = CreateImageHeader(nullptr, parts.pageOps);
  if (!page) {
    DestroyImageHeader(src);
    parts.Free();
    return kErrOutOfMemory;
  }
  // From here the headers own the parts; ReleaseDocumentParts frees them.
  src->status = parts.status;
  page->status = parts.status;
  doc->srcHeader = src;
  doc->pageHeader = page;
  return kOk;
}

void AddOpenProgressSources(Document* doc, bool realFile) {
  ConversionStatus* status = doc->srcHeader->status;
  status->source = doc->srcHeader;
  status->page = doc->pageHeader;
  status->document = doc;
  // A source that cannot be added only makes the percentage coarser.
  if (realFile) {
    (void)AddProgressSource(status, kStreamProgressWeight, GetStreamPercent, doc->srcHeader->stream,
                            kStreamProgressId);
  }
  (void)AddProgressSource(status, kPlanProgressWeight, nullptr, nullptr, kPlanProgressId);
  (void)AddProgressSource(status, kStageProgressWeight, nullptr, nullptr, kStageProgressId);
}

// What the reader found, copied into the document.
Result TakeSourceProperties(Document* doc, bool realFile, core::Stream* openedStream) {
  ImageHeader* src = doc->srcHeader;
  *doc->requestCopy = *doc->pageHeader->request;
  doc->kind = (src->flags & kHeaderVector) ? kDocumentVector : kDocumentRaster;
  if (src->bitsPerPixel <= 8) {
    doc->bitsPerPixel = src->bitsPerPixel;
    if (src->palette && src->bitsPerPixel > 0) {
      size_t bytes = size_t{3} << src->bitsPerPixel;
      doc->paletteCopy = static_cast<uint8_t*>(core::MemAlloc(bytes));
      if (!doc->paletteCopy) return kErrOutOfMemory;
      std::memcpy(doc->paletteCopy, src->palette, bytes);
    }
  }
  if (realFile && src->stream != openedStream) {
    if (ProgressSource* source = FindProgressSource(src->status, kStreamProgressId)) {
      source->arg = src->stream;
    }
  }
  doc->originX = src->originX;
  doc->originY = src->originY;
  doc->width = src->width;
  doc->height = src->height;
  if (doc->kind == kDocumentVector && (src->flags & kHeaderFloatGeometry)) {
    doc->floatOrigin = src->floatOrigin;
    doc->floatExtent = src->floatExtent;
  }
  return kOk;
}

// The source stage's rectangle; the stage coordinates are 16-bit.
Result SourceRect(const Document* doc, StageRect* rect) {
  const int64_t right = int64_t{doc->originX} + doc->width;
  const int64_t bottom = int64_t{doc->originY} + doc->height;
  constexpr int64_t kLow = std::numeric_limits<int16_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int16_t>::max();
  if (doc->width < 0 || doc->height < 0 || right < kLow || bottom < kLow) return kErrValueOutOfBounds;
  // A picture past the coordinates is too large, whatever its depth.
  if (right > kHigh || bottom > kHigh) return kErrImageTooWide;
  *rect = {doc->originX, doc->originY, static_cast<int16_t>(right), static_cast<int16_t>(bottom)};
  return kOk;
}

Result MakeSourceStage(Document* doc) {
  StageRect rect{};
  if (Result r = SourceRect(doc, &rect)) return r;
  doc->stageList = CreateStageList(1, doc->progress);
  if (!doc->stageList) return kErrInsufficientMemory;
  StageList* list = doc->stageList;
  SetStageListEnds(list, doc->srcHeader, nullptr);
  if (doc->kind == kDocumentRaster) {
    const HostServices& host = GetHostServices();
    if (view::View* view = host.findViewOfDocument(doc)) {
      if (const StageList* shown = host.viewStageList(view)) list->applied = shown->applied;
    }
  }
  StageItem* item = list->items[0];
  InitStageItemData(item, 0, nullptr);
  InitStageItemKind(item, kStageSource, &doc->reader, &rect);
  InitStageItemHeader(item, doc->kind == kDocumentRaster ? kSourceStageUnread : kStageVectorData,
                      doc->srcHeader);
  SetStageItemState(item, kStageActive);
  return kOk;
}

// The open itself, on a document record that holds nothing opened yet.
Result RunOpen(Document* doc, const NameWithStream* source, const char* code, ProgressFn progress) {
  core::Stream* callerStream = nullptr;
  const char* name = ResolveNameAndStream(source, &callerStream);
  doc->flags &= static_cast<uint16_t>(~kDocumentSourceRead);
  doc->holders = 0;
  doc->reserved[0] = doc->reserved[1] = 0;
  doc->tags = GetHostServices().settings;
  FreeAndClear(doc->path);
  doc->path = CopyText(source ? (name ? name : "") : kInternalSourcePath);
  if (!doc->path) return kErrOutOfMemory;
  std::memset(doc->code, 0, sizeof doc->code);
  if (code) std::strncpy(doc->code, code, kDocumentCodeChars);
  // Set before anything can fail, so that every outcome reaches the frame.
  doc->progress = progress ? progress : DefaultProgressCallback;

  const bool realFile = std::strcmp(doc->path, kInternalSourcePath) != 0 &&
                        (!code || core::StrCmpNoCase(code, kCaptureCode) != 0);
  ResetPaletteState();
  if (Result r = MakeHeaders(doc, callerStream, realFile, code)) return r;
  ImageHeader* src = doc->srcHeader;
  ImageHeader* page = doc->pageHeader;
  core::Stream* openedStream = src->stream;

  SetDocumentProgressCallback(doc, progress);
  DocumentList* list = GetDocumentList();
  if (!list || !list->resourceFile) return kErrResourceFileMissing;
  src->resourceFile = list->resourceFile;
  page->resourceFile = list->resourceFile;
  AddOpenProgressSources(doc, realFile);

  if (CreateGeometryRequest(src, page) != kOk) return kErrInsufficientMemory;
  doc->requestCopy = static_cast<GeometryRequest*>(core::MemAlloc(sizeof(GeometryRequest)));
  if (!doc->requestCopy) return kErrInsufficientMemory;
  src->bufferSize = BufferSizeSetting(doc->tags);
  page->bufferSize = src->bufferSize;

  doc->readerOpened = 1;
  if (Result r = doc->reader.open(src, nullptr, &doc->reader)) {
    RecordFailedOpen(GetRequestQueue(), doc);
    return r;
  }
  if (Result r = TakeSourceProperties(doc, realFile, openedStream)) return r;
  return MakeSourceStage(doc);
}

}  // namespace

// --- The process-wide list and active document ---

DocumentList* GetDocumentList() {
  return g_documentList;
}

void SetDocumentList(DocumentList* list) {
  g_documentList = list;
}

Document* GetActiveDocument() {
  if (g_activeDocument) return g_activeDocument;
  return GetHostServices().activeViewDocument();
}

void SetActiveDocument(Document* document) {
  g_activeDocument = document;
}

// --- Documents ---

int DefaultProgressCallback(ConversionStatus*) {
  return 0;
}

Result OpenDocument(Document** document, const NameWithStream* source, const char* code,
                    ProgressFn progress) {
  if (!document) return kErrBadParameter;
  RequestQueue* queue = GetRequestQueue();
  RequestNode* node = nullptr;
  Document* doc = nullptr;
  if (IsQueuedRun(queue)) {
    doc = *document;
    if (!doc) return kErrBadParameter;
    ReleaseDocumentParts(doc);
  } else {
    doc = static_cast<Document*>(core::MemAlloc(sizeof(Document)));
    if (!doc) return kErrOutOfMemory;
    *document = doc;
    if (queue) {
      ViewRequest request{};
      request.tag = kViewRequestTag;
      request.kind = kRequestOpen;
      request.progress = progress;
      request.name = const_cast<NameWithStream*>(source);  // copied by the node
      if (Result r = SetRequestCode(&request, code)) return r;
      node = CreateRequestNode(doc, &request, nullptr);
      if (!node) return kErrOutOfMemory;
      ++queue->pendingOpens;
      if (GetRunningRequest(queue)) {
        (void)EnqueueRequest(queue, node);
        return kOk;
      }
      SetCurrentRequest(queue, node);
    }
  }
  Result result = RunOpen(doc, source, code, progress);
  if (result != kOk) {
    // The caller closes the document; what the open made goes now.
    ReleaseDocumentParts(doc);
  }
  result = FinishDocumentOperation(doc, result);
  FreeRequestNode(node);
  return result;
}

Result OpenDocumentFile(Document** document, const char* path, const char* code,
                        ProgressFn progress) {
  if (!path) return OpenDocument(document, nullptr, code, progress);
  NameWithStream source{nullptr, path};
  return OpenDocument(document, &source, code, progress);
}

Result DuplicateDocument(Document** copy, const Document* document) {
  *copy = nullptr;
  if (!document || !document->path || !*document->path) return kErrBadParameter;
  // A scan, a capture or an internal source has no file to read again: its "path" is a
  // title, and reading it would open a file of that name or start another scan.
  if ((document->flags & kDocumentNoFile) || std::strcmp(document->path, kInternalSourcePath) == 0 ||
      std::strcmp(document->code, kCaptureCode) == 0 || std::strcmp(document->code, "TWN") == 0) {
    return kErrBadParameter;
  }
  Document* made = nullptr;
  const Result r = OpenDocumentFile(&made, document->path, document->code, document->progress);
  if (r != kOk) {
    (void)CloseDocument(made);
    return r;
  }
  made->flags |= kDocumentCopy;
  *copy = made;
  return kOk;
}

Result CloseDocument(Document* document) {
  if (!document) return kOk;
  RequestQueue* queue = GetRequestQueue();
  Result queued = kOk;
  if (QueueBehindRunning(queue, document, kRequestClose, &queued)) return queued;
  if (g_activeDocument == document) g_activeDocument = nullptr;
  if (g_documentList && g_documentList->heldDocument == document) return kOk;
  ReleaseDocumentParts(document);
  ForgetDocument(queue, document);
  FreeBlock(document->path);
  return core::MemFree(document);
}

Result FinishDocumentOperation(Document* document, Result code) {
  SetCurrentRequest(GetRequestQueue(), nullptr);
  if (document && document->progress) {
    GetHostServices().documentOperationFinished(document, code);
  }
  return code;
}

// --- The list ---

namespace {

// The copy beside the program wins: the search path tries the current directory first,
// where any file of that name would otherwise stand in for it.
Result OpenProgramResourceFile(core::IFile** out) {
  const std::string directory = platform::ProgramDirectory();
  if (!directory.empty()) {
    const std::string path = directory + kResourceFileName;
    if (::access(path.c_str(), F_OK) == 0) {
      return core::OpenIndexedFileByName(out, path.c_str(), 0, core::kIFileTypeResource);
    }
  }
  return core::OpenResourceFile(out, kResourceFileName, core::kIFileTypeResource);
}

}  // namespace

Result CreateDocumentList(DocumentList** list, int16_t capacity) {
  *list = nullptr;
  if (capacity < 0) capacity = 0;
  auto* made = static_cast<DocumentList*>(core::MemAlloc(sizeof(DocumentList)));
  if (!made) return kErrOutOfMemory;
  if (capacity > 0) {
    made->slots = static_cast<Document**>(core::MemAlloc(sizeof(Document*) * capacity));
    if (!made->slots) {
      (void)core::MemFree(made);
      return kErrOutOfMemory;
    }
  }
  made->capacity = capacity;
  // Without the file the list still works; opens then fail with -1019.
  if (OpenProgramResourceFile(&made->resourceFile)) made->resourceFile = nullptr;
  *list = made;
  return kOk;
}

void FreeDocumentList(DocumentList* list) {
  if (!list) return;
  (void)core::CloseResourceFile(list->resourceFile);
  list->resourceFile = nullptr;
  // Closing may consult the process-wide list; the documents are closed from the end.
  while (list->count > 0) {
    Document* document = list->slots[--list->count];
    list->slots[list->count] = nullptr;
    if (document != list->heldDocument) (void)CloseDocument(document);
  }
  if (g_documentList == list) g_documentList = nullptr;
  FreeBlock(list->slots);
  (void)core::MemFree(list);
}

Result AddDocumentToList(DocumentList* list, Document* document) {
  Result queued = kOk;
  if (QueueBehindRunning(GetRequestQueue(), document, kRequestListAdd, &queued)) return queued;
  if (!list || !document) return 1;
  for (int16_t i = 0; i < list->count; ++i) {
    if (list->slots[i] == document) return kOk;
  }
  if (list->count >= list->capacity) return 1;
  list->slots[list->count++] = document;
  return kOk;
}

Result RemoveDocumentFromList(DocumentList* list, Document* document) {
  Result queued = kOk;
  if (QueueBehindRunning(GetRequestQueue(), document, kRequestListRemove, &queued)) {
    return queued;
  }
  if (!list) return 1;
  for (int16_t i = 0; i < list->count; ++i) {
    if (list->slots[i] != document) continue;
    std::memmove(list->slots + i, list->slots + i + 1,
                 sizeof(Document*) * static_cast<size_t>(list->count - i - 1));
    list->slots[--list->count] = nullptr;
    return kOk;
  }
  return 1;
}

// --- Small accessors ---

void SetDocumentProgressCallback(Document* document, ProgressFn fn) {
  if (!document) return;
  if (!fn) fn = DefaultProgressCallback;
  document->progress = fn;
  if (document->srcHeader) document->srcHeader->progress = fn;
  if (document->pageHeader) document->pageHeader->progress = fn;
}

void SetDocumentFlags(Document* document, uint16_t bits) {
  if (document) document->flags |= bits;
}

void ClearDocumentFlags(Document* document, uint16_t bits) {
  if (document) document->flags &= static_cast<uint16_t>(~bits);
}

uint16_t TestDocumentFlags(const Document* document, uint16_t bits) {
  return document ? static_cast<uint16_t>(document->flags & bits) : 0;
}

const char* GetDocumentPath(const Document* document) {
  return document && document->path ? document->path : "";
}

Result SetDocumentPath(Document* document, const char* path) {
  if (!document) return kErrBadParameter;
  char* copy = CopyText(path ? path : "");
  if (!copy) return kErrOutOfMemory;
  FreeAndClear(document->path);
  document->path = copy;
  return kOk;
}

const char* GetDocumentFormatCode(const Document* document) {
  return document ? document->code : "";
}

int32_t GetDocumentColorCount(const Document* document) {
  if (!document) return 0;
  if (document->kind != kDocumentRaster) return document->colorCount;
  const unsigned bits = document->srcHeader ? document->srcHeader->bitsPerPixel : document->bitsPerPixel;
  return bits < 16 ? int32_t{1} << bits : 0;
}

void ResetPaletteState() {
  const HostServices& host = GetHostServices();
  if (host.paletteMode() != kPaletteModeFixed) host.dropMergedPalette();
}

}  // namespace krpls::engine
