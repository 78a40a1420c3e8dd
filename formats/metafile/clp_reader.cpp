// The clipboard file reader. The chosen entry is read through a stream record of our
// own that covers the entry's bytes only (with a made BMP file header in front of a
// device-independent bitmap), so the reader of the entry's format sees what it would
// see in a file of its own; the record also carries what this reader keeps from open
// to close, since the source's filter state belongs to the reader chosen.
#include "formats/metafile/clp_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/bitmap/bmp.h"
#include "formats/filter_helpers.h"
#include "formats/metafile/wmf_reader.h"
#include "formats/page/text_filters.h"
#include "formats/tiff_fax/tiff_reader.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr uint16_t kClpIdentifier = 0xC350;
constexpr uint64_t kDirectoryStart = 4;
constexpr uint64_t kEntryBytes = 2 + 4 + 4 + 79;

constexpr uint16_t kFormatText = 1;
constexpr uint16_t kFormatBitmap = 2;
constexpr uint16_t kFormatMetafilePicture = 3;
constexpr uint16_t kFormatTiff = 6;
constexpr uint16_t kFormatDib = 8;
constexpr uint16_t kFormatPalette = 9;

constexpr uint32_t kPictureHeaderBytes = 8;  // mapping mode, extents, handle
constexpr size_t kDdbHeaderBytes = 14;
constexpr uint16_t kPaletteVersion = 0x0300;
constexpr size_t kSystemPaletteEntries = 256;
constexpr int16_t kSystemPaletteItem = 21;  // the display's fixed palette
constexpr uint16_t kDdbFlags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
constexpr uint8_t kDdbPaletteFlags = 0xA8;

constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kDibPeekBytes = 40;
constexpr uint32_t kCoreHeaderBytes = 12;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kBitfieldsCompression = 3;
constexpr uint32_t kBitfieldsMaskBytes = 12;

// A file may list one entry many times over: the readers tried are bounded.
constexpr int kMaxEntryOpens = 32;

constexpr engine::DeclaredOp kDdbOps[] = {{engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0}, {0, 0}};

struct DirectoryEntry {
  uint16_t format = 0;
  uint32_t length = 0;
  uint32_t offset = 0;
};

// What the reader keeps while an entry is open; it rides on the entry's stream record.
struct EntryWindow {
  core::Stream* file = nullptr;       // the source's own stream
  core::StreamOffset dataStart = 0;   // of the entry's bytes, as file->position counts
  core::StreamOffset dataBytes = 0;
  uint8_t prefix[kBmpFileHeaderBytes] = {};
  size_t prefixBytes = 0;
  core::StreamOffset position = 0;    // in the window, the prefix included
  engine::FilterDriver reader{};      // the entries of the reader chosen; open NULL for none
  // A device-dependent bitmap.
  uint8_t* palette = nullptr;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  uint16_t bandRows = 1;
  uint16_t nextRow = 0;
  bool ddbOpen = false;  // the declared operators below are the header's
  Result failure = kOk;
};

// --- The entry's stream ---

size_t ReadClipEntryBytes(core::Stream* stream, void* destination, size_t count);

EntryWindow* WindowOf(const core::Stream* stream) {
  return stream && stream->read == ReadClipEntryBytes ? static_cast<EntryWindow*>(stream->pageTable)
                                                      : nullptr;
}

core::StreamOffset WindowBytes(const EntryWindow& w) {
  return static_cast<core::StreamOffset>(w.prefixBytes) + w.dataBytes;
}

size_t ReadClipEntryBytes(core::Stream* stream, void* destination, size_t count) {
  EntryWindow* w = WindowOf(stream);
  const core::StreamOffset left = std::max<core::StreamOffset>(0, WindowBytes(*w) - w->position);
  const size_t wanted = static_cast<size_t>(std::min<core::StreamOffset>(left, static_cast<core::StreamOffset>(count)));
  auto* out = static_cast<uint8_t*>(destination);
  size_t done = 0;
  while (done < wanted && w->position < static_cast<core::StreamOffset>(w->prefixBytes)) {
    out[done++] = w->prefix[w->position++];
  }
  if (done < wanted) {
    const core::StreamOffset at = w->dataStart + (w->position - static_cast<core::StreamOffset>(w->prefixBytes));
    if (w->file->position == at || SeekToPosition(w->file, at) == kOk) {
      const size_t got = w->file->read(w->file, out + done, wanted - done);
      done += got;
      w->position += static_cast<core::StreamOffset>(got);
    }
  }
  stream->position = w->position;
  stream->error = done == count ? kOk : (done > 0 ? kErrShortRead : kErrEndOfFile);
  return done;
}

