// The plain text writer: every text string of the picture on a line of its own, every
// text screen row by row, and a line naming each font the picture selects (left out
// for pictures of text screens). Lines end with CR LF; everything else is ignored.
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/page/text_filters.h"
#include "raster/raster_stage.h"
#include "vector/fonts/truetype_font.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr uint16_t W(GraphicalOp op) { return engine::MakeOpWord(op); }

// Every operator the writer ignores is declared too, so that it arrives as it is
// instead of being drawn with the operators declared.
constexpr engine::DeclaredOp kWriterOps[] = {
    {W(GraphicalOp::MoveTo), 0},        {W(GraphicalOp::LineTo), 0},
    {W(GraphicalOp::Polygon), 0},       {W(GraphicalOp::Polyline), 0},
    {W(GraphicalOp::Text), 0},          {W(GraphicalOp::TextScreen), 0},
    {W(GraphicalOp::SelectFont), 0},    {W(GraphicalOp::CharSize), 0},
    {W(GraphicalOp::PenColorIndex), 0}, {W(GraphicalOp::FillColorIndex), 0},
    {W(GraphicalOp::LineStyle), 0},     {W(GraphicalOp::FillStyle), 0},
    {W(GraphicalOp::Palette), 0},       {W(GraphicalOp::LineWidth), 0},
    {W(GraphicalOp::Arc), 0},           {W(GraphicalOp::ClipRect), 0},
    {engine::MakeOpWord(engine::kOpCharSizeVariant), 0},
    {W(GraphicalOp::TextAngle), engine::kTextAngleAny},
    {W(GraphicalOp::CharUpAngle), 0},   {W(GraphicalOp::CharOrientation), 0},
    {W(GraphicalOp::LineVisibility), 0}, {W(GraphicalOp::Pie), 0},
    {W(GraphicalOp::Nop), 0},           {0, 0},
};

constexpr uint16_t kPitch = 846;
// Nominal page side: nothing here is placed by coordinates, so the source's own size is not
// carried over.
constexpr int32_t kSide = 10000;
constexpr uint8_t kPaletteFlags = 0xE8;
constexpr char kLineEnd[] = "\r\n";
constexpr char kFontSubstitute[] = "SF";
// Prefix of the second of two chained settings. For a source tagged TXT with font 3 named Courier,
// TXTSFCourier is set to HFont3 and TXTDFHFont3 to Courier, so the face name leads to the alias
// and the alias back to the name.
constexpr char kFontDestination[] = "TXTDFHFont";
constexpr char kFontAlias[] = "HFont";

// A setting open changed, with what it held before.
struct SavedSetting {
  std::string key;
  // Tells a setting that was absent from one that was present but empty; the first is restored
  // with a null value, the second with its empty string.
  bool had = false;
  std::string value;
};

// Reached through the header's filterState from open until close, which undoes the settings and
// frees the palette and the state itself.
struct TextWriterState {
  bool fontLines = true;
  uint8_t* palette = nullptr;  // white, black
  std::vector<SavedSetting> saved;
};

TextWriterState* StateOf(ImageHeader* h) { return static_cast<TextWriterState*>(h->filterState); }

// The old value is copied and recorded before the tag is set, so a set that fails is still undone
// by RestoreSettings. A header without tags has nothing to change and counts as success.
Result ChangeSetting(ImageHeader* dst, TextWriterState* s, const std::string& key, const std::string& value) {
  if (!dst->tags) return kOk;
  const char* old = core::GetTag(dst->tags, key.c_str());
  s->saved.push_back({key, old != nullptr, old ? old : ""});
  return core::SetTag(dst->tags, key.c_str(), value.c_str()) == kOk ? kOk : kErrInsufficientMemory;
}

void RestoreSettings(ImageHeader* dst, TextWriterState* s) {
  if (!dst->tags) return;
  // Backwards, so that a key changed twice gets its first value back.
  for (auto it = s->saved.rbegin(); it != s->saved.rend(); ++it) {
    (void)core::SetTag(dst->tags, it->key.c_str(), it->had ? it->value.c_str() : nullptr);
  }
  // Emptied so that a second call would not put stale values back.
  s->saved.clear();
}

