#include "app/print_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/taglist.h"
#include "dialogs/print_dialog.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "engine/request_queue.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"
#include "view/view_executor.h"

namespace krpls::app {

namespace {

namespace pf = platform;

constexpr uint16_t kOperationPrint = 6;
constexpr uint16_t kRenderErrorString = 11080;

// The printer the frame prints on, kept between prints as the print dialog leaves it.
pf::PRINTDLG& PrinterRecord() {
  static pf::PRINTDLG record;
  return record;
}

int& ViewsRun() {
  static int count = 0;
  return count;
}

std::string FormatOf(const engine::Document* document) {
  const char* tag = document->srcHeader ? document->srcHeader->tag : "";
  return std::string(tag, strnlen(tag, 3));
}

bool Listed(const view::View* v) {
  const view::ViewList* list = view::GetViewList();
  for (int i = 0; list && i < list->count; ++i) {
    if (list->order[i] == v) return true;
  }
  return false;
}

// One copy: a printer view made, run with the options and destroyed. False to stop.
bool PrintCopy(engine::Document* document, core::TagList* options) {
  pf::PRINTDLG& record = PrinterRecord();
  view::AppState* app = view::GetAppState();
  if (app) (void)view::PushOperationPaths(*app, kOperationPrint);
  view::PrinterRecord printer{record.hwndOwner, record.hDC};
  view::View* printerView = nullptr;
  if (view::CreateView(&printerView, view::kViewPrinter, view::kViewTag, &printer) != kOk) {
    if (app) view::PopOperationPaths(*app);
    return false;
  }
  ++ViewsRun();
  engine::ViewRequest* request = nullptr;
  Result r = engine::AllocRequest(&request, engine::kViewRequestTag);
  if (r == kOk) {
    engine::SetRequestSettings(request, options);
    r = view::ExecuteViewRequest(document, request, printerView);
    engine::FreeRequest(request);
  }
  // A first run that failed has destroyed its view already.
  if (Listed(printerView)) (void)view::DestroyView(printerView);
  if (r == kOk) return true;
  (void)view::ShowErrorCode(r, kRenderErrorString);
  return false;
}

std::string OptionText(core::TagList* options, const char* key) {
  const char* value = core::GetTag(options, key);
  return value ? value : "";
}

// A page field of the settings as the dialog's start value; fallback when it is no page
// of the document.
uint16_t PageField(core::TagList* settings, const char* key, uint16_t pages, uint16_t fallback) {
  const int32_t page = core::GetTagInt(settings, key);
  return page >= 1 && page <= pages ? static_cast<uint16_t>(page) : fallback;
}

// The copies of the dialog's choice. Collated, or with one page, each copy is one run of
// the whole range; else each page of the range is printed copies times before the next.
// All pages (not the dialog's page range) print everything; the range typed stays in
// the options for the next dialog.
void PrintCopies(engine::Document* document, core::TagList* options, const pf::PRINTDLG& record) {
  const std::string first = OptionText(options, "SPAGE"), last = OptionText(options, "EPAGE");
  if (!(record.flags & pf::PD_PAGENUMS)) (void)core::SetTag(options, "SPAGE", "");
  const uint16_t copies = std::max<uint16_t>(1, record.nCopies);
  const int32_t pages = static_cast<int32_t>(core::ListCount(document->srcHeader->pageIndex));
  std::vector<int32_t> printed;
  const int32_t from = core::GetTagInt(options, "SPAGE"), to = core::GetTagInt(options, "EPAGE");
  for (int32_t page = 1; page <= pages; ++page) {
    if (view::IsPrintedPage(page, from, to)) printed.push_back(page);
  }
  if ((record.flags & pf::PD_COLLATE) || copies == 1 || printed.size() < 2) {
    for (uint16_t copy = 0; copy < copies; ++copy) {
      if (!PrintCopy(document, options)) break;
    }
  } else {
    bool going = true;
    for (size_t i = 0; going && i < printed.size(); ++i) {
      const std::string page = std::to_string(printed[i]);
      (void)core::SetTag(options, "SPAGE", page.c_str());
      (void)core::SetTag(options, "EPAGE", page.c_str());
      for (uint16_t copy = 0; going && copy < copies; ++copy) going = PrintCopy(document, options);
    }
  }
  (void)core::SetTag(options, "SPAGE", first.c_str());
  (void)core::SetTag(options, "EPAGE", last.c_str());
}

}  // namespace

int PrinterViewsRun() {
  return ViewsRun();
}

void RunPrintCommand(pf::HWND frame, pf::LPARAM documentParam) {
  engine::Document* document = documentParam ? reinterpret_cast<engine::Document*>(documentParam)
                                             : engine::GetActiveDocument();
  view::AppState* app = view::GetAppState();
  core::TagList* settings = engine::GetHostServices().settings;
  if (!document || !document->srcHeader || !app || !settings) return;
  app->sourcePath = document->path ? document->path : "";
  const std::string fmt = FormatOf(document);
  app->sourceExt = fmt;
  pf::PRINTDLG& record = PrinterRecord();
  const uint16_t pages = static_cast<uint16_t>(
      std::clamp<size_t>(std::max<size_t>(core::ListCount(document->srcHeader->pageIndex),
                                          document->srcHeader->pageNumber),
                         1, 65535));
  record.nMinPage = 1;
  record.nMaxPage = pages;
  record.nFromPage = PageField(settings, "SPAGE", pages, 1);
  record.nToPage = PageField(settings, "EPAGE", pages, pages);
  // The options: the settings when asked for, else the active view's own.
  core::TagList* options = nullptr;
  view::View* active = view::GetActiveView();
  if (app->printWithSettings || !active || !active->destination || !active->destination->tags) {
    options = core::CopyTagList(settings);
    app->printWithSettings = 0;
  } else {
    options = core::CopyTagListOwnEntries(active->destination->tags);
  }
  if (!options) return;
  core::TagList* savedOverride = core::GetTagOverrideList(settings);
  core::SetTagOverrideList(settings, options);
  if (const char* cproc = core::GetTag(settings, (fmt + "PRNCPROC").c_str())) {
    (void)core::SetTag(options, (fmt + "~~~CPROC").c_str(), cproc);
  }
  // Printer keys become the screen keys the printer view reads.
  (void)core::CopyTagsForFormat(settings, options, fmt.c_str(), "~~~", "PRN");
  int answer = dialogs::kPrintDialogAgain;
  while (answer == dialogs::kPrintDialogAgain) answer = dialogs::RunPrintDialog(frame, &record);
  core::SetTagOverrideList(settings, savedOverride);
  if (answer != 0) {
    PrintCopies(document, options, record);
    (void)core::RenameTagPrefixInPlace(options, fmt.c_str(), "~~~", "PRN");
    (void)core::SetTag(options, "PRTLEFT", "");
    (void)core::SetTag(options, "PRTTOP", "");
    core::SetTagOverrideList(settings, options);
    (void)core::CommitTagOverrides(options);
    core::SetTagOverrideList(settings, savedOverride);
  }
  // The printer views' options go: the source reads its document's again.
  if (document->srcHeader->tags == options) document->srcHeader->tags = document->tags;
  (void)core::DestroyTagList(options);
  if (record.hDC != pf::HDC{}) pf::DeleteDC(record.hDC);
  record.hDC = pf::HDC{};
}

void RunPrintSetupCommand(pf::HWND frame) {
  (void)dialogs::ShowPrintSetupDialog(frame, &PrinterRecord());
  if (PrinterRecord().hDC != pf::HDC{}) pf::DeleteDC(PrinterRecord().hDC);
  PrinterRecord().hDC = pf::HDC{};
}

pf::LRESULT PrintDocumentMessage(pf::HWND frame, pf::LPARAM documentParam) {
  auto* document = reinterpret_cast<engine::Document*>(documentParam);
  view::AppState* app = view::GetAppState();
  if (app) app->printWithSettings = 1;
  engine::SetActiveDocument(document);
  pf::SendMessage(frame, pf::WM_COMMAND, kCmdPrint, documentParam);
  engine::SetActiveDocument(nullptr);
  if (app) app->pathPreset = 0;
  return 1;
}

}  // namespace krpls::app
