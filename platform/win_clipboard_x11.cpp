// The clipboard between programs on X: the CLIPBOARD selection, on a connection of its
// own served from the frame's timer. Owning it answers TARGETS, TIMESTAMP and every
// target of clipboard_targets.h, large ones by INCR; another owner's targets are fetched
// when the program reads them (INCR too). At exit a clipboard manager is asked to keep
// the data (SAVE_TARGETS).
#include "platform/clipboard_peers.h"

#ifdef KRPLS_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/clipboard.h"
#include "platform/clipboard_targets.h"

namespace krpls::platform::detail {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr int kWaitMs = 3000;

struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::vector<uint8_t> bytes;
  size_t offset;
};

struct X11Clip {
  Display* display = nullptr;
  Window window = 0;
  Atom clipboard = 0, targets = 0, timestamp = 0, incr = 0, manager = 0, saveTargets = 0,
       property = 0, multiple = 0;
  bool owning = false;
  Time ownedAt = CurrentTime;
  Window foreignOwner = 0;
  std::vector<std::string> foreignTargets;
  std::vector<Transfer> transfers;
};

X11Clip& X() {
  static X11Clip clip;
  return clip;
}

Atom AtomOf(const std::string& name) {
  return XInternAtom(X().display, name.c_str(), False);
}

std::string NameOf(Atom atom) {
  char* name = atom ? XGetAtomName(X().display, atom) : nullptr;
  std::string text = name ? name : "";
  if (name) XFree(name);
  return text;
}

Time ServerTime() {
  // A zero-length append makes the server send the time in a PropertyNotify.
  X11Clip& x = X();
  XChangeProperty(x.display, x.window, x.property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(x.display, x.window, PropertyChangeMask, &event);
  return event.xproperty.time;
}

void Answer(const XSelectionRequestEvent& request) {
  X11Clip& x = X();
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  const Atom property = request.property ? request.property : request.target;
  reply.property = None;
  if (x.owning && request.selection == x.clipboard) {
    if (request.target == x.targets) {
      std::vector<Atom> atoms = {x.targets, x.timestamp};
      for (const std::string& name : ClipboardTargetNames()) atoms.push_back(AtomOf(name));
      XChangeProperty(x.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
      reply.property = property;
    } else if (request.target == x.timestamp) {
      long time = long(x.ownedAt);
      XChangeProperty(x.display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.property = property;
    } else if (std::vector<uint8_t> bytes; request.target != x.multiple &&
                                           ClipboardTargetBytes(NameOf(request.target), &bytes)) {
      if (bytes.size() > kChunkBytes) {
        long size = long(bytes.size());
        XSelectInput(x.display, request.requestor, PropertyChangeMask);
        XChangeProperty(x.display, request.requestor, property, x.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        x.transfers.push_back(
            Transfer{request.requestor, property, request.target, std::move(bytes), 0});
      } else {
        XChangeProperty(x.display, request.requestor, property, request.target, 8, PropModeReplace,
                        bytes.data(), int(bytes.size()));
      }
      reply.property = property;
    }
  }
  XEvent event{};
  event.xselection = reply;
  XSendEvent(x.display, request.requestor, False, NoEventMask, &event);
}

// The next piece of an INCR transfer once the requestor took the last one.
void ContinueTransfer(const XPropertyEvent& notice) {
  X11Clip& x = X();
  if (notice.state != PropertyDelete) return;
  for (auto it = x.transfers.begin(); it != x.transfers.end(); ++it) {
    if (it->requestor != notice.window || it->property != notice.atom) continue;
    const size_t count = std::min(kChunkBytes, it->bytes.size() - it->offset);
    XChangeProperty(x.display, it->requestor, it->property, it->type, 8, PropModeReplace,
                    it->bytes.data() + it->offset, int(count));
    it->offset += count;
    // The piece of no bytes ends the transfer.
    if (count == 0) {
      XSelectInput(x.display, it->requestor, NoEventMask);
      x.transfers.erase(it);
    }
    return;
  }
}

void Dispatch(XEvent& event) {
  X11Clip& x = X();
  switch (event.type) {
    case SelectionRequest:
      Answer(event.xselectionrequest);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == x.clipboard) x.owning = false;
      break;
    case PropertyNotify:
      ContinueTransfer(event.xproperty);
      break;
    default:
      break;
  }
}

// Waits for an event that match accepts, serving the others; false after the wait.
template <typename Match>
bool WaitFor(Match match, XEvent* found) {
  X11Clip& x = X();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    while (XPending(x.display)) {
      XNextEvent(x.display, found);
      if (match(*found)) return true;
      Dispatch(*found);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(x.display), POLLIN, 0};
    (void)poll(&p, 1, int(left.count()));
  }
}

// Another owner's target as bytes (INCR followed); empty when it does not come.
std::vector<uint8_t> Convert(Atom target) {
  X11Clip& x = X();
  XDeleteProperty(x.display, x.window, x.property);
  XConvertSelection(x.display, x.clipboard, target, x.property, x.window, CurrentTime);
  XEvent event;
  if (!WaitFor(
          [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == x.window;
          },
          &event) ||
      event.xselection.property == None)
    return {};
  auto take = [&](Atom* type) {
    std::vector<uint8_t> bytes;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.display, x.window, x.property, 0, 0x7FFFFFF, True, AnyPropertyType,
                           &actual, &format, &count, &after, &data) == Success &&
        data) {
      const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
      bytes.assign(data, data + count * unit);
      XFree(data);
    }
    *type = actual;
    return bytes;
  };
  Atom type = 0;
  std::vector<uint8_t> bytes = take(&type);
  if (type != x.incr) return bytes;
  bytes.clear();
  for (;;) {
    if (!WaitFor(
            [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == x.window &&
                     e.xproperty.atom == x.property && e.xproperty.state == PropertyNewValue;
            },
            &event))
      return {};
    std::vector<uint8_t> piece = take(&type);
    if (piece.empty()) return bytes;
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
}

void Announce(const std::vector<unsigned>&) {
  X11Clip& x = X();
  x.ownedAt = ServerTime();
  XSetSelectionOwner(x.display, x.clipboard, x.window, x.ownedAt);
  x.owning = XGetSelectionOwner(x.display, x.clipboard) == x.window;
  x.foreignOwner = 0;
  XFlush(x.display);
}

std::vector<uint8_t> Fetch(unsigned format) {
  const std::string target = PreferredTarget(format, X().foreignTargets);
  if (target.empty()) return {};
  return FormatBytesOfTarget(target, Convert(AtomOf(target)));
}

const ClipboardPeer kX11Peer{Announce, Fetch};

// A new owner elsewhere: its targets become the program's clipboard.
void NoticeForeignOwner() {
  X11Clip& x = X();
  const Window owner = XGetSelectionOwner(x.display, x.clipboard);
  if (owner == None || owner == x.window || owner == x.foreignOwner) return;
  x.foreignOwner = owner;
  x.foreignTargets.clear();
  std::vector<uint8_t> list = Convert(x.targets);
  std::vector<unsigned> formats;
  for (size_t at = 0; at + sizeof(long) <= list.size(); at += sizeof(long)) {
    long atom = 0;
    std::memcpy(&atom, list.data() + at, sizeof atom);
    std::string name = NameOf(Atom(atom));
    x.foreignTargets.push_back(name);
    if (unsigned f = FormatOfTarget(name);
        f && std::find(formats.begin(), formats.end(), f) == formats.end())
      formats.push_back(f);
  }
  TakeForeignClipboard(formats);
}

}  // namespace

