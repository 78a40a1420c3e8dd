/*
 * Exercises PrepareImagePalette against the headless platform layer and checks what comes out of
 * it: the returned palette and error code, the caller's colour block, the display's system palette
 * and the system colours. Each test calls Open with a display mode and a palette mode, sets up the
 * destination header, then calls Prepare. Open installs shared state (palette manager, view list,
 * active view, application state) and TearDown removes it. Between preparations in one test the
 * manager keeps its merged palette and the taken system colours, and the multi-step tests depend
 * on that.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "engine/host_services.h"
#include "engine/image_header.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "tests/kit/filter_kit.h"
#include "view/app_state.h"
#include "view/palette_manager.h"
#include "view/view.h"

namespace krpls::view {
namespace {

using platform::HPALETTE;
using platform::PALETTEENTRY;

// A window view on a display of the given mode, active in an active application, with
// an image's source and destination headers.
class PreparePalette : public ::testing::Test {
 protected:
  // The order matters: the display mode is set before the window's device context is queried,
  // because the depth read there goes to both the palette manager and the view.
  void Open(const char* displayMode, int16_t paletteMode) {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(platform::OpenWindowLayer());
    platform::DisplayMode mode;
    ASSERT_TRUE(platform::ParseDisplayMode(displayMode, &mode));
    ASSERT_TRUE(platform::SetDisplayMode(mode));
    platform::WNDCLASS wc{};
    wc.lpfnWndProc = platform::DefWindowProc;
    wc.lpszClassName = "PaletteView";
    ASSERT_TRUE(platform::RegisterClass(wc));
    window_ = platform::CreateWindow("PaletteView", "v", platform::WS_POPUP, 0, 0, 32, 32,
                                     platform::kNoWindow, platform::HMENU{}, platform::HINSTANCE{},
                                     nullptr);
    HDC dc = platform::GetDC(window_);
    // Depth is bits per pixel times planes. The view below gets the whole product with one plane,
    // so multiplying its two fields gives the same depth again.
    bits_ = static_cast<int16_t>(platform::GetDeviceCaps(dc, platform::BITSPIXEL) *
                                 platform::GetDeviceCaps(dc, platform::PLANES));
    platform::ReleaseDC(window_, dc);
    ASSERT_EQ(InitPaletteManager(bits_), 0);
    SetPaletteMode(paletteMode);
    view_.kind = kViewWindow;
    view_.windowHandle = window_;
    view_.bitsPerPixel = static_cast<uint16_t>(bits_);
    view_.planes = 1;
    ASSERT_EQ(CreateViewList(&list_, 4), kOk);
    AddViewToList(list_, &view_);
    SetViewList(list_);
    SetActiveView(&view_);
    app_.appActive = 1;
    SetAppState(&app_);
    source_ = Header("BMP", 8);
    destination_ = Header("~~~", 8);
  }
  // Also runs when Open stopped at a failed assertion, hence the null checks on the headers and
  // the list. Each palette is freed before its header, which holds the only pointer to it. The
  // shared pointers to the application state, active view and list are cleared before what they
  // refer to goes away.
  void TearDown() override {
    for (engine::ImageHeader* h : {source_, destination_}) {
      if (!h) continue;
      (void)core::MemFree(h->palette);
      engine::DestroyImageHeader(h);
    }
    SetAppState(nullptr);
    SetActiveView(nullptr);
    if (list_) {
      RemoveViewFromList(list_, &view_);
      SetViewList(nullptr);
      FreeViewList(list_);
    }
    FreePaletteManager();
    platform::CloseWindowLayer();
    platform::UnregisterClass("PaletteView", platform::HINSTANCE{});
  }

  // The palette block has room for 256 RGB triples whatever the depth, so a test can change
  // bitsPerPixel afterwards without reallocating. Tests that fill only one channel count on the
  // other bytes being zero.
  engine::ImageHeader* Header(const char* tag, uint8_t bits) {
    engine::ImageHeader* h = engine::CreateImageHeader(nullptr, nullptr);
    std::snprintf(h->tag, sizeof h->tag, "%s", tag);
    h->flags = engine::kHeaderRaster;
    h->tags = env_.tags();
    h->resourceFile = env_.resourceFile();
    h->bitsPerPixel = bits;
    h->palette = static_cast<uint8_t*>(core::MemAlloc(768));
    return h;
  }
  // A block of count RGB triples; freed at the end of the test.
  uint8_t* Colours(size_t count) {
    // Prepare passes no count with the pointer, so the allocated size is what tells a block of 15
    // entries from one of 16. Allocate exactly the number of triples the test means.
    blocks_.emplace_back(static_cast<uint8_t*>(core::MemAlloc(3 * count)));
    return blocks_.back().get();
  }
  HPALETTE Prepare(uint8_t* colours, int16_t* error) {
    return PrepareImagePalette(&view_, source_, destination_, colours, error);
  }
  std::vector<PALETTEENTRY> System() {
    std::vector<PALETTEENTRY> entries(256);
    HDC dc = platform::GetDC(window_);
    // Shrinks the vector to the number of entries actually read, so a short or failed read shows
    // up in its size.
    entries.resize(platform::GetSystemPaletteEntries(dc, 0, 256, entries.data()));
    platform::ReleaseDC(window_, dc);
    return entries;
  }

  using HDC = platform::HDC;
  // Returns the blocks to the allocator they came from; the default deleter would use delete[] or
  // delete on memory from core::MemAlloc.
  struct BlockFree {
    void operator()(uint8_t* p) const { (void)core::MemFree(p); }
  };
  // Must outlive the headers, which point at its tags and resource file; TearDown destroys them
  // while this member is still alive.
  testkit::FilterTestEnv env_;
  platform::HWND window_{};
  int16_t bits_ = 0;
  View view_{};
  ViewList* list_ = nullptr;
  AppState app_;
  engine::ImageHeader* source_ = nullptr;
  engine::ImageHeader* destination_ = nullptr;
  // Released when the fixture is destroyed, after TearDown.
  std::vector<std::unique_ptr<uint8_t, BlockFree>> blocks_;
};

TEST_F(PreparePalette, ADeepDisplayShowsTheImagesOwnColours) {
  Open("24", kPaletteFixed);
  // A 4-bit image: its 16 colours, a 16-entry palette, the view registered.
  destination_->bitsPerPixel = 4;
  // 48 bytes are 16 triples; the last byte is 5 * 47 = 235, the value looked for at the end of the
  // colour block.
  for (int i = 0; i < 48; ++i) destination_->palette[i] = static_cast<uint8_t>(5 * i);
  uint8_t* colours = Colours(16);
  // Starts at a nonzero value, so reading 0 later proves that the call stored its success.
  int16_t error = 1;
  view_.bitsPerPixel = 8;  // to read the registry, which only palette displays consult
  EXPECT_EQ(PaletteNeedsPreparing(&view_), 1);
  HPALETTE palette = Prepare(colours, &error);
  EXPECT_EQ(error, 0);
  ASSERT_NE(palette, HPALETTE{});
  // A null buffer asks for the number of entries instead of copying them.
  EXPECT_EQ(platform::GetPaletteEntries(palette, 0, 0, nullptr), 16u);
  EXPECT_EQ(colours[47], 235);
  EXPECT_EQ(PaletteNeedsPreparing(&view_), 0);
  platform::DeleteObject(palette);
  // A 24-bit image needs no palette and no block of any size.
  destination_->bitsPerPixel = 24;
  // A null palette is a success here, so callers must look at the error to tell it from a failure.
  EXPECT_EQ(Prepare(Colours(1), &error), HPALETTE{});
  EXPECT_EQ(error, 0);
  // A 4-bit image with a block of 15 entries.
  destination_->bitsPerPixel = 4;
  EXPECT_EQ(Prepare(Colours(15), &error), HPALETTE{});
  EXPECT_EQ(error, -1104);
}

// An 8-bit destination calls for 256 entries, so a block one triple short is refused, with no
// palette returned.
TEST_F(PreparePalette, APaletteDisplayWantsExactlyTheImagesEntries) {
  Open("8", kPaletteVariable);
  int16_t error = 0;
  EXPECT_EQ(Prepare(Colours(255), &error), HPALETTE{});
  EXPECT_EQ(error, -1104);
}

// MERGEPAL with nothing but static and near-black colours: the greys 8, 16, ..., 248
// that are not static colours (128 and 192 are) take free system entries in order; the
// image keeps its own palette afterwards.
TEST_F(PreparePalette, TheMergedPaletteIsRealisedAndTheImageKeepsItsOwn) {
  Open("8", kPaletteVariable);
  env_.Set("MERGEPAL", "on");
  for (int i = 0; i < 256; ++i) {
    destination_->palette[3 * i] = static_cast<uint8_t>(i % 40);  // near black
    destination_->palette[3 * i + 1] = static_cast<uint8_t>(i % 30);
  }
  destination_->palette[3 * 7] = 255;  // static red
  destination_->palette[3 * 7 + 1] = 0;
  const std::vector<uint8_t> before(destination_->palette, destination_->palette + 768);
  uint8_t* colours = Colours(256);
  int16_t error = 1;
  HPALETTE palette = Prepare(colours, &error);
  ASSERT_EQ(error, 0);
  ASSERT_NE(palette, HPALETTE{});
  const std::vector<PALETTEENTRY> system = System();
  ASSERT_EQ(system.size(), 256u);
  // Entries 0 to 9 hold static colours, so the greys start at 10. Of k = 1 to 31 two are skipped,
  // leaving 29: 120 lands in entry 24, 136 in 25 and 248 in 38, and the count ends at 39.
  size_t entry = 10;
  for (int k = 1; k < 32; ++k) {
    if (8 * k == 128 || 8 * k == 192) continue;
    EXPECT_EQ(system[entry].peRed, 8 * k) << k;
    EXPECT_EQ(system[entry].peBlue, 8 * k) << k;
    EXPECT_EQ(colours[3 * entry], 8 * k) << k;
    ++entry;
  }
  EXPECT_EQ(entry, 39u);
  EXPECT_EQ(system[entry].peRed, 0);  // nothing else was free for the taking
  EXPECT_EQ(std::vector<uint8_t>(destination_->palette, destination_->palette + 768), before);
  EXPECT_NE(GetMergedPalette(), nullptr);
  EXPECT_EQ(PaletteNeedsPreparing(&view_), 0);
  platform::DeleteObject(palette);
}

TEST_F(PreparePalette, TheFullSystemPaletteIsTakenAndGivenBack) {
  Open("8", kPaletteFullSystem);
  std::vector<platform::COLORREF> original;
  for (int i = 0; i < 19; ++i) original.push_back(platform::GetSysColor(i));
  // A blue ramp whose value equals its index, so a system entry shows directly whether the image
  // colour kept its place.
  for (int i = 0; i < 256; ++i) destination_->palette[3 * i + 2] = static_cast<uint8_t>(i);
  int16_t error = 1;
  HPALETTE palette = Prepare(Colours(256), &error);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(SystemColorsTaken());
  EXPECT_EQ(platform::GetSysColor(platform::COLOR_BACKGROUND), platform::RGB(255, 255, 255));
  std::vector<PALETTEENTRY> system = System();
  EXPECT_EQ(system[1].peBlue, 1);  // no static colours in the way
  EXPECT_EQ(system[254].peBlue, 254);
  platform::DeleteObject(palette);

  // Fixed mode gives nothing back at once; the next preparation does.
  SetPaletteMode(kPaletteFixed);
  EXPECT_TRUE(SystemColorsTaken());
  // Back to mode 2 before preparing, so that the restoration below can only come from the image's
  // depth and not from the fixed mode.
  SetPaletteMode(kPaletteFullSystem);
  // A 4-bit image in mode 2: shallower than the display, the colours come back.
  destination_->bitsPerPixel = 4;
  palette = Prepare(Colours(16), &error);
  ASSERT_EQ(error, 0);
  EXPECT_FALSE(SystemColorsTaken());
  for (int i = 0; i < 19; ++i) EXPECT_EQ(platform::GetSysColor(i), original[size_t(i)]) << i;
  system = System();
  // The image's palette has no red at all, so 128 cannot have come from it.
  EXPECT_EQ(system[1].peRed, 128);  // the static colours are back
  HDC dc = platform::GetDC(window_);
  EXPECT_EQ(platform::GetSystemPaletteUse(dc), platform::SYSPAL_STATIC);
  platform::ReleaseDC(window_, dc);
  platform::DeleteObject(palette);
}

TEST_F(PreparePalette, FixedModeFromTheFullSystemPaletteRestoresOnTheNextPreparation) {
  Open("8", kPaletteFullSystem);
  int16_t error = 1;
  HPALETTE palette = Prepare(Colours(256), &error);
  ASSERT_EQ(error, 0);
  ASSERT_TRUE(SystemColorsTaken());
  platform::DeleteObject(palette);
  SetPaletteMode(kPaletteFixed);
  EXPECT_EQ(GetMergedPalette(), nullptr);
  EXPECT_TRUE(SystemColorsTaken());
  palette = Prepare(Colours(256), &error);
  ASSERT_EQ(error, 0) << "the fixed palette of 8 bits loads from DAD.RES";
  EXPECT_FALSE(SystemColorsTaken());
  EXPECT_NE(GetMergedPalette(), nullptr);  // the fixed display palette, built once
  const uint8_t* fixed = GetMergedPalette();
  platform::DeleteObject(palette);
  palette = Prepare(Colours(256), &error);
  // The same pointer means the second preparation reused the block the manager holds; the test
  // must not free it.
  EXPECT_EQ(GetMergedPalette(), fixed);
  platform::DeleteObject(palette);
}

// Automatic: the image's own colours with one view open, the fixed palette with two.
TEST_F(PreparePalette, AutomaticModeFollowsTheNumberOfViews) {
  Open("8", kPaletteAutomatic);
  engine::HostServices services = engine::HeadlessHostServices();
  FillPaletteHostServices(services);
  engine::ScopedHostServices host(services);
  for (int i = 0; i < 256; ++i) destination_->palette[3 * i + 1] = static_cast<uint8_t>(i);
  // Looks for pure greens of level 1 to 3, which the image's ramp supplies in its entries 1 to 3.
  // Finding one means that the image's own colours reached the system palette.
  auto holdsImageGreens = [&] {
    for (const PALETTEENTRY& e : System())
      if (e.peRed == 0 && e.peBlue == 0 && e.peGreen >= 1 && e.peGreen <= 3) return true;
    return false;
  };
  int16_t error = 1;
  HPALETTE palette = Prepare(Colours(256), &error);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(holdsImageGreens());
  platform::DeleteObject(palette);
  View second{};
  second.kind = kViewWindow;
  AddViewToList(list_, &second);
  ASSERT_TRUE(platform::SetDisplayMode(platform::GetDisplayMode()));  // a fresh system palette
  palette = Prepare(Colours(256), &error);
  ASSERT_EQ(error, 0);
  EXPECT_FALSE(holdsImageGreens());
  ASSERT_NE(GetMergedPalette(), nullptr);
  const std::vector<PALETTEENTRY> system = System();
  EXPECT_EQ(GetMergedPalette()[3 * 100 + 1], system[100].peGreen);  // the fixed display palette
  platform::DeleteObject(palette);
  // The list refers to a local view, and TearDown removes only view_, so this one has to leave
  // before it goes out of scope.
  RemoveViewFromList(list_, &second);
}

}  // namespace
}  // namespace krpls::view
