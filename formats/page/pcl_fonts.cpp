// PCL fonts: the two font requests, symbol sets and font selection by ID (ESC ( # X),
// by attributes (ESC ( s ...), the choice of the best cached soft font for the primary
// request, and the character cell of the font in use. Downloads are in
// pcl_downloads.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "formats/page/pcl_reader_state.h"
#include "vector/fixed16.h"

namespace krpls::formats::pcl {

namespace {

// Turns font requests in the input into the font and cell size that text is set with. The escape
// handlers change the fields of a request and mark a reselection as pending, and
// SelectBestPclFont, run separately, compares the cached records with the primary request and
// loads the winner. A selection by ID skips that contest: it looks the record up directly and
// copies its characteristics back into the request, so later attribute changes start from that
// font. Both ways leave the chosen record in currentFont, from which UpdatePclCharCell works out
// the cell together with the loaded font header.
constexpr int kCellToleranceDots = 2;
// Candidates the score table holds; later records are not considered.
constexpr size_t kScoreTableEntries = 256;
constexpr int64_t kFarPenalty = 0x8000;
constexpr int64_t kWrongSidePenalty = 500;

// HMI from the record's pitch (1/1200 inch), unless set explicitly.
void TakeRecordHmi(PclReaderState* s) {
  // HMI is in 1/3600 inch: a pitch of 120 gives 360, a tenth of an inch. A record without a pitch
  // leaves the old HMI in place.
  if (s->currentFont.pitch != 0 && !s->Has(kHmiExplicit)) s->hmi = 3 * s->currentFont.pitch;
}

Result EmitPclCellForScalable(PclReaderState* s) {
  TakeRecordHmi(s);
  if (s->font) s->fontHeightDots = s->font->designHeight;
  return WritePclCharSize(s);
}

// The symbol-set letters: A, B, D-G, I-O, Q, S, U in either case.
bool IsSymbolSetLetter(int c) {
  const int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
  return upper == 'A' || upper == 'B' || (upper >= 'D' && upper <= 'G') ||
         (upper >= 'I' && upper <= 'O') || upper == 'Q' || upper == 'S' || upper == 'U';
}

// The request takes the record's characteristics (the primary's old symbol set and
// pitch are remembered).
void TakeRecordRequest(PclReaderState* s, PclFontRequest* request,
                       const vector::SoftFontRecord& r) {
  const bool primary = request == &s->primary;
  request->orientation = r.orientation;
  // Saved before the next line overwrites it; scoring penalises a font in the previous symbol set
  // less than one in an unrelated set.
  if (primary) s->previousSymbolSet = request->symbolSet;
  request->symbolSet = r.symbolSet;
  request->spacing = r.spacing;
  request->height = static_cast<int16_t>(r.height);
  request->style = r.style;
  request->strokeWeight = static_cast<int8_t>(r.strokeWeight);
  request->typeface = r.typeface;
  // Spacing 0 is fixed pitch. For other records the request keeps its own pitch, since theirs is
  // no measure for fixed fonts.
  if (r.spacing == 0) {
    if (primary) s->fixedPitchMemory = request->pitch;
    request->pitch = static_cast<int16_t>(r.pitch);
  }
}

Result SelectFontId(PclReaderState* s, bool primary, int16_t id) {
  (primary ? s->primaryFontId : s->secondaryFontId) = id;
  // The ID settles the choice, so no search by attributes may stay pending and replace it.
  s->Clear(kReselectPending);
  s->Set(kFontById);
  if (s->Has(kGlyphFileOpen) && s->widthEntries == 0) s->Set(kFontLoadFailed);
  // Characters gathered so far belong to the old font, so they are flushed before any of the font
  // fields below change.
  if (Result r = FlushPclGlyphRun(s); r != kOk) return r;
  // Choosing the same font again needs no reload, but ID 0 goes through the lookup each time.
  if (id == s->selectedFontId && id != 0) return kOk;
  s->selectedFontId = id;
  vector::SoftFontRecord record{};
  // An unknown ID is no error: the ID stays noted as selected, while the current record, the
  // request and fontId keep their old values.
  if (!FindPclFontById(s, id, &record)) {
    return kOk;
  }
  s->currentFont = record;
  TakeRecordRequest(s, primary ? &s->primary : &s->secondary, record);
  (void)SelectPclSoftFont(s, id);
  s->fontId = id;
  if (s->Has(kFontLoadFailed)) {
    if (s->font) {
      s->cellWidth = kUnitsPerDot * s->font->designWidth;
      s->vmi = kUnitsPerDot * s->font->designHeight;
      s->fontHeightDots = s->font->designHeight;
    }
    s->hmi = 3 * record.pitch;
    return WritePclCharSize(s);
  }
  return ReloadPclFont(s, PclRecordFileName(record).c_str());
}

// --- Scores ---

struct Candidate {
  vector::SoftFontRecord record;
  int64_t score = 0;  // 0: dropped
};

// Keeps the candidates with the smallest score (which becomes 1) and drops the others.
void KeepBestPclFontCandidates(std::vector<Candidate>& candidates) {
  // Zero means no live candidate seen yet, so at least one score must be positive on entry. Scores
  // 5, 3, 0, 3 become 0, 1, 0, 1: ties survive for the next pass to separate.
  int64_t best = 0;
  for (const Candidate& c : candidates) {
    if (c.score > 0 && (best == 0 || c.score < best)) best = c.score;
  }
  for (Candidate& c : candidates) c.score = c.score == best ? 1 : 0;
}

int64_t Difference(int64_t a, int64_t b) {
  return a > b ? a - b : b - a;
}

// One round of the knockout. Survivors enter with score 1 and gain a penalty, which must not be
// negative; those with the smallest sum go on. Penalties 0 and 40 give 1 and 41, then 1 and 0. An
// earlier pass therefore outranks all later ones, and reordering the passes changes which font
// wins.
template <typename Score>
void Pass(std::vector<Candidate>& candidates, Score&& score) {
  for (Candidate& c : candidates) {
    if (c.score > 0) c.score += score(c.record);
  }
  KeepBestPclFontCandidates(candidates);
}

void ScoreCandidates(PclReaderState* s, std::vector<Candidate>& candidates) {
  const PclFontRequest& q = s->primary;
  for (Candidate& c : candidates) {
    const vector::SoftFontRecord& r = c.record;
    // The weights rank three criteria in one sum. A wrong symbol set and wrong spacing cost at
    // most 4 + 1, less than the 6 for a wrong orientation: a font that fails both but is turned
    // the right way scores 6 and beats one scoring 7.
    c.score = r.orientation == q.orientation ? 1 : 7;
    if (r.symbolSet != q.symbolSet) c.score += r.symbolSet == s->previousSymbolSet ? 2 : 4;
    if (r.spacing != q.spacing) c.score += 1;
  }
  KeepBestPclFontCandidates(candidates);
  Pass(candidates, [&q](const vector::SoftFontRecord& r) -> int64_t {
    // Proportional records have no pitch to compare and pass without penalty.
    if (r.spacing != 0) return 0;
    if (q.pitch <= 0) return r.pitch;
    // A larger pitch means wider characters, and these lose to any that fit. With 120 wanted, a
    // record of 100 costs 20, but one of 121 costs 1 + 32768.
    return Difference(q.pitch, r.pitch) + (r.pitch > q.pitch ? kFarPenalty : 0);
  });
  Pass(candidates,
       [&q](const vector::SoftFontRecord& r) -> int64_t { return Difference(r.height, q.height); });
  Pass(candidates,
       [&q](const vector::SoftFontRecord& r) -> int64_t { return r.style != q.style ? 1 : 0; });
  Pass(candidates, [&q](const vector::SoftFontRecord& r) -> int64_t {
    const int64_t weight = static_cast<int8_t>(r.strokeWeight), wanted = q.strokeWeight;
    if (weight == wanted) return 0;
    // Weights at least as heavy as a wanted weight of 0 or more are preferred, and for a negative
    // one those at least as light. With 3 wanted, 7 costs 4 and 2 costs 501. Two signed bytes
    // differ by at most 255, so the 500 always decides between the sides.
    const bool otherSide = wanted < 0 ? weight > wanted : weight < wanted;
    return Difference(weight, wanted) + (otherSide ? kWrongSidePenalty : 0);
  });
  Pass(candidates, [&q](const vector::SoftFontRecord& r) -> int64_t {
    // Being resident costs more than a wrong typeface: a downloaded font in another typeface (1)
    // beats a resident one in the right typeface (2).
    return (r.typeface != q.typeface ? 1 : 0) + (vector::IsResidentFontId(r.fontId) ? 2 : 0);
  });
  // The last tie-break takes the ID closest above -100: -99 costs 1 and 5 costs 105, while -100
  // itself already carries the large penalty.
  Pass(candidates, [](const vector::SoftFontRecord& r) -> int64_t {
    return Difference(r.fontId, -100) + (r.fontId <= -100 ? kFarPenalty : 0);
  });
}

}  // namespace

Result SelectPclSoftFont(PclReaderState* s, int16_t id) {
  // The cache holds its own copy of the current record, so callers must set s->currentFont before
  // they call this.
  s->cache.currentFont = s->currentFont;
  return vector::SelectSoftFont(s->header, &s->cache, id);
}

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
    // The record's width stands while it is within 2 dots of the header's: with a header width of
    // 30, a record width of 28 is used, but 27 gives way to 30.
    s->cellWidth =
        kUnitsPerDot *
        (std::abs(headerWidth - recordWidth) > kCellToleranceDots ? headerWidth : recordWidth);
    // Line spacing follows the font only when it was chosen by ID; a font chosen by attributes
    // leaves the VMI alone.
    if (s->Has(kFontById)) s->vmi = kUnitsPerDot * s->font->designHeight;
    s->fontHeightDots = s->font->designHeight;
  }
  const Result r = WritePclCharSize(s);
  TakeRecordHmi(s);
  return r;
}

