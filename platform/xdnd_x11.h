// The X11 backend's drop target: the XDND protocol (version 5) on the program's
// top-level windows. A drop of a text/uri-list gives the window the local files it
// names (FilePathsOfUriList); nothing else is taken and nothing is fetched.
#pragma once

#include <X11/Xlib.h>

#include "platform/win.h"

namespace krpls::platform::detail {

class XdndTarget {
 public:
  explicit XdndTarget(Display* display);
  // Announces the window as a drop target.
  void MakeAware(Window window);
  // Takes the XDND client messages and the selection that carries the drop; true when
  // the event was one of them.
  bool Handle(const XEvent& event, HWND hwnd);

 private:
  bool Offered(const XClientMessageEvent& enter);
  // An XdndStatus or XdndFinished to the source: accepted, with the copy action at
  // data.l[actionIndex].
  void Reply(Atom type, Window window, bool accepted, int actionIndex);
  void Finish(Window window, bool accepted);

  Display* display_;
  Atom aware_, enter_, position_, status_, leave_, drop_, finished_, selection_, typeList_,
      actionCopy_, uriList_, property_;
  Window source_ = 0;
  bool offered_ = false;
};

}  // namespace krpls::platform::detail
