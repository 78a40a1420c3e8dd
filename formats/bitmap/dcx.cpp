// DCX reader and writer; faxable PCX writer.
//
// Reader: the magic, up to 1024 page offsets (the first 0 ends the list), and each page
// read by the PCX reader on a copy of the header. The header keeps its own copy of each
// page's palette, as the page's reader frees its own at the page end.
//
// Writers: fax pages through the PCX writer on a copy of the destination header (the page
// header). Rows are laid onto the 1728-pixel fax line as runs: the PCX page has black at
// bit 0 and the run coder white at colour 0, so rows are inverted around the run
// conversion and margins come out white. DCX writes the whole page table before the
// first page and fills it in at close; a page beyond the table's 1024 stops the export.
// FCX is one such page without the container.
#include "formats/bitmap/dcx.h"

#include <algorithm>
#include <cstring>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/pcx.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// --- File layout ---

constexpr uint32_t kDcxMagic = 987654321;
constexpr size_t kPageTableEntries = 1024;
constexpr size_t kMagicBytes = 4;
constexpr size_t kTableBytes = kMagicBytes + 4 * kPageTableEntries;  // before the first page
constexpr size_t kPaletteBytes = 3 * 256;
constexpr size_t kPageGeometryBytes = 8;
// A PCX page's window: xMin, yMin, xMax, yMax at offset 4.
constexpr size_t kPcxWindowOffset = 4;
constexpr size_t kPcxSizeBytes = 12;

// Fax page geometry.
constexpr uint16_t kFaxRowBytes = kFaxLineWidth / 8;
constexpr uint16_t kFaxPitch = 1270;        // 200 dpi
constexpr uint16_t kFaxCoarsePitch = 2540;  // 100 dpi
constexpr int32_t kCoarseDpiLimit = 150;    // this many dpi down or fewer: 100 dpi pages
constexpr uint8_t kWhiteByte = 0xFF;        // bit 1 is white in the 1-bit PCX palette

// --- Reader ---

struct DcxReaderState {
  uint32_t offsets[kPageTableEntries];
  uint16_t pageCount;
  uint16_t currentPage;
  bool pageFinished;  // the current page's last band is out
  ImageHeader* page;  // the PCX reader's header: same stream and OpFile
  uint8_t* palette;
  Result failure;
  engine::DeclaredOp declaredOps[4];
};

constexpr engine::DeclaredOp kDcxReaderOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0},
    {engine::MakeOpWord(engine::GraphicalOp::EndPage), 0},
    {0, 0},
};

DcxReaderState* ReaderState(ImageHeader* header) {
  return header ? static_cast<DcxReaderState*>(header->filterState) : nullptr;
}

Result ReadPageTable(core::Stream* stream, DcxReaderState& s) {
  uint8_t bytes[kMagicBytes];
  if (ReadExact(stream, bytes, sizeof bytes) != kOk) return kErrSourceFlavor;
  if (core::ByteCursor(bytes, sizeof bytes).U32Le() != kDcxMagic) return kErrSourceFlavor;
  while (s.pageCount < kPageTableEntries) {
    if (Result r = ReadExact(stream, bytes, sizeof bytes)) return r;
    const uint32_t offset = core::ByteCursor(bytes, sizeof bytes).U32Le();
    if (offset == 0) break;
    s.offsets[s.pageCount++] = offset;
  }
  // No page: the first entry would send the page reader back to the magic.
  return s.pageCount == 0 ? kErrSourceFlavor : kOk;
}

// The header takes the page's geometry, flags, pitch and a copy of its palette.
void TakePage(ImageHeader* header, DcxReaderState& s) {
  const ImageHeader* page = s.page;
  header->width = page->width;
  header->height = page->height;
  header->originX = page->originX;
  header->originY = page->originY;
  header->bitsPerPixel = page->bitsPerPixel;
  header->flags = page->flags;
  header->pitchX = page->pitchX;
  header->pitchY = page->pitchY;
  header->paletteBits = page->paletteBits;
  header->paletteFlags = page->paletteFlags;
  header->firstIndex = page->firstIndex;
  header->lastIndex = page->lastIndex;
  header->blackIndex = page->blackIndex;
  header->whiteIndex = page->whiteIndex;
  header->palette = nullptr;
  if (page->palette && page->bitsPerPixel <= 8) {
    std::memcpy(s.palette, page->palette, size_t{3} << page->bitsPerPixel);
    header->palette = s.palette;
  }
}

