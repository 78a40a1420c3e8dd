// The plain text reader: the whole text laid out in open on a page of 2550 x 3300 dots
// (8.5 x 11 inches at 300 dpi), six lines to the inch, in the font TXTSFDEFAULT names.
// A text that never breaks its page gets a page as high as its lines and as wide as
// its widest line and 2.5 % more.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/list.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/page/text_filters.h"
#include "vector/fixed16.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr engine::DeclaredOp kReaderOps[] = {
    {engine::MakeOpWord(GraphicalOp::MoveTo), 0},
    {engine::MakeOpWord(GraphicalOp::SelectFont), 0},
    {engine::MakeOpWord(GraphicalOp::CharSize), 0},
    {engine::MakeOpWord(GraphicalOp::Text), 0},
    {engine::MakeOpWord(GraphicalOp::EndPage), 0},
    {engine::MakeOpWord(GraphicalOp::TextAngle), engine::kTextAngleRightAngles},
    {engine::MakeOpWord(GraphicalOp::LineTo), 0},
    {engine::MakeOpWord(GraphicalOp::PenColorIndex), 0},
    {0, 0},
};

// Paper (index 0) and ink (index 1), the pen the text is drawn with.
uint8_t kPaperAndInk[6] = {255, 255, 255, 0, 0, 0};

constexpr int32_t kPageWidth = 2550;
constexpr int32_t kPageHeight = 3300;
constexpr uint16_t kPitch = 846;
constexpr int16_t kLineHeight = 50;
constexpr int16_t kFirstBaseline = 50;
constexpr int16_t kMargin = 25;
constexpr int32_t kPageBreakHeight = 3200;
constexpr int32_t kBackspaceFloor = 150;
constexpr int16_t kFontId = -1;
constexpr char kFontEntryName[] = "DEFAULT";
constexpr int kTabSpaces = 8;
// A run is written out at this length and goes on in the next item, so that no item
// passes its 16-bit length whatever the line.
constexpr size_t kMaxRunBytes = 4096;

constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kLineFeed = 10;
constexpr int kFormFeed = 12;
constexpr int kReturn = 13;
constexpr int kEndOfText = 26;

struct TextLayout {
  ImageHeader* header = nullptr;
  const vector::FontHeader* font = nullptr;
  int32_t x = 0;
  int32_t y = kFirstBaseline;
  int32_t heightCounter = 2 * kLineHeight;
  int32_t widthCounter = 0;
  int32_t lineWidth = 0;
  bool pageBroken = false;
  int16_t cellWidth = 0;
  int16_t cellHeight = kLineHeight;
  bool breakFlag = true;
  std::string run;
  int32_t runAdvance = 0;
};

bool OptionIs(const ImageHeader* h, const char* key, const char* value) {
  const char* found = h->tags ? core::GetTag(h->tags, key) : nullptr;
  return found && core::StrCmpNoCase(found, value) == 0;
}

int32_t Advance(const TextLayout& t, uint8_t c) {
  return int32_t{vector::GetCharAdvance(c, *t.font)} * t.cellWidth / t.font->designWidth;
}

Result FlushRun(TextLayout& t) {
  if (t.run.empty()) return kOk;
  ImageHeader* h = t.header;
  if (Result r = WritePointItem(h, GraphicalOp::MoveTo, vector::ClampToShort(t.x),
                                vector::ClampToShort(t.y))) {
    return r;
  }
  engine::Payload p;
  if (Result r = WriteBuiltItem(h, GraphicalOp::Text, engine::BuildText(t.run, &p), p)) return r;
  t.x += t.runAdvance;
  t.lineWidth += t.runAdvance;
  t.run.clear();
  t.runAdvance = 0;
  return kOk;
}

Result AddToRun(TextLayout& t, uint8_t c) {
  if (t.run.size() == kMaxRunBytes) {
    if (Result r = FlushRun(t)) return r;
  }
  t.run.push_back(static_cast<char>(c));
  t.runAdvance += Advance(t, c);
  return kOk;
}

// The line ends where the text returns to its left edge.
void EndLine(TextLayout& t) {
  t.x = 0;
  t.widthCounter = std::max(t.widthCounter, t.lineWidth);
  t.lineWidth = 0;
}

Result BreakPage(TextLayout& t) {
  ImageHeader* h = t.header;
  const engine::PageGeometry next{static_cast<uint16_t>(h->width), static_cast<uint16_t>(h->height),
                                  h->originX, h->originY};
  engine::Payload p;
  if (Result r = WriteBuiltItem(h, GraphicalOp::EndPage, engine::BuildEndPage(&next, &p), p)) return r;
  if (Result r = WriteWordItem(h, GraphicalOp::SelectFont, static_cast<uint16_t>(kFontId))) return r;
  if (Result r = WritePointItem(h, GraphicalOp::CharSize, t.cellWidth, t.cellHeight)) return r;
  t.heightCounter = 2 * (kLineHeight + 25);
  t.widthCounter = 0;
  t.lineWidth = 0;
  t.x = 0;
  t.y = kFirstBaseline;
  t.pageBroken = true;
  return kOk;
}

