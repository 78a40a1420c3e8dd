// PCL escape sequences: the dispatch after ESC, parameter groups, the cursor, spacing,
// page-layout, underline, wrap and reset commands, the position stack, and macros
// (recording, execution, calls and overlays with the state saved around them).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/ifile.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "formats/filter_helpers.h"
#include "formats/page/pcl_reader_state.h"
#include "vector/fixed16.h"

namespace krpls::formats::pcl {

using engine::GraphicalOp;

namespace {

constexpr uint8_t kEsc = 27;
// Recorded text is held back until it passes 504 bytes (501 + 3). At 505 bytes RecordMacro stores
// 502 and keeps the last 3, which may be the start of the stop command.
constexpr size_t kMacroFlushBytes = 501;
constexpr size_t kStopPrefixBytes = 3;  // ESC & f before the stop's '1'
constexpr int32_t kLandscapeAngle = 0x4000;

// An upper-case letter or '@' ends the whole sequence. A lower-case letter ends just its own
// group, and the next group follows under the same ESC prefix.
bool IsTerminator(int c) { return (c >= 'A' && c <= 'Z') || c == '@'; }

// A decimal number at the start of the text (spaces first); 0 when none.
float ConvertNumber(const char* text, size_t size) {
  size_t i = 0;
  while (i < size && text[i] == ' ') ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  double value = 0;
  double scale = 0;
  // "12.5" gives 12 from the whole part, then scale drops from 1 to 0.1 and adds 5 x 0.1. A second
  // '.', a sign or a space inside the number ends it, so "1 2" reads as 1.
  for (; i < size; ++i) {
    const char c = text[i];
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        scale /= 10;
        value += (c - '0') * scale;
      }
    } else {
      break;
    }
  }
  return vector::NarrowToFloat(negative ? -value : value);
}

// current +/- scale x value for a signed group, else scale x value.
int32_t Relative(int32_t current, const Group& group, double scale) {
  // The product is cut to whole units before it is added, so fractions of a unit do not carry from
  // one move to the next. The sum is done in 64 bits, so a huge parameter saturates and does not
  // wrap.
  const int64_t amount = TruncateReal(scale * double{group.value});
  if (group.sign == '+') return Saturate32(int64_t{current} + amount);
  if (group.sign == '-') return Saturate32(int64_t{current} - amount);
  return Saturate32(amount);
}

// A horizontal position in landscape, measured down from the page's far edge.
int32_t LandscapeAcross(int32_t current, const Group& group, double scale) {
  // Moving right lowers this coordinate, so the signs work the opposite way from Relative. An
  // unsigned 0 lands on kPageHeightUnits, and larger values count back from there.
  const int64_t amount = TruncateReal(scale * double{group.value});
  if (group.sign == '+') return Saturate32(int64_t{current} - amount);
  if (group.sign == '-') return Saturate32(int64_t{current} + amount);
  return Saturate32(int64_t{kPageHeightUnits} - amount);
}

// Shared ending for cursor moves. A move made while a page break is pending is remembered, so that
// the next EjectPage keeps the new position and does not go back to the top of the page.
Result CursorMoved(PclReaderState* s) {
  if (s->Has(kPageBreakPending)) s->Set(kMovedAfterBreak);
  return WritePclMoveToCursor(s);
}

// The point 3 dots below the line (landscape: to its right).
Result UnderlinePoint(PclReaderState* s, GraphicalOp op) {
  // A dot is 12 units, so 3 dots are 36. In landscape "below the line" is a larger x, because
  // lines advance along x there.
  const int32_t x = s->Landscape() ? Saturate32(int64_t{s->cursorX} + 36) : s->cursorX;
  const int32_t y = s->Landscape() ? s->cursorY : Saturate32(int64_t{s->cursorY} + 36);
  UpdatePclExtents(s, x, y);
  return WritePclPoint(s, op, x, y);
}

// --- ESC & a, ESC * p ---

