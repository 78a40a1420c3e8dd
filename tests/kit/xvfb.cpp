/*
 * Starts a private X server and the programs under test on it, then watches them from outside
 * through Xlib. Waiting is done by polling: helpers list the root's children, look at their state,
 * title or pixels, and repeat until a condition holds or time runs out. StartFrameUnderX builds on
 * these to return once a painted window is up, and FrameUnderX ties server, program and connection
 * to one lifetime. Without the Xlib headers no server is started and the window functions answer
 * as failed calls would.
 */
#include "tests/kit/xvfb.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/kit/filter_kit.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define KRPLS_KIT_X11 1
#endif

namespace krpls::testkit {

namespace fs = std::filesystem;

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string PixelBytes(const std::string& file) {
  size_t at = file.find("ENDHDR\n");
  if (at != std::string::npos) return file.substr(at + 7);
  // P6: magic, width, height, maxval, each ended by whitespace.
  size_t pos = 0;
  // Each turn skips whitespace and then one field, ending on the whitespace after it. For "P6\n2
  // 1\n255\n" the last turn ends at 10, so the pixels start at 11; just one byte is skipped there
  // because a pixel byte may itself look like whitespace.
  for (int field = 0; field < 4; ++field) {
    pos = file.find_first_not_of(" \t\r\n", pos);
    pos = file.find_first_of(" \t\r\n", pos);
    if (pos == std::string::npos) return "";
  }
  return file.substr(pos + 1);
}

namespace {

// The pid in a display's lock file, or -1.
int LockHolder(int number) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  int pid = -1;
  if (!(lock >> pid)) return -1;
  return pid;
}

}  // namespace