Result PclSelectSymbolSetOrFontId(PclReaderState* s) {
  const bool primary = PclReadByte(s) == '(';
  ParameterText text;
  int c = PclReadByte(s);
  for (; c != kPclEnd && IsNumberChar(static_cast<char>(c)); c = PclReadByte(s)) {
    // Digits beyond the limit are still consumed but not stored, which leaves room for the final
    // letter appended after the loop.
    if (text.size < kNumberBytes) text.bytes[text.size++] = static_cast<char>(c);
  }
  if (c == kPclEnd) return kOk;
  text.bytes[text.size++] = static_cast<char>(c);
  const std::vector<Group> groups = ParseGroups(text);
  const int32_t value = groups.empty() ? 0 : TruncateReal(groups[0].Signed());
  if (c == '@') {
    if (value == 3) SetDefaultPclFontRequest(s, primary ? 1 : 2);
    return kOk;
  }
  if (IsSymbolSetLetter(c)) {
    PclFontRequest& request = primary ? s->primary : s->secondary;
    if (primary) s->previousSymbolSet = request.symbolSet;
    // The number times 32 plus the letter's place in the alphabet: 8U gives 8 * 32 + 85 - 64 =
    // 277. The 64-bit product cannot overflow before it is cut to 16 bits.
    request.symbolSet = static_cast<uint16_t>(int64_t{value} * 32 + c - 64);
    s->Set(kReselectPending);
    return kOk;
  }
  if (c == 'X') return SelectFontId(s, primary, vector::ClampToShort(value));
  WarnPcl(s);
  return kOk;
}

