// The reader table's record for the screen capture "CAP". The capture lives in interop/,
// above the engine: the record starts as a not-built reader and interop fills it when the
// program or a test starts (interop::InstallCaptureSource), as view/ fills "BLT".
#pragma once

#include "engine/filter_driver.h"

namespace krpls::engine {

extern FilterDriver captureSourceDriver;

// Puts the not-built reader's entries back (tests that installed the capture).
void ResetCaptureSourceDriver();

}  // namespace krpls::engine