// The source's fonts under their own ids, with settings that lead each face to the
// entry of its id; {-1, "TXT Default Font"} when no entry answers every font.
Result CopyFontDictionary(const ImageHeader* src, ImageHeader* dst, TextWriterState* s) {
  // A list the destination already holds is kept and added to.
  if (!dst->fontDictionary) dst->fontDictionary = core::ListCreate();
  if (!dst->fontDictionary) return kErrInsufficientMemory;
  // The length is bounded by the array, so a tag that fills it without a terminator is read no
  // further.
  const std::string srcTag(src->tag, strnlen(src->tag, sizeof src->tag));
  for (auto* e = static_cast<engine::FontDictionaryEntry*>(core::ListHead(src->fontDictionary)); e;
       e = static_cast<engine::FontDictionaryEntry*>(core::ListNext(e))) {
    if (Result r = engine::AppendFontEntry(dst, e->id, e->name)) return r;
    // Two entries with one id share the alias key, so the later name wins; negative ids keep their
    // sign, as in HFont-1.
    const std::string id = std::to_string(e->id);
    if (Result r = ChangeSetting(dst, s, srcTag + kFontSubstitute + e->name, kFontAlias + id)) return r;
    if (Result r = ChangeSetting(dst, s, kFontDestination + id, e->name)) return r;
  }
  // Must be an int16_t, because CompareFontEntry reads exactly that type through the untyped
  // pointer.
  int16_t any = -1;
  if (core::ListFind(dst->fontDictionary, CompareFontEntry, &any)) return kOk;
  return engine::AppendFontEntry(dst, any, kTextDefaultFontName);
}

Result SetUpDestination(const ImageHeader* src, ImageHeader* dst, TextWriterState* s) {
  if (InstallDeclaredOps(dst, kWriterOps) != kOk) return kErrInsufficientMemory;
  dst->bitsPerPixel = src->bitsPerPixel;
  if (dst->bitsPerPixel >= 1 && dst->bitsPerPixel <= 8) {
    // Three bytes for each of 2^bits colours: 6 bytes at 1 bit, 768 at 8 bits.
    const size_t bytes = size_t{3} << dst->bitsPerPixel;
    s->palette = static_cast<uint8_t*>(core::MemAlloc(bytes));
    if (!s->palette) return kErrOutOfMemory;
    std::memset(s->palette, 0, bytes);
    // Only entry 0 turns white; the rest stay black from the clearing above, which agrees with
    // blackIndex 1 and whiteIndex 0 at each depth.
    std::memset(s->palette, 255, 3);
    SetIndexedPalette(dst, s->palette, dst->bitsPerPixel, dst->paletteFlags | kPaletteFlags);
    dst->blackIndex = 1;
    dst->whiteIndex = 0;
    dst->lastIndex = 1;
  }
  dst->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYDown;
  // Four bytes, so the terminator is copied as well.
  std::memcpy(dst->tag, "TXT", 4);
  dst->width = kSide;
  dst->height = kSide;
  dst->pitchX = kPitch;
  dst->pitchY = kPitch;
  dst->originX = 0;
  dst->originY = 0;
  return kOk;
}

// --- Items ---

class LineOut {
 public:
  explicit LineOut(core::Stream* stream) : stream_(stream) {}
  void Bytes(const void* data, size_t n) {
    // The first short write latches ok_ to false and later calls write nothing, so callers may
    // chain several writes and check once at the end.
    if (ok_ && n) ok_ = stream_->write(stream_, data, n) == n;
  }
  void Text(std::string_view text) { Bytes(text.data(), text.size()); }
  void End() { Text(kLineEnd); }
  [[nodiscard]] bool ok() const { return ok_ && stream_->error == kOk; }

 private:
  core::Stream* stream_;
  bool ok_ = true;
};

// A payload that cannot be read as a screen is skipped without an error. A failed write only ends
// the loop; WriteTextLines turns it into kErrWrite through out.ok().
Result WriteScreen(ImageHeader* dst, LineOut& out, engine::PayloadView payload) {
  engine::TextScreenCells screen;
  if (engine::ReadTextScreen(payload, &screen)) return kOk;
  std::string row;
  for (uint16_t r = 0; r < screen.rows && out.ok(); ++r) {
    if (Aborted(dst)) return kErrUserAbort;
    row.clear();
    // A cell takes two bytes and only the first goes into the row. With 80 columns, row 2 starts
    // at byte 320 and its column 5 is byte 330. Trailing blanks are kept.
    const size_t first = size_t{r} * screen.columns * 2;
    for (size_t c = 0; c < screen.columns; ++c) row.push_back(static_cast<char>(screen.cellBytes[first + 2 * c]));
    out.Text(row);
    out.End();
  }
  return kOk;
}

