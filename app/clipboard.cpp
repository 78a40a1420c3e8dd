// The clipboard: offers, delayed rendering, paste and the packed DIBs (clipboard.h).
#include "app/clipboard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr uint16_t kMemoryStreamFlags =
    core::kStreamMemory | core::kStreamCreate | core::kStreamReadModifyWrite;  // 0x2102
constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
// 300 dots per inch divided by 0.0254 metres per inch is 11811.02.
constexpr int32_t kClipboardPelsPerMeter = 11811;  // 300 dpi, for a file that gives none
constexpr char kMetafileFlavourKey[] = "WMFFLAV";
constexpr char kBmpFlavourKey[] = "BMPFLAV";

// Reads low byte first, one byte at a time, so the pointer needs no alignment. The caller must
// make sure that two bytes are there.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  // The bytes are widened to unsigned before the shift; a top byte of 0x80 or more would otherwise
  // be shifted into the sign bit of an int.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t((v >> (8 * i)) & 0xFF));
}

// The export tag of a clipboard format; NULL for none (CF_PALETTE).
const char* ExportTagOf(unsigned format) {
  // A registered format gets its number at run time, so it cannot be a case label below.
  if (format == NativeClipboardFormat()) return "KMX";
  switch (format) {
    case CF_BITMAP:
    case CF_DIB:
      return "BMP";
    case CF_METAFILEPICT:
      return "WMF";
    case CF_TEXT:
      return "TXT";
    case CF_TIFF:
      return "TIF";
    default:
      return nullptr;
  }
}

std::string SourceTagOf(const engine::Document* doc) {
  // The header's tag wins over the document's code when it is not empty. Without a document the
  // result is "".
  if (doc && doc->srcHeader && doc->srcHeader->tag[0]) return doc->srcHeader->tag;
  return doc ? doc->code : "";
}

bool IsFileBacked(const engine::Document* doc) {
  const char* path = engine::GetDocumentPath(doc);
  if (!path || !*path || std::strcmp(path, engine::kInternalSourcePath) == 0) return false;
  if (doc->flags & (engine::kDocumentCallerStream | engine::kDocumentCopy | engine::kDocumentNoFile))
    return false;
  core::Stream* probe = nullptr;
  // The path alone does not settle it, as the file may have gone since, so it is opened as a test
  // and closed again.
  if (core::OpenStream(&probe, path, core::kStreamRegularOnly) != kOk) return false;
  (void)probe->close(probe);
  return true;
}

// Finds the length by seeking to the end, then reads from the start. A short read is a failure and
// reports the stream's own error if it has one. An empty stream succeeds with no bytes.
Result ReadWholeStream(core::Stream* stream, std::vector<uint8_t>* bytes) {
  if (Result r = stream->seek(stream, 0, core::kSeekEnd)) return r;
  const core::StreamOffset length = stream->position;
  if (Result r = stream->seek(stream, 0, core::kSeekStart)) return r;
  bytes->assign(size_t(length), 0);
  if (length > 0 && stream->read(stream, bytes->data(), bytes->size()) != bytes->size())
    return stream->error ? stream->error : kErrOutOfMemory;
  return kOk;
}

// The view showing the document, when one does.
view::View* ViewOfDocument(const engine::Document* doc) {
  view::ViewList* views = view::GetViewList();
  for (int i = 0; views && i < views->count; ++i) {
    // Slots in the order list may be null. The first view that shows the document wins.
    if (views->order[i] && views->order[i]->document == doc) return views->order[i];
  }
  return nullptr;
}

// A vector image whose view is turned or cropped: what the client gets must be made now.
bool DocumentHasRotation(const engine::Document* doc) {
  view::View* v = ViewOfDocument(doc);
  if (!v || !v->destination) return false;
  // A crop counts here as well as a rotation.
  if (v->destination->stageFlags & engine::kStageCropRect) return true;
  const core::TagList* tags = v->destination->tags;
  if (!tags) return false;
  // Both the plain key and the one with the source tag in front are tried, for example
  // "WMF~~~ROT". The string must outlive the loop, which holds a pointer into it.
  const std::string coded = SourceTagOf(doc) + "~~~ROT";
  for (const char* key : {"~~~ROT", coded.c_str()}) {
    const char* rot = core::GetTag(tags, key);
    // The value is read as a number, so "0" or text that is no number means no rotation.
    if (rot && std::strtod(rot, nullptr) != 0.0) return true;
  }
  return false;
}

