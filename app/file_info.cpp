// The Info dialog (templates 218, 237 and 242) and the read-only report edit.
#include "app/file_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <new>

#include "dialogs/tiff_report.h"
#include "core/list.h"
#include "dialogs/modal.h"
#include "engine/document.h"
#include "engine/format_catalogue.h"
#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace platform;

// These ids must match the controls in the dialog templates. The report edit follows them as 3007
// in the header.
constexpr int kFormatText = 3000;
constexpr int kSizeText = 3001;
constexpr int kDateText = 3002;
constexpr int kFileInfoText = 3003;
constexpr int kFileResolutionText = 3004;
constexpr int kViewInfoText = 3005;
constexpr int kViewResolutionText = 3006;

// String 11036 holds the captions and units that Field() cuts out.
constexpr uint16_t kFieldsList = 11036;
constexpr uint16_t kUnknownSize = 11018;
constexpr uint16_t kOutOfMemory = 11038;

// The order is that of the '~'-separated pieces of string 11036: each enumerator is the index
// handed to Field(), so a new entry needs its piece at the same place in the string.
enum Field { kType, kSize, kDate, kTimesW, kTimesH, kColors, kRaster, kVector, kBytes, kPages, kResolution, kBy };

constexpr char kInfoCaption[] = "Info: ";
constexpr size_t kLongPath = 40;
// This is 2 to the power 24, shown wherever a colour count of 0 stands for full colour.
constexpr uint32_t kAllColours = 16777216;
constexpr uint32_t kPitchPerInch = 254000;

// Messages and keys the report edit filters.
constexpr uint32_t kMsgCut = 0x0300;
constexpr uint32_t kMsgPaste = 0x0302;
constexpr uint16_t kNumpad1 = 0x61, kNumpad4 = 0x64, kNumpad6 = 0x66, kNumpad9 = 0x69;

// The text is read as a C string up to its NUL. For n above 0, FindListField points at the '~'
// before the piece, hence the step past it; piece 0 has no '~' in front. A missing piece gives an
// empty string, so a short list loses captions but does not fail.
std::string Field(int n) {
  const std::string_view list = resources::LoadString(kFieldsList);
  const char* start = FindListField(n, list.data());
  if (!start) return {};
  if (n > 0) ++start;
  const char* end = std::strchr(start, '~');
  return end ? std::string(start, end) : std::string(start);
}

// A path of up to 40 characters is shown whole. A longer one keeps its last '/' and the name, as
// in "Info: .../page.tif"; the name itself is not cut, however long.
std::string Caption(const std::string& path) {
  if (path.size() <= kLongPath) return kInfoCaption + path;
  const size_t slash = path.rfind('/');
  return kInfoCaption + ("..." + (slash == std::string::npos ? path : path.substr(slash)));
}

// The description comes from the source format catalogue. Without application state, or for a code
// the catalogue lacks, the document's path takes its place; the kind in brackets is added either
// way.
std::string FormatDescription(const engine::Document* document) {
  const char* code = engine::GetDocumentFormatCode(document);
  std::string text;
  const view::AppState* app = view::GetAppState();
  const int32_t index = app ? engine::FindSourceFormat(app->catalogues, code) : -1;
  if (index >= 0) {
    text = app->catalogues.sourceFormats[index].description;
  } else {
    text = engine::GetDocumentPath(document);
  }
  return text + " (" + Field(document->kind == engine::kDocumentRaster ? kRaster : kVector) + ")";
}

// Rounds up, so a pitch that was itself rounded gives the expected figure: 847 gives 300, where
// plain division would give 299. Pitch 0 means unknown and gives 0 instead of dividing by zero.
uint32_t Resolution(uint16_t pitch) { return pitch == 0 ? 0 : (pitch + kPitchPerInch - 1) / pitch; }

std::string SizeText(uint32_t width, uint32_t height, uint32_t colours) {
  return std::to_string(width) + Field(kTimesW) + std::to_string(height) + Field(kTimesH) +
         std::to_string(colours == 0 ? kAllColours : colours) + Field(kColors);
}

