/*
 * Builds test images whose pixels are computed from their coordinates, makes a preview of each and
 * compares the preview's stores, headers and window surface with values worked out in the test.
 * MakePreviewImage fills one shared preview_ with a reduced image and a working image; turns,
 * curves and equalisation change the working one, and RealizePreview draws it. The display mode
 * has to be chosen before an image and its preview are made, and a preview is freed before the
 * next is made in the same test. Further tests cover the system palette and the grab of a window's
 * picture.
 */
#include "dialogs/preview_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "platform/gdi.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/preview_kit.h"
#include "view/display_paint.h"
#include "view/palette_manager.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::ShownImage;
using testkit::StorePixel;
using testkit::StorePixels;

// Spreads the levels evenly from black to white as RGB triples: 2 entries give 0 and 255, 16 give
// steps of 17, 256 give each index its own value. The division needs at least 2 entries.
std::vector<uint8_t> GreyPalette(int entries) {
  std::vector<uint8_t> palette;
  for (int i = 0; i < entries; ++i) {
    const auto level = uint8_t(i * 255 / (entries - 1));
    palette.insert(palette.end(), {level, level, level});
  }
  return palette;
}

// The mask drops the top byte that the complement sets, so the result compares equal to a 24-bit
// pixel value: 0x000007 becomes 0xFFFFF8.
uint32_t Invert(uint32_t rgb) {
  return ~rgb & 0xFFFFFF;
}

// Holds the one preview a test works on and the windows made for it. Tests that make several
// previews free each one themselves; TearDown frees the one that is left.
class PreviewImageTest : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    UseDisplay("24");
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "PreviewWin";
    RegisterClass(wc);
  }
  // The preview goes first, while the window it was made for still exists. The windows go before
  // their class, since a class with open windows cannot be unregistered. The display caches follow
  // once no preview is left.
  void TearDown() override {
    (void)FreePreviewImage(&preview_);
    for (HWND w : windows_) DestroyWindow(w);
    UnregisterClass("PreviewWin", HINSTANCE{});
    view::FreeDisplayIndexMapCache();
    view::FreePaletteManager();
    DialogFixture::TearDown();
  }
  // The palette manager is initialised with a pixel depth, bits per pixel times planes, so it has
  // to be freed and set up again after each change of mode. A failing ASSERT leaves only this
  // helper, not the test that called it.
  static void UseDisplay(const char* text) {
    DisplayMode mode;
    ASSERT_TRUE(ParseDisplayMode(text, &mode));
    ASSERT_TRUE(SetDisplayMode(mode));
    view::FreePaletteManager();
    ASSERT_EQ(view::InitPaletteManager(int16_t(LayoutBitsPixel(mode.layout) *
                                               LayoutPlanes(mode.layout))),
              0);
  }
  // Records the window so that TearDown destroys it, and pumps the messages its creation left
  // waiting, so that they are not handled later in the middle of a check.
  HWND Window(int width, int height) {
    HWND w = CreateWindow("PreviewWin", "preview", WS_POPUP | WS_VISIBLE, 200, 200, width, height,
                          kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    windows_.push_back(w);
    PumpWaitingMessages();
    return w;
  }
  // Opens a new window of the preview's size on each call. The sizes are narrowed to 16 bits, so a
  // case has to stay within 32767.
  Result Make(ShownImage& image, int width, int height) {
    return MakePreviewImage(&preview_, image.store(), int16_t(width), int16_t(height),
                            Window(width, height));
  }
  // Valid only while a working image exists. Call it again after a turn instead of keeping the
  // reference, because the turn replaces the store.
  const core::ImageDescriptor& Working() const { return *preview_.workingImage->descriptor; }

  PreviewImage preview_{};
  std::vector<HWND> windows_;
};

