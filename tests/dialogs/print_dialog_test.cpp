#include "dialogs/print_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/taglist.h"
#include "engine/host_services.h"
#include "platform/gdi.h"
#include "platform/win.h"
#include "tests/kit/filter_kit.h"
#include "view/app_state.h"

namespace krpls::dialogs {
namespace {

namespace pf = platform;

// What the person does in the next dialog shown.
std::function<void(pf::PrintDialogBox*)>& Person() {
  static std::function<void(pf::PrintDialogBox*)> person;
  return person;
}

void Respond(pf::PrintDialogBox* box) {
  if (Person()) Person()(box);
}

class PrintDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(pf::OpenWindowLayer());
    ASSERT_TRUE(pf::WriteProfileString("windows", "device", ("Files,KRPLS,FILE:" + dir_.path().string()).c_str()));
    engine::HostServices host = engine::GetHostServices();
    host.settings = env_.tags();
    scoped_ = std::make_unique<engine::ScopedHostServices>(host);
    app_.sourceExt = "PCX";
    view::SetAppState(&app_);
    old_ = pf::SetPrintDialogResponder(Respond);
  }
  void TearDown() override {
    pf::SetPrintDialogResponder(old_);
    Person() = nullptr;
    view::SetAppState(nullptr);
    scoped_.reset();
    if (record_.hDC != pf::HDC{}) pf::DeleteDC(record_.hDC);
    pf::CloseWindowLayer();
  }
  const char* Setting(const char* key) { return core::GetTag(env_.tags(), key); }

  testkit::TempDir dir_{"krpls_printdlg_"};
  testkit::ScopedEnvVar home_{"KRPLS_HOME", dir_.Path("home").c_str()};
  testkit::FilterTestEnv env_;
  std::unique_ptr<engine::ScopedHostServices> scoped_;
  view::AppState app_;
  pf::PrintDialogResponder old_ = nullptr;
  pf::PRINTDLG record_{};
};

TEST_F(PrintDialogTest, ConfirmingStoresTheChoicesForTheNextPrint) {
  Person() = [](pf::PrintDialogBox* box) {
    box->checks[kPrintRangeAll] = false;
    box->checks[kPrintRangePages] = true;
    box->texts[kPrintFromEdit] = "123456";  // six digits keep five
    box->texts[kPrintToEdit] = "3";
    box->texts[kPrintCopiesEdit] = "0";
    box->checks[kPrintCollate] = true;
    box->qualitySelection = 2;
    box->Post(pf::kPrintIdOk);
  };
  ASSERT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 1);
  EXPECT_NE(record_.hDC, pf::HDC{});  // the default printer's DC
  EXPECT_STREQ(Setting("PCX~~~CPROC"), "HALF");
  EXPECT_STREQ(Setting("PRTDLGRANGE"), "1058");
  EXPECT_STREQ(Setting("SPAGE"), "12345");
  EXPECT_STREQ(Setting("EPAGE"), "3");
  EXPECT_STREQ(Setting("PRTDLGCOPIES"), "0");
  EXPECT_STREQ(Setting("PRTDLGCOLLATE"), "ON");
  EXPECT_STREQ(Setting("PRTDLGTOFILE"), "OFF");
  EXPECT_STREQ(Setting("PRTDLGQUALITY"), "2");
  pf::DeleteDC(record_.hDC);
  record_.hDC = pf::HDC{};
  // The next dialog starts with them, and with one copy for a count of 0.
  bool seen = false;
  Person() = [&seen](pf::PrintDialogBox* box) {
    seen = true;
    EXPECT_TRUE(box->checks[kPrintRangePages]);
    EXPECT_FALSE(box->checks[kPrintRangeAll]);
    EXPECT_TRUE(box->checks[kPrintCollate]);
    EXPECT_EQ(box->qualitySelection, 2);
    EXPECT_EQ(box->texts[kPrintCopiesEdit], "1");
    box->Post(pf::kPrintIdCancel);
  };
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 0);
  EXPECT_TRUE(seen);
}

TEST_F(PrintDialogTest, OptionsConfirmsAndAsksForTheDialogAgain) {
  Person() = [](pf::PrintDialogBox* box) {
    box->texts[kPrintCopiesEdit] = "3";
    box->Post(kPrintOptionsButton);
  };
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), kPrintDialogAgain);
  EXPECT_STREQ(Setting("PRTDLGCOPIES"), "3");
  EXPECT_EQ(record_.hDC, pf::HDC{});  // Options gave the printer DC back
  Person() = nullptr;  // the person does nothing
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 0);
  EXPECT_EQ(record_.nCopies, 3);
}

TEST_F(PrintDialogTest, AnUnattendedPrintConfirmsItself) {
  app_.printAutoConfirm = 1;
  Person() = nullptr;
  EXPECT_EQ(RunPrintDialog(pf::kNoWindow, &record_), 1);
  EXPECT_EQ(ShowPrintSetupDialog(pf::kNoWindow, &record_), 0);  // setup has no hook
}

}  // namespace
}  // namespace krpls::dialogs