Result PclCursorPosition(PclReaderState* s) {
  const std::vector<Group> groups = ReadGroups(s);
  Result r = kOk;
  const bool underline = s->Has(kUnderline);
  // The line starts under the old cursor position, before a group changes it. Horizontal groups
  // then extend it to their new position with LineTo, so the gap skipped by the move is underlined
  // too.
  if (underline && (r = UnderlinePoint(s, GraphicalOp::MoveTo)) != kOk) return r;
  bool moved = false;
  for (const Group& g : groups) {
    bool across = false;
    if (g.Is('V') || g.Is('R')) {
      // V and H count decipoints, while R and C count rows and columns in the current line and
      // character spacing. A change of vmi or hmi therefore affects later R and C moves, not
      // positions already reached.
      const double scale = g.Is('V') ? kUnitsPerDecipoint : s->vmi;
      if (s->Landscape()) {
        s->cursorX = Relative(s->cursorX, g, scale);
      } else {
        s->cursorY = Relative(s->cursorY, g, scale);
      }
      s->lineCounter = 0;
      moved = true;
    } else if (g.Is('H') || g.Is('C')) {
      const double scale = g.Is('H') ? kUnitsPerDecipoint : s->hmi;
      if (s->Landscape()) {
        s->cursorY = LandscapeAcross(s->cursorY, g, scale);
      } else {
        s->cursorX = Relative(s->cursorX, g, scale);
      }
      moved = across = true;
    } else if (g.Is('L')) {
      // Groups take effect in the order they arrive. In "5l70M" the left margin is set first, and
      // the right margin is then measured from that new value.
      const int32_t columns = TruncateReal(static_cast<double>(s->hmi) * g.Signed());
      if (s->Landscape()) {
        // The left margin in landscape is a y limit counted back from the far page edge, which is
        // why it is stored in bottomLimit. The right margin below becomes topMargin, counted back
        // from bottomLimit.
        s->bottomLimit = Saturate32(int64_t{kPageHeightUnits} - columns);
      } else {
        s->leftMargin = Saturate32(int64_t{columns} + PclOptionMargin(s, "PCLLEFTMARGIN", kDefaultMargin));
      }
    } else if (g.Is('M')) {
      const int32_t columns = TruncateReal(static_cast<double>(s->hmi) * g.Signed());
      if (s->Landscape()) {
        s->topMargin = Saturate32(int64_t{s->bottomLimit} - columns);
      } else {
        s->rightMargin = Saturate32(int64_t{columns} + s->leftMargin);
      }
    } else {
      WarnPcl(s);
    }
    if (across && underline && (r = UnderlinePoint(s, GraphicalOp::LineTo)) != kOk) return r;
  }
  // One move record covers the final position of the whole sequence. A sequence that sets margins
  // alone writes none.
  return moved ? CursorMoved(s) : kOk;
}

Result PclCursorDots(PclReaderState* s) {
  const std::vector<Group> groups = ReadGroups(s);
  Result r = kOk;
  const bool underline = s->Has(kUnderline);
  if (underline && (r = UnderlinePoint(s, GraphicalOp::MoveTo)) != kOk) return r;
  // Unlike PclCursorPosition, this writes a move record after each recognised group, and it resets
  // the line counter for horizontal moves as well as vertical ones.
  for (const Group& g : groups) {
    if (g.Is('X')) {
      if (s->Landscape()) {
        s->cursorY = LandscapeAcross(s->cursorY, g, kUnitsPerDot);
      } else {
        s->cursorX = Relative(s->cursorX, g, kUnitsPerDot);
      }
      if (underline && (r = UnderlinePoint(s, GraphicalOp::LineTo)) != kOk) return r;
    } else if (g.Is('Y')) {
      if (s->Landscape()) {
        s->cursorX = Relative(s->cursorX, g, kUnitsPerDot);
      } else {
        s->cursorY = Relative(s->cursorY, g, kUnitsPerDot);
      }
    } else {
      WarnPcl(s);
      continue;
    }
    s->lineCounter = 0;
    if ((r = CursorMoved(s)) != kOk) return r;
  }
  return kOk;
}

// --- ESC & k ---

Result PclPitchAndTermination(PclReaderState* s) {
  Result r = kOk;
  for (const Group& g : ReadGroups(s)) {
    if (g.Is('S')) {
      const int32_t mode = TruncateReal(g.Signed());
      // Cell widths are in units of 3600 to the inch: 360 is a tenth of an inch, or ten characters
      // per inch, and 300 gives twelve. The pitch goes with the primary font description.
      const struct {
        int32_t mode, cell;
        int16_t pitch;
      } modes[] = {{0, 360, 120}, {2, 204, 73}, {4, 300, 100}};
      bool known = false;
      for (const auto& m : modes) {
        if (m.mode != mode) continue;
        s->cellWidth = m.cell;
        s->primary.pitch = m.pitch;
        known = true;
      }
      if (!known) {
        WarnPcl(s);
        continue;
      }
      if ((r = WritePclCharSize(s)) != kOk) return r;
      // The primary pitch has changed, so the current font may no longer be the best match and has
      // to be chosen again.
      s->Set(kReselectPending);
    } else if (g.Is('H')) {
      // Zero or negative spacing is ignored without a warning, which keeps the cell width and hmi
      // as they were.
      if (g.Signed() <= 0) continue;
      // The parameter counts 1/120 inch, which is 30 units. A value of 12 gives 360 units, the
      // same cell as mode 0 of the S group.
      s->cellWidth = s->hmi = TruncateReal(30 * g.Signed());
      s->Set(kHmiExplicit);
      if ((r = WritePclCharSize(s)) != kOk) return r;
    } else if (g.Is('G')) {
      s->lineTermination = static_cast<uint8_t>(TruncateReal(g.Signed()));
    } else {
      WarnPcl(s);
    }
  }
  return kOk;
}