// A page ends where the next page in the file starts (the table need not be in file
// order), the last one at the stream's end (0). A stream position, as the reader sees it.
core::StreamOffset PageEnd(const core::Stream* stream, const DcxReaderState& s, uint32_t page) {
  const uint32_t start = s.offsets[page];
  uint32_t end = 0;
  for (uint32_t i = 0; i < s.pageCount; ++i) {
    if (s.offsets[i] > start && (end == 0 || s.offsets[i] < end)) end = s.offsets[i];
  }
  return end == 0 ? 0 : stream->baseOffset + end;
}

Result OpenPage(ImageHeader* header, DcxReaderState& s) {
  s.page->done = 0;
  if (Result r = SeekFromStart(header->stream, s.offsets[s.currentPage])) return r;
  const Result r = OpenPcxPageReader(s.page, PageEnd(header->stream, s, s.currentPage));
  TakePage(header, s);
  return r;
}

// The size a PCX page's header states; 0 x 0 for one the PCX reader will refuse.
Result PeekPageSize(core::Stream* stream, uint32_t offset, uint16_t* width, uint16_t* height) {
  uint8_t bytes[kPcxSizeBytes];
  if (Result r = SeekFromStart(stream, offset)) return r;
  if (Result r = ReadExact(stream, bytes, sizeof bytes)) return r;
  core::ByteCursor cursor(bytes + kPcxWindowOffset, sizeof bytes - kPcxWindowOffset);
  const int32_t xMin = cursor.I16Le();
  const int32_t yMin = cursor.I16Le();
  const int32_t xMax = cursor.I16Le();
  const int32_t yMax = cursor.I16Le();
  const bool fits = xMax >= xMin && yMax >= yMin;
  *width = fits ? static_cast<uint16_t>(xMax - xMin + 1) : 0;
  *height = fits ? static_cast<uint16_t>(yMax - yMin + 1) : 0;
  return kOk;
}

// The next page, announced by its geometry. The end of page goes first: the PCX reader
// may decode an 8-bit page in its open already.
Result StartNextPage(ImageHeader* header, DcxReaderState& s) {
  (void)ClosePcxReader(s.page);
  s.pageFinished = false;
  ++s.currentPage;
  uint16_t width = 0;
  uint16_t height = 0;
  if (Result r = PeekPageSize(header->stream, s.offsets[s.currentPage], &width, &height)) return r;
  uint8_t geometry[kPageGeometryBytes];
  core::ByteWriter w(std::span<uint8_t>(geometry, sizeof geometry));
  w.PutU16Le(width);
  w.PutU16Le(height);
  w.PutI16Le(s.page->originX);
  w.PutI16Le(s.page->originY);
  if (Result r = WriteOpItem(header, engine::GraphicalOp::EndPage, geometry, sizeof geometry)) {
    return r;
  }
  return OpenPage(header, s);
}

// --- Writers ---

struct DcxWriterState {
  uint32_t offsets[kPageTableEntries];
  uint16_t pages;     // pages started
  bool container;     // DCX; FCX writes the page alone
  ImageHeader* page;  // the PCX writer's header
  ImageHeader* src;   // the open's; at each page end the conversion's current source
  FaxWriterState fax;
  uint8_t* rowBand;   // a one-row planar band of 1728 pixels
  uint8_t* inverted;  // one source row, inverted
  size_t invertedBytes;
  Result failure;
  Result streamFailure;  // a failed table write, which close reports
  engine::DeclaredOp declaredOps[3];
};

DcxWriterState* WriterState(ImageHeader* header) {
  return header ? static_cast<DcxWriterState*>(header->filterState) : nullptr;
}

// 100 dpi down for coarse destinations, else 200 dpi; 200 dpi across.
void SetFaxPitch(const ImageHeader* dst, ImageHeader* header) {
  const bool coarse = engine::PitchToDpi(dst->pitchY) <= kCoarseDpiLimit;
  header->pitchX = kFaxPitch;
  header->pitchY = coarse ? kFaxCoarsePitch : kFaxPitch;
}

