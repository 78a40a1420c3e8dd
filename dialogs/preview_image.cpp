// Dialog previews (preview_image.h).
#include "dialogs/preview_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/plan.h"
#include "engine/region_steps.h"
#include "engine/stage_list.h"
#include "platform/clipboard_targets.h"
#include "platform/global_memory.h"
#include "raster/color_processor.h"
#include "raster/histogram.h"
#include "raster/resample.h"
#include "raster/rotate.h"
#include "view/app_utils.h"
#include "view/display_paint.h"
#include "view/palette_manager.h"
#include "view/screen_output.h"
#include "view/view.h"

namespace krpls::dialogs {

using core::ImageDescriptor;
using core::OpFile;
using engine::ImageHeader;

namespace {

constexpr size_t kDibHeaderBytes = 40;

bool IsStore(const OpFile* op) {
  return op && (op->flags & core::kOpFileImageStore) && op->descriptor;
}

// A side of a preview: whole pixels, at least 1 and within 16 bits.
int16_t ClampedSide(double value) {
  // Rounds before limiting: 0.3 becomes 0 and then 1, 49.6 becomes 50 and 40000 becomes 32767. A
  // very thin picture thus keeps a row or column to draw.
  return static_cast<int16_t>(std::clamp(std::lround(value), 1L, 32767L));
}

using Resampler = void (*)(const uint8_t*, uint8_t*, int16_t, int16_t);

// Null marks a depth without a row function. MakeStores asks before it opens a store, and
// ReduceRows turns null into an error.
Resampler ResamplerOfDepth(uint16_t bits) {
  switch (bits) {
    case 24: return raster::ResampleRow24;
    case 8: return raster::ResampleRow8;
    case 4: return raster::ResampleRow4;
    case 1: return raster::ResampleRow1;
    default: return nullptr;
  }
}

// Keeps a store's reading position while its rows are read for someone else: the
// document's store is shared with its views.
class KeptPosition {
 public:
  // Reads the descriptor at once, so op must be an open image store that outlives this object. The
  // destructor restores the values on early error returns too.
  explicit KeptPosition(OpFile* op)
      : op_(op), position_(op->position), row_(op->descriptor->currentRow),
        lastWasWrite_(op->lastWasWrite) {}
  ~KeptPosition() {
    op_->position = position_;
    op_->descriptor->currentRow = row_;
    op_->lastWasWrite = lastWasWrite_;
  }
  KeptPosition(const KeptPosition&) = delete;
  KeptPosition& operator=(const KeptPosition&) = delete;