// Font 3 named Courier gives "----- Font 3: Courier". The id must match an entry exactly: the
// entry -1 does not stand in for a missing one, which gets the "No Corresponding" wording instead.
void WriteFontLine(ImageHeader* dst, LineOut& out, engine::PayloadView payload) {
  int16_t id = 0;
  if (engine::ReadSignedWord(payload, &id)) return;
  const std::string number = std::to_string(id);
  out.Text("----- Font " + number + ": ");
  const auto* e = static_cast<const engine::FontDictionaryEntry*>(
      core::ListFind(dst->fontDictionary, CompareFontEntry, &id));
  if (e) {
    out.Text(std::string_view(e->name, strnlen(e->name, sizeof e->name)));
  } else {
    out.Text("No Corresponding font name for font " + number);
  }
  out.End();
}

// Returns an error only for an abort during a screen; unreadable items are dropped and write
// failures stay in out.
Result WriteItem(ImageHeader* dst, const TextWriterState& s, LineOut& out, uint16_t opWord,
                 engine::PayloadView payload) {
  if (engine::IsOp(opWord, GraphicalOp::TextScreen)) return WriteScreen(dst, out, payload);
  if (engine::IsOp(opWord, GraphicalOp::Text)) {
    std::string_view text;
    if (engine::ReadText(payload, &text)) return kOk;
    out.Text(text);
    out.End();
  } else if (engine::IsOp(opWord, GraphicalOp::SelectFont) && s.fontLines) {
    WriteFontLine(dst, out, payload);
  }
  return kOk;
}

}  // namespace

Result OpenTextWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver*) {
  if (!src || !dst) return kErrInternal;
  if (!dst->stream) return kErrOpenDestination;
  auto* s = NewFilterState<TextWriterState>();
  // Attached before anything else can fail, so that CloseTextWriter finds and frees whatever a
  // failed open leaves behind.
  dst->filterState = s;
  if (!s) return kErrInsufficientMemory;
  if (Result r = SetUpDestination(src, dst, s)) return r;
  // A picture of text screens names no fonts.
  s->fontLines = !engine::HasDeclaredOp(src, engine::MakeOpWord(GraphicalOp::TextScreen));
  // The whole list is copied, installed faces and all.
  if (vector::CompleteScreenFonts(src) != kOk) return kErrInsufficientMemory;
  try {
    return CopyFontDictionary(src, dst, s);
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
}

Result WriteTextLines(ImageHeader* dst) {
  TextWriterState* s = StateOf(dst);
  if (!s) return kErrInternal;
  LineOut out(dst->stream);
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    // An abort does not return at once, because the item already read must still be freed below.
    Result r = Aborted(dst) ? kErrUserAbort : kOk;
    if (r == kOk) {
      const engine::PayloadView payload(static_cast<const uint8_t*>(item), core::OpFileItemLength(item));
      try {
        // Caught inside the loop so that running out of memory cannot skip the freeing of the
        // item, whose bytes the payload views.
        r = WriteItem(dst, *s, out, core::OpFileItemOperator(item), payload);
      } catch (const std::bad_alloc&) {
        r = kErrInsufficientMemory;
      }
    }
    (void)core::OpFileFreeItem(item);
    if (r) return r;
    if (!out.ok()) return kErrWrite;
  }
  // The items could not all be read: the cut file must not pass for the picture.
  if (const Result r = core::OpFileGetError(dst->opFile)) {
    const Result mapped = raster::MapDiskFullCode(r);
    return mapped == kErrTempDiskSpace ? mapped : kErrWrite;
  }
  // Also catches a stream that was already in error when there were no items to write.
  return out.ok() ? kOk : kErrWrite;
}

Result CloseTextWriter(ImageHeader* dst) {
  if (TextWriterState* s = StateOf(dst)) {
    // Must come before the state is freed, since the saved values live in it; likewise the header
    // lets go of the palette before its block is freed.
    RestoreSettings(dst, s);
    DetachFromState(dst, s->palette, nullptr);
    FreeBlock(s->palette);
    FreeFilterState(s);
    dst->filterState = nullptr;
  }
  // Outside the test above, so these are released even when the state could not be allocated.
  engine::FreeFontDictionary(dst);
  (void)core::MemFreeAndClear(&dst->declaredOps);
  return kOk;
}

engine::FilterDriver textWriterDriver = {OpenTextWriter, WriteTextLines, CloseTextWriter, ""};

}  // namespace krpls::formats
