// What the OLE server keeps of its start (the embedding switch, the link document) and
// of its object, read by the frame, the file dialogs and the menus; the server itself
// is app/ole_server.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win.h"

namespace krpls::view {

struct OleServerState {
  platform::HWND frameWindow{};
  platform::HINSTANCE instance{};
  std::string commandLine;
  int showCommand = 0;
  unsigned classFormat = 0;
  int16_t changed = 0;
  int16_t insideShow = 0;
  std::string linkDocument;
  // The program serves an OLE client: set by the embedding switch and by Create and Open.
  int16_t embedded = 0;
  int16_t openingLinkDocument = 0;  // set while 1056 opens the link document
};

[[nodiscard]] OleServerState& GetOleServerState();

}  // namespace krpls::view