// The option list of an export for the clipboard: the screen options of the image's
// source format hold for the export tag.
core::TagList* MakeExportTags(const engine::Document* doc, const char* exportTag) {
  // The caller owns the list returned and must destroy it. Null means that it could not be
  // created.
  core::TagList* settings = Frame().settingsTags;
  core::TagList* tags = core::CreateTagList();
  if (!tags) return nullptr;
  tags->parent = settings;
  // The options the image is shown with; a header's list may be a closed view's.
  const core::TagList* from = settings;
  // The options of the view that shows the document come before the general settings, so the
  // export follows what is on screen.
  if (view::View* v = ViewOfDocument(doc); v && v->destination && v->destination->tags)
    from = v->destination->tags;
  if (from) (void)core::CopyTagsForFormat(from, tags, SourceTagOf(doc).c_str(), exportTag, "~~~");
  return tags;
}

// The METAFILEPICT block of a written metafile; 0 when memory runs out.
HGLOBAL MakeMetafilePict(const std::vector<uint8_t>& wmf, engine::ImageHeader* header) {
  METAFILEPICT pict{MM_ANISOTROPIC, 0, 0, HMETAFILE{}};
  GetImageExtentHimetric(header, &pict.xExt, &pict.yExt);
  // A metafile that cannot be played leaves the record without one.
  pict.hMF = MetaFileFromBytes(wmf.data(), wmf.size());
  HGLOBAL block = GlobalFromBytes(&pict, sizeof pict);
  // Without the block nothing would hold the metafile handle any more, so it is deleted here. On
  // success the handle travels inside the block.
  if (block == HGLOBAL{}) (void)DeleteMetaFile(pict.hMF);
  return block;
}

HPALETTE PaletteOf(const LOGPALETTE& palette) {
  return palette.palNumEntries ? CreatePalette(&palette) : HPALETTE{};
}

// Pairs a clipboard format with the format code under which its bytes are opened.
struct PasteCandidate {
  unsigned format;
  const char* code;
};

// The bytes a reader opens for one clipboard format; false when the format is not
// there or holds nothing usable.
bool ReaderBytesOf(unsigned format, std::vector<uint8_t>* bytes) {
  // The clipboard must be open. The handle still belongs to it, so the data is copied and the
  // handle is not freed.
  uintptr_t data = GetClipboardData(format);
  if (!data) return false;
  switch (format) {
    case CF_METAFILEPICT: {
      std::vector<uint8_t> pict = GlobalBytes(HGLOBAL{static_cast<uint32_t>(data)});
      // The size is checked first because the record is copied out as a whole.
      if (pict.size() < sizeof(METAFILEPICT)) return false;
      METAFILEPICT record{};
      std::memcpy(&record, pict.data(), sizeof record);
      *bytes = GlobalBytes(record.hMF);
      return !bytes->empty();
    }
    case CF_DIB:
      return BmpFileOfPackedDib(GlobalBytes(HGLOBAL{static_cast<uint32_t>(data)}), bytes);
    case CF_BITMAP: {
      // A bitmap handle carries no palette, so the separate palette entry is fetched with it. The
      // DIB built from the two is our own and is freed after the copy.
      HPALETTE palette{static_cast<uint32_t>(GetClipboardData(CF_PALETTE))};
      HGLOBAL dib = BitmapToPackedDib(HBITMAP{static_cast<uint32_t>(data)}, palette);
      const bool ok = BmpFileOfPackedDib(GlobalBytes(dib), bytes);
      (void)GlobalFree(dib);
      return ok;
    }
    case CF_TEXT: {
      *bytes = GlobalBytes(HGLOBAL{static_cast<uint32_t>(data)});
      // The block can be larger than its text, so everything from the first zero byte on is cut.
      // Without a zero byte the whole block is kept.
      auto nul = std::find(bytes->begin(), bytes->end(), uint8_t{0});
      bytes->erase(nul, bytes->end());
      return !bytes->empty();
    }
    default:
      *bytes = GlobalBytes(HGLOBAL{static_cast<uint32_t>(data)});
      return !bytes->empty();
  }
}

