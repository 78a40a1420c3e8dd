// The device adaptation of the "GPI" renderer: raster bands brought to the depth of a
// device that cannot show them as they are.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "core/taglist.h"
#include "raster/band.h"
#include "raster/color_adjust.h"
#include "raster/color_match.h"
#include "raster/color_processor.h"
#include "raster/raster_stage.h"
#include "raster/output_palette.h"
#include "raster/palette_maps.h"
#include "vector/pipeline_handlers.h"
#include "view/gdi_output.h"
#include "view/view.h"

namespace krpls::view {

namespace {

using engine::ImageHeader;

// Deleter for headers made by CloneImageHeader, so that early returns release them.
struct HeaderCopy {
  void operator()(ImageHeader* header) const { engine::FreeImageHeader(header); }
};

struct OpFileClose {
  void operator()(core::OpFile* op) const { (void)core::OpFileClose(op); }
};

}  // namespace

// A plane count of 0 is taken as 1. No view gives 0, which ConvertBandForDevice treats as nothing
// to convert for.
int DeviceDepthOf(const View* view) {
  return view ? int{view->bitsPerPixel} * std::max<int>(1, view->planes) : 0;
}

// Returns band itself when it can be used as it is, null when the conversion failed, and otherwise
// the item read from a temporary file; the caller has to compare the pointer with band to know
// which it got. palette is resized on the converting path alone.
void* ConvertBandForDevice(void* band, ImageHeader* destination, std::vector<uint8_t>* palette) {
  const GdiRenderState* state = GdiStateOf(destination);
  const View* view = state ? state->view : nullptr;
  raster::PackedBandHeader header;
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(band), core::OpFileItemLength(band));
  if (raster::ReadPackedBandHeader(bytes, &header) != kOk) return band;
  const int depth = DeviceDepthOf(view);
  // Goes on for devices of 1 to 8 bits and bands deeper than the device: an 8-bit band on a 4-bit
  // device is converted, a 4-bit band on an 8-bit device is not. A missing state gives depth 0 and
  // leaves here, which keeps the reads of state below off a null pointer.
  if (depth <= 0 || depth > 8 || header.bitsPerPixel <= depth || IsFastPrint(view, destination))
    return band;
  const ImageHeader* source = destination->status ? destination->status->source : nullptr;
  if (!source) return band;
  // The band's colours: the last palette item's, else the source's.
  std::vector<uint8_t> bandPalette(768, 0);
  const std::vector<uint8_t>& known = !state->paletteRecord.empty() ? state->paletteRecord : state->sourcePalette;
  // There is room for 256 colours whatever the palette brings: 16 colours fill 48 of the 768 bytes
  // and the rest stay black.
  std::memcpy(bandPalette.data(), known.data(), std::min(known.size(), bandPalette.size()));
  std::unique_ptr<ImageHeader, HeaderCopy> from(engine::CloneImageHeader(source));
  std::unique_ptr<ImageHeader, HeaderCopy> to(engine::CloneImageHeader(destination));
  if (!from || !to) return nullptr;
  from->tags = destination->tags;
  // Set to 8 whatever the band's own depth, to match the 256-entry palette above. A band deeper
  // than 8 bits gets no palette.
  from->bitsPerPixel = 8;
  from->palette = header.bitsPerPixel > 8 ? nullptr : bandPalette.data();
  from->paletteFlags = from->palette ? engine::kPalettePresent : 0;
  // The device's own fixed palette.
  palette->assign(size_t{3} << depth, 0);
  to->bitsPerPixel = static_cast<uint8_t>(depth);
  // The copy points into the caller's vector, which must not be resized from here on. At depth 4
  // it holds 3 << 4 = 48 bytes.
  to->palette = palette->data();
  to->paletteFlags = engine::kPalettePresent;
  to->tags = destination->tags;
  if (raster::LoadFixedPalette(*from, *to) != kOk) return nullptr;
  core::OpFile* raw = nullptr;
  if (core::OpFileOpen(&raw, core::kOpFileMemory) != kOk) return nullptr;
  std::unique_ptr<core::OpFile, OpFileClose> converted(raw);
  to->opFile = raw;
  // The file has to be wound back to its start after the conversion, or the read below would not
  // begin at the converted item.
  if (vector::ConvertBandToDepth(from.get(), to.get(), band, static_cast<uint8_t>(depth), palette->data(),
                                 palette->size()) != kOk ||
      core::OpFileSeek(raw, 0) != kOk) {
    return nullptr;
  }
  return core::OpFileReadItem(raw);
}