Xvfb::Xvfb(const std::string& screen) {
  (void)screen;
#ifdef KRPLS_KIT_X11
  // Tests running at once tend to begin at different numbers: pid 1234 starts at 60 + 34 = 94.
  // When no number below 200 works, pid_ stays -1 and running() is false.
  for (int number = 60 + getpid() % 50; number < 200 && pid_ < 0; ++number) {
    if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
        fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
      continue;
    std::string name = ":" + std::to_string(number);
    // -noreset: the server would otherwise reset, refusing connections for a moment, when
    // the probe below, its last client, goes.
    int pid =
        StartTool({"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    // A server gets about five seconds (100 tries, 50 ms apart) before its number is given up.
    for (int tries = 0; tries < 100 && pid > 0; ++tries) {
      // Another test may have started a server on the same number at the same time:
      // the display is ours only when its lock file names our server.
      if (LockHolder(number) == pid) {
        // The lock file does not prove that the server takes connections yet, so one is opened
        // before the number is kept.
        if (Display* d = XOpenDisplay(name.c_str())) {
          XCloseDisplay(d);
          pid_ = pid;
          display_ = name;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server that lost the race or never answered is ended here, so that none is left behind
    // when the next number is tried.
    if (pid_ < 0 && pid > 0) {
      kill(pid, SIGTERM);
      WaitTool(pid, 2000);
    }
  }
#endif
}

void Xvfb::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  WaitTool(pid_, 5000);
  // Makes a second call harmless: the destructor calls Stop() again after an explicit one, and the
  // old pid may by then belong to another process.
  pid_ = -1;
}

std::string GrabRootWindow(const std::string& display, const std::string& scratch) {
  // The shell reports the status of the last command in the pipe, xwdtopnm. The scratch path
  // stands in single quotes, so it must not contain one.
  const std::string command = "xwd -root -display " + display + " -silent | xwdtopnm > '" +
                              scratch + "' 2>/dev/null";
  if (RunTool({"sh", "-c", command}) != 0) return "";
  return PixelBytes(ReadFileText(scratch));
}

std::vector<std::string> ProgramEnvironmentUnderX(const Xvfb& server, const std::string& home) {
  const std::filesystem::path runtime = std::filesystem::path(home) / "run";
  std::filesystem::create_directories(runtime);
  // The XDG rules ask for a runtime directory that its owner alone can enter, mode 0700.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return {"DISPLAY=" + server.display(), "KRPLS_HOME=" + home + "/", "XDG_RUNTIME_DIR=" + runtime.string(),
          "KRPLS_BACKEND"};
}

int RunXdotool(const Xvfb& server, std::vector<std::string> words) {
  // env sets DISPLAY for this one command and leaves the test's own environment as it is.
  words.insert(words.begin(), {"env", "DISPLAY=" + server.display(), "xdotool"});
  return RunTool(words);
}

#ifdef KRPLS_KIT_X11
namespace {
// A window may go between a listing of the server's windows and a look at it (a box
// closing, a probe destroyed): the error of that look is not the test's failure, and
// the call that met it answers nothing. Any other error goes to Xlib's handler.
XErrorHandler xlibHandler = nullptr;
int IgnoreVanishedWindows(Display* display, XErrorEvent* error) {
  // Xlib ignores what a handler returns; the failed request reports itself through its own zero
  // status, which the callers below test.
  if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch)
    return 0;
  return xlibHandler ? xlibHandler(display, error) : 0;
}
// Runs during static initialization, before any test opens a display. The handler is shared by the
// whole process, and the one it replaces is kept for the errors that are passed on.
const bool kIgnoresVanishedWindows = [] {
  xlibHandler = XSetErrorHandler(IgnoreVanishedWindows);
  return true;
}();
}  // namespace

std::vector<unsigned long> TopLevelWindows(_XDisplay* display, bool shownOnly) {
  (void)kIgnoresVanishedWindows;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> windows;
  // The children come in stacking order, bottom to top, and TopShownWindow relies on that when it
  // takes the last. One that vanishes before its attributes are read is left out when shownOnly is
  // set.
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!shownOnly ||
          (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable))
        windows.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return windows;
}

unsigned long FindShownWindow(_XDisplay* display, const std::string& title) {
  // Asks the root's direct children alone. Under a window manager that puts windows into frames,
  // the titled window lies deeper, where FindWindowNamed still reaches it.
  for (unsigned long window : TopLevelWindows(display, true)) {
    char* name = nullptr;
    const bool named = XFetchName(display, window, &name) && name && title == name;
    if (name) XFree(name);
    if (named) return window;
  }
  return 0;
}

unsigned WaitForShownWindows(_XDisplay* display, unsigned count, bool exact) {
  unsigned shown = 0;
  const bool came = WaitUntil(
      [&] {
        shown = static_cast<unsigned>(TopLevelWindows(display, true).size());
        return exact ? shown == count : shown >= count;
      },
      10000, 50);
  // 0 means that the time ran out, or that exactly 0 windows were asked for and reached.
  return came ? shown : 0;
}

namespace {
// Whether the window shows more than one colour: its first paint has reached the server
// (a window not yet painted shows its background alone).
bool ShowsAPaint(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return false;
  // Read from the root, within the screen: a window's own image must lie on the screen whole.
  const Window root = DefaultRootWindow(display);
  int x = 0, y = 0;
  Window child = 0;
  // The position in the attributes is relative to the parent, which may be a manager's frame, so
  // the origin is translated to root coordinates.
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  // Clips to the screen, as XGetImage fails for a rectangle that leaves it: a window 100 wide at x
  // = -10 is read from 0 to 90. One wholly outside leaves nothing and counts as not painted.
  const int left = std::max(0, x), top = std::max(0, y);
  const int right = std::min(x + attributes.width, DisplayWidth(display, DefaultScreen(display)));
  const int bottom = std::min(y + attributes.height, DisplayHeight(display, DefaultScreen(display)));
  if (right <= left || bottom <= top) return false;
  XImage* image = XGetImage(display, root, left, top, unsigned(right - left), unsigned(bottom - top),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool painted = false;
  // Every second pixel of every second row is enough and keeps the repeated polling cheap: a 3 x 3
  // image is judged by its four corners.
  for (int y = 0; y < image->height && !painted; y += 2)
    for (int x = 0; x < image->width && !painted; x += 2) painted = XGetPixel(image, x, y) != first;
  XDestroyImage(image);
  return painted;
}
}  // namespace

bool WaitForPaint(_XDisplay* display, unsigned long window) {
  return WaitUntil([&] { return ShowsAPaint(display, window); });
}

bool WaitForFocus(_XDisplay* display, unsigned long window) {
  return WaitUntil([&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == window;
  });
}

bool WaitForPaintedWindows(_XDisplay* display, unsigned count) {
  // The topmost window is looked up once, after the count is reached; the wait for paint then
  // stays with that window even if another rises above it.
  return WaitForShownWindows(display, count) >= count && WaitForPaint(display, TopShownWindow(display));
}

unsigned long TopShownWindow(_XDisplay* display) {
  const std::vector<unsigned long> shown = TopLevelWindows(display, true);
  return shown.empty() ? 0 : shown.back();
}

namespace {
Window FindNamedBelow(Display* display, Window parent, const std::string& title) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  // Depth first: a child's own name is tested before its descendants. A child that vanished has no
  // name and no tree, so the search goes on with its sibling.
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name && title == name) found = children[i];
    if (name) XFree(name);
    if (!found) found = FindNamedBelow(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}
}  // namespace

unsigned long FindWindowNamed(_XDisplay* display, const std::string& title) {
  return FindNamedBelow(display, DefaultRootWindow(display), title);
}

namespace {
// Whether the manager takes a window mapped now, within five seconds: a probe window
// mapped just after its announcement is never shown, so probes are mapped until one shows
// within half a second. Each probe goes again.
bool ManagesANewWindow(Display* display) {
  return WaitUntil(
      [&] {
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
        // With a manager in place this request is redirected to it, so the probe becoming viewable
        // shows that the manager acted.
        XMapWindow(display, probe);
        XSync(display, False);
        const bool shown = WaitUntil(
            [&] {
              XWindowAttributes attributes{};
              return XGetWindowAttributes(display, probe, &attributes) && attributes.map_state == IsViewable;
            },
            500, 20);
        XDestroyWindow(display, probe);
        XSync(display, False);
        return shown;
      },
      5000, 0);
}
}  // namespace

int StartWindowManager(const Xvfb& server) {
  const int pid = StartTool({"openbox"}, {"DISPLAY=" + server.display()});
  if (pid <= 0) return -1;
  Display* display = XOpenDisplay(server.display().c_str());
  const Atom check = display ? XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False) : 0;
  const bool settled = display && WaitUntil([&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Success alone is not enough: asking for a property that does not exist also succeeds, with
    // no items.
    const bool announced =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1;
    if (data) XFree(data);
    return announced;
  }, 5000, 50) && ManagesANewWindow(display);
  if (display) XCloseDisplay(display);
  if (settled) return pid;
  // After a failure nothing is left for the caller to end, which is why -1 can stand for every
  // failed start.
  kill(pid, SIGTERM);
  WaitTool(pid, 2000);
  return -1;
}

