/*
 * Finds the user id that owns the client end of a loopback TCP connection. loopbackPeerUid reads
 * both endpoints from the accepted socket, asks the kernel's netlink socket diagnostics about the
 * client's own socket, and parses the /proc tables only when that lookup gives no socket. It then
 * reads the endpoints again before it returns a uid. Addresses from sockaddr structures, netlink
 * replies and /proc text are all brought to one 16-byte form, so plain equality compares them.
 * Failures come back as empty results, and no state is kept between calls.
 */
#include "app/peer_identity.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

namespace vk208::app {
namespace {

// /proc/net/tcp's "st" column and sock_diag's idiag_state.
constexpr unsigned kEstablished = TCP_ESTABLISHED;
// An IPv4-mapped address opens with these 12 bytes, and its four IPv4 bytes follow at offset 12.
constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

TcpEndpoint fromIpv4(const void* address4, std::uint16_t port) {
  TcpEndpoint e;
  std::memcpy(e.address.data(), kMappedPrefix.data(), kMappedPrefix.size());
  std::memcpy(e.address.data() + 12, address4, 4);
  e.port = port;
  return e;
}

bool isMapped(const TcpEndpoint& e) {
  return std::memcmp(e.address.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
}

// The kernel prints an address as its 32-bit words, each as the number the
// CPU reads from the address's bytes.
bool parseHexWords(std::string_view hex, std::span<std::uint8_t> bytes) {
  // Two digits make a byte, so 4 bytes need 8 digits and 16 need 32. The check also keeps the
  // 8-digit reads below inside the text.
  if (hex.size() != bytes.size() * 2) return false;
  for (std::size_t word = 0; word < bytes.size() / 4; ++word) {
    std::uint32_t value = 0;
    const char* first = hex.data() + word * 8;
    auto [end, error] = std::from_chars(first, first + 8, value, 16);
    // from_chars stops quietly at the first character that is not a hex digit, so the end pointer
    // has to be checked as well as the error.
    if (error != std::errc{} || end != first + 8) return false;
    // Storing the number in host order undoes the kernel's printing: on a little-endian CPU
    // "0100007F" parses to 0x0100007F, which lies in memory as 7f 00 00 01, or 127.0.0.1.
    std::memcpy(bytes.data() + word * 4, &value, 4);
  }
  return true;
}

// "0100007F:1F90" or the 32-digit IPv6 form.
std::optional<TcpEndpoint> parseTableEndpoint(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  // Unlike the address, the port is printed as an ordinary number: "1F90" is 8080, with no byte
  // swap. An empty port is an error to from_chars.
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port, 16);
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port > 0xffff) return std::nullopt;
  if (hex.size() == 8) {
    std::array<std::uint8_t, 4> v4{};
    if (!parseHexWords(hex, v4)) return std::nullopt;
    return fromIpv4(v4.data(), static_cast<std::uint16_t>(port));
  }
  TcpEndpoint e;
  // Any length but 8 has to be the 32-digit form, or parseHexWords refuses it. A mapped address in
  // tcp6 thus gives the same endpoint as its 8-digit form in tcp.
  if (!parseHexWords(hex, e.address)) return std::nullopt;
  e.port = static_cast<std::uint16_t>(port);
  return e;
}

// The line's first few words (fewer when it has fewer).
constexpr std::size_t kWordsRead = 8;
// The words are views into the line, valid only as long as its text. Eight are enough because the
// uid is the eighth column.
std::size_t splitWords(std::string_view line, std::array<std::string_view, kWordsRead>& words) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < words.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    // The last word has no blank after it, so find_first_of gives npos, which min turns into the
    // line's length.
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words[count++] = line.substr(at, end - at);
    at = end;
  }
  return count;
}

// The whole text must be a number: empty text, a sign, trailing characters or a value too large
// for unsigned give nothing.
std::optional<unsigned> parseNumber(std::string_view text, int base) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// For IPv4 only the first word is written, from the last four bytes of the mapped form; the other
// three keep the zeros of the caller's cleared message.
void putDiagAddress(const TcpEndpoint& e, int family, __be32* words) {
  if (family == AF_INET) {
    std::memcpy(words, e.address.data() + 12, 4);
  } else {
    std::memcpy(words, e.address.data(), 16);
  }
}