 private:
  OpFile* op_;
  uint32_t position_;
  uint16_t row_;
  uint16_t lastWasWrite_;
};

Result NewStore(OpFile** out) {
  return core::OpFileOpen(out, core::kOpFileMemory | core::kOpFileImageStore);
}

// Source rows to width x height by nearest neighbour: output row k is source row
// floor(k x source height / height).
Result ReduceRows(OpFile* source, OpFile* reduced, int16_t width, int16_t height) {
  const ImageDescriptor& from = *source->descriptor;
  const ImageDescriptor& to = *reduced->descriptor;
  const Resampler resample = ResamplerOfDepth(from.bitsPerPixel);
  if (!resample) return kErrInternal;
  std::vector<uint8_t> sourceRow(from.rowBytes);
  std::vector<uint8_t> outputRow(to.rowBytes);
  const KeptPosition kept(source);
  // The accumulator is written x source height - i x height, so source row i is needed while it is
  // below height. With 5 source rows and 3 output rows it starts the passes at 0, 2, 4 and 1, and
  // source rows 0, 1 and 3 are used. Integers keep this exact.
  int64_t accumulator = 0;
  int32_t written = 0;
  for (int32_t i = 0; i < from.height && written < height; ++i) {
    if (accumulator < height) {
      if (Result r = core::ImageStoreSeekRow(source, from.firstRow + i, 0)) return r;
      if (Result r = core::ImageStoreReadRowData(source, sourceRow.data(), sourceRow.size())) return r;
      std::fill(outputRow.begin(), outputRow.end(), uint8_t{0});
      resample(sourceRow.data(), outputRow.data(), static_cast<int16_t>(from.width), width);
    }
    // Repeats one resampled row when the picture grows: from 2 source rows to 4 output rows,
    // source row 0 fills rows 0 and 1, and source row 1 fills rows 2 and 3.
    for (; accumulator < height; accumulator += from.height) {
      if (Result r = core::ImageStoreSeekRow(reduced, written, 0)) return r;
      if (core::OpFileWriteRaw(reduced, outputRow.data(), outputRow.size()) < 0)
        return core::OpFileGetError(reduced);
      ++written;
    }
    accumulator -= height;
  }
  return kOk;
}

// A palette block of the same size as the store's, or NULL with *r -1006.
uint8_t* CopyPaletteBlock(const uint8_t* palette, Result* r) {
  // The length comes from the memory block itself, so no entry count has to be passed.
  const size_t bytes = core::MemUsableSize(palette);
  auto* copy = static_cast<uint8_t*>(core::MemAlloc(bytes));
  if (!copy) {
    *r = kErrOutOfMemory;
    return nullptr;
  }
  std::memcpy(copy, palette, bytes);
  return copy;
}

// The pointer is borrowed from the store and must not be used after the store is closed. Null
// means no store, or a store without a palette.
uint8_t* PaletteOf(const OpFile* op) {
  return IsStore(op) ? op->descriptor->palette : nullptr;
}

// Pointer and flag change together, so the header does not claim a palette it lacks. The earlier
// palette is not freed here, as it belongs to a store.
void SetHeaderPalette(ImageHeader* header, uint8_t* palette) {
  header->palette = palette;
  if (palette) {
    header->paletteFlags |= engine::kPalettePresent;
  } else {
    header->paletteFlags &= static_cast<uint8_t>(~engine::kPalettePresent);
  }
}

// Each header points at a live palette: the destination at the working image's, the
// source at the reduced image's, or at the working one's after a curve (the display
// realises the colours shown).
void PointHeadersAtPalettes(PreviewImage* preview) {
  // Has to run after a step that replaces the working store, since the headers hold plain pointers
  // into it and would go on naming a closed store's palette. Missing headers are skipped.
  uint8_t* reduced = PaletteOf(preview->reducedImage);
  uint8_t* working = PaletteOf(preview->workingImage);
  if (preview->sourceHeader) {
    SetHeaderPalette(preview->sourceHeader, preview->curveHeld && working ? working : reduced);
  }
  if (preview->destinationHeader) {
    SetHeaderPalette(preview->destinationHeader, working ? working : reduced);
    preview->destinationHeader->opFile = preview->workingImage;
  }
}

// Every row of `to` := curve applied to the same row of `from` (the same store for a
// turned image, mapped in place). Both have to have the same geometry.
Result CurveRows(OpFile* from, OpFile* to, const uint8_t* curve) {
  const ImageDescriptor& a = *from->descriptor;
  const ImageDescriptor& b = *to->descriptor;
  // One buffer serves both reading and writing, and one row number addresses both stores, so row
  // length and first row have to agree as well as the size.
  if (a.width != b.width || a.height != b.height || a.rowBytes != b.rowBytes ||
      a.firstRow != b.firstRow) {
    return kErrInternal;
  }
  std::vector<uint8_t> row(b.rowBytes);
  const KeptPosition kept(from);
  for (int32_t i = 0; i < b.height; ++i) {
    const int32_t y = b.firstRow + i;
    if (Result r = core::ImageStoreSeekRow(from, y, 0)) return r;
    if (Result r = core::ImageStoreReadRowData(from, row.data(), row.size())) return r;
    // Each byte is taken as a sample value. On a picture with a palette this would swap indices
    // instead of changing colours.
    for (uint8_t& v : row) v = curve[v];
    if (Result r = core::ImageStoreSeekRow(to, y, 0)) return r;
    if (core::OpFileWriteRaw(to, row.data(), row.size()) < 0) return core::OpFileGetError(to);
  }
  return core::OpFileSeek(to, 0);
}

// The working palette's entries := the curve of the reduced palette's; as many entries
// as both blocks hold.
void CurvePalette(const uint8_t* reduced, uint8_t* working, const uint8_t* curve) {
  // Cut down to whole 3-byte entries, as the usable size need not be a multiple of 3: 770 bytes
  // give 770 / 3 * 3 = 768.
  const size_t bytes =
      std::min(core::MemUsableSize(reduced), core::MemUsableSize(working)) / 3 * 3;
  for (size_t i = 0; i < bytes; ++i) working[i] = curve[reduced[i]];
}

// The held curve on the working image as it stands: through the palette, or in place on
// the working image's own rows.
Result CurveWorkingImage(PreviewImage* preview) {
  // The palette way starts from the reduced image's colours, so repeating it gives the same
  // result. The in-place way would put the curve on twice if repeated, so it may run only on rows
  // freshly made from the reduced image.
  const uint8_t* reduced = PaletteOf(preview->reducedImage);
  uint8_t* working = PaletteOf(preview->workingImage);
  if (reduced && working) {
    CurvePalette(reduced, working, preview->curve);
    return kOk;
  }
  if (reduced) return kOk;
  return CurveRows(preview->workingImage, preview->workingImage, preview->curve);
}

double AppliedRotation(const PreviewImage* preview) {
  const engine::StageList* list = preview->status ? preview->status->stageList : nullptr;
  return list ? list->applied.rotation : 0.0;
}

// Follows the size of the working image and so changes with a turn, while the bounds set by
// SetPreviewBounds stay.
void SetExtent(PreviewImage* preview, int32_t width, int32_t height) {
  if (preview->view) preview->view->vectorExtent = platform::RECT{0, 0, width, height};
}

// Working image := the reduced image turned by the preview's angle, then through the
// held curve.
Result TurnWorkingImage(PreviewImage* preview) {
  ImageHeader* source = preview->sourceHeader;
  ImageHeader* destination = preview->destinationHeader;
  if (!source || !destination || !IsStore(preview->reducedImage)) return kErrInternal;
  // The turn reads the reduced image's own palette, never one of the store closed below.
  SetHeaderPalette(source, PaletteOf(preview->reducedImage));
  // The turn starts from the reduced image with the whole angle, so repeated calls neither add up
  // nor degrade the picture step by step.
  const double turn = raster::RotationAngle(preview->turnAngle, AppliedRotation(preview));
  destination->originX = destination->originY = 0;
  raster::RotationState state;
  // Done before the old store is closed, so a failure here leaves the working image in place. The
  // new store is opened with the destination size as it stands after this call.
  if (Result r = raster::ComputeTurnGeometry(*source, turn, *destination, &state)) return r;

  (void)core::OpFileClose(preview->workingImage);
  // Cleared at once, because making the new store can fail. The preview then has no working image,
  // which the IsStore tests in the later calls detect.
  preview->workingImage = nullptr;
  destination->opFile = nullptr;
  SetHeaderPalette(destination, nullptr);
  Result r = kOk;
  if (state.turnCode == raster::kTurnNone) {
    preview->turned = 0;
    // Even without a turn the working image has to be a store of its own, since curves are written
    // into it.
    r = core::CloneImageStore(preview->reducedImage, &preview->workingImage);
  } else {
    preview->turned = 1;
    const ImageDescriptor& from = *preview->reducedImage->descriptor;
    // Items hold at least one turned row.
    const uint32_t turnedRow = core::ImageStoreRowBytes(uint32_t(destination->width), from.bitsPerPixel);
    const auto itemBytes = static_cast<uint16_t>(
        std::min<uint32_t>(std::max<uint32_t>(from.itemBytes, turnedRow), 0xFFFF));
    r = engine::OpenStageImageStore(0, 0, destination->width, destination->height,
                                    static_cast<uint8_t>(from.bitsPerPixel), itemBytes,
                                    &preview->workingImage);
    destination->opFile = preview->workingImage;
    destination->bitsPerPixel = static_cast<uint8_t>(from.bitsPerPixel);
    if (!r) r = engine::CopyStorePalette(source, destination);
    if (!r) r = raster::RotateBands(*source, *destination, state);
    if (!r) r = engine::FinishImageStore(preview->workingImage);
    destination->bitsPerPixel = static_cast<uint8_t>(from.bitsPerPixel);
  }
  // The new working image carries no curve yet, so a held one is put on again. ApplyCurveToPreview
  // relies on this for turned pictures without a palette.
  if (!r && preview->curveHeld) r = CurveWorkingImage(preview);
  if (IsStore(preview->workingImage)) {
    destination->width = preview->workingImage->descriptor->width;
    destination->height = preview->workingImage->descriptor->height;
  }
  PointHeadersAtPalettes(preview);
  SetExtent(preview, destination->width, destination->height);
  return r;
}

// A header describing the store, from the scratch one.
ImageHeader* HeaderForStore(ImageHeader* scratch, OpFile* store) {
  // The store is lent to scratch only while it is cloned, so scratch can describe the next store
  // and is later destroyed without naming either.
  scratch->opFile = store;
  ImageHeader* header = engine::CloneHeaderForStore(scratch);
  scratch->opFile = nullptr;
  return header;
}

Result MakeStores(PreviewImage* preview, OpFile* source, int16_t width, int16_t height) {
  const ImageDescriptor& from = *source->descriptor;
  if (!ResamplerOfDepth(from.bitsPerPixel)) return kErrInternal;
  // The row functions take widths as int16_t, so a source wider than 32767 pixels cannot be passed
  // to them.
  if (from.width > INT16_MAX) return kErrValueOutOfBounds;
  if (Result r = NewStore(&preview->reducedImage)) return r;
  OpFile* reduced = preview->reducedImage;
  if (Result r = core::ImageStoreOpen(reduced, 0, static_cast<uint16_t>(width),
                                      static_cast<uint16_t>(height), from.bitsPerPixel, 0,
                                      from.itemBytes)) {
    return r;
  }
  if (from.palette) {
    Result r = kOk;
    // The reduced image gets a block of its own, since the source store may be the document's or
    // may be closed as soon as this function returns.
    reduced->descriptor->palette = CopyPaletteBlock(from.palette, &r);
    if (r) return r;
  }
  Result r = ReduceRows(source, reduced, width, height);
  if (!r) r = core::OpFileSeek(reduced, 0);
  // Errors recorded in either file, but not returned by a call above, still stop the preview here.
  if (!r) r = core::OpFileGetError(reduced);
  if (!r) r = core::OpFileGetError(source);
  return r;
}

// Builds a private view, a status and two headers around the stores, so that the ordinary screen
// output code can draw the preview. Needs an active view whose document has a source header with a
// status. After a failure the parts made so far stay in the preview for FreePreviewImage.
Result MakeViewAndHeaders(PreviewImage* preview, int16_t width, int16_t height) {
  view::View* active = view::GetActiveView();
  if (!active) return kErrInternal;
  preview->view = static_cast<view::View*>(core::MemAlloc(sizeof(view::View)));
  if (!preview->view) return kErrOutOfMemory;
  // A bytewise copy: the document pointer stays shared with the active view, so the preview does
  // not own the document. The members set below are what makes the copy differ.
  std::memcpy(preview->view, active, sizeof(view::View));
  view::View& copy = *preview->view;
  SetPreviewBounds(preview, width, height);
  SetExtent(preview, width, height);
  copy.windowHandle = preview->window;
  copy.kind = view::kViewWindow;
  copy.dc = platform::HDC{};
  copy.backgroundStrip = 0;
  const platform::HDC display = platform::CreateDC("DISPLAY", "", "", nullptr);
  copy.bitsPerPixel = static_cast<uint16_t>(platform::GetDeviceCaps(display, platform::BITSPIXEL));
  copy.planes = static_cast<uint16_t>(platform::GetDeviceCaps(display, platform::PLANES));
  platform::DeleteDC(display);

  const engine::Document* document = copy.document;
  const ImageHeader* documentSource = document ? document->srcHeader : nullptr;
  if (!documentSource || !documentSource->status) return kErrInternal;
  preview->status =
      static_cast<engine::ConversionStatus*>(core::MemAlloc(sizeof(engine::ConversionStatus)));
  if (!preview->status) return kErrOutOfMemory;
  // Also bytewise, so stageList still points at the document's list. The rotation and tone values
  // already applied are read through it later.
  std::memcpy(preview->status, documentSource->status, sizeof(engine::ConversionStatus));
  preview->status->view = reinterpret_cast<engine::View*>(preview->view);

  ImageHeader* scratch = engine::CreateImageHeader(nullptr, nullptr);
  if (!scratch) return kErrOutOfMemory;
  preview->sourceHeader = HeaderForStore(scratch, preview->reducedImage);
  preview->destinationHeader = HeaderForStore(scratch, preview->workingImage);
  engine::DestroyImageHeader(scratch);
  if (!preview->sourceHeader || !preview->destinationHeader) return kErrOutOfMemory;
  copy.destination = preview->destinationHeader;
  for (ImageHeader* header : {preview->sourceHeader, preview->destinationHeader}) {
    header->tags = documentSource->tags;
    header->resourceFile = documentSource->resourceFile;
    header->bufferSize = documentSource->bufferSize;
    header->status = preview->status;
    header->progress = engine::DefaultProgressCallback;
  }
  std::memcpy(preview->sourceHeader->tag, documentSource->tag, sizeof documentSource->tag);
  return kOk;
}

}  // namespace

// The preview must be empty on entry, as old pointers are overwritten without being released. A
// source that is not an image store, null included, is replaced by a picture of the window. After
// a failure the caller has to free the preview; MakeTurnedPreview does so itself.
Result MakePreviewImage(PreviewImage* preview, OpFile* source, int16_t width, int16_t height,
                        platform::HWND window) {
  if (!preview) return kErrInternal;
  preview->window = window;
  if (width < 1 || height < 1) return kErrValueOutOfBounds;
  OpFile* grabbed = nullptr;
  if (!IsStore(source)) {
    if (Result r = GrabWindowRaster(&grabbed)) return r;
    source = grabbed;
  }
  Result r = MakeStores(preview, source, width, height);
  // Only a picture grabbed here is closed; a source passed in stays with the caller. The reduced
  // image already has its own rows and palette by now.
  if (grabbed) (void)core::OpFileClose(grabbed);
  if (r) return r;
  // The working image starts as a full copy. Curves and turns change it, while the reduced image
  // keeps the original colours as the starting point for the next change.
  if (Result c = core::CloneImageStore(preview->reducedImage, &preview->workingImage)) return c;
  if (Result v = MakeViewAndHeaders(preview, width, height)) return v;
  PointHeadersAtPalettes(preview);
  return kOk;
}

// Sets where the picture lies and touches no pixels. Before a view exists it does nothing and
// still reports success.
Result SetPreviewBounds(PreviewImage* preview, int16_t width, int16_t height) {
  if (!preview || !preview->view) return kOk;
  const platform::RECT bounds{0, 0, width, height};
  preview->view->device = bounds;
  preview->view->headerRect = bounds;
  return kOk;
}

Result RealizePreview(PreviewImage* preview) {
  if (!preview || !preview->view || !preview->destinationHeader || !IsStore(preview->workingImage))
    return kErrInternal;
  PointHeadersAtPalettes(preview);
  ImageHeader* destination = preview->destinationHeader;
  const Result r = view::OpenScreenOutput(preview->sourceHeader, destination, nullptr);
  // The result of painting is dropped, so the caller learns only whether the output could be
  // opened. The output is closed in both cases.
  if (r == kOk) (void)view::PaintImage(destination);
  (void)view::CloseScreenOutput(destination);
  PointHeadersAtPalettes(preview);
  return r;
}

Result ApplyPreviewCurve(PreviewImage* preview, int16_t brightness, int16_t contrast,
                         int16_t gamma) {
  if (!preview) return kErrInternal;
  int bright = brightness;
  int contrastValue = contrast;
  int gammaValue = gamma;
  // The settings are totals, so what the document's stage list has already applied is taken off:
  // brightness 30 with 10 applied builds a curve for 20. Without a list the values are used whole.
  if (const engine::StageList* list = preview->status ? preview->status->stageList : nullptr) {
    bright -= list->applied.brightness;
    contrastValue -= list->applied.contrast;
    gammaValue -= list->applied.gamma;
  }
  auto* curve = static_cast<uint8_t*>(core::MemAlloc(256));
  if (!curve) return kErrInsufficientMemory;
  raster::BuildIntensityCurve(256, gammaValue, contrastValue, bright, curve);
  const Result r = ApplyCurveToPreview(preview, curve);
  (void)core::MemFree(curve);
  if (r) return r;
  return RealizePreview(preview);
}

Result EqualisePreview(PreviewImage* preview) {
  if (!preview || !preview->sourceHeader || !preview->destinationHeader) return kErrInternal;
  // The clone serves only to hold the histogram, so the counting leaves the destination header
  // alone. It is freed on each path below.
  ImageHeader* copy = engine::CloneImageHeader(preview->destinationHeader);
  if (!copy) return kErrOutOfMemory;
  copy->filterState = nullptr;
  if (Result r = raster::AllocHistograms(copy)) {
    engine::FreeImageHeader(copy);
    return r;
  }
  // The reduced image is counted through its own colours, not a curve shown before.
  ImageHeader counted = *preview->sourceHeader;
  SetHeaderPalette(&counted, PaletteOf(preview->reducedImage));
  Result r = raster::AccumulateHistogram(counted, *copy);
  uint8_t curve[256];
  if (!r) {
    raster::ComputeEqualisationCurve(*raster::HistogramOf(*copy), curve);
    r = ApplyCurveToPreview(preview, curve);
  }
  raster::FreeHistograms(copy);
  engine::FreeImageHeader(copy);
  if (r) return r;
  return RealizePreview(preview);
}

// The curve is stored first, because the helpers read it from the preview and later turns put it
// on again. It replaces an earlier curve and does not stack on it, as each branch begins with the
// reduced image's colours or rows. Drawing is left to the caller.
Result ApplyCurveToPreview(PreviewImage* preview, const uint8_t curve[256]) {
  if (!preview || !curve || !IsStore(preview->reducedImage) || !IsStore(preview->workingImage))
    return kErrInternal;
  std::memcpy(preview->curve, curve, sizeof preview->curve);
  preview->curveHeld = 1;
  Result r = kOk;
  const uint8_t* reducedPalette = PaletteOf(preview->reducedImage);
  if (reducedPalette) {
    r = CurveWorkingImage(preview);
  } else if (preview->turned) {
    // The turned image has its own geometry: turn again and map its own rows.
    r = TurnWorkingImage(preview);
  } else {
    r = CurveRows(preview->reducedImage, preview->workingImage, preview->curve);
  }
  PointHeadersAtPalettes(preview);
  return r;
}

// Keeps the angle, so that a later curve can turn the picture again by the same amount. Nothing is
// drawn here; RealizePreview has to follow.
Result RotatePreview(PreviewImage* preview, float angle) {
  if (!preview) return kErrInternal;
  preview->turnAngle = angle;
  return TurnWorkingImage(preview);
}

// Sizes the upright picture so that its turned outline fits width x height. A 400 x 200 picture
// turned by 90 degrees has a 200 x 400 outline; in a 100 x 100 box the scale is min(0.5, 0.25) =
// 0.25, so 100 x 50 is made and turns into 50 x 100. A failure frees the preview, so the caller
// gets a whole one or an empty one.
Result MakeTurnedPreview(PreviewImage* preview, OpFile* source, int16_t width, int16_t height,
                         const TurnedPicture& picture, platform::HWND window) {
  const double turn = raster::RotationAngle(picture.angle, picture.applied);
  // Angles next to 0 or 360 count as no turn; the tolerance absorbs floating-point rounding.
  const bool turns = std::fabs(turn) > 1e-9 && std::fabs(turn - 360) > 1e-9;
  int16_t makeWidth = width;
  int16_t makeHeight = height;
  if (turns && picture.width > 0 && picture.height > 0) {
    double outlineWidth = 0;
    double outlineHeight = 0;
    view::RotatedBounds(turn, picture.width, picture.height, &outlineWidth, &outlineHeight);
    if (outlineWidth > 0 && outlineHeight > 0) {
      const double scale = std::min(width / outlineWidth, height / outlineHeight);
      makeWidth = ClampedSide(picture.width * scale);
      makeHeight = ClampedSide(picture.height * scale);
    }
  }
  Result r = MakePreviewImage(preview, source, makeWidth, makeHeight, window);
  if (r == kOk && turns) r = RotatePreview(preview, static_cast<float>(picture.angle));
  if (r != kOk) (void)FreePreviewImage(preview);
  return r;
}

// Accepts null and partly built previews. The reset at the end clears the pointers, so a second
// call finds nothing to release.
Result FreePreviewImage(PreviewImage* preview) {
  if (!preview) return kOk;
  for (ImageHeader* header : {preview->sourceHeader, preview->destinationHeader}) {
    if (!header) continue;
    // A band table a drawing left behind is the header's own.
    if (header->bandTable) engine::AttachBandTable(header, nullptr, nullptr);
    // The headers go before the stores, while the palettes and the file they point at still exist.
    engine::FreeImageHeader(header);
  }
  if (preview->view) {
    // Has to come before the view's memory is freed, as the palette manager is given the view by
    // address.
    view::ForgetImagePalette(preview->view);
    (void)core::MemFree(preview->view);
  }
  if (preview->reducedImage) (void)core::OpFileClose(preview->reducedImage);
  if (preview->workingImage) (void)core::OpFileClose(preview->workingImage);
  if (preview->status) (void)core::MemFree(preview->status);
  *preview = PreviewImage{};
  return kOk;
}

// --- Window pictures ---

namespace {

// Takes the active view if it is a window view, else the one the host finds for the same document.
// Null results if there is no active view, no document or no lookup function.
view::View* GrabbedView() {
  view::View* active = view::GetActiveView();
  if (!active) return nullptr;
  if (active->kind == view::kViewWindow) return active;
  const auto find = engine::GetHostServices().findViewOfDocument;
  return find && active->document ? find(active->document) : nullptr;
}

// The DIB's rows into a new store, bottom row first; palette entries from its table.
Result StoreOfDib(const uint8_t* dib, size_t bytes, uint16_t itemBytes, OpFile** out) {
  platform::BITMAPINFOHEADER info{};
  if (bytes < kDibHeaderBytes) return kErrOutOfMemory;
  std::memcpy(&info, dib, kDibHeaderBytes);
  const uint32_t depth = uint32_t{info.biPlanes} * info.biBitCount;
  // Only positive heights pass, because top-down DIBs have a negative height and the row order
  // below is bottom-up. The upper limits keep the casts to 16 bits from cutting the size.
  if (info.biWidth <= 0 || info.biHeight <= 0 || info.biWidth > 0xFFFF ||
      info.biHeight > 0xFFFF || (depth != 1 && depth != 4 && depth != 8 && depth != 24)) {
    return kErrInternal;
  }
  const auto width = static_cast<uint16_t>(info.biWidth);
  const auto height = static_cast<uint16_t>(info.biHeight);
  const uint32_t entries = depth <= 8 ? 1u << depth : 0;
  // A full table of 4-byte entries is assumed up to 8 bits, so an 8-bit picture begins at 40 + 4 x
  // 256 = 1064. A 24-bit one begins right after its header.
  const size_t pixelsAt = depth <= 8 ? kDibHeaderBytes + 4 * size_t{entries} : info.biSize;
  const size_t rowBytes = core::ImageStoreRowBytes(width, depth);
  // Dividing the bytes that remain avoids a product of row length and height that might overflow.
  // Rows are taken to be equally long in the DIB and in the store.
  if (pixelsAt > bytes || (bytes - pixelsAt) / rowBytes < height) return kErrOutOfMemory;

  OpFile* op = nullptr;
  if (Result r = NewStore(&op)) return r;
  Result r = core::ImageStoreOpen(op, 0, width, height, static_cast<uint16_t>(depth), 0, itemBytes);
  if (!r && entries) {
    auto* palette = static_cast<uint8_t*>(core::MemAlloc(3 * size_t{entries}));
    if (!palette) r = kErrOutOfMemory;
    for (uint32_t i = 0; palette && i < entries; ++i) {
      // DIB entries are blue, green, red and a spare byte; the store keeps red, green and blue in
      // 3 bytes.
      const uint8_t* quad = dib + kDibHeaderBytes + 4 * size_t{i};
      palette[3 * i] = quad[2];
      palette[3 * i + 1] = quad[1];
      palette[3 * i + 2] = quad[0];
    }
    op->descriptor->palette = palette;
  }
  const uint8_t* row = dib + pixelsAt;
  for (int32_t i = 0; !r && i < height; ++i, row += rowBytes) {
    // With a height of 3, the first DIB row goes to store row 2 and the last one to row 0.
    r = core::ImageStoreSeekRow(op, height - 1 - i, 0);
    if (!r && core::OpFileWriteRaw(op, row, rowBytes) < 0) r = core::OpFileGetError(op);
  }
  if (!r) r = core::OpFileSeek(op, 0);
  if (r) {
    (void)core::OpFileClose(op);
    return r;
  }
  *out = op;
  return kOk;
}

}  // namespace

// On success the caller owns the store in *out; after a failure *out is null. A bitmap the view
// has already saved is only borrowed, while one made for this call is freed once the DIB has been
// built from it.
Result GrabWindowRaster(OpFile** out) {
  if (!out) return kErrInternal;
  *out = nullptr;
  view::View* view = GrabbedView();
  if (!view) return kErrInternal;
  view::SavedViewBitmap* made = nullptr;
  view::SavedViewBitmap* saved = view->savedBitmap;
  if (!saved) saved = made = view::SaveViewBitmap(view);
  if (!saved) return kErrOutOfMemory;
  const platform::HPALETTE palette = CreateSystemPalette();
  const platform::HGLOBAL dib = platform::BitmapToPackedDib(saved->bitmap, palette);
  DeleteNonStockPalette(palette);
  if (made) {
    view::FreeMemoryDC(made);
    (void)core::MemFree(made);
  }
  if (dib == platform::kNoGlobal) return kErrOutOfMemory;
  const ImageHeader* documentSource = view->document ? view->document->srcHeader : nullptr;
  // The document's buffer size is used for the new store when it is set; 0 or a missing source
  // header selects the engine's default.
  const uint16_t itemBytes = documentSource && documentSource->bufferSize
                                 ? documentSource->bufferSize
                                 : engine::kDefaultBufferSize;
  const auto* bytes = static_cast<const uint8_t*>(platform::GlobalLock(dib));
  const Result r = bytes ? StoreOfDib(bytes, platform::GlobalSize(dib), itemBytes, out)
                         : kErrOutOfMemory;
  platform::GlobalUnlock(dib);
  (void)platform::GlobalFree(dib);
  return r;
}

// Copies the colours the screen uses now, for displays of up to 8 bits per pixel: 8 bits read 1 <<
// 8 = 256 entries. Other depths and failures give the stock palette, so the result should be
// released through DeleteNonStockPalette.
platform::HPALETTE CreateSystemPalette() {
  const auto stock =
      static_cast<platform::HPALETTE>(platform::GetStockObject(platform::DEFAULT_PALETTE));
  const int16_t bits = view::GetDisplayBitsPerPixel();
  if (bits < 1 || bits > 8) return stock;
  auto logical = std::make_unique<platform::LOGPALETTE>();
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<uint16_t>(1u << bits);
  const platform::HDC screen = platform::GetDC(platform::kNoWindow);
  const unsigned read =
      platform::GetSystemPaletteEntries(screen, 0, logical->palNumEntries, logical->palPalEntry);
  platform::ReleaseDC(platform::kNoWindow, screen);
  if (read == 0) return stock;
  const platform::HPALETTE palette = platform::CreatePalette(logical.get());
  return palette != platform::HPALETTE{} ? palette : stock;
}

// Compares handles, because the caller of CreateSystemPalette cannot tell which kind it received.
// The stock palette belongs to the system and is left alone, and null is ignored.
void DeleteNonStockPalette(platform::HPALETTE palette) {
  if (palette == platform::HPALETTE{}) return;
  if (palette == static_cast<platform::HPALETTE>(platform::GetStockObject(platform::DEFAULT_PALETTE)))
    return;
  platform::DeleteObject(palette);
}

}  // namespace krpls::dialogs
