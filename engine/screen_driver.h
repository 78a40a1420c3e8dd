// The writer table's record for the screen output driver "BLT". The driver itself lives
// in view/, above the engine: the record starts with the not-built writer's entries and
// the view layer fills it when the program or a test starts (view::InstallScreenOutput),
// as raster/ fills PlanServices. Nothing is registered from a static constructor.
#pragma once

#include "engine/filter_driver.h"

namespace krpls::engine {

extern FilterDriver screenOutputDriver;
// The device-context driver "GPI" (view/gdi_output.h), filled the same way.
extern FilterDriver gdiOutputDriver;

// Puts the not-built writer's entries back (tests that installed the driver).
void ResetScreenOutputDriver();
void ResetGdiOutputDriver();

}  // namespace krpls::engine
