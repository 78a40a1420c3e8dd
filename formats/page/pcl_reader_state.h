// The PCL reader's private state and the routines its files share: the page model, the
// input layer over the stream or a macro's text, and the escape-sequence handlers.
// Positions are signed counts of 1/3600 inch; operators are written in 300 dpi dots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "vector/fonts/soft_font_cache.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::core {
struct IFile;
}

namespace krpls::formats::pcl {

// --- Units and the page ---
inline constexpr int32_t kUnitsPerDot = 12;
inline constexpr int32_t kUnitsPerDecipoint = 5;
inline constexpr int32_t kPageWidthDots = 2550;
inline constexpr int32_t kPageHeightDots = 3300;
inline constexpr int32_t kPageHeightUnits = kUnitsPerDot * kPageHeightDots;
inline constexpr int32_t kDefaultMargin = 1800;         // half an inch
inline constexpr int32_t kDefaultRightMargin = 28800;   // 8 inches
inline constexpr int32_t kLetterBottomLimit = 36000;    // 10 inches
inline constexpr int32_t kA4BottomLimit = 38880;        // 10.8 inches
inline constexpr int32_t kDefaultVmi = 600;             // 6 lines per inch
inline constexpr int32_t kUnderlineOffset = 3 * kUnitsPerDot;
inline constexpr uint16_t kPclPitch = 846;

// --- Buffers and bounds ---
inline constexpr size_t kParameterBytes = 128;
inline constexpr size_t kNumberBytes = 32;
inline constexpr int kPositionStackLimit = 21;
// Macro calls and overlays nest this deep; deeper calls are ignored.
inline constexpr int kMacroCallDepthLimit = 2;
// Executes chained from inside a macro's text (each one replaces the text being read).
inline constexpr int kMacroChainLimit = 8;
// Macro text replayed in one conversion, so a small file cannot loop for ever.
inline constexpr size_t kMacroReplayBudget = size_t{4} << 20;
// Width-table entries of a downloaded font: one per character code.
inline constexpr size_t kPclWidthEntries = 256;
// A raster row at 300 dpi across the page.
inline constexpr size_t kSeedRowBytes = (kPageWidthDots + 7) / 8;

// --- Flags ---
enum PclFlag : uint32_t {
  kGlyphFileOpen = 1u << 0,
  kFontLoadFailed = 1u << 1,
  kFontById = 1u << 2,
  kSoftFontActive = 1u << 3,
  kReselectPending = 1u << 4,
  kClip = 1u << 5,
  kDownloadsAccepted = 1u << 6,
  kHmiExplicit = 1u << 7,
  kReadingMacro = 1u << 8,
  kPageBreakPending = 1u << 9,
  kPageEndedWithContent = 1u << 10,
  kPageEnded = 1u << 11,
  kMovedAfterBreak = 1u << 12,
  kResetAfterPageEnd = 1u << 13,
  kTextOnPage = 1u << 14,
  kUnderline = 1u << 15,
  kWrap = 1u << 16,
  kOverlayArmed = 1u << 17,
  kMacroRunning = 1u << 18,
  kLandscape = 1u << 19,
  kColourRaster = 1u << 20,  // raster rows hold colour, which is skipped
};

// One font request (symbol set value x 32 + letter - 64; pitch and height in 1/1200 inch).
struct PclFontRequest {
  uint8_t orientation = 0;
  uint16_t symbolSet = 277;  // "8U"
  uint8_t spacing = 0;
  int16_t pitch = 120;
  int16_t height = 200;
  uint8_t style = 0;
  int8_t strokeWeight = 0;
  uint8_t typeface = 3;
};

// The fields a macro call saves and restores; the cursor, HMI and backspace step are
// not among them.
struct PclSnapshot {
  uint32_t flags = 0;
  uint8_t lineTermination = 0;
  int16_t rasterResolution = 75;
  int16_t macroId = 0;
  int16_t textLength = 60;
  int16_t fontId = 0;
  int16_t pushDepth = 0;
  int16_t fixedPitchMemory = 120;
  uint16_t previousSymbolSet = 277;
  int16_t primaryFontId = 0;
  int16_t rectangleHeight = 0;
  int16_t rectangleWidth = 0;
  int16_t secondaryFontId = 0;
  int32_t cellWidth = 0;
  int32_t leftMargin = kDefaultMargin;
  int32_t rightMargin = kDefaultRightMargin;
  int32_t bottomLimit = kLetterBottomLimit;
  int32_t vmi = kDefaultVmi;
  int32_t topMargin = kDefaultMargin;
  PclFontRequest primary;
  PclFontRequest secondary;
  vector::SoftFontRecord currentFont{};
};

// Where bytes come from while a macro is read: its whole text, loaded when it starts.
struct PclMacroInput {
  uint8_t* text = nullptr;  // MemAlloc block, NULL while the stream is read
  size_t size = 0;
  size_t position = 0;
};

struct PclPoint {
  int32_t x;
  int32_t y;
};

struct PclReaderState : PclSnapshot {
  engine::ImageHeader* header = nullptr;
  std::string fontName;  // current font file's base name
  core::IFile* macros = nullptr;  // made when the first macro is defined
  vector::TpfFontFile* fontFile = nullptr;
  vector::FontHeader* font = nullptr;
  int32_t fontHeightDots = 50;
  int16_t overstrikeCounter = 0;
  int16_t lineCounter = 0;
  int16_t fillId = 0;
  int16_t characterCode = 0;
  int16_t selectedFontId = -1;
  int16_t penColorIndex = 1;
  int16_t rasterCompression = 0;
  int32_t backspaceStep = 0;
  int32_t hmi = 0;
  int32_t cursorX = 0;
  int32_t cursorY = 0;
  int32_t maximumX = -12;
  int32_t maximumY = -12;
  int32_t minimumX = 40800;
  int32_t minimumY = 40800;
  PclPoint positions[kPositionStackLimit] = {};
  vector::SoftFontCache cache;
  bool cacheOpen = false;
  PclMacroInput macroInput;
  int macroCallDepth = 0;   // RunPclMacro levels in progress
  bool calledMacroEnded = false;  // the called macro's text is used up
  int macroChain = 0;       // executes chained inside the current macro text
  size_t macroBytesLeft = kMacroReplayBudget;
  uint8_t seedRow[kSeedRowBytes] = {};  // the last raster row, for delta rows
  size_t seedBytes = 0;
  // The font being downloaded: its file, width table ({u16 code, u16 width} entries)
  // and largest glyph.
  core::IFile* glyphFile = nullptr;
  std::string glyphPath;  // the file glyphFile (a copy beside it) replaces when closed
  std::string glyphTemp;
  std::vector<uint8_t> widthTable;
  int16_t widthEntries = 0;
  uint16_t glyphWidest = 0;
  uint16_t glyphTallest = 0;

