// EPS previews and the EPS reader. The writer's close exports the document once more, in
// the preview format EPSEMBVIEW names, into a temp file, appends it to the PostScript and
// records both parts in the 30-byte binary header at the start of the file (PICT
// previews in the metafile slot, IFF previews in the TIFF slot). The reader opens the
// TIFF slot through the TIFF reader, else the metafile slot through the Windows-metafile
// reader and then the PICT reader; it never interprets PostScript.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/export.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "formats/bitmap/iff.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/eps_filters.h"
#include "formats/metafile/eps_state.h"
#include "formats/metafile/pict.h"
#include "formats/metafile/wmf_reader.h"
#include "formats/metafile/wmf_writer.h"
#include "formats/tiff_fax/tiff_reader.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;
using namespace eps;

constexpr int16_t kViewablePortionWarning = 12;
constexpr int16_t kWarningFlags = 2;
constexpr char kPreviewPitch[] = "847";
constexpr char kCoarseWidth[] = "1.0";
constexpr char kFineWidth[] = "2.134";
constexpr char kBilevelFlavour[] = "I1B1;";
constexpr char kColourFlavour[] = "I1B1;4P1;8P1;";

struct PreviewKind {
  const char* format;  // the preview's writer
  bool tiffSlot;
  std::vector<core::TagAssignment> settings;
};

PreviewKind ChoosePreview(const EpsWriterState& s) {
  const char* view = s.preview.c_str();
  const auto tiff = [&s](const char* width, const char* flavour) {
    return PreviewKind{"TIF",
                       true,
                       {{String(s, kPreviewPitchXKey), kPreviewPitch},
                        {String(s, kPreviewPitchYKey), kPreviewPitch},
                        {String(s, kPreviewWidthKey), width},
                        {"TIFTYPE", flavour}}};
  };
  if (strcasecmp(view, "WMF") == 0)
    return {"WMF", false, {{kWmfFlavourOption, kWmfFlavourVentura}}};
  if (strcasecmp(view, "PICT") == 0) return {"PCT", false, {}};
  if (strcasecmp(view, "IFF") == 0) return {"IFF", true, {{"IFFDEP", "5"}}};
  if (strcasecmp(view, "COARSEBW") == 0) return tiff(kCoarseWidth, kBilevelFlavour);
  if (strcasecmp(view, "COARSECOLOR") == 0) return tiff(kCoarseWidth, kColourFlavour);
  if (strcasecmp(view, "FINEBW") == 0) return tiff(kFineWidth, kBilevelFlavour);
  return tiff(kFineWidth, kColourFlavour);
}

// A free name made from the temp file's base, created exclusively so that a parallel
// run cannot take it before the export puts the preview there.
Result ReservePreviewFile(const EpsWriterState& s, std::string* path) {
  const char* directory = core::GetTempPath();
  const std::string base = std::string(directory ? directory : "./") + String(s, kPreviewBase);
  constexpr int kAttempts = 8;
  Result r = kErrOpenOther;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *path = base;
    if ((r = core::MakeTempFileName(*path)) != kOk) return r;
    core::Stream* reserved = nullptr;
    r = core::OpenStreamExclusive(&reserved, path->c_str(),
                                  core::kStreamWrite | core::kStreamCreate);
    if (r == kOk) return reserved->close(reserved);
  }
  return r;
}

Result WriteHeaderAt(EpsWriterState& s, const EpsBinaryHeader& header) {
  uint8_t bytes[kEpsBinaryHeaderBytes];
  PutEpsBinaryHeader(header, bytes);
  if (Result r = SeekToPosition(s.stream, s.start)) return r;
  if (Result r = WriteAll(s.stream, bytes, sizeof bytes)) return r;
  return s.stream->seek(s.stream, 0, core::kSeekEnd);
}

// The preview's settings list for the time of its export; the headers get theirs back.
class PreviewSettings {
 public:
  explicit PreviewSettings(ImageHeader* dst) : dst_(dst) {
    savedDestination_ = dst->tags;
    source_ = dst->status ? dst->status->source : nullptr;
    if (source_) savedSource_ = source_->tags;
  }
  ~PreviewSettings() {
    dst_->tags = savedDestination_;
    if (source_) source_->tags = savedSource_;
    if (list_) (void)core::DestroyTagList(list_);
  }
  Result Make(const PreviewKind& kind, const std::string& sourceTag) {
    list_ = core::CreateTagList();
    if (!list_) return kErrInsufficientMemory;
    if (Result r = core::SetTags(list_, kind.settings)) return r;
    // The preview looks like the screen view of the source.
    if (!savedDestination_) return kOk;
    return core::CopyTagsForFormat(savedDestination_, list_, sourceTag.c_str(), kind.format,
                                   engine::kScreenViewTag);
  }
  [[nodiscard]] core::TagList* list() const { return list_; }

