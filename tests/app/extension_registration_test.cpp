// File-extension registration: the silent start-up registration and the Format
// Extensions and Register dialogs.
#include "app/extension_registration.h"

#include <gtest/gtest.h>

#include "core/taglist.h"
#include "dialogs/modal.h"
#include "engine/format_catalogue.h"
#include "platform/registry.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

using testkit::DialogScript;

std::string Registered(const std::string& ext) {
  std::string value;
  return RegQueryValue(HKEY_CLASSES_ROOT, ("." + ext).c_str(), &value) == ERROR_SUCCESS ? value
                                                                                        : "<none>";
}
// The assertion sits in a void helper, so a failure leaves the helper but not the calling test.
void SetRegistered(const std::string& ext, const char* value) {
  ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, ("." + ext).c_str(), REG_SZ, value), ERROR_SUCCESS);
}
std::string Profile(const std::string& ext) {
  return GetProfileString("Extensions", ext.c_str(), "<none>");
}
// The tab is part of the match, so "TIF" does not find a line that begins with "TIFF". The
// comparison is case-sensitive, and -1 means no such line.
int LineOf(HWND dialog, const std::string& ext) {
  std::vector<std::string> lines = testkit::ListItems(dialog, 3803);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(ext + "\t", 0) == 0) return int(i);
  }
  return -1;
}

// The responder is a plain function and cannot capture a test's variables, so the answer passes
// through this global; SetUp puts it back to IDYES.
int answerOfQuestion = IDYES;
int AnswerQuestion(const MessageBoxCall&) {
  return answerOfQuestion;
}

class ExtensionRegistrationTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    SetDialogResources(resources::DialogTemplates());
    // Per-user desktop entries belong under this directory, so the test's home stands in for the
    // user's real one.
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    answerOfQuestion = IDYES;
  }
  void TearDown() override {
    // The responder outlives the test object, so it is taken out here before another test can meet
    // it.
    SetMessageBoxResponder(nullptr);
    unsetenv("XDG_DATA_HOME");
    ImageWindowTest::TearDown();
  }
  // Only the path is lower-cased: a module path of /Opt/KRPLS with gif gives "/opt/krpls ^.gif".
  std::string Command(const std::string& ext) {
    return Lower(view::Frame().modulePath) + " ^." + ext;
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  int RunExtensionsDialog() {
    return dialogs::RunModalDialog(frame_, FormatExtensionsDlgProc, kFormatExtensionsTemplate);
  }
  void Rebuild() {
    auto& c = view::GetAppState()->catalogues;
    engine::FreeBlockReturnTrue(c.sourceFormats);
    c.sourceFormats =
        engine::BuildFormatCatalogue(view::Frame().settingsTags, 13300, &c.sourceFormatCount);
  }
};

TEST_F(ExtensionRegistrationTest, StartUpTakesOnlyFreeAndOldExtensions) {
  // The frame's start registered everything free; now other programs hold some.
  SetRegistered("pcx", "PaintBrush.Picture");
  SetRegistered("gif", "KRWIN1.0");
  ASSERT_TRUE(WriteProfileString("Extensions", "pcx", "pbrush.exe ^.pcx"));
  ASSERT_TRUE(WriteProfileString("Extensions", "gif", "c:\\krwin\\KRWIN.EXE ^.gif"));
  ASSERT_TRUE(WriteProfileString("Extensions", "bmp", "pbrush.exe ^.bmp"));
  ASSERT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ".bmp"), ERROR_SUCCESS);
  RegisterFileExtensionsAtStartup();
  EXPECT_EQ(Registered("pcx"), "PaintBrush.Picture");
  EXPECT_EQ(Profile("pcx"), "pbrush.exe ^.pcx");
  EXPECT_EQ(Registered("gif"), "KRPLS");
  EXPECT_EQ(Profile("gif"), Command("gif"));
  EXPECT_EQ(Registered("bmp"), "KRPLS");
  EXPECT_EQ(Profile("bmp"), "pbrush.exe ^.bmp");
  EXPECT_EQ(Registered("txt"), "<none>");
  // Nothing outside the program's own files.
  EXPECT_FALSE(fs::exists(DesktopEntryPath()));
}