Result PclSelectFontByAttributes(PclReaderState* s) {
  const bool primary = PclReadByte(s) == '(';
  (void)PclReadByte(s);  // the 's'
  PclFontRequest& request = primary ? s->primary : s->secondary;
  for (const Group& g : ReadGroups(s)) {
    const double v = g.Signed();
    const int32_t whole = TruncateReal(v);
    Result r = kOk;
    // Cases that break reach the common end of the loop, which asks for a new search and ends
    // selection by ID. Those that continue skip it, so a rejected value changes nothing.
    switch (g.letter >= 'a' && g.letter <= 'z' ? g.letter - 32 : g.letter) {
      case 'P':
        request.spacing = static_cast<uint8_t>(whole);
        break;
      case 'S':
        request.style = static_cast<uint8_t>(whole);
        break;
      case 'B':
        request.strokeWeight = static_cast<int8_t>(std::clamp(whole, -128, 127));
        break;
      case 'T':
        request.typeface = static_cast<uint8_t>(whole);
        break;
      case 'H': {
        const int32_t hundredths = TruncateReal(100 * v);
        // The second test matters for tiny values: 0.001 is above zero but gives 0 hundredths,
        // which would be a division by zero below.
        if (v <= 0 || hundredths <= 0) {
          WarnPcl(s);
          continue;
        }
        s->cellWidth = TruncateReal(3600 / v);
        if ((r = WritePclCharSize(s)) != kOk) return r;
        // Characters per inch become a pitch in 1/1200 inch, rounded up: 10 gives (1000 + 119999)
        // / 1000 = 120.
        s->primary.pitch = vector::ClampToShort((int64_t{hundredths} + 119999) / hundredths);
        s->Set(kReselectPending);
        s->Clear(kFontById);
        continue;
      }
      case 'V':
        if (v <= 0) {
          WarnPcl(s);
          continue;
        }
        // Points become dots at 300 dpi, rounded up: 12 points give (600 + 11) / 12 = 50. The
        // request's height below is in finer units, 200 for the same size.
        s->fontHeightDots = Saturate32((int64_t{TruncateReal(50 * v)} + 11) / 12);
        if ((r = WritePclCharSize(s)) != kOk) return r;
        s->primary.height = vector::ClampToShort((int64_t{TruncateReal(300 * v)} + 17) / 18);
        break;
      case 'W':
        // The data bytes follow this letter directly, so it has to end the sequence, and only a
        // capital does that.
        if (g.letter != 'W') {
          WarnPcl(s);
          continue;
        }
        r = primary ? PclDownloadCharacter(s, std::max(0, whole))
                    : PclDownloadFontHeader(s, std::max(0, whole));
        if (r != kOk) return r;
        continue;
      default:
        WarnPcl(s);
        continue;
    }
    s->Set(kReselectPending);
    s->Clear(kFontById);
  }
  return kOk;
}