void PutOnClipboard(unsigned format, uintptr_t data) {
  // A null handle must not get through: SetClipboardData would take it as a promise to render the
  // format later. After a successful call the clipboard owns the handle.
  if (data) (void)SetClipboardData(format, data);
}

}  // namespace

// --- Formats and link data ---

unsigned NativeClipboardFormat() {
  // The system returns the same number each time for the same name, so there is no need to store
  // it.
  return RegisterClipboardFormat("Native");
}
unsigned OwnerLinkClipboardFormat() {
  return RegisterClipboardFormat("OwnerLink");
}
unsigned ObjectLinkClipboardFormat() {
  return RegisterClipboardFormat("ObjectLink");
}

// Builds three zero-terminated strings in a row and one more zero to end the list. Texts of 3, 4
// and 2 characters give 4 + 5 + 3 + 1 = 13 bytes. A null argument gives a null handle.
HGLOBAL MakeOleLinkData(const char* className, const char* document, const char* item) {
  if (!className || !document || !item) return HGLOBAL{};
  std::string bytes;
  for (const char* text : {className, document, item}) {
    bytes += text;
    bytes.push_back('\0');
  }
  bytes.push_back('\0');
  return GlobalFromBytes(bytes.data(), bytes.size());
}

// --- Offers ---

void ReleaseClipboardImage(engine::Document* document, HWND window) {
  // Emptying the clipboard makes this window its owner, and the owner is the one asked later to
  // render the formats promised by OfferImageOnClipboard.
  if (OpenClipboard(window)) {
    (void)EmptyClipboard();
    (void)CloseClipboard();
  }
  // Emptying told the previous owner; a held document it dropped is gone by now.
  if (engine::DocumentList* list = engine::GetDocumentList()) list->heldDocument = document;
  if (AppState* app = GetAppState()) {
    // OfferImageOnClipboard looks at this tag when no document is held, so an old one would
    // describe the wrong content.
    app->clipboardFile.clear();
    app->clipboardFileTag.clear();
  }
}

// Puts the formats on the clipboard in order of preference, since readers that list them see them
// in the order they were set. A handle of 0 is a promise that RenderClipboardFormat keeps on
// request.
int OfferImageOnClipboard(HWND window) {
  engine::DocumentList* list = engine::GetDocumentList();
  engine::Document* image = list ? list->heldDocument : nullptr;
  AppState* app = GetAppState();
  if (!OpenClipboard(window)) return 0;
  const std::string itemName(resources::LoadString(kStrImageItem));
  // The link data is just a few strings, so it is placed at once rather than promised. Without a
  // held document there is no path to name and no link is offered.
  auto link = [&](unsigned format) {
    if (image)
      PutOnClipboard(format, static_cast<uint32_t>(MakeOleLinkData(
                                 kOleClassName, engine::GetDocumentPath(image), itemName.c_str())));
  };
  (void)SetClipboardData(NativeClipboardFormat(), 0);
  link(OwnerLinkClipboardFormat());
  // A held document of whatever kind is offered as a metafile. Without one, the tag of the
  // clipboard file decides, and raster formats are left out.
  bool metafile = image != nullptr;
  if (!image && app && !app->clipboardFileTag.empty())
    metafile = view::FindFormatKind(*app, app->clipboardFileTag) != engine::kFormatKindRaster;
  bool renderNow = false;
  if (metafile) {
    (void)SetClipboardData(CF_METAFILEPICT, 0);
    renderNow = image && image->kind == engine::kDocumentVector && DocumentHasRotation(image);
  }
  (void)SetClipboardData(CF_BITMAP, 0);
  (void)SetClipboardData(CF_PALETTE, 0);
  link(ObjectLinkClipboardFormat());
  (void)SetClipboardData(CF_DIB, 0);
  if (image && core::StrCmpNoCase(SourceTagOf(image).c_str(), "TXT") == 0)
    (void)SetClipboardData(CF_TEXT, 0);
  // This must come before the clipboard is closed, as the rendering replaces the promise made
  // above. The rotation could have changed by the time a reader asks.
  if (renderNow) (void)view::ShowErrorCode(RenderClipboardFormat(window, CF_METAFILEPICT), 11060);
  (void)CloseClipboard();
  return 0;
}

