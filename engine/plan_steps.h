// The steps at the two ends of a processing plan: the source passes that pull records
// from the source header's OpFile (asking the reader for more while the source is not
// done) and push them into the plan, the page handling at EndPage (22) and Palette (23),
// and the steps that hand records to the destination writer.
//
// Pages. A writer that declares EndPage gets every page in one file, each page end as
// an item. Any other writer is closed at a page end, its stream closed, and opened
// again on the next numbered file name (PAGE.001, PAGE.002 ...). The key
// <src><dst>PAGES (any value, "OFF" too) stops a run at the first page end. A view
// target (a last stage whose tag begins with '~') shows one page per run and gets a
// page index instead.
//
// Every step takes the plan first and the arguments of its pattern (engine/plan.h).
// Each answers 0 or an error; -1011 when the header's progress callback, polled after
// each record, answers non-zero. Reader and writer errors pass through unchanged.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/plan.h"

namespace krpls::core {
struct OpFile;
}  // namespace krpls::core

namespace krpls::engine {

struct FilterDriver;
struct ImageHeader;

// One page of a header's page index (a core::List of PageEntry).
struct PageEntry {
  uint16_t width;
  uint16_t height;
  int16_t originX;
  int16_t originY;
  uint32_t position;  // of the page's first record in opFile
  core::OpFile* opFile;
};

inline constexpr char kOptionSinglePage[] = "PAGES";  // after <src><dst>

// --- Source passes ---

// Pattern 0 (source, reader, pipeline): the vector source pass. Marks the source done,
// rewinds its OpFile (unless positioned) and pushes every record through R[0], then the
// NULL record. At a page end: stops when SinglePageRequested; for a view target indexes
// the pages and ends the input there.
[[nodiscard]] Result PassRecordsStep(ProcessingPlan* plan, ImageHeader* source,
                                     FilterDriver* reader, void* pipeline);
// Pattern 2 (source, reader): the raster source pass. A done source is replayed from its
// OpFile (from the band holding the first wanted row; the pass ends at the clip's
// bottom); otherwise the reader's process entry is called until the source is done and
// each batch of bands is pushed on as it comes. Page ends change page (SetPageGeometry)
// or index the pages (view target); palettes change the source's palette. After a page
// end or a palette the colour processor P[0] is rebuilt before the next band.
[[nodiscard]] Result PassRowBlocksStep(ProcessingPlan* plan, ImageHeader* source,
                                       FilterDriver* reader);
// As PassRowBlocksStep, but an incomplete source keeps every band in its OpFile and in
// its band table (the reader appends), so the picture can be replayed by row.
[[nodiscard]] Result PassRowBlocksStepB(ProcessingPlan* plan, ImageHeader* source,
                                        FilterDriver* reader);
// Pattern 2: a done source goes straight on (RunNextStep); otherwise RerenderPages.
[[nodiscard]] Result PassOrRerenderStep(ProcessingPlan* plan, ImageHeader* source,
                                        FilterDriver* reader);
// Decodes an incomplete source into an image store (the source's OpFile becomes one),
// then runs the next step. -1025 for a done source or a last header whose OpFile is not
// in memory mode. Sources a single store cannot hold (several pages, planar bands above
// 1 bit, unusual depths) go to RenderPageBlocks.
[[nodiscard]] Result RerenderPages(ProcessingPlan* plan, ImageHeader* source, FilterDriver* reader,
                                   ImageHeader* last);
// Decodes the source page by page into image stores appended to its page index.
[[nodiscard]] Result RenderPageBlocks(ProcessingPlan* plan, ImageHeader* source,
                                      FilterDriver* reader, ImageHeader* last);

// --- Writer hand-off ---

// Pattern 2 (header, driver): seeks the header's OpFile to 0 and returns the driver's
// process entry called with the header.
[[nodiscard]] Result RewindAndContinueStep(ProcessingPlan* plan, ImageHeader* header,
                                           FilterDriver* driver);
// Pattern 4 (record, header, writer): appends the record to the header's OpFile and
// lets the writer process just that record, keeping what came before.
[[nodiscard]] Result StoreRecordsStep(ProcessingPlan* plan, void* record, ImageHeader* header,
                                      FilterDriver* writer);
// Pattern 4: writes the record alone at the start of the header's OpFile and returns the
// writer's process entry.
[[nodiscard]] Result StoreAllRecordsStep(ProcessingPlan* plan, void* record, ImageHeader* header,
                                         FilterDriver* writer);
// Pattern 8 (record, header): writes the record into the header's OpFile; its pending
// error, else RunNextStep.
[[nodiscard]] Result PassRecordStep(ProcessingPlan* plan, void* record, ImageHeader* header);
// Pattern 8: only RunNextStep when the last stage carries stageFlags 0x2000, else
// PassRecordStep.
[[nodiscard]] Result WriteRecordUnlessFlaggedStep(ProcessingPlan* plan, void* record,
                                                  ImageHeader* header);
// Pattern 8: writes the record into the header's OpFile; its pending error (0 when
// none). Does not call the next step.
[[nodiscard]] Result WriteRecordStep(ProcessingPlan* plan, void* record, ImageHeader* header);
// Pattern 2: 0.
[[nodiscard]] Result EmptyStep(ProcessingPlan* plan, ImageHeader* header, FilterDriver* driver);
// Appends EmptyStep on H[0] and D[0] as a plan's last step. A plan without drivers (the
// small plans that fill image stores) gets one NULL driver slot for it: the executor
// refuses an index beyond the driver array. 0 or -1007.
[[nodiscard]] Result AddEndStep(ProcessingPlan* plan);

// --- Pages ---

// Creates the header's page index (-1007), marks its OpFile positioned, appends page
// (the first page) and, with a page-end record that carries geometry, takes it as the
// header's origin and size. Then reads on: a vector header's OpFile record by record, a
// raster header by calling the reader until it is done; each page end closes a page
// entry and raises the header's page count and the status's page number; the last page
// gets its entry at the end. 0, -1007, -1011 or the reader's error.
[[nodiscard]] Result BuildPageIndex(ImageHeader* header, FilterDriver* reader,
                                    const PageEntry& page, const void* pageEndRecord);
// Moves the first stage to the next page (the record's geometry) and recomputes the
// output size. A destination that declares EndPage gets the record and its writer's
// process entry is called; any other writer is closed, its stream closed (-1025 without
// one or without the destination's page files), the finished page kept for the end of
// the export and the writer opened again on the next page's temp file
// (OpenNextPageFile). The writer's result, or the error of the geometry, the stream or
// the name.
[[nodiscard]] Result SetPageGeometry(ProcessingPlan* plan, const void* pageEndRecord);
// SetPageGeometry for a first stage, a destination and its writer given as such.
[[nodiscard]] Result ChangeDestinationPage(ImageHeader* first, ImageHeader* destination,
                                           FilterDriver* writer, const void* pageEndRecord);
// The page-end record into the destination's OpFile and the writer's process entry
// called, for a writer that declares EndPage: 0, -1025, or the OpFile's or writer's error.
[[nodiscard]] Result PassPageEndToWriter(ImageHeader* destination, FilterDriver* writer,
                                         const void* pageEndRecord);
// The header becomes the page of an image store in its page index: the store as its
// OpFile, the page's origin and size, the store's depth and palette (the store keeps
// owning it; black and white the entries nearest to them), marked done.
void TakePageStore(ImageHeader* header, const PageEntry& page);
// Closes every OpFile the header's page index names (once each; the header's own
// OpFile becomes NULL when it is one of them) and destroys the index, which owns them.
// NULL and a header without an index are accepted.
void FreePageIndex(ImageHeader* header);
// Ends the destination's page file and starts the next: its stream is closed (a
// stream the caller keeps is only flushed), the finished page kept for the end of the
// export (the destination's page files) and the next page's temp file opened under the
// name NextNumberedFileName gives. 0, -1025 without a stream or page files, -1001 for a
// refused name (StartNextPageFile), or the first error of the close, the name or the
// open; after a failure the header holds no stream.
[[nodiscard]] Result OpenNextPageFile(ImageHeader* destination);
// Installs the palette of a Palette record in the header: depth the fewest bits (at
// least 1) whose 2^bits covers the record's colours, a palette of 3 x 2^bits bytes (the
// rest black), black and white indices the entries nearest to the former black and white
// (both black when the header had no palette or the two indices were equal). The plan
// owns the palettes it installs: the header gets its own palette back when the plan is
// freed. 0 or -1006.
[[nodiscard]] Result HandlePageBreak(ProcessingPlan* plan, ImageHeader* header,
                                     const void* paletteRecord);
// The colours of a Palette record (its payload / 3).
[[nodiscard]] size_t RecordPaletteEntries(const void* paletteRecord);
// A MemAlloc palette of 3 x 2^bits bytes holding the record's colours, the rest black;
// *bits the fewest bits, at least minBits, whose 2^bits covers them. NULL when memory
// fails.
[[nodiscard]] uint8_t* MakeRecordPalette(const void* paletteRecord, uint8_t minBits,
                                         uint8_t* bits);
// 1 when the key <first stage tag><last stage tag>PAGES (for example TIFPCXPAGES) is
// present in the first stage header's tags with any value, else 0.
[[nodiscard]] int SinglePageRequested(const ProcessingPlan* plan);
// Every slot of the plan's percent block becomes 0.
void ClearPlanPageBuffer(ProcessingPlan* plan);

}  // namespace krpls::engine