// The map sends each index to itself: 4 bits give the 16 entries 0 to 15. The old map is freed
// first, so indexMap must be valid or empty on entry.
Result BuildIdentityColorTable(const ImageHeader* header, raster::ColorProcessor* processor) {
  if (!header || !processor) return kErrInternal;
  raster::FreeIndexMap(processor->indexMap);
  // Entries are 16 bits: a deeper header's table ends where they can still name one.
  const uint32_t count = uint32_t{1} << std::min<unsigned>(header->bitsPerPixel, 16);
  auto* entries = static_cast<uint16_t*>(core::MemAlloc(count * sizeof(uint16_t)));
  if (!entries) return kErrInsufficientMemory;
  for (uint32_t i = 0; i < count; ++i) entries[i] = static_cast<uint16_t>(i);
  processor->indexMap = {entries, count};
  return kOk;
}

// Above 8 bits the identity table is used. Without an adjusted or a destination palette no map is
// built and the result is still kOk. The match runs against the destination's palette as it stands
// at the call, so the colours PrepareDeviceColours puts there for that moment count.
Result BuildDeviceColorTable(ImageHeader* destination) {
  GdiRenderState* state = GdiStateOf(destination);
  if (!state || !state->processor) return kErrInternal;
  raster::ColorProcessor& processor = *state->processor;
  raster::FreeIndexMap(processor.indexMap);
  if (destination->bitsPerPixel > 8) return BuildIdentityColorTable(destination, &processor);
  if (state->adjustedPalette.empty() || !destination->palette) return kOk;
  // The colours as the device shows them, matched against the destination's entries.
  ImageHeader shown = *destination;
  // The two headers are shallow copies: changing their palette pointer and flags leaves the
  // destination as it is.
  shown.palette = state->adjustedPalette.data();
  shown.paletteFlags |= engine::kPalettePresent;
  ImageHeader device = *destination;
  device.paletteFlags |= engine::kPalettePresent;
  return raster::BuildPaletteIndexMap(shown, device, false, processor.indexMap);
}

