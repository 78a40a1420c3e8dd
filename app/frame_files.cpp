/*
 * Opens files for the frame, shows documents that waited for a restore, and saves or closes what
 * is on screen. To open a file it puts the path in AppState, sets pathPreset and sends the Open
 * command, then reads lastResult to learn whether a loop over several files may go on. To save, it
 * derives source and destination paths in the same AppState, asks its questions, and exports with
 * the view's tags laid over the settings for the length of the export. Both directions share these
 * AppState fields, so a step relies on what the one before it has filled in.
 */
#include "app/frame_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/frame.h"
#include "app/frame_command_line.h"
#include "app/image_window.h"
#include "app/ole_server.h"
#include "app/shutdown.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/format_catalogue.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "engine/stage_list.h"
#include "view/view.h"

namespace krpls::app {

using namespace platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr uint16_t kStrReplaceFile = 11091;  // "%s\nThis file already exists..."
constexpr uint16_t kStrSaveCaption = 11092;
constexpr uint16_t kStrQualityWarning = 11198;
constexpr uint16_t kStrWarningCaption = 11199;

bool SameNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// A missing list, a missing key and any value other than ON, whatever its letter case, all count
// as off.
bool IsOn(const core::TagList* settings, const char* key) {
  const char* value = settings ? core::GetTag(settings, key) : nullptr;
  return value && strcasecmp(value, "ON") == 0;
}

// Opens the preset path as Open does; false when the loop of files must stop.
bool OpenPresetPath(HWND frame, const std::string& path) {
  // Used without a test: both callers check GetAppState before they enter their loops.
  AppState* app = GetAppState();
  // The path is split and then rebuilt with the settings, so Open reads the rebuilt form from
  // sourcePath and not necessarily the text passed in.
  app->sourcePath = path;
  view::SplitSourcePath(*app);
  view::BuildSourcePath(*app, Frame().settingsTags);
  app->pathPreset = 1;
  // Cleared first, so that a result left over from an earlier command cannot end the loop when
  // Open returns without storing one.
  app->lastResult = kOk;
  // A mark for one open only, which RunOpenCommand takes and clears; it turns on the error boxes
  // for this file, so it has to be set right before the send.
  SetNextOpenAskedByPerson();
  // SendMessage comes back only after the command has run, which makes lastResult below the result
  // of this very file. A posted command would let the loop overwrite sourcePath before it was
  // read.
  SendMessage(frame, WM_COMMAND, kCmdOpen, 0);
  // Only an abort by the user or too many open images ends the loop. A file that fails for another
  // reason, such as one that cannot be read, is passed over and the next one is tried.
  return app->lastResult != kErrUserAbort && app->lastResult != kErrTooManyImages;
}

void OnDropFiles(HWND frame, WPARAM wParam) {
  const auto drop = static_cast<HDROP>(static_cast<uint32_t>(wParam));
  // Index 0xFFFFFFFF asks DragQueryFile for the number of dropped files instead of a name.
  const unsigned count = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
  if (count > 0 && GetAppState()) {
    if (IsIconic(frame)) {
      ShowWindow(frame, SW_RESTORE);
    } else {
      SetActiveWindow(frame);
    }
    // Names are taken whole, however long.
    for (unsigned i = 0; i < count; ++i) {
      if (!OpenPresetPath(frame, DragQueryFileName(drop, i))) break;
    }
  }
  // Reached on each path, also when the loop broke off or nothing was opened, because the receiver
  // of WM_DROPFILES has to release the drop.
  DragFinish(drop);
}

// Null entries are skipped, and a break ends only the opening: the names' block at list[0] and the
// pointer array are freed after the loop, with or without an AppState.
void OnOpenFileList(HWND frame, WPARAM count, LPARAM lParam) {
  auto** list = reinterpret_cast<char**>(lParam);
  if (!list) return;
  if (GetAppState()) {
    for (WPARAM i = 0; i < count; ++i) {
      if (list[i] && !OpenPresetPath(frame, list[i])) break;
    }
  }
  (void)core::MemFree(list[0]);
  (void)core::MemFree(list);
}

void ShowWaitingDocuments() {
  engine::ResetPaletteState();
  engine::DocumentList* documents = engine::GetDocumentList();
  if (!documents) return;
  // Flagged documents are gathered before any is shown, because showing one can close it and take
  // it off the document list, which would upset a walk over the slots.
  std::vector<engine::Document*> waiting;
  for (int i = 0; i < documents->count; ++i) {
    engine::Document* doc = documents->slots[i];
    if (doc && (doc->flags & engine::kDocumentShowOnRestore)) waiting.push_back(doc);
  }
  for (engine::Document* doc : waiting) {
    // Cleared before the call, since a document whose window cannot be made may be closed when the
    // call returns. It also means that a failed one is not tried again at the next restore.
    doc->flags &= static_cast<uint16_t>(~engine::kDocumentShowOnRestore);
    (void)ShowDocumentInNewWindow(doc);
  }
}

// The destination catalogue's entry for tag, or NULL.
const engine::FormatCatalogueEntry* DestinationEntry(const AppState& app, const std::string& tag) {
  const engine::FormatCatalogueState& c = app.catalogues;
  // Testing destFormats in the loop condition makes a missing catalogue act like an empty one. The
  // entry returned points into the catalogue's own array.
  for (int32_t i = 0; c.destFormats && i < c.destFormatCount; ++i) {
    if (SameNoCase(tag, c.destFormats[i].tag)) return &c.destFormats[i];
  }
  return nullptr;
}

bool Confirm(uint16_t textId, uint16_t captionId, const std::string& path, uint32_t type, int yes) {
  std::string text(resources::LoadString(textId));
  // Only the first %s is replaced, and the text is not used as a format, so percent signs in the
  // path appear as they are. A text without %s is shown unchanged.
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
  const std::string caption(resources::LoadString(captionId));
  // yes names the button that means agreement, IDYES or IDOK to suit type; any other answer gives
  // false.
  return MessageBox(Frame().frameWindow, text.c_str(), caption.c_str(), type) == yes;
}

// The document as the view shows it.
Result WriteDocument(engine::Document* doc) {
  const AppState& app = *GetAppState();
  return engine::ExportDocumentFile(doc, Frame().frameRequest, app.destFile.c_str(),
                                    app.destTag.c_str());
}

}  // namespace

