// Raster store operations shared by the plan's region, colour and depth steps: the
// stage headers those steps create, the plan's retained store and palette, the palette
// an image store carries, store progress, and the 9- to 18-bit depth change of a whole
// store. The steps themselves convert pixels through the raster stage and live in
// raster/region_steps.h; what is here needs no raster code.
//
// An image store (core/image_store.h) is owned by whoever holds it last: a stage header
// handed to the stage list, the plan's retained store, or the document's source header.
// The functions that replace a header's OpFile close the old one only when no stage of
// the plan, no end of the stage list and no retained store still holds it.
#pragma once

#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {
struct OpFile;
}  // namespace krpls::core

namespace krpls::engine {

struct ImageHeader;
struct ProcessingPlan;

// The progress source the raster source's work reports to.
inline constexpr int16_t kRasterSourceProgressId = 2;

// --- Stage headers ---

// *out = a copy of header for a new stage: without file name, band table, auxiliary
// block, text boxes, page index, filter state, stream and size request, without the
// crop-set bit, with a new memory OpFile (0x4000) and marked done, installed as the
// plan's size stage (bit 0x100). 0; -1006 when the copy cannot be made; the OpFile's
// error; -1025 when the plan has no size stage. *out is NULL on failure and nothing
// stays allocated.
[[nodiscard]] Result CreateStageRasterStore(ProcessingPlan* plan, const ImageHeader* header,
                                            ImageHeader** out);
// The same for the crop stage (bit 0x800); its OpFile is opened with 0x4001 (kept as a
// file) when the key DEBUG is present in the header's tags, else 0x4000.
[[nodiscard]] Result CreateCropStageHeader(ProcessingPlan* plan, const ImageHeader* header,
                                           ImageHeader** out);

// --- Image stores ---

// True when the header's OpFile is an image store with its descriptor.
[[nodiscard]] bool IsImageStoreHeader(const ImageHeader* header);

// *store = a new image store at origin (x0, firstRow) of width x height pixels, at the
// store depth of bitsPerPixel (1, 4, 8 or 24), handing out items of itemBytes (0 counts
// as the default buffer size). 0; -1104 when the geometry does not fit a store; the
// error of OpFileOpen or ImageStoreOpen. *store is NULL on failure.
[[nodiscard]] Result OpenStageImageStore(int32_t x0, int32_t firstRow, int32_t width,
                                         int32_t height, uint8_t bitsPerPixel, uint16_t itemBytes,
                                         core::OpFile** store);
// Ends the rows written to a store, rewinds it and trims its last block: 0 or the
// seek's error.
[[nodiscard]] Result FinishImageStore(core::OpFile* store);

// Gives header the OpFile op. The former one is closed unless it is op, another stage
// of the plan holds it, or it is the plan's retained store or one of the stage list's
// ends or its retained store.
void ReplaceStageOpFile(ProcessingPlan* plan, ImageHeader* header, core::OpFile* op);

// The first call of a run makes the header's OpFile the plan's retained store (the
// retained-store flag is set). Later calls close the header's OpFile, after every stage
// of the plan that held it has let go of it (the caller gives them another with
// SetPlanOpFile); an OpFile that is the retained store, the last stage's or one of the
// stage list's is never closed.
void KeepFirstStageOpFile(ProcessingPlan* plan, ImageHeader* header);

// Once per run the plan keeps a copy of the palette of the header's image store, to be
// given back to that store when the run ends (RetainPlanStore, FinishPlanPalette). The
// store becomes the retained store when there is none yet; a store other than the
// retained one keeps nothing. 0, or -1006 when the copy cannot be made.
[[nodiscard]] Result CopyStorePaletteOnce(ProcessingPlan* plan, const ImageHeader* header);

// The percent word of the progress source with that id (one reading ReadPercentWord)
// becomes GetOpFilePercent of the header's OpFile. Nothing without such a source.
void UpdateStoreProgress(const ImageHeader* header, int16_t id);

// A palette of header (flag and buffer, at most 8 bits per pixel) becomes, as a copy of
// its 2^bits entries, the palette of storeHeader's image store; a header without one
// changes nothing. A buffer shorter than 2^bits entries (by its allocation size) is
// copied as far as it goes, the rest black. 0; -1025 when storeHeader's OpFile is not an
// image store; -1006 when the copy cannot be made (the store keeps its palette).
[[nodiscard]] Result CopyStorePalette(const ImageHeader* header, ImageHeader* storeHeader);
// Replaces the palette of storeHeader's image store by a copy of palette (2^bits entries
// for a store of at most 8 bits, else 256, read no further than the palette's allocation
// size when it has one); NULL clears it. 0; -1025 when the OpFile is not an image store;
// -1006 when the copy cannot be made (the store keeps its palette).
[[nodiscard]] Result SetStorePalette(const uint8_t* palette, ImageHeader* storeHeader);

// Writes every row of storeHeader's image store (1, 4 or 8 bits through storeHeader's
// palette, or 24 bits) into dstHeader's image store as three components per pixel (blue,
// green, red, as the store keeps 24-bit rows), each masked to the output's bits per
// component: 0xE0 for 9, 0xF0 for 12, 0xF8 for 15 and 16, 0xFC for 18 bits. An index
// beyond the palette, or any index without one, gives black. Rows are written from the
// output store's first row; the store's progress goes to progress source 2 after each
// row and the progress callback is polled. 0; -1025 for any other output depth, a
// header whose OpFile is not an image store or an output narrower or lower than the
// input; -1011 when the callback asks to stop; the stores' errors.
[[nodiscard]] Result ConvertImageStoreRows(ImageHeader* storeHeader, ImageHeader* dstHeader);

}  // namespace krpls::engine
