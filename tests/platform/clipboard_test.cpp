// The window layer's clipboard: who may set data, delayed rendering through the owner,
// the previous owner told when another takes it, and every handle freed when emptied.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/clipboard_targets.h"
#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::platform {
namespace {

// Both fixture windows write to this one log, so a count shows that some owner was told, not which
// of the two.
struct OwnerLog {
  std::vector<unsigned> renders;
  int destroyed = 0;
};
// A window procedure gets no pointer to the fixture, so it reaches the log through this static.
// The log outlives a test, which is why SetUp assigns a fresh one.
OwnerLog& Log() {
  static OwnerLog log;
  return log;
}

// Renders what it is asked for as one byte holding the format's number.
LRESULT OwnerProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RENDERFORMAT) {
    Log().renders.push_back(unsigned(wParam));
    // The number is cut to its low byte: CF_DIB, which is 8, arrives as the single byte 0x08,
    // while a number above 255 would lose its upper bits.
    const uint8_t byte = uint8_t(wParam);
    (void)SetClipboardData(unsigned(wParam), static_cast<uint32_t>(GlobalFromBytes(&byte, 1)));
    return 0;
  }
  if (message == WM_DESTROYCLIPBOARD) {
    ++Log().destroyed;
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class ClipboardLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    WNDCLASS wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "ClipOwner";
    RegisterClass(wc);
    first_ = CreateWindow("ClipOwner", "a", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, kNoWindow, HMENU{},
                          HINSTANCE{}, nullptr);
    second_ = CreateWindow("ClipOwner", "b", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, kNoWindow, HMENU{},
                           HINSTANCE{}, nullptr);
    // The log is cleared and the blocks are counted last, so that nothing done by opening the
    // layer or creating the windows weighs on a test's figures.
    Log() = OwnerLog{};
    blocksBefore_ = GlobalBlocksInUse();
  }
  void TearDown() override {
    CloseWindowLayer();
    UnregisterClass("ClipOwner", HINSTANCE{});
  }
  HWND first_{}, second_{};
  size_t blocksBefore_ = 0;
};

TEST_F(ClipboardLayer, DelayedFormatsAreRenderedByTheOwnerOnceWhenRead) {
  ASSERT_TRUE(OpenClipboard(first_));
  ASSERT_TRUE(EmptyClipboard());
  // A handle of 0 promises the format without its data. Success also returns 0 here, so the result
  // proves little; the enumeration below shows that the promise was taken.
  EXPECT_EQ(SetClipboardData(CF_DIB, 0), 0u);
  const unsigned native = RegisterClipboardFormat("Native");
  // Format names are matched without case, so the second registration returns the first one's
  // number.
  EXPECT_EQ(native, RegisterClipboardFormat("NATIVE"));
  (void)SetClipboardData(native, 0);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_TRUE(Log().renders.empty());
  // Enumeration starts with 0, goes on from the format last returned and ends with 0. It follows
  // the order in which the formats were set.
  EXPECT_EQ(EnumClipboardFormats(0), unsigned(CF_DIB));
  EXPECT_EQ(EnumClipboardFormats(CF_DIB), native);
  EXPECT_EQ(EnumClipboardFormats(native), 0u);

  // The first read makes the owner render the format and the second finds the stored bytes, so the
  // log holds one entry for two reads.
  EXPECT_EQ(ClipboardFormatBytes(CF_DIB), std::vector<uint8_t>{uint8_t(CF_DIB)});
  EXPECT_EQ(ClipboardFormatBytes(CF_DIB), std::vector<uint8_t>{uint8_t(CF_DIB)});
  EXPECT_EQ(Log().renders, std::vector<unsigned>{CF_DIB});
  EXPECT_FALSE(IsClipboardFormatDelayed(CF_DIB));
  EXPECT_TRUE(IsClipboardFormatDelayed(native));
  EXPECT_TRUE(ClipboardFormatBytes(CF_TIFF).empty());
}