// Builds a chain of override lists for one export and takes it down again: copy holds the view's
// tags, options what CopyTagsForFormat derives from them for the way from sourceTag to destTag.
bool WriteShownPicture(engine::Document* doc, view::View* v, bool keepOptions) {
  AppState* app = GetAppState();
  if (!app || !doc) return false;
  // Asked for while a request runs, the export would only be queued: nothing is written
  // now, so nothing counts as saved.
  engine::RequestQueue* queue = engine::GetHostServices().requestQueue;
  if (queue && engine::GetRunningRequest(queue)) return false;
  core::TagList* settings = Frame().settingsTags;
  // The view's screen options (its turn, colours) become the destination format's.
  core::TagList* viewTags = v && v->destination ? v->destination->tags : nullptr;
  // Remembered so that the earlier override can return when the view has no tags of its own.
  core::TagList* routed = core::GetTagOverrideList(settings);
  core::TagList* copy = viewTags ? core::CopyTagList(viewTags) : core::CreateTagList();
  core::TagList* options = core::CreateTagList();
  // One of the two may exist without the other, so each is freed only if it was made. Nothing
  // hangs on the settings yet, so nothing else has to be undone.
  if (!copy || !options) {
    if (copy) (void)core::DestroyTagList(copy);
    if (options) (void)core::DestroyTagList(options);
    (void)view::ShowErrorCode(kErrOutOfMemory, kStrErrorWritingImage);
    return false;
  }
  (void)core::CopyTagsForFormat(copy, options, app->sourceTag.c_str(), app->destTag.c_str(), "~~~");
  if (keepOptions) {
    // The options must hang on the settings while they are committed; only then does copy take
    // their place for the export.
    core::SetTagOverrideList(settings, options);
    (void)core::CommitTagOverrides(options);
    core::SetTagOverrideList(settings, copy);
  } else {
    // Only for this export: the settings themselves stay as they are.
    core::SetTagOverrideList(settings, copy);
    // This hangs a list on copy, which is why the view's tags were copied and not used directly.
    core::SetTagOverrideList(copy, options);
  }
  // The count before the push is the mark to compare with. If it was 3 and the push made it 4, a
  // count still at 4 after the export means that the paths were not taken, and they are popped. A
  // failed push stores -1, which rules the pop out.
  int16_t queued = app->queueCount;
  if (!view::PushOperationPaths(*app, 2)) queued = -1;
  engine::SetRequestSettings(Frame().frameRequest, settings);
  const Result r = WriteDocument(doc);
  // An export that never reached the progress function leaves its paths queued.
  if (queued >= 0 && app->queueCount > queued) view::PopOperationPaths(*app);
  // The chain is unhooked before its lists are destroyed, or the settings would go on pointing at
  // freed memory.
  core::SetTagOverrideList(copy, nullptr);
  core::SetTagOverrideList(settings, viewTags ? viewTags : routed);
  (void)core::DestroyTagList(options);
  (void)core::DestroyTagList(copy);
  (void)view::ShowErrorCode(r, kStrErrorWritingImage);
  app->lastResult = r;
  // ShowErrorCode answers 0 for an error a progress window has shown already: only the
  // export's own result says the file was written.
  if (r != kOk) return false;
  app->saveSucceeded = 1;
  if (v) v->flags[0] &= static_cast<uint16_t>(~view::kViewModified);
  return true;
}

