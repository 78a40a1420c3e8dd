/*
 * Turns the frame's capture commands into a chain of messages. A menu command stores the method in
 * the settings and minimises the frame; the hot key message then settles the window, the options
 * and the hiding; a last message takes the picture and hands it to a window, a file, the printer
 * and the clipboard, in that order. The steps share the application state: captureWindow marks a
 * capture as running until EndCapture clears it, and hideState tells whether the frame has to be
 * shown again. Choices such as CAPFILE and CAPPRINTER are read from the settings tags when their
 * step comes.
 */
#include "app/frame_capture.h"

#include <strings.h>

#include <string>

#include "app/clipboard.h"
#include "app/command_line.h"
#include "app/frame.h"
#include "app/frame_files.h"
#include "app/print_command.h"
#include "app/progress.h"
#include "core/files.h"
#include "core/taglist.h"
#include "dialogs/color_changes.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/request_queue.h"
#include "interop/capture_keys.h"
#include "interop/capture_options.h"
#include "platform/win_capture.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"

namespace krpls::app {

using namespace platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr uint16_t kStrCaptureHint = 11093;
// The message box caption and the document name of a capture that goes to no file share one
// string.
constexpr uint16_t kStrCaptureCaption = 11082;
constexpr uint16_t kStrCaptureDocument = 11082;
// These four are the first ids of '~'-lists. A stored and a shown list are matched by index, so
// entry n of one must stand for the same thing as entry n of the other.
constexpr uint16_t kMethodsStored = 12040;
constexpr uint16_t kMethodsShown = 12027;
constexpr uint16_t kHotkeysShown = 12530;
constexpr uint16_t kHotkeysStored = 12540;
constexpr uint16_t kWindowsCaptureTemplate = 201;
constexpr uint16_t kDosCaptureTemplate = 216;

core::TagList* Settings() {
  return Frame().settingsTags;
}

// A missing tag counts as off. CAPKRELBO, where missing means on, is therefore read directly in
// OnPerformCapture.
bool IsOn(const char* key) {
  const char* value = core::GetTag(Settings(), key);
  return value && strcasecmp(value, "ON") == 0;
}

// Entry index of a '~'-list that goes on in the next id while an entry ends with '~'.
std::vector<std::string> ListEntries(uint16_t firstId) {
  std::vector<std::string> entries;
  for (uint16_t id = firstId;; ++id) {
    const std::string text(resources::LoadString(id));
    size_t start = 0;
    while (start <= text.size()) {
      const size_t end = text.find('~', start);
      if (end == std::string::npos) {
        // A closing '~' leaves start at the end of the text, so no empty entry is added and the
        // numbering runs on into the next id: "A~B~" followed by "C" gives A, B, C. An empty entry
        // in the middle is kept, since dropping it would shift the indexes after it.
        if (start < text.size()) entries.push_back(text.substr(start));
        break;
      }
      entries.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // An empty string ends the list too, which keeps the loop from running through the ids.
    if (text.empty() || text.back() != '~') break;
  }
  return entries;
}

void SetMethod(uint16_t command) {
  const std::vector<std::string> methods = ListEntries(kMethodsStored);
  // The commands are consecutive: 181 gives index 1, the second stored method. A command below 180
  // would wrap to a huge index and fail the range test, leaving CAPMETHOD as it was.
  const size_t index = command - kCmdCaptureScreen;
  if (index < methods.size())
    (void)core::SetTagLocal(Settings(), "CAPMETHOD", methods[index].c_str());
}

void RestoreFrame(HWND frame) {
  if (IsIconic(frame)) {
    ShowWindow(frame, SW_SHOWNORMAL);
  } else {
    SetActiveWindow(frame);
  }
}

// Takes no picture: it prepares the settings and tells the user which hot key starts the capture,
// which OnCaptureHotkey then handles.
void AnnounceCapture(HWND frame, uint16_t command) {
  SetMethod(command);
  ShowWindow(frame, SW_MINIMIZE);
  const std::vector<std::string> stored = ListEntries(kHotkeysStored);
  const std::vector<std::string> shown = ListEntries(kHotkeysShown);
  // Entry 0 is named when WINHOTKEY is missing or matches no stored entry.
  size_t position = 0;
  if (const char* hotkey = core::GetTag(Settings(), "WINHOTKEY")) {
    for (size_t i = 0; i < stored.size(); ++i)
      if (strcasecmp(stored[i].c_str(), hotkey) == 0) position = i;
  }
  const std::vector<std::string> methods = ListEntries(kMethodsShown);
  const size_t method = command - kCmdCaptureScreen;
  std::string text(resources::LoadString(kStrCaptureHint));
  // The order counts: the first marker in the text receives the hot key, the second the method.
  text = view::ReplaceFirstMarker(text, "%s", position < shown.size() ? shown[position] : "");
  text = view::ReplaceFirstMarker(text, "%s", method < methods.size() ? methods[method] : "");
  const std::string caption(resources::LoadString(kStrCaptureCaption));
  // Cancel only brings the frame back; the method stored above stays in the settings.
  if (MessageBox(frame, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
    RestoreFrame(frame);
}

// Clearing captureWindow lets the next hot key through, since OnCaptureHotkey ignores one while a
// capture runs. The frame is not shown here, so a caller that hid it shows it before hideState is
// lost.
void EndCapture(AppState& app) {
  engine::SetActiveDocument(nullptr);
  app.captureWindow = kNoWindow;
  app.hideState = 0;
}

// The capture file's path, as written (its case is the user's), and its format tag.
void CaptureFilePath(std::string* path, std::string* tag) {
  *path = interop::CaptureFilePath();
  *tag = FormatTagOfFile(Settings(), *path, true);
  if (tag->empty()) *tag = core::SplitPathExtension(*path);
}

// The file can be made: its directory takes a new file (the capture file itself is
// never created and removed, so an earlier capture of that name stays).
bool CanCreateCaptureFile(const std::string& path) {
  const std::string directory = core::SplitPathDirectory(path);
  // The call's success and its answer are separate: the flag counts only with kOk. A path without
  // a directory is tested against the current one.
  int writable = 0;
  return core::IsDirectoryWritable(directory.empty() ? "." : directory.c_str(), &writable) ==
             kOk &&
         writable;
}

// The capture in a file with the settings' options; false on an error (shown).
bool ExportCapture(engine::Document* doc, const std::string& path, const std::string& tag) {
  core::TagList* settings = Settings();
  engine::SetRequestSettings(Frame().frameRequest, settings);
  // The override list is switched off for the export, and the routing is put back before the
  // result is tested so that both ways out restore it.
  const uint16_t routing = settings->childActive;
  settings->childActive = 0;
  const Result r = engine::ExportDocumentFile(doc, Frame().frameRequest, path.c_str(), tag.c_str());
  settings->childActive = routing;
  if (r != kOk) {
    (void)view::ShowErrorCode(r, kStrErrorWritingImage);
    return false;
  }
  // Reached only after a successful export, so a failed one does not move the file name on.
  interop::NextCaptureFileName();
  return true;
}

void CloseCaptureDocument(engine::Document* doc) {
  if (engine::DocumentList* documents = engine::GetDocumentList())
    (void)engine::RemoveDocumentFromList(documents, doc);
  (void)engine::CloseDocument(doc);
}

}  // namespace

bool RunCaptureCommand(HWND frame, uint16_t command) {
  AppState* app = GetAppState();
  if (!app) return false;
  switch (command) {
    case kCmdCaptureScreen:
    case kCmdCaptureWindow:
    case kCmdCaptureArea:
      AnnounceCapture(frame, command);
      return true;
    case kCmdWindowsCaptureOptions:
      SetStatusTextId(static_cast<uint16_t>(command + 10000));
      app->captureOptionsResult = static_cast<int16_t>(dialogs::RunModalDialog(
          frame, interop::WindowsCaptureOptionsDlgProc, kWindowsCaptureTemplate));
      // Any result but 1 also ends a capture in progress, because OnCaptureHotkey runs this same
      // command for its prompt.
      if (app->captureOptionsResult != 1) app->captureWindow = kNoWindow;
      return true;
    case kCmdDosCaptureOptions:
      SetStatusTextId(static_cast<uint16_t>(command + 10000));
      (void)dialogs::RunModalDialog(frame, interop::DosCaptureOptionsDlgProc, kDosCaptureTemplate);
      return true;
    default:
      return false;
  }
}

bool RunCaptureSysCommand(HWND frame, WPARAM command) {
  const auto id = static_cast<uint16_t>(command & 0xFFFF);
  if (id < kCmdCaptureScreen || id > kCmdCaptureArea) return false;
  SetMethod(id);
  POINT at{};
  GetCursorPos(&at);
  // The frame passes its own handle as the window, and the message is posted so that the system
  // command finishes first.
  PostMessage(frame, kMsgCaptureHotkey, static_cast<WPARAM>(static_cast<uint32_t>(frame)),
              MAKELPARAM(at.x, at.y));
  return true;
}

LRESULT OnCaptureHotkey(HWND frame, WPARAM wParam, LPARAM lParam) {
  AppState* app = GetAppState();
  if (!app || app->captureWindow != kNoWindow) return 1;
  app->captureWindow = static_cast<HWND>(static_cast<uint32_t>(wParam));
  // A hot key with no window under the pointer still names the capture as running.
  if (app->captureWindow == kNoWindow) app->captureWindow = frame;
  // The casts keep the sign for a screen left of or above the main one: x = -5 travels as 0xFFFB
  // and comes back as -5, not 65531.
  const POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  if (IsOn("CAPPROMPT")) {
    // Sent, not posted, so captureOptionsResult is filled in when the next lines test it.
    SendMessage(frame, WM_COMMAND, kCmdWindowsCaptureOptions, 0);
    if (app->captureWindow != kNoWindow) {
      EnableWindow(app->captureWindow, true);
      SetActiveWindow(app->captureWindow);
    }
    if (app->captureOptionsResult != 1) {
      app->captureWindow = kNoWindow;
      return 1;
    }
    // Answering the dialog may have moved the pointer, so it returns to the place given by the hot
    // key.
    SetCursorPos(at.x, at.y);
  }
  if (const char* hide = core::GetTag(Settings(), "HIDEICON")) {
    // 0 means no hiding, 1 that hiding was asked for but the frame was not visible, 2 that a
    // visible frame was hidden. Only 2 makes OnPerformCapture show it again.
    app->hideState = strcasecmp(hide, "OFF") == 0 ? 0 : 1;
    if (app->hideState) {
      if (IsWindowVisible(frame)) app->hideState = 2;
      ShowWindow(frame, SW_HIDE);
      (void)view::PumpMessages();
    }
  }
  PostMessage(frame, kMsgPerformCapture, 0, 0);
  return 1;
}

LRESULT OnPerformCapture(HWND frame) {
  AppState* app = GetAppState();
  if (!app) return 1;
  app->sourceKind = 1;
  const bool toFile = IsOn("CAPFILE");
  // Comes before CaptureFilePath, so that the path read there is the name picked here.
  if (toFile) interop::TakeFreeCaptureFileName();
  std::string path, tag;
  CaptureFilePath(&path, &tag);
  if (toFile && !CanCreateCaptureFile(path)) {
    // Setup (OK) goes through the options and tries again, unless they are cancelled.
    if (dialogs::RunModalDialog(frame, dialogs::CaptureErrorDlgProc, kCaptureErrorTemplate) == 1) {
      SendMessage(frame, WM_COMMAND, kCmdWindowsCaptureOptions, 0);
      if (app->captureOptionsResult == 1) {
        // EndCapture is skipped on purpose: captureWindow and hideState must last for the second
        // attempt.
        PostMessage(frame, kMsgPerformCapture, 0, 0);
        return 1;
      }
    }
    if (app->hideState == 2) ShowWindow(frame, SW_SHOW);
    EndCapture(*app);
    return 1;
  }
  const std::string name = toFile ? path : std::string(resources::LoadString(kStrCaptureDocument));
  engine::Document* doc = nullptr;
  const Result r = engine::OpenDocumentFile(&doc, name.c_str(), engine::kCaptureCode, nullptr);
  // A close that came while the selection ran (which it ended) waits in the request
  // queue, which no view request drains now: it goes on.
  if (engine::RequestQueue* queue = engine::GetRequestQueue();
      queue && engine::TestQueueFlags(queue, engine::kQueueFrameCloseQueued))
    (void)engine::TakeNextRequest(queue, engine::kRequestDrain);
  // Done before the result is tested, so that the frame comes back after a failed capture as well.
  if (app->hideState == 2) {
    ShowWindow(frame, SW_SHOW);
    app->hideState = 0;
  }
  if (r != kOk) {
    (void)engine::CloseDocument(doc);
    (void)view::ShowErrorCode(r, kStrErrorCreatingImage);
    EndCapture(*app);
    return 1;
  }
  engine::SetActiveDocument(doc);
  if (engine::DocumentList* documents = engine::GetDocumentList())
    (void)engine::AddDocumentToList(documents, doc);
  engine::SetDocumentProgressCallback(doc, ConversionProgressCallback);
  // Held until the flow ends: the window, the export and the printer each use it.
  ++doc->holders;
  bool shown = false;
  const char* krelbo = core::GetTag(Settings(), "CAPKRELBO");
  if (!krelbo || strcasecmp(krelbo, "ON") == 0) {
    if (IsIconic(frame)) {
      // A minimised frame gets no document window yet. The flag keeps the document open until the
      // restore, and it counts as shown.
      app->showOnRestore = 1;
      doc->flags |= engine::kDocumentShowOnRestore;
      if (app->captureWindow != kNoWindow) {
        EnableWindow(app->captureWindow, true);
        SetActiveWindow(app->captureWindow);
      }
      shown = true;
    } else {
      SendMessage(frame, kMsgShowDocument, 0, reinterpret_cast<LPARAM>(doc));
      shown = app->lastResult == kOk;
    }
  }
  bool ok = true;
  // A failed export also cancels the printing and the clipboard offer below.
  if (toFile) ok = ExportCapture(doc, path, tag);
  if (ok && IsOn("CAPPRINTER")) {
    app->printWithSettings = 1;
    SendMessage(frame, WM_COMMAND, kCmdPrint, reinterpret_cast<LPARAM>(doc));
  }
  // The clipboard holds the capture itself and renders it when a program asks.
  if (ok && IsOn("CAPCLIPBOARD")) {
    ReleaseClipboardImage(doc, frame);
    (void)OfferImageOnClipboard(frame);
  }
  --doc->holders;
  // A document with a window, or one waiting for the restore, stays open; otherwise this flow is
  // its last user and closes it.
  if (!shown && !(doc->flags & engine::kDocumentShowOnRestore)) CloseCaptureDocument(doc);
  EndCapture(*app);
  return 1;
}

}  // namespace krpls::app
