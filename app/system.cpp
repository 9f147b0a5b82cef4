#include "app/system.h"

#include "app/app_config.h"
#include "app/driver.h"
#include "app/pdf_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vk208::app {
namespace {

constexpr const char* kStateDir = "/var/lib/vk208-printer-app";
constexpr const char* kSpoolDir = "/var/spool/vk208-printer-app";
constexpr int kDefaultPort = 8208;

const char* option(const char* name, int n, cups_option_t* options) {
  return cupsGetOption(name, n, options);
}

// The system directories when this user may write there (root, or the
// service's own user), else the user's own configuration directory.
std::string defaultDirectory(const char* system_dir, const char* leaf) {
  if (access(system_dir, W_OK) == 0) return system_dir;
  const char* home = std::getenv("HOME");
  std::string dir = std::string{home && *home ? home : "/tmp"} + "/.config";
  mkdir(dir.c_str(), 0700);
  dir += "/vk208-printer-app";
  mkdir(dir.c_str(), 0700);
  if (leaf) {
    dir += "/";
    dir += leaf;
    mkdir(dir.c_str(), 0700);
  }
  return dir;
}

pappl_loglevel_t logLevel(const char* value) {
  if (!value) return PAPPL_LOGLEVEL_WARN;
  if (!std::strcmp(value, "fatal")) return PAPPL_LOGLEVEL_FATAL;
  if (!std::strcmp(value, "error")) return PAPPL_LOGLEVEL_ERROR;
  if (!std::strcmp(value, "info")) return PAPPL_LOGLEVEL_INFO;
  if (!std::strcmp(value, "debug")) return PAPPL_LOGLEVEL_DEBUG;
  return PAPPL_LOGLEVEL_WARN;
}

pappl_soptions_t serverOptions(const char* value) {
  pappl_soptions_t o = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                       PAPPL_SOPTIONS_WEB_SECURITY;
  if (!value) return o;
  std::string list{value};
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, end - start);
    if (item == "web-network") o |= PAPPL_SOPTIONS_WEB_NETWORK;
    else if (item == "web-remote") o |= PAPPL_SOPTIONS_WEB_REMOTE;
    else if (item == "web-tls") o |= PAPPL_SOPTIONS_WEB_TLS;
    else if (item == "no-tls") o |= PAPPL_SOPTIONS_NO_TLS;
    else if (item == "raw-socket") o |= PAPPL_SOPTIONS_RAW_SOCKET;
    else if (item == "dnssd-host") o |= PAPPL_SOPTIONS_DNSSD_HOST;
    else if (item == "no-web-interface") o &= ~static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_WEB_INTERFACE);
    start = end + 1;
  }
  return o;
}

bool isLoopback(const char* host) {
  return !std::strcmp(host, "localhost") || !std::strncmp(host, "127.", 4) || !std::strcmp(host, "::1") ||
         !std::strcmp(host, "[::1]");
}

}  // namespace

pappl_system_t* systemCallback(int num_options, cups_option_t* options, void* data) {
  auto* config = static_cast<AppConfig*>(data);
  const char* listen = option("listen-hostname", num_options, options);
  if (!listen) listen = "localhost";
  const bool everywhere = !std::strcmp(listen, "*");
  int port = kDefaultPort;
  if (const char* value = option("server-port", num_options, options)) {
    char* end = nullptr;
    port = static_cast<int>(std::strtol(value, &end, 10));
    if (port <= 0 || port > 65535 || (end && *end)) {
      std::fprintf(stderr, "vk208-printer-app: bad server-port '%s'\n", value);
      return nullptr;
    }
  }
  const char* auth = option("auth-service", num_options, options);
  const char* log_file = option("log-file", num_options, options);
  std::string spool;
  if (const char* value = option("spool-directory", num_options, options)) {
    spool = value;
  } else {
    spool = defaultDirectory(kSpoolDir, "spool");
  }
  if (const char* value = option("state-file", num_options, options)) {
    config->state_file = value;
  } else {
    config->state_file = defaultDirectory(kStateDir, nullptr) + "/vk208-printer-app.state";
  }

  pappl_soptions_t soptions = serverOptions(option("server-options", num_options, options));
  // On loopback there is no ipps: URI (PAPPL gives one only for a network
  // host name), so offering TLS would advertise a security the printer's
  // URIs do not have.
  if (!everywhere && isLoopback(listen)) soptions |= PAPPL_SOPTIONS_NO_TLS;
  pappl_system_t* system =
      papplSystemCreate(soptions, "VK208 Printer Application",
                        port, "_print,_universal", spool.c_str(), log_file ? log_file : "-",
                        logLevel(option("log-level", num_options, options)), auth, false);
  if (!system) return nullptr;

  if (!papplSystemAddListeners(system, everywhere ? nullptr : listen)) {
    std::fprintf(stderr, "vk208-printer-app: unable to listen on %s port %d\n", listen, port);
    papplSystemDelete(system);
    return nullptr;
  }
  if (const char* host = option("server-hostname", num_options, options)) {
    papplSystemSetHostName(system, host);
  } else if (!everywhere && isLoopback(listen)) {
    papplSystemSetHostName(system, "localhost");
  }
  if (const char* group = option("admin-group", num_options, options)) papplSystemSetAdminGroup(system, group);
  if (!isLoopback(listen) && !auth) {
    papplLog(system, PAPPL_LOGLEVEL_WARN,
             "Listening beyond loopback without auth-service: other hosts may print but not administer.");
  }

  int count = 0;
  pappl_pr_driver_t* list = drivers(&count);
  papplSystemSetPrinterDrivers(system, count, list, autoAddCallback, nullptr, driverCallback, config);
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printPdf, config);
  papplSystemSetFooterHTML(system, "VK208 Printer Application");

  papplSystemLoadState(system, config->state_file.c_str());
  papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                             const_cast<char*>(config->state_file.c_str()));

  const char* name = option("create-printer", num_options, options);
  const char* uri = option("create-device-uri", num_options, options);
  if (name && uri && !papplSystemFindPrinter(system, nullptr, 0, uri)) {
    char resource[256];
    std::snprintf(resource, sizeof resource, "/ipp/print/%s", name);
    if (!papplSystemFindPrinter(system, resource, 0, nullptr)) {
      pappl_printer_t* printer = papplPrinterCreate(system, 0, name, kDriverName, kDeviceId, uri);
      if (!printer) {
        std::fprintf(stderr, "vk208-printer-app: unable to create printer %s on %s\n", name, uri);
        papplSystemDelete(system);
        return nullptr;
      }
      papplSystemSetDefaultPrinterID(system, papplPrinterGetID(printer));
    }
  }
  return system;
}

void usage(void*) {
  std::puts("Server options (server -o NAME=VALUE):");
  std::puts("  listen-hostname=HOST   address to listen on (default localhost; * = all)");
  std::puts("  server-port=PORT       TCP port (default 8208)");
  std::puts("  server-hostname=NAME   host name in printer URIs");
  std::puts("  auth-service=PAM       PAM service for remote administration");
  std::puts("  admin-group=GROUP      group allowed to administer");
  std::puts("  state-file=FILE        default /var/lib/vk208-printer-app/vk208-printer-app.state");
  std::puts("  spool-directory=DIR    default /var/spool/vk208-printer-app");
  std::puts("  log-file=FILE|-|syslog default - (standard error)");
  std::puts("  log-level=LEVEL        fatal, error, warn, info, debug");
  std::puts("  create-printer=NAME create-device-uri=URI  a vk208 printer made on start");
}

}  // namespace vk208::app
