// Export: writes an open Document to a destination file, or to a stream the caller
// supplies, in a destination format. The export finds the writer, derives the
// destination header from the document's page header, resolves the output geometry,
// lets the writer adjust the destination (a probe open, then the real open), builds the
// stage list of this pair of formats, runs its processing plan and puts the written
// file in place.
//
// A destination file is written into a temp file "vsk<N>.tmp" beside it, created
// exclusively, and takes the destination's place with one rename(2) only when the whole
// export succeeded; after a failure or a cancel the old destination is as it was and no
// temp file remains. A caller's stream is written directly and stays open. The later
// pages of a source of several pages go to numbered files the same way
// (engine/page_files.h); after a failure the pages already complete are put in place.
// A stage that works on the whole picture (a turn, an optimised palette) runs once per
// page.
//
// Exports take part in the request queue (engine/request_queue.h): asked for while
// another request runs, an export is queued, returns 0 and runs afterwards; every
// outcome arrives through FinishDocumentOperation.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/request_queue.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {

struct Document;
struct ImageHeader;
struct StageRect;

// The temp file's name in the destination's directory; a counter goes after "vsk".
inline constexpr char kExportTempName[] = "vsk.tmp";
inline constexpr uint32_t kExportStreamBufferSize = 64 * 1024;
// The format whose writer writes nothing: its exports touch no file.
inline constexpr char kNullFormatTag[] = "NUL";

// Writes doc to destination (a path, or a caller's stream with the name it stands for)
// with the writer formatCode finds (through the document's settings). request, when it
// is an options (1) or export (14) request with an option list, gives the options of
// this export; otherwise the document's settings do. The request is copied.
//
// 0 (also when queued, and when doc is the document whose open failed last), or: -1004
// no writer; -1006 no memory for the destination header or the request; -1007 no memory
// for the names or the stage list; the temp file's open error; -1000 when the document
// has no source or its source cannot be read again (see PrepareDocumentSource);
// geometry, writer and plan errors as they come; 1 when no plan can be built; -1011
// when the progress callback stops the run; -1008 when the destination could not take
// every byte (a full disk), also for a caller's stream. The document stays open and
// can be exported again.
[[nodiscard]] Result ExportDocument(Document* doc, const ViewRequest* request,
                                    const NameWithStream* destination, const char* formatCode);
// ExportDocument to a plain path.
[[nodiscard]] Result ExportDocumentFile(Document* doc, const ViewRequest* request, const char* path,
                                        const char* formatCode);

// Exports the document that owns header (through its status) at once, also while
// another request runs, with tags as its option list: for filters that embed a picture
// of the document in their own output. The queue's running request is the same
// afterwards. -1000 when the header belongs to no document; otherwise ExportDocument's
// result.
[[nodiscard]] Result ExportDocumentByRequest(ImageHeader* header, core::TagList* tags,
                                             const NameWithStream* destination,
                                             const char* formatCode);

// The destination's pageNumber from its file name: an extension (its first 3
// characters) of digits only gives its number, no extension 0, anything else 1.
void NormalizeExtension(ImageHeader* dstHeader);

// Makes the document's source readable from its start again. A raster source that an
// export streamed (its operator file holds only the last batch of bands) or left half
// read has its reader closed; this re-opens the reader on a new stream of the source
// file and checks that it describes the same picture. Views call it before a run too.
// 0 when the source is readable (nothing to do for vector sources and unspent raster
// sources); -1000 when it cannot be read again (a caller's stream, an internal source, a
// copy, or a file that now holds another picture); the stream's open error, -1010 for an
// empty file, or the reader's error.
[[nodiscard]] Result PrepareDocumentSource(Document* doc);

// Closes a source stream the document owns; no progress source may go on reading it.
void CloseSourceStream(ImageHeader* src);

// --- Geometry of a vector view's crop, in the export's terms ---

// The rotation centre of a crop rectangle (left, top, right, bottom) of a view rotated
// by rotation degrees whose displayed extent is width x height, as *centreX and
// *centreY.
void ComputeCropRotationCentre(double rotation, const StageRect& crop, int32_t width,
                               int32_t height, int16_t* centreX, int16_t* centreY);

}  // namespace krpls::engine