int RefillClipEntryBuffer(core::Stream* stream) {
  uint8_t byte = 0;
  if (ReadClipEntryBytes(stream, &byte, 1) == 1) return byte;
  return stream->error;
}

Result SeekClipEntry(core::Stream* stream, core::StreamOffset offset, int whence) {
  EntryWindow* w = WindowOf(stream);
  const core::StreamOffset base =
      whence == core::kSeekStart ? 0 : (whence == core::kSeekCurrent ? w->position : WindowBytes(*w));
  // Offsets beyond any window are refused before they are added.
  if (offset > core::kStreamMaxOffset || offset < -core::kStreamMaxOffset) return stream->error = kErrSeek;
  const core::StreamOffset target = base + offset;
  if (target < 0 || target > WindowBytes(*w)) return stream->error = kErrSeek;
  w->position = target;
  stream->position = target;
  return stream->error = kOk;
}

size_t RefuseWrite(core::Stream* stream, const void*, size_t) {
  stream->error = kErrWrite;
  return 0;
}

Result RefusePutByte(core::Stream* stream, uint8_t) { return stream->error = kErrWrite; }

void FreeWindow(EntryWindow* w) {
  if (!w) return;
  FreeBlock(w->palette);
  FreeFilterState(w);
}

// Closing the entry's stream closes the file it covers.
Result CloseClipEntryStream(core::Stream* stream) {
  EntryWindow* w = WindowOf(stream);
  core::Stream* file = w ? w->file : nullptr;
  FreeWindow(w);
  core::FreeStreamRecord(stream);
  return file ? file->close(file) : kOk;
}

// The source's own stream comes back; the window and what it kept are freed.
void RestoreStreamSlots(ImageHeader* h) {
  EntryWindow* w = WindowOf(h->stream);
  if (!w) return;
  core::Stream* window = h->stream;
  h->stream = w->file;
  FreeWindow(w);
  core::FreeStreamRecord(window);
}

// The source reads the entry's bytes from its window offset 0 on.
Result AttachClipboardEntryStream(ImageHeader* h, core::StreamOffset dataStart, core::StreamOffset dataBytes) {
  RestoreStreamSlots(h);
  auto* w = NewFilterState<EntryWindow>();
  if (!w) return kErrInsufficientMemory;
  core::Stream* window = core::AllocStreamRecord(0);
  if (!window) {
    FreeWindow(w);
    return kErrInsufficientMemory;
  }
  w->file = h->stream;
  w->dataStart = dataStart;
  w->dataBytes = std::max<core::StreamOffset>(0, dataBytes);
  window->windowEnd = -1;
  window->pageTable = w;
  window->read = ReadClipEntryBytes;
  window->getByte = RefillClipEntryBuffer;
  window->write = RefuseWrite;
  window->putByte = RefusePutByte;
  window->seek = SeekClipEntry;
  window->close = CloseClipEntryStream;
  h->stream = window;
  return kOk;
}

// --- The file ---

struct ClpFile {
  core::StreamOffset origin = 0;  // where the file starts in its stream
  core::StreamOffset end = 0;     // where its stream ends
  uint16_t entries = 0;
  std::vector<uint8_t> palette;   // RGB triples of the palette entry, once read
  bool paletteRead = false;
  int opens = 0;
};

Result ReadClipboardEntry(core::Stream* stream, DirectoryEntry* entry) {
  uint8_t bytes[10];
  if (Result r = ReadExact(stream, bytes, sizeof bytes)) return r;
  core::ByteCursor in(bytes, sizeof bytes);
  entry->format = in.U16Le();
  entry->length = in.U32Le();
  entry->offset = in.U32Le();
  return kOk;
}

Result ReadDirectoryEntry(ImageHeader* h, const ClpFile& f, uint16_t index, DirectoryEntry* entry) {
  RestoreStreamSlots(h);
  const core::StreamOffset at = f.origin + static_cast<core::StreamOffset>(kDirectoryStart + kEntryBytes * index);
  if (Result r = SeekToPosition(h->stream, at)) return r;
  return ReadClipboardEntry(h->stream, entry);
}