// Each row of the source holds its row number (24 bits: and its column in green).
TEST_F(PreviewImageTest, RowsAreTakenByNearestNeighbour) {
  // The cases shrink and enlarge, with widths such as 33 at 4 bits or 10 at 1 bit that do not end
  // on a byte boundary.
  struct Case {
    uint8_t bits;
    int sourceWidth, sourceHeight, width, height;
  } const cases[] = {
      {8, 400, 200, 100, 50},  // rows 0, 4, 8, ... 196
      {8, 60, 50, 60, 100},    // every row twice
      {24, 400, 200, 100, 50},
      {24, 30, 50, 45, 100},
      {1, 64, 10, 16, 30},
      {4, 33, 7, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.bits) << " bits " << c.sourceWidth << "x"
                                    << c.sourceHeight << " -> " << c.width << "x" << c.height);
    const int entries = c.bits == 24 ? 0 : 1 << c.bits;
    // A row number is cut to what a pixel can hold: at 4 bits row 18 is stored as 2, at 1 bit only
    // odd and even rows differ. The expected value below is cut in the same way.
    const uint32_t mask = c.bits == 24 ? 0xFF : uint32_t(entries - 1);
    ShownImage image(c.bits, c.sourceWidth, c.sourceHeight,
                     entries ? GreyPalette(entries) : std::vector<uint8_t>{},
                     [&](int x, int y) { return (y & mask) | (c.bits == 24 ? (x & 0xFF) << 8 : 0); });
    ASSERT_EQ(Make(image, c.width, c.height), kOk);
    const core::ImageDescriptor& reduced = *preview_.reducedImage->descriptor;
    ASSERT_EQ(reduced.width, c.width);
    ASSERT_EQ(reduced.height, c.height);
    EXPECT_EQ(reduced.bitsPerPixel, c.bits);
    for (int k = 0; k < c.height; ++k) {
      // Target row k takes source row k x sourceHeight / height, rounded down. From 200 to 50
      // rows, row 3 comes from row 12; from 50 to 100, row 3 comes from row 1; from 7 to 5, row 4
      // comes from row 5.
      const auto expected = uint32_t(int64_t{k} * c.sourceHeight / c.height) & mask;
      ASSERT_EQ(StorePixel(preview_.reducedImage, 0, k) & 0xFF, expected) << "row " << k;
    }
    if (c.bits == 24) {
      // Row 0 has a zero low byte, so the shift leaves the source column of the last pixel. From
      // 400 to 100 columns that is 400 - 4 = 396, stored as 140 in one byte; from 30 to 45 it is
      // the last source column, 29.
      EXPECT_EQ(StorePixel(preview_.reducedImage, c.width - 1, 0) >> 8,
                uint32_t(c.width < c.sourceWidth ? c.sourceWidth - c.sourceWidth / c.width
                                                 : c.sourceWidth - 1) & 0xFF);
    }
    if (entries) {
      ASSERT_NE(reduced.palette, nullptr);
      // The reduced image must own its palette: a different block from the document's, with
      // exactly three bytes an entry, 48 for 16 colours. Sharing the block would let a change to
      // the preview's palette reach the document.
      EXPECT_NE(reduced.palette, image.store()->descriptor->palette);
      EXPECT_EQ(core::MemUsableSize(reduced.palette), size_t(3 * entries));
    }
    // Before any curve or turn the working image is a plain copy of the reduced one.
    EXPECT_EQ(StorePixels(preview_.workingImage), StorePixels(preview_.reducedImage));
    EXPECT_EQ(FreePreviewImage(&preview_), kOk);
  }
}

// Making a preview reads rows from the same store the document uses, so both the byte position and
// the current row have to be put back afterwards. Row 7 is neither the start nor the end, so a
// store left rewound or read through would show.
TEST_F(PreviewImageTest, TheDocumentsStoreKeepsItsPosition) {
  ShownImage image(8, 20, 20, GreyPalette(256), [](int x, int y) { return uint32_t(x + y); });
  ASSERT_EQ(core::ImageStoreSeekRow(image.store(), 7, 0), kOk);
  const uint32_t position = image.store()->position;
  ASSERT_EQ(Make(image, 10, 10), kOk);
  EXPECT_EQ(image.store()->position, position);
  EXPECT_EQ(image.store()->descriptor->currentRow, 7);
}

