// ProcessingPlan: what runs a StageList. The active items of the list become stages
// (one output header and one kind word each) and a list of steps, each a handler with
// the stage or slot indices it works on. The plan runs depth-first: the first step
// reads records from the source and pushes each one through RunNextStep into the next
// step, which transforms it and pushes its own output on, until the last step hands
// the destination's records to the writer.
//
// Step contract. A handler is called as handler(plan, a1, a2, ...), each argument the
// element of one plan array picked by the step's index bytes, in the order its
// argument pattern gives (H headers, D drivers, P colour processors, X auxiliary
// contexts, R record slots). A handler that produces a record stores it in
// plan->records[i] and calls RunNextStep; the next handler reads the slot. A NULL record
// means the end of the input. A record is an OpFile item payload (core/opfile.h) and is
// never freed by the step that receives it. The first non-zero result of a handler is
// returned at once by every enclosing step. Loops over input poll the header's progress
// callback and return -1011 when it answers non-zero.
//
// The arrays of a plan are its own; the headers, drivers, processors and contexts they
// point to are not, except that RunProcessingPlan frees the processors and closes the
// pipelines it set up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/result_codes.h"
#include "engine/stage_list.h"

namespace krpls::core {
struct List;
struct OpFile;
}  // namespace krpls::core

namespace krpls::raster {
struct ColorProcessor;
}  // namespace krpls::raster

