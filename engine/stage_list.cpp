/*
 * Keeps the ordered list of processing stages that a picture passes through from source to
 * destination, and rebuilds it when the options change. SyncStagesWithOptions reads the option
 * tags into the list's current settings through one table, and adds, activates or removes stages
 * accordingly. LayoutStageRects then puts the stages in running order, links each input to the
 * output of the stage before it, and works out the crop and rotation rectangles. The items live in
 * one block and are reached through an array of pointers, so reordering moves pointers, while
 * removed items stay behind the used ones for reuse. Headers of the two list ends belong to the
 * caller; other headers held by an item are destroyed with it.
 */
#include "engine/stage_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"

namespace krpls::engine {
namespace {

// Range of stage kinds that the synchronisation may sweep away. The wanted array there is sized
// from the upper bound, so a stage kind used in the option table must not exceed it.
constexpr uint16_t kLowestOptionalStage = 2;
constexpr uint16_t kHighestStage = 15;

// The key template of A has a field but is never read.
constexpr char kAspectTemplate[] = "dddA";
// Follows the source and destination tags directly in the key that switches remapping on.
constexpr char kRemapKeySuffix[] = "REMAP";
constexpr char kRemapPairPrefix[] = "RGB";
constexpr char kOffText[] = "OFF";
// Kept short on purpose: the rotated extents of the system use this value of two pi.
constexpr double kTwoPi = 6.2831853;

// Records offset and size of a settings field, so that SyncEntry and CopyOption can reach it as
// bytes without a case for each option.
#define KRPLS_OPTION(name, kind, field, key, def, stage, remove)   \
  OptionDef {                                                      \
    name, OptionKind::kind, offsetof(ProcessingSettings, field),   \
        sizeof(ProcessingSettings::field), key, def, stage, remove \
  }

// The position in this table is the option index used by GetOptionCurrent, GetOptionApplied and
// kOptionDepthIndex, so entries cannot be reordered freely. Boolean and text entries need a
// default text, because SyncEntry reads it when the tag is absent. A stage of 0, as for SMOOTH,
// means that a change touches no stage by itself.
const OptionDef kOptions[kOptionCount] = {
    KRPLS_OPTION("W", kDouble, width, "dddW", nullptr, kStageSize, false),
    KRPLS_OPTION("H", kDouble, height, "dddH", nullptr, kStageSize, false),
    KRPLS_OPTION("ROT", kDouble, rotation, "dddROT", nullptr, kStageRotate, true),
    KRPLS_OPTION("A", kDouble, aspect, kAspectTemplate, nullptr, kStageSize, false),
    KRPLS_OPTION("VR", kWord, verticalResolution, "dddVR", nullptr, kStageSize, false),
    KRPLS_OPTION("HR", kWord, horizontalResolution, "dddHR", nullptr, kStageSize, false),
    KRPLS_OPTION("DEP", kWord, depth, "dddDEP", nullptr, kStageColour, false),
    KRPLS_OPTION("CONTRAST", kWord, contrast, "sssdddCONTRAST", nullptr, kStageColour, false),
    KRPLS_OPTION("BRIGHT", kWord, brightness, "sssdddBRIGHT", nullptr, kStageColour, false),
    KRPLS_OPTION("GAMMA", kWord, gamma, "sssdddGAMMA", nullptr, kStageColour, false),
    KRPLS_OPTION("SFREQ", kWord, screenFrequency, "dddSFREQ", nullptr, kStageColour, false),
    KRPLS_OPTION("SMOOTH", kBoolean, smooth, "sssdddSMOOTH", kOffText, 0, false),
    KRPLS_OPTION("MAT", kBoolean, matchSource, "sssMAT", kOffText, kStageSize, false),
    KRPLS_OPTION("REMAP", kBoolean, remap, "sssdddREMAP", kOffText, kStageColour, false),
    KRPLS_OPTION("BSWAP", kBoolean, byteSwap, "sssdddBSWAP", "ON", kStageColour, false),
    KRPLS_OPTION("INV", kBoolean, invert, "sssdddINV", kOffText, kStageColour, false),
    KRPLS_OPTION("HIST", kBoolean, histogram, "sssdddHIST", kOffText, kStageHistogram, true),
    KRPLS_OPTION("OPAL", kText, outputPalette, "sssdddOPAL", kOffText, kStagePalette, true),
    KRPLS_OPTION("CPROC", kText, colourProcessor, "sssdddCPROC", "????", kStageColour, false),
    KRPLS_OPTION("COG", kText, colourMode, "sssdddCOG", "C", kStageColour, false),
    KRPLS_OPTION("REVBW", kBoolean, reverseBlackWhite, "sssdddREVBW", kOffText, kStageColour,
                 false),
    OptionDef{"crop", OptionKind::kCrop, offsetof(ProcessingSettings, cropRect), sizeof(StageRect),
              nullptr, nullptr, kStageCrop, true},
};

#undef KRPLS_OPTION

// The text and boolean values match the defaults in kOptions, so a first synchronisation without
// tags finds none of them changed and creates no stage for them. The copied lengths include the
// NUL; the colour mode is a single character without one.
ProcessingSettings CreationSettings() {
  ProcessingSettings settings{};
  settings.byteSwap = 1;
  std::memcpy(settings.outputPalette, "OFF", 4);
  std::memcpy(settings.colourProcessor, "????", 5);
  settings.colourMode[0] = 'C';
  return settings;
}

// At most the first three characters of a header's tag.
std::string_view TagText(const char* tag) {
  if (!tag) return {};
  // The bounded length also copes with a tag that fills its three characters without a NUL.
  return {tag, strnlen(tag, 3)};
}

bool IsScreenDestination(const StageList* list) {
  return list->destination && list->destination->tag[0] == '~';
}

// Clamps instead of wrapping: 70000 becomes 32767, where a plain cast would give 4464.
int16_t SaturateToInt16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and clamps to the 16-bit range.
int16_t RoundToInt16(double value) {
  double rounded = value < 0 ? std::trunc(value - 0.5) : std::trunc(value + 0.5);
  if (!(rounded >= INT16_MIN)) return INT16_MIN;  // NaN lands here too
  if (rounded > INT16_MAX) return INT16_MAX;
  return static_cast<int16_t>(rounded);
}

StageRect IntersectRect(const StageRect& a, const StageRect& b) {
  StageRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Rectangles that only touch have no common area: right edge 10 against left edge 10 gives the
  // zero rectangle, not an inverted or zero-width one.
  if (r.left >= r.right || r.top >= r.bottom) return {};
  return r;
}

// Capacity of a text field: the bytes before its NUL, or the one character of COG.
size_t TextCapacity(size_t fieldSize) {
  // A 13-byte field holds 12 characters, while a 1-byte field holds 1 and has no room for a NUL.
  return fieldSize > 1 ? fieldSize - 1 : fieldSize;
}

std::string_view FieldText(const char* field, size_t fieldSize) {
  return {field, strnlen(field, TextCapacity(fieldSize))};
}

// Clearing the field first leaves no tail of a longer old value and supplies the closing NUL where
// the field has room for one. Text beyond the capacity is cut off.
void StoreFieldText(char* field, size_t fieldSize, std::string_view text) {
  std::memset(field, 0, fieldSize);
  std::memcpy(field, text.data(), std::min(text.size(), TextCapacity(fieldSize)));
}

// Whether the header's OpFile belongs to someone else than the stage: the end headers'
// and the retained store stay open whatever their kind.
bool IsSharedOpFile(const StageList* list, const core::OpFile* op) {
  if (list->source && list->source->opFile == op) return true;
  if (list->destination && list->destination->opFile == op) return true;
  return op == list->retainedStore;
}

// Lets go of an item's header and input. The header is destroyed only when it is neither end of
// the list, and its file is closed only when neither end nor the retained store uses it. The item
// itself stays in the list; RemoveStageItem and FreeStageList take it out.
void ReleaseItemHeader(StageList* list, StageItem* item) {
  ImageHeader* header = item->header;
  if (header && header != list->source && header != list->destination) {
    if (header->opFile && !IsSharedOpFile(list, header->opFile)) {
      (void)core::OpFileClose(header->opFile);
    }
    // No other stage may go on reading a header that is gone.
    for (int i = 0; i < list->count; ++i) {
      // ChainHeaders makes a stage's output the next stage's input, so the following item usually
      // holds this very pointer.
      if (list->items[i]->data == header) list->items[i]->data = nullptr;
    }
    DestroyImageHeader(header);
  }
  item->data = nullptr;
  item->header = nullptr;
}

// A zeroed item at the end of the used items: the first free one, or a new one when
// the block can grow. The block is grown with MemReallocKeep so a failure leaves it.
StageItem* AcquireItem(StageList* list) {
  // Entries from count up to capacity are items that RemoveStageItem parked for reuse.
  if (list->count < list->capacity) {
    StageItem* item = list->items[list->count++];
    *item = StageItem{};
    return item;
  }
  if (list->capacity >= kMaxStageItems) return nullptr;
  // Growing may move the block, and list order need not match block order after moves. The slot
  // numbers are therefore taken from the old block first; afterwards each pointer is rebuilt as
  // new block plus slot. StageItem pointers a caller obtained earlier may be stale once the block
  // has grown.
  ptrdiff_t slots[kMaxStageItems] = {};
  for (int i = 0; i < list->capacity; ++i) slots[i] = list->items[i] - list->itemBlock;
  auto* block = static_cast<StageItem*>(
      core::MemReallocKeep(list->itemBlock, (list->capacity + 1) * sizeof(StageItem)));
  if (!block) return nullptr;
  list->itemBlock = block;
  for (int i = 0; i < list->capacity; ++i) list->items[i] = block + slots[i];
  StageItem* item = block + list->capacity;
  *item = StageItem{};
  // This branch runs only when count equals capacity, so the new entry is also the next one in
  // use.
  list->items[list->capacity++] = item;
  list->count++;
  return item;
}

void RemoveAllOfKind(StageList* list, uint16_t kind) {
  while (StageItem* item = FindStageItemByKind(list, kind)) RemoveStageItem(list, item);
}

void TrimToCount(StageList* list, int keep) {
  while (list->count > keep) RemoveStageItem(list, list->items[keep]);
}

// A new active item of kind, initialised for input of inputKind, at position (or at the
// end for a negative position); NULL when no item can be had.
StageItem* NewActiveItem(StageList* list, uint16_t kind, uint16_t inputKind, int position,
                         const StageRect* rect) {
  // The insertion clamps the position to the used range. Nothing may hold an older item pointer
  // across this call, since either way of adding can move the block.
  StageItem* item = position < 0 ? AddStageItem(list) : InsertStageItem(list, position);
  if (!item) return nullptr;
  InitStageItemData(item, inputKind, nullptr);
  InitStageItemKind(item, kind, nullptr, rect);
  InitStageItemHeader(item, inputKind, nullptr);
  item->state = kStageActive;
  return item;
}

// The histogram is made once per document; a stage that would count it again is dropped.
bool DocumentHasHistogram(const ImageHeader* source) {
  // Each link is tested because a source need not have a status or a document yet.
  return source && source->status && source->status->document &&
         source->status->document->histogram;
}

// Copies one option's raw bytes and returns their number. Returns 0 and writes nothing for a
// missing or too small buffer, an unknown index or the crop entry. The remap pair count has an
// index of its own outside the table.
size_t CopyOption(const ProcessingSettings& settings, int index, void* out, size_t outSize) {
  if (!out) return 0;
  const auto* base = reinterpret_cast<const unsigned char*>(&settings);
  size_t offset = 0;
  size_t size = 0;
  if (index == kOptionRemapPairCount) {
    offset = offsetof(ProcessingSettings, remapPairCount);
    size = sizeof settings.remapPairCount;
  } else if (index >= 0 && index < kOptionCount && kOptions[index].kind != OptionKind::kCrop) {
    offset = kOptions[index].offset;
    size = kOptions[index].size;
  }
  if (size == 0 || outSize < size) return 0;
  std::memcpy(out, base + offset, size);
  return size;
}

// --- Synchronisation, one table entry ---

struct EntryOutcome {
  // What one option asks of its stage: changed activates or creates it, remove takes it out.
  // ApplyEntryOutcome carries this out, so SyncEntry does not alter the item list.
  bool changed = false;
  bool remove = false;
};

// Writes the depth straight into the destination header: 8 gives 8 bits per pixel, while 0 or 40
// takes the source's depth. Without a source such a value leaves the header as it was.
void ApplyDepth(StageList* list, int16_t depth) {
  if (!list->destination) return;
  if (depth >= 1 && depth <= 32) {
    list->destination->bitsPerPixel = static_cast<uint8_t>(depth);
  } else if (list->source) {
    // 0 asks for the source's depth; so does anything a depth field cannot hold.
    list->destination->bitsPerPixel = list->source->bitsPerPixel;
  }
}

// Reads one option from the tags, compares it with the current settings and stores it there. It
// marks in wanted the stage kinds that the later sweep must spare, and reports what should happen
// to the stage.
EntryOutcome SyncEntry(StageList* list, int index, const core::TagList* tags,
                       const std::string& key, bool* wanted) {
  const OptionDef& def = kOptions[index];
  auto* field = reinterpret_cast<unsigned char*>(&list->current) + def.offset;
  ProcessingSettings& settings = list->current;
  EntryOutcome outcome;
  switch (def.kind) {
    case OptionKind::kDouble: {
      double value = core::GetTagDouble(tags, key.c_str());
      double stored;
      // The field is only known as a byte address here, so it is read and written with memcpy
      // rather than through a cast pointer.
      std::memcpy(&stored, field, sizeof stored);
      outcome.changed = value != stored;
      std::memcpy(field, &value, sizeof value);
      // A non-zero number keeps its stage wanted even when it is unchanged, unlike the word
      // options below, which mark it only on a change.
      if (value != 0.0) wanted[def.stageKind] = true;
      break;
    }
    case OptionKind::kWord: {
      int16_t value = SaturateToInt16(core::GetTagInt(tags, key.c_str()));
      int16_t stored;
      std::memcpy(&stored, field, sizeof stored);
      outcome.changed = value != stored;
      std::memcpy(field, &value, sizeof value);
      if (outcome.changed) {
        wanted[def.stageKind] = true;
        if (index == kOptionDepthIndex) ApplyDepth(list, value);
      }
      break;
    }
    case OptionKind::kBoolean: {
      const char* text = core::GetTag(tags, key.c_str());
      if (!text) text = def.defaultText;
      // Only the second letter decides: "ON" and "on" give 1, "OFF" gives 0. Testing the first
      // character beforehand keeps an empty text from being read past its NUL.
      uint16_t on = (text[0] && core::FoldAscii(text[1]) == 'N') ? 1 : 0;
      uint16_t stored;
      std::memcpy(&stored, field, sizeof stored);
      outcome.changed = on != stored;
      if (outcome.changed) wanted[def.stageKind] = true;
      // Switching from on to off counts as a change and activates the stage once more; only a
      // later run that finds the option still off asks for removal.
      if (!outcome.changed && !on && def.removeWhenOff) outcome.remove = true;
      std::memcpy(field, &on, sizeof on);
      break;
    }
    case OptionKind::kText: {
      const char* value = core::GetTag(tags, key.c_str());
      std::string_view typed = value ? value : def.defaultText;
      // Compared as it would be stored, so an over-long value is not new on every run.
      std::string text(typed.substr(0, TextCapacity(def.size)));
      // The text options are keywords ("OFF", "SNAP", "G"): a value typed in lower case
      // means the same.
      for (char& c : text) c = core::FoldAscii(c);
      char* stored = reinterpret_cast<char*>(field);
      if (text != FieldText(stored, def.size)) {
        outcome.changed = true;
        wanted[def.stageKind] = true;
      } else if (def.removeWhenOff && text == kOffText) {
        // As with booleans, removal needs the stored text to be "OFF" already, so the run that
        // switches the option off still reports a change.
        outcome.remove = true;
      }
      if (value) StoreFieldText(stored, def.size, text);
      break;
    }
    case OptionKind::kCrop: {
      // A pending selection becomes the crop rectangle, and is a change only if no crop was active
      // or the rectangle differs. Without one, an active crop stays as it is, and an inactive crop
      // has its stage removed. Clearing the pending mark below makes each selection count once.
      wanted[kStageCrop] = true;
      if (settings.selectionPending && !settings.cropActive) {
        settings.cropActive = 1;
        settings.cropRect = settings.selectionRect;
        outcome.changed = true;
      } else if (settings.selectionPending) {
        outcome.changed =
            std::memcmp(&settings.cropRect, &settings.selectionRect, sizeof(StageRect)) != 0;
        if (outcome.changed) settings.cropRect = settings.selectionRect;
      } else if (!settings.cropActive) {
        outcome.remove = true;
      }
      settings.selectionPending = 0;
      break;
    }
  }
  return outcome;
}

void ApplyEntryOutcome(StageList* list, const OptionDef& def, EntryOutcome outcome,
                       uint16_t inputKind, const StageRect* sizeRect) {
  // Removal comes before the changed test, since the two outcomes are independent flags.
  if (def.stageKind == 0) return;
  if (outcome.remove) RemoveAllOfKind(list, def.stageKind);
  if (!outcome.changed) return;
  StageItem* item = FindStageItemByKind(list, def.stageKind);
  // The size rectangle reaches only a size stage created here; an existing one keeps its own. A
  // crop stage takes the current crop rectangle in both cases, and other new stages start with a
  // zero rectangle.
  if (!item) {
    const StageRect* rect = nullptr;
    if (def.stageKind == kStageSize) rect = sizeRect;
    if (def.stageKind == kStageCrop) rect = &list->current.cropRect;
    item = NewActiveItem(list, def.stageKind, inputKind, -1, rect);
  } else if (def.stageKind == kStageCrop) {
    item->rect = list->current.cropRect;
  }
  if (item) item->state = kStageActive;
}

// Raster sources drop the optional stages that a previous run left idle.
void DropIdleRasterStages(StageList* list) {
  // The index advances only when an item stays, because a removal shifts the next item into the
  // same position.
  for (int i = 0; i < list->count;) {
    StageItem* item = list->items[i];
    bool idle = item->state != kStageActive;
    // A size stage counts as optional here only with the fixed-region flag; without it an idle one
    // stays.
    bool optional = item->kind == kStageCrop || item->kind == kStageRotate ||
                    item->kind == kStageKind7 || item->kind == kStagePalette ||
                    (item->kind == kStageSize && (item->flags & kStageFixedRegion));
    if (idle && optional) {
      RemoveStageItem(list, item);
      continue;
    }
    ++i;
  }
}

// A vector picture runs through a store: source, store, destination, with a crop stage
// after the source when there is one.
void ShapeVectorList(StageList* list, uint16_t inputKind) {
  // Noted before any trimming, because the steps below can shorten the list.
  bool hadCrop = FindStageItemByKind(list, kStageCrop) != nullptr;
  RemoveAllOfKind(list, kStageColour);
  bool screen = IsScreenDestination(list);
  if (list->count >= 3 && (screen || !hadCrop)) {
    StageItem* store = FindStageItemByKind(list, kStageStore);
    // A list that is already source, store, end is left alone, so its store keeps its place and
    // header.
    bool settled = list->count == 3 && store && list->items[1] == store;
    if (!settled) {
      if (store) {
        MoveStageItemTo(list, store, 1);
      } else {
        (void)NewActiveItem(list, kStageStore, inputKind, 1, nullptr);
      }
      // The closing stage is the view area for a screen and the destination stage otherwise.
      if (StageItem* end = FindStageItemByKind(list, screen ? kStageViewArea : kStageDestination)) {
        MoveStageItemTo(list, end, 2);
      }
      TrimToCount(list, 3);
    }
  }
  if (!hadCrop) return;
  // Only stages that are found take a position, so a missing one leaves no gap. With source, crop,
  // store and destination present and no view area, they land at 0, 1, 2 and 3, and the trim
  // removes whatever lies behind them.
  int next = 0;
  if (StageItem* source = FindStageItemByKind(list, kStageSource)) {
    MoveStageItemTo(list, source, 0);
    next = 1;
  }
  for (uint16_t kind : {kStageCrop, kStageStore, kStageViewArea}) {
    if (StageItem* item = FindStageItemByKind(list, kind)) MoveStageItemTo(list, item, next++);
  }
  if (StageItem* destination = FindStageItemByKind(list, kStageDestination)) {
    MoveStageItemTo(list, destination, next);
  }
  TrimToCount(list, 4);
}

// --- Layout ---

void OrderStages(StageList* list) {
  // Moves each stage found to the next position, in the order of the calls. Kinds that are absent
  // are skipped, and stages not named here are pushed behind the placed ones.
  int next = 0;
  if (StageItem* source = FindStageItemByKind(list, kStageSource)) {
    MoveStageItemTo(list, source, 0);
    next = 1;
  }
  auto place = [&](uint16_t kind) {
    StageItem* item = FindStageItemByKind(list, kind);
    if (item) MoveStageItemTo(list, item, next++);
    return item != nullptr;
  };
  // Smoothing decides where sizing happens: before palette, histogram and colour when on, after
  // palette and histogram but still before colour when off.
  if (list->current.smooth) {
    for (uint16_t kind :
         {kStageRotate, kStageCrop, kStageSize, kStagePalette, kStageHistogram, kStageColour}) {
      place(kind);
    }
  } else {
    for (uint16_t kind : {kStageRotate, kStageCrop, kStagePalette, kStageHistogram}) place(kind);
    // Without smoothing the size stage works on raster output and feeds the colour stage.
    StageItem* size = FindStageItemByKind(list, kStageSize);
    if (size) {
      size->headerState = kStageRasterData;
      size->state = kStageActive;
      place(kStageSize);
    }
    if (StageItem* colour = FindStageItemByKind(list, kStageColour)) {
      // The colour stage reads what the size stage writes, so its input state must say raster as
      // well.
      if (size) colour->dataState = kStageRasterData;
      place(kStageColour);
    }
  }
  place(kStageStore);
  place(kStageViewArea);
  // The destination goes directly behind the placed stages. ApplyCropGeometry adjusts its
  // rectangle only if it is the last item.
  if (StageItem* destination = FindStageItemByKind(list, kStageDestination)) {
    MoveStageItemTo(list, destination, next);
  }
}

// Once a stage runs again, the results behind it are out of date. States idle, active, idle, idle
// become idle, active, active, active. A histogram stage is not woken this way, but one that is
// already active wakes those behind it.
void ActivateAfterFirstActive(StageList* list) {
  bool seenActive = false;
  for (int i = 0; i < list->count; ++i) {
    StageItem* item = list->items[i];
    if (seenActive && item->kind != kStageHistogram) item->state = kStageActive;
    if (item->state == kStageActive) seenActive = true;
  }
}

// Links inputs from the first active stage on; idle stages before it keep the input they had. With
// five items and item 2 the first active one, items 2, 3 and 4 read the headers of items 1, 2 and
// 3. The search starts at 1 because item 0 has no predecessor.
void ChainHeaders(StageList* list) {
  if (list->count <= 2) return;
  int first = 1;
  while (first < list->count && list->items[first]->state != kStageActive) ++first;
  int last = list->count - 1;
  if (first >= last) return;
  for (int i = first; i < last; ++i) list->items[i]->data = list->items[i - 1]->header;
  list->items[last]->data = list->items[last - 1]->header;
}

// Limits the stages between crop and last item to the crop rectangle, then sizes the destination
// from the origin. With crop {10, 20, 110, 70} and neither width nor height set, the destination
// becomes {0, 0, 100, 50}. Lists with a store stage are left alone.
void ApplyCropGeometry(StageList* list) {
  StageItem* crop = FindStageItemByKind(list, kStageCrop);
  if (!crop || FindStageItemByKind(list, kStageStore)) return;
  const StageRect cropRect = crop->rect;
  int i = IndexOfStageItem(list, crop) + 1;
  for (; i < list->count - 1; ++i) {
    list->items[i]->rect = IntersectRect(list->items[i]->rect, cropRect);
  }
  if (i >= list->count || list->items[i]->kind != kStageDestination) return;
  StageRect& rect = list->items[i]->rect;
  if (list->current.width == 0.0 && list->current.height == 0.0) {
    rect = {0, 0, SaturateToInt16(int32_t{cropRect.right} - cropRect.left),
            SaturateToInt16(int32_t{cropRect.bottom} - cropRect.top)};
    return;
  }
  // With a width or height given, the destination keeps its own extent and is only moved to the
  // origin: {5, 5, 205, 105} becomes {0, 0, 200, 100}. The subtraction is done in 32 bits because
  // two 16-bit edges can lie up to 65535 apart.
  rect = {0, 0, SaturateToInt16(int32_t{rect.right} - rect.left),
          SaturateToInt16(int32_t{rect.bottom} - rect.top)};
}

// Replaces each rectangle behind the rotation stage by the box that encloses it after turning. At
// 90 degrees a 100 by 50 rectangle becomes 50 by 100; at 45 degrees it becomes 106 by 106.
// Absolute sine and cosine make the direction of the turn irrelevant.
void ApplyRotationGeometry(StageList* list) {
  StageItem* rotate = FindStageItemByKind(list, kStageRotate);
  if (IsScreenDestination(list) || !rotate || list->current.rotation == 0.0) return;
  double angle = -list->current.rotation * kTwoPi / 360;
  double s = std::fabs(std::sin(angle));
  double c = std::fabs(std::cos(angle));
  for (int i = IndexOfStageItem(list, rotate) + 1; i < list->count; ++i) {
    StageRect& rect = list->items[i]->rect;
    double w = int32_t{rect.right} - rect.left;
    // A zero width marks a rectangle that was not set, and it must stay unset.
    if (w == 0) continue;
    double h = int32_t{rect.bottom} - rect.top;
    rect = {0, 0, RoundToInt16(c * w + s * h), RoundToInt16(c * h + s * w)};
  }
}

// Gives the headers reached through the items the same tag list pointer as the first item's
// header. The list is shared, not copied, so a tag set through one header is seen through the
// others.
void ShareFirstTagList(StageList* list) {
  if (list->count == 0 || !list->items[0]->header) return;
  core::TagList* tags = list->items[0]->header->tags;
  for (int i = 0; i < list->count; ++i) {
    StageItem* item = list->items[i];
    if (item->data) item->data->tags = tags;
    if (item->header) item->header->tags = tags;
  }
}

}  // namespace

const OptionDef* OptionTable() {
  return kOptions;
}

// Replaces the leading "sss" and "ddd" of a template by the first three characters of the tags.
// With tags "ABCD" and "XY", "sssdddGAMMA" gives "ABCXYGAMMA" and "dddW" gives "XYW". Only a
// lower-case first letter of each group is tested, so the "DEP" in "dddDEP" stays literal text.
std::string ExpandPairKey(const char* srcTag, const char* dstTag, const char* keyTemplate) {
  std::string_view pattern = keyTemplate ? keyTemplate : "";
  if (pattern.size() < 3) return std::string(pattern);
  std::string key;
  if (pattern[0] == 's') {
    key = TagText(srcTag);
  } else if (pattern[0] == 'd') {
    key = TagText(dstTag);
  } else {
    key = pattern.substr(0, 3);
  }
  pattern.remove_prefix(3);
  if (pattern.size() >= 3 && pattern[0] == 'd') {
    key += TagText(dstTag);
    pattern.remove_prefix(3);
  }
  key += pattern;
  return key;
}

// The n items count as used from the start and are meant to be filled in by index, so the first
// added item already grows the block. Returns NULL for a count out of range or when memory is
// short.
StageList* CreateStageList(int n, ProgressFn progress) {
  if (n < 0 || n > kMaxStageItems) return nullptr;
  auto* list = static_cast<StageList*>(core::MemAlloc(sizeof(StageList)));
  if (!list) return nullptr;
  if (n > 0) {
    list->itemBlock = static_cast<StageItem*>(core::MemAlloc(n * sizeof(StageItem)));
    if (!list->itemBlock) {
      (void)core::MemFree(list);
      return nullptr;
    }
  }
  for (int i = 0; i < n; ++i) list->items[i] = list->itemBlock + i;
  list->count = list->capacity = static_cast<int16_t>(n);
  list->current = CreationSettings();
  // Equal settings on both sides make ColorOptionsChanged report nothing for a new list.
  list->applied = list->current;
  list->progress = progress;
  return list;
}

void FreeStageList(StageList* list) {
  if (!list) return;
  // Works from the end and lowers the count after each item, and frees the block only afterwards,
  // because releasing a header looks through the items still counted. The end headers and shared
  // files remain the caller's.
  while (list->count > 0) {
    ReleaseItemHeader(list, list->items[list->count - 1]);
    list->count--;
  }
  if (list->itemBlock) (void)core::MemFree(list->itemBlock);
  (void)core::MemFree(list);
}

// Copies the items but not what they point to: headers, inputs and drivers are shared with the
// original. Freeing both lists as they are would destroy the same headers twice, so one of them
// must give its pointers up first, as DetachStageHeaders does.
StageList* CloneStageList(const StageList* list) {
  if (!list) return nullptr;
  auto* copy = static_cast<StageList*>(core::MemAlloc(sizeof(StageList)));
  if (!copy) return nullptr;
  *copy = *list;
  copy->itemBlock = nullptr;
  // The copied pointers still lead into the original's block, so they are cleared and rebuilt
  // against the new one. Parked items are not copied, and the copy's capacity equals its count.
  std::fill(std::begin(copy->items), std::end(copy->items), nullptr);
  if (list->count > 0) {
    copy->itemBlock = static_cast<StageItem*>(core::MemAlloc(list->count * sizeof(StageItem)));
    if (!copy->itemBlock) {
      (void)core::MemFree(copy);
      return nullptr;
    }
  }
  for (int i = 0; i < list->count; ++i) {
    copy->itemBlock[i] = *list->items[i];
    copy->items[i] = copy->itemBlock + i;
  }
  copy->capacity = list->count;
  return copy;
}

StageItem* AddStageItem(StageList* list) {
  return list ? AcquireItem(list) : nullptr;
}

StageItem* InsertStageItem(StageList* list, int position) {
  if (!list) return nullptr;
  StageItem* item = AcquireItem(list);
  if (!item) return nullptr;
  // The new item already sits in the last used position; the items from the target position on
  // move up by one to make room.
  int last = list->count - 1;
  int at = std::clamp(position, 0, last);
  for (int i = last; i > at; --i) list->items[i] = list->items[i - 1];
  list->items[at] = item;
  return item;
}

// The item's memory is not freed: its pointer goes to the first unused position, where AcquireItem
// picks it up next. An item that is not in the list is ignored.
void RemoveStageItem(StageList* list, StageItem* item) {
  int index = IndexOfStageItem(list, item);
  if (index < 0) return;
  ReleaseItemHeader(list, item);
  item->state = kStageFree;
  for (int i = index; i + 1 < list->count; ++i) list->items[i] = list->items[i + 1];
  list->items[list->count - 1] = item;
  list->count--;
}

void MoveStageItemTo(StageList* list, StageItem* item, int position) {
  int index = IndexOfStageItem(list, item);
  if (index < 0 || index == position) return;
  // The header pointers are taken out of the item before the removal, which would otherwise
  // destroy the header, and come back with the saved copy. Since the insertion reuses the slot
  // just parked, the item keeps its address and the caller's pointer stays valid.
  StageItem saved = *item;
  item->data = nullptr;
  item->header = nullptr;
  RemoveStageItem(list, item);
  // The removal freed an item, so the insertion cannot fail.
  if (StageItem* moved = InsertStageItem(list, position)) *moved = saved;
}

StageItem* FindStageItemByKind(const StageList* list, uint16_t kind) {
  if (!list) return nullptr;
  for (int i = 0; i < list->count; ++i) {
    if (list->items[i]->kind == kind) return list->items[i];
  }
  return nullptr;
}

int IndexOfStageItem(const StageList* list, const StageItem* item) {
  if (!list || !item) return -1;
  for (int i = 0; i < list->count; ++i) {
    if (list->items[i] == item) return i;
  }
  return -1;
}

StageItem* NextStageItemOfList(const StageList* list, const StageItem* item) {
  int index = IndexOfStageItem(list, item);
  if (index < 0 || index + 1 >= list->count) return nullptr;
  return list->items[index + 1];
}

StageItem* PreviousStageItem(const StageList* list, const StageItem* item) {
  int index = IndexOfStageItem(list, item);
  if (index <= 0) return nullptr;
  return list->items[index - 1];
}

// A NULL header leaves the item's present pointer in place rather than clearing it;
// InitStageItemHeader, and InitStageItemKind for the driver, work the same way.
void InitStageItemData(StageItem* item, uint16_t dataState, ImageHeader* data) {
  item->dataState = dataState;
  item->dataWords[0] = item->dataWords[1] = 0;
  if (data) item->data = data;
}

void InitStageItemHeader(StageItem* item, uint16_t headerState, ImageHeader* header) {
  item->headerState = headerState;
  item->headerWords[0] = item->headerWords[1] = 0;
  if (header) item->header = header;
}

void InitStageItemKind(StageItem* item, uint16_t kindAndFlags, FilterDriver* driver,
                       const StageRect* rect) {
  // One word carries both parts: 0x0204 gives kind 4 and flags 0x0200.
  item->kind = kindAndFlags & 0x00FF;
  item->flags = kindAndFlags & 0xFF00;
  SetStageItemRect(item, rect);
  if (driver) item->driver = driver;
}

void SetStageItemRect(StageItem* item, const StageRect* rect) {
  item->rect = rect ? *rect : StageRect{};
}

void SetStageItemState(StageItem* item, uint16_t state) {
  item->state = state;
}

// The list does not take ownership of these two. ReleaseItemHeader recognises them by address, so
// they must be set before an item holding one of them is removed.
void SetStageListEnds(StageList* list, ImageHeader* srcHeader, ImageHeader* dstHeader) {
  list->source = srcHeader;
  list->destination = dstHeader;
}

// The selection waits until SyncStagesWithOptions takes it as the crop. NULL only withdraws a
// waiting selection; a crop already active stays.
void SetStageListSelection(StageList* list, const StageRect* rect) {
  if (!rect) {
    list->current.selectionPending = 0;
    return;
  }
  list->current.selectionPending = 1;
  list->current.selectionRect = *rect;
}

void ResetStageStates(StageList* list) {
  for (int i = 0; i < list->count; ++i) {
    StageItem* item = list->items[i];
    // A source that has not delivered its whole picture must run again.
    if (i == 0 && !(item->header && item->header->done)) continue;
    item->state = kStageIdle;
  }
}

int CountReadyStages(const StageList* list) {
  if (!list) return 0;
  int ready = 0;
  for (int i = 0; i < list->count; ++i) ready += list->items[i]->state == kStageActive;
  return ready;
}

// Forgets headers without destroying them, so another list can remain their owner. The end headers
// stay attached, and a stage that loses its header is made active because its result has to be
// produced again.
void DetachStageHeaders(StageList* list) {
  for (int i = 0; i < list->count; ++i) {
    StageItem* item = list->items[i];
    if (item->data != list->source && item->data != list->destination) item->data = nullptr;
    if (item->header != list->source && item->header != list->destination) {
      item->header = nullptr;
      item->state = kStageActive;
    }
  }
}

size_t GetOptionCurrent(const StageList* list, int index, void* out, size_t outSize) {
  return list ? CopyOption(list->current, index, out, outSize) : 0;
}

size_t GetOptionApplied(const StageList* list, int index, void* out, size_t outSize) {
  return list ? CopyOption(list->applied, index, out, outSize) : 0;
}

// Compares the colour settings of this run with those last applied. A colour mode counts only when
// the new one is not 'C': going from 'C' to 'G' gives 1, from 'G' to 'C' gives 0. Depth and screen
// frequency are not looked at.
int ColorOptionsChanged(const StageList* list) {
  const ProcessingSettings& now = list->current;
  const ProcessingSettings& then = list->applied;
  if (now.contrast != then.contrast || now.brightness != then.brightness ||
      now.gamma != then.gamma || now.remap != then.remap || now.invert != then.invert ||
      now.reverseBlackWhite != then.reverseBlackWhite ||
      now.remapPairCount != then.remapPairCount) {
    return 1;
  }
  return (now.colourMode[0] != 'C' && now.colourMode[0] != then.colourMode[0]) ? 1 : 0;
}

// Counts the distinct remap pairs, but only if the source's tag list has the REMAP key of this
// source and destination set to "ON"; otherwise the result is 0. A failed enumeration returns the
// error code in place of a count.
int16_t CountRemapPairs(const ImageHeader* srcHeader, const ImageHeader* dstHeader) {
  if (!srcHeader || !dstHeader || !srcHeader->tags) return 0;
  std::string key =
      std::string(TagText(srcHeader->tag)) + std::string(TagText(dstHeader->tag)) + kRemapKeySuffix;
  const char* value = core::GetTag(srcHeader->tags, key.c_str());
  if (!value || core::StrCmpNoCase(value, "ON") != 0) return 0;

  core::TagEnum* tagEnum = core::BeginTagEnum(srcHeader->tags, kRemapPairPrefix);
  if (!tagEnum) return kErrOutOfMemory;
  // A key held by several lists of the chain is enumerated once per list; it is one pair.
  std::vector<std::string> counted;
  while (const char* rest = core::TagEnumNext(tagEnum)) {
    // The enumeration yields the part behind the prefix, so the prefix is put back before the
    // lookup.
    std::string pairKey = std::string(kRemapPairPrefix) + rest;
    if (!core::GetTag(srcHeader->tags, pairKey.c_str())) continue;
    bool seen = std::any_of(counted.begin(), counted.end(), [&](const std::string& known) {
      return core::StrCmpNoCase(known.c_str(), pairKey.c_str()) == 0;
    });
    if (!seen) counted.push_back(std::move(pairKey));
  }
  (void)core::EndTagEnum(tagEnum);
  return SaturateToInt16(static_cast<int64_t>(counted.size()));
}

// Brings the stages in line with the options: reads each table entry, applies its outcome, sweeps
// out unwanted kinds and then corrects the list for vector or raster sources. The order and
// rectangles are not final until LayoutStageRects has run. A NULL list is accepted and does
// nothing.
Result SyncStagesWithOptions(StageList* list, const StageRect* sizeRect) {
  if (!list) return kOk;
  const ImageHeader* source = list->source;
  // The options are read from the destination's tag list, whereas CountRemapPairs looks in the
  // source's.
  const core::TagList* tags = list->destination ? list->destination->tags : nullptr;
  bool rasterSource = source && (source->flags & kHeaderRaster);
  bool vectorSource = source && (source->flags & kHeaderVector);
  uint16_t inputKind = vectorSource ? kStageVectorData : kStageRasterData;
  bool wanted[kHighestStage + 1] = {};

  // Taken before the loop over the options overwrites the depth and may add a palette stage.
  int16_t oldDepth = list->current.depth;
  bool hadPalette = FindStageItemByKind(list, kStagePalette) != nullptr;

  if (rasterSource) {
    list->current.remapPairCount = CountRemapPairs(source, list->destination);
    // Done before the options are read, so a stage dropped here returns only if its option changes
    // in this run.
    DropIdleRasterStages(list);
  }

  // A stage that is still due to run is kept even if no option changed.
  for (uint16_t kind = kLowestOptionalStage; kind <= kHighestStage; ++kind) {
    for (int i = 0; i < list->count; ++i) {
      if (list->items[i]->kind == kind && list->items[i]->state == kStageActive)
        wanted[kind] = true;
    }
  }
  // These kinds are exempt from the sweep below; they leave only by an explicit removal.
  for (uint16_t kind : {kStageRotate, kStageHistogram, kStagePalette, kStageStore, kStageSize}) {
    wanted[kind] = true;
  }

  const char* srcTag = source ? source->tag : nullptr;
  const char* dstTag = list->destination ? list->destination->tag : nullptr;
  for (int index = 0; index < kOptionCount; ++index) {
    const OptionDef& def = kOptions[index];
    // The aspect has a table entry so that its value can be queried, but no tag is looked up for
    // it.
    if (def.key && std::strcmp(def.key, kAspectTemplate) == 0) continue;
    std::string key = def.key ? ExpandPairKey(srcTag, dstTag, def.key) : std::string();
    EntryOutcome outcome = SyncEntry(list, index, tags, key, wanted);
    ApplyEntryOutcome(list, def, outcome, inputKind, sizeRect);
  }

  // SMOOTH has no stage of its own and is carried as a flag on the size stage. This waits until
  // after the loop, since options before and after SMOOTH can create that stage.
  if (StageItem* size = FindStageItemByKind(list, kStageSize)) {
    if (list->current.smooth) {
      size->flags |= kStageSmoothScaling;
    } else {
      size->flags &= static_cast<uint16_t>(~kStageSmoothScaling);
    }
  }
  // An existing palette was made for the old depth and has to be worked out again; one created in
  // this run is active already.
  if (hadPalette && list->current.depth != oldDepth) {
    if (StageItem* palette = FindStageItemByKind(list, kStagePalette)) {
      palette->state = kStageActive;
    }
  }
  for (uint16_t kind = kLowestOptionalStage; kind <= kHighestStage; ++kind) {
    if (!wanted[kind]) RemoveAllOfKind(list, kind);
  }

  if (vectorSource) ShapeVectorList(list, inputKind);
  // When more than the source has work to do, the raster data must also pass the colour stage. For
  // example, an active source and size stage bring in a colour stage at the end of the list, which
  // OrderStages later moves into place.
  if (rasterSource && CountReadyStages(list) > 1) {
    StageItem* colour = FindStageItemByKind(list, kStageColour);
    if (!colour) colour = NewActiveItem(list, kStageColour, inputKind, -1, nullptr);
    if (colour) colour->state = kStageActive;
  }
  // Runs last, so it also removes a histogram stage that the option loop has just added.
  if (FindStageItemByKind(list, kStageHistogram) && DocumentHasHistogram(source)) {
    RemoveAllOfKind(list, kStageHistogram);
  }
  return kOk;
}

// Meant to follow SyncStagesWithOptions. Ordering comes first because activation, linking and
// geometry go by position. Crop precedes rotation so that the turned box is computed from the
// cropped extent, and tags are shared last so that the newly linked inputs receive them too.
void LayoutStageRects(StageList* list) {
  if (!list) return;
  OrderStages(list);
  ActivateAfterFirstActive(list);
  ChainHeaders(list);
  ApplyCropGeometry(list);
  ApplyRotationGeometry(list);
  ShareFirstTagList(list);
}

int StageListHasSmoothScaling(const StageList* list) {
  const StageItem* size = FindStageItemByKind(list, kStageSize);
  return (size && (size->flags & kStageSmoothScaling)) ? 1 : 0;
}

}  // namespace krpls::engine
