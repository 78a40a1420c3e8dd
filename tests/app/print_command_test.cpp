#include "app/print_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/list.h"
#include "core/taglist.h"
#include "dialogs/print_dialog.h"
#include "dialogs/print_options.h"
#include "engine/conversion_status.h"
#include "engine/host_services.h"
#include "platform/print_dlg.h"
#include "tests/app/paged_tiff.h"
#include "tests/app/vector_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::app {
namespace {

void ThreeCopies(PrintDialogBox* box) {
  box->texts[dialogs::kPrintCopiesEdit] = "3";
  box->Post(kPrintIdOk);
}

// The page range of the next print, one copy.
std::string g_firstPage, g_lastPage;
void PageRange(PrintDialogBox* box) {
  box->checks[dialogs::kPrintRangeAll] = false;
  box->checks[dialogs::kPrintRangePages] = true;
  box->texts[dialogs::kPrintFromEdit] = g_firstPage;
  box->texts[dialogs::kPrintToEdit] = g_lastPage;
  box->texts[dialogs::kPrintCopiesEdit] = "1";
  box->Post(kPrintIdOk);
}

// Options the first time the print dialog shows, then one copy.
int g_printDialogs = 0;
void OptionsThenOneCopy(PrintDialogBox* box) {
  box->texts[dialogs::kPrintCopiesEdit] = "1";
  box->Post(g_printDialogs++ == 0 ? dialogs::kPrintOptionsButton : kPrintIdOk);
}

// The frame printing on a file printer, the default printer of WIN.INI.
class PrintCommandTest : public VectorWindowTest {
 protected:
  void SetUp() override {
    VectorWindowTest::SetUp();
    pages_ = home_ / "pages";
    fs::create_directories(pages_);
    ASSERT_TRUE(WriteProfileString("windows", "device", ("Files,KRPLS,FILE:" + pages_.string()).c_str()));
    old_ = SetPrintDialogResponder(ThreeCopies);
  }
  void TearDown() override {
    SetPrintDialogResponder(old_);
    SetPrinterMode(mode_);
    VectorWindowTest::TearDown();
  }
  // Black pixels of a 1-bit PAM page (0 in its rows); -1 for no page.
  long InkOn(const char* name) {
    const testkit::Bytes bytes = testkit::ReadFileBytes((pages_ / name).string());
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    if (text.rfind("P7\nWIDTH 1275\nHEIGHT 1650\nDEPTH 1\n", 0) != 0 || end == std::string::npos)
      return -1;
    long ink = 0;
    for (size_t i = end + 7; i < bytes.size(); ++i) ink += bytes[i] == 0;
    return ink;
  }
  // The default printer keeps its pages (TakePrintedPages): 1 bit, width x height.
  void UseKeptPrinter(int width, int height) {
    ASSERT_TRUE(WriteProfileString("windows", "device", "Kept,KRPLS,LPT1:"));
    mode_ = GetPrinterMode();
    PrinterMode small;
    small.pageWidth = width;
    small.pageHeight = height;
    small.layout = PixelLayout::kMono1;
    SetPrinterMode(small);
  }
  fs::path pages_;
  PrintDialogResponder old_ = nullptr;
  PrinterMode mode_ = GetPrinterMode();
};

TEST_F(PrintCommandTest, EachCopyIsAPrinterViewAndThePlacementIsNotKept) {
  core::TagList* settings = engine::GetHostServices().settings;
  ASSERT_NE(settings, nullptr);
  ASSERT_EQ(core::SetTag(settings, "PRTLEFT", "1"), kOk);
  ASSERT_EQ(core::SetTag(settings, "PRTTOP", "1"), kOk);
  ASSERT_NE(Open(Sample("picture.pcx")), kNoWindow);
  const int before = PrinterViewsRun();
  SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
  Pump();
  EXPECT_EQ(PrinterViewsRun() - before, 3);
  const char* left = core::GetTag(settings, "PRTLEFT");
  EXPECT_TRUE(!left || !*left);
  const char* top = core::GetTag(settings, "PRTTOP");
  EXPECT_TRUE(!top || !*top);
  EXPECT_STREQ(core::GetTag(settings, "PRTDLGCOPIES"), "3");
  EXPECT_EQ(view::GetViewList()->count, 1);  // only the window is left
  // The picture shown in the window is printed at the printer's size, on one page a copy.
  EXPECT_GT(InkOn("KRPLS-3.pam"), 1000);
  EXPECT_FALSE(fs::exists(pages_ / "KRPLS-4.pam"));
}

// Options lays the open picture out, with its preview, on a printer view of its own; the
// print that follows still prints it. A metafile's preview is grabbed from its window.
TEST_F(PrintCommandTest, OptionsShowsThePictureOnThePageBeforeItPrints) {
  int printed = 0;
  for (const std::string& file : {Sample("picture.pcx"), Corpus("shapes.wmf")}) {
    SCOPED_TRACE(file);
    const HWND window = Open(file);
    ASSERT_NE(window, kNoWindow);
    Pump();
    SetPrintDialogResponder(OptionsThenOneCopy);
    g_printDialogs = 0;
    bool previewShown = false;
    std::string caption;
    testkit::DialogScript script;
    script.Then([&](HWND options) {
      caption = GetWindowText(options);
      HWND page = GetDlgItem(options, dialogs::kPoPortraitPage);
      previewShown = GetDlgItem(page, dialogs::kPoPreviewWindow) != kNoWindow;
      testkit::TypeText(options, dialogs::kPoLeftEdit, "0.5");
      testkit::PressButton(options, IDOK);
    });
    SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
    Pump();
    EXPECT_EQ(caption, "Print Options");
    EXPECT_TRUE(previewShown);
    EXPECT_EQ(g_printDialogs, 2);
    ++printed;
    EXPECT_GT(InkOn(("KRPLS-" + std::to_string(printed) + ".pam").c_str()), 100);
    EXPECT_EQ(view::GetViewList()->count, 1);  // the Options' printer view went
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
  }
  EXPECT_FALSE(fs::exists(pages_ / "KRPLS-3.pam"));
}

TEST_F(PrintCommandTest, AMetafilePrintsItsPageOnThePrinter) {
  ASSERT_NE(Open(Corpus("shapes.wmf")), kNoWindow);
  SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
  Pump();
  EXPECT_GT(InkOn("KRPLS-1.pam"), 100);
  // One page for each of the three copies, no empty one after them.
  EXPECT_GT(InkOn("KRPLS-3.pam"), 100);
  EXPECT_FALSE(fs::exists(pages_ / "KRPLS-4.pam"));
}

// Pages of a paged document: white, grey and black, told apart on a small 1-bit
// printer by their ink.
TEST_F(PrintCommandTest, APageRangePrintsItsPagesAndKeepsTheShownPage) {
  SetPrintDialogResponder(PageRange);
  UseKeptPrinter(96, 64);
  const std::string path = WritePagedTiff(home_ / "pages.tif", {{96, 64, 4, 255, 255, 255},
                                                                 {96, 64, 4, 128, 128, 128},
                                                                 {96, 64, 4, 0, 0, 0}});
  const HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  view::View* shown = ViewOf(window);
  ASSERT_EQ(core::ListCount(shown->document->srcHeader->pageIndex), 3u);
  (void)TakePrintedPages();
  enum Ink { kNone, kHalf, kFull };
  struct Case {
    const char* first;
    const char* last;
    std::vector<Ink> pages;
  } cases[] = {
      {"2", "3", {kHalf, kFull}},
      {"0", "", {kNone, kHalf, kFull}},
      {"", "", {kNone, kHalf, kFull}},
      {"3", "1", {kFull}},
      {"5", "6", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + ".." + c.last);
    g_firstPage = c.first;
    g_lastPage = c.last;
    SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
    Pump();
    const std::vector<PrintedPage> printed = TakePrintedPages();
    ASSERT_EQ(printed.size(), c.pages.size());
    for (size_t i = 0; i < printed.size(); ++i) {
      const Surface& page = printed[i].page;
      long ink = 0;
      for (uint32_t p : page.pixels) ink += (p & 0xFFFFFF) == 0;
      const double share = double(ink) / double(page.pixels.size());
      const double low = c.pages[i] == kNone ? 0 : c.pages[i] == kHalf ? 0.25 : 0.9;
      const double high = c.pages[i] == kNone ? 0.01 : c.pages[i] == kHalf ? 0.75 : 1;
      EXPECT_GE(share, low) << "page " << i + 1;
      EXPECT_LE(share, high) << "page " << i + 1;
    }
    // The window still shows the first page.
    EXPECT_EQ(shown->document->srcHeader->status->currentPage, 0);
  }
  EXPECT_EQ(view::GetViewList()->count, 1);
}

// A PCL document of two pages: both printed, and the document closes cleanly after the
// print's options are gone.
TEST_F(PrintCommandTest, APclDocumentPrintsEveryPageAndClosesAfterwards) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  UseKeptPrinter(200, 260);
  const fs::path path = home_ / "text_pages.pcl";
  fs::copy_file(fs::path(KRPLS_TEST_DATA) / "corpus" / "reader_fuzz_PCL" / "text_pages.pcl", path);
  const HWND window = Open(path.string());
  ASSERT_NE(window, kNoWindow);
  Pump();
  (void)TakePrintedPages();
  SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
  Pump();
  const std::vector<PrintedPage> pages = TakePrintedPages();
  ASSERT_EQ(pages.size(), 2u);
  for (const PrintedPage& page : pages) {
    long ink = 0;
    for (uint32_t p : page.page.pixels) ink += (p & 0xFFFFFF) == 0;
    EXPECT_GT(ink, 100);
  }
  // The reader's close reads the source's options.
  SendMessage(window, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_EQ(view::GetViewList()->count, 0);
}

// Plotter, CGM and PCL pages show in a window as the rasterizer draws them, and print.
// (Text on the headless screen is the platform's block font, heavier than the stroke
// font the rasterizer draws: a page of text is only looked for in the window.)
TEST_F(PrintCommandTest, PlotterMetafileAndPclPagesShowInAWindowAndPrint) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  UseKeptPrinter(1275, 1650);
  struct Case {
    const char* reader;
    const char* name;
    const char* copyName;  // the reader is found by the extension
    bool text = false;
  } const cases[] = {
      {"PGL", "seed_commands.pgl", nullptr},    {"PGL", "seed_arcs.hp", "arcs.pgl"},
      {"PGL", "seed_fwedges.plt", "wedges.pgl"}, {"PGL", "seed_symbols.hp", "symbols.pgl"},
      {"CGM", "plot_axes_text.cgm", nullptr},   {"CGM", "graph_polyline.cgm", nullptr},
      {"CGM", "freelance.cgm", nullptr},        {"PCL", "area_fill.pcl", nullptr},
      {"PCL", "text_pages.pcl", nullptr, true}, {"PCL", "soft_font_download.pcl", nullptr},
      {"PCL", "overlay_download_leak_1.pcl", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Corpus(c.name, c.reader, c.copyName);
    testkit::Image expected;
    {
      testkit::FilterTestEnv env;
      ASSERT_TRUE(testkit::RenderWithEngine(env, path, c.reader, &expected));
    }
    const HWND window = Open(path);
    ASSERT_NE(window, kNoWindow);
    Pump();
    const testkit::Image shown = Shown(window);
    if (c.text) {
      EXPECT_TRUE(std::any_of(shown.pixels.begin(), shown.pixels.end(), [](uint32_t p) { return p == 0; }));
    } else {
      EXPECT_TRUE(testkit::SimilarInk(expected, shown));
    }
    (void)TakePrintedPages();
    SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
    Pump();
    const std::vector<PrintedPage> pages = TakePrintedPages();
    ASSERT_FALSE(pages.empty());
    long ink = 0;
    for (uint32_t p : pages[0].page.pixels) ink += (p & 0xFFFFFF) == 0;
    EXPECT_GT(ink, 0);
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(view::GetViewList()->count, 0);
  }
}

TEST(PrintCommandLine, PrnPrintsEveryFileOnTheDefaultPrinterWithoutADisplay) {
  testkit::TempDir dir{"krpls_prn_"};
  const fs::path pages = dir.path() / "pages";
  fs::create_directories(pages);
  fs::create_directories(dir.path() / "home");
  for (const char* name : {"A.PCX", "B.PCX"})
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / ".." / "samples" / "krelbo8.pcx", dir.path() / name);
  {
    std::ofstream ini(dir.path() / "home" / "win.ini");
    ini << "[windows]\ndevice=Files,KRPLS,FILE:" << pages.string() << "\n";
  }
  testkit::TempDir home{"krpls_prnhome_"};
  fs::copy_file(dir.path() / "home" / "win.ini", home.path() / "win.ini");
  EXPECT_EQ(testkit::RunProgram(home, {(dir.path() / "*.PCX").string(), "PRN", "UNLOAD"}), 0);
  // One page each, the second numbered on.
  EXPECT_TRUE(fs::exists(pages / "KRPLS-1.pam"));
  EXPECT_TRUE(fs::exists(pages / "KRPLS-2.pam"));
  EXPECT_FALSE(fs::exists(pages / "KRPLS-3.pam"));
  // A file that is not there ends with a failure status.
  EXPECT_NE(testkit::RunProgram(home, {(dir.path() / "*.TGA").string(), "PRN", "UNLOAD"}), 0);
}

}  // namespace
}  // namespace krpls::app
