#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/headless.h"
#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"
#include "tests/kit/dialog_kit.h"

namespace krpls::resources {
namespace {

using namespace krpls::platform;

LRESULT Quiet(HWND, uint32_t, WPARAM, LPARAM) {
  return 0;
}

// Every dialog of the frame, made from its template: each label (static text, button,
// box or group caption) fits its control in the layer's font, and each control lies
// inside the dialog. With KRPLS_DIALOG_SHOTS naming a folder, a picture of each dialog
// goes there with a list of the dialogs' names and sizes.
TEST(DialogLayout, EveryLabelFitsItsControl) {
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  SetResourceTables(FrameResourceTables());
  const char* shots = std::getenv("KRPLS_DIALOG_SHOTS");
  std::string sizes;
  std::string faults;
  ASSERT_FALSE(DialogTemplates().empty());
  for (const DialogTemplate& res : DialogTemplates()) {
    HWND dialog = CreateDialogIndirectParam(HINSTANCE{}, res, kNoWindow, Quiet, 0);
    ASSERT_NE(dialog, kNoWindow) << res.name;
    const std::string unfit = testkit::UnfitControls(dialog);
    for (size_t at = 0; at < unfit.size();) {
      const size_t end = unfit.find('\n', at);
      faults += std::string(res.name) + " " + unfit.substr(at, end + 1 - at);
      at = end + 1;
    }
    if (shots) {
      PumpWaitingMessages();
      RECT w{};
      GetWindowRect(dialog, &w);
      sizes += std::string(res.name) + " \"" + (res.caption ? res.caption : "") + "\" " +
               std::to_string(w.right - w.left) + "x" + std::to_string(w.bottom - w.top) + "\n";
      WriteFileAtomically(std::string(shots) + "/" + res.name + ".pam", WindowPam(dialog));
    }
    DestroyWindow(dialog);
  }
  EXPECT_EQ(faults, "");
  if (shots) WriteFileAtomically(std::string(shots) + "/sizes.txt", sizes);
  CloseWindowLayer();
}

}  // namespace
}  // namespace krpls::resources
