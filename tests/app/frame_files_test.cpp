// Files dropped on the frame, lists of files to open, Save, Close and Close All.
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/frame_files.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "view/view.h"

namespace krpls::app {
namespace {

using namespace krpls::platform;

class FrameFilesTest : public ImageWindowTest {
 protected:
  size_t Windows() const { return MdiChildren(view::Frame().mdiClientWindow).size(); }
  static std::vector<uint16_t>& Commands() {
    static std::vector<uint16_t> commands;
    return commands;
  }
  static void Record(HWND, uint16_t command, LPARAM) { Commands().push_back(command); }
};

TEST_F(FrameFilesTest, DroppedFilesOpenUntilOneFindsNoRoom) {
  // Only one view slot is left: the second file is refused and the third not tried.
  std::vector<view::View*> fillers;
  view::ViewList* views = view::GetViewList();
  while (views->count < views->capacity - 1) {
    view::View* v = nullptr;
    ASSERT_EQ(view::CreateView(&v, view::kViewPrinter, view::kViewTag, nullptr), kOk);
    fillers.push_back(v);
  }
  const std::vector<std::string> paths = {Sample("one.pcx"), Sample("two.pcx"), Sample("three.pcx")};
  ASSERT_TRUE(InjectDroppedFiles(frame_, paths));
  Pump();
  EXPECT_EQ(Windows(), 1u);
  EXPECT_EQ(view::GetAppState()->lastResult, kErrTooManyImages);
  for (view::View* v : fillers) (void)view::DestroyView(v);
}

TEST_F(FrameFilesTest, ADroppedNameThatIsGoneDoesNothing) {
  const std::string status = view::GetAppState()->statusText;
  ResetRecordedMessageBoxes();
  ASSERT_TRUE(InjectDroppedFiles(frame_, {(home_ / "gone.pcx").string()}));
  Pump();
  EXPECT_EQ(Windows(), 0u);
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  EXPECT_EQ(view::GetAppState()->statusText, status);
}

// A file that breaks off halfway, opened by a person, gets an error box naming it.
TEST_F(FrameFilesTest, AnOpenThatFailsShowsABoxNamingTheFile) {
  const std::string path = WriteBandedBmp(home_ / "cut.bmp", 40, 30);
  fs::resize_file(path, fs::file_size(path) / 2);
  struct Way {
    const char* label;
    std::function<void()> open;
  } ways[] = {
      {"dropped", [&] { ASSERT_TRUE(InjectDroppedFiles(frame_, {path})); }},
      {"command line", [&] { (void)RunFrameCommandWords(frame_, {"krpls", path}); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.label);
    ResetRecordedMessageBoxes();
    way.open();
    Pump();
    EXPECT_EQ(Windows(), 0u);
    ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(RecordedMessageBoxes()[0].text.rfind(path + ": Error -", 0), 0u)
        << RecordedMessageBoxes()[0].text;
  }
}

TEST_F(FrameFilesTest, LongDroppedNamesAndFileListsOpenEveryFile) {
  // A name far longer than a short path buffer is taken whole.
  const fs::path deep = home_ / std::string(150, 'd');
  fs::create_directories(deep);
  fs::copy_file(Sample("long.pcx"), deep / "long.pcx");
  ASSERT_GT((deep / "long.pcx").string().size(), 141u);
  ASSERT_TRUE(InjectDroppedFiles(frame_, {(deep / "long.pcx").string()}));
  Pump();
  EXPECT_EQ(Windows(), 1u);
  // Message 1048 opens each file of its list and frees the list.
  const std::string a = Sample("a.pcx");
  const std::string b = Sample("b.pcx");
  const char* names[] = {a.c_str(), b.c_str()};
  char** list = MakeFileList(names, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SendMessage(frame_, kMsgOpenFileList, 2, reinterpret_cast<LPARAM>(list)), 1);
  Pump();
  EXPECT_EQ(Windows(), 3u);
}

TEST_F(FrameFilesTest, SaveWritesThePictureBackOrAsksWhereToSave) {
  const std::string path = WriteBandedBmp(home_ / "saved.bmp", 40, 30);
  HWND window = Open(path);
  ASSERT_NE(window, kNoWindow);
  Pump();
  const auto before = fs::last_write_time(path) - std::chrono::hours(1);
  fs::last_write_time(path, before);
  SendMessage(frame_, WM_COMMAND, kCmdSave, 0);
  EXPECT_EQ(view::GetAppState()->saveSucceeded, 1);
  EXPECT_GT(fs::last_write_time(path), before);
  // The window goes on drawing the picture it shows.
  InvalidateRect(window, nullptr, true);
  UpdateWindow(window);
  Pump();
  SendMessage(window, WM_SIZE, 0, MAKELPARAM(30, 20));
  Pump();
  // The file written opens again at its size.
  HWND again = Open(path);
  ASSERT_NE(again, kNoWindow);
  EXPECT_EQ(ViewOf(again)->pageWidth, 40);
  EXPECT_EQ(ViewOf(again)->pageHeight, 30);
  // A format the catalogue cannot write turns into Save As.
  engine::FormatCatalogueState& catalogues = view::GetAppState()->catalogues;
  for (int32_t i = 0; i < catalogues.destFormatCount; ++i) {
    if (strcasecmp(catalogues.destFormats[i].tag, "BMP") == 0)
      std::memcpy(catalogues.destFormats[i].tag, "QQQ", 4);
  }
  // Save As is the frame's own command now: its dialog opens.
  SetDialogResources(resources::DialogTemplates());
  testkit::DialogScript script;
  script.Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  SendMessage(frame_, WM_COMMAND, kCmdSave, 0);
  EXPECT_EQ(script.Captions(), (std::vector<std::string>{"Save As"}));
}

TEST_F(FrameFilesTest, CloseAndCloseAllCloseImageWindows) {
  (void)Open(Sample("a.pcx"));
  (void)Open(Sample("b.pcx"));
  HWND last = Open(Sample("c.pcx"));
  Pump();
  ASSERT_EQ(Windows(), 3u);
  SendMessage(frame_, WM_COMMAND, kCmdClose, 0);
  Pump();
  EXPECT_EQ(Windows(), 2u);
  EXPECT_FALSE(IsWindow(last));
  SendMessage(frame_, WM_COMMAND, kCmdCloseAll, 0);
  Pump();
  EXPECT_EQ(Windows(), 0u);
  EXPECT_EQ(engine::GetDocumentList()->count, 0);
}

}  // namespace
}  // namespace krpls::app
