/*
 * Drives the file dialogs on the headless backend with scripted user steps, then checks the
 * application state, the settings tags, the recorded message boxes and the messages that reach a
 * frame window. The fixture opens the window layer, builds the format catalogues and a temporary
 * directory, and points the global frame and application state at its own members. A script is
 * filled before the modal call, and its steps run in order while dialogs are up. Tests that expect
 * a message at the frame pump the queue first, so that FrameProc can record it.
 */
#include "dialogs/file_dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "engine/format_catalogue.h"
#include "platform/headless.h"
#include "platform/win_commdlg.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/filter_kit.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::DialogScript;
namespace fs = std::filesystem;

// One message that reached the frame, with its paths copied out so that the record outlives the
// blocks FrameProc frees.
struct Posted {
  uint32_t message;
  WPARAM wParam;
  std::vector<std::string> paths;
};
// FrameProc is a plain callback without access to the fixture, so the record lives in a function
// static. SetUp clears it, or a test would count the messages of the one before.
std::vector<Posted>& FramePosts() {
  static std::vector<Posted> posts;
  return posts;
}

// The receiver owns the path list: wParam is the number of entries and lParam an array of
// pointers. Only list[0] and the array are freed, so the other entries must not be freed one by
// one. A list that is not null needs at least one entry, because list[0] is read whatever wParam
// says.
LRESULT FrameProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == kMsgOpenFiles || message == kMsgConvertFiles || message == kMsgPreviewDestination) {
    Posted p{message, wParam, {}};
    if (lParam) {
      auto** list = reinterpret_cast<char**>(lParam);
      for (WPARAM i = 0; i < wParam; ++i) p.paths.emplace_back(list[i]);
      (void)core::MemFree(list[0]);
      (void)core::MemFree(list);
    }
    FramePosts().push_back(p);
    return 1;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is picked through the environment, so this has to come before OpenWindowLayer.
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    // Boxes are not logged during a test, yet they are still recorded. Emptying the record here
    // lets a test expect an exact number of boxes; TearDown sends the log back to stderr.
    SetMessageBoxLog(nullptr);
    ResetRecordedMessageBoxes();
    SetDialogResources(resources::DialogTemplates());
    settings_ = core::CreateTagList();
    view::Frame().settingsTags = settings_;
    view::SetAppState(&app_);
    // The catalogues are built from the settings list, which must therefore exist by now. Both
    // blocks belong to the fixture and are freed in TearDown.
    app_.catalogues.sourceFormats =
        engine::BuildFormatCatalogue(settings_, engine::kSourceCatalogueId, &app_.catalogues.sourceFormatCount);
    app_.catalogues.destFormats = engine::BuildFormatCatalogue(settings_, engine::kDestinationCatalogueId,
                                                               &app_.catalogues.destFormatCount);
    WNDCLASS wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "DialogsFrame";
    RegisterClass(wc);
    frame_ = CreateWindow("DialogsFrame", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                          kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
    view::Frame().frameWindow = frame_;
    // The process id keeps test processes running side by side out of each other's files, and
    // remove_all clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("krpls_filedlg_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // This makes dir_ the program's own folder, which a test can then tell apart from the working
    // folder.
    view::Frame().modulePath = (dir_ / "krpls").string();
    FramePosts().clear();
  }
  void TearDown() override {
    CloseWindowLayer();
    UnregisterClass("DialogsFrame", HINSTANCE{});
    engine::FreeBlockReturnTrue(app_.catalogues.sourceFormats);
    engine::FreeBlockReturnTrue(app_.catalogues.destFormats);
    // The option tags are detached before they are destroyed, as the settings would otherwise
    // still refer to a freed list.
    if (app_.dialogOptionTags) core::SetTagOverrideList(settings_, nullptr);
    (void)core::DestroyTagList(app_.dialogOptionTags);
    view::SetAppState(nullptr);
    // The global frame lets go of the settings list before the list is destroyed below, just as
    // the pointer to app_ is cleared before the fixture goes away.
    view::Frame() = view::FrameProcess{};
    (void)core::DestroyTagList(settings_);
    fs::remove_all(dir_);
    ClearPreviewPending();
    SetMessageBoxLog(stderr);
  }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  void Set(const char* key, const char* value) { ASSERT_EQ(core::SetTag(settings_, key, value), 0); }
  std::string Dir() const { return dir_.string(); }
  core::TagList* settings_ = nullptr;
  view::AppState app_;
  HWND frame_{};
  fs::path dir_;
};