bool StartX11Clipboard() {
  X11Clip& x = X();
  if (x.display) return true;
  x.display = XOpenDisplay(nullptr);
  if (!x.display) return false;
  x.window = XCreateSimpleWindow(x.display, DefaultRootWindow(x.display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(x.display, x.window, PropertyChangeMask);
  x.clipboard = AtomOf("CLIPBOARD");
  x.targets = AtomOf("TARGETS");
  x.timestamp = AtomOf("TIMESTAMP");
  x.incr = AtomOf("INCR");
  x.manager = AtomOf("CLIPBOARD_MANAGER");
  x.saveTargets = AtomOf("SAVE_TARGETS");
  x.multiple = AtomOf("MULTIPLE");
  x.property = AtomOf("KRPLS_CLIPBOARD");
  SetClipboardPeer(&kX11Peer);
  return true;
}

void ServeX11Clipboard() {
  X11Clip& x = X();
  if (!x.display) return;
  while (XPending(x.display)) {
    XEvent event;
    XNextEvent(x.display, &event);
    Dispatch(event);
  }
  if (!x.owning) NoticeForeignOwner();
  XFlush(x.display);
}

void SaveX11Clipboard() {
  X11Clip& x = X();
  if (!x.display || !x.owning || XGetSelectionOwner(x.display, x.manager) == None) return;
  XConvertSelection(x.display, x.manager, x.saveTargets, None, x.window, x.ownedAt);
  XEvent event;
  (void)WaitFor(
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.selection == x.manager;
      },
      &event);
}

void StopX11Clipboard() {
  X11Clip& x = X();
  if (!x.display) return;
  SetClipboardPeer(nullptr);
  XDestroyWindow(x.display, x.window);
  XCloseDisplay(x.display);
  x = X11Clip{};
}

}  // namespace krpls::platform::detail

#else

namespace krpls::platform::detail {
bool StartX11Clipboard() {
  return false;
}
void ServeX11Clipboard() {}
void SaveX11Clipboard() {}
void StopX11Clipboard() {}
}  // namespace krpls::platform::detail

#endif