Result SelectBestPclFont(PclReaderState* s) {
  // A proportional request has no pitch of its own; the last fixed one is put back so that
  // fixed-pitch candidates can still be compared.
  if (s->primary.spacing != 0) s->primary.pitch = s->fixedPitchMemory;
  std::vector<Candidate> candidates;
  try {
    candidates.reserve(kScoreTableEntries);
    vector::SoftFontRecord record{};
    for (int more = vector::FirstSoftFontRecord(&s->cache, &record);
         more && candidates.size() < kScoreTableEntries;
         more = vector::NextSoftFontRecord(&s->cache, &record)) {
      if (IsPclFontOfThisFile(s, record)) candidates.push_back({record, 0});
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  // A cached font downloaded without characters (left by an earlier conversion) can
  // draw nothing: it is passed over for the next best.
  for (;;) {
    if (candidates.empty()) return kOk;
    // Scoring starts afresh each round, because the previous round left only ones and zeros and
    // its winner may have been removed since.
    ScoreCandidates(s, candidates);
    const auto winner = std::find_if(candidates.begin(), candidates.end(),
                                     [](const Candidate& c) { return c.score > 0; });
    if (winner == candidates.end()) return kOk;
    vector::TpfFontFile* file = nullptr;
    vector::FontHeader* font = nullptr;
    const Result r = vector::LoadSoftFontFile(PclRecordFileName(winner->record).c_str(), &file, &font);
    if (r == kOk && !font) {
      candidates.erase(winner);
      continue;
    }
    // A record whose font file is gone is dropped from the cache, never the text's error.
    if (r == kErrFontFileNotFound) {
      if (Result dropped = vector::DeleteSoftFontRecord(&s->cache, winner->record); dropped != kOk) {
        return dropped;
      }
      candidates.erase(winner);
      continue;
    }
    const vector::SoftFontRecord chosen = winner->record;
    s->previousSymbolSet = chosen.symbolSet;
    if (chosen.spacing == 0) s->fixedPitchMemory = static_cast<int16_t>(chosen.pitch);
    s->currentFont = chosen;
    ReleasePclFont(s);
    s->fontId = s->selectedFontId = chosen.fontId;
    s->Clear(kReselectPending);
    (void)SelectPclSoftFont(s, chosen.fontId);
    s->Set(kSoftFontActive);
    // On any other load error the record stays selected and the flag records the failure, but the
    // new file and font are not taken over.
    if (r != kOk) {
      s->Set(kFontLoadFailed);
      return r;
    }
    s->fontFile = file;
    s->font = font;
    s->Clear(kFontLoadFailed);
    return kOk;
  }
}

int32_t ReadPclGlyphOffset(PclReaderState* s, int code) {
  if (!s->fontFile || code < 0 || code > 255) return 0;
  // The first record of the glyph: operator, length, then a band's x0, first row, width
  // and rows.
  uint8_t bytes[12] = {};
  const int16_t id = vector::GlyphItemId(static_cast<uint8_t>(code));
  // A missing or shortened glyph gives 0, the same as no offset.
  if (core::ReadIndexedItem(s->fontFile, bytes, sizeof bytes, id) < sizeof bytes) return 0;
  const auto word = [&bytes](size_t at) {
    return static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  if (word(0) != static_cast<int16_t>(engine::GraphicalOp::PlanarBand)) return 0;
  // In landscape the offset is the first row less the row count: first row 20 with 30 rows gives
  // -10.
  if (s->Landscape()) return int32_t{word(6)} - static_cast<uint16_t>(word(10));
  return word(4);
}

}  // namespace krpls::formats::pcl