// The order matters: the processor is built first, its settings give the adjusted palette, and the
// index map needs that palette. Without a source the old processor is gone and the result is still
// kOk, so users of the processor have to test it for null.
Result PrepareDeviceColours(ImageHeader* destination) {
  GdiRenderState* state = GdiStateOf(destination);
  if (!state) return kErrInternal;
  raster::FreeColorProcessorFor(std::exchange(state->processor, nullptr));
  state->colourFlag = 0;
  ImageHeader* source = destination->status ? destination->status->source : nullptr;
  if (!source) return kOk;
  // Copies, so that settling black and white leaves the real headers alone.
  std::unique_ptr<ImageHeader, HeaderCopy> from(engine::CloneImageHeader(source));
  std::unique_ptr<ImageHeader, HeaderCopy> to(engine::CloneImageHeader(destination));
  if (!from || !to) return kErrOutOfMemory;
  from->tags = to->tags = destination->tags;
  const size_t bytes = destination->palette ? size_t{3} << std::min<int>(destination->bitsPerPixel, 8) : 0;
  // The base palette is taken again on a change of size alone. At the same depth a repeated call
  // starts from the stored colours, so adjustments do not pile up.
  if (state->basePalette.size() != bytes)
    state->basePalette.assign(destination->palette, destination->palette + bytes);
  std::vector<uint8_t> palette = state->basePalette;
  to->palette = palette.empty() ? nullptr : palette.data();
  state->processor = raster::BuildColorProcessorFor(from.get(), to.get());
  if (!state->processor) return kErrOutOfMemory;
  // The page's entries after the view's colour changes are what the device shows; its
  // colour table leads from those back to the destination's entries.
  state->adjustedPalette = state->basePalette;
  if (to->palette) {
    // This palette was handed to the building of the processor, so it is set back to the base
    // colours before they are adjusted.
    std::memcpy(to->palette, state->basePalette.data(), bytes);
    raster::AdjustPalette(*to, *to, state->adjustedPalette, state->processor->adjust,
                          state->processor->colourMode);
  }
  // The destination holds the adjusted colours while its table is built, the base ones
  // again for the drawing.
  if (destination->palette && bytes == state->adjustedPalette.size()) {
    std::memcpy(destination->palette, state->adjustedPalette.data(), bytes);
    // The result is tested after the base colours are back, so a failed build does not leave
    // adjusted ones in the destination.
    const Result built = BuildDeviceColorTable(destination);
    std::memcpy(destination->palette, state->basePalette.data(), bytes);
    if (built != kOk) return built;
  }
  // Colours are matched to the realised palette when they are snapped, or when the
  // active view asks for a palette of its own colours.
  const char* defpal = destination->tags ? core::GetTag(destination->tags, "DEFPAL") : nullptr;
  // IsPlainPagedImage tests the bit set here. DEFPAL has to read exactly SVAR.
  if (state->processor->method == raster::kColorMethodSnap ||
      (state->view && state->view == GetActiveView() && defpal && std::strcmp(defpal, "SVAR") == 0)) {
    state->colourFlag = 0x02000000;
  }
  return kOk;
}

// Works in place, so a second call on the same record adjusts it twice. An incomplete triple at
// the end is left alone.
void MapRecordColors(GdiRenderState* state) {
  if (!state || !state->processor) return;
  for (size_t i = 0; i + 2 < state->paletteRecord.size(); i += 3) {
    engine::Rgb c{state->paletteRecord[i], state->paletteRecord[i + 1], state->paletteRecord[i + 2]};
    raster::AdjustColor(state->processor->adjust, state->processor->colourMode, c);
    state->paletteRecord[i] = c.red;
    state->paletteRecord[i + 1] = c.green;
    state->paletteRecord[i + 2] = c.blue;
  }
}

void NearestPaletteColor(engine::Rgb* colour, const ImageHeader* destination) {
  if (!colour || !destination || !destination->palette) return;
  const GdiRenderState* state = GdiStateOf(destination);
  const size_t entries = size_t{1} << std::min<uint8_t>(destination->bitsPerPixel, 8);
  // Both palettes must cover the full depth, 48 bytes each at 4 bits, because they are read up to
  // the last entry below.
  const bool adjusted = state && state->processor && state->adjustedPalette.size() >= 3 * entries &&
                        state->basePalette.size() >= 3 * entries;
  size_t index = 0;
  const uint8_t* palette = destination->palette;
  if (adjusted) {
    ImageHeader shown = *destination;
    shown.palette = const_cast<uint8_t*>(state->adjustedPalette.data());
    // The search runs on the colours the device shows, the table leads from there to a destination
    // entry, and the colour handed back is that entry's base one. An index beyond the table is
    // kept as found.
    index = raster::FindNearestPaletteIndex(*colour, shown);
    const raster::IndexMap& table = state->processor->indexMap;
    if (index < table.count) index = table.entries[index];
    palette = state->basePalette.data();
  } else {
    index = raster::FindNearestPaletteIndex(*colour, *destination);
  }
  // A table entry can name any 16-bit index; one past the palette leaves the colour unchanged.
  if (index >= entries) return;
  const uint8_t* c = palette + 3 * index;
  *colour = {c[0], c[1], c[2]};
}

}  // namespace krpls::view
