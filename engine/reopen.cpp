#include "engine/reopen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/plan_services.h"

namespace krpls::engine {
namespace {

// The preview's temporary file: a new file, read and write.
constexpr uint16_t kPreviewStreamFlags = core::kStreamCreate | core::kStreamReadModifyWrite;
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

bool HasWriterDrivers(const ProcessingPlan* plan) {
  return plan && plan->driverCount >= 1 && plan->driverCount <= kPlanMaxDrivers;
}

bool IsImageStore(const core::OpFile* op) {
  return op && (op->flags & core::kOpFileImageStore);
}

void PutDepth(ImageHeader* header, const DepthDescription& depth) {
  header->bitsPerPixel = depth.bitsPerPixel;
  header->paletteFlags = depth.paletteFlags;
  header->palette = depth.palette;
}

// The palette entry at index, when the palette holds it.
bool PaletteEntry(const ImageHeader* header, uint16_t index, Rgb* colour) {
  if (!header->palette) return false;
  uint32_t entries = uint32_t{1} << std::min<uint8_t>(header->bitsPerPixel, 16);
  // A palette from the allocator also bounds the entries it really holds.
  if (const size_t usable = core::MemUsableSize(header->palette)) {
    entries = std::min<uint32_t>(entries, static_cast<uint32_t>(usable / 3));
  }
  if (index >= entries) return false;
  const uint8_t* entry = header->palette + 3 * size_t{index};
  *colour = {entry[0], entry[1], entry[2]};
  return true;
}

// Black on white, unless the preview's palette tells its own black and white apart.
void PreviewColours(const ImageHeader* preview, Rgb* foreground, Rgb* background) {
  *foreground = kBlack;
  *background = kWhite;
  if (preview->blackIndex == preview->whiteIndex) return;
  Rgb black;
  Rgb white;
  if (PaletteEntry(preview, preview->blackIndex, &black) &&
      PaletteEntry(preview, preview->whiteIndex, &white)) {
    *foreground = black;
    *background = white;
  }
}

Result SetColourKey(core::TagList* tags, const char* key, const Rgb& colour) {
  char text[7];
  FormatRgbHex(static_cast<uint16_t>(colour.red | (colour.green << 8)), colour.blue, text);
  return core::SetTag(tags, key, text);
}

// The option lists of the three headers, put back in one go.
struct SavedLists {
  core::TagList* header;
  core::TagList* dst;
  core::TagList* copy;
};

// What RenderPreviewImage makes: the copy of the destination with its temp stream and
// the temporary option list.
struct PreviewRun {
  ImageHeader* header;
  ImageHeader* dst;
  ImageHeader* copy = nullptr;
  core::TagList* options = nullptr;
  SavedLists saved{};
  FilterDriver writer{};
  bool writerOpened = false;
  char tag[4] = {};

  Result Begin() {
    copy = CloneImageHeader(dst);
    if (!copy) return kErrOutOfMemory;
    // The copy shares the destination's blocks; the preview writer gets its own state.
    copy->stream = nullptr;
    copy->fileName = nullptr;
    copy->filterState = nullptr;
    copy->declaredOps = nullptr;
    const DestinationChoice choice = GetHostServices().currentDestination();
    std::memcpy(tag, choice.tag, sizeof tag - 1);
    std::memcpy(copy->tag, tag, sizeof tag);
    if (Result r = core::OpenTempFileStream(&copy->stream, kPreviewStreamFlags, false)) return r;
    options = core::CreateTagList();
    return options ? kOk : kErrOutOfMemory;
  }

  // The header's options of the screen become the preview format's.
  Result UseOptions() {
    saved = {header->tags, dst->tags, copy->tags};
    if (saved.header) {
      if (Result r =
              core::CopyTagsForFormat(saved.header, options, header->tag, tag, kScreenViewTag)) {
        return r;
      }
    }
    header->tags = options;
    dst->tags = options;
    copy->tags = options;
    return kOk;
  }

  Result OpenPreviewWriter() {
    if (Result r = FindWriterForTag(copy->tag, saved.header, &writer)) return r;
    writerOpened = true;
    return writer.open(header, copy, &writer);
  }

