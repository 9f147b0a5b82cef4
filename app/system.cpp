#include "app/system.h"

#include "app/app_config.h"
#include "app/child_process.h"
#include "app/client_limits.h"
#include "app/document_password.h"
#include "app/driver.h"
#include "app/file_device.h"
#include "app/job_tries.h"
#include "app/pappl_binding.h"
#include "app/pappl_private.h"
#include "app/pappl_shims.h"
#include "app/pdf_job.h"
#include "app/print_stream.h"
#include "app/raster_job.h"
#include "app/raster_spool.h"
#include "app/resources/resources.h"
#include "app/state_file.h"
#include "app/subcommands.h"
#include "base/text.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>
#include <string_view>
#include <vector>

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
    // No "web-network": its page renames the host, which is the machine's
    // to choose, and the app's DNS-SD records follow Avahi's host name.
    if (item == "web-remote") o |= PAPPL_SOPTIONS_WEB_REMOTE;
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

// PAPPL 1.3 binds only the first address a name resolves to (and that one
// once per address), so "*" listened on IPv4 alone and "localhost" on
// 127.0.0.1 alone. Each address is handed to it on its own instead.
bool addListeners(pappl_system_t* system, const char* listen, int port) {
  if (!std::strcmp(listen, "*")) {
    const bool ipv4 = papplSystemAddListeners(system, "0.0.0.0");
    const bool ipv6 = papplSystemAddListeners(system, "[::]");
    return ipv4 || ipv6;
  }
  if (listen[0] == '/') return papplSystemAddListeners(system, listen);
  const std::string service = std::to_string(port);
  http_addrlist_t* list = httpAddrGetList(listen, AF_UNSPEC, service.c_str());
  bool any = false;
  for (http_addrlist_t* a = list; a; a = a->next) {
    char text[256];
    httpAddrString(&a->addr, text, sizeof text);
    std::string_view address = text;
    std::string name;
    if (httpAddrFamily(&a->addr) == AF_INET6) {
      // httpAddrString writes IPv6 as "[v1.ADDR]"; PAPPL wants "[ADDR]".
      if (address.starts_with("[v1.")) address.remove_prefix(4);
      else if (address.starts_with("[")) address.remove_prefix(1);
      if (address.ends_with("]")) address.remove_suffix(1);
      name = joined({"[", address, "]"});
    } else {
      name = address;
    }
    any = papplSystemAddListeners(system, name.c_str()) || any;
  }
  httpAddrFreeList(list);
  return any;
}

// PAPPL 1.3 lists a job that was printing when the server stopped as
// printing for ever, and starts the pending ones only when a new job comes.
// The first is printed again from the start (set pending as the state is
// loaded), and the queue goes on by itself once the server runs.
// A job whose every try ended with the app is aborted as its next try
// begins (app/job_tries.h).
void requeueInterrupted(pappl_job_t* job, void*) {
  if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) {
    papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                "The server stopped while this job printed (%d of its %d tries used): printing it again.",
                unfinishedTries(job), kMaxJobTries);
    _papplJobSetState(job, IPP_JSTATE_PENDING);
  }
}

// Every document is printed inside a JobTry (app/job_tries.h).
template <pappl_mime_filter_cb_t filter>
bool tried(pappl_job_t* job, pappl_device_t* device, void* data) {
  const JobTry attempt{job};
  return attempt.allowed() && filter(job, device, data);
}

void keepQueueGoing(pappl_printer_t* printer, void*) {
  if (papplPrinterGetState(printer) == IPP_PSTATE_IDLE && papplPrinterGetNumberOfActiveJobs(printer) > 0) {
    _papplPrinterCheckJobs(printer);
  }
}

// Before the server runs, while no job can be printing.
void requeueLoaded(pappl_printer_t* printer, void*) {
  papplPrinterIterateActiveJobs(printer, requeueInterrupted, nullptr, 1, 0);
}

