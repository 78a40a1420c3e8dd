/*
 * Checks the texts of the Info dialog for raster and TIFF pictures, and the functions that format
 * a file date and find a field in a list. The dialog tests open a picture first, since the command
 * reports on the active view, and then compare the map of texts that RunInfo collects while the
 * dialog is up. The date tests write the "intl" profile settings before each call, because the
 * format is read from there.
 */
#include "app/file_info.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>

#include "dialogs/tiff_report.h"
#include "platform/win_dialog.h"
#include "tests/app/image_window_fixture.h"
#include "tests/app/paged_tiff.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::app {
namespace {

using testkit::DialogScript;

class FileInfo : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    SetDialogResources(resources::DialogTemplates());
  }
  // The dialog's caption and texts as the Info command shows them, then OK.
  std::string unfit;  // what of the dialog did not show whole
  // Keys are control ids, with two additions: 0 is the caption and -1 the report after an attempt
  // to type into it. The report's keys are present only if the dialog has that edit control, so a
  // count of 0 means no report. If the dialog never opens, the map stays empty and the step check
  // fails.
  std::map<int, std::string> RunInfo() {
    std::map<int, std::string> shown;
    DialogScript script;
    script.Then([&](HWND dialog) {
      shown[0] = GetWindowText(dialog);
      // The texts are copied out here because the controls are gone once OK closes the dialog.
      for (int id : {3000, 3001, 3002, 3003, 3004, 3005, 3006}) shown[id] = GetDlgItemText(dialog, id);
      unfit = testkit::UnfitControls(dialog);
      if (HWND edit = GetDlgItem(dialog, kInfoReportEdit); edit != kNoWindow) {
        shown[kInfoReportEdit] = GetWindowText(edit);
        // The report cannot be typed into.
        SendMessage(edit, WM_CHAR, 'x', 0);
        shown[-1] = GetWindowText(edit);
      }
      testkit::PressButton(dialog, IDOK);
    });
    SendMessage(frame_, WM_COMMAND, kCmdInfo, 0);
    Pump();
    EXPECT_EQ(script.StepsLeft(), 0u);
    return shown;
  }
};

TEST_F(FileInfo, ARasterPictureShowsItsFileAndView) {
  const std::string path = Sample("picture.pcx");
  ASSERT_NE(Open(path), kNoWindow);
  // The view supplies the width and height that the size line must repeat.
  const view::View* v = view::GetActiveView();
  ASSERT_NE(v, nullptr);
  const std::map<int, std::string> shown = RunInfo();
  ASSERT_FALSE(shown.empty());
  // A long path shows its last component only.
  EXPECT_EQ(shown.at(0), "Info: .../picture.pcx");
  // rfind with position 0 tests for a prefix: it gives 0 only if the text begins so.
  EXPECT_EQ(shown.at(3000).rfind("Type: ", 0), 0u);
  EXPECT_NE(shown.at(3000).find(" (Raster)"), std::string::npos);
  EXPECT_EQ(shown.at(3001), "Size: " + std::to_string(fs::file_size(path)) + " Bytes");
  EXPECT_EQ(shown.at(3002).rfind("Date: ", 0), 0u);
  const std::string size = std::to_string(v->documentWidth) + " W   x   " + std::to_string(v->documentHeight) +
                           " H   x   256 Colors";
  EXPECT_EQ(shown.at(3003), size);
  EXPECT_EQ(shown.at(3004).rfind("Resolution: ", 0), 0u);
  EXPECT_NE(shown.at(3004).find("    Pages: 1"), std::string::npos);
  EXPECT_EQ(shown.at(3006), shown.at(3004));
  // A PCX picture has no tag report, so the dialog has no edit control for one.
  EXPECT_EQ(shown.count(kInfoReportEdit), 0u);
  EXPECT_EQ(unfit, "");
}

TEST_F(FileInfo, ATiffPictureShowsItsTagReport) {
  const std::string pcx = Sample("picture.pcx");
  const std::string tiff = (home_ / "picture.tif").string();
  ASSERT_EQ(RunFrameCommandWords(frame_, {"krpls", pcx, tiff}).exitStatus, kExitConverted);
  ASSERT_NE(Open(tiff), kNoWindow);
  const std::map<int, std::string> shown = RunInfo();
  ASSERT_EQ(shown.count(kInfoReportEdit), 1u);
  const std::string& report = shown.at(kInfoReportEdit);
  std::string expected;
  // Starts at 1, so that kOk afterwards must have been stored by the call.
  Result error = 1;
  (void)dialogs::DumpTiffTags(tiff.c_str(), &error, dialogs::kTiffReportMode, &expected);
  ASSERT_EQ(error, kOk);
  // The edit shows the dump of the same file in the same mode, plus one closing line end.
  EXPECT_EQ(report, expected + "\r\n");
  EXPECT_NE(report.find("TIFF Scan of " + tiff + ":"), std::string::npos);
  EXPECT_EQ(shown.at(-1), report);
  EXPECT_NE(shown.at(3004).find("    Pages: 1"), std::string::npos);
  EXPECT_EQ(unfit, "");
}