// The reverse of putDiagAddress: an IPv4 reply is mapped again, so it can be compared with the
// endpoints that were asked for.
std::optional<TcpEndpoint> diagEndpoint(int family, const __be32* words, __be16 port) {
  if (family == AF_INET) return fromIpv4(words, ntohs(port));
  if (family != AF_INET6) return std::nullopt;
  TcpEndpoint e;
  std::memcpy(e.address.data(), words, 16);
  e.port = ntohs(port);
  return e;
}

// Closes the descriptor it holds.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A file that cannot be opened reads as empty text, in which clientUidInTable finds no match.
std::string fileText(const char* path) {
  std::ifstream in{path};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<TcpConnection> connectionOf(int fd) {
  sockaddr_storage server{};
  sockaddr_storage client{};
  socklen_t server_length = sizeof server;
  socklen_t client_length = sizeof client;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&server), &server_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &client_length) != 0) {
    return std::nullopt;
  }
  auto s = tcpEndpoint(&server, server_length);
  auto c = tcpEndpoint(&client, client_length);
  if (!s || !c) return std::nullopt;
  // The client comes first in TcpConnection, although the server's end was read first.
  return TcpConnection{*c, *s};
}

}  // namespace

std::optional<TcpEndpoint> tcpEndpoint(const void* sockaddr_data, std::size_t length) {
  sockaddr_storage address{};
  if (length > sizeof address) return std::nullopt;
  // Copying into a sockaddr_storage frees the caller's pointer from alignment rules. Bytes beyond
  // a short length stay zero, and the length tests below keep a truncated address from being used.
  std::memcpy(&address, sockaddr_data, length);
  if (address.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return fromIpv4(&in->sin_addr, ntohs(in->sin_port));
  }
  if (address.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    TcpEndpoint e;
    std::memcpy(e.address.data(), &in6->sin6_addr, 16);
    e.port = ntohs(in6->sin6_port);
    return e;
  }
  return std::nullopt;
}

bool isLoopback(const TcpEndpoint& e) {
  if (isMapped(e)) return e.address[12] == 127;
  static constexpr std::array<std::uint8_t, 16> kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return e.address == kIpv6Loopback;
}

std::optional<uid_t> clientUidInTable(std::string_view table, const TcpConnection& connection) {
  int matches = 0;
  bool established = false;
  uid_t uid = 0;
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    // Drops the newline too. A last line without one has end equal to the size, and min keeps the
    // step from passing the end.
    table.remove_prefix(std::min(end + 1, table.size()));
    std::array<std::string_view, kWordsRead> words;
    const std::size_t count = splitWords(line, words);
    if (count == 0 || words[0] == "sl") continue;  // blank, or a table's column names
    const auto local = count > 1 ? parseTableEndpoint(words[1]) : std::nullopt;
    const auto remote = count > 2 ? parseTableEndpoint(words[2]) : std::nullopt;
    const auto state = count > 3 ? parseNumber(words[3], 16) : std::nullopt;
    const auto row_uid = count > 7 ? parseNumber(words[7], 10) : std::nullopt;
    if (!local || !remote || !state || !row_uid) {
      // Unreadable: it may be the connection, so nothing here can be trusted.
      return std::nullopt;
    }
    // Both ends of a loopback connection have a row on this machine. The server's own row has the
    // addresses swapped, and taking it would name the server's user.
    if (*local != connection.client || *remote != connection.server) continue;
    ++matches;
    established = *state == kEstablished;
    uid = static_cast<uid_t>(*row_uid);
  }
  // The loop goes on after a match so that a second one is counted. The uid and state are those of
  // the last match, which is why they count only when there was exactly one.
  if (matches != 1 || !established) return std::nullopt;
  return uid;
}