// --- Rendering ---

Result ExportDocumentToBytes(engine::Document* document, const char* formatCode,
                             core::TagList* tags, std::vector<uint8_t>* bytes) {
  bytes->clear();
  core::Stream* stream = nullptr;
  if (core::OpenStream(&stream, nullptr, kMemoryStreamFlags) != kOk) return kErrOutOfMemory;
  engine::NameWithStream* name = engine::MakeNameWithStream("", stream);
  // A request of its own: the frame's would keep a pointer to tags after they are gone.
  engine::ViewRequest* request = nullptr;
  if (engine::AllocRequest(&request, engine::kViewRequestTag) != kOk) request = nullptr;
  // Both parts are needed. The cleanup below runs on failure too, so it also gets whichever of
  // them is null.
  Result r = name && request ? kOk : kErrOutOfMemory;
  if (r == kOk) {
    // The request refers to the caller's list, which must therefore last until the request has
    // been freed.
    engine::SetRequestSettings(request, tags);
    engine::Document* source = document;
    engine::Document* fresh = nullptr;
    // Exporting the document a window shows would spend the stores its redraws use.
    if (IsFileBacked(document) &&
        engine::OpenDocumentFile(&fresh, engine::GetDocumentPath(document),
                                 engine::GetDocumentFormatCode(document), nullptr) == kOk) {
      // If the file cannot be opened a second time, source stays on the caller's document and the
      // export goes on from that.
      source = fresh;
    }
    r = engine::ExportDocument(source, request, name, formatCode);
    if (fresh) (void)engine::CloseDocument(fresh);
    // The output exists only in the memory stream, so it has to be copied before the stream is
    // closed.
    if (r == kOk) r = ReadWholeStream(stream, bytes);
  }
  engine::FreeNameWithStream(name);
  engine::FreeRequest(request);
  (void)stream->close(stream);
  return r;
}

// On success the document takes over the stream. On failure the stream is closed here and
// *document is null.
Result OpenDocumentFromBytes(const std::vector<uint8_t>& bytes, const char* code,
                             engine::Document** document) {
  *document = nullptr;
  core::Stream* stream = nullptr;
  if (core::OpenStream(&stream, nullptr, kMemoryStreamFlags) != kOk) return kErrOutOfMemory;
  if (!bytes.empty() && stream->write(stream, bytes.data(), bytes.size()) != bytes.size()) {
    Result r = stream->error ? stream->error : kErrOutOfMemory;
    (void)stream->close(stream);
    return r;
  }
  engine::NameWithStream* name = engine::MakeNameWithStream("", stream);
  // Writing left the position at the end, and the reader has to start at byte 0.
  if (!name || stream->seek(stream, 0, core::kSeekStart) != kOk) {
    engine::FreeNameWithStream(name);
    (void)stream->close(stream);
    return kErrOutOfMemory;
  }
  Result r = engine::OpenDocument(document, name, code, nullptr);
  engine::FreeNameWithStream(name);
  // The stream is still ours at this point, so the document is closed first and the stream after
  // it.
  if (r != kOk) {
    (void)engine::CloseDocument(*document);
    *document = nullptr;
    (void)stream->close(stream);
    return r;
  }
  // The stream lives as long as the document: the engine closes it with the document.
  // Whatever the document is called later, no file holds it.
  engine::ClearDocumentFlags(*document, engine::kDocumentCallerStream);
  // With this flag IsFileBacked says no, so a later export uses the document itself and does not
  // look for a file.
  engine::SetDocumentFlags(*document, engine::kDocumentNoFile);
  return kOk;
}