TEST_F(PreviewImageTest, FailuresLeaveWhatFreeReleases) {
  EXPECT_EQ(FreePreviewImage(nullptr), kOk);
  {
    ShownImage image(8, 10, 10, GreyPalette(256), [](int, int) { return 3u; });
    view::SetActiveView(nullptr);  // a preview needs the view it copies
    EXPECT_EQ(Make(image, 5, 5), kErrInternal);
    // The failure comes after the working image was allocated, so the caller has to free the
    // preview even when making it fails. Freeing also clears the pointer.
    EXPECT_NE(preview_.workingImage, nullptr);
    EXPECT_EQ(FreePreviewImage(&preview_), kOk);
    EXPECT_EQ(preview_.workingImage, nullptr);
    // With the view back in place, the next failure can only come from the zero width.
    view::SetActiveView(image.view());
    EXPECT_EQ(Make(image, 0, 5), kErrValueOutOfBounds);
    EXPECT_EQ(FreePreviewImage(&preview_), kOk);
  }
}

TEST_F(PreviewImageTest, CurvesOfTheAppliedValuesGiveTheReducedImage) {
  for (const uint8_t bits : {uint8_t{8}, uint8_t{24}}) {
    SCOPED_TRACE(int(bits));
    ShownImage image(bits, 40, 20, bits == 8 ? GreyPalette(256) : std::vector<uint8_t>{},
                     [&](int x, int y) { return bits == 8 ? uint32_t(6 * x) : uint32_t(x * 0x060503 + y); });
    // The document's pixels count as already carrying these values. A preview curve is therefore
    // relative to them, and asking for the same values again must change nothing.
    image.stageList()->applied.contrast = 20;
    image.stageList()->applied.brightness = -10;
    image.stageList()->applied.gamma = 5;
    ASSERT_EQ(Make(image, 40, 20), kOk);
    // The arguments are brightness, contrast and gamma, in that order, which differs from the
    // order of the assignments above.
    ASSERT_EQ(ApplyPreviewCurve(&preview_, -10, 20, 5), kOk);
    EXPECT_EQ(StorePixels(preview_.workingImage), StorePixels(preview_.reducedImage));
    // On a palette image the curve changes the colours of the palette, so equal pixels alone would
    // not prove that nothing changed. 768 bytes are 256 entries of three.
    if (bits == 8) {
      EXPECT_EQ(0, std::memcmp(Working().palette, preview_.reducedImage->descriptor->palette, 768));
    }
    // Brighter than applied: the working image changes, the reduced one stays.
    const std::vector<uint32_t> reduced = StorePixels(preview_.reducedImage);
    const std::vector<uint8_t> reducedPalette(preview_.reducedImage->descriptor->palette,
                                              preview_.reducedImage->descriptor->palette +
                                                  (bits == 8 ? 768 : 0));
    ASSERT_EQ(ApplyPreviewCurve(&preview_, 40, 20, 5), kOk);
    EXPECT_EQ(StorePixels(preview_.reducedImage), reduced);
    if (bits == 8) {
      EXPECT_GT(Working().palette[3 * 10], reducedPalette[3 * 10]);
      EXPECT_EQ(0, std::memcmp(preview_.reducedImage->descriptor->palette, reducedPalette.data(), 768));
      // The source header points at the working image's palette itself and not at a copy, so
      // drawing through the header uses the curved colours.
      EXPECT_EQ(preview_.sourceHeader->palette, Working().palette);
    } else {
      // The pixel list runs row by row at 40 pixels a row, so column 5 of row 5 is entry 205. Its
      // low byte starts as 5 x 3 + 5 = 20, which leaves room to get brighter.
      EXPECT_GT(StorePixel(preview_.workingImage, 5, 5) & 0xFF, reduced[5 * 40 + 5] & 0xFF);
    }
    EXPECT_EQ(FreePreviewImage(&preview_), kOk);
  }
}

