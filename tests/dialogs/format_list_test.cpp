/*
 * Checks how a format list item is drawn, by reading single pixels back, and which catalogue
 * entries a list shows. The fixture fills a small catalogue by hand and opens a window of 200 by
 * 16 pixels, whose device context serves as the drawing surface. Item prepares that surface and
 * the draw request, and InkSpan then finds where a colour landed. The filtering test needs no
 * drawing and walks the shown entries directly.
 */
#include "dialogs/format_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/taglist.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// The struct starts zeroed and at most size minus one bytes are copied, so a text that is too long
// is cut but still ends in a zero.
engine::FormatCatalogueEntry Entry(const char* tag, const char* description, uint16_t kind) {
  engine::FormatCatalogueEntry e{};
  std::strncpy(e.tag, tag, sizeof e.tag - 1);
  std::strncpy(e.description, description, sizeof e.description - 1);
  e.kind = kind;
  return e;
}

class FormatListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    settings_ = core::CreateTagList();
    view::Frame().settingsTags = settings_;
    view::SetAppState(&app_);
    dest_[0] = Entry("BMP", "Windows Bitmap", engine::kFormatKindRaster);
    dest_[1] = Entry("DXF", "AutoCAD DXF", engine::kFormatKindVector);
    dest_[2] = Entry("WMF", "Windows Metafile", engine::kFormatKindMetafile);
    dest_[3] = Entry("TIF", "TIFF", engine::kFormatKindRaster);
    // Both catalogues share the fixture's own array, so TearDown must not free them.
    app_.catalogues.destFormats = dest_;
    app_.catalogues.destFormatCount = 4;
    app_.catalogues.sourceFormats = dest_;
    app_.catalogues.sourceFormatCount = 4;
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "ListCanvas";
    RegisterClass(wc);
    canvas_ = CreateWindow("ListCanvas", "", WS_POPUP, 0, 0, 200, 16, kNoWindow, HMENU{},
                           HINSTANCE{}, nullptr);
    dc_ = GetDC(canvas_);
  }
  void TearDown() override {
    // The device context is given back while its window still exists, before the layer closes.
    ReleaseDC(canvas_, dc_);
    CloseWindowLayer();
    UnregisterClass("ListCanvas", HINSTANCE{});
    view::SetAppState(nullptr);
    view::Frame().settingsTags = nullptr;
    (void)core::DestroyTagList(settings_);
  }
  // Fills the surface with red first, so a pixel the code under test never touched cannot pass for
  // a window, highlight or text colour.
  DRAWITEMSTRUCT Item(int id, uint32_t action, uint32_t state) {
    RECT all{0, 0, 200, 16};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc_, &all, red);
    DeleteObject(red);
    return DRAWITEMSTRUCT{ODT_COMBOBOX, 1136, id, action, state, kNoWindow, dc_, all, 0};
  }
  // The leftmost and rightmost x holding colour in columns [from, to).
  std::pair<int, int> InkSpan(COLORREF ink, int from, int to) {
    int lo = -1, hi = -1;
    for (int x = from; x < to; ++x) {
      for (int y = 2; y < 14; ++y) {
        if (GetPixel(dc_, x, y) == ink) {
          if (lo < 0) lo = x;
          hi = x;
        }
      }
    }
    return {lo, hi};
  }
  core::TagList* settings_ = nullptr;
  view::AppState app_;
  engine::FormatCatalogueEntry dest_[4];
  HWND canvas_{};
  HDC dc_{};
};

TEST_F(FormatListTest, AnEmptyListGetsOnlyTheFocusFrame) {
  DRAWITEMSTRUCT item = Item(-1, ODA_FOCUS, ODS_FOCUS);
  DrawFormatListItem(item, kFormatListDestinations);
  // Black at x = 1 and white at x = 2 on the top edge show that the frame is dotted.
  EXPECT_EQ(GetPixel(dc_, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 2, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc_, 0, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 199, 2), RGB(255, 255, 255));
  // Columns 0 and 199 are left out, because the black dots of the frame could be taken for text
  // there.
  EXPECT_EQ(InkSpan(GetSysColor(COLOR_WINDOWTEXT), 1, 199).first, -1);  // no text
}

TEST_F(FormatListTest, TheTagColumnEndsAtAFifthOfTheWidth) {
  // Item 3 is TIF. A fifth of the 200 pixels is 40, so the tag column ends there and the
  // description starts at 41.
  DRAWITEMSTRUCT item = Item(3, ODA_DRAWENTIRE, ODS_SELECTED | ODS_FOCUS);
  DrawFormatListItem(item, kFormatListDestinations);
  COLORREF ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
  // The tag starts at 2 (+ the glyph's own first blank column) and stays left of 41.
  auto tag = InkSpan(ink, 1, 41);
  EXPECT_GE(tag.first, 2);
  EXPECT_LT(tag.second, 41);
  const uint8_t* dash = BuiltinGlyph('-');
  // Skips the blank columns at the left of the dash, since ink begins only at its first filled
  // one. A dash with one blank column would show its first ink at 41 + 1 + 1 = 43.
  int firstColumn = 0;
  while (firstColumn < 5 && dash[firstColumn] == 0) ++firstColumn;
  // "- TIFF" starts at 41 in the system font's cell (one pixel in).
  EXPECT_EQ(InkSpan(ink, 30, 200).first, 41 + 1 + firstColumn);
  // Selected: highlight inside, the focus frame kept on the edge.
  EXPECT_EQ(GetPixel(dc_, 100, 1), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(GetPixel(dc_, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 0, 1), RGB(0, 0, 0));
  // Unselected and without focus: window colours, and the frame is painted over.
  item = Item(3, ODA_DRAWENTIRE, 0);
  DrawFormatListItem(item, kFormatListDestinations);
  EXPECT_EQ(GetPixel(dc_, 100, 1), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(GetPixel(dc_, 1, 0), GetSysColor(COLOR_WINDOW));
  EXPECT_NE(InkSpan(GetSysColor(COLOR_WINDOWTEXT), 0, 41).first, -1);
}

TEST_F(FormatListTest, WhichEntriesAListShows) {
  struct Case {
    const char* label;
    int16_t sourceKind;
    const char* r2v;
    int kind;
    const char* tags;  // the tags shown, in order
  } cases[] = {
      {"raster source, R2V absent: no vector formats", 1, nullptr, kFormatListDestinations, "BMP WMF TIF"},
      {"raster source, R2V ON: every format", 1, "ON", kFormatListDestinations, "BMP DXF WMF TIF"},
      {"vector source: every format", 2, nullptr, kFormatListDestinations, "BMP DXF WMF TIF"},
      {"capture types never show vector formats", 2, "ON", kFormatListCapture, "BMP WMF TIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The source kind and R2V together decide whether DXF, the one vector entry, is shown; the
    // capture list leaves it out even with kind 2 and R2V ON.
    app_.sourceKind = c.sourceKind;
    ASSERT_EQ(core::SetTag(settings_, "R2V", c.r2v ? c.r2v : ""), 0);
    std::string tags;
    // n counts shown entries, not catalogue slots: with DXF hidden, n = 1 gives WMF from slot 2. A
    // null result past the last shown entry ends the loop.
    for (int n = 0; const engine::FormatCatalogueEntry* e = ShownDestinationEntry(app_, c.kind, n); ++n)
      tags += (tags.empty() ? "" : " ") + std::string(e->tag);
    EXPECT_EQ(tags, c.tags);
  }
}

}  // namespace
}  // namespace krpls::dialogs