// Turns a BMP file into a packed DIB: a 40-byte header, a colour table and the pixels in one
// block. The caller owns the block. On failure *dib is null and the palette is empty.
Result PackedDibFromBmpFile(const std::vector<uint8_t>& file, HGLOBAL* dib, LOGPALETTE* palette) {
  *dib = HGLOBAL{};
  if (palette) palette->palNumEntries = 0;
  if (file.size() < kBmpFileHeaderBytes + kInfoHeaderBytes || file[0] != 'B' || file[1] != 'M' ||
      Get32(file.data() + kBmpFileHeaderBytes) != kInfoHeaderBytes)
    return kErrSourceCorrupt;
  const uint8_t* info = file.data() + kBmpFileHeaderBytes;
  const int32_t width = int32_t(Get32(info + 4));
  const int32_t height = int32_t(Get32(info + 8));
  const uint16_t planes = Get16(info + 12);
  const uint16_t bits = Get16(info + 14);
  const uint32_t depth = uint32_t(planes) * bits;
  if (width <= 0 || height == 0 || depth == 0 || depth > 32) return kErrSourceCorrupt;
  // The table always gets its full size for the depth: 256 entries at 8 bits, 16 at 4 bits and
  // none above 8 bits.
  const uint32_t colours = depth <= 8 ? (1u << depth) : 0;
  // A negative height means that the rows run from top to bottom. It is widened before the sign
  // change because the lowest 32-bit value has no positive partner.
  const uint64_t rows = height < 0 ? uint64_t(-int64_t{height}) : uint64_t(height);
  // Rows are padded to four bytes. Ten pixels at 24 bits are 240 bits: (240 + 31) / 8 = 33, and
  // clearing the low two bits leaves 32.
  const uint64_t imageBytes = ((uint64_t(width) * depth + 31) / 8 & ~uint64_t{3}) * rows;
  const uint64_t total = kInfoHeaderBytes + 4ull * colours + imageBytes;
  // The zeroed block gives a defined value to pixels that a short file does not supply.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size_t(total));
  if (block == HGLOBAL{}) return kErrOutOfMemory;
  auto* out = static_cast<uint8_t*>(GlobalLock(block));
  std::vector<uint8_t> header;
  Put32(header, kInfoHeaderBytes);
  Put32(header, uint32_t(width));
  Put32(header, uint32_t(height));
  Put16(header, planes);
  Put16(header, bits);
  Put32(header, 0);
  Put32(header, uint32_t(imageBytes));
  // The picture's own resolution, 300 dpi when the file gives none.
  for (size_t at : {size_t{24}, size_t{28}}) {
    const uint32_t perMetre = Get32(info + at);
    Put32(header, perMetre != 0 && perMetre <= INT32_MAX ? perMetre : uint32_t(kClipboardPelsPerMeter));
  }
  Put32(header, colours);
  Put32(header, colours);
  std::memcpy(out, header.data(), header.size());
  // The table and the pixels as the file holds them, never more than the size computed.
  const size_t tableAt = kBmpFileHeaderBytes + kInfoHeaderBytes;
  const size_t table = std::min<size_t>(4ull * colours, file.size() - tableAt);
  std::memcpy(out + kInfoHeaderBytes, file.data() + tableAt, table);
  uint32_t dataAt = Get32(file.data() + 10);
  // An offset that points into the headers or past the end is ignored, and the pixels are taken
  // from right behind the table.
  if (dataAt < tableAt || dataAt > file.size()) dataAt = uint32_t(tableAt + table);
  const size_t pixels = std::min<uint64_t>(imageBytes, file.size() - dataAt);
  std::memcpy(out + kInfoHeaderBytes + 4ull * colours, file.data() + dataAt, pixels);
  if (palette) {
    palette->palVersion = 0x300;
    palette->palNumEntries = uint16_t(std::min<uint32_t>(colours, 256));
    for (uint32_t i = 0; i < palette->palNumEntries; ++i) {
      const uint8_t* q = out + kInfoHeaderBytes + 4 * i;
      // The table stores blue, green, red, while a palette entry wants red first.
      palette->palPalEntry[i] = PALETTEENTRY{q[2], q[1], q[0], 0};
    }
  }
  *dib = block;
  return kOk;
}