// For raster documents the count follows from the depth: 1, 4 and 8 bits give 2, 16 and 256. From
// 16 bits on, or without a header, the result is 0, which SizeText prints as 16777216.
uint32_t DocumentColorCount(const engine::Document* document) {
  if (document->kind != engine::kDocumentRaster) return static_cast<uint32_t>(document->colorCount);
  const engine::ImageHeader* h = document->srcHeader;
  return h && h->bitsPerPixel < 16 ? 1u << h->bitsPerPixel : 0;
}

// For a raster document, 0 means "no limit" on either side, so it must not enter the minimum. An
// 8-bit view gives 256 on an unlimited device and 16 on a 16-colour one; a 24-bit view gives
// whatever the device has.
uint32_t ViewColorLimit(const view::View* v) {
  const uint32_t limit = v->deviceColours;
  if (v->document && v->document->kind != engine::kDocumentRaster) {
    const auto stored = static_cast<uint32_t>(v->document->colorCount);
    return stored == 0 ? 0 : std::min(limit, stored);
  }
  const uint32_t own = v->bitsPerPixel < 24 ? 1u << v->bitsPerPixel : 0;
  if (own == 0) return limit;
  return limit == 0 ? own : std::min(own, limit);
}

// v is null when the active view shows another document. The sizes then come from the document,
// and the view's size line keeps its template text.
void FillRasterTexts(HWND dialog, const engine::Document* document, const view::View* v) {
  const engine::ImageHeader* h = document->srcHeader;
  std::string resolution = Field(kResolution);
  if (h) {
    // An empty page index still counts as one page.
    const size_t pages = std::max<size_t>(1, core::ListCount(h->pageIndex));
    resolution += std::to_string(Resolution(h->pitchX)) + Field(kBy) + std::to_string(Resolution(h->pitchY)) +
                  Field(kPages) + std::to_string(pages);
  } else {
    resolution += "0" + Field(kBy) + "0" + Field(kPages) + "0";
  }
  const uint32_t width = v ? v->documentWidth : static_cast<uint32_t>(document->width);
  const uint32_t height = v ? v->documentHeight : static_cast<uint32_t>(document->height);
  SetDlgItemText(dialog, kFileInfoText, SizeText(width, height, DocumentColorCount(document)).c_str());
  SetDlgItemText(dialog, kFileResolutionText, resolution.c_str());
  if (v) {
    SetDlgItemText(dialog, kViewInfoText,
                   SizeText(static_cast<uint32_t>(view::GetImageWidth(v)),
                            static_cast<uint32_t>(view::GetImageHeight(v)), ViewColorLimit(v))
                       .c_str());
  }
  SetDlgItemText(dialog, kViewResolutionText, resolution.c_str());
}

// InitInfoDialog and RunInfoCommand both use this test, so the report edit is looked for under the
// same condition that chose the TIFF template. A document without a format code is not TIFF.
bool IsTiff(const engine::Document* document) {
  const char* code = engine::GetDocumentFormatCode(document);
  return code && strcasecmp(code, "TIF") == 0;
}

// What the report edit keeps: the procedure it had and its fixed-pitch font.
struct ReportEdit {
  WNDPROC previous = nullptr;
  // Empty until the first WM_SETTEXT creates it; owned here and deleted at WM_DESTROY.
  HFONT font{};
};
// Keyed by the edit's window. An entry lives from InitInfoDialog to the edit's WM_DESTROY, and a
// map keeps references to other entries valid when one is added or removed.
std::map<HWND, ReportEdit>& ReportEdits() {
  static std::map<HWND, ReportEdit> edits;
  return edits;
}