 private:
  ImageHeader* dst_;
  ImageHeader* source_ = nullptr;
  core::TagList* savedDestination_ = nullptr;
  core::TagList* savedSource_ = nullptr;
  core::TagList* list_ = nullptr;
};

}  // namespace

void PutEpsBinaryHeader(const EpsBinaryHeader& h, uint8_t (&bytes)[kEpsBinaryHeaderBytes]) {
  const auto put = [&bytes](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, kEpsBinaryMagic, 4);
  put(4, h.postScriptOffset, 4);
  put(8, h.postScriptLength, 4);
  put(12, h.metafileOffset, 4);
  put(16, h.metafileLength, 4);
  put(20, h.tiffOffset, 4);
  put(24, h.tiffLength, 4);
  put(28, h.checksum, 2);
}

bool GetEpsBinaryHeader(const uint8_t (&bytes)[kEpsBinaryHeaderBytes], EpsBinaryHeader* h) {
  core::ByteCursor in(bytes, sizeof bytes);
  if (in.U32Le() != kEpsBinaryMagic) return false;
  h->postScriptOffset = in.U32Le();
  h->postScriptLength = in.U32Le();
  h->metafileOffset = in.U32Le();
  h->metafileLength = in.U32Le();
  h->tiffOffset = in.U32Le();
  h->tiffLength = in.U32Le();
  h->checksum = in.U16Le();
  return true;
}

Result CopyEpsPreviewFile(core::Stream* output, const char* path) {
  core::Stream* input = nullptr;
  if (Result r = core::OpenStream(&input, path, 0)) return r;
  const core::StreamPtr closer(input);
  const size_t size = input->bufferSize ? input->bufferSize : core::kStreamDefaultBufferSize;
  auto* buffer = static_cast<uint8_t*>(core::MemAlloc(size));
  if (!buffer) return kErrOpenOther;
  Result r = kOk;
  for (;;) {
    const size_t got = input->read(input, buffer, size);
    if (got > 0) r = WriteAll(output, buffer, got);
    if (r != kOk) break;
    if (got < size) {
      if (input->error != kOk && input->error != kErrShortRead && input->error != kErrEndOfFile) {
        r = input->error;
      }
      break;
    }
  }
  (void)core::MemFree(buffer);
  return r;
}