TEST_F(ExtensionRegistrationTest, AddingAnAliasAndDeletingExtensions) {
  DialogScript script;
  script.Then([&](HWND d) {
    // The selected line decides which format the new extension becomes an alias of, so TIF is
    // chosen before typing.
    testkit::ChooseItem(d, 3803, LineOf(d, "TIF"));
    testkit::TypeText(d, 3806, "xyz");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 3800)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 3801)));
    testkit::PressButton(d, 3800);
    const int added = LineOf(d, "XYZ");
    ASSERT_GE(added, 0);
    // Cutting off the three letters of the extension leaves the rest of the line, which must be
    // the same for the alias and for TIF.
    EXPECT_EQ(testkit::ListItems(d, 3803)[size_t(added)].substr(3),
              testkit::ListItems(d, 3803)[size_t(LineOf(d, "TIF"))].substr(3));
    // Typing a known extension selects its line and offers Delete.
    testkit::TypeText(d, 3806, "PCX");
    EXPECT_EQ(SendDlgItemMessage(d, 3803, LB_GETCURSEL, 0, 0), LineOf(d, "PCX"));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 3801)));
    testkit::PressButton(d, 3801);
    EXPECT_EQ(LineOf(d, "PCX"), -1);
    testkit::PressButton(d, IDOK);
  });
  EXPECT_EQ(RunExtensionsDialog(), 1);
  EXPECT_EQ(testkit::SettingsValue("ALIAS_TIF_XYZ"), "1");
  EXPECT_EQ(testkit::SettingsValue("REMOVE_PCX"), "1");
  // The catalogue in memory has changed as well, without a restart; a negative index means that
  // the extension is not found.
  EXPECT_GE(engine::FindSourceFormat(view::GetAppState()->catalogues, "XYZ"), 0);
  EXPECT_LT(engine::FindSourceFormat(view::GetAppState()->catalogues, "PCX"), 0);
  EXPECT_EQ(Registered("pcx"), "<none>");
  EXPECT_EQ(Profile("pcx"), "<none>");

  // An alias line loses its key; adding a removed extension back drops REMOVE_.
  DialogScript again;
  again.Then([&](HWND d) {
    testkit::ChooseItem(d, 3803, LineOf(d, "XYZ"));
    testkit::PressButton(d, 3801);
    // BMP is selected while PCX is typed, yet no ALIAS_BMP_PCX may result: a removed extension of
    // the program's own returns as itself, not as an alias of the selected line.
    testkit::ChooseItem(d, 3803, LineOf(d, "BMP"));
    testkit::TypeText(d, 3806, "PCX");
    testkit::PressButton(d, 3800);
    testkit::PressButton(d, IDOK);
  });
  EXPECT_EQ(RunExtensionsDialog(), 1);
  EXPECT_EQ(testkit::SettingsValue("ALIAS_TIF_XYZ"), "");
  EXPECT_EQ(testkit::SettingsValue("REMOVE_PCX"), "");
  EXPECT_EQ(testkit::SettingsValue("ALIAS_BMP_PCX"), "");
  EXPECT_GE(engine::FindSourceFormat(view::GetAppState()->catalogues, "PCX"), 0);
}

TEST_F(ExtensionRegistrationTest, CancelDropsTheSettingsButNotTheShellEntries) {
  ASSERT_EQ(Registered("gif"), "KRPLS");
  DialogScript script;
  script.Then([&](HWND d) {
    testkit::ChooseItem(d, 3803, LineOf(d, "GIF"));
    testkit::PressButton(d, 3801);
    testkit::PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(RunExtensionsDialog(), 0);
  EXPECT_EQ(testkit::SettingsValue("REMOVE_GIF"), "");
  // Delete takes the shell entries away at once and Cancel does not bring them back; what Cancel
  // discards is the REMOVE_ tag, so the override list ends up null.
  EXPECT_EQ(Registered("gif"), "<none>");
  EXPECT_EQ(Profile("gif"), "<none>");
  EXPECT_EQ(core::GetTagOverrideList(view::Frame().settingsTags), nullptr);
}

TEST_F(ExtensionRegistrationTest, RegisterAsksBeforeTakingAnotherProgramsExtension) {
  SetMessageBoxResponder(AnswerQuestion);
  // The order matters: the desktop entry file stays once written, so the case that creates it
  // comes last, and the check after the loop reads its file.
  const struct {
    int answer;
    bool desktop;
    const char* registered;
  } cases[] = {
      {IDNO, false, "PaintBrush.Picture"}, {IDYES, false, "KRPLS"}, {IDYES, true, "KRPLS"}};
  for (const auto& c : cases) {
    // Hands pcx back to the other program in every round, since a round answered with IDYES leaves
    // it registered to KRPLS.
    SetRegistered("pcx", "PaintBrush.Picture");
    ASSERT_TRUE(WriteProfileString("Extensions", "pcx", "pbrush.exe ^.pcx"));
    answerOfQuestion = c.answer;
    ResetRecordedMessageBoxes();
    DialogScript script;
    // Button 3802 opens the Register dialog on top of this one, so the third step gets that
    // dialog's handle and the last step is back in the outer dialog. Cancelling there leaves the
    // registration in place.
    script.Then([&](HWND d) { testkit::ChooseItem(d, 3803, LineOf(d, "PCX")); })
        .Then([&](HWND d) { testkit::PressButton(d, 3802); })
        .Then([&](HWND d) {
          EXPECT_TRUE(IsDlgButtonChecked(d, 3901));
          EXPECT_EQ(GetDlgItemText(d, 3901).substr(0, 4), "PCX ");
          if (c.desktop) testkit::SetChecked(d, 3904, true);
          testkit::PressButton(d, IDOK);
        })
        .Then([&](HWND d) { testkit::PressButton(d, IDCANCEL); });
    (void)RunExtensionsDialog();
    EXPECT_EQ(Registered("pcx"), c.registered) << c.answer;
    // One question only: the registry's answer covers WIN.INI too.
    ASSERT_EQ(RecordedMessageBoxes().size(), 1u);
    // The question shows the owner's name in capitals, although it was stored as
    // PaintBrush.Picture.
    EXPECT_NE(RecordedMessageBoxes()[0].text.find("PAINTBRUSH.PICTURE"), std::string::npos);
    EXPECT_EQ(Profile("pcx"), c.answer == IDYES ? Command("pcx") : "pbrush.exe ^.pcx");
    EXPECT_EQ(fs::exists(DesktopEntryPath()), c.desktop);
  }
  std::ifstream desktop(DesktopEntryPath());
  std::string text((std::istreambuf_iterator<char>(desktop)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("image/x-pcx;"), std::string::npos);
}

}  // namespace
}  // namespace krpls::app
