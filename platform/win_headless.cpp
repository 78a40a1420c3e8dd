// The headless backend: top-level windows live on a virtual screen nobody sees; the
// queue waits only for its timers and the signal pipe.
#include "platform/headless.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

class HeadlessBackend final : public detail::Backend {
 public:
  [[nodiscard]] const char* Name() const override { return "headless"; }
  [[nodiscard]] int ScreenWidth() const override { return kHeadlessScreenWidth; }
  [[nodiscard]] int ScreenHeight() const override { return kHeadlessScreenHeight; }
  // A zero timeout returns without looking at the pipe. A negative wakeFd makes poll's count 0, so
  // it just sleeps out timeoutMs. Poll's result is dropped, so the caller isn't told whether the
  // pipe, the timeout or a signal ended the wait.
  void Wait(int timeoutMs, int wakeFd) override {
    if (timeoutMs == 0) return;
    pollfd fd{wakeFd, POLLIN, 0};
    (void)poll(&fd, wakeFd >= 0 ? 1 : 0, timeoutMs);
  }
};

}  // namespace

namespace detail {

std::unique_ptr<Backend> MakeHeadlessBackend() {
  return std::make_unique<HeadlessBackend>();
}

}  // namespace detail

void InjectKey(uint16_t virtualKey, bool down) {
  detail::QueueKey(virtualKey, down);
}

// Modifiers go down before the key and come up after it in reverse order, so none stays held. With
// ctrl and shift the queue gets Ctrl down, Shift down, key down, key up, Shift up, Ctrl up.
void InjectKeyStroke(uint16_t virtualKey, bool ctrl, bool shift, bool alt) {
  if (ctrl) InjectKey(VK_CONTROL, true);
  if (shift) InjectKey(VK_SHIFT, true);
  if (alt) InjectKey(VK_MENU, true);
  InjectKey(virtualKey, true);
  InjectKey(virtualKey, false);
  if (alt) InjectKey(VK_MENU, false);
  if (shift) InjectKey(VK_SHIFT, false);
  if (ctrl) InjectKey(VK_CONTROL, false);
}

void InjectMouse(uint32_t message, int x, int y) {
  detail::QueueMouse(message, POINT{x, y}, 0);
}

void InjectMouse(uint32_t message, int x, int y, uint32_t pressTime) {
  detail::QueueMouse(message, POINT{x, y}, 0, pressTime);
}

// Queues one message per notch, so -3 gives three messages with a negative delta and 0 gives none.
void InjectWheel(int x, int y, int notches) {
  for (int i = 0; i < std::abs(notches); ++i) {
    const int16_t delta = notches > 0 ? WHEEL_DELTA : -WHEEL_DELTA;
    // The delta travels in the high word. Going through uint16_t keeps a negative one from
    // spreading its sign into the bits above: -120 becomes 0xFF88, then 0xFF880000.
    detail::QueueMouse(WM_MOUSEWHEEL, POINT{x, y}, WPARAM{uint16_t(delta)} << 16);
  }
}

void InjectCloseRequest(HWND hwnd) {
  detail::BackendCloseRequested(hwnd);
}

// Drains the queue without waiting, including what the handlers post meanwhile, and returns how
// many messages were dispatched.
int PumpWaitingMessages() {
  int count = 0;
  MSG msg{};
  while (PeekMessage(&msg, kNoWindow, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The peek has removed the quit message, so it is posted again with its exit code for the
      // outer loop to see. The break must follow, or the next peek would take it once more.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    ++count;
  }
  return count;
}

std::string EncodePam(const Surface& surface) {
  std::string out = "P7\nWIDTH " + std::to_string(surface.width) + "\nHEIGHT " +
                    std::to_string(surface.height) +
                    "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  size_t at = out.size();
  // Sized once for three bytes a pixel; the top byte of each pixel is dropped, so 0x00123456 is
  // written as 12 34 56.
  out.resize(at + surface.pixels.size() * 3);
  for (uint32_t pixel : surface.pixels) {
    out[at++] = static_cast<char>((pixel >> 16) & 0xFF);
    out[at++] = static_cast<char>((pixel >> 8) & 0xFF);
    out[at++] = static_cast<char>(pixel & 0xFF);
  }
  return out;
}

std::string WindowPam(HWND hwnd) {
  const Surface* surface = WindowSurface(hwnd);
  return surface ? EncodePam(*surface) : std::string();
}

Surface ComposeScreen() {
  Surface screen;
  screen.Resize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                PixelOf(GetSysColor(COLOR_BACKGROUND)));
  // Later windows in the list are copied over earlier ones.
  for (HWND hwnd : detail::TopLevelWindows()) {
    detail::WindowRecord* w = detail::FindWindowRecord(hwnd);
    if (!w || !w->surface || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) continue;
    for (int y = 0; y < w->surface->height; ++y) {
      int sy = w->rect.top + y;
      if (sy < 0 || sy >= screen.height) continue;
      for (int x = 0; x < w->surface->width; ++x) {
        int sx = w->rect.left + x;
        // Windows may hang over an edge, and a negative position must be dropped before the cast
        // to size_t. With left at -5, columns 0 to 4 are skipped and column 5 lands at 0.
        if (sx < 0 || sx >= screen.width) continue;
        screen.pixels[size_t(sy) * size_t(screen.width) + size_t(sx)] = w->surface->At(x, y);
      }
    }
  }
  return screen;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // A temp file of its own beside the file (never a fixed name another run or a planted
  // link could share), given the replaced file's mode, synced, then renamed over it.
  std::string temp = path + ".XXXXXX";
  // mkstemp fills in the X's in place, so temp then holds the real name for the rename or the
  // removal.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchmod(fd, old.st_mode & 07777);
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives a
    // new file 0644 instead of mkstemp's private mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
  }
  bool ok = true;
  // A write may take only part of the bytes, so done moves on by what was taken. An interrupted
  // write is tried again; a write of 0 bytes counts as a failure, which keeps the loop from
  // spinning.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // The close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace krpls::platform
