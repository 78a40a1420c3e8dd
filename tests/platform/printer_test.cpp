#include "platform/printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/win.h"
#include "tests/kit/filter_kit.h"

namespace krpls::platform {
namespace {

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    home_ = std::make_unique<testkit::ScopedEnvVar>("KRPLS_HOME", dir_.Path("home").c_str());
    ASSERT_TRUE(OpenWindowLayer());
  }
  void TearDown() override { CloseWindowLayer(); }
  // Draws a black square on two pages of a document.
  static void PrintTwoPages(HDC dc) {
    ASSERT_EQ(Escape(dc, STARTDOC, 3, "doc", nullptr), 1);
    for (int page = 0; page < 2; ++page) {
      RECT r{10 * page, 0, 10 * page + 10, 10};
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      ASSERT_EQ(Escape(dc, NEWFRAME, 0, nullptr, nullptr), 1);
    }
  }
  // A DC of a 1-bit printer of width x height dots.
  static HDC MonoPrinter(int width, int height) {
    PrinterMode mode;
    mode.pageWidth = width;
    mode.pageHeight = height;
    mode.layout = PixelLayout::kMono1;
    SetPrinterMode(mode);
    return CreateDC("PRINTER", "", "", nullptr);
  }
  testkit::TempDir dir_{"krpls_printer_"};
  std::unique_ptr<testkit::ScopedEnvVar> home_;
};

TEST_F(PrinterTest, AFilePrinterWritesEachPageAsAOneBitPam) {
  HDC dc = CreateDC("PRINTER", "Files", "FILE:" + dir_.path().string(), nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);
  EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 2);
  EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB, 0);
  PrintTwoPages(dc);
  EXPECT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), 1);
  const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
  DeleteDC(dc);
  for (int page = 1; page <= 2; ++page) {
    const testkit::Bytes bytes = testkit::ReadFileBytes(dir_.Path("doc-" + std::to_string(page) + ".pam"));
    const std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                             "\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n";
    ASSERT_EQ(bytes.size(), head.size() + size_t(width) * height) << page;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(head.size())), head);
    // Page 1's square at x 0..9, page 2's at 10..19; 0 is black.
    const size_t row0 = head.size();
    EXPECT_EQ(bytes[row0 + 10 * (page - 1)], 0);
    EXPECT_EQ(bytes[row0 + 10 * (page - 1) + 10], 1);
  }
  EXPECT_TRUE(TakePrintedPages().empty());  // they went to the files
}

TEST_F(PrinterTest, ACupsDestinationGetsItsPagesThroughLpWithoutAShell) {
  EXPECT_EQ(LpArguments("office", "", {"/t/a"}),
            (std::vector<std::string>{"lp", "-d", "office", "-t", "KRPLS", "--", "/t/a"}));
  // A stand-in lp on PATH records its arguments and the first page's first line.
  const std::string log = dir_.Path("lp.log");
  const std::string script = dir_.WriteFile(
      "lp", testkit::Bytes{});
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << log << "\nhead -n 1 \"$6\" >> " << log << "\n";
  }
  chmod(script.c_str(), 0755);
  testkit::ScopedEnvVar path("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str());
  testkit::ScopedEnvVar tmp("TMPDIR", dir_.path().c_str());
  HDC dc = CreateDC("CUPS", "office; rm -rf x", "", nullptr);
  PrintTwoPages(dc);
  EXPECT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), 1);
  DeleteDC(dc);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "-d");
  EXPECT_EQ(lines[1], "office; rm -rf x");  // one argument, never a command
  EXPECT_EQ(lines[3], "doc");
  EXPECT_EQ(lines[7], "P7");
  // The page files are gone after the hand-over.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("krpls-print-", 0), std::string::npos);
  // A failing lp fails the job's end.
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nexit 1\n";
  }
  dc = CreateDC("CUPS", "office", "", nullptr);
  PrintTwoPages(dc);
  EXPECT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), -1);
  DeleteDC(dc);
}

TEST_F(PrinterTest, TheDefaultPrinterComesFromWinIni) {
  PrinterName name;
  EXPECT_FALSE(GetDefaultPrinter(&name));
  ASSERT_TRUE(WriteProfileString("windows", "device", "Office,CUPS,FILE:/tmp/out"));
  ASSERT_TRUE(GetDefaultPrinter(&name));
  EXPECT_EQ(name.device, "Office");
  EXPECT_EQ(name.driver, "CUPS");
  EXPECT_EQ(name.port, "FILE:/tmp/out");
}


