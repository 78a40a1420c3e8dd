// Documents: one open picture each. A document holds its source (a file, a stream the
// caller supplies, or an internal source), a copy of the reader's driver record, the
// source header whose OpFile receives the reader's items, the page header that is the
// template of every destination, a one-item stage list and copies of the source's
// properties that views and dialogs ask for.
//
// The open-document list holds the open documents and the resource file "DAD.RES"; it
// and the active document are process-wide, owned here. Opening, closing and list
// changes take part in the request queue (engine/request_queue.h): asked for while
// another request runs, they are queued, return 0 and run afterwards; the outcome then
// arrives through FinishDocumentOperation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"

namespace krpls::core {
struct IFile;
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {

struct StageList;

// Document::flags
inline constexpr uint16_t kDocumentSourceRead = 0x0001;    // rewind the source OpFile first
inline constexpr uint16_t kDocumentShowOnRestore = 0x0004;  // shown when the frame is restored
inline constexpr uint16_t kDocumentRunTwice = 0x0020;      // a view renders it in two passes
inline constexpr uint16_t kDocumentSecondRun = 0x0040;     // the second pass has begun
inline constexpr uint16_t kDocumentCallerStream = 0x0080;  // the engine never closes it
inline constexpr uint16_t kDocumentCopy = 0x0100;
// Its path is a title (a paste): there is no file to read it again from.
inline constexpr uint16_t kDocumentNoFile = 0x0200;

// Document::kind
inline constexpr uint16_t kDocumentRaster = 1;
inline constexpr uint16_t kDocumentVector = 2;

// The path an internal source is recorded under, and the capture source's code.
inline constexpr char kInternalSourcePath[] = "KR!";
inline constexpr char kCaptureCode[] = "CAP";
// The resource file the document list opens through the search path.
inline constexpr char kResourceFileName[] = "DAD.RES";
// Present (any value): operator files are temporary files that stay after close.
inline constexpr char kOptionDebug[] = "DEBUG";
inline constexpr uint16_t kSourceStreamBufferSize = 4096;
inline constexpr size_t kDocumentCodeChars = 5;

struct Document {
  uint16_t flags;
  int16_t originX;  // the source's origin and size after open
  int16_t originY;
  int32_t width;
  int32_t height;
  ImageHeader* srcHeader;   // stream and the source OpFile
  ImageHeader* pageHeader;  // no stream; the page OpFile
  uint16_t holders;         // views that hold the document
  uint16_t reserved[2];
  ProgressFn progress;                // shared with both headers
  char* path;                         // MemAlloc copy of the source path; "" without a name
  char code[kDocumentCodeChars + 1];  // the format code given to open
  uint16_t kind;                      // kDocumentRaster or kDocumentVector
  StageList* stageList;
  core::TagList* tags;  // the settings list at open
  // The engine's copy of the reader's record: what the reader rebinds in its open holds
  // for this document only.
  FilterDriver reader;
  void* histogram;       // kept for the processing stages; MemFree'd with the document
  uint8_t* paletteCopy;  // 3 << bitsPerPixel bytes for sources up to 8 bits
  uint16_t bitsPerPixel;
  FloatGeometryBlock floatOrigin;  // vector sources with float geometry
  FloatGeometryBlock floatExtent;
  GeometryRequest* requestCopy;  // the page request as the reader left it
  int32_t colorCount;            // of a vector document, set by the processing stages
  uint16_t readerOpened;         // reader.open was called and close is still due
  uint8_t* pagePalette;          // the shown page's palette when a view made it (MemAlloc)
};

static_assert(std::is_trivially_copyable_v<Document>);

struct DocumentList {
  int16_t capacity;
  int16_t count;  // the first count slots are occupied, without gaps
  Document** slots;
  core::IFile* resourceFile;  // "DAD.RES", NULL when it was not found
  // The document standing on the clipboard for delayed rendering; set and cleared by
  // the clipboard code, never closed by CloseDocument.
  Document* heldDocument;
};

// --- The process-wide list and active document ---

// The list documents are opened for (NULL until the frame or a test sets one).
[[nodiscard]] DocumentList* GetDocumentList();
void SetDocumentList(DocumentList* list);
// The active document, else the document of the active window view, else NULL.
[[nodiscard]] Document* GetActiveDocument();
void SetActiveDocument(Document* document);

// --- Documents ---

// Always 0: never stops a conversion.
int DefaultProgressCallback(ConversionStatus* status);

// Opens a document on source: a path, a stream the caller keeps open (with its name),
// or, for NULL, an internal source recorded as "KR!". code names the reader (a format
// code or a settings key); progress NULL means DefaultProgressCallback.
//
// *document receives a new document, or, while the queue runs a queued open, the open
// runs on the document *document already holds. Asked for while another request runs,
// the open is queued and 0 returned with the empty document; it runs later and ends
// through FinishDocumentOperation, as every open does.
//
// 0, or -1006 (memory), -1002 (no reader), -1010 (empty source file), -1019 (no
// "DAD.RES"), -1007 (request, stage list), -1104 (the source's rectangle exceeds the
// 16-bit stage coordinates), a stream's or OpFile's open error, or the reader's own
// code. After a failure the document stays in *document (emptied of what the open had
// made, the reader closed again) for the caller to remove and close; a document whose
// reader failed is recorded in the queue so that exports queued for it are skipped.
[[nodiscard]] Result OpenDocument(Document** document, const NameWithStream* source,
                                  const char* code, ProgressFn progress);
// OpenDocument on a plain path (NULL: an internal source).
[[nodiscard]] Result OpenDocumentFile(Document** document, const char* path, const char* code,
                                      ProgressFn progress);

// A second document of the same picture for another view: the source opened again
// from the document's path with its code and progress function, flagged kDocumentCopy.
// 0, -701 for a document without a path, or OpenDocument's result
// (the failed copy is closed; *copy stays NULL).
[[nodiscard]] Result DuplicateDocument(Document** copy, const Document* document);

// Closes the reader, the source stream (unless the caller supplied it), both headers
// with their OpFiles, the stage list and the document's blocks, then frees the
// document. Queued (0) while another request runs. The list's held document is left
// alone (0). Works on a document whose open failed or never ran. NULL gives 0.
Result CloseDocument(Document* document);

// Completion of an open, close or export: clears the queue's current request and, when
// the document has a progress callback, tells the frame (HostServices). Returns code.
Result FinishDocumentOperation(Document* document, Result code);

// --- The list ---

// *list = a list of capacity empty slots (a negative capacity counts as 0) with
// "DAD.RES" opened from the program directory (KRPLS_DATADIR), or through the search
// path when it is not there (left NULL when it cannot be opened). 0, or
// -1006 (then *list is NULL).
[[nodiscard]] Result CreateDocumentList(DocumentList** list, int16_t capacity);
// Closes "DAD.RES" and every document in the list (the held one aside), then frees the
// list. NULL is accepted.
void FreeDocumentList(DocumentList* list);
// 0 (also when doc is already listed, or when queued), or 1 when the list is full.
[[nodiscard]] Result AddDocumentToList(DocumentList* list, Document* document);
// 0 (also when queued), or 1 when the document is not in the list; later slots move down.
[[nodiscard]] Result RemoveDocumentFromList(DocumentList* list, Document* document);

// --- Small accessors ---

// Stores fn (NULL: DefaultProgressCallback) in the document and both headers.
void SetDocumentProgressCallback(Document* document, ProgressFn fn);
void SetDocumentFlags(Document* document, uint16_t bits);
void ClearDocumentFlags(Document* document, uint16_t bits);
[[nodiscard]] uint16_t TestDocumentFlags(const Document* document, uint16_t bits);
// The path ("" when none) and the format code.
[[nodiscard]] const char* GetDocumentPath(const Document* document);
// Replaces the path with a copy of path (a title for an internal source): 0, or -1006.
[[nodiscard]] Result SetDocumentPath(Document* document, const char* path);
[[nodiscard]] const char* GetDocumentFormatCode(const Document* document);
// A raster document's 2 to the power of its source's bits per pixel, 0 from 16 bits on;
// another document's colour count; 0 without a document.
[[nodiscard]] int32_t GetDocumentColorCount(const Document* document);

// Without the fixed display palette, drops the merged display palette and its inverse
// colour map (HostServices).
void ResetPaletteState();

}  // namespace krpls::engine
