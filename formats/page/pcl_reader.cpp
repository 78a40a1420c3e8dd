// PCL reader: a LaserJet printer stream (PCL 4 with a few PCL 5 commands) becomes the
// pages of a vector picture of 2550 x 3300 dots: text as positioned strings in the font
// the stream selects or downloads, cursor moves, underlines, raster graphics, filled
// rectangles, page breaks and macros. The whole file is
// interpreted in open. This file holds the page model, the input layer, the byte loop,
// text placement and page breaks; the escape sequences are in pcl_escapes.cpp.
#include "formats/page/pcl_reader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/files.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "formats/filter_helpers.h"
#include "formats/page/pcl_reader_state.h"
#include "vector/fixed16.h"
#include "vector/fonts/font_paths.h"
#include "vector/fonts/pcl_fonts.h"

namespace krpls::formats {

using engine::GraphicalOp;
using engine::ImageHeader;
using namespace pcl;

namespace {

// Item numbers that LoadResources asks for in the header's resource file; if either item fails to
// load, open ends with kErrResourceNotInFile.
constexpr int16_t kPaletteItem = 3;
constexpr int16_t kDeclaredOpsItem = 12;
// Two colours of three bytes each, the least a palette item must hold before LoadResources reads
// bytes 0 to 5.
constexpr size_t kPaletteBytes = 6;
constexpr char kSoftFontDirectoryFile[] = "SOFTFNT.ORG";
constexpr char kOptionTopMargin[] = "PCLTOPMARGIN";
constexpr char kOptionBottomMargin[] = "PCLBOTMARGIN";
constexpr char kOptionLeftMargin[] = "PCLLEFTMARGIN";
constexpr char kOptionRightMargin[] = "PCLRIGHTMARGIN";
constexpr char kOptionPaperSize[] = "PCLPAPERSIZE";
constexpr char kOptionClip[] = "PCLCLIP";
constexpr char kOptionDefaultFont[] = "PCLSFDEFAULT";
constexpr char kOptionMinMax[] = "PCLMINMAX";
constexpr char kOptionFontFilePrefix[] = "PCLSF";
constexpr char kDefaultFontBase[] = "DEFAULT";
// In selectedFontId this means that no soft font is chosen by ID. UsingSoftFont and
// StartNewPclPage test for it.
constexpr int16_t kNoFontId = -1;
constexpr size_t kRunGrowth = 256;

// InterpretPcl handles BS, HT, LF, FF, SO, SI and ESC itself. CR, NUL, SUB and the space have no
// case there, so they reach EndRunWith through PclText.
constexpr uint8_t kBs = 8, kHt = 9, kLf = 10, kFf = 12, kCr = 13, kSo = 14, kSi = 15, kSub = 26,
                  kEsc = 27, kNul = 0, kSpace = 32;

// Valid only while OpenPclReader is running the conversion. After that filterState points to a
// PclCloseRecord and this cast would be wrong.
PclReaderState* State(ImageHeader* header) {
  return static_cast<PclReaderState*>(header->filterState);
}

// A null font counts as not bitmap, so callers may ask while no font is loaded.
bool IsBitmapFont(const vector::FontHeader* font) {
  return font && (font->flags & vector::kFontHasPageSize) != 0;
}

// 12 x trunc(scale x value) for a set real option; fallback when it is unset (0.0).
int32_t MarginOption(const ImageHeader* h, const char* key, double base, double scale,
                     int32_t fallback) {
  // An option set to 0 can't be told from an unset one and also gets the fallback. For a top
  // margin of 0.5 with base 0 and scale 300, the result is 12 x 150 = 1800 units.
  const double value = core::GetTagDouble(h->tags, key);
  if (value == 0.0) return fallback;
  return Saturate32(int64_t{kUnitsPerDot} * TruncateReal(base + scale * value));
}

// The comparison is exact and case-sensitive; an unset option matches nothing.
bool OptionIs(const ImageHeader* h, const char* key, const char* value) {
  const char* text = core::GetTag(h->tags, key);
  return text && std::strcmp(text, value) == 0;
}

// --- Text runs ---

struct TextRun {
  // Owned by the run and freed by its destructor, so the run is handed on by pointer and must not
  // be copied.
  char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  int64_t advance = 0;  // font units
  ~TextRun() { FreeBlock(bytes); }