// One control byte that ends a run; true in *ended for the end of the text.
Result Control(TextLayout& t, int byte, bool* ended) {
  switch (byte) {
    case kBackspace:
      t.x -= Advance(t, ' ');
      if (t.x < kBackspaceFloor) t.x = 0;
      return kOk;
    case kLineFeed:
      // A line feed also returns: text files on this system end their lines with LF
      // alone, and after a CR it changes nothing.
      EndLine(t);
      t.y += kLineHeight;
      t.heightCounter += kLineHeight;
      if (t.heightCounter <= kPageBreakHeight) return kOk;
      t.breakFlag = true;
      return BreakPage(t);
    case kReturn:
      EndLine(t);
      return kOk;
    case kEndOfText:
      *ended = true;
      return kOk;
    case kFormFeed:
      return t.breakFlag ? BreakPage(t) : kOk;
    default:
      return kOk;
  }
}

bool EndsRun(int byte) {
  return byte == kBackspace || byte == kLineFeed || byte == kFormFeed || byte == kReturn ||
         byte == kEndOfText;
}

// The runs and line breaks of the whole stream.
Result EmitTextLines(TextLayout& t) {
  ImageHeader* h = t.header;
  t.heightCounter += kLineHeight;
  bool ended = false;
  int byte = 0;
  while (!ended) {
    if (Aborted(h)) return kErrUserAbort;
    for (;;) {
      byte = ReadByte(h->stream);
      if (byte < 0 || EndsRun(byte)) break;
      Result r = kOk;
      if (byte == kTab) {
        for (int i = 0; i < kTabSpaces && r == kOk; ++i) r = AddToRun(t, ' ');
      } else if (byte >= 32 || (t.breakFlag && byte != 0)) {
        // A NUL cannot travel inside a text item.
        r = AddToRun(t, static_cast<uint8_t>(byte));
      }
      if (r) return r;
    }
    if (Result r = FlushRun(t)) return r;
    if (byte < 0) {
      if (byte != kErrEndOfFile) return byte;
      break;
    }
    if (Result r = Control(t, byte, &ended)) return r;
  }
  t.widthCounter = std::max(t.widthCounter, t.lineWidth);
  return kOk;
}

Result SetUpHeader(ImageHeader* h) {
  if (Result r = InstallDeclaredOps(h, kReaderOps)) return r;
  h->width = kPageWidth;
  h->height = kPageHeight;
  h->originX = 0;
  h->originY = 0;
  SetIndexedPalette(h, kPaperAndInk, 1, 0xE0);
  h->blackIndex = 1;
  h->whiteIndex = 0;
  h->pitchX = kPitch;
  h->pitchY = kPitch;
  h->flags |= engine::kHeaderVector | 0x10 | engine::kHeaderYDown;
  std::memcpy(h->tag, "TXT", 4);
  h->fontDictionary = core::ListCreate();
  if (!h->fontDictionary) return kErrInsufficientMemory;
  return engine::AppendFontEntry(h, kFontId, kFontEntryName);
}

Result LayOut(ImageHeader* h, TextLayout& t) {
  t.header = h;
  t.breakFlag = !OptionIs(h, kTextControlCharsOption, "OFF");
  if (OptionIs(h, kTextNoMarginOption, "ON")) {
    t.x = kMargin;
    t.heightCounter = kLineHeight;
    t.widthCounter = kMargin;
  }
  t.cellWidth = static_cast<int16_t>(int32_t{t.font->designWidth} * kLineHeight / t.font->designHeight);
  if (Result r = WriteWordItem(h, GraphicalOp::SelectFont, static_cast<uint16_t>(kFontId))) return r;
  if (Result r = WritePointItem(h, GraphicalOp::CharSize, t.cellWidth, t.cellHeight)) return r;
  if (Result r = WriteWordItem(h, GraphicalOp::TextAngle, 0)) return r;
  if (Result r = WriteWordItem(h, GraphicalOp::PenColorIndex, 1)) return r;
  try {
    if (Result r = EmitTextLines(t)) return r;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  if (!t.pageBroken) {
    // Runs past the 16-bit edge are held there, and so is the page.
    h->height = std::min(t.heightCounter, vector::kCoordMax);
    h->width = std::min(t.widthCounter + (t.widthCounter + 20) / 40, vector::kCoordMax);
  }
  return kOk;
}

}  // namespace

int CompareFontEntry(void* entry, void* id) {
  return static_cast<const engine::FontDictionaryEntry*>(entry)->id == *static_cast<const int16_t*>(id);
}

Result OpenTextReader(ImageHeader* h, ImageHeader*, engine::FilterDriver*) {
  if (!h || !h->stream) return kErrInternal;
  h->done = 0;
  if (Result r = SetUpHeader(h)) return r;
  const char* fontName = h->tags ? core::GetTag(h->tags, kTextFontOption) : nullptr;
  vector::TpfFontFile* fontFile = nullptr;
  vector::FontHeader* font = nullptr;
  if (Result r = vector::LoadFontFile(fontName ? fontName : kFontEntryName, &fontFile, &font)) {
    return r;
  }
  TextLayout layout;
  layout.font = font;
  const Result r = LayOut(h, layout);
  (void)vector::FreeFontRecord(fontFile, font);
  if (r == kOk) h->done = 1;
  return r;
}

Result ReadTextNothing(ImageHeader* h) {
  h->done = 1;
  return kOk;
}

Result CloseTextReader(ImageHeader* h) {
  engine::FreeFontDictionary(h);
  if (h->palette == kPaperAndInk) h->palette = nullptr;
  (void)core::MemFreeAndClear(&h->declaredOps);
  return kOk;
}

engine::FilterDriver textReaderDriver = {OpenTextReader, ReadTextNothing, CloseTextReader, ""};

}  // namespace krpls::formats