// --- ESC E, ESC 9, ESC = ---

void ResetPage(PclReaderState* s) {
  // A page break is raised just when the page holds text, so repeated resets do not produce empty
  // pages.
  if (s->Has(kTextOnPage)) {
    s->Set(kPageBreakPending | kPageEndedWithContent);
    s->Clear(kTextOnPage);
  }
  // The margins must be read before the cursor is set, because the start position is taken from
  // them.
  ReadPclMarginOptions(s);
  s->cursorX = s->leftMargin;
  s->cursorY = s->topMargin;
}

Result PclReset(PclReaderState* s) {
  ResetPage(s);
  s->Clear(kColourRaster);
  return kOk;
}

// Re-reads the margins from the options but, unlike ResetPage, neither sets the cursor from them
// nor raises a page break.
Result PclClearMargins(PclReaderState* s) {
  ReadPclMarginOptions(s);
  return kOk;
}

Result PclHalfLineFeed(PclReaderState* s) {
  // Half of the line spacing: at 600 units, six lines per inch, the cursor advances 300. The
  // product is formed in 64 bits so that a large vmi cannot overflow, and an odd spacing loses
  // half a unit.
  const int64_t half = int64_t{s->vmi} * 5 / 10;
  if (s->Landscape()) {
    s->cursorX = Saturate32(s->cursorX + half);
  } else {
    s->cursorY = Saturate32(s->cursorY + half);
  }
  return CursorMoved(s);
}

// --- ESC & l ---

Result EjectPage(PclReaderState* s) {
  // The break is left pending here. Moves made before the next eject can see that flag through
  // CursorMoved.
  s->Set(kPageBreakPending | kPageEnded);
  Result r = WritePclWord(s, GraphicalOp::BackgroundMode, 255);
  if (r == kOk) r = WritePclWord(s, GraphicalOp::LineVisibility, 255);
  if (r != kOk) return r;
  (void)SelectPclSoftFont(s, s->selectedFontId);
  s->lineCounter = 0;
  // If the cursor was placed after an earlier break, that position stands. Otherwise it returns to
  // the top of the page, which in landscape is leftMargin, since x runs down the page. The flag is
  // then cleared, so it covers one eject.
  if (!s->Has(kMovedAfterBreak)) {
    if (s->Landscape()) {
      s->cursorX = s->leftMargin;
    } else {
      s->cursorY = s->topMargin;
    }
  }
  s->Clear(kMovedAfterBreak);
  return kOk;
}

// Switches the page direction. The flag changes first, then ResetPage ends a page that has text
// and reloads the margins, and last the text angle, position and character size are written for
// the new direction.
Result ChangeOrientation(PclReaderState* s, bool landscape) {
  if (landscape) {
    s->Set(kLandscape);
  } else {
    s->Clear(kLandscape);
  }
  ResetPage(s);
  // ResetPage has put the cursor at topMargin, but landscape lines begin at the far edge and run
  // towards smaller y, so y has to start at bottomLimit.
  if (landscape) {
    s->cursorX = s->leftMargin;
    s->cursorY = s->bottomLimit;
  }
  Result r = WritePclWord(s, GraphicalOp::TextAngle, landscape ? kLandscapeAngle : 0);
  if (r == kOk) r = WritePclMoveToCursor(s);
  if (r == kOk) r = WritePclCharSize(s);
  s->primary.orientation = s->secondary.orientation = landscape ? 1 : 0;
  // A font picked by its id stays in use after the turn. One picked by attributes is matched
  // again, because the orientation is one of them.
  if (!s->Has(kFontById)) s->Set(kReselectPending);
  return r;
}