// SIGTERM: PAPPL waits for every active job (pending ones too) up to a
// minute and then leaves its children running. With jobs active, the app
// stops them and their programs, keeps the queue in the state file (the
// job that was printing prints again after a restart) and ends at once.
volatile std::sig_atomic_t gStopRequested = 0;
// The domain sockets this server listens on, once it does: PAPPL leaves
// them behind when it ends.
std::vector<std::string> gSockets;
struct sigaction gPapplTerm{};
struct sigaction gPapplInt{};

void onStop(int sig) {
  gStopRequested = 1;
  const struct sigaction& pappl = sig == SIGINT ? gPapplInt : gPapplTerm;
  if (pappl.sa_handler != SIG_DFL && pappl.sa_handler != SIG_IGN) pappl.sa_handler(sig);
}

int activeJobs(pappl_system_t* system) {
  int count = 0;
  papplSystemIteratePrinters(
      system, [](pappl_printer_t* p, void* n) { *static_cast<int*>(n) += papplPrinterGetNumberOfActiveJobs(p); },
      &count);
  return count;
}

// Timers run on PAPPL's main loop holding the system's lock: what takes
// locks of its own runs on a thread of its own.
bool watchStop(pappl_system_t* system, void* data) {
  static bool installed = false;
  if (!installed) {
    // PAPPL's own handlers are in place once it runs; ours go in front.
    installed = true;
    struct sigaction ours{};
    ours.sa_handler = onStop;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGTERM, &ours, &gPapplTerm);
    sigaction(SIGINT, &ours, &gPapplInt);
    // PAPPL starts a pending job only when something happens (a job ends,
    // a new one arrives) and skips that chance while the device is in use:
    // an idle printer with jobs waiting is given a look twice a second.
    std::thread([system] {
      while (!papplSystemIsShutdown(system)) {
        papplSystemIteratePrinters(system, keepQueueGoing, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }).detach();
  }
  if (!gStopRequested) return true;
  const std::string state = static_cast<AppConfig*>(data)->state_file;
  std::thread([system, state] {
    if (activeJobs(system) == 0) return;  // PAPPL ends by itself
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Stopping with jobs active: they stay queued for the next start.");
    // Saved before the jobs' programs are stopped: stopped, a job would end
    // aborted instead of printing again.
    saveFinalState(system, state);
    killAllChildren();
    removeServerSockets();
    std::_Exit(0);
  }).detach();
  return false;
}

// Runs when a printer is made, from the state file, the web page, the `add`
// sub-command or create-printer. PAPPL 1.3 computes the jpeg- and
// pdf-k-octets-supported ranges before it knows the job size limit (0-0),
// and advertises a printer made while the server runs only on a restart.
void printerCreated(pappl_printer_t* printer, void*) {
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(printer, &driver);
  ipp_t* attrs = driverAttributes();
  papplPrinterSetDriverData(printer, &driver, attrs);
  ippDelete(attrs);
  char name[256];
  if (papplPrinterGetDNSSDName(printer, name, sizeof name)) papplPrinterSetDNSSDName(printer, name);
}

}  // namespace

namespace {

// A job that ends without printing (cancelled while it waited) has no more
// use for its document's password either; a job cancelled while it prints
// is stopped by its CancelWatch.
void jobEvent(pappl_system_t*, pappl_printer_t*, pappl_job_t* job, pappl_event_t event, void*) {
  if (job && (event & PAPPL_EVENT_JOB_COMPLETED)) forgetPassword(job);
  if (job) CancelWatch::jobChanged();
}

}  // namespace

