/*
 * Runs the Print and Print Setup dialogs on the headless backend, with a responder playing the
 * person, and checks the result, the print record and the stored settings. Each test puts a
 * function into Person or SetupPerson; Respond passes an opened dialog to the fitting one, which
 * sets controls and posts the closing button. The record carries choices from one dialog to the
 * next within a test, and the tag list keeps those the next print starts with. Printers come from
 * a profile in a temporary home directory.
 */
#include "dialogs/print_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/taglist.h"
#include "engine/host_services.h"
#include "platform/dirs.h"
#include "platform/gdi.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/filter_kit.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

namespace pf = platform;

// What the person does in each dialog shown, the print form's and the setup form's.
std::function<void(pf::HWND)>& Person() {
  // Respond is a plain function and cannot reach the fixture, so the script lives in a static.
  // Tests store lambdas that refer to their own locals, so TearDown has to empty it before the
  // next test.
  static std::function<void(pf::HWND)> person;
  return person;
}
std::function<void(pf::HWND)>& SetupPerson() {
  static std::function<void(pf::HWND)> person;
  return person;
}

// One responder serves both forms, and the paper list, which the setup form has, tells them apart.
// An empty function leaves the dialog untouched.
void Respond(pf::HWND dialog) {
  const bool setup = pf::GetDlgItem(dialog, pf::kPrintSetupPaperList) != pf::kNoWindow;
  if (auto& person = setup ? SetupPerson() : Person()) person(dialog);
}

// Posted and not sent, so the responder returns before the dialog handles the button and closes.
void Press(pf::HWND dialog, int id) {
  pf::PostMessage(dialog, pf::WM_COMMAND, static_cast<pf::WPARAM>(id), 0);
}

std::string Text(pf::HWND dialog, int id) {
  return pf::GetDlgItemText(dialog, id, 80);
}

class PrintDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(pf::OpenWindowLayer());
    pf::SetDialogResources(resources::DialogTemplates());
    pf::SetMessageBoxLog(nullptr);
    pf::ResetRecordedMessageBoxes();
    // The value is name, driver and port. This default printer writes to files in the test's own
    // directory, so nothing reaches a real printer.
    ASSERT_TRUE(pf::WriteProfileString("windows", "device",
                                       ("Files,KRPLS,FILE:" + dir_.path().string()).c_str()));
    engine::HostServices host = engine::GetHostServices();
    // Only the settings are replaced; the copy keeps the other host services as they were.
    host.settings = env_.tags();
    scoped_ = std::make_unique<engine::ScopedHostServices>(host);
    // The extension becomes the start of a settings key, as in PCX~~~CPROC below.
    app_.sourceExt = "PCX";
    view::SetAppState(&app_);
    old_ = pf::SetPrintDialogResponder(Respond);
  }
  void TearDown() override {
    pf::SetPrintDialogResponder(old_);
    Person() = nullptr;
    SetupPerson() = nullptr;
    view::SetAppState(nullptr);
    scoped_.reset();
    // A confirmed print leaves its device context to the caller. A test that deletes it earlier
    // has to reset the field, or it would be deleted twice.
    if (record_.hDC != pf::HDC{}) pf::DeleteDC(record_.hDC);
    pf::CloseWindowLayer();
    pf::SetMessageBoxLog(stderr);
  }
  const char* Setting(const char* key) { return core::GetTag(env_.tags(), key); }

  testkit::TempDir dir_{"krpls_printdlg_"};
  // Declared after dir_, whose path it needs, and set before SetUp writes the profile, so the
  // profile lands in the temporary home.
  testkit::ScopedEnvVar home_{"KRPLS_HOME", dir_.Path("home").c_str()};
  testkit::FilterTestEnv env_;
  std::unique_ptr<engine::ScopedHostServices> scoped_;
  view::AppState app_;
  pf::PrintDialogResponder old_ = nullptr;
  pf::PRINTDLG record_{};
};