TEST_F(FileDialogTest, TheOpenDialogListsFilesOfKnownFormats) {
  // The files are created out of order to show that the list is sorted. c.xyz and plain must drop
  // out, while a.TIF shows that the case of an extension does not matter.
  for (const char* name : {"b.pcx", "a.TIF", "c.xyz", "plain", "d.cgm"}) Touch(name);
  fs::create_directories(dir_ / "sub");
  Set("OPENDIR", Dir().c_str());
  std::vector<std::string> files, dirs;
  std::string caption;
  DialogScript script;
  script.Then([&](HWND dialog) {
    caption = GetWindowText(dialog);
    files = testkit::ListItems(dialog, kFileDlgFileList);
    dirs = testkit::ListItems(dialog, kFileDlgDirList);
    testkit::PressButton(dialog, IDCANCEL);
  });
  app_.operationKind = 1;
  app_.sourceExt = "*";
  EXPECT_EQ(ShowOpenFileDialog(frame_), 0);
  EXPECT_EQ(caption, "Open");
  EXPECT_EQ(files, (std::vector<std::string>{"a.TIF", "b.pcx", "d.cgm"}));
  EXPECT_EQ(dirs, (std::vector<std::string>{"[..]", "[sub]"}));
  // Cancel takes the pending operation back from 1 to 0.
  EXPECT_EQ(app_.operationKind, 0);
}

// Without folders in the settings Open starts in the folder the program was started in,
// not the program's own; Save As proposes the source's name with the type's extension in
// lower case.
TEST_F(FileDialogTest, FirstDialogsStartInTheWorkingFolderAndProposeALowerCaseName) {
  // This file lies in the program's folder and would appear in the list if the dialog started
  // there.
  Touch("beside-the-program.pcx");
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  std::ofstream(work / "krelbo.pcx") << "x";
  const fs::path before = fs::current_path();
  fs::current_path(work);
  std::vector<std::string> files;
  std::string proposed;
  DialogScript script;
  script.Then([&](HWND dialog) {
    files = testkit::ListItems(dialog, kFileDlgFileList);
    testkit::PressButton(dialog, IDCANCEL);
  });
  app_.operationKind = 1;
  app_.sourceExt = "*";
  EXPECT_EQ(ShowOpenFileDialog(frame_), 0);
  // The script of the first dialog is used up, so a further step is added for the Save As dialog
  // before that one is shown.
  script.Then([&](HWND dialog) {
    proposed = GetDlgItemText(dialog, kFileDlgName);
    testkit::PressButton(dialog, IDCANCEL);
  });
  app_.operationKind = 3;
  app_.sourceFile = (work / "krelbo.pcx").string();
  EXPECT_EQ(ShowSaveFileDialog(frame_), 0);
  // The working folder belongs to the whole process. It is put back before TearDown deletes dir_,
  // or later tests would start in a folder that no longer exists.
  fs::current_path(before);
  EXPECT_EQ(files, (std::vector<std::string>{"krelbo.pcx"}));
  // Only the extension changes, from krelbo.pcx to krelbo.bmp.
  EXPECT_EQ(proposed, "krelbo.bmp");
}

