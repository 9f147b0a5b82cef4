#include "app/client_limits.h"

#include "app/document_password.h"

#include "app/pappl_binding.h"
#include "app/pappl_private.h"
#include "app/web_guard.h"

#include <cups/http.h>
#include <pappl/pappl.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace vk208::app {
namespace {

using Clock = std::chrono::steady_clock;

// How often the refusal of one address's connections is logged: a flood
// would otherwise be a flood of the log too.
constexpr auto kWarnEvery = std::chrono::minutes(1);

int gPerHost = kDefaultConnectionsPerHost;

// What the client threads share. PAPPL leaves its client threads running
// when the process ends, so this is never destroyed: a thread still at work
// as the process exits must not find it gone.
template <typename T>
T& lasting() {
  alignas(T) static std::array<std::byte, sizeof(T)> storage;
  static T* const object = std::construct_at(reinterpret_cast<T*>(storage.data()));
  return *object;
}

struct Host {
  int connections = 0;
  Clock::time_point warned{};
};
std::mutex& gHostsMutex = lasting<std::mutex>();
std::map<std::string, Host>& gHosts = lasting<std::map<std::string, Host>>();

// The connections whose request is still due, by client and by deadline,
// and the thread that shuts them down when it passes. A client leaves
// before PAPPL closes its descriptor (_papplClientDelete below), under the
// lock the watchdog shuts descriptors down with: the watchdog never touches
// a descriptor that could already be another's.
struct Watchdog {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::map<pappl_client_t*, Clock::time_point> by_client;
  std::set<std::pair<Clock::time_point, pappl_client_t*>> by_time;
  std::jthread thread;  // ends with the process
};
Watchdog& gDue = lasting<Watchdog>();

// The connection this thread serves (PAPPL runs one thread per connection).
thread_local pappl_client_t* tClient = nullptr;

std::string peerOf(pappl_client_t* client) {
  http_addr_t* address = httpGetAddress(papplClientGetHTTP(client));
  if (!address) return {};
  char text[256];
  httpAddrString(address, text, sizeof text);
  // libcups writes IPv6 addresses as "[v1.ADDRESS]".
  std::string peer = text;
  if (peer.starts_with("[v1.")) peer.erase(1, 3);
  return peer;
}

bool admit(pappl_client_t* client, const std::string& peer) {
  std::lock_guard lock{gHostsMutex};
  Host& host = gHosts[peer];
  if (host.connections < gPerHost) {
    ++host.connections;
    return true;
  }
  const auto now = Clock::now();
  if (now - host.warned >= kWarnEvery) {
    host.warned = now;
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "%s already has %d connections open; its new ones are closed.",
                   peer.c_str(), gPerHost);
  }
  return false;
}

void release(const std::string& peer) {
  std::lock_guard lock{gHostsMutex};
  const auto found = gHosts.find(peer);
  if (found == gHosts.end()) return;
  // An address refused lately stays listed, so that its next refusals are
  // not logged again.
  if (--found->second.connections <= 0 && Clock::now() - found->second.warned >= kWarnEvery) gHosts.erase(found);
}

void watch(std::stop_token stop) {
  std::unique_lock lock{gDue.mutex};
  while (!stop.stop_requested()) {
    if (gDue.by_time.empty()) {
      gDue.changed.wait(lock, stop, [] { return !gDue.by_time.empty(); });
      continue;
    }
    // Named, not bound: a lambda below captures the time.
    const Clock::time_point at = gDue.by_time.begin()->first;
    pappl_client_t* const client = gDue.by_time.begin()->second;
    if (Clock::now() < at) {
      // Until then, or until a client is due sooner.
      gDue.changed.wait_until(lock, stop, at,
                              [at] { return !gDue.by_time.empty() && gDue.by_time.begin()->first < at; });
      continue;
    }
    gDue.by_time.erase(gDue.by_time.begin());
    gDue.by_client.erase(client);
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "No complete request within %d s: closing the connection.",
                   kRequestTimeout);
    // The client's thread sees its connection end wherever it waits (a
    // read, a poll, a TLS handshake) and closes it.
    ::shutdown(httpGetFd(papplClientGetHTTP(client)), SHUT_RDWR);
  }
}

