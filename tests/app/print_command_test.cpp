#include "app/print_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/list.h"
#include "core/taglist.h"
#include "dialogs/print_dialog.h"
#include "dialogs/print_options.h"
#include "engine/conversion_status.h"
#include "engine/host_services.h"
#include "engine/request_queue.h"
#include "engine/stage_list.h"
#include "platform/print_dlg.h"
#include "tests/app/paged_tiff.h"
#include "tests/app/vector_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"
#include "view/app_utils.h"

namespace krpls::app {
namespace {

void ThreeCopies(HWND dialog) {
  SetDlgItemText(dialog, dialogs::kPrintCopiesEdit, "3");
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
}

// The page range of the next print, one copy, and keys its Options would set (an empty
// value removes the key).
std::string g_firstPage, g_lastPage;
std::vector<std::pair<const char*, const char*>> g_printKeys;
std::string g_copies = "1";
bool g_collate = true;
void PageRange(HWND dialog) {
  // While the dialog runs the settings read and write the print's options.
  for (const auto& [key, value] : g_printKeys)
    EXPECT_EQ(core::SetTag(engine::GetHostServices().settings, key, value), kOk);
  CheckRadioButton(dialog, dialogs::kPrintRangeAll, dialogs::kPrintRangePages,
                   dialogs::kPrintRangePages);
  SetDlgItemText(dialog, dialogs::kPrintFromEdit, g_firstPage.c_str());
  SetDlgItemText(dialog, dialogs::kPrintToEdit, g_lastPage.c_str());
  SetDlgItemText(dialog, dialogs::kPrintCopiesEdit, g_copies.c_str());
  CheckDlgButton(dialog, dialogs::kPrintCollate, g_collate ? 1 : 0);
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
}

// All pages, one copy; the range the dialog showed.
std::string g_shownRange;
void AllPages(HWND dialog) {
  g_shownRange = GetDlgItemText(dialog, dialogs::kPrintFromEdit, 8) + "-" +
                 GetDlgItemText(dialog, dialogs::kPrintToEdit, 8);
  CheckRadioButton(dialog, dialogs::kPrintRangeAll, dialogs::kPrintRangePages,
                   dialogs::kPrintRangeAll);
  SetDlgItemText(dialog, dialogs::kPrintCopiesEdit, "1");
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
}

// Options the first time the print dialog shows, then one copy.
int g_printDialogs = 0;
void OptionsThenOneCopy(HWND dialog) {
  if (g_printDialogs == 0) {
    for (const auto& [key, value] : g_printKeys)
      EXPECT_EQ(core::SetTag(engine::GetHostServices().settings, key, value), kOk);
  }
  SetDlgItemText(dialog, dialogs::kPrintCopiesEdit, "1");
  PostMessage(dialog, WM_COMMAND, g_printDialogs++ == 0 ? dialogs::kPrintOptionsButton : IDOK, 0);
}

// The bounding box of a page's black pixels; all 0 for a blank page.
RECT InkBox(const Surface& page) {
  RECT box{page.width, page.height, 0, 0};
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      if ((page.At(x, y) & 0xFFFFFF) != 0) continue;
      box = {std::min<int32_t>(box.left, x), std::min<int32_t>(box.top, y),
             std::max<int32_t>(box.right, x + 1), std::max<int32_t>(box.bottom, y + 1)};
    }
  }
  return box.right == 0 ? RECT{} : box;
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
  void UseKeptPrinter(int width, int height, int dotsPerInch = 150, POINT offset = {},
                      bool stretchesDibs = true, PixelLayout layout = PixelLayout::kMono1) {
    ASSERT_TRUE(WriteProfileString("windows", "device", "Kept,KRPLS,LPT1:"));
    PrinterMode small;
    small.pageWidth = width;
    small.pageHeight = height;
    small.dotsPerInch = dotsPerInch;
    small.offsetX = offset.x;
    small.offsetY = offset.y;
    small.stretchesDibs = stretchesDibs;
    small.layout = layout;
    SetPrinterMode(small);
  }
  // Prints the active document with the print command; the pages it printed.
  std::vector<PrintedPage> Print() {
    (void)TakePrintedPages();
    SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
    Pump();
    return TakePrintedPages();
  }
  void TearDown() override {
    g_printKeys.clear();
    g_copies = "1";
    g_collate = true;
    SetPrintDialogResponder(old_);
    SetPrinterMode(mode_);
    VectorWindowTest::TearDown();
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

// Pages 2 to 3 of three, two copies, on the file printer: four PAM pages, each the page
// printed alone, in the order collation asks for. All pages prints the three.
TEST_F(PrintCommandTest, CopiesOfAPageRangeComeInTheOrderCollationAsks) {
  SetPrintDialogResponder(PageRange);
  const std::string path = WritePagedTiff(
      home_ / "pages.tif",
      {{96, 64, 4, 255, 255, 255}, {96, 64, 4, 128, 128, 128}, {96, 64, 4, 0, 0, 0}});
  ASSERT_NE(Open(path), kNoWindow);
  Pump();
  int printed = 0;
  // The pages printed since the last call, as the files' bytes.
  const auto take = [&] {
    std::vector<std::string> pages;
    for (;;) {
      const fs::path file = pages_ / ("KRPLS-" + std::to_string(printed + 1) + ".pam");
      if (!fs::exists(file)) return pages;
      const testkit::Bytes bytes = testkit::ReadFileBytes(file.string());
      pages.emplace_back(bytes.begin(), bytes.end());
      ++printed;
    }
  };
  std::string alone[4];
  for (const char* page : {"1", "2", "3"}) {
    g_firstPage = g_lastPage = page;
    SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
    Pump();
    const std::vector<std::string> pages = take();
    ASSERT_EQ(pages.size(), 1u) << page;
    alone[std::stoi(page)] = pages[0];
  }
  EXPECT_GT(InkOn("KRPLS-2.pam"), 0);
  EXPECT_GT(InkOn("KRPLS-3.pam"), InkOn("KRPLS-2.pam"));
  ASSERT_NE(alone[2], alone[3]);
  g_firstPage = "2";
  g_lastPage = "3";
  g_copies = "2";
  struct Case {
    bool collate;
    std::vector<int> pages;
  } cases[] = {{true, {2, 3, 2, 3}}, {false, {2, 2, 3, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collate ? "collated" : "not collated");
    g_collate = c.collate;
    SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
    Pump();
    const std::vector<std::string> pages = take();
    ASSERT_EQ(pages.size(), c.pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
      EXPECT_TRUE(pages[i] == alone[c.pages[i]]) << "page " << i + 1;
    EXPECT_STREQ(core::GetTag(engine::GetHostServices().settings, "PRTDLGCOLLATE"),
                 c.collate ? "ON" : "OFF");
  }
  // The range stays for the next dialog, which starts with it; All prints every page.
  EXPECT_STREQ(core::GetTag(engine::GetHostServices().settings, "SPAGE"), "2");
  g_copies = "1";
  SetPrintDialogResponder(AllPages);
  SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
  Pump();
  EXPECT_EQ(g_shownRange, "2-3");
  const std::vector<std::string> all = take();
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i] == alone[i + 1]) << "page " << i + 1;
}

// Print to File asks for a folder and writes the pages there, not on the printer; a
// folder that is not there keeps the question open.
std::string g_folder;
void ToFile(HWND dialog) {
  if (GetDlgItem(dialog, dialogs::kPrintCopiesEdit) != kNoWindow) {
    CheckDlgButton(dialog, dialogs::kPrintToFile, 1);
    PostMessage(dialog, WM_COMMAND, IDOK, 0);
    return;
  }
  SetDlgItemText(dialog, kPrintToFileFolder, (g_folder + "/missing").c_str());
  SendMessage(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(IsWindow(dialog));
  SetDlgItemText(dialog, kPrintToFileFolder, g_folder.c_str());
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(PrintCommandTest, PrintToFileWritesThePagesIntoTheFolderAsked) {
  g_folder = (home_ / "to_file").string();
  fs::create_directories(g_folder);
  ASSERT_NE(Open(Sample("picture.pcx")), kNoWindow);
  Pump();
  SetPrintDialogResponder(ToFile);
  const int beeps = RecordedMessageBeeps();
  SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
  Pump();
  EXPECT_EQ(RecordedMessageBeeps(), beeps + 1);
  EXPECT_TRUE(fs::exists(fs::path(g_folder) / "KRPLS-1.pam"));
  EXPECT_FALSE(fs::exists(pages_ / "KRPLS-1.pam"));
  EXPECT_STREQ(core::GetTag(engine::GetHostServices().settings, "PRTDLGTOFILE"), "ON");
}

// Without a printer the Print and Print Setup commands show the box that says how to
// name one, and print nothing.
TEST_F(PrintCommandTest, WithoutAPrinterPrintSaysHowToSetOneUp) {
  ASSERT_TRUE(WriteProfileString("windows", "device", nullptr));
  ASSERT_NE(Open(Sample("picture.pcx")), kNoWindow);
  Pump();
  SetMessageBoxLog(nullptr);
  ResetRecordedMessageBoxes();
  const int before = PrinterViewsRun();
  SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
  Pump();
  SendMessage(frame_, WM_COMMAND, kCmdPrintSetup, 0);
  Pump();
  EXPECT_EQ(PrinterViewsRun(), before);
  const std::vector<MessageBoxCall> boxes = RecordedMessageBoxes();
  SetMessageBoxLog(stderr);
  ASSERT_EQ(boxes.size(), 2u);
  for (const MessageBoxCall& box : boxes)
    EXPECT_NE(box.text.find("device=NAME,DRIVER,PORT"), std::string::npos) << box.text;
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
  const std::vector<PrintedPage> pages = Print();
  ASSERT_EQ(pages.size(), 2u);
  for (const PrintedPage& page : pages) {
    long ink = 0;
    for (uint32_t p : page.page.pixels) ink += (p & 0xFFFFFF) == 0;
    EXPECT_GT(ink, 100);
  }
  // The window draws its page again after the print, with the document's colours.
  InvalidateRect(window, nullptr, true);
  Pump();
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

// The print position is measured from the corner of the printable area the Print
// Options dialog shows: its margin inside the paper's corner, and the paper's corner is
// the printer's printing offset outside the device's. Without a size the picture fills
// the printable area as far as its proportion lets it.
TEST_F(PrintCommandTest, ThePositionStartsAtTheDialogsMarginInsideThePaper) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  const std::string picture = WriteMonoBmp(home_ / "black.bmp", 96, 64, [](int, int) { return true; });
  ASSERT_NE(Open(picture), kNoWindow);
  Pump();
  struct Case {
    POINT offset;
    const char* left;
    const char* top;
    const char* margins;
    const char* inches;  // "~~~W" and "~~~H"
    RECT ink;  // 100 dots per inch; 1 x 1 inch keeping the proportion: 100 x 66
  } cases[] = {
      // No size (first: the size printed is kept for the next print).
      {{20, 30}, "", "", "", "", {0, 117, 400, 383}},
      {{20, 30}, "1", "0.5", "", "1", {105, 45, 205, 111}},
      {{20, 30}, "1", "0.5", "OFF", "1", {80, 20, 180, 86}},
      {{20, 30}, "1", "0.5", "off", "1", {80, 20, 180, 86}},
      {{20, 30}, "0", "0", "", "1", {5, 0, 105, 61}},  // above the printable area: cut off
      {{0, 0}, "1", "0.5", "ON", "1", {125, 75, 225, 141}},
      {{20, 30}, "", "", "", "1", {150, 217, 250, 283}},  // no position: centred
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + "," + c.top + " margins " + c.margins + " offset " +
                 std::to_string(c.offset.x) + " size " + c.inches);
    UseKeptPrinter(400, 500, 100, c.offset);
    g_printKeys = {{"PRTLEFT", c.left}, {"PRTTOP", c.top}, {"MARGINS", c.margins}, {"~~~W", c.inches},
                   {"~~~H", c.inches}, {"~~~A", *c.inches ? "1" : ""}, {"~~~UNITS", "CM"}};
    const std::vector<PrintedPage> pages = Print();
    ASSERT_EQ(pages.size(), 1u);
    const RECT ink = InkBox(pages[0].page);
    EXPECT_EQ(ink.left, c.ink.left);
    EXPECT_EQ(ink.top, c.ink.top);
    EXPECT_EQ(ink.right, c.ink.right);
    EXPECT_EQ(ink.bottom, c.ink.bottom);
  }
}

// A position typed in Print Options, in any unit, prints where the dialog showed it: from
// the dialog's margin inside the paper, whatever the printer's printing offset.
TEST_F(PrintCommandTest, APositionTypedInPrintOptionsPrintsWhereTheDialogShowedIt) {
  const std::string picture = WriteMonoBmp(home_ / "black.bmp", 96, 64, [](int, int) { return true; });
  const HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  const double dpi = engine::PitchToDpi(ViewOf(window)->document->srcHeader->pitchX);
  struct Case {
    const char* units;
    std::string left, top;  // 1 and 0.5 inches
  } const cases[] = {{"IN", "1", "0.5"},
                     {"CM", "2.54", "1.27"},
                     {"RIR", view::FormatReal(dpi), view::FormatReal(dpi / 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    UseKeptPrinter(400, 500, 100, {20, 30});
    g_printKeys = {{"~~~W", "1"},       {"~~~H", "1"},    {"~~~A", "1"},
                   {"~~~UNITS", c.units}, {"PRTLEFT", ""}, {"PRTTOP", ""}};
    SetPrintDialogResponder(OptionsThenOneCopy);
    g_printDialogs = 0;
    testkit::DialogScript script;
    script.Then([&](HWND options) {
      testkit::TypeText(options, dialogs::kPoLeftEdit, c.left);
      testkit::TypeText(options, dialogs::kPoTopEdit, c.top);
      testkit::PressButton(options, IDOK);
    });
    const std::vector<PrintedPage> pages = Print();
    ASSERT_EQ(pages.size(), 1u);
    // 100 dots per inch: 1 x 1 inch keeping the proportion is 100 x 66 dots.
    const RECT ink = InkBox(pages[0].page);
    EXPECT_EQ(ink, (RECT{105, 45, 205, 111}));
  }
}

// A printer that stretches DIBs gets the picture's own bands, which it stretches: the
// page is the one the scaled bands give, and it ends (one page each).
TEST_F(PrintCommandTest, AFastPrintedPageIsTheSlowOne) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  // Blocks, and a bar at the top left that a turned or mirrored page would move.
  const std::string picture = WriteMonoBmp(home_ / "blocks.bmp", 85, 110, [](int x, int y) {
    return (y < 4 && x < 30) || ((x / 5 + y / 7) % 2 == 0 && y > 10);
  });
  ASSERT_NE(Open(picture), kNoWindow);
  Pump();
  struct Case {
    std::vector<std::pair<const char*, const char*>> keys;
  } cases[] = {
      {{}},  // the whole page: 15 printer dots a pixel
      {{{"PRTLEFT", "1"}, {"PRTTOP", "2"}, {"~~~W", "2.27"}, {"~~~H", "5"}, {"~~~A", "1"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n / 2);
    std::string pages[2];
    for (const char* fast : {"", "OFF"}) {
      g_printKeys = c.keys;
      g_printKeys.emplace_back("FPRINT", fast);
      SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
      Pump();
      ++n;
      const testkit::Bytes bytes =
          testkit::ReadFileBytes((pages_ / ("KRPLS-" + std::to_string(n) + ".pam")).string());
      pages[*fast ? 1 : 0].assign(bytes.begin(), bytes.end());
      EXPECT_FALSE(fs::exists(pages_ / ("KRPLS-" + std::to_string(n + 1) + ".pam")));
    }
    ASSERT_GT(pages[0].size(), 1000u);
    EXPECT_TRUE(pages[0] == pages[1]);
  }
}

// Which printer views print fast: a printer that stretches DIBs, FPRINT absent or "ON"
// exactly, and colours that are not dithered at the printed size. A fast one walks the
// picture's own rectangle and stretches it onto the place on the paper.
TEST_F(PrintCommandTest, FastPrintingTakesThePicturesBandsUnscaled) {
  const HWND window = Open(Sample("picture.pcx"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  engine::Document* document = ViewOf(window)->document;
  struct Case {
    const char* fastPrint;
    const char* colours;
    bool stretchesDibs;
    bool fast;
  } cases[] = {{"", "", true, true},      {"ON", "", true, true},    {"OFF", "", true, false},
               {"on", "", true, false},   {"", "DITH", true, false}, {"", "DIFF", true, false},
               {"", "", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fastPrint) + " " + c.colours + (c.stretchesDibs ? "" : " no stretching"));
    UseKeptPrinter(400, 500, 100, {}, c.stretchesDibs);
    core::TagList* options = core::CopyTagList(engine::GetHostServices().settings);
    ASSERT_NE(options, nullptr);
    ASSERT_EQ(core::SetTag(options, "FPRINT", c.fastPrint), kOk);
    ASSERT_EQ(core::SetTag(options, "PCX~~~CPROC", c.colours), kOk);
    const HDC dc = CreateDC("KRPLS", "Kept", "LPT1:", nullptr);
    view::PrinterRecord printer{frame_, dc};
    view::View* v = nullptr;
    ASSERT_EQ(view::CreateView(&v, view::kViewPrinter, view::kViewTag, &printer), kOk);
    engine::ViewRequest* request = nullptr;
    ASSERT_EQ(engine::AllocRequest(&request, engine::kViewRequestTag), kOk);
    engine::SetRequestSettings(request, options);
    EXPECT_EQ(view::ExecuteViewRequest(document, request, v), kOk);
    engine::FreeRequest(request);
    // 96 x 64 pixels fill 400 dots across, centred.
    const RECT placed{0, 117, 400, 383};
    const RECT& printed = c.fast ? v->printSource : v->device;
    EXPECT_EQ(printed.left, placed.left);
    EXPECT_EQ(printed.top, placed.top);
    EXPECT_EQ(printed.right, placed.right);
    EXPECT_EQ(printed.bottom, placed.bottom);
    if (c.fast) {
      EXPECT_EQ(v->device.right - v->device.left, kSampleWidth);
      EXPECT_EQ(v->device.bottom - v->device.top, kSampleHeight);
    } else {
      EXPECT_EQ(v->printSource.right, 0);
    }
    EXPECT_EQ(engine::FindStageItemByKind(v->stageList, engine::kStageSize) == nullptr, c.fast);
    EXPECT_EQ((v->destination->stageFlags & view::kScreenFastPrint) != 0, c.fast);
    const std::vector<PrintedPage> pages = TakePrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    const RECT ink = InkBox(pages[0].page);
    EXPECT_TRUE(ink.right > ink.left && ink.left >= placed.left && ink.top >= placed.top &&
                ink.right <= placed.right && ink.bottom <= placed.bottom);
    (void)view::DestroyView(v);
    DeleteDC(dc);
    if (document->srcHeader->tags == options) document->srcHeader->tags = document->tags;
    (void)core::DestroyTagList(options);
  }
}

// A turned picture prints turned, its turned box placed at PRTLEFT, PRTTOP; the turn
// is the print's own: the window's document is printed unturned afterwards, and closes
// cleanly.
TEST_F(PrintCommandTest, ATurnedPicturePrintsTurnedAtItsPlace) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  // Its left half and a bar along the top black.
  const std::string picture =
      WriteMonoBmp(home_ / "half.bmp", 96, 64, [](int x, int y) { return x < 48 || y < 10; });
  ASSERT_NE(Open(picture), kNoWindow);
  Pump();
  struct Case {
    const char* rot;
    RECT ink;  // 100 dots per inch, 2 x 2 inches keeping the proportion: 200 x 133 turned
  } cases[] = {{"90", {125, 125, 259, 326}}, {"0", {125, 126, 325, 259}}, {"30", {126, 125, 376, 416}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rot);
    UseKeptPrinter(400, 500, 100);
    g_printKeys = {{"~~~ROT", c.rot}, {"PRTLEFT", "1"}, {"PRTTOP", "1"},
                   {"~~~W", "2"},     {"~~~H", "2"},    {"~~~A", "1"}};
    const std::vector<PrintedPage> pages = Print();
    ASSERT_EQ(pages.size(), 1u);
    const Surface& page = pages[0].page;
    const RECT ink = InkBox(page);
    EXPECT_NEAR(ink.left, c.ink.left, 1);
    EXPECT_NEAR(ink.top, c.ink.top, 1);
    EXPECT_NEAR(ink.right, c.ink.right, 1);
    EXPECT_NEAR(ink.bottom, c.ink.bottom, 1);
    const auto black = [&page](int x, int y) { return (page.At(x, y) & 0xFFFFFF) == 0; };
    if (std::string(c.rot) == "90") {
      // Turned a quarter to the left: the bar along the left, the black half below.
      EXPECT_TRUE(black(ink.left + 5, ink.top + 5));
      EXPECT_FALSE(black(ink.right - 5, ink.top + 5));
      EXPECT_TRUE(black(ink.right - 5, ink.bottom - 5));
    } else if (std::string(c.rot) == "0") {
      EXPECT_TRUE(black(ink.left + 5, ink.bottom - 5));
      EXPECT_FALSE(black(ink.right - 5, ink.bottom - 5));
      EXPECT_TRUE(black(ink.right - 5, ink.top + 5));
    }
  }
}

// A window showing a selection prints the selection, at its own proportion.
TEST_F(PrintCommandTest, AWindowsSelectionIsWhatPrints) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  UseKeptPrinter(400, 500, 100);
  const std::string picture =
      WriteMonoBmp(home_ / "half.bmp", 96, 64, [](int x, int y) { return x < 48 || y < 10; });
  const HWND window = Open(picture);
  ASSERT_NE(window, kNoWindow);
  Pump();
  // The right half: white but for the bar along its top.
  const int16_t block[4] = {48, 0, 96, 64};
  SendMessage(frame_, kMsgSelectView, WPARAM(view::IndexOfView(ViewOf(window))),
              reinterpret_cast<LPARAM>(block));
  Pump();
  g_printKeys = {{"~~~W", "2"}, {"~~~H", "2"}, {"~~~A", "1"}};
  const std::vector<PrintedPage> pages = Print();
  ASSERT_EQ(pages.size(), 1u);
  // 48 x 64 pixels in 2 x 2 inches: 150 x 200 dots, centred; the bar its top 31 rows.
  const RECT ink = InkBox(pages[0].page);
  EXPECT_EQ(ink.left, 125);
  EXPECT_EQ(ink.top, 150);
  EXPECT_EQ(ink.right, 275);
  EXPECT_NEAR(ink.bottom, 150 + 31, 1);
}

// A page of two black squares, 400 x 300 units: one at the top left, one at the bottom
// right.
std::string WriteTwoSquares(const fs::path& path) {
  const std::vector<testkit::WmfRecordWords> records = {
      {0x02FA, {0, 1, 0, 0, 0}},  // black pen
      {0x012D, {0}},
      {0x02FC, {0, 0, 0, 0}},  // black brush
      {0x012D, {1}},
      {0x041B, {120, 120, 40, 40}},  // bottom, right, top, left
      {0x041B, {260, 360, 180, 280}},
  };
  const formats::wmf::PlaceableHeader box{0, 0, 400, 300, 100};
  const testkit::Bytes bytes = testkit::BuildWmf(records, 2, &box);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// A cropped metafile window prints the part it shows, filling the printed size: the
// square it shows, not the page of two.
TEST_F(PrintCommandTest, AMetafilesCropIsWhatPrints) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  const HWND window = Open(WriteTwoSquares(home_ / "squares.wmf"));
  ASSERT_NE(window, kNoWindow);
  Pump();
  RECT client{};
  GetClientRect(window, &client);
  // The page's (20, 20) to (140, 140): the first square with a margin round it.
  CropDrag(window, 20 * client.right / 400, 20 * client.bottom / 300, 140 * client.right / 400,
           140 * client.bottom / 300);
  const testkit::Image shown = Shown(window);
  g_printKeys = {{"~~~W", "2"}, {"~~~H", "2"}, {"~~~A", "1"}};
  SendMessage(frame_, WM_COMMAND, kCmdPrint, 0);
  Pump();
  const testkit::Bytes bytes = testkit::ReadFileBytes((pages_ / "KRPLS-1.pam").string());
  EXPECT_FALSE(fs::exists(pages_ / "KRPLS-2.pam"));
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find("ENDHDR\n");
  ASSERT_NE(end, std::string::npos);
  testkit::Image page;
  page.width = 1275;
  page.height = 1650;
  page.bitsPerPixel = 24;
  for (size_t i = end + 7; i < bytes.size(); ++i) page.pixels.push_back(bytes[i] ? 0xFFFFFF : 0);
  ASSERT_EQ(page.pixels.size(), size_t(page.width) * size_t(page.height));
  EXPECT_TRUE(testkit::SimilarDrawing(shown, page));
  // The square is two thirds of the part: 200 of the 300 dots of 2 inches, centred.
  RECT ink{page.width, page.height, 0, 0};
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      if (page.At(x, y) != 0) continue;
      ink = {std::min<int32_t>(ink.left, x), std::min<int32_t>(ink.top, y),
             std::max<int32_t>(ink.right, x + 1), std::max<int32_t>(ink.bottom, y + 1)};
    }
  }
  EXPECT_NEAR(ink.right - ink.left, 200, 8);
  EXPECT_NEAR(ink.bottom - ink.top, 200, 8);
  EXPECT_NEAR((ink.left + ink.right) / 2, 1275 / 2, 8);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 1650 / 2, 8);
}

// A text screen printed as such from a window that shows some of its cells prints those
// cells, filling the printed size; without the selection the whole screen.
TEST_F(PrintCommandTest, ATextScreensSelectedCellsAreWhatPrints) {
  SetPrintDialogResponder(PageRange);
  g_firstPage = g_lastPage = "";
  UseKeptPrinter(400, 500, 100, {}, true, PixelLayout::kBgrx32);
  // 80 x 25 cells on a page of 2000 x 1250 units, cell (30, 6) grey.
  const std::string path = (home_ / "screen.kmx").string();
  testkit::WriteFileBytes(path, testkit::KmxTextScreenFile(80, 25, {{30, 6}}, 2000, 1250));
  struct Case {
    const char* name;
    bool select;
    RECT black, grey;  // on the 400 x 500 page
  };
  // Cells 20 to 40 of rows 4 to 9 are 2 x 1 inches, 200 x 100 dots; the whole screen
  // 2 x 1.25 inches.
  const Case cases[] = {
      {"the selected cells", true, {100, 200, 300, 300}, {200, 240, 210, 260}},
      {"the whole screen", false, {100, 188, 300, 313}, {175, 218, 178, 223}},
  };
  for (const Case& c : cases) {
    const HWND window = Open(path);
    ASSERT_NE(window, kNoWindow) << c.name;
    Pump();
    view::View* v = ViewOf(window);
    if (c.select) {
      const double cw = v->undo->base.visible.w / 80, ch = v->undo->base.visible.h / 25;
      const int16_t block[4] = {int16_t(20.3 * cw), int16_t(4.3 * ch), int16_t(39.7 * cw), int16_t(8.7 * ch)};
      SendMessage(frame_, kMsgSelectView, WPARAM(view::IndexOfView(v)), reinterpret_cast<LPARAM>(block));
      Pump();
      ASSERT_EQ(v->selection, (RECT{20, 4, 40, 9})) << c.name;
    }
    g_printKeys = {{"~~~W", "2"}, {"~~~H", "2"}, {"~~~A", "1"}, {"TMPRINT", "ON"}};
    const std::vector<PrintedPage> pages = Print();
    ASSERT_EQ(pages.size(), 1u) << c.name;
    const Surface& page = pages[0].page;
    RECT black{page.width, page.height, 0, 0}, grey = black;
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        const uint32_t colour = page.At(x, y) & 0xFFFFFF;
        RECT& box = colour == 0 ? black : colour == 0xAAAAAA ? grey : black;
        if (colour != 0 && colour != 0xAAAAAA) continue;
        box = {std::min<int32_t>(box.left, x), std::min<int32_t>(box.top, y), std::max<int32_t>(box.right, x + 1),
               std::max<int32_t>(box.bottom, y + 1)};
      }
    }
    auto near = [](const RECT& a, const RECT& b) {
      return std::abs(a.left - b.left) <= 2 && std::abs(a.top - b.top) <= 2 && std::abs(a.right - b.right) <= 2 &&
             std::abs(a.bottom - b.bottom) <= 2;
    };
    EXPECT_TRUE(near(black, c.black)) << c.name << ": " << black.left << "," << black.top << " " << black.right
                                      << "," << black.bottom;
    EXPECT_TRUE(near(grey, c.grey)) << c.name << ": " << grey.left << "," << grey.top << " " << grey.right << ","
                                    << grey.bottom;
    SendMessage(window, WM_CLOSE, 0, 0);
    Pump();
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
