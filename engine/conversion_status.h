// ConversionStatus: what one open document reports while it is read, planned and
// exported. Readers, plan steps and writers add weighted progress sources and post
// warning notices; the progress dialog combines the sources into one percentage and
// shows the notices. Every header of the document (and every header derived from them)
// points to the same status.
//
// Every block comes from MemAlloc; the two lists use the List family of core/list.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result_codes.h"

namespace krpls::core {
struct List;
}  // namespace krpls::core

namespace krpls::engine {

struct ImageHeader;
struct Document;
struct ProcessingPlan;
struct StageList;
struct View;

// A source's percentage (0 to 100) from its argument.
using PercentFn = int (*)(const void* arg);

struct ProgressSource {
  int16_t weight;
  PercentFn percent;
  void* arg;  // what percent reads; the default function reads an int16_t here
  int16_t id;
};

// A page whose data ended early (warning 15): its number from 1, and how much of it was
// read of how much was due: rows of a raster page, bytes of a drawing.
struct DamagedPage {
  uint16_t page;
  uint8_t inBytes;  // 1: the counts are bytes
  uint32_t rowsRead;
  uint32_t rowsDue;
};

// The damaged pages a status names in its warning; later ones are only counted.
inline constexpr uint16_t kDamagedPagesKept = 8;

struct ConversionNotice {
  int16_t code;   // a warning, 2 to 15
  int16_t flags;  // 1 or 2, chosen by the code that posts it
};

struct ConversionStatus {
  core::List* sources;             // of ProgressSource, in the order added
  core::List* notices;             // of ConversionNotice, in the order added
  ConversionNotice* noticeCursor;  // last notice NextNoticeByMask visited; NULL at first
  uint16_t currentPage;            // page being read or shown
  ImageHeader* source;             // the document's source header
  ImageHeader* page;               // its page header (a view's destination during its run)
  core::List* pclFonts;            // PCL font entries of a PCL source; not freed here
  Document* document;              // the owner
  View* view;                      // the view whose run uses the status; cleared by exports
  StageList* stageList;            // of the run in progress
  ProcessingPlan* plan;            // of the run in progress, recorded with stageList
  // A page the reader refused after delivering the pages before it: its code, which the
  // export reports once those pages are in place (0 for none).
  Result refusedPage;
  uint16_t refusedPageNumber;  // that page's number (2 for the second), 0 when not known
  // Page ends the reader has written since it was opened: the page it reads is one more.
  uint16_t pagesEnded;
  // The pages whose data ended early, in the order met (at most kDamagedPagesKept), and
  // how many there were in all.
  DamagedPage damagedPages[kDamagedPagesKept];
  uint16_t damagedPageCount;
  uint16_t lastDamagedPage;  // number of the last of them
};

// *status = a new status with two empty lists: 0, or -100 when memory is short
// (*status NULL, nothing left allocated).
[[nodiscard]] Result CreateConversionStatus(ConversionStatus** status);
// Frees both lists with their nodes, then the status. NULL is accepted.
void FreeConversionStatus(ConversionStatus* status);

// --- Progress ---

// Appends a source; a NULL percent means ReadPercentWord. The new node, or NULL when
// memory is short (the caller carries on without it) or status is NULL.
[[nodiscard]] ProgressSource* AddProgressSource(ConversionStatus* status, int16_t weight,
                                                PercentFn percent, void* arg, int16_t id);
// Refills an existing node; a NULL percent means ReadPercentWord.
void InitProgressSource(ProgressSource* source, int16_t weight, PercentFn percent, void* arg,
                        int16_t id);
// Unlinks and frees a source of this status; one it does not hold is left alone.
void RemoveProgressSource(ConversionStatus* status, ProgressSource* source);
// The first source with that id, or NULL.
[[nodiscard]] ProgressSource* FindProgressSource(const ConversionStatus* status, int16_t id);

// Sum of percent x weight / 100 per source (each division truncated), times 100, over
// the sum of the weights: 0 to 100; 0 without sources or when the weights sum to 0 or
// less. Sums are kept in 32 bits, so many or heavy sources cannot wrap.
[[nodiscard]] int GetOverallPercent(const ConversionStatus* status);

// --- Notices ---

// Appends {code, flags} unless a notice with that code is already listed (each warning
// at most once per document). 0, or -100 when memory is short.
[[nodiscard]] Result AddConversionNotice(ConversionStatus* status, int16_t code, int16_t flags);
// Walks on from noticeCursor (from the first notice when it is NULL), moving the cursor
// to each notice it visits: the code of the first whose flags share a bit with mask, or
// 0 at the end of the list (the cursor then stays on the last notice).
[[nodiscard]] int NextNoticeByMask(ConversionStatus* status, int16_t mask);
// Records that the page the reader is on ended after rowsRead of its rowsDue rows (bytes
// when inBytes) and posts warning 15. A page met again (the document read a second time)
// is updated. -100 when memory is short for the notice.
[[nodiscard]] Result NoteDamagedPage(ConversionStatus* status, uint32_t rowsRead, uint32_t rowsDue,
                                     bool inBytes = false);
// A notice's text as shown: warning 15's fixed text with the counts of each damaged page
// after it ("... rows read: 40 of 120." for a document of one page, "... rows read: 40 of
// 120 on page 2, 3 of 120 on page 5." when pages are counted, "... bytes read: 900 of
// 2000." for a drawing); any other code's text as it is.
[[nodiscard]] std::string NoticeText(const ConversionStatus* status, int code,
                                     std::string_view text);

// The page header's height and width (low 16 bits) and depth, capped at 24; all 0
// without a page header.
void GetOutputGeometry(const ConversionStatus* status, uint16_t* height, uint16_t* width,
                       uint16_t* bitsPerPixel);

// --- Percent functions (usable as PercentFn) ---

// The int16_t arg points to; 0 for NULL.
[[nodiscard]] int ReadPercentWord(const void* word);
// A core::Stream's position less its base offset against the file's length (from the
// system), or, when that is 0, against the stream's buffered end (a memory stream's
// length); 0 when both are 0. Computed in 64 bits and kept to 0..100.
[[nodiscard]] int GetStreamPercent(const void* stream);
// A core::OpFile's progress: a file-backed one answers GetStreamPercent of its stream;
// an image store its stored rows x 100 / its row count; a memory one its position
// within its blocks x 100 / where its last end item was written. 0..100; 0 for NULL,
// an empty store or nothing written.
[[nodiscard]] int GetOpFilePercent(const void* opFile);

}  // namespace krpls::engine
