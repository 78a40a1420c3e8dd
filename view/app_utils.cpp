/*
 * Supplies the frame and dialogs with path, error, geometry, unit and temp directory helpers. A
 * typed path is split into directory, name and extension in the AppState, and the Build functions
 * then join those parts into the full file name and its format tag, so the split has to come
 * first. Waiting operations sit in the AppState's queue arrays with the oldest at index 0. The
 * name, rectangle and unit functions work on their arguments alone, while error display and
 * message pumping go through the platform's windows and messages.
 */
#include "view/app_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/filter_driver.h"
#include "platform/dirs.h"
#include "resources/string_table.h"
#include "view/app_state.h"

namespace krpls::view {

namespace {

constexpr char kTempPathKey[] = "TEMPPATH";
constexpr double kInchesPerCm = 0.39370078740157477;

// An empty directory stays empty. Adding a slash to it would turn a relative name into one under
// the root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return core::StrCmpNoCase(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

// A path with no directory is completed from the current one: a.bmp in /home/u gives the directory
// /home/u/ and the path /home/u/a.bmp. If the current directory can't be read, dir stays empty and
// path is the bare name.
void SplitInto(std::string& path, std::string& dir, std::string& name, std::string& ext) {
  std::string base;
  (void)core::SplitPath(path, dir, base, ext);
  name = ext.empty() ? base : base + "." + ext;
  if (dir.empty()) {
    std::string current;
    if (core::GetCurrentDir(current) == kOk) dir = WithSlash(current);
    path = dir + name;
  }
}

// The extension gives a first tag, which the aliases in the settings may then replace.
std::string TagOf(const std::string& ext, const core::TagList* settings, bool destination) {
  std::string tag = engine::FormatTagOfExtension(ext, destination);
  (void)engine::ResolveFormatAlias(settings, &tag);
  return tag;
}

// Replaces the HR and VR tags under a prefix by 254000 divided by their value, rounded up. The
// rule is its own inverse in use: 300 gives 847, and 847 gives 300 again.
void PitchSwap(core::TagList* settings, std::string_view prefix) {
  for (const char* key : {"HR", "VR"}) {
    std::string name = std::string(prefix) + key;
    core::ParsedInt parsed = core::ParseIntText(core::GetTag(settings, name.c_str()));
    // A number followed by other text still counts and is written back as the number alone. A
    // value that is no number, or is zero or less, stays untouched, which also keeps the division
    // below from a zero divisor.
    if ((parsed.status != core::NumberParse::kWhole &&
         parsed.status != core::NumberParse::kTrailingText) ||
        parsed.value <= 0)
      continue;
    long converted = (254000 + parsed.value - 1) / parsed.value;
    (void)core::SetTag(settings, name.c_str(), std::to_string(converted).c_str());
  }
}

}  // namespace

// The result is a view into path, so the caller's text must outlive it.
std::string_view FinalNameOf(std::string_view path) {
  return path.substr(core::SplitPathDirectory(path).size());
}

NameParts SplitNameAtDot(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot in first place starts a hidden file's name and not an extension, so .profile is all
  // base. The last dot counts: a.tar.gz splits into a.tar and gz. For a name ending in a dot,
  // hasDot is true with an empty extension.
  if (dot == std::string_view::npos || dot == 0) return {name, {}, false};
  return {name.substr(0, dot), name.substr(dot + 1), true};
}

std::string ReplaceFirstMarker(std::string_view text, std::string_view marker,
                               std::string_view value) {
  std::string out(text);
  // Later markers stay as they are, and a text without the marker comes back unchanged.
  size_t at = out.find(marker);
  if (at != std::string::npos) out.replace(at, marker.size(), value);
  return out;
}

// Both wildcards read the base name at their own position in the pattern. With the base photo, x?z
// gives xhz and ab* gives aboto. A ? past the end of the base adds nothing, and whatever follows a
// * is ignored.
std::string ExpandNamePattern(std::string_view pattern, std::string_view baseName) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      if (i < baseName.size()) name += baseName.substr(i);
      break;
    }
    if (pattern[i] != '?') {
      name += pattern[i];
    } else if (i < baseName.size()) {
      name += baseName[i];
    }
  }
  return name;
}