// The entry's bytes as the source stream, `skip` bytes in.
Result AttachEntry(ImageHeader* h, const ClpFile& f, const DirectoryEntry& e, uint32_t skip) {
  // An entry is held to the bytes the file holds, whatever its length says.
  const core::StreamOffset start = std::min(f.origin + e.offset + std::min(skip, e.length), f.end);
  const core::StreamOffset stop = std::min(f.origin + e.offset + core::StreamOffset{e.length}, f.end);
  return AttachClipboardEntryStream(h, start, stop - start);
}

// The palette entry: count colours, or the system palette's 256 for more than 256.
Result ReadClipboardPalette(ImageHeader* h, ClpFile& f) {
  uint8_t head[4];
  if (Result r = ReadExact(h->stream, head, sizeof head)) return r;
  core::ByteCursor in(head, sizeof head);
  const uint16_t version = in.U16Le();
  const uint16_t count = in.U16Le();
  if (version != kPaletteVersion) return kErrSourceCorrupt;
  if (count > kSystemPaletteEntries) {
    void* block = nullptr;
    if (!h->resourceFile || core::LoadResourceItem(h->resourceFile, kSystemPaletteItem, 0, &block) != kOk) {
      return kErrSourceCorrupt;
    }
    const int64_t size = core::GetIndexedItemSize(h->resourceFile, kSystemPaletteItem);
    const bool whole = size >= static_cast<int64_t>(3 * kSystemPaletteEntries);
    if (whole) {
      const auto* rgb = static_cast<const uint8_t*>(block);
      f.palette.assign(rgb, rgb + 3 * kSystemPaletteEntries);
    }
    (void)core::FreeResourceItem(block);
    if (!whole) return kErrSourceCorrupt;
    f.paletteRead = true;
    return kOk;
  }
  std::vector<uint8_t> entries(size_t{4} * count);
  if (Result r = ReadExact(h->stream, entries.data(), entries.size())) return r;
  f.palette.clear();
  for (size_t i = 0; i < count; ++i) f.palette.insert(f.palette.end(), &entries[4 * i], &entries[4 * i + 3]);
  f.paletteRead = true;
  return kOk;
}

// The first palette entry of the directory, read once.
Result FindClipboardPalette(ImageHeader* h, ClpFile& f) {
  if (f.paletteRead) return kOk;
  for (uint16_t i = 0; i < f.entries; ++i) {
    DirectoryEntry e;
    if (Result r = ReadDirectoryEntry(h, f, i, &e)) return r;
    if (e.format != kFormatPalette) continue;
    Result r = AttachEntry(h, f, e, 0);
    if (r == kOk) r = ReadClipboardPalette(h, f);
    RestoreStreamSlots(h);
    return r;
  }
  return kErrSourceCorrupt;
}

// --- Device-dependent bitmaps ---

Result OpenClipboardDdb(ImageHeader* h, const ClpFile& f) {
  EntryWindow* w = WindowOf(h->stream);
  if (!f.paletteRead) return kErrSourceCorrupt;
  uint8_t bytes[kDdbHeaderBytes];
  if (Result r = ReadExact(h->stream, bytes, sizeof bytes)) return r;
  core::ByteCursor in(bytes, sizeof bytes);
  (void)in.I16Le();  // type
  const int16_t width = in.I16Le();
  const int16_t height = in.I16Le();
  (void)in.I16Le();  // bytes per row: the rows are padded to 16 bits whatever it says
  const uint8_t planes = in.U8();
  const uint8_t bits = in.U8();
  if (width < 1 || height < 1 || planes != 1 || (bits != 1 && bits != 4 && bits != 8)) {
    return kErrSourceCorrupt;
  }
  w->width = static_cast<uint16_t>(width);
  w->height = static_cast<uint16_t>(height);
  w->depth = bits;
  // A row wider than the buffer still makes a band of its own.
  const size_t rowItem = raster::kBandHeaderBytes + raster::PackedRowBytes(w->width, bits);
  const size_t itemBytes = std::max<size_t>(h->bufferSize ? h->bufferSize : engine::kDefaultBufferSize, rowItem);
  if (Result r = raster::MaxPackedBandRows(w->width, bits, itemBytes, &w->bandRows)) return r;
  const size_t paletteBytes = size_t{3} << bits;
  w->palette = static_cast<uint8_t*>(core::MemAlloc(paletteBytes));
  if (!w->palette) return kErrInsufficientMemory;
  std::memset(w->palette, 0, paletteBytes);
  std::memcpy(w->palette, f.palette.data(), std::min(paletteBytes, f.palette.size()));
  if (InstallDeclaredOps(h, kDdbOps) != kOk) return kErrInsufficientMemory;
  w->ddbOpen = true;
  h->width = width;
  h->height = height;
  h->originX = 0;
  h->originY = 0;
  h->flags = kDdbFlags;
  h->pitchX = engine::kDefaultPitch;
  h->pitchY = engine::kDefaultPitch;
  SetIndexedPalette(h, w->palette, bits, kDdbPaletteFlags);
  h->blackIndex = 0;
  h->whiteIndex = h->lastIndex;
  std::memcpy(h->tag, "DDB", 4);
  h->done = 0;
  w->nextRow = 0;
  return kOk;
}

