// The X11 backend (Xlib): not built yet; the layer falls back to an error.
#include "platform/win_internal.h"

namespace krpls::platform::detail {

std::unique_ptr<Backend> MakeX11Backend() {
  return nullptr;
}

}  // namespace krpls::platform::detail