DiagAnswer clientUidFromSockDiag(const TcpConnection& connection) {
  Descriptor socket{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  // An empty answer has asked false, which sends loopbackPeerUid on to /proc; {true, nullopt}
  // further down is final and does not.
  if (socket.fd < 0) return {};

  // One socket, named by its four endpoints: the kernel looks it up in its
  // table of connections (or, failing that, of listeners) and answers with
  // it, whatever its state (TIME_WAIT too), or with ENOENT.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  // The request has one family for both addresses, so IPv4 is used only when both are mapped;
  // otherwise all 16 bytes of each are sent.
  const int family = isMapped(connection.client) && isMapped(connection.server) ? AF_INET : AF_INET6;
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The client's end is the source, because the socket wanted is the client's own. Swapped, the
  // request would describe the server's socket.
  message.request.id.idiag_sport = htons(connection.client.port);
  message.request.id.idiag_dport = htons(connection.server.port);
  putDiagAddress(connection.client, family, message.request.id.idiag_src);
  putDiagAddress(connection.server, family, message.request.id.idiag_dst);
  // The caller has no cookie for the socket, so the kernel is told to match by address alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return {};
  }

  // The kernel answers while sendto runs, so the answer is already queued.
  alignas(nlmsghdr) std::array<char, 8192> reply{};
  sockaddr_nl from{};
  socklen_t from_length = sizeof from;
  const ssize_t got = ::recvfrom(socket.fd, reply.data(), reply.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
  // The signed comparison also catches the -1 of a failed or empty receive. Port id 0 is the
  // kernel's, so a message from another process is dropped.
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr)) || from.nl_pid != 0) return {};
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
  if (header->nlmsg_len > static_cast<std::uint32_t>(got) || header->nlmsg_seq != message.header.nlmsg_seq) return {};
  // An error leaves the question open: ENOENT is the answer both for "no
  // such socket" and for a kernel without TCP diagnostics.
  if (header->nlmsg_type == NLMSG_ERROR) return {};
  // Exactly one socket, and nothing after it.
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || (header->nlmsg_flags & NLM_F_MULTI) ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) ||
      NLMSG_ALIGN(header->nlmsg_len) < static_cast<std::uint32_t>(got)) {
    // Something was found but not one clear record, so asked stays true and /proc is not tried.
    return {true, std::nullopt};
  }
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  const auto local = diagEndpoint(found->idiag_family, found->id.idiag_src, found->id.idiag_sport);
  const auto remote = diagEndpoint(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport);
  // The lookup can fall back to a listener, whose remote end differs from the server's; comparing
  // both endpoints refuses it, and the state test refuses a closing socket.
  if (found->idiag_state != kEstablished || !local || !remote || *local != connection.client ||
      *remote != connection.server) {
    return {true, std::nullopt};
  }
  return {true, static_cast<uid_t>(found->idiag_uid)};
}

std::optional<uid_t> clientUidFromProc(const TcpConnection& connection) {
  // A client socket of either family can hold an IPv4 connection (IPv6
  // sockets show it in tcp6, mapped); an IPv6 one is in tcp6 only.
  std::string tables = fileText("/proc/net/tcp6");
  // With both tables joined, a match in each counts as two and names no user.
  if (isMapped(connection.client)) tables = fileText("/proc/net/tcp") + tables;
  return clientUidInTable(tables, connection);
}

std::optional<uid_t> loopbackPeerUid(int fd) {
  const auto connection = connectionOf(fd);
  if (!connection || !isLoopback(connection->client)) return std::nullopt;
  DiagAnswer answer = clientUidFromSockDiag(*connection);
  // The choice rests on asked, not on uid: a socket that was found but refused must not get a
  // second chance in /proc.
  const std::optional<uid_t> uid = answer.asked ? answer.uid : clientUidFromProc(*connection);
  // Still connected to the same client: while the server's socket is up, no
  // other socket can hold the client's end of it.
  const auto after = connectionOf(fd);
  if (!uid || !after || after->client != connection->client || after->server != connection->server) {
    return std::nullopt;
  }
  return uid;
}

}  // namespace vk208::app
