// Where the clipboard meets other programs: the CLIPBOARD selection on X, the broker
// socket of krpls-clip otherwise (clipboard_broker.h). The frame starts them with its
// window, serves them from its timer, asks the X clipboard manager to keep what it owns
// before its documents close, and stops them at the end.
#pragma once

namespace krpls::platform {

void StartClipboardPeers();
void ServeClipboardPeers();
void SaveClipboardForOtherPrograms();
void StopClipboardPeers();

namespace detail {
bool StartX11Clipboard();
void ServeX11Clipboard();
void SaveX11Clipboard();
void StopX11Clipboard();
}  // namespace detail

}  // namespace krpls::platform
