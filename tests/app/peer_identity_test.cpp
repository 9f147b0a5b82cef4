// Who is at the other end of a loopback connection: a table of
// /proc/net/tcp{,6} texts with the rows that must and must not name the
// client, then real connections on this machine's loopback asked through
// both of the kernel's sources.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include "app/peer_identity.h"

namespace vk208::app {
namespace {

TcpEndpoint endpoint(const char* address, std::uint16_t port) {
  sockaddr_storage s{};
  std::size_t length = 0;
  if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
    s.ss_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&s)->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr), 1) << address;
    s.ss_family = AF_INET6;
    reinterpret_cast<sockaddr_in6*>(&s)->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  }
  return tcpEndpoint(&s, length).value();
}

const std::string kHeader4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string kHeader6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";
// LOCAL REMOTE STATE UID as the kernel prints a row (x86: little-endian words).
std::string row(const char* local, const char* remote, const char* state, const char* uid) {
  // Only the endpoints, the state and the uid vary. The slot number, queues, timers and inode are
  // fixed filler that keeps the columns in place, so rows in one table differ only in what the
  // lookup should judge.
  return std::string("   7: ") + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000 " + uid + "        0 4242 1 0000000000000000 20 4 30 10 -1\n";
}

// 127.0.0.1:40000 -> 127.0.0.1:8000, its rows and its neighbours'.
constexpr const char* kClient4 = "0100007F:9C40";
// Addresses are hex words in the machine's byte order, ports are plain hex. The bytes 7F 00 00 01
// read as a little-endian word give 0100007F, while 1F40 is simply 8000 and 9C40 is 40000.
constexpr const char* kServer4 = "0100007F:1F40";
constexpr const char* kOther4 = "0200007F:1F40";  // 127.0.0.2:8000
constexpr const char* kClient6 = "00000000000000000000000001000000:9C40";  // [::1]:40000
constexpr const char* kServer6 = "00000000000000000000000001000000:1F40";
// Each group of four bytes is reversed on its own: 20 01 0D B8 becomes B80D0120, and the final 00
// 00 00 07 becomes 07000000.
constexpr const char* kOther6 = "B80D0120000000000000000007000000:1F40";  // [2001:db8::7]:8000
constexpr const char* kClientMapped = "0000000000000000FFFF00000100007F:9C40";
constexpr const char* kServerMapped = "0000000000000000FFFF00000100007F:1F40";

