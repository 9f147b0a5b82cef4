// vk208-printer-app: the VK208 as an IPP Everywhere printer, on PAPPL's
// standard main loop (server, add, printers, submit, jobs, cancel, options,
// shutdown and the rest of its sub-commands).
#include "app/app_config.h"
#include "app/driver.h"
#include "app/subcommands.h"
#include "app/system.h"

#include <pappl/pappl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

int main(int argc, char* argv[]) {
  if (argc < 2) {
    // PAPPL would read a document from standard input and start a private
    // server to print it: nothing a user typing the bare name wants.
    std::fputs("vk208-printer-app: no sub-command. Start the server with 'vk208-printer-app server',\n"
               "or run 'vk208-printer-app --help' for the sub-commands and options.\n",
               stderr);
    return 1;
  }
  // The filters' pipes may close under a writer; that is an error to
  // handle where the write happens, not a reason to end the server.
  std::signal(SIGPIPE, SIG_IGN);
  // libjpeg (PAPPL's JPEG decoder) reads its memory cap here; above it a
  // progressive image fails with an error instead of taking gigabytes. The
  // driver refuses such an image first (app/driver.cpp, 256 MiB); this
  // caps what it cannot see.
  setenv("JPEGMEM", "320M", 0);
  // A server run as root puts its domain socket in PAPPL's system-wide
  // socket directory; with TMPDIR set, keep it there instead, so that
  // private instances (tests, tools/try-printer-app.sh) neither collide
  // nor write outside their directory. The sub-commands find it the same way.
  if (getuid() == 0 && !std::getenv("SNAP_COMMON")) {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) setenv("SNAP_COMMON", tmp, 1);
  }
  // The installed service runs as lp and also listens on
  // SNAP_COMMON/vk208-printer-app.sock in its runtime directory, where
  // PAPPL's sub-commands look for a system server: so `add`, `printers`...
  // reach it whoever runs them (instead of starting a private server).
  if (!std::getenv("SNAP_COMMON") && std::strcmp(argv[1], "server") != 0 &&
      access(vk208::app::kServiceSocket, F_OK) == 0) {
    setenv("SNAP_COMMON", vk208::app::kServiceRuntimeDir, 1);
  }
  const char* slash = std::strrchr(argv[0], '/');
  const char* base_name = slash ? slash + 1 : argv[0];
  if (!std::strcmp(argv[1], "status")) return vk208::app::statusCommand(base_name, argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "options")) return vk208::app::optionsCommand(base_name, argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "submit")) return vk208::app::submitCommand(base_name, argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "devices")) return vk208::app::devicesCommand(base_name, argc - 2, argv + 2);
  if (!std::strcmp(argv[1], "drivers")) {
    // PAPPL's makes a whole server (its listeners included) to list them.
    int count = 0;
    const pappl_pr_driver_t* list = vk208::app::drivers(&count);
    for (int i = 0; i < count; ++i) {
      std::printf("%s \"%s\" \"%s\"\n", list[i].name, list[i].description, list[i].device_id ? list[i].device_id : "");
    }
    return 0;
  }
  // Options and files with no sub-command print, as PAPPL's main loop has it.
  constexpr std::string_view kPapplCommands[] = {"add",    "autoadd",  "cancel", "default", "delete",  "jobs",
                                                 "modify", "pause",    "printers", "resume", "server", "shutdown"};
  const std::string_view first = argv[1];
  const bool pappl_command =
      std::find(std::begin(kPapplCommands), std::end(kPapplCommands), first) != std::end(kPapplCommands);
  if (first.substr(0, 2) != "--" && !pappl_command) return vk208::app::submitCommand(base_name, argc - 1, argv + 1);
  // PAPPL's sub-commands start a hidden server of their own when none
  // answers; without -u (another server's URI) they need the running one.
  const bool remote = std::any_of(argv + 2, argv + argc, [](const char* a) { return !std::strncmp(a, "-u", 2); });
  if (pappl_command && first != "server" && !remote && !vk208::app::serverRunning(base_name)) {
    return vk208::app::noServer(base_name);
  }
  static vk208::app::AppConfig config = vk208::app::configFromEnvironment();
  int count = 0;
  pappl_pr_driver_t* drivers = vk208::app::drivers(&count);
  const int status = papplMainloop(argc, argv, VK208_VERSION, nullptr, count, drivers, vk208::app::autoAddCallback,
                                   vk208::app::driverCallback, nullptr, nullptr, vk208::app::systemCallback,
                                   vk208::app::usage, &config);
  vk208::app::removeServerSockets();
  return status;
}