  [[nodiscard]] bool Has(uint32_t flag) const { return (flags & flag) != 0; }
  void Set(uint32_t flag) { flags |= flag; }
  void Clear(uint32_t flag) { flags &= ~flag; }
  [[nodiscard]] bool Landscape() const { return Has(kLandscape); }
};

// --- Numbers ---

// A 64-bit value held to the 32-bit range.
[[nodiscard]] int32_t Saturate32(int64_t value);
// A real truncated toward zero and held to the 32-bit range (NaN gives 0).
[[nodiscard]] int32_t TruncateReal(double value);
// A position in dots as operators carry it.
[[nodiscard]] int16_t ToDots(int32_t units);

// --- Input layer ---
inline constexpr int kPclEnd = -256;
[[nodiscard]] int PclReadByte(PclReaderState* s);
void UngetPclByte(PclReaderState* s);
[[nodiscard]] size_t ReadPclBytes(PclReaderState* s, uint8_t* buffer, size_t n);
[[nodiscard]] int64_t SeekPclInput(PclReaderState* s, int64_t offset, int whence);
[[nodiscard]] int64_t TellPclInput(PclReaderState* s);
// Moves the input past n bytes (nothing for n <= 0).
void SkipPclBytes(PclReaderState* s, int64_t n);
// Starts reading the text of the macro id (nothing when it has none); false when the
// macro's text cannot be loaded for lack of memory.
[[nodiscard]] bool StartPclMacroInput(PclReaderState* s, int16_t id);
void EndPclMacroInput(PclReaderState* s);

// --- Output ---
[[nodiscard]] Result WritePclOp(PclReaderState* s, engine::GraphicalOp op, const void* data,
                                size_t n);
[[nodiscard]] Result WritePclWord(PclReaderState* s, engine::GraphicalOp op, uint16_t value);
[[nodiscard]] Result WritePclPoint(PclReaderState* s, engine::GraphicalOp op, int32_t x, int32_t y);
[[nodiscard]] Result WritePclMoveToCursor(PclReaderState* s);
[[nodiscard]] Result WritePclCharSize(PclReaderState* s);
void WarnPcl(PclReaderState* s, int16_t code = kWarnPclMaybePcl5);
void UpdatePclExtents(PclReaderState* s, int32_t x, int32_t y);
// With PCLCLIP: the cursor lies beyond the bottom limit (landscape: the right margin).
[[nodiscard]] bool PclBelowClipLimit(const PclReaderState* s);
// The file being read as download records name it ("" for a stream without a name).
[[nodiscard]] const char* PclSourceName(const PclReaderState* s);
// The font of that id this file downloaded, or a resident one: 1 with *out, or 0. Fonts
// other files left in the cache serve only them.
[[nodiscard]] int FindPclFontById(PclReaderState* s, int16_t id, vector::SoftFontRecord* out);
// True for a resident font or one this file downloaded.
[[nodiscard]] bool IsPclFontOfThisFile(const PclReaderState* s, const vector::SoftFontRecord& record);
// The base name of the record's font file.
[[nodiscard]] std::string PclRecordFileName(const vector::SoftFontRecord& record);

// --- Page model ---
void ReadPclMarginOptions(PclReaderState* s);
[[nodiscard]] Result InterpretPcl(engine::ImageHeader* header);
[[nodiscard]] Result PclLineFeed(PclReaderState* s, bool count);
[[nodiscard]] Result StartNewPclPage(PclReaderState* s);
// The current font's file loaded again from its name; 0 or the load's error. A font
// without characters loads as none (0, s->font NULL) and leaves kFontLoadFailed set.
[[nodiscard]] Result ReloadPclFont(PclReaderState* s, const char* name);
void ReleasePclFont(PclReaderState* s);

// --- Parameters ---
struct ParameterText {
  char bytes[kParameterBytes] = {};
  size_t size = 0;
};

struct Group {
  char letter = 0;  // as written
  char sign = 0;    // '+', '-' or 0
  float value = 0;
  [[nodiscard]] bool Is(char upper) const {
    return (letter >= 'a' && letter <= 'z' ? letter - 32 : letter) == upper;
  }
  // The value with its sign, for parameters that are not relative.
  [[nodiscard]] double Signed() const { return sign == '-' ? -double{value} : double{value}; }
};

// A digit, '.', ' ', '+' or '-'.
[[nodiscard]] bool IsNumberChar(char c);
// The bytes up to and with the terminator, or to the end. A number's characters past
// what the number buffer holds are dropped here, so long numbers keep the groups after
// them; past the buffer the bytes are consumed and dropped, but the terminator is kept so
// the last group has its letter. With stopAtMacroStart, a '0' followed by 'X' or 'x'
// ends the text there.
void ReadParameterText(PclReaderState* s, ParameterText* text, bool stopAtMacroStart = false);
// The groups of a parameter text, left to right.
[[nodiscard]] std::vector<Group> ParseGroups(const ParameterText& text);
[[nodiscard]] std::vector<Group> ReadGroups(PclReaderState* s);

// 12 x trunc(300 x the real option), or fallback when it is unset.
[[nodiscard]] int32_t PclOptionMargin(PclReaderState* s, const char* key, int32_t fallback);

// --- Escape sequences ---
// ESC and the byte after it have been read; 0, -1 (stop) or an error.
[[nodiscard]] Result DispatchPclEscape(PclReaderState* s, int second);
[[nodiscard]] Result RunPclMacro(PclReaderState* s);
// Copies the fields a macro call keeps into the snapshot (kSaveState) or back.
inline constexpr int kSaveState = 1;
inline constexpr int kRestoreState = 2;
void SavePclState(PclReaderState* s, int mode, PclSnapshot* snapshot);
// Skips to and with the first byte in '@'..'Z', or to the end.
void SkipPclSequence(PclReaderState* s);
// Job-language lines and what follows them where a job starts (the file's start, or
// after a universal exit): 0, or -1003 when they hand the job to another language
// (a PJL ENTER LANGUAGE other than PCL, the PCL XL stream header).
[[nodiscard]] Result PclReadJobStart(PclReaderState* s);

// --- Fonts (what downloads and requests refine) ---
void SetDefaultPclFontRequest(PclReaderState* s, int which);
[[nodiscard]] Result PclSelectSymbolSetOrFontId(PclReaderState* s);
[[nodiscard]] Result PclSelectFontByAttributes(PclReaderState* s);
[[nodiscard]] Result SelectBestPclFont(PclReaderState* s);
[[nodiscard]] Result UpdatePclCharCell(PclReaderState* s);
// Stores the font being downloaded in the cache and completes and closes its file;
// nothing when no download is open. 0 or the cache's error.
Result FlushPclGlyphRun(PclReaderState* s);
// Closes the file of the font being downloaded and puts it in its place, whole.
void ClosePclDownloadFile(PclReaderState* s);
// The downloads of `count` data bytes: a font header (ESC ) s # W) and a character
// (ESC ( s # W). 0, -1022 for a character of a font the cache does not hold, -1007.
[[nodiscard]] Result PclDownloadFontHeader(PclReaderState* s, int64_t count);
[[nodiscard]] Result PclDownloadCharacter(PclReaderState* s, int64_t count);
// SelectSoftFont for the current font record.
Result SelectPclSoftFont(PclReaderState* s, int16_t id);
[[nodiscard]] int32_t ReadPclGlyphOffset(PclReaderState* s, int code);
// --- Raster graphics and area fill ---
[[nodiscard]] Result PclRasterRow(PclReaderState* s);
[[nodiscard]] Result PclAreaFill(PclReaderState* s);
// ESC * v: colour configuration; its data is skipped and marks the raster rows colour.
[[nodiscard]] Result PclConfigureColour(PclReaderState* s);
[[nodiscard]] Result PclRasterStartEnd(PclReaderState* s);
[[nodiscard]] Result PclRasterResolution(PclReaderState* s);
// Snaps a shading level to 0, 1, 2, 10, 15, 30, 45, 70, 90 or 100 per cent.
void SnapPclShading(int16_t* percent);

}  // namespace krpls::formats::pcl
