#pragma once
// Who opened the other end of a TCP connection made over the loopback interface. TCP carries no
// peer credentials, but both ends live in this computer's socket table, which records the user
// of each socket.
#include <sys/types.h>

#include <optional>

namespace dorovuzeze {

// The user of the socket at the other end of `connection` (a connected IPv4 TCP socket on
// 127.0.0.1): asked of the kernel over sock_diag, else read from /proc/net/tcp and tcp6. Nothing
// when it cannot be told, for instance when the peer has already gone.
std::optional<uid_t> loopbackPeerOwner(int connection);

// The two ways of asking, each on its own; loopbackPeerOwner reads the tables only where the
// kernel cannot be asked.
std::optional<uid_t> loopbackPeerOwnerBySocketDiagnostics(int connection);
std::optional<uid_t> loopbackPeerOwnerFromTables(int connection);

}  // namespace dorovuzeze
