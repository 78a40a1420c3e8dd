// The pages of a multi-page document in an image window: the page keys, the page's
// geometry, palette and window layout.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "platform/speaker.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/paged_tiff.h"
#include "tests/formats/tiff_test_files.h"
#include "tests/kit/tiff_kit.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;


class ViewPagesTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "TIFSCALE", "OFF"), kOk);
    MoveWindow(view::Frame().mdiClientWindow, 0, 0, 200, 150, true);
    const std::string path = WritePagedTiff(home_ / "pages.tif", {{96, 64, 4, 255, 0, 0},
                                                                   {96, 64, 1, 0, 255, 0},
                                                                   {400, 300, 4, 0, 0, 255}});
    window_ = Open(path);
    ASSERT_NE(window_, kNoWindow);
    Pump();
    v_ = ViewOf(window_);
    ResetRecordedBeeps();
  }
  void Key(uint16_t key, bool ctrl = false) {
    if (ctrl) {
      InjectKey(VK_CONTROL, true);
      Pump();
    }
    SendMessage(window_, WM_KEYDOWN, key, 0);
    if (ctrl) InjectKey(VK_CONTROL, false);
    Pump();
  }
  int Page() const { return v_->document->srcHeader->status->currentPage; }
  COLORREF Shown() {
    HDC dc = GetDC(window_);
    const COLORREF c = GetPixel(dc, 2, 2);
    ReleaseDC(window_, dc);
    return c;
  }
  RECT Client() const {
    RECT r{};
    GetClientRect(window_, &r);
    return r;
  }
  HWND window_ = kNoWindow;
  view::View* v_ = nullptr;
};

TEST_F(ViewPagesTest, PageDownAtThePageEndGoesToTheNextPageWithItsPalette) {
  ASSERT_EQ(core::ListCount(v_->document->srcHeader->pageIndex), 3u);
  EXPECT_EQ(Shown(), RGB(255, 0, 0));
  const RECT window = v_->window;
  // A page of the same size: the window and its bars stay.
  Key(VK_NEXT);
  EXPECT_EQ(Page(), 1);
  EXPECT_EQ(v_->document->srcHeader->bitsPerPixel, 1);
  EXPECT_EQ(Shown(), RGB(0, 255, 0));
  EXPECT_EQ(v_->window, window);
  EXPECT_FALSE(IsScrollBarShown(window_, SB_HORZ));
  EXPECT_FALSE(IsScrollBarShown(window_, SB_VERT));
  // A larger page fills the small client with both bars, at its top left.
  Key(VK_NEXT);
  EXPECT_EQ(Page(), 2);
  EXPECT_EQ(Shown(), RGB(0, 0, 255));
  EXPECT_TRUE(IsScrollBarShown(window_, SB_HORZ));
  EXPECT_TRUE(IsScrollBarShown(window_, SB_VERT));
  EXPECT_EQ(v_->window.left, 0);
  EXPECT_EQ(v_->window.top, 0);
  EXPECT_LE(v_->window.right, 200);
  EXPECT_LE(v_->window.bottom, 150);
  EXPECT_GT(Width(Client()), 150);
  EXPECT_EQ(v_->pageWidth, 400);
  // Not at the page's end: Page Down scrolls.
  Key(VK_NEXT);
  EXPECT_EQ(Page(), 2);
  EXPECT_GT(v_->visible.y0, 0);
  EXPECT_TRUE(RecordedBeeps().empty());
  // At the last page's end it beeps and stays.
  for (int i = 0; i < 10; ++i) Key(VK_NEXT);
  EXPECT_EQ(Page(), 2);
  ASSERT_FALSE(RecordedBeeps().empty());
  EXPECT_EQ(RecordedBeeps().back().frequency, 2000);
}