// Starts a page: the destination is sized at the fax pitch first, so the PCX header
// states the rows the engine delivers; then the page header adds the offsets.
Result SetUpPage(ImageHeader* dst, DcxWriterState& s) {
  ImageHeader* page = s.page;
  SetFaxPitch(dst, page);
  dst->pitchX = page->pitchX;
  dst->pitchY = page->pitchY;
  if (Result r = ReadCcittOptions(s.src, dst, &s.fax)) return r;
  if (dst->width < 1 || dst->width > 0xFFFF || dst->height < 1) return kErrImageTooWide;
  if (Result r = GrowCcittRuns(s.fax.coder, static_cast<uint32_t>(dst->width) + 2)) return r;

  const int32_t pageWidth = std::clamp<int32_t>(dst->width + s.fax.shift, 1, kFaxLineWidth);
  page->width = pageWidth;
  page->height = dst->height + s.fax.blankLines;
  page->bitsPerPixel = 1;
  s.fax.lineWidth = static_cast<uint16_t>(pageWidth);

  if (s.container) {
    if (s.pages >= kPageTableEntries) return kErrBadTagCombination;
    s.offsets[s.pages] = static_cast<uint32_t>(dst->stream->position - dst->stream->baseOffset);
  }
  ++s.pages;

  // The PCX header states the whole fax line.
  page->width = kFaxLineWidth;
  const Result opened = OpenPcxWriter(s.src, page, nullptr);
  page->width = pageWidth;
  page->bitsPerPixel = 1;
  dst->bitsPerPixel = 1;
  dst->paletteBits = page->paletteBits;
  dst->paletteFlags = page->paletteFlags;
  dst->firstIndex = page->firstIndex;
  dst->lastIndex = page->lastIndex;
  dst->blackIndex = page->blackIndex;
  dst->whiteIndex = page->whiteIndex;
  dst->palette = page->palette;
  dst->flags = page->flags;
  dst->declaredOps = s.declaredOps;
  return opened;
}

// A one-row band of the fax line, every bit white.
void FillWhiteRow(DcxWriterState& s) {
  std::memset(s.rowBand + raster::kBandHeaderBytes, kWhiteByte, kFaxRowBytes);
}

Result WriteRowBand(DcxWriterState& s) {
  return WritePcxPlanarRows(s.page, {s.rowBand, raster::kBandHeaderBytes + kFaxRowBytes});
}

// One source row onto the fax line: black as run colour 1, shifted, cut or padded white
// to the line, back to PCX bits.
Result LayRow(DcxWriterState& s, const uint8_t* row, uint32_t rowBytes, uint16_t width) {
  for (uint32_t i = 0; i < rowBytes; ++i) s.inverted[i] = static_cast<uint8_t>(~row[i]);
  CcittCoder* coder = s.fax.coder;
  coder->count = BitsToRuns({s.inverted, rowBytes}, {coder->runs, coder->capacity}, width);
  if (Result r = ShiftRuns(coder, s.fax.lineWidth, s.fax.shift)) return r;
  if (s.fax.lineWidth < kFaxLineWidth) {
    if (Result r = ShiftRuns(coder, kFaxLineWidth, 0)) return r;
  }
  uint8_t* out = s.rowBand + raster::kBandHeaderBytes;
  std::memset(out, 0, kFaxRowBytes);
  RunsToBits({out, kFaxRowBytes}, coder->runs, coder->count);
  for (uint16_t i = 0; i < kFaxRowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  return WriteRowBand(s);
}

Result FinishPage(DcxWriterState& s) {
  const Result r = ClosePcxWriter(s.page);
  if (r != kOk && s.streamFailure == kOk) s.streamFailure = r;
  return r;
}

Result WriteFaxItems(ImageHeader* dst, DcxWriterState& s) {
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(item),
                                           core::OpFileItemLength(item));
    Result r = kOk;
    switch (engine::OpNumber(core::OpFileItemOperator(item))) {
      case core::kOpPlanarBand:
        r = WriteDcxFaxRows(dst, payload);
        break;
      case static_cast<uint16_t>(engine::GraphicalOp::EndPage):
        if (!s.container) break;
        if (dst->palette == s.page->palette) dst->palette = nullptr;
        // The header open was given lives no longer than the first page.
        if (dst->status && dst->status->source) s.src = dst->status->source;
        r = FinishPage(s);
        if (r == kOk) r = SetUpPage(dst, s);
        break;
      default:
        break;
    }
    (void)core::OpFileFreeItem(item);
    if (r == kOk && Aborted(dst)) r = kErrUserAbort;
    if (r != kOk) return s.failure = r;
  }
  const Result r = core::OpFileGetError(dst->opFile);
  if (r != kOk) s.failure = r;
  return r;
}

