// PCL fonts: the two font requests and the character cell of the font in use. Font
// selection by attributes or ID sequences and the choice among cached soft fonts are not
// interpreted yet: their sequences add warning 2 and are skipped, and a pending
// reselection keeps the current font.
#include "formats/page/pcl_reader_state.h"

#include <cstdlib>

namespace krpls::formats::pcl {

namespace {

constexpr int kCellToleranceDots = 2;

// HMI from the record's pitch (1/1200 inch), unless set explicitly.
void TakeRecordHmi(PclReaderState* s) {
  if (s->currentFont.pitch != 0 && !s->Has(kHmiExplicit)) s->hmi = 3 * s->currentFont.pitch;
}

Result EmitPclCellForScalable(PclReaderState* s) {
  TakeRecordHmi(s);
  if (s->font) s->fontHeightDots = s->font->designHeight;
  return WritePclCharSize(s);
}

}  // namespace

void SetDefaultPclFontRequest(PclReaderState* s, int which) {
  if (which == 1) {
    s->previousSymbolSet = s->primary.symbolSet;
    s->primary = PclFontRequest{};
  } else {
    s->secondary = PclFontRequest{};
  }
}

Result UpdatePclCharCell(PclReaderState* s) {
  if (s->selectedFontId == -1) return kOk;
  if (vector::IsResidentFontId(s->selectedFontId)) return EmitPclCellForScalable(s);
  if (s->font) {
    const int32_t headerWidth = s->font->designWidth;
    const int32_t recordWidth = s->currentFont.cellWidth;
    s->cellWidth = kUnitsPerDot * (std::abs(headerWidth - recordWidth) > kCellToleranceDots ? headerWidth
                                                                                       : recordWidth);
    if (s->Has(kFontById)) s->vmi = kUnitsPerDot * s->font->designHeight;
    s->fontHeightDots = s->font->designHeight;
  }
  const Result r = WritePclCharSize(s);
  TakeRecordHmi(s);
  return r;
}

Result PclSelectSymbolSetOrFontId(PclReaderState* s) {
  WarnPcl(s);
  SkipPclSequence(s);
  return kOk;
}

Result PclSelectFontByAttributes(PclReaderState* s) {
  WarnPcl(s);
  SkipPclSequence(s);
  return kOk;
}

Result SelectBestPclFont(PclReaderState* s) {
  s->Clear(kReselectPending);
  return kOk;
}

void FlushPclGlyphRun(PclReaderState* /*s*/) {}

int32_t ReadPclGlyphOffset(PclReaderState* /*s*/, int /*code*/) { return 0; }

}  // namespace krpls::formats::pcl