// The turn carried out is the requested angle less the rotation the document already has. A 100 x
// 100 image turned by 45 degrees needs 100 x (cos 45 + sin 45) = 141.4, so 141 pixels each way.
TEST_F(PreviewImageTest, TurnsGoByTheAngleLessTheApplied) {
  struct Case {
    double applied;
    float angle;
    int width, height;
    int turnedWidth, turnedHeight;
  } const cases[] = {
      {30, 30, 100, 50, 100, 50},    // as applied: a plain copy
      {30, 120, 100, 50, 50, 100},   // 90 more
      {0, 45, 100, 100, 141, 141},
      {0, -180, 40, 10, 40, 10},
      {90, 450, 40, 10, 40, 10},     // 360 more: no turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.applied << " applied, " << c.angle);
    ShownImage image(24, c.width, c.height, {}, [](int x, int y) { return uint32_t(x << 8 | y); });
    image.stageList()->applied.rotation = c.applied;
    ASSERT_EQ(Make(image, c.width, c.height), kOk);
    ASSERT_EQ(RotatePreview(&preview_, c.angle), kOk);
    EXPECT_EQ(Working().width, c.turnedWidth);
    EXPECT_EQ(Working().height, c.turnedHeight);
    EXPECT_EQ(preview_.destinationHeader->width, c.turnedWidth);
    EXPECT_EQ(preview_.destinationHeader->height, c.turnedHeight);
    // A turn replaces the working store, so the destination header has to name the new store and
    // take its size, and the view's extent has to follow. A stale value in one of them would
    // describe the image before the turn.
    EXPECT_EQ(preview_.destinationHeader->opFile, preview_.workingImage);
    EXPECT_EQ(preview_.view->vectorExtent.right, c.turnedWidth);
    EXPECT_EQ(preview_.view->vectorExtent.bottom, c.turnedHeight);
    // Only the first case gets this comparison. The half turn keeps its size too, but its pixels
    // have moved, so size alone does not show that nothing was turned.
    if (c.turnedWidth == c.width && c.angle == float(c.applied)) {
      EXPECT_EQ(StorePixels(preview_.workingImage), StorePixels(preview_.reducedImage));
    }
    EXPECT_EQ(FreePreviewImage(&preview_), kOk);
  }
}

// Turned pixel (x, y) comes from source pixel (5 - y, x): the top left corner of the result is the
// source's top right corner, (5, 0). The new rows are 3 pixels wide, which at 1 and 4 bits do not
// fill whole bytes, so the packing of pixels is covered as well.
TEST_F(PreviewImageTest, AQuarterTurnMovesEveryPixel) {
  for (const uint8_t bits : {uint8_t{1}, uint8_t{4}, uint8_t{8}, uint8_t{24}}) {
    SCOPED_TRACE(int(bits));
    const uint32_t mask = bits == 24 ? 0xFFFFFF : (1u << bits) - 1;
    // At 24 bits the value names both coordinates, so a pixel in the wrong place is seen. The
    // palette depths only have room for a masked sum.
    const auto value = [&](int x, int y) { return bits == 24 ? uint32_t(x << 8 | y) : uint32_t(x + 2 * y) & mask; };
    ShownImage image(bits, 6, 3, bits == 24 ? std::vector<uint8_t>{} : GreyPalette(1 << bits), value);
    ASSERT_EQ(Make(image, 6, 3), kOk);
    ASSERT_EQ(RotatePreview(&preview_, 90), kOk);  // counter-clockwise
    ASSERT_EQ(Working().width, 3);
    ASSERT_EQ(Working().height, 6);
    EXPECT_EQ(Working().bitsPerPixel, bits);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(StorePixel(preview_.workingImage, x, y), value(5 - y, x)) << x << "," << y;
    EXPECT_EQ(RealizePreview(&preview_), kOk);
    EXPECT_EQ(FreePreviewImage(&preview_), kOk);
  }
}