Result ReadDdbBand(ImageHeader* h, EntryWindow* w) {
  const auto rows = static_cast<uint16_t>(std::min<uint32_t>(w->bandRows, uint32_t{w->height} - w->nextRow));
  const raster::PackedBandHeader band{0, static_cast<int16_t>(w->nextRow), w->width, rows, w->depth};
  std::vector<uint8_t> payload;
  if (raster::BuildPackedBand(band, &payload) != kOk) return kErrInsufficientMemory;
  if (Result r = ReadExact(h->stream, payload.data() + raster::kBandHeaderBytes,
                           payload.size() - raster::kBandHeaderBytes)) {
    return r;
  }
  if (Result r = WriteOpItem(h, engine::GraphicalOp::PackedBand, payload.data(), payload.size())) return r;
  w->nextRow = static_cast<uint16_t>(w->nextRow + rows);
  if (w->nextRow >= w->height) h->done = 1;
  return kOk;
}

Result ReadClipboardDdbRows(ImageHeader* h) {
  EntryWindow* w = WindowOf(h->stream);
  if (!w) return kErrSourceCorrupt;
  try {
    return ReadNextBand(h, &w->failure, w->nextRow >= w->height, [&] { return ReadDdbBand(h, w); });
  } catch (const std::bad_alloc&) {
    return w->failure = kErrInsufficientMemory;
  }
}

void ResetClipboardDdbRow(ImageHeader* h) {
  EntryWindow* w = WindowOf(h->stream);
  if (!w) return;
  w->nextRow = 0;
  if (h->palette == w->palette) h->palette = nullptr;
  FreeBlock(w->palette);
  if (w->ddbOpen) (void)core::MemFreeAndClear(&h->declaredOps);
  w->ddbOpen = false;
}

// --- Device-independent bitmaps ---

// The BMP file header such an entry lacks: "BM", the size, and where the pixels begin
// after the bitmap header, the colour masks and the colour table.
void MakeBmpFileHeader(EntryWindow* w, const uint8_t* dib, size_t n) {
  core::ByteCursor in(dib, n);
  const uint32_t headerBytes = in.U32Le();
  uint64_t tableBytes = 0;
  if (headerBytes == kCoreHeaderBytes) {
    (void)in.Seek(10);
    const uint16_t bits = in.U16Le();
    tableBytes = bits <= 8 ? uint64_t{3} << bits : 0;
  } else {
    (void)in.Seek(14);
    const uint16_t bits = in.U16Le();
    const uint32_t compression = in.U32Le();
    (void)in.Seek(32);
    const uint32_t used = headerBytes >= 36 ? in.U32Le() : 0;
    const uint64_t entries = used ? used : (bits <= 8 ? uint64_t{1} << bits : 0);
    tableBytes = 4 * entries;
    if (compression == kBitfieldsCompression && headerBytes == kInfoHeaderBytes) tableBytes += kBitfieldsMaskBytes;
  }
  const uint64_t pixels = std::min<uint64_t>(kBmpFileHeaderBytes + uint64_t{headerBytes} + tableBytes, 0xFFFFFFFF);
  const uint64_t size = std::min<uint64_t>(kBmpFileHeaderBytes + static_cast<uint64_t>(w->dataBytes), 0xFFFFFFFF);
  core::ByteWriter out{std::span<uint8_t>(w->prefix)};
  out.PutU8('B');
  out.PutU8('M');
  out.PutU32Le(static_cast<uint32_t>(size));
  out.PutU32Le(0);
  out.PutU32Le(static_cast<uint32_t>(pixels));
  w->prefixBytes = kBmpFileHeaderBytes;
}

