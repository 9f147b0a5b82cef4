/*
 * Looks up the user id that owns the client end of a TCP connection on the same machine, with a
 * single netlink sock_diag request. tcpPeerUid reads both addresses from the server's socket,
 * turns IPv4-mapped ones into plain IPv4, sends the pair as seen from the client, and returns the
 * uid in the kernel's reply. Failed calls, mismatched families and replies of another type give an
 * empty result.
 */
#include "app/peer_uid.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace vk208::app {
namespace {

// Copying is deleted because two holders of one descriptor would close it twice.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// An address and port in the byte order sock_diag takes them.
void put(const sockaddr_storage& address, __be16* port, __be32* words) {
  // Anything but AF_INET is read as IPv6 here, so tcpPeerUid checks the families before it calls
  // this. Ports are copied as they are, already in network order.
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    *port = in.sin_port;
    std::memcpy(words, &in.sin_addr, sizeof in.sin_addr);
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    *port = in6.sin6_port;
    std::memcpy(words, &in6.sin6_addr, sizeof in6.sin6_addr);
  }
}

// An IPv4 client of a dual-stack socket shows as ::ffff:a.b.c.d; the
// kernel lists its socket as IPv4.
void unmap(sockaddr_storage* address) {
  const auto in6 = reinterpret_cast<const sockaddr_in6&>(*address);
  // Plain IPv4 and true IPv6 addresses are left as they are.
  if (address->ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = in6.sin6_port;
  std::memcpy(&in.sin_addr, &in6.sin6_addr.s6_addr[12], sizeof in.sin_addr);
  *address = {};
  std::memcpy(address, &in, sizeof in);
}

}  // namespace

std::optional<uid_t> tcpPeerUid(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return std::nullopt;
  }
  unmap(&local);
  unmap(&peer);
  // The request carries one family for both ends, so they must agree once unmapped.
  if (local.ss_family != peer.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
    return std::nullopt;
  }

  // The client's socket: from its address to ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(local.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The peer goes in as the source, which makes the client's socket the one looked up; the other
  // way round would describe the server's.
  put(peer, &message.request.id.idiag_sport, message.request.id.idiag_src);
  put(local, &message.request.id.idiag_dport, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const Fd diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (diag.fd < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) std::array<char, 8192> answer{};
  const ssize_t length = ::recv(diag.fd, answer.data(), answer.size(), 0);
  // The signed comparison also refuses the -1 of a failed recv.
  if (length < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) return std::nullopt;
  const auto* reply = reinterpret_cast<const nlmsghdr*>(answer.data());
  // An error reply, such as the one for no matching socket, has another type and ends here.
  if (!NLMSG_OK(reply, static_cast<unsigned>(length)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
  return static_cast<uid_t>(found->idiag_uid);
}

}  // namespace vk208::app