// A curve after a turn maps the turned image by its own rows (a copy of the reduced
// rows would run past the turned store's narrower rows).
TEST_F(PreviewImageTest, ACurveAfterATurnKeepsTheTurnedGeometry) {
  uint8_t invert[256];
  for (int i = 0; i < 256; ++i) invert[i] = uint8_t(255 - i);
  // Column, row and a constant each have a byte of their own and none overflows, since the largest
  // column is 119. At three bytes a pixel a turned row has 90 bytes against 360 before the turn.
  ShownImage image(24, 120, 30, {}, [](int x, int y) { return uint32_t(x << 8 | y << 16 | 7); });
  ASSERT_EQ(Make(image, 120, 30), kOk);
  ASSERT_EQ(RotatePreview(&preview_, 90), kOk);
  const std::vector<uint32_t> turned = StorePixels(preview_.workingImage);
  for (int round = 0; round < 2; ++round) {  // a second curve starts from the image again
    // Inverting twice would give the original colours back. That the second round still expects
    // the inverted image shows that curves do not add up.
    ASSERT_EQ(ApplyCurveToPreview(&preview_, invert), kOk);
    ASSERT_EQ(Working().width, 30);
    ASSERT_EQ(Working().height, 120);
    const std::vector<uint32_t> curved = StorePixels(preview_.workingImage);
    ASSERT_EQ(curved.size(), turned.size());
    for (size_t i = 0; i < curved.size(); ++i) ASSERT_EQ(curved[i], Invert(turned[i])) << i;
  }
  // A later turn keeps the curve.
  ASSERT_EQ(RotatePreview(&preview_, 0), kOk);
  // The angle counts from the document's applied rotation, 0 here, and not from the last turn.
  // Asking for 0 therefore undoes the quarter turn and gives 120 columns again.
  EXPECT_EQ(Working().width, 120);
  EXPECT_EQ(StorePixel(preview_.workingImage, 3, 4), Invert(StorePixel(preview_.reducedImage, 3, 4)));
  EXPECT_EQ(RealizePreview(&preview_), kOk);
}

// After a curve on a palette image both headers show the curved palette; the turn
// closes that store, and the turned one brings its own.
TEST_F(PreviewImageTest, ATurnAfterACurveGivesTheTurnedImageItsOwnPalette) {
  uint8_t invert[256];
  for (int i = 0; i < 256; ++i) invert[i] = uint8_t(255 - i);
  ShownImage image(8, 50, 20, GreyPalette(256), [](int x, int) { return uint32_t(x); });
  ASSERT_EQ(Make(image, 50, 20), kOk);
  ASSERT_EQ(ApplyCurveToPreview(&preview_, invert), kOk);
  ASSERT_EQ(preview_.sourceHeader->palette, Working().palette);
  ASSERT_EQ(preview_.destinationHeader->palette, Working().palette);
  // Each round turns an image whose palette was curved before. The last angle, 0, needs no turning
  // but must bring its own palette just the same.
  for (const float angle : {90.0f, 45.0f, 0.0f}) {
    SCOPED_TRACE(angle);
    ASSERT_EQ(RotatePreview(&preview_, angle), kOk);
    // Read again after each turn, because the palette of the round before went with its store.
    const uint8_t* own = Working().palette;
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, preview_.reducedImage->descriptor->palette);
    EXPECT_EQ(core::MemUsableSize(own), 768u);
    EXPECT_EQ(preview_.destinationHeader->palette, own);
    EXPECT_EQ(preview_.sourceHeader->palette, own);
    // Entry 10 begins at byte 30. The reduced image keeps grey 10 and the turned one shows 255 -
    // 10 = 245, so the curve outlives the turn and is applied once.
    EXPECT_EQ(own[3 * 10], 255 - preview_.reducedImage->descriptor->palette[3 * 10]);
    EXPECT_EQ(RealizePreview(&preview_), kOk);
  }
  EXPECT_EQ(EqualisePreview(&preview_), kOk);
  EXPECT_EQ(RotatePreview(&preview_, 90), kOk);
  EXPECT_EQ(RealizePreview(&preview_), kOk);
}

TEST_F(PreviewImageTest, RealizeDrawsTheWorkingImageIntoTheWindow) {
  // The colours meet at column 40 of 80, which is column 20 of the preview. The samples at 5 and
  // 35 lie well clear of that edge.
  ShownImage image(24, 80, 40, {}, [](int x, int) { return x < 40 ? 0xFF0000u : 0x0000FFu; });
  ASSERT_EQ(Make(image, 40, 20), kOk);
  ASSERT_EQ(RealizePreview(&preview_), kOk);
  const Surface* shown = WindowSurface(preview_.window);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->At(5, 10), 0xFF0000u);
  EXPECT_EQ(shown->At(35, 10), 0x0000FFu);
  // Turned by half a turn, the colours change sides.
  ASSERT_EQ(RotatePreview(&preview_, 180), kOk);
  ASSERT_EQ(RealizePreview(&preview_), kOk);
  // The surface pointer fetched before the turn is still used here: drawing again changes the
  // contents of the same window surface.
  EXPECT_EQ(shown->At(5, 10), 0x0000FFu);
  EXPECT_EQ(shown->At(35, 10), 0xFF0000u);
  // A smaller window: the picture follows the new bounds.
  EXPECT_EQ(SetPreviewBounds(&preview_, 20, 10), kOk);
  EXPECT_EQ(preview_.view->device.right, 20);
  EXPECT_EQ(preview_.view->headerRect.bottom, 10);
}

