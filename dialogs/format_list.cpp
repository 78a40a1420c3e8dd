/*
 * Paints one item of an owner-drawn format list and decides which catalogue entries a destination
 * list shows. DrawFormatListItem lays down the focus frame and background before the text, because
 * the background step sets the text colour and the transparent mode that the text is drawn with.
 * Item numbers count shown entries, so a position in a destination or capture list has to go
 * through ShownDestinationEntry and not straight into the catalogue.
 */
#include "dialogs/format_list.h"

#include <cctype>
#include <string_view>

#include "core/taglist.h"
#include "resources/string_table.h"
#include "view/app_state.h"

namespace krpls::dialogs {

namespace {

using namespace platform;

constexpr size_t kKnownFormatsChars = 31;

// An absent setting counts as off. The length must be exactly two, so "on" passes and "ON " does
// not.
bool IsOn(const char* value) {
  if (!value) return false;
  std::string_view v(value);
  return v.size() == 2 && std::toupper(static_cast<unsigned char>(v[0])) == 'O' &&
         std::toupper(static_cast<unsigned char>(v[1])) == 'N';
}

void DrawColumn(HDC dc, RECT r, std::string_view text) {
  DrawText(dc, text, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

}  // namespace

bool HidesVectorDestinations(const view::AppState& app) {
  return app.sourceKind == engine::kFormatKindRaster &&
         !IsOn(core::GetTag(view::Frame().settingsTags, "R2V"));
}

// Counts n down over the entries that are not skipped. With raster, vector, raster in the
// catalogue and vectors hidden, n = 1 gives the third entry. A negative n gives NULL.
const engine::FormatCatalogueEntry* ShownDestinationEntry(const view::AppState& app, int kind, int n) {
  const engine::FormatCatalogueState& c = app.catalogues;
  bool hide = kind == kFormatListCapture || HidesVectorDestinations(app);
  if (n < 0 || !c.destFormats) return nullptr;
  for (int32_t i = 0; i < c.destFormatCount; ++i) {
    if (hide && c.destFormats[i].kind == engine::kFormatKindVector) continue;
    if (n-- == 0) return &c.destFormats[i];
  }
  return nullptr;
}

void DrawFormatListItem(const DRAWITEMSTRUCT& item, int kind) {
  int saved = SaveDC(item.hDC);
  if (item.itemAction == ODA_DRAWENTIRE || item.itemAction == ODA_FOCUS) {
    DrawDottedFocusRect(item);
    DrawItemBackground(item);
  } else if (item.itemAction == ODA_SELECT) {
    // A change of selection repaints the inside only; the frame around it stays, since the
    // background keeps one pixel away from the edge.
    DrawItemBackground(item);
  }
  DrawFormatItemText(item, kind);
  RestoreDC(item.hDC, saved);
}

void DrawDottedFocusRect(const DRAWITEMSTRUCT& item) {
  const RECT& r = item.rcItem;
  HDC dc = item.hDC;
  if (item.itemState & ODS_FOCUS) {
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    // Black and white pixels alternate, so the frame shows on any background. From left 0 to right
    // 10 the pairs start at 1, 3, 5 and 7 and cover pixels 1 to 8.
    for (int x = r.left + 1; x < r.right - 1; x += 2) {
      for (int y : {r.top, r.bottom - 1}) {
        SetPixel(dc, x, y, black);
        SetPixel(dc, x + 1, y, white);
      }
    }
    for (int y = r.top + 1; y < r.bottom - 1; y += 2) {
      for (int x : {r.left, r.right - 1}) {
        SetPixel(dc, x, y, black);
        SetPixel(dc, x, y + 1, white);
      }
    }
  } else {
    // The window colour over the outline takes away a focus frame drawn before.
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOW));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The null brush keeps Rectangle from filling the item; only its outline is painted over.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    int oldRop = SetROP2(dc, R2_COPYPEN);
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
    SetROP2(dc, oldRop);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
  SetBkMode(dc, TRANSPARENT);
}

void DrawItemBackground(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  bool selected = (item.itemState & ODS_SELECTED) != 0;
  COLORREF colour = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
  HBRUSH brush = CreateSolidBrush(colour);
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  const RECT& r = item.rcItem;
  // The inset leaves the outermost pixels to the focus frame. Pen and brush share one colour, so
  // no border shows.
  Rectangle(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
}

void DrawFormatItemText(const DRAWITEMSTRUCT& item, int kind) {
  // A list without items can ask for item -1 to be drawn; it has no text.
  if (item.itemID < 0) return;
  view::AppState* app = view::GetAppState();
  RECT r = item.rcItem;
  r.left += 2;
  if (kind == kFormatListSources && item.itemID == 0) {
    std::string_view known = resources::LoadString(kStrKnownFormats);
    DrawColumn(item.hDC, r, known.substr(0, kKnownFormatsChars));
    return;
  }
  std::string tag, description;
  const engine::FormatCatalogueEntry* entry = nullptr;
  if (app && kind == kFormatListSources) {
    // Item 0 is the heading, so catalogue entries start at item 1.
    int n = item.itemID - 1;
    if (n < app->catalogues.sourceFormatCount && app->catalogues.sourceFormats)
      entry = &app->catalogues.sourceFormats[n];
  } else if (app && (kind == kFormatListDestinations || kind == kFormatListCapture)) {
    entry = ShownDestinationEntry(*app, kind, item.itemID);
  }
  if (kind == kFormatListSources || kind == kFormatListDestinations || kind == kFormatListCapture) {
    // An item without an entry still shows the dash beside an empty tag.
    description = "- ";
    if (entry) {
      tag = entry->tag;
      description += entry->description;
    }
  }
  // The tag gets a fifth of the width: from 2 to 202 the split is at 2 + 200 / 5 = 42.
  int split = r.left + (r.right - r.left) / 5;
  DrawColumn(item.hDC, RECT{r.left, r.top, split, r.bottom}, tag);
  DrawColumn(item.hDC, RECT{split, r.top, r.right, r.bottom}, description);
}

}  // namespace krpls::dialogs
