#include "app/web_guard.h"

#include "app/pappl_binding.h"
#include "app/pappl_shims.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pappl/pappl.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

namespace vk208::app {

std::optional<TcpEndpoint> parseIpAddress(std::string_view text) {
  const std::string plain{text.substr(0, text.find('%'))};
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, plain.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return tcpEndpoint(&v4, sizeof v4);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, plain.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
  v6.sin6_family = AF_INET6;
  return tcpEndpoint(&v6, sizeof v6);
}

namespace {

std::string lower(std::string_view text) {
  std::string out{text};
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool sameText(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::optional<int> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::string withoutTrailingDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

std::optional<Authority> parseAuthority(std::string_view field) {
  Authority authority;
  std::string_view rest;
  if (field.starts_with('[')) {
    const std::size_t close = field.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    authority.host = lower(field.substr(1, close - 1));
    authority.bracketed = true;
    rest = field.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
  } else {
    const std::size_t colon = field.find(':');
    authority.host = withoutTrailingDot(lower(field.substr(0, colon)));
    if (colon != std::string_view::npos) rest = field.substr(colon);
  }
  if (authority.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    authority.port = parsePort(rest.substr(1));
    if (!authority.port) return std::nullopt;
  }
  // A name is letters, digits, hyphens and dots; the rest of DNS is no
  // name of this host.
  if (!authority.bracketed &&
      !std::ranges::all_of(authority.host, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  return authority;
}

bool hostAllowed(const Authority& authority, const ServerNames& names) {
  if (authority.port && std::ranges::find(names.ports, *authority.port) == names.ports.end()) return false;
  const std::optional<TcpEndpoint> address = parseIpAddress(authority.host);
  // "[::ffff:127.0.0.1]" is an IPv6 literal of an IPv4 address; "[127.0.0.1]" is no literal at all.
  if (authority.bracketed && (!address || authority.host.find(':') == std::string_view::npos)) return false;
  if (address) return std::ranges::find(names.addresses, *address) != names.addresses.end();
  const std::string own = withoutTrailingDot(lower(names.host_name));
  const std::string dot_local = own.substr(0, own.find('.')) + ".local";
  return authority.host == "localhost" || (!own.empty() && (authority.host == own || authority.host == dot_local));
}

bool originAllowed(std::string_view origin, std::string_view referer, std::string_view scheme,
                   std::string_view host_field) {
  const std::string own = std::string{scheme} + "://" + std::string{host_field};
  if (!origin.empty()) return sameText(origin, own);
  if (!referer.empty()) return referer.size() > own.size() && sameText(referer.substr(0, own.size() + 1), own + "/");
  return true;
}

std::string hmacSha256Hex(std::span<const unsigned char> key, std::string_view message) {
  constexpr std::size_t kBlock = 64;
  std::array<unsigned char, 32> digest{};
  std::array<unsigned char, kBlock> block{};
  if (key.size() > kBlock) {
    cupsHashData("sha2-256", key.data(), key.size(), digest.data(), digest.size());
    std::ranges::copy(digest, block.begin());
  } else {
    std::ranges::copy(key, block.begin());
  }
  std::vector<unsigned char> inner(kBlock + message.size());
  std::vector<unsigned char> outer(kBlock + digest.size());
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = block[i] ^ 0x36;
    outer[i] = block[i] ^ 0x5c;
  }
  std::ranges::copy(message, inner.begin() + kBlock);
  cupsHashData("sha2-256", inner.data(), inner.size(), digest.data(), digest.size());
  std::ranges::copy(digest, outer.begin() + kBlock);
  cupsHashData("sha2-256", outer.data(), outer.size(), digest.data(), digest.size());
  std::array<char, 65> hex{};
  cupsHashString(digest.data(), digest.size(), hex.data(), hex.size());
  return hex.data();
}

namespace {

// The request this thread serves: PAPPL runs each connection's requests on
// a thread of its own, one after another.
struct Request {
  pappl_client_t* client = nullptr;
  bool checked = false;  // its Host and Origin
  int administers = -1;  // mayAdminister's answer once asked (-1: not yet)
};
thread_local Request tRequest;

bool administers(pappl_client_t* client) {
  if (!client) return false;
  if (tRequest.client != client) return mayAdminister(client);
  if (tRequest.administers < 0) tRequest.administers = mayAdminister(client) ? 1 : 0;
  return tRequest.administers == 1;
}

// A web page (not an IPP request) is being served to a client that may not
// administer: the printer's public page lists its jobs, and other users'
// job and user names are not a stranger's to read.
bool strangerPage() {
  pappl_client_t* client = tRequest.client;
  if (!client) return false;
  const char* type = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_CONTENT_TYPE);
  if (type && !std::strcmp(type, "application/ipp")) return false;
  return !administers(client);
}

const std::array<unsigned char, 32>& serverSecret() {
  static const std::array<unsigned char, 32> secret = [] {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (got > 0) {
        filled += static_cast<std::size_t>(got);
      } else if (got < 0 && errno != EINTR) {
        // A kernel without getrandom: the C++ library's own source.
        std::random_device device;
        for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<unsigned char>(device());
      }
    }
    return bytes;
  }();
  return secret;
}

// Empty for a client that may not administer.
std::string formToken(pappl_client_t* client) {
  if (!administers(client)) return {};
  std::string who = "local";
  if (!isLocalClient(client)) {
    const char* user = papplClientGetUsername(client);
    who = std::string{"remote:"} + (user ? user : "");
  }
  return hmacSha256Hex(serverSecret(), who);
}

// A host address of a socket address (its port left out).
std::optional<TcpEndpoint> hostAddress(const sockaddr* address) {
  const std::size_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::optional<TcpEndpoint> endpoint = tcpEndpoint(address, length);
  if (endpoint) endpoint->port = 0;
  return endpoint;
}

// The server's names for this connection, with the address the client
// reached.
ServerNames serverNames(pappl_client_t* client) {
  ServerNames names;
  pappl_system_t* system = papplClientGetSystem(client);
  char host[256] = "";
  if (papplSystemGetHostName(system, host, sizeof host)) names.host_name = host;
  names.ports.push_back(papplSystemGetHostPort(system));
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(httpGetFd(papplClientGetHTTP(client)), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    if (std::optional<TcpEndpoint> reached = tcpEndpoint(&local, length)) {
      names.ports.push_back(reached->port);
      reached->port = 0;
      names.addresses.push_back(*reached);
    }
  }
  return names;
}

// A client may also name another address of this host than the one it
// reached (each family listens on its own socket).
void addInterfaceAddresses(ServerNames& names) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (auto ip = hostAddress(entry->ifa_addr)) names.addresses.push_back(*ip);
  }
  ::freeifaddrs(list);
}

const char* field(http_t* http, http_field_t which) {
  const char* value = httpGetField(http, which);
  return value ? value : "";
}

// Why the request this thread just read the header of is refused; empty
// when it may go on.
std::string requestProblem(pappl_client_t* client) {
  http_t* http = papplClientGetHTTP(client);
  // No browser reaches the domain socket (libcups names its host
  // "localhost:0" there).
  if (http_addr_t* peer = httpGetAddress(http); !peer || httpAddrFamily(peer) == AF_LOCAL) return {};
  const std::string_view host = field(http, HTTP_FIELD_HOST);
  // PAPPL answers a request without one itself (HTTP/1.1 needs it).
  if (!host.empty()) {
    const std::optional<Authority> authority = parseAuthority(host);
    bool allowed = false;
    if (authority) {
      ServerNames names = serverNames(client);
      allowed = hostAllowed(*authority, names);
      if (!allowed && parseIpAddress(authority->host)) {
        addInterfaceAddresses(names);
        allowed = hostAllowed(*authority, names);
      }
    }
    if (!allowed) {
      return "Refused a request for host " + std::string{host} + ": not a name or address of this server.";
    }
  }
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    const std::string_view origin = field(http, HTTP_FIELD_ORIGIN);
    const std::string_view referer = field(http, HTTP_FIELD_REFERER);
    if (!originAllowed(origin, referer, httpIsEncrypted(http) ? "https" : "http", host)) {
      return "Refused a form posted from " + std::string{origin.empty() ? referer : origin} +
             ": not one of this server's own pages.";
    }
  }
  return {};
}

}  // namespace

