/*
 * Forks a child that talks to a socket served by the calling process, and keeps that process
 * answering meanwhile. RunOleClient runs a script over an OleClient in the child, while
 * RunProgramPumping executes another program there. Both hand the child's pipe to CollectChild,
 * which alternates between reading output, checking for the child's end and calling pump. Without
 * those pump calls a request served by the parent would wait until the timeout.
 */
#include "tests/kit/ole_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace krpls::testkit {

namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// return instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::send(fd, p, size, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    size -= size_t(put);
  }
  return true;
}

// False also when the peer closes before size bytes have come.
bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = ::recv(fd, p, size, 0);
    if (got <= 0) return false;
    p += got;
    size -= size_t(got);
  }
  return true;
}

// Reads the child's output while the parent pumps, until it ends or the time is over.
PumpedRun CollectChild(pid_t child, int outFd, const std::function<void()>& pump, int timeoutMs) {
  PumpedRun run;
  ::fcntl(outFd, F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  char chunk[4096];
  // The pipe is non-blocking, so an empty one lets the loop go on to pump. Emptying it each round
  // also keeps a child with much output from blocking on a full pipe.
  for (;;) {
    ssize_t got;
    while ((got = ::read(outFd, chunk, sizeof chunk)) > 0) run.output.append(chunk, size_t(got));
    // Output written between the last read and the child's exit is still in the pipe, hence the
    // second read. A child ended by a signal reports -1, as does one killed at the deadline.
    if (::waitpid(child, &status, WNOHANG) == child) {
      while ((got = ::read(outFd, chunk, sizeof chunk)) > 0) run.output.append(chunk, size_t(got));
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    pump();
    ::usleep(2000);
  }
  ::close(outFd);
  return run;
}

}  // namespace

OleClient::OleClient(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, since the path needs room for its closing zero; fd_ then stays
  // -1.
  if (socketPath.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

OleClient::~OleClient() {
  if (fd_ >= 0) ::close(fd_);
}

OleReply OleClient::Request(const std::string& line, const std::vector<uint8_t>& data) {
  OleReply reply;
  const std::string text = line + "\n";
  if (fd_ < 0 || !WriteAll(fd_, text.data(), text.size()) ||
      (!data.empty() && !WriteAll(fd_, data.data(), data.size())))
    return reply;
  // Read byte by byte so that nothing after the line end is consumed: for "0 5" the next five
  // bytes are the reply's data.
  std::string head;
  char c = 0;
  while (ReadAll(fd_, &c, 1) && c != '\n') head.push_back(c);
  std::istringstream words(head);
  size_t length = 0;
  if (!(words >> reply.status >> length)) {
    // A failed extraction can leave 0 in status, which would pass for a reply.
    reply.status = -1;
    return reply;
  }
  reply.bytes.resize(length);
  if (length && !ReadAll(fd_, reply.bytes.data(), length)) reply.status = -1;
  return reply;
}

std::vector<std::string> RunOleClient(
    const std::string& socketPath,
    const std::function<std::vector<std::string>(OleClient&)>& script,
    const std::function<void()>& pump, int timeoutMs) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string out;
    {
      OleClient client(socketPath);
      if (!client.Connected())
        std::fprintf(stderr, "ole client: cannot connect to %s\n", socketPath.c_str());
      if (client.Connected()) {
        for (const std::string& line : script(client)) out += line + "\n";
      }
    }
    // The lines go out only after the script has returned, so a script cut off by the timeout
    // yields none.
    for (size_t at = 0; at < out.size();) {
      const ssize_t put = ::write(pipeFds[1], out.data() + at, out.size() - at);
      if (put <= 0) break;
      at += size_t(put);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  const std::string all = CollectChild(child, pipeFds[0], pump, timeoutMs).output;
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

PumpedRun RunProgramPumping(const std::vector<std::string>& argv, const std::function<void()>& pump,
                            int timeoutMs) {
  int out[2];
  if (argv.empty() || ::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  return CollectChild(child, out[0], pump, timeoutMs);
}

}  // namespace krpls::testkit