Result RenderClipboardFormat(HWND, unsigned format) {
  // CF_PALETTE has no tag and returns here without an error; the palette is placed together with
  // CF_BITMAP further down.
  const char* exportTag = ExportTagOf(format);
  if (!exportTag) return kOk;
  // The clipboard is neither opened nor closed in this function. It must already be open, as
  // OfferImageOnClipboard keeps it during its own call.
  engine::DocumentList* list = engine::GetDocumentList();
  engine::Document* image = list ? list->heldDocument : nullptr;
  if (!image) return kOk;
  AppState* app = GetAppState();
  // The old value is kept and put back at the end, so a call made while the flag is already set
  // does not clear it.
  const int16_t wasBusy = app ? app->pumpBusy : 0;
  if (app) app->pumpBusy = 1;
  const HWND focus = GetFocus();
  core::TagList* tags = MakeExportTags(image, exportTag);
  Result r = tags ? kOk : kErrOutOfMemory;
  std::vector<uint8_t> bytes;
  if (r == kOk) {
    if (format == CF_METAFILEPICT) (void)core::SetTag(tags, kMetafileFlavourKey, "VENTURA");
    if (format == CF_DIB || format == CF_BITMAP) (void)core::SetTag(tags, kBmpFlavourKey, "WIN3");
    r = ExportDocumentToBytes(image, exportTag, tags, &bytes);
  }
  if (r == kOk && format == CF_METAFILEPICT) {
    HGLOBAL pict = MakeMetafilePict(bytes, image->srcHeader);
    if (pict == HGLOBAL{}) r = kErrOutOfMemory;
    PutOnClipboard(CF_METAFILEPICT, static_cast<uint32_t>(pict));
  } else if (r == kOk && (format == CF_DIB || format == CF_BITMAP)) {
    HGLOBAL dib{};
    // Kept on the heap because the structure has room for a full palette of 256 entries.
    auto palette = std::make_unique<LOGPALETTE>();
    r = PackedDibFromBmpFile(bytes, &dib, palette.get());
    if (r == kOk && format == CF_DIB) {
      PutOnClipboard(CF_DIB, static_cast<uint32_t>(dib));
    } else if (r == kOk) {
      HPALETTE screenPalette = PaletteOf(*palette);
      // The bitmap has its own copy of the pixels, so the DIB can be freed right after this,
      // whether or not the call worked.
      HBITMAP bitmap = PackedDibToBitmap(dib, screenPalette);
      (void)GlobalFree(dib);
      if (bitmap == HBITMAP{}) r = kErrOutOfMemory;
      PutOnClipboard(CF_BITMAP, static_cast<uint32_t>(bitmap));
      // The palette goes to the clipboard too, which then owns it.
      if (screenPalette != HPALETTE{})
        (void)SetClipboardData(CF_PALETTE, static_cast<uint32_t>(screenPalette));
    }
  } else if (r == kOk) {
    // CF_TEXT must end in a zero byte. It also means that an empty text still gives a block of one
    // byte and no error.
    if (format == CF_TEXT) bytes.push_back(0);
    HGLOBAL block = bytes.empty() ? HGLOBAL{} : GlobalFromBytes(bytes.data(), bytes.size());
    if (block == HGLOBAL{}) r = kErrOutOfMemory;
    PutOnClipboard(format, static_cast<uint32_t>(block));
  }
  // The window that had the focus may have been destroyed during the export, so it is checked
  // first.
  if (focus != kNoWindow && IsWindow(focus)) SetFocus(focus);
  if (tags) (void)core::DestroyTagList(tags);
  if (app) app->pumpBusy = wasBusy;
  return r;
}