pappl_system_t* systemCallback(int num_options, cups_option_t* options, void* data) {
  // Every mode that serves passes here before anything listens.
  const double binding_check = requireBinding();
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
  setSystem(system);
  papplLog(system, PAPPL_LOGLEVEL_DEBUG, "PAPPL's calls reach the app's replacements (checked in %.2f ms).",
           binding_check * 1000);

  if (!addListeners(system, listen, port)) {
    std::fprintf(stderr, "vk208-printer-app: unable to listen on %s port %d\n", listen, port);
    papplSystemDelete(system);
    return nullptr;
  }
  // PAPPL names a server's socket after its user (vk208-printer-app7.sock
  // for lp), and the sub-commands of another user look for it under
  // SNAP_COMMON (the service sets it to its runtime directory).
  if (const char* common = std::getenv("SNAP_COMMON"); common && *common && getuid() != 0) {
    const std::string path = std::string{common} + "/vk208-printer-app.sock";
    if (papplSystemAddListeners(system, path.c_str())) gSockets.push_back(path);
  }
  // PAPPL's main loop adds the socket its sub-commands look for first.
  gSockets.push_back(serverSockets(program_invocation_short_name).front());
  // The name in the printers' URIs and DNS-SD records; the machine's own
  // name is left alone (app/pappl_shims.cpp). Without server-hostname the
  // network name is Avahi's host name, as PAPPL found it.
  if (const char* host = option("server-hostname", num_options, options)) {
    papplSystemSetHostName(system, host);
  } else if (!everywhere && isLoopback(listen)) {
    papplSystemSetHostName(system, "localhost");
  }
  AdminPolicy policy;
  policy.remote_login = auth != nullptr;
  if (const char* group = option("admin-group", num_options, options)) {
    papplSystemSetAdminGroup(system, group);
    if (const struct group* entry = getgrnam(group)) policy.admin_group = entry->gr_gid;
  }
  setAdminPolicy(policy);
  if (const char* value = option("client-timeout", num_options, options)) setClientTimeout(std::atoi(value));
  if (const char* value = option("connections-per-host", num_options, options)) {
    setConnectionsPerHost(std::atoi(value));
  }
  const char* file_directory = option("file-device-directory", num_options, options);
  setFileDeviceDirectory(file_directory ? file_directory : "");
  addDeviceSchemes();
  if (isLoopback(listen)) {
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Listening on loopback only: this computer prints and administers.");
  } else if (auth) {
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "Other hosts may print; they administer after logging in through PAM service '%s' over TLS.", auth);
  } else {
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Other hosts may print; only this computer administers.");
  }

  int count = 0;
  pappl_pr_driver_t* list = drivers(&count);
  papplSystemSetPrinterDrivers(system, count, list, autoAddCallback, printerCreated, driverCallback, config);
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", tried<printPdf>, config);
  // Ahead of PAPPL's own (it looks for the driver's format first).
  papplSystemAddMIMEFilter(system, "image/pwg-raster", "application/vnd.vk208", tried<printRasterFile>, config);
  papplSystemAddMIMEFilter(system, "image/urf", "application/vnd.vk208", tried<printRasterFile>, config);
  papplSystemAddMIMEFilter(system, "image/png", "application/vnd.vk208", tried<pngFilter>, config);
  papplSystemAddMIMEFilter(system, "image/jpeg", "application/vnd.vk208", tried<jpegFilter>, config);
  papplSystemSetFooterHTML(system, "VK208 Printer Application");
  // The product's name in the header, next to its icon (PAPPL's header has
  // the icon only); it leads home, as the icon does.
  papplSystemAddLink(system, "VK208 Printer Application", "/", PAPPL_LOPTIONS_NAVIGATION);
  // The tab's and the header's icon: the first resource added for a path
  // is the one served, so these come before PAPPL's own.
  const auto addIcon = [system](const char* path, IconSize size) {
    const std::span<const unsigned char> png = printerIcon(size);
    papplSystemAddResourceData(system, path, "image/png", png.data(), png.size());
  };
  addIcon("/favicon.png", IconSize::Medium);
  addIcon("/navicon.png", IconSize::Small);
  // The app's strings (every word of the web pages, and the labels IPP
  // clients fetch through printer-strings-uri) are in already: papplSystemCreate
  // added them ahead of PAPPL's own (app/pappl_l10n.h).

  loadState(system, config->state_file, spool);
  forgetStaleTries(spool);
  papplSystemIteratePrinters(system, requeueLoaded, nullptr);
  papplSystemAddTimerCallback(system, 0, 1, watchStop, config);
  papplSystemSetSaveCallback(system, saveState, const_cast<char*>(config->state_file.c_str()));
  papplSystemSetEventCallback(system, jobEvent, nullptr);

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

