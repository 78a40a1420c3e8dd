// The driver of every table entry whose format has no filter in this build: its open
// answers -1002 as a reader and -1004 as a writer, so a lookup still finds the format
// and the document open or export fails with the system's "unsupported" code.
#pragma once

#include "engine/filter_driver.h"

namespace krpls::engine {

// Open and process answer -1002; close answers 0.
extern FilterDriver notBuiltReaderDriver;
// Open and process answer -1004; close answers 0.
extern FilterDriver notBuiltWriterDriver;

}  // namespace krpls::engine
