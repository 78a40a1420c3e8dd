// The device adaptation of the "GPI" renderer: raster bands brought to the depth of a
// device that cannot show them as they are.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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
#include "vector/pipeline_handlers.h"
#include "view/gdi_output.h"
#include "view/view.h"

namespace krpls::view {

namespace {

using engine::ImageHeader;

struct HeaderCopy {
  void operator()(ImageHeader* header) const { engine::FreeImageHeader(header); }
};

struct OpFileClose {
  void operator()(core::OpFile* op) const { (void)core::OpFileClose(op); }
};

}  // namespace

int DeviceDepthOf(const View* view) {
  return view ? int{view->bitsPerPixel} * std::max<int>(1, view->planes) : 0;
}

void* ConvertBandForDevice(void* band, ImageHeader* destination, std::vector<uint8_t>* palette) {
  const GdiRenderState* state = GdiStateOf(destination);
  const View* view = state ? state->view : nullptr;
  raster::PackedBandHeader header;
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(band), core::OpFileItemLength(band));
  if (raster::ReadPackedBandHeader(bytes, &header) != kOk) return band;
  const int depth = DeviceDepthOf(view);
  if (depth <= 0 || depth > 8 || header.bitsPerPixel <= depth || IsFastPrint(view, destination))
    return band;
  const ImageHeader* source = destination->status ? destination->status->source : nullptr;
  if (!source) return band;
  // The band's colours: the last palette item's, else the source's.
  std::vector<uint8_t> bandPalette(768, 0);
  const std::vector<uint8_t>& known = !state->paletteRecord.empty() ? state->paletteRecord : state->sourcePalette;
  std::memcpy(bandPalette.data(), known.data(), std::min(known.size(), bandPalette.size()));
  std::unique_ptr<ImageHeader, HeaderCopy> from(engine::CloneImageHeader(source));
  std::unique_ptr<ImageHeader, HeaderCopy> to(engine::CloneImageHeader(destination));
  if (!from || !to) return nullptr;
  from->tags = destination->tags;
  from->bitsPerPixel = 8;
  from->palette = header.bitsPerPixel > 8 ? nullptr : bandPalette.data();
  from->paletteFlags = from->palette ? engine::kPalettePresent : 0;
  // The device's own fixed palette.
  palette->assign(size_t{3} << depth, 0);
  to->bitsPerPixel = static_cast<uint8_t>(depth);
  to->palette = palette->data();
  to->paletteFlags = engine::kPalettePresent;
  to->tags = destination->tags;
  if (raster::LoadFixedPalette(*from, *to) != kOk) return nullptr;
  core::OpFile* raw = nullptr;
  if (core::OpFileOpen(&raw, core::kOpFileMemory) != kOk) return nullptr;
  std::unique_ptr<core::OpFile, OpFileClose> converted(raw);
  to->opFile = raw;
  if (vector::ConvertBandToDepth(from.get(), to.get(), band, static_cast<uint8_t>(depth), palette->data(),
                                 palette->size()) != kOk ||
      core::OpFileSeek(raw, 0) != kOk) {
    return nullptr;
  }
  return core::OpFileReadItem(raw);
}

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
  std::vector<uint8_t> palette(destination->palette ? destination->palette : nullptr,
                               destination->palette ? destination->palette + 6 : nullptr);
  to->palette = palette.empty() ? nullptr : palette.data();
  state->processor = raster::BuildColorProcessorFor(from.get(), to.get());
  if (!state->processor) return kErrOutOfMemory;
  // Colours are matched to the realised palette when they are snapped, or when the
  // active view asks for a palette of its own colours.
  const char* defpal = destination->tags ? core::GetTag(destination->tags, "DEFPAL") : nullptr;
  if (state->processor->method == raster::kColorMethodSnap ||
      (state->view && state->view == GetActiveView() && defpal && std::strcmp(defpal, "SVAR") == 0)) {
    state->colourFlag = 0x02000000;
  }
  return kOk;
}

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
  const uint16_t index = raster::FindNearestPaletteIndex(*colour, *destination);
  const size_t entries = size_t{1} << std::min<uint8_t>(destination->bitsPerPixel, 8);
  if (index >= entries) return;
  const uint8_t* c = destination->palette + 3 * index;
  *colour = {c[0], c[1], c[2]};
}

}  // namespace krpls::view