// Every display draws the preview through its own reduction; pure red and blue come out
// as they are on each, for palette and true-colour images, turned or not.
TEST_F(PreviewImageTest, EveryDisplayShowsThePreview) {
  std::vector<uint8_t> palette(768, 0);
  palette[0] = 255;  // entry 0 red, entry 1 blue
  // Byte 5 is the blue part of entry 1, at 3 x 1 + 2.
  palette[5] = 255;
  for (const char* display : {"24", "16", "8", "4", "1"}) {
    for (const uint8_t bits : {uint8_t{8}, uint8_t{24}}) {
      SCOPED_TRACE(testing::Message() << display << " display, " << int(bits) << " bits");
      UseDisplay(display);
      ShownImage image(bits, 40, 20, bits == 8 ? palette : std::vector<uint8_t>{}, [&](int x, int) {
        const bool left = x < 20;
        return bits == 8 ? (left ? 0u : 1u) : (left ? 0xFF0000u : 0x0000FFu);
      });
      ASSERT_EQ(Make(image, 40, 20), kOk);
      ASSERT_EQ(RealizePreview(&preview_), kOk);
      const Surface* shown = WindowSurface(preview_.window);
      // A monochrome display cannot show red or blue, so there only the results of the calls are
      // checked.
      const bool colour = std::string(display) != "1";
      if (colour) {
        EXPECT_EQ(shown->At(5, 10), 0xFF0000u);
        EXPECT_EQ(shown->At(35, 10), 0x0000FFu);
      }
      ASSERT_EQ(RotatePreview(&preview_, 45), kOk);
      EXPECT_EQ(ApplyPreviewCurve(&preview_, 10, 10, 0), kOk);
      EXPECT_EQ(EqualisePreview(&preview_), kOk);
      EXPECT_EQ(FreePreviewImage(&preview_), kOk);
    }
  }
}

// 32 levels of equal count: level k becomes (k + 1) x 255 / 32.
TEST_F(PreviewImageTest, EqualisationSpreadsTheLevels) {
  // The three channels are equal, so looking at the low byte is enough below. Levels 100 to 131
  // each fill 16 of the 512 pixels.
  ShownImage image(24, 64, 8, {}, [](int x, int) { return uint32_t(100 + x % 32) * 0x010101u; });
  ASSERT_EQ(Make(image, 64, 8), kOk);
  ASSERT_EQ(EqualisePreview(&preview_), kOk);
  uint32_t lowest = 255;
  uint32_t highest = 0;
  for (uint32_t p : StorePixels(preview_.workingImage)) {
    lowest = std::min(lowest, p & 0xFF);
    highest = std::max(highest, p & 0xFF);
  }
  // The lowest level gives 1 x 255 / 32 = 7 after rounding down, the highest 32 x 255 / 32 = 255.
  EXPECT_EQ(lowest, 255u / 32);
  EXPECT_EQ(highest, 255u);
}

