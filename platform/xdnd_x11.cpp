/*
 * Receives files dragged from other X clients. MakeAware marks a window as a target; Handle then
 * follows the source's messages: enter records the source and whether it offers text/uri-list,
 * position is answered with a status, and drop asks for the data with XConvertSelection. The data
 * arrives later as a SelectionNotify, on which Handle reads the list, delivers the paths and sends
 * the finished message. source_ and offered_ carry the drag from message to message, so one drag
 * is tracked at a time.
 */
#ifdef KRPLS_HAVE_X11

#include "platform/xdnd_x11.h"

#include <X11/Xatom.h>

#include <string>
#include <vector>

namespace krpls::platform::detail {

namespace {

constexpr long kVersion = 5;
// A drop names at most this many bytes of URIs.
constexpr long kMaxListWords = 1 << 20;

}  // namespace

XdndTarget::XdndTarget(Display* display) : display_(display) {
  aware_ = XInternAtom(display_, "XdndAware", False);
  enter_ = XInternAtom(display_, "XdndEnter", False);
  position_ = XInternAtom(display_, "XdndPosition", False);
  status_ = XInternAtom(display_, "XdndStatus", False);
  leave_ = XInternAtom(display_, "XdndLeave", False);
  drop_ = XInternAtom(display_, "XdndDrop", False);
  finished_ = XInternAtom(display_, "XdndFinished", False);
  selection_ = XInternAtom(display_, "XdndSelection", False);
  typeList_ = XInternAtom(display_, "XdndTypeList", False);
  actionCopy_ = XInternAtom(display_, "XdndActionCopy", False);
  uriList_ = XInternAtom(display_, "text/uri-list", False);
  property_ = XInternAtom(display_, "KRPLS_DROP", False);
}

void XdndTarget::MakeAware(Window window) {
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the variable
  // can't be an int.
  const long version = kVersion;
  XChangeProperty(display_, window, aware_, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
}

bool XdndTarget::Offered(const XClientMessageEvent& enter) {
  // Bit 0 of l[1] tells where the types are: when it's clear, l[2] to l[4] hold up to three atoms.
  if (!(enter.data.l[1] & 1)) {
    for (int i = 2; i < 5; ++i) {
      if (static_cast<Atom>(enter.data.l[i]) == uriList_) return true;
    }
    return false;
  }
  // More than three types: they are in the source's type list.
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display_, static_cast<Window>(enter.data.l[0]), typeList_, 0, 1024, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == uriList_;
  }
  // The buffer is freed even when its format isn't the one wanted.
  if (data) XFree(data);
  return found;
}

void XdndTarget::Reply(Atom type, Window window, bool accepted, int actionIndex) {
  XEvent reply{};
  reply.xclient.type = ClientMessage;
  reply.xclient.window = source_;
  reply.xclient.message_type = type;
  reply.xclient.format = 32;
  reply.xclient.data.l[0] = static_cast<long>(window);
  reply.xclient.data.l[1] = accepted ? 1 : 0;
  reply.xclient.data.l[actionIndex] = accepted ? static_cast<long>(actionCopy_) : 0;
  XSendEvent(display_, source_, False, NoEventMask, &reply);
  XFlush(display_);
}

void XdndTarget::Finish(Window window, bool accepted) {
  // Without a source there is nobody to answer, as after a leave message or a finish already sent.
  if (!source_) return;
  // XdndFinished names the action in l[2], XdndStatus in l[4].
  Reply(finished_, window, accepted, 2);
  source_ = 0;
  offered_ = false;
}

bool XdndTarget::Handle(const XEvent& event, HWND hwnd) {
  if (event.type == SelectionNotify) {
    if (event.xselection.selection != selection_) return false;
    std::vector<std::string> paths;
    if (event.xselection.property != None) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // The length counts 32-bit units, so up to 4 MiB are read; True deletes the property once
      // nothing is left unread.
      if (XGetWindowProperty(display_, event.xselection.requestor, event.xselection.property, 0,
                             kMaxListWords, True, AnyPropertyType, &type, &format, &count, &after,
                             &data) == Success &&
          data && format == 8) {
        paths = FilePathsOfUriList(std::string_view(reinterpret_cast<const char*>(data), count));
      }
      if (data) XFree(data);
    }
    // Runs with an empty list when the conversion failed, so the source still gets its answer.
    Finish(event.xselection.requestor, DeliverDroppedFiles(hwnd, paths));
    return true;
  }
  if (event.type != ClientMessage) return false;
  const XClientMessageEvent& m = event.xclient;
  const Window window = m.window;
  if (m.message_type == enter_) {
    source_ = static_cast<Window>(m.data.l[0]);
    // The top byte of l[1] is the source's protocol version: 0x05000001 gives 5 and passes, while
    // 6 would not.
    offered_ = (m.data.l[1] >> 24) <= kVersion && Offered(m);
    return true;
  }
  if (m.message_type == position_) {
    source_ = static_cast<Window>(m.data.l[0]);
    Reply(status_, window, offered_ && AcceptsDroppedFiles(hwnd), 4);
    return true;
  }
  if (m.message_type == leave_) {
    source_ = 0;
    offered_ = false;
    return true;
  }
  if (m.message_type == drop_) {
    source_ = static_cast<Window>(m.data.l[0]);
    if (!offered_ || !AcceptsDroppedFiles(hwnd)) {
      Finish(window, false);
      return true;
    }
    // The answer comes as a later event, so source_ must stay set for Finish. l[2] carries the
    // time of the drop.
    XConvertSelection(display_, selection_, uriList_, property_, window,
                      static_cast<Time>(m.data.l[2]));
    XFlush(display_);
    return true;
  }
  return false;
}

}  // namespace krpls::platform::detail

#endif
