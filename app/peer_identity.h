// Which user runs the client at the other end of a loopback TCP connection
// to the server: the kernel's record of the client's own socket, found by
// the connection's exact four endpoints and trusted only while that socket
// is established. Anything less certain -- a closed or closing socket
// (whose rows the kernel shows as root's), two records, a record this code
// cannot read -- names no user, and the client is a stranger.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vk208::app {

// An IPv4 or IPv6 address and port. IPv4 addresses are kept as their
// IPv4-mapped IPv6 form (::ffff:a.b.c.d), so that a connection compares
// equal whichever family a socket on either end has.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};  // network byte order
  std::uint16_t port = 0;                  // host byte order
  bool operator==(const TcpEndpoint&) const = default;
};

// A connection as the server's accepted socket sees it: its own end
// (getsockname) and the client's (getpeername).
struct TcpConnection {
  TcpEndpoint client;
  TcpEndpoint server;
};

// AF_INET or AF_INET6 socket addresses; nothing for any other family.
std::optional<TcpEndpoint> tcpEndpoint(const void* sockaddr_data, std::size_t length);

// 127.0.0.0/8 (plain or mapped) or ::1.
bool isLoopback(const TcpEndpoint& endpoint);

// The uid of the client's socket in the text of /proc/net/tcp or
// /proc/net/tcp6 (or both, one after the other): only when exactly one row
// has the client's end as its local address and the server's as its
// remote one, and that row is established. A row that cannot be read
// counts as a match that is not established.
std::optional<uid_t> clientUidInTable(std::string_view table, const TcpConnection& connection);

// What the kernel's socket diagnostics (netlink sock_diag) say of the
// client's socket, looked up by the connection's endpoints: one lookup,
// where /proc lists every socket of the network namespace.
struct DiagAnswer {
  bool asked = false;        // a socket was found; false: no socket, or no answer
  std::optional<uid_t> uid;  // its owner, when it is the established client socket
};
DiagAnswer clientUidFromSockDiag(const TcpConnection& connection);

// The same from /proc/net/tcp and /proc/net/tcp6.
std::optional<uid_t> clientUidFromProc(const TcpConnection& connection);

// The user running the client of the accepted loopback socket FD: from
// sock_diag, or the /proc tables when it finds no socket; nothing
// unless the peer is a loopback address and the connection stayed up
// while it was looked up.
std::optional<uid_t> loopbackPeerUid(int fd);

}  // namespace vk208::app
