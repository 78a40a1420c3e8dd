// The null writer: declares a broad vocabulary so plans need no conversion steps for it,
// and discards everything.
#include "engine/null_writer.h"

#include <cstring>
#include <iterator>

#include "core/memory.h"
#include "engine/image_header.h"

namespace krpls::engine {
namespace {

constexpr size_t kDeclaredCount = std::size(kNullWriterDeclaredOps);
// Room for every index a palette of up to 8 bits can name; deeper pictures have none.
constexpr size_t kPaletteEntries = 256;

// The header points into this block; DisableDeclaredOp may rewrite the list.
struct NullWriterState {
  DeclaredOp declaredOps[kDeclaredCount + 1];
  uint8_t palette[3 * kPaletteEntries];
};

}  // namespace

Result NullWriterOpen(ImageHeader*, ImageHeader* dstHeader, FilterDriver*) {
  if (!dstHeader) return kErrDestinationTypeUnsupported;
  dstHeader->filterState = nullptr;
  auto* state = static_cast<NullWriterState*>(core::MemAlloc(sizeof(NullWriterState)));
  if (!state) return kErrOutOfMemory;
  std::memcpy(state->declaredOps, kNullWriterDeclaredOps, sizeof(kNullWriterDeclaredOps));
  // MemAlloc zero-fills: the terminator and the black entry are in place.
  std::memset(state->palette + 3, 0xFF, 3);

  dstHeader->filterState = state;
  dstHeader->declaredOps = state->declaredOps;
  dstHeader->flags = kNullWriterFlags;
  std::memcpy(dstHeader->tag, "NUL", 4);
  dstHeader->palette = state->palette;
  dstHeader->paletteBits = 8;
  dstHeader->paletteFlags = kPalettePresent | kPaletteFixed;
  dstHeader->blackIndex = 0;
  dstHeader->whiteIndex = 1;
  dstHeader->firstIndex = 0;
  dstHeader->lastIndex = 1;
  return kOk;
}

Result NullWriterProcess(ImageHeader*) {
  return kOk;
}

Result NullWriterClose(ImageHeader* dstHeader) {
  if (!dstHeader || !dstHeader->filterState) return kOk;
  auto* state = static_cast<NullWriterState*>(dstHeader->filterState);
  if (dstHeader->declaredOps == state->declaredOps) dstHeader->declaredOps = nullptr;
  if (dstHeader->palette == state->palette) dstHeader->palette = nullptr;
  dstHeader->filterState = nullptr;
  (void)core::MemFree(state);
  return kOk;
}

FilterDriver nullWriterDriver = {NullWriterOpen, NullWriterProcess, NullWriterClose, ""};

namespace {
Result NothingToOpen(ImageHeader*, ImageHeader*, FilterDriver*) { return kOk; }
Result NothingToDo(ImageHeader*) { return kOk; }
}  // namespace

FilterDriver nullDriverStep = {NothingToOpen, NothingToDo, NothingToDo, ""};

}  // namespace krpls::engine
