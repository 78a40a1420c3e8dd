/*
 * Drives the frame's file commands without a real screen and checks what they leave behind. A test
 * first builds a DialogScript with the answers to the coming dialogs, then sends or posts the
 * message that starts a command and lets RunWaitingFrameMessages work through the queue. The
 * script has to be complete before that message is handled, because its steps act on the dialogs
 * as they open. Results are read from the files under the home directory, the recorded message
 * boxes, the settings tags and the application state.
 */
#include "app/file_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/frame_command_line.h"
#include "core/taglist.h"
#include "dialogs/file_dialogs.h"
#include "engine/reopen.h"
#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "raster/raster_stage.h"
#include "resources/ui_tables.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/screen_output.h"

namespace krpls::app {
namespace {

using testkit::DialogScript;

class FileCommands : public ImageWindowTest {
 protected:
  // Message boxes recorded earlier are cleared, so a test that counts them counts its own.
  void SetUp() override {
    ImageWindowTest::SetUp();
    fs::create_directories(home_ / "in");
    fs::create_directories(home_ / "out");
    SetDialogResources(resources::DialogTemplates());
    ResetRecordedMessageBoxes();
  }
  // The same PCX picture is copied whatever the name says, so "B.rle" holds PCX data too.
  // copy_file throws when the target exists, so a name can be sampled once per folder.
  std::string Sample(const char* name) {
    fs::path path = home_ / "in" / name;
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / ".." / "samples" / "krelbo8.pcx", path);
    return path.string();
  }
  // An 8 x 4 picture of two colours in vertical stripes.
  static testkit::Image Stripes(engine::Rgb even, engine::Rgb odd) {
    testkit::Image picture = testkit::MakeImage(8, 4, 8);
    // Two palette entries are enough because the pixels written are x % 2: columns 0, 2, 4 and 6
    // take the first colour, the odd ones the second.
    picture.palette = {even, odd};
    for (int32_t y = 0; y < picture.height; ++y) {
      for (int32_t x = 0; x < picture.width; ++x) picture.Set(x, y, x % 2);
    }
    return picture;
  }
  std::string Out(const char* name) const { return (home_ / "out" / name).string(); }
  void Set(const char* key, const char* value) {
    ASSERT_EQ(core::SetTag(view::Frame().settingsTags, key, value), 0);
  }
  // Queues a conversion of the files without running it; nothing happens until the caller pumps
  // the messages. The pointers in texts borrow from the caller's strings, while the list made from
  // them travels in the message's LPARAM with its count in WPARAM and is not released here.
  void PostFiles(const std::vector<std::string>& files) {
    std::vector<const char*> texts;
    for (const std::string& f : files) texts.push_back(f.c_str());
    char** list = view::MakeFileList(texts.data(), static_cast<unsigned>(texts.size()));
    ASSERT_NE(list, nullptr);
    PostMessage(frame_, dialogs::kMsgConvertFiles, texts.size(), reinterpret_cast<LPARAM>(list));
  }
};

// A.pcx and A.rle both lead to A.bmp, so the second source meets the file the first has just
// written. One question is expected with OWNOTIFY off as well as on.
TEST_F(FileCommands, SourcesOfOneBaseNameAreAskedAboutWhateverOwnotifySays) {
  struct Case {
    const char* label;
    const char* ownotify;
    size_t questions;
  } cases[] = {{"OWNOTIFY off", "OFF", 1}, {"OWNOTIFY on", "ON", 1}};
  testkit::FilterTestEnv env;
  // Two pictures that differ in every pixel, so that the one kept shows which was written.
  const testkit::Image firstPicture = Stripes({255, 0, 0}, {255, 255, 255});
  const testkit::Image secondPicture = Stripes({0, 0, 255}, {0, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts without sources or result. An A.bmp left by the case before would already
    // stand in the way of the first source and change the number of questions.
    fs::remove_all(home_ / "in");
    fs::create_directories(home_ / "in");
    fs::remove(Out("A.bmp"));
    ResetRecordedMessageBoxes();
    Set("OWNOTIFY", c.ownotify);
    const std::string first = (home_ / "in" / "A.pcx").string();
    const std::string second = (home_ / "in" / "A.rle").string();
    ASSERT_EQ(testkit::RunWriter(env, "PCX", firstPicture, first), kOk);
    ASSERT_EQ(testkit::RunWriter(env, "RLE", secondPicture, second), kOk);
    // A single step is scripted: the destination is typed once and serves both sources.
    DialogScript script;
    script.Then([&](HWND dialog) {
      testkit::TypeText(dialog, kFileDlgName, Out("A.bmp"));
      testkit::PressButton(dialog, IDOK);
    });
    PostFiles({first, second});
    RunWaitingFrameMessages();
    EXPECT_TRUE(fs::exists(Out("A.bmp")));
    size_t questions = 0;
    // Caption and text are both matched, so other message boxes do not enter the count.
    for (const MessageBoxCall& box : RecordedMessageBoxes()) {
      if (box.caption == "Convert" && box.text.find("This file already exists") != std::string::npos)
        ++questions;
    }
    EXPECT_EQ(questions, c.questions);
    // No, the default answer, keeps the first file's picture.
    testkit::ReadResult written;
    ASSERT_EQ(testkit::RunReader(env, "BMP", testkit::FileInput(Out("A.bmp")), &written), kOk);
    EXPECT_TRUE(testkit::SamePixels(firstPicture, written.image));
  }
}

// Only the PCX to BMP depth is set here. After a run that also converts an .rle source, RLEBMPDEP
// must hold the same 4, taken over from the pair before it.
TEST_F(FileCommands, ANewSourceExtensionCarriesThePairOptions) {
  std::string first = Sample("A.pcx");
  std::string second = Sample("B.rle");
  Set("PCXBMPDEP", "4");
  DialogScript script;
  script.Then([&](HWND dialog) {
    testkit::TypeText(dialog, kFileDlgName, Out("A.bmp"));
    testkit::PressButton(dialog, IDOK);
  });
  PostFiles({first, second});
  RunWaitingFrameMessages();
  EXPECT_EQ(testkit::SettingsValue("RLEBMPDEP"), "4");
  EXPECT_TRUE(fs::exists(Out("A.bmp")));
}

// The status line says how a conversion through the dialogs ended.
TEST_F(FileCommands, TheStatusLineSaysAConversionFinishedOrWasCancelled) {
  struct Case {
    const char* label;
    bool cancel;
    std::string status;
  } const cases[] = {
      {"finished", false, "Conversion finished: " + Out("done.bmp")},
      {"cancelled", true, "Conversion cancelled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(Out("done.bmp"));
    const std::string source = (home_ / "in" / "done.pcx").string();
    // The source outlives the first case, and copying over it would throw.
    if (!fs::exists(source)) Sample("done.pcx");
    DialogScript script;
    script.Then([&](HWND dialog) {
      testkit::TypeText(dialog, kFileDlgName, Out("done.bmp"));
      // Taken by the conversion's first look at its messages.
      if (c.cancel) PostMessage(frame_, kMsgCancel, 0, 0);
      // Pressed after the post above, so in the cancelled case kMsgCancel is already in the queue
      // when the conversion starts.
      testkit::PressButton(dialog, IDOK);
    });
    PostFiles({source});
    RunWaitingFrameMessages();
    EXPECT_EQ(fs::exists(Out("done.bmp")), !c.cancel);
    EXPECT_EQ(view::GetAppState()->statusText, c.status);
  }
}

// The text has the form of a command line setting, +KEY=VALUE, so finding SET under DIALOGKEY
// shows that it was parsed as one and not taken as a file name.
TEST_F(FileCommands, TheCommandDialogRunsItsTextAsACommandLine) {
  DialogScript script;
  script.Then([](HWND dialog) {
    testkit::TypeText(dialog, 1152, "+DIALOGKEY=SET");
    testkit::PressKey(VK_RETURN);
  });
  SendMessage(frame_, WM_COMMAND, kCmdCommand, 0);
  RunWaitingFrameMessages();
  EXPECT_EQ(testkit::SettingsValue("DIALOGKEY"), "SET");
}

TEST_F(FileCommands, OpenThroughTheDialogShowsTheChosenFile) {
  Sample("pic.pcx");
  // The dialog lists this folder, where pic.pcx is the one file copied in, so item 0 below is that
  // picture.
  Set("OPENDIR", (home_ / "in").string().c_str());
  DialogScript script;
  script.Then([](HWND dialog) {
    testkit::ChooseItem(dialog, kFileDlgFileList, 0);
    testkit::PressButton(dialog, IDOK);
  });
  SendMessage(frame_, WM_COMMAND, kCmdOpen, 0);
  RunWaitingFrameMessages();
  EXPECT_EQ(MdiChildren(view::Frame().mdiClientWindow).size(), 1u);
  EXPECT_EQ(view::GetAppState()->lastResult, kOk);
}

// Walks through preview, Done!, preview again and closing the window. Button 1026 starts a preview
// from the destination dialog; each end of a preview brings that dialog back, until the last step
// cancels it.
TEST_F(FileCommands, PreviewShowsTheDestinationAndDoneAsksAgain) {
  Sample("pic.pcx");
  Set("OPENDIR", (home_ / "in").string().c_str());
  std::string nameAgain;
  DialogScript script;
  script
      .Then([](HWND dialog) {
        testkit::ChooseItem(dialog, kFileDlgFileList, 0);
        testkit::PressButton(dialog, IDOK);
      })
      .Then([&](HWND dialog) { testkit::TypeText(dialog, kFileDlgName, Out("pv.bmp")); })
      .Then([](HWND dialog) { testkit::PressButton(dialog, 1026); })
      .Then([&](HWND dialog) {
        nameAgain = GetDlgItemText(dialog, kFileDlgName);
        testkit::PressButton(dialog, 1026);
      })
      .Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  std::string upper = Out("pv.bmp");
  // The window title shows the path in capitals. The cast to unsigned char is needed because
  // toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SendMessage(frame_, WM_COMMAND, kCmdConvert, 0);
  RunWaitingFrameMessages();
  std::vector<HWND> windows = MdiChildren(view::Frame().mdiClientWindow);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(GetWindowText(windows[0]), "Preview: " + upper);
  EXPECT_EQ(GetMenuString(GetMenu(frame_), kCmdPreviewDone, MF_BYCOMMAND), "&Done!\tEsc");
  EXPECT_FALSE(fs::exists(Out("pv.bmp")));  // nothing written yet
  // Done! asks for the destination again, with the same name; Preview once more.
  SendMessage(frame_, WM_COMMAND, kCmdPreviewDone, 0);
  RunWaitingFrameMessages();
  // The full path was typed, but the dialog that comes back shows the file name alone.
  EXPECT_EQ(nameAgain, "pv.bmp");
  windows = MdiChildren(view::Frame().mdiClientWindow);
  // Still one window: the second preview does not pile up on the first.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(GetWindowText(windows[0]), "Preview: " + upper);
  // Closing the preview's window is Done! as well.
  DestroyWindow(windows[0]);
  RunWaitingFrameMessages();
  // Captions are recorded per step, not per dialog. Typing the name leaves the dialog open, so
  // steps two and three share one, and three destination dialogs give four captions.
  EXPECT_EQ(script.Captions(), (std::vector<std::string>{"Convert From...", "...Convert To", "...Convert To",
                                                          "...Convert To", "...Convert To"}));
  EXPECT_EQ(script.StepsLeft(), 0u);
  // Cancelling ends the preview altogether: no child window is left and the frame has its main
  // menu back in place of the one with Done!.
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  EXPECT_EQ(GetMenu(frame_), view::GetAppState()->mainMenuHandle);
}

}  // namespace
}  // namespace krpls::app
