// The per-user socket by which a second copy of the program hands its command line to
// the first: "instance.sock" in $XDG_RUNTIME_DIR/krelbo/, or, without that variable, in
// krelbo-UID/ under the system temporary directory. The directory must be this user's
// own, a real directory and closed to others (0700); the peer of every connection must
// be this user.
#pragma once

#include <string>
#include <vector>

namespace krpls::platform {

// The directory of the socket, ending in '/'.
[[nodiscard]] std::string InstanceSocketDirectory();

// Creates the directory (mode 0700) when it is missing. False, with the reason, when it
// is a symbolic link or no directory, belongs to another user, or is open to others.
[[nodiscard]] bool PrepareInstanceDirectory(const std::string& directory, std::string* why);

enum class InstanceRole {
  kFirst,    // this process listens: the socket is its own
  kRunning,  // another copy listens
  kFailed,   // no socket can be used (the directory was refused, or a call failed)
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::kFailed;
  int listener = -1;  // the listening socket of the first copy (non-blocking)
  std::string why;    // kFailed: the reason
};

// Decides who is first: binds the socket, replacing one that nobody listens on. Two
// copies starting together are kept apart by a lock beside the socket, so exactly one
// becomes the first.
[[nodiscard]] InstanceClaim ClaimFirstInstance(const std::string& directory);
// Closes the listener and removes the socket file.
void ReleaseInstance(InstanceClaim& claim, const std::string& directory);

// The same for any socket of this user's services in directory: socketName, kept
// apart from a second claimant by socketName + ".lock".
[[nodiscard]] InstanceClaim ClaimServiceSocket(const std::string& directory,
                                               const std::string& socketName);
void ReleaseServiceSocket(InstanceClaim& claim, const std::string& directory,
                          const std::string& socketName);

// A stream connection to the socket at path whose listener is this user; -1 otherwise.
[[nodiscard]] int ConnectToOwnSocket(const std::string& path);
[[nodiscard]] bool PeerIsThisUser(int fd);
// Every byte, each step within the hand-off's time limit; false when the peer went or
// stalled. Sending never raises SIGPIPE.
[[nodiscard]] bool SendAllWithin(int fd, const void* data, size_t size);
[[nodiscard]] bool ReceiveAllWithin(int fd, void* data, size_t size);

// Sends the argument vector to the copy that listens in directory and waits until it has
// taken it. False when no copy of this user took it.
[[nodiscard]] bool SendToRunningInstance(const std::string& directory,
                                         const std::vector<std::string>& words);

// One waiting connection on the listener, if any: true with its argument vector. A
// connection from another user, or one that does not send a whole vector in time, is
// closed and gives false.
[[nodiscard]] bool AcceptHandedOverWords(int listener, std::vector<std::string>* words);

}  // namespace krpls::platform
