#include "app/print_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/taglist.h"
#include "dialogs/print_dialog.h"
#include "engine/host_services.h"
#include "platform/print_dlg.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/filter_kit.h"
#include "vector/pipeline.h"
#include "view/gdi_output.h"

namespace krpls::app {
namespace {

void ThreeCopies(PrintDialogBox* box) {
  box->texts[dialogs::kPrintCopiesEdit] = "3";
  box->Post(kPrintIdOk);
}

// The frame printing on a file printer, the default printer of WIN.INI.
class PrintCommandTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    vector::InstallPlanServices();
    view::InstallGdiOutput();
    ImageWindowTest::SetUp();
    pages_ = home_ / "pages";
    fs::create_directories(pages_);
    ASSERT_TRUE(WriteProfileString("windows", "device", ("Files,KRPLS,FILE:" + pages_.string()).c_str()));
    old_ = SetPrintDialogResponder(ThreeCopies);
  }
  void TearDown() override {
    SetPrintDialogResponder(old_);
    ImageWindowTest::TearDown();
    engine::ResetGdiOutputDriver();
  }
  fs::path pages_;
  PrintDialogResponder old_ = nullptr;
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
}

}  // namespace
}  // namespace krpls::app