LRESULT InitInfoDialog(HWND dialog) {
  engine::Document* document = engine::GetActiveDocument();
  if (!document) return 1;
  view::View* v = view::GetActiveView();
  // A view of another document would put foreign sizes beside this file's.
  if (v && v->document != document) v = nullptr;
  if (IsTiff(document)) {
    HWND edit = GetDlgItem(dialog, kInfoReportEdit);
    // SetWindowLong returns the procedure it replaces, which ReportEditWndProc needs for
    // everything it lets through.
    ReportEdits()[edit].previous =
        reinterpret_cast<WNDPROC>(SetWindowLong(edit, GWL_WNDPROC, reinterpret_cast<LPARAM>(&ReportEditWndProc)));
  }
  const std::string path = engine::GetDocumentPath(document);
  SetWindowText(dialog, Caption(path).c_str());
  core::FileDate date{};
  // After a failed query the record is all zero: the size line then shows string 11018, and
  // FormatFileDate takes the zero date as today's.
  if (core::GetFileDateInfo(path.c_str(), &date) != kOk) date = {};
  SetDlgItemText(dialog, kDateText, (Field(kDate) + FormatFileDate(date)).c_str());
  const std::string size = date.length == 0 ? std::string(resources::LoadString(kUnknownSize))
                                            : std::to_string(date.length) + Field(kBytes);
  SetDlgItemText(dialog, kSizeText, (Field(kSize) + size).c_str());
  SetDlgItemText(dialog, kFormatText, (Field(kType) + FormatDescription(document)).c_str());
  if (document->kind == engine::kDocumentRaster) FillRasterTexts(dialog, document, v);
  // Posted rather than sent, so the report is filled after the dialog manager has finished its own
  // start-up and set its focus; the SetFocus in FillReport then lasts.
  if (IsTiff(document)) PostMessage(dialog, kMsgFillReport, 0, 0);
  return 1;
}

void FillReport(HWND dialog) {
  engine::Document* document = engine::GetActiveDocument();
  HWND edit = GetDlgItem(dialog, kInfoReportEdit);
  std::string text;
  // The whole report is built in memory, so running out is expected for a large file. The edit is
  // then left as it was and the dialog stays open.
  try {
    Result error = kOk;
    if (document) (void)dialogs::DumpTiffTags(engine::GetDocumentPath(document), &error, dialogs::kTiffReportMode, &text);
    if (error != kOk) dialogs::GetErrorText(error, &text);
    text += "\r\n";
  } catch (const std::bad_alloc&) {
    MessageBeep(0);
    MessageBox(dialog, std::string(resources::LoadString(kOutOfMemory)).c_str(), view::Frame().shortName.c_str(),
               MB_ICONHAND);
    return;
  }
  SetFocus(edit);
  // The report is as long as the file makes it.
  SendMessage(edit, EM_LIMITTEXT, text.size() + 1, 0);
  // This passes through ReportEditWndProc, which creates the fixed-pitch font at the first text it
  // sees.
  SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Lists the keys that reach the edit: movement, paging and the dialog's own. Others, such as
// Delete, Backspace and letters with Ctrl, are dropped by the caller.
bool ReportKey(WPARAM key) {
  switch (key) {
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
      return true;
    default:
      // Numpad 0 and 5 are left out; the remaining digits pass.
      return (key >= kNumpad1 && key <= kNumpad4) || (key >= kNumpad6 && key <= kNumpad9);
  }
}

}  // namespace

const char* FindListField(int n, const char* text) {
  if (!text) return nullptr;
  const char* at = text;
  for (int i = 0; i < n; ++i) {
    // The first search starts at the text itself, so a leading '~' counts; later ones start one
    // past the last hit, or they would find it again. In "a~b~c", n 2 stops at index 1, then at
    // index 3, and returns "~c".
    at = std::strchr(i == 0 ? at : at + 1, '~');
    if (!at) return nullptr;
  }
  return at;
}