void removeServerSockets() {
  for (const std::string& path : gSockets) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
  }
  gSockets.clear();
}

void usage(void*) {
  std::puts("Usage: vk208-printer-app SUB-COMMAND [OPTIONS] [FILENAME]");
  std::puts("       vk208-printer-app [OPTIONS] FILENAME   (submit FILENAME to the default printer)");
  std::puts("");
  std::puts("Sub-commands:");
  std::puts("  server           Run the server (the systemd unit runs it).");
  std::puts("  add              Add a printer: -d NAME -v DEVICE-URI -m vk208.");
  std::puts("  autoadd          Add every USB VK208 that is connected.");
  std::puts("  cancel           Cancel a job (-j JOB-ID) or all jobs (-a).");
  std::puts("  default          Set the default printer (-d NAME).");
  std::puts("  delete           Delete a printer (-d NAME).");
  std::puts("  devices          List the devices a printer can be added on (usb:, socket:...).");
  std::puts("  drivers          List the drivers (vk208).");
  std::puts("  jobs             List jobs.");
  std::puts("  modify           Change a printer (-d NAME, -v, -o NAME=VALUE).");
  std::puts("  options          List a printer's options.");
  std::puts("  pause            Pause a printer.");
  std::puts("  printers         List printers.");
  std::puts("  resume           Resume a printer.");
  std::puts("  shutdown         Stop the running server.");
  std::puts("  status           Show the server's or a printer's status.");
  std::puts("  submit           Print a file (-d NAME, -n COPIES, -o NAME=VALUE).");
  std::puts("");
  std::puts("Options:");
  std::puts("  -a               All jobs (cancel).");
  std::puts("  -d PRINTER       The printer.");
  std::puts("  -j JOB-ID        The job (cancel).");
  std::puts("  -m DRIVER-NAME   The driver, vk208 (add, modify).");
  std::puts("  -n COPIES        Copies (submit).");
  std::puts("  -o NAME=VALUE    An option (add, modify, server, submit).");
  std::puts("  -u URI           An ipp: or ipps: printer or server.");
  std::puts("  -v DEVICE-URI    usb:, socket: or file: device (add, modify).");
  std::puts("  --help           This text.");
  std::puts("  --version        The version.");
  std::puts("");
  std::puts("Server options (server -o NAME=VALUE):");
  std::puts("  listen-hostname=HOST   where to listen (default localhost: loopback only; * = every address)");
  std::puts("  server-port=PORT       TCP port (default 8208)");
  std::puts("  server-hostname=NAME   host name in printer URIs (default: the host's DNS-SD name)");
  std::puts("  auth-service=PAM       PAM service that lets remote clients administer after a login over TLS");
  std::puts("  admin-group=GROUP      group whose members administer (on this computer; remotely with auth-service)");
  std::puts("  file-device-directory=DIR  file: devices only for files directly inside DIR (default: none)");
  std::puts("  client-timeout=SECONDS a client silent this long is dropped, its job aborted (default 30)");
  std::puts("  connections-per-host=N  connections one address may hold open at once (default 32)");
  std::puts("  state-file=FILE        default /var/lib/vk208-printer-app/vk208-printer-app.state");
  std::puts("  spool-directory=DIR    default /var/spool/vk208-printer-app");
  std::puts("  log-file=FILE|-|syslog default - (standard error)");
  std::puts("  log-level=LEVEL        fatal, error, warn, info, debug");
  std::puts("  server-options=LIST    web-remote, web-tls, no-tls, raw-socket, dnssd-host, no-web-interface");
  std::puts("  create-printer=NAME create-device-uri=URI  a vk208 printer made on start");
}

}  // namespace vk208::app