TEST_F(PrintDialogTest, ConfirmingStoresTheChoicesForTheNextPrint) {
  record_.nFromPage = 1;
  record_.nToPage = 7;
  std::string printer, from, to;
  Person() = [&](pf::HWND dialog) {
    printer = Text(dialog, pf::kPrintDlgPrinterName);
    from = Text(dialog, kPrintFromEdit);
    to = Text(dialog, kPrintToEdit);
    EXPECT_TRUE(pf::IsDlgButtonChecked(dialog, kPrintRangeAll));
    EXPECT_FALSE(pf::IsWindowVisible(pf::GetDlgItem(dialog, pf::kPrintDlgRangeSelection)));
    pf::CheckRadioButton(dialog, kPrintRangeAll, kPrintRangePages, kPrintRangePages);
    pf::SetDlgItemText(dialog, kPrintFromEdit, "123456");  // six digits keep five
    pf::SetDlgItemText(dialog, kPrintToEdit, "3");
    // A count of 0 prints one copy, while the setting keeps the text as typed: the record has 1
    // and PRTDLGCOPIES has 0.
    pf::SetDlgItemText(dialog, kPrintCopiesEdit, "0");
    pf::CheckDlgButton(dialog, kPrintCollate, 1);
    pf::SendDlgItemMessage(dialog, kPrintQuality, pf::CB_SETCURSEL, 2, 0);
    Press(dialog, pf::IDOK);
  };
  ASSERT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 1);
  EXPECT_EQ(printer, "System Default (Files on FILE:" + dir_.path().string() + ")");
  EXPECT_EQ(from, "1");
  EXPECT_EQ(to, "7");
  EXPECT_NE(record_.hDC, pf::HDC{});  // the default printer's DC
  EXPECT_TRUE(record_.flags & pf::PD_PAGENUMS);
  EXPECT_TRUE(record_.flags & pf::PD_COLLATE);
  EXPECT_FALSE(record_.flags & pf::PD_PRINTTOFILE);
  EXPECT_EQ(record_.nToPage, 3);
  EXPECT_EQ(record_.nCopies, 1);
  EXPECT_EQ(record_.quality, 2);
  EXPECT_STREQ(Setting("PCX~~~CPROC"), "HALF");
  EXPECT_STREQ(Setting("PRTDLGRANGE"), "1058");
  EXPECT_STREQ(Setting("SPAGE"), "12345");
  EXPECT_STREQ(Setting("EPAGE"), "3");
  EXPECT_STREQ(Setting("PRTDLGCOPIES"), "0");
  EXPECT_STREQ(Setting("PRTDLGCOLLATE"), "ON");
  EXPECT_STREQ(Setting("PRTDLGTOFILE"), "OFF");
  EXPECT_STREQ(Setting("PRTDLGQUALITY"), "2");
  // The same record goes into the next dialog, so its device context is released and cleared
  // first.
  pf::DeleteDC(record_.hDC);
  record_.hDC = pf::HDC{};
  // The next dialog starts with them, and with one copy for a count of 0.
  bool seen = false;
  Person() = [&seen](pf::HWND dialog) {
    seen = true;
    EXPECT_TRUE(pf::IsDlgButtonChecked(dialog, kPrintRangePages));
    EXPECT_FALSE(pf::IsDlgButtonChecked(dialog, kPrintRangeAll));
    EXPECT_TRUE(pf::IsDlgButtonChecked(dialog, kPrintCollate));
    EXPECT_EQ(pf::SendDlgItemMessage(dialog, kPrintQuality, pf::CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Text(dialog, kPrintCopiesEdit), "1");
    Press(dialog, pf::IDCANCEL);
  };
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 0);
  // The checks inside the lambda run only if a dialog opens; without this flag a dialog that was
  // never shown would pass unnoticed.
  EXPECT_TRUE(seen);
  // Cancel also returns 0, and the error code of 0 tells it from a dialog that could not open.
  EXPECT_EQ(pf::CommDlgExtendedError(), 0u);
  EXPECT_TRUE(pf::RecordedMessageBoxes().empty());
}

TEST_F(PrintDialogTest, OptionsConfirmsAndAsksForTheDialogAgain) {
  Person() = [](pf::HWND dialog) {
    pf::SetDlgItemText(dialog, kPrintCopiesEdit, "3");
    Press(dialog, kPrintOptionsButton);
  };
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), kPrintDialogAgain);
  // Leaving through Options stores the choices as OK does, though nothing is printed yet and the
  // caller is asked to show the dialog again.
  EXPECT_STREQ(Setting("PRTDLGCOPIES"), "3");
  EXPECT_EQ(record_.hDC, pf::HDC{});  // Options gave the printer DC back
  Person() = nullptr;  // the person does nothing: headless, the dialog ends as Cancel
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 0);
  EXPECT_EQ(record_.nCopies, 3);
}

TEST_F(PrintDialogTest, AnUnattendedPrintConfirmsItself) {
  app_.printAutoConfirm = 1;
  Person() = nullptr;
  // The same empty script ends as Cancel, with 0, when the automatic confirmation is off.
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 1);
  EXPECT_EQ(ShowPrintSetupDialog(pf::kNoWindow, &record_), 0);  // setup has no hook
}

