// The headless frame of image_window_fixture.h with the vector pipeline and the
// device-context driver in place, for tests of metafiles in windows and on printers.
#pragma once

#include <filesystem>
#include <string>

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
  // A copy of one of the metafile reader's saved inputs in the test's home.
  std::string Corpus(const char* name) {
    const fs::path path = home_ / name;
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / "corpus" / "reader_fuzz_WMF" / name, path);
    return path.string();
  }
};

}  // namespace krpls::app