Result PrefixBmpFileHeader(ImageHeader* h) {
  EntryWindow* w = WindowOf(h->stream);
  uint8_t dib[kDibPeekBytes] = {};
  const size_t n = h->stream->read(h->stream, dib, sizeof dib);
  MakeBmpFileHeader(w, dib, n);
  return SeekFromStart(h->stream, 0);
}

// --- Opening one entry ---

struct EntryReader {
  uint16_t format;
  uint32_t skip;
  const char* tag;   // set before the reader's open
  const char* kind;  // CLPTYPE
  const engine::FilterDriver* driver;  // NULL: the device-dependent bitmap
};

const EntryReader kEntryReaders[] = {
    {kFormatText, 0, "TXT", "TXT", &textReaderDriver},
    {kFormatBitmap, 0, "BMP", "DDB", nullptr},
    {kFormatMetafilePicture, kPictureHeaderBytes, "WMF", "WMF", &wmfReaderDriver},
    {kFormatTiff, 0, "TIF", "TIF", &tiffReaderDriver},
    {kFormatDib, 0, "BMP", "DIB", &bmpReaderDriver},
};

const EntryReader* ReaderOf(uint16_t format) {
  for (const EntryReader& r : kEntryReaders) {
    if (r.format == format) return &r;
  }
  return nullptr;
}

const EntryReader* ReaderOfKind(const char* kind) {
  if (!kind) return nullptr;
  for (const EntryReader& r : kEntryReaders) {
    if (std::strcmp(r.kind, kind) == 0) return &r;
  }
  return nullptr;
}

// What a failed reader leaves goes: its state, its items, the header it changed.
void UndoEntry(ImageHeader* h, const ImageHeader& before, uint32_t opPosition) {
  if (EntryWindow* w = WindowOf(h->stream)) {
    if (w->reader.close) (void)w->reader.close(h);
    ResetClipboardDdbRow(h);
  }
  RestoreStreamSlots(h);
  if (h->opFile) (void)core::OpFileSeek(h->opFile, opPosition);
  const ImageHeader after = *h;
  *h = before;
  h->fileName = after.fileName;
  h->auxBlock = after.auxBlock;
  h->textBoxes = after.textBoxes;
  h->bandTable = after.bandTable;
  h->freeBandTable = after.freeBandTable;
  h->pageIndex = after.pageIndex;
}

Result OpenEntryReader(ImageHeader* h, ImageHeader* dst, const ClpFile& f, const EntryReader& reader) {
  EntryWindow* w = WindowOf(h->stream);
  std::memcpy(h->tag, reader.tag, 4);
  if (!reader.driver) return OpenClipboardDdb(h, f);
  w->reader = *reader.driver;
  if (reader.format == kFormatDib) {
    if (Result r = PrefixBmpFileHeader(h)) return r;
  }
  return w->reader.open(h, dst, &w->reader);
}

// Opens the entry with its reader; what a failure leaves is undone.
Result OpenEntry(ImageHeader* h, ImageHeader* dst, ClpFile& f, const DirectoryEntry& e,
                 const EntryReader& reader) {
  if (f.opens++ >= kMaxEntryOpens) return kErrSourceCorrupt;
  if (reader.format == kFormatBitmap) {
    if (Result r = FindClipboardPalette(h, f)) return r;
  }
  const ImageHeader before = *h;
  const uint32_t opPosition = h->opFile ? h->opFile->position : 0;
  Result r = AttachEntry(h, f, e, reader.skip);
  if (r == kOk) r = OpenEntryReader(h, dst, f, reader);
  if (r != kOk) UndoEntry(h, before, opPosition);
  return r;
}

// The first entry of the format.
Result OpenClipboardEntry(ImageHeader* h, ImageHeader* dst, ClpFile& f, uint16_t format) {
  const EntryReader* reader = ReaderOf(format);
  if (!reader) return kErrSourceCorrupt;
  for (uint16_t i = 0; i < f.entries; ++i) {
    DirectoryEntry e;
    if (Result r = ReadDirectoryEntry(h, f, i, &e)) return r;
    if (e.format == format) return OpenEntry(h, dst, f, e, *reader);
  }
  return kErrSourceCorrupt;
}