Result OpenFaxPages(ImageHeader* src, ImageHeader* dst, bool container) {
  if (!src || !dst || !dst->stream) return kErrDestinationTypeUnsupported;
  dst->filterState = nullptr;
  auto* s = NewFilterState<DcxWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  s->container = container;
  s->src = src;
  s->page = engine::CloneImageHeader(dst);
  if (!s->page) return s->failure = kErrOutOfMemory;
  s->page->filterState = nullptr;
  s->declaredOps[0] = {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0};
  if (container) s->declaredOps[1] = {engine::MakeOpWord(engine::GraphicalOp::EndPage), 0};
  s->fax.lineWidth = kFaxLineWidth;
  if (Result r = CreateCcittCoder(&s->fax.coder, dst)) return s->failure = r;
  s->rowBand = static_cast<uint8_t*>(core::MemAlloc(raster::kBandHeaderBytes + kFaxRowBytes));
  if (!s->rowBand) return s->failure = kErrInsufficientMemory;
  raster::PlanarBandHeader band;
  band.width = kFaxLineWidth;
  band.rows = 1;
  band.planes = 1;
  if (Result r = raster::WritePlanarBandHeader(
          band, {s->rowBand, raster::kBandHeaderBytes + kFaxRowBytes})) {
    return s->failure = r;
  }
  if (container) {
    uint8_t table[kTableBytes] = {};
    core::ByteWriter w(std::span<uint8_t>(table, sizeof table));
    w.PutU32Le(kDcxMagic);
    if (Result r = WriteAll(dst->stream, table, sizeof table)) return s->failure = r;
  }
  const Result r = SetUpPage(dst, *s);
  if (r != kOk) s->failure = r;
  return r;
}

Result WriteFaxPages(ImageHeader* dst) {
  DcxWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  return WriteFaxItems(dst, *s);
}

Result WritePageTable(ImageHeader* dst, const DcxWriterState& s) {
  uint8_t table[kTableBytes] = {};
  core::ByteWriter w(std::span<uint8_t>(table, sizeof table));
  w.PutU32Le(kDcxMagic);
  for (uint16_t i = 0; i < s.pages && i < kPageTableEntries; ++i) w.PutU32Le(s.offsets[i]);
  const core::StreamOffset end = dst->stream->position;
  if (Result r = SeekFromStart(dst->stream, 0)) return r;
  if (Result r = WriteAll(dst->stream, table, sizeof table)) return r;
  return SeekToPosition(dst->stream, end);
}

Result CloseFaxPages(ImageHeader* dst) {
  DcxWriterState* s = WriterState(dst);
  if (!s) return kOk;
  // The page's palette goes with its writer; the destination only points at it.
  if (s->page && dst->palette == s->page->palette) dst->palette = nullptr;
  if (s->page && s->page->filterState) (void)FinishPage(*s);
  Result result = s->streamFailure;
  if (result == kOk && s->container && s->pages > 0) result = WritePageTable(dst, *s);
  if (dst->declaredOps == s->declaredOps) dst->declaredOps = nullptr;
  (void)DestroyCcittCoder(s->fax.coder);
  FreeBlock(s->rowBand);
  FreeBlock(s->inverted);
  engine::FreeImageHeader(s->page);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

}  // namespace

// --- DCX reader ---