  bool Append(char c) {
    // Growing while one byte is still spare leaves room for the NUL that WriteRun stores at
    // bytes[size]. With a capacity of 256, the block grows when size is 255.
    if (size + 1 >= capacity) {
      auto* grown = static_cast<char*>(core::MemAlloc(capacity + kRunGrowth));
      // The old block is still in place here, so a failed growth loses no characters and the
      // destructor frees it as usual.
      if (!grown) return false;
      if (bytes) std::memcpy(grown, bytes, size);
      FreeBlock(bytes);
      bytes = grown;
      capacity += kRunGrowth;
    }
    bytes[size++] = c;
    return true;
  }
};

bool UsingSoftFont(const PclReaderState* s) {
  return s->selectedFontId != kNoFontId || s->Has(kSoftFontActive);
}

// The run's width in units: cell width x advance / the font's cell width.
int32_t RunWidth(const PclReaderState* s, int64_t advance) {
  // A missing font or a design width of zero or less divides by 1 instead. Multiplying first keeps
  // the fraction: a cell of 360 units, an advance of 1500 and a font width of 1000 give 540 units,
  // or 45 dots.
  const int64_t fontWidth = s->font && s->font->designWidth > 0 ? s->font->designWidth : 1;
  return Saturate32(int64_t{s->cellWidth} * advance / fontWidth);
}

// Landscape text runs towards smaller Y, so a positive distance is subtracted there and added to X
// in portrait. The cursor saturates at the 32-bit limits instead of wrapping.
void MoveAlongLine(PclReaderState* s, int64_t distance) {
  if (s->Landscape()) {
    s->cursorY = Saturate32(int64_t{s->cursorY} - distance);
  } else {
    s->cursorX = Saturate32(int64_t{s->cursorX} + distance);
  }
}

// The underline from one cursor position to another, 3 dots below the line.
Result WriteUnderline(PclReaderState* s, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY) {
  // Below the line means larger X in landscape, the direction in which PclLineFeed moves, and
  // larger Y in portrait.
  const int32_t dx = s->Landscape() ? kUnderlineOffset : 0;
  const int32_t dy = s->Landscape() ? 0 : kUnderlineOffset;
  Result r = WritePclPoint(s, GraphicalOp::MoveTo, Saturate32(int64_t{fromX} + dx),
                           Saturate32(int64_t{fromY} + dy));
  if (r == kOk) {
    r = WritePclPoint(s, GraphicalOp::LineTo, Saturate32(int64_t{toX} + dx),
                      Saturate32(int64_t{toY} + dy));
  }
  return r;
}

// Moves along the line by distance, continuing the underline across it.
Result AdvanceUnderlined(PclReaderState* s, int32_t distance) {
  const int32_t fromX = s->cursorX, fromY = s->cursorY;
  // Remembered so that a backspace that follows takes back exactly this move.
  s->backspaceStep = distance;
  MoveAlongLine(s, distance);
  if (!s->Has(kUnderline)) return kOk;
  return WriteUnderline(s, fromX, fromY, s->cursorX, s->cursorY);
}

// Writes the collected characters as one text item at the cursor, moves the cursor past them and
// empties the run, keeping its buffer for reuse. An empty run writes nothing and leaves
// backspaceStep alone.
Result WriteRun(PclReaderState* s, TextRun* run) {
  if (run->size == 0) return kOk;
  Result r = WritePclMoveToCursor(s);
  if (r != kOk) return r;
  // Beyond the clip limit only the text item is dropped. The cursor still moves, so whatever
  // follows keeps its position.
  if (!PclBelowClipLimit(s)) {
    // The item carries its terminating NUL, hence size + 1. Append has kept the byte for it.
    run->bytes[run->size] = '\0';
    r = WritePclOp(s, GraphicalOp::Text, run->bytes, run->size + 1);
    if (r != kOk) return r;
  }
  const int32_t width = RunWidth(s, run->advance);
  const int32_t fromX = s->cursorX, fromY = s->cursorY;
  s->backspaceStep = width;
  MoveAlongLine(s, width);
  if (s->Has(kUnderline)) {
    // The line is drawn kUnderlineOffset past the end of the run in the writing direction, which
    // in landscape is towards smaller Y.
    const int32_t toX = s->Landscape() ? s->cursorX : Saturate32(int64_t{s->cursorX} + kUnderlineOffset);
    const int32_t toY = s->Landscape() ? Saturate32(int64_t{s->cursorY} - kUnderlineOffset) : s->cursorY;
    r = WriteUnderline(s, fromX, fromY, toX, toY);
  }
  run->size = 0;
  run->advance = 0;
  return r;
}

// Only asks for a page break. TakeCharacter carries it out when the next character arrives, so
// line feeds at the end of a stream don't open an empty page. A textLength of 0 turns the check
// off, and so does a selected soft font.
void CheckPclPageFull(PclReaderState* s) {
  if (s->textLength == 0 || s->lineCounter < s->textLength) return;
  if (s->cache.flags & vector::kSoftFontSelected) return;
  s->Set(kPageBreakPending);
  s->lineCounter = 0;
}

// Falls back to the font file named in fontName. ReloadPclFont sets kFontLoadFailed when it fails,
// so the flag is cleared after the call; otherwise each further character would try the load
// again.
Result KeepTheFontItHad(PclReaderState* s) {
  (void)ReloadPclFont(s, s->fontName.c_str());
  s->Clear(kFontLoadFailed);
  return kOk;
}

// The font named in the current record loaded again before its glyphs are used.
Result RefreshFailedFont(PclReaderState* s) {
  // A font chosen by ID but not yet loaded becomes the current one first, because the file name
  // below comes from currentFont.
  if (s->selectedFontId != kNoFontId && s->selectedFontId != s->fontId) {
    vector::SoftFontRecord record{};
    if (!FindPclFontById(s, s->selectedFontId, &record)) {
      // An id the stream never downloaded, as a printer ignores it.
      s->selectedFontId = s->fontId;
      return KeepTheFontItHad(s);
    }
    s->fontId = s->selectedFontId;
    s->currentFont = record;
  }
  Result r = ReloadPclFont(s, PclRecordFileName(s->currentFont).c_str());
  if (r != kOk) return r;
  // A font downloaded without characters: the text keeps the font it had.
  if (!s->font) return KeepTheFontItHad(s);
  r = UpdatePclCharCell(s);
  if (r == kOk) s->Clear(kFontLoadFailed);
  return r;
}

// Advance of a space or a character under a soft font, from its record.
int32_t SoftFontAdvance(const PclReaderState* s, int code, int64_t runAdvance) {
  // Spacing 1 takes the character's own width in dots from the record: an entry of 25 moves 300
  // units. The mask keeps the index within 0 to 255.
  if (s->currentFont.spacing == 1) return kUnitsPerDot * s->currentFont.charBytes[code & 0xFF];
  // Otherwise the step is the record's cell width less the advance the run before it already had.
  // A cell of 30 after an empty run gives 360 units.
  return Saturate32(kUnitsPerDot * (int64_t{s->currentFont.cellWidth} - runAdvance));
}

// Handles the byte that stopped a run. With again left false PclText returns and InterpretPcl
// reads the next byte; with again true PclText goes on collecting text itself.
Result EndRunWith(PclReaderState* s, int c, int64_t runAdvance, bool* again) {
  *again = false;
  switch (c) {
    case kLf:
    case kFf:
    case kSo:
    case kSi:
    case kHt:
    case kBs:
    case kEsc:
      // These bytes have their own cases in InterpretPcl, so the byte goes back to the input to be
      // read again there.
      UngetPclByte(s);
      return kOk;
    case kSub:
      return kOk;
    case kNul:
      *again = true;
      return kOk;
    case kCr:
      // A backspace right after the return must not move the cursor out past the start of the
      // line.
      s->backspaceStep = 0;
      if (s->Landscape()) {
        // Landscape lines start at the largest Y, since text runs towards smaller Y.
        s->cursorY = s->bottomLimit;
      } else {
        s->cursorX = s->leftMargin;
      }
      *again = true;
      // Values 1 and 3 add a line feed to a carriage return; PclLineFeed adds the return to a line
      // feed for values of 2 and up. Value 3 therefore does both, and value 0 neither.
      if (s->lineTermination == 1 || s->lineTermination == 3) return PclLineFeed(s, true);
      return kOk;
    case kSpace:
      // A space that ends a run isn't printed as a character: the cursor moves by the record's
      // width under a soft font and by the HMI otherwise.
      if (UsingSoftFont(s)) return AdvanceUnderlined(s, SoftFontAdvance(s, c, runAdvance));
      return AdvanceUnderlined(s, s->hmi);
    default:
      return kOk;
  }
}

bool EndsRun(const PclReaderState* s, int c) {
  switch (c) {
    case kLf:
    case kFf:
    case kCr:
    case kNul:
    case kBs:
    case kHt:
    case kSo:
    case kSi:
    case kSub:
    case kEsc:
      return true;
    case kSpace:
      // Under an outline font with no soft font in use, the space is an ordinary character of the
      // run, so several words can share one text item.
      return UsingSoftFont(s) || IsBitmapFont(s->font);
    default:
      return false;
  }
}

// Brings the font up to date before a run: glyphs still being downloaded are flushed, and a
// pending font choice is made now that text needs it. A font selected by ID takes precedence over
// the best-match search.
Result PrepareRunFont(PclReaderState* s) {
  // No load has failed here. The flag makes TakeCharacter reload the font, because characters are
  // being added to the very file the text is about to use.
  if (s->Has(kGlyphFileOpen) && s->currentFont.fontId == s->fontId) s->Set(kFontLoadFailed);
  if (Result r = FlushPclGlyphRun(s); r != kOk) return r;
  if (s->Has(kFontById)) return UpdatePclCharCell(s);
  if (s->Has(kReselectPending)) {
    const Result r = SelectBestPclFont(s);
    if (r != kOk) return r;
    return UpdatePclCharCell(s);
  }
  return kOk;
}

// One character taken into the run.
Result TakeCharacter(PclReaderState* s, TextRun* run, int c) {
  Result r = kOk;
  // The break comes first so that the glyph mark, the kTextOnPage flag and the character itself
  // belong to the new page.
  if (s->Has(kPageBreakPending) && (r = StartNewPclPage(s)) != kOk) return r;
  const bool soft = UsingSoftFont(s);
  if (soft && !vector::IsResidentFontId(s->selectedFontId) && IsBitmapFont(s->font)) {
    if ((r = vector::MarkSoftFontGlyph(&s->cache, &s->currentFont, static_cast<int16_t>(c))) != kOk) {
      return r;
    }
  }
  s->Set(kTextOnPage);
  // The reload may replace or drop s->font, so it has to come before the font is tested and
  // measured below.
  if (s->Has(kFontLoadFailed) && (r = RefreshFailedFont(s)) != kOk) return r;
  const bool proportionalBitmap = soft && IsBitmapFont(s->font) && s->currentFont.spacing == 1;
  // Zero for a proportional bitmap soft font, whose width PclText adds from the record afterwards,
  // and zero when no font is loaded.
  const int64_t advance =
      proportionalBitmap || !s->font ? 0 : vector::GetCharAdvance(static_cast<uint16_t>(c), *s->font);
  // After one counted backspace under a proportional soft font, the glyph's offset in dots shifts
  // the cursor further back along the line: smaller X in portrait, larger Y in landscape.
  if (s->overstrikeCounter == 1) {
    const int32_t offset = kUnitsPerDot * ReadPclGlyphOffset(s, c);
    if (s->Landscape()) {
      s->cursorY = Saturate32(int64_t{s->cursorY} + offset);
    } else {
      s->cursorX = Saturate32(int64_t{s->cursorX} - offset);
    }
    s->overstrikeCounter = 0;
  }
  // Wraps in portrait only, and only when the run already holds characters. With rightMargin
  // 30000, cursorX 29000 and a run 1200 wide including the new character, 30200 is past the margin
  // and the run is written first.
  if (s->Has(kWrap) && !s->Landscape() && run->size > 0 &&
      int64_t{s->cursorX} + RunWidth(s, run->advance + advance) > s->rightMargin) {
    // The character that passes the right margin starts the next line.
    if ((r = WriteRun(s, run)) != kOk) return r;
    // WriteRun has just moved the cursor to the end of the old line, so the new line's position
    // must be set after it.
    s->cursorX = s->leftMargin;
    s->cursorY = Saturate32(int64_t{s->cursorY} + s->vmi);
    // A wrapped line counts towards the text length just as a line feed does.
    ++s->lineCounter;
  }
  // A run longer than one item holds goes out in pieces.
  if (run->size + 1 >= engine::kMaxPayloadBytes && (r = WriteRun(s, run)) != kOk) return r;
  run->advance += advance;
  if (!run->Append(static_cast<char>(c))) return kErrInsufficientMemory;
  return kOk;
}

// Prints the run of characters that starts at the current byte.
Result PclText(PclReaderState* s) {
  Result r = PrepareRunFont(s);
  if (r != kOk) return r;
  TextRun run;
  for (;;) {
    CheckPclPageFull(s);
    // Asked anew on each pass, because a carriage return or NUL lets the loop go on within the
    // same call.
    const bool single = UsingSoftFont(s);
    int c = kPclEnd;
    int taken = -1;
    for (;;) {
      c = PclReadByte(s);
      if (c == kPclEnd || EndsRun(s, c)) break;
      if ((r = TakeCharacter(s, &run, c)) != kOk) return r;
      if (single) {
        taken = c;
        // No stopping byte was read in this case, so the negative value makes the function return
        // before EndRunWith.
        c = -1;
        break;
      }
    }
    // Saved because WriteRun resets the run's advance to zero.
    const int64_t runAdvance = run.advance;
    if ((r = WriteRun(s, &run)) != kOk) return r;
    // A proportional soft font's run has no advance of its own: the character moves the
    // cursor by its width in the record, as a space does.
    if (taken >= 0 && s->currentFont.spacing == 1) {
      return AdvanceUnderlined(s, SoftFontAdvance(s, taken, runAdvance));
    }
    // Also covers the end of input; InterpretPcl meets the end again on its next read and finishes
    // there.
    if (c < 0) return kOk;
    bool again = false;
    if ((r = EndRunWith(s, c, runAdvance, &again)) != kOk || !again) return r;
    if (Aborted(s->header)) return kErrUserAbort;
  }
}

// SO and SI: the secondary or primary font chosen by its ID.
Result SelectFontById(PclReaderState* s, int16_t id) {
  if (s->currentFont.fontId == id) return kOk;
  // Kept so that an unknown ID can restore these two selection flags. The other flags aren't
  // rolled back, since the flush in between may have changed them for good reason.
  const uint32_t saved = s->flags;
  s->Clear(kReselectPending);
  s->Set(kFontById);
  (void)FlushPclGlyphRun(s);
  vector::SoftFontRecord record{};
  if (!FindPclFontById(s, id, &record)) {
    s->flags = (s->flags & ~(kReselectPending | kFontById)) | (saved & (kReselectPending | kFontById));
    s->selectedFontId = s->currentFont.fontId;
    return kOk;
  }
  s->currentFont = record;
  s->selectedFontId = s->fontId = record.fontId;
  (void)SelectPclSoftFont(s, s->selectedFontId);
  const Result r = ReloadPclFont(s, PclRecordFileName(record).c_str());
  // The character cell is updated only when there is a font to take it from.
  if (r != kOk || !s->font) return r;
  return UpdatePclCharCell(s);
}

// The overlay draws on the page that ends: from where the page left the cursor but
// without its underline (a move under underline would draw a line to the form), and
// leaves the cursor where it was.
Result RunPclOverlay(PclReaderState* s) {
  const int32_t x = s->cursorX, y = s->cursorY;
  const bool underline = s->Has(kUnderline);
  s->Clear(kUnderline);
  const Result r = RunPclMacro(s);
  s->cursorX = x;
  s->cursorY = y;
  if (underline) s->Set(kUnderline);
  return r;
}

// Runs once, for the outermost interpretation. Each step is carried out even if an earlier one
// failed, and the first error is the one returned. The overlay and the glyph flush come before the
// cache is closed because both may still need its fonts.
Result AtEndOfStream(PclReaderState* s) {
  Result r = kOk;
  if (s->Has(kOverlayArmed)) r = RunPclOverlay(s);
  s->header->done = 1;
  if (const Result flushed = FlushPclGlyphRun(s); r == kOk) r = flushed;
  if (s->cacheOpen) {
    const Result closed = vector::CloseSoftFontCache(&s->cache);
    // Cleared even if closing failed, so FreePclState doesn't close the cache a second time.
    s->cacheOpen = false;
    if (r == kOk) r = closed;
  }
  s->pushDepth = 0;
  return r;
}

// --- Open ---

Result CheckSoftFontDirectory() {
  const std::string path = vector::FontProgramDirectory() + kSoftFontDirectoryFile;
  if (core::CheckFileAccess(path.c_str(), 0) != kOk) return kErrSoftFontOrgMissing;
  return kOk;
}

Result LoadResources(ImageHeader* h) {
  void* ops = nullptr;
  if (!h->resourceFile || core::LoadResourceItem(h->resourceFile, kDeclaredOpsItem, 0, &ops) != kOk) {
    return kErrResourceNotInFile;
  }
  // Each resource is stored in the header as soon as it is loaded, so ClosePclReader can free it
  // even when a later step fails.
  h->declaredOps = static_cast<engine::DeclaredOp*>(ops);
  void* palette = nullptr;
  size_t size = 0;
  if (core::LoadResourceItem(h->resourceFile, kPaletteItem, 0, &palette) != kOk) {
    return kErrResourceNotInFile;
  }
  h->palette = static_cast<uint8_t*>(palette);
  size = static_cast<size_t>(core::GetIndexedItemSize(h->resourceFile, kPaletteItem));
  if (size < kPaletteBytes) return kErrResourceNotInFile;
  const engine::Rgb colours[2] = {{h->palette[0], h->palette[1], h->palette[2]},
                                  {h->palette[3], h->palette[4], h->palette[5]}};
  engine::Payload payload;
  const Result r = engine::BuildPalette(colours, &payload);
  if (r != kOk) return r;
  return WriteOpItem(h, GraphicalOp::Palette, payload.data(), payload.size());
}

// Needs the palette that LoadResources stores in the header. The four bytes copied to the tag
// include its NUL.
void SetPageFields(ImageHeader* h) {
  h->width = kPageWidthDots;
  h->height = kPageHeightDots;
  h->flags |= engine::kHeaderVector | engine::kHeaderPlanarBands | engine::kHeaderYDown |
              engine::kHeaderVectorWithBands | engine::kHeaderPitchValid;
  h->flags &= static_cast<uint16_t>(~(engine::kHeaderYUp | engine::kHeaderPackedBands));
  std::memcpy(h->tag, "PCL", 4);
  h->pitchX = h->pitchY = kPclPitch;
  SetIndexedPalette(h, h->palette, 1, 0xE0);
  h->blackIndex = 1;
  h->whiteIndex = 0;
}

// The default font and what follows from it: cell, HMI, op 15 and the dictionary.
Result LoadDefaultFont(PclReaderState* s) {
  ImageHeader* h = s->header;
  const char* option = core::GetTag(h->tags, kOptionDefaultFont);
  std::string name = option && *option ? option : kDefaultFontBase;
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  Result r = vector::LoadFontFile(name.c_str(), &s->fontFile, &s->font);
  if (r != kOk) {
    // A default font that can't be loaded costs only a notice; kDefaultFontName is tried next, and
    // its failure ends the open.
    if (h->status) (void)engine::AddConversionNotice(h->status, kWarnPclNoDefaultFont, 1);
    name = vector::kDefaultFontName;
    if ((r = vector::LoadFontFile(name.c_str(), &s->fontFile, &s->font)) != kOk) return r;
  }
  // Measures whatever font is loaded at the moment of the call, which matters because the font can
  // be swapped below. A space of 500 in a design width of 1000 gives 180 units, or 15 dots.
  const auto spaceCell = [s] {
    return Saturate32(360 * int64_t{vector::GetCharAdvance(kSpace, *s->font)} / s->font->designWidth);
  };
  if (IsBitmapFont(s->font)) {
    s->cellWidth = kUnitsPerDot * s->font->designWidth;
    s->vmi = kUnitsPerDot * s->font->designHeight;
    s->fontHeightDots = s->font->designHeight;
    vector::SoftFontRecord record{};
    if (vector::FindSoftFontByFile(&s->cache, name.c_str(), &record)) {
      s->currentFont = record;
      s->selectedFontId = s->fontId = record.fontId;
      s->fontName = PclRecordFileName(record);
    } else {
      // A bitmap font without a record in the cache can't be selected as a soft font, so
      // kDefaultFontName takes its place and PrepareRunFont searches for the best match at the
      // first text.
      ReleasePclFont(s);
      if ((r = vector::LoadFontFile(vector::kDefaultFontName, &s->fontFile, &s->font)) != kOk) return r;
      s->Set(kReselectPending);
      s->selectedFontId = kNoFontId;
      s->cellWidth = spaceCell();
      s->fontName = kDefaultFontBase;
    }
    if (s->selectedFontId != kNoFontId) (void)SelectPclSoftFont(s, s->selectedFontId);
  } else {
    s->cellWidth = spaceCell();
    vector::StripPathToBaseName(name);
    s->fontName = name;
    r = WritePclWord(s, GraphicalOp::SelectFont, static_cast<uint16_t>(s->selectedFontId));
    if (r != kOk) return r;
    if (!h->fontDictionary && !(h->fontDictionary = core::ListCreate())) return kErrInsufficientMemory;
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    if (!entry) return kErrInsufficientMemory;
    *entry = {};
    entry->id = s->selectedFontId;
    std::strncpy(entry->name, name.c_str(), engine::kFontNameMaxChars);
    if (core::ListAppend(h->fontDictionary, entry) != kOk) {
      (void)core::ListFreeNode(entry);
      return kErrInsufficientMemory;
    }
    if (h->tags) {
      r = core::SetTag(h->tags, (std::string(kOptionFontFilePrefix) + name).c_str(), name.c_str());
      if (r != kOk) return r;
    }
    // The default stroke font stands for the printer's resident default font, so the
    // text length breaks its pages as it would the resident font's.
  }
  // Tested again rather than joined to the branch above, because an unlisted bitmap font may have
  // been replaced there.
  if (IsBitmapFont(s->font)) {
    // A pitch of 120 in the record gives an HMI of 360 units, or 30 dots. An HMI set explicitly is
    // left alone.
    if (s->currentFont.pitch != 0 && !s->Has(kHmiExplicit)) s->hmi = 3 * s->currentFont.pitch;
  } else {
    s->hmi = spaceCell();
  }
  if (s->hmi == 0) s->hmi = s->cellWidth;
  s->backspaceStep = s->hmi;
  return kOk;
}

// Must run after LoadDefaultFont, since the character size written last comes from its cell width,
// and before any drawing item.
Result WriteInitialAttributes(PclReaderState* s) {
  Result r = kOk;
  const struct {
    GraphicalOp op;
    uint16_t value;
  } words[] = {{GraphicalOp::FillStyle, 0},        {GraphicalOp::PenColorIndex, 1},
               {GraphicalOp::LineVisibility, 255}, {GraphicalOp::FillColorIndex, 1},
               {GraphicalOp::BackgroundColorIndex, 0}, {GraphicalOp::BackgroundMode, 255}};
  for (const auto& word : words) {
    if ((r = WritePclWord(s, word.op, word.value)) != kOk) return r;
  }
  engine::Payload payload;
  if ((r = engine::BuildIndexTransparency({0, 255}, &payload)) != kOk) return r;
  if ((r = WritePclOp(s, GraphicalOp::IndexTransparency, payload.data(), payload.size())) != kOk) {
    return r;
  }
  return WritePclCharSize(s);
}

// With PCLMINMAX the picture is the drawn area: its origin the minimum, its size the
// distance to the maximum.
void ApplyMinMax(PclReaderState* s) {
  ImageHeader* h = s->header;
  h->originX = h->originY = 0;
  // Applies only to a picture with no ended page and no text: WriteRun doesn't add its characters
  // to the recorded extents, so they couldn't bound a page with text on it.
  if (!OptionIs(h, kOptionMinMax, "ON") || s->Has(kPageEndedWithContent) || s->Has(kTextOnPage)) {
    return;
  }
  if (s->maximumX < s->minimumX || s->maximumY < s->minimumY) return;
  const int32_t left = ToDots(s->minimumX), top = ToDots(s->minimumY);
  const int32_t right = ToDots(s->maximumX), bottom = ToDots(s->maximumY);
  h->originX = static_cast<int16_t>(left);
  h->originY = static_cast<int16_t>(top);
  // At least one dot, so a single vertical line still has a width. Extents of 1200 to 3600 units
  // give origin 100 and width 200.
  h->width = std::max<int32_t>(1, right - left);
  h->height = std::max<int32_t>(1, bottom - top);
}

// The order matters: margins before the cursor, resources before the page fields that use the
// palette, and the cache before the default font that is looked up in it. Any error returns at
// once, and OpenPclReader cleans up.
Result OpenPcl(PclReaderState* s) {
  ImageHeader* h = s->header;
  Result r = CheckSoftFontDirectory();
  if (r != kOk) return r;
  if ((r = LoadResources(h)) != kOk) return r;
  ReadPclMarginOptions(s);
  // Clipping is on for any value of the option other than OFF, and off when the option is unset.
  if (!OptionIs(h, kOptionClip, "OFF") && core::GetTag(h->tags, kOptionClip)) s->Set(kClip);
  s->cursorX = s->leftMargin;
  s->cursorY = s->topMargin;
  SetDefaultPclFontRequest(s, 1);
  SetDefaultPclFontRequest(s, 2);
  if ((r = vector::OpenSoftFontCache(h, &s->cache)) != kOk) return r;
  s->cacheOpen = true;
  SetPageFields(h);
  if (!h->fontDictionary && !(h->fontDictionary = core::ListCreate())) return kErrInsufficientMemory;
  if ((r = LoadDefaultFont(s)) != kOk) return r;
  if ((r = WriteInitialAttributes(s)) != kOk) return r;
  if ((r = PclReadJobStart(s)) != kOk) return r;
  if ((r = InterpretPcl(h)) != kOk) return r;
  ApplyMinMax(s);
  return kOk;
}

// Works on a state that open left at any stage. The cache is closed here only when AtEndOfStream
// didn't get to it, as after an error.
void FreePclState(ImageHeader* h) {
  PclReaderState* s = State(h);
  if (!s) return;
  ReleasePclFont(s);
  EndPclMacroInput(s);
  ClosePclDownloadFile(s);
  if (s->macros) (void)core::CloseIndexedFileAndStream(s->macros);
  if (s->cacheOpen) (void)vector::CloseSoftFontCache(&s->cache);
  h->filterState = nullptr;
  FreeFilterState(s);
}

}  // namespace

namespace pcl {

int32_t Saturate32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Converting an out-of-range double or a NaN to an integer is undefined in C++, so the range is
// settled first. NaN becomes 0 and the fraction is cut off.
int32_t TruncateReal(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int16_t ToDots(int32_t units) {
  // Adding 11 before dividing by 12 rounds a positive value up to the next full dot: 12 units give
  // 1 dot and 13 give 2. The result is held to the 16-bit range of the output items.
  return vector::ClampToShort((int64_t{units} + 11) / kUnitsPerDot);
}

// --- Input layer ---

int PclReadByte(PclReaderState* s) {
  // Keeps reporting the end after a called macro is exhausted, so its interpretation can't run on
  // into the bytes of the stream.
  if (s->calledMacroEnded) return kPclEnd;
  if (s->macroInput.text) {
    PclMacroInput& in = s->macroInput;
    if (in.position < in.size) return in.text[in.position++];
    // Outside a macro call the same read carries on with the stream, so the caller sees no gap
    // between the two.
    EndPclMacroInput(s);
    // A called macro's interpretation ends with its text.
    if (s->macroCallDepth > 0) {
      s->calledMacroEnded = true;
      return kPclEnd;
    }
  }
  core::Stream* stream = s->header->stream;
  if (!stream) return kPclEnd;
  if (stream->position < stream->windowEnd) {  // the window's fast path
    ++stream->position;
    return *stream->cursor++;
  }
  const int byte = stream->getByte(stream);
  return byte >= 0 ? byte : kPclEnd;
}

void UngetPclByte(PclReaderState* s) {
  // The macro text stays open until a read beyond its last byte, so even that last byte can be put
  // back.
  if (s->macroInput.text) {
    if (s->macroInput.position > 0) --s->macroInput.position;
    return;
  }
  core::Stream* stream = s->header->stream;
  if (stream && stream->position > 0) (void)stream->seek(stream, -1, core::kSeekCurrent);
}

// Returns fewer than n bytes when the input ends early, so callers must check the count.
size_t ReadPclBytes(PclReaderState* s, uint8_t* buffer, size_t n) {
  size_t count = 0;
  while (count < n) {
    const int byte = PclReadByte(s);
    if (byte < 0) break;
    buffer[count++] = static_cast<uint8_t>(byte);
  }
  return count;
}

int64_t SeekPclInput(PclReaderState* s, int64_t offset, int whence) {
  if (s->macroInput.text) {
    PclMacroInput& in = s->macroInput;
    int64_t target = whence == core::kSeekStart ? offset
                     : whence == core::kSeekEnd ? static_cast<int64_t>(in.size) + offset
                                                : static_cast<int64_t>(in.position) + offset;
    // Inside a macro the target is held between 0 and the text's size, so a seek never leaves the
    // macro: from 90 in 100 bytes, a step of 20 stops at 100. A failed seek in the stream gives -1
    // instead.
    if (target < 0) target = 0;
    in.position = std::min(static_cast<size_t>(target), in.size);
    return static_cast<int64_t>(in.position);
  }
  core::Stream* stream = s->header->stream;
  if (!stream) return -1;
  if (stream->seek(stream, offset, whence) != kOk) return -1;
  return TellPclInput(s);
}

void SkipPclBytes(PclReaderState* s, int64_t n) {
  if (n > 0) (void)SeekPclInput(s, n, core::kSeekCurrent);
}

int64_t TellPclInput(PclReaderState* s) {
  // An offset within the macro text, or else one from the stream's base. A position taken from one
  // source means nothing in the other.
  if (s->macroInput.text) return static_cast<int64_t>(s->macroInput.position);
  core::Stream* stream = s->header->stream;
  return stream ? stream->position - stream->baseOffset : -1;
}

bool StartPclMacroInput(PclReaderState* s, int16_t id) {
  EndPclMacroInput(s);
  // A macro that doesn't exist or is empty counts as success and leaves the input where it was.
  // False means only that its text couldn't be loaded.
  if (!s->macros || id == core::kIFileFreeId || core::GetIndexedItemSize(s->macros, id) <= 0) {
    return true;
  }
  size_t size = 0;
  void* text = core::LoadIndexedItemCopy(s->macros, id, &size);
  if (!text) return false;
  // Macros started one after another draw on one shared allowance, which keeps macros that start
  // each other from running without end. With 100 bytes left, a macro of 300 is cut to 100, and
  // the next one only gives a warning.
  if (size > s->macroBytesLeft) size = s->macroBytesLeft;
  s->macroBytesLeft -= size;
  if (size == 0) {
    (void)core::MemFree(text);
    WarnPcl(s);
    return true;
  }
  s->macroInput = {static_cast<uint8_t*>(text), size, 0};
  s->Set(kReadingMacro);
  return true;
}

void EndPclMacroInput(PclReaderState* s) {
  FreeBlock(s->macroInput.text);
  s->macroInput = {};
  s->Clear(kReadingMacro);
}

// --- Output ---

Result WritePclOp(PclReaderState* s, GraphicalOp op, const void* data, size_t n) {
  return WriteOpItem(s->header, op, data, n);
}

Result WritePclWord(PclReaderState* s, GraphicalOp op, uint16_t value) {
  // The low byte goes first whatever the machine's own order: 0x1234 is written as 34 12.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return WritePclOp(s, op, bytes, sizeof bytes);
}

Result WritePclPoint(PclReaderState* s, GraphicalOp op, int32_t x, int32_t y) {
  // Going through uint16_t keeps the bits of a negative coordinate, so -1 dot is written as FF FF.
  const auto dx = static_cast<uint16_t>(ToDots(x)), dy = static_cast<uint16_t>(ToDots(y));
  const uint8_t bytes[4] = {static_cast<uint8_t>(dx), static_cast<uint8_t>(dx >> 8),
                            static_cast<uint8_t>(dy), static_cast<uint8_t>(dy >> 8)};
  return WritePclOp(s, op, bytes, sizeof bytes);
}

Result WritePclMoveToCursor(PclReaderState* s) {
  return WritePclPoint(s, GraphicalOp::MoveTo, s->cursorX, s->cursorY);
}

// CharSize {cell width, font height} in dots; the two swap in landscape.
Result WritePclCharSize(PclReaderState* s) {
  const auto cell = static_cast<uint16_t>(vector::ClampToShort((int64_t{s->cellWidth} + 11) / kUnitsPerDot));
  const auto height = static_cast<uint16_t>(vector::ClampToShort(s->fontHeightDots));
  const uint16_t w = s->Landscape() ? height : cell, hgt = s->Landscape() ? cell : height;
  const uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(hgt), static_cast<uint8_t>(hgt >> 8)};
  return WritePclOp(s, GraphicalOp::CharSize, bytes, sizeof bytes);
}

void WarnPcl(PclReaderState* s, int16_t code) {
  if (s->header->status) (void)engine::AddConversionNotice(s->header->status, code, 1);
}

bool PclBelowClipLimit(const PclReaderState* s) {
  if (!s->Has(kClip)) return false;
  // The limit is tested across the lines, which follow one another towards larger X in landscape
  // and larger Y in portrait. A cursor exactly on the limit still prints.
  return s->Landscape() ? s->cursorX > s->rightMargin : s->cursorY > s->bottomLimit;
}

const char* PclSourceName(const PclReaderState* s) {
  return s->header->fileName ? s->header->fileName : "";
}

int FindPclFontById(PclReaderState* s, int16_t id, vector::SoftFontRecord* out) {
  return vector::FindSoftFontById(&s->cache, id, PclSourceName(s), out);
}

bool IsPclFontOfThisFile(const PclReaderState* s, const vector::SoftFontRecord& record) {
  return vector::IsResidentFontId(record.fontId) ||
         vector::IsSoftFontFromSource(record, PclSourceName(s));
}

std::string PclRecordFileName(const vector::SoftFontRecord& record) {
  // The name may fill its field without a NUL, so the length is bounded by the field.
  return std::string(record.fileName, strnlen(record.fileName, sizeof record.fileName));
}

void UpdatePclExtents(PclReaderState* s, int32_t x, int32_t y) {
  s->minimumX = std::min(s->minimumX, x);
  s->minimumY = std::min(s->minimumY, y);
  s->maximumX = std::max(s->maximumX, x);
  s->maximumY = std::max(s->maximumY, y);
}

// --- Page model ---

void ReadPclMarginOptions(PclReaderState* s) {
  const ImageHeader* h = s->header;
  s->topMargin = MarginOption(h, kOptionTopMargin, 0, 300, kDefaultMargin);
  // The paper size only supplies the fallback for the bottom option read next. A bottom margin of
  // 0.5 gives 3300 - 150 = 3150 dots, or 37800 units.
  s->bottomLimit = OptionIs(h, kOptionPaperSize, "A4") ? kA4BottomLimit : kLetterBottomLimit;
  s->bottomLimit = MarginOption(h, kOptionBottomMargin, kPageHeightDots, -300, s->bottomLimit);
  s->leftMargin = MarginOption(h, kOptionLeftMargin, 0, 300, kDefaultMargin);
  s->rightMargin = MarginOption(h, kOptionRightMargin, kPageWidthDots, -300, kDefaultRightMargin);
}

// Moves down one line, which is towards larger X in landscape. With count false, the move doesn't
// add to the lines that CheckPclPageFull compares.
Result PclLineFeed(PclReaderState* s, bool count) {
  if (s->Landscape()) {
    s->cursorX = Saturate32(int64_t{s->cursorX} + s->vmi);
    if (s->lineTermination >= 2) s->cursorY = s->bottomLimit;
  } else {
    s->cursorY = Saturate32(int64_t{s->cursorY} + s->vmi);
    if (s->lineTermination >= 2) s->cursorX = s->leftMargin;
  }
  if (count) ++s->lineCounter;
  return kOk;
}

Result StartNewPclPage(PclReaderState* s) {
  s->Set(kPageEndedWithContent | kPageEnded);
  if (s->Has(kOverlayArmed)) {
    // Cleared before the overlay runs. Otherwise the first character the macro prints would find
    // the break still pending and start a new page from inside this one.
    s->Clear(kPageBreakPending);
    if (const Result r = RunPclOverlay(s); r != kOk) return r;
  }
  // Written after the overlay, so that the form lands on the page that ends. The attributes that
  // follow are then set again for the new page.
  Result r = WritePclOp(s, GraphicalOp::EndPage, nullptr, 0);
  if (r == kOk) r = WritePclWord(s, GraphicalOp::BackgroundMode, 255);
  if (r == kOk) r = WritePclWord(s, GraphicalOp::LineVisibility, 255);
  if (r != kOk) return r;
  if (s->selectedFontId != kNoFontId) (void)SelectPclSoftFont(s, s->selectedFontId);
  s->lineCounter = 0;
  s->Clear(kPageBreakPending | kMovedAfterBreak);
  if (s->Has(kReselectPending) && !s->Has(kFontById) && (r = SelectBestPclFont(s)) != kOk) return r;
  return UpdatePclCharCell(s);
}

Result ReloadPclFont(PclReaderState* s, const char* name) {
  // The old font is gone even if the load fails. Success with a null s->font is possible, so
  // callers test both the result and the font.
  ReleasePclFont(s);
  const Result r = vector::LoadSoftFontFile(name, &s->fontFile, &s->font);
  // A font without characters is no font: the next text tries again.
  if (r != kOk || !s->font) {
    s->Set(kFontLoadFailed);
    return r;
  }
  s->Clear(kFontLoadFailed);
  return kOk;
}

void ReleasePclFont(PclReaderState* s) {
  (void)vector::FreeFontRecord(s->fontFile, s->font);
  s->fontFile = nullptr;
  s->font = nullptr;
}

// Reads one byte at a time and hands it to the cursor moves, the escapes or PclText. A macro call
// nests it, and then the end of input returns without the closing work of AtEndOfStream.
Result InterpretPcl(ImageHeader* header) {
  PclReaderState* s = State(header);
  const bool nested = s->macroCallDepth > 0;
  for (;;) {
    if (Aborted(header)) return kErrUserAbort;
    const int c = PclReadByte(s);
    Result r = kOk;
    switch (c) {
      case kPclEnd:
        return nested ? kOk : AtEndOfStream(s);
      case kBs:
        // Counted only for proportional soft fonts, where TakeCharacter corrects the position of
        // the character that overprints.
        if (UsingSoftFont(s) && s->currentFont.spacing == 1) ++s->overstrikeCounter;
        if (s->Landscape()) {
          s->cursorY = Saturate32(int64_t{s->cursorY} + s->backspaceStep);
        } else {
          s->cursorX = Saturate32(int64_t{s->cursorX} - s->backspaceStep);
        }
        break;
      case kHt:
        // A tab is eight HMI steps from the current position, not a move to the next fixed column.
        MoveAlongLine(s, 8 * int64_t{s->hmi});
        break;
      case kLf:
        r = PclLineFeed(s, true);
        break;
      case kFf:
        // The page doesn't end yet; the flag makes the next character start the new one. Only the
        // position across the lines is reset, and the place along the line is kept.
        s->Set(kPageBreakPending | kMovedAfterBreak);
        if (s->Landscape()) {
          s->cursorX = s->leftMargin;
        } else {
          s->cursorY = s->topMargin;
        }
        break;
      case kSo:
        r = SelectFontById(s, s->secondaryFontId);
        break;
      case kSi:
        r = SelectFontById(s, s->primaryFontId);
        break;
      case kEsc: {
        const int second = PclReadByte(s);
        if (second == kPclEnd) return nested ? kOk : AtEndOfStream(s);
        // Read before the dispatch, since the escape itself may end a page and must not count as
        // coming after one.
        const bool ended = s->Has(kPageEnded);
        r = DispatchPclEscape(s, second);
        if (second == 'E' && ended) {
          s->Set(kResetAfterPageEnd);
          s->Clear(kPageEnded);
        }
        break;
      }
      default:
        // Put back so that PclText reads the character as the first of its run.
        UngetPclByte(s);
        r = PclText(s);
        break;
    }
    // A handler that returns -1 has the interpretation finish as at the end of the input, not as
    // an error.
    if (r == -1) {
      if (nested) return kOk;
      const Result closed = AtEndOfStream(s);
      return closed;
    }
    if (r != kOk) return r;
  }
}

}  // namespace pcl

// What close needs after open has freed the state: the default-font option as the
// conversion found it. The reader names its fonts' files in options "PCLSF" + name, and
// the default font DEFAULT writes PCLSFDEFAULT itself.
struct PclCloseRecord {
  // Kept apart from the text so that close can tell an option that was unset from one that was set
  // with no text.
  bool hadDefaultFont = false;
  std::string defaultFont;
};

Result OpenPclReader(ImageHeader* src, ImageHeader* /*dst*/, engine::FilterDriver* /*self*/) {
  auto* record = NewFilterState<PclCloseRecord>();
  auto* s = NewFilterState<PclReaderState>();
  if (!s || !record) {
    FreeFilterState(s);
    FreeFilterState(record);
    return kErrNoMemory;
  }
  // Copied before the conversion, because LoadDefaultFont may overwrite the option.
  if (const char* value = core::GetTag(src->tags, kOptionDefaultFont)) {
    record->hadDefaultFont = true;
    record->defaultFont = value;
  }
  s->header = src;
  src->filterState = s;
  const Result r = OpenPcl(s);
  // The state goes whether or not the conversion succeeded. The record then takes its place in
  // filterState, where ClosePclReader expects it.
  FreePclState(src);
  src->filterState = record;
  return r;
}

// All items were written during open, so a read has only to report that the picture is complete.
Result ReadPclNothing(ImageHeader* src) {
  src->done = 1;
  return kOk;
}

Result ClosePclReader(ImageHeader* src) {
  auto* record = static_cast<PclCloseRecord*>(src->filterState);
  src->filterState = nullptr;
  engine::FreeFontDictionary(src);
  if (src->declaredOps) (void)core::FreeResourceItem(src->declaredOps);
  if (src->palette) (void)core::FreeResourceItem(src->palette);
  src->declaredOps = nullptr;
  src->palette = nullptr;
  if (src->status && src->status->pclFonts) {
    vector::FreePclFontList(src->status->pclFonts);
    src->status->pclFonts = nullptr;
  }
  // The prefix also matches the default-font option, so deleting comes first and the user's value
  // is put back after it.
  if (src->tags && record) {
    (void)core::DeleteTagsWithPrefix(src->tags, kOptionFontFilePrefix);
    if (record->hadDefaultFont) {
      (void)core::SetTag(src->tags, kOptionDefaultFont, record->defaultFont.c_str());
    }
  }
  FreeFilterState(record);
  return kOk;
}

engine::FilterDriver pclReaderDriver = {OpenPclReader, ReadPclNothing, ClosePclReader, ""};

}  // namespace krpls::formats
