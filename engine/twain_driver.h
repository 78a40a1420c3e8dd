// The reader table's record for the TWAIN source "TWN". The reader lives in interop/,
// above the engine: the record starts with the not-built reader's entries and
// interop::InstallTwainSource fills it when the program or a test starts.
#pragma once

#include "engine/filter_driver.h"

namespace krpls::engine {

extern FilterDriver twainSourceDriver;

// Puts the not-built reader's entries back (tests that installed the reader).
void ResetTwainSourceDriver();

}  // namespace krpls::engine
