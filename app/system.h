// The PAPPL system of the Printer Application: where it listens (loopback
// unless told otherwise), who may administer it, where its state, spool and
// log go, the PDF filter, and the printer it creates on first start.
#pragma once

#include <pappl/pappl.h>

namespace vk208::app {

// papplMainloop's system callback; data is the AppConfig. Server options
// (-o NAME=VALUE): listen-hostname, server-port, server-hostname,
// auth-service, admin-group, log-file, log-level, spool-directory,
// state-file, server-options, create-printer, create-device-uri.
pappl_system_t* systemCallback(int num_options, cups_option_t* options, void* data);

void usage(void* data);

}  // namespace vk208::app