// PAPPL 1.3.1 has no hook between a request's header and its page or IPP
// operation: app/client_limits.cpp's replacements of _papplClientProcessHTTP
// and httpUpdate call these, so that the one answer to "may it administer?"
// serves all the forms of one page and the header is checked once it is in.
void webRequestBegins(pappl_client_t* client) { tRequest = {client, false, -1}; }

void webRequestEnds() { tRequest = {}; }

// Anything but OK makes PAPPL answer 400 Bad Request before any page or IPP
// operation sees the request. PAPPL's own Host check takes any name that
// starts with a digit or ends in .local, and any bracketed text.
http_status_t webHeaderStatus(http_t* http, http_status_t status) {
  pappl_client_t* client = tRequest.client;
  if (status != HTTP_STATUS_OK || !client || tRequest.checked || http != papplClientGetHTTP(client)) return status;
  tRequest.checked = true;
  if (const std::string why = requestProblem(client); !why.empty()) {
    papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return HTTP_STATUS_BAD_REQUEST;
  }
  return status;
}

}  // namespace vk208::app

using vk208::app::administers;
using vk208::app::formToken;
using vk208::app::next;

extern "C" {

// PAPPL's token is the same for every local client and is printed in every
// form, public pages' included; this one only a client that administers
// gets, and it names who administers.
char* papplClientGetCSRFToken(pappl_client_t* client, char* buffer, size_t bufsize) {
  if (!buffer || bufsize == 0) return nullptr;
  *buffer = '\0';
  const std::string token = formToken(client);
  if (token.empty() || token.size() >= bufsize) return buffer;
  std::memcpy(buffer, token.c_str(), token.size() + 1);
  return buffer;
}

// PAPPL compares the form's token with its own, which any local client
// could read; here only a client that administers has one to match.
bool papplClientIsValidForm(pappl_client_t* client, int num_form, cups_option_t* form) {
  const char* session = cupsGetOption("session", num_form, form);
  if (!client || !session) return false;
  const std::string expected = formToken(client);
  const std::size_t length = std::strlen(session);
  if (expected.empty() || length != expected.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < length; ++i) differ |= static_cast<unsigned char>(session[i] ^ expected[i]);
  return differ == 0;
}

// PAPPL 1.3.1 prints the forms of the public pages (the printer's actions,
// its jobs' cancel, hold, release and reprint) for anyone: a client that
// may not administer gets an empty form that shows nothing in their place. The CSS makes every form an
// inline-block, so `hidden` alone would not hide it.
void papplClientHTMLStartForm(pappl_client_t* client, const char* action, bool multipart) {
  static const auto real = next<decltype(&papplClientHTMLStartForm)>("papplClientHTMLStartForm");
  if (client && !administers(client)) {
    papplClientHTMLPuts(client, "          <form hidden style=\"display:none\">\n");
    return;
  }
  real(client, action, multipart);
}

// PAPPL 1.3.1's printer page lists every job with its name and user for
// anyone; a client that may not administer sees neither (as Get-Jobs
// hides them from other users).
const char* papplJobGetName(pappl_job_t* job) {
  static const auto real = next<decltype(&papplJobGetName)>("papplJobGetName");
  return vk208::app::strangerPage() ? "" : real(job);
}

const char* papplJobGetUsername(pappl_job_t* job) {
  static const auto real = next<decltype(&papplJobGetUsername)>("papplJobGetUsername");
  return vk208::app::strangerPage() ? "" : real(job);
}

}  // extern "C"
