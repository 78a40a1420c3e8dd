// Small services of the application frame that views, dialogs, interop and the frame
// share: the one routine that reports a result code, the splitting and joining of the
// current operation's paths, the operation queue, units, resolution keys, the temp
// directory, message pumping and a few geometry routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result_codes.h"
#include "platform/win.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::view {

struct AppState;

// Frame messages these services send or post.
inline constexpr uint32_t kMsgRefreshStatus = 1027;
inline constexpr uint32_t kMsgEndOfOperation = 1055;

// --- Names and texts ---

// The final name of a path (after its last '/').
[[nodiscard]] std::string_view FinalNameOf(std::string_view path);
// A name split at its last '.'; a leading '.' starts a name, not an extension.
struct NameParts {
  std::string_view base;
  std::string_view extension;
  bool hasDot = false;
};
[[nodiscard]] NameParts SplitNameAtDot(std::string_view name);
// text with its first marker ("%d", "%s") replaced by value.
[[nodiscard]] std::string ReplaceFirstMarker(std::string_view text, std::string_view marker,
                                             std::string_view value);

// The destination name from a name pattern and the source's base name: '*' copies the
// rest of the base name from the same position and ends the name, '?' takes the base
// name's character at the same position (nothing past its end), any other character
// stays ("A?K*" on XYZ123 gives AYK123).
[[nodiscard]] std::string ExpandNamePattern(std::string_view pattern, std::string_view baseName);

// The destination path for one source file: the destination's directory, its name
// part (up to the last '.') expanded against the source's name up to its last '.', and
// the destination's own extension ("*.TIF" on LOGO.PCX gives LOGO.TIF).
[[nodiscard]] std::string MakeDestinationPath(const std::string& destination,
                                              const std::string& sourcePath);

// The text shown for a result code: string |code| of the table, or, when there is none,
// the fallback string with the code in place of its "%d".
[[nodiscard]] std::string ErrorCodeText(Result code, uint16_t fallbackId);

// --- Reporting ---

// Records code as the last result and shows its text: nothing for 0 (result 0) and
// -1011 (result 1); nothing either while errors are suppressed (result 0). Otherwise a
// beep and a message box (errorBoxes) or the status line in mode 6, and the text on
// stderr as "krpls: TEXT"; operationKind becomes 0 and the result is 1. Without an
// AppState only stderr gets the text. With a file name, the text is "NAME: TEXT".
int ShowErrorCode(Result code, uint16_t fallbackId, std::string_view fileName = {});

// --- Paths of the current operation (in GetAppState()) ---

// sourcePath -> sourceDir (ending in '/'), sourceName (base, '.', extension) and
// sourceExt; a path without directory gets the current one, and sourcePath is rebuilt
// with it. Case and length are kept.
void SplitSourcePath(AppState& app);
// The same for destPath. A name starting with '*' takes the source's name the way the
// command line does (MakeDestinationPath); a bare "*" keeps destExt. False, with the
// fields filled, when the destination would be the source file itself.
bool SplitDestinationPath(AppState& app);
// sourceFile = sourceDir + sourceName; sourceTag from sourceExt through the aliases.
void BuildSourcePath(AppState& app, const core::TagList* settings);
void BuildDestinationPath(AppState& app, const core::TagList* settings);

// The OperationQueue. A push onto a full queue drops nothing and returns false.
bool PushOperationPaths(AppState& app, int16_t kind);
void PopOperationPaths(AppState& app);

// --- Small routines ---

// "%s - %s" of first and second.
[[nodiscard]] std::string FormatTitlePair(std::string_view second, std::string_view first);
// "%lf" without trailing zeros and point.
[[nodiscard]] std::string FormatReal(double value);
// {min x, min y, max x, max y} of two points given as (x low, y high word).
[[nodiscard]] platform::RECT NormalizeRect(uint32_t pointA, uint32_t pointB);
// The rectangle of source's size with aspect's proportions that fits bounds: anchored
// at source's top left, or centred on it (moved back inside by at most a third of its
// size across an edge); the larger side drives first, the other side second.
[[nodiscard]] platform::RECT FitRectKeepAspect(const platform::RECT& source,
                                               const platform::RECT& aspect,
                                               const platform::RECT& bounds, bool anchored);
// Width and height of the bounding box of a width x height box turned by angle degrees;
// magnitudes below 0.01 are 0.
void RotatedBounds(double angle, double width, double height, double* outWidth, double* outHeight);
// 1 raster, 2 vector, 3 both: tag's kind in the source, else destination catalogue.
[[nodiscard]] int FindFormatKind(const AppState& app, std::string_view tag);
// Whether a file can be created in directory.
[[nodiscard]] bool IsWritableDirectory(const std::string& directory);
// Where the file dialogs start without a folder of their own in the settings: the
// folder the program was started in, else the user's home, else "/".
[[nodiscard]] std::string StartingFolder();
// The module path with everything after its last '.' replaced by "HLP".
[[nodiscard]] std::string GetHelpFilePath(const std::string& modulePath);
// <prefix>HR and <prefix>VR, when they hold a positive number v, become
// ceil(254000 / v): a pitch becomes dots per inch and back (847 <-> 300).
void ResolutionTagsToPitch(core::TagList* settings, std::string_view prefix);
void ResolutionTagsToDpi(core::TagList* settings, std::string_view prefix);
// floor(value / step + 0.5) x step; a step of 0 rounds to a whole number.
[[nodiscard]] double RoundToStep(double value, double step);
// value in units "IN", "CM", "RIR" (pixels at dpi) or "MULT" (of sourceInches) into
// toUnits; an unknown unit gives 0.
[[nodiscard]] double ConvertUnits(std::string_view fromUnits, std::string_view toUnits,
                                  double value, double dpi, double sourceInches);
// The first writable of TEMPPATH, TEMP, TMPDIR and the system's temporary directory.
[[nodiscard]] std::string ChooseWritableTempDirectory(const core::TagList* settings);
// The frame's choice: the writable directory above goes to SetTempPath and
// VmSetTempPath and is stored as TEMPPATH.
void ChooseTempDirectory(core::TagList* settings);
// Runs every waiting message; 0.
int PumpMessages();
// The window's rectangle in the MDI client's client coordinates.
[[nodiscard]] platform::RECT GetChildRectInClient(platform::HWND window);
// A list of files for the frame's 1048 and 1049: a MemAlloc array of count pointers into
// one MemAlloc block holding every text (the first pointer is that block). The frame
// frees both. NULL when memory fails or count is 0.
[[nodiscard]] char** MakeFileList(const char* const* paths, unsigned count);

// The image browser is not part of this system: nothing happens and the result is 0.
int LaunchBrowserStub(std::string_view arguments);

}  // namespace krpls::view