TEST_F(FileDialogTest, SeveralFilesChosenInConvertGoToTheFrameRasterFirst) {
  for (const char* name : {"a.cgm", "b.dxf", "c.pcx"}) Touch(name);
  Set("OPENDIR", Dir().c_str());
  DialogScript script;
  script.Then([&](HWND dialog) {
    // The list is sorted by name, so 0, 1 and 2 are a.cgm, b.dxf and c.pcx.
    testkit::ChooseItems(dialog, kFileDlgFileList, {0, 1, 2});
    testkit::PressButton(dialog, IDOK);
  });
  app_.operationKind = 3;
  app_.sourceExt = "*";
  // The result is 0 although OK was pressed: several files travel to the frame in a message,
  // whereas a single file is returned with 1 and stored in app_.
  EXPECT_EQ(ShowOpenFileDialog(frame_), 0);
  PumpWaitingMessages();
  ASSERT_EQ(FramePosts().size(), 1u);
  EXPECT_EQ(FramePosts()[0].message, kMsgConvertFiles);
  EXPECT_EQ(FramePosts()[0].wParam, 3u);
  // The pcx file, last in the list, comes first in the message, followed by the dxf and then the
  // cgm file.
  EXPECT_EQ(FramePosts()[0].paths,
            (std::vector<std::string>{Dir() + "/c.pcx", Dir() + "/b.dxf", Dir() + "/a.cgm"}));
  // Cancel would have reset this to 0; here the conversion goes on, so the kind is kept.
  EXPECT_EQ(app_.operationKind, 3);
  EXPECT_EQ(testkit::SettingsValue("OPENDIR"), Dir());
}

TEST_F(FileDialogTest, ANameWithoutExtensionEntersThatDirectory) {
  fs::create_directories(dir_ / "Sub Dir");
  std::ofstream(dir_ / "Sub Dir" / "s.tif") << "x";
  Touch("top.pcx");
  Set("OPENDIR", Dir().c_str());
  std::string directory;
  std::vector<std::string> files;
  DialogScript script;
  // OK on a folder name does not end the dialog, so the second step runs in the same dialog, which
  // now lists the folder entered. top.pcx stays behind in the parent, and index 0 is s.tif.
  script
      .Then([](HWND dialog) {
        testkit::TypeText(dialog, kFileDlgName, "Sub Dir");
        testkit::PressButton(dialog, IDOK);
      })
      .Then([&](HWND dialog) {
        directory = FileDialogDirectory(dialog);
        files = testkit::ListItems(dialog, kFileDlgFileList);
        testkit::ChooseItem(dialog, kFileDlgFileList, 0);
        testkit::PressButton(dialog, IDOK);
      });
  app_.operationKind = 1;
  app_.sourceExt = "*";
  EXPECT_EQ(ShowOpenFileDialog(frame_), 1);
  EXPECT_EQ(directory, Dir() + "/Sub Dir");
  EXPECT_EQ(files, (std::vector<std::string>{"s.tif"}));
  // Case and blanks of the path are kept.
  EXPECT_EQ(app_.sourcePath, Dir() + "/Sub Dir/s.tif");
  EXPECT_EQ(app_.sourceName, "s.tif");
  EXPECT_EQ(app_.sourceKind, 1);
}