Result PclPageLayout(PclReaderState* s) {
  Result r = kOk;
  for (const Group& g : ReadGroups(s)) {
    const double v = g.Signed();
    // Letter case tells whether more groups follow, not which command is meant, so both cases
    // share a label. The cast keeps a negative char from reaching toupper, where it would be
    // undefined.
    switch (std::toupper(static_cast<unsigned char>(g.letter))) {
      // Recognised but without effect here, so these groups pass without a warning.
      case 'A':
      case 'X':
      case 'L':
        break;
      case 'C':
        // Line spacing in 1/48 inch, each 75 units: 8 gives 600, six lines per inch. The small
        // addition keeps a product that falls just under a whole number from being truncated one
        // unit low.
        s->vmi = TruncateReal((v + 0.00001) * 75);
        break;
      case 'D':
        // Lines per inch: 6 gives 600 units. Zero or a negative value is taken as 12, which gives
        // 300 and avoids dividing by zero.
        s->vmi = TruncateReal(3600 / (v <= 0 ? 12 : v));
        break;
      case 'E': {
        // Counted in lines of the current vmi, so a C or D group earlier in the same sequence
        // changes the result. With vmi 600, a value of 3 gives 1800 units plus the option's
        // margin.
        const int32_t margin =
            Saturate32(int64_t{TruncateReal(static_cast<double>(s->vmi) * v)} + PclOptionMargin(s, "PCLTOPMARGIN", 0));
        if (s->Landscape()) {
          s->leftMargin = margin;
        } else {
          s->topMargin = margin;
        }
        break;
      }
      case 'F':
      case 'P':
        s->textLength = static_cast<int16_t>(vector::ClampToShort(TruncateReal(v)));
        break;
      case 'H': {
        const int32_t source = TruncateReal(v);
        // Zero ejects the page. Values 1 to 3 are accepted and do nothing, and other values warn.
        if (source == 0) {
          if ((r = EjectPage(s)) != kOk) return r;
        } else if (source < 1 || source > 3) {
          WarnPcl(s);
        }
        break;
      }
      case 'O': {
        const int32_t orientation = TruncateReal(v);
        // Acts on a real change alone. Repeating the current orientation must not end the page or
        // move the cursor, and values other than 0 and 1 are passed over.
        if ((orientation == 1 && !s->Landscape()) || (orientation == 0 && s->Landscape())) {
          if ((r = ChangeOrientation(s, orientation == 1)) != kOk) return r;
        }
        break;
      }
      default:
        WarnPcl(s);
        break;
    }
  }
  return kOk;
}

// --- ESC & d, ESC & s ---

Result PclUnderline(PclReaderState* s) {
  for (const Group& g : ReadGroups(s)) {
    if (g.Is('D')) {
      s->Set(kUnderline);
    } else if (g.letter == '@') {
      s->Clear(kUnderline);
    } else {
      WarnPcl(s);
    }
  }
  return kOk;
}

Result PclEndOfLineWrap(PclReaderState* s) {
  for (const Group& g : ReadGroups(s)) {
    // The value is inverted with respect to the flag: 1 turns wrapping off, and other values,
    // including a missing number, turn it on.
    if (TruncateReal(g.Signed()) == 1) {
      s->Clear(kWrap);
    } else {
      s->Set(kWrap);
    }
  }
  return kOk;
}

// ESC & p: the parameter text only; the data bytes after it are printed as text.
Result PclTransparentData(PclReaderState* s) {
  SkipPclSequence(s);
  return kOk;
}

// ESC Y and ESC Z: the parameter text only.
Result PclDisplayFunctions(PclReaderState* s) {
  SkipPclSequence(s);
  return kOk;
}

// --- Macros ---

// Appends text to the macro's item, after any text it has.
Result AppendMacroText(PclReaderState* s, int16_t id, const uint8_t* text, size_t n) {
  if (n == 0 || id == core::kIFileFreeId) return kOk;
  if (!s->macros && core::CreateTempIndexedFile(&s->macros) != kOk) {
    s->macros = nullptr;
    return kErrInsufficientMemory;
  }
  const int64_t held = std::max<int64_t>(0, core::GetIndexedItemSize(s->macros, id));
  // Text that does not fit is dropped with success as the result, so that RecordMacro goes on
  // reading to the stop command and the rest of the macro is not printed as page text.
  if (static_cast<uint64_t>(held) + n > core::MaxIndexedItemSize(s->macros)) {
    WarnPcl(s);  // what does not fit the item is dropped
    return kOk;
  }
  if (core::AppendToIndexedItem(s->macros, text, n, id) == n) return kOk;
  // The item cannot grow in place: it is written again, old text first.
  size_t oldSize = 0;
  void* old = held > 0 ? core::LoadIndexedItemCopy(s->macros, id, &oldSize) : nullptr;
  std::vector<uint8_t> joined;
  if (old) {
    joined.assign(static_cast<uint8_t*>(old), static_cast<uint8_t*>(old) + oldSize);
    (void)core::MemFree(old);
  }
  joined.insert(joined.end(), text, text + n);
  if (core::WriteIndexedItem(s->macros, joined.data(), joined.size(), id) != joined.size()) {
    return kErrInsufficientMemory;
  }
  return kOk;
}

bool EndsWithMacroPrefix(const std::vector<uint8_t>& held) {
  const size_t n = held.size();
  return n >= kStopPrefixBytes && held[n - 3] == kEsc && held[n - 2] == '&' &&
         (held[n - 1] == 'f' || held[n - 1] == 'F');
}

