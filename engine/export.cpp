#include "engine/export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/page_files.h"
#include "engine/plan.h"
#include "engine/plan_steps.h"
#include "engine/stage_list.h"

namespace krpls::engine {
namespace {

// The stages' coordinates are 16-bit: a raster page larger than they hold is refused as
// too large before anything is written, whether the writer's probe refused its size as
// out of bounds or took it (the stages would then cut it without a word).
Result CheckRasterSize(const ImageHeader* dst, Result probed) {
  constexpr int32_t kMostPixels = std::numeric_limits<int16_t>::max();
  const bool tooLarge = dst->width > kMostPixels || dst->height > kMostPixels;
  if (probed == kErrValueOutOfBounds && tooLarge) return kErrImageTooWide;
  if (probed != kOk) return probed;
  return (dst->flags & kHeaderRaster) && tooLarge ? kErrImageTooWide : kOk;
}

constexpr double kTwoPi = 6.2831853;
// A crop's operator list: operator 46 and the outline and attribute operators.
constexpr uint16_t kOpFloatCrop = 46;
constexpr uint8_t kFormatFloat3D = kFormat3D | kFormatF32;
constexpr size_t kCropDeclaredOps = 15;

bool IsRaster(const ImageHeader* header) {
  return header && (header->flags & kHeaderRaster);
}

bool IsVector(const ImageHeader* header) {
  return header && (header->flags & kHeaderVector);
}

bool HasFloatGeometry(const ImageHeader* header) {
  return header->flags & kHeaderFloatGeometry;
}

int16_t ClampI16(int64_t value) {
  if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(value);
}

// Cuts toward zero; values beyond 16 bits saturate and NaN gives 0.
int16_t TruncI16(double value) {
  if (!(value == value)) return 0;
  if (value <= std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  if (value >= std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(value);
}

// The nearest whole number, halves away from zero.
int16_t RoundI16(double value) {
  return TruncI16(value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5));
}

// A scale of two extents; an empty source extent scales to nothing.
double Scale(double to, double from) {
  return from == 0.0 ? 0.0 : to / from;
}

StageRect HeaderRect(const ImageHeader* header) {
  return {header->originX, header->originY, ClampI16(int64_t{header->originX} + header->width),
          ClampI16(int64_t{header->originY} + header->height)};
}

bool SameExtent(const StageRect& a, const StageRect& b) {
  return int32_t{a.right} - a.left == int32_t{b.right} - b.left &&
         int32_t{a.bottom} - a.top == int32_t{b.bottom} - b.top;
}

// A stream write error, or a flush that failed at close, is a full disk.
bool IsWriteFailure(Result code) {
  return code == kErrWrite || code == kErrShortWrite;
}

void CopyDisplayedCrop(ImageHeader* header, const StageRect& crop) {
  header->originX = crop.left;
  header->originY = crop.top;
  header->width = int32_t{crop.right} - crop.left;
  header->height = int32_t{crop.bottom} - crop.top;
  header->floatExtent.x = static_cast<float>(header->width);
  header->floatExtent.y = static_cast<float>(header->height);
  header->floatExtent.z = 0.0f;
  header->floatOrigin.x = crop.left;
  header->floatOrigin.y = crop.top;
}

// --- The export body ---

class ExportRun {
 public:
  ExportRun(Document* doc, const ViewRequest* request, const NameWithStream* destination,
            const char* formatCode)
      : doc_(doc), request_(request), formatCode_(formatCode) {
    const char* name = ResolveNameAndStream(destination, &callerStream_);
    if (name) {
      path_ = name;
      hasName_ = true;
    }
  }

  Result Run();

 private:
  Result Prepare();
  Result MakeDestinationHeader();
  Result MakeFirstList();
  void UseOptions();
  Result OpenDestination();
  Result ResolveGeometry();
  Result ResolveVectorViewGeometry(const StageList* shown);
  Result ProbeWriter();
  Result BuildStages();
  Result BuildDirectionList(bool rasterToVector, bool vectorToRaster);
  Result AddCropStage(const StageList* shown, bool vectorToRaster);
  Result OpenWriterForRun();
  void SyncStages();
  Result RunPlan();
  [[nodiscard]] Result RefuseLaterPages(const ProcessingPlan* plan) const;
  Result RunLaterPages();
  Result RunPage(const void* pageEnd);
  void FinishSource(bool spent);
  Result CloseWriter(Result result);
  Result PutInPlace(Result result);
  Result Fail(Result result);
  void DiscardDestination();
  void CloseRetainedStore();
  void GiveBackShownStore();
  void Release();

  [[nodiscard]] StageItem* AddItem(uint16_t dataState, ImageHeader* data, uint16_t kind,
                                   FilterDriver* driver, const StageRect& rect,
                                   uint16_t headerState, ImageHeader* header);

  Document* doc_;
  const ViewRequest* request_;
  const char* formatCode_;
  core::Stream* callerStream_ = nullptr;
  std::string path_;
  bool hasName_ = false;

  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
  ImageHeader* crop_ = nullptr;  // a vector view's crop; the list owns it
  DeclaredOp cropOps_[kCropDeclaredOps + 1] = {};
  FilterDriver writer_{};
  bool writerOpened_ = false;  // an open was called and its close is still due
  StageList* list_ = nullptr;
  view::View* view_ = nullptr;
  core::Stream* stream_ = nullptr;  // the stream this export opened, until the plan runs
  PageFiles pages_;                 // the destination's files
  bool pagesSpent_ = false;         // the source's page index was this export's
  uint16_t kind_ = kStageRasterData;
  StageRect srcRect_{};
  StageRect dstRect_{};
  RequestNode* running_ = nullptr;
  // The store a view read the picture into, which its windows draw from: a stage that
  // works on the whole picture moves the source onto a store of its own, and the source
  // gets this one back at the end.
  core::OpFile* shownStore_ = nullptr;
  core::TagList* savedSourceTags_ = nullptr;
  StageList* savedStatusList_ = nullptr;
};

Result ExportRun::Run() {
  ForgetPageOutcome();
  Result r = Prepare();
  if (!r) r = MakeDestinationHeader();
  if (!r) r = MakeFirstList();
  if (r) {
    Release();
    return r;
  }
  UseOptions();
  r = OpenDestination();
  if (r) {
    Release();
    return r;
  }
  r = ResolveGeometry();
  if (!r) r = CheckRasterSize(dst_, ProbeWriter());
  if (!r) r = BuildStages();
  if (!r) r = OpenWriterForRun();
  if (r) return Fail(r);
  SyncStages();
  r = RunPlan();
  r = CloseWriter(r);
  r = PutInPlace(r);
  // The pages before a page the reader refused are in place; the refusal is the result.
  if (r == kOk && src_->status) r = src_->status->refusedPage;
  Release();
  return r;
}

// The queue's current request, a source readable from its start, the picture's own
// geometry.
Result ExportRun::Prepare() {
  if (!doc_->srcHeader || !doc_->pageHeader || !doc_->stageList) return kErrOpenSource;
  RequestQueue* queue = GetRequestQueue();
  if (queue && !queue->runningNode) SetCurrentRequest(queue, RunningWithoutNode());
  running_ = GetRunningRequest(queue);
  src_ = doc_->srcHeader;
  savedSourceTags_ = src_->tags;
  if (src_->status) {
    savedStatusList_ = src_->status->stageList;
    src_->status->refusedPage = kOk;
    src_->status->refusedPageNumber = 0;
  }
  if (Result r = PrepareDocumentSource(doc_)) return r;
  if (doc_->kind == kDocumentRaster && (doc_->flags & kDocumentSourceRead) && src_->done)
    shownStore_ = src_->opFile;
  if ((doc_->flags & kDocumentSourceRead) && src_->opFile) {
    if (Result r = core::OpFileSeek(src_->opFile, 0)) return r;
  }
  // Every export starts from the picture's own geometry: an earlier export may have
  // turned a vector source or moved it to a later page.
  src_->originX = doc_->originX;
  src_->originY = doc_->originY;
  src_->width = doc_->width;
  src_->height = doc_->height;
  if (doc_->kind == kDocumentVector && HasFloatGeometry(src_)) {
    src_->floatOrigin = doc_->floatOrigin;
    src_->floatExtent = doc_->floatExtent;
  }
  kind_ = doc_->kind == kDocumentVector ? kStageVectorData : kStageRasterData;
  return kOk;
}

// The destination header, a copy of the page header, and the writer.
Result ExportRun::MakeDestinationHeader() {
  ImageHeader* page = doc_->pageHeader;
  if (page->request && doc_->requestCopy) *page->request = *doc_->requestCopy;
  dst_ = CloneImageHeader(page);
  if (!dst_) return kErrOutOfMemory;
  // The clone shares the page's blocks; the ones it owns are its own from here on.
  dst_->stream = nullptr;
  dst_->fileName = nullptr;
  if (Result r = FindWriterForTag(formatCode_, doc_->tags, &writer_)) return r;
  std::memcpy(dst_->tag, writer_.tag, sizeof dst_->tag);
  return kOk;
}

// A list holding a copy of the document's source item.
Result ExportRun::MakeFirstList() {
  const StageItem* source = FindStageItemByKind(doc_->stageList, kStageSource);
  if (!source) return kErrOpenSource;
  list_ = CreateStageList(1, doc_->progress);
  if (!list_) return kErrInsufficientMemory;
  SetStageListEnds(list_, src_, dst_);
  StageItem* item = list_->items[0];
  *item = *source;
  if (!(doc_->flags & (kDocumentSourceRead | kDocumentCopy))) {
    InitStageItemHeader(item, kind_, src_);
  }
  return kOk;
}

// The source header takes the export's options only for the export: the request's
// list is the caller's, so the source gives it back afterwards.
void ExportRun::UseOptions() {
  core::TagList* options = src_->tags;
  if (request_ && (request_->kind == kRequestOptions || request_->kind == kRequestExport) &&
      request_->tags) {
    options = request_->tags;
  }
  dst_->tags = options;
  src_->tags = options;
}

// The caller's stream, nothing for the null writer, else the temp file.
Result ExportRun::OpenDestination() {
  if (callerStream_) {
    dst_->stream = callerStream_;
    // A page change hands the caller's stream its page and leaves it open.
    dst_->stageFlags |= kStageCallerStream;
  } else if (std::strncmp(writer_.tag, kNullFormatTag, sizeof writer_.tag) == 0) {
    // Nothing is written, so nothing is put in place: an existing file stays.
    if (Result r = core::OpenStream(&stream_, nullptr, core::kStreamMemory)) return r;
    dst_->stream = stream_;
  } else {
    if (!hasName_) return kErrOpenDestination;
    if (Result r = CreateTempFileBeside(path_, &stream_, &pages_.temp)) return r;
    dst_->stream = stream_;
  }
  pages_.name = path_;
  if (doc_->path && std::strcmp(doc_->path, kInternalSourcePath) != 0) pages_.source = doc_->path;
  dst_->pageFiles = &pages_;
  if (SetImageHeaderFileName(dst_, hasName_ ? path_.c_str() : nullptr) != kOk) {
    DiscardDestination();
    return kErrInsufficientMemory;
  }
  NormalizeExtension(dst_);
  return kOk;
}

// The output geometry, with what a view shows of the document.
Result ExportRun::ResolveGeometry() {
  const HostServices& host = GetHostServices();
  view_ = host.findViewOfDocument(doc_);
  if (!view_) return ResolveOutputGeometry(src_, dst_);
  const StageList* shown = host.viewStageList(view_);
  if (doc_->kind == kDocumentRaster) {
    if (shown) {
      list_->current = shown->applied;
      list_->applied = shown->applied;
    }
    // A turned window's source holds the picture as the window shows it, turned (and
    // cropped, when the crop came first), at the place its source stage reads: the
    // export writes that part as it is, turning and cropping nothing again.
    const StageItem* shownSource = shown ? FindStageItemByKind(shown, kStageSource) : nullptr;
    const bool turned = shownSource && shown->applied.rotation != 0.0 &&
                        (doc_->flags & kDocumentSourceRead);
    if (turned) {
      list_->current.cropActive = list_->applied.cropActive = 0;
      list_->items[0]->rect = shownSource->rect;
    }
    auto takeViewGeometry = [&] {
      host.viewSourceGeometry(view_, src_);
      if (!turned) return;
      const StageRect& rect = shownSource->rect;
      src_->originX = rect.left;
      src_->originY = rect.top;
      src_->width = int32_t{rect.right} - rect.left;
      src_->height = int32_t{rect.bottom} - rect.top;
    };
    takeViewGeometry();
    Result r = ResolveOutputGeometry(src_, dst_);
    takeViewGeometry();
    return r;
  }
  if (!shown || shown->current.rotation == 0.0) return ResolveOutputGeometry(src_, dst_);
  return ResolveVectorViewGeometry(shown);
}

Result ExportRun::ResolveVectorViewGeometry(const StageList* shown) {
  const HostServices& host = GetHostServices();
  const bool crop = shown->current.cropActive;
  if (crop) {
    CopyDisplayedCrop(src_, shown->current.cropRect);
  } else {
    host.viewDisplayedExtent(view_, src_);
  }
  Result r = ResolveOutputGeometry(src_, dst_);
  if (r || !crop) return r;
  CopyDisplayedCrop(src_, shown->current.cropRect);
  ImageHeader extent{};
  host.viewDisplayedExtent(view_, &extent);
  ComputeCropRotationCentre(shown->current.rotation, shown->current.cropRect, extent.width,
                            extent.height, &src_->rotationCentreX, &src_->rotationCentreY);
  return kOk;
}

// The probe. Its output is discarded, so a shorter real open leaves no stale bytes
// behind: the caller's stream is rewound, and the export's own temp file is replaced
// by a fresh one (emptying it instead makes ext4 write the file back at close, which
// the conversion would then wait for).
Result ExportRun::ProbeWriter() {
  writerOpened_ = true;
  Result r = writer_.open(src_, dst_, &writer_);
  if (r) return r;
  writerOpened_ = false;
  r = writer_.close(dst_);
  if (r) return r;
  core::Stream* stream = dst_->stream;
  if (!stream) return kOk;
  if (pages_.temp.empty()) return stream->seek(stream, 0, core::kSeekStart);
  DiscardDestination();
  if (Result created = CreateTempFileBeside(path_, &stream_, &pages_.temp)) return created;
  dst_->stream = stream_;
  return kOk;
}

StageItem* ExportRun::AddItem(uint16_t dataState, ImageHeader* data, uint16_t kind,
                              FilterDriver* driver, const StageRect& rect, uint16_t headerState,
                              ImageHeader* header) {
  StageItem* item = AddStageItem(list_);
  if (!item) return nullptr;
  InitStageItemData(item, dataState, data);
  InitStageItemKind(item, kind, driver, &rect);
  InitStageItemHeader(item, headerState, header);
  SetStageItemState(item, kStageActive);
  return item;
}

// The stage list of this pair of formats.
Result ExportRun::BuildStages() {
  const bool rasterToVector = IsRaster(src_) && IsVector(dst_);
  const bool vectorToRaster = IsVector(src_) && IsRaster(dst_);
  if (vectorToRaster) {
    if (Result r = ComputeOutputPixelSize(src_, dst_)) return r;
  }
  SetStageListEnds(list_, src_, dst_);
  srcRect_ = HeaderRect(src_);
  dstRect_ = HeaderRect(dst_);
  const StageList* shown = view_ ? GetHostServices().viewStageList(view_) : nullptr;
  const bool viewCrop = doc_->kind == kDocumentVector && shown && shown->current.cropActive;
  if (Result r = BuildDirectionList(rasterToVector, vectorToRaster && !viewCrop)) return r;
  if (!viewCrop) return kOk;
  return AddCropStage(shown, vectorToRaster);
}

Result ExportRun::BuildDirectionList(bool rasterToVector, bool vectorToRaster) {
  if (rasterToVector || vectorToRaster) {
    FreeStageList(list_);
    list_ = CreateStageList(0, doc_->progress);
    if (!list_) return kErrInsufficientMemory;
    SetStageListEnds(list_, src_, dst_);
  }
  FilterDriver* reader = &doc_->reader;
  bool made = true;
  if (rasterToVector) {
    made = AddItem(0, nullptr, kStageSource, reader, srcRect_, kStageRasterData, src_) &&
           AddItem(kStageRasterData, src_, kStageVectorise, nullptr, srcRect_, kStageRasterData,
                   nullptr) &&
           AddItem(kStageRasterData, nullptr, kStageStore, nullptr, srcRect_, kStageRasterData,
                   dst_) &&
           AddItem(kStageRasterData, dst_, kStageDestination, &writer_, dstRect_, 0, nullptr);
  } else if (vectorToRaster) {
    StageItem* source = AddItem(0, nullptr, kStageSource, reader, srcRect_, kind_, src_);
    if (source) SetStageItemState(source, kStageIdle);
    made = source && AddItem(kind_, src_, kStageStore, nullptr, srcRect_, kind_, nullptr) &&
           AddItem(0, nullptr, kStageRasterise, nullptr, srcRect_, kind_, dst_) &&
           AddItem(kind_, dst_, kStageDestination, &writer_, dstRect_, 0, nullptr);
  } else {
    const uint16_t middle = doc_->kind == kDocumentVector ? kStageStore : kStageSize;
    made = AddItem(kind_, nullptr, middle, nullptr, srcRect_, kind_, nullptr) &&
           AddItem(kind_, dst_, kStageDestination, &writer_, dstRect_, 0, nullptr);
  }
  return made ? kOk : kErrInsufficientMemory;
}

// The crop rectangle of a vector view carried into the destination's coordinates.
struct CarriedCrop {
  double left;
  double top;
  double right;
  double bottom;
};

CarriedCrop CarryCrop(const ImageHeader* src, const ImageHeader* dst, const Document* doc,
                      const StageList* shown) {
  double sx = 0.0;
  double sy = 0.0;
  double fromLeft;
  double fromTop;
  double fromRight;
  double fromBottom;
  double originX;
  double originY;
  if (HasFloatGeometry(src)) {
    const FloatRect& crop = shown->floatCrop;
    fromLeft = crop.left - src->floatOrigin.x;
    fromTop = crop.top - src->floatOrigin.y;
    fromRight = crop.right - src->floatOrigin.x;
    fromBottom = crop.bottom - src->floatOrigin.y;
    if (HasFloatGeometry(dst)) {
      sx = Scale(dst->floatExtent.x, src->floatExtent.x);
      sy = Scale(dst->floatExtent.y, src->floatExtent.y);
      originX = dst->floatOrigin.x;
      originY = dst->floatOrigin.y;
    } else {
      sx = Scale(dst->width, src->floatExtent.x);
      sy = Scale(dst->height, src->floatExtent.y);
      originX = dst->originX;
      originY = dst->originY;
    }
  } else {
    const StageRect& crop = shown->current.cropRect;
    fromLeft = crop.left - doc->originX;
    fromTop = crop.top - doc->originY;
    fromRight = crop.right - doc->originX;
    fromBottom = crop.bottom - doc->originY;
    sx = Scale(dst->width, doc->width);
    sy = Scale(dst->height, doc->height);
    originX = dst->originX;
    originY = dst->originY;
  }
  return {TruncI16(fromLeft * sx) + originX, TruncI16(fromTop * sy) + originY,
          TruncI16(fromRight * sx) + originX, TruncI16(fromBottom * sy) + originY};
}

// The crop header's crop and the stage rectangle of a carried crop.
StageRect SetCrop(ImageHeader* crop, const CarriedCrop& carried) {
  const bool yDown = crop->flags & kHeaderYDown;
  const bool floatGeometry = HasFloatGeometry(crop);
  const double height = floatGeometry ? crop->floatExtent.y : static_cast<double>(crop->height);
  const double bottom = yDown ? carried.bottom : height - carried.bottom;
  const double top = yDown ? carried.top : height - carried.top;
  if (floatGeometry) {
    crop->floatCropMin.x = static_cast<float>(carried.left);
    crop->floatCropMin.y = static_cast<float>(bottom);
    crop->floatCropMin.z = 0.0f;
    crop->floatCropMax.x = static_cast<float>(carried.right);
    crop->floatCropMax.y = static_cast<float>(top);
    crop->floatCropMax.z = 0.0f;
  } else {
    crop->cropRect = {TruncI16(carried.left), TruncI16(bottom), TruncI16(carried.right),
                      TruncI16(top)};
  }
  crop->stageFlags |= kStageCropRect;
  if (yDown) {
    return {TruncI16(carried.left), TruncI16(carried.top), TruncI16(carried.right),
            TruncI16(carried.bottom)};
  }
  return {TruncI16(carried.left), TruncI16(height - carried.bottom), TruncI16(carried.right),
          TruncI16(height - carried.top)};
}

void FillCropOps(DeclaredOp* ops, bool floatGeometry) {
  const uint8_t format = floatGeometry ? kFormatFloat3D : kFormatI16;
  const GraphicalOp outline[] = {GraphicalOp::MoveTo, GraphicalOp::LineTo, GraphicalOp::Polygon,
                                 GraphicalOp::Polyline};
  const GraphicalOp attributes[] = {
      GraphicalOp::LineWidth,      GraphicalOp::LineStyle,       GraphicalOp::LineColor,
      GraphicalOp::FillColor,      GraphicalOp::FillStyle,       GraphicalOp::FillPattern,
      GraphicalOp::LineVisibility, GraphicalOp::BackgroundColor, GraphicalOp::BackgroundMode};
  size_t i = 0;
  ops[i++] = {floatGeometry ? MakeOpWord(kOpFloatCrop) : MakeOpWord(GraphicalOp::Nop), 0};
  for (GraphicalOp op : outline) ops[i++] = {MakeOpWord(op, format), 0};
  for (GraphicalOp op : attributes) ops[i++] = {MakeOpWord(op), 0};
  ops[i] = {};
}

// The crop header and stage of a vector view whose crop is active.
Result ExportRun::AddCropStage(const StageList* shown, bool vectorToRaster) {
  // Everything the copy points to is someone else's; only its OpFile is its own.
  crop_ = CloneImageHeaderUnowned(dst_);
  if (!crop_) return kErrOutOfMemory;
  crop_->bitsPerPixel = src_->bitsPerPixel;
  crop_->paletteBits = src_->paletteBits;
  crop_->paletteFlags = src_->paletteFlags;
  crop_->blackIndex = src_->blackIndex;
  crop_->whiteIndex = src_->whiteIndex;
  crop_->firstIndex = src_->firstIndex;
  crop_->lastIndex = src_->lastIndex;
  crop_->auxBlock = src_->auxBlock;
  crop_->palette = src_->palette;
  crop_->done = 0;
  FillCropOps(cropOps_, HasFloatGeometry(dst_));
  crop_->declaredOps = cropOps_;
  const bool debug = doc_->tags && core::GetTag(doc_->tags, kOptionDebug);
  Result r = core::OpFileOpen(
      &crop_->opFile, debug ? core::kOpFileMemory | core::kOpFileKeepTemp : core::kOpFileMemory);
  StageItem* stage = nullptr;
  const StageRect rect = SetCrop(crop_, CarryCrop(src_, dst_, doc_, shown));
  if (!r) {
    SetStageListSelection(list_, &rect);
    stage = AddItem(kStageVectorData, src_, kStageCrop, nullptr, rect, kStageRasterData, crop_);
    if (!stage) r = kErrInsufficientMemory;
  }
  if (r) {
    (void)core::OpFileClose(crop_->opFile);
    FreeImageHeader(crop_);
    crop_ = nullptr;
    return r;
  }
  // The list owns the crop header from here on.
  if (StageItem* store = FindStageItemByKind(list_, kStageStore)) {
    const ImageHeader saved = *crop_;
    CopyDisplayedCrop(crop_, rect);
    crop_->floatOrigin.z = 0.0f;
    writerOpened_ = true;
    r = writer_.open(crop_, dst_, &writer_);
    if (!r) r = ComputeOutputPixelSize(crop_, dst_);
    crop_->originX = saved.originX;
    crop_->originY = saved.originY;
    crop_->width = saved.width;
    crop_->height = saved.height;
    crop_->floatOrigin = saved.floatOrigin;
    crop_->floatExtent = saved.floatExtent;
    if (r) return r;
    SetStageItemRect(store, &rect);
    InitStageItemData(store, kStageRasterData, crop_);
  }
  if (StageItem* destination = FindStageItemByKind(list_, kStageDestination)) {
    SetStageItemRect(destination, &dstRect_);
    destination->driver = &writer_;
  }
  if (vectorToRaster) {
    StageItem* store = FindStageItemByKind(list_, kStageStore);
    if (store) InitStageItemHeader(store, kind_, nullptr);
    StageItem* rasterise = AddItem(0, nullptr, kStageRasterise, nullptr, dstRect_, kind_, dst_);
    if (!rasterise) return kErrInsufficientMemory;
    int position = 0;
    for (uint16_t kind :
         {kStageSource, kStageCrop, kStageStore, kStageRasterise, kStageDestination}) {
      if (StageItem* item = FindStageItemByKind(list_, kind)) {
        MoveStageItemTo(list_, item, position++);
      }
    }
  }
  std::memcpy(crop_->tag, dst_->tag, sizeof crop_->tag);
  crop_->flags = dst_->flags;
  crop_->pitchX = dst_->pitchX;
  crop_->pitchY = dst_->pitchY;
  crop_->done = 0;
  return kOk;
}

// The real open, unless the crop stage made it.
Result ExportRun::OpenWriterForRun() {
  if (writerOpened_) return kOk;
  writerOpened_ = true;
  return writer_.open(src_, dst_, &writer_);
}

// The options applied to the list, and the destination's input: the stage before the
// writer writes into the destination header.
void ExportRun::SyncStages() {
  const bool changes = (IsRaster(src_) && IsVector(dst_)) || (IsVector(src_) && IsRaster(dst_));
  if (!changes) {
    (void)SyncStagesWithOptions(list_, &srcRect_);
    LayoutStageRects(list_);
    const StageItem* source = FindStageItemByKind(list_, kStageSource);
    const StageItem* destination = FindStageItemByKind(list_, kStageDestination);
    if (source && destination && SameExtent(source->rect, destination->rect)) {
      if (StageItem* size = FindStageItemByKind(list_, kStageSize)) RemoveStageItem(list_, size);
    }
  }
  const int last = list_->count - 1;
  if (last < 1 || list_->items[last]->kind != kStageDestination) return;
  StageItem* feeding = list_->items[last - 1];
  if (!feeding->header && feeding->kind != kStageSource) feeding->header = dst_;
  list_->items[last]->data = feeding->header;
}

// The plan's run, and what the source keeps of it.
Result ExportRun::RunPlan() {
  ConversionStatus* status = src_->status;
  if (status) {
    status->view = nullptr;
    status->stageList = list_;
  }
  const bool unread = IsRaster(src_) && !src_->done;
  ProcessingPlan* plan = BuildPlan(list_);
  if (!plan) {
    FinishSource(false);
    return 1;
  }
  const bool streams = unread && PlanHasStepHandler(plan, PassRowBlocksStep);
  if (Result refused = RefuseLaterPages(plan)) {
    FreePlan(plan);
    FinishSource(false);
    return refused;
  }
  Result result = RunProcessingPlan(plan, list_);
  // A stage that works on the whole picture runs on the first page; the source's other
  // pages wait in its page index, each for a run of its own.
  const bool paged = unread && !view_ && core::ListCount(src_->pageIndex) > 1;
  if (paged && result == kOk) result = RunLaterPages();
  // The pages' stores go once the list that may keep one of them is gone.
  pagesSpent_ = paged;
  // A streamed source keeps only its last batch, and a source left half read would
  // go on where it stopped: either must be read again from its start, and so must a
  // source whose pages were spent.
  FinishSource(unread && (streams || paged || result != kOk || !src_->done));
  return result;
}

// A file that takes every page (a writer with page ends) is told of a page before its
// run, and the run then leaves the writer as it is; a palette made for a later page
// cannot reach such a writer, so that conversion is refused before it starts.
Result ExportRun::RefuseLaterPages(const ProcessingPlan* plan) const {
  const uint16_t endPage = MakeOpWord(GraphicalOp::EndPage);
  if (!IsRaster(src_) || src_->done || view_ || !HasDeclaredOp(src_, endPage) ||
      !HasDeclaredOp(dst_, endPage) || SinglePageRequested(plan)) {
    return kOk;
  }
  const StageItem* palette = FindStageItemByKind(list_, kStagePalette);
  return palette && palette->state == kStageActive ? kErrBadTagCombination : kOk;
}

// Pages 2 to N of the page index, each through a stage list and plan of its own, as
// the first page's were made.
Result ExportRun::RunLaterPages() {
  std::vector<PageEntry> pages;
  for (void* node = core::ListHead(src_->pageIndex); node; node = core::ListNext(node)) {
    pages.push_back(*static_cast<const PageEntry*>(node));
  }
  // The source gives back its own palette afterwards: the stores' palettes go with them.
  const ImageHeader saved = *src_;
  Result result = kOk;
  auto isPageStore = [&](const core::OpFile* store) {
    for (const PageEntry& entry : pages) {
      if (entry.opFile == store) return true;
    }
    return false;
  };
  for (size_t page = 1; page < pages.size() && result == kOk; ++page) {
    // The last page's list goes while the source still holds the store its stages
    // share, and that store goes with it unless it is a page.
    CloseRetainedStore();
    FreeStageList(list_);
    list_ = nullptr;
    if (src_->opFile && !isPageStore(src_->opFile)) (void)core::OpFileClose(src_->opFile);
    src_->opFile = nullptr;
    TakePageStore(src_, pages[page]);
    const PageGeometry geometry{pages[page].width, pages[page].height, pages[page].originX,
                                pages[page].originY};
    Payload bytes;
    result = BuildEndPage(&geometry, &bytes);
    void* pageEnd =
        result ? nullptr : core::OpFileAllocItem(MakeOpWord(GraphicalOp::EndPage), bytes.size());
    if (!result && !pageEnd) result = kErrInsufficientMemory;
    if (pageEnd) {
      std::memcpy(pageEnd, bytes.data(), bytes.size());
      result = RunPage(pageEnd);
      (void)core::OpFileFreeItem(pageEnd);
    }
  }
  src_->palette = saved.palette;
  src_->bitsPerPixel = saved.bitsPerPixel;
  src_->paletteFlags = saved.paletteFlags;
  src_->blackIndex = saved.blackIndex;
  src_->whiteIndex = saved.whiteIndex;
  dst_->stageFlags &= static_cast<uint16_t>(~kStageLaterPage);
  return result;
}

void ExportRun::FinishSource(bool spent) {
  RequestQueue* queue = GetRequestQueue();
  const bool closeRecorded = queue && running_ && queue->recordedClose == running_;
  const bool ownsStream = !(doc_->flags & kDocumentCallerStream);
  // The reader goes before its stream.
  if (doc_->kind == kDocumentRaster && (spent || (closeRecorded && !src_->done)) &&
      doc_->readerOpened) {
    if (doc_->reader.close) (void)doc_->reader.close(src_);
    doc_->readerOpened = 0;
  }
  // What the OpFile holds now is not the whole picture.
  if (spent) doc_->flags &= static_cast<uint16_t>(~kDocumentSourceRead);
  if ((src_->done || closeRecorded || spent) && ownsStream) CloseSourceStream(src_);
  if (closeRecorded) queue->recordedClose = nullptr;
}

// The writer's close. What the writer could not get onto the destination fails the
// export even when the writer did not notice.
Result ExportRun::CloseWriter(Result result) {
  writerOpened_ = false;
  const Result closed = writer_.close(dst_);
  if (result == kOk) result = closed;
  core::Stream* stream = dst_->stream;
  if (result == kOk && stream) {
    // The engine never closes a caller's stream, so its bytes are pushed out here; the
    // engine's own streams report a failed flush at their close.
    if (stream == callerStream_) {
      const Result flushed = core::StreamFlush(stream);
      if (flushed != kOk) result = IsWriteFailure(flushed) ? kErrDiskFull : flushed;
    }
    if (result == kOk && stream->writeError != kOk) result = kErrDiskFull;
  }
  return result;
}

// The stream open now is the temp file, or the last page's when a writer without page
// ends went on to numbered files; the pages then go in place.
Result ExportRun::PutInPlace(Result result) {
  core::Stream* stream = dst_->stream;
  dst_->stream = nullptr;
  stream_ = nullptr;
  if (stream && stream != callerStream_) {
    const Result closed = stream->close(stream);
    if (result == kOk && closed != kOk) result = IsWriteFailure(closed) ? kErrDiskFull : closed;
  }
  // A cancel while the last page went to the disk still keeps it out.
  return PutPagesInPlace(pages_, result,
                         [this] { return dst_->progress && dst_->progress(dst_->status) != 0; });
}

// One later page's run. A writer that takes every page is told of the page once the
// plan has laid out the page's size and keeps its state through the run; any other
// writer is opened on the page's own file first.
Result ExportRun::RunPage(const void* pageEnd) {
  const bool samefile = HasDeclaredOp(dst_, MakeOpWord(GraphicalOp::EndPage));
  Result r = samefile ? ResolveOutputGeometry(src_, dst_)
                      : ChangeDestinationPage(src_, dst_, &writer_, pageEnd);
  if (r) return r;
  r = MakeFirstList();
  if (!r) {
    StageItem* source = list_->items[0];
    srcRect_ = HeaderRect(src_);
    SetStageItemRect(source, &srcRect_);
    r = BuildStages();
  }
  if (r) return r;
  SyncStages();
  if (src_->status) src_->status->stageList = list_;
  ProcessingPlan* plan = BuildPlan(list_);
  if (!plan) return 1;
  if (samefile) {
    dst_->stageFlags |= kStageLaterPage;
    if (Result told = PassPageEndToWriter(dst_, &writer_, pageEnd)) {
      FreePlan(plan);
      return told;
    }
  }
  return RunProcessingPlan(plan, list_);
}

// The failure of the geometry step or of a writer open: the destination goes, the
// document stays as it is.
Result ExportRun::Fail(Result result) {
  if (writerOpened_) {
    writerOpened_ = false;
    (void)writer_.close(dst_);
  }
  DiscardDestination();
  Release();
  return result;
}

void ExportRun::DiscardDestination() {
  if (dst_ && dst_->stream && dst_->stream != callerStream_) {
    core::Stream* stream = dst_->stream;
    dst_->stream = nullptr;
    (void)stream->close(stream);
  }
  if (dst_) dst_->stream = nullptr;
  stream_ = nullptr;
  DiscardPageFiles(pages_);
}

// The list keeps the store a rotate or palette step started from, for a view to run
// again. Without a view nobody takes it, so it goes with the list unless the source
// still reads it or its page index owns it; with one it may be the view's own.
void ExportRun::CloseRetainedStore() {
  core::OpFile* store = list_ ? list_->retainedStore : nullptr;
  if (!store || view_) return;
  list_->retainedStore = nullptr;
  if (store == src_->opFile || store == dst_->opFile) return;
  for (void* node = core::ListHead(src_->pageIndex); node; node = core::ListNext(node)) {
    if (static_cast<const PageEntry*>(node)->opFile == store) return;
  }
  (void)core::OpFileClose(store);
}

// Once the list is gone: the store the export's stages moved the source onto was its
// own.
void ExportRun::GiveBackShownStore() {
  core::OpFile* made = src_ ? src_->opFile : nullptr;
  if (!shownStore_ || made == shownStore_) return;
  src_->opFile = shownStore_;
  shownStore_ = nullptr;
  if (!made || (dst_ && dst_->opFile == made)) return;
  for (void* node = core::ListHead(src_->pageIndex); node; node = core::ListNext(node)) {
    if (static_cast<const PageEntry*>(node)->opFile == made) return;
  }
  (void)core::OpFileClose(made);
}

// What the export made goes; the document stays.
void ExportRun::Release() {
  if (crop_) {
    // The list frees the crop header, which must not take shared blocks with it.
    crop_->fileName = nullptr;
    crop_->auxBlock = nullptr;
    crop_->declaredOps = nullptr;
  }
  if (src_) {
    src_->tags = savedSourceTags_;
    if (src_->status && src_->status->stageList == list_) {
      src_->status->stageList = savedStatusList_;
    }
  }
  CloseRetainedStore();
  FreeStageList(list_);
  list_ = nullptr;
  crop_ = nullptr;
  GiveBackShownStore();
  if (pagesSpent_) FreePageIndex(src_);
  if (dst_) {
    ImageHeader* page = doc_->pageHeader;
    (void)core::MemFreeAndClear(&dst_->fileName);
    if (dst_->auxBlock && dst_->auxBlock != page->auxBlock) (void)core::MemFree(dst_->auxBlock);
    if (dst_->bandTable != page->bandTable) AttachBandTable(dst_, nullptr, nullptr);
    if (dst_->fontDictionary != page->fontDictionary) FreeFontDictionary(dst_);
    FreeImageHeader(dst_);
    dst_ = nullptr;
  }
}

Result RunExportBody(Document* doc, const ViewRequest* request, const NameWithStream* destination,
                     const char* formatCode) {
  if (!doc) return kErrBadParameter;
  ExportRun run(doc, request, destination, formatCode);
  return FinishDocumentOperation(doc, run.Run());
}

// Runs the export requests of the queue one by one, each as the running request.
Result DrainExports(RequestQueue* queue) {
  Result result = kOk;
  while (RequestNode* node = TakeNextRequest(queue, kRequestExport)) {
    ViewRequest* request = node->request;
    if (request && request->kind == kRequestExport) {
      SetCurrentRequest(queue, node);
      result = RunExportBody(node->document, request, request->name, request->code);
      SetCurrentRequest(queue, nullptr);
    }
    FreeRequestNode(node);
  }
  return result;
}

bool IsDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsRereadable(const Document* doc) {
  if (doc->flags & (kDocumentCallerStream | kDocumentCopy | kDocumentNoFile)) return false;
  if (!doc->path || !doc->path[0] || std::strcmp(doc->path, kInternalSourcePath) == 0) {
    return false;
  }
  return core::StrCmpNoCase(doc->code, kCaptureCode) != 0 &&
         core::StrCmpNoCase(doc->code, "TWN") != 0;
}

// Whether the re-opened reader describes the picture the document was opened on.
bool SamePicture(const Document* doc, const ImageHeader* src) {
  if (src->width != doc->width || src->height != doc->height || src->originX != doc->originX ||
      src->originY != doc->originY || !(src->flags & kHeaderRaster)) {
    return false;
  }
  // The document records the depth of sources up to 8 bits only.
  const bool depthMatches =
      doc->bitsPerPixel ? src->bitsPerPixel == doc->bitsPerPixel : src->bitsPerPixel > 8;
  if (!depthMatches) return false;
  if (!doc->paletteCopy) return true;
  return src->palette &&
         std::memcmp(src->palette, doc->paletteCopy, size_t{3} << doc->bitsPerPixel) == 0;
}

void CloseSpentReader(Document* doc) {
  if (doc->reader.close) (void)doc->reader.close(doc->srcHeader);
  doc->readerOpened = 0;
}

}  // namespace

// --- Export ---

void CloseSourceStream(ImageHeader* src) {
  core::Stream* stream = src->stream;
  if (!stream) return;
  src->stream = nullptr;
  if (ConversionStatus* status = src->status) {
    void* node = core::ListHead(status->sources);
    while (node) {
      void* next = core::ListNext(node);
      auto* source = static_cast<ProgressSource*>(node);
      if (source->arg == stream) RemoveProgressSource(status, source);
      node = next;
    }
  }
  (void)stream->close(stream);
}

Result ExportDocument(Document* doc, const ViewRequest* request, const NameWithStream* destination,
                      const char* formatCode) {
  RequestQueue* queue = GetRequestQueue();
  if (IsFailedOpen(queue, doc)) return kOk;
  if (!queue) return RunExportBody(doc, request, destination, formatCode);
  if (TestQueueFlags(queue, kQueueRunAtOnce)) {
    ClearQueueFlags(queue, kQueueRunAtOnce);
    return RunExportBody(doc, request, destination, formatCode);
  }
  ViewRequest copy{};
  if (request) copy = *request;
  copy.tag = kViewRequestTag;
  copy.kind = kRequestExport;
  copy.name = const_cast<NameWithStream*>(destination);  // the node copies it
  if (SetRequestCode(&copy, formatCode) != kOk) return kErrDestinationTypeUnsupported;
  RequestNode* node = CreateRequestNode(doc, &copy, nullptr);
  if (!node) return kErrOutOfMemory;
  (void)EnqueueRequest(queue, node);
  if (GetRunningRequest(queue)) return kOk;
  return DrainExports(queue);
}

Result ExportDocumentFile(Document* doc, const ViewRequest* request, const char* path,
                          const char* formatCode) {
  NameWithStream destination{nullptr, path};
  return ExportDocument(doc, request, &destination, formatCode);
}

Result ExportDocumentByRequest(ImageHeader* header, core::TagList* tags,
                               const NameWithStream* destination, const char* formatCode) {
  Document* doc = header && header->status ? header->status->document : nullptr;
  if (!doc) return kErrOpenSource;
  ViewRequest* request = nullptr;
  if (Result r = AllocRequest(&request, kViewRequestTag)) return r;
  SetRequestSettings(request, tags);
  RequestQueue* queue = GetRequestQueue();
  RequestNode* running = queue ? queue->runningNode : nullptr;
  SetQueueFlags(queue, kQueueRunAtOnce);
  const Result result = ExportDocument(doc, request, destination, formatCode);
  ClearQueueFlags(queue, kQueueRunAtOnce);
  if (queue) SetCurrentRequest(queue, running);
  FreeRequest(request);
  return result;
}

void NormalizeExtension(ImageHeader* dstHeader) {
  if (!dstHeader) return;
  const std::string extension =
      dstHeader->fileName ? core::SplitPathExtension(dstHeader->fileName) : std::string();
  if (extension.empty()) {
    dstHeader->pageNumber = 0;
    return;
  }
  const std::string digits = extension.substr(0, 3);
  if (!IsDigits(digits)) {
    dstHeader->pageNumber = 1;
    return;
  }
  uint16_t number = 0;
  for (char c : digits) number = static_cast<uint16_t>(number * 10 + (c - '0'));
  dstHeader->pageNumber = number;
}

Result PrepareDocumentSource(Document* doc) {
  if (!doc || !doc->srcHeader) return kErrOpenSource;
  if (doc->kind != kDocumentRaster || doc->readerOpened) return kOk;
  ImageHeader* src = doc->srcHeader;
  // A picture a view read whole is in the source's OpFile, which its windows draw from:
  // it is read from there (rewound), never closed under them.
  if ((doc->flags & kDocumentSourceRead) && src->done && src->opFile) return kOk;
  if (!IsRereadable(doc)) {
    // Read whole once, a picture without a file (a paste, a scan) is exported from its
    // source OpFile.
    return (doc->flags & kDocumentSourceRead) && src->opFile ? kOk : kErrOpenSource;
  }
  FilterDriver reader{};
  if (FindReaderForTag(doc->code, doc->tags, &reader) != kOk) return kErrOpenSource;
  CloseSourceStream(src);
  if (core::GetFileSizeByName(doc->path) == 0) return kErrUnexpectedEnd;
  core::Stream* stream = nullptr;
  if (Result r = core::OpenStream(&stream, doc->path, 0)) return r;
  (void)core::SetStreamBufferSize(stream, kSourceStreamBufferSize);
  core::OpFile* items = nullptr;
  const bool debug = doc->tags && core::GetTag(doc->tags, kOptionDebug);
  if (Result r = core::OpFileOpen(
          &items, debug ? core::kOpFileMemory | core::kOpFileKeepTemp : core::kOpFileMemory)) {
    (void)stream->close(stream);
    return r;
  }
  // The pages an earlier export decoded belong to the reading that ends here.
  FreePageIndex(src);
  (void)core::OpFileClose(src->opFile);
  src->opFile = items;
  src->stream = stream;
  AttachBandTable(src, nullptr, nullptr);
  src->done = 0;
  src->stageFlags = 0;
  src->pageNumber = 1;
  if (src->status) {
    src->status->currentPage = 0;
    src->status->pagesEnded = 0;
  }
  // A fresh copy of the table's record: the old copy may hold what the first open
  // rebound it to.
  doc->reader = reader;
  doc->readerOpened = 1;
  if (Result r = doc->reader.open(src, nullptr, &doc->reader)) {
    CloseSpentReader(doc);
    return r;
  }
  if (!SamePicture(doc, src)) {
    CloseSpentReader(doc);
    return kErrOpenSource;
  }
  return kOk;
}

void ComputeCropRotationCentre(double rotation, const StageRect& crop, int32_t width,
                               int32_t height, int16_t* centreX, int16_t* centreY) {
  const double angle = -rotation * kTwoPi / 360.0;
  const double s = std::sin(angle);
  const double c = std::cos(angle);
  const double w = width;
  const double h = height;
  const double corners[4][2] = {{0, 0}, {w, 0}, {w, -h}, {0, -h}};
  double leastX = 1e10;
  double leastY = 1e10;
  for (const auto& corner : corners) {
    const double x = corner[0] * c + corner[1] * s;
    const double y = -(corner[1] * c - corner[0] * s);
    leastX = std::min(leastX, x);
    leastY = std::min(leastY, y);
  }
  const int16_t cx = ClampI16((int32_t{crop.left} + crop.right) / 2 + int32_t{RoundI16(leastX)});
  const int16_t cy = ClampI16((int32_t{crop.top} + crop.bottom) / 2 + int32_t{RoundI16(leastY)});
  *centreX = RoundI16(cx * c + cy * s);
  *centreY = RoundI16(cy * c - cx * s);
}

}  // namespace krpls::engine