// The first entry in directory order that its reader opens.
Result OpenAnyClipboardEntry(ImageHeader* h, ImageHeader* dst, ClpFile& f, const EntryReader** chosen) {
  for (uint16_t i = 0; i < f.entries; ++i) {
    DirectoryEntry e;
    if (Result r = ReadDirectoryEntry(h, f, i, &e)) return r;
    const EntryReader* reader = ReaderOf(e.format);
    if (!reader) continue;
    if (f.opens >= kMaxEntryOpens) break;
    const Result r = OpenEntry(h, dst, f, e, *reader);
    if (r == kOk) *chosen = reader;
    // A cancelled entry cancels the file: no other entry is tried.
    if (r == kOk || r == kErrUserAbort) return r;
  }
  return kErrSourceCorrupt;
}

uint16_t PreferredFormat(const ImageHeader* h) {
  const char* wanted = h->tags ? core::GetTag(h->tags, kClpPreferenceKey) : nullptr;
  if (!wanted) return 0;
  static constexpr struct {
    const char* name;
    uint16_t format;
  } kPreferences[] = {{"WMF", kFormatMetafilePicture}, {"DIB", kFormatDib}, {"DDB", kFormatBitmap},
                      {"TIF", kFormatTiff},           {"TXT", kFormatText}};
  for (const auto& p : kPreferences) {
    if (std::strcmp(wanted, p.name) == 0) return p.format;
  }
  return 0;
}

Result OpenChosenEntry(ImageHeader* h, ImageHeader* dst) {
  ClpFile f;
  f.origin = h->stream->position;
  if (Result r = h->stream->seek(h->stream, 0, core::kSeekEnd)) return r;
  f.end = h->stream->position;
  if (Result r = SeekToPosition(h->stream, f.origin)) return r;
  uint8_t head[4];
  if (Result r = ReadExact(h->stream, head, sizeof head)) return r == kErrEndOfFile ? kErrSourceFlavor : r;
  core::ByteCursor in(head, sizeof head);
  const uint16_t identifier = in.U16Le();
  f.entries = in.U16Le();
  if (identifier != kClpIdentifier || f.entries == 0) return kErrSourceFlavor;
  const EntryReader* chosen = nullptr;
  Result r = kErrSourceCorrupt;
  if (const uint16_t format = PreferredFormat(h)) {
    r = OpenClipboardEntry(h, dst, f, format);
    if (r == kOk) chosen = ReaderOf(format);
  }
  if (r != kOk && r != kErrUserAbort) r = OpenAnyClipboardEntry(h, dst, f, &chosen);
  if (r != kOk) return r;
  if (h->tags && core::SetTag(h->tags, kClpTypeKey, chosen->kind) != kOk) return kErrInsufficientMemory;
  return kOk;
}

// The kind of the entry open: CLPTYPE, or without a settings list the reader's own.
const EntryReader* OpenedReader(const ImageHeader* h) {
  const EntryWindow* w = WindowOf(h->stream);
  if (!w) return nullptr;
  if (h->tags) return ReaderOfKind(core::GetTag(h->tags, kClpTypeKey));
  for (const EntryReader& r : kEntryReaders) {
    if (r.driver ? w->reader.open == r.driver->open : w->ddbOpen) return &r;
  }
  return nullptr;
}

}  // namespace

Result OpenClpReader(ImageHeader* h, ImageHeader* dst, engine::FilterDriver*) {
  if (!h || !h->stream) return kErrInternal;
  std::memcpy(h->tag, "CLP", 4);
  Result r = kErrInsufficientMemory;
  try {
    r = OpenChosenEntry(h, dst);
  } catch (const std::bad_alloc&) {
  }
  std::memcpy(h->tag, "CLP", 4);
  return r;
}

Result ReadClpEntry(ImageHeader* h) {
  const EntryReader* reader = OpenedReader(h);
  if (!reader) return kErrSourceCorrupt;
  if (!reader->driver) return ReadClipboardDdbRows(h);
  return WindowOf(h->stream)->reader.process(h);
}

Result CloseClpReader(ImageHeader* h) {
  if (EntryWindow* w = WindowOf(h->stream)) {
    if (w->reader.close) (void)w->reader.close(h);
    ResetClipboardDdbRow(h);
  }
  if (h->tags && core::GetTag(h->tags, kClpTypeKey)) (void)core::SetTag(h->tags, kClpTypeKey, nullptr);
  RestoreStreamSlots(h);
  return kOk;
}

engine::FilterDriver clpReaderDriver = {OpenClpReader, ReadClpEntry, CloseClpReader, ""};

}  // namespace krpls::formats
