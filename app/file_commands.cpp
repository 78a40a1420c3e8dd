/*
 * Runs the file commands that start from a dialog: open, convert, save as, a typed command line,
 * and the conversion of a list of files. The dialogs and the operations share AppState, where
 * paths, tags and operationKind are set before an operation starts and lastResult is read after
 * it. pathPreset says that the paths are already chosen: RunFileDialogCommand then declines open
 * and convert, so that such a command does not bring its dialog up again. A preview interrupts
 * convert or save as, keeps its own state from EnterPreview to LeavePreview, and ends by posting
 * the interrupted command again.
 */
#include "app/file_commands.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/frame.h"
#include "app/frame_command_line.h"
#include "app/image_window.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/format_catalogue.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/frame_status.h"
#include "view/image_window.h"
#include "view/view.h"

namespace krpls::app {

namespace {

using namespace platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

constexpr uint16_t kStrConvertHint = 10105;
constexpr uint16_t kStrConversionFinished = 11211;
constexpr uint16_t kStrConversionCancelled = 11212;
// The longest command line that is read from the edit field; one more is passed for the
// terminator.
constexpr size_t kCommandChars = 128;
constexpr int kCommandEdit = 1152;
constexpr int kCommandHelpContext = 419;

// True for "ON" in any mix of case and nothing else: a missing tag, "1" or "ONE" is off. Each
// character is read only after the one before it matched, so a short value is not read past its
// end.
bool IsOn(const char* key) {
  const char* value = core::GetTag(Frame().settingsTags, key);
  return value && (value[0] == 'O' || value[0] == 'o') && (value[1] == 'N' || value[1] == 'n') &&
         value[2] == '\0';
}

// A directory counts as existing too, and a path that stat cannot reach for whatever reason counts
// as missing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The question before a destination is replaced: Yes or No, No the default.
bool AskReplace(HWND frame, const std::string& path, uint16_t captionId) {
  std::string text =
      view::ReplaceFirstMarker(resources::LoadText(dialogs::kStrReplaceFile), "%s", path);
  // Anything but an explicit Yes, a failed box included, means the file is not replaced.
  return MessageBox(frame, text.c_str(), resources::LoadText(captionId).c_str(),
                    MB_YESNO | MB_DEFBUTTON2 | MB_ICONEXCLAMATION) == IDYES;
}

// "/pics/A.PCX" gives "A". ConvertFileList joins it with the destination's extension.
std::string BaseNameOf(const std::string& path) {
  std::string_view name = view::FinalNameOf(path);
  return std::string(view::SplitNameAtDot(name).base);
}

// Without the dot, which callers add themselves: "/pics/A.PCX" gives "PCX".
std::string ExtensionOf(const std::string& path) {
  return std::string(view::SplitNameAtDot(view::FinalNameOf(path)).extension);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The destination catalogue has the format, and it takes this kind of picture.
bool WritableDestination(const AppState& app, const engine::Document* document) {
  const engine::FormatCatalogueState& c = app.catalogues;
  for (int32_t i = 0; c.destFormats && i < c.destFormatCount; ++i) {
    if (strcasecmp(app.destTag.c_str(), c.destFormats[i].tag) != 0) continue;
    // A raster picture is refused by a vector format unless R2V is ON. The first entry with the
    // tag decides.
    return IsOn("R2V") || document->kind != engine::kDocumentRaster ||
           c.destFormats[i].kind != engine::kFormatKindVector;
  }
  return false;
}

// The status line says how a conversion the user asked for ended; a failure has said so
// in its own box or line already.
void ReportConversionEnd() {
  // A cancelled operation's end may still be waiting; it resets the status line, so it
  // comes first.
  MSG pending{};
  // Takes this one message kind out of the frame's queue and leaves the others in their order.
  while (PeekMessage(&pending, Frame().frameWindow, view::kMsgEndOfOperation, view::kMsgEndOfOperation,
                     PM_REMOVE)) {
    DispatchMessage(&pending);
  }
  const AppState* state = GetAppState();
  if (!state) return;
  const AppState& app = *state;
  // Read after the waiting messages were handled, since they may still change the state. A result
  // other than success or the user's abort leaves the status line alone.
  if (app.lastResult == kOk) {
    SetStatusText(view::ReplaceFirstMarker(resources::LoadText(kStrConversionFinished), "%s", app.destPath));
  } else if (app.lastResult == kErrUserAbort) {
    SetStatusTextId(kStrConversionCancelled);
  }
}

void OpenThroughDialog(HWND frame) {
  AppState& app = *GetAppState();
  app.operationKind = 1;
  app.errorBoxes = 1;
  app.sourceExt = "*";
  if (dialogs::ShowOpenFileDialog(frame) == 0) {
    // A cancelled dialog leaves no path behind that a later step could take for a choice.
    app.sourcePath.clear();
    return;
  }
  app.pathPreset = 1;
  // Must come before RunOpenCommand, as it marks the next open.
  SetNextOpenAskedByPerson();
  RunOpenCommand(frame);
}

// Chooses a source, then a destination, then converts. Coming back from a preview, previewMode is
// still set: the source is known, and only the destination dialog is shown again.
void ConvertThroughDialogs(HWND frame, LPARAM lParam) {
  AppState& app = *GetAppState();
  if (!app.previewMode) {
    if (engine::GetActiveDocument()) {
      if (!dialogs::RunModalDialog(frame, dialogs::ConvertChoiceDlgProc,
                                   dialogs::kConvertChoiceTemplate))
        return;
      // Read after the choice dialog has closed. A value starting with S means the active picture
      // is to be saved instead of a file converted.
      const char* query = core::GetTag(Frame().settingsTags, "CVTQUERY");
      if (query && (query[0] == 'S' || query[0] == 's')) {
        // Posted, not called, so this command has returned before Save As begins.
        PostMessage(frame, WM_COMMAND, kCmdSaveAs, 0);
        return;
      }
    }
    SetStatusTextId(kStrConvertHint);
    app.operationKind = 3;
    app.sourceExt = "*";
    if (dialogs::ShowOpenFileDialog(frame) == 0) return;
  }
  // EnterPreview opens its picture from sourceFile, so the chosen path has to be copied there
  // before the destination dialog.
  app.sourceFile = app.sourcePath;
  app.previewMode = 0;
  app.operationKind = 3;
  // previewMode set by the time the dialog returns means that a preview was asked for. Nothing is
  // converted now; the command comes again when the preview ends.
  if (dialogs::ShowSaveFileDialog(frame) == 0 || app.previewMode) return;
  app.pathPreset = 1;
  RunConvertCommand(frame, lParam);
  // Cleared so that the next convert command shows its dialogs again.
  app.pathPreset = 0;
  ReportConversionEnd();
}

// Saves the active document under a chosen name and format. The name is split and rebuilt first,
// because the format check needs the destination tag that comes out of it.
void SaveAsThroughDialog(HWND frame) {
  AppState& app = *GetAppState();
  core::TagList* settings = Frame().settingsTags;
  engine::Document* document = engine::GetActiveDocument();
  view::View* shown = view::GetActiveView();
  if (!app.previewMode && document) {
    // A view whose window has gone can no longer be saved as shown.
    if (shown && !IsWindow(shown->windowHandle)) return;
    // A picture without a path leaves sourceFile as it was.
    if (const char* path = engine::GetDocumentPath(document)) app.sourceFile = path;
    app.sourceExt = engine::GetDocumentFormatCode(document);
  }
  app.saveSucceeded = 0;
  app.operationKind = 2;
  app.previewMode = 0;
  app.errorBoxes = 1;
  if (dialogs::ShowSaveFileDialog(frame) == 0 || app.previewMode || !document) return;
  (void)view::SplitDestinationPath(app);
  view::BuildDestinationPath(app, settings);
  // SKIPVERIFY set to ON leaves out the check of format against kind of picture.
  if (!IsOn("SKIPVERIFY") && !WritableDestination(app, document)) {
    (void)view::ShowErrorCode(kErrDestinationTypeUnsupported, kStrErrorCreatingImage);
    return;
  }
  // The picture as its window shows it, whether or not it came from a file.
  app.sourcePath = app.sourceFile;
  view::SplitSourcePath(app);
  view::BuildSourcePath(app, settings);
  (void)WriteShownPicture(document, shown && shown->document == document ? shown : nullptr, false);
  UpdateStatusMode();
  ReportConversionEnd();
}

void RunCommandDialog(HWND frame) {
  (void)dialogs::RunModalDialog(frame, CommandDlgProc, kCommandTemplate);
}

// 1049: every file converted to the one destination chosen for the first.
void ConvertFileList(HWND frame, const std::vector<std::string>* paths) {
  AppState& app = *GetAppState();
  core::TagList* settings = Frame().settingsTags;
  // front() on an empty list would be undefined.
  if (paths->empty()) return;
  // The first file stands for the whole list in the one destination dialog.
  app.sourcePath = paths->front();
  view::SplitSourcePath(app);
  view::BuildSourcePath(app, settings);
  app.sourceFile = app.sourcePath;
  app.previewMode = 0;
  app.operationKind = 3;
  SetStatusTextId(kStrConvertHint);
  if (dialogs::ShowSaveFileDialog(frame) == 0 || app.previewMode) return;
  // Copied, because the loop overwrites the destination fields of AppState for each file.
  const std::string destDir = app.destDir;
  // The extension as the user gave it: a Linux name keeps its case.
  const std::string destExt = ExtensionOf(app.destPath);
  // With directory /out and extension bmp, /pics/A.PCX and /pics/B.PCX are handed on as /out/A.bmp
  // and /out/B.bmp. All names are made before the first conversion so that they can be compared
  // with each other.
  std::vector<std::string> destinations;
  for (const std::string& source : *paths)
    destinations.push_back(
        view::MakeDestinationPath(destDir + "/" + BaseNameOf(source) + "." + destExt, source));
  // Sources of one base name (A.PCX, A.BMP) meet at one destination: the later ones are
  // asked about whatever OWNOTIFY says, so none silently replaces an earlier one.
  const bool collide =
      !CheckDestinations(*paths, destinations, [](size_t) { return false; }).empty();
  std::string previousExt;
  for (size_t i = 0; i < paths->size(); ++i) {
    const std::string& source = (*paths)[i];
    app.sourcePath = source;
    view::SplitSourcePath(app);
    app.destPath = destinations[i];
    if (!view::SplitDestinationPath(app)) continue;  // it would be the source itself
    view::BuildSourcePath(app, settings);
    view::BuildDestinationPath(app, settings);
    bool metEarlier = false;
    // Looks back only: of A.PCX and A.BMP with one destination, the first raises no question and
    // the second does. Without a collision in the list the search is skipped.
    for (size_t k = 0; collide && k < i; ++k) metEarlier |= destinations[k] == destinations[i];
    if (i > 0 && (metEarlier || (IsOn("OWNOTIFY") && Exists(app.destPath))) &&
        !AskReplace(frame, app.destPath, dialogs::kStrConvertCaption))
      continue;
    // previousExt follows the files that get this far, so a skipped file does not count as the
    // previous format. PCX followed by BMP, both to TIF, passes the prefixes BMPTIF and PCXTIF.
    std::string ext = Upper(ExtensionOf(source));
    if (i > 0 && ext != previousExt) {
      // The options of the pair follow the new source format.
      (void)core::CopyTagsToPrefix(settings, (ext + Upper(destExt)).c_str(),
                                   (previousExt + Upper(destExt)).c_str());
    }
    previousExt = ext;
    app.pathPreset = 1;
    // Sent, not posted: the paths in AppState hold for one file, and lastResult is read right
    // after. With pathPreset set, RunFileDialogCommand returns false and no dialog appears.
    SendMessage(frame, WM_COMMAND, kCmdConvert, 0);
    app.pathPreset = 0;
    // Results that IsSilentError accepts end the whole list; after another failure the next file
    // is still tried.
    if (IsSilentError(app.lastResult)) break;
  }
  UpdateStatusMode();
  ReportConversionEnd();
}

// What a preview has put in place and LeavePreview must undo. A null member means that part was
// not set up.
struct PreviewState {
  HMENU menu{};
  HWND window{};
  const view::View* view = nullptr;  // the preview window's, known after its window is gone
  core::TagList* tags = nullptr;
  core::TagList* savedOverride = nullptr;
};
// One shared state, so a single preview can be open at a time.
PreviewState preview;

// The destination's options shown on screen: the picture of the source opened in a
// window of its own, titled "Preview: " and the destination, under the preview menu.
void EnterPreview(HWND frame) {
  AppState& app = *GetAppState();
  core::TagList* settings = Frame().settingsTags;
  // Taken before the paths are pushed and the source is opened, while destPath is still the one
  // chosen.
  const std::string title = resources::LoadText(dialogs::kStrPreviewTitle) + Upper(app.destPath);
  (void)view::PushOperationPaths(app, 12);
  // If the menu cannot be loaded, the frame keeps its menu and LeavePreview has none to destroy.
  if (HMENU menu = LoadMenu(Frame().appInstance, "Preview"); menu != HMENU{}) {
    preview.menu = menu;
    SetMenu(frame, menu);
  }
  // The options of this source and destination go into a list of their own, laid over the settings
  // while the preview lasts. Options chosen in the dialog come before the stored ones.
  preview.tags = core::CreateTagList();
  if (preview.tags) {
    const core::TagList* chosen = app.dialogOptionTags ? app.dialogOptionTags : settings;
    (void)core::CopyTagsForFormat(chosen, preview.tags, app.sourceTag.c_str(), "~~~",
                                  app.destTag.c_str());
    preview.savedOverride = core::GetTagOverrideList(settings);
    core::SetTagOverrideList(settings, preview.tags);
    app.previewTags = preview.tags;
  }
  // The preview's window is found by comparison: the child that was not there before the open.
  // Should there be several, the last one listed is taken.
  const std::vector<HWND> before = MdiChildren(Frame().mdiClientWindow);
  app.sourcePath = app.sourceFile;
  app.pathPreset = 1;
  RunOpenCommand(frame);
  for (HWND child : MdiChildren(Frame().mdiClientWindow)) {
    if (std::find(before.begin(), before.end(), child) == before.end()) preview.window = child;
  }
  // No window came up, so the usual way out is taken at once; it also undoes the menu and the
  // option list.
  if (preview.window == kNoWindow) {
    PostMessage(frame, WM_COMMAND, kCmdPreviewDone, 0);
    return;
  }
  SetWindowText(preview.window, title.c_str());
  if (view::ImageWindowRecord* record = view::GetImageWindowRecord(preview.window))
    preview.view = record->view;
}

// Puts back menu, window and options in an order that leaves nothing in use when it is freed: the
// frame gets its main menu before the preview menu is destroyed, and the settings their former
// override before the preview's list is.
void LeavePreview(HWND frame) {
  AppState& app = *GetAppState();
  SetMenu(frame, app.mainMenuHandle);
  if (preview.menu != HMENU{}) DestroyMenu(preview.menu);
  // Forgotten first: the window's going must not ask for Done! again.
  const HWND window = preview.window;
  preview.window = kNoWindow;
  preview.view = nullptr;
  if (IsWindow(window)) DestroyWindow(window);
  if (preview.tags) {
    core::SetTagOverrideList(Frame().settingsTags, preview.savedOverride);
    (void)core::DestroyTagList(preview.tags);
  }
  app.previewTags = nullptr;
  preview = PreviewState{};
}

}  // namespace

// Returns true when the command was dealt with here, false when the caller has to carry on with
// it.
bool RunFileDialogCommand(HWND frame, uint16_t command, LPARAM lParam) {
  AppState* app = GetAppState();
  if (!app) return false;
  switch (command) {
    case kCmdOpen:
      if (app->pathPreset) return false;
      OpenThroughDialog(frame);
      return true;
    case kCmdSaveAs:
      SaveAsThroughDialog(frame);
      return true;
    case kCmdConvert:
      if (app->pathPreset) return false;
      ConvertThroughDialogs(frame, lParam);
      return true;
    case kCmdCommand:
      RunCommandDialog(frame);
      return true;
    case kCmdPreviewDone:
      // The operation that asked for the preview is asked again.
      LeavePreview(frame);
      // Posted, so the preview is fully taken down before the dialog returns. dialogKind 3 leads
      // back to convert and 5 to command 261, while other values lead to Save As.
      PostMessage(frame, WM_COMMAND,
                  app->dialogKind == 3   ? kCmdConvert
                  : app->dialogKind == 5 ? 261
                                         : kCmdSaveAs,
                  0);
      return true;
    default:
      return false;
  }
}

bool HandleFileDialogMessage(HWND frame, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (!GetAppState()) return false;
  switch (message) {
    case dialogs::kMsgConvertFiles: {
      // The message hands over both the array and the text block that list[0] points to. The names
      // are copied into strings first, then both blocks are freed here, so the sender must not use
      // them again.
      auto** list = reinterpret_cast<char**>(lParam);
      std::vector<std::string> paths;
      for (WPARAM i = 0; list && i < wParam; ++i) paths.emplace_back(list[i]);
      if (list) {
        (void)core::MemFree(list[0]);
        (void)core::MemFree(list);
      }
      ConvertFileList(frame, &paths);
      return true;
    }
    case dialogs::kMsgPreviewDestination:
      EnterPreview(frame);
      return true;
    case kMsgViewDestroyed:
      // Closing the preview's window is Done!; the view itself is released as usual.
      if (preview.view && reinterpret_cast<const view::View*>(lParam) == preview.view) {
        // Forgetting window and view before posting keeps a second notice from asking for the end
        // again. The view's pointer was compared but not followed, as the view is on its way out.
        preview.window = kNoWindow;
        preview.view = nullptr;
        PostMessage(frame, WM_COMMAND, kCmdPreviewDone, 0);
      }
      // Returns false even for the preview's view, so the ordinary release still takes place.
      return false;
    default:
      return false;
  }
}

// Reads one command line, splits it into words and hands these to the frame, which acts on them
// after the dialog has ended.
LRESULT CommandDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetFocus(GetDlgItem(dialog, kCommandEdit));
      return 0;
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case IDOK: {
          std::string text = GetDlgItemText(dialog, kCommandEdit, kCommandChars + 1);
          // Held by a unique_ptr so that the words are freed if they are not posted. Once released
          // into the message, they belong to its receiver.
          auto words = std::make_unique<std::vector<std::string>>(SplitCommandWords(text));
          EndDialog(dialog, IDOK);
          // Taken before release() empties the pointer, since the order in which call arguments
          // are evaluated is not fixed.
          WPARAM count = words->size();
          // With one word or none, nothing is posted and the dialog simply closes.
          if (count > 1)
            PostMessage(Frame().frameWindow, kMsgRunDialogWords, count,
                        reinterpret_cast<LPARAM>(words.release()));
          return 1;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return 1;
        case dialogs::kHelpCommand:
          (void)view::ShowHelpContext(dialog, kCommandHelpContext);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace krpls::app