TEST_F(FileDialogTest, VectorOnlyTypesNeedR2VForARasterSource) {
  // Looks for a type by its exact pattern, so DXF counts as present only if some pair has the
  // pattern *.DXF. The text shown to the user plays no part.
  auto has = [](const FileFilter& filter, const std::string& tag) {
    for (const auto& [text, pattern] : filter) {
      if (pattern == "*." + tag) return true;
    }
    return false;
  };
  struct Case {
    const char* label;
    int sourceKind;
    const char* r2v;
    bool dxf;
  } cases[] = {{"raster, R2V absent", 1, nullptr, false},
               {"raster, R2V ON", 1, "ON", true},
               {"vector source", 2, nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The settings last for the whole loop, so each row writes R2V again; the ON of the second row
    // would otherwise reach the third.
    Set("R2V", c.r2v ? c.r2v : "");
    FileFilter filter = BuildDestinationFilter(c.sourceKind);
    EXPECT_EQ(has(filter, "DXF"), c.dxf);
    EXPECT_TRUE(has(filter, "BMP"));
  }
  FileFilter source = BuildSourceFilter();
  EXPECT_EQ(source.front().first, "Known formats (...)");
  EXPECT_EQ(source.front().second, "*.*");
  // After the line for all known formats, an entry starts with its tag. A tag of three letters
  // puts the separator at offset 3.
  EXPECT_EQ(source[1].first.find(" - "), 3u);
}

// Option tags carry type names in their keys. Going from TIF to PCX with a BMP source, TIFDEP has
// to become PCXDEP and BMPTIFCPROC has to become BMPPCXCPROC, each keeping its value. The script
// types a tif name, sets the two options, types a pcx name and then reads the new keys.
TEST_F(FileDialogTest, OptionsFollowTheUserFromOneTypeToAnother) {
  struct Case {
    const char* label;
    const char* settingsPcxDep;  // held by the settings themselves: not carried
    const char* pcxDep;
    const char* pcxCproc;
  } cases[] = {{"carried to the new type", nullptr, "4", "DITH"},
               {"the settings' own value wins", "8", "", "DITH"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Set("PCXDEP", c.settingsPcxDep ? c.settingsPcxDep : "");
    std::string dep, cproc;
    DialogScript script;
    script
        .Then([](HWND dialog) { testkit::TypeText(dialog, kFileDlgName, "img.tif"); })
        .Then([&](HWND) {
          // The option list exists only while the dialog is open, so it can be filled from a
          // script step but not before the dialog is shown.
          ASSERT_NE(app_.dialogOptionTags, nullptr);
          (void)core::SetTag(app_.dialogOptionTags, "TIFDEP", "4");
          (void)core::SetTag(app_.dialogOptionTags, "BMPTIFCPROC", "DITH");
        })
        .Then([](HWND dialog) { testkit::TypeText(dialog, kFileDlgName, "img.pcx"); })
        .Then([&](HWND dialog) {
          const char* d = core::GetTag(app_.dialogOptionTags, "PCXDEP");
          const char* p = core::GetTag(app_.dialogOptionTags, "BMPPCXCPROC");
          dep = d && !c.settingsPcxDep ? d : "";
          cproc = p ? p : "";
          testkit::PressButton(dialog, IDCANCEL);
        });
    app_.operationKind = 3;
    app_.sourceFile = Dir() + "/img.bmp";
    EXPECT_EQ(ShowSaveFileDialog(frame_), 0);
    EXPECT_EQ(dep, c.pcxDep);
    EXPECT_EQ(cproc, c.pcxCproc);
    EXPECT_EQ(app_.dialogOptionTags, nullptr);  // gone with the dialog
  }
}

TEST_F(FileDialogTest, PreviewEndsWithoutTheOverwriteQuestionAndComesBack) {
  // Both conditions for the overwrite question are met from the start: img.pcx exists and OWNOTIFY
  // is ON. An empty box record after Preview therefore means that the question was skipped, not
  // that there was no cause for it.
  Touch("img.bmp");
  Touch("img.pcx");
  Set("OWNOTIFY", "ON");
  std::string nameAgain;
  {
    // The inner block ends this script before the one for the second dialog is created.
    DialogScript script;
    script
        .Then([](HWND dialog) { testkit::TypeText(dialog, kFileDlgName, "img.pcx"); })
        .Then([](HWND dialog) { testkit::PressButton(dialog, 1026); });
    app_.operationKind = 3;
    app_.sourceFile = Dir() + "/img.bmp";
    EXPECT_EQ(ShowSaveFileDialog(frame_), 1);
  }
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  EXPECT_EQ(app_.previewMode, 1);
  EXPECT_TRUE(PreviewPending());
  PumpWaitingMessages();
  ASSERT_EQ(FramePosts().size(), 1u);
  EXPECT_EQ(FramePosts()[0].message, kMsgPreviewDestination);
  EXPECT_EQ(app_.destPath, Dir() + "/img.pcx");
  EXPECT_EQ(testkit::SettingsValue("RDESTTYPE"), "");  // not stored after Preview
  // The next dialog opens with the same name and type; OK now asks before replacing.
  app_.previewMode = 0;
  std::string type;
  DialogScript script;
  script
      .Then([&](HWND dialog) {
        nameAgain = GetDlgItemText(dialog, kFileDlgName);
        // The selected row is read first and then turned into its type tag, PCX, rather than the
        // text the combo box shows.
        type = GetListItemToken(dialog, kFileDlgTypeCombo,
                                static_cast<int>(SendDlgItemMessage(dialog, kFileDlgTypeCombo, CB_GETCURSEL, 0, 0)));
        testkit::PressButton(dialog, IDOK);
      });
  app_.operationKind = 3;
  EXPECT_EQ(ShowSaveFileDialog(frame_), 0);  // No to the question, then the script ends
  EXPECT_EQ(nameAgain, "img.pcx");
  EXPECT_EQ(type, "PCX");
  // No box had been recorded after Preview, so this single one comes from OK in the second dialog.
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_NE(RecordedMessageBoxes()[0].text.find("img.pcx"), std::string::npos);
}

TEST_F(FileDialogTest, TheBrowserGetsItsDirectoryAsOneArgument) {
  const std::string out = Dir() + "/args.txt";
  const std::string browser = Dir() + "/browser.sh";
  // Written whole, then renamed: the file is complete once it is there.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << out << ".part' && mv '" << out
                         << ".part' '" << out << "'\n";
  fs::permissions(browser, fs::perms::owner_all);
  Set("BROWSER", browser.c_str());
  // A shell would split this name at the blank, end the command at the semicolon and run the part
  // in $(...). It must arrive unchanged.
  const std::string hostile = Dir() + "/a b;$(touch pwned)'/";
  EXPECT_EQ(StartImageBrowser(hostile), 0);
  // StartImageBrowser can return before the script has run, so the test waits for the renamed file
  // to appear.
  EXPECT_TRUE(testkit::WaitUntil([&] { return fs::exists(out); })) << "the browser never ran";
  std::ifstream in(out);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The directory already ends in a slash and dir.fld is added directly. One bar, at the very end,
  // proves a single argument.
  EXPECT_EQ(args, hostile + "dir.fld|");
  // The script could have run in the working folder or in dir_, so both are searched for the file
  // that touch would have made.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(Dir() + "/pwned"));

  // A missing browser: the box of 11112 and the dialog stays.
  Set("BROWSER", (Dir() + "/no-such-browser").c_str());
  Set("OPENDIR", Dir().c_str());
  bool stayed = false;
  DialogScript script;
  // The second step can run only if the dialog is still open after the failed start.
  script.Then([](HWND dialog) { testkit::PressButton(dialog, 1025); })
      .Then([&](HWND dialog) {
        stayed = true;
        testkit::PressButton(dialog, IDCANCEL);
      });
  app_.operationKind = 1;
  EXPECT_EQ(ShowOpenFileDialog(frame_), 0);
  EXPECT_TRUE(stayed);
  ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(RecordedMessageBoxes()[0].text, "Unable to load Krelbo Browser.\nError Code = 2.");
}

// Ends the dialog with 77 when the help command arrives. The command id is in the low word of
// wParam, hence the mask.
LRESULT HelpProbe(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && (wParam & 0xFFFF) == kHelpCommand) {
    EndDialog(dialog, 77);
    return 1;
  }
  return 0;
}

TEST_F(FileDialogTest, F1AnywhereInADialogAsksItsTopLevelDialogForHelp) {
  HHOOK hook = InstallDialogHelpHook();
  DialogScript script;
  script.Then([](HWND dialog) {
    // Focus sits on a control, so F1 goes to the control's window and the hook has to find the
    // dialog above it.
    SetFocus(GetDlgItem(dialog, 1152));
    testkit::PressKey(VK_F1);
  });
  EXPECT_EQ(DialogBoxParam(HINSTANCE{}, "219", frame_, HelpProbe, 0), 77);
  RemoveDialogHelpHook(hook);
  HWND child = CreateWindow("DialogsFrame", "c", WS_CHILD, 0, 0, 1, 1, frame_, HMENU{}, HINSTANCE{}, nullptr);
  EXPECT_EQ(TopLevelDialogOf(child), frame_);
}

TEST_F(FileDialogTest, TheConvertChoiceFollowsCvtquery) {
  // With F stored, Return keeps F. With nothing stored, button 2004 is unchecked and Return writes
  // S. With S stored, pressing 2004 first changes the value to F.
  struct Case {
    const char* stored;
    bool pressFile;
    const char* after;
  } cases[] = {{"F", false, "F"}, {nullptr, false, "S"}, {"S", true, "F"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    Set("CVTQUERY", c.stored ? c.stored : "");
    bool fileChecked = false;
    DialogScript script;
    script.Then([&](HWND dialog) {
      fileChecked = IsDlgButtonChecked(dialog, 2004) != 0;
      if (c.pressFile) testkit::PressButton(dialog, 2004);
      testkit::PressKey(VK_RETURN);
    });
    EXPECT_EQ(RunModalDialog(frame_, ConvertChoiceDlgProc, kConvertChoiceTemplate), 1);
    EXPECT_EQ(fileChecked, c.stored && std::string(c.stored) == "F");
    EXPECT_EQ(testkit::SettingsValue("CVTQUERY"), c.after);
  }
}

}  // namespace
}  // namespace krpls::dialogs