// Records the macro text that follows, up to the stop command (ESC & f 1 X).
Result RecordMacro(PclReaderState* s, bool lowerCase) {
  // The last bytes stay in this buffer instead of going straight to the item, because the ESC & f
  // of the stop command is recognised as a prefix only once the '1' and 'X' after it are read.
  std::vector<uint8_t> held;
  const int first = PclReadByte(s);
  if (first == kPclEnd) return kOk;
  // Where ESC & f (the last three bytes) began an ESC & f sequence: inside one, '1'
  // then 'X' or 'x' stops the recording.
  bool inMacroSequence = false;
  if (first == kEsc) {
    held.push_back(kEsc);
  } else if (lowerCase) {
    // A lower-case 'x' left the sequence open, so what follows are bare groups. ESC & f is put
    // back in front of them to make the stored text a complete sequence when it is replayed.
    held = {kEsc, '&', 'f', static_cast<uint8_t>(first)};
    inMacroSequence = !IsTerminator(first);
  } else {
    UngetPclByte(s);
  }
  for (;;) {
    if (held.size() > kMacroFlushBytes + kStopPrefixBytes) {
      if (Aborted(s->header)) return kErrUserAbort;
      // The 3 bytes kept may be a stop prefix. Once stored in the item they could no longer be cut
      // off.
      const size_t flush = held.size() - kStopPrefixBytes;
      const Result r = AppendMacroText(s, s->macroId, held.data(), flush);
      if (r != kOk) return r;
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(flush));
    }
    const int c = PclReadByte(s);
    // A zero byte ends the recording just as the end of input does, and what has been held is
    // still stored.
    if (c == kPclEnd || c == 0) break;
    if (c == '1' && inMacroSequence) {
      // The '1' counts as a stop only together with the X after it. Otherwise the byte read ahead
      // goes back and the '1' is recorded like other text.
      const int next = PclReadByte(s);
      if (next == 'X' || next == 'x') {
        // The stop's own ESC & f is cut when it stands directly before the '1'. With other groups
        // in between, the held text is left as it is.
        if (EndsWithMacroPrefix(held)) held.resize(held.size() - kStopPrefixBytes);
        break;
      }
      if (next != kPclEnd) UngetPclByte(s);
    }
    held.push_back(static_cast<uint8_t>(c));
    // Tracks whether the text is inside an ESC & f sequence, so that "1X" in ordinary text is
    // recorded and does not stop the macro.
    if (EndsWithMacroPrefix(held)) {
      inMacroSequence = true;
    } else if (inMacroSequence && IsTerminator(c)) {
      inMacroSequence = false;
    }
  }
  return AppendMacroText(s, s->macroId, held.data(), held.size());
}

// Runs the macro in the current state: no snapshot is taken, so its changes to cursor or margins
// remain. A start from within macro text adds to the chain count, and the limit stops a macro that
// keeps executing itself. A start from the main input begins again at 1.
Result ExecuteMacro(PclReaderState* s) {
  if (s->macroInput.text) {
    if (++s->macroChain > kMacroChainLimit) {
      WarnPcl(s);
      return kOk;
    }
  } else {
    s->macroChain = 1;
  }
  return StartPclMacroInput(s, s->macroId) ? kOk : kErrInsufficientMemory;
}

Result PclMacroAndPush(PclReaderState* s) {
  ParameterText text;
  // Reading has to stop right after "0X" or "0x". The bytes behind it are macro text for
  // RecordMacro, and would otherwise be swallowed as further parameters.
  ReadParameterText(s, &text, true);
  for (const Group& g : ParseGroups(text)) {
    const int32_t v = TruncateReal(g.Signed());
    Result r = kOk;
    if (g.Is('Y')) {
      // The id applies to the groups after it: "3y2X" selects macro 3 and then executes it.
      s->macroId = vector::ClampToShort(v);
    } else if (g.Is('S')) {
      if (v == 0) {
        // A push onto a full stack is ignored, and so is a pop from an empty one below. Neither
        // warns.
        if (s->pushDepth < kPositionStackLimit) s->positions[s->pushDepth++] = {s->cursorX, s->cursorY};
      } else if (v == 1) {
        if (s->pushDepth >= 1) {
          const PclPoint p = s->positions[--s->pushDepth];
          s->cursorX = p.x;
          s->cursorY = p.y;
          r = WritePclMoveToCursor(s);
        }
      } else {
        WarnPcl(s);
      }
    } else if (g.Is('X')) {
      switch (v) {
        case 0:
          r = RecordMacro(s, g.letter == 'x');
          break;
        case 2:
          r = ExecuteMacro(s);
          break;
        case 3:
          // RunPclMacro starts only when armed and not marked as running, so a call made inside
          // another macro must clear the running flag first. Both flags are cleared afterwards,
          // because the restored snapshot still has the overlay armed and it would run again.
          s->Set(kOverlayArmed);
          s->Clear(kMacroRunning);
          r = RunPclMacro(s);
          s->Clear(kOverlayArmed | kMacroRunning);
          break;
        case 4:
          // Nothing runs yet. The armed flag lets a later RunPclMacro start the overlay with
          // whatever macroId is current at that time.
          s->Set(kOverlayArmed);
          s->Clear(kMacroRunning);
          break;
        default:
          break;
      }
    }
    if (r != kOk) return r;
  }
  return kOk;
}