std::string MakeDestinationPath(const std::string& destination, const std::string& sourcePath) {
  std::string directory = core::SplitPathDirectory(destination);
  NameParts target = SplitNameAtDot(std::string_view(destination).substr(directory.size()));
  NameParts source = SplitNameAtDot(FinalNameOf(sourcePath));
  std::string path = directory + ExpandNamePattern(target.base, source.base);
  if (target.hasDot) {
    path += '.';
    path += target.extension;
  }
  return path;
}

std::string ErrorCodeText(Result code, uint16_t fallbackId) {
  // The string table is looked up by the code's size without its sign, so -1007 reads string 1007.
  // Larger values skip the lookup, since the cast to 16 bits would find an unrelated text.
  int magnitude = code < 0 ? -code : code;
  if (magnitude <= 0xFFFF) {
    std::string_view text = resources::LoadString(static_cast<uint16_t>(magnitude));
    if (!text.empty()) return std::string(text);
  }
  std::string_view fallback = resources::LoadString(fallbackId);
  if (fallback.empty()) return "Error " + std::to_string(code);
  // The code keeps its sign here. It is put in by text replacement, so the loaded string never
  // serves as a printf format.
  return ReplaceFirstMarker(fallback, "%d", std::to_string(code));
}

// Returns 1 when the operation has failed or was aborted, and 0 for success or while errors are
// suppressed. The code is kept in lastResult in all these cases, provided there is an AppState.
int ShowErrorCode(Result code, uint16_t fallbackId, std::string_view fileName) {
  AppState* app = GetAppState();
  if (app) app->lastResult = code;
  // An abort by the user counts as a failure but shows no message. The test stands before the one
  // for suppression, so an abort returns 1 even then.
  if (code == kErrUserAbort) return 1;
  if (code == kOk || (app && app->errorsSuppressed)) return 0;
  std::string text = ErrorCodeText(code, fallbackId);
  if (!fileName.empty()) text = std::string(fileName) + ": " + text;
  std::fprintf(stderr, "krpls: %s\n", text.c_str());
  if (!app) return 1;
  platform::MessageBeep(0);
  FrameProcess& frame = Frame();
  if (app->errorBoxes) {
    platform::MessageBox(frame.frameWindow, text.c_str(), frame.shortName.c_str(),
                         platform::MB_ICONASTERISK);
  } else {
    app->statusText = text;
    // The text and both mode fields are set before the message is sent, because SendMessage
    // returns only after the window has handled it.
    app->statusModeShown = app->statusMode = kStatusErrorKept;
    platform::SendMessage(frame.frameWindow, kMsgRefreshStatus, 0, 0);
  }
  app->operationKind = 0;
  return 1;
}

void SplitSourcePath(AppState& app) {
  SplitInto(app.sourcePath, app.sourceDir, app.sourceName, app.sourceExt);
}

// Fills in a destination name that starts with *, splits the path, and returns false when source
// and destination are the same text.
bool SplitDestinationPath(AppState& app) {
  std::string_view name = FinalNameOf(app.destPath);
  if (!name.empty() && name[0] == '*') {
    std::string pattern = app.destPath;
    // The extension chosen earlier is added while destExt still holds it; SplitInto below
    // overwrites that field.
    if (!SplitNameAtDot(name).hasDot && !app.destExt.empty()) pattern += "." + app.destExt;
    std::string source = app.sourceFile.empty() ? app.sourcePath : app.sourceFile;
    app.destPath = MakeDestinationPath(pattern, source);
  }
  SplitInto(app.destPath, app.destDir, app.destName, app.destExt);
  std::string source = app.sourceFile.empty() ? app.sourcePath : app.sourceFile;
  return app.destPath != source;
}

// Needs sourceDir, sourceName and sourceExt as SplitSourcePath leaves them. The name already
// includes its extension, which is why the extension goes into the tag alone.
void BuildSourcePath(AppState& app, const core::TagList* settings) {
  app.sourceFile = WithSlash(app.sourceDir) + app.sourceName;
  app.sourceTag = TagOf(app.sourceExt, settings, false);
}