struct TableCase {
  const char* name;
  bool ipv6;  // the connection is [::1]:40000 -> [::1]:8000, else 127.0.0.1
  std::string table;
  // No value means that nobody may be named, which is different from naming uid 0.
  std::optional<uid_t> uid;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class TableTest : public testing::TestWithParam<TableCase> {};

TEST_P(TableTest, NamesTheClientOnlyForItsOwnEstablishedRow) {
  // The address constants are spelled as a little-endian kernel prints them, so on another machine
  // they would stand for other addresses.
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the table texts are little-endian";
  const TableCase& c = GetParam();
  // The client's endpoint comes first and the server's second; swapped, the lookup would be after
  // the server's own row.
  const TcpConnection connection = c.ipv6 ? TcpConnection{endpoint("::1", 40000), endpoint("::1", 8000)}
                                          : TcpConnection{endpoint("127.0.0.1", 40000), endpoint("127.0.0.1", 8000)};
  EXPECT_EQ(clientUidInTable(c.table, connection), c.uid);
}

const std::string kListener = row("0100007F:1F40", "00000000:0000", "0A", "0");
// The same two endpoints the other way round. A lookup that ignored direction would find this row
// too and could name the server's uid 0 instead of the client's.
const std::string kServerSide = row(kServer4, kClient4, "01", "0");  // the server's own accepted socket

// State 01 is established, 04 and 05 are the two FIN_WAIT states, 06 is TIME_WAIT and 0A is
// listening. A uid is expected only when exactly one row has both endpoints and that row is
// established. A second matching row in whatever state, or a row that cannot be parsed, leaves the
// answer empty even if a good row follows. The decoys share the client's local address and port
// but go elsewhere, so matching on the local side alone would return their uid 0 instead of 65534.
INSTANTIATE_TEST_SUITE_P(
    Rows, TableTest,
    testing::Values(
        TableCase{"the client's established row", false, kHeader4 + kListener + row(kClient4, kServer4, "01", "1000") + kServerSide, 1000},
        TableCase{"a TIME_WAIT decoy to another address, listed first", false,
                  kHeader4 + row(kClient4, kOther4, "06", "0") + row(kClient4, kServer4, "01", "65534"), 65534},
        TableCase{"only a TIME_WAIT decoy to another address", false, kHeader4 + row(kClient4, kOther4, "06", "0"),
                  std::nullopt},
        TableCase{"an established row to another address", false, kHeader4 + row(kClient4, kOther4, "01", "0"),
                  std::nullopt},
        TableCase{"an established row to another port", false, kHeader4 + row(kClient4, "0100007F:1F41", "01", "0"),
                  std::nullopt},
        TableCase{"the connection in TIME_WAIT", false, kHeader4 + row(kClient4, kServer4, "06", "0"), std::nullopt},
        TableCase{"the connection closing (FIN_WAIT1, FIN_WAIT2)", false,
                  kHeader4 + row(kClient4, kServer4, "04", "0") + row(kClient4, kServer4, "05", "0"), std::nullopt},
        TableCase{"the connection closing, the client's own uid", false, kHeader4 + row(kClient4, kServer4, "04", "65534"),
                  std::nullopt},
        TableCase{"two rows for the connection", false,
                  kHeader4 + row(kClient4, kServer4, "06", "0") + row(kClient4, kServer4, "01", "1000"), std::nullopt},
        TableCase{"two established rows for the connection", false,
                  kHeader4 + row(kClient4, kServer4, "01", "0") + row(kClient4, kServer4, "01", "1000"), std::nullopt},
        TableCase{"only the server's side", false, kHeader4 + kServerSide, std::nullopt},
        TableCase{"an unreadable row", false,
                  kHeader4 + "   3: 0100007F:9C40 0100007F\n" + row(kClient4, kServer4, "01", "1000"), std::nullopt},
        TableCase{"an empty table", false, kHeader4, std::nullopt},
        TableCase{"IPv6: the client's established row", true,
                  kHeader6 + row(kClient6, kServer6, "01", "1000") + row(kServer6, kClient6, "01", "0"), 1000},
        TableCase{"IPv6: a TIME_WAIT decoy to another address, listed first", true,
                  kHeader6 + row(kClient6, kOther6, "06", "0") + row(kClient6, kServer6, "01", "65534"), 65534},
        TableCase{"IPv6: only the decoy", true, kHeader6 + row(kClient6, kOther6, "06", "0"), std::nullopt},
        TableCase{"IPv6: the connection in TIME_WAIT", true, kHeader6 + row(kClient6, kServer6, "06", "0"), std::nullopt},
        TableCase{"IPv6: an IPv4 row does not stand for [::1]", true, kHeader4 + row(kClient4, kServer4, "01", "0"),
                  std::nullopt},
        TableCase{"an IPv6 socket's mapped row for the IPv4 connection", false,
                  kHeader4 + kServerSide + kHeader6 + row(kClientMapped, kServerMapped, "01", "1000"), 1000},
        TableCase{"a mapped TIME_WAIT row for the IPv4 connection", false,
                  kHeader4 + kHeader6 + row(kClientMapped, kServerMapped, "06", "0"), std::nullopt},
        TableCase{"the IPv4 connection both plain and mapped", false,
                  kHeader4 + row(kClient4, kServer4, "01", "1000") + kHeader6 +
                      row(kClientMapped, kServerMapped, "01", "1000"),
                  std::nullopt}));

TEST(PeerIdentity, LoopbackAddresses) {
  for (const char* a : {"127.0.0.1", "127.0.0.2", "127.45.6.7", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopback(endpoint(a, 1))) << a;
  }
  for (const char* a : {"198.51.100.7", "2001:db8::7", "::", "::2", "0.0.0.0", "::ffff:198.51.100.7", "::127.0.0.1"}) {
    EXPECT_FALSE(isLoopback(endpoint(a, 1))) << a;
  }
}

// A descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // Two copies would close the same number twice, and the second close could hit a descriptor
  // opened in the meantime.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Binds with port 0, left so by the zeroed structure, so the kernel picks a free port and test
// runs do not collide; getsockname then reads back the port chosen. Returns nothing if the address
// cannot be bound, for example on a machine without IPv6, and the caller skips the test.
std::optional<sockaddr_storage> bound(int fd, const char* address, int family) {
  sockaddr_storage s{};
  socklen_t length = 0;
  s.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET) {
    inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr);
    length = sizeof(sockaddr_in6);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), length) != 0) return std::nullopt;
  // getsockname reads this as the room available and overwrites it with the size used, so it must
  // be set to the full buffer first.
  length = sizeof s;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &length) != 0) return std::nullopt;
  return s;
}

