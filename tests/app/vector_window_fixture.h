// The headless frame of image_window_fixture.h with the vector pipeline and the
// device-context driver in place, for tests of metafiles in windows and on printers.
#pragma once

#include <filesystem>
#include <string>

#include "app/frame_edit.h"
#include "core/taglist.h"
#include "tests/app/image_window_fixture.h"
#include "vector/pipeline.h"
#include "view/gdi_output.h"

namespace krpls::app {

class VectorWindowTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    vector::InstallPlanServices();
    view::InstallGdiOutput();
    ImageWindowTest::SetUp();
  }
  void TearDown() override {
    ImageWindowTest::TearDown();
    engine::ResetGdiOutputDriver();
  }
  // A copy of one of a reader's saved inputs (the metafile reader's unless told) in the
  // test's home, under copyName when given.
  std::string Corpus(const char* name, const char* reader = "WMF", const char* copyName = nullptr) {
    const fs::path path = home_ / (copyName ? copyName : name);
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / "corpus" / (std::string("reader_fuzz_") + reader) / name, path);
    return path.string();
  }
  void Command(uint16_t id) {
    SendMessage(frame_, WM_COMMAND, id, 0);
    Pump();
  }
  // A crop drag from (x0, y0) to (x1, y1) in the window's client area.
  void CropDrag(HWND window, int x0, int y0, int x1, int y1) {
    Command(kCmdCrop);
    SendMessage(window, WM_LBUTTONDOWN, 0, MAKELPARAM(x0, y0));
    SendMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(x1, y1));
    SendMessage(window, WM_LBUTTONUP, 0, MAKELPARAM(x1, y1));
    Pump();
  }
  // Edit > Rotate, the rotation dialog answering OK with this angle in the active view's
  // options.
  void RotateTo(const char* angle) {
    RotationAnswer() = angle;
    const EditDialogRunner before = SetEditDialogRunner([](HWND, uint16_t) {
      view::View* v = view::GetActiveView();
      if (!v) return 0;
      (void)core::SetTag(v->destination->tags, "~~~ROT", RotationAnswer().c_str());
      return 1;
    });
    Command(kCmdRotate);
    (void)SetEditDialogRunner(before);
  }
  // One step of a walk through turns: Undo for null, Undo All for "all", else a turn.
  void TurnOrUndo(const char* step) {
    if (!step) {
      Command(kCmdUndo);
    } else if (std::string(step) == "all") {
      Command(kCmdUndoAll);
    } else {
      RotateTo(step);
    }
  }
  static std::string& RotationAnswer() {
    static std::string angle;
    return angle;
  }
  // The window's client area as a picture.
  testkit::Image Shown(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    testkit::Image shown;
    shown.width = client.right;
    shown.height = client.bottom;
    shown.bitsPerPixel = 24;
    HDC dc = GetDC(window);
    for (int y = 0; y < client.bottom; ++y) {
      for (int x = 0; x < client.right; ++x) shown.pixels.push_back(PixelOf(GetPixel(dc, x, y)));
    }
    ReleaseDC(window, dc);
    return shown;
  }
};

}  // namespace krpls::app
