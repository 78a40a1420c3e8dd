// The program under a real X server (Xvfb, no window manager) as a drop target and as
// the first copy of a second start: a drag source of the test's own speaks XDND to the
// frame and drops a file URI, which opens; a second start puts the first copy's frame
// on top of the screen's stacking order and opens the file it hands over. Skipped
// without Xvfb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/kit/filter_kit.h"
#include "tests/kit/xvfb.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Starts the program on a private X server with a home directory of its own, acts on it from
// outside and watches its window for the effect. The fixture's SetUp stores the display connection
// and the frame's window id, which the helpers and tests rely on. A test sends client messages to
// the frame, or runs the program again, then polls the window's pixels or its place in the
// stacking order. Close ends the program through its own window and checks the exit code. Without
// the Xlib headers a single skipped test takes the place of all this.
#define KRPLS_TEST_X11 1
#endif

namespace krpls::app {
namespace {

namespace fs = std::filesystem;

#ifdef KRPLS_TEST_X11

// Checks first and sleeps afterwards, so a condition that already holds costs no wait; 40 ms gives
// checks at 0, 20 and 40. Time spent inside done is not counted.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class DropTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRPLS_REQUIRE_TOOL("Xvfb");
    home_ = fs::temp_directory_path() /
            ("krpls_xdnd_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "My Pictures");
    std::ofstream(home_ / "krpls.set", std::ios::binary) << "XWIDTH=500\r\nYHEIGHT=400\r\n";
    // The space and the semicolon make the drop test's URI differ from the path, as %20 and %3B,
    // so the program has to unescape it to find the file.
    picture_ = home_ / "My Pictures" / "a;b.pcx";
    fs::copy_file(fs::path(KRPLS_TEST_DATA) / ".." / "samples" / "krelbo8.pcx", picture_);
    server_ = std::make_unique<testkit::Xvfb>();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    env_ = testkit::ProgramEnvironmentUnderX(*server_, home_.string());
    program_ = testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls"}, env_);
    ASSERT_GT(program_, 0);
    // The condition also stores the window id: frame_ stays 0 until the window is found, and every
    // later message and pixel read goes to that id.
    ASSERT_TRUE(WaitFor([&] { return (frame_ = testkit::FindShownWindow(display_, "Krelbo Plus")) != 0; }, 10000))
        << "the frame never showed";
  }
  void TearDown() override {
    if (program_ > 0) testkit::WaitTool(program_, 0);
    // The connection is closed while the server still runs; Xlib's default handler for a lost
    // connection ends the whole test process.
    if (display_) XCloseDisplay(display_);
    server_.reset();
    fs::remove_all(home_);
  }
  // The frame's pixels below its status bar's top: what the MDI client shows.
  std::string ClientPixels() {
    // XGetImage raises an error if the rectangle leaves the window, so 500 by 300 stays within the
    // 500 by 400 written to krpls.set.
    XImage* image = XGetImage(display_, frame_, 0, 0, 500, 300, AllPlanes, ZPixmap);
    if (!image) return "";
    std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(image->height));
    XDestroyImage(image);
    return bytes;
  }
  void Send(Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    // Format 32 takes its five values as long in memory, even where long has 64 bits, so window
    // ids and atoms go in unpacked.
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display_, to, False, NoEventMask, &e);
    XFlush(display_);
  }
  // The next event of type (a client message of that atom when message is set) on
  // window, within milliseconds; answers selection requests with list meanwhile.
  bool NextEvent(Window window, int type, Atom message, XEvent* out, const std::string& list,
                 int milliseconds = 5000) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
      // XNextEvent blocks on an empty queue, so XPending guards it and keeps the time limit
      // working. Events that do not match are dropped, so a caller must ask for replies in the
      // order they arrive.
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        // The program's request for the dropped list comes to this same connection, which owns the
        // source window. Left unanswered, the drop could not be completed while the test waits for
        // its end.
        if (e.type == SelectionRequest) AnswerRequest(e.xselectionrequest, list);
        if (e.type == type && e.xany.window == window &&
            (type != ClientMessage || e.xclient.message_type == message)) {
          *out = e;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void AnswerRequest(const XSelectionRequestEvent& r, const std::string& list) {
    // The data must be on the requestor's window before the notification goes out, since that
    // event tells the requestor to read it.
    XChangeProperty(display_, r.requestor, r.property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = r.property;
    reply.xselection.time = r.time;
    XSendEvent(display_, r.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }
  void Close() {
    Send(frame_, XInternAtom(display_, "WM_PROTOCOLS", False),
         long(XInternAtom(display_, "WM_DELETE_WINDOW", False)), 0, 0, 0, 0);
    EXPECT_EQ(testkit::WaitTool(program_, 10000), 0);
    // Marks the process as already waited for, so TearDown does not wait for it again.
    program_ = -1;
  }

  fs::path home_;
  fs::path picture_;
  std::unique_ptr<testkit::Xvfb> server_;
  std::vector<std::string> env_;
  Display* display_ = nullptr;
  int program_ = -1;
  Window frame_ = 0;
};

TEST_F(DropTargetTest, AFileUriDroppedOnTheFrameOpens) {
  Atom aware = XInternAtom(display_, "XdndAware", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A missing property still returns Success, with a count of 0, so the count below is what tells
  // whether the frame announces itself.
  ASSERT_EQ(XGetWindowProperty(display_, frame_, aware, 0, 1, False, XA_ATOM, &type, &format,
                               &count, &after, &data),
            Success);
  ASSERT_EQ(count, 1u) << "the frame is no drop target";
  XFree(data);
  const std::string before = ClientPixels();
  // The drag source: a window owning the drop's selection.
  Window source = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  Atom selection = XInternAtom(display_, "XdndSelection", False);
  // Ownership comes before the first message, because the target may ask for the selection as soon
  // as the drag enters.
  XSetSelectionOwner(display_, selection, source, CurrentTime);
  Atom uriList = XInternAtom(display_, "text/uri-list", False);
  Atom copy = XInternAtom(display_, "XdndActionCopy", False);
  std::string escaped = "file://" + (home_ / "My%20Pictures" / "a%3Bb.pcx").string();
  // The web address stands first, so the program has to get past it to reach the local file.
  const std::string list = "http://example.invalid/x.pcx\r\n" + escaped + "\r\n";
  // The top byte of the second value is the protocol version, 5; its clear lowest bit says that
  // the types offered are all in the message itself.
  Send(frame_, XInternAtom(display_, "XdndEnter", False), long(source), 5L << 24, long(uriList), 0,
       0);
  // The pointer's root position is packed with x in the high 16 bits and y in the low 16, here
  // (100, 100).
  Send(frame_, XInternAtom(display_, "XdndPosition", False), long(source), 0, (100L << 16) | 100,
       CurrentTime, long(copy));
  XEvent status{};
  ASSERT_TRUE(
      NextEvent(source, ClientMessage, XInternAtom(display_, "XdndStatus", False), &status, list));
  EXPECT_EQ(status.xclient.data.l[1] & 1, 1) << "the frame refused the drop";
  Send(frame_, XInternAtom(display_, "XdndDrop", False), long(source), 0, CurrentTime, 0, 0);
  XEvent finished{};
  ASSERT_TRUE(NextEvent(source, ClientMessage, XInternAtom(display_, "XdndFinished", False),
                        &finished, list));
  EXPECT_EQ(finished.xclient.data.l[1] & 1, 1);
  EXPECT_TRUE(WaitFor([&] { return ClientPixels() != before; }, 10000))
      << "the dropped file did not open";
  XDestroyWindow(display_, source);
  Close();
}

TEST_F(DropTargetTest, ASecondStartRaisesTheFirstCopyAndOpensItsFile) {
  // Another window over the frame.
  Window cover =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, 0, 0);
  XMapWindow(display_, cover);
  XFlush(display_);
  // The cover must be on top before the second start; otherwise the frame could be found on top
  // later without having been raised.
  ASSERT_TRUE(WaitFor([&] { return testkit::TopLevelWindows(display_, false).back() == cover; }, 5000));
  const std::string before = ClientPixels();
  const int second =
      testkit::StartTool({std::string(KRPLS_BIN_DIR) + "/krpls", picture_.string()}, env_);
  ASSERT_GT(second, 0);
  EXPECT_EQ(testkit::WaitTool(second, 10000), 0);
  EXPECT_TRUE(WaitFor([&] { return testkit::TopLevelWindows(display_, false).back() == frame_; }, 10000))
      << "the first copy's frame is not on top";
  EXPECT_TRUE(WaitFor([&] { return ClientPixels() != before; }, 10000))
      << "the handed-over file did not open";
  XDestroyWindow(display_, cover);
  Close();
}

#else

TEST(DropTargetTest, NeedsXlib) {
  GTEST_SKIP() << "built without Xlib";
}

#endif

}  // namespace
}  // namespace krpls::app