// A 1-bit printer shows a brush's colour by its grey level, dotted, and prints lines
// in black unless they are white, so no colour turns into solid black or vanishes.
TEST_F(PrinterTest, AOneBitPrinterDithersBrushesAndPrintsLinesBlack) {
  HDC dc = MonoPrinter(64, 64);
  ASSERT_NE(dc, HDC{});
  struct Case {
    COLORREF colour;
    int minInk, maxInk;  // black pixels of a 32 x 32 fill, of 1024
  };
  const Case cases[] = {
      {RGB(0, 0, 0), 1024, 1024},      {RGB(255, 255, 255), 0, 0},
      {RGB(128, 128, 128), 480, 540},  {RGB(255, 0, 0), 650, 750},
      {RGB(255, 255, 160), 16, 80},    {0x02000000 | RGB(128, 128, 128), 480, 540},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Escape(dc, STARTDOC, 3, "doc", nullptr), 1);
    HBRUSH brush = CreateSolidBrush(c.colour);
    RECT r{0, 0, 32, 32};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveTo(dc, 40, 40);
    LineTo(dc, 60, 40);
    SelectObject(dc, old);
    DeleteObject(pen);
    ASSERT_EQ(Escape(dc, NEWFRAME, 0, nullptr, nullptr), 1);
    ASSERT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), 1);
    std::vector<PrintedPage> pages = TakePrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    const Surface& page = pages[0].page;
    int ink = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) ink += page.At(x, y) == 0;
    EXPECT_GE(ink, c.minInk) << std::hex << c.colour;
    EXPECT_LE(ink, c.maxInk) << std::hex << c.colour;
    EXPECT_EQ(page.At(50, 40), 0u) << "a yellow line prints black";
  }
  DeleteDC(dc);
}

// A picture on a 1-bit printer is halftoned as the printer's brushes are; black and
// white stay as they are.
TEST_F(PrinterTest, AOneBitPrinterHalftonesPicturesAsItsBrushes) {
  HDC dc = MonoPrinter(64, 32);
  ASSERT_NE(dc, HDC{});
  // 16 x 8 pixels: grey on the left, black and white columns on the right.
  std::vector<uint8_t> bits(16 * 3 * 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t v = x < 8 ? 128 : (x % 2 ? 255 : 0);
      std::fill_n(bits.begin() + (y * 16 + x) * 3, 3, v);
    }
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = 16;
  info.bmiHeader.biHeight = 8;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  ASSERT_EQ(Escape(dc, STARTDOC, 3, "doc", nullptr), 1);
  ASSERT_EQ(StretchDIBits(dc, 0, 0, 32, 16, 0, 0, 16, 8, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY), 8);
  // The same picture through a colour table, below it.
  BITMAPINFO indexed = info;
  indexed.bmiHeader.biBitCount = 8;
  indexed.bmiColors[1] = {128, 128, 128, 0};
  indexed.bmiColors[2] = {255, 255, 255, 0};
  std::vector<uint8_t> indices(16 * 8);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = bits[3 * i] == 128 ? 1 : bits[3 * i] ? 2 : 0;
  ASSERT_EQ(StretchDIBits(dc, 0, 16, 32, 16, 0, 0, 16, 8, indices.data(), &indexed, DIB_RGB_COLORS, SRCCOPY), 8);
  HBRUSH brush = CreateSolidBrush(RGB(128, 128, 128));
  RECT r{32, 0, 48, 16};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ASSERT_EQ(Escape(dc, NEWFRAME, 0, nullptr, nullptr), 1);
  ASSERT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), 1);
  DeleteDC(dc);
  std::vector<PrintedPage> pages = TakePrintedPages();
  ASSERT_EQ(pages.size(), 1u);
  const Surface& page = pages[0].page;
  int ink = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ink += page.At(x, y) == 0;
      // The dither runs on the page's own grid: the brush 32 columns on repeats it.
      EXPECT_EQ(page.At(x, y), page.At(x + 32, y)) << x << "," << y;
    }
    for (int x = 0; x < 32; ++x) EXPECT_EQ(page.At(x, y + 16), page.At(x, y)) << x << "," << y;
    for (int x = 16; x < 32; ++x) EXPECT_EQ(page.At(x, y), (x / 2) % 2 ? 0xFFFFFFu : 0u) << x << "," << y;
  }
  EXPECT_EQ(ink, 128);
}

// The paper is larger than what a printer prints on: its printing offset on every side.
TEST_F(PrinterTest, APrinterTellsItsPaperAndPrintingOffset) {
  PrinterMode mode;
  mode.pageWidth = 100;
  mode.pageHeight = 140;
  mode.offsetX = 7;
  mode.offsetY = 9;
  SetPrinterMode(mode);
  HDC dc = CreateDC("PRINTER", "", "", nullptr);
  POINT offset{}, paper{};
  EXPECT_EQ(Escape(dc, GETPRINTINGOFFSET, 0, nullptr, &offset), 1);
  EXPECT_EQ(Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &paper), 1);
  EXPECT_EQ(offset.x, 7);
  EXPECT_EQ(offset.y, 9);
  EXPECT_EQ(paper.x, 114);
  EXPECT_EQ(paper.y, 158);
  const int16_t asked = GETPRINTINGOFFSET;
  EXPECT_EQ(Escape(dc, QUERYESCSUPPORT, 2, &asked, nullptr), 1);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 100);
  DeleteDC(dc);
  // The screen prints nothing.
  HDC screen = GetDC(HWND{});
  EXPECT_EQ(Escape(screen, GETPRINTINGOFFSET, 0, nullptr, &offset), 0);
  ReleaseDC(HWND{}, screen);
}

}  // namespace
}  // namespace krpls::platform