namespace krpls::dialogs {
namespace {

// Follows one Save As dialog through two nested ones. Steps run in the order they were added, so
// each lambda gets the dialog on top at that moment: Save As, applications, Save As, options, Save
// As.
TEST_F(FileDialogTest, ApplicationsChooseTheTypeAndOptionsOpenItsDialog) {
  Touch("img.bmp");
  std::string name, optionsCaption;
  DialogScript script;
  script
      .Then([](HWND dialog) {
        testkit::TypeText(dialog, kFileDlgName, "img.pcx");
        testkit::PressButton(dialog, 1025);
      })
      .Then([](HWND applications) {
        std::vector<std::string> items = testkit::ListItems(applications, 2400);
        // The row is found by its text, so the test does not depend on its position in the list.
        auto at = std::find(items.begin(), items.end(), "WordPerfect 5.1, WordPerfect");
        ASSERT_NE(at, items.end());
        testkit::ChooseItem(applications, 2400, static_cast<int>(at - items.begin()));
        testkit::PressButton(applications, IDOK);
      })
      .Then([&](HWND dialog) {
        name = GetDlgItemText(dialog, kFileDlgName, 64);
        testkit::PressButton(dialog, 1024);
      })
      .Then([&](HWND options) {
        optionsCaption = GetWindowText(options);
        testkit::PressButton(options, IDCANCEL);
      })
      .Then([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); });
  app_.operationKind = 3;
  app_.sourceKind = 1;
  app_.sourceExt = "BMP";
  app_.sourceFile = Dir() + "/img.bmp";
  EXPECT_EQ(ShowSaveFileDialog(frame_), 0);
  // Choosing the application changed the type, and the typed img.pcx took the new tag as its
  // extension, in upper case.
  EXPECT_EQ(name, "img.WPG");
  EXPECT_NE(optionsCaption.find("Processing Options"), std::string::npos) << optionsCaption;
  // Save As was cancelled, yet both tags are in the settings, so neither waits for its OK. The
  // second key joins source BMP, destination WPG and CPROC.
  EXPECT_STREQ(core::GetTag(settings_, "RDESTTYPE"), "WPG");
  EXPECT_STREQ(core::GetTag(settings_, "BMPWPGCPROC"), "SNAP");
}

}  // namespace
}  // namespace krpls::dialogs
