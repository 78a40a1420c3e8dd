// The frame's clipboard commands: Cut, Copy, Copy As, Paste, the two clipboard-file
// commands of the system menu, WM_RENDERFORMAT and the format question at the close.
#include <string>

#include "app/clipboard.h"
#include "app/frame.h"
#include "app/frame_files.h"
#include "app/ole_server.h"
#include "app/progress.h"
#include "core/taglist.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/filter_driver.h"
#include "engine/format_catalogue.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr uint16_t kStrCreatingImage = 11060;
constexpr uint16_t kStrWritingImage = 11079;
constexpr int kIdCopiedText = 2100;
// The ids 2102 to 2106 must stay consecutive, since they are tested and checked as one radio
// group. The chosen id itself is stored in the settings, so renumbering would change what a saved
// choice means.
constexpr int kIdDib = 2102, kIdWmf = 2103, kIdBitmap = 2104, kIdText = 2105, kIdTiff = 2106;
constexpr int kIdOptions = 2107;
// optionsMode tells the format dialog what it is asked about: the active document for Copy As, or
// the image already offered on the clipboard.
constexpr int16_t kOptionsModeCopyAs = 0;
constexpr int16_t kOptionsModeClose = 5;

unsigned FormatOfButton(int id) {
  switch (id) {
    case kIdWmf:
      return CF_METAFILEPICT;
    case kIdBitmap:
      return CF_BITMAP;
    case kIdText:
      return CF_TEXT;
    case kIdTiff:
      return CF_TIFF;
    default:
      return CF_DIB;
  }
}

// What dialog 228 keeps while it is open (one modal dialog at a time).
struct FormatDialogState {
  // Owned by the dialog: it serves as the settings' override list while the dialog is open and is
  // destroyed at WM_DESTROY.
  core::TagList* temporary = nullptr;
  // The override list found at the start. It is only borrowed, and is linked again when the dialog
  // ends.
  core::TagList* previousChild = nullptr;
  uint16_t previousActive = 0;
  std::string sourceTag;
  // Raster and vector images remember their choice under separate keys, so a vector format is not
  // proposed for a raster image.
  const char* key = "CLIPFMTR";
  int choice = kIdDib;
};
FormatDialogState formatDialog;

// Puts back the earlier override list with its routing; with no earlier list the routing goes to
// 0. The temporary list is unlinked but not destroyed.
void RelinkOverride() {
  core::TagList* settings = Frame().settingsTags;
  if (!settings) return;
  core::SetTagOverrideList(settings, formatDialog.previousChild);
  settings->childActive = formatDialog.previousChild ? formatDialog.previousActive : 0;
}

void InitFormatDialog(HWND dialog) {
  AppState* app = GetAppState();
  core::TagList* settings = Frame().settingsTags;
  formatDialog = FormatDialogState{};
  formatDialog.sourceTag = app ? app->sourceExt : "";
  (void)engine::ResolveFormatAlias(settings, &formatDialog.sourceTag);
  // The list and its routing are saved before the temporary list takes their place, as they could
  // not be found afterwards.
  formatDialog.previousChild = core::GetTagOverrideList(settings);
  formatDialog.previousActive = settings ? settings->childActive : 0;
  formatDialog.temporary = core::CreateTagList();
  if (formatDialog.temporary && settings) {
    (void)core::CopyTagsForFormat(settings, formatDialog.temporary, formatDialog.sourceTag.c_str(),
                                  "CLP", "~~~");
    core::SetTagOverrideList(settings, formatDialog.temporary);
  }
  bool vector;
  if (app && app->optionsMode == kOptionsModeCopyAs) {
    const engine::Document* doc = engine::GetActiveDocument();
    // With no active document the image counts as raster.
    vector = doc && doc->kind == engine::kDocumentVector;
    DestroyWindow(GetDlgItem(dialog, kIdCopiedText));
  } else {
    vector = (GetClipboardImageFlags() & engine::kHeaderRaster) == 0;
  }
  if (vector) {
    formatDialog.key = "CLIPFMTV";
    formatDialog.choice = kIdWmf;
  } else {
    formatDialog.key = "CLIPFMTR";
    formatDialog.choice = kIdDib;
    // The metafile and text buttons are disabled for a raster image, which leaves DIB, bitmap and
    // TIFF.
    EnableWindow(GetDlgItem(dialog, kIdWmf), false);
    EnableWindow(GetDlgItem(dialog, kIdText), false);
  }
  // A stored value outside the radio group is ignored: 2104 selects the bitmap button, while 0 or
  // 2107 leaves the default set above.
  const int stored = core::GetTagInt(settings, formatDialog.key);
  if (stored >= kIdDib && stored <= kIdTiff) formatDialog.choice = stored;
  CheckRadioButton(dialog, kIdDib, kIdTiff, formatDialog.choice);
  SetFocus(GetDlgItem(dialog, formatDialog.choice));
}

