// The PAPPL system of the Printer Application: where it listens (loopback
// unless told otherwise), who may administer it, where its state, spool and
// log go, the PDF filter, and the printer it creates on first start.
#pragma once

#include <pappl/pappl.h>

namespace vk208::app {

// The installed service's runtime directory and the domain socket it
// listens on there besides PAPPL's own (app/vk208-printer-app.service).
inline constexpr const char* kServiceRuntimeDir = "/run/vk208-printer-app";
inline constexpr const char* kServiceSocket = "/run/vk208-printer-app/vk208-printer-app.sock";

// papplMainloop's system callback; data is the AppConfig. Server options
// (-o NAME=VALUE): listen-hostname, server-port, server-hostname,
// auth-service, admin-group, log-file, log-level, spool-directory,
// state-file, server-options, create-printer, create-device-uri.
pappl_system_t* systemCallback(int num_options, cups_option_t* options, void* data);

void usage(void* data);

// Removes the domain sockets the server listened on (at its end).
void removeServerSockets();

}  // namespace vk208::app