// Setup... of the Print dialog lists the default printer and those of [devices]; the
// printer, orientation and paper chosen there make the print's DC.
TEST_F(PrintDialogTest, SetupChoosesThePrinterTheOrientationAndThePaper) {
  // An entry of [devices] has the printer's name as its key and driver and port as its value. The
  // default printer is listed first, so Files, Office and Pages get the indices 0, 1 and 2.
  ASSERT_TRUE(pf::WriteProfileString("devices", "Office", "CUPS,lp"));
  ASSERT_TRUE(
      pf::WriteProfileString("devices", "Pages", ("KRPLS,FILE:" + dir_.Path("pages")).c_str()));
  std::vector<std::string> printers;
  std::string shown;
  SetupPerson() = [&](pf::HWND dialog) {
    const auto count =
        pf::SendDlgItemMessage(dialog, pf::kPrintSetupPrinterList, pf::CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
      char text[128] = {};
      pf::SendDlgItemMessage(dialog, pf::kPrintSetupPrinterList, pf::CB_GETLBTEXT,
                             static_cast<pf::WPARAM>(i), reinterpret_cast<pf::LPARAM>(text));
      printers.emplace_back(text);
    }
    EXPECT_EQ(pf::SendDlgItemMessage(dialog, pf::kPrintSetupPrinterList, pf::CB_GETCURSEL, 0, 0),
              0);
    EXPECT_TRUE(pf::IsDlgButtonChecked(dialog, pf::kPrintSetupPortrait));
    pf::SendDlgItemMessage(dialog, pf::kPrintSetupPrinterList, pf::CB_SETCURSEL, 2, 0);
    pf::CheckRadioButton(dialog, pf::kPrintSetupPortrait, pf::kPrintSetupLandscape,
                         pf::kPrintSetupLandscape);
    pf::SendDlgItemMessage(dialog, pf::kPrintSetupPaperList, pf::CB_SETCURSEL, 1, 0);  // A4
    Press(dialog, pf::IDOK);
  };
  Person() = [&](pf::HWND dialog) {
    // Sent and not posted: Setup runs inside this call, so the name read next is already that of
    // the newly chosen printer.
    pf::SendMessage(dialog, pf::WM_COMMAND, kPrintSetupButton, 0);  // returns when Setup closed
    shown = Text(dialog, pf::kPrintDlgPrinterName);
    Press(dialog, pf::IDOK);
  };
  ASSERT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 1);
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers[0], "Files on FILE:" + dir_.path().string());
  EXPECT_EQ(printers[1], "Office on lp");
  EXPECT_EQ(printers[2], "Pages on FILE:" + dir_.Path("pages"));
  // A printer chosen in Setup is shown by its plain list text, without the System Default wording
  // that the untouched default gets.
  EXPECT_EQ(shown, printers[2]);
  EXPECT_EQ(record_.printer.device, "Pages");
  EXPECT_EQ(record_.printer.driver, "KRPLS");
  ASSERT_NE(record_.hDC, pf::HDC{});
  // A4 turned, at the file printer's 150 dots per inch.
  EXPECT_EQ(pf::GetDeviceCaps(record_.hDC, pf::HORZRES), 1754);
  EXPECT_EQ(pf::GetDeviceCaps(record_.hDC, pf::VERTRES), 1240);
  // Print Setup of the frame starts from that choice.
  SetupPerson() = [](pf::HWND dialog) {
    // The second dialog gets the same record, which is how it knows the printer, the orientation
    // and the paper.
    EXPECT_EQ(pf::SendDlgItemMessage(dialog, pf::kPrintSetupPrinterList, pf::CB_GETCURSEL, 0, 0),
              2);
    EXPECT_TRUE(pf::IsDlgButtonChecked(dialog, pf::kPrintSetupLandscape));
    EXPECT_EQ(pf::SendDlgItemMessage(dialog, pf::kPrintSetupPaperList, pf::CB_GETCURSEL, 0, 0), 1);
    Press(dialog, pf::IDCANCEL);
  };
  EXPECT_EQ(ShowPrintSetupDialog(pf::kNoWindow, &record_), 0);
}

// Without a printer neither form shows; a box says so and how to name one.
TEST_F(PrintDialogTest, WithoutAPrinterABoxSaysHowToNameOne) {
  // A null value removes the entry, and no [devices] entry exists yet, so no printer is left to
  // fall back on.
  ASSERT_TRUE(pf::WriteProfileString("windows", "device", nullptr));
  bool shown = false;
  // Both forms share one script, so the flag catches whichever of them should open.
  Person() = SetupPerson() = [&shown](pf::HWND dialog) {
    shown = true;
    Press(dialog, pf::IDOK);
  };
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 0);
  EXPECT_EQ(ShowPrintSetupDialog(pf::kNoWindow, &record_), 0);
  EXPECT_FALSE(shown);
  EXPECT_EQ(pf::CommDlgExtendedError(), pf::PDERR_NODEFAULTPRN);
  const auto& boxes = pf::RecordedMessageBoxes();
  // One box for each of the two calls; SetUp cleared the record, so boxes of earlier tests do not
  // count.
  ASSERT_EQ(boxes.size(), 2u);
  for (const pf::MessageBoxCall& box : boxes) {
    EXPECT_NE(box.text.find("No printer is set up."), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(pf::WindowsDirectory() +
                            "/win.ini, section [windows], as device=NAME,DRIVER,PORT"),
              std::string::npos)
        << box.text;
    // The mask leaves only the icon bits of the type, so the buttons of the box do not matter
    // here.
    EXPECT_EQ(box.type & 0xF0, pf::MB_ICONEXCLAMATION);
  }
  // A printer of [devices] alone is the one printed on.
  ASSERT_TRUE(
      pf::WriteProfileString("devices", "Office", ("KRPLS,FILE:" + dir_.path().string()).c_str()));
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 1);
  EXPECT_TRUE(shown);
  EXPECT_NE(record_.hDC, pf::HDC{});
  // The reference follows the live record, so a count that is still 2 means the successful print
  // raised no further box.
  EXPECT_EQ(boxes.size(), 2u);
}

}  // namespace
}  // namespace krpls::dialogs
