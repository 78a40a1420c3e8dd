/*
 * Compares the pixels an image window shows with those of an independent decoder: one PCX sample
 * goes through pcxtoppm and through the program, and both results must agree in size and in each
 * pixel.
 */
#include <gtest/gtest.h>

#include "tests/app/image_window_fixture.h"

namespace krpls::app {
namespace {

TEST_F(ImageWindowTest, TheWindowShowsThePictureAsNetpbmDecodesIt) {
  KRPLS_REQUIRE_TOOL("pcxtoppm");
  const std::string path = Sample("picture.pcx");
  const std::string expectedPath = (home_ / "expected.ppm").string();
  ASSERT_TRUE(testkit::RunShell("pcxtoppm " + path + " > " + expectedPath));
  testkit::Image expected;
  ASSERT_TRUE(testkit::ReadPnm(expectedPath, &expected));
  HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  RECT client{};
  GetClientRect(window, &client);
  // Equal sizes mean that the picture is shown whole and unscaled, so client pixel (x, y) is
  // picture pixel (x, y) in the loops below.
  EXPECT_EQ(client.right, expected.width);
  EXPECT_EQ(client.bottom, expected.height);
  testkit::Image shown = testkit::MakeImage(expected.width, expected.height, 24);
  HDC dc = GetDC(window);
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      // COLORREF holds red in its low byte.
      shown.Set(x, y, ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
    }
  }
  ReleaseDC(window, dc);
  EXPECT_TRUE(testkit::SamePixels(expected, shown));
}

}  // namespace
}  // namespace krpls::app
