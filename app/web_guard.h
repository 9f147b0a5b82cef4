// The web interface administers only for the clients that may administer,
// and only on purpose, and shows everyone else what they may use. PAPPL
// 1.3.1 answers any Host field that starts with a digit or a bracket or
// ends in .local (a page of another site whose name a rebinding DNS server
// points at this host reads the administrative pages in the owner's
// browser), takes a form posted by a page of any other origin, makes every
// form token from its session key and the client's host name, the same for
// every local client, on public pages too, shows every client the buttons
// and forms of the administrative pages, and refuses with a bare
// "403 - Forbidden". Here:
//  - a request whose Host field is not this server's (its host name, that
//    name's .local form, "localhost", an address of this host; the port,
//    when given, this server's) is refused with 400, whatever the page;
//  - a POST whose Origin, or Referer without an Origin, is not this
//    server's own origin is refused with 400 (a client that sends neither,
//    such as curl, is no page of another site);
//  - the form token is an HMAC, under a secret made when the server starts,
//    of who administers: "local" for the owner on this computer, the login
//    name for a remote administrator; a client that may not administer gets
//    none;
//  - a client that may not administer opens the status pages and each
//    printer's job list (without job and user names) and sees them without
//    forms, and without links to pages that would refuse it (all of them
//    but for a remote client that may log in through the auth service);
//    any other page refuses it with a page in its language saying who may
//    open it and how.
// The replacements of PAPPL's functions are in web_guard.cpp, its request
// hooks in client_limits.cpp; the functions below are what they decide
// with.
#pragma once

#include "app/peer_identity.h"

#include <pappl/pappl.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vk208::app {

// A numeric address (IPv6 without brackets, a zone after % ignored), as
// the peer lookup keeps addresses (IPv4 mapped into IPv6), port 0.
std::optional<TcpEndpoint> parseIpAddress(std::string_view text);

// What a Host field says: the name in lower case without a trailing dot, or
// the address in brackets; the port when one is given.
struct Authority {
  std::string host;
  bool bracketed = false;
  std::optional<int> port;
};

// Nothing when the field is not a host with an optional port.
std::optional<Authority> parseAuthority(std::string_view field);

// What this server answers to.
struct ServerNames {
  std::string host_name;             // the system's (PAPPL's) host name
  std::vector<TcpEndpoint> addresses;  // this host's (port 0)
  std::vector<int> ports;            // the ones clients reach it on
};

bool hostAllowed(const Authority& authority, const ServerNames& names);

// SCHEME ("http", "https") and HOST_FIELD are the request's own; ORIGIN and
// REFERER its fields, empty when absent.
bool originAllowed(std::string_view origin, std::string_view referer, std::string_view scheme,
                   std::string_view host_field);

// HMAC-SHA-256 of MESSAGE under KEY, in hex.
std::string hmacSha256Hex(std::span<const unsigned char> key, std::string_view message);

// A page of the web interface as a client that may not administer sees
// it: without its forms, and with HIDE_REFUSED, without the links for which
// REFUSED(href) holds (a button goes, a link in a heading leaves its text,
// a row of buttons left empty goes with its heading).
std::string visitorHtml(std::string html, bool hide_refused, const std::function<bool(std::string_view)>& refused);

// The language of a refusal for an Accept-Language field: the first listed
// one the web interface has ("en", "de", "es", "fr", "it", "ja", "nb",
// "pl", "tr"), English when none is.
std::string_view refusalLanguage(std::string_view accept_language);

// One HTTP request of a client, from its first byte to its answer, and its
// header once libcups has read it: the status PAPPL is to act on (400 for a
// Host or Origin this server does not answer to).
void webRequestBegins(pappl_client_t* client);
void webRequestEnds();
http_status_t webHeaderStatus(http_t* http, http_status_t status);

}  // namespace vk208::app