  // The preview format's keys go back under the screen's prefix.
  Result GiveOptionsBack(bool copyBack) {
    if (!options) return kOk;
    Result r = kOk;
    if (copyBack && saved.header) {
      r = core::CopyTagsForFormat(options, saved.header, header->tag, kScreenViewTag, tag);
    }
    if (header->tags == options) {
      header->tags = saved.header;
      dst->tags = saved.dst;
      copy->tags = saved.copy;
    }
    (void)core::DestroyTagList(options);
    options = nullptr;
    return r;
  }

  void End() {
    (void)GiveOptionsBack(false);
    if (!copy) return;
    if (writerOpened) (void)writer.close(copy);
    if (copy->stream) (void)copy->stream->close(copy->stream);
    FreeImageHeader(copy);
    copy = nullptr;
  }
};

}  // namespace

Result RunPreviewForDestination(ProcessingPlan* plan, ImageHeader* header, ImageHeader* dst) {
  if (!HasWriterDrivers(plan) || !header || !dst) return kErrInternal;
  FilterDriver* writer = PlanLastDriver(plan);
  const PlanServices& services = GetPlanServices();
  if (!writer || !writer->open || !writer->close || !services.prepareSourcePalette ||
      !services.restoreSourcePalette) {
    return kErrInternal;
  }
  ImageHeader* storeCopy = nullptr;
  ImageHeader* described = header;
  if (IsImageStore(header->opFile)) {
    storeCopy = CloneHeaderForStore(header);
    if (!storeCopy) return kErrOutOfMemory;
    described = storeCopy;
  }
  const TwoDepthState* depths = (header->stageFlags & kStageSecondDepth) && header->filterState
                                    ? static_cast<const TwoDepthState*>(header->filterState)
                                    : nullptr;
  if (depths) PutDepth(described, depths->second);
  SourcePaletteSave saved{};
  Result r = services.prepareSourcePalette(described, dst, &saved);
  if (!r) {
    r = writer->close(dst);
    if (!r && dst->stream) r = dst->stream->seek(dst->stream, 0, core::kSeekStart);
    if (!r) {
      ResolveOutputDepth(described, dst);
      r = GetHostServices().viewIsPrinting(described->status)
              ? RenderPreviewImage(plan, described, dst)
              : writer->open(described, dst, writer);
    }
    services.restoreSourcePalette(described, &saved);
  }
  if (depths) PutDepth(described, depths->first);
  FreeImageHeader(storeCopy);
  return r;
}

Result RenderPreviewImage(ProcessingPlan* plan, ImageHeader* header, ImageHeader* dst) {
  if (!HasWriterDrivers(plan) || !header || !dst) return kErrInternal;
  FilterDriver* destinationWriter = PlanLastDriver(plan);
  if (!destinationWriter || !destinationWriter->open) return kErrInternal;
  PreviewRun preview{header, dst};
  Result r = preview.Begin();
  if (!r) r = preview.UseOptions();
  if (!r) {
    ResolveOutputDepth(header, dst);
    r = preview.OpenPreviewWriter();
  }
  if (!r) r = preview.GiveOptionsBack(true);
  if (r) {
    preview.End();
    return r;
  }
  std::memcpy(preview.copy->tag, dst->tag, sizeof dst->tag);
  ResolveOutputDepth(preview.copy, dst);

  Rgb foreground;
  Rgb background;
  PreviewColours(preview.copy, &foreground, &background);
  core::TagList* tags = header->tags;
  if (tags) {
    r = SetColourKey(tags, kOptionPreviewForeground, foreground);
    if (!r) r = SetColourKey(tags, kOptionPreviewBackground, background);
  }
  if (!r) r = destinationWriter->open(header, dst, destinationWriter);
  if (tags) {
    // Only this open sees the colours.
    (void)core::SetTag(tags, kOptionPreviewForeground, nullptr);
    (void)core::SetTag(tags, kOptionPreviewBackground, nullptr);
  }
  preview.End();
  return r;
}

void FormatRgbHex(uint16_t redGreen, uint8_t blue, char (&out)[7]) {
  std::snprintf(out, sizeof out, "%2.2X%2.2X%2.2X", redGreen & 0xFFu, (redGreen >> 8) & 0xFFu,
                unsigned{blue});
}

void InstallDestinationReopen() {
  PlanServices services = GetPlanServices();
  services.runPreviewForDestination = RunPreviewForDestination;
  SetPlanServices(services);
}

}  // namespace krpls::engine