Result DropClipboardImage() {
  engine::DocumentList* list = engine::GetDocumentList();
  if (!list || !list->heldDocument) return kOk;
  engine::Document* doc = list->heldDocument;
  // Cleared before the close, so the list does not keep a pointer to a closed document.
  list->heldDocument = nullptr;
  for (int16_t i = 0; i < list->count; ++i) {
    // A document that still has a slot in the list is in use there, so it is let go but not
    // closed.
    if (list->slots[i] == doc) return kOk;
  }
  return engine::CloseDocument(doc);
}

// Unlike DropClipboardImage, this takes the document out of the list and closes it even if a slot
// still holds it.
void CloseClipboardImage() {
  engine::DocumentList* list = engine::GetDocumentList();
  if (!list || !list->heldDocument) return;
  engine::Document* doc = list->heldDocument;
  list->heldDocument = nullptr;
  (void)engine::RemoveDocumentFromList(list, doc);
  (void)engine::CloseDocument(doc);
}

// --- Paste ---

bool IsClipboardPasteable() {
  // These are the same five formats that ImportClipboardData tries, and the two lists must stay in
  // step. The order does not matter here, and the clipboard need not be open.
  for (unsigned format : {CF_DIB, CF_TIFF, CF_TEXT, CF_METAFILEPICT, CF_BITMAP}) {
    if (IsClipboardFormatAvailable(format)) return true;
  }
  return false;
}

// Tries the formats from the top of the table and keeps the first that opens as a document. If all
// fail, the result is the error of the last one tried.
Result ImportClipboardData(engine::Document** document, HWND window) {
  *document = nullptr;
  static constexpr PasteCandidate kCandidates[] = {{CF_METAFILEPICT, "WMF"},
                                                   {CF_DIB, "BMP"},
                                                   {CF_TIFF, "TIF"},
                                                   {CF_TEXT, "TXT"},
                                                   {CF_BITMAP, "BMP"}};
  // Returns kOk with a null document, as does a clipboard without a known format. The caller must
  // test the document as well as the result.
  if (!OpenClipboard(window)) return kOk;
  Result last = kOk;
  for (const PasteCandidate& c : kCandidates) {
    if (!IsClipboardFormatAvailable(c.format)) continue;
    std::vector<uint8_t> bytes;
    if (!ReaderBytesOf(c.format, &bytes)) {
      last = kErrSourceCorrupt;
      continue;
    }
    engine::Document* doc = nullptr;
    last = OpenDocumentFromBytes(bytes, c.code, &doc);
    // A format that cannot be read does not end the paste: after a broken metafile the DIB gets
    // its turn.
    if (last != kOk) continue;
    (void)CloseClipboard();
    (void)engine::AddDocumentToList(engine::GetDocumentList(), doc);
    *document = doc;
    return kOk;
  }
  (void)CloseClipboard();
  return last;
}

Result PasteClipboardAsImage(HWND window) {
  engine::Document* doc = nullptr;
  Result r = ImportClipboardData(&doc, window);
  if (r != kOk || !doc) return r;
  const std::string name(resources::LoadString(kStrPasteName));
  // The document's path is released with MemFree, so the new one must come from MemAlloc. If that
  // fails, the document keeps its old path.
  if (char* path = static_cast<char*>(core::MemAlloc(name.size() + 1))) {
    std::memcpy(path, name.c_str(), name.size() + 1);
    (void)core::MemFree(doc->path);
    doc->path = path;
  }
  // SendMessage returns only after the frame has handled the message, which carries the document
  // pointer in its last parameter.
  SendMessage(Frame().frameWindow, 1026, 0, reinterpret_cast<LPARAM>(doc));
  return kOk;
}

uint16_t GetClipboardImageFlags() {
  engine::DocumentList* list = engine::GetDocumentList();
  engine::Document* image = list ? list->heldDocument : nullptr;
  return image && image->srcHeader ? image->srcHeader->flags : 0;
}