// The server's side of it: getsockname and getpeername of the accepted socket.
TcpConnection seenBy(int accepted) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  EXPECT_EQ(::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &local_length), 0);
  EXPECT_EQ(::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peer_length), 0);
  // Seen from the accepted socket, the peer is the client and the local end is the server, which
  // gives the client-first order the lookups expect.
  return {tcpEndpoint(&peer, peer_length).value(), tcpEndpoint(&local, local_length).value()};
}

struct LiveCase {
  const char* name;
  int listen_family;
  const char* listen_address;
  int client_family;
  const char* connect_address;  // the listener's address as the client's family spells it
};
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class LiveTest : public testing::TestWithParam<LiveCase> {};

// Both sources name this process's user while the client's socket is up,
// and nobody once the client has closed its end (the server's still open).
TEST_P(LiveTest, BothSourcesNameTheUserOfALiveClientOnly) {
  const LiveCase& c = GetParam();
  Fd listener{::socket(c.listen_family, SOCK_STREAM, 0)};
  const auto listening = bound(listener.fd, c.listen_address, c.listen_family);
  if (!listening) GTEST_SKIP() << c.listen_address << " cannot be bound here";
  ASSERT_EQ(::listen(listener.fd, 4), 0);

  sockaddr_storage target{};
  socklen_t target_length = 0;
  // The port was chosen by the kernel during the bind, so the client has to take it from there.
  const std::uint16_t port = tcpEndpoint(&*listening, sizeof *listening)->port;
  target.ss_family = static_cast<sa_family_t>(c.client_family);
  if (c.client_family == AF_INET) {
    inet_pton(AF_INET, c.connect_address, &reinterpret_cast<sockaddr_in*>(&target)->sin_addr);
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
    target_length = sizeof(sockaddr_in);
  } else {
    inet_pton(AF_INET6, c.connect_address, &reinterpret_cast<sockaddr_in6*>(&target)->sin6_addr);
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
    target_length = sizeof(sockaddr_in6);
  }
  auto client = std::make_optional<Fd>(::socket(c.client_family, SOCK_STREAM, 0));
  // This returns before accept is called because the kernel completes the handshake into the
  // listen backlog, so one thread can play both ends.
  ASSERT_EQ(::connect(client->fd, reinterpret_cast<sockaddr*>(&target), target_length), 0) << std::strerror(errno);
  Fd accepted{::accept(listener.fd, nullptr, nullptr)};
  ASSERT_GE(accepted.fd, 0);

  const TcpConnection connection = seenBy(accepted.fd);
  // The kernel gives a new socket the effective user, not the real one, so this is the uid to
  // expect.
  const uid_t me = ::geteuid();
  const DiagAnswer diag = clientUidFromSockDiag(connection);
  // Where sock_diag is not available, the test still checks /proc instead of failing.
  if (diag.asked) {
    EXPECT_EQ(diag.uid, me);
  } else {
    std::cerr << "sock_diag cannot be asked here; only /proc is checked\n";
  }
  EXPECT_EQ(clientUidFromProc(connection), me);
  // Gets only the descriptor, so it must work out both endpoints itself and still reach the same
  // answer.
  EXPECT_EQ(loopbackPeerUid(accepted.fd), me);

  // The endpoints were saved in connection beforehand, and accepted stays open, so the same
  // connection can be looked up again while it is half closed.
  client.reset();  // FIN_WAIT, then (once the server acknowledges) a row of root's
  if (diag.asked) {
    const DiagAnswer closed = clientUidFromSockDiag(connection);
    // The source must still report that it was asked: an empty uid here means no live client, not
    // a failed query.
    EXPECT_TRUE(closed.asked);
    EXPECT_EQ(closed.uid, std::nullopt);
  }
  EXPECT_EQ(clientUidFromProc(connection), std::nullopt);
  EXPECT_EQ(loopbackPeerUid(accepted.fd), std::nullopt);
}

// In the last case the accepted IPv4 socket reports plain IPv4 endpoints, while the client is an
// IPv6 socket with mapped addresses. The lookups must connect the two forms.
INSTANTIATE_TEST_SUITE_P(Loopback, LiveTest,
                         testing::Values(LiveCase{"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
                                         LiveCase{"IPv6", AF_INET6, "::1", AF_INET6, "::1"},
                                         LiveCase{"an IPv6 client on an IPv4 listener", AF_INET, "127.0.0.1", AF_INET6,
                                                  "::ffff:127.0.0.1"}));

}  // namespace
}  // namespace vk208::app
