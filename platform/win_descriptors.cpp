// Descriptors the queue watches. The backends wait on one descriptor; with watches it is
// an epoll set holding the wake pipe and every watched descriptor, so the same wait
// wakes for X events, signals and sockets alike. Epoll is level-triggered: a watch whose
// message still waits in the queue is left out until that message is taken, so an
// unread socket does not fill the queue.
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/win.h"
#include "platform/win_internal.h"

namespace krpls::platform {
namespace {

struct Watch {
  int fd = -1;
  HWND hwnd{};
  uint32_t message = 0;
  bool waiting = false;  // its message is in the queue
};

struct Watches {
  std::vector<Watch> list;
  int epoll = -1;
  int wakeFdInSet = -1;
};

Watches& W() {
  static Watches watches;
  return watches;
}

void SetMembership(int fd, bool member) {
  Watches& w = W();
  if (w.epoll < 0) return;
  if (member) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(w.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
      (void)epoll_ctl(w.epoll, EPOLL_CTL_MOD, fd, &event);
    }
  } else {
    (void)epoll_ctl(w.epoll, EPOLL_CTL_DEL, fd, nullptr);
  }
}

}  // namespace

bool PostMessageOnReadable(int fd, HWND hwnd, uint32_t message) {
  if (fd < 0) return false;
  Watches& w = W();
  if (w.epoll < 0) {
    w.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (w.epoll < 0) return false;
    w.wakeFdInSet = -1;
  }
  StopReadableMessages(fd);
  w.list.push_back(Watch{fd, hwnd, message, false});
  SetMembership(fd, true);
  return true;
}

void StopReadableMessages(int fd) {
  Watches& w = W();
  auto it = std::find_if(w.list.begin(), w.list.end(), [fd](const Watch& x) { return x.fd == fd; });
  if (it == w.list.end()) return;
  SetMembership(fd, false);
  w.list.erase(it);
}

namespace detail {

int WaitDescriptor(int wakeFd) {
  Watches& w = W();
  if (w.list.empty() || w.epoll < 0) return wakeFd;
  if (wakeFd >= 0 && w.wakeFdInSet != wakeFd) {
    if (w.wakeFdInSet >= 0) SetMembership(w.wakeFdInSet, false);
    SetMembership(wakeFd, true);
    w.wakeFdInSet = wakeFd;
  }
  return w.epoll;
}

void PostReadableDescriptors() {
  Watches& w = W();
  if (w.list.empty()) return;
  std::vector<pollfd> ready;
  for (const Watch& watch : w.list) {
    if (!watch.waiting) ready.push_back(pollfd{watch.fd, POLLIN, 0});
  }
  if (ready.empty() || poll(ready.data(), ready.size(), 0) <= 0) return;
  for (const pollfd& p : ready) {
    if ((p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    for (Watch& watch : w.list) {
      if (watch.fd != p.fd) continue;
      watch.waiting = PostMessage(watch.hwnd, watch.message, static_cast<WPARAM>(watch.fd), 0);
      // A watch held back stays out of the wait set, so the wait does not spin on it.
      if (watch.waiting) SetMembership(watch.fd, false);
    }
  }
}

void DescriptorMessageTaken(const MSG& msg) {
  for (Watch& watch : W().list) {
    if (watch.waiting && watch.hwnd == msg.hwnd && watch.message == msg.message &&
        static_cast<int>(msg.wParam) == watch.fd) {
      watch.waiting = false;
      SetMembership(watch.fd, true);
    }
  }
}

void CloseDescriptorWatches() {
  Watches& w = W();
  w.list.clear();
  if (w.epoll >= 0) close(w.epoll);
  w.epoll = -1;
  w.wakeFdInSet = -1;
}

}  // namespace detail
}  // namespace krpls::platform
