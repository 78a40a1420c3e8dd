// A virtual X server for the tests that compare what X shows with the headless
// pictures, and the helpers that read the grabs back.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct _XDisplay;  // Xlib's Display, so the kit's users need not all include Xlib

namespace krpls::testkit {

// The pixels after a netpbm or PAM header ending in "ENDHDR\n" or the maxval line.
[[nodiscard]] std::string PixelBytes(const std::string& file);
// A file's bytes; "" when it cannot be read.
[[nodiscard]] std::string ReadFileText(const std::string& path);

// An Xvfb of its own (1024 x 768 x 24) on a display number nobody uses; stopped when
// the object goes. Without Xlib it never runs.
class Xvfb {
 public:
  // screen: Xvfb's -screen 0 value, width x height x depth.
  explicit Xvfb(const std::string& screen = "1024x768x24");
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  void Stop();
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] bool running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
  std::string display_;
};

// The environment of the program started under the server: its display, home (a '/'
// added) and a runtime directory of its own made under home, away from the test's, and
// the headless backend's choice taken away.
[[nodiscard]] std::vector<std::string> ProgramEnvironmentUnderX(const Xvfb& server,
                                                               const std::string& home);

// The root window's pixels as RGB bytes (1024 x 768 x 3), grabbed with xwd and
// xwdtopnm into scratch; "" on failure.
[[nodiscard]] std::string GrabRootWindow(const std::string& display, const std::string& scratch);

// xdotool with words on the server's display; its exit status.
int RunXdotool(const Xvfb& server, std::vector<std::string> words);

// The server's top-level windows (X window ids), bottom to top; only the viewable ones
// when shownOnly.
[[nodiscard]] std::vector<unsigned long> TopLevelWindows(_XDisplay* display, bool shownOnly);
// The viewable top-level window titled title, or 0.
[[nodiscard]] unsigned long FindShownWindow(_XDisplay* display, const std::string& title);
// Waits about ten seconds at most until the server shows at least count top-level windows
// (exactly count when exact); the number shown then, or 0 when it never did.
unsigned WaitForShownWindows(_XDisplay* display, unsigned count, bool exact = false);

// The topmost viewable top-level window, or 0.
[[nodiscard]] unsigned long TopShownWindow(_XDisplay* display);
// Waits about ten seconds at most until the viewable window shows its first paint on the
// screen (more than one colour: a window not yet painted shows its background alone);
// whether it did.
[[nodiscard]] bool WaitForPaint(_XDisplay* display, unsigned long window);

// Waits about ten seconds at most until the server's input focus is window, so that the
// keys typed next go to it; whether it came.
[[nodiscard]] bool WaitForFocus(_XDisplay* display, unsigned long window);
// WaitForShownWindows(count), then WaitForPaint of the topmost: whether both came.
[[nodiscard]] bool WaitForPaintedWindows(_XDisplay* display, unsigned count);

// Any window of the server, mapped or not, framed by a window manager or not, whose
// WM_NAME is title; 0 when there is none.
[[nodiscard]] unsigned long FindWindowNamed(_XDisplay* display, const std::string& title);
// A window manager (openbox) started on the server: its pid once it has announced itself
// (_NET_SUPPORTING_WM_CHECK on the root window) and manages a window mapped then, or -1
// when it did not within five seconds each. The caller ends it (kill, WaitTool).
[[nodiscard]] int StartWindowManager(const Xvfb& server);

// krpls started under the server with args (and the environment's extra entries), its
// frame shown and the keyboard following the pointer: a connection to the server, which
// the caller closes, or nullptr when the program did not start or its frame never showed.
// *pid is the program's (<= 0 when it did not start).
[[nodiscard]] _XDisplay* StartFrameUnderX(const Xvfb& server, const std::string& home,
                                          const std::vector<std::string>& args, int* pid,
                                          const std::vector<std::string>& extraEnvironment = {});

// krpls under a server of its own, as StartFrameUnderX starts it; the connection closed
// and the program stopped when the object goes. Check Started() before use.
class FrameUnderX {
 public:
  FrameUnderX(const std::string& home, const std::vector<std::string>& args);
  ~FrameUnderX();
  FrameUnderX(const FrameUnderX&) = delete;
  FrameUnderX& operator=(const FrameUnderX&) = delete;
  [[nodiscard]] bool Started() const { return pid_ > 0 && display_; }
  [[nodiscard]] const Xvfb& server() const { return server_; }
  [[nodiscard]] _XDisplay* display() const { return display_; }
  // xdotool with words on the server; its exit status.
  int Xdotool(std::vector<std::string> words) const { return RunXdotool(server_, std::move(words)); }

 private:
  Xvfb server_;
  _XDisplay* display_ = nullptr;
  int pid_ = -1;
};

}  // namespace krpls::testkit
