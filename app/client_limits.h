// What one client may cost the server. PAPPL 1.3.1 gives every connection a
// thread and waits for its request as long as the client keeps sending a
// byte every few seconds, and stops accepting anyone once its client limit
// is reached: one host holding that many slow connections locked every
// other client out. Here each remote address holds a bounded number of
// connections (those over it are closed at once), and a connection that
// has not delivered its request -- the request line, the headers and, for
// IPP, the operation's attributes -- within a bound after it opened or its
// request began is shut down. Documents are bounded by the client timeout
// (app/raster_spool.h), not by this.
#pragma once

namespace vk208::app {

inline constexpr int kDefaultConnectionsPerHost = 32;
inline constexpr int kRequestTimeout = 10;  // seconds

// Set once before the server runs (server option connections-per-host);
// values below 1 keep the default.
void setConnectionsPerHost(int count);

}  // namespace vk208::app