struct Route {
  int letter;
  Result (*handler)(PclReaderState* s);
};

constexpr Route kAmpersandRoutes[] = {
    {'a', PclCursorPosition},      {'d', PclUnderline},  {'f', PclMacroAndPush},
    {'k', PclPitchAndTermination}, {'l', PclPageLayout}, {'p', PclTransparentData},
    {'s', PclEndOfLineWrap},
};

constexpr Route kStarRoutes[] = {
    {'b', PclRasterRow},      {'c', PclAreaFill},         {'p', PclCursorDots},
    {'r', PclRasterStartEnd}, {'t', PclRasterResolution}, {'v', PclConfigureColour},
};

// The handler of the byte after ESC & or ESC *; an unknown one warns and is skipped.
template <size_t N>
Result RouteThirdByte(PclReaderState* s, const Route (&routes)[N]) {
  // The byte is consumed before the handler runs, so handlers start at the first parameter. The
  // comparison is exact, so an upper-case letter does not match a route.
  const int third = PclReadByte(s);
  if (third == kPclEnd) return kOk;
  for (const Route& route : routes) {
    if (route.letter == third) return route.handler(s);
  }
  WarnPcl(s);
  SkipPclSequence(s);
  return kOk;
}

}  // namespace

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == ' ' || c == '+' || c == '-';
}

// Collects the text up to and with its terminator. With stopAtMacroStart, a '0' followed by X or x
// ends it too. At the end of input the text may have no final letter, and ParseGroups then drops
// the incomplete group.
void ReadParameterText(PclReaderState* s, ParameterText* text, bool stopAtMacroStart) {
  text->size = 0;
  size_t numberRun = 0;
  const auto keep = [text, &numberRun](int c, bool last) {
    const bool number = IsNumberChar(static_cast<char>(c)) && c != '+' && c != '-';
    numberRun = number ? numberRun + 1 : 0;
    if (number && numberRun > kNumberBytes) return;
    // Ordinary bytes may not take the last slot, so the terminator still fits when the text is too
    // long. PclLanguageSwitch and SkipHpglBlock rely on finding it as the last byte.
    if (text->size < kParameterBytes - 1 || (last && text->size < kParameterBytes)) {
      text->bytes[text->size++] = static_cast<char>(c);
    } else if (last) {
      text->bytes[kParameterBytes - 1] = static_cast<char>(c);
    }
  };
  for (;;) {
    const int c = PclReadByte(s);
    if (c == kPclEnd) return;
    if (IsTerminator(c)) {
      keep(c, true);
      return;
    }
    if (stopAtMacroStart && c == '0') {
      const int next = PclReadByte(s);
      if (next == 'X' || next == 'x') {
        keep(c, false);
        keep(next, true);
        return;
      }
      if (next != kPclEnd) UngetPclByte(s);
    }
    keep(c, false);
  }
}

// Splits the text into sign, number and letter: "+300x-20Y" gives +300 with 'x' and -20 with 'Y'.
// The sign is kept apart from the value because a signed number means a relative move, even "+0".
std::vector<Group> ParseGroups(const ParameterText& text) {
  std::vector<Group> groups;
  size_t i = 0;
  while (i < text.size) {
    Group group;
    if (text.bytes[i] == '+' || text.bytes[i] == '-') group.sign = text.bytes[i++];
    char number[kNumberBytes];
    size_t digits = 0;
    while (i < text.size && IsNumberChar(text.bytes[i])) {
      // Bytes beyond the buffer are skipped but still consumed, so the loop stops on the group's
      // letter and not in the middle of its number.
      if (digits < kNumberBytes) number[digits++] = text.bytes[i];
      ++i;
    }
    group.value = ConvertNumber(number, digits);
    if (i >= text.size) break;  // no letter: nothing to do
    group.letter = text.bytes[i++];
    groups.push_back(group);
  }
  return groups;
}

std::vector<Group> ReadGroups(PclReaderState* s) {
  ParameterText text;
  ReadParameterText(s, &text);
  return ParseGroups(text);
}

int32_t PclOptionMargin(PclReaderState* s, const char* key, int32_t fallback) {
  const double value = core::GetTagDouble(s->header->tags, key);
  // Zero cannot be told from an option that was not given, so it selects the fallback. Other
  // values are inches cut to whole dots: 0.25 gives 75 dots.
  if (value == 0.0) return fallback;
  return Saturate32(int64_t{kUnitsPerDot} * TruncateReal(300 * value));
}