TEST_F(PreviewImageTest, TheSystemPaletteOnlyOnPaletteDisplays) {
  const auto stock = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
  struct Case {
    const char* display;
    bool own;
  } const cases[] = {
      {"24", false}, {"16", false}, {"8", true}, {"8,NOPALETTE", false}, {"4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    UseDisplay(c.display);
    const HPALETTE palette = CreateSystemPalette();
    // Where the display has no changeable palette the function hands out the stock palette instead
    // of a new one, so the caller may pass the result to DeleteNonStockPalette in either case.
    EXPECT_EQ(palette != stock, c.own);
    DeleteNonStockPalette(palette);
  }
  DeleteNonStockPalette(stock);
  DeleteNonStockPalette(HPALETTE{});
  PALETTEENTRY entry{};
  // An entry can still be read, so the stock palette survived the deletion asked for above.
  EXPECT_EQ(GetPaletteEntries(stock, 0, 1, &entry), 1u);
}

// A page drawn in a window (a vector page): the window's picture, bottom-up in its DIB,
// comes out top row first.
TEST_F(PreviewImageTest, AWindowPictureIsGrabbedTopRowFirst) {
  ShownImage image(24, 30, 20, {}, [](int, int) { return 0u; });
  const HWND shown = image.view()->windowHandle;
  const HDC dc = GetDC(shown);
  const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // The lower edge of a rectangle is not filled, so rows 0 to 4 turn red. The document's pixels
  // are all 0 while row 19 is expected white, which shows that the grab reads the window and not
  // the store.
  const RECT top{0, 0, 30, 5};
  FillRect(dc, &top, red);
  DeleteObject(red);
  ReleaseDC(shown, dc);
  core::OpFile* grabbed = nullptr;
  ASSERT_EQ(GrabWindowRaster(&grabbed), kOk);
  ASSERT_NE(grabbed, nullptr);
  EXPECT_EQ(grabbed->descriptor->width, 30);
  EXPECT_EQ(grabbed->descriptor->height, 20);
  EXPECT_EQ(StorePixel(grabbed, 3, 0), 0xFF0000u);
  EXPECT_EQ(StorePixel(grabbed, 3, 19), 0xFFFFFFu);
  (void)core::OpFileClose(grabbed);

  // Without an image store the preview is made from the grab.
  ASSERT_EQ(MakePreviewImage(&preview_, nullptr, 30, 20, Window(30, 20)), kOk);
  EXPECT_EQ(StorePixel(preview_.reducedImage, 3, 0), 0xFF0000u);
  EXPECT_EQ(StorePixel(preview_.reducedImage, 3, 19), 0xFFFFFFu);

  view::SetActiveView(nullptr);
  EXPECT_EQ(GrabWindowRaster(&grabbed), kErrInternal);
  // The pointer still held the store closed above, so null here shows that a failing grab clears
  // its output.
  EXPECT_EQ(grabbed, nullptr);
}

// On a display of at most 8 bits the grab's rows are indices into the colours of the
// DIB's table, which become the store's palette.
TEST_F(PreviewImageTest, AGrabOnAPaletteDisplayKeepsItsColours) {
  for (const char* display : {"8", "4", "1"}) {
    SCOPED_TRACE(display);
    UseDisplay(display);
    ShownImage image(24, 30, 20, {}, [](int, int) { return 0u; });
    const HWND shown = image.view()->windowHandle;
    const HDC dc = GetDC(shown);
    const HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    const RECT top{0, 0, 30, 5};
    FillRect(dc, &top, brush);
    DeleteObject(brush);
    ReleaseDC(shown, dc);
    core::OpFile* grabbed = nullptr;
    ASSERT_EQ(GrabWindowRaster(&grabbed), kOk);
    const core::ImageDescriptor& d = *grabbed->descriptor;
    EXPECT_LE(d.bitsPerPixel, 8);
    ASSERT_NE(d.palette, nullptr);
    // Three bytes for each possible index: 768 at 8 bits, 48 at 4 and 6 at 1.
    EXPECT_EQ(core::MemUsableSize(d.palette), 3u << d.bitsPerPixel);
    // Row 0 lies in the filled strip and row 19 outside it, so a picture grabbed upside down would
    // fail.
    for (const int y : {0, 19}) {
      const uint32_t index = StorePixel(grabbed, 3, y);
      const uint8_t* rgb = d.palette + 3 * index;
      // Compared with what the window really shows and not with pure blue, because a monochrome
      // display has already reduced the brush colour.
      EXPECT_EQ(uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2], WindowSurface(shown)->At(3, y))
          << "row " << y;
    }
    (void)core::OpFileClose(grabbed);
  }
}

}  // namespace
}  // namespace krpls::dialogs
