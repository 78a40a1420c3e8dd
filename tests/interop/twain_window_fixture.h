// The frame on the headless backend with the TWAIN source installed, and the source
// manager, the libraries and the reader's state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include "engine/twain_driver.h"
#include "interop/twain.h"
#include "platform/library.h"
#include "platform/twain_manager.h"
#include "tests/app/image_window_fixture.h"

namespace krpls::app {

class TwainWindowTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    ImageWindowTest::SetUp();
    interop::InstallTwainSource();
    interop::ResetTwainState();
    ResetTwainManager();
    ResetLibraries();
    ResetRecordedMessageBoxes();
  }
  void TearDown() override {
    interop::ResetTwainState();
    ResetTwainManager();
    engine::ResetTwainSourceDriver();
    ImageWindowTest::TearDown();
  }
};

}  // namespace krpls::app