void BuildDestinationPath(AppState& app, const core::TagList* settings) {
  app.destFile = WithSlash(app.destDir) + app.destName;
  app.destTag = TagOf(app.destExt, settings, true);
}

// Adds the current paths at the end and makes kind the current operation as well. A full queue
// returns false and changes nothing.
bool PushOperationPaths(AppState& app, int16_t kind) {
  if (app.queueCount < 0 || size_t(app.queueCount) >= kOperationQueueCapacity) return false;
  size_t at = size_t(app.queueCount++);
  app.queuedSources[at] = app.sourcePath;
  app.queuedDests[at] = app.destPath;
  app.queuedKinds[at] = kind;
  app.operationKind = kind;
  return true;
}

void PopOperationPaths(AppState& app) {
  // With nothing queued, the current paths and operation kind stay as they are.
  if (app.queueCount <= 0) {
    app.queuedKinds[0] = 0;
    return;
  }
  app.sourcePath = app.queuedSources[0];
  app.destPath = app.queuedDests[0];
  app.operationKind = app.queuedKinds[0];
  // The remaining entries move down one place so that the oldest is at index 0 again. Running
  // upwards matters: each slot is emptied into the one below before it is refilled.
  for (int16_t i = 1; i < app.queueCount; ++i) {
    app.queuedSources[i - 1] = std::move(app.queuedSources[i]);
    app.queuedDests[i - 1] = std::move(app.queuedDests[i]);
    app.queuedKinds[i - 1] = app.queuedKinds[i];
  }
  --app.queueCount;
}

// The arguments are in reverse order of display: second "b" and first "a" give "a - b".
std::string FormatTitlePair(std::string_view second, std::string_view first) {
  return std::string(first) + " - " + std::string(second);
}

std::string FormatReal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%lf", value);
  std::string out = text;
  // Zeros go only when there is a decimal point, and the point goes last: 2.500000 becomes 2.5 and
  // 300.000000 becomes 300, with its own zeros kept.
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

platform::RECT NormalizeRect(uint32_t pointA, uint32_t pointB) {
  // Each point packs x in the low word and y in the high word. The step through int16_t restores
  // the sign, so FFFF is -1 and not 65535.
  auto x = [](uint32_t p) { return int32_t(int16_t(p & 0xFFFF)); };
  auto y = [](uint32_t p) { return int32_t(int16_t(p >> 16)); };
  return platform::RECT{std::min(x(pointA), x(pointB)), std::min(y(pointA), y(pointB)),
                        std::max(x(pointA), x(pointB)), std::max(y(pointA), y(pointB))};
}

// Tries at most two sizes: first the longer side of source is kept and the other derived from the
// aspect, then the reverse. For a 200 by 100 source and a 4:3 aspect these are 200 by 150, then
// 133 by 100. If neither fits, the second one is returned although it reaches past bounds.
platform::RECT FitRectKeepAspect(const platform::RECT& source, const platform::RECT& aspect,
                                 const platform::RECT& bounds, bool anchored) {
  double aspectWidth = aspect.right - aspect.left;
  double aspectHeight = aspect.bottom - aspect.top;
  int width = source.right - source.left;
  int height = source.bottom - source.top;
  platform::RECT out = source;
  // A degenerate aspect has no proportions to keep.
  if (aspectWidth <= 0 || aspectHeight <= 0) return out;
  double ratio = aspectHeight / aspectWidth;
  bool widthDrives = width >= height;
  auto inside = [&](const platform::RECT& r) {
    return r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
           r.bottom <= bounds.bottom;
  };
  for (int attempt = 0; attempt < 2; ++attempt, widthDrives = !widthDrives) {
    int newWidth = widthDrives ? width : int(height / ratio + 0.05);
    int newHeight = widthDrives ? int(width * ratio + 0.05) : height;
    // An anchored rectangle keeps its top left corner, so only the right and bottom edges are
    // tested and no shift is tried.
    if (anchored) {
      out = platform::RECT{source.left, source.top, source.left + newWidth, source.top + newHeight};
      if (out.right <= bounds.right && out.bottom <= bounds.bottom) return out;
      continue;
    }
    // Old and new half sizes are rounded the same way, which keeps the centre in place when the
    // size does not change.
    int left = source.left + (width + 1) / 2 - (newWidth + 1) / 2;
    int top = source.top + (height + 1) / 2 - (newHeight + 1) / 2;
    out = platform::RECT{left, top, left + newWidth, top + newHeight};
    if (inside(out)) return out;
    // Across the cross axis the rectangle may move back by a third of its size.
    platform::RECT moved = out;
    if (widthDrives) {
      // Only the derived side may shift. A height of 150 allows 50, so a top of -25 against a
      // bound of 0 moves to 0 and the bottom follows by 25.
      int limit = (newHeight + 1) / 3;
      if (moved.top < bounds.top && bounds.top - moved.top <= limit) {
        moved.bottom += bounds.top - moved.top;
        moved.top = bounds.top;
      } else if (moved.bottom > bounds.bottom && moved.bottom - bounds.bottom <= limit) {
        moved.top -= moved.bottom - bounds.bottom;
        moved.bottom = bounds.bottom;
      }
    } else {
      int limit = (newWidth + 1) / 3;
      if (moved.left < bounds.left && bounds.left - moved.left <= limit) {
        moved.right += bounds.left - moved.left;
        moved.left = bounds.left;
      } else if (moved.right > bounds.right && moved.right - bounds.right <= limit) {
        moved.left -= moved.right - bounds.right;
        moved.right = bounds.right;
      }
    }
    // All four edges are tested again, since the shift can push the opposite edge out and does
    // nothing for the other axis.
    if (inside(moved)) return moved;
  }
  return out;
}