void AcceptFormatDialog(HWND dialog) {
  AppState* app = GetAppState();
  core::TagList* settings = Frame().settingsTags;
  const HCURSOR previous = app ? SetCursor(app->waitCursor) : HCURSOR{};
  (void)core::SetTagLocal(settings, formatDialog.key, std::to_string(formatDialog.choice).c_str());
  // The option edits are merged back before the temporary list is unlinked. The last two arguments
  // are those of InitFormatDialog swapped, because the copy now runs the other way; without an
  // earlier override list there is nothing to copy to and only the commit is made.
  if (formatDialog.temporary) {
    if (formatDialog.previousChild)
      (void)core::CopyTagsForFormat(formatDialog.temporary, formatDialog.previousChild,
                                    formatDialog.sourceTag.c_str(), "~~~", "CLP");
    (void)core::CommitTagOverrides(formatDialog.temporary);
  }
  // Unlinked before the rendering below, so that the settings no longer lead to a list about to be
  // destroyed.
  RelinkOverride();
  const HWND frame = Frame().frameWindow;
  // Copy As replaces the clipboard's content with a new offer. At the close the offer exists
  // already and only has to be rendered.
  if (app && app->optionsMode == kOptionsModeCopyAs) {
    ReleaseClipboardImage(engine::GetActiveDocument(), frame);
    (void)OfferImageOnClipboard(frame);
  }
  if (app) app->clipboardRendered = 0;
  // Sent by the frame to itself, so the data is produced before the dialog closes.
  // OnRenderClipboardFormat sets clipboardRendered again when it is done.
  SendMessage(frame, WM_RENDERFORMAT, FormatOfButton(formatDialog.choice), 0);
  if (app) SetCursor(previous != HCURSOR{} ? previous : app->arrowCursor);
  EndDialog(dialog, IDOK);
}

// The clipboard file's name for Paste Clipboard to File: OPENDIR, "EXPORT." and the
// extension of the first format there.
std::string ExportNameExtension() {
  static constexpr struct {
    unsigned format;
    const char* ext;
  } kOrder[] = {{CF_METAFILEPICT, "WMF"},
                {CF_DIB, "BMP"},
                {CF_TIFF, "TIF"},
                {CF_TEXT, "TXT"},
                {CF_BITMAP, "BMP"}};
  // The first available format wins: with both a DIB and a TIFF on the clipboard the extension is
  // BMP.
  for (const auto& entry : kOrder) {
    if (IsClipboardFormatAvailable(entry.format)) return entry.ext;
  }
  return "BMP";
}

void CopyToClipboard(HWND frame) {
  AppState* app = GetAppState();
  engine::Document* doc = engine::GetActiveDocument();
  if (!app || !doc) return;
  // An offer carries no data yet. The cleared flag lets OfferClipboardFormatAtClose ask for a
  // format if nobody has had the image rendered by then.
  app->clipboardRendered = 0;
  ReleaseClipboardImage(doc, frame);
  (void)OfferImageOnClipboard(frame);
}

void CopyFileToClipboard(HWND frame, AppState& app) {
  app.operationKind = 4;
  app.sourceExt.assign(1, '*');
  int chosen;
  // The dialog's result 2 opens it again, 0 gives up, and anything else goes on with the chosen
  // file.
  while ((chosen = dialogs::ShowOpenFileDialog(frame)) == 2) {
  }
  if (chosen == 0) return;
  core::TagList* settings = Frame().settingsTags;
  view::SplitSourcePath(app);
  view::BuildSourcePath(app, settings);
  ReleaseClipboardImage(nullptr, frame);
  // The offer looks at the file's kind, so the file is named first.
  app.clipboardFile = app.sourceFile;
  // Both the file and its tag must be set, since OnRenderClipboardFormat opens the file only then.
  // No document is opened here: the file is read when its data is asked for.
  app.clipboardFileTag = app.sourceTag;
  (void)OfferImageOnClipboard(frame);
  app.clipboardRendered = 0;
}

