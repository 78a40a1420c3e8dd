/*
 * Drives the fax, conversion and settings file dialogs through scripted steps and checks what they
 * leave behind. A test fills the settings, queues its steps in a DialogScript and then makes the
 * modal call, during which the steps type, choose and press buttons. The outcome is read from the
 * call's result, the stored tags and the count of recorded message boxes. Two temporary
 * directories keep the program's own files apart from the files that the tests work on.
 */
#include "dialogs/setup_dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/setfile.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "engine/format_catalogue.h"
#include "platform/headless.h"
#include "platform/win.h"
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
using testkit::SettingsValue;

class SetupDialogs : public testkit::DialogFixture {
 protected:
  void SetUp() override {
    // The variable is set before the base set-up runs, so whatever that reads already finds the
    // temporary program directory. TearDown goes the other way and clears it after the base has
    // finished.
    setenv("KRPLS_DATADIR", program_.Dir().c_str(), 1);
    DialogFixture::SetUp();
  }
  void TearDown() override {
    DialogFixture::TearDown();
    unsetenv("KRPLS_DATADIR");
  }
  size_t Boxes() const { return RecordedMessageBoxes().size(); }
  testkit::TempDir program_;
  testkit::TempDir work_;
};

TEST_F(SetupDialogs, AFaxProductSetsItsTypeExtensionsAndAliases) {
  // The old alias starts out stored, so the empty ALIAS_FAX_F01 expected below shows that choosing
  // another product removed it.
  Set("SRCFAXEXT", "F01");
  Set("ALIAS_FAX_F01", "1");
  // An override list linked by a running operation does not take the dialog's keys.
  core::TagList* overrides = core::PushTagOverrideList(settings_);
  ASSERT_NE(overrides, nullptr);
  DialogScript script;
  script.Then([](HWND dialog) {
    const std::vector<std::string> items = testkit::ListItems(dialog, kFaxProductList);
    ASSERT_EQ(items.size(), 26u);
    ASSERT_EQ(items[15], "Intel");
    testkit::ChooseItem(dialog, kFaxProductList, 15);
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(RunModalDialog(kNoWindow, ConfigureFaxDlgProc, kConfigureFaxTemplate), 1);
  EXPECT_EQ(core::GetTagOverrideList(settings_), overrides);
  // The override list is unlinked before DestroyTagList frees it at the end, so settings_ is not
  // left pointing at freed memory.
  core::SetTagOverrideList(settings_, nullptr);
  const std::pair<const char*, const char*> expected[] = {
      {"FAXCARD", "Intel"},   {"FAXTYPE", "DCX"},    {"DCXMAXWIDTH", "ON"},   {"DCXSCALE", "OFF"},
      {"SRCFAXEXT", "DCX"},   {"DESTFAXEXT", "DCX"}, {"ALIAS_FAX_DCX", "1"}, {"REMOVE_FAX", "1"},
      {"ALIAS_FAX_F01", ""},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(SettingsValue(key), value) << key;
  // The catalogues were made again with the new alias.
  EXPECT_GE(engine::FindSourceFormat(app_.catalogues, "DCX"), 0);
  (void)core::DestroyTagList(overrides);
}

TEST_F(SetupDialogs, ConfigureConvertChecksTheBufferAndTheDirectory) {
  struct Case {
    const char* name;
    std::string buffer;
    std::string directory;
    int result;
    std::string tempPath;  // stored TEMPPATH, "" for none
    size_t boxes;
  };
  const std::string writable = work_.path().string();
  std::string base = program_.Dir();
  // Dir() ends in a separator and the stored TEMPPATH is expected without one, just as the case
  // with a trailing slash loses its slash.
  base.pop_back();
  // Directory and buffer have separate effects. A directory that is not there stores no TEMPPATH,
  // but with a buffer of 70000 the directory is still stored although the call returns 0 and shows
  // a message box.
  const Case cases[] = {
      {"a writable directory", "32000", writable, 1, writable, 0},
      {"an empty field takes the program's directory", "1000", "", 1, base, 0},
      {"a directory with a trailing slash", "1000", writable + "/", 1, writable, 0},
      {"a directory that is not there", "1000", writable + "/none/deeper", 0, "", 1},
      {"a buffer out of range", "70000", writable, 0, writable, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tags and message boxes are cleared for each case, so a TEMPPATH stored by one case cannot
    // pass for the result of the next.
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    ResetRecordedMessageBoxes();
    DialogScript script;
    script.Then([&](HWND dialog) {
      testkit::TypeText(dialog, kBufferSizeEdit, c.buffer);
      testkit::TypeText(dialog, kTempDirectoryEdit, c.directory);
      testkit::PressButton(dialog, IDOK);
    });
    EXPECT_EQ(RunModalDialog(kNoWindow, ConfigureConvertDlgProc, kConfigureConvertTemplate), c.result);
    EXPECT_EQ(SettingsValue("TEMPPATH"), c.tempPath);
    EXPECT_EQ(Boxes(), c.boxes);
    if (c.result == 1) {
      EXPECT_EQ(SettingsValue("BUFFERSIZE"), c.buffer);
    }
  }
}

TEST_F(SetupDialogs, LoadSettingsReplacesTheSettingsOnlyWhenTheFileReads) {
  const std::string good = work_.WriteFile("good.set", testkit::Bytes{'A', '=', '1', '\r', '\n', 'B', '=', '2'});
  const std::string fifo = work_.Path("pipe.set");
  // A FIFO exists under its name but is not a regular file, so it stands for a settings file that
  // is found and yet cannot be read.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  (void)program_.WriteFile("krpls.org", testkit::Bytes{'O', 'R', 'G', '=', 'Y'});
  // The result tells how the dialog was left, not whether the file was read: the unreadable FIFO
  // also gives 1, and its failure shows in the message box and the untouched settings. Cancel
  // gives 0.
  auto load = [&](const std::function<void(HWND)>& step) {
    DialogScript script;
    script.Then(step);
    return LoadOrSaveSettingsFile(kNoWindow, true);
  };
  auto typeAndOk = [](const std::string& path) {
    return [path](HWND dialog) {
      testkit::TypeText(dialog, kFileDlgName, path);
      testkit::PressButton(dialog, IDOK);
    };
  };
  Set("OLD", "kept");
  // A file that cannot be read leaves every setting and says so.
  EXPECT_EQ(load(typeAndOk(fifo)), 1);
  EXPECT_EQ(SettingsValue("OLD"), "kept");
  EXPECT_EQ(Boxes(), 1u);
  // Loading replaces the list and does not merge into it: OLD is gone afterwards although good.set
  // does not mention it. The last line of that file has no line ending and still counts.
  EXPECT_EQ(load(typeAndOk(good)), 1);
  EXPECT_EQ(SettingsValue("OLD"), "");
  EXPECT_EQ(SettingsValue("A"), "1");
  EXPECT_EQ(SettingsValue("B"), "2");
  // Defaults reads krpls.org from the program's directory whatever the name field held.
  EXPECT_EQ(load([&](HWND dialog) {
              testkit::TypeText(dialog, kFileDlgName, good);
              testkit::PressButton(dialog, kDefaultsButton);
            }),
            1);
  EXPECT_EQ(SettingsValue("ORG"), "Y");
  EXPECT_EQ(SettingsValue("A"), "");
  EXPECT_EQ(load([](HWND dialog) { testkit::PressButton(dialog, IDCANCEL); }), 0);
  EXPECT_EQ(SettingsValue("ORG"), "Y");
}

TEST_F(SetupDialogs, SaveSettingsWritesTheList) {
  Set("KEY", "VALUE");
  const std::string path = work_.Path("saved.set");
  DialogScript script;
  script.Then([&](HWND dialog) {
    testkit::TypeText(dialog, kFileDlgName, path);
    testkit::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(LoadOrSaveSettingsFile(kNoWindow, false), 1);
  // The saved file is read into a fresh list, so the value compared below must have come from the
  // disk and not from settings_.
  core::TagList* read = core::CreateTagList();
  ASSERT_EQ(core::LoadSetFile(read, path.c_str()), kOk);
  EXPECT_STREQ(core::GetTag(read, "KEY"), "VALUE");
  (void)core::DestroyTagList(read);
  // A directory that cannot take the file is reported, not passed over.
  DialogScript failing;
  failing.Then([&](HWND dialog) {
    // saved.set is a regular file by now, so no file can be created beneath it, whatever rights
    // the user running the test has.
    testkit::TypeText(dialog, kFileDlgName, work_.Path("saved.set/inside.set"));
    testkit::PressButton(dialog, IDOK);
  });
  ResetRecordedMessageBoxes();
  (void)LoadOrSaveSettingsFile(kNoWindow, false);
  EXPECT_EQ(Boxes(), 1u);
}

}  // namespace
}  // namespace krpls::dialogs