void RotatedBounds(double angle, double width, double height, double* outWidth, double* outHeight) {
  double r = angle * 6.2831853 / 360.0;
  double w = width;
  double h = height;
  core::RotatedExtent(std::sin(r), std::cos(r), w, h);
  // Sizes below 0.01 become 0, which hides the small remainder that sine and cosine leave at right
  // angles. Either output pointer may be null.
  if (outWidth) *outWidth = std::fabs(w) < 0.01 ? 0 : w;
  if (outHeight) *outHeight = std::fabs(h) < 0.01 ? 0 : h;
}

// Source formats are searched before destination formats, so a tag in both gives the source
// entry's kind. An unknown tag gives 0.
int FindFormatKind(const AppState& app, std::string_view tag) {
  const engine::FormatCatalogueState& c = app.catalogues;
  for (int pass = 0; pass < 2; ++pass) {
    const engine::FormatCatalogueEntry* entries = pass == 0 ? c.sourceFormats : c.destFormats;
    int32_t count = pass == 0 ? c.sourceFormatCount : c.destFormatCount;
    for (int32_t i = 0; entries && i < count; ++i) {
      if (SameNoCase(entries[i].tag, tag)) return entries[i].kind;
    }
  }
  return 0;
}

bool IsWritableDirectory(const std::string& directory) {
  int writable = 0;
  // A check that itself fails counts as not writable.
  return core::IsDirectoryWritable(directory.c_str(), &writable) == kOk && writable;
}