// Every page of a paged TIFF is counted, and with no date settings the date is shown.
TEST_F(FileInfo, APagedTiffShowsItsPageCount) {
  const std::string path =
      WritePagedTiff(home_ / "pages.tif", {{96, 64, 4, 255, 255, 255}, {96, 64, 4, 0, 0, 0}});
  // A null value deletes the key, so no short date format is set for this test.
  ASSERT_TRUE(WriteProfileString("intl", "sShortDate", nullptr));
  ASSERT_NE(Open(path), kNoWindow);
  const std::map<int, std::string> shown = RunInfo();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.at(3004).find("    Pages: 2"), std::string::npos) << shown.at(3004);
  // Longer than the bare label means that some date follows it.
  EXPECT_GT(shown.at(3002).size(), std::string("Date: ").size()) << shown.at(3002);
  EXPECT_EQ(unfit, "");
}

TEST_F(FileInfo, DatesFollowTheShortDateSetting) {
  // The dates give month, day and years since 1900: {3, 5, 93} is 5 March 1993. MM pads the month
  // to two digits, but the day stays unpadded even for dd, hence "5/03/93". The separator comes
  // from sDate and not from the format, so "M/d/yy" with "-" and year 105 gives "3-5-05". An empty
  // or unknown format gives an empty text.
  struct Case {
    const char* format;
    const char* separator;
    core::FileDate date;
    const char* text;
  } const cases[] = {
      {"dd/MM/yy", "/", {3, 5, 93, 0, 0, 0, 0}, "5/03/93"},
      {"yyyy/MM/dd", "/", {3, 5, 93, 0, 0, 0, 0}, "1993/03/5"},
      {"M/d/yy", "/", {3, 5, 93, 0, 0, 0, 0}, "3/5/93"},
      {"dd.MM.yyyy", ".", {12, 31, 93, 0, 0, 0, 0}, "31.12.1993"},
      // Two-digit years after 1999 are the year of the century.
      {"M/d/yy", "-", {3, 5, 105, 0, 0, 0, 0}, "3-5-05"},
      {"yy/MM/dd", "/", {11, 9, 126, 0, 0, 0, 0}, "26/11/9"},
      {"", "/", {3, 5, 93, 0, 0, 0, 0}, ""},
      {"x", "/", {3, 5, 93, 0, 0, 0, 0}, ""},
      // Neither setting: month/day/year.
      {nullptr, nullptr, {3, 5, 93, 0, 0, 0, 0}, "3/5/93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "(absent)");
    // The null pointers of the last case delete both keys, so the values of earlier cases cannot
    // leak into it.
    ASSERT_TRUE(WriteProfileString("intl", "sShortDate", c.format));
    ASSERT_TRUE(WriteProfileString("intl", "sDate", c.separator));
    EXPECT_EQ(FormatFileDate(c.date), c.text);
  }
  // No date at all is today's.
  ASSERT_TRUE(WriteProfileString("intl", "sShortDate", "yyyy/MM/dd"));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[32];
  // Built by the same rules as the table, month padded and day not. The last case removed sDate,
  // so the slash here is the separator used when none is set.
  std::snprintf(today, sizeof today, "%d/%02d/%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  EXPECT_EQ(FormatFileDate(core::FileDate{}), today);
}

// A field after the first is found at the "~" before it, not at its text: in "a~bb~ccc~" the
// separators stand at 1, 4 and 8. Field 3 is the empty one after the last separator, and field 4
// does not exist, which gives null, as a null list does. The pointers themselves are compared, not
// the characters.
TEST(FileInfoFields, FieldsOfAList) {
  const char* list = "a~bb~ccc~";
  EXPECT_EQ(FindListField(0, list), list);
  EXPECT_EQ(FindListField(1, list), list + 1);
  EXPECT_EQ(FindListField(2, list), list + 4);
  EXPECT_EQ(FindListField(3, list), list + 8);
  EXPECT_EQ(FindListField(4, list), nullptr);
  EXPECT_EQ(FindListField(1, nullptr), nullptr);
}

}  // namespace
}  // namespace krpls::app
