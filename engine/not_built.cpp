// Stand-in entry points for formats that have no filter yet. Process answers the open
// code too: it must never run after a failed open, and a reader that never sets done
// would otherwise keep the plan asking for bands.
#include "engine/not_built.h"

#include "engine/capture_driver.h"
#include "engine/screen_driver.h"
#include "engine/twain_driver.h"

namespace krpls::engine {
namespace {

Result NotBuiltReaderOpen(ImageHeader*, ImageHeader*, FilterDriver*) {
  return kErrSourceTypeUnsupported;
}

Result NotBuiltReaderProcess(ImageHeader*) {
  return kErrSourceTypeUnsupported;
}

Result NotBuiltWriterOpen(ImageHeader*, ImageHeader*, FilterDriver*) {
  return kErrDestinationTypeUnsupported;
}

Result NotBuiltWriterProcess(ImageHeader*) {
  return kErrDestinationTypeUnsupported;
}

Result NotBuiltClose(ImageHeader*) {
  return kOk;
}

}  // namespace

FilterDriver notBuiltReaderDriver = {NotBuiltReaderOpen, NotBuiltReaderProcess, NotBuiltClose, ""};
FilterDriver notBuiltWriterDriver = {NotBuiltWriterOpen, NotBuiltWriterProcess, NotBuiltClose, ""};

// Starts as a not-built writer (constant-initialised, so no start-up order matters).
FilterDriver screenOutputDriver = {NotBuiltWriterOpen, NotBuiltWriterProcess, NotBuiltClose, ""};

FilterDriver gdiOutputDriver = {NotBuiltWriterOpen, NotBuiltWriterProcess, NotBuiltClose, ""};

void ResetGdiOutputDriver() {
  gdiOutputDriver = notBuiltWriterDriver;
}

FilterDriver twainSourceDriver = {NotBuiltReaderOpen, NotBuiltReaderProcess, NotBuiltClose, ""};

void ResetTwainSourceDriver() {
  twainSourceDriver = notBuiltReaderDriver;
}

FilterDriver captureSourceDriver = {NotBuiltReaderOpen, NotBuiltReaderProcess, NotBuiltClose, ""};

void ResetCaptureSourceDriver() {
  captureSourceDriver = notBuiltReaderDriver;
}

void ResetScreenOutputDriver() {
  screenOutputDriver = notBuiltWriterDriver;
}

}  // namespace krpls::engine