std::string StartingFolder() {
  std::string folder;
  if (core::GetCurrentDir(folder) != kOk || folder.empty()) {
    const char* home = std::getenv("HOME");
    // HOME is used only when it is an absolute path; otherwise the root is taken.
    folder = home && *home == '/' ? home : "/";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string GetHelpFilePath(const std::string& modulePath) {
  if (modulePath.empty()) return "";
  size_t dot = modulePath.rfind('.');
  size_t slash = modulePath.rfind('/');
  // A dot before the last slash belongs to a directory: /opt/app.d/krpls gets .HLP appended, while
  // /opt/krpls.exe becomes /opt/krpls.HLP.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return modulePath + ".HLP";
  return modulePath.substr(0, dot + 1) + "HLP";
}

// The conversion is a reciprocal, so both directions share PitchSwap. Nothing records which unit
// the tags hold, and a second call turns them back.
void ResolutionTagsToPitch(core::TagList* settings, std::string_view prefix) {
  PitchSwap(settings, prefix);
}

void ResolutionTagsToDpi(core::TagList* settings, std::string_view prefix) {
  PitchSwap(settings, prefix);
}

// Halves go upward, also below zero: 7.3 in steps of 0.5 gives 7.5, and -2.5 with step 0 gives -2.
double RoundToStep(double value, double step) {
  if (step == 0) return std::floor(value + 0.5);
  return std::floor(value / step + 0.5) * step;
}

// Each conversion passes through inches: 600 RIR at 300 dpi is 2 inches, or 5.08 CM. An unknown
// source unit counts as 0 inches, and an unknown target unit returns 0.
double ConvertUnits(std::string_view fromUnits, std::string_view toUnits, double value, double dpi,
                    double sourceInches) {
  double inches = 0;
  if (SameNoCase(fromUnits, "IN")) {
    inches = value;
  } else if (SameNoCase(fromUnits, "CM")) {
    inches = value * kInchesPerCm;
  } else if (SameNoCase(fromUnits, "RIR")) {
    inches = dpi > 0 ? value / dpi : value;
  } else if (SameNoCase(fromUnits, "MULT")) {
    inches = value * sourceInches;
  }
  if (SameNoCase(toUnits, "IN")) return inches;
  if (SameNoCase(toUnits, "CM")) return inches * 2.54;
  if (SameNoCase(toUnits, "RIR")) return inches * dpi;
  // Without a source size there is nothing to compare with, so the factor is 1.
  if (SameNoCase(toUnits, "MULT")) return sourceInches <= 0 ? 1 : inches / sourceInches;
  return 0;
}

std::string ChooseWritableTempDirectory(const core::TagList* settings) {
  std::string choice = core::ChooseTempDirectory(core::GetTag(settings, kTempPathKey));
  for (const std::string& candidate :
       {choice, core::ChooseTempDirectory(nullptr), platform::SystemTempDirectory()}) {
    if (IsWritableDirectory(candidate)) return candidate;
  }
  // When no candidate is writable, the first choice is returned all the same, so the caller can't
  // take the result as proof of a writable directory.
  return choice;
}

void ChooseTempDirectory(core::TagList* settings) {
  // One directory goes to the core, to the virtual memory and back into the settings, so that all
  // three agree.
  std::string directory = ChooseWritableTempDirectory(settings);
  (void)core::SetTempPath(directory.c_str());
  (void)core::VmSetTempPath(directory.c_str());
  (void)core::SetTag(settings, kTempPathKey, directory.c_str());
}

int PumpMessages() {
  platform::MSG msg{};
  while (platform::PeekMessage(&msg, platform::kNoWindow, 0, 0, platform::PM_REMOVE)) {
    if (msg.message == platform::WM_QUIT) {
      // The quit message has been taken off the queue here, so it is posted again for the outer
      // message loop, which would otherwise not end.
      platform::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    platform::TranslateMessage(&msg);
    platform::DispatchMessage(&msg);
  }
  return 0;
}

platform::RECT GetChildRectInClient(platform::HWND window) {
  platform::RECT rect{};
  platform::GetWindowRect(window, &rect);
  return rect;
}

int LaunchBrowserStub(std::string_view) {
  return 0;
}

// Builds two blocks: the pointer array, and one block with the texts end to end. For "a" and "bc"
// the second has 5 bytes and list[1] points at offset 2. list[0] is the start of that block, so
// releasing the list means freeing list[0] and then list, never the other entries. Null means
// either no paths or no memory.
char** MakeFileList(const char* const* paths, unsigned count) {
  if (count == 0) return nullptr;
  size_t bytes = 0;
  for (unsigned i = 0; i < count; ++i) bytes += std::strlen(paths[i]) + 1;
  auto** list = static_cast<char**>(core::MemAlloc(count * sizeof(char*)));
  auto* texts = static_cast<char*>(core::MemAlloc(bytes));
  if (!list || !texts) {
    (void)core::MemFree(list);
    (void)core::MemFree(texts);
    return nullptr;
  }
  char* at = texts;
  for (unsigned i = 0; i < count; ++i) {
    const size_t n = std::strlen(paths[i]) + 1;
    std::memcpy(at, paths[i], n);
    list[i] = at;
    at += n;
  }
  return list;
}

}  // namespace krpls::view
