/*
 * Chooses by window backend which exchange with other programs is started, the X11 selection or
 * the broker socket.
 */
#include "platform/clipboard_peers.h"

#include <string>

#include "platform/clipboard_broker.h"
#include "platform/win.h"

namespace krpls::platform {

namespace {
bool UsesX11() {
  return std::string(WindowLayerBackendName()) == "x11";
}
}  // namespace

void StartClipboardPeers() {
  if (UsesX11()) {
    (void)detail::StartX11Clipboard();
  } else {
    (void)StartClipboardBroker();
  }
}

// Calls both without asking which was started; the broker's part returns at once when it has no
// listener.
void ServeClipboardPeers() {
  detail::ServeX11Clipboard();
  ServeClipboardBroker();
}

void SaveClipboardForOtherPrograms() {
  detail::SaveX11Clipboard();
}

void StopClipboardPeers() {
  detail::StopX11Clipboard();
  StopClipboardBroker();
}

}  // namespace krpls::platform