namespace eps {

Result WriteEpsBinaryPlaceholder(EpsWriterState& s) {
  uint8_t bytes[kEpsBinaryHeaderBytes];
  PutEpsBinaryHeader(EpsBinaryHeader{}, bytes);
  return WriteAll(s.stream, bytes, sizeof bytes);
}

Result WriteEpsPreview(ImageHeader* dst, EpsWriterState& s) {
  if (s.preview.empty()) return kOk;
  const PreviewKind kind = ChoosePreview(s);
  std::string path;
  if (Result r = ReservePreviewFile(s, &path)) return r;
  // The reserved file goes on every way out.
  struct Unlink {
    const std::string& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink{path};

  if (Result r = s.stream->seek(s.stream, 0, core::kSeekEnd)) return r;
  const core::StreamOffset previewStart = s.stream->position;
  {
    PreviewSettings settings(dst);
    if (Result r = settings.Make(kind, s.sourceTag)) return r;
    const engine::NameWithStream destination{nullptr, path.c_str()};
    if (Result r =
            engine::ExportDocumentByRequest(dst, settings.list(), &destination, kind.format)) {
      return r;
    }
  }
  if (Result r = CopyEpsPreviewFile(s.stream, path.c_str())) return r;
  if (Result r = s.stream->seek(s.stream, 0, core::kSeekEnd)) return r;
  const core::StreamOffset previewEnd = s.stream->position;
  const int64_t postScriptEnd = previewStart - s.start;
  const int64_t previewLength = previewEnd - previewStart;
  if (postScriptEnd > int64_t{UINT32_MAX} || previewLength > int64_t{UINT32_MAX})
    return kErrValueOutOfBounds;
  EpsBinaryHeader header;
  // The PostScript runs from the end of this header up to the preview, every byte of it.
  header.postScriptLength = static_cast<uint32_t>(postScriptEnd - header.postScriptOffset);
  const auto offset = static_cast<uint32_t>(postScriptEnd);
  const auto length = static_cast<uint32_t>(previewLength);
  if (kind.tiffSlot) {
    header.tiffOffset = offset;
    header.tiffLength = length;
  } else {
    header.metafileOffset = offset;
    header.metafileLength = length;
  }
  return WriteHeaderAt(s, header);
}

}  // namespace eps

// --- Reader ---

namespace {

Result FinishEpsReader(ImageHeader* src) {
  src->done = 1;
  return kOk;
}

Result CloseEpsReader(ImageHeader*) {
  return kOk;
}

// The stream at a preview's first byte, which seeks from the start then count from.
Result MoveToSlot(core::Stream* stream, core::StreamOffset fileStart, uint32_t offset) {
  const core::StreamOffset at = fileStart + offset;
  if (Result r = core::SetStreamBaseOffset(stream, at)) return r;
  return SeekToPosition(stream, at);
}

void SetEpsTag(ImageHeader* src) {
  std::memcpy(src->tag, "EPS", 4);
}

// The metafile slot: a Windows metafile, or else a PICT. Each reader takes over the
// process and close entries of the open it serves.
Result OpenMetafileSlot(ImageHeader* src, ImageHeader* second, engine::FilterDriver* self,
                        core::StreamOffset fileStart, uint32_t offset) {
  if (Result r = MoveToSlot(src->stream, fileStart, offset)) return r;
  if (self) {
    self->process = FinishWmfReader;
    self->close = CloseWmfReader;
  }
  SetEpsTag(src);
  const Result wmf = OpenWmfReader(src, second, self);
  if (wmf == kOk) return kOk;
  (void)CloseWmfReader(src);
  // A user who cancelled the metafile reader has cancelled the picture.
  if (wmf == kErrUserAbort) return wmf;
  src->stream->error = kOk;
  // What the metafile reader wrote before it gave up is written over.
  if (src->opFile) (void)core::OpFileSeek(src->opFile, 0);
  if (Result r = MoveToSlot(src->stream, fileStart, offset)) return r;
  if (self) {
    self->process = FinishPictReader;
    self->close = ClosePictReader;
  }
  SetEpsTag(src);
  return OpenPictReader(src, second, self);
}

}  // namespace

Result OpenEpsPreviewReader(ImageHeader* src, ImageHeader* second, engine::FilterDriver* self) {
  if (!src || !src->stream) return kErrInternal;
  src->filterState = nullptr;
  src->done = 0;
  const core::StreamOffset fileStart = src->stream->position;
  uint8_t bytes[kEpsBinaryHeaderBytes];
  if (Result r = ReadExact(src->stream, bytes, sizeof bytes)) return r;
  EpsBinaryHeader header;
  if (!GetEpsBinaryHeader(bytes, &header)) return kErrSourceFlavor;
  // A slot must lie after the binary header and inside the file; one that does not is
  // taken as absent.
  if (Result r = src->stream->seek(src->stream, 0, core::kSeekEnd)) return r;
  const core::StreamOffset fileSize = src->stream->position - fileStart;
  const auto inFile = [fileSize](uint32_t offset, uint32_t length) {
    return offset >= kEpsBinaryHeaderBytes && int64_t{offset} + length <= fileSize;
  };
  if (!inFile(header.tiffOffset, header.tiffLength)) header.tiffLength = 0;
  if (!inFile(header.metafileOffset, header.metafileLength)) header.metafileLength = 0;
  if (header.tiffLength == 0 && header.metafileLength == 0) return kErrSourceFlavor;
  if (src->status)
    (void)engine::AddConversionNotice(src->status, kViewablePortionWarning, kWarningFlags);
  Result r = kOk;
  if (header.tiffLength != 0) {
    r = MoveToSlot(src->stream, fileStart, header.tiffOffset);
    // The writer stores IFF previews in this slot too: they open through the IFF reader.
    uint8_t magic[4] = {};
    const bool iff = r == kOk && header.tiffLength >= 4 && ReadExact(src->stream, magic, 4) == kOk &&
                     std::memcmp(magic, "FORM", 4) == 0;
    if (r == kOk) r = SeekToPosition(src->stream, fileStart + header.tiffOffset);
    if (r == kOk) {
      if (self) {
        self->process = iff ? ReadIffBand : ReadTiffStrips;
        self->close = iff ? CloseIffReader : CloseTiffReader;
      }
      SetEpsTag(src);
      r = iff ? OpenIffReader(src, nullptr, self) : OpenTiffReader(src, nullptr, self);
    }
  } else {
    r = OpenMetafileSlot(src, second, self, fileStart, header.metafileOffset);
  }
  SetEpsTag(src);
  return r;
}

engine::FilterDriver epsReaderDriver = {OpenEpsPreviewReader, FinishEpsReader, CloseEpsReader,
                                        "EPS"};

}  // namespace krpls::formats