// Consumes the terminator as well, passing over the lower-case letters of groups inside the
// sequence.
void SkipPclSequence(PclReaderState* s) {
  for (int c = PclReadByte(s); c != kPclEnd && !IsTerminator(c); c = PclReadByte(s)) {
  }
}

namespace {

constexpr size_t kPjlLineBytes = 256;
constexpr char kPjlPrefix[] = "@PJL";
constexpr char kPclXlHeader[] = " HP-PCL XL";

int UpperAscii(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// True when the next bytes are text (case aside); the input stays where it was.
bool NextBytesAre(PclReaderState* s, const char* text) {
  int64_t read = 0;
  bool same = true;
  for (const char* t = text; *t && same; ++t) {
    const int c = PclReadByte(s);
    if (c == kPclEnd) {
      same = false;
      break;
    }
    // The end of input is not counted, so the seek goes back over exactly the bytes that were
    // read.
    ++read;
    same = UpperAscii(c) == UpperAscii(*t);
  }
  (void)SeekPclInput(s, -read, core::kSeekCurrent);
  return same;
}

// One job-language line, upper-cased, up to and with its LF (longer lines are cut).
std::string ReadPjlLine(PclReaderState* s) {
  std::string line;
  for (int c = PclReadByte(s); c != kPclEnd && c != '\n'; c = PclReadByte(s)) {
    if (line.size() < kPjlLineBytes) line.push_back(static_cast<char>(UpperAscii(c)));
  }
  return line;
}

// "@PJL ENTER LANGUAGE = name": false when name is not PCL.
bool EntersPcl(const std::string& line) {
  // Relies on ReadPjlLine having upper-cased the line. A line without ENTER, LANGUAGE, '=' or a
  // name counts as PCL, so ordinary job settings do not stop the reading. "LANGUAGE = PCL"
  // followed by CR is trimmed to "PCL" and accepted.
  const size_t enter = line.find("ENTER");
  if (enter == std::string::npos) return true;
  const size_t language = line.find("LANGUAGE", enter);
  const size_t equals = line.find('=', language == std::string::npos ? enter : language);
  if (language == std::string::npos || equals == std::string::npos) return true;
  const size_t first = line.find_first_not_of(" \t", equals + 1);
  if (first == std::string::npos) return true;
  const size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1) == "PCL";
}

// ESC % # B: HP-GL/2 up to ESC % # A or a universal exit, skipped as one unit.
Result SkipHpglBlock(PclReaderState* s) {
  WarnPcl(s);
  for (;;) {
    if (Aborted(s->header)) return kErrUserAbort;
    int c = PclReadByte(s);
    if (c == kPclEnd) return kOk;
    if (c != kEsc) continue;
    if ((c = PclReadByte(s)) != '%') {
      // The byte after ESC may itself be an ESC that begins the wanted sequence, so it goes back
      // to be examined again.
      if (c != kPclEnd) UngetPclByte(s);
      continue;
    }
    ParameterText text;
    ReadParameterText(s, &text);
    const char last = text.size ? text.bytes[text.size - 1] : 0;
    if (last == 'A') return kOk;
    // A universal exit closes the job, and job-language lines may follow it, so they are read
    // before the return to PCL.
    if (last == 'X') return PclReadJobStart(s);
  }
}

}  // namespace

// Reads the job-language lines ahead of the page data and returns kErrSourceFlavor when they, or
// the stream header after them, announce another language. Otherwise the input is left at the
// first byte of the PCL data.
Result PclReadJobStart(PclReaderState* s) {
  for (;;) {
    // Blank lines between the job-language lines; before a page's text they stay.
    int64_t blank = 0;
    int c = PclReadByte(s);
    for (; c == '\r' || c == '\n'; c = PclReadByte(s)) ++blank;
    if (c != kPclEnd) UngetPclByte(s);
    // Line ends not followed by another job-language line belong to the page, where they move the
    // cursor, so the seek below returns to the first of them.
    if (c == kPclEnd || !NextBytesAre(s, kPjlPrefix)) {
      (void)SeekPclInput(s, -blank, core::kSeekCurrent);
      if (c == kPclEnd) return kOk;
      break;
    }
    if (!EntersPcl(ReadPjlLine(s))) return kErrSourceFlavor;
  }
  // The stream header of PCL XL: its binding byte, then the name.
  const int binding = PclReadByte(s);
  if (binding == kPclEnd) return kOk;
  // The binding byte alone proves nothing, since ordinary text may start with a bracket or a
  // quote, so the name must follow it. NextBytesAre restores its own position, which leaves one
  // byte to put back.
  const bool xl = (binding == ')' || binding == '(' || binding == '\'') && NextBytesAre(s, kPclXlHeader);
  UngetPclByte(s);
  return xl ? kErrSourceFlavor : kOk;
}