TEST_F(ViewPagesTest, CtrlWithThePageKeysChangesPagesFromAnywhere) {
  Key(VK_END, true);
  EXPECT_EQ(Page(), 2);
  Key(VK_DOWN);
  ASSERT_GT(v_->visible.y0, 0);
  // A smaller page gets a window of its own size, at the client's top left.
  Key(VK_PRIOR, true);
  EXPECT_EQ(Page(), 1);
  EXPECT_EQ(Width(Client()), 96);
  EXPECT_EQ(Height(Client()), 64);
  EXPECT_EQ(v_->window.left, 0);
  EXPECT_EQ(v_->window.top, 0);
  EXPECT_FALSE(IsScrollBarShown(window_, SB_VERT));
  EXPECT_EQ(v_->document->srcHeader->bitsPerPixel, 1);
  Key(VK_HOME, true);
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(Shown(), RGB(255, 0, 0));
  EXPECT_EQ(v_->document->srcHeader->bitsPerPixel, 4);
  // Page Up before the first page beeps.
  Key(VK_PRIOR, true);
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(RecordedBeeps().size(), 1u);
  // Without Ctrl, Home and End of a raster page do nothing.
  Key(VK_END);
  EXPECT_EQ(Page(), 0);
}

// A TIFF of 1-bit 16 x 8 pages, one directory per page: black-is-zero pages, or
// palette pages with the colour map given (16-bit red, green, blue for indices 0, 1).
struct OneBitPage {
  std::array<uint8_t, 2> row;  // every row of the page
  std::vector<uint32_t> map;   // empty: black is zero
};

std::string WriteOneBitTiff(const std::filesystem::path& path, const std::vector<OneBitPage>& pages) {
  constexpr uint32_t kWidth = 16, kHeight = 8, kBytes = 2 * kHeight;
  std::vector<std::vector<testkit::TiffEntry>> dirs;
  uint32_t at = 8;
  for (const OneBitPage& page : pages) {
    const bool palette = !page.map.empty();
    const uint32_t entries = palette ? 11 : 10;
    // After the entries and the link: the colour map, then the pixels.
    const uint32_t pixels = at + 2 + 12 * entries + 4 + (palette ? 12 : 0);
    std::vector<uint32_t> bytes;
    for (uint32_t y = 0; y < kHeight; ++y) bytes.insert(bytes.end(), page.row.begin(), page.row.end());
    std::vector<testkit::TiffEntry> dir = {{256, 3, 1, {kWidth}},
                                           {257, 3, 1, {kHeight}},
                                           {258, 3, 1, {1}},
                                           {259, 3, 1, {1}},
                                           {262, 3, 1, {palette ? 3u : 1u}},
                                           {273, 4, 1, {}, pixels},
                                           {277, 3, 1, {1}},
                                           {278, 3, 1, {kHeight}},
                                           {279, 4, 1, {kBytes}}};
    if (palette) dir.push_back({320, 3, 6, page.map});
    dir.push_back({65000, 1, kBytes, bytes});
    dirs.push_back(dir);
    at = pixels + kBytes;
  }
  const testkit::Bytes file = testkit::BuildTiff(false, dirs);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return path.string();
}

// A later 1-bit page keeps its own two colours: mapped to the screen's fixed black and
// white they were lost (blue became black, yellow white).
TEST_F(ImageWindowTest, OneBitPagesAfterTheFirstShowTheirOwnColours) {
  ASSERT_EQ(core::SetTag(view::Frame().settingsTags, "TIFSCALE", "OFF"), kOk);
  const std::string path =
      WriteOneBitTiff(home_ / "one_bit.tif", {{{0xFF, 0x00}, {}},
                                              {{0x00, 0xFF}, {0, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0}}});
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  auto pixels = [&] {
    HDC dc = GetDC(window);
    const std::array<COLORREF, 2> c = {GetPixel(dc, 2, 2), GetPixel(dc, 12, 6)};
    ReleaseDC(window, dc);
    return c;
  };
  using Shown = std::array<COLORREF, 2>;
  EXPECT_EQ(pixels(), (Shown{RGB(255, 255, 255), RGB(0, 0, 0)}));
  SendMessage(window, WM_KEYDOWN, VK_NEXT, 0);
  Pump();
  EXPECT_EQ(ViewOf(window)->document->srcHeader->status->currentPage, 1);
  EXPECT_EQ(pixels(), (Shown{RGB(0, 0, 255), RGB(255, 255, 0)}));
  SendMessage(window, WM_KEYDOWN, VK_PRIOR, 0);
  Pump();
  EXPECT_EQ(pixels(), (Shown{RGB(255, 255, 255), RGB(0, 0, 0)}));
}

}  // namespace
}  // namespace krpls::app