void GetImageExtentHimetric(engine::ImageHeader* header, int32_t* cx, int32_t* cy) {
  *cx = *cy = 0;
  if (!header) return;
  int64_t width = header->width, height = header->height;
  int32_t pitchX = engine::EffectivePitch(header->pitchX);
  int32_t pitchY = engine::EffectivePitch(header->pitchY);
  // The work is done on a copy, so the tags and the request of the caller's header stay untouched.
  engine::ImageHeader* source = engine::CloneImageHeaderUnowned(header);
  engine::ImageHeader* target = engine::CreateImageHeader(nullptr, nullptr);
  if (source && target) {
    target->tags = source->tags = Frame().settingsTags;
    std::memcpy(target->tag, "CLP", 4);
    source->request = nullptr;
    // If the geometry cannot be worked out or comes out empty, the header's own size and pitch
    // remain in use.
    if (engine::CreateGeometryRequest(source, target) == kOk &&
        engine::ResolveOutputGeometry(source, target) == kOk && target->width > 0 &&
        target->height > 0) {
      width = target->width;
      height = target->height;
      pitchX = engine::EffectivePitch(target->pitchX);
      pitchY = engine::EffectivePitch(target->pitchY);
    }
    engine::FreeGeometryRequest(target);
  }
  engine::DestroyImageHeader(target);
  engine::FreeImageHeader(source);
  // The pitch is in units of which 254000 make an inch, and the division rounds up: 847 gives
  // 254846 / 847 = 300 dpi. At that value 600 pixels become 600 * 2540 / 300 = 5080 hundredths of
  // a millimetre. Neither pitch may be 0 here.
  const int64_t dpiX = (pitchX + 253999) / pitchX;
  const int64_t dpiY = (pitchY + 253999) / pitchY;
  *cx = int32_t(std::clamp<int64_t>(width * 2540 / dpiX, 0, INT32_MAX));
  *cy = int32_t(std::clamp<int64_t>(height * 2540 / dpiY, 0, INT32_MAX));
}

// --- Packed DIBs ---

void SwapRedBlueRows(uint8_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  // Rows are stepped by their padded length: three pixels take 9 bytes but lie in a row of 12.
  const size_t rowBytes = DibRowBytes(width, 24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels + rowBytes * size_t(y);
    // Swaps the first and third byte and leaves green alone, so a second run restores the picture.
    for (int x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
}

// Works on a copy of the block, which stays with the caller. The new bitmap belongs to the caller
// as well, and a null handle means that the DIB was not accepted.
HBITMAP PackedDibToBitmap(HGLOBAL dibBlock, HPALETTE palette) {
  const std::vector<uint8_t> dib = GlobalBytes(dibBlock);
  if (dib.size() < kInfoHeaderBytes || Get32(dib.data()) != kInfoHeaderBytes) return HBITMAP{};
  auto info = std::make_unique<BITMAPINFO>();
  std::memcpy(&info->bmiHeader, dib.data(), kInfoHeaderBytes);
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const uint32_t colours = DibColorTableEntries(dib.data(), dib.size());
  // The limit of 256 also protects the copy into bmiColors below, which has no room for more
  // entries.
  if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || colours > 256)
    return HBITMAP{};
  const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t{h.biHeight}) : uint64_t(h.biHeight);
  const uint64_t pixelsAt = kInfoHeaderBytes + 4ull * colours;
  // Header, table and all rows must fit in the data, because CreateDIBitmap reads the pixels by
  // the header's sizes and is not told the length.
  if (pixelsAt + uint64_t{DibRowBytes(h.biWidth, h.biBitCount)} * rows > dib.size())
    return HBITMAP{};
  std::memcpy(info->bmiColors, dib.data() + kInfoHeaderBytes, 4ull * colours);
  HDC screen = GetDC(kNoWindow);
  HPALETTE old{};
  if (palette != HPALETTE{}) {
    // The palette has to be selected and realized before the bitmap is made, as the colours are
    // matched against it. The old one goes back in before the DC is released.
    old = SelectPalette(screen, palette, false);
    RealizePalette(screen);
  }
  HBITMAP bitmap = CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, dib.data() + pixelsAt,
                                  info.get(), DIB_RGB_COLORS);
  if (old != HPALETTE{}) SelectPalette(screen, old, false);
  ReleaseDC(kNoWindow, screen);
  return bitmap;
}

}  // namespace krpls::app