namespace {

// ESC %: a universal exit with the job language after it, or HP-GL/2, which this reader
// does not draw.
Result PclLanguageSwitch(PclReaderState* s) {
  ParameterText text;
  ReadParameterText(s, &text);
  // The final letter decides, whatever the number before it. 'A' asks for PCL, which is already
  // being read, so nothing is done.
  const char last = text.size ? text.bytes[text.size - 1] : 0;
  if (last == 'X') return PclReadJobStart(s);
  if (last == 'B') return SkipHpglBlock(s);
  if (last != 'A') WarnPcl(s);
  return kOk;
}

}  // namespace

Result DispatchPclEscape(PclReaderState* s, int second) {
  switch (second) {
    case 'E':
      return PclReset(s);
    case '9':
      return PclClearMargins(s);
    case '=':
      return PclHalfLineFeed(s);
    case 'Y':
    case 'Z':
      return PclDisplayFunctions(s);
    case '%':
      return PclLanguageSwitch(s);
    case '&':
      return RouteThirdByte(s, kAmpersandRoutes);
    case '*':
      return RouteThirdByte(s, kStarRoutes);
    case '(':
    case ')': {
      // The font handlers read the bracket themselves.
      const int third = PclReadByte(s);
      if (third == kPclEnd) return kOk;
      // Two steps back return the third byte and then the bracket, so the font handler starts at
      // the bracket. The third byte was read just to choose between the two handlers.
      UngetPclByte(s);
      UngetPclByte(s);
      return third == 's' ? PclSelectFontByAttributes(s) : PclSelectSymbolSetOrFontId(s);
    }
    default:
      WarnPcl(s);
      SkipPclSequence(s);
      return kOk;
  }
}

void SavePclState(PclReaderState* s, int mode, PclSnapshot* snapshot) {
  if (mode == kSaveState) {
    *snapshot = *s;
  } else {
    // A font file the macro opened for a download stays open: its flag and its record
    // stay with it.
    const uint32_t download = s->flags & kGlyphFileOpen;
    // Must be copied before the assignment below, which overwrites currentFont and the flags with
    // the snapshot's values.
    const vector::SoftFontRecord downloading = s->currentFont;
    static_cast<PclSnapshot&>(*s) = *snapshot;
    // The file flag follows the present state in both directions: a file opened by the macro stays
    // marked open, and one closed during it is not marked open again by the old snapshot.
    s->flags = (s->flags & ~kGlyphFileOpen) | download;
    if (download) s->currentFont = downloading;
  }
}

// Interprets the current macro as a nested run and then puts the saved state back. It does nothing
// unless an overlay or call is armed and no macro is marked as running.
Result RunPclMacro(PclReaderState* s) {
  if (!s->Has(kOverlayArmed) || s->Has(kMacroRunning)) return kOk;
  // Calls nest through InterpretPcl, so a macro that calls itself would otherwise recurse until
  // the stack ran out.
  if (s->macroCallDepth >= kMacroCallDepthLimit) {
    WarnPcl(s);
    return kOk;
  }
  s->Set(kMacroRunning);
  PclSnapshot snapshot;
  SavePclState(s, kSaveState, &snapshot);
  const PclMacroInput outer = s->macroInput;
  const int outerChain = s->macroChain;
  // The caller's input is set aside, so the nested interpreter reads just the called macro. The
  // execution chain starts from zero for it and is put back afterwards.
  s->macroInput = {};
  s->macroChain = 0;
  Result r = StartPclMacroInput(s, s->macroId) ? kOk : kErrInsufficientMemory;
  if (r == kOk && s->macroInput.text) {
    ++s->macroCallDepth;
    r = InterpretPcl(s->header);
    --s->macroCallDepth;
    s->calledMacroEnded = false;
  }
  // The called macro's input must be ended before the outer one is put back, or the call would act
  // on the caller's text.
  EndPclMacroInput(s);
  s->macroInput = outer;
  s->macroChain = outerChain;
  SavePclState(s, kRestoreState, &snapshot);
  // The snapshot was taken after this flag was set, so restoring it brings the flag back and it
  // has to be cleared here.
  s->Clear(kMacroRunning);
  // The flag is set from the restored input, so it agrees with where the next byte comes from: the
  // calling macro's text or the main input. An error from the macro is returned after this
  // cleanup.
  if (s->macroInput.text) {
    s->Set(kReadingMacro);
  } else {
    s->Clear(kReadingMacro);
  }
  return r;
}

}  // namespace krpls::formats::pcl