void PasteClipboardToFile(HWND frame, AppState& app) {
  core::TagList* settings = Frame().settingsTags;
  (void)view::PushOperationPaths(app, 5);
  std::string dir =
      settings && core::GetTag(settings, "OPENDIR") ? core::GetTag(settings, "OPENDIR") : "";
  // A separator is added only where needed: "out" gives "out/EXPORT.BMP", "out/" the same, and an
  // empty OPENDIR just "EXPORT.BMP".
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  app.sourceExt = ExportNameExtension();
  app.sourceFile = dir + "EXPORT." + app.sourceExt;
  // The override list and its routing are kept aside while a new, empty list stands in for them
  // during this command.
  core::TagList* previous = core::GetTagOverrideList(settings);
  const uint16_t previousActive = settings ? settings->childActive : 0;
  core::TagList* temporary = core::CreateTagList();
  if (temporary && settings) core::SetTagOverrideList(settings, temporary);
  engine::Document* doc = nullptr;
  Result r = ImportClipboardData(&doc, frame);
  if (r != kOk) (void)view::ShowErrorCode(r, kStrCreatingImage);
  if (doc) {
    // The imported image is made the active document for the save dialog, and is released again
    // below whether or not it was saved.
    engine::SetActiveDocument(doc);
    app.operationKind = 5;
    int chosen;
    while ((chosen = dialogs::ShowSaveFileDialog(frame)) == 2) {
    }
    if (chosen == 1) {
      (void)view::SplitDestinationPath(app);
      view::BuildDestinationPath(app, settings);
      engine::SetRequestSettings(Frame().frameRequest, settings);
      r = engine::ExportDocumentFile(doc, Frame().frameRequest, app.destFile.c_str(),
                                     app.destTag.c_str());
      (void)view::ShowErrorCode(r, kStrWritingImage);
    } else {
      // A cancelled save runs no export, so the busy state and the status line are reset here.
      app.busy = 0;
      UpdateStatusMode();
    }
    (void)engine::RemoveDocumentFromList(engine::GetDocumentList(), doc);
    (void)engine::CloseDocument(doc);
    engine::SetActiveDocument(nullptr);
  }
  if (settings) {
    // The earlier list is linked again before the temporary one is destroyed, so that the settings
    // never point to a destroyed list.
    core::SetTagOverrideList(settings, previous);
    settings->childActive = previous ? previousActive : 0;
  }
  if (temporary) (void)core::DestroyTagList(temporary);
}

}  // namespace

LRESULT SelectClipboardFormatDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitFormatDialog(dialog);
      // In a dialog procedure 0 here tells the dialog manager that the focus has been set already,
      // which keeps InitFormatDialog's choice.
      return 0;
    case WM_COMMAND: {
      const int id = int(wParam & 0xFFFF);
      if (id >= kIdDib && id <= kIdTiff) {
        // A click only records the button; the settings and the clipboard change when OK is
        // pressed.
        formatDialog.choice = id;
        return 1;
      }
      if (id == kIdOptions) {
        if (AppState* app = GetAppState()) app->optionsMode = kOptionsModeClose;
        // Metafile and text take the vector options; DIB, bitmap and TIFF the raster ones.
        const bool vector = formatDialog.choice == kIdWmf || formatDialog.choice == kIdText;
        (void)dialogs::RunModalDialog(
            dialog, nullptr, vector ? engine::kDialogVectorOptions : engine::kDialogRasterOptions);
        return 1;
      }
      if (id == IDOK) {
        AcceptFormatDialog(dialog);
        return 1;
      }
      if (id == IDCANCEL) {
        // Drops the option edits by unlinking their list. WM_DESTROY destroys it, as it does after
        // OK.
        RelinkOverride();
        EndDialog(dialog, IDCANCEL);
        return 1;
      }
      return 0;
    }
    case WM_DESTROY:
      if (formatDialog.temporary) {
        core::TagList* settings = Frame().settingsTags;
        // True when the dialog goes away without OK or Cancel: the list is then still linked and
        // has to be taken out before it is destroyed.
        if (settings && core::GetTagOverrideList(settings) == formatDialog.temporary)
          RelinkOverride();
        (void)core::DestroyTagList(formatDialog.temporary);
        formatDialog.temporary = nullptr;
      }
      return 0;
    default:
      return 0;
  }
}

bool RunClipboardCommand(HWND frame, uint16_t command) {
  AppState* app = GetAppState();
  if (!app) return false;
  switch (command) {
    case kCmdCut: {
      const HCURSOR previous = SetCursor(app->waitCursor);
      CopyToClipboard(frame);
      // The copy comes first because it works on the active document, which this command closes.
      if (engine::GetActiveDocument()) (void)RunFileCommand(frame, kCmdClose);
      SetCursor(previous != HCURSOR{} ? previous : app->arrowCursor);
      return true;
    }
    case kCmdCopy:
      CopyToClipboard(frame);
      return true;
    case kCmdCopyAs:
      // Set before the dialog opens, since InitFormatDialog reads it to choose between document
      // and clipboard image.
      app->optionsMode = kOptionsModeCopyAs;
      (void)dialogs::RunModalDialog(frame, SelectClipboardFormatDlgProc,
                                    kSelectClipboardFormatTemplate);
      return true;
    case kCmdPaste: {
      const HCURSOR previous = SetCursor(app->waitCursor);
      (void)view::PushOperationPaths(*app, 0);
      const Result r = PasteClipboardAsImage(frame);
      // ShowErrorCode is true when there was an error to show, so only a successful paste marks
      // the view as modified.
      if (!view::ShowErrorCode(r, kStrCreatingImage)) {
        if (view::View* v = view::GetActiveView()) v->flags[0] |= view::kViewModified;
      }
      SetCursor(previous != HCURSOR{} ? previous : app->arrowCursor);
      return true;
    }
    default:
      return false;
  }
}