TEST_F(ClipboardLayer, OnlyTheOwnerSetsDataAndTheLastOwnerIsTold) {
  // Not open: refused, and the handle given is freed.
  HGLOBAL block = GlobalFromBytes("x", 1);
  EXPECT_EQ(SetClipboardData(CF_TEXT, static_cast<uint32_t>(block)), 0u);
  // A size of 0 is how the test sees that the block is gone.
  EXPECT_EQ(GlobalSize(block), 0u);
  ASSERT_TRUE(OpenClipboard(first_));
  EXPECT_FALSE(OpenClipboard(second_));
  // Open but not emptied: the opener is not the owner yet.
  EXPECT_EQ(SetClipboardData(CF_TEXT, static_cast<uint32_t>(GlobalFromBytes("x", 1))), 0u);
  ASSERT_TRUE(EmptyClipboard());
  // The block holds three bytes, the last a terminating null. Reading the text back below gives
  // two.
  EXPECT_NE(SetClipboardData(CF_TEXT, static_cast<uint32_t>(GlobalFromBytes("hi", 3))), 0u);
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 1, nullptr);
  EXPECT_NE(SetClipboardData(CF_BITMAP, static_cast<uint32_t>(bitmap)), 0u);
  // The picture block contains the handle of a second block, so emptying has to free both. Freeing
  // the outer one alone would leave the final count one too high.
  METAFILEPICT pict{MM_ANISOTROPIC, 100, 100,
                    GlobalFromBytes("\1\0\x09\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0", 18)};
  EXPECT_NE(
      SetClipboardData(CF_METAFILEPICT, static_cast<uint32_t>(GlobalFromBytes(&pict, sizeof pict))),
      0u);
  CloseClipboard();
  EXPECT_EQ(GetClipboardOwner(), first_);
  EXPECT_EQ(ClipboardFormatBytes(CF_TEXT), (std::vector<uint8_t>{'h', 'i'}));

  ASSERT_TRUE(OpenClipboard(second_));
  ASSERT_TRUE(EmptyClipboard());
  CloseClipboard();
  // EmptyClipboard ran twice but the count is 1: the first time there was no earlier owner to
  // tell.
  EXPECT_EQ(Log().destroyed, 1);
  EXPECT_EQ(GetClipboardOwner(), second_);
  EXPECT_EQ(CountClipboardFormats(), 0);
  // The text, the metafile picture and its metafile are gone, and so is the bitmap.
  EXPECT_EQ(GlobalBlocksInUse(), blocksBefore_);
  EXPECT_FALSE(DeleteObject(bitmap));
}

TEST_F(ClipboardLayer, AnotherProgramsFormatsAreFetchedThroughThePeer) {
  static int fetched = 0;
  static const ClipboardPeer peer{
      nullptr, [](unsigned format) {
        ++fetched;
        return format == CF_TEXT ? std::vector<uint8_t>{'o', 'k'} : std::vector<uint8_t>{};
      }};
  SetClipboardPeer(&peer);
  ASSERT_TRUE(OpenClipboard(first_));
  ASSERT_TRUE(EmptyClipboard());
  (void)SetClipboardData(CF_DIB, 0);
  CloseClipboard();
  // Plays another program taking the clipboard: the old owner is told, no window owns the
  // clipboard, and the promise for CF_DIB lapses.
  TakeForeignClipboard({CF_TEXT, CF_DIB});
  EXPECT_EQ(Log().destroyed, 1);
  EXPECT_EQ(GetClipboardOwner(), kNoWindow);
  EXPECT_EQ(ClipboardFormatBytes(CF_TEXT), (std::vector<uint8_t>{'o', 'k'}));
  EXPECT_EQ(ClipboardFormatBytes(CF_TEXT), (std::vector<uint8_t>{'o', 'k'}));
  EXPECT_EQ(fetched, 1);
  // The peer has nothing for CF_DIB, and the former owner is not asked although it had promised
  // that same format.
  EXPECT_TRUE(ClipboardFormatBytes(CF_DIB).empty());
  EXPECT_TRUE(Log().renders.empty());
  SetClipboardPeer(nullptr);
}

TEST_F(ClipboardLayer, TargetsNameTheFormatsAsOtherProgramsDo) {
  ASSERT_TRUE(OpenClipboard(first_));
  ASSERT_TRUE(EmptyClipboard());
  for (unsigned f : {unsigned(CF_METAFILEPICT), unsigned(CF_BITMAP), unsigned(CF_PALETTE),
                     unsigned(CF_DIB), unsigned(CF_TEXT)})
    (void)SetClipboardData(f, 0);
  CloseClipboard();
  const std::vector<std::string> names = ClipboardTargetNames();
  const std::vector<std::string> expected = {
      "image/x-wmf", "image/bmp", "UTF8_STRING", "text/plain;charset=utf-8",
      "text/plain",  "STRING",    "TEXT"};
  // Five formats give seven names: one for the metafile picture, one shared by the bitmap and the
  // DIB, none for the palette and five for the text.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(FormatOfTarget("image/bmp"), unsigned(CF_DIB));
  EXPECT_EQ(FormatOfTarget("image/png"), 0u);
  // The choice goes by the function's own ranking, not by the order offered, where "STRING" comes
  // first.
  EXPECT_EQ(PreferredTarget(CF_TEXT, {"STRING", "UTF8_STRING", "TEXT"}), "UTF8_STRING");
  // A BMP file's header comes off; anything that is no BMP gives nothing.
  EXPECT_EQ(
      FormatBytesOfTarget("image/bmp", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}),
      (std::vector<uint8_t>{40, 0, 0, 0}));
  EXPECT_TRUE(FormatBytesOfTarget("image/bmp", {'G', 'I', 'F'}).empty());
}

}  // namespace
}  // namespace krpls::platform