namespace {

// Save: the active image written back to its own file with the options it is shown with.
void RunSave(HWND frame) {
  AppState* app = GetAppState();
  // Cleared ahead of the early returns, so a missing window or a refused question reads as not
  // saved.
  app->saveSucceeded = 0;
  app->errorBoxes = 1;
  engine::Document* doc = engine::GetActiveDocument();
  view::View* v = view::GetActiveView();
  if (!doc || !v || !IsWindow(v->windowHandle)) return;
  // The client's document holds the object: Save updates it there.
  const bool oleDocument = engine::TestDocumentFlags(doc, kDocumentOle) != 0;
  if (oleDocument && OleDocumentHasClient()) {
    (void)view::PushOperationPaths(*app, 8);
    (void)NotifyOleDocSaved(GetOleServerState());
    app->saveSucceeded = 1;
    v->flags[0] &= static_cast<uint16_t>(~view::kViewModified);
    return;
  }
  core::TagList* settings = Frame().settingsTags;
  // The paths are derived anew from the document, because those in AppState may still belong to an
  // earlier file command.
  app->sourcePath = doc->path ? doc->path : "";
  view::SplitSourcePath(*app);
  view::BuildSourcePath(*app, settings);
  app->destPath = app->sourcePath;
  (void)view::SplitDestinationPath(*app);
  view::BuildDestinationPath(*app, settings);
  const engine::FormatCatalogueEntry* entry =
      app->destTag.empty() ? nullptr : DestinationEntry(*app, app->destTag);
  // Save turns into Save As when there is no destination file, when the destination catalogue has
  // no entry for the tag, or when a raster picture would go into a vector format.
  if (app->destFile.empty() || !entry ||
      (doc->kind == engine::kDocumentRaster && entry->kind == engine::kFormatKindVector)) {
    SendMessage(frame, WM_COMMAND, kCmdSaveAs, 0);
    return;
  }
  // Asked only when OWNOTIFY is ON. The second button, No, is the default, so a bare Enter writes
  // nothing.
  if (IsOn(settings, "OWNOTIFY") &&
      !Confirm(kStrReplaceFile, kStrSaveCaption, app->destPath,
               MB_YESNO | MB_DEFBUTTON2 | MB_ICONEXCLAMATION, IDYES)) {
    return;
  }
  if (SameNoCase(app->sourceTag, "EPS") &&
      !Confirm(kStrQualityWarning, kStrWarningCaption, app->sourcePath, MB_OKCANCEL, IDOK)) {
    return;
  }
  // Here no client is attached: the server is notified, and unlike the case above the file is
  // still written.
  if (oleDocument) {
    (void)view::PushOperationPaths(*app, 9);
    (void)NotifyOleDocSaved(GetOleServerState());
  }
  (void)WriteShownPicture(doc, v, true);
}

}  // namespace

// *result is written only when the answer is true; after false it holds whatever the caller put
// there.
bool HandleFileMessage(HWND frame, uint32_t message, WPARAM wParam, LPARAM lParam,
                       LRESULT* result) {
  switch (message) {
    case WM_DROPFILES:
      OnDropFiles(frame, wParam);
      *result = 0;
      return true;
    case kMsgShowDocument: {
      auto* doc = reinterpret_cast<engine::Document*>(lParam);
      // The answer is 1 even when no window could be made, as ShowDocumentInNewWindow reports its
      // own errors.
      if (doc) (void)ShowDocumentInNewWindow(doc);
      *result = 1;
      return true;
    }
    case kMsgShowWaitingDocuments:
      ShowWaitingDocuments();
      *result = 1;
      return true;
    case kMsgOpenFileList:
      OnOpenFileList(frame, wParam, lParam);
      *result = 1;
      return true;
    default:
      return false;
  }
}

bool RunFileCommand(HWND frame, uint16_t command) {
  if (!GetAppState()) return false;
  switch (command) {
    case kCmdSave:
      RunSave(frame);
      return true;
    case kCmdClose:
      // The view is destroyed only after the query agrees. With no active view, or after a
      // refusal, the command still counts as taken.
      if (view::View* v = view::GetActiveViewAny(); v && QuerySaveImageWindow(v->windowHandle, v))
        (void)view::DestroyView(v);
      return true;
    case kCmdCloseAll:
      // The query comes before the shutdown, so a refusal leaves the documents open.
      if (QuerySaveAllImageWindows()) ShutDownDocuments();
      return true;
    case kCmdExit:
      // The close asks about every changed picture.
      PostMessage(frame, WM_CLOSE, 0, 0);
      return true;
    default:
      return false;
  }
}

}  // namespace krpls::app