std::string FormatFileDate(const core::FileDate& given) {
  // Without the settings the date is month/day/year, as a new system's short date is.
  const std::string format = GetProfileString("intl", "sShortDate", "M/d/yy").substr(0, 20);
  const std::string separator = GetProfileString("intl", "sDate", "/").substr(0, 5);
  core::FileDate date = given;
  // The year is kept as years since 1900, as tm_year is, so both sources fit the sum below.
  if (date.month == 0 && date.day == 0 && date.year == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date.month = static_cast<uint16_t>(local.tm_mon + 1);
    date.day = static_cast<uint16_t>(local.tm_mday);
    date.year = static_cast<uint16_t>(local.tm_year);
  }
  const unsigned fullYear = 1900u + date.year;
  // Two-digit years are the year of the century, so 2005 shows as 05, not 105.
  char shortYear[8];
  std::snprintf(shortYear, sizeof shortYear, "%02u", fullYear % 100);
  char month2[8];
  std::snprintf(month2, sizeof month2, "%02u", static_cast<unsigned>(date.month % 100));
  const std::string day = std::to_string(date.day);
  // Positions past the end count as "no year letter", so callers may ask beyond a short format.
  auto isYear = [&](size_t at) { return at < format.size() && std::tolower(static_cast<unsigned char>(format[at])) == 'y'; };
  if (format.empty()) return {};
  // The first letter alone chooses the order of the parts. The day is never padded; the month is
  // padded to two digits except where it comes first.
  switch (format[0]) {
    case 'm':
    case 'M':
      return std::to_string(date.month) + separator + day + separator + shortYear;
    case 'd':
    case 'D': {
      size_t y = format.find('y');
      if (y == std::string::npos) y = format.find('Y');
      // A third year letter asks for four digits: "dd.MM.yyyy" has its first y at 6 and another at
      // 8, while "dd.MM.yy" ends before 8. The npos test comes first because npos + 2 would wrap
      // round to a small index.
      const bool full = y != std::string::npos && isYear(y + 2);
      return day + separator + month2 + separator + (full ? std::to_string(fullYear) : std::string(shortYear));
    }
    case 'y':
    case 'Y':
      return (isYear(2) ? std::to_string(fullYear) : std::string(shortYear)) + separator + month2 + separator + day;
    default:
      return {};
  }
}

LRESULT ImageInfoDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return InitInfoDialog(dialog);
    case kMsgFillReport:
      FillReport(dialog);
      return 1;
    case WM_COMMAND:
      // The low word of wParam is the control's id. Enter and Escape arrive as IDOK and IDCANCEL
      // too.
      if ((wParam & 0xFFFF) == IDOK || (wParam & 0xFFFF) == IDCANCEL) {
        EndDialog(dialog, 0);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

LRESULT ReportEditWndProc(HWND edit, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto it = ReportEdits().find(edit);
  // Messages after WM_DESTROY has removed the entry, such as WM_NCDESTROY, end here.
  if (it == ReportEdits().end()) return DefWindowProc(edit, message, wParam, lParam);
  ReportEdit& state = it->second;
  // Copied because WM_DESTROY erases the entry that state refers to and still has to call the old
  // procedure.
  const WNDPROC previous = state.previous;
  switch (message) {
    case WM_SETTEXT:
      // Done once per edit. The current font is the starting point, so its height is kept while
      // weight, pitch and face are replaced.
      if (state.font == HFONT{}) {
        LOGFONT font{};
        const auto current = static_cast<HFONT>(static_cast<uint32_t>(CallWindowProc(previous, edit, WM_GETFONT, 0, 0)));
        if (current != HFONT{}) (void)GetObject(current, sizeof font, &font);
        font.lfWeight = 400;
        font.lfPitchAndFamily = 0x30;
        font.lfFaceName = "Courier";
        state.font = CreateFontIndirect(font);
        CallWindowProc(previous, edit, WM_SETFONT, static_cast<WPARAM>(static_cast<uint32_t>(state.font)), 1);
      }
      break;
    case WM_KEYDOWN:
      if (!ReportKey(wParam)) return 0;
      break;
    case WM_CHAR:
    case kMsgCut:
    case kMsgPaste:
    // Dropping this also keeps the dialog manager from selecting the whole report when the focus
    // moves to the edit.
    case EM_SETSEL:
      return 0;
    case WM_DESTROY: {
      // The font is deleted after the old procedure has handled the message, since the edit may
      // use it until then.
      const HFONT font = state.font;
      ReportEdits().erase(it);
      const LRESULT r = CallWindowProc(previous, edit, message, wParam, lParam);
      if (font != HFONT{}) DeleteObject(font);
      return r;
    }
    default:
      break;
  }
  return CallWindowProc(previous, edit, message, wParam, lParam);
}

void RunInfoCommand(HWND frame) {
  const engine::Document* document = engine::GetActiveDocument();
  if (!document) return;
  // TIFF is tested first because a TIFF document may be raster as well and would otherwise get the
  // plain raster template.
  const uint16_t templateId = IsTiff(document)                             ? kTiffInfoTemplate
                              : document->kind == engine::kDocumentRaster ? kRasterInfoTemplate
                                                                           : kOtherInfoTemplate;
  (void)dialogs::RunModalDialog(frame, ImageInfoDlgProc, templateId);
}

}  // namespace krpls::app
