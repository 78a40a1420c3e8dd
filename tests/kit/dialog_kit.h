// Driving dialogs on the headless backend: a script of steps that run, one at a time,
// whenever a modal dialog waits with nothing to do (what a person would do next), and
// the small acts a step is made of: typing into a field, checking a box, choosing a
// list item with its notification, pressing a button. When the script has no step
// left the dialog ends as Cancel, so a test never waits.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win.h"
#include "platform/win_dialog.h"
#include "view/app_state.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::testkit {

class DialogScript {
 public:
  using Step = std::function<void(platform::HWND dialog)>;
  DialogScript();
  ~DialogScript();
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  // Adds a step; steps run in the order given, each on the innermost modal dialog.
  DialogScript& Then(Step step);
  // The caption of each dialog a step ran on, in order, and of each that came when no
  // step was left (and was cancelled).
  [[nodiscard]] const std::vector<std::string>& Captions() const { return captions_; }
  [[nodiscard]] size_t StepsLeft() const { return steps_.size() - next_; }

 private:
  static void OnIdle(platform::HWND dialog);
  std::vector<Step> steps_;
  size_t next_ = 0;
  std::vector<std::string> captions_;
  platform::DialogIdleHandler previous_ = nullptr;
  DialogScript* outer_ = nullptr;
};

// The acts of a step. Each sends what the control would send when a person did it.
void TypeText(platform::HWND dialog, int id, const std::string& text);
void SetChecked(platform::HWND dialog, int id, bool checked);
// Selects item index of a list or combo box and notifies the dialog (LBN/CBN_SELCHANGE).
void ChooseItem(platform::HWND dialog, int id, int index);
// A list box of several selections: exactly the items given are selected.
void ChooseItems(platform::HWND dialog, int id, const std::vector<int>& indexes);
// A push of the button: BM_CLICK, which checks boxes and sends the command.
void PressButton(platform::HWND dialog, int id);
// A key press and release given to the focus, run through the dialog's loop.
void PressKey(uint16_t virtualKey, bool shift = false, bool alt = false);

// The items of a list or combo box.
[[nodiscard]] std::vector<std::string> ListItems(platform::HWND dialog, int id);
// The controls of a dialog that do not show whole: a line "id \"text\": why" for each
// label (static, button, box, group) wider or taller than the room its control leaves it
// in the layer's font, and for each control reaching outside the dialog. "" when all fit.
[[nodiscard]] std::string UnfitControls(platform::HWND dialog);

// The value of a settings key of the frame ("" when absent).
[[nodiscard]] std::string SettingsValue(const char* key);
// Every key of the frame's settings that reads present, as "KEY=value", sorted.
[[nodiscard]] std::vector<std::string> SettingsEntries();

// For tests of one dialog without the frame: the window layer on the headless backend
// with the program's dialog templates, message boxes recorded, and an empty settings list
// and an AppState standing for the frame's.
class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A key of the settings list; a NULL value removes it.
  void Set(const char* key, const char* value);
  core::TagList* settings_ = nullptr;
  view::AppState app_;
};

}  // namespace krpls::testkit