// The client's request is due kRequestTimeout from now, or stays due when
// it already is (keep).
void arm(pappl_client_t* client, bool keep) {
  std::lock_guard lock{gDue.mutex};
  const auto found = gDue.by_client.find(client);
  if (found != gDue.by_client.end()) {
    if (keep) return;
    gDue.by_time.erase({found->second, client});
    gDue.by_client.erase(found);
  }
  const auto at = Clock::now() + std::chrono::seconds(kRequestTimeout);
  gDue.by_client.emplace(client, at);
  gDue.by_time.emplace(at, client);
  if (!gDue.thread.joinable()) gDue.thread = std::jthread(watch);
  gDue.changed.notify_one();
}

void disarm(pappl_client_t* client) {
  std::lock_guard lock{gDue.mutex};
  const auto found = gDue.by_client.find(client);
  if (found == gDue.by_client.end()) return;
  gDue.by_time.erase({found->second, client});
  gDue.by_client.erase(found);
}

}  // namespace

void setConnectionsPerHost(int count) { gPerHost = count > 0 ? count : kDefaultConnectionsPerHost; }

}  // namespace vk208::app

using vk208::app::arm;
using vk208::app::disarm;
using vk208::app::next;
using vk208::app::tClient;

extern "C" {

// The thread PAPPL 1.3.1 starts for each connection it accepts. It accepts
// up to its client limit (half the descriptors the process may open) from
// anyone, and waits on each for as long as bytes keep coming.
void* _papplClientRun(pappl_client_t* client) {
  static const auto real = next<void* (*)(pappl_client_t*)>("_papplClientRun");
  const std::string peer = vk208::app::peerOf(client);
  if (!vk208::app::admit(client, peer)) {
    _papplClientDelete(client);
    return nullptr;
  }
  tClient = client;
  // From the accept on: the wait for the first byte and a TLS handshake count.
  arm(client, false);
  void* result = real(client);  // ends in _papplClientDelete
  tClient = nullptr;
  vk208::app::release(peer);
  return result;
}

void _papplClientDelete(pappl_client_t* client) {
  static const auto real = next<void (*)(pappl_client_t*)>("_papplClientDelete");
  disarm(client);
  real(client);
}

// One request of a connection, from its first byte (PAPPL waits up to 30 s
// for it between requests); the first keeps the deadline of the accept.
bool _papplClientProcessHTTP(pappl_client_t* client) {
  static const auto real = next<bool (*)(pappl_client_t*)>("_papplClientProcessHTTP");
  arm(client, true);
  vk208::app::webRequestBegins(client);
  const bool kept = real(client);
  vk208::app::webRequestEnds();
  return kept;
}

// PAPPL reads a request's headers through this. Once they are in, the
// request is complete, unless an IPP message follows them.
http_status_t httpUpdate(http_t* http) {
  static const auto real = next<decltype(&httpUpdate)>("httpUpdate");
  const http_status_t status = vk208::app::webHeaderStatus(http, real(http));
  pappl_client_t* client = tClient;
  if (status == HTTP_STATUS_CONTINUE || !client || papplClientGetHTTP(client) != http) return status;
  const http_state_t state = httpGetState(http);
  const char* type = httpGetField(http, HTTP_FIELD_CONTENT_TYPE);
  const bool ipp_follows = status == HTTP_STATUS_OK &&
                           (state == HTTP_STATE_POST || state == HTTP_STATE_POST_RECV) && type &&
                           !std::strcmp(type, "application/ipp");
  if (!ipp_follows) disarm(client);
  return status;
}

// The IPP message is in; the document, if any, is the client timeout's.
bool _papplClientProcessIPP(pappl_client_t* client) {
  static const auto real = next<bool (*)(pappl_client_t*)>("_papplClientProcessIPP");
  disarm(client);
  // Before PAPPL logs the request's attributes.
  vk208::app::takeRequestPassword(papplClientGetRequest(client));
  const bool handled = real(client);
  vk208::app::dropRequestPassword();
  return handled;
}

}  // extern "C"