Result OpenDcxReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src || !src->stream) return kErrSourceFlavor;
  src->filterState = nullptr;
  src->done = 0;
  auto* s = NewFilterState<DcxReaderState>();
  if (!s) return kErrOutOfMemory;
  src->filterState = s;
  s->page = engine::CloneImageHeader(src);
  s->palette = static_cast<uint8_t*>(core::MemAlloc(kPaletteBytes));
  if (!s->page || !s->palette) return s->failure = kErrOutOfMemory;
  s->page->filterState = nullptr;
  std::copy(std::begin(kDcxReaderOps), std::end(kDcxReaderOps), s->declaredOps);
  if (Result r = ReadPageTable(src->stream, *s)) return s->failure = r;
  const Result r = OpenPage(src, *s);
  src->declaredOps = s->declaredOps;
  if (r != kOk) s->failure = r;
  return r;
}

Result ReadDcxPage(ImageHeader* src) {
  DcxReaderState* s = ReaderState(src);
  if (!s) return kErrInternal;
  if (s->failure) return s->failure;
  if (src->done) return kOk;
  Result r = kOk;
  if (s->pageFinished) {
    r = StartNextPage(src, *s);
  } else {
    r = ReadPcxBand(s->page);
    if (r == kOk && s->page->done) {
      if (s->currentPage + 1 >= s->pageCount) {
        (void)ClosePcxReader(s->page);
        src->done = 1;
      } else {
        s->pageFinished = true;
      }
    }
  }
  if (r != kOk) {
    s->failure = r;
    src->done = 1;
  }
  return r;
}

Result CloseDcxReader(ImageHeader* src) {
  DcxReaderState* s = ReaderState(src);
  if (!s) return kOk;
  if (s->page) (void)ClosePcxReader(s->page);
  DetachFromState(src, s->palette, s->declaredOps);
  engine::FreeImageHeader(s->page);
  FreeBlock(s->palette);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

// --- DCX and FCX writers ---

Result WriteDcxFaxRows(ImageHeader* dst, std::span<const uint8_t> payload) {
  DcxWriterState* s = WriterState(dst);
  if (!s || !s->page || !s->fax.coder) return kErrInternal;
  raster::PlanarBandHeader band;
  if (raster::ReadPlanarBandHeader(payload, &band) != kOk || band.planes < 1) return kErrInvalidOp;
  const uint32_t rowBytes = raster::PlanarRowBytes(band.width);
  if (size_t{band.rows} * rowBytes > payload.size() - raster::kBandHeaderBytes) {
    return kErrInvalidOp;
  }
  if (rowBytes > s->invertedBytes) {
    FreeBlock(s->inverted);
    s->invertedBytes = 0;
    s->inverted = static_cast<uint8_t*>(core::MemAlloc(rowBytes));
    if (!s->inverted) return kErrInsufficientMemory;
    s->invertedBytes = rowBytes;
  }
  if (Result r = GrowCcittRuns(s->fax.coder, uint32_t{band.width} + 2)) return r;
  if (s->fax.blankLines > 0) {
    FillWhiteRow(*s);
    for (; s->fax.blankLines > 0; --s->fax.blankLines) {
      if (Result r = WriteRowBand(*s)) return r;
    }
  }
  const uint8_t* rows = payload.data() + raster::kBandHeaderBytes;
  for (uint16_t y = 0; y < band.rows; ++y) {
    if (Result r = LayRow(*s, rows + size_t{y} * rowBytes, rowBytes, band.width)) return r;
  }
  return kOk;
}

Result OpenDcxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return OpenFaxPages(src, dst, true);
}

Result WriteDcxPage(ImageHeader* dst) {
  return WriteFaxPages(dst);
}

Result CloseDcxWriter(ImageHeader* dst) {
  return CloseFaxPages(dst);
}

Result OpenFaxablePcxWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  return OpenFaxPages(src, dst, false);
}

Result WriteFaxablePcxRows(ImageHeader* dst) {
  return WriteFaxPages(dst);
}

Result CloseFaxablePcxWriter(ImageHeader* dst) {
  return CloseFaxPages(dst);
}

engine::FilterDriver dcxReaderDriver = {OpenDcxReader, ReadDcxPage, CloseDcxReader, ""};
engine::FilterDriver dcxWriterDriver = {OpenDcxWriter, WriteDcxPage, CloseDcxWriter, ""};
engine::FilterDriver fcxWriterDriver = {OpenFaxablePcxWriter, WriteFaxablePcxRows,
                                        CloseFaxablePcxWriter, ""};

}  // namespace krpls::formats
