// The SANE entry points, taken from libsane when a scanner is first asked for: a run
// that converts files never loads the scanner library and the dozen it pulls in. When
// libsane cannot be loaded, sane_init fails and no scanner is listed.
#if KRPLS_HAVE_SANE
#include <sane/sane.h>

#include <mutex>

#include "platform/loaded_library.h"

namespace {

struct SaneEntries {
  decltype(&::sane_init) init = nullptr;
  decltype(&::sane_exit) exit = nullptr;
  decltype(&::sane_get_devices) getDevices = nullptr;
  decltype(&::sane_open) open = nullptr;
  decltype(&::sane_close) close = nullptr;
  decltype(&::sane_get_option_descriptor) getOptionDescriptor = nullptr;
  decltype(&::sane_control_option) controlOption = nullptr;
  decltype(&::sane_get_parameters) getParameters = nullptr;
  decltype(&::sane_start) start = nullptr;
  decltype(&::sane_read) read = nullptr;
  decltype(&::sane_cancel) cancel = nullptr;
  decltype(&::sane_set_io_mode) setIoMode = nullptr;
  decltype(&::sane_get_select_fd) getSelectFd = nullptr;
  decltype(&::sane_strstatus) strstatus = nullptr;
  bool complete = false;
};

using krpls::platform::BindEntry;

// Loaded once and kept for the process: backends may leave threads or handlers behind.
const SaneEntries& Sane() {
  static SaneEntries entries;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void* library = krpls::platform::OpenLoadedLibrary("libsane.so.1");
    if (!library) return;
    SaneEntries e;
    e.complete =
        BindEntry(library, "sane_init", e.init) && BindEntry(library, "sane_exit", e.exit) &&
        BindEntry(library, "sane_get_devices", e.getDevices) &&
        BindEntry(library, "sane_open", e.open) && BindEntry(library, "sane_close", e.close) &&
        BindEntry(library, "sane_get_option_descriptor", e.getOptionDescriptor) &&
        BindEntry(library, "sane_control_option", e.controlOption) &&
        BindEntry(library, "sane_get_parameters", e.getParameters) &&
        BindEntry(library, "sane_start", e.start) && BindEntry(library, "sane_read", e.read) &&
        BindEntry(library, "sane_cancel", e.cancel) &&
        BindEntry(library, "sane_set_io_mode", e.setIoMode) &&
        BindEntry(library, "sane_get_select_fd", e.getSelectFd) &&
        BindEntry(library, "sane_strstatus", e.strstatus);
    if (e.complete) entries = e;
  });
  return entries;
}

}  // namespace

extern "C" {

SANE_Status sane_init(SANE_Int* version_code, SANE_Auth_Callback authorize) {
  const SaneEntries& e = Sane();
  return e.complete ? e.init(version_code, authorize) : SANE_STATUS_INVAL;
}

// The others are reached only after sane_init succeeded, but stay harmless without it.
void sane_exit() {
  if (Sane().complete) Sane().exit();
}

SANE_Status sane_get_devices(const SANE_Device*** device_list, SANE_Bool local_only) {
  return Sane().complete ? Sane().getDevices(device_list, local_only) : SANE_STATUS_INVAL;
}

SANE_Status sane_open(SANE_String_Const devicename, SANE_Handle* handle) {
  return Sane().complete ? Sane().open(devicename, handle) : SANE_STATUS_INVAL;
}

void sane_close(SANE_Handle handle) {
  if (Sane().complete) Sane().close(handle);
}

const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
  return Sane().complete ? Sane().getOptionDescriptor(handle, option) : nullptr;
}

SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                void* value, SANE_Int* info) {
  return Sane().complete ? Sane().controlOption(handle, option, action, value, info)
                         : SANE_STATUS_INVAL;
}

SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
  return Sane().complete ? Sane().getParameters(handle, params) : SANE_STATUS_INVAL;
}

SANE_Status sane_start(SANE_Handle handle) {
  return Sane().complete ? Sane().start(handle) : SANE_STATUS_INVAL;
}

SANE_Status sane_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
  return Sane().complete ? Sane().read(handle, data, max_length, length) : SANE_STATUS_INVAL;
}

void sane_cancel(SANE_Handle handle) {
  if (Sane().complete) Sane().cancel(handle);
}

SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
  return Sane().complete ? Sane().setIoMode(handle, non_blocking) : SANE_STATUS_INVAL;
}

SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
  return Sane().complete ? Sane().getSelectFd(handle, fd) : SANE_STATUS_INVAL;
}

SANE_String_Const sane_strstatus(SANE_Status status) {
  return Sane().complete ? Sane().strstatus(status) : "SANE is not available";
}

}  // extern "C"

#endif  // KRPLS_HAVE_SANE