namespace krpls::engine {

struct FilterDriver;
struct ImageHeader;
struct PageEntry;
struct ProcessingPlan;

// --- Stage bits (the kind word of a stage) ---
inline constexpr uint16_t kPlanStore = 0x0001;
inline constexpr uint16_t kPlanPalette = 0x0004;
inline constexpr uint16_t kPlanRotate = 0x0008;
inline constexpr uint16_t kPlanSource = 0x0010;
inline constexpr uint16_t kPlanKind7 = 0x0020;  // has no steps: a list with it does not build
inline constexpr uint16_t kPlanHistogram = 0x0040;
inline constexpr uint16_t kPlanRasterise = 0x0080;
inline constexpr uint16_t kPlanSize = 0x0100;
inline constexpr uint16_t kPlanColour = 0x0200;
inline constexpr uint16_t kPlanOutput = 0x0400;  // the stage's header is the destination's input
inline constexpr uint16_t kPlanCrop = 0x0800;
inline constexpr uint16_t kPlanVectorise = 0x1000;

// --- Header bits the plan and its steps use ---
// flags: the OpFile is positioned (a page index exists); it is not rewound for a run.
inline constexpr uint16_t kHeaderPositioned = 0x0800;
// flags: the picture is handled as a whole raster store.
inline constexpr uint16_t kHeaderWholeStore = 0x2000;
// stageFlags:
inline constexpr uint16_t kStageRasterTarget = 0x0100;    // input of a rasterising store stage
inline constexpr uint16_t kStageVectorToRaster = 0x0200;  // set on the destination for a run
inline constexpr uint16_t kStageSecondDepth = 0x0400;     // filter state holds two depth records
inline constexpr uint16_t kStagePassSameExtent = 0x1000;  // unchanged bands when extents agree
inline constexpr uint16_t kStagePassBands = 0x2000;       // bands pass to the destination as is
inline constexpr uint16_t kStageNoViewTarget = 0x4000;    // "~~~" is no view target for vectors
inline constexpr uint16_t kStageCallerStream = 0x8000;    // destination: a stream the caller keeps
// destination: the run goes on in a file that holds earlier pages, whose writer was told
// of the page; the run's re-open of the writer is left out.
inline constexpr uint16_t kStageLaterPage = 0x0010;

// --- Steps ---

inline constexpr int kPlanRecordSlots = 2;
inline constexpr int kPlanMaxDrivers = 2;
inline constexpr int kPlanPatternCount = 10;
// AddPlanStep's answer when the index count does not fit the pattern.
inline constexpr Result kPlanStepRefused = 1;

// Handler signatures by argument pattern. A record argument is a slot's content; an
// auxiliary argument is a context owned by the step that uses it.
using StepPattern0Fn = Result (*)(ProcessingPlan*, ImageHeader*, FilterDriver*, void* aux);
using StepPattern1Fn = Result (*)(ProcessingPlan*, void* record, ImageHeader*, ImageHeader*,
                                  void* aux);
using StepPattern2Fn = Result (*)(ProcessingPlan*, ImageHeader*, FilterDriver*);
using StepPattern3Fn = Result (*)(ProcessingPlan*, void* record, ImageHeader*, ImageHeader*,
                                  raster::ColorProcessor*);
using StepPattern4Fn = Result (*)(ProcessingPlan*, void* record, ImageHeader*, FilterDriver*);
using StepPattern5Fn = Result (*)(ProcessingPlan*, ImageHeader*, ImageHeader*,
                                  raster::ColorProcessor*);
using StepPattern6Fn = Result (*)(ProcessingPlan*, ImageHeader*, ImageHeader*, void* record);
using StepPattern7Fn = Result (*)(ProcessingPlan*, ImageHeader*, ImageHeader*, FilterDriver*);
using StepPattern8Fn = Result (*)(ProcessingPlan*, void* record, ImageHeader*);
using StepPattern9Fn = Result (*)(ProcessingPlan*, ImageHeader*, ImageHeader*, void* aux);

// A handler as the step list keeps it; CallStepHandler casts it back to the signature
// of the step's pattern, so a handler must have exactly that signature.
using PlanStepHandler = void (*)();

template <typename Fn>
[[nodiscard]] PlanStepHandler AsStepHandler(Fn fn) {
  static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
  return reinterpret_cast<PlanStepHandler>(fn);
}

// Index bytes a pattern takes: 4 for patterns 1 and 3, 2 for 2 and 8, 3 for the others.
[[nodiscard]] constexpr int StepIndexCount(int pattern) {
  if (pattern == 1 || pattern == 3) return 4;
  if (pattern == 2 || pattern == 8) return 2;
  return 3;
}

struct PlanStep {
  PlanStepHandler handler;
  uint8_t indices[4];  // the first StepIndexCount(pattern) count
  uint16_t pattern;
};

// One 4-byte slot of the percent block; the default percent function reads `percent`.
struct PercentSlot {
  int16_t percent;
  int16_t reserved;
};

struct ProcessingPlan {
  uint16_t driverCount;
  FilterDriver** drivers;  // the source's reader and the destination's writer (copies)
  ImageHeader** headers;   // H[i]: the output header of stage i; H[0] the source's
  uint16_t* kinds;         // stage bits of each stage
  uint16_t stageCount;
  raster::ColorProcessor** processors;  // P
  uint16_t processorCount;
  void** aux;  // X: pipeline contexts or other per-run state of a step
  uint16_t auxCount;
  void** records;     // R: kPlanRecordSlots slots
  core::List* steps;  // of PlanStep
  PlanStep* cursor;   // the step whose handler runs; the first step between runs
  StageRect cropRect;
  StageRect sizeRect;
  StageRect viewRect;
  PercentSlot* percentSlots;
  uint16_t percentSlotCount;
  // The store the raster store steps keep for the stage list.
  uint16_t retainedFlag;
  uint8_t* retainedPalette;
  core::OpFile* retainedStore;
  // The list the plan was built from (NULL for small plans).
  StageList* stageList;
  // The palette a page break installed in a header, and what it replaced (restored
  // and freed with the plan).
  ImageHeader* pageHeader;
  uint8_t* pagePalette;
  uint8_t* savedPalette;
  uint8_t savedBitsPerPixel;
  uint8_t savedPaletteFlags;
  uint16_t savedBlackIndex;
  uint16_t savedWhiteIndex;
};

// --- Plans ---

// *plan = a new empty plan: 0, -1006 when it cannot be allocated, -1007 when its step
// list cannot (*plan NULL then).
[[nodiscard]] Result CreatePlan(ProcessingPlan** plan);
// Frees the steps, the arrays and the percent block, gives back a header the palette a
// page break replaced, then frees the plan. The headers, drivers, processors and
// contexts the arrays point to stay. NULL is accepted.
void FreePlan(ProcessingPlan* plan);

// Gives the header a page break changed its own palette, depth and black and white
// indices back and frees the palette the plan installed.
void RestorePagePalette(ProcessingPlan* plan);

// Appends a step: 0, -1007 when memory runs out, 1 when indexCount does not fit the
// pattern (or the pattern is not 0 to 9).
[[nodiscard]] Result AddPlanStep(ProcessingPlan* plan, PlanStepHandler handler, int pattern,
                                 int indexCount, uint8_t i0, uint8_t i1, uint8_t i2 = 0,
                                 uint8_t i3 = 0);
[[nodiscard]] Result AppendPlanStep(ProcessingPlan* plan, PlanStepHandler handler, int pattern,
                                    int indexCount, uint8_t i0, uint8_t i1, uint8_t i2 = 0,
                                    uint8_t i3 = 0);

// One entry more in the header and kind arrays (NULL header, kind 0): 0 or -1007.
[[nodiscard]] Result GrowPlanStageArrays(ProcessingPlan* plan);
// One driver slot more (NULL): 0, -1025 beyond two drivers, -1007.
[[nodiscard]] Result GrowHeaderArray(ProcessingPlan* plan);

// On an empty plan: stage 0 from the item's data header with bit 0x10. Otherwise -1025
// when some stage's kind word is exactly bit.
[[nodiscard]] Result AddFirstPlanStage(ProcessingPlan* plan, const StageItem* item, uint16_t bit);
// Adds the stage of one stage item (source, the processing stages, destination or view
// area); -1025 when the item cannot stand where it is.
[[nodiscard]] Result AddPlanStageForItem(const StageItem* item, ProcessingPlan* plan);
// kind -1: the first active item from the source item on. Otherwise the next active
// item after the first item of that kind. NULL when none (also without a source item).
[[nodiscard]] StageItem* FindNextActiveStageItem(const StageList* list, int kind);

// 1 for the screen's own stages: a raster header whose tag begins with '~' and whose
// view does not print (HostServices::viewIsPrinting of its status); else 0.
[[nodiscard]] bool IsScreenDestination(const ImageHeader* header);

// The plan of a list's active items, with the cursor on its first step, or NULL on a
// memory shortage, a refused stage, a stage without steps or a list without a
// destination or view-area item (nothing is left allocated then).
[[nodiscard]] ProcessingPlan* BuildPlan(StageList* list);
[[nodiscard]] ProcessingPlan* BuildPlanForStageList(StageList* list);

// Sets the run up (progress sources, colour processor or pipelines, the destination's
// re-open), runs the first step, cleans up and frees the plan, also on failure. The
// result of the first failing set-up step or handler, else 0.
[[nodiscard]] Result RunProcessingPlan(ProcessingPlan* plan, StageList* list);

// --- Executor ---

// The current step's handler called with its pattern's arguments: its result, or -1025
// for a pattern outside 0 to 9, an index beyond the header or driver array or a record
// slot beyond the two (processor and auxiliary indices beyond their arrays give NULL).
[[nodiscard]] Result CallStepHandler(ProcessingPlan* plan);
[[nodiscard]] Result CallCurrentStep(ProcessingPlan* plan);
// Calls the step after the cursor and puts the cursor back on the calling step; at the
// end of the list puts the cursor on the first step and answers 0.
[[nodiscard]] Result RunNextStep(ProcessingPlan* plan);
// The same for the step two ahead (the next one is skipped).
[[nodiscard]] Result RunStepAfterNext(ProcessingPlan* plan);
// Move the cursor one step; it stays at either end.
void AdvancePlanCursor(ProcessingPlan* plan);
void StepCursorBack(ProcessingPlan* plan);

// --- Stages ---

// The header of the first stage whose kind word shares a bit with mask, else H[0]
// (NULL for a plan without stages).
[[nodiscard]] ImageHeader* GetPlanStageByKind(const ProcessingPlan* plan, uint16_t mask);
// The same without the fallback: NULL when no stage matches.
[[nodiscard]] ImageHeader* FindPlanStageByKind(const ProcessingPlan* plan, uint16_t mask);
// Index of the first stage whose kind shares a bit with mask, or -1.
[[nodiscard]] int FindPlanStageIndex(const ProcessingPlan* plan, uint16_t mask);
// Installs header as the first matching stage: 0, or -1025 when none matches.
[[nodiscard]] Result SetPlanStageByKind(ProcessingPlan* plan, ImageHeader* header, uint16_t mask);
[[nodiscard]] int PlanHasStageKind(const ProcessingPlan* plan, uint16_t mask);
[[nodiscard]] int PlanHasStepHandler(const ProcessingPlan* plan, PlanStepHandler handler);
template <typename Fn>
[[nodiscard]] int PlanHasStepHandler(const ProcessingPlan* plan, Fn fn) {
  return PlanHasStepHandler(plan, AsStepHandler(fn));
}
// 1 when H[0] carries flag 0x2000 or the plan has a vectorise, histogram, palette or
// rotate stage.
[[nodiscard]] int PlanNeedsRasterStore(const ProcessingPlan* plan);
// The source stage (bit 0x10, else stage 0) and the destination stage (0x400, else 0).
[[nodiscard]] ImageHeader* PlanSourceHeader(const ProcessingPlan* plan);
[[nodiscard]] ImageHeader* PlanDestinationHeader(const ProcessingPlan* plan);
// The last stage's header, and the last driver (the writer); NULL when none.
[[nodiscard]] ImageHeader* PlanLastHeader(const ProcessingPlan* plan);
[[nodiscard]] FilterDriver* PlanLastDriver(const ProcessingPlan* plan);

// Every stage header takes the OpFile of the last stage header.
void PropagatePlanOutput(ProcessingPlan* plan);
// Every active item other than source, destination and view area that has no output
// header gets the plan's header of its stage (palette, rotate, kind 7, histogram, size,
// colour, crop), which the list owns from then on. End headers are never handed over.
void AttachPlanStagesToList(StageList* list, ProcessingPlan* plan);
// Seeks every stage header's OpFile to 0, except raster headers whose tag begins with
// '~' and positioned ones (0x800).
void RewindPlanStageOpFiles(ProcessingPlan* plan);
// The page index's entry for the status's current page, or NULL.
[[nodiscard]] PageEntry* CurrentPageEntry(const ImageHeader* header);
// The page-index entry of the status's current page points at the header's OpFile.
void FixPageIndexStore(ImageHeader* header);
// When the first and last stage headers differ, the first takes the list source's tag.
void SyncFirstStageTag(ProcessingPlan* plan, const StageList* list);
// Sets the stage headers' origins, sizes and clip rectangles from the plan's crop, size
// and view rectangles.
void ApplyPlanRectangles(ProcessingPlan* plan);
// When the retained-store flag is set: the list's retained store becomes the plan's
// (the old one is closed unless it is the plan's); the retained palette goes into that
// store.
void RetainPlanStore(StageList* list, ProcessingPlan* plan);
// When the retained-store flag is set: the first stage's image store gets the retained
// palette back and every stage takes the retained store (SetPlanOpFile).
void FinishPlanPalette(ProcessingPlan* plan);
// Every stage but the last takes opFile; the last only when it is a screen destination.
void SetPlanOpFile(ProcessingPlan* plan, core::OpFile* opFile);

// A copy of the header (sharing its pointers, freed with FreeImageHeader) describing
// its image store: stageFlags cleared; with an image descriptor the store's origin,
// size and depth, its palette (palette flag set, depth the fewest bits covering its
// entries) or, without one, 24 bits and no palette flag. NULL when memory is short.
[[nodiscard]] ImageHeader* CloneHeaderForStore(const ImageHeader* header);

}  // namespace krpls::engine