bool RunClipboardFileCommand(HWND frame, uint16_t command) {
  AppState* app = GetAppState();
  if (!app) return false;
  if (command == kCmdCopyFileToClipboard) {
    CopyFileToClipboard(frame, *app);
    return true;
  }
  if (command == kCmdPasteClipboardToFile) {
    PasteClipboardToFile(frame, *app);
    return true;
  }
  return false;
}

// Opens the file as a listed document and offers it on the clipboard. The result is 1 on success
// and 0 on failure; after a successful open the document is left open for the clipboard.
int ImportFileToClipboard(HWND frame, const std::string& path, const std::string& tag, unsigned format) {
  AppState* app = GetAppState();
  if (!app) return 0;
  engine::Document* doc = nullptr;
  if (engine::OpenDocumentFile(&doc, path.c_str(), tag.c_str(), nullptr) != kOk) {
    (void)engine::CloseDocument(doc);
    return 0;
  }
  (void)engine::AddDocumentToList(engine::GetDocumentList(), doc);
  engine::SetDocumentProgressCallback(doc, ConversionProgressCallback);
  engine::SetRequestSettings(Frame().frameRequest, Frame().settingsTags);
  ReleaseClipboardImage(doc, frame);
  // Reset so that the value returned below reflects this import and not an earlier operation.
  app->lastResult = kOk;
  if (OfferImageOnClipboard(frame) == 0) SendMessage(frame, WM_RENDERFORMAT, format, 0);
  return app->lastResult == kOk ? 1 : 0;
}

// The image comes from one of two places: the document already offered, or the file named by
// CopyFileToClipboard, which is opened just for this rendering and closed after it.
void OnRenderClipboardFormat(HWND frame, unsigned format) {
  AppState* app = GetAppState();
  if (!app) return;
  app->currentCursor = app->waitCursor;
  app->errorBoxes = 1;
  // Asked by a reader the clipboard is open already; sent by the frame itself it is not.
  const bool opened = OpenClipboard(frame);
  if (app->clipboardFile.empty() || app->clipboardFileTag.empty()) {
    (void)view::ShowErrorCode(RenderClipboardFormat(frame, format), kStrCreatingImage);
  } else {
    engine::Document* doc = nullptr;
    Result r = engine::OpenDocumentFile(&doc, app->clipboardFile.c_str(),
                                        app->clipboardFileTag.c_str(), nullptr);
    if (view::ShowErrorCode(r, kStrCreatingImage)) {
      (void)engine::CloseDocument(doc);
    } else {
      engine::DocumentList* list = engine::GetDocumentList();
      // Held only while the format is rendered, and cleared before the document is closed so that
      // the list does not keep a dead pointer.
      list->heldDocument = doc;
      (void)engine::AddDocumentToList(list, doc);
      engine::SetDocumentProgressCallback(doc, ConversionProgressCallback);
      engine::SetRequestSettings(Frame().frameRequest, Frame().settingsTags);
      (void)view::ShowErrorCode(RenderClipboardFormat(frame, format), kStrCreatingImage);
      list->heldDocument = nullptr;
      (void)engine::RemoveDocumentFromList(list, doc);
      (void)engine::CloseDocument(doc);
    }
  }
  // Closed only if it was opened here; a clipboard opened by the reader that asked is the reader's
  // to close.
  if (opened) (void)CloseClipboard();
  app->currentCursor = app->arrowCursor;
  // Set whatever the result, so a failed rendering also counts as done and the question at the
  // close is not asked.
  app->clipboardRendered = 1;
  app->errorBoxes = 0;
}

void OfferClipboardFormatAtClose(HWND frame) {
  AppState* app = GetAppState();
  engine::DocumentList* list = engine::GetDocumentList();
  // The question is worth asking only while a document is still held for the clipboard and its
  // data has not been rendered. An embedded server skips it as well.
  if (!app || !list || !list->heldDocument || app->clipboardRendered) return;
  if (GetOleServerState().embedded) return;
  app->optionsMode = kOptionsModeClose;
  (void)dialogs::RunModalDialog(frame, SelectClipboardFormatDlgProc,
                                kSelectClipboardFormatTemplate);
}

}  // namespace krpls::app
