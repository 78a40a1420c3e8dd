// StageList: the way from a source ImageHeader to a destination ImageHeader as an
// ordered list of at most 15 processing stages (source, crop, rotate, size, palette
// optimisation, histogram, colour, store, rasterise, destination ...), together with
// the values of the 22 processing options that decide which stages exist. Exports and
// views create the lists, SyncStagesWithOptions brings a list in line with the option
// keys of its destination, LayoutStageRects orders it and sets its rectangles, and the
// processing plan is built from its active items.
//
// The list keeps its items in one MemAlloc block and addresses them through
// items[0..capacity): the first count pointers are the used items in processing order,
// the rest the free items (state 2), packed behind them. An item owns its output header
// unless that is one of the list's two end headers, which the list never frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/result_codes.h"
#include "engine/image_header.h"

namespace krpls::core {
struct OpFile;
}  // namespace krpls::core

namespace krpls::view {
struct View;
}  // namespace krpls::view

namespace krpls::engine {

struct FilterDriver;

inline constexpr int kMaxStageItems = 15;

// StageItem::kind
inline constexpr uint16_t kStageSource = 1;
inline constexpr uint16_t kStageStore = 2;
inline constexpr uint16_t kStagePalette = 4;
inline constexpr uint16_t kStageRotate = 5;
inline constexpr uint16_t kStageDestination = 6;
inline constexpr uint16_t kStageKind7 = 7;  // never created; the plan rejects it
inline constexpr uint16_t kStageHistogram = 8;
inline constexpr uint16_t kStageViewArea = 9;
inline constexpr uint16_t kStageRasterise = 10;
inline constexpr uint16_t kStageSize = 12;
inline constexpr uint16_t kStageColour = 13;
inline constexpr uint16_t kStageVectorise = 14;
inline constexpr uint16_t kStageCrop = 15;

// StageItem::state
inline constexpr uint16_t kStageIdle = 0;
inline constexpr uint16_t kStageActive = 1;
inline constexpr uint16_t kStageFree = 2;

// StageItem::dataState and headerState
inline constexpr uint16_t kStageRasterData = 1;
inline constexpr uint16_t kStageVectorData = 3;

// StageItem::flags (high byte only)
inline constexpr uint16_t kStageSmoothScaling = 0x100;  // size stage, from SMOOTH
inline constexpr uint16_t kStageFixedRegion = 0x200;    // size stage scales a fixed rectangle

struct StageRect {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

struct StageItem {
  uint16_t state;
  uint16_t dataState;
  uint16_t dataWords[2];  // cleared with data
  ImageHeader* data;      // the header that feeds the stage
  uint16_t kind;          // low byte only
  uint16_t flags;         // high byte only
  FilterDriver* driver;   // source and destination stages
  StageRect rect;         // the part of the image the stage handles; empty for none
  uint16_t headerState;
  uint16_t headerWords[2];  // cleared with header
  ImageHeader* header;      // the stage's output header
};

struct FloatRect {
  float left;
  float top;
  float right;
  float bottom;
};

// The values of the option table, plus the crop and selection state.
struct ProcessingSettings {
  double width;                  // W
  double height;                 // H
  double rotation;               // ROT, degrees
  double aspect;                 // A
  int16_t verticalResolution;    // VR
  int16_t horizontalResolution;  // HR
  int16_t depth;                 // DEP
  int16_t contrast;
  int16_t brightness;  // BRIGHT
  int16_t gamma;
  int16_t screenFrequency;  // SFREQ
  uint16_t smooth;
  uint16_t matchSource;  // MAT
  uint16_t remap;
  uint16_t byteSwap;  // BSWAP
  uint16_t invert;    // INV
  uint16_t histogram;
  char outputPalette[4];       // OPAL, NUL-terminated
  char colourProcessor[5];     // CPROC, NUL-terminated
  char colourMode[1];          // COG, one character without NUL
  uint16_t reverseBlackWhite;  // REVBW
  uint16_t cropActive;
  StageRect cropRect;
  uint16_t selectionPending;
  StageRect selectionRect;
  int16_t remapPairCount;  // option index 22; -1006 when the keys could not be counted
};

struct StageList {
  int16_t count;               // used items
  int16_t capacity;            // items in itemBlock
  ProcessingSettings current;  // read by the latest synchronisation
  ProgressFn progress;         // the owner's, given at creation
  StageItem* itemBlock;
  StageItem* items[kMaxStageItems];
  ImageHeader* source;  // end headers, never freed by the list
  ImageHeader* destination;
  view::View* owningView;
  FloatRect floatCrop;          // in the source's float coordinates, set by the view executor
  ProcessingSettings applied;   // the values of the last completed run
  core::OpFile* retainedStore;  // a view's raster store, never closed by the list
};

static_assert(std::is_trivially_copyable_v<StageItem>);
static_assert(std::is_trivially_copyable_v<ProcessingSettings>);

// --- The option table ---

inline constexpr int kOptionCount = 22;
inline constexpr int kOptionRemapPairCount = 22;  // extra index of GetOption...
inline constexpr int kOptionDepthIndex = 6;

enum class OptionKind : uint8_t { kDouble, kWord, kBoolean, kText, kCrop };

struct OptionDef {
  const char* name;
  OptionKind kind;
  size_t offset;            // of the field in ProcessingSettings
  size_t size;              // bytes of the field
  const char* key;          // template for ExpandPairKey; NULL for the crop
  const char* defaultText;  // booleans and texts
  uint16_t stageKind;       // 0 for none
  bool removeWhenOff;
};

// The 22 entries in their fixed order.
[[nodiscard]] const OptionDef* OptionTable();

// The key of a template: a template starting with 's' gets the source tag for its first
// three characters, one starting with 'd' the destination tag; a fourth character 'd'
// makes characters four to six the destination tag ("sssdddGAMMA" for PCX and TIF:
// "PCXTIFGAMMA"). Tags give at most three characters (fewer when they are shorter).
[[nodiscard]] std::string ExpandPairKey(const char* srcTag, const char* dstTag,
                                        const char* keyTemplate);

// --- Lists ---

// A list of n idle zeroed items (count = capacity = n, 0 <= n <= 15), settings at their
// creation values (BSWAP on, OPAL "OFF", CPROC "????", COG "C", the rest zero), applied
// settings equal to them. NULL when memory runs out or n is out of range.
[[nodiscard]] StageList* CreateStageList(int n, ProgressFn progress);
// Removes every used item (as RemoveStageItem), frees the item block and the list. NULL
// is accepted.
void FreeStageList(StageList* list);
// A copy holding copies of the used items only (capacity = count); it shares the headers
// the items point to. NULL when memory runs out.
[[nodiscard]] StageList* CloneStageList(const StageList* list);

// A zeroed item appended to the used items: the first free one, else the block grows
// by one. NULL when the list holds 15 items or the block cannot grow (the list and its
// items stay as they were).
[[nodiscard]] StageItem* AddStageItem(StageList* list);
// As AddStageItem, but the item is placed at position (at the end when position is at
// or beyond count; a negative position counts as 0).
[[nodiscard]] StageItem* InsertStageItem(StageList* list, int position);
// Frees the item's output header (and closes its OpFile) unless it is an end header,
// and parks the item as free behind the used ones. An item that is free or not in the
// list is left alone. The header's OpFile stays open when it is the OpFile of an end
// header or the retained store.
void RemoveStageItem(StageList* list, StageItem* item);
// Moves a used item to position, keeping its contents and headers.
void MoveStageItemTo(StageList* list, StageItem* item, int position);

[[nodiscard]] StageItem* FindStageItemByKind(const StageList* list, uint16_t kind);
[[nodiscard]] int IndexOfStageItem(const StageList* list, const StageItem* item);
[[nodiscard]] StageItem* NextStageItemOfList(const StageList* list, const StageItem* item);
[[nodiscard]] StageItem* PreviousStageItem(const StageList* list, const StageItem* item);

// Set the state word, clear the two words after it and store the pointer when given.
void InitStageItemData(StageItem* item, uint16_t dataState, ImageHeader* data);
void InitStageItemHeader(StageItem* item, uint16_t headerState, ImageHeader* header);
// kindAndFlags: kind in the low byte, flags in the high byte. rect NULL gives an empty
// rectangle; driver is stored when given.
void InitStageItemKind(StageItem* item, uint16_t kindAndFlags, FilterDriver* driver,
                       const StageRect* rect);
void SetStageItemRect(StageItem* item, const StageRect* rect);
void SetStageItemState(StageItem* item, uint16_t state);

void SetStageListEnds(StageList* list, ImageHeader* srcHeader, ImageHeader* dstHeader);
// With a rectangle: the next synchronisation turns it into the crop. NULL clears it.
void SetStageListSelection(StageList* list, const StageRect* rect);
// Every used item idle, the first one only when its header's done flag is set.
void ResetStageStates(StageList* list);
[[nodiscard]] int CountReadyStages(const StageList* list);
// Clears every data pointer and every output header that is not an end header (such an
// item becomes active); for views that copy a list.
void DetachStageHeaders(StageList* list);

// Copies option index's current (applied) value into out: 8 bytes for a double, 2 for
// a word or boolean, the field's bytes for a text, 2 for the remap pair count (index
// 22). Returns the bytes copied; 0 for the crop entry, a bad index or a too small out.
size_t GetOptionCurrent(const StageList* list, int index, void* out, size_t outSize);
size_t GetOptionApplied(const StageList* list, int index, void* out, size_t outSize);

// 1 when CONTRAST, BRIGHT, GAMMA, REMAP, INV, REVBW or the remap pair count differ
// between current and applied settings, or the current COG is not 'C' and differs.
[[nodiscard]] int ColorOptionsChanged(const StageList* list);

// 0 unless srcHeader's tags hold "ON" exactly under <src><dst>REMAP; then the number of
// distinct keys "RGB..." with a value. -1006 when the enumeration cannot start.
[[nodiscard]] int16_t CountRemapPairs(const ImageHeader* srcHeader, const ImageHeader* dstHeader);

// Reads the option keys from the destination header's tags and adds, activates and
// removes stages to match; sizeRect is the size stage's rectangle when one is made.
// Always 0; when no item can be had, the stage is left out and the list stays usable.
Result SyncStagesWithOptions(StageList* list, const StageRect* sizeRect);

// Puts the items in processing order, activates everything after the first active item
// (histograms aside), chains each item's data to the previous output header and sets
// the crop and rotation rectangles.
void LayoutStageRects(StageList* list);

// 1 when the list has a size item with smooth scaling, else 0 (also for NULL).
[[nodiscard]] int StageListHasSmoothScaling(const StageList* list);

}  // namespace krpls::engine