_XDisplay* StartFrameUnderX(const Xvfb& server, const std::string& home, const std::vector<std::string>& args,
                            int* pid, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> environment = ProgramEnvironmentUnderX(server, home);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  *pid = StartTool(argv, environment);
  // *pid is already set here, so a later nullptr can come with a running program, which the caller
  // still has to stop; FrameUnderX does so in its destructor.
  if (*pid <= 0) return nullptr;
  Display* display = XOpenDisplay(server.display().c_str());
  if (!display) return nullptr;
  // The frame shown and painted: the program is in its message loop.
  if (!WaitForPaintedWindows(display, 1)) {
    XCloseDisplay(display);
    return nullptr;
  }
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled the focus change, so that keys sent afterwards over another
  // connection, such as xdotool's, come after it.
  XSync(display, False);
  return display;
}
#else
_XDisplay* StartFrameUnderX(const Xvfb&, const std::string&, const std::vector<std::string>&, int* pid,
                            const std::vector<std::string>&) {
  *pid = -1;
  return nullptr;
}
std::vector<unsigned long> TopLevelWindows(_XDisplay*, bool) { return {}; }
unsigned long FindShownWindow(_XDisplay*, const std::string&) { return 0; }
unsigned long FindWindowNamed(_XDisplay*, const std::string&) { return 0; }
int StartWindowManager(const Xvfb&) { return -1; }
unsigned WaitForShownWindows(_XDisplay*, unsigned, bool) { return 0; }
bool WaitForPaint(_XDisplay*, unsigned long) { return false; }
bool WaitForPaintedWindows(_XDisplay*, unsigned) { return false; }
bool WaitForFocus(_XDisplay*, unsigned long) { return false; }
unsigned long TopShownWindow(_XDisplay*) { return 0; }
#endif

FrameUnderX::FrameUnderX(const std::string& home, const std::vector<std::string>& args) {
  if (server_.running()) display_ = StartFrameUnderX(server_, home, args, &pid_);
}

FrameUnderX::~FrameUnderX() {
#ifdef KRPLS_KIT_X11
  // Connection and program go first; server_ is destroyed after this body, so the program is not
  // left without its server while it shuts down.
  if (display_) XCloseDisplay(display_);
#endif
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    (void)WaitTool(pid_, 10000);
  }
}

}  // namespace krpls::testkit
